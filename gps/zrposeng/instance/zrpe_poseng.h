// The position-engine object as the engine instance drives it.
#pragma once

#include "asstmgr/zrpe_asstmgr.h"
#include "zrengine.h"
#include "zrhsm.h"
#include "zrnvmem.h"
#include "zrpe_reqsm.h"
#include "zrpe_glntimemgr.h"
#include "zrpe_timemgr.h"
#include "zrme_peif.h"

class ZrQuillCtrl;
class ZrPosEng;

// What the request state machine asks of the chip and of the position engine.
class ZrPeReqSmLink : public ZrReqSmOwner {
  public:
    explicit ZrPeReqSmLink(ZrPosEng& pe) : m_rPe(pe) {}
    void TurnAsicOn() override;
    void AsicToStandby() override;
    void MeasureRefTime() override {}
    void CWTest(u32 start, u32 end, u32 step, u32 acqTime, u8 band, u8 valid) override;
    void GotCntinReq() override;
    void SetDeathCause(u32 cause) override;
    void SetEmptyMeasurement(u32 timeTagMs) override;
    void WriteNvMem() override;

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
    void CwTestReport(bool valid, u32 kind, float ss, double doppler, double dopplerUnc) override;

  private:
    ZrPosEng& m_rPe;
    u32 m_ulLastTargetLms = 0;
};

class ZrPosEng : public ZrHsmActive {
  public:
    ZrPosEng(ZrEngine* engine, ZrSettings* settings, ZrHsmEventPump* pump, ZrEngineCallbacks* cb, u8 meFlag);
    ~ZrPosEng() override;

    void StartRequest(ZrRequest* r);
    void ArmWatchdog();
    void StopRequest(ZrRequest* r);
    void StopAllRequests(bool immediate);
    void RefFreqStatus(const ZrRefFreqStatus* s);
    void EnablePowerSave(u8 on);
    void SetCpuUsage(s32 level) { cpuLevel = level; }
    void SetAsstTime(const ZrAsstTime* t, u32 uncMs);
    void SetAsstPos(const ZrAsstPos* p, u32 timeTag);
    void SetAsstEph(const ZrAsstEph* e);
    void SetAsstAlm(const ZrAsstAlm* a);
    void SetAsstIono(const ZrAsstIono* i);
    void SetAsstUtc(const ZrAsstUtc* u);
    void SetAsstAcq(const ZrAsstAcq* a);
    void SetSyncinPulseTime(const ZrPulseTimeGps* p, u32 direction);
    s32 SetAsstExtSensData(const ZrExtSensorBlock* b);
    void SetFixStatus(const ZrPe_FixStatus* s);
    void SetPpsSettings(u8 enable, s32 offsetUs, u32 widthNs);
    void SetFlightMode(u8 on, u8 atLoad);
    void WriteNvMem();
    void ForceReadXev();
    void OnAsicData(const u8* data, u32 length);
    void OnExtData(const u8* data, u32 length);
    // From the measurement engine.
    // The chip link's write path: the bytes go unchanged to the host's chip-write function.
    virtual void SendToAsic(const u8* data, s16 length);
    void AsicStarted();
    void AsicStopped();
    void CommunicationBreakdown();
    // The measurement engine asks for the end of the engine (stop reason 1 or 4).
    void StopEngine(u32 cause);
    bool ChipOn() const { return m_bChipOn; }
    void NewEpoch() { m_reqSm.NewMeas(0); }
    // What the chip side reported: epochs closed, measurement sets, captures.
    u32 meEpochs;
    u32 meSets;
    u32 meEvents;

    void SetDeathCause(u32 cause) {
        if (!deathCause) deathCause = cause;
    }
    u32 ActiveRequests() const { return m_reqSm.Bag().Count(); }
    ZrReqSm& ReqSm() { return m_reqSm; }
    const ZrReqSm& ReqSm() const { return m_reqSm; }
    ZrPeTimeManager& TimeMgr() { return m_timeMgr; }
    const ZrPeTimeManager& TimeMgr() const { return m_timeMgr; }
    ZrNvMem& NvMem() { return m_nvmem; }
    ZrPeAsstMgr& AsstMgr() { return m_asst; }
    ZrPeGlnTimeMgr& GlnTimeMgr() { return m_glnTimeMgr; }
    // The assistance records as they were given, kept for a restart of the engine: 0 when
    // there is none for that GPS satellite (1-32) or almanac (0-31).
    int GetAsstEph(int sv, ZrAsstEph* out) const;
    int GetPackedAlmanac(int index, ZrAsstAlm* out) const;
    ZrEngine* Engine() const { return m_engine; }
    ZrQuillCtrl* ChipCtrl() const { return m_me; }
    ZrSettings* Settings() const { return m_settings; }

    u32 deathCause;
    s32 cpuLevel;
    u8 powerSave;
    u8 flightMode;
    u32 asstKinds;
    // The last time assistance and its uncertainty (ms); timeSets counts them.
    ZrAsstTime lastTime;
    u32 lastTimeUncMs;
    u32 timeSets;

  private:
    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Running(ZrHsm* me, const ZrHsmEvent* e);

    ZrEngine* m_engine;
    ZrSettings* m_settings;
    ZrHsmEventPump* m_pump;
    ZrEngineCallbacks* m_cb;
    ZrPeMeLink m_meLink;
    ZrQuillCtrl* m_me;
    ZrNvMem m_nvmem;
    ZrHsmEvent m_queue[8];
    ZrHsmTimer m_watchdog;
    ZrReqSm m_reqSm;
    ZrPeReqSmLink m_reqLink;
    // The container is built first and only keeps the pointers to the objects after it.
    ZrPeAsstMgr m_asst;
    ZrPeTimeManager m_timeMgr;
    ZrPeGlnTimeMgr m_glnTimeMgr;
    ZrPeRangeAidGen m_rangeAid;
    ZrAsstEph m_eph[32];
    u32 m_ephMask;
    ZrAsstAlm m_alm[32];
    u32 m_almMask;
    bool m_bChipOn = false;
    u32 m_ulWdEpochs = 0;  // chip epochs seen at the last watchdog tick
};
