// The request manager of the position engine: the active object "pesmRqRtr" that decides
// when the measurement engine runs, keeps the requests that wait for the chip on a pending
// stack, moves them into the request bag once measurements flow, and runs every
// measurement epoch for the bag.
//
// Ground rules
// - Main thread only. Entry operations dispatch into the machine and return after it has
//   handled the event; timer events and events posted to itself come at the next pump turn.
// - The chip and the rest of the position engine are reached through the owner interface
//   (ZrReqSmOwner); without an owner the machine runs but turns nothing on.
// - Nothing allocates: requests belong to the engine and are released here or by the bag.
#pragma once

#include "zrengine.h"
#include "zrhsm.h"
#include "zrmepeif_types.h"
#include "zrpe_healthrec.h"
#include "zrpe_reqbag.h"
#include "zrutl_set.h"
#include "asstmgr/zrpe_bitaidmgr.h"
#include "poscomp/zrpe_pmm.h"

class ZrRequest;
class ZrPeMsmtMgr;
class ZrPeTimeManager;
class ZrPeAsstMgr;
class ZrPeRangeAidGen;
class ZrSettings;
class ZrNvMem;

// Signals of the machine.
enum {
    US2PE_START_REQUEST = 7,
    US2PE_STOP_REQUEST = 8,
    US2PE_STOP_ALL_REQUESTS = 9,
    US2PE_ASSTDATA = 10,
    ME2PE_ME_IS_ON = 12,
    ME2PE_ME_IS_OFF = 13,
    ME2PE_NEW_MEAS = 14,
    PE2PE_WAIT_FOR_USER_TIMEOUT = 15,
    PE2PE_USER_TIMER_REQUEST = 16,
    PE2PE_WARM_STANDBY_TIMEOUT1 = 17,
    PE2PE_WARM_STANDBY_TIMEOUT2 = 18,
    PE2PE_WATCHDOG = 20,
    PE2PE_POST_ENTRY_EVENT = 21,
    PE2PE_ME_DISABLED_NO_MEAS = 22,
    PE2PE_TIME_TO_WRITE_NVMEM = 23,
    PE2PE_COMMUNICATION_BREAKDOWN = 24,
    PE2PE_XEV_REFRESH = 25,
    US2PE_ASST_EXTSENS_DATA = 31,
};

// What the machine asks of the chip-control API and of the position-engine object that
// owns it. The chip operations carry the chip-control API's names.
class ZrReqSmOwner {
  public:
    virtual ~ZrReqSmOwner() {}
    virtual void TurnAsicOn() = 0;
    virtual void AsicToStandby() = 0;
    virtual void SetRefClockParams(u32 hz, u32 ppbA, u32 ppbB) {}
    virtual void SetRfType(u32 type) {}
    virtual void SetRfAtt(u32 attenuation) {}
    virtual void SetPadNum(u8 pad) {}
    virtual void SetCntInClockParams(u32 hz, u16 ppb, u16 third) {}
    virtual void EnableHahmMode(u8 on) {}
    virtual void EnableLowPowerExt(u8 on) {}
    virtual void armSYNCIN(u8 arm) {}
    virtual void MeasureRefTime() {}
    virtual void CWTest(u32 start, u32 end, u32 step, u32 acqTime, u8 band, u8 valid) {}
    virtual void GotCntinReq() {}
    virtual void SetDeathCause(u32 cause) {}
    // An empty measurement epoch made by the machine (ME-disabled mode, first turn).
    virtual void SetEmptyMeasurement(u32 timeTagMs) {}
    virtual void WriteNvMem() {}
    // Bytes read from the long-term orbit file.
    virtual u32 ReadXev() { return 0; }
    virtual void KfInitialize() {}
    // The first time assistance while no time was known: re-read the stored files.
    virtual void TimeFirstKnown() {}
    // Aiding handed to the chip after the epochs.
    virtual void SetSignalAiding(const ZrMeSigAid& aid) {}
    virtual void SetSatAiding(const ZrSatAidSet& set) {}
    virtual void SetOscOffsAiding(u32 lms, f64 offset, f64 unc) {}
    virtual void SetPpsAiding(bool enable, f64 fixLms, f64 phaseMs, f64 periodMs) {}
    virtual void Set1HzPhaseMs(f64 phaseMs) {}
    virtual void DataBurstCtrl(u8 on, u8 a, u8 b) {}
    virtual void SetPowerState(u32 state) {}
    // The host's PPS callback, once per epoch while PPS output is on.
    virtual void CallPpsHook() {}
};

