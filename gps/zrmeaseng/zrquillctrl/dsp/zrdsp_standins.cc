// Stand-in for the signal-processing object not in the tree yet.
#include "zrdsp_standins.h"

#include "zrutl_log.h"

static void zrdsp_standins_hook() {}

ZrDspStandIn::ZrDspStandIn(u32 algo, u8 svId, s8 chan, u8 group, bool bat, s8 soIdx, ZrMeEvtRouter* router,
                           ZrMeasAidFilter* aidFilter, ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx,
                           const ZrUtlSet96& options, bool toAcqMgr)
    : ZrDspBase(chan, ZRDSP_LOG_CODE, svId, chan, bat, group, toAcqMgr, soIdx, router, aidFilter, srchObj,
                ctx, options, 0, 0, 0) {
    CheckPatch(&zrdsp_standins_hook);
    m_ucAlgo = algo;
    // The algorithm number must be in place before this call, because entering Idle logs it.
    // Initial leads straight to Idle, so starting the object is also what sets off its report.
    StartAndRegister(&Initial);
}

ZrDspStandIn::~ZrDspStandIn() {}

ZrHsmPseudoState ZrDspStandIn::Initial(ZrHsm* me, const ZrHsmEvent*) {
    me->m_trace.LogState("StandIn_initial", nullptr);
    me->InitTran(&Idle);
    return ZR_HSM_HANDLED;
}

ZrHsmPseudoState ZrDspStandIn::Idle(ZrHsm* me, const ZrHsmEvent* e) {
    me->m_trace.LogState("StandIn", e);
    ZrDspStandIn* d = static_cast<ZrDspStandIn*>(me);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            ZR_LOG(119, "DSP algo %lu not available: sv%02u ch%02d reports no energy\n",
                   (unsigned long)d->m_ucAlgo, (unsigned)d->m_ucSvId, (int)d->m_cChan);
            // The report hangs on state entry, so it needs no chip packet and goes out once for
            // each entry into Idle.
            d->ReportNoEnergy();
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    // Signals other than entry and exit, chip packets included, are left to the top state, so
    // nothing that arrives later makes this object report again.
    return ZR_HSM_SUPER(&ZrHsm::Top);
}
