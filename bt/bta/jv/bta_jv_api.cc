/* The Java socket layer's API: posting functions fill a message for the stack task; the
 * synchronous ones answer on the caller's task. */
#include <string.h>

#include "bt_trace.h"
#include "btm_api.h"
#include "btm_int.h"
#include "bta_jv_int.h"
#include "gap_api.h"
#include "l2c_api.h"
#include "port_api.h"

// Lets any thread use the socket layer. Requests that change something are checked, packed into a
// pool buffer and posted, to be run by the handlers in the stack task; their results come later as
// events. Queries, and the L2CAP reads, run directly on the caller's thread against BTM, SDP, GAP
// or the shared bta_jv_cb. BTA_JvEnable has to come first, because it clears that block and
// registers the message handler. Many messages carry the caller's pointers and not copies, so such
// memory must outlive the call.
static const tBTA_SYS_ID_REG bta_jv_reg = {bta_jv_sm_execute, NULL};

// Turns an action index into an event by adding it to the first event, so the BTA_JV_ACT_ numbers
// must keep step with the event numbers. Zeroing the buffer gives unset fields a defined value,
// which handlers use: a num_uuid of 0 selects the browse search. Returns NULL when no buffer is
// free.
static tBTA_JV_MSG* bta_jv_msg(UINT8 action) {
    tBTA_JV_MSG* p = (tBTA_JV_MSG*)GKI_getbuf(sizeof(tBTA_JV_MSG));
    if (p != NULL) {
        memset(p, 0, sizeof(*p));
        p->hdr.event = (UINT16)(BTA_JV_API_ENABLE_EVT + action);
    }
    return p;
}

// Takes the NULL of a failed allocation and turns it into BTA_JV_FAILURE, which is why callers
// only guard the filling of fields. BTA_JV_SUCCESS means queued, not done. The buffer belongs to
// the stack task afterwards and must not be touched.
static tBTA_JV_STATUS bta_jv_post(tBTA_JV_MSG* p) {
    if (p == NULL) return BTA_JV_FAILURE;
    bta_sys_sendmsg(p);
    return BTA_JV_SUCCESS;
}

tBTA_JV_STATUS BTA_JvEnable(tBTA_JV_DM_CBACK* p_cback) {
    APPL_TRACE_API("BTA_JvEnable");
    // A second enable is refused while the module is registered; going on would wipe the control
    // block under open sockets and records.
    if (p_cback == NULL || bta_sys_is_register(BTA_ID_JV)) return BTA_JV_FAILURE;
    /* the buffer first: a module registered without its enable message could never be
     * enabled again */
    tBTA_JV_MSG* p = bta_jv_msg(BTA_JV_ACT_ENABLE);
    if (p == NULL) return BTA_JV_FAILURE;
    memset(&bta_jv_cb, 0, sizeof(bta_jv_cb));
    // Registration comes after the block is cleared and before the post, since the stack task
    // finds the handler through this id when the message arrives.
    bta_sys_register(BTA_ID_JV, &bta_jv_reg);
    p->p_cback = p_cback;
    return bta_jv_post(p);
}

void BTA_JvDisable(void) {
    APPL_TRACE_API("BTA_JvDisable");
    bta_sys_deregister(BTA_ID_JV);
    bta_jv_post(bta_jv_msg(BTA_JV_ACT_DISABLE));
}

BOOLEAN BTA_JvIsEnable(void) {
    return bta_sys_is_register(BTA_ID_JV);
}

tBTA_JV_STATUS BTA_JvSetDiscoverability(UINT16 disc_mode) {
    APPL_TRACE_API("BTA_JvSetDiscoverability");
    tBTA_JV_MSG* p = bta_jv_msg(BTA_JV_ACT_SET_DISCOVERABILITY);
    if (p) p->u16 = disc_mode;
    return bta_jv_post(p);
}

// Answered at once from BTM, without a message or an event.
UINT16 BTA_JvGetDiscoverability(void) {
    return BTM_ReadDiscoverability(NULL, NULL);
}

tBTA_JV_STATUS BTA_JvGetLocalDeviceAddr(void) {
    APPL_TRACE_API("BTA_JvGetLocalDeviceAddr");
    return bta_jv_post(bta_jv_msg(BTA_JV_ACT_GET_LOCAL_DEVICE_ADDR));
}

