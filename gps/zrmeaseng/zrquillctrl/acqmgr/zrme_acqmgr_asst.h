// Assisted acquisition machine: what the acquisition manager reaches of it. Until the
// search objects are in, it takes its events and keeps the scan limits the heartbeat sets.
#pragma once

#include "zr_types.h"
#include "zrhsm.h"
#include "zrme_evt_router.h"

class ZrMeAcqMgrAsst : public ZrHsm {
  public:
    ZrMeAcqMgrAsst(ZrMeEvtRouter& router, u32 logCode);
    ~ZrMeAcqMgrAsst() override;
    void Go();
    bool HasNewSvsToScan() const { return false; }

    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Idle(ZrHsm* me, const ZrHsmEvent* e);

    u8 m_ucMaxScan;
    u8 m_bScanBlocked;
    u32 m_ulEvents;  // events taken so far

  private:
    ZrMeEvtRouter& m_rRouter;
};
