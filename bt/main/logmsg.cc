/* The two log writers of the stack: LogMsg for every layer, ScrLog for the decoders. */
#include <stdarg.h>
#include <stdio.h>
#include <sys/time.h>
#include <time.h>

#include "bt_trace.h"
#include "platform/platform.h"

// Formats printf-style messages into fixed buffers on the stack and writes them to the Android
// log. LogMsg and its numbered aliases share logmsg_v, which takes the priority from the message
// type, while ScrLog writes at info priority behind a local time stamp. None of them consults
// appl_trace_level.
UINT8 appl_trace_level = BT_TRACE_LEVEL_WARNING;

// Only the low byte counts, and a severity without a case is logged as an error.
static int logmsg_prio(tLOGMSG_TYPE t) {
    switch (t & 0xFF) {
        case LOGMSG_SEV_WARNING:
            return ANDROID_LOG_WARN;
        case LOGMSG_SEV_API:
        case LOGMSG_SEV_EVENT:
            return ANDROID_LOG_INFO;
        case LOGMSG_SEV_DEBUG:
            return ANDROID_LOG_DEBUG;
        default:
            return ANDROID_LOG_ERROR;
    }
}

// Consumes ap; the caller started it and must end it.
static void logmsg_v(tLOGMSG_TYPE t, const char* fmt, va_list ap) {
    char buf[1024];
    vsnprintf(buf, 1012, fmt, ap); /* the text is cut at 1011 characters */
    __android_log_write(logmsg_prio(t), NULL, buf);
}

void LogMsg(tLOGMSG_TYPE t, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    logmsg_v(t, fmt, ap);
    va_end(ap);
}

#define LOGMSG_ALIAS(name)                            \
    void name(tLOGMSG_TYPE t, const char* fmt, ...) { \
        va_list ap;                                   \
        va_start(ap, fmt);                            \
        logmsg_v(t, fmt, ap);                         \
        va_end(ap);                                   \
    }
LOGMSG_ALIAS(LogMsg_0)
LOGMSG_ALIAS(LogMsg_1)
LOGMSG_ALIAS(LogMsg_2)
LOGMSG_ALIAS(LogMsg_3)
LOGMSG_ALIAS(LogMsg_4)
LOGMSG_ALIAS(LogMsg_5)
LOGMSG_ALIAS(LogMsg_6)

void ScrLog(UINT32 trace_set_mask, const char* fmt, ...) {
    char buf[1024];
    struct timeval tv;
    struct tm tm;
    gettimeofday(&tv, NULL);
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &tm);
    // The stamp, such as "09:05:07.042 ", takes 13 characters, which leaves 1010 for the text.
    int n = snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d ", tm.tm_hour, tm.tm_min, tm.tm_sec,
                     (int)(tv.tv_usec / 1000));
    // A negative count would put the text before the start of buf.
    if (n < 0) n = 0;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf + n, sizeof buf - (size_t)n, fmt, ap); /* whole line at most 1023 characters */
    va_end(ap);
    __android_log_write(ANDROID_LOG_INFO, NULL, buf);
}
