/* Reliable sessions on the client side: the session requests, the checks on their answers,
 * the session information kept while suspended, and the suspended block a resume uses. */
#include <string.h>

#include "btu.h"
#include "obx_int.h"

UINT8 obx_ca_snd_req(tOBX_CL_CB* p_cb, BT_HDR* p_pkt);
UINT8 obx_ca_close_port(tOBX_CL_CB* p_cb, BT_HDR* p_pkt);

/* The session id of a block: this device's address and nonce, then the server's. */
static void obx_cl_session_id(tOBX_CL_CB* p_cb, UINT8* p_id, const UINT8* p_sr_addr, const UINT8* p_sr_nonce,
                              UINT8 sr_nonce_len) {
    BD_ADDR local;
    obx_local_addr(local);
    obx_session_id(p_id, local, p_cb->sess_info + OBX_SI_NONCE, 4, p_sr_addr, p_sr_nonce, sr_nonce_len);
}

/* The timeout a suspend or set-timeout request asks for. */
static UINT32 obx_cl_sess_timeout(tOBX_CL_CB* p_cb, UINT32 timeout) {
    if (timeout) return timeout;
    timeout = obx_cb.sess_tout_val;
    if (p_cb->srm & OBX_SRM_ENABLE) timeout *= 2;
    return timeout;
}

tOBX_STATUS obx_cl_send_sess_req(tOBX_CL_CB* p_cb, BT_HDR* p_req, const tOBX_TLV_ITEM* items, UINT8 num) {
    UINT8* p = (UINT8*)(p_req + 1) + p_req->offset;
    p[0] = OBX_REQ_SESSION | OBX_FINAL;
    p_req->len = 3;
    p_req->layer_specific = (UINT16)(p_req->layer_specific - 3);
    if (!OBX_AddTriplet(p_req, OBX_HI_SESSION_PARAM, items, num)) {
        GKI_freebuf(p_req);
        return OBX_RESOURCES;
    }
    obx_adjust_packet_len(p_req);
    p_req->event = OBX_SESSION_REQ_EVT;
    obx_csm_event(p_cb, OBX_SESSION_REQ_SEVT, p_req);
    return OBX_SUCCESS;
}

tOBX_CL_CB* obx_cl_get_suspended_cb(tOBX_HANDLE* p_handle, UINT8* p_sess_info) {
    tOBX_CL_CB* p_cb = obx_cl_get_cb(*p_handle);
    if (p_cb && p_cb->sess_st == 2 &&
        (p_cb->sess_info == p_sess_info ||
         memcmp(p_cb->sess_info, p_sess_info, OBX_SESSION_INFO_SIZE) == 0)) {
        OBX_TRACE_DEBUG("found a suspended session");
        return p_cb;
    }
    p_cb = obx_cl_alloc_cb();
    if (p_cb == NULL) return NULL;
    *p_handle = p_cb->ll_cb.handle;
    p_cb->sess_st = 2;
    memcpy(p_cb->sess_info, p_sess_info, OBX_SESSION_INFO_SIZE);
    OBX_TRACE_DEBUG("allocated a suspended session handle: 0x%x", *p_handle);
    return p_cb;
}

