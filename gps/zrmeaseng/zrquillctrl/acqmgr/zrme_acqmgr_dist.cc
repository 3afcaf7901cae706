// Acquisition manager: which satellites are searched, by whom and in which order. Every
// search object belongs to the assisted, the blind or the wait-to-kill pool; SVs still
// without one wait in the assisted or the blind queue. The distribution runs on new
// signal or satellite aiding; the reports of the search objects keep the pools current.
#include <float.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "zrme_acqmgr.h"
#include "zrme_signal_name.h"
#include "zrutl_log.h"

namespace {

enum { LOG_QUEUES = 119, LOG_ALTSCAN = 71, LOG_DATABITS = 79, LOG_HBDBG = 143 };
// The window opened by ArmFastReacq lasts 120 s. When a track starts while the timer is running,
// it is re-armed to end 10 s from then.
enum : u32 { FAST_REACQ_MS = 120000, FAST_REACQ_TRACK_MS = 10000 };
// Bits of an entry's m_usFlags, tested in DistributeAiding. R wins over FAST: an entry with both
// has its measurement reset and is not put in the fast set.
enum : u16 {
    SIGAID_R = 1u << 0,
    SIGAID_F = 1u << 1,
    SIGAID_P = 1u << 11,
    SIGAID_FAST = 1u << 12,
    SIGAID_HOLD = 1u << 13,
};

bool IsSbas(u32 s) {
    return s >= 33 && s <= 51;
}
bool IsGlonass(u32 s) {
    return s >= 52 && s <= 65;
}
bool IsQzss(u32 s) {
    return s >= 66 && s <= 70;
}

// The order of the queue is lost and a repeated SV counts once, so the result serves membership
// tests only.
ZrUtlSet96 QueueSet(const ZrMeSvQueue& q) {
    ZrUtlSet96 s;
    for (s16 i = 0; i < q.Count(); ++i) s.Insert(q.At(i));
    return s;
}

// Pools are masks of the first word.
bool Meets(const ZrUtlSet96& a, const ZrUtlSet96& b) {
    return a.Intersects(b);
}

}  // namespace

// A pool holds search object indices, not SV ids. This turns it into the SVs its objects carry,
// which may be several for one object.
ZrUtlSet96 ZrMeAcqMgr::PoolSvs(const ZrUtlSet96& pool) {
    ZrUtlSet96 s;
    for (u32 i = 0; i < ZRME_MAX_SO; ++i)
        if (pool.IsMember(i)) s.UnionWith(m_otSoCont.GetSvSet(i));
    return s;
}

// DistributeAiding runs this before it reads the pools and again after it has rewritten them. No
// object may sit in two pools and no SV in both queues.
void ZrMeAcqMgr::CheckPools(bool end) {
    ZR_ASSERT(!Meets(m_otAsoSet, m_otBsoSet) && !Meets(m_otAsoSet, m_otW2kSet) &&
              !Meets(m_otBsoSet, m_otW2kSet));
    ZR_ASSERT(!Meets(QueueSet(m_otAsstQueue), QueueSet(m_otBlndQueue)));
    (void)end;
}

u32 ZrMeAcqMgr::GetTargetTimeLms() {
    // Before the first measurement (a hot start) or after every track is lost the latest
    // measurement time is 0 or stale; searches and tracks must be timed from the chip's
    // current millisecond, which the last heartbeat gives.
    u32 now = m_pAid ? m_pAid->GetLatestMeasTimeMs() : 0;
    // The later of the two times wins. With no measurement (0) and the chip at 5000, 5000 is used;
    // with a measurement at 5200 the difference is -200 and 5200 stays.
    const u32 chipMs = (u32)(ChipTimeSec() * 1000.0);
    if ((s32)(chipMs - now) > 0) now = chipMs;
    return m_rGroup.getTargetTimeLms(now);
}

void ZrMeAcqMgr::ArmFastReacq() {
    m_bFastReacq = 1;
    m_otFastReacqTmr.FireIn(this, AM2AM_PE_FORCE_FAST_REACQ_TOUT, 0, FAST_REACQ_MS);
}

