/* The Java socket layer's service actions: enable and disable, device and security
 * services, SDP discovery with raw data, and local SDP records. */
#include <string.h>

#include "bt_trace.h"
#include "btm_api.h"
#include "btm_int.h"
#include "bta_jv_int.h"

// Carries out in the stack task what the API functions post as messages. The handlers look up ids
// and state in the shared control block bta_jv_cb, call BTM or SDP, and pass outcomes to the one
// client callback through bta_jv_report. Some answers go out at once, others from a later BTM or
// SDP callback. Asking for service lengths or selecting a service makes sense only after a
// finished discovery, because both walk the raw bytes it left in the configured database. Event
// data sits on the handler's stack, so a client must copy what it wants to keep before its
// callback returns.
static void bta_jv_report(tBTA_JV_EVT event, tBTA_JV* p_data) {
    if (bta_jv_cb.p_dm_cback) bta_jv_cb.p_dm_cback(event, p_data);
}

void bta_jv_enable(tBTA_JV_MSG* p_data) {
    tBTA_JV evt;
    memset(&evt, 0, sizeof(evt));
    bta_jv_cb.p_dm_cback = p_data->p_cback;
    evt.status = BTA_JV_SUCCESS;
    bta_jv_report(BTA_JV_ENABLE_EVT, &evt);
}

// Gives back what the client still holds: SDP records, server channels, L2CAP and RFCOMM sockets,
// security ids. Clearing the callback first silences bta_jv_report, so the teardown sends no
// device-level events and the client gets none for the disable itself.
void bta_jv_disable(tBTA_JV_MSG*) {
    bta_jv_cb.p_dm_cback = NULL;
    for (int i = 0; i < BTA_JV_MAX_SDP_REC; i++)
        if (bta_jv_cb.sdp_handle[i]) {
            APPL_TRACE_DEBUG("delete SDP record: %u", (unsigned)bta_jv_cb.sdp_handle[i]);
            SDP_DeleteRecord(bta_jv_cb.sdp_handle[i]);
            bta_jv_cb.sdp_handle[i] = 0;
        }
    // Slot i stands for channel i + 1, as channel numbers start at 1; bta_jv_get_scn sets the flag
    // in slot scn - 1.
    for (int i = 0; i < BTA_JV_MAX_SCN; i++)
        if (bta_jv_cb.scn[i]) {
            APPL_TRACE_DEBUG("free scn: %d", i + 1);
            BTM_FreeSCN((UINT8)(i + 1));
            bta_jv_cb.scn[i] = FALSE;
        }
    for (int i = 0; i < BTA_JV_MAX_L2C_CONN; i++) bta_jv_free_l2c_cb(&bta_jv_cb.l2c_sock[i]);
    for (int i = 0; i < BTA_JV_MAX_RFC_CONN; i++)
        if (bta_jv_cb.rfc_sock[i].handle) bta_jv_free_rfc_cb(&bta_jv_cb.rfc_sock[i]);
    for (int i = 0; i < BTA_JV_NUM_SERVICE_ID; i++)
        if (bta_jv_cb.sec_id[i]) {
            // The id is passed by address as a copy, so a write through that pointer lands in the
            // local and not in the table being walked.
            UINT8 id = bta_jv_cb.sec_id[i];
            bta_jv_free_sec_id(&id);
        }
}

void bta_jv_set_discoverability(tBTA_JV_MSG* p_data) {
    tBTA_JV evt;
    memset(&evt, 0, sizeof(evt));
    // The mode is read before the change, so that a refused request can report the mode still in
    // force.
    UINT16 old = BTM_ReadDiscoverability(NULL, NULL);
    if (BTM_SetDiscoverability(p_data->u16, 0, 0) == BTM_SUCCESS) {
        evt.set_discover.status = BTA_JV_SUCCESS;
        evt.set_discover.disc_mode = p_data->u16;
    } else {
        evt.set_discover.status = BTA_JV_FAILURE;
        evt.set_discover.disc_mode = old;
    }
    bta_jv_report(BTA_JV_SET_DISCOVER_EVT, &evt);
}

// The event goes out even when BTM gives no address; bd_addr is then all zeros from the memset.
static void bta_jv_local_addr_cback(void* p1) {
    tBTA_JV evt;
    memset(&evt, 0, sizeof(evt));
    if (p1) memcpy(evt.bd_addr, p1, BD_ADDR_LEN);
    bta_jv_report(BTA_JV_LOCAL_ADDR_EVT, &evt);
}

