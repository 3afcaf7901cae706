// The estimated accuracy: the covariance rule with its time-offset margins, the box of
// least-squares fixes against the reported position, a leave-one-out run on the synthetic
// sky, the skipped check and the degraded flag.
#include <gtest/gtest.h>
#include <math.h>

#include "zrpe_test_log.h"
#include "zrpe_test_sky.h"

namespace {

// Checks the accuracy estimate piece by piece on a fresh synthetic engine for each case. The
// covariance tests set m_bTightConvergeFlag so that ComputeEA skips the least-squares spread and
// its base rule can be read alone. The box tests call CheckLsqKfDiff and GetEalsFromBox with
// hand-placed corners and fixes, for which the reported position and error have to be set first.
// The leave-one-out test loads simulated observations and runs the real solves.
const uint32_t kLms = ZrPeTestSky::kRefLms + 20000;

// The last case shows the residuals winning: h = 4 gives 6, an average residual of 30 gives 45,
// and the larger one stands. In the third, 30 + 10 = 40 is no longer below 30, so six strong
// signals change nothing.
TEST(KfEa, CovarianceRuleAndTimeMargins) {
    const struct {
        double h, ave, dtVar;
        int strongSvs;
        double est;
    } cases[] = {
        {20, 5, 1e-8, 8, 30},   {20, 5, 2e-6, 8, 40}, {20, 5, 2e-6, 6, 40},
        {10, 5, 2e-6, 6, 32.5}, {10, 5, 2e-6, 7, 25}, {4, 30, 1e-8, 8, 45},
    };
    for (const auto& c : cases) {
        ZrPeTestSky sky;
        ZrPeKF& kf = sky.kf;
        kf.m_P.InitZero(8, 8);
        // Half of the squared error on each axis makes the root of their sum equal to h.
        kf.m_P.E(1, 1) = kf.m_P.E(3, 3) = c.h * c.h / 2;
        kf.m_P.E(8, 8) = c.dtVar;
        kf.m_sol.avgAbsRes = c.ave;
        for (int sv = 1; sv <= 8; sv++) {
            kf.m_prSvsUsed.Insert(uint32_t(sv));
            // One level lies above and one below the -143 that ComputeEA asks of a strong signal,
            // so strongSvs sets the count exactly.
            kf.m_asSs[sv - 1] = sv <= c.strongSvs ? -130 : -150;
        }
        kf.m_bTightConvergeFlag = 1;  // the covariance rule alone
        kf.ComputeEA();
        EXPECT_NEAR(c.est, kf.m_dEstPosErr, 1e-9) << c.h << " " << c.dtVar << " " << c.strongSvs;
        EXPECT_EQ(c.est >= 50.0, kf.m_bAccDegraded != 0);
    }
}

// The whole variance sits on one axis, so the estimate is 1.5 h: 49.99 m on one side of the limit
// and 50 m on the other.
TEST(KfEa, DegradedAtFiftyMetres) {
    for (double h : {49.99 / 1.5, 50.0 / 1.5}) {
        ZrPeTestSky sky;
        ZrPeKF& kf = sky.kf;
        kf.m_P.InitZero(8, 8);
        kf.m_P.E(1, 1) = h * h;
        kf.m_bTightConvergeFlag = 1;
        kf.ComputeEA();
        EXPECT_EQ(kf.m_dEstPosErr >= 50.0 - 1e-9, kf.m_bAccDegraded != 0) << kf.m_dEstPosErr;
    }
}

TEST(KfEa, BoxAgainstTheReportedPosition) {
    const ZrPeLla centre = {47.4, 8.5, 0};
    const struct {
        double halfDiag, centreOff, est;
        double result;
        uint8_t clamped;
    } cases[] = {
        {80, 300, 40, 80, 0},   // a wide box is its own answer
        {70, 300, 40, 300, 1},  // limit 2 * (70 + 40) = 220 m
        {70, 219, 40, 70, 0},  {50, 199, 10, 50, 0}, {50, 201, 10, 201, 1},
    };
    // The last two rows straddle the 200 m floor, since 2 * (50 + 10) is only 120. The row at 219
    // m stays just inside the limit of 220 m.
    for (const auto& c : cases) {
        ZrPeTestSky sky;
        ZrPeKF& kf = sky.kf;
        // A square with this half side has the wanted half diagonal: 70 gives sides of 99 m, a
        // diagonal of 140 m and a result of 70.
        const double half = c.halfDiag / sqrt(2.0);
        ZrPeLla a, b, rt;
        const ZrPeNed da = {-half, -half, 0}, db = {half, half, 0}, dr = {c.centreOff, 0, 0};
        zrpe_lla_add_ned(&a, &centre, &da);
        zrpe_lla_add_ned(&b, &centre, &db);
        // The reported position is moved north of the box centre, so centreOff is the distance
        // that the limit is compared with.
        zrpe_lla_add_ned(&rt, &centre, &dr);
        a.alt = b.alt = 0;
        kf.m_rtLat = rt.lat;
        kf.m_rtLon = rt.lon;
        kf.m_dEstPosErr = c.est;
        uint8_t clamped = 0;
        EXPECT_NEAR(c.result, kf.CheckLsqKfDiff(&clamped, a, b), 0.5) << c.halfDiag << " " << c.centreOff;
        EXPECT_EQ(c.clamped, clamped) << c.halfDiag << " " << c.centreOff;
    }
}

TEST(KfEa, OneBadFixIsLeftOutOfTheBox) {
    ZrPeTestSky sky;
    ZrPeKF& kf = sky.kf;
    const ZrPeLla c = {47.4, 8.5, 0};
    ZrPeLla fixes[5];
    const float errs[5] = {10, 10, 10, 10, 400};
    // The fixes lie on a north-south line. The four good ones span -5 to 5 m, half of which is the
    // expected 5; with the fifth the span would be 125 m and the result 62.5.
    const double north[5] = {0, 5, -5, 3, 120};
    for (int i = 0; i < 5; i++) {
        const ZrPeNed d = {north[i], 0, 0};
        zrpe_lla_add_ned(&fixes[i], &c, &d);
    }
    // The reported position sits on the good fixes, so the distance test does not replace the half
    // diagonal.
    kf.m_rtLat = c.lat;
    kf.m_rtLon = c.lon;
    uint8_t clamped = 0;
    EXPECT_NEAR(5.0, kf.GetEalsFromBox(&clamped, fixes, errs, 5, 400.0f), 0.01);
    // No error is below 5, so the box stays empty and the result is exactly zero.
    EXPECT_EQ(0.0, kf.GetEalsFromBox(&clamped, fixes, errs, 5, 5.0f));
}

TEST(KfEa, LeaveOneOutOnTheSky) {
    ZrPeTestSky sky;
    ZrPeKF& kf = sky.kf;
    const ZrPeTestTruth truth = {47.4, 8.5, 450.0, 0, 0, 0, 30000.0, 50.0};
    const auto obs = sky.Observe(truth, kLms, 5.0, 8);
    ASSERT_EQ(8u, obs.size());
    sky.Load(obs, kLms, 5.0, 0.1);
    for (const auto& o : obs) kf.m_prSvsUsed.Insert(uint32_t(o.sv));
    // The filter's point a little off the truth, as after an update.
    const ZrPeLla t = {truth.lat, truth.lon, truth.alt};
    // The horizontal offset is about 36 m, so the solves start from a point that is wrong by more
    // than the spread allowed below.
    const ZrPeNed off = {30, -20, 5};
    zrpe_lla_add_ned(&kf.m_refLla, &t, &off);
    kf.m_dBc = truth.bias + 40;
    kf.m_dDtsMs = 0;
    kf.m_dDtsSigmaUs = 1000;
    kf.m_counts.cPr = 8;
    kf.m_uFixCount = 5;
    kf.m_rtLat = truth.lat;
    kf.m_rtLon = truth.lon;
    kf.m_dEstPosErr = 10;
    uint8_t clamped = 0;
    // Eight candidates make nine solves, one with all of them and one without each.
    const double eals = kf.ComputeEAfromLS(&clamped);
    // Eight clean pseudoranges: the leave-one-out fixes agree within a few metres.
    EXPECT_GT(eals, 0.0);
    EXPECT_LT(eals, 15.0);
    // The reported position is the truth, so the centre of the box lies far inside the 200 m floor
    // and no clamp is due.
    EXPECT_EQ(0, clamped);
    // No spare measurement: the answer is the fixed 50 m.
    kf.m_counts.cPr = 4;
    kf.m_uFixCount = 0;
    EXPECT_EQ(50.0, kf.ComputeEAfromLS(&clamped));
}

// A variance of 100 is a sigma of 10 m, which the factor 1.5 makes 15; the time-offset variance
// stays zero and adds no margin.
TEST(KfEa, TightConvergenceSkipsTheCheck) {
    ZrPeTestSky sky;
    ZrPeKF& kf = sky.kf;
    kf.m_P.InitZero(8, 8);
    kf.m_P.E(1, 1) = 100;
    kf.m_bTightConvergeFlag = 1;
    ZrPeTestLog log;
    kf.ComputeEA();
    EXPECT_TRUE(log.Has("ComputeEA: Skip EALS"));
    EXPECT_NEAR(15.0, kf.m_dEstPosErr, 1e-9);
}

}  // namespace
