/* L2CAP's interface to the layers above: registrations, channel operations turned into
 * events of the channel state machine, pings, loopback and fixed channels. */
#include <string.h>

#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "l2c_int.h"

UINT16 L2CA_Register(UINT16 psm, const l2c_appl_info* p) {
    L2CAP_TRACE_API("L2CAP - L2CA_Register() called for PSM: 0x%04x", psm);
    if (!p || !p->pL2CA_ConfigInd_Cb || !p->pL2CA_ConfigCfm_Cb || !p->pL2CA_DisconnectInd_Cb ||
        !p->pL2CA_DataInd_Cb) {
        L2CAP_TRACE_ERROR("L2CAP - no cb registering PSM: 0x%04x", psm);
        return 0;
    }
    if ((psm & 0x0101) != 0x0001) {
        L2CAP_TRACE_ERROR("L2CAP - invalid PSM value, PSM: 0x%04x", psm);
        return 0;
    }
    UINT16 vpsm = psm;
    if (psm > 0x1000 && !p->pL2CA_ConnectInd_Cb) {
        for (vpsm = 0x1002; vpsm < 0x8000; vpsm = (UINT16)(vpsm + 2))
            if (!l2cu_find_rcb_by_psm(vpsm)) break;
        L2CAP_TRACE_API("L2CA_Register - Real PSM: 0x%04x  Virtual PSM: 0x%04x", psm, vpsm);
    }
    l2c_rcb* r = l2cu_find_rcb_by_psm(vpsm);
    if (!r) r = l2cu_allocate_rcb(vpsm);
    if (!r) {
        L2CAP_TRACE_WARNING("L2CAP - no RCB available, PSM: 0x%04x  vPSM: 0x%04x", psm, vpsm);
        return 0;
    }
    r->real_psm = psm;
    r->api = *p;
    return vpsm;
}

void L2CA_Deregister(UINT16 psm) {
    l2c_rcb* r = l2cu_find_rcb_by_psm(psm);
    if (!r) {
        L2CAP_TRACE_WARNING("L2CAP - PSM: 0x%04x not found for deregistration", psm);
        return;
    }
    for (int i = 0; i < MAX_L2CAP_LINKS; i++) {
        l2c_lcb* l = &l2cb.lcb_pool[i];
        if (!l->in_use || l->link_state == LINK_DISCONNECTING) continue;
        /* every channel of the registration goes, not only the link's first: none may
         * keep pointing at the released record */
        for (l2c_ccb *c = l->ccb_queue.p_first_ccb, *n; c; c = n) {
            n = c->p_next_ccb;
            if (c->p_rcb != r) continue;
            if (c->chnl_state == CST_W4_L2CAP_DISCONNECT_RSP || c->chnl_state == CST_W4_L2CA_DISCONNECT_RSP)
                continue;
            l2c_csm_execute(c, L2CEVT_L2CA_DISCONNECT_REQ, NULL);
        }
    }
    l2cu_release_rcb(r);
}

UINT16 L2CA_AllocatePSM(void) {
    for (;;) {
        UINT16 psm = l2cb.dyn_psm;
        if ((UINT32)psm + 2 > 0xFEFF) {
            psm = 0x1001;
        } else {
            psm = (UINT16)(psm + 2);
            if (psm & 0x0100) psm = (UINT16)(psm + 0x0100);
        }
        l2cb.dyn_psm = psm;
        if (psm >= 0x5AE1 && psm <= 0x5AFF) continue;
        if (!l2cu_find_rcb_by_psm(psm)) return psm;
    }
}

BOOLEAN L2CA_RegisterFixedChannel(UINT16 fixed_cid, const l2c_fixed_chnl_reg* p_freg) {
    if (fixed_cid < L2CAP_FIRST_FIXED_CHNL || fixed_cid > L2CAP_LAST_FIXED_CHNL || !p_freg) {
        L2CAP_TRACE_ERROR("L2CA_RegisterFixedChannel()  Invalid CID: 0x%04x", fixed_cid);
        return FALSE;
    }
    l2cb.fixed_reg[fixed_cid - L2CAP_FIRST_FIXED_CHNL] = *p_freg;
    return TRUE;
}

