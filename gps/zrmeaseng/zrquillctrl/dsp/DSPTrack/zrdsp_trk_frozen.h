// Tests only: the tracking object with its per-report processing as it stood before it was
// divided into its steps, frozen, so that the divided one can be held to it bit for bit.
// The object runs the divided routine unless s_bFrozen is set.
#pragma once

#include <math.h>
#include <string.h>

#include "zrdsp_trk.h"
#include "zrme_srchobj.h"
#include "zrutl_log.h"

// Runs a tracking report through either of two routines behind one virtual call, chosen by a
// static switch. The frozen routine works in a fixed order: time and parsing, signal strength,
// peak fit, aiding and lock decisions, filter, corrections for the next period, multi-second
// validity, then delivery. Early returns leave before anything is delivered and pass their outcome
// on through member flags and counters. Those members carry over from report to report, so a
// comparison needs two objects fed the same reports from the start; running both routines on one
// object would count each report twice.
double zrdsp_trk_carrier_hz(u8 sv);

class ZrDspTrkFrozen : public ZrDspTrk {
  public:
    using ZrDspTrk::ZrDspTrk;
    // Which of the two the object runs, for every object at once.
    static inline bool s_bFrozen = false;
    void ProcessTrack(const ZrMeRspPacket& p, ZrDspTrkRptRec& rec, ZrMeDspFiltOut& out,
                      ZrMeDspMeas& m) override {
        // The base call is qualified because a plain call would dispatch back to this override and
        // recurse.
        if (s_bFrozen)
            FrozenProcessTrack(p, rec, out, m);
        else
            ZrDspTrk::ProcessTrack(p, rec, out, m);
    }
    void FrozenProcessTrack(const ZrMeRspPacket& p, ZrDspTrkRptRec& rec, ZrMeDspFiltOut& out, ZrMeDspMeas& m);
};

// The routine and its helper as they were.

inline const double kFrozenC = 299792458.0;

// Result of fitting one tap vector. pos counts in taps from the first, width holds the slope the
// fit returned, and usable can be set only when status is 1. Without a good fit, tarrick and
// dorvanse keep their starting value, 1.5 for the 20 ms vector and 1.0 for the 5 ms one.
struct FrozenFitOut {
    u32 status;
    float pos, peak, width;
    float tarrick, dorvanse;
    bool usable;
};

// Peak fit of one tap vector with its two metrics.
inline FrozenFitOut FrozenFitVector(ZrDspTrk* d, const u32* v, u32 n, u32 perChip, float ss, float thr,
                                    bool strong, bool twenty, u8* skewed) {
    FrozenFitOut f = {};
    float none = twenty ? 1.5f : 1.0f;
    f.tarrick = f.dorvanse = none;
    f.pos = (float)(n / 2);
    float slope = 0.0f;
    f.status = zrdsp_peak_fit(v, n, perChip, &f.pos, &f.peak, &slope);
    f.width = slope;
    if (f.status == 1) {
        f.tarrick = zrdsp_edge_error(v, n, f.pos, f.peak, slope);
        // The comparison with the model is made only above -147 dBm. When it comes out below 0.29
        // it overrides the edge error: 0.01 passes either threshold the caller uses, so the fit
        // becomes usable whatever the edges said.
        if (ss > -147.0f) {
            float fv[ZRDSP_TRK_TAPS];
            for (u32 i = 0; i < n && i < ZRDSP_TRK_TAPS; ++i) fv[i] = (float)v[i];
            f.dorvanse = zrdsp_corr_model_error(fv, n, f.pos, f.peak, slope);
            if (f.dorvanse < 0.29f) f.tarrick = 0.01f;
        } else {
            f.dorvanse = 1.0f;
        }
        f.usable = f.tarrick < thr || strong;
    } else if (f.status == 2 && ss > -150.0f && f.pos <= 0.5f) {
        // The flag is set here but never cleared, so the two calls for one report can share it:
        // one skewed vector is enough to mark the report.
        ZR_LOG(119, "PEAK_FIT_INVALID_SKEWED_COR_VEC: PRN%02d fit=%f\n", d->m_ucPrn, (double)f.pos);
        *skewed = 1;
    }
    // Both branches use the same limit, 0.15, the first one in thousandths. The interpolated
    // position replaces the fitted one only after usable was decided, so tarrick and dorvanse
    // still describe the original fit.
    bool interp = twenty ? 1000.0f * f.tarrick >= 150.0f : f.tarrick >= 0.15f;
    if (f.status == 1 && d->IsFirstFix() && interp && ss > -139.0f) {
        ZR_LOG(119, "Use EL PkDetect PRN %d\n", d->m_ucPrn);
        zrdsp_peak_interp(v, n, perChip, &f.pos);
    } else if (!twenty) {
        ZR_LOG(119, "Do not use EL PkDetect PRN %d\n", d->m_ucPrn);
    }
    return f;
}

