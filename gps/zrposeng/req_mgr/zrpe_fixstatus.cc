/*
 * Turns a solved position into the fix record that the rest of the engine reads, and keeps
 * smoothed signal levels per satellite beside it. SetPosition does most of the work: it copies the
 * solution, converts units, sorts the used satellites by constellation, and derives the error
 * ellipse and the distance travelled. The speed it stores also steers FilterLevel, which smooths
 * levels only while the receiver moves or the navigation state is set. GetLevel reads what
 * FilterLevel stored, so a satellite must be filtered before its level is asked for.
 */
#include "zrpe_fixstatus.h"

#include <math.h>
#include <string.h>

#include "zrpe_inc/zrpe_geodesy.h"
#include "zrsettings.h"
#include "zrutl_log.h"

ZrPe_FixStatus::ZrPe_FixStatus()
    : m_links(),
      m_highestElev(false),
      m_selected(),
      m_navState(false),
      m_distRefLms(-1),
      m_distRefLat(0),
      m_distRefLon(0),
      m_distRefAlt(0),
      m_distSum(0) {
    Clear(this);
    memset(m_levels, 0, sizeof m_levels);
    // These marks must follow Clear, which would zero them. SetLinks replaces them with 0 when the
    // settings enable least squares.
    lsq.valid = (s8)0xFF;
    lsq.valid2 = 0xFF;
}

void ZrPe_FixStatus::SetLinks(const ZrPeFixLinks& l) {
    m_links = l;
    if (l.settings && l.settings->IsLeastSquaresEnabled()) lsq.valid = lsq.valid2 = 0;
}

// The zero fill comes first because the large values after it stand for an unknown accuracy, where
// 0 would read as perfect. A null record returns 0.
u32 ZrPe_FixStatus::Clear(ZrPeFixRecord* r) {
    if (!r) return 0;
    memset(r, 0, sizeof *r);
    r->hdop = r->vdop = r->dop3 = 99.0;
    r->hAcc = r->acc2 = 9999.0;
    r->ellMajor = r->ellMinor = 9999.0;
    r->courseUnc = 180.0;
    return 151;
}

void ZrPe_FixStatus::SetFixKind(ZrPeFixRecord* r, u8 valid, u8 flag) {
    if (!r) return;
    r->fixKind = valid == 0 ? 0 : (flag ? 1 : 2);
}

void ZrPe_FixStatus::SetPpsPlatformTime(ZrPeFixRecord* r, const ZrPePpsPlatformTime* pending) {
    if (!r || !pending) return;
    r->ppsPlatformTime = *pending;
}

// Sorts in descending order for qsort, on a u16 key that must be the first member of the element.
// Two u16 values subtracted as int cannot overflow.
int ZrPe_FixStatus::CompareSat(const void* a, const void* b) {
    u16 ka, kb;
    memcpy(&ka, a, sizeof ka);
    memcpy(&kb, b, sizeof kb);
    return (int)kb - (int)ka;
}

void ZrPe_FixStatus::SetPowerMode(u8 lowPower, u8 steady) {
    powerMode = lowPower == 0 ? 0 : (steady == 0 ? 1 : 2);
}

// A rise is followed ten times faster than a fall. From -130, a reading of -140 one second later
// has weight 0.1 and gives -131, while a rise over the same second is taken whole. The first
// reading is stored unsmoothed, since no time is set yet. With update false the level is stored
// but its time is not, so the next weight still counts from the older time.
bool ZrPe_FixStatus::FilterLevel(u16 svId, f32 level, u32 t, bool update) {
    ZR_ASSERT(svId >= 1 && svId <= ZRPE_FIX_NUM_SV);
    Level& s = m_levels[svId - 1];
    if (m_navState || fabs(speedKnots) >= 0.001) {
        f32 k = level > s.level ? 1.0f : 0.1f;
        if (s.lms > 0 && s.lms < t) {
            f32 a = (f32)(t - s.lms) * 0.001f * k;
            if (a > 1.0f) a = 1.0f;
            level = s.level + (level - s.level) * a;
        }
    }
    s.level = level;
    if (update) s.lms = t;
    return update || level >= -163.0f;
}

s16 ZrPe_FixStatus::GetLevel(u16 svId) const {
    ZR_ASSERT(svId >= 1 && svId <= ZRPE_FIX_NUM_SV);
    f32 l = m_levels[svId - 1].level;
    // A satellite that was never filtered still holds 0 from the constructor and stops here.
    ZR_ASSERT((s32)l != 0);
    return (s16)lroundf(l);
}

namespace {
const u32 kLogPos = 0x66;

// Maps the engine's continuous satellite ids to a constellation and a number from 1 within it: id
// 40 is SBAS 8 and id 66 is QZSS 1. The number never exceeds 32, so it fits one bit of a u32 mask.
void zrpe_fix_classify(u32 id, int* c, u32* n) {
    if (id >= 1 && id <= 32) {
        *c = ZRPE_CONST_GPS;
        *n = id;
    } else if (id >= 33 && id <= 51) {
        *c = ZRPE_CONST_SBAS;
        *n = id - 32;
    } else if (id >= 52 && id <= 65) {
        *c = ZRPE_CONST_GLONASS;
        *n = id - 51;
    } else {
        ZR_ASSERT(id >= 66 && id <= 70);
        *c = ZRPE_CONST_QZSS;
        *n = id - 65;
    }
}
}  // namespace

