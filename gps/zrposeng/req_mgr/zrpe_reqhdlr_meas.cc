/*
 * Turns satellite measurement epochs into measurement reports for a request's callback. Each epoch
 * first refines a stored time of week and a table of signal strengths, then a set of quality
 * tests, a timeout or a due period decides whether to report. A report is filled either from
 * generated range aids or from the measurements themselves, ranked by a penalty score, and both
 * paths pack their values through the same word encoders. The single-shot and periodic handlers at
 * the end differ in when they let an epoch through and when they finish the request.
 */
#include "zrpe_reqhdlr_meas.h"

#include <math.h>
#include <string.h>

#include "asstmgr/zrpe_asstmgr.h"
#include "asstmgr/zrpe_ltsmgr.h"
#include "asstmgr/zrpe_rangeaidgen.h"
#include "poscomp/zrpe_kf.h"
#include "zrsettings.h"
#include "zrutl_slog_codec.h"
#include "timemgr/zrpe_timemgr.h"
#include "zrrequest.h"
#include "zrutl_log.h"

namespace {
const u32 kLogMeas = 111;
const u32 kLogI = 6;
const u32 kLogMp = 167;
const u32 kLogPer = 0x4B;
const f64 kC = 299792458.0;
const u32 kEpochMax = 70;
const u32 kSlogMeasReport = 14;

int CountSeen(const u8* cn0) {
    int n = 0;
    for (int sv = 1; sv <= 70; ++sv) n += cn0[sv] != 0;
    return n;
}

// Tests one bit of the measurement's flag word; member is a bit number, not a mask.
inline bool Has(const ZrPeHdlrMeas& m, int member) {
    return (m.flags >> member) & 1u;
}

// Per constellation: the time-of-week uncertainty a satellite's time gives and the nominal
// travel time (ms).
void TowParams(int sv, u32* unc, u32* travel) {
    if (sv >= 1 && sv <= 32)
        *unc = 12, *travel = 77;
    else if (sv >= 52 && sv <= 65)
        *unc = 12, *travel = 73;
    else if (sv >= 33 && sv <= 51)
        *unc = 12, *travel = 125;
    else if (sv >= 66 && sv <= 70)
        *unc = 21, *travel = 129;
    else
        *unc = 232, *travel = 0;
}

// A time of week in ms from a transmit time (s) and travel time, or false when it is not a
// time of week.
bool TowFrom(f64 txTimeS, u32 travel, u32* out) {
    // The limit runs one second past the week so that adding the travel time may cross the week's
    // end: 604799.95 s with 77 ms gives 604800027, which wraps to 27. The test comes before the
    // cast because converting a NaN or out-of-range double to u32 is undefined.
    const f64 ms = txTimeS * 1000.0 + travel;
    if (!isfinite(ms) || ms < 0 || ms >= 604800000.0 + 1000.0) return false;
    *out = (u32)ms % 604800000u;
    return true;
}
}  // namespace

// Scales a fractional frequency offset by the satellite's carrier to units of 0.2 Hz, truncating
// toward zero. On failure *out is left untouched.
bool zrpe_meas_doppler_word(f64 fraction, int svId, s32* out) {
    const f64 v = fraction * zrpe_carrier_hz(svId) * 5.0;
    // The bounds are those of the truncated result: -2147483648.5 still truncates to a valid s32,
    // so the lower limit sits one below the minimum.
    if (!isfinite(v) || v >= 2147483648.0 || v <= -2147483649.0) return false;
    *out = (s32)v;
    return true;
}

// Splits a fraction of a millisecond into whole chips of a 1023-chip code and 1/1024 chip steps.
// For x = 0.5 that is 511.5 chips, so whole = 511 and frac = 512.
bool zrpe_meas_code_phase(f64 x, u32* whole, u32* frac) {
    if (!isfinite(x) || x < 0.0 || x > 1.0) return false;
    const f64 chips = x * 1023.0;
    u32 w = (u32)floor(chips);
    u32 f = (u32)lround((chips - w) * 1024.0);
    // Rounding can reach a full chip, which must carry, since frac has to stay in 0..1023.
    if (f >= 1024) {
        f = 0;
        ++w;
    }
    // x = 1.0, or a carry out of chip 1022, gives 1023, which is chip 0 of the next code period.
    if (w > 1022) w -= 1023;
    ZR_ASSERT(w <= 1022);
    *whole = w;
    *frac = f;
    return true;
}