void bta_jv_get_local_device_addr(tBTA_JV_MSG*) {
    BTM_ReadLocalDeviceAddr(bta_jv_local_addr_cback);
}

void bta_jv_get_local_device_name(tBTA_JV_MSG*) {
    tBTA_JV evt;
    memset(&evt, 0, sizeof(evt));
    char* name = NULL;
    BTM_ReadLocalDeviceName(&name);
    evt.p_name = (UINT8*)name;
    bta_jv_report(BTA_JV_LOCAL_NAME_EVT, &evt);
}

static void bta_jv_get_remote_device_name_cback(void* p1) {
    tBTA_JV evt;
    memset(&evt, 0, sizeof(evt));
    // The name is not copied: p_name points into BTM's result structure. Without a result the
    // event still comes, with a NULL name.
    tBTM_REMOTE_DEV_NAME* p = (tBTM_REMOTE_DEV_NAME*)p1;
    evt.p_name = p ? p->remote_bd_name : NULL;
    bta_jv_report(BTA_JV_REMOTE_NAME_EVT, &evt);
}

void bta_jv_get_remote_device_name(tBTA_JV_MSG* p_data) {
    BTM_ReadRemoteDeviceName(p_data->bd_addr, bta_jv_get_remote_device_name_cback);
}

void bta_jv_set_service_class(tBTA_JV_MSG* p_data) {
    tBTA_UTL_COD cod;
    memset(&cod, 0, sizeof(cod));
    // Drops the low byte of the 24-bit class of device, leaving the middle and high bytes where
    // the service bits sit: 0x200000 becomes 0x2000. No event follows this request.
    cod.service = (UINT16)(p_data->u32 >> 8);
    utl_set_device_class(&cod, BTA_UTL_SET_COD_SERVICE_CLASS);
}

static void bta_jv_sec_cback(BD_ADDR bd_addr, void*, UINT8 result) {
    tBTA_JV evt;
    memset(&evt, 0, sizeof(evt));
    // Results up to BTA_JV_BUSY pass through as they are; any higher BTM code is folded into
    // BTA_JV_FAILURE, so the client sees only the layer's own statuses.
    evt.set_encrypt.status = result > BTA_JV_BUSY ? BTA_JV_FAILURE : result;
    if (bd_addr) memcpy(evt.set_encrypt.bd_addr, bd_addr, BD_ADDR_LEN);
    bta_jv_report(BTA_JV_SET_ENCRYPTION_EVT, &evt);
}

void bta_jv_set_encryption(tBTA_JV_MSG* p_data) {
    BTM_SetEncryption(p_data->bd_addr, bta_jv_sec_cback, NULL);
}

void bta_jv_get_scn(tBTA_JV_MSG*) {
    tBTA_JV evt;
    memset(&evt, 0, sizeof(evt));
    UINT8 scn = BTM_AllocateSCN();
    // The channel is noted so that bta_jv_free_scn accepts it later and a disable can release it.
    // A number outside 1..BTA_JV_MAX_SCN is not noted but is still reported, so the client has to
    // check the value it gets.
    if (scn >= 1 && scn <= BTA_JV_MAX_SCN) bta_jv_cb.scn[scn - 1] = TRUE;
    evt.scn = scn;
    bta_jv_report(BTA_JV_GET_SCN_EVT, &evt);
}

void bta_jv_free_scn(tBTA_JV_MSG* p_data) {
    UINT8 scn = p_data->scn;
    // Only channels handed out by bta_jv_get_scn and not yet freed are released. A second free, or
    // a number out of range, is ignored without an event.
    if (scn >= 1 && scn <= BTA_JV_MAX_SCN && bta_jv_cb.scn[scn - 1]) {
        bta_jv_cb.scn[scn - 1] = FALSE;
        BTM_FreeSCN(scn);
    }
}

/* ---- discovery ---- */

