/*
 * Runs the blind search as a hierarchical state machine: Idle until a signal-aid list arrives,
 * then Opensky, Normal or one of two Indoor modes, which share the handling in Search. Each mode
 * sets m_ulStrategy, and CreateSearchObject uses it when it pairs a free channel with an SV from
 * the queue. An SV is moved from the queue to the blind pool when its search object is created,
 * and a stopped or fruitless search puts it back through RequeueSv. Two sets record what the
 * current mode has covered, and once nothing is outstanding the next free channel triggers a mode
 * change. The queue and pool belong to the acquisition manager, so it must outlive this machine.
 */
#include "zrme_acqmgr_blnd.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "zrme_acqmgr.h"
#include "zrme_chanmgr.h"
#include "zrme_measaidfilter.h"
#include "zrme_signal_name.h"
#include "zrutl_log.h"

namespace {

enum { LOG_BLND = 111, LOG_HBDBG = 143, LOG_READY = 151 };
enum : u32 { RECENT_CODE_MS = 120000, STRENGTH_AGE_MS = 1000, ABORT_GAP_MS = 9999 };
// Strategy ids of the blind searches.
const u32 STRAT_FAST5000 = 6, STRAT_SLOW5000 = 7, STRAT_SCAN = 8, STRAT_SLOW2500 = 9, STRAT_SLOW3500 = 10;

void zrme_acqmgr_blnd_hook() {}

ZrMeAcqMgrBlnd* Me(ZrHsm* hsm) {
    return static_cast<ZrMeAcqMgrBlnd*>(hsm);
}

// These ranges must match those the constructor puts into m_otSbasQzssSet, because
// CreateSearchObject uses both forms.
bool IsSbasQzss(u32 s) {
    return (s >= 33 && s <= 51) || (s >= 66 && s <= 70);
}

// Bounds the count by the array size, so loops over m_aotEntries stay inside it even if m_usNumSvs
// is larger. A null list counts as empty.
u32 SigAidCount(const ZrMeSigAid* a) {
    if (!a) return 0;
    return a->m_usNumSvs <= (u32)ZRME_SIG_AID_MAX ? a->m_usNumSvs : (u32)ZRME_SIG_AID_MAX;
}

}  // namespace

ZrMeAcqMgrBlnd::ZrMeAcqMgrBlnd(u32 logCode, ZrMeEvtRouter& router, ZrMeChanMgr* chanMgr, ZrMeSoCont* cont,
                               ZrMeasAidFilter* aid, ZrMeAcqMgr* acqMgr)
    : m_ulLastAbortMs(0),
      m_cAbortCount(0),
      m_lFastCount(0),
      m_ulStrategy(0),
      m_ulLogCode(logCode),
      m_rRouter(router),
      m_pChanMgr(chanMgr),
      m_pCont(cont),
      m_pAid(aid),
      m_pAcqMgr(acqMgr),
      m_pSigAid(nullptr) {
    m_trace.Init("mesmBlondMgr", -1, logCode);
    CheckPatch(zrme_acqmgr_blnd_hook);
    for (u32 s = 33; s <= 51; ++s) m_otSbasQzssSet.Insert(s);
    for (u32 s = 66; s <= 70; ++s) m_otSbasQzssSet.Insert(s);
    memset(m_aRecent, 0, sizeof m_aRecent);
    // A zero count is enough to void the previous list, since entries beyond the count are not
    // read.
    m_otPrevSigAid.m_usNumSvs = 0;
    SetInitial(&ZrMeAcqMgrBlnd::Initial);
}

ZrMeAcqMgrBlnd::~ZrMeAcqMgrBlnd() {
    m_rRouter.ClearBlind(this);
}

// A transition inside a handler; a second one in the same handler starts from where the
// first ended.
void ZrMeAcqMgrBlnd::Tran(ZrHsmState target) {
    TranDyn(target);
    m_source = m_state;
}

// Init runs first, so the machine is already in Idle when the router can start dispatching to it.
// Idle's entry calls Reset, which touches the manager's queue and pool, so the manager must be
// usable by then.
void ZrMeAcqMgrBlnd::Go() {
    Init(nullptr);
    m_rRouter.SetBlind(this);
}

ZrMeSvQueue& ZrMeAcqMgrBlnd::Queue() {
    return m_pAcqMgr->m_otBlndQueue;
}

