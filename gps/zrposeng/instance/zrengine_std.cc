// The engine instance: creation with the host functions, loading and unloading of the
// components, timer requests, the engine turn and the wake-up report.
#include <initializer_list>
#include <new>
#include <string.h>

#include "zrengine_std.h"
#include "zrhsm.h"
#include "zrpe_poseng.h"
#include "zrrequest.h"
#include "zrsettings.h"

static void zrengine_std_hook(void) {}

// Placement new builds these objects inside pool blocks, so a member added to either class must
// stop the build once the object outgrows its block.
static_assert(sizeof(ZrEngineImplStd) <= ZRMEM_SIZE_ENGINE, "the engine must fit memory pool 6");
static_assert(sizeof(ZrUtlLog) <= ZRMEM_SIZE_LOG, "the log record must fit memory pool 8");

namespace {
const u32 kLogC = 2, kLogE = 3, kLogI = 6, kLogD = 7;

void log_if(u32 code, const char* format, ...) __attribute__((format(printf, 2, 3)));
void log_if(u32 code, const char* format, ...) {
    // zrutl_log exists only while the components are loaded, so it is not touched before this
    // check has passed.
    if (!zrutl_log_enabled(code)) return;
    va_list ap;
    va_start(ap, format);
    zrutl_log->VPrintf(code, format, ap);
    va_end(ap);
}

}  // namespace

ZrEngineImplStd::ZrEngineImplStd(ZrEngCbOnAsicStart start, ZrEngCbOnEngineStop stop, ZrEngCbGetTimeMs timeMs,
                                 ZrEngCbOnAsicWrite write, ZrEngCbOnNvStgRead nvRead,
                                 ZrEngCbOnNvStgWrite nvWrite, ZrEngCbOnXEVFileRead xevRead,
                                 ZrMemAllocFn alloc, ZrMemFreeFn free, ZrEngCbOnEEFileRead eeRead)
    : m_settings(nullptr),
      m_pump(nullptr),
      m_pe(nullptr),
      m_loaded(0),
      m_stopping(0),
      m_alloc(alloc),
      m_free(free),
      m_cb(this, start, stop, timeMs, write, nvRead, nvWrite, xevRead, alloc, free, eeRead),
      m_powerSave(0),
      m_ppsOffset(0),
      m_ppsWidth(0),
      m_ppsEnable(0),
      m_userData(nullptr),
      m_inTurn(0),
      m_flightMode(0) {
    zrengine_std_hook();
    memset(m_timers, 0, sizeof m_timers);
    memset(m_deadlines, 0, sizeof m_deadlines);
}

ZrEngine* ZrEngineImplStd::Create(ZrEngCbOnAsicStart start, ZrEngCbOnEngineStop stop, ZrEngCbGetTimeMs timeMs,
                                  ZrEngCbOnAsicWrite write, ZrEngCbOnNvStgRead nvRead,
                                  ZrEngCbOnNvStgWrite nvWrite, ZrEngCbOnXEVFileRead xevRead,
                                  ZrMemAllocFn alloc, ZrMemFreeFn free, ZrEngCbOnEEFileRead eeRead) {
    // Installed once: a second Create must not free the pools of a live engine.
    if (!zrmem_find_pool(ZRMEM_POOL_ENGINE)) zrmem_init();
    // The object lives in a pool block, so it must be released through Destroy and not with
    // delete. Null comes back when no block is to be had.
    void* p = zrmem_alloc(ZRMEM_POOL_ENGINE, sizeof(ZrEngineImplStd), alloc);
    if (!p) return nullptr;
    return new (p) ZrEngineImplStd(start, stop, timeMs, write, nvRead, nvWrite, xevRead, alloc, free, eeRead);
}

