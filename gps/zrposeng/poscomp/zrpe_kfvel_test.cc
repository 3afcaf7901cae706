// The velocity filter's steps and the reported solution's propagation and smoothing, on
// the filter object with its state set by hand: the limits and floors at their edges.
#include <gtest/gtest.h>
#include <math.h>

#include "zrpe_test_log.h"
#include "zrpe_test_sky.h"

namespace {

const double kD2R = M_PI / 180.0;

class VelFilterTest : public ::testing::Test {
  protected:
    ZrPeTestSky sky_;
    ZrPeKF& kf_ = sky_.kf;
};

TEST_F(VelFilterTest, SpeedAndTrackFromAVelocity) {
    struct Case {
        double vn, ve, var;
        bool small;
        double speed;
        bool headingValid;
        double heading, headingVar;
        bool speedValid;
    } cases[] = {
        {3, 4, 1, false, 5, true, atan2(4.0, 3.0), 0.04, true},
        {0.6, 0.8, 1, false, 1, false, 0, 1000000, true},  // 1.0 m/s is not exceeded
        {0.6, 0.8, 1, true, 1, true, atan2(0.8, 0.6), (0.64 + 0.36) / 1.0, true},
        {-3, -4, 1, false, 5, true, atan2(-4.0, -3.0) + 2 * M_PI, 0.04, true},
        {3, 4, 200, false, 5, false, 0, 1000000, false},  // 400 (m/s)^2: neither
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vn << "," << c.ve << " small " << c.small);
        ZrPeLsVel v = {};
        v.vn = c.vn, v.ve = c.ve, v.varN = c.var, v.varE = c.var;
        ZrPeSpdTrk s;
        kf_.SpdTrkFromVel(&s, v, c.small);
        EXPECT_NEAR(s.speed, c.speed, 1e-12);
        EXPECT_EQ(s.speedValid, c.speedValid);
        EXPECT_EQ(s.headingValid, c.headingValid);
        EXPECT_NEAR(s.heading, c.heading, 1e-9);
        EXPECT_NEAR(s.headingVar, c.headingVar, 1e-9);
    }
}

TEST_F(VelFilterTest, AngleDiffWrapsAndLogsOutOfRangeInputs) {
    struct Case {
        double a, b, want;
        bool logged;
    } cases[] = {
        {0.1, 6.2, 0.1 - 6.2 + 6.28318530717958, false}, {-0.1, 0, -0.1, true},
        {6.2, 0.1, 6.2 - 0.1 - 6.28318530717958, false}, {3.0, 1.0, 2.0, false},
        {7.0, 0.5, 7.0 - 6.28318530717958 - 0.5, true},
    };
    for (const Case& c : cases) {
        ZrPeTestLog log;
        EXPECT_NEAR(AngleDiff(c.a, c.b), c.want, 1e-9) << c.a << " " << c.b;
        EXPECT_EQ(log.Has("AngleDiff: input out of range"), c.logged) << c.a << " " << c.b;
    }
}

TEST_F(VelFilterTest, SpeedCorrectionsAreLimitedByClassAndInterval) {
    struct Case {
        uint8_t cls;
        double z, dt, want;
    } cases[] = {
        {0, 13, 1.0, 12},    // walking: +3 over 1 s cut to +2
        {2, 18, 0.5, 12.5},  // driving: +8 over 0.5 s cut to 5 x 0.5
        {2, 18, 0.1, 18},    // below 0.2 s: not cut
        {2, 14, 1.0, 14},    // 4 m/s^2: within the limit
        {1, 0.1, 1.0, 0},    // city: below the zero threshold
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.cls) << " z " << c.z << " dt " << c.dt);
        kf_.m_ucDynClass = c.cls;
        kf_.m_uFixCount = 20;
        kf_.m_rt.speed = 10;
        kf_.m_rt.speedVar = 1e6;  // the gain is all but 1
        kf_.UpdateSpeed(c.z, 1e-9, 0.25, 0, c.dt);
        EXPECT_NEAR(kf_.m_rt.speed, c.want, 1e-5);
        EXPECT_LT(kf_.m_rt.speedVar, 1e-6);
    }
}

TEST_F(VelFilterTest, CityTrackCorrectionsAreDamped) {
    struct Case {
        double corrDeg, sigma, wantDeg;
    } cases[] = {
        {5, 0.2, 5 * 0.33},  // below 0.218 rad: a third
        {0.5, 0.2, 0.5},     // under 1 degree: undamped
        {20, 0.2, 20},       // larger than the limit
        {5, 0.3, 5},         // uncertain heading: undamped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.corrDeg << " deg sigma " << c.sigma);
        kf_.m_ucDynClass = 1;
        kf_.m_uFixCount = 20;
        kf_.m_rt.heading = 1.0;
        kf_.m_rt.headingVar = c.sigma * c.sigma;
        // R tiny: the gain is 1 and the correction the whole difference.
        const double got = kf_.UpdateTrack(1.0 + c.corrDeg * kD2R, 1e-12);
        EXPECT_NEAR(got / kD2R, c.wantDeg, 1e-6);
        EXPECT_NEAR(kf_.m_rt.heading, 1.0 + got, 1e-12);
    }
}

