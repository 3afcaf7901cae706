// 1-D bit synchronisation object: bit-phase energies at one frequency.
#include <math.h>

#include "zrdsp_bitsync.h"
#include "zrme_srchobj.h"
#include "zrutl_log.h"

// Does nothing when called; the constructor passes its address to CheckPatch.
static void zrdsp_1dbit_hook() {}

ZrDsp1dbit::ZrDsp1dbit(u8 svId, s8 chan, s8 soIdx, ZrMeEvtRouter* router, ZrMeasAidFilter* aidFilter,
                       ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx, const ZrUtlSet96& options, bool toAcqMgr,
                       bool bitNeeded)
    : ZrDspBase(chan, ZRDSP_LOG_CODE, svId, chan, false, 0, toAcqMgr, soIdx, router, aidFilter, srchObj, ctx,
                options, 0, 0, 0),
      m_afAcc(),
      m_afProfile(),
      m_ucBestPos(0),
      m_fBestRatio(0.0f),
      m_ulBestHeight(0),
      m_ulReports(0),
      m_ulMaxReports(0),
      m_ulAccCount(0),
      m_bHssExpected(0),
      m_bBitNeeded(0),
      m_ucGridCoh(1) {
    m_otMiniCv.Clear();
    CheckPatch(&zrdsp_1dbit_hook);
    m_ucAlgo = ZRDSP_1DBIT_ALGO;
    ClearBitAcc();
    StartAndRegister(&Initial);
    // Report1dBit reads this flag, and it runs on packets, not in the entry action of Running.
    m_bBitNeeded = bitNeeded;
}

ZrDsp1dbit::~ZrDsp1dbit() {}

// Restarts the sums over the ten (GLONASS) or twenty phases of a bit. m_ulReports is left alone,
// so a restart does not extend the limit that OnPacket applies.
void ZrDsp1dbit::ClearBitAcc() {
    u32 n = m_bIsGlonass ? 10 : 20;
    for (u32 i = 0; i < n; ++i) m_afAcc[i] = 0.0f;
    m_ulAccCount = 0;
}

void ZrDsp1dbit::SendBit1dCfg() {
    m_bHssExpected = 1;
    ZrMeCmdMsg6Params p = {};
    p.m_ucA = 1;
    p.m_ucB = m_bIsSbas ? 1 : 3;
    // Needs m_usBlockMs and a non-zero m_ucGridCoh beforehand: Running's entry sets 300 and
    // StartBit1d sets 1, which gives 300 here.
    p.m_usC = (u16)(m_usBlockMs / m_ucGridCoh);
    p.m_ucD = 0;
    p.m_usE = 832;
    p.m_usF = 336;
    p.m_ulG = GetCohWordA(0, m_ucGridCoh);
    ZrMeCmdMsg6 c(p, *m_pAsicCtx);
    c.Send((u8)m_cChan);
}

void ZrDsp1dbit::StartBit1d(double t, double doppler) {
    m_ucGridCoh = 1;
    // OnPacket gives up when the count exceeds this, so the 21st report without success ends the
    // search, after about 6.3 s of 300 ms blocks.
    m_ulMaxReports = 20;
    ProgramM3Track(1, 0, 5, doppler);
    if (m_bIsGlonass) {
        ZrMeCmdMsg55 g(m_cGlnFreqChan, 0, 0, *m_pAsicCtx);
        g.Send((u8)m_cChan);
    }
    SendBit1dCfg();
    if (m_otOptions.IsMember(3)) {
        ZrMeCmdMsg32 m(1, *m_pAsicCtx);
        m.Send((u8)m_cChan);
    }
    // The start time goes out last, once the track, the bit configuration and the optional message
    // have been sent.
    ZrMeCmdMsg29 s(t, 1, *m_pAsicCtx);
    s.Send((u8)m_cChan);
}