// Brings the parts up in order of dependence: settings, chip start by the host, log, event pump,
// position engine. Calling it while loaded changes nothing and returns true. A given settings
// object must come from the settings pool, because after a successful load UnloadComponents
// destroys it and returns it there; after a failed chip start it still belongs to the caller.
bool ZrEngineImplStd::LoadComponents(ZrSettings* given, u8 meFlag) {
    if (m_loaded) return true;
    ZrSettings* s = given;
    if (!s) {
        void* p = zrmem_alloc(ZRMEM_POOL_SETTINGS, sizeof(ZrSettings), m_alloc);
        if (!p) return false;
        s = new (p) ZrSettings();
    }
    // The host gets the settings before anything reads them: the log masks below and ZrPosEng both
    // take their values from s. The log does not exist yet, so a failure here is told only through
    // OnEngineStop.
    if (m_cb.CallAsicStart(s) != 0) {
        m_cb.OnEngineStop(ZR_STOP_COMMUNICATIONS_BREAKDOWN, nullptr, 0);
        if (!given) {
            s->~ZrSettings();
            zrmem_free(ZRMEM_POOL_SETTINGS, s, m_free);
        }
        return false;
    }
    m_settings = s;
    void* lp = zrmem_alloc(ZRMEM_POOL_LOG, sizeof(ZrUtlLog), m_alloc);
    ZR_ASSERT(lp != nullptr);
    ZrUtlLog* log = new (lp) ZrUtlLog(m_cb.LogSink());
    log->SetPriMask((u8)s->logPriMask);
    log->SetFacMask(s->logFacMask);
    zrutl_log = log;
    // The byte at the lowest address shows the byte order: 0xCE on a little-endian CPU, 0xBA on a
    // big-endian one. Anything but 0xCE ends in the assert handler.
    u32 word = 0xBABEFACE;
    u8 first;
    memcpy(&first, &word, 1);
    if (first == 0xCE) {
        log_if(
            kLogI,
            "ZrEngineImplStd::LoadComponents ZRL is built as Little Endian running on a Little Endian CPU\n");
    } else if (first == 0xBA) {
        log_if(kLogC, "Compiler defined as Little Endian, but this CPU is indeed Big Endian\n");
        zrutl_assert_failed("zrengine_std", 449);
    } else {
        log_if(kLogC, "Compiler defined as Little Endian, but this CPU is indeed unknown Endian\n");
        zrutl_assert_failed("zrengine_std", 454);
    }
    s->Print(kLogI);
    s->LogSlog();
    void* pp = zrmem_alloc(ZRMEM_POOL_EVENT_PUMP, sizeof(ZrHsmEventPump), m_alloc);
    ZR_ASSERT(pp != nullptr);
    m_pump = new (pp) ZrHsmEventPump();
    void* pe = zrmem_alloc(ZRMEM_POOL_POSENG, sizeof(ZrPosEng), m_alloc);
    ZR_ASSERT(pe != nullptr);
    // Set before the constructor runs, so a LoadComponents call made from within it returns at
    // once instead of loading a second set.
    m_loaded = 1;
    m_pe = new (pe) ZrPosEng(this, s, m_pump, &m_cb, meFlag);
    log_if(kLogD, "ZrEngineImplStd::Finished loading components\n");
    // The engine object outlives its components and keeps these settings, so values given while
    // unloaded, or before a restart, reach each new ZrPosEng here. A new setting that should
    // survive a reload needs a line in this group.
    m_pe->SetPpsSettings(m_ppsEnable, m_ppsOffset, m_ppsWidth);
    m_pe->EnablePowerSave(m_powerSave);
    m_pe->SetFlightMode(m_flightMode, 1);
    m_pe->Kf().m_uAcceptedSensors = m_sensorMask;
    return true;
}

// Tears down in reverse order of loading and then tells the host why. The cause must be read
// first, because it is stored in the ZrPosEng that is destroyed below.
void ZrEngineImplStd::UnloadComponents() {
    if (!m_loaded) return;
    u32 cause = m_pe->deathCause;
    u32 reason;
    // Causes 1 and 4 both reach the host as a communications breakdown and differ only in the log
    // text. Cause 3 is the one StopAllRequests sets for an immediate stop. A cause not listed is
    // reported as an assert.
    switch (cause) {
        case 0:
            reason = ZR_STOP_OK;
            break;
        case 1:
            reason = ZR_STOP_COMMUNICATIONS_BREAKDOWN;
            log_if(kLogE, "Abnormal ZrEngine stop. Communication has broken down!\n");
            log_if(kLogE, "Please verify configuration settings for your hardware.\n");
            log_if(kLogE, "This could indicate a problem in the HAL transport layer.\n");
            break;
        case 2:
            reason = ZR_STOP_BAD_TIME;
            log_if(kLogE, "Abnormal ZrEngine stop. Initial time estimate was bad\n");
            break;
        case 3:
            reason = ZR_STOP_ABORT;
            log_if(kLogE, "Abnormal ZrEngine stop. User abort\n");
            break;
        case 4:
            reason = ZR_STOP_COMMUNICATIONS_BREAKDOWN;
            log_if(kLogE, "Abnormal ZrEngine stop. Asic mismatch hence communication has broken down!\n");
            log_if(kLogE, "Please verify configuration settings for your hardware.\n");
            break;
        default:
            reason = ZR_STOP_ASSERT;
            break;
    }
    // ZrPosEng goes first because it was built with pointers to the pump and the settings, and the
    // log is still there for its destructor.
    m_pe->~ZrPosEng();
    zrmem_free(ZRMEM_POOL_POSENG, m_pe, m_free);
    m_pe = nullptr;
    zrmem_free(ZRMEM_POOL_EVENT_PUMP, m_pump, m_free);
    m_pump = nullptr;
    ZrUtlLog* log = zrutl_log;
    // The global pointer is cleared before the log is destroyed, so nothing can reach a
    // half-destroyed log through it.
    zrutl_log = nullptr;
    log->~ZrUtlLog();
    zrmem_free(ZRMEM_POOL_LOG, log, m_free);
    m_settings->~ZrSettings();
    zrmem_free(ZRMEM_POOL_SETTINGS, m_settings, m_free);
    m_settings = nullptr;
    m_loaded = 0;
    // The host is told last, when the state is already consistently unloaded.
    m_cb.OnEngineStop(reason, nullptr, 0);
}

