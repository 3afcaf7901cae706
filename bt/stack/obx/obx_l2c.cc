/* OBEX over an L2CAP channel in enhanced retransmission mode, one OBEX packet per SDU:
 * registrations, channel set-up through the AMP manager, configuration and security,
 * and the channel events turned into messages to the stack task. The AMP manager's
 * callbacks only look up the channel and post; everything else runs when the message is
 * taken from the mailbox. */
#include <string.h>

#include "amp_api.h"
#include "btm_int.h"
#include "btu.h"
#include "l2c_api.h"
#include "obx_int.h"
#include "port_api.h"

#define OBX_L2C_SEC_PROTO 0 /* the security record of a plain L2CAP service */

static const l2c_fcr_opts obx_l2c_fcr_opts_def = {L2CAP_FCR_ERTM_MODE, 31, 20, 2000, 12000, 0};
static const l2c_ertm_info obx_l2c_etm_opt = {L2CAP_FCR_ERTM_MODE, L2CAP_FCR_CHAN_OPT_ERTM, GKI_POOL_ID_4,
                                              GKI_POOL_ID_4,       GKI_POOL_ID_3,           GKI_POOL_ID_3};

static void obx_l2c_connect_ind_cback(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id);
static void obx_l2c_connect_cfm_cback(UINT16 lcid, UINT16 result);
static void obx_l2c_config_ind_cback(UINT16 lcid, l2c_cfg_info* p_cfg);
static void obx_l2c_config_cfm_cback(UINT16 lcid, l2c_cfg_info* p_cfg);
static void obx_l2c_disconnect_ind_cback(UINT16 lcid, BOOLEAN ack_needed);
static void obx_l2c_disconnect_cfm_cback(UINT16 lcid, UINT16 result);
static void obx_l2c_move_cfm_cback(UINT16 lcid, UINT8 result);
static void obx_l2c_move_cfm_rsp_cback(UINT16 lcid);
static void obx_l2c_data_ind_cback(UINT16 lcid, BT_HDR* p_buf);
static void obx_l2c_congestion_ind_cback(UINT16 lcid, BOOLEAN is_congested);

static const tAMP_CLIENT_CBACKS obx_l2c_cl_appl = {NULL,
                                                   obx_l2c_connect_cfm_cback,
                                                   NULL,
                                                   obx_l2c_config_ind_cback,
                                                   obx_l2c_config_cfm_cback,
                                                   obx_l2c_disconnect_ind_cback,
                                                   obx_l2c_disconnect_cfm_cback,
                                                   NULL,
                                                   NULL,
                                                   obx_l2c_move_cfm_cback,
                                                   obx_l2c_move_cfm_rsp_cback,
                                                   NULL,
                                                   obx_l2c_data_ind_cback,
                                                   obx_l2c_congestion_ind_cback,
                                                   NULL};
static const tAMP_CLIENT_CBACKS obx_l2c_sr_appl = {obx_l2c_connect_ind_cback,
                                                   NULL,
                                                   NULL,
                                                   obx_l2c_config_ind_cback,
                                                   obx_l2c_config_cfm_cback,
                                                   obx_l2c_disconnect_ind_cback,
                                                   obx_l2c_disconnect_cfm_cback,
                                                   NULL,
                                                   NULL,
                                                   obx_l2c_move_cfm_cback,
                                                   obx_l2c_move_cfm_rsp_cback,
                                                   NULL,
                                                   obx_l2c_data_ind_cback,
                                                   obx_l2c_congestion_ind_cback,
                                                   NULL};

static void obx_l2c_uuid(tSDP_UUID* p_uuid) {
    memset(p_uuid, 0, sizeof(*p_uuid));
    p_uuid->len = 2;
    p_uuid->uu.uuid16 = OBX_UUID_PROTOCOL;
}

BOOLEAN obx_is_l2c(const tOBX_TRANSPORT* p_tb) {
    return p_tb->p_send_fn == obx_l2c_snd_msg;
}

/* ---- lookups ---- */

