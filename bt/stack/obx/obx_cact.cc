/* Client actions, the processing of every response before the state machine sees it, and
 * the client's port events and timer. */
#include <string.h>

#include "btu.h"
#include "obx_int.h"
#include "port_api.h"

static UINT8* obx_data(BT_HDR* p_pkt) {
    return (UINT8*)(p_pkt + 1) + p_pkt->offset;
}

/* the API event a response is reported with, by the state the client is in */
static UINT8 obx_cl_api_evt(UINT8 state) {
    switch (state) {
        case OBX_CS_NOT_CONNECTED:
        case OBX_CS_DISCNT_REQ_SENT:
            return OBX_DISCONNECT_RSP_EVT;
        case OBX_CS_SESSION_REQ_SENT:
            return OBX_SESSION_RSP_EVT;
        case OBX_CS_CONNECT_REQ_SENT:
            return OBX_CONNECT_RSP_EVT;
        case OBX_CS_CONNECTED:
        case OBX_CS_ABORT_REQ_SENT:
            return OBX_ABORT_RSP_EVT;
        case OBX_CS_SETPATH_REQ_SENT:
            return OBX_SETPATH_RSP_EVT;
        case OBX_CS_ACTION_REQ_SENT:
            return OBX_ACTION_RSP_EVT;
        case OBX_CS_PUT_REQ_SENT:
        case OBX_CS_PUT_TRANSACTION:
        case OBX_CS_PUT_SRM:
            return OBX_PUT_RSP_EVT;
        case OBX_CS_GET_REQ_SENT:
        case OBX_CS_GET_TRANSACTION:
        case OBX_CS_GET_SRM:
            return OBX_GET_RSP_EVT;
        default:
            return 0;
    }
}

// Hands the result to the application, which then owns p_pkt; without a callback the packet is
// freed here. The parameters are copied and cleared before the call because the callback may start
// a new request on this block, and values left over would show up in its response.
static void obx_cl_deliver(tOBX_CL_CB* p_cb, UINT8 event, UINT8 rsp, BT_HDR* p_pkt) {
    tOBX_EVENT_DATA evt = p_cb->param;
    memset(&p_cb->param, 0, sizeof(p_cb->param));
    if (p_cb->p_cback)
        p_cb->p_cback(p_cb->ll_cb.handle, event, rsp, evt, p_pkt);
    else if (p_pkt)
        GKI_freebuf(p_pkt);
}

