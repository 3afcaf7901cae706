/* The adaptation's device tables. The framework owns the list of bonds and hands it back
 * after each start, so nothing here is written to storage. */
#include <string.h>

#include "bt_trace.h"
#include "bta_api.h"
#include "btui.h"

// Holds remote devices in two fixed arrays, stored devices and search results, and finds a record
// by a linear scan on the address that skips slots not in use. Lookups for a name or a record try
// the stored table first and fall back to the search results. They return pointers into the
// arrays, so a delete or a sort can put another device behind a pointer taken earlier.
// btui_add_devices passes stored keys and trust on to the core.
tBTUI_DEV_DB btui_device_db;
tBTUI_INQ_DB btui_inq_db;
tBTUI_CB btui_cb;

static const char btui_default_local_name[] = "QNTR Bluetooth";

// strncpy leaves no terminator when the source fills the field, so the last byte is set by hand;
// dst needs BTUI_DEV_NAME_LENGTH + 1 bytes.
static void btui_copy_name(char* dst, const char* src) {
    strncpy(dst, src, BTUI_DEV_NAME_LENGTH);
    dst[BTUI_DEV_NAME_LENGTH] = 0;
}

// The table is wiped before the defaults go in, and the storage hooks run last, so values they
// filled in would win over the defaults. The search results and btui_cb are left alone.
void btui_init_device_db(void) {
    memset(&btui_device_db, 0, sizeof btui_device_db);
    btui_device_db.bt_enabled = 1;
    btui_device_db.visibility = 1;
    btui_copy_name(btui_device_db.local_name, btui_default_local_name);
    btui_nv_init_device_db();
    btui_nv_init_fm_db();
}

tBTUI_REM_DEVICE* btui_get_device_record(const BD_ADDR bd) {
    for (int i = 0; i < BTUI_NUM_REM_DEVICE; i++) {
        tBTUI_REM_DEVICE* p = &btui_device_db.device[i];
        if (p->in_use && memcmp(p->bd_addr, bd, BD_ADDR_LEN) == 0) return p;
    }
    return NULL;
}

tBTUI_REM_DEVICE* btui_get_inquiry_record(const BD_ADDR bd) {
    for (int i = 0; i < BTUI_NUM_REM_DEVICE; i++) {
        tBTUI_REM_DEVICE* p = &btui_inq_db.remote_device[i];
        if (p->in_use && memcmp(p->bd_addr, bd, BD_ADDR_LEN) == 0) return p;
    }
    return NULL;
}

// A stored record with both names empty gives NULL: the search results are asked only when there
// is no stored record.
const char* btui_get_dev_name(const BD_ADDR bd) {
    tBTUI_REM_DEVICE* p = btui_get_device_record(bd);
    if (p == NULL) p = btui_get_inquiry_record(bd);
    if (p == NULL) return NULL;
    if (p->short_name[0]) return p->short_name;
    if (p->name[0]) return p->name;
    return NULL;
}

// Takes the first free slot without looking for the address, so a caller that may already know the
// device looks it up first. Returns NULL when the table is full.
tBTUI_REM_DEVICE* btui_alloc_device_record(const BD_ADDR bd) {
    for (int i = 0; i < BTUI_NUM_REM_DEVICE; i++) {
        tBTUI_REM_DEVICE* p = &btui_device_db.device[i];
        if (p->in_use) continue;
        memset(p, 0, sizeof *p);
        p->in_use = 1;
        memcpy(p->bd_addr, bd, BD_ADDR_LEN);
        return p;
    }
    return NULL;
}

// Overwrites the record with the same address or takes the first free slot; 0 means the table is
// full and nothing changed. The whole record is replaced, so the caller passes a complete one.
UINT8 btui_store_device(const tBTUI_REM_DEVICE* p_rec) {
    tBTUI_REM_DEVICE* p = btui_get_device_record(p_rec->bd_addr);
    for (int i = 0; p == NULL && i < BTUI_NUM_REM_DEVICE; i++)
        if (!btui_device_db.device[i].in_use) p = &btui_device_db.device[i];
    if (p == NULL) return 0;
    /* the caller's record may be this very slot */
    if (p != p_rec) memmove(p, p_rec, sizeof *p);
    // The caller's copy may carry in_use 0, which would hide the slot from the lookups.
    p->in_use = 1;
    p->name[BTUI_DEV_NAME_LENGTH] = 0;
    p->short_name[BTUI_DEV_NAME_LENGTH] = 0;
    APPL_TRACE_EVENT("store device %s, services = %08X", p->name, (unsigned)p->services);
    btui_nv_store_device_db();
    return 1;
}

void btui_delete_device(const BD_ADDR bd) {
    tBTUI_REM_DEVICE* p = btui_get_device_record(bd);
    if (p == NULL) return;
    int i = (int)(p - btui_device_db.device);
    int last = i;
    if (btui_cb.p_selected_rem_device == p) btui_cb.p_selected_rem_device = NULL;
    // Closes the gap so that used slots stay contiguous: with slots 0 to 4 used, deleting slot 3
    // copies 4 into 3 and clears 4. The walk ends at the first free slot.
    for (int j = i + 1; j < BTUI_NUM_REM_DEVICE && btui_device_db.device[j].in_use; j++) {
        btui_device_db.device[j - 1] = btui_device_db.device[j];
        last = j;
    }
    memset(&btui_device_db.device[last], 0, sizeof btui_device_db.device[last]);
    btui_nv_store_device_db();
}

