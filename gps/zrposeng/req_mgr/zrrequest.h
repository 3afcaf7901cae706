// Request objects: everything the host wants from the engine. A request is built by the
// factory of its kind (memory pool 3, six at most), given its callbacks, submitted with
// StartRequest, and ends with exactly one call of its done callback, after which it is
// released to its pool.
#pragma once

#include "zr_types.h"
#include "zrmem.h"

enum {
    ZR_REQ_PERIODIC = 0,
    ZR_REQ_SINGLE_SHOT = 1,
    ZR_REQ_MEAS_SINGLE_SHOT = 2,
    ZR_REQ_MEAS_PERIODIC = 3,
    ZR_REQ_COLLECT_EPH = 4,
    ZR_REQ_QUERY_CNTIN = 5,
    ZR_REQ_QUERY_SYNCIN = 6,
    ZR_REQ_TIMER = 7,
    ZR_REQ_FACTORY_TEST = 8,
    ZR_REQ_QUERY_RQD_ASST_DATA = 9,
    ZR_REQ_QUERY_GPS_DATA = 10,
};

class ZrRequest;
typedef void (*ZrReqStatusCb)(ZrRequest* r, u32 code);
typedef void (*ZrReqNmeaCb)(ZrRequest* r, const char* text, u32 length);
typedef void (*ZrReqResultCb)(ZrRequest* r, const void* record);
typedef void (*ZrReqTimerCb)(ZrRequest* r);
// The corrected GPS time of a sync-in pulse, as the sync-in time callback gets it.
struct ZrPeSyncinTime {
    u16 week;
    u32 towMs;
    u16 us;
    u16 ns;
};
// Sync-in time: (request, 2, the pulse's corrected GPS time record).
typedef void (*ZrReqSyncinTimeCb)(ZrRequest* r, u32 a, const void* record);
typedef void (*ZrReqSyncinStatusCb)(ZrRequest* r, u32 status);
// Sync-in pulse: (request, 1, the local time as a double's low and high 32-bit halves).
typedef void (*ZrReqSyncinPulseCb)(ZrRequest* r, u32 a, u32 b, u32 c);
typedef void (*ZrReqGpsDataCb)(ZrRequest* r, u32 kind, const void* record);
typedef void (*ZrReqDoneCb)(ZrRequest* r);

struct ZrFrqScanParams {
    u32 start, end, step, acqTime;
    u8 band, valid;
};

class ZrRequest {
  public:
    ZrRequest(u32 kind, ZrReqStatusCb status, ZrMemAllocFn alloc, ZrMemFreeFn free, s16 timeout, s32 accuracy,
              u16 age, u8 enhanced, u8 coarseTime);
    // Factory-test form.
    ZrRequest(u32 kind, ZrReqStatusCb status, ZrMemAllocFn alloc, ZrMemFreeFn free, s16 satellite,
              s16 glonass, s32 items, s32 mode, s16 maxDuration, u16 averaging);
    virtual ~ZrRequest();
    static void operator delete(void*) {}

    virtual void SetNmeaCb(ZrReqNmeaCb fn) { nmeaCb = fn; }
    virtual void SetPositionCb(ZrReqResultCb fn) { positionCb = fn; }
    virtual void SetMeasCb(ZrReqResultCb fn) { measCb = fn; }
    virtual void SetCntinCb(ZrReqResultCb fn) { cntinCb = fn; }
    virtual void SetTimerCb(ZrReqTimerCb fn) { timerCb = fn; }
    virtual void SetTestResultCb(ZrReqResultCb fn) { testResultCb = fn; }
    virtual void SetDoneCb(ZrReqDoneCb fn) { doneCb = fn; }
    virtual void SetStopAfter(s32 validFix, s32 fixCount, s32 maxDurationSec, u16 word);
    virtual void SetGsvRate(u16 rate) { gsvRate = rate; }
    virtual void SetUserData(void* ctx) { userData = ctx; }
    virtual void* GetUserData() { return userData; }
    virtual void SetSyncinStatusCb(ZrReqSyncinStatusCb fn) { syncinStatusCb = fn; }
    virtual void SetSyncinPulseCb(ZrReqSyncinPulseCb fn) { syncinPulseCb = fn; }
    virtual void SetSyncinTimeCb(ZrReqSyncinTimeCb fn) { syncinTimeCb = fn; }

