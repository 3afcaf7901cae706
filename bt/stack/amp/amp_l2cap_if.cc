/* AMP manager: the callbacks L2CAP calls for managed channels, for channels on an AMP and
 * for the A2MP fixed channel. Every L2CAP event of a managed channel reaches the channel's
 * logical-link state machine or the client from here. */
#include <string.h>

#include "amp_int.h"
#include "btm_int.h"
#include "btu.h"
#include "disp_gates.h"

#define AMP_PL_INACT_PENDING_SECS 30

static tAMP_CLIENT_CBACKS* client_of(amp_llcb* p) {
    return p && p->p_rcb ? &p->p_rcb->cb : NULL;
}

static BOOLEAN on_amp(const amp_llcb* p) {
    return p->p_pl != NULL;
}

void amp_l2cap_if_init(void) {
    memset(&amp_cb.l2c_amp_cb, 0, sizeof amp_cb.l2c_amp_cb);
    memset(&amp_cb.l2c_reg, 0, sizeof amp_cb.l2c_reg);
    amp_cb.l2c_amp_cb.pL2CA_AmpCreateInd_Cb = amp_chan_create_ind;
    amp_cb.l2c_amp_cb.pL2CA_AmpCreateCfm_Cb = amp_chan_create_cfm;
    amp_cb.l2c_amp_cb.pL2CA_AmpMoveInd_Cb = amp_chan_move_ind;
    amp_cb.l2c_amp_cb.pL2CA_AmpMoveRspCfm_Cb = amp_chan_move_resp_conf;
    amp_cb.l2c_amp_cb.pL2CA_AmpMoveCfmRsp_Cb = amp_chan_move_conf_resp;
    amp_cb.l2c_amp_cb.pL2CA_AmpGetTxFlowSpec_Cb = amp_get_tx_ext_flow_spec;
    L2CA_AmpRegister(&amp_cb.l2c_amp_cb, amp_sign_connect_ind, amp_sig_data_ind);
    amp_cb.l2c_reg.pL2CA_ConnectInd_Cb = amp_connect_ind;
    amp_cb.l2c_reg.pL2CA_ConnectCfm_Cb = amp_connect_cfm;
    amp_cb.l2c_reg.pL2CA_ConnectPnd_Cb = amp_connect_pnd;
    amp_cb.l2c_reg.pL2CA_ConfigInd_Cb = amp_config_ind;
    amp_cb.l2c_reg.pL2CA_ConfigCfm_Cb = amp_config_cfm;
    amp_cb.l2c_reg.pL2CA_DisconnectInd_Cb = amp_disconnect_ind;
    amp_cb.l2c_reg.pL2CA_DisconnectCfm_Cb = amp_disconnect_cfm;
    amp_cb.l2c_reg.pL2CA_QoSViolationInd_Cb = amp_qos_violation;
    amp_cb.l2c_reg.pL2CA_DataInd_Cb = amp_data_ind;
    amp_cb.l2c_reg.pL2CA_CongestionStatus_Cb = amp_congestion_ind;
    amp_cb.l2c_reg.pL2CA_TxComplete_Cb = amp_tx_complete_ind;
}

/* ---- the L2CAP record ---- */

void amp_connect_ind(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id) {
    if (!amp_find_rcb_by_psm(psm)) {
        AMP_TRACE_WARNING("AMP - no RCB for amp_connect_ind, PSM: 0x%04x", psm);
        L2CA_ErtmConnectRsp(bd_addr, id, lcid, L2CAP_CONN_NO_PSM, 0, NULL);
        return;
    }
    amp_llcb* p = amp_allocate_llcb(lcid, psm);
    if (!p) {
        AMP_TRACE_WARNING("AMP - no LLCB for amp_connect_ind, CID: %d", lcid);
        L2CA_ErtmConnectRsp(bd_addr, id, lcid, L2CAP_CONN_NO_RESOURCES, 0, NULL);
        return;
    }
    tAMP_LL_EVT_DATA d;
    memset(&d, 0, sizeof d);
    memcpy(d.bd_addr, bd_addr, BD_ADDR_LEN);
    d.psm = psm;
    d.id = id;
    amp_ll_sm_exec(p, AMP_EVT_PEER_CONN_REQ, &d);
}

