/*
 * Gathers formatted log text into lines for a sink, keeps the sink's clock readings, and ends the
 * process on a failed assertion. Text from Printf and VPrintf collects in m_line until a newline
 * arrives; WriteLine then adds a prefix, splits long lines and calls the sink. An unfinished tail
 * waits for the next call. IsOn also tests the global zrutl_log, so a record logs nothing until
 * that pointer is set.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/platform.h"
#include "zrutl_log.h"
#include "zrutl_str_format.h"

ZrUtlLog* zrutl_log = nullptr;

namespace {
const char kLevelLetters[] = "MACEWNID";

// No record, or a sink that returned: the daemon cannot go on.
[[noreturn]] void assert_abort(const char* text) {
    __android_log_write(ANDROID_LOG_FATAL, "zrgps", text);
    fprintf(stderr, "%s", text);
    fflush(stderr);
    exit(2);
}
}  // namespace

// The sink's clock is read here already, so the sink must be usable before the record is built.
// Both masks start at 0, which leaves zrutl_log_enabled false for every code.
ZrUtlLog::ZrUtlLog(ZrEngineLogSink* sink)
    : m_sink(sink), m_facMask(0), m_priMask(0), m_lineLength(0), m_timeMs(0), m_timeUs(0) {
    m_line[0] = '\0';
    UpdateClock();
}

bool ZrUtlLog::IsOn() {
    return zrutl_log && m_sink && m_sink->IsOn();
}

// The low three bits of the code pick the priority bit, the next five the facility bit. Code 43 is
// 5 * 8 + 3, so it needs bit 3 of the priority mask and bit 5 of the facility mask.
bool zrutl_log_enabled(u32 code) {
    if (!zrutl_log || !zrutl_log->IsOn()) return false;
    u8 c = (u8)code;
    return (zrutl_log->GetPriMask() >> (c & 7)) & 1 && (zrutl_log->GetFacMask() >> (c >> 3)) & 1;
}

bool ZrUtlLog::Printf(u32 code, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    bool r = VPrintf(code, format, ap);
    va_end(ap);
    return r;
}

bool ZrUtlLog::VPrintf(u32 code, const char* format, va_list ap) {
    if (!IsOn()) return false;
    if (!m_sink->WantsLines()) {
        m_sink->Fatal(code, format, ap);
        return true;
    }
    int room = ZRUTL_LOG_LINE_MAX - m_lineLength;
    int n = zrutl_vsnprintf(m_line + m_lineLength, (u32)room, format, ap);
    // The formatter returns room when the text fills it, and then writes no NUL.
    if (n < 0 || n >= room)
        m_lineLength = ZRUTL_LOG_LINE_MAX;
    else
        m_lineLength = (s16)(m_lineLength + n);
    if (m_lineLength == ZRUTL_LOG_LINE_MAX) {
        // Overflow mark: the excess text is lost.
        m_line[348] = '<';
        // This newline makes the loop below send the text, so the buffer does not stay full.
        m_line[349] = '\n';
    }
    m_line[ZRUTL_LOG_LINE_MAX] = '\0';
    m_line[m_lineLength] = '\0';
    int begin = 0;
    for (int i = 0; i < m_lineLength; ++i) {
        if (m_line[i] == '\n') {
            WriteLine(code, m_line + begin, (u32)(i - begin));
            begin = i + 1;
        }
    }
    if (begin > 0) {
        // With "ab\ncd", "ab" has been sent and "cd" moves to the front with length 2.
        memmove(m_line, m_line + begin, (size_t)(m_lineLength - begin));
        m_lineLength = (s16)(m_lineLength - begin);
        m_line[m_lineLength] = '\0';
    }
    return true;
}

void ZrUtlLog::WriteLine(u32 code, const char* text, u32 length) {
    char prefix[16];
    int plen = 0;
    bool bare = length > 0 && (text[0] == 7 || text[0] == '\t' || text[0] == '~');
    if (length >= 3 && text[0] == '-' && text[1] == '-') bare = true;
    if (!bare) {
        u8 c = (u8)code;
        u32 fac = c >> 3;
        char mark = fac == 0 ? '$' : fac <= 5 ? '&' : '#';
        long ms = (long)(m_sink->GetTimeMs() % 1000000u);
        plen = zrutl_snprintf(prefix, sizeof prefix, "%c%06ld%c ", mark, ms, kLevelLetters[c & 7]);
    }
    // A prefix is nine characters, leaving 338 for text: 400 characters go out as 338 ending in a
    // backslash, then 62, both prefixed.
    u32 piece_max = (u32)(347 - plen);
    u32 done = 0;
    char out[ZRUTL_LOG_LINE_MAX + 8];
    do {
        u32 n = length - done;
        bool last = n <= piece_max;
        if (!last) n = piece_max;
        memcpy(out, prefix, (size_t)plen);
        memcpy(out + plen, text + done, n);
        u32 k = (u32)plen + n;
        if (!last) out[k++] = '\\';
        out[k++] = '\n';
        out[k] = '\0';
        m_sink->WriteLine(out);
        done += n;
    } while (done < length);
}

u32 ZrUtlLog::UpdateTimeMs() {
    m_timeMs = m_sink ? m_sink->GetTimeMs() : 0;
    return m_timeMs;
}

u32 ZrUtlLog::UpdateTimeUs() {
    m_timeUs = m_sink ? m_sink->GetTimeUs() : 0;
    return m_timeUs;
}

void ZrUtlLog::UpdateClock() {
    UpdateTimeMs();
    UpdateTimeUs();
}

void ZrUtlLog::BusyWaitMs(u32 ms) {
    ZR_ASSERT(ms <= 199);
    u32 t0 = UpdateTimeMs();
    for (;;) {
        // Unsigned subtraction stays right when the clock wraps.
        u32 elapsed = UpdateTimeMs() - t0;
        ZR_ASSERT(elapsed <= 200);
        if (elapsed > ms) return;
    }
}

void ZrUtlLog::AssertFailed(const char* file, int line) {
    char text[512];
    zrutl_snprintf(text, sizeof text, "Assertion failed in %s:%d\n", file, line);
    if (m_sink) m_sink->AssertFailed(file, line, text);
    assert_abort(text);
}

void ZrUtlLog::AssertFailedFmt(const char* file, int line, const char* format, ...) {
    char text[256];
    va_list ap;
    va_start(ap, format);
    zrutl_vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // A message that fills the buffer comes back without a NUL.
    text[255] = '\0';
    if (IsOn()) m_sink->WriteLine(text);
    AssertFailed(file, line);
}

void zrutl_assert_failed(const char* file, int line) {
    if (zrutl_log) zrutl_log->AssertFailed(file, line);
    char text[512];
    zrutl_snprintf(text, sizeof text, "Assertion failed in %s:%d\n", file, line);
    assert_abort(text);
}