// Turns one received packet into control block fields and then raises the event stored in the
// packet's prefix. The state machine's actions read those fields, so the event has to come last. A
// callback may close the connection meanwhile, so callers compare the handle again before they
// touch the block.
void obx_cl_proc_pkt(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
    UINT8* pre = (UINT8*)(p_pkt + 1);
    UINT8* p = obx_data(p_pkt);
    p_cb->rsp_code = (UINT8)(pre[OBX_PREFIX_CODE] & ~OBX_FINAL);
    p_pkt->event = p_cb->state == OBX_CS_SESSION_REQ_SENT ? OBX_SESSION_RSP_EVT : OBX_PUT_RSP_EVT;
    if (p_cb->state == OBX_CS_CONNECT_REQ_SENT) {
        p_pkt->event = OBX_CONNECT_RSP_EVT;
        p_cb->param.conn.handle = p_cb->ll_cb.handle;
        // A CONNECT response has 7 fixed bytes with the MTU in the last two, high byte first: 0x04
        // 0x00 is 1024. A shorter packet or a zero gives 255, and 0xFFFF is cut to 49111.
        UINT16 mtu = p_pkt->len >= 7 ? (UINT16)((p[5] << 8) | p[6]) : 0;
        if (mtu == 0) mtu = OBX_MIN_MTU;
        if (mtu > OBX_MAX_MTU) mtu = OBX_MAX_MTU;
        p_cb->param.conn.mtu = mtu;
        memcpy(p_cb->param.conn.peer_addr, p_cb->peer_addr, BD_ADDR_LEN);
        p_cb->ll_cb.tx_mtu = mtu;
        UINT32 id;
        if (OBX_Read4ByteHdr(p_pkt, OBX_HI_CONN_ID, &id)) {
            p_cb->conn_id = id;
            OBX_TRACE_DEBUG("Connection ID: 0x%x", id);
        }
    }
    if (p_cb->sess_st == 1) {
        UINT8 ssn;
        if (OBX_Read1ByteHdr(p_pkt, OBX_HI_SESSION_SN, &ssn)) {
            p_cb->param.ssn = ssn;
            OBX_TRACE_DEBUG("ssn:%d", ssn);
        }
    }
    obx_disp(p_pkt, TRUE);
    // auth_state 1 means the server owes proof that it knows the password. p_auth then holds the
    // expected digest directly behind its buffer header. A missing header, a digest of another
    // length or different bytes all leave good FALSE; just the first digest item counts.
    if (p_cb->auth_state == 1 && p_cb->rsp_code == OBX_RSP_OK) {
        p_cb->auth_state = 0;
        tOBX_TLV_ITEM items[3];
        UINT8 num = 3;
        BOOLEAN good = FALSE;
        if (p_cb->p_auth && OBX_ReadTriplet(p_pkt, OBX_HI_AUTH_RSP, items, &num)) {
            for (UINT8 i = 0; i < num; i++) {
                if (items[i].tag != OBX_RSP_TAG_DIGEST) continue;
                good = items[i].len == OBX_DIGEST_SIZE &&
                       memcmp(items[i].p_data, (UINT8*)(p_cb->p_auth + 1), OBX_DIGEST_SIZE) == 0;
                break;
            }
        }
        if (!good) {
            OBX_TRACE_ERROR("Failed - server does not provide good digest");
            // State 2 makes obx_ca_discnt_req send a real DISCONNECT, as the server believes it is
            // connected. The replaced response code lets obx_ca_notify tell this case from a
            // normal OK.
            p_cb->auth_state = 2;
            p_cb->rsp_code = OBX_BAD_DIGEST_RSP;
        }
    }
    if (p_cb->p_auth) {
        GKI_freebuf(p_cb->p_auth);
        p_cb->p_auth = NULL;
    }
    p_cb->srmp = (UINT8)((p_cb->srmp & 0x01) | obx_read_srm(&p_cb->srm, TRUE, p_pkt));
    UINT8 sm = pre[OBX_PREFIX_SM_EVT];
    if (p_cb->rsp_code == OBX_BAD_DIGEST_RSP) sm = OBX_OK_CFM_CEVT;
    obx_csm_event(p_cb, sm, p_pkt);
}

// Handles the port event bits in a fixed order. A close ends the work; room to send comes before
// data, so a half-sent request gets its chance to finish before a response is handled. The steps
// may run the application's callback, hence the repeated handle checks: a changed handle means the
// block no longer belongs to this connection.
void obx_cl_proc_evt(void* p_data) {
    tOBX_PORT_EVT evt;
    memcpy(&evt, p_data, sizeof(evt));
    tOBX_TRANSPORT* p_tb = evt.p_tb;
    if (p_tb == NULL) return;
    tOBX_CL_CB* p_cb = obx_cl_get_cb(p_tb->handle);
    if (p_cb == NULL) {
        OBX_TRACE_ERROR("Could not find control block for handle: 0x%x", p_tb->handle);
        return;
    }
    tOBX_HANDLE handle = p_cb->ll_cb.handle;
    if (evt.code & OBX_RFC_EVT_CLOSED) {
        obx_csm_event(p_cb, OBX_PORT_CLOSE_CEVT, NULL);
        return;
    }
    if (evt.code & OBX_RFC_EVT_TXEMPTY) obx_csm_event(p_cb, OBX_TX_EMPTY_CEVT, NULL);
    if (p_cb->ll_cb.handle != handle) return;
    if (evt.code & OBX_RFC_EVT_DATA) {
        BT_HDR* p_pkt;
        while (p_cb->ll_cb.handle == handle &&
               (p_pkt = obx_read_data(&p_cb->ll_cb, obx_verify_response)) != NULL) {
            if (((UINT8*)(p_pkt + 1))[OBX_PREFIX_SM_EVT] == OBX_BAD_SM_EVT) {
                OBX_TRACE_WARNING("bad SM event");
                GKI_freebuf(p_pkt);
                continue;
            }
            // Straight processing is allowed just when nothing waits ahead and the application has
            // asked for the next part. Otherwise a new packet would overtake queued ones or reach
            // an application that is not ready.
            if (p_cb->ll_cb.rx_q_count == 0 && !(p_cb->srm & OBX_SRM_WAIT_UL))
                obx_cl_proc_pkt(p_cb, p_pkt);
            else
                obx_queue_rx(&p_cb->ll_cb, p_pkt);
        }
    }
    if (p_cb->ll_cb.handle != handle) return;
    if ((evt.code & OBX_RFC_EVT_FCS) == OBX_RFC_EVT_FCS) {
        OBX_TRACE_EVENT("cl flow control event - FCS SET ----");
        obx_csm_event(p_cb, OBX_FCS_SET_CEVT, NULL);
    }
}

