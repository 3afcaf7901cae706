// Deflate and inflate throughput of the engine's codec beside the distribution's zlib on the
// same input, in one run. The goal: no slower than 1.3 times zlib. Every run checks its
// output: the engine's deflate gives zlib's bytes, and both inflates give the input back.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string.h>
#include <vector>

#include "bench_report.h"
#include "qw_internal.h"
#include "qw_zlib.h"
#include "test_agent.h"
#include "test_sys_zlib.h"

namespace {

using Bytes = std::vector<uint8_t>;
alignas(16) uint8_t g_pool[2u << 20];
// State memory for the engine's inflate, supplied by the caller: BM_EngineInflate puts it in the
// stream before inflateInit2_, while engine_deflate leaves the state pointer null.
qwz::inflate_state g_state;

// Allocation hooks for the engine's streams. They take a single byte count, unlike zlib's own
// hooks, which get an opaque pointer, an item count and an item size.
void* zalloc_end(uint32_t n) {
    return mal_allocate_from_end(n);
}
void zfree_end(void* p) {
    mal_set_free_finish(p);
}

// A mixed input, the same at every run: text, an executable, records made from a fixed seed
// and some random bytes, about 1 MiB.
const Bytes& input() {
    // Built once, on the first call. Each benchmark makes that call before its timed loop, so
    // building the input is not measured.
    static Bytes in = [] {
        Bytes b;
        for (const char* p : {"/usr/share/common-licenses/GPL-3", "/bin/ls"}) {
            std::ifstream f(p, std::ios::binary);
            Bytes part((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            // Caps each file at 400000 bytes. A file that cannot be opened adds nothing, and both
            // codecs still work on the same bytes.
            if (part.size() > 400000) part.resize(400000);
            b.insert(b.end(), part.begin(), part.end());
        }
        // The standard fixes this generator's sequence for a given seed. Plain remainders keep the
        // choices equally fixed, where a library distribution could differ between
        // implementations.
        std::mt19937 rng(1);
        static const char* const words[] = {"block", "sector", "delta", "image",
                                            "erase", "write",  "0x00",  "\n"};
        // Each record is a word and 0 to 3 random bytes, 9 bytes at most, so this part can pass
        // 300000 by up to 8 bytes.
        for (size_t start = b.size(); b.size() < start + 300000;) {
            const char* w = words[rng() % 8];
            b.insert(b.end(), w, w + strlen(w));
            for (uint32_t k = rng() % 4; k > 0; --k) b.push_back((uint8_t)rng());
        }
        for (int i = 0; i < 100000; ++i) b.push_back((uint8_t)rng());
        return b;
    }();
    return in;
}

// Puts the engine's global state and pool back to a fresh start before each codec call. userCtx
// must be set after tqsG is cleared, or the clearing would wipe it.
void pool_reset() {
    test_agent_reset();
    mem_set(&tqsG, 0, sizeof tqsG);
    tqsG.userCtx = &test_agent();
    mal_create(g_pool, sizeof g_pool);
}

Bytes engine_deflate(const Bytes& in, int level) {
    // This runs inside the timed loop, so the reset and the stream set-up count towards the
    // engine's time.
    pool_reset();
    qwz::param_word = 0;
    qwz::z_stream z{};
    z.zalloc = zalloc_end;
    z.zfree = zfree_end;
    // A window of -15 means raw deflate with a 32 KiB window and no header. The level and window
    // must match those given to sys_deflate, or the byte comparison in BM_EngineDeflate would
    // fail.
    qwz::deflateInit2_(&z, level, 8, -15, 8, 0, QWZ_VERSION, QWZ_STREAM_SIZE);
    // deflate is called once with Z_FINISH, so the whole output must fit here: 1000000 input bytes
    // get room for 1125064. The return code is not read; an incomplete result shows up in the
    // caller's comparison.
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
    Bytes out;
    for (auto _ : st) {
        out = engine_deflate(in, (int)st.range(0));
        benchmark::DoNotOptimize(out.data());
    }
    // Checks the output of the last iteration, outside the timed loop. An error set here reaches
    // the reporter and makes the program exit with 1.
    if (out != sys_deflate(in.data(), in.size(), (int)st.range(0), -15))
        st.SkipWithError("deflate differs from zlib's");
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)in.size());
}

void BM_ZlibDeflate(benchmark::State& st) {
    const Bytes& in = input();
    Bytes out;
    for (auto _ : st) {
        out = sys_deflate(in.data(), in.size(), (int)st.range(0), -15);
        benchmark::DoNotOptimize(out.data());
    }
    Bytes back;
    // zlib is the reference for the engine's bytes, so its own output is checked by inflating it
    // again.
    if (!sys_inflate(out.data(), out.size(), -15, back) || back != in)
        st.SkipWithError("zlib did not round-trip");
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)in.size());
}

void BM_EngineInflate(benchmark::State& st) {
    const Bytes& in = input();
    // Both inflate benchmarks unpack zlib's stream, so they read identical input and do not depend
    // on the engine's deflate.
    Bytes packed = sys_deflate(in.data(), in.size(), (int)st.range(0), -15);
    Bytes out(in.size());
    int rc = 0;
    uint32_t total = 0;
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
        rc = qwz::inflate(&z, 0);
        total = z.total_out;
        qwz::inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    // The buffer is reused between iterations, so correct bytes from an earlier one could hide a
    // short last result; comparing total catches that.
    if (rc != qwz::Z_STREAM_END || total != in.size() || out != in)
        st.SkipWithError("inflate did not give the input back");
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
    if (out != in) st.SkipWithError("zlib's inflate did not give the input back");
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)in.size());
}

}  // namespace

// The level becomes part of the run's name, such as "/6". Levels here must cover those main looks
// up, for the engine and its zlib peer alike.
BENCHMARK(BM_EngineDeflate)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDeflate)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineInflate)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    bench::Report rep;
    if (!rep.run(&argc, argv)) return 2;
    // Divides CPU times: 24 ms against zlib's 20 ms gives 1.20, which meets 1.3, and 28 ms gives
    // 1.40, which does not. If either run is absent, for instance filtered out on the command
    // line, 0 is passed and the line says "not measured".
    auto ratio = [&](const char* what, const char* ours, const char* peer, int level) {
        const std::string arg = "/" + std::to_string(level);
        const bench::Result* o = rep.get(ours + arg);
        const bench::Result* p = rep.get(peer + arg);
        rep.ratio(std::string(what) + " time / zlib, level " + std::to_string(level),
                  o && p ? o->cpu_ns / p->cpu_ns : 0, true, 1.3);
    };
    for (int level : {1, 6, 9}) ratio("deflate", "BM_EngineDeflate", "BM_ZlibDeflate", level);
    for (int level : {1, 6, 9}) ratio("inflate", "BM_EngineInflate", "BM_ZlibInflate", level);
    return rep.finish();
}