// Encodes a sigma in metres as a 6-bit floating value, three bits of mantissa below three of
// exponent, rounded up to the next step. For 3 m, y = 2 and m = 0.5, so x = 5 and the code is 21.
// Code 63 stands for 112 m and above, and for NaN.
u32 zrpe_meas_rms_code(f32 sigmaM) {
    const f64 s = sigmaM;
    // Written as a negated comparison so that NaN enters this branch too instead of reaching log2.
    if (!(s >= 0.5)) return isnan(s) ? 63 : 0;
    if (s >= 112.0) return 63;
    // s = 0.5 (1 + m) 2^y with m in [0, 1): the next index up has mantissa floor(8m) + 1.
    int y = (int)floor(log2(s / 0.5));
    const f64 m = s / ldexp(0.5, y) - 1.0;
    int x = (int)floor(m * 8.0) + 1;
    // A mantissa in the top eighth rounds up into the next power of two: 0.95 m gives m = 0.9 and
    // x = 8, which becomes x = 0, y = 1, code 8.
    if (x >= 8) {
        x -= 8;
        ++y;
    }
    return (u32)(x + 8 * y);
}

// The context and each helper taken from it may be null, so later code tests the pointers before
// use. An uncertainty of 0xFFFFFFFF marks the time of week as unknown until a source improves on
// it.
ZrPeRqHdlrMeas::ZrPeRqHdlrMeas(ZrRequest* r, u32 nowMs, u16 id, const ZrPeHdlrContext* ctx)
    : ZrPeRqHdlr(r, nowMs, id, 0),
      m_ulTimeAsicLms(nowMs),
      m_ulTimeGpsTowMs(0),
      m_ulTimeUncMs(0xFFFFFFFFu),
      m_bGVM(0),
      m_bMPD(0),
      m_ucNoMpCount(0),
      m_aCn0(),
      m_reported(0),
      m_due(0),
      m_bPosValid(0),
      m_lastValue(0),
      m_time(ctx ? ctx->time : nullptr),
      m_kf(ctx ? ctx->kf : nullptr),
      m_asst(ctx ? ctx->asst : nullptr),
      m_rangeAid(ctx ? ctx->rangeAid : nullptr),
      m_lts(ctx ? ctx->lts : nullptr) {
    ZrPeGpsTime g;
    if (m_time && m_time->LmsToGps(nowMs, &g) != ZrPeTimeManager::kNoTime && g.unc != 0xFFFFFFFFu) {
        m_ulTimeGpsTowMs = g.msOfWeek;
        // The manager's uncertainty is in microseconds, while the member is in milliseconds.
        m_ulTimeUncMs = g.unc / 1000;
    }
}

void ZrPeRqHdlrMeas::SetFixStatus(ZrPe_FixStatus* f) {
    m_bPosValid = f->posValid && f->hAcc <= (f64)m_req->accuracy;
    ZR_LOG(kLogMeas, "ZrPeRqHdlrMeas::SetFixStatus m_bPosValid = %s\n", m_bPosValid ? "true" : "false");
}

bool ZrPeRqHdlrMeas::EarlyMeas() const {
    return m_asst && m_asst->m_pSettings && (m_asst->m_pSettings->psf & ZR_PSF_EARLY_MEAS);
}

// Improves the stored pair of local time and time of week, which GetMeas later carries forward to
// the report's epoch. The manager's time is tried first, then each satellite, until the
// uncertainty is 12 ms or less. Once that is reached, later epochs leave the pair alone.
void ZrPeRqHdlrMeas::SetTimeOfWeekMs(const ZrPeHdlrEpoch* e) {
    const u32 lms = e->timeTag;
    if (m_ulTimeUncMs > 12 && m_time) {
        ZrPeGpsTime g;
        if (m_time->GetCorrectedGpsTime(lms, &g, nullptr, nullptr) != ZrPeTimeManager::kNoTime &&
            g.unc != 0xFFFFFFFFu && g.unc / 1000 < m_ulTimeUncMs) {
            m_ulTimeAsicLms = lms;
            m_ulTimeGpsTowMs = g.msOfWeek;
            m_ulTimeUncMs = g.unc / 1000;
        }
    }
    for (u32 i = 0; i < e->count && m_ulTimeUncMs > 12; ++i) {
        const ZrPeHdlrMeas& m = e->meas[i];
        u32 u, t, tow = 0;
        TowParams(m.svId, &u, &t);
        if (TowFrom(m.txTimeS, t, &tow)) TowFromMeas(m, u, tow, lms);
        // A time of week the slot manager confirmed from the satellite's bits: the start
        // of the matched subframe left the satellite at 6 s times its count.
        if (m_lts && u + 1 < m_ulTimeUncMs && m.svId >= 1 && m.svId <= 32 &&
            m_lts->m_slots.IsTowValid(m.svId)) {
            const LtsSlot* s = m_lts->m_slots.GetSlot(m.svId, true);
            if (s && s->matchTow < 100800u) {
                m_ulTimeGpsTowMs =
                    (u32)(((u64)t + 6000ull * s->matchTow + (u32)(lms - s->matchLms)) % 604800000u);
                m_ulTimeUncMs = u + 1;
                m_ulTimeAsicLms = lms;
                ZR_LOG(kLogMeas,
                       "ZrPeRqHdlrMeas::SetTimeOfWeekMs(%i) m_ulTimeUncMs=%i m_ulTimeAsicLms=%i "
                       "m_ulTimeGpsTowMs=%i LOW TOW QUAL!\n",
                       (int)m.svId, (int)m_ulTimeUncMs, (int)m_ulTimeAsicLms, (int)m_ulTimeGpsTowMs);
            }
        }
    }
}

