// The clock-bias wrap, the integer-millisecond residual test, the position-jump limits and
// the measurement minimums.
#include <gtest/gtest.h>
#include <math.h>

#include "zrpe_test_log.h"
#include "zrpe_test_sky.h"

namespace {

const double kMsM = 299792.458;

TEST(KfUpdate, ClockBiasWrap) {
    const struct {
        double bias;     // m
        double wrapped;  // m
        int32_t shift;   // ms moved to the time offset
    } cases[] = {
        {-1.0, kMsM - 1.0, -1},      {kMsM, 0.0, 1}, {kMsM * 3 + 5.0, 5.0, 3},
        {kMsM - 1.0, kMsM - 1.0, 0}, {0.0, 0.0, 0},  {-kMsM * 2 - 10.0, kMsM - 10.0, -3},
    };
    for (const auto& c : cases) {
        ZrPeTestSky sky;
        ZrPeKF& kf = sky.kf;
        kf.m_dBc = c.bias;
        kf.m_dDtsMs = 100;
        sky.msmt.GetSvDoppler(3).wholeMs = 70;
        sky.msmt.GetSvDoppler(9).wholeMs = -1;
        sky.msmt.GetSvDoppler(60).wholeMs = 68;
        kf.WrapClockBias();
        EXPECT_NEAR(c.wrapped, kf.m_dBc, 1e-6) << c.bias;
        EXPECT_DOUBLE_EQ(100.0 + c.shift, kf.m_dDtsMs) << c.bias;
        EXPECT_EQ(70 - c.shift, sky.msmt.GetSvDoppler(3).wholeMs) << c.bias;
        EXPECT_EQ(68 - c.shift, sky.msmt.GetSvDoppler(60).wholeMs) << c.bias;
        EXPECT_EQ(-1, sky.msmt.GetSvDoppler(9).wholeMs) << c.bias;
    }
}

TEST(KfUpdate, IntegerMillisecondResidual) {
    const struct {
        double residual;
        int kind;
        bool valid;
        uint32_t fixes;
        bool error;
    } cases[] = {
        {kMsM + 2999, 0, true, 1, true},  {kMsM - 2999, 0, true, 1, true}, {kMsM + 3000, 0, true, 1, false},
        {kMsM - 3000, 0, true, 1, false}, {kMsM, 2, true, 1, false},       {kMsM, 0, false, 1, false},
        {kMsM, 0, true, 0, false},        {NAN, 0, true, 1, false},
    };
    for (const auto& c : cases) {
        ZrPeTestSky sky;
        ZrPeKF& kf = sky.kf;
        kf.m_bKfValid = c.valid;
        kf.m_uFixCount = c.fixes;
        ZrPeSvDoppler& d = sky.msmt.GetSvDoppler(7);
        d.wholeMs = 72;
        d.flags.Insert(PR_SELECTED);
        ZrPeSkfMeas m = {};
        m.kind = c.kind;
        m.svId = 7;
        m.used = 1;
        EXPECT_EQ(c.error, kf.CheckIntegerMsError(&m, c.residual)) << c.residual << " " << c.kind;
        EXPECT_EQ(c.error ? 0 : 1, m.used);
        EXPECT_EQ(c.error ? -1 : 72, d.wholeMs);
        EXPECT_EQ(!c.error, d.flags.IsMember(PR_SELECTED));
    }
}

TEST(KfUpdate, PositionJumpLimits) {
    const struct {
        uint8_t dynClass;
        bool velValid;
        double speed, north;
        bool jump;
    } cases[] = {
        {0, false, 0, 29.9999, false}, {0, false, 0, 30.1, true},   {1, true, 0.5, 49.9999, false},
        {1, true, 0.5, 50.1, true},    {2, true, 1.0, 99.9, false}, {2, true, 1.0, 100.1, true},
        {1, false, 0.5, 99.0, false},
    };
    for (const auto& c : cases) {
        ZrPeTestSky sky;
        ZrPeKF& kf = sky.kf;
        kf.m_ucDynClass = c.dynClass;
        kf.m_bVelValid = c.velValid;
        kf.m_dSpeedOut = c.speed;
        kf.m_prevLla = {47.4, 8.5, 450};
        const ZrPeNed off = {c.north, 0, 0};
        zrpe_lla_add_ned(&kf.m_refLla, &kf.m_prevLla, &off);
        double d = -1;
        ZrPeTestLog log;
        EXPECT_EQ(c.jump, kf.isPosJumpDetected(&d)) << int(c.dynClass) << " " << c.north;
        EXPECT_NEAR(c.north, d, 0.01);
        EXPECT_EQ(c.jump, log.Has("isPosJumpDetected large jump"));
    }
}

TEST(KfUpdate, MeasurementMinimums) {
    ZrPeTestSky sky;
    ZrPeKF& kf = sky.kf;
    kf.m_ucMinPrForFix = 5;
    kf.m_ucMinPrForFixLow = 4;
    kf.m_counts.cPr = 6;
    kf.m_counts.cLoc = 1;
    kf.m_counts.cAl = 1;
    kf.m_uFixCount = 1;
    EXPECT_EQ(4, kf.GetMinMeasForFix());
    EXPECT_EQ(3, kf.GetSpareMeasCount());
    kf.m_uFixCount = 2;
    EXPECT_EQ(4, kf.GetMinMeasForFix());
    EXPECT_EQ(3, kf.GetSpareMeasCount());
    kf.m_uFixCount = 3;
    EXPECT_EQ(4, kf.GetSpareMeasCount());
    kf.m_counts.cPr = 0;
    kf.m_counts.cLoc = 0;
    kf.m_counts.cAl = 0;
    EXPECT_EQ(-4, kf.GetSpareMeasCount());
}

}  // namespace
