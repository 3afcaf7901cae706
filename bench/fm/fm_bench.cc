// RFCOMM rounds between two daemons on the emulator's air while A's FM receiver enables,
// tunes and reads RDS (its register commands, interrupts and decoding share A's stack and
// application tasks), beside the same rounds without FM, for 5 s each. A round: B expects
// the next 64 bytes, A sends them, the round ends when B has them all. The longest round with FM may
// be at most 20 ms above the longest without.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "bench_daemons.h"
#include "bench_report.h"

namespace {

using namespace bench_daemons;

constexpr int kSeconds = 5;
constexpr int kRoundBytes = 64;

double g_longest[2];  // ms: without, with FM

// Opens the serial port from A to B; the handles, or false.
bool open_port(TwoDaemons& t, int* ha, int* hb) {
    const std::string &ra = t.ra, &rb = t.rb;
    entry(rb, "sdp-add-spp 5 bench-serial");
    bool ok = wait_for([&] { return !lines_with(rb + "/log", "vmkd-test: sdp record 0x").empty(); });
    if (ok) entry(rb, "rfc-listen 5");
    ok = ok && wait_for([&] { return rfc_handle(rb + "/log") > 0; });
    *hb = rfc_handle(rb + "/log");
    if (ok) entry(ra, std::string("rfc-find ") + kB + " connect");
    ok = ok && wait_for([&] { return rfc_handle(ra + "/log") > 0; }, 60000);
    *ha = rfc_handle(ra + "/log");
    std::string open_a = "vmkd-test: rfc open h " + std::to_string(*ha);
    std::string open_b = "vmkd-test: rfc open h " + std::to_string(*hb);
    ok = ok && wait_for([&] { return !lines_with(ra + "/log", open_a).empty(); }, 60000);
    return ok && wait_for([&] { return !lines_with(rb + "/log", open_b).empty(); }, 60000);
}

// New lines of a log as they come.
struct LogTail {
    int fd;
    std::string part;
    explicit LogTail(const std::string& path) : fd(open(path.c_str(), O_RDONLY)) {
        if (fd >= 0) lseek(fd, 0, SEEK_END);
    }
    ~LogTail() {
        if (fd >= 0) close(fd);
    }
    // true once a line containing text came
    bool seen(const std::string& text) {
        char buf[8192];
        ssize_t n;
        while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0) part.append(buf, (size_t)n);
        bool hit = false;
        size_t nl;
        while ((nl = part.find('\n')) != std::string::npos) {
            if (part.substr(0, nl).find(text) != std::string::npos) hit = true;
            part.erase(0, nl + 1);
        }
        return hit;
    }
};

// Rounds for kSeconds (and while keep_going says so); their durations in ms, empty when one
// did not complete.
std::vector<double> rounds(TwoDaemons& t, int ha, int hb, const std::function<bool()>& keep_going) {
    std::vector<double> ms;
    LogTail tail(t.rb + "/log");
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
    for (int k = 1; std::chrono::steady_clock::now() < end || keep_going(); k++) {
        std::string total = std::to_string(k * kRoundBytes);
        entry(t.rb, "rfc-expect " + std::to_string(hb) + " " + total);
        // B counts from its expectation on: the bytes must not come before it
        if (!wait_for([&] { return tail.seen("vmkd-test: rfc-expect -> 0"); }, 10000)) return {};
        auto t0 = std::chrono::steady_clock::now();
        entry(t.ra,
              "rfc-send " + std::to_string(ha) + " " + std::to_string(kRoundBytes) + " " + std::to_string(k));
        std::string got = "vmkd-test: rfc received h " + std::to_string(hb) + " bytes " + total + " ";
        if (!wait_for([&] { return tail.seen(got); }, 10000)) return {};
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return ms;
}

void run(benchmark::State& st, bool fm) {
    for (auto _ : st) {
        TwoDaemons t;
        std::vector<std::string> extra;
        auto prepare = [](const std::string& root) {
            std::string cmd =
                std::string("python3 ") + SOURCE_DIR +
                "/tools/rds_encode/rds_encode.py --pi 0x1234 --pty 10 --ps 'BENCH FM' --rt 'Rounds "
                "beside the radio' --cycles 8 --blocks " +
                root + "/fm.blocks --v4l2 " + root + "/fm.v4l2 >/dev/null";
            (void)!system(cmd.c_str());
        };
        if (fm) extra = {"--fm-station", "freq=9810,level=40,rds=$ROOT/fm.blocks"};
        std::function<void(const std::string&)> make = prepare;
        if (!fm) make = nullptr;
        if (!t.up(extra, make)) {
            t.down();
            st.SkipWithError(kNoEntry);
            return;
        }
        int ha = 0, hb = 0;
        if (!open_port(t, &ha, &hb)) {
            t.down();
            st.SkipWithError("the serial port did not open");
            return;
        }
        pid_t client = -1;
        if (fm)
            client = spawn({FWC_BIN, "-t", "20000", "connect fm", "register fm FM", "fm-enable fm 0x10",
                            "fm-wait fm ENABLE status=0", "fm-tune fm 9810", "fm-wait fm TUNE status=0",
                            "fm-rds-mode fm 1 0", "fm-wait fm RDS_UPDATE type=7",
                            "fm-wait fm RDS_UPDATE type=9", "drain fm 1000"},
                           t.ra, t.ra + "/fwc.log");
        auto t0 = std::chrono::steady_clock::now();
        int code = -1;
        auto client_running = [&] {
            if (client <= 0) return false;
            int s = 0;
            if (waitpid(client, &s, WNOHANG) != client) return true;
            code = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
            client = -1;
            return false;
        };
        std::vector<double> ms = rounds(t, ha, hb, client_running);
        double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        bool fm_ok = !fm || code == 0;
        t.down();
        if (ms.empty()) {
            st.SkipWithError("a round did not complete");
            return;
        }
        if (!fm_ok) {
            st.SkipWithError("the FM client did not see its receiver enable, tune and read RDS");
            return;
        }
        double longest = *std::max_element(ms.begin(), ms.end());
        g_longest[fm ? 1 : 0] = std::max(g_longest[fm ? 1 : 0], longest);
        st.counters["longest_ms"] = longest;
        std::sort(ms.begin(), ms.end());
        st.counters["median_ms"] = ms[ms.size() / 2];
        st.SetIterationTime(dt);
    }
}

void BM_RfcommRoundsWithoutFm(benchmark::State& st) {
    run(st, false);
}
BENCHMARK(BM_RfcommRoundsWithoutFm)->UseManualTime()->Iterations(1)->Repetitions(2);

void BM_RfcommRoundsWithFm(benchmark::State& st) {
    run(st, true);
}
BENCHMARK(BM_RfcommRoundsWithFm)->UseManualTime()->Iterations(1)->Repetitions(2);

}  // namespace

int main(int argc, char** argv) {
    bench::Report rep;
    if (!rep.run(&argc, argv)) return 2;
    char line[160];
    snprintf(line, sizeof line, "%d s of rounds of %d bytes: longest %.1f ms without FM, %.1f ms with FM",
             kSeconds, kRoundBytes, g_longest[0], g_longest[1]);
    rep.note(line);
    // the goal: at most 20 ms above the longest round without FM
    rep.ratio("longest RFCOMM round with FM (ms), goal the longest without + 20",
              g_longest[0] > 0 ? g_longest[1] : 0, true, g_longest[0] + 20);
    return rep.finish();
}