tBTA_JV_STATUS BTA_JvGetLocalDeviceName(void) {
    APPL_TRACE_API("BTA_JvGetLocalDeviceName");
    return bta_jv_post(bta_jv_msg(BTA_JV_ACT_GET_LOCAL_DEVICE_NAME));
}

tBTA_JV_STATUS BTA_JvGetRemoteDeviceName(const BD_ADDR bd_addr) {
    APPL_TRACE_API("BTA_JvGetRemoteDeviceName");
    tBTA_JV_MSG* p = bta_jv_msg(BTA_JV_ACT_GET_REMOTE_DEVICE_NAME);
    if (p) memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
    return bta_jv_post(p);
}

// Hands on BTM's own pointer; nothing is copied here.
UINT8* BTA_JvGetDeviceClass(void) {
    return BTM_ReadDeviceClass();
}

tBTA_JV_STATUS BTA_JvSetServiceClass(UINT32 service) {
    APPL_TRACE_API("BTA_JvSetServiceClass");
    tBTA_JV_MSG* p = bta_jv_msg(BTA_JV_ACT_SET_SERVICE_CLASS);
    if (p) p->u32 = service;
    return bta_jv_post(p);
}

tBTA_JV_STATUS BTA_JvSetEncryption(const BD_ADDR bd_addr) {
    APPL_TRACE_API("BTA_JvSetEncryption");
    tBTA_JV_MSG* p = bta_jv_msg(BTA_JV_ACT_SET_ENCRYPTION);
    if (p) memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
    return bta_jv_post(p);
}

// FALSE has two meanings: the flag is clear, or BTM has no security flags to give for this
// address.
static BOOLEAN bta_jv_sec_flag(const BD_ADDR bd_addr, UINT8 mask) {
    UINT8 flags = 0;
    if (!BTM_GetSecurityFlags(bd_addr, &flags)) return FALSE;
    return (flags & mask) != 0;
}

BOOLEAN BTA_JvIsAuthenticated(const BD_ADDR bd_addr) {
    return bta_jv_sec_flag(bd_addr, 0x02);
}
BOOLEAN BTA_JvIsTrusted(const BD_ADDR bd_addr) {
    return bta_jv_sec_flag(bd_addr, 0x02 | 0x10);
}
BOOLEAN BTA_JvIsAuthorized(const BD_ADDR bd_addr) {
    return bta_jv_sec_flag(bd_addr, 0x01);
}
BOOLEAN BTA_JvIsEncrypted(const BD_ADDR bd_addr) {
    return bta_jv_sec_flag(bd_addr, 0x04);
}

UINT8 BTA_JvGetSecurityMode(void) {
    return BTM_GetSecurityMode();
}

tBTA_JV_STATUS BTA_JvGetSCN(void) {
    APPL_TRACE_API("BTA_JvGetSCN");
    return bta_jv_post(bta_jv_msg(BTA_JV_ACT_GET_SCN));
}

// Success says only that the request was queued. The handler ignores a channel that BTA_JvGetSCN
// did not hand out, and no event tells the client.
tBTA_JV_STATUS BTA_JvFreeSCN(UINT8 scn) {
    APPL_TRACE_API("BTA_JvFreeSCN");
    tBTA_JV_MSG* p = bta_jv_msg(BTA_JV_ACT_FREE_SCN);
    if (p) p->scn = scn;
    return bta_jv_post(p);
}

UINT16 BTA_JvGetPSM(void) {
    return L2CA_AllocatePSM();
}

// Works in two ways over BTM's inquiry results. With a NULL address buffer it returns their
// number, capped at BTA_JV_MAX_INQ_RESULTS; otherwise it copies the address at index and returns
// 0. An empty list gives -1 in both, so a count is never 0.
INT32 BTA_JvGetPreknownDevice(UINT8* p_bd_addr, UINT32 index) {
    tBTM_INQ_INFO* p = BTM_InqFirstResult();
    if (p == NULL) return -1;
    if (p_bd_addr == NULL) {
        INT32 n = 0;
        while (p != NULL && n < BTA_JV_MAX_INQ_RESULTS) {
            n++;
            p = BTM_InqNextResult(p);
        }
        return n;
    }
    if (index >= BTA_JV_MAX_INQ_RESULTS) return -1;
    // Steps index times from the first result. With three results, index 2 takes two steps and
    // reaches the third, while index 3 runs off the list and returns -1.
    for (UINT32 i = 0; i < index && p != NULL; i++) p = BTM_InqNextResult(p);
    if (p == NULL) return -1;
    memcpy(p_bd_addr, p->results.remote_bd_addr, BD_ADDR_LEN);
    return 0;
}

