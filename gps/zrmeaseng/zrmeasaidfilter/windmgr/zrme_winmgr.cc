/*
 * Works out where to search for a satellite's signal, in code time and Doppler, from its own
 * measurement, the satellite aid and the clock model. SetSatAiding and SetOscOffsetMeas feed the
 * aid and the clock; GetMeAcqWindow then weighs aid against measurement, while
 * IsAidingGoodForTrack and GetMeAidParams use aid alone through AidCode. Aid Doppler and code are
 * those of the satellite corrected by the oscillator offset and the clock bias, so both sources
 * are needed for a full aid window. The oscillator rate detector compares measured with aided
 * Doppler and can replace the clock model's offset on request.
 */
#include "zrme_winmgr.h"

#include <float.h>
#include <math.h>

#include "zrme_meas.h"
#include "zrutl_log.h"
#include "zrutl_slog_codec.h"

static void zrme_winmgr_hook(void) {}

static const char kUnit[] = "zrmeaseng/zrmeasaidfilter/windmgr/zrme_winmgr";

namespace {

double mod_pos(double t, double m) {
    if (!isfinite(t)) return 0;
    double r = fmod(t, m);
    return r < 0 ? r + m : r;
}

// DBL_MAX stands for an unknown uncertainty, and the logs print 9999999 for it, also when scaling
// has made it infinite.
double shown(double v) {
    return v >= DBL_MAX ? 9999999.0 : v;
}

double code_limit(u16 sv) {
    return zrme_is_glonass(sv) ? kZrMeGlnsCodeLimitSec : kZrMeGpsCodeLimitSec;
}

}  // namespace

ZrMeAcqWindow::ZrMeAcqWindow()
    : m_ulSpare(0),
      m_fSs(0),
      m_dDoppler(0),
      m_dDopplerUnc(0),
      m_dDopplerRate(0),
      m_dAidDopplerUnc(0),
      m_dTrigTimeSec(0),
      m_dCodeUncSec(0),
      m_ucSpare(0),
      m_bFromAid(0) {}

ZrMeOscRateDet::ZrMeOscRateDet(ZrMeSatAidMgr* satAid)
    : m_ulCount(0),
      m_ulHighCount(0),
      m_dRate(0),
      m_dOscEst(0),
      m_dOscW(0),
      m_bOscValid(0),
      m_ulPrevLms(0),
      m_dPrevOffset(0),
      m_pSatAid(satAid) {}

void ZrMeOscRateDet::UpdateClkDynamics(u32 lms, double offset, u16) {
    ++m_ulCount;
    // Read as signed, so a wrapped counter still gives a small positive step, and a time that
    // repeats or goes back is skipped below.
    s32 diff = (s32)(lms - m_ulPrevLms);
    // The first call has no earlier offset to compare with. From the second on, 20e-9 s gained in
    // 1000 ms is a rate of 20e-9, which moves a zero m_dRate to 6e-9.
    if (m_ulCount >= 2 && diff > 0 && isfinite(offset)) {
        double rate = (offset - m_dPrevOffset) * 1000.0 / diff;
        // A rate of 50e-9 or more is taken as a jump of the offset and kept out of the smoothed
        // rate.
        if (fabs(rate) < 50e-9) {
            m_dRate = 0.3 * rate + 0.7 * m_dRate;
            if (m_dRate > 5e-9) ++m_ulHighCount;
        } else if (m_ulCount == 2) {
            // The first pair was unusable, so the present sample becomes the first of a new pair.
            m_ulCount = 1;
        }
    }
    ZR_LOG(
        95,
        "Clk dynamics: Count%d, CntHighClkRate%d, clkrate:%lf, CurrLms:%lu, m_ulPrevLms:%lu, DiffLms:%lu \n",
        (int)m_ulCount, (int)m_ulHighCount, m_dRate * 1e9, (unsigned long)lms, (unsigned long)m_ulPrevLms,
        (unsigned long)(lms - m_ulPrevLms));
    // A gap over 10 s or more than 60 samples restarts both counts; the smoothed rate carries on.
    if (m_ulCount >= 2 && (diff > 10000 || m_ulCount > 60)) m_ulCount = m_ulHighCount = 0;
    m_ulPrevLms = lms;
    if (isfinite(offset)) m_dPrevOffset = offset;
}

