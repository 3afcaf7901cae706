// The phone's sensors along the trajectory, read back from the tool's record file with a
// reader of the documented byte layout: gravity and the turn in the mount frame with the
// truth's biases, the barometer's height, the odometer's speed, external locations of the
// chosen error and source, and the UTC stamps.
#include "sensors.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sky.h"
#include "sky_opts.h"
#include "test_util.h"

using namespace gpssky;

namespace {

using skytest::tmpdir;

constexpr double kDeg = kPi / 180.0;

// A reader of the documented layout, apart from the writer.
struct Rec {
    int type, sub, n;
    int utc[6], utc_ms;
    std::vector<int> ms;
    std::vector<std::vector<double>> f32;  // slot 1..9 as f32
    std::vector<std::vector<double>> f64;  // slot 1..9 as f64
    std::vector<int> i32_9;
};

uint64_t le(const std::string& b, size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
    return v;
}

std::vector<Rec> read_records(const std::string& b) {
    std::vector<Rec> out;
    for (size_t at = 0; at + 1214 <= b.size(); at += 1214) {
        Rec r{};
        r.type = static_cast<int32_t>(le(b, at, 4));
        r.sub = static_cast<int32_t>(le(b, at + 4, 4));
        for (int i = 0; i < 6; i++)
            r.utc[i] = static_cast<int>(le(b, at + 8 + 2 * static_cast<size_t>(i), 2));
        r.utc_ms = static_cast<int16_t>(le(b, at + 20, 2));
        r.n = static_cast<int16_t>(le(b, at + 28, 2));
        for (int k = 0; k < r.n && k < 16; k++) {
            size_t s = at + 30 + 74 * static_cast<size_t>(k);
            r.ms.push_back(static_cast<int16_t>(le(b, s, 2)));
            std::vector<double> a, d;
            for (int j = 0; j < 9; j++) {
                uint32_t w = static_cast<uint32_t>(le(b, s + 2 + 8 * static_cast<size_t>(j), 4));
                uint64_t q = le(b, s + 2 + 8 * static_cast<size_t>(j), 8);
                float fv;
                double dv;
                std::memcpy(&fv, &w, 4);
                std::memcpy(&dv, &q, 8);
                a.push_back(fv);
                d.push_back(dv);
            }
            r.f32.push_back(a);
            r.f64.push_back(d);
            r.i32_9.push_back(static_cast<int32_t>(le(b, s + 2 + 64, 4)));
        }
        out.push_back(r);
    }
    return out;
}

std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Mean of one axis's values over the records of `type` whose first sample lies in [t0, t1).
double mean_of(const std::vector<Rec>& recs, int type, double t0, double t1, int* count) {
    double sum = 0;
    int n = 0;
    double t = 0;
    for (const Rec& r : recs) {
        if (r.type != type) continue;
        for (size_t k = 0; k < r.f32.size(); k++) {
            if (t >= t0 && t < t1) sum += r.f32[k][0], n++;
            t += 0.02;  // 50 Hz
        }
    }
    *count = n;
    return n ? sum / n : 0;
}

}  // namespace

