/* Security manager: device records, service records and access checks, the pairing
 * state, bonding and PIN pairing, and the link events that move security on. Stack task
 * only; nothing here takes a lock. Link keys, PINs and passkeys never reach a log line. */
#include <string.h>

#include "bt_trace.h"
#include "btm_int.h"
#include "btm_upper.h"
#include "btm_sec_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "hcimsgs.h"
#include "l2c_int.h"

// Keeps records of peers and of services, and takes a peer through name, authentication,
// encryption and authorization until a service's flags are met. L2CAP and multiplexer requests
// fill in the peer's record and run the sequencer; BTM_CMD_STARTED means the answer comes later,
// while other outcomes reach the callback before the call returns. One pairing runs at a time,
// with its state, flags, address, PIN and timer in btm_cb. Requests that meet a busy record or a
// running pairing are put off and tried again when the pairing state returns to idle.
const UINT8 BTM_AMP_NO_KEY[BTM_SEC_AMP_KEY_LEN] = {0};

/* [peer IO capability][local IO capability]: can the pair give a MITM-protected key */
static const UINT8 btm_sec_io_map[4][4] = {
    {0, 0, 1, 0},
    {0, 1, 1, 0},
    {1, 1, 1, 0},
    {0, 0, 0, 0},
};

// Stands for "no peer" in pairing_bda, so that comparing it with a request's address fails while
// no pairing runs.
static const BD_ADDR no_bda = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The four helpers cut a six-byte address into two numbers for a trace, either 4 + 2 or 2 + 4
// bytes. For 00:1B:DC:00:00:01, hi4 gives 0x001BDC00 and lo2 gives 0x0001.
static UINT32 hi4(const UINT8* a) {
    return ((UINT32)a[0] << 24) | ((UINT32)a[1] << 16) | ((UINT32)a[2] << 8) | a[3];
}
static UINT32 lo2(const UINT8* a) {
    return ((UINT32)a[4] << 8) | a[5];
}
static UINT32 hi2(const UINT8* a) {
    return ((UINT32)a[0] << 8) | a[1];
}
static UINT32 lo4(const UINT8* a) {
    return ((UINT32)a[2] << 24) | ((UINT32)a[3] << 16) | ((UINT32)a[4] << 8) | a[5];
}

// Tells the application that a bonding ended. Its callers here put the pairing state back to idle
// first, so the application finds no pairing in progress when the callback runs.
static void call_auth_complete(tBTM_SEC_DEV_REC* p, int result) {
    if (btm_cb.api.p_auth_complete_callback)
        btm_cb.api.p_auth_complete_callback(p->bd_addr, p->dev_class, p->sec_bd_name, result);
}

/* the direction's bits of a check */
static UINT16 dir_auth(const tBTM_SEC_DEV_REC* p) {
    // security_required holds incoming and outgoing bits side by side. These three helpers pick
    // the bit for the side that opened the channel, so is_originator must be set before the
    // sequencer runs.
    return p->is_originator ? BTM_SEC_OUT_AUTHENTICATE : BTM_SEC_IN_AUTHENTICATE;
}
static UINT16 dir_encr(const tBTM_SEC_DEV_REC* p) {
    return p->is_originator ? BTM_SEC_OUT_ENCRYPT : BTM_SEC_IN_ENCRYPT;
}
static UINT16 dir_authz(const tBTM_SEC_DEV_REC* p) {
    return p->is_originator ? BTM_SEC_OUT_AUTHORIZE : BTM_SEC_IN_AUTHORIZE;
}

/* ================= device records ================= */

void btm_sec_init(UINT8 sec_mode) {
    btm_cb.security_mode = sec_mode;
    btm_cb.max_collision_delay = BTM_SEC_MAX_COLLISION_DELAY;
    memcpy(btm_cb.pairing_bda, no_bda, BD_ADDR_LEN);
    GKI_init_q(&btm_cb.sec_pending_q);
    // 0xFFFF means no link. A handle of 0 would be taken for a live connection, because 0 is a
    // valid HCI handle.
    for (int i = 0; i < BTM_SEC_MAX_DEVICE_RECORDS; i++) btm_cb.sec_dev_rec[i].hci_handle = 0xFFFF;
}

UINT8 btm_sec_security_mode(void) {
    return btm_cb.security_mode;
}

// Returns a pointer into the table, or NULL for an unknown or NULL address. The slot can be given
// to another peer by a later btm_sec_alloc_dev, so do not keep the pointer across calls that may
// allocate.
tBTM_SEC_DEV_REC* btm_find_dev(const BD_ADDR bd_addr) {
    if (!bd_addr) return NULL;
    for (int i = 0; i < BTM_SEC_MAX_DEVICE_RECORDS; i++) {
        tBTM_SEC_DEV_REC* p = &btm_cb.sec_dev_rec[i];
        // Freeing a record leaves its address in place, so the in-use flag has to be tested too;
        // without it a deleted device would be found again.
        if ((p->sec_flags & BTM_SEC_IN_USE) && !memcmp(p->bd_addr, bd_addr, BD_ADDR_LEN)) return p;
    }
    return NULL;
}

// Needs the handle of a live link: 0xFFFF would match the first record that has none.
tBTM_SEC_DEV_REC* btm_find_dev_by_handle(UINT16 handle) {
    for (int i = 0; i < BTM_SEC_MAX_DEVICE_RECORDS; i++) {
        tBTM_SEC_DEV_REC* p = &btm_cb.sec_dev_rec[i];
        if ((p->sec_flags & BTM_SEC_IN_USE) && p->hci_handle == handle) return p;
    }
    return NULL;
}

// Returns the first match in table order; other records in the same state go unnoticed.
tBTM_SEC_DEV_REC* btm_sec_find_dev_by_sec_state(UINT8 state) {
    for (int i = 0; i < BTM_SEC_MAX_DEVICE_RECORDS; i++) {
        tBTM_SEC_DEV_REC* p = &btm_cb.sec_dev_rec[i];
        if ((p->sec_flags & BTM_SEC_IN_USE) && p->sec_state == state) return p;
    }
    return NULL;
}

// Does not fail: when the table is full, it replaces a record. It does not look for an existing
// record of this peer, so calling it directly for a known address would create a second one;
// btm_find_or_alloc_dev looks first.
tBTM_SEC_DEV_REC* btm_sec_alloc_dev(const BD_ADDR bd_addr) {
    tBTM_SEC_DEV_REC* p = NULL;
    for (int i = 0; i < BTM_SEC_MAX_DEVICE_RECORDS && !p; i++)
        if (!(btm_cb.sec_dev_rec[i].sec_flags & BTM_SEC_IN_USE)) p = &btm_cb.sec_dev_rec[i];
    if (!p) {
        /* the oldest record without a key, else the oldest of all */
        for (int i = 0; i < BTM_SEC_MAX_DEVICE_RECORDS; i++) {
            tBTM_SEC_DEV_REC* q = &btm_cb.sec_dev_rec[i];
            // The timestamp is a counter, so a lower value is older. With records 5 (has a key), 7
            // and 9 (no key), record 7 is replaced, and the older paired device keeps its key.
            if (!(q->sec_flags & BTM_SEC_LINK_KEY_KNOWN) && (!p || q->timestamp < p->timestamp)) p = q;
        }
        if (!p)
            for (int i = 0; i < BTM_SEC_MAX_DEVICE_RECORDS; i++) {
                tBTM_SEC_DEV_REC* q = &btm_cb.sec_dev_rec[i];
                // Reached when each record holds a key; the oldest pairing is then lost.
                if (!p || q->timestamp < p->timestamp) p = q;
            }
        /* a record being replaced may still be the collided device */
        if (btm_cb.p_collided_dev_rec == p) {
            // The collision timer's handler connects to whatever this pointer names. Left in
            // place, it would dial the new owner of the slot.
            btm_cb.p_collided_dev_rec = NULL;
            btu_stop_timer(&btm_cb.sec_collision_tle);
        }
    }
    memset(p, 0, sizeof *p);
    p->sec_flags = BTM_SEC_IN_USE;
    // The class of device comes from the inquiry database if the peer was found there, else from
    // the connection request that btm_sec_conn_req saved for this address. Otherwise it stays
    // zero, and the keyboard and carkit tests do not match.
    tBTM_INQ_INFO* inq = BTM_InqDbRead(bd_addr);
    if (inq)
        memcpy(p->dev_class, inq->results.dev_class, DEV_CLASS_LEN);
    else if (!memcmp(bd_addr, btm_cb.connecting_bda, BD_ADDR_LEN))
        memcpy(p->dev_class, btm_cb.connecting_dc, DEV_CLASS_LEN);
    memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
    // The link may already be up when the record is made, so the handle is looked up and not
    // assumed absent.
    p->hci_handle = BTM_GetHCIConnHandle(bd_addr);
    p->timestamp = btm_cb.dev_rec_count++;
    return p;
}

tBTM_SEC_DEV_REC* btm_find_or_alloc_dev(const BD_ADDR bd_addr) {
    tBTM_SEC_DEV_REC* p = btm_find_dev(bd_addr);
    return p ? p : btm_sec_alloc_dev(bd_addr);
}

// Clearing the flags is what frees the slot; both places that reuse one zero it first. A callback
// still waiting is dropped without being called, so the caller must not depend on an answer.
void btm_sec_free_dev(tBTM_SEC_DEV_REC* p_dev_rec) {
    p_dev_rec->sec_flags = 0;
    p_dev_rec->p_callback = NULL;
    if (btm_cb.p_collided_dev_rec == p_dev_rec) {
        btm_cb.p_collided_dev_rec = NULL;
        btu_stop_timer(&btm_cb.sec_collision_tle);
    }
    btm_sec_clear_amp_keys(p_dev_rec);
}

// Adds or updates a device from stored data. Unlike btm_sec_alloc_dev it replaces nobody: with a
// full table it returns FALSE. An existing record keeps its link handle, and missing features are
// stored as zeros.
BOOLEAN BTM_SecAddDevice(const BD_ADDR bd_addr, const DEV_CLASS dev_class, const UINT8* bd_name,
                         const UINT8* features, const UINT32* trusted_mask, const UINT8* link_key,
                         UINT8 key_type, UINT8 io_cap) {
    tBTM_SEC_DEV_REC* p = btm_find_dev(bd_addr);
    if (!p) {
        for (int i = 0; i < BTM_SEC_MAX_DEVICE_RECORDS && !p; i++)
            if (!(btm_cb.sec_dev_rec[i].sec_flags & BTM_SEC_IN_USE)) p = &btm_cb.sec_dev_rec[i];
        if (!p) return FALSE;
        memset(p, 0, sizeof *p);
        p->sec_flags = BTM_SEC_IN_USE;
        memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
        p->hci_handle = BTM_GetHCIConnHandle(bd_addr);
    }
    p->timestamp = btm_cb.dev_rec_count++;
    if (dev_class) memcpy(p->dev_class, dev_class, DEV_CLASS_LEN);
    memset(p->sec_bd_name, 0, sizeof p->sec_bd_name);
    if (bd_name && bd_name[0]) {
        p->sec_flags |= BTM_SEC_NAME_KNOWN;
        strncpy((char*)p->sec_bd_name, (const char*)bd_name, BTM_MAX_REM_BD_NAME_LEN);
    }
    if (features)
        memcpy(p->features, features, sizeof p->features);
    else
        memset(p->features, 0, sizeof p->features);
    // Without a mask an existing record keeps the trust it had.
    if (trusted_mask) memcpy(p->trusted_mask, trusted_mask, sizeof p->trusted_mask);
    if (link_key) {
        BTM_TRACE_EVENT("BTM_SecAddDevice()  BDA: %02x:%02x:%02x:%02x:%02x:%02x", bd_addr[0], bd_addr[1],
                        bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5]);
        // Readers of the key test this flag first, so the flag, the key and its type are set
        // together.
        p->sec_flags |= BTM_SEC_LINK_KEY_KNOWN;
        memcpy(p->link_key, link_key, 16);
        p->link_key_type = key_type;
    }
    p->rmt_io_caps = io_cap;
    return TRUE;
}

// Refuses while an ACL link is up, since the link's checks work on this record. TRUE means that
// the record is gone; the result of deleting the controller's stored key is not passed on.
BOOLEAN BTM_SecDeleteDevice(const BD_ADDR bd_addr) {
    if (BTM_IsAclConnectionUp(bd_addr)) {
        BTM_TRACE_WARNING("BTM_SecDeleteDevice FAILED: Cannot Delete when connection is active");
        return FALSE;
    }
    tBTM_SEC_DEV_REC* p = btm_find_dev(bd_addr);
    if (!p) return FALSE;
    btm_sec_free_dev(p);
    BTM_DeleteStoredLinkKey(bd_addr, NULL);
    return TRUE;
}

