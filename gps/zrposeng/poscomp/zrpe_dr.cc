// The host's external sensor records: read and checked field by field, then the latest value
// of each input kind kept for the filter.
#include "zrpe_dr.h"

#include <math.h>
#include <string.h>

#include "zrutl_log.h"
#include "zrutl_slog_codec.h"

namespace {

// Type 4, subKind 4, six date words 12, ms 2, word16 2, word32 4 and count 2 make 30.
const size_t kHead = 30;  // bytes before the first sample
// A 2-byte millisecond stamp and nine 8-byte slots: 2 + 72 = 74.
const size_t kSampleBytes = 74;

// Built low byte first from single bytes, so p needs no alignment and the host's byte order does
// not matter; FF FF gives -1.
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
    // Bits 0 and 4 stand for slots 1 and 5.
    if (type >= 11 && type <= 16) return 0x11;  // value and uncertainty
    if (type <= 7 || type == 20) return 0x01;
    return 0;  // 17-19 read i32
}

}  // namespace

// The slot holds raw bytes, so the value is copied out rather than read through a cast pointer.
// Slots count from 1, and neither index is checked here.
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

void ZrPeExtSensorData::Log() const {
    // Never past the record's 16 samples, whatever its count says.
    const int n = count < 0 ? 0 : count > (int)kMaxSamples ? (int)kMaxSamples : count;
    if (zrutl_log_enabled(6)) {
        ZR_LOG(6, "Sens%d %d [%d]", int(type), int(subKind), int(count));
        if (n < 1) ZR_LOG(3, " NO DATA\n");
        for (int k = 0; k < n; k++) {
            const int ms = samples[k].ms;
            if (type == 8) {
                ZR_LOG(6, ",%d,%f,%f,%f,%f,%f,%f,%f,%f\n", ms, F64(k, 1), F64(k, 2), F64(k, 3), F64(k, 4),
                       F64(k, 5), F64(k, 6), F64(k, 7), F64(k, 8));
            } else if (type == 9) {
                ZR_LOG(6, ",%d,%f,%f,%f,%f,%f,%f,%f\n", ms, F64(k, 1), F64(k, 2), F64(k, 3), F64(k, 5),
                       F64(k, 6), F64(k, 7), F64(k, 8));
            } else if (type == 10) {
                ZR_LOG(6, ",%d,%f,%f,%f,%f,%f,%f,%f,%d\n", ms, F64(k, 1), F64(k, 2), F64(k, 3), F64(k, 5),
                       F64(k, 6), F64(k, 7), F64(k, 8), int(I32(k, 9)));
            } else if (type >= 11 && type <= 16) {
                ZR_LOG(6, ",%d,%.2f,%.2f\n", ms, double(F32(k, 1)), double(F32(k, 5)));
            } else if (type >= 17 && type <= 19) {
                ZR_LOG(6, ",%d,%d\n", ms, int(I32(k, 1)));
            } else {
                ZR_LOG(6, ",%d,%.2f\n", ms, double(F32(k, 1)));
            }
        }
    }
    if (!zrutl_slog_is_enabled(nullptr)) return;
    ZrUtlSlogCodec r;
    r.Init(39, 1);
    zrutl_slog_write_u8(&r, uint8_t(type));
    if (subKind == 1) {
        const uint16_t stamp[6] = {year, month, day, hour, minute, second};
        for (uint16_t v : stamp) zrutl_slog_write_u16(&r, v);
        zrutl_slog_write_s16(&r, ms);
        zrutl_slog_write_u16(&r, word16);
        zrutl_slog_write_u32(&r, word32);
    }
    // The clamped number is written, so it matches the samples that follow.
    zrutl_slog_write_u8(&r, uint8_t(n));
    static const int kSeven[7] = {1, 2, 3, 5, 6, 7, 8};  // byte offsets 8 to 64, slot 4 skipped
    for (int k = 0; k < n; k++) {
        zrutl_slog_write_s16(&r, samples[k].ms);
        if (type == 8) {
            for (int slot = 1; slot <= 8; slot++) zrutl_slog_write_f64(&r, F64(k, slot));
        } else if (type == 9 || type == 10) {
            for (int slot : kSeven) zrutl_slog_write_f64(&r, F64(k, slot));
            if (type == 10) zrutl_slog_write_s16(&r, int16_t(I32(k, 9)));
        } else if (type >= 11 && type <= 16) {
            zrutl_slog_write_f32(&r, F32(k, 1));
            zrutl_slog_write_f32(&r, F32(k, 5));
        } else if (type >= 17 && type <= 19) {
            zrutl_slog_write_s16(&r, int16_t(I32(k, 1)));
        } else {
            zrutl_slog_write_f32(&r, F32(k, 1));
        }
    }
    r.Emit(nullptr);
}