// A request for a restart from the request state machine always counts. A time reset counts only
// when the settings ask for job recovery through ZR_PSF_RECOVER_JOBS.
bool ZrEngineImplStd::NeedsRestart() const {
    if (!m_loaded) return false;
    const ZrPosEng* pe = m_pe;
    bool reset = (m_settings->psf & ZR_PSF_RECOVER_JOBS) && pe->TimeMgr().m_bNeedReset;
    return pe->ReqSm().needRestart || reset;
}

// Takes one of three ways: a restart that recovers jobs and time, a plain unload, or a reload that
// carries requests and assistance over. Afterwards m_pe, m_pump, m_settings and zrutl_log may be
// null or point to new objects, so callers must check m_loaded and keep no older copies.
void ZrEngineImplStd::ReloadComponents() {
    bool recover = (m_settings->psf & ZR_PSF_RECOVER_JOBS) != 0;
    bool reset = m_pe->TimeMgr().m_bNeedReset != 0;
    log_if(kLogE, "ReloadComponents() [PSF DerateTime %d Restart %d] Reset %d  NeedRestart %d  Abort %d\n",
           (m_settings->psf & ZR_PSF_DERATE_TIME) ? 1 : 0, recover ? 1 : 0, reset ? 1 : 0,
           m_pe->ReqSm().needRestart ? 1 : 0, m_stopping);
    if (recover && reset) {
        // Must come before the restart, since the data to be written belongs to the ZrPosEng that
        // the restart destroys.
        m_pe->WriteNvMem();
        RestartWithTimeRecovery();
        if (m_loaded) m_pe->NvMem().SetDataToIgnore(0xFFFF0000u, 1);
        return;
    }
    if (!m_pe->ReqSm().needRestart) return UnloadComponents();
    if (m_stopping) return UnloadComponents();

    // Carry the pending requests and assistance over to the new components. The copy's
    // stack is filled again from the live one, oldest first, so that the order stays.
    ZrReqSmInput copy;
    ZrReqSm& sm = m_pe->ReqSm();
    sm.SaveInput(copy);
    // Emptied first, or the requests pushed below would stand in the copy twice.
    copy.pendingCount = 0;
    ZrRequest* popped[ZRREQSM_PENDING];
    int n = 0;
    while (n < ZRREQSM_PENDING && (popped[n] = sm.GetInput().PopRequest()) != nullptr) ++n;
    // With A, B and C pushed in that order, the pops give C, B, A; walking the array backwards
    // pushes A, B, C again.
    for (int i = n - 1; i >= 0; --i) copy.PushRequest(popped[i]);

    ZrAsstEph eph[32];
    ZrAsstAlm alm[32];
    // Ephemerides are read out now because they go away with ZrPosEng. Satellites count from 1
    // here and array entries from 0. One that cannot be read leaves the set, so its unfilled entry
    // is never restored.
    for (u32 sv = 1; sv <= 32; ++sv)
        if (copy.ephSats.IsMember(sv) && !m_pe->GetAsstEph((int)sv, &eph[sv - 1])) copy.ephSats.Remove(sv);
    // The same for almanacs, except that these are indexed from 0 in both the set and the array.
    for (u32 i = 0; i < 32; ++i)
        if (copy.almSats.IsMember(i) && !m_pe->GetPackedAlmanac((int)i, &alm[i])) copy.almSats.Remove(i);

    UnloadComponents();
    // With no request and no input waiting there is no reason to start the chip again. The engine
    // stays unloaded and RunTurn reports the no-timeout delay.
    if (copy.pendingCount == 0 && copy.kinds.IsEmpty()) return;
    // The old components are gone at this point, so if the load fails the carried requests must be
    // finished here; no one else holds them.
    if (!LoadComponents(nullptr, 0)) {
        while (ZrRequest* r = copy.PopRequest()) ZrRequest::Finish(r);
        return;
    }
    // The satellite sets are kept aside and cleared in the copy, so RestoreInput brings back the
    // rest of the input only. The loops below then enter each ephemeris and almanac through the
    // normal setters.
    ZrUtlSet96 ephSats(copy.ephSats), almSats(copy.almSats);
    copy.ephSats.Clear();
    copy.almSats.Clear();
    m_pe->ReqSm().RestoreInput(copy);
    for (u32 sv = 1; sv <= 32; ++sv)
        if (ephSats.IsMember(sv)) m_pe->SetAsstEph(&eph[sv - 1]);
    for (u32 i = 0; i < 32; ++i)
        if (almSats.IsMember(i)) m_pe->SetAsstAlm(&alm[i]);
}

