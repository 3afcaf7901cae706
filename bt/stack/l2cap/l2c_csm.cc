/* The channel state machine: one handler per state for every dynamic channel. A handler
 * may release the channel; its caller then does not touch it again. */
#include <string.h>

#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "hcimsgs.h"
#include "l2c_int.h"

static const char* const state_names[] = {
    "CLOSED", "ORIG_W4_SEC_COMP",  "TERM_W4_SEC_COMP", "W4_L2CAP_CON_RSP", "W4_L2CA_CON_RSP", "CONFIG",
    "OPEN",   "W4_L2CAP_DISC_RSP", "W4_L2CA_DISC_RSP", "AMP_MOVING"};

static const char* event_name(UINT16 e) {
    static const char* const n[] = {"LOWER_LAYER_CONNECT_CFM",
                                    "LOWER_LAYER_CONNECT_CFM_NEG",
                                    "LOWER_LAYER_CONNECT_IND",
                                    "LOWER_LAYER_DISCONNECT_IND",
                                    "LOWER_LAYER_QOS_CFM",
                                    "LOWER_LAYER_QOS_CFM_NEG",
                                    "LOWER_LAYER_QOS_VIOLATION_IND",
                                    "SECURITY_COMPLETE",
                                    "SECURITY_COMPLETE_NEG",
                                    NULL,
                                    "PEER_CONNECT_REQ",
                                    "PEER_CONNECT_RSP",
                                    "PEER_CONNECT_RSP_PND",
                                    "PEER_CONNECT_RSP_NEG",
                                    "PEER_CONFIG_REQ",
                                    "PEER_CONFIG_RSP",
                                    "PEER_CONFIG_RSP_NEG",
                                    "PEER_DISCONNECT_REQ",
                                    "PEER_DISCONNECT_RSP",
                                    "L2CEVT_L2CAP_INFO_RSP",
                                    "PEER_DATA",
                                    "UPPER_LAYER_CONNECT_REQ",
                                    "UPPER_LAYER_CONNECT_RSP",
                                    "UPPER_LAYER_CONNECT_RSP_NEG",
                                    "UPPER_LAYER_CONFIG_REQ",
                                    "UPPER_LAYER_CONFIG_RSP",
                                    "UPPER_LAYER_CONFIG_RSP_NEG",
                                    "UPPER_LAYER_DISCONNECT_REQ",
                                    "UPPER_LAYER_DISCONNECT_RSP",
                                    "UPPER_LAYER_DATA_READ",
                                    "UPPER_LAYER_DATA_WRITE",
                                    NULL,
                                    "TIMEOUT",
                                    "SEC_RE_SEND_CMD",
                                    "L2CEVT_AMP_MOVE_REQ",
                                    "L2CEVT_AMP_MOVE_RSP",
                                    "L2CEVT_AMP_MOVE_CFM",
                                    "L2CEVT_AMP_MOVE_CFM_RSP",
                                    "L2CEVT_ACK_TIMEOUT"};
    if (e < sizeof n / sizeof n[0] && n[e]) return n[e];
    return "???? UNKNOWN EVENT";
}

static void active_mode(l2c_ccb* p) {
    if (!p->p_lcb) return;
    tBTM_PM_PWR_MD md = {0, 0, 0, 0, BTM_PM_MD_ACTIVE};
    BTM_SetPowerMode(L2C_PM_ID, p->p_lcb->remote_bd_addr, &md);
}

static UINT8 ask_security(l2c_ccb* p, BOOLEAN originator) {
    return btm_sec_l2cap_access_req(p->p_lcb->remote_bd_addr, p->p_rcb->psm, p->p_lcb->handle, originator,
                                    l2c_link_sec_comp, p);
}

static void chnl_timer(l2c_ccb* p, UINT32 sec) {
    btu_start_timer(&p->timer_entry, BTU_TTYPE_L2CAP_CHNL, sec);
}

static void connect_cfm(l2c_ccb* p, tL2CA_CONNECT_CFM_CB* cb, UINT16 cid, UINT8 amp_id, UINT16 result) {
    if (result == 0)
        L2CAP_TRACE_API("L2CAP - Calling Connect_Cfm_Cb(), CID: 0x%04x, Success", cid);
    else if (result == L2CAP_CONN_TIMEOUT)
        L2CAP_TRACE_API("L2CAP - Calling Connect_Cfm_Cb(), CID: 0x%04x, Timeout", cid);
    else
        L2CAP_TRACE_API("L2CAP - Calling Connect_Cfm_Cb(), CID: 0x%04x, Failure Code: %d", cid, result);
    (void)p;
    if (amp_id && l2cb.amp_cbacks.pL2CA_AmpCreateCfm_Cb)
        l2cb.amp_cbacks.pL2CA_AmpCreateCfm_Cb(cid, result);
    else if (cb)
        cb(cid, result);
}

