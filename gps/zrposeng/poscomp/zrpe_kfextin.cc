// The host's external inputs before every filter update: whether the latest altitude,
// along-track and cross-track speed, heading and turn rate may be used, the external
// location's predicates and measurements, and the record of the inputs used.
#include <math.h>
#include <string.h>

#include "zrpe_kf.h"

namespace {

// Decides at each epoch which of the host's inputs in m_drIn the filter may use, and tidies them
// up after the fix. PrepareExtLoc judges the external location first, then sets the usable flag of
// each input slot; the packing methods and the input record read those results. AfterFixHandOff
// ends the epoch by retiring a consumed altitude and by restoring or dropping the location
// according to m_ucExtLocDisp. The second half couples dead reckoning: DrSupervise checks its
// validity and sensor outages, DrAfterTrack hands it the satellite track, and both finish by
// copying its state into m_dr.
const double kR2D = 180.0 / 3.14159265358979;

// A value truncated into a 16-bit word, held to its range (NaN as 0).
uint32_t Word16(double v) {
    // Converting a double outside the range of int16_t is undefined in C++, so the value is
    // clamped first: 40000 becomes 32767.
    const double t = v >= 32767.0 ? 32767.0 : v <= -32768.0 ? -32768.0 : v == v ? v : 0.0;
    // The step through uint16_t stops the sign from spreading into the upper half: -1.7 is stored
    // as 0xFFFF, not 0xFFFFFFFF.
    return uint32_t(uint16_t(int16_t(t)));
}

bool Fresh(const ZrPeDrInputSlot& s, uint32_t now, uint32_t limitMs) {
    // The unsigned difference survives a wrap of the millisecond counter. A sample tagged later
    // than now gives a huge age and counts as stale.
    return now - s.lms <= limitMs;
}

}  // namespace

// Only the sigma and the age decide here; a negative sigma marks a slot without input.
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
    // Written as a negated range so that NaN is refused along with rates beyond 120 either way.
    if (!(v >= -120.0f && v <= 120.0f)) return;
    s.usable = 1;
}

void ZrPeKF::CheckExtAlongTrackSpeed(uint32_t now) {
    ZrPeDrInputSlot& s = m_drIn.alongSpeed;
    s.usable = 0;
    if (!m_bKfInitialized) return;
    if (!(s.sigma > 1e-5) || !Fresh(s, now, 1000)) return;
    // Without a valid reported speed there is nothing to compare with, and a fresh input is
    // accepted as it is.
    if (m_rt.speedValid) {
        const double d = s.value - m_rt.speed;
        const double v = s.sigma * s.sigma + m_rt.speedVar;
        if (!(d * d <= 9 * v)) {
            // The second gate puts a floor of 0.25 under the variance, which is 1.5 m/s at 3
            // sigma. With a variance of 0.02, a difference of 1 m/s is logged but accepted, and
            // one of 2 m/s is rejected.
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
    // One turn of correction is allowed in either direction: -90 becomes 270, while -400 is still
    // negative after it and is refused.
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
        // The slot is in degrees and the reported heading in radians, so the reported variance is
        // scaled by the square of the conversion.
        const double v = s.sigma * s.sigma + m_rt.headingVar * kR2D * kR2D;
        if (dd * dd > 16 * v) {
            // The floor of 9 on the variance allows 12 degrees at 4 sigma, so two very small
            // sigmas cannot reject a heading that is 10 degrees off.
            if (dd * dd > 16 * fmax(v, 9.0)) {
                ZR_LOG(103, "<SKFNAV> Ext heading rejected, diff %6.1fdeg\n", dd);
                return;
            }
            ZR_LOG(103, "<SKFNAV> Ext heading possibly invalid, diff %6.1fdeg\n", dd);
        }
    }
    // The normalised heading replaces the host's value, so later readers of the slot see it within
    // 0 to 360.
    s.value = h;
    s.usable = 1;
}

void ZrPeKF::CheckExtAltitude(uint32_t now) {
    ZrPeDrInputSlot& a = m_drIn.altitude;
    a.usable = 0;
    const double s = a.sigma;
    if (s < 0) return;
    // An altitude stays fresh for three minutes. Once older, its sigma is set to -1, so later
    // calls return at the first test until a new one arrives.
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
        // Agreement with the terrain within 3 combined sigma is enough on its own: two sigmas of
        // 10 m allow about 42 m.
        if (dT * dT < 9 * (s * s + ts * ts)) {
            a.usable = 1;
            return;
        }
        if (m_ucDynClass == 2 || m_ucSettingsDynMode == 2) {
            ZR_LOG(103, "<SKFNAV> Ext altitude invalid, %.0fm from the terrain while driving\n", dT);
            return;
        }
        // Up to 1000 m above the terrain may still be genuine when not driving, so the filter's
        // own height decides below.
        if (dT > 0 && dT < 1000) {
            tall = true;
        } else {
            ZR_LOG(103, "<SKFNAV> Ext altitude invalid, %.0fm from the terrain\n", dT);
            return;
        }
    }
    const double dK = a.value - m_refLla.alt;
    const double e = m_dEstPosErr;
    // The horizontal error times 1.9 serves as the sigma of the filter's height. An error of 20 m
    // and an input sigma of 5 m give a variance of 1469 and accept differences up to about 115 m.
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
    // An update in this epoch on top of a fix less than 14 s old makes verification unnecessary.
    const bool stale = !m_bUpdatedThisEpoch || m_uFixCount == 0 || m_uCurLms - m_uLastFixLms >= 14000;
    return m_bVerifyExtLoc && stale && IsExtLocUsable() && (m_drIn.loc.conf == 1 || m_drIn.loc.conf == 2);
}

