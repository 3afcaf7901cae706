/*
 * Picks a search class from the oscillator uncertainty and starts and kills satellite searches to
 * match it. SelectFcState turns the clock aid into a state, and entering that state loads the
 * strategy and offset lists that CreateSearchObject and PopOffset later draw on. Unhandled events
 * climb from the class states through Wait4gpsFreq to Assisted, while Wait4gpsLost sits directly
 * under Assisted and gathers energy reports until the class must be chosen again. Go has to run
 * after construction, because the lists stay empty until a state is entered. The acquisition
 * manager's m_otAsoSet ties creation, queries and kills together: it holds the container slots of
 * this machine's searches.
 */
#include "zrme_acqmgr_asst.h"

#include <float.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "zrme_acqmgr.h"
#include "zrme_chanmgr.h"
#include "zrme_measaidfilter.h"
#include "zrme_signal_name.h"
#include "zrutl_log.h"

namespace {

enum { LOG_ASS = 78, LOG_HBDBG = 143 };
enum : u32 { FRESH_CODE_MS = 5000 };
const double kGpsBiasChipsSec = 0.00010752688172043011;   // 110 chips at 1.023 Mchip/s
const double kGlnsBiasChipsSec = 0.00035616438356164383;  // 182 chips at 0.511 Mchip/s
const u32 kPsfBit7 = 1u << 7;

void zrme_acqmgr_asst_hook() {}

ZrMeAcqMgrAsst* Me(ZrHsm* hsm) {
    return static_cast<ZrMeAcqMgrAsst*>(hsm);
}

// The four ranges below adjoin without overlap and together cover 1 to 70, which is why the loops
// over SV numbers in this machine run from 1 to 70.
bool IsGps(u32 s) {
    return s >= 1 && s <= 32;
}
bool IsSbas(u32 s) {
    return s >= 33 && s <= 51;
}
bool IsGlonass(u32 s) {
    return s >= 52 && s <= 65;
}
bool IsQzss(u32 s) {
    return s >= 66 && s <= 70;
}

// Frequency-class tables (ppb). A terminating 0 ends each drill list.
const u32 kDrillFc50f[] = {16, 0};
// A drill list may hold at most seven ids before its 0, since CopyStrategyList asserts on an
// eighth.
const u32 kDrillFc50[] = {3, 13, 14, 16, 0};
const u32 kDrillFreshFt[] = {12, 16, 0};
const u32 kDrillFresh[] = {12, 14, 16, 0};
const u32 kDrillFc100[] = {3, 13, 14, 16, 0};
const u32 kDrillFc300ft[] = {3, 16, 0};
const u32 kDrillFc300[] = {3, 11, 16, 0};
const u32 kDrillFc300b7[] = {3, 11, 15, 16, 16, 0};
const u32 kDrillFc500[] = {3, 5, 0};
const u32 kDrillFc2000[] = {3, 4, 0};

const float kA50f[] = {0};
const float kB50f[] = {-91, -65, -39, -13, 13, 39, 65, 91, 117, -117, -143, 143};
const float kB50[] = {-60, -48, -36, -24, -12, 0, 12, 24, 36, 48, 60};
const float kBFresh[] = {-93, -76, -59, -42, -25, -8, 8, 25, 42, 59, 76, 93};
const float kA300[] = {0, -29, 29, -87, 87, -145, 145, -203, 203};
const float kB300ft[] = {-120, 120, -90, 90, 0, -60, 60, -30, 30};
const float kB300[] = {-91, -39, 13, 65, 117, 39, -65, -13, 91, -117, -143, 143};
const float kB300b7[] = {-289, -221, -153, -85, -17, 51, 119, 187, 255,
                         -255, -187, -119, -51, 17,  85, 153, 221, 289};

// Works on real arrays only. A pointer would give a wrong count, so a table chosen at run time
// needs its count chosen by the same condition, as Fc300 does.
#define N_OF(a) (u32)(sizeof(a) / sizeof((a)[0]))

}  // namespace

ZrMeAcqMgrAsst::ZrMeAcqMgrAsst(u32 logCode, ZrMeSoCont* cont, ZrMeChanMgr* chanMgr, ZrMeEvtRouter& router,
                               ZrMeasAidFilter* aid, ZrMeAcqMgr* acqMgr)
    : m_ucMaxScan(0),
      m_bScanBlocked(1),
      m_ucExtraChanPending(0),
      m_bFirstSwitch(1),
      m_bAllNeedBits(0),
      m_bKillAllOnEntry(0),
      m_ucIdxA(0),
      m_ucIdxB(0),
      m_ulLogCode(logCode),
      m_pCont(cont),
      m_pChanMgr(chanMgr),
      m_rRouter(router),
      m_pAid(aid),
      m_pAcqMgr(acqMgr) {
    m_trace.Init("mesmAssistedMgr", -1, logCode);
    CheckPatch(zrme_acqmgr_asst_hook);
    for (u32 s = 33; s <= 51; ++s) m_otSbasSet.Insert(s);
    memset(m_alScanList, 0, sizeof m_alScanList);
    memset(m_alDrillList, 0, sizeof m_alDrillList);
    memset(m_alReacqList, 0, sizeof m_alReacqList);
    // FLT_MAX is the end mark of an offset list, so both lists start out empty and PopOffset
    // returns 0 until a class fills them.
    for (u32 i = 0; i < ZRME_OFFSET_LIST; ++i) m_afListA[i] = m_afListB[i] = FLT_MAX;
    // This only names the initial handler. It runs in Go, through Init.
    SetInitial(&ZrMeAcqMgrAsst::Initial);
}

ZrMeAcqMgrAsst::~ZrMeAcqMgrAsst() {
    // Gives up the router's assisted role, which Go took with this object's pointer, before the
    // object goes away.
    m_rRouter.ClearAssisted(this);
}

// A transition inside a handler; a second one in the same handler starts from where the
// first ended.
void ZrMeAcqMgrAsst::Tran(ZrHsmState target) {
    TranDyn(target);
    m_source = m_state;
}

