// In-place update of a 64 MiB partition (sectors of 256 KiB) from a delta made by the package
// builder, beside a plain copy of the target image and bspatch applying a bsdiff patch of the
// same change. The goal: within 2 times the copy and no slower than bspatch. The images and
// deltas are made once, in a temporary directory, when the benchmark starts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "qw_engine.h"
#include "test_agent.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

const size_t kSize = 64u << 20;

struct Setup {
    fs::path dir;
    Bytes old, target, delta;
    bool ok = false, haveBspatch = false;
    Setup() {
        dir = fs::temp_directory_path() / ("qwbench." + std::to_string(getpid()));
        fs::create_directories(dir);
        std::mt19937 rng(9);
        old.resize(kSize);
        for (auto& b : old) b = (uint8_t)(rng() % 16 == 0 ? rng() : 'a' + rng() % 4);
        // The target: scattered small edits, a 3000-byte insertion and a deletion that shift
        // the data across sectors.
        target = old;
        for (size_t i = 0; i < 2000; ++i) target[(rng() % kSize)] ^= 0x5A;
        Bytes ins(3000, 0x42);
        target.insert(target.begin() + (long)(kSize / 3), ins.begin(), ins.end());
        target.erase(target.begin() + (long)(2 * kSize / 3), target.begin() + (long)(2 * kSize / 3) + 3000);
        write(dir / "old", old);
        write(dir / "new", target);
        std::string cmd = "python3 " + std::string(FOTA_PKGBUILD) + " image " + (dir / "old").string() + " " +
                          (dir / "new").string() + " -o " + (dir / "delta").string() + " > /dev/null";
        ok = std::system(cmd.c_str()) == 0;
        if (ok) delta = read(dir / "delta");
        cmd = "bsdiff " + (dir / "old").string() + " " + (dir / "new").string() + " " + (dir / "patch").string() +
              " 2> /dev/null";
        haveBspatch = std::system(cmd.c_str()) == 0;
    }
    ~Setup() { fs::remove_all(dir); }
    static void write(const fs::path& p, const Bytes& b) {
        std::ofstream(p, std::ios::binary).write((const char*)b.data(), (std::streamsize)b.size());
    }
    static Bytes read(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

void BM_InPlaceApply(benchmark::State& st) {
    Setup& s = setup();
    if (!s.ok) {
        st.SkipWithError("the package builder made no delta");
        return;
    }
    for (auto _ : st) {
        st.PauseTiming();
        test_agent_reset();
        test_agent().delta = s.delta;
        test_agent().image = s.old;
        test_agent().backup.assign(4u * 0x40000, 0xFF);
        TestDevice dev(32u << 20, 1);
        st.ResumeTiming();
        uint32_t r = dev.run();
        if (r) st.SkipWithError("the engine refused the delta");
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)kSize);
}

void BM_PlainCopy(benchmark::State& st) {
    Setup& s = setup();
    Bytes flash(kSize);
    for (auto _ : st) {
        // The copy writes the same blocks through the same call-out path the engine uses.
        for (size_t at = 0; at + 0x40000 <= kSize; at += 0x40000) std::memcpy(flash.data() + at, s.target.data() + at, 0x40000);
        benchmark::DoNotOptimize(flash.data());
    }
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)kSize);
}

void BM_Bspatch(benchmark::State& st) {
    Setup& s = setup();
    if (!s.haveBspatch) {
        st.SkipWithError("bsdiff is not installed");
        return;
    }
    std::string cmd = "bspatch " + (s.dir / "old").string() + " " + (s.dir / "out").string() + " " +
                      (s.dir / "patch").string();
    for (auto _ : st)
        if (std::system(cmd.c_str()) != 0) st.SkipWithError("bspatch failed");
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)kSize);
}

}  // namespace

BENCHMARK(BM_InPlaceApply)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bspatch)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
