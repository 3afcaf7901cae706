/* The client API: connecting, the requests a profile sends, and the client side of
 * authentication. Each request is framed around the headers the caller put in. */
#include <stdio.h>
#include <string.h>

#include "amp_api.h"
#include "obx_int.h"
#include "port_api.h"

static UINT16 obx_put_conn_id(UINT8* p, UINT32 id) {
    p[0] = OBX_HI_CONN_ID;
    p[1] = (UINT8)(id >> 24);
    p[2] = (UINT8)(id >> 16);
    p[3] = (UINT8)(id >> 8);
    p[4] = (UINT8)id;
    return 5;
}

void obx_cl_free_cb(tOBX_CL_CB* p_cb) {
    UINT16 ph = p_cb->ll_cb.port_handle;
    if (p_cb->ll_cb.p_send_fn == obx_rfc_snd_msg && ph >= 1 && ph <= OBX_NUM_PORT_MAP &&
        obx_cb.hdl_map[ph - 1] == p_cb->ll_cb.handle)
        obx_cb.hdl_map[ph - 1] = 0;
    if (obx_is_l2c(&p_cb->ll_cb)) obx_l2c_release(&p_cb->ll_cb);
    if (p_cb->psm) AMP_Deregister(p_cb->psm);
    if (p_cb->p_next_req) GKI_freebuf(p_cb->p_next_req);
    if (p_cb->p_saved_req) GKI_freebuf(p_cb->p_saved_req);
    if (p_cb->p_auth) GKI_freebuf(p_cb->p_auth);
    obx_free_buf(&p_cb->ll_cb);
    obx_stop_timer(&p_cb->ll_cb);
    memset(p_cb, 0, sizeof(*p_cb));
}

tOBX_STATUS obx_cl_open(tOBX_CL_CB* p_cb, const BD_ADDR bd_addr, UINT8 scn, UINT16 mtu) {
    p_cb->ll_cb.rx_mtu = mtu;
    p_cb->state = OBX_CS_NOT_CONNECTED;
    memcpy(p_cb->peer_addr, bd_addr, BD_ADDR_LEN);
    tOBX_STATUS st;
    if (p_cb->psm) {
        OBX_TRACE_DEBUG("scn: %d, psm:0x%x", scn, p_cb->psm);
        st = obx_open_l2c(p_cb, bd_addr);
        if (st != OBX_SUCCESS) OBX_TRACE_ERROR("Error opening channel for psm: 0x%x", p_cb->psm);
        return st;
    }
    st = obx_open_port(&p_cb->ll_cb, bd_addr, scn);
    if (st != OBX_SUCCESS) OBX_TRACE_ERROR("Error opening port for scn: %d", scn);
    return st;
}

/* The Connect in front of the caller's headers; numbered while a session is active. */
tOBX_STATUS obx_cl_send_connect(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
    UINT16 mtu = p_cb->ll_cb.rx_mtu;
    UINT8 front[9] = {0x80, 0, 0, 0x10, 0, (UINT8)(mtu >> 8), (UINT8)mtu, OBX_HI_SESSION_SN, p_cb->ssn};
    p_pkt = obx_prepend(p_pkt, front, p_cb->sess_st == 1 ? 9 : 7);
    if (p_pkt == NULL) return OBX_RESOURCES;
    if (p_cb->srm) p_cb->srm = OBX_SRM_ENABLE;
    p_pkt->event = OBX_CONNECT_REQ_EVT;
    obx_csm_event(p_cb, OBX_CONNECT_REQ_SEVT, p_pkt);
    return OBX_SUCCESS;
}

