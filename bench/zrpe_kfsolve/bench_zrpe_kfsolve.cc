// The snapshot solvers per epoch: LsPos and Doppler navigation on epochs of 8 and 12
// satellites made with RTKLIB's orbits, and rnx2rtkp's single-point solution per epoch
// on an hour of the chip simulator's sky (10 satellites), whose per-epoch time is the
// whole run's over its epochs (file reading included); the filter's whole epoch (SetMsmt) on
// a static receiver's epochs of 8 and 12 satellites, 12 of them in a street canyon (late wall
// reflections and a far reflector), the same with the phone's sensors and
// an external location every epoch, that epoch with a measurement request reporting every
// epoch, and both with the aid work of 36 satellites in view; one 320 ms block of six sensor
// axes taken into dead reckoning.
// Run: build/bench/zrpe_kfsolve/bench_zrpe_kfsolve (items_per_second = epochs/s).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench_report.h"
#include "zrmem.h"
#include "zrpe_reqbag.h"
#include "zrpe_reqhdlr_meas.h"
#include "zrpe_test_sky.h"
#include "zrrequest.h"
#include "zrsettings.h"

namespace {

const uint32_t kLms = ZrPeTestSky::kRefLms + 20000;

struct Epoch {
    ZrPeTestSky sky;
    ZrPeTestTruth truth = {47.4, 8.5, 450.0, 10.0, -6.0, 0.0, 30000.0, 50.0};
    std::vector<ZrPeTestObs> obs;
    ZrUtlSet96 svs;
    explicit Epoch(int n, double lon0 = -180) {
        // A place with n satellites above 5 degrees.
        for (double lon = lon0; lon < 180 && int(obs.size()) < n; lon += 7.5) {
            truth.lon = lon;
            obs = sky.Observe(truth, kLms, 5.0, n);
        }
        sky.Load(obs, kLms, 5.0, 0.2);
        for (auto& o : obs) svs.Insert(uint32_t(o.sv));
        sky.kf.m_dDtsSigmaUs = 10;
        sky.msmt.m_bTimeValid = 1;
        sky.asst.m_osc.m_iOffsetPpb = int16_t(truth.drift / 0.299792458);
        sky.asst.m_osc.m_iUncPpb = 300;
    }
    void Seed() {
        const ZrPeLla t = {truth.lat, truth.lon, truth.alt};
        const ZrPeNed off = {30, -20, 5};
        zrpe_lla_add_ned(&sky.kf.m_refLla, &t, &off);
        sky.kf.m_dBc = truth.bias - 20;
    }
};

void BM_LsPos(benchmark::State& st) {
    Epoch e(int(st.range(0)));
    if (int(e.obs.size()) != st.range(0)) return st.SkipWithError("too few satellites in view");
    for (auto _ : st) {
        e.Seed();
        if (e.sky.kf.LsPos(e.svs, 0) != 1) return st.SkipWithError("no least-squares position");
        benchmark::DoNotOptimize(e.sky.kf.m_lsFix.lat);
    }
    st.SetItemsProcessed(st.iterations());
}

void BM_DNav(benchmark::State& st) {
    Epoch e(int(st.range(0)));
    if (int(e.obs.size()) != st.range(0)) return st.SkipWithError("too few satellites in view");
    // Five full pseudoranges (range rates on the rest): the three passes run.
    for (size_t i = 5; i < e.obs.size(); i++) e.sky.msmt.m_otCurrMeas.m_pSigMeas[i].m_otFlags.Remove(4);
    for (auto _ : st) {
        e.sky.kf.InitDNav();
        e.sky.kf.m_dn.startTime = e.sky.kf.m_dn.solTime = 0;
        for (auto& o : e.obs) {
            ZrPeSvDoppler& d = e.sky.msmt.GetSvDoppler(o.sv);
            d.flags.Remove(RR_EXCLUDED);
            d.flags.Remove(PR_EXCLUDED);
        }
        if (e.sky.kf.posManagerDN() != 1) return st.SkipWithError("no Doppler-navigation position");
        benchmark::DoNotOptimize(e.sky.kf.m_dn.refLla.lat);
    }
    st.SetItemsProcessed(st.iterations());
}

// The filter's whole epoch (SetMsmt) on a static receiver's epochs a second apart, once the
// filter is valid: preparation, update, integrity and quality checks, the reported solution.
// One 16-sample record of a sensor type, as the host sends it at 50 Hz (320 ms of samples).
std::vector<uint8_t> SensorRecord(int type, float base) {
    std::vector<uint8_t> b(ZrPeExtSensorData::kBytes, 0);
    auto put16 = [&](size_t at, int v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    };
    b[0] = uint8_t(type);
    b[4] = 1;
    const int date[6] = {2026, 12, 29, 8, 0, 0};
    for (int i = 0; i < 6; i++) put16(8 + 2 * size_t(i), date[i]);
    put16(28, 16);
    for (int k = 0; k < 16; k++) {
        const size_t at = 30 + 74 * size_t(k);
        put16(at, k * 20);
        const float v = base + 0.01f * float(k % 3);
        memcpy(&b[at + 2], &v, sizeof v);
    }
    return b;
}

// The six inertial records of one 320 ms block checked and taken into dead reckoning.
void BM_SensorBlock(benchmark::State& st) {
    std::vector<std::vector<uint8_t>> recs;
    const float base[6] = {0.1f, -0.2f, -9.8f, 0.3f, -0.4f, 0.5f};
    for (int t = 0; t < 6; t++) recs.push_back(SensorRecord(t, base[t]));
    ZrPeDr dr;
    uint32_t lms = 1000;
    for (auto _ : st) {
        for (const std::vector<uint8_t>& r : recs) {
            ZrPeExtSensorData d;
            if (zrpe_ext_sensor_parse(r.data(), r.size(), &d) != ZRPE_SENS_OK)
                return st.SkipWithError("refused");
            dr.SetSensorData(d, lms);
        }
        benchmark::DoNotOptimize(dr.gyro.ax[2].value);
        lms += 320;
    }
    st.SetItemsProcessed(st.iterations());
}

void RunSetMsmt(benchmark::State& st, bool sensors, bool canyon = false);
void BM_SetMsmt(benchmark::State& st) {
    RunSetMsmt(st, false);
}
// The same with the phone's sensors on: three inertial blocks, the odometer and an external
// location every epoch.
void BM_SetMsmtSensors(benchmark::State& st) {
    RunSetMsmt(st, true);
}
// A street canyon: the four lowest satellites arrive only off the far wall, 25 m late, and
// for the second half of every run the highest one comes off a reflector 300 m away; the
// screening and the fault detection have work to do.
void BM_SetMsmtCanyon(benchmark::State& st) {
    RunSetMsmt(st, false, true);
}

void RunSetMsmt(benchmark::State& st, bool sensors, bool canyon) {
    const int n = int(st.range(0));
    Epoch e(n, -172.5);
    if (int(e.obs.size()) != n) return st.SkipWithError("too few satellites in view");
    const int kEpochs = 120;
    std::vector<std::vector<ZrPeTestObs>> epochs;
    for (int i = 0; i < kEpochs; i++) {
        epochs.push_back(e.sky.Observe(e.truth, kLms + uint32_t(i) * 1000, 5.0, n));
        if (!canyon) continue;
        // Best elevation first: the last four are the lowest.
        std::vector<ZrPeTestObs>& o = epochs.back();
        for (size_t k = o.size() - 4; k < o.size(); k++) o[k].pr += 25.0;
        if (i >= kEpochs / 2) o[0].pr += 300.0;
    }
    std::vector<std::vector<uint8_t>> sensorRecs;
    const float base[6] = {0.1f, -0.2f, -9.8f, 0.3f, -0.4f, 0.5f};
    for (int t = 0; t < 6; t++) sensorRecs.push_back(SensorRecord(t, base[t]));
    const std::vector<uint8_t> odo = SensorRecord(ZR_EXT_SENS_ALONG_TRACK_SPEED, 0.0f);
    std::unique_ptr<ZrPeKF> kf;
    auto start = [&] {
        kf.reset(new ZrPeKF(&e.sky.asst, &e.sky.sp, &e.sky.msmt));
        const ZrAsstPos p = {e.truth.lat + 0.01, e.truth.lon, e.truth.alt, 50, 50};
        kf->SetAsstPos(&p, 60, 2);
    };
    start();
    int i = 0;
    int64_t valid = 0;
    for (auto _ : st) {
        st.PauseTiming();
        if (i == kEpochs) {
            start();
            i = 0;
        }
        e.sky.Load(epochs[size_t(i)], kLms + uint32_t(i) * 1000, 5.0, 0.2);
        e.sky.asst.m_pTime->m_uCurrentLms = kLms + uint32_t(i) * 1000;
        st.ResumeTiming();
        if (sensors) {
            for (int blk = 0; blk < 3; blk++)
                for (const std::vector<uint8_t>& r : sensorRecs) {
                    ZrPeExtSensorData d;
                    if (zrpe_ext_sensor_parse(r.data(), r.size(), &d) == ZRPE_SENS_OK)
                        kf->m_drIn.SetSensorData(d, kf->m_uCurLms);
                }
            ZrPeExtSensorData d;
            if (zrpe_ext_sensor_parse(odo.data(), odo.size(), &d) == ZRPE_SENS_OK)
                kf->m_drIn.SetSensorData(d, kf->m_uCurLms);
            kf->m_drIn.loc.lat = e.truth.lat, kf->m_drIn.loc.lon = e.truth.lon;
            kf->m_drIn.loc.major = kf->m_drIn.loc.minor = kf->m_drIn.loc.arrivedMajor = 20;
            kf->m_drIn.loc.valid = 1, kf->m_drIn.loc.conf = 3, kf->m_drIn.loc.lms = kLms + uint32_t(i) * 1000;
        }
        kf->SetMsmt(nullptr, &e.sky.msmt);
        valid += kf->m_rt.outputValid;
        benchmark::DoNotOptimize(kf->m_rt.lat);
        i++;
    }
    if (valid < st.iterations() / 2) return st.SkipWithError("the filter gave too few valid fixes");
    st.SetItemsProcessed(st.iterations());
}

// rnx2rtkp over an hour of the sky, once per benchmark iteration; items = epochs solved.
void BM_Rnx2rtkp(benchmark::State& st) {
    const char* tmp = getenv("TMPDIR");
    const std::string dir = std::string(tmp ? tmp : "/tmp") + "/bench_kfsolve_" + std::to_string(getpid());
    const std::string mk = "mkdir -p " + dir + " && " + SKY_BIN + " --rinex-obs " + dir +
                           "/sky.obs --rinex-nav " + dir + "/sky.nav --seconds 3600 seed=5 > /dev/null 2>&1";
    if (system(mk.c_str()) != 0) return st.SkipWithError("the sky tool failed");
    const std::string conf = dir + "/spp.conf";
    FILE* f = fopen(conf.c_str(), "w");
    if (!f) return st.SkipWithError("no configuration file");
    fputs("pos1-posmode =single\npos1-ionoopt =brdc\npos1-tropopt =saas\npos1-elmask =5\npos1-navsys =1\n",
          f);
    fclose(f);
    const std::string run = std::string(RNX2RTKP_BIN) + " -k " + conf + " -o " + dir + "/sol.pos " + dir +
                            "/sky.obs " + dir + "/sky.nav > /dev/null 2>&1";
    int64_t epochs = 0;
    for (auto _ : st) {
        if (system(run.c_str()) != 0) return st.SkipWithError("rnx2rtkp failed");
        st.PauseTiming();
        epochs = 0;
        FILE* s = fopen((dir + "/sol.pos").c_str(), "r");
        char line[512];
        while (s && fgets(line, sizeof line, s))
            if (line[0] != '%') epochs++;
        if (s) fclose(s);
        st.ResumeTiming();
        if (epochs < 1000) return st.SkipWithError("rnx2rtkp solved too few epochs");
    }
    st.SetItemsProcessed(st.iterations() * epochs);
    st.counters["epochs"] = double(epochs);
    system(("rm -rf " + dir).c_str());
}

}  // namespace

