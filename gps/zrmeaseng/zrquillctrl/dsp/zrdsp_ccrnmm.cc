// Correlation acquisition object.
#include "zrdsp_ccrnmm.h"

#include <math.h>

#include "zrme_srchobj.h"
#include "zrutl_log.h"

// Runs one satellite channel as a state machine. Program sends the search setup and waits for the
// trigger packet, then Running or RunningWide, which share RunningCommon, collect packets into
// cycles that OnCycleComplete judges. A further trigger leads to Mode3, and finished searches park
// in WaitHereToBeKilled. Packet handlers leave their results in member fields such as m_ucSnr and
// m_usNcStat, so the decision and report methods are only meaningful after the packets of a cycle
// have been processed. m_bEnergyReported keeps OnCycleComplete from announcing the same energy
// again in later cycles.
static void zrdsp_ccrnmm_hook() {}

namespace {

// Returns the nominal L1 carrier in Hz. Ids 52 to 65 are treated as GLONASS frequency slots
// centred on 59: id 52 is slot -7, or 1598.0625 MHz, and id 65 is slot +6, or 1605.375 MHz. Other
// ids get the GPS L1 carrier.
double CarrierOf(u8 svId) {
    if (svId >= 52 && svId <= 65) return 1602000000.0 + (double)((s32)svId - 59) * 562500.0;
    return 1575420000.0;
}

}  // namespace

ZrDspCcrnmm::ZrDspCcrnmm(u8 svId, s8 chan, s8 soIdx, ZrMeEvtRouter* router, ZrMeSrchObj* srchObj,
                         ZrMeasAidFilter* aidFilter, ZrMeAsicLink* ctx, u8 creatorFlags, s8 cohCode,
                         u16 totalMs, u32 mode, bool option, bool useOffset)
    : ZrDspBase(chan, ZRDSP_LOG_CODE, svId, chan, false, 0, false, soIdx, router, aidFilter, srchObj, ctx,
                ZrUtlSet96(), 0, 0, 0),
      m_ulMode(mode),
      m_cCohCode(cohCode),
      m_usTotalMs(totalMs),
      m_bUseOffset(useOffset),
      m_bOption(option),
      m_ucCreatorFlags(creatorFlags),
      m_dProgrammedDoppler(0.0),
      m_dProgrammedDopplerOffsetPpb(0.0),
      m_dM3AltOffset(0.0),
      m_bEnergyReported(0),
      m_bMode3(0),
      m_bForceZoom(0),
      m_bSnrPacket(0),
      m_bMiniCv(0),
      m_ulMiniCvKind(0),
      m_usHostSnr(0),
      m_bWinCode(0),
      m_fM1SnrKept(0.0f),
      m_ucCohMsProg(0),
      m_usNonCohProg(0) {
    CheckPatch(&zrdsp_ccrnmm_hook);
    m_ucAlgo = ZRDSP_CCR_ALGO;
    // Starting the machine comes last because Initial leads to Program, whose entry action reads
    // the mode, coherent code and flags set above.
    StartAndRegister(&Initial);
}

ZrDspCcrnmm::~ZrDspCcrnmm() {
    // The timer was armed with a pointer to this object, so it must not fire after destruction.
    m_otNcoTimer.Disarm();
}

// ---- Decisions ----------------------------------------------------------------------

u8 ZrDspCcrnmm::CoherentMs(bool f) const {
    if (m_bIsSbas) return f ? 2 : 1;
    switch (m_cCohCode) {
        case -1:
        case -4:
            return m_bIsGlonass ? (f ? 10 : 9) : (f ? 20 : 19);
        case -2:
            return f ? 5 : 6;
        case -3:
            return f ? 10 : (m_bIsGlonass ? 9 : 11);
        default:
            return m_cCohCode > 0 ? (u8)m_cCohCode : 1;
    }
}

// The limit is inclusive: about 107.5 microseconds normally and about 356.2 microseconds for
// GLONASS.
bool ZrDspCcrnmm::ZoomAllowed(double unc) const {
    return unc <= (m_bIsGlonass ? 0.00035616438356164383 : 0.00010752688172043011);
}

// Index 7 passes in every mode. Index 6 passes only before the first fix, with lowered thresholds,
// in modes 14 and 11.
bool ZrDspCcrnmm::IsStrongEnough(u8 idx) {
    if (idx >= 7) return true;
    return m_pAidFilter->IsLowerAcqThresholds() && IsFirstFix() && idx == 6 &&
           (m_ulMode == 14 || m_ulMode == 11);
}

// Stricter on mode than IsStrongEnough: in mode 11 even index 7 or more is not ready unless this
// is a first fix with lowered thresholds, and then 5 is already enough.
bool ZrDspCcrnmm::IsReadyToReport(u8 idx) {
    if (idx >= 7 && m_ulMode == 10) return true;
    return IsFirstFix() && m_pAidFilter->IsLowerAcqThresholds() && idx >= 5 && m_ulMode == 11;
}

