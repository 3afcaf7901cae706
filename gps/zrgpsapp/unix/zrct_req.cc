// Request descriptors and the 8 request slots through which every request of the daemon
// is started and followed.
#include <string.h>

#include "zrct_job.h"
#include "zrengine.h"
#include "zrrequest.h"
#include "zrct_bench.h"
#include "zrct_irm.h"

namespace {

// Turns a request descriptor into a running engine request and routes the engine's callbacks back
// to the slot that asked for it. ZrctReqCreate fills a descriptor with defaults and picks a slot
// whose request pointer is null, and ZrctReqStart builds the ZrRequest, ties it to the slot
// through its user data and hands it to the engine. From then on the static callbacks find the
// slot through that user data and call the hooks set in it. A non-null request pointer is what
// marks a slot as taken; a final status clears it, and the done callback wipes the slot.
ZrctReqSlot* slot_of(ZrRequest* r) {
    return r ? (ZrctReqSlot*)r->GetUserData() : nullptr;
}

// A code other than 0 ends the request, so the slot is given free before its status hook runs; the
// hook therefore sees a null request. The done callback still finds the slot, because it goes
// through the request's user data and not through this pointer.
void on_status(ZrRequest* r, u32 code) {
    ZrctReqSlot* s = slot_of(r);
    if (!s) return;
    if (code != 0) s->request = nullptr;
    if (s->status) s->status(s, code);
}

// ZrctReqStart installs this callback whatever the kind, so the kind is checked here: a result
// hook casts its record by kind, and a position record must not reach the hook of a timer or
// measurement request.
void on_position(ZrRequest* r, const void* rec) {
    ZrctReqSlot* s = slot_of(r);
    if (s && s->result && (s->desc.kind == ZRCT_REQ_PERIODIC || s->desc.kind == ZRCT_REQ_SINGLE))
        s->result(s, rec);
}

void on_meas(ZrRequest* r, const void* rec) {
    ZrctReqSlot* s = slot_of(r);
    if (s && s->result && (s->desc.kind == ZRCT_REQ_MEAS_SINGLE || s->desc.kind == ZRCT_REQ_MEAS_PERIODIC))
        s->result(s, rec);
}

void on_nmea(ZrRequest* r, const char* text, u32 length) {
    ZrctReqSlot* s = slot_of(r);
    if (s && s->nmea) s->nmea(s, text, length);
}

// A counter request gets the record through its own result hook. With a slot of another kind the
// record goes to the job-wide reference frequency hook, if one is set, and the slot's result hook
// is not called.
void on_cntin(ZrRequest* r, const void* rec) {
    ZrctReqSlot* s = slot_of(r);
    if (!s) return;
    if (s->desc.kind == ZRCT_REQ_CNTIN) {
        if (s->result) s->result(s, rec);
    } else {
        ZrctJobContext* ctx = ZrctJobContextGet();
        if (ctx->refFreqHook) ctx->refFreqHook(ctx->hal, rec);
    }
}

void on_timer(ZrRequest* r) {
    ZrctReqSlot* s = slot_of(r);
    if (s && s->result) s->result(s, nullptr);
}

void on_result(ZrRequest* r, const void* rec) {
    ZrctReqSlot* s = slot_of(r);
    if (s && s->result) s->result(s, rec);
}

// The item lives on this stack frame, so a result hook may use it only during the call and must
// copy what it wants to keep.
void on_gps_data(ZrRequest* r, u32 kind, const void* rec) {
    ZrctGpsDataItem item{kind, rec};
    on_result(r, &item);
}

void on_syncin_status(ZrRequest* r, u32 status) {
    ZrctReqSlot* s = slot_of(r);
    if (s && s->result) s->result(s, &status);
}
// The result2 hook gets two words, the engine's first argument and the time of week in
// milliseconds; the second is 0 when no record came.
void on_syncin_time(ZrRequest* r, u32 a, const void* record) {
    ZrctReqSlot* s = slot_of(r);
    // The record begins with the u16 week and the u32 time of week.
    const ZrPeSyncinTime* t = (const ZrPeSyncinTime*)record;
    u32 v[2] = {a, t ? t->towMs : 0};
    if (s && s->result2) s->result2(s, v);
}
void on_syncin_pulse(ZrRequest* r, u32 a, u32 b, u32 c) {
    ZrctReqSlot* s = slot_of(r);
    u32 v[3] = {a, b, c};
    if (s && s->result3) s->result3(s, v);
}

// The release hook runs before the reset, since the reset zeroes the hook itself and the owner
// pointers it needs to free what belongs to the slot.
void on_done(ZrRequest* r) {
    ZrctReqSlot* s = slot_of(r);
    if (!s) return;
    if (s->release) s->release(s);
    ZrctReqSlotReset(s);
}

}  // namespace