// The pointer leads into the record, not to a copy, so it goes stale when the record is freed or
// replaced.
UINT8* BTM_SecReadDevName(const BD_ADDR bd_addr) {
    tBTM_SEC_DEV_REC* p = btm_find_dev(bd_addr);
    return p ? p->sec_bd_name : NULL;
}

// Also points into the record: writing through it changes at once which services pass without
// authorization.
UINT32* BTM_ReadTrustedMask(const BD_ADDR bd_addr) {
    tBTM_SEC_DEV_REC* p = btm_find_dev(bd_addr);
    return p ? p->trusted_mask : NULL;
}

// On FALSE the caller's byte is left untouched.
BOOLEAN BTM_GetSecurityFlags(const BD_ADDR bd_addr, UINT8* p_sec_flags) {
    tBTM_SEC_DEV_REC* p = btm_find_dev(bd_addr);
    if (p) {
        *p_sec_flags = p->sec_flags;
        BTM_TRACE_EVENT("BTM_GetSecurityFlags: %u", p->sec_flags);
        return TRUE;
    }
    BTM_TRACE_ERROR("BTM_GetSecurityFlags false");
    return FALSE;
}

// link_key must have room for 16 bytes; it is written only when BTM_SUCCESS is returned.
UINT8 BTM_SecGetDeviceLinkKey(const BD_ADDR bd_addr, UINT8* link_key) {
    tBTM_SEC_DEV_REC* p = btm_find_dev(bd_addr);
    if (p && (p->sec_flags & BTM_SEC_LINK_KEY_KNOWN)) {
        memcpy(link_key, p->link_key, 16);
        return BTM_SUCCESS;
    }
    return BTM_UNKNOWN_ADDR;
}

// Returns the caller's own buffer on success. On NULL neither output has been written.
UINT8* btm_sec_get_bt_key(const BD_ADDR bd_addr, UINT8* p_key_type, UINT8* key) {
    tBTM_SEC_DEV_REC* p = btm_find_dev(bd_addr);
    if (!p || !(p->sec_flags & BTM_SEC_LINK_KEY_KNOWN)) return NULL;
    *p_key_type = p->link_key_type;
    memcpy(key, p->link_key, 16);
    BTM_TRACE_DEBUG("(btm_sec_get_bt_key) Get Link Key: type %d found for BDA: %08x%04x !!", p->link_key_type,
                    hi4(bd_addr), lo2(bd_addr));
    return key;
}

BOOLEAN btm_dev_support_switch(const BD_ADDR bd_addr) {
    // A role switch is ruled out while a SCO link to the peer is active, whatever the features
    // say.
    if (btm_is_sco_active_by_bdaddr(bd_addr)) return FALSE;
    tBTM_SEC_DEV_REC* p = btm_find_dev(bd_addr);
    // Bit 0x20 of feature byte 0 is role switch support, and both ends need it. An unknown peer
    // counts as not supporting it.
    return p && (btm_cb.devcb.local_features[0] & 0x20) && (p->features[0] & 0x20);
}

void btm_sec_update_clock_offset(UINT16 handle, UINT16 clock_offset) {
    tBTM_SEC_DEV_REC* p = btm_find_dev_by_handle(handle);
    if (!p) return;
    // Bit 15 marks the offset as valid for later HCI commands: 0x1234 is kept as 0x9234. The
    // inquiry entry gets the same value, so both sources agree.
    p->clock_offset = (UINT16)(clock_offset | 0x8000);
    tBTM_INQ_INFO* inq = BTM_InqDbRead(p->bd_addr);
    if (inq) inq->results.clock_offset = p->clock_offset;
}

BOOLEAN btm_sec_is_ssp_link_key_created(void) {
    return TRUE;
}

/* ---- AMP keys ---- */

void btm_sec_save_amp_key(const BD_ADDR bd_addr, UINT8 key_type, const UINT8* key, BOOLEAN notify) {
    tBTM_SEC_DEV_REC* p = btm_find_dev(bd_addr);
    if (!p) {
        BTM_TRACE_WARNING(
            "AMP key type 0x%02x called for Unknown BDA or type: %08x%04x !! (btm_sec_save_amp_key)",
            key_type, hi4(bd_addr), lo2(bd_addr));
        return;
    }
    // Types 0, 1 and 2 name their slot directly; 0x80 and 0x81 are the link-key numbers for slots
    // 1 and 2. A key of type 0 is stored without telling the application.
    UINT8 slot;
    if (key_type == 0) {
        slot = 0;
        notify = FALSE;
    } else if (key_type == 1 || key_type == 0x80) {
        slot = 1;
    } else if (key_type == 2 || key_type == 0x81) {
        slot = 2;
    } else {
        BTM_TRACE_WARNING("btm_sec_save_amp_key (Bad key_type 0x%02x)", key_type);
        return;
    }
    memcpy(p->amp_key[slot], key, BTM_SEC_AMP_KEY_LEN);
    BTM_TRACE_EVENT("AMP key type 0x%02x updated for BDA: %08x%04x (btm_sec_save_amp_key)", key_type,
                    hi4(bd_addr), lo2(bd_addr));
    // Types 1 and 2 are reported as 0x80 and 0x81, the numbers that BTM_SecAddAmpKey accepts when
    // the application hands the key back.
    if (notify && btm_cb.api.p_link_key_callback)
        btm_cb.api.p_link_key_callback(p->bd_addr, p->dev_class, p->sec_bd_name, p->amp_key[slot],
                                       (UINT8)(key_type == 1 ? 0x80 : 0x81));
}

UINT8* btm_sec_get_amp_key(const BD_ADDR bd_addr, UINT8 key_type, UINT8* p_link_key_type, UINT8* key) {
    tBTM_SEC_DEV_REC* p = btm_find_dev(bd_addr);
    // Written as soon as the peer has a record, even if the call then returns NULL for want of a
    // key.
    if (p) *p_link_key_type = p->link_key_type;
    // The type is used as an index below, so this test must stay ahead of the array access.
    if (key_type > 2) {
        BTM_TRACE_WARNING("btm_sec_get_amp_key (Bad AMP key_type %d)", key_type);
        return NULL;
    }
    if (p && memcmp(p->amp_key[key_type], BTM_AMP_NO_KEY, BTM_SEC_AMP_KEY_LEN)) {
        memcpy(key, p->amp_key[key_type], BTM_SEC_AMP_KEY_LEN);
        BTM_TRACE_DEBUG("(btm_sec_get_amp_key) AMP key type %d found for BDA: %08x%04x", key_type,
                        hi4(bd_addr), lo2(bd_addr));
        return key;
    }
    BTM_TRACE_WARNING("(btm_sec_get_amp_key) AMP key type %d Not Found or Unknown BDA or type: %08x%04x !!",
                      key_type, hi4(bd_addr), lo2(bd_addr));
    return NULL;
}

// Takes an AMP key back from the application, but only for a device that already has a link key.
// It is saved without notification, since the application is where it came from.
BOOLEAN BTM_SecAddAmpKey(const BD_ADDR bd_addr, const UINT8* key, UINT8 key_type) {
    tBTM_SEC_DEV_REC* p = btm_find_dev(bd_addr);
    if (p && (p->sec_flags & BTM_SEC_LINK_KEY_KNOWN) && (key_type == 0x80 || key_type == 0x81)) {
        BTM_TRACE_EVENT("BTM_SecAddAmpKey()  BDA: %08x%04x, Type: 0x%02x", hi4(bd_addr), lo2(bd_addr),
                        key_type);
        btm_sec_save_amp_key(bd_addr, key_type, key, FALSE);
        return TRUE;
    }
    BTM_TRACE_WARNING(
        "BTM_SecAddAmpKey()  No BT Link Key, Wrong Type, or No Device record for bdaddr: %08x%04x, Type: %d",
        hi4(bd_addr), lo2(bd_addr), key_type);
    return FALSE;
}

// Clears slots 1 and 2; slot 0 is left alone.
void btm_sec_clear_amp_keys(tBTM_SEC_DEV_REC* p_dev_rec) {
    BTM_TRACE_DEBUG("btm_sec_clear_amp_keys: Clearing AMP Keys");
    memset(p_dev_rec->amp_key[1], 0, BTM_SEC_AMP_KEY_LEN);
    memset(p_dev_rec->amp_key[2], 0, BTM_SEC_AMP_KEY_LEN);
}

/* ================= registration and service records ================= */

BOOLEAN BTM_SecRegister(const tBTM_APPL_INFO* p_cb_info) {
    BTM_TRACE_EVENT("BTM_Sec: application registered");
    // The whole table is copied, so it replaces earlier callbacks too, including one set with
    // BTM_SecRegisterLinkKeyNotificationCallback. Set that one afterwards if both are used.
    btm_cb.api = *p_cb_info;
    return TRUE;
}

BOOLEAN BTM_SecRegisterLinkKeyNotificationCallback(tBTM_LINK_KEY_CALLBACK* p_callback) {
    btm_cb.api.p_link_key_callback = p_callback;
    return TRUE;
}

// There are two places, and FALSE means that both are taken. The same callback can take both, and
// a delete call then removes one of them.
BOOLEAN BTM_SecAddRmtNameNotifyCallback(tBTM_RMT_NAME_CALLBACK* p_callback) {
    for (int i = 0; i < 2; i++)
        if (!btm_cb.p_rmt_name_callback[i]) {
            btm_cb.p_rmt_name_callback[i] = p_callback;
            return TRUE;
        }
    return FALSE;
}

BOOLEAN BTM_SecDeleteRmtNameNotifyCallback(tBTM_RMT_NAME_CALLBACK* p_callback) {
    for (int i = 0; i < 2; i++)
        if (btm_cb.p_rmt_name_callback[i] == p_callback) {
            btm_cb.p_rmt_name_callback[i] = NULL;
            return TRUE;
        }
    return FALSE;
}

void BTM_SetMasterKeyCompCback(tBTM_MKEY_CALLBACK* mkey_cback) {
    btm_cb.mkey_cback = mkey_cback;
}

