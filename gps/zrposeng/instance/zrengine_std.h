// The engine's only implementation (memory pool 6).
#pragma once

#include "zrengine.h"

class ZrHsmEventPump;
class ZrPosEng;

class ZrEngineImplStd : public ZrEngine {
  public:
    static ZrEngine* Create(ZrEngCbOnAsicStart start, ZrEngCbOnEngineStop stop, ZrEngCbGetTimeMs timeMs,
                            ZrEngCbOnAsicWrite write, ZrEngCbOnNvStgRead nvRead, ZrEngCbOnNvStgWrite nvWrite,
                            ZrEngCbOnXEVFileRead xevRead, ZrMemAllocFn alloc, ZrMemFreeFn free,
                            ZrEngCbOnEEFileRead eeRead);
    static void operator delete(void*) {}

    void Destroy(ZrMemFreeFn free) override;
    void SetUserHookCb(ZrEngCbOnUserHook fn) override;
    void SetTimeUsCb(ZrEngCbGetTimeUs fn) override;
    void SetLogCb(ZrEngCbOnLog fn) override;
    void SetStatusCb(ZrEngCbOnStatus fn) override;
    void SetRefFreqCb(ZrEngCbOnRefFreq fn) override;
    void SetFixReportCb(ZrEngCbOnFixReport fn) override;
    void SetFixStatusCb(ZrEngCbOnFixStatus fn) override;
    void SetModuleEventCb(ZrEngCbOnModuleEvent fn) override;
    void Tick() override;
    void OnAsicData(const u8* data, u32 length) override;
    void OnExtData(const u8* data, u32 length) override;
    void RefFreqStatus(const ZrRefFreqStatus* status) override;
    void EnablePowerSave(u8 on) override;
    void SetCpuUsage(s32 level) override;
    bool StartRequest(ZrRequest* request) override;
    u32 StopRequest(ZrRequest* request) override;
    u32 StopAllRequests(bool immediate) override;
    bool SetAsstTime(const ZrAsstTime* time, u32 uncertaintyMs) override;
    bool SetAsstFreq(const ZrPulseTimeGps* pulse, u32 direction) override;
    bool SetAsstFreqTimed(const ZrPulseTimeUtc* pulse, u32 direction) override;
    bool SetAsstPos(const ZrAsstPos* pos, u32 timeTag) override;
    bool SetAsstEph(const ZrAsstEph* eph) override;
    bool SetAsstAlm(const ZrAsstAlm* alm) override;
    bool SetAsstIono(const ZrAsstIono* iono) override;
    bool SetAsstUtc(const ZrAsstUtc* utc) override;
    bool SetAsstAcq(const ZrAsstAcq* acq) override;
    s32 SetAsstExtSensData(const ZrExtSensorBlock* block) override;
    void SetSensorMask(u32 mask) override;
    bool SetFixStatus(const ZrPe_FixStatus* status) override;
    bool SetPpsSettings(u8 enable, s32 offsetUs, u32 widthNs) override;
    bool SetFlightMode(u8 on) override;
    bool WriteNvMem() override;
    bool ForceReadXEVFile() override;
    void SetUserData(void* ctx) override;
    void* GetUserData() override;
    bool SetPpsPlatformTime(const ZrPpsPlatformTime* t) override;

    bool LoadComponents(ZrSettings* settings, u8 meFlag);
    void UnloadComponents();
    void ReloadComponents();
    // The request manager asks for it, or the time was found bad and jobs are to be recovered.
    bool NeedsRestart() const;
    void RunTurn();
    void ReportWakeUp(u32 delay);
    bool IsLoaded() const { return m_loaded; }
    ZrPosEng* PosEng() const { return m_pe; }
    ZrSettings* Settings() const { return m_settings; }

  private:
    ZrEngineImplStd(ZrEngCbOnAsicStart start, ZrEngCbOnEngineStop stop, ZrEngCbGetTimeMs timeMs,
                    ZrEngCbOnAsicWrite write, ZrEngCbOnNvStgRead nvRead, ZrEngCbOnNvStgWrite nvWrite,
                    ZrEngCbOnXEVFileRead xevRead, ZrMemAllocFn alloc, ZrMemFreeFn free,
                    ZrEngCbOnEEFileRead eeRead);
    void TurnOrReport();
    void RestartWithTimeRecovery();
    void ReleaseTimers();
    bool Begin(bool load, const void* record, int line);

    enum { kTimers = 6 };
    ZrSettings* m_settings;
    ZrHsmEventPump* m_pump;
    ZrPosEng* m_pe;
    u8 m_loaded;
    u8 m_stopping;
    ZrMemAllocFn m_alloc;
    ZrMemFreeFn m_free;
    ZrEngineCallbacks m_cb;
    u8 m_powerSave;
    s32 m_ppsOffset;
    u32 m_ppsWidth;
    u8 m_ppsEnable;
    void* m_userData;
    u8 m_inTurn;
    u8 m_flightMode;
    u32 m_sensorMask = 0;
    ZrRequest* m_timers[kTimers];
    u32 m_deadlines[kTimers];
};
