/*
 * Turns one key=value word into a checked change of an Options. The word is split at its first
 * equals sign; glonass has its own syntax, and the other values are read as a comma-separated list
 * of finite numbers that the key's branch checks for count and range. Changes are made on a copy
 * that replaces the caller's options only at the end, so a refused word leaves them as they were
 * and puts the reason in err. Some keys append to lists and some checks look at what is already
 * there, so the order of the words matters.
 */
#include "sky_opts.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace gpssky {

namespace {

// Fails on an empty item, as in 1,,2, and on trailing characters, out-of-range numbers, infinities
// and NaN, so the callers' comparisons see only finite values. An empty string gives no items and
// fails too.
bool parse_list(const std::string& s, std::vector<double>* out) {
    out->clear();
    std::string item;
    std::istringstream in(s);
    while (std::getline(in, item, ',')) {
        if (item.empty()) return false;
        char* end = nullptr;
        // strtod sets errno on a range error but does not clear it, so an old value would condemn
        // a good number.
        errno = 0;
        double v = std::strtod(item.c_str(), &end);
        if (errno || end == item.c_str() || *end || !std::isfinite(v)) return false;
        out->push_back(v);
    }
    return !out->empty();
}

constexpr double kDeg = 3.14159265358979323846 / 180.0;

// The route as it stands must be drivable (a single point is still waiting for its next).
bool check_route(const Options& o, std::string* err) {
    // The return statements of this form use the comma operator: the message is stored in err
    // first, then false is returned.
    if (!(o.route_lat_acc > 0 && o.route_lat_acc <= 20 && o.route_lon_acc > 0 && o.route_lon_acc <= 20))
        return *err = "route_accel: accelerations must be in (0, 20] m/s^2", false;
    if (o.route.size() < 2) return true;
    // The Route is built only for its verdict and then dropped. Since the check runs after each
    // added point, every partial route of two or more points must be drivable too, and a
    // route_accel that would make the existing route undrivable is refused.
    Route r;
    std::string why;
    if (!r.build(o.route, o.route_lat_acc, o.route_lon_acc, &why)) return *err = "route: " + why, false;
    return true;
}

// "on", "off", or SLOT:K,...: the slots (1-24, each once) with their frequency channels (-7..6).
bool glonass_option(const std::string& val, Options* o, std::string* err) {
    Options n = *o;
    // Each glonass word starts from an empty list, so a new list replaces the former one, and a
    // plain on goes back to the full constellation of 24.
    n.glo_slots.clear();
    if (val == "on" || val == "off") {
        n.glonass = val == "on";
        *o = n;
        return true;
    }
    std::istringstream in(val);
    std::string item;
    bool used[25] = {};
    while (std::getline(in, item, ',')) {
        int slot = 0, k = 0;
        char c = 0, extra = 0;
        // The fourth conversion catches trailing characters: 5:-3 converts three fields and
        // passes, 5:-3x converts four and is refused. The range of slot is tested before
        // used[slot] is read, which keeps the index inside the array. Two slots may share a
        // channel.
        if (std::sscanf(item.c_str(), "%d%c%d%c", &slot, &c, &k, &extra) != 3 || c != ':' || slot < 1 ||
            slot > 24 || k < -7 || k > 6 || used[slot])
            return *err = "bad glonass (on, off or SLOT:K,... with slots 1-24 once, K -7..6): " + val, false;
        used[slot] = true;
        n.glo_slots.push_back({slot, k});
    }
    // Reached with no slots when the value is empty, as in glonass= with nothing after it.
    if (n.glo_slots.empty()) return *err = "bad glonass: " + val, false;
    n.glonass = true;
    *o = n;
    return true;
}

// A satellite id of the per-satellite events: GPS 1-32, a GLONASS frequency channel's
// satellite 52-65, or 0 (every satellite) where `all` allows it.
bool event_sv(double s, bool all) {
    // Callers cast the number to int, so a fraction such as 1.5 must be refused rather than cut to
    // 1. Numbers 33 to 51 name no satellite here.
    if (s != std::floor(s)) return false;
    return (all && s == 0) || (s >= 1 && s <= 32) || (s >= 52 && s <= 65);
}

}  // namespace

