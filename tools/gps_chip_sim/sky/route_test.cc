// Routes: corners rounded into arcs at the lateral acceleration, speed ramps at the
// longitudinal one, stops that hold the position and heading, the velocity the derivative
// of the position, and routes that cannot be driven refused.
#include "route.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "sky.h"
#include "sky_opts.h"

using namespace gpssky;

namespace {

constexpr double kDeg = kPi / 180.0;
constexpr double kLat0 = 48.0, kLon0 = 11.0;

// A point dn metres north and de metres east of the origin (small offsets).
RoutePoint at(double dn, double de, double speed, double stop = 0, double h = 500) {
    RoutePoint p;
    p.lla[0] = kLat0 * kDeg + dn / 6373000.0;  // about the meridian radius at 48 degrees
    p.lla[1] = kLon0 * kDeg + de / (6390000.0 * std::cos(kLat0 * kDeg));
    p.lla[2] = h;
    p.speed = speed;
    p.stop_s = stop;
    return p;
}

double dist(const double a[3], const double b[3]) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

double angle_diff(double a, double b) {
    return std::remainder(a - b, 2 * kPi);
}

}  // namespace

TEST(SkyRoute, ARightAngleIsAnArcAtTheLateralAccelerationAndTheRampsKeepTheirs) {
    // 20 m/s, 3.1 m/s^2: a radius of 129 m, ten seconds in the turn.
    Route r;
    std::string err;
    ASSERT_TRUE(r.build({at(0, 0, 20), at(1000, 0, 20), at(1000, 1000, 20)}, 3.1, 2.0, &err)) << err;
    double corner[3];
    {
        RoutePoint c = at(1000, 0, 0);
        lla_to_ecef(c.lla, corner);
    }
    const double dt = 0.05;
    Motion prev{};
    r.at(0, &prev);
    EXPECT_EQ(prev.speed, 0);
    double closest = 1e9, max_lat = 0, max_lon = 0, turn_s = 0, max_speed = 0, worst_vel = 0;
    for (double t = dt; t < r.end_time() + 5; t += dt) {
        Motion m;
        r.at(t, &m);
        closest = std::fmin(closest, dist(m.pos, corner));
        max_speed = std::fmax(max_speed, m.speed);
        // Position and heading move on without a jump.
        EXPECT_LT(dist(m.pos, prev.pos), 20.0 * dt + 1e-3) << t;
        EXPECT_LT(std::fabs(angle_diff(m.heading, prev.heading)), 3.2 / 20.0 * dt + 1e-6) << t;
        max_lon = std::fmax(max_lon, std::fabs(m.speed - prev.speed) / dt);
        max_lat = std::fmax(max_lat, std::fabs(m.yaw_rate * m.speed));
        if (std::fabs(m.yaw_rate) > 0) turn_s += dt;
        // The velocity is the position's derivative (central difference over 2 ms).
        Motion a, b;
        r.at(t - 0.001, &a);
        r.at(t + 0.001, &b);
        double num[3];
        for (int i = 0; i < 3; i++) num[i] = (b.pos[i] - a.pos[i]) / 0.002;
        worst_vel = std::fmax(worst_vel, dist(num, m.vel));
        prev = m;
    }
    EXPECT_NEAR(max_speed, 20.0, 0.01);
    EXPECT_NEAR(max_lat, 3.1, 0.01);
    EXPECT_LT(max_lon, 2.0 + 1e-6);
    EXPECT_GT(max_lon, 1.99);
    EXPECT_NEAR(turn_s, kPi / 2 * (400.0 / 3.1) / 20.0, 0.1);
    // The arc passes R (sqrt 2 - 1) from the corner.
    EXPECT_NEAR(closest, 400.0 / 3.1 * (std::sqrt(2.0) - 1), 0.5);
    EXPECT_LT(worst_vel, 2e-3);
    // The ends: heading north at the start ramp (10 s to 20 m/s, 100 m), east at rest at the end.
    Motion m;
    r.at(5.0, &m);
    EXPECT_NEAR(m.speed, 10.0, 1e-6);
    EXPECT_NEAR(m.accel, 2.0, 1e-12);
    EXPECT_NEAR(angle_diff(m.heading, 0), 0, 1e-3);
    r.at(r.end_time() + 100, &m);
    EXPECT_EQ(m.speed, 0);
    EXPECT_TRUE(m.stopped);
    EXPECT_NEAR(angle_diff(m.heading, kPi / 2), 0, 1e-3);
    RoutePoint end = at(1000, 1000, 0);
    double want[3];
    lla_to_ecef(end.lla, want);
    EXPECT_LT(dist(m.pos, want), 0.5);
}