void amp_connect_cfm(UINT16 lcid, UINT16 result) {
    amp_llcb* p = amp_find_llcb_by_cid(lcid);
    if (!p) {
        AMP_TRACE_WARNING("AMP - no LLCB for amp_connect_cfm, CID: %d", lcid);
        return;
    }
    tAMP_CLIENT_CBACKS* cb = client_of(p);
    if (cb && cb->pAMP_ConnectCfm_Cb) cb->pAMP_ConnectCfm_Cb(lcid, result);
    if (result >= 2) {
        /* the client's callback may have released the channel already */
        p = amp_find_llcb_by_cid(lcid);
        if (!p) return;
        p->sign_disc = p->logical_link_disced = 1;
        p->disc_cfm_owed = p->disc_ind_owed = 0;
        amp_full_disconnect(p);
    }
}

void amp_connect_pnd(UINT16 lcid) {
    amp_llcb* p = amp_find_llcb_by_cid(lcid);
    if (!p) {
        AMP_TRACE_WARNING("AMP - no LLCB for amp_connect_pnd, CID: %d", lcid);
        return;
    }
    if (on_amp(p)) amp_pl_start_inact_timer(p->p_pl, AMP_PL_INACT_PENDING_SECS);
    tAMP_CLIENT_CBACKS* cb = client_of(p);
    if (cb && cb->pAMP_ConnectPnd_Cb) cb->pAMP_ConnectPnd_Cb(lcid);
}

void amp_config_ind(UINT16 lcid, l2c_cfg_info* p_cfg) {
    amp_llcb* p = amp_find_llcb_by_cid(lcid);
    if (!p) {
        AMP_TRACE_WARNING("AMP - no LLCB for amp_config_ind, CID: %d", lcid);
        return;
    }
    if (on_amp(p) && (!p_cfg->fcr_present ||
                      (p_cfg->fcr.mode != L2CAP_FCR_ERTM_MODE && p_cfg->fcr.mode != L2CAP_FCR_STREAM_MODE)))
        AMP_TRACE_WARNING(
            "AMP   CID 0x%04x mode is neither enhanced nor streaming. Is not supposed to use AMP", lcid);
    tAMP_LL_EVT_DATA d;
    memset(&d, 0, sizeof d);
    d.p_cfg = p_cfg;
    amp_ll_sm_exec(p, AMP_EVT_PEER_CONF_REQ, &d);
}

void amp_config_cfm(UINT16 lcid, l2c_cfg_info* p_cfg) {
    amp_llcb* p = amp_find_llcb_by_cid(lcid);
    if (!p) {
        AMP_TRACE_WARNING("AMP - no LLCB for amp_config_cfm, CID: %d", lcid);
        return;
    }
    tAMP_LL_EVT_DATA d;
    memset(&d, 0, sizeof d);
    d.p_cfg = p_cfg;
    amp_ll_sm_exec(p, AMP_EVT_PEER_CONF_RESP, &d);
}

void amp_disconnect_ind(UINT16 lcid, BOOLEAN ack_needed) {
    amp_llcb* p = amp_find_llcb_by_cid(lcid);
    if (!p) {
        AMP_TRACE_WARNING("AMP - no LLCB for amp_disconnect_ind, CID: %d", lcid);
        if (ack_needed) L2CA_DisconnectRsp(lcid);
        return;
    }
    p->l2c_awaits_disc_rsp = ack_needed ? 1 : 0;
    if (!ack_needed) p->disc_ind_owed = 1;
    amp_ll_sm_exec(p, AMP_EVT_PEER_DISC_IND, NULL);
}

void amp_disconnect_cfm(UINT16 lcid, UINT16 result) {
    amp_llcb* p = amp_find_llcb_by_cid(lcid);
    if (!p) {
        AMP_TRACE_WARNING("AMP - no LLCB for amp_disconnect_cfm, CID: %d", lcid);
        return;
    }
    p->disc_result = result;
    p->disc_cfm_owed = 1;
    amp_ll_sm_exec(p, AMP_EVT_PEER_DISC_CFM, NULL);
}

