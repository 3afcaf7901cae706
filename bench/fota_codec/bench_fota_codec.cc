// Deflate and inflate throughput of the engine's codec beside the distribution's zlib on the
// same input, in one run. The goal: no slower than 1.3 times zlib. Build without sanitizers
// for meaningful numbers (the default tree has ASan and UBSan on).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "qw_internal.h"
#include "qw_zlib.h"
#include "test_agent.h"
#include "test_sys_zlib.h"

namespace {

using Bytes = std::vector<uint8_t>;
alignas(16) uint8_t g_pool[2u << 20];
qwz::inflate_state g_state;

void* zalloc_end(uint32_t n) { return mal_allocate_from_end(n); }
void zfree_end(void* p) { mal_set_free_finish(p); }

// A mixed input: text, an executable and some random bytes, about 1 MiB.
const Bytes& input() {
    static Bytes in = [] {
        Bytes b;
        for (const char* p : {"/usr/share/common-licenses/GPL-3", "/bin/ls", "/proc/self/exe"}) {
            std::ifstream f(p, std::ios::binary);
            Bytes part((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            if (part.size() > 400000) part.resize(400000);
            b.insert(b.end(), part.begin(), part.end());
        }
        std::mt19937 rng(1);
        for (int i = 0; i < 100000; ++i) b.push_back((uint8_t)rng());
        return b;
    }();
    return in;
}

void pool_reset() {
    test_agent_reset();
    mem_set(&tqsG, 0, sizeof tqsG);
    tqsG.userCtx = &test_agent();
    mal_create(g_pool, sizeof g_pool);
}

Bytes engine_deflate(const Bytes& in, int level) {
    pool_reset();
    qwz::param_word = 0;
    qwz::z_stream z{};
    z.zalloc = zalloc_end;
    z.zfree = zfree_end;
    qwz::deflateInit2_(&z, level, 8, -15, 8, 0, QWZ_VERSION, QWZ_STREAM_SIZE);
    Bytes out(in.size() + in.size() / 8 + 64);
    z.next_in = in.data();
    z.avail_in = (uint32_t)in.size();
    z.next_out = out.data();
    z.avail_out = (uint32_t)out.size();
    qwz::deflate(&z, qwz::Z_FINISH);
    out.resize(z.total_out);
    qwz::deflateEnd(&z);
    return out;
}

void BM_EngineDeflate(benchmark::State& st) {
    const Bytes& in = input();
    for (auto _ : st) benchmark::DoNotOptimize(engine_deflate(in, (int)st.range(0)));
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)in.size());
}

void BM_ZlibDeflate(benchmark::State& st) {
    const Bytes& in = input();
    for (auto _ : st) benchmark::DoNotOptimize(sys_deflate(in.data(), in.size(), (int)st.range(0), -15));
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)in.size());
}

void BM_EngineInflate(benchmark::State& st) {
    const Bytes& in = input();
    Bytes packed = sys_deflate(in.data(), in.size(), (int)st.range(0), -15);
    Bytes out(in.size());
    for (auto _ : st) {
        pool_reset();
        qwz::z_stream z{};
        z.state = &g_state;
        z.zalloc = zalloc_end;
        z.zfree = zfree_end;
        qwz::inflateInit2_(&z, -15, QWZ_VERSION, QWZ_STREAM_SIZE);
        z.next_in = packed.data();
        z.avail_in = (uint32_t)packed.size();
        z.next_out = out.data();
        z.avail_out = (uint32_t)out.size();
        qwz::inflate(&z, 0);
        qwz::inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)in.size());
}

void BM_ZlibInflate(benchmark::State& st) {
    const Bytes& in = input();
    Bytes packed = sys_deflate(in.data(), in.size(), (int)st.range(0), -15);
    Bytes out;
    for (auto _ : st) {
        sys_inflate(packed.data(), packed.size(), -15, out);
        benchmark::DoNotOptimize(out.data());
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)in.size());
}

}  // namespace

BENCHMARK(BM_EngineDeflate)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDeflate)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineInflate)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
