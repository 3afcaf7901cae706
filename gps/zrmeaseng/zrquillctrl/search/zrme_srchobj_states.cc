// Search object: the strategy states, and the channel moves, partner requests and the
// reacquisition choice they use.
#include <float.h>

#include "zrme_chanmgr.h"
#include "zrme_so_cont.h"
#include "zrme_srchobj.h"
#include "zrme_srchobj_strat.h"
#include "zrutl_log.h"

// Runs one satellite's search as a hierarchical state machine: a strategy state's entry builds a
// DSP object, its exit destroys it, and what the DSP object finds comes back as events that pick
// the next state. Searching and its substates lead to EnergyFound, which holds Synchronizing and
// Tracking; a lost signal goes to Reacquisition, and an object that is done ends in
// WaitHereToBeKilled. Events a substate does not take climb to its parents, up to SearchObject.
// The states share the channel, the strategy lists, the bit flags and one strategy pointer, so a
// channel move has to come before the build that passes the channel on.
static_assert(sizeof(ZrDspCcrnmmMicroBin) <= ZRME_SO_DSP_STORE &&
                  sizeof(ZrDspBinwmmLss) <= ZRME_SO_DSP_STORE &&
                  sizeof(ZrDspBinwmmBlndSlow3500) <= ZRME_SO_DSP_STORE &&
                  sizeof(ZrDspWait4Kill) <= ZRME_SO_DSP_STORE && sizeof(ZrDsp1dbit) <= ZRME_SO_DSP_STORE &&
                  sizeof(ZrDspPm1Reacq) <= ZRME_SO_DSP_STORE,
              "a strategy object does not fit the search object's storage");

namespace {

// SBAS and QZSS are treated alike for channel choice: unless every channel takes every system,
// both belong on channel 8.
bool SbasOrQzss(u8 sv) {
    return zrme_is_sbas(sv) || zrme_is_qzss(sv);
}

// Tests one flag of a clock-model event's parameter. The mask has 8 bits, so n runs from 0 to 7;
// mask 0x10 is true for n = 4 only.
bool Bit(u8 mask, u32 n) {
    return ((mask >> n) & 1u) != 0;
}

// The PRN of the channel-move log line.
u32 LogPrn(u8 sv) {
    // A GPS index is logged unchanged, while SBAS and QZSS indices are shifted to their PRN
    // ranges, so SBAS index 33 logs as 120. Any other system, GLONASS included, logs as 255.
    if (zrme_is_gps(sv)) return sv;
    if (zrme_is_sbas(sv)) return (u32)sv + 87;
    if (zrme_is_qzss(sv)) return (u32)sv + 127;
    return 255;
}

}  // namespace

// ---- operations ---------------------------------------------------------------------

s8 ZrMeSrchObj::DspIdx(bool bit2d) const {
    // An object without a parent passes its index as it is; a partner passes it negated, so index
    // 3 becomes -3. Negating 0 changes nothing, which is why Bit2d, the state a partner is created
    // for, asks for -99 in that case.
    if (m_sParentIdx < 0) return (s8)m_sIdx;
    if (bit2d && m_sIdx == 0) return (s8)-99;
    return (s8)-m_sIdx;
}

// Weak means a stored measurement at or below -144.0. Without an aiding filter or a measurement
// the answer is false, so an unknown signal is handled as a strong one, and SBAS never counts as
// weak.
bool ZrMeSrchObj::IsWeak() {
    ZrMeDspMeas* m = m_pAidFilter ? m_pAidFilter->GetDspMeas(m_ucSvId) : nullptr;
    return m && m->m_fSs <= -144.0f && !zrme_is_sbas(m_ucSvId);
}

// The channel manager keeps 8 until the chip's channel sets come from its masks, and
// then every channel takes every system and nothing moves.
s16 ZrMeSrchObj::LastLowChannel() const {
    // With a channel count of 32 the result is 31, so no channel lies above the limit. The
    // fallback of 8 also covers a chip context that is absent or reports no channels.
    if (!m_bAnyChanAnySys || !m_pChipCtx || m_pChipCtx->m_rCfg.m_usNumChannels == 0) return 8;
    return (s16)(m_pChipCtx->m_rCfg.m_usNumChannels - 1);
}

// Tells whether the chip has high-class channels at all, not whether one is free.
// IsOnSuitableChannel and RequestPartner change their rule on it.
bool ZrMeSrchObj::HighClassNonEmpty() const {
    return m_pChanMgr && !m_pChanMgr->HighSet().IsEmpty();
}

// The flag lives in the container, so the search objects of one container see each other's
// factory-test kill. Without a container a function-local static takes its place, which lets
// callers dereference the result without a null test; that static is shared by all such objects
// and keeps its value between calls.
u8* ZrMeSrchObj::FactKillSent() {
    static u8 none = 0;
    return m_pSoCont ? &m_pSoCont->m_bFactKillSent : &none;
}

// Decides whether a search may go on where the object stands. SBAS and QZSS need channel 8 unless
// any channel will do; other systems need channels 0 to 8 when a high class exists, since those
// above are for signals already found. With no high class every channel suits them.
bool ZrMeSrchObj::IsOnSuitableChannel() {
    if (SbasOrQzss(m_ucSvId)) return m_bAnyChanAnySys || m_sChan == 8;
    if (HighClassNonEmpty()) return m_sChan >= 0 && m_sChan <= 8;
    return true;
}

// Expects ch to be reserved already. The old channel is released before the acquisition manager is
// told of it, so whoever reacts to SO2AM_CHAVAIL can reserve it. A running strategy object was
// built with the old channel number, so a caller that has one must re-enter its state afterwards.
void ZrMeSrchObj::MoveToChannel(s16 ch) {
    s16 old = m_sChan;
    if (m_pChanMgr) m_pChanMgr->Release(old);
    if (m_evtRtr) {
        ZrHsmEvent e = {SO2AM_CHAVAIL, (u8)old};
        m_evtRtr->PostToAcqMgr(e);
    }
    m_sChan = ch;
}

// Gives back a channel and announces it as MoveToChannel does, but leaves m_sChan as it was.
void ZrMeSrchObj::ReleaseChannel(s16 ch) {
    if (m_pChanMgr) m_pChanMgr->Release(ch);
    if (m_evtRtr) {
        ZrHsmEvent e = {SO2AM_CHAVAIL, (u8)ch};
        m_evtRtr->PostToAcqMgr(e);
    }
}

// Reserves a channel of the classes in mask and moves there. On false nothing has changed and the
// object keeps its channel; that is also the result when any channel takes any system, because
// then no move is needed. Callers that must not stay have to act on false themselves.
bool ZrMeSrchObj::TryMove(u32 mask) {
    if (m_bAnyChanAnySys || !m_pChanMgr) return false;
    s32 ch = m_pChanMgr->Reserve(mask);
    if (ch < 0) return false;
    MoveToChannel((s16)ch);
    return true;
}

// Reserves a second channel and, while there is no Doppler window, puts a partner object on it
// that runs only the 2D bit strategy. The result speaks for the channel alone: true can come back
// with m_sPartnerIdx still negative. LssBinBit owns both fields and clears them on exit, which the
// assertion relies on.
bool ZrMeSrchObj::RequestPartner() {
    ZR_ASSERT(m_sPartnerChan == -1);
    // High-class channels are preferred outright when the chip has them: if they are all taken,
    // the request fails and does not fall back to the lower classes.
    u32 mask = HighClassNonEmpty() ? ZrMeChanMgr::CLASS_HIGH
                                   : (ZrMeChanMgr::CLASS_SBAS | ZrMeChanMgr::CLASS_ORDINARY);
    s32 ch = m_pChanMgr ? m_pChanMgr->Reserve(mask) : -1;
    m_sPartnerChan = (s16)ch;
    if (ch < 0) {
        m_sPartnerChan = -1;
        return false;
    }
    if (!HasWindowDoppler() && m_pSoCont) {
        // The partner's search list holds one strategy and the closing 0, and its reacquisition
        // list is empty, so it does its bit search and has nothing to go on to.
        const u32 srch[2] = {ZRME_STRAT_BIT2D, 0};
        const u32 reacq[1] = {0};
        s32 r =
            m_pSoCont->CreateNormalSrchObj((s16)ch, m_ucSvId, m_ucGroup, srch, reacq, m_bBitNeeded,
                                           m_bDataBitsNeeded, 0, false, 0, 0, 0, m_sIdx, m_bAnyChanAnySys);
        // A failed creation leaves the index at -1 while the channel stays reserved; LssBinBit's
        // exit uses that pair of values to release the channel itself.
        m_sPartnerIdx = r >= 0 ? (s16)r : (s16)-1;
    }
    return true;
}

// Called when a strategy has run out without finding energy. The mode-3 candidates are dropped
// first so that a later Hacq does not retry frequencies that belong to this search. This is also
// where a deferred kill takes effect: the strategy in progress was allowed to finish, but no new
// one starts.
void ZrMeSrchObj::NextSearch() {
    SetM3Candidates(nullptr, 0);
    if (m_bDeferredKill) {
        Stop();
        Tran(&WaitHereToBeKilled);
        return;
    }
    Tran(StateOf(NextSearchState()));
}

// Enters the reacquisition strategy that NextReacqState picks. A lost track or a forced request
// passes rewind as true, while a reacquisition step that found nothing passes false to go on
// through the list.
void ZrMeSrchObj::StartReacq(bool rewind, bool direct) {
    Tran(StateOf(NextReacqState(rewind, direct)));
}

// Turns a strategy id from the search or reacquisition list into its state handler. BinLeaf uses
// the same ids 3 to 10 and 22, so its numbers must change together with these; CcrLeaf's kinds are
// a separate numbering. An id without a case leads to WaitHereToBeKilled, so a bad entry ends the
// object instead of leaving it without a state.
ZrHsmState ZrMeSrchObj::StateOf(u32 id) {
    switch (id) {
        case ZRME_STRAT_BIT1D:
            return &Bit1d;
        case ZRME_STRAT_BIT2D:
            return &Bit2d;
        case 3:
            return &ScanBin2000;
        case 4:
            return &SlowBin2000;
        case 5:
            return &SlowBin500;
        case 6:
            return &FastBin5000;
        case 7:
            return &SlowBin5000;
        case 8:
            return &BlndScanBin;
        case 9:
            return &BlndSlow2500;
        case 10:
            return &BlndSlow3500;
        case 11:
            return &LssBin;
        case 12:
            return &Sacq;
        case 13:
            return &Hacq;
        case 14:
            return &Macq;
        case 15:
            return &Mchacq;
        case 16:
            return &MicroBin;
        case 17:
            return &Lacq;
        case 18:
            return &FastRacq;
        case 19:
            return &MediumRacq;
        case 20:
            return &SlowRacq;
        case ZRME_STRAT_CW:
            return &CW;
        case 22:
            return &ScanBinFar;
        case ZRME_STRAT_TRACK:
            return &ContinuousTrack;
        default:
            return &WaitHereToBeKilled;
    }
}

