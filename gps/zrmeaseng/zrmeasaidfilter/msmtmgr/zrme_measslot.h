// The measurement manager's per-satellite slot: the satellite's DSP record, its bit-sync
// record and, for GPS and QZSS or GLONASS, its frame manager built in the slot's storage.
#pragma once

#include <new>

#include "zrme_framemgr.h"
#include "zrme_glonassframemgr.h"
#include "zrme_meas.h"

class ZrMeMeasSlot : public ZrUtlPatchBase {
  public:
    ZrMeMeasSlot(u8 sv, ZrMeFrameAidMgr* frameAid, const ZrMeTimeAid* timeAid, ZrMePeIf* mePeIf,
                 ZrMeAidListener* listener, u8 option);
    ~ZrMeMeasSlot() override;

    virtual ZrMeFrameMgr* GetGpsFrameMgr();
    virtual ZrMeGlonassFrameMgr* GetGlnsFrameMgr();

    ZrMeDspMeas m_otDspMeas;
    ZrMeBitSyncRec m_otBitSync;
    u8 m_ucSvId;

  private:
    union {
        alignas(ZrMeFrameMgr) u8 gps[sizeof(ZrMeFrameMgr)];
        alignas(ZrMeGlonassFrameMgr) u8 glns[sizeof(ZrMeGlonassFrameMgr)];
    } m_otFrameMgr;
    ZrUtlPatchBase* m_pFrameMgr;
};
