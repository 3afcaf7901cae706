/* Server actions and the processing of every request before the state machine sees it. */
#include <string.h>

#include "btu.h"
#include "obx_int.h"
#include "port_api.h"

// Takes server requests from port event to answer. obx_sr_proc_evt reads whole packets, and
// obx_sr_proc_pkt checks sequence number and connection id, fills param and api_evt and calls
// obx_ssm_event. The obx_sa_ actions return the next state, or 0 when they name none, and clear
// api_evt when the application is not to hear of the event. Application answers leave through
// obx_sa_snd_rsp, which also closes the operation and counts the session's sequence number;
// packets the server builds itself use obx_sr_send_now. Sending hands the packet to the transport,
// so it must not be touched afterwards.
UINT8 obx_sa_snd_rsp(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt);

static const BD_ADDR obx_any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

static UINT8* obx_data(BT_HDR* p_pkt) {
    return (UINT8*)(p_pkt + 1) + p_pkt->offset;
}

BT_HDR* obx_sr_prepend_msg(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt, const UINT8* p_data, UINT16 data_len) {
    (void)p_scb;
    return obx_prepend(p_pkt, p_data, data_len);
}

// Builds a bare response that the application never sees: the code with the final bit, plus the
// connection id if the session has one. Returns NULL when there is no buffer.
BT_HDR* obx_build_dummy_rsp(tOBX_SR_SESS_CB* p_scb, UINT8 rsp_code) {
    BT_HDR* p_pkt = OBX_HdrInit(p_scb->ll_cb.handle, 660);
    if (p_pkt == NULL) return NULL;
    UINT8* p = obx_data(p_pkt);
    p[0] = (UINT8)(rsp_code | OBX_FINAL);
    p_pkt->len = 3;
    // Length and remaining room move together, so the header added next lands behind the
    // three-byte head and its room check stays right.
    p_pkt->layer_specific = (UINT16)(p_pkt->layer_specific - 3);
    if (p_scb->conn_id) OBX_Add4ByteHdr(p_pkt, OBX_HI_CONN_ID, p_scb->conn_id);
    // The length field can be written only after the last header is in.
    obx_adjust_packet_len(p_pkt);
    p_pkt->event = OBX_PUT_RSP_EVT;
    return p_pkt;
}

// Updates the single response mode bits from one packet and returns OBX_SRM_WAIT if the peer asks
// to wait. A server notes the peer's request; a client turns the mode on only if it had asked for
// it before. Zero bits mean the mode is not enabled, and its headers are then ignored.
UINT8 obx_read_srm(UINT8* p_srm, BOOLEAN is_client, BT_HDR* p_pkt) {
    if (*p_srm == 0) return 0;
    UINT8 old = *p_srm;
    *p_srm &= (UINT8)~OBX_SRM_REQING;
    BOOLEAN applied = FALSE;
    UINT8 v;
    if (OBX_Read1ByteHdr(p_pkt, OBX_HI_SRM, &v) && v == 1) {
        if (!is_client) {
            *p_srm |= OBX_SRM_REQING;
            applied = TRUE;
        } else if (old & OBX_SRM_REQING) {
            *p_srm |= OBX_SRM_ENGAGE;
            applied = TRUE;
        }
    }
    OBX_TRACE_DEBUG("SRM :0x%x srm:0x%x old_srm:0x%x", v, *p_srm, old);
    // The parameter header counts only beside an accepted SRM header or directly after a packet
    // whose parameter counted. If packet 1 has both, packet 2 may carry the parameter alone; once
    // a packet comes without it, a later one is ignored.
    BOOLEAN allowed = applied || (old & OBX_SRM_PARAM_AL);
    if (allowed && OBX_Read1ByteHdr(p_pkt, OBX_HI_SRM_PARAM, &v) && v == 1) {
        *p_srm |= OBX_SRM_PARAM_AL;
        OBX_TRACE_DEBUG("SRM_PARAM :0x%x srm:0x%x allowed:%d clear:%d", v, *p_srm, allowed, 0);
        return OBX_SRM_WAIT;
    }
    *p_srm &= (UINT8)~OBX_SRM_PARAM_AL;
    return 0;
}

// Tells whether a request may leave out the connection id: the next part of a running Put or Get,
// or an Abort in whatever state.
static BOOLEAN obx_is_get_or_put_cont(tOBX_SR_SESS_CB* p_scb, UINT8 req_code) {
    switch (req_code & ~OBX_FINAL) {
        case OBX_REQ_PUT:
            return p_scb->state == OBX_SS_PUT_TRANSACTION || p_scb->state == OBX_SS_PUT_SRM;
        case OBX_REQ_GET:
            return p_scb->state == OBX_SS_GET_TRANSACTION || p_scb->state == OBX_SS_GET_SRM;
        case OBX_REQ_ABORT:
            return TRUE;
        default:
            return FALSE;
    }
}

