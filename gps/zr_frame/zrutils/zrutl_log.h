// Engine log record, log codes and assertions.
//
// Ground rules
// - One record per engine (memory pool 8), reached through zrutl_log; null while the
//   engine's components are unloaded, and then every code reads as disabled.
// - A log code is one byte: facility * 8 + level. Components test zrutl_log_enabled()
//   first and only then call Printf, which formats with zrutl_vsnprintf, cuts the text
//   into lines and hands each line, with its prefix, to the host's sink.
// - The record caches the sink's millisecond and microsecond clocks; the event pump and
//   the timers read the cached value.
// - Programming errors end in ZR_ASSERT: the sink stops the engine with reason ASSERT.
//   Without a record (or if the sink returns) the process ends with exit code 2.
// - Main thread only; nothing is locked.
#pragma once

#include <stdarg.h>

#include "zr_types.h"

// What the host gives the engine for its log lines, clocks and assertions.
class ZrEngineLogSink {
  public:
    virtual ~ZrEngineLogSink() {}
    virtual bool IsOn() = 0;
    virtual bool WantsLines() = 0;
    virtual void WriteLine(const char* text) = 0;
    // Used only when the sink does not want lines.
    virtual void Fatal(u32 code, const char* format, va_list ap) = 0;
    virtual u32 GetTimeMs() = 0;
    virtual u32 GetTimeUs() = 0;
    // Must not return to normal operation.
    virtual void AssertFailed(const char* file, int line, const char* text) = 0;
};

enum { ZRUTL_LOG_LINE_MAX = 350 };

class ZrUtlLog {
  public:
    explicit ZrUtlLog(ZrEngineLogSink* sink);

    bool IsOn();
    void SetPriMask(u8 mask) { m_priMask = mask; }
    void SetFacMask(u32 mask) { m_facMask = mask; }
    u8 GetPriMask() const { return m_priMask; }
    u32 GetFacMask() const { return m_facMask; }

    bool Printf(u32 code, const char* format, ...) __attribute__((format(printf, 3, 4)));
    bool VPrintf(u32 code, const char* format, va_list ap);

    u32 UpdateTimeMs();
    u32 UpdateTimeUs();
    void UpdateClock();
    u32 TimeMs() const { return m_timeMs; }
    u32 TimeUs() const { return m_timeUs; }

    void BusyWaitMs(u32 ms);

    [[noreturn]] void AssertFailed(const char* file, int line);
    [[noreturn]] void AssertFailedFmt(const char* file, int line, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

    // One finished line (without its line feed) with its prefix, cut into pieces.
    void WriteLine(u32 code, const char* text, u32 length);

    ZrEngineLogSink* Sink() const { return m_sink; }

  private:
    ZrEngineLogSink* m_sink;
    u32 m_facMask;
    u8 m_priMask;
    char m_line[ZRUTL_LOG_LINE_MAX + 1];
    s16 m_lineLength;
    u32 m_timeMs;
    u32 m_timeUs;
};

extern ZrUtlLog* zrutl_log;

bool zrutl_log_enabled(u32 code);

// Ends the engine (through the sink) or, without one, the process with exit code 2.
[[noreturn]] void zrutl_assert_failed(const char* file, int line);

#define ZR_ASSERT(cond)                                            \
    do {                                                           \
        if (!(cond)) zrutl_assert_failed(__FILE_NAME__, __LINE__); \
    } while (0)

#define ZR_LOG(code, ...)                                                    \
    do {                                                                     \
        if (zrutl_log_enabled(code)) zrutl_log->Printf((code), __VA_ARGS__); \
    } while (0)
