// Blind search machine: the satellites the engine has to find without usable aiding, in the
// order of the signal-aid list. It keeps the blind queue, creates search objects with
// binning strategies on free channels and switches between a normal, an open-sky and two
// indoor modes, chosen from the strongest recent GPS signal and the oscillator's
// uncertainty.
//
// Ground rules: a passive machine inside the acquisition manager, reached by dispatch
// through the event router on the engine's one thread; no queue, no timer, no heap. The
// blind queue and the blind pool are the acquisition manager's.
#pragma once

#include "zr_types.h"
#include "zrhsm.h"
#include "zrme_evt_router.h"
#include "zrme_so_cont.h"
#include "zrmepeif_types.h"
#include "zrutl_set.h"

class ZrMeAcqMgr;
class ZrMeChanMgr;
class ZrMeasAidFilter;

enum { ZRME_RECENT_CODE = 24 };

class ZrMeAcqMgrBlnd : public ZrHsm {
  public:
    ZrMeAcqMgrBlnd(u32 logCode, ZrMeEvtRouter& router, ZrMeChanMgr* chanMgr, ZrMeSoCont* cont,
                   ZrMeasAidFilter* aid, ZrMeAcqMgr* acqMgr);
    ~ZrMeAcqMgrBlnd() override;
    // Runs the initial transition and takes the blind role of the router.
    void Go();

    virtual void SetSigAid(const ZrMeSigAid* aid) { m_pSigAid = aid; }
    // The strongest rounded level (dBm) of the GPS code peaks of the last second; INT32_MIN
    // when there is none.
    virtual s32 GetMaxGpsStrength();
    // SVs with a code peak in the last 120 s.
    virtual ZrUtlSet96 GetRecentCodeSvs();
    virtual bool CreateSearchObject();
    virtual void ApplySigAid();
    virtual void OrderQueueBySigAid();
    virtual void RequeueSv(u8 sv);
    virtual void MarkScanned(u8 sv, bool scanned);
    virtual void TerminateSearches(s32 n);
    virtual bool IsRepeatedBinAbort(u8 soIdx);
    virtual void SelectBlindMode();
    virtual void Reset();
    virtual u16 GetPmmMode();

    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Idle(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Search(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Normal(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Opensky(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Indoor(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Indoor2000(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Indoor1000(ZrHsm* me, const ZrHsmEvent* e);

    u32 m_ulLastAbortMs;
    s8 m_cAbortCount;
    s32 m_lFastCount;
    ZrUtlSet96 m_otSetOfSvIdScanned;
    ZrUtlSet96 m_otSetOfSvIdNotScanned;
    ZrUtlSet96 m_otSbasQzssSet;
    u32 m_ulStrategy;
    ZrMeSigAid m_otPrevSigAid;

  private:
    void Tran(ZrHsmState target);
    struct RecentCode {
        u8 sv;
        u32 ms;
    };
    ZrUtlSet96 LiveSvs();
    bool AllQueuedScanned();
    void LogSet(const char* name, const ZrUtlSet96& s, int line);
    void EnterMode(u32 strategy);
    void OnGotEnergy(u8 sv);
    ZrUtlSet96 QueueSet();
    ZrMeSvQueue& Queue();
    ZrUtlSet96& Blind();

    u32 m_ulLogCode;
    ZrMeEvtRouter& m_rRouter;
    ZrMeChanMgr* m_pChanMgr;
    ZrMeSoCont* m_pCont;
    ZrMeasAidFilter* m_pAid;
    ZrMeAcqMgr* m_pAcqMgr;
    const ZrMeSigAid* m_pSigAid;
    RecentCode m_aRecent[ZRME_RECENT_CODE];
};