TEST(SkySensors, RecordsCarryGravityAndTheTurnInTheMountFrameWithTheTruthsBiases) {
    std::string dir = tmpdir() + "/sky_sensors_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    // At rest 10 s, then north and a right turn into the east at 20 m/s and 3.1 m/s^2.
    std::string words =
        "seed=9 route=37.4,11.5,250,20,10 route=37.41,11.5,250,20 route=37.41,11.52,250,20 route_accel=3.1,2 "
        "imu=50,0.05,0.1 extloc=1,20,3 baro=3 odometer=0.05";
    std::string cmd = std::string(GPS_SKY_BIN) + " --seconds 140 --truth '" + dir + "/t.txt' --sensors '" +
                      dir + "/s.bin' " + words + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::string bin = slurp(dir + "/s.bin");
    ASSERT_EQ(bin.size() % 1214, 0u);
    std::vector<Rec> recs = read_records(bin);
    // The truth's first lines: the biases and the mount.
    std::ifstream tf(dir + "/t.txt");
    std::string kind;
    double acc_b[3], gyro_b[3], hz, an, gn;
    tf >> kind >> acc_b[0] >> acc_b[1] >> acc_b[2] >> gyro_b[0] >> gyro_b[1] >> gyro_b[2] >> hz >> an >> gn;
    ASSERT_EQ(kind, "imu");
    EXPECT_GT(std::fabs(gyro_b[2]), 0.0);
    Options o;
    std::string err;
    std::istringstream ws(words);
    for (std::string w; ws >> w;) ASSERT_TRUE(apply_option(w, &o, &err)) << err;
    Sky sky(o);
    // Counts: six inertial records per 16 samples at 50 Hz, slow sensors once a second.
    int per_type[21] = {};
    for (const Rec& r : recs) {
        ASSERT_GE(r.type, 0);
        ASSERT_LE(r.type, 20);
        per_type[r.type]++;
        EXPECT_EQ(r.sub, 1);
        EXPECT_GE(r.n, 1);
        EXPECT_LE(r.n, 16);
        for (int m : r.ms) {
            EXPECT_GE(m, 0);
            EXPECT_LE(m, 999);
        }
        if (r.type <= 5 && r.n == 16) {
            for (int k = 1; k < 16; k++) {
                EXPECT_EQ((r.ms[size_t(k)] - r.ms[size_t(k - 1)] + 1000) % 1000, 20);
            }
        }
    }
    for (int a = 0; a < 6; a++) EXPECT_EQ(per_type[a], (140 * 50 + 15) / 16) << a;
    EXPECT_EQ(per_type[6], 140);
    EXPECT_EQ(per_type[13], 140);
    EXPECT_EQ(per_type[10], 140);
    // Week 1617, 4 days in: Thursday 2011-01-06 00:00 GPS is 23:59:45 UTC the day before.
    EXPECT_EQ(recs[0].utc[0], 2011);
    EXPECT_EQ(recs[0].utc[1], 1);
    EXPECT_EQ(recs[0].utc[2], 5);
    EXPECT_EQ(recs[0].utc[3], 23);
    EXPECT_EQ(recs[0].utc[4], 59);
    EXPECT_EQ(recs[0].utc[5], 45);
    int n;
    // At rest: gravity down the device's z (which points up), the biases on every axis.
    EXPECT_NEAR(mean_of(recs, 2, 0, 9, &n), -9.80665 + acc_b[2], 0.01);
    EXPECT_NEAR(mean_of(recs, 0, 0, 9, &n), acc_b[0], 0.01);
    EXPECT_NEAR(mean_of(recs, 5, 0, 9, &n), gyro_b[2], 0.02);
    EXPECT_NEAR(mean_of(recs, 3, 0, 9, &n), gyro_b[0], 0.02);
    // In the turn (find it in the motion lines): the yaw rate about z (counter-clockwise
    // positive), the centripetal acceleration towards the right (-y), read as gravity less
    // the acceleration: +y.
    std::vector<double> turn;
    for (double t = 10; t < 140; t += 0.5) {
        Motion m;
        sky.motion(t, &m);
        if (m.yaw_rate > 0) turn.push_back(t);
    }
    ASSERT_GT(turn.size(), 15u);
    double t0 = turn.front() + 0.5, t1 = turn.back() - 0.5;
    double yaw = 20.0 / (400.0 / 3.1) / kDeg;
    EXPECT_NEAR(mean_of(recs, 5, t0, t1, &n) - gyro_b[2], -yaw, 0.05);
    EXPECT_GT(n, 300);
    EXPECT_NEAR(mean_of(recs, 1, t0, t1, &n) - acc_b[1], 3.1, 0.02);
    // Slow sensors against the truth, second by second.
    double sum_e2 = 0;
    int locs = 0, t = 0;
    for (const Rec& r : recs) {
        if (r.type != 6 && r.type != 13 && r.type != 10) continue;
        Motion m;
        if (r.type == 6) {
            sky.motion(static_cast<double>(t), &m);
            double h = 44330.0 * (1 - std::pow(r.f32[0][0] / 101325.0, 0.19));
            EXPECT_NEAR(h, m.lla[2], 3.0) << t;
            t++;
        } else if (r.type == 13) {
            sky.motion(static_cast<double>(t - 1), &m);
            EXPECT_NEAR(r.f32[0][0], m.speed, 0.25) << t;
            EXPECT_FLOAT_EQ(static_cast<float>(r.f32[0][4]), 0.05f);
        } else {
            sky.motion(static_cast<double>(t - 1), &m);
            double dn = (r.f64[0][0] * kDeg - m.lla[0]) * 6371000.0;
            double de = (r.f64[0][1] * kDeg - m.lla[1]) * 6371000.0 * std::cos(m.lla[0]);
            sum_e2 += dn * dn + de * de;
            EXPECT_EQ(r.f64[0][4], 20.0);
            EXPECT_EQ(r.f64[0][5], 20.0);
            EXPECT_EQ(r.i32_9[0], 3);
            locs++;
        }
    }
    ASSERT_EQ(locs, 140);
    EXPECT_NEAR(std::sqrt(sum_e2 / locs / 2), 20.0, 4.0);
    std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(SkySensors, ATiltedMountTurnsGravityAndAMountChangeIsInTheTruth) {
    Options o;
    std::string err;
    for (const char* w :
         {"seed=4", "imu=50,0,0", "imu_bias=0,0", "odometer=-1", "mount=0,10,-5,30", "mount=20,0,0,90"})
        ASSERT_TRUE(apply_option(w, &o, &err)) << w << ": " << err;
    Sky sky(o);
    std::vector<SensorRecord> recs = sensor_records(sky, 40);
    double roll = 10 * kDeg, pitch = -5 * kDeg, g = 9.80665;
    int checked = 0;
    double t = 0;
    for (size_t i = 0; i + 2 < recs.size(); i++) {
        if (recs[i].type != 0) continue;
        ASSERT_EQ(recs[i + 1].type, 1);
        ASSERT_EQ(recs[i + 2].type, 2);
        EXPECT_EQ(recs[i + 3].type, 3);
        for (size_t k = 0; k < recs[i].s.size(); k++, t += 0.02) {
            double x = recs[i].s[k].slot[0], y = recs[i + 1].s[k].slot[0], z = recs[i + 2].s[k].slot[0];
            if (t < 19.9) {
                // Gravity (0, 0, -g) in a roll-pitch-yaw frame: g (sin pitch, -cos pitch sin roll,
                // -cos pitch cos roll).
                EXPECT_NEAR(x, g * std::sin(pitch), 1e-9);
                EXPECT_NEAR(y, -g * std::cos(pitch) * std::sin(roll), 1e-9);
                EXPECT_NEAR(z, -g * std::cos(pitch) * std::cos(roll), 1e-9);
                checked++;
            } else if (t > 20.1) {
                EXPECT_NEAR(z, -g, 1e-9) << "a yaw alone leaves gravity on z";
            }
        }
    }
    EXPECT_GT(checked, 900);
    for (const SensorRecord& r : recs) EXPECT_NE(r.type, 13) << "no odometer";
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    write_sensor_truth(f, sky);
    std::fclose(f);
    std::string truth(buf, len);
    std::free(buf);
    EXPECT_NE(truth.find("mount 0.000 10.0000 -5.0000 30.0000\nmount 20.000 0.0000 0.0000 90.0000\n"),
              std::string::npos)
        << truth;
    // The record layout: a sample's slots past the count are zero, the count at 28.
    size_t first_acc = 0;
    while (recs[first_acc].type != 0) first_acc++;
    std::string b = recs[first_acc].encode();
    ASSERT_EQ(b.size(), kSensorRecordBytes);
    EXPECT_EQ(static_cast<unsigned char>(b[28]), 16);
    SensorRecord one;
    one.type = 6;
    one.s.resize(1);
    one.s[0].slot[0] = 101000;
    std::string e = one.encode();
    EXPECT_EQ(e.find_first_not_of('\0', 30 + 74), std::string::npos) << "unused samples are zero";
    EXPECT_NE(e.find_first_not_of('\0', 32), std::string::npos);
    SensorRecord few;
    few.type = 7;
    few.s.resize(20);
    std::string c = few.encode();
    EXPECT_EQ(static_cast<unsigned char>(c[28]), 16) << "never more than 16 samples";
    for (const char* bad : {"mount=10,0,0,0 mount=5,0,0,0", "imu=0,1,1", "extloc=0,5,1", "extloc=1,5,1.5",
                            "sensors=2", "odometer=20"}) {
        Options q;
        std::istringstream ws(bad);
        bool ok = true;
        for (std::string w; ws >> w;) ok = ok && apply_option(w, &q, &err);
        EXPECT_FALSE(ok) << bad;
    }
    EXPECT_EQ(gps_utc_leap(1617, 0), 15);
    EXPECT_EQ(gps_utc_leap(1930, 17), 17);
    EXPECT_EQ(gps_utc_leap(1930, 18), 18);
    EXPECT_EQ(gps_utc_leap(1400, 0), 14);
}