    static ZrRequest* CreatePeriodic(u32 periodMs, s16 timeout, s32 accuracy, ZrReqStatusCb status,
                                     ZrMemAllocFn alloc, ZrMemFreeFn free);
    static ZrRequest* CreateSingleShot(s16 timeout, s32 accuracy, u16 age, ZrReqStatusCb status,
                                       ZrMemAllocFn alloc, ZrMemFreeFn free);
    static ZrRequest* CreateMeasSingleShot(s16 timeout, s32 accuracy, u8 enhanced, ZrReqStatusCb status,
                                           ZrReqResultCb meas, ZrMemAllocFn alloc, ZrMemFreeFn free,
                                           u8 coarse);
    static ZrRequest* CreateMeasPeriodic(u32 periodMs, s32 accuracy, u8 enhanced, ZrReqStatusCb status,
                                         ZrReqResultCb meas, ZrMemAllocFn alloc, ZrMemFreeFn free, u8 coarse);
    static ZrRequest* CreateCollectEph(ZrReqStatusCb status, ZrMemAllocFn alloc, ZrMemFreeFn free);
    static ZrRequest* CreateQueryCntin(ZrReqStatusCb status, ZrMemAllocFn alloc, ZrMemFreeFn free);
    static ZrRequest* CreateQuerySyncin(s16 timeout, ZrReqSyncinTimeCb time, ZrReqSyncinStatusCb st,
                                        ZrReqSyncinPulseCb pulse, ZrReqStatusCb status, ZrMemAllocFn alloc,
                                        ZrMemFreeFn free);
    static ZrRequest* CreateTimer(u32 repeat, u32 periodMs, ZrReqTimerCb timer, ZrReqStatusCb status,
                                  ZrMemAllocFn alloc, ZrMemFreeFn free);
    static ZrRequest* CreateFactoryTest(s16 satellite, s16 glonass, s32 items, s32 mode, s16 maxDuration,
                                        u16 averaging, ZrReqStatusCb status, ZrMemAllocFn alloc,
                                        ZrMemFreeFn free);
    static ZrRequest* CreateFrqScan(u32 start, u32 end, u32 step, u32 acqTime, u8 band, ZrReqStatusCb status,
                                    ZrMemAllocFn alloc, ZrMemFreeFn free);
    static ZrRequest* CreateQueryRqdAsstData(ZrReqStatusCb status, ZrReqResultCb rqd, ZrMemAllocFn alloc,
                                             ZrMemFreeFn free);
    static ZrRequest* CreateQueryGpsData(u32 mask, ZrReqStatusCb status, ZrReqGpsDataCb data,
                                         ZrMemAllocFn alloc, ZrMemFreeFn free);

    const char* GetKindName() const;
    void Print(u32 code) const;
    u32 GetElapsedMs() const;
    void ShiftStartTime(u32 ms) { startTime -= ms; }
    void SetFrqScanParams(const ZrFrqScanParams& p) { frqScan = p; }
    void GetFrqScanParams(ZrFrqScanParams* p) const { *p = frqScan; }
    static void Release(ZrRequest* r);
    // The end of a request the engine gives up: its done callback when set, then Release.
    static void Finish(ZrRequest* r);

    u32 kind;
    ZrReqStatusCb statusCb;
    ZrReqNmeaCb nmeaCb;
    ZrReqResultCb positionCb;
    ZrReqResultCb measCb;
    ZrReqResultCb cntinCb;
    ZrReqTimerCb timerCb;
    ZrReqSyncinTimeCb syncinTimeCb;
    ZrReqSyncinStatusCb syncinStatusCb;
    ZrReqSyncinPulseCb syncinPulseCb;
    ZrReqResultCb rqdAsstCb;
    ZrReqGpsDataCb gpsDataCb;
    ZrReqResultCb testResultCb;
    ZrReqDoneCb doneCb;
    u32 dataMask;
    void* userData;
    u8 enhanced;
    u8 coarseTime;
    s16 timeout;
    s32 accuracy;
    u16 age;
    s32 maxDuration;
    u32 period;
    u32 repeatCount;
    s16 satellite;
    s16 glonassSatellite;
    s32 testItems;
    s32 testMode;
    ZrFrqScanParams frqScan;
    u16 averaging;
    s32 validFixLimit;
    s32 fixCountLimit;
    u16 stopAfterWord;
    u32 startTime;
    u16 gsvRate;
    ZrMemAllocFn allocFn;
    ZrMemFreeFn freeFn;

  private:
    void Defaults();
};