// Moves up to six active and six pending requests to fresh components and sets their clock from
// the last saved time. All that is needed later is copied into locals before UnloadComponents,
// which destroys the request state machine, the time manager and the log.
void ZrEngineImplStd::RestartWithTimeRecovery() {
    u32 t0 = zrutl_log->TimeMs();
    ZrRequest* active[6] = {};
    ZrRequest* pending[6] = {};
    u32 elapsed[6] = {};
    u32 maskA = 0, maskB = 0;
    for (int i = 0; i < 6; ++i) {
        if ((active[i] = m_pe->ReqSm().Bag().DetachFirst()) != nullptr) {
            maskA |= 1u << i;
            elapsed[i] = active[i]->GetElapsedMs();
            log_if(kLogI, "recover job %d %lums\n", i, (unsigned long)elapsed[i]);
        }
        if ((pending[i] = m_pe->ReqSm().GetInput().PopRequest()) != nullptr) maskB |= 1u << i;
    }
    // A copy by value, because the time manager does not survive the unload.
    ZrPeTimeManager::SavedTime saved = m_pe->TimeMgr().m_saved;
    log_if(kLogE, "Abnormal ZrEngine restart. Time is bad. Restarting 0x%hx.%hx %d\n", (unsigned short)maskA,
           (unsigned short)maskB, (int)saved.valid);
    UnloadComponents();
    u32 now = 0;
    // This reads the new log object; the one that supplied t0 no longer exists. After a failed
    // load now stays 0 and is not used, since the function returns before the time arithmetic.
    if (LoadComponents(nullptr, 0)) now = zrutl_log->UpdateTimeMs();
    // Active requests go first, then pending ones. Without components each is finished instead, so
    // none is lost.
    for (ZrRequest** set : {active, pending})
        for (int i = 0; i < 6; ++i) {
            if (!set[i]) continue;
            if (m_loaded)
                m_pe->StartRequest(set[i]);
            else
                ZrRequest::Finish(set[i]);
        }
    if (!m_loaded) return;
    // Restarted jobs keep their age. A job that had run 4000 ms when t0 was 10000 gets 4300 if the
    // components are back at 10300.
    for (int i = 0; i < 6; ++i)
        if (active[i]) active[i]->ShiftStartTime((now - t0) + elapsed[i]);
    if (!saved.valid) return;
    // The saved time is moved on by the milliseconds since its stamp. With a saved towMs of
    // 604799500 and 700 ms gone by, the sum 604800200 becomes 200 ms into the following week.
    s32 since = (s32)(now - saved.stampMs);
    u32 tow = (u32)since + saved.towMs;
    u16 week = saved.week;
    // A time of week of a whole week is already the next week's start.
    if (tow >= ZrPeTimeManager::kWeekMs) {
        tow -= ZrPeTimeManager::kWeekMs;
        ++week;
    }
    log_if(kLogE, "Abnormal restart recover time [%hu %lu] + [0 %ld] = [%hu %lu]\n",
           (unsigned short)saved.week, (unsigned long)saved.towMs, (long)since, (unsigned short)week,
           (unsigned long)tow);
    ZrAsstTime t;
    memset(&t, 0, sizeof t);
    t.week = week;
    t.towMs = tow;
    t.towAssistCount = 0;
    // Goes straight to ZrPosEng and not through the engine's own SetAsstTime, since the caller is
    // already inside a turn. The recovered time is given an uncertainty of 2000 ms.
    m_pe->SetAsstTime(&t, 2000);
}

// Reports the shortest of the given delay and the times left on the running timers.
void ZrEngineImplStd::ReportWakeUp(u32 delay) {
    u32 now = m_cb.GetTimeMs();
    for (int i = 0; i < kTimers; ++i) {
        if (!m_timers[i]) continue;
        // Unsigned subtraction stays right when the millisecond counter wraps. An overdue timer
        // shows up as a huge number: deadline 5000 at time 5010 gives 4294967286, which is above
        // the limit and so means no wait at all.
        u32 r = m_deadlines[i] - now;
        if (r > ZR_NO_TIMEOUT_MS)
            delay = 0;
        else if (r < delay)
            delay = r;
    }
    m_cb.ReportStatus(delay, m_loaded ? m_pe->ReqSm().burstPpsSent : 0);
}