// Limits a claimed count to the whole records the buffer holds: 5 claimed with room for three and
// a half gives 3, and a negative count gives 0.
int zrpe_ext_sensor_block_count(int16_t count, size_t bytes) {
    if (count < 0) return 0;
    const size_t whole = bytes / ZrPeExtSensorData::kBytes;
    return size_t(count) > whole ? int(whole) : int(count);
}

const char* zrpe_ext_sensor_reason(int code) {
    static const char* const k[] = {"ok", "short", "type", "count", "stamp", "date", "value"};
    return code >= 0 && code <= ZRPE_SENS_VALUE ? k[code] : "?";
}

// The result is cleared first and filled while the checks run, so after a failure it can hold part
// of a record; rely on it only when ZRPE_SENS_OK comes back.
int zrpe_ext_sensor_parse(const uint8_t* p, size_t len, ZrPeExtSensorData* r) {
    memset(r, 0, sizeof *r);
    if (!p || len < kHead) return ZRPE_SENS_SHORT;
    r->type = I32(p);
    r->subKind = I32(p + 4);
    uint16_t* date[6] = {&r->year, &r->month, &r->day, &r->hour, &r->minute, &r->second};
    for (int i = 0; i < 6; i++) *date[i] = uint16_t(I16(p + 8 + 2 * i));
    r->ms = I16(p + 20);
    r->word16 = uint16_t(I16(p + 22));
    r->word32 = uint32_t(I32(p + 24));
    r->count = I16(p + 28);
    if (r->type < 0 || r->type > 20) return ZRPE_SENS_TYPE;
    // The API gives the count as 1 to 16: more would run past the record's samples.
    if (r->count < 1 || r->count > ZrPeExtSensorData::kMaxSamples) return ZRPE_SENS_COUNT;
    // The count is known to be 1 to 16 here, so the product cannot wrap. Two samples need 30 + 148
    // = 178 bytes; extra bytes are ignored.
    if (len < kHead + size_t(r->count) * kSampleBytes) return ZRPE_SENS_SHORT;
    // Second 60 leaves room for a leap second. The date is checked for subKind 1 alone, and day 31
    // passes in any month.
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
            // Slots the type does not read as floating point may hold any bits, such as the
            // integer in slot 9 of type 10. One NaN or infinity in a tested slot refuses the whole
            // record.
            if ((f64 & bit) && !isfinite(r->F64(k, slot))) return ZRPE_SENS_VALUE;
            if ((f32 & bit) && !isfinite(r->F32(k, slot))) return ZRPE_SENS_VALUE;
        }
    }
    return ZRPE_SENS_OK;
}