// Takes a satellite's time of week at one of two grades. With bits 4, 8 and 5 set it is adopted as
// it stands with uncertainty u. Without bit 5 it must agree with the time manager and is stored as
// u + 1, so a 12 ms satellite ends at 13: enough for GetMeas to send measurements, but not for the
// good-measurement test, which wants less than 13.
void ZrPeRqHdlrMeas::TowFromMeas(const ZrPeHdlrMeas& m, u32 u, u32 tow, u32 lms) {
    if (Has(m, 4) && Has(m, 8) && Has(m, 5)) {
        m_ulTimeUncMs = u;
        m_ulTimeAsicLms = lms;
        m_ulTimeGpsTowMs = tow;
        ZR_LOG(kLogMeas,
               "ZrPeRqHdlrMeas::SetTimeOfWeekMs(%i) m_ulTimeUncMs=%i m_ulTimeAsicLms=%i m_ulTimeGpsTowMs=%i "
               "VALIDATED!\n",
               (int)m.svId, (int)m_ulTimeUncMs, (int)m_ulTimeAsicLms, (int)m_ulTimeGpsTowMs);
        return;
    }
    if (!Has(m, 4) || !Has(m, 8) || u >= m_ulTimeUncMs || !m_time) return;
    ZrPeGpsTime g;
    if (m_time->LmsToGps(lms, &g) == ZrPeTimeManager::kNoTime || g.unc == 0xFFFFFFFFu) return;
    const u32 mgrUnc = g.unc / 1000;
    s64 d = (s64)tow - (s64)g.msOfWeek;
    if (d < 0) d = -d;
    // Takes the shorter way round the week: 100 against 604799900 differs by 604799800, which
    // becomes 200 ms.
    if (d > 302400000) d = 604800000 - d;
    if ((u64)d > 10ull * mgrUnc) {
        ZR_LOG(kLogMeas,
               "ZrPeRqHdlrMeas::SetTimeOfWeekMs(%i) m_ulTimeUncMs=%i m_ulTimeAsicLms=%i m_ulTimeGpsTowMs=%i "
               "ulTimeMeasGpsTowMs=%i ulTimeMgrGpsTowMs=%i ulTimeMgrUncMs=%i Out of Range!\n",
               (int)m.svId, (int)m_ulTimeUncMs, (int)m_ulTimeAsicLms, (int)m_ulTimeGpsTowMs, (int)tow,
               (int)g.msOfWeek, (int)mgrUnc);
        return;
    }
    m_ulTimeUncMs = u + 1;
    m_ulTimeAsicLms = lms;
    m_ulTimeGpsTowMs = tow;
    ZR_LOG(kLogMeas,
           "ZrPeRqHdlrMeas::SetTimeOfWeekMs(%i) m_ulTimeUncMs=%i m_ulTimeAsicLms=%i m_ulTimeGpsTowMs=%i "
           "ulTimeMgrGpsTowMs=%i ulTimeMgrUncMs=%i FRAME SYNC QUAL!\n",
           (int)m.svId, (int)m_ulTimeUncMs, (int)m_ulTimeAsicLms, (int)m_ulTimeGpsTowMs, (int)g.msOfWeek,
           (int)mgrUnc);
}

void ZrPeRqHdlrMeas::StoreCn0(const ZrPeHdlrEpoch* e) {
    for (u32 i = 0; i < e->count; ++i) {
        const ZrPeHdlrMeas& m = e->meas[i];
        if (m.svId < 1 || m.svId > 70 || !isfinite(m.level)) continue;
        const f64 c = trunc((f64)m.level) + 174.0 - 4.0;
        // The floor is 1 because 0 in this table means the satellite was not seen.
        m_aCn0[m.svId] = (u8)(c < 1 ? 1 : c > 255 ? 255 : c);
    }
}