// Unlisted kinds keep zeroed parameters and a timeout of -1. The single shot is the one kind given
// a timeout of its own, 30. A null cfg is allowed and leaves the periodic timeout at -1.
void ZrctTaskInit(ZrctReqDesc* d, s32 kind, const ZrctEngCfg* cfg) {
    memset(&d->params, 0, sizeof d->params);
    d->kind = kind;
    d->timeout = -1;
    d->gsvRate = 0;
    ZrctReqParams& p = d->params;
    switch (kind) {
        case ZRCT_REQ_PERIODIC:
            p.periodic.periodMs = 1000;
            p.periodic.periodicTimeout = cfg ? cfg->periodicTimeOutSec : -1;
            p.periodic.accuracy = p.periodic.validFixLimit = p.periodic.fixCountLimit = -1;
            break;
        case ZRCT_REQ_SINGLE:
            d->timeout = 30;
            p.single.accuracy = 50;
            p.single.ageSec = 0;
            break;
        case ZRCT_REQ_MEAS_SINGLE:
            p.measSingle.accuracy = -1;
            break;
        case ZRCT_REQ_MEAS_PERIODIC:
            p.measPeriodic.periodMs = 1000;
            p.measPeriodic.accuracy = 50;
            p.measPeriodic.validFixLimit = p.measPeriodic.fixCountLimit = -1;
            break;
        case ZRCT_REQ_FTEST:
            p.ftest.prn = -1;
            p.ftest.items = 3;
            p.ftest.mode = 1;
            p.ftest.avgIntervalSec = 10;
            break;
        case ZRCT_REQ_GPS_DATA:
            p.gpsData.dataMask = 0x3F;
            break;
        default:
            break;
    }
}

// Zeroing clears the request pointer and so frees the slot. The descriptor is then set up again,
// because its idle timeout is -1 and not 0.
void ZrctReqSlotReset(ZrctReqSlot* s) {
    memset(s, 0, sizeof *s);
    ZrctTaskInit(&s->desc, 0, nullptr);
}

// Returns the first slot without a request, or null when the slots are all held or a stop was
// requested. Nothing is reserved here: until a request is stored in the slot, a second call
// returns the same one and wipes it, so start a slot before allocating the next.
ZrctReqSlot* ZrctReqSlotAlloc(const ZrctReqDesc* d, ZrEngine* engine) {
    ZrctJobContext* ctx = ZrctJobContextGet();
    if (ctx->stopRequested) return nullptr;
    for (ZrctReqSlot& s : ctx->slots) {
        if (s.request) continue;
        ZrctReqSlotReset(&s);
        s.engine = engine;
        s.desc = *d;
        return &s;
    }
    return nullptr;
}

ZrctReqSlot* ZrctReqCreate(s32 kind, ZrEngine* engine) {
    ZrctReqDesc d;
    ZrctTaskInit(&d, kind, &ZrctJobContextGet()->cfg);
    return ZrctReqSlotAlloc(&d, engine);
}