void obx_sr_proc_pkt(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    UINT8* pre = (UINT8*)(p_pkt + 1);
    UINT8* p = obx_data(p_pkt);
    // Code and event were left in the prefix by the verify function when the first byte was read.
    UINT8 req_code = pre[OBX_PREFIX_CODE];
    UINT8 sm_evt = pre[OBX_PREFIX_SM_EVT];
    BOOLEAN final = (req_code & OBX_FINAL) != 0;
    // Nothing from the previous request may show through in the data given to the application.
    memset(&p_scb->param, 0, sizeof(p_scb->param));
    p_scb->api_evt = (UINT8)p_pkt->event;
    p_scb->param.req.final = final;
    UINT32 conn_id = 0;
    BOOLEAN has_id = OBX_Read4ByteHdr(p_pkt, OBX_HI_CONN_ID, &conn_id);
    UINT8 ssn = 0;
    BOOLEAN has_ssn = OBX_Read1ByteHdr(p_pkt, OBX_HI_SESSION_SN, &ssn);
    OBX_TRACE_DEBUG("obx_sr_proc_pkt 0x%x srm:0x%x sess_st:%d req_code:0x%x, sm_evt:%d ssn:%d",
                    p_scb->ll_cb.handle, p_scb->srm, p_scb->sess_st, req_code, sm_evt, ssn);
    // A Put in single response mode was refused, but the peer may have sent more parts before it
    // saw the answer. Those are swallowed here.
    if (p_scb->srm & OBX_SRM_ABORT) {
        UINT8 nb = 0;
        UINT8 nh = OBX_ReadNumHdrs(p_pkt, &nb);
        // Counts headers other than body, connection id and sequence number. With four headers,
        // one of them a body beside id and number, one is left, so the packet is not taken for a
        // plain continuation.
        UINT8 left = (UINT8)(nh - nb - (has_id ? 1 : 0) - (has_ssn ? 1 : 0));
        OBX_TRACE_DEBUG("num_hdrs:%d num_body:%d num_id:%d num_ssn:%d", nh, nb, has_id, has_ssn);
        if ((req_code & ~OBX_FINAL) == OBX_REQ_PUT && left == 0) {
            // A swallowed packet still uses up its sequence number.
            p_scb->ssn = (UINT8)(ssn + 1);
            GKI_freebuf(p_pkt);
            return;
        }
        // Some other request ends the swallowing, and only the enable bit is kept.
        p_scb->srm &= OBX_SRM_ENABLE;
    }
    // In an active session each request must carry the expected number; session commands and Abort
    // are exempt.
    if (p_scb->sess_st == 1 && sm_evt != OBX_SESSION_REQ_SEVT && sm_evt != OBX_ABORT_REQ_SEVT) {
        OBX_TRACE_DEBUG("ssn pkt/cb=%d/%d", ssn, p_scb->ssn);
        if (has_ssn && ssn == p_scb->ssn) {
            p_scb->param.ssn = ssn;
            p_scb->flags &= (UINT8)~OBX_SR_FLAG_REPEAT;
        } else if (has_ssn && (p_scb->flags & OBX_SR_FLAG_REPEAT) && p_scb->ssn == (UINT8)(ssn + 1)) {
            // With the repeat flag set, the request just before the expected one is also accepted,
            // once, and the count steps back to it: 5 expected and 4 received sets it to 4. The
            // comparison is in eight bits, so 255 also comes before 0.
            p_scb->ssn = ssn;
            p_scb->param.ssn = ssn;
            p_scb->flags &= (UINT8)~OBX_SR_FLAG_REPEAT;
        } else {
            p_scb->flags &= (UINT8)~OBX_SR_FLAG_REPEAT;
            sm_evt = OBX_BAD_REQ_SEVT;
        }
    }
    if (sm_evt != OBX_CONNECT_REQ_SEVT && sm_evt != OBX_SESSION_REQ_SEVT && sm_evt != OBX_BAD_REQ_SEVT) {
        OBX_TRACE_DEBUG("Connection ID: 0x%x/0x%x state:%d", conn_id, p_scb->conn_id, p_scb->state);
        // A packet without the header reads as id 0, which matches a session that has none.
        // Otherwise the ids must agree, except that a continuation or an Abort may omit the
        // header.
        if (conn_id != p_scb->conn_id &&
            !(p_scb->conn_id && !has_id && obx_is_get_or_put_cont(p_scb, req_code))) {
            sm_evt = OBX_BAD_REQ_SEVT;
            p_scb->api_evt = 0;
        }
    }
    if (sm_evt == OBX_PUT_REQ_SEVT) {
        p_scb->param.put.final = final;
        // Only a Put that begins and ends in one packet is classed here. No body header at all
        // gives type 1, which in OBEX deletes the object; a single empty end-of-body gives type 2,
        // which creates an empty one.
        if (p_scb->state == OBX_SS_CONNECTED && final) {
            UINT8* d;
            UINT16 l;
            BOOLEAN end;
            UINT8 nb = OBX_ReadBodyHdr(p_pkt, &d, &l, &end);
            if (nb == 0)
                p_scb->param.put.type = 1;
            else if (nb == 1 && end && l == 0)
                p_scb->param.put.type = 2;
            OBX_TRACE_EVENT("Put request type: %d", p_scb->param.put.type);
        }
    } else if (sm_evt == OBX_SETPATH_REQ_SEVT) {
        // The flags byte follows the three-byte head, so a shorter packet counts as no flags.
        p_scb->param.setpath.flag = p_pkt->len > 3 ? p[3] : 0;
    } else if (sm_evt == OBX_SESSION_REQ_SEVT && has_id) {
        OBX_TRACE_ERROR("Session command should not use Connection ID: 0x%x", conn_id);
        sm_evt = OBX_BAD_REQ_SEVT;
    } else if (sm_evt == OBX_CONNECT_REQ_SEVT) {
        // A Connect holds version and flags after its head and then the MTU in bytes 5 and 6, so
        // 0x04 0x00 means 1024. A missing or zero value becomes the minimum and a large one is cut
        // to the maximum; a small one is kept, so that obx_verify_target can refuse it.
        UINT16 mtu = p_pkt->len >= 7 ? (UINT16)((p[5] << 8) | p[6]) : 0;
        if (mtu == 0) mtu = OBX_MIN_MTU;
        if (mtu > OBX_MAX_MTU) mtu = OBX_MAX_MTU;
        p_scb->param.conn.handle = p_scb->handle_sr;
        p_scb->param.conn.mtu = mtu;
        memcpy(p_scb->param.conn.peer_addr, p_scb->peer_addr, BD_ADDR_LEN);
        p_scb->ll_cb.tx_mtu = mtu;
    }
    // The wait result goes straight into flags, so OBX_SRM_WAIT has to share its bit with
    // OBX_SR_FLAG_WAIT.
    p_scb->flags |= obx_read_srm(&p_scb->srm, FALSE, p_pkt);
    // An Abort or a bad request leaves cur_op alone, so obx_sa_abort_rsp can still see which
    // request is unanswered.
    if (sm_evt != OBX_ABORT_REQ_SEVT && sm_evt != OBX_BAD_REQ_SEVT) p_scb->cur_op = req_code;
    OBX_TRACE_DEBUG("rsp_code:0x%x, sm_evt:%d", req_code, sm_evt);
    BOOLEAN connect = sm_evt == OBX_CONNECT_REQ_SEVT;
    // The event may end the session or give its block to another, so the handle is noted first and
    // compared afterwards.
    tOBX_HANDLE handle = p_scb->ll_cb.handle;
    obx_ssm_event(p_scb, sm_evt, p_pkt);
    if (connect && p_scb->ll_cb.handle == handle && p_scb->ll_cb.p_send_fn == obx_rfc_snd_msg)
        obx_add_port(handle);
}

/* API events of the request events */
static const UINT8 obx_sm_to_api[] = {OBX_CONNECT_REQ_EVT, OBX_SESSION_REQ_EVT, OBX_DISCONNECT_REQ_EVT,
                                      OBX_PUT_REQ_EVT,     OBX_GET_REQ_EVT,     OBX_SETPATH_REQ_EVT,
                                      OBX_ACTION_REQ_EVT,  OBX_ABORT_REQ_EVT};

