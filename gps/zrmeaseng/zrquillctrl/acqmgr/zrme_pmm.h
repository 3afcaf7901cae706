// Power-mode manager: decides when the chip may be duty-cycled. The position engine asks
// for power save; at every epoch the count of strong, clean GPS and GLONASS signals in the
// measurement set decides entry (confirmed after 6 s) and exit (after a 2 s hysteresis
// when configured). The result goes to the acquisition manager as ME2AM_NEW_PWR_STATE.
#pragma once

#include "zr_types.h"
#include "zrhsm.h"
#include "zrme_evt_router.h"
#include "zrme_measaidfilter.h"
#include "zrme_pckt_sender.h"
#include "zrutl_set.h"

class ZrMePmm : public ZrHsmActive {
  public:
    enum { QUEUE = 8, ENTRY_MIN = 7, EXIT_MAX = 5, CONFIRM_MS = 6000, HYST_MS = 2000, HYST_HOLD_MS = 90000 };

    ZrMePmm(u32 logCode, u8 priority, ZrMeEvtRouter& router, ZrMeasAidFilter* aid, ZrMeAsicLink& link);
    ~ZrMePmm() override;

    void Go();
    virtual bool LpEntry();
    virtual bool LpExit();
    // Signals of the set above the threshold with every mask flag, GPS or GLONASS, class 1.
    s16 CountSignals(float thresholdDbm);
    bool Requested() const { return m_bRequest != 0; }

    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState NormalMode(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState PowerSaveMode(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState SteadyNormalMode(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Wait2confirm(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState SteadyPowerSave(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Wait2CancelMode(ZrHsm* me, const ZrHsmEvent* e);

  private:
    void PostMode(u8 powerSave);

    ZrMeEvtRouter& m_rRouter;
    ZrHsmEvent m_aQueue[QUEUE];
    ZrHsmTimer m_otTimer;
    u8 m_bRequest;
    ZrMeasAidFilter* m_pAid;
    u8 m_ucPriority;
    ZrUtlSet96 m_otMask;
    ZrMeAsicLink& m_rLink;
};
