/* The device manager's search machine: an inquiry, then each device's name and, when asked,
 * its services; or the services of one device. Runs in the stack task. */
#include <string.h>

#include "bt_trace.h"
#include "bta_api.h"
#include "bta_dm_int.h"
#include "bta_sys.h"
#include "btm_int.h"
#include "gki.h"
#include "sdp_api.h"

enum {
    // The events count up from the subsystem id in the high byte, so BTA_DM_API_DISCOVER_EVT is
    // (BTA_ID_DM_SEARCH << 8) + 2. The high byte is what lets bta_sys route a message to the
    // handler that bta_dm_search_init registers.
    BTA_DM_API_SEARCH_EVT = BTA_ID_DM_SEARCH << 8,
    BTA_DM_API_SEARCH_CANCEL_EVT,
    BTA_DM_API_DISCOVER_EVT,
    BTA_DM_INQUIRY_CMPL_EVT,
    BTA_DM_REMT_NAME_EVT,
    BTA_DM_SDP_RESULT_EVT,
    BTA_DM_SEARCH_CMPL_EVT,
    BTA_DM_DISCOVERY_RESULT_EVT,
    BTA_DM_API_DI_DISCOVER_EVT,
};

// CANCELLING lasts from a cancel until the step under way delivers its event. DISCOVER_ACTIVE
// serves one given device, while a Device ID discovery borrows SEARCH_ACTIVE.
enum { BTA_DM_SEARCH_IDLE, BTA_DM_SEARCH_ACTIVE, BTA_DM_SEARCH_CANCELLING, BTA_DM_DISCOVER_ACTIVE };

#define BTA_DM_SDP_DB_SIZE 4096
#define BTA_DM_SEARCH_WAIT_MS 5000

// Each message struct begins with its BT_HDR, so a pointer to the message can be cast to BT_HDR*
// and back once the event is known.
typedef struct {
    BT_HDR hdr;
    tBTA_DM_INQ inq_params;
    UINT32 services;
    tBTA_DM_SEARCH_CBACK* p_cback;
    UINT8 rs_res;
} tBTA_DM_API_SEARCH;

typedef struct {
    BT_HDR hdr;
    BD_ADDR bd_addr;
    UINT32 services;
    tBTA_DM_SEARCH_CBACK* p_cback;
    UINT8 sdp_search;
    tBT_UUID uuid;
} tBTA_DM_API_DISCOVER;

typedef struct {
    BT_HDR hdr;
    UINT8 num;
} tBTA_DM_INQUIRY_CMPL;

typedef struct {
    BT_HDR hdr;
    BD_ADDR bd_addr;
    char bd_name[BTA_DM_NAME_LEN];
} tBTA_DM_REM_NAME;

typedef struct {
    BT_HDR hdr;
    UINT16 sdp_result;
} tBTA_DM_SDP_RESULT;

typedef struct {
    BT_HDR hdr;
    tBTA_DM_DISC_RES result;
} tBTA_DM_DISC_RESULT;

typedef struct {
    BT_HDR hdr;
    BD_ADDR bd_addr;
    tSDP_DISCOVERY_DB* p_db;
    UINT32 len;
    tBTA_DM_SEARCH_CBACK* p_cback;
} tBTA_DM_API_DI_DISC;

// Sits in layer_specific of a BTA_DM_SEARCH_CMPL_EVT to mark the end of a Device ID discovery; the
// SDP result then travels in the header's offset.
#define BTA_DM_DI_SEARCH_CMPL 0x0208

// Sized for the larger of the two requests that can be held back while a cancel is finishing.
typedef union {
    BT_HDR hdr;
    tBTA_DM_API_SEARCH search;
    tBTA_DM_API_DISCOVER discover;
} tBTA_DM_QUEUED;

// The state of the one search or discovery that can run at a time. The API functions don't touch
// it: they post messages, and the handlers change it.
typedef struct {
    tBTA_DM_SEARCH_CBACK* p_search_cback;
    // The cursor of the walk through the inquiry database. In a single-device discovery it is that
    // device's entry, or NULL when the database has none.
    tBTM_INQ_INFO* p_btm_inq_info;
    // services is what the caller asked for and stays fixed across devices; the other two are
    // reset for each device. A bit leaves services_to_search when its search is issued or when the
    // inquiry response already settles it.
    UINT32 services, services_to_search, services_found;
    // The next service id to look at. It moves on before the SDP answer arrives, so the running
    // search belongs to service_index - 1.
    UINT8 service_index;
    tSDP_DISCOVERY_DB* p_sdp_db;
    UINT8 state;
    BD_ADDR peer_bdaddr;
    // Set when the name step for the current device has ended, with or without a name, so that the
    // second pass through bta_dm_discover_device goes on to the services.
    UINT8 name_discover_done;
    char peer_name[BTA_DM_NAME_LEN];
    TIMER_LIST_ENT search_timer;
    UINT8 search_timer_running;
    tBTA_DM_QUEUED* p_search_queue;
    // Set when the service search starts with no link to the peer: the walk then holds the next
    // device back until that link drops or the timer fires.
    UINT8 wait_disc;
    tBT_UUID uuid;
    // RFCOMM channel found by a search for the caller's own UUID; 0 means none.
    UINT8 peer_scn;
    UINT8 sdp_search;
    UINT8 name_listening;
    tSDP_DISCOVERY_DB* p_di_db; /* the caller's, of a Device ID discovery */
} tBTA_DM_SEARCH_CB;

static tBTA_DM_SEARCH_CB bta_dm_search_cb;

static void bta_dm_discover_device(const BD_ADDR bd);
static void bta_dm_find_services(void);