// Returns -1 for a null engine or slot, -2 when no request could be created, and 0 otherwise. A 0
// does not prove that the request runs: the engine may refuse it inside StartRequest, and the
// status callback has then already cleared s->request. Callers that care must look at that
// pointer.
int ZrctReqStart(ZrEngine* engine, ZrctReqSlot* s) {
    if (!engine || !s) return -1;
    const ZrctReqDesc& d = s->desc;
    const ZrctEngCfg& cfg = ZrctJobContextGet()->cfg;
    ZrRequest* r = nullptr;
    const ZrctReqParams& p = d.params;
    switch (d.kind) {
        case ZRCT_REQ_PERIODIC: {
            s32 acc = p.periodic.accuracy;
            // The first exact match wins and values in between are not interpolated: with a remap
            // of 30 to 100, an accuracy of 30 asks the engine for 100, while 31 passes unchanged.
            // The slot's descriptor keeps the configured value.
            for (u32 i = 0; i < cfg.remapCount; ++i) {
                if (cfg.remap[i].in == acc) {
                    acc = cfg.remap[i].out;
                    break;
                }
            }
            r = ZrRequest::CreatePeriodic(p.periodic.periodMs, (s16)p.periodic.periodicTimeout, acc,
                                          on_status, nullptr, nullptr);
            if (r) r->SetStopAfter(p.periodic.validFixLimit, p.periodic.fixCountLimit, d.timeout, 0xFFFF);
            break;
        }
        case ZRCT_REQ_SINGLE:
            r = ZrRequest::CreateSingleShot((s16)d.timeout, p.single.accuracy, (u16)p.single.ageSec,
                                            on_status, nullptr, nullptr);
            break;
        case ZRCT_REQ_MEAS_SINGLE:
            r = ZrRequest::CreateMeasSingleShot((s16)d.timeout, p.measSingle.accuracy, p.measSingle.enhanced,
                                                on_status, on_meas, nullptr, nullptr,
                                                p.measSingle.preferCoarseTime);
            break;
        case ZRCT_REQ_MEAS_PERIODIC:
            r = ZrRequest::CreateMeasPeriodic(p.measPeriodic.periodMs, p.measPeriodic.accuracy,
                                              p.measPeriodic.enhanced, on_status, on_meas, nullptr, nullptr,
                                              p.measPeriodic.preferCoarseTime);
            if (r)
                r->SetStopAfter(p.measPeriodic.validFixLimit, p.measPeriodic.fixCountLimit, d.timeout,
                                0xFFFF);
            break;
        case ZRCT_REQ_SYNCIN:
            r = ZrRequest::CreateQuerySyncin((s16)d.timeout, on_syncin_time, on_syncin_status,
                                             on_syncin_pulse, on_status, nullptr, nullptr);
            break;
        case ZRCT_REQ_TIMER:
            r = ZrRequest::CreateTimer(p.timer.repeat, p.timer.periodMs, on_timer, on_status, nullptr,
                                       nullptr);
            break;
        case ZRCT_REQ_FTEST:
            r = ZrRequest::CreateFactoryTest((s16)p.ftest.prn, p.ftest.glonassSlot, (s32)p.ftest.items,
                                             (s32)p.ftest.mode, (s16)d.timeout, (u16)p.ftest.avgIntervalSec,
                                             on_status, nullptr, nullptr);
            break;
        case ZRCT_REQ_GPS_DATA:
            r = ZrRequest::CreateQueryGpsData(p.gpsData.dataMask, on_status, on_gps_data, nullptr, nullptr);
            break;
        case ZRCT_REQ_FREQ_SCAN:
            r = ZrRequest::CreateFrqScan((u32)p.freqScan.startHz, (u32)p.freqScan.endHz, p.freqScan.stepHz,
                                         p.freqScan.acqTimeMs, 1, on_status, nullptr, nullptr);
            break;
        case ZRCT_REQ_COLLECT_EPH:
            r = ZrRequest::CreateCollectEph(on_status, nullptr, nullptr);
            break;
        case ZRCT_REQ_CNTIN:
            r = ZrRequest::CreateQueryCntin(on_status, nullptr, nullptr);
            break;
        case ZRCT_REQ_RQD_ASST:
            r = ZrRequest::CreateQueryRqdAsstData(on_status, on_result, nullptr, nullptr);
            break;
        case ZRCT_REQ_BENCH:
            // The CPU benchmark runs here and now; it never holds a slot.
            s->request = nullptr;
            ZrctBenchRun(ZrctJobContextGet()->hal);
            return 0;
        default:
            break;
    }
    // With the pointer null the slot stays free and the next allocation can take it.
    if (!r) {
        s->request = nullptr;
        return -2;
    }
    r->SetPositionCb(on_position);
    r->SetMeasCb(on_meas);
    r->SetNmeaCb(on_nmea);
    r->SetDoneCb(on_done);
    r->SetTestResultCb(on_result);
    r->SetTimerCb(on_timer);
    r->SetCntinCb(on_cntin);
    if (d.gsvRate != 0) r->SetGsvRate((u16)d.gsvRate);
    // User data, request pointer and the open hook must all come before StartRequest, which can
    // call back before it returns. Without the user data such a callback would find no slot, and a
    // pointer stored afterwards would mark a refused request as held.
    r->SetUserData(s);
    s->request = r;
    if (s->open) s->open(s);
    engine->StartRequest(r);
    return 0;
}

// The request pointer is left alone here; the status callback clears it when the engine reports
// the end. The stopped mark is set before the call because that call may already end the request
// and wipe the slot.
void ZrctReqStop(ZrEngine* engine, ZrctReqSlot* s) {
    if (s && s->request && !s->stopped) {
        s->stopped = 1;
        engine->StopRequest(s->request);
        return;
    }
    GpsHalLog(ZrctJobContextGet()->hal, "ERROR: ZrctReqStop - request is already stopped\n");
}

// Held slots are marked first, so that a later ZrctReqStop on one of them only logs and does not
// stop it a second time.
void ZrctReqStopAll(ZrEngine* engine) {
    for (ZrctReqSlot& s : ZrctJobContextGet()->slots)
        if (s.request) s.stopped = 1;
    engine->StopAllRequests(false);
}

// The key is compared with owner[2], where the job runner keeps its listener. Free slots are
// skipped, so a pointer left over in one cannot match.
ZrctReqSlot* ZrctFindReqSlot(void* key, ZrEngine*) {
    for (ZrctReqSlot& s : ZrctJobContextGet()->slots)
        if (s.request && s.owner[2] == key) return &s;
    return nullptr;
}

void ZrctSetRefFreqHook(ZrEngine*, ZrctRefFreqHook hook) {
    ZrctJobContextGet()->refFreqHook = hook;
}

// Reads the job context from the engine's user data and not from the global one; returns null
// without an engine or when no context is attached.
GpsHal* ZrctGetHal(ZrEngine* engine) {
    ZrctJobContext* ctx = engine ? (ZrctJobContext*)engine->GetUserData() : nullptr;
    return ctx ? ctx->hal : nullptr;
}