void ZrPeDrInputs::SetSensorData(const ZrPeExtSensorData& r, uint32_t timeBase) {
    if (r.count < 1 || r.count > ZrPeExtSensorData::kMaxSamples) return;
    // Mount state, type 19, does not count as sensor data, so on its own it does not get Calibrate
    // past its first test.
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
            // Confidence 0 is treated as 1. Confidence 3 may claim an ellipse axis down to 3, the
            // rest down to 10: a major axis of 1.5 becomes 3 or 10.
            if (loc.conf == 0) loc.conf = 1;
            const double floor = loc.conf == 3 ? 3.0 : 10.0;
            loc.major = fmax(loc.major, floor);
            loc.minor = fmax(loc.minor, floor);
            // A time base of 0 is stored as 1, so a stored location does not carry the time 0.
            loc.lms = timeBase ? timeBase : 1;
            loc.arrivedMajor = loc.major;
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
            // Turn rate is averaged over the whole batch, while its uncertainty and time come from
            // the last sample: rates 1, 2 and 6 give 3.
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
    // The cases that left slot null have returned, so it points at one of the four inputs here.
    slot->value = r.F32(k, 1);
    slot->sigma = r.F32(k, 5);
    slot->lms = at;
    slot->utcStamped = r.subKind == 1;
    // Marks the value as sent directly, so that InvalidateExtLoc leaves such an altitude in place.
    slot->fromExtLoc = 0;
    slot->consumed = 0;
}

// ---- dead reckoning ----

namespace {

const double kDeg = 57.29577951308232;
const double kPiDr = 3.14159265358979;

// Brings an angle in radians into -pi to pi by whole turns, so differences across north come out
// small: 358 degrees becomes -2.
double WrapPi(double a) {
    while (a > kPiDr) a -= 2 * kPiDr;
    while (a < -kPiDr) a += 2 * kPiDr;
    return a;
}
double Wrap360(double d) {
    // fmod keeps the sign of its argument, so -10 stays -10 and needs the added turn to become
    // 350.
    d = fmod(d, 360.0);
    return d < 0 ? d + 360.0 : d;
}

}  // namespace

ZrPeDr::ZrPeDr() {
    loc.major = loc.minor = loc.orient = loc.altUnc = 1000000.0;
    ZR_LOG(6, "sensor set 3\n");
}

// Drops the calibration flags but keeps biases, scales and axis choice; Batch stops applying the
// biases until Calibrate sets the flags again.
void ZrPeDr::ResetAll() {
    acc.calibrated = gyro.calibrated = 0;
    headingCalibrated = 0;
    calibrated = 0;
}

// The state is the heading error e in radians and its drift b per step. The starting variances
// equal the noise PropagateHeading adds in one step, with no correlation between the two.
void ZrPeDr::RestartHeadingFilter() {
    e = b = 0;
    P00 = 8.44e-6;
    P01 = 0;
    P11 = 8.44e-8;
}

// Mean, interval and variance of one axis's batch; the time of its last sample.
void ZrPeDr::Batch(const ZrPeExtSensorData& r, uint32_t timeBase, ZrPeDrAxis* a, bool cal) {
    // The count must be at least 1, which SetSensorData checks. The variance comes from a running
    // mean, updated sample by sample, so no second pass is needed.
    const int n = r.count;
    a->prevT = a->t;
    double sum = r.F32(0, 1), isum = 0;
    float m = float(sum), m2 = 0;
    bool wrap = false;
    int prev = r.samples[0].ms;
    for (int k = 1; k < n; k++) {
        int d = r.samples[k].ms - prev;
        // Stamps restart at each second. With 900, 950, 0 the last step is -950 + 1000 = 50, and
        // the batch's end time gets one extra second.
        if (d < 0) d += 1000, wrap = true;
        prev = r.samples[k].ms;
        isum += d;
        const float x = r.F32(k, 1);
        sum += x;
        const float delta = x - m;
        m += delta / float(k + 1);
        m2 += delta * (x - m);
    }
    const double mean = sum / n;
    // A single sample has no spacing or spread, so it counts as a 1 s interval with variance 0.
    a->interval = (n < 2 ? 1000.0 : isum / (n - 1)) / 1000.0;
    // This mean stays raw even when calibrated, because Calibrate and UpdateNoMotion derive new
    // biases from it.
    a->lastMean = m;
    a->var = n < 2 ? 0.0 : double(m2) / (n - 1);
    a->t = (double(timeBase) + prev) / 1000.0 + (wrap ? 1.0 : 0.0);
    a->dt = a->t - a->prevT;
    a->value = cal ? (mean - a->bias) * a->scale : mean;
    a->sum += sum;
    a->n += n;
}