static void disc_ind(tL2CA_DISCONNECT_IND_CB* cb, UINT16 cid, BOOLEAN ack) {
    if (ack)
        L2CAP_TRACE_API("L2CAP - Calling Disconnect_Ind_Cb(), CID: 0x%04x  Conf Needed", cid);
    else
        L2CAP_TRACE_API("L2CAP - Calling Disconnect_Ind_Cb(), CID: 0x%04x  No Conf Needed", cid);
    if (cb) cb(cid, ack);
}

static void send_connect_req(l2c_ccb* p) {
    l2cu_send_peer_connect_req(p);
}

static void release_and_disc_ind(l2c_ccb* p) {
    tL2CA_DISCONNECT_IND_CB* cb = p->p_rcb ? p->p_rcb->api.pL2CA_DisconnectInd_Cb : NULL;
    UINT16 cid = p->local_cid;
    l2cu_release_ccb(p);
    disc_ind(cb, cid, FALSE);
}

static void release_and_cfm(l2c_ccb* p, UINT16 result) {
    tL2CA_CONNECT_CFM_CB* cb = p->p_rcb ? p->p_rcb->api.pL2CA_ConnectCfm_Cb : NULL;
    UINT16 cid = p->local_cid;
    UINT8 amp = p->remote_amp_id;
    l2cu_release_ccb(p);
    connect_cfm(NULL, cb, cid, amp, result);
}

/* security passed for an outgoing channel */
static void orig_sec_done(l2c_ccb* p) {
    /* the information response, when still awaited, sends the request in the new state */
    p->chnl_state = CST_W4_L2CAP_CONNECT_RSP;
    if (p->p_lcb->w4_info_rsp) return;
    if (l2c_fcr_chk_chan_modes(p)) {
        chnl_timer(p, L2CAP_CHNL_CONNECT_TOUT);
        send_connect_req(p);
    } else {
        release_and_cfm(p, L2CAP_CONN_NO_LINK);
    }
}

static void call_connect_ind(l2c_ccb* p) {
    chnl_timer(p, L2CAP_CHNL_CONNECT_TOUT);
    L2CAP_TRACE_API("L2CAP - Calling Connect_Ind_Cb(), CID: 0x%04x", p->local_cid);
    if (p->remote_amp_id && l2cb.amp_cbacks.pL2CA_AmpCreateInd_Cb)
        l2cb.amp_cbacks.pL2CA_AmpCreateInd_Cb(p->p_lcb->remote_bd_addr, p->local_cid, p->p_rcb->psm,
                                              p->remote_id, p->remote_amp_id);
    else if (p->p_rcb->api.pL2CA_ConnectInd_Cb)
        p->p_rcb->api.pL2CA_ConnectInd_Cb(p->p_lcb->remote_bd_addr, p->local_cid, p->p_rcb->psm,
                                          p->remote_id);
}

static void csm_closed(l2c_ccb* p, UINT16 event, void* data) {
    l2c_rcb* r = p->p_rcb;
    if (!r) {
        L2CAP_TRACE_ERROR("L2CAP - LCID: 0x%04x  st: CLOSED  evt: %s p_rcb == NULL", p->local_cid,
                          event_name(event));
        if (event == L2CEVT_L2CAP_DATA || event == L2CEVT_L2CA_DATA_WRITE) GKI_freebuf(data);
        return;
    }
    switch (event) {
        case L2CEVT_LP_CONNECT_CFM:
            p->chnl_state = CST_ORIG_W4_SEC_COMP;
            ask_security(p, TRUE);
            break;
        case L2CEVT_LP_CONNECT_CFM_NEG: {
            l2c_conn_info* ci = (l2c_conn_info*)data;
            if (ci && ci->status == 0x0B) {
                L2CAP_TRACE_DEBUG("L2CAP - LCID: 0x%04x  connection exists, waiting", p->local_cid);
                break;
            }
            release_and_cfm(p, ci ? ci->status : 0);
            break;
        }
        case L2CEVT_LP_DISCONNECT_IND:
            release_and_disc_ind(p);
            break;
        case L2CEVT_SEC_COMP:
            orig_sec_done(p);
            break;
        case L2CEVT_SEC_COMP_NEG:
            release_and_cfm(p, L2CAP_CONN_SECURITY_BLOCK);
            break;
        case L2CEVT_L2CAP_CONNECT_REQ:
            active_mode(p);
            p->chnl_state = CST_TERM_W4_SEC_COMP;
            if (ask_security(p, FALSE) == L2C_SEC_CMD_STARTED)
                l2cu_send_peer_connect_rsp(p, L2CAP_CONN_PENDING, 0);
            break;
        case L2CEVT_L2CA_CONNECT_REQ:
            active_mode(p);
            /* a callback that runs at once has moved the channel on already */
            if (ask_security(p, TRUE) == L2C_SEC_CMD_STARTED && p->in_use && p->chnl_state == CST_CLOSED)
                p->chnl_state = CST_ORIG_W4_SEC_COMP;
            break;
        case L2CEVT_L2CA_DISCONNECT_REQ:
            l2cu_release_ccb(p);
            break;
        case L2CEVT_L2CAP_DATA:
        case L2CEVT_L2CA_DATA_WRITE:
            GKI_freebuf(data);
            break;
        case L2CEVT_TIMEOUT:
            release_and_cfm(p, L2CAP_CONN_TIMEOUT);
            break;
        default:
            break;
    }
}