// True when the current m_ucSnr passes the chosen test and the given index does not. In mode 10
// with readyTest, a current 7 against a given 6 yields true, while 8 against 7 yields false
// because both pass.
bool ZrDspCcrnmm::TestStrength(u8 idx, bool readyTest) {
    bool now = readyTest ? IsReadyToReport(m_ucSnr) : IsStrongEnough(m_ucSnr);
    bool given = readyTest ? IsReadyToReport(idx) : IsStrongEnough(idx);
    return now && !given;
}

bool ZrDspCcrnmm::MicroBinEarlyExit(u8 idx) {
    if (m_ulMode != 14 || m_bEnergyReported) return false;
    // Search time so far is the non-coherent count times the programmed coherent length: 10 sums
    // of 20 ms make 200 ms. With a total of 800 ms the quarter is also 200 ms, so index 7 may exit
    // at exactly that point.
    u32 elapsed = (u32)m_usNcStat * m_ucCohMsProg;
    u32 quarter = m_usTotalMs / 4u;
    double dop = m_dProgrammedDoppler * 1e9;
    if (idx >= 8) {
        ZR_LOG(95, "MicroBinEarlyExit(prn=%u snr=%u dop=%.1f) (%lums < %lums min) %s!\n", (unsigned)m_ucPrn,
               (unsigned)idx, dop, (unsigned long)elapsed, (unsigned long)quarter, "EXIT");
        return true;
    }
    // With lowered thresholds on a first fix, 6 or 7 ends the search at once, without waiting for
    // the quarter.
    if (IsFirstFix() && m_pAidFilter->IsLowerAcqThresholds() && (idx == 6 || idx == 7)) return true;
    if (idx == 7 && elapsed >= quarter) {
        ZR_LOG(95, "MicroBinEarlyExit(prn=%u snr=%u dop=%.1f) (%lums >= %lums min) %s\n", (unsigned)m_ucPrn,
               (unsigned)idx, dop, (unsigned long)elapsed, (unsigned long)quarter, "EXIT");
        return true;
    }
    return false;
}

// Relies on m_ulMiniCvKind, which keeps its value between cycles, so callers need m_bMiniCv to
// know that a vector arrived in this cycle. CheckCorrVecPeak tests that first.
u16 ZrDspCcrnmm::GetVectorPeak() {
    return m_ulMiniCvKind == 1 ? m_usZoomMax : m_usNormMax;
}

bool ZrDspCcrnmm::CheckCorrVecPeak() {
    bool ok = m_bMiniCv && GetVectorPeak() > 0;
    if (!ok) ZR_LOG(95, "CVPMM1 sv=%d ch=%d no vector peak\n", m_ucSvId, m_cChan);
    return ok;
}

// Recomputes the SNR index from the zoom vector and compares it with the chip's. An incomplete
// cycle, or one whose vector was not a zoom vector, counts as a mismatch because there is nothing
// valid to compare. On a full comparison the recomputed value stays in m_usHostSnr.
bool ZrDspCcrnmm::CheckSnrMismatch() {
    if (!m_bHaveCodePhase || !m_bMiniCv || !m_bSnrPacket || m_ulMiniCvKind != 1) {
        ZR_LOG(95, "SNMM1 sv=%d ch=%d cycle incomplete\n", m_ucSvId, m_cChan);
        return true;
    }
    u8 flag;
    u32 mean, meanSq;
    u8 host = CalculateMode1SnrZoom(&flag, &mean, &meanSq);
    m_usHostSnr = host;
    if (host != m_ucSnr) {
        ZR_LOG(95, "SNMM2 sv=%d ch=%d chip %u host %u\n", m_ucSvId, m_cChan, (unsigned)m_ucSnr,
               (unsigned)host);
        return true;
    }
    return false;
}

// Returns true only if a mode-1 measurement was reported; OnCycleComplete uses that result to
// decide whether to post DSP2SO_M1EGY.
bool ZrDspCcrnmm::ReportM1IfStrong() {
    // A cycle whose channel state lacked a word has nothing to report from.
    if (!(m_bHaveCarrier && m_bHaveCodePhase && m_bHaveNcCount)) return false;
    if (!IsStrongEnough(m_ucSnr)) return false;
    if (m_bFineCodeRes)
        ReportM1Zoom(false, m_bMultipath);
    else
        ReportM1Normal(false);
    return true;
}

// Same path as ReportM1IfStrong but gated by IsReadyToReport, which lets index 5 through in mode
// 11. The end-of-search case uses it for weak results.
bool ZrDspCcrnmm::ReportM1IfReady() {
    // A cycle whose channel state lacked a word has nothing to report from.
    if (!(m_bHaveCarrier && m_bHaveCodePhase && m_bHaveNcCount)) return false;
    if (!IsReadyToReport(m_ucSnr)) return false;
    if (m_bFineCodeRes)
        ReportM1Zoom(false, m_bMultipath);
    else
        ReportM1Normal(false);
    return true;
}