ZrUtlSet96& ZrMeAcqMgrBlnd::Blind() {
    return m_pAcqMgr->m_otBsoSet;
}

ZrUtlSet96 ZrMeAcqMgrBlnd::LiveSvs() {
    ZrUtlSet96 s;
    for (u32 i = 0; i < ZRME_MAX_SO; ++i)
        if (Blind().IsMember(i)) s.UnionWith(m_pCont->GetSvSet(i));
    return s;
}

// An empty queue counts as fully scanned, so a mode can also end when nothing is waiting.
bool ZrMeAcqMgrBlnd::AllQueuedScanned() {
    ZrMeSvQueue& q = Queue();
    for (s16 i = 0; i < q.Count(); ++i)
        if (!m_otSetOfSvIdScanned.IsMember(q.At(i))) return false;
    return true;
}

void ZrMeAcqMgrBlnd::LogSet(const char* name, const ZrUtlSet96& s, int line) {
    if (!zrutl_log_enabled(LOG_BLND)) return;
    char buf[400];
    int k = snprintf(buf, sizeof buf, "BlndMgr(%s:%d): ", name, line);
    u32 n = k > 0 && (u32)k < sizeof buf ? (u32)k : 0;
    // Each entry takes three characters plus the terminator, hence the margin of 4. If the prefix
    // did not fit, n is 0 and the numbers overwrite it.
    for (u32 i = 0; i < 96 && n + 4 < sizeof buf; ++i)
        if (s.IsMember(i)) n += (u32)snprintf(buf + n, sizeof buf - n, " %02d", (int)i);
    zrutl_log->Printf(LOG_BLND, "%s\n", buf);
}

// --- Queries ---

s32 ZrMeAcqMgrBlnd::GetMaxGpsStrength() {
    s32 best = INT_MIN;
    if (!m_pAid) return best;
    const u32 now = m_pAid->GetLatestMeasTimeMs();
    for (u32 s = 1; s <= 32; ++s) {
        ZrMeDspMeas* m = m_pAid->GetDspMeas((u8)s);
        if (!m || !m->m_otFlags.IsMember(5)) continue;
        const u32 t = (u32)llround(m->m_dTimeSec * 1000.0);
        // The signed difference keeps the age right when the millisecond counter wraps. With now =
        // 5000, a peak at 4200 (age 800) counts and one at 3900 (age 1100) does not.
        if ((s32)(now - t) > (s32)STRENGTH_AGE_MS) continue;
        const s32 ss = (s32)lroundf(m->m_fSs);
        if (ss > best) best = ss;
    }
    return best;
}

// Besides answering, this refreshes m_aRecent, so an SV stays recent for its full 120 s even after
// the aid filter no longer offers its measurement. Without an aid filter the result is empty and
// the table is left alone.
ZrUtlSet96 ZrMeAcqMgrBlnd::GetRecentCodeSvs() {
    ZrUtlSet96 out;
    if (!m_pAid) return out;
    const u32 now = m_pAid->GetLatestMeasTimeMs();
    for (u32 s = 1; s <= 70; ++s) {
        ZrMeDspMeas* m = m_pAid->GetDspMeas((u8)s);
        if (!m || !m->m_otFlags.IsMember(5)) continue;
        const u32 t = (u32)llround(m->m_dTimeSec * 1000.0);
        if ((s32)(t + RECENT_CODE_MS - now) <= 0) continue;
        out.Insert(s);
        RecentCode* slot = nullptr;
        // An existing slot is looked for before a free one, so an SV never occupies two. When the
        // table is full the SV is still in this result but is not remembered for later calls.
        for (u32 k = 0; k < ZRME_RECENT_CODE && !slot; ++k)
            if (m_aRecent[k].sv == s) slot = &m_aRecent[k];
        for (u32 k = 0; k < ZRME_RECENT_CODE && !slot; ++k)
            if (m_aRecent[k].sv == 0) slot = &m_aRecent[k];
        if (slot) *slot = {(u8)s, t};
    }
    // Adds remembered SVs and frees expired slots, sv 0 marking a free one. A peak at 1000 ms is
    // dropped once now reaches 121000.
    for (u32 k = 0; k < ZRME_RECENT_CODE; ++k) {
        RecentCode& r = m_aRecent[k];
        if (r.sv == 0) continue;
        if ((s32)(r.ms + RECENT_CODE_MS - now) > 0)
            out.Insert(r.sv);
        else
            r.sv = 0;
    }
    return out;
}

