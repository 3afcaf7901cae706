// The host's external inputs before every filter update: whether the latest altitude,
// along-track and cross-track speed, heading and turn rate may be used, the external
// location's predicates and measurements, and the record of the inputs used.
#include <math.h>
#include <string.h>

#include "zrpe_kf.h"

namespace {

const double kR2D = 180.0 / 3.14159265358979;

// A value truncated into a 16-bit word, held to its range (NaN as 0).
uint32_t Word16(double v) {
    const double t = v >= 32767.0 ? 32767.0 : v <= -32768.0 ? -32768.0 : v == v ? v : 0.0;
    return uint32_t(uint16_t(int16_t(t)));
}

bool Fresh(const ZrPeDrInputSlot& s, uint32_t now, uint32_t limitMs) {
    return now - s.lms <= limitMs;
}

}  // namespace

void ZrPeKF::CheckExtCrossTrackSpeed(uint32_t now) {
    ZrPeDrInputSlot& s = m_drIn.crossSpeed;
    s.usable = 0;
    if (!m_bKfInitialized) return;
    if (s.sigma < 0 || !Fresh(s, now, 1000)) return;
    s.usable = 1;
}

void ZrPeKF::CheckExtTurnRate(uint32_t now) {
    ZrPeDrInputSlot& s = m_drIn.turnRate;
    s.usable = 0;
    if (!m_bKfInitialized) return;
    const float v = float(s.value), sg = float(s.sigma);
    if (sg < 0 || !Fresh(s, now, 1000)) return;
    if (!(v >= -120.0f && v <= 120.0f)) return;
    s.usable = 1;
}

void ZrPeKF::CheckExtAlongTrackSpeed(uint32_t now) {
    ZrPeDrInputSlot& s = m_drIn.alongSpeed;
    s.usable = 0;
    if (!m_bKfInitialized) return;
    if (!(s.sigma > 1e-5) || !Fresh(s, now, 1000)) return;
    if (m_rt.speedValid) {
        const double d = s.value - m_rt.speed;
        const double v = s.sigma * s.sigma + m_rt.speedVar;
        if (!(d * d <= 9 * v)) {
            if (!(d * d <= 9 * fmax(v, 0.25))) {
                ZR_LOG(103, "<SKFNAV> Ext along-track speed rejected, diff %6.0fm/s\n", d);
                return;
            }
            ZR_LOG(103, "<SKFNAV> Ext along-track speed possibly invalid, diff %6.0fm/s\n", d);
        }
    }
    s.usable = 1;
}

void ZrPeKF::CheckExtHeading(uint32_t now) {
    ZrPeDrInputSlot& s = m_drIn.heading;
    s.usable = 0;
    if (!m_bKfInitialized) return;
    if (s.sigma < 0 || !Fresh(s, now, 1000)) return;
    double h = s.value;
    if (!(h == h)) return;
    if (h < 0) {
        h += 360.0;
        if (h < 0) return;
    }
    if (h > 360.0) {
        h -= 360.0;
        if (h > 360.0) return;
    }
    const double d = AngleDiff(h / kR2D, m_rt.heading);
    if (m_rt.headingValid) {
        const double dd = d * kR2D;
        const double v = s.sigma * s.sigma + m_rt.headingVar * kR2D * kR2D;
        if (dd * dd > 16 * v) {
            if (dd * dd > 16 * fmax(v, 9.0)) {
                ZR_LOG(103, "<SKFNAV> Ext heading rejected, diff %6.1fdeg\n", dd);
                return;
            }
            ZR_LOG(103, "<SKFNAV> Ext heading possibly invalid, diff %6.1fdeg\n", dd);
        }
    }
    s.value = h;
    s.usable = 1;
}

void ZrPeKF::CheckExtAltitude(uint32_t now) {
    ZrPeDrInputSlot& a = m_drIn.altitude;
    a.usable = 0;
    const double s = a.sigma;
    if (s < 0) return;
    if (!Fresh(a, now, 180000)) {
        a.sigma = -1.0;
        a.fromExtLoc = 0;
        a.consumed = 0;
        return;
    }
    if (!m_bExtInputsEnabled) return;
    if (m_bFlyingConfirmed) {
        ZR_LOG(103, "<SKFNAV> Ext altitude invalid: flying confirmed\n");
        return;
    }
    ZrPeAltAsst t;
    const bool terrain = GetTerrainAltAsst(&t);
    bool tall = false;
    if (terrain) {
        const double ts = double(t.sigma);
        const double dT = a.value - t.alt;
        if (dT * dT < 9 * (s * s + ts * ts)) {
            a.usable = 1;
            return;
        }
        if (m_ucDynClass == 2 || m_ucSettingsDynMode == 2) {
            ZR_LOG(103, "<SKFNAV> Ext altitude invalid, %.0fm from the terrain while driving\n", dT);
            return;
        }
        if (dT > 0 && dT < 1000) {
            tall = true;
        } else {
            ZR_LOG(103, "<SKFNAV> Ext altitude invalid, %.0fm from the terrain\n", dT);
            return;
        }
    }
    const double dK = a.value - m_refLla.alt;
    const double e = m_dEstPosErr;
    double term = (1.9 * e) * (1.9 * e);
    if (a.fromExtLoc && terrain && !tall && double(t.sigma) < 1.9 * e)
        term = double(t.sigma) * double(t.sigma);
    const double v = s * s + term;
    if (dK * dK < 9 * v) {
        a.usable = 1;
        ZR_LOG(103, "<SKFNAV> Ext altitude valid: diff %.1fm var %.1f sigma %.1f tall %d terrain %d\n", dK, v,
               s, int(tall), int(terrain));
    } else {
        ZR_LOG(103, "<SKFNAV> Ext altitude invalid: diff %.1fm var %.1f sigma %.1f tall %d terrain %d\n", dK,
               v, s, int(tall), int(terrain));
    }
}

