// The GPS engine as the host sees it: one object behind the ZrEngine interface, created
// with the host functions, which it keeps in its callback holder.
//
// Ground rules
// - Not thread-safe: the host calls every operation, and receives every host function
//   call, on its single thread. Host functions may only call GetUserData back.
// - The engine holds no measurement or position machinery until an operation needs it;
//   then it loads its components after the host has started the chip.
// - After every operation with work for the loaded components the engine runs one turn
//   (event pump, restart check) and reports how long the host may wait before Tick.
// - No heap: objects come from the static pools.
#pragma once

#include <stdarg.h>

#include "zr_types.h"
#include "zrmem.h"
#include "zrutl_log.h"
#include "zrutl_slog_codec.h"
#include "../asstmgr/zrpe_asst_types.h"

class ZrEngine;
class ZrRequest;
class ZrSettings;
class ZrNvMem;
class ZrPeXeoReader;
class ZrPeEeStore;
struct ZrPe_FixStatus;

// Records passed through the API.
struct ZrAsstTowEntry {
    u8 satellite;
    u8 pad[7];
};
struct ZrAsstTime {
    u32 towMs;
    u16 week;
    u8 towAssistCount;
    ZrAsstTowEntry tow[32];
};
struct ZrAsstIono {
    u8 body[16];
};
struct ZrAsstAcq {
    u8 body[64];
};
struct ZrPulseTimeGps {
    u16 week;
    u32 towMs;
    u16 us;
    u16 zero;
    u32 precision;
};
struct ZrPulseTimeUtc {
    u16 year, month, day, hour, minute, second;
    s16 ms;
    u16 us;
    u32 precision;
};
struct ZrRefFreqStatus {
    s32 offset;
    u16 uncertainty;
    u32 state;
    u32 flags;
    s32 value;
};
struct ZrPpsPlatformTime {
    u16 year, month, day, hour, minute, second;
    s16 ms;
    u16 us;
    u32 words[2];
};
struct ZrExtSensorBlock {
    s16 count;
    const void* records;
};

// Host functions.
typedef s16 (*ZrEngCbOnAsicStart)(ZrEngine* e, ZrSettings* settings);
typedef void (*ZrEngCbOnEngineStop)(ZrEngine* e, u32 reason, const char* file, u32 line);
typedef u32 (*ZrEngCbGetTimeMs)(ZrEngine* e);
typedef void (*ZrEngCbOnAsicWrite)(ZrEngine* e, const u8* data, u32 length);
typedef void (*ZrEngCbOnNvStgRead)(ZrEngine* e, ZrNvMem* reader);
typedef void (*ZrEngCbOnNvStgWrite)(ZrEngine* e, u32 kind, const u8* data, u32 length);
typedef void (*ZrEngCbOnXEVFileRead)(ZrEngine* e, ZrPeXeoReader* reader);
typedef u32 (*ZrEngCbOnEEFileRead)(ZrEngine* e, u32 kind, ZrPeEeStore* store);
typedef void (*ZrEngCbOnUserHook)(ZrEngine* e, u32 a, u32 b);
typedef u32 (*ZrEngCbGetTimeUs)(ZrEngine* e);
typedef void (*ZrEngCbOnLog)(ZrEngine* e, const char* line);
typedef void (*ZrEngCbOnStatus)(ZrEngine* e, u32 delayMs, u32 zero, u8 burstPps);
typedef void (*ZrEngCbOnRefFreq)(ZrEngine* e, u32 state);
typedef void (*ZrEngCbOnFixReport)(ZrEngine* e, const void* report);
typedef void (*ZrEngCbOnFixStatus)(ZrEngine* e, const ZrPe_FixStatus* status);
typedef void (*ZrEngCbOnModuleEvent)(ZrEngine* e);
typedef void (*ZrEngCbAbortHook)(void);

enum {
    ZR_STARTHOLD = 0,
    ZR_BREAKHOLD = 1,
    ZR_FREQ_REQUEST = 2,
    ZR_FREQ_FORCE = 3,
    ZR_FREQ_QUERY = 4,
    ZR_FREQ_OFF = 5
};