// Needs loaded components. A nested call returns at once, and the outer turn does the reporting.
// The turn may reload or unload everything, so callers must not use m_pe after it without checking
// again.
void ZrEngineImplStd::RunTurn() {
    if (m_inTurn) return;
    m_inTurn = 1;
    // The time is refreshed on both sides of Run, because handling the events may itself have
    // taken a while.
    zrutl_log->UpdateTimeMs();
    u32 delay = m_pump->Run();
    zrutl_log->UpdateTimeMs();
    bool restart = NeedsRestart();
    // A stopping engine is not torn down inside the turn. Delay 0 brings the host back through
    // Tick, which unloads before it does anything else.
    if (m_stopping) {
        delay = 0;
    } else if (restart) {
        // The pump that ran above is gone after this. If new components came up, their own pump
        // must run once to produce a delay that applies to them.
        ReloadComponents();
        if (!m_loaded)
            delay = ZR_NO_TIMEOUT_MS;
        else
            delay = m_pump->Run();
    }
    ReportWakeUp(delay);
    m_inTurn = 0;
}

void ZrEngineImplStd::TurnOrReport() {
    if (m_loaded)
        RunTurn();
    else
        ReportWakeUp(ZR_NO_TIMEOUT_MS);
}

void ZrEngineImplStd::ReleaseTimers() {
    for (ZrRequest*& t : m_timers) {
        if (!t) continue;
        ZrRequest* r = t;
        // The slot is emptied before Finish, so the table no longer refers to a request that has
        // been given up.
        t = nullptr;
        ZrRequest::Finish(r);
    }
}

// The order matters: the stopping flag makes StartRequest refuse new work, then the components go,
// then the timers, and the object itself last. The engine pointer is invalid once this returns.
void ZrEngineImplStd::Destroy(ZrMemFreeFn free) {
    m_stopping = 1;
    if (m_loaded) {
        m_pe->StopAllRequests(false);
        UnloadComponents();
    }
    ReleaseTimers();
    // Chosen before the destructor runs, because m_free is a member and cannot be read afterwards.
    ZrMemFreeFn f = free ? free : m_free;
    this->~ZrEngineImplStd();
    zrmem_free(ZRMEM_POOL_ENGINE, this, f);
}

void ZrEngineImplStd::SetUserHookCb(ZrEngCbOnUserHook fn) {
    m_cb.m_userHook = fn;
}
void ZrEngineImplStd::SetTimeUsCb(ZrEngCbGetTimeUs fn) {
    m_cb.m_timeUs = fn;
}
// A null function turns logging off, since IsLogOn tests this very pointer.
void ZrEngineImplStd::SetLogCb(ZrEngCbOnLog fn) {
    m_cb.m_onLog = fn;
}
void ZrEngineImplStd::SetStatusCb(ZrEngCbOnStatus fn) {
    m_cb.m_status = fn;
}
void ZrEngineImplStd::SetRefFreqCb(ZrEngCbOnRefFreq fn) {
    m_cb.m_refFreq = fn;
}
void ZrEngineImplStd::SetFixReportCb(ZrEngCbOnFixReport fn) {
    m_cb.m_fixReport = fn;
}
void ZrEngineImplStd::SetFixStatusCb(ZrEngCbOnFixStatus fn) {
    m_cb.m_fixStatus = fn;
}
void ZrEngineImplStd::SetModuleEventCb(ZrEngCbOnModuleEvent fn) {
    m_cb.m_moduleEvent = fn;
}

void ZrEngineImplStd::Tick() {
    // Completes an immediate stop, whose turn had asked for this call with delay 0.
    if (m_stopping && m_loaded) UnloadComponents();
    u32 now = m_cb.GetTimeMs();
    for (int i = 0; i < kTimers; ++i) {
        ZrRequest* r = m_timers[i];
        // A timer keeps waiting while 1 to 100000000 ms remain. Deadline 5000 at time 4999 gives 0
        // and waits; at time 5000 the difference wraps to 4294967295 and the timer fires.
        if (!r || m_deadlines[i] - 1 - now <= 99999999u) continue;
        // Cleared before the callback, so the slot is free again while it runs, and a StopRequest
        // for the same timer finds nothing and cannot finish it twice.
        m_timers[i] = nullptr;
        if (r->timerCb) r->timerCb(r);
        ZrRequest::Finish(r);
    }
    // Tested only now because a timer callback may have changed whether components are loaded.
    if (m_loaded) {
        m_pe->ReqSm().burstPpsSent = 0;
        RunTurn();
    } else {
        ReportWakeUp(ZR_NO_TIMEOUT_MS);
    }
}

void ZrEngineImplStd::OnAsicData(const u8* data, u32 length) {
    if (!m_loaded) return ReportWakeUp(ZR_NO_TIMEOUT_MS);
    ZR_ASSERT(data != nullptr);
    // Cleared before the data is handled, so the wake-up report at the end of the turn carries the
    // flag only if this call sets it.
    m_pe->ReqSm().burstPpsSent = 0;
    zrutl_log->UpdateClock();
    m_pe->OnAsicData(data, length);
    RunTurn();
}