void ZrMeAcqMgrAsst::Go() {
    // The initial transition comes first, so the machine already has a state and its lists when
    // the router can start delivering events to it.
    Init(nullptr);
    m_rRouter.SetAssisted(this);
}

// --- Lists ---

void ZrMeAcqMgrAsst::CopyStrategyList(u32* dst, const u32* src) {
    // dst must have room for eight entries. The assert keeps the eighth free and the tail is
    // zeroed, so the copy always ends in 0 and no id of a longer previous list survives.
    u32 n = 0;
    while (src[n] != 0) {
        ZR_ASSERT(n < 7);
        dst[n] = src[n];
        ++n;
    }
    for (; n < 8; ++n) dst[n] = 0;
}

void ZrMeAcqMgrAsst::SetList(u32* dst, std::initializer_list<u32> ids) {
    // The ninth slot stays 0 and guarantees a terminator for CopyStrategyList. Ids past the eighth
    // are dropped here, and eight nonzero ids would trip the assert there, so seven is the usable
    // limit.
    u32 tmp[9] = {0};
    u32 n = 0;
    for (u32 id : ids)
        if (n < 8) tmp[n++] = id;
    CopyStrategyList(dst, tmp);
}

// Replaces a whole list and rewinds its read index, so the next PopOffset starts at the first
// value. A selector with both members picks list A; one with neither trips the assert. Values are
// fractions, not ppb.
void ZrMeAcqMgrAsst::SetOffsetList(const float* values, u32 n, const ZrUtlSet96& selector) {
    float* list = nullptr;
    u8* idx = nullptr;
    if (selector.IsMember(1)) {
        list = m_afListA;
        idx = &m_ucIdxA;
    } else if (selector.IsMember(2)) {
        list = m_afListB;
        idx = &m_ucIdxB;
    }
    ZR_ASSERT(list != nullptr);
    u32 k = 0;
    // The count is tested before values is read, so a null pointer with n = 0 is valid and empties
    // the list. An FLT_MAX in the input ends the copy early.
    for (; k < n && k < ZRME_OFFSET_LIST && values[k] != FLT_MAX; ++k) list[k] = values[k];
    for (; k < ZRME_OFFSET_LIST; ++k) list[k] = FLT_MAX;
    *idx = 0;
}

// Hands out the values in a cycle: a list of 13 and 39 ppb yields 13, 39, 13 and so on. A selector
// with neither member yields 0 and moves no index.
float ZrMeAcqMgrAsst::PopOffset(const ZrUtlSet96& selector) {
    float* list;
    u8* idx;
    if (selector.IsMember(1)) {
        list = m_afListA;
        idx = &m_ucIdxA;
    } else if (selector.IsMember(2)) {
        list = m_afListB;
        idx = &m_ucIdxB;
    } else {
        return 0.0f;
    }
    if (*idx >= ZRME_OFFSET_LIST || list[*idx] == FLT_MAX) {
        *idx = 0;
        // An empty list yields offset 0. The index is left at 1, which is again an end mark, so
        // the next call comes back through this branch.
        if (list[0] == FLT_MAX) {
            *idx = 1;
            return 0.0f;
        }
    }
    return list[(*idx)++];
}

// --- Scan bookkeeping ---

void ZrMeAcqMgrAsst::RequeueScanSv(u8 sv, bool atBack) {
    // Only GPS and GLONASS SVs enter the scan queue; other numbers are dropped without a report,
    // so callers need not filter.
    if (!IsGps(sv) && !IsGlonass(sv)) return;
    if (atBack)
        m_otScanQueue.PushBack(sv);
    else
        m_otScanQueue.PushFront(sv);
}

void ZrMeAcqMgrAsst::SetScanSvs(const ZrUtlSet96& set) {
    // Appends in ascending SV order behind whatever is already queued; the queue is not cleared
    // first.
    for (u32 s = 1; s <= 70; ++s)
        if (set.IsMember(s) && (IsGps(s) || IsGlonass(s))) m_otScanQueue.PushBack((u8)s);
}

bool ZrMeAcqMgrAsst::HasNewSvsToScan() {
    ZrMeSvQueue& aq = m_pAcqMgr->m_otAsstQueue;
    ZrMeSvQueue& pq = m_pAcqMgr->m_otPairQueue;
    // An assisted SV that is missing from the pair queue is enough for a yes.
    for (s16 i = 0; i < aq.Count(); ++i)
        if (!pq.Contains(aq.At(i))) return true;
    bool found = false;
    // The pair queue is read two entries at a time and each pair goes straight to the back. After
    // Count() / 2 rounds an even-length queue is in its old order again: 5, 9, 12, 20 becomes 12,
    // 20, 5, 9 and then 5, 9, 12, 20. Leaving the loop early would leave it rotated.
    const s16 pairs = (s16)(pq.Count() / 2);
    for (s16 k = 0; k < pairs; ++k) {
        const s16 a = pq.PopFront();
        const s16 b = pq.PopFront();
        pq.PushBack((u8)a);
        pq.PushBack((u8)b);
        // A pair counts only when both of its SVs are in the assisted queue.
        if (aq.Contains((u8)a) && aq.Contains((u8)b)) found = true;
    }
    return found;
}

// --- Queries ---

ZrUtlSet96 ZrMeAcqMgrAsst::AssistedSvs() {
    ZrUtlSet96 s;
    // m_otAsoSet holds container slot indexes, not SV numbers; GetSvSet translates each slot into
    // the SVs it covers.
    for (u32 i = 0; i < ZRME_MAX_SO; ++i)
        if (m_pAcqMgr->m_otAsoSet.IsMember(i)) s.UnionWith(m_pCont->GetSvSet(i));
    return s;
}

ZrUtlSet96 ZrMeAcqMgrAsst::QueueSvs() {
    ZrUtlSet96 s;
    const ZrMeSvQueue& q = m_pAcqMgr->m_otAsstQueue;
    for (s16 i = 0; i < q.Count(); ++i) s.Insert(q.At(i));
    return s;
}

