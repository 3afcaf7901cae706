// Search object: creation, the strategy-list walks and the services every state uses.
#include "zrme_srchobj.h"

#include <float.h>

#include "zrme_acqmgr.h"
#include "zrme_chanmgr.h"
#include "zrme_so_cont.h"
#include "zrutl_log.h"

// Builds one satellite's search on one chip channel, picks the strategy state it enters next, and
// tears it down again. Construction copies two zero-terminated strategy lists; the initial
// transition picks the first state, and later choices walk the lists through indices that move
// with each pick. Aiding can bypass the search list and go straight to tracking, while limits and
// tunnel state can turn a listed entry into the waiting state. Answers about fix and target time
// come from the acquisition manager when there is one, otherwise from the object's own fields. A
// kill is posted to the object's own queue rather than carried out on the spot.
static void zrme_srchobj_hook() {}

namespace {

// Indexed by strategy id, so the order is fixed: the bare numbers in the forbidden-drill tests
// below count along this table, for example 13 is Hacq and 18 is FastRacq. A new entry also needs
// the bound in zrme_so_strategy_name and the upper limit in NextSearchState.
const char* const kNames[23] = {"WaitHereToBeKilled",
                                "bit1d",
                                "bit2d",
                                "ScanBin2000",
                                "SlowBin2000",
                                "SlowBin500",
                                "FastBin5000",
                                "SlowBin5000",
                                "BlndScanBin",
                                "BlndSlow2500",
                                "BlndSlow3500",
                                "LssBin",
                                "Sacq",
                                "Hacq",
                                "Macq",
                                "Mchacq",
                                "MicroBin",
                                "Lacq",
                                "FastRacq",
                                "MediumRacq",
                                "SlowRacq",
                                "CW",
                                "ScanBinFar"};

// At most ZRME_SO_LIST - 1 ids are taken and the rest stays zero, so the copy ends in a terminator
// even if the source is too long. The returned length counts that terminator: {13, 0} gives 2, a
// null list gives 1.
u8 CopyList(u32* dst, const u32* src) {
    u8 n = 0;
    for (u32 i = 0; i < ZRME_SO_LIST; ++i) dst[i] = 0;
    if (src)
        while (n < ZRME_SO_LIST - 1 && src[n] != 0) {
            dst[n] = src[n];
            ++n;
        }
    return (u8)(n + 1);
}

// Takes the entry at the index and moves on, never past the terminator.
u32 Take(const u32* list, u8& idx) {
    u32 id = list[idx];
    // The index stops on the terminator, so an exhausted list keeps answering 0. With {13, 0} the
    // first call returns 13 and moves to 1, and later calls return 0 from there.
    if (id != 0 && idx < ZRME_SO_LIST - 1) ++idx;
    return id;
}

}  // namespace

const char* zrme_so_strategy_name(u32 id) {
    // The tracking id has no row in the name table and is tested first; any other id without a row
    // shares the name of the waiting state.
    if (id == ZRME_STRAT_TRACK) return "ContinuousTrack";
    return id < 23 ? kNames[id] : kNames[0];
}

