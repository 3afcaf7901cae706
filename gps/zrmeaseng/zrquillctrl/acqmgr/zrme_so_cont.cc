// Search-object container and SV queue.
#include "zrme_so_cont.h"

#include <new>

#include "zrutl_log.h"

static void zrme_so_cont_hook() {}

// ---- ZrMeSvQueue --------------------------------------------------------------------

void ZrMeSvQueue::Clear() {
    // m_otSet mirrors the queued ids so that membership tests need no walk; the two must change
    // together.
    m_sCount = 0;
    m_otSet.Clear();
    for (u32 i = 0; i < ZRME_SV_QUEUE_MAX; ++i) m_aucIds[i] = 0;
}

// Returns the id, or -1 when the queue is empty; the s16 result leaves room for -1 beside the u8
// ids.
s16 ZrMeSvQueue::PopFront() {
    if (m_sCount <= 0) return -1;
    u8 id = m_aucIds[0];
    for (s16 i = 1; i < m_sCount; ++i) m_aucIds[i - 1] = m_aucIds[i];
    --m_sCount;
    m_otSet.Remove(id);
    return id;
}

// A full queue or an id already queued leaves everything unchanged, with no sign to the caller.
void ZrMeSvQueue::PushBack(u8 id) {
    if (m_sCount >= ZRME_SV_QUEUE_MAX || m_otSet.IsMember(id)) return;
    m_aucIds[m_sCount++] = id;
    m_otSet.Insert(id);
}

void ZrMeSvQueue::PushFront(u8 id) {
    ZrUtlSet96 s;
    s.Insert(id);
    PushFrontSet(s);
}

// Adds all new ids or none. With [5, 9] queued and the set {3, 9, 12}, 9 is already there, so the
// result is [3, 12, 5, 9]; if the new ids do not fit together, nothing changes.
void ZrMeSvQueue::PushFrontSet(const ZrUtlSet96& set) {
    u8 add[96];
    s16 n = 0;
    for (u32 id = 0; id < 96; ++id)
        if (set.IsMember(id) && !m_otSet.IsMember(id)) add[n++] = (u8)id;
    if (n == 0 || m_sCount + n > ZRME_SV_QUEUE_MAX) return;
    // Runs from the end, as copying from the front would overwrite entries not yet moved.
    for (s16 i = (s16)(m_sCount - 1); i >= 0; --i) m_aucIds[i + n] = m_aucIds[i];
    for (s16 i = 0; i < n; ++i) {
        m_aucIds[i] = add[i];
        m_otSet.Insert(add[i]);
    }
    m_sCount = (s16)(m_sCount + n);
}

// Unlike PushFrontSet, this adds as many as fit, in ascending order.
void ZrMeSvQueue::PushBackSet(const ZrUtlSet96& set) {
    for (u32 id = 0; id < 96 && m_sCount < ZRME_SV_QUEUE_MAX; ++id)
        if (set.IsMember(id)) PushBack((u8)id);
}

// Compacts in place and keeps the order: removing 7 from [4, 7, 9] gives [4, 9].
void ZrMeSvQueue::Remove(u8 id) {
    if (!m_otSet.IsMember(id)) return;
    s16 k = 0;
    for (s16 i = 0; i < m_sCount; ++i)
        if (m_aucIds[i] != id) m_aucIds[k++] = m_aucIds[i];
    m_sCount = k;
    m_otSet.Remove(id);
}

void ZrMeSvQueue::RemoveSet(const ZrUtlSet96& set) {
    for (u32 id = 0; id < 96; ++id)
        if (set.IsMember(id)) Remove((u8)id);
}

void ZrMeSvQueue::Copy(ZrMeSvQueue& dst, const ZrMeSvQueue& src) {
    dst.m_sCount = src.m_sCount;
    dst.m_otSet = src.m_otSet;
    for (u32 i = 0; i < ZRME_SV_QUEUE_MAX; ++i) dst.m_aucIds[i] = src.m_aucIds[i];
}

