/* The server API: starting and stopping a server, the responses a profile sends, and the
 * server side of authentication. */
#include <stdio.h>
#include <string.h>

#include "amp_api.h"
#include "obx_int.h"
#include "port_api.h"

static const BD_ADDR obx_any_addr = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

tOBX_HANDLE obx_sr_alloc_cb(tOBX_StartParams* p_start) {
    tOBX_SR_CB* p_cb = NULL;
    UINT8 num = 0;
    for (int i = 0; i < obx_cb.num_server && i < OBX_NUM_SERVERS; i++) {
        if (obx_cb.server[i].psm == 0 && obx_cb.server[i].scn == 0) {
            p_cb = &obx_cb.server[i];
            num = (UINT8)(i + 1);
            break;
        }
    }
    if (p_cb == NULL) return 0;
    memset(p_cb, 0, sizeof(*p_cb));
    p_cb->scn = p_start->scn;
    p_cb->psm = p_start->psm;
    UINT8 claimed = 0;
    for (int i = 0; i < obx_cb.num_sr_sess && i < OBX_NUM_SR_SESSIONS && claimed < p_start->max_sessions;
         i++) {
        tOBX_SR_SESS_CB* p_scb = &obx_cb.sr_sess[i];
        if (p_scb->ll_cb.handle != 0) continue;
        memset(p_scb, 0, sizeof(*p_scb));
        p_scb->handle_sr = num;
        p_scb->ll_cb.handle = (tOBX_HANDLE)(num | (claimed << 8));
        if (p_start->get_nonf) p_scb->flags |= OBX_SR_FLAG_APP_GET;
        p_scb->srm = p_start->srm;
        p_scb->ll_cb.rsp_timer.param = (uintptr_t)p_scb;
        p_scb->cur_op = OBX_NO_LAST_REQ;
        p_cb->sess[claimed] = (UINT8)(i + 1);
        OBX_TRACE_DEBUG("[%d]: 0x%x", i, p_scb->ll_cb.handle);
        claimed++;
    }
    if (claimed < p_start->max_sessions) {
        OBX_TRACE_WARNING("not enough resources: release the allocated ones");
        for (UINT8 k = 0; k < claimed; k++)
            memset(&obx_cb.sr_sess[p_cb->sess[k] - 1], 0, sizeof(tOBX_SR_SESS_CB));
        memset(p_cb, 0, sizeof(*p_cb));
        return 0;
    }
    p_cb->num_sess = claimed;
    p_cb->nonce = p_start->nonce;
    UINT8 max_susp = p_start->max_suspend;
    if (p_start->nonce) {
        if (max_susp == 0) max_susp = 1;
        if (max_susp > OBX_MAX_SR_SESSION) max_susp = OBX_MAX_SR_SESSION;
    }
    p_cb->max_suspend = max_susp;
    return num;
}

void obx_sr_free_scb(tOBX_SR_SESS_CB* p_scb) {
    if (p_scb->p_saved_msg) GKI_freebuf(p_scb->p_saved_msg);
    p_scb->p_saved_msg = NULL;
    if (p_scb->p_next_req) GKI_freebuf(p_scb->p_next_req);
    p_scb->p_next_req = NULL;
    obx_free_buf(&p_scb->ll_cb);
    obx_stop_timer(&p_scb->ll_cb);
}

