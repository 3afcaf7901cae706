// 32 GPS satellites, one epoch per second as the filter asks for them: the engine's
// fit cache, its direct Kepler solution, and RTKLIB's eph2pos on the same ephemerides.
// Run: build/bench/zrpe_satpos/bench_zrpe_satpos (items_per_second = satellite states/s).
#include <benchmark/benchmark.h>
#include <math.h>
#include <string.h>

#include <string>

#include "bench_report.h"
#include "asstmgr/zrpe_test_asst.h"
#include "rtklib_oracle.h"
#include "zrpe_test_eph.h"
#include "zrpe_satpos.h"

namespace {

const int kWeek = 2200;
const uint32_t kRefLms = 5000000;
// 345600 s is 4 days of 86400 s into the GPS week. It is in seconds here; the engine's clock takes
// milliseconds, hence the `* 1000` where it is set.
const uint32_t kToe = 345600;

ZrPeEph MakeEph(int prn) {
    return zrpe_test_eph(prn, kToe);
}

// The assistance data and the solver are static because the benchmark library may call this
// function several times while it settles the iteration count. sp holds a pointer to asst, so both
// must live equally long, and later calls start with what earlier ones left in sp.
void BM_EngineFitCache(benchmark::State& st) {
    static ZrPeTestAsst box;
    ZrPeAsstMgr& asst = box.asst;
    asst.m_pTime->InitializeWithGpsTime(kRefLms, kWeek, kToe * 1000, 10);
    for (int prn = 1; prn <= 32; prn++) zrpe_test_store_eph(asst.m_gpsEph, prn, kToe);
    static ZrPeSatPos sp(&asst);
    ZrUtlSet96 src;
    src.Insert(1);
    uint32_t lms = kRefLms;
    for (auto _ : st) {
        for (int prn = 1; prn <= 32; prn++) {
            ZrPeSatState s;
            double tt = 0.07;
            benchmark::DoNotOptimize(sp.GetSatPos(prn, lms, tt, &s, src, true));
            benchmark::DoNotOptimize(s.x);
        }
        lms += 1000;
        // The local time runs from 5000000 to 8600000 ms in steps of 1000, then starts again, so
        // the run stays within one hour of the reference time however many iterations are made.
        if (lms > kRefLms + 3600000) lms = kRefLms;
    }
    st.SetItemsProcessed(st.iterations() * 32);
}

void BM_EngineKepler(benchmark::State& st) {
    static ZrPeTestAsst box;
    ZrPeAsstMgr& asst = box.asst;
    ZrPeEph eph[32];
    for (int i = 0; i < 32; i++) eph[i] = MakeEph(i + 1);
    int32_t t = 0;
    for (auto _ : st) {
        for (int i = 0; i < 32; i++) {
            ZrPeSatState s;
            benchmark::DoNotOptimize(asst.m_gpsEph.ComputeSatPos(eph[i], t, t, nullptr, &s));
            benchmark::DoNotOptimize(s.x);
        }
        // Milliseconds here: t goes 0, 1000, ... 3599000 and back to 0, the same hour that the
        // RTKLIB loop covers in seconds.
        t = (t + 1000) % 3600000;
    }
    st.SetItemsProcessed(st.iterations() * 32);
}

void BM_RtklibEph2pos(benchmark::State& st) {
    rtk_eph_t r[32];
    // The conversion to RTKLIB's structure is done before the timed loop, so only eph2pos and the
    // time conversion are measured.
    for (int i = 0; i < 32; i++) r[i] = zrpe_test_rtk_eph(MakeEph(i + 1), kWeek);
    double t = 0;
    for (auto _ : st) {
        for (int i = 0; i < 32; i++) {
            double rs[3], dts[2], var;
            eph2pos(gpst2time(kWeek, kToe + t), &r[i], rs, dts, &var);
            benchmark::DoNotOptimize(rs[0]);
        }
        t = fmod(t + 1.0, 3600.0);
    }
    st.SetItemsProcessed(st.iterations() * 32);
}

}  // namespace

BENCHMARK(BM_EngineFitCache);
BENCHMARK(BM_EngineKepler);
BENCHMARK(BM_RtklibEph2pos);

// No goal is set for these: the ratios are shown for comparison.
int main(int argc, char** argv) {
    bench::Report rep;
    if (!rep.run(&argc, argv)) return 2;
    const bench::Result* lib = rep.get("BM_RtklibEph2pos");
    for (const char* n : {"BM_EngineFitCache", "BM_EngineKepler"}) {
        const bench::Result* r = rep.get(n);
        // Both sides compute 32 satellites per iteration, so the ratio of iteration times is also
        // the ratio per satellite. A missing result gives 0, which also avoids reading through a
        // null pointer.
        rep.info(std::string(n) + " time / RTKLIB", r && lib ? r->cpu_ns / lib->cpu_ns : 0);
    }
    return rep.finish();
}
