// Tracking object: what one tracking report turns into.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "zrdsp_trk.h"
#include "zrme_srchobj.h"
#include "zrutl_log.h"

// Turns one tracking report into a measurement, data-bit reports and the corrections for the next
// period. ProcessTrackReport calls ProcessTrack, which carries one TrkCycle through fixed steps
// from reading and peak fitting to lock, filter, validity and delivery. The steps share the
// cycle's record, filter output and measurement as well as the object's flags, and later ones rely
// on what earlier ones left there. A refused report or a dying SBAS track leaves the sequence
// early. UpdateAidingMode then decides whether the measured corrections or the aiding solution
// steer the channel, and m_bRestart and m_bWaitToDie tell the state machine what to do next.
double zrdsp_trk_carrier_hz(u8 sv);

namespace {

const double kC = 299792458.0;

// Status 1 is a real peak and 2 a position at the edge. Only status 1 can set usable; the struct
// starts zeroed, so other outcomes stay unusable.
struct FitOut {
    u32 status;
    float pos, peak, width;
    // Two fit-quality metrics, where smaller is better. A vector without a peak keeps the starting
    // values, which lie above both acceptance limits.
    float tarrick, dorvanse;
    bool usable;
};

}  // namespace

// Peak fit of one tap vector with its two metrics.
static FitOut FitVector(ZrDspTrk* d, const u32* v, u32 n, u32 perChip, float ss, float thr, bool strong,
                        bool twenty, u8* skewed) {
    FitOut f = {};
    float none = twenty ? 1.5f : 1.0f;
    f.tarrick = f.dorvanse = none;
    // The position starts at the middle tap, index 3 of 7, as the fit's starting value.
    f.pos = (float)(n / 2);
    float slope = 0.0f;
    f.status = zrdsp_peak_fit(v, n, perChip, &f.pos, &f.peak, &slope);
    f.width = slope;
    if (f.status == 1) {
        f.tarrick = zrdsp_edge_error(v, n, f.pos, f.peak, slope);
        // Only above -147 is the correlation model compared. An error below 0.29 overrules the
        // edge metric with 0.01, which passes either threshold; for weaker signals the model
        // metric is set to 1 and the edge metric decides alone.
        if (ss > -147.0f) {
            float fv[ZRDSP_TRK_TAPS];
            for (u32 i = 0; i < n && i < ZRDSP_TRK_TAPS; ++i) fv[i] = (float)v[i];
            f.dorvanse = zrdsp_corr_model_error(fv, n, f.pos, f.peak, slope);
            if (f.dorvanse < 0.29f) f.tarrick = 0.01f;
        } else {
            f.dorvanse = 1.0f;
        }
        // A strong signal is accepted whatever its metric, but it still needs status 1.
        f.usable = f.tarrick < thr || strong;
    } else if (f.status == 2 && ss > -150.0f && f.pos <= 0.5f) {
        ZR_LOG(119, "PEAK_FIT_INVALID_SKEWED_COR_VEC: PRN%02d fit=%f\n", d->m_ucPrn, (double)f.pos);
        *skewed = 1;
    }
    // Both branches put the limit at 0.15. During the first fix a reasonably strong signal with a
    // worse metric takes its position from interpolation; peak, metrics and usable keep the values
    // of the original fit.
    bool interp = twenty ? 1000.0f * f.tarrick >= 150.0f : f.tarrick >= 0.15f;
    if (f.status == 1 && d->IsFirstFix() && interp && ss > -139.0f) {
        ZR_LOG(119, "Use EL PkDetect PRN %d\n", d->m_ucPrn);
        zrdsp_peak_interp(v, n, perChip, &f.pos);
    } else if (!twenty) {
        ZR_LOG(119, "Do not use EL PkDetect PRN %d\n", d->m_ucPrn);
    }
    return f;
}

// Runs the report through ProcessTrack, lets the aided mode or the forced aiding replace the
// corrections, and sends what is left. A restart skips the replacement, a dying track also skips
// the sending.
void ZrDspTrk::ProcessTrackReport(const ZrMeRspPacket& p) {
    m_bWaitToDie = 0;
    ZrDspTrkRptRec rec;
    memset(&rec, 0, sizeof(rec));
    ZrMeDspFiltOut out;
    // The filter output points at the object's own fail flags, so what is noted through it shows
    // up in the flags Running logs.
    out.m_pFailFlags = &m_otFailFlags;
    ZrMeDspMeas m;
    m.Reset(m_ucSvId);
    ProcessTrack(p, rec, out, m);
    // A report refused as short does not set m_bRestart, so it still goes through UpdateAidingMode
    // and counts as an aided block.
    if (!m_bRestart) {
        UpdateAidingMode(rec, out);
        bool retry = m_pSrchObj->AllowLssRetry();
        // The limit is higher while driving, so the forced aiding takes over at -136 there and at
        // -144 otherwise.
        float limit = m_pAidFilter->GetUserDynamic().m_bDriving ? -136.0f : -144.0f;
        if (!retry && m_bForcePeAiding && (m.m_fSs < limit || m.m_ucQuality == 3)) {
            // The set is cleared first because SendAiding allows one code kind and one frequency
            // kind; corrections already chosen from the report would clash with these.
            m_otTrkAiding.Clear();
            m_otTrkAiding.Set(1, m_otAidUnc.m_fCodeErrDelays);
            m_otTrkAiding.Set(10, m_otAidUnc.m_dDoppler);
            ZR_LOG(119, "Forcing Acquisition range and doppler from PE solution\n");
        }
    }
    if (!m_bWaitToDie) SendAiding();
}

