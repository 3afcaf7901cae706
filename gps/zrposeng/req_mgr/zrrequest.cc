#include "zrrequest.h"

#include <new>

#include "zrutl_log.h"

static_assert(sizeof(ZrRequest) <= ZRMEM_SIZE_REQUEST, "a request must fit memory pool 3");

namespace {
const u32 kLogW = 4;  // facility 0, level W

void* take(ZrReqStatusCb status, ZrMemAllocFn alloc) {
    void* p = zrmem_alloc(ZRMEM_POOL_REQUEST, sizeof(ZrRequest), alloc);
    if (!p && status) status(nullptr, 3);
    return p;
}
}  // namespace

void ZrRequest::Defaults() {
    nmeaCb = nullptr;
    positionCb = measCb = cntinCb = testResultCb = rqdAsstCb = nullptr;
    timerCb = nullptr;
    syncinTimeCb = nullptr;
    syncinStatusCb = nullptr;
    syncinPulseCb = nullptr;
    gpsDataCb = nullptr;
    doneCb = nullptr;
    dataMask = 0;
    userData = nullptr;
    maxDuration = -1;
    period = 0;
    repeatCount = 0;
    satellite = glonassSatellite = 255;
    testItems = 0;
    testMode = 1;
    frqScan = ZrFrqScanParams{0, 0, 0, 0, 1, 0};
    averaging = 0;
    validFixLimit = fixCountLimit = -1;
    stopAfterWord = 1;
    startTime = 0;
    gsvRate = 1;
}

ZrRequest::ZrRequest(u32 k, ZrReqStatusCb status, ZrMemAllocFn alloc, ZrMemFreeFn free, s16 tout, s32 acc,
                     u16 a, u8 enh, u8 coarse)
    : kind(k),
      statusCb(status),
      enhanced(enh),
      coarseTime(coarse),
      timeout(tout),
      accuracy(acc),
      age(a),
      allocFn(alloc),
      freeFn(free) {
    Defaults();
    if (timeout != 0) {
        if (accuracy < -1) {
            accuracy = 100;
            if (zrutl_log_enabled(kLogW))
                zrutl_log->Printf(kLogW, "Warning: Requested accuracy is negative, using default instead.\n");
        } else if (accuracy > 400) {
            accuracy = 400;
            if (zrutl_log_enabled(kLogW))
                zrutl_log->Printf(kLogW, "Warning: Requested accuracy too large, using 400m instead.\n");
        }
    }
}

ZrRequest::ZrRequest(u32 k, ZrReqStatusCb status, ZrMemAllocFn alloc, ZrMemFreeFn free, s16 sat, s16 gln,
                     s32 items, s32 mode, s16 maxDur, u16 avg)
    : ZrRequest(k, status, alloc, free, maxDur, 100, 0, 0, 0) {
    satellite = (sat >= 1 && sat <= 70 && !(sat >= 52 && sat <= 65)) ? sat : 255;
    glonassSatellite = (gln >= 52 && gln <= 65) ? gln : 255;
    testItems = items;
    testMode = mode;
    averaging = avg;
}

ZrRequest::~ZrRequest() {}

void ZrRequest::SetStopAfter(s32 validFix, s32 fixCount, s32 maxDurationSec, u16 word) {
    validFixLimit = validFix;
    fixCountLimit = fixCount;
    if (maxDurationSec >= 0) maxDuration = maxDurationSec;
    stopAfterWord = word;
}

ZrRequest* ZrRequest::CreatePeriodic(u32 periodMs, s16 timeout, s32 accuracy, ZrReqStatusCb status,
                                     ZrMemAllocFn alloc, ZrMemFreeFn free) {
    void* p = take(status, alloc);
    if (!p) return nullptr;
    if (timeout == -1 && periodMs > 9999) timeout = (s16)(periodMs / 1000);
    ZrRequest* r = new (p) ZrRequest(ZR_REQ_PERIODIC, status, alloc, free, timeout, accuracy, 0, 0, 0);
    r->period = periodMs;
    return r;
}

ZrRequest* ZrRequest::CreateSingleShot(s16 timeout, s32 accuracy, u16 age, ZrReqStatusCb status,
                                       ZrMemAllocFn alloc, ZrMemFreeFn free) {
    void* p = take(status, alloc);
    if (!p) return nullptr;
    return new (p) ZrRequest(ZR_REQ_SINGLE_SHOT, status, alloc, free, timeout, accuracy, age, 0, 0);
}