void ZrDspCcrnmm::LogEndOfCycle(char tag) {
    // Indices below 6 are converted as if they were 6, so the logged dBm belongs to index 6 while
    // the logged SNR stays the real one.
    u8 idx = m_ucSnr < 6 ? 6 : m_ucSnr;
    float ss = SnrToSigStrDbm(m_ucCohMs, m_usNcStat, idx);
    ZR_LOG(95, "<SRCH-EOC%c %02d,%02d> <SNR=%02i> <%s%4.1fdBm> <DOP= %5.1f, %5.1fppb>\n", tag, m_cChan,
           m_ucSvId, m_ucSnr, m_ucSnr < 6 ? "SS <= " : "SS <== ", (double)ss, m_dProgrammedDoppler * 1e9,
           m_dProgrammedDopplerOffsetPpb * 1e9);
}

// ---- Programming --------------------------------------------------------------------

void ZrDspCcrnmm::ProgramAcq(double trigTime, double doppler) {
    u8 coh = CoherentMs(m_bWinCode);
    // Integer division drops the remainder: 500 ms at 20 ms gives 25 sums and a 500 ms block,
    // while 19 ms gives 26 sums and a 494 ms block. If the total is shorter than one coherent
    // interval the count is 0, and the block length is then taken as one interval.
    u16 nc = (u16)(m_usTotalMs / coh);
    m_ucCohMsProg = coh;
    m_usNonCohProg = nc;
    // The old block length has to be saved before the next line replaces it.
    m_usBlockMsPrev = m_usBlockMs;
    m_usBlockMs = (u16)(coh * (nc ? nc : 1));
    if (!m_bFineCodeRes)
        ProgramZoomTrack(coh, nc, doppler);
    else
        ProgramNormalTrack(coh, nc, doppler, false);
    // GLONASS satellites transmit on separate frequencies, so the channel needs its slot number
    // before the search command goes out.
    if (m_bIsGlonass) {
        ZrMeCmdMsg55 g(m_cGlnFreqChan, 0, 0, *m_pAsicCtx);
        g.Send((u8)m_cChan);
    }
    SendSearchCmd();
    if (m_ucCreatorFlags == 3) {
        ZrMeCmdMsg32 m(1, *m_pAsicCtx);
        m.Send((u8)m_cChan);
    }
    if (!m_bWinCode) {
        ZrMeCmdMsg29 t(trigTime, 1, *m_pAsicCtx);
        t.Send((u8)m_cChan);
    } else {
        // Position of the trigger inside a 20 ms data bit, as whole milliseconds from 0 to 19. For
        // 100.0135 s, times 50 is 5000.675; the fraction 0.675 times 20 is 13.5, which floors to
        // 13.
        u32 msInBit = (u32)floor((trigTime * 50.0 - floor(trigTime * 50.0)) * 20.0);
        ZrMeCmdMsg29 t(trigTime, msInBit, 2, *m_pAsicCtx);
        t.Send((u8)m_cChan);
    }
}

void ZrDspCcrnmm::SendSearchCmd() {
    ZrMeCmdChanRegWrite r(0x17, 1, *m_pAsicCtx);
    r.StoreWord(0, 0xFFFFFFFFu);
    r.Send((u8)m_cChan);
    u32 stage = 7;
    if (m_ulMode == 11) {
        stage = IsFirstFix() ? 40 : 7;
        // Test signal mode overrides both the first-fix value and the normal one, so this check
        // must follow the assignment above.
        if (m_pAidFilter->IsTestSignalMode()) stage = 6;
    } else if (m_ulMode == 14) {
        stage = (IsFirstFix() && m_pAidFilter->IsLowerAcqThresholds()) ? 5 : 7;
    }
    ZrMeCmdMsg15 c(*m_pAsicCtx);
    // Converts the 500 ms report period into coherent intervals: 25 at 20 ms, 26 at 19 ms.
    // m_ucCohMsProg is set by ProgramAcq before this call; the fallback to 1 prevents a division
    // by zero if it is still 0.
    c.SetBits0To15(ZRDSP_CCR_REPORT_MS / (m_ucCohMsProg ? m_ucCohMsProg : 1));
    c.SetBits16To23(stage);
    if (m_bOption) {
        c.SetBits24To26(5);
        // Bit 23 is the top bit of the stage field written above. The stage values used here reach
        // at most 40, so that bit is free, and it has to be set after the field.
        if (!m_bWinCode) c.SetBit23(1);
        if (m_bWinCode) c.SetBit27(m_bIsSbas);
    }
    c.Send((u8)m_cChan);
}