void amp_qos_violation(BD_ADDR bd_addr) {
    for (int i = 0; i < AMP_MAX_LLCB; i++) {
        amp_llcb* p = &amp_cb.llcb[i];
        if (!p->in_use || memcmp(p->bd_addr, bd_addr, BD_ADDR_LEN)) continue;
        tAMP_CLIENT_CBACKS* cb = client_of(p);
        if (cb && cb->pAMP_QoSViolationInd_Cb) cb->pAMP_QoSViolationInd_Cb(bd_addr);
    }
}

void amp_data_ind(UINT16 lcid, BT_HDR* p_buf) {
    amp_llcb* p = amp_find_llcb_by_cid(lcid);
    if (!p) {
        AMP_TRACE_WARNING("AMP - no LLCB for amp_data_ind, CID: %d", lcid);
        if (p_buf) GKI_freebuf(p_buf);
        return;
    }
    tAMP_LL_EVT_DATA d;
    memset(&d, 0, sizeof d);
    d.p_buf = p_buf;
    amp_ll_sm_exec(p, AMP_EVT_PEER_DATA_IND, &d);
}

void amp_congestion_ind(UINT16 lcid, BOOLEAN congested) {
    amp_llcb* p = amp_find_llcb_by_cid(lcid);
    if (!p) {
        AMP_TRACE_WARNING("AMP - no LLCB for amp_congestion_ind, CID: %d", lcid);
        return;
    }
    tAMP_CLIENT_CBACKS* cb = client_of(p);
    if (cb && cb->pAMP_CongestionStatus_Cb)
        cb->pAMP_CongestionStatus_Cb(lcid, congested);
    else
        AMP_TRACE_DEBUG("amp_congestion_ind() ignored CID: 0x%04x", lcid);
}

void amp_tx_complete_ind(UINT16 lcid, UINT16) {
    if (!amp_find_llcb_by_cid(lcid))
        AMP_TRACE_WARNING("AMP - no LLCB for amp_tx_complete_ind, CID: %d", lcid);
}

/* ---- channels on an AMP ---- */

void amp_chan_create_ind(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id, UINT8 ctrl_id) {
    amp_llcb* p = amp_allocate_llcb(lcid, psm);
    if (!p) {
        AMP_TRACE_WARNING("AMP - no LLCB for amp_chan_create_ind, CID: %d", lcid);
        L2CA_ErtmConnectRsp(bd_addr, id, lcid, L2CAP_CONN_NO_RESOURCES, 0, NULL);
        return;
    }
    tAMP_LL_EVT_DATA d;
    memset(&d, 0, sizeof d);
    memcpy(d.bd_addr, bd_addr, BD_ADDR_LEN);
    d.psm = psm;
    d.id = id;
    d.ctrl_id = ctrl_id;
    amp_ll_sm_exec(p, AMP_EVT_PEER_CREATE_CHAN_REQ, &d);
}

void amp_chan_create_cfm(UINT16 lcid, UINT16 result) {
    amp_llcb* p = amp_find_llcb_by_cid(lcid);
    if (!p) {
        AMP_TRACE_WARNING("AMP - no LLCB for amp_chan_create_cfm, CID: %d", lcid);
        return;
    }
    tAMP_CLIENT_CBACKS* cb = client_of(p);
    if (cb && cb->pAMP_ConnectCfm_Cb) cb->pAMP_ConnectCfm_Cb(lcid, result);
    if (result < 2) return;
    p = amp_find_llcb_by_cid(lcid);
    if (!p) return;
    if (p->p_pl && p->p_pl->num_chan)
        p->p_pl->num_chan--;
    else
        AMP_TRACE_WARNING("AMP - no PhL for CID: %d in amp_chan_create_cfm()", lcid);
    amp_deallocate_llcb(lcid);
}