bool ZrMeOscRateDet::SetFreqMeas(u16 sv, double doppler, double unc, double targetLms) {
    if (!(zrme_is_gps(sv) || zrme_is_glonass(sv))) return false;
    ZrSatAidEntry* a = m_pSatAid->GetSatAid((s16)sv, targetLms);
    if (!a || !isfinite(doppler) || !isfinite(unc)) return false;
    double w = (unc + a->m_dDopplerUnc) * (unc + a->m_dDopplerUnc);
    // A measured Doppler is the satellite's minus the oscillator offset. With 2.0e-6 aided and
    // 1.5e-6 measured, the offset is 0.5e-6.
    double est = -(doppler - a->m_dDoppler);
    if (!m_bOscValid) {
        m_dOscEst = est;
        m_bOscValid = 1;
    } else {
        // The share of the new estimate is the old weight over the sum of both: 1e-16 before and
        // 3e-16 now give 0.25. Two zero weights would divide by zero, so they give 0.5.
        double h = m_dOscW + w > 0 ? m_dOscW / (m_dOscW + w) : 0.5;
        // At least a fifth of each new estimate is taken, so one very precise measurement cannot
        // freeze the value.
        if (h < 0.2) h = 0.2;
        m_dOscEst = h * est + (1 - h) * m_dOscEst;
    }
    // Keeps the weight of the latest measurement alone, not a combined one.
    m_dOscW = w;
    return true;
}

ZrMeWinMgr::ZrMeWinMgr(ZrMeMsmtSource* msmt, u32 settings)
    : m_pMsmt(msmt),
      m_otUserDyn(msmt),
      m_otMkf(&m_otSatAid, &m_otClkMod, msmt),
      m_otRateDet(&m_otSatAid),
      m_otClkMod(this, this),
      m_otSatAid(),
      m_usTestMode(0),
      m_ucNumAided(0),
      m_bTestLatched(0),
      m_ucTestSv(0),
      m_ucTestSv2(0),
      m_ucTestValue(0),
      m_ulSettings(settings) {
    CheckPatch(zrme_winmgr_hook);
    // Reset waits for the body because the filter was handed the addresses of other members, and
    // here they are all constructed, whatever their order.
    m_otMkf.Reset();
}

void ZrMeWinMgr::SetTestSignal(const ZrMeTestSignalRec& rec) {
    // Once latched, the mode can no longer change, while the satellite and value still follow the
    // record.
    if (!m_bTestLatched) m_usTestMode = rec.m_usMode;
    m_ucTestSv = m_ucTestSv2 = (u8)rec.m_cSvId;
    m_ucTestValue = (u8)rec.m_usValue;
}

// Asking can change the state: test mode 1 or 2 with one or two aided satellites sets the latch,
// and nothing here clears it again.
bool ZrMeWinMgr::IsTestSignalMode() {
    if ((m_usTestMode == 1 || m_usTestMode == 2) && (m_ucNumAided == 1 || m_ucNumAided == 2))
        m_bTestLatched = 1;
    return m_bTestLatched != 0;
}

