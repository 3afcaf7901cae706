// The signal measurement of one satellite at a target time, from its kept DSP record:
// flags mapped, the satellite time from the frame managers, a missing epoch count
// reconstructed, code time, carrier phase, Doppler uncertainty and epoch count
// propagated to the target.
#include <float.h>
#include <math.h>

#include "zrme_msmtmgr.h"
#include "zrutl_log.h"

// Unit name handed to the assertion handler together with a number that tells the checks apart.
static const char kUnit[] = "zrmeaseng/zrmeasaidfilter/msmtmgr/zrme_meas";

namespace {

// Carrier phase wrapped into [-262144, 262144).
double wrap_phase(double x) {
    // A phase that is not finite becomes 0, so NaN does not reach fmod.
    if (!isfinite(x)) return 0;
    // fmod keeps the sign of its first argument, hence the correction below: -262145 gives -1,
    // then 524287, and ends as 262143. The upper bound 262144 gives 0 and ends as -262144.
    double r = fmod(x + 262144.0, 524288.0);
    if (r < 0) r += 524288.0;
    return r - 262144.0;
}

s64 round_half_away(double x) {
    return (s64)(x < 0 ? x - 0.5 : x + 0.5);
}

bool valid_sv(u32 sv) {
    return sv >= 1 && sv <= 70;
}

// Rejects NaN and infinity as well as large values. The same bound serves the target in
// milliseconds and record times in seconds.
bool sane_time(double t) {
    return isfinite(t) && fabs(t) < 1e9;
}

}  // namespace