/* at most n - 1 bytes of src and a NUL */
static void copy_str(char* dst, const char* src, size_t n) {
    // n must be at least 1, since n - 1 would wrap around for 0. With n = 5, "speaker" becomes
    // "spea" and the NUL.
    size_t l = strnlen(src, n - 1);
    memcpy(dst, src, l);
    dst[l] = 0;
}

static void post(void* p) {
    bta_sys_sendmsg(p);
}

// The zero fill is relied on: it ends a name copied by post_name, and gives defaults for
// parameters or a UUID the caller left out.
static void* new_msg(UINT16 len, UINT16 event) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf(len);
    if (p == NULL) return NULL;
    memset(p, 0, len);
    p->event = event;
    return p;
}

// Calls the application directly, so whatever it writes into *p is visible when this returns.
static void notify(UINT8 event, tBTA_DM_SEARCH* p) {
    if (bta_dm_search_cb.p_search_cback) bta_dm_search_cb.p_search_cback(event, p);
}

static void post_search_cmpl(void) {
    BT_HDR* p = (BT_HDR*)new_msg(sizeof(BT_HDR), BTA_DM_SEARCH_CMPL_EVT);
    if (p == NULL) return;
    // Any value other than BTA_DM_DI_SEARCH_CMPL makes bta_dm_search_cmpl report an ordinary
    // completion.
    p->layer_specific = 0x0202;
    post(p);
}

/* ---- the core's callbacks (stack task) ---- */

static void bta_dm_inq_results_cb(tBTM_INQ_RESULTS* p_inq, UINT8* p_eir) {
    (void)p_eir;
    tBTA_DM_SEARCH r;
    memset(&r, 0, sizeof r);
    memcpy(r.inq_res.bd_addr, p_inq->remote_bd_addr, BD_ADDR_LEN);
    memcpy(r.inq_res.dev_class, p_inq->dev_class, DEV_CLASS_LEN);
    // Bit 13 of the class of device marks limited discoverable mode. dev_class[1] holds bits 8 to
    // 15, so the bit shows up there as 0x20.
    r.inq_res.is_limited = (p_inq->dev_class[1] & 0x20) ? 1 : 0;
    r.inq_res.rssi = p_inq->rssi;
    tBTM_INQ_INFO* p_info = BTM_InqDbRead(p_inq->remote_bd_addr);
    r.inq_res.p_eir = p_info ? p_eir : NULL;
    notify(BTA_DM_INQ_RES_EVT, &r);
    // Must follow notify: the application may set remt_name_not_required in r during the callback.
    // The mark in the database later makes bta_dm_discover_device skip the name request for this
    // device.
    if (p_info && r.inq_res.remt_name_not_required) p_info->appl_knows_rem_name = TRUE;
}

// Posts a message instead of acting here, so the end of the inquiry is handled according to the
// machine's state. A NULL result counts as no responses.
static void bta_dm_inq_cmpl_cb(void* p_result) {
    tBTA_DM_INQUIRY_CMPL* p = (tBTA_DM_INQUIRY_CMPL*)new_msg(sizeof *p, BTA_DM_INQUIRY_CMPL_EVT);
    if (p == NULL) return;
    p->num = p_result ? ((tBTM_INQUIRY_CMPL*)p_result)->num_resp : 0;
    post(p);
}

// A NULL or empty name is still posted, because the event is what moves the machine past the name
// step.
static void post_name(const BD_ADDR bd, const UINT8* name, UINT16 len) {
    tBTA_DM_REM_NAME* p = (tBTA_DM_REM_NAME*)new_msg(sizeof *p, BTA_DM_REMT_NAME_EVT);
    if (p == NULL) return;
    memcpy(p->bd_addr, bd, BD_ADDR_LEN);
    // Leaves the last byte of bd_name untouched, so it stays the NUL from new_msg.
    if (len > BTA_DM_NAME_LEN - 1) len = BTA_DM_NAME_LEN - 1;
    if (name) memcpy(p->bd_name, name, len);
    post(p);
}

static void bta_dm_service_search_remname_cback(BD_ADDR bd, DEV_CLASS dc, UINT8* name);

static void stop_name_listening(void) {
    if (!bta_dm_search_cb.name_listening) return;
    BTM_SecDeleteRmtNameNotifyCallback(bta_dm_service_search_remname_cback);
    bta_dm_search_cb.name_listening = 0;
}

// End of the name step, reached from our own request or from the listener below. Failure leaves
// peer_name empty but still posts the event, so the device's services are searched all the same.
static void bta_dm_remname_cback(void* p_data) {
    tBTM_REMOTE_DEV_NAME* r = (tBTM_REMOTE_DEV_NAME*)p_data;
    bta_dm_search_cb.name_discover_done = 1;
    memset(bta_dm_search_cb.peer_name, 0, sizeof bta_dm_search_cb.peer_name);
    UINT16 len = 0;
    if (r && r->status == BTM_SUCCESS) {
        len = (UINT16)strnlen((const char*)r->remote_bd_name, BTM_MAX_REM_BD_NAME_LEN);
        if (len > BTA_DM_NAME_LEN - 1) len = BTA_DM_NAME_LEN - 1;
        memcpy(bta_dm_search_cb.peer_name, r->remote_bd_name, len);
    }
    stop_name_listening();
    post_name(bta_dm_search_cb.peer_bdaddr, r ? r->remote_bd_name : NULL, len);
}