// Builds the wanted set W and the aided set A, compares them with what the pools and queues hold,
// and applies only the differences. Search objects are told first, then the pools are stored, then
// the queues, and last the assisted and blind machines are told, so that they find the new state.
// Without both kinds of aiding nothing is touched, and m_bNewSigAid stays set for a later run.
void ZrMeAcqMgr::DistributeAiding() {
    if (!m_pSigAid || !m_pAid) return;
    CheckPools(false);
    const u32 nowMs = m_pAid->GetLatestMeasTimeMs();
    const double now = (double)nowMs;

    // Aided: Doppler alone is not aiding.
    m_bQzssAided = 0;
    ZrUtlSet96 A = m_pAid->GetAidedSvs();
    m_otFarSet.Clear();
    for (u32 s = 1; s <= 70; ++s) {
        if (!A.IsMember(s)) continue;
        ZrSatAidEntry* a = m_pAid->GetSatAid((s16)s, now);
        if (!a) continue;
        const ZrUtlSet96& f = a->m_otFlags;
        const bool more = f.IsMember(1) || f.IsMember(2) || f.IsMember(3) || f.IsMember(5) || f.IsMember(6) ||
                          f.IsMember(7);
        // Flags {4} alone take the SV out of A, so it is searched blind; {4, 5} leave it in.
        if (f.IsMember(4) && !more)
            A.Remove(s);
        else if (f.IsMember(7) && (s16)a->m_usAux2 == -90)
            m_otFarSet.Insert(s);
    }

    const ZrMeSigAid& L = *m_pSigAid;
    // The count comes with the message, so it is limited to the size of the entry array before it
    // is used as a loop bound.
    const u32 count = L.m_usNumSvs <= (u32)ZRME_SIG_AID_MAX ? L.m_usNumSvs : (u32)ZRME_SIG_AID_MAX;
    if (count == 0) m_pAid->ResetMeas(0);

    // W is wanted, D needs SBAS data bits, R is to be restarted, F is to be reacquired fast, B
    // needs bits and P is the power save list.
    ZrUtlSet96 W, D, R, F, B, P;
    for (u32 k = 0; k < count; ++k) {
        const u32 s = L.m_aotEntries[k].m_usSvId;
        const u16 f = L.m_aotEntries[k].m_usFlags;
        // The position engine's ids outside the engine's range name nothing to search.
        if (s == 0 || s > 70) continue;
        // In power save only aided SVs are searched. A skipped entry has none of its flags applied
        // either.
        if (m_bPowerSave && !A.IsMember(s)) continue;
        if (!(IsGlonass(s) && !m_rCfg.m_bGlonassCapable)) W.Insert(s);
        if (IsSbas(s) && (f & SIGAID_F)) {
            D.Insert(s);
            ZR_LOG(LOG_DATABITS, "AcqMgr: Need data bits for svId %d\n", (int)s);
        }
        if (IsQzss(s)) m_bQzssAided = 1;
        if (f & SIGAID_R) {
            R.Insert(s);
            m_pAid->ResetMeas((u8)s);
        } else if (f & SIGAID_FAST) {
            F.Insert(s);
        }
        if ((f & SIGAID_P) && !m_rCfg.m_bCapD) B.Insert(s);
        if (m_bPowerSave) P.Insert(s);
        if (f & SIGAID_HOLD) m_otHoldSet.Insert(s);
    }
    // Both differences must be taken before the members are overwritten. With {3, 7} before and
    // {7, 9} now, the result is {3, 9}: only objects carrying SV 3 or 9 get an event, with
    // parameter 0 and 1 in turn, and SV 7 is left alone.
    const ZrUtlSet96 Bd = m_otBitNeededSet ^ B;
    const ZrUtlSet96 Dd = m_otDataBitsSet ^ D;
    m_otBitNeededSet = B;
    m_otDataBitsSet = D;
    m_otPowerSaveSvs = P;

    // m_bTestSignal is latched here, so the assisted machine gets this event once and not on each
    // new aiding.
    if (!m_bTestSignal && m_pAid->IsTestSignalMode()) {
        m_bTestSignal = 1;
        ZrHsmEvent e = {AM2AS_CLKUNC_CHG, 0};
        m_evtRtr.DispatchToAssisted(e);
    }
    // This replaces W and extends A, so it has to come before the comparison with the pools. It
    // also redirects m_pSigAid, which is handed to the blind machine further down.
    if (m_bTestSignal && count > 0) CloneTestSignal(W, A);

    // Scan mode of the assisted machine.
    const double chipSec = ChipTimeSec();
    // At 15 s of chip time the limit is 3, from 20 s on it is 1. Up to and including 10 s neither
    // field is touched, so the earlier values stay in force.
    if (m_bPowerSave) {
        m_otAcqMgrAsst.m_ucMaxScan = 0;
        m_otAcqMgrAsst.m_bScanBlocked = 1;
    } else if (chipSec > 10.0) {
        m_otAcqMgrAsst.m_ucMaxScan = chipSec < 20.0 ? 3 : 1;
        m_otAcqMgrAsst.m_bScanBlocked = 0;
    }

    // What the pools and queues hold now.
    const ZrUtlSet96 all = m_otAsoSet | m_otBsoSet | m_otW2kSet;
    const ZrUtlSet96 queued = QueueSet(m_otAsstQueue) | QueueSet(m_otBlndQueue);
    // SVs held by the assisted, blind and wait-to-kill pools. N collects those of objects that are
    // neither marked ToAcqMgr nor tracking, which can be stopped without losing a track.
    ZrUtlSet96 Sa, Sb, Sw, N;
    for (u32 i = 0; i < ZRME_MAX_SO; ++i) {
        if (!all.IsMember(i)) continue;
        const ZrUtlSet96 S = m_otSoCont.GetSvSet(i);
        if (m_otAsoSet.IsMember(i))
            Sa.UnionWith(S);
        else if (m_otBsoSet.IsMember(i))
            Sb.UnionWith(S);
        else
            Sw.UnionWith(S);
        if (!m_otSoCont.GetToAcqMgr(i)) {
            // An SV with an ordinary search object must not wait in a queue as well, or it would
            // be given a second one. Objects marked ToAcqMgr are exempt.
            ZR_ASSERT(!Meets(S, queued));
            if (!m_otSoCont.IsTracking(i)) N.UnionWith(S);
        }
        if (Meets(S, Bd)) {
            ZrHsmEvent e = {AM2SO_BITNEEDED, (u8)(Meets(S, B) ? 1 : 0)};
            m_evtRtr.DispatchToSo(i, e);
        }
        if (Meets(S, Dd)) {
            ZrHsmEvent e = {AM2SO_DATABITS_NEEDED, (u8)(Meets(S, D) ? 1 : 0)};
            m_evtRtr.DispatchToSo(i, e);
        }
    }
    // Queued SVs count as held from here on. Otherwise an SV still waiting for an object would
    // look new on each run and be queued again.
    Sa.UnionWith(QueueSet(m_otAsstQueue));
    Sb.UnionWith(QueueSet(m_otBlndQueue));

    // Newly aided, newly blind, unwanted, leaving, revived, killed, changed.
    const ZrUtlSet96 NA = W & A & ~Sa;
    const ZrUtlSet96 NB = W & ~(A | Sb);
    // The complement also holds ids that nobody searches. That does no harm, since U is only ever
    // matched against sets that are really held.
    const ZrUtlSet96 U = ~W & ~Sw;
    const ZrUtlSet96 LA = Sa & (NB | U);
    const ZrUtlSet96 LB = Sb & (NA | U);
    // Wanted again while waiting to be killed: such an object goes back to a live pool, and RV
    // keeps it out of the part of K that comes from changing sides.
    const ZrUtlSet96 RV = Sw & (NA | NB);
    const ZrUtlSet96 K = U | R | (NA & N & ~RV) | (NB & N & ~RV);
    const ZrUtlSet96 C = NA | NB | U;

    // The new pools are built in copies and stored after the loop, so the members keep the old
    // membership while the events go out.
    ZrUtlSet96 aso = m_otAsoSet, bso = m_otBsoSet, w2k = m_otW2kSet;
    ZrUtlSet96 Sa2, Sb2, Sw2;
    for (u32 i = 0; i < ZRME_MAX_SO; ++i) {
        if (!all.IsMember(i)) continue;
        const ZrUtlSet96 S = m_otSoCont.GetSvSet(i);
        // An object marked ToAcqMgr never changes sides. When its SV is newly aided, newly blind
        // or unwanted, it is killed and put in the wait-to-kill pool instead.
        const bool x = m_otSoCont.GetToAcqMgr(i);
        if (Meets(S, F)) {
            ArmFastReacq();
            ZrHsmEvent e = {AM2SO_TUNNEL_FAST_REACQ, 0};
            m_evtRtr.DispatchToSo(i, e);
        }
        if (Meets(S, K) || (x && Meets(S, C))) {
            ZrHsmEvent e = {AM2SO_KILL_IMMD, 0};
            m_evtRtr.DispatchToSo(i, e);
        }
        if (Meets(S, NA) && !x) aso.Insert(i);
        if (Meets(S, LA)) aso.Remove(i);
        if (Meets(S, NB) && !x) bso.Insert(i);
        if (Meets(S, LB)) bso.Remove(i);
        if (Meets(S, U) || (x && Meets(S, C))) w2k.Insert(i);
        if (Meets(S, RV) && !x) w2k.Remove(i);
        // These sets come from the new pools. An SV whose object has just moved is therefore found
        // in Sa2 or Sb2 and is not queued a second time below.
        if (aso.IsMember(i)) Sa2.UnionWith(S);
        if (bso.IsMember(i)) Sb2.UnionWith(S);
        if (w2k.IsMember(i)) Sw2.UnionWith(S);
    }
    m_otAsoSet = aso;
    m_otBsoSet = bso;
    m_otW2kSet = w2k;

    // Assisted queue: ranked SVs from both ends in turn, then the unranked ones.
    m_otAsstQueue.RemoveSet(LA);
    const ZrUtlSet96 toAsst = NA & ~Sa2;
    if (!toAsst.IsEmpty()) {
        struct Ranked {
            u8 sv;
            s16 rank;
        } ranked[70];
        u8 unranked[70];
        u32 nr = 0, nu = 0;
        for (u32 s = 1; s <= 70; ++s) {
            if (!toAsst.IsMember(s) || !A.IsMember(s)) continue;
            ZrSatAidEntry* a = m_pAid->GetSatAid((s16)s, now);
            if (!a || !a->m_otFlags.IsMember(7))
                unranked[nu++] = (u8)s;
            else
                ranked[nr++] = {(u8)s, (s16)a->m_usAux2};
        }
        std::stable_sort(ranked, ranked + nr,
                         [](const Ranked& a, const Ranked& b) { return a.rank < b.rank; });
        // Takes the lowest rank, then the highest, then the next lowest. Ranks 10, 20, 30, 40 are
        // queued as 10, 40, 20, 30. The inner test keeps the middle one of an odd number from
        // being pushed twice. Equal ranks enter this step in SV order, because the sort is stable.
        for (u32 lo = 0, hi = nr; lo < hi;) {
            m_otAsstQueue.PushBack(ranked[lo++].sv);
            if (lo < hi) m_otAsstQueue.PushBack(ranked[--hi].sv);
        }
        for (u32 k = 0; k < nu; ++k) m_otAsstQueue.PushBack(unranked[k]);
    }

    if (!NB.IsEmpty() || !LB.IsEmpty()) {
        // The leaving SVs go first, then the new ones join at the back, so those already waiting
        // keep their places.
        m_otBlndQueue.RemoveSet(LB);
        m_otBlndQueue.PushBackSet(NB & ~Sb2);
        ZrHsmEvent e = {AM2BL_SVIDSET_CHGD, 0};
        m_evtRtr.DispatchToBlind(e);
    }

    if (!NA.IsEmpty() || !LA.IsEmpty()) {
        const ZrUtlSet96 V = PoolSvs(m_otAsoSet) | QueueSet(m_otAsstQueue);
        // SVs in the scan set that are still valid stay there. The scan queue is rebuilt from the
        // rest, so no SV is in both when the assisted machine is told.
        m_otAcqMgrAsst.m_otScanSet.IntersectWith(V);
        m_otAcqMgrAsst.m_otScanQueue.Clear();
        m_otAcqMgrAsst.SetScanSvs(V & ~m_otAcqMgrAsst.m_otScanSet);
        ZrHsmEvent e = {AM2AS_SVIDSET_CHGD, 0};
        m_evtRtr.DispatchToAssisted(e);
    }

    // Only a run caused by new signal aiding gets here. A run on satellite aiding leaves the blind
    // machine with the list it has.
    if (m_bNewSigAid) {
        m_otAcqMgrBlnd.SetSigAid(m_pSigAid);
        ZrHsmEvent e = {AM2BL_NEW_SIG_AID, 0};
        m_evtRtr.DispatchToBlind(e);
        m_bNewSigAid = 0;
    }

    if (m_otAsstQueue.Count() > 0 && m_otFarSet.IsEmpty()) {
        // Blind objects that are being killed will give up their channels anyway, so they are
        // deducted: with 5 SVs queued and 2 such SVs, 3 are requested. The event parameter is a
        // byte, hence the limit of 255.
        const s32 n = (s32)m_otAsstQueue.Count() - (s32)(Sb2 & K).Count();
        if (n > 0) {
            ZrHsmEvent e = {AM2BL_REQ2FREE_CHNLS, (u8)(n > 255 ? 255 : n)};
            m_evtRtr.DispatchToBlind(e);
        }
    }

    // Sent at most once, and only if a distribution happens to run between 10 and 20 s of chip
    // time.
    if (!m_bPowerSave && chipSec > 10.0 && !m_bScanEnabledSent && chipSec < 20.0) {
        ZrHsmEvent e = {AM2AS_SCAN_ENABLED, 0};
        m_evtRtr.DispatchToAssisted(e);
        m_bScanEnabledSent = 1;
    }

    CheckPools(true);
    const ZrUtlSet96 searched =
        PoolSvs(m_otAsoSet) | PoolSvs(m_otBsoSet) | QueueSet(m_otAsstQueue) | QueueSet(m_otBlndQueue);
    // Whatever is live or queued must be wanted. The wait-to-kill pool is left out, because it
    // holds the unwanted SVs until their objects report.
    ZR_ASSERT(W.Contains(searched));
}