void ZrEngineImplStd::OnExtData(const u8* data, u32 length) {
    if (!m_loaded) return ReportWakeUp(ZR_NO_TIMEOUT_MS);
    zrutl_log->UpdateClock();
    m_pe->OnExtData(data, length);
    RunTurn();
}

void ZrEngineImplStd::RefFreqStatus(const ZrRefFreqStatus* s) {
    // State 4 is the one status that loads the components; any other is dropped while the engine
    // is unloaded.
    if (s && s->state == 4) LoadComponents(nullptr, 0);
    if (!m_loaded || !s) return ReportWakeUp(ZR_NO_TIMEOUT_MS);
    zrutl_log->UpdateClock();
    log_if(kLogI, "ZrEngine::RefFreqStatus(%ld, %d)[%d, 0x%x] %d\n", (long)s->offset, s->uncertainty,
           (int)s->state, (unsigned)s->flags, (int)s->value);
    m_pe->RefFreqStatus(s);
    RunTurn();
}

void ZrEngineImplStd::EnablePowerSave(u8 on) {
    // Stored before the load check, so that a later LoadComponents can apply it.
    m_powerSave = on;
    if (!m_loaded) return ReportWakeUp(ZR_NO_TIMEOUT_MS);
    zrutl_log->UpdateClock();
    log_if(kLogI, "ZrEngine::EnablePowerSave(%c)\n", on ? 'T' : 'F');
    log_if(kLogI, "\tPWM %s\n", on ? "ON" : "OFF");
    m_pe->EnablePowerSave(on);
    RunTurn();
}

void ZrEngineImplStd::SetCpuUsage(s32 level) {
    if (!m_loaded) return;
    zrutl_log->UpdateClock();
    log_if(kLogI, "ZrEngine::SetCpuUsage(%c)\n", level ? 'N' : 'L');
    log_if(kLogD, "\tCPU %s(%d)\n", level ? "NORM" : "LOW", (int)level);
    m_pe->SetCpuUsage(level);
    RunTurn();
}

// The engine takes over the request, and on each refusal it finishes it, so the caller must not
// use it after false. Timers are served by the engine itself and do not load the components; any
// other kind does.
bool ZrEngineImplStd::StartRequest(ZrRequest* r) {
    if (!r) zrutl_assert_failed("zrengine_std", 647);
    if (m_stopping) {
        if (r->statusCb) r->statusCb(r, 3);
        ZrRequest::Finish(r);
        return false;
    }
    bool result = false;
    if (r->kind == ZR_REQ_TIMER) {
        int slot = -1;
        for (int i = 0; i < kTimers && slot < 0; ++i)
            if (!m_timers[i]) slot = i;
        if (slot < 0) {
            if (r->statusCb) r->statusCb(r, 3);
            ZrRequest::Finish(r);
        } else if (r->period > ZR_NO_TIMEOUT_MS) {
            // Tick and ReportWakeUp take a distance above ZR_NO_TIMEOUT_MS as overdue, so a longer
            // period would fire at once.
            if (r->statusCb) r->statusCb(r, 2);
            ZrRequest::Finish(r);
        } else {
            m_timers[slot] = r;
            // The sum may wrap past 32 bits; the unsigned differences taken later still come out
            // right.
            m_deadlines[slot] = m_cb.GetTimeMs() + r->period;
            if (r->statusCb) r->statusCb(r, 0);
            result = true;
        }
    } else if (LoadComponents(nullptr, 0)) {
        m_pe->StartRequest(r);
        result = true;
    } else {
        ZrRequest::Finish(r);
    }
    // Even for a timer the host needs a new report, since the new deadline may be earlier than the
    // delay it was last given.
    TurnOrReport();
    return result;
}

// Reads the kind from the request, so it must still be alive. A timer not found in the table is
// left alone, and the result is 1 in each case.
u32 ZrEngineImplStd::StopRequest(ZrRequest* r) {
    if (!r) zrutl_assert_failed("zrengine_std", 725);
    if (r->kind == ZR_REQ_TIMER) {
        for (ZrRequest*& t : m_timers) {
            if (t != r) continue;
            t = nullptr;
            ZrRequest::Finish(r);
        }
    } else if (m_loaded) {
        m_pe->StopRequest(r);
    }
    TurnOrReport();
    return 1;
}

u32 ZrEngineImplStd::StopAllRequests(bool immediate) {
    if (immediate) {
        log_if(kLogE, "Immediate ZrEngine stop\n");
        // Cause 3 makes the later unload report a user abort to the host.
        if (m_loaded) m_pe->SetDeathCause(3);
    }
    ReleaseTimers();
    // Stopping before the turn, so that its report asks the host for the Tick that unloads.
    if (immediate) m_stopping = 1;
    if (m_loaded) {
        m_pe->StopAllRequests(immediate);
        RunTurn();
    } else {
        ReportWakeUp(ZR_NO_TIMEOUT_MS);
    }
    return 1;
}