TEST_F(VelFilterTest, TrackSpeedNoiseAndPropagation) {
    kf_.m_ucDynClass = 0;
    kf_.m_ucLsVelStrong = 4;
    double qh, qs;
    kf_.GetTrackSpeedNoise(0.5, &qh, &qs);
    EXPECT_NEAR(qh, 0.8 * 0.8, 1e-12);
    EXPECT_NEAR(qs, 2.25, 1e-12);
    kf_.m_bMultipath = 1;
    kf_.GetTrackSpeedNoise(1, &qh, &qs);
    EXPECT_NEAR(qh, 0.16, 1e-12);
    ZrPeKF::ZrPeRtSol r = {};
    r.headingValid = 0;
    r.speedVar = 395;
    r.hsLms = 1000;
    kf_.PropagateTrackSpeedVar(&r, 1.0);
    EXPECT_EQ(r.headingVar, 1000000);
    EXPECT_EQ(r.speedVar, 404);
    EXPECT_EQ(r.speedValid, 0) << "400 (m/s)^2 ends the speed";
    EXPECT_EQ(r.hsLms, 2000u);
}

TEST_F(VelFilterTest, PropagationMovesAlongTheHeading) {
    ZrPeKF::ZrPeRtSol r = {};
    r.lat = 37.4, r.lon = 11.5, r.lms = 5000;
    r.headingValid = r.speedValid = 1;
    r.heading = M_PI / 2;  // east
    r.speed = 20;
    r.speedVar = 1;
    r.headingVar = 0.01;
    r.varN = r.varE = 4;
    r.estPosErr = 2;
    ZrPeTestLog log;
    kf_.PropPosWithTS(&r, 2.0);
    const ZrPeLla a = {37.4, 11.5, 0}, b = {r.lat, r.lon, 0};
    ZrPeNed d;
    zrpe_lla_diff_ned(&d, &b, &a, 0);  // the flat-earth form the move was made in
    EXPECT_NEAR(d.e, 40, 0.001);
    EXPECT_NEAR(d.n, 0, 0.001);
    EXPECT_EQ(r.lms, 7000u);
    EXPECT_NEAR(r.varN, 4 + 40 * 40 * 0.01, 1e-6);  // cross-track grows with the heading's
    EXPECT_NEAR(r.varE, 4 + 4, 1e-6);               // along-track with the speed's
    EXPECT_NEAR(r.estPosErr, sqrt(r.varN + r.varE), 1e-9);
    EXPECT_TRUE(log.Has("<SKFNAV_PropPosWithTS> tt:7000 dt:2.0"));
}

TEST_F(VelFilterTest, RotationToTheTrackFrameAndBack) {
    kf_.SetRtHeading(0.7);
    double cov[3] = {9, 4, 1.5};
    kf_.RotateHorizCov(1, cov);
    EXPECT_NEAR(cov[0] + cov[1], 13, 1e-9) << "the trace is kept";
    kf_.RotateHorizCov(-1, cov);
    EXPECT_NEAR(cov[0], 9, 1e-9);
    EXPECT_NEAR(cov[1], 4, 1e-9);
    EXPECT_NEAR(cov[2], 1.5, 1e-9);
    // Two equal observations of the same value: halfway, the variance halved.
    const double x[2] = {0, 0}, P[3] = {4, 4, 0}, z[2] = {2, -2}, R[3] = {4, 4, 0};
    double xo[2], Po[3];
    zrpe_update_2d(x, P, z, R, xo, Po);
    EXPECT_NEAR(xo[0], 1, 1e-12);
    EXPECT_NEAR(xo[1], -1, 1e-12);
    EXPECT_NEAR(Po[0], 2, 1e-12);
    EXPECT_NEAR(Po[2], 0, 1e-12);
}