static void apply_ertm_info(l2c_ccb* c, const l2c_ertm_info* e) {
    c->ertm_info = *e;
    UINT8* ids[4] = {&c->ertm_info.user_rx_pool_id, &c->ertm_info.user_tx_pool_id,
                     &c->ertm_info.fcr_rx_pool_id, &c->ertm_info.fcr_tx_pool_id};
    for (UINT8* id : ids)
        if (*id == L2CAP_DEFAULT_POOL || *id >= GKI_NUM_TOTAL_BUF_POOLS) *id = L2CAP_DEFAULT_POOL_ID;
    UINT16 sz = GKI_get_pool_bufsize(c->ertm_info.user_rx_pool_id);
    c->max_rx_sdu = (UINT16)(sz > 19 ? sz - 19 : 0);
}

UINT16 L2CA_ErtmConnectReq(UINT16 psm, BD_ADDR p_bd_addr, const l2c_ertm_info* p_ertm_info) {
    L2CAP_TRACE_API("L2CA_ErtmConnectReq()  PSM: 0x%04x", psm);
    if (!BTM_IsDeviceUp()) {
        L2CAP_TRACE_WARNING("L2CAP connect req - BTU not ready");
        return 0;
    }
    l2c_rcb* r = l2cu_find_rcb_by_psm(psm);
    if (!r) {
        L2CAP_TRACE_WARNING("L2CAP - no RCB for L2CA_conn_req, PSM: 0x%04x", psm);
        return 0;
    }
    l2c_lcb* l = l2cu_find_lcb_by_bd_addr(p_bd_addr);
    if (!l) {
        l = l2cu_allocate_lcb(p_bd_addr, FALSE);
        if (!l || !l2cu_create_conn(l)) {
            L2CAP_TRACE_WARNING("L2CAP - conn not started for PSM: 0x%04x  p_lcb: 0x%08x", psm,
                                (UINT32)(uintptr_t)l);
            return 0;
        }
    }
    l2c_ccb* c = l2cu_allocate_ccb(l, 0);
    if (!c) {
        L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_conn_req, PSM: 0x%04x", psm);
        return 0;
    }
    c->p_rcb = r;
    if (p_ertm_info) apply_ertm_info(c, p_ertm_info);
    UINT16 cid = c->local_cid;
    if (l->link_state == LINK_CONNECTED) {
        l2c_csm_execute(c, L2CEVT_L2CA_CONNECT_REQ, NULL);
    } else if (l->link_state == LINK_DISCONNECTING) {
        L2CAP_TRACE_DEBUG("L2CAP API - link disconnecting: RETRY LATER");
        l->p_pending_ccb = c;
    }
    return cid;
}

UINT16 L2CA_ConnectReq(UINT16 psm, BD_ADDR p_bd_addr) {
    return L2CA_ErtmConnectReq(psm, p_bd_addr, NULL);
}

BOOLEAN L2CA_ErtmConnectRsp(BD_ADDR p_bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status,
                            const l2c_ertm_info* p_ertm_info) {
    l2c_lcb* l = l2cu_find_lcb_by_bd_addr(p_bd_addr);
    if (!l) {
        L2CAP_TRACE_WARNING("L2CAP - no LCB for L2CA_conn_rsp");
        return FALSE;
    }
    l2c_ccb* c = l2cu_find_ccb_by_cid(l, lcid);
    if (!c) {
        L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_conn_rsp");
        return FALSE;
    }
    if (c->remote_id != id) {
        L2CAP_TRACE_WARNING("L2CAP - bad id in L2CA_conn_rsp. Exp: %d  Got: %d", c->remote_id, id);
        return FALSE;
    }
    if (p_ertm_info) apply_ertm_info(c, p_ertm_info);
    l2c_conn_info ci;
    memset(&ci, 0, sizeof ci);
    ci.l2cap_result = result;
    ci.l2cap_status = status;
    if (result == L2CAP_CONN_OK)
        l2c_csm_execute(c, L2CEVT_L2CA_CONNECT_RSP, NULL);
    else if (result == L2CAP_CONN_PENDING)
        l2c_csm_execute(c, L2CEVT_L2CA_CONNECT_RSP, &ci);
    else
        l2c_csm_execute(c, L2CEVT_L2CA_CONNECT_RSP_NEG, &ci);
    return TRUE;
}

