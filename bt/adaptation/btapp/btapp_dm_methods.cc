/* The framework's device-manager methods that set the local device up: scan mode, name,
 * the bonds it hands back after a start, and the connection block list. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_api.h"
#include "btapp_dm_args.h"
#include "btapp_dm_methods.h"
#include "btm_int.h"
#include "btui.h"
#include "dtun.h"
#include "platform/platform.h"

// Applies the framework's settings for the local device and decides which peers may connect. Each
// tunnel method first passes its message through btapp_dm_args_ok, then unpacks it with a reader
// and acts only if both succeed. Scan mode is remembered in btapp_curr_set_mode, so it can be
// switched off and later restored. The block list is a growing array under btapp_block_mu, filled
// by btapp_dm_set_dev_block and searched by the connect filter, which is registered with the
// security layer when the first entry arrives.
#define BTAPP_DM_TAG "VMK-BTAPP_DM"

UINT8 btapp_curr_set_mode;

/* Refused arguments are logged and the method does nothing: the tunnel has no error signal,
 * and acting on a short or unterminated payload would read past it. */
int btapp_dm_args_ok(const UINT8* msg, const char* fn) {
    /* a framework is here to answer pairing prompts */
    static pthread_once_t sec_once = PTHREAD_ONCE_INIT;
    // Runs once per process, on the first method call, even if that call's arguments are then
    // refused.
    pthread_once(&sec_once, bta_dm_sec_activate);
    const char* err = btapp_dm_check_args(msg);
    if (err == NULL) return 1;
    fprintf(stderr, "##### ERROR : %s:  method %d refused: %s (%d bytes) #####\n", fn, msg[0] | (msg[1] << 8),
            err, msg[2] | (msg[3] << 8));
    __android_log_print(ANDROID_LOG_ERROR, BTAPP_DM_TAG, "%s: method %d refused: %s (%d bytes)", fn,
                        msg[0] | (msg[1] << 8), err, msg[2] | (msg[3] << 8));
    return 0;
}

/* discoverability 0/0/2/1 and connectability 0/1/1/1 for off, connectable, discoverable, limited */
void btapp_dm_apply_mode(UINT8 mode) {
    static const UINT8 disc[4] = {0, 0, 2, 1};
    static const UINT8 conn[4] = {0, 1, 1, 1};
    // Values above 3 would index past both tables, so they are ignored and the current visibility
    // stays.
    if (mode > 3) return;
    BTA_DmSetVisibility(disc[mode], conn[mode]);
}

void btapp_dm_SetMode(UINT8* msg) {
    UINT8 mode;
    if (!btapp_dm_args_ok(msg, "btapp_dm_SetMode") || btapp_dm_read_mode(msg, &mode)) return;
    // Stored before the range test in btapp_dm_apply_mode: mode 5 is remembered but sends nothing,
    // now or on recovery.
    btapp_curr_set_mode = mode;
    btapp_dm_apply_mode(mode);
}

void btapp_dm_RecoverScanMode(void) {
    btapp_dm_apply_mode(btapp_curr_set_mode);
}

/* neither discoverable nor connectable, the stored mode kept for btapp_dm_RecoverScanMode */
void btapp_dm_DisableScanMode(void) {
    btapp_dm_apply_mode(0);
}

void btapp_dm_SetName(UINT8* msg) {
    char name[BTAPP_DM_NAME_MAX];
    // The order matters: the reader runs only once the message has passed the check, and name is
    // used only if the reader returned 0.
    if (!btapp_dm_args_ok(msg, "btapp_dm_SetName") || btapp_dm_read_name(msg, name)) return;
    btapp_dm_set_local_name(name);
}

void btapp_dm_set_local_name(const char* name) {
    strncpy(btui_device_db.local_name, name, BTUI_DEV_NAME_LENGTH);
    // strncpy writes no terminator when the name fills the field, so the last byte is set here.
    // The store and the device manager then both get the same, possibly shortened, name.
    btui_device_db.local_name[BTUI_DEV_NAME_LENGTH] = 0;
    btui_store_local_name(btui_device_db.local_name);
    BTA_DmSetDeviceName(btui_device_db.local_name);
}

// Leaves btapp_curr_set_mode alone, so a later btapp_dm_RecoverScanMode brings back the
// framework's mode and not this setting.
void btapp_dm_set_visibility(BOOLEAN on, BOOLEAN store) {
    BTA_DmSetVisibility(on ? 2 : 0, 1);
    if (!store) return;
    btui_device_db.visibility = on ? 1 : 0;
    btui_store_visibility_setting(btui_device_db.visibility);
}

void btapp_dm_AddDevice(UINT8* msg) {
    tBTAPP_DM_ADD_DEV_ARGS a;
    if (!btapp_dm_args_ok(msg, "btapp_dm_AddDevice") || btapp_dm_read_add_dev(msg, &a)) return;
    // The message carries no device class, so the bond is handed on with an all-zero one.
    static const DEV_CLASS no_class = {0, 0, 0};
    BTA_DmAddDevice(a.bd_addr, no_class, a.link_key, 0, FALSE, a.key_type, 0);
}

/* ---- connection block list ---- */
#define BTAPP_BLOCK_GROW 32

typedef struct {
    BD_ADDR bd_addr;
    DEV_CLASS dev_class;
    UINT8 block;
} tBTAPP_BLOCK_ENTRY;

