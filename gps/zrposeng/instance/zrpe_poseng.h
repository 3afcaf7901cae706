// The position-engine object: the one element of memory pool 7 that holds every component
// of the position side (assistance managers, time managers, filter, measurement manager,
// fix status, request state machine, NVRAM and reference-frequency managers) and creates
// the measurement engine. The engine API forwards to its plain operations; the measurement
// engine reports chip start and stop, measurements, navigation data and failures through
// its chip-side link.
//
// Ground rules
// - Main thread only; nothing allocates (the XEV reader lives on the stack for one read).
// - The death cause moves once from 0 to a non-zero value; the engine reads it at unload.
#pragma once

#include "asstmgr/zrpe_asstmgr.h"
#include "asstmgr/zrpe_cntinmgr.h"
#include "asstmgr/zrpe_ltsmgr.h"
#include "asstmgr/zrpe_rangeaidgen.h"
#include "asstmgr/zrpe_bitaidmgr.h"
#include "poscomp/zrpe_kf.h"
#include "poscomp/zrpe_satpos.h"
#include "zrengine.h"
#include "zrhsm.h"
#include "zrme_peif.h"
#include "zrnvmem.h"
#include "zrpe_fixstatus.h"
#include "zrpe_glntimemgr.h"
#include "zrpe_msmtmgr.h"
#include "zrpe_reqsm.h"
#include "zrpe_timemgr.h"

class ZrQuillCtrl;
class ZrPosEng;

// What the request state machine asks of the chip and of the position engine.
class ZrPeReqSmLink : public ZrReqSmOwner {
  public:
    explicit ZrPeReqSmLink(ZrPosEng& pe) : m_rPe(pe) {}
    void TurnAsicOn() override;
    void AsicToStandby() override;
    void SetRefClockParams(u32 hz, u32 ppbA, u32 ppbB) override;
    void SetRfType(u32 type) override;
    void SetRfAtt(u32 attenuation) override;
    void SetPadNum(u8 pad) override;
    void SetCntInClockParams(u32 hz, u16 ppb, u16 third) override;
    void EnableHahmMode(u8 on) override;
    void EnableLowPowerExt(u8 on) override;
    void armSYNCIN(u8 arm) override;
    void MeasureRefTime() override;
    void CWTest(u32 start, u32 end, u32 step, u32 acqTime, u8 band, u8 valid) override;
    void GotCntinReq() override;
    void SetDeathCause(u32 cause) override;
    void SetEmptyMeasurement(u32 timeTagMs) override;
    void WriteNvMem() override;
    u32 ReadXev() override;
    void KfInitialize() override;
    void TimeFirstKnown() override;
    void SetSignalAiding(const ZrMeSigAid& aid) override;
    void SetSatAiding(const ZrSatAidSet& set) override;
    void SetOscOffsAiding(u32 lms, f64 offset, f64 unc) override;
    void SetPpsAiding(bool enable, f64 fixLms, f64 phaseMs, f64 periodMs) override;
    void Set1HzPhaseMs(f64 phaseMs) override;
    void DataBurstCtrl(u8 on, u8 a, u8 b) override;
    void SetPowerState(u32 state) override;
    void CallPpsHook() override;

  private:
    ZrPosEng& m_rPe;
};

// What the measurement engine's chip side reports, handed on to the position engine.
class ZrPeMeLink : public ZrMePosEngIf {
  public:
    explicit ZrPeMeLink(ZrPosEng& pe) : m_rPe(pe) {}
    void SetSIGMeasuement(const ZrMeas& meas) override;
    void SetGpsSubframe(const ZrMeGpsSubframe& subframe) override;
    void SetSbasFrame(const ZrMeSbasFrame& frame) override;
    void SetGlnsString(const ZrMeGlnsString& string) override;
    void SetDataBits(const ZrMeDataBits& bits) override;
    void SetSvIdRanges(const u8* pairs) override;
    void SetChanCounts(u8 count, u8 countB) override;
    void SetAsicTimeRef(u32 pktTime, u32 low, u16 high, u8 nvByte, bool notBefore, double refMs,
                        double refCntSec, bool valid) override;
    void SendToAsic(const u8* data, s16 length) override;
    void AsicStopped() override;
    void CntinReport(u8 status, double ratio, u16 ppb) override;
    void PpsCaptureReport(double captureMs) override;
    void RefTimeCaptureReport(double highSpeedMs, double rtcMs) override;
    void SetEpochTime(const ZrMeEpochTime& epoch) override;
    void SyncInReport(u8 status, double timeMs) override;
    void StopCommBreakdown() override;
    void StopAsicMismatch() override;
    void CwTestReport(bool valid, u32 kind, float ss, double doppler, double dopplerUnc, bool last) override;

