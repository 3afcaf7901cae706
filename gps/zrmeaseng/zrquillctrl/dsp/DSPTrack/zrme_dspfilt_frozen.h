// Tests only: the DSP filter with its per-report run as it stood before it was divided into
// its steps, frozen, so that the divided one can be held to it bit for bit. The filter runs
// the divided routine unless s_bFrozen is set.
#pragma once

#include <math.h>

#include "zrme_dspfilt.h"
#include "zrme_srchobj.h"
#include "zrutl_log.h"

// Turns one channel report into an updated measurement plus requests to the channel, in a single
// pass. Signal strength and accumulated range are worked out first because both modes use them. An
// LSS report then goes through the least-squares tracker, while an HSS report goes through the
// code/carrier smoother and, before first fix, the multipath detector. Doppler and peak offset are
// judged last, in that order, and written to meas, while corrections and aiding requests go to
// out. Inherited members carry range, carrier reference, last range rate and a pending smoother
// reset between reports, so a result depends on the reports run before it.
class ZrMeDspFiltFrozen : public ZrMeDspFilt {
  public:
    using ZrMeDspFilt::ZrMeDspFilt;
    // Which of the two the filter runs, for every filter at once.
    static inline bool s_bFrozen = false;
    ZrMeDspMeas& Run(ZrMeDspMeas& meas, const ZrMeDspFiltIn& in, ZrMeDspFiltOut& out,
                     bool glnsWipe) override {
        // Both routines advance the same inherited state, so comparing them takes two filters fed
        // alike, not two calls on one filter. The qualified base call bypasses virtual dispatch;
        // without it this override would call itself.
        return s_bFrozen ? FrozenRun(meas, in, out, glnsWipe) : ZrMeDspFilt::Run(meas, in, out, glnsWipe);
    }
    ZrMeDspMeas& FrozenRun(ZrMeDspMeas& meas, const ZrMeDspFiltIn& in, ZrMeDspFiltOut& out, bool glnsWipe);
};

// The routine as it was.

inline const double kFrozenFiltC = 299792458.0;

