// Viterbi decoding rate (symbols per second) of the SBAS decoder that the tracking objects
// use, beside a plain reference decoder of the same code, in one run. Both decode the
// same noisy stream; the run fails when their outputs differ. The ratio is printed last.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <random>
#include <vector>

#include "ref_viterbi.h"
#include "zrme_viterbi.h"

namespace {

const size_t kBits = 250 * 200;  // 200 s of SBAS data

struct Stream {
    std::vector<u8> bits, symbols;
    Stream() {
        std::mt19937 rng(11);
        unsigned reg = 0;
        for (size_t k = 0; k < kBits; ++k) {
            u8 b = (u8)(rng() & 1);
            bits.push_back(b);
            reg = ((reg << 1) | b) & 0x7F;
            symbols.push_back((u8)__builtin_parity(reg & 0x4F));
            symbols.push_back((u8)__builtin_parity(reg & 0x6D));
        }
        std::bernoulli_distribution flip(0.01);
        for (auto& s : symbols)
            if (flip(rng)) s ^= 1;
    }
};
const Stream& TheStream() {
    static Stream s;
    return s;
}

// The engine's decoder, one 500-symbol report at a time; the bits come 35 late.
std::vector<u8> DecodeEngine(const Stream& s) {
    std::vector<u8> out;
    out.reserve(kBits);
    ZrMeViterbiState st;
    for (size_t at = 0; at < s.symbols.size(); at += 500) {
        u32 w[16] = {0};
        for (size_t i = 0; i < 500; ++i)
            if (s.symbols[at + i]) w[i / 32] |= 1u << (31 - i % 32);
        zrme_viterbi_decode_bits(500, w, at == 0, st);
        for (size_t i = 0; i < 250; ++i) out.push_back((u8)((w[i / 32] >> (31 - i % 32)) & 1));
    }
    return out;
}

std::vector<u8> DecodeReference(const Stream& s) {
    std::vector<u8> out(kBits), decisions(kBits * 64);
    ref_viterbi_decode(s.symbols.data(), kBits, out.data(), decisions.data());
    return out;
}

double g_rate[2];

void BM_EngineViterbi(benchmark::State& state) {
    const Stream& s = TheStream();
    for (auto _ : state) benchmark::DoNotOptimize(DecodeEngine(s));
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)s.symbols.size());
    state.counters["symbols_per_s"] = benchmark::Counter(
        (double)state.iterations() * (double)s.symbols.size(), benchmark::Counter::kIsRate);
}

void BM_ReferenceViterbi(benchmark::State& state) {
    const Stream& s = TheStream();
    for (auto _ : state) benchmark::DoNotOptimize(DecodeReference(s));
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)s.symbols.size());
    state.counters["symbols_per_s"] = benchmark::Counter(
        (double)state.iterations() * (double)s.symbols.size(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_EngineViterbi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceViterbi)->Unit(benchmark::kMillisecond);

class RateReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (auto& r : runs) {
            auto it = r.counters.find("symbols_per_s");
            if (it == r.counters.end()) continue;
            if (r.benchmark_name().find("Engine") != std::string::npos) g_rate[0] = it->second;
            if (r.benchmark_name().find("Reference") != std::string::npos) g_rate[1] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // The two decoders must agree (and recover the sent bits) before their speed counts.
    const Stream& s = TheStream();
    std::vector<u8> e = DecodeEngine(s), r = DecodeReference(s);
    size_t differ = 0, wrong = 0;
    for (size_t k = ZRME_VITERBI_DELAY + 64; k < kBits; ++k) {
        differ += e[k] != r[k - ZRME_VITERBI_DELAY];
        wrong += e[k] != s.bits[k - ZRME_VITERBI_DELAY];
    }
    printf("decoded %zu bits: %zu differ from the reference, %zu from the sent bits\n", kBits, differ, wrong);
    if (differ || wrong) {
        fprintf(stderr, "FAIL: the decoders disagree\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (g_rate[0] <= 0 || g_rate[1] <= 0) return 1;
    printf("engine %.3g symbols/s, reference %.3g symbols/s\n", g_rate[0], g_rate[1]);
    printf("ratio engine/reference: %.2f (goal: at least 1)\n", g_rate[0] / g_rate[1]);
    return 0;
}
