// Search-object container: fixed storage for the 18 search objects (each with its DSP
// object inside), the free-slot set and the queries the acquisition machines ask about
// the live search objects. And the ordered SV queue the acquisition machines keep the
// satellites waiting to be searched in.
//
// Ground rules: main thread only; member of the acquisition manager; nothing allocates.
// Creating with no free slot is a fatal assertion.
#pragma once

#include "zr_types.h"
#include "zrme_srchobj.h"
#include "zrutl_patch_base.h"
#include "zrutl_set.h"

enum { ZRME_SV_QUEUE_MAX = 70 };

class ZrMeSvQueue {
  public:
    ZrMeSvQueue() { Clear(); }
    void Clear();
    s16 Front() const { return m_sCount > 0 ? (s16)m_aucIds[0] : (s16)-1; }
    s16 PopFront();
    void PushBack(u8 id);
    void PushFront(u8 id);
    void PushFrontSet(const ZrUtlSet96& set);
    void PushBackSet(const ZrUtlSet96& set);
    void Remove(u8 id);
    void RemoveSet(const ZrUtlSet96& set);
    static void Copy(ZrMeSvQueue& dst, const ZrMeSvQueue& src);
    void Log(u32 code) const;

    s16 Count() const { return m_sCount; }
    u8 At(s16 i) const { return m_aucIds[i]; }
    bool Contains(u8 id) const { return m_otSet.IsMember(id); }

  private:
    u8 m_aucIds[ZRME_SV_QUEUE_MAX];
    s16 m_sCount;
    ZrUtlSet96 m_otSet;
};

class ZrMeSoCont : public ZrUtlPatchBase {
  public:
    ZrMeSoCont(ZrMeChanMgr* chanMgr, ZrMeAsicLink* ctx, ZrMeEvtRouter* router, ZrMeAcqMgr* acqMgr,
               ZrMeasAidFilter* aidFilter);
    ~ZrMeSoCont() override;

    virtual void DestroySo(u32 i);
    virtual u8 GetGroup(u32 i);
    virtual ZrUtlSet96 GetSvSet(u32 i);
    virtual ZrMeSrchObj* GetSo(u32 i, bool* flagged);
    virtual u32 GetSv(u32 i, u8* sv, s32* aux);
    virtual bool GetToAcqMgr(u32 i);
    virtual bool IsInHacq(u32 i);
    virtual bool IsTracking(u32 i);
    virtual bool IsSynchronizing(u32 i);
    virtual bool IsUsed(u32 i);
    virtual bool IsFlagged(u32 i);
    virtual bool IsMultiSbasActive();
    virtual bool IsSvTrackedElsewhere(u8 sv, s32 except);
    virtual bool IsSvSearchedElsewhere(u8 sv, s32 except);
    // The slot index, -2 for an SBAS or QZSS satellite off the SBAS channel, -1 when full.
    virtual s32 CreateNormalSrchObj(s16 chan, u8 sv, u8 group, const u32* srchList, const u32* reacqList,
                                    bool bitNeeded, bool dataBitsNeeded, s32 trkMode, bool toAcqMgr,
                                    u32 unused, u16 pmmReportMs, u16 pmmCorrMs, s16 parentIdx,
                                    bool anyChanAnySys);

    // In "WaitHereToBeKilled".
    bool IsWaitingToBeKilled(u32 i);

    // The search objects' states "Hacq" and "WaitHereToBeKilled".
    ZrHsmState m_pHacqState = &ZrMeSrchObj::Hacq;
    ZrHsmState m_pWaitState = &ZrMeSrchObj::WaitHereToBeKilled;
    // The factory test's kill-sent flag: the first satellite kept for tracking sets it.
    u8 m_bFactKillSent = 0;
    // The CW test's values for the object being created (the acquisition manager sets them).
    ZrMeCwTestValues m_otCwValues;
    u8 m_bCwValuesSet = 0;

  private:
    ZrMeSrchObj* Used(u32 i) const { return i < ZRME_MAX_SO && !m_otFree.IsMember(i) ? m_apSo[i] : nullptr; }

    ZrMeChanMgr* m_pChanMgr;
    ZrMeAsicLink* m_pCtx;
    ZrMeEvtRouter* m_pEvtRtr;
    ZrMeAcqMgr* m_pAcqMgr;
    ZrMeasAidFilter* m_pAidFilter;
    ZrUtlSet96 m_otFree;
    ZrUtlSet96 m_otFlagged;
    ZrUtlSet96 m_otSpare;
    ZrMeSrchObj* m_apSo[ZRME_MAX_SO];
    alignas(ZrMeSrchObj) u8 alUnionSrchObjMem[ZRME_MAX_SO][sizeof(ZrMeSrchObj)];
};
