// Plus/minus-one reacquisition and power-managed tracking objects.
#include "zrdsp_pm.h"

#include <math.h>

#include "zrme_srchobj.h"
#include "zrutl_log.h"

// Runs two per-channel state machines, a short reacquisition and a longer power-managed track,
// that correlate for m_usCorrelationTime within each block of m_usBlockMs. Entering Running
// fetches the aiding window, programs the chip and arms a timeout. From then on a trigger packet
// opens a cycle and names the responses it needs, later packets fill in shared base-class members,
// and results are worked out once IsCycleComplete agrees. Reacquisition ends after a fixed number
// of cycles, tracking after a run of weak blocks, and a timeout ends either. Both then go to
// WaitHereToBeKilled, which handles no further packets.
static void zrdsp_pm1_hook() {}
static void zrdsp_pmm_hook() {}

namespace {

// Speed of light in m/s, which turns a fractional Doppler into metres of carrier phase.
const double kC = 299792458.0;

}  // namespace

// Rounds up to a multiple of 20 ms: 0 stays 0, 1 and 20 give 20, 21 gives 40. The result must fit
// 16 bits, so ms may not exceed 65520.
u16 zrdsp_round_up_20(u16 ms) {
    return (u16)((ms + 19u) / 20u * 20u);
}

// ---- Plus/minus-one reacquisition ----------------------------------------------------

ZrDspPm1Reacq::ZrDspPm1Reacq(u8 svId, s8 chan, u8 group, s8 soIdx, ZrMeEvtRouter* router,
                             ZrMeasAidFilter* aidFilter, ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx,
                             const ZrUtlSet96& options, bool toAcqMgr, u16 blockMs, u16 corrMs)
    : ZrDspBase(chan, ZRDSP_LOG_CODE, svId, chan, false, group, toAcqMgr, soIdx, router, aidFilter, srchObj,
                ctx, options, 0, 0, 0),
      m_usCorrelationTime(corrMs),
      m_usSums(0),
      m_usRoundedCorr(0),
      m_usCycles(0),
      m_bZoomSeen(0) {
    CheckPatch(&zrdsp_pm1_hook);
    m_ucAlgo = ZRDSP_PM1_ALGO;
    // Must be set before the state machine starts, because Running's entry action derives the
    // timeout and the chip programming from it.
    m_usBlockMs = blockMs;
    StartAndRegister(&Initial);
}

ZrDspPm1Reacq::~ZrDspPm1Reacq() {}

// Scales the tracking power by the duty cycle: 200 ms of correlation in a 1000 ms block counts as
// one fifth. The multiplication comes first to keep integer precision, and a zero block length is
// taken as 1 to avoid dividing by zero.
u32 ZrDspPm1Reacq::GetChanPowerUw() {
    u32 block = m_usBlockMs ? m_usBlockMs : 1;
    return (u16)(m_pAsicCtx->m_rCfg.GetTrkChanPowerUw() * m_usCorrelationTime / block);
}

void ZrDspPm1Reacq::Start(double t, double d) {
    // Milliseconds per coherent sum. With 5, a 200 ms correlation makes 40 sums; the division
    // drops any remainder.
    u8 c = m_bIsSbas ? 1 : 5;
    m_usSums = (u16)(m_usCorrelationTime / c);
    m_usRoundedCorr = zrdsp_round_up_20(m_usCorrelationTime);
    // Steps back from t by the rounded correlation time, stretched or shrunk by the fractional
    // Doppler d. For 90 ms and d = 0 the start lies 0.1 s before t.
    double start = t - (double)m_usRoundedCorr / 1000.0 * (1.0 - d);
    ProgramNormalTrack(c, m_usSums, d, false);
    // The block length goes out in coherent sums, not milliseconds: 1000 ms at 5 ms each is 200.
    ZrMeCmdMsg19 n((u32)(m_usBlockMs / c), *m_pAsicCtx);
    n.Send((u8)m_cChan);
    // The start time is sent last, after the channel has its full setup.
    ZrMeCmdMsg29 s(start, 0, *m_pAsicCtx);
    s.Send((u8)m_cChan);
}

ZrHsmPseudoState ZrDspPm1Reacq::Initial(ZrHsm* me, const ZrHsmEvent*) {
    me->m_trace.LogState("Pm1Reacq:initial", nullptr);
    me->InitTran(&Running);
    return ZR_HSM_HANDLED;
}