/* another user's name request ended: ours may now start */
static void bta_dm_service_search_remname_cback(BD_ADDR bd, DEV_CLASS dc, UINT8* name) {
    (void)dc;
    // The request that just ended was for our peer, so its name is used and no second request is
    // made.
    if (memcmp(bd, bta_dm_search_cb.peer_bdaddr, BD_ADDR_LEN) == 0) {
        tBTM_REMOTE_DEV_NAME r;
        // The zeroed status reads as BTM_SUCCESS, so the copied name is accepted; a NULL name ends
        // up as an empty one.
        memset(&r, 0, sizeof r);
        if (name) copy_str((char*)r.remote_bd_name, (const char*)name, BTM_MAX_REM_BD_NAME_LEN + 1);
        bta_dm_remname_cback(&r);
        return;
    }
    UINT8 st = BTM_ReadRemoteDeviceName(bta_dm_search_cb.peer_bdaddr, bta_dm_remname_cback);
    // Someone else got in first. The listener stays registered and tries again when that request
    // ends.
    if (st == BTM_BUSY) return;
    // The request can't be made at all, so an empty name is delivered; without it the machine
    // would keep waiting for a name event.
    if (st != BTM_CMD_STARTED) {
        tBTM_REMOTE_DEV_NAME r;
        memset(&r, 0, sizeof r);
        bta_dm_remname_cback(&r);
    }
}

// The result goes through the message queue, so it is judged by the state at that time: used in an
// active state, or just cleaned up after a cancel.
static void bta_dm_sdp_callback(UINT16 result) {
    tBTA_DM_SDP_RESULT* p = (tBTA_DM_SDP_RESULT*)new_msg(sizeof *p, BTA_DM_SDP_RESULT_EVT);
    if (p == NULL) return;
    p->sdp_result = result;
    post(p);
}

static void bta_dm_search_timer_cback(TIMER_LIST_ENT* p_tle, UINT32 unused);

/* ---- actions ---- */

static void bta_dm_search_start(tBTA_DM_API_SEARCH* m) {
    // Empties the inquiry database so that the walk after the inquiry visits devices from this
    // search and not from an earlier one.
    BTM_ClearInqDb(NULL);
    bta_dm_search_cb.p_search_cback = m->p_cback;
    bta_dm_search_cb.services = m->services;
    tBTM_INQ_PARMS parms;
    memset(&parms, 0, sizeof parms);
    parms.mode = m->inq_params.mode;
    parms.duration = m->inq_params.duration;
    parms.max_resps = m->inq_params.max_resps;
    parms.report_dup = m->inq_params.report_dup;
    parms.filter_cond_type = m->inq_params.filter_type;
    memcpy(parms.filter_cond, m->inq_params.filter_cond, sizeof parms.filter_cond);
    UINT8 st = BTM_StartInquiry(&parms, bta_dm_inq_results_cb, bta_dm_inq_cmpl_cb);
    APPL_TRACE_EVENT("bta_dm_search_start status=%d", st);
    // An inquiry that didn't start is reported as one with 0 responses, so the caller still gets
    // its completion events and the machine returns to idle.
    if (st != BTM_CMD_STARTED) bta_dm_inq_cmpl_cb(NULL);
}

// An active inquiry is stopped and reported at once, and the posted completion takes the machine
// out of CANCELLING. For a names-only search the name request is cancelled. With services asked
// for, nothing is stopped here: the machine leaves CANCELLING when the running step delivers its
// event.
static void bta_dm_search_cancel(void) {
    if (BTM_IsInquiryActive()) {
        BTM_CancelInquiry();
        notify(BTA_DM_SEARCH_CANCEL_CMPL_EVT, NULL);
        post_search_cmpl();
    } else if (!bta_dm_search_cb.services) {
        BTM_CancelRemoteDeviceName();
    }
}

static void bta_dm_discover(tBTA_DM_API_DISCOVER* m) {
    bta_dm_search_cb.p_search_cback = m->p_cback;
    bta_dm_search_cb.services = m->services;
    bta_dm_search_cb.services_to_search = m->services;
    bta_dm_search_cb.sdp_search = m->sdp_search;
    bta_dm_search_cb.uuid = m->uuid;
    bta_dm_search_cb.name_discover_done = 0;
    // The entry, if there is one, can spare the name request and some of the SDP searches.
    bta_dm_search_cb.p_btm_inq_info = BTM_InqDbRead(m->bd_addr);
    bta_dm_discover_device(m->bd_addr);
}

// Moves the walk to the next device, or ends the whole search when the database has no more
// entries.
static void next_inquiry_entry(void) {
    bta_dm_search_cb.p_btm_inq_info = BTM_InqDbNext(bta_dm_search_cb.p_btm_inq_info);
    if (bta_dm_search_cb.p_btm_inq_info) {
        bta_dm_discover_device(bta_dm_search_cb.p_btm_inq_info->results.remote_bd_addr);
    } else {
        bta_dm_search_cb.services = 0;
        post_search_cmpl();
    }
}

// The application hears that the inquiry is over before any name or service work begins; the walk
// then starts at the first entry.
static void bta_dm_inq_cmpl(tBTA_DM_INQUIRY_CMPL* m) {
    tBTA_DM_SEARCH r;
    memset(&r, 0, sizeof r);
    r.inq_cmpl.num_resps = m->num;
    notify(BTA_DM_INQ_CMPL_EVT, &r);
    bta_dm_search_cb.p_btm_inq_info = BTM_InqDbFirst();
    if (bta_dm_search_cb.p_btm_inq_info) {
        bta_dm_search_cb.name_discover_done = 0;
        bta_dm_discover_device(bta_dm_search_cb.p_btm_inq_info->results.remote_bd_addr);
    } else {
        bta_dm_search_cb.services = 0;
        post_search_cmpl();
    }
}