tOBX_TRANSPORT* obx_lcid_2lcb(UINT16 lcid) {
    if (lcid < OBX_L2C_BASE_CID || lcid >= OBX_L2C_BASE_CID + OBX_NUM_L2C_MAP) return NULL;
    tOBX_HANDLE handle = obx_cb.l2c_map[lcid - OBX_L2C_BASE_CID];
    tOBX_TRANSPORT* p_tb = NULL;
    if (handle & OBX_CL_HANDLE_MASK) {
        tOBX_CL_CB* p_cb = obx_cl_get_cb(handle);
        if (p_cb) p_tb = &p_cb->ll_cb;
    } else if (handle) {
        tOBX_SR_SESS_CB* p_scb = obx_sr_get_scb(handle);
        if (p_scb) p_tb = &p_scb->ll_cb;
        OBX_TRACE_DEBUG("p_lcb lcid:0x%x sess_ind:%d, sr_sess[%d]", lcid, (handle >> 8) & 0x7F,
                        (handle & 0xFF));
    }
    OBX_TRACE_DEBUG("obx_lcid_2lcb lcid:0x%x obx_handle:0x%x obx_mskd_handle:0x%x", lcid, handle,
                    handle & ~OBX_HANDLE_RX_MTU_MASK);
    /* a channel id taken over by another channel does not reach the old owner */
    return (p_tb && p_tb->port_handle == lcid && obx_is_l2c(p_tb)) ? p_tb : NULL;
}

tOBX_CL_CB* obx_lcb_2_clcb(tOBX_TRANSPORT* p_lcb) {
    if (p_lcb == NULL || !(p_lcb->handle & OBX_CL_HANDLE_MASK)) return NULL;
    tOBX_CL_CB* p_cb = obx_cl_get_cb(p_lcb->handle);
    return (p_cb && &p_cb->ll_cb == p_lcb) ? p_cb : NULL;
}

tOBX_SR_SESS_CB* obx_lcb_2_sr_sess_cb(tOBX_TRANSPORT* p_lcb) {
    if (p_lcb == NULL || p_lcb->handle == 0 || (p_lcb->handle & OBX_CL_HANDLE_MASK)) return NULL;
    tOBX_SR_SESS_CB* p_scb = obx_sr_get_scb(p_lcb->handle);
    return (p_scb && &p_scb->ll_cb == p_lcb) ? p_scb : NULL;
}

/* The session that takes an incoming channel to a server's PSM: one without a port, else
 * one that only listens on RFCOMM, whose port is given up. */
tOBX_SR_SESS_CB* obx_sr_scb_by_psm(UINT16 psm) {
    tOBX_SR_CB* p_cb = NULL;
    for (int i = 0; i < obx_cb.num_server && i < OBX_NUM_SERVERS && p_cb == NULL; i++)
        if (obx_cb.server[i].p_cback && obx_cb.server[i].psm == psm) p_cb = &obx_cb.server[i];
    if (p_cb == NULL) return NULL;
    tOBX_SR_SESS_CB* p_scb = NULL;
    for (UINT8 i = 0; i < p_cb->num_sess && p_scb == NULL; i++) {
        tOBX_SR_SESS_CB* p = &obx_cb.sr_sess[p_cb->sess[i] - 1];
        if (p->ll_cb.port_handle == 0) p_scb = p;
    }
    for (UINT8 i = 0; i < p_cb->num_sess && p_scb == NULL; i++) {
        tOBX_SR_SESS_CB* p = &obx_cb.sr_sess[p_cb->sess[i] - 1];
        if (p->ll_cb.p_send_fn == obx_rfc_snd_msg && p->state == OBX_SS_NOT_CONN) {
            UINT16 ph = p->ll_cb.port_handle;
            RFCOMM_RemoveServer(ph);
            if (ph >= 1 && ph <= OBX_NUM_PORT_MAP && obx_cb.hdl_map[ph - 1] == p->ll_cb.handle)
                obx_cb.hdl_map[ph - 1] = 0;
            obx_sr_free_scb(p);
            p->ll_cb.port_handle = 0;
            p_scb = p;
        }
    }
    if (p_scb == NULL) return NULL;
    p_scb->ll_cb.p_close_fn = obx_close_l2c;
    p_scb->ll_cb.p_send_fn = obx_l2c_snd_msg;
    p_scb->srm_criteria = OBX_L2C_CRITERIA;
    return p_scb;
}

/* What a transport over L2CAP drops when its channel is gone: the map entry and the channel
 * state; the block itself is the state machines'. */
void obx_l2c_release(tOBX_TRANSPORT* p_tb) {
    UINT16 lcid = p_tb->port_handle;
    if (lcid >= OBX_L2C_BASE_CID && lcid < OBX_L2C_BASE_CID + OBX_NUM_L2C_MAP &&
        obx_cb.l2c_map[lcid - OBX_L2C_BASE_CID] == p_tb->handle)
        obx_cb.l2c_map[lcid - OBX_L2C_BASE_CID] = 0;
    p_tb->ch_state = OBX_CH_IDLE;
    p_tb->ch_flags = 0;
    p_tb->cong = 0;
}