ZrRequest* ZrRequest::CreateMeasSingleShot(s16 timeout, s32 accuracy, u8 enhanced, ZrReqStatusCb status,
                                           ZrReqResultCb meas, ZrMemAllocFn alloc, ZrMemFreeFn free,
                                           u8 coarse) {
    void* p = take(status, alloc);
    if (!p) return nullptr;
    ZrRequest* r = new (p)
        ZrRequest(ZR_REQ_MEAS_SINGLE_SHOT, status, alloc, free, timeout, accuracy, 0, enhanced, coarse);
    r->measCb = meas;
    return r;
}

ZrRequest* ZrRequest::CreateMeasPeriodic(u32 periodMs, s32 accuracy, u8 enhanced, ZrReqStatusCb status,
                                         ZrReqResultCb meas, ZrMemAllocFn alloc, ZrMemFreeFn free,
                                         u8 coarse) {
    void* p = take(status, alloc);
    if (!p) return nullptr;
    s16 timeout = periodMs > 9999 ? (s16)(periodMs / 1000) : -1;
    ZrRequest* r =
        new (p) ZrRequest(ZR_REQ_MEAS_PERIODIC, status, alloc, free, timeout, accuracy, 0, enhanced, coarse);
    r->measCb = meas;
    r->period = periodMs;
    return r;
}

ZrRequest* ZrRequest::CreateCollectEph(ZrReqStatusCb status, ZrMemAllocFn alloc, ZrMemFreeFn free) {
    void* p = take(status, alloc);
    if (!p) return nullptr;
    return new (p) ZrRequest(ZR_REQ_COLLECT_EPH, status, alloc, free, -1, 400, 0, 0, 0);
}

ZrRequest* ZrRequest::CreateQueryCntin(ZrReqStatusCb status, ZrMemAllocFn alloc, ZrMemFreeFn free) {
    void* p = take(status, alloc);
    if (!p) return nullptr;
    return new (p) ZrRequest(ZR_REQ_QUERY_CNTIN, status, alloc, free, -1, 100, 0, 0, 0);
}

ZrRequest* ZrRequest::CreateQuerySyncin(s16 timeout, ZrReqSyncinTimeCb time, ZrReqSyncinStatusCb st,
                                        ZrReqSyncinPulseCb pulse, ZrReqStatusCb status, ZrMemAllocFn alloc,
                                        ZrMemFreeFn free) {
    void* p = take(status, alloc);
    if (!p) return nullptr;
    ZrRequest* r = new (p) ZrRequest(ZR_REQ_QUERY_SYNCIN, status, alloc, free, timeout, 100, 0, 0, 0);
    r->syncinTimeCb = time;
    r->syncinStatusCb = st;
    r->syncinPulseCb = pulse;
    return r;
}

ZrRequest* ZrRequest::CreateTimer(u32 repeat, u32 periodMs, ZrReqTimerCb timer, ZrReqStatusCb status,
                                  ZrMemAllocFn alloc, ZrMemFreeFn free) {
    void* p = take(status, alloc);
    if (!p) return nullptr;
    ZrRequest* r = new (p) ZrRequest(ZR_REQ_TIMER, status, alloc, free, -1, 100, 0, 0, 0);
    r->repeatCount = repeat;
    r->period = periodMs;
    r->timerCb = timer;
    return r;
}

ZrRequest* ZrRequest::CreateFactoryTest(s16 satellite, s16 glonass, s32 items, s32 mode, s16 maxDuration,
                                        u16 averaging, ZrReqStatusCb status, ZrMemAllocFn alloc,
                                        ZrMemFreeFn free) {
    void* p = take(status, alloc);
    if (!p) return nullptr;
    return new (p) ZrRequest(ZR_REQ_FACTORY_TEST, status, alloc, free, satellite, glonass, items, mode,
                             maxDuration, averaging);
}

ZrRequest* ZrRequest::CreateFrqScan(u32 start, u32 end, u32 step, u32 acqTime, u8 band, ZrReqStatusCb status,
                                    ZrMemAllocFn alloc, ZrMemFreeFn free) {
    void* p = take(status, alloc);
    if (!p) return nullptr;
    ZrRequest* r = new (p) ZrRequest(ZR_REQ_FACTORY_TEST, status, alloc, free, 255, 255, 0, 1, -1, 0xFFFF);
    r->frqScan = ZrFrqScanParams{start, end, step, acqTime, band, 1};
    return r;
}

ZrRequest* ZrRequest::CreateQueryRqdAsstData(ZrReqStatusCb status, ZrReqResultCb rqd, ZrMemAllocFn alloc,
                                             ZrMemFreeFn free) {
    void* p = take(status, alloc);
    if (!p) return nullptr;
    ZrRequest* r = new (p) ZrRequest(ZR_REQ_QUERY_RQD_ASST_DATA, status, alloc, free, -1, 100, 0, 0, 0);
    r->rqdAsstCb = rqd;
    return r;
}

