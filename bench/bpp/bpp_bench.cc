// Printing throughput. A document of 4 MiB sent by B's sender to A's printer role (from the
// send until A has stored it), beside one OBEX Put of the same size from B's client into A's
// server on the same controller buffers, without single response mode as the printing
// profile has none. And the SOAP parser on a GetPrinterAttributes answer listing 20,000
// media sizes, fed in OBEX-packet pieces, beside libexpat on the same pieces; both must see
// every media size.
//   build-bench/bench/bpp/bpp_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <expat.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_daemons.h"
#include "bench_report.h"
#include "bpp_soap.h"

namespace {

using namespace bench_daemons;

// 4 << 20 is 4194304 bytes. Both transfers use it, so their throughput ratio reduces to a ratio of
// times.
constexpr int kBytes = 4 << 20;

// B prints a file of kBytes on A: seconds from the send until A logged the whole file
double send_doc_seconds(TwoDaemons& t) {
    // Each step runs only while ok still holds, so the first failure skips the remaining waits and
    // the function ends with -1.
    const std::string &ra = t.ra, &rb = t.rb;
    std::string pr = ra + "/printed", jobs = rb + "/jobs";
    // mkdir also fails on a directory that already exists, so each call needs daemon roots without
    // these two.
    bool ok = mkdir(pr.c_str(), 0700) == 0 && mkdir(jobs.c_str(), 0700) == 0;
    ok =
        ok &&
        system(("head -c " + std::to_string(kBytes) + " /dev/urandom > '" + jobs + "/doc.bin'").c_str()) == 0;
    if (ok) entry(ra, "bpp-printer 6 7 root=" + pr);
    // The printer role must have started on A before B is told to connect to it.
    ok = ok && wait_for([&] { return !lines_with(ra + "/log", "vmkd-test: bpp pr started").empty(); });
    if (ok) entry(rb, std::string("bpp-sender ") + kA + " root=" + jobs + " scn=6");
    ok = ok &&
         wait_for([&] { return !lines_with(rb + "/log", "bpp snd evt 1 chnl 1 connected").empty(); }, 60000);
    // The byte count is part of the expected line, so a document stored short never matches and
    // the wait runs to its 120 s limit.
    std::string got = "vmkd-test: bpp pr received doc.bin bytes " + std::to_string(kBytes);
    // The clock starts once the sender is connected, which leaves role start-up and connection
    // set-up out of the figure.
    auto t0 = std::chrono::steady_clock::now();
    if (ok) entry(rb, "bpp-send doc.bin application/octet-stream");
    ok = ok && wait_for([&] { return !lines_with(ra + "/log", got).empty(); }, 120000);
    // Taken before the hashing below, so the cost of sha256sum is not counted.
    double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::string want;
    if (ok) {
        FILE* f = popen(("sha256sum '" + jobs + "/doc.bin'").c_str(), "r");
        // sha256sum prints its 64 hex digits first; the 65th byte keeps the buffer terminated. A
        // short read leaves want empty, which fails the run below.
        char b[65] = "";
        if (f && fread(b, 1, 64, f) == 64) want.assign(b, 64);
        if (f) pclose(f);
    }
    auto r = lines_with(ra + "/log", got);
    ok = ok && !r.empty() && !want.empty() && sha_in(r.back()) == want;
    return ok ? dt : -1;
}
void BM_SendDoc(benchmark::State& st) {
    on_two_daemons(st, send_doc_seconds, kBytes, "the printer did not store the document unchanged");
}
BENCHMARK(BM_SendDoc)->UseManualTime()->Iterations(1)->Repetitions(3);

// the same size as one OBEX Put from B's client into A's server on channel 5
double obex_put_seconds(TwoDaemons& t) {
    // The qualified name is needed: inside this function the plain one finds the one-argument
    // function itself, which hides the helper.
    return bench_daemons::obex_put_seconds(t.ra, t.rb, kA, "5 target=ftp srm=0", "5 target=ftp srm=0",
                                           kBytes);
}
void BM_ObexPut(benchmark::State& st) {
    on_two_daemons(st, obex_put_seconds, kBytes, "the OBEX Put did not store every byte unchanged");
}
BENCHMARK(BM_ObexPut)->UseManualTime()->Iterations(1)->Repetitions(3);

constexpr int kSizes = 20000;
constexpr size_t kPiece = 49111;

// Built on the first call and kept, so the pieces, the expected count and the byte totals all come
// from the same text.
const std::string& answer() {
    static std::string text = [] {
        tBPP_SOAP_MSG m{};
        m.op = BPP_OP_GET_PR_ATTRS;
        m.op_status = 0;
        tBPP_ATTR_ITEM it{};
        it.attr = 11;
        it.type = BPP_IT_TEXT;
        for (int k = 0; k < kSizes; k++) {
            char s[48];
            // k = 0 gives "custom_m0_100x150mm" and k = 950 gives ",custom_m950_150x400mm".
            // Dimensions repeat, but the index keeps every name distinct. The longest entry is 24
            // characters, well within s.
            snprintf(s, sizeof s, "%scustom_m%d_%dx%dmm", k ? "," : "", k, 100 + k % 900, 150 + k % 700);
            it.text += s;
        }
        m.attrs.push_back(it);
        tBPP_ATTR_ITEM name{};
        name.attr = 1;
        name.type = BPP_IT_TEXT;
        name.text = "bench printer";
        m.attrs.push_back(name);
        std::string t;
        bpp_soap_build(&m, TRUE, &t);
        return t;
    }();
    return text;
}

// Cuts at fixed offsets whatever stands there, so a tag or a size name may straddle two pieces and
// a parser has to carry its state across calls. The last piece may be shorter.
std::vector<std::string> pieces() {
    std::vector<std::string> v;
    for (size_t at = 0; at < answer().size(); at += kPiece) v.push_back(answer().substr(at, kPiece));
    return v;
}

// Initialises the parser on every call, which lets one object serve all iterations. The last
// argument of the parse call is true for the final piece only.
size_t run_ours(const std::vector<std::string>& in, tBPP_SOAP_PARSER* p) {
    bpp_soap_parse_init(p, BPP_SIDE_SENDER);
    for (size_t i = 0; i < in.size(); i++)
        bpp_soap_parse(p, (const UINT8*)in[i].data(), in[i].size(), i + 1 == in.size());
    // Without deliver set the count is 0, so a message that was not completed cannot pass for a
    // full one.
    return p->deliver ? p->snd.media_sizes.size() : 0;
}

struct ExpatCount {
    size_t sizes = 0;
    bool in_size = false;
};
// The parser is created without namespace handling, so a prefixed element name would arrive with
// its prefix and not match here.
void XMLCALL on_start(void* u, const XML_Char* name, const XML_Char**) {
    ExpatCount* c = static_cast<ExpatCount*>(u);
    c->in_size = strcmp(name, "MediaSize") == 0;
    if (c->in_size) c->sizes++;
}

// Creates and frees a parser per call, so both are part of the timed work. It counts start tags
// and stores no text, whereas run_ours collects the sizes.
size_t run_expat(const std::vector<std::string>& in) {
    ExpatCount c;
    XML_Parser p = XML_ParserCreate(NULL);
    XML_SetUserData(p, &c);
    XML_SetStartElementHandler(p, on_start);
    /* the envelope starts after the header lines */
    size_t skip = answer().find('<');
    for (size_t i = 0; i < in.size(); i++) {
        const char* d = in[i].data();
        size_t n = in[i].size();
        if (i == 0) {
            // Only the first piece holds header lines. The first '<' must fall inside that piece,
            // since n is unsigned and would wrap otherwise.
            d += skip;
            n -= skip;
        }
        if (XML_Parse(p, d, (int)n, i + 1 == in.size()) != XML_STATUS_OK) {
            XML_ParserFree(p);
            return 0;
        }
    }
    XML_ParserFree(p);
    return c.sizes;
}

void BM_SoapParser(benchmark::State& st) {
    std::vector<std::string> in = pieces();
    auto p = std::make_unique<tBPP_SOAP_PARSER>();
    // Checked once ahead of the timed loop, so neither parser is rated on an answer it read only
    // in part.
    if (run_ours(in, p.get()) != (size_t)kSizes || run_expat(in) != (size_t)kSizes) {
        st.SkipWithError("the parsers did not both see every media size");
        return;
    }
    for (auto _ : st) benchmark::DoNotOptimize(run_ours(in, p.get()));
    // Counts the whole answer, header lines included; BM_Libexpat uses the same total, so the two
    // rates compare directly.
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)answer().size());
}
BENCHMARK(BM_SoapParser)->Repetitions(3);