/* ---- registration, opening and closing ---- */

UINT16 obx_register_l2c(tOBX_CL_CB* p_cl_cb, UINT16 psm) {
    p_cl_cb->srm_criteria = OBX_L2C_CRITERIA;
    p_cl_cb->psm = AMP_Register(psm, &obx_l2c_cl_appl, OBX_L2C_CRITERIA);
    OBX_TRACE_DEBUG("obx_register_l2c psm:0x%x -> 0x%x", psm, p_cl_cb->psm);
    return p_cl_cb->psm;
}

tOBX_STATUS obx_l2c_sr_register(tOBX_SR_CB* p_cb) {
    return AMP_Register(p_cb->psm, &obx_l2c_sr_appl, OBX_L2C_CRITERIA) ? OBX_SUCCESS : OBX_RESOURCES;
}

tOBX_STATUS obx_open_l2c(tOBX_CL_CB* p_cl_cb, const BD_ADDR bd_addr) {
    tOBX_TRANSPORT* p_tb = &p_cl_cb->ll_cb;
    OBX_TRACE_DEBUG("obx_open_l2c rxmtu:%d, cbmtu:%d", p_tb->rx_mtu, OBX_MAX_MTU);
    obx_free_buf(p_tb);
    if (p_tb->rx_mtu < OBX_MIN_MTU) p_tb->rx_mtu = OBX_MIN_MTU;
    if (p_tb->rx_mtu > OBX_MAX_MTU) p_tb->rx_mtu = OBX_MAX_MTU;
    if (p_cl_cb->psm == 0) return OBX_RESOURCES;
    memcpy(p_cl_cb->peer_addr, bd_addr, BD_ADDR_LEN);
    tSDP_UUID uuid;
    obx_l2c_uuid(&uuid);
    UINT16 lcid = AMP_ConnectReq(p_cl_cb->psm, p_cl_cb->peer_addr, &obx_l2c_etm_opt, &uuid);
    if (lcid == 0) return OBX_RESOURCES;
    if (lcid < OBX_L2C_BASE_CID || lcid >= OBX_L2C_BASE_CID + OBX_NUM_L2C_MAP) {
        /* a channel the map cannot hold could never be told apart: given up at once */
        AMP_DisconnectReq(lcid);
        return OBX_RESOURCES;
    }
    p_tb->port_handle = lcid;
    p_tb->ch_state = OBX_CH_CONNECTING;
    p_tb->cong = 1; /* nothing leaves before the channel is configured */
    p_tb->ch_flags = 0;
    OBX_TRACE_DEBUG("obx_open_l2c rxmtu:%d, lcid:%d, l2c.handle:0x%x", p_tb->rx_mtu, lcid, p_tb->handle);
    obx_cb.l2c_map[lcid - OBX_L2C_BASE_CID] = p_tb->handle;
    p_tb->p_close_fn = obx_close_l2c;
    p_tb->p_send_fn = obx_l2c_snd_msg;
    return OBX_SUCCESS;
}

void obx_close_l2c(UINT16 lcid) {
    AMP_DisconnectReq(lcid);
}

static void obx_l2c_send_cfg(tOBX_TRANSPORT* p_tb) {
    l2c_cfg_info cfg;
    memset(&cfg, 0, sizeof(cfg));
    cfg.mtu_present = TRUE;
    cfg.mtu = p_tb->rx_mtu;
    cfg.fcr_present = TRUE;
    cfg.fcr = obx_l2c_fcr_opts_def;
    AMP_ConfigReq(p_tb->port_handle, &cfg);
}

/* ---- the stack-task messages ---- */

static void obx_l2c_post(tOBX_TRANSPORT* p_tb, UINT32 p1, UINT32 p2, UINT32 p3, UINT8 event, BT_HDR* p_pkt,
                         const UINT8* bd_addr) {
    if (p_tb == NULL) {
        if (p_pkt) GKI_freebuf(p_pkt);
        return;
    }
    BT_HDR* p_msg = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + sizeof(tOBX_L2C_EVT_MSG)));
    if (p_msg == NULL) {
        OBX_TRACE_ERROR("obx l2c event %d lost: no buffer", event);
        if (p_pkt) GKI_freebuf(p_pkt);
        return;
    }
    p_msg->event = (p_tb->handle & OBX_CL_HANDLE_MASK) ? BTU_MSG_OBX_CL_L2C : BTU_MSG_OBX_SR_L2C;
    p_msg->len = sizeof(tOBX_L2C_EVT_MSG);
    p_msg->offset = 0;
    p_msg->layer_specific = 0;
    tOBX_L2C_EVT_MSG m;
    memset(&m, 0, sizeof(m));
    m.p_tb = p_tb;
    m.p_pkt = p_pkt;
    m.param[0] = p1;
    m.param[1] = p2;
    m.param[2] = p3;
    m.event = event;
    if (bd_addr) memcpy(m.bd_addr, bd_addr, BD_ADDR_LEN);
    memcpy(p_msg + 1, &m, sizeof(m));
    GKI_send_msg(BTU_TASK, TASK_MBOX_0, p_msg);
}

