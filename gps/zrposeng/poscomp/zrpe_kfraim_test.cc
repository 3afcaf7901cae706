// RAIM over posterior residuals: the average with the external location counted twice,
// the limits on their edges, the smallest-residual guard, nothing to judge, a failed
// update, and the run of consecutive alarms.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "zrpe_test_log.h"
#include "zrpe_test_sky.h"

namespace {

// Each table row carries the filter state to set up and the verdict SkfRAIM must reach from it.
// The fixture's Run method copies only the inputs into the filter and calls SkfRAIM once; it never
// looks at the expected flag, ave and largest, so every test checks whichever results it cares
// about. State left in the filter by one Run carries into the next, which the tests of consecutive
// alarms rely on.
struct RaimCase {
    std::vector<double> res;
    bool ext;
    double extLat, extLon;
    uint32_t fixes;
    double pNE;  // north and east variance each, m^2
    bool updated;
    int32_t flag;
    double ave, largest;
};

class RaimTest : public ::testing::Test {
  protected:
    void Run(const RaimCase& c) {
        kf_.m_cNbSKFSats = int8_t(c.res.size());
        for (size_t i = 0; i < c.res.size(); i++) kf_.m_adSatPostRes[i] = c.res[i];
        kf_.m_bExtLocFlag = c.ext;
        kf_.m_adExtLocRes[0] = c.extLat;
        kf_.m_adExtLocRes[1] = c.extLon;
        kf_.m_uFixCount = c.fixes;
        kf_.m_P.InitZero(8, 8);
        kf_.m_P.E(1, 1) = kf_.m_P.E(3, 3) = c.pNE;
        kf_.m_bUpdated = c.updated;
        // Reference and previous position are made equal, so there is no position jump and the
        // verdict depends on the residuals, covariance and geometry alone.
        kf_.m_refLla = kf_.m_prevLla = {47.4, 8.5, 450};
        kf_.m_uConfig |= ZrPeKF::kCfgNoTerrainAid;
        kf_.m_dop.hdop = hdop_;
        kf_.SkfRAIM(1);
    }
    float hdop_ = 1.5f;
    ZrPeTestSky sky_;
    ZrPeKF& kf_ = sky_.kf;
};

TEST_F(RaimTest, Verdicts) {
    // The rows come in pairs around a limit. An average of exactly 100 passes and 100.02 alarms; a
    // largest residual of 200 passes and 200.01 alarms. In the settled rows the average is only
    // about 16.8, so -100.6 can alarm only through the smallest-residual check, which 10 fixes or
    // variances of 450 switch off.
    const RaimCase cases[] = {
        {{10, -20, 30, 5}, false, 0, 0, 0, 1e6, true, 0, 16.25, 30},
        {{100, 100, 100, 100, 100}, false, 0, 0, 0, 1e6, true, 0, 100, 100},
        {{100.05, 100.05, 100.05, 100.05, 99.9}, false, 0, 0, 0, 1e6, true, 1, 100.02, 100.05},
        {{200, 0, 0, 0, 0}, false, 0, 0, 0, 1e6, true, 0, 40, 200},
        {{200.01, 0, 0, 0, 0}, false, 0, 0, 0, 1e6, true, 1, 40.002, 200.01},
        // The external location counts twice: (9 + 12) / 5.
        {{3, 3, 3}, true, 12, 0, 0, 1e6, true, 0, 4.2, 12},
        {{3, 3, 3}, true, 0, 12, 0, 1e6, true, 0, 4.2, 12},
        // The smallest residual counts once the filter has settled.
        {{-100.4, 0, 0, 0, 0, 0}, false, 0, 0, 11, 100, true, 0, 100.4 / 6, 100.4},
        {{-100.6, 0, 0, 0, 0, 0}, false, 0, 0, 11, 100, true, 1, 100.6 / 6, 100.6},
        {{-100.6, 0, 0, 0, 0, 0}, false, 0, 0, 10, 100, true, 0, 100.6 / 6, 100.6},
        {{-100.6, 0, 0, 0, 0, 0}, false, 0, 0, 11, 450, true, 0, 100.6 / 6, 100.6},
        // A failed update is an alarm whatever the residuals.
        {{1, 1, 1, 1, 1}, false, 0, 0, 0, 1e6, false, 1, 1, 1},
    };
    for (const auto& c : cases) {
        // Starting with a raised flag and a run of 4 makes both outcomes visible: a pass must
        // clear the flag and the run, while an alarm must take the run to exactly 5.
        kf_.m_iRaimAlarm = 1;
        kf_.m_sRaimConsecAlarms = 4;
        ZrPeTestLog log;
        Run(c);
        EXPECT_EQ(c.flag, kf_.m_iRaimAlarm) << c.res[0] << " ext " << c.ext;
        EXPECT_NEAR(c.ave, kf_.m_sol.avgAbsRes, 1e-9) << c.res[0];
        EXPECT_NEAR(c.largest, kf_.m_sol.maxAbsRes, 1e-9) << c.res[0];
        EXPECT_EQ(c.flag == 1 ? 5 : 0, kf_.m_sRaimConsecAlarms) << c.res[0];
        EXPECT_EQ(c.ext ? 1 : 0, kf_.m_bExtMeasUsed);
        // A failed update raises the flag but must not be logged as large residuals.
        EXPECT_EQ(c.flag == 1 && c.updated, log.Has("ZR009 KF Large residuals")) << c.res[0];
        EXPECT_EQ(int8_t(c.res.size()), kf_.m_cRaimSats);
    }
}

// With residuals of 3 and an external offset of 12 the average is 4.2, far below the ordinary
// limits, so the alarm at an HDOP of 45.5 can only come from the external-location check.
// Satellite residuals of 0.1 do not trigger it even at that HDOP.
TEST_F(RaimTest, ExternalLocationSuspectedWithPoorGeometry) {
    const struct {
        float hdop;
        double satRes;
        int32_t flag;
    } cases[] = {{45.0f, 3, 0}, {45.5f, 3, 1}, {45.5f, 0.1, 0}};
    for (const auto& c : cases) {
        hdop_ = c.hdop;
        Run({{c.satRes, c.satRes, c.satRes}, true, 12, 0, 0, 1e6, true, c.flag, 0, 0});
        EXPECT_EQ(c.flag, kf_.m_iRaimAlarm) << c.hdop << " " << c.satRes;
    }
}

// With no residuals a clear flag becomes 2, which is neither pass nor alarm, and the run of 3 is
// neither extended nor reset.
TEST_F(RaimTest, NothingToJudgeLeavesTheRunAlone) {
    kf_.m_iRaimAlarm = 0;
    kf_.m_sRaimConsecAlarms = 3;
    Run({{}, false, 0, 0, 0, 1e6, true, 2, 0, 0});
    EXPECT_EQ(2, kf_.m_iRaimAlarm);
    EXPECT_EQ(3, kf_.m_sRaimConsecAlarms);
    // A flag already raised stays.
    kf_.m_iRaimAlarm = 1;
    Run({{}, false, 0, 0, 0, 1e6, true, 1, 0, 0});
    EXPECT_EQ(1, kf_.m_iRaimAlarm);
    EXPECT_EQ(3, kf_.m_sRaimConsecAlarms);
}

TEST_F(RaimTest, ConsecutiveAlarmsCount) {
    for (int i = 1; i <= 3; i++) {
        Run({{150, 150, 150, 150, 150}, false, 0, 0, 0, 1e6, true, 1, 150, 150});
        EXPECT_EQ(i, kf_.m_sRaimConsecAlarms);
    }
    Run({{1, 1, 1, 1, 1}, false, 0, 0, 0, 1e6, true, 0, 1, 1});
    EXPECT_EQ(0, kf_.m_sRaimConsecAlarms);
}

TEST_F(RaimTest, JumpWithThinGeometry) {
    kf_.m_ucMinPrForFix = 5;
    kf_.m_ucDynClass = 0;
    const RaimCase c = {{1, 1, 1, 1}, false, 0, 0, 31, 100, true, 0, 1, 1};
    Run(c);
    EXPECT_EQ(0, kf_.m_iRaimAlarm);
    // 31 m walking with four residuals and more than 30 fixes: the jump makes it bad.
    kf_.m_cNbSKFSats = 4;
    kf_.m_prevLla = {47.4, 8.5, 450};
    const ZrPeNed off = {31, 0, 0};
    zrpe_lla_add_ned(&kf_.m_refLla, &kf_.m_prevLla, &off);
    ZrPeTestLog log;
    // SkfRAIM is called directly because Run would set the reference back onto the previous
    // position and erase the 31 m offset.
    kf_.SkfRAIM(1);
    EXPECT_EQ(1, kf_.m_iRaimAlarm);
    EXPECT_TRUE(log.Has("SkfRAIM set BAD due to large jump"));
}

}  // namespace
