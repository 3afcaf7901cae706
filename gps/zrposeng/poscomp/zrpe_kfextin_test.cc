// The host's external inputs against the filter: which are taken, which refused, and the
// record of the inputs used.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>

#include "req_mgr/zrpe_fixstatus.h"
#include "req_mgr/zrpe_nmeagen.h"
#include "zrpe_test_log.h"
#include "zrpe_test_sky.h"

namespace {

const uint32_t kNow = 100000;

class ExtInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        kf_.m_bKfInitialized = 1;
        kf_.m_uCurLms = kNow;
        sky_.msmt.m_uMeasLms = kNow;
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
        kf_.m_uCurLms = kNow - 1000;  // the last update's: the measurements carry the epoch's
        EXPECT_EQ(kf_.PackExtLocLat(&lat), c.usable);
        EXPECT_EQ(kf_.PackExtLocLon(&lon), c.usable);
        if (c.usable) {
            EXPECT_EQ(lat.kind, SKF_MEAS_LATITUDE);
            EXPECT_EQ(lon.kind, SKF_MEAS_LONGITUDE);
            EXPECT_EQ(lat.value, l.lat);
            EXPECT_EQ(lat.sigma, l.minor);
            EXPECT_EQ(lon.sigma, l.major);
            EXPECT_EQ(lat.time, int32_t(kNow));
            EXPECT_EQ(lon.time, int32_t(kNow));
        }
        kf_.m_uCurLms = kNow;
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

// A location taken before the epoch is measured where it stands at the epoch: carried over its
// age along the reported track, or the dead-reckoned heading once the gyro is calibrated.
TEST_F(ExtInputTest, ExternalLocationCarriedToTheEpoch) {
    ZrPeDrExtLoc& l = kf_.m_drIn.loc;
    l.lat = kf_.m_refLla.lat, l.lon = kf_.m_refLla.lon;
    l.major = l.minor = 20, l.valid = 1, l.conf = 3;
    const ZrPeLla taken = {l.lat, l.lon, 0};
    struct Case {
        const char* name;
        int32_t age;  // ms before the epoch; below -kNow: a tag of 0 (none)
        uint8_t speedValid, headingValid, gyro;
        double north, east;  // m, where it is measured from where it was taken
    } cases[] = {
        {"992 ms old at 15 m/s east", 992, 1, 1, 0, 0, 14.88},
        {"1192 ms old", 1192, 1, 1, 0, 0, 17.88},
        {"on the gyro's heading (north)", 992, 1, 1, 1, 14.88, 0},
        {"taken at the epoch", 0, 1, 1, 0, 0, 0},
        {"no speed known", 992, 0, 1, 0, 0, 0},
        {"no heading known", 992, 1, 0, 0, 0, 0},
        {"no time tag", -int32_t(kNow), 1, 1, 0, 0, 0},
        {"12000 ms old", 12000, 1, 1, 0, 0, 0},
        {"tagged after the epoch", -300, 1, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kf_.m_rt.speed = 15, kf_.m_rt.speedVar = 0.01;
        kf_.m_rt.heading = 90 * M_PI / 180, kf_.m_rt.headingVar = 0.001;
        kf_.m_rt.speedValid = c.speedValid, kf_.m_rt.headingValid = c.headingValid;
        kf_.m_dr.gyroCalibrated = c.gyro;
        kf_.m_dr.headingDeg = 0;
        l.lms = c.age <= -int32_t(kNow) ? 0 : uint32_t(int32_t(kNow) - c.age);
        ZrPeSkfMeas lat, lon;
        ASSERT_TRUE(kf_.PackExtLocLat(&lat));
        ASSERT_TRUE(kf_.PackExtLocLon(&lon));
        const ZrPeLla at = {lat.value, lon.value, 0};
        ZrPeNed d;
        zrpe_lla_diff_ned(&d, &at, &taken, 0);
        EXPECT_NEAR(d.n, c.north, 0.01);
        EXPECT_NEAR(d.e, c.east, 0.01);
        EXPECT_EQ(lat.time, int32_t(kNow));
        EXPECT_EQ(lat.sigma, 20.0);
        EXPECT_EQ(l.lat, taken.lat) << "the location itself is kept as taken";
    }
    kf_.m_dr.gyroCalibrated = 0;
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

// The external location against the filter each epoch: its age, its growth without a fix,
// the 3-sigma test against the reported position carried to the epoch, flying.
TEST_F(ExtInputTest, ExternalLocationQualityEachEpoch) {
    ZrPeDr& d = kf_.m_drIn;
    sky_.msmt.m_uMeasLms = kNow;
    struct Case {
        const char* name;
        double north;  // m from the reported position
        double sigma;
        uint32_t age;  // ms
        int motion;
        bool extOnly, flying, fix;
        bool kept;
    } cases[] = {
        {"11999 ms old", 0, 20, 11999, 0, false, false, false, true},
        {"12000 ms old", 0, 20, 12000, 0, false, false, false, false},
        {"12000 ms old, no motion", 0, 20, 12000, 1, false, false, false, true},
        {"12000 ms old, frozen", 0, 20, 12000, 6, false, false, false, true},
        {"60 m off, sigma 20, error 5: the 4400 floor", 60, 20, 500, 0, false, false, true, true},
        {"210 m off: beyond 3 sigma of the floor", 210, 20, 500, 0, false, false, true, false},
        {"600 m off in external-only mode", 600, 20, 500, 0, true, false, true, false},
        {"500 m off in external-only mode: the 28000 floor", 500, 20, 500, 0, true, false, true, true},
        {"while flying", 0, 20, 500, 0, false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kf_.m_bFlyingConfirmed = c.flying;
        kf_.m_bExtOnly = c.extOnly;
        kf_.m_bOutputValid = c.fix;
        kf_.m_uFixCount = 0;
        kf_.m_rt.lat = kf_.m_refLla.lat, kf_.m_rt.lon = kf_.m_refLla.lon;
        kf_.m_rt.lms = kNow, kf_.m_rt.estPosErr = 5;
        kf_.m_rt.speedValid = 0;
        const ZrPeNed off = {c.north, 0, 0};
        ZrPeLla at;
        zrpe_lla_add_ned(&at, &kf_.m_refLla, &off);
        d.loc.lat = at.lat, d.loc.lon = at.lon;
        d.loc.major = d.loc.minor = d.loc.arrivedMajor = c.sigma;
        d.loc.valid = 1, d.loc.conf = 3;
        d.loc.lms = kNow - c.age;
        d.motionState = c.motion;
        kf_.ExtLocMeasQA();
        EXPECT_EQ(c.kept, kf_.IsExtLocUsable());
        if (!c.kept) {
            EXPECT_TRUE(c.fix || d.loc.major == 1000000.0) << "cleared";
        }
    }
    // Without a fix it grows with the speed over its age, up to 3 times its arrival sigma.
    kf_.m_bFlyingConfirmed = 0;
    kf_.m_bOutputValid = 0;
    kf_.m_uFixCount = 3;
    kf_.m_rt.speedValid = 1, kf_.m_rt.speed = 15;
    d.motionState = 0;
    d.loc.valid = 1, d.loc.major = d.loc.minor = d.loc.arrivedMajor = 20, d.loc.lms = kNow - 800;
    kf_.ExtLocMeasQA();
    EXPECT_DOUBLE_EQ(d.loc.major, 32.0);
    EXPECT_TRUE(kf_.IsExtLocUsable());
    for (int i = 0; i < 3; i++) kf_.ExtLocMeasQA();
    EXPECT_FALSE(kf_.IsExtLocUsable()) << "68 m after four epochs: more than 3 x 20 m";
    // Dropped after a fix it took part in; restored when only this epoch dropped it.
    d.loc.valid = 1, d.loc.major = d.loc.minor = d.loc.arrivedMajor = 20, d.loc.lms = kNow;
    kf_.m_ucExtLocDisp = 1;
    kf_.AfterFixHandOff();
    EXPECT_FALSE(kf_.IsExtLocUsable());
    EXPECT_EQ(kf_.m_ucExtLocDisp, 0);
    d.loc.valid = 1, d.loc.major = d.loc.minor = 20;
    kf_.InvalidateExtLoc();
    EXPECT_EQ(kf_.m_ucExtLocDisp, 2);
    d.loc.valid = 0;
    kf_.AfterFixHandOff();
    EXPECT_TRUE(kf_.IsExtLocUsable()) << "restored";
}

TEST_F(ExtInputTest, ExternalOnlyFlag) {
    ZrPeDr& d = kf_.m_drIn;
    d.loc.valid = 1, d.loc.major = d.loc.minor = 20, d.loc.conf = 3;
    struct {
        bool usable;
        int prs;
        uint8_t before, after;
    } cases[] = {{true, 0, 0, 1}, {true, 4, 1, 0}, {false, 0, 1, 1}, {false, 3, 1, 0}};
    for (const auto& c : cases) {
        d.loc.valid = c.usable;
        kf_.m_bExtOnly = c.before;
        kf_.UpdateExtOnlyFlag(c.prs);
        EXPECT_EQ(kf_.m_bExtOnly, c.after) << c.usable << " " << c.prs;
    }
}

// Dead reckoning's validity against its sensors: an outage of exactly 5 s keeps it, 5.1 s
// resets it; more than 10 s with both sensors calibrated clears the calibration.
TEST_F(ExtInputTest, SensorOutageResetsDeadReckoning) {
    ZrPeTestLog log;
    ZrPeDr& d = kf_.m_drIn;
    struct {
        double lastSample;  // s before the epoch
        bool valid, calibrated;
    } cases[] = {{5.0, true, true}, {5.1, false, true}, {10.5, false, false}};
    for (const auto& c : cases) {
        d.extDataSeen = 1;
        d.acc.calibrated = d.gyro.calibrated = d.headingCalibrated = d.calibrated = 1;
        kf_.m_bDrValid = 1;
        kf_.m_uFixCount = 1, kf_.m_uLastFixLms = kNow;
        for (ZrPeDrAxis& a : d.acc.ax) a.t = kNow / 1000.0 - c.lastSample;
        for (ZrPeDrAxis& a : d.gyro.ax) a.t = kNow / 1000.0 - c.lastSample;
        kf_.DrSupervise();
        EXPECT_EQ(c.valid, bool(kf_.m_bDrValid)) << c.lastSample;
        EXPECT_EQ(c.calibrated, d.acc.calibrated && d.gyro.calibrated) << c.lastSample;
    }
    EXPECT_TRUE(log.Has("<PosManagerKF> DR Validity Reset due to sensor outage > 5 seconds Outage = 5.1"));
    EXPECT_TRUE(log.Has("<PosManagerKF> DR Reset due to sensor outage > 10 seconds Outage = 10.5"));
    // A minute without a fix.
    d.acc.calibrated = d.gyro.calibrated = d.headingCalibrated = d.calibrated = 1;
    for (ZrPeDrAxis& a : d.acc.ax) a.t = kNow / 1000.0;
    for (ZrPeDrAxis& a : d.gyro.ax) a.t = kNow / 1000.0;
    kf_.m_uLastFixLms = kNow - 60001;
    kf_.DrSupervise();
    EXPECT_TRUE(log.Has("<PosManagerKF> G. RESET due no fix for > 60 seconds\n"));
    EXPECT_FALSE(d.headingCalibrated);
    EXPECT_EQ(kf_.m_ucDrMode, 3);
}

// The used-input record reaches the fix status and its HLA sentence.
TEST_F(ExtInputTest, UsedInputsInTheHlaSentence) {
    ZrPeDrInputs& in = kf_.m_drIn;
    in.loc.valid = 1, in.loc.major = 30, in.loc.conf = 3, in.loc.alt = 123.7, in.loc.altUnc = 5;
    in.heading.usable = 1, in.heading.value = 350.6;
    in.alongSpeed.usable = 1, in.alongSpeed.value = 14.5;
    in.motionState = 1;
    ZrPeKfExtInputRecord r;
    ASSERT_EQ(kf_.FillExtInputRecord(&r), 1);
    ZrPeSolution s;
    memset(&s, 0, sizeof s);
    memcpy(s.extInputs, r.w, sizeof s.extInputs);
    ZrPe_FixStatus fix;
    fix.SetPosition(s);
    char buf[ZRPE_NMEA_BUF];
    zrpe_nmeagen_hla(fix, buf, sizeof buf);
    const std::string hla(buf);
    EXPECT_NE(hla.find(",HLA,"), std::string::npos) << hla;
    EXPECT_NE(hla.find("L,3,Al,123,"), std::string::npos) << hla;
    EXPECT_NE(hla.find("H,350,"), std::string::npos) << hla;
    EXPECT_NE(hla.find("M,1,"), std::string::npos) << hla;
    EXPECT_NE(hla.find("S,14.5,"), std::string::npos) << hla;
}

}  // namespace

namespace {

// The external location's altitude as the altitude measurement: taken when it passes its test
// and no altitude measurement at least as good is at hand.
TEST_F(ExtInputTest, ExternalLocationAltitudeChoice) {
    struct Case {
        const char* name;
        double above;        // m above the terrain
        double altUnc;       // m
        double measSigma;    // m, the altitude measurement at hand; 0 none
        bool slotUsable;     // an external altitude already passed this epoch
        const char* logged;  // the line the choice logs; null none
        bool taken;
    } cases[] = {
        {"no measurement at hand", 5, 15, 0, false, "<SKFNAV><ALTLAB> Use ExtLoc Alt\n", true},
        {"a better measurement stays", 5, 15, 5, false, "<SKFNAV><ALTLAB> ExtLoc Alt", false},
        {"as good a measurement stays", 5, 15, 15, false, "<SKFNAV><ALTLAB> ExtLoc Alt", false},
        {"a worse measurement gives way", 5, 15, 50, false, "<SKFNAV><ALTLAB> Use ExtLoc Alt\n", true},
        {"far above the terrain", 1500, 15, 0, false, "<SKFNAV><ALTLAB> Disqualified ExtLoc Alt\n", false},
        {"without an altitude uncertainty", 5, -1, 0, false, "<SKFNAV><ALTLAB> Disqualified ExtLoc Alt\n",
         false},
        {"an altitude already usable", 5, 15, 0, true, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ZrPeTestLog log;
        ZrPeDr& d = kf_.m_drIn;
        d.loc.valid = 1, d.loc.major = d.loc.minor = 20, d.loc.conf = 3;
        d.loc.lat = kf_.m_refLla.lat, d.loc.lon = kf_.m_refLla.lon;
        d.loc.alt = terrain_ + c.above, d.loc.altUnc = c.altUnc, d.loc.lms = kNow - 300;
        d.altitude = ZrPeDrInputSlot();
        d.altitude.usable = c.slotUsable;
        kf_.m_altMeas.Clear();
        kf_.m_bAltMeasValid = 0;
        kf_.m_bExtAltInUse = 0;
        if (c.measSigma > 0) {
            kf_.m_altMeas.kind = SKF_MEAS_ALTITUDE;
            kf_.m_altMeas.value = terrain_;
            kf_.m_altMeas.sigma = c.measSigma;
            kf_.m_altMeas.used = kf_.m_altMeas.used2 = 1;
            kf_.m_bAltMeasValid = 1;
        }
        kf_.ChooseExtLocAlt();
        if (c.logged)
            EXPECT_TRUE(log.Has(c.logged)) << log.Text();
        else
            EXPECT_EQ(log.Text().find("<ALTLAB>"), std::string::npos) << log.Text();
        EXPECT_EQ(bool(kf_.m_bExtAltInUse), c.taken);
        EXPECT_EQ(bool(d.altitude.consumed), c.taken);
        if (c.taken) {
            EXPECT_TRUE(kf_.m_bAltMeasValid);
            EXPECT_EQ(kf_.m_altMeas.kind, SKF_MEAS_ALTITUDE);
            EXPECT_DOUBLE_EQ(kf_.m_altMeas.value, terrain_ + c.above);
            EXPECT_DOUBLE_EQ(kf_.m_altMeas.sigma, c.altUnc);
            EXPECT_EQ(kf_.m_altMeas.time, int32_t(kNow - 300));
            // It goes with the location.
            kf_.InvalidateExtLoc();
            EXPECT_FALSE(kf_.m_bAltMeasValid && kf_.m_altMeas.used);
        } else if (c.measSigma > 0) {
            EXPECT_DOUBLE_EQ(kf_.m_altMeas.sigma, c.measSigma) << "the measurement at hand stays";
        }
    }
}

// Dead reckoning's coupling counts only while dead reckoning is enabled: it has seen the host's
// sensors and the filter takes external inputs.
TEST_F(ExtInputTest, DeadReckoningCouplingActive) {
    struct {
        uint8_t seen, inputs, applied, want;
    } cases[] = {{1, 1, 1, 1}, {1, 1, 0, 0}, {0, 1, 1, 0}, {1, 0, 1, 0}};
    for (const auto& c : cases) {
        kf_.m_drIn.extDataSeen = c.seen;
        kf_.m_bExtInputsEnabled = c.inputs;
        kf_.m_bDrApplied = c.applied;
        EXPECT_EQ(kf_.IsDrCouplingActive(), c.want) << int(c.seen) << int(c.inputs) << int(c.applied);
    }
}

}  // namespace

namespace {

// With every satellite blocked, a trusted external location alone updates the filter, and the
// update steps the filter to the epoch's time (the filter's own time tag is the last update's);
// a location waiting for verification does not update it.
TEST_F(ExtInputTest, ExternalLocationAloneUpdatesTheFilter) {
    struct Case {
        int32_t conf;
        uint32_t fixCount;
        bool updated;
    } cases[] = {
        {3, 5, true},  {3, 0, true},  // before any fix
        {0, 5, true},                 // a source of 0 is trusted as well
        {2, 0, false},                // an assistance position is verified by a satellite fix first
        {1, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "conf " << c.conf << " fixes " << c.fixCount);
        SetUp();
        ZrPeTestLog log;
        sky_.msmt.m_uMeasLms = kNow;
        kf_.m_uCurLms = kNow - 1000;  // the last update's
        kf_.m_bKfValid = 1;
        kf_.m_uFixCount = c.fixCount;
        kf_.m_uLastFixLms = kNow - 20000;
        kf_.m_x[5] = 30.0;  // m/s of clock drift: the bias moves with the time step
        const double bc0 = kf_.m_dBc;
        for (int i = 0; i < 8; i++) kf_.m_P.E(i + 1, i + 1) = 400.0;
        ZrPeDrExtLoc& l = kf_.m_drIn.loc;
        const ZrPeNed off = {24, -32, 0};  // 40 m: inside the 3-sigma test
        ZrPeLla at;
        zrpe_lla_add_ned(&at, &kf_.m_refLla, &off);
        l.lat = at.lat, l.lon = at.lon;
        l.major = l.minor = l.arrivedMajor = 20;
        l.valid = 1, l.conf = c.conf, l.used = 0, l.lms = kNow - 500;
        kf_.PrepareExtLoc();
        const ZrPeLla locLla = {l.lat, l.lon, 0};
        kf_.SkfMgr();
        EXPECT_EQ(kf_.m_bUpdatedThisEpoch != 0, c.updated);
        EXPECT_EQ(bool(kf_.m_bExtLocFlag), c.updated);
        if (!c.updated) {
            EXPECT_TRUE(kf_.m_bVerifyExtLoc) << "still waiting for its verification";
            continue;
        }
        EXPECT_EQ(kf_.m_uCurLms, kNow) << "the update is at the epoch";
        EXPECT_NEAR(kf_.m_dBc - bc0, 30.0, 3.0) << "a second of clock drift";
        // Pulled toward the location: 400 m² (grown over the second) against 20 m squared,
        // more than half of the 40 m, not all of it.
        const ZrPeLla pos = {kf_.m_refLla.lat, kf_.m_refLla.lon, 0};
        const double left = zrpe_horizontal_distance(&pos, &locLla);
        EXPECT_GT(left, 1.0);
        EXPECT_LT(left, 20.0);
        // Its residuals: what is left north and east of the update.
        EXPECT_NEAR(hypot(kf_.m_adExtLocRes[0], kf_.m_adExtLocRes[1]), left, 0.5);
        EXPECT_GT(kf_.m_adExtLocRes[0], 0);
        EXPECT_LT(kf_.m_adExtLocRes[1], 0);
        // Once the epoch marks it used, the same location is not taken again.
        kf_.m_drIn.MarkExtLocUsed();
        kf_.PrepareExtLoc();
        sky_.msmt.m_uMeasLms = kNow + 1000;
        kf_.SkfMgr();
        EXPECT_FALSE(kf_.m_bUpdatedThisEpoch);
    }
}

}  // namespace

namespace {

// A fix without satellites stands on accepted speed and heading inputs (dead reckoning's
// calibrated heading counts as one) while its horizontal sigma is at most 400 m.
TEST_F(ExtInputTest, OutputValidWithoutSatellitesOnSpeedAndHeading) {
    struct Case {
        const char* name;
        bool speed, heading, gyro;
        double sigma;  // m, horizontal
        bool valid;
    } cases[] = {
        {"odometer and gyro heading", true, false, true, 300, true},
        {"odometer and host heading", true, true, false, 300, true},
        {"odometer alone", true, false, false, 300, false},
        {"gyro heading alone", false, false, true, 300, false},
        {"both, sigma 400 m", true, false, true, 400, true},
        {"both, sigma 401 m", true, false, true, 401, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kf_.m_bUpdatedThisEpoch = 1;
        kf_.m_prSvsUsed.Clear();
        kf_.m_rt.estPosErr = c.sigma;
        kf_.m_rt.varN = kf_.m_rt.varE = c.sigma * c.sigma / 2;
        kf_.m_drIn.alongSpeed.usable = c.speed;
        kf_.m_drIn.heading.usable = c.heading;
        kf_.m_drIn.headingCalibrated = c.gyro;
        kf_.SetOutputValidity();
        EXPECT_EQ(bool(kf_.m_rt.outputValid), c.valid);
        kf_.m_bUpdatedThisEpoch = 0;
        kf_.SetOutputValidity();
        EXPECT_FALSE(kf_.m_rt.outputValid) << "never without an update";
    }
}

// The fix's position-source flags: the satellites' count, the external location and its
// altitude.
TEST_F(ExtInputTest, PositionSourceFlags) {
    struct Case {
        const char* name;
        int sats;          // measured
        int used;          // of them, used
        bool extOnly;      // the epoch was solved on the external location alone
        bool locPacked;    // the external location went into the update
        bool extAlt;       // its altitude is usable
        int8_t cAl;        // an altitude measurement counted before the list was built
        uint8_t useFlags;  // from the fixes before
        uint32_t want;
    } cases[] = {
        {"satellites alone", 6, 6, false, false, false, 0, 0, 2},
        {"two satellites", 2, 2, false, false, false, 0, 0, 1},
        {"tunnel: the external location alone", 0, 0, true, true, false, 0, 1, 4},
        {"tunnel, with its altitude", 0, 0, true, true, true, 1, 1, 4 | 8},
        // Before the tunnel is seen nothing else measures the altitude: the location's own
        // altitude is taken while the list is built, after the count.
        {"tunnel, its altitude not counted", 0, 0, true, true, true, 0, 1, 4},
        // Weak measurements of blocked satellites, none used: the epoch is not the
        // location's alone, and too few satellites count.
        {"tunnel with weak measurements", 3, 0, false, true, false, 0, 1, 1 | 4},
        {"tunnel with weak measurements and the altitude", 3, 0, false, true, true, 1, 1, 1 | 4 | 8},
        {"satellites beside the external location", 6, 6, false, true, false, 0, 1, 2 | 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        kf_.m_uFixCount = 5;
        kf_.m_bUpdatedThisEpoch = 1;
        sky_.msmt.m_otMeasSvs.Clear();
        kf_.m_prSvsUsed.Clear();
        for (int sv = 1; sv <= c.sats; sv++) {
            sky_.msmt.m_otMeasSvs.Insert(uint32_t(sv));
            if (sv <= c.used) kf_.m_prSvsUsed.Insert(uint32_t(sv));
        }
        kf_.m_counts.cPr = int8_t(c.used);
        kf_.m_counts.cRr = 0;
        // The time offset counts whenever its sigma is small, satellites or not.
        kf_.m_counts.cTime = c.used == c.sats ? 0 : 1;
        kf_.m_bExtOnly = c.extOnly;
        kf_.m_extLoc.packed = c.locPacked;
        kf_.m_counts.cLoc = c.locPacked;
        kf_.m_drIn.altitude.usable = c.extAlt;
        kf_.m_drIn.altitude.fromExtLoc = c.extAlt;
        kf_.m_counts.cAl = c.cAl;
        kf_.m_ucUseFlags = c.useFlags;
        EXPECT_EQ(kf_.GetPosSrcFlags(0), c.want);
        if (c.locPacked) {
            EXPECT_EQ(kf_.m_ucUseFlags, 1) << "the next fix counts the location";
        }
    }
    // Without an update nothing.
    kf_.m_bUpdatedThisEpoch = 0;
    EXPECT_EQ(kf_.GetPosSrcFlags(0), 0u);
    // Asked only whether a location is at hand: a fresh one is, one over a second old is not.
    ZrPeDrExtLoc& l = kf_.m_drIn.loc;
    l.valid = 1, l.major = 20, l.lms = kNow - 1000;
    kf_.m_ucUseFlags = 0;
    EXPECT_EQ(kf_.GetPosSrcFlags(1), 0x10000u);
    l.lms = kNow - 1001;
    EXPECT_EQ(kf_.GetPosSrcFlags(1), 0u);
}

}  // namespace
