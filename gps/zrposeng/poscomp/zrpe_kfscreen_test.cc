// The a-priori screening of pseudoranges: its thresholds by the count already applied, the
// dynamics class and the filter's variance, the loose and relaxed modes, the conditions
// that switch it off, and its effect in a whole update on epochs made with RTKLIB's orbits.
#include <gtest/gtest.h>
#include <math.h>

#include <utility>
#include <vector>

#include "zrpe_test_log.h"
#include "zrpe_test_epoch.h"

namespace {

class ScreenTest : public ZrPeEpochTest {
  protected:
    void SetUp() override {
        ZrPeEpochTest::SetUp();
        Prime();
    }
    void Prime() {
        // A valid, tightly converged filter with fixes, at the truth; neither loose (four
        // satellites screened just now, fixes since the last reset) nor good (no external
        // location).
        kf_.m_bKfValid = 1;
        kf_.m_uFixCount = 20;
        kf_.m_iReopenMark = 0;
        kf_.m_bTightConvergeFlag = 1;
        kf_.m_uLastFixLms = kLms;
        kf_.m_uLast4PrLms = kLms;
        kf_.m_uScreenResetMark = 0;
        kf_.m_refLla = {truth_.lat, truth_.lon, truth_.alt};
        for (int i = 0; i < 4; i++) kf_.m_auLastScreenedLms[obs_[size_t(i)].sv - 1] = kLms;
        kf_.m_iFilterMode = 0;
        kf_.m_bHold = 0;
        SetVariance(40);
    }
    // The filter's position, clock and altitude variance add up to v (m^2).
    void SetVariance(double v) {
        for (int r = 1; r <= 8; r++)
            for (int c = 1; c <= 8; c++) kf_.m_P.E(r, c) = 0;
        kf_.m_P.E(1, 1) = v;
        kf_.m_fEstPosErr = 0;
    }
    ZrPeSkfMeas Pr(int i = 0) {
        ZrPeSkfMeas m;
        m.Clear();
        EXPECT_EQ(1, kf_.PackSkfMeas_PR_SvId(&m, obs_[size_t(i)].sv, true));
        m.used = 1;
        m.time = int32_t(kLms);
        return m;
    }
    // Whether the screening leaves the first satellite's pseudorange out.
    bool Excluded(double r, int k) {
        ZrPeSkfMeas m = Pr();
        kf_.ScreenPrResidual(&m, r, int8_t(k));
        return m.used == 0;
    }
};

TEST_F(ScreenTest, ThresholdsByCountClassAndVariance) {
    struct Case {
        const char* name;
        int k;         // pseudoranges already applied
        int dynClass;  // 0 walking, 1 city, 2 driving
        bool multipath;
        double v;  // m^2
        double r;  // m
        bool excluded;
    };
    const Case cases[] = {
        {"k 4: +45 m beyond the positive 40 m", 4, 0, false, 40, 45, true},
        {"k 4: -45 m within the gross 100 m", 4, 0, false, 40, -45, false},
        {"k 4: +39 m", 4, 0, false, 40, 39, false},
        {"k 3: +99 m within 100 m", 3, 0, false, 40, 99, false},
        {"k 3: +101 m beyond the gross 100 m", 3, 0, false, 40, 101, true},
        {"k 5: +21 m beyond 20 m", 5, 1, false, 40, 21, true},
        {"k 5: +19 m", 5, 1, false, 40, 19, false},
        {"k 6: +11 m beyond 10 m", 6, 1, false, 10, 11, true},
        {"k 6: +11 m within three sigma", 6, 1, false, 40, 11, false},
        {"k 5: +35 m within three sigma (v 200)", 5, 0, false, 200, 35, false},
        {"k 5: +43 m beyond three sigma (v 200)", 5, 0, false, 200, 43, true},
        {"k 6, multipath: +29 m within 30 m", 6, 1, true, 40, 29, false},
        {"k 6, multipath: +31 m", 6, 1, true, 40, 31, true},
        {"driving: +90 m is never excluded by the positive test", 6, 2, false, 40, 90, false},
        {"driving: -101 m beyond the gross 100 m", 6, 2, false, 40, -101, true},
        {"walking: -90 m within the gross 100 m", 6, 0, false, 40, -90, false},
        {"1200 m with v at the 10000 m^2 limit is not screened", 6, 0, false, 10000, 1200, false},
        {"1200 m with v 9999 m^2", 6, 0, false, 9999, 1200, true},
        {"-290 m, v 9999: within three sigma", 6, 0, false, 9999, -290, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kf_.m_ucDynClass = uint8_t(c.dynClass);
        kf_.m_bMultipath = c.multipath;
        kf_.m_fdeExcluded.Clear();
        SetVariance(c.v);
        EXPECT_EQ(c.excluded, Excluded(c.r, c.k));
        EXPECT_EQ(c.excluded, !(sky_.msmt.GetSvDoppler(obs_[0].sv).flags.IsMember(PR_SELECTED)));
        sky_.msmt.GetSvDoppler(obs_[0].sv).flags.Insert(PR_SELECTED);
        // Only residuals beyond 1000 m name the satellite for fault detection.
        EXPECT_EQ(c.excluded && fabs(c.r) > 1000.0, kf_.m_fdeExcluded.IsMember(uint32_t(obs_[0].sv)));
        EXPECT_EQ(c.v < 10000.0, kf_.m_bScreenedThisEpoch != 0);
    }
}

// The largest residual excluded is kept, and the exclusion is logged with the satellite.
TEST_F(ScreenTest, ExclusionIsRecordedAndLogged) {
    ZrPeTestLog log;
    EXPECT_TRUE(Excluded(60, 4));
    EXPECT_TRUE(Excluded(45, 4));
    EXPECT_EQ(60.0f, kf_.m_fLargestExcludedRes);
    EXPECT_EQ(1, kf_.m_bExcludedThisEpoch);
    char line[64];
    snprintf(line, sizeof line, "excludes SvId %2d, resid 60\n", obs_[0].sv);
    EXPECT_TRUE(log.Has(line)) << log.Text();
}

// Without fixes since the last reset, or with fewer than four satellites screened in the
// last 3 s, the screening is loose: 400 m for every test, 160000 m^2 for the variance.
TEST_F(ScreenTest, LooseAfterAResetOrWithFewRecentSatellites) {
    kf_.m_ucDynClass = 0;
    EXPECT_TRUE(Excluded(300, 6)) << "not loose";
    kf_.m_auLastScreenedLms[obs_[3].sv - 1] = kLms - 3000;
    EXPECT_FALSE(Excluded(300, 6)) << "three recent satellites and this one";
    EXPECT_TRUE(Excluded(401, 6));
    kf_.m_auLastScreenedLms[obs_[3].sv - 1] = kLms - 2999;
    EXPECT_TRUE(Excluded(300, 6)) << "four recent again";
    // 5001 ms without a fix: the reset mark moves to this fix count and the next four fixes
    // are loose.
    kf_.m_uLastFixLms = kLms - 5001;
    {
        ZrPeTestLog log;
        EXPECT_FALSE(Excluded(300, 6));
        EXPECT_TRUE(log.Has("no fix for 5.0s")) << log.Text();
    }
    EXPECT_EQ(20u, kf_.m_uScreenResetMark);
    kf_.m_uLastFixLms = kLms;
    kf_.m_uFixCount = 24;
    EXPECT_FALSE(Excluded(300, 6));
    kf_.m_uFixCount = 25;
    EXPECT_TRUE(Excluded(300, 6));
    // 3001 ms without a fully determined fix resets it too.
    kf_.m_uLast4PrLms = kLms - 3001;
    EXPECT_FALSE(Excluded(300, 6));
    EXPECT_EQ(25u, kf_.m_uScreenResetMark);
    // Loose, a variance up to 160000 m^2 is screened.
    SetVariance(150000);
    EXPECT_TRUE(Excluded(-1500, 6));
}

// Flight mode judges like the loose mode.
TEST_F(ScreenTest, FlightModeWidensTheThresholds) {
    kf_.m_bFlightMode = 1;
    EXPECT_FALSE(Excluded(350, 6));
    EXPECT_TRUE(Excluded(-450, 6));
}

// Nothing is screened for an invalid, not tightly converged or fresh filter, in mode 2 or
// while the filter holds, nor a measurement that is not a pseudorange.
TEST_F(ScreenTest, OffWhenTheFilterCannotJudge) {
    struct Case {
        const char* name;
        void (*set)(ZrPeKF&);
    };
    const Case cases[] = {
        {"not valid", [](ZrPeKF& k) { k.m_bKfValid = 0; }},
        {"no fix", [](ZrPeKF& k) { k.m_uFixCount = 0; }},
        {"the covariance reopened at this fix", [](ZrPeKF& k) { k.m_iReopenMark = 20; }},
        {"not tightly converged", [](ZrPeKF& k) { k.m_bTightConvergeFlag = 0; }},
        {"mode 2", [](ZrPeKF& k) { k.m_iFilterMode = 2; }},
        {"holding", [](ZrPeKF& k) { k.m_bHold = 1; }},
    };
    EXPECT_TRUE(Excluded(500, 6));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set(kf_);
        EXPECT_FALSE(Excluded(500, 6));
        Prime();
        EXPECT_TRUE(Excluded(500, 6)) << "primed again";
    }
    ZrPeSkfMeas rr;
    rr.Clear();
    ASSERT_EQ(1, kf_.PackSkfMeas_RR_SvId(&rr, obs_[0].sv));
    rr.used = 1;
    kf_.ScreenPrResidual(&rr, 500, 6);
    EXPECT_EQ(1, rr.used) << "a range rate";
}

// A residual of one millisecond is a whole-millisecond error: excluded, its count forgotten.
TEST_F(ScreenTest, WholeMillisecondErrorIsExcluded) {
    ZrPeSkfMeas m = Pr();
    kf_.ScreenPrResidual(&m, 299792.458 + 2000.0, 6);
    EXPECT_EQ(0, m.used);
    EXPECT_EQ(-1, sky_.msmt.GetSvDoppler(obs_[0].sv).wholeMs);
    EXPECT_EQ(0, kf_.m_bScreenedThisEpoch);
}

// Over a terrain tile: the filter's altitude far off the tile's switches the screening off;
// somewhat off after 30 fixes, it relaxes the thresholds by half (variance by 2.25).
TEST_F(ScreenTest, AltitudeOffTheTerrainRelaxesOrSwitchesOff) {
    // The tile over the sky's default site.
    kf_.m_dCurLat = 37.4027;
    kf_.m_dCurLon = 11.5336;
    ZrPeAltAsst t;
    ASSERT_TRUE(kf_.GetTerrainAltAsst(&t));
    const double L = fmax(2.0 * t.sigma, 50.0);
    kf_.m_ucDynClass = 0;
    kf_.m_uFixCount = 31;
    kf_.m_refLla.alt = t.alt + L - 1;  // within L: neither
    EXPECT_TRUE(Excluded(25, 5));
    EXPECT_TRUE(Excluded(-140, 5));
    kf_.m_refLla.alt = t.alt + L + 1;  // beyond L, within 2L: relaxed
    {
        ZrPeTestLog log;
        EXPECT_FALSE(Excluded(25, 5)) << "20 m becomes 30 m";
        EXPECT_TRUE(log.Has("relaxed")) << log.Text();
    }
    EXPECT_TRUE(Excluded(31, 5));
    EXPECT_FALSE(Excluded(-140, 5)) << "100 m becomes 150 m";
    EXPECT_TRUE(Excluded(-151, 5));
    SetVariance(15000);
    EXPECT_TRUE(Excluded(-380, 5)) << "10000 m^2 becomes 22500 m^2";
    SetVariance(22500);
    EXPECT_FALSE(Excluded(-380, 5));
    SetVariance(40);
    kf_.m_refLla.alt = t.alt + 2 * L + 1;  // beyond 2L: off
    {
        ZrPeTestLog log;
        EXPECT_FALSE(Excluded(500, 5));
        EXPECT_TRUE(log.Has("disabled")) << log.Text();
        EXPECT_EQ(0, kf_.m_bScreenActive);
    }
    // Until the altitude agrees again the next screenings are off too; then it is back.
    EXPECT_FALSE(Excluded(500, 5));
    kf_.m_refLla.alt = t.alt;
    EXPECT_TRUE(Excluded(500, 5));
    EXPECT_EQ(1, kf_.m_bScreenActive);
    // With 30 fixes or fewer, beyond L is already off.
    kf_.m_uFixCount = 30;
    kf_.m_refLla.alt = t.alt + L + 1;
    EXPECT_FALSE(Excluded(500, 5));
}

// A cross-correlation suspect (signal flag 11) beyond 400 m is named and excluded.
TEST_F(ScreenTest, CrossCorrelationSuspect) {
    ZrMeSigMeas* sm = const_cast<ZrMeSigMeas*>(sky_.msmt.GetMeas(uint16_t(obs_[0].sv), true));
    ASSERT_NE(sm, nullptr);
    sm->m_otFlags.Insert(11);
    EXPECT_FALSE(Excluded(-99, 6));
    EXPECT_FALSE(kf_.m_xcorrSuspects.IsMember(uint32_t(obs_[0].sv)));
    EXPECT_TRUE(Excluded(-401, 6));
    EXPECT_TRUE(kf_.m_xcorrSuspects.IsMember(uint32_t(obs_[0].sv)));
}

// A whole update from a valid, converged filter at the truth: one pseudorange 60 m long
// (a reflection) is left out and the position stays on the truth; without the screening it
// would pull the filter.
TEST_F(ScreenTest, UpdateLeavesTheLongPseudorangeOut) {
    auto run = [&](bool screen) {
        ZrPeTestSky sky(10);
        ZrPeKF& kf = sky.kf;
        std::vector<ZrPeTestObs> obs = sky.Observe(truth_, kLms, 5.0, 8);
        obs[7].pr += 60.0;  // applied last, after seven others
        sky.asst.m_osc.m_iOffsetPpb = int16_t(truth_.drift / 0.299792458);
        sky.asst.m_osc.m_iUncPpb = 300;
        sky.Load(obs, kLms, 5.0, 0.1);
        const ZrPeLla t = {truth_.lat, truth_.lon, truth_.alt};
        zrpe_lla_to_ecef(&kf.m_seed, &t);
        kf.m_bSeedValid = 1;
        kf.m_uSeedSource = 3;
        kf.Initialize();
        kf.m_dDtsSigmaUs = 10;
        // The clock known as well as the position.
        kf.m_dBc = truth_.bias;
        kf.m_x[5] = truth_.drift;
        kf.m_bKfValid = 1;
        kf.m_uFixCount = 20;
        kf.m_bTightConvergeFlag = screen;
        kf.m_uLastFixLms = kLms;
        kf.m_uLast4PrLms = kLms;
        kf.m_ucDynClass = 0;
        for (auto& o : obs) kf.m_auLastScreenedLms[o.sv - 1] = kLms;
        for (int i = 1; i <= 8; i++) {
            for (int j = 1; j <= 8; j++)
                if (i != j) kf.m_P.E(i, j) = 0;
        }
        kf.m_P.E(1, 1) = kf.m_P.E(3, 3) = 4;
        kf.m_P.E(5, 5) = 4;
        kf.m_P.E(7, 7) = 4;
        kf.m_fEstPosErr = 0;
        ZrPeSkfMeas m[16];
        int n = 0;
        for (auto& o : obs) n += kf.PackSkfMeas_PR_SvId(&m[n], o.sv, false);
        EXPECT_EQ(8, n);
        for (int i = 0; i < n; i++) m[i].lPrIntMs = -1;
        ZrPeTestLog log;
        EXPECT_EQ(1, kf.SequentialSKF(m, n)) << log.Text();
        const double err = zrpe_horizontal_distance(&kf.m_refLla, &t);
        return std::make_pair(err, int(m[7].used));
    };
    const auto on = run(true), off = run(false);
    printf("60 m reflection: %.1f m off the truth screened, %.1f m without\n", on.first, off.first);
    EXPECT_EQ(0, on.second);
    EXPECT_EQ(1, off.second);
    EXPECT_LT(on.first, 3.0);
    EXPECT_GT(off.first, on.first + 2.0);
}

}  // namespace