namespace {

// What one report carries from step to step of its processing.
struct TrkCycle {
    // The cycle holds references to its caller's objects, and r is the report inside rec, so
    // filling rec.r updates what the later steps read through r.
    TrkCycle(const ZrMeRspPacket& packet, ZrDspTrkRptRec& record, ZrMeDspFiltOut& output, ZrMeDspMeas& meas)
        : p(packet), rec(record), r(record.r), out(output), m(meas) {}
    const ZrMeRspPacket& p;
    ZrDspTrkRptRec& rec;
    const ZrDspTrkReport& r;
    ZrMeDspFiltOut& out;
    ZrMeDspMeas& m;
    const ZrMeAsicCfg* cfg = nullptr;
    u8 t = 5;
    u16 blocks = 0;
    // Frequencies of the report.
    double chanHz = 0.0, carrier = 0.0;
    // The two channel reports of the data bits.
    ZrMeChanMeasRpt a, b;
    // The filter's input and the creator's test modes.
    ZrMeDspFiltIn in;
    // PrepareMeasurement sets these two, so earlier steps must not rely on them.
    bool test = false, testSig = false;
};

// A new report: no peak-fit result nor aiding yet, the coherent length and the blocks.
void OpenReport(ZrDspTrk& d, TrkCycle& c) {
    c.cfg = &d.m_pAsicCtx->m_rCfg;
    d.m_ulPeakFitValidResult = 0;
    // Corrections left from the previous report are dropped here. If this report is refused,
    // SendAiding then finds the set empty.
    d.m_otTrkAiding.Clear();
    c.t = d.m_otTrkParams.m_aucB[7] ? d.m_otTrkParams.m_aucB[7] : 5;
    c.blocks = d.BlocksPerReport();
    // The flag is copied now because CheckAiding clears it later in the same cycle.
    c.rec.m_bRenewed = d.m_bAidRenewed;
}

// The report's fields read: channel time, block bookkeeping, the words the reader takes,
// strength and the loop frequencies. False when the report is refused.
bool ReadReport(ZrDspTrk& d, TrkCycle& c) {
    const ZrMeRspPacket& p = c.p;
    ZrDspTrkRptRec& rec = c.rec;
    double corr = d.ProcessChanTime(p);
    if (corr < 0.0) {
        ZR_LOG(119,
               "ZrDspTrk::GetParametersFromRspPacket(%d,%d) time correction %.2lg seconds, possible "
               "communication error.\n",
               (int)d.m_cChan, (int)d.m_ucPrn, corr);
        // A negative time correction means the channel time cannot be trusted, so the track is
        // restarted instead of just losing one report.
        d.m_bRestart = 1;
        return false;
    }
    // The level counts 10 ms GLONASS symbols still in store. A wiped-off block is 20 ms long and
    // uses two, so 50 blocks take 100 off the level; FeedGlnsWipeoff fills it up again.
    d.m_ucWipeoffLevel = (u8)(d.m_ucWipeoffLevel - (d.m_bWipeoff ? 2 * c.blocks : c.blocks));
    ++d.m_ulBlockCnt;
    bool waiver = d.m_bAidRenewed && fabs(d.m_fHsDf) > 0.5;
    // An unset delay count falls back to 7.
    u8 progDelays = d.m_ucM3Dlys ? d.m_ucM3Dlys : 7;
    u32 rc = zrdsp_trk_parse(p, *c.cfg, c.blocks, progDelays, d.m_bIsSbas, waiver, d.m_otPhase, rec.r);
    if (rc == ZRDSP_TRK_DELAY_MISMATCH) {
        ZR_LOG(119,
               "ZrDspTrk::GetParametersFromRspPacket(%d,%d) delays %d  m3delays %d (!= %d) 0x%08lx 0x%08lx "
               "0x%08lx\n",
               (int)d.m_cChan, (int)d.m_ucPrn, (int)(2 * p.GetTrkRptW2Bits21To22() + 1), (int)progDelays,
               (int)progDelays, (unsigned long)p.GetWord(2), (unsigned long)p.GetWord(3),
               (unsigned long)p.GetWord(4));
        // A different number of delays means that the channel does not run the program it was
        // given, which another report would not cure. The two refusals below only add to the
        // missing count.
        d.m_bRestart = 1;
        return false;
    }
    if (rc == ZRDSP_TRK_BAD_MAGS) {
        ZR_LOG(119, "ZrDspTrk::GetParametersFromRspPacket(%d,%d) magnitude words for %u blocks refused\n",
               (int)d.m_cChan, (int)d.m_ucPrn, (unsigned)c.blocks);
        // The count is raised here because a refused report does not reach
        // CountMissingMeasurement.
        ++d.m_usNoMeasCnt;
        return false;
    }
    if (rc == ZRDSP_TRK_SHORT) {
        // A report shorter than its own fields announce carries nothing usable.
        ZR_LOG(119, "ZrDspTrk::GetParametersFromRspPacket(%d,%d) short report %u < %u words\n",
               (int)d.m_cChan, (int)d.m_ucPrn, (unsigned)p.GetNumWords(), (unsigned)rec.r.m_usWordsNeeded);
        ++d.m_usNoMeasCnt;
        return false;
    }
    const ZrDspTrkReport& r = rec.r;
    const u8 t = c.t;
    float snr = d.GetM3Snr((float)r.m_ulMagnitude, t, (u16)(d.m_usRptPeriodMs / t), d.m_otTrkParams.m_aucB[8],
                           r.m_bHalfLong, true);
    // The ratio is rounded down to steps of 1/256 and never goes below one step, which keeps the
    // logarithm below finite when there is no signal.
    snr = floorf(snr * 256.0f) / 256.0f;
    if (snr < 1.0f / 256.0f) snr = 1.0f / 256.0f;
    rec.m_fSnr = snr;
    // The coherent gain is taken out again: a ratio of 100 at 5 ms gives 20 - 140 - 7, about -127.
    rec.m_fSs = (float)(10.0 * log10((double)snr) - 140.0 - 10.0 * log10((double)t));
    ZR_LOG(119,
           "Trk params PRN%d: snr [%.1f], SS:%.1f, eramCoh:%d, ncoh:%hu, mag:%lu, copcohHsspwr:%d, bHL:%c\n",
           d.m_ucPrn, (double)snr, (double)rec.m_fSs, (int)t, (unsigned short)(d.m_usRptPeriodMs / t),
           (unsigned long)r.m_ulMagnitude, (int)d.m_otTrkParams.m_aucB[8], r.m_bHalfLong ? 'T' : 'F');
    c.chanHz = d.CarrierIncToFreq(d.m_ulCarrierInc);
    c.carrier = zrdsp_trk_carrier_hz(d.m_ucSvId);
    const double chanHz = c.chanHz, carrier = c.carrier;
    // The loop frequencies are in cycles per coherent interval, relative to the channel's carrier.
    // At 5 ms a value of 0.01 is 2 Hz.
    double fllHz = r.m_fFllFreq * 1000.0 / t + chanHz, hssHz = r.m_fHssFreq * 1000.0 / t + chanHz;
    double fllPpb = fllHz / carrier * 1e9, hssPpb = hssHz / carrier * 1e9;
    // On a weak signal the two frequency estimates must agree within 30 ppb, about 47 Hz at
    // 1575.42 MHz. Otherwise BuildDspMeas leaves the Doppler flag out.
    if (!r.m_bWild && rec.m_fSs < -140.0f && fabs(fllPpb - hssPpb) > 30.0) rec.m_bIgnored = 1;
    ZR_LOG(119,
           "VG Chan %02u PRN %02u> SS: %.3f AcqHz: %.5f FLLHz: %.5f FLLEst(ppb): %.5f BlkEstHz:  %.5f "
           "BlkEstPpb: %.5f %s\n",
           (unsigned)d.m_cChan, (unsigned)d.m_ucPrn, (double)rec.m_fSs, chanHz, fllHz, fllPpb, hssHz, hssPpb,
           rec.m_bIgnored ? "IGNORED" : "OK");
    return true;
}

// The fail flags record whether the report came on channel field 0.
void RecordChannelField(ZrDspTrk& d, const TrkCycle& c) {
    zrdsp_set_pair_update(d.m_otFailFlags, ZRDSP_TRK_FF_CHAN, c.p.GetChannel() == 0);
}

// The fit taken when neither vector gave a usable one: the factory test's free pass, or for
// a report without the least-squares bit the edge or centre position with no metrics.
void TakeNoUsableFit(ZrDspTrk& d, TrkCycle& c, const FitOut& f5, const FitOut& f20, u32 taps, float thr) {
    ZrDspTrkRptRec& rec = c.rec;
    // In the test signal mode the 5 ms fit is taken as valid whatever its metrics, provided the
    // signal is stronger than -130.
    if (d.m_pAidFilter->IsTestSignalMode() && rec.m_fSs > -130.0f) {
        ZR_LOG(119, "FactoryTestFreePass1\n");
        rec.m_ulValidity = 1;
        rec.m_fFitPos = f5.pos;
        rec.m_fTarrick = f5.tarrick;
        rec.m_fDorvanse = f5.dorvanse;
    } else if (!c.r.m_bLss) {
        if (f20.status == 2 || f5.status == 2) {
            // Validity 2 is an edge position, which still yields a code phase and a correction of
            // kind 5. Validity 4 is the bare centre, which yields neither.
            rec.m_ulValidity = 2;
            rec.m_fFitPos = f20.status == 2 ? f20.pos : f5.pos;
        } else {
            rec.m_ulValidity = 4;
            rec.m_fFitPos = (float)(taps / 2);
        }
        rec.m_fTarrick = rec.m_fDorvanse = 1.0f;
        ZR_LOG(119, "PkFitBadHss %2d %10.3f %4.1f TarMet1 %8.5f TarMet2 %8.5f MaxTarMet %8.5f\n", d.m_ucPrn,
               (double)rec.m_fFitPos, (double)rec.m_fSs, (double)f5.tarrick, (double)f20.tarrick,
               (double)thr);
    }
}

// Both tap vectors fitted and one result chosen; both fits go in the correlation-vector
// record and the vectors into the multi-second containers.
void FitPeaks(ZrDspTrk& d, TrkCycle& c) {
    ZrDspTrkRptRec& rec = c.rec;
    const ZrDspTrkReport& r = c.r;
    rec.m_fTarrick = rec.m_fDorvanse = 1.0f;
    // The report's own delay count is limited to the size of the tap arrays.
    u32 taps = r.m_ucDelays > (u32)ZRDSP_TRK_TAPS ? (u32)ZRDSP_TRK_TAPS : (u32)r.m_ucDelays;
    rec.m_fFitPos = (float)(taps / 2);
    // Two taps or fewer cannot show a peak. The record then stays at the centre position with
    // validity 0.
    if (taps <= 2) return;
    float thr = d.IsFirstFix() ? 0.6f : 0.3f;
    bool strong = rec.m_fSs > -126.5f;
    u32 perChip = d.m_bFineCodeRes ? 5 : 2;
    FitOut f5 = FitVector(&d, r.m_aul5ms, taps, perChip, rec.m_fSs, thr, strong, false, &rec.m_bSkewed);
    FitOut f20 = FitVector(&d, r.m_aul20ms, taps, perChip, rec.m_fSs, thr, strong, true, &rec.m_bSkewed);
    const FitOut* take = nullptr;
    // The 20 ms fit is preferred unless the 5 ms peak is higher by 25000 or more: 80000 against
    // 100000 still takes the 20 ms fit, 75000 does not. With only one usable fit, that one is
    // taken.
    if (f20.usable && (f20.peak > f5.peak - 25000.0f || !f5.usable))
        take = &f20;
    else if (f5.usable)
        take = &f5;
    if (take) {
        rec.m_ulValidity = 1;
        d.m_ulPeakFitValidResult = 1;
        rec.m_fFitPos = take->pos;
        rec.m_fTarrick = take->tarrick;
        rec.m_fDorvanse = take->dorvanse;
    } else {
        TakeNoUsableFit(d, c, f5, f20, taps, thr);
    }
    d.m_otCorrVecRec.StoreSlotValues(r.m_bHalfLong ? 2 : 1, 1, 1000.0f * f5.tarrick, f5.pos, f5.peak,
                                     f5.width);
    d.m_otCorrVecRec.StoreSlotValues(r.m_bHalfLong ? 2 : 1, 2, 1000.0f * f20.tarrick, f20.pos, f20.peak,
                                     f20.width);
    // Only the multi-second validity of non-SBAS signals reads the containers, and only
    // times the chip counter can give.
    double ts = floor(d.m_dTimeStampSecs);
    // The range test comes before the conversion to u32, and a NaN time fails it too. Vectors with
    // another tap count than the containers' are left out.
    if (!d.m_bIsSbas && taps == d.m_otCv2.Taps() && ts >= 0.0 && ts < 4294967295.0) {
        u32 sec = (u32)ts;
        d.m_otCv2.Add(r.m_aul5ms, taps, sec);
        d.m_otCv32.Add(r.m_aul20ms, taps, sec);
    }
}

// The aiding's uncertainty checked against the Doppler, aided mode left on a good HSS fit,
// and a renewed aiding's empty measurement and cleared code corrections.
void CheckAiding(ZrDspTrk& d, const TrkCycle& c) {
    double doppler = c.chanHz / c.carrier;
    // This has to run before the window check, the least-squares reset and the aided-mode
    // decisions, which all read m_otAidUnc.
    d.CheckAidingUnc(d.m_dTimeStampSecs, doppler);
    if (d.m_bAidedMode && c.r.m_bHssValid && c.rec.m_ulValidity == 1) {
        d.m_bAidedMode = 0;
        ZR_LOG(119, "PRN%02dTrackAidingModeRecovered due to good HSS after %03d blocks LMS %.9f\n", d.m_ucPrn,
               (int)d.m_usAidedBlocks, d.m_dTimeStampSecs * 1000.0);
    }
    if (d.m_bAidRenewed) {
        if (!d.m_bIsGlonass) d.ReportEmptyMeas();
        // After renewed aiding the old code corrections no longer describe what the channel has
        // applied, so the history SendAiding uses starts again from zero.
        d.m_fLastCodeCorr = d.m_fPrevCodeCorr = 0.0f;
        d.m_bAidRenewed = 0;
    }
}

// The two channel reports opened and the SBAS data bits decoded. False when a weak SBAS
// signal ends the track.
bool HandleDataBits(ZrDspTrk& d, TrkCycle& c) {
    ZrMeChanMeasRpt& a = c.a;
    ZrMeChanMeasRpt& b = c.b;
    a.m_ucChan = b.m_ucChan = (u8)d.m_cChan;
    a.m_usSvId = b.m_usSvId = d.m_ucSvId;
    a.m_ulEpochCnt = b.m_ulEpochCnt = d.m_ulEpCnt;
    a.m_ulSysCnt = b.m_ulSysCnt = d.m_ulSysCnt;
    a.m_dTimeStampSecs = b.m_dTimeStampSecs = d.m_dTimeStampSecs;
    a.m_otFlags.Insert(ZRME_RPT_A);
    // Other signals and SBAS reports without bit words pass on unchanged, and they neither raise
    // nor reset the weak count.
    if (!d.m_bIsSbas || !c.r.m_aucKindWords[ZRDSP_TRK_PBT]) return true;
    if (c.rec.m_fSs <= -137.0f) {
        ++d.m_ucWaasLowCnt;
        // The fifth weak report in a row ends the track; the first four are still decoded. One
        // stronger report with bit words resets the count.
        if (d.m_ucWaasLowCnt > 4) {
            zrdsp_set_pair_update(d.m_otFailFlags, ZRDSP_TRK_FF_SBAS_WEAK, true);
            ZR_LOG(119, "ProcessTrack killing track because m_ucWaasLowCnt = %u > 4\n",
                   (unsigned)d.m_ucWaasLowCnt);
            d.m_bWaitToDie = 1;
            return false;
        }
    } else {
        d.m_ucWaasLowCnt = 0;
    }
    if (d.m_pSbasFilt) d.ProcessSbasBits(c.rec, a);
    return true;
}

// The loops' lock decisions, the bits handed to the channel reports and a re-initialised
// loop told to the chip.
void DetectLock(ZrDspTrk& d, TrkCycle& c) {
    ZrDspTrkRptRec& rec = c.rec;
    d.m_bTrigSeen = 1;
    ZrDspTrkLockIn li;
    li.ss = rec.m_fSs;
    li.fllMinSs = d.m_bIsSbas ? -143.0f : -147.0f;
    li.pllMinSs = li.fllMinSs;
    li.tolerance = 0.05f;
    // The lock result feeds the bit handover here and the filter input and measurement later, so
    // it has to be known before any of them.
    rec.m_otLock = zrdsp_trk_lock(c.r, li, d.m_otLock);
    zrdsp_trk_bit_handover(c.r, rec.m_fSs, rec.m_otLock, c.a, c.b);
    // When the lock logic restarts a loop, the chip must be told as well, or its loop would carry
    // on from the old state.
    if (rec.m_otLock.pllReinit || rec.m_otLock.fllReinit) {
        ZrMeCmdMsg13 cmd(rec.m_otLock.pllReinit, rec.m_otLock.fllReinit, *d.m_pAsicCtx);
        cmd.Send((u8)d.m_cChan);
    }
}

// The filter's input and the DSP measurement.
void PrepareMeasurement(ZrDspTrk& d, TrkCycle& c) {
    // Both calls read the lock result and the peak fit, so this step must follow DetectLock and
    // FitPeaks.
    d.FillFilterInput(c.rec, c.in);
    d.BuildDspMeas(c.rec, c.m);
    c.test = d.m_otCreator.IsMember(ZRDSP_TRK_CF_TEST);
    c.testSig = d.m_pAidFilter->IsTestSignalMode();
}

// A precise aiding window that the measured code phase misses by more than 3.33 us takes
// the measurement's code, Doppler and carrier and ends the track.
void CheckAgainstAidingWindow(ZrDspTrk& d, TrkCycle& c) {
    const ZrMeAcqWindow& w = d.m_otAidUnc.m_otWin;
    // The two times should cancel to whole milliseconds. The remainder is folded to half a
    // millisecond on either side, so 0.9998 ms counts as -0.2 us and passes.
    double rr = fmod(d.m_dTimeStampSecs + w.m_dTrigTimeSec, 0.001);
    if (rr > 0.0005) rr -= 0.001;
    if (rr <= -0.0005) rr += 0.001;
    bool precise = w.m_dCodeUncSec < 1e-6 && w.m_dDopplerUnc < 1e-7;
    // The miss only counts when the window is tighter than 1 us and 100 ppb. The limit of 3.33 us
    // is about 3.4 chips at 1.023 Mchip/s.
    if (!c.testSig && d.m_otAidUnc.m_bGood && precise && fabs(rr) > 3.33e-6) {
        c.m.m_otFlags.Remove(ZRME_DSP_PK);
        c.m.m_otFlags.Remove(ZRME_DSP_DOP);
        c.m.m_otFlags.Remove(ZRME_DSP_CP);
        d.m_bWaitToDie = 1;
    }
}

// An aided least-squares report restarts the least-squares tracker from the aiding window,
// or from the measurement when the aiding cannot serve.
void ResetLssWhenAided(ZrDspTrk& d, const TrkCycle& c) {
    if (!c.r.m_bLss || !d.m_bAidedMode) return;
    const ZrMeAcqWindow& w = d.m_otAidUnc.m_otWin;
    double rng, rate;
    if (!c.testSig && d.m_otAidUnc.m_bGood) {
        // The window's time has the opposite sign to the time stamp, hence the minus here and the
        // plus in the fallback. The range is in milliseconds, the rate in m/s: a Doppler of 1e-6
        // gives about -300.
        rng = -1000.0 * w.m_dTrigTimeSec;
        rate = w.m_dDoppler * -kC;
    } else {
        rng = 1000.0 * d.m_dTimeStampSecs;
        rate = -c.chanHz * (kC / c.carrier);
    }
    d.m_otDspFilt.ResetLss(zrdsp_fraction32_u32(rng), rate, d.m_dTimeStampSecs);
    ZR_LOG(119, "PRN%02dResetLSS  Range(m)=%f, RangeRate(m/s)=%f\n", d.m_ucPrn,
           (rng - floor(rng)) * kC * 0.001, rate);
}

// The DSP filter on the report, outside the creator's test mode, and what its output asks.
void RunFilter(ZrDspTrk& d, TrkCycle& c) {
    // In test mode the filter output stays as it was created; SetNextAiding then uses
    // ApplySlaveAiding.
    if (c.test) return;
    d.m_otDspFilt.Run(c.m, c.in, c.out, d.m_bWipeoff);
    if (c.out.m_bLssPeakFitGood) {
        d.m_ulPeakFitValidResult = 6;
        ZR_LOG(119, "m_otPeakFitValidResult = PEAK_FIT_OK_BY_LSS;\n");
    }
    // Both checks follow the filter run. The first may strip the measurement, the second gives the
    // smoother a new starting point for the next report.
    CheckAgainstAidingWindow(d, c);
    ResetLssWhenAided(d, c);
    if (c.out.m_otFlags.IsMember(ZRME_DFO_PROG_UPDATE))
        d.SendProgramUpdate(c.out.m_fAccMs, c.out.m_ucAccMult);
}

// Code and rate corrections for the next period, outside aided mode.
void SetNextAiding(ZrDspTrk& d, const TrkCycle& c) {
    // In aided mode UpdateAidingMode supplies the corrections.
    if (d.m_bAidedMode) return;
    const ZrDspTrkRptRec& rec = c.rec;
    const ZrDspTrkReport& r = c.r;
    // The least-squares code error is used only when the HSS result is not valid; with a valid one
    // the peak position below steers the code, so just one code kind gets set.
    if (!r.m_bHssValid && c.out.m_otFlags.IsMember(ZRME_DFO_CODE_ERR)) {
        d.m_otTrkAiding.Set(4, c.out.m_fCodeErr);
    } else if (r.m_bHssValid && !c.test) {
        // With fine resolution the position is counted from the first tap and must be centred: 3.4
        // of 7 taps is an error of 0.4. Errors up to 0.01 are ignored.
        double e = rec.m_fFitPos - (d.m_bFineCodeRes ? (double)(r.m_ucDelays / 2) : 0.0);
        if (fabs(e) > 0.01) {
            if (rec.m_ulValidity == 1)
                d.m_otTrkAiding.Set(d.m_bIsSbas ? 2 : 3, e);
            else if (rec.m_ulValidity == 2)
                d.m_otTrkAiding.Set(5, e);
        }
    }
    // Dividing by the speed of light turns the range rate in m/s into the relative Doppler that
    // SendAiding expects.
    if (!c.test && c.out.m_otFlags.IsMember(ZRME_DFO_RATE_CORR))
        d.m_otTrkAiding.Set(8, c.out.m_fRngRateCorr / kC);
    else if (c.test)
        d.ApplySlaveAiding();
}

// Non-SBAS signals: the multi-second correlation-vector validity may reject the measurement,
// set its multipath indicator, end the forced PE aiding or override a least-squares code phase.
void CheckMultiSecondValidity(ZrDspTrk& d, TrkCycle& c) {
    if (d.m_bIsSbas) return;
    const ZrDspTrkRptRec& rec = c.rec;
    const ZrDspTrkReport& r = c.r;
    ZrMeDspMeas& m = c.m;
    // Deep sums only while the receiver has stood still: motion smears them.
    bool dyn = d.m_pAidFilter->IsStaticCapable();
    ZrDspCorrvecValidity v = zrdsp_cv_multisecond(d.m_otCv32, rec.m_fSs, dyn, c.testSig, "20 ms", d.m_ucSvId);
    // The 20 ms sums are asked first, and the 5 ms sums decide only when those do not give
    // validity 1.
    if (v.m_ulValidity != 1) {
        v = zrdsp_cv_multisecond(d.m_otCv2, rec.m_fSs, dyn, c.testSig, "5 ms", d.m_ucSvId);
        ZR_LOG(119, "USED_5MS_CORRVEC\n");
    }
    bool ff = d.GetMsecStatus();
    // The millisecond status turns an undecided 0 into an accept, but it does not overrule any
    // other verdict.
    if (ff && v.m_ulValidity == 0) v.m_ulValidity = 1;
    ZR_LOG(119, "MSECVALIDITY PRN%02d %d %s\n", d.m_ucPrn, (int)v.m_ulValidity, ff ? "FF" : "notff");
    if (v.m_ulValidity != 1) {
        m.m_otFlags.Remove(ZRME_DSP_PK);
        m.m_otFlags.Remove(ZRME_DSP_DOP);
        m.m_otFlags.Remove(ZRME_DSP_CP);
        ZR_LOG(119, "PRN%02d Multi-Sec corvec used to reject measurement\n", d.m_ucPrn);
    }
    if (v.m_ulMpInd) m.m_ucQuality = (u8)v.m_ulMpInd;
    if (r.m_bHssValid && v.m_fLsErr < 0.04f) d.m_bForcePeAiding = 0;
    // Here the least-squares phase gives way to the peak position, if the shape over several
    // seconds is very clean and the checks so far have left the code phase in place.
    if (!r.m_bHssValid && rec.m_ulValidity == 1 && rec.m_fSs > -151.0f && v.m_fLsErr < 0.06f &&
        m.m_otFlags.IsMember(ZRME_DSP_PK)) {
        float lssFit = m.m_fCodeOffsetSec;
        double pos = rec.m_fFitPos - (d.m_bFineCodeRes ? (double)(r.m_ucDelays / 2) : 0.0);
        m.m_fCodeOffsetSec = (float)(pos / d.GetCodeUnitsPerSec());
        float amp = sqrtf(rec.m_fSnr);
        // The uncertainty shrinks with amplitude: a ratio of 100 gives amplitude 10 and 0.027 code
        // units. At amplitude 2 or below the earlier value stays.
        if (amp > 2.0f) m.m_fCodeUncSec = (float)(0.2728 / (d.GetCodeUnitsPerSec() * (double)amp));
        ZR_LOG(119, "PRN%02dPeakFitOverridden by HSS/Multi-Sec CV, fit=%f SS=%f (LSS fit was %f)\n",
               d.m_ucPrn, (double)rec.m_fFitPos, (double)rec.m_fSs, (double)lssFit);
    }
}

// The correlation-vector record stamped, written to the binary log and cleared.
void WriteCorrVecRecord(ZrDspTrk& d) {
    // The stamp must be in place before the record is written, and the Init afterwards empties it
    // for the next report's fits.
    d.m_otCorrVecRec.m_ulUser = d.m_ulEpCnt;
    d.m_otCorrVecRec.WriteSlog();
    d.m_otCorrVecRec.Init(d.m_ucSvId, (u8)d.m_cChan);
}

// A report without code phase or Doppler: an HSS report may send the track to aided mode,
// the missing-measurement count may too, and at 61 restarts the track.
void CountMissingMeasurement(ZrDspTrk& d, TrkCycle& c) {
    bool hasPk = c.m.m_otFlags.IsMember(ZRME_DSP_PK), hasDop = c.m.m_otFlags.IsMember(ZRME_DSP_DOP);
    if (c.r.m_bHssValid && !hasPk) {
        if (d.m_otAidUnc.m_bGood) {
            ZR_LOG(119, "HSS did not produce a valid measurement - going to aided mode\n");
            // Despite its name, this flag is what makes UpdateAidingMode enter the aided mode.
            c.out.m_otFlags.Insert(ZRME_DFO_END_AIDING);
        } else {
            ZR_LOG(119,
                   "HSS did not produce a valid measurement but aiding not good enough - ignoring "
                   "measurement\n");
        }
    }
    if (hasPk && hasDop) {
        d.m_usNoMeasCnt = 0;
        return;
    }
    // Code phase and Doppler are both required; a report with only one of them counts as missing.
    ++d.m_usNoMeasCnt;
    ZR_LOG(119, "PRN%02d No track Measurements, count =%d\n", d.m_ucPrn, (int)d.m_usNoMeasCnt);
    if (d.m_usNoMeasCnt > 8) {
        ZR_LOG(119, "PRN%02d Too many consectutive missing measurements, entering track aided mode \n",
               d.m_ucPrn);
        // The rate correction flag has to go as well. UpdateAidingMode would otherwise take it,
        // together with a code error, for a recovered least-squares tracker and leave the aided
        // mode at once.
        c.out.m_otFlags.Remove(ZRME_DFO_RATE_CORR);
        c.out.m_otFlags.Insert(ZRME_DFO_END_AIDING);
    }
    if (d.m_usNoMeasCnt >= 61) {
        d.m_bRestart = 1;
        d.m_usNoMeasCnt = 0;
    }
}

// A measurement with any flag: its last validity rules, window flags, epoch and time, then
// delivered, with energy found and the first-track post.
void DeliverMeasurement(ZrDspTrk& d, TrkCycle& c) {
    ZrMeDspMeas& m = c.m;
    if (!m.m_otFlags.IsNotEmpty()) return;
    // In aided mode, or below -163, the measurement still goes out but without code phase, Doppler
    // and carrier phase.
    if (d.m_bAidedMode || c.rec.m_fSs < -163.0f) {
        m.m_otFlags.Remove(ZRME_DSP_PK);
        m.m_otFlags.Remove(ZRME_DSP_DOP);
        m.m_otFlags.Remove(ZRME_DSP_CP);
    }
    if (d.m_bIsSbas) {
        // SBAS gets a fixed Doppler uncertainty of 20 ppb unless the creator set the HIGH flag.
        if (!d.m_otCreator.IsMember(ZRDSP_TRK_CF_HIGH)) m.m_dDopplerUnc = 2e-8;
        if (c.a.m_otFlags.IsMember(ZRME_RPT_UNRELIABLE) && c.r.m_aucKindWords[ZRDSP_TRK_PBT]) {
            m.m_otFlags.Remove(ZRME_DSP_PK);
            m.m_otFlags.Remove(ZRME_DSP_DOP);
            m.m_otFlags.Remove(ZRME_DSP_CP);
            ZR_LOG(119, "PRN%02d Invalidating SBAS measurement due to bad bits\n", d.m_ucPrn);
        }
    }
    m.m_otFlags.Insert(ZRME_DSP_BL);
    if (d.m_bWinFlag1)
        m.m_otFlags.Insert(ZRME_DSP_BM);
    else
        m.m_otFlags.Remove(ZRME_DSP_BM);
    // FillFilterInput clears this window flag after 180 least-squares reports in a row, so it can
    // drop out during a track.
    if (d.m_bWinFlag3)
        m.m_otFlags.Insert(ZRME_DSP_NAV);
    else
        m.m_otFlags.Remove(ZRME_DSP_NAV);
    m.m_ulEpochCnt = d.m_ulEpCnt;
    m.m_ulEpochAux = d.m_ulSysCnt;
    m.m_otFlags.Insert(ZRME_DSP_EP);
    m.m_dTimeSec = d.m_dTimeStampSecs;
    m.m_otFlags.Insert(ZRME_DSP_TMT);
    if (d.m_bWipeoff) m.m_otFlags.Insert(ZRME_DSP_GLNS_TM);
    d.DeliverDspMeas(m);
    if (!d.IsSlave()) d.ReportEnergyFound(c.rec.m_fSs >= -147.0f ? 1 : 0);
    // The epoch count moves by 10 per 10 ms bit, so the post is repeated for measurements up to a
    // count of 5000, or 5 s.
    if (d.m_ulEpCnt <= 5000) d.PostToSo(DSP2SO_TRK1ST2, 0);
}

// The channel reports handed to the measurement manager, the GLONASS wipe-off fed and the
// measurement time checked for alignment.
void HandOverReports(ZrDspTrk& d, TrkCycle& c) {
    if (d.m_bWipeoff) {
        c.a.m_otFlags.Insert(ZRME_RPT_WIPED);
        c.b.m_otFlags.Insert(ZRME_RPT_WIPED);
    }
    // SBAS reports are left out because ProcessSbasBits hands over its own decoded pair.
    if (!d.IsSlave() && !d.m_bIsSbas) d.m_pAidFilter->SetChanMeasRpt(c.a, c.b);
    u8 known = 0, aligned = 0;
    // The wipe-off data is requested for each GLONASS report on capable chips, even with the
    // wipe-off off, because the alignment check needs the answer.
    if (d.m_bIsGlonass && c.cfg->m_bGlonassCapable) d.FeedGlnsWipeoff(&known, &aligned);
    // Known bits ask for a restart with the wipe-off on; a track whose creator did not ask for
    // the wipe-off comes back without it, so it would restart at every report for good.
    if (!d.m_otCreator.IsMember(ZRDSP_TRK_CF_WIPEOFF)) known = 0;
    d.CheckAlignment(d.m_dTimeStampSecs, aligned != 0, known != 0, c.blocks);
}

}  // namespace