UINT8 BTM_SecUseMasterLinkKey(BOOLEAN use_master_key) {
    return btsnd_hcic_master_link_key(use_master_key) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

void BTM_SecSetConnectFilterCallback(tBTM_FILTER_CB* p_callback) {
    btm_cb.p_conn_filter_cb = p_callback;
}

// Compares at most BTM_SEC_SERVICE_NAME_LEN characters, as many as copy_name stores, so a longer
// name still matches its shortened copy. NULL counts as an empty name.
static BOOLEAN name_eq(const UINT8* stored, const char* p_name) {
    return strncmp((const char*)stored, p_name ? p_name : "", BTM_SEC_SERVICE_NAME_LEN) == 0;
}

static void copy_name(UINT8* dst, const char* p_name) {
    // The field is one byte longer than the longest copy, so clearing all of it leaves a
    // terminating zero even when strncpy fills the whole length.
    memset(dst, 0, BTM_SEC_SERVICE_NAME_LEN + 1);
    if (p_name) strncpy((char*)dst, p_name, BTM_SEC_SERVICE_NAME_LEN);
}

// Finds the record with the same PSM, multiplexer protocol, service id and name in either
// direction, or takes the first free one. One record can serve both directions: the originating
// and the accepting registration each replace their own bits, channel and name and leave the other
// side's alone. FALSE means there was neither a match nor a free slot.
BOOLEAN BTM_SetSecurityLevel(BOOLEAN is_originator, const char* p_name, UINT8 service_id, UINT16 sec_level,
                             UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id) {
    tBTM_SEC_SERV_REC* p_srec = NULL;
    tBTM_SEC_SERV_REC* p_free = NULL;
    int index = 0;
    for (int i = 0; i < BTM_SEC_MAX_SERVICE_RECORDS; i++) {
        tBTM_SEC_SERV_REC* r = &btm_cb.sec_serv_rec[i];
        // The loop runs through the whole table even after finding a free slot, because a matching
        // record may lie further on and must win over it.
        if (r->security_flags & BTM_SEC_IN_USE) {
            if (!p_srec && r->psm == psm && r->mx_proto_id == mx_proto_id && r->service_id == service_id &&
                (name_eq(r->orig_service_name, p_name) || name_eq(r->term_service_name, p_name))) {
                p_srec = r;
                index = i;
            }
        } else if (!p_free) {
            memset(r, 0, sizeof *r);
            p_free = r;
            if (!p_srec) index = i;
        }
    }
    if (!p_srec) p_srec = p_free;
    if (!p_srec) {
        BTM_TRACE_WARNING("BTM_SEC_REG: Out of Service Records (%d)", BTM_SEC_MAX_SERVICE_RECORDS);
        return FALSE;
    }
    index = (int)(p_srec - btm_cb.sec_serv_rec);
    p_srec->psm = psm;
    p_srec->service_id = service_id;
    p_srec->mx_proto_id = mx_proto_id;
    if (is_originator) {
        p_srec->orig_mx_chan_id = mx_chan_id;
        copy_name(p_srec->orig_service_name, p_name);
        // Outgoing bits are 0x0038 and 0x2000, incoming ones 0x0007 and 0x1000. The old outgoing
        // bits are removed from the record, and the next line removes incoming bits from the
        // request. Registering 0x0012 as originator thus adds 0x0010 and leaves the accepting side
        // as it was.
        p_srec->security_flags &= (UINT16) ~(0x0008 | 0x0010 | 0x0020 | 0x0F00 | 0x2000);
        sec_level &= (UINT16) ~(0x0001 | 0x0002 | 0x0004 | 0x1000);
        if (btm_cb.security_mode == BTM_SEC_MODE_SP && (sec_level & BTM_SEC_OUT_AUTHENTICATE))
            sec_level |= BTM_SEC_OUT_MITM;
        // Encryption needs a link key, so it brings authentication with it: 0x0020 becomes 0x0030,
        // a combination that satisfied_now knows. This comes after the MITM step, so a level
        // asking for encryption alone gets no MITM bit.
        if (sec_level & BTM_SEC_OUT_ENCRYPT) sec_level |= BTM_SEC_OUT_AUTHENTICATE;
        // Remembers the latest outgoing service. When several services share a PSM, the access
        // checks try this one first.
        btm_cb.p_out_serv = p_srec;
    } else {
        p_srec->term_mx_chan_id = mx_chan_id;
        copy_name(p_srec->term_service_name, p_name);
        p_srec->security_flags &= (UINT16) ~(0x0001 | 0x0002 | 0x0004 | 0x0F00 | 0x1000);
        sec_level &= (UINT16) ~(0x0008 | 0x0010 | 0x0020 | 0x2000);
        if (btm_cb.security_mode == BTM_SEC_MODE_SP && (sec_level & BTM_SEC_IN_AUTHENTICATE))
            sec_level |= BTM_SEC_IN_MITM;
        if (sec_level & BTM_SEC_IN_ENCRYPT) sec_level |= BTM_SEC_IN_AUTHENTICATE;
    }
    // The bits are added, not assigned, which is how the other direction's settings survive.
    p_srec->security_flags |= (UINT16)(sec_level | BTM_SEC_IN_USE);
    BTM_TRACE_API("BTM_SEC_REG[%d]: id %d, is_orig %d, psm 0x%04x, proto_id %d, chan_id %d", index,
                  service_id, is_originator, psm, mx_proto_id, mx_chan_id);
    BTM_TRACE_API("               : sec: 0x%x, service name [%s] (up to %d chars saved)",
                  p_srec->security_flags, p_name ? p_name : "", BTM_SEC_SERVICE_NAME_LEN);
    return TRUE;
}

// Service id 0 clears every service except those on PSM 1; that PSM is spared for other ids too.
// Returns the number of records freed.
UINT8 BTM_SecClrService(UINT8 service_id) {
    UINT8 num_freed = 0;
    for (int i = 0; i < BTM_SEC_MAX_SERVICE_RECORDS; i++) {
        tBTM_SEC_SERV_REC* r = &btm_cb.sec_serv_rec[i];
        if ((r->security_flags & BTM_SEC_IN_USE) && r->psm != 1 &&
            (!service_id || r->service_id == service_id)) {
            BTM_TRACE_API("BTM_SEC_CLR[%d]: id %d", i, service_id);
            // Without this, p_out_serv would point at a free slot, which a later registration may
            // give to a different service.
            if (btm_cb.p_out_serv == r) btm_cb.p_out_serv = NULL;
            r->security_flags = 0;
            num_freed++;
        }
    }
    return num_freed;
}

// Makes no exception for PSM 1, unlike BTM_SecClrService.
UINT16 btm_sec_clr_service_by_psm(UINT16 psm) {
    UINT16 num_freed = 0;
    for (int i = 0; i < BTM_SEC_MAX_SERVICE_RECORDS; i++) {
        tBTM_SEC_SERV_REC* r = &btm_cb.sec_serv_rec[i];
        if ((r->security_flags & BTM_SEC_IN_USE) && r->psm == psm) {
            BTM_TRACE_API("BTM_SEC_CLR[%d]: id %d ", i, r->service_id);
            if (btm_cb.p_out_serv == r) btm_cb.p_out_serv = NULL;
            r->security_flags = 0;
            num_freed++;
        }
    }
    BTM_TRACE_API("btm_sec_clr_service_by_psm psm:0x%x num_freed:%d", psm, num_freed);
    return num_freed;
}

void BTM_SetOutService(const BD_ADDR bd_addr, UINT8 service_id, UINT32 mx_chan_id) {
    // Falls back to the first record when nothing matches. The access checks compare the PSM and
    // the in-use flag before using p_out_serv, so this choice counts only where it fits the
    // request.
    btm_cb.p_out_serv = &btm_cb.sec_serv_rec[0];
    tBTM_SEC_DEV_REC* p_dev_rec = btm_find_dev(bd_addr);
    for (int i = 0; i < BTM_SEC_MAX_SERVICE_RECORDS; i++) {
        tBTM_SEC_SERV_REC* r = &btm_cb.sec_serv_rec[i];
        if ((r->security_flags & BTM_SEC_IN_USE) && r->service_id == service_id &&
            r->orig_mx_chan_id == mx_chan_id) {
            BTM_TRACE_API("BTM_SetOutService p_out_serv id %d, psm 0x%04x, proto_id %d, chan_id %d",
                          service_id, r->psm, r->mx_proto_id, r->orig_mx_chan_id);
            btm_cb.p_out_serv = r;
            if (p_dev_rec) p_dev_rec->p_cur_service = r;
            break;
        }
    }
}

BOOLEAN BTM_SetUCDSecurityLevel(BOOLEAN, const char*, UINT8, UINT16, UINT16, UINT32, UINT32) {
    return FALSE;
}
UINT8 BTM_SecClrUCDService(UINT8) {
    return 0;
}

void BTM_SetSecurityMode(UINT8 security_mode) {
    if (security_mode < BTM_SEC_MODE_NONE || security_mode > BTM_SEC_MODE_SP_DEBUG) {
        BTM_TRACE_ERROR("BTM_SetSecurityMode: unknown mode:%d", security_mode);
        return;
    }
    UINT8 old_mode = btm_cb.security_mode;
    // Bit 0x08 of feature byte 6 is Secure Simple Pairing. On such a controller the mode becomes
    // BTM_SEC_MODE_SP whatever valid mode was asked for; the argument then decides only about
    // debug mode.
    if (btm_cb.devcb.local_features[6] & 0x08) {
        btm_cb.security_mode = BTM_SEC_MODE_SP;
        BTM_TRACE_DEBUG("BTM_SetSecurityMode: SP:%d, debug:%d", TRUE, security_mode == BTM_SEC_MODE_SP_DEBUG);
        btsnd_hcic_write_simple_pairing_mode(1);
        btsnd_hcic_write_simp_pair_debug_mode(security_mode == BTM_SEC_MODE_SP_DEBUG);
        return;
    }
    btm_cb.security_mode = security_mode;
    // The controller's authentication setting matters only for link-level security, so commands go
    // out just on entering or leaving BTM_SEC_MODE_LINK. A change between two other modes is a
    // local matter. That is why the old mode is read before it is overwritten.
    if (old_mode == BTM_SEC_MODE_LINK && security_mode != BTM_SEC_MODE_LINK) {
        BTM_TRACE_DEBUG("BTM_SetSecurityMode: Authen Enable -> FALSE");
        btsnd_hcic_write_auth_enable(0);
        btsnd_hcic_write_encr_mode(0);
    } else if (old_mode != BTM_SEC_MODE_LINK && security_mode == BTM_SEC_MODE_LINK) {
        BTM_TRACE_DEBUG("BTM_SetSecurityMode: Authen Enable -> TRUE");
        btsnd_hcic_write_auth_enable(1);
        btsnd_hcic_write_encr_mode(1);
    }
}

UINT8 BTM_GetSecurityMode(void) {
    return btm_cb.security_mode;
}

void btm_sec_dev_reset(void) {
    // Gives the controller the settings of the current mode again. Link-level security is tested
    // first, so it is kept even on a controller that supports Simple Pairing.
    if (btm_cb.security_mode == BTM_SEC_MODE_LINK) {
        btsnd_hcic_write_auth_enable(1);
        btsnd_hcic_write_encr_mode(1);
    } else if (btm_cb.devcb.local_features[6] & 0x08) {
        static const UINT8 mask[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBF, 0x1D};
        btsnd_hcic_write_simple_pairing_mode(1);
        btsnd_hcic_set_event_mask(0, mask);
        btm_cb.loc_io_caps = 1;
        // Registers PSM 3 with no requirements of its own. An L2CAP request for a PSM without a
        // service record is answered BTM_MODE_UNSUPPORTED, so this record is what lets the
        // multiplexer's channel through to the other checks.
        BTM_SetSecurityLevel(FALSE, "RFC_MUX", 42, 0, 3, 3, 0);
    } else {
        btm_cb.security_mode = BTM_SEC_MODE_SERVICE;
    }
    BTM_TRACE_DEBUG("btm_sec_dev_reset sec mode: %d", btm_cb.security_mode);
}

/* ================= procedure sequencer and checks ================= */

static UINT8 start_get_name(tBTM_SEC_DEV_REC* p) {
    p->sec_state = BTM_SEC_STATE_GETTING_NAME;
    BTM_TRACE_EVENT("Security Manager: Start get name");
    if (btm_initiate_rem_name(p->bd_addr, NULL, 2, 10, NULL) != BTM_CMD_STARTED) {
        // Puts the state back when the request cannot start. A record left in
        // BTM_SEC_STATE_GETTING_NAME would answer later checks with BTM_CMD_STARTED although no
        // event is on its way.
        p->sec_state = BTM_SEC_STATE_IDLE;
        return BTM_NO_RESOURCES;
    }
    return BTM_CMD_STARTED;
}

// Starts the first missing step and returns: name, then authentication, encryption and
// authorization. It does not wait, so it has to be called again after each step, with the step's
// flag set and sec_state back to idle. BTM_SUCCESS means nothing is missing; BTM_CMD_STARTED means
// a step is under way.
UINT8 btm_sec_execute_procedure(tBTM_SEC_DEV_REC* p) {
    // A step is already running. Starting another would send a second request on the same link, so
    // the caller is told to wait.
    if (p->sec_state != BTM_SEC_STATE_IDLE) return BTM_CMD_STARTED;
    // Name, authentication and encryption requests need a live link and are not sent without one.
    BOOLEAN link = p->hci_handle != 0xFFFF;
    // The name is fetched even for a service without requirements, before the other steps, because
    // the application's callbacks are given it.
    if (!(p->sec_flags & BTM_SEC_NAME_KNOWN) && link) return start_get_name(p);
    if (!(p->sec_flags & BTM_SEC_AUTHENTICATED) && (p->security_required & dir_auth(p)) && link) {
        BTM_TRACE_EVENT("Security Manager: Start authentication");
        p->sec_state = BTM_SEC_STATE_AUTHENTICATING;
        return btsnd_hcic_auth_request(p->hci_handle) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
    }
    if (!(p->sec_flags & BTM_SEC_ENCRYPTED) && (p->security_required & dir_encr(p)) && link) {
        BTM_TRACE_EVENT("Security Manager: Start encryption");
        if (!btsnd_hcic_set_conn_encrypt(p->hci_handle, TRUE)) return BTM_NO_RESOURCES;
        p->sec_state = BTM_SEC_STATE_ENCRYPTING;
        return BTM_CMD_STARTED;
    }
    if (!(p->sec_flags & BTM_SEC_AUTHORIZED) && (p->security_required & dir_authz(p))) {
        BOOLEAN need = TRUE;
        // Three words of all ones mean trusted for every service, whether or not a current service
        // is set.
        if (p->trusted_mask[0] == 0xFFFFFFFF && p->trusted_mask[1] == 0xFFFFFFFF &&
            p->trusted_mask[2] == 0xFFFFFFFF) {
            need = FALSE;
        } else if (p->p_cur_service) {
            UINT8 id = p->p_cur_service->service_id;
            if (id > 64) {
                need = FALSE;
            } else {
                // Each service has one bit in the three words. Service 42 is bit 10 of word 1,
                // since 42 / 32 = 1 and 42 % 32 = 10. The highest id that gets here, 64, is bit 0
                // of word 2, so the index stays in range.
                BOOLEAN trusted = (p->trusted_mask[id / 32] >> (id % 32)) & 1;
                BTM_TRACE_EVENT("service id:%d, is trusted:%d", id, trusted);
                if (trusted) need = FALSE;
            }
        }
        if (need) {
            BTM_TRACE_EVENT("Security Manager: Start authorization");
            if (!(p->sec_flags & BTM_SEC_NAME_KNOWN) && link) return start_get_name(p);
            if (!btm_cb.api.p_authorize_callback) return BTM_MODE_UNSUPPORTED;
            // Set before the callback runs, so a check made from inside it finds the record busy
            // and does not ask again.
            p->sec_state = BTM_SEC_STATE_AUTHORIZING;
            // Without a current service the question is still asked, with a NULL name and id 0.
            tBTM_SEC_SERV_REC* s = p->p_cur_service;
            UINT8* name = s ? (p->is_originator ? s->orig_service_name : s->term_service_name) : NULL;
            UINT8 r = btm_cb.api.p_authorize_callback(p->bd_addr, p->dev_class, p->sec_bd_name, name,
                                                      s ? s->service_id : 0, p->is_originator);
            // The application agreed on the spot. Authorization is the last step, so the whole
            // check has succeeded.
            if (r == BTM_SUCCESS) {
                p->sec_state = BTM_SEC_STATE_IDLE;
                p->sec_flags |= BTM_SEC_AUTHORIZED;
                return BTM_SUCCESS;
            }
            /* a refusal ends the check now: nothing more will answer for this state */
            if (r != BTM_CMD_STARTED) p->sec_state = BTM_SEC_STATE_IDLE;
            return r;
        }
    }
    // The requirements have been met, so their bits go for both directions. Bits outside 0x0F3F,
    // such as 0x1000 and 0x2000, stay.
    p->security_required &= (UINT16)~0x0F3F;
    BTM_TRACE_EVENT("Security Manager: trusted:0x%04x%04x", p->trusted_mask[1], p->trusted_mask[0]);
    BTM_TRACE_EVENT("Security Manager: access granted");
    return BTM_SUCCESS;
}

// Delivers the final result of a check that had answered BTM_CMD_STARTED, then lets the requests
// that were put off try again.
void btm_sec_dev_rec_cback_event(tBTM_SEC_DEV_REC* p_dev_rec, UINT8 res) {
    tBTM_SEC_CBACK* cb = p_dev_rec->p_callback;
    if (cb) {
        // Cleared before the call: the callback may make a new request on this record, which would
        // be treated as busy if the old one were still set and lost if it were cleared afterwards.
        p_dev_rec->p_callback = NULL;
        cb(p_dev_rec->bd_addr, p_dev_rec->p_ref_data, res);
    }
    if (btm_cb.pairing_state == BTM_PAIR_STATE_IDLE) btm_sec_check_pending_reqs();
}

// Drops an existing key when the service wants MITM protection, the key was made without it (type
// 4) and both sides' IO capabilities could give a better one. The sequencer then has to
// authenticate afresh, so this must run before btm_sec_execute_procedure.
void btm_sec_check_upgrade(tBTM_SEC_DEV_REC* p, BOOLEAN is_originator) {
    UINT16 mitm = is_originator ? BTM_SEC_OUT_MITM : BTM_SEC_IN_MITM;
    if (!(p->sec_flags & BTM_SEC_LINK_KEY_KNOWN) || !(p->security_required & mitm) || p->link_key_type != 4 ||
        p->rmt_io_caps > 3)
        return;
    BTM_TRACE_DEBUG(
        "btm_sec_check_upgrade id:%d, link_key_typet:%d, rmt_io_caps:%d, chk flags:x%x, flags:x%x",
        p->p_cur_service ? p->p_cur_service->service_id : 0, p->link_key_type, p->rmt_io_caps, mitm,
        p->p_cur_service ? p->p_cur_service->security_flags : 0);
    // The early return above keeps the peer's value within 0 to 3, and the mask does the same for
    // ours. With 1 on both sides the table gives 1 and the upgrade goes on; a peer value of 3
    // finds a row of zeros and nothing happens.
    if (!btm_sec_io_map[p->rmt_io_caps][btm_cb.loc_io_caps & 3]) return;
    BTM_TRACE_DEBUG("need upgrade!! sec_flags:0x%x", p->sec_flags);
    tBTM_SP_EVT_DATA d;
    memset(&d, 0, sizeof d);
    memcpy(d.upgrade.bd_addr, p->bd_addr, BD_ADDR_LEN);
    // The proposal starts as TRUE and the application can set it to FALSE. With no callback
    // registered the upgrade goes ahead.
    d.upgrade.upgrade = TRUE;
    if (btm_cb.api.p_sp_callback) btm_cb.api.p_sp_callback(BTM_SP_UPGRADE_EVT, &d);
    BTM_TRACE_DEBUG("evt_data.upgrade:0x%x", d.upgrade.upgrade);
    if (d.upgrade.upgrade) {
        p->sm4 |= BTM_SM4_UPGRADE;
        // Without these flags the link counts as unauthenticated and the stored key is no longer
        // handed out.
        p->sec_flags &= (UINT8) ~(BTM_SEC_AUTHENTICATED | BTM_SEC_LINK_KEY_KNOWN | BTM_SEC_LINK_KEY_AUTHED);
    }
}

// Several services can share a PSM behind a multiplexer; this gives the one in the lowest slot.
static tBTM_SEC_SERV_REC* find_serv_by_psm(UINT16 psm) {
    for (int i = 0; i < BTM_SEC_MAX_SERVICE_RECORDS; i++) {
        tBTM_SEC_SERV_REC* r = &btm_cb.sec_serv_rec[i];
        if ((r->security_flags & BTM_SEC_IN_USE) && r->psm == psm) return r;
    }
    return NULL;
}

// Tells whether a service could be opened with what the link already has, without starting
// anything. It knows four outgoing combinations: none, 0x0010, 0x0030 and 0x0038, each needing the
// flag of its last step. Any other, such as authorization without encryption (0x0018), counts as
// not met, so the request waits for a full check. Incoming bits are treated the same way.
static BOOLEAN satisfied_now(const tBTM_SEC_DEV_REC* d, const tBTM_SEC_SERV_REC* s, BOOLEAN is_originator) {
    UINT8 f = d->sec_flags;
    if (is_originator) {
        UINT16 b = s->security_flags & 0x0038;
        return b == 0 || (b == 0x0010 && (f & BTM_SEC_AUTHENTICATED)) ||
               (b == 0x0030 && (f & BTM_SEC_ENCRYPTED)) || (b == 0x0038 && (f & BTM_SEC_AUTHORIZED));
    }
    UINT16 b = s->security_flags & 0x0007;
    return b == 0 || (b == 0x0002 && (f & BTM_SEC_AUTHENTICATED)) ||
           (b == 0x0006 && (f & BTM_SEC_ENCRYPTED)) || (b == 0x0007 && (f & BTM_SEC_AUTHORIZED));
}

// Decides whether an L2CAP channel may open. SDP passes at once, a busy record or a running
// pairing puts the request off, and multiplexed or dynamic PSMs of older peers are left to a later
// check. What remains is stored in the record and given to the sequencer. A request that is put
// off here does not store its callback; L2CAP is asked to submit it again.
UINT8 btm_sec_l2cap_access_req(BD_ADDR bd_addr, UINT16 psm, UINT16 handle, BOOLEAN is_originator,
                               tBTM_SEC_CBACK* p_callback, void* p_ref_data) {
    tBTM_SEC_DEV_REC* p_dev_rec = btm_find_or_alloc_dev(bd_addr);
    p_dev_rec->hci_handle = handle;
    tBTM_SEC_SERV_REC* p_serv_rec = NULL;
    // A shared PSM has several records, and the table alone cannot tell which service is meant.
    // The one chosen with BTM_SetOutService or registered last wins for outgoing channels.
    if (is_originator && btm_cb.p_out_serv && btm_cb.p_out_serv->psm == psm &&
        (btm_cb.p_out_serv->security_flags & BTM_SEC_IN_USE))
        p_serv_rec = btm_cb.p_out_serv;
    else
        p_serv_rec = find_serv_by_psm(psm);
    if (!p_serv_rec) {
        BTM_TRACE_WARNING("btm_sec_l2cap_access_req()  PSM:%d no application registerd", psm);
        if (p_callback) p_callback(bd_addr, p_ref_data, BTM_MODE_UNSUPPORTED);
        return BTM_MODE_UNSUPPORTED;
    }
    // PSM 1 is SDP, which is open to peers without security. The callback hears this as
    // BTM_SUCCESS_NO_SECURITY, while the return value is plain BTM_SUCCESS.
    if (psm == 1) {
        if (p_callback) p_callback(bd_addr, p_ref_data, BTM_SUCCESS_NO_SECURITY);
        return BTM_SUCCESS;
    }
    // A callback in the record means an earlier check still waits for its answer; going on would
    // overwrite it.
    if (p_dev_rec->p_callback || btm_cb.pairing_state != BTM_PAIR_STATE_IDLE) {
        BTM_TRACE_EVENT("btm_sec_l2cap_access_req() - busy - PSM:%d delayed  state: %s", psm,
                        btm_pair_state_descr(btm_cb.pairing_state));
        if (btm_cb.security_mode == BTM_SEC_MODE_SP && p_dev_rec->sm4 != BTM_SM4_KNOWN) {
            // Just a flag is kept. Once the pairing state is idle, btm_sec_check_pending_reqs has
            // L2CAP submit its waiting requests again.
            btm_cb.sec_req_pending = TRUE;
            return BTM_CMD_STARTED;
        }
        BTM_TRACE_EVENT("security_flags:x%x, sec_flags:x%x", p_serv_rec->security_flags,
                        p_dev_rec->sec_flags);
        // Being busy need not hold up a channel whose needs the link already meets, for instance a
        // service with no requirements.
        if (satisfied_now(p_dev_rec, p_serv_rec, is_originator)) {
            if (p_callback) p_callback(bd_addr, p_ref_data, BTM_SUCCESS);
            return BTM_SUCCESS;
        }
        btm_cb.sec_req_pending = TRUE;
        return BTM_CMD_STARTED;
    }
    p_dev_rec->p_cur_service = p_serv_rec;
    UINT16 required = p_serv_rec->security_flags;
    BOOLEAN peer_driven = FALSE;
    if (btm_cb.security_mode == BTM_SEC_MODE_SP) {
        // When both sides use Simple Pairing, a channel needs an authenticated and encrypted link
        // whatever the service asks. For an incoming channel that is the peer's job, which
        // peer_driven records for the test further down.
        if ((p_dev_rec->sm4 & BTM_SM4_TRUE) == BTM_SM4_TRUE) {
            if (is_originator) {
                required |= (BTM_SEC_OUT_AUTHENTICATE | BTM_SEC_OUT_ENCRYPT);
            } else {
                required |= (BTM_SEC_IN_AUTHENTICATE | BTM_SEC_IN_ENCRYPT);
                peer_driven = TRUE;
            }
        } else if (!(p_dev_rec->sm4 & BTM_SM4_KNOWN)) {
            // It is not known yet whether the peer supports Simple Pairing, so the rule cannot be
            // chosen. The mark shows that a request waits for this.
            p_dev_rec->sm4 |= BTM_SM4_REQ_PEND;
            if (is_originator)
                BTM_TRACE_DEBUG("remote features unknown!!sec_flags:0x%x", p_dev_rec->sec_flags);
            else
                BTM_TRACE_DEBUG("(rsp) remote features unknown!!sec_flags:0x%x", p_dev_rec->sec_flags);
            return BTM_CMD_STARTED;
        }
    }
    BTM_TRACE_DEBUG("btm_sec_l2cap_access_req()  sm4:0x%x, sec_flags:0x%x, security_required:0x%x chk:%d",
                    p_dev_rec->sm4, p_dev_rec->sec_flags, required, peer_driven);
    // Kept so that the two postponing exits below can put the record back as they found it.
    UINT16 old_required = p_dev_rec->security_required;
    BOOLEAN old_orig = p_dev_rec->is_originator;
    p_dev_rec->security_required = required;
    p_dev_rec->p_ref_data = p_ref_data;
    p_dev_rec->is_originator = is_originator;
    BOOLEAN both_sp = btm_cb.security_mode == BTM_SEC_MODE_SP && p_dev_rec->sm4 == BTM_SM4_TRUE;
    for (int i = 0; i < BTM_SEC_MAX_SERVICE_RECORDS; i++) {
        tBTM_SEC_SERV_REC* r = &btm_cb.sec_serv_rec[i];
        // A second service on this PSM means a multiplexer, and the channel that tells them apart
        // is not known yet. For an older peer the request passes here, and
        // btm_sec_mx_access_request checks the actual service later.
        if (r != p_serv_rec && (r->security_flags & BTM_SEC_IN_USE) && r->psm == psm) {
            BTM_TRACE_DEBUG("no next_serv sm4:0x%x, chk:%d", p_dev_rec->sm4, peer_driven);
            if (p_dev_rec->sm4 != BTM_SM4_TRUE) {
                BTM_TRACE_EVENT("Security Manager: l2cap_access_req PSM:%d postponed for multiplexer", psm);
                p_dev_rec->security_required = old_required;
                p_dev_rec->is_originator = old_orig;
                if (p_callback) p_callback(bd_addr, p_ref_data, BTM_SUCCESS);
                return BTM_SUCCESS;
            }
            break;
        }
    }
    // Outgoing channels above 0x1000 pass here for older peers: 0x1001 is let through, 0x1000 is
    // not.
    if (is_originator && !both_sp && psm > 0x1000) {
        BTM_TRACE_EVENT("dynamic PSM:0x%x in legacy mode - postponed for upper layer", psm);
        p_dev_rec->security_required = old_required;
        p_dev_rec->is_originator = old_orig;
        if (p_callback) p_callback(bd_addr, p_ref_data, BTM_SUCCESS);
        return BTM_SUCCESS;
    }
    if (peer_driven) {
        BTM_TRACE_DEBUG("(SM4 to SM4) btm_sec_l2cap_access_req rspd. authenticated: x%x, enc: x%x",
                        p_dev_rec->sec_flags & BTM_SEC_AUTHENTICATED,
                        p_dev_rec->sec_flags & BTM_SEC_ENCRYPTED);
        // Both flags are needed; one alone still counts as missing.
        if ((p_dev_rec->sec_flags & (BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED)) !=
            (BTM_SEC_AUTHENTICATED | BTM_SEC_ENCRYPTED)) {
            BTM_TRACE_ERROR("peer should have initiated security process by now (SM4 to SM4)");
            // The peer should have encrypted the link before opening the channel, so the request
            // waits for that. The callback is told BTM_DELAY_CHECK now and stays stored for the
            // later outcome. The BTM_SUCCESS returned here is therefore not a grant.
            p_dev_rec->sec_state = BTM_SEC_STATE_DELAY_FOR_ENC;
            p_dev_rec->p_callback = p_callback;
            if (p_callback) p_callback(bd_addr, p_ref_data, BTM_DELAY_CHECK);
            return BTM_SUCCESS;
        }
    }
    // Authentication and encryption belong to the link, authorization to a single request.
    // Clearing it makes the application decide again for each new channel, unless the trusted mask
    // answers.
    p_dev_rec->sec_flags &= (UINT8)~BTM_SEC_AUTHORIZED;
    p_dev_rec->p_callback = p_callback;
    if (p_dev_rec->sm4 == BTM_SM4_TRUE) btm_sec_check_upgrade(p_dev_rec, is_originator);
    BTM_TRACE_EVENT(
        "Security Manager: l2cap_access_req PSM:%d Handle:%d State:%d Flags:0x%x Required:0x%x Service ID:%d",
        psm, handle, p_dev_rec->sec_state, p_dev_rec->sec_flags, p_dev_rec->security_required,
        p_serv_rec->service_id);
    UINT8 rc = btm_sec_execute_procedure(p_dev_rec);
    if (rc != BTM_CMD_STARTED) {
        // The answer is known now. Clearing the stored callback first keeps it from being called
        // again and leaves the record free for a request made from inside it.
        p_dev_rec->p_callback = NULL;
        if (p_callback) p_callback(bd_addr, p_dev_rec->p_ref_data, rc);
    }
    return rc;
}

static BOOLEAN btm_sec_queue_mx_request(const BD_ADDR bd_addr, UINT16 psm, BOOLEAN is_orig,
                                        UINT32 mx_proto_id, UINT32 mx_chan_id, tBTM_SEC_CBACK* p_callback,
                                        void* p_ref_data) {
    // The entry holds its own copy of the address, but just the pointers of the callback and its
    // data, which must stay valid until the request is tried again. FALSE means no buffer was
    // available.
    tBTM_SEC_QUEUE_ENTRY* e = (tBTM_SEC_QUEUE_ENTRY*)GKI_getbuf(sizeof(tBTM_SEC_QUEUE_ENTRY));
    if (!e) return FALSE;
    memcpy(e->bd_addr, bd_addr, BD_ADDR_LEN);
    e->psm = psm;
    e->is_orig = is_orig;
    e->p_callback = p_callback;
    e->p_ref_data = p_ref_data;
    e->mx_proto_id = mx_proto_id;
    e->mx_chan_id = mx_chan_id;
    BTM_TRACE_EVENT("btm_sec_queue_mx_request() PSM: 0x%04x  Is_Orig: %u  mx_proto_id: %u  mx_chan_id: %u",
                    psm, is_orig, mx_proto_id, mx_chan_id);
    GKI_enqueue(&btm_cb.sec_pending_q, e);
    return TRUE;
}

// The counterpart of btm_sec_l2cap_access_req for one channel of a multiplexer, where the service
// is known exactly. A request that meets a busy record is queued here with all its arguments, so
// the caller need not submit it again.
UINT8 btm_sec_mx_access_request(BD_ADDR bd_addr, UINT16 psm, BOOLEAN is_originator, UINT32 mx_proto_id,
                                UINT32 mx_chan_id, tBTM_SEC_CBACK* p_callback, void* p_ref_data) {
    BTM_TRACE_DEBUG("btm_sec_mx_access_request is_originator:%d", is_originator);
    BTM_TRACE_DEBUG("btm_sec_find_mx_serv");
    tBTM_SEC_DEV_REC* p_dev_rec = btm_find_or_alloc_dev(bd_addr);
    tBTM_SEC_SERV_REC* s = NULL;
    tBTM_SEC_SERV_REC* o = btm_cb.p_out_serv;
    if (is_originator && o && (o->security_flags & BTM_SEC_IN_USE) && o->psm == psm &&
        o->mx_proto_id == mx_proto_id && o->orig_mx_chan_id == mx_chan_id)
        s = o;
    for (int i = 0; i < BTM_SEC_MAX_SERVICE_RECORDS && !s; i++) {
        tBTM_SEC_SERV_REC* r = &btm_cb.sec_serv_rec[i];
        // A record keeps one channel number for each direction; the side that opens the channel
        // decides which one must match.
        if ((r->security_flags & BTM_SEC_IN_USE) && r->psm == psm && r->mx_proto_id == mx_proto_id &&
            (is_originator ? r->orig_mx_chan_id : r->term_mx_chan_id) == mx_chan_id)
            s = r;
    }
    if (!s) {
        if (p_callback) p_callback(bd_addr, p_ref_data, BTM_MODE_UNSUPPORTED);
        BTM_TRACE_ERROR("Security Manager: MX service not found PSM:%d Proto:%d SCN:%d", psm, mx_proto_id,
                        mx_chan_id);
        return BTM_NO_RESOURCES;
    }
    if (p_dev_rec->p_callback || btm_cb.pairing_state != BTM_PAIR_STATE_IDLE) {
        BTM_TRACE_EVENT("btm_sec_mx_access_request service PSM:%d Proto:%d SCN:%d delayed  state: %s", psm,
                        mx_proto_id, mx_chan_id, btm_pair_state_descr(btm_cb.pairing_state));
        if (!btm_sec_queue_mx_request(bd_addr, psm, is_originator, mx_proto_id, mx_chan_id, p_callback,
                                      p_ref_data)) {
            /* nothing to hold the request in: the caller hears it now rather than never */
            if (p_callback) p_callback(bd_addr, p_ref_data, BTM_NO_RESOURCES);
            return BTM_NO_RESOURCES;
        }
        return BTM_CMD_STARTED;
    }
    p_dev_rec->p_cur_service = s;
    p_dev_rec->security_required = s->security_flags;
    // Has to come after security_required is set, which it reads, and before the sequencer, which
    // must see the flags it may clear.
    if (btm_cb.security_mode == BTM_SEC_MODE_SP && p_dev_rec->sm4 == BTM_SM4_TRUE)
        btm_sec_check_upgrade(p_dev_rec, is_originator);
    p_dev_rec->is_originator = is_originator;
    p_dev_rec->p_callback = p_callback;
    p_dev_rec->p_ref_data = p_ref_data;
    p_dev_rec->sec_flags &= (UINT8)~BTM_SEC_AUTHORIZED;
    BTM_TRACE_EVENT(
        "Security Manager: mx_access_req proto_id:%d chan_id:%d State:%d Flags:0x%x Required:0x%x Service "
        "ID:%d",
        mx_proto_id, mx_chan_id, p_dev_rec->sec_state, p_dev_rec->sec_flags, p_dev_rec->security_required,
        s->service_id);
    UINT8 rc = btm_sec_execute_procedure(p_dev_rec);
    if (rc != BTM_CMD_STARTED) {
        p_dev_rec->p_callback = NULL;
        if (p_callback) p_callback(bd_addr, p_ref_data, rc);
    }
    return rc;
}

void btm_sec_check_pending_reqs(void) {
    if (btm_cb.sec_req_pending) {
        // Cleared first, because the resubmitted requests may be put off again and set it anew.
        btm_cb.sec_req_pending = FALSE;
        btm_up_l2cu_resubmit_pending_sec_req(NULL);
    }
    BUFFER_Q bq;
    // The waiting entries are moved to a private queue first. Retrying one may put it back on
    // sec_pending_q while something is still busy; working directly on that queue would then go
    // round without end.
    GKI_init_q(&bq);
    void* e;
    while ((e = GKI_dequeue(&btm_cb.sec_pending_q)) != NULL) GKI_enqueue(&bq, e);
    while ((e = GKI_dequeue(&bq)) != NULL) {
        tBTM_SEC_QUEUE_ENTRY* q = (tBTM_SEC_QUEUE_ENTRY*)e;
        // A request whose link has gone in the meantime is dropped, and its callback is not
        // called.
        if (btm_bda_to_acl(q->bd_addr)) {
            BTM_TRACE_EVENT(
                "btm_sec_check_pending_reqs() submitting  PSM: 0x%04x  Is_Orig: %u  mx_proto_id: %u  "
                "mx_chan_id: %u",
                q->psm, q->is_orig, q->mx_proto_id, q->mx_chan_id);
            btm_sec_mx_access_request(q->bd_addr, q->psm, q->is_orig, q->mx_proto_id, q->mx_chan_id,
                                      q->p_callback, q->p_ref_data);
        }
        // Freed after the call, which takes its arguments from the entry. A request that is queued
        // again gets a new buffer.
        GKI_freebuf(q);
    }
}

// Tells the application to withdraw its question. The waiting callback is dropped unanswered, and
// that just while authenticating or authorizing; a record in another state keeps both callback and
// state.
void btm_sec_abort_access_req(const BD_ADDR bd_addr) {
    tBTM_SEC_DEV_REC* p = btm_find_dev(bd_addr);
    if (!p) return;
    if (btm_cb.api.p_abort_callback) btm_cb.api.p_abort_callback(p->bd_addr, p->dev_class, p->sec_bd_name);
    if (p->sec_state == BTM_SEC_STATE_AUTHENTICATING || p->sec_state == BTM_SEC_STATE_AUTHORIZING) {
        p->p_callback = NULL;
        p->sec_state = BTM_SEC_STATE_IDLE;
    }
}

// Screens an incoming ACL connection: device not ready, peer not paired, application's filter, our
// own bonding with the same peer. Each refusal sends reason 0x0F. A device record is made only
// after L2CAP has taken the connection, so refused strangers do not push paired devices out of the
// table.
void btm_sec_conn_req(BD_ADDR bda, UINT8* dc) {
    if (btm_cb.devcb.state != BTM_DEV_STATE_READY) {
        BTM_TRACE_EVENT("Security Manager: connect request when device not ready");
        btsnd_hcic_reject_conn(bda, 0x0F);
        return;
    }
    tBTM_SEC_DEV_REC* p = btm_find_dev(bda);
    if (btm_cb.connect_only_paired && (!p || !(p->sec_flags & BTM_SEC_LINK_KEY_AUTHED))) {
        BTM_TRACE_EVENT("Security Manager: connect request from non-paired device");
        btsnd_hcic_reject_conn(bda, 0x0F);
        return;
    }
    if (btm_cb.p_conn_filter_cb && !btm_cb.p_conn_filter_cb(bda, dc)) {
        BTM_TRACE_EVENT("Security Manager: connect request did not pass filter");
        btsnd_hcic_reject_conn(bda, 0x0F);
        return;
    }
    if (btm_cb.pairing_state != BTM_PAIR_STATE_IDLE &&
        (btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD) &&
        !memcmp(btm_cb.pairing_bda, bda, BD_ADDR_LEN)) {
        BTM_TRACE_EVENT("Security Manager: reject connect request from bonding device");
        // We are bonding with this very peer and it connects to us at the same moment. The flag
        // tells BTM_PINCodeReply to wait for a connection event before dialling itself.
        btm_cb.pairing_flags |= BTM_PAIR_FLAGS_REJECTED_CONNECT;
        btsnd_hcic_reject_conn(bda, 0x0F);
        return;
    }
    // Saved before a record can be made, since btm_sec_alloc_dev takes the class of device from
    // here.
    memcpy(btm_cb.connecting_bda, bda, BD_ADDR_LEN);
    memcpy(btm_cb.connecting_dc, dc, DEV_CLASS_LEN);
    if (btm_up_l2c_link_hci_conn_req(bda)) {
        tBTM_SEC_DEV_REC* r = btm_find_or_alloc_dev(bda);
        // Tells BTM_SecBond and BTM_PINCodeReply that a link is on its way, so that they do not
        // open a second one.
        r->sm4 |= BTM_SM4_CONN_PEND;
    }
}

/* ================= pairing state ================= */

const char* btm_pair_state_descr(UINT8 state) {
    static const char* const names[] = {
        "IDLE",           "GET_REM_NAME",       "WAIT_PIN_REQ",      "WAIT_LOCAL_PIN", "WAIT_NUM_CONFIRM",
        "KEY_ENTRY",      "WAIT_LOCAL_OOB_RSP", "WAIT_LOCAL_IOCAPS", "INCOMING_SSP",   "WAIT_AUTH_COMPLETE",
        "WAIT_DISCONNECT"};
    return state < sizeof names / sizeof names[0] ? names[state] : "???";
}

// Takes back the controller settings that a bonding changed for its own duration. Each flag is
// cleared as it is handled, so a second call sends nothing.
void btm_sec_restore_mode(void) {
    if (btm_cb.security_mode_changed) {
        btm_cb.security_mode_changed = FALSE;
        UINT8 on = btm_cb.security_mode == BTM_SEC_MODE_LINK;
        BTM_TRACE_DEBUG("btm_restore_mode: Authen Enable -> %d", on);
        btsnd_hcic_write_auth_enable(on);
    }
    if (btm_cb.pin_type_changed) {
        btm_cb.pin_type_changed = FALSE;
        // BTM_SecBond changes the controller's PIN type without touching btm_cb.pin_type, which
        // therefore still holds the value to go back to.
        btsnd_hcic_write_pin_type(btm_cb.pin_type);
    }
}

static void start_pairing_timer(UINT32 secs) {
    // The timer carries the function to call when it runs out.
    btm_cb.pairing_tle.param = (uintptr_t)btm_sec_pairing_timeout;
    btu_start_timer(&btm_cb.pairing_tle, BTU_TTYPE_USER_FUNC, secs);
}

// The one place that moves the pairing state. Each state other than idle starts the timer anew, so
// the limit applies to a single state and not to the whole pairing. Going idle ends the pairing:
// the timer stops, flags and saved PIN length are cleared, controller settings are restored and
// waiting requests are tried again.
void btm_sec_change_pairing_state(UINT8 new_state) {
    UINT8 old_state = btm_cb.pairing_state;
    BTM_TRACE_EVENT("btm_sec_change_pairing_state  Old: %s", btm_pair_state_descr(old_state));
    BTM_TRACE_EVENT("btm_sec_change_pairing_state  New: %s pairing_flags:0x%x",
                    btm_pair_state_descr(new_state), btm_cb.pairing_flags);
    btm_cb.pairing_state = new_state;
    if (new_state != BTM_PAIR_STATE_IDLE) {
        // Uses pairing_bda, so a caller that starts a pairing must have set the address before it
        // changes the state.
        if (old_state == BTM_PAIR_STATE_IDLE) btm_up_l2cu_update_lcb_4_bonding(btm_cb.pairing_bda, TRUE);
        start_pairing_timer(BTM_SEC_TIMEOUT_VALUE);
        return;
    }
    btu_stop_timer(&btm_cb.pairing_tle);
    btm_cb.pairing_flags = 0;
    btm_cb.pin_code_len_saved = 0;
    btm_up_l2cu_update_lcb_4_bonding(btm_cb.pairing_bda, FALSE);
    btm_sec_restore_mode();
    // Works because pairing_state is already idle at this point; otherwise the retried requests
    // would be put off once more.
    btm_sec_check_pending_reqs();
    btm_inq_clear_ssp();
    // Code that still needs the peer after going idle must have copied the address or looked up
    // the record beforehand.
    memcpy(btm_cb.pairing_bda, no_bda, BD_ADDR_LEN);
}

void BTM_SetPairableMode(BOOLEAN allow_pairing, BOOLEAN connect_only_paired) {
    BTM_TRACE_API("BTM_SetPairableMode()  allow_pairing: %u   connect_only_paired: %u", allow_pairing,
                  connect_only_paired);
    // Stored the other way round, so a zeroed control block allows pairing.
    btm_cb.pairing_disabled = !allow_pairing;
    btm_cb.connect_only_paired = connect_only_paired;
}

UINT8 BTM_SetPinType(UINT8 pin_type, const UINT8* pin_code, UINT8 pin_code_len) {
    BTM_TRACE_API("BTM_SetPinType: pin type %d [variable-0, fixed-1], code len %d", pin_type, pin_code_len);
    // The command goes out only when the type changes and the device state is past 1. In other
    // cases the value is just stored.
    if (btm_cb.pin_type != pin_type && btm_cb.devcb.state > 1) btsnd_hcic_write_pin_type(pin_type);
    btm_cb.pin_type = pin_type;
    // Sixteen bytes is the longest PIN that Bluetooth allows.
    if (pin_code_len > 16) pin_code_len = 16;
    btm_cb.cfg_pin_code_len = pin_code_len;
    // memmove, unlike memcpy, also copes with a caller that passes the stored PIN itself.
    if (pin_code && pin_code_len) memmove(btm_cb.cfg_pin_code, pin_code, pin_code_len);
    return BTM_SUCCESS;
}

// Major device class 5 is a peripheral, and bit 0x40 of the last byte marks a keyboard. Class 00
// 25 40 matches: 0x25 & 0x1F is 5 and 0x40 has the bit.
static BOOLEAN is_keyboard(const tBTM_SEC_DEV_REC* p) {
    return (p->dev_class[1] & 0x1F) == 5 && (p->dev_class[2] & 0x40);
}

// Opens the ACL link for a bonding and waits for the PIN request on it. On failure the pairing
// state is left as it was; the callers here go to idle, which also clears the flag set below.
UINT8 btm_sec_dd_create_conn(tBTM_SEC_DEV_REC* p) {
    const UINT8* a = p->bd_addr;
    l2c_lcb* lcb = btm_up_l2cu_allocate_lcb(a, TRUE);
    if (!lcb) {
        BTM_TRACE_WARNING("Security Manager: failed allocate LCB [%02x%02x%02x%02x%02x%02x]", a[0], a[1],
                          a[2], a[3], a[4], a[5]);
        return BTM_NO_RESOURCES;
    }
    // Marks the link as made for this bonding. Cancelling and the timeout read it to tell such a
    // link from one that was already there.
    btm_cb.pairing_flags |= BTM_PAIR_FLAGS_DISC_WHEN_DONE;
    if (!btm_up_l2cu_create_conn(lcb)) {
        BTM_TRACE_WARNING("Security Manager: failed create  [%02x%02x%02x%02x%02x%02x]", a[0], a[1], a[2],
                          a[3], a[4], a[5]);
        return BTM_NO_RESOURCES;
    }
    btm_acl_update_busy_level(2);
    BTM_TRACE_DEBUG("Security Manager: btm_sec_dd_create_conn [%02x%02x%02x%02x%02x%02x]", a[0], a[1], a[2],
                    a[3], a[4], a[5]);
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_PIN_REQ);
    return BTM_CMD_STARTED;
}

