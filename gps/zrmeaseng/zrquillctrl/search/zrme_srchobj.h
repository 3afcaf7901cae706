// Search object of one busy chip channel: owns the channel's signal-processing object,
// walks its strategy lists and answers the signal-processing objects' questions about the
// search (target time, first fix, moves, CW test values).
//
// Ground rules
// - Main thread only; lives in a slot of the search-object container and never allocates.
//   Exactly one signal-processing object lives in m_aDspStore at a time.
// - Events come by post into its 4-event queue (DSP objects, itself, the acquisition
//   manager) or by dispatch through the event router.
// - Programming errors (tracking mode above 2, a second partner channel, an SV id above
//   70 in a drill) are fatal assertions; a missing router, chip context or DSP object is
//   logged and the operation does nothing.
// - The queries into the acquisition and group managers answer from the values held
//   here, which the acquisition manager sets; the factory-test kill-sent flag is the
//   container's, shared by every search object.
#pragma once

#include <new>

#include "zr_types.h"
#include "zrdsp_ccrnmm.h"
#include "zrdsp_cw.h"
#include "zrdsp_bat.h"
#include "zrdsp_binwmm.h"
#include "zrdsp_bitsync.h"
#include "zrdsp_pm.h"
#include "zrdsp_trk.h"
#include "zrhsm.h"
#include "zrme_evt_router.h"
#include "zrme_meas.h"
#include "zrme_measaidfilter.h"

class ZrMeChanMgr;

// The CW factory test's values for the next test object: tone Doppler (a frequency
// ratio), start time in two parts (s), dwell level, program flag.
struct ZrMeCwTestValues {
    double m_dDoppler = 0.0;
    double m_dStart = 0.0;
    double m_dStart2 = 0.0;
    u32 m_ulLevel = 0;
    bool m_bFlag = false;
};
class ZrMeAcqMgr;
class ZrMeSoCont;

enum {
    ZRME_SO_LIST = 8,
    ZRME_SO_PRIORITY_BASE = 24,
    ZRME_SO_QUEUE = 4,
    ZRME_SO_LOG_CODE = 119,
};
// How long the frequencies a binning left open are tried (ms of the target time).
constexpr u32 ZRME_SO_M3_OPEN_MS = 20000;

// Strategy ids of the search and reacquisition lists.
enum : u32 {
    ZRME_STRAT_WAIT = 0,  // "WaitHereToBeKilled"
    ZRME_STRAT_BIT1D = 1,
    ZRME_STRAT_BIT2D = 2,
    ZRME_STRAT_MICROBIN = 16,
    ZRME_STRAT_FASTRACQ = 18,
    ZRME_STRAT_MEDIUMRACQ = 19,
    ZRME_STRAT_SLOWRACQ = 20,
    ZRME_STRAT_CW = 21,
    ZRME_STRAT_SCANBINFAR = 22,
    ZRME_STRAT_FASTBIN5000 = 6,
    ZRME_STRAT_TRACK = 100,  // "ContinuousTrack", straight from aiding
};

// The state name of a strategy id.
const char* zrme_so_strategy_name(u32 id);

// The largest signal-processing object a search object builds.
constexpr size_t zrme_so_max(size_t a, size_t b) {
    return a > b ? a : b;
}
constexpr size_t ZRME_SO_DSP_STORE =
    zrme_so_max(zrme_so_max(zrme_so_max(sizeof(ZrDspTrk), sizeof(ZrDspCW)), sizeof(ZrDspCcrnmm)),
                zrme_so_max(zrme_so_max(sizeof(ZrDspBinwmm), sizeof(ZrDsp2dbit)),
                            zrme_so_max(sizeof(ZrDspPmmTrk), sizeof(ZrDspBat))));

class ZrMeSrchObj : public ZrHsmActive {
  public:
    ZrMeSrchObj(s16 idx, u32 logCode, s16 chan, u8 svId, u8 group, s32 traceIdx, s16 parentIdx,
                const u32* srchList, const u32* reacqList, bool bitNeeded, bool dataBitsNeeded, s32 trkMode,
                bool toAcqMgr, ZrMeEvtRouter* router, ZrMeChanMgr* chanMgr, ZrMeAsicLink* chipCtx,
                ZrMeSoCont* cont, ZrMeAcqMgr* acqMgr, ZrMeasAidFilter* aidFilter, u16 pmmReportMs,
                u16 pmmCorrMs, bool doNotStart);
    ~ZrMeSrchObj() override;