void ZrDspTrk::ProcessTrack(const ZrMeRspPacket& p, ZrDspTrkRptRec& rec, ZrMeDspFiltOut& out,
                            ZrMeDspMeas& m) {
    TrkCycle c(p, rec, out, m);
    OpenReport(*this, c);
    // A refused report ends here, before the lock state, the peak containers or the filter are
    // touched.
    if (!ReadReport(*this, c)) return;
    RecordChannelField(*this, c);
    FitPeaks(*this, c);
    CheckAiding(*this, c);
    if (!HandleDataBits(*this, c)) return;
    DetectLock(*this, c);
    PrepareMeasurement(*this, c);
    RunFilter(*this, c);
    SetNextAiding(*this, c);
    CheckMultiSecondValidity(*this, c);
    WriteCorrVecRecord(*this);
    // Counting comes after the multi-second check and before delivery. A measurement rejected by
    // the check counts as missing, one stripped at delivery for aided mode or low strength does
    // not.
    CountMissingMeasurement(*this, c);
    DeliverMeasurement(*this, c);
    HandOverReports(*this, c);
}

void ZrDspTrk::ProcessSbasBits(const ZrDspTrkRptRec& rec, const ZrMeChanMeasRpt& a) {
    const ZrDspTrkReport& r = rec.r;
    bool first = m_ucSbasBlockCnt == 0;
    // The counter stops at 255. If it wrapped to 0, the decoder would be told to start afresh in
    // the middle of the stream.
    if (m_ucSbasBlockCnt < 255) ++m_ucSbasBlockCnt;
    // One symbol per block; the decoder holds at most 250 bits, so a report that announces
    // more symbols than its words carry, or than the decoder takes, is cut to what fits.
    u32 symbols = BlocksPerReport();
    if (symbols > 32u * r.m_aucKindWords[ZRDSP_TRK_PBT]) symbols = 32u * r.m_aucKindWords[ZRDSP_TRK_PBT];
    if (symbols > 2u * ZRME_VITERBI_MAX_BITS) symbols = 2u * ZRME_VITERBI_MAX_BITS;
    // Two symbols make one bit, so an odd symbol at the end is dropped.
    symbols &= ~1u;
    u32 words[ZRDSP_TRK_MAX_WORDS];
    // The decoder works on a copy, and the same words are read below as the decoded bits; the
    // report's own symbols stay unchanged.
    memcpy(words, r.m_aaulBits[ZRDSP_TRK_PBT], sizeof(words));
    u16 errors = zrme_viterbi_decode_bits(symbols, words, first, m_otViterbi);
    u32 bits = symbols / 2;
    bool timingFound = false;
    // Fewer than 5 errors once is enough to accept the bit timing. Until then each report passes
    // its error count on, limited to 255.
    if (!m_bGotSbasBitTiming && errors < 5) m_bGotSbasBitTiming = timingFound = true;
    ZR_LOG(119, "WAASDATA%d:usBitErrors %hu,WaasBlockCnt:%d,GotSbasBitTiming:%s,GoodAidBit:%s\n",
           (int)m_ucPrn, errors, (int)m_ucSbasBlockCnt, m_bGotSbasBitTiming ? "true" : "false",
           GoodAidBit ? "true" : "false");
    if (timingFound)
        ReportViterbi(0);
    else if (!m_bGotSbasBitTiming)
        ReportViterbi(errors > 255 ? 255 : (u8)errors);
    // The first five reports are decoded to bring the decoder and the timing into step, but no
    // bits are delivered from them.
    if (m_ucSbasBlockCnt < 6) return;
    ZrMeChanMeasRpt c;
    c.m_ucChan = a.m_ucChan;
    c.m_usSvId = a.m_usSvId;
    c.m_ulEpochCnt = a.m_ulEpochCnt;
    c.m_ulSysCnt = a.m_ulSysCnt;
    c.m_dTimeStampSecs = a.m_dTimeStampSecs;
    c.m_ucNumBits = (u8)bits;
    for (u32 k = 0; k < ZRME_RPT_WORDS; ++k) c.m_aulBits[k] = words[k];
    if (errors >= 6) c.m_otFlags.Insert(ZRME_RPT_UNRELIABLE);
    // Bits are dropped at an error rate of 20 percent: 250 bits with 50 errors are not delivered.
    // From 6 errors up to that limit they go out marked unreliable.
    if (IsSlave() || 10u * errors >= 2u * bits) return;
    m_pAidFilter->SetChanMeasRpt(a, c);
    if (m_pAidFilter->IsWaasGeoNavMsg(m_ucSvId)) {
        m_dWaasEphDecSecs = m_dTimeStampSecs;
        ZR_LOG(119, "WAASEphDec%d %lf\n", (int)m_ucPrn, m_dWaasEphDecSecs);
    }
}