BOOLEAN L2CA_ConnectRsp(BD_ADDR p_bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status) {
    return L2CA_ErtmConnectRsp(p_bd_addr, id, lcid, result, status, NULL);
}

BOOLEAN L2CA_ConfigReq(UINT16 cid, l2c_cfg_info* p_cfg) {
    l2c_ccb* c = l2cu_find_ccb_by_cid(NULL, cid);
    if (!c) {
        L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_cfg_req, CID: %d", cid);
        return FALSE;
    }
    if (!l2c_fcr_adj_our_req_options(c, p_cfg)) return FALSE;
    if (!p_cfg->fcr_present || p_cfg->fcr.mode == L2CAP_FCR_BASIC_MODE) {
        p_cfg->fcs_present = FALSE;
        p_cfg->ext_flow_spec_present = FALSE;
        if (p_cfg->mtu_present && p_cfg->mtu > L2CAP_MTU_SIZE) {
            L2CAP_TRACE_WARNING("L2CAP - adjust MTU: %u too large", p_cfg->mtu);
            p_cfg->mtu = L2CAP_MTU_SIZE;
        }
    }
    c->our_cfg = *p_cfg;
    l2c_csm_execute(c, L2CEVT_L2CA_CONFIG_REQ, p_cfg);
    return TRUE;
}

BOOLEAN L2CA_ConfigRsp(UINT16 cid, l2c_cfg_info* p_cfg) {
    l2c_ccb* c = l2cu_find_ccb_by_cid(NULL, cid);
    if (!c) {
        L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_cfg_rsp, CID: %d", cid);
        return FALSE;
    }
    if (p_cfg->result == L2CAP_CFG_OK || p_cfg->result == L2CAP_CFG_PENDING) {
        l2c_csm_execute(c, L2CEVT_L2CA_CONFIG_RSP, p_cfg);
    } else {
        p_cfg->fcr_present = FALSE;
        if (p_cfg->mtu_present) c->peer_cfg.mtu_present = FALSE;
        if (p_cfg->flush_to_present) c->peer_cfg.flush_to_present = FALSE;
        if (p_cfg->qos_present) c->peer_cfg.qos_present = FALSE;
        l2c_csm_execute(c, L2CEVT_L2CA_CONFIG_RSP_NEG, p_cfg);
    }
    return TRUE;
}

BOOLEAN L2CA_DisconnectReq(UINT16 cid) {
    l2c_ccb* c = l2cu_find_ccb_by_cid(NULL, cid);
    if (!c) {
        L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_disc_req, CID: %d", cid);
        return FALSE;
    }
    l2c_csm_execute(c, L2CEVT_L2CA_DISCONNECT_REQ, NULL);
    return TRUE;
}

BOOLEAN L2CA_DisconnectRsp(UINT16 cid) {
    l2c_ccb* c = l2cu_find_ccb_by_cid(NULL, cid);
    if (!c) {
        L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_disc_rsp, CID: %d", cid);
        return FALSE;
    }
    l2c_csm_execute(c, L2CEVT_L2CA_DISCONNECT_RSP, NULL);
    return TRUE;
}