void obx_l2c_snd_evt(tOBX_TRANSPORT* p_tb, UINT32 p1, UINT32 p2, UINT32 p3, UINT8 event) {
    obx_l2c_post(p_tb, p1, p2, p3, event, NULL, NULL);
}

/* Once configuration both ways and security are done the channel is open. */
static void obx_l2c_checks_ch_flags(tOBX_TRANSPORT* p_tb) {
    OBX_TRACE_DEBUG("obx_l2c_checks_ch_flags ch_flags:0x%x ", p_tb->ch_flags);
    if ((p_tb->ch_flags & OBX_L2C_CH_ALL) != OBX_L2C_CH_ALL || p_tb->ch_state == OBX_CH_OPEN) return;
    p_tb->ch_state = OBX_CH_OPEN;
    obx_start_timer(p_tb);
    obx_l2c_snd_evt(p_tb, 0, 0, 0, OBX_L2C_EVT_CONG);
}

static void obx_l2c_sec_check_complete(BD_ADDR bd_addr, void* p_ref_data, UINT8 result) {
    (void)bd_addr;
    tOBX_TRANSPORT* p_tb = (tOBX_TRANSPORT*)p_ref_data;
    if (p_tb == NULL) return;
    OBX_TRACE_DEBUG("obx_l2c_sec_check_complete ch_state:%d, ch_flags:0x%x, status:%d", p_tb->ch_state,
                    p_tb->ch_flags, result);
    if (p_tb->ch_state == OBX_CH_IDLE || !obx_is_l2c(p_tb)) return;
    if (result != BTM_SUCCESS) {
        AMP_DisconnectReq(p_tb->port_handle);
        return;
    }
    p_tb->ch_flags |= OBX_L2C_CH_SEC;
    obx_l2c_checks_ch_flags(p_tb);
}

/* Only the code and length of a packet not yet checked: its headers may hold
 * authentication items, which never reach the log. */
static void obx_l2c_dump(BT_HDR* p_pkt, const char* p_title) {
    obxu_dump_hex((UINT8*)(p_pkt + 1) + p_pkt->offset, p_title, (UINT16)(p_pkt->len < 3 ? p_pkt->len : 3));
}

/* ---- the AMP manager's callbacks ---- */

static void obx_l2c_connect_ind_cback(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id) {
    OBX_TRACE_EVENT("obx_l2c_connect_ind_cback lcid:0x%x psm:0x%x id:%d", lcid, psm, id);
    obx_l2c_post(&obx_cb.sr_l2cb, lcid, psm, id, OBX_L2C_EVT_CONN_IND, NULL, bd_addr);
}

static void obx_l2c_connect_cfm_cback(UINT16 lcid, UINT16 result) {
    tOBX_TRANSPORT* p_tb = obx_lcid_2lcb(lcid);
    tOBX_CL_CB* p_cb = obx_lcb_2_clcb(p_tb);
    if (p_cb == NULL) return;
    OBX_TRACE_DEBUG("obx_l2c_connect_cfm_cback ch_state:%d", p_tb->ch_state);
    if (p_tb->ch_state != OBX_CH_CONNECTING) return;
    if (result != L2CAP_CONN_OK) {
        obx_l2c_snd_evt(p_tb, 0, 0, 0, OBX_L2C_EVT_CLOSE);
        return;
    }
    p_tb->ch_state = OBX_CH_CONFIGURING;
    btm_sec_mx_access_request(p_cb->peer_addr, p_cb->psm, TRUE, OBX_L2C_SEC_PROTO, 0,
                              obx_l2c_sec_check_complete, p_tb);
    /* the check may have failed and closed the channel already */
    if (obx_lcid_2lcb(lcid) == p_tb && p_tb->ch_state == OBX_CH_CONFIGURING) obx_l2c_send_cfg(p_tb);
}

