#include "zrme_acqmgr_blnd.h"

namespace {
void zrme_acqmgr_blnd_hook() {}
}  // namespace

ZrMeAcqMgrBlnd::ZrMeAcqMgrBlnd(ZrMeEvtRouter& router, u32 logCode) : m_ulEvents(0), m_rRouter(router) {
    m_trace.Init("mesmBlnd", -1, logCode);
    CheckPatch(zrme_acqmgr_blnd_hook);
    SetInitial(&ZrMeAcqMgrBlnd::Initial);
}

ZrMeAcqMgrBlnd::~ZrMeAcqMgrBlnd() {
    m_rRouter.ClearBlind(this);
}

void ZrMeAcqMgrBlnd::Go() {
    Init(nullptr);
    m_rRouter.SetBlind(this);
}

ZrHsmPseudoState ZrMeAcqMgrBlnd::Initial(ZrHsm* hsm, const ZrHsmEvent*) {
    hsm->InitTran(&ZrMeAcqMgrBlnd::Idle);
    return ZR_HSM_HANDLED;
}

ZrHsmPseudoState ZrMeAcqMgrBlnd::Idle(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMeAcqMgrBlnd* me = static_cast<ZrMeAcqMgrBlnd*>(hsm);
    me->m_trace.LogState("Idle", e);
    if (e->signal >= Q_USER_SIG) {
        ++me->m_ulEvents;
        return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}
