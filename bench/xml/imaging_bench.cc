// GetImage between two daemons on the emulator's air beside an OBEX Get of the same file, in
// one run, on the same controller buffers: B's imaging responder and B's OBEX server share
// one folder; A's initiator gets the image B was pushed (Length and SHA-256 as stored), and
// A's OBEX client gets the same file by name. Neither uses single response mode.
//   build-bench/bench/xml/imaging_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>

#include "bench_daemons.h"
#include "bench_report.h"

namespace {

using namespace bench_daemons;

// 2 << 20 is 2,097,152 bytes. Both benchmarks also search A's log for this number in decimal, so
// the size the daemon reports has to match it exactly.
constexpr int kBytes = 2 << 20;

// B's folder with the image, pushed by A's initiator under the name "photo.jpg" (handle
// 0000001); false when that did not work
bool with_image(TwoDaemons& t, std::string* sha) {
    const std::string &ra = t.ra, &rb = t.rb;
    std::string fa = ra + "/img", fb = rb + "/img";
    // mkdir fails on a folder that already exists, so this can run once per pair of daemons. On
    // this early return *sha stays untouched.
    if (mkdir(fa.c_str(), 0700) != 0 || mkdir(fb.c_str(), 0700) != 0) return false;
    {
        // The inner scope closes the stream, and so flushes the file, before any daemon is told to
        // use the folder.
        std::ofstream f(fa + "/photo.jpg", std::ios::binary);
        // A fixed seed and wrapping unsigned arithmetic give the same bytes on every run. Bits 16
        // to 23 are taken because the low bits of such a generator repeat after short periods.
        unsigned x = 12345;
        for (int i = 0; i < kBytes; i++) {
            x = x * 1103515245u + 12345u;
            f.put((char)(x >> 16));
        }
    }
    entry(rb, "bip-responder root=" + fb + " features=0x0011 functions=0x1EB");
    entry(rb, "obx-server 5 root=" + fb + " target=ftp srm=0");
    entry(ra, std::string("bip-initiator ") + kB + " service=1 root=" + fa);
    // The put is entered only once the log shows the connection up. From here on each step hangs
    // on ok, so after one failure the later commands are not entered and their waits are skipped.
    bool ok = wait_for(
        [&] { return !lines_with(ra + "/log", "vmkd-test: bip initiator connected status 0").empty(); },
        60000);
    if (ok) entry(ra, "bip-put image photo.jpg photo.jpg");
    ok = ok && wait_for([&] { return !lines_with(rb + "/log", "vmkd-test: bip stored photo.jpg").empty(); },
                        120000);
    // The digest comes from B's line, so the later comparison is against what B stored and not
    // against what A wrote.
    if (ok) *sha = sha_in(lines_with(rb + "/log", "vmkd-test: bip stored photo.jpg").back());
    if (ok) entry(ra, "bip-stop initiator");
    // The push session has to be gone before returning: one caller opens a second initiator with
    // service=2, the other measures OBEX with no imaging session open.
    ok = ok && wait_for([&] { return !lines_with(ra + "/log", "vmkd-test: bip initiator closed").empty(); });
    // A SHA-256 digest is 64 hex digits. Any other length fails here, so two empty strings can't
    // pass as equal digests later.
    return ok && sha->size() == 64;
}

// Each iteration starts its own pair of daemons and pushes the image again. That setup stays out
// of the figure, because only dt, taken around the get, is handed on as the time.
void BM_ImagingGetImage(benchmark::State& st) {
    for (auto _ : st) {
        TwoDaemons t;
        std::string sha;
        if (!t.up()) {
            t.down();
            st.SkipWithError(kNoEntry);
            return;
        }
        bool ok = with_image(t, &sha);
        const std::string& ra = t.ra;
        if (ok) entry(ra, std::string("bip-initiator ") + kB + " service=2 root=" + ra + "/img");
        ok =
            ok &&
            wait_for(
                [&] {
                    // Two lines are needed because the connection made for the push has already
                    // left one in the same log. Waiting for a single line would end at once,
                    // before the service=2 session is up.
                    return lines_with(ra + "/log", "vmkd-test: bip initiator connected status 0").size() >= 2;
                },
                60000);
        // The clock starts after the connection is made and stops when wait_for sees the final
        // line, so connecting is not counted but any delay in noticing that line is.
        auto t0 = std::chrono::steady_clock::now();
        if (ok) entry(ra, "bip-get image 0000001 back.jpg native");
        ok = ok && wait_for([&] { return !lines_with(ra + "/log", "vmkd-test: bip got back.jpg").empty(); },
                            120000);
        double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        auto got = lines_with(ra + "/log", "vmkd-test: bip got back.jpg");
        auto len = lines_with(ra + "/log",
                              "vmkd-test: bip initiator image status 0 length " + std::to_string(kBytes));
        // These checks run after dt is fixed, so reading the log and comparing digests cost no
        // measured time. got.empty() is tested first because back() on an empty vector is
        // undefined.
        ok = ok && !got.empty() && !len.empty() && sha_in(got.back()) == sha;
        t.down();
        if (!record(st, ok, dt, kBytes, "the image did not come back whole")) return;
    }
}
// Each repetition times a single transfer, so three repetitions give three separate figures from
// three fresh pairs of daemons.
BENCHMARK(BM_ImagingGetImage)->UseManualTime()->Iterations(1)->Repetitions(3);

void BM_ObexGet(benchmark::State& st) {
    for (auto _ : st) {
        TwoDaemons t;
        std::string sha;
        if (!t.up()) {
            t.down();
            st.SkipWithError(kNoEntry);
            return;
        }
        bool ok = with_image(t, &sha);
        const std::string& ra = t.ra;
        if (ok) entry(ra, std::string("obx-connect ") + kB + " 5 target=ftp srm=0");
        // 0x20 is the OBEX Success code without its final bit.
        ok = ok &&
             wait_for([&] { return !lines_with(ra + "/log", "vmkd-test: obx connect rsp 0x20").empty(); },
                      60000);
        auto t0 = std::chrono::steady_clock::now();
        if (ok) entry(ra, "obx-get photo.jpg");
        // The wait accepts any "get done" line, so a refused get ends it early instead of running
        // into the timeout. The response code and byte count are checked below, after the clock
        // has stopped.
        ok = ok &&
             wait_for([&] { return !lines_with(ra + "/log", "vmkd-test: obx get done").empty(); }, 120000);
        double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        auto got =
            lines_with(ra + "/log", "vmkd-test: obx get done rsp 0x20 bytes " + std::to_string(kBytes));
        ok = ok && !got.empty() && sha_in(got.back()) == sha;
        t.down();
        if (!record(st, ok, dt, kBytes, "the OBEX Get did not bring the file whole")) return;
    }
}
BENCHMARK(BM_ObexGet)->UseManualTime()->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    bench::Report rep;
    if (!rep.run(&argc, argv)) return 2;
    // Both sides move the same bytes, so the throughput ratio is the inverse of the time ratio: an
    // OBEX Get of 1.9 s and a GetImage of 2.0 s give 0.95. If either result is absent the ratio is
    // reported as 0.
    const bench::Result* bip = rep.get("BM_ImagingGetImage");
    const bench::Result* obx = rep.get("BM_ObexGet");
    if (bip && obx) {
        char line[160];
        snprintf(line, sizeof line, "%d bytes: GetImage %.3f s, OBEX Get %.3f s", kBytes, bip->real_ns / 1e9,
                 obx->real_ns / 1e9);
        rep.note(line);
    }
    // the imaging core adds its messages and file call-outs on the same OBEX packets
    rep.ratio("GetImage throughput between the daemons / an OBEX Get of the same file",
              bip && obx && bip->real_ns > 0 ? obx->real_ns / bip->real_ns : 0, false, 0.9);
    return rep.finish();
}
