/*
 * Ties one value of a millisecond counter (LMS) to GPS week and time of week and to GLONASS day
 * and time of day, and converts other counter values by adding the milliseconds between. Setters
 * run inside BeginChange and EndChange, which write one record when m_state has changed.
 * Assistance, decoded subframes and the state stored before a sleep can start the reference; later
 * inputs are mostly checked against it and may request a reset. The GPS-UTC offset lives in
 * m_state, m_conv and a static for the free functions, so change it through SetUtcOffsetMs.
 */
#include "zrpe_timemgr.h"

#include <math.h>
#include <string.h>

#include "asstmgr/zrpe_oscmgr.h"
#include "asstmgr/zrpe_utcmgr.h"
#include "instance/zrengine.h"
#include "zrutl_log.h"
#include "zrutl_slog_codec.h"

// Both are unsigned 32-bit values. Combine them with int64_t, which holds them as signed; next to
// an int32_t a negative operand would turn into a huge unsigned number.
static const uint32_t W = ZrPeTimeManager::kWeekMs;
static const uint32_t D = ZrPeTimeManager::kDayMs;
// One limit, 100 s, serves SetAsstTime, CheckWeekNumber and LargeErr.
static const uint32_t kLargeErrMs = 100000;

// The GPS-UTC offset the free conversions use; written only by SetUtcOffsetMs.
static int32_t s_utcOffsetMs = 15000;

int32_t zrpe_utc_offset_ms() {
    return s_utcOffsetMs;
}

void ZrPeTimeState::Clear() {
    // Zeroing the raw bytes is valid only while the struct holds plain data. A member with a
    // constructor or a virtual method would be damaged here.
    memset(this, 0, sizeof *this);
    unc = 0xFFFFFFFFu;
    // 0xFFFF marks a week or GLONASS day as not set; ResolveWeek and RecoverFromSleep test for it.
    week = n4 = nt = 0xFFFF;
    // The 15 s default counts as valid, so UpdateLeapSecFromSigMeas and UpdateLeapSecFromUtcModel
    // return at once while this flag stays set.
    utcOffsetValid = 1;
    utcOffsetMs = 15000;
}

// EndChange relies on this to decide whether to write a record, so a new state field must be added
// here or a change to it alone goes unrecorded. tauGps is compared by its bits: two identical NaNs
// are equal, while 0.0 and -0.0 differ.
bool ZrPeTimeState::operator==(const ZrPeTimeState& o) const {
    return unc == o.unc && legacy == o.legacy && refLms == o.refLms && towMs == o.towMs && week == o.week &&
           extLow == o.extLow && extHigh == o.extHigh && glnsTodMs == o.glnsTodMs &&
           memcmp(&tauGps, &o.tauGps, sizeof tauGps) == 0 && n4 == o.n4 && nt == o.nt &&
           tauGpsValid == o.tauGpsValid && gpsValid == o.gpsValid && glnsValid == o.glnsValid &&
           utcOffsetValid == o.utcOffsetValid && utcOffsetMs == o.utcOffsetMs && sleepSec == o.sleepSec;
}

// A week difference modulo a power of two, into (-modulus/2, modulus/2].
static int64_t ReduceWeeks(int64_t dweek, uint32_t modulus) {
    // Modulus 0 means a full week number, which needs no reduction.
    if (modulus == 0) return dweek;
    const int64_t mod = modulus;
    // The mask equals a remainder only for a power of two, and it also brings negative differences
    // into 0..mod-1. With modulus 1024, 1023 becomes -1, -1000 becomes 24 and 512 stays 512.
    dweek &= (mod - 1);
    if (dweek > mod / 2) dweek -= mod;
    return dweek;
}

static void zrpe_timemgr_hook(void) {}

// The start values double as "not set" marks: a counter of all ones is unknown, a fine uncertainty
// of 6.0e10 fails the gate in LmsToCorrectedGps, and a subframe word of all ones has its top bits
// set, which SetDataSubFrmMeas reads as no word held.
ZrPeTimeManager::ZrPeTimeManager()
    : m_pMsmt(nullptr),
      m_pChip(nullptr),
      m_pRangeAid(nullptr),
      m_pOsc(nullptr),
      m_pUtcMgr(nullptr),
      m_uUnitId(0),
      m_uCurrentLms(0xFFFFFFFFu),
      m_dFineCorrMs(0),
      m_dFineUncUs(6.0e10),
      m_uFineLms(0),
      m_uSf1Lms(0),
      m_uSf1Word3(0xFFFFFFFFu),
      m_uSf1SvId(0),
      m_bWeekCompared(0),
      m_iRtcErrorMs(0),
      m_bWeekMask(1),
      m_uStrikes(0),
      m_bNeedReset(0),
      m_bSleepHandled(0),
      m_bStartupValid(0),
      m_uStartupLms(0),
      m_uStartupExtLow(0),
      m_uStartupExtHigh(0),
      m_sleepReport(),
      m_iChangeDepth(0),
      m_uSettings(0),
      m_bValidFix(0),
      m_saved(),
      m_uSavedLms(0),
      m_uEraWeek(0),
      m_pLogSink(nullptr),
      m_lastNvmem() {
    CheckPatch(zrpe_timemgr_hook);
    m_state.Clear();
    m_snapshot = m_state;
    m_conv.SetOffset(ZrPeTimeSpan::FromSeconds(m_state.utcOffsetMs / 1000), ZrPeTimeSpan());
    // The static is shared by the whole process, so constructing another manager sets the free
    // conversions back to 15 s.
    s_utcOffsetMs = m_state.utcOffsetMs;
}

// ---- change bracket ----

void ZrPeTimeManager::BeginChange() {
    // Only the outermost bracket takes the snapshot. A setter that calls other setters is
    // therefore judged as one change, from before the first to after the last.
    if (m_iChangeDepth++ == 0) m_snapshot = m_state;
}

void ZrPeTimeManager::EndChange() {
    // Every BeginChange needs its EndChange on each return path. One left out keeps the depth
    // above zero, and no later change is written.
    if (--m_iChangeDepth != 0) return;
    if (m_snapshot == m_state) return;
    if (zrutl_slog_is_enabled(nullptr)) Serialize(nullptr);
    if (m_pLogSink) Serialize(m_pLogSink);
}

void ZrPeTimeManager::SetNvmem(uint8_t invalid) {
    // The chip control's SetNvmem takes this snapshot when the measurement engine exists.
    m_lastNvmem.calls++;
    m_lastNvmem.refLms = m_state.refLms;
    m_lastNvmem.extLow = m_state.extLow;
    m_lastNvmem.extHigh = m_state.extHigh;
    m_lastNvmem.unitId = m_uUnitId;
    m_lastNvmem.invalid = invalid;
}

ZrPeTimeSpan ZrPeTimeManager::GpsSpan(uint16_t week, uint32_t tow) const {
    // The milliseconds below a second are dropped here; DeriveGlnsFromGps adds them back from
    // towMs.
    return ZrPeTimeSpan(week, int32_t(tow / 1000)) + kZrPeGpsEpoch;
}

// ---- conversions ----