// Turns one completed cycle into a measurement and decides on the bit phase, first from the chip's
// own peak record and then from the sums over recent reports. The measurement is delivered even
// when no phase is found. True means a bit-aligned time stamp that also satisfies m_bBitNeeded.
bool ZrDsp1dbit::Report1dBit() {
    ZrMeDspMeas m(m_ucSvId);
    // The count is tested before it is raised, so the sums cover at most seven reports, 2.1 s of
    // signal, before they start afresh.
    if (m_ulAccCount > 6) ClearBitAcc();
    ++m_ulAccCount;
    ++m_ulReports;
    u32 b = m_ucMsPerBit;
    for (u32 i = 0; i < b; ++i) m_afProfile[i] = (float)m_otMiniCv.m_aulValues[i];
    m_ucBestPos = m_otMiniCv.m_ucPeakIdx;
    m_fBestRatio = m_otMiniCv.m_fRatio;
    m_ulBestHeight = m_otMiniCv.m_ulPeakVal;
    ZR_LOG(6, "<ZrDsp1dbit::Report1dBit::BLKi> <svId:%i,POS:%i> <Contrast:%.3f <= %.3f> <Peak:%lu <= %.3f>\n",
           m_ucSvId, m_ucBestPos, 1.475, (double)m_fBestRatio, (unsigned long)m_ulBestHeight,
           (double)GetRefPowerB());
    ZR_LOG(6, "<ZrDsp1dbit::Report1dBit::BLKv> <svId:%i> <", m_ucSvId);
    for (u32 i = 0; i < b; ++i) ZR_LOG(6, "%.0f ", (double)m_afProfile[i]);
    ZR_LOG(6, ">\n");

    for (u32 i = 0; i < b; ++i) m_afAcc[i] += m_afProfile[i];
    u32 P = 0;
    for (u32 i = 1; i < b; ++i)
        if (m_afAcc[i] > m_afAcc[P]) P = i;
    // Q must start on a phase other than P, or the search for the runner-up would begin with the
    // peak itself.
    u32 Q = P == 0 ? 1 % b : 0;
    for (u32 i = 0; i < b; ++i)
        if (i != P && m_afAcc[i] > m_afAcc[Q]) Q = i;
    float L = m_afAcc[P];
    float contrast = ComputeBitContrast(m_afAcc, b);
    // The phase half a bit away, wrapped: with 20 phases, 3 gives 13 and 15 gives 5. Integration
    // there straddles the bit edges, so data flips cancel energy and a true peak stands out
    // against it.
    u32 opp = P < b / 2 ? P + b / 2 : P - b / 2;
    // With no energy at the opposite phase, a positive peak gets a huge ratio that passes the
    // thresholds, while an empty profile gets 0 and fails them.
    float C = m_afAcc[opp] > 0.0f ? L / m_afAcc[opp] : (L > 0.0f ? 1e30f : 0.0f);
    float R = m_afAcc[P] != 0.0f ? m_afAcc[Q] / m_afAcc[P] : 0.0f;
    ZR_LOG(
        95,
        "<ZrDsp1dbit::Report1dBit::ACCi> <svId:%i,POS:%i> <Contrast:%.3f,%.3f <= {%.3f, %.3f}> <Peak:%.3f <= "
        "{%.3f, %.3f}> <New:%.3f <= %.3f>\n",
        m_ucSvId, (int)P, (double)C, (double)R, 1.35, 1.475, (double)L, (double)GetRefPowerA(),
        (double)GetRefPowerB(), 0.95, (double)contrast);
    ZR_LOG(95, "<ZrDsp1dbit::Report1dBit::ACCv> <svId:%i> <", m_ucSvId);
    for (u32 i = 0; i < b; ++i) ZR_LOG(95, "%.0f ", (double)m_afAcc[i]);
    ZR_LOG(95, ">\n");

    m.m_ucSvId = m_ucSvId;
    m.m_ucGroup = m_ucGroup;
    m.m_ucChan = (u8)m_cChan;
    m.m_ulEpochCnt = m_ulEpCnt;
    m.m_otFlags.Insert(ZRME_DSP_EP);
    float snr = GetM3Snr(m_otHss.m_fSum1, m_ucGridCoh, m_usBlockMs, 1, m_otHss.m_ucFlag ? 1u : 0u, true);
    float ss = zrdsp_ratio_to_db(snr, 1.0f);
    m.m_fSnr = snr;
    m.m_fSs = ss;
    m.m_otFlags.Insert(ZRME_DSP_SS);

    double hz = CarrierIncToFreq(m_ulCarrierInc);
    // The measured frequency offset counts in units of 1000 / 2^25 Hz, so 33554 is about 1 Hz.
    // Below -148 it is left out and the programmed carrier stands alone.
    if (ss >= -148.0f) hz += (double)m_otHss.m_lScaled * 1000.0 / 33554432.0;
    double dop = hz / CarrierHz();
    m.m_dDoppler = dop;
    // The uncertainties divide by the SNR; the floor keeps a zero or negative value from reaching
    // the divisor.
    float snrDiv = snr > 0.0f ? snr : 1e-5f;
    m.m_dDopplerUnc = IsFirstFix() ? 5e-9 / snrDiv : 1.5e-8;
    // Below this limit neither the Doppler nor the peak flag is set, and without the peak flag the
    // bit decision further down is skipped.
    float limit = m_bIsSbas ? -143.0f : -148.0f;
    if (ss >= limit) {
        m.m_otFlags.Insert(ZRME_DSP_DOP);
        if (m_ucFitStatus == 1) {
            float centre = (float)(m_ucM3Dlys / 2);
            float pos = m_fPeakPos;
            if (m_bTrigBitB) pos -= centre;
            m.m_fCodeOffsetSec = (float)((double)pos / (double)GetCodeUnitsPerSec());
            m.m_fCodeUncSec = 1e-7f / snrDiv;
            m.m_otFlags.Insert(ZRME_DSP_PK);
            // Keep the replica on the peak: the chip's steering is in fifth chips.
            float offset = m_fPeakPos - centre;
            // Errors up to 0.01 of a tap are left alone. Beyond that the sign is reversed and the
            // unit converted: an offset of 0.5 sends -0.1.
            if (fabsf(offset) > 0.01f) {
                ZrMeCmdMsg10 c(1, -0.2f * offset, *m_pAsicCtx);
                c.Send((u8)m_cChan);
            }
        }
    }

    if (m.m_otFlags.IsMember(ZRME_DSP_PK)) {
        s32 phase = 0;
        float refA = GetRefPowerA(), refB = GetRefPowerB();
        // Two grades of evidence: 1.475 with the higher reference power sets ZRME_DSP_NAV as well,
        // 1.35 with the lower one gives the bit phase without it. These first two branches trust a
        // single report and are closed when m_bBitNeeded is set.
        if (!m_bBitNeeded && m_fBestRatio >= 1.475f && refB <= (float)m_ulBestHeight) {
            m.m_otFlags.Insert(ZRME_DSP_BM);
            m.m_otFlags.Insert(ZRME_DSP_NAV);
            phase = m_ucBestPos;
        } else if (!m_bBitNeeded && m_fBestRatio >= 1.35f && refA <= (float)m_ulBestHeight) {
            m.m_otFlags.Insert(ZRME_DSP_BM);
            m.m_otFlags.Remove(ZRME_DSP_NAV);
            phase = m_ucBestPos;
        } else if (m_bBitNeeded && m_ulReports < 3) {
            phase = 0;
        } else if (C >= 1.475f && L >= refB) {
            m.m_otFlags.Insert(ZRME_DSP_BM);
            m.m_otFlags.Insert(ZRME_DSP_NAV);
            phase = (s32)P;
        } else if ((C >= 1.35f && L >= refA) || (ss > -144.0f && contrast >= 0.95f)) {
            m.m_otFlags.Insert(ZRME_DSP_BM);
            m.m_otFlags.Remove(ZRME_DSP_NAV);
            phase = (s32)P;
        }
        // A runner-up within 2.5 percent of the peak leaves the phase ambiguous. This overrides
        // the branches above, including those based on the chip's record, and starts the sums
        // again.
        if (R > 0.975f) {
            m.m_otFlags.Remove(ZRME_DSP_BM);
            m.m_otFlags.Remove(ZRME_DSP_NAV);
            ClearBitAcc();
        }
        if (m.m_otFlags.IsMember(ZRME_DSP_BM)) {
            s32 B = m_bIsGlonass ? 10 : 20;
            // Moves the stamp by the distance to the bit edge: phase 3 of 20 gives 17, and the
            // modulo turns phase 0 into 0 rather than 20. It must precede the copy into
            // m_dTimeSec, or the report would carry the uncorrected time.
            m_dTimeStampSecs += BitPhaseCorrectionSec((B - phase) % B, dop);
            m.m_otFlags.Insert(ZRME_DSP_BL);
        }
    } else {
        m.m_otFlags.Remove(ZRME_DSP_BM);
        m.m_otFlags.Remove(ZRME_DSP_NAV);
        m.m_otFlags.Remove(ZRME_DSP_BL);
    }
    m.m_dTimeSec = m_dTimeStampSecs;
    m.m_otFlags.Insert(ZRME_DSP_TMT);
    m.m_otFlags.Insert(ZRME_DSP_R);
    DeliverDspMeas(m);
    if (!m_bIsSbas || ss >= -143.0f) {
        if (!m_bNoSo) ReportEnergyFound(255);
        // With m_bBitNeeded set, a phase of the weaker grade is delivered but does not count as
        // success, so the search goes on.
        if (!m_bBitNeeded || m.m_otFlags.IsMember(ZRME_DSP_NAV)) return m.m_otFlags.IsMember(ZRME_DSP_BL);
    }
    return false;
}