// Runs from the 200 ms timer during the search. It picks a new Doppler from the best available
// source, derives carrier increment and scale from it, and writes both in one register command so
// that they stay consistent.
void ZrDspCcrnmm::UpdateNCO() {
    ZrMeAcqWindow w;
    ZrUtlSet96 opts;
    if (m_ulMode == 14) opts.Insert(2);
    u32 target = m_pSrchObj->GetTargetTimeLms();
    m_pAidFilter->GetMeCurrAcqWindow(m_ucSvId, w, (double)target, opts);
    ZrSatAidEntry* bat = m_pAidFilter->GetSatAid(m_ucSvId, (double)target);
    ZrMeClkModel clk;
    m_pAidFilter->GetClockAid(clk, target);
    double ratePpb = m_pAidFilter->GetClkDynamics().m_dRate * 1e9;
    // A clock drifting by at most 4 ppb per second leaves the window's Doppler usable. For faster
    // drift the satellite's own aiding is corrected with the clock model's oscillator offset.
    if (fabs(ratePpb) <= 4.0) {
        m_dProgrammedDoppler = w.m_dDoppler + m_dM3AltOffset;
        ZR_LOG(95, "ZrDspCcrnmm:UpdateNCO SvId%d from WIN aiding,dopPpb:%lf,clkratePpbPerS:%lf,DopOff:%lf\n",
               m_ucSvId, m_dProgrammedDoppler * 1e9, ratePpb, m_dProgrammedDopplerOffsetPpb * 1e9);
    } else if (bat) {
        m_dProgrammedDoppler = bat->m_dDoppler - clk.m_dOscOff + m_dM3AltOffset;
        ZR_LOG(95, "ZrDspCcrnmm:UpdateNCO SvId%d from BAT aiding,dopPpb:%lf,clkratePpbPerS:%lf,DopOff:%lf\n",
               m_ucSvId, m_dProgrammedDoppler * 1e9, ratePpb, m_dProgrammedDopplerOffsetPpb * 1e9);
    } else {
        // With no aiding entry, the last programmed value is stepped by one and a half 0.2 s
        // update periods of drift: 10 ppb per second moves it by -3 ppb. m_dM3AltOffset is not
        // added because the previous value already contains it.
        m_dProgrammedDoppler += -1.5 * 0.2 * ratePpb * 1e-9;
        ZR_LOG(95, "ZrDspCcrnmm:UpdateNCO SvId%d from rate aiding,dopPpb:%lf,clkratePpbPerS:%lf,DopOff:%lf\n",
               m_ucSvId, m_dProgrammedDoppler * 1e9, ratePpb, m_dProgrammedDopplerOffsetPpb * 1e9);
    }
    // Despite its name, the offset is a plain fraction like the Doppler itself; the factor 1e9 is
    // applied only for logging.
    if (w.m_otFlags.IsMember(5)) {
        m_dProgrammedDoppler += m_dProgrammedDopplerOffsetPpb;
        ZR_LOG(95, "ZrDspCcrnmm:%d In updateNCO, m_dProgrammedDopplerOffsetPpb %lf\n", m_ucSvId,
               m_dProgrammedDopplerOffsetPpb * 1e9);
    }
    m_ulCarrierInc = zrdsp_carrier_inc_for(*m_pAsicCtx, m_ucSvId, m_dProgrammedDoppler);
    m_ulCarrierScale = zrdsp_carrier_scale(*m_pAsicCtx, m_bFineCodeRes, m_dProgrammedDoppler, GlonassMode());
    ZrMeCmdChanRegWrite r(5, 2, *m_pAsicCtx);
    r.StoreWords(0, m_ulCarrierInc, m_ulCarrierScale);
    r.Send((u8)m_cChan);
}

// ---- Reports ------------------------------------------------------------------------