void ZrDspTrk::FillFilterInput(const ZrDspTrkRptRec& rec, ZrMeDspFiltIn& in) {
    const ZrDspTrkReport& r = rec.r;
    u8 t = m_otTrkParams.m_aucB[7] ? m_otTrkParams.m_aucB[7] : 5;
    in.m_bHalfLong = r.m_bHalfLong;
    in.m_dTime = m_dTimeStampSecs;
    in.m_fSnr = rec.m_fSnr;
    in.m_fAmp = sqrtf(rec.m_fSnr);
    in.m_fChanFreqHz = (float)CarrierIncToFreq(m_ulCarrierInc);
    in.m_fHssFreqHz = r.m_fHssFreq * 1000.0f / t;
    in.m_dRefCarrCycles = m_dCodePhaseAcc;
    in.m_dCarrAcc = m_otPhase.m_dPllAcc;
    in.m_fSqCvModErr = rec.m_fTarrick;
    in.m_bReacqNotLimited = !m_pSrchObj->IsReacqLimited();
    in.m_bDataWipe = 0;
    in.m_bPllLock = !rec.m_otLock.pllUnlock;
    // A report that lost its signal part of the way through gives the filter no peak fit: it
    // keeps neither code phase nor Doppler, and the smoother starts again from a clean one.
    if (rec.m_ulValidity == 1 && !rec.m_otLock.sigLost) in.m_otFlags.Insert(ZRME_DFI_PEAK_FIT);
    if (rec.m_otLock.sigLost)
        ZR_LOG(119,
               "PRN%02d signal lost during the report (LowMagCnt %d of %d blocks, SS %.1f), no peak fit\n",
               m_ucPrn, (int)r.m_ucPllLowMag, (int)r.m_usBlocks, (double)rec.m_fSs);
    if (!rec.m_otLock.fllUnlock) in.m_otFlags.Insert(ZRME_DFI_FLL_LOCK);
    ZrUtlSet96 none;
    // Without the least-squares bit the early, late and prompt inputs are zeroed and the run of
    // such reports is broken, so the 180 count starts again.
    if (!r.m_bLss) {
        m_usLssCnt = 0;
        m_pAidFilter->GetMeCurrAcqWindow(m_ucSvId, in.m_otWin, 1000.0 * m_dTimeStampSecs, none);
        in.m_otFlags.Remove(ZRME_DFI_LSS);
        in.m_lLateMinusEarly = in.m_lLowMinusHigh = 0;
        in.m_ulPrompt = 0;
        in.m_ucCoh = 0;
        return;
    }
    if (m_usLssCnt < 0xFFFF) ++m_usLssCnt;
    if (m_usLssCnt > 180) m_bWinFlag3 = 0;
    in.m_otFlags.Insert(ZRME_DFI_LSS);
    ZrUtlSet96 force;
    force.Insert(0);
    // A window forced from aiding is tried first, and only success sets the window flag and resets
    // the no-aid counter. The fallback still fills the window, but without the flag.
    if (m_pAidFilter->GetMeCurrAcqWindow(m_ucSvId, in.m_otWin, 1000.0 * m_dTimeStampSecs, force)) {
        in.m_otFlags.Insert(ZRME_DFI_WINDOW);
        m_otDspFilt.m_otLssTrk.m_ulNoAidYet = 0;
        ZR_LOG(119, "DH %02u> GetMeCurrAcqWindow FORCE_ACQ_WIN_BASED_ON_AIDING succeeded\n",
               (unsigned)m_cChan);
    } else {
        in.m_otFlags.Remove(ZRME_DFI_WINDOW);
        ZR_LOG(119, "DH %02u> GetMeCurrAcqWindow FORCE_ACQ_WIN_BASED_ON_AIDING failed\n", (unsigned)m_cChan);
        m_pAidFilter->GetMeCurrAcqWindow(m_ucSvId, in.m_otWin, 1000.0 * m_dTimeStampSecs, none);
    }
    if (in.m_otWin.m_dDopplerUnc > 2e-8) in.m_otWin.m_dDopplerUnc = 2e-8;
    const ZrMeAsicCfg& cfg = m_pAsicCtx->m_rCfg;
    u32 early = r.m_ulEarly, late = r.m_ulLate, prompt = r.m_ulPrompt;
    // All three powers are scaled by the same 0.9, so their ratios do not change.
    if (cfg.m_bRadioRegs) {
        early = (u32)(early * 0.9);
        late = (u32)(late * 0.9);
        prompt = (u32)(prompt * 0.9);
    }
    // The subtraction wraps as unsigned and the cast brings back the sign: late 7 and early 10
    // give -3.
    in.m_lLateMinusEarly = (s32)(late - early);
    // The sideband sign can turn the most negative difference past the largest: held there.
    const int64_t lowMinusHigh = (int64_t)(s32)(r.m_ulLow - r.m_ulHigh) * cfg.m_lIDP;
    in.m_lLowMinusHigh = (s32)(lowMinusHigh > INT32_MAX   ? INT32_MAX
                               : lowMinusHigh < INT32_MIN ? INT32_MIN
                                                          : lowMinusHigh);
    in.m_ulPrompt = prompt;
    in.m_ucCoh = r.m_ucCoh;
}

