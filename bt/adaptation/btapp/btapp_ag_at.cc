/* The dual hands-free AT scanner: with two hands-free units on one gateway, the adaptation
 * answers the setup commands itself and routes the framework's results between the units. */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bt_trace.h"
#include "btapp_ag.h"
#include "platform/platform.h"

typedef struct {
    const char* name;
    INT32 min;
    INT32 max;
} tBTAPP_AT_CMD;

/* the order matters: the first entry that prefixes the text wins */
static const tBTAPP_AT_CMD btapp_ag_at_hf_cmd[] = {
    {"A", 0, 0},     {"+CHUP", 0, 0},     {"+CKPD", 200, 200}, {"+CLIP", 0, 1}, {"+CMER", 0, 0},
    {"+CMEE", 0, 1}, {"+BRSF", 0, 32767}, {"+CHLD", 0, 0},     {"+BLDN", 0, 0}, {"D", 0, 0},
};
static const char* const btapp_ag_at_ag_unsol_rsp[] = {"RING", "+CIEV", "+CCWA", "+VGS"};

enum { AT_A, AT_CHUP, AT_CKPD, AT_CLIP, AT_CMER, AT_CMEE, AT_BRSF, AT_CHLD, AT_BLDN, AT_D };

tBTAPP_AG_DUALHF_CB btapp_ag_dualhf_cb;

static BOOLEAN at_prefix(const char* p, UINT16 len, const char* name) {
    size_t n = strlen(name);
    if (len < n) return FALSE;
    for (size_t i = 0; i < n; i++)
        if (toupper((unsigned char)p[i]) != name[i]) return FALSE;
    return TRUE;
}

static UINT16 at_put(char* out, UINT16 size, const char* s) {
    size_t n = strlen(s);
    if (out == NULL || size == 0) return 0;
    if (n >= size) n = size - 1;
    memcpy(out, s, n);
    out[n] = 0;
    return (UINT16)n;
}

static UINT16 at_error(UINT8 dev, char* out, UINT16 size) {
    return at_put(out, size, btapp_ag_dualhf_cb.cmee[dev] ? "\r\nCME ERROR: 4\r\n" : "\r\nERROR\r\n");
}

/* the argument after '=', bounded by the text: -1 when missing or not a number */
static INT32 at_arg(const char* p, UINT16 len) {
    char buf[12];
    UINT16 n = len < sizeof(buf) - 1 ? len : (UINT16)(sizeof(buf) - 1);
    memcpy(buf, p, n);
    buf[n] = 0;
    if (n == 0 || !isdigit((unsigned char)buf[0])) return -1;
    return (INT32)strtol(buf, NULL, 10);
}

static UINT16 btapp_at_handle_set_cmd(UINT8 dev, int idx, const char* arg, UINT16 alen, char* out,
                                      UINT16 size) {
    APPL_TRACE_DEBUG("btapp_ag_at_parse set: %d  Cmd Found! idx = %d", dev, idx);
    const tBTAPP_AT_CMD* c = &btapp_ag_at_hf_cmd[idx];
    char buf[64];
    if (idx == AT_CMER) {
        /* 3,0,0,<ind> */
        if (alen < 7 || memcmp(arg, "3,0,0,", 6) != 0) return at_error(dev, out, size);
        INT32 v = at_arg(arg + 6, (UINT16)(alen - 6));
        if (v < 0 || v > 1) return at_error(dev, out, size);
        btapp_ag_dualhf_cb.cmer[dev] = (UINT8)v;
        return at_put(out, size, "\r\nOK\r\n");
    }
    if (idx == AT_CHLD) return 0; /* the call handling itself is the framework's */
    INT32 v = at_arg(arg, alen);
    if (v < c->min || v > c->max) return at_error(dev, out, size);
    switch (idx) {
        case AT_CLIP:
            btapp_ag_dualhf_cb.clip[dev] = (UINT8)v;
            return at_put(out, size, "\r\nOK\r\n");
        case AT_CMEE:
            btapp_ag_dualhf_cb.cmee[dev] = (UINT8)v;
            return at_put(out, size, "\r\nOK\r\n");
        case AT_BRSF:
            snprintf(buf, sizeof buf, "\r\n+BRSF: %d\r\n\r\nOK\r\n", 99);
            return at_put(out, size, buf);
        default:
            return at_put(out, size, "\r\nOK\r\n");
    }
}

static UINT16 btapp_at_handle_read_cmd(UINT8 dev, int idx, char* out, UINT16 size) {
    APPL_TRACE_DEBUG("btapp_ag_at_parse read: %d  Cmd Found! idx = %d", dev, idx);
    char buf[64];
    switch (idx) {
        case AT_CMEE:
            snprintf(buf, sizeof buf, "\r\n+CMEE: %d\r\n\r\nOK\r\n", btapp_ag_dualhf_cb.cmee[dev]);
            break;
        case AT_CLIP:
            snprintf(buf, sizeof buf, "\r\n+CLIP: %d\r\n\r\nOK\r\n", btapp_ag_dualhf_cb.clip[dev]);
            break;
        case AT_CMER:
            snprintf(buf, sizeof buf, "\r\n+CMER: 3,0,0,%d\r\n\r\nOK\r\n", btapp_ag_dualhf_cb.cmer[dev]);
            break;
        default:
            return at_error(dev, out, size);
    }
    return at_put(out, size, buf);
}