void amp_chan_move_ind(UINT16 lcid, UINT8 new_ctrl_id) {
    amp_llcb* p = amp_find_llcb_by_cid(lcid);
    if (!p) {
        AMP_TRACE_WARNING("AMP - no LLCB for amp_chan_move_ind, CID: %d", lcid);
        L2CA_AmpMoveChanRsp(lcid, 4);
        return;
    }
    tAMP_CLIENT_CBACKS* cb = client_of(p);
    if (cb && cb->pAMP_MoveInd_Cb) cb->pAMP_MoveInd_Cb(lcid, new_ctrl_id);
    AMP_TRACE_EVENT("AMP   MOVE INDICATION is rcvd for CID 0x%04x", lcid);
    if (p->state == AMP_LOG_LINK_MOVING && p->subst == AMP_MOVE_SENT_MOVE_REQ) {
        AMP_TRACE_EVENT("AMP   MOVE Move request collision for CID 0x%04x", lcid);
        if (memcmp(btm_cb.devcb.local_addr, p->bd_addr, BD_ADDR_LEN) > 0) {
            AMP_TRACE_EVENT("AMP   MOVE This side wins race and remains move requestor for CID 0x%04x", lcid);
            L2CA_AmpMoveChanRsp(lcid, 5);
            return;
        }
        AMP_TRACE_EVENT("AMP   MOVE This side lose race and becomes move acceptor for CID 0x%04x", lcid);
        if (p->p_move_pl && p->p_move_pl->num_chan) p->p_move_pl->num_chan--;
        amp_deallocate_move_data(p);
        p->subst = 0;
        p->state = p->p_pl ? AMP_LOG_LINK_OPERATIONAL : AMP_BR_EDR;
    }
    tAMP_LL_EVT_DATA d;
    memset(&d, 0, sizeof d);
    d.ctrl_id = new_ctrl_id;
    amp_ll_sm_exec(p, AMP_EVT_PEER_MOVE_REQ, &d);
}

void amp_chan_move_resp_conf(UINT16 lcid, UINT16 result, BOOLEAN is_response) {
    amp_llcb* p = amp_find_llcb_by_cid(lcid);
    if (p && !is_response) {
        tAMP_CLIENT_CBACKS* cb = client_of(p);
        if (cb && cb->pAMP_MoveCfm_Cb) cb->pAMP_MoveCfm_Cb(lcid, (UINT8)result);
    }
    AMP_TRACE_EVENT("AMP   MOVE %s with result %d is received for CID 0x%04x.",
                    is_response ? "response" : "confirmation", result, lcid);
    if (!p) {
        if (is_response) L2CA_AmpMoveChanCfm(lcid, 1);
        return;
    }
    tAMP_LL_EVT_DATA d;
    memset(&d, 0, sizeof d);
    d.result = result;
    d.status = is_response ? 1 : 0;
    amp_ll_sm_exec(p, is_response ? AMP_EVT_PEER_MOVE_RSP : AMP_EVT_PEER_MOVE_CFM, &d);
}

void amp_chan_move_conf_resp(UINT16 lcid) {
    AMP_TRACE_EVENT("AMP   MOVE CONFIRMATION RESPONSE is rcvd for CID 0x%04x", lcid);
    amp_llcb* p = amp_find_llcb_by_cid(lcid);
    tAMP_CLIENT_CBACKS* cb = client_of(p);
    if (cb && cb->pAMP_MoveCfmRsp_Cb) cb->pAMP_MoveCfmRsp_Cb(lcid);
}

/* the 16 bytes of the channel's transmit flow spec as the extended flow spec option holds them */
BOOLEAN amp_get_tx_ext_flow_spec(UINT8 amp_idx, UINT16 ll_handle, UINT8* p_out) {
    amp_llcb* p = amp_find_ll_by_ll_handle(amp_idx, ll_handle);
    if (!p || !p_out) return FALSE;
    const l2c_ext_flow_spec* f = &p->local_cfg.ext_flow_spec;
    UINT8* o = p_out;
    *o++ = f->id;
    *o++ = f->stype;
    *o++ = (UINT8)f->max_sdu_size;
    *o++ = (UINT8)(f->max_sdu_size >> 8);
    UINT32 v[3] = {f->sdu_inter_time, f->access_latency, f->flush_timeout};
    for (UINT32 x : v)
        for (int i = 0; i < 4; i++) *o++ = (UINT8)(x >> (8 * i));
    return TRUE;
}

/* ---- the A2MP fixed channel ---- */