// Checks the three pointers that the strategy objects are constructed with, and logs when one is
// null. States that touch m_psmDsp right after a build test it for null first.
bool ZrMeSrchObj::CanBuild() {
    if (m_evtRtr && m_pChipCtx && m_pAidFilter) return true;
    ZR_LOG(3, "Missing chip context: no DspObj sv%02u ch%02hd\n", (unsigned)m_ucSvId, m_sChan);
    return false;
}

// Runs the destructor without freeing memory, because the strategy object sits in storage inside
// the search object; the size assertion at the top guards that storage. Clearing the pointer makes
// a second call harmless and tells other code that no strategy is running.
void ZrMeSrchObj::DestroyDsp() {
    if (!m_psmDsp) return;
    m_psmDsp->~ZrDspBase();
    m_psmDsp = nullptr;
}

// Marks the end as ordered, not as a search that ran dry. WaitHereToBeKilled reads the mark when
// the kill is confirmed and reports SO2AM_STOPPED instead of SO2AM_EXHAUSTED, so it has to be set
// before that. It does not change state; callers add the transition.
void ZrMeSrchObj::Stop() {
    m_bStopped = 1;
}

// Picks the next step by signal strength. A strong signal goes to Bit1d either way; a weak one
// goes to Hacq when hacqElse is true, as after a coarse binning, and otherwise straight to Bit2d.
void ZrMeSrchObj::BitOrStrength(bool hacqElse) {
    bool weak = IsWeak();
    if (hacqElse)
        Tran(weak ? &Hacq : &Bit1d);
    else
        Tran(weak ? &Bit2d : &Bit1d);
}

// For a signal that needs no bit search: track it, or stop if tracking is barred for this object.
void ZrMeSrchObj::TrackOrWait() {
    if (IsTrackBarred()) {
        Stop();
        Tran(&WaitHereToBeKilled);
    } else {
        Tran(&ContinuousTrack);
    }
}

// The drill form of the clock-model event: true when the state restarts.
bool ZrMeSrchObj::ClockEventDrill(ZrMeSrchObj* so, u8 mask, bool bit6) {
    // Bit 4 restarts whatever the strategy is doing, and bit 6 does so for callers that ask for
    // it. The other bits depend on how far the strategy has come.
    if (Bit(mask, 4) || (bit6 && Bit(mask, 6))) return true;
    // The cast holds only while a correlation strategy is running, so this helper is for CcrLeaf's
    // states and not for the binning or bit states.
    ZrDspCcrnmm* ccr = static_cast<ZrDspCcrnmm*>(so->m_psmDsp);
    if (!ccr) return false;
    // Once mode 3 is done no smaller clock change restarts the search. Before that, a coarse code
    // resolution reacts to bit 3 and a fine one to bits 1 and 2: parameter 0x08 restarts a coarse
    // search but not a fine one, and 0x02 the reverse.
    if (ccr->IsMode3Done()) return false;
    if (!ccr->IsFineCodeRes()) return Bit(mask, 3);
    return Bit(mask, 1) || Bit(mask, 2);
}

// Signal 86 and the clock-model event of a state that restarts on the bits given (or in
// the drill form): true when handled.
bool ZrMeSrchObj::Settled(ZrMeSrchObj* so, const ZrHsmEvent* e, bool drill, u32 bits, ZrHsmState self) {
    // Outside a first fix, an object with the first reacquisition limit set gives up as soon as
    // the clock model settles. Stop is not called here, so unless the object was marked earlier
    // the end is reported as exhausted.
    if (e->signal == AM2SO_CLKMODEL_SETTLED && so->m_abReacqLimit[0] && !so->IsFirstFix()) {
        so->Tran(&WaitHereToBeKilled);
        return true;
    }
    bool restart = false;
    if (drill) {
        restart = ClockEventDrill(so, e->parameter, true);
    } else {
        // Restarts if the parameter shares at least one bit with the wanted set. For MicroBin the
        // set is bits 3 and 4, or 0x18, so parameter 0x08 restarts it and 0x40 does not.
        for (u32 b = 0; b < 8; ++b)
            if (((bits >> b) & 1u) && Bit(e->parameter, b)) restart = true;
    }
    // A transition to the state itself runs its exit and entry, which destroys the strategy object
    // and builds a new one from the current aiding.
    if (restart) so->Tran(self);
    return true;
}

// ---- states -------------------------------------------------------------------------

#define ZRME_SO_TRACE(name) me->m_trace.LogState(name, e)

// The outermost state: it takes the events that mean the same wherever the object is. Substates
// that need another answer, such as ContinuousTrack for SO2AM or AM2SO signals about tracking
// mode, catch them first.
ZrHsmPseudoState ZrMeSrchObj::SearchObject(ZrHsm* me, const ZrHsmEvent* e) {
    ZRME_SO_TRACE("SearchObject");
    ZrMeSrchObj* so = static_cast<ZrMeSrchObj*>(me);
    switch (e->signal) {
        case Q_ENTRY_SIG:
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        // Only the flag is kept here, for the next decision that reads it. The tracking states
        // catch this signal themselves because they may have to go back to a bit search.
        case AM2SO_BITNEEDED:
            so->m_bBitNeeded = e->parameter != 0;
            return ZR_HSM_HANDLED;
        case AM2SO_DATABITS_NEEDED:
            so->m_bDataBitsNeeded = e->parameter != 0;
            return ZR_HSM_HANDLED;
        case DSP2SO_NEW_CHANNEL:
            so->SetChannel(e->parameter);
            return ZR_HSM_HANDLED;
        // The new periods are only stored. Pm1Reacq and DiscreteTrack pass them to their strategy
        // when it is built, so one already running keeps its old values; DiscreteTrack handles the
        // signal itself for that reason.
        case AM2SO_CHANGE_RATE:
            so->m_usPmmReportIntrvlMs = so->m_usMeasPeriodMs;
            so->m_usPmmCorrTimeMs = so->m_usLimitedPeriodMs;
            ZR_LOG(143,
                   "ZrMeSrchObj::SearchObject: AM2SO_CHANGE_RATE: m_usPmmReportIntrvlMs = %hu, "
                   "m_usPmmCorrTimeMs = %hu\n",
                   so->m_usPmmReportIntrvlMs, so->m_usPmmCorrTimeMs);
            return ZR_HSM_HANDLED;
        // Mode 2 ends an object that has not reached tracking. Pm1Reacq, ContinuousTrack and
        // DiscreteTrack handle the signal themselves and do not come here.
        case AM2SO_TRKMODE:
            so->m_lTrkMode = e->parameter;
            if (so->m_lTrkMode == 2) {
                so->Stop();
                so->Tran(&WaitHereToBeKilled);
            }
            return ZR_HSM_HANDLED;
        case AM2SO_KILL_IMMD:
            // In a factory test, a GLONASS object that is told to die after the test's kill went
            // out is reused: it moves to the test satellite and starts reacquisition from the top.
            if (so->IsFactoryTest() && zrme_is_glonass(so->m_ucSvId) && *so->FactKillSent()) {
                so->m_pAidFilter->SetTestSvId(so->m_pAidFilter->GetTestValue());
                const u32 l[4] = {ZRME_STRAT_FASTRACQ, ZRME_STRAT_MEDIUMRACQ, ZRME_STRAT_SLOWRACQ, 0};
                // The list is fast, medium, slow and a closing 0, and the length of 4 counts that
                // 0. The rest of the array is cleared so that no entry of the old list survives.
                for (u32 i = 0; i < ZRME_SO_LIST; ++i) so->m_alReacqList[i] = i < 4 ? l[i] : 0;
                so->m_ucReacqListLen = 4;
                so->StartReacq(true);
            } else {
                so->Stop();
                so->Tran(&WaitHereToBeKilled);
            }
            return ZR_HSM_HANDLED;
        case AM2SO_KILL_INDEXED:
            // The parameter is 8 bits wide, so the index is narrowed the same way before
            // comparing. An object with another index consumes the event and carries on.
            if (e->parameter == (u8)so->m_sIdx) {
                so->Stop();
                so->Tran(&WaitHereToBeKilled);
            }
            return ZR_HSM_HANDLED;
        case AM2SO_EXHAUST_INDEXED:
            // Reports exhaustion at once and stays in its present state. No kill of the DSP
            // strategy is awaited, unlike the path through WaitHereToBeKilled.
            if (e->parameter == (u8)so->m_sIdx && so->m_evtRtr) {
                so->Stop();
                ZrHsmEvent x = {SO2AM_EXHAUSTED, (u8)so->m_sIdx};
                so->m_evtRtr->PostToAcqMgr(x);
            }
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&ZrHsm::Top);
}