bool apply_option(const std::string& word, Options* o, std::string* err) {
    size_t eq = word.find('=');
    // A word without an equals sign, or with nothing before it, has no key.
    if (eq == std::string::npos || eq == 0) {
        *err = "expected key=value: " + word;
        return false;
    }
    std::string key = word.substr(0, eq), val = word.substr(eq + 1);
    // This must come before parse_list, which would refuse both on and 5:-3.
    if (key == "glonass") return glonass_option(val, o, err);
    std::vector<double> v;
    if (!parse_list(val, &v)) {
        *err = "bad value for " + key + ": " + val;
        return false;
    }
    // Exactly one value, both limits allowed. It writes the general message itself, so a branch
    // may simply return false or replace the message with its own.
    auto one = [&](double lo, double hi) {
        if (v.size() != 1 || v[0] < lo || v[0] > hi) {
            *err = "bad value for " + key + ": " + val;
            return false;
        }
        return true;
    };
    Options n = *o;
    if (key == "seed") {
        // The upper limit is the largest uint32_t, and a double holds every whole number up to
        // there exactly, so the cast below keeps the value.
        if (!one(0, 4294967295.0) || v[0] != std::floor(v[0]))
            return *err = "bad value for seed: " + val, false;
        n.seed = static_cast<uint32_t>(v[0]);
    } else if (key == "week") {
        if (!one(0, 9999) || v[0] != std::floor(v[0])) return *err = "bad value for week: " + val, false;
        n.week = static_cast<int>(v[0]);
    } else if (key == "tow") {
        // The limit stops 1 ms short of a full week, so the start stays inside the week given.
        if (!one(0, kSecPerWeek - 1e-3)) return false;
        n.tow0 = v[0];
    } else if (key == "duration") {
        if (!one(1, 86400)) return false;
        n.duration_s = v[0];
    } else if (key == "pos") {  // lat,lon deg, h m: a static receiver
        if (v.size() != 3 || std::fabs(v[0]) > 90 || std::fabs(v[1]) > 180)
            return *err = "bad pos: " + val, false;
        // Replaces the whole path, including waypoints given earlier.
        n.path = {{0, {v[0] * kDeg, v[1] * kDeg, v[2]}}};
    } else if (key == "waypoint") {  // t,lat,lon,h appended; times must rise
        if (v.size() != 4 || std::fabs(v[1]) > 90 || std::fabs(v[2]) > 180 || v[0] < 0)
            return *err = "bad waypoint: " + val, false;
        // A lone point at time 0, such as one left by pos, gives way to a waypoint at time 0. If
        // the first waypoint comes later, say at 10 s, the lone point stays as the start and the
        // path runs from 0 to 10 s.
        if (o->path.size() == 1 && o->path[0].t == 0 && v[0] == 0) n.path.clear();
        if (!n.path.empty() && v[0] <= n.path.back().t)
            return *err = "waypoint times must rise: " + val, false;
        n.path.push_back({v[0], {v[1] * kDeg, v[2] * kDeg, v[3]}});
    } else if (key == "route") {  // lat,lon deg, h m, speed m/s[, stop s]
        if ((v.size() != 4 && v.size() != 5) || std::fabs(v[0]) > 90 || std::fabs(v[1]) > 180)
            return *err = "bad route point: " + val, false;
        RoutePoint p;
        p.lla[0] = v[0] * kDeg;
        p.lla[1] = v[1] * kDeg;
        p.lla[2] = v[2];
        p.speed = v[3];
        p.stop_s = v.size() == 5 ? v[4] : 0.0;
        n.route.push_back(p);
        // The point is already in the copy when the route is checked; a refusal drops the copy,
        // and the earlier route stands.
        if (!check_route(n, err)) return false;
    } else if (key == "route_accel") {  // lateral, longitudinal m/s^2
        if (v.size() != 2) return *err = "bad route_accel: " + val, false;
        n.route_lat_acc = v[0];
        n.route_lon_acc = v[1];
        if (!check_route(n, err)) return false;
    } else if (key ==
               "canyon") {  // street az deg (-1: along the heading),w,h[,loss dB (<0: blocked)[,t0,t1]]
        // Five values are refused because t0 needs its t1. The street azimuth is either exactly -1
        // or within 0 to 360.
        if ((v.size() != 3 && v.size() != 4 && v.size() != 6) ||
            !(v[0] == -1 || (v[0] >= 0 && v[0] <= 360)) || !(v[1] > 0 && v[1] <= 1000) ||
            !(v[2] >= 0 && v[2] <= 1000) || (v.size() >= 4 && v[3] > 99) || (v.size() == 6 && v[5] < v[4]))
            return *err = "bad canyon: " + val, false;
        Canyon c;
        c.follow = v[0] == -1;
        c.street_az = c.follow ? 0 : v[0] * kDeg;
        c.w = v[1];
        c.h = v[2];
        // A loss of zero or more means the walls reflect; a missing or negative one means they
        // block. So 90,20,30,6 reflects with 6 dB of loss, while 90,20,30 and 90,20,30,-1 block.
        c.reflect = v.size() >= 4 && v[3] >= 0;
        c.loss_db = c.reflect ? v[3] : 0;
        // Without the two times the canyon keeps the default span of its type.
        if (v.size() == 6) c.t0 = v[4], c.t1 = v[5];
        n.canyons.push_back(c);
    } else if (key == "nlos") {  // sv,t0,t1,extra m,loss dB
        // The event must name one satellite; 0 for all of them is refused here, unlike in
        // multipath, ramp and block.
        if (v.size() != 5 || !event_sv(v[0], false) || v[2] < v[1] || v[3] < 0 || v[3] > 1e4 || v[4] < 0 ||
            v[4] > 99)
            return *err = "bad nlos: " + val, false;
        n.nlos.push_back({static_cast<int>(v[0]), v[1], v[2], v[3], v[4]});
    } else if (key == "multipath") {  // sv (0 all),t0,t1,delay m,dB below,fade Hz
        if (v.size() != 6 || !event_sv(v[0], true) || v[2] < v[1] || v[3] < 0 || v[3] > 600 || v[4] < 0 ||
            v[4] > 60 || std::fabs(v[5]) > 100)
            return *err = "bad multipath: " + val, false;
        n.multipath.push_back({static_cast<int>(v[0]), v[1], v[2], v[3], v[4], v[5]});
    } else if (key == "sensors") {  // 1: the phone's sensors with their defaults
        // The range alone would let 0.5 through, hence the second test.
        if (!one(0, 1) || (v[0] != 0 && v[0] != 1)) return *err = "bad sensors: " + val, false;
        n.sensors.on = v[0] == 1;
    } else if (key == "imu") {  // rate Hz,accelerometer noise m/s^2,gyro noise deg/s
        if (v.size() != 3 || v[0] < 1 || v[0] > 200 || v[1] < 0 || v[1] > 10 || v[2] < 0 || v[2] > 100)
            return *err = "bad imu: " + val, false;
        // Naming any sensor setting also switches the sensors on, here and in the keys down to
        // extloc. A sensors=0 placed after them switches all off again but keeps the settings;
        // placed before them it has no effect.
        n.sensors.on = true;
        n.sensors.imu_hz = v[0];
        n.sensors.acc_noise = v[1];
        n.sensors.gyro_noise = v[2];
    } else if (key == "imu_bias") {  // largest accelerometer bias m/s^2, gyro bias deg/s
        if (v.size() != 2 || v[0] < 0 || v[0] > 5 || v[1] < 0 || v[1] > 50)
            return *err = "bad imu_bias: " + val, false;
        n.sensors.on = true;
        n.sensors.acc_bias_max = v[0];
        n.sensors.gyro_bias_max = v[1];
    } else if (key == "mount") {  // t,roll,pitch,yaw deg; times rising
        // Each mount must come strictly later than the last one. The angles are stored in radians,
        // whereas the gyro noise and bias above stay in the units given.
        if (v.size() != 4 || v[0] < 0 || std::fabs(v[1]) > 180 || std::fabs(v[2]) > 90 ||
            std::fabs(v[3]) > 360 || (!n.sensors.mounts.empty() && v[0] <= n.sensors.mounts.back().t))
            return *err = "bad mount: " + val, false;
        n.sensors.on = true;
        n.sensors.mounts.push_back({v[0], v[1] * kDeg, v[2] * kDeg, v[3] * kDeg});
    } else if (key == "baro") {  // noise Pa
        if (!one(0, 1000)) return false;
        n.sensors.on = true;
        n.sensors.baro_noise_pa = v[0];
    } else if (key == "odometer") {  // noise m/s; negative: none
        if (!one(-1, 10)) return false;
        n.sensors.on = true;
        // A negative value removes the odometer but still switches the sensors on; the stored
        // noise is then 0 rather than the negative number.
        n.sensors.odometer = v[0] >= 0;
        n.sensors.odo_noise = v[0] >= 0 ? v[0] : 0;
    } else if (key == "extloc") {  // interval s,1-sigma error m,source
        // The source is a whole number that fits in one byte. The interval must be above zero,
        // while an error of zero is allowed.
        if (v.size() != 3 || v[0] <= 0 || v[0] > 3600 || v[1] < 0 || v[1] > 1e5 || v[2] != std::floor(v[2]) ||
            v[2] < 0 || v[2] > 255)
            return *err = "bad extloc: " + val, false;
        n.sensors.on = true;
        n.sensors.extloc_interval = v[0];
        n.sensors.extloc_error_m = v[1];
        n.sensors.extloc_source = static_cast<int>(v[2]);
    } else if (key == "clock") {  // bias s, drift s/s, random walk
        if (v.size() != 3 || v[2] < 0) return *err = "bad clock: " + val, false;
        n.clk_bias_s = v[0];
        n.clk_drift = v[1];
        n.clk_rw = v[2];
    } else if (key == "clock_step") {  // t,dt
        if (v.size() != 2 || v[0] < 0) return *err = "bad clock_step: " + val, false;
        // Steps are appended as given; unlike waypoints, their times need not rise.
        n.clk_steps.push_back({v[0], v[1]});
    } else if (key == "drift_step") {  // t,change of the drift s/s
        if (v.size() != 2 || v[0] < 0 || std::fabs(v[1]) > 1e-4)
            return *err = "bad drift_step: " + val, false;
        n.drift_steps.push_back({v[0], v[1]});
    } else if (key == "level") {  // zenith dBm, horizon loss dB
        if (v.size() != 2 || v[0] > 0 || v[0] < -200 || v[1] < 0) return *err = "bad level: " + val, false;
        n.level_zenith_dbm = v[0];
        n.level_horizon_loss_db = v[1];
    } else if (key == "ramp") {  // sv,t0,t1,from dB,to dB
        // The start and end levels have no range check; only the satellite number and the order of
        // the times are tested.
        if (v.size() != 5 || !event_sv(v[0], true) || v[2] < v[1]) return *err = "bad ramp: " + val, false;
        n.levels.push_back({static_cast<int>(v[0]), v[1], v[2], v[3], v[4]});
    } else if (key == "block") {  // sv,t0,t1
        if (v.size() != 3 || !event_sv(v[0], true) || v[2] < v[1]) return *err = "bad block: " + val, false;
        // A block is stored as a ramp whose two ends are both -99 dB, so block=5,10,20 becomes 5,
        // 10, 20, -99, -99 in the same list that ramp fills.
        n.levels.push_back({static_cast<int>(v[0]), v[1], v[2], -99.0, -99.0});
    } else if (key == "fade") {  // sigma dB, correlation time s
        // Sigma may be zero, but the correlation time must be above zero.
        if (v.size() != 2 || v[0] < 0 || v[1] <= 0) return *err = "bad fade: " + val, false;
        n.fade_sigma_db = v[0];
        n.fade_tau_s = v[1];
    } else if (key == "glonass_icb") {  // the largest inter-channel bias, m
        // The channels' biases are drawn within plus or minus this value, so 0 turns them off.
        if (!one(0, 100)) return false;
        n.glo_icb_m = v[0];
    } else if (key == "mask") {
        if (!one(-90, 90)) return false;
        n.mask_deg = v[0];
    } else if (key == "svs") {
        // A new svs word replaces the former list instead of adding to it. It takes GPS numbers
        // only; GLONASS satellites are picked with the glonass key.
        n.svs.clear();
        for (double s : v) {
            if (s < 1 || s > 32 || s != std::floor(s)) return *err = "bad svs: " + val, false;
            n.svs.push_back(static_cast<int>(s));
        }
    } else {
        *err = "unknown option: " + key;
        return false;
    }
    *o = n;
    return true;
}

}  // namespace gpssky