// Gets the PIN before connecting to a peer that needs one. TRUE means the bonding goes on through
// BTM_PINCodeReply; FALSE, given for carkits, means the caller should connect first.
UINT8 btm_sec_check_prefetch_pin(tBTM_SEC_DEV_REC* p) {
    UINT8 major = p->dev_class[1] & 0x1F;
    UINT8 minor = p->dev_class[2] & 0xFC;
    // Major class 4 is audio/video; minor values 8 and 32 are hands-free and car audio.
    if (major == 4 && (minor == 8 || minor == 32)) {
        BTM_TRACE_EVENT(
            "btm_sec_check_prefetch_pin: Skipping pre-fetch PIN for carkit COD Major: 0x%02x Minor: 0x%02x",
            major, minor);
        if (!btm_cb.security_mode_changed) {
            // Records the temporary authentication setting, so btm_sec_restore_mode puts it back
            // when the pairing ends. It is set even if the next line skips the command for this
            // peer.
            btm_cb.security_mode_changed = TRUE;
            if (!btm_core_zqe_main_auth_write_exception(p->bd_addr)) btsnd_hcic_write_auth_enable(1);
        }
        return FALSE;
    }
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_LOCAL_PIN);
    if (btm_cb.pin_code_len_saved) {
        UINT8 pin[16];
        // BTM_SecBond saves lengths from 1 to 16 only, so the PIN fits the local array.
        UINT8 n = btm_cb.pin_code_len_saved;
        memcpy(pin, btm_cb.pin_code, n);
        // The PIN came with the bonding call, so it is answered here in the application's place.
        // BTM_PINCodeReply insists on BTM_PAIR_STATE_WAIT_LOCAL_PIN, which is why the state was
        // changed first.
        BTM_PINCodeReply(p->bd_addr, BTM_SUCCESS, n, pin, p->trusted_mask);
        memset(pin, 0, sizeof pin);
        return TRUE;
    }
    if (btm_cb.api.p_pin_callback && !(btm_cb.pairing_flags & BTM_PAIR_FLAGS_PIN_REQD)) {
        BTM_TRACE_DEBUG("btm_sec_check_prefetch_pin: PIN code callback called");
        // Shows that the question has been asked, so the test above does not ask it twice.
        if (!btm_bda_to_acl(p->bd_addr)) btm_cb.pairing_flags |= BTM_PAIR_FLAGS_PIN_REQD;
        btm_cb.api.p_pin_callback(p->bd_addr, p->dev_class, p->sec_bd_name);
    }
    return TRUE;
}

