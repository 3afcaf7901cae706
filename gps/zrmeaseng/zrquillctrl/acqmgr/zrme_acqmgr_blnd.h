// Blind search machine: what the acquisition manager reaches of it. Until the
// search objects are in, it takes its events.
#pragma once

#include "zr_types.h"
#include "zrhsm.h"
#include "zrme_evt_router.h"

class ZrMeAcqMgrBlnd : public ZrHsm {
  public:
    ZrMeAcqMgrBlnd(ZrMeEvtRouter& router, u32 logCode);
    ~ZrMeAcqMgrBlnd() override;
    void Go();

    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Idle(ZrHsm* me, const ZrHsmEvent* e);

    u32 m_ulEvents;  // events taken so far

  private:
    ZrMeEvtRouter& m_rRouter;
};