// Factory test on the test signal: every channel searches the test SV's signal, each under
// the id of another SV, with the test SV's aiding.
void ZrMeAcqMgr::CloneTestSignal(ZrUtlSet96& W, ZrUtlSet96& A) {
    const ZrMeSigAid& L = *m_pSigAid;
    const u32 count = L.m_usNumSvs <= (u32)ZRME_SIG_AID_MAX ? L.m_usNumSvs : (u32)ZRME_SIG_AID_MAX;
    // Entry 0 names the test SV, so the caller must make sure that the list is not empty.
    m_ucTestSvId = (u8)L.m_aotEntries[0].m_usSvId;
    ZrSatAidSet set = m_pAid->GetSatAidSet();
    s32 own = -1;
    for (u32 k = 0; k < ZRME_SAT_AID_ENTRIES && own < 0; ++k)
        if (set.m_pEntries[k].m_usSvId == m_ucTestSvId) own = (s32)k;
    if (own < 0) {
        // The position engine named a test SV it gave no aiding for: nothing to clone.
        ZR_LOG(LOG_QUEUES, "AcqMgr: no aiding for test svId %d\n", (int)m_ucTestSvId);
        return;
    }
    const ZrSatAidEntry test = set.m_pEntries[own];
    u32 glonass = 0;
    // The GLONASS id is looked up before the list is copied and shortened: on a later run
    // m_pSigAid may already point to m_otTestSigAid, and L is then the very list that is changed
    // below.
    if (count > 1)
        for (u32 k = 0; k < count; ++k)
            if (IsGlonass(L.m_aotEntries[k].m_usSvId)) glonass = L.m_aotEntries[k].m_usSvId;
    m_otTestSigAid = L;
    m_otTestSigAid.m_usNumSvs = 1;
    const u16 flags = L.m_aotEntries[0].m_usFlags;
    W.Clear();
    W.Insert(m_ucTestSvId);
    const u32 rf = m_rCfg.m_eRfType;
    const bool small =
        rf == 2 || rf == 3 || rf == 4 || rf == 9 || rf == 10 || rf == 11 || rf == 16 || rf == 17;
    const u32 limit = small ? 9 : 12;
    u32 next = 0;
    // W starts with the test SV and the loop runs while it holds no more than limit, so it can end
    // with 10 or 13 SVs. With test SV 1 and limit 9, ids 2 to 9 bring W to 9 and the last place
    // goes to the GLONASS id if there is one, otherwise to 10.
    for (u32 cand = 1; cand <= 32 && next < ZRME_SAT_AID_ENTRIES && W.Count() <= limit; ++cand) {
        u32 c = cand;
        if (glonass && W.Count() == limit) c = glonass;
        if (c == m_ucTestSvId) continue;
        // The slot with the test SV's own aiding is stepped over, so it is not overwritten by a
        // clone.
        if (next == (u32)own) ++next;
        if (next >= ZRME_SAT_AID_ENTRIES) break;
        W.Insert(c);
        A.Insert(c);
        set.m_pEntries[next] = test;
        set.m_pEntries[next].m_usSvId = (u16)c;
        ++next;
        if (m_otTestSigAid.m_usNumSvs < ZRME_SIG_AID_MAX)
            m_otTestSigAid.m_aotEntries[m_otTestSigAid.m_usNumSvs++] = {(u16)c, flags};
    }
    m_pAid->SetSatAiding(set);
    m_pSigAid = &m_otTestSigAid;
}