// Common shape: load, refuse when unloaded, check the record, refresh the clocks.
bool ZrEngineImplStd::Begin(bool load, const void* record, int line) {
    if (load) LoadComponents(nullptr, 0);
    // The result of LoadComponents is not needed, as m_loaded tells the same. The wake-up report
    // is made here, so callers only have to return.
    if (!m_loaded) {
        ReportWakeUp(ZR_NO_TIMEOUT_MS);
        return false;
    }
    // A line of 0 marks calls that have no record or accept a null one.
    if (line && !record) zrutl_assert_failed("zrengine_std", line);
    zrutl_log->UpdateClock();
    return true;
}

bool ZrEngineImplStd::SetAsstTime(const ZrAsstTime* t, u32 unc) {
    if (!Begin(true, t, 917)) return false;
    // The text is put together from several Printf calls, so the level is tested once for all of
    // them. The limit of 16 satellites applies to the log only; ZrPosEng gets the whole record.
    if (zrutl_log_enabled(kLogI)) {
        zrutl_log->Printf(kLogI, "ZrEngine::SetAsstTime(%d, %lu %lu", t->week, (unsigned long)t->towMs,
                          (unsigned long)unc);
        if (t->towAssistCount) {
            zrutl_log->Printf(kLogI, ", %d [ ", t->towAssistCount);
            for (u32 i = 0; i < t->towAssistCount && i < 16; ++i)
                zrutl_log->Printf(kLogI, "%d ", t->tow[i].satellite);
            zrutl_log->Printf(kLogI, "]");
        }
        zrutl_log->Printf(kLogI, ")\n");
    }
    m_pe->SetAsstTime(t, unc);
    RunTurn();
    return true;
}

bool ZrEngineImplStd::SetAsstFreq(const ZrPulseTimeGps* p, u32 direction) {
    if (!Begin(true, p, 956)) return false;
    m_pe->SetSyncinPulseTime(p, direction);
    RunTurn();
    return true;
}

