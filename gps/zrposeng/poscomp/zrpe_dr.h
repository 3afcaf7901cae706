// What dead reckoning keeps of the host's external sensor inputs: the latest value of each
// scalar kind in an input slot and the latest external location.
#ifndef ZRPE_DR_H
#define ZRPE_DR_H

#include <stddef.h>
#include <stdint.h>

// External sensor types.
enum {
    ZR_EXT_SENS_LOCATION = 10,
    ZR_EXT_SENS_ALTITUDE = 11,
    ZR_EXT_SENS_ALONG_TRACK_SPEED = 13,
    ZR_EXT_SENS_CROSS_TRACK_SPEED = 14,
    ZR_EXT_SENS_HEADING = 15,
    ZR_EXT_SENS_TURN_RATE = 16,
};

// One scalar input: a negative sigma means no value.
struct ZrPeDrInputSlot {
    double value = 0;
    double sigma = -1.0;
    uint32_t lms = 0;
    uint8_t utcStamped = 0;
    uint8_t usable = 0;      // set by the filter's test of this epoch
    uint8_t fromExtLoc = 0;  // altitude: copied from the external location
    uint8_t consumed = 0;    // altitude: taken into the altitude assistance
};

// The external location; both axes floored at 10 m (3 m for source 3).
struct ZrPeDrExtLoc {
    uint8_t valid = 0;  // the semi-major axis is below 10000 m
    uint8_t used = 0;   // cleared when a new location arrives
    double lat = 0, lon = 0, alt = 0;
    double major = 0, minor = 0, orient = 0;  // m, m, degrees
    double altUnc = 0;                        // m
    int32_t conf = 1;                         // 2 assistance position, 3 precise; 0 is stored as 1
    uint32_t lms = 0;
    double arrivedMajor = 0;  // m, the semi-major axis as it arrived (after the floor)
};

// One external sensor record as the host hands it (little-endian, packed, 1214 bytes).
struct ZrPeExtSensorData {
    enum { kBytes = 1214, kMaxSamples = 16, kSlots = 9 };
    struct Sample {
        int16_t ms;  // within the UTC second, 0-999
        uint8_t slot[kSlots][8];
    };
    int32_t type;
    int32_t subKind;  // 1: the record carries a UTC stamp
    uint16_t year, month, day, hour, minute, second;
    int16_t ms;
    uint16_t word16;  // two further words of the header: logged, not used
    uint32_t word32;
    int16_t count;  // 1 to 16
    Sample samples[kMaxSamples];

    float F32(int k, int slot) const;
    double F64(int k, int slot) const;
    int32_t I32(int k, int slot) const;
    // The record in the engine log: a text line per sample and the serial-log record 39.
    void Log() const;
};

// Why a record is refused (0: taken).
enum {
    ZRPE_SENS_OK = 0,
    ZRPE_SENS_SHORT,
    ZRPE_SENS_TYPE,
    ZRPE_SENS_COUNT,
    ZRPE_SENS_STAMP,
    ZRPE_SENS_DATE,
    ZRPE_SENS_VALUE,
};
// Reads and checks one record of len bytes: the type 0-20, 1 to 16 samples, each stamp
// 0-999, a UTC stamp that is a date and time when the record says it has one, and every
// value the type reads finite. Nothing past the 16 samples or past len is read.
int zrpe_ext_sensor_parse(const uint8_t* data, size_t len, ZrPeExtSensorData* out);
// The number of whole records a block may hold: its count, held to what arrived.
int zrpe_ext_sensor_block_count(int16_t count, size_t bytes);
const char* zrpe_ext_sensor_reason(int code);

struct ZrPeDrInputs {
    ZrPeDrInputSlot altitude, alongSpeed, crossSpeed, heading, turnRate;
    ZrPeDrExtLoc loc;
    int32_t motionState = 0, turningState = 0, mountState = 0;
    uint8_t calibrated = 0;
    uint8_t extDataSeen = 0;
    uint32_t refused = 0;  // records refused by the checks, since start

    // One checked record into its input; timeBase is the epoch time (ms).
    void SetSensorData(const ZrPeExtSensorData& r, uint32_t timeBase);
};

