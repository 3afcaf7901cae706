// Clock model: propagation, merging of the four inputs, the cap, bit-lock expiry and the
// clock events at their thresholds.
#include "zrme_clkmodmgr.h"

#include <float.h>
#include <gtest/gtest.h>
#include <math.h>

#include "zrme_windmgr_fixture.h"
#include "zrutl_test_sink.h"

namespace {

struct TestMode : ZrMeTestSignalIf {
    bool IsTestSignalMode() override { return on; }
    bool on = false;
};

ZrMeClkModel Osc(u32 lms, double off, double unc) {
    ZrMeClkModel m;
    m.m_ulLms = lms;
    m.m_otFlags.Insert(ZRME_CLK_OSC);
    m.m_dOscOff = off;
    m.m_dOscUnc = unc;
    return m;
}

ZrMeClkModel GpsTime(u32 lms, double off, double unc, bool bit) {
    ZrMeClkModel m;
    m.m_ulLms = lms;
    if (bit) m.m_otFlags.Insert(ZRME_CLK_GPS_BIT);
    m.m_otFlags.Insert(ZRME_CLK_GPS_MS);
    m.m_dGpsBiasSec = off;
    m.m_dGpsBiasUncSec = unc;
    return m;
}

TEST(ZrMeClkModMgr, PropagationGrowsTheUncertainties) {
    ZrMeClkModMgr c(nullptr, nullptr);
    ZrMeClkModel in = Osc(1000, 2e-7, 1e-7);
    in.m_otFlags.Insert(ZRME_CLK_GPS_MS);
    in.m_dGpsBiasSec = 0.0004;
    in.m_dGpsBiasUncSec = 1e-6;
    c.Update(in, false);
    ZrMeClkModel out;
    c.GetClockAid(out, 101000);
    // 100 s at 100 ppb: 10 us more on the time, 50 ppb more on the oscillator.
    EXPECT_NEAR(out.m_dGpsBiasUncSec, 11e-6, 1e-12);
    EXPECT_NEAR(out.m_dOscUnc, 1.5e-7, 1e-15);
    EXPECT_NEAR(out.m_dGpsBiasSec, 0.0004 - 100 * 2e-7, 1e-12);
    EXPECT_EQ(out.m_ulLms, 101000u);
    EXPECT_TRUE(out.m_otFlags.IsMember(ZRME_CLK_GPS_MS));
    // The state itself is not moved by a question.
    EXPECT_EQ(c.State().m_ulLms, 1000u);
    // Long enough and the millisecond level is lost (110 chips).
    c.GetClockAid(out, 1000 + 2000000);
    EXPECT_FALSE(out.m_otFlags.IsMember(ZRME_CLK_GPS_MS));
    // An empty model only takes the time.
    ZrMeClkModMgr e(nullptr, nullptr);
    e.GetClockAid(out, 777);
    EXPECT_TRUE(out.m_otFlags.IsEmpty());
    EXPECT_EQ(out.m_ulLms, 777u);
    EXPECT_EQ(out.m_dGpsBiasUncSec, DBL_MAX);
}

TEST(ZrMeClkModMgr, CapDropsOnceTheOscillatorIsKnown) {
    ZrMeClkModMgr c(nullptr, nullptr);
    EXPECT_EQ(c.m_dOscUncCap, 5e-6);
    c.Update(Osc(1000, 1e-6, 2e-6), false);
    EXPECT_EQ(c.m_dOscUncCap, 3e-7);
    EXPECT_EQ(c.State().m_dOscUnc, 3e-7);
    ZrMeClkModel out;
    c.GetClockAid(out, 1000 + 10000000);
    EXPECT_LE(out.m_dOscUnc, 3e-7);
    // New limits through the settings lift the cap again.
    c.SetOscUncLimits(5000, 5000);
    EXPECT_NEAR(c.m_dOscUncCap, 5000.5e-9, 1e-18);
}

TEST(ZrMeClkModMgr, MkfInputsAreWeighedAgainstTheTrustedPositionEngine) {
    RecListener l;
    ZrMeClkModMgr c(nullptr, nullptr);
    c.SetListener(&l);
    c.Update(Osc(1000, 1e-7, 1e-7), false);
    // 16 ppb or more from the MKF is ignored.
    c.SetClkModFromMkf(Osc(2000, 3e-7, 16e-9));
    EXPECT_DOUBLE_EQ(c.State().m_dOscOff, 1e-7);
    c.SetClkModFromMkf(Osc(3000, 3e-7, 15e-9));
    EXPECT_DOUBLE_EQ(c.State().m_dOscOff, 3e-7);
    // A position-engine oscillator of 10 ppb or better is trusted for 120 s: an MKF input
    // loses its oscillator and bit-level parts, its millisecond part alone is not merged.
    c.SetClkModFromPe(10000, Osc(10000, 2e-7, 5e-9));
    EXPECT_DOUBLE_EQ(c.State().m_dOscOff, 2e-7);
    ZrMeClkModel mk = Osc(50000, 4e-7, 5e-9);
    mk.m_otFlags.Insert(ZRME_CLK_GPS_BIT);
    mk.m_otFlags.Insert(ZRME_CLK_GPS_MS);
    mk.m_dGpsBiasSec = 0.005;
    mk.m_dGpsBiasUncSec = 1e-7;
    c.SetClkModFromMkf(mk);
    EXPECT_DOUBLE_EQ(c.State().m_dOscOff, 2e-7);
    EXPECT_FALSE(c.State().m_otFlags.IsMember(ZRME_CLK_GPS_BIT));
    mk.m_ulLms = 131000;
    c.SetClkModFromMkf(mk);
    EXPECT_DOUBLE_EQ(c.State().m_dOscOff, 4e-7);
    EXPECT_TRUE(c.State().m_otFlags.IsMember(ZRME_CLK_GPS_BIT));
    EXPECT_DOUBLE_EQ(c.State().m_dGpsBiasSec, 0.005);
}

// An epoch whose MKF result is not taken is still an epoch: the model moves to its time as
// without measurements, so that its uncertainty grows and the searches hear of each 50-ppb
// step, however long the measurements stay too poor to be taken.
TEST(ZrMeClkModMgr, MkfInputNotTakenStillMovesTheModelToItsTime) {
    ZrMeClkModel noOsc;  // a time result at the millisecond only: no part that is merged
    noOsc.m_otFlags.Insert(ZRME_CLK_GPS_MS);
    noOsc.m_dGpsBiasSec = 0.0007;
    noOsc.m_dGpsBiasUncSec = 1e-7;
    struct Case {
        const char* what;
        ZrMeClkModel in;
        bool trustPe;
    } cases[] = {
        {"90 ppb from the MKF", Osc(0, 9e-7, 9e-8), false},
        {"exactly 16 ppb", Osc(0, 9e-7, 16e-9), false},
        {"millisecond time only", noOsc, false},
        {"oscillator stripped by a trusted position engine", Osc(0, 9e-7, 5e-9), true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        RecListener l;
        ZrMeClkModMgr c(nullptr, nullptr);
        c.SetListener(&l);
        if (k.trustPe)
            c.SetClkModFromPe(1000, Osc(1000, 2e-7, 5e-9));
        else
            c.Update(Osc(1000, 2e-7, 5e-9), false);
        // 1 s epochs up to 100 s: 0.5 ppb a second passes the 50-ppb step after 90 s.
        const size_t from = l.events.size();
        for (u32 t = 2000; t <= 100000; t += 1000) {
            ZrMeClkModel in = k.in;
            in.m_ulLms = t;
            c.SetClkModFromMkf(in);
        }
        EXPECT_EQ(c.State().m_ulLms, 100000u);
        EXPECT_NEAR(c.State().m_dOscUnc, 5e-9 + 99 * 5e-10, 1e-15);
        // Nothing of the input was taken.
        EXPECT_DOUBLE_EQ(c.State().m_dOscOff, 2e-7);
        EXPECT_NE(c.State().m_dGpsBiasSec, 0.0007);
        EXPECT_TRUE(l.Saw(ZRME_CEV_OSC_UNC, from));
    }
}

TEST(ZrMeClkModMgr, PositionEngineTimeWithoutOscillatorIsMerged) {
    ZrMeClkModMgr c(nullptr, nullptr);
    ZrMeClkModel pe = GpsTime(5000, 0.0123, 1e-6, true);
    pe.m_dOscUnc = 1e-9;  // no flag 3: its value is not used
    c.SetClkModFromPe(5000, pe);
    EXPECT_TRUE(c.State().m_otFlags.IsMember(ZRME_CLK_GPS_BIT));
    EXPECT_DOUBLE_EQ(c.State().m_dGpsBiasSec, 0.0123);
    EXPECT_FALSE(c.State().m_otFlags.IsMember(ZRME_CLK_OSC));
}

TEST(ZrMeClkModMgr, ClockEventsAtTheirThresholds) {
    // Each case: a seed model, then one input; the events of that input.
    struct Case {
        const char* what;
        ZrMeClkModel seed, in;
        bool force;
        std::vector<u32> want, not_;
    } cases[] = {
        {"first good oscillator",
         ZrMeClkModel(),
         Osc(1000, 1e-7, 1e-6),
         false,
         {ZRME_CEV_OSC_CTR, ZRME_CEV_OSC_UNC, ZRME_CEV_GLNS_OSC_CTR, ZRME_CEV_GLNS_OSC_UNC},
         {}},
        {"fine input moves 21 ppb",
         Osc(1000, 1e-7, 2e-8),
         Osc(1000, 1.21e-7, 2e-8),
         false,
         {ZRME_CEV_OSC_CTR},
         {}},
        {"fine input moves 19 ppb",
         Osc(1000, 1e-7, 2e-8),
         Osc(1000, 1.19e-7, 2e-8),
         false,
         {},
         {ZRME_CEV_OSC_CTR}},
        {"coarse input moves 51 ppb",
         Osc(1000, 1e-7, 1e-7),
         Osc(1000, 1.51e-7, 1e-7),
         false,
         {ZRME_CEV_OSC_CTR},
         {ZRME_CEV_GLNS_OSC_CTR}},
        {"coarse input moves 49 ppb",
         Osc(1000, 1e-7, 1e-7),
         Osc(1000, 1.49e-7, 1e-7),
         false,
         {},
         {ZRME_CEV_OSC_CTR}},
        {"uncertainty falls below 30 ppb",
         Osc(1000, 1e-7, 4e-8),
         Osc(1000, 1e-7, 2.9e-8),
         false,
         {ZRME_CEV_OSC_UNC},
         {ZRME_CEV_OSC_CTR}},
        {"millisecond sync",
         ZrMeClkModel(),
         GpsTime(1000, 0.0004, 5e-5, false),
         false,
         {ZRME_CEV_COR_SYNC},
         {ZRME_CEV_BIT_SYNC}},
        {"bit sync",
         ZrMeClkModel(),
         GpsTime(1000, 0.0104, 5e-5, true),
         false,
         {ZRME_CEV_COR_SYNC, ZRME_CEV_BIT_SYNC},
         {}},
        {"whole millisecond change is no re-centring",
         GpsTime(1000, 0.0104, 5e-6, true),
         GpsTime(1000, 0.0114, 5e-6, true),
         false,
         {},
         {ZRME_CEV_COR_CTR, ZRME_CEV_COR_SYNC}},
        {"0.06 ms change re-centres",
         GpsTime(1000, 0.0104, 5e-6, true),
         GpsTime(1000, 0.01046, 5e-6, true),
         false,
         {ZRME_CEV_COR_CTR},
         {ZRME_CEV_COR_SYNC}},
        {"0.05 ms change does not",
         GpsTime(1000, 0.0104, 5e-6, true),
         GpsTime(1000, 0.01045, 5e-6, true),
         false,
         {},
         {ZRME_CEV_COR_CTR}},
        {"time beyond 110 chips is not taken",
         ZrMeClkModel(),
         GpsTime(1000, 0.0004, 1.1e-4, true),
         false,
         {},
         {ZRME_CEV_COR_SYNC, ZRME_CEV_BIT_SYNC}},
    };
    for (auto& c : cases) {
        RecListener l;
        ZrMeClkModMgr m(nullptr, nullptr);
        if (!c.seed.m_otFlags.IsEmpty()) m.Update(c.seed, true);
        m.SetListener(&l);
        m.Update(c.in, c.force);
        for (u32 e : c.want) EXPECT_TRUE(l.Saw(e)) << c.what << " event " << e;
        for (u32 e : c.not_) EXPECT_FALSE(l.Saw(e)) << c.what << " event " << e;
    }
}

TEST(ZrMeClkModMgr, BitLockExpiresAfter180sExceptInTestSignalMode) {
    for (bool test : {false, true}) {
        TestMode t;
        t.on = test;
        ZrMeClkModMgr c(nullptr, &t);
        c.Update(Osc(1000, 0, 1e-9), false);
        c.Update(GpsTime(1000, 0.0104, 1e-7, true), false);
        ZrMeClkModel out;
        c.GetClockAid(out, 180000);
        EXPECT_TRUE(out.m_otFlags.IsMember(ZRME_CLK_GPS_BIT)) << test;
        c.GetClockAid(out, 181000);
        EXPECT_EQ(out.m_otFlags.IsMember(ZRME_CLK_GPS_BIT), test) << test;
        // Propagation of the oscillator uncertainty is off in test-signal mode.
        EXPECT_EQ(out.m_dOscUnc > 1e-9, !test) << test;
    }
}

TEST(ZrMeClkModMgr, ResetDoesNotMoveAWellKnownOscillatorFar) {
    ZrMeClkModMgr c(nullptr, nullptr);
    c.Update(Osc(1000, 1e-7, 1e-8), false);
    c.SetClkModFromReset(Osc(2000, 9e-7, 1e-8));
    EXPECT_NEAR(c.State().m_dOscOff, 1e-7, 1e-15);
    EXPECT_EQ(c.m_dOscUncCap, 3e-7);
    c.SetClkModFromReset(Osc(3000, 2e-7, 1e-8));
    EXPECT_NEAR(c.State().m_dOscOff, 2e-7, 1e-15);
}

TEST(ZrMeClkModMgr, UnsoundInputsLeaveTheModelAsItWas) {
    ZrTestSink sink;
    ZrTestLog log(&sink);
    struct Case {
        const char* what;
        ZrMeClkModel in;
    } cases[] = {
        {"oscillator NaN", Osc(2000, NAN, 1e-8)},
        {"oscillator uncertainty NaN", Osc(2000, 1e-7, NAN)},
        {"time NaN", GpsTime(2000, NAN, 1e-7, true)},
        {"time uncertainty NaN", GpsTime(2000, 0.001, NAN, true)},
        {"oscillator beyond ten times the limit", Osc(2000, 5.1e-5, 1e-8)},
    };
    for (auto& c : cases) {
        ZrMeClkModMgr m(nullptr, nullptr);
        m.Update(Osc(1000, 1e-7, 1e-8), false);
        m.Update(GpsTime(1000, 0.0104, 1e-7, true), false);
        m.Update(c.in, false);
        EXPECT_DOUBLE_EQ(m.State().m_dOscOff, 1e-7) << c.what;
        EXPECT_DOUBLE_EQ(m.State().m_dGpsBiasSec, 0.0104) << c.what;
        EXPECT_EQ(m.State().m_ulLms, 1000u) << c.what;
    }
    EXPECT_NE(sink.All().find("OscOffPpb=51000.000000, MaxOscOffUncPpb=5000.000000\n"), std::string::npos);
}

}  // namespace