static void bta_dm_rmt_name(tBTA_DM_REM_NAME* m) {
    if (m->bd_name[0] && bta_dm_search_cb.p_btm_inq_info)
        bta_dm_search_cb.p_btm_inq_info->appl_knows_rem_name = TRUE;
    // Second pass for the same device: name_discover_done is now set, so this goes on to the
    // services or the result.
    bta_dm_discover_device(bta_dm_search_cb.peer_bdaddr);
}

static void bta_dm_disc_rmt_name(tBTA_DM_REM_NAME* m) {
    tBTM_INQ_INFO* p = BTM_InqDbRead(m->bd_addr);
    if (m->bd_name[0] && p) p->appl_knows_rem_name = TRUE;
    bta_dm_discover_device(m->bd_addr);
}

static const char* known_name(void) {
    if (bta_dm_search_cb.peer_name[0]) return bta_dm_search_cb.peer_name;
    const UINT8* n = BTM_SecReadDevName(bta_dm_search_cb.peer_bdaddr);
    return n ? (const char*)n : "";
}

// Takes ownership of p_raw: it is passed on in the message, or freed here when no message can be
// allocated.
static void post_discovery_result(UINT8 result, UINT8* p_raw, UINT32 raw_len) {
    tBTA_DM_DISC_RESULT* p = (tBTA_DM_DISC_RESULT*)new_msg(sizeof *p, BTA_DM_DISCOVERY_RESULT_EVT);
    if (p == NULL) {
        if (p_raw) GKI_freebuf(p_raw);
        return;
    }
    p->result.result = result;
    p->result.services = bta_dm_search_cb.services_found;
    memcpy(p->result.bd_addr, bta_dm_search_cb.peer_bdaddr, BD_ADDR_LEN);
    copy_str(p->result.bd_name, known_name(), BTA_DM_NAME_LEN);
    p->result.p_raw_data = p_raw;
    p->result.raw_data_size = raw_len;
    post(p);
}

// Runs up to twice per device. The first pass asks for the name and returns; the name event calls
// it again, and that pass searches services or posts the result. When the name is known or can't
// be requested, one pass does both.
static void bta_dm_discover_device(const BD_ADDR bd) {
    tBTA_DM_SEARCH_CB* cb = &bta_dm_search_cb;
    memcpy(cb->peer_bdaddr, bd, BD_ADDR_LEN);
    if (!cb->name_discover_done && !(cb->p_btm_inq_info && cb->p_btm_inq_info->appl_knows_rem_name)) {
        memset(cb->peer_name, 0, sizeof cb->peer_name);
        UINT8 st = BTM_ReadRemoteDeviceName(cb->peer_bdaddr, bta_dm_remname_cback);
        if (st == BTM_CMD_STARTED) return;
        if (st == BTM_BUSY) {
            // The notify callback is registered once, guarded by name_listening; it retries our
            // request when the other user's has ended.
            if (!cb->name_listening) BTM_SecAddRmtNameNotifyCallback(bta_dm_service_search_remname_cback);
            cb->name_listening = 1;
            return;
        }
        APPL_TRACE_WARNING("bta_dm_read_remote_device_name: BTM_ReadRemoteDeviceName returns 0x%02X", st);
        cb->name_discover_done = 1;
    }
    cb->name_discover_done = 0; /* the next device asks again */
    if (cb->services) {
        cb->services_found = 0;
        cb->service_index = 0;
        cb->services_to_search = cb->services;
        // The service list in the inquiry response can replace SDP searches, unless the caller
        // insisted on SDP or asked for a UUID of its own, which the id table doesn't hold.
        if (cb->p_btm_inq_info && cb->services != BTA_USER_SERVICE_MASK && !cb->sdp_search) {
            for (int i = 0; i < BTA_MAX_SERVICE_ID; i++) {
                // Example: with services 0x6, if the response lists bit 1's service and says
                // nothing certain about bit 2's, services_found becomes 0x2 and services_to_search
                // 0x4, leaving one SDP search.
                UINT32 bit = (UINT32)1 << i;
                if (!(cb->services_to_search & bit)) continue;
                UINT16 uuid = bta_service_id_to_uuid_lkup_tbl[i];
                UINT8 has = BTM_HasInquiryEirService(&cb->p_btm_inq_info->results, uuid);
                // 0x1200 is searched over SDP even when listed, because id_found also wants an
                // attribute from its record.
                if (has == 0 && uuid != 0x1200) { /* listed */
                    cb->services_found |= bit;
                    cb->services_to_search &= ~bit;
                } else if (has == 1) { /* a complete list without it */
                    cb->services_to_search &= ~bit;
                }
            }
            APPL_TRACE_DEBUG("BTA EIR search result, services_to_search=0x%08X, services_found=0x%08X",
                             cb->services_to_search, cb->services_found);
        }
        if (cb->services_to_search) {
            // If a link is already up, the search doesn't open one of its own, so there is no
            // disconnect to wait for afterwards.
            cb->wait_disc = BTM_IsAclConnectionUp(cb->peer_bdaddr) ? 0 : 1;
            cb->search_timer_running = 0;
            bta_dm_find_services();
            return;
        }
    }
    // Reached when no services were asked for, or when the inquiry response settled every one of
    // them.
    post_discovery_result(0, NULL, 0);
}