// Rearms the timer first, so the timeout repeats until something stops it; a timeout_val of 0
// leaves it off. Handle and callback are saved before the state machine runs, since that may
// release the block, and the application still has to hear of the timeout.
void obx_cl_timeout(tGKI_TIMER_LIST_ENTRY* p_tle) {
    tOBX_CL_CB* p_cb = (tOBX_CL_CB*)p_tle->param;
    if (p_cb == NULL || p_cb->ll_cb.handle == 0) return;
    tOBX_HANDLE handle = p_cb->ll_cb.handle;
    tOBX_CLIENT_CBACK* p_cback = p_cb->p_cback;
    if (obx_cb.timeout_val)
        btu_start_timer(&p_cb->ll_cb.rsp_timer, BTU_TTYPE_OBX_CLIENT_TO, obx_cb.timeout_val);
    obx_csm_event(p_cb, OBX_TIMEOUT_CEVT, NULL);
    tOBX_EVENT_DATA evt;
    memset(&evt, 0, sizeof(evt));
    if (p_cback) p_cback(handle, OBX_TIMEOUT_EVT, 0, evt, NULL);
}

/* ---- actions ---- */

UINT8 obx_ca_snd_req(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
    p_cb->final = (obx_data(p_pkt)[0] & OBX_FINAL) != 0;
    if (p_cb->p_saved_req) GKI_freebuf(p_cb->p_saved_req);
    p_cb->p_saved_req = obx_dup_pkt(p_pkt);
    if (p_cb->ll_cb.p_txmsg) GKI_freebuf(p_cb->ll_cb.p_txmsg);
    p_cb->ll_cb.p_txmsg = p_pkt;
    obx_disp(p_pkt, FALSE);
    p_cb->srmp &= (UINT8)~0x01;
    if (p_cb->sess_st == 1) p_cb->ssn++;
    // TRUE means the whole packet went out, and 0 keeps the state the state machine chose.
    // Otherwise that state is parked in next_state while the client sits in PARTIAL_SENT, and
    // obx_ca_snd_part sends the rest.
    if (p_cb->ll_cb.p_send_fn && p_cb->ll_cb.p_send_fn(&p_cb->ll_cb)) return 0;
    p_cb->next_state = p_cb->state;
    return OBX_CS_PARTIAL_SENT;
}

// Under SRM the server does not answer each PUT packet. A CONTINUE made up here, with no packet,
// tells the application to supply the next part.
static void obx_local_continue(tOBX_CL_CB* p_cb) {
    p_cb->rsp_code = OBX_RSP_CONTINUE;
    memset(&p_cb->param, 0, sizeof(p_cb->param));
    obx_ca_notify(p_cb, NULL);
}

UINT8 obx_ca_snd_put_req(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
    UINT8 st = obx_ca_snd_req(p_cb, p_pkt);
    if (p_cb->srm & OBX_SRM_ENGAGE) {
        if (st == OBX_CS_PARTIAL_SENT) p_cb->next_state = OBX_CS_PUT_SRM;
    }
    return st;
}

// Enabled SRM is enough here: the client goes to GET_SRM without waiting for the first response,
// and obx_ca_srm_get_notify falls back to the ordinary GET state if SRM is not engaged. The
// request shows that the application wants data, so WAIT_UL is cleared.
UINT8 obx_ca_snd_get_req(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
    UINT8 st = obx_ca_snd_req(p_cb, p_pkt);
    if (p_cb->srm & OBX_SRM_ENABLE) {
        if (st == OBX_CS_PARTIAL_SENT)
            p_cb->next_state = OBX_CS_GET_SRM;
        else
            st = OBX_CS_GET_SRM;
        p_cb->srm &= (UINT8)~OBX_SRM_WAIT_UL;
        OBX_TRACE_DEBUG("obx_ca_snd_get_req srm:0x%x", p_cb->srm);
    }
    return st;
}