void obx_sr_free_cb(tOBX_HANDLE handle) {
    UINT8 num = (UINT8)(handle & 0xFF);
    OBX_TRACE_DEBUG("obx_sr_free_cb handle:0x%x", handle);
    if (num == 0 || num > OBX_NUM_SERVERS) return;
    for (int i = 0; i < OBX_NUM_SR_SESSIONS; i++) {
        tOBX_SR_SESS_CB* p_scb = &obx_cb.sr_sess[i];
        if (p_scb->handle_sr != num || p_scb->ll_cb.handle == 0) continue;
        obx_sr_free_scb(p_scb);
        UINT16 ph = p_scb->ll_cb.port_handle;
        if (p_scb->ll_cb.p_send_fn == obx_rfc_snd_msg && ph >= 1 && ph <= OBX_NUM_PORT_MAP)
            obx_cb.hdl_map[ph - 1] = 0;
        if (obx_is_l2c(&p_scb->ll_cb)) obx_l2c_release(&p_scb->ll_cb);
        memset(p_scb, 0, sizeof(*p_scb));
    }
    tOBX_SR_CB* p_cb = &obx_cb.server[num - 1];
    obx_sr_free_suspended(p_cb);
    if (p_cb->p_auth) GKI_freebuf(p_cb->p_auth);
    memset(p_cb, 0, sizeof(*p_cb));
}

tOBX_STATUS OBX_StartServer(tOBX_StartParams* p_params, tOBX_HANDLE* p_handle) {
    if (p_params == NULL || p_handle == NULL || p_params->p_cback == NULL) return OBX_ERROR;
    if (p_params->max_sessions > OBX_MAX_SR_SESSION) {
        OBX_TRACE_ERROR("OBX_StartServer bad max_sessions:%d (1-%d)", p_params->max_sessions,
                        OBX_MAX_SR_SESSION);
        return OBX_ERROR;
    }
    if (p_params->scn == 0 && (p_params->psm & 0x0101) != 0x0001) {
        OBX_TRACE_ERROR("OBX_StartServer bad scn:%d and psm:0x%x", p_params->scn, p_params->psm);
        return OBX_ERROR;
    }
    /* a target that does not fit the server block is refused, never cut */
    if (p_params->p_target && p_params->p_target->len > OBX_MAX_TARGET_LEN) {
        OBX_TRACE_ERROR("OBX_StartServer target too long:%d", p_params->p_target->len);
        return OBX_ERROR;
    }
    tOBX_StartParams start = *p_params;
    if (start.max_sessions == 0) start.max_sessions = 1;
    tOBX_HANDLE num = obx_sr_alloc_cb(&start);
    if (num == 0) return OBX_RESOURCES;
    tOBX_SR_CB* p_cb = &obx_cb.server[num - 1];
    tOBX_SR_SESS_CB* p_scb = &obx_cb.sr_sess[p_cb->sess[0] - 1];
    p_scb->ll_cb.rx_mtu = p_params->mtu;
    if (p_params->psm && obx_l2c_sr_register(p_cb) != OBX_SUCCESS) {
        OBX_TRACE_ERROR("OBX_StartServer psm:0x%x not registered", p_params->psm);
        obx_sr_free_cb(num);
        return OBX_RESOURCES;
    }
    if (p_params->scn) {
        tOBX_STATUS st = obx_open_port(&p_scb->ll_cb, obx_any_addr, p_params->scn);
        if (st != OBX_SUCCESS) {
            if (p_params->psm) AMP_Deregister(p_params->psm);
            obx_sr_free_cb(num);
            return st;
        }
    }
    if (p_params->authenticate) {
        p_cb->p_auth = (tOBX_AUTH_PARAMS*)GKI_getbuf(sizeof(tOBX_AUTH_PARAMS));
        if (p_cb->p_auth == NULL) {
            if (p_params->scn) RFCOMM_RemoveServer(p_scb->ll_cb.port_handle);
            if (p_params->psm) AMP_Deregister(p_params->psm);
            obx_sr_free_cb(num);
            return OBX_RESOURCES;
        }
        memset(p_cb->p_auth, 0, sizeof(tOBX_AUTH_PARAMS));
        p_cb->p_auth->auth_option = p_params->auth_option;
        UINT8 rl = p_params->realm_len > OBX_MAX_REALM_LEN ? OBX_MAX_REALM_LEN : p_params->realm_len;
        if (p_params->p_realm == NULL) rl = 0;
        p_cb->p_auth->realm_len = rl;
        p_cb->p_auth->realm_charset = p_params->realm_charset;
        if (rl) memcpy(p_cb->p_auth->realm, p_params->p_realm, rl);
    }
    if (p_params->p_target == NULL) {
        p_cb->target_len = 0;
    } else if (p_params->p_target->len == 0) {
        p_cb->target_len = OBX_TARGET_EMPTY;
    } else {
        p_cb->target_len = p_params->p_target->len;
        memcpy(p_cb->target, p_params->p_target->target, p_cb->target_len);
    }
    OBX_TRACE_DEBUG("OBX_StartServer target len:%d, authenticate:%d handle:0x%x", p_cb->target_len,
                    p_params->authenticate, p_scb->ll_cb.handle);
    p_cb->p_cback = p_params->p_cback;
    p_scb->state = OBX_SS_NOT_CONN;
    *p_handle = p_scb->ll_cb.handle;
    return OBX_SUCCESS;
}