void obx_sr_proc_evt(void* p_data) {
    tOBX_PORT_EVT evt;
    // The router frees the message after this call, so the event is copied out of it.
    memcpy(&evt, p_data, sizeof(evt));
    tOBX_TRANSPORT* p_tb = evt.p_tb;
    if (p_tb == NULL) return;
    OBX_TRACE_DEBUG("obx_sr_proc_evt handle: 0x%x, port_handle:%d", p_tb->handle, p_tb->port_handle);
    // The event was posted earlier, and the transport may have been released or put to another use
    // since then.
    if (p_tb->handle == 0 || p_tb->p_send_fn != obx_rfc_snd_msg) return;
    tOBX_SR_SESS_CB* p_scb = obx_sr_get_scb(p_tb->handle);
    if (p_scb == NULL) {
        OBX_TRACE_ERROR("Could not find control block for handle: 0x%x", p_tb->handle);
        return;
    }
    if (evt.code & OBX_RFC_EVT_CONNECTED) {
        // Until a Connect names the peer's MTU only the smallest packets may be sent. A nonzero
        // tx_mtu also marks the link as up for obx_sa_nc_to and obx_sa_connection_error.
        p_scb->ll_cb.tx_mtu = OBX_MIN_MTU;
        obx_start_timer(&p_scb->ll_cb);
        UINT16 lcid;
        // Fills in the peer's address, which the connect and session events pass on to the
        // application.
        PORT_CheckConnection(p_scb->ll_cb.port_handle, p_scb->peer_addr, &lcid);
    }
    if (evt.code & OBX_RFC_EVT_CLOSED) {
        // A close ends the handling: other bits in the same event no longer matter.
        obx_ssm_event(p_scb, OBX_PORT_CLOSE_SEVT, NULL);
        return;
    }
    if (evt.code & OBX_RFC_EVT_DATA) {
        tOBX_HANDLE handle = p_scb->ll_cb.handle;
        BT_HDR* p_pkt;
        // Processing a packet can release the session, so the handle is checked again before each
        // read.
        while (p_scb->ll_cb.handle == handle &&
               (p_pkt = obx_read_data(&p_scb->ll_cb, obx_verify_request)) != NULL) {
            UINT8 sm = ((UINT8*)(p_pkt + 1))[OBX_PREFIX_SM_EVT];
            // The table is indexed by state machine event, so its order has to follow the values
            // of those events; one outside it gives no application event.
            p_pkt->event = sm < sizeof(obx_sm_to_api) ? obx_sm_to_api[sm] : 0;
            obx_disp(p_pkt, TRUE);
            // A packet goes straight on only if none is queued and no Put part waits for the
            // application; otherwise it would overtake earlier ones. obx_sa_srm_put_rsp takes the
            // queued ones out.
            if (p_scb->ll_cb.rx_q_count == 0 && !(p_scb->srm & OBX_SRM_WAIT_UL))
                obx_sr_proc_pkt(p_scb, p_pkt);
            else
                obx_queue_rx(&p_scb->ll_cb, p_pkt);
        }
    }
    if (evt.code & OBX_RFC_EVT_TXEMPTY) obx_ssm_event(p_scb, OBX_TX_EMPTY_SEVT, NULL);
    // The mask is compared as a whole, so the event counts only when each of its bits is set.
    if ((evt.code & OBX_RFC_EVT_FCS) == OBX_RFC_EVT_FCS) {
        OBX_TRACE_EVENT("sr flow control event - FCS SET ----");
        obx_ssm_event(p_scb, OBX_FCS_SET_SEVT, NULL);
    }
}

void obx_sr_timeout(tGKI_TIMER_LIST_ENTRY* p_tle) {
    tOBX_SR_SESS_CB* p_scb = (tOBX_SR_SESS_CB*)p_tle->param;
    if (p_scb == NULL || p_scb->ll_cb.handle == 0) return;
    // Handle and callback are read before the state machine runs, because the timeout may clear
    // the session that they come from.
    tOBX_HANDLE handle = p_scb->ll_cb.handle;
    tOBX_SR_CB* p_cb = obx_sr_get_cb(p_scb->handle_sr);
    tOBX_SERVER_CBACK* p_cback = p_cb ? p_cb->p_cback : NULL;
    // The timer is started again before the event so that an action which stops it has the last
    // word.
    if (obx_cb.timeout_val)
        btu_start_timer(&p_scb->ll_cb.rsp_timer, BTU_TTYPE_OBX_SERVER_TO, obx_cb.timeout_val);
    obx_ssm_event(p_scb, OBX_TIMEOUT_SEVT, NULL);
    tOBX_EVENT_DATA evt;
    memset(&evt, 0, sizeof(evt));
    if (p_cback) p_cback(handle, OBX_TIMEOUT_EVT, evt, NULL);
}

// Keeps one RFCOMM port listening so that a further client can connect while others are in use. If
// a session is already waiting unconnected, nothing is opened; otherwise the first session without
// a port gets one.
void obx_add_port(tOBX_HANDLE obx_handle) {
    tOBX_SR_CB* p_cb = obx_sr_get_cb(obx_handle);
    OBX_TRACE_DEBUG("obx_add_port handle:0x%x", obx_handle);
    if (p_cb == NULL) return;
    OBX_TRACE_DEBUG("num_sess:%d scn:%d", p_cb->num_sess, p_cb->scn);
    if (p_cb->scn == 0 || p_cb->num_sess == 0) return;
    for (UINT8 i = 0; i < p_cb->num_sess; i++) {
        // Session entries count from 1, hence the step back.
        tOBX_SR_SESS_CB* p_scb = &obx_cb.sr_sess[p_cb->sess[i] - 1];
        if (p_scb->ll_cb.p_send_fn == obx_rfc_snd_msg && p_scb->state == OBX_SS_NOT_CONN) {
            OBX_TRACE_DEBUG("[%d] id:0x%x, state:%d", i, p_scb->ll_cb.handle, p_scb->state);
            return;
        }
    }
    tOBX_SR_SESS_CB* p_first = &obx_cb.sr_sess[p_cb->sess[0] - 1];
    for (UINT8 i = 0; i < p_cb->num_sess; i++) {
        tOBX_SR_SESS_CB* p_scb = &obx_cb.sr_sess[p_cb->sess[i] - 1];
        if (p_scb->ll_cb.port_handle != 0) continue;
        OBX_TRACE_DEBUG("[%d] port_handle:%d", i, p_scb->ll_cb.port_handle);
        // Sessions of one server share the receive MTU of its first session.
        p_scb->ll_cb.rx_mtu = p_first->ll_cb.rx_mtu;
        if (obx_open_port(&p_scb->ll_cb, obx_any, p_cb->scn) == OBX_SUCCESS) p_scb->state = OBX_SS_NOT_CONN;
        // One port is tried per call, whether or not it could be opened.
        return;
    }
}