ZrRequest* ZrRequest::CreateQueryGpsData(u32 mask, ZrReqStatusCb status, ZrReqGpsDataCb data,
                                         ZrMemAllocFn alloc, ZrMemFreeFn free) {
    void* p = take(status, alloc);
    if (!p) return nullptr;
    ZrRequest* r = new (p) ZrRequest(ZR_REQ_QUERY_GPS_DATA, status, alloc, free, -1, 100, 0, 0, 0);
    r->dataMask = mask;
    r->gpsDataCb = data;
    return r;
}

const char* ZrRequest::GetKindName() const {
    static const char* const kNames[] = {"ZR_REQ_PERIODIC",         "ZR_REQ_SINGLE_SHOT",
                                         "ZR_REQ_MEAS_SINGLE_SHOT", "ZR_REQ_MEAS_PERIODIC",
                                         "ZR_REQ_COLLECT_EPH",      "ZR_REQ_QUERY_CNTIN",
                                         "ZR_REQ_QUERY_SYNCIN",     "ZR_REQ_TIMER",
                                         "ZR_REQ_FACTORY_TEST",     "ZR_REQ_QUERY_RQD_ASST_DATA",
                                         "ZR_REQ_QUERY_GPS_DATA"};
    ZR_ASSERT(kind <= ZR_REQ_QUERY_GPS_DATA);
    return kNames[kind];
}

void ZrRequest::Print(u32 code) const {
    if (!zrutl_log_enabled(code)) return;
    ZrUtlLog* l = zrutl_log;
    auto c = [](const void* fn, char up) { return fn ? up : (char)(up - 'A' + 'a'); };
    l->Printf(code, "%s(%08X) cb=(%c%c%c%c%c%c %c%c%c%c) ", GetKindName(), (unsigned)(uintptr_t)this,
              c((const void*)statusCb, 'S'), c((const void*)nmeaCb, 'N'), c((const void*)positionCb, 'R'),
              c((const void*)cntinCb, 'C'), c((const void*)testResultCb, 'T'), c((const void*)doneCb, 'P'),
              c((const void*)syncinStatusCb, 'Y'), c((const void*)syncinTimeCb, 'D'),
              c((const void*)syncinPulseCb, 'L'), c((const void*)timerCb, 'T'));
    switch (kind) {
        case ZR_REQ_PERIODIC:
        case ZR_REQ_TIMER:
            l->Printf(code, " acc=%ld per=%lu timeout=%hd", (long)accuracy, (unsigned long)period, timeout);
            break;
        case ZR_REQ_SINGLE_SHOT:
            l->Printf(code, " acc=%ld tout=%hd age=%hu", (long)accuracy, timeout, age);
            break;
        case ZR_REQ_MEAS_SINGLE_SHOT:
            l->Printf(code, " acc=%ld tout=%hd Enh=%d Ctime=%d", (long)accuracy, timeout, enhanced,
                      coarseTime);
            break;
        case ZR_REQ_MEAS_PERIODIC:
            l->Printf(code, " acc=%ld tout=%hd per=%lu timeout=%hd Enh=%d Ctime=%d", (long)accuracy, timeout,
                      (unsigned long)period, timeout, enhanced, coarseTime);
            break;
        case ZR_REQ_FACTORY_TEST: {
            s16 prn = 255;
            if (satellite >= 1 && satellite <= 32)
                prn = satellite;
            else if (satellite >= 33 && satellite <= 51)
                prn = (s16)(satellite + 87);
            else if (satellite >= 66 && satellite <= 70)
                prn = (s16)(satellite + 127);
            l->Printf(code, "PRN=%hd(%hd) items=%d mode=%d max_duration=%hd", prn, glonassSatellite,
                      (int)testItems, (int)testMode, timeout);
            break;
        }
        case ZR_REQ_QUERY_GPS_DATA:
            l->Printf(code, " data=0x%lx", (unsigned long)dataMask);
            break;
        default:
            break;
    }
    l->Printf(code, "\n");
}

u32 ZrRequest::GetElapsedMs() const {
    return (zrutl_log ? zrutl_log->TimeMs() : 0) - startTime;
}

void ZrRequest::Release(ZrRequest* r) {
    if (!r) return;
    ZrMemFreeFn f = r->freeFn;
    r->~ZrRequest();
    zrmem_free(ZRMEM_POOL_REQUEST, r, f);
}

void ZrRequest::Finish(ZrRequest* r) {
    if (!r) return;
    if (r->doneCb) r->doneCb(r);
    Release(r);
}