static void csm_orig_w4_sec_comp(l2c_ccb* p, UINT16 event, void* data) {
    switch (event) {
        case L2CEVT_LP_CONNECT_CFM:
        case L2CEVT_SEC_RE_SEND_CMD:
            ask_security(p, TRUE);
            break;
        case L2CEVT_LP_DISCONNECT_IND:
            release_and_disc_ind(p);
            break;
        case L2CEVT_SEC_COMP:
            orig_sec_done(p);
            break;
        case L2CEVT_SEC_COMP_NEG:
            if (p->p_lcb->ccb_queue.p_first_ccb == p && p->p_lcb->ccb_queue.p_last_ccb == p)
                p->p_lcb->idle_timeout = 0;
            release_and_cfm(p, 5);
            break;
        case L2CEVT_L2CA_DISCONNECT_REQ:
            btm_sec_abort_access_req(p->p_lcb->remote_bd_addr);
            l2cu_release_ccb(p);
            break;
        case L2CEVT_L2CAP_DATA:
        case L2CEVT_L2CA_DATA_WRITE:
            GKI_freebuf(data);
            break;
        default:
            break;
    }
}

static void csm_term_w4_sec_comp(l2c_ccb* p, UINT16 event, void* data) {
    switch (event) {
        case L2CEVT_LP_DISCONNECT_IND:
            btm_sec_abort_access_req(p->p_lcb->remote_bd_addr);
            l2cu_release_ccb(p);
            break;
        case L2CEVT_SEC_COMP:
            p->chnl_state = CST_W4_L2CA_CONNECT_RSP;
            if (p->p_lcb->w4_info_rsp) {
                l2cu_send_peer_connect_rsp(p, L2CAP_CONN_PENDING, 0);
                break;
            }
            call_connect_ind(p);
            break;
        case L2CEVT_SEC_COMP_NEG: {
            l2c_conn_info* ci = (l2c_conn_info*)data;
            if (ci && ci->status == L2C_SEC_DELAY_CHECK) {
                chnl_timer(p, L2CAP_WAIT_UNPARK_TOUT);
                break;
            }
            l2cu_send_peer_connect_rsp(p, L2CAP_CONN_SECURITY_BLOCK, 0);
            l2cu_release_ccb(p);
            break;
        }
        case L2CEVT_L2CAP_DISCONNECT_REQ:
            l2cu_send_peer_disc_rsp(p->p_lcb, p->remote_id, p->local_cid, p->remote_cid);
            btm_sec_abort_access_req(p->p_lcb->remote_bd_addr);
            l2cu_release_ccb(p);
            break;
        case L2CEVT_L2CA_DISCONNECT_REQ:
            l2cu_release_ccb(p);
            break;
        case L2CEVT_TIMEOUT:
            if (!btsnd_hcic_disconnect(p->p_lcb->handle, 0x05)) {
                L2CAP_TRACE_API("L2CAP - Calling btsnd_hcic_disconnect for handle %i failed",
                                p->p_lcb->handle);
                chnl_timer(p, 1);
            }
            break;
        case L2CEVT_SEC_RE_SEND_CMD:
            ask_security(p, FALSE);
            break;
        case L2CEVT_L2CAP_DATA:
        case L2CEVT_L2CA_DATA_WRITE:
            GKI_freebuf(data);
            break;
        default:
            break;
    }
}