ZrMeSrchObj::ZrMeSrchObj(s16 idx, u32 logCode, s16 chan, u8 svId, u8 group, s32 traceIdx, s16 parentIdx,
                         const u32* srchList, const u32* reacqList, bool bitNeeded, bool dataBitsNeeded,
                         s32 trkMode, bool toAcqMgr, ZrMeEvtRouter* router, ZrMeChanMgr* chanMgr,
                         ZrMeAsicLink* chipCtx, ZrMeSoCont* cont, ZrMeAcqMgr* acqMgr,
                         ZrMeasAidFilter* aidFilter, u16 pmmReportMs, u16 pmmCorrMs, bool doNotStart)
    : ZrHsmActive("mesmSo", traceIdx, logCode) {
    ZR_ASSERT(trkMode <= 2);
    ZR_ASSERT(idx >= 0 && idx < (s16)ZRME_MAX_SO);
    m_ucLastM1Param = 255;
    m_ulTargetTimeLms = 0xFFFFFFFFu;
    m_evtRtr = router;
    for (u32 i = 0; i < ZRME_SO_QUEUE; ++i) zrhsm_event_clear(&m_aQueue[i]);
    m_pQueue = m_aQueue;
    m_sIdx = idx;
    m_sPartnerIdx = -1;
    m_sParentIdx = parentIdx;
    m_sChan = chan;
    m_sPartnerChan = -1;
    m_bRestartAligned = m_bRealign = 0;
    m_ucSbasBitOffset = 0;
    m_sViterbiScore = 0;
    m_bSbasLocked = 0;
    m_ucSvId = svId;
    m_ucGroup = group;
    m_ucHacqCount = 0;
    m_usLssRetry = 0;
    m_dBinWindow = DBL_MAX;
    m_adM3Cand[0] = m_adM3Cand[1] = m_adM3Cand[2] = 0.0;
    m_ucM3CandCount = m_ucM3CandIdx = 0;
    m_ulM3CandLms = 0;
    m_bAnyChanAnySys = chipCtx ? chipCtx->m_rCfg.m_bChanSetsFromMasks : 0;
    m_ulPhase = 0;
    m_bBitNeeded = bitNeeded;
    m_bDataBitsNeeded = dataBitsNeeded;
    m_lTrkMode = trkMode;
    m_bToAcqMgr = toAcqMgr;
    m_bDeferredKill = m_bStopped = m_bSnfSeen = m_bTrkAlive = 0;
    // SBAS never uses the block tracker.
    m_bUseBat = chipCtx && chipCtx->m_rCfg.m_bBat && !zrme_is_sbas(svId) ? 1 : 0;
    m_bDirectTrack = 0;
    m_usPmmReportIntrvlMs = pmmReportMs;
    m_usPmmCorrTimeMs = pmmCorrMs;
    m_pChanMgr = chanMgr;
    m_psmDsp = nullptr;
    m_pAidFilter = aidFilter;
    m_pChipCtx = chipCtx;
    m_pAcqMgr = acqMgr;
    m_pSoCont = cont;
    m_bRegistered = 0;
    CheckPatch(&zrme_srchobj_hook);
    // The lists are copied because callers may pass arrays on their own stack, as the sky harness
    // does.
    m_ucSrchListLen = CopyList(m_alSrchList, srchList);
    m_ucReacqListLen = CopyList(m_alReacqList, reacqList);
    m_ucSrchListIdx = m_ucReacqListIdx = 0;
    SetInitial(&Initial);
    // Start comes last: Initial reads the lists, the tracking mode and the router, so all of them
    // must be set by then.
    if (!doNotStart) Start((u8)(idx + ZRME_SO_PRIORITY_BASE), m_pQueue, ZRME_SO_QUEUE, nullptr);
}

ZrMeSrchObj::~ZrMeSrchObj() {
    // The partner is a container object of its own and goes back through the container by index,
    // not by a delete here.
    if (m_sPartnerIdx >= 0 && m_pSoCont) m_pSoCont->DestroySo((u32)m_sPartnerIdx);
    m_sPartnerIdx = -1;
    ZR_LOG(119, "old and new ch %d, %d\n", m_sChan, m_sChan);
    // The signal-processing object goes before the channel is released, so the channel manager
    // cannot hand out a channel that is still being driven.
    DestroyDsp();
    if (m_pChanMgr && m_sChan >= 0) m_pChanMgr->Release(m_sChan);
    // The flag is set in Initial, and only with a router present, so an object that was not
    // started or has no router skips this.
    if (m_bRegistered) m_evtRtr->UnregisterSo((u32)m_sIdx, this);
}