// Averages the raw samples gathered since PropagateHeading last cleared the sums, weighted by
// sample and not by batch: 10 samples summing to 20 and 5 summing to 25 give 45 / 15 = 3. Without
// samples the latest rate stands in.
double ZrPeDr::EpochRate() const {
    const ZrPeDrAxis& a = gyro.ax[vAxis];
    if (a.n < 1) return VerticalRate();
    const double mean = a.sum / a.n;
    return gyro.calibrated ? (mean - a.bias) * a.scale : mean;
}

void ZrPeDr::SetSensorData(const ZrPeExtSensorData& r, uint32_t timeBase) {
    // Logged ahead of the count check, so a record refused below still shows in the log.
    r.Log();
    if (r.count < 1 || r.count > ZrPeExtSensorData::kMaxSamples) return;
    const int t = r.type;
    if (t >= 0 && t <= 2) {
        extDataSeen = 1;
        Batch(r, timeBase, &acc.ax[t], acc.calibrated);
        acc.fresh = 1;
        return;
    }
    if (t >= 3 && t <= 5) {
        extDataSeen = 1;
        Batch(r, timeBase, &gyro.ax[t - 3], gyro.calibrated);
        gyro.fresh = 1;
        return;
    }
    if (t == 6 || t == 7) {
        extDataSeen = 1;
        // A local axis borrows Batch's averaging without touching the calibrated accelerometer or
        // gyro axes.
        ZrPeDrAxis a;
        Batch(r, timeBase, &a, false);
        if (t == 6) {
            // Standard-atmosphere height from pressure in pascals: 101325 gives 0 and 90000 about
            // 987 m. Once Calibrate has set the reference, it is subtracted to tie the height to
            // the track's altitude.
            baro.alt = 44330.0 * (1.0 - pow(a.value / 101325.0, 0.19)) - (baro.refSet ? baro.ref : 0.0);
            baro.t = a.t;
            baro.interval = a.interval;
            baro.have = 1;
        } else {
            temp.mean = a.value;
            temp.t = a.t;
            temp.interval = a.interval;
        }
        return;
    }
    if (t == 20) {
        extDataSeen = 1;
        const double v = r.F32(r.count - 1, 1);
        type20 = fmin(9.0, fmax(0.01, v));
        return;
    }
    ZrPeDrInputs::SetSensorData(r, timeBase);
}

double ZrPeDr::GetOldestSampleAge(uint32_t lms) const {
    // Takes the earliest end time among all six axes, so one silent axis makes the whole set old.
    double oldest = acc.ax[0].t;
    for (int i = 0; i < 3; i++) oldest = fmin(oldest, fmin(acc.ax[i].t, gyro.ax[i].t));
    return lms / 1000.0 - oldest;
}

// The vertical axis from the collected accelerometer means: gravity's size must be
// plausible and lie mostly along one axis.
bool ZrPeDr::AlignGravity(double* accScale, int* v, int h[2], double* sign, double* gyroScale) const {
    const double* a = coll.mean;
    const double g2 = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
    // The limits are half and twice 9.8 squared, 96.04, so a size of about 6.9 to 13.9 passes.
    // Written as a negation, the test also refuses NaN.
    if (!(g2 >= 48.02 && g2 <= 192.08)) return false;
    int k = 0;
    for (int i = 1; i < 3; i++)
        if (fabs(a[i]) > fabs(a[k])) k = i;
    for (int i = 0; i < 3; i++)
        if (i != k && a[i] * a[i] > 0.5 * g2) return false;
    *accScale = 9.8 / sqrt(g2);
    *v = k;
    *sign = a[k] < 0 ? -1.0 : 1.0;
    // The other two axes in cyclic order: with axis 1 vertical they are 2 and 0.
    h[0] = (k + 1) % 3;
    h[1] = (k + 2) % 3;
    double c = 1.0;
    for (int j = 0; j < 2; j++) {
        const int i = h[j], o1 = h[1 - j];
        // The lean of this axis out of the level plane. A tilted gyro sees less of the turn, so
        // its scale grows by the inverse cosine: 20 degrees on one axis gives 1.064, while 30
        // would give 1.155 and is capped at 1.1.
        const double th = atan(a[i] / sqrt(a[o1] * a[o1] + a[k] * a[k]));
        c *= cos(th);
    }
    *gyroScale = fmin(1.1, 1.0 / c);
    return true;
}