// Parent of the drill and binning groups and of Hacq and Sacq. Its entry runs before a substate's,
// so the channel is settled before the strategy object is built on it. Moving between substates
// does not leave this state, so the channel choice and the flag reset are made once per search,
// not once per strategy.
ZrHsmPseudoState ZrMeSrchObj::Searching(ZrHsm* me, const ZrHsmEvent* e) {
    ZRME_SO_TRACE("Searching");
    ZrMeSrchObj* so = static_cast<ZrMeSrchObj*>(me);
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            so->m_ulPhase = 1;
            // A deferred kill belongs to the search during which it came, so a new search starts
            // without one.
            so->m_bDeferredKill = 0;
            if (so->m_bAnyChanAnySys) return ZR_HSM_HANDLED;
            const u8 sv = so->m_ucSvId;
            const bool high =
                so->m_pChanMgr && so->m_sChan >= 0 && so->m_pChanMgr->HighSet().IsMember((u32)so->m_sChan);
            // Searching should not hold a high-class channel, since EnergyFound and the tracking
            // states want those for found signals. A GPS object on one takes an ordinary channel,
            // then the SBAS one, and asks for a deferred kill if neither is free.
            if (zrme_is_gps(sv) && high) {
                if (!so->TryMove(ZrMeChanMgr::CLASS_ORDINARY) && !so->TryMove(ZrMeChanMgr::CLASS_SBAS))
                    so->DeferKill();
            } else if (zrme_is_gps(sv) && so->m_sChan == 8) {
                // Channel 8 is the one SBAS and QZSS need, so a GPS object leaves it if it can.
                // Failure does no harm here and the search simply runs on channel 8.
                so->TryMove(ZrMeChanMgr::CLASS_ORDINARY);
            } else if (SbasOrQzss(sv) && so->m_sChan != 8) {
                // SBAS and QZSS can only be searched on channel 8 in this channel layout, so
                // without it the object has to give up.
                if (!so->TryMove(ZrMeChanMgr::CLASS_SBAS)) so->DeferKill();
            }
            return ZR_HSM_HANDLED;
        }
        case Q_EXIT_SIG:
            // Puts the index on the last entry when the search as a whole is left, so a list of
            // length 5 gives 4. A later return to searching therefore does not resume in the
            // middle of the list.
            so->m_ucSrchListIdx = (u8)(so->m_ucSrchListLen - 1);
            return ZR_HSM_HANDLED;
        case DSP2SO_NOEGYFOUND:
        // A deferred kill sent by the object to itself takes the same road as a search that found
        // nothing; NextSearch then decides between ending and going on.
        case SO2SO_DEFERED_KILL:
            so->NextSearch();
            return ZR_HSM_HANDLED;
        case AM2SO_KILL_DEFF:
            // Only noted, so the current strategy may still find energy. NextSearch acts on it if
            // it does not.
            so->m_bDeferredKill = 1;
            return ZR_HSM_HANDLED;
        case AM2SO_TUNNEL_FAST_REACQ:
            ZR_LOG(167, "PEForcedFastReacq SET PRN %d\n", so->m_ucSvId);
            so->StartReacq(true);
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&SearchObject);
}

// Parent of the states that report first energy through DSP2SO_M1EGY. It decides once for all of
// them where a found signal goes next.
ZrHsmPseudoState ZrMeSrchObj::Drill(ZrHsm* me, const ZrHsmEvent* e) {
    ZRME_SO_TRACE("Drill");
    ZrMeSrchObj* so = static_cast<ZrMeSrchObj*>(me);
    switch (e->signal) {
        case Q_ENTRY_SIG:
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        case DSP2SO_M1EGY: {
            ZR_ASSERT(so->m_ucSvId <= 70);
            // Kept because Bit2d passes this value to its strategy when it is built.
            so->m_ucLastM1Param = e->parameter;
            ZrMeClkModel clk;
            so->m_pAidFilter->GetClockAid(clk, so->m_pAidFilter->GetLatestMeasTimeMs());
            // The bit phase is known or not wanted and the Doppler window exists, so bit search
            // can be skipped. A satellite that another object already tracks is not tracked twice;
            // this object stops instead.
            if (!so->m_bBitNeeded && so->HasWindowDoppler()) {
                if (so->IsTrackBarred() ||
                    (so->m_pSoCont && so->m_pSoCont->IsSvTrackedElsewhere(so->m_ucSvId, so->m_sIdx))) {
                    so->Stop();
                    so->Tran(&WaitHereToBeKilled);
                } else {
                    // The manager is asked to kill the partner before the transition, because
                    // direct tracking makes a partner's bit search pointless.
                    if (so->m_evtRtr) {
                        ZrHsmEvent x = {SO2AM_KILL_PARTNER, (u8)so->m_sIdx};
                        so->m_evtRtr->PostToAcqMgr(x);
                    }
                    so->Tran(&ContinuousTrack);
                }
            } else if (so->m_abReacqLimit[0] && !so->IsFirstFix()) {
                // Gives up without calling Stop: the object has met its reacquisition limit and
                // was not ordered to end.
                so->Tran(&WaitHereToBeKilled);
            } else if (so->m_pChipCtx && so->m_pChipCtx->m_rCfg.Has2dBitBuf() &&
                       !zrme_is_sbas(so->m_ucSvId)) {
                // The 2D bit search needs the chip's buffer for it and is not used for SBAS. SBAS
                // without a Doppler window goes to Bit1d instead, and what is left repeats the
                // drill in Lacq; an SBAS satellite with a window but still needing its bit is such
                // a case.
                so->Tran(&Bit2d);
            } else if (zrme_is_sbas(so->m_ucSvId) && !so->HasWindowDoppler()) {
                so->Tran(&Bit1d);
            } else {
                so->Tran(&Lacq);
            }
            return ZR_HSM_HANDLED;
        }
        default:
            break;
    }
    return ZR_HSM_SUPER(&Searching);
}

// The correlation leaves: kind 0 Lacq, 1 Macq, 2 Mchacq, 3 MicroBin, 4 Hacq, 5 Sacq,
// 6 SlowRacq, 7 MediumRacq, 8 FastRacq.
ZrHsmPseudoState ZrMeSrchObj::CcrLeaf(ZrHsm* me, const ZrHsmEvent* e, const char* name, u32 kind,
                                      ZrHsmState parent) {
    // The order must follow the kind numbers, since the entry is what a restart transitions to. A
    // kind of 9 or more maps to entry 5, Sacq, in step with the default branch of the build below.
    static const ZrHsmState kSelf[9] = {&Lacq, &Macq,     &Mchacq,     &MicroBin, &Hacq,
                                        &Sacq, &SlowRacq, &MediumRacq, &FastRacq};
    const ZrHsmState self = kSelf[kind < 9 ? kind : 5];
    // Hacq passes no name because it has already traced the event itself; tracing here too would
    // log it twice.
    if (name) me->m_trace.LogState(name, e);
    ZrMeSrchObj* so = static_cast<ZrMeSrchObj*>(me);
    const s8 ch = (s8)so->m_sChan;
    const ZrUtlSet96 none;
    switch (e->signal) {
        case Q_ENTRY_SIG:
            // The reacquisition states reuse the search strategies: SlowRacq builds Lacq's,
            // MediumRacq Macq's and FastRacq Hacq's. What differs is the parent, so the same
            // finding leads to Reacquisition's choices instead of those of Drill or Searching.
            switch (kind) {
                case 0:
                case 6:
                    so->Build<ZrDspCcrnmmLacq>(so->m_ucSvId, ch, so->DspIdx(false), so->m_evtRtr,
                                               so->m_pAidFilter, so, so->m_pChipCtx, none,
                                               (bool)so->m_bToAcqMgr);
                    break;
                case 1:
                case 7:
                    so->Build<ZrDspCcrnmmMacq>(so->m_ucSvId, ch, so->DspIdx(false), so->m_evtRtr,
                                               so->m_pAidFilter, so, so->m_pChipCtx, none,
                                               (bool)so->m_bToAcqMgr);
                    break;
                case 2:
                    so->Build<ZrDspCcrnmmMchacq>(so->m_ucSvId, ch, so->DspIdx(false), so->m_evtRtr,
                                                 so->m_pAidFilter, so, so->m_pChipCtx, none,
                                                 (bool)so->m_bToAcqMgr);
                    break;
                case 3:
                    so->Build<ZrDspCcrnmmMicroBin>(so->m_ucSvId, ch, so->DspIdx(false), so->m_evtRtr,
                                                   so->m_pAidFilter, so, so->m_pChipCtx, none,
                                                   (bool)so->m_bToAcqMgr, so->IsFreqTight(),
                                                   so->m_ulPlatformFlags);
                    break;
                case 4:
                case 8:
                    so->Build<ZrDspCcrnmmHacq>(so->m_ucSvId, ch, so->DspIdx(false), so->m_evtRtr,
                                               so->m_pAidFilter, so, so->m_pChipCtx, none,
                                               (bool)so->m_bToAcqMgr);
                    break;
                default:
                    so->Build<ZrDspCcrnmmSacq>(so->m_ucSvId, ch, so->DspIdx(false), so->m_evtRtr,
                                               so->m_pAidFilter, so, so->m_pChipCtx, none,
                                               (bool)so->m_bToAcqMgr);
                    break;
            }
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            so->DestroyDsp();
            return ZR_HSM_HANDLED;
        case AM2SO_CMADJ_EVENT:
            switch (kind) {
                case 0:
                case 1:
                    if (ClockEventDrill(so, e->parameter, true)) so->Tran(self);
                    return ZR_HSM_HANDLED;
                case 4:
                    // Hacq leaves bit 6 out, so that clock event alone does not throw away its
                    // correlation, while Lacq and Macq restart on it.
                    if (ClockEventDrill(so, e->parameter, false)) so->Tran(self);
                    return ZR_HSM_HANDLED;
                case 3:
                    return Settled(so, e, false, (1u << 4) | (1u << 3), self) ? ZR_HSM_HANDLED
                                                                              : ZR_HSM_SUPER(parent);
                case 5:
                    if (Bit(e->parameter, 4)) {
                        // Sacq checks its channel before each restart and stops if it is no longer
                        // one on which this satellite may be searched.
                        if (so->IsOnSuitableChannel()) {
                            so->Tran(self);
                        } else {
                            so->Stop();
                            so->Tran(&WaitHereToBeKilled);
                        }
                    }
                    return ZR_HSM_HANDLED;
                default:  // Mchacq and the reacquisition leaves
                    Settled(so, e, false, 1u << 4, self);
                    return ZR_HSM_HANDLED;
            }
        case AM2SO_CLKMODEL_SETTLED:
            switch (kind) {
                case 0:
                    Settled(so, e, true, 0, self);
                    return ZR_HSM_HANDLED;
                case 2:
                case 6:
                    Settled(so, e, false, 1u << 4, self);
                    return ZR_HSM_HANDLED;
                case 3:
                    Settled(so, e, false, (1u << 4) | (1u << 3), self);
                    return ZR_HSM_HANDLED;
                // The kinds not named here pass the event up, where none of their parents acts on
                // it, so Macq, Hacq, Sacq, MediumRacq and FastRacq run on when the clock model
                // settles.
                default:
                    break;
            }
            break;
        case DSP2SO_FREQ_BIT_NO:
        case DSP2SO_FREQ_BIT_YES:
            if (kind == 4) {
                // Satellite numbers above 70 skip the bit states and go straight to tracking,
                // whatever the bit flag says. The rest do so only if no bit is needed and the
                // Doppler window exists.
                if ((!so->m_bBitNeeded && so->HasWindowDoppler()) || so->m_ucSvId > 70)
                    so->TrackOrWait();
                else
                    so->BitOrStrength(false);
                return ZR_HSM_HANDLED;
            }
            if (kind == 5) {
                // The same test as Hacq's turned round, but strength is not looked at: a satellite
                // that needs a bit search goes to Bit1d even when it is weak.
                if ((so->m_bBitNeeded || !so->HasWindowDoppler()) && so->m_ucSvId <= 70)
                    so->Tran(&Bit1d);
                else
                    so->TrackOrWait();
                return ZR_HSM_HANDLED;
            }
            break;
        default:
            break;
    }
    return ZR_HSM_SUPER(parent);
}