// --- Reports of the search objects ---

void ZrMeAcqMgr::OnEnergyFound(u32 idx) {
    ZR_ASSERT(idx < ZRME_MAX_SO);
    ZR_ASSERT(m_otAsoSet.IsMember(idx) || m_otBsoSet.IsMember(idx) || m_otW2kSet.IsMember(idx));
    ZR_ASSERT(!(m_otAsoSet.IsMember(idx) && m_otBsoSet.IsMember(idx) && m_otW2kSet.IsMember(idx)));
    u8 sv;
    s32 aux;
    m_otSoCont.GetSv(idx, &sv, &aux);
    if (m_otBsoSet.IsMember(idx)) {
        ZrHsmEvent e = {AM2BL_GOTEGY, sv};
        m_evtRtr.DispatchToBlind(e);
    } else if (m_otAsoSet.IsMember(idx)) {
        ZrHsmEvent e = {(u8)(m_otSoCont.GetToAcqMgr(idx) ? AM2AS_GOTEGY_SCAN : AM2AS_GOTEGY), sv};
        m_evtRtr.DispatchToAssisted(e);
    }
}

// The SV is read first because the object is destroyed at the end. The owning machine is told
// while the object is still in its pool, and only then is the index taken out and the object
// destroyed.
void ZrMeAcqMgr::OnExhausted(u32 idx) {
    ZR_ASSERT(idx < ZRME_MAX_SO);
    ZR_ASSERT(m_otAsoSet.IsMember(idx) || m_otBsoSet.IsMember(idx) || m_otW2kSet.IsMember(idx));
    ZR_ASSERT(!(m_otAsoSet.IsMember(idx) && m_otBsoSet.IsMember(idx) && m_otW2kSet.IsMember(idx)));
    u8 sv;
    s32 aux;
    m_otSoCont.GetSv(idx, &sv, &aux);
    if (m_otBsoSet.IsMember(idx)) {
        ZrHsmEvent e = {AM2BL_NOEGYFOUND, sv};
        m_evtRtr.DispatchToBlind(e);
        m_otBsoSet.Remove(idx);
    } else if (m_otAsoSet.IsMember(idx)) {
        if (m_otSoCont.GetToAcqMgr(idx)) {
            ZrHsmEvent e = {AM2AS_NOEGYFOUND_SCAN, sv};
            m_evtRtr.DispatchToAssisted(e);
        } else {
            ZrHsmEvent e = {AM2AS_NOEGYFOUND, sv};
            m_evtRtr.DispatchToAssisted(e);
            // Back to the end of the queue, so the other waiting SVs get their turn before this
            // one is tried again. An SV of a scan object is not queued here.
            m_otAsstQueue.PushBack(sv);
        }
        m_otAsoSet.Remove(idx);
    } else {
        m_otW2kSet.Remove(idx);
    }
    m_otSoCont.DestroySo(idx);
}