tOBX_STATUS OBX_StopServer(tOBX_HANDLE handle) {
    tOBX_SR_CB* p_cb = obx_sr_get_cb(handle);
    if (p_cb == NULL) return OBX_BAD_HANDLE;
    UINT8 num = (UINT8)(handle & 0xFF);
    for (UINT8 i = 0; i < p_cb->num_sess; i++) {
        tOBX_SR_SESS_CB* p_scb = &obx_cb.sr_sess[p_cb->sess[i] - 1];
        if (p_scb->ll_cb.port_handle == 0) continue;
        OBX_DisconnectRsp(p_scb->ll_cb.handle, OBX_RSP_SERVICE_UNAVAILABLE, NULL);
        /* a stopped server listens no more: its port would take the next peer on the channel
         * with nobody behind it */
        if (p_scb->ll_cb.p_send_fn == obx_rfc_snd_msg && p_scb->ll_cb.port_handle)
            RFCOMM_RemoveServer(p_scb->ll_cb.port_handle);
        if (obx_is_l2c(&p_scb->ll_cb) && p_scb->ll_cb.port_handle) obx_close_l2c(p_scb->ll_cb.port_handle);
    }
    if (p_cb->psm) AMP_Deregister(p_cb->psm);
    obx_sr_free_cb(num);
    return OBX_SUCCESS;
}

static BT_HDR* obx_sr_front(tOBX_SR_SESS_CB* p_scb, UINT8 rsp_code, BT_HDR* p_pkt, UINT8 kind, BOOLEAN put) {
    UINT8 front[12];
    UINT16 n = 0;
    front[n++] = (UINT8)(rsp_code | OBX_FINAL);
    n += 2;
    if (p_scb->sess_st == 1 || p_scb->sess_st == 8) {
        front[n++] = OBX_HI_SESSION_SN;
        front[n++] = (UINT8)(p_scb->ssn + 1);
    }
    if (p_scb->srm & OBX_SRM_REQING) {
        p_scb->srm &= (UINT8)~OBX_SRM_REQING;
        if (rsp_code == OBX_RSP_CONTINUE) {
            p_scb->srm |= OBX_SRM_ENGAGE;
            front[n++] = OBX_HI_SRM;
            front[n++] = 1;
            if (put) p_scb->srm |= OBX_SRM_NO;
        }
    }
    p_pkt = obx_sr_prepend_msg(p_scb, p_pkt, front, n);
    if (p_pkt) p_pkt->event = kind;
    return p_pkt;
}

static tOBX_STATUS obx_sr_rsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR* p_pkt, UINT8 kind, UINT8 sm_evt) {
    tOBX_SR_SESS_CB* p_scb = obx_sr_get_scb(shandle);
    if (p_scb == NULL) {
        if (p_pkt) GKI_freebuf(p_pkt);
        return OBX_BAD_HANDLE;
    }
    if (kind == OBX_DISCONNECT_RSP_EVT) p_scb->conn_id = 0;
    p_pkt = obx_sr_front(p_scb, rsp_code, p_pkt, kind, kind == OBX_PUT_RSP_EVT);
    if (p_pkt == NULL) return OBX_RESOURCES;
    obx_ssm_event(p_scb, sm_evt, p_pkt);
    return OBX_SUCCESS;
}