ZrHsmPseudoState ZrDsp1dbit::Initial(ZrHsm* me, const ZrHsmEvent*) {
    me->m_trace.LogState("Bit1D_initial", nullptr);
    me->InitTran(&Running);
    return ZR_HSM_HANDLED;
}

// A channel time packet opens a cycle and names the three responses it waits for. The data packets
// fill them in, and the report runs once the cycle is complete.
void ZrDsp1dbit::OnPacket(const ZrMeRspPacket& p) {
    switch (p.GetKey()) {
        case ZRDSP_KEY_M3_CV_FLOAT:
            ProcessEgy0MiniCvFloat(p, nullptr);
            break;
        case ZRDSP_KEY_MINI_CV:
            ProcessMiniCv(m_otMiniCv, p);
            break;
        case ZRDSP_KEY_HSS_FREQ:
            ProcessHssFreq(p);
            break;
        case ZRDSP_KEY_TRIGGER:
            ProcessTrigger(p);
            ArmChanTimeout(3u * m_usBlockMs + 1500u);
            break;
        case ZRDSP_KEY_CHAN_TIME:
            ProcessChanTime(p);
            StartCycle();
            ExpectResponse(ZRDSP_RSP_M3_CV_FLOAT, true);
            ExpectResponse(ZRDSP_RSP_MINI_CV_REC, true);
            ExpectResponse(ZRDSP_RSP_HSS, true);
            return;
        default:
            return;
    }
    if (!IsCycleComplete()) return;
    // A negative trigger time ends the object before a report could use it.
    if (m_dTrigTimeSecs < 0.0) {
        TranDyn(&WaitHereToBeKilled);
        return;
    }
    // Success does not leave Running: the timeout is armed again and further cycles keep
    // reporting.
    if (Report1dBit()) {
        PostToSo(DSP2SO_FREQ_BIT_YES, 255);
    } else if (m_ulReports > m_ulMaxReports) {
        ReportNoEnergy();
        TranDyn(&WaitHereToBeKilled);
        return;
    }
    ArmChanTimeout(3u * m_usBlockMs + 1500u);
}