// The filter's used-input record, word by word, as the HLA sentence prints it.
void ZrPe_FixStatus::SetSensorsFromInputs(const u32 w[16]) {
    ZrPeFixSensors& o = sensors;
    memset(&o, 0, sizeof o);
    o.mask = w[0];
    o.altPresent = u8(w[1] & 0xFF);
    o.alt = s16(u16(w[1] >> 16));
    o.locFlag = w[2];
    // The cast through u16 keeps the low half and restores its sign, so 0x0000FFFF becomes -1.
    o.a = s16(u16(w[3]));
    o.heading = s16(u16(w[4]));
    o.headingQual = w[5];
    o.m = w[6];
    o.ac = w[7];
    o.gr = w[8];
    // The word holds the bits of the value, so it is copied, not converted as a number.
    memcpy(&o.speed, &w[9], sizeof o.speed);
    o.speedQual = w[10];
    memcpy(&o.speedX, &w[11], sizeof o.speedX);
    o.speedXQual = w[12];
    o.t = w[13];
    o.tr = s16(u16(w[14]));
    o.mn = w[15];
}

void ZrPe_FixStatus::SetPosition(const ZrPeSolution& s) {
    lms = s.lms;
    posValid = s.valid ? 1 : 0;
    flags = (s.kind & 3) | (s.noReport ? ZRPE_FIX_FLAG_NO_REPORT : 0);
    if (s.warn1 || s.warn2 || s.hAcc >= 50.0) flags |= ZRPE_FIX_FLAG_INACCURATE;
    lat = s.lat;
    lon = s.lon;
    alt = s.alt;
    alt2 = s.alt2;
    geoidSep = s.geoidSep;
    hAcc = s.hAcc;
    acc2 = s.acc2;
    acc3 = s.acc3;
    hdop = s.hdop;
    vdop = s.vdop;
    dop3 = s.dop3;
    speedValid = s.speedValid;
    speedKnots = s.speedMs * 1.9438445;
    courseValid = s.headingValid;
    // fmod keeps the sign, so -90 becomes 270. Adding 360 to a tiny negative angle can round to
    // exactly 360, which the next test turns into 0.
    f64 c = fmod(s.headingRad * 57.29577951, 360.0);
    if (c < 0) c += 360.0;
    if (c >= 360.0) c = 0.0;
    course = c;
    fixDim = 3;
    memset(usedMask, 0, sizeof usedMask);
    numUsed = 0;
    if (posValid) {
        for (u32 id = 1; id <= 70; ++id) {
            if (!(s.used[(id - 1) / 32] & (1u << ((id - 1) % 32)))) continue;
            int k;
            u32 n;
            zrpe_fix_classify(id, &k, &n);
            usedMask[k] |= 1u << (n - 1);
            ++numUsed;
        }
    }
    oscOffsetPpb = s.oscOffsetPpb;
    oscUncPpb = s.oscUncPpb;
    gps = s.gps;
    utc = s.utc;
    // Error ellipse from the horizontal covariance.
    f64 E = s.varEast, N = s.varNorth, C = s.covEastNorth;
    // With almost no variance the scale below would divide by about zero, so hAcc is split evenly
    // over both axes.
    if (E < 0.0001 && N < 0.0001) {
        ellMajor = ellMinor = hAcc / 1.414;
        ellAngle = 0;
    } else {
        f64 r = sqrt(((N - E) / 2) * ((N - E) / 2) + C * C);
        f64 m = (E + N) / 2;
        // Scales the axes so that their squares add up to hAcc squared. With E = 9, N = 16, C = 0
        // and hAcc = 5, r is 3.5, m is 12.5 and k is 1, giving axes 4 and 3.
        f64 k = sqrt(hAcc * hAcc / (E + N));
        ellMajor = k * sqrt(m + r);
        // Rounding can leave r at or above m for a very thin ellipse, and the root of a negative
        // number would be NaN.
        ellMinor = m > r ? k * sqrt(m - r) : 0;
        ellAngle = N != E ? -0.5 * atan(2 * C / (N - E)) * 57.29577951 : 0;
    }
    courseUnc = sqrt(s.headingVar) * 57.29577951;
    speedMs = s.speedMs;
    speedUnc = sqrt(s.speedVar);
    posSource = s.posSource;
    confidence = s.confidence;
    SetSensorsFromInputs(s.extInputs);
    // Distance travelled: moves of 10 m or less count only while moving.
    if (posValid) {
        // A negative time means no reference point yet, so the first valid fix only sets it.
        if (m_distRefLms < 0) {
            m_distRefLms = s.lms;
            m_distRefLat = lat;
            m_distRefLon = lon;
            m_distRefAlt = alt;
            m_distSum = 0;
        } else {
            ZrPeLla ref = {m_distRefLat, m_distRefLon, m_distRefAlt}, now = {lat, lon, alt};
            f64 d = zrpe_horizontal_distance(&ref, &now);
            if (d > 10.0) {
                // A held position still moves the reference, but its jump is not added to the sum.
                if (!s.held) {
                    m_distSum += (f32)d;
                    distance = m_distSum;
                }
                m_distRefLms = s.lms;
                m_distRefLat = lat;
                m_distRefLon = lon;
                m_distRefAlt = alt;
            } else if (speedValid && s.speedMs > 0.1) {
                // The short move is shown on top of the sum without being added to it, because the
                // reference stays put and the next fix measures the same stretch again.
                f32 v = m_distSum + (f32)d;
                if (v > distance) distance = v;
            }
        }
    }
    ZR_LOG(kLogPos, "SetPosition: Lat=%f Lon=%f Alt=%.0f EstAcc=%.0f HulaPosSrc=0x%04x conf %d %s\n", lat,
           lon, alt, hAcc, (unsigned)posSource, (int)confidence, posValid ? "Valid" : "Invalid");
}