tOBX_STATUS OBX_DisconnectRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR* p_pkt) {
    return obx_sr_rsp(shandle, rsp_code, p_pkt, OBX_DISCONNECT_RSP_EVT, OBX_DISCNT_CFM_SEVT);
}
tOBX_STATUS OBX_PutRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR* p_pkt) {
    return obx_sr_rsp(shandle, rsp_code, p_pkt, OBX_PUT_RSP_EVT, OBX_PUT_CFM_SEVT);
}
tOBX_STATUS OBX_GetRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR* p_pkt) {
    return obx_sr_rsp(shandle, rsp_code, p_pkt, OBX_GET_RSP_EVT, OBX_GET_CFM_SEVT);
}
tOBX_STATUS OBX_SetPathRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR* p_pkt) {
    return obx_sr_rsp(shandle, rsp_code, p_pkt, OBX_SETPATH_RSP_EVT, OBX_SETPATH_CFM_SEVT);
}
tOBX_STATUS OBX_ActionRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR* p_pkt) {
    return obx_sr_rsp(shandle, rsp_code, p_pkt, OBX_ACTION_RSP_EVT, OBX_ACTION_CFM_SEVT);
}
tOBX_STATUS OBX_AbortRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR* p_pkt) {
    return obx_sr_rsp(shandle, rsp_code, p_pkt, OBX_ABORT_RSP_EVT, OBX_ABORT_CFM_SEVT);
}

tOBX_STATUS OBX_ConnectRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR* p_pkt) {
    tOBX_SR_SESS_CB* p_scb = obx_sr_get_scb(shandle);
    tOBX_SR_CB* p_cb = obx_sr_get_cb(shandle);
    if (p_scb == NULL || p_cb == NULL) {
        OBX_TRACE_DEBUG("OBX_ConnectRsp Bad Handle: 0x%x", shandle);
        if (p_pkt) GKI_freebuf(p_pkt);
        return OBX_BAD_HANDLE;
    }
    UINT8 front[16];
    UINT16 n = 0;
    UINT16 mtu = p_scb->ll_cb.rx_mtu;
    front[n++] = (UINT8)(rsp_code | OBX_FINAL);
    n += 2;
    front[n++] = 0x10;
    front[n++] = 0x00;
    front[n++] = (UINT8)(mtu >> 8);
    front[n++] = (UINT8)mtu;
    if (p_scb->sess_st == 1) {
        front[n++] = OBX_HI_SESSION_SN;
        front[n++] = (UINT8)(p_scb->ssn + 1);
    }
    if (rsp_code == OBX_RSP_OK && p_scb->conn_id) {
        front[n++] = OBX_HI_CONN_ID;
        front[n++] = (UINT8)(p_scb->conn_id >> 24);
        front[n++] = (UINT8)(p_scb->conn_id >> 16);
        front[n++] = (UINT8)(p_scb->conn_id >> 8);
        front[n++] = (UINT8)p_scb->conn_id;
    }
    p_pkt = obx_sr_prepend_msg(p_scb, p_pkt, front, n);
    if (p_pkt == NULL) return OBX_RESOURCES;
    p_pkt->event = OBX_CONNECT_RSP_EVT;
    if (p_cb->target_len != 0 && p_cb->target_len != OBX_TARGET_EMPTY &&
        OBX_CheckHdr(p_pkt, OBX_HI_WHO) == NULL) {
        OBX_AddWhoHdr(p_pkt, p_cb->target, p_cb->target_len);
        obx_adjust_packet_len(p_pkt);
    }
    obx_ssm_event(p_scb, OBX_CONNECT_CFM_SEVT, p_pkt);
    return OBX_SUCCESS;
}

