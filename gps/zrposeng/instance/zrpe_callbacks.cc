// The holder of the host functions and the engine's log sink.
#include <string.h>

#include "zrengine.h"

// Does nothing when run; only its address is used, as the argument the constructor gives
// CheckPatch.
static void zrpe_callbacks_hook(void) {}

// Hooks that are not parameters start null. The methods below test each hook before calling it, so
// an unset one means no call, and a fixed default where a result is due. The log sink gets a
// pointer back to this holder and sends its work through it.
ZrEngineCallbacks::ZrEngineCallbacks(ZrEngine* engine, ZrEngCbOnAsicStart start, ZrEngCbOnEngineStop stop,
                                     ZrEngCbGetTimeMs timeMs, ZrEngCbOnAsicWrite write,
                                     ZrEngCbOnNvStgRead nvRead, ZrEngCbOnNvStgWrite nvWrite,
                                     ZrEngCbOnXEVFileRead xevRead, ZrMemAllocFn alloc, ZrMemFreeFn free,
                                     ZrEngCbOnEEFileRead eeRead)
    : m_engine(engine),
      m_asicStart(start),
      m_engineStop(stop),
      m_timeMs(timeMs),
      m_asicWrite(write),
      m_userHook(nullptr),
      m_timeUs(nullptr),
      m_status(nullptr),
      m_onLog(nullptr),
      m_refFreq(nullptr),
      m_fixReport(nullptr),
      m_nvRead(nvRead),
      m_nvWrite(nvWrite),
      m_xevRead(xevRead),
      m_fixStatus(nullptr),
      m_alloc(alloc),
      m_free(free),
      m_sink(this),
      m_eeRead(eeRead),
      m_moduleEvent(nullptr),
      m_abortHook(nullptr) {
    CheckPatch(zrpe_callbacks_hook);
    memset(&m_digest, 0, sizeof m_digest);
}

ZrEngineCallbacks::~ZrEngineCallbacks() {}

// Kind 0 starts a digest, kind 1 adds a line to it and kind 2 closes it and emits the result as a
// record. Any other kind is only forwarded.
void ZrEngineCallbacks::WriteNv(u32 kind, const char* text, u32 length) {
    if (kind == 0) {
        zrutl_md5_init(&m_digest);
    } else if (kind == 1) {
        // The last byte counted by length stays out of the digest, so a length of 10 digests 9
        // bytes. The test for zero keeps the unsigned subtraction from wrapping to a huge length.
        zrutl_md5_update(&m_digest, (const u8*)text, length ? length - 1 : 0);
    } else if (kind == 2) {
        zrutl_md5_finish(&m_digest, nullptr, 0);
        ZrUtlSlogCodec r;
        r.Init(41, 1);
        for (u8 b : m_digest.digest) zrutl_slog_write_u8(&r, b);
        // The digest line reaches the host as one more data line, not digested itself.
        ZrUtlMd5 keep = m_digest;
        // Emitting to this object re-enters WriteNv, which would change m_digest; the copy taken
        // before is put back afterwards.
        r.Emit(this);
        m_digest = keep;
    }
    // Forwarding comes last, so for kind 2 the host sees the digest record before the closing
    // call.
    if (m_nvWrite) m_nvWrite(m_engine, kind, (const u8*)text, length);
}

void ZrEngineCallbacks::SendToAsic(const u8* data, u32 length) {
    if (m_asicWrite) m_asicWrite(m_engine, data, length);
}

void ZrEngineCallbacks::WriteLog(const char* line) {
    if (m_onLog) m_onLog(m_engine, line);
}

void ZrEngineCallbacks::Unsupported() {
    zrutl_assert_failed("zrpe_callbacks.h", 88);
}

void ZrEngineCallbacks::ReportStatus(u32 delayMs, u8 burstPps) {
    if (m_status) m_status(m_engine, delayMs, 0, burstPps);
}

// Without a hook the time reads 0, which a caller can't tell from a real zero.
u32 ZrEngineCallbacks::GetTimeMs() {
    return m_timeMs ? m_timeMs(m_engine) : 0;
}
u32 ZrEngineCallbacks::GetTimeUs() {
    return m_timeUs ? m_timeUs(m_engine) : 0;
}