enum {
    ZR_STOP_OK = 0,
    ZR_STOP_COMMUNICATIONS_BREAKDOWN = 1,
    ZR_STOP_ASSERT = 2,
    ZR_STOP_BAD_TIME = 3,
    ZR_STOP_ABORT = 4,
};

enum { ZR_NO_TIMEOUT_MS = 100000000 };

// What the engine's components call of the platform.
class ZrPeCallbacks : public ZrUtlNvSink {
  public:
    virtual void SendToAsic(const u8* data, u32 length) = 0;
    virtual bool IsLogOn() = 0;
    virtual void WriteLog(const char* line) = 0;
    virtual void Unsupported() = 0;
    virtual void ReportStatus(u32 delayMs, u8 burstPps) = 0;
    virtual u32 GetTimeMs() = 0;
    virtual u32 GetTimeUs() { return 0; }
    virtual void OnEngineStop(u32 reason, const char* file, u32 line) = 0;
    virtual ZrMemAllocFn GetAllocFn() = 0;
    virtual ZrMemFreeFn GetFreeFn() = 0;
};

class ZrEngineCallbacks;

// The log sink, a sub-object of the holder that forwards to it.
class ZrEngineCallbacksLogSink : public ZrEngineLogSink {
  public:
    explicit ZrEngineCallbacksLogSink(ZrEngineCallbacks* holder) : m_holder(holder) {}
    bool IsOn() override;
    bool WantsLines() override { return true; }
    void WriteLine(const char* text) override;
    void Fatal(u32 code, const char* format, va_list ap) override;
    u32 GetTimeMs() override;
    u32 GetTimeUs() override;
    void AssertFailed(const char* file, int line, const char* text) override;
    void Abort(u32 a, u32 b, const char* text);

  private:
    ZrEngineCallbacks* m_holder;
};

class ZrEngineCallbacks : public ZrPeCallbacks {
  public:
    ZrEngineCallbacks(ZrEngine* engine, ZrEngCbOnAsicStart start, ZrEngCbOnEngineStop stop,
                      ZrEngCbGetTimeMs timeMs, ZrEngCbOnAsicWrite write, ZrEngCbOnNvStgRead nvRead,
                      ZrEngCbOnNvStgWrite nvWrite, ZrEngCbOnXEVFileRead xevRead, ZrMemAllocFn alloc,
                      ZrMemFreeFn free, ZrEngCbOnEEFileRead eeRead);
    ~ZrEngineCallbacks() override;

    void WriteNv(u32 kind, const char* text, u32 length) override;
    void SendToAsic(const u8* data, u32 length) override;
    bool IsLogOn() override { return m_onLog != nullptr; }
    void WriteLog(const char* line) override;
    void Unsupported() override;
    void ReportStatus(u32 delayMs, u8 burstPps) override;
    u32 GetTimeMs() override;
    u32 GetTimeUs() override;
    void OnEngineStop(u32 reason, const char* file, u32 line) override;
    ZrMemAllocFn GetAllocFn() override { return m_alloc; }
    ZrMemFreeFn GetFreeFn() override { return m_free; }
    virtual void CallUserHook(u32 a, u32 b);

    s16 CallAsicStart(ZrSettings* settings);
    void CallAbortHook();
    void CallFixReport(const void* report);
    void CallNvStgRead(ZrNvMem* reader);
    void CallXeoRead(ZrPeXeoReader* reader);
    u32 CallEEFileRead(u32 kind, ZrPeEeStore* store);
    void CallFixStatus(const ZrPe_FixStatus* status);
    void CallModuleEvent();
    u32 CbOnFreqUpdate(u32 state);

    ZrEngineLogSink* LogSink() { return &m_sink; }