ZrHsmPseudoState ZrMeSrchObj::Initial(ZrHsm* me, const ZrHsmEvent*) {
    ZrMeSrchObj* so = static_cast<ZrMeSrchObj*>(me);
    me->m_trace.LogState("initial", nullptr);
    so->m_usLssRetry = 0;
    if (so->m_evtRtr) {
        so->m_evtRtr->RegisterSo((u32)so->m_sIdx, so);
        so->m_bRegistered = 1;
    }
    ZR_LOG(143, "ZrMeSrchObj::initial: m_usPmmReportIntrvlMs = %hu, m_usPmmCorrTimeMs = %hu\n",
           so->m_usPmmReportIntrvlMs, so->m_usPmmCorrTimeMs);
    ZrHsmState target;
    const u32 head = so->m_alSrchList[0];
    // Tracking mode 2 overrides whatever the search list holds.
    if (so->m_lTrkMode == 2) {
        target = &DiscreteTrack;
    } else if (head == ZRME_STRAT_BIT1D) {
        // The two bit-synchronisation heads are handled here because NextSearchState would turn
        // them into the waiting state. With a Doppler window already known, the first one is
        // skipped in favour of tracking.
        target = so->HasWindowDoppler() ? &ContinuousTrack : &Bit1d;
    } else if (head == ZRME_STRAT_BIT2D) {
        target = &Bit2d;
    } else if ((so->m_abReacqLimit[0] || so->m_abReacqLimit[1]) && so->m_bFastReacq) {
        target = &FastRacq;
    } else {
        // The ordinary path: the harness's list {13, 0} leads to Hacq here, unless the aiding is
        // good enough for direct tracking.
        so->StartSearch();
        target = StateOf(so->NextSearchState());
    }
    me->InitTran(so->PassState(target, false));
    return ZR_HSM_HANDLED;
}

bool ZrMeSrchObj::IsFirstFix() {
    // Without a manager the object's own field decides, which is how the harness sets the
    // first-fix condition by hand.
    return m_pAcqMgr ? m_pAcqMgr->IsFirstFix() : m_bFirstFix;
}

u8 ZrMeSrchObj::GetMsecStatus() {
    // Held on the object's own value: the manager's first-fix status answer (true for the
    // first two minutes of a run) would count a fading track's invalid multi-second results
    // as valid and keep it out of its aided restart.
    return m_ucMsecStatus;
}

bool ZrMeSrchObj::IsHoldActive() {
    return m_pAcqMgr ? m_pAcqMgr->IsHoldActive() : m_bHoldActive;
}

bool ZrMeSrchObj::IsFreqTight() {
    return m_pAcqMgr ? m_pAcqMgr->IsFreqTight() : m_bFreqTight;
}

// Replaces the earlier candidates and starts again at the first; a count of 0 clears them. Counts
// above 3 are cut to the array's size.
void ZrMeSrchObj::SetM3Candidates(const double* dop, u8 n) {
    if (n > 3) n = 3;
    for (u8 i = 0; i < n; ++i) m_adM3Cand[i] = dop[i];
    m_ucM3CandCount = n;
    m_ucM3CandIdx = 0;
    m_ulM3CandLms = n ? GetTargetTimeLms() : 0;
}

// A replica 1 kHz off the signal loses bit sync within 6 s and a track within about 10 s;
// past that the open frequencies say nothing about a loss.
bool ZrMeSrchObj::HasM3Candidate() {
    // The unsigned difference survives a wrap of the millisecond counter: a stamp of 4294967000
    // and a target of 200 are 496 ms apart.
    return m_ucM3CandIdx < m_ucM3CandCount && GetTargetTimeLms() - m_ulM3CandLms <= ZRME_SO_M3_OPEN_MS;
}

bool ZrMeSrchObj::TakeM3Candidate(double* dop) {
    // On failure the caller's value is left untouched; on success the candidate is used up.
    if (!HasM3Candidate()) return false;
    *dop = m_adM3Cand[m_ucM3CandIdx++];
    return true;
}

void ZrMeSrchObj::AddDetectedSv(u8 sv, s16 dopplerPpb) {
    if (m_pAcqMgr) m_pAcqMgr->AddDetectedSv(sv, dopplerPpb);
}

u32 ZrMeSrchObj::GetTargetTimeLms() {
    return m_pAcqMgr ? m_pAcqMgr->GetTargetTimeLms() : m_ulNowTargetLms;
}

