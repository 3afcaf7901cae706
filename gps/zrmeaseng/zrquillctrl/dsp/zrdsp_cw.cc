// CW factory test and wait-for-kill objects.
#include "zrdsp_cw.h"

#include <math.h>

#include "zrme_srchobj.h"
#include "zrutl_log.h"

// Measures a factory test tone on one channel, and separately keeps a channel occupied until the
// chip confirms its kill. The tone test programs the channel on entering Running and then collects
// packets, noting finished parts in m_otDone: 1 for the frequency result, 2 for the memory dump, 3
// for the IQ dump. When all three are in, it moves to WaitHereToBeKilled and reports energy; a
// timeout leads to the same state without that report. The frequency result is turned into a
// strength and a Doppler, and the strength passes through a calibration table whose validation is
// shared by all objects. The kill holder repeats the kill on a timer until the answer arrives.
static void zrdsp_cw_hook() {}

namespace {

// Measured levels paired index by index with the true levels in kAdj. Both must stay strictly
// ascending and 23 long, since the interpolation divides by the gap between neighbours. Past the
// first gap, the kAdj steps are 1 dB.
const float kRaw[23] = {-170.0f, -143.2f, -142.1f, -140.7f, -139.3f, -137.9f, -136.6f, -135.2f,
                        -133.7f, -132.1f, -130.6f, -129.2f, -128.1f, -127.0f, -126.1f, -125.4f,
                        -125.0f, -124.4f, -123.7f, -122.9f, -121.8f, -120.7f, -119.8f};
const float kAdj[23] = {-153.0f, -126.0f, -125.0f, -124.0f, -123.0f, -122.0f, -121.0f, -120.0f,
                        -119.0f, -118.0f, -117.0f, -116.0f, -115.0f, -114.0f, -113.0f, -112.0f,
                        -111.0f, -110.0f, -109.0f, -108.0f, -107.0f, -106.0f, -105.0f};

// Reached once both calibration columns were seen strictly ascending.
bool g_cwTableValid = false;

// Equal neighbours fail, and so does a NaN, because the test is written as a negated greater-than.
bool Ascending(const float* v, u32 n) {
    for (u32 i = 1; i < n; ++i)
        if (!(v[i] > v[i - 1])) return false;
    return true;
}

// Numbers 52 to 65 have carriers 562500 Hz apart centred on 59, so 52 gives 1598062500 Hz and 65
// gives 1605375000 Hz. Other numbers share one carrier.
double CarrierOf(u8 svId) {
    if (svId >= 52 && svId <= 65) return 1602000000.0 + (double)((s32)svId - 59) * 562500.0;
    return 1575420000.0;
}

}  // namespace

// ---- ZrDspCW ------------------------------------------------------------------------

ZrDspCW::ZrDspCW(u8 svId, s8 chan, s8 soIdx, ZrMeEvtRouter* router, ZrMeasAidFilter* aidFilter,
                 ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx, const ZrUtlSet96& options, bool toAcqMgr)
    : ZrDspBase(chan, ZRDSP_LOG_CODE, svId, chan, false, 0, toAcqMgr, soIdx, router, aidFilter, srchObj, ctx,
                options, 0, 0, 0),
      m_ucCohMs(1),
      m_ucCohLen(23),
      m_ucCount(1),
      m_usNonCoh(400),
      m_fCohLenMs(23.0f / 93.0f) {
    CheckPatch(&zrdsp_cw_hook);
    // A nonzero algorithm also matters at the end: destroying this object sends a kill for the
    // channel, while ZrDspWait4Kill, left at 0, sends none of its own.
    m_ucAlgo = 28;
    // Must stay last, because it runs the entry of Running, which programs the chip and overwrites
    // the integration fields set above.
    StartAndRegister(&Initial);
}

ZrDspCW::~ZrDspCW() {}

ZrHsmPseudoState ZrDspCW::Initial(ZrHsm* me, const ZrHsmEvent*) {
    me->m_trace.LogState("CW_initial", nullptr);
    me->InitTran(&Running);
    return ZR_HSM_HANDLED;
}