// Doppler and code time are chosen separately, so a window can mix aid and measurement. The result
// says whether satellite aid was found, not whether the window is usable: without aid, a
// measurement can still fill it and the answer is false.
bool ZrMeWinMgr::GetMeAcqWindow(u16 sv, ZrMeAcqWindow& out, double target, const ZrUtlSet96& options) {
    ZrUtlSet96 opt(options);
    bool test = IsTestSignalMode();
    if (target == 0) target = m_pMsmt->GetLatestMeasTimeMs();
    if (test) opt.Remove(ZRME_WINOPT_FORCE_AID);
    bool force = opt.IsMember(ZRME_WINOPT_FORCE_AID);
    ZR_LOG(143, "GetMeAcqWindow PRN %hu, dTargetTimeLms = %lf, flags = %08X\n", sv, target,
           (unsigned)opt.GetWord(0));
    out.m_otFlags.Clear();
    out.m_dAidDopplerUnc = DBL_MAX;
    // The limits keep the casts of target to u32 below in range; 0 was already replaced by the
    // latest measurement time.
    if (!isfinite(target) || target < 0 || target > 4294967295.0) return false;
    bool glns = zrme_is_glonass(sv);
    const ZrMeSigMeas& m = opt.IsMember(ZRME_WINOPT_DUP)
                               ? m_pMsmt->GetDupSigMeas((u8)sv, (u32)target)
                               : m_pMsmt->GetSigMeas((u8)sv, target, false, false, false, false);
    bool mCl = m.m_otFlags.IsMember(ZRME_SIG_CL);
    bool measOk = mCl && m.m_lAux < 30000;
    bool measBit = measOk && (m.m_otFlags.IsMember(ZRME_SIG_BL) || m.m_otFlags.IsMember(ZRME_SIG_SL));
    bool navOk = m_pMsmt->IsBitSyncedWithNav((u8)sv);
    // Copied out because the source promises its reference only until the next call.
    double mRst = m.m_dRstBiasSec, mRstUnc = m.m_dRstUncSec, mDop = m.m_dDoppler, mDopErr = m.m_dDopplerErr;
    bool mSs = m.m_otFlags.IsMember(ZRME_SIG_SS);
    float ss = m.m_fSs;
    s32 mProp = m.m_lAux;

    ZrSatAidEntry* a = m_otSatAid.GetSatAid((s16)sv, target);
    ZrMeClkModel c;
    m_otClkMod.GetClockAid(c, (u32)llround(target));
    double aidDop = 0, d = DBL_MAX, u = 0, uAid = DBL_MAX, t = 0;
    bool prefer = false, aidCode = false, aidBit = false;
    out.m_dDopplerRate = 0;
    if (a) {
        double b;
        // Picks the clock bias. GPS bit time is preferred, but a GLONASS satellite uses its own
        // bias when that is known to the bit as well.
        if (c.m_otFlags.IsMember(ZRME_CLK_GPS_BIT)) {
            b = c.m_dGpsBiasSec;
            u = c.m_dGpsBiasUncSec;
            if (glns && c.m_otFlags.IsMember(ZRME_CLK_GLNS_BIT)) {
                b = c.m_dGlnsBiasSec;
                u = c.m_dGlnsBiasUncSec;
            }
        } else if (c.m_otFlags.IsMember(ZRME_CLK_GLNS_BIT)) {
            b = c.m_dGlnsBiasSec;
            // A GPS satellite served by the GLONASS bias gets 10 ms of uncertainty, too much for
            // the 1 ms asked of aidBit below.
            u = glns ? c.m_dGlnsBiasUncSec : 0.01;
        } else {
            b = glns ? c.m_dGlnsBiasSec : c.m_dGpsBiasSec;
            u = glns ? c.m_dGlnsBiasUncSec : c.m_dGpsBiasUncSec;
        }
        if (u > 1.0) u = 1.0;
        uAid = u + a->m_dRangeUncSec;
        // Satellite time as received at the target: 60000 ms, a bias of 0.005 s and a range of
        // 0.070 s give 60.075 s.
        t = b + a->m_dRangeSec + target / 1000.0;
        // A zero estimate means the detector has none yet, so the clock model's offset is used.
        double osc = opt.IsMember(ZRME_WINOPT_RATE_DET) && m_otRateDet.m_dOscEst != 0 ? m_otRateDet.m_dOscEst
                                                                                      : c.m_dOscOff;
        aidDop = a->m_dDoppler - osc;
        d = c.m_dOscUnc + a->m_dDopplerUnc;
        out.m_dAidDopplerUnc = a->m_dDopplerUnc;
        s32 dyn = m_otUserDyn.m_eState;
        if (dyn < 0 || dyn > 3) zrutl_assert_failed(kUnit, 200);
        if (force) {
            prefer = true;
            // Forced aid does not claim a Doppler uncertainty below 6e-9.
            if (d < 6e-9) d = 6e-9;
        } else {
            // Aid Doppler wins without code lock, when the measured error is at least 1e-8 and
            // above the aid's, or when a fast user's measurement is over 5000 ms old. Errors of
            // 2e-8 measured and 1.5e-8 aided choose aid; 8e-9 and 5e-9 keep the measurement.
            prefer = (mDopErr >= 1e-8 && mDopErr > d) || !mCl ||
                     ((dyn == ZRME_DYN_TRAIN || dyn == ZRME_DYN_FLYING) && mProp > 5000);
        }
        ZR_LOG(142,
               "GetMeAcqWindow(PRN %hu %s measDopUncPpb %.3f propTimeMs %ld aidDopUncPpb %.3f prefer %s) "
               "(clkUncPpb "
               "%.3f satAidUncPpb %.3f)\n",
               sv, measOk ? "CodeValid" : "", shown(mDopErr * 1e9), (long)mProp, shown(d * 1e9),
               prefer ? "AidDoppler" : "MeasDoppler", c.m_dOscUnc * 1e9, a->m_dDopplerUnc * 1e9);
        // Aid code replaces a usable measurement only when forced, and it needs the ms flag of the
        // satellite's own system.
        aidCode = (!measOk || force) && uAid < code_limit(sv) &&
                  c.m_otFlags.IsMember(glns ? ZRME_CLK_GLNS_MS : ZRME_CLK_GPS_MS);
        // The whole milliseconds can only be told from aid that is surer than 1 ms. Test mode goes
        // without the ms flags but still needs a bit flag.
        aidBit = (force || !measBit) && uAid < 0.001 &&
                 (c.m_otFlags.IsMember(ZRME_CLK_GPS_BIT) || c.m_otFlags.IsMember(ZRME_CLK_GLNS_BIT)) &&
                 (test || c.m_otFlags.IsMember(ZRME_CLK_GPS_MS) || c.m_otFlags.IsMember(ZRME_CLK_GLNS_MS));
        if (a->m_otFlags.IsMember(ZRME_AID_RATE)) out.m_dDopplerRate = a->m_dAux;
    } else {
        if (c.m_otFlags.IsMember(ZRME_CLK_OSC)) {
            // The satellite's own motion is unknown here, so the window is centred on the
            // oscillator offset alone.
            aidDop = -c.m_dOscOff;
            d = c.m_dOscUnc;
            out.m_dAidDopplerUnc = c.m_dOscUnc;
            prefer = !mCl;
        }
        if (force) return false;
    }

    if (prefer) {
        out.m_otFlags.Insert(ZRME_WIN_AID_DOP);
        out.m_dDoppler = aidDop;
        out.m_dDopplerUnc = d;
    } else {
        out.m_dDopplerUnc = mDopErr;
        // Above 5e-6 the measured Doppler is not used. The centre falls back to a well known
        // oscillator offset or to 0, with the uncertainty marked unknown.
        if (mDopErr <= 5e-6) {
            out.m_dDoppler = mDop;
        } else if (c.m_otFlags.IsMember(ZRME_CLK_OSC) && c.m_dOscUnc <= 5e-7) {
            out.m_dDoppler = -c.m_dOscOff;
            out.m_dDopplerUnc = DBL_MAX;
        } else {
            out.m_dDoppler = 0;
            out.m_dDopplerUnc = DBL_MAX;
        }
    }

    double code = 0;
    out.m_bFromAid = 0;
    if (aidCode) {
        out.m_otFlags.Remove(ZRME_WIN_BIT_PHASE);
        out.m_otFlags.Remove(ZRME_WIN_NAV);
        if (aidBit) {
            out.m_otFlags.Insert(ZRME_WIN_BIT_TIME);
            // With bit time the code time runs over 20 ms, otherwise over 1 ms: 60.075 s gives
            // 0.015 here.
            code = mod_pos(t, 0.02);
            out.m_bFromAid = 1;
        } else {
            out.m_otFlags.Remove(ZRME_WIN_BIT_TIME);
            code = mod_pos(t, 0.001);
        }
        out.m_dCodeUncSec = uAid;
    } else if (measOk) {
        if (measBit) {
            out.m_otFlags.Insert(ZRME_WIN_BIT_PHASE);
            out.m_otFlags.Insert(ZRME_WIN_BIT_TIME);
            if (navOk) out.m_otFlags.Insert(ZRME_WIN_NAV);
            code = mod_pos(mRst, 0.02);
        } else if (aidBit) {
            out.m_otFlags.Insert(ZRME_WIN_BIT_TIME);
            double mr = mod_pos(mRst, 0.001), ta = mod_pos(t, 0.001);
            // The measurement gives the part below 1 ms and the aid the whole ones. With mr 0.0009
            // and t 0.0051 the sum is 0.0059; the parts differ by 0.0008, so 1 ms comes off and
            // 0.0049 is left, close to the aid.
            code = mr + (mod_pos(t, 0.02) - ta);
            // The whole milliseconds come from the aid: keep the nearer one.
            if (mr - ta > 0.0005)
                code -= 0.001;
            else if (ta - mr > 0.0005)
                code += 0.001;
        } else {
            code = mod_pos(mRst, 0.001);
        }
        out.m_dCodeUncSec = mRstUnc;
    } else {
        // Neither source gives a code time, so code stays 0 and only the uncertainty tells that it
        // is unknown.
        out.m_dCodeUncSec = DBL_MAX;
    }

    if (mSs) {
        out.m_fSs = ss;
        out.m_otFlags.Insert(ZRME_WIN_SS);
    } else {
        out.m_fSs = -180;
    }
    ZR_LOG(78, "<MeWinMgrFIN%i> <TmLms%lu> <RxSysTmS%6.12g, %g> <Dop%g, %g> <SS%g> <%s|%s|%s|%s>\n", sv,
           (unsigned long)target, code, shown(out.m_dCodeUncSec), out.m_dDoppler * 1e9,
           shown(out.m_dDopplerUnc), (double)out.m_fSs, out.m_otFlags.IsMember(ZRME_WIN_NAV) ? "NAV" : "nbq",
           out.m_otFlags.IsMember(ZRME_WIN_BIT_TIME) ? "DCD" : "nbq", out.m_bFromAid ? "AID" : "nbq",
           out.m_otFlags.IsMember(ZRME_WIN_AID_DOP) ? "AID" : "nbq");

    double x = fmod(code, 0.02);
    if (out.m_otFlags.IsMember(ZRME_WIN_BIT_TIME)) {
        // Takes the nearer 20 ms boundary, before or after the target: 0.015 becomes -0.005.
        if (x >= 0.01)
            x -= 0.02;
        else if (x <= -0.01)
            x += 0.02;
    }
    // Chip time at which the boundary arrives. Target 60000, x -0.005 and no Doppler give 60.005
    // s, when the received time is 60.080 s, a multiple of 20 ms. The Doppler factor turns
    // satellite time into chip time.
    out.m_dTrigTimeSec = target / 1000.0 - x * (1 - out.m_dDoppler);
    // Happens only for targets in the first milliseconds; a whole second keeps the phase in both 1
    // ms and 20 ms.
    if (out.m_dTrigTimeSec < 0) out.m_dTrigTimeSec += 1.0;

    if (opt.IsMember(ZRME_WINOPT_RATE_DET) && zrutl_slog_is_enabled(nullptr)) {
        static ZrUtlSlogCodec r;
        r.Init(56, 5);
        zrutl_slog_write_f64(&r, target);
        zrutl_slog_write_u16(&r, sv);
        zrutl_slog_write_set(&r, out.m_otFlags);
        zrutl_slog_write_f32(&r, out.m_fSs);
        zrutl_slog_write_f64(&r, out.m_dDoppler);
        zrutl_slog_write_f64(&r, out.m_dDopplerUnc);
        zrutl_slog_write_f64(&r, out.m_dTrigTimeSec);
        zrutl_slog_write_f64(&r, out.m_dCodeUncSec);
        r.Emit(nullptr);
    }
    return a != nullptr;
}