UINT8 L2CA_DataWriteEx(UINT16 cid, BT_HDR* p_data, UINT16 flags) {
    l2c_ccb* c = l2cu_find_ccb_by_cid(NULL, cid);
    if (!c) {
        L2CAP_TRACE_WARNING("L2CAP - no CCB for L2CA_DataWrite, CID: %d", cid);
        GKI_freebuf(p_data);
        return L2CAP_DW_FAILED;
    }
    if (p_data->len > c->peer_cfg.mtu) {
        L2CAP_TRACE_WARNING("L2CAP - CID: 0x%04x  cannot send message bigger than peer's mtu size", cid);
        GKI_freebuf(p_data);
        return L2CAP_DW_FAILED;
    }
    /* the headers go in front of the data, inside the buffer */
    if (p_data->offset < L2CAP_PKT_OVERHEAD + 4) {
        L2CAP_TRACE_ERROR("L2CAP - CID: 0x%04x  no room for the headers, offset: %u", cid, p_data->offset);
        GKI_freebuf(p_data);
        return L2CAP_DW_FAILED;
    }
    if (c->cong_sent) {
        L2CAP_TRACE_ERROR(
            "L2CAP - CID: 0x%04x cannot send, already congested  xmit_hold_q.count: %u  buff_quota: %u", cid,
            c->xmit_hold_q.count, c->buff_quota);
        GKI_freebuf(p_data);
        return L2CAP_DW_FAILED;
    }
    p_data->layer_specific = flags;
    l2c_csm_execute(c, L2CEVT_L2CA_DATA_WRITE, p_data);
    /* the write may have released the channel (a state that frees the buffer does not) */
    if (c->in_use && c->cong_sent) return L2CAP_DW_CONGESTED;
    return L2CAP_DW_SUCCESS;
}

UINT8 L2CA_DataWrite(UINT16 cid, BT_HDR* p_data) {
    return L2CA_DataWriteEx(cid, p_data, L2CAP_FLUSHABLE_CH_BASED);
}

UINT16 L2CA_FlushChannel(UINT16 lcid, UINT16 num_to_flush) {
    l2c_ccb* c = l2cu_find_ccb_by_cid(NULL, lcid);
    l2c_lcb* l = c ? c->p_lcb : NULL;
    if (!c || !l) {
        L2CAP_TRACE_WARNING("L2CA_FlushChannel()  abnormally returning 0  CID: 0x%04x", lcid);
        return 0;
    }
    UINT16 left = num_to_flush;
    if (c->peer_cfg.fcr.mode != L2CAP_FCR_ERTM_MODE) {
        for (BT_HDR* b = (BT_HDR*)GKI_getfirst(&l->link_xmit_data_q); b && left;) {
            BT_HDR* n = (BT_HDR*)GKI_getnext(b);
            if (b->event == lcid && b->layer_specific == 0) {
                GKI_remove_from_queue(&l->link_xmit_data_q, b);
                GKI_freebuf(b);
                left--;
            }
            b = n;
        }
    }
    UINT16 freed = 0;
    while (left && !GKI_queue_is_empty(&c->xmit_hold_q)) {
        GKI_freebuf(GKI_dequeue(&c->xmit_hold_q));
        left--;
        freed++;
    }
    if (freed && c->p_rcb && c->p_rcb->api.pL2CA_TxComplete_Cb)
        c->p_rcb->api.pL2CA_TxComplete_Cb(lcid, freed);
    UINT16 on_link = 0;
    for (BT_HDR* b = (BT_HDR*)GKI_getfirst(&l->link_xmit_data_q); b; b = (BT_HDR*)GKI_getnext(b))
        if (b->event == lcid) on_link++;
    if (c->in_use) l2cu_check_channel_congestion(c);
    return (UINT16)(on_link + c->xmit_hold_q.count);
}

BOOLEAN L2CA_GetCurrentConfig(UINT16 lcid, l2c_cfg_info** pp_our_cfg, UINT16* p_our_cfg_bits,
                              l2c_cfg_info** pp_peer_cfg, UINT16* p_peer_cfg_bits) {
    l2c_ccb* c = l2cu_find_ccb_by_cid(NULL, lcid);
    if (!c) {
        L2CAP_TRACE_ERROR("No CCB for CID:0x%04x", lcid);
        return FALSE;
    }
    UINT16 b = 0;
    if (c->our_cfg.mtu_present) b |= 0x01;
    if (c->our_cfg.qos_present) b |= 0x02;
    if (c->our_cfg.flush_to_present) b |= 0x04;
    if (c->our_cfg.fcr_present) b |= 0x08;
    if (c->our_cfg.fcs_present) b |= 0x10;
    if (c->our_cfg.ext_flow_spec_present) b |= 0x20;
    if (pp_our_cfg) *pp_our_cfg = &c->our_cfg;
    if (p_our_cfg_bits) *p_our_cfg_bits = b;
    if (pp_peer_cfg) *pp_peer_cfg = &c->peer_cfg;
    if (p_peer_cfg_bits) *p_peer_cfg_bits = c->peer_cfg_bits;
    return TRUE;
}