// Each packet only stores its part; the evaluation after the switch runs once the cycle is
// complete. Unknown keys return early, so they cannot set off an evaluation.
void ZrDspPm1Reacq::OnPacket(const ZrMeRspPacket& p) {
    switch (p.GetKey()) {
        case ZRDSP_KEY_TRIGGER:
            RegroupChannel();
            // Cleared for each cycle so that a carrier left from the previous one cannot satisfy
            // the reporting test below.
            m_bHaveCarrier = 0;
            ProcessTrigger(p);
            StartCycle();
            ExpectResponse(ZRDSP_RSP_MINI_CV, true);
            ExpectResponse(ZRDSP_RSP_CHAN_STATE, true);
            ExpectResponse(ZRDSP_RSP_SNR, true);
            m_bZoomSeen = 0;
            // Three blocks plus 1500 ms, so 4500 ms for a 1000 ms block.
            ArmChanTimeout(3u * m_usBlockMs + 1500u);
            break;
        case ZRDSP_KEY_SNR:
            ProcessSNR(p);
            // Any status but 2 ends the reacquisition at once, without waiting for the rest of the
            // cycle.
            if (p.GetSnrStatus() != 2) {
                KillChannel();
                ReportNoEnergy();
                TranDyn(&WaitHereToBeKilled);
                return;
            }
            break;
        case ZRDSP_KEY_ZOOM_CV:
            ProcessEgy0MiniCvZoom(p);
            // Selects the zoom form of the SNR calculation below; the next trigger clears it
            // again.
            m_bZoomSeen = 1;
            break;
        case ZRDSP_KEY_CHAN_STATE:
            ProcessChanState(p);
            break;
        default:
            return;
    }
    if (!IsCycleComplete()) return;
    u8 flag;
    u32 mean, meanSq;
    u8 s = m_bZoomSeen ? CalculateMode1SnrZoom(&flag, &mean, &meanSq)
                       : CalculateMode1SnrNorm(&flag, &mean, &meanSq);
    // A result of 0 or 1 forces the level under the reporting threshold of 7, so this cycle
    // reports no energy.
    if (s <= 1) m_ucSnr = 1;
    // A channel state that lacked a word leaves nothing to report from.
    if (m_ucSnr >= 7 && m_bHaveCarrier && m_bHaveCodePhase && m_bHaveNcCount) {
        ReportM1Zoom(TimeTagBitAligned, false);
        PostToSo(DSP2SO_M1EGY, 255);
    }
    // Armed before the cycle count is tested, so on the last cycle the waiting state's entry
    // action disarms it again.
    ArmChanTimeout(3u * m_usBlockMs + 1500u);
    // Counts completed cycles only. Reaching the limit ends the object even if earlier cycles
    // reported energy.
    if (++m_usCycles >= ZRDSP_PM1_CYCLES) {
        ReportNoEnergy();
        TranDyn(&WaitHereToBeKilled);
    }
}

ZrHsmPseudoState ZrDspPm1Reacq::Running(ZrHsm* me, const ZrHsmEvent* e) {
    ZrDspPm1Reacq* d = static_cast<ZrDspPm1Reacq*>(me);
    me->m_trace.LogState("Pm1ReacqRunning", e);
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            d->m_usBlockMsPrev = d->m_usBlockMs;
            // The first wait is longer than the later ones, five blocks instead of three: 6500 ms
            // for a 1000 ms block.
            d->ArmChanTimeout(5u * d->m_usBlockMs + 1500u);
            d->m_ulEpCnt = 0;
            ZrMeAcqWindow w;
            d->FetchAcqWindow(w);
            d->TimeTagBitAligned = w.m_otFlags.IsMember(4);
            d->Start(d->GetAidTime(w), w.m_dDoppler);
            d->ReportChanStart(w);
            d->m_usCycles = 0;
            return ZR_HSM_HANDLED;
        }
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        case AI2DSP_GOT_PACKET_SEQ_OK:
            d->OnPacket(d->m_pAsicCtx->m_rRouter.GetRspPacket());
            return ZR_HSM_HANDLED;
        // A sequence error is reported but does not leave the state; the armed timeout still
        // bounds the wait.
        case AI2DSP_GOT_PACKET_SEQ_NO:
            d->ReportSeqError();
            return ZR_HSM_HANDLED;
        case DSP2DSP_CHAN_TIMEOUT:
            d->ReportNoEnergy();
            me->TranDyn(&WaitHereToBeKilled);
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