void ZrMeAcqMgr::OnStopped(u32 idx) {
    ZR_ASSERT(idx < ZRME_MAX_SO);
    ZR_ASSERT(m_otAsoSet.IsMember(idx) || m_otBsoSet.IsMember(idx) || m_otW2kSet.IsMember(idx));
    ZR_ASSERT(!(m_otAsoSet.IsMember(idx) && m_otBsoSet.IsMember(idx) && m_otW2kSet.IsMember(idx)));
    u8 sv;
    s32 aux;
    m_otSoCont.GetSv(idx, &sv, &aux);
    if (m_otBsoSet.IsMember(idx)) {
        ZrHsmEvent e = {AM2BL_STOPPED, sv};
        m_evtRtr.DispatchToBlind(e);
        m_otBsoSet.Remove(idx);
    } else if (m_otAsoSet.IsMember(idx)) {
        if (m_otSoCont.GetToAcqMgr(idx)) {
            ZrHsmEvent e = {AM2AS_STOPPED_SCAN, sv};
            m_evtRtr.DispatchToAssisted(e);
        } else {
            ZrHsmEvent e = {AM2AS_STOPPED, sv};
            m_evtRtr.DispatchToAssisted(e);
            // Another object may still be searching this SV, for example after one of two partners
            // was killed. Queueing it then would start a search that is already running.
            if (!m_otSoCont.IsSvSearchedElsewhere(sv, (s32)idx)) m_otAsstQueue.PushBack(sv);
        }
        m_otAsoSet.Remove(idx);
    } else {
        m_otW2kSet.Remove(idx);
    }
    m_otSoCont.DestroySo(idx);
    // Object indices are reused. A mark left behind would make HandleReport ignore partner kills
    // requested by the next object with this index.
    m_otKillPendingSet.Remove(idx);
}