// Common gate of the two methods below. On false, codeUnc and b are not set. On true, a points at
// the satellite aid manager's one answer and lasts until its next GetSatAid call.
bool ZrMeWinMgr::AidCode(u16 sv, double target, ZrSatAidEntry*& a, ZrMeClkModel& c, double& codeUnc,
                         double& b) {
    a = m_otSatAid.GetSatAid((s16)sv, target);
    if (!a || !a->m_otFlags.IsMember(ZRME_AID_CODE) || !a->m_otFlags.IsMember(ZRME_AID_DOPPLER)) {
        ZR_LOG(167, "No Sat Aiding for %u at time %.12f\n", sv, target);
        return false;
    }
    bool glns = zrme_is_glonass(sv);
    m_otClkMod.GetClockAid(c, (u32)llround(target));
    if (!c.m_otFlags.IsMember(glns ? ZRME_CLK_GLNS_MS : ZRME_CLK_GPS_MS)) {
        ZR_LOG(167, "Clk time offset not known precisely: SvId%u at time %.12f\n", sv, target);
        return false;
    }
    double u = glns ? c.m_dGlnsBiasUncSec : c.m_dGpsBiasUncSec;
    b = glns ? c.m_dGlnsBiasSec : c.m_dGpsBiasSec;
    // The code repeats each millisecond, so only the fraction blurs it directly. With 2.3 ms,
    // Doppler 2e-6 and a range uncertainty of 1e-6 s, this gives 4e-9 + 0.0003 + 1e-6 =
    // 0.000301004 s.
    double ums = u * 1000, whole = floor(ums);
    // The whole milliseconds of the clock's uncertainty move the satellite by its Doppler
    // (either sign widens the window).
    codeUnc = (whole * 0.001 * fabs(a->m_dDoppler) + (ums - whole) * 0.001) + a->m_dRangeUncSec;
    return true;
}