uint32_t ZrPeTimeManager::LmsToGps(uint32_t lms, ZrPeGpsTime* out, bool allowNegative) const {
    // Steps from the stored reference to lms and returns the uncertainty in microseconds. The
    // result has whole milliseconds, so us and ns are zero.
    out->us = 0;
    out->ns = 0;
    out->unc = m_state.unc;
    if (m_state.unc == kNoTime) {
        // These are filler values, so a caller must test the returned kNoTime and not the week
        // field.
        out->week = 1421;
        out->msOfWeek = lms + 14000;
        return kNoTime;
    }
    if (!m_state.gpsValid) {
        // With neither scale valid, week and msOfWeek keep whatever the caller had in them.
        if (!m_state.glnsValid) return m_state.unc;
        ZrPeGlnsTimeOfDay g;
        LmsToGlns(lms, &g, allowNegative);
        uint16_t week;
        uint32_t tow;
        // The interval number becomes its first year: n4 = 5 gives 4 * 4 + 1996 = 2012.
        GlnsToGps(g.todMs, uint16_t(g.nt), uint32_t(4 * (g.n4 - 1) + 1996), &week, &tow);
        out->week = week;
        out->msOfWeek = tow;
        return m_state.unc;
    }
    // The unsigned difference carries over a counter wrap: from 0xFFFFFF00 to 0x100 is 512 ms. The
    // test below turns small backward steps negative, so a reference of 5000 and an lms of 4000
    // give -1000.
    int64_t elapsed = int64_t(uint32_t(lms - m_state.refLms));
    // Before the reference: the counter went backwards by less than half its range.
    if (lms < m_state.refLms && (m_state.refLms - lms) < 0x80000000u)
        elapsed = -int64_t(m_state.refLms - lms);
    // 4291367296 is 2^32 - 3600000, so with allowNegative the last hour of the counter's range is
    // read as a time before zero: 2^32 - 1000 against a reference of 5000 gives -6000 ms. When the
    // reference lies in that hour too, the next test takes the plain difference.
    if (allowNegative && lms > 4291367296u) elapsed = int64_t(lms) - int64_t(0x100000000LL) - m_state.refLms;
    if (allowNegative && lms > 4291367296u && m_state.refLms > 4291367296u)
        elapsed = int64_t(lms) - m_state.refLms;
    int64_t t = int64_t(m_state.towMs) + elapsed;
    int64_t week = int64_t(m_state.week) + t / W;
    t %= W;
    // Division truncates toward zero, so a negative total leaves a negative remainder and must
    // borrow a week: -1 ms becomes the last millisecond of the week before.
    if (t < 0) {
        t += W;
        --week;
    }
    out->week = uint16_t(week);
    out->msOfWeek = uint32_t(t);
    return m_state.unc;
}

// The GLONASS counterpart of LmsToGps. The output is filled with the stored reference first, so a
// call without valid GLONASS time returns that reference unmoved.
uint32_t ZrPeTimeManager::LmsToGlns(uint32_t lms, ZrPeGlnsTimeOfDay* out, bool allowNegative) const {
    out->us = 0;
    out->ns = 0;
    out->unc = m_state.unc;
    out->n4 = int16_t(m_state.n4);
    out->nt = int16_t(m_state.nt);
    out->todMs = m_state.glnsTodMs;
    if (m_state.unc == kNoTime || !m_state.glnsValid) return m_state.unc;
    int64_t elapsed = int64_t(uint32_t(lms - m_state.refLms));
    if (lms < m_state.refLms && (m_state.refLms - lms) < 0x80000000u)
        elapsed = -int64_t(m_state.refLms - lms);
    if (allowNegative && lms > 4291367296u) elapsed = int64_t(lms) - int64_t(0x100000000LL) - m_state.refLms;
    int64_t t = int64_t(m_state.glnsTodMs) + elapsed;
    int64_t days = t / D;
    t %= D;
    if (t < 0) {
        t += D;
        --days;
    }
    int64_t nt = int64_t(m_state.nt) + days;
    int64_t n4 = m_state.n4;
    // An interval has 1461 days, numbered from 1. One day after day 1461 is day 1 of the next n4,
    // and one day before day 1 is day 1461 of the previous one.
    while (nt > 1461) {
        nt -= 1461;
        ++n4;
    }
    while (nt < 1) {
        nt += 1461;
        --n4;
    }
    out->n4 = int16_t(n4);
    out->nt = int16_t(nt);
    out->todMs = uint32_t(t);
    return m_state.unc;
}

// Refines the LmsToGps result with the correction stored by SetTimeCorrection. On the early
// returns correctionOut and uncOut are not written, so the caller should preset them.
uint32_t ZrPeTimeManager::LmsToCorrectedGps(double lms, ZrPeGpsTime* out, double* correctionOut,
                                            double* uncOut) const {
    const uint32_t ilms = uint32_t(lms);
    if (!m_state.gpsValid && !m_state.glnsValid) {
        LmsToGps(ilms, out);
        return kNoTime;
    }
    const uint32_t unc = LmsToGps(ilms, out);
    // The fine correction is used only if the coarse time is within 1000 s, the fine uncertainty
    // is under half a second and it beats the coarse one. The negated comparisons also send a NaN
    // to the coarse result.
    if (unc >= 1000000000u || !(m_dFineUncUs < 500000.0) || !(m_dFineUncUs < double(unc))) return unc;
    // The chip's milliseconds since the fine reference run at the oscillator's rate: its
    // offset carries the reference forward, and its uncertainty widens it.
    double oscOff = 0, oscUnc = 0;
    if (m_pOsc) m_pOsc->GetOscOff(&oscOff, &oscUnc);
    const double dLms = double(int64_t(ilms) - int64_t(m_uFineLms));
    // The correction is subtracted, so a positive value means the coarse time runs ahead. An
    // oscillator offset of 1e-6 over 10000 ms takes off another 0.01 ms.
    double t = out->msOfWeek + out->us * 0.001 + out->ns * 0.000001 - m_dFineCorrMs + (lms - double(ilms)) -
               dLms * oscOff;
    int32_t week = out->week;
    if (t >= W) {
        ++week;
        t -= W;
    } else if (t < 0) {
        --week;
        t += W;
    }
    // The fraction is split by floor into microseconds and nanoseconds, so 1234.56789 ms gives
    // 1234 ms, 567 us and about 890 ns. t is non-negative here after the week fold, which keeps
    // the parts non-negative.
    const double whole = floor(t);
    const double frac = (t - whole) * 1000.0;
    out->week = uint16_t(week);
    out->msOfWeek = uint32_t(whole);
    out->us = int16_t(floor(frac));
    out->ns = int16_t(floor((frac - floor(frac)) * 1000.0));
    // Milliseconds times 1000 times a rate gives microseconds. The 5e-9 term lets the uncertainty
    // grow with distance even when the oscillator reports none. uncOut below carries the same sum
    // in seconds.
    const double u = fabs(dLms) * 1000.0 * (oscUnc + 5e-9) + m_dFineUncUs;
    out->unc = uint32_t(ceil(u));
    if (correctionOut) *correctionOut = m_dFineCorrMs;
    if (uncOut) *uncOut = m_dFineUncUs * 1e-6 + fabs(dLms) * 0.001 * (oscUnc + 5e-9);
    return out->unc;
}

void ZrPeTimeManager::LmsToUtc(uint32_t lms, ZrPeUtcTime* out) const {
    ZrPeGpsTime g;
    // The offset applied next is the file-wide one in milliseconds, not m_conv, so an inserted
    // leap second is not shown as second 60.
    LmsToGps(lms, &g);
    zrpe_gps_to_utc(&g, out);
}

void ZrPeTimeManager::GlnsToGps(uint32_t todMs, uint16_t nt, uint32_t year, uint16_t* week,
                                uint32_t* towMs) const {
    ZrPeGlnsTime g;
    // year must be the first year of a four-year interval, because nt counts days from its 1
    // January.
    g.year = int32_t(year);
    g.day = int16_t(nt);
    g.hour = int8_t(todMs / 3600000);
    g.minute = int8_t(todMs / 60000 % 60);
    g.second = int8_t(todMs / 1000 % 60);
    ZrPeGnssTime t(ZrPeTimeSpan(), &m_conv);
    // A day or time that the converter refuses is reported as week 0xFFFF with time 0, so callers
    // can tell it from a real result.
    if (!t.FromGlns(g)) {
        *week = 0xFFFF;
        *towMs = 0;
        return;
    }
    int32_t w, s;
    t.ToGps(&w, &s);
    // The calendar carries whole seconds only, so the milliseconds of todMs are added back here.
    uint32_t tow = uint32_t(s) * 1000 + todMs % 1000;
    if (tow >= W) {
        ++w;
        tow -= W;
    }
    *week = uint16_t(w);
    *towMs = tow;
}