// The objects the machine works with; null members are absent.
struct ZrReqSmLinks {
    ZrHsmEventPump* pump;
    ZrReqSmOwner* owner;
    ZrSettings* settings;
    ZrPeTimeManager* time;
    ZrPeAsstMgr* asst;
    ZrPeKF* kf;
    ZrPeRangeAidGen* rangeAid;
    ZrPeMsmtMgr* msmt;
    ZrPe_FixStatus* fix;
    ZrNvMem* nvmem;
};

enum { ZRREQSM_PENDING = 6, ZRREQSM_SBAS_TRACKS = 3 };

// One measurement of an epoch as the request handlers read it. acc (may be null) is the
// satellite's smoothed sub-millisecond range, carried forward with this measurement.
void zrpe_hdlr_meas_from(const ZrMeSigMeas& g, u32 lms, ZrPeAccRng* acc, ZrPeHdlrMeas* out);

// One SBAS satellite's worth-a-channel state: 0 idle, 1 verify, 2 probation, 3 track,
// 4 disabled.
struct ZrReqSmSbasRec {
    u8 svId;  // 0 = free
    f32 lastSep;
    s32 state;
    u32 verifyStartLms;
    u32 verifyEndLms;
    u32 msgCount0;
    u32 probationEndLms;
    u32 trackEndLms;
};

// What the SBAS machine asks of the WAAS manager.
class ZrReqSmWaasView {
  public:
    virtual ~ZrReqSmWaasView() {}
    virtual u32 GetMsgCount(u32 svId) = 0;
    virtual bool IsMsg0Received(u32 svId) = 0;
    // False when the manager holds no record of the satellite.
    virtual bool GetSbasSat(u32 svId, u8* ura) = 0;
    // Seconds of navigation data left, 0 when expired.
    virtual u32 GetEphTimeLeft(u32 svId) = 0;
};

// Assistance kinds held in ZrReqSmInput::kinds.
enum {
    ZRASST_ALM = 1,
    ZRASST_EPH = 2,
    ZRASST_IONO = 3,
    ZRASST_UTC = 4,
    ZRASST_ACQ = 5,
    ZRASST_POS = 6,
    ZRASST_TIME = 7,
    ZRASST_REFCLK = 8,
    ZRASST_FIXSTATUS = 9,
    ZRASST_REPORT_STATUS = 12,
};

struct ZrReqSmRefClk {
    s32 offsetPpb;
    s16 uncertaintyPpb;
    u32 words[2];
    u32 ageSec;
};

class ZrReqSmInput {
  public:
    ZrReqSmInput();
    ZrReqSmInput(const ZrReqSmInput& other) { *this = other; }
    // Copies every field, request pointers included.
    ZrReqSmInput& operator=(const ZrReqSmInput& other);
    // Copies everything but the request pointers, which are nulled (the count is copied).
    void CopyWithoutRequests(const ZrReqSmInput& other);

    // Appends; false when six requests are held already.
    bool PushRequest(ZrRequest* r);
    // The most recently pushed request, or null when the stack is empty.
    ZrRequest* PopRequest();

    ZrUtlSet96 kinds;
    ZrAsstAlm alm;
    ZrUtlSet96 almSats;
    ZrAsstEph eph;
    ZrUtlSet96 ephSats;
    ZrAsstIono iono;
    ZrAsstUtc utc;
    ZrAsstAcq acq;
    u32 acqLms;
    ZrAsstPos pos;
    s32 posWord;
    ZrAsstTime time;
    s32 timeUncMs;
    u32 timeLms;
    ZrReqSmRefClk refClk;
    ZrPeFixRecord fix;
    u32 fixLms;
    s16 pendingCount;
    ZrRequest* pending[ZRREQSM_PENDING];

  private:
    void CopyFields(const ZrReqSmInput& other);
};

// The highest-elevation selection of one aiding update, kept for its log lines.
struct ZrReqSmElevSelection {
    enum { kConsidered = 0, kSelected = 1, kRemoved = 2, kUnhealthy = 3, kDisabled = 4, kGroups = 5 };
    ZrReqSmElevSelection();
    u8 count;
    u8 ids[36];
    s8 elevations[36];
    ZrUtlSet96 groups[kGroups];
};

class ZrReqSm : public ZrHsmActive {
  public:
    enum { kPriority = 49, kQueue = 32 };

    ZrReqSm();
    ~ZrReqSm() override;
    // Links the machine to the engine's objects and registers it with the event pump.
    void Attach(const ZrReqSmLinks& links);
    // The satellites' time-of-week slots the measurement handlers feed and read; given
    // before Attach.
    void SetLts(LtsMgr* l) { lts = l; }