bool ZrMeWinMgr::IsAidingGoodForTrack(u16 sv, double target, float maxChips, float maxPpb) {
    ZrSatAidEntry* a;
    ZrMeClkModel c;
    double codeUnc, b;
    // The range test must come first, since AidCode rounds target to u32.
    if (!isfinite(target) || target < 0 || target > 4294967295.0 || !AidCode(sv, target, a, c, codeUnc, b))
        return false;
    // A millisecond holds 511 chips for GLONASS and 1023 for GPS, so 1e-6 s is 0.511 or 1.023
    // chips. Both limits count as good when just met.
    double chips = codeUnc * (zrme_is_glonass(sv) ? 511000.0 : 1023000.0);
    double ppb = (c.m_dOscUnc + a->m_dDopplerUnc) * 1e9;
    bool good = chips <= maxChips && ppb <= maxPpb;
    ZR_LOG(167,
           "ZrMeWinMgr::IsAidingGoodForTrack called for PRN %u at LMS time %.12f AidPRUncChips %.3f (%.3f) "
           "DopplerUncPpb %.3f (%.3f) %s\n",
           sv, target, chips, (double)maxChips, ppb, (double)maxPpb, good ? "GOOD" : "nope");
    return good;
}

bool ZrMeWinMgr::GetMeAidParams(u16 sv, ZrMeAcqWindow& out, double target) {
    ZrSatAidEntry* a;
    ZrMeClkModel c;
    double codeUnc, b;
    if (!isfinite(target) || target < 0 || target > 4294967295.0 || !AidCode(sv, target, a, c, codeUnc, b))
        return false;
    // Here the field holds bias plus range within 1 ms, without the target time, unlike the chip
    // time GetMeAcqWindow stores in it. On false, out is left untouched.
    out.m_dTrigTimeSec = mod_pos(b + a->m_dRangeSec, 0.001);
    out.m_dCodeUncSec = codeUnc;
    out.m_dDoppler = a->m_dDoppler - c.m_dOscOff;
    out.m_dDopplerUnc = c.m_dOscUnc + a->m_dDopplerUnc;
    out.m_dDopplerRate = a->m_dAux;
    out.m_otFlags.Insert(ZRME_WIN_DOP_RATE);
    ZR_LOG(167,
           "ZrMeWinMgr::GetMeAidParams called for PRN %u at LMS time %.12f AidPRSec %.12f AidPRUncSec %.12f "
           "(%.12f "
           "%.12f) DopplerPpb %.12f DopplerUncPpb %.12f\n",
           sv, target, out.m_dTrigTimeSec, codeUnc, b, a->m_dRangeSec, out.m_dDoppler * 1e9,
           out.m_dDopplerUnc * 1e9);
    return true;
}