    // Bit aiding for a live tracking object; ignored while none tracks. The tracking
    // object takes nothing of it yet: the words are only counted.
    virtual bool ForwardToTrack(const u32* words, u8 n);
    // SBAS and QZSS only on the SBAS channel (unless every channel takes every system);
    // GPS and GLONASS on the low channels when high channels exist.
    virtual bool IsOnSuitableChannel();
    // Strategy choice: the id of the next state ("WaitHereToBeKilled" is 0).
    virtual void StartSearch() { m_ucSrchListIdx = 0; }
    // The next search strategy, or the end when a kill was deferred.
    virtual void NextSearch();
    // Chooses the reacquisition strategy and goes there.
    virtual void StartReacq(bool rewind, bool direct = false);
    virtual bool HasWindowDoppler();
    virtual bool HasWindowCode();
    // Gives the channel back, tells the acquisition manager and takes ch.
    virtual void MoveToChannel(s16 ch);
    virtual bool IsForbiddenDrill(u32 id);
    virtual bool IsForbiddenReacq(u32 id);
    virtual bool IsForbiddenDrillInTunnel(u32 id);
    virtual bool IsForbiddenReacqInTunnel(u32 id);
    virtual void ReleaseChannel(s16 ch);
    virtual void SetChannel(s16 ch) { m_sChan = ch; }
    virtual void DeferKill();
    virtual bool IsTrackBarred() { return m_bToAcqMgr ? true : IsHoldActive(); }
    // The acquisition manager's hold set is not empty.
    virtual bool IsHoldActive();
    // Reserves a channel for a partner and, without window Doppler, creates the partner
    // there; true when a channel came.
    virtual bool RequestPartner();
    virtual ZrHsmState PassState(ZrHsmState state, bool) { return state; }
    virtual u32 NextSearchState();
    virtual void DrainQueue();
    virtual u32 GetAwgPwr();
    // The list walk's choice as an id (0 = "WaitHereToBeKilled"), without the move.
    u32 NextReacqState(bool rewind, bool direct);