bool ZrMeSrchObj::WindowFlag(u32 flag) {
    ZrMeAcqWindow w;
    ZrUtlSet96 none;
    // The window is fetched for the current target time at each call, so two calls in a row may
    // differ once the target or the aiding changes.
    m_pAidFilter->GetMeCurrAcqWindow(m_ucSvId, w, (double)GetTargetTimeLms(), none);
    return w.m_otFlags.IsMember(flag);
}

bool ZrMeSrchObj::HasWindowDoppler() {
    return WindowFlag(4);
}

bool ZrMeSrchObj::HasWindowCode() {
    return WindowFlag(1);
}

bool ZrMeSrchObj::IsForbiddenDrillInTunnel(u32 id) {
    // Compared with the list outside a tunnel this adds 14, Macq.
    return id == 11 || id == 14 || id == 15 || id == 16 || id == 17;
}

bool ZrMeSrchObj::IsForbiddenReacqInTunnel(u32 id) {
    return id == 19 || id == 20;
}

bool ZrMeSrchObj::IsForbiddenDrill(u32 id) {
    if (m_pAidFilter->IsInTunnel()) return IsForbiddenDrillInTunnel(id);
    return id == 11 || id == 15 || id == 16 || id == 17;
}

bool ZrMeSrchObj::IsForbiddenReacq(u32 id) {
    if (m_pAidFilter->IsInTunnel()) return IsForbiddenReacqInTunnel(id);
    if (id == 20) return true;
    // Outside a tunnel MediumRacq passes only with the second limit clear and the third set.
    if (id == 19) return m_abReacqLimit[1] || !m_abReacqLimit[2];
    return false;
}

u32 ZrMeSrchObj::NextSearchState() {
    bool good = m_pAidFilter->IsAidingGoodForTrack(m_ucSvId, (double)GetTargetTimeLms(), 0.25f, 50.0f);
    // Direct tracking takes no list entry, so a later call still finds the search list where it
    // stood.
    if (!IsTrackBarred() && HasWindowDoppler() && good) {
        m_bDirectTrack = 1;
        return ZRME_STRAT_TRACK;
    }
    u32 id = Take(m_alSrchList, m_ucSrchListIdx);
    // The entry has already been taken, so a refused strategy is skipped for good and the next
    // call moves on to the one after it.
    if (m_abReacqLimit[0] && IsForbiddenDrill(id) && !IsFirstFix()) return ZRME_STRAT_WAIT;
    if (!IsFirstFix() && id == ZRME_STRAT_MICROBIN) return ZRME_STRAT_WAIT;
    // The bit-synchronisation heads, the reacquisition ids and unknown ids have no row here.
    if (id <= ZRME_STRAT_BIT2D || (id >= ZRME_STRAT_FASTRACQ && id <= ZRME_STRAT_SLOWRACQ) || id > 22)
        return ZRME_STRAT_WAIT;
    return id;
}

u32 ZrMeSrchObj::NextReacqState(bool rewind, bool direct) {
    // The rewind happens even when the direct path below then ignores the list.
    if (rewind) m_ucReacqListIdx = 0;
    if (direct) {
        m_ucHacqCount = 0;
        return ZRME_STRAT_FASTBIN5000;
    }
    u32 id = Take(m_alReacqList, m_ucReacqListIdx);
    bool forbidden = IsForbiddenReacq(id);
    ZR_LOG(95, "LimitReAcqDrillingAlg =%d  IsInForbiddenReAcqList = %d ucTmp = %u\n",
           m_abReacqLimit[0] ? 1 : (int)m_abReacqLimit[1], (int)forbidden, (unsigned)id);
    bool limited = m_abReacqLimit[0] || m_abReacqLimit[1];
    if (!limited || !forbidden) {
        // The target time is recorded even if the id turns out to be the terminator and the answer
        // is to wait.
        m_ulTargetTimeLms = GetTargetTimeLms();
        if (id >= ZRME_STRAT_FASTRACQ && id <= ZRME_STRAT_SLOWRACQ) return id;
        return ZRME_STRAT_WAIT;
    }
    if (!m_bFastReacq) return ZRME_STRAT_WAIT;
    ZR_LOG(167, "PEForcedFastReacq FastRacq1 PRN %d\n", m_ucSvId);
    // Continues behind the head, as if FastRacq had just been taken from it. With {18, 20, 0}
    // under a limit, 20 is refused outside a tunnel, FastRacq is returned, and the next call meets
    // 20 again, so fast reacquisition repeats while the flag and the limit hold.
    m_ucReacqListIdx = 1;
    return ZRME_STRAT_FASTRACQ;
}