UINT8 obx_ca_srm_put_req(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
    // Read before sending, because obx_ca_snd_req takes the packet over.
    BOOLEAN final = (obx_data(p_pkt)[0] & OBX_FINAL) != 0;
    UINT8 st = obx_ca_snd_req(p_cb, p_pkt);
    // No local CONTINUE follows a final packet, which gets a real response, nor is one made while
    // the server has asked for a wait. After a partial send obx_ca_snd_part produces it later.
    if (st != OBX_CS_PARTIAL_SENT && !final && !(p_cb->srm & OBX_SRM_WAIT)) obx_local_continue(p_cb);
    return st;
}

// Nothing is sent for a GET under SRM: the request just says that the application is ready, so it
// is freed and one queued response is processed in its place. The sequence number still advances,
// as it does for a request that is sent.
UINT8 obx_ca_srm_get_req(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
    obx_start_timer(&p_cb->ll_cb);
    p_cb->srm &= (UINT8)~OBX_SRM_WAIT_UL;
    if (p_cb->sess_st == 1) p_cb->ssn++;
    GKI_freebuf(p_pkt);
    BT_HDR* p_next = (BT_HDR*)GKI_dequeue(&p_cb->ll_cb.rx_q);
    if (p_next) {
        p_cb->ll_cb.rx_q_count--;
        tOBX_HANDLE handle = p_cb->ll_cb.handle;
        obx_cl_proc_pkt(p_cb, p_next);
        if (p_cb->ll_cb.handle != handle) return 0;
    }
    obx_flow_control(&p_cb->ll_cb);
    return 0;
}

UINT8 obx_ca_srm_snd_req(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
    p_cb->srm &= (UINT8)~OBX_SRM_WAIT_UL;
    UINT8 st = obx_ca_snd_req(p_cb, p_pkt);
    BT_HDR* p_q = (BT_HDR*)GKI_dequeue(&p_cb->ll_cb.rx_q);
    if (p_q) {
        p_cb->ll_cb.rx_q_count--;
        GKI_freebuf(p_q);
    }
    return st;
}

UINT8 obx_ca_srm_put_notify(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
    OBX_TRACE_DEBUG("obx_ca_srm_put_notify srm: 0x%x, srmp: 0x%x", p_cb->srm, p_cb->srmp);
    return obx_ca_notify(p_cb, p_pkt);
}

UINT8 obx_ca_srm_get_notify(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
    p_cb->srm &= (UINT8)~OBX_SRM_WAIT;
    if (!(p_cb->srm & OBX_SRM_ENGAGE)) {
        UINT8 st = obx_ca_notify(p_cb, p_pkt);
        return st ? st : OBX_CS_GET_TRANSACTION;
    }
    if (p_cb->srm & OBX_SRM_WAIT_UL) {
        /* the application has not asked for the next part yet */
        GKI_enqueue_head(&p_cb->ll_cb.rx_q, p_pkt);
        // The packet went back to the head because it is older than those still queued; at the
        // tail it would change the order of the data.
        p_cb->ll_cb.rx_q_count++;
        return 0;
    }
    // Set before the callback runs: the application may ask for the next part from inside it,
    // which clears the flag, and setting it afterwards would undo that. One request thus releases
    // one part.
    p_cb->srm |= OBX_SRM_WAIT_UL;
    return obx_ca_notify(p_cb, p_pkt);
}

UINT8 obx_ca_fail_rsp(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
    p_cb->srm &= OBX_SRM_ENABLE;
    if (p_cb->rsp_code == OBX_RSP_UNAUTHORIZED && OBX_CheckHdr(p_pkt, OBX_HI_CHALLENGE)) {
        p_cb->api_evt = OBX_PASSWORD_EVT;
        if (p_cb->p_auth) GKI_freebuf(p_cb->p_auth);
        p_cb->p_auth = obx_dup_pkt(p_pkt);
        return OBX_CS_OP_UNAUTH;
    }
    p_cb->api_evt = obx_cl_api_evt(p_cb->state);
    return OBX_CS_CONNECTED;
}

