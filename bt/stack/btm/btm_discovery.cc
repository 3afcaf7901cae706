/* The device manager's service discovery: one peer, or every device of the inquiry
 * database in turn, searched over SDP into one discovery database; devices whose
 * extended inquiry response rules out every wanted 16-bit service are skipped. Also
 * simple SDP records for RFCOMM services. Runs in the stack task. */
#include <string.h>

#include "btm_int.h"
#include "btm_sdp_if.h"
#include "btu.h"

void btm_discovery_db_init(void) {
    btu_stop_timer(&btm_cb.discovery_tle);
    memset(&btm_cb.discovery_tle, 0, sizeof(btm_cb.discovery_tle));
    memset(btm_cb.uuid_filter, 0, sizeof(btm_cb.uuid_filter));
    memset(btm_cb.attr_filter, 0, sizeof(btm_cb.attr_filter));
    btm_cb.num_attr = 0;
    btm_cb.p_cur_inq_db = NULL;
    btm_cb.p_disc_cmpl_cb = NULL;
    btm_cb.disc_state = BTM_DISC_STATE_IDLE;
    btm_cb.p_db = (tSDP_DISCOVERY_DB*)btm_cb.disc_db_mem;
    btm_cb.num_uuid = 1;
    btm_cb.uuid_filter[0].len = 2;
    btm_cb.uuid_filter[0].uu.uuid16 = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
    btm_sdp_SDP_InitDiscoveryDb(btm_cb.p_db, BTM_DISC_DB_SIZE, 1, btm_cb.uuid_filter, 0, NULL);
}

void btm_discovery_db_reset(void) {
    btu_stop_timer(&btm_cb.discovery_tle);
    if (btm_cb.disc_state != BTM_DISC_STATE_IDLE) {
        btm_cb.disc_state = BTM_DISC_STATE_IDLE;
        tBTM_DISC_CMPL_CB* cb = btm_cb.p_disc_cmpl_cb;
        btm_cb.p_disc_cmpl_cb = NULL;
        if (cb) cb(NULL);
    }
    btm_discovery_db_init();
}

void btm_discovery_timeout(tGKI_TIMER_LIST_ENTRY*) {}

void BTM_SetDiscoveryParams(UINT16 num_uuid, const tSDP_UUID* p_uuid_list, UINT16 num_attr,
                            const UINT16* p_attr_list) {
    if (num_uuid > BTM_MAX_DISC_UUIDS) num_uuid = BTM_MAX_DISC_UUIDS;
    if (num_attr > BTM_MAX_DISC_ATTRS) num_attr = BTM_MAX_DISC_ATTRS;
    if (num_uuid && p_uuid_list) memcpy(btm_cb.uuid_filter, p_uuid_list, num_uuid * sizeof(tSDP_UUID));
    if (num_attr && p_attr_list) memcpy(btm_cb.attr_filter, p_attr_list, num_attr * sizeof(UINT16));
    btm_cb.num_uuid = num_uuid;
    btm_cb.num_attr = num_attr;
}

/* 1 when the entry's extended inquiry response leaves a wanted service possible */
static UINT8 entry_needs_search(const tBTM_INQ_INFO* p) {
    for (int i = 0; i < btm_cb.num_uuid; i++) {
        if (btm_cb.uuid_filter[i].len != 2) return 1;
        if (BTM_HasInquiryEirService(&p->results, btm_cb.uuid_filter[i].uu.uuid16) != 1) return 1;
    }
    return 0;
}

UINT8 btm_lookup_eir(BD_ADDR p_rem_addr) {
    if (p_rem_addr) {
        tBTM_INQ_INFO* p = BTM_InqDbRead(p_rem_addr);
        return p ? entry_needs_search(p) : 1;
    }
    for (tBTM_INQ_INFO* p = btm_cb.p_cur_inq_db; p; p = BTM_InqDbNext(p)) {
        if (entry_needs_search(p)) {
            btm_cb.p_cur_inq_db = p;
            return 1;
        }
    }
    btm_cb.p_cur_inq_db = NULL;
    return 0;
}

static void finish(UINT16 result) {
    btm_cb.disc_state = BTM_DISC_STATE_IDLE;
    tBTM_DISC_CMPL_CB* cb = btm_cb.p_disc_cmpl_cb;
    btm_cb.p_disc_cmpl_cb = NULL;
    if (cb) cb(&result);
}

