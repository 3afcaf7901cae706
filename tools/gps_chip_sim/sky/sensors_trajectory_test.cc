// The sensor streams checked against the trajectory they were drawn from: the gyro, turned
// back from the device's mount and freed of the truth's bias, integrates to the route's
// heading through turns, a stop and a change of mount; the accelerometer's forward axis
// integrates to its speed and its lateral axis carries the turns; at the stop every
// sensor rests and the odometer reads nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "sensors.h"
#include "sky.h"
#include "sky_opts.h"

using namespace gpssky;

namespace {

constexpr double kD2R = 3.14159265358979323846 / 180.0;
constexpr double kGrav = 9.80665;

struct Truth {
    double acc_b[3] = {}, gyro_b[3] = {};
    std::vector<std::vector<double>> mounts;  // t, roll, pitch, yaw (deg)
};

Truth parse_truth(const Sky& sky) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    write_sensor_truth(f, sky);
    std::fclose(f);
    std::istringstream in(std::string(buf, len));
    std::free(buf);
    Truth t;
    for (std::string kind; in >> kind;) {
        if (kind == "imu") {
            double rest[3];
            in >> t.acc_b[0] >> t.acc_b[1] >> t.acc_b[2] >> t.gyro_b[0] >> t.gyro_b[1] >> t.gyro_b[2] >>
                rest[0] >> rest[1] >> rest[2];
        } else if (kind == "mount") {
            std::vector<double> m(4);
            in >> m[0] >> m[1] >> m[2] >> m[3];
            t.mounts.push_back(m);
        }
    }
    return t;
}

// Device axes back to the vehicle's (x forward, y left, z up) for the mount given as roll,
// pitch and yaw in degrees: the device's axes are the vehicle's turned by yaw about z, then
// pitch about y, then roll about x, so a device vector d is R d in the vehicle's axes.
void to_vehicle(const std::vector<double>& m, const double d[3], double v[3]) {
    double r = m[1] * kD2R, p = m[2] * kD2R, y = m[3] * kD2R;
    double rx[3][3] = {{1, 0, 0}, {0, std::cos(r), -std::sin(r)}, {0, std::sin(r), std::cos(r)}};
    double ry[3][3] = {{std::cos(p), 0, std::sin(p)}, {0, 1, 0}, {-std::sin(p), 0, std::cos(p)}};
    double rz[3][3] = {{std::cos(y), -std::sin(y), 0}, {std::sin(y), std::cos(y), 0}, {0, 0, 1}};
    double a[3], b[3];
    for (int i = 0; i < 3; i++) a[i] = rx[i][0] * d[0] + rx[i][1] * d[1] + rx[i][2] * d[2];
    for (int i = 0; i < 3; i++) b[i] = ry[i][0] * a[0] + ry[i][1] * a[1] + ry[i][2] * a[2];
    for (int i = 0; i < 3; i++) v[i] = rz[i][0] * b[0] + rz[i][1] * b[1] + rz[i][2] * b[2];
}

double wrap180(double a) {
    while (a > 180) a -= 360;
    while (a <= -180) a += 360;
    return a;
}

}  // namespace