static void obx_l2c_config_ind_cback(UINT16 lcid, l2c_cfg_info* p_cfg) {
    tOBX_TRANSPORT* p_tb = obx_lcid_2lcb(lcid);
    if (p_tb == NULL || p_cfg == NULL) return;
    l2c_cfg_info rsp = *p_cfg;
    rsp.flush_to_present = FALSE;
    rsp.qos_present = FALSE;
    rsp.ext_flow_spec_present = FALSE;
    UINT16 use = L2CAP_DEFAULT_MTU;
    if (p_cfg->mtu_present) {
        use = p_cfg->mtu;
        if (use > OBX_MAX_MTU) {
            use = OBX_MAX_MTU;
            rsp.mtu = OBX_MAX_MTU;
        } else {
            rsp.mtu_present = FALSE;
        }
    }
    p_tb->tx_mtu = use;
    rsp.result = L2CAP_CFG_OK;
    OBX_TRACE_DEBUG("obx_l2c_config_ind_cback tx_mtu:%d use:%d", p_cfg->mtu_present ? p_cfg->mtu : 0, use);
    AMP_ConfigRsp(lcid, &rsp);
    if (rsp.result == L2CAP_CFG_OK && obx_lcid_2lcb(lcid) == p_tb) {
        p_tb->ch_flags |= OBX_L2C_CH_CFG_IND;
        obx_l2c_checks_ch_flags(p_tb);
    }
}

static void obx_l2c_config_cfm_cback(UINT16 lcid, l2c_cfg_info* p_cfg) {
    tOBX_TRANSPORT* p_tb = obx_lcid_2lcb(lcid);
    if (p_tb == NULL || p_cfg == NULL || p_tb->ch_state != OBX_CH_CONFIGURING) return;
    if (p_cfg->result != L2CAP_CFG_OK) {
        AMP_DisconnectReq(lcid);
        return;
    }
    p_tb->ch_flags |= OBX_L2C_CH_CFG_CFM;
    obx_l2c_checks_ch_flags(p_tb);
}

static void obx_l2c_disconnect_ind_cback(UINT16 lcid, BOOLEAN ack_needed) {
    if (ack_needed) AMP_DisconnectRsp(lcid);
    tOBX_TRANSPORT* p_tb = obx_lcid_2lcb(lcid);
    if (p_tb) obx_l2c_snd_evt(p_tb, 0, 0, 0, OBX_L2C_EVT_CLOSE);
}

static void obx_l2c_disconnect_cfm_cback(UINT16 lcid, UINT16 result) {
    (void)result;
    tOBX_TRANSPORT* p_tb = obx_lcid_2lcb(lcid);
    if (p_tb) obx_l2c_snd_evt(p_tb, 0, 0, 0, OBX_L2C_EVT_CLOSE);
}

static void obx_l2c_data_ind_cback(UINT16 lcid, BT_HDR* p_buf) {
    if (p_buf == NULL) return;
    tOBX_TRANSPORT* p_tb = obx_lcid_2lcb(lcid);
    if (p_tb == NULL) {
        GKI_freebuf(p_buf);
        return;
    }
    OBX_TRACE_DEBUG("obx_l2c_data_ind_cback 0x%x, len:%d, offset:%d", lcid, p_buf->len, p_buf->offset);
    obx_l2c_dump(p_buf, "rsp cback");
    obx_l2c_post(p_tb, 0, 0, 0, OBX_L2C_EVT_DATA_IND, p_buf, NULL);
}

static void obx_l2c_congestion_ind_cback(UINT16 lcid, BOOLEAN is_congested) {
    OBX_TRACE_DEBUG("obx_l2c_congestion_ind_cback lcid:%d, is_congested:%d", lcid, is_congested);
    tOBX_TRANSPORT* p_tb = obx_lcid_2lcb(lcid);
    if (p_tb) obx_l2c_snd_evt(p_tb, is_congested ? 1 : 0, 0, 0, OBX_L2C_EVT_CONG);
}

static void obx_l2c_move_cfm_cback(UINT16 lcid, UINT8 result) {
    OBX_TRACE_DEBUG("obx_l2c_move_cfm_cback lcid:0x%04x, result:%d", lcid, result);
    if (result != 0) return; /* a failed move changes nothing worth telling */
    tOBX_TRANSPORT* p_tb = obx_lcid_2lcb(lcid);
    if (p_tb) obx_l2c_snd_evt(p_tb, 0, 0, 0, OBX_L2C_EVT_MOVE_CH);
}

