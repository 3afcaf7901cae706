// Acquisition manager: the CW factory test. A sweep of tones over the test's frequency
// range, one search object per pair of channels, each measuring the tone at the next
// frequency; the best valid strength is the result.
#include <math.h>

#include "zrme_acqmgr.h"
#include "zrutl_log.h"

namespace {

enum { LOG_CW = 67, LOG_STOP = 3, WATCHDOG_TEST_MS = 5000 };
enum : u32 { ANY_CHANNEL = ZrMeChanMgr::CLASS_SBAS | ZrMeChanMgr::CLASS_ORDINARY | ZrMeChanMgr::CLASS_HIGH };

// A result counts when its strength and Doppler flags survived the object's validity
// tests; a strength of 1999.9 or more is the saturation marker.
bool CwValid(const ZrMeDspMeas& m) {
    return m.m_otFlags.IsMember(ZRME_DSP_SS) && m.m_otFlags.IsMember(ZRME_DSP_DOP) && m.m_fSs < 1999.9f;
}

// Tones are left while the sweep has not passed its end (the end tone included; the
// ratios carry rounding).
bool SweepLeft(const ZrMeCwTest& cw) {
    // The tolerance amounts to about 1.6e-6 Hz at 1575.42 MHz: enough for rounding, far too small
    // to admit another tone.
    return cw.m_dCurr <= cw.m_dEnd + 1e-15;
}

}  // namespace

// Only stores the settings and posts the event; the sweep itself begins on entry to Test.
// Frequencies are kept as fractions of the carrier.
void ZrMeAcqMgr::CWTest(u32 startHz, u32 endHz, u32 stepHz, u32 dwell, u8 gps, u8 reportEach) {
    const double carrier = gps ? 1575.42e6 : 1602e6;
    // The words carry signed offsets: a sweep may start below the carrier.
    m_otCw.m_dStart = (double)(s32)startHz / carrier;
    // A word of 4294966296 reads as -1000 Hz, or about -6.35e-7 of the GPS carrier. The step is
    // not converted to signed, so the sweep can only climb.
    m_otCw.m_dEnd = (double)(s32)endHz / carrier;
    m_otCw.m_dStep = stepHz / carrier;
    m_otCw.m_ulDwell = dwell;
    m_otCw.m_bGps = gps ? 1 : 0;
    m_otCw.m_bReportEach = reportEach ? 1 : 0;
    Post(ME2AM_START_CW_TEST);
}

// Returns false when the sweep is over, when no two channels are free or when the object is
// refused. The current tone advances only on success, so a tone that could not start is tried
// again with the next pair.
bool ZrMeAcqMgr::CwStartPair() {
    if (!SweepLeft(m_otCw)) return false;
    const s32 a = m_otChanMgr.Reserve(ANY_CHANNEL);
    if (a < 0) return false;
    const s32 b = m_otChanMgr.Reserve(ANY_CHANNEL);
    if (b < 0) {
        m_otChanMgr.Release(a);
        return false;
    }
    ZrMeCwTestValues& v = m_otSoCont.m_otCwValues;
    v.m_dDoppler = m_otCw.m_dCurr;
    // The tone starts half a second after the chip time last heard.
    const double t = m_otStats.m_dLastHbSec + 0.5;
    // The start time is split into whole seconds and a fraction: a last heartbeat of 100.7 gives t
    // = 101.2, stored as 101 and 0.2.
    v.m_dStart = floor(t);
    v.m_dStart2 = t - floor(t);
    v.m_ulLevel = m_otCw.m_ulDwell;
    v.m_bFlag = !m_otCw.m_bGps;
    // The tone's values reach the new object through the container, and the flag is raised only
    // around this one call so that they apply to no other object.
    m_otSoCont.m_bCwValuesSet = 1;
    const u32 srch[2] = {ZRME_STRAT_CW, 0};
    const u32 reacq[1] = {0};
    const s32 i = m_otSoCont.CreateNormalSrchObj((s16)a, ZrMeCwTest::SV, 0, srch, reacq, false, false, 0,
                                                 false, 0, 0, 0, -1, false);
    m_otSoCont.m_bCwValuesSet = 0;
    if (i < 0) {
        ZR_LOG(LOG_CW, "CWTest:CreateNormalSrchObj(%d, %d) returned %d\n", (int)a, (int)ZrMeCwTest::SV,
               (int)i);
        m_otChanMgr.Release(a);
        m_otChanMgr.Release(b);
        return false;
    }
    m_otCw.m_otChans.Insert((u32)a);
    m_otCw.m_otChans.Insert((u32)b);
    // The partner is recorded under the first channel only, the one the object was created on.
    // CwChannelFreed uses it to release both.
    m_otCw.m_asPartner[a] = (s16)b;
    m_otCw.m_otSos.Insert((u32)i);
    m_otCw.m_dCurr += m_otCw.m_dStep;
    // A zero step would sweep for ever: one tone then.
    if (m_otCw.m_dStep <= 0.0) m_otCw.m_dCurr = m_otCw.m_dEnd + 1.0;
    return true;
}