tOBX_STATUS OBX_ConnectReq(const BD_ADDR bd_addr, UINT8 scn, UINT16 mtu, tOBX_CLIENT_CBACK* p_cback,
                           tOBX_HANDLE* p_handle, BT_HDR* p_pkt) {
    if (p_handle == NULL || p_cback == NULL || bd_addr == NULL) {
        if (p_pkt) GKI_freebuf(p_pkt);
        return OBX_ERROR;
    }
    tOBX_CL_CB* p_cb = obx_cl_get_cb(*p_handle);
    if (p_cb == NULL) p_cb = obx_cl_alloc_cb();
    if (p_cb == NULL) {
        if (p_pkt) GKI_freebuf(p_pkt);
        return OBX_RESOURCES;
    }
    if (p_cb->ll_cb.port_handle == 0) {
        p_cb->p_cback = p_cback;
        tOBX_STATUS st = obx_cl_open(p_cb, bd_addr, scn, mtu);
        if (st != OBX_SUCCESS) {
            obx_cl_free_cb(p_cb);
            if (p_pkt) GKI_freebuf(p_pkt);
            return st;
        }
        *p_handle = p_cb->ll_cb.handle;
    }
    return obx_cl_send_connect(p_cb, p_pkt);
}

tOBX_STATUS OBX_AllocSession(UINT8* p_sess_info, UINT8 scn, UINT16* p_psm, tOBX_CLIENT_CBACK* p_cback,
                             tOBX_HANDLE* p_handle) {
    OBX_TRACE_API("OBX_AllocSession scn: %d, psm:0x%x", scn, p_psm ? *p_psm : 0);
    BOOLEAN want_l2c = p_psm && *p_psm;
    if (p_handle == NULL || p_cback == NULL || (scn == 0 && !want_l2c)) return OBX_ERROR;
    tOBX_CL_CB* p_cb;
    if (p_sess_info) {
        /* a suspended reliable session, to be resumed */
        p_cb = obx_cl_get_suspended_cb(p_handle, p_sess_info);
        if (p_cb == NULL) return OBX_RESOURCES;
        p_cb->srm = p_cb->sess_info[OBX_SI_SRM];
    } else {
        p_cb = obx_cl_get_cb(*p_handle);
        if (p_cb == NULL) p_cb = obx_cl_alloc_cb();
        if (p_cb == NULL) return OBX_RESOURCES;
    }
    if (p_cb->sess_st != 2) p_cb->sess_st = 0;
    if (want_l2c && p_cb->psm == 0 && obx_register_l2c(p_cb, *p_psm) == 0) {
        /* without a PSM the channel given is the way, if there is one */
        OBX_TRACE_WARNING("OBX_AllocSession psm:0x%x not registered", *p_psm);
        if (scn == 0) {
            obx_cl_free_cb(p_cb);
            return OBX_RESOURCES;
        }
    }
    if (p_psm) *p_psm = p_cb->psm;
    p_cb->rsp_code = scn; /* the channel, until the transport opens */
    p_cb->p_cback = p_cback;
    *p_handle = p_cb->ll_cb.handle;
    p_cb->state = OBX_CS_NOT_CONNECTED;
    return OBX_SUCCESS;
}