static void obx_l2c_move_cfm_rsp_cback(UINT16 lcid) {
    OBX_TRACE_DEBUG("obx_l2c_move_cfm_rsp_cback lcid:0x%04x", lcid);
    tOBX_TRANSPORT* p_tb = obx_lcid_2lcb(lcid);
    if (p_tb) obx_l2c_snd_evt(p_tb, 0, 0, 0, OBX_L2C_EVT_MOVE_CH);
}

/* ---- sending ---- */

BOOLEAN obx_l2c_snd_msg(tOBX_TRANSPORT* p_tb) {
    BT_HDR* p_pkt = p_tb->p_txmsg;
    if (p_pkt == NULL) return TRUE;
    if (p_tb->cong) return FALSE; /* stays pending until the congestion clears */
    OBX_TRACE_DEBUG("obx_l2c_snd_msg len:%d, offset:0x%x", p_pkt->len, p_pkt->offset);
    obx_stop_timer(p_tb);
    /* the timer's length depends on what is sent: chosen while the packet is still ours */
    obx_start_timer(p_tb);
    p_tb->p_txmsg = NULL;
    if (AMP_DataWrite(p_tb->port_handle, p_pkt) == L2CAP_DW_CONGESTED) {
        OBX_TRACE_DEBUG("obx_l2c_snd_msg congested");
        p_tb->cong = 1;
    }
    return TRUE;
}

/* ---- received packets ---- */

/* A received SDU is one OBEX packet: its length field must name exactly the SDU. The
 * 4-byte prefix sits in front of the data, where L2CAP leaves room. */
static BOOLEAN obx_l2c_prep_pkt(BT_HDR* p_pkt, tOBX_VERIFY_OPCODE* p_verify) {
    UINT8* p_prefix = (UINT8*)(p_pkt + 1);
    if (p_pkt->offset < 4) return FALSE;
    memset(p_prefix, 0, 4);
    UINT8* p = p_prefix + p_pkt->offset;
    if (p_pkt->len < 3 || (UINT16)((p[1] << 8) | p[2]) != p_pkt->len) {
        OBX_TRACE_WARNING("obx l2c packet len:%d does not match its length field", p_pkt->len);
        p_verify(p_pkt->len ? p[0] : 0, p_prefix);
        p_prefix[OBX_PREFIX_SM_EVT] = OBX_BAD_SM_EVT;
        return FALSE;
    }
    p_prefix[0] = p[1];
    p_prefix[1] = p[2];
    return p_verify(p[0], p_prefix) != OBX_BAD_SM_EVT;
}

static void obx_l2c_queue(tOBX_TRANSPORT* p_tb, BT_HDR* p_pkt) {
    obx_queue_rx(p_tb, p_pkt);
}

void obx_cl_proc_l2c_evt(void* p_data) {
    tOBX_L2C_EVT_MSG m;
    memcpy(&m, p_data, sizeof(m));
    tOBX_CL_CB* p_cb = obx_lcb_2_clcb(m.p_tb);
    if (p_cb == NULL || !obx_is_l2c(&p_cb->ll_cb)) {
        if (m.p_pkt) GKI_freebuf(m.p_pkt);
        return;
    }
    tOBX_TRANSPORT* p_tb = &p_cb->ll_cb;
    switch (m.event) {
        case OBX_L2C_EVT_CONG:
            p_tb->cong = m.param[0] ? 1 : 0;
            obx_csm_event(p_cb, OBX_FCS_SET_CEVT, NULL);
            break;
        case OBX_L2C_EVT_CLOSE:
            obx_l2c_release(p_tb);
            obx_csm_event(p_cb, OBX_PORT_CLOSE_CEVT, NULL);
            break;
        case OBX_L2C_EVT_DATA_IND: {
            BT_HDR* p_pkt = m.p_pkt;
            if (p_pkt == NULL) break;
            BOOLEAN ok = obx_l2c_prep_pkt(p_pkt, obx_verify_response);
            UINT8* pre = (UINT8*)(p_pkt + 1);
            OBX_TRACE_DEBUG("obx_cl_proc_l2c_evt event:0x%x/0x%x state:%d srm:0x%x", pre[OBX_PREFIX_CODE],
                            pre[OBX_PREFIX_SM_EVT], p_cb->state, p_cb->srm);
            if (!ok) {
                OBX_TRACE_ERROR("bad SM event");
                GKI_freebuf(p_pkt);
                break;
            }
            if (p_tb->rx_q_count || (p_cb->srm & OBX_SRM_WAIT_UL)) {
                obx_l2c_queue(p_tb, p_pkt);
                OBX_TRACE_DEBUG("obx_cl_proc_l2c_evt rx_q.count:%d, stopped:%d state:%d", p_tb->rx_q_count,
                                p_tb->stopped, p_cb->state);
            } else {
                obx_cl_proc_pkt(p_cb, p_pkt);
            }
            break;
        }
        case OBX_L2C_EVT_MOVE_CH: {
            tSDP_UUID uuid;
            obx_l2c_uuid(&uuid);
            tOBX_EVENT_DATA evt;
            memset(&evt, 0, sizeof(evt));
            evt.move.ctrl_id = AMP_GetCtrlrUsedForConn(p_cb->peer_addr, &uuid);
            OBX_TRACE_DEBUG("obx_cl_proc_l2c_evt OBX_L2C_EVT_MOVE_CH, ctrl_id=%d", evt.move.ctrl_id);
            if (p_cb->p_cback) p_cb->p_cback(p_tb->handle, OBX_MOVE_CH_EVT, 0, evt, NULL);
            break;
        }
        default:
            if (m.p_pkt) GKI_freebuf(m.p_pkt);
            break;
    }
}