static void bta_jv_start_discovery_cback(UINT16 result) {
    tBTA_JV evt;
    memset(&evt, 0, sizeof(evt));
    APPL_TRACE_DEBUG("bta_jv_start_discovery_cback res: 0x%x", result);
    // The state is saved and set to idle before reporting, so a client that reacts to the event
    // with a new discovery is not turned away as busy. The saved value decides which event this
    // ending means.
    UINT8 was = bta_jv_cb.sdp_active;
    bta_jv_cb.sdp_active = BTA_JV_SDP_IDLE;
    if (was == BTA_JV_SDP_ACT_CANCEL) {
        evt.status = BTA_JV_SUCCESS;
        bta_jv_report(BTA_JV_CANCEL_DISCVRY_EVT, &evt);
        return;
    }
    // The code 0xFFF4 counts as success beside SDP_SUCCESS, so the client cannot tell the two
    // apart from the status.
    evt.status = (result == SDP_SUCCESS || result == 0xFFF4) ? BTA_JV_SUCCESS : BTA_JV_FAILURE;
    bta_jv_report(BTA_JV_DISCOVERY_COMP_EVT, &evt);
}

void bta_jv_start_discovery(tBTA_JV_MSG* p_data) {
    tBTA_JV evt;
    memset(&evt, 0, sizeof(evt));
    // One discovery at a time, since there is one database. The refusal uses the same event as a
    // completion but leaves sdp_active alone, so the running search still reports its own end.
    if (bta_jv_cb.sdp_active != BTA_JV_SDP_IDLE) {
        evt.status = BTA_JV_BUSY;
        bta_jv_report(BTA_JV_DISCOVERY_COMP_EVT, &evt);
        return;
    }
    tSDP_UUID browse;
    memset(&browse, 0, sizeof(browse));
    browse.len = 2;
    // With no UUID given, the search is for the public browse group, which finds the services a
    // device lists for browsing.
    browse.uu.uuid16 = 0x1002;
    tSDP_UUID* uuids = p_data->num_uuid ? p_data->uuid_list : &browse;
    UINT16 num_uuid = p_data->num_uuid ? p_data->num_uuid : 1;
    tSDP_DISCOVERY_DB* db = p_bta_jv_cfg->p_sdp_db;
    // The selection points into the raw buffer that is about to be refilled, so it must be dropped
    // before the new search.
    bta_jv_cb.p_sel_raw_data = NULL;
    bta_jv_cb.sel_len = 0;
    if (!SDP_InitDiscoveryDb(db, p_bta_jv_cfg->sdp_db_size, num_uuid, uuids, p_data->num_attr,
                             p_data->attr_list)) {
        evt.status = BTA_JV_FAILURE;
        bta_jv_report(BTA_JV_DISCOVERY_COMP_EVT, &evt);
        return;
    }
    // The raw buffer is attached before the request goes out. The later walks depend on raw_data
    // and raw_used rather than on the parsed records alone.
    db->raw_data = p_bta_jv_cfg->p_sdp_raw_data;
    db->raw_size = p_bta_jv_cfg->sdp_raw_size;
    db->raw_used = 0;
    // Set before the request, so that the callback finds an active search however soon it runs; a
    // refused request puts it back to idle.
    bta_jv_cb.sdp_active = BTA_JV_SDP_ACT_YES;
    if (!SDP_ServiceSearchRequest(p_data->bd_addr, db, bta_jv_start_discovery_cback)) {
        bta_jv_cb.sdp_active = BTA_JV_SDP_IDLE;
        evt.status = BTA_JV_FAILURE;
        bta_jv_report(BTA_JV_DISCOVERY_COMP_EVT, &evt);
    }
}

void bta_jv_cancel_discovery(tBTA_JV_MSG*) {
    // When SDP accepts the cancel, the search still ends through bta_jv_start_discovery_cback,
    // which then sends the cancel event in place of the completion. With nothing to cancel,
    // success is reported at once below.
    if (bta_jv_cb.sdp_active == BTA_JV_SDP_ACT_YES && SDP_CancelServiceSearch(p_bta_jv_cfg->p_sdp_db)) {
        bta_jv_cb.sdp_active = BTA_JV_SDP_ACT_CANCEL;
        return;
    }
    tBTA_JV evt;
    memset(&evt, 0, sizeof(evt));
    evt.status = BTA_JV_SUCCESS;
    bta_jv_report(BTA_JV_CANCEL_DISCVRY_EVT, &evt);
}

/* the raw elements the last discovery kept, bounded by the used length */
static const UINT8* bta_jv_raw_end(void) {
    tSDP_DISCOVERY_DB* db = p_bta_jv_cfg->p_sdp_db;
    UINT32 used = db->raw_used <= db->raw_size ? db->raw_used : db->raw_size;
    return db->raw_data ? db->raw_data + used : NULL;
}

