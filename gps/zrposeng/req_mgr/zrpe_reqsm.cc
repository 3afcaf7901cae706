/*
 * Runs the receiver's request handling as a hierarchical state machine: requests and assistance
 * are parked in an input block, the chip is started, and once it measures the requests move into
 * the bag of active handlers. The normal cycle is idle, a wait state, processing, standby and back
 * to idle, with the wait states and processing sharing the parent On. Public calls store their
 * data first and then raise a signal, which is dispatched at once in the caller's context, so the
 * state handlers find the data in place. Pending requests are activated only while processing, and
 * assistance is consumed kind by kind through the input block's set of kinds. One-shot timers
 * guard against a silent chip and take the place of its answers when it is disabled.
 */
#include "zrpe_reqsm.h"

#include <string.h>

#include <math.h>

#include "asstmgr/zrpe_asstmgr.h"
#include "asstmgr/zrpe_rangeaidgen.h"
#include "poscomp/zrpe_kf.h"
#include "timemgr/zrpe_timemgr.h"
#include "zrnvmem.h"
#include "zrrequest.h"
#include "zrsettings.h"
#include "zrutl_log.h"

static void zrpe_reqsm_hook(void) {}

namespace {
const u32 kLogReq = 6;
const u32 kLogTrace = 0x77;
// The longest the machine waits for the chip to come on. ArmWatchdog also adds it to the shortest
// request period, as the slack allowed between two epochs.
const u32 kWatchdogWaitMs = 10000;
const u32 kWatchdogStandbyMs = 5000;
const u32 kXevRefreshMs = 1800000;
// With this bit set in the settings' psf word, a reset asked for by the time manager does not stop
// the session; with it clear, Epoch goes to standby.
const u32 kRestartFlag = 0x10000;
// While this bit is clear, SetAsstTime and the reset path in Epoch tell the non-volatile store
// which of its data to ignore.
const u32 kDerateTimeFlag = 0x4000;

// The kinds that hold off the wait-for-user timeout. The factory test counts as one of them,
// though it asks for no position.
bool position_kind(u32 k) {
    return k == ZR_REQ_PERIODIC || k == ZR_REQ_SINGLE_SHOT || k == ZR_REQ_MEAS_SINGLE_SHOT ||
           k == ZR_REQ_MEAS_PERIODIC || k == ZR_REQ_FACTORY_TEST;
}
}  // namespace

ZrReqSm::ZrReqSm()
    : ZrHsmActive("pesmRqRtr", kLogTrace),
      needRestart(0),
      burstPpsSent(0),
      sbasMsmt(nullptr),
      sbasWaas(nullptr),
      cntinStatus(0),
      cntinOffset(0),
      cntinUncPpb(0),
      cntinResults(0),
      stopReq(nullptr),
      dispatchCount(0),
      nullMeStartMs(0),
      meDisabled(0),
      firstFixNvWritten(0),
      acqAsstApplied(0),
      epochs(0),
      underground(0),
      farStartLms(0),
      farLastStartLms(-1),
      farRefLms(0),
      powerState(0),
      idopReordered(0),
      ppsOffsetUs(0),
      ppsEnabled(0),
      ppsPending(0),
      ppsPhaseKnown(0),
      ppsPhaseMs(0),
      dataBurstSent(0),
      oscAidCount(0),
      oscAidSum(0),
      oscAidLms(0xFFFFFFFFu),
      sigAidSent(0),
      satAidSent(0),
      oscAidSent(0),
      ppsAidSent(0),
      m_links(),
      bag(nullptr, this) {
    // The storage must be cleared and the initial state set before Start, which takes the queue
    // storage over.
    CheckPatch(zrpe_reqsm_hook);
    memset(sbasTrack, 0, sizeof sbasTrack);
    memset(m_queueStorage, 0, sizeof m_queueStorage);
    SetInitial(&ZrReqSm::Initial);
    Start(kPriority, m_queueStorage, kQueue, nullptr);
    // The hook is a plain function without captures, so the machine comes back to it through the
    // owner pointer that the bag was given at construction.
    bag.SetMeasEndedHook([](void* owner) { static_cast<ZrReqSm*>(owner)->StartWarmStandby(); });
    for (u32 id = 33; id <= 51; ++id) sbasExcluded.Insert(id);
    // Five entries, for ids 66 to 70, which all carry the same second value. The count has to
    // match the loop below.
    qzssSigAid.m_usNumSvs = 5;
    for (u16 i = 0; i < 5; ++i) qzssSigAid.m_aotEntries[i] = {(u16)(66 + i), 0x000E};
    memset(&ppsPlatformTime, 0, sizeof ppsPlatformTime);
    farFlags.Clear();
    farFlags.Insert(2);
}

void ZrReqSm::SetSubFrameMeas(const ZrMeGpsSubframe* sf) {
    if (!sf) return;
    bag.SetSubFrameMeas(sf);
    health.CountWords(sf->m_usSvId, sf->m_aulWords);
}

void ZrReqSm::SetPpsSettings(u8 enable, s32 offsetUs, u32) {
    ppsEnabled = enable ? 1 : 0;
    ppsOffsetUs = offsetUs;
    // A change counts as pending only once a data burst has gone out; before that, the new
    // settings are just stored.
    if (dataBurstSent) ppsPending = 1;
}

// A null pointer is valid here and clears the stored platform time.
void ZrReqSm::SetPpsPlatformTime(const ZrPePpsPlatformTime* t) {
    if (t)
        ppsPlatformTime = *t;
    else
        memset(&ppsPlatformTime, 0, sizeof ppsPlatformTime);
}

ZrReqSm::~ZrReqSm() {
    // Each timer posts to this object, so all are disarmed before it goes away. Requests still
    // pending belong to the machine and are finished here, so that none is left without an end.
    ZrHsmTimer* timers[] = {&waitForUserTimer, &warmStandbyTimer1, &warmStandbyTimer2,
                            &postEntryTimer,   &meTimer,           &userTimer,
                            &watchdogTimer,    &xevRefreshTimer,   &nvWriteTimer};
    for (ZrHsmTimer* t : timers) t->Disarm();
    if (m_links.pump) m_links.pump->Remove(this);
    DropPending();
}