/* API events of the request events */
static const UINT8 obx_l2c_sm_to_api[] = {OBX_CONNECT_REQ_EVT, OBX_SESSION_REQ_EVT, OBX_DISCONNECT_REQ_EVT,
                                          OBX_PUT_REQ_EVT,     OBX_GET_REQ_EVT,     OBX_SETPATH_REQ_EVT,
                                          OBX_ACTION_REQ_EVT,  OBX_ABORT_REQ_EVT};

static void obx_sr_l2c_conn_ind(const tOBX_L2C_EVT_MSG* m) {
    UINT16 lcid = (UINT16)m->param[0];
    UINT16 psm = (UINT16)m->param[1];
    UINT8 id = (UINT8)m->param[2];
    BD_ADDR addr;
    memcpy(addr, m->bd_addr, BD_ADDR_LEN);
    tSDP_UUID uuid;
    obx_l2c_uuid(&uuid);
    tOBX_SR_SESS_CB* p_scb = NULL;
    if (lcid >= OBX_L2C_BASE_CID && lcid < OBX_L2C_BASE_CID + OBX_NUM_L2C_MAP) p_scb = obx_sr_scb_by_psm(psm);
    if (p_scb == NULL) {
        OBX_TRACE_WARNING("obx_sr_proc_l2c_evt no session for psm:0x%x lcid:0x%x", psm, lcid);
        AMP_ConnectRsp(addr, id, lcid, L2CAP_CONN_NO_RESOURCES, 0, &obx_l2c_etm_opt, &uuid);
        return;
    }
    tOBX_TRANSPORT* p_tb = &p_scb->ll_cb;
    memcpy(p_scb->peer_addr, addr, BD_ADDR_LEN);
    memcpy(p_scb->param.conn.peer_addr, addr, BD_ADDR_LEN);
    tOBX_SR_CB* p_cb = obx_sr_get_cb(p_scb->handle_sr);
    if (p_tb->rx_mtu == 0 && p_cb) p_tb->rx_mtu = obx_cb.sr_sess[p_cb->sess[0] - 1].ll_cb.rx_mtu;
    if (p_tb->rx_mtu < OBX_MIN_MTU) p_tb->rx_mtu = OBX_MIN_MTU;
    if (p_tb->rx_mtu > OBX_MAX_MTU) p_tb->rx_mtu = OBX_MAX_MTU;
    p_tb->tx_mtu = 0;
    AMP_ConnectRsp(addr, id, lcid, L2CAP_CONN_OK, 0, &obx_l2c_etm_opt, &uuid);
    p_tb->port_handle = lcid;
    obx_cb.l2c_map[lcid - OBX_L2C_BASE_CID] = p_tb->handle;
    OBX_TRACE_DEBUG("l2c_map[%d]=0x%x", lcid - OBX_L2C_BASE_CID, p_tb->handle);
    p_tb->ch_flags = OBX_L2C_CH_SEC; /* security was checked before the indication */
    p_tb->ch_state = OBX_CH_CONFIGURING;
    p_tb->cong = 0;
    p_scb->state = OBX_SS_NOT_CONN;
    obx_l2c_send_cfg(p_tb);
}