tBTA_JV_STATUS BTA_JvStartDiscovery(const BD_ADDR bd_addr, UINT16 num_uuid, const tSDP_UUID* p_uuid_list,
                                    UINT16 num_attr, const UINT16* p_attr_list) {
    APPL_TRACE_API("BTA_JvStartDiscovery");
    /* the message holds at most 3 UUIDs and 15 attribute ids; more is refused */
    if (num_uuid > BTA_JV_MAX_UUIDS || num_attr > BTA_JV_MAX_ATTRS || (num_uuid && p_uuid_list == NULL) ||
        (num_attr && p_attr_list == NULL))
        return BTA_JV_FAILURE;
    tBTA_JV_MSG* p = bta_jv_msg(BTA_JV_ACT_START_DISCOVERY);
    if (p) {
        memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
        p->num_uuid = num_uuid;
        // UUIDs and attribute ids are copied into the message, so the caller's arrays are free for
        // reuse as soon as the call returns.
        for (UINT16 i = 0; i < num_uuid; i++) p->uuid_list[i] = p_uuid_list[i];
        p->num_attr = num_attr;
        for (UINT16 i = 0; i < num_attr; i++) p->attr_list[i] = p_attr_list[i];
    }
    return bta_jv_post(p);
}

tBTA_JV_STATUS BTA_JvCancelDiscovery(void) {
    APPL_TRACE_API("BTA_JvCancelDiscovery");
    return bta_jv_post(bta_jv_msg(BTA_JV_ACT_CANCEL_DISCOVERY));
}

tBTA_JV_STATUS BTA_JvGetServicesLength(BOOLEAN inc_hdr, UINT16* p_services_len) {
    APPL_TRACE_API("BTA_JvGetServicesLength");
    tBTA_JV_MSG* p = bta_jv_msg(BTA_JV_ACT_GET_SERVICES_LENGTH);
    if (p) {
        p->inc_hdr = inc_hdr;
        // Only the pointer travels. The array must stay valid until BTA_JV_SERVICES_LEN_EVT, as
        // the stack task fills it just before that event.
        p->p_services_len = p_services_len;
    }
    return bta_jv_post(p);
}

// Copies the raw service elements on the caller's thread and returns how many there are, or -1
// without records. Call it after a completed discovery and before the next one starts, since that
// reuses the same database. The usual order is to get the lengths first, allocate buffers to
// match, and then call this with the same inc_hdr, as the header bytes are part of the copy only
// when it is set.
INT32 BTA_JvGetServicesResult(BOOLEAN inc_hdr, UINT8** TLVs) {
    tSDP_DISCOVERY_DB* db = p_bta_jv_cfg->p_sdp_db;
    if (db->p_first_rec == NULL) return -1;
    const UINT8* p = db->raw_data;
    const UINT8* end = p ? p + (db->raw_used <= db->raw_size ? db->raw_used : db->raw_size) : NULL;
    INT32 n = 0;
    while (p && p < end) {
        UINT32 len;
        const UINT8* v = bta_jv_elem(p, end, &len);
        if (v == NULL) break;
        const UINT8* next = v + len;
        // A NULL entry skips the copy but the element is still counted. TLVs, when given, needs
        // one entry for each element.
        if (TLVs && TLVs[n]) {
            if (inc_hdr)
                memcpy(TLVs[n], p, (size_t)(next - p));
            else
                memcpy(TLVs[n], v, len);
        }
        n++;
        p = next;
    }
    return n;
}

tBTA_JV_STATUS BTA_JvServiceSelect(UINT16 uuid) {
    APPL_TRACE_API("BTA_JvServiceSelect");
    tBTA_JV_MSG* p = bta_jv_msg(BTA_JV_ACT_SERVICE_SELECT);
    if (p) p->u16 = uuid;
    return bta_jv_post(p);
}

// Valid after BTA_JV_SERVICE_SEL_EVT has reported a selection; -1 means nothing is selected, which
// is also the case once a new discovery has begun. A NULL TLV returns the length alone, so a
// caller can size its buffer first.
INT32 BTA_JvServiceResult(UINT8* TLV) {
    if (bta_jv_cb.p_sel_raw_data == NULL) return -1;
    /* the value of the selected element, as long as its value length says */
    const UINT8* raw = p_bta_jv_cfg->p_sdp_db->raw_data;
    const UINT8* end = raw + p_bta_jv_cfg->p_sdp_db->raw_used;
    UINT32 len;
    const UINT8* v = bta_jv_elem(bta_jv_cb.p_sel_raw_data, end, &len);
    if (v == NULL) return -1;
    if (TLV) memcpy(TLV, v, len);
    return (INT32)len;
}