void ZrReqSm::Attach(const ZrReqSmLinks& links) {
    // Attach may be called again with other links. The old pump has to be left before m_links is
    // overwritten, since its pointer is lost after that.
    if (m_links.pump) m_links.pump->Remove(this);
    m_links = links;
    ZrPeHdlrContext ctx = {links.time, links.asst, links.rangeAid, links.kf, lts};
    bag.SetContext(ctx);
    if (links.pump) links.pump->Add(this);
    // Member 7 of the settings' feature set forces low power whatever the filter says.
    pmm.Attach(links.pump, links.kf, links.settings && links.settings->features.IsMember(7));
}

// Dispatches synchronously: when it returns, the state handler has run and the state may have
// changed. The count lets Epoch see whether a signal was raised while it was processing.
void ZrReqSm::Signal(u8 signal, u8 parameter) {
    ++dispatchCount;
    ZrHsmEvent e = {signal, parameter};
    Dispatch(&e);
}

// The time manager's millisecond count is used only when it is set. Both 0 and 0xFFFFFFFF mean it
// is not, and then the handlers' clock stands in.
u32 ZrReqSm::NowLms() const {
    if (m_links.time && m_links.time->m_uCurrentLms != 0xFFFFFFFFu && m_links.time->m_uCurrentLms != 0)
        return m_links.time->m_uCurrentLms;
    return zrpe_reqhdlr_clock_ms();
}

bool ZrReqSm::HasPendingKind(u32 kind) const {
    for (int i = 0; i < input.pendingCount && i < ZRREQSM_PENDING; ++i)
        if (input.pending[i] && input.pending[i]->kind == kind) return true;
    return false;
}

const char* ZrReqSm::StateName() const {
    // IsIn needs a non-const object. The states tested here do not contain one another, so the
    // order does not matter; "?" is returned when the machine is in none of them.
    ZrHsm* me = const_cast<ZrReqSm*>(this);
    if (me->IsIn(&ZrReqSm::Processing)) return "processing";
    if (me->IsIn(&ZrReqSm::Wait4Me)) return "wait4me";
    if (me->IsIn(&ZrReqSm::Wait4NullMe)) return "wait4nullme";
    if (me->IsIn(&ZrReqSm::Standby)) return "standby";
    if (me->IsIn(&ZrReqSm::Idle)) return "idle";
    return "?";
}

// ---------------------------------------------------------------------------------------
// Admission, activation and removal

void ZrReqSm::StartRequest(ZrRequest* r) {
    // Admission. A factory test is exclusive both ways: while one is pending or active nothing
    // else gets in, a second test included, and it is itself refused when any request is pending
    // or active. A CNTIN query is refused when settings exist and say there is no such input.
    r->startTime = zrpe_reqhdlr_clock_ms();
    bool refused = false;
    if (bag.IsKindActive(ZR_REQ_FACTORY_TEST) || HasPendingKind(ZR_REQ_FACTORY_TEST)) {
        ZR_LOG(kLogReq, "ZrReqSm: ZR_REQ_FACTORY_TEST already started, do not accept other requests!\n");
        refused = true;
    } else if (r->kind == ZR_REQ_QUERY_CNTIN && m_links.settings && !m_links.settings->cntinInput) {
        ZR_LOG(kLogReq,
               "ZrReqSm: ZR_REQ_QUERY_CNTIN incompatible because CNTIN is not specified in the freq plan!\n");
        refused = true;
    } else if (r->kind == ZR_REQ_FACTORY_TEST && (input.pendingCount != 0 || !bag.IsEmpty())) {
        refused = true;
    }
    bool pushed = !refused && input.PushRequest(r);
    // The status callback hears 0 for accepted, 2 for refused and 3 when the pending queue did not
    // take the request. It runs before the request is finished or the machine is signalled, while
    // the request is still valid.
    if (r->statusCb) r->statusCb(r, refused ? 2 : (pushed ? 0 : 3));
    ZR_LOG(kLogReq, "ZrReqSm: add pend req %s %s\n", r->GetKindName(), pushed ? "ok" : "err");
    // A request that was not queued ends here and raises no signal, so it can neither start the
    // chip nor disturb the current state.
    if (!pushed) return ZrRequest::Finish(r);
    needRestart = 0;
    Signal(US2PE_START_REQUEST, 0);
}

// Moves every pending request into the bag, starts whatever its kind needs from the owner, and
// finally gives the filter the combined parameters of what is active. Called in processing only,
// on a start request and just after entry.
void ZrReqSm::ActivatePending() {
    const u32 lms = NowLms();
    UpdateWaitForUserTimer();
    while (input.pendingCount != 0) {
        ZrRequest* r = input.PopRequest();
        // A pop may yield nothing although the count is not yet zero; the loop then tries again
        // and ends only when the count has run out.
        if (!r) {
            ZR_LOG(5, "ZrReqSm: Empty request bag (retest=%d)\n", input.pendingCount ? 1 : 0);
            if (input.pendingCount <= 0) break;
            continue;
        }
        bag.TerminateAll();
        u8 finished = 0;
        bool ok = bag.AddNewRequest(r, lms, m_links.kf, 0, nullptr, &finished);
        ZR_LOG(kLogReq, "ZrReqSm: add actv req %s%s%s\n", r->GetKindName(), ok ? "" : " ERR",
               finished ? " TIMEOUT" : "");
        // A request the bag does not take is still owned here and has to be finished, or its
        // originator would never see it end.
        if (!ok) {
            ZrRequest::Finish(r);
            continue;
        }
        u32 k = r->kind;
        // Marks a status report as wanted. ApplyAssistance never removes this member, so the set
        // stays non-empty until a stop, a timeout or a breakdown clears it.
        if (!finished &&
            (k == ZR_REQ_QUERY_RQD_ASST_DATA || k == ZR_REQ_PERIODIC || k == ZR_REQ_SINGLE_SHOT ||
             k == ZR_REQ_MEAS_SINGLE_SHOT || k == ZR_REQ_MEAS_PERIODIC || k == ZR_REQ_QUERY_SYNCIN))
            input.kinds.Insert(ZRASST_REPORT_STATUS);
        ZrReqSmOwner* o = m_links.owner;
        switch (k) {
            case ZR_REQ_TIMER:
                ArmUserTimer();
                break;
            case ZR_REQ_QUERY_CNTIN:
                if (o) o->GotCntinReq();
                break;
            case ZR_REQ_QUERY_SYNCIN:
                if (o) o->armSYNCIN(1);
                break;
            case ZR_REQ_FACTORY_TEST:
                if (o) o->MeasureRefTime();
                // No test items selected means a frequency scan. The request's own range is used
                // unless both start and end are 0.
                if (r->testItems == 0) {
                    ZrFrqScanParams p;
                    r->GetFrqScanParams(&p);
                    if (p.start == 0 && p.end == 0) {
                        // The default range depends on a psf bit. The wide one spans 9063 in steps
                        // of 394, which makes 23 steps, and the narrow one 2626 in steps of 525,
                        // which makes 5.
                        bool wide = m_links.settings && (m_links.settings->psf & 0x8000);
                        p.start = wide ? 195469 : 197112;
                        p.end = wide ? 204532 : 199738;
                        p.step = wide ? 394 : 525;
                        p.acqTime = 1000;
                        p.band = 1;
                        p.valid = 0;
                    }
                    scanSvId = p.band ? 21 : 59;
                    if (o) o->CWTest(p.start, p.end, p.step, p.acqTime, p.band, p.valid);
                    // From here the machine runs without chip measurements: the timer in
                    // processing supplies empty epochs, and the watchdog there is ignored.
                    meDisabled = 1;
                }
                break;
            default:
                break;
        }
        // A request that is already finished, or a GPS data query, does not wait for an epoch
        // before the bag is asked to clean up.
        if (finished || k == ZR_REQ_QUERY_GPS_DATA) bag.TerminateAll();
    }
    // Done after the loop, so the filter is told once, about the final set of handlers. The
    // remaining time is cut to whole seconds: 1999 ms is passed on as 1.
    ZrPeRequestParams p;
    s32 acc = bag.GetAccuracyMaskForKf();
    s32 rem = bag.GetActiveRemainingMs();
    p.accuracyMask = (u16)acc;
    p.periodS = (u16)(rem / 1000);
    p.rareFixMode = bag.IsRareFixMode();
    if (m_links.kf) {
        m_links.kf->LogRequestParams(p);
        m_links.kf->SetRequestParams(p);
    }
}