TEST(SkySensors, StreamsIntegrateBackToTheTrajectory) {
    // Rest 5 s; north at 20 m/s, a right turn into the east, a 15 s stop, a left turn back
    // north; the device tilted, and turned in its mount at 70 s.
    Options o;
    std::string err;
    for (const char* w :
         {"seed=12", "route=37.4,11.5,250,20,5", "route=37.407,11.5,250,20", "route=37.407,11.508,250,15,15",
          "route=37.407,11.516,250,15", "route=37.414,11.516,250,15", "route_accel=3,2", "imu=50,0.05,0.1",
          "imu_bias=0.2,1.5", "mount=0,12,-7,25", "mount=70,-4,9,-60"})
        ASSERT_TRUE(apply_option(w, &o, &err)) << w << ": " << err;
    Sky sky(o);
    const double seconds = 200, dt = 0.02;
    std::vector<SensorRecord> recs = sensor_records(sky, seconds);
    Truth tr = parse_truth(sky);
    ASSERT_EQ(tr.mounts.size(), 2u);
    EXPECT_GT(std::fabs(tr.gyro_b[2]), 0.0);

    // Inertial samples in time order: six records a block, axes 0-5.
    std::vector<std::vector<double>> imu;  // per sample: ax, ay, az, gx, gy, gz (device)
    for (size_t i = 0; i < recs.size(); i++) {
        if (recs[i].type != 0) continue;
        ASSERT_LT(i + 5, recs.size());
        for (int a = 1; a < 6; a++) ASSERT_EQ(recs[i + size_t(a)].type, a);
        for (size_t k = 0; k < recs[i].s.size(); k++) {
            std::vector<double> s(6);
            for (int a = 0; a < 6; a++) s[size_t(a)] = recs[i + size_t(a)].s[k].slot[0];
            imu.push_back(s);
        }
    }
    ASSERT_EQ(imu.size(), size_t(seconds / dt));

    Motion m0;
    sky.motion(0, &m0);
    double heading = m0.heading / kD2R, speed = 0, worst_h = 0, worst_v = 0, worst_lat = 0;
    double stop_gyro = 0, stop_fwd = 0;
    int stop_n = 0, in_turn = 0, checked = 0;
    for (size_t k = 0; k < imu.size(); k++) {
        double t = double(k) * dt;
        const std::vector<double>& mt = t >= 70 ? tr.mounts[1] : tr.mounts[0];
        double ad[3], gd[3], av[3], gv[3];
        for (int a = 0; a < 3; a++) {
            ad[a] = imu[k][size_t(a)] - tr.acc_b[a];
            gd[a] = imu[k][size_t(3 + a)] - tr.gyro_b[a];
        }
        to_vehicle(mt, ad, av);
        to_vehicle(mt, gd, gv);
        Motion m;
        sky.motion(t, &m);
        // The accelerometer reads gravity less the acceleration: down the vehicle's z.
        EXPECT_NEAR(av[2], -kGrav, 0.3) << t;
        // Heading on the compass: clockwise, so against the rate about z up.
        if (k > 0) {
            heading += -gv[2] * dt;
            speed += -av[0] * dt;
        }
        if (std::fmod(t, 1.0) < dt / 2) {
            worst_h = std::fmax(worst_h, std::fabs(wrap180(heading - m.heading / kD2R)));
            worst_v = std::fmax(worst_v, std::fabs(speed - m.speed));
            checked++;
        }
        if (std::fabs(m.yaw_rate) > 0.05) {
            // In a turn the lateral force points out of it: -(-speed x yaw rate) on y.
            worst_lat = std::fmax(worst_lat, std::fabs(-av[1] - (-m.speed * m.yaw_rate)));
            in_turn++;
        }
        if (m.stopped && t > 10) {
            stop_gyro += gv[2];
            stop_fwd += av[0];
            stop_n++;
        }
    }
    EXPECT_EQ(checked, int(seconds));
    EXPECT_LT(worst_h, 1.0) << "the gyro integrates to the route's heading";
    EXPECT_LT(worst_v, 0.3) << "the forward axis integrates to the route's speed";
    EXPECT_GT(in_turn, 400);
    EXPECT_LT(worst_lat, 0.3);
    ASSERT_GT(stop_n, 600) << "the stop lasts 15 s";
    EXPECT_NEAR(stop_gyro / stop_n, 0, 0.02);
    EXPECT_NEAR(stop_fwd / stop_n, 0, 0.01);

    // The mount change shows as gravity moving between the device's axes.
    auto gravity_in_device = [&](size_t k0) {
        std::vector<double> g(3, 0);
        for (size_t k = k0; k < k0 + 50; k++)
            for (int a = 0; a < 3; a++) g[size_t(a)] += (imu[k][size_t(a)] - tr.acc_b[a]) / 50;
        return g;
    };
    for (auto [k0, mi] : {std::pair<size_t, size_t>{size_t(1.0 / dt), 0}, {size_t(195.0 / dt), 1}}) {
        std::vector<double> g = gravity_in_device(k0);
        // R^T (0, 0, -g): the last row of R, negated.
        const std::vector<double>& mt = tr.mounts[mi];
        double r = mt[1] * kD2R, p = mt[2] * kD2R;
        double want[3] = {kGrav * std::sin(p), -kGrav * std::cos(p) * std::sin(r),
                          -kGrav * std::cos(p) * std::cos(r)};
        Motion m;
        sky.motion(double(k0) * dt, &m);
        if (m.speed > 0.5 && std::fabs(m.accel) < 0.01 && std::fabs(m.yaw_rate) < 0.001) {
            for (int a = 0; a < 3; a++) EXPECT_NEAR(g[size_t(a)], want[a], 0.05) << k0 << " axis " << a;
        } else if (m.speed == 0) {
            for (int a = 0; a < 3; a++) EXPECT_NEAR(g[size_t(a)], want[a], 0.05) << k0 << " axis " << a;
        } else {
            ADD_FAILURE() << "sample at " << double(k0) * dt << " s is neither cruising nor at rest";
        }
    }

    // The odometer reads nothing through the stop, the speed elsewhere.
    int odo_stop = 0, sec = 0;
    for (const SensorRecord& r : recs) {
        if (r.type != 13) continue;
        // One record a second from the start.
        double t = sec++;
        Motion m;
        sky.motion(t, &m);
        if (m.stopped && t > 10) {
            EXPECT_LT(r.s[0].slot[0], 0.2) << t;
            odo_stop++;
        } else {
            EXPECT_NEAR(r.s[0].slot[0], m.speed, 0.25) << t;
        }
    }
    EXPECT_GE(odo_stop, 14);
}