ZrHsmPseudoState ZrDspCW::Running(ZrHsm* me, const ZrHsmEvent* e) {
    ZrDspCW* d = static_cast<ZrDspCW*>(me);
    me->m_trace.LogState("CWrunning", e);
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            ZR_LOG(79, "ZrDspCW::START! chan%d\n", d->m_cChan);
            ZrMeCmdMsg9 m9(*d->m_pAsicCtx);
            // Channels count from 1 in this message, while m_cChan counts from 0.
            m9.AddChannel((u32)d->m_cChan + 1);
            m9.Send(0);
            double doppler = 0.0, start = 0.0, start2 = 0.0;
            u32 level = 0;
            bool flag = false;
            d->m_pSrchObj->GetCwTestValues(&doppler, &start, &start2, &level, &flag);
            ZR_LOG(111, "ZrDspCW::running %d %f %f\n", (int)level, doppler, start);
            // Length is in 1/93 ms: level 999 gives 23, about 0.247 ms, and level 1000 gives 93, a
            // full millisecond. The fields set here are read again when the result is scaled, so
            // they must match what ProgramCw is given.
            d->m_ucCohLen = level > 999 ? 93 : 23;
            d->m_fCohLenMs = (float)d->m_ucCohLen / 93.0f;
            d->m_ucCohMs = 1;
            d->m_ucCount = 1;
            d->m_usNonCoh = 400;
            d->ProgramCw(1, d->m_ucCohLen, d->m_usNonCoh, doppler, flag);
            ZrMeCmdMsg29 m29(start + start2, 1, *d->m_pAsicCtx);
            m29.Send((u8)d->m_cChan);
            // A chip that never answers must not hold the test for ever.
            d->ArmChanTimeout5s();
            return ZR_HSM_HANDLED;
        }
        case Q_EXIT_SIG:
            d->m_otTimer.Disarm();
            return ZR_HSM_HANDLED;
        case DSP2DSP_CHAN_TIMEOUT:
            ZR_LOG(79, "ZrDspCW::TIMEOUT! (EXIT) chan%d\n", d->m_cChan);
            // At least one of the three parts is missing here, since the last one would already
            // have left this state. The entry of the next state therefore adds no energy report to
            // this one.
            if (!d->m_bNoSo) d->ReportNoEnergy();
            me->TranDyn(&WaitHereToBeKilled);
            return ZR_HSM_HANDLED;
        case AI2DSP_GOT_PACKET_SEQ_OK:
            d->OnPacket(d->m_pAsicCtx->m_rRouter.GetRspPacket());
            return ZR_HSM_HANDLED;
        case AI2DSP_GOT_PACKET_SEQ_NO:
            d->ReportSeqError();
            return ZR_HSM_HANDLED;
        case AI2DSP_IQ_DUMP: {
            const ZrMeRspPacket& p = d->m_pAsicCtx->m_rRouter.GetRspPacket();
            d->ProcessIqDump(p, 0xFFFF);
            // Bit 15 is looked at first, so a packet with both bits set counts as a start and does
            // not complete the dump.
            if (p.GetCwW0Bit15()) {
                ZR_LOG(151, "ZrDspCW:IQdump chan%d started!\n", d->m_cChan);
            } else if (p.GetCwW0Bit16()) {
                ZR_LOG(151, "ZrDspCW:IQdump chan%d ALL DONE!\n", d->m_cChan);
                d->m_otDone.Insert(3);
            } else {
                ZR_LOG(151, "ZrDspCW:IQdump chan%d in progress\n", d->m_cChan);
            }
            if (d->AllDone()) me->TranDyn(&WaitHereToBeKilled);
            return ZR_HSM_HANDLED;
        }
        default:
            break;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

// Handles one packet in sequence. Cases that end with break reach the completion check at the
// bottom; trigger, SNR and trigger-property packets return early because they finish no part, and
// the frequency case makes its own check.
void ZrDspCW::OnPacket(const ZrMeRspPacket& p) {
    switch (p.GetKey()) {
        case ZRDSP_KEY_HSS_FREQ:
            ZR_LOG(79, "ZrDspCW:HssFreq - DONE! chan=%d\n", m_cChan);
            m_otDone.Insert(1);
            // Has to precede ReportCwMeas, which reads the sum and the residual from m_otHss. A
            // repeated frequency packet reports a fresh measurement.
            ProcessHssFreq(p);
            ReportCwMeas();
            if (AllDone()) {
                ZR_LOG(79, "ZrDspCW:HssFreq ALL DONE! chan=%d\n", m_cChan);
                TranDyn(&WaitHereToBeKilled);
            }
            return;
        case ZRDSP_KEY_TRIGGER:
            ZR_LOG(79, "ZrDspCW:Trigger chan=%d\n", m_cChan);
            ProcessTrigger(p);
            return;
        case ZRDSP_KEY_SNR:
            ZR_LOG(79, "ZrDspCW:SNR chan=%d\n", m_cChan);
            ProcessSNR(p);
            return;
        case ZRDSP_KEY_TRIG_PROP:
            ZR_LOG(79, "ZrDspCW:TriggerProp chan=%d\n", m_cChan);
            StartCycle();
            return;
        case ZRDSP_KEY_MEM_DUMP:
            if (ProcessMemoryDump(p)) {
                m_otDone.Insert(2);
                ZR_LOG(79, "ZrDspCW:MemoryDump - ALL DONE! chan=%d\n", m_cChan);
            } else {
                // An unfinished dump takes the mark back, so a dump that starts again after
                // completing holds the test open until it is done.
                m_otDone.Remove(2);
                ZR_LOG(79, "ZrDspCW:MemoryDump - RUNNING! chan=%d\n", m_cChan);
            }
            break;
        case ZRDSP_KEY_CHAN_STATE: {
            ZR_LOG(79, "ZrDspCW:AcqRegister chan=%d\n", m_cChan);
            ZR_LOG(79, "ZrDspCW:MemoryDump - DISABLED! chan=%d\n", m_cChan);
            // This packet settles both dumps at once, so if the frequency result is already in,
            // the test ends here.
            m_otDone.Insert(2);
            ZrMeCmdMsg5Params mp = {1, 0, 2, 0, 0, 400, 0x81};
            ZrMeCmdMsg5 m5(mp, *m_pAsicCtx);
            m5.Send((u8)m_cChan);
            ZR_LOG(151, "ZrDspCW:IQDump - DISABLED! chan=%d\n", m_cChan);
            m_otDone.Insert(3);
            break;
        }
        default:
            return;
    }
    if (AllDone()) TranDyn(&WaitHereToBeKilled);
}