// With a session active, the application hears of the session first, with the data for a resume,
// and of the connection second. The parameters are saved around the first callback because it may
// start work that overwrites them. If that callback closed the connection, the packet is freed
// here and the second report is skipped.
UINT8 obx_ca_connect_ok(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
    if (p_cb->sess_st == 1) {
        /* what a resume needs of this connection */
        UINT8* si = p_cb->sess_info;
        obx_put_u32(si + OBX_SI_CONN_ID, p_cb->conn_id);
        si[OBX_SI_MTU] = (UINT8)(p_cb->param.conn.mtu >> 8);
        si[OBX_SI_MTU + 1] = (UINT8)p_cb->param.conn.mtu;
        tOBX_EVENT_DATA keep = p_cb->param, evt;
        memset(&evt, 0, sizeof(evt));
        evt.sess.sess_op = OBX_SESS_OP_CREATE;
        evt.sess.sess_st = 1;
        evt.sess.p_sess_info = si;
        evt.sess.timeout = obx_get_u32(si + OBX_SI_TIMEOUT);
        evt.sess.ssn = evt.sess.nssn = keep.ssn;
        tOBX_HANDLE handle = p_cb->ll_cb.handle;
        if (p_cb->p_cback) p_cb->p_cback(handle, OBX_SESSION_RSP_EVT, p_cb->rsp_code, evt, NULL);
        if (p_cb->ll_cb.handle != handle) {
            if (p_pkt) GKI_freebuf(p_pkt);
            return 0;
        }
        p_cb->param = keep;
    }
    return obx_ca_notify(p_cb, p_pkt);
}

UINT8 obx_ca_connect_fail(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
    // A challenge keeps the link up so that the connect can be tried again with a password. For
    // other failures the application gets the response first and the disconnect follows, unless
    // its callback already closed the connection.
    if (p_cb->rsp_code == OBX_RSP_UNAUTHORIZED && OBX_CheckHdr(p_pkt, OBX_HI_CHALLENGE)) {
        p_cb->api_evt = OBX_PASSWORD_EVT;
        if (p_cb->p_auth) GKI_freebuf(p_cb->p_auth);
        p_cb->p_auth = obx_dup_pkt(p_pkt);
        return 0;
    }
    tOBX_HANDLE handle = p_cb->ll_cb.handle;
    obx_cl_deliver(p_cb, OBX_CONNECT_RSP_EVT, p_cb->rsp_code, p_pkt);
    if (p_cb->ll_cb.handle == handle && p_cb->state != OBX_CS_NULL)
        obx_csm_event(p_cb, OBX_DISCNT_REQ_SEVT, NULL);
    return 0;
}

UINT8 obx_ca_connect_error(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
    tOBX_CLIENT_CBACK* p_cback = p_cb->p_cback;
    tOBX_HANDLE handle = p_cb->ll_cb.handle;
    tOBX_EVENT_DATA evt = p_cb->param;
    UINT8 info[OBX_SESSION_INFO_SIZE];
    if (p_cb->sess_st == 1) {
        /* the state machine already moved to NOT_CONN: resume where the link dropped */
        UINT8 st = p_cb->prev_state == OBX_CS_PARTIAL_SENT ? p_cb->next_state : p_cb->prev_state;
        UINT8 srm = p_cb->srm;
        // With SRM engaged the state is saved as it is. Without it bit 0x80 is added, so a reader
        // has to mask with 0x7F to get the state, as obx_ca_abort does.
        if (srm & OBX_SRM_ENGAGE) {
            if (st == OBX_CS_GET_SRM) srm &= (UINT8)~OBX_SRM_WAIT_UL;
        } else {
            st |= 0x80; /* lost, not suspended: the resume may be one number off */
        }
        p_cb->sess_info[OBX_SI_STATE] = st;
        p_cb->sess_info[OBX_SI_SRM] = srm;
        OBX_TRACE_DEBUG("obx_ca_connect_error saved state:0x%x, srm:0x%x", st, srm);
        // The application gets a pointer to this local copy and must take what it needs before its
        // callback returns.
        memcpy(info, p_cb->sess_info, sizeof(info));
        memset(&evt, 0, sizeof(evt));
        evt.sess.ssn = evt.sess.nssn = p_cb->ssn;
        evt.sess.sess_op = OBX_SESS_OP_NONE;
        evt.sess.sess_st = 1;
        memcpy(evt.sess.peer_addr, p_cb->peer_addr, BD_ADDR_LEN);
        evt.sess.p_sess_info = info;
        evt.sess.timeout = OBX_SESS_TIMEOUT;
        p_cb->sess_st = 0;
        if (p_cback) p_cback(handle, OBX_SESSION_INFO_EVT, OBX_RSP_OK, evt, NULL);
        if (p_cb->ll_cb.handle != handle) {
            if (p_pkt) GKI_freebuf(p_pkt);
            return 0;
        }
        memset(&evt, 0, sizeof(evt));
    }
    // Freed before the close is reported, so the callback no longer finds this connection in
    // place; handle, callback and parameters were saved for that.
    obx_cl_free_cb(p_cb);
    if (p_cback)
        p_cback(handle, OBX_CLOSE_IND_EVT, 0, evt, p_pkt);
    else if (p_pkt)
        GKI_freebuf(p_pkt);
    return 0;
}

