// The phone's sensors along the sky's trajectory, as the engine API's external sensor
// records: accelerometer and gyro axes in a tilted mount frame with seeded biases and noise,
// barometer, odometer (along-track speed) and external locations, each record up to 16
// samples of one sensor type.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace gpssky {

class Sky;

constexpr int kSensorSamples = 16;
constexpr size_t kSensorSampleBytes = 2 + 9 * 8;
constexpr size_t kSensorHeaderBytes = 4 + 4 + 6 * 2 + 2 + 2 + 4 + 2;
constexpr size_t kSensorRecordBytes = kSensorHeaderBytes + kSensorSamples * kSensorSampleBytes;  // 1214

struct SensorSample {
    int16_t ms = 0;       // millisecond within the UTC second
    double slot[9] = {};  // slots 1..9 (f32 values sit in the first 4 bytes of their slot)
};

struct SensorRecord {
    int32_t type = 0, sub_kind = 1;
    uint16_t utc[6] = {};  // year, month, day, hour, minute, second of the first sample
    int16_t utc_ms = 0;
    std::vector<SensorSample> s;
    // Little-endian, packed, in the record's field order: kSensorRecordBytes bytes, the
    // unused samples zero. Value slots of f32 / i32 types carry the value in their low 4
    // bytes, the rest zero.
    std::string encode() const;
};

// A mount orientation from time t on: the device's axes turned from the vehicle's
// (x forward, y left, z up) by yaw about z, then pitch about y, then roll about x.
struct Mount {
    double t = 0, roll = 0, pitch = 0, yaw = 0;  // s, rad
};

struct SensorOptions {
    bool on = false;
    double imu_hz = 50;          // accelerometer and gyro sample rate (16 samples a record)
    double acc_noise = 0.05;     // m/s^2 per sample
    double gyro_noise = 0.1;     // deg/s per sample
    double acc_bias_max = 0.15;  // m/s^2: each axis's bias drawn uniformly within +-
    double gyro_bias_max = 1.0;  // deg/s
    double baro_noise_pa = 3.0;  // per sample, one sample a second
    double odo_noise = 0.05;     // m/s, one sample a second
    bool odometer = true;
    double extloc_interval = 0;  // s between external locations; 0 = none
    double extloc_error_m = 20;  // 1-sigma horizontal error
    int extloc_source = 1;
    std::vector<Mount> mounts;  // empty = aligned with the vehicle
};

// Seeded biases (per axis) of one sky.
struct SensorBiases {
    double acc[3], gyro[3];  // m/s^2, deg/s
};
SensorBiases sensor_biases(uint32_t seed, const SensorOptions& so);

// The GPS - UTC offset (s) at a GPS week and time of week (the leap seconds to 2017).
int gps_utc_leap(int week, double tow);

class Rng;

// The records as time passes: run_to(t) gives every record complete by run time t (an
// inertial record once its last sample is due, the slow sensors at their second), in the
// order sensor_records gives them; nothing at or after `limit_s`.
class SensorStream {
  public:
    SensorStream(const Sky& sky, double limit_s = 1e300);
    ~SensorStream();
    void run_to(double t, std::vector<SensorRecord>* out);
    double next_time() const;  // when the next record is complete (1e300: none)
    // Turns the device in its mount at run time t (angles in rad): from t on, or from the
    // first sample not yet drawn when that is later, the device's axes are the vehicle's
    // turned so. Returns the mount as it came into force.
    Mount turn_mount(double t, double roll, double pitch, double yaw);
    const std::vector<Mount>& mounts() const { return mounts_; }

  private:
    void slow(double t, std::vector<SensorRecord>* out);
    void block(long long end, std::vector<SensorRecord>* out);
    void stamp(SensorRecord* r, double t) const;
    int16_t ms_of(double t) const;

    const Sky& sky_;
    double limit_;
    std::unique_ptr<Rng> draw_;
    SensorBiases bias_{};
    int leap_ = 0;
    long long utc0_ms_ = 0, k0_ = 0, n_imu_ = 0, next_slow_ = 0;
    double dt_ = 0.02, next_loc_ = 0;
    std::vector<Mount> mounts_;  // the options' mounts, then those turned at run time
};

// Every record of the first `seconds` of the run, in time order (a record is stamped
// with its first sample's time; six inertial records every 16 samples, the barometer,
// odometer and external location records once a second or at their interval).
std::vector<SensorRecord> sensor_records(const Sky& sky, double seconds);
// The truth lines of the sensors: `imu` with the biases, one `mount` line per mount.
void write_sensor_truth(FILE* f, const Sky& sky);

}  // namespace gpssky