bool ZrPeKF::CanUseExtLoc() const {
    return IsExtLocUsable() && !NeedsExtLocVerification();
}

bool ZrPeKF::HasPositionInput() const {
    return m_bOutputValid || CanUseExtLoc();
}

// The limit is a distance in metres, or a multiple of the major axis when scaled. The answer is
// also false for a location too coarse to judge by: factor 3 and an axis of 20 m give a limit of
// 60 m, but an axis of 40 m exceeds the scaled cap of 35.
bool ZrPeKF::IsExtLocFarFromFilter(double factor, bool scaled) const {
    const ZrPeLla loc = {m_drIn.loc.lat, m_drIn.loc.lon, 0};
    const ZrPeLla kf = {m_refLla.lat, m_refLla.lon, 0};
    const double D = zrpe_horizontal_distance(&kf, &loc);
    const double s = m_drIn.loc.major;
    const double limit = scaled ? factor * s : factor;
    double cap = 101.0;
    // Before the first fix, with an alarm raised, the cap becomes the axis itself and no longer
    // excludes anything.
    if (scaled) cap = (m_uFixCount == 0 && m_iRaimAlarm != 0 && s > 35.0) ? s : 35.0;
    return s > 0 && D > limit && s <= cap;
}

// The location as it stands at the epoch: taken at its time tag, it is carried over its age
// along the reported track (a location a second old lies 15 m behind at 15 m/s, and the
// measurement is the epoch's). Without a valid track it stays where it was taken.
ZrPeLla ZrPeKF::ExtLocAtEpoch() const {
    const ZrPeDrExtLoc& l = m_drIn.loc;
    const ZrPeLla taken = {l.lat, l.lon, l.alt};
    const uint32_t now = m_pMsmt ? m_pMsmt->GetMeasLms() : m_uCurLms;
    // A tag of 500 or less is treated as carrying no time, and the location is then not moved.
    const int32_t age = l.lms > 500 ? int32_t(now - l.lms) : 0;
    if (age <= 0 || age >= 12000 || !m_bKfInitialized || !m_rt.speedValid) return taken;
    const Displacement d = PredictDisplacement(m_rt, double(age) * 0.001);
    // The displacement is horizontal only; the altitude stays as reported.
    const ZrPeNed ned = {d.dN, d.dE, 0};
    ZrPeLla at;
    zrpe_lla_add_ned(&at, &taken, &ned);
    return at;
}