// Starts one SDP search and returns; bta_dm_sdp_result calls it again while bits remain.
// service_index keeps its place between calls. When no search is left or one can't start, the
// result is posted from here.
static void bta_dm_find_services(void) {
    tBTA_DM_SEARCH_CB* cb = &bta_dm_search_cb;
    while (cb->service_index <= BTA_MAX_SERVICE_ID) {
        UINT8 id = cb->service_index;
        if (!(cb->services_to_search & ((UINT32)1 << id))) {
            cb->service_index++;
            continue;
        }
        tSDP_DISCOVERY_DB* db = (tSDP_DISCOVERY_DB*)GKI_getbuf(BTA_DM_SDP_DB_SIZE);
        if (db == NULL) {
            APPL_TRACE_ERROR("#### Failed to allocate SDP DB buffer! ####");
            // Without a buffer this service is given up and the next one tried; clearing the bit
            // keeps bta_dm_sdp_result from waiting for it.
            cb->services_to_search &= ~((UINT32)1 << id);
            cb->service_index++;
            continue;
        }
        tSDP_UUID uuid;
        memset(&uuid, 0, sizeof uuid);
        uuid.len = LEN_UUID_16;
        // Asking for all services takes two searches at most. With nothing settled beforehand, id
        // 0 is searched first; the second call takes id 1, clears the remaining bits and leaves
        // service_index at 2.
        if (cb->services == BTA_ALL_SERVICE_MASK) {
            if (cb->services_to_search & 1) {
                uuid.uu.uuid16 = 0x1200;
                cb->services_to_search &= ~1u;
            } else {
                uuid.uu.uuid16 = 0x0100; /* every record: one search answers the rest */
                cb->services_to_search = 0;
            }
        } else if (id == BTA_MAX_SERVICE_ID) {
            memcpy(&uuid, &cb->uuid, sizeof uuid);
            cb->services_to_search &= ~((UINT32)1 << id);
        } else {
            uuid.uu.uuid16 = bta_service_id_to_uuid_lkup_tbl[id];
            cb->services_to_search &= ~((UINT32)1 << id);
        }
        APPL_TRACE_DEBUG("****************search UUID = %04x***********", uuid.uu.uuid16);
        SDP_InitDiscoveryDb(db, BTA_DM_SDP_DB_SIZE, 1, &uuid, 0, NULL);
        // The database must stay allocated until the SDP result event, so the control block keeps
        // it and free_sdp_db releases it.
        cb->p_sdp_db = db;
        if (SDP_ServiceSearchAttributeRequest(cb->peer_bdaddr, db, bta_dm_sdp_callback)) {
            cb->service_index++;
            return;
        }
        // No callback will come for a request that didn't start, so the buffer is freed here and
        // this device's search ends. Services found so far are still reported.
        GKI_freebuf(db);
        cb->p_sdp_db = NULL;
        cb->service_index = BTA_MAX_SERVICE_ID + 2;
        break;
    }
    post_discovery_result(0, NULL, 0);
}

// Tells whether the finished search found service id. Apart from 0x1200, a full database counts as
// found, since matching records may not have fitted.
static BOOLEAN id_found(UINT8 id, UINT16 result) {
    tSDP_DISCOVERY_DB* db = bta_dm_search_cb.p_sdp_db;
    if (id == BTA_MAX_SERVICE_ID) {
        if (bta_dm_search_cb.uuid.len != LEN_UUID_16) return result == SDP_DB_FULL;
        tSDP_DISC_REC* rec = SDP_FindServiceInDb(db, bta_dm_search_cb.uuid.uu.uuid16, NULL);
        tSDP_PROTOCOL_ELEM pe;
        // The first RFCOMM parameter is the server channel; it is kept for bta_dm_sdp_result to
        // hand to the caller.
        if (rec && SDP_FindProtocolListElemInRec(rec, UUID_PROTOCOL_RFCOMM, &pe) && pe.num_params)
            bta_dm_search_cb.peer_scn = (UINT8)pe.params[0];
        return rec != NULL || result == SDP_DB_FULL;
    }
    UINT16 uuid = bta_service_id_to_uuid_lkup_tbl[id];
    tSDP_DISC_REC* rec = SDP_FindServiceInDb(db, uuid, NULL);
    // The record alone isn't enough here: it must also carry attribute 0x8001, and a full database
    // doesn't count as a hit.
    if (uuid == 0x1200) return rec && SDP_FindAttributeInRec(rec, 0x8001);
    return rec != NULL || result == SDP_DB_FULL;
}

static void free_sdp_db(void) {
    if (bta_dm_search_cb.p_sdp_db) GKI_freebuf(bta_dm_search_cb.p_sdp_db);
    bta_dm_search_cb.p_sdp_db = NULL;
}

