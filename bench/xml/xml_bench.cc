// Bytes of a 10,000-entry images listing parsed per second, fed in pieces of 49111 bytes
// (the largest OBEX packet body): the stack's parser (with the imaging core's 100-byte carry
// buffer) beside libexpat on the same pieces. Both must see the same elements, attributes
// and attribute bytes.
//   build-bench/bench/xml/xml_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <expat.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench_report.h"
#include "xml_api.h"

namespace {

constexpr size_t kPiece = 49111;
constexpr int kEntries = 10000;

// Built on the first call and kept, so later calls return the same string and building it can't
// slip into a timed loop once measure has run pieces().
const std::string& listing() {
    static std::string doc = [] {
        std::string d = "<?xml version=\"1.0\"?>\n<images-listing version=\"1.0\">\n";
        char line[160];
        for (int i = 0; i < kEntries; i++) {
            // The remainders keep each date valid, with days stopping at 28 to suit every month.
            // Entry 13 gets handle 1000013 and created 20100214T131331Z. Each line is 81 bytes
            // long, well within the buffer.
            snprintf(line, sizeof line,
                     "<image handle=\"%07d\" created=\"2010%02d%02dT%02d%02d%02dZ\" "
                     "modified=\"20110101T000000Z\"/>\n",
                     1000000 + i, 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60);
            d += line;
        }
        return d + "</images-listing>\n";
    }();
    return doc;
}

struct Counts {
    long elements = 0, attributes = 0, value_bytes = 0;
    bool operator==(const Counts& o) const {
        return elements == o.elements && attributes == o.attributes && value_bytes == o.value_bytes;
    }
};

// XML_QUERY is answered from cb_data[0], which run_ours sets to 1 for the last piece and 0 for the
// others. Other events are answered with true, so the callback never asks for a stop.
BOOLEAN on_event(UINT8 ev, tXML_EVENT_DATA* e, void* u) {
    Counts* c = static_cast<Counts*>(u);
    if (ev == XML_TAG) c->elements++;
    if (ev == XML_ATTRIBUTE) {
        c->attributes++;
        c->value_bytes += e->value.len;
    }
    return ev != XML_QUERY || e->cb_data[0];
}

Counts run_ours(std::vector<std::string>& pieces) {
    Counts c;
    tXML_PARSE_STATE st;
    UINT8 carry[100];
    XML_InitPars(&st, on_event, &c);
    // The parser state points at this array, so carry has to live as long as st is in use. Both
    // are locals of one call, and nothing is carried over between runs.
    st.last_bfr.p = carry;
    st.last_bfr.size = sizeof carry;
    for (size_t i = 0; i < pieces.size(); i++) {
        // Set before the parse call, since on_event may be asked for it while that piece is being
        // parsed.
        st.event_data.cb_data[0] = i + 1 == pieces.size();
        // The range points straight into the piece, with no copy made, so any change the parser
        // makes lands in the caller's strings.
        tXML_MBUF b = {0, (UINT8*)pieces[i].data(), (UINT8*)pieces[i].data() + pieces[i].size()};
        UINT16 r = XML_MulParse(&st, &b);
        // Zero counts can't match kWant, so a failed parse shows up in measure as a disagreement.
        if (r == XML_ERR || r == XML_STOPPED) return Counts{};
    }
    return c;
}

void XMLCALL on_start(void* u, const XML_Char*, const XML_Char** attrs) {
    Counts* c = static_cast<Counts*>(u);
    c->elements++;
    // expat passes names and values in turn, ended by a null pointer, hence the step of two. The
    // strlen calls count towards libexpat's time, while the other parser supplies its lengths.
    for (int i = 0; attrs[i]; i += 2) {
        c->attributes++;
        c->value_bytes += (long)strlen(attrs[i + 1]);
    }
}

Counts run_expat(const std::vector<std::string>& pieces) {
    Counts c;
    XML_Parser p = XML_ParserCreate(NULL);
    XML_SetUserData(p, &c);
    XML_SetStartElementHandler(p, on_start);
    // The final flag is true for the last piece only. It tells expat that the document ends there,
    // so an unclosed element becomes an error.
    for (size_t i = 0; i < pieces.size(); i++)
        if (XML_Parse(p, pieces[i].data(), (int)pieces[i].size(), i + 1 == pieces.size()) != XML_STATUS_OK) {
            XML_ParserFree(p);
            return Counts{};
        }
    XML_ParserFree(p);
    return c;
}

std::vector<std::string> pieces() {
    std::vector<std::string> v;
    const std::string& d = listing();
    // The listing is 810,071 bytes, which makes 17 pieces. substr stops at the end of the string,
    // so the last piece holds the remaining 24,295 bytes. Cuts fall wherever they fall, also
    // inside tags and values.
    for (size_t at = 0; at < d.size(); at += kPiece) v.push_back(d.substr(at, kPiece));
    return v;
}

// The root element adds one element and its version attribute to the three attributes of each
// entry: 10,001 and 30,001. value_bytes is not compared with this constant, only between the two
// parsers.
const Counts kWant = {kEntries + 1, kEntries * 3 + 1, 0};

template <typename F>
void measure(benchmark::State& state, F run) {
    std::vector<std::string> in = pieces();
    Counts first = run(in);
    // The reference parse gets its own pieces, because run may already have changed those in the
    // first vector.
    Counts ref = run_expat(pieces());
    // Agreement alone is not enough: two failed parses would both return zeros and compare equal.
    // The fixed counts catch that.
    if (!(first == ref) || first.elements != kWant.elements || first.attributes != kWant.attributes) {
        state.SkipWithError("the parsers disagree on the listing");
        return;
    }
    for (auto _ : state) {
        // the stack's parser may change a buffer in place: each round gets fresh pieces
        state.PauseTiming();
        in = pieces();
        state.ResumeTiming();
        Counts c = run(in);
        benchmark::DoNotOptimize(c);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)listing().size());
}

void BM_Ours(benchmark::State& state) {
    measure(state, [](std::vector<std::string>& in) { return run_ours(in); });
}
BENCHMARK(BM_Ours)->Repetitions(3);

void BM_Libexpat(benchmark::State& state) {
    measure(state, [](std::vector<std::string>& in) { return run_expat(in); });
}
BENCHMARK(BM_Libexpat)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    bench::Report rep;
    if (!rep.run(&argc, argv)) return 2;
    const bench::Result* ours = rep.get("BM_Ours");
    const bench::Result* expat = rep.get("BM_Libexpat");
    if (ours && expat) {
        char line[200];
        snprintf(line, sizeof line,
                 "%zu-byte listing of %d entries in %zu-byte pieces: ours %.3f ms, libexpat %.3f ms",
                 listing().size(), kEntries, kPiece, ours->cpu_ns / 1e6, expat->cpu_ns / 1e6);
        rep.note(line);
    }
    // Dividing libexpat's CPU time by ours gives relative throughput: 4 ms against libexpat's 3 ms
    // is 0.75. A missing result gives 0.
    rep.ratio("XML parser throughput / libexpat on the same pieces",
              ours && expat && ours->cpu_ns > 0 ? expat->cpu_ns / ours->cpu_ns : 0, false, 0.5);
    return rep.finish();
}