TEST(SkyRoute, AStopHoldsPositionAndHeadingThenTheDriveGoesOn) {
    Route r;
    std::string err;
    // North 500 m, stop 30 s, then a left turn (west) without a stop, 15 m/s.
    ASSERT_TRUE(
        r.build({at(0, 0, 15, 4), at(500, 0, 15, 30), at(500, -400, 10), at(900, -400, 10)}, 3.0, 2.0, &err))
        << err;
    Motion m;
    r.at(2.0, &m);
    EXPECT_TRUE(m.stopped) << "the first point's rest";
    EXPECT_EQ(m.speed, 0);
    // Find the stop: the first time after the start the speed falls to 0.
    double t_stop = -1;
    for (double t = 5; t < 200; t += 0.01) {
        r.at(t, &m);
        if (m.stopped) {
            t_stop = t;
            break;
        }
    }
    ASSERT_GT(t_stop, 0);
    Motion s0, s1;
    r.at(t_stop + 0.5, &s0);
    r.at(t_stop + 29.0, &s1);
    EXPECT_EQ(s0.speed, 0);
    EXPECT_LT(dist(s0.pos, s1.pos), 1e-6);
    EXPECT_NEAR(angle_diff(s1.heading, 0), 0, 1e-6) << "held from the way in";
    double stopped_pos[3];
    RoutePoint c = at(500, 0, 0);
    lla_to_ecef(c.lla, stopped_pos);
    EXPECT_LT(dist(s0.pos, stopped_pos), 0.5);
    // Off again after 30 s at the ramp, heading west, and into a right turn north later.
    r.at(t_stop + 31.0, &m);
    EXPECT_FALSE(m.stopped);
    EXPECT_NEAR(m.speed, 2.0, 0.05);
    EXPECT_NEAR(angle_diff(m.heading, 1.5 * kPi), 0, 1e-3);
    bool right = false;
    for (double t = t_stop + 31; t < r.end_time(); t += 0.1) {
        r.at(t, &m);
        if (m.yaw_rate > 0) right = true;
        EXPECT_GE(m.yaw_rate, 0) << "west to north turns right";
        EXPECT_LE(m.speed, 15.0 + 1e-9);
    }
    EXPECT_TRUE(right);
    EXPECT_NEAR(angle_diff(m.heading, 0), 0, 1e-2);
}

TEST(SkyRoute, RoutesThatCannotBeDrivenAreRefused) {
    struct Case {
        const char* name;
        std::vector<RoutePoint> pts;
        double lat, lon;
        const char* why;
    } cases[] = {
        {"one point", {at(0, 0, 10)}, 3, 2, "two points"},
        {"no speed", {at(0, 0, 0), at(100, 0, 10)}, 3, 2, "speed"},
        {"too fast", {at(0, 0, 301), at(100, 0, 10)}, 3, 2, "speed"},
        {"leg under a metre", {at(0, 0, 10), at(0.5, 0, 10)}, 3, 2, "shorter than 1 m"},
        {"negative stop", {at(0, 0, 10), at(100, 0, 10, -1)}, 3, 2, "stop"},
        {"no acceleration", {at(0, 0, 10), at(100, 0, 10)}, 0, 2, "accelerations"},
        {"far away", {at(0, 0, 10), at(150e3, 0, 10)}, 3, 2, "100 km"},
        {"at the pole", {at(4.7e6, 0, 10), at(4.7e6 + 100, 0, 10)}, 3, 2, "89 degrees"},
        // 30 m/s straight through, then 5 m to the end: no way to stop in 5 m.
        {"short leg before the end", {at(0, 0, 30), at(1000, 0, 30), at(1005, 0, 30)}, 3, 2, "too short"},
    };
    for (const Case& c : cases) {
        Route r;
        std::string err;
        EXPECT_FALSE(r.build(c.pts, c.lat, c.lon, &err)) << c.name;
        EXPECT_NE(err.find(c.why), std::string::npos) << c.name << ": " << err;
    }
    // A leg too short to reach its speed peaks lower and still ends at rest.
    Route r;
    std::string err;
    ASSERT_TRUE(r.build({at(0, 0, 30), at(50, 0, 30)}, 3, 2, &err)) << err;
    double top = 0;
    for (double t = 0; t < r.end_time(); t += 0.01) {
        Motion m;
        r.at(t, &m);
        top = std::fmax(top, m.speed);
    }
    EXPECT_NEAR(top, 10.0, 0.05);  // sqrt(2 a L / 2 * 2) = 10 m/s over 50 m at 2 m/s^2
}