static void bta_dm_sdp_result(tBTA_DM_SDP_RESULT* m) {
    tBTA_DM_SEARCH_CB* cb = &bta_dm_search_cb;
    UINT16 r = m->sdp_result;
    // No matching record and a full database are answers too, so the remaining services are still
    // searched; any other result ends the work on this device.
    if (cb->p_sdp_db && (r == SDP_SUCCESS || r == SDP_NO_RECS_MATCH || r == SDP_DB_FULL)) {
        // bta_dm_find_services moved the index past the service it searched, hence the - 1.
        UINT8 id = (UINT8)(cb->service_index - 1);
        // This was the search that answers all the remaining ids, so each one from id up is looked
        // up in the same database. BTA_MAX_SERVICE_ID itself is left out, having no table entry.
        if (cb->services == BTA_ALL_SERVICE_MASK && cb->services_to_search == 0) {
            for (UINT8 i = id; i <= BTA_MAX_SERVICE_ID; i++)
                if (i < BTA_MAX_SERVICE_ID && id_found(i, r)) cb->services_found |= (UINT32)1 << i;
            /* bit 0 was searched alone before the rest */
        } else if (id <= BTA_MAX_SERVICE_ID && id_found(id, r)) {
            cb->services_found |= (UINT32)1 << id;
        }
        APPL_TRACE_DEBUG("bta_dm_sdp_result services_found = %04x", cb->services_found);
        if (cb->services_to_search) {
            // Must come before the next search, which overwrites p_sdp_db with a new buffer.
            free_sdp_db();
            bta_dm_find_services();
            return;
        }
        UINT8 result = 0;
        if (cb->peer_scn) {
            // 0 means success and 1 failure, so the channel is moved up by 3 to stay clear of
            // them: channel 5 is reported as 8, and the receiver subtracts 3.
            result = (UINT8)(cb->peer_scn + 3);
            APPL_TRACE_DEBUG(" Piggy back the SCN over result field  SCN=%d", cb->peer_scn);
            cb->peer_scn = 0;
        }
        free_sdp_db();
        stop_name_listening();
        post_discovery_result(result, NULL, 0);
        return;
    }
    // After these results the walk doesn't wait for a disconnect, so bta_dm_search_result goes
    // straight to the next device.
    if (r == 0xFFF1 || r == 0xFFF6 || r == 0xFFF7) cb->wait_disc = 0;
    free_sdp_db();
    stop_name_listening();
    // Failure is reported as result 1, together with any services found before it.
    post_discovery_result(1, NULL, 0);
}

static void bta_dm_search_cmpl(BT_HDR* m) {
    if (m->layer_specific != BTA_DM_DI_SEARCH_CMPL) {
        notify(BTA_DM_DISC_CMPL_EVT, NULL);
        return;
    }
    tBTA_DM_SEARCH r;
    memset(&r, 0, sizeof r);
    memcpy(r.di_disc.bd_addr, bta_dm_search_cb.peer_bdaddr, BD_ADDR_LEN);
    UINT16 result = m->offset;
    // Even a full database may hold usable records, so they are counted. The count is read from
    // the caller's database, which must still exist at this point.
    if (result == SDP_SUCCESS || result == SDP_DB_FULL)
        r.di_disc.num_record = SDP_GetNumDiRecords(bta_dm_search_cb.p_di_db);
    else
        r.di_disc.result = 1;
    bta_dm_search_cb.p_di_db = NULL;
    notify(BTA_DM_DI_DISC_CMPL_EVT, &r);
}

static void post_di_cmpl(UINT16 result) {
    BT_HDR* p = (BT_HDR*)new_msg(sizeof(BT_HDR), BTA_DM_SEARCH_CMPL_EVT);
    if (p == NULL) return;
    p->layer_specific = BTA_DM_DI_SEARCH_CMPL;
    p->offset = result;
    post(p);
}

static void bta_dm_di_disc_callback(UINT16 result) {
    post_di_cmpl(result);
}

static void bta_dm_di_disc(tBTA_DM_API_DI_DISC* m) {
    bta_dm_search_cb.p_search_cback = m->p_cback;
    memcpy(bta_dm_search_cb.peer_bdaddr, m->bd_addr, BD_ADDR_LEN);
    bta_dm_search_cb.p_di_db = m->p_db;
    // A NULL database is refused before SDP sees it. Both failures post a completion with result
    // 1, so the caller still gets its event and the machine goes idle.
    if (m->p_db == NULL ||
        SDP_DiDiscover(m->bd_addr, m->p_db, m->len, bta_dm_di_disc_callback) != SDP_SUCCESS)
        post_di_cmpl(1);
}

// With a callback set, p_raw_data goes to the application along with the result; with none, it is
// freed here.
static void report_disc_res(tBTA_DM_DISC_RESULT* m) {
    tBTA_DM_SEARCH r;
    memcpy(&r.disc_res, &m->result, sizeof r.disc_res);
    if (bta_dm_search_cb.p_search_cback)
        bta_dm_search_cb.p_search_cback(BTA_DM_DISC_RES_EVT, &r);
    else if (m->result.p_raw_data)
        GKI_freebuf(m->result.p_raw_data);
}

static void bta_dm_search_result(tBTA_DM_DISC_RESULT* m) {
    // When services were asked for, a device with none of them is passed over in silence. A
    // names-only search reports every device.
    if (bta_dm_search_cb.services == 0 || m->result.services) report_disc_res(m);
    // wait_disc is already clear if the link dropped before this event was handled. Otherwise the
    // timer limits the wait to BTA_DM_SEARCH_WAIT_MS.
    if (bta_dm_search_cb.wait_disc) {
        bta_dm_search_cb.search_timer.p_cback = bta_dm_search_timer_cback;
        bta_dm_search_cb.search_timer_running = 1;
        bta_sys_start_timer(&bta_dm_search_cb.search_timer, 0, BTA_DM_SEARCH_WAIT_MS);
        return;
    }
    next_inquiry_entry();
}

// There is no next device here, so the completion is posted right after the result, without
// waiting for the link to drop.
static void bta_dm_disc_result(tBTA_DM_DISC_RESULT* m) {
    report_disc_res(m);
    post_search_cmpl();
}

static void bta_dm_search_timer_cback(TIMER_LIST_ENT* p_tle, UINT32 unused) {
    (void)p_tle;
    (void)unused;
    // Both flags are cleared before moving on, so a late disconnect of the old peer can't advance
    // the walk a second time.
    bta_dm_search_cb.search_timer_running = 0;
    bta_dm_search_cb.wait_disc = 0;
    next_inquiry_entry();
}