TEST_F(VelFilterTest, MotionPredictionFloorsAndZeroSpeed) {
    struct Case {
        double speed, rawSpeed, A;
        uint32_t fixes;
        double wantX, wantAlong;
    } cases[] = {
        {10, 10, 2, 40, 10, 9.0},         // A + q = 2.2: raised to 9
        {10, 10, 20, 40, 10, 20.2},       // A + q above the floor
        {0.1, 0.1, 2, 40, 0, 2 / 100.0},  // raw speed below 0.277: zero motion
        {0.5, 0.5, 2, 40, 0.5, 2.2},      // slow but moving, 1 m/s not exceeded: no floor
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.speed << " m/s A " << c.A);
        kf_.m_uFixCount = c.fixes;
        kf_.m_iReopenMark = 0;
        kf_.SetRtHeading(0);
        ZrPeKF::ZrPeRtSol r = {};
        r.speed = c.speed, r.rawSpeed = c.rawSpeed, r.speedValid = 1, r.headingValid = 1;
        r.hcov[0] = c.A, r.hcov[1] = 3, r.hcov[2] = 0;
        ZrPeKF::Meas2 m;
        ASSERT_TRUE(kf_.MakeRtMotionMeas(r, 1.0, &m));
        EXPECT_NEAR(m.x[0], c.wantX, 1e-12);
        EXPECT_NEAR(m.P[0], c.wantAlong + (c.wantX == 0 ? 1e-12 : 0), 1e-9);
    }
    // Neither a speed nor zero motion: no prediction.
    ZrPeKF::ZrPeRtSol r = {};
    ZrPeKF::Meas2 m;
    EXPECT_FALSE(kf_.MakeRtMotionMeas(r, 1.0, &m));
    EXPECT_EQ(m.P[0], 1000000);
}

TEST_F(VelFilterTest, SmoothedAltitudeFollowsSlowlyOnceSettled) {
    kf_.m_bKfInitialized = 1;
    kf_.m_P.E(7, 7) = 400;
    struct Case {
        uint32_t fixes;
        double speed, move;
    } cases[] = {
        {40, 2, 2},       // 0.02 below 4.17 m/s
        {40, 10, 20},     // 0.2 above
        {40, 0.05, 0.2},  // 0.002 at rest
        {20, 2, 50},      // 0.5 while fewer than 31 fixes
        {3, 2, 100},      // restart
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fixes << " fixes at " << c.speed);
        kf_.m_uFixCount = c.fixes;
        kf_.m_dSmAlt = 250;
        kf_.m_uLastSmoothLms = 10000;
        kf_.m_rt.lms = 11000;
        kf_.m_rt.alt = 350;
        kf_.m_rt.speed = c.speed;
        kf_.m_rt.speedValid = 1;
        kf_.SmoothAltAndSpeed();
        EXPECT_NEAR(kf_.m_dSmAlt - 250, c.move, 1e-5);
        EXPECT_GE(kf_.m_dSmAltSigma, 3.0);
    }
}

TEST_F(VelFilterTest, HeadingHistoryNeedsThreeSteps) {
    ZrPeKF::ZrPeRtSol r = {};
    r.speed = 10;
    for (double& h : r.hist) h = -500;
    ZrPeSpdTrk sp = {};
    sp.headingValid = 1;
    const double headings[] = {1.0, 1.1, 1.2, 1.3, 1.4};
    int step = 0;
    for (double h : headings) {
        sp.heading = h;
        kf_.UpdateHeadingHistory(sp, true, &r, 4);
        if (++step < 4) {  // three steps after the first
            EXPECT_EQ(r.headingChange, 25.13274122871832) << step;
        }
    }
    EXPECT_GT(r.headingChange, 0.2);
    EXPECT_LT(r.headingChange, 0.35);
    // Too slow: emptied.
    r.speed = 3;
    kf_.UpdateHeadingHistory(sp, true, &r, 4);
    EXPECT_EQ(r.hist[1], -500.0);
    EXPECT_EQ(r.headingChange, 25.13274122871832);
}

TEST_F(VelFilterTest, HeadingSigmaFloorsAndTheTunnelExitBlend) {
    struct Case {
        double dhDeg;
        bool lsOk;
        int n;
        double R, wantDeg;
    } cases[] = {
        {50, true, 8, 100, 10.0 / 5},  // 10 degrees over n - 3
        {60.9, true, 8, 100, 10.0 / 5}, {61, true, 8, 100, 20.0 / 5},
        {30, true, 8, 100, 0},          {61, true, 4, 100, 20},  // four range rates: not divided
        {30, false, 8, 100, 20},  // without a solution: the change itself, capped at 20
        {10, false, 8, 100, 10},        {30, true, 8, 600, 30},  // a large residual: the whole change,
                                                                 // uncapped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.dhDeg << " deg, lsOk " << c.lsOk << ", " << c.n << " Rr, R " << c.R);
        EXPECT_NEAR(zrpe_heading_sigma_floor(c.dhDeg * kD2R, c.lsOk, c.n, c.R) / kD2R, c.wantDeg, 1e-6);
    }
    double speed = 10, var = 3;
    zrpe_blend_exit_speed(&speed, &var, 20, 1);
    EXPECT_NEAR(speed, 12.5, 1e-12);
    EXPECT_NEAR(var, 1.75, 1e-12);
}

}  // namespace
