// Stand-ins for the signal-processing objects whose own units are not in the tree yet:
// binning acquisition, 1-D and 2-D bit synchronisation, +/-1 reacquisition,
// power-managed tracking and block bit alignment. Each has its real name and
// constructor, starts and registers like every DSP object and reports at once that it
// found nothing, so the search object moves on to its next strategy. Each is replaced,
// whole, by the object's own unit.
#pragma once

#include "zrdsp_base.h"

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

class ZrDspBinwmm : public ZrDspStandIn {
  public:
    ZrDspBinwmm(u8 svId, s8 chan, s8 soIdx, ZrMeEvtRouter* router, ZrMeasAidFilter* aidFilter,
                ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx, const ZrUtlSet96& svs, u32 mode, bool toAcqMgr,
                double* result)
        : ZrDspStandIn(mode == 3 ? 3 : 8, svId, chan, 0, false, soIdx, router, aidFilter, srchObj, ctx, svs,
                       toAcqMgr),
          m_ulMode(mode),
          m_pdResult(result) {}
    u32 m_ulMode;
    double* m_pdResult;
};

class ZrDsp1dbit : public ZrDspStandIn {
  public:
    ZrDsp1dbit(u8 svId, s8 chan, s8 soIdx, ZrMeEvtRouter* router, ZrMeasAidFilter* aidFilter,
               ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx, const ZrUtlSet96& options, bool toAcqMgr,
               bool creatorFlag)
        : ZrDspStandIn(7, svId, chan, 0, false, soIdx, router, aidFilter, srchObj, ctx, options, toAcqMgr),
          m_bCreatorFlag(creatorFlag) {}
    u8 m_bCreatorFlag;
};

class ZrDsp2dbit : public ZrDspStandIn {
  public:
    ZrDsp2dbit(u8 svId, s8 chan, s8 soIdx, ZrMeEvtRouter* router, ZrMeasAidFilter* aidFilter,
               ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx, const ZrUtlSet96& options, bool toAcqMgr, u8 creator,
               double lssBinTrigTime)
        : ZrDspStandIn(19, svId, chan, 0, false, soIdx, router, aidFilter, srchObj, ctx, options, toAcqMgr),
          m_ucCreator(creator),
          m_dLssBinTrigTime(lssBinTrigTime) {}
    u8 m_ucCreator;
    double m_dLssBinTrigTime;
};

class ZrDspPm1Reacq : public ZrDspStandIn {
  public:
    ZrDspPm1Reacq(u8 svId, s8 chan, u8 group, s8 soIdx, ZrMeEvtRouter* router, ZrMeasAidFilter* aidFilter,
                  ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx, const ZrUtlSet96& options, bool toAcqMgr,
                  u16 blockMs, u16 corrMs)
        : ZrDspStandIn(13, svId, chan, group, false, soIdx, router, aidFilter, srchObj, ctx, options,
                       toAcqMgr),
          m_usBlockMsCfg(blockMs),
          m_usCorrelationTime(corrMs) {}
    u16 m_usBlockMsCfg, m_usCorrelationTime;
};

class ZrDspPmmTrk : public ZrDspStandIn {
  public:
    ZrDspPmmTrk(u8 svId, s8 chan, u8 group, s8 soIdx, ZrMeEvtRouter* router, ZrMeasAidFilter* aidFilter,
                ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx, const ZrUtlSet96& options, bool toAcqMgr,
                u16 blockMs, u16 corrMs)
        : ZrDspStandIn(20, svId, chan, group, false, soIdx, router, aidFilter, srchObj, ctx, options,
                       toAcqMgr),
          m_usBlockMsCfg(blockMs),
          m_usCorrelationTime(corrMs) {}
    u16 m_usBlockMsCfg, m_usCorrelationTime;
};

class ZrDspBat : public ZrDspStandIn {
  public:
    ZrDspBat(u8 svId, s8 chan, u8 group, s8 soIdx, ZrMeEvtRouter* router, ZrMeasAidFilter* aidFilter,
             ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx, const ZrUtlSet96& svs, bool toAcqMgr)
        : ZrDspStandIn(24, svId, chan, group, true, soIdx, router, aidFilter, srchObj, ctx, svs, toAcqMgr) {}
};
