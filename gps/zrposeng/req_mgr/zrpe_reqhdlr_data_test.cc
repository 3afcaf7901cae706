// The measurement, ephemeris-collection and sync-in handlers and the single shot's aged
// fix, driven through the bag with the real time, assistance and range-aid managers; the
// bag's binary-log records and queries.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "asstmgr/zrpe_bitaidmgr.h"
#include "asstmgr/zrpe_ltsmgr.h"
#include "asstmgr/zrpe_test_asst.h"
#include "asstmgr/zrpe_test_glnstrings.h"
#include "poscomp/zrpe_kf.h"
#include "poscomp/zrpe_satpos.h"
#include "poscomp/zrpe_test_eph.h"
#include "instance/zrpe_msmtmgr.h"
#include "zrengine.h"
#include "zrpe_reqbag.h"
#include "zrpe_reqsm.h"
#include "zrrequest.h"
#include "zrsettings.h"
#include "zrutl_test_sink.h"

namespace {

struct Seen {
    std::vector<ZrRequest*> done;
    std::vector<u32> status, syncinStatus;
    std::vector<ZrPeFixRecord> fixes;
    std::vector<ZrPeMeasReport> reports;
    std::vector<f64> pulses;
    std::vector<ZrPeSyncinTime> times;
    std::vector<std::string> nmea;
};
Seen* g;

void on_done(ZrRequest* r) {
    g->done.push_back(r);
}
void on_status(ZrRequest*, u32 c) {
    g->status.push_back(c);
}
void on_pos(ZrRequest*, const void* rec) {
    g->fixes.push_back(*(const ZrPeFixRecord*)rec);
}
void on_meas(ZrRequest*, const void* rec) {
    g->reports.push_back(*(const ZrPeMeasReport*)rec);
}
void on_nmea(ZrRequest*, const char* t, u32 n) {
    g->nmea.push_back(std::string(t, n));
}
void on_sy_status(ZrRequest*, u32 s) {
    g->syncinStatus.push_back(s);
}
void on_sy_pulse(ZrRequest*, u32 a, u32 lo, u32 hi) {
    EXPECT_EQ(a, 1u);
    u64 bits = ((u64)hi << 32) | lo;
    f64 v;
    memcpy(&v, &bits, sizeof v);
    g->pulses.push_back(v);
}
void on_sy_time(ZrRequest*, u32 a, const void* rec) {
    EXPECT_EQ(a, 2u);
    g->times.push_back(*(const ZrPeSyncinTime*)rec);
}

const int kWeek = 2200;
const u32 kToe = 345600;
const u32 kTow = kToe + 900;  // s
const u32 kLms = 80000000;

class HdlrTest : public testing::Test {
  protected:
    void SetUp() override {
        zrmem_init();
        g = &seen;
        sink.ms = t0;
        ZrPeHdlrContext c = {&box.time, &box.asst, &box.rangeAid, &kf, &lts};
        bag.SetContext(c);
    }
    void Wire(ZrRequest* r) {
        ASSERT_NE(r, nullptr);
        r->SetDoneCb(on_done);
        r->SetNmeaCb(on_nmea);
        r->startTime = t0;
    }
    bool Add(ZrRequest* r) {
        u8 fin = 0;
        return bag.AddNewRequest(r, t0, nullptr, 0, nullptr, &fin);
    }
    // One epoch at log-clock time t with the given measurements and fix validity.
    void Epoch(u32 t, const std::vector<ZrPeHdlrMeas>& m, bool valid = false, f64 hAcc = 20, u32 lms = 0) {
        sink.ms = t;
        ZrPeFixRecord f;
        ZrPe_FixStatus::Clear(&f);
        f.lms = lms ? lms : t;
        f.posValid = valid;
        f.hAcc = hAcc;
        bag.SetCurrentTime(t);
        bag.StoreFixStatus(f, 0);
        ZrPeHdlrEpoch ep{lms ? lms : t, (u32)m.size(), m.data()};
        bag.SetSIGMeasuement(&ep);
        bag.SetFixStatus();
        bag.CleanupAll();
    }
    static ZrPeHdlrMeas Meas(u16 sv, f32 level, u32 flags = 1u << 1, f64 doppler = 0) {
        ZrPeHdlrMeas m{};
        m.svId = sv;
        m.flags = flags;
        m.level = level;
        m.doppler = doppler;
        return m;
    }
    // A single-shot measurement request of the given timeout (s) and 50 m, with the time
    // and place known and the log clock on the chip's.
    void StartMeasSingle(s16 timeoutS) {
        KnowTimeAndPlace();
        t0 = kLms;
        ZrRequest* r =
            ZrRequest::CreateMeasSingleShot(timeoutS, 50, 0, on_status, on_meas, nullptr, nullptr, 0);
        Wire(r);
        ASSERT_TRUE(Add(r));
    }
    // A fresh time manager, with the time known (10 us) or not.
    void HdlrTestReset(bool timeKnown) {
        box.time.~ZrPeTimeManager();
        new (&box.time) ZrPeTimeManager();
        if (timeKnown) box.time.InitializeWithGpsTime(kLms, kWeek, kTow * 1000, 10);
        box.time.m_uCurrentLms = kLms;
        t0 = kLms;
    }
    void KnowTimeAndPlace() {
        box.time.InitializeWithGpsTime(kLms, kWeek, kTow * 1000, 10);
        box.time.m_uCurrentLms = kLms;
        for (int prn = 1; prn <= 32; prn++) ASSERT_TRUE(zrpe_test_store_eph(box.asst.m_gpsEph, prn, kToe));
        box.rangeAid.m_pTime = &box.time;
        box.rangeAid.m_pSatPos = &sp;
        box.rangeAid.m_pAsst = &box.asst;
    }