// The inverse of LmsToGps, for a time whose week may be known only modulo t.modulus. Without time
// *lms is not written. The result wraps at 2^32 ms, so targets about 49.7 days apart share one
// value.
uint32_t ZrPeTimeManager::GetLmsFromGpsTime(uint32_t* lms, const ZrPeGpsTimeMod& t) const {
    if (!HasTime()) return m_state.unc;
    const uint32_t since = m_uCurrentLms - m_state.refLms;
    // The current counter is used only if it is known and not behind the reference; otherwise the
    // search starts at the reference itself.
    const uint32_t elapsed = (m_uCurrentLms != 0xFFFFFFFFu && since < 0x80000000u) ? since : 0;
    const uint32_t elapsedWeeks = elapsed / W;
    const uint64_t sum = uint64_t(elapsed % W) + m_state.towMs;
    const uint32_t carry = sum >= W ? 1 : 0;
    const int64_t curTow = int64_t(sum % W);
    int64_t dms = int64_t(t.towMs) - curTow;
    int64_t dweek = int64_t(t.week) - m_state.week - elapsedWeeks - carry;
    // Half a week is 302400000 ms. Moving the larger differences over to the week count keeps the
    // sum and makes the week reduction pick the nearest candidate: target week 10 at 604799000
    // seen from week 11 at 1000 becomes 0 weeks and -2000 ms.
    if (dms > 302400000) {
        dweek += 1;
        dms -= W;
    } else if (dms < -302400000) {
        dweek -= 1;
        dms += W;
    }
    dweek = ReduceWeeks(dweek, t.modulus);
    // base must be the counter value that belongs to curTow: the current one when elapsed was
    // added, the reference when it was not.
    const uint32_t base = elapsed ? m_uCurrentLms : m_state.refLms;
    *lms = uint32_t(int64_t(base) + dms + dweek * int64_t(W));
    return m_state.unc;
}

// The result is positive when lms is later than t. The week difference is reduced as in
// GetLmsFromGpsTime, and nothing is written without time.
uint32_t ZrPeTimeManager::GetSecondsSince(int32_t* seconds, uint32_t lms, const ZrPeGpsTimeMod& t,
                                          int32_t* msRem) const {
    if (!HasTime()) return m_state.unc;
    ZrPeGpsTime g;
    LmsToGps(lms, &g);
    int64_t dms = int64_t(g.msOfWeek) - t.towMs;
    int64_t dweek = int64_t(g.week) - t.week;
    if (dms > 302400000) {
        dweek += 1;
        dms -= W;
    } else if (dms < -302400000) {
        dweek -= 1;
        dms += W;
    }
    dweek = ReduceWeeks(dweek, t.modulus);
    // Rounds to the nearest second with halves away from zero, so msRem can be negative: 1500 ms
    // gives 2 s and -500 ms, -1500 ms gives -2 s and 500 ms.
    const int64_t s = (dms >= 0 ? dms + 500 : dms - 500) / 1000;
    *seconds = int32_t(s + dweek * 604800);
    if (msRem) *msRem = int32_t(dms - s * 1000);
    return m_state.unc;
}

void ZrPeTimeManager::ShiftGpsTime(int32_t seconds, ZrPeGpsTimeMod* t) const {
    if (!HasTime()) return;
    // Positive seconds move t back in time.
    int64_t tow = int64_t(t->towMs) - int64_t(seconds) * 1000;
    int64_t week = t->week;
    while (tow < 0) {
        tow += W;
        --week;
    }
    while (tow >= W) {
        tow -= W;
        ++week;
    }
    // For a power-of-two modulus the mask also brings a borrowed week back into range: week -1
    // with modulus 1024 becomes 1023.
    if (t->modulus) week &= int64_t(t->modulus) - 1;
    t->towMs = uint32_t(tow);
    t->week = uint32_t(week);
}

double ZrPeTimeManager::GpsToGlnsTod(double gpsTodMs) const {
    // GLONASS time of day is UTC plus three hours. GPS midnight with a 15000 ms offset and no tau
    // gives 10785000 ms. The floor term first reduces the input to one day, and tauGps is in
    // seconds.
    double t =
        (gpsTodMs - floor(gpsTodMs / D) * D) + (10800000.0 - m_state.utcOffsetMs) - m_state.tauGps * 1000.0;
    if (t >= D) t -= D;
    return t;
}

// Picks a typical signal travel time in milliseconds by id range; SetDataSubFrmMeas adds it to a
// decoded time. The window is the doubt that remains. An id outside the ranges gets no shift and a
// window of a full second.
uint32_t ZrPeTimeManager::GetSatTransitTime(int svId, uint32_t* window) const {
    uint32_t t = 0, w = 1000;
    if (svId >= 1 && svId <= 32)
        t = 77, w = 12;
    else if (svId >= 52 && svId <= 65)
        t = 73, w = 12;
    else if (svId >= 33 && svId <= 51)
        t = 125, w = 12;
    else if (svId >= 66 && svId <= 70)
        t = 129, w = 21;
    if (window) *window = w;
    return t;
}

// ---- setters ----

void ZrPeTimeManager::SetCurrentAsicLms(uint32_t lms) {
    BeginChange();
    // Only the counter moves. The reference in m_state stays, so this call alone writes no record.
    m_uCurrentLms = lms;
    ZR_LOG(6, "--ZrPeTimeManager::SetCurrentAsicLms(%lu)\n", (unsigned long)lms);
    EndChange();
}

void ZrPeTimeManager::SetMeStartupTimeInfo(uint32_t lms, uint32_t extLow, uint16_t extHigh, uint8_t valid) {
    BeginChange();
    m_bStartupValid = valid;
    // The counter value is kept even when the extended count is not valid, because UpdateIniInfo
    // and RecoverFromSleep both start from it.
    m_uStartupLms = lms;
    m_uStartupExtLow = extLow;
    m_uStartupExtHigh = extHigh;
    // The state's extended count is brought up to date from here on.
    if (valid) {
        m_state.extLow = extLow;
        m_state.extHigh = extHigh;
    }
    ZR_LOG(6, "--ZrPeTimeManager::SetMeStartupTimeInfo(%lu, %lu, %u)\n", (unsigned long)lms,
           (unsigned long)extLow, (unsigned)extHigh);
    EndChange();
}

void ZrPeTimeManager::SetTimeCorrection(double correctionMs, double uncUs) {
    BeginChange();
    m_dFineCorrMs = correctionMs;
    m_dFineUncUs = uncUs;
    // The correction is tied to the current counter, so SetCurrentAsicLms has to run first;
    // LmsToCorrectedGps measures the oscillator drift from this point.
    m_uFineLms = m_uCurrentLms;
    EndChange();
}

void ZrPeTimeManager::SetUnitId(uint8_t id) {
    m_uUnitId = id;
}

void ZrPeTimeManager::PublishUnitId(uint8_t id, uint8_t force) {
    m_uUnitId = id;
    // The snapshot is marked invalid when a reset is pending or the uncertainty exceeds 1000 s.
    if (HasTime() || force || m_bNeedReset) SetNvmem(m_bNeedReset || m_state.unc > 1000000000u);
}

// Returns 1 if the offset changed or was not valid before, 0 if it only confirmed the current one.
int ZrPeTimeManager::SetUtcOffsetMs(int32_t ms) {
    if (!m_state.utcOffsetValid || m_state.utcOffsetMs != ms) {
        BeginChange();
        m_state.utcOffsetMs = ms;
        m_state.utcOffsetValid = 1;
        s_utcOffsetMs = ms;
        ZrPeGpsTime g;
        LmsToGps(m_uCurrentLms, &g);
        // The converter works in whole seconds, rounded with halves away from zero, so 14600 ms
        // becomes 15 s. m_state and the static keep the milliseconds.
        const int32_t s = ms >= 0 ? (ms + 500) / 1000 : (ms - 500) / 1000;
        m_conv.SetOffset(ZrPeTimeSpan::FromSeconds(s), GpsSpan(g.week, g.msOfWeek));
        ZR_LOG(6, "UTC Offset updated with new value:%ld ms\n", (long)ms);
        EndChange();
        return 1;
    }
    // The static is written even without a change, as another manager may have altered it since.
    s_utcOffsetMs = ms;
    ZR_LOG(6, "UTC Offset updated with current value:%ld ms\n", (long)ms);
    return 0;
}