void ZrPeDr::Tilt() {
    double sum = 0;
    for (int i = 0; i < 3; i++) sum += acc.ax[i].var;
    // Counts calls in a row with strong shaking; one quieter call starts the count again. Three in
    // a row are taken as a move of the device, so a single bump does not cost the calibration.
    tilt = sum > 150.0 ? int16_t(tilt < 10 ? tilt + 1 : 10) : int16_t(0);
    const bool byState = motionState == 3 || motionState == 5;
    if (tilt < 3 && !byState) return;
    // The status is raised just when there was a calibration to lose, so an uncalibrated device
    // does not repeat the tilt message.
    if (calibrated) {
        status = 1;
        if (tilt >= 3)
            ZR_LOG(103, "<DRDEBUG> TILT - Device moved - High accelerations\n");
        else
            ZR_LOG(103, "<DRDEBUG> Device moved due to change in motion state input.\n");
    }
    acc.calibrated = gyro.calibrated = headingCalibrated = calibrated = 0;
    reportPending = 1;
    tilt = 0;
}

void ZrPeDr::Report() {
    static const char* const kText[] = {"DR NOT CALIBRATED\n", "TILT!!!\n", "HDG Reset!!!\n",
                                        "Calibration Timed Out!!!\n"};
    // A pending status cuts the countdown to 1, so its text goes out on this call if the device is
    // uncalibrated. Otherwise the plain reminder comes at the 15th call.
    if (status != 0) {
        countdown = 1;
        calibratedSaid = 0;
    }
    if (calibrated && !calibratedSaid) {
        ZR_LOG(6, "\tDR Calibrated\n");
        ZR_LOG(6, "DR Calibrated\n");
        calibratedSaid = 1;
        reportPending = 0;
        return;
    }
    if (calibrated) return;  // the countdown stops once calibrated
    if (--countdown > 0) return;
    const int s = status >= 0 && status <= 3 ? status : 0;
    ZR_LOG(6, "\a%s", kText[s]);
    ZR_LOG(6, "%s", kText[s]);
    status = 0;
    reportPending = 1;
    countdown = 15;
}