// Needs a known time, an assistance position and at least four seen satellites whose ephemeris
// state is 0. Satellites 33 to 51 add nothing to the count.
bool ZrPeRqHdlrMeas::HasUsableEph() const {
    if (!m_asst || !m_time || !m_time->HasTime()) return false;
    ZrPeLla p;
    if (!m_asst->m_asstPos.GetLla(&p)) return false;
    const u32 lms = m_time->m_uCurrentLms;
    int n = 0;
    for (int sv = 1; sv <= 70; ++sv) {
        if (!m_aCn0[sv]) continue;
        if (sv <= 32)
            n += m_asst->m_gpsEph.GetEphState(sv, lms, nullptr, nullptr) == 0;
        else if (sv >= 66)
            n += m_asst->m_qzssEph.GetEphState(sv - 65, lms, nullptr, nullptr) == 0;
        else if (sv >= 52 && sv <= 65)
            n +=
                m_asst->m_glnEph.GetEphState(m_asst->m_glnEph.GetSlotForSvId(sv), lms, nullptr, nullptr) == 0;
    }
    return n >= 4;
}

// Scores a measurement, lower being better, by adding penalties of very different sizes to its
// range error in seconds. The error therefore mostly orders measurements that carry the same
// penalties. A result of -1 means bit 1 is missing, and PropMeasQa drops it.
f64 ZrPeRqHdlrMeas::MeasQa(const ZrPeHdlrMeas& m) {
    if (!Has(m, 1)) return -1;
    const f64 q = m.quality;
    const f64 ss = m.level;
    const bool m8 = Has(m, 8);
    f64 vlss = ss < -154.0 ? 10000000.0 : 0;
    f64 lssM1 = (!m8 && ss < -146.0 && q >= 1.4e-8) ? fabs(ss) / 1000.0 + 1.0 : 0;
    f64 lssTrk = (m8 && ss < -146.0) ? 100000.0 : 0;
    f64 hmp = m.state == 3 ? 10000.0 : 0;
    f64 state23 = (m.state == 2 || m.state == 3) ? 10000.0 : 0;
    f64 hssM1 = (!m8 && ss >= -146.0 && q >= 1.4e-8) ? 1000.0 : 0;
    f64 shortEp = 0, longEp = 0;
    const u32 rem = m.msCount % 1000;
    // Strong tracked signals in state 2 or 3 get relief when their millisecond count lies within
    // 50 of a whole second. With 8020 ms and 8 epochs the penalties shrink to 10. With 4020 ms and
    // 4 epochs state 2 pays 100, while state 3 still pays its own 10000 on top.
    if (m8 && ss >= -146.0 && (m.state == 2 || m.state == 3) && (rem <= 50 || rem >= 950)) {
        if (m.msCount >= 8000 && m.epochCount > 7) {
            longEp = 10;
            hmp = state23 = 0;
        } else if (m.msCount >= 4000 && m.epochCount > 3) {
            shortEp = 100;
            state23 = 0;
        }
    }
    // An unusable error counts as a full second, far above a normal one, so the score stays
    // finite.
    const f64 sigma = isfinite(m.prErrS) ? m.prErrS : 1.0;
    const f64 score = vlss + 1000000.0 * lssM1 + lssTrk + hmp + state23 + hssM1 + shortEp + longEp + sigma;
    ZR_LOG(kLogI,
           "<HdlrMeas::MeasQa><PRN=%i,o=%g><HMp=%1.0f,Vlss=%1.0f,LssM1=%5.4f,LssTrk=%1.0f,HssM1=%1.0f,"
           "HssEpShort=%1.0f,"
           "HssEpLong%1.0f,mo=%g,EpCnt=%i>\n",
           (int)m.svId, sigma * 1e6, hmp, vlss, lssM1, lssTrk, hssM1, shortEp, longEp, score * 1e6,
           (int)m.epochCount);
    return score;
}