// The filter's track as dead reckoning reads it each epoch.
struct ZrPeDrTrack {
    double heading = 0;                                 // rad, the GPS track
    double speed = 0;                                   // m/s
    double smoothTrack = 0;                             // rad
    double smoothChange = 0;                            // rad, the smoothed track's recent change
    double hist[4] = {-500.0, -500.0, -500.0, -500.0};  // rad, newest first; -500 = empty
    double trackVar = 0;                                // rad^2
    uint8_t trackValid = 0, speedValid = 0;
    uint8_t trackFresh = 0;  // the track came from this epoch's velocity
    uint8_t altValid = 0;    // the filter's altitude may set the barometer's reference
    int32_t goodEpochs = 0;
    uint32_t trackMs = 0;
    double altitude = 0;    // m, the filter's
    double accuracy = 1e9;  // m, the filter's estimated accuracy
};

// One accelerometer or gyro axis.
struct ZrPeDrAxis {
    double t = 0;         // s, the last sample
    double interval = 0;  // s, mean sample interval
    double prevT = 0, dt = 0;
    double value = 0;  // batch mean, calibrated once the sensor is
    double bias = 0;
    double lastMean = 0;  // the batch's running mean
    double var = 0;       // the batch's variance
    double factor = 1.0, scale = 1.0;
    double sum = 0;  // the raw samples since the heading last moved on, and their count
    int32_t n = 0;
};

// Dead reckoning: the inputs above, and the inertial sensors calibrated at rest, aligned
// with the GPS track and integrated into a heading between track updates.
class ZrPeDr : public ZrPeDrInputs {
  public:
    ZrPeDr();
    void SetSensorData(const ZrPeExtSensorData& r, uint32_t timeBase);
    void Calibrate(const ZrPeDrTrack& tr, uint32_t lms);
    void PropagateHeading(const ZrPeDrTrack& tr);
    void UpdateNoMotion(const ZrPeDrTrack& tr);
    double GetOldestSampleAge(uint32_t lms) const;
    // The external location as the filter disposes of it.
    bool IsExtLocValid() const { return loc.valid && loc.major < 10000.0; }
    bool IsExtLocUsed() const { return loc.used != 0; }
    void MarkExtLocUsed() { loc.used = 1; }
    void RevalidateExtLoc() {
        if (loc.major < 10000.0) loc.valid = 1;
    }
    void InvalidateExtLoc();
    void ClearExtLoc();
    // The location's altitude into the altitude slot, when the location is valid and
    // carries one with an uncertainty.
    void GetExtLocAltitude();
    // The filter's supervision when the sensors or the fixes stop.
    void TimeOut();
    void ResetAll();

    struct Sensor {
        uint8_t calibrated = 0, still = 0, fresh = 0;
        ZrPeDrAxis ax[3];
    };
    Sensor acc, gyro;
    uint8_t headingCalibrated = 0;
    struct {
        double alt = 0, t = 0, interval = 0, ref = 0;
        uint8_t refSet = 0, have = 0;
    } baro;
    struct {
        double mean = 0, t = 0, interval = 0;
    } temp;
    struct {
        int16_t n = 0;
        double mean[6] = {}, m2[6] = {};
    } coll;
    double headingDeg = 0;
    double e = 0, b = 0, P00 = 1e-4, P01 = 0, P11 = 6.25e-8;
    int16_t noMotion = 0;
    double noMotionSum = 0;
    uint32_t lastTrackMs = 0;
    double type20 = -999.0;
    uint8_t reportPending = 1;
    int16_t status = 0;  // 0 none, 1 tilt, 2 heading reset, 3 timed out
    int vAxis = 0, hAxis[2] = {0, 1};
    double vSign = 1.0;
    int16_t tilt = 0;
    int16_t countdown = 15;
    uint8_t calibratedSaid = 0;

    double VerticalRate() const { return gyro.ax[vAxis].value; }
    // The vertical gyro's mean rate over every sample since the heading last moved on: a
    // host that sends several records an epoch has them all counted, not just the last.
    double EpochRate() const;

  private:
    void Batch(const ZrPeExtSensorData& r, uint32_t timeBase, ZrPeDrAxis* a, bool calibrated);
    bool AlignGravity(double* scales, int* v, int h[2], double* sign, double* gyroScale) const;
    void RestartHeadingFilter();
    void Tilt();
    void Report();
};

// The used-input record that goes out with every position solution: 16 words.
struct ZrPeKfExtInputRecord {
    uint32_t w[16];
};

#endif
