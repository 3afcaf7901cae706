// The host's external sensor records: read and checked field by field, then the latest value
// of each input kind kept for the filter.
#include "zrpe_dr.h"

#include <math.h>
#include <string.h>

#include "zrutl_log.h"

namespace {

const size_t kHead = 30;  // bytes before the first sample
const size_t kSampleBytes = 74;

int16_t I16(const uint8_t* p) {
    return int16_t(uint16_t(p[0] | (p[1] << 8)));
}
int32_t I32(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}

// The slots a type reads as f64, as a mask of slots 1-9 (bit 0 = slot 1).
unsigned F64Slots(int type) {
    if (type == 8) return 0xFF;
    if (type == 9 || type == 10) return 0xF7;  // 1, 2, 3, 5, 6, 7, 8
    return 0;
}
// The slots a type reads as f32.
unsigned F32Slots(int type) {
    if (type >= 11 && type <= 16) return 0x11;  // value and uncertainty
    if (type <= 7 || type == 20) return 0x01;
    return 0;  // 17-19 read i32
}

}  // namespace

float ZrPeExtSensorData::F32(int k, int slot) const {
    float f;
    memcpy(&f, samples[k].slot[slot - 1], sizeof f);
    return f;
}
double ZrPeExtSensorData::F64(int k, int slot) const {
    double d;
    memcpy(&d, samples[k].slot[slot - 1], sizeof d);
    return d;
}
int32_t ZrPeExtSensorData::I32(int k, int slot) const {
    return ::I32(samples[k].slot[slot - 1]);
}

int zrpe_ext_sensor_block_count(int16_t count, size_t bytes) {
    if (count < 0) return 0;
    const size_t whole = bytes / ZrPeExtSensorData::kBytes;
    return size_t(count) > whole ? int(whole) : int(count);
}

const char* zrpe_ext_sensor_reason(int code) {
    static const char* const k[] = {"ok", "short", "type", "count", "stamp", "date", "value"};
    return code >= 0 && code <= ZRPE_SENS_VALUE ? k[code] : "?";
}

int zrpe_ext_sensor_parse(const uint8_t* p, size_t len, ZrPeExtSensorData* r) {
    memset(r, 0, sizeof *r);
    if (!p || len < kHead) return ZRPE_SENS_SHORT;
    r->type = I32(p);
    r->subKind = I32(p + 4);
    uint16_t* date[6] = {&r->year, &r->month, &r->day, &r->hour, &r->minute, &r->second};
    for (int i = 0; i < 6; i++) *date[i] = uint16_t(I16(p + 8 + 2 * i));
    r->ms = I16(p + 20);
    r->count = I16(p + 28);
    if (r->type < 0 || r->type > 20) return ZRPE_SENS_TYPE;
    // The API gives the count as 1 to 16: more would run past the record's samples.
    if (r->count < 1 || r->count > ZrPeExtSensorData::kMaxSamples) return ZRPE_SENS_COUNT;
    if (len < kHead + size_t(r->count) * kSampleBytes) return ZRPE_SENS_SHORT;
    if (r->subKind == 1 && (r->month < 1 || r->month > 12 || r->day < 1 || r->day > 31 || r->hour > 23 ||
                            r->minute > 59 || r->second > 60 || r->ms < 0 || r->ms > 999))
        return ZRPE_SENS_DATE;
    const unsigned f64 = F64Slots(r->type), f32 = F32Slots(r->type);
    for (int k = 0; k < r->count; k++) {
        const uint8_t* s = p + kHead + size_t(k) * kSampleBytes;
        ZrPeExtSensorData::Sample& out = r->samples[k];
        out.ms = I16(s);
        memcpy(out.slot, s + 2, sizeof out.slot);
        if (out.ms < 0 || out.ms > 999) return ZRPE_SENS_STAMP;
        for (int slot = 1; slot <= 9; slot++) {
            const unsigned bit = 1u << (slot - 1);
            if ((f64 & bit) && !isfinite(r->F64(k, slot))) return ZRPE_SENS_VALUE;
            if ((f32 & bit) && !isfinite(r->F32(k, slot))) return ZRPE_SENS_VALUE;
        }
    }
    return ZRPE_SENS_OK;
}

void ZrPeDrInputs::SetSensorData(const ZrPeExtSensorData& r, uint32_t timeBase) {
    if (r.count < 1 || r.count > ZrPeExtSensorData::kMaxSamples) return;
    if (r.type < 21 && r.type != 19) extDataSeen = 1;
    const int k = r.count - 1;  // the latest sample
    const uint32_t at = timeBase + uint32_t(r.samples[k].ms);
    ZrPeDrInputSlot* slot = nullptr;
    switch (r.type) {
        case ZR_EXT_SENS_LOCATION: {
            loc.lat = r.F64(k, 1);
            loc.lon = r.F64(k, 2);
            loc.alt = r.F64(k, 3);
            loc.major = r.F64(k, 5);
            loc.minor = r.F64(k, 6);
            loc.orient = r.F64(k, 7);
            loc.altUnc = r.F64(k, 8);
            loc.conf = r.I32(k, 9);
            if (loc.conf == 0) loc.conf = 1;
            const double floor = loc.conf == 3 ? 3.0 : 10.0;
            loc.major = fmax(loc.major, floor);
            loc.minor = fmax(loc.minor, floor);
            loc.lms = timeBase ? timeBase : 1;
            loc.valid = loc.major < 10000.0;
            if (loc.valid) loc.used = 0;
            return;
        }
        case ZR_EXT_SENS_ALTITUDE:
            slot = &altitude;
            break;
        case ZR_EXT_SENS_ALONG_TRACK_SPEED:
            slot = &alongSpeed;
            break;
        case ZR_EXT_SENS_CROSS_TRACK_SPEED:
            slot = &crossSpeed;
            break;
        case ZR_EXT_SENS_HEADING:
            slot = &heading;
            break;
        case ZR_EXT_SENS_TURN_RATE: {
            double sum = 0;
            for (int i = 0; i < r.count; i++) sum += r.F32(i, 1);
            turnRate.value = sum / r.count;
            turnRate.sigma = fabs(double(r.F32(k, 5)));
            turnRate.lms = at;
            return;
        }
        case 17:
            motionState = r.I32(k, 1);
            return;
        case 18:
            turningState = r.I32(k, 1);
            return;
        case 19:
            mountState = r.I32(k, 1);
            return;
        default:
            return;
    }
    slot->value = r.F32(k, 1);
    slot->sigma = r.F32(k, 5);
    slot->lms = at;
    slot->utcStamped = r.subKind == 1;
    slot->fromExtLoc = 0;
    slot->consumed = 0;
}