// Sorts the epoch's measurements by score and fills out with the best, returning how many. The
// pointers refer into e->meas, so the epoch must outlive their use, and out needs room for
// ZRPE_MEASRPT_MAX entries.
u32 ZrPeRqHdlrMeas::PropMeasQa(const ZrPeHdlrEpoch* e, const ZrPeHdlrMeas** out) {
    struct Cand {
        f64 score;
        const ZrPeHdlrMeas* m;
    } c[kEpochMax];
    u32 n = 0;
    for (u32 i = 0; i < e->count && n < kEpochMax; ++i) {
        const ZrPeHdlrMeas& m = e->meas[i];
        if (m.svId < 1 || m.svId > 70) continue;
        if (m.propagated) ZR_LOG(kLogI, "<PropMeasQa> PRN %02d\n", (int)m.svId);
        const f64 s = MeasQa(m);
        if (!(s > 0)) continue;
        u32 at = n++;
        // Insertion sort; the strict comparison keeps equal scores in epoch order.
        while (at > 0 && c[at - 1].score > s) {
            c[at] = c[at - 1];
            --at;
        }
        c[at] = {s, &m};
    }
    u32 k = 0;
    for (; k < n && k < ZRPE_MEASRPT_MAX; ++k) {
        // The best eight go in whatever their score; from the ninth on, a score of 100 or more
        // ends the list, as what follows is no better.
        if (k >= 8 && c[k].score >= 100.0) {
            ZR_LOG(kLogMeas, "<HdlrMeas::MeasQa><Exit=8>\n");
            break;
        }
        out[k] = c[k].m;
    }
    ZR_LOG(kLogI, "<HdlrMeas::MeasQa><PreQaSort=");
    for (u32 i = 0; i < e->count; ++i) ZR_LOG(kLogI, " %d", (int)e->meas[i].svId);
    ZR_LOG(kLogI, ">\n<HdlrMeas::MeasQa><PostQaSort=");
    for (u32 i = 0; i < k; ++i) ZR_LOG(kLogI, " %d", (int)out[i]->svId);
    ZR_LOG(kLogI, ">\n");
    return k;
}

// Fills the report from range aids when a position and ephemeris allow it, otherwise from
// measurements if the caller permits them. If neither applies, the report holds only the manager's
// time, or an unknown time, and a count of 0.
void ZrPeRqHdlrMeas::GetMeas(const ZrPeHdlrEpoch* e, ZrPeMeasReport* r, bool measuredAllowed) {
    memset(r, 0, sizeof *r);
    r->timeUncMs = 0xFFFFFFFFu;
    const u32 lms = e->timeTag;
    ZrPeGpsTime g;
    if (m_time && m_time->GetCorrectedGpsTime(lms, &g, nullptr, nullptr) != ZrPeTimeManager::kNoTime &&
        g.unc != 0xFFFFFFFFu) {
        r->towMs = g.msOfWeek;
        r->timeUncMs = g.unc / 1000;
    }
    u32 n = 0;
    const bool enhanced = m_req->enhanced && HasUsableEph();
    if (m_bPosValid && enhanced && m_rangeAid && m_rangeAid->Regenerate(lms, false)) {
        f64 err = m_kf ? m_kf->m_rt.estPosErr : 65535.0;
        const f64 scale = 1.0;  // the filter's scale, at least 0.8
        const u32 rms = zrpe_meas_rms_code((f32)(err / (scale < 0.8 ? 0.8 : scale)));
        for (int i = 0; i < ZrPeRangeAidGen::kEntries && n < ZRPE_MEASRPT_MAX; ++i) {
            const ZrPeRangeAid& a = m_rangeAid->m_aEntry[i];
            const int sv = a.svId;
            if (sv < 1 || sv > 70 || !m_aCn0[sv] || (a.source != 1 && a.source != 3)) continue;
            f64 dop = a.doppler, x = fabs(a.range) * 1000.0;
            // For these satellites the aid only selects the entry; Doppler and phase come from a
            // measurement in this epoch, and without one the satellite is left out.
            if (sv >= 33 && sv <= 51) {
                const ZrPeHdlrMeas* m = nullptr;
                for (u32 k = 0; k < e->count && !m; ++k)
                    if (e->meas[k].svId == sv && Has(e->meas[k], 1)) m = &e->meas[k];
                if (!m) continue;
                dop = m->doppler;
                x = fabs(m->txTimeS) * 1000.0;
            }
            if (!isfinite(x)) continue;
            x -= floor(x);
            ZrPeMeasReport::Entry& o = r->entry[n];
            // A failed conversion may leave this entry half written. As n does not advance, the
            // next satellite overwrites it, and readers must stop at count.
            if (!zrpe_meas_doppler_word(dop, sv, &o.doppler) ||
                !zrpe_meas_code_phase(x, &o.wholeChips, &o.fracChips))
                continue;
            o.satellite = (u32)sv - 1;
            o.cn0 = m_aCn0[sv];
            o.multipath = 0;
            o.rmsCode = rms;
            o.reserved = 0;
            ++n;
        }
    } else if (measuredAllowed &&
               (m_ulTimeUncMs < 14 || (m_req->coarseTime && CountSeen(m_aCn0) > 4) || EarlyMeas())) {
        // Carries the stored time forward to this epoch: 604799500 taken 800 ms ago becomes 300
        // after the week wrap.
        r->towMs = (u32)(((u64)m_ulTimeGpsTowMs + (u32)(lms - m_ulTimeAsicLms)) % 604800000u);
        r->timeUncMs = m_ulTimeUncMs;
        const ZrPeHdlrMeas* chosen[ZRPE_MEASRPT_MAX];
        const u32 k = PropMeasQa(e, chosen);
        for (u32 i = 0; i < k && n < ZRPE_MEASRPT_MAX; ++i) {
            const ZrPeHdlrMeas& m = *chosen[i];
            if (!Has(m, 1)) continue;
            ZR_LOG(kLogMeas, m.propagated ? "<GetMeasProp> PRN %02d\n" : "<GetMeasNoProp> PRN %02d\n",
                   (int)m.svId);
            f64 sub;
            // An average of 0 is taken as absent. For that case and for propagated measurements
            // the millisecond fraction comes from the transmit time.
            if (m.accRngSubMs == 0 || m.propagated) {
                ZR_LOG(kLogMeas, "m_dAccRngSubMs: Do not use avg value\n");
                sub = m.txTimeS * 1000.0;
                sub -= floor(sub);
            } else {
                ZR_LOG(kLogMeas, "m_dAccRngSubMs: Use avg value\n");
                sub = m.accRngSubMs;
            }
            const f64 cn0 = trunc((f64)m.level) + 174.0 - 4.0;
            const f64 sigma = m.prErrS * kC;
            ZrPeMeasReport::Entry& o = r->entry[n];
            // The complement of the transmit-time fraction is the code phase: sub = 0.25 gives
            // 0.75, or 767 chips and 256/1024. A sub of 0 gives 1.0, which the encoder wraps to
            // chip 0.
            if (!isfinite(cn0) || !isfinite(sigma) || !isfinite(sub) ||
                !zrpe_meas_doppler_word(m.doppler, m.svId, &o.doppler) ||
                !zrpe_meas_code_phase(1.0 - sub, &o.wholeChips, &o.fracChips))
                continue;
            o.satellite = (u32)m.svId - 1;
            o.cn0 = cn0 < 0 ? 0 : cn0 > 255 ? 255 : (u32)cn0;
            o.rmsCode = zrpe_meas_rms_code((f32)sigma);
            o.multipath = (m.state >= 1 && m.state <= 3) ? m.state : 0;
            o.reserved = 0;
            ++n;
        }
    }
    ZR_ASSERT(n <= ZRPE_MEASRPT_MAX);
    r->count = n;
    // The same time reduced to a four-hour span: 20000000 ms becomes 5600000.
    r->towMod = r->towMs % 14400000u;
}