// No transition leads out of here. Signals other than entry and exit pass to the top state, so
// late packets no longer reach OnPacket.
ZrHsmPseudoState ZrDspPm1Reacq::WaitHereToBeKilled(ZrHsm* me, const ZrHsmEvent* e) {
    ZrDspPm1Reacq* d = static_cast<ZrDspPm1Reacq*>(me);
    me->m_trace.LogState("Pm1ReacqWaitHereToBeKilled", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            d->m_otTimer.Disarm();
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

// ---- Power-managed tracking ---------------------------------------------------------

ZrDspPmmTrk::ZrDspPmmTrk(u8 svId, s8 chan, u8 group, s8 soIdx, ZrMeEvtRouter* router,
                         ZrMeasAidFilter* aidFilter, ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx,
                         const ZrUtlSet96& options, bool toAcqMgr, u16 blockMs, u16 corrMs)
    : ZrDspBase(chan, ZRDSP_LOG_CODE, svId, chan, false, group, toAcqMgr, soIdx, router, aidFilter, srchObj,
                ctx, options, 0, 0, 0),
      m_ucCoh(0),
      m_bBitsExpected(0),
      m_usSums(0),
      m_usWeakBlocks(0),
      m_usCorrelationTime(corrMs),
      m_usRoundedCorr(0),
      m_ulFitStatus(4),
      m_bM3Received(0),
      m_fModelError(0.0f),
      m_dCarrierRefTime(0.0),
      m_dCarrierPhaseM(0.0) {
    CheckPatch(&zrdsp_pmm_hook);
    m_ucAlgo = ZRDSP_PMM_ALGO;
    m_usBlockMs = blockMs;
    StartAndRegister(&Initial);
}

ZrDspPmmTrk::~ZrDspPmmTrk() {}

u32 ZrDspPmmTrk::GetChanPowerUw() {
    u32 block = m_usBlockMs ? m_usBlockMs : 1;
    return (u16)(m_pAsicCtx->m_rCfg.GetTrkChanPowerUw() * m_usCorrelationTime / block);
}

// Needs m_ucCoh set and nonzero, since it divides by it. The caller's coh array must hold two
// entries; the second is filled here.
void ZrDspPmmTrk::SendPmmCfg(u8* coh) {
    ZrMeCmdMsg11 z(0, 0, 0, *m_pAsicCtx);
    z.Send((u8)m_cChan);
    ZrMeCmdMsg20Params p = {};
    p.m_ucMode = 0;
    // Coherent sums per data bit: 20 ms bits with 5 ms sums give 4. A bit shorter than one sum
    // gives 0, and then no bits are expected.
    p.m_ucB = (u8)(m_ucMsPerBit / m_ucCoh);
    m_bBitsExpected = p.m_ucB != 0;
    p.m_usA = (u16)(m_usBlockMs / m_ucCoh);
    p.m_ulC = GetCohWordB(1, m_ucCoh);
    coh[1] = (u8)(p.m_ulC & 0x7F);
    p.m_usD = 832;
    p.m_usE = 512;
    ZrMeCmdMsg20 c(p, *m_pAsicCtx);
    c.Send((u8)m_cChan);
}

// m_ucCoh has to be chosen first because SendPmmCfg divides by it, and the start command goes
// last, once all settings are out.
void ZrDspPmmTrk::StartPmmTrack(double t, double d, u8* coh) {
    ZR_LOG(143, "StartPmmTrack: m_usCorrelationTime = %hu\n", m_usCorrelationTime);
    m_ucCoh = m_bIsSbas ? 1 : 5;
    coh[0] = m_ucCoh;
    m_usSums = (u16)(m_usCorrelationTime / m_ucCoh);
    m_usRoundedCorr = zrdsp_round_up_20(m_usCorrelationTime);
    double start = t - (double)m_usRoundedCorr / 1000.0 * (1.0 - d);
    ProgramM3Track(m_ucCoh, m_usSums, 7, d);
    // GLONASS satellites share a band on separate carrier frequencies, so the chip needs the
    // frequency channel as well.
    if (m_bIsGlonass) {
        ZrMeCmdMsg55 g(m_cGlnFreqChan, 0, 0, *m_pAsicCtx);
        g.Send((u8)m_cChan);
    }
    SendPmmCfg(coh);
    if (m_otOptions.IsMember(3)) {
        ZrMeCmdMsg32 m(1, *m_pAsicCtx);
        m.Send((u8)m_cChan);
    }
    ZrMeCmdMsg29 s(start, 0, *m_pAsicCtx);
    s.Send((u8)m_cChan);
}

// Turns one completed cycle into a measurement and delivers it, weak or not. Returns true when the
// weak run has reached its limit and the caller must leave Running.
bool ZrDspPmmTrk::ProcessTrack() {
    ZrMeDspMeas m(255);
    m.m_ucSvId = m_ucSvId;
    m.m_ucGroup = m_ucGroup;
    m.m_ucChan = (u8)m_cChan;
    u32 c = m_ucCoh ? m_ucCoh : 1;
    float snr, ss;
    // A zero sum has no usable ratio, so the block takes a fixed floor level and goes out without
    // the strength flag.
    if (m_otHss.m_fSum1 > 0.0f) {
        snr = GetM3Snr(m_otHss.m_fSum1, c, m_usSums, 1, m_otHss.m_ucFlag ? 1u : 0u, true);
        ss = zrdsp_ratio_to_db(snr, (float)c);
        m.m_otFlags.Insert(ZRME_DSP_SS);
    } else {
        ZR_LOG(143, "PmmTrk sv%hu WARNING: got fMag = 0, setting fSigStrDBm to -174.0\n",
               (unsigned short)m_ucSvId);
        ss = -174.0f;
        snr = 1e-6f;
    }
    m.m_fSs = ss;
    m.m_fSnr = snr;
    // Keeps the square roots in the uncertainties below above zero, as they are divisors.
    float snrPos = snr > 1e-6f ? snr : 1e-6f;
    // One threshold decides whether Doppler is refined and flagged, whether range is tried, and
    // whether the block counts as weak.
    bool strong = ss >= -150.0f;
    double hz = CarrierIncToFreq(m_ulCarrierInc);
    // The residual is a fraction of the coherent sum rate, scaled by 2^25. With c = 5 that rate is
    // 200 Hz, so a raw value of 3355443, about 0.1, adds 20 Hz.
    if (strong) hz += (double)m_otHss.m_lScaled / 33554432.0 * 1000.0 / c;
    // Doppler is carried as a fraction of the carrier: 1575.42 Hz on a 1575.42 MHz carrier is
    // 1e-6.
    double dop = hz / CarrierHz();
    m.m_dDoppler = dop;
    m.m_ulClass = 3;
    // Shrinks with the root of the SNR: a ratio of 100 gives 2.2e-10.
    m.m_dDopplerUnc = 2.2e-9 / sqrt((double)snrPos);
    ZR_LOG(143, "PmmTrk sv%hu Doppler check: have %.1f, need %.1f: ", (unsigned short)m_ucSvId, (double)ss,
           -150.0);
    if (strong) {
        m.m_otFlags.Insert(ZRME_DSP_DOP);
        ZR_LOG(143, "OK\n");
    } else {
        ZR_LOG(143, "FAIL\n");
    }
    ZR_LOG(95, "<ZrDspPmmTrk::ProcessTrack><ch%d><PRN%d><sv%u> Doppler=%.2fm/s\n", m_cChan, m_ucPrn,
           (unsigned)m_ucSvId, dop * 2.997e8);

    float pos = m_fPeakPos;
    // Moves the origin from the edge to the middle of the delay span. The halving is an integer
    // one, so 7 delays take off 3.
    if (m_bTrigBitB) pos -= (float)(m_ucM3Dlys / 2);
    ZR_LOG(143,
           "PmmTrk sv%hu Range check: have %.1f, need %.1f, peakFitStatus = %hu: ", (unsigned short)m_ucSvId,
           (double)ss, -150.0, (unsigned short)m_ulFitStatus);
    // Only fit status 1 is accepted. The constructor's 4 therefore blocks range until a fit has
    // been received.
    if (strong && m_ulFitStatus == 1) {
        double units = (double)GetCodeUnitsPerSec();
        double code = (double)pos / units;
        m.m_fCodeOffsetSec = (float)code;
        m.m_fCodeUncSec = (float)(0.2728 / (units * sqrt((double)snrPos)));
        m.m_otFlags.Insert(ZRME_DSP_PK);
        bool inflate = false;
        float inflation = 0.0f;
        m_otMultipath.Run(-10000.0f, m_fModelError, ss, m_bM3Received != 0, &inflate, &inflation);
        // Cleared once used, so the next multipath run can tell a fresh fit from an old one.
        m_bM3Received = 0;
        // A time before the chip's reference (a trigger from before it) cannot be sent.
        if (fabsf(pos) > 0.01f && m_ucSvId >= 1 && m_ucSvId <= 32 && m_dTimeStampSecs + code >= 0.0) {
            // Offsets of 0.01 delay units or less are left uncorrected. The time sent is still the
            // stamp before it is advanced below.
            ZrMeCmdMsg25 k(0, m_dTimeStampSecs + code, m_ucSvId, *m_pAsicCtx);
            k.Send((u8)m_cChan);
            ZR_LOG(143, "OK %f (fit %6.3f)\n", code, (double)pos);
        } else {
            ZR_LOG(143, "OK\n");
        }
    } else {
        ZR_LOG(143, "FAIL\n");
        m_otMultipath.Reset();
    }

    m_ulEpCnt += m_usBlockMs;
    m.m_ulEpochCnt = m_ulEpCnt;
    m.m_otFlags.Insert(ZRME_DSP_EP);
    // Advances the stamp by the rounded correlation time, not by the block length, with the same
    // Doppler scaling as the start time: 200 ms at zero Doppler adds 0.2 s.
    m_dTimeStampSecs += (double)m_usRoundedCorr / 1000.0 * (1.0 - dop);
    // The epoch count equals one block length only after the first block, so the first phase step
    // spans zero time.
    if (m_ulEpCnt == m_usBlockMs) m_dCarrierRefTime = m_dTimeStampSecs;
    if (m.m_otFlags.IsMember(ZRME_DSP_DOP)) {
        // Elapsed time times Doppler times c: 1 s at 1e-6 adds about 299.8 m. Weak blocks leave
        // the reference time alone, so the next strong block covers the whole gap with its own
        // Doppler.
        m_dCarrierPhaseM += (m_dTimeStampSecs - m_dCarrierRefTime) * dop * kC;
        m_dCarrierRefTime = m_dTimeStampSecs;
        m.m_dCarrPhaseM = -m_dCarrierPhaseM;
        m.m_fCarrPhaseUncM = 0.0f;
        // The phase value travels in the measurement, but without its flag.
        m.m_otFlags.Remove(ZRME_DSP_CP);
        ZR_LOG(95, "<ZrDspPmmTrk::ProcessTrack><CHN%d><PRN%d><sv%u> dCarPhaseM=%.2fm \n", m_cChan, m_ucPrn,
               (unsigned)m_ucSvId, m_dCarrierPhaseM);
    }
    // Flag 8 is always set by now: every block is reported.
    m.m_dTimeSec = m_dTimeStampSecs;
    if (TimeTagBitAligned) m.m_otFlags.Insert(ZRME_DSP_BL);
    if (DecodeQual)
        m.m_otFlags.Insert(ZRME_DSP_BM);
    else
        m.m_otFlags.Remove(ZRME_DSP_BM);
    m.m_otFlags.Insert(ZRME_DSP_TMT);
    m.m_otFlags.Insert(ZRME_DSP_R);
    DeliverDspMeas(m);
    if (!m_bNoSo) ReportEnergyFound(1);
    if (!m.m_otFlags.IsMember(ZRME_DSP_PK)) m_pAidFilter->PreventDSPMeasFromGoingToSigMeas(m_ucSvId);

    // Counts consecutive weak blocks; a single strong one starts the count again.
    m_usWeakBlocks = strong ? 0 : (u16)(m_usWeakBlocks + 1);
    if (m_usWeakBlocks >= ZRDSP_PMM_WEAK_BLOCKS) {
        ReportNoEnergy();
        return true;
    }
    CheckAlignment(m_dTimeStampSecs, true, false, 1);
    return false;
}

ZrHsmPseudoState ZrDspPmmTrk::Initial(ZrHsm* me, const ZrHsmEvent*) {
    me->m_trace.LogState("PmmTrack_initial", nullptr);
    me->InitTran(&Running);
    return ZR_HSM_HANDLED;
}

void ZrDspPmmTrk::OnPacket(const ZrMeRspPacket& p) {
    switch (p.GetKey()) {
        case ZRDSP_KEY_M3_CV_FLOAT:
            m_ulFitStatus = ProcessEgy0MiniCvFloat(p, &m_fModelError);
            m_bM3Received = 1;
            break;
        case ZRDSP_KEY_HSS_FREQ:
            ProcessHssFreq(p);
            break;
        case ZRDSP_KEY_TRIGGER:
            RegroupChannel();
            // As in reacquisition, a carrier must come from the current cycle.
            m_bHaveCarrier = 0;
            ProcessTrigger(p);
            StartCycle();
            ExpectResponse(ZRDSP_RSP_CHAN_STATE, true);
            ExpectResponse(ZRDSP_RSP_M3_CV_FLOAT, true);
            ExpectResponse(ZRDSP_RSP_HSS, true);
            ArmChanTimeout(3u * m_usBlockMs + 1500u);
            break;
        case ZRDSP_KEY_CHAN_STATE:
            ProcessChanState(p);
            break;
        default:
            return;
    }
    if (!IsCycleComplete()) return;
    if (ProcessTrack()) {
        TranDyn(&WaitHereToBeKilled);
        // Leaves without arming the timeout, since the waiting state has no use for it.
        return;
    }
    ArmChanTimeout(3u * m_usBlockMs + 1500u);
}

ZrHsmPseudoState ZrDspPmmTrk::Running(ZrHsm* me, const ZrHsmEvent* e) {
    ZrDspPmmTrk* d = static_cast<ZrDspPmmTrk*>(me);
    me->m_trace.LogState("PmmTrackRunning", e);
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            d->m_usBlockMsPrev = d->m_usBlockMs;
            d->ArmChanTimeout(5u * d->m_usBlockMs + 1500u);
            // ProcessTrack recognises the first block by this count, so it must start from zero.
            d->m_ulEpCnt = 0;
            ZrMeAcqWindow w;
            ZrUtlSet96 opts;
            opts.Insert(1);
            d->m_pAidFilter->GetMeCurrAcqWindow(d->m_ucSvId, w, (double)d->m_pSrchObj->GetTargetTimeLms(),
                                                opts);
            // Both window flags are read once here and then stamped on each measurement.
            d->TimeTagBitAligned = w.m_otFlags.IsMember(4);
            d->DecodeQual = w.m_otFlags.IsMember(1);
            u8 coh[2] = {0, 0};
            d->StartPmmTrack(d->GetAidTime(w), w.m_dDoppler, coh);
            d->ReportChanStart(w);
            d->m_usWeakBlocks = 0;
            return ZR_HSM_HANDLED;
        }
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        case AI2DSP_GOT_PACKET_SEQ_OK:
            d->OnPacket(d->m_pAsicCtx->m_rRouter.GetRspPacket());
            return ZR_HSM_HANDLED;
        case AI2DSP_GOT_PACKET_SEQ_NO:
            d->ReportSeqError();
            return ZR_HSM_HANDLED;
        // Dumps bypass OnPacket, so they neither complete a cycle nor extend the timeout here.
        case AI2DSP_IQ_DUMP:
            d->ProcessIqDump(d->m_pAsicCtx->m_rRouter.GetRspPacket(), d->m_usSums);
            return ZR_HSM_HANDLED;
        // Silence from the chip ends tracking directly, whatever the weak-block count is.
        case DSP2DSP_CHAN_TIMEOUT:
            d->ReportNoEnergy();
            me->TranDyn(&WaitHereToBeKilled);
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

ZrHsmPseudoState ZrDspPmmTrk::WaitHereToBeKilled(ZrHsm* me, const ZrHsmEvent* e) {
    ZrDspPmmTrk* d = static_cast<ZrDspPmmTrk*>(me);
    me->m_trace.LogState("PmmTrackWaitHereToBeKilled", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            d->m_otTimer.Disarm();
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}
