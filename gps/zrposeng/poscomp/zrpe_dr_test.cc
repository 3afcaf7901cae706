// Host sensor records: the sky's phone sensors (written by someone who has not read this
// reader) are taken whole, and records spoilt the ways a host can spoil them are refused
// without reading past their samples.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "sensors.h"
#include "sky.h"
#include "sky_opts.h"
#include "zrpe_dr.h"

namespace {

std::vector<gpssky::SensorRecord> SkyRecords(const std::string& words, double seconds) {
    gpssky::Options o;
    std::string err;
    std::istringstream in(words);
    for (std::string w; in >> w;) EXPECT_TRUE(gpssky::apply_option(w, &o, &err)) << err;
    const gpssky::Sky sky(o);
    return gpssky::sensor_records(sky, seconds);
}

const char* kWords =
    "seed=5 sensors=1 extloc=5,20,3 route=37.4027,11.5336,250,15,2 route=37.4027,11.5404,250,15";

TEST(SensorRecords, TheSkysRecordsAreTakenWhole) {
    const std::vector<gpssky::SensorRecord> recs = SkyRecords(kWords, 12);
    ASSERT_GT(recs.size(), 30u);
    ZrPeDrInputs in;
    int types[21] = {};
    for (const gpssky::SensorRecord& r : recs) {
        const std::string b = r.encode();
        ASSERT_EQ(b.size(), size_t(ZrPeExtSensorData::kBytes));
        ZrPeExtSensorData d;
        ASSERT_EQ(ZRPE_SENS_OK, zrpe_ext_sensor_parse((const uint8_t*)b.data(), b.size(), &d)) << r.type;
        EXPECT_EQ(d.type, r.type);
        EXPECT_EQ(d.count, int16_t(r.s.size()));
        EXPECT_EQ(d.samples[d.count - 1].ms, r.s.back().ms);
        ++types[d.type];
        in.SetSensorData(d, 5000);
        if (d.type == ZR_EXT_SENS_ALONG_TRACK_SPEED) {
            EXPECT_FLOAT_EQ(float(in.alongSpeed.value), float(r.s.back().slot[0]));
            EXPECT_EQ(in.alongSpeed.lms, 5000u + uint32_t(r.s.back().ms));
        }
        if (d.type == ZR_EXT_SENS_LOCATION) {
            EXPECT_DOUBLE_EQ(in.loc.lat, r.s.back().slot[0]);
            EXPECT_EQ(in.loc.conf, 3);
            EXPECT_GE(in.loc.major, 3.0);
            EXPECT_TRUE(in.loc.valid);
        }
    }
    for (int t = 0; t <= 5; t++) EXPECT_GT(types[t], 0) << "accelerometer and gyro axis " << t;
    EXPECT_GT(types[ZR_EXT_SENS_ALONG_TRACK_SPEED], 5);
    EXPECT_GE(types[ZR_EXT_SENS_LOCATION], 2);
    EXPECT_TRUE(in.extDataSeen);
}

void PutI16(std::string* b, size_t at, int v) {
    (*b)[at] = char(v & 0xFF);
    (*b)[at + 1] = char((v >> 8) & 0xFF);
}

TEST(SensorRecords, SpoiltRecordsAreRefused) {
    const std::vector<gpssky::SensorRecord> recs = SkyRecords(kWords, 12);
    std::string acc, odo, loc;
    for (const gpssky::SensorRecord& r : recs) {
        if (r.type == 0 && acc.empty()) acc = r.encode();
        if (r.type == ZR_EXT_SENS_ALONG_TRACK_SPEED && odo.empty()) odo = r.encode();
        if (r.type == ZR_EXT_SENS_LOCATION && loc.empty()) loc = r.encode();
    }
    ASSERT_FALSE(acc.empty() || odo.empty() || loc.empty());
    const float nanf = std::numeric_limits<float>::quiet_NaN();
    const float inff = std::numeric_limits<float>::infinity();
    const double nand = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        const std::string* base;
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
        std::string b = *c.base;
        if (c.spoil) c.spoil(&b);
        if (!strcmp(c.name, "f32 NaN")) memcpy(&b[30 + 2], &nanf, 4);
        if (!strcmp(c.name, "f32 inf")) memcpy(&b[30 + 2 + 8 * 4], &inff, 4);  // the uncertainty
        if (!strcmp(c.name, "f64 NaN latitude")) memcpy(&b[30 + 2], &nand, 8);
        // Only len bytes exist: a copy of exactly that size, so that a read past it shows.
        const size_t len = c.len ? c.len : b.size();
        std::vector<uint8_t> heap(b.begin(), b.begin() + long(len));
        ZrPeExtSensorData d;
        EXPECT_EQ(c.want, zrpe_ext_sensor_parse(heap.data(), heap.size(), &d))
            << zrpe_ext_sensor_reason(c.want);
    }
    // The block's count is held to the records that arrived.
    struct Block {
        int16_t count;
        size_t bytes;
        int want;
    } blocks[] = {{3, 3 * 1214, 3}, {5, 3 * 1214, 3}, {5, 3 * 1214 - 1, 2}, {-1, 1214, 0}, {0, 0, 0}};
    for (const Block& k : blocks) EXPECT_EQ(k.want, zrpe_ext_sensor_block_count(k.count, k.bytes)) << k.count;
}

}  // namespace