tOBX_STATUS OBX_SessionReq(tOBX_HANDLE handle, UINT8 opcode, UINT32 timeout) {
    tOBX_CL_CB* p_cb = obx_cl_get_cb(handle);
    if (p_cb == NULL) return OBX_RESOURCES;
    OBX_TRACE_API("OBX_SessionReq st:%d opcode:%d", p_cb->state, opcode);
    UINT8 need = 1;
    const char* what = NULL;
    switch (opcode) {
        case OBX_SESS_OP_SUSPEND:
            what = "SUSPEND";
            break;
        case OBX_SESS_OP_SET_TIME:
            what = "SET_TIME";
            break;
        case OBX_SESS_OP_CLOSE:
            what = "CLOSE";
            need = 0;
            break;
        default:
            OBX_TRACE_ERROR("bad session opcode :%d", opcode);
            return OBX_ERROR;
    }
    if (need ? p_cb->sess_st != need : p_cb->sess_st == 0) {
        OBX_TRACE_ERROR("Handle is not in a right state: %d for %s", p_cb->sess_st, what);
        return OBX_BAD_HANDLE;
    }
    BT_HDR* p_req = OBX_HdrInit(handle, OBX_CMD_POOL_SIZE);
    if (p_req == NULL) return OBX_RESOURCES;
    timeout = obx_cl_sess_timeout(p_cb, timeout);
    UINT8 op = opcode, to[4];
    obx_put_u32(to, timeout);
    tOBX_TLV_ITEM items[2] = {{OBX_TAG_SESS_PARAM_SESS_OP, 1, &op}, {OBX_TAG_SESS_PARAM_TOUT, 4, to}};
    UINT8 num = (opcode == OBX_SESS_OP_CLOSE || timeout == 0xFFFFFFFF) ? 1 : 2;
    UINT8 old_st = p_cb->sess_st;
    if (opcode != OBX_SESS_OP_CLOSE) obx_put_u32(p_cb->sess_info + OBX_SI_TIMEOUT, timeout);
    if (opcode == OBX_SESS_OP_SUSPEND) {
        p_cb->sess_st = 5;
        UINT8 st = p_cb->state == OBX_CS_PARTIAL_SENT ? p_cb->prev_state : p_cb->state;
        p_cb->sess_info[OBX_SI_STATE] = st;
        p_cb->sess_info[OBX_SI_SRM] = p_cb->srm;
        OBX_TRACE_DEBUG("suspend saved st:%d, srm:0x%x", st, p_cb->srm);
    } else if (opcode == OBX_SESS_OP_SET_TIME) {
        p_cb->sess_st = 3;
        p_cb->sess_ret = p_cb->state;
    } else {
        p_cb->sess_st = 7;
    }
    tOBX_STATUS st = obx_cl_send_sess_req(p_cb, p_req, items, num);
    OBX_TRACE_DEBUG("OBX_SessionReq, sess_st:%d->%d opcode:%d status:%d", old_st, p_cb->sess_st, opcode, st);
    return st;
}

tOBX_STATUS OBX_ResumeSession(const BD_ADDR bd_addr, UINT8 ssn, UINT32 offset, tOBX_HANDLE handle) {
    OBX_TRACE_API("OBX_ResumeSession handle: 0x%x ssn:%d offset:%d", handle, ssn, offset);
    tOBX_CL_CB* p_cb = obx_cl_get_cb(handle);
    if (p_cb == NULL) return OBX_RESOURCES;
    if (p_cb->sess_st != 2) {
        OBX_TRACE_ERROR("Handle is not in a right state: %d for RESUME", p_cb->sess_st);
        return OBX_BAD_HANDLE;
    }
    if (bd_addr == NULL) return OBX_ERROR;
    if (p_cb->ll_cb.port_handle == 0) {
        UINT8 scn = p_cb->rsp_code;
        tOBX_STATUS st = (scn || p_cb->psm) ? obx_cl_open(p_cb, bd_addr, scn, OBX_MAX_MTU) : OBX_RESOURCES;
        if (st != OBX_SUCCESS) return st;
        p_cb->rsp_code = 0;
    }
    BT_HDR* p_req = OBX_HdrInit(handle, OBX_CMD_POOL_SIZE);
    if (p_req == NULL) return OBX_RESOURCES;
    BD_ADDR local;
    obx_local_addr(local);
    UINT8 op = OBX_SESS_OP_RESUME, off[4];
    obx_put_u32(off, offset);
    UINT8* si = p_cb->sess_info;
    tOBX_TLV_ITEM items[6] = {{OBX_TAG_SESS_PARAM_SESS_OP, 1, &op},
                              {OBX_TAG_SESS_PARAM_ADDR, BD_ADDR_LEN, local},
                              {OBX_TAG_SESS_PARAM_NONCE, 4, si + OBX_SI_NONCE},
                              {OBX_TAG_SESS_PARAM_SESS_ID, OBX_SESSION_ID_SIZE, si + OBX_SI_ID},
                              {OBX_TAG_SESS_PARAM_NSEQNUM, 1, &ssn},
                              {OBX_TAG_SESS_PARAM_OBJ_OFF, 4, off}};
    UINT8 num = 4;
    if (si[OBX_SI_SRM] & OBX_SRM_ENGAGE) num = offset ? 6 : 5;
    p_cb->obj_offset = offset;
    p_cb->sess_st = 6;
    p_cb->conn_id = obx_get_u32(si + OBX_SI_CONN_ID);
    p_cb->ssn = ssn;
    return obx_cl_send_sess_req(p_cb, p_req, items, num);
}

