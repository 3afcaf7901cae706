// Residuals and covariance: the pseudorange residual metric on epochs made with RTKLIB's
// orbits, the post-fit residual log, covariance inflation and reopening, the carry of
// whole milliseconds, the confidence class, the calibration gate and the statistics.
#include <gtest/gtest.h>
#include <algorithm>
#include <math.h>
#include <string.h>

#include "zrpe_test_log.h"
#include "zrpe_test_sky.h"

namespace {

// Each test puts one Kalman filter at a known truth, changes the few fields that a rule reads,
// calls one method and compares results, state and log text with values worked out by hand. The
// fixture makes eight pseudoranges for that truth and loads them into the sky object, whose filter
// and measurement store the tests then share. Tables put cases on both sides of a limit, and since
// the filter lives through a whole table, each pass sets again the fields its rule depends on. The
// last test needs no filter and checks the statistics helpers.
const uint32_t kLms = ZrPeTestSky::kRefLms + 20000;

class ResidTest : public ::testing::Test {
  protected:
    // The order matters: the measurements are loaded and the seed is set before Initialize, and
    // the clock bias, drift and last solution are written after it, because Initialize sets state
    // of its own, such as m_x[5] from the oscillator assistance.
    void SetUp() override {
        truth_ = {47.4, 8.5, 450.0, 0.0, 0.0, 0.0, 30000.0, 50.0};
        obs_ = sky_.Observe(truth_, kLms, 5.0, 8);
        ASSERT_EQ(8u, obs_.size());
        sky_.Load(obs_, kLms, 5.0, 0.1);
        const ZrPeLla t = {truth_.lat, truth_.lon, truth_.alt};
        zrpe_lla_to_ecef(&kf_.m_seed, &t);
        kf_.m_bSeedValid = 1;
        kf_.m_uSeedSource = 3;
        kf_.Initialize();
        kf_.m_dDtsSigmaUs = 10;
        kf_.m_dBc = truth_.bias;
        // m_x counts from 0 while m_P.E counts from 1, so the drift is m_x[5] here and its
        // variance is m_P.E(6, 6) in the tests below.
        kf_.m_x[5] = truth_.drift;
        kf_.m_sol.lla = t;
        kf_.m_sol.filterAlt = t.alt;
        kf_.m_uLastUpdateLms = kLms;
    }
    const ZrMeSigMeas* Meas(int sv) { return sky_.msmt.GetMeas(uint16_t(sv), true); }
    double Metric(int sv) { return kf_.GetPrResidMetric(Meas(sv), &sky_.msmt.GetSvDoppler(sv)); }
    // P with distinct terms everywhere, symmetric.
    void FillP(double diag) {
        // The terms off the diagonal run from 0.03 at (1, 2) to 0.15 at (7, 8). None is zero, so a
        // scale factor put on a wrong row or column shows up in the comparison.
        kf_.m_P.InitZero(8, 8);
        for (int r = 1; r <= 8; r++)
            for (int c = 1; c <= 8; c++) kf_.m_P.E(r, c) = r == c ? diag : 0.01 * (r + c);
    }

