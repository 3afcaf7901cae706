// Acquisition manager: the active object at the centre of the measurement engine. It owns
// the chip link (sender, router, link handle), the event router, the bring-up, sync-in,
// assisted and blind machines, the power-mode manager and the channel manager. Its own
// machine says whether the chip is off (coming up), running at full power, duty-cycled or
// going to standby; the chip's heartbeat drives the epochs and the watchdog.
//
// Ground rules
// - The engine's one thread: the chip-control object posts into its queue, the packet
//   router dispatches chip packets into it synchronously, the pump runs it at priority 48.
// - Nothing the chip sends ends the engine by assertion: packets too short for their key
//   and keys it has no use for are counted and dropped. A silent chip ends the engine
//   through the watchdog (communication breakdown); a chip of the wrong type through the
//   mismatch stop.
#pragma once

#include "zr_types.h"
#include "zrhsm.h"
#include "zrme_acqmgr_asicinit.h"
#include "zrme_acqmgr_asst.h"
#include "zrme_acqmgr_blnd.h"
#include "zrme_acqmgr_syncin.h"
#include "zrme_chanmgr.h"
#include "zrme_evt_router.h"
#include "zrme_groupmgr.h"
#include "zrme_linkstats.h"
#include "zrme_meif.h"
#include "zrme_measaidfilter.h"
#include "zrme_peif.h"
#include "zrme_pkt_rtr.h"
#include "zrme_pmm.h"
#include "zrme_pckt_sender.h"
#include "zrme_so_cont.h"

class ZrMeAcqMgr;

// The CW factory test: the sweep (frequency ratios), its settings, the channels and search
// objects in use and the best valid result so far.
struct ZrMeCwTest {
    enum { SV = 21 };
    double m_dStart = 0.0, m_dEnd = 0.0, m_dStep = 0.0, m_dCurr = 0.0;
    u32 m_ulDwell = 0;
    u8 m_bGps = 1;
    u8 m_bReportEach = 0;
    u32 m_ulCount = 0;
    float m_fBestSs = -1e6f;
    double m_dBestDoppler = 0.0, m_dBestUnc = 0.0;
    ZrUtlSet96 m_otChans;                // every channel of the test's pairs
    ZrUtlSet96 m_otSos;                  // the test's search objects
    s16 m_asPartner[ZRME_MAX_CHANNELS];  // the other channel of a search object's pair
};

// Bit aiding from the position engine: the predicted navigation words of one satellite.
struct ZrMeBitAid {
    enum { MAX_WORDS = 16 };
    u8 m_ucNumWords;  // words used in m_aulWords
    u16 m_usSvId;
    u32 m_aulWords[MAX_WORDS];
};

// What the aid filter reports back: clock events and user-dynamics changes to the
// manager, word and signal-strength statistics to the link statistics.
class ZrMeAcqAidListener : public ZrMeAidListener {
  public:
    explicit ZrMeAcqAidListener(ZrMeAcqMgr& mgr) : m_rMgr(mgr) {}
    void ClockEvents(u32 kind, const ZrUtlSet96& events) override;
    void UserDynamicsChange(u32 kind, u32 value) override;
    void WordStats(bool ok, u32 count) override;
    void SsUpdate(float ss, u8 chan, u16 sv) override;

  private:
    ZrMeAcqMgr& m_rMgr;
};

// The time (s) at which the high-speed counter read `latched`, latched by a heartbeat that
// came at `sec` (s), the counter counting once a `period` (s) from the chip's time origin:
// within one count of `sec`. A count that does not fit the time (another origin, a bad
// period) leaves `sec` as it is.
double zrme_time_of_latched_count(double sec, u32 latched, double period);

class ZrMeAcqMgr : public ZrHsmActive, public ZrMeAsicInitHost {
  public:
    enum { QUEUE = 38, MAX_CHUNK = 268, FIRST_FIX_MS = 60000 };

    ZrMeAcqMgr(u32 logCode, u8 priority, ZrMePosEngIf* pe, ZrMeAsicCfg& cfg, ZrHsmEventPump& pump,
               ZrMeGroupMgr& group, ZrMeasAidFilter* aid, u16 periodMs, u32 psf);
    ~ZrMeAcqMgr() override;

    // Chip bytes, at most 268 at a time.
    void OnAsicData(const u8* bytes, u32 n);
    void Post(u8 signal, u8 parameter = 0);