// The parameter depends on the signal: for the reports of search objects it is the object's index,
// not an SV id.
void ZrMeAcqMgr::HandleReport(const ZrHsmEvent* e) {
    const u8 p = e->parameter;
    switch (e->signal) {
        case ME2AM_NEW_SIG_AID:
            m_bNewSigAid = 1;
            DistributeAiding();
            LogQueues();
            return;
        case ME2AM_NEW_SAT_AID:
            DistributeAiding();
            LogQueues();
            return;
        case DSP2AM_EGYFOUND:
            OnEnergyFound(p);
            return;
        case SO2AM_EXHAUSTED:
            OnExhausted(p);
            return;
        case SO2AM_STOPPED:
            OnStopped(p);
            return;
        case DSP2AM_ERR_BIN_RNG_ABORT: {
            ZrHsmEvent b = {AM2BL_ERR_BIN_RNG_ABORT, p};
            m_evtRtr.DispatchToBlind(b);
            return;
        }
        case SO2AM_CHAVAIL: {
            // Live search objects hear of the free channel first. After that one of the two
            // machines is told, see DispatchChannelAvail.
            ZrHsmEvent b = {AM2SO_CHAVAIL, 0};
            Broadcast(b);
            DispatchChannelAvail();
            LogQueues();
            return;
        }
        case SO2AM_BIT_MEASURED:
            if (p < ZRME_MAX_SO) m_otBitNeededSet = m_otBitNeededSet & ~m_otSoCont.GetSvSet(p);
            return;
        case SO2AM_KILL_PARTNER: {
            // An object already marked to be killed cannot kill in return. If two objects on the
            // same SV both ask, the first request wins and the second is dropped, so one of them
            // survives.
            if (p >= ZRME_MAX_SO || m_otKillPendingSet.IsMember(p)) return;
            const ZrUtlSet96 mine = m_otSoCont.GetSvSet(p);
            for (u32 j = 0; j < ZRME_MAX_SO; ++j) {
                if (j == p || !m_otAsoSet.IsMember(j) || !Meets(m_otSoCont.GetSvSet(j), mine)) continue;
                m_otKillPendingSet.Insert(j);
                ZrHsmEvent b = {AM2SO_KILL_INDEXED, (u8)j};
                Broadcast(b);
            }
            return;
        }
        case SO2AM_SV_RELEASED: {
            LogQueues();
            if (p < ZRME_MAX_SO) {
                u8 sv;
                s32 aux;
                m_otSoCont.GetSv(p, &sv, &aux);
                m_otAcqMgrAsst.m_otScanSet.Remove(sv);
                m_otAcqMgrAsst.RequeueScanSv(sv, true);
                m_otAsstQueue.Remove(sv);
            }
            LogQueues();
            return;
        }
        case SO2AM_FACT_TEST_KILL:
            for (u32 j = 0; j < ZRME_MAX_SO; ++j) {
                if (j == p || !m_otAsoSet.IsMember(j)) continue;
                u8 sv;
                s32 aux;
                m_otSoCont.GetSv(j, &sv, &aux);
                if (IsGlonass(sv)) continue;
                ZrHsmEvent b = {AM2SO_EXHAUST_INDEXED, (u8)j};
                Broadcast(b);
            }
            return;
        case SO2AM_STARTED_TRACK:
            // Only a window that is already running is shortened; a track that starts outside one
            // must not open it.
            if (m_otFastReacqTmr.Mode() != 0)
                m_otFastReacqTmr.FireIn(this, AM2AM_PE_FORCE_FAST_REACQ_TOUT, 0, FAST_REACQ_TRACK_MS);
            return;
        case AM2AM_PE_FORCE_FAST_REACQ_TOUT:
            m_bFastReacq = 0;
            return;
        case CM2AM_SEND_DEFERED_EVENT:
            SendDeferredEvents(p);
            return;
        default:
            return;
    }
}

// Clock-model events: members 1-7 the GPS side, 8-14 the GLONASS side.
void ZrMeAcqMgr::SendDeferredEvents(u8 param) {
    ZrUtlSet96& d = m_otDeferredEvents;
    if (d.IsMember(5) || d.IsMember(12)) {
        ZrHsmEvent a = {AM2AS_CLKUNC_CHG, param};
        m_evtRtr.DispatchToAssisted(a);
        ZrHsmEvent b = {AM2BL_CLKUNC_CHG, param};
        m_evtRtr.DispatchToBlind(b);
        d.Remove(5);
        d.Remove(12);
    }
    if (d.IsMember(3) || d.IsMember(10)) {
        ZrHsmEvent a = {AM2AS_CORWTH_ZOOM, 0};
        m_evtRtr.DispatchToAssisted(a);
    }
    if (!d.IsEmpty()) {
        const u32 w = d.GetWord(0);
        ZrHsmEvent g = {AM2SO_CMADJ_EVENT, (u8)(w & 0xFE)};
        BroadcastNonGlonass(g);
        // Shifting by 7 puts the GLONASS members on the bit positions of the GPS ones: member 10
        // is 0x400, which becomes 0x08, the bit of member 3. A search object can thus read both
        // alike.
        ZrHsmEvent r = {AM2SO_CMADJ_EVENT, (u8)((w & 0x7F00) >> 7)};
        BroadcastGlonass(r);
    }
    d.Clear();
}

// --- Broadcasts and queries ---

void ZrMeAcqMgr::Broadcast(const ZrHsmEvent& e) {
    for (u32 i = 0; i < ZRME_MAX_SO; ++i)
        if (m_otAsoSet.IsMember(i) && m_otSoCont.IsUsed(i)) m_evtRtr.DispatchToSo(i, e);
    for (u32 i = 0; i < ZRME_MAX_SO; ++i)
        if (m_otBsoSet.IsMember(i) && m_otSoCont.IsUsed(i)) m_evtRtr.DispatchToSo(i, e);
}

namespace {
bool HasGlonass(const ZrUtlSet96& s) {
    for (u32 i = 52; i <= 75; ++i)
        if (s.IsMember(i)) return true;
    return false;
}
}  // namespace