u16 ZrMeAcqMgrBlnd::GetPmmMode() {
    const u16 mode = m_pAcqMgr->m_bPowerSave ? 2 : 0;
    ZR_LOG(LOG_HBDBG, "ZrMeAcqMgrBlnd::GetPmmMode - returning %hu\n", mode);
    return mode;
}

// --- Creation ---

bool ZrMeAcqMgrBlnd::CreateSearchObject() {
    // Tested before a channel is reserved, so there is nothing to give back. A true result means
    // one SV has left the queue for the pool; after a false one the queue is unchanged and no
    // channel stays reserved.
    if (GetPmmMode() == 2) return false;
    const bool any = m_pAcqMgr->Cfg().m_bChanSetsFromMasks;
    ZrMeSvQueue& q = Queue();
    // False for an empty queue, so that case asks for either class and gives the channel back
    // further down when no SV is found.
    bool allSbas = q.Count() > 0;
    for (s16 i = 0; i < q.Count(); ++i)
        if (!IsSbasQzss(q.At(i))) allSbas = false;
    const u32 c1 = ZrMeChanMgr::CLASS_SBAS, c3 = ZrMeChanMgr::CLASS_SBAS | ZrMeChanMgr::CLASS_ORDINARY;
    // When only SBAS and QZSS SVs wait and the any-channel flag is off, just the SBAS class is
    // requested, so an ordinary channel is not taken for SVs it cannot serve.
    const s32 ch = m_pChanMgr->Reserve(!any && allSbas ? c1 : c3);
    if (ch < 0) {
        ZR_LOG(LOG_READY, "ZrMeAcqMgrBlnd::CreateSearchObject() - no channel available\n");
        return false;
    }
    // Without the any-channel flag SBAS and QZSS run only on channel 8.
    const bool fits8Only = !any && ch != 8;
    const bool hold = !m_pAcqMgr->m_otHoldSet.IsEmpty();
    u32 list[3] = {0, 0, 0};
    s16 sv = -1;
    if (!hold) {
        ZrUtlSet96 Q;
        for (s16 i = 0; i < q.Count(); ++i)
            if (!(fits8Only && IsSbasQzss(q.At(i)))) Q.Insert(q.At(i));
        const ZrUtlSet96 recent = GetRecentCodeSvs();
        ZrUtlSet96 M = Q;
        list[0] = m_ulStrategy;
        // If any SV this channel can take had a recent code peak, scanned SVs stay eligible and a
        // slower strategy is added behind the first. In Opensky the list becomes {8, 10, 0}, in
        // Normal's fast turn {6, 7, 0}.
        if (Q.Intersects(recent)) {
            list[1] = m_ulStrategy == STRAT_SCAN       ? STRAT_SLOW3500
                      : m_ulStrategy == STRAT_FAST5000 ? STRAT_SLOW5000
                                                       : 0;
        } else {
            const ZrUtlSet96 unscanned = Q & ~m_otSetOfSvIdScanned;
            // SVs already scanned in this mode are left out. With Q = {5, 9} and 5 scanned, only 9
            // remains; if both are scanned M is empty and the channel is released below.
            if (!m_otSetOfSvIdScanned.IsEmpty()) M = unscanned;
            // Only channel 8 can run SBAS and QZSS here, so once another blind search is running
            // it goes to them first. It falls back to the other SVs when none of them is left.
            if (!any && ch == 8 && !Blind().IsEmpty() && IsIn(&ZrMeAcqMgrBlnd::Opensky)) {
                const ZrUtlSet96 sq = M & m_otSbasQzssSet;
                if (!sq.IsEmpty()) M = sq;
            }
        }
        // M only says who is eligible; the queue's order, taken from the signal-aid list, decides
        // who goes first.
        for (s16 i = 0; i < q.Count() && sv < 0; ++i)
            if (M.IsMember(q.At(i))) sv = q.At(i);
        if (sv >= 0)
            ZR_LOG(LOG_BLND, "BlndMgr searching for svid %02d with %s\n", (int)sv,
                   m_ulStrategy == STRAT_SCAN || m_ulStrategy == STRAT_FAST5000 ? "scan" : "drill");
    } else {
        // The front SV, or the first one the channel can take.
        for (s16 i = 0; i < q.Count() && sv < 0; ++i)
            if (!(fits8Only && IsSbasQzss(q.At(i)))) sv = q.At(i);
        // While the hold set is not empty, the mode's strategy and the scanned set are ignored,
        // and each search gets the fast strategy followed by the slow one.
        list[0] = STRAT_FAST5000;
        list[1] = STRAT_SLOW5000;
        if (sv >= 0) ZR_LOG(LOG_BLND, "BlndMgr searching for svid %02d with VeryLowDrillList\n", (int)sv);
    }
    if (sv < 0) {
        m_pChanMgr->Release(ch);
        ZR_LOG(LOG_READY, "ZrMeAcqMgrBlnd::CreateSearchObject() - invalid SVID\n");
        return false;
    }
    // SVs 33 to 51 get a single strategy chosen by oscillator uncertainty, replacing whatever the
    // mode picked: 3 up to 1e-6, the scan strategy above it.
    if (sv >= 33 && sv <= 51 && !hold) {
        ZrMeClkModel c;
        if (m_pAid) m_pAid->GetClockAid(c, m_pAid->GetLatestMeasTimeMs());
        list[0] = c.m_dOscUnc <= 1e-6 ? 3u : STRAT_SCAN;
        list[1] = 0;
    }
    const u32 reacq[4] = {18, 19, 20, 0};
    const bool bits = m_pAcqMgr->m_otBitNeededSet.IsMember((u32)sv);
    const bool data = m_pAcqMgr->m_otDataBitsSet.IsMember((u32)sv);
    const s32 idx =
        m_pCont->CreateNormalSrchObj((s16)ch, (u8)sv, 1, list, reacq, bits, data, (s32)GetPmmMode(), false, 0,
                                     m_pAcqMgr->MeasPeriodMs(), m_pAcqMgr->LimitedPeriodMs(), -1, any);
    if (idx < 0) {
        // Refused for the channel: the SV waits for one it fits.
        m_pChanMgr->Release(ch);
        ZR_LOG(LOG_READY, "ZrMeAcqMgrBlnd::CreateSearchObject() - invalid SVID\n");
        return false;
    }
    // Pool and queue change together, so the SV is in one of them and not in both. LiveSvs and the
    // queue rebuild in ApplySigAid count on this.
    Blind().Insert((u32)idx);
    q.Remove((u8)sv);
    if (zrutl_log_enabled(LOG_BLND)) q.Log(LOG_BLND);
    ZR_LOG(LOG_BLND, "BlndMgr sSvId = %02d (%02d)\n", (int)sv, (int)idx);
    return true;
}