// Restarts the timeout on each call for as long as no position-type request is pending or active,
// and stops it as soon as one is. Without settings the delay is 0. When it expires in processing
// with an empty bag, the machine goes to standby.
void ZrReqSm::UpdateWaitForUserTimer() {
    bool position = false;
    for (u32 k = 0; k <= ZR_REQ_QUERY_GPS_DATA; ++k)
        if (position_kind(k) && (bag.IsKindActive(k) || HasPendingKind(k))) position = true;
    u32 ms = m_links.settings ? m_links.settings->wait4UserTimeoutMs : 0;
    if (!position)
        waitForUserTimer.FireIn(this, PE2PE_WAIT_FOR_USER_TIMEOUT, 0, ms);
    else
        waitForUserTimer.Disarm();
}

// The timer is one-shot and is armed anew each time it fires in Idle or On, so the period is asked
// from the bag every time.
void ZrReqSm::ArmUserTimer() {
    s32 t = bag.GetTimerPeriodMs(zrpe_reqhdlr_clock_ms());
    userTimer.FireIn(this, PE2PE_USER_TIMER_REQUEST, 0, (u32)t);
}

// Takes one request out of the middle of the queue by emptying it: each entry is popped, the match
// is finished and the others go through a scratch queue and back. The loops run over the full
// capacity because a pop may return null before the queue is empty.
void ZrReqSm::RemovePending(ZrRequest* s) {
    ZrReqSmInput scratch;
    for (int i = 0; i < ZRREQSM_PENDING; ++i) {
        ZrRequest* r = input.PopRequest();
        if (!r) continue;
        if (r == s)
            ZrRequest::Finish(r);
        else
            scratch.PushRequest(r);
    }
    for (int i = 0; i < ZRREQSM_PENDING; ++i) {
        ZrRequest* r = scratch.PopRequest();
        if (r) input.PushRequest(r);
    }
}

void ZrReqSm::DropPending() {
    for (int i = 0; i < ZRREQSM_PENDING; ++i) {
        ZrRequest* r = input.PopRequest();
        if (r) ZrRequest::Finish(r);
    }
}

// The signal's parameter is a single byte, so the request travels in stopReq. The wait, processing
// and standby states read it and set it back to null.
void ZrReqSm::StopRequest(ZrRequest* r) {
    if (r->kind == ZR_REQ_PERIODIC) StartWarmStandby();
    stopReq = r;
    Signal(US2PE_STOP_REQUEST, 0);
}

void ZrReqSm::StopAllRequests(bool writeNv) {
    Signal(US2PE_STOP_ALL_REQUESTS, writeNv ? 1 : 0);
}

// The two delays are independent, and 0 leaves the respective timer alone. When the first expires
// in processing with an empty bag, the filter is initialised anew.
void ZrReqSm::StartWarmStandby() {
    if (!m_links.settings) return;
    u32 a = m_links.settings->warmStandbyMs[0], b = m_links.settings->warmStandbyMs[1];
    if (a) {
        warmStandbyTimer1.FireIn(this, PE2PE_WARM_STANDBY_TIMEOUT1, 0, a);
        ZR_LOG(kLogReq, "Start Warm Standby Timer1: %d.\n", (int)a);
    }
    if (b) {
        warmStandbyTimer2.FireIn(this, PE2PE_WARM_STANDBY_TIMEOUT2, 0, b);
        ZR_LOG(kLogReq, "Start Warm Standby Timer2: %d.\n", (int)b);
    }
}

// ---------------------------------------------------------------------------------------
// Chip start, measuring and epochs

void ZrReqSm::ConfigureChip() {
    // Hands the settings to the chip's owner and does nothing without either of them. It is called
    // before the chip is turned on.
    ZrReqSmOwner* o = m_links.owner;
    const ZrSettings* s = m_links.settings;
    if (!o || !s) return;
    // The accuracies are fractions and are passed in parts per billion, rounded: 3.7e-8 becomes
    // 37.5 after the half is added and is cut to 37.
    o->SetRefClockParams(s->refClockHz, (u32)(s->refClockAcc * 1e9 + 0.5), (u32)(s->cntinAcc * 1e9 + 0.5));
    o->SetRfType(s->rfType);
    o->SetRfAtt((u32)s->rfAtt);
    o->SetPadNum(s->padNum);
    if (s->cntinInput) o->SetCntInClockParams(s->cntinClockHz, (u16)(s->cntinAcc * 1e9 + 0.5), s->cntinThird);
    o->EnableHahmMode(s->features.IsMember(3));
    o->EnableLowPowerExt(s->features.IsMember(5));
}

