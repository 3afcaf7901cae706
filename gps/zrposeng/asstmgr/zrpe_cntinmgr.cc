#include "zrpe_cntinmgr.h"

#include "zrpe_poseng.h"
#include "zrpe_reqsm.h"
#include "zrquillctrl.h"
#include "zrutl_log.h"

static void zrpe_cntinmgr_hook(void) {}

namespace {
const u32 kLogCode = 0x77;
const u32 kTroubleBits = 0x7;      // bits 0-2 of the host's status flags
const u32 kMeasTroubleBits = 0x6;  // during the measurement only bits 1-2 count
}  // namespace

ZrPeCntinMgr::ZrPeCntinMgr(ZrHsmEventPump* pump, ZrPosEng* pe, ZrReqSm* reqSm, ZrEngineCallbacks* cb)
    : ZrHsmActive("pesmCntIn", kLogCode),
      m_pPe(pe),
      m_pCb(cb),
      m_pReqSm(reqSm),
      m_pFrqStatus(nullptr),
      m_measStatus(0),
      m_measOffset(0),
      m_measUnc(0),
      m_pump(pump) {
    CheckPatch(zrpe_cntinmgr_hook);
    SetInitial(&ZrPeCntinMgr::Initial);
    Start(kPriority, m_events, kQueue, nullptr);
    if (pump) pump->Add(this);
}

ZrPeCntinMgr::~ZrPeCntinMgr() {
    m_timer.Disarm();
    if (m_pump) m_pump->Remove(this);
}

void ZrPeCntinMgr::Signal(u8 signal) {
    ZrHsmEvent e = {signal, 0};
    Dispatch(&e);
}

void ZrPeCntinMgr::GotCntinReq() {
    Signal(US2PE_GOT_CNTIN_REQ);
}

void ZrPeCntinMgr::GotSetFrq(const ZrRefFreqStatus* status) {
    if (!status) return;
    m_pFrqStatus = status;
    Signal(US2PE_GOT_SET_FRQ);
}

void ZrPeCntinMgr::StopCntinReq() {
    Signal(US2PE_STOP_CNTIN_REQ);
}

void ZrPeCntinMgr::SetCntinMeas(s32 status, f64 offset, f64 uncertainty) {
    if (zrutl_log_enabled(kLogCode))
        zrutl_log->Printf(kLogCode, "ZrPeCntinMgr::SetCntinMeas(%d, %f, %f)\n", (int)status, offset * 1e9,
                          uncertainty);
    // A good measurement not yet reported wins over later reports.
    if (m_measStatus == ZRPE_CNTIN_GOOD) return;
    m_measStatus = status;
    m_measOffset = offset;
    m_measUnc = uncertainty;
    Signal(ME2PE_FRQ_MEASURED);
}

void ZrPeCntinMgr::FreqOff() {
    if (m_pCb) m_pCb->CbOnFreqUpdate(ZR_FREQ_OFF);
}

void ZrPeCntinMgr::Result(s32 status, f64 offset, f64 uncertainty) {
    if (m_pReqSm) m_pReqSm->SetCntinMeas(status, offset, uncertainty);
}

void ZrPeCntinMgr::ForwardHostValue() {
    if (!m_pReqSm || !m_pFrqStatus) return;
    ZrReqSmRefClk r;
    r.offsetPpb = m_pFrqStatus->offset;
    r.uncertaintyPpb = m_pFrqStatus->uncertainty > 0x7FFF ? (s16)0x7FFF : (s16)m_pFrqStatus->uncertainty;
    r.words[0] = m_pFrqStatus->state;
    r.words[1] = m_pFrqStatus->flags;
    r.ageSec = 0;
    m_pReqSm->SetAsstRefClkUnc(r);
}

void ZrPeCntinMgr::MeasureCntin(u8 start) {
    ZrQuillCtrl* chip = m_pPe ? m_pPe->ChipCtrl() : nullptr;
    if (chip) chip->MeasureCNTIN(start);
}

ZrHsmPseudoState ZrPeCntinMgr::Initial(ZrHsm* me, const ZrHsmEvent* e) {
    me->m_trace.LogState("initial", e);
    me->InitTran(&ZrPeCntinMgr::Idle);
    return ZR_HSM_HANDLED;
}