void obx_sr_proc_l2c_evt(void* p_data) {
    tOBX_L2C_EVT_MSG m;
    memcpy(&m, p_data, sizeof(m));
    if (m.event == OBX_L2C_EVT_CONN_IND) {
        obx_sr_l2c_conn_ind(&m);
        return;
    }
    tOBX_SR_SESS_CB* p_scb = obx_lcb_2_sr_sess_cb(m.p_tb);
    if (p_scb == NULL || !obx_is_l2c(&p_scb->ll_cb)) {
        if (m.p_pkt) GKI_freebuf(m.p_pkt);
        return;
    }
    tOBX_TRANSPORT* p_tb = &p_scb->ll_cb;
    tOBX_HANDLE handle = p_tb->handle;
    switch (m.event) {
        case OBX_L2C_EVT_CONG:
            p_tb->cong = m.param[0] ? 1 : 0;
            obx_ssm_event(p_scb, OBX_FCS_SET_SEVT, NULL);
            break;
        case OBX_L2C_EVT_CLOSE:
            obx_l2c_release(p_tb);
            obx_ssm_event(p_scb, OBX_PORT_CLOSE_SEVT, NULL);
            if (p_scb->ll_cb.handle == handle) {
                /* the session waits for the next channel */
                obx_sr_free_scb(p_scb);
                p_tb->port_handle = 0;
                p_tb->p_send_fn = NULL;
                p_tb->p_close_fn = NULL;
            }
            break;
        case OBX_L2C_EVT_DATA_IND: {
            BT_HDR* p_pkt = m.p_pkt;
            if (p_pkt == NULL) break;
            OBX_TRACE_DEBUG("obx_sr_proc_l2c_evt len:%d, offset:%d", p_pkt->len, p_pkt->offset);
            obx_l2c_dump(p_pkt, "rsp evt");
            if (!obx_l2c_prep_pkt(p_pkt, obx_verify_request)) {
                UINT8 first = p_pkt->len ? *((UINT8*)(p_pkt + 1) + p_pkt->offset) : 0;
                OBX_TRACE_ERROR("bad opcode:0x%x disconnect now", first);
                GKI_freebuf(p_pkt);
                obx_ssm_event(p_scb, OBX_TX_EMPTY_SEVT, NULL);
                break;
            }
            UINT8* pre = (UINT8*)(p_pkt + 1);
            UINT8 sm = pre[OBX_PREFIX_SM_EVT];
            p_pkt->event = sm < sizeof(obx_l2c_sm_to_api) ? obx_l2c_sm_to_api[sm] : 0;
            UINT32 room = GKI_get_buf_size(p_pkt) - sizeof(BT_HDR) - p_pkt->offset - p_pkt->len;
            p_pkt->layer_specific = (UINT16)(room > 0xFFFF ? 0xFFFF : room);
            OBX_TRACE_DEBUG("opcode:0x%x event:%d sm_evt:%d", pre[OBX_PREFIX_CODE], p_pkt->event, sm);
            obx_disp(p_pkt, TRUE);
            if (p_tb->rx_q_count || (p_scb->srm & OBX_SRM_WAIT_UL)) {
                obx_l2c_queue(p_tb, p_pkt);
                OBX_TRACE_DEBUG("obx_sr_proc_l2c_evt stopped:%d state:%d rx_q.count:%d, srm:0x%x",
                                p_tb->stopped, p_scb->state, p_tb->rx_q_count, p_scb->srm);
            } else {
                obx_sr_proc_pkt(p_scb, p_pkt);
            }
            break;
        }
        case OBX_L2C_EVT_RESUME: {
            if (p_scb->state != OBX_SS_GET_SRM) break;
            tOBX_SR_CB* p_cb = obx_sr_get_cb(p_scb->handle_sr);
            tOBX_EVENT_DATA evt;
            memset(&evt, 0, sizeof(evt));
            evt.ssn = p_scb->ssn;
            if (p_cb && p_cb->p_cback) p_cb->p_cback(handle, OBX_GET_REQ_EVT, evt, NULL);
            break;
        }
        case OBX_L2C_EVT_MOVE_CH: {
            tSDP_UUID uuid;
            obx_l2c_uuid(&uuid);
            tOBX_EVENT_DATA evt;
            memset(&evt, 0, sizeof(evt));
            evt.move.ctrl_id = AMP_GetCtrlrUsedForConn(p_scb->peer_addr, &uuid);
            OBX_TRACE_DEBUG("obx_sr_proc_l2c_evt OBX_L2C_EVT_MOVE_CH, ctrl_id=%d", evt.move.ctrl_id);
            tOBX_SR_CB* p_cb = obx_sr_get_cb(p_scb->handle_sr);
            if (p_cb && p_cb->p_cback) p_cb->p_cback(handle, OBX_MOVE_CH_EVT, evt, NULL);
            break;
        }
        default:
            if (m.p_pkt) GKI_freebuf(m.p_pkt);
            break;
    }
}