void ZrPeTimeManager::SetTauGps(double tau) {
    BeginChange();
    m_state.tauGps = tau;
    m_state.tauGpsValid = 1;
    EndChange();
}

void ZrPeTimeManager::ClearGlnsTime() {
    BeginChange();
    m_state.glnsValid = 0;
    m_state.tauGpsValid = 0;
    EndChange();
}

void ZrPeTimeManager::DeriveGlnsFromGps() {
    // A GLONASS time that is already valid is left alone. To have it derived anew, clear glnsValid
    // first, as UpdateIniInfo does.
    if (!m_state.gpsValid || !m_state.utcOffsetValid || m_state.glnsValid) return;
    ZrPeGnssTime t(GpsSpan(m_state.week, m_state.towMs), &m_conv);
    ZrPeGlnsTime g;
    t.ToGlns(&g);
    // Intervals are numbered from 1 for 1996, so 2008 gives 12 / 4 + 1 = 4. Week 1617 at 75615000
    // ms with a 15 s offset is Moscow midnight, day 1099 of that interval.
    m_state.n4 = uint16_t((g.year - 1996) / 4 + 1);
    m_state.nt = uint16_t(g.day);
    m_state.glnsTodMs = uint32_t(g.hour) * 3600000u + uint32_t(g.minute) * 60000u +
                        uint32_t(g.second) * 1000u + m_state.towMs % 1000;
    m_state.glnsValid = 1;
}

// Moves the reference to lms with a new GPS time and rebuilds the GLONASS side from it. The
// uncertainty is not touched, so callers set it themselves.
void ZrPeTimeManager::UpdateIniInfo(uint32_t lms, uint32_t tow, uint16_t week) {
    BeginChange();
    m_state.refLms = lms;
    m_state.towMs = tow % W;
    m_state.week = week;
    m_state.gpsValid = 1;
    m_state.glnsValid = 0;
    // Only a full week number tells the era. A 10-bit one must not get in, since ResolveWeek uses
    // this value to expand such weeks.
    if (week >= 1024 && week != 0xFFFF) m_uEraWeek = week;
    DeriveGlnsFromGps();
    // The extended count follows the reference from the last LMS it was brought to.
    const uint32_t d = lms - m_uStartupLms;
    const bool back = d >= 0x80000000u;
    const uint64_t ext = (uint64_t(m_state.extHigh) << 32) | m_state.extLow;
    const uint64_t moved = back ? ext - (uint64_t)(uint32_t)(m_uStartupLms - lms) : ext + d;
    m_state.extLow = uint32_t(moved);
    m_state.extHigh = uint16_t(moved >> 32);
    // The starting point moves along with the count, or the next update would add the same step
    // again.
    m_uStartupLms = lms;
    ZR_LOG(6, "--ZrPeTimeManager::UpdateIniInfo(%lu, %lu, %u)[%lu, %u]\n", (unsigned long)lms,
           (unsigned long)tow, (unsigned)week, (unsigned long)m_state.extLow, (unsigned)m_state.extHigh);
    EndChange();
}

// Takes the time only while there is none. With a time present, at most the missing GLONASS side
// is filled in.
void ZrPeTimeManager::InitializeWithGpsTime(uint32_t lms, uint16_t week, uint32_t tow, uint32_t unc) {
    BeginChange();
    if (!HasTime()) {
        m_uCurrentLms = lms;
        UpdateIniInfo(lms, tow, week);
        m_otSources.Insert(1);
        m_state.unc = unc;
        ZR_LOG(6, "--ZrPeTimeManager::InitializeWithGpsTime([%lu, %u, %lu %lu]) OK\n", (unsigned long)lms,
               (unsigned)week, (unsigned long)tow, (unsigned long)unc);
    } else {
        DeriveGlnsFromGps();
        ZR_LOG(6, "--ZrPeTimeManager::InitializeWithGpsTime([%lu, %u, %lu %lu]) IGNORED\n",
               (unsigned long)lms, (unsigned)week, (unsigned long)tow, (unsigned long)unc);
    }
    EndChange();
}

// Starts or completes the reference from a GLONASS time. If GLONASS time is already valid it
// returns at once and leaves *accepted unwritten, so the caller should preset it to 0.
void ZrPeTimeManager::InitializeWithGlnsTime(uint32_t lms, uint32_t tod, uint16_t nt, uint32_t year,
                                             uint32_t unc, double tau, uint8_t* accepted) {
    if (m_state.glnsValid) return;
    BeginChange();
    m_state.glnsTodMs = tod;
    m_state.n4 = uint16_t((int32_t(year) - 1996) / 4 + 1);
    m_state.nt = nt;
    m_state.tauGps = tau;
    m_state.unc = unc;
    m_state.glnsValid = 1;
    if (accepted) *accepted = 1;
    ZR_LOG(6, "Set timemgr precisionUs %lu in InitializeWithGlnsTime\n", (unsigned long)unc);
    if (!m_state.utcOffsetValid) UpdateLeapSecFromUtcModel();
    uint16_t week = m_state.week;
    uint32_t tow = m_state.towMs;
    // Without an offset and without GPS time there is no way to reach the GPS scale, so the
    // reference stays GLONASS only.
    if (!m_state.utcOffsetValid) {
        if (!m_state.gpsValid) {
            m_state.refLms = lms;
            EndChange();
            return;
        }
        ZrPeGpsTime g;
        LmsToGps(lms, &g);
        // GPS time of day minus GLONASS time of day plus three hours leaves the offset. A GPS time
        // of day of 75615 s at Moscow midnight gives 86415 s, and the day taken off below leaves
        // 15 s.
        int64_t off = (int64_t(g.msOfWeek % D) / 1000 - int64_t(tod / 1000) + 10800) * 1000;
        if (off > int64_t(D)) off -= D;
        SetUtcOffsetMs(int32_t(off));
        ZR_LOG(6, "Set timemgr UtcOffset %ldms in InitializeWithGlnsTime if GpsTime is valid\n", (long)off);
        week = g.week;
        tow = g.msOfWeek;
    } else {
        GlnsToGps(tod, nt, year, &week, &tow);
    }
    UpdateIniInfo(lms, tow, week);
    // The reference now carries both scales at lms.
    m_state.glnsTodMs = tod;
    m_state.n4 = uint16_t((int32_t(year) - 1996) / 4 + 1);
    m_state.nt = nt;
    m_state.glnsValid = 1;
    EndChange();
}