// Starts a bonding and returns at once; BTM_CMD_STARTED means the outcome comes through a
// callback. With a live link it authenticates on that link. Without one it first asks for a PIN
// for older peers, first reads the name of a peer whose Simple Pairing support is unknown, and
// otherwise connects straight away.
UINT8 BTM_SecBond(const BD_ADDR bd_addr, UINT8 pin_len, const UINT8* p_pin, const UINT32* trusted_mask) {
    BTM_TRACE_API("BTM_SecBond BDA: %02x:%02x:%02x:%02x:%02x:%02x", bd_addr[0], bd_addr[1], bd_addr[2],
                  bd_addr[3], bd_addr[4], bd_addr[5]);
    BTM_TRACE_API("BTM_SecBond: pin_len %d", pin_len);
    // The pairing data in btm_cb has room for one peer.
    if (btm_cb.pairing_state != BTM_PAIR_STATE_IDLE) {
        BTM_TRACE_ERROR("BTM_SecBond: already busy in state: %s", btm_pair_state_descr(btm_cb.pairing_state));
        return BTM_WRONG_MODE;
    }
    tBTM_SEC_DEV_REC* p = btm_find_or_alloc_dev(bd_addr);
    // The link is already authenticated: success is returned, and the completion callback is not
    // called.
    if (p->hci_handle != 0xFFFF && (p->sec_flags & BTM_SEC_AUTHENTICATED)) {
        BTM_TRACE_WARNING("BTM_SecBond -> Already Paired");
        return BTM_SUCCESS;
    }
    // An old key left in the controller could be used in place of a new pairing, so the bonding
    // does not start unless this works.
    if (BTM_DeleteStoredLinkKey(bd_addr, NULL) != BTM_SUCCESS) return BTM_NO_RESOURCES;
    // A PIN of any other length is ignored, not refused; the application is then asked later.
    if (pin_len >= 1 && pin_len <= 16 && p_pin) {
        memcpy(btm_cb.pin_code, p_pin, pin_len);
        btm_cb.pin_code_len_saved = pin_len;
    }
    // Address and flags must be in place before the state changes, since
    // btm_sec_change_pairing_state passes the address on.
    memcpy(btm_cb.pairing_bda, bd_addr, BD_ADDR_LEN);
    btm_cb.pairing_flags = BTM_PAIR_FLAGS_WE_STARTED_DD;
    p->security_required = BTM_SEC_OUT_AUTHENTICATE;
    p->is_originator = TRUE;
    if (trusted_mask) memcpy(p->trusted_mask, trusted_mask, sizeof p->trusted_mask);
    // Keeps three flags and drops those for authentication, encryption and the old key, so a new
    // key has to be made.
    p->sec_flags &= (UINT8)(BTM_SEC_IN_USE | BTM_SEC_NAME_KNOWN | BTM_SEC_AUTHORIZED);
    BOOLEAN local_sp = (btm_cb.devcb.local_features[6] & 0x08) != 0;
    // The user types the PIN on the keyboard itself, so it must be settled beforehand. The
    // controller is set to a fixed PIN for this bonding, and btm_sec_restore_mode reverts it.
    if (!local_sp && is_keyboard(p) && btm_cb.pin_type != 1) {
        btm_cb.pin_type_changed = TRUE;
        btsnd_hcic_write_pin_type(1);
    }
    const UINT8* f = p->features;
    BTM_TRACE_EVENT("BTM_SecBond: Local device supports SSP=%d", local_sp);
    BTM_TRACE_EVENT("  remote_features=%02x-%02x-%02x-%02x", f[0], f[1], f[2], f[3]);
    BTM_TRACE_EVENT("                  %02x-%02x-%02x-%02x", f[4], f[5], f[6], f[7]);
    BTM_TRACE_EVENT("BTM_SecBond: Remote sm4: 0x%x  HCI Handle: 0x%04x", p->sm4, p->hci_handle);
    if (p->hci_handle != 0xFFFF) {
        p->sec_state = BTM_SEC_STATE_AUTHENTICATING;
        if (!btsnd_hcic_auth_request(p->hci_handle)) {
            /* nothing was started: leave no half-set bonding behind */
            p->sec_state = BTM_SEC_STATE_IDLE;
            p->security_required = 0;
            btm_cb.pairing_flags = 0;
            btm_cb.pin_code_len_saved = 0;
            memcpy(btm_cb.pairing_bda, no_bda, BD_ADDR_LEN);
            return BTM_NO_RESOURCES;
        }
        btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_PIN_REQ);
        btm_up_l2cu_update_lcb_4_bonding(bd_addr, TRUE);
        return BTM_CMD_STARTED;
    }
    BTM_TRACE_DEBUG("sec mode: %d sm4:x%x", btm_cb.security_mode, p->sm4);
    // BTM_SM4_KNOWN alone means the peer's features are known and lack Simple Pairing. The PIN is
    // then collected first, so the user's typing does not hold a link open.
    if ((!local_sp || p->sm4 == BTM_SM4_KNOWN) && btm_sec_check_prefetch_pin(p)) return BTM_CMD_STARTED;
    if (btm_cb.security_mode == BTM_SEC_MODE_SP && !(p->sm4 & (BTM_SM4_TRUE))) {
        // A connection from the peer is already coming in; waiting for it avoids a name request on
        // top of it.
        if (p->sm4 & BTM_SM4_CONN_PEND) {
            btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_PIN_REQ);
        } else {
            btm_sec_change_pairing_state(BTM_PAIR_STATE_GET_REM_NAME);
            BTM_ReadRemoteDeviceName(bd_addr, NULL);
        }
        BTM_TRACE_DEBUG("State:%s sm4: 0x%x sec_state:%d", btm_pair_state_descr(btm_cb.pairing_state), p->sm4,
                        p->sec_state);
        return BTM_CMD_STARTED;
    }
    UINT8 rc = btm_sec_dd_create_conn(p);
    // Going idle clears the address, flags and saved PIN length set above, so a new attempt can
    // start.
    if (rc != BTM_CMD_STARTED) btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
    return rc;
}