UINT8 BTM_StartDiscovery(tBTM_DISC_CMPL_CB* p_cmpl_cb, BD_ADDR p_rem_addr) {
    if (btm_cb.disc_state != BTM_DISC_STATE_IDLE) return BTM_BUSY;
    BD_ADDR addr;
    if (p_rem_addr) {
        btm_cb.disc_state = BTM_DISC_STATE_ADDR;
        btm_cb.p_disc_cmpl_cb = p_cmpl_cb;
        if (!btm_lookup_eir(p_rem_addr)) {
            finish(SDP_SUCCESS);
            return BTM_CMD_STARTED;
        }
        memcpy(addr, p_rem_addr, BD_ADDR_LEN);
    } else {
        btm_cb.p_cur_inq_db = BTM_InqDbFirst();
        if (!btm_cb.p_cur_inq_db) return BTM_UNKNOWN_ADDR;
        UINT8 any = btm_lookup_eir(NULL);
        btm_cb.disc_state = BTM_DISC_STATE_INQ_DB;
        btm_cb.p_disc_cmpl_cb = p_cmpl_cb;
        if (!any) {
            finish(SDP_SUCCESS);
            return BTM_CMD_STARTED;
        }
        memcpy(addr, btm_cb.p_cur_inq_db->results.remote_bd_addr, BD_ADDR_LEN);
    }
    btm_sdp_SDP_InitDiscoveryDb(btm_cb.p_db, BTM_DISC_DB_SIZE, btm_cb.num_uuid, btm_cb.uuid_filter,
                                btm_cb.num_attr, btm_cb.attr_filter);
    if (btm_sdp_SDP_ServiceSearchRequest(addr, btm_cb.p_db, btm_disc_compl_cb)) return BTM_CMD_STARTED;
    btm_cb.disc_state = BTM_DISC_STATE_IDLE;
    btm_cb.p_disc_cmpl_cb = NULL;
    return BTM_ERR_PROCESSING;
}

void btm_disc_compl_cb(UINT16 result) {
    if (btm_cb.disc_state == BTM_DISC_STATE_INQ_DB && result != SDP_DB_FULL && btm_cb.p_cur_inq_db) {
        /* the next device goes into the same database */
        btm_cb.p_cur_inq_db = BTM_InqDbNext(btm_cb.p_cur_inq_db);
        if (btm_lookup_eir(NULL) &&
            btm_sdp_SDP_ServiceSearchRequest(btm_cb.p_cur_inq_db->results.remote_bd_addr, btm_cb.p_db,
                                             btm_disc_compl_cb))
            return;
    }
    finish(result);
}

tSDP_DISC_REC* BTM_FindService(UINT16 uuid16, tSDP_DISC_REC* p_start_rec) {
    return btm_sdp_SDP_FindServiceInDb(btm_cb.p_db, uuid16, p_start_rec);
}

tSDP_DISC_REC* BTM_FindAttribute(UINT16 attr_id, tSDP_DISC_REC* p_start_rec) {
    if (!btm_cb.p_db) return NULL;
    tSDP_DISC_REC* r = p_start_rec ? p_start_rec->p_next_rec : btm_cb.p_db->p_first_rec;
    for (; r; r = r->p_next_rec)
        if (btm_sdp_SDP_FindAttributeInRec(r, attr_id)) return r;
    return NULL;
}

/* the steps of an RFCOMM service record; FALSE at the first that fails */
static BOOLEAN btm_build_sdp_record(UINT32 h, const UINT8* p_uuid128, const char* p_name, UINT8 scn) {
    tSDP_PROTOCOL_ELEM pl[2] = {{UUID_PROTOCOL_L2CAP, 0, {0, 0}}, {UUID_PROTOCOL_RFCOMM, 1, {scn, 0}}};
    if (!btm_sdp_SDP_AddProtocolList(h, 2, pl)) return FALSE;
    UINT8 uuid[16];
    memcpy(uuid, p_uuid128, sizeof(uuid));
    UINT8 type[1] = {UUID_DESC_TYPE};
    UINT8 len[1] = {16};
    UINT8* val[1] = {uuid};
    if (!btm_sdp_SDP_AddSequence(h, ATTR_ID_SERVICE_CLASS_ID_LIST, 1, type, len, val)) return FALSE;
    if (!btm_sdp_SDP_AddAttribute(h, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE, (UINT32)strlen(p_name) + 1,
                                  (UINT8*)p_name))
        return FALSE;
    UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
    return btm_sdp_SDP_AddUuidSequence(h, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
}

UINT32 BTM_AddSDPRecord(const UINT8* p_uuid128, const char* p_name, UINT8 scn) {
    UINT32 h = btm_sdp_SDP_CreateRecord();
    if (!h) return BTM_SDP_INVALID_HANDLE;
    /* a half-built record would be served to peers and hold a slot nobody can free */
    if (!btm_build_sdp_record(h, p_uuid128, p_name, scn)) {
        btm_sdp_SDP_DeleteRecord(h);
        return BTM_SDP_INVALID_HANDLE;
    }
    return h;
}

BOOLEAN BTM_DelSDPRecord(UINT32 handle) {
    if (handle == BTM_SDP_INVALID_HANDLE) return FALSE;
    return btm_sdp_SDP_DeleteRecord(handle);
}
