// Acquisition windows from measurement, aid and clock model; aid quality for tracking;
// the clock input built from the aid set; the test-signal latch.
#include "zrme_winmgr.h"

#include <float.h>
#include <gtest/gtest.h>
#include <math.h>

#include "zrme_windmgr_fixture.h"

namespace {

ZrUtlSet96 Opt(std::initializer_list<u32> f) {
    ZrUtlSet96 s;
    for (u32 x : f) s.Insert(x);
    return s;
}

double ModPos(double t, double m) {
    double r = fmod(t, m);
    return r < 0 ? r + m : r;
}

// A sky of one: chip time T is GPS time gps0 + T/1000 (the clock's offset against GPS
// time is gps0); the satellite's signal left it range (negative, the travel time) before,
// changing at dop; aid given at chip time lms0.
struct One {
    double gps0 = 345600.0123;
    double range = -0.0712345;
    double dop = -1.7e-6;
    u32 lms0 = 20000;
    u16 sv = 11;
    double Range(double T) const { return range + dop * (T - lms0) / 1000.0; }
    // The received satellite time at chip time T.
    double Rst(double T) const { return gps0 + T / 1000.0 + Range(T); }
    ZrSatAidSet Aid(double timeUnc) const {
        ZrSatAidSet set = EmptyAidSet(lms0, gps0 + lms0 / 1000.0, timeUnc);
        AidEntry(set, 0, sv, range, 2e-7, dop, 1e-8);
        return set;
    }
};

// The window's code time modulo 20 ms, from its trigger time.
double CodeOf(const ZrMeAcqWindow& w, double T) {
    return ModPos((T / 1000.0 - w.m_dTrigTimeSec) / (1 - w.m_dDoppler), 0.02);
}

double CircDist(double a, double b, double m) {
    double d = ModPos(a - b, m);
    return d > m / 2 ? m - d : d;
}

TEST(ZrMeWinMgr, ForcedWindowWithoutAidIsRefused) {
    FakeMsmt m;
    ZrMeWinMgr w(&m, 0);
    ZrMeAcqWindow out;
    EXPECT_FALSE(w.GetMeAcqWindow(5, out, 1000, Opt({ZRME_WINOPT_FORCE_AID})));
    EXPECT_FALSE(w.GetMeAcqWindow(5, out, 1000, Opt({})));
    EXPECT_EQ(out.m_dCodeUncSec, DBL_MAX);
    EXPECT_EQ(out.m_dAidDopplerUnc, DBL_MAX);
}

TEST(ZrMeWinMgr, WindowsFromTheAidContainTheTruthAndShrinkWithTheClock) {
    One s;
    double prev = DBL_MAX;
    for (double unc : {8e-4, 9e-5, 2e-5, 1e-6}) {
        FakeMsmt m;
        ZrMeWinMgr w(&m, 0);
        w.SetSatAiding(s.Aid(unc));
        for (double T : {20000.0, 22000.0, 31000.0}) {
            ZrMeAcqWindow out;
            ASSERT_TRUE(w.GetMeAcqWindow(s.sv, out, T, Opt({ZRME_WINOPT_FORCE_AID})));
            EXPECT_TRUE(out.m_otFlags.IsMember(ZRME_WIN_AID_DOP));
            EXPECT_NEAR(out.m_dDoppler, s.dop, 1e-15);
            if (out.m_dCodeUncSec == DBL_MAX) continue;
            EXPECT_TRUE(out.m_otFlags.IsMember(ZRME_WIN_BIT_TIME)) << unc;
            EXPECT_EQ(out.m_bFromAid, 1);
            EXPECT_LE(CircDist(CodeOf(out, T), ModPos(s.Rst(T), 0.02), 0.02), out.m_dCodeUncSec)
                << unc << " " << T;
        }
        ZrMeAcqWindow out;
        w.GetMeAcqWindow(s.sv, out, 20000, Opt({ZRME_WINOPT_FORCE_AID}));
        if (unc < kZrMeGpsCodeLimitSec) {
            EXPECT_LT(out.m_dCodeUncSec, prev) << unc;
            EXPECT_GE(out.m_dCodeUncSec, unc) << unc;
            prev = out.m_dCodeUncSec;
        } else {
            EXPECT_EQ(out.m_dCodeUncSec, DBL_MAX) << unc;
        }
    }
    EXPECT_LT(prev, 2e-6);
}

TEST(ZrMeWinMgr, MeasurementBeatsTheAidUntilItIsOldOrLacksCodeLock) {
    One s;
    FakeMsmt m;
    ZrMeWinMgr w(&m, 0);
    w.SetSatAiding(s.Aid(5e-6));
    double T = 24000;
    // A fresh bit-locked measurement: its own code time and Doppler.
    m.Set(s.sv, s.Rst(T) + 3e-7, 4e-8, s.dop + 2e-9, 2e-9, true);
    ZrMeAcqWindow out;
    EXPECT_TRUE(w.GetMeAcqWindow(s.sv, out, T, Opt({})));
    EXPECT_FALSE(out.m_otFlags.IsMember(ZRME_WIN_AID_DOP));
    EXPECT_TRUE(out.m_otFlags.IsMember(ZRME_WIN_BIT_PHASE));
    EXPECT_EQ(out.m_dCodeUncSec, 4e-8);
    EXPECT_NEAR(CodeOf(out, T), ModPos(s.Rst(T) + 3e-7, 0.02), 1e-9);
    EXPECT_DOUBLE_EQ(out.m_dDoppler, s.dop + 2e-9);
    // Propagated by 30 s or more: the code time comes from the aid.
    m.meas[s.sv].m_lAux = 30000;
    w.GetMeAcqWindow(s.sv, out, T, Opt({}));
    EXPECT_FALSE(out.m_otFlags.IsMember(ZRME_WIN_BIT_PHASE));
    EXPECT_TRUE(out.m_bFromAid);
    EXPECT_NEAR(CodeOf(out, T), ModPos(s.Rst(T), 0.02), 1e-9);
    // Without code lock the aided Doppler is preferred.
    m.meas[s.sv].m_lAux = 0;
    m.meas[s.sv].m_otFlags.Remove(ZRME_SIG_CL);
    w.GetMeAcqWindow(s.sv, out, T, Opt({}));
    EXPECT_TRUE(out.m_otFlags.IsMember(ZRME_WIN_AID_DOP));
    // A measured Doppler worse than the aid's loses too.
    m.Set(s.sv, s.Rst(T), 4e-8, s.dop, 6e-6, true);
    w.GetMeAcqWindow(s.sv, out, T, Opt({}));
    EXPECT_TRUE(out.m_otFlags.IsMember(ZRME_WIN_AID_DOP));
}

TEST(ZrMeWinMgr, AidParametersAndTrackReadiness) {
    One s;
    s.dop = 1e-6;
    FakeMsmt m;
    ZrMeWinMgr w(&m, 0);
    ZrMeAcqWindow out;
    EXPECT_FALSE(w.GetMeAidParams(s.sv, out, 20000));
    w.SetSatAiding(s.Aid(9e-5));
    ASSERT_TRUE(w.GetMeAidParams(s.sv, out, 20000));
    EXPECT_NEAR(out.m_dCodeUncSec, 0.09 * 0.001 + 2e-7, 1e-12);
    EXPECT_NEAR(out.m_dTrigTimeSec, ModPos(s.gps0 + s.range, 0.001), 1e-9);
    EXPECT_TRUE(out.m_otFlags.IsMember(ZRME_WIN_DOP_RATE));
    // 110 chips is the code limit: 9e-5 s is 92 chips plus the aid's 0.2 us.
    EXPECT_TRUE(w.IsAidingGoodForTrack(s.sv, 20000, 100.0f, 6000.0f));
    EXPECT_FALSE(w.IsAidingGoodForTrack(s.sv, 20000, 90.0f, 6000.0f));
    EXPECT_FALSE(w.IsAidingGoodForTrack(s.sv, 20000, 100.0f, 100.0f));
    EXPECT_FALSE(w.IsAidingGoodForTrack(12, 20000, 1e6f, 1e6f));
}

TEST(ZrMeWinMgr, AidSetWithoutChipTimeLeavesTheClockModelAlone) {
    One s;
    FakeMsmt m;
    ZrMeWinMgr w(&m, 0);
    ZrSatAidSet set = s.Aid(1e-6);
    set.m_ulLms = 0;
    w.SetSatAiding(set);
    EXPECT_TRUE(w.ClkMod().State().m_otFlags.IsEmpty());
    EXPECT_NE(w.SatAid().FindEntry(s.sv), nullptr);
    w.SetSatAiding(s.Aid(1e-6));
    EXPECT_TRUE(w.ClkMod().State().m_otFlags.IsMember(ZRME_CLK_GPS_BIT));
    EXPECT_TRUE(w.ClkMod().State().m_otFlags.IsMember(ZRME_CLK_GPS_MS));
    EXPECT_NEAR(w.ClkMod().State().m_dGpsBiasSec, ModPos(s.gps0, 0.02), 1e-9);
}

TEST(ZrMeWinMgr, TestSignalModeLatchesWithOneOrTwoAidedSatellites) {
    One s;
    FakeMsmt m;
    ZrMeWinMgr w(&m, 0);
    w.SetTestSignal({1, 11, 0x1234});
    EXPECT_FALSE(w.IsTestSignalMode());
    EXPECT_EQ(w.GetTestSvId(), 0);
    w.SetSatAiding(s.Aid(1e-6));
    EXPECT_TRUE(w.IsTestSignalMode());
    EXPECT_EQ(w.GetTestSvId(), 11);
    EXPECT_EQ(w.GetTestValue(), 0x34);
    w.SetTestSignal({0, 12, 0});
    EXPECT_TRUE(w.IsTestSignalMode());  // latched: the mode no longer changes
    w.SetTestSvId(13);
    EXPECT_EQ(w.GetTestSvId(), 13);
    EXPECT_EQ(w.GetTestSv2(), 12);
}

}  // namespace