void bta_jv_get_services_length(tBTA_JV_MSG* p_data) {
    tBTA_JV evt;
    memset(&evt, 0, sizeof(evt));
    tSDP_DISCOVERY_DB* db = p_bta_jv_cfg->p_sdp_db;
    evt.services_len.p_services_len = p_data->p_services_len;
    // No records gives -1, which differs from 0, the count when there are records but no readable
    // raw element.
    if (db->p_first_rec == NULL) {
        evt.services_len.num_services = -1;
    } else {
        const UINT8* p = db->raw_data;
        const UINT8* end = bta_jv_raw_end();
        INT32 n = 0;
        // Each pass handles one top-level element, one per service. For the bytes 35 03 19 11 01
        // the value starts 2 bytes in and is 3 long, so the length stored is 5 with inc_hdr and 3
        // without. A NULL length array only counts; otherwise the caller's array needs an entry
        // for each element.
        while (p && p < end) {
            UINT32 len;
            const UINT8* v = bta_jv_elem(p, end, &len);
            if (v == NULL) break;
            if (p_data->p_services_len)
                p_data->p_services_len[n] = (UINT16)(p_data->inc_hdr ? (UINT32)(v - p) + len : len);
            n++;
            p = v + len;
        }
        evt.services_len.num_services = n;
    }
    bta_jv_report(BTA_JV_SERVICES_LEN_EVT, &evt);
}

void bta_jv_service_select(tBTA_JV_MSG* p_data) {
    tBTA_JV evt;
    memset(&evt, 0, sizeof(evt));
    tSDP_DISCOVERY_DB* db = p_bta_jv_cfg->p_sdp_db;
    bta_jv_cb.p_sel_raw_data = NULL;
    bta_jv_cb.sel_len = 0;
    tSDP_DISC_REC* found = SDP_FindServiceInDb(db, p_data->u16, NULL);
    if (found != NULL) {
        APPL_TRACE_DEBUG("bta_jv_service_select found uuid: 0x%x", p_data->u16);
        const UINT8* p = db->raw_data;
        const UINT8* end = bta_jv_raw_end();
        // The record list and the raw elements are walked in step, so the n-th record is taken to
        // own the n-th element. For the third record, two elements are skipped. If the raw data
        // ends first, nothing is selected and the length stays 0.
        for (tSDP_DISC_REC* r = db->p_first_rec; r && p && p < end; r = r->p_next_rec) {
            UINT32 len;
            const UINT8* v = bta_jv_elem(p, end, &len);
            if (v == NULL) break;
            if (r == found) {
                bta_jv_cb.p_sel_raw_data = (UINT8*)p;
                bta_jv_cb.sel_len = len;
                break;
            }
            p = v + len;
        }
        memcpy(evt.service_sel.bd_addr, found->remote_bd_addr, BD_ADDR_LEN);
    }
    // An unknown UUID still gets its event, with length 0 and a zero address. The length is that
    // of the value, without the element header.
    evt.service_sel.service_len = (UINT16)bta_jv_cb.sel_len;
    APPL_TRACE_DEBUG("service_len: %d", evt.service_sel.service_len);
    bta_jv_report(BTA_JV_SERVICE_SEL_EVT, &evt);
}

/* ---- local records ---- */

/* adds every data element of one value under attr_id; FALSE on a refusal or a value that
 * does not split into whole elements */
static BOOLEAN bta_jv_add_elems(UINT32 sdp, UINT16 attr_id, const UINT8* val, INT32 size) {
    if (val == NULL || size <= 0) return FALSE;
    const UINT8* p = val;
    const UINT8* end = val + size;
    while (p < end) {
        UINT32 len;
        const UINT8* v = bta_jv_elem(p, end, &len);
        if (v == NULL) return FALSE;
        // The top five bits of an element's first byte are its SDP type: 0x35 >> 3 is 6, a
        // sequence. SDP gets the type and the bare value, not the header.
        if (!SDP_AddAttribute(sdp, attr_id, (UINT8)(*p >> 3), len, (UINT8*)v)) return FALSE;
        p = v + len;
    }
    return TRUE;
}

static BOOLEAN bta_jv_add_all(UINT32 sdp, const tBTA_JV_MSG* p_data) {
    for (INT32 i = 0; i < p_data->array_len; i++) {
        if (p_data->attr_ids == NULL || p_data->attr_vals == NULL || p_data->attr_sizes == NULL) return FALSE;
        // Attribute id 0 is the service record handle in SDP, so such an entry is skipped and not
        // treated as an error. An array_len of 0 adds nothing and succeeds.
        if (p_data->attr_ids[i] == 0) continue;
        if (!bta_jv_add_elems(sdp, p_data->attr_ids[i], p_data->attr_vals[i], p_data->attr_sizes[i]))
            return FALSE;
    }
    return TRUE;
}