UINT8 L2CA_GetChnlFcrMode(UINT16 lcid) {
    l2c_ccb* c = l2cu_find_ccb_by_cid(NULL, lcid);
    return c ? c->peer_cfg.fcr.mode : L2CAP_FCR_BASIC_MODE;
}

BOOLEAN L2CA_SetChnlFlushability(UINT16 cid, BOOLEAN is_flushable) {
    l2c_ccb* c = l2cu_find_ccb_by_cid(NULL, cid);
    if (!c) return FALSE;
    c->is_flushable = is_flushable;
    return TRUE;
}

BOOLEAN L2CA_SetChnlDataRate(UINT16 cid, UINT8 tx, UINT8 rx) {
    l2c_ccb* c = l2cu_find_ccb_by_cid(NULL, cid);
    if (!c) return FALSE;
    c->tx_data_rate = tx;
    c->rx_data_rate = rx;
    l2c_link_adjust_chnl_allocation();
    return TRUE;
}

BOOLEAN L2CA_SetTxPriority(UINT16 cid, UINT8 priority) {
    l2c_ccb* c = l2cu_find_ccb_by_cid(NULL, cid);
    if (!c || priority >= L2CAP_NUM_CHNL_PRIORITY) return FALSE;
    l2cu_change_pri_ccb(c, priority);
    return TRUE;
}

BOOLEAN L2CA_FlowControl(UINT16 cid, BOOLEAN data_enabled) {
    l2c_ccb* c = l2cu_find_ccb_by_cid(NULL, cid);
    if (!c) return FALSE;
    if (c->peer_cfg.fcr.mode != L2CAP_FCR_ERTM_MODE) {
        L2CAP_TRACE_WARNING("L2CA_FlowControl()  invalid mode:%d", c->peer_cfg.fcr.mode);
        return FALSE;
    }
    BOOLEAN busy = !data_enabled;
    if (c->fcrb.local_busy == busy) return TRUE;
    c->fcrb.local_busy = busy;
    if (c->chnl_state != CST_OPEN || c->fcrb.wait_ack) return TRUE;
    if (data_enabled)
        l2c_fcr_send_S_frame(c, 0, 0x10);
    else
        l2c_fcr_send_S_frame(c, 2, 0);
    return TRUE;
}

BOOLEAN L2CA_SendTestSFrame(UINT16 cid, UINT8 sup_type, UINT8 back_track) {
    l2c_ccb* c = l2cu_find_ccb_by_cid(NULL, cid);
    if (!c || c->chnl_state != CST_OPEN || c->peer_cfg.fcr.mode != L2CAP_FCR_ERTM_MODE) return FALSE;
    c->fcrb.next_seq_expected = (UINT8)((c->fcrb.next_seq_expected - back_track) & 0x3F);
    l2c_fcr_send_S_frame(c, (UINT16)(sup_type & 3), (UINT16)(sup_type & 0x90));
    return TRUE;
}