static void csm_w4_l2cap_connect_rsp(l2c_ccb* p, UINT16 event, void* data) {
    l2c_conn_info* ci = (l2c_conn_info*)data;
    switch (event) {
        case L2CEVT_LP_DISCONNECT_IND: {
            UINT8* reason = (UINT8*)data;
            BOOLEAN used = (p->flags & CCB_FLAG_NO_RETRY) != 0;
            p->flags |= CCB_FLAG_NO_RETRY;
            if (used || !reason || *reason != 0x13) {
                release_and_disc_ind(p);
            } else {
                /* kept once: retried when the link comes up again */
                p->chnl_state = CST_CLOSED;
            }
            break;
        }
        case L2CEVT_L2CAP_CONNECT_RSP:
            p->remote_cid = ci->remote_cid;
            p->chnl_state = CST_CONFIG;
            chnl_timer(p, L2CAP_CHNL_CFG_TIMEOUT);
            connect_cfm(p, p->p_rcb->api.pL2CA_ConnectCfm_Cb, p->local_cid, p->remote_amp_id, 0);
            break;
        case L2CEVT_L2CAP_CONNECT_RSP_PND:
            p->remote_cid = ci->remote_cid;
            chnl_timer(p, L2CAP_CHNL_CONNECT_TOUT_EXT);
            if (p->p_rcb->api.pL2CA_ConnectPnd_Cb) {
                L2CAP_TRACE_API("L2CAP - Calling Connect_Pnd_Cb(), CID: 0x%04x", p->local_cid);
                p->p_rcb->api.pL2CA_ConnectPnd_Cb(p->local_cid);
            }
            break;
        case L2CEVT_L2CAP_CONNECT_RSP_NEG:
            release_and_cfm(p, ci->l2cap_result);
            break;
        case L2CEVT_L2CAP_INFO_RSP:
            if (l2c_fcr_chk_chan_modes(p)) {
                chnl_timer(p, L2CAP_CHNL_CONNECT_TOUT);
                send_connect_req(p);
            } else {
                release_and_cfm(p, L2CAP_CONN_NO_LINK);
            }
            break;
        case L2CEVT_L2CA_DISCONNECT_REQ:
            if (!p->remote_cid) {
                l2cu_release_ccb(p);
            } else {
                l2cu_send_peer_disc_req(p);
                p->chnl_state = CST_W4_L2CAP_DISCONNECT_RSP;
                chnl_timer(p, L2CAP_CHNL_DISCONNECT_TOUT);
            }
            break;
        case L2CEVT_TIMEOUT:
            release_and_cfm(p, L2CAP_CONN_TIMEOUT);
            break;
        case L2CEVT_L2CAP_DATA:
        case L2CEVT_L2CA_DATA_WRITE:
            GKI_freebuf(data);
            break;
        default:
            break;
    }
}

static void csm_w4_l2ca_connect_rsp(l2c_ccb* p, UINT16 event, void* data) {
    l2c_conn_info* ci = (l2c_conn_info*)data;
    switch (event) {
        case L2CEVT_LP_DISCONNECT_IND:
            release_and_disc_ind(p);
            break;
        case L2CEVT_L2CAP_INFO_RSP:
            call_connect_ind(p);
            break;
        case L2CEVT_L2CA_CONNECT_RSP:
            if (ci && ci->l2cap_result) {
                l2cu_send_peer_connect_rsp(p, ci->l2cap_result, ci->l2cap_status);
                chnl_timer(p, L2CAP_CHNL_CONNECT_TOUT_EXT);
            } else {
                l2cu_send_peer_connect_rsp(p, L2CAP_CONN_OK, 0);
                p->chnl_state = CST_CONFIG;
                chnl_timer(p, L2CAP_CHNL_CFG_TIMEOUT);
            }
            break;
        case L2CEVT_L2CA_CONNECT_RSP_NEG:
            l2cu_send_peer_connect_rsp(p, ci->l2cap_result, ci->l2cap_status);
            l2cu_release_ccb(p);
            break;
        case L2CEVT_L2CA_DISCONNECT_REQ:
            l2cu_send_peer_disc_req(p);
            p->chnl_state = CST_W4_L2CAP_DISCONNECT_RSP;
            chnl_timer(p, L2CAP_CHNL_DISCONNECT_TOUT);
            break;
        case L2CEVT_TIMEOUT:
            l2cu_send_peer_connect_rsp(p, L2CAP_CONN_NO_PSM, 0);
            release_and_disc_ind(p);
            break;
        case L2CEVT_L2CAP_DATA:
        case L2CEVT_L2CA_DATA_WRITE:
            GKI_freebuf(data);
            break;
        default:
            break;
    }
}

/* both directions configured: open, unless the FCR modes differ */
static BOOLEAN open_step(l2c_ccb* p, BOOLEAN after_peer_rsp) {
    if (p->our_cfg.fcr.mode != p->peer_cfg.fcr.mode) {
        l2cu_send_peer_disc_req(p);
        L2CAP_TRACE_WARNING(
            "L2CAP - Calling Disconnect_Ind_Cb(Incompatible CFG), CID: 0x%04x  No Conf Needed", p->local_cid);
        tL2CA_DISCONNECT_IND_CB* cb = p->p_rcb->api.pL2CA_DisconnectInd_Cb;
        UINT16 cid = p->local_cid;
        l2cu_release_ccb(p);
        if (cb) cb(cid, FALSE);
        return FALSE;
    }
    p->config_done |= RECONFIG_FLAG;
    p->chnl_state = CST_OPEN;
    l2c_link_adjust_chnl_allocation();
    btu_stop_timer(&p->timer_entry);
    if (after_peer_rsp && p->fcrb.wait_ack) l2c_fcr_start_timer(p);
    if (after_peer_rsp) {
        if (p->p_llcb)
            l2c_amp_check_send_pkts(p->p_llcb, NULL, NULL);
        else
            l2c_link_check_send_pkts(p->p_lcb, NULL, NULL);
    }
    return TRUE;
}