ZrHsmPseudoState ZrMeSrchObj::Lacq(ZrHsm* me, const ZrHsmEvent* e) {
    return CcrLeaf(me, e, "Lacq", 0, &Drill);
}
ZrHsmPseudoState ZrMeSrchObj::Macq(ZrHsm* me, const ZrHsmEvent* e) {
    return CcrLeaf(me, e, "Macq", 1, &Drill);
}
ZrHsmPseudoState ZrMeSrchObj::Mchacq(ZrHsm* me, const ZrHsmEvent* e) {
    return CcrLeaf(me, e, "Mchacq", 2, &Drill);
}
ZrHsmPseudoState ZrMeSrchObj::MicroBin(ZrHsm* me, const ZrHsmEvent* e) {
    return CcrLeaf(me, e, "MicroBin", 3, &Drill);
}

// Adds its own counting, factory-test reset and alias retry, then leaves the rest to CcrLeaf as
// kind 4. It sits directly under Searching, not under Drill, so a frequency result is handled in
// CcrLeaf.
ZrHsmPseudoState ZrMeSrchObj::Hacq(ZrHsm* me, const ZrHsmEvent* e) {
    ZRME_SO_TRACE("Hacq");
    ZrMeSrchObj* so = static_cast<ZrMeSrchObj*>(me);
    if (e->signal == Q_ENTRY_SIG) {
        // Each entry adds 3 and each DSP2SO_TRK1ST2 during tracking takes 1 off. When a track is
        // lost with the count above 9, reacquisition is started with its direct option: three
        // entries give 9 and do not reach it, a fourth gives 12 and does.
        so->m_ucHacqCount = (u8)(so->m_ucHacqCount + 3);
        if (so->IsFactoryTest()) {
            *so->FactKillSent() = 0;
            ZR_LOG(6, "FactoryTest: Hacq allows new DspObj sv%02u ch%02hd\n", (unsigned)so->m_ucSvId,
                   so->m_sChan);
        }
    }
    // A binning's mode-3 reading that left its 1 kHz alias open: a search at one of the two
    // frequencies that finds nothing tries the other before the next strategy, which would
    // start over from the coarse bins (and, for a blind search, from the back of the queue).
    if (e->signal == DSP2SO_NOEGYFOUND && !so->m_bDeferredKill && so->HasM3Candidate()) {
        ZR_LOG(95, "ZrMeSrchObj sv%02u ch%02hd Hacq again at the mode 3 alias\n", (unsigned)so->m_ucSvId,
               so->m_sChan);
        so->Tran(&Hacq);
        return ZR_HSM_HANDLED;
    }
    return CcrLeaf(me, e, nullptr, 4, &Searching);
}

ZrHsmPseudoState ZrMeSrchObj::Sacq(ZrHsm* me, const ZrHsmEvent* e) {
    return CcrLeaf(me, e, "Sacq", 5, &Searching);
}

// Binning for weak signals that can call in a partner. LssBinBit is its substate, so this strategy
// object keeps running while the partner checks a candidate on the second channel; only leaving
// LssBin itself destroys it.
ZrHsmPseudoState ZrMeSrchObj::LssBin(ZrHsm* me, const ZrHsmEvent* e) {
    ZRME_SO_TRACE("LssBin");
    ZrMeSrchObj* so = static_cast<ZrMeSrchObj*>(me);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            // The strategy gets the address of m_dBinWindow, not its value. Bit2d later passes the
            // same field to its own strategy.
            so->Build<ZrDspBinwmmLss>(so->m_ucSvId, (s8)so->m_sChan, so->DspIdx(false), so->m_evtRtr,
                                      so->m_pAidFilter, so, so->m_pChipCtx, ZrUtlSet96(),
                                      (bool)so->m_bToAcqMgr, &so->m_dBinWindow);
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            so->DestroyDsp();
            return ZR_HSM_HANDLED;
        case DSP2SO_M1SNF:
            so->m_bSnfSeen = 1;
            so->m_ucLastM1Param = e->parameter;
            // The order of the tests matters: AddDupMeas changes the filter's records, so it is
            // called only for a satellite that may use a partner and has none yet. The partner
            // state is entered only if it accepts.
            if (!zrme_is_sbas(so->m_ucSvId) && so->m_sPartnerChan < 0 &&
                so->m_pAidFilter->AddDupMeas(so->m_ucSvId))
                so->Tran(&LssBinBit);
            return ZR_HSM_HANDLED;
        case DSP2SO_END_OF_BIN:
            // The offer to the assisted side is made only if no DSP2SO_M1SNF has been seen; a
            // search with a candidate in hand keeps its channel.
            if (!so->m_bSnfSeen && so->m_evtRtr) {
                ZrHsmEvent x = {SO2AS_ACCEPT_MARTYRDOM, (u8)so->m_sIdx};
                so->m_evtRtr->DispatchToAssisted(x);
            }
            return ZR_HSM_HANDLED;
        case AM2SO_CMADJ_EVENT:
        case AM2SO_CLKMODEL_SETTLED:
            Settled(so, e, false, 1u << 4, &LssBin);
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&Drill);
}

// Holds a partner channel for as long as this state is active. Entry requests it and exit returns
// it, so every way out, including a restart of LssBin above, cleans up the partner.
ZrHsmPseudoState ZrMeSrchObj::LssBinBit(ZrHsm* me, const ZrHsmEvent* e) {
    ZRME_SO_TRACE("LssBinBit");
    ZrMeSrchObj* so = static_cast<ZrMeSrchObj*>(me);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            // With no channel free the assisted side is told that one is needed, and the state
            // waits for AM2SO_CHAVAIL to try again.
            if (!so->RequestPartner() && so->m_evtRtr) {
                ZrHsmEvent x = {SO2AS_EXTRA_CHANNEL_NEEDED, 1};
                so->m_evtRtr->DispatchToAssisted(x);
            }
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG: {
            // Withdraws the request for an extra channel when the state is left without having got
            // one.
            if (so->m_sPartnerChan < 0 && so->m_evtRtr) {
                ZrHsmEvent x = {SO2AS_EXTRA_CHANNEL_NEEDED, 0};
                so->m_evtRtr->DispatchToAssisted(x);
            }
            // A partner object is destroyed through the container by its index. The two branches
            // exclude each other so that the channel is not released here while a partner still
            // sits on it.
            if (so->m_sPartnerIdx >= 0 && so->m_pSoCont) {
                so->m_pSoCont->DestroySo((u32)so->m_sPartnerIdx);
            } else if (so->m_sPartnerChan >= 0 && so->m_pChanMgr) {
                // A channel reserved without a partner on it goes back, or it is lost.
                so->m_pChanMgr->Release(so->m_sPartnerChan);
            }
            if (so->m_evtRtr) {
                // Value 255 stands for no channel, so the manager hears of the end of this state
                // even when no partner channel was ever held.
                ZrHsmEvent x = {SO2AM_CHAVAIL, (u8)(so->m_sPartnerChan < 0 ? 255 : so->m_sPartnerChan)};
                so->m_evtRtr->PostToAcqMgr(x);
            }
            // Done last because the steps above still read both fields. The reset is required
            // before a re-entry, where RequestPartner asserts that no partner channel is set.
            so->m_sPartnerChan = so->m_sPartnerIdx = -1;
            return ZR_HSM_HANDLED;
        }
        case AM2SO_CHAVAIL:
            if (so->m_sPartnerChan < 0) so->RequestPartner();
            return ZR_HSM_HANDLED;
        case DSP2SO_M1SNF:
            so->m_ucLastM1Param = e->parameter;
            // A repeated candidate re-enters the state: exit removes the old partner and entry
            // asks for a new one. The parameter stored just before is then the latest one.
            if (so->m_sPartnerChan >= 0 && so->m_pAidFilter->IsDupMeas(so->m_ucSvId)) so->Tran(&LssBinBit);
            return ZR_HSM_HANDLED;
        case DSP2SO_NOEGYFOUND:
        case DSP2SO_FREQ_BIT_NO:
            // A partner puts its own index in the parameter. Only a match counts as the partner's
            // failure and returns to plain binning; anything else is consumed, so this object's
            // own strategy cannot end the check or advance the search list.
            if (so->m_sPartnerIdx >= 0 && e->parameter == (u8)so->m_sPartnerIdx) so->Tran(&LssBin);
            return ZR_HSM_HANDLED;
        case DSP2SO_FREQ_BIT_YES:
            if (so->m_sPartnerIdx >= 0 && e->parameter == (u8)so->m_sPartnerIdx) {
                // The duplicate records are no longer needed once the partner has confirmed the
                // signal. Tracking runs on this object's channel, and the exit of this state
                // removes the partner.
                so->m_pAidFilter->FlushDupMeas(so->m_ucSvId);
                so->Tran(&ContinuousTrack);
            }
            return ZR_HSM_HANDLED;
        case DSP2SO_END_OF_BIN:
            // Consumed so that LssBin does not offer up the channel while a candidate is being
            // checked.
            return ZR_HSM_HANDLED;
        case SO2SO_DEFERED_KILL:
            // A deferred kill with this object's index only ends the partner check and resumes
            // binning. With another parameter it climbs to Searching, which moves on to the next
            // search.
            if (e->parameter == (u8)so->m_sIdx) {
                so->Tran(&LssBin);
                return ZR_HSM_HANDLED;
            }
            break;
        default:
            break;
    }
    return ZR_HSM_SUPER(&LssBin);
}

