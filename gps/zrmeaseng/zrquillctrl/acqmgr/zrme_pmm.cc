/*
 * Runs a state machine that turns signal counts and the position engine's request into a power
 * mode. NormalMode and PowerSaveMode are parents that post the mode to the acquisition manager on
 * entry and record requests; their substates test the measurements. A request takes effect at the
 * next ME2ME_LP_NEW_MEAS, as no handler changes state on the request itself. Go must follow
 * construction, since it starts the machine and registers it with the router.
 */
#include "zrme_pmm.h"

#include <string.h>

#include "zrme_signal_name.h"
#include "zrutl_log.h"

namespace {

enum { LOG_PMM = 6, LOG_PMM_SVS = 7 };
const float kThresholdDbm = -142.0f;
const u32 kFlagMask = 0x312;  // CL, FL, EP, SS

void zrme_pmm_hook() {}

// The cast is unchecked; it holds because these handlers run on ZrMePmm objects.
ZrMePmm* Me(ZrHsm* hsm) {
    return static_cast<ZrMePmm*>(hsm);
}

}  // namespace

ZrMePmm::ZrMePmm(u32 logCode, u8 priority, ZrMeEvtRouter& router, ZrMeasAidFilter* aid, ZrMeAsicLink& link)
    : ZrHsmActive("mePMM::me", logCode),
      m_rRouter(router),
      m_bRequest(0),
      m_pAid(aid),
      m_ucPriority(priority),
      m_otMask(kFlagMask),
      m_rLink(link) {
    memset(m_aQueue, 0, sizeof m_aQueue);
    CheckPatch(zrme_pmm_hook);
    SetInitial(&ZrMePmm::Initial);
}

// Disarms and unregisters so that neither the timer nor the router keeps referring to a destroyed
// object.
ZrMePmm::~ZrMePmm() {
    m_otTimer.Disarm();
    m_rRouter.UnregisterPmm(this);
}

// The queue is in place before the router learns of this object.
void ZrMePmm::Go() {
    Start(m_ucPriority, m_aQueue, QUEUE, nullptr);
    m_rRouter.RegisterPmm(this);
}

// Without an aid filter the count is 0, which blocks entry and satisfies exit.
s16 ZrMePmm::CountSignals(float threshold) {
    if (!m_pAid) return 0;
    const ZrMeas& meas = m_pAid->GetMeas();
    s16 n = 0;
    ZR_LOG(LOG_PMM_SVS, "PMM::me svs(%.1f) {", (double)threshold);
    for (u32 i = 0; i < 24; ++i) {
        const ZrMeSigMeas& s = meas.m_pSigMeas[i];
        const u16 sv = s.m_usSvId;
        const bool constellation = (sv >= 1 && sv <= 32) || (sv >= 52 && sv <= 65);
        // Every test must pass: flags 0x302 fail because bit 4 of 0x312 is missing, and a strength
        // equal to the threshold is not enough.
        const bool counted =
            s.m_otFlags.Contains(m_otMask) && constellation && s.m_ucQuality == 1 && s.m_fSs > threshold;
        if (counted) {
            ++n;
            ZR_LOG(LOG_PMM_SVS, "%c%02d.%x", '+', (int)sv, (unsigned)s.m_otFlags.GetWord(0));
        } else if (s.m_otFlags.IsMember(9)) {
            ZR_LOG(LOG_PMM_SVS, "%c%02d.%x", '-', (int)sv, (unsigned)s.m_otFlags.GetWord(0));
        }
    }
    ZR_LOG(LOG_PMM_SVS, "} %hd\n", n);
    return n;
}

bool ZrMePmm::LpEntry() {
    const s16 n = CountSignals(kThresholdDbm);
    const bool hyst = m_rLink.m_rCfg.m_bPmmExitHyst;
    // With the hysteresis configured, entry also waits until the log clock passes 90 s; without a
    // log object there is no clock to read and entry stays blocked.
    const bool hystOk = !hyst || (zrutl_log && zrutl_log->TimeMs() > HYST_HOLD_MS);
    const bool yes = n >= ENTRY_MIN && m_bRequest && hystOk;
    ZR_LOG(LOG_PMM, "PMM::me %cLpEntry %s(%hd>=%d %ddBm)%s%s%s\n", yes ? '+' : '-',
           n >= ENTRY_MIN ? "+SV" : "-sv", n, (int)ENTRY_MIN, (int)kThresholdDbm, m_bRequest ? "" : " && -pe",
           hystOk ? "" : " && -90s", hyst ? "" : " NO HYST");
    return yes;
}

