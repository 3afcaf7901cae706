/*
 * Each epoch runs through NewMeas, which records the reported power state and then dispatches an
 * event to the current state function before returning. Those functions are leaves under
 * NormalMode or PowerSaveMode and pass what they don't handle up to that parent. CheckLpEntry and
 * CheckLpExit decide whether to cross between the two parents, and crossing leaves a request
 * through AskMe for the owner to collect. An epoch budget and two timers bound the saving. Attach
 * has to come first, because Send drops events until the machine has started.
 */
#include "zrpe_pmm.h"

#include <string.h>

#include "zrpe_kf.h"
#include "zrutl_log.h"

namespace {

void zrpe_pmm_hook() {}

ZrPePmm* Me(ZrHsm* hsm) {
    return static_cast<ZrPePmm*>(hsm);
}

}  // namespace

ZrPePmm::ZrPePmm(uint32_t traceCode, uint8_t lowPowerEnabled) : ZrHsmActive("pePMM::pe", traceCode) {
    memset(m_aQueue, 0, sizeof m_aQueue);
    m_bLowPower = lowPowerEnabled ? 1 : 0;
    CheckPatch(zrpe_pmm_hook);
    SetInitial(&ZrPePmm::Initial);
}

// Both timers and the pump hold on to this object, so all of them must let go of it before its
// memory goes away.
ZrPePmm::~ZrPePmm() {
    m_refreshTimer.Disarm();
    m_collectNavTimer.Disarm();
    if (m_pPump && m_bStarted) m_pPump->Remove(this);
}

// The filter and the forced flag are replaced on every call, also while the machine runs, and its
// state is kept. A running machine leaves its old pump before joining the new one. The pump may be
// null, which detaches it.
void ZrPePmm::Attach(ZrHsmEventPump* pump, ZrPeKF* kf, bool forcedLowPower) {
    m_pKf = kf;
    m_bForced = forcedLowPower ? 1 : 0;
    if (!m_bStarted) {
        Start(kPriority, m_aQueue, kQueue, nullptr);
        m_bStarted = true;
    } else if (m_pPump) {
        m_pPump->Remove(this);
    }
    m_pPump = pump;
    if (m_pPump) m_pPump->Add(this);
}

uint32_t ZrPePmm::NowMs() {
    return zrutl_log ? zrutl_log->TimeMs() : 0;
}

void ZrPePmm::Send(uint8_t signal, uint8_t parameter) {
    if (!m_bStarted) return;
    ZrHsmEvent e = {signal, parameter};
    Dispatch(&e);
}

// On a running machine the event only stores the flag. The mode itself changes when the next epoch
// asks CheckLpEntry or CheckLpExit.
void ZrPePmm::EnableLowPower(uint8_t on) {
    // Before the machine runs there is only the flag to keep.
    if (!m_bStarted) {
        m_bLowPower = on ? 1 : 0;
        return;
    }
    Send(PE2PE_LP_ENABLE_LOW_PWR, on ? 1 : 0);
}

// The state is noted first because the handlers read m_bMeSaving, not the event's parameter. The
// parameter is capped at 255, as 256 would otherwise wrap to 0 in its single byte. A state out of
// range still counts as an epoch.
void ZrPePmm::NewMeas(uint32_t powerState) {
    NotePowerState(powerState);
    Send(PE2PE_LP_NEW_MEAS, (uint8_t)(powerState > 255 ? 255 : powerState));
}

void ZrPePmm::NotePowerState(uint32_t p) {
    if (p < kFullPower || p > kSaveSteady) {
        ZR_LOG(kLogStrange, "PMM::pe >>STRANGE power<< %u %d\n", (unsigned)p, (int)m_bMeSaving);
        return;
    }
    const char* name;
    uint32_t shown = p;
    const uint32_t now = NowMs();
    if (p <= kFullPowerLeaving) {
        if (!m_bMeSaving) return;
        m_bMeSaving = 0;
        // Capitals mean that the reported state agrees with the machine's own mode, and mixed case
        // that the two differ for now.
        name = m_bInPowerSave ? "Full" : "FULL";
    } else {
        if (m_bMeSaving) return;
        m_bMeSaving = 1;
        name = m_bInPowerSave ? "SAVE" : "Save";
        // A budget partly spent is refilled here only if full power lasted at least 60 s. Shorter
        // returns to full power leave the remainder in force. The unsigned difference stays right
        // when the millisecond clock wraps.
        if (m_uLastChangeMs != 0 && now - m_uLastChangeMs >= kBudgetResetMs) {
            m_sBudget = kBudget;
            shown |= 0x80;
        }
    }
    // Adding 50 rounds to the nearest tenth: 2460 ms gives 25 tenths, shown as 2.5s. A last change
    // of 0 stands for none yet.
    const uint32_t tenths = m_uLastChangeMs ? (now - m_uLastChangeMs + 50) / 100 : 0;
    ZR_LOG(kLogChange, "\t%s power\n", name);
    ZR_LOG(kLogChange, "PMM::pe >>%s power %u<< %u.%us\n", name, (unsigned)shown, (unsigned)(tenths / 10),
           (unsigned)(tenths % 10));
    m_uLastChangeMs = now;
}

// The request is only latched here. A second one before the reader clears the flag overwrites the
// first.
void ZrPePmm::AskMe(uint32_t state) {
    m_uNewState = state;
    m_bNewState = 1;
}