void ZrEngineCallbacks::OnEngineStop(u32 reason, const char* file, u32 line) {
    if (m_engineStop) m_engineStop(m_engine, reason, file, line);
}

void ZrEngineCallbacks::CallUserHook(u32 a, u32 b) {
    if (m_userHook) m_userHook(m_engine, a, b);
}

s16 ZrEngineCallbacks::CallAsicStart(ZrSettings* settings) {
    return m_asicStart ? m_asicStart(m_engine, settings) : 0;
}
void ZrEngineCallbacks::CallAbortHook() {
    if (m_abortHook) m_abortHook();
}
void ZrEngineCallbacks::CallFixReport(const void* report) {
    if (m_fixReport) m_fixReport(m_engine, report);
}
void ZrEngineCallbacks::CallNvStgRead(ZrNvMem* reader) {
    if (m_nvRead) m_nvRead(m_engine, reader);
}
void ZrEngineCallbacks::CallXeoRead(ZrPeXeoReader* reader) {
    if (m_xevRead) m_xevRead(m_engine, reader);
}
// The default without a hook is 1 here, not 0 as in CallAsicStart.
u32 ZrEngineCallbacks::CallEEFileRead(u32 kind, ZrPeEeStore* store) {
    return m_eeRead ? m_eeRead(m_engine, kind, store) : 1;
}
void ZrEngineCallbacks::CallFixStatus(const ZrPe_FixStatus* status) {
    if (m_fixStatus) m_fixStatus(m_engine, status);
}
void ZrEngineCallbacks::CallModuleEvent() {
    if (m_moduleEvent) m_moduleEvent(m_engine);
}

// Returns 1 once the hook has been called and 0 when there is none; in that case nothing is logged
// either.
u32 ZrEngineCallbacks::CbOnFreqUpdate(u32 state) {
    if (!m_refFreq) return 0;
    static const char* const kNames[] = {"ZR_STARTHOLD",  "ZR_BREAKHOLD",  "ZR_FREQ_REQUEST",
                                         "ZR_FREQ_FORCE", "ZR_FREQ_QUERY", "ZR_FREQ_OFF"};
    // The bound guards the name table only: state 2 logs ZR_FREQ_REQUEST, state 6 logs UNKNOWN,
    // and both reach the hook unchanged.
    if (zrutl_log_enabled(0x47))
        zrutl_log->Printf(0x47, "CNTIN:CbOnFreqUpdate(%s)\n", state < 6 ? kNames[state] : "UNKNOWN");
    m_refFreq(m_engine, state);
    return 1;
}

bool ZrEngineCallbacksLogSink::IsOn() {
    return m_holder->IsLogOn();
}
void ZrEngineCallbacksLogSink::WriteLine(const char* text) {
    m_holder->WriteLog(text);
}
// The message arguments are dropped; the host gets stop reason 2 with a fixed place.
void ZrEngineCallbacksLogSink::Fatal(u32, const char*, va_list) {
    m_holder->OnEngineStop(2, "zrpe_callbacks", 234);
}
u32 ZrEngineCallbacksLogSink::GetTimeMs() {
    return m_holder->GetTimeMs();
}
u32 ZrEngineCallbacksLogSink::GetTimeUs() {
    return m_holder->GetTimeUs();
}

// The log switch gates only the text. The stop is reported either way, with the caller's file and
// line.
void ZrEngineCallbacksLogSink::AssertFailed(const char* file, int line, const char* text) {
    if (m_holder->IsLogOn()) m_holder->WriteLog(text);
    m_holder->OnEngineStop(2, file, (u32)line);
}

// Goes to the abort hook and not to OnEngineStop, so the engine-stop hook isn't called on this
// path.
void ZrEngineCallbacksLogSink::Abort(u32, u32, const char* text) {
    if (m_holder->IsLogOn()) m_holder->WriteLog(text);
    m_holder->CallAbortHook();
}