void ZrDspCcrnmm::ReportM3(bool multipathAsked) {
    ZR_ASSERT(m_bProgrammed);
    u32 dlys = m_ucM3Dlys ? m_ucM3Dlys : 1;
    float snr = GetM3Snr(m_otHss.m_fSum1, m_ucCohMs, (u16)(2112 / dlys), 1, m_otHss.m_ucFlag ? 1u : 0u, true);
    // An SNR of 1 maps to -140 dBm and 0.1 to -150 dBm. Zero or negative SNR would break the
    // logarithm, so it becomes -200 dBm and falls into the rejection below.
    float ss = snr > 0.0f ? (float)(10.0 * log10((double)snr) - 140.0) : -200.0f;
    ZR_LOG(95, "ZrDspCcrnmm::ReportM3 channel0 %d, Prn %d, SS=%fdBm, M3Snr=%f M1Snr=%f TarrinMetric=%f\n",
           m_cChan, m_ucPrn, (double)ss, (double)snr, (double)m_fM1SnrKept, (double)m_fFitErr);
    // Too weak to trust the peak: the search object receives only the negative bit result, with no
    // measurement and no energy report.
    if (ss < -148.0f) {
        PostToSo(DSP2SO_FREQ_BIT_NO, 0);
        return;
    }
    ZrMeDspMeas m(255);
    m.m_ucSvId = m_ucSvId;
    m.m_ucGroup = m_ucGroup;
    m.m_ucChan = (u8)m_cChan;
    m.m_ulClass = 6;
    m.m_fSs = ss;
    m.m_fSnr = snr;
    m.m_dTimeSec = m_dTimeStampSecs;
    // The chip moved the replica onto the mode-1 cell before the mode-3 trigger, so the
    // trigger is its epoch: the offset is the fit's distance from the centre tap alone.
    double centre = ((double)dlys - 1.0) / 2.0;
    // Taps count from 0, so 11 taps have their centre at 5, and a fitted peak at 5.5 gives an
    // offset of half a code unit.
    m.m_fCodeOffsetSec = (float)(((double)m_fPeakPos - centre) / (double)GetCodeUnitsPerSec());
    // Uncertainty shrinks with the mode-1 SNR kept on entry to Mode3 and with the root of 2112
    // over the tap count. With 33 taps and a kept SNR of 2 it is 1e-7 / (2 * 8), or 6.25 ns.
    double unc = 1e-7 / ((m_fM1SnrKept > 0.0f ? m_fM1SnrKept : 1.0f) * sqrt(2112.0 / dlys));
    // Strong signals deliberately get a wider figure when multipath is asked for: 0.67
    // microseconds with quality 3 replaces the SNR-based value.
    if (ss > -140.0f && multipathAsked) {
        unc = 6.7e-7;
        m.m_ucQuality = 3;
    }
    m.m_fCodeUncSec = (float)unc;
    // Adds the fine frequency to the programmed carrier. The scaled value is a fraction of the
    // coherent bandwidth over 2^25: at 20 ms that bandwidth is 50 Hz, so 16777216 adds 25 Hz.
    double hz = CarrierIncToFreq(m_ulCarrierInc) +
                (double)m_otHss.m_lScaled * (1000.0 / (m_ucCohMs ? m_ucCohMs : 1)) / 33554432.0;
    // Dividing by the carrier gives the unitless Doppler used throughout: 1575.42 Hz at GPS L1 is
    // 1e-6, or 1000 ppb.
    m.m_dDoppler = hz / CarrierOf(m_ucSvId);
    m.m_dDopplerUnc = 5e-9 / (snr > 0.0f ? snr : 1e-5f);
    static const u32 kFlags[5] = {ZRME_DSP_SS, ZRME_DSP_TMT, ZRME_DSP_PK, ZRME_DSP_DOP, ZRME_DSP_R};
    for (u32 f : kFlags) m.m_otFlags.Insert(f);
    if (m_bWinCode) m.m_otFlags.Insert(ZRME_DSP_BL);
    // A narrow search may enter mode 3 on code phase alone, so an index below 7 is possible here
    // and the measurement is marked.
    if (m_ucSnr < 7) m.m_otFlags.Insert(ZRME_DSP_CHECK);
    m.m_ulEpochCnt = m_ulEpCnt;
    DeliverDspMeas(m);
    ReportEnergyFound(255);
    PostToSo(m_bWinCode ? DSP2SO_FREQ_BIT_YES : DSP2SO_FREQ_BIT_NO, 0);
}

// ---- States -------------------------------------------------------------------------

void ZrDspCcrnmm::EndNoEnergy(bool kill) {
    if (kill) KillChannel();
    ReportNoEnergy();
    TranDyn(&WaitHereToBeKilled);
}

// Declares the three responses that make up a mode-1 cycle and clears the arrival flags, so that
// CheckSnrMismatch and CheckCorrVecPeak do not accept packets from the previous cycle.
void ZrDspCcrnmm::NewCycle() {
    StartCycle();
    ExpectResponse(ZRDSP_RSP_SNR, true);
    ExpectResponse(ZRDSP_RSP_CHAN_STATE, true);
    ExpectResponse(ZRDSP_RSP_MINI_CV, true);
    m_bSnrPacket = 0;
    m_bMiniCv = 0;
}

ZrHsmPseudoState ZrDspCcrnmm::Initial(ZrHsm* me, const ZrHsmEvent*) {
    me->m_trace.LogState("Ccr_initial", nullptr);
    me->InitTran(&Program);
    return ZR_HSM_HANDLED;
}