// The switch is tested before the forced flag, so switching off ends even a forced power save.
// Without a filter the answer is to leave.
bool ZrPePmm::CheckLpExit() {
    if (!m_bLowPower) {
        ZR_LOG(kLogCheck, "PMM::pe +LpExit disabled\n");
        return true;
    }
    if (m_bForced) return false;
    const bool leave = !(m_pKf && m_pKf->IsLowPowerAllowed(0));
    ZR_LOG(kLogCheck, "PMM::pe %cLpExit %hd/%hd\n", leave ? '+' : '-', m_sBudget, (int16_t)kBudget);
    return leave;
}

// The same order as in CheckLpExit: off beats forced, and forced beats the filter. Without a
// filter entry is refused.
bool ZrPePmm::CheckLpEntry() {
    if (!m_bLowPower) {
        ZR_LOG(kLogCheck, "PMM::pe -LpEntry disabled\n");
        return false;
    }
    if (m_bForced) {
        ZR_LOG(kLogCheck, "PMM::pe +LpEntry FORCED\n");
        return true;
    }
    const bool enter = m_pKf && m_pKf->IsLowPowerAllowed(1);
    ZR_LOG(kLogChange, "PMM::pe %cLpEntry %hd/%hd\n", enter ? '+' : '-', m_sBudget, (int16_t)kBudget);
    return enter;
}

ZrHsmPseudoState ZrPePmm::Initial(ZrHsm* hsm, const ZrHsmEvent*) {
    hsm->InitTran(&ZrPePmm::SteadyNormalMode);
    return ZR_HSM_HANDLED;
}

ZrHsmPseudoState ZrPePmm::NormalMode(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrPePmm* me = Me(hsm);
    me->m_trace.LogState("NormalMode", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            // Full power is asked for only when coming from power save, so the first start makes
            // no request.
            if (me->m_bInPowerSave) me->AskMe(0);
            me->m_bInPowerSave = 0;
            // Starts the clock for the first logged change, which would otherwise show 0.0s.
            if (me->m_uLastChangeMs == 0) me->m_uLastChangeMs = NowMs();
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        case PE2PE_LP_ENABLE_LOW_PWR:
            me->m_bLowPower = e->parameter != 0;
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

ZrHsmPseudoState ZrPePmm::SteadyNormalMode(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrPePmm* me = Me(hsm);
    me->m_trace.LogState("SteadyNormalMode", e);
    if (e->signal == PE2PE_LP_NEW_MEAS) {
        if (me->CheckLpEntry()) me->TranDyn(&ZrPePmm::Wait4Me);
        return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrPePmm::NormalMode);
}

// Epochs are handled neither here nor in NormalMode, so low power can't start until the 60 s timer
// fires. That timer is the only way out and refills the budget.
ZrHsmPseudoState ZrPePmm::Wait4Refresh(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrPePmm* me = Me(hsm);
    me->m_trace.LogState("Wait4Refresh", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me->m_collectNavTimer.FireIn(me, PE2PE_LP_COLLECT_NAV_TIMER, 0, kCollectNavMs);
            return ZR_HSM_HANDLED;
        case PE2PE_LP_COLLECT_NAV_TIMER:
            me->m_sBudget = kBudget;
            me->TranDyn(&ZrPePmm::SteadyNormalMode);
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrPePmm::NormalMode);
}

ZrHsmPseudoState ZrPePmm::PowerSaveMode(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrPePmm* me = Me(hsm);
    me->m_trace.LogState("PowerSaveMode", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me->m_bInPowerSave = 1;
            // Moves between Wait4Me and SteadyPowerSave stay inside this parent, so they don't
            // repeat the request.
            me->AskMe(1);
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        case PE2PE_LP_ENABLE_LOW_PWR:
            me->m_bLowPower = e->parameter != 0;
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

// Waits for the measurement engine to follow the request. Epochs spent here cost no budget and no
// timer runs.
ZrHsmPseudoState ZrPePmm::Wait4Me(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrPePmm* me = Me(hsm);
    me->m_trace.LogState("Wait4Me", e);
    if (e->signal == PE2PE_LP_NEW_MEAS) {
        if (me->CheckLpExit())
            me->TranDyn(&ZrPePmm::SteadyNormalMode);
        else if (me->m_bMeSaving)
            me->TranDyn(&ZrPePmm::SteadyPowerSave);
        return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrPePmm::PowerSaveMode);
}

ZrHsmPseudoState ZrPePmm::SteadyPowerSave(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrPePmm* me = Me(hsm);
    me->m_trace.LogState("SteadyPowerSave", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            // Each entry starts a full 300 s again, while the budget carries over from an earlier
            // stay.
            me->m_refreshTimer.FireIn(me, PE2PE_LP_REFRESH_TIMER, 0, kRefreshMs);
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            me->m_refreshTimer.Disarm();
            return ZR_HSM_HANDLED;
        case PE2PE_LP_REFRESH_TIMER:
            me->TranDyn(&ZrPePmm::Wait4Refresh);
            return ZR_HSM_HANDLED;
        case PE2PE_LP_NEW_MEAS:
            // The epoch is paid for before anything is asked, so the first check logs 399/400. The
            // 400th epoch reaches 0 and goes to Wait4Refresh without asking the filter.
            --me->m_sBudget;
            if (me->m_sBudget > 0) {
                if (me->CheckLpExit())
                    me->TranDyn(&ZrPePmm::SteadyNormalMode);
                else if (!me->m_bMeSaving)
                    me->TranDyn(&ZrPePmm::Wait4Me);
            } else {
                me->TranDyn(&ZrPePmm::Wait4Refresh);
            }
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrPePmm::PowerSaveMode);
}