tOBX_STATUS OBX_CreateSession(const BD_ADDR bd_addr, UINT16 mtu, BOOLEAN srm, UINT32 nonce,
                              tOBX_HANDLE handle, BT_HDR* p_pkt) {
    OBX_TRACE_API("OBX_CreateSession handle: 0x%x", handle);
    tOBX_CL_CB* p_cb = obx_cl_get_cb(handle);
    if (p_cb == NULL || p_cb->state != OBX_CS_NOT_CONNECTED || p_cb->sess_st != 0) {
        OBX_TRACE_ERROR("bad state: %d, or sess_st:%d", p_cb ? p_cb->state : 0, p_cb ? p_cb->sess_st : 0);
        if (p_pkt) GKI_freebuf(p_pkt);
        return OBX_RESOURCES;
    }
    BT_HDR* p_req = NULL;
    if (nonce) {
        p_req = OBX_HdrInit(handle, OBX_CMD_POOL_SIZE);
        if (p_req == NULL) {
            obx_cl_free_cb(p_cb);
            if (p_pkt) GKI_freebuf(p_pkt);
            return OBX_RESOURCES;
        }
    }
    if (p_cb->ll_cb.port_handle == 0) {
        UINT8 scn = p_cb->rsp_code;
        tOBX_STATUS st = (scn || p_cb->psm) ? obx_cl_open(p_cb, bd_addr, scn, mtu) : OBX_RESOURCES;
        if (st != OBX_SUCCESS) {
            obx_cl_free_cb(p_cb);
            if (p_pkt) GKI_freebuf(p_pkt);
            if (p_req) GKI_freebuf(p_req);
            return st;
        }
    }
    p_cb->rsp_code = 0;
    p_cb->srm = srm ? OBX_SRM_ENABLE : 0;
    p_cb->nonce = nonce;
    if (nonce == 0) return obx_cl_send_connect(p_cb, p_pkt);

    /* a reliable session first; the Connect waits for it */
    UINT32 tout = obx_cb.sess_tout_val;
    memset(p_cb->sess_info, 0, sizeof(p_cb->sess_info));
    obx_put_u32(p_cb->sess_info + OBX_SI_NONCE, nonce);
    obx_put_u32(p_cb->sess_info + OBX_SI_TIMEOUT, tout);
    BD_ADDR local;
    obx_local_addr(local);
    UINT8 op = OBX_SESS_OP_CREATE, to[4];
    obx_put_u32(to, tout);
    tOBX_TLV_ITEM items[4] = {{OBX_TAG_SESS_PARAM_SESS_OP, 1, &op},
                              {OBX_TAG_SESS_PARAM_ADDR, BD_ADDR_LEN, local},
                              {OBX_TAG_SESS_PARAM_NONCE, 4, p_cb->sess_info + OBX_SI_NONCE},
                              {OBX_TAG_SESS_PARAM_TOUT, 4, to}};
    if (p_cb->p_next_req) GKI_freebuf(p_cb->p_next_req);
    p_cb->p_next_req = p_pkt; /* the Connect headers, sent once the session exists */
    p_cb->sess_st = 4;
    return obx_cl_send_sess_req(p_cb, p_req, items, tout == 0xFFFFFFFF ? 3 : 4);
}

/* Opcode, length, Session Sequence Number, Connection Id and SRM in front of the
 * caller's headers; feeds the request to the state machine. */