bool ZrPeKF::IsExtLocPresent() const {
    return m_drIn.loc.used != 0;
}

bool ZrPeKF::IsExtLocUsable() const {
    return m_drIn.loc.valid && m_drIn.loc.major < 10000.0;
}

bool ZrPeKF::IsExtLocTrusted() const {
    return IsExtLocUsable() && (m_drIn.loc.conf == 0 || m_drIn.loc.conf == 3);
}

bool ZrPeKF::NeedsExtLocVerification() const {
    const bool stale = !m_bUpdatedThisEpoch || m_uFixCount == 0 || m_uCurLms - m_uLastFixLms >= 14000;
    return m_bVerifyExtLoc && stale && IsExtLocUsable() && (m_drIn.loc.conf == 1 || m_drIn.loc.conf == 2);
}

bool ZrPeKF::CanUseExtLoc() const {
    return IsExtLocUsable() && !NeedsExtLocVerification();
}

bool ZrPeKF::HasPositionInput() const {
    return m_bOutputValid || CanUseExtLoc();
}

bool ZrPeKF::IsExtLocFarFromFilter(double factor, bool scaled) const {
    const ZrPeLla loc = {m_drIn.loc.lat, m_drIn.loc.lon, 0};
    const ZrPeLla kf = {m_refLla.lat, m_refLla.lon, 0};
    const double D = zrpe_horizontal_distance(&kf, &loc);
    const double s = m_drIn.loc.major;
    const double limit = scaled ? factor * s : factor;
    double cap = 101.0;
    if (scaled) cap = (m_uFixCount == 0 && m_iRaimAlarm != 0 && s > 35.0) ? s : 35.0;
    return s > 0 && D > limit && s <= cap;
}

bool ZrPeKF::PackExtLocLat(ZrPeSkfMeas* out) const {
    return PackExtLoc(out, SKF_MEAS_LATITUDE, m_drIn.loc.lat, m_drIn.loc.minor);
}

bool ZrPeKF::PackExtLocLon(ZrPeSkfMeas* out) const {
    return PackExtLoc(out, SKF_MEAS_LONGITUDE, m_drIn.loc.lon, m_drIn.loc.major);
}

bool ZrPeKF::PackExtLoc(ZrPeSkfMeas* out, int32_t kind, double value, double sigma) const {
    if (!IsExtLocUsable()) return false;
    out->Clear();
    out->kind = kind;
    out->time = int32_t(m_uCurLms);
    out->value = value;
    out->sigma = sigma;
    out->used = 1;
    return true;
}

int ZrPeKF::CheckExtLocDof() {
    if (!IsExtLocUsable()) return 0;
    if (m_uFixCount == 0 || m_bLsLocHeld || (m_drIn.loc.conf != 1 && m_drIn.loc.conf != 2)) return 1;
    ZrUtlSet96 measured;
    GetMeasuredSvs(&measured);
    CountMeasurements(measured, true);
    const int ndof = GetNdof();
    if (ndof < 1) {
        m_ucUseFlags = 2;
        SetPosSource(2);
        ZR_LOG(103, "<SKFNAV> QA: do not use ExtLoc with conf %d because of ndof %d\n", int(m_drIn.loc.conf),
               ndof);
        return 0;
    }
    return 1;
}

int ZrPeKF::FillExtInputRecord(ZrPeKfExtInputRecord* out) const {
    memset(out, 0, sizeof *out);
    if (!m_bExtInputsEnabled) return 0;
    uint32_t* w = out->w;
    const ZrPeDrInputs& in = m_drIn;
    if (IsExtLocUsable()) {
        w[2] = uint32_t(in.loc.conf);
        if (in.loc.alt > -990.0 && in.loc.altUnc > 0) w[1] = 1u | (Word16(in.loc.alt) << 16);
        w[0] |= 0x4;
    }
    if (in.altitude.usable) {
        w[3] = Word16(in.altitude.value);
        w[0] |= 0x10;
    }
    if (in.heading.usable) {
        w[4] = Word16(in.heading.value);
        w[5] = 2;
        w[0] |= 0x20;
    }
    w[6] = uint32_t(in.motionState);
    w[7] = w[8] = in.calibrated ? 1 : 0;
    w[0] |= 0x40 | 0x80 | 0x100;
    if (in.alongSpeed.usable) {
        const float f = float(in.alongSpeed.value);
        memcpy(&w[9], &f, sizeof f);
        w[10] = 2;
        w[0] |= 0x200;
    }
    if (in.crossSpeed.usable) {
        const float f = float(in.crossSpeed.value);
        memcpy(&w[11], &f, sizeof f);
        w[12] = 2;
        w[0] |= 0x400;
    }
    w[13] = uint32_t(in.turningState);
    w[0] |= 0x1000;
    if (in.turnRate.usable) {
        w[14] = Word16(float(in.turnRate.value));
        w[0] |= 0x2000;
    }
    w[15] = uint32_t(in.mountState);
    w[0] |= 0x4000;
    return 1;
}
