/* The Java socket layer's control block, configuration, dispatcher and the id pools. */
#include <string.h>

#include "bt_trace.h"
#include "btm_api.h"
#include "btm_int.h"
#include "bta_jv_int.h"

// Static storage starts out zeroed, which is what both id pools below rely on: a zero slot is a
// free slot.
tBTA_JV_CB bta_jv_cb;

// The value has to fit the UINT16 sdp_raw_size, and the discovery fuzzer aborts if it grows beyond
// its 2048-byte buffers.
#define BTA_JV_SDP_RAW_DATA_SIZE 1800
#define BTA_JV_SDP_DB_SIZE 4500
static UINT8 bta_jv_sdp_raw_data[BTA_JV_SDP_RAW_DATA_SIZE];
// The byte array is used as a tSDP_DISCOVERY_DB, which contains pointers. A plain UINT8 array
// guarantees no such alignment, hence the explicit one.
alignas(8) static UINT8 bta_jv_sdp_db_data[BTA_JV_SDP_DB_SIZE];

// The initialisers are positional and must follow the member order of tBTA_JV_CFG.
static const tBTA_JV_CFG bta_jv_cfg = {BTA_JV_SDP_RAW_DATA_SIZE, BTA_JV_SDP_DB_SIZE, bta_jv_sdp_raw_data,
                                       (tSDP_DISCOVERY_DB*)bta_jv_sdp_db_data};
const tBTA_JV_CFG* p_bta_jv_cfg = &bta_jv_cfg;

// The strings are found by position, so they must follow the event numbering. Too few strings
// would leave NULL entries at the end without a compile error.
const char* const jv_evt[BTA_JV_MAX_EVT + 1] = {"BTA_JV_ENABLE_EVT",         "BTA_JV_SET_DISCOVER_EVT",
                                                "BTA_JV_LOCAL_ADDR_EVT",     "BTA_JV_LOCAL_NAME_EVT",
                                                "BTA_JV_REMOTE_NAME_EVT",    "BTA_JV_SET_ENCRYPTION_EVT",
                                                "BTA_JV_GET_SCN_EVT",        "BTA_JV_GET_PSM_EVT",
                                                "BTA_JV_DISCOVERY_COMP_EVT", "BTA_JV_SERVICES_LEN_EVT",
                                                "BTA_JV_SERVICE_SEL_EVT",    "BTA_JV_CREATE_RECORD_EVT",
                                                "BTA_JV_UPDATE_RECORD_EVT",  "BTA_JV_ADD_ATTR_EVT",
                                                "BTA_JV_DELETE_ATTR_EVT",    "BTA_JV_CANCEL_DISCVRY_EVT",
                                                "BTA_JV_L2CAP_OPEN_EVT",     "BTA_JV_L2CAP_CLOSE_EVT",
                                                "BTA_JV_L2CAP_START_EVT",    "BTA_JV_L2CAP_CL_INIT_EVT",
                                                "BTA_JV_L2CAP_DATA_IND_EVT", "BTA_JV_L2CAP_CONG_EVT",
                                                "BTA_JV_L2CAP_READ_EVT",     "BTA_JV_L2CAP_RECEIVE_EVT",
                                                "BTA_JV_L2CAP_WRITE_EVT",    "BTA_JV_RFCOMM_OPEN_EVT",
                                                "BTA_JV_RFCOMM_CLOSE_EVT",   "BTA_JV_RFCOMM_START_EVT",
                                                "BTA_JV_RFCOMM_CL_INIT_EVT", "BTA_JV_RFCOMM_DATA_IND_EVT",
                                                "BTA_JV_RFCOMM_CONG_EVT",    "BTA_JV_RFCOMM_READ_EVT",
                                                "BTA_JV_RFCOMM_WRITE_EVT",   "BTA_JV_MAX_EVT"};

const tBTA_JV_ACTION bta_jv_action[BTA_JV_NUM_ACTIONS] = {
    bta_jv_enable,
    bta_jv_disable,
    bta_jv_set_discoverability,
    bta_jv_get_local_device_addr,
    bta_jv_get_local_device_name,
    bta_jv_get_remote_device_name,
    bta_jv_set_service_class,
    bta_jv_set_encryption,
    bta_jv_get_scn,
    bta_jv_free_scn,
    bta_jv_start_discovery,
    bta_jv_cancel_discovery,
    bta_jv_get_services_length,
    bta_jv_service_select,
    bta_jv_create_record,
    bta_jv_update_record,
    bta_jv_add_attribute,
    bta_jv_delete_attribute,
    bta_jv_delete_record,
    bta_jv_l2cap_connect,
    bta_jv_l2cap_close,
    bta_jv_l2cap_start_server,
    bta_jv_l2cap_stop_server,
    bta_jv_l2cap_read,
    bta_jv_l2cap_write,
    bta_jv_rfcomm_connect,
    bta_jv_rfcomm_close,
    bta_jv_rfcomm_start_server,
    bta_jv_rfcomm_stop_server,
    bta_jv_rfcomm_read,
    bta_jv_rfcomm_write,
};