// Unknown objects and those already taken are ignored, so a second end event for the same object
// cannot count its result twice. An object without any report is simply destroyed.
void ZrMeAcqMgr::CwTakeReport(u32 soIdx) {
    ZrMeSrchObj* so = m_otSoCont.GetSo(soIdx, nullptr);
    if (!so || !m_otCw.m_otSos.IsMember(soIdx)) return;
    if (so->m_ulCwReports) {
        const ZrMeDspMeas& m = so->m_otCwMeas;
        const bool valid = CwValid(m);
        if (m_otCw.m_bReportEach)
            m_pPe->CwTestReport(valid, 1, m.m_fSs, m.m_dDoppler, m.m_dDopplerUnc, false);
        if (valid) {
            ++m_otCw.m_ulCount;
            // The strict comparison keeps the earlier tone when two are equally strong.
            if (m.m_fSs > m_otCw.m_fBestSs) {
                m_otCw.m_fBestSs = m.m_fSs;
                m_otCw.m_dBestDoppler = m.m_dDoppler;
                m_otCw.m_dBestUnc = m.m_dDopplerUnc;
            }
        }
    }
    m_otCw.m_otSos.Remove(soIdx);
    // Destruction comes last because the measurement above is a reference into the object.
    m_otSoCont.DestroySo(soIdx);
}

void ZrMeAcqMgr::CwChannelFreed(u32 chan) {
    if (chan >= ZRME_MAX_CHANNELS || !m_otCw.m_otChans.IsMember(chan)) {
        ZR_LOG(LOG_CW, "CWTest: chan missing(%d)\n", (int)chan);
        return;
    }
    const s16 b = m_otCw.m_asPartner[chan];
    m_otCw.m_otChans.Remove(chan);
    m_otChanMgr.Release((s32)chan);
    // Both channels must be back before CwStartPair below, which needs two free ones for the next
    // tone.
    if (b >= 0 && m_otCw.m_otChans.IsMember((u32)b)) {
        m_otCw.m_otChans.Remove((u32)b);
        m_otChanMgr.Release(b);
    }
    m_otCw.m_asPartner[chan] = -1;
    if (SweepLeft(m_otCw)) CwStartPair();
}

// Results of objects still in the set are collected first, so they can still become the best. The
// closing report is sent even when no tone was valid, then marked invalid with zero values.
void ZrMeAcqMgr::CwEnd() {
    for (u32 i = 0; i < ZRME_MAX_SO; ++i)
        if (m_otCw.m_otSos.IsMember(i)) CwTakeReport(i);
    for (u32 c = 0; c < ZRME_MAX_CHANNELS; ++c)
        if (m_otCw.m_otChans.IsMember(c)) m_otChanMgr.Release((s32)c);
    m_otCw.m_otChans.Clear();
    if (m_otCw.m_ulCount > 0)
        m_pPe->CwTestReport(true, 1, m_otCw.m_fBestSs, m_otCw.m_dBestDoppler, m_otCw.m_dBestUnc, true);
    else
        m_pPe->CwTestReport(false, 0, 0.0f, 0.0, 0.0, true);
}

ZrHsmPseudoState ZrMeAcqMgr::Test(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMeAcqMgr* me = static_cast<ZrMeAcqMgr*>(hsm);
    me->m_trace.LogState("test", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me->m_otWatchdog.FireIn(me, AM2AM_WATCHDOG_TIMER, 0, WATCHDOG_TEST_MS);
            me->m_otAsicInitSm.ProgramCwTestSearchSlot();
            me->m_otCw.m_dCurr = me->m_otCw.m_dStart;
            me->m_otCw.m_ulCount = 0;
            // Starts far below any real level, so the first valid result becomes the best.
            me->m_otCw.m_fBestSs = -1e6f;
            me->m_otCw.m_dBestDoppler = me->m_otCw.m_dBestUnc = 0.0;
            me->m_otCw.m_otChans.Clear();
            me->m_otCw.m_otSos.Clear();
            for (s16& p : me->m_otCw.m_asPartner) p = -1;
            // Starts as many tones in parallel as there are channel pairs; afterwards each freed
            // pair starts the next one.
            while (me->CwStartPair()) {
            }
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            // Leaving the state by any route stops the timer, sends the closing report and
            // restores the normal search slots.
            me->m_otWatchdog.Disarm();
            me->CwEnd();
            me->m_otAsicInitSm.ProgramSearchSlots();
            return ZR_HSM_HANDLED;
        case SO2AM_CHAVAIL:
            // Each freed channel grants another 5 s. Once the sweep has run out no more channels
            // are freed, so this timer is also what ends a completed test.
            me->m_otWatchdog.FireIn(me, AM2AM_WATCHDOG_TIMER, 0, WATCHDOG_TEST_MS);
            me->CwChannelFreed(e->parameter);
            return ZR_HSM_HANDLED;
        case SO2AM_EXHAUSTED:
        case SO2AM_STOPPED:
            // The parameter is a search object index here, whereas SO2AM_CHAVAIL carries a channel
            // number.
            me->CwTakeReport(e->parameter);
            return ZR_HSM_HANDLED;
        case AI2AM_HEARTBEAT:
            me->ProcessHeartbeat();
            return ZR_HSM_HANDLED;
        case AM2AM_WATCHDOG_TIMER:
            ZR_LOG(LOG_CW, "CWTest: watchdog timer!\n");
            me->TranDyn(&ZrMeAcqMgr::Off);
            return ZR_HSM_HANDLED;
        case AI2AM_COMMUNICATION_BREAKDOWN:
            me->CommBreakdown(false);
            me->TranDyn(&ZrMeAcqMgr::Off);
            return ZR_HSM_HANDLED;
        case AI2AM_GOT_PACKET_SEQ_OK:
        case AI2AM_GOT_PACKET_SEQ_NO:
        case DSP2AM_EGYFOUND:
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}
