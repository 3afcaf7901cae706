/* Link keys kept by the controller: read, write, delete, one operation at a time. */
#include <string.h>

#include "bt_trace.h"
#include "btm_int.h"
#include "btu_ext.h"
#include "hcimsgs.h"

UINT8 BTM_ReadStoredLinkKey(const UINT8* bd_addr, tBTM_CMPL_CB* p_cb) {
    if (btm_cb.devcb.p_stored_link_key_cmpl_cb != NULL) return BTM_BUSY;
    BOOLEAN all = bd_addr == NULL;
    BTM_TRACE_EVENT("BTM: BTM_ReadStoredLinkKey: Read_All: %s", all ? "TRUE" : "FALSE");
    btm_cb.devcb.p_stored_link_key_cmpl_cb = p_cb;
    if (!btsnd_hcic_read_stored_key(bd_addr, all)) {
        btm_cb.devcb.p_stored_link_key_cmpl_cb = NULL;
        return BTM_NO_RESOURCES;
    }
    return BTM_SUCCESS;
}

UINT8 BTM_DeleteStoredLinkKey(const UINT8* bd_addr, tBTM_CMPL_CB* p_cb) {
    if (btm_cb.devcb.p_stored_link_key_cmpl_cb != NULL) return BTM_BUSY;
    BOOLEAN all = bd_addr == NULL;
    BTM_TRACE_EVENT("BTM: BTM_DeleteStoredLinkKey: delete_all_flag: %s", all ? "TRUE" : "FALSE");
    btm_cb.devcb.p_stored_link_key_cmpl_cb = p_cb;
    if (!btsnd_hcic_delete_stored_key(bd_addr, all)) {
        btm_cb.devcb.p_stored_link_key_cmpl_cb = NULL;
        return BTM_NO_RESOURCES;
    }
    return BTM_SUCCESS;
}

UINT8 BTM_WriteStoredLinkKey(UINT8 num_keys, BD_ADDR* bd_addr, UINT8 (*link_key)[16], tBTM_CMPL_CB* p_cb) {
    if (btm_cb.devcb.p_stored_link_key_cmpl_cb != NULL) return BTM_BUSY;
    BTM_TRACE_EVENT("BTM: BTM_WriteStoredLinkKey: num_keys: %d", num_keys);
    if (num_keys > 11) num_keys = 11;
    btm_cb.devcb.p_stored_link_key_cmpl_cb = p_cb;
    if (!btsnd_hcic_write_stored_key(num_keys, bd_addr, link_key)) {
        btm_cb.devcb.p_stored_link_key_cmpl_cb = NULL;
        return BTM_NO_RESOURCES;
    }
    return BTM_SUCCESS;
}

static tBTM_CMPL_CB* take_cb(void) {
    tBTM_CMPL_CB* cb = btm_cb.devcb.p_stored_link_key_cmpl_cb;
    btm_cb.devcb.p_stored_link_key_cmpl_cb = NULL;
    return cb;
}

/* Return parameters after a timeout are only the status byte; the HCI layer pads them
 * with zeros, so the counts read as 0. */
void btm_read_stored_link_key_complete(UINT8* p) {
    tBTM_CMPL_CB* cb = take_cb();
    if (cb == NULL) return;
    UINT8 rec[6] = {2, p[0], p[1], p[2], p[3], p[4]};
    cb(rec);
}

void btm_write_stored_link_key_complete(UINT8* p) {
    tBTM_CMPL_CB* cb = take_cb();
    if (cb == NULL) return;
    UINT8 rec[3] = {3, p[0], p[1]};
    cb(rec);
}

void btm_delete_stored_link_key_complete(UINT8* p) {
    tBTM_CMPL_CB* cb = take_cb();
    if (cb == NULL) return;
    UINT8 rec[4] = {4, p[0], p[1], p[2]};
    cb(rec);
}

void btm_return_link_keys_evt(UINT8* r) {
    tBTM_CMPL_CB* cb = btm_cb.devcb.p_stored_link_key_cmpl_cb;
    if (cb == NULL) return;
    UINT8 n = r[1];
    UINT8* e = r + 2;
    for (int i = 0; i < n; i++, e += 22) {
        for (int j = 0; j < 3; j++) {
            UINT8 t = e[j];
            e[j] = e[5 - j];
            e[5 - j] = t;
        }
        for (int j = 0; j < 8; j++) {
            UINT8 t = e[6 + j];
            e[6 + j] = e[21 - j];
            e[21 - j] = t;
        }
    }
    cb(r);
}