bool ZrEngineImplStd::SetAsstFreqTimed(const ZrPulseTimeUtc* p, u32 direction) {
    if (!Begin(true, p, 980)) return false;
    // UTC to GPS; the GPS-UTC offset belongs to the time manager, which is not in yet.
    static const u16 kCum[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    // Years 0 to 99 mean 2000 to 2099, and a month outside 1 to 12 counts as January.
    u32 year = p->year <= 99 ? 2000u + p->year : p->year;
    u32 m = (p->month >= 1 && p->month <= 12) ? p->month - 1u : 0u;
    s64 days = 0;
    for (u32 y = 1980; y < year; ++y) days += (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
    days += kCum[m] + (p->day ? p->day - 1 : 0);
    // kCum holds the days before each month of a common year, so a leap year adds its extra day
    // from March on. For 1 March 2000: 7305 days to the start of the year, + 59 + 1 - 5 = 7360,
    // which is week 1051 and day 3.
    if (m >= 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ++days;
    days -= 5;  // the GPS epoch is 6 January 1980
    // Needs 64 bits: signed 32-bit milliseconds run out after less than 25 days.
    s64 ms =
        days * 86400000 + (s64)p->hour * 3600000 + (s64)p->minute * 60000 + (s64)p->second * 1000 + p->ms;
    ZrPulseTimeGps g;
    g.week = (u16)(ms / 604800000);
    g.towMs = (u32)(ms % 604800000);
    g.us = p->us;
    g.zero = 0;
    g.precision = p->precision;
    m_pe->SetSyncinPulseTime(&g, direction);
    RunTurn();
    return true;
}

bool ZrEngineImplStd::SetAsstPos(const ZrAsstPos* p, u32 timeTag) {
    if (!Begin(true, p, 1004)) return false;
    log_if(kLogI, "ZrEngine::SetAsstPos(%g, %g, %g, %g, %g %lu)\n", p->lat, p->lon, p->alt, p->horAcc,
           p->verAcc, (unsigned long)timeTag);
    m_pe->SetAsstPos(p, timeTag);
    RunTurn();
    return true;
}

bool ZrEngineImplStd::SetAsstEph(const ZrAsstEph* e) {
    if (!Begin(true, e, 1098)) return false;
    log_if(kLogI, "ZrEngine::SetAsstEph(%lu, %lu)\n", (unsigned long)(e->svIndex + 1), (unsigned long)e->toe);
    m_pe->SetAsstEph(e);
    RunTurn();
    return true;
}

bool ZrEngineImplStd::SetAsstAlm(const ZrAsstAlm* a) {
    if (!Begin(true, a, 0)) return false;
    // A null almanac passes Begin and goes on to ZrPosEng, so only the log line needs the check.
    if (a) log_if(kLogI, "ZrEngine::SetAsstAlm(%d, %d)\n", a->satellite, a->toa);
    m_pe->SetAsstAlm(a);
    RunTurn();
    return true;
}

bool ZrEngineImplStd::SetAsstIono(const ZrAsstIono* i) {
    if (!Begin(true, i, 1149)) return false;
    log_if(kLogI, "ZrEngine::SetAsstIono\n");
    m_pe->SetAsstIono(i);
    RunTurn();
    return true;
}

bool ZrEngineImplStd::SetAsstUtc(const ZrAsstUtc* u) {
    if (!Begin(true, u, 1174)) return false;
    log_if(kLogI, "ZrEngine::SetAsstUtc\n");
    m_pe->SetAsstUtc(u);
    RunTurn();
    return true;
}

bool ZrEngineImplStd::SetAsstAcq(const ZrAsstAcq* a) {
    if (!Begin(true, a, 1220)) return false;
    log_if(kLogI, "ZrEngine::SetAsstAcq\n");
    m_pe->SetAsstAcq(a);
    RunTurn();
    return true;
}

// Sensor data never loads the components, and no turn follows here, so events it raises wait for
// the next call that runs one.
s32 ZrEngineImplStd::SetAsstExtSensData(const ZrExtSensorBlock* b) {
    if (!m_loaded || !b) {
        ReportWakeUp(ZR_NO_TIMEOUT_MS);
        return 0;
    }
    return m_pe->SetAsstExtSensData(b);
}

void ZrEngineImplStd::SetSensorMask(u32 mask) {
    // Kept for LoadComponents, which hands it to each new filter; a running one gets it at once.
    m_sensorMask = mask;
    if (m_pe) m_pe->Kf().m_uAcceptedSensors = mask;
}

bool ZrEngineImplStd::SetFixStatus(const ZrPe_FixStatus* s) {
    if (!Begin(true, s, 1280)) return false;
    log_if(kLogD, "ZrEngine::SetFixStatus\n");
    m_pe->SetFixStatus(s);
    RunTurn();
    return true;
}

bool ZrEngineImplStd::SetPpsSettings(u8 enable, s32 offsetUs, u32 widthNs) {
    // The limits are half a second either way for the offset and half a second for the width; an
    // offset of 500000 passes and 500001 does not. A refused call leaves the earlier settings in
    // place. When switching off, the values are not checked and zeros are stored.
    if (enable && (offsetUs < -500000 || offsetUs > 500000 || widthNs > 500000000)) return false;
    m_ppsEnable = enable;
    m_ppsOffset = enable ? offsetUs : 0;
    m_ppsWidth = enable ? widthNs : 0;
    if (m_loaded) {
        zrutl_log->UpdateClock();
        log_if(kLogI, "ZrEngine::SetPpsSettings(%c %d %lu)\n", enable ? 'T' : 'F', (int)m_ppsOffset,
               (unsigned long)m_ppsWidth);
        m_pe->SetPpsSettings(m_ppsEnable, m_ppsOffset, m_ppsWidth);
        RunTurn();
    }
    return true;
}

bool ZrEngineImplStd::SetFlightMode(u8 on) {
    // The mode is kept even when the call returns false: false only says that no components were
    // there to take it, and the next load applies it.
    m_flightMode = on;
    if (!m_loaded) {
        ReportWakeUp(ZR_NO_TIMEOUT_MS);
        return false;
    }
    zrutl_log->UpdateClock();
    log_if(kLogD, "ZrEngineImplStd::SetFlightMode: (%s)\n", on ? "true" : "false");
    m_pe->SetFlightMode(on, 0);
    RunTurn();
    return true;
}

bool ZrEngineImplStd::WriteNvMem() {
    // Loads the components if needed, because the data to write is held by ZrPosEng.
    if (!Begin(true, nullptr, 0)) return false;
    log_if(kLogD, "ZrEngineImplStd::WriteNvMem\n");
    m_pe->WriteNvMem();
    RunTurn();
    return true;
}

bool ZrEngineImplStd::ForceReadXEVFile() {
    if (!Begin(true, nullptr, 0)) return false;
    log_if(kLogD, "ZrEngineImplStd::ForceReadXEVFile\n");
    m_pe->ForceReadXev();
    RunTurn();
    return true;
}

void ZrEngineImplStd::SetUserData(void* ctx) {
    // The engine stores the pointer without reading through it, so whatever it points to remains
    // the host's to manage.
    m_userData = ctx;
}
void* ZrEngineImplStd::GetUserData() {
    return m_userData;
}

bool ZrEngineImplStd::SetPpsPlatformTime(const ZrPpsPlatformTime* t) {
    if (!m_loaded || !t) return false;
    log_if(kLogD, "ZrEngineImplStd::SetPpsPlatformTime: (%d-%d-%d %02d:%02d:%02d.%03d%03d)\n", t->year,
           t->month, t->day, t->hour, t->minute, t->second, t->ms, t->us);
    return true;
}