void ZrReqSm::ArmWatchdog() {
    // The deadline grows with the shortest request period, so a slow periodic request does not
    // look like a dead chip. A period of 1000 ms gives 11000 ms.
    watchdogTimer.FireIn(this, PE2PE_WATCHDOG, 0, bag.GetMinPeriodMs() + kWatchdogWaitMs);
}

// Handles one epoch. It returns false when it has already started the transition to standby, and a
// caller must then make no transition of its own. With processing false the empty-bag tests are
// skipped, because the requests are still pending and not yet in the bag; only a time reset can
// then give false.
bool ZrReqSm::Epoch(u8 mode, bool processing) {
    ArmWatchdog();
    ++epochs;
    ZrPeTimeManager* tm = m_links.time;
    if (tm && tm->m_bNeedReset) {
        u32 psf = m_links.settings ? m_links.settings->psf : 0;
        // The time manager asked for a reset. Without the restart flag the cause is recorded,
        // stored data is marked to be ignored and the session ends; with the flag the epoch goes
        // on.
        if (!(psf & kRestartFlag)) {
            if (m_links.owner) m_links.owner->SetDeathCause(2);
            if (m_links.nvmem) m_links.nvmem->SetDataToIgnore(0x50000, 0);
            TranDyn(&ZrReqSm::Standby);
            return false;
        }
        if (!(psf & kDerateTimeFlag) && m_links.nvmem) m_links.nvmem->SetDataToIgnore(0x10000, 0);
    }
    if (processing && bag.IsEmpty() && !TimersKeepOn()) {
        TranDyn(&ZrReqSm::Standby);
        return false;
    }
    // Cleared just before the work so that it counts only signals raised from within ProcessEpoch,
    // for example by a callback that starts a new request.
    dispatchCount = 0;
    ProcessEpoch(mode);
    // The bag may have emptied during the epoch. A nonzero count means a nested signal has already
    // been dispatched and may have changed the state, so the decision is left to the next epoch.
    if (processing && dispatchCount == 0 && bag.IsEmpty() && !TimersKeepOn()) {
        TranDyn(&ZrReqSm::Standby);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// States

ZrHsmPseudoState ZrReqSm::Initial(ZrHsm* me, const ZrHsmEvent* e) {
    me->m_trace.LogState("initial", e);
    me->InitTran(&ZrReqSm::Idle);
    return ZR_HSM_HANDLED;
}

// A start request or assistance data wakes the chip, so assistance alone is enough to leave this
// state. Other signals, apart from the user timer, go up to Top.
ZrHsmPseudoState ZrReqSm::Idle(ZrHsm* me, const ZrHsmEvent* e) {
    ZrReqSm* m = static_cast<ZrReqSm*>(me);
    me->m_trace.LogState("idle", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        case US2PE_START_REQUEST:
        case US2PE_ASSTDATA:
        case US2PE_ASST_EXTSENS_DATA: {
            // A pending CW test of four items needs the tighter CNTIN settings.
            for (int i = 0; i < m->input.pendingCount && i < ZRREQSM_PENDING; ++i) {
                ZrRequest* r = m->input.pending[i];
                if (r && r->kind == ZR_REQ_FACTORY_TEST && r->testItems == 4 && m->m_links.settings) {
                    // Written into the shared settings before ConfigureChip reads them below, so
                    // this very start already uses the new values.
                    m->m_links.settings->cntinAcc = 3.7e-8;
                    m->m_links.settings->cntinThird = 1000;
                }
            }
            m->ConfigureChip();
            if (!m->meDisabled && m->m_links.owner) m->m_links.owner->TurnAsicOn();
            // Only the kinds that need no running measurement are applied now. The others stay
            // marked in the input block until processing.
            if (e->signal == US2PE_ASSTDATA) m->ApplyAssistance(false);
            // With the chip disabled nothing will report that it is on, so the machine waits in
            // the state that supplies its own event.
            m->TranDyn(m->meDisabled ? &ZrReqSm::Wait4NullMe : &ZrReqSm::Wait4Me);
            return ZR_HSM_HANDLED;
        }
        case PE2PE_USER_TIMER_REQUEST:
            m->ArmUserTimer();
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

// Parent of both wait states and of processing. It keeps the user timer going in all three.
ZrHsmPseudoState ZrReqSm::On(ZrHsm* me, const ZrHsmEvent* e) {
    ZrReqSm* m = static_cast<ZrReqSm*>(me);
    me->m_trace.LogState("on", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        case PE2PE_USER_TIMER_REQUEST:
            m->ArmUserTimer();
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

// Events that both wait states treat alike. True means the event is used up; on false the caller
// passes it on to On.
bool ZrReqSm::WaitCommon(const ZrHsmEvent* e) {
    switch (e->signal) {
        case US2PE_STOP_REQUEST:
            if (stopReq) RemovePending(stopReq);
            stopReq = nullptr;
            return true;
        case US2PE_STOP_ALL_REQUESTS:
            // Has to look at the queue before DropPending empties it, or the warm standby timers
            // would never start here.
            if (HasPendingKind(ZR_REQ_PERIODIC)) StartWarmStandby();
            ZR_LOG(kLogReq, "ZrReqSm: remove all requests\n");
            DropPending();
            waitForUserTimer.Disarm();
            return true;
        case US2PE_ASSTDATA:
            ApplyAssistance(false);
            return true;
        case PE2PE_WAIT_FOR_USER_TIMEOUT:
            waitForUserTimer.Disarm();
            input.kinds.Clear();
            return true;
        case PE2PE_WATCHDOG:
        case PE2PE_COMMUNICATION_BREAKDOWN:
            if (m_links.owner) m_links.owner->SetDeathCause(1);
            // The chip did not answer. The pending requests are finished, the marked assistance is
            // forgotten and the machine falls back to idle with a restart noted.
            m_queue.PostFifo(US2PE_STOP_ALL_REQUESTS, 0);
            DropPending();
            input.kinds.Clear();
            needRestart = 1;
            TranDyn(&ZrReqSm::Idle);
            return true;
    }
    return false;
}

ZrHsmPseudoState ZrReqSm::Wait4Me(ZrHsm* me, const ZrHsmEvent* e) {
    ZrReqSm* m = static_cast<ZrReqSm*>(me);
    me->m_trace.LogState("wait4me", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            m->watchdogTimer.FireIn(m, PE2PE_WATCHDOG, 0, kWatchdogWaitMs);
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            m->watchdogTimer.Disarm();
            return ZR_HSM_HANDLED;
        case ME2PE_ME_IS_ON:
            // Nothing is waiting, as when assistance alone woke the chip. It is all applied, time
            // and position included, before the chip goes back to standby.
            if (m->input.pendingCount == 0 && !m->TimersKeepOn()) {
                m->ApplyAssistance(true);
                m->TranDyn(&ZrReqSm::Standby);
            } else {
                // Measuring starts first; the pending requests are then activated by processing's
                // post-entry event.
                m->StartMeasuring();
                m->TranDyn(&ZrReqSm::Processing);
            }
            return ZR_HSM_HANDLED;
    }
    if (m->WaitCommon(e)) return ZR_HSM_HANDLED;
    return ZR_HSM_SUPER(&ZrReqSm::On);
}

ZrHsmPseudoState ZrReqSm::Wait4NullMe(ZrHsm* me, const ZrHsmEvent* e) {
    ZrReqSm* m = static_cast<ZrReqSm*>(me);
    me->m_trace.LogState("wait4nullme", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            // Takes the place of the chip's answer: after 1 ms the machine gets an event and goes
            // on to processing.
            m->meTimer.FireIn(m, PE2PE_ME_DISABLED_NO_MEAS, 0, 1);
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            // Entry does not arm the watchdog, but Epoch does, so it has to be stopped on the way
            // out.
            m->watchdogTimer.Disarm();
            return ZR_HSM_HANDLED;
        case ME2PE_ME_IS_ON:
            // Unlike in Wait4Me, assistance that is still marked is reason enough to go on to
            // processing, where all of its kinds can be applied.
            if (m->input.pendingCount || m->input.kinds.IsNotEmpty() || m->TimersKeepOn()) {
                m->StartMeasuring();
                m->TranDyn(&ZrReqSm::Processing);
            } else {
                m->ApplyAssistance(false);
                m->TranDyn(&ZrReqSm::Standby);
            }
            return ZR_HSM_HANDLED;
        case ME2PE_NEW_MEAS:
        case PE2PE_ME_DISABLED_NO_MEAS:
            if (m->Epoch(e->parameter, false)) {
                m->StartMeasuring();
                m->TranDyn(&ZrReqSm::Processing);
            }
            return ZR_HSM_HANDLED;
    }
    if (m->WaitCommon(e)) return ZR_HSM_HANDLED;
    return ZR_HSM_SUPER(&ZrReqSm::On);
}

ZrHsmPseudoState ZrReqSm::Processing(ZrHsm* me, const ZrHsmEvent* e) {
    ZrReqSm* m = static_cast<ZrReqSm*>(me);
    me->m_trace.LogState("processing", e);
    const ZrSettings* s = m->m_links.settings;
    switch (e->signal) {
        case Q_ENTRY_SIG:
            // The pending work is put off to a timer event of its own, so that it runs after the
            // transition is complete; activating requests calls back into user code, which may
            // signal the machine.
            m->postEntryTimer.FireIn(m, PE2PE_POST_ENTRY_EVENT, 0, 1);
            m->xevRefreshTimer.FireEvery(m, PE2PE_XEV_REFRESH, 0, kXevRefreshMs);
            m->ArmWatchdog();
            if (s && s->nvmemWritePeriodMs)
                m->nvWriteTimer.FireEvery(m, PE2PE_TIME_TO_WRITE_NVMEM, 0, s->nvmemWritePeriodMs);
            else
                m->nvWriteTimer.Disarm();
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            m->postEntryTimer.Disarm();
            m->xevRefreshTimer.Disarm();
            m->meTimer.Disarm();
            m->watchdogTimer.Disarm();
            m->nvWriteTimer.Disarm();
            return ZR_HSM_HANDLED;
        case US2PE_START_REQUEST:
            m->ActivatePending();
            return ZR_HSM_HANDLED;
        case US2PE_STOP_REQUEST:
            if (m->stopReq) m->bag.TerminateRequest(m->stopReq);
            m->stopReq = nullptr;
            m->bag.TerminateAll();
            if (m->bag.IsEmpty()) m->input.kinds.Clear();
            return ZR_HSM_HANDLED;
        case US2PE_STOP_ALL_REQUESTS: {
            // Both facts are read before the handlers are terminated, since the bag no longer
            // shows them afterwards.
            bool active = !m->bag.IsEmpty();
            bool periodic = m->bag.IsKindActive(ZR_REQ_PERIODIC);
            ZR_LOG(kLogReq, "ZrReqSm: terminate all requests\n");
            m->bag.TerminateEach();
            m->input.kinds.Clear();
            m->bag.TerminateAll();
            m->waitForUserTimer.Disarm();
            if (active && periodic) m->StartWarmStandby();
            // With nothing active the machine goes to standby at once. Otherwise it stays, and a
            // later epoch that finds the bag empty and no timer keeping the chip on makes the
            // transition.
            if (!active) {
                m->warmStandbyTimer1.Disarm();
                m->warmStandbyTimer2.Disarm();
                m->TranDyn(&ZrReqSm::Standby);
            }
            return ZR_HSM_HANDLED;
        }
        case US2PE_ASSTDATA:
            m->ApplyAssistance(true);
            return ZR_HSM_HANDLED;
        case ME2PE_NEW_MEAS:
            m->Epoch(e->parameter, true);
            return ZR_HSM_HANDLED;
        case PE2PE_WAIT_FOR_USER_TIMEOUT:
            m->waitForUserTimer.Disarm();
            if (m->bag.IsEmpty()) m->TranDyn(&ZrReqSm::Standby);
            return ZR_HSM_HANDLED;
        case PE2PE_WARM_STANDBY_TIMEOUT1:
            if (m->bag.IsEmpty() && m->m_links.owner) m->m_links.owner->KfInitialize();
            return ZR_HSM_HANDLED;
        case PE2PE_WATCHDOG:
        case PE2PE_COMMUNICATION_BREAKDOWN:
            // A disabled chip is expected to be silent, so its silence is no breakdown.
            if (m->meDisabled) return ZR_HSM_HANDLED;
            if (m->m_links.owner) m->m_links.owner->SetDeathCause(1);
            m->bag.MarkResult();
            m->bag.TerminateEach();
            m->input.kinds.Clear();
            m->bag.TerminateAll();
            m->needRestart = 1;
            m->TranDyn(&ZrReqSm::Idle);
            return ZR_HSM_HANDLED;
        case PE2PE_POST_ENTRY_EVENT:
            if (m->input.pendingCount) m->ActivatePending();
            // Picks up what the wait states had to leave behind: time, position, acquisition aid,
            // fix status and reference clock.
            if (m->input.kinds.IsNotEmpty()) m->ApplyAssistance(true);
            if (m->meDisabled) {
                m->nullMeStartMs = zrpe_reqhdlr_clock_ms();
                // Paces the empty epochs at one a second for as long as the chip is disabled.
                m->meTimer.FireEvery(m, PE2PE_ME_DISABLED_NO_MEAS, 0, 1000);
                if (m->m_links.time) m->m_links.time->SetMeStartupTimeInfo(0, 0, 0, 0);
            }
            [[fallthrough]];
        case PE2PE_ME_DISABLED_NO_MEAS: {
            // The post-entry event also falls through to here, so one empty measurement is sent
            // right after entry even with the chip running. When it is disabled, the tag is the
            // time since that entry, about 3000 after three ticks.
            u32 tag = m->meDisabled ? zrpe_reqhdlr_clock_ms() - m->nullMeStartMs : m->NowLms();
            if (m->m_links.owner) m->m_links.owner->SetEmptyMeasurement(tag);
            return ZR_HSM_HANDLED;
        }
        case PE2PE_TIME_TO_WRITE_NVMEM:
            if (m->m_links.owner) m->m_links.owner->WriteNvMem();
            return ZR_HSM_HANDLED;
        case PE2PE_XEV_REFRESH: {
            u32 bytes = m->m_links.owner ? m->m_links.owner->ReadXev() : 0;
            m->health.SetXevState(bytes != 0);
            ZR_LOG(kLogReq, "smRq::processing(PE2PE_XEV_REFRESH) %lu bytes read\n", (unsigned long)bytes);
            // Rounds to the nearest 1024 bytes: 1500 gives 1 and 1536 gives 2.
            ZR_LOG(kLogReq, "\tXEV %luk\n", (unsigned long)((bytes + 512) / 1024));
            return ZR_HSM_HANDLED;
        }
        // Used up without action, as the chip is already running; Idle is where this signal wakes
        // it.
        case US2PE_ASST_EXTSENS_DATA:
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrReqSm::On);
}

// Powers the chip down and waits for its answer. The parent is Top and not On, and a request
// started meanwhile just stays pending in the input block.
ZrHsmPseudoState ZrReqSm::Standby(ZrHsm* me, const ZrHsmEvent* e) {
    ZrReqSm* m = static_cast<ZrReqSm*>(me);
    me->m_trace.LogState("standby", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            if (m->m_links.time) m->m_links.time->ReinitFromCorrectedTime();
            if (m->m_links.owner) m->m_links.owner->WriteNvMem();
            // The write may take a while on a busy store: the chip's answer is timed from
            // when it is asked, not from the start of this dispatch.
            if (zrutl_log) zrutl_log->UpdateClock();
            m->watchdogTimer.FireIn(m, PE2PE_WATCHDOG, 0, kWatchdogStandbyMs);
            m->input.ephSats.Clear();
            m->input.almSats.Clear();
            // A disabled chip will not report that it is off, so a timer without delay delivers
            // that event instead.
            if (m->meDisabled) m->meTimer.FireIn(m, ME2PE_ME_IS_OFF, 0, 0);
            // Last: a chip that answers at once sends the machine on to idle.
            if (m->m_links.owner) m->m_links.owner->AsicToStandby();
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            m->watchdogTimer.Disarm();
            m->meTimer.Disarm();
            m->needRestart = 1;
            return ZR_HSM_HANDLED;
        case US2PE_STOP_REQUEST:
            if (m->stopReq) m->RemovePending(m->stopReq);
            m->stopReq = nullptr;
            if (m->input.pendingCount == 0) m->input.kinds.Clear();
            return ZR_HSM_HANDLED;
        case US2PE_STOP_ALL_REQUESTS:
            if (m->HasPendingKind(ZR_REQ_PERIODIC)) m->StartWarmStandby();
            m->input.kinds.Clear();
            m->DropPending();
            return ZR_HSM_HANDLED;
        case US2PE_ASSTDATA:
            m->ApplyAssistance(false);
            return ZR_HSM_HANDLED;
        case ME2PE_ME_IS_OFF:
            m->TranDyn(&ZrReqSm::Idle);
            return ZR_HSM_HANDLED;
        case PE2PE_WATCHDOG:
            // No answer within the 5 s is taken as off: the cause is recorded unless the chip is
            // disabled anyway, and the machine goes to idle.
            if (!m->meDisabled && m->m_links.owner) m->m_links.owner->SetDeathCause(1);
            m->m_queue.PostFifo(US2PE_STOP_ALL_REQUESTS, 0);
            m->TranDyn(&ZrReqSm::Idle);
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

// ---------------------------------------------------------------------------------------
// Assistance: kept per kind in the input block and applied by the machine's states.

void ZrReqSm::SetAsstEph(const ZrAsstEph* e) {
    // The input block has one slot per kind, so a newer record replaces one not yet applied. The
    // slot and the kind must be set before the signal, whose handler reads both.
    input.eph = *e;
    // The low byte is a zero-based satellite index: 0 becomes SV 1 and 31 becomes SV 32. Values
    // above that are not noted in the set.
    s16 sv = (s16)((e->svIndex & 0xFF) + 1);
    if (sv >= 1 && sv <= 32) input.ephSats.Insert((u32)sv);
    input.kinds.Insert(ZRASST_EPH);
    Signal(US2PE_ASSTDATA, 0);
}

void ZrReqSm::SetAsstAlm(const ZrAsstAlm* a) {
    input.alm = *a;
    if (a->satellite < 96) input.almSats.Insert(a->satellite);
    input.kinds.Insert(ZRASST_ALM);
    Signal(US2PE_ASSTDATA, 0);
}

void ZrReqSm::SetAsstIono(const ZrAsstIono* i) {
    input.iono = *i;
    input.kinds.Insert(ZRASST_IONO);
    Signal(US2PE_ASSTDATA, 0);
}

void ZrReqSm::SetAsstUtc(const ZrAsstUtc* u) {
    input.utc = *u;
    input.kinds.Insert(ZRASST_UTC);
    Signal(US2PE_ASSTDATA, 0);
}

void ZrReqSm::SetAsstAcq(const ZrAsstAcq* a) {
    input.acq = *a;
    // The time of arrival is kept beside the data, since it may be applied only later.
    input.acqLms = zrpe_reqhdlr_clock_ms();
    input.kinds.Insert(ZRASST_ACQ);
    Signal(US2PE_ASSTDATA, 0);
}

void ZrReqSm::SetAsstPos(const ZrAsstPos* p, s32 word) {
    input.pos = *p;
    input.posWord = word;
    input.kinds.Insert(ZRASST_POS);
    Signal(US2PE_ASSTDATA, 0);
}

void ZrReqSm::SetAsstTime(const ZrAsstTime* t, s32 uncMs) {
    input.kinds.Insert(ZRASST_TIME);
    // Unless the flag is set, the time held in non-volatile memory is to be ignored now that one
    // has been given from outside.
    if (!m_links.settings || !(m_links.settings->psf & kDerateTimeFlag)) {
        ZR_LOG(kLogReq, "SetAsstTime: ignore NVMEM time\n");
        if (m_links.nvmem) m_links.nvmem->SetDataToIgnore(4, 0);
    }
    input.time = *t;
    input.timeUncMs = uncMs;
    // ApplyAssistance adds the time spent waiting since this stamp, so it must be taken on
    // arrival.
    input.timeLms = zrpe_reqhdlr_clock_ms();
    Signal(US2PE_ASSTDATA, 0);
}

// Takes a fix from outside: the bag stores it, puts out NMEA and informs its handlers, and the fix
// then also serves as position and time assistance. Storing comes first because the calls after it
// work from the stored fix. Returns false only for a null pointer.
bool ZrReqSm::SetFixStatus(const ZrPe_FixStatus* f, s32 x) {
    if (!f) return false;
    ZR_LOG(kLogReq, "SetFixStatus [  %f %f %f ]\n", f->lat, f->lon, f->alt);
    bag.StoreFixStatus(*static_cast<const ZrPeFixRecord*>(f), (u8)(x != 0));
    bag.OutputNmea(nullptr, false, false);
    bag.SetFixStatus();
    input.kinds.Insert(ZRASST_FIXSTATUS);
    input.fix = *static_cast<const ZrPeFixRecord*>(f);
    input.fixLms = zrpe_reqhdlr_clock_ms();
    Signal(US2PE_ASSTDATA, 0);
    bag.TerminateAll();
    // Must follow the signal, because applying the assistance may have armed this timer again.
    waitForUserTimer.Disarm();
    return true;
}

void ZrReqSm::SetAsstRefClkUnc(const ZrReqSmRefClk& r) {
    input.refClk = r;
    input.kinds.Insert(ZRASST_REFCLK);
    Signal(US2PE_ASSTDATA, 0);
}

// Takes a frequency measurement, the offset as a fraction and the uncertainty in parts per
// billion. A good one may update the oscillator manager; the handlers are told the outcome in
// every case, with the offset converted to parts per billion.
void ZrReqSm::SetCntinMeas(s32 status, f64 offset, f64 uncertaintyPpb) {
    ZR_LOG(6, "ZrReqSm::SetCntinMeas(%d, %f PPB, %f PPB)\n", (int)status, offset * 1e9, uncertaintyPpb);
    ZrPeOscMgr* osc = m_links.asst ? &m_links.asst->m_osc : nullptr;
    // What came is kept as the last result; the handlers see the status after the checks.
    cntinStatus = status;
    cntinOffset = offset;
    cntinUncPpb = uncertaintyPpb;
    cntinResults++;
    if (status == 1) {
        // Written as a negated comparison so that a NaN offset is turned down too. The limit of
        // 1e-5 is 10000 ppb, and a value beyond it reaches the handlers as status 2.
        if (!(fabs(offset) < 1e-5)) {
            ZR_LOG(6, "Osc Manager not updated with CNTIN because Freq out of range (|%f| > 10000PPB)\n",
                   offset * 1e9);
            status = 2;
        } else if (osc) {
            f64 off = 0, unc = 0;
            osc->GetOscOff(&off, &unc);
            // The measurement is credited with 3 ppb before it is compared: 40 ppb counts as 37,
            // which replaces a present 50 and is stored as 3.7e-8. An equal uncertainty also
            // replaces.
            f64 w = uncertaintyPpb - 3.0;
            if (w <= unc * 1e9) {
                osc->SetOscOff(offset, w * 1e-9);
                osc->Serialize(nullptr);
            } else {
                ZR_LOG(6, "Osc Manager not updated with CNTIN because uncertainty not better(%f > %f)\n", w,
                       unc * 1e9);
            }
        }
    }
    bag.SetCntinMeas((u32)status, offset * 1e9, uncertaintyPpb, 0);
}

namespace {
// Moves a GPS time on by ms, into the next week past its end.
void zrpe_reqsm_advance(u32* towMs, u16* week, u32 ms) {
    // Summed in 64 bits so that it cannot wrap. 604799500 plus 1000 is 604800500, which becomes
    // 500 in the next week. At most one week is carried, so the sum has to stay below two weeks.
    u64 t = (u64)*towMs + ms;
    if (t > 604799999u) {
        t -= 604800000u;
        ++*week;
    }
    *towMs = (u32)t;
}
}  // namespace

// Ephemeris, almanac, ionosphere and UTC apply in every state; time, acquisition aid,
// position, an external fix status and the reference clock only while measuring.
void ZrReqSm::ApplyAssistance(bool withTime) {
    ZrPeAsstMgr* a = m_links.asst;
    ZrPeTimeManager* tm = m_links.time;
    // Must be read before any time is set below, or the first known time could not be told from a
    // later one.
    const bool hadTime = tm && tm->HasTime();
    UpdateWaitForUserTimer();
    if (input.kinds.IsMember(ZRASST_EPH)) {
        // An index above 31 is not applied, but its kind is removed all the same, so it is not
        // tried again.
        if (a && (input.eph.svIndex & 0xFF) <= 31) a->m_gpsEph.SetAsstEph(&input.eph, 2);
        input.kinds.Remove(ZRASST_EPH);
    }
    if (input.kinds.IsMember(ZRASST_ALM)) {
        if (a) a->m_alm.SetAsstAlmanac(input.alm);
        input.kinds.Remove(ZRASST_ALM);
    }
    if (input.kinds.IsMember(ZRASST_IONO)) {
        if (a) a->m_ionoMgr.SetAsstIono(reinterpret_cast<const s8*>(input.iono.body));
        input.kinds.Remove(ZRASST_IONO);
    }
    if (input.kinds.IsMember(ZRASST_UTC)) {
        if (a) a->m_utc.SetAsstUtc(&input.utc);
        input.kinds.Remove(ZRASST_UTC);
    }
    // The kinds below stay marked, so a later call made while measuring still finds them.
    if (!withTime) return;
    bool changed = false, timeGiven = false, acq = false;
    const u32 now = zrpe_reqhdlr_clock_ms();
    if (input.kinds.IsMember(ZRASST_TIME)) {
        ZrAsstTime t = input.time;
        // How long the time has waited in the input block. If it was stamped at 5000 and now is
        // 5250, it is moved on by 250 ms before use.
        u32 el = now - input.timeLms;
        if ((s32)el < 0) el = (u32) - (s32)el;
        zrpe_reqsm_advance(&t.towMs, &t.week, el);
        if (tm) tm->SetAsstTime(t, (u32)input.timeUncMs, 2);
        input.kinds.Remove(ZRASST_TIME);
        changed = timeGiven = true;
    }
    if (input.kinds.IsMember(ZRASST_ACQ)) {
        // The range-aid generator takes the acquisition aid in its own record; the API's
        // is kept as it came.
        input.kinds.Remove(ZRASST_ACQ);
        acqAsstApplied = 1;
        changed = acq = true;
    }
    if (input.kinds.IsMember(ZRASST_POS)) {
        if (a) {
            u32 word = (u32)input.posWord;
            a->m_asstPos.SetPosition(input.pos, 2, nullptr, &word);
        }
        input.kinds.Remove(ZRASST_POS);
        changed = true;
    }
    if (input.kinds.IsMember(ZRASST_FIXSTATUS)) {
        const ZrPeFixRecord& f = input.fix;
        ZrAsstPos pos = {f.lat, f.lon, f.alt, f.hAcc, f.acc3};
        ZrPeGpsTime g = {(u16)f.gps.week, f.gps.towMs, 0, 0, 1000};
        // Week and time of week both 0 mean the fix came without GPS time, which is then worked
        // out from its UTC fields.
        if (f.gps.week == 0 && f.gps.towMs == 0) {
            ZrPeUtcTime u = {(u16)f.utc.year, (u16)f.utc.month,  (u16)f.utc.day,
                             (u16)f.utc.hour, (u16)f.utc.minute, (u16)f.utc.second,
                             (u16)f.utc.ms,   (u16)f.utc.us,     f.utc.uncUs};
            zrpe_utc_to_gps(&u, &g);
        }
        if (a) a->m_asstPos.SetPosition(pos, 2, &g, nullptr);
        ZrAsstTime t = {};
        t.week = g.week;
        t.towMs = g.msOfWeek;
        u32 el = now - input.fixLms;
        if ((s32)el < 0) el = (u32) - (s32)el;
        zrpe_reqsm_advance(&t.towMs, &t.week, el);
        // The fix's time is moved on by its age like the time assistance above and is given an
        // uncertainty of 1000 ms.
        if (tm) tm->SetAsstTime(t, 1000, 2);
        input.kinds.Remove(ZRASST_FIXSTATUS);
        changed = timeGiven = true;
    }
    if (input.kinds.IsMember(ZRASST_REFCLK)) {
        const ZrReqSmRefClk& r = input.refClk;
        // The uncertainty grows with age at 1000 ppb per mean year of 31556952 s. After 30 days,
        // or 2592000 s, that adds about 82 ppb, so 50 becomes 132.
        f64 u = r.uncertaintyPpb * 1e-9 + (f64)r.ageSec * 1e-9 * 1000.0 / 31556952.0;
        f64 off = 0, unc = 1.0;
        if (a) a->m_osc.GetOscOff(&off, &unc);
        // Replaces the oscillator's offset only when strictly better after ageing. Either way the
        // kind is used up below.
        if (a && u < unc) {
            a->m_osc.SetOscOff(r.offsetPpb * 1e-9, u);
            ZR_LOG(6, "Applied RefFreqStatus(%ld, %d) %ds (%dppb)\n", (long)r.offsetPpb,
                   (int)r.uncertaintyPpb, (int)r.ageSec, (int)lround(u * 1e9));
            changed = true;
        } else {
            ZR_LOG(6, "Ignored RefFreqStatus(%ld, %d)  %ds (%dppb) was (%ld, %d)\n", (long)r.offsetPpb,
                   (int)r.uncertaintyPpb, (int)r.ageSec, (int)lround(u * 1e9), (long)lround(off * 1e9),
                   (int)lround(unc * 1e9));
        }
        input.kinds.Remove(ZRASST_REFCLK);
    }
    // New time, position or clock data restarts the range-aid generator. An acquisition aid in the
    // same call prevents that, even if the other kinds came along with it.
    if (changed && !acq && m_links.rangeAid) m_links.rangeAid->Reset(false);
    if (timeGiven) {
        // The owner is told only about the first time ever known; later ones are just logged.
        if (!hadTime) {
            if (m_links.owner) m_links.owner->TimeFirstKnown();
        } else {
            ZR_LOG(6, "Already had time\n");
        }
    }
}

void ZrReqSm::RestoreInput(const ZrReqSmInput& copy) {
    // Replaces the whole block, request pointers included, so it is meant for a machine whose own
    // queue is empty.
    input = copy;
    if (input.pendingCount) {
        needRestart = 0;
        // Requests go first. From idle this signal already moves the machine to a wait state, so
        // the assistance signal that follows is handled there, and the kinds that need measuring
        // stay marked until processing.
        Signal(US2PE_START_REQUEST, 0);
    }
    if (input.kinds.IsNotEmpty()) Signal(US2PE_ASSTDATA, 0);
}