/* ---- actions ---- */

static tOBX_SR_CB* obx_scb_server(tOBX_SR_SESS_CB* p_scb) {
    // NULL when the server has no callback any more, which is why several callers check for it.
    return obx_sr_get_cb(p_scb->handle_sr);
}

// Decides whether a Connect is meant for this server and returns the response code. A server with
// a target accepts its own target, or the id the session already has; a server without one refuses
// both headers and checks the MTU instead.
static UINT8 obx_verify_target(tOBX_SR_CB* p_cb, tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    UINT32 id = 0;
    BOOLEAN has_id = OBX_Read4ByteHdr(p_pkt, OBX_HI_CONN_ID, &id);
    UINT8* p_t = NULL;
    UINT16 tl = 0;
    BOOLEAN has_t = OBX_ReadTargetHdr(p_pkt, &p_t, &tl, 0);
    UINT8 rsp;
    if (p_cb->target_len) {
        // Without a matching target, the id must be present, nonzero and equal to the one given to
        // this session.
        rsp = (has_id && id != 0 && id == p_scb->conn_id) ? OBX_RSP_OK : OBX_RSP_SERVICE_UNAVAILABLE;
        if (p_cb->target_len == OBX_TARGET_EMPTY ||
            (has_t && tl == p_cb->target_len && memcmp(p_t, p_cb->target, tl) == 0))
            rsp = OBX_RSP_OK;
        // Target and connection id exclude each other in one request, so this overrides an earlier
        // match.
        if (has_id && has_t) rsp = OBX_RSP_BAD_REQUEST;
    } else if (has_id) {
        rsp = has_t ? OBX_RSP_BAD_REQUEST : OBX_RSP_SERVICE_UNAVAILABLE;
    } else if (has_t) {
        rsp = OBX_RSP_SERVICE_UNAVAILABLE;
    } else {
        rsp = p_scb->param.conn.mtu >= OBX_MIN_MTU ? OBX_RSP_OK : OBX_RSP_FORBIDDEN;
    }
    OBX_TRACE_DEBUG("obx_verify_target rsp: %x, id:%x, code:%x", rsp, id, p_pkt->len);
    return rsp;
}

/* sends a packet built by the server itself, outside the application's answers */
static void obx_sr_send_now(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    obx_disp(p_pkt, FALSE);
    // An answer not fully sent is replaced, as the transport holds only one outgoing packet.
    if (p_scb->ll_cb.p_txmsg) GKI_freebuf(p_scb->ll_cb.p_txmsg);
    p_scb->ll_cb.p_txmsg = p_pkt;
    if (p_scb->ll_cb.p_send_fn) p_scb->ll_cb.p_send_fn(&p_scb->ll_cb);
}

static UINT8 obx_refuse_connect(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt, UINT8 rsp) {
    // The Connect packet itself goes back with its first byte replaced by the response code, so a
    // refusal needs no new buffer.
    obx_data(p_pkt)[0] = (UINT8)(rsp | OBX_FINAL);
    p_pkt->event = OBX_CONNECT_RSP_EVT;
    obx_sr_send_now(p_scb, p_pkt);
    return OBX_SS_NOT_CONN;
}

UINT8 obx_sa_connect_ind(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    tOBX_SR_CB* p_cb = obx_scb_server(p_scb);
    // A refused or challenged Connect is settled here, and the application hears only of one that
    // gets past these checks.
    p_scb->api_evt = 0;
    p_scb->srm &= OBX_SRM_ENABLE;
    UINT8 rsp = obx_verify_target(p_cb, p_scb, p_pkt);
    if (rsp != OBX_RSP_OK) return obx_refuse_connect(p_scb, p_pkt, rsp);
    // An id is given only by a server with a target, and one from an earlier attempt is kept, so a
    // peer that is challenged and connects again does not use up another.
    if (p_cb->target_len && p_scb->conn_id == 0) {
        p_scb->conn_id = obx_sr_get_next_conn_id();
        OBX_TRACE_DEBUG(" **** obx_sr_get_next_conn_id (0x%08x)", p_scb->conn_id);
    }
    // This server wants the peer to authenticate: it sends a challenge and waits for a second
    // Connect, which obx_sa_auth_ind checks.
    if (p_cb->p_auth) {
        BT_HDR* p_rsp = obx_unauthorize_rsp(p_cb, p_scb, p_pkt);
        if (p_rsp) obx_sr_send_now(p_scb, p_rsp);
        return OBX_SS_WAIT_AUTH;
    }
    if (OBX_CheckHdr(p_pkt, OBX_HI_CHALLENGE)) {
        if (p_scb->p_saved_msg) GKI_freebuf(p_scb->p_saved_msg);
        // The peer has challenged the server. The copy stays until obx_sa_connect_rsp frees it,
        // while the application is asked for the password.
        p_scb->p_saved_msg = obx_dup_pkt(p_pkt);
        p_scb->api_evt = OBX_PASSWORD_EVT;
        return OBX_SS_AUTH_INDICATED;
    }
    if (p_scb->sess_st == 1 && p_cb) {
        /* a session created before the Connect: the profile hears of it first */
        UINT32 id = p_scb->conn_id;
        UINT8* si = p_scb->sess_info;
        // Bytes 20 to 23 hold the connection id and 28 and 29 the peer's MTU, both with the high
        // byte first: id 0x0102 is stored as 0, 0, 1, 2.
        si[20] = (UINT8)(id >> 24);
        si[21] = (UINT8)(id >> 16);
        si[22] = (UINT8)(id >> 8);
        si[23] = (UINT8)id;
        si[28] = (UINT8)(p_scb->param.conn.mtu >> 8);
        si[29] = (UINT8)p_scb->param.conn.mtu;
        tOBX_EVENT_DATA evt;
        memset(&evt, 0, sizeof(evt));
        evt.sess.ssn = p_scb->ssn;
        evt.sess.sess_op = 0;
        evt.sess.sess_st = p_scb->sess_st;
        memcpy(evt.sess.peer_addr, p_scb->peer_addr, BD_ADDR_LEN);
        evt.sess.p_sess_info = p_scb->sess_info;
        p_cb->p_cback(p_scb->ll_cb.handle, OBX_SESSION_REQ_EVT, evt, NULL);
    }
    p_scb->api_evt = OBX_CONNECT_REQ_EVT;
    return 0;
}