  private:
    ZrPosEng& m_rPe;
    u32 m_ulLastTargetLms = 0;
    // A measurement set came since the last epoch time.
    bool m_bSetSinceEpoch = false;
};

// The measurement manager as the time manager sees it.
class ZrPeTimeMsmtView : public ZrPeTimeMsmtIf {
  public:
    explicit ZrPeTimeMsmtView(ZrPeMsmtMgr& m) : m_rMsmt(m) {}
    bool InCurrentSet(int svId) const override;
    bool DecodedTime(int svId, double* seconds, uint32_t* lms) const override;
    void SetShortSleep(uint8_t) override {}

  private:
    ZrPeMsmtMgr& m_rMsmt;
};

class ZrPosEng : public ZrUtlPatchBase {
  public:
    enum {
        kDeathNone = 0,
        kDeathCommLost = 1,
        kDeathBadTime = 2,
        kDeathUserAbort = 3,
        kDeathChipMismatch = 4,
    };

    ZrPosEng(ZrEngine* engine, ZrSettings* settings, ZrHsmEventPump* pump, ZrEngineCallbacks* cb, u8 meFlag);
    ~ZrPosEng() override;
    // Tears the request machine down and destroys the measurement engine.
    void Destroy();

    void SetDeathCause(u32 cause);
    s32 StartRequest(ZrRequest* r);
    s32 StopRequest(ZrRequest* r);
    void StopAllRequests(bool immediate);
    void RefFreqStatus(const ZrRefFreqStatus* s);
    void EnablePowerSave(u8 on);
    void SetCpuUsage(s32 level) { cpuUsage = level; }
    s32 SetAsstTime(const ZrAsstTime* t, u32 uncMs);
    s32 SetAsstPos(const ZrAsstPos* p, u32 timeTag);
    s32 SetAsstEph(const ZrAsstEph* e);
    s32 SetAsstAlm(const ZrAsstAlm* a);
    s32 SetAsstIono(const ZrAsstIono* i);
    s32 SetAsstUtc(const ZrAsstUtc* u);
    s32 SetAsstAcq(const ZrAsstAcq* a);
    s32 SetSyncinPulseTime(const ZrPulseTimeGps* p, u32 direction);
    s32 SetAsstExtSensData(const ZrExtSensorBlock* b);
    void SetFixStatus(const ZrPe_FixStatus* s);
    void SetPpsSettings(u8 enable, s32 offsetUs, u32 widthNs);
    void SetFlightMode(u8 on, u8 atLoad);
    // Bytes the host fed to the NVRAM manager, 0 when nothing was read.
    u32 ReadNvram();
    void WriteNvMem();
    // Bytes of the long-term orbit file applied, 0 when nothing was.
    u32 ReadXevFile();
    bool ReadEEFile();
    void ForceReadXev() { ReadXevFile(); }
    void MarkPumpStart(u32 ms) { m_reqSm.health.MarkOut(ms); }
    void MarkPumpEnd(u32 ms) { m_reqSm.health.MarkIn(ms); }
    void OnAsicData(const u8* data, u32 length);
    void OnExtData(const u8* data, u32 length);

    // The measurement engine's view (reached through the chip-side link).
    void SetSIGMeasuement(const ZrMeas& meas);
    void SetSubFrameMeas(const ZrMeGpsSubframe& sf);
    void SetWaasMsg(const ZrMeSbasFrame& frame);
    void SetGlonassString(const ZrMeGlnsString& s);
    void SetNavBits(const ZrMeDataBits& bits);
    void AsicStarted(u32 lms, u32 low, u32 high, u8 unitId, u8 rtcOk, f64 refMs, f64 refCntSec, u8 valid);
    void AsicStopped();
    // The chip link's write path: the bytes go unchanged to the host's chip-write function.
    virtual void SendToAsic(const u8* data, s16 length);
    void SetCntinMeas(s32 status, f64 offset, f64 uncPpb);
    void CommunicationBreakdown();
    void AsicMismatch();
    void SetFrqScanResult(u16 svId, u8 final, f64 power, f64 frequency, f64 spread) {
        m_reqSm.SetFrqScanResult(svId, final, power, frequency, spread);
    }
    // The satellites the chip's channels can take; a chip configured for none of GPS,
    // GLONASS and QZSS cannot make a fix and stops the engine.
    void SetSvIdRanges(const ZrUtlSet96& ids);
    void RefFreqUpdate(u32 state);