static UINT16 btapp_at_handle_test_cmd(UINT8 dev, int idx, char* out, UINT16 size) {
    APPL_TRACE_DEBUG("btapp_ag_at_parse test: %d  Cmd Found! idx = %d", dev, idx);
    if (idx != AT_CHLD) return at_error(dev, out, size);
    char v[92];
    property_get("service.qntr.bt.3way_support", v, "true");
    return at_put(
        out, size,
        strcmp(v, "true") == 0 ? "\r\n+CHLD: (0,1,2,3)\r\n\r\nOK\r\n" : "\r\n+CHLD: (0,1,2)\r\n\r\nOK\r\n");
}

/* a framework result: returns the units it goes to (bit per unit) */
static UINT8 btapp_at_handle_evt(UINT8 dev, int idx, const char* p, UINT16 len) {
    APPL_TRACE_DEBUG("btapp_ag_at_parse evt: %d  Cmd Found! idx = %d", dev, idx);
    if (idx == 1) {
        if (at_prefix(p, len, "+CIEV: 2,1")) btapp_ag_dualhf_cb.call_active = 1;
        if (at_prefix(p, len, "+CIEV: 2,0")) btapp_ag_dualhf_cb.call_active = 0;
        UINT8 mask = 0;
        for (int i = 0; i < 2; i++)
            if (btapp_ag_dualhf_cb.cmer[i]) mask |= (UINT8)(1 << i);
        return mask;
    }
    return (UINT8)(1 << (dev & 1));
}

UINT16 btapp_at_parse(UINT8 dev, const char* p, UINT16 len, char* out, UINT16 size, UINT8* p_route) {
    if (p_route) *p_route = 0;
    if (out && size) out[0] = 0;
    dev &= 1;
    while (len > 0 && (*p == '\r' || *p == '\n')) p++, len--;
    if (at_prefix(p, len, "AT")) {
        p += 2;
        len -= 2;
        for (int i = 0; i < (int)(sizeof btapp_ag_at_hf_cmd / sizeof btapp_ag_at_hf_cmd[0]); i++) {
            const char* name = btapp_ag_at_hf_cmd[i].name;
            if (!at_prefix(p, len, name)) continue;
            UINT16 n = (UINT16)strlen(name);
            const char* a = p + n;
            UINT16 alen = (UINT16)(len - n);
            while (alen > 0 && (a[alen - 1] == '\r' || a[alen - 1] == '\n')) alen--;
            if (alen >= 2 && a[0] == '=' && a[1] == '?') return btapp_at_handle_test_cmd(dev, i, out, size);
            if (alen >= 1 && a[0] == '?') return btapp_at_handle_read_cmd(dev, i, out, size);
            if (alen >= 1 && a[0] == '=')
                return btapp_at_handle_set_cmd(dev, i, a + 1, (UINT16)(alen - 1), out, size);
            if (i == AT_A || i == AT_CHUP || i == AT_BLDN || i == AT_D) {
                APPL_TRACE_DEBUG("btapp_ag_at_parse set: %d  Cmd Found! idx = %d", dev, i);
                btapp_ag_dualhf_cb.active_handle = dev;
                return 0; /* the framework answers it */
            }
            return at_error(dev, out, size);
        }
        APPL_TRACE_DEBUG("bta_ag_at_parse: %d  Cmd NOT Found! idx = %d", dev, -1);
        return at_error(dev, out, size);
    }
    for (int i = 0; i < 4; i++) {
        if (!at_prefix(p, len, btapp_ag_at_ag_unsol_rsp[i])) continue;
        UINT8 r = btapp_at_handle_evt(dev, i, p, len);
        if (p_route) *p_route = r;
        return 0;
    }
    APPL_TRACE_DEBUG("bta_ag_at_parse: %d  Cmd NOT Found! idx = %d", dev, -1);
    return 0;
}

int get_response_type(const char* p, UINT16 len) {
    static const char ok[] = "\r\nOK\r\n", err[] = "\r\nERROR\r\n", cme[] = "\r\n+CME ERROR";
    if (len >= sizeof ok - 1 && memcmp(p + len - (sizeof ok - 1), ok, sizeof ok - 1) == 0) return 1;
    if (len >= sizeof err - 1 && memcmp(p + len - (sizeof err - 1), err, sizeof err - 1) == 0) return 1;
    if (len >= sizeof cme - 1 && memcmp(p, cme, sizeof cme - 1) == 0) return 2;
    return 0;
}
