// L2CAP throughput between two daemons on the emulator's air, beside raw ACL packets that
// the emulator relays between two bare hosts (this program on both ptys, no daemon), in
// one run, on the same controller buffers (1021 bytes, 8 of them). The daemons move the
// bytes through a channel whose MTU fills one controller buffer per packet, and then
// through an RFCOMM serial port found over SDP.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_daemons.h"
#include "bench_report.h"

namespace {

using namespace bench_daemons;

constexpr int kBytes = 4 << 20;
constexpr int kAclSize = 1021;
constexpr int kAclCount = 8;

// ---- a bare H4 host on a pty ----
struct Host {
    int fd = -1;
    std::vector<uint8_t> in;
    bool open_tty(const std::string& path) {
        fd = open(path.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0) return false;
        termios t{};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
        return true;
    }
    ~Host() {
        if (fd >= 0) close(fd);
    }
    bool send(const std::vector<uint8_t>& b) {
        size_t at = 0;
        while (at < b.size()) {
            ssize_t n = write(fd, b.data() + at, b.size() - at);
            if (n <= 0) return false;
            at += (size_t)n;
        }
        return true;
    }
    void cmd(uint16_t op, const std::vector<uint8_t>& p) {
        std::vector<uint8_t> b = {1, (uint8_t)op, (uint8_t)(op >> 8), (uint8_t)p.size()};
        b.insert(b.end(), p.begin(), p.end());
        send(b);
    }
    // one whole H4 packet, or false when none came within ms
    bool next(std::vector<uint8_t>* pkt, int ms) {
        for (;;) {
            if (in.size() >= 3 && in[0] == 4 && in.size() >= 3u + in[2]) {
                pkt->assign(in.begin(), in.begin() + 3 + in[2]);
                in.erase(in.begin(), in.begin() + 3 + in[2]);
                return true;
            }
            if (in.size() >= 5 && in[0] == 2 && in.size() >= 5u + (in[3] | (in[4] << 8))) {
                size_t n = 5u + (in[3] | (in[4] << 8));
                pkt->assign(in.begin(), in.begin() + n);
                in.erase(in.begin(), in.begin() + n);
                return true;
            }
            if (!in.empty() && in[0] != 2 && in[0] != 4) {
                in.erase(in.begin());
                continue;
            }
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0) return false;
            uint8_t b[8192];
            ssize_t n = read(fd, b, sizeof b);
            if (n <= 0) return false;
            in.insert(in.end(), b, b + n);
        }
    }
};

void addr_le(const char* s, std::vector<uint8_t>* out) {
    unsigned v[6];
    sscanf(s, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    for (int i = 5; i >= 0; i--) out->push_back((uint8_t)v[i]);
}

// Raw ACL from host A to host B through the emulator, kBytes in full controller buffers.
void BM_RawAclRelay(benchmark::State& st) {
    for (auto _ : st) {
        std::string root = temp_root();
        pid_t emu = spawn(emu_argv(root, root + "/a.tty", root + "/b.tty"), root, root + "/emu.log");
        bool ok = wait_for([&] { return access((root + "/emu.ready").c_str(), F_OK) == 0; });
        Host a, b;
        ok = ok && a.open_tty(root + "/a.tty") && b.open_tty(root + "/b.tty") &&
             emu_ctl(root + "/emu.ctl", "1:scan 2");
        std::vector<uint8_t> cc = {};
        addr_le(kB, &cc);
        cc.insert(cc.end(), {0x18, 0xCC, 1, 0, 0, 0, 0});
        if (ok) a.cmd(0x0405, cc);
        uint16_t ha = 0xFFFF, hb = 0xFFFF;
        std::vector<uint8_t> pkt;
        auto t_end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ok && (ha == 0xFFFF || hb == 0xFFFF) && std::chrono::steady_clock::now() < t_end) {
            if (b.next(&pkt, 5)) {
                if (pkt[1] == 0x04) {  // Connection Request: accept, stay slave
                    std::vector<uint8_t> acc(pkt.begin() + 3, pkt.begin() + 9);
                    acc.push_back(1);
                    b.cmd(0x0409, acc);
                } else if (pkt[1] == 0x03 && pkt[3] == 0) {
                    hb = (uint16_t)(pkt[4] | (pkt[5] << 8));
                }
            }
            if (a.next(&pkt, 5) && pkt[1] == 0x03 && pkt[3] == 0) ha = (uint16_t)(pkt[4] | (pkt[5] << 8));
        }
        ok = ok && ha != 0xFFFF && hb != 0xFFFF;
        long received = 0;
        int credits = kAclCount;
        long sent = 0;
        auto t0 = std::chrono::steady_clock::now();
        std::thread reader([&] {
            std::vector<uint8_t> p;
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (ok && received < kBytes && std::chrono::steady_clock::now() < end)
                if (b.next(&p, 50) && p[0] == 2) received += (long)p.size() - 5;
        });
        std::vector<uint8_t> data(5 + kAclSize, 0x5A);
        data[0] = 2;
        data[1] = (uint8_t)ha;
        data[2] = (uint8_t)(((ha >> 8) & 0x0F) | 0x20);
        data[3] = (uint8_t)kAclSize;
        data[4] = (uint8_t)(kAclSize >> 8);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ok && sent < kBytes && std::chrono::steady_clock::now() < end) {
            while (credits > 0 && sent < kBytes) {
                a.send(data);
                sent += kAclSize;
                credits--;
            }
            if (a.next(&pkt, 50) && pkt[1] == 0x13 && pkt.size() >= 8) credits += pkt[6] | (pkt[7] << 8);
        }
        reader.join();
        double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        stop(emu);
        std::string rm = "rm -rf " + root;
        (void)!system(rm.c_str());
        if (!ok || received < kBytes) {
            st.SkipWithError("the raw ACL relay did not carry every byte");
            return;
        }
        st.SetIterationTime(dt);
        st.SetBytesProcessed(st.bytes_processed() + received);
    }
}
BENCHMARK(BM_RawAclRelay)->UseManualTime()->Iterations(1)->Repetitions(3);