static tOBX_STATUS obx_prepend_req_msg(tOBX_HANDLE handle, UINT8 event, UINT8 opcode, BT_HDR* p_pkt) {
    tOBX_CL_CB* p_cb = obx_cl_get_cb(handle);
    if (p_cb == NULL) {
        if (p_pkt) GKI_freebuf(p_pkt);
        return OBX_BAD_HANDLE;
    }
    UINT8 code = (UINT8)(opcode & ~OBX_FINAL);
    BOOLEAN put = code == OBX_REQ_PUT, get = code == OBX_REQ_GET;
    if (put && p_cb->state == OBX_CS_CONNECTED && (p_cb->srm & OBX_SRM_ENABLE) && p_pkt) {
        /* a Put of nothing but body left over from a finished one */
        UINT16 kind = p_pkt->event;
        p_pkt->event = OBX_KIND_NONE; /* walked as built, from its first byte */
        UINT8 nb = 0;
        UINT8 nh = OBX_ReadNumHdrs(p_pkt, &nb);
        p_pkt->event = kind;
        if (nh > 0 && nh == nb) {
            OBX_TRACE_WARNING("it is left-over, drop it");
            GKI_freebuf(p_pkt);
            return OBX_ERROR;
        }
    }
    UINT8 front[16];
    UINT16 n = 0;
    front[n++] = opcode;
    n += 2;
    if (p_cb->sess_st == 1) {
        front[n++] = OBX_HI_SESSION_SN;
        front[n++] = p_cb->ssn;
    }
    if (p_cb->conn_id != 0xFFFFFFFF && (p_cb->state == OBX_CS_CONNECTED || p_cb->state == OBX_CS_OP_UNAUTH ||
                                        code == (OBX_REQ_ABORT & 0x7F) || code == OBX_REQ_DISCONNECT))
        n += obx_put_conn_id(front + n, p_cb->conn_id);
    if ((p_cb->srm & OBX_SRM_ENABLE) && p_cb->state == OBX_CS_CONNECTED && (put || get)) {
        front[n++] = OBX_HI_SRM;
        front[n++] = 1;
        p_cb->srm |= put ? (OBX_SRM_REQING | OBX_SRM_WAIT) : OBX_SRM_REQING;
        OBX_TRACE_DEBUG("cb srm: 0x%x/0x%x", p_cb->srm, p_cb->srmp);
    }
    p_pkt = obx_prepend(p_pkt, front, n);
    if (p_pkt == NULL) return OBX_RESOURCES;
    static const UINT8 api[] = {OBX_CONNECT_REQ_EVT, OBX_SESSION_REQ_EVT, OBX_DISCONNECT_REQ_EVT,
                                OBX_PUT_REQ_EVT,     OBX_GET_REQ_EVT,     OBX_SETPATH_REQ_EVT,
                                OBX_ACTION_REQ_EVT,  OBX_ABORT_REQ_EVT};
    p_pkt->event = api[event];
    obx_csm_event(p_cb, event, p_pkt);
    return OBX_SUCCESS;
}

tOBX_STATUS OBX_DisconnectReq(tOBX_HANDLE handle, BT_HDR* p_pkt) {
    return obx_prepend_req_msg(handle, OBX_DISCNT_REQ_SEVT, OBX_REQ_DISCONNECT | OBX_FINAL, p_pkt);
}

tOBX_STATUS OBX_PutReq(tOBX_HANDLE handle, BOOLEAN final, BT_HDR* p_pkt) {
    return obx_prepend_req_msg(handle, OBX_PUT_REQ_SEVT, final ? (OBX_REQ_PUT | OBX_FINAL) : OBX_REQ_PUT,
                               p_pkt);
}

tOBX_STATUS OBX_GetReq(tOBX_HANDLE handle, BOOLEAN final, BT_HDR* p_pkt) {
    OBX_TRACE_API("OBX_GetReq final: 0x%x", final);
    return obx_prepend_req_msg(handle, OBX_GET_REQ_SEVT, final ? (OBX_REQ_GET | OBX_FINAL) : OBX_REQ_GET,
                               p_pkt);
}

tOBX_STATUS OBX_AbortReq(tOBX_HANDLE handle, BT_HDR* p_pkt) {
    return obx_prepend_req_msg(handle, OBX_ABORT_REQ_SEVT, OBX_REQ_ABORT | OBX_FINAL, p_pkt);
}

tOBX_STATUS OBX_ActionReq(tOBX_HANDLE handle, UINT8 action_id, BT_HDR* p_pkt) {
    if (p_pkt == NULL) {
        OBX_TRACE_ERROR("OBX_ActionReq must include Name & DestName Header for Copy/Move action");
        OBX_TRACE_ERROR(
            "OBX_ActionReq must include Name & Permission Header for Set Object Permission action");
        return OBX_ERROR;
    }
    UINT8 id[2] = {OBX_HI_ACTION_ID, action_id};
    if (p_pkt->offset < 2) {
        GKI_freebuf(p_pkt);
        return OBX_RESOURCES;
    }
    p_pkt->offset = (UINT16)(p_pkt->offset - 2);
    memcpy((UINT8*)(p_pkt + 1) + p_pkt->offset, id, 2);
    p_pkt->len = (UINT16)(p_pkt->len + 2);
    return obx_prepend_req_msg(handle, OBX_ACTION_REQ_SEVT, 0x86, p_pkt);
}