// Handles the Connect that follows a challenge. With an authentication response it goes to the
// application for the password; without one the peer is challenged again.
UINT8 obx_sa_auth_ind(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    tOBX_SR_CB* p_cb = obx_scb_server(p_scb);
    p_scb->api_evt = 0;
    // The target is checked again because this is a new packet, which may name a different one.
    UINT8 rsp = obx_verify_target(p_cb, p_scb, p_pkt);
    if (rsp != OBX_RSP_OK) return obx_refuse_connect(p_scb, p_pkt, rsp);
    if (OBX_CheckHdr(p_pkt, OBX_HI_AUTH_RSP)) {
        if (p_scb->p_saved_msg) GKI_freebuf(p_scb->p_saved_msg);
        p_scb->p_saved_msg = obx_dup_pkt(p_pkt);
        p_scb->api_evt = OBX_PASSWORD_EVT;
        return OBX_SS_AUTH_INDICATED;
    }
    BT_HDR* p_rsp = obx_unauthorize_rsp(p_cb, p_scb, p_pkt);
    if (p_rsp) obx_sr_send_now(p_scb, p_rsp);
    return OBX_SS_NOT_CONN;
}

UINT8 obx_sa_connect_rsp(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    if (p_scb->p_saved_msg) GKI_freebuf(p_scb->p_saved_msg);
    p_scb->p_saved_msg = NULL;
    // The code is read first, since the packet may already be freed when obx_sa_snd_rsp returns.
    UINT8 code = obx_data(p_pkt)[0];
    UINT8 st = 0;
    // Unauthorized together with a challenge means that another Connect is expected; a refusal of
    // another kind goes back to not connected.
    if (code == (OBX_RSP_UNAUTHORIZED | OBX_FINAL) && OBX_CheckHdr(p_pkt, OBX_HI_CHALLENGE))
        st = OBX_SS_WAIT_AUTH;
    else if (code != (OBX_RSP_OK | OBX_FINAL))
        st = OBX_SS_NOT_CONN;
    UINT8 r = obx_sa_snd_rsp(p_scb, p_pkt);
    return st ? st : r;
}

// Sends the application's answer and works out the state that follows. An answer other than
// Continue ends a running Put or Get; a rest that RFCOMM did not take leads to
// OBX_SS_PARTIAL_SENT.
UINT8 obx_sa_snd_rsp(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    // The request now has its answer; obx_sa_op_rsp drops a second one on the strength of this
    // value.
    p_scb->cur_op = OBX_NO_LAST_REQ;
    obx_disp(p_pkt, FALSE);
    if (p_scb->ll_cb.p_txmsg) GKI_freebuf(p_scb->ll_cb.p_txmsg);
    p_scb->ll_cb.p_txmsg = p_pkt;
    // Code and state are noted before sending, because the packet may be freed there.
    UINT8 code = (UINT8)(obx_data(p_pkt)[0] & ~OBX_FINAL);
    UINT8 st = p_scb->state;
    BOOLEAN cont = code == OBX_RSP_CONTINUE;
    BOOLEAN was_get_s = st == OBX_SS_GET_SRM;
    if (!cont && (st == OBX_SS_PUT_TRANSACTION || st == OBX_SS_GET_TRANSACTION || st == OBX_SS_PUT_SRM ||
                  st == OBX_SS_GET_SRM)) {
        // The abort bit has to outlast the answer: it makes obx_sr_proc_pkt swallow the parts that
        // are still on their way.
        if (!(p_scb->srm & OBX_SRM_ABORT)) p_scb->srm &= OBX_SRM_ENABLE;
        st = OBX_SS_CONNECTED;
    }
    // Each answer in a session moves the expected number on by one, apart from answers to session
    // commands.
    if ((p_scb->sess_st == 1 || p_scb->sess_st == 8) && p_pkt->event != OBX_SESSION_RSP_EVT) p_scb->ssn++;
    if (p_scb->sess_st == 8) {
        /* the suspend asked for while the request waited takes effect now */
        p_scb->sess_st = 5;
        // Byte 30 keeps the state to go back to on a resume; obx_sa_connection_error uses the same
        // byte.
        p_scb->sess_info[30] = st;
        memset(&p_scb->param, 0, sizeof(p_scb->param));
        p_scb->param.sess.ssn = p_scb->ssn;
        p_scb->param.sess.sess_op = 2;
        p_scb->param.sess.sess_st = 5;
        memcpy(p_scb->param.sess.peer_addr, p_scb->peer_addr, BD_ADDR_LEN);
        p_scb->param.sess.p_sess_info = p_scb->sess_info;
        p_scb->param.sess.nssn = p_scb->ssn;
        p_scb->api_evt = OBX_SESSION_REQ_EVT;
        p_scb->next_state = st;
        st = OBX_SS_SESS_INDICATED;
    }
    if (!p_scb->ll_cb.p_send_fn || !p_scb->ll_cb.p_send_fn(&p_scb->ll_cb)) {
        p_scb->save_srm = st; /* the state to return to once the rest has left */
        return OBX_SS_PARTIAL_SENT;
    }
    if (was_get_s && cont && st == OBX_SS_GET_SRM) {
        // In single response mode the peer sends no request for the next part, so the server asks
        // the application for it by itself, unless the peer asked it to wait.
        if (!(p_scb->flags & OBX_SR_FLAG_WAIT)) {
            /* over L2CAP a whole packet leaves at once: the next part is asked for from the
             * mailbox, so a long Get does not nest one answer inside the other */
            if (obx_is_l2c(&p_scb->ll_cb))
                obx_l2c_snd_evt(&p_scb->ll_cb, 0, 0, 0, OBX_L2C_EVT_RESUME);
            else
                p_scb->api_evt = OBX_GET_REQ_EVT;
        }
        // A wait holds for one answer only; the peer has to ask again for the next.
        p_scb->flags &= (UINT8)~OBX_SR_FLAG_WAIT;
    }
    return st;
}

