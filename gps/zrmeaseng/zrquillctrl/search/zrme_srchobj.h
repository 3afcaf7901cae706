// Search object of one busy chip channel: owns the channel's signal-processing object,
// walks its strategy lists and answers the signal-processing objects' questions about the
// search (target time, first fix, moves, CW test values).
//
// Ground rules
// - Main thread only; lives in a slot of the search-object container and never allocates.
//   Exactly one signal-processing object lives in m_aDspStore at a time.
// - Events come by post into its 4-event queue (DSP objects, itself, the acquisition
//   manager) or by dispatch through the event router.
// - Programming errors (tracking mode above 2, a second partner channel) are fatal
//   assertions; a missing router or DSP object is logged and the operation does nothing.
//
// The strategy states and the acquisition manager's side are still to come: the queries
// into the acquisition, channel and group managers answer from the values held here,
// which the acquisition manager sets.
#pragma once

#include "zr_types.h"
#include "zrdsp_cw.h"
#include "zrhsm.h"
#include "zrme_evt_router.h"
#include "zrme_meas.h"
#include "zrme_measaidfilter.h"

class ZrMeChanMgr;
class ZrMeAcqMgr;
class ZrMeSoCont;

enum {
    ZRME_SO_LIST = 8,
    ZRME_SO_PRIORITY_BASE = 24,
    ZRME_SO_QUEUE = 4,
    ZRME_SO_LOG_CODE = 119,
};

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
    // Strategy choice: the id of the next state ("WaitHereToBeKilled" is 0).
    virtual void StartSearch() { m_ucSrchListIdx = 0; }
    virtual u32 NextSearchState();
    virtual u32 NextReacqState(bool rewind, bool direct);
    virtual bool HasWindowDoppler();
    virtual bool HasWindowCode();
    virtual bool IsForbiddenDrill(u32 id);
    virtual bool IsForbiddenReacq(u32 id);
    virtual bool IsForbiddenDrillInTunnel(u32 id);
    virtual bool IsForbiddenReacqInTunnel(u32 id);
    virtual void SetChannel(s16 ch) { m_sChan = ch; }
    virtual void DeferKill();
    virtual bool IsTrackBarred() { return m_bToAcqMgr ? true : IsHoldActive(); }
    virtual bool IsHoldActive() { return m_bHoldActive; }
    virtual void DrainQueue();
    virtual u32 GetAwgPwr();

    // Services for the DSP objects.
    virtual bool IsFirstFix() { return m_bFirstFix; }
    virtual u8 GetMsecStatus() { return m_ucMsecStatus; }
    virtual u32 GetTargetTimeLms() { return m_ulNowTargetLms; }
    virtual bool IsItOkToMove() { return m_bOkToMove; }
    // A DSP object asked to move its measurement epochs.
    virtual void SetMoveRequest() { m_bMoveRequested = true; }
    virtual void SetAcqMgrDspMeas(const ZrMeDspMeas& m) { m_otAcqMgrMeas = m; }
    // The factory CW test's tone: Doppler, start time in two parts, level, program flag.
    virtual void GetCwTestValues(double* doppler, double* start, double* start2, u32* level, bool* flag);
    virtual void ReportCwDspMeas(const ZrMeDspMeas& m) { m_otCwMeas = m; }
    bool AllowLssRetry();
    bool IsVlssEnabled() { return m_pAidFilter->IsVlssEnabled(); }
    bool IsReacqLimited() const { return m_abReacqLimit[0]; }
    // The group manager's phase-set flag (held here until the group manager sets it).
    virtual bool GetGroupFlag() { return m_bGroupPhaseSet; }

    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent* e);
    // Holds the object until its strategy states run.
    static ZrHsmPseudoState Idle(ZrHsm* me, const ZrHsmEvent* e);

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
    alignas(8) u8
        m_aDspStore[sizeof(ZrDspCW) > sizeof(ZrDspWait4Kill) ? sizeof(ZrDspCW) : sizeof(ZrDspWait4Kill)];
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
    double m_dCwDoppler = 0.0;
    double m_dCwStart = 0.0;
    double m_dCwStart2 = 0.0;
    u32 m_ulCwLevel = 0;
    bool m_bCwFlag = false;
    ZrMeDspMeas m_otAcqMgrMeas;
    ZrMeDspMeas m_otCwMeas;
    u32 m_ulBitAidWords = 0;  // bit-aid words handed to the tracking object

  private:
    bool WindowFlag(u32 flag);
};