ZrHsmPseudoState ZrDspCcrnmm::Program(ZrHsm* me, const ZrHsmEvent* e) {
    ZrDspCcrnmm* d = static_cast<ZrDspCcrnmm*>(me);
    me->m_trace.LogState("CcrProgram", e);
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            d->ArmChanTimeout(4000);
            ZrMeAcqWindow w;
            ZrUtlSet96 opts;
            if (d->m_ulMode == 14) opts.Insert(2);
            d->m_pAidFilter->GetMeCurrAcqWindow(d->m_ucSvId, w, (double)d->m_pSrchObj->GetTargetTimeLms(),
                                                opts);
            // Window flag 4 selects the coherent length, the form of the time command and, later,
            // the bit result posted by ReportM3.
            d->m_bWinCode = w.m_otFlags.IsMember(4);
            double trig;
            if (!d->m_bForceZoom) {
                ZR_LOG(95,
                       "CCM Zoom decision (sv=%d,ch=%d): TimeStampSecs %.9f TimeStampUncSecs %.9g algo %d\n",
                       d->m_ucSvId, d->m_cChan, w.m_dTrigTimeSec, w.m_dCodeUncSec, (int)d->m_ucAlgo);
                d->m_bFineCodeRes = d->ZoomAllowed(w.m_dCodeUncSec);
                trig = d->GetAidTime(w);
                ZR_LOG(95, "ZrDspCcrnmm:%d, trigtimeS:%lf, zoom:%s\n", d->m_ucSvId, trig,
                       d->m_bFineCodeRes ? "true" : "false");
            } else {
                // Forced zoom skips the uncertainty test and reuses the stored trigger time
                // instead of taking one from the window.
                d->m_bFineCodeRes = 1;
                trig = d->m_dTrigTimeSecs;
                ZR_LOG(95, "ZrDspCcrnmm:%d, trigtimeS1:%lf, zoom:%s\n", d->m_ucSvId, trig, "true");
            }
            d->m_dProgrammedDopplerOffsetPpb = 0.0;
            // A frequency the binning left open is searched in place of the window's (the
            // window holds the other reading, or the coarse bin's); the NCO updates keep it.
            double alt;
            if (d->m_ulMode == 9 && d->m_pSrchObj && d->m_pSrchObj->TakeM3Candidate(&alt)) {
                // Stored as a difference, so later window Dopplers still move the search. A window
                // at 1200 ppb with a candidate at 1450 ppb gives 250 ppb here and programs 1450
                // ppb.
                d->m_dM3AltOffset = alt - w.m_dDoppler;
                ZR_LOG(95, "ZrDspCcrnmm:%d at the binning's open frequency %lf ppb (window %lf ppb)\n",
                       d->m_ucSvId, alt * 1e9, w.m_dDoppler * 1e9);
            }
            d->m_dProgrammedDoppler = w.m_dDoppler + d->m_dM3AltOffset + d->m_dProgrammedDopplerOffsetPpb;
            d->ProgramAcq(trig, d->m_dProgrammedDoppler);
            d->ReportChanStart(w);
            return ZR_HSM_HANDLED;
        }
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        case DSP2DSP_CHAN_TIMEOUT:
            d->ReportNoEnergy();
            me->TranDyn(&WaitHereToBeKilled);
            return ZR_HSM_HANDLED;
        case AI2DSP_GOT_PACKET_SEQ_OK: {
            const ZrMeRspPacket& p = d->m_pAsicCtx->m_rRouter.GetRspPacket();
            // Only the trigger leaves this state. The resolution chosen on entry decides which
            // running state follows; other packets are ignored.
            if (p.GetKey() == ZRDSP_KEY_TRIGGER) {
                d->ProcessTrigger(p);
                me->TranDyn(d->m_bFineCodeRes ? &Running : &RunningWide);
            }
            return ZR_HSM_HANDLED;
        }
        case AI2DSP_GOT_PACKET_SEQ_NO:
            d->ReportSeqError();
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

void ZrDspCcrnmm::OnCycleComplete() {
    // Must come before the normal handling, since an early exit ends the search and no new cycle
    // may be started.
    if (MicroBinEarlyExit(m_ucSnr)) {
        LogEndOfCycle('E');
        if (ReportM1IfStrong()) PostToSo(DSP2SO_M1EGY, m_ucSnr);
        m_bEnergyReported = 1;
        TranDyn(&WaitHereToBeKilled);
        return;
    }
    u8 flag;
    u32 mean, meanSq;
    u8 host = m_ulMiniCvKind == 1 ? CalculateMode1SnrZoom(&flag, &mean, &meanSq)
                                  : CalculateMode1SnrNorm(&flag, &mean, &meanSq);
    // Host results 0 and 1 are both treated as 1 before the comparison with the chip's index.
    if (host < 2) host = 1;
    m_usHostSnr = host;
    CheckCorrVecPeak();
    ArmChanTimeout(5 * ZRDSP_CCR_REPORT_MS + 1500);
    bool agrees = host == m_ucSnr || m_bEnergyReported;
    // Both the chip's index and the recomputed one must match before the energy is announced, and
    // only the first time.
    if (agrees && !m_bEnergyReported && ReportM1IfStrong()) {
        LogEndOfCycle('S');
        m_bEnergyReported = 1;
        PostToSo(DSP2SO_M1EGY, m_ucSnr);
    } else if (m_ulMode == 11 && m_ucSnr > 6 && !m_bEnergyReported) {
        // Reached in mode 11 when index 7 or more was not reported above, because the two indices
        // differ or a channel state word was absent. The energy is then posted without a mode-1
        // measurement, except for GLONASS at -154 dBm or below, which keeps searching.
        float ss = SnrToSigStrDbm(m_ucCohMs, m_usNcStat, m_ucSnr);
        ZR_LOG(95, ">>3 PRN = %d SNR = %d<<\n", m_ucPrn, m_ucSnr);
        ZR_LOG(95, "LACQSNR SvId %d SNR %f %d\n", m_ucSvId, (double)ss, m_ucSnr);
        if (!(m_bIsGlonass && ss <= -154.0f)) {
            ZR_LOG(95, "Switching from LACQ to TRK SvId %d SNR = %d SS = %f\n", m_ucSvId, m_ucSnr,
                   (double)ss);
            m_bEnergyReported = 1;
            PostToSo(DSP2SO_M1EGY, m_ucSnr);
        }
    }
    NewCycle();
}