/* a peer configuration request in CONFIG (or a reconfiguration from OPEN) */
static void peer_cfg_req(l2c_ccb* p, l2c_cfg_info* cfg, BOOLEAN from_open, UINT8 old_state, UINT8 old_done) {
    UINT8 r = l2cu_process_peer_cfg_req(p, cfg);
    if (r == 1) {
        L2CAP_TRACE_EVENT("L2CAP - Calling Config_Req_Cb(), CID: 0x%04x, C-bit %d", p->local_cid,
                          cfg->flags & 1);
        p->p_rcb->api.pL2CA_ConfigInd_Cb(p->local_cid, cfg);
    } else if (r == 2) {
        L2CAP_TRACE_WARNING("L2CAP - incompatible configurations disconnect");
        l2cu_disconnect_chnl(p);
    } else {
        L2CAP_TRACE_WARNING("L2CAP - incompatible configurations trying reconfig");
        if (from_open) {
            btu_stop_timer(&p->timer_entry);
            p->chnl_state = old_state;
            p->config_done = old_done;
        }
        l2cu_send_peer_config_rsp(p, cfg);
    }
}

static void csm_config(l2c_ccb* p, UINT16 event, void* data) {
    l2c_cfg_info* cfg = (l2c_cfg_info*)data;
    UINT16 cid = p->local_cid;
    switch (event) {
        case L2CEVT_LP_DISCONNECT_IND:
            release_and_disc_ind(p);
            break;
        case L2CEVT_L2CAP_CONFIG_REQ:
            peer_cfg_req(p, cfg, FALSE, 0, 0);
            break;
        case L2CEVT_L2CAP_CONFIG_RSP: {
            l2cu_process_peer_cfg_rsp(p, cfg);
            if (cfg->result != L2CAP_CFG_PENDING) {
                p->config_done |= OB_CFG_DONE;
                if ((p->config_done & IB_CFG_DONE) && !open_step(p, TRUE)) return;
            }
            L2CAP_TRACE_API("L2CAP - Calling Config_Rsp_Cb(), CID: 0x%04x", cid);
            p->p_rcb->api.pL2CA_ConfigCfm_Cb(cid, cfg);
            break;
        }
        case L2CEVT_L2CAP_CONFIG_RSP_NEG:
            btu_stop_timer(&p->timer_entry);
            if (!l2c_fcr_renegotiate_chan(p, cfg)) {
                L2CAP_TRACE_API("L2CAP - Calling Config_Rsp_Cb(), CID: 0x%04x, Failure: %d", cid,
                                cfg->result);
                p->p_rcb->api.pL2CA_ConfigCfm_Cb(cid, cfg);
            }
            break;
        case L2CEVT_L2CAP_DISCONNECT_REQ:
            p->chnl_state = CST_W4_L2CA_DISCONNECT_RSP;
            chnl_timer(p, L2CAP_CHNL_DISCONNECT_TOUT);
            disc_ind(p->p_rcb->api.pL2CA_DisconnectInd_Cb, cid, TRUE);
            break;
        case L2CEVT_L2CAP_DATA:
            L2CAP_TRACE_API("L2CAP - Calling DataInd_Cb(), CID: 0x%04x", cid);
            if (p->local_cid >= L2CAP_BASE_APPL_CID) {
                p->p_rcb->api.pL2CA_DataInd_Cb(cid, (BT_HDR*)data);
            } else {
                int i = p->local_cid - L2CAP_FIRST_FIXED_CHNL;
                if (i >= 0 && i < L2CAP_NUM_FIXED_CHNLS && l2cb.fixed_reg[i].pL2CA_FixedData_Cb)
                    l2cb.fixed_reg[i].pL2CA_FixedData_Cb(p->p_lcb->remote_bd_addr, (BT_HDR*)data);
                else
                    GKI_freebuf(data);
            }
            break;
        case L2CEVT_L2CA_CONFIG_REQ:
            l2cu_process_our_cfg_req(p, cfg);
            l2cu_send_peer_config_req(p, cfg);
            chnl_timer(p, L2CAP_CHNL_CFG_TIMEOUT);
            break;
        case L2CEVT_L2CA_CONFIG_RSP: {
            l2cu_process_our_cfg_rsp(p, cfg);
            if ((cfg->flags & 1) || cfg->result == L2CAP_CFG_PENDING) {
                l2cu_send_peer_config_rsp(p, cfg);
                break;
            }
            p->peer_cfg.mtu_present = p->peer_cfg.qos_present = p->peer_cfg.flush_to_present = FALSE;
            p->config_done |= IB_CFG_DONE;
            if (p->config_done & OB_CFG_DONE) {
                if (!open_step(p, FALSE)) return;
            }
            l2cu_send_peer_config_rsp(p, cfg);
            if (p->fcrb.wait_ack) l2c_fcr_start_timer(p);
            if (p->chnl_state == CST_OPEN && !GKI_queue_is_empty(&p->xmit_hold_q)) {
                if (p->p_llcb)
                    l2c_amp_check_send_pkts(p->p_llcb, NULL, NULL);
                else
                    l2c_link_check_send_pkts(p->p_lcb, NULL, NULL);
            }
            break;
        }
        case L2CEVT_L2CA_CONFIG_RSP_NEG:
            l2cu_send_peer_config_rsp(p, cfg);
            chnl_timer(p, L2CAP_CHNL_CFG_TIMEOUT);
            break;
        case L2CEVT_L2CA_DISCONNECT_REQ:
            l2cu_send_peer_disc_req(p);
            p->chnl_state = CST_W4_L2CAP_DISCONNECT_RSP;
            chnl_timer(p, L2CAP_CHNL_DISCONNECT_TOUT);
            break;
        case L2CEVT_L2CA_DATA_WRITE:
            if (p->config_done & OB_CFG_DONE)
                l2c_enqueue_peer_data(p, (BT_HDR*)data);
            else
                GKI_freebuf(data);
            break;
        case L2CEVT_TIMEOUT:
            l2cu_send_peer_disc_req(p);
            release_and_disc_ind(p);
            break;
        default:
            break;
    }
}