bool ZrMePmm::LpExit() {
    const s16 n = CountSignals(kThresholdDbm);
    // Exit needs 5 signals or fewer and entry 7 or more, so a count of 6 meets neither test while
    // the request stands.
    const bool yes = n <= EXIT_MAX || !m_bRequest;
    ZR_LOG(LOG_PMM, "PMM::me %cLpExit (%hd<=%hd %ddBm) || !%s\n", yes ? '+' : '-', n, (s16)EXIT_MAX,
           (int)kThresholdDbm, m_bRequest ? "+PE" : "-pe");
    return yes;
}

void ZrMePmm::PostMode(u8 powerSave) {
    ZrHsmEvent e = {ME2AM_NEW_PWR_STATE, powerSave};
    m_rRouter.PostToAcqMgr(e);
}

ZrHsmPseudoState ZrMePmm::Initial(ZrHsm* hsm, const ZrHsmEvent*) {
    hsm->InitTran(&ZrMePmm::SteadyNormalMode);
    return ZR_HSM_HANDLED;
}

ZrHsmPseudoState ZrMePmm::NormalMode(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMePmm* me = Me(hsm);
    me->m_trace.LogState("NormalMode", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me->PostMode(0);
            return ZR_HSM_HANDLED;
        case PE2ME_NEW_PWR_STATE:
            // Any parameter other than 1 withdraws the request.
            me->m_bRequest = e->parameter == 1;
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

ZrHsmPseudoState ZrMePmm::PowerSaveMode(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMePmm* me = Me(hsm);
    me->m_trace.LogState("PowerSaveMode", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me->PostMode(1);
            return ZR_HSM_HANDLED;
        case PE2ME_NEW_PWR_STATE:
            me->m_bRequest = e->parameter == 1;
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

ZrHsmPseudoState ZrMePmm::SteadyNormalMode(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMePmm* me = Me(hsm);
    me->m_trace.LogState("SteadyNormalMode", e);
    if (e->signal == ME2ME_LP_NEW_MEAS) {
        if (me->LpEntry()) me->TranDyn(&ZrMePmm::Wait2confirm);
        return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrMePmm::NormalMode);
}

ZrHsmPseudoState ZrMePmm::Wait2confirm(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMePmm* me = Me(hsm);
    me->m_trace.LogState("Wait2confirm", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me->m_otTimer.FireIn(me, ME2ME_LP_EXIT_TIMER, 0, CONFIRM_MS);
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            // Both wait states share one timer and one signal, so a timer left running here could
            // end the other wait early.
            me->m_otTimer.Disarm();
            return ZR_HSM_HANDLED;
        case ME2ME_LP_EXIT_TIMER:
            me->TranDyn(&ZrMePmm::SteadyPowerSave);
            return ZR_HSM_HANDLED;
        case ME2ME_LP_NEW_MEAS:
            // The wait is abandoned on the exit test, not on a failed entry test: a drop from 7 to
            // 6 signals keeps it running.
            if (me->LpExit()) me->TranDyn(&ZrMePmm::SteadyNormalMode);
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrMePmm::NormalMode);
}

ZrHsmPseudoState ZrMePmm::SteadyPowerSave(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMePmm* me = Me(hsm);
    me->m_trace.LogState("SteadyPowerSave", e);
    if (e->signal == ME2ME_LP_NEW_MEAS) {
        if (me->LpExit()) {
            // Without the hysteresis the exit is immediate.
            if (me->m_rLink.m_rCfg.m_bPmmExitHyst)
                me->TranDyn(&ZrMePmm::Wait2CancelMode);
            else
                me->TranDyn(&ZrMePmm::SteadyNormalMode);
        }
        return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrMePmm::PowerSaveMode);
}

// A substate of PowerSaveMode, so the chip stays in power save during the 2 s. Going back needs
// the full entry test: with 6 signals the timer runs out into normal mode, with 7 and the other
// LpEntry conditions met it returns to SteadyPowerSave.
ZrHsmPseudoState ZrMePmm::Wait2CancelMode(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMePmm* me = Me(hsm);
    me->m_trace.LogState("Wait2CancelMode", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me->m_otTimer.FireIn(me, ME2ME_LP_EXIT_TIMER, 0, HYST_MS);
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            me->m_otTimer.Disarm();
            return ZR_HSM_HANDLED;
        case ME2ME_LP_EXIT_TIMER:
            me->TranDyn(&ZrMePmm::SteadyNormalMode);
            return ZR_HSM_HANDLED;
        case ME2ME_LP_NEW_MEAS:
            if (me->LpEntry()) me->TranDyn(&ZrMePmm::SteadyPowerSave);
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrMePmm::PowerSaveMode);
}