// Works in stages: accelerometer and gyro biases at rest, then heading from a straight run, then
// the barometer reference. Tilt comes after them because it can undo a calibration made in this
// call, and Report comes last so that it tells the final state.
void ZrPeDr::Calibrate(const ZrPeDrTrack& tr, uint32_t lms) {
    if (!extDataSeen) return;
    // Mount state 1 keeps the heading uncalibrated and also blocks the gravity alignment below.
    if (mountState == 1) headingCalibrated = 0;
    calibrated = acc.calibrated && gyro.calibrated && headingCalibrated;

    // At rest: every accelerometer axis quiet and fresh, and at most 9 batches collected.
    bool rest = acc.fresh && coll.n <= 9;
    for (int i = 0; i < 3 && rest; i++) rest = acc.ax[i].var <= 0.013689;
    if (!rest) {
        coll.n = 0;
        acc.still = 0;
    } else {
        const int n = ++coll.n;
        for (int i = 0; i < 6; i++) {
            // Running mean and squared deviation over batch means, the first three places for the
            // accelerometers and the last three for the gyros.
            const double x = i < 3 ? acc.ax[i].lastMean : gyro.ax[i - 3].lastMean;
            const double d = x - coll.mean[i];
            coll.mean[i] += d / n;
            coll.m2[i] += d * (x - coll.mean[i]);
        }
        // Four quiet batches are the least that lead to a decision.
        if (n > 3 && (!acc.calibrated || !gyro.calibrated)) {
            bool good = true;
            for (int i = 0; i < 6; i++) {
                const double var = coll.m2[i] / (n - 1);
                // The spread between batch means must be ten times tighter for accelerometers than
                // the 0.013689 allowed within a batch, so a slow drift does not pass as rest.
                good = good && var < (i < 3 ? 0.0013689 : 1.7);
            }
            double s = 1, gs = 1, sign = 1;
            int v = 0, h[2] = {1, 2};
            if (good && !headingCalibrated && mountState != 1 && AlignGravity(&s, &v, h, &sign, &gs)) {
                for (int i = 0; i < 3; i++) {
                    // The vertical axis's bias includes gravity, so a calibrated axis reads about
                    // 0 at rest. A lone vertical mean of 9.7 gives scale 9.8 / 9.7, about 1.01.
                    acc.ax[i].bias = coll.mean[i];
                    acc.ax[i].scale = s;
                    gyro.ax[i].bias = coll.mean[3 + i];
                    // Heading is integrated from the vertical gyro, so that axis alone gets the
                    // tilt correction.
                    gyro.ax[i].scale = i == v ? gs : 1.0;
                }
                vAxis = v;
                hAxis[0] = h[0];
                hAxis[1] = h[1];
                vSign = sign;
                acc.calibrated = gyro.calibrated = 1;
                headingCalibrated = 0;
                b = 0;
                noMotion = 0;
            }
            // Used or refused, the collection starts again.
            coll.n = 0;
            if (good) acc.still = 1;
        }
        if (coll.n == 0)
            for (int i = 0; i < 6; i++) coll.mean[i] = coll.m2[i] = 0;
    }

    // The heading from a straight, fast enough run.
    if (gyro.fresh && gyro.calibrated && !headingCalibrated) {
        // Values of -100 or below mark a history entry as absent.
        const bool histOk = tr.hist[0] > -100 && tr.hist[3] > -100;
        // The smoothed track must change by less than 20 degrees and the history's ends differ by
        // less than 7. WrapPi makes 359 and 1 differ by 2, not 358.
        const bool straight =
            tr.smoothChange < 0.34907 && histOk && fabs(WrapPi(tr.hist[0] - tr.hist[3])) < 7.0 / kDeg;
        if (straight && tr.trackValid && tr.speedValid && tr.speed > 3.0 && tr.goodEpochs > 2) {
            headingDeg = Wrap360(tr.heading * kDeg);
            headingCalibrated = calibrated = 1;
            gyro.fresh = 0;
            // Starts the two-minute limit that UpdateNoMotion puts on heading without a usable
            // track.
            lastTrackMs = lms;
            ZR_LOG(103,
                   "<DRDEBUG> Calibration: rt.smoothTrackCartesianChangeRad smoothTrackCartesianRad "
                   "DRHeading %f %f "
                   "%f\n",
                   tr.smoothChange * kDeg, tr.smoothTrack * kDeg, headingDeg);
            ZR_LOG(103, "<DRDEBUG> Calibration: History %f %f %f %f\n", tr.hist[0] * kDeg, tr.hist[1] * kDeg,
                   tr.hist[2] * kDeg, tr.hist[3] * kDeg);
        }
    }
    calibrated = acc.calibrated && gyro.calibrated && headingCalibrated;

    // Data more than 2 s old is no longer fresh.
    const double now = lms / 1000.0;
    if (now - gyro.ax[vAxis].t > 2.0) gyro.fresh = 0;
    if (now - acc.ax[hAxis[0]].t > 2.0) acc.fresh = 0;

    if (!baro.refSet && baro.have && acc.calibrated && tr.altValid && tr.accuracy < 100.0) {
        // Taken once, while the barometer height is still without a reference: 987 against a track
        // altitude of 950 gives 37, so the same pressure later reads 950.
        baro.ref = baro.alt - tr.altitude;
        baro.refSet = 1;
    }
    Tilt();
    Report();
}