static void csm_open(l2c_ccb* p, UINT16 event, void* data) {
    UINT16 cid = p->local_cid;
    switch (event) {
        case L2CEVT_LP_DISCONNECT_IND:
            release_and_disc_ind(p);
            break;
        case L2CEVT_LP_QOS_VIOLATION_IND:
            if (p->p_rcb->api.pL2CA_QoSViolationInd_Cb)
                p->p_rcb->api.pL2CA_QoSViolationInd_Cb(p->p_lcb->remote_bd_addr);
            break;
        case L2CEVT_L2CAP_CONFIG_REQ: {
            UINT8 old_state = p->chnl_state, old_done = p->config_done;
            p->config_done &= (UINT8) ~(IB_CFG_DONE | OB_CFG_DONE);
            p->chnl_state = CST_CONFIG;
            chnl_timer(p, L2CAP_CHNL_CFG_TIMEOUT);
            peer_cfg_req(p, (l2c_cfg_info*)data, TRUE, old_state, old_done);
            break;
        }
        case L2CEVT_L2CAP_DISCONNECT_REQ:
            active_mode(p);
            p->chnl_state = CST_W4_L2CA_DISCONNECT_RSP;
            chnl_timer(p, L2CAP_CHNL_DISCONNECT_TOUT);
            disc_ind(p->p_rcb->api.pL2CA_DisconnectInd_Cb, cid, TRUE);
            break;
        case L2CEVT_L2CAP_DATA:
            L2CAP_TRACE_API("L2CAP - Calling DataInd_Cb(), CID: 0x%04x", cid);
            p->p_rcb->api.pL2CA_DataInd_Cb(cid, (BT_HDR*)data);
            break;
        case L2CEVT_L2CA_CONFIG_REQ:
            p->config_done &= (UINT8) ~(IB_CFG_DONE | OB_CFG_DONE);
            l2cu_process_our_cfg_req(p, (l2c_cfg_info*)data);
            l2cu_send_peer_config_req(p, (l2c_cfg_info*)data);
            chnl_timer(p, L2CAP_CHNL_CFG_TIMEOUT);
            p->chnl_state = CST_CONFIG;
            break;
        case L2CEVT_L2CA_DISCONNECT_REQ:
            active_mode(p);
            l2cu_send_peer_disc_req(p);
            p->chnl_state = CST_W4_L2CAP_DISCONNECT_RSP;
            chnl_timer(p, L2CAP_CHNL_DISCONNECT_TOUT);
            break;
        case L2CEVT_L2CA_DATA_WRITE:
            l2c_enqueue_peer_data(p, (BT_HDR*)data);
            if (p->p_llcb)
                l2c_amp_check_send_pkts(p->p_llcb, NULL, NULL);
            else
                l2c_link_check_send_pkts(p->p_lcb, NULL, NULL);
            break;
        case L2CEVT_TIMEOUT:
            if (p->peer_cfg.fcr.mode == L2CAP_FCR_ERTM_MODE) l2c_fcr_proc_tout(p);
            break;
        case L2CEVT_AMP_MOVE_REQ:
            active_mode(p);
            l2c_fcr_stop_timer(p);
            chnl_timer(p, L2CAP_CHNL_CONNECT_TOUT);
            p->chnl_state = CST_AMP_MOVING;
            L2CAP_TRACE_EVENT("L2CAP - calling pL2CA_AmpMoveInd_Cb  CID: 0x%04x  Ctrlr: %u", cid,
                              *(UINT8*)data);
            if (l2cb.amp_cbacks.pL2CA_AmpMoveInd_Cb) l2cb.amp_cbacks.pL2CA_AmpMoveInd_Cb(cid, *(UINT8*)data);
            break;
        case L2CEVT_ACK_TIMEOUT:
            l2c_fcr_proc_ack_tout(p);
            break;
        default:
            break;
    }
}

