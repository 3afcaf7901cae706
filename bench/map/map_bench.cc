// The message access server's two measured paths:
// - checking a pushed 1 MiB bMessage (the parse of the push call-out, from its file) beside
//   the time RFCOMM takes to carry the same bytes at the fastest rate a BR/EDR link gives
//   (3 Mbit/s on the air, so the carry time is the shortest possible: the goal is at most
//   10 % of it);
// - writing the elements of a 1000-message listing with every attribute (and subjects that
//   escaping doubles), as a listing answer does.
//   build-bench/bench/map/map_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_report.h"
#include "bta_ma_api.h"
#include "bta_mse_xml.h"
#include "gki.h"

namespace {

// Sets the file size, the bytes counted per iteration and the carry time together. The LENGTH line
// in push_file spells the same number out as text and does not follow a change here.
constexpr size_t kPush = 1 << 20;
constexpr int kListing = 1000;
constexpr double kAirBitsPerSecond = 3e6;

std::string push_file() {
    // The static initialiser runs once per process, so later calls and repetitions reuse the same
    // file; the first call comes before the timing loop, which keeps the writing out of the
    // measurement.
    static std::string path = [] {
        char tmpl[] = "/tmp/map_bench.XXXXXX";
        int fd = mkstemp(tmpl);
        std::string o =
            "BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:UNREAD\r\nTYPE:SMS_GSM\r\nFOLDER:telecom/msg/outbox\r\n"
            "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Me\r\nTEL:+4915100000\r\nEND:VCARD\r\nBEGIN:BENV\r\n"
            "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Bo\r\nTEL:+4917012345\r\nEND:VCARD\r\nBEGIN:BBODY\r\n"
            "CHARSET:UTF-8\r\nLENGTH:1048576\r\nBEGIN:MSG\r\n";
        const std::string tail = "END:MSG\r\nEND:BBODY\r\nEND:BENV\r\nEND:BMSG\r\n";
        // Adds 82-byte lines (80 letters and CRLF) while another still leaves room for the tail.
        // With 268 bytes of header and 40 of tail, 12783 lines fit and 62 bytes remain.
        for (int i = 0; o.size() + tail.size() + 82 < kPush; i++)
            o += std::string(80, (char)('a' + i % 26)) + "\r\n";
        // Fills the remainder so that the file comes to exactly kPush bytes. The last two fill
        // bytes then become CRLF, here 60 letters and a line end, so that END:MSG starts on its
        // own line.
        o += std::string(kPush - o.size() - tail.size(), 'z');
        o.replace(o.size() - 2, 2, "\r\n");
        o += tail;
        if (fd < 0 || write(fd, o.data(), o.size()) != (ssize_t)o.size()) abort();
        close(fd);
        return std::string(tmpl);
    }();
    return path;
}

void BM_CheckPush(benchmark::State& state) {
    std::string path = push_file();
    for (auto _ : state) {
        // The message object and the stream are made anew in each pass, so every check reads the
        // file from its start; creating, opening, closing and freeing are all inside the measured
        // time.
        tBTA_MA_BMSG* p = BTA_MaBmsgCreate();
        tBTA_MA_STREAM s;
        // the file streams take device paths: the bench runs with the root "/"
        if (!BTA_MaInitFileStream(&s, path.c_str(), BTA_MA_O_RDONLY)) {
            state.SkipWithError("the push file cannot be opened");
            return;
        }
        tBTA_MA_STATUS st = bta_ma_check_map_bmsg_obj(p, &s);
        BTA_MaCloseStream(&s);
        BTA_MaBmsgFree(p);
        if (st != BTA_MA_STATUS_OK) {
            state.SkipWithError("the push did not check out");
            return;
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kPush);
}
BENCHMARK(BM_CheckPush)->Repetitions(3)->Unit(benchmark::kMillisecond);

void BM_Listing(benchmark::State& state) {
    std::vector<tBTA_MSE_CO_MSG_LIST_ENTRY> es(kListing);
    for (int i = 0; i < kListing; i++) {
        tBTA_MSE_CO_MSG_LIST_ENTRY& e = es[i];
        memset(&e, 0, sizeof e);
        e.parameter_mask = 0xFFFF;
        e.org_msg_size = 100 + i;
        e.msg_handle[3] = 0x20;
        // The index is split over the last two bytes, high byte first, so each entry gets its own
        // handle: 999 is 0x03E7, giving 0x03 in byte 6 and 0xE7 in byte 7.
        e.msg_handle[7] = (UINT8)i;
        e.msg_handle[6] = (UINT8)(i >> 8);
        e.type = BTA_MA_MSG_TYPE_SMS_GSM;
        snprintf(e.subject, sizeof e.subject, "Meeting <%d> & notes & more & \"quotes\"", i);
        snprintf(e.date_time, sizeof e.date_time, "20261201T%02d0000", i % 24);
        snprintf(e.sender_name, sizeof e.sender_name, "Sender %d", i);
        snprintf(e.sender_addressing, sizeof e.sender_addressing, "+49151%06d", i);
        snprintf(e.recipient_name, sizeof e.recipient_name, "Me");
        snprintf(e.recipient_addressing, sizeof e.recipient_addressing, "+4915100000");
    }
    std::vector<UINT8> buf(BTA_MSE_ML_ENTRY_MAX);
    size_t total = 0;
    for (auto _ : state) {
        // Starts again in each pass, so the counter reports the bytes of one listing however many
        // iterations run.
        total = 0;
        for (auto& e : es) {
            // Each element overwrites the one before in the same buffer; only the lengths are
            // added up. A length of 0 counts as failure and ends the benchmark.
            UINT16 n = bta_mse_build_msg_listing_obj(&e, buf.data(), (UINT16)buf.size());
            if (n == 0) {
                state.SkipWithError("an element was not written");
                return;
            }
            total += n;
            benchmark::DoNotOptimize(buf.data());
        }
    }
    state.counters["listing_bytes"] = (double)total;
}
BENCHMARK(BM_Listing)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    GKI_init();
    bench::Report rep;
    if (!rep.run(&argc, argv)) return 2;
    const bench::Result* check = rep.get("BM_CheckPush");
    const bench::Result* listing = rep.get("BM_Listing");
    // 1048576 * 8 bits / 3e6 bit/s is about 2.796 s, so the 0.10 limit below allows the check
    // about 280 ms of CPU time.
    double carry_ns = (double)kPush * 8 / kAirBitsPerSecond * 1e9;
    char line[200];
    if (check) {
        snprintf(line, sizeof line, "1 MiB push checked in %.2f ms; carried by RFCOMM at 3 Mbit/s in %.0f ms",
                 check->cpu_ns / 1e6, carry_ns / 1e6);
        rep.note(line);
    }
    if (listing) {
        snprintf(line, sizeof line, "%d listing elements (%.0f bytes) written in %.3f ms", kListing,
                 listing->counters.count("listing_bytes") ? listing->counters.at("listing_bytes") : 0.0,
                 listing->cpu_ns / 1e6);
        rep.note(line);
    }
    // Without a result for the check, the ratio is passed as 0.
    rep.ratio("check of a 1 MiB push / its RFCOMM carry time", check ? check->cpu_ns / carry_ns : 0, true,
              0.10);
    return rep.finish();
}