void ZrMeWinMgr::SetSatAiding(const ZrSatAidSet& set) {
    m_otSatAid.SetSatAid(set);
    // After the latch the count stays as it was when test mode was recognised.
    if (!m_bTestLatched) m_ucNumAided = m_otSatAid.GetAidedSvs().Count();
    // Without a chip time the set's times cannot be tied to the clock, so only the satellite aid
    // is taken over.
    if (!set.m_ulLms) return;
    double gpsUnc = set.m_dGpsTimeUncSec, glnsUnc = set.m_dGlnsTimeUncSec;
    // Written as a negated comparison so that an uncertainty that is not a number is refused too.
    if (!isfinite(set.m_dGpsTimeSec) || !isfinite(set.m_dGlnsTimeSec) || !(gpsUnc >= 0) || !(glnsUnc >= 0))
        return;
    ZrMeClkModel in;
    in.m_ulLms = set.m_ulLms;
    // The bias is kept within 20 ms: a GPS time of 345600.013 s at chip ms 50000 gives 345550.013
    // and so 0.013.
    in.m_dGpsBiasSec = mod_pos(set.m_dGpsTimeSec - set.m_ulLms * 0.001, 0.02);
    in.m_dGpsBiasUncSec = gpsUnc;
    in.m_dGlnsBiasSec = mod_pos(set.m_dGlnsTimeSec - set.m_ulLms * 0.001, 0.02);
    in.m_dGlnsBiasUncSec = glnsUnc;
    // The flags state what each uncertainty allows: below 1 ms the place within a bit, below the
    // system's code limit the finer ms flag.
    if (gpsUnc < 0.001) in.m_otFlags.Insert(ZRME_CLK_GPS_BIT);
    if (gpsUnc < kZrMeGpsCodeLimitSec) in.m_otFlags.Insert(ZRME_CLK_GPS_MS);
    if (glnsUnc < 0.001) in.m_otFlags.Insert(ZRME_CLK_GLNS_BIT);
    if (glnsUnc < kZrMeGlnsCodeLimitSec) in.m_otFlags.Insert(ZRME_CLK_GLNS_MS);
    m_otClkMod.SetClkModFromPe((s32)set.m_ulLms, in);
}