    // Services for the DSP objects.
    // These come from the acquisition manager; an object built without one (tests, fuzzers)
    // answers its own members.
    virtual bool IsFirstFix();
    // The multi-second status (the manager's first-fix status answer mirrored; not read from
    // the manager, see the definition).
    virtual u8 GetMsecStatus();
    // The assisted manager knows the frequency tightly.
    bool IsFreqTight();
    // A binning search's find for the manager's list of detected satellites.
    virtual void AddDetectedSv(u8 sv, s16 dopplerPpb);
    // The frequencies (Doppler ratios, up to 3) that a binning's mode-3 reading leaves open
    // because its 1 kHz alias cannot be told from the coarse bins; n = 0 forgets them. The
    // next "Hacq" objects (and a first "FastRacq" of a track lost soon after) take them in
    // turn, each in place of the window's Doppler, for ZRME_SO_M3_OPEN_MS after the binning.
    void SetM3Candidates(const double* dop, u8 n);
    // The next open frequency, false when none is left.
    bool TakeM3Candidate(double* dop);
    bool HasM3Candidate();
    virtual u32 GetTargetTimeLms();
    virtual bool IsItOkToMove() { return m_bOkToMove; }
    // A DSP object asked to move its measurement epochs.
    virtual void SetMoveRequest() { m_bMoveRequested = true; }
    virtual void SetAcqMgrDspMeas(const ZrMeDspMeas& m) { m_otAcqMgrMeas = m; }
    // The factory CW test's tone: Doppler, start time in two parts, level, program flag.
    virtual void GetCwTestValues(double* doppler, double* start, double* start2, u32* level, bool* flag);
    virtual void ReportCwDspMeas(const ZrMeDspMeas& m) {
        m_otCwMeas = m;
        ++m_ulCwReports;
    }
    bool AllowLssRetry();
    bool IsVlssEnabled() { return m_pAidFilter->IsVlssEnabled(); }
    bool IsFactoryTest() { return m_pAidFilter->IsTestSignalMode(); }
    bool IsReacqLimited() const { return m_abReacqLimit[0]; }
    // The group manager's phase-set flag (held here until the group manager sets it).
    virtual bool GetGroupFlag() { return m_bGroupPhaseSet; }

    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent* e);
    // The state of a strategy id.
    static ZrHsmState StateOf(u32 id);

    static ZrHsmPseudoState SearchObject(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Searching(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Drill(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Lacq(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Macq(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Mchacq(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState MicroBin(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState LssBin(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState LssBinBit(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Binning(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState ScanBinFar(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState BlndSlow3500(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState BlndSlow2500(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState BlndScanBin(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState SlowBin5000(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState FastBin5000(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState SlowBin500(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState SlowBin2000(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState ScanBin2000(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Hacq(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Sacq(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Reacquisition(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState SlowRacq(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState MediumRacq(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState FastRacq(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Pm1Reacq(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState EnergyFound(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Synchronizing(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Bit1d(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Bit2d(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Tracking(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState ContinuousTrack(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState DiscreteTrack(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState WaitHereToBeKilled(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState WaitForResurrection(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState CW(ZrHsm* me, const ZrHsmEvent* e);

    u32 m_alSrchList[ZRME_SO_LIST];
    u32 m_alReacqList[ZRME_SO_LIST];
    u8 m_ucSrchListLen, m_ucReacqListLen;
    u8 m_ucSrchListIdx, m_ucReacqListIdx;
    u8 m_ucLastM1Param;
    u32 m_ulTargetTimeLms;
    ZrMeEvtRouter* m_evtRtr;
    ZrHsmEvent m_aQueue[ZRME_SO_QUEUE];
    ZrHsmEvent* m_pQueue;
    s16 m_sIdx;
    s16 m_sPartnerIdx;
    s16 m_sParentIdx;
    s16 m_sChan;
    s16 m_sPartnerChan;
    u8 m_bRestartAligned, m_bRealign;
    u8 m_ucSbasBitOffset;
    s16 m_sViterbiScore;
    u8 m_bSbasLocked;
    u8 m_ucSvId;
    u8 m_ucGroup;
    u8 m_ucHacqCount;
    u16 m_usLssRetry;
    double m_dBinWindow;
    double m_adM3Cand[3];
    u8 m_ucM3CandCount, m_ucM3CandIdx;
    u32 m_ulM3CandLms;
    u8 m_bAnyChanAnySys;
    u32 m_ulPhase;
    u8 m_bBitNeeded, m_bDataBitsNeeded;
    s32 m_lTrkMode;
    u8 m_bToAcqMgr;
    u8 m_bDeferredKill;
    u8 m_bStopped;
    u8 m_bSnfSeen;
    u8 m_bTrkAlive;
    u8 m_bUseBat;
    u8 m_bDirectTrack;
    u16 m_usPmmReportIntrvlMs, m_usPmmCorrTimeMs;
    ZrMeChanMgr* m_pChanMgr;
    ZrDspBase* m_psmDsp;
    alignas(8) u8 m_aDspStore[ZRME_SO_DSP_STORE];
    ZrMeasAidFilter* m_pAidFilter;
    ZrMeAsicLink* m_pChipCtx;
    ZrMeAcqMgr* m_pAcqMgr;
    ZrMeSoCont* m_pSoCont;
    u8 m_bRegistered;

    // The acquisition manager's values this object reads (set by the manager).
    bool m_bFirstFix = false;
    u8 m_ucMsecStatus = 0;
    u32 m_ulNowTargetLms = 0;
    bool m_abReacqLimit[3] = {false, false, false};
    bool m_bFastReacq = false;
    bool m_bHoldActive = false;
    bool m_bOkToMove = true;
    bool m_bMoveRequested = false;
    bool m_bGroupPhaseSet = false;
    bool m_bQzssFlag = false;        // the manager's QZSS flag
    bool m_bFreqTight = false;       // the assisted manager knows the frequency tightly
    u32 m_ulPlatformFlags = 0;       // the manager's platform flags
    u16 m_usMeasPeriodMs = 1000;     // the manager's measurement period
    u16 m_usLimitedPeriodMs = 1000;  // and its limited period
    double m_dCwDoppler = 0.0;
    double m_dCwStart = 0.0;
    double m_dCwStart2 = 0.0;
    u32 m_ulCwLevel = 0;
    bool m_bCwFlag = false;
    ZrMeDspMeas m_otAcqMgrMeas;
    ZrMeDspMeas m_otCwMeas;
    u32 m_ulCwReports = 0;
    u32 m_ulBitAidWords = 0;  // bit-aid words handed to the tracking object

  private:
    bool WindowFlag(u32 flag);
    // Signed index handed to the DSP objects: negated for a partner.
    s8 DspIdx(bool bit2d) const;
    // The shared strength test: a latest measurement at or below -144 dBm, not SBAS.
    bool IsWeak();
    // Moves to a channel of the class mask when one is free; false when none came.
    bool TryMove(u32 mask);
    s16 LastLowChannel() const;
    bool HighClassNonEmpty() const;
    u8* FactKillSent();
    // The construction protocol of the leaves: drain, then build in the storage.
    bool CanBuild();
    template <class T, class... A>
    void Build(A... a) {
        DrainQueue();
        if (!CanBuild()) return;
        m_psmDsp = new (m_aDspStore) T(a...);
    }
    void DestroyDsp();
    void Stop();
    void Tran(ZrHsmState s) { TranDyn(PassState(s, false)); }
    // Shared handlers of several states.
    static bool ClockEventDrill(ZrMeSrchObj* so, u8 mask, bool bit6);
    static bool Settled(ZrMeSrchObj* so, const ZrHsmEvent* e, bool drill, u32 bits, ZrHsmState self);
    static ZrHsmPseudoState CcrLeaf(ZrHsm* me, const ZrHsmEvent* e, const char* name, u32 kind,
                                    ZrHsmState parent);
    static ZrHsmPseudoState BinLeaf(ZrHsm* me, const ZrHsmEvent* e, const char* name, u32 mode);
    void BitOrStrength(bool hacqElse);
    void TrackOrWait();
};