// Parent of the wide frequency searches. A binning gives a frequency with or without the bit
// phase, and the two results are sorted here for all of them.
ZrHsmPseudoState ZrMeSrchObj::Binning(ZrHsm* me, const ZrHsmEvent* e) {
    ZRME_SO_TRACE("Binning");
    ZrMeSrchObj* so = static_cast<ZrMeSrchObj*>(me);
    switch (e->signal) {
        case Q_ENTRY_SIG:
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        case DSP2SO_FREQ_BIT_NO:
            if (so->IsTrackBarred()) {
                so->Stop();
                so->Tran(&WaitHereToBeKilled);
            } else {
                // Frequency but no bit: a weak signal is refined in Hacq, a strong one goes to
                // Bit1d.
                so->BitOrStrength(true);
            }
            return ZR_HSM_HANDLED;
        case DSP2SO_FREQ_BIT_YES:
            if (so->IsTrackBarred()) {
                so->Stop();
                so->Tran(&WaitHereToBeKilled);
            } else if (so->IsWeak()) {
                // Strength is tested before the bit flag, so even a result with the bit goes
                // through Hacq when the signal is weak. After that, a bit still asked for leads to
                // Bit1d, and a satellite tracked by another object stops this one.
                so->Tran(&Hacq);
            } else if (so->m_bBitNeeded) {
                so->Tran(&Bit1d);
            } else if (so->m_pSoCont && so->m_pSoCont->IsSvTrackedElsewhere(so->m_ucSvId, so->m_sIdx)) {
                so->Stop();
                so->Tran(&WaitHereToBeKilled);
            } else {
                so->Tran(&ContinuousTrack);
            }
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&Searching);
}

// Shared body of the binning states. The id is the strategy id used by StateOf, which is how a
// restart finds its own state again.
ZrHsmPseudoState ZrMeSrchObj::BinLeaf(ZrHsm* me, const ZrHsmEvent* e, const char* name, u32 id) {
    me->m_trace.LogState(name, e);
    ZrMeSrchObj* so = static_cast<ZrMeSrchObj*>(me);
    const s8 ch = (s8)so->m_sChan;
    const ZrUtlSet96 none;
    const bool acq = so->m_bToAcqMgr;
    switch (e->signal) {
        case Q_ENTRY_SIG:
            // Clears candidates left by an earlier binning, so that Hacq retries only an alias
            // that this one reports.
            so->SetM3Candidates(nullptr, 0);
            switch (id) {
                case 22:
                    so->Build<ZrDspBinwmmScanFar>(so->m_ucSvId, ch, so->DspIdx(false), so->m_evtRtr,
                                                  so->m_pAidFilter, so, so->m_pChipCtx, none, acq);
                    break;
                case 10:
                    // The three blind searches, ids 8, 9 and 10, pass the plain index, not DspIdx,
                    // so their sign does not mark a partner.
                    so->Build<ZrDspBinwmmBlndSlow3500>(so->m_ucSvId, ch, (s8)so->m_sIdx, so->m_evtRtr,
                                                       so->m_pAidFilter, so, so->m_pChipCtx, none, acq);
                    break;
                case 9:
                    so->Build<ZrDspBinwmmBlndSlow2500>(so->m_ucSvId, ch, (s8)so->m_sIdx, so->m_evtRtr,
                                                       so->m_pAidFilter, so, so->m_pChipCtx, none, acq);
                    break;
                case 8:
                    so->Build<ZrDspBinwmmBlndScan>(so->m_ucSvId, ch, (s8)so->m_sIdx, so->m_evtRtr,
                                                   so->m_pAidFilter, so, so->m_pChipCtx, none, acq);
                    break;
                case 7:
                    so->Build<ZrDspBinwmmSlow5000>(so->m_ucSvId, ch, so->DspIdx(false), so->m_evtRtr,
                                                   so->m_pAidFilter, so, so->m_pChipCtx, none, acq);
                    break;
                case 6:
                    so->Build<ZrDspBinwmmFast5000>(so->m_ucSvId, ch, so->DspIdx(false), so->m_evtRtr,
                                                   so->m_pAidFilter, so, so->m_pChipCtx, none, acq);
                    break;
                case 5:
                    so->Build<ZrDspBinwmmSlow500>(so->m_ucSvId, ch, so->DspIdx(false), so->m_evtRtr,
                                                  so->m_pAidFilter, so, so->m_pChipCtx, none, acq);
                    break;
                case 4:
                    so->Build<ZrDspBinwmmSlow2000>(so->m_ucSvId, ch, so->DspIdx(false), so->m_evtRtr,
                                                   so->m_pAidFilter, so, so->m_pChipCtx, none, acq);
                    break;
                default:
                    so->Build<ZrDspBinwmmScan2000>(so->m_ucSvId, ch, so->DspIdx(false), so->m_evtRtr,
                                                   so->m_pAidFilter, so, so->m_pChipCtx, none, acq);
                    break;
            }
            // While a hold is active, the two 5000 searches get a stop request as soon as they are
            // built. The pointer is tested because the build may not have produced an object.
            if ((id == 6 || id == 7) && so->m_psmDsp && so->IsHoldActive()) so->m_psmDsp->SetStopRequest();
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            so->DestroyDsp();
            return ZR_HSM_HANDLED;
        case AM2SO_CMADJ_EVENT:
            // Only ids 3, 4 and 5 restart when clock bit 4 is set. The blind, far and 5000
            // searches let the event pass upward, where no parent acts on it, and keep the work
            // they have done.
            if (id == 5 || id == 4 || id == 3) {
                Settled(so, e, false, 1u << 4, StateOf(id));
                return ZR_HSM_HANDLED;
            }
            break;
        default:
            break;
    }
    return ZR_HSM_SUPER(&Binning);
}

ZrHsmPseudoState ZrMeSrchObj::ScanBinFar(ZrHsm* me, const ZrHsmEvent* e) {
    return BinLeaf(me, e, "ScanBinFar", 22);
}
ZrHsmPseudoState ZrMeSrchObj::BlndSlow3500(ZrHsm* me, const ZrHsmEvent* e) {
    return BinLeaf(me, e, "BlndSlow3500", 10);
}
ZrHsmPseudoState ZrMeSrchObj::BlndSlow2500(ZrHsm* me, const ZrHsmEvent* e) {
    return BinLeaf(me, e, "BlndSlow2500", 9);
}
ZrHsmPseudoState ZrMeSrchObj::BlndScanBin(ZrHsm* me, const ZrHsmEvent* e) {
    return BinLeaf(me, e, "BlndScanBin", 8);
}
ZrHsmPseudoState ZrMeSrchObj::SlowBin5000(ZrHsm* me, const ZrHsmEvent* e) {
    return BinLeaf(me, e, "SlowBin5000", 7);
}
ZrHsmPseudoState ZrMeSrchObj::FastBin5000(ZrHsm* me, const ZrHsmEvent* e) {
    return BinLeaf(me, e, "FastBin5000", 6);
}
ZrHsmPseudoState ZrMeSrchObj::SlowBin500(ZrHsm* me, const ZrHsmEvent* e) {
    return BinLeaf(me, e, "SlowBin500", 5);
}
ZrHsmPseudoState ZrMeSrchObj::SlowBin2000(ZrHsm* me, const ZrHsmEvent* e) {
    return BinLeaf(me, e, "SlowBin2000", 4);
}
ZrHsmPseudoState ZrMeSrchObj::ScanBin2000(ZrHsm* me, const ZrHsmEvent* e) {
    return BinLeaf(me, e, "ScanBin2000", 3);
}

// Parent of the states that look for a signal that was tracked before. It is not under Searching,
// so its entry makes no channel move: the caller in Tracking has already seen to that.
ZrHsmPseudoState ZrMeSrchObj::Reacquisition(ZrHsm* me, const ZrHsmEvent* e) {
    ZRME_SO_TRACE("Reacquisition");
    ZrMeSrchObj* so = static_cast<ZrMeSrchObj*>(me);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            so->m_ulPhase = 4;
            if (so->IsFactoryTest()) {
                *so->FactKillSent() = 0;
                ZR_LOG(6, "FactoryTest: Reacquisition allows new DspObj sv%02u ch%02hd\n",
                       (unsigned)so->m_ucSvId, so->m_sChan);
            }
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            ZR_LOG(167, "PEForcedFastReacq CLEARED PRN %d\n", so->m_ucSvId);
            return ZR_HSM_HANDLED;
        case DSP2SO_M1EGY:
        case DSP2SO_FREQ_BIT_NO:
        case DSP2SO_FREQ_BIT_YES:
            // Energy, with or without a bit result, returns to tracking when the Doppler window
            // exists and no bit is needed. Otherwise a bit search comes first, Bit2d for a weak
            // signal and Bit1d for a strong one.
            if (!so->m_bBitNeeded && so->HasWindowDoppler()) {
                if (so->IsTrackBarred()) {
                    so->Stop();
                    so->Tran(&WaitHereToBeKilled);
                } else if (so->m_lTrkMode == 2) {
                    so->Tran(&DiscreteTrack);
                } else {
                    // Makes the next ContinuousTrack build its strategy with the realign option,
                    // which that state clears again after use.
                    if (zrme_is_glonass(so->m_ucSvId)) so->m_bRealign = 1;
                    so->Tran(&ContinuousTrack);
                }
            } else {
                so->BitOrStrength(false);
            }
            return ZR_HSM_HANDLED;
        case DSP2SO_NOEGYFOUND:
            // In mode 2 there is one attempt and then the object ends as exhausted; in the other
            // modes the next entry of the reacquisition list is tried.
            if (so->m_lTrkMode == 2)
                so->Tran(&WaitHereToBeKilled);
            else
                so->StartReacq(false);
            return ZR_HSM_HANDLED;
        case AM2SO_TUNNEL_FAST_REACQ:
            ZR_LOG(167, "PEForcedFastReacq SET PRN %d\n", so->m_ucSvId);
            // At list index 0 or 1 the sequence is still near its start and goes on undisturbed;
            // from index 2 a forced request starts it again.
            if (so->m_ucReacqListIdx >= 2) so->StartReacq(true);
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&SearchObject);
}