// Called when the port has room again. Returns 0 while some of the packet remains; after that it
// restores the state saved by obx_sa_snd_rsp and takes up a request that came in meanwhile.
UINT8 obx_sa_snd_part(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    (void)p_pkt;
    OBX_TRACE_DEBUG("obx_sa_snd_part state:%d, srm:0x%x, rsp_code:0x%x", p_scb->state, p_scb->srm,
                    p_scb->cur_op);
    if (!p_scb->ll_cb.p_send_fn(&p_scb->ll_cb)) return 0;
    UINT8 st = p_scb->save_srm;
    p_scb->state = st;
    // The Get part that obx_sa_snd_rsp could not ask for while its answer was stuck is asked for
    // now.
    if (st == OBX_SS_GET_SRM && !(p_scb->flags & OBX_SR_FLAG_WAIT)) p_scb->api_evt = OBX_GET_REQ_EVT;
    p_scb->flags &= (UINT8)~OBX_SR_FLAG_WAIT;
    if (p_scb->p_next_req) {
        BT_HDR* p_req = p_scb->p_next_req;
        // Cleared before the request is processed, so that obx_sa_save_req could hold another one
        // without freeing this.
        p_scb->p_next_req = NULL;
        UINT8 sm = ((UINT8*)(p_req + 1))[OBX_PREFIX_SM_EVT];
        /* a request that waited for the rest of the response is processed now */
        if (p_scb->api_evt) {
            // The pending event is delivered here because api_evt is about to be overwritten with
            // that of the held request.
            UINT8 api = p_scb->api_evt;
            p_scb->api_evt = 0;
            tOBX_SR_CB* p_cb = obx_scb_server(p_scb);
            tOBX_EVENT_DATA evt;
            memset(&evt, 0, sizeof(evt));
            if (p_cb) p_cb->p_cback(p_scb->ll_cb.handle, api, evt, NULL);
        }
        p_scb->api_evt = (UINT8)p_req->event;
        obx_ssm_event(p_scb, sm, p_req);
    }
    return st;
}

// Holds a request that arrived before the last answer had left. There is room for one, so a newer
// request replaces an older one.
UINT8 obx_sa_save_req(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    if (p_scb->p_next_req) GKI_freebuf(p_scb->p_next_req);
    p_scb->p_next_req = p_pkt;
    // The application hears of the request when obx_sa_snd_part takes it up, from the event stored
    // in the packet.
    p_scb->api_evt = 0;
    return 0;
}

// Answers a request with Service Unavailable without involving the application; if no buffer can
// be had, nothing is sent.
UINT8 obx_sa_rej_req(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    p_scb->api_evt = 0;
    if (p_pkt) GKI_freebuf(p_pkt);
    BT_HDR* p_rsp = OBX_HdrInit(p_scb->ll_cb.handle, OBX_CMD_POOL_SIZE);
    if (p_rsp == NULL) return 0;
    UINT8* p = obx_data(p_rsp);
    p[0] = OBX_RSP_SERVICE_UNAVAILABLE | OBX_FINAL;
    p_rsp->len = 3;
    p_rsp->layer_specific = (UINT16)(p_rsp->layer_specific - 3);
    if (p_scb->sess_st == 1) OBX_Add1ByteHdr(p_rsp, OBX_HI_SESSION_SN, (UINT8)(p_scb->ssn + 1));
    if (p_scb->conn_id) OBX_Add4ByteHdr(p_rsp, OBX_HI_CONN_ID, p_scb->conn_id);
    obx_adjust_packet_len(p_rsp);
    p_rsp->event = OBX_PUT_RSP_EVT;
    obx_sr_send_now(p_scb, p_rsp);
    return 0;
}

UINT8 obx_sa_close_port(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    if (p_pkt) GKI_freebuf(p_pkt);
    // The port is closed first, because the close function and port handle are read from the block
    // that is released next.
    if (p_scb->ll_cb.p_close_fn && p_scb->ll_cb.port_handle)
        p_scb->ll_cb.p_close_fn(p_scb->ll_cb.port_handle);
    obx_sr_free_scb(p_scb);
    obx_start_timer(&p_scb->ll_cb);
    return 0;
}

UINT8 obx_sa_clean_port(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    p_scb->api_evt = 0;
    return obx_sa_close_port(p_scb, p_pkt);
}

UINT8 obx_sa_nc_to(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    if (p_pkt) GKI_freebuf(p_pkt);
    obx_stop_timer(&p_scb->ll_cb);
    // tx_mtu is nonzero only after a link came up, so a port that is still just listening is left
    // open.
    if (p_scb->ll_cb.tx_mtu != 0 && p_scb->ll_cb.p_close_fn && p_scb->ll_cb.port_handle)
        p_scb->ll_cb.p_close_fn(p_scb->ll_cb.port_handle);
    p_scb->conn_id = 0;
    return 0;
}

/* The last packet left while not connected: a refusal closes the transport, but a session
 * just created keeps it for the Connect that follows. */
UINT8 obx_sa_nc_tx_empty(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    if (p_scb->sess_st == 1) {
        if (p_pkt) GKI_freebuf(p_pkt);
        return 0;
    }
    return obx_sa_nc_to(p_scb, p_pkt);
}