// --- Signal aid and queue order ---

void ZrMeAcqMgrBlnd::ApplySigAid() {
    const u32 n = SigAidCount(m_pSigAid);
    const u32 np = SigAidCount(&m_otPrevSigAid);
    // Unchanged when the new list only drops SVs of the previous one, keeping their order.
    bool same = n <= np;
    // Walks both lists once. Against a previous list 3, 7, 12, 20, the new list 3, 12, 20 counts
    // as unchanged, while 7, 3 does not, because 3 is not found after 7.
    for (u32 k = 0, j = 0; same && k < n; ++k) {
        while (j < np && m_otPrevSigAid.m_aotEntries[j].m_usSvId != m_pSigAid->m_aotEntries[k].m_usSvId) ++j;
        if (j == np)
            same = false;
        else
            ++j;
    }
    if (!same) {
        ZrMeSvQueue& q = Queue();
        const ZrUtlSet96 inSo = LiveSvs();
        LogSet("otSvIdInSoSet", inSo, __LINE__);
        // Only SVs already queued or being searched may enter the rebuilt queue. Other list
        // entries are ignored, and queued SVs missing from the new list drop out.
        ZrUtlSet96 all = inSo;
        for (s16 i = 0; i < q.Count(); ++i) all.Insert(q.At(i));
        const u32 live = inSo.Count();
        ZrUtlSet96 candidates;
        q.Clear();
        u32 placed = 0;
        for (u32 k = 0; k < n; ++k) {
            const u16 s = m_pSigAid->m_aotEntries[k].m_usSvId;
            if (s > 95 || !all.IsMember(s) || q.Contains((u8)s)) continue;
            q.PushBack((u8)s);
            // The first `live` places belong to the SVs that most deserve the running searches;
            // those placed later may lose theirs. With 5 and 9 running, 12 and 3 queued and a new
            // list 12, 5, 3, 9, the candidates are 3 and 9, so only 9 can be killed and the queue
            // becomes 12, 3.
            if (placed++ >= live) candidates.Insert(s);
        }
        q.RemoveSet(inSo);
        // Searches for SVs with a recent code peak are spared. In Opensky with restricted channels
        // so are SBAS and QZSS SVs not yet scanned, as they have just one channel to run on.
        ZrUtlSet96 keep = GetRecentCodeSvs();
        if (!m_pAcqMgr->Cfg().m_bChanSetsFromMasks && IsIn(&ZrMeAcqMgrBlnd::Opensky))
            keep.UnionWith(m_otSbasQzssSet & ~m_otSetOfSvIdScanned);
        const ZrUtlSet96 kill = candidates & inSo & ~keep;
        LogSet("otSvIdKillSet", kill, __LINE__);
        for (u32 i = 0; i < ZRME_MAX_SO; ++i) {
            if (!Blind().IsMember(i) || !m_pCont->GetSvSet(i).Intersects(kill)) continue;
            ZrHsmEvent e = {AM2SO_KILL_IMMD, 0};
            m_rRouter.DispatchToSo(i, e);
        }
        LogSet("*m_potBlondsSvIdQueue", QueueSet(), __LINE__);
    }
    // Ends because each success takes an SV off the queue and the first failure stops the loop.
    while (Queue().Count() > 0 && CreateSearchObject()) {
    }
    if (m_pSigAid)
        m_otPrevSigAid = *m_pSigAid;
    else
        m_otPrevSigAid.m_usNumSvs = 0;
}