tBTA_JV_STATUS BTA_JvCreateRecord(UINT16* attr_id, UINT8** attr_val, INT32* attr_size, INT32 array_len) {
    APPL_TRACE_API("BTA_JvCreateRecord");
    tBTA_JV_MSG* p = bta_jv_msg(BTA_JV_ACT_CREATE_RECORD);
    if (p) {
        // The three arrays and the values they point to are not copied. They must stay valid until
        // BTA_JV_CREATE_RECORD_EVT, since the stack task reads them.
        p->attr_ids = attr_id;
        p->attr_vals = attr_val;
        p->attr_sizes = attr_size;
        p->array_len = array_len;
    }
    return bta_jv_post(p);
}

tBTA_JV_STATUS BTA_JvUpdateRecord(UINT32 handle, UINT16* attr_id, UINT8** attr_val, INT32* attr_size,
                                  INT32 array_len) {
    APPL_TRACE_API("BTA_JvUpdateRecord");
    tBTA_JV_MSG* p = bta_jv_msg(BTA_JV_ACT_UPDATE_RECORD);
    if (p) {
        // handle is the id from the create event. As with creation, the arrays are read in the
        // stack task and must live until BTA_JV_UPDATE_RECORD_EVT.
        p->u32 = handle;
        p->attr_ids = attr_id;
        p->attr_vals = attr_val;
        p->attr_sizes = attr_size;
        p->array_len = array_len;
    }
    return bta_jv_post(p);
}

tBTA_JV_STATUS BTA_JvAddAttribute(UINT32 handle, UINT16 attr_id, UINT8* attr_val, INT32 attr_size) {
    APPL_TRACE_API("BTA_JvAddAttribute");
    tBTA_JV_MSG* p = bta_jv_msg(BTA_JV_ACT_ADD_ATTRIBUTE);
    if (p) {
        p->u32 = handle;
        p->u16 = attr_id;
        // The value is kept by pointer until BTA_JV_ADD_ATTR_EVT. It must hold exactly one data
        // element including its header, or the handler reports a failure.
        p->p_value = attr_val;
        p->value_size = attr_size;
    }
    return bta_jv_post(p);
}

tBTA_JV_STATUS BTA_JvDeleteAttribute(UINT32 handle, UINT16 attr_id) {
    APPL_TRACE_API("BTA_JvDeleteAttribute");
    tBTA_JV_MSG* p = bta_jv_msg(BTA_JV_ACT_DELETE_ATTRIBUTE);
    if (p) {
        p->u32 = handle;
        p->u16 = attr_id;
    }
    return bta_jv_post(p);
}

// No event answers this request, and the status tells only whether it was queued.
tBTA_JV_STATUS BTA_JvDeleteRecord(UINT32 handle) {
    APPL_TRACE_API("BTA_JvDeleteRecord");
    tBTA_JV_MSG* p = bta_jv_msg(BTA_JV_ACT_DELETE_RECORD);
    if (p) p->u32 = handle;
    return bta_jv_post(p);
}

// Reads on the caller's thread. The client's id is first translated to the SDP handle, and an
// unknown id gives -1.
INT32 BTA_JvReadRecord(UINT32 handle, UINT8* p_data, INT32* p_data_len) {
    UINT32 sdp = bta_jv_get_sdp_handle(handle);
    if (sdp == 0) return -1;
    return SDP_ReadRecord(sdp, p_data, p_data_len);
}

/* ---- L2CAP sockets ---- */

static BOOLEAN bta_jv_l2c_ok(UINT32 handle) {
    // An L2CAP handle is the index of its slot in l2c_sock, and the same number is passed to GAP.
    // A non-NULL callback marks the slot as in use; the range check must come first, as it guards
    // the array access.
    return handle < BTA_JV_MAX_L2C_CONN && bta_jv_cb.l2c_sock[handle].p_cback != NULL;
}