tOBX_STATUS OBX_SetPathReq(tOBX_HANDLE handle, UINT8 flags, BT_HDR* p_pkt) {
    tOBX_CL_CB* p_cb = obx_cl_get_cb(handle);
    if (p_cb == NULL) {
        if (p_pkt) GKI_freebuf(p_pkt);
        return OBX_BAD_HANDLE;
    }
    UINT8 front[16];
    UINT16 n = 0;
    front[n++] = 0x85;
    n += 2;
    front[n++] = (UINT8)(flags & 3);
    front[n++] = 0;
    if (p_cb->sess_st == 1) {
        front[n++] = OBX_HI_SESSION_SN;
        front[n++] = p_cb->ssn;
    }
    if (p_cb->conn_id != 0xFFFFFFFF) n += obx_put_conn_id(front + n, p_cb->conn_id);
    p_pkt = obx_prepend(p_pkt, front, n);
    if (p_pkt == NULL) return OBX_RESOURCES;
    p_pkt->event = OBX_SETPATH_REQ_EVT;
    obx_csm_event(p_cb, OBX_SETPATH_REQ_SEVT, p_pkt);
    return OBX_SUCCESS;
}

tOBX_STATUS OBX_AuthResponse(tOBX_HANDLE handle, const UINT8* p_password, UINT8 password_len,
                             const UINT8* p_userid, UINT8 userid_len, BOOLEAN authenticate) {
    tOBX_CL_CB* p_cb = obx_cl_get_cb(handle);
    if (p_cb == NULL || p_cb->p_auth == NULL || p_cb->p_saved_req == NULL) return OBX_RESOURCES;
    BT_HDR* p_saved = p_cb->p_saved_req;
    BT_HDR* p_pkt = OBX_HdrInit(handle, OBX_LRG_DATA_POOL_SIZE);
    if (p_pkt == NULL) return OBX_RESOURCES;
    UINT8 ssn;
    if (OBX_Read1ByteHdr(p_saved, OBX_HI_SESSION_SN, &ssn))
        OBX_Add1ByteHdr(p_pkt, OBX_HI_SESSION_SN, (UINT8)(ssn + 1));
    UINT8* p_t;
    UINT16 tl;
    if (OBX_ReadTargetHdr(p_saved, &p_t, &tl, 0)) OBX_AddTargetHdr(p_pkt, p_t, tl);
    tOBX_TLV_ITEM items[3];
    UINT8 num = 3;
    BOOLEAN digest_made = FALSE, want_uid = FALSE;
    UINT8 digest[OBX_DIGEST_SIZE];
    if (!OBX_ReadTriplet(p_cb->p_auth, OBX_HI_CHALLENGE, items, &num)) {
        GKI_freebuf(p_pkt);
        return OBX_RESOURCES;
    }
    for (UINT8 i = 0; i < num; i++) {
        if (items[i].tag == OBX_CHLNG_TAG_NONCE && !digest_made) {
            obx_md5_digest(digest, items[i].p_data, items[i].len, p_password, p_password ? password_len : 0);
            digest_made = TRUE;
        } else if (items[i].tag == OBX_CHLNG_TAG_OPTIONS && items[i].len >= 1) {
            want_uid = (items[i].p_data[0] & OBX_AO_USR_ID) != 0;
        }
    }
    OBX_TRACE_DEBUG("num_trip:%d, option_userid:%d", num, want_uid);
    if (digest_made && (!want_uid || (p_userid && userid_len))) {
        tOBX_TLV_ITEM r[2] = {{OBX_RSP_TAG_DIGEST, OBX_DIGEST_SIZE, digest},
                              {OBX_RSP_TAG_USERID, userid_len, (UINT8*)p_userid}};
        OBX_AddTriplet(p_pkt, OBX_HI_AUTH_RSP, r, want_uid ? 2 : 1);
    }
    UINT8 saved_code = *((UINT8*)(p_saved + 1) + p_saved->offset);
    BOOLEAN waiting = FALSE;
    if (authenticate && p_saved->event == OBX_CONNECT_REQ_EVT) {
        UINT8 nonce[OBX_NONCE_SIZE];
        if (obx_new_nonce(nonce)) {
            tOBX_TLV_ITEM c = {OBX_CHLNG_TAG_NONCE, OBX_NONCE_SIZE, nonce};
            OBX_AddTriplet(p_pkt, OBX_HI_CHALLENGE, &c, 1);
            p_cb->auth_state = 1;
            /* what the server must answer, kept in the challenge packet's first bytes */
            obx_md5_digest((UINT8*)(p_cb->p_auth + 1), nonce, OBX_NONCE_SIZE, p_password,
                           p_password ? password_len : 0);
            waiting = TRUE;
        }
    }
    static const UINT8 rm[] = {OBX_HI_CONN_ID,  OBX_HI_TARGET,     OBX_HI_CHALLENGE,
                               OBX_HI_AUTH_RSP, OBX_HI_SESSION_SN, 0};
    /* copy the saved request's other headers behind the new ones */
    BT_HDR* p_hdrs = obx_dup_pkt(p_saved);
    UINT8 st = 0;
    if (p_hdrs) {
        BT_HDR* p_tmp = OBX_HdrInit(handle, OBX_LRG_DATA_POOL_SIZE);
        if (p_tmp && obx_copy_and_rm_auth_hdrs(p_hdrs, p_tmp, rm) == 0) {
            UINT16 start = obx_hdr_start(p_tmp);
            UINT16 extra = (UINT16)(p_tmp->len - start);
            if (extra <= p_pkt->layer_specific) {
                memcpy((UINT8*)(p_pkt + 1) + p_pkt->offset + p_pkt->len,
                       (UINT8*)(p_tmp + 1) + p_tmp->offset + start, extra);
                p_pkt->len = (UINT16)(p_pkt->len + extra);
                p_pkt->layer_specific = (UINT16)(p_pkt->layer_specific - extra);
            } else {
                st = 2;
            }
        } else {
            st = 2;
        }
        if (p_tmp) GKI_freebuf(p_tmp);
        GKI_freebuf(p_hdrs);
    } else {
        st = 2;
    }
    OBX_TRACE_DEBUG("status:%d, save:%d, pkt:%d, off:%d", st, p_saved->len, p_pkt->len, p_pkt->offset);
    if (st) {
        GKI_freebuf(p_pkt);
        return OBX_RESOURCES;
    }
    BOOLEAN final = (saved_code & OBX_FINAL) != 0;
    OBX_TRACE_DEBUG("saved final:%d", final);
    tOBX_STATUS rc;
    switch (p_saved->event) {
        case OBX_CONNECT_REQ_EVT:
            rc = obx_cl_send_connect(p_cb, p_pkt);
            break;
        case OBX_PUT_REQ_EVT:
            rc = OBX_PutReq(handle, final, p_pkt);
            break;
        case OBX_GET_REQ_EVT:
            rc = OBX_GetReq(handle, final, p_pkt);
            break;
        case OBX_SETPATH_REQ_EVT: {
            UINT8 flags = *((UINT8*)(p_saved + 1) + p_saved->offset + 3);
            rc = OBX_SetPathReq(handle, flags, p_pkt);
            break;
        }
        default:
            OBX_TRACE_WARNING("Authenticate on bad request: %d", p_saved->event);
            GKI_freebuf(p_pkt);
            return OBX_RESOURCES;
    }
    p_cb = obx_cl_get_cb(handle);
    if (p_cb && !waiting && p_cb->p_auth) {
        GKI_freebuf(p_cb->p_auth);
        p_cb->p_auth = NULL;
    }
    return rc;
}
