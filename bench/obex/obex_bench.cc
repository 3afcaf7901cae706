// OBEX Put throughput between two daemons on the emulator's air, beside the same bytes
// written through a bare RFCOMM serial port between them, in one run, on the same
// controller buffers. B's OBEX server keeps the object in a folder; A's client Puts it
// with single response mode, so the client streams without waiting for each answer.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "bench_daemons.h"
#include "bench_report.h"

namespace {

using namespace bench_daemons;

constexpr int kBytes = 4 << 20;

// The bytes written through an RFCOMM serial port on channel 5 from A to B.
void BM_RawRfcomm(benchmark::State& st) {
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
BENCHMARK(BM_RawRfcomm)->UseManualTime()->Iterations(1)->Repetitions(3);

// The same bytes as one OBEX Put from A's client into B's server on channel 5; the time
// runs from the Put until the server has stored the whole object.
void BM_ObexPutRfcomm(benchmark::State& st) {
    for (auto _ : st) {
        TwoDaemons t;
        if (!t.up()) {
            t.down();
            st.SkipWithError(kNoEntry);
            return;
        }
        const std::string &ra = t.ra, &rb = t.rb;
        std::string folder = rb + "/obex";
        bool ok = mkdir(folder.c_str(), 0700) == 0;
        if (ok) entry(rb, "obx-server 5 root=" + folder + " target=ftp srm=1");
        ok = ok && wait_for([&] { return !lines_with(rb + "/log", "vmkd-test: obx server h").empty(); });
        ok =
            ok && lines_with(rb + "/log", "vmkd-test: obx server h").back().find("rc 0") != std::string::npos;
        if (ok) entry(ra, std::string("obx-connect ") + kB + " 5 target=ftp srm=1");
        ok = ok &&
             wait_for([&] { return !lines_with(ra + "/log", "vmkd-test: obx connect rsp 0x20").empty(); },
                      60000);
        const std::string n = std::to_string(kBytes);
        std::string stored = "vmkd-test: obx stored obj.bin bytes " + n;
        auto t0 = std::chrono::steady_clock::now();
        if (ok) entry(ra, "obx-put obj.bin " + n + " 7");
        ok = ok && wait_for([&] { return !lines_with(rb + "/log", stored).empty(); }, 120000);
        double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::string done = "vmkd-test: obx put done rsp 0x20 bytes " + n;
        ok = ok && wait_for([&] { return !lines_with(ra + "/log", done).empty(); });
        auto s = lines_with(ra + "/log", done);
        auto r = lines_with(rb + "/log", stored);
        ok = ok && !s.empty() && !r.empty() && !sha_in(s.back()).empty() &&
             sha_in(s.back()) == sha_in(r.back());
        t.down();
        if (!record(st, ok, dt, kBytes, "the OBEX Put did not store every byte unchanged")) return;
    }
}
BENCHMARK(BM_ObexPutRfcomm)->UseManualTime()->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    bench::Report rep;
    if (!rep.run(&argc, argv)) return 2;
    const bench::Result* raw = rep.get("BM_RawRfcomm");
    const bench::Result* obx = rep.get("BM_ObexPutRfcomm");
    if (raw && obx) {
        char line[160];
        snprintf(line, sizeof line, "%d bytes: raw RFCOMM serial port %.3f s, OBEX Put over RFCOMM %.3f s",
                 kBytes, raw->real_ns / 1e9, obx->real_ns / 1e9);
        rep.note(line);
    }
    // OBEX adds its packet headers and the server's file writes on the same port.
    rep.ratio("OBEX Put throughput over RFCOMM / raw RFCOMM in the same run",
              raw && obx && obx->real_ns > 0 ? raw->real_ns / obx->real_ns : 0, false, 0.9);
    return rep.finish();
}