void amp_sign_connect_ind(BD_ADDR bd_addr, BOOLEAN connected, UINT16) {
    tAMP_RHCB* rh = amp_find_p_rh_by_bd_addr(bd_addr);
    if (connected) {
        AMP_TRACE_EVENT("AMP   AMP protocol channel with BDA: %08x%04x is connected", AMP_BDA_HI(bd_addr),
                        AMP_BDA_LO(bd_addr));
        if (rh && rh->state != 3) {
            AMP_TRACE_EVENT("AMP   Ignore connection request. Sign Conn already exists with this BDA");
            return;
        }
        if (rh) {
            AMP_TRACE_EVENT("AMP   Rcvd DISCOVER REQ from BDA before AMP sign chan ind.");
            rh->state = 1;
        } else {
            rh = amp_add_rem_host(bd_addr, 1);
            if (!rh) return;
        }
        amp_send_discov_request(rh);
        L2CA_SetIdleTimeoutByBdAddr(bd_addr, 7);
        return;
    }
    AMP_TRACE_EVENT("AMP   AMP protocol channel with BDA: %08x%04x %s", AMP_BDA_HI(bd_addr),
                    AMP_BDA_LO(bd_addr), rh ? "is disconnected" : "can't be established");
    if (rh) {
        amp_remove_rem_host(rh);
        return;
    }
    UINT16 i = amp_find_rhcb_free();
    if (i == AMP_NOT_FOUND) {
        AMP_TRACE_WARNING("AMP   Can't temporary add remote host");
        return;
    }
    AMP_TRACE_EVENT("AMP   AMP signaling is absent on rem host");
    AMP_TRACE_EVENT("AMP   AMP mgr removes rem host info");
    /* the index is what the waiting channels were parked on; no record is kept */
    for (UINT16 k = amp_find_waiting_llcb_by_rh_starting(i, 0); k != AMP_NOT_FOUND;
         k = amp_find_waiting_llcb_by_rh_starting(i, (UINT16)(k + 1)))
        amp_ll_sm_exec(&amp_cb.llcb[k], AMP_EVT_UL_FROM_WAIT_ON_AMP_MGR_ABSENT, NULL);
}

/* an identifier some request of ours to that host is waiting on */
static BOOLEAN pending_id(tAMP_RHCB* rh, UINT8 id) {
    if (!id) return FALSE;
    if (rh->disc_id == id || rh->chg_id == id) return TRUE;
    if (amp_match_get_info_msg_id(rh, id) || amp_match_get_amp_assoc_msg_id(rh, id)) return TRUE;
    return amp_find_plcb_by_rh_msg_id(amp_get_rh_ind(rh), id) != NULL;
}