ZrUtlSet96 ZrMeAcqMgrAsst::GetFreshCodeSvs() {
    ZrUtlSet96 out;
    // Without an aid filter no SV counts as fresh, so KillStaleSearches would then kill each used
    // assisted search.
    if (!m_pAid) return out;
    const u32 now = m_pAid->GetLatestMeasTimeMs();
    for (u32 s = 1; s <= 70; ++s) {
        ZrMeDspMeas* m = m_pAid->GetDspMeas((u8)s);
        if (!m || !m->m_otFlags.IsMember(5)) continue;
        const u32 t = (u32)llround(m->m_dTimeSec * 1000.0);
        // The signed difference keeps the test right when the millisecond counter wraps. With t =
        // 10000 and now = 14999 the result is 1 and the SV is fresh; at now = 15000 it is 0 and
        // the SV is not.
        if ((s32)(t + FRESH_CODE_MS - now) > 0) out.Insert(s);
    }
    return out;
}

u16 ZrMeAcqMgrAsst::GetPmmMode() {
    // Mode 2 makes CreateSearchObject refuse before it reserves a channel, so no assisted search
    // starts while power save is on.
    const u16 mode = m_pAcqMgr->m_bPowerSave ? 2 : 0;
    ZR_LOG(LOG_HBDBG, "ZrMeAcqMgrAsst::GetPmmMode - returning %hu\n", mode);
    return mode;
}

// --- Kills ---

void ZrMeAcqMgrAsst::KillAllSearches() {
    // Unlike KillIdleSearches this also ends searches that are tracking, and it never defers the
    // kill.
    for (u32 i = 0; i < ZRME_MAX_SO; ++i) {
        if (!m_pAcqMgr->m_otAsoSet.IsMember(i) || !m_pCont->IsUsed(i)) continue;
        ZrHsmEvent e = {AM2SO_KILL_IMMD, 0};
        m_rRouter.DispatchToSo(i, e);
    }
}

void ZrMeAcqMgrAsst::KillIdleSearches() {
    for (u32 i = 0; i < ZRME_MAX_SO; ++i) {
        if (!m_pAcqMgr->m_otAsoSet.IsMember(i) || !m_pCont->IsUsed(i) || m_pCont->IsTracking(i)) continue;
        // A search that IsInHacq reports gets the deferred kill; the others are told to stop
        // immediately.
        ZrHsmEvent e = {(u8)(m_pCont->IsInHacq(i) ? AM2SO_KILL_DEFF : AM2SO_KILL_IMMD), 0};
        m_rRouter.DispatchToSo(i, e);
    }
}

// Tracking searches are spared. The set matters only for synchronizing searches: those whose SV is
// outside it are left alone, while a search that is neither tracking nor synchronizing is killed
// whatever its SV.
void ZrMeAcqMgrAsst::KillSearchesFor(const ZrUtlSet96& svs) {
    const u32 now = m_pAid ? m_pAid->GetLatestMeasTimeMs() : 0;
    for (u32 i = 0; i < ZRME_MAX_SO; ++i) {
        if (!m_pAcqMgr->m_otAsoSet.IsMember(i) || !m_pCont->IsUsed(i) || m_pCont->IsTracking(i)) continue;
        u8 sv;
        s32 aux;
        m_pCont->GetSv(i, &sv, &aux);
        if (m_pCont->IsSynchronizing(i)) {
            if (!svs.IsMember(sv)) continue;
            ZrMeDspMeas* m = m_pAid ? m_pAid->GetDspMeas(sv) : nullptr;
            if (m) {
                const u32 t = (u32)llround(m->m_dTimeSec * 1000.0);
                // The difference is signed, so a measurement stamped slightly later than now also
                // counts as recent.
                const bool recent = (s32)(now - t) < 1000;
                // A synchronizing search survives if its measurement is under one second old,
                // carries flag 6 and has a Doppler uncertainty below 1.5e-8, that is 15 ppb.
                if (recent && m->m_otFlags.IsMember(6) && m->m_dDopplerUnc < 1.5e-8) continue;
            }
        }
        ZrHsmEvent e = {(u8)(m_pCont->IsInHacq(i) ? AM2SO_KILL_DEFF : AM2SO_KILL_IMMD), 0};
        m_rRouter.DispatchToSo(i, e);
    }
}

void ZrMeAcqMgrAsst::KillStaleSearches() {
    // The fresh set is taken once, before the first kill. Tracking does not protect a search here:
    // only a fresh code for its SV does.
    const ZrUtlSet96 fresh = GetFreshCodeSvs();
    for (u32 i = 0; i < ZRME_MAX_SO; ++i) {
        if (!m_pAcqMgr->m_otAsoSet.IsMember(i) || !m_pCont->IsUsed(i)) continue;
        u8 sv;
        s32 aux;
        m_pCont->GetSv(i, &sv, &aux);
        if (fresh.IsMember(sv)) continue;
        ZrHsmEvent e = {AM2SO_KILL_IMMD, 0};
        m_rRouter.DispatchToSo(i, e);
    }
}

// --- Frequency class ---