void ZrMeWinMgr::SetOscOffsetMeas(u32 lms, double offset, double u) {
    if (!isfinite(offset) || !isfinite(u) || u < 0) return;
    ZrMeClkModel in;
    in.m_otFlags.Insert(ZRME_CLK_OSC);
    in.m_dOscOff = offset;
    in.m_dOscUnc = u;
    in.m_ulLms = lms;
    double x = 0, sd = 0;
    m_otMkf.GetDrift(lms, x, sd);
    // True only while the clock model has had no filter update, the offer is no better than the
    // filter's own drift, and settings bit 0x80 is on.
    bool neverSeen = m_otClkMod.LastMkfLms() == 0xFFFFFFFF && u >= sd && (m_ulSettings & 0x80);
    ZR_LOG(
        167,
        "ClkModMgr: IsNeverSeenMsmt %c dOscOffUncPpu <= dFreqUncPpu %c PlatformSpecificFlags %c Result %c\n",
        m_otClkMod.LastMkfLms() == 0xFFFFFFFF ? 'T' : 'F', u >= sd ? 'T' : 'F',
        (m_ulSettings & 0x80) ? 'T' : 'F', neverSeen ? 'T' : 'F');
    // An offset worse than both 1e-8 and the filter's drift is dropped: 5e-8 against 2e-8 with a
    // drift in place goes no further. A nonzero offset still passes when the filter has zero
    // drift, and so does the case above.
    if (u > 1e-8 && u > sd && (offset == 0 || x != 0) && !neverSeen) return;
    m_otClkMod.SetClkModFromPe((s32)lms, in);
    // The filter is restarted on this offset when it has no drift or when the uncertainties differ
    // by more than 1e-6, as with 1e-6 against 5e-6. It takes a variance, hence the square.
    if (fabs(u - sd) > 1e-6 || x == 0) m_otMkf.OverrideDrift(lms, offset, u * u);
    // Comes last, when the clock model and the filter have both been given the new offset.
    if (neverSeen) m_otClkMod.SendDeferredEvent(0);
}