void BM_Libexpat(benchmark::State& st) {
    std::vector<std::string> in = pieces();
    for (auto _ : st) benchmark::DoNotOptimize(run_expat(in));
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)answer().size());
}
BENCHMARK(BM_Libexpat)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    bench::Report rep;
    if (!rep.run(&argc, argv)) return 2;
    const bench::Result* doc = rep.get("BM_SendDoc");
    const bench::Result* put = rep.get("BM_ObexPut");
    if (doc && put) {
        char line[160];
        snprintf(line, sizeof line, "%d bytes: SendDoc %.3f s, OBEX Put %.3f s", kBytes, doc->real_ns / 1e9,
                 put->real_ns / 1e9);
        rep.note(line);
    }
    // At equal size the throughput ratio is the inverse ratio of times: a Put of 1.8 s beside a
    // SendDoc of 2.0 s gives 0.9. A missing result reports 0.
    rep.ratio("SendDoc throughput / OBEX Put of the same size in the same run",
              doc && put && doc->real_ns > 0 ? put->real_ns / doc->real_ns : 0, false, 0.9);
    const bench::Result* ours = rep.get("BM_SoapParser");
    const bench::Result* expat = rep.get("BM_Libexpat");
    if (ours && expat) {
        char line[200];
        snprintf(line, sizeof line, "%zu-byte answer of %d media sizes: ours %.3f ms, libexpat %.3f ms",
                 answer().size(), kSizes, ours->cpu_ns / 1e6, expat->cpu_ns / 1e6);
        rep.note(line);
    }
    // Uses CPU time, as parsing waits on no peer, where the transfers above use real time. With
    // libexpat at 10 ms and ours at 20 ms the ratio is 0.5.
    rep.ratio("SOAP parser throughput / libexpat on a large attribute answer",
              ours && expat && ours->cpu_ns > 0 ? expat->cpu_ns / ours->cpu_ns : 0, false, 0.5);
    return rep.finish();
}