// Cancels a bonding that we started. BTM_SUCCESS means it has ended, BTM_CMD_STARTED that a
// disconnect or connection cancel is on its way, and BTM_NOT_AUTHORIZED that there is nothing here
// to stop.
UINT8 BTM_SecBondCancel(const BD_ADDR bd_addr) {
    BTM_TRACE_API("BTM_SecBondCancel()  State: %s flags:0x%x", btm_pair_state_descr(btm_cb.pairing_state),
                  btm_cb.pairing_flags);
    tBTM_SEC_DEV_REC* p = btm_find_dev(bd_addr);
    // While idle, pairing_bda is all ones, so a cancel without a bonding normally ends here.
    if (!p || memcmp(btm_cb.pairing_bda, bd_addr, BD_ADDR_LEN)) return BTM_UNKNOWN_ADDR;
    BTM_TRACE_DEBUG("hci_handle:0x%x sec_state:%d", p->hci_handle, p->sec_state);
    if (!(btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD)) return BTM_WRONG_MODE;
    if (btm_cb.pairing_state == BTM_PAIR_STATE_WAIT_LOCAL_PIN) {
        /* on a link the controller's PIN request is open: refusing it ends the pairing there too */
        if (p->hci_handle != 0xFFFF) btsnd_hcic_pin_code_neg_reply(bd_addr);
        p->security_required = 0;
        btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
        if (btm_cb.api.p_bond_cancel_cmpl_callback) btm_cb.api.p_bond_cancel_cmpl_callback(BTM_SUCCESS);
        return BTM_SUCCESS;
    }
    if (btm_cb.pairing_state == BTM_PAIR_STATE_IDLE) return BTM_WRONG_MODE;
    if (p->hci_handle != 0xFFFF) {
        if (p->sec_state == BTM_SEC_STATE_DISCONNECTING) return BTM_CMD_STARTED;
        // The link exists just for this bonding, so dropping it ends the pairing. A link that was
        // there before is kept: the lines below only remove its bonding mark.
        if (btm_cb.pairing_flags & BTM_PAIR_FLAGS_DISC_WHEN_DONE) return btm_sec_send_hci_disconnect(p, 0x13);
        btm_up_l2cu_update_lcb_4_bonding(bd_addr, FALSE);
        return BTM_NOT_AUTHORIZED;
    }
    // We are still connecting. The result arrives in btm_create_conn_cancel_complete, which ends
    // the pairing and tells the application.
    if (btm_cb.pairing_flags & BTM_PAIR_FLAGS_DISC_WHEN_DONE)
        return btsnd_hcic_create_conn_cancel(bd_addr) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
    return BTM_NOT_AUTHORIZED;
}