// Shared body of both running states. Events that are not packets return from the first switch;
// packets are processed in the second, and those that belong to a cycle fall through to the
// completeness check at the end.
ZrHsmPseudoState ZrDspCcrnmm::RunningCommon(ZrDspCcrnmm* d, const ZrHsmEvent* e, bool wide) {
    switch (e->signal) {
        case Q_ENTRY_SIG:
            if (wide) {
                d->m_bForceZoom = 1;
                // The wide state's trigger case requires an index above 6, so a value left from
                // earlier must not count.
                d->m_ucSnr = 0;
            }
            d->ArmChanTimeout(5 * ZRDSP_CCR_REPORT_MS + 1500);
            d->m_otNcoTimer.FireIn(d, ZRDSP_SIG_NCO_UPDATE, 0, 200);
            d->NewCycle();
            // The narrow state enters mode 3 only if this flag is set at the trigger, so it starts
            // cleared.
            d->m_bHaveCodePhase = 0;
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            // Stops the periodic carrier writes once mode 3 or the waiting state takes over.
            d->m_otNcoTimer.Disarm();
            return ZR_HSM_HANDLED;
        case ZRDSP_SIG_NCO_UPDATE:
            d->UpdateNCO();
            // The timer is armed again after each update, which keeps the 200 ms rhythm going.
            d->m_otNcoTimer.FireIn(d, ZRDSP_SIG_NCO_UPDATE, 0, 200);
            return ZR_HSM_HANDLED;
        case DSP2DSP_CHAN_TIMEOUT:
            d->EndNoEnergy(false);
            return ZR_HSM_HANDLED;
        case AI2DSP_GOT_PACKET_SEQ_NO:
            d->ReportSeqError();
            return ZR_HSM_HANDLED;
        case AI2DSP_GOT_PACKET_SEQ_OK:
            break;
        default:
            return ZR_HSM_SUPER(&ZrHsm::Top);
    }
    const ZrMeRspPacket& p = d->m_pAsicCtx->m_rRouter.GetRspPacket();
    bool lower = d->IsFirstFix() && d->m_pAidFilter->IsLowerAcqThresholds();
    switch (p.GetKey()) {
        case ZRDSP_KEY_END_OF_SEARCH:
            if (d->IsStopRequested()) d->LogEndOfCycle('X');
            d->m_bEnergyReported = 1;
            // A sufficient result posts the energy but stays in this state, where a following
            // trigger can still start mode 3.
            if (d->m_ucSnr >= 7 || (d->m_ucSnr == 6 && d->m_ulMode == 14 && lower)) {
                d->PostToSo(DSP2SO_M1EGY, d->m_ucSnr);
            } else if (lower && d->m_ulMode == 11 && (d->m_ucSnr == 5 || d->m_ucSnr == 6)) {
                // Indices 5 and 6 in mode 11 yield a measurement if ready, but no energy message.
                d->CheckCorrVecPeak();
                d->ReportM1IfReady();
            } else {
                d->EndNoEnergy(true);
            }
            return ZR_HSM_HANDLED;
        case ZRDSP_KEY_CHAN_STATE:
            d->ProcessChanState(p);
            break;
        case ZRDSP_KEY_FULL_ZOOM_CV:
            d->ProcessFullZoomCv(p);
            d->m_bMiniCv = 1;
            d->m_ulMiniCvKind = 1;
            break;
        case ZRDSP_KEY_ZOOM_CV:
            d->ProcessEgy0MiniCvZoom(p);
            d->m_bMiniCv = 1;
            d->m_ulMiniCvKind = 1;
            break;
        case ZRDSP_KEY_NORM_CV:
            // A narrow search drops normal vectors before they can count toward the cycle.
            if (!wide) return ZR_HSM_HANDLED;
            d->ProcessEgy0MiniCvNormal(p);
            d->m_bMiniCv = 1;
            d->m_ulMiniCvKind = 2;
            break;
        case ZRDSP_KEY_TRIGGER:
            d->ProcessTrigger(p);
            if (wide ? d->m_ucSnr > 6 : (d->m_bHaveCodePhase != 0))
                d->TranDyn(&Mode3);
            else
                d->EndNoEnergy(true);
            return ZR_HSM_HANDLED;
        case ZRDSP_KEY_SNR:
            d->m_bSnrPacket = 1;
            // Any result other than 4 ends the search immediately, before the cycle is evaluated.
            if (d->ProcessSNR(p) != 4) {
                d->EndNoEnergy(true);
                return ZR_HSM_HANDLED;
            }
            break;
        default:
            return ZR_HSM_HANDLED;
    }
    if (d->IsCycleComplete()) d->OnCycleComplete();
    return ZR_HSM_HANDLED;
}