void ZrMeSvQueue::Log(u32 code) const {
    if (!zrutl_log_enabled(code)) return;
    for (s16 i = 0; i < m_sCount; ++i) zrutl_log->Printf(code, "%02d ", m_aucIds[i]);
}

// ---- ZrMeSoCont ---------------------------------------------------------------------

ZrMeSoCont::ZrMeSoCont(ZrMeChanMgr* chanMgr, ZrMeAsicLink* ctx, ZrMeEvtRouter* router, ZrMeAcqMgr* acqMgr,
                       ZrMeasAidFilter* aidFilter)
    : m_pChanMgr(chanMgr), m_pCtx(ctx), m_pEvtRtr(router), m_pAcqMgr(acqMgr), m_pAidFilter(aidFilter) {
    CheckPatch(&zrme_so_cont_hook);
    for (u32 i = 0; i < ZRME_MAX_SO; ++i) {
        m_otFree.Insert(i);
        m_apSo[i] = nullptr;
    }
    ZR_LOG(119, "Size,alUnionSrchObjMem,%ld\n", (long)sizeof alUnionSrchObjMem);
    ZR_LOG(119, "Size,ZrMeSrchObj,%ld\n", (long)sizeof(ZrMeSrchObj));
    ZR_LOG(119, "Size,ZrDspBase,%ld\n", (long)sizeof(ZrDspBase));
}

ZrMeSoCont::~ZrMeSoCont() {
    for (u32 i = 0; i < ZRME_MAX_SO; ++i) DestroySo(i);
}

// The objects are built with placement new in alUnionSrchObjMem, so the destructor is called
// directly and no memory is freed. The slot rejoins the free set last, when it can be built in
// again.
void ZrMeSoCont::DestroySo(u32 i) {
    ZrMeSrchObj* so = Used(i);
    if (!so) return;
    so->~ZrMeSrchObj();
    m_apSo[i] = nullptr;
    ZR_LOG(119, "Normal SO %d destroyed\n", (int)i);
    m_otFree.Insert(i);
}

u8 ZrMeSoCont::GetGroup(u32 i) {
    ZrMeSrchObj* so = Used(i);
    return so ? so->m_ucGroup : 0;
}

ZrUtlSet96 ZrMeSoCont::GetSvSet(u32 i) {
    ZrUtlSet96 s;
    if (ZrMeSrchObj* so = Used(i)) s.Insert(so->m_ucSvId);
    return s;
}

ZrMeSrchObj* ZrMeSoCont::GetSo(u32 i, bool* flagged) {
    if (flagged) *flagged = i < ZRME_MAX_SO && m_otFlagged.IsMember(i);
    return i < ZRME_MAX_SO ? m_apSo[i] : nullptr;
}

// Both outputs are written in either case, so neither pointer may be null; an unused slot gives SV
// 0.
u32 ZrMeSoCont::GetSv(u32 i, u8* sv, s32* aux) {
    ZrMeSrchObj* so = Used(i);
    *sv = so ? so->m_ucSvId : 0;
    *aux = -1;
    return 0;
}

bool ZrMeSoCont::GetToAcqMgr(u32 i) {
    ZrMeSrchObj* so = Used(i);
    return so && so->m_bToAcqMgr;
}

bool ZrMeSoCont::IsInHacq(u32 i) {
    ZrMeSrchObj* so = Used(i);
    return so && m_pHacqState && so->IsIn(m_pHacqState);
}

bool ZrMeSoCont::IsWaitingToBeKilled(u32 i) {
    ZrMeSrchObj* so = Used(i);
    return so && m_pWaitState && so->IsIn(m_pWaitState);
}

bool ZrMeSoCont::IsTracking(u32 i) {
    ZrMeSrchObj* so = Used(i);
    return so && so->m_ulPhase == 3;
}

bool ZrMeSoCont::IsSynchronizing(u32 i) {
    ZrMeSrchObj* so = Used(i);
    return so && so->m_ulPhase == 2;
}

