// Host sensor records: the sky's phone sensors (written by someone who has not read this
// reader) are taken whole, and records spoilt the ways a host can spoil them are refused
// without reading past their samples.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sensors.h"
#include "sky.h"
#include "sky_opts.h"
#include "zrpe_dr.h"
#include "zrpe_test_log.h"
#include "zrutl_slog_codec.h"

namespace {

// Track headings are kept in radians while dead reckoning's own heading is in degrees, so a track
// at 90 degrees is passed as 1.5708.
double kPiDeg(double d) {
    return d * 3.14159265358979 / 180.0;
}

// Splits the words at white space, applies each as one option of the simulated sky, then takes the
// sensor records the sky produces over the given seconds.
std::vector<gpssky::SensorRecord> SkyRecords(const std::string& words, double seconds) {
    gpssky::Options o;
    std::string err;
    std::istringstream in(words);
    // EXPECT and not ASSERT: gtest's fatal assertions return without a value and so compile only
    // in void functions. A refused option fails the test with its message, but the records are
    // still made.
    for (std::string w; in >> w;) EXPECT_TRUE(gpssky::apply_option(w, &o, &err)) << err;
    const gpssky::Sky sky(o);
    return gpssky::sensor_records(sky, seconds);
}

const char* kWords =
    "seed=5 sensors=1 extloc=5,20,3 route=37.4027,11.5336,250,15,2 route=37.4027,11.5404,250,15";

TEST(SensorRecords, TheSkysRecordsAreTakenWhole) {
    const std::vector<gpssky::SensorRecord> recs = SkyRecords(kWords, 12);
    ASSERT_GT(recs.size(), 30u);
    // This base holds only the scalar inputs and the location. It has no inertial axes, so types 0
    // to 5 are checked here for their decoding alone.
    ZrPeDrInputs in;
    // One counter for each type the reader may accept, 0 to 20. The ASSERT on the parse result
    // comes before the counting, so a refused record cannot index past the array.
    int types[21] = {};
    for (const gpssky::SensorRecord& r : recs) {
        const std::string b = r.encode();
        ASSERT_EQ(b.size(), size_t(ZrPeExtSensorData::kBytes));
        ZrPeExtSensorData d;
        ASSERT_EQ(ZRPE_SENS_OK, zrpe_ext_sensor_parse((const uint8_t*)b.data(), b.size(), &d)) << r.type;
        EXPECT_EQ(d.type, r.type);
        EXPECT_EQ(d.count, int16_t(r.s.size()));
        // The last sample's stamp shows that the whole run of samples was laid out right, not just
        // the header.
        EXPECT_EQ(d.samples[d.count - 1].ms, r.s.back().ms);
        ++types[d.type];
        in.SetSensorData(d, 5000);
        if (d.type == ZR_EXT_SENS_ALONG_TRACK_SPEED) {
            // The record carries this value as a 32-bit float, so the sky's double is narrowed
            // before the two are compared.
            EXPECT_FLOAT_EQ(float(in.alongSpeed.value), float(r.s.back().slot[0]));
            // Of several samples the input keeps the last, stamped with the time base plus its
            // milliseconds: a last stamp of 200 gives 5200.
            EXPECT_EQ(in.alongSpeed.lms, 5000u + uint32_t(r.s.back().ms));
        }
        if (d.type == ZR_EXT_SENS_LOCATION) {
            // The latitude travels as a 64-bit value and must come through without rounding to
            // float.
            EXPECT_DOUBLE_EQ(in.loc.lat, r.s.back().slot[0]);
            EXPECT_EQ(in.loc.conf, 3);
            // For source 3 the axes are floored at 3 m, so a smaller one cannot be stored.
            EXPECT_GE(in.loc.major, 3.0);
            EXPECT_TRUE(in.loc.valid);
        }
    }
    // The checks in the loop run only for types that turn up. These counts keep the test from
    // passing on a sky that sent none of them.
    for (int t = 0; t <= 5; t++) EXPECT_GT(types[t], 0) << "accelerometer and gyro axis " << t;
    EXPECT_GT(types[ZR_EXT_SENS_ALONG_TRACK_SPEED], 5);
    EXPECT_GE(types[ZR_EXT_SENS_LOCATION], 2);
    EXPECT_TRUE(in.extDataSeen);
}

// Writes the low byte first, as the record is little-endian. A negative value goes out in two's
// complement: -1 becomes FF FF.
void PutI16(std::string* b, size_t at, int v) {
    (*b)[at] = char(v & 0xFF);
    (*b)[at + 1] = char((v >> 8) & 0xFF);
}

// Each case takes a good record, spoils one thing in it and names the reason it must be refused
// for. The last case sends the record unspoilt, which shows that the base itself is accepted.
TEST(SensorRecords, SpoiltRecordsAreRefused) {
    const std::vector<gpssky::SensorRecord> recs = SkyRecords(kWords, 12);
    std::string acc, odo, loc;
    for (const gpssky::SensorRecord& r : recs) {
        // The first record of each kind is enough. The accelerometer one serves most cases, the
        // other two supply a 32-bit pair and a 64-bit position.
        if (r.type == 0 && acc.empty()) acc = r.encode();
        if (r.type == ZR_EXT_SENS_ALONG_TRACK_SPEED && odo.empty()) odo = r.encode();
        if (r.type == ZR_EXT_SENS_LOCATION && loc.empty()) loc = r.encode();
    }
    ASSERT_FALSE(acc.empty() || odo.empty() || loc.empty());
    const float nanf = std::numeric_limits<float>::quiet_NaN();
    const float inff = std::numeric_limits<float>::infinity();
    const double nand = std::numeric_limits<double>::quiet_NaN();
    // Byte offsets used by the cases: type at 0, month at 10, hour at 14, the UTC milliseconds at
    // 20, count at 28, samples from 30. A sample is a 2-byte stamp and nine 8-byte slots, 74
    // bytes, so 30 + 74 * 3 is the stamp of the fourth sample, and 30 + 74 * 16 gives the full
    // 1214.
    struct Case {
        const char* name;
        const std::string* base;
        // A plain function pointer takes only lambdas without captures. The cases that need the
        // local NaN or infinity therefore leave it null and are patched by name in the loop;
        // renaming one of them means changing its strcmp too.
        void (*spoil)(std::string*);
        size_t len;  // 0: the whole record
        int want;
    } cases[] = {
        {"count 17", &acc, [](std::string* b) { PutI16(b, 28, 17); }, 0, ZRPE_SENS_COUNT},
        {"count 32767", &acc, [](std::string* b) { PutI16(b, 28, 32767); }, 0, ZRPE_SENS_COUNT},
        {"count 0", &acc, [](std::string* b) { PutI16(b, 28, 0); }, 0, ZRPE_SENS_COUNT},
        {"count -1", &acc, [](std::string* b) { PutI16(b, 28, -1); }, 0, ZRPE_SENS_COUNT},
        {"type 21", &acc, [](std::string* b) { (*b)[0] = 21; }, 0, ZRPE_SENS_TYPE},
        {"type -1", &acc, [](std::string* b) { memset(&(*b)[0], 0xFF, 4); }, 0, ZRPE_SENS_TYPE},
        {"stamp 1000", &acc, [](std::string* b) { PutI16(b, 30, 1000); }, 0, ZRPE_SENS_STAMP},
        {"stamp -1", &acc, [](std::string* b) { PutI16(b, 30 + 74 * 3, -1); }, 0, ZRPE_SENS_STAMP},
        {"month 13", &acc, [](std::string* b) { PutI16(b, 10, 13); }, 0, ZRPE_SENS_DATE},
        {"month 0", &acc, [](std::string* b) { PutI16(b, 10, 0); }, 0, ZRPE_SENS_DATE},
        {"hour 25", &acc, [](std::string* b) { PutI16(b, 14, 25); }, 0, ZRPE_SENS_DATE},
        {"utc ms 1000", &acc, [](std::string* b) { PutI16(b, 20, 1000); }, 0, ZRPE_SENS_DATE},
        {"f32 NaN", &acc, nullptr, 0, ZRPE_SENS_VALUE},
        {"f32 inf", &odo, nullptr, 0, ZRPE_SENS_VALUE},
        {"f64 NaN latitude", &loc, nullptr, 0, ZRPE_SENS_VALUE},
        {"header only", &acc, nullptr, 30, ZRPE_SENS_SHORT},
        {"half the samples", &acc, nullptr, 607, ZRPE_SENS_SHORT},
        {"no header", &acc, nullptr, 10, ZRPE_SENS_SHORT},
        {"as sent", &acc, nullptr, 0, ZRPE_SENS_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Works on a copy, since several cases share one base record and must each start from it
        // unspoilt.
        std::string b = *c.base;
        if (c.spoil) c.spoil(&b);
        // The first sample starts at byte 30 with its stamp, so its first slot is at byte 32.
        if (!strcmp(c.name, "f32 NaN")) memcpy(&b[30 + 2], &nanf, 4);
        // The fifth slot of the first sample: 32 + 8 * 4 = 64. The value in the first slot stays
        // good, so the refusal must come from the second value this type reads.
        if (!strcmp(c.name, "f32 inf")) memcpy(&b[30 + 2 + 8 * 4], &inff, 4);  // the uncertainty
        if (!strcmp(c.name, "f64 NaN latitude")) memcpy(&b[30 + 2], &nand, 8);
        // Only len bytes exist: a copy of exactly that size, so that a read past it shows.
        const size_t len = c.len ? c.len : b.size();
        std::vector<uint8_t> heap(b.begin(), b.begin() + long(len));
        ZrPeExtSensorData d;
        // The added text names the reason that was wanted; gtest itself prints the code that came
        // back.
        EXPECT_EQ(c.want, zrpe_ext_sensor_parse(heap.data(), heap.size(), &d))
            << zrpe_ext_sensor_reason(c.want);
    }
    // The block's count is held to the records that arrived.
    struct Block {
        int16_t count;
        size_t bytes;
        // A record cut short does not count: 3 * 1214 - 1 = 3641 bytes hold two whole ones. A
        // count below what arrived is kept, and a negative one becomes 0.
        int want;
    } blocks[] = {{3, 3 * 1214, 3}, {5, 3 * 1214, 3}, {5, 3 * 1214 - 1, 2}, {-1, 1214, 0}, {0, 0, 0}};
    for (const Block& k : blocks) EXPECT_EQ(k.want, zrpe_ext_sensor_block_count(k.count, k.bytes)) << k.count;
}

// A record of one type built in the test: n samples with the given stamps and values.
ZrPeExtSensorData Record(int type, const std::vector<int>& ms, const std::vector<float>& v) {
    // The caller must give at most 16 stamps and at least as many values as stamps, as neither is
    // checked here.
    ZrPeExtSensorData d;
    // Zeroing leaves subKind at 0, which is not the 1 that announces a UTC stamp, and makes the
    // slots that are not filled below read as 0.
    memset(&d, 0, sizeof d);
    d.type = type;
    d.count = int16_t(ms.size());
    for (size_t k = 0; k < ms.size(); k++) {
        d.samples[k].ms = int16_t(ms[k]);
        // Puts a 32-bit float into the first slot only. This suits types whose main value is read
        // from there; a location needs its own slots filled.
        memcpy(d.samples[k].slot[0], &v[k], 4);
    }
    return d;
}

TEST(DeadReckoning, BatchStatistics) {
    ZrPeDr dr;
    // Types 0 to 2 are the accelerometer axes and 3 to 5 the gyro's, so type 3 lands in gyro.ax[0]
    // and type 1, further down, in acc.ax[1].
    dr.SetSensorData(Record(3, {500}, {2.5f}), 7000);
    EXPECT_DOUBLE_EQ(dr.gyro.ax[0].interval, 1.0) << "one sample: a mean interval of 1 s";
    EXPECT_EQ(dr.gyro.ax[0].var, 0.0);
    EXPECT_DOUBLE_EQ(dr.gyro.ax[0].value, 2.5);
    // 7000 ms plus the stamp of 500 ms, in seconds.
    EXPECT_DOUBLE_EQ(dr.gyro.ax[0].t, 7.5);
    // 990 then 5: 15 ms apart, across a second.
    dr.SetSensorData(Record(1, {990, 5}, {1.0f, 3.0f}), 7000);
    EXPECT_NEAR(dr.acc.ax[1].interval, 0.015, 1e-12);
    // The stamp of 5 belongs to the next second: 7000 + 1000 + 5 ms. Without the carry the time
    // would run backwards to 7.005.
    EXPECT_NEAR(dr.acc.ax[1].t, 8.005, 1e-9);
    EXPECT_DOUBLE_EQ(dr.acc.ax[1].value, 2.0);
    // The sample variance, divided by n - 1: the mean is 2, the squared deviations add up to 2,
    // and 2 / 1 = 2. Dividing by n would give 1.
    EXPECT_NEAR(dr.acc.ax[1].var, 2.0, 1e-6);
    EXPECT_TRUE(dr.acc.fresh && dr.gyro.fresh && dr.extDataSeen);

    // Type 20 is held between 0.01 and 9: 12 comes out as 9, 0.001 as 0.01, and 2.5 passes
    // unchanged. With no record the field keeps its -999.
    struct {
        bool given;
        float v;
        double want;
    } t20[] = {{false, 0, -999.0}, {true, 12.0f, 9.0}, {true, 0.001f, 0.01}, {true, 2.5f, 2.5}};
    for (const auto& c : t20) {
        // A new object for each case, so that one case's value cannot stand in for the next one's.
        ZrPeDr d2;
        if (c.given) d2.SetSensorData(Record(20, {0}, {c.v}), 1000);
        EXPECT_NEAR(d2.type20, c.want, 1e-7) << c.v;
    }
    // The barometer: 101325 Pa is 0 m, a lower pressure higher up.
    ZrPeDr d3;
    d3.SetSensorData(Record(6, {0}, {101325.0f}), 1000);
    EXPECT_NEAR(d3.baro.alt, 0.0, 1e-6);
    d3.SetSensorData(Record(6, {0}, {98362.0f}), 1000);
    // About 30 hPa below the reference pressure is close to 250 m in the standard atmosphere; 1 m
    // of tolerance leaves room for the formula's constants.
    EXPECT_NEAR(d3.baro.alt, 250.0, 1.0);
}

// The filter's track as it would stand on a straight road.
ZrPeDrTrack Straight(double headingRad, double speed, uint32_t ms) {
    // smoothChange stays 0 and the whole history holds one heading, so nothing in this track looks
    // like a turn.
    ZrPeDrTrack t;
    t.heading = t.smoothTrack = headingRad;
    for (double& h : t.hist) h = headingRad;
    t.speed = speed;
    t.trackVar = 0.001;
    // Standing still gives no track, as a velocity near zero has no direction. The next line then
    // makes the speed valid in both cases, so that rest is a known speed of 0 and not an unknown
    // one.
    t.trackValid = t.speedValid = t.trackFresh = speed > 0.5;
    t.speedValid = 1;
    t.goodEpochs = 10;
    t.trackMs = ms;
    return t;
}

// Six axes at rest: gravity along one accelerometer axis, small noise.
void FeedRest(ZrPeDr* dr, uint32_t lms, const double g[3], double gyroBias) {
    // Axes 0 to 2 get their share of gravity and 3 to 5 the gyro bias. The bias is the same on all
    // three gyro axes, so a test can expect it whichever axis turns out vertical.
    for (int a = 0; a < 6; a++) {
        std::vector<int> ms;
        std::vector<float> v;
        for (int k = 0; k < 16; k++) {
            ms.push_back(k * 20);
            // Eight samples up and eight down leave the mean at the given value, with a variance
            // of about 1.07e-4: a quiet sensor, but not one with zero noise.
            const double wiggle = (k % 2 ? 0.01 : -0.01);
            v.push_back(float(a < 3 ? g[a] + wiggle : gyroBias + wiggle));
        }
        // The last stamp is 15 * 20 = 300 ms, so the callers' Calibrate at lms + 400 comes after
        // the whole batch.
        dr->SetSensorData(Record(a, ms, v), lms);
    }
}

// The vertical axis is the one with most of gravity, and vSign is the sign of gravity along it.
// The magnitude cases sit close to half and twice of 9.8 squared (96.04): 48.01 is just under
// 48.02, 48.03 just over it, and 192.1 just over 192.08. Where calibration is refused, the axis
// and sign must keep their initial 0 and 1.
TEST(DeadReckoning, GravityAlignmentAndMount) {
    struct Case {
        const char* name;
        double g[3];
        int mount;
        bool calibrated;
        int vAxis;
        double vSign;
    } cases[] = {
        {"upright", {0, 0, -9.80665}, 0, true, 2, -1},
        {"on its side", {9.7, 0.3, 0.4}, 0, true, 0, 1},
        {"g^2 48.01", {0, 0, -sqrt(48.01)}, 0, false, 0, 1},
        {"g^2 48.03", {0, 0, -sqrt(48.03)}, 0, true, 2, -1},
        {"g^2 too large", {0, 0, -sqrt(192.1)}, 0, false, 0, 1},
        {"mount 1", {0, 0, -9.80665}, 1, false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZrPeDr dr;
        dr.mountState = c.mount;
        // Speed 0 and valid, with no track: the filter agrees that the device is at rest.
        const ZrPeDrTrack still = Straight(0, 0, 0);
        for (int s = 1; s <= 6; s++) {
            FeedRest(&dr, s * 1000, c.g, 0.3);
            dr.Calibrate(still, s * 1000 + 400);
        }
        // The "on its side" case expects the same axis and sign as an object that never aligned,
        // so this flag is what tells the two apart.
        EXPECT_EQ(c.calibrated, dr.acc.calibrated && dr.gyro.calibrated);
        EXPECT_EQ(c.vAxis, dr.vAxis);
        EXPECT_EQ(c.vSign, dr.vSign);
        if (c.calibrated) {
            // At rest the gyro's mean is its bias, so the 0.3 that was fed in must come back.
            EXPECT_NEAR(dr.gyro.ax[c.vAxis].bias, 0.3, 1e-5);
            // The scale brings the measured gravity to 9.8: for 9.7, 0.3, 0.4 the length is 9.713
            // and the scale 1.009.
            EXPECT_NEAR(dr.acc.ax[0].scale, 9.8 / sqrt(c.g[0] * c.g[0] + c.g[1] * c.g[1] + c.g[2] * c.g[2]),
                        1e-6);
            EXPECT_TRUE(dr.acc.still);
        }
    }
}

TEST(DeadReckoning, HighAccelerationsTiltTheDevice) {
    ZrPeTestLog log;
    ZrPeDr dr;
    const double g[3] = {0, 0, -9.80665};
    // Declared outside the loops because the rest, the straight run and the shaking follow one
    // another on a single clock.
    uint32_t s = 1;
    for (; s <= 6; s++) {
        FeedRest(&dr, s * 1000, g, 0.2);
        dr.Calibrate(Straight(0, 0, s * 1000), s * 1000 + 400);
    }
    ASSERT_TRUE(dr.gyro.calibrated);
    // A straight run calibrates the heading.
    for (; s <= 9 && !dr.calibrated; s++) {
        // The gyro still shows only its bias, so the device is not turning while the track runs
        // straight. At most three such epochs, 7 to 9, may pass before the heading must be
        // calibrated.
        FeedRest(&dr, s * 1000, g, 0.2);
        dr.Calibrate(Straight(1.0, 10, s * 1000), s * 1000 + 400);
    }
    ASSERT_TRUE(dr.calibrated);
    // The heading is taken from the track: 1 rad is 57.2958 degrees.
    EXPECT_NEAR(dr.headingDeg, 57.2958, 1e-3);
    EXPECT_TRUE(log.Has("<DRDEBUG> Calibration: History"));
    EXPECT_TRUE(log.Has("\tDR Calibrated\n"));
    // Shaken: two epochs are not yet a tilt, the third is.
    for (int k = 0; k < 3; k++, s++) {
        for (int a = 0; a < 3; a++) {
            std::vector<int> ms;
            std::vector<float> v;
            // The samples average 0 with a variance of 153.6, so the shaking shows in the spread
            // of the batch and not in its mean.
            for (int i = 0; i < 16; i++) ms.push_back(i * 20), v.push_back(i % 2 ? 12.0f : -12.0f);
            dr.SetSensorData(Record(a, ms, v), s * 1000);
        }
        dr.Calibrate(Straight(1.0, 10, s * 1000), s * 1000 + 400);
        // True for k = 0 and 1, false for k = 2: one or two rough epochs must not throw a
        // calibration away.
        EXPECT_EQ(k < 2, bool(dr.calibrated)) << k;
    }
    EXPECT_TRUE(log.Has("<DRDEBUG> TILT - Device moved - High accelerations\n"));
    EXPECT_FALSE(dr.acc.calibrated || dr.gyro.calibrated || dr.headingCalibrated);
    // The report follows at once with the bell.
    EXPECT_TRUE(log.Has("\aTILT!!!\n"));
    EXPECT_EQ(dr.status, 0) << "reported, then cleared";
    EXPECT_TRUE(dr.reportPending);
    // A motion-state input of 3 or 5 moves it too.
    ZrPeDr d2;
    // Calibrate stays quiet until sensor data has been seen. No record is fed here, so the flag is
    // set by hand, as are the calibrations that the motion state is to undo.
    d2.extDataSeen = 1;
    d2.acc.calibrated = d2.gyro.calibrated = d2.headingCalibrated = 1;
    d2.motionState = 5;
    d2.Calibrate(Straight(0, 0, 0), 1000);
    EXPECT_TRUE(log.Has("<DRDEBUG> Device moved due to change in motion state input.\n"));
}

TEST(DeadReckoning, NothingBeforeSensorDataAndTheReportCountsDown) {
    ZrPeTestLog log;
    ZrPeDr dr;
    // These twenty epochs come before any sensor data and must not use up the countdown: the
    // report still takes the full fifteen epochs after extDataSeen is set.
    for (uint32_t s = 1; s <= 20; s++) dr.Calibrate(Straight(0, 0, s * 1000), s * 1000);
    EXPECT_FALSE(log.Has("DR NOT CALIBRATED"));
    dr.extDataSeen = 1;
    // One epoch short of the countdown's initial 15, so still silent; the call after this loop is
    // the fifteenth.
    for (uint32_t s = 1; s <= 14; s++) dr.Calibrate(Straight(0, 0, s * 1000), s * 1000);
    EXPECT_FALSE(log.Has("DR NOT CALIBRATED"));
    dr.Calibrate(Straight(0, 0, 15000), 15000);
    EXPECT_TRUE(log.Has("\aDR NOT CALIBRATED\n"));
    const std::string& t = log.Text();
    // The line with the bell contains the same words as the plain one, so one search finds both
    // and the count is 2.
    int said = 0;
    for (size_t at = t.find("DR NOT CALIBRATED\n"); at != std::string::npos;
         at = t.find("DR NOT CALIBRATED\n", at + 1))
        ++said;
    EXPECT_EQ(said, 2) << "with the bell, then without";
}

TEST(DeadReckoning, HeadingResetAfter120sWithoutTrack) {
    ZrPeTestLog log;
    ZrPeDr dr;
    // Flags set by hand put the object in the calibrated state without a drive, so that
    // UpdateNoMotion can be tested alone.
    dr.acc.calibrated = dr.gyro.calibrated = dr.headingCalibrated = dr.calibrated = 1;
    dr.lastTrackMs = 10000;
    dr.headingDeg = 90;
    ZrPeDrTrack t = Straight(kPiDeg(90), 10, 10000);
    // Without a valid track lastTrackMs is not renewed and the gap keeps growing from 10000.
    t.trackValid = 0;
    t.smoothChange = 1.0;  // turning: no mismatch test
    struct {
        uint32_t at;
        bool reset;
    } steps[] = {{60000, false}, {130000, false}, {130001, true}};
    // The steps build on one another and must stay in rising time. The limit is exclusive: 130000
    // - 10000 is exactly 120 s and keeps the heading, one millisecond more resets it.
    for (const auto& c : steps) {
        t.trackMs = c.at;
        dr.UpdateNoMotion(t);
        EXPECT_EQ(c.reset, !dr.headingCalibrated) << c.at;
    }
    EXPECT_TRUE(
        log.Has("<DRDEBUG> Heading Reset - too long without valid KF Track - Last meas 10000 current TS time "
                "130001\n"));
    // The status is still there because only UpdateNoMotion has run; the report that clears it
    // comes with Calibrate.
    EXPECT_EQ(dr.status, 1);
}

TEST(DeadReckoning, TrackUpdateAndMismatch) {
    ZrPeTestLog log;
    ZrPeDr dr;
    dr.acc.calibrated = dr.gyro.calibrated = dr.headingCalibrated = dr.calibrated = 1;
    dr.headingDeg = 92;
    // P00 is ten times the track's variance below, so a plain Kalman update gives the track a
    // weight of 1e-3 / 1.1e-3 = 0.91 and takes 92 to about 90.2, inside the two bounds.
    dr.P00 = 1e-3;
    ZrPeDrTrack t = Straight(kPiDeg(90), 10, 5000);
    t.trackVar = 1e-4;
    dr.UpdateNoMotion(t);
    EXPECT_LT(dr.headingDeg, 90.5) << "the track pulls the heading";
    EXPECT_GT(dr.headingDeg, 89.9);
    // The time of the track and not of the call is kept; the 120 s limit is measured from it.
    EXPECT_EQ(dr.lastTrackMs, 5000u);
    EXPECT_TRUE(dr.headingCalibrated);
    // 40 degrees off a straight track: reset with status 2.
    dr.headingDeg = 130;
    t.trackFresh = 0;
    dr.UpdateNoMotion(t);
    EXPECT_TRUE(log.Has("<DRDEBUG> dDelTr smoothTrackCartesianRad DRHeading"));
    // A mismatch throws out the gyro calibration along with the heading, since a wrong bias or
    // axis may be what drove the heading off.
    EXPECT_FALSE(dr.headingCalibrated || dr.gyro.calibrated);
    EXPECT_EQ(dr.status, 2);
}

TEST(DeadReckoning, HeadingPropagation) {
    ZrPeDr dr;
    dr.gyro.calibrated = 1;
    dr.vAxis = 2;
    // Gravity along the negative axis reverses the gyro's sense, so a reading of -3 raises the
    // heading.
    dr.vSign = -1;
    dr.headingDeg = 10;
    dr.gyro.ax[2].value = -3.0;  // turning right at 3 deg/s
    const ZrPeDrTrack t = Straight(0, 10, 0);
    // Each call stands for one epoch of a second: 10 + 5 * 3 = 25 degrees.
    for (int i = 0; i < 5; i++) dr.PropagateHeading(t);
    EXPECT_NEAR(dr.headingDeg, 25.0, 1e-9);
    // The heading's variance grows with each step that has no track update, here by about 8.44e-6,
    // to 1.42e-4 after five.
    EXPECT_NEAR(dr.P00, 1e-4 + 5 * 8.44e-6, 1e-5);
    // Held while standing still long enough and slow.
    dr.noMotion = 10;
    dr.motionState = 1;
    ZrPeDrTrack slow = Straight(0, 0, 0);
    // The gyro value is still -3, so without the hold the heading would move on to 28.
    dr.PropagateHeading(slow);
    EXPECT_NEAR(dr.headingDeg, 25.0, 1e-9);
}

// Dead reckoning driven by the sky's phone sensors along its drive, the filter's track
// taken from the sky's own motion, epoch by epoch as the filter calls it.
struct SkyDrive {
    gpssky::Options o;
    std::unique_ptr<gpssky::Sky> sky;
    std::unique_ptr<gpssky::SensorStream> stream;
    ZrPeDr dr;
    // Kept from one epoch to the next: the history and smoothChange build on earlier epochs, and
    // while the track is gone heading and hist keep their last values.
    ZrPeDrTrack tr;
    // The defaults lie far beyond the end of a drive, so there is no outage unless a test sets
    // them.
    double trackGoneFrom = 1e9, trackGoneTo = 1e9;  // s: no valid track, as in an outage
    struct Epoch {
        double t, truthHeading, speed;  // s, deg, m/s
        double heading;                 // dead reckoning's, deg
        bool calibrated;
        double bias;  // the vertical gyro's
        int vAxis;
        double vSign;
    };
    // One entry a second from second 1, so the epoch at second s is at index s - 1.
    std::vector<Epoch> epochs;

    explicit SkyDrive(const std::string& words) {
        std::string err;
        std::istringstream in(words);
        for (std::string w; in >> w;) EXPECT_TRUE(gpssky::apply_option(w, &o, &err)) << err;
        sky = std::make_unique<gpssky::Sky>(o);
        stream = std::make_unique<gpssky::SensorStream>(*sky);
    }
    // The ASSERT in here only leaves this function. Callers wrap it in ASSERT_NO_FATAL_FAILURE, or
    // they would go on with a drive cut short.
    void Run(double untilS) {
        std::vector<gpssky::SensorRecord> recs;
        // Negative means no heading yet, so the first change counts as 0.
        double prevHeading = -1;
        for (int s = 1; s <= int(untilS); s++) {
            const uint32_t lms = uint32_t(s) * 1000;
            recs.clear();
            stream->run_to(s, &recs);
            for (const gpssky::SensorRecord& r : recs) {
                const std::string b = r.encode();
                ZrPeExtSensorData d;
                ASSERT_EQ(ZRPE_SENS_OK, zrpe_ext_sensor_parse((const uint8_t*)b.data(), b.size(), &d));
                // The records just drawn belong to the second that ends at lms, and their stamps
                // count from its start.
                dr.SetSensorData(d, lms - 1000);
            }
            gpssky::Motion m;
            sky->motion(s, &m);
            // The filter's track: the sky's, once moving; the history newest first.
            const bool moving = m.speed > 1.0 && (s < trackGoneFrom || s >= trackGoneTo);
            tr.speed = m.speed;
            // The speed stays valid at a stop and in an outage; only the track goes.
            tr.speedValid = 1;
            tr.trackValid = tr.trackFresh = moving;
            tr.trackVar = 0.0003;
            tr.trackMs = lms;
            if (moving) {
                tr.heading = m.heading;
                // Shifts from the oldest end, so that each value is copied before it is
                // overwritten.
                for (int i = 3; i > 0; i--) tr.hist[i] = tr.hist[i - 1];
                tr.hist[0] = m.heading;
                // remainder folds the step across north: from 6.2 to 0.1 rad is a change of 0.18
                // and not 6.1.
                const double d = prevHeading < 0 ? 0 : fabs(remainder(m.heading - prevHeading, 2 * M_PI));
                // A fading sum: after a step of 0.4 rad it runs 0.4, 0.2, 0.1, so the track counts
                // as turning for a few epochs after a corner.
                tr.smoothChange = 0.5 * tr.smoothChange + d;
                tr.smoothTrack = m.heading;
                tr.goodEpochs++;
                prevHeading = m.heading;
            } else if (m.speed > 1.0) {
                // No track of its own: the filter's heading is dead reckoning's.
                tr.smoothTrack = dr.headingDeg / 180 * M_PI;
                // The smoothed track now equals dead reckoning's own heading and looks straight,
                // so the mismatch test compares the heading with itself, and in an outage only the
                // 120 s limit is left to reset it.
                tr.smoothChange = 0;
            }
            // The flag is read again before the next call because UpdateNoMotion may have reset
            // the heading, and a heading just thrown out must not be propagated. Calibrate comes
            // last and may start a new one in the same epoch.
            if (dr.headingCalibrated) dr.UpdateNoMotion(tr);
            if (dr.headingCalibrated) dr.PropagateHeading(tr);
            dr.Calibrate(tr, lms);
            epochs.push_back({double(s), m.heading * 180 / M_PI, m.speed, dr.headingDeg, bool(dr.calibrated),
                              dr.gyro.ax[dr.vAxis].bias, dr.vAxis, dr.vSign});
        }
    }
    void Print() const {
        for (const auto& e : epochs)
            printf("t %3.0f spd %5.1f truth %6.1f dr %6.1f cal %d bias %.4f v %d\n", e.t, e.speed,
                   e.truthHeading, e.heading, e.calibrated, e.bias, e.vAxis);
    }
};

// Rest at the start, east with a stop on the way, a corner north, a corner west.
const char* kDrWords =
    "seed=7 sensors=1 route=37.4027,11.5336,250,15,12 route=37.4027,11.5404,250,15,14 "
    "route=37.4027,11.5450,250,15 route=37.4063,11.5450,250,15 route=37.4063,11.5380,250,15";

// The shorter way round the circle: 359 against 1 gives 2 and not 358.
double HeadingErr(double a, double b) {
    return fabs(remainder(a - b, 360.0));
}

TEST(DeadReckoning, TheSkysDriveCalibratesAndFollowsTheTrack) {
    ZrPeTestLog log;
    SkyDrive drive(kDrWords);
    // Made from the same seed and sensor options as the drive, so these are the biases the sky put
    // into its records.
    const gpssky::SensorBiases truth = gpssky::sensor_biases(drive.o.seed, drive.o.sensors);
    ASSERT_GT(fabs(truth.gyro[2]), 0.2) << "a bias large enough for a 10 % test";
    // A fatal failure in Run ends the test here, before the checks on the epochs it recorded.
    ASSERT_NO_FATAL_FAILURE(drive.Run(150));
    if (::testing::Test::HasFailure()) drive.Print();
    const std::string& text = log.Text();
    // Calibrated at rest (the z gyro's bias) and on the straight run east.
    const size_t cal = text.find("\tDR Calibrated\n");
    ASSERT_NE(cal, std::string::npos) << text;
    EXPECT_EQ(std::string::npos, text.find("\tDR Calibrated\n", cal + 1)) << "once, and never reset";
    EXPECT_FALSE(log.Has("HDG Reset")) << text;
    const SkyDrive::Epoch* first = nullptr;
    for (const auto& e : drive.epochs)
        if (e.calibrated && !first) first = &e;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->vAxis, 2);
    EXPECT_LE(first->t, 20.0) << "the first seconds of the straight run";
    EXPECT_NEAR(first->bias, truth.gyro[2], 0.1 * fabs(truth.gyro[2]));
    // The stop updates the bias, still within 10 %.
    ASSERT_TRUE(log.Has("<DRDEBUG> Change Gyro Bias due to No Motion New Bias:")) << text;
    // Any change will do here: it shows that the stop reached the bias, while the next line holds
    // the result to the truth.
    EXPECT_NE(drive.epochs.back().bias, first->bias);
    EXPECT_NEAR(drive.epochs.back().bias, truth.gyro[2], 0.1 * fabs(truth.gyro[2]));
    // The heading follows the truth through both corners.
    int moving = 0, close = 0;
    double worst = 0;
    for (const auto& e : drive.epochs) {
        // Slow epochs are left out, because near standstill the filter has no track to hold the
        // heading to, as are those before the calibration.
        if (e.t < first->t || e.speed < 3.0) continue;
        ++moving;
        close += HeadingErr(e.heading, e.truthHeading) <= 5.0;
        worst = fmax(worst, HeadingErr(e.heading, e.truthHeading));
    }
    printf(
        "dead reckoning: bias %.4f deg/s at calibration, %.4f after the stop (truth %.4f); heading within 5 "
        "deg "
        "at %d of %d epochs above 3 m/s, worst %.1f deg\n",
        first->bias, drive.epochs.back().bias, truth.gyro[2], close, moving, worst);
    // The share below says little over a handful of epochs, so a minimum of them is required
    // first. With 60 epochs, 57 must be within 5 degrees.
    ASSERT_GE(moving, 60);
    EXPECT_GE(close, int(ceil(0.95 * moving)));
    EXPECT_LE(worst, 10.0);
}

TEST(DeadReckoning, WithoutATrackFor120sTheHeadingResets) {
    ZrPeTestLog log;
    SkyDrive drive(kDrWords);
    // The drive ends as the track would return, so the reset must come while it is still gone.
    drive.trackGoneFrom = 22;
    drive.trackGoneTo = 150;
    ASSERT_NO_FATAL_FAILURE(drive.Run(150));
    ASSERT_TRUE(log.Has("\tDR Calibrated\n"));
    // Calibrated by 21 s; the last track update at most a second before the track goes.
    const size_t at =
        log.Text().find("<DRDEBUG> Heading Reset - too long without valid KF Track - Last meas ");
    ASSERT_NE(at, std::string::npos) << log.Text();
    unsigned long last = 0, now = 0;
    ASSERT_EQ(2, sscanf(log.Text().c_str() + at,
                        "<DRDEBUG> Heading Reset - too long without valid KF Track - Last "
                        "meas %lu current TS time %lu",
                        &last, &now));
    // Epochs are a second apart and a gap of exactly 120 s does not reset, so the first gap over
    // the limit is 121 s.
    EXPECT_EQ(now - last, 121000u);
    EXPECT_TRUE(log.Has("\aTILT!!!\n")) << "reported with status 1";
    // Index now / 1000 - 1 is the epoch of the reset itself, and the one before it must still be
    // calibrated.
    EXPECT_FALSE(drive.epochs[size_t(now / 1000) - 1].calibrated);
    EXPECT_TRUE(drive.epochs[size_t(now / 1000) - 2].calibrated);
}

// The device turned over in its mount on the straight run: the heading turns the wrong
// way at the next corner, dead reckoning resets and calibrates again with gravity the
// other way along its vertical axis.
TEST(DeadReckoning, TurnedInItsMountItCalibratesAgain) {
    ZrPeTestLog log;
    // The same drive with one more word, so the first part runs as in the tests above until the
    // mount changes.
    SkyDrive drive(std::string(kDrWords) + " mount=85,180,0,0");
    const gpssky::SensorBiases truth = gpssky::sensor_biases(drive.o.seed, drive.o.sensors);
    ASSERT_NO_FATAL_FAILURE(drive.Run(150));
    const std::string& text = log.Text();
    const size_t cal = text.find("\tDR Calibrated\n");
    ASSERT_NE(cal, std::string::npos);
    // Searched from the first calibration onwards, and the next calibration from this reset
    // onwards, so that the order of the three events is tested and not just their presence.
    const size_t reset = text.find("<DRDEBUG> dDelTr smoothTrackCartesianRad DRHeading", cal);
    if (reset == std::string::npos) drive.Print();
    ASSERT_NE(reset, std::string::npos) << text;
    ASSERT_NE(text.find("\tDR Calibrated\n", reset), std::string::npos) << text;
    const SkyDrive::Epoch& last = drive.epochs.back();
    EXPECT_TRUE(last.calibrated);
    EXPECT_EQ(last.vAxis, 2);
    EXPECT_EQ(last.vSign, 1.0) << "upside down";
    // Second 41, before the device is turned. It shows that the sign really changed and did not
    // start out positive.
    EXPECT_EQ(drive.epochs[40].vSign, -1.0);
    // The bias belongs to the sensor's own axis, so turning the device over does not change the
    // value expected.
    EXPECT_NEAR(last.bias, truth.gyro[last.vAxis], 0.1 * fabs(truth.gyro[last.vAxis]));
    EXPECT_LE(HeadingErr(last.heading, last.truthHeading), 5.0);
}

}  // namespace

namespace {

// The serial-log records of a log text, decoded.
std::vector<ZrUtlSlogCodec> SlogRecords(const std::string& text) {
    std::vector<ZrUtlSlogCodec> out;
    ZrUtlSlogDecoder dec;
    std::istringstream in(text);
    u32 n = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find("@^@") == std::string::npos) continue;
        // A line may give no record. The record is copied out, so the result does not depend on
        // the decoder once this function returns.
        if (ZrUtlSlogCodec* r = dec.DecodeLine(line.c_str(), ++n)) out.push_back(*r);
        EXPECT_FALSE(dec.ErrorFlag()) << dec.ErrorText();
    }
    return out;
}