    // Whether GPS time is known (the time manager's reference is set and valid).
    bool GpsTimeValid() const { return m_timeMgr.HasTime(); }
    // Start-up reads of the stored data: NVRAM, long-term orbit and client ephemeris.
    void StartupReads();
    bool ChipOn() const { return m_bChipOn; }
    u32 ActiveRequests() const { return m_reqSm.Bag().Count(); }
    ZrReqSm& ReqSm() { return m_reqSm; }
    const ZrReqSm& ReqSm() const { return m_reqSm; }
    ZrPeTimeManager& TimeMgr() { return m_timeMgr; }
    const ZrPeTimeManager& TimeMgr() const { return m_timeMgr; }
    ZrNvMem& NvMem() { return m_nvmem; }
    ZrPeAsstMgr& AsstMgr() { return m_asst; }
    ZrPeGlnTimeMgr& GlnTimeMgr() { return m_glnTimeMgr; }
    ZrPeKF& Kf() { return m_kf; }
    ZrPeMsmtMgr& MsmtMgr() { return m_msmt; }
    ZrPe_FixStatus& FixStatus() { return m_fix; }
    ZrPeCntinMgr& CntinMgr() { return m_cntin; }
    LtsMgr& Lts() { return m_lts; }
    ZrPeBitAidMgr& BitAid() { return m_bitAid; }
    ZrPeRangeAidGen& RangeAid() { return m_rangeAid; }
    // The assistance records as they were given, kept for a restart of the engine: 0 when
    // there is none for that GPS satellite (1-32) or almanac (0-31).
    int GetAsstEph(int sv, ZrAsstEph* out) const;
    int GetPackedAlmanac(int index, ZrAsstAlm* out) const;
    ZrEngine* Engine() const { return m_engine; }
    ZrQuillCtrl* ChipCtrl() const { return m_me; }
    ZrSettings* Settings() const { return m_settings; }
    ZrEngineCallbacks* Callbacks() const { return m_cb; }

    u32 deathCause;
    // Bit 0 signals, bits 1-3 the epoch header's sleep, run and measure counters.
    u8 measKinds;
    s32 cpuUsage;
    u8 readingXev;
    // What the chip side reported: measurement epochs taken, navigation records handed on.
    u32 meEpochs;
    u32 meSets;
    u32 meEvents;
    u32 subframes, sbasFrames, glnsStrings, dataBits;

  private:
    void ReloadCheck(bool timeWasValid, bool timeEvent);

    ZrEngine* m_engine;
    ZrSettings* m_settings;
    ZrHsmEventPump* m_pump;
    ZrEngineCallbacks* m_cb;
    ZrPeAsstMgr m_asst;
    ZrPeSatPos m_satPos;
    ZrPeTimeManager m_timeMgr;
    ZrPeGlnTimeMgr m_glnTimeMgr;
    ZrPeKF m_kf;
    ZrPeRangeAidGen m_rangeAid;
    ZrPeMsmtMgr m_msmt;
    ZrPe_FixStatus m_fix;
    ZrReqSm m_reqSm;
    ZrNvMem m_nvmem;
    ZrPeCntinMgr m_cntin;
    ZrPeBitAidMgr m_bitAid;
    LtsMgr m_lts;
    ZrQuillCtrl* m_me;
    ZrPeMeLink m_meLink;
    ZrPeReqSmLink m_reqLink;
    ZrPeTimeMsmtView m_timeView;
    ZrAsstEph m_eph[32];
    u32 m_ephMask;
    ZrAsstAlm m_alm[32];
    u32 m_almMask;
    // The reference-frequency status as the CNTIN manager keeps it while its query runs.
    ZrRefFreqStatus m_refFreq;
    bool m_bChipOn = false;
};