// The order and width of these writes form the record's layout, so a reader of the log depends on
// them. The codec is static and shared by every handler, and is set up again for each record.
void ZrPeRqHdlrMeas::WriteSlog(const ZrPeMeasReport& r) {
    if (!zrutl_slog_is_enabled(nullptr)) return;
    static ZrUtlSlogCodec c;
    c.Init(kSlogMeasReport, 1);
    zrutl_slog_write_s32(&c, (s32)r.timeUncMs);
    zrutl_slog_write_u32(&c, r.towMod);
    zrutl_slog_write_u32(&c, r.towMs);
    zrutl_slog_write_u16(&c, (u16)(r.accuracy > 65535 ? 65535 : r.accuracy));
    zrutl_slog_write_u8(&c, (u8)r.count);
    for (u32 i = 0; i < r.count && i < ZRPE_MEASRPT_MAX; ++i) {
        const ZrPeMeasReport::Entry& x = r.entry[i];
        zrutl_slog_write_u16(&c, (u16)x.satellite);
        zrutl_slog_write_u32(&c, x.cn0);
        zrutl_slog_write_s32(&c, x.doppler);
        zrutl_slog_write_u32(&c, x.wholeChips);
        zrutl_slog_write_u32(&c, x.fracChips);
        zrutl_slog_write_u8(&c, (u8)x.multipath);
        zrutl_slog_write_u32(&c, x.rmsCode);
        zrutl_slog_write_u32(&c, x.reserved);
    }
    c.Emit(nullptr);
}

