// Job build, job loop and job end; module broadcasts; job commands; job log helpers.
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "zrct_job.h"
#include "zrengine.h"

namespace {
ZrctJobContext g_ctx;
GpsHal* g_logHal;  // the HAL object of the job log helpers

void (*g_readyHook)(void);

// SIGTERM and SIGINT end the job the way "quit" does: requests stopped, the engine
// unloaded, the HAL closed with its FIFO. main blocks them until the loop serves them.
int on_stop_signal(GpsHal* hal, s32 sig, u32) {
    fprintf(stderr, "Navrix stopping on signal %d\n", (int)sig);
    GpsHalLog(hal, "Stopping on signal %d\n", (int)sig);
    if (g_ctx.engine) ZrctJobQuit(g_ctx.engine);
    return 0;
}
}  // namespace

void ZrctSetReadyHook(void (*hook)(void)) {
    g_readyHook = hook;
}

ZrctJobContext* ZrctJobContextGet(void) {
    return &g_ctx;
}

void ZrctEngCfgDefaults(ZrctEngCfg* c) {
    memset(c, 0, sizeof *c);
    c->rfType = 13;
    c->frqPlan = 9;
    c->logPriMask = 7;
    c->logFacMask = 7;
    c->ppsWidthNs = 100;
    c->psf = 0x10000;
    c->periodicTimeOutSec = -1;
    c->wait4UserTimeoutMs = 16000;
}