    // Chip-control operations.
    void SetPpsAiding(bool enable, double timeMs, double offsetMs, double periodMs);
    void SetMeasPeriod(u16 ms);
    // The CW factory test over start..end Hz in steps, each tone for the dwell level.
    void CWTest(u32 startHz, u32 endHz, u32 stepHz, u32 dwell, u8 gps, u8 reportEach);
    const ZrMeCwTest& CwTest() const { return m_otCw; }
    void SetPeriodCorrection(s16 ms) { m_sPeriodCorrMs = ms; }
    void SetSignalAiding(const ZrMeSigAid* aid);
    // Hands the record to the tracking search object of its SV in the assisted or blind
    // pool; dropped when none tracks it. False when dropped.
    bool SetBitAiding(const ZrMeBitAid& rec);
    // Data-burst mode of the chips that have it: the state and its two settings are kept
    // for the search machinery; the chip gets no command for it.
    void DataBurstCtrl(u8 on, u32 a, u32 b) {
        m_ucDataBurst = on;
        m_aulDataBurst[0] = a;
        m_aulDataBurst[1] = b;
    }
    u8 DataBurst() const { return m_ucDataBurst; }
    u32 DataBurstSetting(u32 i) const { return i < 2 ? m_aulDataBurst[i] : 0; }
    // Writes the RTC record the chip keeps across power-off: the GPS time (two words) that
    // held at chip time rtcMs, in the chip's RTC scale, sealed, or marked invalid.
    void SetNvmem(u32 rtcMs, u32 word0, u32 word1, u8 flags, bool invalid);
    bool IsFirstFix() const { return m_bFirstFixPhase && m_ulFirstFixMs < FIRST_FIX_MS; }
    // The first-fix status answer: true during the first-fix phase, then until 60 s after
    // it was first asked.
    bool FirstFixStatus();
    // The frequency counts as tightly known in the assisted states "fcFRESH", "fc50", "fc100"
    // and "fc50factory".
    bool IsFreqTight();
    bool IsHoldActive() const { return !m_otHoldSet.IsEmpty(); }
    // Satellites a binning search found (at most 24, each once): id and Doppler (ppb).
    enum { DETECTED_SVS = 24 };
    void AddDetectedSv(u8 sv, s16 dopplerPpb);
    u32 DetectedSvs() const { return m_ulDetectedSvs; }
    u8 DetectedSv(u32 i) const { return i < m_ulDetectedSvs ? m_aucDetectedSv[i] : 0; }
    s16 DetectedDoppler(u32 i) const { return i < m_ulDetectedSvs ? m_asDetectedDop[i] : 0; }
    void ClearFirstFix();
    void ComputePwrMeas(ZrMeasHeader& h);
    void ProcessHeartbeat();
    void RequestInterval(u16 ms);
    void PrintStats();

    // Aiding distribution and the search objects' reports.
    void DistributeAiding();
    void OnEnergyFound(u32 idx);
    void OnExhausted(u32 idx);
    void OnStopped(u32 idx);
    void SendDeferredEvents(u8 param);
    void AltScanCheck();
    void LogQueues();
    // Broadcasts: every assisted then every blind search object; the assisted ones
    // without, or with, a GLONASS SV.
    void Broadcast(const ZrHsmEvent& e);
    void BroadcastNonGlonass(const ZrHsmEvent& e);
    void BroadcastGlonass(const ZrHsmEvent& e);
    // Channel-set queries over a set of search-object indices.
    ZrUtlSet96 IdxMeetingSvs(const ZrUtlSet96& idx, const ZrUtlSet96& svs);
    ZrUtlSet96 TrackingSvs(const ZrUtlSet96& idx);
    ZrUtlSet96 NotToAcqMgrSvs(const ZrUtlSet96& idx);
    void TrackingByGroup(const ZrUtlSet96& idx, ZrUtlSet96 out[4]);
    bool NoGroupTracking();
    bool ChanAvailParam() const { return false; }
    bool IsQzssAided() const { return m_bQzssAided != 0; }
    bool IsAsstIn(ZrHsmState state) { return m_otAcqMgrAsst.IsIn(state); }
    void UpdateChannelCount() { m_otChanMgr.UpdateNumChannels(m_rCfg); }
    void DispatchChannelAvail();
    void DispatchChannelSbasLow(u32 arg);
    void TrackingModeBroadcast(bool powerSave);
    void OkToSearchAgain();
    u32 GetTargetTimeLms();
    void SetAltScanMeas(const ZrMeDspMeas& m) { m_otAltScanMeas = m; }
    u8 FastReacq() const { return m_bFastReacq; }
    // Search strategies' inputs: the limited period (the correlation time handed to
    // power-managed tracking), the platform flags and whether the chip is still starting.
    u16 LimitedPeriodMs() const { return m_usMeasPeriodMs < 2000 ? m_usMeasPeriodMs : 1000; }
    u32 PsfBits() const { return m_ulPsfBits; }
    bool IsStartUp() const { return m_otAcqMgrAsst.m_bScanBlocked != 0; }
    ZrMeasAidFilter* AidFilter() { return m_pAid; }
    ZrMeAsicCfg& Cfg() { return m_rCfg; }
    ZrMeAcqMgrBlnd& Blnd() { return m_otAcqMgrBlnd; }