// The text lines of a log without their code prefixes and without the serial-log lines.
std::string PlainText(const std::string& text, int* lines) {
    std::string out;
    *lines = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Cuts at the first space only, so spaces within the logged text survive. A line without a
        // space is dropped and not counted.
        const size_t sp = line.find(' ');
        if (line.find("@^@") != std::string::npos || sp == std::string::npos) continue;
        out += line.substr(sp + 1) + "\n";
        ++*lines;
    }
    return out;
}

// Slots count from 1 in these helpers and from 0 in the array: slot 5 goes to slot[4]. The
// expected values below use the same numbering.
void PutF64(ZrPeExtSensorData* d, int k, int slot, double v) {
    memcpy(d->samples[k].slot[slot - 1], &v, 8);
}
void PutF32(ZrPeExtSensorData* d, int k, int slot, float v) {
    // Fills the first four bytes of the slot and leaves the other four as they were.
    memcpy(d->samples[k].slot[slot - 1], &v, 4);
}
void PutI32(ZrPeExtSensorData* d, int k, int slot, int32_t v) {
    memcpy(d->samples[k].slot[slot - 1], &v, 4);
}

// Every delivered record goes into the log as text and as serial-log record 39, laid out by
// its type; a count past 16 never reads past the samples.
TEST(SensorRecords, EveryRecordIsLoggedAsRecord39) {
    struct Case {
        const char* name;
        int type, subKind, count;
        const char* text;  // the start of the text
    } cases[] = {
        {"location with a UTC stamp", 10, 1, 2, "Sens10 1 [2],0,37.500000,11.250000,250.000000,20.000000"},
        {"range, eight values", 8, 2, 16, "Sens8 2 [16],0,1.000000,2.000000,3.000000,4.000000"},
        {"delta position, seven values", 9, 2, 1, "Sens9 2 [1],0,1.000000,2.000000,3.000000,5.000000"},
        {"along-track speed", 13, 2, 3, "Sens13 2 [3],0,15.50,0.25\n,10,15.50,0.25"},
        {"moving state", 17, 2, 1, "Sens17 2 [1],0,3\n"},
        {"gyro axis", 5, 2, 2, "Sens5 2 [2],0,1.50\n,10,1.50\n"},
        {"a count past the samples", 3, 2, 40, "Sens3 2 [40],0,1.50\n"},
        {"no samples", 3, 2, 0, "Sens3 2 [0] NO DATA\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZrPeExtSensorData d;
        memset(&d, 0, sizeof d);
        d.type = c.type;
        d.subKind = c.subKind;
        d.year = 2010, d.month = 7, d.day = 14, d.hour = 23, d.minute = 59, d.second = 58, d.ms = 999;
        d.word16 = 0xBEEF, d.word32 = 0xDEADBEEF;
        // The count of 40 goes into the record as it is, while only the 16 samples that exist are
        // filled.
        d.count = int16_t(c.count);
        const int n = c.count > 16 ? 16 : c.count;
        for (int k = 0; k < n; k++) {
            d.samples[k].ms = int16_t(10 * k);
            // Each slot first holds its own number, so a value read from the wrong slot shows up.
            // The lines below then overwrite the slots that the type reads in another form.
            for (int s = 1; s <= 8; s++) PutF64(&d, k, s, s);
            if (c.type == 10) {
                PutF64(&d, k, 1, 37.5), PutF64(&d, k, 2, 11.25), PutF64(&d, k, 3, 250);
                PutF64(&d, k, 5, 20), PutF64(&d, k, 6, 10), PutF64(&d, k, 7, 45), PutF64(&d, k, 8, 30);
                PutI32(&d, k, 9, 3);
            }
            if (c.type == 13) PutF32(&d, k, 1, 15.5f), PutF32(&d, k, 5, 0.25f);
            if (c.type == 17) PutI32(&d, k, 1, 3);
            if (c.type <= 7) PutF32(&d, k, 1, 1.5f);
        }
        // Opened only now, so that it catches nothing but this one record.
        ZrPeTestLog log;
        d.Log();
        int lines = 0;
        const std::string plain = PlainText(log.Text(), &lines);
        EXPECT_EQ(plain.find(c.text), 0u) << plain.substr(0, 300);
        // An empty record still gives one line, the one that says NO DATA.
        EXPECT_EQ(lines, n < 1 ? 1 : n) << "one text line per sample read";
        const std::vector<ZrUtlSlogCodec> recs = SlogRecords(log.Text());
        ASSERT_EQ(recs.size(), 1u);
        // The reads below move the cursor, so they run on a copy. They must follow the layout
        // exactly: a field skipped or read at the wrong width shifts all that come after it.
        ZrUtlSlogCodec r = recs[0];
        EXPECT_EQ(r.type, 39u);
        EXPECT_EQ(r.version, 1);
        EXPECT_EQ(zrutl_slog_read_u8(&r), c.type);
        // Only subKind 1 puts the date, time and the two further header words into the log; in the
        // other cases they are set in the record but must not appear.
        if (c.subKind == 1) {
            for (int v : {2010, 7, 14, 23, 59, 58}) EXPECT_EQ(zrutl_slog_read_u16(&r), v);
            EXPECT_EQ(zrutl_slog_read_s16(&r), 999);
            EXPECT_EQ(zrutl_slog_read_u16(&r), 0xBEEF);
            EXPECT_EQ(zrutl_slog_read_u32(&r), 0xDEADBEEFu);
        }
        // The log carries the number of samples written, 16 for a count of 40, although the text
        // line shows the 40.
        EXPECT_EQ(zrutl_slog_read_u8(&r), n);
        for (int k = 0; k < n; k++) {
            EXPECT_EQ(zrutl_slog_read_s16(&r), 10 * k);
            if (c.type == 8) {
                for (int s = 1; s <= 8; s++) EXPECT_EQ(zrutl_slog_read_f64(&r), s);
            } else if (c.type == 9) {
                // Slot 4 is left out for this type, and for the location as well: its 4 must not
                // turn up among the values.
                for (int s : {1, 2, 3, 5, 6, 7, 8}) EXPECT_EQ(zrutl_slog_read_f64(&r), s);
            } else if (c.type == 10) {
                for (double v : {37.5, 11.25, 250.0, 20.0, 10.0, 45.0, 30.0})
                    EXPECT_EQ(zrutl_slog_read_f64(&r), v);
                // A 32-bit integer in the sensor record, narrowed to 16 bits in the log.
                EXPECT_EQ(zrutl_slog_read_s16(&r), 3);
            } else if (c.type == 13) {
                EXPECT_EQ(zrutl_slog_read_f32(&r), 15.5f);
                EXPECT_EQ(zrutl_slog_read_f32(&r), 0.25f);
            } else if (c.type == 17) {
                EXPECT_EQ(zrutl_slog_read_s16(&r), 3);
            } else {
                EXPECT_EQ(zrutl_slog_read_f32(&r), 1.5f);
            }
        }
        EXPECT_EQ(r.cursor, r.length) << "nothing after the samples";
    }
}

// Dead reckoning logs every record it is handed.
TEST(SensorRecords, DeadReckoningLogsWhatItIsHanded) {
    ZrPeDr dr;
    ZrPeTestLog log;
    dr.SetSensorData(Record(4, {0, 100}, {0.5f, 0.5f}), 3000);
    dr.SetSensorData(Record(13, {200}, {12.0f}), 3000);
    const std::vector<ZrUtlSlogCodec> recs = SlogRecords(log.Text());
    ASSERT_EQ(recs.size(), 2u);
    int lines = 0;
    const std::string plain = PlainText(log.Text(), &lines);
    // The second value of the speed line is 0.00 because Record fills only the first slot and
    // zeroes the rest.
    EXPECT_EQ(plain, "Sens4 0 [2],0,0.50\n,100,0.50\nSens13 0 [1],200,12.00,0.00\n");
}

// The location's altitude goes into the altitude slot only when the location is valid and
// carries an altitude with an uncertainty.
TEST(DeadReckoning, ExtLocAltitudeIntoTheSlot) {
    // An altitude of -999 means that the location has none, an uncertainty of 0 that it is
    // unknown. A semi-major axis of exactly 10000 m already fails the limit, which is exclusive.
    struct Case {
        const char* name;
        double major, alt, altUnc;
        bool taken;
    } cases[] = {
        {"valid with altitude", 20, 300, 15, true},
        {"no altitude", 20, -999, 15, false},
        {"no altitude uncertainty", 20, 300, 0, false},
        {"location not valid", 10000, 300, 15, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZrPeDr dr;
        ZrPeExtSensorData d;
        memset(&d, 0, sizeof d);
        d.type = ZR_EXT_SENS_LOCATION;
        d.count = 1;
        PutF64(&d, 0, 1, 37.4), PutF64(&d, 0, 2, 11.5), PutF64(&d, 0, 3, c.alt);
        PutF64(&d, 0, 5, c.major), PutF64(&d, 0, 6, c.major), PutF64(&d, 0, 8, c.altUnc);
        PutI32(&d, 0, 9, 3);
        dr.SetSensorData(d, 8000);
        // Taking in the record does not fill the altitude slot as far as this test relies on it;
        // the copy is asked for here.
        dr.GetExtLocAltitude();
        EXPECT_EQ(dr.altitude.sigma >= 0, c.taken);
        if (!c.taken) continue;
        EXPECT_EQ(dr.altitude.value, 300);
        EXPECT_EQ(dr.altitude.sigma, 15);
        // The sample's stamp is 0, so the time is the time base itself, and the altitude takes the
        // location's time.
        EXPECT_EQ(dr.altitude.lms, 8000u);
        EXPECT_TRUE(dr.altitude.fromExtLoc);
        // It goes with the location.
        dr.InvalidateExtLoc();
        // An altitude copied from the location must not outlive it, so a negative sigma marks the
        // slot empty again.
        EXPECT_LT(dr.altitude.sigma, 0);
    }
}

}  // namespace