tBTA_JV_STATUS BTA_JvL2capConnect(UINT8 sec_mask, UINT8 role, UINT16 remote_psm, UINT16 rx_mtu,
                                  const BD_ADDR peer_bd_addr, tBTA_JV_L2CAP_CBACK* p_cback) {
    APPL_TRACE_API("BTA_JvL2capConnect");
    // A callback is required because bta_jv_l2c_ok takes a slot without one as closed.
    if (p_cback == NULL) return BTA_JV_FAILURE;
    tBTA_JV_MSG* p = bta_jv_msg(BTA_JV_ACT_L2CAP_CONNECT);
    if (p) {
        p->sec_mask = sec_mask;
        p->role = role;
        p->u16 = remote_psm;
        p->u16b = rx_mtu;
        memcpy(p->bd_addr, peer_bd_addr, BD_ADDR_LEN);
        p->p_l2c_cback = p_cback;
    }
    return bta_jv_post(p);
}

tBTA_JV_STATUS BTA_JvL2capClose(UINT32 handle) {
    APPL_TRACE_API("BTA_JvL2capClose");
    if (!bta_jv_l2c_ok(handle)) return BTA_JV_FAILURE;
    tBTA_JV_MSG* p = bta_jv_msg(BTA_JV_ACT_L2CAP_CLOSE);
    if (p) {
        p->u32 = handle;
        // The slot is resolved here, so the stack task receives the pointer as well as the handle.
        p->p_l2c = &bta_jv_cb.l2c_sock[handle];
    }
    return bta_jv_post(p);
}

tBTA_JV_STATUS BTA_JvL2capStartServer(UINT8 sec_mask, UINT8 role, UINT16 local_psm, UINT16 rx_mtu,
                                      tBTA_JV_L2CAP_CBACK* p_cback) {
    APPL_TRACE_API("BTA_JvL2capStartServer");
    if (p_cback == NULL) return BTA_JV_FAILURE;
    tBTA_JV_MSG* p = bta_jv_msg(BTA_JV_ACT_L2CAP_START_SERVER);
    if (p) {
        p->sec_mask = sec_mask;
        p->role = role;
        p->u16 = local_psm;
        p->u16b = rx_mtu;
        p->p_l2c_cback = p_cback;
    }
    return bta_jv_post(p);
}

tBTA_JV_STATUS BTA_JvL2capStopServer(UINT16 local_psm) {
    APPL_TRACE_API("BTA_JvL2capStopServer");
    tBTA_JV_MSG* p = bta_jv_msg(BTA_JV_ACT_L2CAP_STOP_SERVER);
    if (p) p->u16 = local_psm;
    return bta_jv_post(p);
}

// Shared by read and receive. It runs on the caller's thread and calls the socket's callback
// before returning, so the caller must be ready for that reentry. Once the handle is accepted the
// return value is BTA_JV_SUCCESS even if GAP fails; the real outcome is the status in the event.
static tBTA_JV_STATUS bta_jv_l2c_read(UINT32 handle, uintptr_t req_id, UINT8* p_data, UINT16 len,
                                      BOOLEAN discard_rest) {
    if (!bta_jv_l2c_ok(handle)) return BTA_JV_FAILURE;
    tBTA_JV_L2CAP_READ evt;
    memset(&evt, 0, sizeof(evt));
    evt.status = BTA_JV_FAILURE;
    evt.handle = handle;
    evt.req_id = req_id;
    evt.p_data = p_data;
    if (GAP_ConnReadData((UINT16)handle, p_data, len, &evt.len) == GAP_SUCCESS) {
        evt.status = BTA_JV_SUCCESS;
        if (discard_rest) {
            UINT32 left = 0;
            UINT16 got;
            // Reads on without a destination until the queue is empty. The length argument has 16
            // bits, so 70000 waiting bytes go as 65535 and then 4465. A read that yields 0 bytes
            // ends the loop, which would otherwise spin without progress.
            while (GAP_GetRxQueueCnt((UINT16)handle, &left) == GAP_SUCCESS && left > 0)
                if (GAP_ConnReadData((UINT16)handle, NULL, left > 0xFFFF ? 0xFFFF : (UINT16)left, &got) !=
                        GAP_SUCCESS ||
                    got == 0)
                    break;
        }
    }
    // The callback is fetched again after the reads and tested, in case the slot has lost it by
    // then.
    tBTA_JV_L2CAP_CBACK* cb = bta_jv_cb.l2c_sock[handle].p_cback;
    if (cb) cb(discard_rest ? BTA_JV_L2CAP_RECEIVE_EVT : BTA_JV_L2CAP_READ_EVT, (tBTA_JV*)&evt);
    return BTA_JV_SUCCESS;
}