/* The Close Session a Disconnect is followed by while a session is active. */
void obx_ca_close_sess_req(tOBX_CL_CB* p_cb) {
    BT_HDR* p_req = OBX_HdrInit(p_cb->ll_cb.handle, OBX_CMD_POOL_SIZE);
    if (p_req == NULL) return;
    UINT8 op = OBX_SESS_OP_CLOSE;
    tOBX_TLV_ITEM items[2] = {{OBX_TAG_SESS_PARAM_SESS_OP, 1, &op},
                              {OBX_TAG_SESS_PARAM_SESS_ID, OBX_SESSION_ID_SIZE, p_cb->sess_info + OBX_SI_ID}};
    p_cb->sess_st = 7;
    OBX_TRACE_DEBUG("obx_ca_close_sess_req shandle:0x%x, sess_st:%d", p_cb->ll_cb.handle, p_cb->sess_st);
    obx_cl_send_sess_req(p_cb, p_req, items, 2);
}

/* ---- answers ---- */

static UINT8 obx_cl_sess_op(UINT8 sess_st) {
    switch (sess_st) {
        case 4:
            return OBX_SESS_OP_CREATE;
        case 7:
            return OBX_SESS_OP_CLOSE;
        case 5:
            return OBX_SESS_OP_SUSPEND;
        case 6:
            return OBX_SESS_OP_RESUME;
        case 3:
            return OBX_SESS_OP_SET_TIME;
        default:
            return OBX_SESS_OP_NONE;
    }
}

/* The smaller of the timeout asked and the one the server answers. */
static UINT32 obx_read_timeout(tOBX_CL_CB* p_cb, const tOBX_TLV_ITEM* items, UINT8 num) {
    UINT32 tout = obx_get_u32(p_cb->sess_info + OBX_SI_TIMEOUT);
    const tOBX_TLV_ITEM* p = obx_find_item(items, num, OBX_TAG_SESS_PARAM_TOUT);
    if (p && p->len == 4) {
        UINT32 sr = obx_get_u32(p->p_data);
        if (sr < tout) tout = sr;
    }
    obx_put_u32(p_cb->sess_info + OBX_SI_TIMEOUT, tout);
    return tout;
}

static void obx_cl_sess_evt(tOBX_CL_CB* p_cb, UINT8 op, UINT8 rsp, UINT32 tout, UINT32 offset,
                            BT_HDR* p_pkt) {
    tOBX_EVENT_DATA keep = p_cb->param;
    memset(&p_cb->param, 0, sizeof(p_cb->param));
    tOBX_SESS_EVT* e = &p_cb->param.sess;
    e->ssn = p_cb->ssn;
    e->sess_op = op;
    e->sess_st = p_cb->sess_st;
    e->p_sess_info = p_cb->sess_info;
    e->timeout = tout;
    e->obj_offset = offset;
    e->nssn = p_cb->ssn;
    tOBX_EVENT_DATA evt = p_cb->param;
    p_cb->param = keep;
    if (p_cb->p_cback)
        p_cb->p_cback(p_cb->ll_cb.handle, OBX_SESSION_RSP_EVT, rsp, evt, p_pkt);
    else if (p_pkt)
        GKI_freebuf(p_pkt);
}

/* Failure of a session request: a refused create falls back to a plain Connect, anything
 * else closes the transport. */