    // ZrMeAsicInitHost
    ZrHsmActive* Owner() override { return this; }
    u32 HeartbeatIntervalMs() override { return m_usHbIntervalMs; }
    u32 HeartbeatDividerMs() override { return m_usHbDividerMs; }
    void SetHeartbeatDividerMs(u32 ms) override { m_usHbDividerMs = (u16)ms; }
    bool CaptureSuppressed() override { return m_bSyncInBusy != 0; }
    void OnChanSetsFromMasks() override { m_otChanMgr.UpdateNumChannels(m_rCfg); }
    void OnBringupPacket() override { LogRegDump(); }
    void OnRadioDone() override {}

    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Off(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState AcqReady(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState FullPower(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState PowerSave(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState WaitToStartPowerSave(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState SteadyPowerSave(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState WaitToStopPowerSave(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Standby(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Test(ZrHsm* me, const ZrHsmEvent* e);

    ZrMeEvtRouter& Router() { return m_evtRtr; }
    ZrMeAsicLink& Link() { return m_otLink; }
    ZrMeLinkStats& Stats() { return m_otStats; }
    ZrMeChanMgr& ChanMgr() { return m_otChanMgr; }
    ZrMeAcqMgrAsicInit& AsicInit() { return m_otAsicInitSm; }
    ZrMeAcqMgrSyncIn& SyncIn() { return m_otSyncInSm; }
    ZrMeAcqMgrAsst& Asst() { return m_otAcqMgrAsst; }
    ZrMePmm& Pmm() { return m_otPmm; }
    ZrMeSoCont& SoCont() { return m_otSoCont; }
    u32 DroppedInput() const { return m_ulDroppedInput; }
    u16 MeasPeriodMs() const { return m_usMeasPeriodMs; }
    u16 HbIntervalMs() const { return m_usHbIntervalMs; }
    u32 Epochs() const { return m_ulEpochs; }

    u8 m_bPowerSave;
    u8 m_bFirstFixPhase;
    u32 m_ulFirstFixLms;
    u8 m_bLowerThr;
    u32 m_ulAnalogIf;
    ZrUtlSet96 m_otHoldSet;
    ZrUtlSet96 m_otDeferredEvents;
    // Search-object indices of the assisted, blind and wait-to-kill pools; disjoint.
    ZrUtlSet96 m_otAsoSet;
    ZrUtlSet96 m_otBsoSet;
    ZrUtlSet96 m_otW2kSet;
    // Search-object indices already told to stop on a partner's request.
    ZrUtlSet96 m_otKillPendingSet;
    ZrUtlSet96 m_otBitNeededSet;  // SVs whose searches must synchronise to the data bits
    ZrUtlSet96 m_otDataBitsSet;   // SBAS SVs whose searches must deliver data bits
    ZrUtlSet96 m_otPowerSaveSvs;
    ZrUtlSet96 m_otFarSet;  // aided SVs whose aiding is far off
    // SVs waiting for a search object; no SV stands in both.
    ZrMeSvQueue m_otAsstQueue;
    ZrMeSvQueue m_otBlndQueue;
    // Kept for the assisted machine.
    ZrMeSvQueue m_otPairQueue;
    ZrMeSvQueue m_otFurtherQueue;
    ZrMeDspMeas m_otAltScanMeas;
    // The position engine's list, read at every distribution; null until the first one.
    const ZrMeSigAid* m_pSigAid;
    ZrMeSigAid m_otTestSigAid;  // the list as the factory test rewrites it
    u8 m_bNewSigAid;
    u8 m_bFastReacq;
    u8 m_bQzssAided;
    u8 m_bTestSignal;
    u8 m_ucTestSvId;

  private:
    friend class ZrMeAcqAidListener;
    void AcqReadyPacket();
    void OffPacket();
    void StandbyPacket();
    void EpochHeartbeat();
    void HandOn(const ZrHsmEvent* e) { m_otAsicInitSm.Dispatch(e); }
    void CommBreakdown(bool epochFirst);
    void AgcPoll();
    void LogAgc();
    void LogRegDump();
    void OnCapture450C();
    void OnCntinResult();
    void CntinDisable();
    void ProgramPps();
    void OnPpsCapture();
    void SendHeartbeatCmd(u16 phase);
    void Drop();
    // CW test: the next pair and its search object; a finished object's report; the end.
    bool CwStartPair();
    void CwTakeReport(u32 soIdx);
    void CwChannelFreed(u32 chan);
    void CwEnd();
    void HandleReport(const ZrHsmEvent* e);
    void ArmFastReacq();
    void CheckPools(bool end);
    void CloneTestSignal(ZrUtlSet96& W, ZrUtlSet96& A);
    ZrUtlSet96 PoolSvs(const ZrUtlSet96& pool);
    double ClockHz() const;
    double ChipTimeSec() const { return m_otStats.m_dLastHbSec; }

    ZrMePosEngIf* m_pPe;
    ZrMeAsicCfg& m_rCfg;
    ZrMeGroupMgr& m_rGroup;
    ZrMeasAidFilter* m_pAid;
    ZrMeEvtRouter m_evtRtr;
    ZrMeLinkStats m_otStats;
    ZrMeAsicPcktSender m_otSender;
    ZrMeAsicPktRtr m_otRouter;
    ZrMeAsicLink m_otLink;
    ZrMeAcqMgrAsst m_otAcqMgrAsst;
    ZrMeAcqMgrBlnd m_otAcqMgrBlnd;
    ZrMeAcqMgrAsicInit m_otAsicInitSm;
    ZrMeMeifParser m_otMeif;
    u8 m_bSyncInBusy;
    ZrMeAcqMgrSyncIn m_otSyncInSm;
    ZrMePmm m_otPmm;
    ZrMeChanMgr m_otChanMgr;
    ZrMeSoCont m_otSoCont;
    ZrMeAcqAidListener m_otAidListener;
    ZrHsmEvent m_aQueue[QUEUE];
    ZrHsmTimer m_otWatchdog;
    ZrHsmTimer m_otRefTimeTout;
    ZrHsmTimer m_otRefTimeRepeat;
    ZrHsmTimer m_otCntinTout;
    ZrHsmTimer m_otFastReacqTmr;

    // Heartbeat and epochs.
    u16 m_usMeasPeriodMs;
    u16 m_usHbIntervalMs;
    u16 m_usHbDividerMs;
    u16 m_usDecimCount;
    u16 m_usDecimRatio;
    u8 m_HeartBeatIntrvlChngPndng;
    u16 m_usPendingIntervalMs;
    u32 m_ulHbIgnoreUntilMs;
    u32 m_ulLastEpochLms;
    u32 m_ulLastTargetLms;
    s16 m_sPeriodCorrMs;
    u32 m_ulFirstFixMs;
    u8 m_ucAgcSkip;
    u8 m_ucHoldOff1;
    u8 m_ucHoldOff2;
    u8 m_bScanEnabledSent;
    bool m_bEpochHb;
    u32 m_ulEpochs;
    u32 m_ulPsfBits;
    u32 m_ulDetectedSvs = 0;
    u8 m_aucDetectedSv[DETECTED_SVS] = {};
    s16 m_asDetectedDop[DETECTED_SVS] = {};
    bool m_bFirstFixAsked = false;
    u32 m_ulFirstFixAskedLms = 0;
    u8 m_ucDataBurst = 0;
    u32 m_aulDataBurst[2] = {0, 0};

    // Captures.
    double m_dPpsPeriodMs;
    double m_dPpsNextMs;
    u8 m_ucPpsHoldoff;
    u8 m_bPpsLocked;
    double m_dRefHsMs;
    double m_dRefRtcMs;
    u8 m_bRefHeld;
    u8 m_bCntinPending;
    bool m_bCntinEnabled;
    bool m_bAgcWarned;

    ZrMeCwTest m_otCw;

    u32 m_ulParityChecked;
    u32 m_ulParityPassed;
    u32 m_ulDroppedInput;
};