// Reaches the assisted pool only. One GLONASS SV in an object's set makes it a GLONASS object, so
// this and BroadcastGlonass split the pool without overlap.
void ZrMeAcqMgr::BroadcastNonGlonass(const ZrHsmEvent& e) {
    for (u32 i = 0; i < ZRME_MAX_SO; ++i)
        if (m_otAsoSet.IsMember(i) && m_otSoCont.IsUsed(i) && !HasGlonass(m_otSoCont.GetSvSet(i)))
            m_evtRtr.DispatchToSo(i, e);
}

void ZrMeAcqMgr::BroadcastGlonass(const ZrHsmEvent& e) {
    for (u32 i = 0; i < ZRME_MAX_SO; ++i)
        if (m_otAsoSet.IsMember(i) && m_otSoCont.IsUsed(i) && HasGlonass(m_otSoCont.GetSvSet(i)))
            m_evtRtr.DispatchToSo(i, e);
}

// Returns object indices, unlike TrackingSvs and NotToAcqMgrSvs, which return SV ids. Both fit the
// same set type, so the two are easily confused.
ZrUtlSet96 ZrMeAcqMgr::IdxMeetingSvs(const ZrUtlSet96& idx, const ZrUtlSet96& svs) {
    ZrUtlSet96 out;
    for (u32 i = 0; i < ZRME_MAX_SO; ++i)
        if (idx.IsMember(i) && m_otSoCont.IsUsed(i) && Meets(m_otSoCont.GetSvSet(i), svs)) out.Insert(i);
    return out;
}

ZrUtlSet96 ZrMeAcqMgr::TrackingSvs(const ZrUtlSet96& idx) {
    ZrUtlSet96 out;
    for (u32 i = 0; i < ZRME_MAX_SO; ++i)
        if (idx.IsMember(i) && m_otSoCont.IsTracking(i)) out.UnionWith(m_otSoCont.GetSvSet(i));
    return out;
}

ZrUtlSet96 ZrMeAcqMgr::NotToAcqMgrSvs(const ZrUtlSet96& idx) {
    ZrUtlSet96 out;
    for (u32 i = 0; i < ZRME_MAX_SO; ++i)
        if (idx.IsMember(i) && m_otSoCont.IsUsed(i) && !m_otSoCont.GetToAcqMgr(i))
            out.UnionWith(m_otSoCont.GetSvSet(i));
    return out;
}

void ZrMeAcqMgr::TrackingByGroup(const ZrUtlSet96& idx, ZrUtlSet96 out[4]) {
    for (u32 g = 0; g < 4; ++g) out[g].Clear();
    for (u32 i = 0; i < ZRME_MAX_SO; ++i) {
        if (!idx.IsMember(i) || !m_otSoCont.IsTracking(i)) continue;
        const u8 g = m_otSoCont.GetGroup(i);
        // The sets hold object indices. Groups of 4 and above are dropped, as there are only four
        // sets to write to.
        if (g < 4) out[g].Insert(i);
    }
}

// Tracks in group 0 or above 3 do not count, so true does not mean that nothing is tracked.
bool ZrMeAcqMgr::NoGroupTracking() {
    const ZrUtlSet96 pools = m_otAsoSet | m_otBsoSet;
    for (u32 i = 0; i < ZRME_MAX_SO; ++i) {
        if (!pools.IsMember(i) || !m_otSoCont.IsTracking(i)) continue;
        const u8 g = m_otSoCont.GetGroup(i);
        if (g >= 1 && g <= 3) return false;
    }
    return true;
}

// The assisted scan has priority: blind search is offered the channel only when the assisted
// machine has no new SV to scan.
void ZrMeAcqMgr::DispatchChannelAvail() {
    if (m_otAcqMgrAsst.HasNewSvsToScan()) {
        ZrHsmEvent e = {AM2AS_CHAVAIL, 0};
        m_evtRtr.DispatchToAssisted(e);
    } else if (m_otBlndQueue.Count() > 0) {
        ZrHsmEvent e = {AM2BL_CHAVAIL, 0};
        m_evtRtr.DispatchToBlind(e);
    }
}

void ZrMeAcqMgr::DispatchChannelSbasLow(u32 arg) {
    ZR_LOG(LOG_QUEUES, "DispatchChannelSbasLow %02d\n", (int)arg);
    DispatchChannelAvail();
}

void ZrMeAcqMgr::TrackingModeBroadcast(bool powerSave) {
    m_ucHoldOff2 = 3;
    ZrHsmEvent e = {AM2SO_TRKMODE, (u8)(powerSave ? 2 : 0)};
    Broadcast(e);
}

// Sends the events that a distribution would send, without changing any pool or queue, to make
// both machines look at their work again.
void ZrMeAcqMgr::OkToSearchAgain() {
    ZR_LOG(LOG_HBDBG, "ZrMeAcqMgr::OkToSearchAgain()\n");
    ZrHsmEvent a = {AM2AS_SVIDSET_CHGD, 0};
    m_evtRtr.DispatchToAssisted(a);
    ZrHsmEvent b = {AM2BL_NEW_SIG_AID, 0};
    m_evtRtr.DispatchToBlind(b);
}

// --- Alternate scan and the queue log ---