    // Admission onto the pending stack: status 0, 2 refused, 3 stack full (then done and
    // released); an admitted request is dispatched as US2PE_START_REQUEST.
    void StartRequest(ZrRequest* r);
    // A pending request is released; an active one ends.
    void StopRequest(ZrRequest* r);
    void StopAllRequests(bool writeNv);
    void CommunicationBreakdown() { Signal(PE2PE_COMMUNICATION_BREAKDOWN, 0); }
    void NewMeas(u8 mode) { Signal(ME2PE_NEW_MEAS, mode); }
    // Given before NewMeas: the measurement engine's power state of that set (12-15).
    void SetMePowerState(u8 state) { mePowerState = state; }
    void AsicIsOn() { Signal(ME2PE_ME_IS_ON, 0); }
    void AsicIsOff() { Signal(ME2PE_ME_IS_OFF, 0); }
    bool IsFactoryTestActive() const { return bag.IsKindActive(ZR_REQ_FACTORY_TEST); }
    // Moves the pending requests into the bag, newest first.
    void ActivatePending();
    // Pending requests: done callback and release, no status callback.
    void DropPending();
    void RemovePending(ZrRequest* r);
    void UpdateWaitForUserTimer();
    void ArmUserTimer();
    void StartWarmStandby();
    // The machine's state by name ("idle", "standby", "processing", "wait4me", "wait4nullme").
    const char* StateName() const;
    bool InIdle() const { return const_cast<ZrReqSm*>(this)->IsIn(&ZrReqSm::Idle); }
    bool IsMeDisabled() const { return meDisabled; }
    void SetMeDisabled(bool on) { meDisabled = on; }
    // A point of the chip's frequency scan (last: the scan's summary), for the handlers.
    void SetFrqScanResult(u16 svId, u8 final, f64 power, f64 frequency, f64 spread) {
        bag.SetFrqScanResult(svId, final, power, frequency, spread);
    }
    // The satellite id that names the band of the running frequency scan: GPS L1 (21, the
    // id the chip's test channels run on) or the GLONASS centre channel (59, 1602 MHz).
    u16 ScanSvId() const { return scanSvId; }

    void SetAsstEph(const ZrAsstEph* e);
    void SetAsstAlm(const ZrAsstAlm* a);
    void SetAsstIono(const ZrAsstIono* i);
    void SetAsstUtc(const ZrAsstUtc* u);
    void SetAsstAcq(const ZrAsstAcq* a);
    void SetAsstPos(const ZrAsstPos* p, s32 word);
    void SetAsstTime(const ZrAsstTime* t, s32 uncMs);
    void SetAsstRefClkUnc(const ZrReqSmRefClk& r);
    // A CNTIN query's result (status, offset as a fraction, uncertainty in ppb); kept as the
    // last result until the oscillator and the request handlers take it.
    void SetCntinMeas(s32 status, f64 offset, f64 uncertaintyPpb);
    // A fix status from the host: to the handlers and the host at once, applied as position
    // and time when the machine next applies with time. False for null.
    bool SetFixStatus(const ZrPe_FixStatus* f, s32 x);
    // Applies what is pending; the managers that would use it are not in yet.
    void ApplyAssistance(bool withTime);

    // Pass-through operations.
    void EnableLowPower(u8 on) { pmm.EnableLowPower(on); }
    void SetSyncinPulseTime(const void* record, u32 direction) { bag.SetSyncinPulseTime(record, direction); }
    // Nothing of the records is kept here; dead reckoning took them.
    bool SetAsstExtSensData(const void*) { return true; }
    void SetSubFrameMeas(const ZrMeGpsSubframe* sf);
    // Enable, offset (us) and width; pending aiding is sent once data bursts run.
    void SetPpsSettings(u8 enable, s32 offsetUs, u32 width);
    void SetPpsPlatformTime(const ZrPePpsPlatformTime* t);

    // Per-epoch aiding and logs (zrpe_reqsm_epoch.cc).
    // The oscillator's value to the chip when its stamp changed, or always when forced.
    void SendOscAiding(bool force);
    void UpdateAiding(u32 t, const ZrUtlSet96& detected, const ZrPe_FixStatus* f, bool updateSigAid);
    void BuildSignalAid(const ZrUtlSet96& detected);
    void UpdateSatAid(u32 t, const ZrPe_FixStatus* f);
    void BuildInitialDopplerAid();
    // The satellites the chip's channels are given when it has fewer than satellites.
    void SelectHighestElev(ZrUtlSet96* selected);
    bool SbasAidReady();
    // A group of the selection as "{ G05:67 R02:40}", highest first; "{}" for an unknown group.
    void FormatSatList(const ZrReqSmElevSelection& sel, int group, char* out, u32 size) const;
    void UpdateOscOffsetAid();
    void FactoryTestOscUpdate();
    void ReportAsstStatus();
    void LogAsstSummary(const ZrPe_FixStatus* f, u32 code);
    void LogAidQuality(u8 code);
    // The range-aid generator's aid in the chip's record.
    void CopySatAid(ZrSatAidSet* out) const;