// Queued SVs that the list does not name are dropped, so an empty or null list leaves the queue
// empty.
void ZrMeAcqMgrBlnd::OrderQueueBySigAid() {
    ZrMeSvQueue& q = Queue();
    ZrUtlSet96 queued;
    for (s16 i = 0; i < q.Count(); ++i) queued.Insert(q.At(i));
    q.Clear();
    const u32 n = SigAidCount(m_pSigAid);
    for (u32 k = 0; k < n; ++k) {
        const u16 s = m_pSigAid->m_aotEntries[k].m_usSvId;
        if (s <= 95 && queued.IsMember(s)) q.PushBack((u8)s);
    }
}

void ZrMeAcqMgrBlnd::RequeueSv(u8 sv) {
    ZrMeSvQueue& q = Queue();
    if (q.Contains(sv)) return;
    // An SV whose search predates the current mode goes back to its place in the signal-aid list
    // instead of the end. The first k entries are taken to be those under search, so positions
    // count from there: with list 3, 7, 12, 20 and two blind searches, 12 goes to index 0 and 20
    // to index 1. An SV among the first k, absent from the list or placed beyond the queue's end
    // goes to the back.
    if (m_otSetOfSvIdNotScanned.IsMember(sv)) {
        const u32 k = Blind().Count();
        const u32 n = SigAidCount(m_pSigAid);
        for (u32 p = k; p < n; ++p) {
            if (m_pSigAid->m_aotEntries[p].m_usSvId != sv) continue;
            const u32 at = p - k;
            if (at > (u32)q.Count()) break;
            // The insertion is done by copying the queue out and refilling it with the SV at its
            // index.
            u8 ids[ZRME_SV_QUEUE_MAX];
            const s16 c = q.Count();
            for (s16 i = 0; i < c; ++i) ids[i] = q.At(i);
            q.Clear();
            for (s16 i = 0; i < c; ++i) {
                if ((u32)i == at) q.PushBack(sv);
                q.PushBack(ids[i]);
            }
            q.PushBack(sv);  // at the end when that is its place; no effect otherwise
            return;
        }
    }
    q.PushBack(sv);
}

// A result for an SV in the not-scanned set comes from a search begun before the current mode, so
// it only clears that mark. The next completed search puts the SV into the scanned set. A stopped
// search passes scanned = false and does not count as coverage.
void ZrMeAcqMgrBlnd::MarkScanned(u8 sv, bool scanned) {
    if (m_otSetOfSvIdNotScanned.IsMember(sv))
        m_otSetOfSvIdNotScanned.Remove(sv);
    else if (scanned)
        m_otSetOfSvIdScanned.Insert(sv);
}