BT_HDR* obx_unauthorize_rsp(tOBX_SR_CB* p_cb, tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
    OBX_TRACE_DEBUG("obx_unauthorize_rsp: %d", p_pkt ? p_pkt->len : 0);
    BT_HDR* p_rsp = p_pkt;
    if (OBX_CheckHdr(p_pkt, OBX_HI_CHALLENGE) || OBX_CheckHdr(p_pkt, OBX_HI_AUTH_RSP)) {
        p_rsp = OBX_HdrInit(p_scb->ll_cb.handle, 0xC000);
        static const UINT8 rm[] = {OBX_HI_CHALLENGE, OBX_HI_AUTH_RSP, 0};
        if (p_rsp == NULL || obx_copy_and_rm_auth_hdrs(p_pkt, p_rsp, rm) != 0) {
            if (p_rsp) GKI_freebuf(p_rsp);
            GKI_freebuf(p_pkt);
            return NULL;
        }
        GKI_freebuf(p_pkt);
    }
    UINT8* p = (UINT8*)(p_rsp + 1) + p_rsp->offset;
    if (p_cb->target_len && p_cb->target_len != OBX_TARGET_EMPTY) {
        UINT8* p_target = OBX_CheckHdr(p_rsp, OBX_HI_TARGET);
        OBX_TRACE_DEBUG("p_target: %x", p_target ? 1 : 0);
        if (p_target) *p_target = OBX_HI_WHO;
    }
    /* the room of the echoed packet is what its buffer still holds */
    UINT32 room = GKI_get_buf_size(p_rsp) - sizeof(BT_HDR) - p_rsp->offset - p_rsp->len;
    p_rsp->layer_specific = (UINT16)(room > 0xFFFF ? 0xFFFF : room);
    if (!obx_new_nonce(p_cb->p_auth->nonce)) {
        GKI_freebuf(p_rsp);
        return NULL;
    }
    tOBX_TLV_ITEM items[3];
    UINT8 n = 0;
    items[n++] = {OBX_CHLNG_TAG_NONCE, OBX_NONCE_SIZE, p_cb->p_auth->nonce};
    UINT8 realm[OBX_MAX_REALM_LEN + 1];
    if (p_cb->p_auth->auth_option) items[n++] = {OBX_CHLNG_TAG_OPTIONS, 1, &p_cb->p_auth->auth_option};
    if (p_cb->p_auth->realm_len) {
        realm[0] = p_cb->p_auth->realm_charset;
        memcpy(realm + 1, p_cb->p_auth->realm, p_cb->p_auth->realm_len);
        items[n++] = {OBX_CHLNG_TAG_REALM, (UINT8)(p_cb->p_auth->realm_len + 1), realm};
    }
    if (!OBX_AddTriplet(p_rsp, OBX_HI_CHALLENGE, items, n)) {
        GKI_freebuf(p_rsp);
        return NULL;
    }
    p = (UINT8*)(p_rsp + 1) + p_rsp->offset;
    p[0] = OBX_RSP_UNAUTHORIZED | OBX_FINAL;
    obx_adjust_packet_len(p_rsp);
    if (p_scb->sess_st == 1) {
        UINT8* p_ssn = OBX_CheckHdr(p_rsp, OBX_HI_SESSION_SN);
        if (p_ssn) p_ssn[1]++;
    }
    p_rsp->event = OBX_CONNECT_RSP_EVT;
    return p_rsp;
}