ZrHsmPseudoState ZrMeSrchObj::SlowRacq(ZrHsm* me, const ZrHsmEvent* e) {
    return CcrLeaf(me, e, "SlowRacq", 6, &Reacquisition);
}
ZrHsmPseudoState ZrMeSrchObj::MediumRacq(ZrHsm* me, const ZrHsmEvent* e) {
    return CcrLeaf(me, e, "MediumRacq", 7, &Reacquisition);
}
ZrHsmPseudoState ZrMeSrchObj::FastRacq(ZrHsm* me, const ZrHsmEvent* e) {
    return CcrLeaf(me, e, "FastRacq", 8, &Reacquisition);
}

// Reacquisition for mode 2, entered from Tracking when the signal is lost and from
// WaitForResurrection after a change of rate. Found energy is handled by the parent, which returns
// to DiscreteTrack while the mode is still 2.
ZrHsmPseudoState ZrMeSrchObj::Pm1Reacq(ZrHsm* me, const ZrHsmEvent* e) {
    ZRME_SO_TRACE("Pm1Reacq");
    ZrMeSrchObj* so = static_cast<ZrMeSrchObj*>(me);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            so->Build<ZrDspPm1Reacq>(so->m_ucSvId, (s8)so->m_sChan, so->m_ucGroup, so->DspIdx(false),
                                     so->m_evtRtr, so->m_pAidFilter, so, so->m_pChipCtx, ZrUtlSet96(),
                                     (bool)so->m_bToAcqMgr, so->m_usPmmReportIntrvlMs, so->m_usPmmCorrTimeMs);
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            so->DestroyDsp();
            return ZR_HSM_HANDLED;
        case AM2SO_CMADJ_EVENT:
            Settled(so, e, false, 1u << 4, &Pm1Reacq);
            return ZR_HSM_HANDLED;
        case AM2SO_TRKMODE:
            so->m_lTrkMode = e->parameter;
            // Keeps mode 2 away from SearchObject, which would stop the object. Here only a change
            // to mode 0 ends it, because this strategy serves the discrete mode alone.
            if (so->m_lTrkMode == 0) so->Tran(&WaitHereToBeKilled);
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&Reacquisition);
}

// Parent of the bit search and tracking states. Passing from Synchronizing to Tracking does not
// leave it, so the move to a better channel is made once, when energy is first found.
ZrHsmPseudoState ZrMeSrchObj::EnergyFound(ZrHsm* me, const ZrHsmEvent* e) {
    ZRME_SO_TRACE("EnergyFound");
    ZrMeSrchObj* so = static_cast<ZrMeSrchObj*>(me);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            if (!so->m_bAnyChanAnySys && so->m_sChan <= so->LastLowChannel()) {
                // Tries to free the low channel for searches by taking a high one. If that fails,
                // a GPS object on channel 8 at least makes room for SBAS; otherwise it stays put,
                // since a found signal is not given up for want of a better channel.
                if (!so->TryMove(ZrMeChanMgr::CLASS_HIGH) && zrme_is_gps(so->m_ucSvId) && so->m_sChan == 8)
                    so->TryMove(ZrMeChanMgr::CLASS_ORDINARY);
            }
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        case AM2SO_KILL_DEFF:
            // Unlike Searching, which lets the strategy finish, a deferred kill is carried out at
            // once here.
            so->Stop();
            so->Tran(&WaitHereToBeKilled);
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&SearchObject);
}

// Parent of the two bit searches. It takes their success, and also lets a clock-model event stand
// in for it.
ZrHsmPseudoState ZrMeSrchObj::Synchronizing(ZrHsm* me, const ZrHsmEvent* e) {
    ZRME_SO_TRACE("synchronizing");
    ZrMeSrchObj* so = static_cast<ZrMeSrchObj*>(me);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            so->m_ulPhase = 2;
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
        // A free channel is ignored during a bit search; the tracking states use such offers.
        case AM2SO_CHAVAIL:
            return ZR_HSM_HANDLED;
        case AM2SO_CMADJ_EVENT:
            // Bit 6 of the clock event ends the bit search as if the bit had been found, except
            // for SBAS. For an object without a parent in Bit2d the event does not get this far,
            // because that state handles bit 6 itself.
            if (!Bit(e->parameter, 6) || zrme_is_sbas(so->m_ucSvId)) return ZR_HSM_HANDLED;
            [[fallthrough]];
        case DSP2SO_FREQ_BIT_YES: {
            const bool partner = so->m_sParentIdx >= 0;
            so->m_bBitNeeded = 0;
            if (partner) {
                // A partner's findings go to its parent only.
                so->Stop();
                so->Tran(&WaitHereToBeKilled);
                if (so->m_evtRtr) {
                    // The partner passes its own index, which LssBinBit compares with the one it
                    // keeps. It neither tracks nor tells the acquisition manager.
                    ZrHsmEvent x = {DSP2SO_FREQ_BIT_YES, (u8)so->m_sIdx};
                    so->m_evtRtr->PostToSo((u32)so->m_sParentIdx, x);
                }
                return ZR_HSM_HANDLED;
            }
            // Sent before the test for barred tracking, so the manager learns that the bit is
            // known even if this object then has to stop.
            if (so->m_evtRtr) {
                ZrHsmEvent x = {SO2AM_BIT_MEASURED, (u8)so->m_sIdx};
                so->m_evtRtr->PostToAcqMgr(x);
            }
            if (so->IsTrackBarred()) {
                so->Stop();
                so->Tran(&WaitHereToBeKilled);
                return ZR_HSM_HANDLED;
            }
            // The manager is asked to kill the partner only when the signal itself gave the bit,
            // not when the clock event did.
            if (e->signal == DSP2SO_FREQ_BIT_YES && so->m_evtRtr) {
                ZrHsmEvent x = {SO2AM_KILL_PARTNER, (u8)so->m_sIdx};
                so->m_evtRtr->PostToAcqMgr(x);
            }
            so->Tran(&ContinuousTrack);
            return ZR_HSM_HANDLED;
        }
        default:
            break;
    }
    return ZR_HSM_SUPER(&EnergyFound);
}

ZrHsmPseudoState ZrMeSrchObj::Bit1d(ZrHsm* me, const ZrHsmEvent* e) {
    ZRME_SO_TRACE("bit1d");
    ZrMeSrchObj* so = static_cast<ZrMeSrchObj*>(me);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            so->Build<ZrDsp1dbit>(so->m_ucSvId, (s8)so->m_sChan, so->DspIdx(false), so->m_evtRtr,
                                  so->m_pAidFilter, so, so->m_pChipCtx, ZrUtlSet96(), (bool)so->m_bToAcqMgr,
                                  (bool)so->m_bBitNeeded);
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            so->DestroyDsp();
            return ZR_HSM_HANDLED;
        case DSP2SO_FREQ_BIT_NO:
        case DSP2SO_NOEGYFOUND:
            // Hacq is a search state, so the channel must suit a search. EnergyFound may have
            // moved the object up: a GPS object on channel 12 of a chip with a high class fails
            // the test and stops instead.
            if (so->IsOnSuitableChannel()) {
                so->Tran(&Hacq);
            } else {
                so->Stop();
                so->Tran(&WaitHereToBeKilled);
            }
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&Synchronizing);
}

// Used in two roles: as a step of an object's own search, and as the whole job of a partner
// created by LssBinBit. The role is read from m_sParentIdx and decides who hears of the result.
ZrHsmPseudoState ZrMeSrchObj::Bit2d(ZrHsm* me, const ZrHsmEvent* e) {
    ZRME_SO_TRACE("bit2d");
    ZrMeSrchObj* so = static_cast<ZrMeSrchObj*>(me);
    const bool partner = so->m_sParentIdx >= 0;
    switch (e->signal) {
        case Q_ENTRY_SIG:
            // A partner has no binning of its own to bound the frequency, so its window is opened
            // fully. This has to precede the build, which passes the value on.
            if (partner) so->m_dBinWindow = DBL_MAX;
            so->Build<ZrDsp2dbit>(so->m_ucSvId, (s8)so->m_sChan, so->DspIdx(true), so->m_evtRtr,
                                  so->m_pAidFilter, so, so->m_pChipCtx, ZrUtlSet96(), (bool)so->m_bToAcqMgr,
                                  so->m_ucLastM1Param, so->m_dBinWindow);
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            so->DestroyDsp();
            return ZR_HSM_HANDLED;
        case DSP2SO_FREQ_BIT_NO:
        case DSP2SO_NOEGYFOUND:
            if (partner) {
                so->Stop();
                so->Tran(&WaitHereToBeKilled);
                if (so->m_evtRtr) {
                    // The failure goes to the parent under its original signal with the partner's
                    // index, so LssBinBit returns to binning. An object without a parent goes back
                    // to Lacq on the same result.
                    ZrHsmEvent x = {e->signal, (u8)so->m_sIdx};
                    so->m_evtRtr->PostToSo((u32)so->m_sParentIdx, x);
                }
            } else {
                so->Tran(&Lacq);
            }
            return ZR_HSM_HANDLED;
        case AM2SO_CMADJ_EVENT:
            // For an object without a parent, bit 6 restarts the 2D search if the bit is still
            // needed, or falls back to Lacq. A partner's event continues to Synchronizing, which
            // turns it into a success for the parent.
            if (!partner && Bit(e->parameter, 6)) {
                if (so->m_bBitNeeded && !zrme_is_sbas(so->m_ucSvId))
                    so->Tran(&Bit2d);
                else
                    so->Tran(&Lacq);
                return ZR_HSM_HANDLED;
            }
            break;
        default:
            break;
    }
    return ZR_HSM_SUPER(&Synchronizing);
}