UINT8 obx_ca_close_port(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
    if (p_pkt) GKI_freebuf(p_pkt);
    if (p_cb->ll_cb.p_close_fn && p_cb->ll_cb.port_handle) p_cb->ll_cb.p_close_fn(p_cb->ll_cb.port_handle);
    return 0;
}

// A plain close of the port is enough unless auth_state is 2; then the server has accepted the
// connection and gets a DISCONNECT request. auth_state is reset either way, so a second call
// closes the port.
UINT8 obx_ca_discnt_req(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
    if (p_pkt) GKI_freebuf(p_pkt);
    if (p_cb->auth_state != 2) {
        obx_ca_close_port(p_cb, NULL);
        p_cb->auth_state = 0;
        return OBX_CS_NOT_CONNECTED;
    }
    p_cb->auth_state = 0;
    BT_HDR* p_req = OBX_HdrInit(p_cb->ll_cb.handle, OBX_CMD_POOL_SIZE);
    if (p_req == NULL) return OBX_CS_NOT_CONNECTED;
    UINT8* p = obx_data(p_req);
    p[0] = OBX_REQ_DISCONNECT | OBX_FINAL;
    // Opcode and two length bytes. The length is written by obx_adjust_packet_len after the
    // headers are in, and layer_specific, the room left, shrinks by the same 3.
    p_req->len = 3;
    p_req->layer_specific = (UINT16)(p_req->layer_specific - 3);
    if (p_cb->sess_st == 1) OBX_Add1ByteHdr(p_req, OBX_HI_SESSION_SN, p_cb->ssn);
    if (p_cb->conn_id != 0xFFFFFFFF) OBX_Add4ByteHdr(p_req, OBX_HI_CONN_ID, p_cb->conn_id);
    obx_adjust_packet_len(p_req);
    p_req->event = OBX_DISCONNECT_REQ_EVT;
    // obx_ca_snd_req parks the current state for a partial send, so the new state has to be in
    // place before the call.
    p_cb->state = OBX_CS_DISCNT_REQ_SENT;
    UINT8 st = obx_ca_snd_req(p_cb, p_req);
    return st ? st : OBX_CS_DISCNT_REQ_SENT;
}

UINT8 obx_ca_start_timer(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
    if (p_pkt) GKI_freebuf(p_pkt);
    obx_start_timer(&p_cb->ll_cb);
    return 0;
}

UINT8 obx_ca_abort(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
    OBX_TRACE_DEBUG("obx_ca_abort srm:0x%x srmp:0x%x", p_cb->srm, p_cb->srmp);
    // Bit 0 of srmp is cleared by the first request sent, so this holds just while nothing has
    // gone out since it was set. The mask removes the 0x80 added in obx_ca_connect_error.
    if ((p_cb->srmp & 0x01) && (p_cb->sess_info[OBX_SI_STATE] & 0x7F) != OBX_CS_CONNECTED) {
        /* resumed in the middle of an operation the server still has open */
        UINT8 st = obx_ca_snd_req(p_cb, p_pkt);
        return st ? st : OBX_CS_ABORT_REQ_SENT;
    }
    p_cb->srmp &= (UINT8)~0x01;
    if (p_pkt) GKI_freebuf(p_pkt);
    /* nothing to abort: answered here */
    p_cb->rsp_code = OBX_RSP_OK;
    obx_cl_deliver(p_cb, OBX_ABORT_RSP_EVT, OBX_RSP_OK, NULL);
    return 0;
}

UINT8 obx_ca_state(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
    if (p_pkt) GKI_freebuf(p_pkt);
    return p_cb->next_state;
}