tOBX_STATUS OBX_Password(tOBX_HANDLE shandle, const UINT8* p_password, UINT8 password_len,
                         const UINT8* p_userid, UINT8 userid_len) {
    tOBX_SR_SESS_CB* p_scb = obx_sr_get_scb(shandle);
    tOBX_SR_CB* p_cb = obx_sr_get_cb(shandle);
    if (p_scb == NULL || p_cb == NULL || p_scb->p_saved_msg == NULL) return OBX_RESOURCES;
    BT_HDR* p_req = p_scb->p_saved_msg;
    tOBX_TLV_ITEM items[3];
    UINT8 num;
    if (p_cb->p_auth) {
        num = 3;
        BOOLEAN good = FALSE;
        if (OBX_ReadTriplet(p_req, OBX_HI_AUTH_RSP, items, &num) && p_password && password_len) {
            for (UINT8 i = 0; i < num; i++) {
                if (items[i].tag != OBX_RSP_TAG_DIGEST) continue;
                UINT8 digest[OBX_DIGEST_SIZE];
                OBX_MD5(digest, p_cb->p_auth->nonce, p_password, password_len);
                good =
                    items[i].len == OBX_DIGEST_SIZE && memcmp(digest, items[i].p_data, OBX_DIGEST_SIZE) == 0;
                break;
            }
        }
        if (!good) {
            /* a wrong answer gets a fresh challenge; the profile is not told */
            p_scb->p_saved_msg = NULL;
            BT_HDR* p_rsp = obx_unauthorize_rsp(p_cb, p_scb, p_req);
            if (p_rsp) obx_ssm_event(p_scb, OBX_CONNECT_CFM_SEVT, p_rsp);
            return OBX_SUCCESS;
        }
    }
    BOOLEAN digest_made = FALSE, want_uid = FALSE;
    UINT8 digest[OBX_DIGEST_SIZE];
    num = 3;
    if (OBX_ReadTriplet(p_req, OBX_HI_CHALLENGE, items, &num)) {
        for (UINT8 i = 0; i < num; i++) {
            if (items[i].tag == OBX_CHLNG_TAG_NONCE && !digest_made) {
                /* the nonce is hashed as the client sent it, never read past its item */
                obx_md5_digest(digest, items[i].p_data, items[i].len, p_password,
                               p_password ? password_len : 0);
                digest_made = TRUE;
            } else if (items[i].tag == OBX_CHLNG_TAG_OPTIONS && items[i].len >= 1) {
                want_uid = (items[i].p_data[0] & OBX_AO_USR_ID) != 0;
            }
        }
    }
    if (want_uid && (p_userid == NULL || userid_len == 0)) return OBX_ERROR;
    BT_HDR* p_rsp = OBX_HdrInit(shandle, OBX_CMD_POOL_SIZE);
    if (p_rsp == NULL) return OBX_RESOURCES;
    if (digest_made) {
        tOBX_TLV_ITEM r[2] = {{OBX_RSP_TAG_DIGEST, OBX_DIGEST_SIZE, digest},
                              {OBX_RSP_TAG_USERID, userid_len, (UINT8*)p_userid}};
        OBX_AddTriplet(p_rsp, OBX_HI_AUTH_RSP, r, want_uid ? 2 : 1);
    }
    if (p_cb->target_len == OBX_TARGET_EMPTY) {
        UINT8* p_t;
        UINT16 tl;
        if (OBX_ReadTargetHdr(p_req, &p_t, &tl, 0)) OBX_AddWhoHdr(p_rsp, p_t, tl);
    }
    p_scb->p_saved_msg = NULL;
    tOBX_STATUS st = OBX_ConnectRsp(shandle, OBX_RSP_OK, p_rsp);
    if (st != OBX_SUCCESS) {
        GKI_freebuf(p_req);
        return st;
    }
    /* the event data of the Connect was delivered with the password event: build it again */
    tOBX_EVENT_DATA evt;
    memset(&evt, 0, sizeof(evt));
    const UINT8* q = (const UINT8*)(p_req + 1) + p_req->offset;
    UINT16 mtu = p_req->len >= 7 ? (UINT16)((q[5] << 8) | q[6]) : OBX_MIN_MTU;
    evt.conn.mtu = mtu == 0 ? OBX_MIN_MTU : mtu > OBX_MAX_MTU ? OBX_MAX_MTU : mtu;
    evt.conn.handle = p_scb->handle_sr;
    memcpy(evt.conn.peer_addr, p_scb->peer_addr, BD_ADDR_LEN);
    p_cb->p_cback(shandle, OBX_CONNECT_REQ_EVT, evt, p_req);
    return OBX_SUCCESS;
}