void ZrDspTrk::BuildDspMeas(const ZrDspTrkRptRec& rec, ZrMeDspMeas& m) {
    const ZrDspTrkReport& r = rec.r;
    m.m_ucSvId = m_ucSvId;
    m.m_ucGroup = m_ucGroup;
    m.m_ucChan = (u8)m_cChan;
    // The flags start empty here and are built up again, so anything set on the measurement before
    // this call is lost.
    m.m_otFlags.Clear();
    m.m_fSs = rec.m_fSs;
    m.m_fSnr = rec.m_fSnr;
    m.m_otFlags.Insert(ZRME_DSP_SS);
    ZrDspTrkMeasIn in = {};
    in.chanFreqHz = CarrierIncToFreq(m_ulCarrierInc);
    in.hssFreq = r.m_fHssFreq;
    in.cohMs = m_otTrkParams.m_aucB[7];
    in.carrierHz = zrdsp_trk_carrier_hz(m_ucSvId);
    in.snr = rec.m_fSnr;
    in.fitPos = rec.m_fFitPos;
    in.delays = r.m_ucDelays;
    in.centring = m_bFineCodeRes;
    in.codeUnitsPerSec = GetCodeUnitsPerSec();
    in.refCarrCycles = m_dCodePhaseAcc;
    in.carrAcc = m_otPhase.m_dPllAcc;
    in.wavelength = kC / in.carrierHz;
    in.pllUnlock = rec.m_otLock.pllUnlock;
    in.pllReinit = rec.m_otLock.pllReinit;
    in.fllReinit = rec.m_otLock.fllReinit;
    in.lss = r.m_bLss;
    zrdsp_trk_fill_meas(in, m_otCarrHist, m);
    // A code phase needs a peak or edge position and a signal that lasted through the report.
    if ((rec.m_ulValidity == 1 || rec.m_ulValidity == 2) && !rec.m_otLock.sigLost)
        m.m_otFlags.Insert(ZRME_DSP_PK);
    if (r.m_bHssValid && !rec.m_bIgnored) m.m_otFlags.Insert(ZRME_DSP_DOP);
    // The same centring as in SetNextAiding, so the multipath indicator sees the distance from the
    // expected peak.
    float fit = rec.m_fFitPos - (m_bFineCodeRes ? (float)(r.m_ucDelays / 2) : 0.0f);
    m.m_ucQuality =
        (u8)zrdsp_trk_multipath_indicator(rec.m_fSs, rec.m_fTarrick, rec.m_fDorvanse, fit, m_bIsSbas);
    if (!std::isfinite(rec.m_fDorvanse))
        ZR_LOG(119, "SetMultipathIndicator: fErrDorvanse %s\n", std::isnan(rec.m_fDorvanse) ? "NaN" : "INF");
}