inline void ZrDspTrkFrozen::FrozenProcessTrack(const ZrMeRspPacket& p, ZrDspTrkRptRec& rec,
                                               ZrMeDspFiltOut& out, ZrMeDspMeas& m) {
    const ZrMeAsicCfg& cfg = m_pAsicCtx->m_rCfg;
    m_ulPeakFitValidResult = 0;
    // Cleared before any return, so a refused report cannot leave the last period's corrections
    // pending.
    m_otTrkAiding.Clear();
    // Coherent time in ms. Zero becomes 5 because it divides the report period and the frequencies
    // below.
    u8 t = m_otTrkParams.m_aucB[7] ? m_otTrkParams.m_aucB[7] : 5;
    u16 blocks = BlocksPerReport();
    // Copied now because the member is cleared further down, once the renewal has been handled.
    rec.m_bRenewed = m_bAidRenewed;

    // Time and block bookkeeping.
    double corr = ProcessChanTime(p);
    if (corr < 0.0) {
        ZR_LOG(119,
               "ZrDspTrk::GetParametersFromRspPacket(%d,%d) time correction %.2lg seconds, possible "
               "communication error.\n",
               (int)m_cChan, (int)m_ucPrn, corr);
        m_bRestart = 1;
        return;
    }
    m_ucWipeoffLevel = (u8)(m_ucWipeoffLevel - (m_bWipeoff ? 2 * blocks : blocks));
    // Counted before parsing, so a report that is refused below still counts as a block.
    ++m_ulBlockCnt;
    bool waiver = m_bAidRenewed && fabs(m_fHsDf) > 0.5;
    u8 progDelays = m_ucM3Dlys ? m_ucM3Dlys : 7;
    u32 rc = zrdsp_trk_parse(p, cfg, blocks, progDelays, m_bIsSbas, waiver, m_otPhase, rec.r);
    // A delay count that differs from the programmed one means the channel is not running as set
    // up, so the track restarts. Bad magnitudes or a short report cost only this report: they add
    // to the missing-measurement count and wait for the next.
    if (rc == ZRDSP_TRK_DELAY_MISMATCH) {
        ZR_LOG(119,
               "ZrDspTrk::GetParametersFromRspPacket(%d,%d) delays %d  m3delays %d (!= %d) 0x%08lx 0x%08lx "
               "0x%08lx\n",
               (int)m_cChan, (int)m_ucPrn, (int)(2 * p.GetTrkRptW2Bits21To22() + 1), (int)progDelays,
               (int)progDelays, (unsigned long)p.GetWord(2), (unsigned long)p.GetWord(3),
               (unsigned long)p.GetWord(4));
        m_bRestart = 1;
        return;
    }
    if (rc == ZRDSP_TRK_BAD_MAGS) {
        ZR_LOG(119, "ZrDspTrk::GetParametersFromRspPacket(%d,%d) magnitude words for %u blocks refused\n",
               (int)m_cChan, (int)m_ucPrn, (unsigned)blocks);
        ++m_usNoMeasCnt;
        return;
    }
    if (rc == ZRDSP_TRK_SHORT) {
        // A report shorter than its own fields announce carries nothing usable.
        ZR_LOG(119, "ZrDspTrk::GetParametersFromRspPacket(%d,%d) short report %u < %u words\n", (int)m_cChan,
               (int)m_ucPrn, (unsigned)p.GetNumWords(), (unsigned)rec.r.m_usWordsNeeded);
        ++m_usNoMeasCnt;
        return;
    }
    const ZrDspTrkReport& r = rec.r;
    float snr = GetM3Snr((float)r.m_ulMagnitude, t, (u16)(m_usRptPeriodMs / t), m_otTrkParams.m_aucB[8],
                         r.m_bHalfLong, true);
    // Rounds down to steps of 1/256 and keeps at least one step, so the logarithm below never sees
    // zero. An SNR of 0.003 becomes 1/256, which for t = 5 reads as about -171 dBm; an SNR of 5
    // reads as -140 dBm.
    snr = floorf(snr * 256.0f) / 256.0f;
    if (snr < 1.0f / 256.0f) snr = 1.0f / 256.0f;
    rec.m_fSnr = snr;
    rec.m_fSs = (float)(10.0 * log10((double)snr) - 140.0 - 10.0 * log10((double)t));
    ZR_LOG(119,
           "Trk params PRN%d: snr [%.1f], SS:%.1f, eramCoh:%d, ncoh:%hu, mag:%lu, copcohHsspwr:%d, bHL:%c\n",
           m_ucPrn, (double)snr, (double)rec.m_fSs, (int)t, (unsigned short)(m_usRptPeriodMs / t),
           (unsigned long)r.m_ulMagnitude, (int)m_otTrkParams.m_aucB[8], r.m_bHalfLong ? 'T' : 'F');
    double chanHz = CarrierIncToFreq(m_ulCarrierInc);
    double carrier = zrdsp_trk_carrier_hz(m_ucSvId);
    // The chip gives frequency in cycles per coherent interval, so t = 5 scales it by 200 to Hz
    // before the channel's own carrier offset is added.
    double fllHz = r.m_fFllFreq * 1000.0 / t + chanHz, hssHz = r.m_fHssFreq * 1000.0 / t + chanHz;
    double fllPpb = fllHz / carrier * 1e9, hssPpb = hssHz / carrier * 1e9;
    // Below -140 dBm two frequency estimates more than 30 ppb apart, about 47 Hz at GPS L1, mark
    // the record as ignored. Processing goes on; this is a mark and not a return.
    if (!r.m_bWild && rec.m_fSs < -140.0f && fabs(fllPpb - hssPpb) > 30.0) rec.m_bIgnored = 1;
    ZR_LOG(119,
           "VG Chan %02u PRN %02u> SS: %.3f AcqHz: %.5f FLLHz: %.5f FLLEst(ppb): %.5f BlkEstHz:  %.5f "
           "BlkEstPpb: %.5f %s\n",
           (unsigned)m_cChan, (unsigned)m_ucPrn, (double)rec.m_fSs, chanHz, fllHz, fllPpb, hssHz, hssPpb,
           rec.m_bIgnored ? "IGNORED" : "OK");

    zrdsp_set_pair_update(m_otFailFlags, ZRDSP_TRK_FF_CHAN, p.GetChannel() == 0);

    // Peak fit of the tap vectors.
    rec.m_fTarrick = rec.m_fDorvanse = 1.0f;
    // Limited to the array length, since the report's own count drives the loops over the tap
    // vectors. Two taps or fewer skip the fit and leave the position at its default.
    u32 taps = r.m_ucDelays > (u32)ZRDSP_TRK_TAPS ? (u32)ZRDSP_TRK_TAPS : (u32)r.m_ucDelays;
    rec.m_fFitPos = (float)(taps / 2);
    if (taps > 2) {
        // Before the first fix a poorer fit is accepted, and a signal above -126.5 dBm passes
        // whatever its edge error.
        float thr = IsFirstFix() ? 0.6f : 0.3f;
        bool strong = rec.m_fSs > -126.5f;
        u32 perChip = m_bFineCodeRes ? 5 : 2;
        FrozenFitOut f5 =
            FrozenFitVector(this, r.m_aul5ms, taps, perChip, rec.m_fSs, thr, strong, false, &rec.m_bSkewed);
        FrozenFitOut f20 =
            FrozenFitVector(this, r.m_aul20ms, taps, perChip, rec.m_fSs, thr, strong, true, &rec.m_bSkewed);
        const FrozenFitOut* take = nullptr;
        // The 20 ms fit is preferred unless its peak is at least 25000 below a usable 5 ms peak.
        // With a 5 ms peak of 100000, a 20 ms peak of 80000 is taken and one of 70000 is not.
        if (f20.usable && (f20.peak > f5.peak - 25000.0f || !f5.usable))
            take = &f20;
        else if (f5.usable)
            take = &f5;
        if (take) {
            rec.m_ulValidity = 1;
            m_ulPeakFitValidResult = 1;
            rec.m_fFitPos = take->pos;
            rec.m_fTarrick = take->tarrick;
            rec.m_fDorvanse = take->dorvanse;
        } else if (m_pAidFilter->IsTestSignalMode() && rec.m_fSs > -130.0f) {
            ZR_LOG(119, "FactoryTestFreePass1\n");
            rec.m_ulValidity = 1;
            rec.m_fFitPos = f5.pos;
            rec.m_fTarrick = f5.tarrick;
            rec.m_fDorvanse = f5.dorvanse;
        } else if (!r.m_bLss) {
            // Validity 2 keeps a position from a fit of status 2, the 20 ms one first, and can
            // still steer the code below. Validity 4 has no position to offer and falls back to
            // the middle tap.
            if (f20.status == 2 || f5.status == 2) {
                rec.m_ulValidity = 2;
                rec.m_fFitPos = f20.status == 2 ? f20.pos : f5.pos;
            } else {
                rec.m_ulValidity = 4;
                rec.m_fFitPos = (float)(taps / 2);
            }
            rec.m_fTarrick = rec.m_fDorvanse = 1.0f;
            ZR_LOG(119, "PkFitBadHss %2d %10.3f %4.1f TarMet1 %8.5f TarMet2 %8.5f MaxTarMet %8.5f\n", m_ucPrn,
                   (double)rec.m_fFitPos, (double)rec.m_fSs, (double)f5.tarrick, (double)f20.tarrick,
                   (double)thr);
        }
        m_otCorrVecRec.StoreSlotValues(r.m_bHalfLong ? 2 : 1, 1, 1000.0f * f5.tarrick, f5.pos, f5.peak,
                                       f5.width);
        m_otCorrVecRec.StoreSlotValues(r.m_bHalfLong ? 2 : 1, 2, 1000.0f * f20.tarrick, f20.pos, f20.peak,
                                       f20.width);
        // Only the multi-second validity of non-SBAS signals reads the containers, and only
        // times the chip counter can give.
        double ts = floor(m_dTimeStampSecs);
        if (!m_bIsSbas && taps == m_otCv2.Taps() && ts >= 0.0 && ts < 4294967295.0) {
            u32 sec = (u32)ts;
            m_otCv2.Add(r.m_aul5ms, taps, sec);
            m_otCv32.Add(r.m_aul20ms, taps, sec);
        }
    }

    double doppler = chanHz / carrier;
    CheckAidingUnc(m_dTimeStampSecs, doppler);
    // Aided mode ends before the corrections are built, so the report that shows recovery already
    // sends them.
    if (m_bAidedMode && r.m_bHssValid && rec.m_ulValidity == 1) {
        m_bAidedMode = 0;
        ZR_LOG(119, "PRN%02dTrackAidingModeRecovered due to good HSS after %03d blocks LMS %.9f\n", m_ucPrn,
               (int)m_usAidedBlocks, m_dTimeStampSecs * 1000.0);
    }
    // Code corrections remembered from before the renewal no longer apply, so the history is
    // zeroed. An early return above leaves the flag set, and the next report that gets this far
    // handles the renewal.
    if (m_bAidRenewed) {
        if (!m_bIsGlonass) ReportEmptyMeas();
        m_fLastCodeCorr = m_fPrevCodeCorr = 0.0f;
        m_bAidRenewed = 0;
    }

    // Data bits and lock decisions.
    ZrMeChanMeasRpt a, b;
    a.m_ucChan = b.m_ucChan = (u8)m_cChan;
    a.m_usSvId = b.m_usSvId = m_ucSvId;
    a.m_ulEpochCnt = b.m_ulEpochCnt = m_ulEpCnt;
    a.m_ulSysCnt = b.m_ulSysCnt = m_ulSysCnt;
    a.m_dTimeStampSecs = b.m_dTimeStampSecs = m_dTimeStampSecs;
    a.m_otFlags.Insert(ZRME_RPT_A);
    if (m_bIsSbas && r.m_aucKindWords[ZRDSP_TRK_PBT]) {
        if (rec.m_fSs <= -137.0f) {
            ++m_ucWaasLowCnt;
            // The fifth report in a row with data words at -137 dBm or below ends the track, with
            // no measurement delivered. One stronger report starts the count again.
            if (m_ucWaasLowCnt > 4) {
                zrdsp_set_pair_update(m_otFailFlags, ZRDSP_TRK_FF_SBAS_WEAK, true);
                ZR_LOG(119, "ProcessTrack killing track because m_ucWaasLowCnt = %u > 4\n",
                       (unsigned)m_ucWaasLowCnt);
                m_bWaitToDie = 1;
                return;
            }
        } else {
            m_ucWaasLowCnt = 0;
        }
        if (m_pSbasFilt) ProcessSbasBits(rec, a);
    }
    m_bTrigSeen = 1;
    ZrDspTrkLockIn li;
    li.ss = rec.m_fSs;
    li.fllMinSs = m_bIsSbas ? -143.0f : -147.0f;
    li.pllMinSs = li.fllMinSs;
    li.tolerance = 0.05f;
    // The earlier lock state goes in and this report's decision comes out. The bit handover needs
    // that decision, so it has to follow.
    rec.m_otLock = zrdsp_trk_lock(r, li, m_otLock);
    zrdsp_trk_bit_handover(r, rec.m_fSs, rec.m_otLock, a, b);
    if (rec.m_otLock.pllReinit || rec.m_otLock.fllReinit) {
        ZrMeCmdMsg13 c(rec.m_otLock.pllReinit, rec.m_otLock.fllReinit, *m_pAsicCtx);
        c.Send((u8)m_cChan);
    }

    // Filter input and measurement.
    ZrMeDspFiltIn in;
    FillFilterInput(rec, in);
    BuildDspMeas(rec, m);

    bool test = m_otCreator.IsMember(ZRDSP_TRK_CF_TEST);
    bool testSig = m_pAidFilter->IsTestSignalMode();
    if (!test) {
        m_otDspFilt.Run(m, in, out, m_bWipeoff);
        if (out.m_bLssPeakFitGood) {
            m_ulPeakFitValidResult = 6;
            ZR_LOG(119, "m_otPeakFitValidResult = PEAK_FIT_OK_BY_LSS;\n");
        }
        const ZrMeAcqWindow& w = m_otAidUnc.m_otWin;
        // Compares the track's code phase with the aiding's, modulo 1 ms, and folds it to within
        // half a millisecond either way: a remainder of 0.9998 ms becomes -0.0002 ms. Both folds
        // are needed because fmod keeps the sign of its argument.
        double rr = fmod(m_dTimeStampSecs + w.m_dTrigTimeSec, 0.001);
        if (rr > 0.0005) rr -= 0.001;
        if (rr <= -0.0005) rr += 0.001;
        bool precise = w.m_dCodeUncSec < 1e-6 && w.m_dDopplerUnc < 1e-7;
        // With tight aiding, a disagreement of more than 3.33 microseconds, about 1 km, counts as
        // tracking the wrong peak. The measurement loses its peak, Doppler and carrier phase and
        // the track is marked to end, but the routine runs on, so the steps below still happen.
        if (!testSig && m_otAidUnc.m_bGood && precise && fabs(rr) > 3.33e-6) {
            m.m_otFlags.Remove(ZRME_DSP_PK);
            m.m_otFlags.Remove(ZRME_DSP_DOP);
            m.m_otFlags.Remove(ZRME_DSP_CP);
            m_bWaitToDie = 1;
        }
        // Restarts the filter's line from the aiding prediction when that is good, otherwise from
        // the track's own time and carrier. Range is in milliseconds of light time and only its
        // fraction is used; rate is in m/s with the opposite sign to Doppler, so +1000 Hz at GPS
        // L1 gives about -190 m/s.
        if (r.m_bLss && m_bAidedMode) {
            double rng, rate;
            if (!testSig && m_otAidUnc.m_bGood) {
                rng = -1000.0 * w.m_dTrigTimeSec;
                rate = w.m_dDoppler * -kFrozenC;
            } else {
                rng = 1000.0 * m_dTimeStampSecs;
                rate = -chanHz * (kFrozenC / carrier);
            }
            m_otDspFilt.ResetLss(zrdsp_fraction32_u32(rng), rate, m_dTimeStampSecs);
            ZR_LOG(119, "PRN%02dResetLSS  Range(m)=%f, RangeRate(m/s)=%f\n", m_ucPrn,
                   (rng - floor(rng)) * kFrozenC * 0.001, rate);
        }
        if (out.m_otFlags.IsMember(ZRME_DFO_PROG_UPDATE)) SendProgramUpdate(out.m_fAccMs, out.m_ucAccMult);
    }

    // Corrections for the next period.
    if (!m_bAidedMode) {
        if (!r.m_bHssValid && out.m_otFlags.IsMember(ZRME_DFO_CODE_ERR)) {
            m_otTrkAiding.Set(4, out.m_fCodeErr);
        } else if (r.m_bHssValid && !test) {
            // At fine code resolution the error counts from the middle tap: with 7 delays and a
            // fit at 3.2 it is 0.2. Errors up to 0.01 are left alone so that noise does not steer
            // the code.
            double e = rec.m_fFitPos - (m_bFineCodeRes ? (double)(r.m_ucDelays / 2) : 0.0);
            if (fabs(e) > 0.01) {
                if (rec.m_ulValidity == 1)
                    m_otTrkAiding.Set(m_bIsSbas ? 2 : 3, e);
                else if (rec.m_ulValidity == 2)
                    m_otTrkAiding.Set(5, e);
            }
        }
        if (!test && out.m_otFlags.IsMember(ZRME_DFO_RATE_CORR))
            m_otTrkAiding.Set(8, out.m_fRngRateCorr / kFrozenC);
        else if (test)
            ApplySlaveAiding();
    }

    // Multi-second correlation-vector validity.
    if (!m_bIsSbas) {
        // Deep sums only while the receiver has stood still: motion smears them.
        bool dyn = m_pAidFilter->IsStaticCapable();
        ZrDspCorrvecValidity v = zrdsp_cv_multisecond(m_otCv32, rec.m_fSs, dyn, testSig, "20 ms", m_ucSvId);
        // The 5 ms sums are asked only when the 20 ms ones do not accept, and their answer then
        // replaces the first entirely.
        if (v.m_ulValidity != 1) {
            v = zrdsp_cv_multisecond(m_otCv2, rec.m_fSs, dyn, testSig, "5 ms", m_ucSvId);
            ZR_LOG(119, "USED_5MS_CORRVEC\n");
        }
        bool ff = GetMsecStatus();
        // The status lifts only an undecided 0 to accepted; an explicit rejection still stands.
        if (ff && v.m_ulValidity == 0) v.m_ulValidity = 1;
        ZR_LOG(119, "MSECVALIDITY PRN%02d %d %s\n", m_ucPrn, (int)v.m_ulValidity, ff ? "FF" : "notff");
        if (v.m_ulValidity != 1) {
            m.m_otFlags.Remove(ZRME_DSP_PK);
            m.m_otFlags.Remove(ZRME_DSP_DOP);
            m.m_otFlags.Remove(ZRME_DSP_CP);
            ZR_LOG(119, "PRN%02d Multi-Sec corvec used to reject measurement\n", m_ucPrn);
        }
        if (v.m_ulMpInd) m.m_ucQuality = (u8)v.m_ulMpInd;
        if (r.m_bHssValid && v.m_fLsErr < 0.04f) m_bForcePeAiding = 0;
        // The tap fit replaces the filter's code offset only if the peak flag survived the
        // rejection just above, so the order matters. The uncertainty shrinks with amplitude and
        // is rewritten only for an SNR above 4: an SNR of 16 gives 0.2728 / 4, about 0.07 code
        // units.
        if (!r.m_bHssValid && rec.m_ulValidity == 1 && rec.m_fSs > -151.0f && v.m_fLsErr < 0.06f &&
            m.m_otFlags.IsMember(ZRME_DSP_PK)) {
            float lssFit = m.m_fCodeOffsetSec;
            double pos = rec.m_fFitPos - (m_bFineCodeRes ? (double)(r.m_ucDelays / 2) : 0.0);
            m.m_fCodeOffsetSec = (float)(pos / GetCodeUnitsPerSec());
            float amp = sqrtf(rec.m_fSnr);
            if (amp > 2.0f) m.m_fCodeUncSec = (float)(0.2728 / (GetCodeUnitsPerSec() * (double)amp));
            ZR_LOG(119, "PRN%02dPeakFitOverridden by HSS/Multi-Sec CV, fit=%f SS=%f (LSS fit was %f)\n",
                   m_ucPrn, (double)rec.m_fFitPos, (double)rec.m_fSs, (double)lssFit);
        }
    }
    // Stamped, written out, then reset, so the next report starts with an empty record.
    m_otCorrVecRec.m_ulUser = m_ulEpCnt;
    m_otCorrVecRec.WriteSlog();
    m_otCorrVecRec.Init(m_ucSvId, (u8)m_cChan);

    bool hasPk = m.m_otFlags.IsMember(ZRME_DSP_PK), hasDop = m.m_otFlags.IsMember(ZRME_DSP_DOP);
    if (r.m_bHssValid && !hasPk) {
        if (m_otAidUnc.m_bGood) {
            ZR_LOG(119, "HSS did not produce a valid measurement - going to aided mode\n");
            out.m_otFlags.Insert(ZRME_DFO_END_AIDING);
        } else {
            ZR_LOG(119,
                   "HSS did not produce a valid measurement but aiding not good enough - ignoring "
                   "measurement\n");
        }
    }
    if (!hasPk || !hasDop) {
        ++m_usNoMeasCnt;
        ZR_LOG(119, "PRN%02d No track Measurements, count =%d\n", m_ucPrn, (int)m_usNoMeasCnt);
        // A missing peak or a missing Doppler counts as a miss, and one complete measurement
        // clears the count. The ninth miss in a row drops the rate correction from the filter
        // output.
        if (m_usNoMeasCnt > 8) {
            ZR_LOG(119, "PRN%02d Too many consectutive missing measurements, entering track aided mode \n",
                   m_ucPrn);
            out.m_otFlags.Remove(ZRME_DFO_RATE_CORR);
            out.m_otFlags.Insert(ZRME_DFO_END_AIDING);
        }
        // The test is not for equality because refused reports raise the count without reaching
        // this point, so it can step past 61.
        if (m_usNoMeasCnt >= 61) {
            m_bRestart = 1;
            m_usNoMeasCnt = 0;
        }
    } else {
        m_usNoMeasCnt = 0;
    }

    if (m.m_otFlags.IsNotEmpty()) {
        // Stripped after the miss count was taken, so a good measurement withheld in aided mode or
        // below -163 dBm does not count as a miss.
        if (m_bAidedMode || rec.m_fSs < -163.0f) {
            m.m_otFlags.Remove(ZRME_DSP_PK);
            m.m_otFlags.Remove(ZRME_DSP_DOP);
            m.m_otFlags.Remove(ZRME_DSP_CP);
        }
        if (m_bIsSbas) {
            if (!m_otCreator.IsMember(ZRDSP_TRK_CF_HIGH)) m.m_dDopplerUnc = 2e-8;
            if (a.m_otFlags.IsMember(ZRME_RPT_UNRELIABLE) && r.m_aucKindWords[ZRDSP_TRK_PBT]) {
                m.m_otFlags.Remove(ZRME_DSP_PK);
                m.m_otFlags.Remove(ZRME_DSP_DOP);
                m.m_otFlags.Remove(ZRME_DSP_CP);
                ZR_LOG(119, "PRN%02d Invalidating SBAS measurement due to bad bits\n", m_ucPrn);
            }
        }
        m.m_otFlags.Insert(ZRME_DSP_BL);
        if (m_bWinFlag1)
            m.m_otFlags.Insert(ZRME_DSP_BM);
        else
            m.m_otFlags.Remove(ZRME_DSP_BM);
        if (m_bWinFlag3)
            m.m_otFlags.Insert(ZRME_DSP_NAV);
        else
            m.m_otFlags.Remove(ZRME_DSP_NAV);
        m.m_ulEpochCnt = m_ulEpCnt;
        m.m_ulEpochAux = m_ulSysCnt;
        m.m_otFlags.Insert(ZRME_DSP_EP);
        m.m_dTimeSec = m_dTimeStampSecs;
        m.m_otFlags.Insert(ZRME_DSP_TMT);
        if (m_bWipeoff) m.m_otFlags.Insert(ZRME_DSP_GLNS_TM);
        // Comes after every removal above, since the measurement leaves the track here.
        DeliverDspMeas(m);
        if (!IsSlave()) ReportEnergyFound(rec.m_fSs >= -147.0f ? 1 : 0);
        if (m_ulEpCnt <= 5000) PostToSo(DSP2SO_TRK1ST2, 0);
    }

    // The marks must be set before the reports are handed to the aiding filter. SBAS bits do not
    // go that way; they went through ProcessSbasBits earlier.
    if (m_bWipeoff) {
        a.m_otFlags.Insert(ZRME_RPT_WIPED);
        b.m_otFlags.Insert(ZRME_RPT_WIPED);
    }
    if (!IsSlave() && !m_bIsSbas) m_pAidFilter->SetChanMeasRpt(a, b);
    u8 known = 0, aligned = 0;
    if (m_bIsGlonass && cfg.m_bGlonassCapable) FeedGlnsWipeoff(&known, &aligned);
    // Known bits ask for a restart with the wipe-off on; a track whose creator did not ask for
    // the wipe-off comes back without it, so it would restart at every report for good.
    if (!m_otCreator.IsMember(ZRDSP_TRK_CF_WIPEOFF)) known = 0;
    CheckAlignment(m_dTimeStampSecs, aligned != 0, known != 0, blocks);
}