bool ZrMeSoCont::IsUsed(u32 i) {
    return i < ZRME_MAX_SO && !m_otFree.IsMember(i);
}

bool ZrMeSoCont::IsFlagged(u32 i) {
    return i < ZRME_MAX_SO && m_otFlagged.IsMember(i);
}

// Counts objects, not distinct SVs, in phase 2 or 3 whose id is outside 1 to 32, 52 to 65 and 66
// to 70: with 40 and 45 in phase 3 the result is true, with 40 and 68 false.
bool ZrMeSoCont::IsMultiSbasActive() {
    u32 n = 0;
    for (u32 i = 0; i < ZRME_MAX_SO; ++i) {
        ZrMeSrchObj* so = Used(i);
        if (!so) continue;
        u8 sv = so->m_ucSvId;
        bool other = !(sv >= 1 && sv <= 32) && !(sv >= 52 && sv <= 65) && !(sv >= 66 && sv <= 70);
        if (other && (so->m_ulPhase == 2 || so->m_ulPhase == 3)) ++n;
    }
    return n > 1;
}

// The exception is a slot index, so an object can ask about its own SV without finding itself; a
// negative value excludes no slot.
bool ZrMeSoCont::IsSvTrackedElsewhere(u8 sv, s32 except) {
    for (u32 i = 0; i < ZRME_MAX_SO; ++i) {
        ZrMeSrchObj* so = Used(i);
        if (so && (s32)i != except && so->m_ucSvId == sv && so->m_ulPhase == 3) return true;
    }
    return false;
}

// Matches in whatever phase, unlike IsSvTrackedElsewhere.
bool ZrMeSoCont::IsSvSearchedElsewhere(u8 sv, s32 except) {
    for (u32 i = 0; i < ZRME_MAX_SO; ++i) {
        ZrMeSrchObj* so = Used(i);
        if (so && (s32)i != except && so->m_ucSvId == sv) return true;
    }
    return false;
}

// Returns the slot index, -1 when no slot is free, or -2 when the SV may not use the channel. The
// channel is not reserved here; the object is handed the channel manager.
s32 ZrMeSoCont::CreateNormalSrchObj(s16 chan, u8 sv, u8 group, const u32* srchList, const u32* reacqList,
                                    bool bitNeeded, bool dataBitsNeeded, s32 trkMode, bool toAcqMgr, u32,
                                    u16 pmmReportMs, u16 pmmCorrMs, s16 parentIdx, bool anyChanAnySys) {
    if (m_otFree.IsEmpty()) {
        zrutl_assert_failed("zrmeaseng/zrquillctrl/acqmgr/zrme_so_cont", __LINE__);
        return -1;
    }
    bool sbasOrQzss = (sv >= 33 && sv <= 51) || (sv >= 66 && sv <= 70);
    // With anyChanAnySys off, SV 40 on channel 3 is refused and SV 10 is accepted. The check comes
    // before a slot is taken, so a refusal has nothing to undo.
    if (!anyChanAnySys && chan != 8 && sbasOrQzss) return -2;
    // The lowest free slot wins; the search ends because the free set was found not empty above.
    u32 slot = 0;
    while (!m_otFree.IsMember(slot)) ++slot;
    // Leaves the free set before construction, so IsUsed already reports the slot while the
    // constructor runs; m_apSo is set once it returns.
    m_otFree.Remove(slot);
    ZR_LOG(119, "Normal SO %d created\n", (int)slot);
    m_apSo[slot] = new (alUnionSrchObjMem[slot])
        ZrMeSrchObj((s16)slot, ZRME_SO_LOG_CODE, chan, sv, group, (s32)slot, parentIdx, srchList, reacqList,
                    bitNeeded, dataBitsNeeded, trkMode, toAcqMgr, m_pEvtRtr, m_pChanMgr, m_pCtx, this,
                    m_pAcqMgr, m_pAidFilter, pmmReportMs, pmmCorrMs, false);
    return (s32)slot;
}