BOOLEAN L2CA_Ping(BD_ADDR p_bd_addr, tL2CA_ECHO_RSP_CB* p_callback) {
    if (!BTM_IsDeviceUp()) return FALSE;
    l2c_lcb* l = l2cu_find_lcb_by_bd_addr(p_bd_addr);
    if (l) {
        if (l->p_echo_rsp_cb) {
            L2CAP_TRACE_WARNING("L2CAP - rejected second L2CA_ping");
            return FALSE;
        }
        if (l->link_state == LINK_DISCONNECTING) {
            L2CAP_TRACE_WARNING("L2CAP - L2CA_ping rejected - link disconnecting");
            return FALSE;
        }
        l->p_echo_rsp_cb = p_callback;
        if (l->link_state == LINK_CONNECTED) {
            l2cu_send_peer_echo_req(l, NULL, 0);
            btu_start_timer(&l->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_ECHO_RSP_TOUT);
        }
        return TRUE;
    }
    l = l2cu_allocate_lcb(p_bd_addr, FALSE);
    if (!l) {
        L2CAP_TRACE_WARNING("L2CAP - no LCB for L2CA_ping");
        return FALSE;
    }
    if (!l2cu_create_conn(l)) return FALSE;
    l->p_echo_rsp_cb = p_callback;
    return TRUE;
}

UINT16 L2CA_LocalLoopbackReq(UINT16 psm, UINT16 handle, BD_ADDR p_bd_addr) {
    if (!BTM_IsDeviceUp()) {
        L2CAP_TRACE_WARNING("L2CAP loop req - BTU not ready");
        return 0;
    }
    l2c_rcb* r = l2cu_find_rcb_by_psm(psm);
    if (!r) {
        L2CAP_TRACE_WARNING("L2CAP - no RCB for L2CA_conn_req, PSM: %d", psm);
        return 0;
    }
    l2c_lcb* l = l2cu_allocate_lcb(p_bd_addr, FALSE);
    if (!l) return 0;
    l->link_state = LINK_CONNECTED;
    l->handle = handle;
    l2c_ccb* c = l2cu_allocate_ccb(l, 0);
    if (!c) {
        l2cu_release_lcb(l);
        return 0;
    }
    c->chnl_state = CST_OPEN;
    c->remote_cid = c->local_cid;
    c->config_done = IB_CFG_DONE | OB_CFG_DONE;
    c->p_rcb = r;
    return c->local_cid;
}

/* ---- fixed channels ---- */

static BOOLEAN fixed_ok(UINT16 cid, const char* what) {
    if (cid < L2CAP_FIRST_FIXED_CHNL || cid > L2CAP_LAST_FIXED_CHNL ||
        !l2cb.fixed_reg[cid - L2CAP_FIRST_FIXED_CHNL].pL2CA_FixedData_Cb) {
        L2CAP_TRACE_ERROR("%s()  Invalid CID: 0x%04x", what, cid);
        return FALSE;
    }
    if (!BTM_IsDeviceUp()) {
        L2CAP_TRACE_WARNING("%s(0x%04x) - BTU not ready", what, cid);
        return FALSE;
    }
    return TRUE;
}

BOOLEAN L2CA_ConnectFixedChnl(UINT16 fixed_cid, BD_ADDR bd_addr) {
    if (!fixed_ok(fixed_cid, "L2CA_ConnectFixedChnl")) return FALSE;
    int i = fixed_cid - L2CAP_FIRST_FIXED_CHNL;
    l2c_lcb* l = l2cu_find_lcb_by_bd_addr(bd_addr);
    if (l) {
        if (!(l->peer_chnl_mask[0] & (1 << fixed_cid))) {
            L2CAP_TRACE_EVENT("L2CA_ConnectFixedChnl()  CID: 0x%04x  BDA: %08x%04x not supported", fixed_cid,
                              (bd_addr[0] << 24) + (bd_addr[1] << 16) + (bd_addr[2] << 8) + bd_addr[3],
                              (bd_addr[4] << 8) + bd_addr[5]);
            return FALSE;
        }
        if (!l2cu_initialize_fixed_ccb(l, fixed_cid, &l2cb.fixed_reg[i].fixed_chnl_opts)) {
            L2CAP_TRACE_WARNING("L2CA_ConnectFixedChnl(0x%04x) - LCB but no CCB", fixed_cid);
            return FALSE;
        }
        if (l2cb.fixed_reg[i].pL2CA_FixedConn_Cb) l2cb.fixed_reg[i].pL2CA_FixedConn_Cb(bd_addr, TRUE, 0);
        return TRUE;
    }
    l = l2cu_allocate_lcb(bd_addr, FALSE);
    if (!l) return FALSE;
    if (!l2cu_initialize_fixed_ccb(l, fixed_cid, &l2cb.fixed_reg[i].fixed_chnl_opts)) {
        l2cu_release_lcb(l);
        return FALSE;
    }
    return l2cu_create_conn(l);
}