// Cleans up after a lost transport. An active session first reports what a resume needs, then the
// application gets the close event; the block keeps its port for the next client.
UINT8 obx_sa_connection_error(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    tOBX_SR_CB* p_cb = obx_scb_server(p_scb);
    tOBX_HANDLE handle = p_scb->ll_cb.handle;
    obx_free_buf(&p_scb->ll_cb);
    tOBX_HANDLE h0 = p_scb->ll_cb.handle;
    if (p_scb->sess_st == 1 && p_cb) {
        /* an active session lost its transport: the profile keeps what a resume needs */
        UINT8 st = p_scb->prev_state == OBX_SS_PARTIAL_SENT ? p_scb->save_srm : p_scb->prev_state;
        BOOLEAN engaged = (p_scb->srm & OBX_SRM_ENGAGE) != 0;
        // A request the application had not answered goes back to the transaction state, unless
        // single response mode was running.
        if (st == OBX_SS_PUT_INDICATED && !engaged) st = OBX_SS_PUT_TRANSACTION;
        if (st == OBX_SS_GET_INDICATED && !engaged) st = OBX_SS_GET_TRANSACTION;
        // Stored before the mode bits are reduced to the enable bit at the end.
        p_scb->sess_info[31] = p_scb->srm;
        p_scb->sess_info[30] = st;
        p_scb->sess_st = 0;
        tOBX_EVENT_DATA evt;
        memset(&evt, 0, sizeof(evt));
        evt.sess.ssn = p_scb->ssn;
        evt.sess.sess_op = 0xFF;
        evt.sess.sess_st = 1;
        memcpy(evt.sess.peer_addr, p_scb->peer_addr, BD_ADDR_LEN);
        evt.sess.p_sess_info = p_scb->sess_info;
        evt.sess.timeout = OBX_SESS_TIMEOUT;
        evt.sess.nssn = p_scb->ssn;
        p_cb->p_cback(h0, OBX_SESSION_INFO_EVT, evt, NULL);
        // The application may have closed the session inside the callback; the block then no
        // longer belongs to this handle, and only the packet is left to free.
        if (p_scb->ll_cb.handle != h0) {
            if (p_pkt) GKI_freebuf(p_pkt);
            return 0;
        }
    }
    p_scb->sess_st = 0;
    // Zeroing tx_mtu makes the close event come once per link; a port that never connected reports
    // none.
    if (p_scb->ll_cb.tx_mtu != 0) {
        p_scb->ll_cb.tx_mtu = 0;
        obx_stop_timer(&p_scb->ll_cb);
        p_scb->conn_id = 0;
        tOBX_EVENT_DATA evt;
        memset(&evt, 0, sizeof(evt));
        if (p_cb) {
            p_cb->p_cback(handle, OBX_CLOSE_IND_EVT, evt, p_pkt);
            // The callback has taken the packet, so it must not be freed again below.
            p_pkt = NULL;
        }
    }
    if (p_pkt) GKI_freebuf(p_pkt);
    /* an RFCOMM server port listens again by itself: the session keeps it */
    p_scb->srm &= OBX_SRM_ENABLE;
    return 0;
}

// A new Connect arrived while the server waited for the old link to close: the application is told
// that the old connection ended, and the packet is then treated as a first Connect.
UINT8 obx_sa_wc_conn_ind(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    tOBX_SR_CB* p_cb = obx_scb_server(p_scb);
    obx_stop_timer(&p_scb->ll_cb);
    tOBX_EVENT_DATA evt;
    memset(&evt, 0, sizeof(evt));
    if (p_cb) p_cb->p_cback(p_scb->ll_cb.handle, OBX_CLOSE_IND_EVT, evt, NULL);
    return obx_sa_connect_ind(p_scb, p_pkt);
}

UINT8 obx_sa_state(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    if (p_pkt) GKI_freebuf(p_pkt);
    // The saved state wins if there is one; otherwise the session stays where it is.
    return p_scb->save_srm ? p_scb->save_srm : p_scb->state;
}

// Sends an answer only if a request is waiting for one, and keeps the state from before the send.
// An answer nobody asked for is dropped and freed.
UINT8 obx_sa_op_rsp(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    if (p_scb->cur_op != OBX_NO_LAST_REQ) {
        UINT8 keep = p_scb->state;
        obx_sa_snd_rsp(p_scb, p_pkt);
        return keep;
    }
    OBX_TRACE_WARNING("OBX is not waiting for a rsp API!!");
    GKI_freebuf(p_pkt);
    return 0;
}

UINT8 obx_sa_abort_rsp(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    // An Abort can overtake a request that has not been answered. Outside single response mode the
    // peer expects one answer per request, so the open one is answered first.
    if (p_scb->cur_op != OBX_NO_LAST_REQ && !(p_scb->srm & OBX_SRM_ENGAGE)) {
        BT_HDR* p_dummy = obx_build_dummy_rsp(
            p_scb, p_scb->cur_op == 0x12 ? OBX_RSP_INTERNAL_SERVER_ERROR : OBX_RSP_CONTINUE);
        if (p_dummy) {
            /* the outstanding request is answered first, and fully, before the Abort */
            obx_sr_send_now(p_scb, p_dummy);
        }
    }
    p_scb->srm &= OBX_SRM_ENABLE;
    UINT8 st = obx_sa_snd_rsp(p_scb, p_pkt);
    // The Abort ends the operation, so the session is connected again, at once or after the rest
    // of the answer has left.
    return st == OBX_SS_PARTIAL_SENT ? st : OBX_SS_CONNECTED;
}

UINT8 obx_sa_put_ind(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    (void)p_pkt;
    // Both bits are needed: the mode is enabled on this server and the peer asked for it.
    if ((p_scb->srm & (OBX_SRM_ENABLE | OBX_SRM_REQING)) == (OBX_SRM_ENABLE | OBX_SRM_REQING))
        return OBX_SS_PUT_SRM;
    return 0;
}

// Appends the headers of a further Get part to the held request, so that the application sees a
// single one. The part's own three-byte head is left out: 20 held bytes and a part of 10 make 27.
static void obx_merge_get_req(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    BT_HDR* p_held = p_scb->p_saved_msg;
    UINT16 extra = p_pkt->len > 3 ? (UINT16)(p_pkt->len - 3) : 0;
    UINT32 total = (UINT32)p_held->len + extra;
    if (extra && total < 0xC000) {
        // The room needed counts the buffer header and the offset too, not just the packet's
        // bytes.
        UINT32 need = (UINT32)sizeof(BT_HDR) + p_held->offset + total;
        if (need > GKI_get_buf_size(p_held)) {
            BT_HDR* p_new = (BT_HDR*)(need >= OBX_LRG_DATA_POOL_SIZE ? GKI_getpoolbuf(OBX_LRG_DATA_POOL_ID)
                                                                     : GKI_getbuf(OBX_LRG_DATA_POOL_SIZE));
            if (p_new && GKI_get_buf_size(p_new) >= need) {
                // The copy starts at the buffer header, so event, offset and prefix stay with the
                // request.
                memcpy(p_new, p_held, sizeof(BT_HDR) + p_held->offset + p_held->len);
                GKI_freebuf(p_held);
                p_held = p_new;
                // The held buffer has just been freed, so the session must point to the new one.
                p_scb->p_saved_msg = p_held;
            } else {
                if (p_new) GKI_freebuf(p_new);
                extra = 0;
            }
        }
        if (extra) {
            memcpy(obx_data(p_held) + p_held->len, obx_data(p_pkt) + 3, extra);
            p_held->len = (UINT16)(p_held->len + extra);
            obx_adjust_packet_len(p_held);
        }
    }
    /* the merged request carries the final bit of its last part */
    obx_data(p_held)[0] = obx_data(p_pkt)[0];
    GKI_freebuf(p_pkt);
}