TEST(SkyRoute, TheSkyDrivesItsRouteAndLogsTheMotion) {
    Options o;
    std::string err;
    for (const char* w : {"pos=48,11,500", "route=48,11,500,20,2", "route=48.009,11,500,20",
                          "route=48.009,11.012,520,20", "route_accel=3.1,2"})
        ASSERT_TRUE(apply_option(w, &o, &err)) << w << ": " << err;
    EXPECT_EQ(o.route.size(), 3u);
    EXPECT_DOUBLE_EQ(o.route_lat_acc, 3.1);
    Options bad = o;
    EXPECT_FALSE(apply_option("route=48.009,11.01207,520,20", &bad, &err));
    EXPECT_NE(err.find("too short"), std::string::npos) << err;
    EXPECT_EQ(bad.route.size(), 3u) << "a refused point changes nothing";
    EXPECT_FALSE(apply_option("route_accel=0,2", &bad, &err));
    EXPECT_FALSE(apply_option("route=48,11,500", &bad, &err));
    Sky sky(o);
    ASSERT_TRUE(sky.on_route());
    // The Doppler of every satellite is the range rate of the route's velocity.
    double local = 40.0;
    double t = sky.true_time_of_local(local), rx[3], rv[3];
    sky.rx_state(t, rx, rv);
    Motion m;
    sky.motion(t, &m);
    EXPECT_GT(m.speed, 19.0);
    int seen = 0;
    for (const Kepler& k : sky.ephemerides()) {
        Obs ob = sky.observe(k.sv, local);
        if (!ob.visible) continue;
        SatState s = sky.sat_truth(k.sv, t - ob.flight);
        double d[3] = {s.pos[0] - rx[0], s.pos[1] - rx[1], s.pos[2] - rx[2]}, r = dist(s.pos, rx);
        double rate = 0;
        for (int i = 0; i < 3; i++) rate += d[i] / r * (s.vel[i] - rv[i]);
        double want = -(rate + kC * sky.clk_drift(t) - kC * s.clk_rate) / kC;
        EXPECT_NEAR(ob.doppler, want, 2e-10) << "SV " << k.sv;
        seen++;
    }
    EXPECT_GE(seen, 5);
    // The truth log: a motion line after each receiver line.
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    for (int s = 0; s < 80; s++) sky.write_truth(f, s);
    std::fclose(f);
    std::istringstream in(std::string(buf, len));
    std::free(buf);
    std::string line, last_rx;
    int mv = 0;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        ls >> kind;
        if (kind == "rx") last_rx = line;
        if (kind != "mv") continue;
        double ts, speed, heading, accel, yaw;
        int stopped;
        ASSERT_TRUE(static_cast<bool>(ls >> ts >> speed >> heading >> accel >> yaw >> stopped)) << line;
        Motion w;
        sky.motion(ts, &w);
        EXPECT_NEAR(speed, w.speed, 1e-3);
        EXPECT_NEAR(heading, w.heading / kDeg, 1e-3);
        EXPECT_EQ(stopped, w.stopped ? 1 : 0);
        EXPECT_EQ(last_rx.rfind("rx " + line.substr(3, line.find(' ', 3) - 3), 0), 0u) << "after its rx line";
        mv++;
    }
    EXPECT_EQ(mv, 80);
}