void ZrDspTrk::UpdateAidingMode(const ZrDspTrkRptRec& rec, ZrMeDspFiltOut& out) {
    if (m_bWaitToDie) return;
    // The old state is kept so that the 31-block limit applies only to a track that was already
    // aided when this report came.
    bool wasAided = m_bAidedMode;
    if (!m_bAidedMode && out.m_otFlags.IsMember(ZRME_DFO_END_AIDING)) {
        ZR_LOG(119, "PRN%02dTrackAidingModeInitialize LMS %.9f\n", m_ucPrn, m_dTimeStampSecs * 1000.0);
        m_bAidedMode = 1;
        m_usAidedBlocks = 0;
        m_fAidTotalAdj = 0.0f;
        out.m_otFlags.Remove(ZRME_DFO_END_AIDING);
    }
    // The entering report counts as 1, so 31 reports can be steered from aiding and the next one
    // asks for a restart.
    if (wasAided && m_usAidedBlocks >= 31) {
        m_bRestart = 1;
        return;
    }
    if (!m_bAidedMode) return;
    // What SetNextAiding or the slave aiding chose is dropped, since the aided mode sets its own
    // kinds. A track that recovers below therefore sends no correction for this period.
    m_otTrkAiding.Clear();
    ++m_usAidedBlocks;
    if (rec.r.m_bHssValid && rec.m_ulValidity == 1) {
        m_bAidedMode = 0;
        ZR_LOG(119, "PRN%02dTrackAidingModeRecovered due to good HSS after %03d blocks LMS %.9f\n", m_ucPrn,
               (int)m_usAidedBlocks, m_dTimeStampSecs * 1000.0);
    } else if (rec.r.m_bLss && out.m_otFlags.IsMember(ZRME_DFO_CODE_ERR) &&
               out.m_otFlags.IsMember(ZRME_DFO_RATE_CORR) && !out.m_otFlags.IsMember(ZRME_DFO_END_AIDING)) {
        // A recovery through least squares needs both a code error and a rate correction from the
        // filter, with no new request for aided mode.
        m_bAidedMode = 0;
        ZR_LOG(119, "PRN%02dTrackAidingModeRecovered due to good LSS after %03d blocks LMS %.9f\n", m_ucPrn,
               (int)m_usAidedBlocks, m_dTimeStampSecs * 1000.0);
    } else if (!m_otAidUnc.m_bGood) {
        ZR_LOG(119, "PRN%02dTrackAidingModeFailed\n", m_ucPrn);
        // Without good aiding there is nothing left to steer by, so the track ends.
        m_bAidedMode = 0;
        m_bWaitToDie = 1;
    } else if (fabsf(m_otAidUnc.m_fCodeErrDelays) < 8.0f) {
        // Only errors under 8 delays are corrected. A larger one sends nothing, but the mode stays
        // on and the block still counts towards the limit.
        m_fAidTotalAdj += m_otAidUnc.m_fCodeErrDelays;
        m_otTrkAiding.Set(0, m_otAidUnc.m_fCodeErrDelays);
        m_otTrkAiding.Set(10, m_otAidUnc.m_dDoppler);
        ZR_LOG(119,
               "PRN%02dTrackAidingModeCorrection LMS %.3f CodeAdjustmentInDelays %.2f DopplerPpb %g "
               "TotalAdjustmentInDelays=%.2f\n",
               m_ucPrn, m_dTimeStampSecs * 1000.0, (double)m_otAidUnc.m_fCodeErrDelays,
               m_otAidUnc.m_dDoppler * 1e9, (double)m_fAidTotalAdj);
    }
}