void ZrMeAcqMgrAsst::SelectFcState(bool init) {
    ZrMeClkModel c;
    const u32 now = m_pAid ? m_pAid->GetLatestMeasTimeMs() : 0;
    if (m_pAid) m_pAid->GetClockAid(c, now);
    // Fc2000 is the fallback. It stays the target when the clock model has no oscillator estimate
    // (flag 3) and when the uncertainty is above 500 ppb.
    ZrHsmState target = &ZrMeAcqMgrAsst::Fc2000;
    const bool osc = c.m_otFlags.IsMember(3);
    double added = 0.0;
    if (!osc) {
        ZR_LOG(LOG_ASS, "<DbgAss><Tm=%lu> <OscOffPpb(%5.2f, %5.2f)> <NoOscEstimate>\n", (unsigned long)now,
               c.m_dOscOff * 1e9, c.m_dOscUnc * 1e9);
    } else {
        if (m_pAcqMgr->IsFirstFix() && m_pAid) {
            // 1.0 stands for "none found". Only the smallest Doppler uncertainty among aided SVs
            // with flag 4 is used, and if there is none, nothing is added to the oscillator
            // uncertainty.
            double best = 1.0;
            const ZrUtlSet96 aided = m_pAid->GetAidedSvs();
            for (u32 s = 1; s <= 70; ++s) {
                if (!aided.IsMember(s)) continue;
                ZrSatAidEntry* a = m_pAid->GetSatAid((s16)s, (double)now);
                if (a && a->m_otFlags.IsMember(4) && a->m_dDopplerUnc < best) best = a->m_dDopplerUnc;
            }
            if (best < 1.0) added = best;
        }
        ZR_LOG(LOG_ASS,
               "<DbgAss><Tm=%lu> <OscOffPpb(%5.2f, %5.2f)> <ClkModFlg=%s|%s|%s|%s|%s><DopUnc(%5.2f)>\n",
               (unsigned long)now, c.m_dOscOff * 1e9, c.m_dOscUnc * 1e9,
               c.m_otFlags.IsMember(2) ? "SEok" : "SExx", c.m_otFlags.IsMember(1) ? "SBok" : "SBxx", "OSok",
               c.m_otFlags.IsMember(5) ? "SEgln ok" : "SExx", c.m_otFlags.IsMember(4) ? "SBgln ok" : "SBxx",
               added * 1e9);
        ZR_ASSERT(c.m_dOscUnc >= 0.0);
        // Whole ppb, rounded down, so the limits below are inclusive: 29.9 becomes 29 and still
        // selects Wait4gpsLost. On a first fix, 120.6 from the oscillator plus 40.2 from Doppler
        // gives 160, which is Fc300 unless fine time applies.
        const double u = floor((c.m_dOscUnc + added) * 1e9);
        const bool bit7 = (m_pAcqMgr->PsfBits() & kPsfBit7) != 0;
        const double t = bit7 ? 96 : 99;
        // One bias is enough: either the GPS or the GLONASS uncertainty has to be below its limit.
        const bool fineTime =
            c.m_dGpsBiasUncSec < kGpsBiasChipsSec || c.m_dGlnsBiasUncSec < kGlnsBiasChipsSec;
        // The order of the tests matters. Fc300ft is tried before Fc100, so with fine time and bit
        // 7 clear 100 to 450 ppb all goes to Fc300ft. Otherwise Fc100 gets what lies above t up to
        // 115, Fc300 gets 116 to 450 and Fc500 gets 451 to 500.
        if (u <= 29)
            target = &ZrMeAcqMgrAsst::Wait4gpsLost;
        else if (u <= 50)
            target = IsFactoryTest() && (c.m_otFlags.IsMember(1) || c.m_otFlags.IsMember(4))
                         ? &ZrMeAcqMgrAsst::Fc50factory
                         : &ZrMeAcqMgrAsst::Fc50;
        else if (u <= t)
            target = &ZrMeAcqMgrAsst::FcFresh;
        else if (u <= 450 && !bit7 && fineTime)
            target = &ZrMeAcqMgrAsst::Fc300ft;
        else if (u <= 115)
            target = &ZrMeAcqMgrAsst::Fc100;
        else if (u <= 450)
            target = &ZrMeAcqMgrAsst::Fc300;
        else if (u <= 500)
            target = &ZrMeAcqMgrAsst::Fc500;
        else if (u > 5000)
            // An oscillator further off than the widest class still gets its widest search.
            ZR_LOG(LOG_ASS, "<DbgAss><OscUnc %.0f ppb beyond fc2000>\n", u);
    }
    // The initial handler may only use InitTran. Later calls skip the transition when the target
    // is already active, so its entry does not run again and the offset lists keep their read
    // position.
    if (init)
        InitTran(target);
    else if (!IsIn(target))
        Tran(target);
}

// The factory test runs on the test signal.
bool ZrMeAcqMgrAsst::IsFactoryTest() {
    return m_pAid && m_pAid->IsTestSignalMode();
}

// --- Creation ---

void ZrMeAcqMgrAsst::CreateSearchObjects() {
    // Each success takes one SV off the queue, so the loop ends. Both failure codes stop it,
    // because the SVs that remain would meet the same obstacle at once.
    while (m_pAcqMgr->m_otAsstQueue.Count() > 0) {
        const s32 r = CreateSearchObject();
        if (r == -1 || r == -2) break;
    }
}

// Without the any-channel flag SBAS and QZSS run only on channel 8: the queue is put in
// the order that channel can take.
void ZrMeAcqMgrAsst::ReorderForChannel(s32 ch, bool anyChan) {
    if (anyChan) return;
    ZrMeSvQueue& q = m_pAcqMgr->m_otAsstQueue;
    const ZrUtlSet96 mine = AssistedSvs();
    // SVs the channel can take keep their order and move ahead of those it cannot. On channel 8
    // the first one not yet in an assisted search leads: with 40 already searched, the queue 5,
    // 40, 41 becomes 41, 40, 5.
    u8 first[ZRME_SV_QUEUE_MAX], rest[ZRME_SV_QUEUE_MAX], back[ZRME_SV_QUEUE_MAX];
    u32 nf = 0, nr = 0, nb = 0;
    const bool sbasChan = ch == 8;
    for (s16 i = 0; i < q.Count(); ++i) {
        const u8 s = q.At(i);
        const bool sbasLike = IsSbas(s) || IsQzss(s);
        if (sbasLike == sbasChan) {
            if (sbasChan && nf == 0 && !mine.IsMember(s))
                first[nf++] = s;
            else
                rest[nr++] = s;
        } else {
            back[nb++] = s;
        }
    }
    q.Clear();
    for (u32 i = 0; i < nf; ++i) q.PushBack(first[i]);
    for (u32 i = 0; i < nr; ++i) q.PushBack(rest[i]);
    for (u32 i = 0; i < nb; ++i) q.PushBack(back[i]);
}

