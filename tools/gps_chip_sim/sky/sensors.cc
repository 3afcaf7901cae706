#include "sensors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "rng.h"
#include "sky.h"

namespace gpssky {

namespace {

constexpr double kG = 9.80665;
constexpr double kRadToDeg = 180.0 / 3.14159265358979323846;

template <typename T>
void put_le(std::string* b, size_t at, T v) {
    // Little-endian whatever the host: byte by byte.
    uint64_t u = 0;
    std::memcpy(&u, &v, sizeof v);
    for (size_t i = 0; i < sizeof v; i++) (*b)[at + i] = static_cast<char>((u >> (8 * i)) & 0xff);
}

// Civil date of a UTC time given as GPS week and seconds (already less the leap seconds).
void civil(int week, long long ms_of_week, uint16_t out[6], int16_t* ms) {
    long long total_ms = week * 604800000LL + ms_of_week;
    long long whole = total_ms / 1000;
    *ms = static_cast<int16_t>(total_ms % 1000);
    long long days = whole / 86400 + 3657;  // days since 1970-01-01 (GPS epoch 1980-01-06)
    long long rem = whole % 86400;
    // Howard Hinnant's days-to-civil.
    long long z = days + 719468, era = z / 146097, doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400, doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153, d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
    out[0] = static_cast<uint16_t>(y + (m <= 2));
    out[1] = static_cast<uint16_t>(m);
    out[2] = static_cast<uint16_t>(d);
    out[3] = static_cast<uint16_t>(rem / 3600);
    out[4] = static_cast<uint16_t>(rem / 60 % 60);
    out[5] = static_cast<uint16_t>(rem % 60);
}

// Vehicle (x forward, y left, z up) to device axes for the mount in force at t.
void to_device(const std::vector<Mount>& mounts, double t, const double v[3], double out[3]) {
    Mount m;
    for (const Mount& x : mounts)
        if (x.t <= t) m = x;
    double cr = std::cos(m.roll), sr = std::sin(m.roll), cp = std::cos(m.pitch), sp = std::sin(m.pitch);
    double cy = std::cos(m.yaw), sy = std::sin(m.yaw);
    // R = Rz(yaw) Ry(pitch) Rx(roll) takes device axes to the vehicle's; the device sees R^T v.
    double r[3][3] = {{cy * cp, cy * sp * sr - sy * cr, cy * sp * cr + sy * sr},
                      {sy * cp, sy * sp * sr + cy * cr, sy * sp * cr - cy * sr},
                      {-sp, cp * sr, cp * cr}};
    for (int i = 0; i < 3; i++) out[i] = r[0][i] * v[0] + r[1][i] * v[1] + r[2][i] * v[2];
}

}  // namespace

std::string SensorRecord::encode() const {
    std::string b(kSensorRecordBytes, '\0');
    put_le<int32_t>(&b, 0, type);
    put_le<int32_t>(&b, 4, sub_kind);
    for (int i = 0; i < 6; i++) put_le<uint16_t>(&b, 8 + 2 * static_cast<size_t>(i), utc[i]);
    put_le<int16_t>(&b, 20, utc_ms);
    // Two words the engine logs only: left zero.
    size_t n = s.size() < kSensorSamples ? s.size() : kSensorSamples;
    put_le<int16_t>(&b, 28, static_cast<int16_t>(n));
    for (size_t k = 0; k < n; k++) {
        size_t at = kSensorHeaderBytes + k * kSensorSampleBytes;
        put_le<int16_t>(&b, at, s[k].ms);
        for (int j = 0; j < 9; j++) {
            size_t slot = at + 2 + 8 * static_cast<size_t>(j);
            bool f64 = type == 8 || type == 9 || (type == 10 && j != 8);
            if (f64)
                put_le<double>(&b, slot, s[k].slot[j]);
            else if (type == 10 || (type >= 17 && type <= 19))
                put_le<int32_t>(&b, slot, static_cast<int32_t>(s[k].slot[j]));
            else
                put_le<float>(&b, slot, static_cast<float>(s[k].slot[j]));
        }
    }
    return b;
}

SensorBiases sensor_biases(uint32_t seed, const SensorOptions& so) {
    Rng d(0xb1a5000000ULL ^ seed);
    SensorBiases b{};
    for (double& a : b.acc) a = so.acc_bias_max * (2 * d.uniform() - 1);
    for (double& g : b.gyro) g = so.gyro_bias_max * (2 * d.uniform() - 1);
    return b;
}

int gps_utc_leap(int week, double tow) {
    // GPS weeks and seconds of the leap seconds since 2006 (GPS - UTC after each).
    struct Leap {
        double gps_s;
        int leap;
    } const table[] = {{1356.0 * 604800 + 0 * 86400 + 14, 14},
                       {1512.0 * 604800 + 4 * 86400 + 15, 15},
                       {1695.0 * 604800 + 0 * 86400 + 16, 16},
                       {1851.0 * 604800 + 3 * 86400 + 17, 17},
                       {1930.0 * 604800 + 0 * 86400 + 18, 18}};
    double t = week * 604800.0 + tow;
    int leap = 13;
    for (const Leap& l : table)
        if (t >= l.gps_s) leap = l.leap;
    return leap;
}

SensorStream::SensorStream(const Sky& sky, double limit_s)
    : sky_(sky), limit_(limit_s), draw_(std::make_unique<Rng>(0x5e750000ULL ^ sky.options().seed)) {
    const Options& o = sky.options();
    bias_ = sensor_biases(o.seed, o.sensors);
    leap_ = gps_utc_leap(o.week, o.tow0);
    // Stamps in whole milliseconds of the UTC week, so that sample spacings stay exact.
    utc0_ms_ = std::llround((o.tow0 - leap_) * 1000.0);
    dt_ = 1.0 / o.sensors.imu_hz;
    mounts_ = o.sensors.mounts;
    double n = std::floor(limit_s * o.sensors.imu_hz);
    n_imu_ = n > 9e15 ? static_cast<long long>(9e15) : static_cast<long long>(n);
}

SensorStream::~SensorStream() = default;

Mount SensorStream::turn_mount(double t, double roll, double pitch, double yaw) {
    // Samples already drawn keep their mount: the turn takes effect at the first one not yet
    // drawn, and never before the last turn.
    double first = static_cast<double>(k0_) * dt_;
    if (!mounts_.empty()) first = std::max(first, mounts_.back().t);
    Mount m{std::max(t, first), roll, pitch, yaw};
    if (!mounts_.empty() && m.t == mounts_.back().t)
        mounts_.back() = m;
    else
        mounts_.push_back(m);
    return m;
}

void SensorStream::stamp(SensorRecord* r, double t) const {
    civil(sky_.options().week, utc0_ms_ + std::llround(t * 1000.0), r->utc, &r->utc_ms);
}

int16_t SensorStream::ms_of(double t) const {
    long long u = utc0_ms_ + std::llround(t * 1000.0);
    return static_cast<int16_t>(((u % 1000) + 1000) % 1000);
}

double SensorStream::next_time() const {
    double slow = static_cast<double>(next_slow_) < limit_ ? static_cast<double>(next_slow_) : 1e300;
    double block = 1e300;
    if (k0_ < n_imu_) {
        long long last = std::min(k0_ + kSensorSamples, n_imu_) - 1;
        block = static_cast<double>(last) * dt_;
    }
    return std::min(slow, block);
}

void SensorStream::run_to(double t, std::vector<SensorRecord>* out) {
    const SensorOptions& so = sky_.options().sensors;
    if (!so.on) return;
    for (;;) {
        double t_block = static_cast<double>(k0_) * dt_;
        double ts = static_cast<double>(next_slow_);
        bool slow_due = ts < limit_ && ts <= t && (k0_ >= n_imu_ || ts <= t_block);
        if (slow_due) {
            slow(ts, out);
            next_slow_++;
            continue;
        }
        if (k0_ < n_imu_) {
            long long end = std::min(k0_ + kSensorSamples, n_imu_);
            if (static_cast<double>(end - 1) * dt_ <= t) {
                block(end, out);
                k0_ = end;
                continue;
            }
        }
        break;
    }
}

void SensorStream::slow(double t, std::vector<SensorRecord>* out) {
    const SensorOptions& so = sky_.options().sensors;
    Rng& d = *draw_;
    Motion m;
    sky_.motion(t, &m);
    SensorRecord baro;
    baro.type = 6;
    stamp(&baro, t);
    SensorSample s;
    s.ms = ms_of(t);
    s.slot[0] = 101325.0 * std::pow(1.0 - m.lla[2] / 44330.0, 1.0 / 0.19) + so.baro_noise_pa * d.normal();
    baro.s.push_back(s);
    out->push_back(baro);
    if (so.odometer) {
        SensorRecord odo;
        odo.type = 13;
        stamp(&odo, t);
        SensorSample q;
        q.ms = s.ms;
        q.slot[0] = std::fmax(0.0, m.speed + so.odo_noise * d.normal());
        q.slot[4] = so.odo_noise;
        odo.s.push_back(q);
        out->push_back(odo);
    }
    if (so.extloc_interval > 0 && t >= next_loc_) {
        next_loc_ = t + so.extloc_interval;
        SensorRecord loc;
        loc.type = 10;
        stamp(&loc, t);
        SensorSample q;
        q.ms = s.ms;
        double en = so.extloc_error_m * d.normal(), ee = so.extloc_error_m * d.normal();
        double eh = 1.5 * so.extloc_error_m * d.normal();
        q.slot[0] = (m.lla[0] + en / 6371000.0) * kRadToDeg;
        q.slot[1] = (m.lla[1] + ee / (6371000.0 * std::cos(m.lla[0]))) * kRadToDeg;
        q.slot[2] = m.lla[2] + eh;
        q.slot[4] = so.extloc_error_m;
        q.slot[5] = so.extloc_error_m;
        q.slot[6] = 0;
        q.slot[7] = 1.5 * so.extloc_error_m;
        q.slot[8] = so.extloc_source;
        loc.s.push_back(q);
        out->push_back(loc);
    }
}

void SensorStream::block(long long end, std::vector<SensorRecord>* out) {
    const SensorOptions& so = sky_.options().sensors;
    Rng& d = *draw_;
    SensorRecord rec[6];
    for (int a = 0; a < 6; a++) {
        rec[a].type = a;
        stamp(&rec[a], static_cast<double>(k0_) * dt_);
    }
    for (long long k = k0_; k < end; k++) {
        double t = static_cast<double>(k) * dt_;
        Motion m;
        sky_.motion(t, &m);
        // The accelerometer reads gravity less the acceleration: at rest (0, 0, -g), down
        // the up axis; pressing on (+accel) reads negative on x, a right turn positive on y.
        double f[3] = {-m.accel, m.speed * m.yaw_rate, -kG}, w[3] = {0, 0, -m.yaw_rate * kRadToDeg};
        double fd[3], wd[3];
        to_device(mounts_, t, f, fd);
        to_device(mounts_, t, w, wd);
        for (int a = 0; a < 3; a++) {
            SensorSample s;
            s.ms = ms_of(t);
            s.slot[0] = fd[a] + bias_.acc[a] + so.acc_noise * d.normal();
            rec[a].s.push_back(s);
            SensorSample g;
            g.ms = s.ms;
            g.slot[0] = wd[a] + bias_.gyro[a] + so.gyro_noise * d.normal();
            rec[3 + a].s.push_back(g);
        }
    }
    for (SensorRecord& r : rec) out->push_back(r);
}

std::vector<SensorRecord> sensor_records(const Sky& sky, double seconds) {
    std::vector<SensorRecord> out;
    if (!sky.options().sensors.on || seconds <= 0) return out;
    SensorStream st(sky, seconds);
    st.run_to(1e300, &out);
    return out;
}

void write_sensor_truth(FILE* f, const Sky& sky) {
    const SensorOptions& so = sky.options().sensors;
    if (!so.on) return;
    SensorBiases b = sensor_biases(sky.options().seed, so);
    std::fprintf(f, "imu %.6f %.6f %.6f %.6f %.6f %.6f %.3f %.4f %.4f\n", b.acc[0], b.acc[1], b.acc[2],
                 b.gyro[0], b.gyro[1], b.gyro[2], so.imu_hz, so.acc_noise, so.gyro_noise);
    if (so.mounts.empty()) std::fprintf(f, "mount 0.000 0.0000 0.0000 0.0000\n");
    for (const Mount& m : so.mounts)
        std::fprintf(f, "mount %.3f %.4f %.4f %.4f\n", m.t, m.roll * kRadToDeg, m.pitch * kRadToDeg,
                     m.yaw * kRadToDeg);
}

}  // namespace gpssky