void ZrctFeatureDefaults(ZrctFeatures* f) {
    *f = ZrctFeatures{2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
}

void ZrctFarStartDefaults(ZrctFarStart* f) {
    *f = ZrctFarStart{2, 10800, 180, 45, 4};
}

void ZrctXmlInit(ZrctJobContext* ctx, int verbose) {
    ZrctXml& x = ctx->xml;
    x.line = 1;
    x.col = 1;
    x.wordType = 7;
    u32 n;
    x.keywords = nullptr;
    x.keywordCount = 0;
    extern const char* const* zrct_xml_element_names(u32*);
    x.keywords = zrct_xml_element_names(&n);
    x.keywordCount = n;
    x.keywordStride = sizeof(const char*);
    memset(x.elemState, 0, sizeof x.elemState);
    x.verbose = verbose;
    x.hal = ctx->hal;
    x.cfg = &ctx->cfg;
    x.features = &ctx->features;
    x.lastCode = 0;
    x.halOpen = false;
    x.jobFound = false;
    x.task = nullptr;
    x.asstBlock = nullptr;
    x.req = nullptr;
}

ZrEngine* ZrctJobBuild(const char* text, const char* jobName, u32 pairCount, const char* const* pairs) {
    ZrctJobContext* ctx = &g_ctx;
    memset(ctx, 0, sizeof *ctx);
    for (ZrctReqSlot& s : ctx->slots) ZrctReqSlotReset(&s);
    ctx->wakeUpMs = 100;
    ctx->running = true;
    ctx->hal = GpsHalGet();
    ctx->hal->userHook = nullptr;
    g_logHal = ctx->hal;
    ZrctEngCfgDefaults(&ctx->cfg);
    ZrctFeatureDefaults(&ctx->features);
    ZrctFarStartDefaults(&ctx->farStart);
    ZrctXmlInit(ctx, -1);
    ctx->xml.text = text;
    GpsHalStrCpy(ctx->xml.label, sizeof ctx->xml.label, "XML CFG");
    GpsHalStrCpy(ctx->xml.jobName, sizeof ctx->xml.jobName, jobName ? jobName : "");

    // Module table: the shell's own two, then the HAL's five; {mask 1, no handler} ends it.
    ZrctModuleEntry entries[8];
    for (ZrctModuleEntry& e : entries) e = ZrctModuleEntry{nullptr, nullptr, nullptr, nullptr, 1, nullptr};
    u32 own = ZrctShellModules(entries, 2);
    for (u32 i = 0; i < 5 && own + i < 8; ++i) GpsHalGetModule(ctx->hal, &entries[own + i], i);
    for (u32 i = 0; i < 8; ++i) {
        if (entries[i].mask == 1 && !entries[i].handler) break;
        ctx->modules[i] = entries[i];
        ctx->moduleCtx[i] = entries[i].init ? entries[i].init() : nullptr;
        if (entries[i].mask == 1) ctx->jobRecord = (ZrctJobRecord*)ctx->moduleCtx[i];
        ++ctx->moduleCount;
    }
    if (ctx->jobRecord) {
        ctx->xml.job = ctx->jobRecord;
        if (!ctx->xml.jobName[0]) ctx->jobRecord->state = 0;
    }
    ZrctXmlParse(ctx);
    if (ctx->xml.jobName[0] && !ctx->xml.jobFound) {
        // Nothing would run: say so instead of ending as if the job had succeeded.
        fprintf(stderr, "Job [%s] not found in the configuration\n", ctx->xml.jobName);
        ctx->jobMissing = true;
        return nullptr;
    }
    if (!ctx->hal->cLogEnabled) {
        ctx->cfg.logPriMask = 1;
        ctx->cfg.logFacMask = 0;
    }
    GpsHalInit(ctx->hal);
    zrgps_event_add(ZRGPS_EV_SIGNAL, SIGTERM, on_stop_signal);
    zrgps_event_add(ZRGPS_EV_SIGNAL, SIGINT, on_stop_signal);
    for (u32 i = 0; i + 1 < pairCount * 2; i += 2) GpsHalConfigKey(ctx->hal, pairs[i], pairs[i + 1]);
    ZrEngine* engine = ZrctCreateEngine();
    if (!engine) {
        GpsHalDeInit(ctx->hal);
        return nullptr;
    }
    ctx->engine = engine;
    engine->SetUserData(ctx);
    // Only the sensor types the configuration names reach dead reckoning.
    engine->SetSensorMask(ctx->hal->SensorMask);
    ZrctInstallHostCallbacks(engine);
    for (ZrctReqSlot& s : ctx->slots) s.request = nullptr;
    ZrctModulesStart(engine);
    return engine;
}

void ZrctModulesKey(ZrctJobContext* ctx, const char* key, const char* value) {
    for (u32 i = 0; i < ctx->moduleCount; ++i)
        if (ctx->modules[i].key) ctx->modules[i].key(ctx->moduleCtx[i], key, value);
}

void ZrctModulesStart(ZrEngine* engine) {
    ZrctJobContext* ctx = &g_ctx;
    for (u32 i = 0; i < ctx->moduleCount; ++i)
        if (ctx->modules[i].mask != 1 && ctx->modules[i].start)
            ctx->modules[i].start(ctx->moduleCtx[i], engine);
}

void ZrctModulesDestroy(ZrEngine* engine) {
    ZrctJobContext* ctx = &g_ctx;
    for (u32 i = 0; i < ctx->moduleCount; ++i)
        if (ctx->modules[i].mask != 1 && ctx->modules[i].destroy)
            ctx->modules[i].destroy(ctx->moduleCtx[i], engine);
}

void ZrctModulesEvent(ZrEngine* engine, GpsHalEvent* event) {
    ZrctJobContext* ctx = &g_ctx;
    for (u32 i = 0; i < ctx->moduleCount; ++i)
        if ((ctx->modules[i].mask & event->kind) && ctx->modules[i].handler)
            ctx->modules[i].handler(ctx->moduleCtx[i], engine, event);
}

void ZrctEngineEvent(ZrEngine* engine, GpsHalEvent* e) {
    switch (e->kind) {
        case GPSHAL_EV_STOP:
            GpsHalAsicStop(g_ctx.hal);
            g_ctx.running = false;
            break;
        case GPSHAL_EV_ASIC_DATA: {
            const u8* p = (const u8*)e->data;
            s32 left = e->length;
            while (left > 0) {
                u32 n = left > 268 ? 268 : (u32)left;
                engine->OnAsicData(p, n);
                p += n;
                left -= (s32)n;
            }
            break;
        }
        case GPSHAL_EV_REF_FREQ:
            engine->RefFreqStatus((const ZrRefFreqStatus*)e->data);
            break;
        case GPSHAL_EV_TICK:
            engine->Tick();
            break;
        case GPSHAL_EV_POWER_SAVE:
            engine->EnablePowerSave(!(e->data && *(const u32*)e->data == 1));
            break;
        case GPSHAL_EV_EXT_SENSOR:
            engine->SetAsstExtSensData((const ZrExtSensorBlock*)e->data);
            break;
    }
}

bool ZrctJobDispatch(ZrEngine* engine, GpsHalEvent* e) {
    switch (e->kind) {
        case GPSHAL_EV_STOP:
        case GPSHAL_EV_ASIC_DATA:
        case GPSHAL_EV_REF_FREQ:
        case GPSHAL_EV_POWER_SAVE:
        case GPSHAL_EV_EXT_SENSOR:
            ZrctEngineEvent(engine, e);
            break;
        case GPSHAL_EV_TICK:
            ZrctEngineEvent(engine, e);
            ZrctModulesEvent(engine, e);
            break;
        default:
            ZrctModulesEvent(engine, e);
            break;
    }
    if (!g_ctx.stopRequested) {
        GpsHalEvent idle{GPSHAL_EV_NONE, nullptr, 0};
        ZrctModulesEvent(engine, &idle);
    }
    return !g_ctx.running;
}

s32 ZrctJobEnd(ZrEngine* engine) {
    ZrctJobContext* ctx = &g_ctx;
    s32 code = ctx->exitCode;
    ZrctModulesDestroy(engine);
    engine->Destroy(nullptr);
    ctx->engine = nullptr;
    if (ctx->nvWriteOpen) {
        GpsHalNvClose(ctx->hal);
        ctx->nvWriteOpen = 0;
    }
    GpsHalDeInit(ctx->hal);
    if (code == 0 && ctx->aborted) code = 4;
    return code;
}

s32 ZrctJobRun(const char* text, const char* jobName, u32 pairCount, const char* const* pairs) {
    ZrEngine* engine = ZrctJobBuild(text, jobName, pairCount, pairs);
    if (!engine) return g_ctx.jobMissing ? -1 : 2;
    if (g_readyHook) g_readyHook();
    for (;;) {
        GpsHalEvent e{GPSHAL_EV_NONE, nullptr, 0};
        GpsHalNextEvent(g_ctx.hal, &e, g_ctx.wakeUpMs);
        if (ZrctJobDispatch(engine, &e)) break;
    }
    return ZrctJobEnd(engine);
}

bool ZrctOnJobEvent(u32 id, const void* data) {
    ZrctJobContext* ctx = &g_ctx;
    switch (id) {
        case 0x4000003:
            if (data) {
                ctx->startupNv = *(const ZrctStartupRec*)data;
                GpsHalLog(ctx->hal, "NvStorageToIgnore in startup event [%08X]\n", ctx->startupNv.ignore);
            }
            break;
        case 0x4000004:
            if (data) ctx->features = *(const ZrctFeatures*)data;
            break;
        case 0x4000005:
            if (data) ctx->farStart = *(const ZrctFarStart*)data;
            break;
        case 0x400000A:
            ctx->stopRequested = true;
            if (ctx->engineStarted) {
                ctx->quitting = true;
                ctx->engine->StopAllRequests(false);
            } else {
                ctx->running = false;
            }
            break;
    }
    return ctx->running;
}

void ZrctJobQuit(ZrEngine*) {
    ZrctOnJobEvent(0x400000A, nullptr);
}

bool ZrctJobAbort(ZrEngine* engine, u32 nvIgnore) {
    ZrctJobContext* ctx = &g_ctx;
    ctx->stopRequested = true;
    if (ctx->engineStarted) {
        ctx->quitting = true;
        ctx->startupNv.ignoreAbort = nvIgnore & 0xFFFF0000u;
        engine->StopAllRequests(true);
    } else {
        ctx->running = false;
        ctx->aborted = true;
    }
    return ctx->running;
}

bool ZrctEngineIdle(ZrEngine*) {
    return !g_ctx.engineStarted;
}

void ZrctSetNvAdjustA(ZrEngine*, u32 value) {
    g_ctx.startupNv.oscAgeSec = value;
}
void ZrctSetNvAdjustB(ZrEngine*, u32 value) {
    g_ctx.startupNv.oscOffsetPpb = value;
}

int ZrctLogV(const char* format, va_list ap) {
    if (!g_logHal) return 0;
    char buf[500];
    memset(buf, 0, sizeof buf);
    vsnprintf(buf, 500, format, ap);
    GpsHalLogText(g_logHal, buf);
    return (int)strlen(buf);
}

int ZrctLog(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = ZrctLogV(format, ap);
    va_end(ap);
    return n;
}

int ZrctLogCtx(void*, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = ZrctLogV(format, ap);
    va_end(ap);
    return n;
}