ZrHsmPseudoState ZrDsp1dbit::Running(ZrHsm* me, const ZrHsmEvent* e) {
    ZrDsp1dbit* d = static_cast<ZrDsp1dbit*>(me);
    me->m_trace.LogState("Bit1DRunning", e);
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            // The block length must be set before StartBit1d, which derives the chip configuration
            // from it. The 2400 ms timeout matches the later 3 * 300 + 1500.
            d->m_usBlockMs = d->m_usBlockMsPrev = 300;
            d->ArmChanTimeout(2400);
            ZrMeAcqWindow w;
            d->FetchAcqWindow(w);
            d->TimeTagBitAligned = w.m_otFlags.IsMember(4);
            d->StartBit1d(d->GetAidTime(w), w.m_dDoppler);
            d->ReportChanStart(w);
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
        case AI2DSP_IQ_DUMP:
            d->ProcessIqDump(d->m_pAsicCtx->m_rRouter.GetRspPacket(), 0xFFFF);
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

// Parking state: with the timer disarmed, packets and timeouts are no longer handled here and pass
// to Top.
ZrHsmPseudoState ZrDsp1dbit::WaitHereToBeKilled(ZrHsm* me, const ZrHsmEvent* e) {
    ZrDsp1dbit* d = static_cast<ZrDsp1dbit*>(me);
    me->m_trace.LogState("Bit1DWaitHereToBeKilled", e);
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
