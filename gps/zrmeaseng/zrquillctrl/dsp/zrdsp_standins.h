// Stand-in for the signal-processing object whose own unit is not in the tree yet:
// block bit alignment. It has its real name and constructor, starts and registers like
// every DSP object and reports at once that it found nothing, so the search object moves
// on to its next strategy. It is replaced, whole, by the object's own unit.
#pragma once

#include "zrdsp_base.h"
#include "zrdsp_binwmm.h"
#include "zrdsp_bitsync.h"
#include "zrdsp_pm.h"

// The shared body: one state that reports no energy on entry.
class ZrDspStandIn : public ZrDspBase {
  public:
    ZrDspStandIn(u32 algo, u8 svId, s8 chan, u8 group, bool bat, s8 soIdx, ZrMeEvtRouter* router,
                 ZrMeasAidFilter* aidFilter, ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx,
                 const ZrUtlSet96& options, bool toAcqMgr);
    ~ZrDspStandIn() override;

    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Idle(ZrHsm* me, const ZrHsmEvent* e);
};

class ZrDspBat : public ZrDspStandIn {
  public:
    ZrDspBat(u8 svId, s8 chan, u8 group, s8 soIdx, ZrMeEvtRouter* router, ZrMeasAidFilter* aidFilter,
             ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx, const ZrUtlSet96& svs, bool toAcqMgr)
        : ZrDspStandIn(24, svId, chan, group, true, soIdx, router, aidFilter, srchObj, ctx, svs, toAcqMgr) {}
};
