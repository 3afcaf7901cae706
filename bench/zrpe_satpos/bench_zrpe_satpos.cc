// 32 GPS satellites, one epoch per second as the filter asks for them: the engine's
// fit cache, its direct Kepler solution, and RTKLIB's eph2pos on the same ephemerides.
// Run: build/bench/zrpe_satpos/bench_zrpe_satpos (items_per_second = satellite states/s).
#include <benchmark/benchmark.h>
#include <math.h>
#include <string.h>

#include "rtklib_oracle.h"
#include "zrpe_satpos.h"

namespace {

const int kWeek = 2200;
const uint32_t kRefLms = 5000000;
const uint32_t kToe = 345600;

ZrPeEph MakeEph(int prn) {
  ZrPeEph e;
  memset(&e, 0, sizeof(e));
  e.number = int8_t(prn);
  e.source = 1;
  e.ura = 2;
  e.iodc = 100 + prn;
  e.toe = e.toc = kToe;
  e.sqrtA = 5153.6 + 0.7 * prn;
  e.e = 0.002 + 0.0006 * prn;
  e.i0 = 0.94 + 0.001 * prn;
  e.omega0 = -3.0 + 0.19 * prn;
  e.omega = -2.5 + 0.17 * prn;
  e.m0 = -3.1 + 0.2 * prn;
  e.deltaN = 4.5e-9;
  e.omegaDot = -8.1e-9;
  e.idot = 1e-10;
  e.crs = 40;
  e.crc = 250;
  e.cuc = 4e-6;
  e.cus = 6e-6;
  e.cic = 1e-7;
  e.cis = -8e-8;
  e.af0 = 1e-4;
  e.af1 = 1e-12;
  return e;
}

void BM_EngineFitCache(benchmark::State& st) {
  static ZrPeAsstMgr asst;
  asst.m_time.SetReference(kRefLms, kWeek, kToe * 1000, 10);
  for (int prn = 1; prn <= 32; prn++) asst.m_gpsEph.SetEph(prn, MakeEph(prn));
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
    if (lms > kRefLms + 3600000) lms = kRefLms;
  }
  st.SetItemsProcessed(st.iterations() * 32);
}

void BM_EngineKepler(benchmark::State& st) {
  ZrPeEph eph[32];
  for (int i = 0; i < 32; i++) eph[i] = MakeEph(i + 1);
  int32_t t = 0;
  for (auto _ : st) {
    for (int i = 0; i < 32; i++) {
      ZrPeSatState s;
      benchmark::DoNotOptimize(ZrPeEphMgr::ComputeSatPos(eph[i], t, t, nullptr, &s));
      benchmark::DoNotOptimize(s.x);
    }
    t = (t + 1000) % 3600000;
  }
  st.SetItemsProcessed(st.iterations() * 32);
}

void BM_RtklibEph2pos(benchmark::State& st) {
  rtk_eph_t r[32];
  for (int i = 0; i < 32; i++) {
    const ZrPeEph e = MakeEph(i + 1);
    memset(&r[i], 0, sizeof(r[i]));
    r[i].sat = i + 1;
    r[i].sva = e.ura;
    r[i].toe = r[i].toc = gpst2time(kWeek, kToe);
    r[i].toes = kToe;
    r[i].A = e.sqrtA * e.sqrtA;
    r[i].e = e.e;
    r[i].i0 = e.i0;
    r[i].OMG0 = e.omega0;
    r[i].omg = e.omega;
    r[i].M0 = e.m0;
    r[i].deln = e.deltaN;
    r[i].OMGd = e.omegaDot;
    r[i].idot = e.idot;
    r[i].crs = e.crs;
    r[i].crc = e.crc;
    r[i].cuc = e.cuc;
    r[i].cus = e.cus;
    r[i].cic = e.cic;
    r[i].cis = e.cis;
    r[i].f0 = e.af0;
    r[i].f1 = e.af1;
  }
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
BENCHMARK_MAIN();