// Passes the block count and the present level to the frame manager and returns the bit index at
// which the wipe-off starts. The level is raised only after that call, so the manager sees what
// was left before the refill.
u32 ZrDspTrk::FeedGlnsWipeoff(u8* known, u8* aligned) {
    ZR_ASSERT(m_pAsicCtx->m_rCfg.m_bGlonassCapable);
    ZrMeGlnsWipeoffBits bits = {};
    m_pAidFilter->ForwardToGlnsFrameMgr(m_ucSvId, m_ulBlockCnt, m_ucWipeoffLevel, bits);
    ZR_LOG(
        119,
        "<FeedGlnsWipeoff> <SV=%i> BlkNum:%d,WipeoffLevel:%d,dbitsKnown:%s,dbits20msAligned:%s,bitIdx:%d\n",
        (int)m_ucSvId, (int)m_ulBlockCnt, (int)m_ucWipeoffLevel, bits.m_bKnown ? "true" : "false",
        bits.m_bAligned20ms ? "true" : "false", (int)bits.m_ucBitIdx);
    ZR_LOG(119, "[%08lx %08lx %08lx %08lx %08lx]\n", (unsigned long)bits.m_aulSymbols[0],
           (unsigned long)bits.m_aulSymbols[1], (unsigned long)bits.m_aulSymbols[2],
           (unsigned long)bits.m_aulSymbols[3], (unsigned long)bits.m_aulSymbols[4]);
    u32 steps = 0;
    // Each step stands for one 32-bit word of symbols, and the level is filled to at least 160,
    // the five words logged above. From 0 that takes 5 steps.
    while (m_ucWipeoffLevel < 160 && steps < 8) {
        m_ucWipeoffLevel = (u8)(m_ucWipeoffLevel + 32);
        ++steps;
    }
    // After two or three steps one more word is added: 110 goes to 174 and then 206. The largest
    // result is 223, which still fits the byte.
    if (steps == 2 || steps == 3) m_ucWipeoffLevel = (u8)(m_ucWipeoffLevel + 32);
    *known = bits.m_bKnown;
    *aligned = bits.m_bAligned20ms;
    return bits.m_ucBitIdx;
}