static void csm_w4_l2cap_disconnect_rsp(l2c_ccb* p, UINT16 event, void* data) {
    tL2CA_DISCONNECT_CFM_CB* cb = p->p_rcb->api.pL2CA_DisconnectCfm_Cb;
    UINT16 cid = p->local_cid;
    switch (event) {
        case L2CEVT_LP_DISCONNECT_IND:
        case L2CEVT_TIMEOUT:
            l2cu_release_ccb(p);
            if (cb) {
                L2CAP_TRACE_API("L2CAP - Calling DisconnectCfm_Cb(), CID: 0x%04x", cid);
                cb(cid, L2CAP_CONN_TIMEOUT);
            }
            break;
        case L2CEVT_L2CAP_DISCONNECT_REQ:
            l2cu_send_peer_disc_rsp(p->p_lcb, p->remote_id, p->local_cid, p->remote_cid);
            /* then as the response */
            [[fallthrough]];
        case L2CEVT_L2CAP_DISCONNECT_RSP:
            l2cu_release_ccb(p);
            if (cb) {
                L2CAP_TRACE_API("L2CAP - Calling DisconnectCfm_Cb(), CID: 0x%04x", cid);
                cb(cid, 0);
            }
            break;
        case L2CEVT_L2CAP_DATA:
        case L2CEVT_L2CA_DATA_WRITE:
            GKI_freebuf(data);
            break;
        default:
            break;
    }
}

static void csm_w4_l2ca_disconnect_rsp(l2c_ccb* p, UINT16 event, void* data) {
    switch (event) {
        case L2CEVT_LP_DISCONNECT_IND:
            release_and_disc_ind(p);
            break;
        case L2CEVT_L2CA_DISCONNECT_REQ:
        case L2CEVT_L2CA_DISCONNECT_RSP:
            l2cu_send_peer_disc_rsp(p->p_lcb, p->remote_id, p->local_cid, p->remote_cid);
            l2cu_release_ccb(p);
            break;
        case L2CEVT_TIMEOUT:
            l2cu_send_peer_disc_rsp(p->p_lcb, p->remote_id, p->local_cid, p->remote_cid);
            release_and_disc_ind(p);
            break;
        case L2CEVT_L2CAP_DATA:
        case L2CEVT_L2CA_DATA_WRITE:
            GKI_freebuf(data);
            break;
        default:
            break;
    }
}

