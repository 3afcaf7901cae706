// The analyser's output, log lock and module state. Lines go to the stack's decoder
// writer ScrLog, hex dumps to scru_dump_hex.
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "bt_trace.h"
#include "disp_int.h"
#include "scru.h"

uint32_t ScrProtocolTraceFlag = 0x0000017F;
uint8_t hci_trace_type;

namespace {
// Keeps the lines of one packet together in the log.
pthread_mutex_t s_log_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
}  // namespace

void disp_log(const char* fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    ScrLog(0x00070200 + hci_trace_type, "%s", text);
}

const uint8_t* disp_dump_hex(const uint8_t* data, const char* title, int len) {
    scru_dump_hex(data, title, len);
    return data;
}

void disp_bytes(const char* label, const uint8_t* p, int n, bool masked) {
    for (int off = 0; off < n; off += 16) {
        int k = n - off < 16 ? n - off : 16;
        char text[64];
        size_t len = 0;
        text[0] = '\0';
        for (int i = 0; i < k; ++i) {
            if (masked)
                memcpy(text + len, "** ", 4);
            else
                snprintf(text + len, sizeof text - len, "%02x ", p[off + i]);
            len += 3;
        }
        disp_log("%40s : %s", off == 0 ? label : "0", text);
    }
}

uint16_t disp_be16(const uint8_t* p) {
    return (uint16_t)((p[0] << 8) | p[1]);
}
uint32_t disp_be32(const uint8_t* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

void BTDISP_LOCK_LOG(void) {
    pthread_mutex_lock(&s_log_lock);
}
void BTDISP_UNLOCK_LOG(void) {
    pthread_mutex_unlock(&s_log_lock);
}

// Throughput hooks; nothing measures throughput in this daemon.
uint16_t thru_acl_change(uint16_t position, uint8_t reason) {
    return position;
}
uint16_t thru_acl_data(uint16_t length) {
    return length;
}

uint16_t disp_le16(const uint8_t* p) {
    return (uint16_t)(p[0] | (p[1] << 8));
}
uint32_t disp_le32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
