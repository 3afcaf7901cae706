// Printing client throughput. A document of 4 MiB that B's printing client prints on A's
// printer role by Basic Printing (service search, job and status channels, CreateJob, the
// document; from the print command until A has stored the document), beside the same bytes
// through an RFCOMM serial port between the two daemons.
//   build-bench/bench/print/print_bench --benchmark_counters_tabular=true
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

double print_seconds(TwoDaemons& t) {
    const std::string &ra = t.ra, &rb = t.rb;
    std::string pr = ra + "/printed", docs = rb + "/sdcard";
    bool ok = mkdir(pr.c_str(), 0700) == 0 && mkdir(docs.c_str(), 0700) == 0;
    ok =
        ok &&
        system(("head -c " + std::to_string(kBytes) + " /dev/urandom > '" + docs + "/doc.bin'").c_str()) == 0;
    if (ok) entry(ra, "bpp-printer 6 7 root=" + pr);
    ok = ok && wait_for([&] { return !lines_with(ra + "/log", "vmkd-test: bpp pr started").empty(); });
    if (ok) entry(rb, "pr-enable");
    ok = ok && wait_for([&] { return !lines_with(rb + "/log", "vmkd-test: pr evt 0 enabled").empty(); });
    std::string got = "vmkd-test: bpp pr received doc.bin bytes " + std::to_string(kBytes);
    auto t0 = std::chrono::steady_clock::now();
    if (ok) entry(rb, std::string("pr-print ") + kA + " 0x1000 5 /sdcard/doc.bin");
    ok = ok && wait_for([&] { return !lines_with(ra + "/log", got).empty(); }, 120000);
    double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::string want;
    if (ok) {
        FILE* f = popen(("sha256sum '" + docs + "/doc.bin'").c_str(), "r");
        char b[65] = "";
        if (f && fread(b, 1, 64, f) == 64) want.assign(b, 64);
        if (f) pclose(f);
    }
    auto r = lines_with(ra + "/log", got);
    ok = ok && !r.empty() && !want.empty() && sha_in(r.back()) == want;
    ok = ok &&
         wait_for([&] { return !lines_with(rb + "/log", "vmkd-test: pr evt 3 closed status 0").empty(); });
    return ok ? dt : -1;
}
void BM_PrintDoc(benchmark::State& st) {
    on_two_daemons(st, print_seconds, kBytes, "the printer did not store the document unchanged");
}
BENCHMARK(BM_PrintDoc)->UseManualTime()->Iterations(1)->Repetitions(3);

double rfcomm_seconds(TwoDaemons& t) {
    return rfcomm_serial_seconds(t, kBytes);
}
void BM_RfcommDaemons(benchmark::State& st) {
    on_two_daemons(st, rfcomm_seconds, kBytes, "the serial port did not carry every byte unchanged");
}
BENCHMARK(BM_RfcommDaemons)->UseManualTime()->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    bench::Report rep;
    if (!rep.run(&argc, argv)) return 2;
    const bench::Result* doc = rep.get("BM_PrintDoc");
    const bench::Result* rfc = rep.get("BM_RfcommDaemons");
    if (doc && rfc) {
        char line[160];
        snprintf(line, sizeof line, "%d bytes: printed %.3f s, RFCOMM serial port %.3f s", kBytes,
                 doc->real_ns / 1e9, rfc->real_ns / 1e9);
        rep.note(line);
    }
    // the job's set-up (service search, two channels, CreateJob) and OBEX ride on the same RFCOMM
    rep.ratio("Printing client throughput by Basic Printing / RFCOMM serial port in the same run",
              doc && rfc && doc->real_ns > 0 ? rfc->real_ns / doc->real_ns : 0, false, 0.7);
    return rep.finish();
}