tBTUI_REM_DEVICE* btapp_dm_db_get_device_info(const BD_ADDR bd) {
    tBTUI_REM_DEVICE* p = btui_get_device_record(bd);
    return p ? p : btui_get_inquiry_record(bd);
}

// One shared bit is enough, so 0x20 matches 0x120. A want of 0 also lets through devices with no
// services recorded.
static BOOLEAN btui_services_match(UINT32 want, UINT32 have) {
    return want == 0 || want == BTUI_ALL_SERVICES || (want & have) != 0;
}

// No size is passed, so p_out must have room for both tables, 2 * BTUI_NUM_REM_DEVICE records. A
// device present in both is listed twice.
UINT8 btapp_dm_db_get_device_list(UINT32 services, tBTUI_REM_DEVICE* p_out, UINT8* p_count,
                                  BOOLEAN inquiry_only) {
    UINT8 n = 0;
    if (!inquiry_only) {
        for (int i = 0; i < BTUI_NUM_REM_DEVICE; i++) {
            tBTUI_REM_DEVICE* p = &btui_device_db.device[i];
            if (p->in_use && btui_services_match(services, p->services)) p_out[n++] = *p;
        }
    }
    for (int i = 0; i < BTUI_NUM_REM_DEVICE; i++) {
        tBTUI_REM_DEVICE* p = &btui_inq_db.remote_device[i];
        if (p->in_use && btui_services_match(services, p->services)) p_out[n++] = *p;
    }
    *p_count = n;
    APPL_TRACE_DEBUG("%i devices into inq db", n);
    return n ? BTUI_DEV_LIST_FOUND : BTUI_DEV_LIST_EMPTY;
}

void btui_add_devices(void) {
    for (int i = 0; i < BTUI_NUM_REM_DEVICE; i++) {
        tBTUI_REM_DEVICE* p = &btui_device_db.device[i];
        if (!p->in_use || !(p->link_key_known || p->is_trusted)) continue;
        static const DEV_CLASS no_class = {0, 0, 0};
        BTA_DmAddDevice(p->bd_addr, no_class, p->link_key_known ? p->link_key : NULL, p->trusted_mask,
                        p->is_trusted, p->key_type, p->io_cap);
    }
}

void btapp_dm_rename_device(tBTUI_REM_DEVICE* p_rec, const char* name) {
    btui_copy_name(p_rec->short_name, name);
    btui_store_device(p_rec);
}

void btapp_dm_add_device(void) {
    if (btui_cb.p_selected_rem_device) btui_store_device(btui_cb.p_selected_rem_device);
}

void btui_dm_proc_loc_oob(BOOLEAN valid, const UINT8* c, const UINT8* r) {
    btui_cb.loc_oob_valid = valid;
    // Returning before the copies lets c and r be NULL here. The old values stay in btui_cb, so
    // loc_oob_valid has to be checked before they are used.
    if (!valid) return;
    memcpy(btui_cb.loc_oob_c, c, 16);
    memcpy(btui_cb.loc_oob_r, r, 16);
}

UINT8 btapp_dm_chk_inq_db(const tBTA_DM_INQ_RES* p_res) {
    for (int i = 0; i < btui_inq_db.count && i < BTUI_NUM_REM_DEVICE; i++) {
        tBTUI_REM_DEVICE* p = &btui_inq_db.remote_device[i];
        if (memcmp(p->bd_addr, p_res->bd_addr, BD_ADDR_LEN) != 0) continue;
        p->rssi = p_res->rssi;
        btapp_dm_sort_inq_db((UINT8)i);
        return 1;
    }
    return 0;
}

/* Descending by rssi + offset; equal keys keep their arrival order and unknown levels sink. */
void btapp_dm_sort_inq_db(UINT8 index) {
    if (index == 0 || index >= BTUI_NUM_REM_DEVICE) return;
    tBTUI_REM_DEVICE moved = btui_inq_db.remote_device[index];
    APPL_TRACE_DEBUG("btapp_dm_sort_inq_db:%d, rssi:%d", index, moved.rssi);
    if (moved.rssi == BTUI_RSSI_UNKNOWN) return;
    // The sum is taken as int: level -90 with offset 30 gives key -60, which passes an entry at
    // -70.
    int key = moved.rssi + moved.rssi_offset;
    int i = index;
    // Records before index must already be in order; the entry moves only towards the front, and
    // each record it passes shifts down one slot.
    while (i > 0) {
        tBTUI_REM_DEVICE* prev = &btui_inq_db.remote_device[i - 1];
        if (prev->rssi != BTUI_RSSI_UNKNOWN && prev->rssi + prev->rssi_offset >= key) break;
        APPL_TRACE_DEBUG("moving:%d to :%d", i - 1, i);
        btui_inq_db.remote_device[i] = *prev;
        i--;
    }
    btui_inq_db.remote_device[i] = moved;
}

void btui_nv_init_device_db(void) {}
void btui_nv_init_fm_db(void) {}
void btui_nv_store_device_db(void) {}
void btui_nv_store_fm_db(void) {}
void btui_store_bt_enable_setting(UINT8) {}
void btui_store_local_name(const char*) {}
void btui_store_visibility_setting(UINT8) {}
void btui_platform_startup(void) {}