// Handles one epoch. Time and signal strengths are updated first because the decision below reads
// both, and they are kept even when no report goes out.
void ZrPeRqHdlrMeas::SetSIGMeasuement(const ZrPeHdlrEpoch* e) {
    if (m_done || m_terminated || !e) return;
    SetTimeOfWeekMs(e);
    StoreCn0(e);
    const u32 A = e->count;
    // A rough dilution factor chosen from the satellite count alone. It multiplies the RMS range
    // error: 5 satellites at 10 m give an estimate of 40 m, 8 give 10 m.
    const int G = A <= 2 ? 100 : A <= 4 ? 20 : A == 5 ? 4 : A <= 7 ? 2 : 1;
    f64 sumVar = 0;
    for (u32 i = 0; i < A; ++i) {
        const ZrPeHdlrMeas& m = e->meas[i];
        if (m_lts && Has(m, 8) && m.svId >= 1 && m.svId <= 32) m_lts->Lms(m.svId, e->timeTag, m.msCount);
        const f64 s = m.prErrS * kC;
        // An unusable error is replaced by 1e9 m, which makes the accuracy test fail rather than
        // letting NaN through.
        const f64 w = isfinite(s) && fabs(s) < 1e9 ? trunc(s) : 1e9;
        sumVar += w * w;
        // One measurement in state 3 raises the multipath flag. Five in a row without it clear the
        // flag, counted per measurement, so a single epoch can do both.
        if (m.state == 3) {
            m_bMPD = 1;
            m_ucNoMpCount = 0;
            ZR_LOG(kLogMp, "ZrPeRqHdlrMeas::SetSIGMeasuement SETTING MULTIPATH DETECTED!\n");
        } else if (m_ucNoMpCount < 255 && ++m_ucNoMpCount == 5 && m_bMPD) {
            m_bMPD = 0;
            ZR_LOG(kLogMp, "ZrPeRqHdlrMeas::SetSIGMeasuement CLEARING MULTIPATH DETECTED!\n");
        }
    }
    // These counts run over the table of satellites seen so far, not just this epoch: strong,
    // weak, numbers 1 to 32, and total.
    int H = 0, L = 0, Ag = 0, D = 0;
    for (int sv = 1; sv <= 70; ++sv) {
        if (!m_aCn0[sv]) continue;
        ++D;
        H += m_aCn0[sv] >= 37;
        L += m_aCn0[sv] < 28;
        Ag += sv <= 32;
    }
    const f64 E = A ? G * sqrt(sumVar / A) : 65535.0;
    const s32 acc = m_req->accuracy;
    const bool goodMeas = (!m_bMPD || Ag > 5) && ((int)A - L > 4 || A > 6) && G != 100 && acc > 0 &&
                          m_ulTimeUncMs < 13 && E <= (f64)acc;
    const int eInt = E < 65535.0 ? (int)E : 65535;
    ZR_LOG(
        kLogMeas,
        "<HdlrMeas::SetSIG>[bGoodMeas=%c][iNumSvIds=%i][iHdop=%i][m_ulTimeUncMs=%i][EstAcc=%i,AccMsk=%i]\n",
        goodMeas ? 'T' : 'F', (int)A, G, (int)m_ulTimeUncMs, eInt, (int)acc);
    const bool U = HasUsableEph();
    // Ephemeris is usable but no position meets the request yet. This holds back the early report,
    // so the fix has time to arrive before the timeout.
    const bool P = U && !m_bPosValid;
    const bool V = m_bPosValid && m_req->enhanced && U;
    const bool R = !(m_req->enhanced && U);
    // With a valid position and an enhanced request the range aids supply the report, so
    // measurement quality is not tested here. The other two cases rely on measurements and
    // therefore need goodMeas or, for coarse time, the early setting with six satellites.
    if (V && D >= 5 && !m_bMPD && H != 5) {
        m_bGVM = 1;
    } else if (!m_req->coarseTime) {
        m_bGVM = !P && R && goodMeas && !(H == 5 && Ag - L < 6);
    } else {
        m_bGVM = !P && R && (goodMeas || (EarlyMeas() && D >= 6)) && H != 5;
        ZR_LOG(kLogMeas, "PSF_EM = 0x%X\n", (unsigned)(EarlyMeas() ? ZR_PSF_EARLY_MEAS : 0));
    }
    u32 eam = (u32)eInt;
    // Reports 65535 in place of the estimate while multipath, a time uncertainty above 13 ms or a
    // pending position makes it doubtful. Requests with short timeouts or long periods, and those
    // already timed out, keep the estimate.
    if (m_req->timeout > 10 && m_req->period <= 5000 && !m_timedOut &&
        ((m_bMPD && Ag < 6) || m_ulTimeUncMs > 13 || P))
        eam = 65535;
    const u32 elapsed = GetReqElapsedTimeMs();
    // Must follow the choice above, as it overrides it: quality alone cannot trigger a report in
    // the first 5 s, though a timeout or a due period still can.
    if (elapsed < 5000) m_bGVM = 0;
    ZR_LOG(kLogI,
           "<HdlrMeas>[PosV=%c][bGM=%c][bGVM=%c][MPD=%c][PerExp=%c][ToExp=%c][ElpTm=%lu/"
           "%lu][EAm=%i][Tunc=%i][cnt "
           "A%i D%i H%d L%d]\n",
           R ? 'B' : (m_bPosValid ? 'T' : 'F'), goodMeas ? 'T' : 'F', m_bGVM ? 'T' : 'F', m_bMPD ? 'T' : 'F',
           m_due ? 'T' : 'F', m_timedOut ? 'T' : 'F', (unsigned long)elapsed,
           (unsigned long)((m_req->timeout > 0 ? m_req->timeout : 0) * 1000ul), (int)eam, (int)m_ulTimeUncMs,
           (int)A, D, H, L);
    if (!m_timedOut && !m_bGVM && !m_due) return;
    ZR_LOG(kLogI, "RequestResponse ");
    m_req->Print(kLogI);
    ZR_LOG(kLogI, "\n");
    // Set before the callback test, so a request without a callback still counts as answered and
    // can finish.
    m_reported = 1;
    if (!m_req->measCb) return;
    ZrPeMeasReport rpt;
    GetMeas(e, &rpt, R);
    // GetMeas clears the whole report, so the accuracy has to be set after it.
    rpt.accuracy = eam;
    // The report lives on this stack frame, so the callback must copy what it wants to keep.
    m_req->measCb(m_req, &rpt);
    WriteSlog(rpt);
    ZR_LOG(kLogI, "MSAMEASHeader: %d, %d, %d, %d, %d\n", (int)rpt.timeUncMs, (int)rpt.towMod, (int)rpt.towMs,
           (int)rpt.accuracy, (int)rpt.count);
    for (u32 i = 0; i < rpt.count; ++i) {
        const ZrPeMeasReport::Entry& x = rpt.entry[i];
        ZR_LOG(kLogI, "MSAMEAS: %d, %d, %d, %d, %d, %d, %d, %d\n", (int)x.satellite, (int)x.cn0,
               (int)x.doppler, (int)x.wholeChips, (int)x.fracChips, (int)x.multipath, (int)x.rmsCode,
               (int)x.reserved);
    }
}

