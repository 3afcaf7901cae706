// Sync-in capture machine: arms the chip's sync-in input on request, waits for the chip to
// confirm, waits for one external pulse and reports its chip time. Passive machine of the
// acquisition manager, which dispatches to it through the event router.
#pragma once

#include "zr_types.h"
#include "zrhsm.h"
#include "zrme_evt_router.h"
#include "zrme_pckt_sender.h"
#include "zrme_peif.h"

class ZrMeAcqMgrSyncIn : public ZrHsm {
  public:
    // busy is the acquisition manager's flag that keeps its other captures quiet.
    ZrMeAcqMgrSyncIn(ZrMeEvtRouter& router, u32 logCode, u8& busy, ZrMeAsicLink& link, ZrMePosEngIf* pe);
    ~ZrMeAcqMgrSyncIn() override;

    // A capture reply without its RTC part: kind must be 1.
    void OnCapture(u32 kind, double timeMs);
    void OnArmStatus(u32 bit);

    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState WaitReq(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState WaitArm(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState WaitPulse(ZrHsm* me, const ZrHsmEvent* e);

  private:
    void Report(u8 status, double timeMs);

    ZrMeEvtRouter& m_rRouter;
    ZrMeAsicLink& m_rLink;
    ZrMePosEngIf* m_pPe;
    u8& m_rBusy;
};
