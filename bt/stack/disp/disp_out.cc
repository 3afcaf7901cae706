// The analyser's output: its log writer, the hex dump, the log lock and module state.
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include "disp_int.h"
#include "platform/platform.h"

uint32_t ScrProtocolTraceFlag = 0x0000017F;
uint8_t hci_trace_type;

namespace {
pthread_mutex_t s_hook_lock = PTHREAD_MUTEX_INITIALIZER;
disp_out_hook_t s_hook;
void* s_hook_ctx;
// Keeps the lines of one packet together in the log.
pthread_mutex_t s_log_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

void emit(int prio, const char* text, const char* prefix) {
    pthread_mutex_lock(&s_hook_lock);
    disp_out_hook_t fn = s_hook;
    void* ctx = s_hook_ctx;
    pthread_mutex_unlock(&s_hook_lock);
    if (fn != nullptr) {
        fn(prio, text, ctx);
        return;
    }
    __android_log_print(prio == DISP_OUT_DUMP ? ANDROID_LOG_DEBUG : ANDROID_LOG_INFO, "", "%s%s", prefix, text);
}
}  // namespace

void disp_set_out_hook(disp_out_hook_t fn, void* ctx) {
    pthread_mutex_lock(&s_hook_lock);
    s_hook = fn;
    s_hook_ctx = ctx;
    pthread_mutex_unlock(&s_hook_lock);
}

void disp_log(const char* fmt, ...) {
    // The whole line, time prefix included, stays within 1023 characters.
    char text[1011];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    localtime_r(&tv.tv_sec, &tm);
    char prefix[32];
    snprintf(prefix, sizeof prefix, "%02d:%02d:%02d.%03d ", tm.tm_hour, tm.tm_min, tm.tm_sec, (int)(tv.tv_usec / 1000));
    emit(DISP_OUT_LINE, text, prefix);
}

const uint8_t* disp_dump_hex(const uint8_t* data, const char* title, int len) {
    static const char hex[] = "0123456789abcdef";
    if (title != nullptr && title[0] != '\0') emit(DISP_OUT_DUMP, title, "");
    if (len < 1) return data;
    char line[80];
    int n = 6;
    memset(line, ' ', 6);
    for (int c = 0; c < 16; ++c) {
        line[n++] = '0';
        line[n++] = hex[c];
        line[n++] = ' ';
    }
    line[n] = '\0';
    emit(DISP_OUT_DUMP, line, "");
    for (int off = 0; off < len; off += 16) {
        int k = len - off < 16 ? len - off : 16;
        n = snprintf(line, sizeof line, "%04x: ", off & 0xFFFF);
        for (int i = 0; i < k; ++i) {
            line[n++] = hex[data[off + i] >> 4];
            line[n++] = hex[data[off + i] & 15];
            line[n++] = ' ';
        }
        while (n < 54) line[n++] = ' ';
        for (int i = 0; i < k; ++i) {
            uint8_t b = data[off + i];
            line[n++] = (b >= 0x20 && b <= 0x7E) ? (char)b : '.';
        }
        line[n] = '\0';
        emit(DISP_OUT_DUMP, line, "");
    }
    return data;
}

void BTDISP_LOCK_LOG(void) { pthread_mutex_lock(&s_log_lock); }
void BTDISP_UNLOCK_LOG(void) { pthread_mutex_unlock(&s_log_lock); }

// Throughput hooks; nothing measures throughput in this daemon.
uint16_t thru_acl_change(uint16_t position, uint8_t reason) { return position; }
uint16_t thru_acl_data(uint16_t length) { return length; }

uint16_t disp_le16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
uint32_t disp_le32(const uint8_t* p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24); }