// Starts the time from assistance if there is none, ignores a source that has been heard before,
// and checks a new source against the running time. Returns 1 only when the time was taken.
int ZrPeTimeManager::SetAsstTime(const ZrAsstTime& at, uint32_t uncMs, uint32_t source) {
    const uint32_t week = ResolveWeek(at.week);
    BeginChange();
    int taken = 0;
    if (!HasTime()) {
        UpdateIniInfo(m_uCurrentLms, at.towMs, uint16_t(week));
        const uint64_t u = uint64_t(uncMs) * 1000;
        // Milliseconds become microseconds with a floor of one second: 200 ms is stored as
        // 1000000. The upper limit stops at 0xFFFFFFFE because 0xFFFFFFFF means no time.
        m_state.unc = u < 1000000 ? 1000000u : (u > 0xFFFFFFFEu ? 0xFFFFFFFEu : uint32_t(u));
        ZR_LOG(6, "--ZrPeTimeManager::SetAsstTime([%d, %d]) = [lms=%lu tow=%lu wk=%u unc=%u ms] OK\n",
               (int)at.towMs, (int)week, (unsigned long)m_uCurrentLms, (unsigned long)at.towMs,
               (unsigned)week, (unsigned)uncMs);
        SetNvmem(m_bNeedReset);
        m_otSources.Insert(source);
        taken = 1;
    } else if (m_otSources.IsMember(source)) {
        ZR_LOG(6, "--ZrPeTimeManager::SetAsstTime([%d, %d]) = [lms=%lu tow=%lu wk=%u] IGNORED\n",
               (int)at.towMs, (int)week, (unsigned long)m_uCurrentLms, (unsigned long)at.towMs,
               (unsigned)week);
    } else {
        ZrPeGpsTime cur;
        LmsToGps(m_uCurrentLms, &cur);
        // The error is worked out only for the same or a neighbouring week; a larger gap keeps
        // this maximum and counts as large. 1000 ms into the next week against 604799000 ms in
        // this one gives 2000 ms.
        uint64_t err = 0xFFFFFFFFu;
        if (week == cur.week)
            err = at.towMs > cur.msOfWeek ? at.towMs - cur.msOfWeek : cur.msOfWeek - at.towMs;
        else if (week == uint32_t(cur.week) + 1)
            err = uint64_t(at.towMs) + W - cur.msOfWeek;
        else if (week + 1 == cur.week)
            err = uint64_t(cur.msOfWeek) + W - at.towMs;
        if (err > kLargeErrMs) {
            const char* tow = week == cur.week ? "T" : "F";
            // A large error asks for a reset only if settings bit 14 is clear, source 4 has not
            // confirmed the time and there is no valid fix. The running time itself is not changed
            // here.
            if (!(m_uSettings & (1u << 14)) && !m_otSources.IsMember(4) && !m_bValidFix) {
                m_bNeedReset = 1;
                ZR_LOG(3, "--ZrPeTimeManager::NeedReset Shutting down! %lums TOW(%s)\n", (unsigned long)err,
                       tow);
            } else {
                ZR_LOG(6, "--ZrPeTimeManager:: time error %lums ignored TOW(%s)%s%s\n", (unsigned long)err,
                       tow, m_otSources.IsMember(4) ? " src4" : "", m_bValidFix ? " fix" : "");
            }
        }
        m_otSources.Insert(source);
    }
    EndChange();
    return taken;
}

// Compares how far the counter and GPS time have moved since the reference: 60000 ms against 60500
// ms is an error of 500. The strike count is shared with LargeErr, and a good result in either one
// clears it.
bool ZrPeTimeManager::CheckWeekNumber(uint16_t week, uint32_t tow, uint32_t lms) {
    // The cast to int32_t reads the difference as signed, so it holds across a counter wrap within
    // about 24.8 days.
    const int64_t dLms = llabs(int64_t(int32_t(lms - m_state.refLms)));
    const int64_t dT = llabs((int64_t(week) - m_state.week) * W + int64_t(tow) - m_state.towMs);
    const int64_t err = llabs(dLms - dT);
    if (err <= kLargeErrMs) {
        m_uStrikes = 0;
        ZR_LOG(6, "--ZrPeTimeManager::OK(%lu < %lu)\n", (unsigned long)err, (unsigned long)kLargeErrMs);
        return true;
    }
    ZR_LOG(6, "--ZrPeTimeManager::NeedReset(%lu > %lu)[%lu]\n", (unsigned long)err,
           (unsigned long)kLargeErrMs, (unsigned long)lms);
    ZR_LOG(6, "--ZrPeTimeManager::[%lu, %lu][%u, %u][%lu, %lu]\n", (unsigned long)lms,
           (unsigned long)m_state.refLms, (unsigned)week, (unsigned)m_state.week, (unsigned long)tow,
           (unsigned long)m_state.towMs);
    ++m_uStrikes;
    ZR_LOG(6, "--ZrPeTimeManager::NeedReset LET_IT_SLIDE %u\n", (unsigned)m_uStrikes);
    // A single bad reading is tolerated; the second without a good one between them asks for a
    // reset.
    if (m_uStrikes >= 2) {
        ZR_LOG(6, "--ZrPeTimeManager::NeedReset ENOUGH_IS_ENOUGH! [%hu %lu]\n", (unsigned short)week,
               (unsigned long)tow);
        m_bNeedReset = 1;
    }
    return false;
}

// The same check as CheckWeekNumber for a time of week without a week number.
void ZrPeTimeManager::LargeErr(uint32_t tow, uint32_t lms) {
    const uint32_t dLms = uint32_t(llabs(int64_t(int32_t(lms - m_state.refLms))));
    const uint32_t dTow = uint32_t(llabs(int64_t(tow) - m_state.towMs));
    uint32_t err = dLms > dTow ? dLms - dTow : dTow - dLms;
    const bool before = int32_t(lms - m_state.refLms) < 0;
    if (err > kLargeErrMs &&
        ((m_state.towMs < kLargeErrMs && before) || (m_state.towMs + kLargeErrMs >= W && !before))) {
        // Near a week end the time of week restarts at zero. From a reference at 604790000 ms,
        // 20000 ms later it reads 10000; the difference of 604780000 wraps to 20000 and the error
        // is 0.
        const uint32_t wrapped = W - dTow;
        err = dLms > wrapped ? dLms - wrapped : wrapped - dLms;
        ZR_LOG(6, "--ZrPeTimeManager::WN delta_lms %lu delta_tow %lu err %lu wn_rollover %d\n",
               (unsigned long)dLms, (unsigned long)dTow, (unsigned long)err, 1);
    }
    if (err <= kLargeErrMs) {
        m_uStrikes = 0;
        return;
    }
    ++m_uStrikes;
    ZR_LOG(6, "--ZrPeTimeManager::LargeErr delta_lms %lu delta_tow %lu err %lu strike_count %u\n",
           (unsigned long)dLms, (unsigned long)dTow, (unsigned long)err, (unsigned)m_uStrikes);
    if (m_uStrikes >= 2) {
        ZR_LOG(6, "--ZrPeTimeManager::NeedReset Shutting down!\n");
        m_bNeedReset = 1;
    }
}