/* the link the service search opened went down: the next device may follow */
void bta_dm_search_link_down(const BD_ADDR bd) {
    if (!bta_dm_search_cb.wait_disc || memcmp(bd, bta_dm_search_cb.peer_bdaddr, BD_ADDR_LEN) != 0) return;
    bta_dm_search_cb.wait_disc = 0;
    // With no timer running, the result hasn't been handled yet. Clearing wait_disc is enough:
    // bta_dm_search_result will then go on without waiting.
    if (!bta_dm_search_cb.search_timer_running) return;
    bta_sys_stop_timer(&bta_dm_search_cb.search_timer);
    bta_dm_search_cb.search_timer_running = 0;
    next_inquiry_entry();
}

// There is one slot, and a newer request replaces the one held. The message is copied because
// bta_sys frees the original once the handler returns TRUE; if no buffer can be had, the request
// is dropped.
static void queue_msg(BT_HDR* m, UINT16 len) {
    if (bta_dm_search_cb.p_search_queue) GKI_freebuf(bta_dm_search_cb.p_search_queue);
    bta_dm_search_cb.p_search_queue = (tBTA_DM_QUEUED*)GKI_getbuf(sizeof(tBTA_DM_QUEUED));
    if (bta_dm_search_cb.p_search_queue) memcpy(bta_dm_search_cb.p_search_queue, m, len);
}

static void bta_dm_search_clear_queue(void) {
    if (bta_dm_search_cb.p_search_queue) GKI_freebuf(bta_dm_search_cb.p_search_queue);
    bta_dm_search_cb.p_search_queue = NULL;
}

static void bta_dm_search_cancel_cmpl(void) {
    if (bta_dm_search_cb.p_search_queue) {
        // The held buffer is itself a complete message, so it is posted as it is. Ownership goes
        // with it, which is why the pointer is cleared and not freed.
        post(bta_dm_search_cb.p_search_queue);
        bta_dm_search_cb.p_search_queue = NULL;
    }
}

static void bta_dm_search_cancel_notify(void) {
    notify(BTA_DM_SEARCH_CANCEL_CMPL_EVT, NULL);
}

static void bta_dm_search_cancel_transac_cmpl(void) {
    free_sdp_db();
    bta_dm_search_cancel_notify();
}

// Events that a state doesn't list are dropped. Returning TRUE has bta_sys free the message, so an
// action must copy whatever it wants to keep.
static BOOLEAN bta_dm_search_sm_execute(BT_HDR* m) {
    tBTA_DM_SEARCH_CB* cb = &bta_dm_search_cb;
    UINT16 e = m->event;
    switch (cb->state) {
        case BTA_DM_SEARCH_IDLE:
            if (e == BTA_DM_API_SEARCH_EVT) {
                cb->state = BTA_DM_SEARCH_ACTIVE;
                bta_dm_search_start((tBTA_DM_API_SEARCH*)m);
            } else if (e == BTA_DM_API_SEARCH_CANCEL_EVT) {
                bta_dm_search_cancel_notify();
            } else if (e == BTA_DM_API_DISCOVER_EVT) {
                cb->state = BTA_DM_DISCOVER_ACTIVE;
                bta_dm_discover((tBTA_DM_API_DISCOVER*)m);
            } else if (e == BTA_DM_SDP_RESULT_EVT) {
                // An SDP result that arrives in idle has no search to serve, but its database
                // still has to be released.
                free_sdp_db();
            } else if (e == BTA_DM_API_DI_DISCOVER_EVT) {
                cb->state = BTA_DM_SEARCH_ACTIVE;
                bta_dm_di_disc((tBTA_DM_API_DI_DISC*)m);
            }
            break;
        case BTA_DM_SEARCH_ACTIVE:
            switch (e) {
                case BTA_DM_API_SEARCH_CANCEL_EVT:
                    cb->state = BTA_DM_SEARCH_CANCELLING;
                    bta_dm_search_cancel();
                    break;
                case BTA_DM_INQUIRY_CMPL_EVT:
                    bta_dm_inq_cmpl((tBTA_DM_INQUIRY_CMPL*)m);
                    break;
                case BTA_DM_REMT_NAME_EVT:
                    bta_dm_rmt_name((tBTA_DM_REM_NAME*)m);
                    break;
                case BTA_DM_SDP_RESULT_EVT:
                    bta_dm_sdp_result((tBTA_DM_SDP_RESULT*)m);
                    break;
                case BTA_DM_SEARCH_CMPL_EVT:
                    cb->state = BTA_DM_SEARCH_IDLE;
                    bta_dm_search_cmpl(m);
                    break;
                case BTA_DM_DISCOVERY_RESULT_EVT:
                    bta_dm_search_result((tBTA_DM_DISC_RESULT*)m);
                    break;
            }
            break;
        case BTA_DM_SEARCH_CANCELLING:
            switch (e) {
                case BTA_DM_API_SEARCH_EVT:
                    queue_msg(m, sizeof(tBTA_DM_API_SEARCH));
                    break;
                case BTA_DM_API_DISCOVER_EVT:
                    queue_msg(m, sizeof(tBTA_DM_API_DISCOVER));
                    break;
                case BTA_DM_API_SEARCH_CANCEL_EVT:
                    // A second cancel also withdraws the request waiting in the queue, and is
                    // confirmed at once.
                    bta_dm_search_clear_queue();
                    bta_dm_search_cancel_notify();
                    break;
                case BTA_DM_REMT_NAME_EVT:
                case BTA_DM_SDP_RESULT_EVT:
                    cb->state = BTA_DM_SEARCH_IDLE;
                    // The cancel is confirmed before the held request is posted, while
                    // p_search_cback is still that of the cancelled search.
                    bta_dm_search_cancel_transac_cmpl();
                    bta_dm_search_cancel_cmpl();
                    break;
                case BTA_DM_INQUIRY_CMPL_EVT:
                case BTA_DM_SEARCH_CMPL_EVT:
                case BTA_DM_DISCOVERY_RESULT_EVT:
                    if (e == BTA_DM_DISCOVERY_RESULT_EVT) {
                        tBTA_DM_DISC_RESULT* r = (tBTA_DM_DISC_RESULT*)m;
                        if (r->result.p_raw_data) GKI_freebuf(r->result.p_raw_data);
                    }
                    cb->state = BTA_DM_SEARCH_IDLE;
                    bta_dm_search_cancel_cmpl();
                    break;
            }
            break;
        case BTA_DM_DISCOVER_ACTIVE:
            switch (e) {
                case BTA_DM_API_SEARCH_CANCEL_EVT:
                    // The cancel is confirmed, but the discovery isn't stopped: it runs on and
                    // still delivers its result and completion.
                    bta_dm_search_cancel_notify();
                    break;
                case BTA_DM_REMT_NAME_EVT:
                    bta_dm_disc_rmt_name((tBTA_DM_REM_NAME*)m);
                    break;
                case BTA_DM_SDP_RESULT_EVT:
                    bta_dm_sdp_result((tBTA_DM_SDP_RESULT*)m);
                    break;
                case BTA_DM_SEARCH_CMPL_EVT:
                    cb->state = BTA_DM_SEARCH_IDLE;
                    bta_dm_search_cmpl(m);
                    break;
                case BTA_DM_DISCOVERY_RESULT_EVT:
                    bta_dm_disc_result((tBTA_DM_DISC_RESULT*)m);
                    break;
            }
            break;
    }
    return TRUE;
}