void bta_jv_create_record(tBTA_JV_MSG* p_data) {
    tBTA_JV evt;
    memset(&evt, 0, sizeof(evt));
    evt.create_rec.status = BTA_JV_FAILURE;
    UINT32 sdp = SDP_CreateRecord();
    if (sdp != 0) {
        // The client is given this id, never the SDP handle. Each failure undoes what was done so
        // far: without a free id the record is deleted, and after a refused attribute both record
        // and id are released.
        UINT32 id = bta_jv_alloc_sdp_id(sdp);
        if (id == 0) {
            SDP_DeleteRecord(sdp);
        } else if (!bta_jv_add_all(sdp, p_data)) {
            SDP_DeleteRecord(sdp);
            bta_jv_free_sdp_id(id);
        } else {
            evt.create_rec.status = BTA_JV_SUCCESS;
            evt.create_rec.handle = id;
        }
    }
    bta_jv_report(BTA_JV_CREATE_RECORD_EVT, &evt);
}

void bta_jv_update_record(tBTA_JV_MSG* p_data) {
    tBTA_JV evt;
    memset(&evt, 0, sizeof(evt));
    evt.update_rec.handle = p_data->u32;
    UINT32 sdp = bta_jv_get_sdp_handle(p_data->u32);
    // Attributes are added in array order up to the first failure, so those before it are already
    // in the record when BTA_JV_FAILURE is reported.
    evt.update_rec.status = (sdp != 0 && bta_jv_add_all(sdp, p_data)) ? BTA_JV_SUCCESS : BTA_JV_FAILURE;
    bta_jv_report(BTA_JV_UPDATE_RECORD_EVT, &evt);
}

void bta_jv_add_attribute(tBTA_JV_MSG* p_data) {
    tBTA_JV evt;
    memset(&evt, 0, sizeof(evt));
    evt.add_attr.handle = p_data->u32;
    evt.add_attr.status = BTA_JV_FAILURE;
    UINT32 sdp = bta_jv_get_sdp_handle(p_data->u32);
    const UINT8* p = p_data->p_value;
    if (sdp != 0 && p != NULL && p_data->value_size > 0 && p_data->u16 != 0) {
        const UINT8* end = p + p_data->value_size;
        UINT32 len;
        const UINT8* v = bta_jv_elem(p, end, &len);
        if (v != NULL) {
            // Header plus value must equal the given size. The five bytes 35 03 19 11 01 make 2 +
            // 3 = 5 and pass with size 5; with size 6 the request fails.
            INT32 whole = (INT32)((v - p) + len);
            APPL_TRACE_DEBUG("bta_jv_add_attribute: ptr chg:%d len:%u, size:%d", (int)(v - p), (unsigned)len,
                             (int)p_data->value_size);
            /* exactly one element that fills the given size */
            if (whole == p_data->value_size &&
                SDP_AddAttribute(sdp, p_data->u16, (UINT8)(*p >> 3), len, (UINT8*)v))
                evt.add_attr.status = BTA_JV_SUCCESS;
        }
    }
    bta_jv_report(BTA_JV_ADD_ATTR_EVT, &evt);
}

void bta_jv_delete_attribute(tBTA_JV_MSG* p_data) {
    tBTA_JV evt;
    memset(&evt, 0, sizeof(evt));
    evt.del_attr.handle = p_data->u32;
    UINT32 sdp = bta_jv_get_sdp_handle(p_data->u32);
    evt.del_attr.status =
        (sdp != 0 && SDP_DeleteAttribute(sdp, p_data->u16)) ? BTA_JV_SUCCESS : BTA_JV_FAILURE;
    bta_jv_report(BTA_JV_DELETE_ATTR_EVT, &evt);
}

// Sends no event, and an unknown handle is ignored. The id is freed along with the record, so it
// no longer leads to an SDP handle.
void bta_jv_delete_record(tBTA_JV_MSG* p_data) {
    UINT32 sdp = bta_jv_get_sdp_handle(p_data->u32);
    if (sdp != 0) {
        SDP_DeleteRecord(sdp);
        bta_jv_free_sdp_id(p_data->u32);
    }
}