void ZrMeAcqMgrBlnd::TerminateSearches(s32 n) {
    ZR_LOG(LOG_BLND, "BlndMgr TerminateSearches(%d)\n", (int)n);
    const ZrUtlSet96 recent = GetRecentCodeSvs();
    for (u32 i = 0; i < ZRME_MAX_SO && n > 0; ++i) {
        if (!Blind().IsMember(i)) continue;
        // Spared searches use up the count too. With n = 2 and pool members 0, 1 and 4, where 0
        // has a recent code peak, only 1 is killed.
        --n;
        if (m_pCont->GetSvSet(i).Intersects(recent)) continue;
        ZrHsmEvent e = {AM2SO_KILL_IMMD, 0};
        m_rRouter.DispatchToSo(i, e);
        ZR_LOG(LOG_BLND, "BlndMgr kill so %d\n", (int)i);
    }
}

// Starting from an abort after a long gap, which sets the count to 1, the fifth abort in a row
// with gaps of at most 9999 ms is the first to return true. Aborts of objects outside the blind
// pool change nothing.
bool ZrMeAcqMgrBlnd::IsRepeatedBinAbort(u8 soIdx) {
    if (soIdx >= ZRME_MAX_SO || !Blind().IsMember(soIdx)) return false;
    const u32 now = zrutl_log ? zrutl_log->UpdateTimeMs() : 0;
    const u32 elapsed = now - m_ulLastAbortMs;
    m_ulLastAbortMs = now;
    ZR_LOG(LOG_BLND, "ErrorBinningAborted %ld %d\n", (long)elapsed, (int)m_cAbortCount);
    if (elapsed <= ABORT_GAP_MS) {
        const s8 before = m_cAbortCount;
        // Stops at 127 so the signed 8-bit counter cannot wrap to a negative value and hide a long
        // run.
        if (m_cAbortCount < 127) ++m_cAbortCount;
        return before > 3;
    }
    m_cAbortCount = 1;
    return false;
}

void ZrMeAcqMgrBlnd::SelectBlindMode() {
    if (IsIn(&ZrMeAcqMgrBlnd::Normal)) return;
    ZrMeClkModel c;
    if (m_pAid) m_pAid->GetClockAid(c, m_pAid->GetLatestMeasTimeMs());
    ZrHsmState target = &ZrMeAcqMgrBlnd::Normal;
    // Indoor modes need weak or absent GPS signals and also a small clock uncertainty; otherwise
    // the choice is Normal.
    if (GetMaxGpsStrength() < -129) {
        const bool osc = c.m_otFlags.IsMember(3);
        auto within = [&](float limit) {
            // Either uncertainty may satisfy the limit, the oscillator's only when its flag is
            // set. With the flag clear and m_dFull = 2.0e-6, the first limit fails and the second
            // holds, giving Indoor2000.
            return (osc && (float)c.m_dOscUnc <= limit) || (float)c.m_dFull <= limit;
        };
        if (within(1.5e-6f))
            target = &ZrMeAcqMgrBlnd::Indoor1000;
        else if (within(2.5e-6f))
            target = &ZrMeAcqMgrBlnd::Indoor2000;
    }
    if (target != &ZrMeAcqMgrBlnd::Normal) {
        // Re-entering the current mode would run EnterMode again and throw away its scan progress.
        // The queue is reordered only on arrival from outside Indoor, not when switching between
        // its two submodes.
        if (IsIn(target)) return;
        if (!IsIn(&ZrMeAcqMgrBlnd::Indoor)) OrderQueueBySigAid();
    }
    Tran(target);
}

// Also empties the manager's queue and pool. m_aRecent is kept, so code peaks of the last 120 s
// still count after a spell in Idle.
void ZrMeAcqMgrBlnd::Reset() {
    m_ulLastAbortMs = 0;
    m_cAbortCount = 0;
    m_lFastCount = 0;
    m_otSetOfSvIdScanned.Clear();
    m_otSetOfSvIdNotScanned.Clear();
    m_ulStrategy = 0;
    Queue().Clear();
    Blind().Clear();
    m_otPrevSigAid.m_usNumSvs = 0;
}