static const tBTA_SYS_ID_REG bta_dm_search_reg = {bta_dm_search_sm_execute, NULL};

void bta_dm_search_init(void) {
    // The timer entry lies inside the control block, so it has to be stopped before the memset
    // wipes it.
    if (bta_dm_search_cb.search_timer_running) bta_sys_stop_timer(&bta_dm_search_cb.search_timer);
    bta_dm_search_clear_queue();
    memset(&bta_dm_search_cb, 0, sizeof bta_dm_search_cb);
    bta_sys_register(BTA_ID_DM_SEARCH, &bta_dm_search_reg);
}

/* ---- the callers' requests (any thread) ---- */

void BTA_DmSearch(const tBTA_DM_INQ* p_dm_inq, UINT32 services, tBTA_DM_SEARCH_CBACK* p_cback) {
    tBTA_DM_API_SEARCH* p = (tBTA_DM_API_SEARCH*)new_msg(sizeof *p, BTA_DM_API_SEARCH_EVT);
    if (p == NULL) return;
    // Without inquiry parameters, the zeros from new_msg are used.
    if (p_dm_inq) p->inq_params = *p_dm_inq;
    p->services = services;
    p->p_cback = p_cback;
    post(p);
}

void BTA_DmSearchCancel(void) {
    BT_HDR* p = (BT_HDR*)new_msg(sizeof(BT_HDR), BTA_DM_API_SEARCH_CANCEL_EVT);
    if (p) post(p);
}

static void discover(const BD_ADDR bd, UINT32 services, const tBT_UUID* p_uuid, tBTA_DM_SEARCH_CBACK* cb,
                     BOOLEAN sdp_search) {
    tBTA_DM_API_DISCOVER* p = (tBTA_DM_API_DISCOVER*)new_msg(sizeof *p, BTA_DM_API_DISCOVER_EVT);
    if (p == NULL) return;
    memcpy(p->bd_addr, bd, BD_ADDR_LEN);
    p->services = services;
    p->p_cback = cb;
    p->sdp_search = sdp_search;
    if (p_uuid) p->uuid = *p_uuid;
    post(p);
}

void BTA_DmDiscover(const BD_ADDR bd_addr, UINT32 services, tBTA_DM_SEARCH_CBACK* p_cback,
                    BOOLEAN sdp_search) {
    discover(bd_addr, services, NULL, p_cback, sdp_search);
}

void BTA_DmDiscoverUUID(const BD_ADDR bd_addr, const tBT_UUID* p_uuid, tBTA_DM_SEARCH_CBACK* p_cback,
                        BOOLEAN sdp_search) {
    // The user mask sends bta_dm_find_services to the caller's UUID and keeps the inquiry response
    // from being consulted.
    discover(bd_addr, BTA_USER_SERVICE_MASK, p_uuid, p_cback, sdp_search);
}

void BTA_DmDiDiscover(const BD_ADDR remote_device, void* p_db, UINT32 len, tBTA_DM_SEARCH_CBACK* p_cback) {
    tBTA_DM_API_DI_DISC* p = (tBTA_DM_API_DI_DISC*)new_msg(sizeof *p, BTA_DM_API_DI_DISCOVER_EVT);
    if (p == NULL) return;
    memcpy(p->bd_addr, remote_device, BD_ADDR_LEN);
    // The pointer is passed on without a copy: the caller's buffer must stay valid until
    // BTA_DM_DI_DISC_CMPL_EVT, as SDP fills it and the records are counted at the end.
    p->p_db = (tSDP_DISCOVERY_DB*)p_db;
    p->len = len;
    p->p_cback = p_cback;
    post(p);
}

UINT16 BTA_DmGetDiRecord(UINT8 get_record_index, void* p_device_info, void* p_db) {
    // Runs directly in the caller's thread, with no message posted, so call it once the discovery
    // that fills p_db has completed.
    return SDP_GetDiRecord(get_record_index, (tSDP_DI_GET_RECORD*)p_device_info, (tSDP_DISCOVERY_DB*)p_db);
}
