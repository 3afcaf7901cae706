// The factory CW test on one channel, and the object that holds a channel until the chip
// has answered its kill. Both are built by the search object in its storage.
#pragma once

#include "zrdsp_base.h"

enum : u32 {
    ZRDSP_KEY_TRIG_PROP = 0x2116,
    ZRDSP_KEY_MEM_DUMP = 0x211B,
    ZRDSP_KEY_KILL = 0x2205,
};

class ZrDspCW : public ZrDspBase {
  public:
    ZrDspCW(u8 svId, s8 chan, s8 soIdx, ZrMeEvtRouter* router, ZrMeasAidFilter* aidFilter,
            ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx, const ZrUtlSet96& options, bool toAcqMgr);
    ~ZrDspCW() override;

    virtual float CwSigStrAdj(float raw);

    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Running(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState WaitHereToBeKilled(ZrHsm* me, const ZrHsmEvent* e);

    ZrUtlSet96 m_otDone;
    u8 m_ucCohMs;
    u8 m_ucCohLen;
    u8 m_ucCount;
    u16 m_usNonCoh;
    float m_fCohLenMs;

  private:
    bool AllDone() const { return m_otDone.IsMember(1) && m_otDone.IsMember(2) && m_otDone.IsMember(3); }
    void OnPacket(const ZrMeRspPacket& p);
    void ReportCwMeas();
};

class ZrDspWait4Kill : public ZrDspBase {
  public:
    ZrDspWait4Kill(u8 svId, s8 chan, s8 soIdx, ZrMeEvtRouter* router, ZrMeasAidFilter* aidFilter,
                   ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx, const ZrUtlSet96& options, bool toAcqMgr);
    ~ZrDspWait4Kill() override;

    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Idle(ZrHsm* me, const ZrHsmEvent* e);

    ZrHsmTimer m_otKillTimer;
    u8 m_bKillSeen;
};