// meas is both input and output: its Doppler, code offset, uncertainties and quality are read
// before they are replaced. Flags in out are only ever inserted here, so out has to start each
// report with them clear.
inline ZrMeDspMeas& ZrMeDspFiltFrozen::FrozenRun(ZrMeDspMeas& meas, const ZrMeDspFiltIn& in,
                                                 ZrMeDspFiltOut& out, bool glnsWipe) {
    const ZrMeAcqWindow& win = in.m_otWin;
    bool lss = in.m_otFlags.IsMember(ZRME_DFI_LSS);
    bool fit = in.m_otFlags.IsMember(ZRME_DFI_PEAK_FIT);
    bool ffix = OwnerIsFirstFix();
    int sv = m_ucSvId;
    out.m_bLssPeakFitGood = 0;
    // Moves the Doppler half a second along the window's rate, to the middle of a one-second
    // report. Doppler is a fraction of the carrier, positive when range shrinks: a rate of 2e-9
    // per second adds 1e-9, or about -0.3 m/s of range rate.
    meas.m_dDoppler += 0.5 * win.m_dDopplerRate;
    double wl = Wavelength();
    ZR_LOG(119, "TrkFrq(%i,%i,%9.6f) <RngRt=%20.10e,%20.10e>\n", sv, (int)m_cChan, in.m_dTime,
           -meas.m_dDoppler * kFrozenFiltC, -(double)in.m_fChanFreqHz * wl);

    // SNR, strength and code uncertainty.
    float snr = in.m_fSnr;
    if (m_bStarted && lss) {
        // While m_bStarted is set, an LSS report's SNR may not fall below what the window's
        // strength implies. With -150 and 20 ms coherent the exponent is (-150 + 140 + 13.01) / 10
        // = 0.301, a floor of about 2.0.
        float snrW = (float)pow(10.0, (win.m_fSs + 140.0 + 10.0 * log10((double)m_ucCohMs)) / 10.0);
        if (snr < snrW) snr = snrW;
    }
    float ss = StrengthOfSnr(snr);
    meas.m_fSs = ss;
    double amp = sqrt(snr > 0.0f ? snr : 0.0f);
    // A zero or negative SNR gives zero amplitude, and one full second stands in for the division.
    // At 1023000 units per second and amplitude 10 the result is 2.67e-8 s, about 8 m.
    double cu = amp > 0.0 ? 0.2728 / (m_ulCodeUnitsPerSec * amp) : 1.0;
    // However strong the signal, the uncertainty stays at or above roughly 2 m of range.
    if (cu < 6.67e-9) cu = 6.67e-9;
    meas.m_fCodeUncSec = (float)cu;

    // Range bookkeeping on the report-time fraction.
    u32 frac = zrdsp_fraction32_u32(in.m_dTime * 1000.0);
    // The signed difference of the wrapping fractions takes the shorter way round: from 0xF0000000
    // to 0x10000000 is 0x20000000, an eighth of a millisecond or about 37474 m. Whole milliseconds
    // drop out, and a step beyond half a millisecond would come out with the opposite sign.
    s32 dFrac = (s32)(frac - m_ulLastFrac);
    m_ulLastFrac = frac;
    m_dAccRng += (double)dFrac / 4294967296.0 * kFrozenFiltC * 0.001;

    double rateMeas = -(double)in.m_fChanFreqHz * wl;
    if (m_bStarted || !lss)
        SetLssMeas(1, (m_bStarted && lss) ? 0.0 : meas.m_fCodeOffsetSec * kFrozenFiltC + m_dAccRng, rateMeas);

    ZrDspLssOut lo = {};
    bool terminate = false;
    if (!lss) {
        ZR_LOG(119,
               "HssBlkTrkOut(%i,%i,%9.6f) <Rng=%5.1f,%5.1f><RngRt=%5.3f,%5.3f><SgStr=%2.1f><EstValid=T> \n",
               sv, (int)m_cChan, in.m_dTime, meas.m_fCodeOffsetSec * kFrozenFiltC,
               meas.m_fCodeUncSec * kFrozenFiltC, rateMeas, meas.m_dDopplerUnc * kFrozenFiltC, (double)ss);
        ZR_LOG(119,
               "HssTrkAux(%i,%i,%9.6f) <AcqRng=%5.1f><AcqRngRt=%5.1f><DelRng=%5.3f,%5.3f><PkFitValid=%c>"
               "<SqrdCorVecModErr=%10.5f><DataWipeoff=%c>\n",
               sv, (int)m_cChan, in.m_dTime, m_dAccRng, rateMeas, 0.0, 0.0, fit ? 'T' : 'F',
               (double)in.m_fSqCvModErr, in.m_bDataWipe ? 'T' : 'F');
    } else {
        ZrDspLssMeas lm = {};
        lm.m_otAcq.m_ulFlag = 1;
        lm.m_otAcq.m_fRng = (float)m_dAccRng;
        lm.m_otAcq.m_fRngRate = (float)rateMeas;
        double r = in.m_bHalfLong ? m_otLssTrk.m_fNoiseRatio : 1.0;
        // Scaled chip energies saturate rather than wrap.
        double p = in.m_ulPrompt * r, le = in.m_lLateMinusEarly * r, lh = in.m_lLowMinusHigh * r;
        // The limits are tested before the casts because converting an out-of-range double to an
        // integer is undefined in C++. With a ratio of 2, a late-minus-early of 1500000000 scales
        // to 3e9 and becomes 0x7FFFFFFF.
        lm.m_ulPrompt = p >= 4294967295.0 ? 0xFFFFFFFFu : (u32)p;
        lm.m_lLateMinusEarly = le >= 2147483647.0    ? 0x7FFFFFFF
                               : le <= -2147483648.0 ? (s32)0x80000000
                                                     : (s32)le;
        lm.m_lLowMinusHigh = lh >= 2147483647.0    ? 0x7FFFFFFF
                             : lh <= -2147483648.0 ? (s32)0x80000000
                                                   : (s32)lh;
        lm.m_fRngAccel = (float)(win.m_dDopplerRate * -299792448.0);
        lm.m_ucCoh = in.m_ucCoh;
        lm.m_fSs = ss;
        lm.m_bDataWipe = in.m_bDataWipe;
        lm.m_ucSvId = m_ucSvId;
        lm.m_dTime = in.m_dTime;
        lm.m_cChan = m_cChan;
        lm.m_dWinDopUnc = win.m_dDopplerUnc;
        lm.m_dWinDop = win.m_dDoppler;
        lm.m_dAccRng = m_dAccRng;
        lm.m_bWinObtained = in.m_otFlags.IsMember(ZRME_DFI_WINDOW);
        lm.m_bGroupFlag = GroupFlag();
        lm.m_bGlnsWipe = glnsWipe;
        m_otLssTrk.Run(lm, lo, out.m_pFailFlags);
        if (lo.m_bValid) {
            out.m_otFlags.Insert(ZRME_DFO_CODE_ERR);
            out.m_fCodeErr = -lo.m_fCodeAdj;
            out.m_otFlags.Insert(ZRME_DFO_RATE_CORR);
            out.m_fRngRateCorr = lo.m_fRngRateAdj;
        }
        // Status 5 and 6 share the accumulation settings of 2 and 3 and differ in also ending
        // track aiding below. A status outside 2 to 6 asserts and leaves the settings as the
        // caller had them.
        switch (lo.m_ulStatus) {
            case 2:
            case 5:
                out.m_ucAccMult = 2;
                out.m_fAccMs = 30.0f;
                break;
            case 3:
            case 6:
                out.m_ucAccMult = 4;
                out.m_fAccMs = 25.0f;
                break;
            case 4:
                out.m_ucAccMult = 8;
                out.m_fAccMs = 10.0f;
                break;
            default:
                ZR_ASSERT(0);
        }
        terminate = lo.m_ulStatus == 5 || lo.m_ulStatus == 6;
        if (terminate) out.m_otFlags.Insert(ZRME_DFO_END_AIDING);
        if (out.m_pFailFlags) zrdsp_set_pair_update(*out.m_pFailFlags, ZRDSP_FF_END_AIDING, terminate);
        out.m_otFlags.Insert(ZRME_DFO_PROG_UPDATE);
        // The detector is not run on LSS reports, so what it holds is dropped rather than carried
        // across the gap into the next HSS report.
        if (!m_otDetMultpth.m_bReset) m_otDetMultpth.Reset();
    }

    // Code/carrier smoothing, HSS mode only.
    ZrMeCodeCarrOut cc = {};
    float thr0 = Threshold(0), thr1 = Threshold(1);
    if (!lss) {
        if (!ffix) {
            // Once OwnerIsFirstFix() is false the detector no longer runs, and the quality that
            // came in with meas sets a fixed 25 m or 50 m instead. This precedes the smoother so
            // that it weighs the code with the same figure.
            if (meas.m_ucQuality == 2) meas.m_fCodeUncSec = (float)(25.0 / kFrozenFiltC);
            if (meas.m_ucQuality == 3) meas.m_fCodeUncSec = (float)(50.0 / kFrozenFiltC);
        }
        // Adding the accumulated range puts successive code offsets on one continuous scale the
        // smoother can follow. The same amount is subtracted again when a smoothed range returns
        // to meas.
        double codeRng = meas.m_fCodeOffsetSec * kFrozenFiltC + m_dAccRng;
        double carrRng = (in.m_dRefCarrCycles - in.m_dCarrAcc) * wl;
        if (m_bCcResetPending) {
            // Seeding waits for a good peak fit and enough strength for both code and Doppler.
            // Until then the reset stays pending, cc stays invalid and the raw code measurement is
            // used.
            if (fit && ss >= thr0 && ss >= thr1) {
                m_otCodeCarrTrk.Reset(codeRng, meas.m_fCodeUncSec * kFrozenFiltC,
                                      -meas.m_dDoppler * kFrozenFiltC, meas.m_dDopplerUnc * kFrozenFiltC);
                // The carrier reference must be set together with the seed, since the next
                // report's carrier change is measured from it.
                m_dCarrRngRef = carrRng;
                m_bCcResetPending = 0;
                ZR_LOG(119, "CodeCarrTrkReset(%i,%9.6f)\n ", sv, in.m_dTime);
                // The freshly seeded state is this report's output; counting it invalid
                // would ask for another reset and the smoother would never run.
                cc.m_dRng = codeRng;
                cc.m_dRngRate = -meas.m_dDoppler * kFrozenFiltC;
                cc.m_dCodeUnc = meas.m_fCodeUncSec * kFrozenFiltC;
                cc.m_dDopUnc = meas.m_dDopplerUnc * kFrozenFiltC;
                cc.m_bValid = 1;
            }
        } else {
            ZrMeCodeCarrIn ci = {};
            ci.m_fCodeRng = (float)codeRng;
            ci.m_fRngRate = (float)(-meas.m_dDoppler * kFrozenFiltC);
            // The subtraction is done in double before narrowing to float, which keeps small
            // carrier changes accurate however large the ranges have grown: 5000.0 to 5012.5
            // passes on 12.5 m.
            ci.m_fCarrRngChg = (float)(carrRng - m_dCarrRngRef);
            m_dCarrRngRef = carrRng;
            ci.m_fCodeUnc = (float)(meas.m_fCodeUncSec * kFrozenFiltC);
            ci.m_fDopUnc = (float)(meas.m_dDopplerUnc * kFrozenFiltC);
            ci.m_fCarrUnc = meas.m_fCarrPhaseUncM;
            ci.m_fSs = ss;
            ci.m_bCodeOk = ss >= thr0 && fit;
            ci.m_bDopOk = ss >= thr1;
            ci.m_bPllLock = in.m_bPllLock;
            m_otCodeCarrTrk.Run(ci, cc);
        }
        // A smoothed state without a peak fit is not trusted, which also makes the check below
        // request a fresh seed.
        if (!fit) cc.m_bValid = 0;

        // Multipath detection.
        bool validIn = (fit && ss >= thr0) || cc.m_bValid;
        if (!validIn) {
            ZR_LOG(119, "MultipathResetHss(%i,%9.6f) \n", sv, in.m_dTime);
            m_otDetMultpth.Reset();
        }
        if (!cc.m_bValid) m_bCcResetPending = 1;
        if (ffix) {
            bool inflate = false;
            float inflation = 0.0f;
            u32 mp = m_otDetMultpth.Run(cc.m_fInnovStat, in.m_fSqCvModErr, ss, validIn, &inflate, &inflation);
            meas.m_ucQuality = (u8)mp;
            // The 100 m goes to whichever uncertainty will be reported: the smoothed one, copied
            // to meas further down, or the raw one if smoothing gave nothing.
            if (inflate) {
                if (cc.m_bValid)
                    cc.m_dCodeUnc = 100.0;
                else
                    meas.m_fCodeUncSec = (float)(100.0 / kFrozenFiltC);
            }
            ZR_LOG(119,
                   "MultipathDet(%i,%i,%9.6f) <InnovTestStat=%6.2f><CorrVecTestStat=%6.2e><SgStr=%2.1f>"
                   "<RmseInflate=%c><DetMpRes=%i>\n",
                   sv, (int)m_cChan, in.m_dTime, (double)cc.m_fInnovStat, (double)in.m_fSqCvModErr,
                   (double)ss, inflate ? 'T' : 'F', (int)mp);
        }
    }

    // Doppler decision.
    float lssMin = (IsGlonass() && !in.m_bDataWipe) ? -154.0f : -163.5f;
    // GLONASS without data wipe-off needs 9.5 dB more strength than the other cases. Satellite 60
    // at -158 therefore fails without wipe-off and passes the strength test with it.
    bool lssUsable = lss && lo.m_fSs > lssMin && lo.m_bValid &&
                     (in.m_otFlags.IsMember(ZRME_DFI_WINDOW) || m_otLssTrk.m_ulNoAidYet == 2);
    if (!lss) {
        if (ss < thr1) {
            m_bCcResetPending = 1;
            meas.m_dDopplerUnc = 1000000.0;
        } else {
            if (ffix && cc.m_bValid) {
                meas.m_dDoppler = -cc.m_dRngRate / kFrozenFiltC;
                meas.m_dDopplerUnc = cc.m_dDopUnc / kFrozenFiltC;
            }
            meas.m_otFlags.Insert(6);
            ZR_LOG(119, "DH %02u> HSS DSPFilt Doppler OK (sigstr %.1f, need %.1f)\n", (unsigned)m_cChan,
                   (double)ss, (double)thr1);
            // Remembered so that a later LSS report with no usable solution still has a range rate
            // for its correction.
            m_fLastRngRate = (float)(-(meas.m_dDoppler * CarrierHz()) * wl);
        }
    } else {
        ZR_LOG(119, "DH %02u> LSS DSPFilt\n", (unsigned)m_cChan);
        meas.m_fSs = lo.m_fSs;
        if (lo.m_bValid) meas.m_otFlags.Insert(1);
        if (lssUsable) {
            meas.m_dDoppler = -lo.m_fRngRate / kFrozenFiltC;
            meas.m_dDopplerUnc = lo.m_fRngRateRmse / kFrozenFiltC;
            meas.m_otFlags.Insert(6);
            m_fLastRngRate = lo.m_fRngRate;
            ZR_LOG(119, "DH %02u> LSS DSPFilt Doppler OK (sigstr %.1f, need %.1f)\n", (unsigned)m_cChan,
                   (double)lo.m_fSs, (double)lssMin);
        } else {
            ZR_LOG(119,
                   "DH %02u> LSS DSPFilt Doppler INVALID (sigstr %.1f, need %.1f) (terminate = %u) "
                   "(bLssTrkEstValid "
                   "= %u)\n",
                   (unsigned)m_cChan, (double)lo.m_fSs, (double)lssMin, (unsigned)terminate,
                   (unsigned)lo.m_bValid);
        }
        out.m_otFlags.Insert(ZRME_DFO_RATE_CORR);
        // Uses this report's rate if the solution was usable, otherwise the last accepted one from
        // either mode. An acceleration of 0.5 and a rate of 100 give -101.5 m/s.
        out.m_fRngRateCorr = (float)(-3.0 * (win.m_dDopplerRate * -299792448.0) - m_fLastRngRate);
        // The smoother misses LSS reports, so its state and carrier reference must be seeded anew
        // on return to HSS.
        m_bCcResetPending = 1;
    }

    // Peak-offset decision.
    if (!lss) {
        if (ss < thr0) {
            meas.m_otFlags.Remove(5);
            meas.m_fCodeUncSec = 100000.0f;
            ZR_LOG(119,
                   "DH %02u> HSS DSPFilt, Peak Offset INVALID (sigstr too low: %.1f, need %.1f) (DspFiltIn "
                   "flag = %u)\n",
                   (unsigned)m_cChan, (double)ss, (double)thr0, (unsigned)fit);
        } else if (!fit) {
            // A failed peak fit also withdraws the Doppler flag inserted above, so this decision
            // has to follow the Doppler one. Weak code alone leaves Doppler standing, because that
            // has its own threshold.
            meas.m_otFlags.Remove(5);
            meas.m_otFlags.Remove(6);
            ZR_LOG(119,
                   "DH %02u> HSS DSPFilt, Peak Offset INVALID (sigstr OK: %.1f, need %.1f) (DspFiltIn flag = "
                   "%u)\n",
                   (unsigned)m_cChan, (double)ss, (double)thr0, (unsigned)fit);
        } else {
            meas.m_otFlags.Insert(5);
            if (ffix && cc.m_bValid) {
                meas.m_fCodeOffsetSec = (float)((cc.m_dRng - m_dAccRng) / kFrozenFiltC);
                meas.m_fCodeUncSec = (float)(cc.m_dCodeUnc / kFrozenFiltC);
            }
            ZR_LOG(119,
                   "DH %02u> HSS DSPFilt, Peak Offset Valid, %s from codeCarr smoothing before firstfix\n",
                   (unsigned)m_cChan, cc.m_bValid ? "T" : "F");
            // Only quality 1 may steer the code, using the smoothed offset if one was just stored.
            // An offset of 1e-6 s at 2046000 units per second asks for 2.046 correlator delays.
            if (meas.m_ucQuality == 1) {
                out.m_otFlags.Insert(ZRME_DFO_CODE_ERR);
                out.m_fCodeErr = (float)(meas.m_fCodeOffsetSec * m_ulCodeUnitsPerSec);
            }
        }
    } else if (lssUsable) {
        meas.m_otFlags.Insert(5);
        meas.m_fCodeOffsetSec = (float)((lo.m_dRng - m_dAccRng) / kFrozenFiltC);
        meas.m_fCodeUncSec = (float)(lo.m_fRngRmse / kFrozenFiltC);
        out.m_bLssPeakFitGood = 1;
        ZR_LOG(119, "DH %02u> LSS DSPFilt, Peak Offset Valid\n", (unsigned)m_cChan);
    } else {
        meas.m_otFlags.Remove(5);
        ZR_LOG(119,
               "DH %02u> LSS DSPFilt, Peak Offset INVALID (sigstr %.1f, need %.1f) (terminateTrkImm = %u) "
               "(bLssTrkEstValid = %u)\n",
               (unsigned)m_cChan, (double)lo.m_fSs, (double)lssMin, (unsigned)terminate,
               (unsigned)lo.m_bValid);
    }

    // Cleared after every report, so the special handling of a start lasts for one report only.
    m_bStarted = 0;
    if (!lss) {
        ZR_LOG(119, "%s(%i,%9.6f) <Rng=%.3e><Unc=%.3e>\n",
               cc.m_bValid ? "HssTrkOutCodeCarr" : "HssTrkOutCodeOnly", sv, in.m_dTime,
               (double)meas.m_fCodeOffsetSec, (double)meas.m_fCodeUncSec);
        ZR_LOG(119, "HssTrkFullOut(%i,%9.6f) <Dop=%.6e,%.3e><SgStr=%2.1f>\n", sv, in.m_dTime, meas.m_dDoppler,
               meas.m_dDopplerUnc, (double)meas.m_fSs);
    }
    return meas;
}