void ZrPeDr::PropagateHeading(const ZrPeDrTrack& tr) {
    const double q = 0.9983333333333333;
    // The order matters: e takes the old drift before it decays, and the three variances are
    // updated in place, each from terms not yet overwritten. The factor is 599/600, and P11 uses
    // its square.
    e += b;
    b *= q;
    P00 = P00 + 2 * P01 + P11 + 8.44e-6;
    P01 = (P01 + P11) * q;
    P11 = P11 * 0.9966694444444444 + 8.44e-8;
    // With fewer than four good epochs the squared-speed limit rises from 9 to 81 times trackVar,
    // so slow motion is assumed more readily.
    const double f = tr.goodEpochs < 4 ? 9.0 : 1.0;
    const bool slow = (motionState == 1 || motionState == 6) &&
                      (tr.speed * tr.speed < f * 9.0 * tr.trackVar || (tr.speedValid && tr.speed < 2.0));
    // The heading turns freely for the first four still calls, then up to 59 unless motion is
    // slow, and is held from 60 on so that gyro drift does not turn a parked device. The rate is
    // added without a time factor, so one call stands for one unit of its time.
    if (noMotion < 5 || (noMotion < 60 && !slow))
        headingDeg = Wrap360(headingDeg + vSign * EpochRate() - kDeg * b);
    // Cleared after use, so the next EpochRate covers new samples alone.
    for (ZrPeDrAxis& a : gyro.ax) a.sum = 0, a.n = 0;
}

void ZrPeDr::UpdateNoMotion(const ZrPeDrTrack& tr) {
    const int h0 = hAxis[0], h1 = hAxis[1];
    // Accelerometer data that is not fresh cannot veto a standstill; the speed then decides alone.
    const bool quiet = !acc.fresh || (acc.ax[h0].var < 0.027378 && acc.ax[h1].var < 0.027378);
    const bool still = tr.speedValid && tr.speed < 0.2777 && quiet;
    // Kept because the reset below wipes them on the very call that ends a stop, when they are
    // needed for the bias.
    const int16_t before = noMotion;
    const double sumBefore = noMotionSum;
    if (still) {
        noMotion++;
        noMotionSum += gyro.ax[vAxis].lastMean;
    } else {
        noMotion = 0;
        noMotionSum = 0;
    }
    const bool sudden =
        noMotion >= 2 && (acc.ax[h0].var > 0.68445 || acc.ax[h1].var > 0.68445) && acc.ax[h0].lastMean != 0;
    bool skip = !tr.speedValid;
    const double oldBias = gyro.ax[vAxis].bias;
    // When a stop of more than six calls ends, the mean raw gyro rate over it becomes the bias: 8
    // calls summing to 4.0 give 0.5. The track correction is then skipped for this call.
    if (tr.speedValid && ((before > 6 && !still) || sudden)) {
        const int n = sudden ? noMotion + 1 : before;
        const double sum = sudden ? noMotionSum : sumBefore;
        if (n > 0) gyro.ax[vAxis].bias = sum / n;
        ZR_LOG(103, "<DRDEBUG> Change Gyro Bias due to No Motion New Bias: %f Old Bias: %f\n",
               gyro.ax[vAxis].bias, oldBias);
        skip = true;
    }
    if (sudden || (tr.speedValid && noMotion > 6)) {
        for (int j = 0; j < 2; j++) {
            ZrPeDrAxis& a = acc.ax[hAxis[j]];
            // Moves the bias most of the way to the latest raw mean: 0.10 and 0.20 give 0.18.
            a.bias = 0.2 * a.bias + 0.8 * a.lastMean;
        }
        RestartHeadingFilter();
        skip = true;
    }

    // The track corrects the heading when it is new, the speed is at least 1 and a calibrated gyro
    // shows no turn faster than 5, since a track lags in sharp turns.
    if (!skip && tr.trackValid && tr.speed >= 1.0 && tr.trackFresh &&
        (!gyro.calibrated || fabs(VerticalRate() - kDeg * b) <= 5.0)) {
        const double y = WrapPi(headingDeg / kDeg - tr.heading);
        const double R = tr.trackVar;
        // The gain weighs filter variance against track variance. If they are equal, k0 is 0.5, so
        // with e at 0 a heading of 92 against a track of 90 becomes 91.
        const double k0 = P00 / (P00 + R), k1 = P01 / (P00 + R);
        const double r = y - e;
        e += k0 * r;
        b += k1 * r;
        // The old values are needed after P00 is overwritten. P01 is the average of both
        // off-diagonal results, which keeps the matrix symmetric.
        const double p00 = P00, p01 = P01;
        P00 = (1 - k0) * p00;
        P01 = ((1 - k0) * p01 + p01 - k1 * p00) / 2;
        P11 = P11 - k1 * p01;
        headingDeg = Wrap360(headingDeg - kDeg * e);
        // The error has been moved into headingDeg; leaving it in e would subtract it again at the
        // next correction.
        e = 0;
        lastTrackMs = tr.trackMs;
    }

    bool mismatch = false;
    // The smoothed track is compared just while it is steady, so a turn in progress does not look
    // like a wrong heading.
    if (tr.smoothChange < 7.5 / kDeg) {
        const double d = fabs(WrapPi(tr.smoothTrack - headingDeg / kDeg));
        if (d > 30.0 / kDeg) {
            mismatch = true;
            ZR_LOG(103, "<DRDEBUG> dDelTr smoothTrackCartesianRad DRHeading %f %f %f\n", d * kDeg,
                   tr.smoothTrack * kDeg, headingDeg);
        }
    }
    const double newBias = gyro.ax[vAxis].bias;
    // An old bias of 0 means none was set, so the first one does not count as a jump.
    const bool jump = oldBias != 0 && fabs(newBias - oldBias) > 1.4;
    // The second test guards the unsigned difference: a last time of 2000 against a track time of
    // 1000 would wrap to over four billion and look too long.
    const bool tooLong = tr.trackMs - lastTrackMs > 120000u && tr.trackMs > lastTrackMs;
    if (tooLong)
        ZR_LOG(
            103,
            "<DRDEBUG> Heading Reset - too long without valid KF Track - Last meas %lu current TS time %lu\n",
            (unsigned long)lastTrackMs, (unsigned long)tr.trackMs);
    if (jump || mismatch || tooLong) {
        ResetAll();
        // A mismatch selects the heading reset text and the other causes the tilt text, which
        // Report prints from Calibrate.
        status = mismatch ? 2 : 1;
        if (status == 1) ZR_LOG(103, "<DRDEBUG> TILT New Bias: %f Old Bias: %f\n", newBias, oldBias);
        RestartHeadingFilter();
    }
}