ZrHsmPseudoState ZrDspCcrnmm::Running(ZrHsm* me, const ZrHsmEvent* e) {
    me->m_trace.LogState("CcrRunnning", e);
    return RunningCommon(static_cast<ZrDspCcrnmm*>(me), e, false);
}

ZrHsmPseudoState ZrDspCcrnmm::RunningWide(ZrHsm* me, const ZrHsmEvent* e) {
    me->m_trace.LogState("CcrRunnningWide", e);
    return RunningCommon(static_cast<ZrDspCcrnmm*>(me), e, true);
}

ZrHsmPseudoState ZrDspCcrnmm::Mode3(ZrHsm* me, const ZrHsmEvent* e) {
    ZrDspCcrnmm* d = static_cast<ZrDspCcrnmm*>(me);
    me->m_trace.LogState("CcrMode3", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            d->ArmChanTimeout(5 * ZRDSP_CCR_REPORT_MS + 1500);
            d->StartCycle();
            d->ExpectResponse(ZRDSP_RSP_HSS, true);
            d->ExpectResponse(ZRDSP_RSP_M3_CV_FLOAT, true);
            d->m_bFineCodeRes = 1;
            d->m_bMode3 = 1;
            d->m_bSnrPacket = d->m_bMiniCv = 0;
            // Normalises the mode-1 index by the root of the non-coherent count: index 8 over 16
            // sums gives 2. A count of 0 keeps the index as it is. ReportM3 needs this for its
            // code uncertainty.
            d->m_fM1SnrKept =
                d->m_usNcStat ? (float)d->m_ucSnr * sqrtf(1.0f / d->m_usNcStat) : (float)d->m_ucSnr;
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        case DSP2DSP_CHAN_TIMEOUT:
            d->EndNoEnergy(false);
            return ZR_HSM_HANDLED;
        case AI2DSP_IQ_DUMP:
            d->ProcessIqDump(d->m_pAsicCtx->m_rRouter.GetRspPacket(), 0xFFFF);
            return ZR_HSM_HANDLED;
        case AI2DSP_GOT_PACKET_SEQ_OK: {
            const ZrMeRspPacket& p = d->m_pAsicCtx->m_rRouter.GetRspPacket();
            switch (p.GetKey()) {
                case ZRDSP_KEY_HSS_FREQ:
                    d->ProcessHssFreq(p);
                    break;
                case ZRDSP_KEY_M3_CV_FLOAT:
                    d->ProcessEgy0MiniCvFloat(p, nullptr);
                    break;
                case ZRDSP_KEY_TRIGGER:
                    d->ProcessTrigger(p);
                    return ZR_HSM_HANDLED;
                default:
                    return ZR_HSM_HANDLED;
            }
            // Frequency and correlation vector may arrive in either order; the result is judged
            // once both are in.
            if (d->IsCycleComplete()) {
                // Only fit status 1 gives a usable peak position. Otherwise no energy is reported,
                // and either way the object then waits to be removed.
                if (d->m_ucFitStatus == 1) {
                    d->ReportM3(true);
                } else {
                    d->ReportNoEnergy();
                    ZR_LOG(95, "ZrDspCcrnmm::mode3 QUITTING MODE3 because of invalid peak fit!\n");
                }
                me->TranDyn(&WaitHereToBeKilled);
            }
            return ZR_HSM_HANDLED;
        }
        case AI2DSP_GOT_PACKET_SEQ_NO:
            d->ReportSeqError();
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

ZrHsmPseudoState ZrDspCcrnmm::WaitHereToBeKilled(ZrHsm* me, const ZrHsmEvent* e) {
    ZrDspCcrnmm* d = static_cast<ZrDspCcrnmm*>(me);
    me->m_trace.LogState("CcrWaitHereToBeKilled", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            // With both timers stopped, the object raises no further timeouts or carrier updates
            // while it waits; remaining events go to the top state.
            d->m_otNcoTimer.Disarm();
            d->m_otTimer.Disarm();
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}
