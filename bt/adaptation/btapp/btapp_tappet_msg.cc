/* The card exchange's reports to the framework. */
#include "btapp_tappet_msg.h"

#include <string.h>

#include "bta_busapp_util.h"

static const char kDisplayName[] = "BT Tappet";

UINT16 btapp_tappet_app_data(UINT8* p_out, size_t cap) {
    size_t n = strlen(kDisplayName);
    if (cap < 2 * n) return 0;
    for (size_t i = 0; i < n; i++) {
        p_out[2 * i] = (UINT8)kDisplayName[i];
        p_out[2 * i + 1] = 0;
    }
    return (UINT16)(2 * n);
}

void btapp_tappet_build_connected(const BD_ADDR bda, const char* p_name,
                                  UINT8 out[BTAPP_TAPPET_CONNECTED_LEN]) {
    memset(out, 0, BTAPP_TAPPET_CONNECTED_LEN);
    memcpy(out, bda, BD_ADDR_LEN);
    if (p_name) {
        size_t n = strnlen(p_name, BTA_BUSAPP_PEER_NAME_LEN - 1);
        memcpy(out + 6, p_name, n);
    }
}

static void put32(UINT8* p, UINT32 v) {
    p[0] = (UINT8)v;
    p[1] = (UINT8)(v >> 8);
    p[2] = (UINT8)(v >> 16);
    p[3] = (UINT8)(v >> 24);
}

UINT16 btapp_tappet_build_progress(UINT8 kind, UINT16 bytes, UINT32 size, UINT8 out[BTAPP_TAPPET_TXRX_LONG]) {
    memset(out, 0, BTAPP_TAPPET_TXRX_LONG);
    put32(out, bytes);
    put32(out + 4, size);
    out[8] = kind;
    return BTAPP_TAPPET_TXRX_LONG;
}

UINT16 btapp_tappet_build_short(UINT8 kind, UINT8 value, UINT8 out[BTAPP_TAPPET_TXRX_SHORT]) {
    memset(out, 0, BTAPP_TAPPET_TXRX_SHORT);
    out[8] = kind;
    out[9] = value;
    return BTAPP_TAPPET_TXRX_SHORT;
}

UINT16 btapp_tappet_build_received(const char* p_folder, const char* p_name,
                                   UINT8 out[BTAPP_TAPPET_TXRX_LONG]) {
    memset(out, 0, BTAPP_TAPPET_TXRX_LONG);
    out[8] = BTAPP_TAPPET_RECEIVED;
    const char* name = p_name ? p_name : "";
    out[9] = (UINT8)name[0];
    /* a path too long for the field is cut at 255 characters and keeps its terminator */
    char full[1024];
    if (bta_busapp_join_path(p_folder ? p_folder : "", name, full, sizeof full))
        memcpy(out + 10, full, strnlen(full, BTAPP_TAPPET_TXRX_LONG - 11));
    return BTAPP_TAPPET_TXRX_LONG;
}