    ZrTestSink sink;
    ZrTestLog log{&sink};
    ZrSettings settings;
    Seen seen;
    ZrPeTestAsst box{&settings};
    ZrPeSatPos sp{&box.asst};
    ZrPeKF kf{nullptr, nullptr, nullptr};
    ZrPeReqBag bag{&settings, nullptr};
    ZrPeBitAidMgr bitAid;
    LtsMgr lts{&bitAid, &box.time};
    u32 t0 = 100000;
};

// Ephemeris collection: when it ends, by what is decoding and what can be aided.
TEST_F(HdlrTest, CollectEphEndsByDecodingAndTime) {
    struct Case {
        const char* name;
        f32 level;
        u32 flags;
        u32 endsAfterMs;  // the first epoch (1 s steps) at which it is done
    } cases[] = {
        {"nothing decoding", -130, 1u << 1, 10000},
        {"decoding at -135 dBm", -135, (1u << 9) | (1u << 1), 60000},
        {"decoding but below -140 dBm", -140.5f, 1u << 9, 10000},
        {"decoding at exactly -140 dBm", -140, 1u << 9, 60000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen = Seen();
        ZrRequest* r = ZrRequest::CreateCollectEph(on_status, nullptr, nullptr);
        Wire(r);
        ASSERT_TRUE(Add(r));
        u32 ended = 0;
        for (u32 e = 1000; e <= 61000 && !ended; e += 1000) {
            Epoch(t0 + e, {Meas(5, c.level, c.flags), Meas(9, -150, 0)}, true);
            if (!seen.done.empty()) ended = e;
        }
        EXPECT_EQ(ended, c.endsAfterMs);
        EXPECT_TRUE(sink.All().find("ZrPeRqHdlrCollectEph::Cleanup():") != std::string::npos);
        EXPECT_TRUE(bag.IsEmpty());
    }
}

TEST_F(HdlrTest, CollectEphEndsEarlyWithAFixAndSixAidableSatellites) {
    KnowTimeAndPlace();
    box.asst.m_asstPos.SetPosition({47.3769, 8.5417, 408.0, 100, 100}, ZRPE_POS_FROM_AGPS, nullptr, nullptr);
    ASSERT_TRUE(box.rangeAid.RecomputeAiding(kLms, ZrUtlSet96()));
    ZrRequest* r = ZrRequest::CreateCollectEph(on_status, nullptr, nullptr);
    Wire(r);
    // The look-ahead runs from the chip ms of the request's start.
    u8 fin = 0;
    ASSERT_TRUE(bag.AddNewRequest(r, kLms, nullptr, 0, nullptr, &fin));
    const std::vector<ZrPeHdlrMeas> m = {Meas(5, -130, 1u << 9)};
    Epoch(t0 + 2000, m, false);
    EXPECT_TRUE(seen.done.empty()) << "no valid fix yet";
    // The fix status comes after the epoch's measurements: the next epoch decides.
    Epoch(t0 + 3000, m, true);
    EXPECT_TRUE(seen.done.empty());
    Epoch(t0 + 4000, m, true);
    ASSERT_EQ(seen.done.size(), 1u);
    std::string all = sink.All();
    size_t at = all.rfind("otEphValidSet.Cnt():");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(atoi(all.c_str() + at + 20), 5);
}

// The RMS index as TS 44.031 tabulates it: index i = x + 8y stands for the values below
// 0.5 (1 + x/8) 2^y down to the value of index i - 1; 63 for all above.
u32 RrlpRmsIndex(f64 sigma) {
    for (u32 i = 0; i < 63; ++i) {
        const f64 upper = 0.5 * (1.0 + (i % 8) / 8.0) * pow(2.0, i / 8);
        if (sigma < upper) return i;
    }
    return 63;
}

// A usable GPS measurement at the given level with a pseudorange error of sigma m, its
// code phase (fraction of a millisecond) sub and full time checks.
ZrPeHdlrMeas Good(u16 sv, f32 level, f64 sigmaM, f64 sub = 0.25, f64 doppler = 1e-6) {
    ZrPeHdlrMeas m{};
    m.svId = sv;
    m.flags = (1u << 1) | (1u << 4) | (1u << 5) | (1u << 8);
    m.level = level;
    m.doppler = doppler;
    m.prErrS = sigmaM / 299792458.0;
    m.txTimeS = kTow + 0.07 + sub / 1000.0;
    return m;
}

TEST(MeasConversions, RmsCodesAgainstTheStandardsTable) {
    struct Case {
        f32 sigma;
        u32 code;
    } cases[] = {{0.4f, 0},    {0.5f, 1}, {1.0f, 9},    {100.0f, 61},
                 {200.0f, 63}, {0.0f, 0}, {111.9f, 62}, {112.0f, 63}};
    for (const Case& c : cases) EXPECT_EQ(zrpe_meas_rms_code(c.sigma), c.code) << c.sigma;
    for (f64 s = 0.01; s < 300; s *= 1.0137) EXPECT_EQ(zrpe_meas_rms_code((f32)s), RrlpRmsIndex((f32)s)) << s;
    // Every table edge and just below it.
    for (u32 i = 0; i < 63; ++i) {
        const f32 edge = (f32)(0.5 * (1.0 + (i % 8) / 8.0) * pow(2.0, i / 8));
        EXPECT_EQ(zrpe_meas_rms_code(edge), RrlpRmsIndex(edge)) << i;
        const f32 below = nextafterf(edge, 0);
        EXPECT_EQ(zrpe_meas_rms_code(below), RrlpRmsIndex(below)) << i;
    }
}

TEST(MeasConversions, CodePhaseCarriesAndDopplerRefusesWhatDoesNotFit) {
    struct Case {
        f64 x;
        bool ok;
        u32 whole, frac;
    } cases[] = {
        {0.75, true, 767, 256},
        {1.0, true, 0, 0},                                  // a whole count of 1023 becomes 0
        {(1022.0 + 1023.6 / 1024.0) / 1023.0, true, 0, 0},  // rounds to 1024/1024 of chip 1022
        {(5.0 + 1023.7 / 1024.0) / 1023.0, true, 6, 0},
        {0.0, true, 0, 0},
        {NAN, false, 0, 0},
        {INFINITY, false, 0, 0},
        {-0.1, false, 0, 0},
        {1.5, false, 0, 0},
    };
    for (const Case& c : cases) {
        u32 w = 99, f = 99;
        EXPECT_EQ(zrpe_meas_code_phase(c.x, &w, &f), c.ok) << c.x;
        if (c.ok) {
            EXPECT_EQ(w, c.whole) << c.x;
            EXPECT_EQ(f, c.frac) << c.x;
        }
    }
    s32 d = 0;
    EXPECT_TRUE(zrpe_meas_doppler_word(1e-6, 5, &d));
    EXPECT_EQ(d, (s32)(1e-6 * 1575420000.0 * 5));
    EXPECT_TRUE(zrpe_meas_doppler_word(1e-6, 60, &d));
    EXPECT_EQ(d, (s32)(1e-6 * (1602000000.0 + 562500.0) * 5));
    EXPECT_FALSE(zrpe_meas_doppler_word(1e90, 5, &d));
    EXPECT_FALSE(zrpe_meas_doppler_word(-1e90, 5, &d));
    EXPECT_FALSE(zrpe_meas_doppler_word(NAN, 5, &d));
    EXPECT_FALSE(zrpe_meas_doppler_word(0.273, 5, &d));  // just above 2^31 in 0.2 Hz
}

// The measurement report: which epochs report, what the report holds.
TEST_F(HdlrTest, MeasSingleShotReportsGoodMeasurementsAfterFiveSeconds) {
    ASSERT_NO_FATAL_FAILURE(StartMeasSingle(30));
    std::vector<ZrPeHdlrMeas> m;
    const u16 ids[] = {3, 7, 11, 19, 23, 28};
    // The strongest has the smallest error and is reported first.
    for (int i = 0; i < 6; ++i) m.push_back(Good(ids[i], -140.0f + i, 10.0 - i, 0.25, 1e-6 * (i + 1)));
    ZrPeHdlrMeas unusable = Good(30, -120, 1);
    unusable.flags = 0;
    m.push_back(unusable);
    Epoch(t0 + 4000, m);
    EXPECT_TRUE(seen.reports.empty()) << "younger than 5 s";
    Epoch(t0 + 5000, m);
    ASSERT_EQ(seen.reports.size(), 1u) << sink.All();
    const ZrPeMeasReport& rp = seen.reports[0];
    ASSERT_EQ(rp.count, 6u);
    // C/N0 = level + 170; Doppler in 0.2 Hz of L1; code phase 1 - 0.25 ms
    EXPECT_EQ(rp.entry[0].satellite, 27u);
    EXPECT_EQ(rp.entry[0].cn0, 35u);
    EXPECT_EQ(rp.entry[0].doppler, (s32)(6e-6 * 1575420000.0 * 5));
    EXPECT_EQ(rp.entry[0].wholeChips, 767u);
    EXPECT_EQ(rp.entry[0].fracChips, 256u);
    EXPECT_EQ(rp.entry[0].rmsCode, RrlpRmsIndex(5.0));
    EXPECT_EQ(rp.entry[5].satellite, 2u);
    EXPECT_EQ(rp.entry[5].cn0, 30u);
    EXPECT_EQ(rp.entry[5].rmsCode, RrlpRmsIndex(10.0));
    // The time of week at the epoch and the accuracy G sqrt(mean sigma^2), G = 2 for six.
    EXPECT_EQ(rp.towMs, kTow * 1000 + 5000);
    EXPECT_EQ(rp.towMod, rp.towMs % 14400000u);
    EXPECT_LE(rp.timeUncMs, 1u);
    f64 v = 0;
    for (int i = 0; i < 6; ++i) v += (10.0 - i) * (10.0 - i);
    EXPECT_EQ(rp.accuracy, (u32)(2 * sqrt(v / 7)));
    EXPECT_EQ(seen.done.size(), 1u);
    EXPECT_TRUE(bag.IsEmpty());
    EXPECT_NE(sink.All().find("MSAMEAS: 27, 35, "), std::string::npos);
}

// Values that do not fit a report word drop their entry before the conversion.
TEST_F(HdlrTest, MeasEntriesThatDoNotFitAreDropped) {
    ASSERT_NO_FATAL_FAILURE(StartMeasSingle(2));
    ZrPeHdlrMeas nanTime = Good(5, -133, 5);
    nanTime.txTimeS = NAN;
    ZrPeHdlrMeas nanSigma = Good(6, -133, 5);
    nanSigma.prErrS = NAN;
    Epoch(t0 + 2000,
          {Good(1, -130, 5, 0.25, 1e90), Good(2, -131, 5, 0.25, -1e90), Good(3, -132, 5, 0.25, NAN),
           Good(4, 1e30f, 5, 0.25, 0), nanTime, nanSigma, Good(7, -135, 5)});
    ASSERT_EQ(seen.reports.size(), 1u);
    const ZrPeMeasReport& rp = seen.reports[0];
    ASSERT_EQ(rp.count, 2u);
    EXPECT_EQ(rp.entry[0].satellite, 3u);
    EXPECT_EQ(rp.entry[0].cn0, 255u);
    EXPECT_EQ(rp.entry[0].doppler, 0);
    EXPECT_EQ(rp.entry[1].satellite, 6u);
}

TEST_F(HdlrTest, MeasSingleShotWithTwoSatellitesReportsOnlyAtItsTimeout) {
    ASSERT_NO_FATAL_FAILURE(StartMeasSingle(8));
    u32 reportedAt = 0;
    for (u32 e = 1000; e <= 9000 && !reportedAt; e += 1000) {
        Epoch(t0 + e, {Good(1, -130, 1), Good(2, -131, 1)});
        if (!seen.reports.empty()) reportedAt = e;
    }
    // G = 100: never good; timed out once elapsed + 1 s exceeds 8 s
    EXPECT_EQ(reportedAt, 8000u);
    ASSERT_EQ(seen.reports.size(), 1u);
    EXPECT_EQ(seen.reports[0].count, 2u);
    EXPECT_EQ(seen.done.size(), 1u);
    EXPECT_NE(sink.All().find("[bGoodMeas=F][iNumSvIds=2][iHdop=100]"), std::string::npos);
}

TEST_F(HdlrTest, MeasNeverReportsAThirteenthSatellite) {
    ASSERT_NO_FATAL_FAILURE(StartMeasSingle(30));
    std::vector<ZrPeHdlrMeas> m;
    for (u16 sv = 1; sv <= 20; ++sv) m.push_back(Good(sv, -130, 1.0 + sv * 0.1));
    Epoch(t0 + 5000, m);
    ASSERT_EQ(seen.reports.size(), 1u);
    EXPECT_EQ(seen.reports[0].count, 12u);
    for (u32 i = 0; i < 12; ++i)
        EXPECT_EQ(seen.reports[0].entry[i].satellite, i) << "the smallest errors first";
}

TEST_F(HdlrTest, MeasGoodMeasurementRules) {
    struct Case {
        const char* name;
        int n;         // satellites measured
        f32 level;     // dBm
        f64 sigma;     // m
        s32 accuracy;  // request, m
        bool timeKnown;
        bool reports;  // at 5 s, before the timeout
    } cases[] = {
        {"six strong, fine time", 6, -130, 5, 50, true, true},
        {"five: G = 4, 20 m within 50", 5, -135, 5, 50, true, true},
        {"five: G = 4, 80 m beyond 50", 5, -135, 20, 50, true, false},
        {"exactly five strong (C/N0 40) block", 5, -130, 5, 50, true, false},
        {"four: G = 20", 4, -130, 1, 50, true, false},
        {"six weak (C/N0 below 28)", 6, -145, 5, 50, true, false},
        {"no time", 6, -130, 5, 50, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen = Seen();
        HdlrTestReset(c.timeKnown);
        ZrRequest* r =
            ZrRequest::CreateMeasSingleShot(30, c.accuracy, 0, on_status, on_meas, nullptr, nullptr, 0);
        Wire(r);
        ASSERT_TRUE(Add(r));
        std::vector<ZrPeHdlrMeas> m;
        for (int i = 0; i < c.n; ++i) {
            m.push_back(Good((u16)(i + 1), c.level, c.sigma));
            if (!c.timeKnown) m.back().flags = 1u << 1;
        }
        Epoch(t0 + 5000, m);
        EXPECT_EQ(seen.reports.size(), c.reports ? 1u : 0u);
        bag.TerminateRequest(r);
        Epoch(t0 + 6000, {});
    }
}

// With a valid position and "Enh" the report carries the measurements predicted from the
// position (the range aid's Doppler and code phase) instead of the measured ones.
TEST_F(HdlrTest, MeasEnhancedWithAValidPositionReportsThePrediction) {
    KnowTimeAndPlace();
    t0 = kLms;
    box.asst.m_asstPos.SetPosition({47.3769, 8.5417, 408.0, 100, 100}, ZRPE_POS_FROM_AGPS, nullptr, nullptr);
    ASSERT_TRUE(box.rangeAid.RecomputeAiding(kLms, ZrUtlSet96()));
    std::vector<ZrPeHdlrMeas> m;
    for (int i = 0; i < ZrPeRangeAidGen::kEntries && m.size() < 6; ++i) {
        const ZrPeRangeAid& a = box.rangeAid.m_aEntry[i];
        if (a.svId >= 1 && a.svId <= 32 && a.source == 1) m.push_back(Good((u16)a.svId, -135, 3, 0.5, 3e-6));
    }
    ASSERT_EQ(m.size(), 6u);
    ZrRequest* r = ZrRequest::CreateMeasSingleShot(30, 50, 1, on_status, on_meas, nullptr, nullptr, 0);
    Wire(r);
    ASSERT_TRUE(Add(r));
    for (u32 e = 1000; e <= 5000 && seen.reports.empty(); e += 1000) Epoch(t0 + e, m, true, 20, t0 + e);
    ASSERT_EQ(seen.reports.size(), 1u) << sink.All().substr(0, 4000);
    const ZrPeMeasReport& rp = seen.reports[0];
    ASSERT_GE(rp.count, 6u);
    ASSERT_LE(rp.count, 12u);
    int fromMeasured = 0;
    for (u32 k = 0; k < rp.count; ++k) {
        const ZrPeMeasReport::Entry& x = rp.entry[k];
        const ZrPeRangeAid* a = box.rangeAid.Find((int)x.satellite + 1);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(x.doppler, (s32)(a->doppler * 1575420000.0 * 5)) << x.satellite;
        f64 ms = fabs(a->range) * 1000.0;
        ms -= floor(ms);
        EXPECT_NEAR(x.wholeChips + x.fracChips / 1024.0, ms * 1023.0, 1.0 / 1024) << x.satellite;
        EXPECT_EQ(x.multipath, 0u);
        EXPECT_EQ(x.cn0, 35u);
        fromMeasured += x.doppler == (s32)(3e-6 * 1575420000.0 * 5);
    }
    EXPECT_EQ(fromMeasured, 0) << "the measured Doppler is not the report's";
    EXPECT_NE(sink.All().find("[PosV=T][bGM="), std::string::npos);
}

// Bit-synchronised satellites feed the time-of-week slots; a slot's confirmed subframe start
// gives the request its time of week when nothing better is known.
TEST_F(HdlrTest, MeasTimeOfWeekFromAConfirmedSlot) {
    box.time.InitializeWithGpsTime(kLms, kWeek, kTow * 1000, 2000000);  // 2 s
    box.time.m_uCurrentLms = kLms;
    t0 = kLms;
    ZrRequest* r = ZrRequest::CreateMeasSingleShot(3, 50, 0, on_status, on_meas, nullptr, nullptr, 0);
    Wire(r);
    ASSERT_TRUE(Add(r));
    ZrPeHdlrMeas synced = Good(5, -130, 5);
    synced.flags = (1u << 1) | (1u << 8);  // no frame-sync checks
    synced.msCount = 123000;
    ZrPeHdlrMeas unsynced = Good(6, -130, 5);
    unsynced.flags = 1u << 1;
    Epoch(t0 + 1000, {synced, unsynced});
    LtsSlot* s = lts.m_slots.GetSlot(5, true);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->searchEnabled);
    EXPECT_EQ(s->refLms, t0 + 1000);
    EXPECT_EQ(s->refEpoch, 123000u);
    EXPECT_EQ(lts.m_slots.GetSlot(6, true), nullptr) << "not bit-synchronised";
    EXPECT_EQ(sink.All().find("LOW TOW QUAL"), std::string::npos) << "no confirmed slot yet";
    // The slot matched subframe 57750 (its start left the satellite at 346500 s), received at
    // t0 + 1500.
    s->towValid = 1;
    s->matchRatio = 0.95f;
    s->matchTow = kTow / 6;
    s->matchLms = t0 + 1500;
    Epoch(t0 + 2000, {synced, unsynced});
    EXPECT_NE(
        sink.All().find("SetTimeOfWeekMs(5) m_ulTimeUncMs=13 m_ulTimeAsicLms=" + std::to_string(t0 + 2000) +
                        " m_ulTimeGpsTowMs=" + std::to_string(kTow * 1000 + 77 + 500) + " LOW TOW QUAL!"),
        std::string::npos)
        << sink.All().substr(0, 3000);
    Epoch(t0 + 3000, {synced, unsynced});
    ASSERT_EQ(seen.reports.size(), 1u) << "at the time-out";
    EXPECT_EQ(seen.reports[0].timeUncMs, 13u);
    EXPECT_EQ(seen.reports[0].towMs, kTow * 1000 + 77 + 500 + 1000);
    EXPECT_EQ(seen.reports[0].count, 2u);
}

// GLONASS satellites with usable ephemerides count for the predicted report: with four of
// them and no GPS ephemeris the handler no longer falls back to the measured path ('B').
TEST_F(HdlrTest, MeasGlonassEphemeridesAreUsable) {
    box.time.InitializeWithGpsTime(kLms, kWeek, kTow * 1000, 10);
    box.time.m_uCurrentLms = kLms;
    box.time.m_state.tauGpsValid = 1;
    box.time.m_state.tauGps = 0;
    box.asst.m_asstPos.SetPosition({47.3769, 8.5417, 408.0, 100, 100}, ZRPE_POS_FROM_AGPS, nullptr, nullptr);
    t0 = kLms;
    std::vector<ZrPeHdlrMeas> m;
    const int kChannels[] = {-2, -1, 0, 1};
    for (int i = 0; i < 4; ++i) {
        ZrPeTestGlnRaw raw;
        memset(&raw, 0, sizeof raw);
        raw.pos[0] = -14256.3271 + 1000.0 * i;
        raw.pos[1] = 5321.1503;
        raw.pos[2] = 21012.4312;
        raw.vel[1] = -3.0122161;
        raw.n = (unsigned)(i + 1);
        raw.m = 1;
        raw.ft = 3;
        raw.en = 2;
        raw.p = 1;
        ZrPeTestGlnTimes(&box.time.m_conv, kWeek, (int)kTow, &raw);
        ZrMeGlnsString str[4];
        ZrPeTestGlnStrings(raw, kChannels[i], str);
        for (int k = 0; k < 4; ++k) box.asst.m_glnEph.SetString(str[k], (u32)(k + 1));
        box.asst.m_glnSvStatus.SetGlonassDataString(str[3], 4);
        box.asst.m_glnSvStatus.SetGlonassDataString(str[3], 4);
        const u16 sv = (u16)(59 + kChannels[i]);
        ASSERT_EQ(0,
                  box.asst.m_glnEph.GetEphState(box.asst.m_glnEph.GetSlotForSvId(sv), kLms, nullptr, nullptr))
            << sv;
        m.push_back(Good(sv, -130, 5));
    }
    ZrRequest* r = ZrRequest::CreateMeasSingleShot(30, 50, 1, on_status, on_meas, nullptr, nullptr, 0);
    Wire(r);
    ASSERT_TRUE(Add(r));
    Epoch(t0 + 1000, m, false, 20, t0 + 1000);
    EXPECT_NE(sink.All().find("<HdlrMeas>[PosV=F]"), std::string::npos) << sink.All().substr(0, 3000);
    EXPECT_EQ(sink.All().find("<HdlrMeas>[PosV=B]"), std::string::npos);
}

// The code phase the reports carry: the received time's sub-millisecond part averaged with
// the carrier carrying it from epoch to epoch (the range grows 1000 m a second, the received
// times jitter by 1 us); a carrier that is not the continuous accumulated one restarts it.
TEST(MeasAccRange, TheAverageFollowsTheCarrierAndRestartsWithoutIt) {
    const f64 c = 299792458.0;
    ZrPeAccRng acc;
    ZrMeSigMeas g;
    g.Reset(7);
    g.m_otFlags.Insert(1);
    g.m_otFlags.Insert(12);
    auto truthSub = [&](int k) {
        f64 ms = (kTow + k) * 1000.0 + 0.3 - 1000.0 * k / c * 1000.0;
        return ms - floor(ms);
    };
    f64 rawErr = 0, avgErr = 0;
    for (int k = 0; k < 8; ++k) {
        const f64 jitter = (k % 2 ? 1e-6 : -1e-6);
        g.m_dRstBiasSec = kTow + k + (0.3 - 1000.0 * k / c * 1000.0) / 1000.0 + jitter;
        g.m_dCarrPhaseM = -1000.0 * k;
        g.m_ulEpochCnt = 50000 + 1000 * (u32)k;
        ZrPeHdlrMeas h;
        zrpe_hdlr_meas_from(g, kLms + 1000 * (u32)k, &acc, &h);
        ASSERT_GT(h.accRngSubMs, 0.0) << k;
        if (k >= 4) {
            rawErr = fmax(rawErr, fabs(jitter * 1000.0));
            avgErr = fmax(avgErr, fabs(h.accRngSubMs - truthSub(k)));
        }
    }
    EXPECT_LT(avgErr, rawErr / 2) << "the average is steadier than one received time";
    // A carrier phase that is not the accumulated one (a slip): no average, then a fresh start
    // from the received time alone.
    g.m_otFlags.Remove(12);
    g.m_ulEpochCnt += 1000;
    g.m_dRstBiasSec += 1.0;
    ZrPeHdlrMeas h;
    zrpe_hdlr_meas_from(g, kLms + 8000, &acc, &h);
    EXPECT_EQ(h.accRngSubMs, 0.0);
    g.m_otFlags.Insert(12);
    g.m_ulEpochCnt += 1000;
    g.m_dRstBiasSec += 1.0;
    zrpe_hdlr_meas_from(g, kLms + 9000, &acc, &h);
    f64 raw = g.m_dRstBiasSec * 1000.0;
    raw -= floor(raw);
    EXPECT_NEAR(h.accRngSubMs, raw, 1e-9);
    EXPECT_EQ(acc.GetMeasCount(), 2);
    // A carrier far beyond any range starts the average again instead of leaving it stuck.
    g.m_ulEpochCnt += 1000;
    g.m_dRstBiasSec += 1.0;
    g.m_dCarrPhaseM = 1e300;
    zrpe_hdlr_meas_from(g, kLms + 10000, &acc, &h);
    EXPECT_TRUE(h.accRngSubMs >= 0.0 && h.accRngSubMs < 1.0) << h.accRngSubMs;
}

TEST_F(HdlrTest, MeasPeriodicReportsEveryPeriodAndSendsFinWhenStopped) {
    ZrRequest* r = ZrRequest::CreateMeasPeriodic(1000, 50, 0, on_status, on_meas, nullptr, nullptr, 0);
    Wire(r);
    ASSERT_TRUE(Add(r));
    std::vector<u32> at;
    for (u32 e = 500; e <= 5000; e += 500) {
        size_t before = seen.reports.size();
        Epoch(t0 + e, {Meas(1, -130), Meas(2, -131), Meas(3, -132)});
        if (seen.reports.size() > before) at.push_back(e);
    }
    // the first epoch is due (elapsed + 1 s > period); then one in every 1000 ms
    EXPECT_EQ(at, (std::vector<u32>{500, 1500, 2500, 3500, 4500}));
    EXPECT_TRUE(seen.done.empty());
    bag.TerminateRequest(r);
    Epoch(t0 + 5500, {});
    ASSERT_EQ(seen.done.size(), 1u);
    ASSERT_FALSE(seen.nmea.empty());
    EXPECT_NE(seen.nmea.back().find(",FIN,"), std::string::npos);
}

// Sync-in pulse queries.
TEST_F(HdlrTest, SyncinDownlinkPulseTimeCorrectsTheTimeAndEnds) {
    ZrRequest* r =
        ZrRequest::CreateQuerySyncin(30, on_sy_time, on_sy_status, on_sy_pulse, on_status, nullptr, nullptr);
    Wire(r);
    ASSERT_TRUE(Add(r));
    // A second one is refused while it runs.
    ZrRequest* r2 =
        ZrRequest::CreateQuerySyncin(30, on_sy_time, on_sy_status, on_sy_pulse, on_status, nullptr, nullptr);
    Wire(r2);
    EXPECT_FALSE(Add(r2));
    ASSERT_EQ(seen.status.size(), 1u);
    EXPECT_EQ(seen.status[0], 4u);
    ZrRequest::Release(r2);

    ASSERT_FALSE(box.time.HasTime());
    box.time.m_uCurrentLms = kLms + 100;
    bag.SetSyncinEvent(1, kLms + 0.25, 0);
    ASSERT_EQ(seen.pulses.size(), 1u);
    EXPECT_DOUBLE_EQ(seen.pulses[0], kLms + 0.25);
    ZrPulseTimeGps p = {kWeek, kTow * 1000, 0, 0, 3};
    bag.SetSyncinPulseTime(&p, 1);
    // The time manager had no time: the pulse's time is its assistance time.
    EXPECT_TRUE(box.time.HasTime());
    EXPECT_DOUBLE_EQ(box.time.m_dFineUncUs, 3.0);
    ZrPeGpsTime at;
    box.time.LmsToGps(kLms, &at);
    f64 expect = 0.25 + ((f64)at.msOfWeek - kTow * 1000.0) + at.us * 0.001;
    EXPECT_NEAR(box.time.m_dFineCorrMs, expect, 1e-9);
    Epoch(t0 + 1000, {});
    EXPECT_EQ(seen.done.size(), 1u);
    EXPECT_TRUE(seen.times.empty());
    EXPECT_TRUE(seen.syncinStatus.empty());
}

TEST_F(HdlrTest, SyncinUplinkWaitsForAFineTimeAndDeliversThePulseTime) {
    KnowTimeAndPlace();
    ZrRequest* r =
        ZrRequest::CreateQuerySyncin(30, on_sy_time, on_sy_status, on_sy_pulse, on_status, nullptr, nullptr);
    Wire(r);
    ASSERT_TRUE(Add(r));
    box.time.m_uCurrentLms = kLms + 10;
    bag.SetSyncinEvent(1, kLms + 10, 0);
    ZrPulseTimeGps p = {kWeek, kTow * 1000 + 10, 0, 0, 5};
    bag.SetSyncinPulseTime(&p, 0);
    EXPECT_TRUE(seen.done.empty());
    Epoch(t0 + 1000, {}, false, 20, kLms + 1000);
    ASSERT_EQ(seen.times.size(), 1u);
    EXPECT_EQ(seen.times[0].week, kWeek);
    EXPECT_EQ(seen.times[0].towMs, kTow * 1000 + 10);
    EXPECT_EQ(seen.done.size(), 1u);
    EXPECT_TRUE(seen.syncinStatus.empty());
}

TEST_F(HdlrTest, SyncinEndsWithItsStatus) {
    struct Case {
        const char* name;
        int how;  // 0 stopped, 1 timed out, 2 chip failure
        std::vector<u32> statuses;
    } cases[] = {
        {"stopped", 0, {5}},
        {"timed out", 1, {3}},
        {"chip reports failure", 2, {4, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen = Seen();
        ZrRequest* r = ZrRequest::CreateQuerySyncin(5, on_sy_time, on_sy_status, on_sy_pulse, on_status,
                                                    nullptr, nullptr);
        Wire(r);
        r->startTime = sink.ms;
        u8 fin = 0;
        ASSERT_TRUE(bag.AddNewRequest(r, sink.ms, nullptr, 0, nullptr, &fin));
        u32 t = sink.ms;
        if (c.how == 0) bag.TerminateRequest(r);
        if (c.how == 2) bag.SetSyncinEvent(4, 0, 0);
        Epoch(t + (c.how == 1 ? 4500 : 1000), {});
        EXPECT_EQ(seen.syncinStatus, c.statuses);
        EXPECT_EQ(seen.done.size(), 1u);
        EXPECT_TRUE(bag.IsEmpty());
    }
}

// The single shot's answer from the assistance position when it has no fix.
TEST_F(HdlrTest, SingleShotAgedFix) {
    struct Case {
        const char* name;
        bool time;
        u32 posAgeS;
        u16 reqAge;
        bool aged;
    } cases[] = {
        {"young enough", true, 600, 3600, true},
        {"exactly the age limit", true, 3600, 3600, true},
        {"too old", true, 3601, 3600, false},
        {"no GPS time", false, 10, 3600, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen = Seen();
        ZrPeTestAsst b(&settings);
        if (c.time) b.time.InitializeWithGpsTime(kLms, kWeek, kTow * 1000, 10);
        b.time.m_uCurrentLms = kLms;
        u32 age = c.posAgeS;
        b.asst.m_asstPos.SetPosition({-33.8688, 151.2093, 58.0, 150, 40}, ZRPE_POS_FROM_AGPS, nullptr, &age);
        ZrPeReqBag bg(&settings, nullptr);
        ZrPeHdlrContext ctx = {&b.time, &b.asst, nullptr, &kf, nullptr};
        bg.SetContext(ctx);
        ZrRequest* r = ZrRequest::CreateSingleShot(0, 50, c.reqAge, on_status, nullptr, nullptr);
        Wire(r);
        r->SetPositionCb(on_pos);
        u8 fin = 0;
        ASSERT_TRUE(bg.AddNewRequest(r, kLms, nullptr, 0, nullptr, &fin));
        EXPECT_EQ(fin, 1);
        ASSERT_EQ(seen.fixes.size(), 1u);
        const ZrPeFixRecord& f = seen.fixes[0];
        EXPECT_EQ(f.posValid != 0, c.aged);
        if (c.aged) {
            EXPECT_NEAR(f.lat, -33.8688, 1e-9);
            EXPECT_NEAR(f.lon, 151.2093, 1e-9);
            EXPECT_DOUBLE_EQ(f.hAcc, 150);
            EXPECT_DOUBLE_EQ(f.acc2, 150);
            EXPECT_DOUBLE_EQ(f.acc3, 40);
            EXPECT_EQ(f.fixDim, 5u);
            // the GPS time is now less the position's age
            s64 tow = (s64)kTow * 1000 - (s64)c.posAgeS * 1000;
            EXPECT_EQ(f.gps.towMs, (u32)tow);
        }
        bg.CleanupAll();
        EXPECT_EQ(seen.done.size(), 1u);
    }
}

// The bag's records and queries around the active request.
TEST_F(HdlrTest, BagRecordsAndActiveQueries) {
    EXPECT_EQ(bag.GetActiveRemainingMs(), -1);
    bag.LogActive();
    auto r38 = sink.SlogRecords(38);
    ASSERT_EQ(r38.size(), 1u);
    // version, s16 -1, s32 0, u32 0, s32 -1, u8 0
    std::vector<u8> none = {1, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    EXPECT_EQ(r38[0], none);

    ZrRequest* s = ZrRequest::CreateSingleShot(20, 30, 0, on_status, nullptr, nullptr);
    Wire(s);
    ASSERT_TRUE(Add(s));
    auto r47 = sink.SlogRecords(47);
    ASSERT_EQ(r47.size(), 1u);
    EXPECT_EQ(r47[0][1], ZR_REQ_SINGLE_SHOT);
    sink.ms = t0 + 4500;
    EXPECT_EQ(bag.GetActiveRemainingMs(), 15500);
    EXPECT_EQ(bag.GetReqElapsedTimeMs(), 4500u);
    bag.LogActive();
    r38 = sink.SlogRecords(38);
    ASSERT_EQ(r38.size(), 2u);
    EXPECT_EQ(r38[1][1], 20);  // time-out
    EXPECT_EQ(r38[1][3] | (r38[1][4] << 8), 15500);
    EXPECT_EQ(r38[1].back(), 1);  // a single shot
    sink.ms = t0 + 30000;
    EXPECT_EQ(bag.GetActiveRemainingMs(), 0);

    // Factory tests give their satellites; 255 is none.
    ZrUtlSet96 svs;
    EXPECT_FALSE(bag.GetFactoryTestSvIds(svs));
    ZrRequest* f1 = ZrRequest::CreateFactoryTest(17, 0, 1, 0, 10, 1, on_status, nullptr, nullptr);
    ZrRequest* f2 = ZrRequest::CreateFactoryTest(255, 0, 1, 0, 10, 1, on_status, nullptr, nullptr);
    Wire(f1);
    Wire(f2);
    ASSERT_TRUE(Add(f1));
    ASSERT_TRUE(Add(f2));
    EXPECT_TRUE(bag.GetFactoryTestSvIds(svs));
    EXPECT_EQ(svs.Count(), 1);
    EXPECT_TRUE(svs.IsMember(17));

    // A request's end: record 51 with its id.
    bag.TerminateRequest(s);
    bag.CleanupAll();
    auto r51 = sink.SlogRecords(51);
    ASSERT_EQ(r51.size(), 1u);
    EXPECT_EQ(r51[0], (std::vector<u8>{1, 0, 0}));
}

// What the request manager hands the filter after a pass over the bag.
TEST_F(HdlrTest, RequestParamsRecordAndRareFixMode) {
    kf.LogRequestParams({25, 14, 1});
    auto r24 = sink.SlogRecords(24);
    ASSERT_EQ(r24.size(), 1u);
    EXPECT_EQ(r24[0], (std::vector<u8>{2, 25, 0, 14, 0, 1, 0}));
    kf.SetRequestParams({25, 14, 1});
    EXPECT_EQ(kf.m_bRareFixMode, 1);
    EXPECT_NE(sink.All().find("SetRequestParams: RareFixMode true"), std::string::npos);
    kf.SetRequestParams({25, 14, 0});
    EXPECT_EQ(kf.m_bRareFixMode, 0);
}

// The fix status's satellite part from a measurement epoch and the aiding.
TEST_F(HdlrTest, FixStatusSatellitesFromTheEpochAndTheAiding) {
    KnowTimeAndPlace();
    box.time.m_otSources.Insert(2);
    ZrPeMsmtMgr mm;
    ZrMeas ep;
    ep.m_ulTimeLms = kLms;
    for (int i = 0; i < ZRME_MEAS_SLOTS; ++i) ep.m_pSigMeas[i].Reset(ZRME_EMPTY_SV);
    struct Sig {
        u16 sv;
        bool used;
        f32 level;
        f64 dopErr;
    } sigs[] = {{5, true, -130.2f, 1e-9}, {12, false, -150, 1e-9}, {40, true, -140, 5e-8}};
    int k = 0;
    for (const Sig& s : sigs) {
        ZrMeSigMeas& x = ep.m_pSigMeas[k++];
        x.Reset(s.sv);
        if (s.used) x.m_otFlags.Insert(1);
        x.m_fSs = s.level;
        x.m_dDopplerErr = s.dopErr;
    }
    mm.CurrentDoppler(ep, 24);
    mm.m_uMeasLms = kLms;
    // Aid entries: 5 measured, 7 expected but not measured.
    ZrPeRangeAid* a5 = box.rangeAid.Add(5);
    ZrPeRangeAid* a7 = box.rangeAid.Add(7);
    ASSERT_TRUE(a5 && a7);
    a5->elevation = 40;
    a5->azimuth = 120;
    a5->source = 1;
    a7->elevation = 70;
    a7->azimuth = 300;
    a7->source = 1;

    ZrPe_FixStatus fs;
    ZrPeFixLinks links = {&box.asst, &box.rangeAid, &box.time, &settings};
    fs.SetLinks(links);
    fs.SetSIGMeasuement(mm);
    EXPECT_EQ(fs.lms, kLms);
    EXPECT_EQ(fs.timeSource, 2u);
    EXPECT_EQ(fs.gps.week, kWeek);
    EXPECT_EQ(fs.gps.towMs, kTow * 1000);
    // measured and used: GPS 5 and SBAS 40 (number 8); Doppler good enough only on 5
    EXPECT_EQ(fs.measMask[ZRPE_CONST_GPS], 1u << 4);
    EXPECT_EQ(fs.measMask[ZRPE_CONST_SBAS], 1u << 7);
    EXPECT_EQ(fs.dopMask[ZRPE_CONST_GPS], 1u << 4);
    EXPECT_EQ(fs.dopMask[ZRPE_CONST_SBAS], 0u);
    EXPECT_EQ(fs.ephSource[4], 1u);   // stored ephemeris
    EXPECT_EQ(fs.ephSource[39], 0u);  // no SBAS record
    ASSERT_EQ(fs.numSats, 4);
    // sorted by key: the aided, measured 5 first; then the expected 7 (its level decays
    // from nothing and fails); 12 and 40 measured without aid
    EXPECT_EQ(fs.sats[0].svId, 5);
    EXPECT_EQ(fs.sats[0].elevation, 40);
    EXPECT_EQ(fs.sats[0].azimuth, 120);
    EXPECT_EQ(fs.sats[0].measLevel, -134);
    EXPECT_EQ(fs.sats[0].measLevelx10, -1342);
    EXPECT_EQ(fs.sats[0].measCn0x10, -1342 + 1740);
    EXPECT_EQ(fs.sats[0].filtLevel, -134);
    EXPECT_EQ(fs.sats[0].filtCn0, 40);
    std::vector<u16> order;
    for (int i = 0; i < fs.numSats; ++i) order.push_back(fs.sats[i].svId);
    EXPECT_EQ(order, (std::vector<u16>{5, 12, 40, 7}));
    const ZrPeFixSat& s7 = fs.sats[3];
    EXPECT_EQ(s7.measLevel, -200);
    EXPECT_EQ(s7.elevation, 70);
    EXPECT_EQ(s7.constell, ZRPE_CONST_GPS);
    EXPECT_EQ(fs.sats[2].constell, ZRPE_CONST_SBAS);
    EXPECT_EQ(fs.sats[2].number, 8);
    EXPECT_EQ(fs.sats[2].elevation, 1);  // no aid entry
}

TEST_F(HdlrTest, FixStatusLeastSquaresBlock) {
    struct Case {
        bool enabled;
        f64 acc;
        s8 valid;
    } cases[] = {{false, 50, (s8)0xFF}, {true, 50, 1}, {true, 400, 1}, {true, 400.5, 0}};
    for (const Case& c : cases) {
        ZrSettings st;
        st.psf = c.enabled ? ZR_PSF_LSQ : 0;
        ZrPe_FixStatus fs;
        fs.SetLinks({nullptr, nullptr, nullptr, &st});
        ZrPeFixLsq part{};
        part.valid = 1;
        part.valid2 = 1;
        part.acc = c.acc;
        part.lat = 12.5;
        fs.SetLsq(&part);
        EXPECT_EQ(fs.lsq.valid, c.valid) << c.enabled << " " << c.acc;
        if (c.valid != (s8)0xFF) {
            EXPECT_EQ(fs.lsq.lat, 12.5);
        }
    }
}

}  // namespace