int64_t g_reports = 0;
void CountReport(ZrRequest*, const void* rec) {
    g_reports += ((const ZrPeMeasReport*)rec)->count > 0;
}
void NoStatus(ZrRequest*, u32) {}

// The filter's whole epoch and a periodic measurement request of 900 ms reporting the
// epoch's measurements every epoch. With aids36 the filter's satellite aiding computes 36
// aids an epoch: the test sky has n satellites in view, so the aiding runs again until 36
// (its table's size) are computed, each pass over all 70 ids as one pass with 36 in view
// would be.
void MeasReportEpochs(benchmark::State& st, bool aids36) {
    const int n = int(st.range(0));
    Epoch e(n, -172.5);
    if (int(e.obs.size()) != n) return st.SkipWithError("too few satellites in view");
    zrmem_init();
    const int kEpochs = 120;
    std::vector<std::vector<ZrPeTestObs>> epochs;
    for (int i = 0; i < kEpochs; i++)
        epochs.push_back(e.sky.Observe(e.truth, kLms + uint32_t(i) * 1000, 5.0, n));
    e.sky.asst.m_pTime->InitializeWithGpsTime(kLms, 2200, uint32_t(epochs[0][0].tow * 1000), 10);
    std::unique_ptr<ZrPeKF> kf;
    ZrSettings settings;
    std::unique_ptr<ZrPeReqBag> bag;
    ZrRequest* req = nullptr;
    auto start = [&] {
        if (bag && req) bag->TerminateRequest(req);
        if (bag) bag->CleanupAll();
        kf.reset(new ZrPeKF(&e.sky.asst, &e.sky.sp, &e.sky.msmt));
        const ZrAsstPos p = {e.truth.lat + 0.01, e.truth.lon, e.truth.alt, 50, 50};
        kf->SetAsstPos(&p, 60, 2);
        bag.reset(new ZrPeReqBag(&settings, nullptr));
        ZrPeHdlrContext c = {e.sky.asst.m_pTime, &e.sky.asst, nullptr, kf.get(), nullptr};
        bag->SetContext(c);
        req = ZrRequest::CreateMeasPeriodic(900, 50, 0, NoStatus, CountReport, nullptr, nullptr, 0);
        u8 fin = 0;
        bag->AddNewRequest(req, kLms, nullptr, 0, nullptr, &fin);
    };
    start();
    int i = 0;
    g_reports = 0;
    int64_t aids = 0, aidEpochs = 0;  // epochs after a fix, when the aiding runs
    std::vector<ZrPeHdlrMeas> hm;
    for (auto _ : st) {
        st.PauseTiming();
        if (i == kEpochs) {
            start();
            i = 0;
        }
        const uint32_t lms = kLms + uint32_t(i) * 1000;
        e.sky.Load(epochs[size_t(i)], lms, 5.0, 0.2);
        e.sky.asst.m_pTime->m_uCurrentLms = lms;
        st.ResumeTiming();
        kf->SetMsmt(nullptr, &e.sky.msmt);
        int computed = kf->m_kfAid.m_ucCount;
        while (aids36 && computed > 0 && computed < ZrPeKfAid::kMax) {
            ZrPeKfAidTable out;
            kf->m_kfAid.kfAiding(&out);
            if (kf->m_kfAid.m_ucCount == 0) break;
            computed += std::min<int>(kf->m_kfAid.m_ucCount, ZrPeKfAid::kMax - computed);
        }
        aids += computed;
        aidEpochs += computed > 0;
        hm.clear();
        for (const ZrPeTestObs& o : epochs[size_t(i)]) {
            ZrPeHdlrMeas m{};
            m.svId = uint16_t(o.sv);
            m.flags = (1u << 1) | (1u << 4) | (1u << 5) | (1u << 8);
            m.level = -130;
            m.doppler = -o.rr / 299792458.0;
            m.prErrS = 5.0 / 299792458.0;
            m.txTimeS = o.tow;
            hm.push_back(m);
        }
        ZrPeHdlrEpoch ep{lms, uint32_t(hm.size()), hm.data()};
        bag->SetCurrentTime(lms);
        bag->SetSIGMeasuement(&ep);
        bag->SetFixStatus();
        bag->CleanupAll();
        i++;
    }
    if (bag && req) bag->TerminateRequest(req);
    bag->CleanupAll();
    if (g_reports == 0) st.SkipWithError("no measurement report");
    if (aids36 && st.iterations() > kEpochs &&
        (aidEpochs * 2 < int64_t(st.iterations()) || aids < aidEpochs * ZrPeKfAid::kMax))
        st.SkipWithError("fewer than 36 aids an epoch after the fix");
    st.counters["reports"] = double(g_reports);
    st.counters["aids"] = aidEpochs ? double(aids) / double(aidEpochs) : 0.0;
    st.SetItemsProcessed(st.iterations());
}
void BM_SetMsmtMeasReport(benchmark::State& st) {
    MeasReportEpochs(st, false);
}
void BM_SetMsmtAids36MeasReport(benchmark::State& st) {
    MeasReportEpochs(st, true);
}