void ZrPeRqHdlrMeasSingleShot::Cleanup() {
    if (m_reported || m_timedOut || m_terminated) CallDone();
}

// Decides whether the period has run out, slightly early to allow for epoch spacing. With a 5000
// ms period the first report is due after 4000 ms have passed, later ones once more than 4700 ms
// have passed since the last.
bool ZrPeRqHdlrMeasPeriodic::Due() {
    if (m_terminated) return false;
    bool due;
    if (m_firstPending)
        due = (u64)GetReqElapsedTimeMs() + 1000 > m_req->period;
    else
        due = m_req->period < (u32)(m_currentTime + 300 - m_lastReportLms);
    ZR_LOG(kLogPer,
           "<ZrPeRqHdlrMeasPeriodic><GetCurrentTimeLms=%i><m_ulLastFixLms=%i><GetReqElapsedTimeMs=%i>"
           "<GetPeriodMs=%i> \n",
           (int)m_currentTime, (int)m_lastReportLms, (int)GetReqElapsedTimeMs(), (int)m_req->period);
    return due;
}

// Until the first report every epoch is processed, so good measurements can answer before the
// period ends; after that only due epochs are. m_due must be set first because the base method
// reads it to let the report through.
void ZrPeRqHdlrMeasPeriodic::SetSIGMeasuement(const ZrPeHdlrEpoch* e) {
    m_due = Due();
    bool before = m_reported;
    // Cleared so that the base call shows whether this epoch reported; the earlier value is merged
    // back at the end.
    m_reported = 0;
    if (m_firstPending || m_due) ZrPeRqHdlrMeas::SetSIGMeasuement(e);
    if (m_reported || m_due) {
        // A due epoch restarts the period even if the base method returned without reporting.
        m_lastReportLms = m_currentTime;
        m_firstPending = 0;
    }
    m_reported = m_reported || before;
}

// Reports and timeouts do not end a periodic request; only termination or the end of its duration
// does. The final message goes out before CallDone closes the request.
void ZrPeRqHdlrMeasPeriodic::Cleanup() {
    if (!m_terminated && !m_durationReached) return;
    SendFin();
    CallDone();
}