UINT8 obx_ca_save_req(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
    if (p_cb->p_next_req) {
        OBX_TRACE_WARNING("free next req: 0x%x", (UINT32)(uintptr_t)p_cb->p_next_req);
        GKI_freebuf(p_cb->p_next_req);
    }
    p_cb->p_next_req = p_pkt;
    return 0;
}

UINT8 obx_ca_save_rsp(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
    GKI_enqueue(&p_cb->ll_cb.rx_q, p_pkt);
    // Must match the queue, because obx_cl_proc_evt decides by this count whether a packet may
    // skip it.
    p_cb->ll_cb.rx_q_count++;
    return 0;
}

// Sends the remainder of a packet, then catches up in order: leave PARTIAL_SENT, start the request
// that waited, handle one queued response. A callback may run on the way, so the handle is
// compared before going on.
UINT8 obx_ca_snd_part(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
    (void)p_pkt;
    OBX_TRACE_DEBUG("obx_ca_snd_part sess_st:%d", p_cb->sess_st);
    if (!p_cb->ll_cb.p_send_fn(&p_cb->ll_cb)) return 0;
    tOBX_HANDLE handle = p_cb->ll_cb.handle;
    obx_csm_event(p_cb, OBX_STATE_CEVT, NULL);
    if (p_cb->ll_cb.handle != handle) return 0;
    if (p_cb->p_next_req && p_cb->sess_st != 4) {
        BT_HDR* p_req = p_cb->p_next_req;
        p_cb->p_next_req = NULL;
        UINT8 ev = (UINT8)(p_req->event == OBX_ABORT_REQ_EVT     ? OBX_ABORT_REQ_SEVT
                           : p_req->event == OBX_ACTION_REQ_EVT  ? OBX_ACTION_REQ_SEVT
                           : p_req->event == OBX_SESSION_REQ_EVT ? OBX_SESSION_REQ_SEVT
                                                                 : OBX_DISCNT_REQ_SEVT);
        obx_csm_event(p_cb, ev, p_req);
        if (p_cb->ll_cb.handle != handle) return 0;
    }
    BT_HDR* p_q = (BT_HDR*)GKI_dequeue(&p_cb->ll_cb.rx_q);
    OBX_TRACE_DEBUG("obx_ca_snd_part state:%d, srm:0x%x", p_cb->state, p_cb->srm);
    if (p_q) {
        p_cb->ll_cb.rx_q_count--;
        obx_cl_proc_pkt(p_cb, p_q);
    } else if (p_cb->state == OBX_CS_PUT_SRM && !(p_cb->srm & OBX_SRM_WAIT) && !p_cb->final) {
        // Makes up for the CONTINUE that obx_ca_srm_put_req left out when the packet did not go
        // out whole.
        obx_local_continue(p_cb);
    }
    return 0;
}

