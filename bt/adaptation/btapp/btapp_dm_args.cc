/* The framework's device-manager method arguments, read byte by byte from the tunnel
 * message {id u16, len u16, payload}. */
#include "btapp_dm_args.h"

#include <string.h>

#include "dtun.h"

static UINT16 get16(const UINT8* p) {
    return (UINT16)(p[0] | (p[1] << 8));
}

/* Fixed payload sizes; -1: variable (checked by its reader), 0: no arguments. */
static int btapp_dm_fixed_len(UINT16 id) {
    switch (id) {
        case DTUN_METHOD_DM_GET_LOCAL_INFO:
        case DTUN_METHOD_DM_CANCEL_DISCOVERY:
        case DTUN_METHOD_READ_LOCAL_OOB_DATA:
            return 0;
        case DTUN_METHOD_DM_GET_REMOTE_SERVICES:
        case DTUN_METHOD_DM_GET_ALL_REMOTE_SERVICES:
        case DTUN_METHOD_DM_PIN_NEG_REPLY:
        case DTUN_METHOD_DM_RESOLVE_NAME:
        case DTUN_METHOD_DM_DISC_RMT_DEV:
        case DTUN_METHOD_DM_FETCH_REMOTE_DI_INFO:
            return 6;
        case DTUN_METHOD_DM_GET_REMOTE_SERVICE_CHANNEL:
            return 24;
        case DTUN_METHOD_DM_CREATE_BONDING:
        case DTUN_METHOD_DM_REMOVE_BONDING:
            return 9;
        case DTUN_METHOD_DM_AUTHORIZE_RSP:
            return 8;
        case DTUN_METHOD_DM_SET_MODE:
            return 1;
        case DTUN_METHOD_DM_ADD_DEV:
            return 23;
        case DTUN_METHOD_DM_SSP_CONFIRM_REPLY:
        case DTUN_METHOD_DM_BLOCK_DEV:
            return 7;
        case DTUN_METHOD_DM_DEL_SDP_REC:
        case DTUN_METHOD_DM_SET_TESTMODE:
        case DTUN_METHOD_SDP_REMOVE_RECORD:
            return 4;
        default:
            return -1; /* START_DISCOVERY (ignored), PIN_REPLY, SET_NAME, ADD_SDP_REC, the SDP methods */
    }
}

/* a NUL within the first max bytes of p[0..len) */
static BOOLEAN btapp_dm_terminated(const UINT8* p, UINT16 len, UINT16 max) {
    UINT16 n = len < max ? len : max;
    return memchr(p, 0, n) != NULL;
}

const char* btapp_dm_check_args(const UINT8* msg) {
    UINT16 id = get16(msg), len = get16(msg + 2);
    const UINT8* p = msg + DTUN_HDR_LEN;
    int fixed = btapp_dm_fixed_len(id);
    if (fixed >= 0) {
        if (len < fixed) return "arguments too short";
        if (len > fixed) return "arguments too long";
        return NULL;
    }
    switch (id) {
        case DTUN_METHOD_DM_PIN_REPLY:
            if (len < 7) return "arguments too short";
            if (p[6] == 0 || p[6] > BTAPP_DM_PIN_MAX) return "PIN length out of range";
            if (len != 7 + p[6]) return len < 7 + p[6] ? "arguments too short" : "arguments too long";
            return NULL;
        case DTUN_METHOD_DM_SET_NAME:
            if (len < 1) return "arguments too short";
            if (!btapp_dm_terminated(p, len, BTAPP_DM_NAME_MAX))
                return "name not terminated within 248 bytes";
            return NULL;
        case DTUN_METHOD_DM_ADD_SDP_REC:
            if (len < 23) return "arguments too short";
            if (!btapp_dm_terminated(p + 22, (UINT16)(len - 22), BTAPP_DM_NAME_MAX))
                return "service name not terminated";
            return NULL;
        default:
            return NULL;
    }
}

int btapp_dm_read_addr(const UINT8* msg, BD_ADDR bd_addr) {
    if (get16(msg + 2) < BD_ADDR_LEN) return 1;
    memcpy(bd_addr, msg + DTUN_HDR_LEN, BD_ADDR_LEN);
    return 0;
}

int btapp_dm_read_mode(const UINT8* msg, UINT8* p_mode) {
    if (get16(msg + 2) != 1) return 1;
    *p_mode = msg[DTUN_HDR_LEN];
    return 0;
}

int btapp_dm_read_name(const UINT8* msg, char* name) {
    UINT16 len = get16(msg + 2);
    const UINT8* p = msg + DTUN_HDR_LEN;
    if (len < 1 || !btapp_dm_terminated(p, len, BTAPP_DM_NAME_MAX)) return 1;
    strncpy(name, (const char*)p, BTAPP_DM_NAME_MAX);
    name[BTAPP_DM_NAME_MAX - 1] = 0;
    return 0;
}

int btapp_dm_read_add_dev(const UINT8* msg, tBTAPP_DM_ADD_DEV_ARGS* a) {
    if (get16(msg + 2) != 23) return 1;
    const UINT8* p = msg + DTUN_HDR_LEN;
    memcpy(a->bd_addr, p, BD_ADDR_LEN);
    memcpy(a->link_key, p + 6, 16);
    a->key_type = p[22];
    return 0;
}

int btapp_dm_read_block(const UINT8* msg, tBTAPP_DM_BLOCK_ARGS* a) {
    if (get16(msg + 2) != 7) return 1;
    const UINT8* p = msg + DTUN_HDR_LEN;
    memcpy(a->bd_addr, p, BD_ADDR_LEN);
    a->block = p[6];
    return 0;
}

UINT16 btapp_dm_read_sdp_attr(const UINT8* p, UINT16 n, tBTAPP_DM_SDP_ATTR* a) {
    if (n < 2) return 0;
    UINT16 el = get16(p);
    if (el > n - 2 || el < 4) return 0;
    const UINT8* q = p + 2;
    if (q[0] != 0x09) return 0; /* the attribute id: an unsigned 16-bit element */
    a->attr_id = (UINT16)(q[1] << 8 | q[2]);
    UINT8 h = q[3];
    a->type = (UINT8)(h >> 3);
    UINT8 idx = h & 7;
    UINT32 used = 4, len;
    static const UINT8 fixed[5] = {1, 2, 4, 8, 16};
    if (a->type == 0) {
        len = 0; /* nil has no value */
    } else if (idx < 5) {
        len = fixed[idx];
    } else {
        UINT32 nb = idx == 5 ? 1 : idx == 6 ? 2 : 4;
        if (used + nb > el) return 0;
        len = 0;
        for (UINT32 i = 0; i < nb; i++) len = len << 8 | q[used + i];
        used += nb;
    }
    if (len > el - used) return 0;
    a->len = len;
    a->p_val = q + used;
    return (UINT16)(el + 2);
}