bool ZrPeKF::PackExtLocLat(ZrPeSkfMeas* out) const {
    return PackExtLoc(out, SKF_MEAS_LATITUDE, ExtLocAtEpoch().lat, m_drIn.loc.minor);
}

bool ZrPeKF::PackExtLocLon(ZrPeSkfMeas* out) const {
    return PackExtLoc(out, SKF_MEAS_LONGITUDE, ExtLocAtEpoch().lon, m_drIn.loc.major);
}

bool ZrPeKF::PackExtLoc(ZrPeSkfMeas* out, int32_t kind, double value, double sigma) const {
    // An unusable location returns before the output is touched, so the caller must not count the
    // entry.
    if (!IsExtLocUsable()) return false;
    out->Clear();
    out->kind = kind;
    // The epoch's time: the list's first entry sets the update's time step, and the filter's
    // own time tag is still the last update's here.
    out->time = int32_t(m_pMsmt ? m_pMsmt->GetMeasLms() : m_uCurLms);
    out->value = value;
    out->sigma = sigma;
    out->used = 1;
    return true;
}

int ZrPeKF::CheckExtLocDof() {
    if (!IsExtLocUsable()) return 0;
    // The spare-measurement test applies only to confidences 1 and 2, after a first fix and while
    // no least-squares location is held. Otherwise the location passes here.
    if (m_uFixCount == 0 || m_bLsLocHeld || (m_drIn.loc.conf != 1 && m_drIn.loc.conf != 2)) return 1;
    ZrUtlSet96 measured;
    GetMeasuredSvs(&measured);
    CountMeasurements(measured, true);
    const int ndof = GetNdof();
    // Without a spare measurement the satellites cannot contradict the location, so it is refused;
    // ExtLocMeasQA then invalidates it.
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
    // Cleared first, so the word of an unusable input reads zero and a disabled interface yields
    // an empty record with the result 0.
    memset(out, 0, sizeof *out);
    if (!m_bExtInputsEnabled) return 0;
    // Word 0 is a mask that says which of the other words were filled; a reader must test its bit
    // before taking a zero as a value.
    uint32_t* w = out->w;
    const ZrPeDrInputs& in = m_drIn;
    if (IsExtLocUsable()) {
        w[2] = uint32_t(in.loc.conf);
        // Bit 0 marks the altitude as present and the upper half holds its metres: 450 gives
        // 0x01C20001.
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
    // The motion state and the calibration are recorded whether or not any slot is usable, so
    // their bits are set unconditionally.
    w[0] |= 0x40 | 0x80 | 0x100;
    if (in.alongSpeed.usable) {
        const float f = float(in.alongSpeed.value);
        // The bits of the float are copied unchanged, so 1.0 appears as 0x3F800000; a plain
        // assignment would store the integer 1.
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

// ---- dead reckoning's coupling ----

void ZrPeKF::RefreshDrView() {
    // m_dr is a copy and does not follow m_drIn by itself, so this has to run again after dead
    // reckoning's state or the usable flags change.
    const ZrPeDr& d = m_drIn;
    m_dr.accStill = d.acc.still;
    m_dr.gyroCalibrated = d.headingCalibrated;
    m_dr.calibrated = d.calibrated;
    m_dr.extDataSeen = d.extDataSeen;
    m_dr.headingDeg = d.headingDeg;
    m_dr.headingErrVar = d.P00;
    m_dr.headingUsable = d.heading.usable;
    m_dr.headingIn = d.heading.value;
    m_dr.headingUnc = d.heading.sigma;
    m_dr.speedUsable = d.alongSpeed.usable;
    m_dr.speedIn = d.alongSpeed.value;
    m_dr.speedUnc = d.alongSpeed.sigma;
    m_dr.turnRateNew = d.turnRate.usable;
    m_dr.turnRate = d.turnRate.value;
    m_dr.turnRateUnc = d.turnRate.sigma;
    m_dr.turning = d.turningState;
    m_dr.motionState = d.motionState;
    m_dr.type20 = d.type20 > 0 ? d.type20 : 0;
    m_bGyroHeadingCalibrated = d.headingCalibrated;
}

void ZrPeKF::DrSupervise() {
    ZrPeDr& d = m_drIn;
    if (d.extDataSeen && m_bExtInputsEnabled) {
        const uint32_t now = m_uCurLms;
        // Validity follows the inertial calibration.
        if (d.calibrated) m_bDrValid = m_bDrApplied = 1;
        // The validity just granted can be withdrawn again by this test and the next, so the
        // calibration has to be looked at first.
        if (m_bDrValid && m_uFixCount >= 1 && now - m_uLastFixLms > 60000u) {
            m_bDrValid = m_bDrApplied = 0;
            m_ucDrMode = 3;
            d.TimeOut();
            ZR_LOG(103, "<PosManagerKF> G. RESET due no fix for > 60 seconds\n");
        }
        const double outage = d.GetOldestSampleAge(now);
        // Outages act in two stages. At 7 s a valid solution is timed out; beyond 10 s, with both
        // sensors calibrated, the whole state and its collected samples are reset as well.
        if (m_bDrValid && outage > 5.0) {
            m_bDrValid = m_bDrApplied = 0;
            m_ucDrMode = 3;
            d.TimeOut();
            ZR_LOG(103, "<PosManagerKF> DR Validity Reset due to sensor outage > 5 seconds Outage = %lf\n",
                   outage);
        }
        if (d.acc.calibrated && d.gyro.calibrated && outage > 10.0) {
            d.ResetAll();
            d.coll.n = 0;
            m_bDrValid = m_bDrApplied = 0;
            ZR_LOG(103, "<PosManagerKF> DR Reset due to sensor outage > 10 seconds Outage = %lf\n", outage);
        }
        // The track gets the current time and reported state before the heading is propagated and
        // the calibration runs, since both take it as input.
        m_drTrack.trackMs = now;
        m_drTrack.altValid = m_bOutputValid;
        m_drTrack.altitude = m_rt.alt;
        m_drTrack.accuracy = m_rt.estPosErr;
        if (m_bDrApplied && d.headingCalibrated) d.PropagateHeading(m_drTrack);
        d.Calibrate(m_drTrack, now);
    }
    RefreshDrView();
}

// The velocity filter's track for dead reckoning; with a calibrated heading its no-motion
// and track update.
void ZrPeKF::DrAfterTrack(const ZrPeSpdTrk& sp, bool used) {
    ZrPeDrTrack& t = m_drTrack;
    t.heading = sp.heading;
    // A negative speed from the velocity filter is passed on as standing still.
    t.speed = sp.speed < 0 ? 0 : sp.speed;
    t.trackVar = sp.headingVar;
    t.trackValid = sp.headingValid;
    t.speedValid = sp.speedValid;
    t.trackFresh = used && sp.headingValid;
    // The smoothed track and its history from the satellites' headings alone: the reported
    // heading already leans on dead reckoning's, which must not vouch for itself.
    if (t.trackFresh) {
        const double was = t.smoothTrack;
        // The first good epoch takes the heading as it is; later ones move 0.3 of the way towards
        // it, so 1.0 followed by 1.2 gives 1.06 rad. The two lines below bring the result back
        // into one turn.
        double h = t.goodEpochs == 0 ? sp.heading : was + 0.3 * AngleDiff(sp.heading, was);
        if (h < 0) h += 2 * 3.14159265358979;
        if (h >= 2 * 3.14159265358979) h -= 2 * 3.14159265358979;
        t.smoothTrack = h;
        // Shifted from the oldest entry down, so that no value is overwritten before it has been
        // moved; entry 0 is the newest.
        for (int i = 3; i > 0; i--) t.hist[i] = t.hist[i - 1];
        t.hist[0] = sp.heading;
        m_adDrTrackSteps[2] = m_adDrTrackSteps[1];
        m_adDrTrackSteps[1] = m_adDrTrackSteps[0];
        m_adDrTrackSteps[0] = t.goodEpochs == 0 ? 0 : fabs(AngleDiff(t.smoothTrack, was));
        // The sum of the last three absolute steps tells how steadily the smoothed track has run.
        t.smoothChange = m_adDrTrackSteps[0] + m_adDrTrackSteps[1] + m_adDrTrackSteps[2];
        t.goodEpochs++;
    } else {
        // One epoch without a fresh track breaks the run. The history is filled with -500, which
        // no heading in radians reaches, and the change is set far above what three smoothed steps
        // add up to.
        t.goodEpochs = 0;
        for (double& h : t.hist) h = -500.0;
        t.smoothChange = 25.13274122871832;
    }
    t.trackMs = m_uCurLms;
    if (m_drIn.headingCalibrated) m_drIn.UpdateNoMotion(t);
    RefreshDrView();
}

uint8_t ZrPeKF::IsDrCouplingActive() const {
    // Dead reckoning is enabled once it has seen the host's sensors while the filter takes
    // external inputs; its coupling is active while its solution is applied.
    const bool enabled = m_drIn.extDataSeen && m_bExtInputsEnabled;
    return enabled ? m_bDrApplied : 0;
}

void ZrPeKF::SetAltMeasFromDr() {
    ZrPeDrInputSlot& a = m_drIn.altitude;
    m_altMeas.Clear();
    m_altMeas.value = a.value;
    m_altMeas.sigma = a.sigma;
    m_altMeas.time = int32_t(a.lms);
    m_altMeas.kind = SKF_MEAS_ALTITUDE;
    m_altMeas.used = m_altMeas.used2 = 1;
    m_bAltMeasValid = 1;
    // The mark makes AfterFixHandOff clear the slot after the fix, so one altitude is not used for
    // a second update.
    a.consumed = 1;
}

// Falls back on the altitude of the external location when the host's own is not usable, and takes
// it only if it beats the altitude measurement already held.
void ZrPeKF::ChooseExtLocAlt() {
    ZrPeDrInputSlot& a = m_drIn.altitude;
    if (a.usable) return;
    m_drIn.GetExtLocAltitude();
    // The slot's own time is passed as now, which makes its age zero; the remaining tests still
    // apply.
    CheckExtAltitude(a.lms);
    if (!a.usable) {
        ZR_LOG(103, "<SKFNAV><ALTLAB> Disqualified ExtLoc Alt\n");
        return;
    }
    const bool have = m_bAltMeasValid && m_altMeas.used;
    ZR_LOG(103, "<SKFNAV><ALTLAB> ExtLoc Alt %.1f sigma %.1f alMeas %d sigma %.1f\n", a.value, a.sigma,
           int(have), have ? m_altMeas.sigma : 0.0);
    // On equal sigmas the measurement already held stays.
    if (have && m_altMeas.sigma <= a.sigma) return;
    SetAltMeasFromDr();
    // Records where the altitude measurement came from, so that InvalidateExtLoc can withdraw it
    // together with the location.
    m_bExtAltInUse = 1;
    ZR_LOG(103, "<SKFNAV><ALTLAB> Use ExtLoc Alt\n");
}

// ---- the external location's disposal ----

void ZrPeKF::InvalidateExtLoc() {
    ZrPeDr& d = m_drIn;
    // Validity must be read before the location is invalidated below. A disposal of 4 is kept,
    // because AfterFixHandOff drops the location for good on that value.
    if (d.IsExtLocValid() && m_ucExtLocDisp != 4) {
        m_ucExtLocDisp = 2;
        SetPosSource(2);
    }
    d.InvalidateExtLoc();
    if (m_bExtAltInUse) {
        m_bAltMeasValid = 0;
        m_altMeas.used = m_altMeas.used2 = 0;
    }
    m_bExtLocThisEpoch = m_bExtAltInUse = m_bExtLocFed = 0;
}

void ZrPeKF::RestoreExtLoc() {
    m_ucExtLocDisp = 0;
    m_drIn.RevalidateExtLoc();
}

// Tests run from the cheapest verdict to the comparison with the reported position.
// InvalidateExtLoc alone leaves the location open to restoring after the fix, while ClearExtLoc
// beside it discards the location.
void ZrPeKF::ExtLocMeasQA() {
    ZrPeDr& d = m_drIn;
    if (m_bFlyingConfirmed) {
        InvalidateExtLoc();
        d.ClearExtLoc();
        return;
    }
    if (!CheckExtLocDof()) {
        InvalidateExtLoc();
        return;
    }
    const uint32_t now = m_pMsmt->GetMeasLms();
    const uint32_t tag = d.loc.lms;
    // The absolute value is taken because the tag may lie ahead of the epoch; a tag of 500 or less
    // counts as age zero.
    const uint32_t age = tag > 500 ? uint32_t(labs(long(int32_t(now - tag)))) : 0u;
    // A location that has already been fed to the filter expires after about 2 s, a new one after
    // 12 s. Motion states 1 and 6 are exempt from both limits.
    const uint32_t limit = m_bExtLocFed ? 2011u : 12000u;
    if (d.motionState != 1 && d.motionState != 6 && age >= limit) {
        InvalidateExtLoc();
        d.ClearExtLoc();
        return;
    }
    if (!(m_bKfInitialized && m_bOutputValid)) {
        // No fix to judge it by: it grows with the distance travelled since it was taken.
        const double speed = m_bKfInitialized && m_rt.speedValid ? m_rt.speed : 0.0;
        // The growth of one call covers at most a second, since the enlarged axes are kept for the
        // next one. At 15 m/s an age of 400 ms adds 6 m and an age of 5 s adds 15 m.
        const double grow = speed * double(age < 1000u ? age : 1000u) / 1000.0;
        d.loc.major += grow;
        d.loc.minor += grow;
        if (m_uFixCount >= 1) {
            // Once there has been a fix, a location that arrived with 50 m is dropped when it has
            // grown past 150 m. Before any fix it only grows.
            if (d.loc.major > 3.0 * d.loc.arrivedMajor) {
                ZR_LOG(103, "<SKFNAV> ExtLoc dropped after %d fixes: sigma %.1fm grew past 3 x %.1fm\n",
                       int(m_uFixCount), d.loc.major, d.loc.arrivedMajor);
                InvalidateExtLoc();
                d.ClearExtLoc();
            } else {
                ZR_LOG(103, "<SKFNAV> ExtLoc kept after %d fixes: sigma %.1fm, arrived %.1fm\n",
                       int(m_uFixCount), d.loc.major, d.loc.arrivedMajor);
            }
        }
        return;
    }
    // Against the reported position carried to the epoch: 3 sigma, with a floor.
    ZrPeRtSol r = m_rt;
    // The reported position is carried forward only; one already at or past the epoch is compared
    // as it is.
    if (int32_t(now - r.lms) > 0) PropPosWithTS(&r, double(int32_t(now - r.lms)) * 0.001);
    const ZrPeLla a = {r.lat, r.lon, 0}, b = {d.loc.lat, d.loc.lon, 0};
    ZrPeNed ned;
    zrpe_lla_diff_ned(&ned, &b, &a, 0);
    const double d2 = ned.n * ned.n + ned.e * ned.e;
    float v = float(d.loc.major * d.loc.major + r.estPosErr * r.estPosErr);
    // The variance floors set the smallest gate: 28000 allows about 502 m when the solution rests
    // on the external location alone, and 4400 allows about 199 m otherwise.
    if (m_bExtOnly) {
        if (v < 28000.0f) v = 28000.0f;
    } else if (v < 4000.0f) {
        v = 4400.0f;
    }
    if (d2 > 9.0 * double(v)) {
        InvalidateExtLoc();
        d.ClearExtLoc();
    }
}

void ZrPeKF::PrepareExtLoc() {
    m_bExtLocThisEpoch = 0;
    m_bRoadAidUsed = 0;
    // The disposal belongs to one epoch and is reset before the checks that may set it again.
    m_ucExtLocDisp = 0;
    if (m_bExtLocEnabled && m_bExtInputsEnabled) {
        const uint32_t now = m_pMsmt->GetMeasLms();
        // The location comes first, because its rejection can also withdraw an altitude taken from
        // it.
        ExtLocMeasQA();
        CheckExtAltitude(now);
        CheckExtHeading(now);
        CheckExtAlongTrackSpeed(now);
        CheckExtCrossTrackSpeed(now);
        CheckExtTurnRate(now);
    }
    // What the measurement counts see of the location.
    const ZrPeDrExtLoc& l = m_drIn.loc;
    // Copied after the checks, so the counts see a location that was invalidated a moment ago as
    // unusable.
    m_extLoc.usable = CanUseExtLoc();
    m_extLoc.used = l.used;
    m_extLoc.packed = 0;
    m_extLoc.majorAxis = l.major;
    m_extLoc.minorAxis = l.minor;
}

void ZrPeKF::AfterFixHandOff() {
    ZrPeDr& d = m_drIn;
    if (d.altitude.consumed) {
        // A consumed altitude is spent: the sigma of -1 makes CheckExtAltitude pass over the slot
        // until new input arrives.
        d.altitude.usable = 0;
        d.altitude.sigma = -1;
        d.altitude.fromExtLoc = d.altitude.consumed = 0;
    }
    m_bExtAltInUse = 0;
    // Disposal 2 puts the location aside for this epoch only and it is made valid again here,
    // whereas 1 and 4 remove it for good.
    if (m_ucExtLocDisp == 2 && !IsExtLocUsable()) {
        RestoreExtLoc();
    } else if (m_ucExtLocDisp == 1 || m_ucExtLocDisp == 4) {
        InvalidateExtLoc();
        m_ucExtLocDisp = 0;
        d.ClearExtLoc();
    }
    const uint32_t now = m_pMsmt ? m_pMsmt->GetMeasLms() : 0;
    const uint32_t tag = d.loc.lms;
    // A location already fed and more than 2 s old is invalidated unless road aiding was used, so
    // it is not fed again as if it were new.
    if (m_bExtLocFed && !m_bRoadAidUsed && IsExtLocUsable() && tag > 500 && int32_t(now - tag) > 2000)
        InvalidateExtLoc();
}

// The location outweighs the satellites only when at most two were used and its major axis is
// below 35 m.
bool ZrPeKF::IsExtLocTight() const {
    return CanUseExtLoc() && m_prSvsUsed.Count() <= 2 && m_drIn.loc.major < 35.0;
}

void ZrPeKF::UpdateExtOnlyFlag(int p) {
    // A location awaiting verification must not carry the solution alone; this return also leaves
    // the countdown below untouched.
    if (NeedsExtLocVerification()) {
        m_bExtOnly = 0;
        return;
    }
    // A usable location sets the flag directly from p. Without one, a positive p clears it and any
    // other p leaves the earlier state.
    if (IsExtLocUsable())
        m_bExtOnly = p <= 0;
    else if (p > 0)
        m_bExtOnly = 0;
    // While the countdown runs, a tight location takes over and all pseudoranges and range rates
    // are excluded. Each call that gets here uses up one count, whether or not the location was
    // tight.
    if (m_sExtOnlyCount > 0) {
        if (IsExtLocTight()) {
            m_bExtOnly = 1;
            ExcludeAllPr();
            ExcludeAllRr();
        }
        m_sExtOnlyCount--;
    }
}
