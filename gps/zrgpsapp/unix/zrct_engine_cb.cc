// The engine's host functions: chip start (which pushes the job's configuration into the
// engine's settings), engine stop, clocks, chip writes, the NVRAM store and the data files.
#include <stdio.h>
#include <string.h>

#include "zrct_job.h"
#include "zrengine_std.h"
#include "zrnvmem.h"
#include "zrsettings.h"

namespace {

// Implements the functions through which the engine reaches its host; those that need the job take
// its context from the engine's user data with C(). ZrctCreateEngine hands over the basic set at
// creation and ZrctInstallHostCallbacks adds the rest. The latter already reads the context, so
// the user data must be set between the two. Chip start turns the stored configuration into engine
// settings, and engine stop decides whether the job goes on. An NVRAM read applies the queued
// start-up adjustments before the stored bytes, and an NVRAM write arrives in pieces tied together
// by nvWriteOpen.
ZrctJobContext* C(ZrEngine* e) {
    return (ZrctJobContext*)e->GetUserData();
}

// A feature word: 0 on, 1 off, 2 leave the engine's setting.
void feature(ZrSettings* s, u32 word, u32 number) {
    if (word < 2) s->SetFeature(number, word == 0);
}

}  // namespace

s16 ZrctZrEngCbOnAsicStart(ZrEngine* engine, ZrSettings* s) {
    ZrctJobContext* ctx = C(engine);
    const ZrctEngCfg& c = ctx->cfg;
    const ZrctFeatures& f = ctx->features;
    s->SetRfType(c.rfType);
    s->SetFreqPlan(c.frqPlan);
    // For this and the other values tested before use, 0 means not configured: no call is made and
    // the engine keeps its own setting.
    if (c.rfAtt) s->SetRfAtt((s32)c.rfAtt);
    if (c.padNum) s->SetPadNum(c.padNum);
    s->SetLogPriMask(c.logPriMask);
    s->SetLogFacMask(c.logFacMask);
    if (c.dynMode) s->SetDynMode(c.dynMode);
    // Low power has an engine call of its own, so its word is decoded here in the manner of
    // feature(): 0 enables, 1 disables, 2 or more makes no call.
    if (f.lowPower < 2) engine->EnablePowerSave(f.lowPower == 0);
    feature(s, f.lowPowerTestMode, 7);
    feature(s, f.lowPowerExt, 5);
    feature(s, f.propagate1s, 4);
    s->SetWarmStandbyTimeouts(c.warmStandby1Ms, c.warmStandby2Ms);
    feature(s, f.stitching, 1);
    feature(s, f.falseAlarms, 2);
    feature(s, f.hahmMode, 3);
    feature(s, f.highestElevation, 6);
    if (c.nvmemWritePeriodMs) s->SetNvmemWritePeriod((u32)c.nvmemWritePeriodMs);
    if (c.countInOffsetPpb) s->SetCntinOffset((s16)c.countInOffsetPpb);
    if (c.burstOn) s->SetBurstMode(1, c.burst1, c.burst2);
    if (c.configParameters[0]) s->SetConfigParameters((const u8*)c.configParameters);
    if (c.xevCbeeQatest) s->EnableXevQaTest();
    if (c.ppsEnable) engine->SetPpsSettings(1, c.ppsOffsetMs, (u32)c.ppsWidthNs);
    if (f.flightMode < 2) engine->SetFlightMode(f.flightMode == 0);
    const ZrctFarStart& fs = ctx->farStart;
    s->SetFarStart(fs.enabled != 1, fs.trustPosSec, fs.clearPosSec, fs.periodSec, fs.durationSec);
    if (c.psf) s->SetPsf(c.psf);
    feature(s, f.xevUpdateCalibration, 8);
    // The port name null stands for a job without a chip, as in the control-plane tests, and the
    // engine is told that there is no link.
    if (strcmp(ctx->hal->acPortName, "null") == 0) s->SetNoChipLink();
    s->SetWait4UserTimeout(c.wait4UserTimeoutMs);
    s->SetSignalCalibration(4.0);
    // The chip is started after the settings are made. Just status 0 sets engineStarted, and the
    // status goes back to the engine as it came.
    s16 status = (s16)GpsHalAsicStart(ctx->hal);
    ctx->engineStarted = status == 0;
    return status;
}