void ZrMeSrchObj::DeferKill() {
    m_bDeferredKill = 1;
    if (!m_evtRtr) {
        ZR_LOG(3, "Missing m_evtRtr! sv%02lu ch%02hd \n", (unsigned long)m_ucSvId, m_sChan);
        return;
    }
    // Posting to itself lets the running handler finish before the kill is dealt with.
    ZrHsmEvent e = {SO2SO_DEFERED_KILL, (u8)m_sIdx};
    m_evtRtr->PostToSo((u32)m_sIdx, e);
}

// Throws away the waiting events except two kinds whose loss would matter: a channel change is
// applied at once and a kill is kept.
void ZrMeSrchObj::DrainQueue() {
    bool kill = false;
    while (m_queue.Count() > 0 || m_queue.ReadyFlags()) {
        ZrHsmEvent e = m_queue.Get();
        if (e.signal == Q_EMPTY_SIG) break;
        if (e.signal == DSP2SO_NEW_CHANNEL)
            SetChannel(e.parameter);
        else if (e.signal == SO2SO_DEFERED_KILL)
            kill = true;
    }
    // Reposted only after the loop, which would otherwise draw the same event again and not end.
    // Several kills collapse into one.
    if (kill) DeferKill();
}

u32 ZrMeSrchObj::GetAwgPwr() {
    if (!m_psmDsp) {
        ZR_LOG(3, "GetAwgPwr() missing m_psmDsp sv%02u ch%02hd\n", (unsigned)m_ucSvId, m_sChan);
        return 0;
    }
    // A non-null pointer is not enough, as the object behind it may already have ended; 0 is
    // returned then too.
    if (!m_psmDsp->m_bAlive) {
        ZR_LOG(3, "GetAwgPwr() deallocated m_psmDsp sv%02u ch%02hd algo %lu\n", (unsigned)m_ucSvId, m_sChan,
               (unsigned long)m_psmDsp->m_ucAlgo);
        return 0;
    }
    return m_psmDsp->GetChanPowerUw();
}

bool ZrMeSrchObj::ForwardToTrack(const u32* words, u8 n) {
    if (!m_bTrkAlive || !words) return false;
    m_ulBitAidWords += n;
    return true;
}

void ZrMeSrchObj::GetCwTestValues(double* doppler, double* start, double* start2, u32* level, bool* flag) {
    // Values set on the container take precedence over the object's own.
    if (m_pSoCont && m_pSoCont->m_bCwValuesSet) {
        const ZrMeCwTestValues& v = m_pSoCont->m_otCwValues;
        *doppler = v.m_dDoppler;
        *start = v.m_dStart;
        *start2 = v.m_dStart2;
        *level = v.m_ulLevel;
        *flag = v.m_bFlag;
        return;
    }
    *doppler = m_dCwDoppler;
    *start = m_dCwStart;
    *start2 = m_dCwStart2;
    *level = m_ulCwLevel;
    *flag = m_bCwFlag;
}

bool ZrMeSrchObj::AllowLssRetry() {
    if (m_pAidFilter->IsInTunnel()) {
        // Each call in a tunnel refills the allowance, so after leaving it six more calls succeed
        // and the seventh fails. Initial sets it to 0, so without a tunnel there is no retry.
        m_usLssRetry = 6;
        return true;
    }
    if (m_usLssRetry) {
        --m_usLssRetry;
        return true;
    }
    return false;
}