// Turns the latest frequency result into a measurement and hands it to the search object.
void ZrDspCW::ReportCwMeas() {
    ZrMeDspMeas m(255);
    m.m_ucSvId = m_ucSvId;
    m.m_ucChan = (u8)m_cChan;
    m.m_fCodeUncSec = 1e-6f;
    m.m_dTimeSec = m_dTimeStampSecs;
    m.m_otFlags.Insert(ZRME_DSP_TMT);
    m.m_otFlags.Insert(ZRME_DSP_PK);
    float snr = GetM3Snr(m_otHss.m_fSum1, m_ucCohMs, m_usNonCoh, m_ucCount, 1, true);
    // Keeps the logarithm and the division for the Doppler uncertainty finite when no tone was
    // found.
    if (snr <= 0.0f) snr = 1e-5f;
    snr *= m_fCohLenMs * 4.0f;
    m.m_fSnr = snr;
    m.m_otFlags.Insert(ZRME_DSP_SS);
    // The length multiplied in above is divided out again, leaving four times the floored ratio. A
    // product of 3.16 is 5 dB and gives -135.
    float raw = (float)(10.0 * log10((double)snr / (double)m_fCohLenMs) - 140.0);
    float ss = CwSigStrAdj(raw);
    m.m_fSs = ss;
    double acqHz = CarrierIncToFreq(m_ulCarrierInc);
    // The residual counts 2^-25 of a cycle per coherent interval. A count of 6000 is 0.179 Hz for
    // length 93 and 0.723 Hz for length 23.
    double copHz = (double)m_otHss.m_lScaled * (93.0 / m_ucCohLen) * 1000.0 / 33554432.0;
    double carrier = CarrierOf(m_ucSvId);
    m.m_dDoppler = (acqHz + copHz) / carrier;
    m.m_dDopplerUnc = 5e-9 / snr;
    m.m_otFlags.Insert(ZRME_DSP_DOP);
    char valid = 'Y';
    // The table's output starts at -153, so this limit can be met just by an uncalibrated figure.
    // The upper limit below is met by a calibrated tone whose raw level is above about -132.3; it
    // keeps the strength flag, with 2000 as the strength, and drops the Doppler.
    if (ss < -170.75f) {
        m.m_otFlags.Remove(ZRME_DSP_SS);
        m.m_otFlags.Remove(ZRME_DSP_DOP);
        valid = 'N';
        ZR_LOG(151, "<ZrDspCW::iDbgCw%d><INVALID1 Chan=%d ( %g < %g )>\n", m_cChan, m_cChan, (double)ss,
               -170.75);
    } else if (ss > -119.05f) {
        m.m_fSs = 2000.0f;
        m.m_otFlags.Remove(ZRME_DSP_DOP);
        valid = 'N';
        ZR_LOG(151, "<ZrDspCW::iDbgCw%d><INVALID2 Chan=%d ( %g < %g )>\n", m_cChan, m_cChan, -119.05,
               (double)ss);
    }
    ZR_LOG(151,
           "<ZrDspCW::iDbgCw%d><SS:%f snr, %f dBm><AcqFrq: %f ppb><CopFrq: %f ppb><Dop: %f ppb, %func "
           "ppb><Valid %c>\n",
           m_cChan, (double)snr, (double)m.m_fSs, acqHz / carrier * 1e9, copHz / carrier * 1e9,
           m.m_dDoppler * 1e9, m.m_dDopplerUnc * 1e9, valid);
    // Sent even when marked invalid, so the receiver has to go by the flags.
    m_pSrchObj->ReportCwDspMeas(m);
}