// Reasons 1, 2 and 4 clear running and note a requested stop; after another reason the job goes on
// unless it is already quitting. The reason becomes the exit code and the chip is stopped in
// either case.
void ZrctZrEngCbOnEngineStop(ZrEngine* engine, u32 reason, const char*, u32) {
    ZrctJobContext* ctx = C(engine);
    ctx->exitCode = (s32)reason;
    if (reason == 2) fflush(nullptr);
    if (reason == 1 || reason == 2 || reason == 4) {
        ctx->running = false;
        ctx->stopRequested = true;
    }
    if (ctx->quitting) ctx->running = false;
    GpsHalAsicStop(ctx->hal);
    ctx->engineStarted = false;
}

u32 ZrctZrEngCbGetTimeMs(ZrEngine*) {
    return GpsHalGetTimeMs();
}
// Made from the millisecond clock, so it moves in steps of 1000 and wraps at 32 bits after about
// 71.6 minutes: 5000000 ms gives 705032704.
u32 ZrctZrEngCbGetTimeUs(ZrEngine*) {
    return GpsHalGetTimeMs() * 1000u;
}

void ZrctZrEngCbOnAsicWrite(ZrEngine* engine, const u8* bytes, u32 length) {
    GpsHalSerialWrite(C(engine)->hal, bytes, length);
}

// A nonzero field of the start-up record is one queued adjustment. It is passed to the reader and
// cleared, so it acts on a single read. This happens before the store is opened, so the
// adjustments are used up even when there is no store to read.
void ZrctZrEngCbOnNvStgRead(ZrEngine* engine, ZrNvMem* reader) {
    ZrctJobContext* ctx = C(engine);
    ZrctStartupRec& w = ctx->startupNv;
    if (w.ignore) {
        reader->SetDataToIgnore(w.ignore, 0);
        GpsHalLog(ctx->hal, "NvStorageToIgnore in ZrctZrEngCbOnNvStgRead [%08X]\n", w.ignore);
        w.ignore = 0;
    }
    if (w.ignoreAbort) {
        reader->SetDataToIgnore(w.ignoreAbort, 0);
        w.ignoreAbort = 0;
    }
    if (w.rtcErrorMs) {
        reader->SetRtcError((s32)w.rtcErrorMs);
        w.rtcErrorMs = 0;
    }
    // Offset and age travel in one call, so either of them being set sends both, the other as 0.
    if (w.oscOffsetPpb || w.oscAgeSec) {
        reader->AlterOscValues((s32)w.oscOffsetPpb, (s32)w.oscAgeSec);
        w.oscOffsetPpb = w.oscAgeSec = 0;
    }
    if (w.oscUncPpb) {
        reader->ForceOscUncertainty(w.oscUncPpb);
        w.oscUncPpb = 0;
    }
    if (w.posError) {
        reader->SetPosErrorFlag(1);
        w.posError = 0;
    }
    if (w.posAgeSec) {
        reader->SetPosAgeSec(w.posAgeSec);
        w.posAgeSec = 0;
    }
    if (!GpsHalNvOpen(ctx->hal)) return;
    u8 buf[128];
    for (;;) {
        u16 n = GpsHalNvRead(ctx->hal, buf, sizeof buf);
        if (n == 0) break;
        reader->OnStorageData(buf, n);
    }
    GpsHalNvClose(ctx->hal);
}

// Kind 0 opens the store, 2 closes it, and other values just add bytes; bytes that come with 0 or
// 2 are written too. After a failed open nvWriteOpen is 0, and the pieces that follow are dropped
// until the next kind 0.
void ZrctZrEngCbOnNvStgWrite(ZrEngine* engine, u32 kind, const u8* bytes, u32 length) {
    ZrctJobContext* ctx = C(engine);
    if (kind == 0) {
        ctx->nvWriteOpen = (u8)GpsHalNvCreate(ctx->hal);
        if (!ctx->nvWriteOpen)
            GpsHalLog(ctx->hal, "#%06dE NvStorage: Couldn't Open file!\n",
                      (int)(GpsHalGetTimeMs() % 1000000));
    }
    if (!ctx->nvWriteOpen) return;
    if (length >= 1 && bytes) {
        u16 n = GpsHalNvWrite(ctx->hal, bytes, length);
        if (n < length)
            GpsHalLog(ctx->hal, "#%06dE NvStorage: %d out of %d Bytes written only!\n",
                      (int)(GpsHalGetTimeMs() % 1000000), (int)n, (int)length);
    }
    if (kind == 2) {
        GpsHalNvClose(ctx->hal);
        ctx->nvWriteOpen = 0;
    }
}

