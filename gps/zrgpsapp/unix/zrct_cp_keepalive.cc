// The control plane's keep-alive: a periodic position request kept running for the
// control-plane session, with a one-shot engine timer that ends it. Both live in the
// request slots, found again by keys of their own.
#include "zrct_job.h"
#include "zrgps_hal.h"

namespace {
// Keeps one periodic position request running for the control plane and limits its life with a
// timer request, both held in engine request slots. The addresses of these two bytes, stored in
// owner[2] of a slot, are the keys by which find() recovers it, so no slot pointer is kept between
// calls. GpsHalReqPeriodicKeepAlive removes an old timer first, then starts, keeps or stops the
// periodic request by the sign of ms, and arms a new timer whose result callback stops the
// periodic request.
char g_periodicKey, g_timerKey;

ZrctReqSlot* find(void* key, ZrEngine* engine) {
    return ZrctFindReqSlot(key, engine);
}

void stop_periodic(ZrEngine* engine, const char* fn) {
    ZrctReqSlot* p = find(&g_periodicKey, engine);
    if (!p) return;
    ZrctReqStop(engine, p);
    GpsHalLog(ZrctJobContextGet()->hal, "C-Plan: %s, Periodic stop (Timer cb) \n", fn);
}
}  // namespace

void GpsHalReqPeriodicDestroy(ZrctReqSlot* slot, const void*) {
    ZrEngine* engine = slot->engine;
    ZrctReqSlot* p = find(&g_periodicKey, engine);
    if (!p) {
        GpsHalLog(ZrctJobContextGet()->hal, "C-Plan: %s, Unable to find periodic request", __func__);
        return;
    }
    ZrctReqStop(engine, p);
    GpsHalLog(ZrctJobContextGet()->hal, "C-Plan: %s, Periodic stop (Timer cb) \n", __func__);
}

// A positive ms ends the request after that time, 0 stops it now, and a negative value leaves it
// running with no timer. Calling with 60000 and then 30000 keeps the same periodic request and
// replaces just the timer.
void GpsHalReqPeriodicKeepAlive(ZrEngine* engine, s32 ms) {
    const char* fn = __func__;
    GpsHalLog(ZrctJobContextGet()->hal, "C-Plan: %s:ms(%d)\n", fn, (int)ms);
    if (ZrctReqSlot* t = find(&g_timerKey, engine)) {
        ZrctReqStop(engine, t);
        GpsHalLog(ZrctJobContextGet()->hal, "C-Plan: %s, Stop Timer \n", fn);
    }
    if (ms == 0) {
        stop_periodic(engine, fn);
        return;
    }
    if (!find(&g_periodicKey, engine)) {
        ZrctReqSlot* p = ZrctReqCreate(ZRCT_REQ_PERIODIC, engine);
        if (!p) {
            GpsHalLog(ZrctJobContextGet()->hal, "C-Plan: %s, error creating periodic request", fn);
            return;
        }
        p->desc.params.periodic.periodMs = 1000;
        p->desc.params.periodic.accuracy = 100;
        p->owner[2] = &g_periodicKey;
        ZrctReqStart(engine, p);
        GpsHalLog(ZrctJobContextGet()->hal, "C-Plan: %s, Periodic req \n", fn);
    }
    if (ms < 0) return;
    ZrctReqSlot* t = ZrctReqCreate(ZRCT_REQ_TIMER, engine);
    if (!t) {
        GpsHalLog(ZrctJobContextGet()->hal, "C-Plan: %s, Error creating timer", fn);
        // With no timer nothing here would end the periodic request, so it is stopped again, even
        // if an earlier call had started it.
        stop_periodic(engine, fn);
        return;
    }
    t->desc.params.timer.periodMs = (u32)ms;
    t->desc.params.timer.repeat = 1;
    t->owner[2] = &g_timerKey;
    t->result = GpsHalReqPeriodicDestroy;
    if (ZrctReqStart(engine, t) != 0) {
        GpsHalLog(ZrctJobContextGet()->hal, "C-Plan: %s, Error starting timer", fn);
        stop_periodic(engine, fn);
        return;
    }
    GpsHalLog(ZrctJobContextGet()->hal, "C-Plan: %s, Start Timer \n", fn);
}