// Builds up trust in the time decoded from satellite signals: a subframe 1 supplies the week, a
// decoded time supplies the time of week, and two such pairs confirm source 4. Once source 4 is in
// the set, further subframes are skipped.
void ZrPeTimeManager::SetDataSubFrmMeas(const ZrPeSubFrmTime& m) {
    if (m_otSources.IsMember(4) || !m_pMsmt || !m_pMsmt->InCurrentSet(m.svId)) return;
    BeginChange();
    uint32_t flags = 0;
    // The top bits of a word act as rejection marks. Bit 31 counts in both modes, bit 30 only when
    // m_bWeekMask is 0.
    const uint32_t mask = m_bWeekMask ? 0x80000000u : 0xC0000000u;
    for (uint32_t w : m.words) flags |= w & mask;
    const char* criterion = flags ? "failed" : "passed";
    ZR_LOG(6, "ZrPeTimeManager::SetDataSubFrmMeas %s criterion [0x%x]\n", criterion, (unsigned)flags);
    if (flags != 0) {
        EndChange();
        return;
    }
    const uint32_t w3 = m.words[2];
    if (m.subframe == 1 && !(w3 & (1u << 13))) {
        // Only the low 30 bits are kept, so clear top bits mean that a week word is held and all
        // ones mean that none is.
        m_uSf1Word3 = w3 & 0x3FFFFFFFu;
        m_uSf1Lms = m_uCurrentLms;
        m_uSf1SvId = uint16_t(m.svId);
    }
    double secs;
    uint32_t lms;
    if (m_pMsmt->DecodedTime(m.svId, &secs, &lms)) {
        uint32_t tow = uint32_t(llround(secs * 1000.0));
        if (!(m_uSf1Word3 & 0xC0000000u)) {
            // d is the time of week at which the word was stored. It must lie at least 16 s inside
            // the week at both ends, so that word and time belong to the same week: 6 s into a
            // week with a word stored 12 s earlier gives -6000 and is passed over.
            const double d = double(tow) - double(int32_t(lms - m_uSf1Lms));
            if (d >= 16000.0 && d <= 604784000.0) {
                uint16_t week = ResolveWeek((m_uSf1Word3 >> 20) & 0x3FF);
                uint32_t window;
                // The signal was sent earlier than it was received, so the transit time is added,
                // which can carry into the next week.
                tow += GetSatTransitTime(m.svId, &window);
                if (tow >= W) {
                    ++week;
                    tow -= W;
                }
                // A time that no source has vouched for yet is compared once with the week.
                // m_bWeekCompared then allows the check by time of week alone in the branch below.
                if (m_otSources.IsEmpty() && HasTime()) {
                    CheckWeekNumber(week, tow, lms);
                    m_bWeekCompared = 1;
                }
                // The first pair enters source 3, the second source 4, which also saves the time.
                if (!m_otSources.IsMember(3)) {
                    m_otSources.Insert(3);
                } else {
                    m_otSources.Insert(4);
                    m_saved.valid = 1;
                    m_saved.week = week;
                    m_saved.towMs = tow;
                    m_saved.stampMs = zrutl_log ? zrutl_log->UpdateTimeMs() : 0;
                    m_uSavedLms = lms;
                }
                // An open strike withdraws source 4, so that later subframes are still examined.
                if (m_uStrikes) m_otSources.Remove(4);
                if (!HasTime()) {
                    UpdateIniInfo(lms, tow, week);
                    // The window is in milliseconds and unc in microseconds: 12 ms becomes 12000.
                    m_state.unc = window * 1000;
                    SetNvmem(m_bNeedReset);
                }
                m_uSf1Lms = lms;
                // The word is used up, so each stored word counts for one pair only.
                m_uSf1Word3 = 0xFFFFFFFFu;
            }
        } else if (HasTime() && m_bWeekCompared && m_uSf1SvId != uint16_t(m.svId)) {
            // No week word is held, so only the time of week is checked, and only against a
            // satellite other than the one that supplied the week.
            uint32_t window;
            tow += GetSatTransitTime(m.svId, &window);
            if (tow >= W) tow -= W;
            LargeErr(tow, lms);
        }
    }
    ZR_LOG(7,
           "<iDbgTmMgr(PRN=%i, WN=%i, LMS=%i)> <SubFrm(frm=%i)> <Msmt(TOW=%i, LMS=%i)> <m_otSources=%08x> "
           "<bGoodSf1W3=%c>\n",
           (int)m.svId, (int)m_state.week, (int)m_uCurrentLms, (int)m.subframe, (int)m_state.towMs,
           (int)m_state.refLms, (unsigned)m_otSources.GetWord(0), m_uSf1Word3 == 0xFFFFFFFFu ? 'F' : 'T');
    EndChange();
}

// Finds the offset from decoded GPS and GLONASS times, without a UTC model. Ids 52 to 65 are
// GLONASS and give seconds of the Moscow day; the others are handled as seconds of the GPS week.
// The loop goes on after the first pair, so the last pair formed decides.
void ZrPeTimeManager::UpdateLeapSecFromSigMeas(const int* svIds, int count) {
    if (m_state.utcOffsetValid || !m_pMsmt) return;
    bool haveG = false, haveP = false;
    double g = 0, p = 0;
    for (int i = 0; i < count; ++i) {
        double s;
        uint32_t lms;
        if (!m_pMsmt->DecodedTime(svIds[i], &s, &lms)) continue;
        if (svIds[i] >= 52 && svIds[i] <= 65) {
            g = s;
            haveG = true;
        } else {
            p = s;
            haveP = true;
        }
        if (!(haveG && haveP)) continue;
        // As in InitializeWithGlnsTime, but rounded to a whole second to absorb differences in
        // signal travel: 75615.02 s and 0.01 s give 86415, and less one day 15 s.
        double x = (p - floor(p / 86400.0) * 86400.0) + 10800.0 - g;
        double n = x >= 0 ? floor(x + 0.5) : ceil(x - 0.5);
        double off = n * 1000.0;
        if (off > D) off -= D;
        SetUtcOffsetMs(int32_t(off));
    }
}

void ZrPeTimeManager::UpdateLeapSecFromUtcModel() {
    if (m_state.utcOffsetValid || !m_pUtcMgr) return;
    if (m_state.gpsValid && HasTime()) {
        // The model is asked with the low 8 bits of the week only.
        const ZrPeUtcGpsTime t = {uint8_t(m_state.week & 0xFF), m_state.towMs, 0};
        int32_t s;
        if (!m_pUtcMgr->GetUtcOffset(&t, &s)) return;
        SetUtcOffsetMs(s * 1000);
        ZR_LOG(6, "Set timemgr UtcOffset %ldms in UpdateLeapSecFromUtcModel if Gpstime set\n",
               (long)m_state.utcOffsetMs);
        BeginChange();
        // This has to follow SetUtcOffsetMs, because the derivation does nothing until the offset
        // is valid.
        DeriveGlnsFromGps();
        EndChange();
    }
}

void ZrPeTimeManager::ReinitFromCorrectedTime() {
    if (!m_state.gpsValid) return;
    BeginChange();
    ZrPeGpsTime g;
    // The corrected time must be read before unc is cleared, because it is computed from the old
    // reference. Clearing unc then makes InitializeWithGpsTime accept the new one; parts below a
    // millisecond are lost.
    const uint32_t unc = LmsToCorrectedGps(double(m_uCurrentLms), &g, nullptr, nullptr);
    m_state.unc = kNoTime;
    m_state.glnsValid = 0;
    InitializeWithGpsTime(m_uCurrentLms, g.week, g.msOfWeek, unc);
    EndChange();
}