ZrHsmPseudoState ZrDspCW::WaitHereToBeKilled(ZrHsm* me, const ZrHsmEvent* e) {
    ZrDspCW* d = static_cast<ZrDspCW*>(me);
    me->m_trace.LogState("CWWaitHereToBeKilled", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            // Tells a completed test from a timeout, which arrives here with a part missing.
            // Nothing in this state leaves it; the object stays until it is destroyed.
            if (d->AllDone()) d->ReportEnergyFound(1);
            ZR_LOG(79, "ZrDspCW: Done, exit. chan=%d\n", d->m_cChan);
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

float ZrDspCW::CwSigStrAdj(float raw) {
    if (!g_cwTableValid) {
        // Just an object with the short 23-unit setting may validate the table. Until one has, the
        // raw level comes back unchanged; afterwards the flag serves every object, the 93-unit
        // ones included.
        if (m_ucCohMs != 1 || m_ucCohLen != 23 || m_ucCount != 1) return raw;
        if (!Ascending(kRaw, 23) || !Ascending(kAdj, 23)) return raw;
        g_cwTableValid = true;
    }
    // The fixed 1.5 dB comes off before the lookup. Raw -140 becomes -141.5, which lies 0.6 / 1.4
    // of the way from -142.1 to -140.7, so the result is about -124.57.
    float x = raw - 1.5f;
    float adj;
    s32 idx = -1;
    // Levels at or beyond either end take the end value, and idx stays -1 for the log.
    if (x <= kRaw[0]) {
        adj = kAdj[0];
    } else if (x >= kRaw[22]) {
        adj = kAdj[22];
    } else {
        idx = 0;
        while (idx < 21 && kRaw[idx + 1] < x) ++idx;
        float f = (x - kRaw[idx]) / (kRaw[idx + 1] - kRaw[idx]);
        adj = kAdj[idx] + f * (kAdj[idx + 1] - kAdj[idx]);
    }
    ZR_LOG(87, "CwSigStrAdj: Raw %f Adj %f Idx %i\n", (double)raw, (double)adj, (int)idx);
    return adj;
}

// ---- ZrDspWait4Kill -----------------------------------------------------------------

ZrDspWait4Kill::ZrDspWait4Kill(u8 svId, s8 chan, s8 soIdx, ZrMeEvtRouter* router, ZrMeasAidFilter* aidFilter,
                               ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx, const ZrUtlSet96& options,
                               bool toAcqMgr)
    : ZrDspBase(chan, ZRDSP_LOG_CODE, svId, chan, false, 0, toAcqMgr, soIdx, router, aidFilter, srchObj, ctx,
                options, 0, 0, 0),
      m_bKillSeen(0) {
    CheckPatch(&zrdsp_cw_hook);
    StartAndRegister(&Initial);
}

ZrDspWait4Kill::~ZrDspWait4Kill() {
    // Idle does not disarm on exit, so this is what stops the timer from firing at a destroyed
    // object.
    m_otKillTimer.Disarm();
}

ZrHsmPseudoState ZrDspWait4Kill::Initial(ZrHsm* me, const ZrHsmEvent*) {
    me->m_trace.LogState("Wait4Kill_initial", nullptr);
    me->InitTran(&Idle);
    return ZR_HSM_HANDLED;
}

ZrHsmPseudoState ZrDspWait4Kill::Idle(ZrHsm* me, const ZrHsmEvent* e) {
    ZrDspWait4Kill* d = static_cast<ZrDspWait4Kill*>(me);
    me->m_trace.LogState("Wait4Kill_idle", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            // Entry sends no kill; the first goes out when three seconds pass without an answer.
            d->m_otKillTimer.FireIn(d, DSP2DSP_WAIT_FOR_KILL_TIMEOUT, 0, 3000);
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        case DSP2DSP_WAIT_FOR_KILL_TIMEOUT:
            d->KillChannel();
            // Armed again after each kill, so the retries go on until the answer comes or the
            // object is destroyed.
            d->m_otKillTimer.FireIn(d, DSP2DSP_WAIT_FOR_KILL_TIMEOUT, 0, 3000);
            return ZR_HSM_HANDLED;
        case AI2DSP_GOT_PACKET_SEQ_OK:
            // The flag lets the first answer through and drops repeats, so the search object gets
            // one confirmation. Packets with other keys are ignored, and the timer keeps running.
            if (d->m_pAsicCtx->m_rRouter.GetRspPacket().GetKey() == ZRDSP_KEY_KILL && !d->m_bKillSeen) {
                d->PostToSo(DSP2SO_KILL_CONFIRMED, 0);
                d->m_bKillSeen = 1;
                d->m_otKillTimer.Disarm();
                ZR_LOG(151, "ZrDspWait4Kill::idle - got kill for channel %d\n", d->m_cChan + 1);
            }
            return ZR_HSM_HANDLED;
        case AI2DSP_GOT_PACKET_SEQ_NO:
            d->ReportSeqError();
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}