static UINT8 obx_cl_sess_fail(tOBX_CL_CB* p_cb, BT_HDR* p_pkt, BOOLEAN refused) {
    UINT8 old = p_cb->sess_st;
    p_cb->sess_st = 0;
    OBX_TRACE_DEBUG("obx_ca_session_fail, sess_st:%d->%d", old, p_cb->sess_st);
    tOBX_HANDLE handle = p_cb->ll_cb.handle;
    if (old == 4 && refused) {
        obx_cl_sess_evt(p_cb, OBX_SESS_OP_CREATE, p_cb->rsp_code, 0, 0, NULL);
        OBX_TRACE_DEBUG("freeing received packet");
        if (p_pkt) GKI_freebuf(p_pkt);
        if (p_cb->ll_cb.handle != handle) return 0;
        BT_HDR* p_conn = p_cb->p_next_req;
        p_cb->p_next_req = NULL;
        p_cb->state = OBX_CS_NOT_CONNECTED;
        obx_cl_send_connect(p_cb, p_conn);
        return 0;
    }
    if (old == 4 && p_cb->p_next_req) {
        GKI_freebuf(p_cb->p_next_req);
        p_cb->p_next_req = NULL;
    }
    if (p_pkt) GKI_freebuf(p_pkt);
    obx_cl_sess_evt(p_cb, obx_cl_sess_op(old), OBX_BAD_DIGEST_RSP, 0, 0, NULL);
    if (p_cb->ll_cb.handle == handle) obx_ca_close_port(p_cb, NULL);
    return 0;
}

UINT8 obx_ca_session_fail(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
    return obx_cl_sess_fail(p_cb, p_pkt, p_pkt != NULL);
}

static UINT8 obx_cl_resume_ok(tOBX_CL_CB* p_cb, const tOBX_TLV_ITEM* items, UINT8 num, UINT32 tout,
                              BT_HDR* p_pkt) {
    const tOBX_TLV_ITEM* p_nssn = obx_find_item(items, num, OBX_TAG_SESS_PARAM_NSEQNUM);
    if (p_nssn == NULL || p_nssn->len != 1) {
        OBX_TRACE_ERROR("RESUME:do not have valid NSSN tag");
        return obx_cl_sess_fail(p_cb, p_pkt, FALSE);
    }
    UINT8 nssn = p_nssn->p_data[0];
    UINT8* si = p_cb->sess_info;
    UINT8 saved = si[OBX_SI_STATE];
    UINT8 saved_srm = si[OBX_SI_SRM];
    UINT32 offset = p_cb->obj_offset;
    if (saved_srm & OBX_SRM_ENGAGE) {
        UINT32 sr_off;
        const tOBX_TLV_ITEM* p_off = obx_find_item(items, num, OBX_TAG_SESS_PARAM_OBJ_OFF);
        if (p_off && p_off->len == 4 && (sr_off = obx_get_u32(p_off->p_data)) < offset) offset = sr_off;
        p_cb->ssn = nssn;
        OBX_TRACE_DEBUG("RESUME:SRM is engaged and object offset:0x%x (0x%x)", offset, p_cb->obj_offset);
    } else if (nssn == p_cb->ssn) {
        OBX_TRACE_DEBUG("RESUME:nssn matches expected ssn");
    } else if ((saved & 0x80) && nssn == (UINT8)(p_cb->ssn - 1)) {
        p_cb->ssn--;
        OBX_TRACE_DEBUG("RESUME:nssn matches expected(ssn-1)");
    } else if ((saved & 0x80) && nssn == (UINT8)(p_cb->ssn + 1)) {
        p_cb->ssn = nssn;
        OBX_TRACE_DEBUG("RESUME:nssn matches expected(ssn+1)");
    } else {
        if (!(saved & 0x80)) OBX_TRACE_ERROR("RESUME:bad NSSN:%d (%d)", nssn, p_cb->ssn);
        return obx_cl_sess_fail(p_cb, p_pkt, FALSE);
    }
    p_cb->sess_st = 1;
    p_cb->srm = saved_srm;
    UINT8 new_state = (UINT8)(saved & 0x7F);
    OBX_TRACE_DEBUG("RESUME:info new_state:0x%x, srm:0x%x", saved, saved_srm);
    if (!(saved_srm & OBX_SRM_ENGAGE)) {
        new_state = OBX_CS_CONNECTED;
        p_cb->srmp |= 0x01; /* a following Abort is really sent */
    } else if (new_state == OBX_CS_GET_SRM) {
        p_cb->srm |= OBX_SRM_WAIT_UL;
    }
    OBX_TRACE_DEBUG("RESUME:new_state:%d, srm:0x%x", new_state, p_cb->srm);
    tOBX_HANDLE handle = p_cb->ll_cb.handle;
    obx_cl_sess_evt(p_cb, OBX_SESS_OP_RESUME, OBX_RSP_OK, tout, offset, p_pkt);
    if (p_cb->ll_cb.handle != handle) return 0;
    p_cb->ll_cb.tx_mtu = (UINT16)((si[OBX_SI_MTU] << 8) | si[OBX_SI_MTU + 1]);
    OBX_TRACE_DEBUG("RESUME: tx_mtu: %d", p_cb->ll_cb.tx_mtu);
    p_cb->prev_state = p_cb->state;
    p_cb->state = OBX_CS_CONNECTED;
    memset(&p_cb->param, 0, sizeof(p_cb->param));
    p_cb->param.conn.ssn = p_cb->ssn;
    memcpy(p_cb->param.conn.peer_addr, p_cb->peer_addr, BD_ADDR_LEN);
    p_cb->param.conn.mtu = p_cb->ll_cb.tx_mtu;
    p_cb->param.conn.handle = handle;
    tOBX_EVENT_DATA evt = p_cb->param;
    memset(&p_cb->param, 0, sizeof(p_cb->param));
    if (p_cb->p_cback) p_cb->p_cback(handle, OBX_CONNECT_RSP_EVT, OBX_RSP_OK, evt, NULL);
    if (p_cb->ll_cb.handle != handle) return 0;
    return new_state;
}