void ZrMeAcqMgr::AltScanCheck() {
    ZrMeDspMeas& a = m_otAltScanMeas;
    if (!m_pAid || a.m_ucSvId < 1 || a.m_ucSvId > 70) return;
    ZrMeDspMeas* m = m_pAid->GetDspMeas(a.m_ucSvId);
    if (!m) return;
    const double dt = a.m_dTimeSec - m->m_dTimeSec;
    // Distance of the time difference from a whole number of milliseconds, after correction for
    // Doppler. It is folded to 0 to 0.5, since just short of a whole millisecond is as close as
    // just past it: without Doppler, 1000.9995 ms gives 0.0005, within the limit, and 1000.999 ms
    // gives 0.001, beyond it.
    double frac = fabs(dt) * 1000.0 / (1.0 - a.m_dDoppler);
    frac -= floor(frac);
    if (frac > 0.5) frac = 1.0 - frac;
    const bool ssPk = a.m_otFlags.IsMember(1) && a.m_otFlags.IsMember(5) && m->m_otFlags.IsMember(1) &&
                      m->m_otFlags.IsMember(5);
    if (ssPk && m->m_otFlags.IsMember(8) && a.m_otFlags.IsMember(6) && m->m_ulEpochCnt > 2000 &&
        fabs(dt) < 2.0) {
        // Both measurements are of the same SV and less than 2 s apart, so a large gap in strength
        // or in code phase means that they follow different signals. The SV's objects are killed
        // and its measurement is dropped, so that it is acquired anew.
        if (fabs(a.m_fSs - m->m_fSs) > 10.0 || frac > 0.00067) {
            ZrUtlSet96 svs;
            svs.Insert(a.m_ucSvId);
            const ZrUtlSet96 hit = IdxMeetingSvs(m_otAsoSet | m_otBsoSet, svs);
            for (u32 i = 0; i < ZRME_MAX_SO; ++i) {
                if (!hit.IsMember(i)) continue;
                ZrHsmEvent e = {AM2SO_KILL_IMMD, 0};
                m_evtRtr.DispatchToSo(i, e);
            }
            ZR_LOG(LOG_ALTSCAN, "<AltScan><SV%u,TM%lu><SS:alt=%.1f,sig=%.1f><REACQ SIGNAL>\n",
                   (unsigned)a.m_ucSvId, (unsigned long)(m->m_dTimeSec * 1000.0), (double)a.m_fSs,
                   (double)m->m_fSs);
            m_pAid->ResetMeas(a.m_ucSvId);
        }
    }
    // An uncertainty of DBL_MAX would swamp the sum below, so such a measurement gives no clock
    // model.
    if (a.m_otFlags.IsMember(6) && a.m_dDopplerUnc < DBL_MAX) {
        const u32 t = (u32)(a.m_dTimeSec * 1000.0);
        ZrSatAidEntry* s = m_pAid->GetSatAid(a.m_ucSvId, (double)t);
        if (s) {
            ZrMeClkModel c;
            c.m_otFlags.Insert(3);
            c.m_ulLms = t;
            // What the aiding predicts minus what was measured is put down to the oscillator. The
            // uncertainties are added, as both errors may point the same way: 1e-7 and 2e-7 give
            // 3e-7.
            c.m_dOscOff = s->m_dDoppler - a.m_dDoppler;
            c.m_dOscUnc = a.m_dDopplerUnc + s->m_dDopplerUnc;
            m_pAid->SetClkModFromReset(c);
        }
    }
    a.Reset(255);
}

void ZrMeAcqMgr::LogQueues() {
    if (!zrutl_log_enabled(LOG_QUEUES)) return;
    char line[1024];
    u32 n = 0;
    auto put = [&](const char* fmt, int v) {
        if (n < sizeof line) {
            // snprintf returns the length it would have needed, which can exceed the room left.
            // Limiting n to the last byte keeps the next size argument at 1 or more; a long line
            // is cut, not overrun.
            int k = snprintf(line + n, sizeof line - n, fmt, v);
            if (k > 0) n = std::min<u32>(n + (u32)k, sizeof line - 1);
        }
    };
    auto close = [&]() {
        // Needs room for the bracket, the space and the terminating zero; in a full line the
        // bracket is left out.
        if (n + 2 < sizeof line) {
            line[n++] = ']';
            line[n++] = ' ';
            line[n] = 0;
        }
    };
    auto set = [&](const ZrUtlSet96& s) {
        for (u32 i = 0; i < 96; ++i)
            if (s.IsMember(i)) put("%02d ", (int)i);
    };
    auto pool = [&](const char* name, const ZrUtlSet96& p) {
        int k = snprintf(line + n, sizeof line - n, "%s:[", name);
        if (k > 0) n = std::min<u32>(n + (u32)k, sizeof line - 1);
        for (u32 i = 0; i < ZRME_MAX_SO; ++i)
            if (p.IsMember(i)) set(m_otSoCont.GetSvSet(i));
        close();
    };
    auto queue = [&](const char* name, const ZrMeSvQueue& q) {
        int k = snprintf(line + n, sizeof line - n, "%s:[", name);
        if (k > 0) n = std::min<u32>(n + (u32)k, sizeof line - 1);
        for (s16 i = 0; i < q.Count(); ++i) put("%02d ", q.At(i));
        close();
    };
    pool("ASO", m_otAsoSet);
    put("ASSO%i:[", (int)m_otAcqMgrAsst.m_ucMaxScan);
    set(m_otAcqMgrAsst.m_otScanSet);
    close();
    pool("BSO", m_otBsoSet);
    pool("W2K", m_otW2kSet);
    queue("AQ", m_otAsstQueue);
    queue("ASQ", m_otAcqMgrAsst.m_otScanQueue);
    queue("BQ", m_otBlndQueue);
    if (n >= 2 && n < sizeof line) line[n - 1] = 0;  // the last "] " ends the line
    zrutl_log->Printf(LOG_QUEUES, "%s\n", line);
}