BENCHMARK(BM_LsPos)->Arg(8)->Arg(12);
BENCHMARK(BM_DNav)->Arg(8)->Arg(12);
BENCHMARK(BM_SetMsmt)->Arg(8)->Arg(12);
BENCHMARK(BM_SetMsmtSensors)->Arg(8)->Arg(12);
BENCHMARK(BM_SetMsmtCanyon)->Arg(12);
BENCHMARK(BM_SensorBlock);
BENCHMARK(BM_SetMsmtMeasReport)->Arg(8)->Arg(12);
BENCHMARK(BM_SetMsmtAids36MeasReport)->Arg(8)->Arg(12);
BENCHMARK(BM_Rnx2rtkp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv) {
    bench::Report rep;
    if (!rep.run(&argc, argv)) return 2;
    const bench::Result* rtk = rep.get("BM_Rnx2rtkp");
    const double perEpoch =
        rtk && rtk->counters.count("epochs") ? rtk->real_ns / rtk->counters.at("epochs") : 0;
    rep.note("rnx2rtkp (file reading included) per epoch: " + std::to_string(perEpoch / 1000.0) + " us");
    for (const char* n :
         {"BM_LsPos/8", "BM_LsPos/12", "BM_DNav/8", "BM_DNav/12", "BM_SetMsmt/8", "BM_SetMsmt/12",
          "BM_SetMsmtSensors/8", "BM_SetMsmtSensors/12", "BM_SetMsmtCanyon/12", "BM_SetMsmtMeasReport/8",
          "BM_SetMsmtMeasReport/12", "BM_SetMsmtAids36MeasReport/8", "BM_SetMsmtAids36MeasReport/12"}) {
        const bench::Result* r = rep.get(n);
        rep.ratio(std::string(n) + " time per epoch / rnx2rtkp's",
                  r && perEpoch > 0 ? r->cpu_ns / perEpoch : 0, true, 1.0);
    }
    // A 16-sample block of six axes at 50 Hz covers 320 ms: taking it must cost under 1 %.
    const bench::Result* blk = rep.get("BM_SensorBlock");
    rep.ratio("BM_SensorBlock time per 320 ms block / 320 ms", blk ? blk->cpu_ns / 320e6 : 0, true, 0.01);
    return rep.finish();
}