// Reserves a channel, picks an SV and its drill list, and has the container build the search. The
// caller must make sure the queue is not empty. On success the SV has left the queue and its slot
// is in m_otAsoSet.
s32 ZrMeAcqMgrAsst::CreateSearchObject() {
    ZrMeSvQueue& q = m_pAcqMgr->m_otAsstQueue;
    ZR_ASSERT(q.Count() > 0);
    const bool any = m_pAcqMgr->Cfg().m_bChanSetsFromMasks;
    if (GetPmmMode() == 2) return -1;

    bool sbasQ = false, sbasQzssQ = false, gpsGloQ = false;
    for (s16 i = 0; i < q.Count(); ++i) {
        const u8 s = q.At(i);
        if (IsSbas(s)) sbasQ = true;
        if (IsSbas(s) || IsQzss(s))
            sbasQzssQ = true;
        else
            gpsGloQ = true;
    }
    const u32 c1 = ZrMeChanMgr::CLASS_SBAS, c2 = ZrMeChanMgr::CLASS_ORDINARY, c3 = c1 | c2;
    s32 ch = -1;
    if (!sbasQ) {
        ch = m_pChanMgr->Reserve(c3);
        if (ch < 0) return -1;
    } else {
        // With SBAS queued, the SBAS class is tried first, and the ordinary class only if that
        // fails and a GPS or GLONASS SV is waiting. With the any-channel flag both attempts accept
        // either class.
        if (sbasQzssQ) ch = m_pChanMgr->Reserve(any ? c3 : c1);
        if (ch < 0 && gpsGloQ) ch = m_pChanMgr->Reserve(any ? c3 : c2);
        if (ch < 0) {
            ZrHsmEvent e = {AM2BL_CHAVAIL, 0};
            m_rRouter.DispatchToBlind(e);
            return -1;
        }
    }
    ReorderForChannel(ch, any);
    // The channel is reserved from here on, so a return that builds no search has to release it,
    // or it would stay taken.
    if (q.Count() == 0) {
        m_pChanMgr->Release(ch);
        return -1;
    }

    u32 list[8] = {0};
    s16 sv = -1;
    // An SV of the far set at the front skips the freshness sort, the duplicate check and the
    // class's drill list: it runs with strategy 22 alone.
    if (m_pAcqMgr->m_otFarSet.IsMember((u32)q.Front())) {
        sv = q.PopFront();
        list[0] = 22;
        ZR_LOG(LOG_ASS, "<DbgAss><createSO><FAR SV=%i>\n", (int)sv);
    } else {
        // Fresh code first, in queue order.
        const ZrUtlSet96 fresh = GetFreshCodeSvs();
        // A stable split: SVs with fresh code move ahead, and inside both groups the order left by
        // ReorderForChannel is kept.
        u8 order[ZRME_SV_QUEUE_MAX];
        u32 n = 0;
        for (s16 i = 0; i < q.Count(); ++i)
            if (fresh.IsMember(q.At(i))) order[n++] = q.At(i);
        for (s16 i = 0; i < q.Count(); ++i)
            if (!fresh.IsMember(q.At(i))) order[n++] = q.At(i);
        q.Clear();
        for (u32 i = 0; i < n; ++i) q.PushBack(order[i]);
        for (s16 i = 0; i < q.Count(); ++i) {
            const u8 s = q.At(i);
            // An SV counts as taken while a used assisted slot covers it and GetToAcqMgr is false
            // for that slot. Taken SVs are passed over but stay in the queue.
            bool taken = false;
            for (u32 j = 0; j < ZRME_MAX_SO && !taken; ++j)
                taken = m_pAcqMgr->m_otAsoSet.IsMember(j) && m_pCont->IsUsed(j) && !m_pCont->GetToAcqMgr(j) &&
                        m_pCont->GetSvSet(j).IsMember(s);
            if (!taken) {
                sv = s;
                q.Remove(s);
                break;
            }
        }
        if (sv < 0) {
            m_pChanMgr->Release(ch);
            return -1;
        }
        // The class's list is the default. The branches below replace it only with an oscillator
        // estimate, an acquisition window and user dynamics 2 or 3.
        CopyStrategyList(list, m_alDrillList);
        ZrMeClkModel c;
        m_pAid->GetClockAid(c, m_pAid->GetLatestMeasTimeMs());
        const s32 dyn = m_pAid->GetUserDynamic().m_eState;
        // dyn also indexes kDyn further down, which has exactly four names.
        ZR_ASSERT(dyn >= 0 && dyn <= 3);
        ZrMeAcqWindow w;
        ZrUtlSet96 none;
        const bool win = m_pAid->GetMeCurrAcqWindow((u16)sv, w, (double)m_pAcqMgr->GetTargetTimeLms(), none);
        // The fraction is cut to whole ppb, so 100.7 counts as 100 and still gets strategy 13
        // first; from 101 on both dynamics cases use 3, 4.
        const u32 uPpb = (u32)(c.m_dOscUnc * 1e9);
        if (c.m_otFlags.IsMember(3) && win && dyn == 3) {
            if (uPpb < 101)
                SetList(list, {13, 3, 4});
            else
                SetList(list, {3, 4});
        } else if (c.m_otFlags.IsMember(3) && win && dyn == 2) {
            if (uPpb <= 100)
                SetList(list, {13, 3, 5});
            else
                SetList(list, {3, 4});
        }
        static const char* const kDyn[] = {"STATIONARY", "DRIVING", "TRAIN", "FLYING"};
        ZR_LOG(LOG_HBDBG, "CreateNormalSrchObj-> %d, user dynamics state is %s\n", (int)sv, kDyn[dyn]);
        ZR_LOG(LOG_ASS, "<DbgAss><createSO><DRILL SV=%i> drill list: \n", (int)sv);
    }

    const bool bits = m_bAllNeedBits || m_pAcqMgr->m_otBitNeededSet.IsMember((u32)sv);
    const bool data = m_pAcqMgr->m_otDataBitsSet.IsMember((u32)sv);
    const s32 idx = m_pCont->CreateNormalSrchObj((s16)ch, (u8)sv, 1, list, m_alReacqList, bits, data,
                                                 (s32)GetPmmMode(), false, 0, m_pAcqMgr->MeasPeriodMs(),
                                                 m_pAcqMgr->LimitedPeriodMs(), -1, any);
    // The container refused this channel. The SV was already taken out, so it goes back to the
    // front and is not lost; the caller sees -2 and stops.
    if (idx == -2) {
        m_pChanMgr->Release(ch);
        q.PushFront((u8)sv);
        return -2;
    }
    ZR_ASSERT(idx >= 0);
    // From here on the kill loops, AssistedSvs and the duplicate check above can see the new
    // search.
    m_pAcqMgr->m_otAsoSet.Insert((u32)idx);
    return ch;
}