UINT8 obx_ca_notify(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
    UINT8 state = p_cb->state;
    UINT8 rsp = p_cb->rsp_code;
    BOOLEAN cont = rsp == OBX_RSP_CONTINUE;
    OBX_TRACE_DEBUG("obx_ca_notify state: %s, prev_state: %s, rsp:0x%x, sess_st:%d, event:%d srm:0x%x",
                    obx_cl_get_state_name(state), obx_cl_get_state_name(p_cb->prev_state), rsp, p_cb->sess_st,
                    obx_cl_api_evt(state), p_cb->srm);
    UINT8 api = obx_cl_api_evt(state);
    tOBX_HANDLE handle = p_cb->ll_cb.handle;
    // The final bit of the request and the response code must agree. A CONTINUE to a final PUT, or
    // a closing code such as 0x20 to a PUT sent as 0x02, ends in NOT_CONNECTED. Locally made
    // CONTINUEs carry no packet and skip the check.
    if (p_pkt && ((cont && state == OBX_CS_PUT_TRANSACTION && p_cb->final) ||
                  (!cont && !p_cb->final && api != 0 && state != OBX_CS_CONNECT_REQ_SENT))) {
        OBX_TRACE_ERROR("final:%d on the request mismatch the responde code:0x%x", p_cb->final, rsp);
        p_cb->next_state = OBX_CS_NOT_CONNECTED;
        obx_csm_event(p_cb, OBX_STATE_CEVT, NULL);
        obx_cl_deliver(p_cb, api, rsp, p_pkt);
        if (p_cb->ll_cb.handle == handle) obx_csm_event(p_cb, OBX_TX_EMPTY_CEVT, NULL);
        return 0;
    }
    if (api == 0) return 0;
    switch (state) {
        case OBX_CS_NOT_CONNECTED:
            if (p_cb->sess_st == 1 && p_cb->prev_state == OBX_CS_DISCNT_REQ_SENT) {
                /* the session ends with the connection; the answer is told after */
                tOBX_HANDLE h = p_cb->ll_cb.handle;
                tOBX_EVENT_DATA keep = p_cb->param;
                obx_ca_close_sess_req(p_cb);
                if (p_cb->ll_cb.handle != h) {
                    if (p_pkt) GKI_freebuf(p_pkt);
                    return 0;
                }
                // Closing the session may overwrite these fields, so the disconnect's values are
                // put back for the later report.
                p_cb->param = keep;
                p_cb->rsp_code = rsp;
                p_cb->api_evt = api;
                return 0;
            }
            obx_cl_deliver(p_cb, api, rsp, p_pkt);
            if (p_cb->ll_cb.handle == handle) obx_csm_event(p_cb, OBX_TX_EMPTY_CEVT, NULL);
            return 0;
        case OBX_CS_CONNECT_REQ_SENT:
            if (rsp == OBX_BAD_DIGEST_RSP) {
                obx_cl_deliver(p_cb, api, rsp, p_pkt);
                if (p_cb->ll_cb.handle == handle) {
                    p_cb->auth_state = 2;
                    obx_csm_event(p_cb, OBX_DISCNT_REQ_SEVT, NULL);
                }
                return 0;
            }
            p_cb->api_evt = api;
            p_cb->ssn = p_cb->param.ssn;
            return OBX_CS_CONNECTED;
        case OBX_CS_ABORT_REQ_SENT:
            p_cb->srm &= OBX_SRM_ENABLE;
            OBX_TRACE_DEBUG("(ab) disengage srm:0x%x", p_cb->srm);
            p_cb->api_evt = api;
            p_cb->ssn = p_cb->param.ssn;
            return OBX_CS_CONNECTED;
        case OBX_CS_PUT_REQ_SENT:
        case OBX_CS_GET_REQ_SENT:
        case OBX_CS_PUT_TRANSACTION:
        case OBX_CS_GET_TRANSACTION:
        case OBX_CS_PUT_SRM:
        case OBX_CS_GET_SRM:
            if (!cont) {
                p_cb->srm &= OBX_SRM_ENABLE;
                OBX_TRACE_DEBUG("disengage srm:0x%x", p_cb->srm);
                p_cb->api_evt = api;
                p_cb->ssn = p_cb->param.ssn;
                return OBX_CS_CONNECTED;
            }
            if (p_cb->srm & OBX_SRM_ENGAGE) {
                UINT8 st = 0;
                if (state == OBX_CS_PUT_TRANSACTION) st = OBX_CS_PUT_SRM;
                if (state == OBX_CS_GET_TRANSACTION) st = OBX_CS_GET_SRM;
                // Under SRM a server stays quiet between PUT packets unless it asked for a wait,
                // so a CONTINUE that arrives here means the two sides disagree, and the link is
                // closed.
                if (state == OBX_CS_PUT_SRM && p_pkt && !(p_cb->srm & OBX_SRM_WAIT)) {
                    OBX_TRACE_ERROR("unexpected PUT response. disconnect now!!");
                    obx_ca_close_port(p_cb, p_pkt);
                    return 0;
                }
                // Just a real packet can change the wait flag; for a local CONTINUE srmp is left
                // over from an older response.
                if (p_pkt) p_cb->srm = (UINT8)((p_cb->srm & ~OBX_SRM_WAIT) | (p_cb->srmp & OBX_SRM_WAIT));
                if (st) {
                    // The state is changed by hand, since the callback may send the next packet
                    // before this action returns and that request needs the SRM state.
                    p_cb->prev_state = p_cb->state;
                    p_cb->state = st;
                }
                obx_cl_deliver(p_cb, api, rsp, p_pkt);
                return 0;
            }
            obx_cl_deliver(p_cb, api, rsp, p_pkt);
            return 0;
        default:
            // SETPATH and ACTION end up here: their first response ends the operation, whatever
            // its code.
            p_cb->api_evt = api;
            p_cb->ssn = p_cb->param.ssn;
            return OBX_CS_CONNECTED;
    }
}