// The same bytes through an L2CAP channel between two daemons.
void BM_L2capDaemons(benchmark::State& st) {
    for (auto _ : st) {
        TwoDaemons t;
        if (!t.up()) {
            t.down();
            st.SkipWithError(kNoEntry);
            return;
        }
        const std::string &ra = t.ra, &rb = t.rb;
        entry(ra, "l2c-cfg 1017 0");
        entry(rb, "l2c-cfg 1017 0");
        entry(rb, "l2c-listen 0x1001");
        entry(ra, std::string("l2c-connect 0x1001 ") + kB);
        bool ok =
            wait_for([&] { return !lines_with(ra + "/log", "vmkd-test: l2c open cid 0x0040").empty(); });
        ok = ok &&
             wait_for([&] { return !lines_with(rb + "/log", "vmkd-test: l2c open cid 0x0040").empty(); });
        auto t0 = std::chrono::steady_clock::now();
        if (ok) entry(ra, "l2c-write 0x0040 " + std::to_string(kBytes));
        std::string want = "bytes " + std::to_string(kBytes) + " sha256";
        ok = ok && wait_for(
                       [&] {
                           entry(rb, "l2c-sha 0x0040");
                           auto l = lines_with(rb + "/log", "vmkd-test: l2c rcvd cid 0x0040");
                           return !l.empty() && l.back().find(want) != std::string::npos;
                       },
                       60000);
        double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        auto sent = lines_with(ra + "/log", "vmkd-test: l2c sent cid 0x0040");
        auto rcvd = lines_with(rb + "/log", "vmkd-test: l2c rcvd cid 0x0040");
        ok =
            ok && !sent.empty() && sha_in(sent.back()) == sha_in(rcvd.back()) && !sha_in(sent.back()).empty();
        t.down();
        if (!ok) {
            st.SkipWithError("the channel did not carry every byte unchanged");
            return;
        }
        st.SetIterationTime(dt);
        st.SetBytesProcessed(st.bytes_processed() + kBytes);
    }
}
BENCHMARK(BM_L2capDaemons)->UseManualTime()->Iterations(1)->Repetitions(3);

// The same bytes through an RFCOMM serial port between the two daemons: B publishes the
// port on channel 5, A finds it over SDP and writes.
void BM_RfcommDaemons(benchmark::State& st) {
    for (auto _ : st) {
        TwoDaemons t;
        if (!t.up()) {
            t.down();
            st.SkipWithError(kNoEntry);
            return;
        }
        double dt = rfcomm_serial_seconds(t, kBytes);
        t.down();
        if (!record(st, dt >= 0, dt, kBytes, "the serial port did not carry every byte unchanged")) return;
    }
}
BENCHMARK(BM_RfcommDaemons)->UseManualTime()->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    bench::Report rep;
    if (!rep.run(&argc, argv)) return 2;
    const bench::Result* raw = rep.get("BM_RawAclRelay");
    const bench::Result* l2c = rep.get("BM_L2capDaemons");
    if (raw && l2c) {
        char line[160];
        snprintf(line, sizeof line, "%d bytes: raw ACL relay %.3f s, L2CAP between two daemons %.3f s",
                 kBytes, raw->real_ns / 1e9, l2c->real_ns / 1e9);
        rep.note(line);
    }
    rep.ratio("L2CAP throughput between two daemons / raw ACL relayed by the emulator",
              raw && l2c && l2c->real_ns > 0 ? raw->real_ns / l2c->real_ns : 0, false, 0.8);
    const bench::Result* rfc = rep.get("BM_RfcommDaemons");
    if (l2c && rfc) {
        char line[160];
        snprintf(line, sizeof line, "%d bytes: RFCOMM serial port between two daemons %.3f s", kBytes,
                 rfc->real_ns / 1e9);
        rep.note(line);
    }
    // RFCOMM adds its frame header, credits and the port's buffering on the same channel.
    rep.ratio("RFCOMM throughput between two daemons / L2CAP throughput in the same run",
              l2c && rfc && rfc->real_ns > 0 ? l2c->real_ns / rfc->real_ns : 0, false, 0.5);
    return rep.finish();
}
