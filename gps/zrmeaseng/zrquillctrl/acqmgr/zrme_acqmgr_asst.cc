#include "zrme_acqmgr_asst.h"

namespace {
void zrme_acqmgr_asst_hook() {}
}  // namespace

ZrMeAcqMgrAsst::ZrMeAcqMgrAsst(ZrMeEvtRouter& router, u32 logCode)
    : m_ucMaxScan(0), m_bScanBlocked(1), m_ulEvents(0), m_rRouter(router) {
    m_trace.Init("mesmAsst", -1, logCode);
    CheckPatch(zrme_acqmgr_asst_hook);
    SetInitial(&ZrMeAcqMgrAsst::Initial);
}

ZrMeAcqMgrAsst::~ZrMeAcqMgrAsst() {
    m_rRouter.ClearAssisted(this);
}

void ZrMeAcqMgrAsst::Go() {
    Init(nullptr);
    m_rRouter.SetAssisted(this);
}

ZrHsmPseudoState ZrMeAcqMgrAsst::Initial(ZrHsm* hsm, const ZrHsmEvent*) {
    hsm->InitTran(&ZrMeAcqMgrAsst::Idle);
    return ZR_HSM_HANDLED;
}

ZrHsmPseudoState ZrMeAcqMgrAsst::Idle(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMeAcqMgrAsst* me = static_cast<ZrMeAcqMgrAsst*>(hsm);
    me->m_trace.LogState("Idle", e);
    if (e->signal >= Q_USER_SIG) {
        ++me->m_ulEvents;
        return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}