// Fills the one shared result record and returns a reference to it, valid until the next call that
// uses it. The target is in milliseconds, while record times are in seconds. Flags and values are
// first taken over as of the record's own time, and the last part moves them to the target.
const ZrMeSigMeas& ZrMeMsmtMgr::GetSigMeas(u8 sv, double target, bool needNav, bool fromDup, bool reconstruct,
                                           bool glnsStrict) {
    ZrMeSigMeas& g = m_otMeSigMeas;
    // Reset comes before any check, so each early return hands out an empty record rather than the
    // previous satellite's.
    g.Reset(sv);
    if (!valid_sv(sv) || !sane_time(target)) return g;
    const ZrMeDspMeas* dp = nullptr;
    const ZrMeBitSyncRec* bs = nullptr;
    ZrMeMeasSlot* slot = nullptr;
    // A duplicate record has no bit-sync record with it, so bs stays null and bit lock is out of
    // reach except in test signal mode.
    if (fromDup) {
        dp = static_cast<const ZrMeDspMeas*>(m_otDupArray.Find(sv));
        if (!dp) return g;
        if (dp->m_ucSvId != sv) zrutl_assert_failed(kUnit, 363);
    } else {
        slot = Slot(sv);
        if (!slot) return g;
        dp = &slot->m_otDspMeas;
        bs = &slot->m_otBitSync;
    }
    const ZrMeDspMeas& d = *dp;
    // Without a valid measurement time nothing can be propagated.
    if (!d.m_otFlags.IsMember(ZRME_DSP_TMT)) return g;
    if (d.m_ucSvId != sv) zrutl_assert_failed(kUnit, 399);
    if (!sane_time(d.m_dTimeSec)) return g;
    g.m_sChan = d.m_ucChan == 255 ? -1 : d.m_ucChan;
    if (d.m_otFlags.IsMember(ZRME_DSP_XCORR)) g.m_otFlags.Insert(ZRME_SIG_XCOR);
    g.m_ucQuality = d.m_ucQuality;
    if (d.m_otFlags.IsMember(ZRME_DSP_CP)) {
        g.m_otFlags.Remove(ZRME_SIG_CSP);
        g.m_otFlags.Insert(ZRME_SIG_ADR);
        g.m_dCarrPhaseErrM = d.m_fCarrPhaseUncM;
        // The sign of the DSP's phase is turned before wrapping. Without a valid phase, below, the
        // value is passed on unwrapped and its error stays at the reset value.
        g.m_dCarrPhaseM = wrap_phase(-d.m_dCarrPhaseM);
    } else {
        g.m_otFlags.Insert(ZRME_SIG_CSP);
        g.m_otFlags.Remove(ZRME_SIG_ADR);
        g.m_dCarrPhaseM = -d.m_dCarrPhaseM;
    }
    if (d.m_otFlags.IsMember(ZRME_DSP_SS)) {
        g.m_otFlags.Insert(ZRME_SIG_SS);
        g.m_fSs = d.m_fSs;
    }
    if (d.m_otFlags.IsMember(ZRME_DSP_EP)) {
        g.m_ulEpochCnt = d.m_ulEpochCnt;
        g.m_ulEpochAux = d.m_ulEpochAux;
        g.m_otFlags.Insert(ZRME_SIG_EP);
    } else if (reconstruct && d.m_bGoodValid && fabs(1 - d.m_dGoodDoppler) > 0.5) {
        // Elapsed time divided by 1 - Doppler gives the milliseconds the satellite's code has
        // advanced. With a last good count of 50000, 4 s and a Doppler of 1e-6 the new count is
        // 50000 + 4000.004, rounded to 54000.
        double dt = (d.m_dTimeSec - d.m_dGoodTimeSec) / (1 - d.m_dGoodDoppler);
        if (dt < 0) zrutl_assert_failed(kUnit, 487);
        ZR_LOG(143, "Reconstructing epoch count for PRN %hu:\n", (unsigned short)sv);
        ZR_LOG(143, "Last known good epoch cnt = %lu timestampLs = %.12f dopplerPpb = %.3f\n",
               (unsigned long)d.m_ulGoodEpochCnt, d.m_dGoodTimeSec, d.m_dGoodDoppler * 1e9);
        ZR_LOG(143, "Current timestampLs = %.12f\n", d.m_dTimeSec);
        // The old Doppler may have drifted by 6e-10 per second since it was good, and 2e-6 is
        // added for the receiver clock; both scale with the elapsed time.
        double u = fabs(dt) * 6e-10 + d.m_dGoodDopplerUnc;
        double unc = dt * (u + 2e-6);
        ZR_LOG(143,
               "deltaTimeSecs = %.9f doppler uncertainty (ppb) = %.3f assuming worst-case clock error (ppm) "
               "= %.3f\n",
               dt, u * 1e9, 2.0);
        g.m_ulEpochCnt = (u32)((double)d.m_ulGoodEpochCnt + dt * 1000 + 0.5);
        // From half a millisecond on, rounding could pick the wrong epoch. The count is then still
        // stored, but without the EP flag it is not valid.
        if (unc < 0.0005) {
            g.m_otFlags.Insert(ZRME_SIG_EP);
            ZR_LOG(143, "Reconstructed epoch cnt = %lu UncMs = %.9f\n", (unsigned long)g.m_ulEpochCnt,
                   unc * 1000);
        } else {
            ZR_LOG(143, "Epoch count uncertainty exceeds 0.5 millisecond - invalidating epoch count\n");
        }
    }
    if (d.m_otFlags.IsMember(ZRME_DSP_PRP) && sane_time(d.m_dPropOffsetSec)) {
        // Seconds to whole milliseconds: an offset of 0.6 s gives 600, which is also past the 499
        // limit further down.
        g.m_lAux = (s32)(d.m_dPropOffsetSec * 1000);
        g.m_otFlags.Insert(ZRME_SIG_DLY);
    }
    if (d.m_otFlags.IsMember(ZRME_DSP_DOP)) {
        g.m_dDoppler = d.m_dDoppler;
        g.m_dDopplerErr = d.m_dDopplerUnc;
    }
    if (d.m_otFlags.IsMember(ZRME_DSP_R)) g.m_otFlags.Insert(7);
    // Time at which the code phase holds: the record's time, moved by the code offset when there
    // is a peak.
    double t;
    if (d.m_otFlags.IsMember(ZRME_DSP_PK)) {
        // A peak the DSP took for another satellite's code is not this one's code time: it
        // keeps its cross-correlation flag but no code lock, which a consumer could ignore.
        if (!d.m_otFlags.IsMember(ZRME_DSP_XCORR)) g.m_otFlags.Insert(ZRME_SIG_CL);
        t = d.m_dTimeSec + d.m_fCodeOffsetSec;
    } else {
        t = d.m_dTimeSec;
    }
    g.m_dRstUncSec = d.m_fCodeUncSec;
    bool test = m_pWinMgr && m_pWinMgr->IsTestSignalMode();
    // Starts above the 180 s limit, so a satellite whose bit sync was never recorded gets no bit
    // lock. Test signal mode sets the age to 0 and so waives the limit.
    float age = 1180;
    if (test)
        age = 0;
    else if (bs && bs->m_ulTimeSec != 0xFFFFFFFF)
        age = (float)(target / 1000) - (float)bs->m_ulTimeSec;
    const ZrUtlSet96& df = d.m_otFlags;
    bool bitOk = age <= 180 && df.IsMember(ZRME_DSP_BM) && df.IsMember(ZRME_DSP_BL) &&
                 (!needNav || df.IsMember(ZRME_DSP_NAV));
    if (bitOk) {
        // Under the strict rule GLONASS gets SL from bit sync alone, but BL only once the time
        // mark has been seen too.
        if (zrme_is_glonass(sv) && glnsStrict) {
            g.m_otFlags.Insert(ZRME_SIG_SL);
            if (df.IsMember(ZRME_DSP_GLNS_TM)) g.m_otFlags.Insert(ZRME_SIG_BL);
        } else {
            g.m_otFlags.Insert(ZRME_SIG_BL);
            g.m_otFlags.Insert(ZRME_SIG_SL);
        }
    } else if (df.IsMember(ZRME_DSP_BM) && !df.IsMember(ZRME_DSP_BL)) {
        // BM without BL makes bitOk false whatever the age, so that combination always ends up
        // here.
        zrutl_assert_failed(kUnit, 623);
    }
    ZR_LOG(78, "<GetSigMeas%i><BIT: AGE=%i(%i-%f) NEED=%s DSP=%s:%s:%s SIG=%s>\n", sv, (int)age,
           bs ? (int)bs->m_ulTimeSec : -1, target / 1000, needNav ? "NAV" : "",
           df.IsMember(ZRME_DSP_BM) ? "BM" : "bm", df.IsMember(ZRME_DSP_NAV) ? "NAV" : "nbq",
           df.IsMember(ZRME_DSP_BL) ? "TT" : "tt", g.m_otFlags.IsMember(ZRME_SIG_BL) ? "BL" : "bl");

    // Satellite time at the record's epoch, or 0 while the frame managers do not know it; in that
    // case the final time holds just the propagation.
    double base = 0;
    bool early = false;
    // Frame times are tied to epoch counts, so without a valid count they cannot be applied.
    if (g.m_otFlags.IsMember(ZRME_SIG_EP)) {
        // The duplicate path has not looked up a slot yet, and the frame managers live there.
        if (!slot) slot = Slot(sv);
        if (!slot) zrutl_assert_failed(kUnit, 650);
        g.m_otFlags.Remove(ZRME_SIG_FL);
        g.m_otFlags.Remove(ZRME_SIG_STL);
        if (zrme_is_gps(sv) || zrme_is_qzss(sv)) {
            ZrMeTowMeas tm;
            u32 ans = slot->GetGpsFrameMgr()->GetTowMeas(tm);
            if (ans) {
                if (tm.m_ucSvId != sv) zrutl_assert_failed(kUnit, 697);
                // The extra week keeps the sum positive when the record lies before the subframe
                // start: second 0 and -500 ms give 604799.5 instead of -0.5, which would cost the
                // flags below. It is taken off again at the end. Casting the unsigned difference
                // to s32 gives the right sign even across a counter wrap.
                base = tm.m_ulTowSec + 604800.0 +
                       (double)(s32)(g.m_ulEpochCnt - tm.m_ulSubframeStartMs) / 1000.0;
                ZR_LOG(135, "<GetSigMeas %d> Tow[%lu,%lu]\n", sv, (unsigned long)tm.m_ulTowSec,
                       (unsigned long)tm.m_ulSubframeStartMs);
                g.m_otFlags.Insert(ZRME_SIG_FL);
                // STL needs answer 2 and a confirmed epoch less than 6000 ms away, one GPS
                // subframe, but not the very same epoch.
                s32 ds = (s32)(g.m_ulEpochCnt - tm.m_ulLastConfirmedEpoch);
                if (ans == 2 && ds != 0 && ds > -6000 && ds < 6000) {
                    g.m_otFlags.Insert(ZRME_SIG_STL);
                    ZR_LOG(143, "SYSTEMTIME valid: %lu %lu\n", (unsigned long)g.m_ulEpochCnt,
                           (unsigned long)tm.m_ulLastConfirmedEpoch);
                } else {
                    ZR_LOG(143, "SYSTEMTIME INVALID: %lu %lu\n", (unsigned long)g.m_ulEpochCnt,
                           (unsigned long)tm.m_ulLastConfirmedEpoch);
                }
            }
        } else if (zrme_is_glonass(sv)) {
            u32 e0 = 0, d0 = 0;
            u8 known = 0;
            u8 tod = slot->GetGlnsFrameMgr()->GetStringSync(e0, d0, known);
            if (known) g.m_otFlags.Insert(ZRME_SIG_FL);
            if (tod) {
                // Widened to 64 bits so that a record older than the sync point gives a smaller
                // time instead of wrapping. Count 20000 with d0 = 1000 at e0 = 19000 gives 2.0 s.
                base = (double)(s64)((s64)g.m_ulEpochCnt + (s64)d0 - (s64)e0) / 1000.0;
                g.m_otFlags.Insert(ZRME_SIG_STL);
                early = d0 <= 10799000;
            }
        }
    }
    // Distance to the target in seconds, negative when the target lies before the measurement.
    double p = target / 1000 - t;
    s32 pms = (s32)(p * 1000);
    // Distances up to 1999 ms leave the delay alone: 1500 ms adds nothing, 2500 ms adds 2500.
    if (pms > 1999 || pms < -1999) g.m_lAux += pms;
    if (g.m_lAux > 499 || g.m_lAux < -499) g.m_otFlags.Insert(ZRME_SIG_DLY);
    if (df.IsMember(ZRME_DSP_PK) && !df.IsMember(ZRME_DSP_DOP))
        ZR_LOG(166, "PRN %02d has Peak Valid but not Doppler.\n", sv);
    // An unknown Doppler leaves the propagated values unknown rather than overflowing.
    double dop = fabs(d.m_dDoppler) < 0.5 ? d.m_dDoppler : 0;
    // DBL_MAX means unknown and must stay exactly that, so growth is added only to known errors.
    if (g.m_dDopplerErr < DBL_MAX) g.m_dDopplerErr += fabs(p) * 6e-10;
    // The code time drifts by the Doppler error times the distance. If that error is unknown, any
    // distance other than zero makes the result unknown too.
    if (d.m_dDopplerUnc < DBL_MAX && g.m_dRstUncSec < DBL_MAX)
        g.m_dRstUncSec += fabs(p) * d.m_dDopplerUnc;
    else if (p != 0)
        g.m_dRstUncSec = DBL_MAX;
    // Fractional Doppler times the speed of light times the distance: 1e-6 over 1.5 s adds about
    // 450 m.
    g.m_dCarrPhaseM += dop * 299792448.0 * p;
    double tau = p / (1 - dop);
    double s = base + tau;
    // The sync point lay at or before 10799 s but the target does not, so the frame time is
    // dropped. What remains is the propagation alone, without the frame flags.
    if (zrme_is_glonass(sv) && early && s >= 10799.0) {
        s = tau;
        g.m_otFlags.Remove(ZRME_SIG_FL);
        g.m_otFlags.Remove(ZRME_SIG_STL);
    }
    s64 adv = round_half_away(tau * 1000);
    // A negative advance works as well, since unsigned addition wraps: -2 takes two off the count.
    g.m_ulEpochCnt += (u32)adv;
    g.m_ulEpochAux += (u32)adv;
    if (s >= 0) {
        g.m_dRstBiasSec = s;
    } else {
        // A negative time, as when there is no frame time and the target precedes the record, is
        // folded into range and loses its frame flags.
        g.m_dRstBiasSec = zrme_time_mod_bit(s, true);
        g.m_otFlags.Remove(ZRME_SIG_FL);
        g.m_otFlags.Remove(ZRME_SIG_STL);
    }
    // Removes the week added to the base; 604806.2 becomes 6.2.
    if ((zrme_is_gps(sv) || zrme_is_qzss(sv)) && g.m_dRstBiasSec >= 604800) g.m_dRstBiasSec -= 604800;
    if (zrme_is_glonass(sv) && g.m_dRstBiasSec >= 86400) g.m_dRstBiasSec -= 86400;
    ZR_LOG(135, "<GetSigMeas %d>< TARGET:%f, MSMTTM:%.8f, PROP:%.8f, EC %lu, SYSTM:%lf\n", sv, target, t,
           p * 1000, (unsigned long)g.m_ulEpochCnt, g.m_dRstBiasSec);
    return g;
}