    ZrEngine* m_engine;
    ZrUtlMd5 m_digest;
    ZrEngCbOnAsicStart m_asicStart;
    ZrEngCbOnEngineStop m_engineStop;
    ZrEngCbGetTimeMs m_timeMs;
    ZrEngCbOnAsicWrite m_asicWrite;
    ZrEngCbOnUserHook m_userHook;
    ZrEngCbGetTimeUs m_timeUs;
    ZrEngCbOnStatus m_status;
    ZrEngCbOnLog m_onLog;
    ZrEngCbOnRefFreq m_refFreq;
    ZrEngCbOnFixReport m_fixReport;
    ZrEngCbOnNvStgRead m_nvRead;
    ZrEngCbOnNvStgWrite m_nvWrite;
    ZrEngCbOnXEVFileRead m_xevRead;
    ZrEngCbOnFixStatus m_fixStatus;
    ZrMemAllocFn m_alloc;
    ZrMemFreeFn m_free;
    ZrEngineCallbacksLogSink m_sink;
    ZrEngCbOnEEFileRead m_eeRead;
    ZrEngCbOnModuleEvent m_moduleEvent;
    ZrEngCbAbortHook m_abortHook;
};

// The API, in slot order.
class ZrEngine {
  public:
    virtual ~ZrEngine() {}
    virtual void Destroy(ZrMemFreeFn free) = 0;
    virtual void SetUserHookCb(ZrEngCbOnUserHook fn) = 0;
    virtual void SetTimeUsCb(ZrEngCbGetTimeUs fn) = 0;
    virtual void SetLogCb(ZrEngCbOnLog fn) = 0;
    virtual void SetStatusCb(ZrEngCbOnStatus fn) = 0;
    virtual void SetRefFreqCb(ZrEngCbOnRefFreq fn) = 0;
    virtual void SetFixReportCb(ZrEngCbOnFixReport fn) = 0;
    virtual void SetFixStatusCb(ZrEngCbOnFixStatus fn) = 0;
    virtual void SetModuleEventCb(ZrEngCbOnModuleEvent fn) = 0;
    virtual void Tick() = 0;
    virtual void OnAsicData(const u8* data, u32 length) = 0;
    virtual void OnExtData(const u8* data, u32 length) = 0;
    virtual void RefFreqStatus(const ZrRefFreqStatus* status) = 0;
    virtual void EnablePowerSave(u8 on) = 0;
    virtual void SetCpuUsage(s32 level) = 0;
    virtual bool StartRequest(ZrRequest* request) = 0;
    virtual u32 StopRequest(ZrRequest* request) = 0;
    virtual u32 StopAllRequests(bool immediate) = 0;
    virtual bool SetAsstTime(const ZrAsstTime* time, u32 uncertaintyMs) = 0;
    virtual bool SetAsstFreq(const ZrPulseTimeGps* pulse, u32 direction) = 0;
    virtual bool SetAsstFreqTimed(const ZrPulseTimeUtc* pulse, u32 direction) = 0;
    virtual bool SetAsstPos(const ZrAsstPos* pos, u32 timeTag) = 0;
    virtual bool SetAsstEph(const ZrAsstEph* eph) = 0;
    virtual bool SetAsstAlm(const ZrAsstAlm* alm) = 0;
    virtual bool SetAsstIono(const ZrAsstIono* iono) = 0;
    virtual bool SetAsstUtc(const ZrAsstUtc* utc) = 0;
    virtual bool SetAsstAcq(const ZrAsstAcq* acq) = 0;
    virtual s32 SetAsstExtSensData(const ZrExtSensorBlock* block) = 0;
    // The sensor types (a bit per type) whose records dead reckoning takes; kept over reloads.
    virtual void SetSensorMask(u32 mask) = 0;
    virtual bool SetFixStatus(const ZrPe_FixStatus* status) = 0;
    virtual bool SetPpsSettings(u8 enable, s32 offsetUs, u32 widthNs) = 0;
    virtual bool SetFlightMode(u8 on) = 0;
    virtual bool WriteNvMem() = 0;
    virtual bool ForceReadXEVFile() = 0;
    virtual void SetUserData(void* ctx) = 0;
    virtual void* GetUserData() = 0;
    virtual bool SetPpsPlatformTime(const ZrPpsPlatformTime* t) = 0;
};