void btm_create_conn_cancel_complete(UINT8* p) {
    /* status, then the address */
    UINT8 status = p[0];
    BTM_TRACE_EVENT("btm_create_conn_cancel_complete(): in State: %s  status:%d",
                    btm_pair_state_descr(btm_cb.pairing_state), status);
    // The connection could not be cancelled. The application is told so, and the pairing state
    // stays, because the bonding may still go on.
    if (status != 0) {
        if (btm_cb.api.p_bond_cancel_cmpl_callback)
            btm_cb.api.p_bond_cancel_cmpl_callback(BTM_ERR_PROCESSING);
        return;
    }
    if ((btm_cb.pairing_flags & BTM_PAIR_FLAGS_DISC_WHEN_DONE) ||
        (btm_cb.pairing_state == BTM_PAIR_STATE_WAIT_LOCAL_PIN &&
         (btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD))) {
        // Looked up before the state change, which wipes pairing_bda.
        tBTM_SEC_DEV_REC* r = btm_find_dev(btm_cb.pairing_bda);
        if (r) r->security_required = 0;
        btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
        if (btm_cb.api.p_bond_cancel_cmpl_callback) btm_cb.api.p_bond_cancel_cmpl_callback(BTM_SUCCESS);
    }
}

static void pin_reply(const BD_ADDR a, UINT8 len, const UINT8* pin) {
    btsnd_hcic_pin_code_req_reply(a, len, pin);
}

// Answers the controller's request for a PIN. In order, it tries a repeated request, a pairing
// with someone else, the fixed PIN, the PIN saved by BTM_SecBond and then the application; if none
// applies, the request is refused. Each path either replies or leaves a state in which the timeout
// ends the pairing.
void btm_sec_pin_code_request(UINT8* p_bda) {
    BTM_TRACE_EVENT("btm_sec_pin_code_request()  State: %s, BDA:%04x%08x",
                    btm_pair_state_descr(btm_cb.pairing_state), hi2(p_bda), lo4(p_bda));
    BOOLEAN is_pairing_dev = !memcmp(btm_cb.pairing_bda, p_bda, BD_ADDR_LEN);
    // The controller asks again after an answer, so the same PIN is repeated. If none is held, it
    // is refused.
    if (btm_cb.pairing_state == BTM_PAIR_STATE_WAIT_AUTH_COMPLETE && is_pairing_dev) {
        if (btm_cb.pin_code_len)
            pin_reply(p_bda, btm_cb.pin_code_len, btm_cb.pin_code);
        else
            btsnd_hcic_pin_code_neg_reply(p_bda);
        return;
    }
    // Only an idle state, or our own wait for this peer's request, can go on to the normal
    // handling below.
    if (btm_cb.pairing_state != BTM_PAIR_STATE_IDLE &&
        !(btm_cb.pairing_state == BTM_PAIR_STATE_WAIT_PIN_REQ && is_pairing_dev)) {
        BTM_TRACE_WARNING("btm_sec_pin_code_request() rejected - state: %s",
                          btm_pair_state_descr(btm_cb.pairing_state));
        BTM_TRACE_EVENT("btm_sec_pin_code_request from remote dev. for local initiated pairing");
        /* a second device is refused; the last PIN only ever goes to the device it was given for */
        if (btm_cb.pin_code_len && is_pairing_dev) {
            btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
            pin_reply(p_bda, btm_cb.pin_code_len, btm_cb.pin_code);
        } else {
            btsnd_hcic_pin_code_neg_reply(p_bda);
        }
        return;
    }
    tBTM_SEC_DEV_REC* p = btm_find_or_alloc_dev(p_bda);
    // A PIN request means the older kind of pairing, so the peer is recorded as having no Simple
    // Pairing. Assigning the value also drops the pending marks.
    p->sm4 = BTM_SM4_KNOWN;
    if (btm_cb.pairing_state == BTM_PAIR_STATE_IDLE) {
        memcpy(btm_cb.pairing_bda, p_bda, BD_ADDR_LEN);
        btm_cb.pairing_flags = BTM_PAIR_FLAGS_PEER_STARTED_DD;
        // The peer started this pairing, so trust granted to an earlier one must not carry over.
        memset(p->trusted_mask, 0, sizeof p->trusted_mask);
    }
    if (!btm_cb.pairing_disabled && btm_cb.pin_type == 1) {
        BTM_TRACE_EVENT("btm_sec_pin_code_request fixed pin replying");
        btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
        pin_reply(p_bda, btm_cb.cfg_pin_code_len, btm_cb.cfg_pin_code);
        return;
    }
    static const DEV_CLASS zero_dc = {0, 0, 0};
    // The class from the connection request replaces the stored one, unless it is all zero, which
    // would wipe a useful value.
    if (!memcmp(p_bda, btm_cb.connecting_bda, BD_ADDR_LEN) &&
        memcmp(btm_cb.connecting_dc, zero_dc, DEV_CLASS_LEN))
        memcpy(p->dev_class, btm_cb.connecting_dc, DEV_CLASS_LEN);
    if (btm_cb.pin_code_len_saved) {
        BTM_TRACE_EVENT("btm_sec_pin_code_request bonding sending reply");
        pin_reply(p_bda, btm_cb.pin_code_len_saved, btm_cb.pin_code);
        // The length moves from "saved" to "in use": a repeated request is then answered at the
        // top of this function, and the next bonding does not find an old PIN.
        btm_cb.pin_code_len = btm_cb.pin_code_len_saved;
        btm_cb.pin_code_len_saved = 0;
        btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
        return;
    }
    // A keyboard is accepted only in a pairing that we started, because the user has to be shown
    // the PIN to type on it.
    if (!btm_cb.pairing_disabled && btm_cb.api.p_pin_callback && !(is_keyboard(p) && !p->is_originator)) {
        // Forgets the length of an earlier PIN, so it cannot answer a repeated request for this
        // peer.
        btm_cb.pin_code_len = 0;
        btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_LOCAL_PIN);
        memcpy(btm_cb.connecting_bda, p_bda, BD_ADDR_LEN);
        memcpy(btm_cb.connecting_dc, p->dev_class, DEV_CLASS_LEN);
        if (!(p->sec_flags & BTM_SEC_NAME_KNOWN)) {
            BTM_TRACE_EVENT("btm_sec_pin_code_request going for remote name");
            // Asks for the name first, so the user can be told who wants to pair. The PIN callback
            // is not made on this path.
            if (btsnd_hcic_rmt_name_req(p_bda, 1, 0, 0)) return;
            // The name request could not be sent. A placeholder is stored and marked as known, so
            // the user is still asked for the PIN.
            p->sec_flags |= BTM_SEC_NAME_KNOWN;
            memset(p->sec_bd_name, 0, sizeof p->sec_bd_name);
            memcpy(p->sec_bd_name, "f0", 2);
            BTM_TRACE_ERROR("can not send rmt_name_req?? fake a name and call callback");
        } else {
            BTM_TRACE_EVENT("btm_sec_pin_code_request going for callback");
        }
        btm_cb.pairing_flags |= BTM_PAIR_FLAGS_PIN_REQD;
        btm_cb.api.p_pin_callback(p_bda, p->dev_class, p->sec_bd_name);
        return;
    }
    BTM_TRACE_WARNING("btm_sec_pin_code_request(): Pairing disabled:%d; PIN callback:%x, Dev Rec:%x!",
                      btm_cb.pairing_disabled, btm_cb.api.p_pin_callback != NULL, 1);
    btsnd_hcic_pin_code_neg_reply(p_bda);
}