// Restarts the time from the state st stored before a sleep, moved on by the length of the sleep.
// m_bSleepHandled is set only when the sleep is accepted, so a refused attempt can be repeated.
void ZrPeTimeManager::RecoverFromSleep(const ZrPeTimeState& st) {
    if (m_bSleepHandled) return;
    // The stored week can teach the era even if the recovery is refused later.
    if (st.gpsValid && st.week >= 1024 && st.week != 0xFFFF && !m_uEraWeek) m_uEraWeek = st.week;
    BeginChange();
    double sleep = 0;
    double u;
    bool determined = true;
    if (!HasTime()) {
        if (m_bStartupValid) {
            // High and low words form one long count that goes on through the sleep: high up by 1
            // and low from 4294967000 to 704 is 1000 ms. Doubles allow a negative result.
            sleep = (double(m_uStartupExtHigh) - double(st.extHigh)) * 4294967296.0 +
                    (double(m_uStartupExtLow) - double(st.extLow));
            ZR_LOG(6, "--ZrPeTimeManager::computeAsicSleepTimeMs[(%u-%u)*2^32+(%lu-%lu)] = %.1f ms\n",
                   (unsigned)m_uStartupExtHigh, (unsigned)st.extHigh, (unsigned long)m_uStartupExtLow,
                   (unsigned long)st.extLow, sleep);
        } else {
            ZR_LOG(6, "RTC not valid\n");
            determined = false;
        }
        if (m_iRtcErrorMs) {
            ZR_LOG(6, "RTC ERROR introduced %ld ms\n", (long)m_iRtcErrorMs);
            sleep += m_iRtcErrorMs;
            if (sleep < 0) {
                ZR_LOG(6, "RTC ERROR introduced negative sleep time! Assume sleep time is 0!\n");
                sleep = 0;
            }
        } else if (sleep < 0) {
            ZR_LOG(6, "Sleep time negative! Will assume sleep time is 0!\n");
        }
        // The uncertainty grows by one part in 10000 of the sleep, so an hour adds 360000 us. It
        // does not go below one second.
        u = double(st.unc) + (sleep > 0 ? sleep : 0) * 1000.0 * 0.0001;
        if (u < 1000000.0) u = 1000000.0;
        if (st.unc == kNoTime) u = 0;  // a store without time gives nothing to recover
        m_state.extLow = m_uStartupExtLow;
        m_state.extHigh = m_uStartupExtHigh;
    } else {
        if (m_state.gpsValid && st.gpsValid) {
            // A time is already running, so the sleep length comes from the two GPS times and not
            // from the counter.
            sleep = (double(m_state.week) - double(st.week)) * W + (double(m_state.towMs) - double(st.towMs));
            ZR_LOG(6, "GPS SleepTime %.1fms\n", sleep);
        }
        u = double(m_state.unc);
    }
    // The sleep must be longer than zero and shorter than a week, and the uncertainty below 600 s.
    // A zero u marks a stored state without time and fails here.
    const bool accepted = determined && sleep > 0 && sleep < W && u > 0 && u < 600000000.0;
    if (accepted) {
        m_bSleepHandled = 1;
        const uint32_t ms = uint32_t(sleep);
        m_state.sleepSec = ms / 1000;
        bool recovered = false;
        if (st.gpsValid && st.week != 0xFFFF) {
            uint32_t week = st.week + ms / W;
            uint32_t tow = st.towMs + ms % W;
            // Both parts are below one week, so a single carry is enough.
            if (tow > 604799999u) {
                ++week;
                tow -= W;
            }
            m_state.tauGps = st.tauGps;
            m_state.tauGpsValid = st.tauGpsValid;
            // The offset has to be in place before the time is set, because setting it derives the
            // GLONASS side through the converter.
            if (st.utcOffsetValid) SetUtcOffsetMs(st.utcOffsetMs);
            ZR_LOG(6,
                   "--ZrPeTimeManager::RecoverFromSleep InitializeWithGpsTime [week:%u towMs:%lu uncUs:%.0f] "
                   "OK\n",
                   (unsigned)week, (unsigned long)tow, u);
            InitializeWithGpsTime(m_uStartupLms, uint16_t(week), tow, uint32_t(u));
            recovered = true;
        } else if (st.glnsValid && st.nt != 0xFFFF && st.n4 != 0xFFFF) {
            uint32_t nt = st.nt + ms / D;
            uint32_t n4 = st.n4;
            uint32_t tod = st.glnsTodMs + ms % D;
            if (tod > 86399999u) {
                ++nt;
                tod -= D;
            }
            while (nt > 1461) {
                nt -= 1461;
                ++n4;
            }
            m_state.tauGps = st.tauGps;
            m_state.tauGpsValid = st.tauGpsValid;
            if (st.utcOffsetValid) SetUtcOffsetMs(st.utcOffsetMs);
            // The inverse of the n4 formula: 5 gives 2012.
            const uint32_t year = 4 * n4 + 1992;
            ZR_LOG(6,
                   "--ZrPeTimeManager::RecoverFromSleep InitializeWithGlnsTime [year:%u day:%hu todMs:%lu "
                   "uncUs:%.0f] OK\n",
                   (unsigned)year, (unsigned short)nt, (unsigned long)tod, u);
            m_otSources.Insert(1);
            InitializeWithGlnsTime(m_uStartupLms, tod, uint16_t(nt), year, uint32_t(u), st.tauGps, nullptr);
            // A GLONASS time leads to a GPS week only with a valid offset. Without one the sleep
            // report stays empty.
            recovered = m_state.utcOffsetValid != 0;
        }
        if (recovered) {
            m_sleepReport.valid = 1;
            m_sleepReport.sleepSec = m_state.sleepSec;
            m_sleepReport.lms = m_uStartupLms;
            m_sleepReport.week = m_state.week;
            m_sleepReport.towMs = m_state.towMs;
            m_sleepReport.unc = m_state.unc;
            if (m_pMsmt) m_pMsmt->SetShortSleep(sleep < 100000.0);
        }
        if (!m_state.utcOffsetValid) UpdateLeapSecFromUtcModel();
    } else {
        m_state.sleepSec = 0;
        static const char kHead[] = "--ZrPeTimeManager::RecoverFromSleep: could not recover due to ";
        if (!determined || sleep == 0)
            ZR_LOG(6, "%ssleep time could not be determined\n", kHead);
        else if (sleep < 0)
            ZR_LOG(6, "%ssleep time was negative (%.0f ms)\n", kHead, sleep);
        else if (sleep >= W)
            ZR_LOG(6, "%ssleep time too long (%.2f days)\n", kHead, sleep / 1000 / 86400);
        else if (!(u > 0))
            ZR_LOG(6, "%sinvalid time unc (%.1g us)\n", kHead, u);
        else if (u >= 600000000.0)
            ZR_LOG(6, "%stime unc too big (%.1f sec)\n", kHead, u * 1e-6);
        else
            ZR_LOG(6, "%sunknown reason\n", kHead);
    }
    EndChange();
}

// Clears the time but keeps the UTC offset, the extended count, a valid tauGps and m_uEraWeek, so
// 10-bit weeks can still be expanded. It opens no change bracket; ResetAndPublish adds one.
void ZrPeTimeManager::Reset() {
    m_uUnitId = 0;
    m_state.unc = kNoTime;
    m_state.week = m_state.n4 = m_state.nt = 0xFFFF;
    m_state.gpsValid = 0;
    m_state.glnsValid = 0;
    if (!m_state.tauGpsValid) m_state.tauGps = 0;
    m_uSf1Word3 = 0xFFFFFFFFu;
    m_uSf1Lms = 0;
    m_uSf1SvId = 0;
    m_bWeekCompared = 0;
    m_dFineCorrMs = 0;
    m_dFineUncUs = 6.0e10;
    m_bStartupValid = 0;
    m_otSources.Clear();
    m_iRtcErrorMs = 0;
    m_uStrikes = 0;
    m_sleepReport = SleepReport();
    m_bValidFix = 0;
    ZR_LOG(6, "<ZrPeTimeManager><Reset>\n");
}

// Expands a 10-bit week to the candidate between 512 weeks before and 511 weeks after the
// reference, but not below kFloorWeek. With reference 1930 and a lowest week of 1418, week 7 gains
// 2 * 1024 and becomes 2055. Weeks from 1024 on are returned as they are.
uint16_t ZrPeTimeManager::ResolveWeek(uint32_t week) const {
    if (week >= 1024) return uint16_t(week);
    uint32_t ref = HasTime() && m_state.gpsValid && m_state.week != 0xFFFF ? m_state.week : m_uEraWeek;
    // Nearest the reference: the first of the era's weeks from half an era before it on.
    uint32_t lowest = ref > kFloorWeek + 512u ? ref - 512u : kFloorWeek;
    uint32_t w = week;
    if (w < lowest) w += (lowest - w + 1023u) / 1024u * 1024u;
    return uint16_t(w);
}

void ZrPeTimeManager::ResetAndPublish() {
    BeginChange();
    Reset();
    EndChange();
    SetNvmem(1);
}

// ---- record 25 ----

