// Assisted acquisition machine: how the satellites the engine has aiding for are searched.
// Its states are frequency classes: the better the oscillator is known, the narrower the
// frequency search and the cheaper the strategies it hands to the search objects. It takes
// the assisted queue the acquisition manager fills, reserves a channel for its front SV and
// has the container build a search object with the class's drill and reacquisition lists;
// it also keeps the two frequency-offset lists the correlation objects read.
//
// Ground rules: a passive machine inside the acquisition manager, reached by dispatch
// through the event router on the engine's one thread; no queue, no timer, no heap. The
// pools and queues it works on are the acquisition manager's.
#pragma once

#include <initializer_list>

#include "zr_types.h"
#include "zrhsm.h"
#include "zrme_evt_router.h"
#include "zrme_so_cont.h"
#include "zrutl_set.h"

class ZrMeAcqMgr;
class ZrMeChanMgr;
class ZrMeasAidFilter;

enum { ZRME_OFFSET_LIST = 16 };

class ZrMeAcqMgrAsst : public ZrHsm {
  public:
    ZrMeAcqMgrAsst(u32 logCode, ZrMeSoCont* cont, ZrMeChanMgr* chanMgr, ZrMeEvtRouter& router,
                   ZrMeasAidFilter* aid, ZrMeAcqMgr* acqMgr);
    ~ZrMeAcqMgrAsst() override;
    // Runs the initial transition and takes the assisted role of the router.
    void Go();

    virtual void RequeueScanSv(u8 sv, bool atBack);
    virtual void SetScanSvs(const ZrUtlSet96& set);
    virtual ZrUtlSet96 GetScanSoSet() const { return m_otScanSet; }
    virtual void GetScanQueue(ZrMeSvQueue& out) const { ZrMeSvQueue::Copy(out, m_otScanQueue); }
    virtual u8 GetMaxScan() const { return m_ucMaxScan; }
    virtual void ClearMaxScan() { m_ucMaxScan = 0; }
    virtual void SetMaxScan(u8 n) { m_ucMaxScan = n; }
    virtual void CreateSearchObjects();
    // Copies ids up to the 0 terminator; more than 7 is a programming error.
    virtual void CopyStrategyList(u32* dst, const u32* src);
    virtual void SelectFcState(bool init);
    // The channel used, -1 (none free, nothing to search) or -2 (refused for the channel).
    virtual s32 CreateSearchObject();
    virtual void KillAllSearches();
    virtual void KillIdleSearches();
    virtual void KillSearchesFor(const ZrUtlSet96& svs);
    virtual void KillStaleSearches();
    // SVs whose latest code peak is less than 5 s old.
    virtual ZrUtlSet96 GetFreshCodeSvs();
    virtual bool IsCreationBlocked() { return false; }
    virtual u16 GetPmmMode();

    bool HasNewSvsToScan();
    bool IsFactoryTest();
    // Frequency-offset lists: selector member 1 is list A, member 2 list B.
    void SetOffsetList(const float* values, u32 n, const ZrUtlSet96& selector);
    float PopOffset(const ZrUtlSet96& selector);

    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Assisted(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Wait4gpsFreq(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Wait4gpsLost(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Fc50factory(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Fc50(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState FcFresh(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Fc100(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Fc300ft(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Fc300(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Fc500(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Fc2000(ZrHsm* me, const ZrHsmEvent* e);

    u8 m_ucMaxScan;
    // Set while the chip is starting (no scans yet); the heartbeat clears it.
    u8 m_bScanBlocked;
    ZrUtlSet96 m_otScanSet;
    ZrMeSvQueue m_otScanQueue;
    u8 m_ucExtraChanPending;
    u8 m_bFirstSwitch;
    u8 m_bAllNeedBits;
    u8 m_bKillAllOnEntry;
    ZrUtlSet96 m_otCurSvs;
    ZrUtlSet96 m_otGotEgy;
    ZrUtlSet96 m_otNoEgy;
    u32 m_alScanList[8];
    u32 m_alDrillList[8];
    u32 m_alReacqList[8];
    float m_afListA[ZRME_OFFSET_LIST];
    float m_afListB[ZRME_OFFSET_LIST];
    u8 m_ucIdxA, m_ucIdxB;

  private:
    void Tran(ZrHsmState target);
    // The lists of a frequency class; offsets in ppb.
    struct FcLists {
        const char* name;
        const u32* drill;
        const float* a;
        u32 na;
        const float* b;
        u32 nb;
        u8 scan;  // scan list id
        bool maxScanZero;
    };
    void EnterFc(const FcLists& l, u32 skipA, u32 skipB);
    void SetList(u32* dst, std::initializer_list<u32> ids);
    ZrUtlSet96 AssistedSvs();
    ZrUtlSet96 QueueSvs();
    void ReorderForChannel(s32 ch, bool anyChan);
    void LogEvent(const char* state, const ZrHsmEvent* e);
    void LogSvSet(const char* head, const ZrUtlSet96& s);
    bool HandleCommon(const char* state, const ZrHsmEvent* e);

    u32 m_ulLogCode;
    ZrMeSoCont* m_pCont;
    ZrMeChanMgr* m_pChanMgr;
    ZrMeEvtRouter& m_rRouter;
    ZrMeasAidFilter* m_pAid;
    ZrMeAcqMgr* m_pAcqMgr;
    ZrUtlSet96 m_otSbasSet;
};