// Reads the duplicate array instead of the slots, with the relaxed rules and no epoch
// reconstruction. It overwrites the same shared result as GetSigMeas.
const ZrMeSigMeas& ZrMeMsmtMgr::GetDupSigMeas(u8 sv, u32 target) {
    return GetSigMeas(sv, target, false, true, false, false);
}

// Gate in front of GetSigMeas for the clock model: classes 2 and 6 must show an SNR of at least 7,
// the other classes up to 7 pass, higher ones are refused. Refusal returns the reset record, so
// callers see it by the missing flags.
const ZrMeSigMeas& ZrMeMsmtMgr::GetSigMeasForClockModel(u16 sv, u32 target) {
    // The range is checked before the number is narrowed to 8 bits; 260 would otherwise turn into
    // satellite 4.
    ZrMeMeasSlot* slot = sv <= 70 ? Slot((u8)sv) : nullptr;
    if (!slot) {
        ZR_LOG(3, "GetSigMeasForClockModel(%u) %s%s %.1f mode %u %s\n", sv, "null pointer ", "<bad>", 0.0, 0u,
               " REJECTED");
        m_otMeSigMeas.Reset(sv);
        return m_otMeSigMeas;
    }
    const ZrMeDspMeas& d = slot->m_otDspMeas;
    u32 k = d.m_ulClass;
    bool ok;
    u32 code;
    const char* what;
    double v;
    if (k > 7) {
        ok = false;
        code = 6;
        what = "<bad>";
        v = 0;
    } else if (k == 2 || k == 6) {
        ok = d.m_fSnr >= 7;
        // The code doubles as the log code and, on refusal, as the argument that picks the kind of
        // slot dump.
        code = ok ? 167 : 6;
        what = "SNR";
        v = d.m_fSnr;
    } else if (k == 0) {
        ok = true;
        code = 5;
        what = "dBm";
        v = d.m_fSs;
    } else {
        ok = true;
        code = 167;
        what = "dBm";
        v = d.m_fSs;
    }
    ZR_LOG(code, "GetSigMeasForClockModel(%u) %s%s %.1f mode %u %s\n", sv, "", what, v, (unsigned)k,
           ok ? "accepted" : " REJECTED");
    if (ok) {
        GetSigMeas((u8)sv, target, false, false, false, false);
        ZrMeSigMeas& g = m_otMeSigMeas;
        // A least-squares track's Doppler is the aiding window's, steered by it and judged by
        // agreeing with it (within three of its sigmas, never tighter than 100 ppb, or not at
        // all with a looser window); that window carries this clock model's own oscillator
        // offset. Handed back, it would confirm whatever offset the model holds: a track whose
        // signal is gone (after an oscillator step, for one) keeps reporting the old frequency
        // for a minute or more and holds the model there. Its code time still counts.
        if (k == 1 && g.m_dDopplerErr < DBL_MAX) {
            ZR_LOG(167,
                   "GetSigMeasForClockModel(%u) least-squares Doppler %.1f ppb not used for the oscillator\n",
                   sv, g.m_dDoppler * 1e9);
            // Done after propagation, so the code time uncertainty still includes the Doppler
            // error. Only the result is changed; the kept record is not, and a later GetSigMeas
            // reports the Doppler again.
            g.m_dDopplerErr = DBL_MAX;
        }
        return g;
    }
    DumpSlots(code);
    // The shared record may still hold the result of an earlier call, so it is cleared before
    // being returned.
    m_otMeSigMeas.Reset(sv);
    return m_otMeSigMeas;
}