// --- States ---

void ZrMeAcqMgrAsst::LogSvSet(const char* head, const ZrUtlSet96& s) {
    if (!zrutl_log_enabled(LOG_ASS)) return;
    char line[400];
    u32 n = 0;
    int k = snprintf(line, sizeof line, "%s", head);
    // snprintf returns the length it wanted, not what it wrote, so a long head is clamped to the
    // buffer. Each SV takes three characters plus the terminator, hence the n + 4 test in the
    // loop.
    if (k > 0) n = (u32)k < sizeof line ? (u32)k : sizeof line - 1;
    for (u32 i = 1; i <= 70 && n + 4 < sizeof line; ++i)
        if (s.IsMember(i)) n += (u32)snprintf(line + n, sizeof line - n, "%02d ", (int)i);
    zrutl_log->Printf(LOG_ASS, "%s>\n", line);
}

void ZrMeAcqMgrAsst::LogEvent(const char* state, const ZrHsmEvent* e) {
    ZR_LOG(LOG_ASS, "<DbgAss><%s><%s SV=%i>\n", state, zrme_get_signal_name(e->signal), (int)e->parameter);
}

void ZrMeAcqMgrAsst::EnterFc(const FcLists& l, u32 skipA, u32 skipB) {
    const bool startUp = m_pAcqMgr->IsStartUp();
    // 0 during start-up and for classes that set maxScanZero; otherwise one scan.
    m_ucMaxScan = (l.maxScanZero || startUp) ? 0 : 1;
    CopyStrategyList(m_alDrillList, l.drill);
    SetList(m_alReacqList, {3, 18, 19, 20});
    SetList(m_alScanList, {l.scan});
    float a[ZRME_OFFSET_LIST], b[ZRME_OFFSET_LIST];
    u32 na = 0, nb = 0;
    // The skip counts drop leading offsets, but not during start-up. Fc300 with bit 7 clear
    // normally starts list A at -29 and list B at -39 ppb; during start-up they start at 0 and
    // -91.
    const u32 sa = startUp ? 0 : skipA, sb = startUp ? 0 : skipB;
    // The tables are in ppb and the lists in fractions, so -29 is stored as -2.9e-8. At most
    // ZRME_OFFSET_LIST values are taken.
    for (u32 i = sa; i < l.na && na < ZRME_OFFSET_LIST; ++i) a[na++] = l.a[i] * 1e-9f;
    for (u32 i = sb; i < l.nb && nb < ZRME_OFFSET_LIST; ++i) b[nb++] = l.b[i] * 1e-9f;
    ZrUtlSet96 selA, selB;
    selA.Insert(1);
    selB.Insert(2);
    SetOffsetList(a, na, selA);
    SetOffsetList(b, nb, selB);
    ZR_LOG(LOG_ASS, "<DbgAss><wait4gpsFreq::%s><ENTRY><MAX_SCAN=%i>\n", l.name, (int)m_ucMaxScan);
}

bool ZrMeAcqMgrAsst::HandleCommon(const char* state, const ZrHsmEvent* e) {
    switch (e->signal) {
        case AM2AS_STOPPED_SCAN:
        case AM2AS_NOEGYFOUND_SCAN:
            LogEvent(state, e);
            // The scan is over without a find, so the SV leaves the scan set and queues at the
            // back, behind the SVs still waiting. AM2AS_GOTEGY_SCAN is only logged and changes
            // neither.
            m_otScanSet.Remove(e->parameter);
            RequeueScanSv(e->parameter, true);
            return true;
        case AM2AS_STOPPED:
        case AM2AS_GOTEGY:
        case AM2AS_GOTEGY_SCAN:
        case AM2AS_NOEGYFOUND:
            LogEvent(state, e);
            return true;
    }
    return false;
}

ZrHsmPseudoState ZrMeAcqMgrAsst::Initial(ZrHsm* hsm, const ZrHsmEvent*) {
    Me(hsm)->SelectFcState(true);
    return ZR_HSM_HANDLED;
}