tBTA_JV_STATUS BTA_JvL2capRead(UINT32 handle, uintptr_t req_id, UINT8* p_data, UINT16 len) {
    APPL_TRACE_API("BTA_JvL2capRead");
    return bta_jv_l2c_read(handle, req_id, p_data, len, FALSE);
}

// Differs from BTA_JvL2capRead in that bytes left in the queue beyond len are dropped, and in the
// event it raises.
tBTA_JV_STATUS BTA_JvL2capReceive(UINT32 handle, uintptr_t req_id, UINT8* p_data, UINT16 len) {
    APPL_TRACE_API("BTA_JvL2capReceive");
    return bta_jv_l2c_read(handle, req_id, p_data, len, TRUE);
}

tBTA_JV_STATUS BTA_JvL2capReady(UINT32 handle, UINT32* p_data_size) {
    APPL_TRACE_API("BTA_JvL2capReady: %u", (unsigned)handle);
    // A refused handle leaves *p_data_size untouched; after that check it is set to 0 before GAP
    // is asked.
    if (p_data_size == NULL || !bta_jv_l2c_ok(handle)) return BTA_JV_FAILURE;
    *p_data_size = 0;
    return GAP_GetRxQueueCnt((UINT16)handle, p_data_size) == 0 ? BTA_JV_SUCCESS : BTA_JV_FAILURE;
}

tBTA_JV_STATUS BTA_JvL2capWrite(UINT32 handle, uintptr_t req_id, UINT8* p_data, UINT16 len) {
    APPL_TRACE_API("BTA_JvL2capWrite");
    if (!bta_jv_l2c_ok(handle)) return BTA_JV_FAILURE;
    tBTA_JV_MSG* p = bta_jv_msg(BTA_JV_ACT_L2CAP_WRITE);
    if (p) {
        p->u32 = handle;
        p->req_id = req_id;
        p->p_l2c = &bta_jv_cb.l2c_sock[handle];
        // The data is not copied, so the buffer must stay unchanged until the stack task has
        // carried out the write.
        p->p_data = p_data;
        p->len = len;
    }
    return bta_jv_post(p);
}

/* ---- RFCOMM sockets ---- */

tBTA_JV_STATUS BTA_JvRfcommConnect(UINT8 sec_mask, UINT8 role, UINT8 remote_scn, const BD_ADDR peer_bd_addr,
                                   tBTA_JV_RFCOMM_CBACK* p_cback) {
    APPL_TRACE_API("BTA_JvRfcommConnect");
    if (p_cback == NULL) return BTA_JV_FAILURE;
    tBTA_JV_MSG* p = bta_jv_msg(BTA_JV_ACT_RFCOMM_CONNECT);
    if (p) {
        p->sec_mask = sec_mask;
        p->role = role;
        p->scn = remote_scn;
        memcpy(p->bd_addr, peer_bd_addr, BD_ADDR_LEN);
        p->p_rfc_cback = p_cback;
    }
    return bta_jv_post(p);
}

tBTA_JV_STATUS BTA_JvRfcommClose(UINT32 handle) {
    APPL_TRACE_API("BTA_JvRfcommClose");
    tBTA_JV_RFC_CB* cb;
    tBTA_JV_PCB* pcb;
    // The check also yields the socket's control block and port block, which travel in the message
    // for the handler.
    if (!bta_jv_rfc_handle_ok(handle, &cb, &pcb)) return BTA_JV_FAILURE;
    tBTA_JV_MSG* p = bta_jv_msg(BTA_JV_ACT_RFCOMM_CLOSE);
    if (p) {
        p->u32 = handle;
        p->p_rfc = cb;
        p->p_pcb = pcb;
    }
    return bta_jv_post(p);
}