void ZrPeDr::InvalidateExtLoc() {
    loc.valid = 0;
    // An altitude that came with the location goes with it.
    if (altitude.fromExtLoc && altitude.sigma >= 0) {
        // A sigma of -1 marks the altitude as withdrawn, and the test above then leaves it alone
        // next time.
        altitude.value = -1;
        altitude.sigma = -1;
        altitude.usable = altitude.fromExtLoc = altitude.consumed = 0;
    }
}

void ZrPeDr::GetExtLocAltitude() {
    // An altitude of -999 or below means none was given. The negated tests also turn away NaN.
    if (!IsExtLocValid() || !(loc.alt > -999.0) || !(loc.altUnc > 0)) return;
    altitude.value = loc.alt;
    altitude.sigma = loc.altUnc;
    altitude.lms = loc.lms;
    altitude.utcStamped = 0;
    // Ties this altitude to the location, so InvalidateExtLoc withdraws both together.
    altitude.fromExtLoc = 1;
    altitude.consumed = 0;
}

void ZrPeDr::ClearExtLoc() {
    InvalidateExtLoc();
    // Puts the ellipse back to its starting size, far above the 10000 at which a location stops
    // being valid.
    loc.major = loc.minor = 1000000.0;
}

// Accelerometer and gyro calibration stay, so a new straight run is enough to recover. Status 3
// selects the timed-out text in Report.
void ZrPeDr::TimeOut() {
    calibrated = 0;
    headingCalibrated = 0;
    status = 3;
}