ZrHsmPseudoState ZrPeCntinMgr::On(ZrHsm* me, const ZrHsmEvent* e) {
    ZrPeCntinMgr* m = static_cast<ZrPeCntinMgr*>(me);
    m->m_trace.LogState("on", e);
    switch (e->signal) {
        case PE2PE_CNTIN_TOUT:
            m->FreqOff();
            m->Result(ZRPE_CNTIN_TIMEOUT, 0, 0);
            m->TranDyn(&ZrPeCntinMgr::Idle);
            return ZR_HSM_HANDLED;
        case US2PE_GOT_SET_FRQ:
            if (m->m_pFrqStatus && m->m_pFrqStatus->state == ZRPE_REFFRQ_HOST_VALUE) {
                m->ForwardHostValue();
                m->TranDyn(&ZrPeCntinMgr::Idle);
            }
            return ZR_HSM_HANDLED;
        case US2PE_STOP_CNTIN_REQ:
            m->FreqOff();
            m->Result(ZRPE_CNTIN_CANCELLED, 0, 0);
            m->TranDyn(&ZrPeCntinMgr::Idle);
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

ZrHsmPseudoState ZrPeCntinMgr::Idle(ZrHsm* me, const ZrHsmEvent* e) {
    ZrPeCntinMgr* m = static_cast<ZrPeCntinMgr*>(me);
    m->m_trace.LogState("idle", e);
    switch (e->signal) {
        case US2PE_GOT_CNTIN_REQ:
            m->TranDyn(&ZrPeCntinMgr::Wai4CntinStart);
            return ZR_HSM_HANDLED;
        case US2PE_STOP_CNTIN_REQ:
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrPeCntinMgr::On);
}

ZrHsmPseudoState ZrPeCntinMgr::Wai4CntinStart(ZrHsm* me, const ZrHsmEvent* e) {
    ZrPeCntinMgr* m = static_cast<ZrPeCntinMgr*>(me);
    m->m_trace.LogState("wai4cntinStart", e);
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            // Without a host callback nobody will answer: time out at once.
            u32 hasHost = m->m_pCb ? m->m_pCb->CbOnFreqUpdate(ZR_FREQ_REQUEST) : 0;
            m->m_timer.FireIn(m, PE2PE_CNTIN_TOUT, 0, hasHost ? (u32)kStartMs : 0);
            return ZR_HSM_HANDLED;
        }
        case Q_EXIT_SIG:
            m->m_timer.Disarm();
            return ZR_HSM_HANDLED;
        case US2PE_GOT_SET_FRQ: {
            const ZrRefFreqStatus* s = m->m_pFrqStatus;
            if (s->state == ZRPE_REFFRQ_RUNNING) {
                m->TranDyn(&ZrPeCntinMgr::Wai4CntinMeas);
            } else if (s->state == ZRPE_REFFRQ_HOST_VALUE) {
                m->FreqOff();
                m->Result(ZRPE_CNTIN_GOOD, s->offset, s->uncertainty);
                m->ForwardHostValue();
                m->TranDyn(&ZrPeCntinMgr::Idle);
            } else {
                m->FreqOff();
                m->Result(ZRPE_CNTIN_CANCELLED, 0, 0);
                m->TranDyn(&ZrPeCntinMgr::Idle);
            }
            return ZR_HSM_HANDLED;
        }
    }
    return ZR_HSM_SUPER(&ZrPeCntinMgr::On);
}

ZrHsmPseudoState ZrPeCntinMgr::Wai4CntinMeas(ZrHsm* me, const ZrHsmEvent* e) {
    ZrPeCntinMgr* m = static_cast<ZrPeCntinMgr*>(me);
    m->m_trace.LogState("wai4cntinMeas", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            // A good measurement left from an earlier query that ended without reporting it
            // would block this query's own.
            m->m_measStatus = 0;
            m->m_timer.FireIn(m, PE2PE_CNTIN_TOUT, 0, kMeasMs);
            m->MeasureCntin(1);
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            m->MeasureCntin(0);
            m->m_timer.Disarm();
            return ZR_HSM_HANDLED;
        case PE2PE_CNTIN_TOUT:
            m->FreqOff();
            m->Result(ZRPE_CNTIN_NO_MEAS, 0, 0);
            m->TranDyn(&ZrPeCntinMgr::Idle);
            return ZR_HSM_HANDLED;
        case US2PE_GOT_SET_FRQ:
            if ((m->m_pFrqStatus->flags & kMeasTroubleBits) == 0) return ZR_HSM_HANDLED;
            m->FreqOff();
            m->Result(ZRPE_CNTIN_CANCELLED, 0, 0);
            m->TranDyn(&ZrPeCntinMgr::Idle);
            return ZR_HSM_HANDLED;
        case ME2PE_FRQ_MEASURED:
            if (m->m_measStatus == ZRPE_CNTIN_GOOD) {
                m->TranDyn(&ZrPeCntinMgr::Wai4CntinStop);
            } else {
                m->FreqOff();
                m->Result(m->m_measStatus, m->m_measOffset, m->m_measUnc);
                m->TranDyn(&ZrPeCntinMgr::Idle);
            }
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrPeCntinMgr::On);
}

ZrHsmPseudoState ZrPeCntinMgr::Wai4CntinStop(ZrHsm* me, const ZrHsmEvent* e) {
    ZrPeCntinMgr* m = static_cast<ZrPeCntinMgr*>(me);
    m->m_trace.LogState("wai4cntinStop", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            m->m_timer.FireIn(m, PE2PE_CNTIN_TOUT, 0, kStopMs);
            if (m->m_pCb) m->m_pCb->CbOnFreqUpdate(ZR_FREQ_QUERY);
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            m->m_timer.Disarm();
            return ZR_HSM_HANDLED;
        case US2PE_GOT_SET_FRQ:
            if ((m->m_pFrqStatus->flags & kTroubleBits) == 0) {
                m->Result(ZRPE_CNTIN_GOOD, m->m_measOffset, m->m_measUnc);
                m->m_measStatus = 0;
            } else {
                m->Result(ZRPE_CNTIN_CANCELLED, 0, 0);
            }
            m->FreqOff();
            m->TranDyn(&ZrPeCntinMgr::Idle);
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrPeCntinMgr::On);
}
