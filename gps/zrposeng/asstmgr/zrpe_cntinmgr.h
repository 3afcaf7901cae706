// The reference-frequency (CNTIN) query: the host switches its reference on, the chip
// measures its oscillator against it, the host confirms the reference stayed stable, and
// the request state machine gets one result. One query runs at a time.
#pragma once

#include "zrengine.h"
#include "zrhsm.h"

class ZrPosEng;
class ZrReqSm;

// Signals of the position-engine table this machine handles.
enum {
    PE2PE_CNTIN_TOUT = 32,
    US2PE_GOT_CNTIN_REQ = 33,
    US2PE_GOT_SET_FRQ = 34,
    US2PE_STOP_CNTIN_REQ = 35,
    ME2PE_FRQ_MEASURED = 36,
};

// Results handed to ZrReqSm::SetCntinMeas besides the chip's own failure status.
enum {
    ZRPE_CNTIN_GOOD = 1,
    ZRPE_CNTIN_NO_MEAS = 3,
    ZRPE_CNTIN_TIMEOUT = 4,
    ZRPE_CNTIN_CANCELLED = 5,
};

// Reference-frequency status kinds and trouble flags.
enum {
    ZRPE_REFFRQ_RUNNING = 1,
    ZRPE_REFFRQ_HOST_VALUE = 4,
    ZRPE_REFFRQ_UNC_CHANGE = 5,
};

class ZrPeCntinMgr : public ZrHsmActive {
  public:
    enum { kQueue = 10, kPriority = 52, kStartMs = 2000, kMeasMs = 4500, kStopMs = 2000 };

    ZrPeCntinMgr(ZrHsmEventPump* pump, ZrPosEng* pe, ZrReqSm* reqSm, ZrEngineCallbacks* cb);
    ~ZrPeCntinMgr() override;

    void GotCntinReq();
    // The record is kept by reference: the caller keeps it alive while a query runs.
    void GotSetFrq(const ZrRefFreqStatus* status);
    void SetCntinMeas(s32 status, f64 offset, f64 uncertainty);
    // Ends a running query (result 5); nothing while idle.
    void StopCntinReq();

    ZrPosEng* m_pPe;
    ZrEngineCallbacks* m_pCb;
    ZrReqSm* m_pReqSm;
    const ZrRefFreqStatus* m_pFrqStatus;
    s32 m_measStatus;
    f64 m_measOffset;
    f64 m_measUnc;
    ZrHsmEvent m_events[kQueue];
    ZrHsmTimer m_timer;

  private:
    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState On(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Idle(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Wai4CntinStart(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Wai4CntinMeas(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Wai4CntinStop(ZrHsm* me, const ZrHsmEvent* e);

    void Signal(u8 signal);
    void FreqOff();
    void Result(s32 status, f64 offset, f64 uncertainty);
    void ForwardHostValue();
    void MeasureCntin(u8 start);

    ZrHsmEventPump* m_pump;
};