void ZrPeTimeManager::Serialize(ZrUtlNvSink* sink) const {
    // Writes version 6 of the record, 48 bytes of fields. Order and widths must match Deserialize;
    // a new field needs a new version and a new line in TimeRecordLength.
    ZrUtlSlogCodec r;
    r.Init(25, 6);
    const ZrPeTimeState& s = m_state;
    zrutl_slog_write_u32(&r, s.unc);
    zrutl_slog_write_u32(&r, s.refLms);
    zrutl_slog_write_u32(&r, s.towMs);
    zrutl_slog_write_u16(&r, s.week);
    zrutl_slog_write_u32(&r, s.extLow);
    zrutl_slog_write_u16(&r, s.extHigh);
    zrutl_slog_write_u32(&r, s.glnsTodMs);
    zrutl_slog_write_f64(&r, s.tauGps);
    zrutl_slog_write_u16(&r, s.n4);
    zrutl_slog_write_u16(&r, s.nt);
    zrutl_slog_write_u8(&r, s.tauGpsValid);
    zrutl_slog_write_u8(&r, s.gpsValid);
    zrutl_slog_write_u8(&r, s.glnsValid);
    zrutl_slog_write_u8(&r, s.utcOffsetValid);
    zrutl_slog_write_s32(&r, s.utcOffsetMs);
    zrutl_slog_write_u32(&r, s.sleepSec);
    if (sink)
        ZR_LOG(6, "Write NVRAM Time([%u %lu],%lu) (%lu, %u) (%s,%s)\n", (unsigned)s.week,
               (unsigned long)s.towMs, (unsigned long)s.unc, (unsigned long)s.extLow, (unsigned)s.extHigh,
               s.gpsValid ? "T" : "F", s.glnsValid ? "T" : "F");
    r.Emit(sink);
}

// Payload bytes of each version (after the version byte).
static uint32_t TimeRecordLength(uint8_t v) {
    // Version 1 comes to 18 bytes, version 2 to 24, version 3 to 20 because the legacy word is
    // gone, and version 6 to 48.
    uint32_t n = 4 + 4 + 4 + 2;          // unc, ref LMS, tow, week
    if (v <= 2) n += 4;                  // legacy word
    if (v >= 2) n += 4 + 2;              // extended LMS
    if (v >= 4) n += 4 + 8 + 2 + 2 + 1;  // GLONASS time, tau, N4, NT, tau valid
    if (v >= 5) n += 1 + 1 + 1 + 4;      // valid flags and offset
    if (v >= 6) n += 4;                  // sleep seconds
    return n;
}

// Reads versions 1 to 6 into a local state and copies it to *out only at the end, so a refused
// record leaves *out unchanged. Fields that an older version lacks get defaults.
bool ZrPeTimeManager::Deserialize(ZrUtlSlogCodec* r, ZrPeTimeState* out) {
    const uint8_t v = r->version;
    if (v < 1 || v > 6 || r->type != 25) return false;
    // A record that does not match its version is refused whole: nothing is applied.
    if (uint32_t(r->length) != 1u + TimeRecordLength(v) || r->cursor != 1) return false;
    ZrPeTimeState s;
    s.Clear();
    s.unc = zrutl_slog_read_u32(r);
    if (v <= 2) s.legacy = zrutl_slog_read_s32(r);
    s.refLms = zrutl_slog_read_u32(r);
    s.towMs = zrutl_slog_read_u32(r);
    s.week = zrutl_slog_read_u16(r);
    if (v >= 2) {
        s.extLow = zrutl_slog_read_u32(r);
        s.extHigh = zrutl_slog_read_u16(r);
    } else {
        s.extLow = 0;
        // Version 1 has no extended count. With this high word a lower startup count gives a
        // negative sleep time, which RecoverFromSleep refuses.
        s.extHigh = 0xFFFF;
    }
    if (v >= 4) {
        s.glnsTodMs = zrutl_slog_read_u32(r);
        s.tauGps = zrutl_slog_read_f64(r);
        s.n4 = zrutl_slog_read_u16(r);
        s.nt = zrutl_slog_read_u16(r);
        s.tauGpsValid = zrutl_slog_read_u8(r);
    } else {
        s.glnsTodMs = 0;
        s.tauGps = 0;
        s.n4 = 0;
        s.nt = 0;
        s.tauGpsValid = 0;
    }
    if (v >= 5) {
        s.gpsValid = zrutl_slog_read_u8(r);
        s.glnsValid = zrutl_slog_read_u8(r);
        s.utcOffsetValid = zrutl_slog_read_u8(r);
        s.utcOffsetMs = zrutl_slog_read_s32(r);
    } else {
        // Versions before 5 have no flags, so GPS validity follows from the uncertainty. The
        // offset is marked not valid, so RecoverFromSleep will not apply it.
        s.gpsValid = s.unc != 0xFFFFFFFFu;
        s.glnsValid = 0;
        s.utcOffsetValid = 0;
        s.utcOffsetMs = 15000;
    }
    s.sleepSec = v >= 6 ? zrutl_slog_read_u32(r) : 0;
    *out = s;
    return true;
}

// ---- free conversions ----

static const uint16_t kCumDays[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// Plain calendar arithmetic with the file-wide offset. Week 1617 at 15000 ms becomes day 11324
// since 1980: 7 blocks, then 1097 days, then the fourth year with 1 day left, which is 2 January
// 2011.
void zrpe_gps_to_utc(const ZrPeGpsTime* g, ZrPeUtcTime* out) {
    int64_t week = g->week;
    int64_t tow = int64_t(g->msOfWeek) - s_utcOffsetMs;
    while (tow < 0) {
        tow += W;
        --week;
    }
    while (tow >= int64_t(W)) {
        tow -= W;
        ++week;
    }
    int64_t days = week * 7 + tow / D + 5;  // days since 1980-01-01
    // Blocks of 1461 days start with a leap year, as 1980 was. This holds until 2100, which has no
    // leap day.
    const int64_t block = days / 1461;
    int64_t rest = days % 1461;
    int64_t yearInBlock = 0;
    if (rest >= 366) {
        rest -= 366;
        yearInBlock = 1 + rest / 365;
        rest %= 365;
    }
    const int64_t year = 1980 + 4 * block + yearInBlock;
    const bool leap = year % 4 == 0;
    int month = 11;
    // Searches from December down for the month that starts on or before the day; January starts
    // at 0, so the loop ends there at the latest.
    for (; month > 0; --month) {
        const int64_t start = kCumDays[month] + (leap && month >= 2 ? 1 : 0);
        if (rest >= start) break;
    }
    const int64_t day = rest - (kCumDays[month] + (leap && month >= 2 ? 1 : 0)) + 1;
    const int64_t msOfDay = tow % D;
    out->year = uint16_t(year);
    out->month = uint16_t(month + 1);
    out->day = uint16_t(day);
    out->hour = uint16_t(msOfDay / 3600000);
    out->minute = uint16_t(msOfDay / 60000 % 60);
    out->second = uint16_t(msOfDay / 1000 % 60);
    out->ms = uint16_t(msOfDay % 1000);
    out->us = uint16_t(g->us > 0 ? g->us : 0);
    out->unc = g->unc;
}

// The reverse conversion, with the same offset and the same four-year rule. The date must not lie
// before 6 January 1980, because the divisions truncate toward zero.
void zrpe_utc_to_gps(const ZrPeUtcTime* u, ZrPeGpsTime* out) {
    const int64_t y = int64_t(u->year) - 1980;
    // (y + 3) / 4 counts the leap days of the years gone by, 8 for 2011. The day of the month
    // makes the count start at 1, so 6 January 1980 gives 6 and week 0. A month out of range is
    // taken as January.
    int64_t days =
        y * 365 + (y + 3) / 4 + kCumDays[(u->month >= 1 && u->month <= 12 ? u->month : 1) - 1] + u->day;
    // This year's own leap day counts only from March on.
    if (u->year % 4 == 0 && u->month > 2) ++days;
    int64_t week = (days - 6) / 7;
    int64_t tow =
        (((days - 6) % 7) * 86400 + int64_t(u->hour) * 3600 + int64_t(u->minute) * 60 + u->second) * 1000 +
        u->ms + s_utcOffsetMs;
    // The offset can push the time over the week end: Saturday 23:59:50 plus 15 s is 5000 ms into
    // the next week.
    if (tow >= int64_t(W)) {
        tow -= W;
        ++week;
    }
    out->week = uint16_t(week);
    out->msOfWeek = uint32_t(tow);
    out->us = int16_t(u->us);
    out->ns = 0;
    out->unc = u->unc;
}