    ZrPeTestSky sky_;
    // A reference into sky_, which is declared first and so is constructed before this is bound.
    // GoogleTest builds a new fixture for each TEST_F, so no filter state passes from one test to
    // the next.
    ZrPeKF& kf_ = sky_.kf;
    ZrPeTestTruth truth_;
    std::vector<ZrPeTestObs> obs_;
};

TEST_F(ResidTest, MetricCarriesTheLastSolutionToTheMeasurementTime) {
    // At the truth every pseudorange fits within the troposphere model's own error.
    for (auto& o : obs_) EXPECT_LT(Metric(o.sv), 3.0) << "sv " << o.sv;
    // A last solution 50 m south, moving north at 10 m/s for the 5 s since the last
    // update, lands on the truth again; the clock ran on by its drift meanwhile.
    const ZrPeLla t = {truth_.lat, truth_.lon, truth_.alt};
    const ZrPeNed south = {-50, 0, 0};
    zrpe_lla_add_ned(&kf_.m_sol.lla, &t, &south);
    double worst = 0;
    // The largest residual is taken because an offset shows only by its part along the line of
    // sight; a satellite at right angles to it would hardly notice 50 m.
    for (auto& o : obs_) worst = fmax(worst, Metric(o.sv));
    EXPECT_GT(worst, 20.0) << "a 50 m offset must show in some residual";
    kf_.m_sol.speed = 10.0;
    kf_.m_sol.heading = 0.0;
    kf_.m_uLastUpdateLms = kLms - 5000;
    // The clock is set back by 5 s times 50 m/s, from 30000 m to 29750 m. Carrying it forward by
    // the same 5 s must give 30000 m again, as 10 m/s north makes up the 50 m.
    kf_.m_dBc = truth_.bias - 5.0 * truth_.drift;
    for (auto& o : obs_) EXPECT_LT(Metric(o.sv), 3.5) << "sv " << o.sv;
    // Heading east instead misses by 50 m north and 50 m east.
    kf_.m_sol.heading = M_PI / 2;
    worst = 0;
    for (auto& o : obs_) worst = fmax(worst, Metric(o.sv));
    EXPECT_GT(worst, 30.0);
    // Without the drift term the clock would be 250 m short.
    kf_.m_sol.lla = t;
    kf_.m_sol.speed = 0;
    // With the last update at the measurement time there is nothing to carry forward, while m_dBc
    // still holds the 29750 m from above. Each residual therefore shows the full 250 m.
    kf_.m_uLastUpdateLms = kLms;
    for (auto& o : obs_) EXPECT_NEAR(5.0 * truth_.drift, Metric(o.sv), 3.5) << "sv " << o.sv;
    kf_.m_dBc = truth_.bias;
    // In multipath the filter altitude replaces the solution's.
    kf_.m_dBc = truth_.bias;
    kf_.m_uLastUpdateLms = kLms;
    // Only the solution's altitude is moved; filterAlt keeps the 450 m from SetUp. Small residuals
    // with the multipath flag set and large ones without it show which of the two altitudes was
    // used.
    kf_.m_sol.lla.alt = truth_.alt + 300;
    kf_.m_bMultipath = 1;
    for (auto& o : obs_) EXPECT_LT(Metric(o.sv), 3.0) << "sv " << o.sv;
    kf_.m_bMultipath = 0;
    worst = 0;
    for (auto& o : obs_) worst = fmax(worst, Metric(o.sv));
    EXPECT_GT(worst, 100.0);
}

TEST_F(ResidTest, MetricFailuresSortLast) {
    ZrPeTestLog log;
    // A satellite without a measurement cannot be packed.
    ZrMeSigMeas none;
    none.Reset(30);
    none.m_usSvId = 30;
    // 1e7 m stands for a failure. It is far larger than a real residual, so a caller that sorts by
    // the metric finds such satellites at the end.
    EXPECT_EQ(1e7, kf_.GetPrResidMetric(&none, &sky_.msmt.GetSvDoppler(30)));
    EXPECT_TRUE(log.Has("<SKFNAV> GetPrResidMetric: err from PackSkfMeas_PR_SvId\n"));
    // SBAS answers its fixed value.
    std::vector<ZrPeTestObs> obs = obs_;
    obs[0].sv = 40;
    sky_.Load(obs, kLms, 5.0, 0.1);
    EXPECT_EQ(200.0, Metric(40));
    // A satellite with a measurement but no orbit cannot be modelled.
    obs[0].sv = 60;
    sky_.Load(obs, kLms, 5.0, 0.1);
    EXPECT_EQ(1e7, Metric(60));
    // The log is matched letter by letter, so the spelling and the status number in the text are
    // part of what is tested.
    EXPECT_TRUE(log.Has("<SKFNAV> GetPrResidMetric: err from COmputeZRH(Svid;60 stat:2)\n")) << log.Text();
}

TEST_F(ResidTest, PostFitResidualLog) {
    const int kept = obs_[2].sv;
    // One pseudorange is entered as already processed, with a stored residual of -12.5 m. The log
    // must repeat that stored value with its sign; a residual computed afresh at the truth would
    // be within 3 m.
    kf_.m_cNbSKFMeas = 1;
    kf_.m_aSkfMeas[0].Clear();
    kf_.m_aSkfMeas[0].kind = SKF_MEAS_PR;
    kf_.m_aSkfMeas[0].svId = int16_t(kept);
    kf_.m_adPostRes[0] = -12.5;
    // One satellite of the set whose measurement is gone is skipped with its error.
    sky_.msmt.m_curSet.Insert(31);
    ZrPeTestLog log;
    kf_.ComputeAllResids();
    char line[128];
    snprintf(line, sizeof line, "<SKFNAV> Post-Fit Resids SvId: %02d %d %f\n", kept, int(kLms), -12.5);
    EXPECT_TRUE(log.Has(line)) << log.Text();
    EXPECT_TRUE(log.Has("<SKFNAV> ComputeAllResids: err from PackSkfMeas_PR_SvId, SvId 31\n"));
    int lines = 0;
    // p++ steps past the hit just counted, so that the next find does not return it again; the
    // loop ends when find gives npos.
    for (size_t p = 0; (p = log.Text().find("Post-Fit Resids", p)) != std::string::npos; p++) lines++;
    // Eight lines are the eight observed satellites, the stored one included. Satellite 31 adds an
    // error line but no residual line.
    EXPECT_EQ(8, lines);
    // The others are computed at the state: small at the truth, signed.
    for (auto& o : obs_) {
        if (o.sv == kept) continue;
        snprintf(line, sizeof line, "<SKFNAV> Post-Fit Resids SvId: %02d %d ", o.sv, int(kLms));
        const size_t at = log.Text().find(line);
        ASSERT_NE(std::string::npos, at) << o.sv;
        EXPECT_LT(fabs(atof(log.Text().c_str() + at + strlen(line))), 3.0) << o.sv;
    }
}

TEST_F(ResidTest, UpdatePInflatesPositionAndClockOnly) {
    // The target sigma is the largest of half the average residual and a multiple of the dop: 5 m
    // in open sky, 10 m in multipath, 30 m in multipath before the first fix with dop above 5 and
    // a weak share above one half. Residual 100 gives 50, dop 2 gives 10, dop 6 gives 180. In the
    // first case the sigma is sqrt(4 * 400) = 40, above both 5 and 7.5, so P stays as it is.
    struct Case {
        const char* what;
        double diag;  // every variance before
        double avgRes;
        float dop;
        uint8_t multipath, tight;
        int used, weak;  // used satellites, of which weaker than -152 dBm
        uint32_t fixes;
        double sigmaAfter;  // sqrt(P(N) + P(E) + P(clk) + P(D)) expected, 0 = unchanged
    } cases[] = {
        {"targets below the sigma", 400, 10, 1.5f, 0, 0, 8, 0, 20, 0},
        {"residual target", 1, 100, 0.1f, 0, 0, 8, 0, 20, 50},
        {"dop term, open sky", 1, 0, 2.0f, 0, 0, 8, 0, 20, 10},
        {"first fix, multipath, weak share 0.6", 1, 0, 6.0f, 1, 0, 5, 3, 0, 180},
        {"multipath, weak share 0.4 is not above", 1, 0, 6.0f, 1, 0, 5, 2, 0, 60},
        {"multipath, dop 5 is not above", 1, 0, 5.0f, 1, 0, 5, 3, 0, 50},
        {"tight convergence takes the residual only", 1, 8, 6.0f, 1, 1, 5, 3, 20, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FillP(c.diag);
        kf_.m_sol.avgAbsRes = c.avgRes;
        kf_.m_fDop = c.dop;
        kf_.m_bMultipath = c.multipath;
        kf_.m_bTightConvergeFlag = c.tight;
        kf_.m_uFixCount = c.fixes;
        kf_.m_prSvsUsed.Clear();
        for (int i = 0; i < c.used; i++) {
            kf_.m_prSvsUsed.Insert(uint32_t(i + 1));
            // Signal strengths are stored by satellite number less one, so entry i belongs to
            // satellite i + 1. Three of five at -155 dBm make the weak share 0.6.
            kf_.m_asSs[i] = int16_t(i < c.weak ? -155 : -140);
        }
        ZrPeMatrix12 before;
        // UpdateP works on m_P in place, so the matrix is copied first to have something to
        // compare with.
        before.Copy(kf_.m_P);
        ZrPeTestLog log;
        kf_.UpdateP();
        const double s = sqrt(kf_.m_P.E(1, 1) + kf_.m_P.E(3, 3) + kf_.m_P.E(5, 5) + kf_.m_P.E(7, 7));
        const double s0 = sqrt(before.E(1, 1) + before.E(3, 3) + before.E(5, 5) + before.E(7, 7));
        // The factor applies to sigmas, not variances. From four variances of 1 the sigma is 2, so
        // a target of 50 gives r = 25 and each of the four variances becomes 625, which adds up to
        // 2500 again.
        const double r = c.sigmaAfter ? c.sigmaAfter / s0 : 1.0;
        if (c.sigmaAfter) {
            EXPECT_NEAR(c.sigmaAfter, s, 1e-9);
        }
        const bool inflated[9] = {false, true, false, true, false, true, false, true, false};
        for (int i = 1; i <= 8; i++)
            for (int j = 1; j <= 8; j++) {
                // A term is scaled once for each of its two indices that is inflated: (1, 3) by r
                // squared, (1, 2) by r, (2, 4) not at all. This keeps P symmetric and the
                // correlations unchanged.
                double want = before.E(i, j) * (inflated[i] ? r : 1) * (inflated[j] ? r : 1);
                if (i == 6 && j == 6) want = fmax(want, 0.01438);
                // Neither floor is reached in this table: with fewer than ten fixes the smallest
                // inflated down variance is 625. The next test checks the floors themselves.
                if (i == 7 && j == 7 && c.fixes < 10) want = fmax(want, 100.0);
                EXPECT_NEAR(want, kf_.m_P.E(i, j), 1e-9 * fabs(want) + 1e-12) << i << "," << j;
            }
        EXPECT_EQ(c.sigmaAfter == 180,
                  log.Has("<SKFNAV> UpdateP: mp 1 fms  30.0 dop   6.0. cNumWeakPr 3 (5) sigma 180.0\n"))
            << log.Text();
        EXPECT_EQ(c.sigmaAfter != 0, log.Has("<SKFNAV> inflated P by")) << "RAIM alarm 1 logs the inflation";
    }
}

TEST_F(ResidTest, UpdatePFloorsAlways) {
    // Variances of 1e4 keep the sigma near 173 m, far above what a dop of 1 asks for, so no
    // inflation hides the effect of the floors.
    FillP(1e4);
    kf_.m_P.E(6, 6) = 1e-5;
    kf_.m_P.E(7, 7) = 4;
    kf_.m_fDop = 1;
    kf_.m_uFixCount = 9;
    kf_.UpdateP();
    EXPECT_EQ(0.01438, kf_.m_P.E(6, 6));
    EXPECT_EQ(100.0, kf_.m_P.E(7, 7));
    // The first call raised this term to 100, so it is put back to 4 before the call with ten
    // fixes.
    kf_.m_P.E(7, 7) = 4;
    kf_.m_uFixCount = 10;
    kf_.UpdateP();
    EXPECT_EQ(4.0, kf_.m_P.E(7, 7)) << "the down floor holds before the tenth fix only";
}

TEST_F(ResidTest, CovarianceReopens) {
    // Two separate reasons reopen P: more than 14 s without a fix, or at least two excluded
    // satellites that leave four or fewer of the full pseudoranges (6 - 2 = 4 does, 7 - 2 = 5 does
    // not). The second works at any age of the last fix, here 0 ms.
    struct Case {
        const char* what;
        uint8_t rare;
        uint32_t fixes;
        uint32_t sinceFixMs;
        int32_t mark;
        int excluded;
        int8_t fullPr;
        bool reopen;
    } cases[] = {
        {"long without a fix", 0, 0, 14001, 3, 0, 8, true},
        {"at the timeout", 0, 0, 14000, 3, 0, 8, false},
        {"rare-fix mode", 1, 0, 20000, 3, 0, 8, false},
        {"never reopened", 0, 0, 20000, 0, 0, 8, false},
        {"fixes counted", 0, 4, 20000, 3, 0, 8, false},
        {"two excluded leave 4", 0, 7, 0, 0, 2, 6, true},
        {"two excluded leave 5", 0, 7, 0, 0, 2, 7, false},
        {"one excluded is not enough", 0, 7, 0, 0, 1, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FillP(25);
        kf_.m_x[1] = 3;
        kf_.m_bRareFixMode = c.rare;
        kf_.m_uFixCount = c.fixes;
        kf_.m_uLastFixLms = kLms - c.sinceFixMs;
        kf_.m_iReopenMark = c.mark;
        kf_.m_fdeExcluded.Clear();
        for (int i = 0; i < c.excluded; i++) kf_.m_fdeExcluded.Insert(uint32_t(10 + i));
        kf_.m_counts.cFullPr = c.fullPr;
        kf_.CheckCovReopen();
        // 9e6 is the square of 3000 m.
        EXPECT_EQ(c.reopen, kf_.m_P.E(1, 1) == 9e6);
        EXPECT_EQ(c.reopen ? 0.0 : 3.0, kf_.m_x[1]);
        // The mark takes the fix count of the reopening. ScreenPrResidual compares the two and
        // screens nothing while they are equal, so a filter just reopened does not reject
        // pseudoranges.
        EXPECT_EQ(c.reopen ? int32_t(c.fixes) : c.mark, kf_.m_iReopenMark);
    }
}

TEST_F(ResidTest, WholeMillisecondsCarry) {
    // prMs holds the fraction of a millisecond and wholeMs the count. Going from 0.875 to 0.125 is
    // a step of -0.75, read as a wrap, so 70 becomes 71. Steps between 0.25 and 0.75 are ambiguous
    // and give -1, since one wrong millisecond is about 300 km of range. The limits use eighths
    // and quarters, which a double holds exactly.
    struct Case {
        const char* what;
        int32_t whole;  // recorded count
        double oldMs, newMs;
        uint32_t ageMs;
        float oscUncPpb;
        int32_t want;
    } cases[] = {
        {"no recorded count", -1, 0.3, 0.3, 1000, 100, -1},
        {"small step", 70, 0.30, 0.31, 1000, 100, 70},
        {"0.25 ms is carried", 70, 0.50, 0.75, 1000, 100, 70},
        {"0.5 ms is refused", 70, 0.25, 0.75, 1000, 100, -1},
        {"0.75 ms down wraps", 70, 0.875, 0.125, 1000, 100, 71},
        {"0.75 ms up wraps", 70, 0.125, 0.875, 1000, 100, 69},
        {"0.3 ms is refused", 70, 0.4, 0.1, 1000, 100, -1},
        {"wrap across the boundary", 70, 0.99, 0.01, 1000, 100, 71},
        {"60 s old, steady oscillator", 70, 0.3, 0.3, 60000, 100, 70},
        {"61 s old", 70, 0.3, 0.3, 61000, 100, -1},
        {"31 s old, poor oscillator", 70, 0.3, 0.3, 31000, 400, -1},
        {"30 s old, poor oscillator", 70, 0.3, 0.3, 30000, 400, 70},
    };
    const int sv = obs_[0].sv;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZrPeSvDoppler& d = sky_.msmt.GetSvDoppler(sv);
        d.wholeMs = c.whole;
        d.prMs = c.oldMs;
        d.timeTag = kLms;
        // The copy is taken after the recorded values are set, so the two records differ in
        // fraction and time tag alone.
        ZrPeSvDoppler fresh = d;
        fresh.prMs = c.newMs;
        fresh.timeTag = kLms + c.ageMs;
        kf_.m_fOscUncPpb = c.oscUncPpb;
        ZrPeTestLog log;
        EXPECT_EQ(c.want, kf_.CarryPrIntegerMs(fresh, sv));
        const double step = fabs(c.newMs - c.oldMs);
        // A count refused for its age returns -1 as well but does not log this message, so the log
        // tells the two reasons apart.
        EXPECT_EQ(step > 0.25 && step < 0.75 && c.whole != -1,
                  log.Has("<SKFNAV> delPrMs too large for SvId"));
    }
}

TEST_F(ResidTest, ConfidenceFromDegreesOfFreedom) {
    // Degrees of freedom are the pseudoranges plus the external location, plus the altitude once
    // counted, less the need: 9 - 4 = 5 before the second fix, 7 + 1 - 4 = 4 after it. Class 3
    // also takes tight convergence. With -1 the class is 1 only if the output is valid, this is
    // the second epoch and the external location is not trusted.
    struct Case {
        int8_t cPr, cLoc, cAl;
        uint32_t fixes;
        uint8_t tight, extLocRemoved, extLocTrusted, outputValid, secondEpochNow;
        int ndof;
        int32_t want;
    } cases[] = {
        // before the second fix the need is minPrForFixLow (4) and the altitude is not counted
        {9, 0, 1, 0, 0, 0, 0, 0, 0, 5, 2},
        {9, 0, 1, 0, 1, 0, 0, 0, 0, 5, 3},
        {7, 0, 1, 2, 0, 0, 0, 0, 0, 4, 2},  // after: need 5 - 1, altitude counted
        {5, 0, 0, 2, 0, 0, 0, 0, 0, 1, 1},
        {6, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2},
        {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
        {4, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0},  // the external location was removed
        {3, 0, 0, 0, 0, 0, 0, 1, 1, -1, 1},
        {3, 0, 0, 0, 0, 0, 1, 1, 1, -1, 0},
        {3, 0, 0, 0, 0, 0, 0, 0, 1, -1, 0},
        {3, 0, 0, 0, 0, 0, 0, 1, 0, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cPr " << int(c.cPr) << " ndof " << c.ndof);
        kf_.m_counts.cPr = c.cPr;
        kf_.m_counts.cLoc = c.cLoc;
        kf_.m_counts.cAl = c.cAl;
        kf_.m_uFixCount = c.fixes;
        kf_.m_bTightConvergeFlag = c.tight;
        kf_.m_bExtLocRemoved = c.extLocRemoved;
        kf_.m_bExtLocTrusted = c.extLocTrusted;
        kf_.m_bOutputValid = c.outputValid;
        kf_.m_uSecondEpochLms = c.secondEpochNow ? kLms : kLms - 1000;
        EXPECT_EQ(c.ndof, kf_.GetNdof());
        ZrPeTestLog log;
        EXPECT_EQ(c.want, kf_.GetConfidence());
        EXPECT_TRUE(log.Has("<SKFNAV> CONF: ndof ")) << log.Text();
        EXPECT_EQ(c.ndof < 0, log.Has("<SKFNAV> CONF neg: ndof -1\n"));
    }
}

TEST_F(ResidTest, FrequencyCalibrationGate) {
    // Quality and running are decided separately: a RAIM alarm or a loose variance clears the
    // quality while mode 3 still runs, and mode 1 in motion keeps the quality but does not run.
    struct Case {
        const char* what;
        int used;
        uint8_t mode;
        double pDrift, pDts, pNe;
        int32_t raim;
        double speed;
        uint8_t velValid, outValid;
        bool quality, runs;
    } cases[] = {
        {"mode 1 static", 5, 1, 0.05, 0.001, 100, 0, 0.5, 1, 1, true, true},
        {"mode 1 moving", 5, 1, 0.05, 0.001, 100, 0, 1.5, 1, 1, true, false},
        {"mode 1 drift too loose", 5, 1, 0.1, 0.001, 100, 0, 0.5, 1, 1, true, false},
        {"mode 2 never", 5, 2, 0.0, 0.001, 100, 0, 0.0, 1, 1, true, false},
        {"mode 3 driving", 5, 3, 5.0, 0.001, 100, 0, 30, 1, 1, true, true},
        {"mode 4 has no limits", 5, 4, 0.0, 0.001, 100, 0, 0.0, 1, 1, true, false},
        {"no valid velocity", 5, 3, 5.0, 0.001, 100, 0, 30, 0, 1, true, false},
        {"RAIM alarm: no quality", 5, 3, 5.0, 0.001, 100, 1, 30, 1, 1, false, true},
        {"time offset loose: no quality", 5, 3, 5.0, 0.02, 100, 0, 30, 1, 1, false, true},
        {"position loose: no quality", 5, 3, 5.0, 0.001, 10000, 0, 30, 1, 1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kf_.m_prSvsUsed.Clear();
        for (int i = 0; i < c.used; i++) kf_.m_prSvsUsed.Insert(uint32_t(i + 1));
        kf_.m_ucOscCalMode = c.mode;
        kf_.m_P.E(6, 6) = c.pDrift;
        kf_.m_P.E(8, 8) = c.pDts;
        // The north and east variances are judged by their sum, so each gets half of pNe.
        kf_.m_P.E(1, 1) = kf_.m_P.E(3, 3) = c.pNe / 2;
        kf_.m_iRaimAlarm = c.raim;
        kf_.m_sol.speed = c.speed;
        kf_.m_bVelValid = c.velValid;
        kf_.m_bOutputValid = c.outValid;
        // 7 is neither of the two values the gate writes, so a flag left untouched can be told
        // from one that was set or cleared.
        kf_.m_bCalQuality = 7;
        // An updated epoch 20 s after a loose calibration: only the gate decides whether the
        // calibration runs; in mode 3 a run leaves its offset pending for the oscillator.
        kf_.m_bUpdatedThisEpoch = 1;
        kf_.m_oscCal = {0, 1e6f, kLms - 20000, 0};
        const uint32_t runs = kf_.m_uFreqCalRuns;
        kf_.CheckFreqCalibration();
        EXPECT_EQ(c.quality, kf_.m_bCalQuality == 1);
        EXPECT_EQ(c.runs, kf_.m_uFreqCalRuns == runs + 1);
        EXPECT_EQ(c.runs, kf_.m_oscCal.lms == kLms) << "the calibration ran";
        EXPECT_EQ(c.runs && c.mode == 3, kf_.m_oscCal.pending == 1);
    }
    // Two satellites leave the gate alone; a filter without a state only clears the flag.
    kf_.m_prSvsUsed.Clear();
    kf_.m_prSvsUsed.Insert(1);
    kf_.m_prSvsUsed.Insert(2);
    kf_.m_bCalQuality = 7;
    kf_.CheckFreqCalibration();
    EXPECT_EQ(7, kf_.m_bCalQuality);
    kf_.m_prSvsUsed.Insert(3);
    kf_.m_bKfInitialized = 0;
    const uint32_t runs = kf_.m_uFreqCalRuns;
    kf_.CheckFreqCalibration();
    EXPECT_EQ(0, kf_.m_bCalQuality);
    EXPECT_EQ(runs, kf_.m_uFreqCalRuns);
}

TEST_F(ResidTest, ForgottenOscillatorStartsWithNoKnowledge) {
    sky_.asst.m_osc.m_iOffsetPpb = 150;
    sky_.asst.m_osc.m_iUncPpb = 50;
    kf_.Initialize();
    // One ppb of frequency is 0.299792458 m/s of clock drift, so 150 ppb is about 44.97 m/s.
    EXPECT_NEAR(150 * 0.299792458, kf_.m_x[5], 1e-9);
    kf_.ForgetOscOffset();
    // Initialize is what carries the forgotten offset into the state: drift 0 with a sigma of
    // 4000000 ppb, about 1.2 million m/s.
    kf_.Initialize();
    EXPECT_EQ(0.0, kf_.m_x[5]);
    const double sd = 4000000 * 0.299792458;
    EXPECT_NEAR(sd * sd, kf_.m_P.E(6, 6), 1e-6 * sd * sd);
}

TEST(ResidStats, MedianAndRoundedMean) {
    struct Case {
        std::vector<float> v;
        float median;
    } med[] = {
        {{4.0f}, 4.0f}, {{1.0f, 4.0f}, 2.5f}, {{9, 1, 5}, 5}, {{3, -1, 8, 2}, 2.5f}, {{5, 4, 3, 2, 1}, 3},
    };
    ZrPeMedian obj;
    ZrPeMedian* m = &obj;
    for (auto& c : med) {
        // Median sorts the caller's array in place from three values on, so it gets a copy. An
        // even count gives the mean of the middle two: -1, 2, 3, 8 gives 2.5.
        std::vector<float> v = c.v;
        EXPECT_EQ(c.median, m->Median(v.data(), int(v.size())));
        if (v.size() >= 3) {
            EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
        }
    }
    // Halves round away from zero on both sides: 1.5 gives 2 and -1.5 gives -2.
    struct Mean {
        std::vector<double> v;
        int32_t want;
    } mean[] = {
        {{2.5}, 3}, {{-2.5}, -3}, {{1, 2}, 2}, {{-1, -2}, -2}, {{1, 2, 2}, 2}, {{1.2, 1.2}, 1}, {{-0.4}, 0},
    };
    for (auto& c : mean) EXPECT_EQ(c.want, RoundedMean(int(c.v.size()), c.v.data()));
}

}  // namespace
