// The host's external inputs against the filter: which are taken, which refused, and the
// record of the inputs used.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include "zrpe_test_log.h"
#include "zrpe_test_sky.h"

namespace {

const uint32_t kNow = 100000;

class ExtInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kf_.m_bKfInitialized = 1;
        kf_.m_uCurLms = kNow;
        // Over the sky's default site, which a terrain tile covers.
        kf_.m_dCurLat = kf_.m_refLla.lat = 37.4027;
        kf_.m_dCurLon = kf_.m_refLla.lon = 11.5336;
        ZrPeAltAsst t;
        ASSERT_TRUE(kf_.GetTerrainAltAsst(&t));
        terrain_ = t.alt;
        kf_.m_refLla.alt = terrain_;
        kf_.m_dEstPosErr = 10;
    }
    static void Set(ZrPeDrInputSlot* s, double v, double sigma, uint32_t age = 500) {
        s->value = v;
        s->sigma = sigma;
        s->lms = kNow - age;
    }
    ZrPeTestSky sky_;
    ZrPeKF& kf_ = sky_.kf;
    double terrain_ = 0;
};

TEST_F(ExtInputTest, HeadingSpeedAndTurnRateAcceptance) {
    struct Case {
        const char* name;
        int kind;  // 0 heading, 1 along-track speed, 2 turn rate, 3 cross-track speed
        double value, sigma;
        uint32_t age;
        bool filterKnows;
        bool usable;
        double stored;  // the heading kept, when usable
    } cases[] = {
        {"heading -10 is 350", 0, -10, 5, 500, false, true, 350},
        {"heading -400", 0, -400, 5, 500, false, false, 0},
        {"heading 730", 0, 730, 5, 500, false, false, 0},
        {"heading 360", 0, 360, 5, 500, false, true, 360},
        {"heading stale", 0, 90, 5, 1001, false, false, 0},
        {"heading no sigma", 0, 90, -1, 500, false, false, 0},
        {"heading 20 deg off the filter's", 0, 110, 2, 500, true, false, 0},
        {"heading 5 deg off, within 4 sigma of 3 deg", 0, 95, 2, 500, true, true, 95},
        {"speed sigma 0", 1, 10, 0, 500, false, false, 0},
        {"speed unknown to the filter", 1, 40, 0.1, 500, false, true, 0},
        {"speed 5 m/s off", 1, 15, 0.5, 500, true, false, 0},
        {"speed 1 m/s off, the 0.5 floor", 1, 11, 0.1, 500, true, true, 0},
        {"speed stale", 1, 10, 0.5, 1500, false, false, 0},
        {"turn rate 120", 2, 120, 1, 500, false, true, 0},
        {"turn rate -120", 2, -120, 1, 500, false, true, 0},
        {"turn rate 120.5", 2, 120.5, 1, 500, false, false, 0},
        {"cross-track speed", 3, 0.3, 0.1, 500, true, true, 0},
        {"cross-track speed stale", 3, 0.3, 0.1, 2000, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kf_.m_rt.headingValid = kf_.m_rt.speedValid = c.filterKnows;
        kf_.m_rt.heading = 90 * M_PI / 180;
        kf_.m_rt.headingVar = 0;
        kf_.m_rt.speed = 10;
        kf_.m_rt.speedVar = 0;
        ZrPeDrInputSlot* s = c.kind == 0   ? &kf_.m_drIn.heading
                             : c.kind == 1 ? &kf_.m_drIn.alongSpeed
                             : c.kind == 2 ? &kf_.m_drIn.turnRate
                                           : &kf_.m_drIn.crossSpeed;
        Set(s, c.value, c.sigma, c.age);
        s->usable = 1;  // left from the last epoch: every test starts by clearing it
        ZrPeTestLog log;
        if (c.kind == 0) kf_.CheckExtHeading(kNow);
        if (c.kind == 1) kf_.CheckExtAlongTrackSpeed(kNow);
        if (c.kind == 2) kf_.CheckExtTurnRate(kNow);
        if (c.kind == 3) kf_.CheckExtCrossTrackSpeed(kNow);
        EXPECT_EQ(s->usable, c.usable) << log.Text();
        if (c.kind == 0 && c.usable) {
            EXPECT_EQ(s->value, c.stored);
        }
    }
    // Before the filter is initialised nothing is taken.
    kf_.m_bKfInitialized = 0;
    Set(&kf_.m_drIn.turnRate, 10, 1);
    kf_.CheckExtTurnRate(kNow);
    EXPECT_EQ(kf_.m_drIn.turnRate.usable, 0);
}

TEST_F(ExtInputTest, AltitudeAgainstTerrainAndFilter) {
    struct Case {
        const char* name;
        double aboveTerrain, sigma;
        uint32_t age;
        uint8_t dynClass;
        double filterAbove;  // the filter's altitude above the terrain
        bool usable;
        const char* log;
    } cases[] = {
        {"on the terrain", 2, 10, 500, 1, 0, true, nullptr},
        {"800 m above, not driving: the filter decides", 800, 10, 500, 1, 800, true, "Ext altitude valid"},
        {"800 m above, the filter on the ground", 800, 10, 500, 1, 0, false, "Ext altitude invalid: diff"},
        {"800 m above while driving", 800, 10, 500, 2, 800, false, "while driving"},
        {"1000 m above", 1000, 10, 500, 1, 1000, false, "from the terrain"},
        {"200 m below", -200, 10, 500, 1, -200, false, "from the terrain"},
        {"stale after 180 s", 2, 10, 180001, 1, 0, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kf_.m_ucDynClass = c.dynClass;
        kf_.m_refLla.alt = terrain_ + c.filterAbove;
        Set(&kf_.m_drIn.altitude, terrain_ + c.aboveTerrain, c.sigma, c.age);
        ZrPeTestLog log;
        kf_.CheckExtAltitude(kNow);
        EXPECT_EQ(kf_.m_drIn.altitude.usable, c.usable) << log.Text();
        if (c.log) {
            EXPECT_TRUE(log.Has(c.log)) << log.Text();
        }
        if (c.age > 180000) {
            EXPECT_EQ(kf_.m_drIn.altitude.sigma, -1.0) << "a stale altitude is erased";
        }
    }
    kf_.m_bFlyingConfirmed = 1;
    Set(&kf_.m_drIn.altitude, terrain_, 10);
    kf_.CheckExtAltitude(kNow);
    EXPECT_EQ(kf_.m_drIn.altitude.usable, 0);
}

TEST_F(ExtInputTest, ExternalLocationPredicatesAndMeasurements) {
    ZrPeDrExtLoc& l = kf_.m_drIn.loc;
    const ZrPeNed off = {300, 400, 0};  // 500 m from the filter
    ZrPeLla at;
    zrpe_lla_add_ned(&at, &kf_.m_refLla, &off);
    l.lat = at.lat, l.lon = at.lon;
    struct Case {
        double major;
        uint8_t valid;
        int32_t conf;
        double factor;
        bool scaled, usable, trusted, far;
    } cases[] = {
        {20, 1, 3, 100, false, true, true, true},
        {20, 1, 1, 100, true, true, false, true},     // 100 x 20 = 2000 m: not far scaled
        {200, 1, 1, 100, false, true, false, false},  // above the 101 m cap
        {0, 1, 1, 100, false, true, false, false},    // a sigma of 0 is never far
        {-5, 1, 0, 100, false, true, true, false},
        {10000, 1, 3, 100, false, false, false, false},
        {20, 0, 3, 100, false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "major " << c.major << " conf " << c.conf);
        l.major = c.major;
        l.minor = c.major / 2;
        l.valid = c.valid;
        l.conf = c.conf;
        EXPECT_EQ(kf_.IsExtLocUsable(), c.usable);
        EXPECT_EQ(kf_.IsExtLocTrusted(), c.trusted);
        const bool far = kf_.IsExtLocFarFromFilter(c.factor, c.scaled);
        if (c.scaled) {
            EXPECT_FALSE(far);
        } else {
            EXPECT_EQ(far, c.far);
        }
        ZrPeSkfMeas lat, lon;
        EXPECT_EQ(kf_.PackExtLocLat(&lat), c.usable);
        EXPECT_EQ(kf_.PackExtLocLon(&lon), c.usable);
        if (c.usable) {
            EXPECT_EQ(lat.kind, SKF_MEAS_LATITUDE);
            EXPECT_EQ(lon.kind, SKF_MEAS_LONGITUDE);
            EXPECT_EQ(lat.value, l.lat);
            EXPECT_EQ(lat.sigma, l.minor);
            EXPECT_EQ(lon.sigma, l.major);
            EXPECT_EQ(lat.time, int32_t(kNow));
        }
    }
    // An assistance position waits for verification until the filter has a fresh fix.
    l.major = 50, l.valid = 1, l.conf = 2;
    kf_.m_uFixCount = 0;
    EXPECT_TRUE(kf_.NeedsExtLocVerification());
    EXPECT_FALSE(kf_.CanUseExtLoc());
    kf_.m_uFixCount = 5;
    kf_.m_bUpdatedThisEpoch = 1;
    kf_.m_uLastFixLms = kNow - 1000;
    EXPECT_FALSE(kf_.NeedsExtLocVerification());
    EXPECT_TRUE(kf_.CanUseExtLoc());
    EXPECT_TRUE(kf_.HasPositionInput());
    kf_.m_uLastFixLms = kNow - 14000;
    EXPECT_TRUE(kf_.NeedsExtLocVerification());
}

TEST_F(ExtInputTest, UsedInputRecord) {
    ZrPeKfExtInputRecord r;
    kf_.m_bExtInputsEnabled = 0;
    memset(&r, 0xAB, sizeof r);
    EXPECT_EQ(kf_.FillExtInputRecord(&r), 0);
    for (uint32_t w : r.w) EXPECT_EQ(w, 0u);
    kf_.m_bExtInputsEnabled = 1;
    EXPECT_EQ(kf_.FillExtInputRecord(&r), 1);
    EXPECT_EQ(r.w[0], 0x40u | 0x80 | 0x100 | 0x1000 | 0x4000) << "the always-set bits alone";
    ZrPeDrInputs& in = kf_.m_drIn;
    in.loc.valid = 1, in.loc.major = 30, in.loc.conf = 3, in.loc.alt = 123.7, in.loc.altUnc = 5;
    in.altitude.usable = 1, in.altitude.value = -12.9;
    in.heading.usable = 1, in.heading.value = 350.6;
    in.alongSpeed.usable = 1, in.alongSpeed.value = 14.5;
    in.turnRate.usable = 1, in.turnRate.value = -30.7;
    in.motionState = 6, in.turningState = 1, in.mountState = 2, in.calibrated = 1;
    EXPECT_EQ(kf_.FillExtInputRecord(&r), 1);
    EXPECT_EQ(r.w[0], 0x4u | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200 | 0x1000 | 0x2000 | 0x4000);
    EXPECT_EQ(r.w[1], 1u | (123u << 16));
    EXPECT_EQ(r.w[2], 3u);
    EXPECT_EQ(int16_t(r.w[3]), -12);
    EXPECT_EQ(r.w[4], 350u);
    EXPECT_EQ(r.w[5], 2u);
    EXPECT_EQ(r.w[6], 6u);
    EXPECT_EQ(r.w[7], 1u);
    EXPECT_EQ(r.w[8], 1u);
    float f;
    memcpy(&f, &r.w[9], sizeof f);
    EXPECT_EQ(f, 14.5f);
    EXPECT_EQ(r.w[10], 2u);
    EXPECT_EQ(r.w[11], 0u);
    EXPECT_EQ(r.w[13], 1u);
    EXPECT_EQ(int16_t(r.w[14]), -30);
    EXPECT_EQ(r.w[15], 2u);
}

}  // namespace