UINT16 L2CA_SendFixedChnlData(UINT16 fixed_cid, BD_ADDR rem_bda, BT_HDR* p_buf) {
    if (!fixed_ok(fixed_cid, "L2CA_SendFixedChnlData")) return 0;
    int i = fixed_cid - L2CAP_FIRST_FIXED_CHNL;
    l2c_lcb* l = l2cu_find_lcb_by_bd_addr(rem_bda);
    if (!l) {
        L2CAP_TRACE_WARNING("L2CA_SendFixedChnlData(0x%04x) - no LCB", fixed_cid);
        return 0;
    }
    if (!(l->peer_chnl_mask[0] & (1 << fixed_cid))) {
        L2CAP_TRACE_WARNING("L2CA_SendFixedChnlData() - peer does not support fixed chnl: 0x%04x", fixed_cid);
        return 0;
    }
    if (p_buf->offset < L2CAP_PKT_OVERHEAD + 4) return 0;
    p_buf->event = 0;
    p_buf->layer_specific = 0;
    if (!l->p_fixed_ccbs[i] && !l2cu_initialize_fixed_ccb(l, fixed_cid, &l2cb.fixed_reg[i].fixed_chnl_opts)) {
        L2CAP_TRACE_WARNING("L2CA_SendFixedChnlData() - no CCB for chnl: 0x%4x", fixed_cid);
        return 0;
    }
    l2c_enqueue_peer_data(l->p_fixed_ccbs[i], p_buf);
    l2c_link_check_send_pkts(l, NULL, NULL);
    if (l->in_use && l->link_state == LINK_CONNECTED && !l->ccb_queue.p_first_ccb && !l->p_first_llcb)
        l2cu_no_dynamic_ccbs(l);
    return 1;
}

BOOLEAN L2CA_RemoveFixedChnl(UINT16 fixed_cid, BD_ADDR rem_bda) {
    if (fixed_cid < L2CAP_FIRST_FIXED_CHNL || fixed_cid > L2CAP_LAST_FIXED_CHNL) return FALSE;
    l2c_lcb* l = l2cu_find_lcb_by_bd_addr(rem_bda);
    int i = fixed_cid - L2CAP_FIRST_FIXED_CHNL;
    if (!l || !l->p_fixed_ccbs[i]) return FALSE;
    l2c_ccb* f = l->p_fixed_ccbs[i];
    l->p_fixed_ccbs[i] = NULL;
    l2cu_release_ccb(f);
    return TRUE;
}

BOOLEAN L2CA_SetFixedChannelTout(BD_ADDR rem_bda, UINT16 fixed_cid, UINT16 idle_tout) {
    l2c_lcb* l = l2cu_find_lcb_by_bd_addr(rem_bda);
    int i = fixed_cid - L2CAP_FIRST_FIXED_CHNL;
    if (!l || i < 0 || i >= L2CAP_NUM_FIXED_CHNLS || !l->p_fixed_ccbs[i]) {
        L2CAP_TRACE_WARNING("L2CA_SetFixedChannelTout()  CID: 0x%04x  BDA: %08x%04x not connected", fixed_cid,
                            (rem_bda[0] << 24) + (rem_bda[1] << 16) + (rem_bda[2] << 8) + rem_bda[3],
                            (rem_bda[4] << 8) + rem_bda[5]);
        return FALSE;
    }
    l->p_fixed_ccbs[i]->fixed_chnl_idle_tout = idle_tout;
    if (l->link_state == LINK_CONNECTED && !l->ccb_queue.p_first_ccb && !l->p_first_llcb)
        l2cu_no_dynamic_ccbs(l);
    return TRUE;
}