ZrHsmPseudoState ZrMeAcqMgrAsst::Assisted(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMeAcqMgrAsst* me = Me(hsm);
    me->m_trace.LogState("assisted", e);
    switch (e->signal) {
        case AM2AS_SCAN_ENABLED:
            if (me->m_pAcqMgr->m_otAsstQueue.Count() > 0) me->CreateSearchObjects();
            return ZR_HSM_HANDLED;
        case AM2AS_USER_DYNAMICS_CHANGE:
            // Drill lists are chosen when a search is created, so a change to state 3 clears out
            // searches started under other dynamics. KillSearchesFor still spares tracking ones
            // and those synchronizing on a recent, precise measurement.
            if (me->m_pAid && me->m_pAid->GetUserDynamic().m_eState == 3) {
                ZrUtlSet96 all;
                for (u32 s = 1; s <= 70; ++s) all.Insert(s);
                me->KillSearchesFor(all);
            }
            return ZR_HSM_HANDLED;
        case SO2AS_EXTRA_CHANNEL_NEEDED:
            // Parameter 0 withdraws a request. The test keeps the unsigned counter from wrapping
            // below zero.
            if (e->parameter == 0) {
                if (me->m_ucExtraChanPending) --me->m_ucExtraChanPending;
            } else {
                bool busy = false;
                // Slots of the blind machine that are not also assisted. One that is in use and
                // not already waiting to be killed can give up its channel.
                const ZrUtlSet96 blind = me->m_pAcqMgr->m_otBsoSet & ~me->m_pAcqMgr->m_otAsoSet;
                for (u32 i = 0; i < ZRME_MAX_SO && !busy; ++i)
                    busy =
                        blind.IsMember(i) && me->m_pCont->IsUsed(i) && !me->m_pCont->IsWaitingToBeKilled(i);
                if (busy) {
                    ZrHsmEvent b = {AM2BL_REQ2FREE_CHNLS, 3};
                    me->m_rRouter.DispatchToBlind(b);
                } else {
                    // With no blind search to ask, the request is only counted. A search that
                    // later offers itself with SO2AS_ACCEPT_MARTYRDOM settles it.
                    ++me->m_ucExtraChanPending;
                }
            }
            return ZR_HSM_HANDLED;
        case SO2AS_ACCEPT_MARTYRDOM:
            // The parameter is a slot index and is checked before use. Offers that arrive with no
            // request pending are ignored, so a search is not sacrificed for nothing.
            if (me->m_ucExtraChanPending && e->parameter < ZRME_MAX_SO && me->m_pCont->IsUsed(e->parameter)) {
                ZrHsmEvent k = {AM2SO_KILL_IMMD, 0};
                me->m_rRouter.DispatchToSo(e->parameter, k);
                --me->m_ucExtraChanPending;
            }
            return ZR_HSM_HANDLED;
        case AM2AS_CHAVAIL:
            // A single attempt per event, whereas AM2AS_SCAN_ENABLED tries to empty the queue.
            if (me->m_pAcqMgr->m_otAsstQueue.Count() > 0) me->CreateSearchObject();
            return ZR_HSM_HANDLED;
    }
    if (me->HandleCommon("assisted", e)) return ZR_HSM_HANDLED;
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

ZrHsmPseudoState ZrMeAcqMgrAsst::Wait4gpsFreq(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMeAcqMgrAsst* me = Me(hsm);
    me->m_trace.LogState("wait4gpsFreq", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            // The flag works once: it picks the harder kill for this entry and is then cleared, so
            // the next entry spares tracking searches unless it is set again.
            if (me->m_bKillAllOnEntry)
                me->KillAllSearches();
            else
                me->KillIdleSearches();
            me->m_bKillAllOnEntry = 0;
            me->m_ucMaxScan = 0;
            ZR_LOG(LOG_ASS, "<DbgAss><wait4gpsFreq><ENTRY>\n");
            return ZR_HSM_HANDLED;
        case AM2AS_SVIDSET_CHGD:
            me->m_otCurSvs = me->QueueSvs() | me->AssistedSvs();
            if (me->m_pAcqMgr->m_otAsstQueue.Count() > 0) me->CreateSearchObjects();
            me->LogSvSet("<DbgAss><wait4gpsFreq><CHANGE SVIDSET=", me->m_otCurSvs);
            return ZR_HSM_HANDLED;
        case AM2AS_CLKUNC_CHG:
        case AM2AS_CORWTH_ZOOM: {
            // The old class must be noted before SelectFcState, which may change the state.
            const bool was2000 = me->IsIn(&ZrMeAcqMgrAsst::Fc2000);
            const bool wasFt = me->IsIn(&ZrMeAcqMgrAsst::Fc300ft);
            me->SelectFcState(false);
            const bool finer = me->IsIn(&ZrMeAcqMgrAsst::Fc50) || me->IsIn(&ZrMeAcqMgrAsst::Fc100) ||
                               me->IsIn(&ZrMeAcqMgrAsst::Fc300) || me->IsIn(&ZrMeAcqMgrAsst::Fc500) ||
                               me->IsIn(&ZrMeAcqMgrAsst::FcFresh) || me->IsIn(&ZrMeAcqMgrAsst::Fc50factory);
            // Entering Fc300ft from another class does this each time; leaving Fc2000 for a finer
            // class does it only while m_bFirstSwitch is set. Searches without fresh code are then
            // dropped, tracking or not, since they run on the lists of the old class.
            if ((!wasFt && me->IsIn(&ZrMeAcqMgrAsst::Fc300ft)) || (me->m_bFirstSwitch && was2000 && finer)) {
                me->KillStaleSearches();
                me->m_bFirstSwitch = 0;
                ZR_LOG(LOG_ASS, "Switch fcState\n");
            }
            return ZR_HSM_HANDLED;
        }
    }
    return ZR_HSM_SUPER(&ZrMeAcqMgrAsst::Assisted);
}

// Defines one class handler: entry loads the class's lists and the rest goes to Wait4gpsFreq. The
// table arguments may use me and are evaluated on entry only, so a changed bit 7 takes effect at
// the next entry.
#define ZRME_FC_STATE(fn, text, drill, a, na, b, nb, scan, zero, skipA, skipB) \
    ZrHsmPseudoState ZrMeAcqMgrAsst::fn(ZrHsm* hsm, const ZrHsmEvent* e) {     \
        ZrMeAcqMgrAsst* me = Me(hsm);                                          \
        me->m_trace.LogState(text, e);                                         \
        if (e->signal == Q_ENTRY_SIG) {                                        \
            const FcLists l = {text, drill, a, na, b, nb, scan, zero};         \
            me->EnterFc(l, skipA, skipB);                                      \
            return ZR_HSM_HANDLED;                                             \
        }                                                                      \
        return ZR_HSM_SUPER(&ZrMeAcqMgrAsst::Wait4gpsFreq);                    \
    }

// The number before the flag is the single scan strategy; the flag forces the scan limit to 0, and
// the last two numbers are the skip counts for lists A and B. FcFresh and Fc100 share offsets and
// normally start at -76 ppb.
ZRME_FC_STATE(Fc50factory, "fc50factory", kDrillFc50f, kA50f, N_OF(kA50f), kB50f, N_OF(kB50f), 3, true, 0, 0)
ZRME_FC_STATE(Fc50, "fc50", kDrillFc50, nullptr, 0, kB50, N_OF(kB50), 3, true, 0, 0)
ZRME_FC_STATE(FcFresh, "fcFRESH", me->IsFactoryTest() ? kDrillFreshFt : kDrillFresh, nullptr, 0, kBFresh,
              N_OF(kBFresh), 16, false, 0, 1)
ZRME_FC_STATE(Fc100, "fc100", kDrillFc100, nullptr, 0, kBFresh, N_OF(kBFresh), 16, false, 0, 1)
ZRME_FC_STATE(Fc300ft, "fc300ft", kDrillFc300ft, kA300, N_OF(kA300), kB300ft, N_OF(kB300ft), 3, false, 1, 1)
ZRME_FC_STATE(Fc300, "fc300", (me->m_pAcqMgr->PsfBits() & kPsfBit7) ? kDrillFc300b7 : kDrillFc300, kA300,
              N_OF(kA300), (me->m_pAcqMgr->PsfBits() & kPsfBit7) ? kB300b7 : kB300,
              (me->m_pAcqMgr->PsfBits() & kPsfBit7) ? N_OF(kB300b7) : N_OF(kB300), 3, false, 1,
              (me->m_pAcqMgr->PsfBits() & kPsfBit7) ? 0 : 1)
ZRME_FC_STATE(Fc500, "fc500", kDrillFc500, nullptr, 0, nullptr, 0, 3, false, 0, 0)
ZRME_FC_STATE(Fc2000, "fc2000", kDrillFc2000, nullptr, 0, nullptr, 0, 3, false, 0, 0)

ZrHsmPseudoState ZrMeAcqMgrAsst::Wait4gpsLost(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMeAcqMgrAsst* me = Me(hsm);
    me->m_trace.LogState("wait4gpsLost", e);
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            ZrMeClkModel c;
            if (me->m_pAid) me->m_pAid->GetClockAid(c, me->m_pAid->GetLatestMeasTimeMs());
            // Only systems whose bias flag is set are listed: flag 1 for GPS, flag 4 for GLONASS.
            // Synchronizing searches of the other SVs therefore carry on.
            ZrUtlSet96 kill;
            for (u32 s = 1; s <= 70; ++s)
                if ((IsGps(s) && c.m_otFlags.IsMember(1)) || (IsGlonass(s) && c.m_otFlags.IsMember(4)))
                    kill.Insert(s);
            me->KillSearchesFor(kill);
            me->m_ucMaxScan = me->m_pAcqMgr->IsStartUp() ? 0 : 1;
            me->SetList(me->m_alScanList, {3});
            if (me->m_pAcqMgr->IsFirstFix())
                me->SetList(me->m_alDrillList, {13, 17});
            else
                me->SetList(me->m_alDrillList, {13, 14, 17});
            me->SetList(me->m_alReacqList, {18, 19, 20});
            ZrUtlSet96 selA, selB;
            selA.Insert(1);
            selB.Insert(2);
            // Empties both lists, so in this state PopOffset returns 0.
            me->SetOffsetList(nullptr, 0, selA);
            me->SetOffsetList(nullptr, 0, selB);
            me->m_otCurSvs = me->QueueSvs() | me->AssistedSvs();
            // SVs outside the current set are marked in both sets beforehand, so the test over 1
            // to 70 waits only for the SVs being searched. m_otNoEgy really means "has reported",
            // as a find enters it too.
            me->m_otGotEgy.Clear();
            for (u32 s = 1; s <= 70; ++s)
                if (!me->m_otCurSvs.IsMember(s)) me->m_otGotEgy.Insert(s);
            me->m_otNoEgy = me->m_otGotEgy;
            me->LogSvSet("<DbgAss><wait4gpsLost><ENTRY SVIDSET=", me->m_otCurSvs);
            return ZR_HSM_HANDLED;
        }
        case AM2AS_SVIDSET_CHGD: {
            const ZrUtlSet96 prev = me->m_otCurSvs;
            me->m_otCurSvs = me->QueueSvs() | me->AssistedSvs();
            const ZrUtlSet96 added = me->m_otCurSvs & ~prev;
            const ZrUtlSet96 gone = prev & ~me->m_otCurSvs;
            // Newcomers are cleared from both sets and must report; SVs that left are marked in
            // both so they cannot hold up the test. One that leaves and returns has to report
            // again.
            me->m_otGotEgy = (me->m_otGotEgy & ~added) | gone;
            me->m_otNoEgy = (me->m_otNoEgy | gone) & ~added;
            if (me->m_pAcqMgr->m_otAsstQueue.Count() > 0) me->CreateSearchObjects();
            me->LogSvSet("<DbgAss><wait4gpsLost><CHANGE SVIDSET=", me->m_otCurSvs);
            return ZR_HSM_HANDLED;
        }
        case AM2AS_GOTEGY:
            me->LogEvent("wait4gpsLost", e);
            me->m_otGotEgy.Insert(e->parameter);
            me->m_otNoEgy.Insert(e->parameter);
            return ZR_HSM_HANDLED;
        case AM2AS_NOEGYFOUND: {
            me->LogEvent("wait4gpsLost", e);
            me->m_otGotEgy.Remove(e->parameter);
            me->m_otNoEgy.Insert(e->parameter);
            bool all = true;
            // With 5 and 9 current, two reports without energy complete the set and the class is
            // chosen again. If 9 had found energy, it would still be in m_otGotEgy and the state
            // would stay. The state also stays if the uncertainty is still 29 ppb or less.
            for (u32 s = 1; s <= 70 && all; ++s) all = me->m_otNoEgy.IsMember(s);
            if (all && !me->m_otCurSvs.Intersects(me->m_otGotEgy)) me->SelectFcState(false);
            return ZR_HSM_HANDLED;
        }
        case AM2AS_CLKUNC_CHG:
            // Should this lead into Wait4gpsFreq, its entry then kills only searches that are not
            // tracking.
            me->m_bKillAllOnEntry = 0;
            me->SelectFcState(false);
            return ZR_HSM_HANDLED;
        case AM2AS_FIRST_FIX_REACHED:
            // Affects searches created from now on; running ones were built with the earlier list.
            me->SetList(me->m_alDrillList, {13, 14, 17});
            return ZR_HSM_HANDLED;
        case AM2AS_CHAVAIL:
            // A derived class can hold back creation here through IsCreationBlocked; the same
            // event in Assisted does not ask it.
            if (!me->IsCreationBlocked() && me->m_pAcqMgr->m_otAsstQueue.Count() > 0)
                me->CreateSearchObject();
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrMeAcqMgrAsst::Assisted);
}