// The long-term-orbit reader is not in yet: the file is opened and read through, and
// nothing consumes it.
void ZrctZrEngCbOnXevFileRead(ZrEngine* engine, ZrPeXeoReader*) {
    ZrctJobContext* ctx = C(engine);
    if (!GpsHalXevOpen(ctx->hal)) return;
    // Static to keep 8192 bytes off the stack.
    static u8 buf[8192];
    while (GpsHalXevRead(ctx->hal, buf, sizeof buf) > 0) {
    }
    GpsHalXevClose(ctx->hal);
}

u32 EEFileRead(ZrEngine* engine, u32, ZrPeEeStore*) {
    ZrctJobContext* ctx = C(engine);
    if (!GpsHalCbeeOpen(ctx->hal)) return 1;
    u8 buf[256];
    memset(buf, 0, sizeof buf);
    u16 n = GpsHalCbeeRead(ctx->hal, buf, sizeof buf);
    // A file with data has to begin with the five bytes @^@ee. An empty one passes without a log
    // line, and the result is 1 on each path.
    if (n > 0 && (n < 5 || memcmp(buf, "@^@ee", 5) != 0))
        GpsHalLog(ctx->hal, "EEFileRead: Corrupt entry(s) detected.  Not using EE.\n");
    GpsHalCbeeClose(ctx->hal);
    return 1;
}

namespace {
void on_status(ZrEngine* engine, u32 delay, u32, u8) {
    C(engine)->wakeUpMs = delay;
}
void on_user_hook(ZrEngine* engine, u32 a, u32 b) {
    GpsHal* h = C(engine)->hal;
    if (h->userHook) h->userHook(h, a, b);
}
void on_fix_report(ZrEngine* engine, const void* report) {
    // Nothing is copied here: the event lives on the stack and holds the engine's own report
    // pointer.
    GpsHalEvent e{GPSHAL_EV_FIX_REPORT, (void*)report, 5168};
    ZrctModulesEvent(engine, &e);
}
void on_module_event(ZrEngine* engine) {
    GpsHalEvent e{GPSHAL_EV_MODULE, nullptr, 0};
    ZrctModulesEvent(engine, &e);
}
void on_ref_freq(ZrEngine* engine, u32 state) {
    GpsHal* h = C(engine)->hal;
    if (state == ZR_FREQ_REQUEST)
        GpsHalRefFreqOn(h);
    else if (state == ZR_FREQ_QUERY)
        GpsHalRefFreqQuery(h);
    else if (state == ZR_FREQ_OFF)
        GpsHalRefFreqOff(h);
    else
        fflush(nullptr);
}
void on_log(ZrEngine* engine, const char* line) {
    GpsHalLogText(C(engine)->hal, line);
}
}  // namespace

ZrEngine* ZrctCreateEngine(void) {
    return ZrEngineImplStd::Create(ZrctZrEngCbOnAsicStart, ZrctZrEngCbOnEngineStop, ZrctZrEngCbGetTimeMs,
                                   ZrctZrEngCbOnAsicWrite, ZrctZrEngCbOnNvStgRead, ZrctZrEngCbOnNvStgWrite,
                                   ZrctZrEngCbOnXevFileRead, nullptr, nullptr, EEFileRead);
}

void ZrctInstallHostCallbacks(ZrEngine* engine) {
    engine->SetTimeUsCb(ZrctZrEngCbGetTimeUs);
    // cLogEnabled is read once, at installation, so turning it on later does not add this
    // callback.
    if (C(engine)->hal->cLogEnabled) engine->SetLogCb(on_log);
    engine->SetUserHookCb(on_user_hook);
    engine->SetRefFreqCb(on_ref_freq);
    engine->SetFixReportCb(on_fix_report);
    engine->SetStatusCb(on_status);
    engine->SetModuleEventCb(on_module_event);
}