ZrUtlSet96 ZrMeAcqMgrBlnd::QueueSet() {
    ZrUtlSet96 s;
    for (s16 i = 0; i < Queue().Count(); ++i) s.Insert(Queue().At(i));
    return s;
}

// A new strategy makes earlier coverage worthless, so the scanned set is cleared. Searches still
// running use the old strategy; their SVs join the not-scanned set, which keeps the mode from
// being judged finished until they have reported.
void ZrMeAcqMgrBlnd::EnterMode(u32 strategy) {
    m_ulStrategy = strategy;
    m_otSetOfSvIdScanned.Clear();
    m_otSetOfSvIdNotScanned.UnionWith(LiveSvs());
}

// The search state's answer to an energy report, also run after a mode's own.
void ZrMeAcqMgrBlnd::OnGotEnergy(u8 sv) {
    if (!m_pAcqMgr->m_otHoldSet.IsEmpty()) return;
    if (GetRecentCodeSvs().IsEmpty() && GetMaxGpsStrength() >= -139) {
        if (!IsIn(&ZrMeAcqMgrBlnd::Opensky)) {
            Tran(&ZrMeAcqMgrBlnd::Opensky);
            TerminateSearches(Blind().Count());
            m_otSetOfSvIdNotScanned.Clear();
        }
    }
    // Finding energy completes a scan just as finding none does, so the SV does not hold up the
    // end of the mode.
    MarkScanned(sv, true);
}

// --- States ---

ZrHsmPseudoState ZrMeAcqMgrBlnd::Initial(ZrHsm* hsm, const ZrHsmEvent*) {
    hsm->InitTran(&ZrMeAcqMgrBlnd::Idle);
    return ZR_HSM_HANDLED;
}