    // The host's fix-status call after every epoch.
    void SetCallbacks(ZrEngineCallbacks* cb) { m_callbacks = cb; }

    ZrReqSmInput& GetInput() { return input; }
    void SaveInput(ZrReqSmInput& copy) const { copy.CopyWithoutRequests(input); }
    // Takes the copy back and re-activates its requests and re-applies its assistance.
    void RestoreInput(const ZrReqSmInput& copy);
    ZrPeReqBag& Bag() { return bag; }
    const ZrPeReqBag& Bag() const { return bag; }
    bool IsIdle() const { return bag.IsEmpty() && input.pendingCount == 0; }
    bool TimersKeepOn() const {
        return waitForUserTimer.Mode() || warmStandbyTimer1.Mode() || warmStandbyTimer2.Mode();
    }

    // Whether an SBAS satellite (33-51) is worth aiding now.
    bool SbasStateMachine(u32 svId);
    bool SbasCheckDisabled(ZrReqSmSbasRec& r, ZrReqSmWaasView* waas);
    void SetSbasSources(ZrPeMsmtMgr* msmt, ZrReqSmWaasView* waas) {
        sbasMsmt = msmt;
        sbasWaas = waas;
    }

    u8 needRestart;
    u8 burstPpsSent;
    ZrReqSmSbasRec sbasTrack[ZRREQSM_SBAS_TRACKS];
    ZrPeMsmtMgr* sbasMsmt;
    ZrReqSmWaasView* sbasWaas;
    // The last CNTIN result and how many came.
    s32 cntinStatus;
    f64 cntinOffset;
    f64 cntinUncPpb;
    u32 cntinResults;

    ZrHsmTimer waitForUserTimer, warmStandbyTimer1, warmStandbyTimer2, postEntryTimer, meTimer, userTimer,
        watchdogTimer, xevRefreshTimer, nvWriteTimer;
    ZrPeHealthRec health;
    ZrRequest* stopReq;
    u32 dispatchCount;
    u32 nullMeStartMs;
    u8 meDisabled;
    u16 scanSvId = 21;
    u8 firstFixNvWritten;
    u8 acqAsstApplied;
    // Epochs handled (the chip's and the machine's own) since construction.
    u32 epochs;

    ZrReqSmElevSelection elevSel;
    ZrPePmm pmm;
    // Per satellite the smoothed sub-millisecond range the measurement reports carry.
    ZrPeAccRng accRng[70];
    LtsMgr* lts = nullptr;
    u8 pmmFlags = 0;  // measurement flags of the last epoch
    // The power state the measurement engine reported with the last measurement set.
    u8 mePowerState = ZrPePmm::kFullPower;
    ZrMeSigAid sbasSigAid, qzssSigAid, sigAid, almSearchList, farSigAid;
    ZrSatAidSet idopAidSet, farAidSet;
    ZrUtlSet96 kfWanted, resetOrReacq, sbasExcluded, sbasExcludedSent;
    // Far start: 1 a valid fix was seen, 2 restart pending, 3 start-up wait over, 4 given up.
    ZrUtlSet96 farFlags;
    u8 underground;
    u32 farStartLms;
    s32 farLastStartLms;
    u32 farRefLms;
    ZrUtlSet96 undergroundSet, farSearched;
    u32 powerState;
    u8 idopReordered;
    // PPS aiding.
    s32 ppsOffsetUs;
    u8 ppsEnabled, ppsPending, ppsPhaseKnown;
    f64 ppsPhaseMs;
    u8 dataBurstSent;
    ZrPePpsPlatformTime ppsPlatformTime;
    // Oscillator aiding.
    s32 oscAidCount;
    f64 oscAidSum;
    u32 oscAidLms;
    // Aiding sent to the chip since construction.
    u32 sigAidSent, satAidSent, oscAidSent, ppsAidSent;

  private:
    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Idle(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Standby(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState On(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Processing(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Wait4Me(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Wait4NullMe(ZrHsm* me, const ZrHsmEvent* e);
    // What wait4me and wait4nullme share; true when handled.
    bool WaitCommon(const ZrHsmEvent* e);
    void Signal(u8 signal, u8 parameter);
    void ConfigureChip();
    void StartMeasuring();
    // One epoch; false when the epoch sent the machine to standby.
    bool Epoch(u8 mode, bool processing);
    void ProcessEpoch(u8 mode);
    void ArmWatchdog();
    u32 NowLms() const;
    bool HasPendingKind(u32 kind) const;

    ZrReqSmLinks m_links;
    ZrEngineCallbacks* m_callbacks = nullptr;
    ZrHsmEvent m_queueStorage[kQueue];
    ZrReqSmInput input;
    ZrPeReqBag bag;
};