static tBTAPP_BLOCK_ENTRY* btapp_block_list;
static int btapp_block_cap, btapp_block_count;
// Guards the list pointer, both counters and the entries, because realloc may move the array while
// a connection is being checked.
static pthread_mutex_t btapp_block_mu = PTHREAD_MUTEX_INITIALIZER;

// Returns 0 to refuse and 1 to admit. An address that is not in the list is admitted, and so is
// everyone while the list is empty.
static UINT8 connect_filter_callback(BD_ADDR bd_addr, DEV_CLASS dc) {
    const UINT8* a = bd_addr;
    __android_log_print(ANDROID_LOG_DEBUG, BTAPP_DM_TAG,
                        "connect_filter_callback: addr:%02X-%02X-%02X-%02X-%02X-%02X", a[0], a[1], a[2], a[3],
                        a[4], a[5]);
    UINT8 result = 1;
    pthread_mutex_lock(&btapp_block_mu);
    for (int i = 0; i < btapp_block_count; i++) {
        tBTAPP_BLOCK_ENTRY* e = &btapp_block_list[i];
        if (memcmp(e->bd_addr, bd_addr, BD_ADDR_LEN) != 0) continue;
        // Entries start with a zero class. The first connection that brings a non-zero one fills
        // it in, and later ones do not overwrite it. dc may be null.
        if (dc && (dc[0] | dc[1] | dc[2]) && !(e->dev_class[0] | e->dev_class[1] | e->dev_class[2]))
            memcpy(e->dev_class, dc, DEV_CLASS_LEN);
        if (e->block) {
            result = 0;
            break;
        }
    }
    pthread_mutex_unlock(&btapp_block_mu);
    if (result == 0)
        __android_log_print(
            ANDROID_LOG_DEBUG, BTAPP_DM_TAG,
            "connect_filter_callback: hci connect blocked! addr:%02X-%02X-%02X-%02X-%02X-%02X", a[0], a[1],
            a[2], a[3], a[4], a[5]);
    return result;
}

UINT8 btapp_dm_connect_filter(BD_ADDR bd_addr, DEV_CLASS dc) {
    return connect_filter_callback(bd_addr, dc);
}

void btapp_dm_set_dev_block(const BD_ADDR bd, UINT8 block) {
    pthread_mutex_lock(&btapp_block_mu);
    // Read before the array is allocated below, since afterwards the pointer no longer tells
    // whether this is the first entry.
    BOOLEAN first = btapp_block_list == NULL;
    if (btapp_block_count == btapp_block_cap) {
        __android_log_print(ANDROID_LOG_DEBUG, BTAPP_DM_TAG,
                            "alloc_block_filter_list: connect_filter_count:%d, curr:%d, grow:%d",
                            btapp_block_cap, btapp_block_count, BTAPP_BLOCK_GROW);
        tBTAPP_BLOCK_ENTRY* n = (tBTAPP_BLOCK_ENTRY*)realloc(
            btapp_block_list, sizeof(tBTAPP_BLOCK_ENTRY) * (size_t)(btapp_block_cap + BTAPP_BLOCK_GROW));
        // A failed realloc leaves the old block intact, so the pointer and capacity stay as they
        // were and the existing entries keep working.
        if (n == NULL) {
            pthread_mutex_unlock(&btapp_block_mu);
            __android_log_print(ANDROID_LOG_DEBUG, BTAPP_DM_TAG,
                                "alloc_block_filter_list: not enough memory");
            return;
        }
        btapp_block_list = n;
        btapp_block_cap += BTAPP_BLOCK_GROW;
    }
    __android_log_print(ANDROID_LOG_DEBUG, BTAPP_DM_TAG,
                        "set_dev_block: addr:%02X-%02X-%02X-%02X-%02X-%02X, block:%d, curr count:%d", bd[0],
                        bd[1], bd[2], bd[3], bd[4], bd[5], block, btapp_block_count);
    // Entries already held for this address take the new value too, because the filter refuses on
    // a matching entry whose block is set.
    for (int i = 0; i < btapp_block_count; i++)
        if (memcmp(btapp_block_list[i].bd_addr, bd, BD_ADDR_LEN) == 0) btapp_block_list[i].block = block;
    tBTAPP_BLOCK_ENTRY* e = &btapp_block_list[btapp_block_count++];
    memset(e, 0, sizeof *e);
    memcpy(e->bd_addr, bd, BD_ADDR_LEN);
    e->block = block;
    pthread_mutex_unlock(&btapp_block_mu);
    // Called after the unlock, as the callback takes the same mutex.
    if (first) BTM_SecSetConnectFilterCallback(connect_filter_callback);
}

void btapp_dm_BlockDev(UINT8* msg) {
    tBTAPP_DM_BLOCK_ARGS a;
    if (!btapp_dm_args_ok(msg, "btapp_dm_BlockDev") || btapp_dm_read_block(msg, &a)) return;
    btapp_dm_set_dev_block(a.bd_addr, a.block);
}

// The callback stays registered and admits everyone once the count is 0. The null pointer makes
// the next btapp_dm_set_dev_block register it again.
void btapp_dm_block_list_reset(void) {
    pthread_mutex_lock(&btapp_block_mu);
    free(btapp_block_list);
    btapp_block_list = NULL;
    btapp_block_cap = btapp_block_count = 0;
    pthread_mutex_unlock(&btapp_block_mu);
}