UINT8 obx_sa_get_ind(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    UINT8 st = (p_scb->srm & (OBX_SRM_ENABLE | OBX_SRM_REQING)) == (OBX_SRM_ENABLE | OBX_SRM_REQING)
                   ? OBX_SS_GET_SRM
                   : 0;
    BOOLEAN final = (obx_data(p_pkt)[0] & OBX_FINAL) != 0;
    // A request without the final bit continues in later packets. Unless the application asked to
    // get the parts itself, they are collected here and each is answered with Continue.
    if (!final && !(p_scb->flags & OBX_SR_FLAG_APP_GET)) {
        if (p_scb->p_saved_msg) GKI_freebuf(p_scb->p_saved_msg);
        p_scb->p_saved_msg = p_pkt;
        p_scb->flags |= OBX_SR_FLAG_GET_COLLECT;
        p_scb->api_evt = 0;
        // The state is set before the answer because OBX_GetRsp works on this same session; what
        // it leaves behind is then returned.
        p_scb->state = st ? st : OBX_SS_GET_INDICATED;
        OBX_GetRsp(p_scb->ll_cb.handle, OBX_RSP_CONTINUE, NULL);
        return p_scb->state;
    }
    return st;
}

// Adds a part to the collected Get and, with the final one, hands the whole request to the
// application. When nothing is being collected it returns 0 without touching the packet.
static UINT8 obx_get_collect(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt, BOOLEAN answer) {
    if (!(p_scb->flags & OBX_SR_FLAG_GET_COLLECT) || p_scb->p_saved_msg == NULL) return 0;
    // Read now, because merging frees the packet.
    BOOLEAN final = (obx_data(p_pkt)[0] & OBX_FINAL) != 0;
    p_scb->api_evt = 0;
    obx_merge_get_req(p_scb, p_pkt);
    if (!final) {
        if (answer) OBX_GetRsp(p_scb->ll_cb.handle, OBX_RSP_CONTINUE, NULL);
        return 0;
    }
    p_scb->flags &= (UINT8)~OBX_SR_FLAG_GET_COLLECT;
    BT_HDR* p_req = p_scb->p_saved_msg;
    // The application gets the buffer and may answer from inside the callback, so the session must
    // let go of it first.
    p_scb->p_saved_msg = NULL;
    obx_disp(p_req, TRUE);
    tOBX_SR_CB* p_cb = obx_scb_server(p_scb);
    tOBX_EVENT_DATA evt;
    memset(&evt, 0, sizeof(evt));
    evt.req.final = TRUE;
    if (p_cb)
        p_cb->p_cback(p_scb->ll_cb.handle, OBX_GET_REQ_EVT, evt, p_req);
    else
        GKI_freebuf(p_req);
    return 0;
}

UINT8 obx_sa_get_req(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    return obx_get_collect(p_scb, p_pkt, TRUE);
}

UINT8 obx_sa_srm_get_req(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    // In single response mode the peer sends its parts without waiting, so no Continue goes out
    // between them.
    return obx_get_collect(p_scb, p_pkt, FALSE);
}

UINT8 obx_sa_srm_put_req(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    // Until the application has answered this part, obx_sr_proc_evt queues what arrives. A final
    // part needs no such hold.
    if (!(obx_data(p_pkt)[0] & OBX_FINAL)) p_scb->srm |= OBX_SRM_WAIT_UL;
    return 0;
}

// Handles the application's answer to a Put part in single response mode. Continue is dropped,
// while OK or an error is sent and ends the Put; after that one queued packet is processed.
UINT8 obx_sa_srm_put_rsp(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    UINT8 code = (UINT8)(obx_data(p_pkt)[0] & ~OBX_FINAL);
    OBX_TRACE_DEBUG("obx_sa_srm_put_rsp srm:0x%x rsp_code:0x%x", p_scb->srm, code);
    if (code != OBX_RSP_CONTINUE) p_scb->srm |= OBX_SRM_NO;
    // An error also sets the abort bit, so that parts the peer has already sent are swallowed
    // instead of starting a new Put.
    if (code != OBX_RSP_CONTINUE && code != OBX_RSP_OK) p_scb->srm |= OBX_SRM_ABORT | OBX_SRM_NO;
    UINT8 st = 0;
    // Cleared before a queued packet is processed, since that packet may set it again.
    p_scb->srm &= (UINT8)~OBX_SRM_WAIT_UL;
    if (p_scb->srm & OBX_SRM_NO) {
        p_scb->srm &= (UINT8)~OBX_SRM_NO;
        st = obx_sa_snd_rsp(p_scb, p_pkt);
    } else {
        /* a Continue while single response mode runs goes nowhere */
        obx_start_timer(&p_scb->ll_cb);
        // The part counts in the sequence even though its answer was not sent.
        if (p_scb->sess_st == 1) p_scb->ssn++;
        p_scb->cur_op = OBX_NO_LAST_REQ;
        GKI_freebuf(p_pkt);
    }
    OBX_TRACE_DEBUG("obx_sa_srm_put_rsp srm:0x%x", p_scb->srm);
    /* packets that arrived meanwhile */
    if (p_scb->ll_cb.rx_q_count) {
        // The queued packet goes through the state machine from within this action, so the new
        // state has to be in place beforehand.
        if (st) p_scb->state = st;
        BT_HDR* p_next = (BT_HDR*)GKI_dequeue(&p_scb->ll_cb.rx_q);
        if (p_next) {
            // The counter is kept apart from the queue; once it has dropped, flow control may let
            // the peer send again.
            p_scb->ll_cb.rx_q_count--;
            obx_flow_control(&p_scb->ll_cb);
            OBX_TRACE_DEBUG("obx_sa_srm_put_rsp rx_q.count: %d srm:0x%x, ret:%d", p_scb->ll_cb.rx_q_count,
                            p_scb->srm, st);
            obx_sr_proc_pkt(p_scb, p_next);
            // The nested call has set the state itself, and returning st here could undo that.
            return 0;
        }
    }
    return st;
}

UINT8 obx_sa_srm_get_rsp(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    OBX_TRACE_DEBUG("obx_sa_srm_get_rsp srm:0x%x", p_scb->srm);
    return obx_sa_snd_rsp(p_scb, p_pkt);
}

UINT8 obx_sa_srm_get_fcs(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    (void)p_pkt;
    OBX_TRACE_DEBUG("obx_sa_srm_get_fcs cong:%d", p_scb->ll_cb.cong);
    // The link can take data again, so the application is asked for the next part of the Get
    // without a request from the peer.
    p_scb->api_evt = OBX_GET_REQ_EVT;
    return 0;
}