// Parent of continuous and discrete tracking. It decides what happens when the signal is lost; its
// bit handling serves DiscreteTrack, as ContinuousTrack catches those signals itself.
ZrHsmPseudoState ZrMeSrchObj::Tracking(ZrHsm* me, const ZrHsmEvent* e) {
    ZRME_SO_TRACE("Tracking");
    ZrMeSrchObj* so = static_cast<ZrMeSrchObj*>(me);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            so->m_ulPhase = 3;
            if (so->m_evtRtr) {
                ZrHsmEvent x = {SO2AM_STARTED_TRACK, (u8)so->m_sIdx};
                so->m_evtRtr->PostToAcqMgr(x);
            }
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            return ZR_HSM_HANDLED;
        case DSP2SO_NOEGYFOUND: {
            // Reacquisition is a search, so the object first goes back to a channel fit for one:
            // SBAS and QZSS to channel 8, other systems down from any channel above 8. On a
            // suitable channel want stays 0 and no move is tried.
            if (!so->m_bAnyChanAnySys) {
                u32 want = 0;
                if (SbasOrQzss(so->m_ucSvId) && so->m_sChan != 8)
                    want = ZrMeChanMgr::CLASS_SBAS;
                else if (!SbasOrQzss(so->m_ucSvId) && so->m_sChan > so->LastLowChannel())
                    want = ZrMeChanMgr::CLASS_ORDINARY;
                if (want && !so->TryMove(want)) {
                    // With no search channel free, mode 2 keeps its state and consumes the event,
                    // while the other modes stop the object.
                    if (so->m_lTrkMode == 2) return ZR_HSM_HANDLED;
                    so->Stop();
                    so->Tran(&WaitHereToBeKilled);
                    return ZR_HSM_HANDLED;
                }
            }
            if (so->m_lTrkMode == 2)
                so->Tran(&Pm1Reacq);
            else
                so->StartReacq(true, so->m_ucHacqCount > 9);
            return ZR_HSM_HANDLED;
        }
        case AM2SO_TUNNEL_FAST_REACQ:
            ZR_LOG(167, "PEForcedFastReacq SET PRN %d\n", so->m_ucSvId);
            so->StartReacq(true);
            return ZR_HSM_HANDLED;
        case AM2SO_BITNEEDED:
            so->m_bBitNeeded = e->parameter != 0;
            if (so->m_bBitNeeded && !so->m_bUseBat && !zrme_is_sbas(so->m_ucSvId)) so->Tran(&Bit1d);
            return ZR_HSM_HANDLED;
        case DSP2SO_BADBITALIGN:
            so->Tran(&Bit1d);
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&EnergyFound);
}

// The normal tracking state. Many events re-enter it on purpose: the exit destroys the strategy
// and the entry builds one with the options set just before, such as realign, direct track or the
// SBAS bit offset.
ZrHsmPseudoState ZrMeSrchObj::ContinuousTrack(ZrHsm* me, const ZrHsmEvent* e) {
    ZRME_SO_TRACE("ContinuousTrack");
    ZrMeSrchObj* so = static_cast<ZrMeSrchObj*>(me);
    switch (e->signal) {
        case Q_ENTRY_SIG: {
            // Each build starts the score afresh, so evidence gathered under another bit offset
            // does not carry over.
            so->m_sViterbiScore = -100;
            bool build = true;
            if (so->IsFactoryTest() && !zrme_is_glonass(so->m_ucSvId)) {
                // The first object other than GLONASS to track in a factory test sets the shared
                // flag and has the others killed. One that arrives later finds the flag set and
                // builds no strategy.
                if (*so->FactKillSent()) {
                    ZR_LOG(6, "FactoryTest: already sent kill so do nothing. sv%02lu ch%02hd\n",
                           (unsigned long)so->m_ucSvId, so->m_sChan);
                    build = false;
                } else {
                    *so->FactKillSent() = 1;
                    if (so->m_evtRtr) {
                        ZrHsmEvent x = {SO2AM_FACT_TEST_KILL, (u8)so->m_sIdx};
                        so->m_evtRtr->PostToAcqMgr(x);
                    }
                    ZR_LOG(6, "FactoryTest: Keep sv%02lu ch%02hd for track. Kill the others\n",
                           (unsigned long)so->m_ucSvId, so->m_sChan);
                }
            }
            if (!so->m_bAnyChanAnySys && so->m_sChan <= so->LastLowChannel()) {
                // Tried again here because a re-entry of this state does not pass through
                // EnergyFound's entry. Channel 8 is kept while several SBAS satellites are in use,
                // unless the QZSS flag is set; elsewhere only a high-class channel is worth the
                // move.
                if (so->m_sChan == 8) {
                    if (!(so->m_pSoCont && so->m_pSoCont->IsMultiSbasActive() && !so->m_bQzssFlag))
                        so->TryMove(ZrMeChanMgr::CLASS_ORDINARY | ZrMeChanMgr::CLASS_HIGH);
                } else {
                    so->TryMove(ZrMeChanMgr::CLASS_HIGH);
                }
            }
            if (!build) {
                // Without a strategy object there is nothing to serve, so waiting events are
                // drained and m_bTrkAlive is left unset.
                so->DrainQueue();
                return ZR_HSM_HANDLED;
            }
            if (so->m_bUseBat) {
                so->Build<ZrDspBat>(so->m_ucSvId, (s8)so->m_sChan, so->m_ucGroup, so->DspIdx(false),
                                    so->m_evtRtr, so->m_pAidFilter, so, so->m_pChipCtx, ZrUtlSet96(),
                                    (bool)so->m_bToAcqMgr);
            } else {
                ZrUtlSet96 flags;
                if (so->m_bDataBitsNeeded) flags.Insert(ZRDSP_TRK_CF_WIPEOFF);
                if (so->m_bDirectTrack) flags.Insert(ZRDSP_TRK_CF_FORCE_WIN);
                // Packs two facts into one byte: the bit offset in the low bits and the lock in
                // bit 7. Offset 1 unlocked gives 1, and offset 0 locked gives 128.
                const u8 offset = (u8)(so->m_ucSbasBitOffset + (so->m_bSbasLocked ? 128 : 0));
                so->Build<ZrDspTrk>(so->m_ucSvId, (s8)so->m_sChan, so->DspIdx(false), so->m_evtRtr, so,
                                    so->m_pAidFilter, so->m_pChipCtx, flags, (u32)0, offset,
                                    (bool)so->m_bRealign);
                // These options hold for one build only. If they stayed set, a later restart for
                // another reason would realign or force the window again.
                so->m_bRestartAligned = so->m_bRealign = so->m_bDirectTrack = 0;
            }
            so->m_bTrkAlive = so->m_psmDsp != nullptr;
            return ZR_HSM_HANDLED;
        }
        case Q_EXIT_SIG:
            // Cleared before the strategy is destroyed, so the flag does not claim a live track
            // while the object goes away.
            so->m_bTrkAlive = 0;
            so->DestroyDsp();
            return ZR_HSM_HANDLED;
        case DSP2SO_FREQ_BIT_YES:
            return ZR_HSM_HANDLED;
        case DSP2SO_RESTARTME:
            so->m_bRestartAligned = e->parameter == 1;
            so->m_bRealign = 1;
            so->Tran(&ContinuousTrack);
            return ZR_HSM_HANDLED;
        case DSP2SO_MOVEME:
            // Tracking cannot resume without a Doppler window, so the object goes back to a bit
            // search chosen by strength. With the window it restarts tracking, and GLONASS asks
            // for a realign.
            if (!so->HasWindowDoppler()) {
                so->BitOrStrength(false);
            } else {
                if (zrme_is_glonass(so->m_ucSvId)) so->m_bRealign = 1;
                so->Tran(&ContinuousTrack);
            }
            return ZR_HSM_HANDLED;
        case DSP2SO_RESTARTME_WRONGTRIGGER:
            if (!so->HasWindowDoppler())
                so->BitOrStrength(false);
            else
                so->Tran(&ContinuousTrack);
            return ZR_HSM_HANDLED;
        case DSP2SO_RESTARTME_FROM_AIDING:
            // Aiding has made the track doubtful. Without a Doppler window the search goes back to
            // Hacq; with one the track is rebuilt at once with the forced-window flag, which
            // m_bDirectTrack turns on for this build.
            if (!so->HasWindowDoppler()) {
                if (so->m_alSrchList[so->m_ucSrchListIdx] != 0 && so->m_ucSrchListIdx < ZRME_SO_LIST - 1)
                    ++so->m_ucSrchListIdx;
                so->Tran(&Hacq);
            } else {
                so->m_bDirectTrack = 1;
                so->Tran(&ContinuousTrack);
            }
            return ZR_HSM_HANDLED;
        case DSP2SO_TRK1ST2:
            // The counterpart of Hacq's 3 per entry. The test keeps the unsigned count from
            // wrapping below 0.
            if (so->m_ucHacqCount) --so->m_ucHacqCount;
            return ZR_HSM_HANDLED;
        case DSP2SO_VITERBI: {
            // A parameter above 20 raises the score and one below lowers it. From -100, reports of
            // 30 add 10 each, so the tenth brings it to 0 and the eleventh to 10, past the limit
            // of 6. The sum is made in 32 bits and clamped so that it fits the 16-bit field.
            s32 score = (s32)so->m_sViterbiScore + (s32)e->parameter - 20;
            so->m_sViterbiScore = (s16)(score < -10000 ? -10000 : (score > 32767 ? 32767 : score));
            // One report below 5 is enough to lock the decoder at offset 0. The lock stops both
            // branches, so the offset cannot change again while it holds.
            if (e->parameter < 5 && !so->m_bSbasLocked) {
                so->m_bSbasLocked = 1;
                so->m_ucSbasBitOffset = 0;
                so->Tran(&ContinuousTrack);
            } else if (so->m_sViterbiScore >= 6 && !so->m_bSbasLocked) {
                // Switches from offset 0 to 1 and then stays at 1; the restart resets the score,
                // so the new offset gets its own trial.
                so->m_ucSbasBitOffset = (u8)(so->m_ucSbasBitOffset + 1 > 1 ? 1 : so->m_ucSbasBitOffset + 1);
                so->Tran(&ContinuousTrack);
            }
            return ZR_HSM_HANDLED;
        }
        case AM2SO_BITNEEDED:
            so->m_bBitNeeded = e->parameter != 0;
            // Goes on to the bit search only if a bit is now wanted, the strategy is not the BAT
            // one and the satellite is not SBAS. Clearing the request leaves tracking alone.
            if (!(so->m_bBitNeeded && !so->m_bUseBat && !zrme_is_sbas(so->m_ucSvId))) return ZR_HSM_HANDLED;
            [[fallthrough]];
        case DSP2SO_BADBITALIGN:
            // Must come before the transition, whose exit destroys the object. The cast is valid
            // only without m_bUseBat, because the entry builds a different type in that case.
            if (so->m_psmDsp && !so->m_bUseBat) static_cast<ZrDspTrk*>(so->m_psmDsp)->ReportEmptyMeasAlias();
            so->Tran(&Bit1d);
            return ZR_HSM_HANDLED;
        case AM2SO_DATABITS_NEEDED:
            // The running strategy is not told; the flag becomes its wipe-off option at the next
            // build.
            so->m_bDataBitsNeeded = e->parameter != 0;
            return ZR_HSM_HANDLED;
        case AM2SO_GLNSWIPEOFF_ERROR:
            so->Tran(&ContinuousTrack);
            return ZR_HSM_HANDLED;
        case AM2SO_TRKMODE:
            so->m_lTrkMode = e->parameter;
            // Replaces SearchObject's answer, which would stop the object: a track in progress
            // changes to discrete tracking instead.
            if (so->m_lTrkMode == 2) so->Tran(&DiscreteTrack);
            return ZR_HSM_HANDLED;
        case AM2SO_PWROK:
            if (e->parameter == 1 && so->m_lTrkMode != 0) so->Tran(&DiscreteTrack);
            return ZR_HSM_HANDLED;
        case AM2SO_CHAVAIL: {
            // An object that is already on a high channel, or has no class limits, has nothing to
            // gain from a free channel.
            if (so->m_bAnyChanAnySys || so->m_sChan > so->LastLowChannel() || !so->m_pChanMgr)
                return ZR_HSM_HANDLED;
            u32 mask = ZrMeChanMgr::CLASS_HIGH;
            if (so->m_sChan == 8) {
                if (so->m_pSoCont && so->m_pSoCont->IsMultiSbasActive() && !so->m_bQzssFlag)
                    return ZR_HSM_HANDLED;
                mask = ZrMeChanMgr::CLASS_ORDINARY | ZrMeChanMgr::CLASS_HIGH;
            }
            // Reserves directly, not through TryMove, so that the log line can still show the old
            // channel beside the new one before the move overwrites it.
            s32 ch = so->m_pChanMgr->Reserve(mask);
            if (ch < 0) return ZR_HSM_HANDLED;
            ZR_LOG(143,
                   "ZrMeSrchObj::ContinuousTrack: PRN %u moves from ch%02hd to ch%02d, WindowDoppler %d\n",
                   (unsigned)LogPrn(so->m_ucSvId), so->m_sChan, (int)ch, (int)so->HasWindowDoppler());
            so->MoveToChannel((s16)ch);
            // The tracking strategy was built with the old channel number, so the state is entered
            // again to build it on the new one.
            so->Tran(&ContinuousTrack);
            return ZR_HSM_HANDLED;
        }
        default:
            break;
    }
    return ZR_HSM_SUPER(&Tracking);
}