static void sig_dispatch(BD_ADDR bd_addr, const UINT8* p, UINT16 len) {
    tAMP_MSG_HDR h;
    if (len < AMP_HDR_LEN) {
        AMP_TRACE_WARNING("AMP  Rcvd AMP message of %d bytes: no header", len);
        return;
    }
    BOOLEAN fits = amp_parse_msg_hdr(p, len, &h);
    tAMP_RHCB* rh = amp_find_p_rh_by_bd_addr(bd_addr);
    if (!rh) {
        if (h.code != AMP_DISCOVER_REQ) {
            AMP_TRACE_WARNING("AMP  Rcvd AMP message from unknown BDA: %02x-%02x-%02x-%02x-%02x-%02x",
                              bd_addr[0], bd_addr[1], bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5]);
            return;
        }
        rh = amp_add_rem_host(bd_addr, 3);
        if (!rh) return;
    }
    /* the length field may reach the MTU: the header comes on top */
    UINT32 whole = (UINT32)h.len + AMP_HDR_LEN;
    if (rh->mtu && h.len > rh->mtu) {
        AMP_TRACE_WARNING("AMP  The rcvd AMP msg is too long (%d). Have to close ACL link.", (int)whole);
        return;
    }
    if (h.len > amp_cb.local_mtu) {
        AMP_TRACE_WARNING("AMP  The rcvd AMP msg is too long (%d). Have to close ACL link", (int)whole);
        return;
    }
    tAMP_MSG_FIELDS f;
    BOOLEAN ok = fits && amp_parse_msg(&h, &f);
    UINT16 i_rh = amp_get_rh_ind(rh);
    switch (h.code) {
        case AMP_CMD_REJECT:
            if (!pending_id(rh, h.id))
                AMP_TRACE_WARNING("AMP  Rcvd Command Reject for illegal AMP command 0x%02x", h.id);
            return;
        case AMP_DISCOVER_REQ:
            /* the remote host's handler checks the request's own lengths */
            if (!fits) break;
            amp_process_discover_request(h.p, h.len, i_rh, h.id);
            return;
        case AMP_DISCOVER_RSP:
            if (!fits) return;
            if (!rh->disc_id || h.id != rh->disc_id) {
                AMP_TRACE_WARNING("!!! identifiers in discover request and response are different");
                return;
            }
            btu_stop_timer(&rh->disc_timer);
            rh->disc_id = 0;
            /* it falls back or announces the best pair itself */
            amp_save_discover_response(h.p, h.len, i_rh);
            return;
        case AMP_CHANGE_NOTIFY:
            if (!fits) return;
            amp_send_change_response(rh, h.id);
            amp_process_change_notify(h.p, h.len, i_rh);
            return;
        case AMP_CHANGE_RSP:
            if (rh->chg_id && h.id == rh->chg_id) {
                btu_stop_timer(&rh->chg_timer);
                rh->chg_id = 0;
            } else {
                AMP_TRACE_WARNING("!!! identifiers in discover request and response are different");
            }
            return;
        case AMP_GET_INFO_REQ:
            if (!ok) break;
            amp_rh_proc_get_info_req(rh, h.id, h.len, &f);
            return;
        case AMP_GET_AMP_ASSOC_REQ:
            if (!ok) break;
            amp_rh_proc_get_assoc_req(rh, h.id, h.len, &f);
            return;
        case AMP_GET_INFO_RSP:
        case AMP_GET_AMP_ASSOC_RSP: {
            if (!fits) return;
            BOOLEAN info = h.code == AMP_GET_INFO_RSP;
            tAMP_RC* rc =
                info ? amp_match_get_info_msg_id(rh, h.id) : amp_match_get_amp_assoc_msg_id(rh, h.id);
            if (!rc) {
                AMP_TRACE_WARNING(info ? "!!! Get Info response identifier is unknown"
                                       : "!!! Get ASSOC response identifier is unknown");
                return;
            }
            if (info)
                rc->get_info_id = 0;
            else
                rc->get_assoc_id = 0;
            UINT16 i_rc = amp_get_rc_ind(rh, rc);
            BOOLEAN stored = info ? amp_save_get_info_response(i_rh, i_rc, h.len, h.p)
                                  : amp_save_get_assoc_response(rc, h.len, h.p);
            if (!stored) {
                rc->state = AMP_RC_FAILED;
                amp_use_br_edr_for_all_on_rh_rc(i_rh, i_rc);
            } else if (info) {
                amp_start_rcs_assoc_collect(i_rh, i_rc);
            } else {
                amp_start_phys_link_creation(i_rh, i_rc);
            }
            return;
        }
        case AMP_CREATE_PHYS_LINK_REQ:
        case AMP_DISCONN_PHYS_LINK_REQ:
            if (!ok) break;
            amp_phys_chan_proc_msg(i_rh, &h, &f);
            return;
        case AMP_CREATE_PHYS_LINK_RSP:
        case AMP_DISCONN_PHYS_LINK_RSP:
            if (!ok) return;
            amp_phys_chan_proc_msg(i_rh, &h, &f);
            return;
        default:
            AMP_TRACE_WARNING("AMP - bad cmd code: 0x%02x", h.code);
            break;
    }
    /* unknown codes and malformed requests */
    amp_send_command_reject(rh, h.id, 0);
}

void amp_sig_data_ind(BD_ADDR bd_addr, BT_HDR* p_buf) {
    if (!p_buf) return;
    DispAMPFrame(p_buf, TRUE, bd_addr);
    sig_dispatch(bd_addr, (const UINT8*)(p_buf + 1) + p_buf->offset, p_buf->len);
    GKI_freebuf(p_buf);
}
