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
    int16_t count;  // 1 to 16
    Sample samples[kMaxSamples];

    float F32(int k, int slot) const;
    double F64(int k, int slot) const;
    int32_t I32(int k, int slot) const;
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

// The used-input record that goes out with every position solution: 16 words.
struct ZrPeKfExtInputRecord {
    uint32_t w[16];
};

#endif