UINT8 obx_ca_session_ok(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
    tOBX_TLV_ITEM items[OBX_MAX_SESS_PARAM_TRIP];
    UINT8 num = 0;
    if (p_pkt) obx_read_sess_items(p_pkt, items, &num);
    UINT32 tout = obx_read_timeout(p_cb, items, num);
    UINT32 offset = p_cb->obj_offset;
    OBX_TRACE_DEBUG("obx_ca_session_ok sess_st: %d ssn:%d obj_offset:%d prev_state:%d", p_cb->sess_st,
                    p_cb->ssn, offset, p_cb->prev_state);
    UINT8 old = p_cb->sess_st;
    tOBX_HANDLE handle = p_cb->ll_cb.handle;
    UINT8 next = 0;
    switch (old) {
        case 4: {
            const tOBX_TLV_ITEM* p_addr = obx_find_item(items, num, OBX_TAG_SESS_PARAM_ADDR);
            const tOBX_TLV_ITEM* p_nonce = obx_find_item(items, num, OBX_TAG_SESS_PARAM_NONCE);
            const tOBX_TLV_ITEM* p_id = obx_find_item(items, num, OBX_TAG_SESS_PARAM_SESS_ID);
            if (p_addr == NULL || p_addr->len != BD_ADDR_LEN || p_nonce == NULL || p_nonce->len < 4 ||
                p_nonce->len > OBX_NONCE_SIZE || p_id == NULL || p_id->len != OBX_SESSION_ID_SIZE)
                return obx_cl_sess_fail(p_cb, p_pkt, FALSE);
            UINT8 id[OBX_SESSION_ID_SIZE];
            obx_cl_session_id(p_cb, id, p_addr->p_data, p_nonce->p_data, p_nonce->len);
            OBX_TRACE_DEBUG("verify session id");
            obxu_dump_hex(id, "cl sess id", OBX_SESSION_ID_SIZE);
            obxu_dump_hex(p_id->p_data, "sr sess id", OBX_SESSION_ID_SIZE);
            if (memcmp(id, p_id->p_data, OBX_SESSION_ID_SIZE) != 0)
                return obx_cl_sess_fail(p_cb, p_pkt, FALSE);
            memcpy(p_cb->sess_info + OBX_SI_ID, id, OBX_SESSION_ID_SIZE);
            p_cb->sess_st = 1;
            p_cb->ssn = 0;
            GKI_freebuf(p_pkt);
            BT_HDR* p_conn = p_cb->p_next_req;
            p_cb->p_next_req = NULL;
            obx_cl_send_connect(p_cb, p_conn);
            return 0;
        }
        case 5:
            p_cb->sess_st = 2;
            p_cb->sess_info[OBX_SI_SRM] = p_cb->srm;
            obx_cl_sess_evt(p_cb, OBX_SESS_OP_SUSPEND, OBX_RSP_OK, tout, 0, p_pkt);
            break;
        case 6:
            return obx_cl_resume_ok(p_cb, items, num, tout, p_pkt);
        case 7:
            p_cb->sess_st = 0;
            obx_cl_sess_evt(p_cb, OBX_SESS_OP_CLOSE, OBX_RSP_OK, tout, 0, p_pkt);
            break;
        case 3:
            /* the new timeout holds; the client goes on where it was */
            p_cb->sess_st = 1;
            next = p_cb->sess_ret;
            obx_cl_sess_evt(p_cb, OBX_SESS_OP_SET_TIME, OBX_RSP_OK, tout, 0, p_pkt);
            if (p_cb->ll_cb.handle != handle) return 0;
            OBX_TRACE_DEBUG("obx_ca_session_ok prev:%d, sess_st:%d->%d obj_offset:%d status:%d",
                            p_cb->prev_state, old, p_cb->sess_st, offset, 0);
            return next;
        default:
            return obx_cl_sess_fail(p_cb, p_pkt, FALSE);
    }
    if (p_cb->ll_cb.handle != handle) return 0;
    OBX_TRACE_DEBUG("obx_ca_session_ok prev:%d, sess_st:%d->%d obj_offset:%d status:%d", p_cb->prev_state,
                    old, p_cb->sess_st, offset, 0);
    obx_csm_event(p_cb, OBX_TX_EMPTY_CEVT, NULL);
    return 0;
}