// Tracking in mode 2 with the stored report interval and correlation time. Losing the signal is
// handled by Tracking, which answers with Pm1Reacq in this mode.
ZrHsmPseudoState ZrMeSrchObj::DiscreteTrack(ZrHsm* me, const ZrHsmEvent* e) {
    ZRME_SO_TRACE("DiscreteTrack");
    ZrMeSrchObj* so = static_cast<ZrMeSrchObj*>(me);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            so->Build<ZrDspPmmTrk>(so->m_ucSvId, (s8)so->m_sChan, so->m_ucGroup, so->DspIdx(false),
                                   so->m_evtRtr, so->m_pAidFilter, so, so->m_pChipCtx, ZrUtlSet96(),
                                   (bool)so->m_bToAcqMgr, so->m_usPmmReportIntrvlMs, so->m_usPmmCorrTimeMs);
            if (so->m_evtRtr) {
                ZrHsmEvent x = {SO2AM_SINGLEPMM, (u8)so->m_sIdx};
                so->m_evtRtr->PostToAcqMgr(x);
            }
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            so->DestroyDsp();
            return ZR_HSM_HANDLED;
        case AM2SO_TRKMODE:
            so->m_lTrkMode = e->parameter;
            // Returning to continuous tracking needs a code window; without one the bit search has
            // to come first.
            if (so->m_lTrkMode == 0) so->Tran(so->HasWindowCode() ? &ContinuousTrack : &Bit1d);
            return ZR_HSM_HANDLED;
        case AM2SO_PWROK:
            if (so->m_lTrkMode == 0) so->Tran(so->HasWindowCode() ? &ContinuousTrack : &Bit1d);
            return ZR_HSM_HANDLED;
        case AM2SO_CHAVAIL:
            if (!so->m_bAnyChanAnySys && so->m_sChan <= so->LastLowChannel()) {
                bool moved = so->TryMove(ZrMeChanMgr::CLASS_HIGH);
                // As a second choice only an object on channel 8 takes an ordinary channel, which
                // frees 8 for SBAS and QZSS. The state is re-entered only after a move, so a
                // failed attempt does not disturb the track.
                if (!moved && so->m_sChan == 8) moved = so->TryMove(ZrMeChanMgr::CLASS_ORDINARY);
                if (moved) so->Tran(&DiscreteTrack);
            }
            return ZR_HSM_HANDLED;
        case AM2SO_CHANGE_RATE:
            so->m_usPmmReportIntrvlMs = so->m_usMeasPeriodMs;
            so->m_usPmmCorrTimeMs = so->m_usLimitedPeriodMs;
            ZR_LOG(143,
                   "ZrMeSrchObj::DiscreteTrack: AM2SO_CHANGE_RATE: m_usPmmReportIntrvlMs = %hu, "
                   "m_usPmmCorrTimeMs = %hu\n",
                   so->m_usPmmReportIntrvlMs, so->m_usPmmCorrTimeMs);
            // The new periods take effect only in a newly built strategy. The detour waits until
            // the end of the old one is confirmed, and Pm1Reacq then starts with the new values.
            so->Tran(&WaitForResurrection);
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&Tracking);
}

// The common end of the object. It builds a strategy that waits for the kill to be confirmed, and
// the channel is offered to others only after that confirmation.
ZrHsmPseudoState ZrMeSrchObj::WaitHereToBeKilled(ZrHsm* me, const ZrHsmEvent* e) {
    ZRME_SO_TRACE("WaitHereToBeKilled");
    ZrMeSrchObj* so = static_cast<ZrMeSrchObj*>(me);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            so->Build<ZrDspWait4Kill>(so->m_ucSvId, (s8)so->m_sChan, so->DspIdx(false), so->m_evtRtr,
                                      so->m_pAidFilter, so, so->m_pChipCtx, ZrUtlSet96(),
                                      (bool)so->m_bToAcqMgr);
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            so->DestroyDsp();
            return ZR_HSM_HANDLED;
        case DSP2SO_KILL_CONFIRMED:
            // A partner says nothing here, because LssBinBit's exit in its parent returns the
            // channel; reporting it twice would offer it twice. For other objects the outcome is
            // posted before the free channel, so the manager hears of the end first.
            if (so->m_sParentIdx < 0 && so->m_evtRtr) {
                ZrHsmEvent x = {(u8)(so->m_bStopped ? SO2AM_STOPPED : SO2AM_EXHAUSTED), (u8)so->m_sIdx};
                so->m_evtRtr->PostToAcqMgr(x);
                ZrHsmEvent c = {SO2AM_CHAVAIL, (u8)so->m_sChan};
                so->m_evtRtr->PostToAcqMgr(c);
            }
            return ZR_HSM_HANDLED;
        case AM2SO_KILL_IMMD:
            // The object is already ending; letting this reach SearchObject would start the wait
            // over, or revive the object in a factory test.
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&SearchObject);
}

// Waits with the same strategy as WaitHereToBeKilled, but the confirmed kill leads to Pm1Reacq. No
// channel is given up and no end is reported, since the object lives on.
ZrHsmPseudoState ZrMeSrchObj::WaitForResurrection(ZrHsm* me, const ZrHsmEvent* e) {
    ZRME_SO_TRACE("WaitForResurrection");
    ZrMeSrchObj* so = static_cast<ZrMeSrchObj*>(me);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            so->Build<ZrDspWait4Kill>(so->m_ucSvId, (s8)so->m_sChan, so->DspIdx(false), so->m_evtRtr,
                                      so->m_pAidFilter, so, so->m_pChipCtx, ZrUtlSet96(),
                                      (bool)so->m_bToAcqMgr);
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            so->DestroyDsp();
            return ZR_HSM_HANDLED;
        case DSP2SO_KILL_CONFIRMED:
            so->Tran(&Pm1Reacq);
            return ZR_HSM_HANDLED;
        case AM2SO_KILL_IMMD:
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&SearchObject);
}

// A one-shot run outside the search, energy and reacquisition groups, so none of their channel
// moves apply. Failure arrives as DSP2SO_NOEGYFOUND and success as AM2SO_PWROK; both end the
// object, and only the log line tells them apart.
ZrHsmPseudoState ZrMeSrchObj::CW(ZrHsm* me, const ZrHsmEvent* e) {
    ZRME_SO_TRACE("CW");
    ZrMeSrchObj* so = static_cast<ZrMeSrchObj*>(me);
    switch (e->signal) {
        case Q_ENTRY_SIG:
            so->Build<ZrDspCW>(so->m_ucSvId, (s8)so->m_sChan, so->DspIdx(false), so->m_evtRtr,
                               so->m_pAidFilter, so, so->m_pChipCtx, ZrUtlSet96(), (bool)so->m_bToAcqMgr);
            return ZR_HSM_HANDLED;
        case Q_EXIT_SIG:
            so->DestroyDsp();
            return ZR_HSM_HANDLED;
        case DSP2SO_NOEGYFOUND:
            ZR_LOG(79, "ZrMeSrchObj::CW - FAILED!.\n");
            so->Tran(&WaitHereToBeKilled);
            return ZR_HSM_HANDLED;
        case AM2SO_PWROK:
            ZR_LOG(79, "ZrMeSrchObj::CW - GOOD!.\n");
            so->Tran(&WaitHereToBeKilled);
            return ZR_HSM_HANDLED;
        default:
            break;
    }
    return ZR_HSM_SUPER(&SearchObject);
}