ZrHsmPseudoState ZrMeAcqMgrBlnd::Idle(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMeAcqMgrBlnd* me = Me(hsm);
    me->m_trace.LogState("idle", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me->Reset();
            return ZR_HSM_HANDLED;
        case AM2BL_NEW_SIG_AID:
            if (SigAidCount(me->m_pSigAid) > 0) {
                // The transition comes first because Opensky's entry sets the strategy, which
                // Reset left at 0, and ApplySigAid creates search objects with it at once.
                me->Tran(&ZrMeAcqMgrBlnd::Opensky);
                me->ApplySigAid();
            }
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

ZrHsmPseudoState ZrMeAcqMgrBlnd::Search(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMeAcqMgrBlnd* me = Me(hsm);
    me->m_trace.LogState("search", e);
    switch (e->signal) {
        case AM2BL_SVIDSET_CHGD:
        case AM2BL_NEW_SIG_AID:
            if (e->signal == AM2BL_SVIDSET_CHGD)
                while (me->Queue().Count() > 0 && me->CreateSearchObject()) {
                }
            if (SigAidCount(me->m_pSigAid) == 0)
                me->Tran(&ZrMeAcqMgrBlnd::Idle);
            else
                me->ApplySigAid();
            return ZR_HSM_HANDLED;
        case AM2BL_GOTEGY:
            me->OnGotEnergy(e->parameter);
            return ZR_HSM_HANDLED;
        case AM2BL_NOEGYFOUND:
        case AM2BL_STOPPED:
            // RequeueSv has to run before MarkScanned, which removes the SV from the not-scanned
            // set that RequeueSv reads to find its place.
            me->RequeueSv(e->parameter);
            me->MarkScanned(e->parameter, e->signal == AM2BL_NOEGYFOUND);
            return ZR_HSM_HANDLED;
        case AM2BL_REQ2FREE_CHNLS:
            me->TerminateSearches(e->parameter);
            return ZR_HSM_HANDLED;
        case AM2BL_CHAVAIL:
            me->CreateSearchObject();
            return ZR_HSM_HANDLED;
        case AM2BL_ADD_TO_QUEUE:
            me->RequeueSv(e->parameter);
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

ZrHsmPseudoState ZrMeAcqMgrBlnd::Normal(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMeAcqMgrBlnd* me = Me(hsm);
    me->m_trace.LogState("normal", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me->m_ulStrategy = STRAT_FAST5000;
            me->m_lFastCount = 0;
            return ZR_HSM_HANDLED;
        case AM2BL_CHAVAIL:
            // Fast searches run until their count exceeds the queue length or the number of blind
            // searches, then one slow search follows. With 5 queued and 2 running, and those
            // numbers steady, that is three fast turns (0, 1, 2) and one slow.
            if (me->m_lFastCount <= me->Queue().Count() && me->m_lFastCount <= (s32)me->Blind().Count()) {
                me->m_ulStrategy = STRAT_FAST5000;
                ++me->m_lFastCount;
            } else {
                me->m_ulStrategy = STRAT_SLOW5000;
                me->m_lFastCount = 0;
            }
            me->CreateSearchObject();
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrMeAcqMgrBlnd::Search);
}

ZrHsmPseudoState ZrMeAcqMgrBlnd::Opensky(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMeAcqMgrBlnd* me = Me(hsm);
    me->m_trace.LogState("opensky", e);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            me->EnterMode(STRAT_SCAN);
            return ZR_HSM_HANDLED;
        case AM2BL_CHAVAIL:
            me->LogSet("me->m_otSetOfSvIdNotScanned", me->m_otSetOfSvIdNotScanned, __LINE__);
            me->LogSet("me->m_otSetOfSvIdScanned", me->m_otSetOfSvIdScanned, __LINE__);
            me->LogSet("me->m_potBlondsSvIdQueue->GetSet()", me->QueueSet(), __LINE__);
            // The mode is chosen before the search is created, so the free channel already gets
            // the new mode's strategy.
            if (me->m_otSetOfSvIdNotScanned.IsEmpty() && me->AllQueuedScanned()) me->SelectBlindMode();
            me->CreateSearchObject();
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrMeAcqMgrBlnd::Search);
}

ZrHsmPseudoState ZrMeAcqMgrBlnd::Indoor(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMeAcqMgrBlnd* me = Me(hsm);
    me->m_trace.LogState("indoor", e);
    switch (e->signal) {
        case AM2BL_GOTEGY:
            // A GPS level of -129 or more contradicts the weak-signal condition for Indoor, so its
            // searches are ended and Normal takes over. The hold set suspends this.
            if (me->m_pAcqMgr->m_otHoldSet.IsEmpty() && me->GetMaxGpsStrength() >= -129) {
                me->TerminateSearches(me->Blind().Count());
                me->Tran(&ZrMeAcqMgrBlnd::Normal);
            }
            me->OnGotEnergy(e->parameter);
            return ZR_HSM_HANDLED;
        case AM2BL_ERR_BIN_RNG_ABORT:
            if (me->IsRepeatedBinAbort(e->parameter)) {
                me->TerminateSearches(me->Blind().Count());
                me->Tran(&ZrMeAcqMgrBlnd::Normal);
            }
            return ZR_HSM_HANDLED;
        // The limits that chose the submode depend on clock uncertainty, so a change may swap the
        // two submodes or lead to Normal.
        case AM2BL_CLKUNC_CHG:
            me->SelectBlindMode();
            return ZR_HSM_HANDLED;
        case AM2BL_CHAVAIL:
            me->LogSet("me->m_otSetOfSvIdNotScanned", me->m_otSetOfSvIdNotScanned, __LINE__);
            me->LogSet("me->m_otSetOfSvIdScanned", me->m_otSetOfSvIdScanned, __LINE__);
            if (me->m_otSetOfSvIdNotScanned.IsEmpty() && me->AllQueuedScanned())
                me->Tran(&ZrMeAcqMgrBlnd::Normal);
            me->CreateSearchObject();
            return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrMeAcqMgrBlnd::Search);
}

ZrHsmPseudoState ZrMeAcqMgrBlnd::Indoor2000(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMeAcqMgrBlnd* me = Me(hsm);
    me->m_trace.LogState("indoor2000", e);
    if (e->signal == Q_ENTRY_SIG) {
        me->EnterMode(STRAT_SLOW3500);
        return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrMeAcqMgrBlnd::Indoor);
}

ZrHsmPseudoState ZrMeAcqMgrBlnd::Indoor1000(ZrHsm* hsm, const ZrHsmEvent* e) {
    ZrMeAcqMgrBlnd* me = Me(hsm);
    me->m_trace.LogState("indoor1000", e);
    if (e->signal == Q_ENTRY_SIG) {
        me->EnterMode(STRAT_SLOW2500);
        return ZR_HSM_HANDLED;
    }
    return ZR_HSM_SUPER(&ZrMeAcqMgrBlnd::Indoor);
}
