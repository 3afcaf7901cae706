#include "zrme_acqmgr_syncin.h"

#include "zrme_cmd_pckts.h"
#include "zrme_signal_name.h"
#include "zrutl_log.h"
#include "zrutl_slog_codec.h"

namespace {

enum { SLOG_SYNCIN = 8, SYNCIN_ARM = 1, SYNCIN_DISARM = 4, REG_REFTIME_STATUS = 12 };

void zrme_acqmgr_syncin_hook() {}

ZrMeAcqMgrSyncIn* Me(ZrHsm* hsm) {
    return static_cast<ZrMeAcqMgrSyncIn*>(hsm);
}

}  // namespace

ZrMeAcqMgrSyncIn::ZrMeAcqMgrSyncIn(ZrMeEvtRouter& router, u32 logCode, u8& busy, ZrMeAsicLink& link,
                                   ZrMePosEngIf* pe)
    : m_rRouter(router), m_rLink(link), m_pPe(pe), m_rBusy(busy) {
    m_trace.Init("mesmSyncIn", -1, logCode);
    CheckPatch(zrme_acqmgr_syncin_hook);
    SetInitial(&ZrMeAcqMgrSyncIn::Initial);
    Init(nullptr);
    m_rRouter.SetSyncIn(this);
}

ZrMeAcqMgrSyncIn::~ZrMeAcqMgrSyncIn() {
    m_rBusy = 0;
    m_rRouter.ClearSyncIn(this);
}

void ZrMeAcqMgrSyncIn::Report(u8 status, double timeMs) {
    if (m_pPe) m_pPe->SyncInReport(status, timeMs);
}

void ZrMeAcqMgrSyncIn::OnCapture(u32 kind, double timeMs) {
    ZR_ASSERT(kind == 1);
    if (zrutl_slog_is_enabled(nullptr)) {
        ZrUtlSlogCodec r;
        r.Init(SLOG_SYNCIN, 1);
        zrutl_slog_write_f64(&r, timeMs);
        zrutl_slog_write_f64(&r, 0.0);
        r.Emit(nullptr);
    }
    Report(1, timeMs);
    ZrHsmEvent e = {AI2SI_GOT_PULSE, 0};
    Dispatch(&e);
}

void ZrMeAcqMgrSyncIn::OnArmStatus(u32 bit) {
    ZrHsmEvent e = {AI2SI_GOT_ARM_STATUS, (u8)(bit ? 1 : 0)};
    Dispatch(&e);
}

ZrHsmPseudoState ZrMeAcqMgrSyncIn::Initial(ZrHsm* hsm, const ZrHsmEvent*) {
    hsm->InitTran(&ZrMeAcqMgrSyncIn::WaitReq);
    return ZR_HSM_HANDLED;
}

ZrHsmPseudoState ZrMeAcqMgrSyncIn::WaitReq(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMeAcqMgrSyncIn* me = Me(hsm);
    me->m_trace.LogState("wait4syncinReq", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me->m_rBusy = 0;
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            me->m_rBusy = 1;
            return ZR_HSM_HANDLED;
        case AM2SI_GOT_REQ:
            me->TranDyn(&ZrMeAcqMgrSyncIn::WaitArm);
            return ZR_HSM_HANDLED;
        case AM2SI_GOT_CANCEL:
        case AI2SI_GOT_PULSE:
            me->Report(5, 0.0);
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

ZrHsmPseudoState ZrMeAcqMgrSyncIn::WaitArm(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMeAcqMgrSyncIn* me = Me(hsm);
    me->m_trace.LogState("wait4syncinArm", e);
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            {
                ZrMeCmdMsg43 arm(SYNCIN_ARM, me->m_rLink);
                arm.Send(0);
            }
            ZrMeCmdPckt read(REG_REFTIME_STATUS, 0x00, 1, me->m_rLink);
            read.SendShort(0);
            return ZR_HSM_HANDLED;
        }
        case AI2SI_GOT_ARM_STATUS:
            if (e->parameter) {
                me->Report(0, 0.0);
                me->TranDyn(&ZrMeAcqMgrSyncIn::WaitPulse);
            } else {
                me->Report(4, 0.0);
                me->TranDyn(&ZrMeAcqMgrSyncIn::WaitReq);
            }
            return ZR_HSM_HANDLED;
        case AM2SI_GOT_CANCEL:
            me->TranDyn(&ZrMeAcqMgrSyncIn::WaitReq);
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

ZrHsmPseudoState ZrMeAcqMgrSyncIn::WaitPulse(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMeAcqMgrSyncIn* me = Me(hsm);
    me->m_trace.LogState("wait4syncinPulse", e);
    switch (e->signal) {
        case AM2SI_GOT_REQ:
            me->Report(0, 0.0);
            return ZR_HSM_HANDLED;
        case AI2SI_GOT_PULSE:
            me->TranDyn(&ZrMeAcqMgrSyncIn::WaitReq);
            return ZR_HSM_HANDLED;
        case AM2SI_GOT_CANCEL: {
            ZrMeCmdMsg43 disarm(SYNCIN_DISARM, me->m_rLink);
            disarm.Send(0);
            me->Report(5, 0.0);
            me->TranDyn(&ZrMeAcqMgrSyncIn::WaitReq);
            return ZR_HSM_HANDLED;
        }
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}