tBTA_JV_STATUS BTA_JvRfcommStartServer(UINT8 sec_mask, UINT8 role, UINT8 local_scn, UINT8 max_session,
                                       tBTA_JV_RFCOMM_CBACK* p_cback) {
    APPL_TRACE_API("BTA_JvRfcommStartServer");
    if (p_cback == NULL) return BTA_JV_FAILURE;
    // Out-of-range session counts are adjusted rather than refused: 0 becomes 1, and anything
    // above the limit becomes the limit. The client is not told of the change; only the trace
    // shows it.
    if (max_session == 0) max_session = 1;
    if (max_session > BTA_JV_MAX_RFC_SR_SESSION) {
        APPL_TRACE_DEBUG("max_session is too big. use max (%d)", BTA_JV_MAX_RFC_SR_SESSION);
        max_session = BTA_JV_MAX_RFC_SR_SESSION;
    }
    tBTA_JV_MSG* p = bta_jv_msg(BTA_JV_ACT_RFCOMM_START_SERVER);
    if (p) {
        p->sec_mask = sec_mask;
        p->role = role;
        p->scn = local_scn;
        p->max_session = max_session;
        p->p_rfc_cback = p_cback;
    }
    return bta_jv_post(p);
}

tBTA_JV_STATUS BTA_JvRfcommStopServer(UINT8 local_scn) {
    APPL_TRACE_API("BTA_JvRfcommStopServer");
    tBTA_JV_MSG* p = bta_jv_msg(BTA_JV_ACT_RFCOMM_STOP_SERVER);
    if (p) p->scn = local_scn;
    return bta_jv_post(p);
}

// Unlike the L2CAP read, this one is posted. p_data must remain valid until the stack task has
// filled it.
tBTA_JV_STATUS BTA_JvRfcommRead(UINT32 handle, uintptr_t req_id, UINT8* p_data, UINT16 len) {
    APPL_TRACE_API("BTA_JvRfcommRead");
    tBTA_JV_RFC_CB* cb;
    tBTA_JV_PCB* pcb;
    if (!bta_jv_rfc_handle_ok(handle, &cb, &pcb)) return BTA_JV_FAILURE;
    tBTA_JV_MSG* p = bta_jv_msg(BTA_JV_ACT_RFCOMM_READ);
    if (p) {
        p->u32 = handle;
        p->req_id = req_id;
        p->p_data = p_data;
        p->len = len;
        p->p_rfc = cb;
        p->p_pcb = pcb;
    }
    return bta_jv_post(p);
}

tBTA_JV_STATUS BTA_JvRfcommReady(UINT32 handle, UINT32* p_data_size) {
    APPL_TRACE_API("BTA_JvRfcommReady");
    UINT16 size = 0;
    tBTA_JV_RFC_CB* cb;
    tBTA_JV_PCB* pcb;
    tBTA_JV_STATUS st = BTA_JV_FAILURE;
    // The port is asked only when the handle resolves. On either failure the size is forced to 0,
    // so a non-NULL p_data_size is written in each case; a NULL one is allowed.
    if (bta_jv_rfc_handle_ok(handle, &cb, &pcb) &&
        PORT_GetRxQueueCnt(pcb->port_handle, &size) == PORT_SUCCESS)
        st = BTA_JV_SUCCESS;
    else
        size = 0;
    if (p_data_size) *p_data_size = size;
    return st;
}

tBTA_JV_STATUS BTA_JvRfcommWrite(UINT32 handle, uintptr_t req_id, UINT8* p_data, UINT16 len) {
    tBTA_JV_RFC_CB* cb;
    tBTA_JV_PCB* pcb;
    // An RFCOMM handle packs two indexes, the low byte and the byte above it: 0x0203 is traced as
    // hi 3 and si 2.
    APPL_TRACE_API("handle:0x%x, hi:%d, si:%d", (unsigned)handle, (int)(handle & 0xFF),
                   (int)((handle >> 8) & 0xFF));
    if (!bta_jv_rfc_handle_ok(handle, &cb, &pcb)) return BTA_JV_FAILURE;
    tBTA_JV_MSG* p = bta_jv_msg(BTA_JV_ACT_RFCOMM_WRITE);
    if (p) {
        p->u32 = handle;
        p->req_id = req_id;
        // Only the pointer is queued, so the caller must keep the data in place after the call
        // returns.
        p->p_data = p_data;
        p->len = len;
        p->p_rfc = cb;
        p->p_pcb = pcb;
        APPL_TRACE_API("write ok");
    }
    return bta_jv_post(p);
}

UINT16 BTA_JvRfcommGetPortHdl(UINT32 handle) {
    tBTA_JV_RFC_CB* cb;
    tBTA_JV_PCB* pcb;
    // 0xFFFF marks a handle that does not resolve; callers must test for it before using the
    // result as a port handle.
    if (!bta_jv_rfc_handle_ok(handle, &cb, &pcb)) return 0xFFFF;
    return pcb->port_handle;
}