// Takes the application's PIN, or its refusal. It counts only in BTM_PAIR_STATE_WAIT_LOCAL_PIN and
// for the peer being paired; a late or stray answer is ignored. If a link is up, the PIN goes to
// the controller. If we are bonding without a link, it is saved and the connection is opened.
void BTM_PINCodeReply(const BD_ADDR bd_addr, UINT8 res, UINT8 pin_len, const UINT8* p_pin,
                      const UINT32* trusted_mask) {
    BTM_TRACE_API("BTM_PINCodeReply(): PairState: %s   PairFlags: 0x%02x  PinLen:%d  Result:%d",
                  btm_pair_state_descr(btm_cb.pairing_state), btm_cb.pairing_flags, pin_len, res);
    if (btm_cb.pairing_state != BTM_PAIR_STATE_WAIT_LOCAL_PIN) {
        BTM_TRACE_WARNING("BTM_PINCodeReply() - Wrong State: %d", btm_cb.pairing_state);
        return;
    }
    if (memcmp(bd_addr, btm_cb.pairing_bda, BD_ADDR_LEN)) {
        BTM_TRACE_ERROR("BTM_PINCodeReply() - Wrong BD Addr");
        return;
    }
    tBTM_SEC_DEV_REC* p = btm_find_dev(bd_addr);
    if (!p) {
        BTM_TRACE_ERROR("BTM_PINCodeReply() - no dev CB");
        return;
    }
    if (res != BTM_SUCCESS || !p_pin || pin_len < 1 || pin_len > 16) {
        // The peer started the pairing, so the controller is told no, and the state waits for it
        // to report the end. A bonding of our own simply ends here.
        if (btm_cb.pairing_flags & BTM_PAIR_FLAGS_PEER_STARTED_DD) {
            btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
            btm_cb.acl_disc_reason = 14;
            btsnd_hcic_pin_code_neg_reply(bd_addr);
        } else {
            p->security_required = 0;
            btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
        }
        return;
    }
    if (trusted_mask) memcpy(p->trusted_mask, trusted_mask, sizeof p->trusted_mask);
    // btm_sec_conn_req looks for this flag when just paired devices may connect.
    p->sec_flags |= BTM_SEC_LINK_KEY_AUTHED;
    // No link yet: the PIN is kept, and btm_sec_pin_code_request sends it once the new link asks.
    // The last condition stops a second pass through this branch in the same bonding.
    if ((btm_cb.pairing_flags & BTM_PAIR_FLAGS_WE_STARTED_DD) && p->hci_handle == 0xFFFF &&
        !btm_cb.security_mode_changed) {
        // btm_sec_check_prefetch_pin and others may hand in different buffers; copying one onto
        // itself with memcpy would be undefined.
        if (p_pin != btm_cb.pin_code) memcpy(btm_cb.pin_code, p_pin, pin_len);
        btm_cb.pin_code_len_saved = pin_len;
        btm_cb.security_mode_changed = TRUE;
        if (!btm_core_zqe_main_auth_write_exception(bd_addr)) btsnd_hcic_write_auth_enable(1);
        btm_cb.acl_disc_reason = 0xFF;
        if (btm_cb.pairing_flags & BTM_PAIR_FLAGS_REJECTED_CONNECT) {
            BTM_TRACE_WARNING(
                "BTM_PINCodeReply(): waiting HCI_Connection_Complete after rejected incoming connection");
            // The refused peer's connection is still being wound up, so no new one is opened on
            // top; the timer limits the wait.
            btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_PIN_REQ);
        } else if (p->sm4 & BTM_SM4_CONN_PEND) {
            BTM_TRACE_WARNING("BTM_PINCodeReply(): link is connecting so wait pin code request from peer");
            btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_PIN_REQ);
        } else if (btm_sec_dd_create_conn(p) != BTM_CMD_STARTED) {
            // The connection could not start. The state goes idle and the flag is taken back
            // before the application hears of the failure.
            btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
            p->sec_flags &= (UINT8)~BTM_SEC_LINK_KEY_AUTHED;
            call_auth_complete(p, 0x05);
        }
        return;
    }
    btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
    btm_cb.acl_disc_reason = 0;
    BTM_TRACE_EVENT("BTM_PINCodeReply(): Saving pin_len: %d btm_cb.pin_code_len: %d", pin_len,
                    btm_cb.pin_code_len);
    // A PIN saved for the bonding is left in place and not overwritten.
    if (!btm_cb.pin_code_len_saved && p_pin != btm_cb.pin_code) memcpy(btm_cb.pin_code, p_pin, pin_len);
    // Kept so that a repeated request from the controller can be answered without asking the user
    // again.
    btm_cb.pin_code_len = pin_len;
    pin_reply(bd_addr, pin_len, p_pin);
}

// Runs after a delay when our connection attempt collided with the peer's, and tries once more.
void btm_sec_connect_after_reject_timeout(tGKI_TIMER_LIST_ENTRY*) {
    tBTM_SEC_DEV_REC* p = btm_cb.p_collided_dev_rec;
    BTM_TRACE_EVENT("btm_sec_connect_after_reject_timeout()");
    btm_cb.sec_collision_tle.param = 0;
    // Cleared before connecting, so a new collision can store its own record. It is NULL already
    // if the record was freed in the meantime, and nothing is done then.
    btm_cb.p_collided_dev_rec = NULL;
    if (!p) return;
    if (btm_sec_dd_create_conn(p) != BTM_CMD_STARTED) {
        BTM_TRACE_WARNING(
            "Security Manager: btm_sec_connect_after_reject_timeout: failed to start connection");
        btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
        call_auth_complete(p, 0x07);
    }
}

void btm_sec_pairing_timeout(tGKI_TIMER_LIST_ENTRY*) {
    // Looked up now, because going idle below wipes pairing_bda. It can be NULL if the record was
    // deleted or replaced.
    tBTM_SEC_DEV_REC* p = btm_find_dev(btm_cb.pairing_bda);
    BTM_TRACE_EVENT("btm_sec_pairing_timeout()  State: %s   Flags: %u",
                    btm_pair_state_descr(btm_cb.pairing_state), btm_cb.pairing_flags);
    switch (btm_cb.pairing_state) {
        case BTM_PAIR_STATE_WAIT_PIN_REQ:
            if (btm_cb.pairing_flags & BTM_PAIR_FLAGS_DISC_WHEN_DONE) {
                // We were opening a link for this bonding. The application hears the end through
                // the cancel callback, not as a failed authentication.
                if (p) p->security_required = 0;
                btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
                if (btm_cb.api.p_bond_cancel_cmpl_callback)
                    btm_cb.api.p_bond_cancel_cmpl_callback(BTM_SUCCESS);
            } else {
                /* neither the peer's connection nor the controller's PIN or IO-capability
                   request came in time: nothing else would end this bonding */
                if (p) p->security_required = 0;
                btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
                if (p) call_auth_complete(p, 0x08);
            }
            break;
        case BTM_PAIR_STATE_WAIT_LOCAL_PIN: {
            BD_ADDR a;
            memcpy(a, btm_cb.pairing_bda, BD_ADDR_LEN);
            // The controller still waits for a PIN; refusing it ends the pairing on its side too.
            // The address is copied beforehand, and the reply goes out before the state change.
            btsnd_hcic_pin_code_neg_reply(a);
            btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
            if (p) call_auth_complete(p, 0x08);
            break;
        }
        case BTM_PAIR_STATE_WAIT_NUM_CONFIRM:
        case BTM_PAIR_STATE_KEY_ENTRY:
            if (btm_cb.pairing_state == BTM_PAIR_STATE_WAIT_NUM_CONFIRM)
                btsnd_hcic_user_conf_reply(btm_cb.pairing_bda, FALSE);
            else
                btsnd_hcic_user_passkey_neg_reply(btm_cb.pairing_bda);
            /* the controller ends the pairing; should it never say so, the next expiry does */
            btm_sec_change_pairing_state(BTM_PAIR_STATE_WAIT_AUTH_COMPLETE);
            break;
        case BTM_PAIR_STATE_WAIT_LOCAL_OOB_RSP:
            // Replies before going idle, while pairing_bda still names the peer.
            btsnd_hcic_rem_oob_neg_reply(btm_cb.pairing_bda);
            btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
            break;
        case BTM_PAIR_STATE_WAIT_LOCAL_IOCAPS:
            // The controller's open request is answered with the local IO capability, then the
            // pairing is no longer followed here.
            btsnd_hcic_io_cap_req_reply(btm_cb.pairing_bda, btm_cb.loc_io_caps, 0, 3);
            btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
            break;
        case BTM_PAIR_STATE_WAIT_DISCONNECT:
            if (p) {
                /* a record whose link is already gone has nothing to drop, and marking it
                   disconnecting would hold its checks for an event that never comes */
                if (p->hci_handle != 0xFFFF) btm_sec_send_hci_disconnect(p, 0x05);
                btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
            } else {
                BTM_TRACE_ERROR(
                    "btm_sec_pairing_timeout() BTM_PAIR_STATE_WAIT_DISCONNECT unknown BDA: %08x%04x",
                    hi4(btm_cb.pairing_bda), lo2(btm_cb.pairing_bda));
                /* nothing left to drop: the pairing ends here rather than never */
                btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
            }
            break;
        default:
            BTM_TRACE_WARNING("btm_sec_pairing_timeout() not processed state: %s",
                              btm_pair_state_descr(btm_cb.pairing_state));
            // Covers states such as reading the name or waiting for the authentication result. The
            // pairing ends without a callback to the application.
            btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
            break;
    }
}

void btm_sec_device_down(void) {
    BTM_TRACE_EVENT("btm_sec_device_down()  State: %s", btm_pair_state_descr(btm_cb.pairing_state));
    // Going idle does all the tidying: timer, flags, address and temporary controller settings.
    btm_sec_change_pairing_state(BTM_PAIR_STATE_IDLE);
}

/* A controller reset keeps the records; only the procedures in progress stop. */
void btm_sec_clear_dev_states(void) {
    // The events that would have ended these steps will not come after a reset. A record left in
    // another state would make btm_sec_execute_procedure answer BTM_CMD_STARTED to each new check
    // and start nothing.
    for (int i = 0; i < BTM_SEC_MAX_DEVICE_RECORDS; i++) btm_cb.sec_dev_rec[i].sec_state = BTM_SEC_STATE_IDLE;
}