static void csm_amp_moving(l2c_ccb* p, UINT16 event, void* data) {
    UINT16 cid = p->local_cid;
    switch (event) {
        case L2CEVT_LP_DISCONNECT_IND:
            release_and_disc_ind(p);
            break;
        case L2CEVT_L2CAP_DISCONNECT_REQ:
            p->chnl_state = CST_W4_L2CA_DISCONNECT_RSP;
            chnl_timer(p, L2CAP_CHNL_DISCONNECT_TOUT);
            disc_ind(p->p_rcb->api.pL2CA_DisconnectInd_Cb, cid, TRUE);
            break;
        case L2CEVT_L2CAP_DATA:
            p->p_rcb->api.pL2CA_DataInd_Cb(cid, (BT_HDR*)data);
            break;
        case L2CEVT_L2CA_DISCONNECT_REQ:
            l2cu_send_peer_disc_req(p);
            p->chnl_state = CST_W4_L2CAP_DISCONNECT_RSP;
            chnl_timer(p, L2CAP_CHNL_DISCONNECT_TOUT);
            break;
        case L2CEVT_L2CA_DATA_WRITE:
            l2c_enqueue_peer_data(p, (BT_HDR*)data);
            break;
        case L2CEVT_TIMEOUT:
            l2cu_send_peer_disc_req(p);
            release_and_disc_ind(p);
            break;
        case L2CEVT_AMP_MOVE_REQ:
            L2CAP_TRACE_EVENT("L2CAP - calling pL2CA_AmpMoveInd_Cb  CID: 0x%04x  Ctrlr: %u", cid,
                              *(UINT8*)data);
            if (l2cb.amp_cbacks.pL2CA_AmpMoveInd_Cb) l2cb.amp_cbacks.pL2CA_AmpMoveInd_Cb(cid, *(UINT8*)data);
            break;
        case L2CEVT_AMP_MOVE_RSP:
            L2CAP_TRACE_EVENT(
                "L2CAP - L2CEVT_AMP_MOVE_RSP - calling pL2CA_AmpMoveRspCfm_Cb  CID: 0x%04x  Result: %u", cid,
                *(UINT16*)data);
            if (l2cb.amp_cbacks.pL2CA_AmpMoveRspCfm_Cb)
                l2cb.amp_cbacks.pL2CA_AmpMoveRspCfm_Cb(cid, *(UINT16*)data, TRUE);
            break;
        case L2CEVT_AMP_MOVE_CFM:
            btu_stop_timer(&p->timer_entry);
            if (p->peer_cfg.fcr.mode == L2CAP_FCR_ERTM_MODE) p->fcrb.fcrb_remote_busy = TRUE;
            p->chnl_state = CST_OPEN;
            L2CAP_TRACE_EVENT(
                "L2CAP - L2CEVT_AMP_MOVE_CFM - calling pL2CA_AmpMoveRspCfm_Cb  CID: 0x%04x  Result: %u", cid,
                *(UINT16*)data);
            if (l2cb.amp_cbacks.pL2CA_AmpMoveRspCfm_Cb)
                l2cb.amp_cbacks.pL2CA_AmpMoveRspCfm_Cb(cid, *(UINT16*)data, FALSE);
            if (p->in_use && p->fcrb.wait_ack) l2c_fcr_start_timer(p);
            break;
        case L2CEVT_AMP_MOVE_CFM_RSP:
            btu_stop_timer(&p->timer_entry);
            p->chnl_state = CST_OPEN;
            L2CAP_TRACE_EVENT("L2CAP - calling pL2CA_AmpMoveCfmRsp_Cb  CID: 0x%04x", cid);
            if (l2cb.amp_cbacks.pL2CA_AmpMoveCfmRsp_Cb) l2cb.amp_cbacks.pL2CA_AmpMoveCfmRsp_Cb(cid);
            if (!p->in_use) break;
            l2c_fcr_adj_monitor_retran_timeout(p);
            if (p->peer_cfg.fcr.mode == L2CAP_FCR_ERTM_MODE) l2c_fcr_send_S_frame(p, 0, 0x10);
            break;
        default:
            break;
    }
}

void l2c_csm_execute(l2c_ccb* p_ccb, UINT16 event, void* p_data) {
    if (!p_ccb || !p_ccb->in_use) {
        if (event == L2CEVT_L2CAP_DATA || event == L2CEVT_L2CA_DATA_WRITE) GKI_freebuf(p_data);
        return;
    }
    if (p_ccb->chnl_state < sizeof state_names / sizeof state_names[0])
        L2CAP_TRACE_EVENT("L2CAP - LCID: 0x%04x  st: %s  evt: %s", p_ccb->local_cid,
                          state_names[p_ccb->chnl_state], event_name(event));
    /* every state but CLOSED needs the registration it was opened for */
    if (p_ccb->chnl_state != CST_CLOSED && !p_ccb->p_rcb) {
        if (event == L2CEVT_L2CAP_DATA || event == L2CEVT_L2CA_DATA_WRITE) GKI_freebuf(p_data);
        return;
    }
    switch (p_ccb->chnl_state) {
        case CST_CLOSED:
            csm_closed(p_ccb, event, p_data);
            break;
        case CST_ORIG_W4_SEC_COMP:
            csm_orig_w4_sec_comp(p_ccb, event, p_data);
            break;
        case CST_TERM_W4_SEC_COMP:
            csm_term_w4_sec_comp(p_ccb, event, p_data);
            break;
        case CST_W4_L2CAP_CONNECT_RSP:
            csm_w4_l2cap_connect_rsp(p_ccb, event, p_data);
            break;
        case CST_W4_L2CA_CONNECT_RSP:
            csm_w4_l2ca_connect_rsp(p_ccb, event, p_data);
            break;
        case CST_CONFIG:
            csm_config(p_ccb, event, p_data);
            break;
        case CST_OPEN:
            csm_open(p_ccb, event, p_data);
            break;
        case CST_W4_L2CAP_DISCONNECT_RSP:
            csm_w4_l2cap_disconnect_rsp(p_ccb, event, p_data);
            break;
        case CST_W4_L2CA_DISCONNECT_RSP:
            csm_w4_l2ca_disconnect_rsp(p_ccb, event, p_data);
            break;
        case CST_AMP_MOVING:
            csm_amp_moving(p_ccb, event, p_data);
            break;
        default:
            if (event == L2CEVT_L2CAP_DATA || event == L2CEVT_L2CA_DATA_WRITE) GKI_freebuf(p_data);
            break;
    }
}