UINT8 obx_ca_session_cont(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
    UINT8 saved = p_cb->sess_info[OBX_SI_STATE];
    OBX_TRACE_DEBUG("obx_ca_session_cont sess_st:%d prev_state:%d, srm:0x%x", p_cb->sess_st, saved,
                    p_cb->srm);
    BOOLEAN srm_get = saved == OBX_CS_GET_SRM;
    if (p_cb->sess_st == 5 && p_pkt && (srm_get || saved == OBX_CS_GET_REQ_SENT) && p_cb->p_cback) {
        /* the Get being suspended still gets its answers */
        if (srm_get && (p_cb->srm & OBX_SRM_WAIT_UL)) {
            GKI_enqueue_head(&p_cb->ll_cb.rx_q, p_pkt);
            p_cb->ll_cb.rx_q_count++;
            return 0;
        }
        if (srm_get) p_cb->srm |= OBX_SRM_WAIT_UL;
        p_pkt->event = OBX_GET_RSP_EVT;
        tOBX_EVENT_DATA evt = p_cb->param;
        memset(&p_cb->param, 0, sizeof(p_cb->param));
        p_cb->p_cback(p_cb->ll_cb.handle, OBX_GET_RSP_EVT, p_cb->rsp_code, evt, p_pkt);
        return 0;
    }
    if (p_pkt) GKI_freebuf(p_pkt);
    return 0;
}

UINT8 obx_ca_session_get(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
    if (p_cb->sess_st == 5 && p_cb->sess_info[OBX_SI_STATE] == OBX_CS_GET_SRM) {
        p_cb->srm &= (UINT8)~OBX_SRM_WAIT_UL;
        if (p_pkt) GKI_freebuf(p_pkt);
        BT_HDR* p_next = (BT_HDR*)GKI_dequeue(&p_cb->ll_cb.rx_q);
        if (p_next) {
            p_cb->ll_cb.rx_q_count--;
            obx_cl_proc_pkt(p_cb, p_next);
        }
        return 0;
    }
    if (p_pkt) GKI_freebuf(p_pkt);
    return 0;
}