// Returns TRUE even when the action number is out of range and nothing was run, so the result does
// not tell whether a handler was called.
BOOLEAN bta_jv_sm_execute(BT_HDR* p_msg) {
    // The low byte is the action; the subsystem part of the event is dropped. An event ending in
    // 0x08 runs bta_jv_get_scn, while one ending in 0x1F (31) fails the bound check.
    UINT8 action = (UINT8)(p_msg->event & 0xFF);
    if (action < BTA_JV_NUM_ACTIONS) bta_jv_action[action]((tBTA_JV_MSG*)p_msg);
    return TRUE;
}

// Takes the lowest free slot and returns 0 when all are taken, so callers must check for 0 before
// using the id.
UINT8 bta_jv_alloc_sec_id(void) {
    for (UINT8 i = 0; i < BTA_JV_NUM_SERVICE_ID; i++)
        if (bta_jv_cb.sec_id[i] == 0) {
            // Slot i always yields the id BTA_JV_FIRST_SERVICE_ID + i, which lets the release
            // compute the slot from the id alone.
            bta_jv_cb.sec_id[i] = (UINT8)(BTA_JV_FIRST_SERVICE_ID + i);
            return bta_jv_cb.sec_id[i];
        }
    return 0;
}

// Takes a pointer so the owner's copy is cleared along with the release. An id outside the pool is
// still zeroed there, but releases nothing.
void bta_jv_free_sec_id(UINT8* p_sec_id) {
    UINT8 id = *p_sec_id;
    *p_sec_id = 0;
    if (id >= BTA_JV_FIRST_SERVICE_ID && id < BTA_JV_FIRST_SERVICE_ID + BTA_JV_NUM_SERVICE_ID) {
        // The security registrations go before the slot is freed, so the next owner of the same id
        // does not inherit them.
        BTM_SecClrService(id);
        bta_jv_cb.sec_id[id - BTA_JV_FIRST_SERVICE_ID] = 0;
    }
}

// Returns the slot number plus one, keeping 0 for a full table: with slots 0 and 1 taken, the
// handle goes to slot 2 and the id is 3. A handle of 0 must not be stored, as its slot would still
// look free.
UINT32 bta_jv_alloc_sdp_id(UINT32 sdp_id) {
    for (int i = 0; i < BTA_JV_MAX_SDP_REC; i++)
        if (bta_jv_cb.sdp_handle[i] == 0) {
            bta_jv_cb.sdp_handle[i] = sdp_id;
            return (UINT32)i + 1;
        }
    return 0;
}

// Only forgets the mapping; the SDP record itself is not deleted here. Ids outside the table are
// ignored.
void bta_jv_free_sdp_id(UINT32 id) {
    if (id >= 1 && id <= BTA_JV_MAX_SDP_REC) bta_jv_cb.sdp_handle[id - 1] = 0;
}

// Gives 0 both for an id out of range and for a slot that is free.
UINT32 bta_jv_get_sdp_handle(UINT32 id) {
    return (id >= 1 && id <= BTA_JV_MAX_SDP_REC) ? bta_jv_cb.sdp_handle[id - 1] : 0;
}

// The low three bits of the first byte select the size form, the upper five are the type. For 35
// 03 19 11 01 the form is 5, the length 3, and the result points at 19. The following element
// starts at the result plus *p_len, and *p_len is written only on success.
const UINT8* bta_jv_elem(const UINT8* p, const UINT8* end, UINT32* p_len) {
    if (p == NULL || p >= end) return NULL;
    UINT8 type = *p++;
    UINT32 len;
    switch (type & 0x07) {
        case 0:
            len = (type >> 3) == 0 ? 0 : 1; /* the nil type carries nothing */
            break;
        case 1:
            len = 2;
            break;
        case 2:
            len = 4;
            break;
        case 3:
            len = 8;
            break;
        case 4:
            len = 16;
            break;
        case 5:
            // The header byte may have been the last one, so the length bytes need their own bound
            // check before being read.
            if (end - p < 1) return NULL;
            len = *p++;
            break;
        case 6:
            if (end - p < 2) return NULL;
            // Lengths are big-endian: 01 2C gives 300.
            len = (UINT32)((p[0] << 8) | p[1]);
            p += 2;
            break;
        default:
            if (end - p < 4) return NULL;
            // The casts keep a top byte of 0x80 or more from being shifted into the sign bit of an
            // int.
            len = ((UINT32)p[0] << 24) | ((UINT32)p[1] << 16) | ((UINT32)p[2] << 8) | p[3];
            p += 4;
            break;
    }
    // Comparing with the bytes left avoids forming p + len, which could overflow for a length near
    // 4 GB. A value ending exactly at end is accepted, so an empty one may return end itself.
    if (len > (UINT32)(end - p)) return NULL;
    *p_len = len;
    return p;
}
