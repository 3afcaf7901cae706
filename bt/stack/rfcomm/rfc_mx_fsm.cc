/* The RFCOMM multiplexer: blocks, timer, command queue, the state machine over the L2CAP
 * channel and DLCI 0, and the multiplexer-wide flow control. */
#include <string.h>

#include "btu.h"
#include "disp_gates.h"
#include "rfc_int.h"

static void mx_error(tRFC_MCB* p_mcb, UINT16 event) {
    RFCOMM_TRACE_ERROR("Mx error state %d event %d", p_mcb->state, event);
}

static void mx_ignored(tRFC_MCB* p_mcb, UINT16 event) {
    RFCOMM_TRACE_EVENT("RFCOMM MX ignored - evt:%d in state:%d", event, p_mcb->state);
}

static void mx_send_config_req(tRFC_MCB* p_mcb) {
    RFCOMM_TRACE_EVENT("rfc_mx_send_config_req");
    l2c_cfg_info cfg;
    memset(&cfg, 0, sizeof(cfg));
    cfg.mtu_present = TRUE;
    cfg.mtu = RFCOMM_L2CAP_MTU;
    rfc_chan_config_req(p_mcb->lcid, &cfg);
}

/* Both directions configured: the initiator opens DLCI 0, the responder waits for it. */
static void mx_conf_done(tRFC_MCB* p_mcb) {
    if (!p_mcb->local_cfg_sent || !p_mcb->peer_cfg_rcvd || p_mcb->state != RFC_MX_STATE_CONFIGURE) return;
    if (p_mcb->is_initiator) {
        rfc_send_sabme(p_mcb, RFCOMM_MX_DLCI);
        p_mcb->state = RFC_MX_STATE_SABME_WAIT_UA;
    } else {
        p_mcb->state = RFC_MX_STATE_WAIT_SABME;
    }
    rfc_timer_start(p_mcb, RFC_T1_TIMEOUT);
}

static void mx_conf_ind(tRFC_MCB* p_mcb, l2c_cfg_info* p_cfg) {
    if (p_cfg && p_cfg->mtu_present && p_cfg->mtu > 6)
        p_mcb->peer_l2cap_mtu = (UINT16)(p_cfg->mtu - 6);
    else
        p_mcb->peer_l2cap_mtu = RFCOMM_DEFAULT_PEER_L2CAP_MTU;
    l2c_cfg_info rsp;
    memset(&rsp, 0, sizeof(rsp));
    rsp.result = L2CAP_CFG_OK;
    rfc_chan_config_rsp(p_mcb->lcid, &rsp);
    p_mcb->peer_cfg_rcvd = TRUE;
}

static void mx_restart(tRFC_MCB* p_mcb) {
    UINT16 lcid = rfc_chan_connect_req(p_mcb->bd_addr, FALSE);
    if (!lcid) {
        rfc_release_multiplexer_channel(p_mcb);
        PORT_StartCnf(p_mcb, 1);
        return;
    }
    rfc_save_lcid_mcb(p_mcb, lcid);
    void* p;
    while ((p = GKI_dequeue(&p_mcb->cmd_q)) != NULL) GKI_freebuf(p);
    rfc_timer_start(p_mcb, RFC_MCB_INIT_INACT_TIMER);
    p_mcb->local_cfg_sent = FALSE;
    p_mcb->peer_cfg_rcvd = FALSE;
    p_mcb->restart_required = FALSE;
    p_mcb->is_initiator = TRUE;
    p_mcb->state = RFC_MX_STATE_WAIT_CONN_CNF;
}

static void sm_idle(tRFC_MCB* p_mcb, UINT16 event, void* p_data) {
    RFCOMM_TRACE_EVENT("rfc_mx_sm_state_idle - evt:%d", event);
    switch (event) {
        case RFC_MX_EVENT_UA:
        case RFC_MX_EVENT_DM:
            return;
        case RFC_MX_EVENT_DISC:
            rfc_send_dm(p_mcb, RFCOMM_MX_DLCI, TRUE);
            return;
        case RFC_MX_EVENT_UIH:
            rfc_send_dm(p_mcb, RFCOMM_MX_DLCI, FALSE);
            return;
        case RFC_MX_EVENT_START_REQ: {
            p_mcb->peer_l2cap_mtu = RFCOMM_DEFAULT_PEER_L2CAP_MTU;
            UINT16 lcid = rfc_chan_connect_req(p_mcb->bd_addr, TRUE);
            if (!lcid) {
                PORT_StartCnf(p_mcb, 1);
                return;
            }
            rfc_save_lcid_mcb(p_mcb, lcid);
            p_mcb->state = RFC_MX_STATE_WAIT_CONN_CNF;
            return;
        }
        case RFC_MX_EVENT_CONN_IND:
            rfc_timer_start(p_mcb, RFCOMM_CONN_TIMEOUT);
            rfc_chan_connect_rsp(p_mcb->bd_addr, *(UINT8*)p_data, p_mcb->lcid, L2CAP_CONN_OK);
            mx_send_config_req(p_mcb);
            p_mcb->local_cfg_sent = FALSE;
            p_mcb->peer_cfg_rcvd = FALSE;
            p_mcb->state = RFC_MX_STATE_CONFIGURE;
            return;
        case RFC_MX_EVENT_START_RSP:
        case RFC_MX_EVENT_CONN_CNF:
        case RFC_MX_EVENT_CONF_CNF:
        case RFC_MX_EVENT_CONF_IND:
            mx_error(p_mcb, event);
            return;
        default:
            mx_ignored(p_mcb, event);
    }
}

static void sm_wait_conn_cnf(tRFC_MCB* p_mcb, UINT16 event, void* p_data) {
    RFCOMM_TRACE_EVENT("rfc_mx_sm_state_wait_conn_cnf - evt:%d", event);
    switch (event) {
        case RFC_MX_EVENT_CONN_CNF: {
            UINT16 result = *(UINT16*)p_data;
            if (result != L2CAP_CONN_OK) {
                p_mcb->state = RFC_MX_STATE_IDLE;
                PORT_StartCnf(p_mcb, result);
                return;
            }
            p_mcb->state = RFC_MX_STATE_CONFIGURE;
            mx_send_config_req(p_mcb);
            /* a configuration request of the peer's that came first counts now */
            mx_conf_done(p_mcb);
            return;
        }
        case RFC_MX_EVENT_CONF_IND:
            mx_conf_ind(p_mcb, (l2c_cfg_info*)p_data);
            return;
        case RFC_MX_EVENT_TIMEOUT:
            rfc_chan_disconnect_req(p_mcb->lcid);
            if (p_mcb->pending_lcid) {
                RFCOMM_TRACE_DEBUG("RFCOMM MX retry as acceptor in collision case - evt:%d in state:%d",
                                   event, p_mcb->state);
                rfc_mx_take_pending(p_mcb);
                return;
            }
            p_mcb->state = RFC_MX_STATE_IDLE;
            PORT_CloseInd(p_mcb);
            return;
        case RFC_MX_EVENT_DISC_IND:
            p_mcb->state = RFC_MX_STATE_IDLE;
            PORT_CloseInd(p_mcb);
            return;
        case RFC_MX_EVENT_START_REQ:
            mx_error(p_mcb, event);
            return;
        default:
            mx_ignored(p_mcb, event);
    }
}

static void sm_configure(tRFC_MCB* p_mcb, UINT16 event, void* p_data) {
    RFCOMM_TRACE_EVENT("rfc_mx_sm_state_configure - evt:%d", event);
    switch (event) {
        case RFC_MX_EVENT_CONF_IND:
            mx_conf_ind(p_mcb, (l2c_cfg_info*)p_data);
            mx_conf_done(p_mcb);
            return;
        case RFC_MX_EVENT_CONF_CNF: {
            l2c_cfg_info* p_cfg = (l2c_cfg_info*)p_data;
            if (p_cfg && p_cfg->result != L2CAP_CFG_OK) {
                if (p_mcb->is_initiator) {
                    PORT_StartCnf(p_mcb, p_cfg->result);
                    rfc_chan_disconnect_req(p_mcb->lcid);
                }
                rfc_release_multiplexer_channel(p_mcb);
                return;
            }
            p_mcb->local_cfg_sent = TRUE;
            mx_conf_done(p_mcb);
            return;
        }
        case RFC_MX_EVENT_TIMEOUT:
            p_mcb->state = RFC_MX_STATE_IDLE;
            L2CA_DisconnectReq(p_mcb->lcid);
            PORT_StartCnf(p_mcb, 1);
            return;
        case RFC_MX_EVENT_DISC_IND:
            p_mcb->state = RFC_MX_STATE_IDLE;
            PORT_CloseInd(p_mcb);
            return;
        case RFC_MX_EVENT_START_REQ:
        case RFC_MX_EVENT_CONN_CNF:
            mx_error(p_mcb, event);
            return;
        default:
            mx_ignored(p_mcb, event);
    }
}

static void sm_sabme_wait_ua(tRFC_MCB* p_mcb, UINT16 event, void*) {
    RFCOMM_TRACE_EVENT("rfc_mx_sm_sabme_wait_ua - evt:%d", event);
    switch (event) {
        case RFC_MX_EVENT_UA:
            rfc_timer_stop(p_mcb);
            p_mcb->state = RFC_MX_STATE_CONNECTED;
            p_mcb->peer_ready = TRUE;
            PORT_StartCnf(p_mcb, 0);
            return;
        case RFC_MX_EVENT_DM:
            rfc_timer_stop(p_mcb);
            /* fall through */
        case RFC_MX_EVENT_TIMEOUT:
        case RFC_MX_EVENT_CONF_IND:
        case RFC_MX_EVENT_CONF_CNF:
            p_mcb->state = RFC_MX_STATE_IDLE;
            rfc_chan_disconnect_req(p_mcb->lcid);
            PORT_StartCnf(p_mcb, 1);
            return;
        case RFC_MX_EVENT_DISC_IND:
            p_mcb->state = RFC_MX_STATE_IDLE;
            PORT_CloseInd(p_mcb);
            return;
        case RFC_MX_EVENT_START_REQ:
        case RFC_MX_EVENT_CONN_CNF:
            mx_error(p_mcb, event);
            return;
        default:
            mx_ignored(p_mcb, event);
    }
}

static void sm_wait_sabme(tRFC_MCB* p_mcb, UINT16 event, void* p_data) {
    RFCOMM_TRACE_EVENT("rfc_mx_sm_state_wait_sabme - evt:%d", event);
    switch (event) {
        case RFC_MX_EVENT_SABME:
            if (p_mcb->collision_taken) {
                /* the ports here asked for this multiplexer: it is theirs now */
                p_mcb->collision_taken = FALSE;
                rfc_send_ua(p_mcb, RFCOMM_MX_DLCI);
                rfc_timer_stop(p_mcb);
                p_mcb->state = RFC_MX_STATE_CONNECTED;
                p_mcb->peer_ready = TRUE;
                PORT_StartCnf(p_mcb, 0);
                return;
            }
            rfc_timer_stop(p_mcb);
            PORT_StartInd(p_mcb);
            return;
        case RFC_MX_EVENT_START_RSP:
            if (*(UINT16*)p_data != 0) {
                rfc_send_dm(p_mcb, RFCOMM_MX_DLCI, TRUE);
                return;
            }
            rfc_send_ua(p_mcb, RFCOMM_MX_DLCI);
            p_mcb->state = RFC_MX_STATE_CONNECTED;
            p_mcb->peer_ready = TRUE;
            return;
        case RFC_MX_EVENT_TIMEOUT:
        case RFC_MX_EVENT_CONF_IND:
        case RFC_MX_EVENT_CONF_CNF:
            p_mcb->state = RFC_MX_STATE_IDLE;
            L2CA_DisconnectReq(p_mcb->lcid);
            PORT_CloseInd(p_mcb);
            return;
        case RFC_MX_EVENT_DISC_IND:
            p_mcb->state = RFC_MX_STATE_IDLE;
            PORT_CloseInd(p_mcb);
            return;
        default:
            mx_ignored(p_mcb, event);
    }
}

static void sm_connected(tRFC_MCB* p_mcb, UINT16 event, void*) {
    RFCOMM_TRACE_EVENT("rfc_mx_sm_state_connected - evt:%d", event);
    switch (event) {
        case RFC_MX_EVENT_DISC:
            rfc_send_ua(p_mcb, RFCOMM_MX_DLCI);
            /* the initiator owns the channel; the peer's DISC ends it */
            if (p_mcb->is_initiator) rfc_chan_disconnect_req(p_mcb->lcid);
            p_mcb->state = RFC_MX_STATE_IDLE;
            PORT_CloseInd(p_mcb);
            return;
        case RFC_MX_EVENT_TIMEOUT:
        case RFC_MX_EVENT_CLOSE_REQ:
            rfc_timer_start(p_mcb, RFC_DISC_TIMEOUT);
            p_mcb->state = RFC_MX_STATE_DISC_WAIT_UA;
            rfc_send_disc(p_mcb, RFCOMM_MX_DLCI);
            return;
        case RFC_MX_EVENT_DISC_IND:
            p_mcb->state = RFC_MX_STATE_IDLE;
            PORT_CloseInd(p_mcb);
            return;
        default:
            mx_ignored(p_mcb, event);
    }
}

static void sm_disc_wait_ua(tRFC_MCB* p_mcb, UINT16 event, void*) {
    RFCOMM_TRACE_EVENT("rfc_mx_sm_state_disc_wait_ua - evt:%d", event);
    switch (event) {
        case RFC_MX_EVENT_UA:
        case RFC_MX_EVENT_DM:
        case RFC_MX_EVENT_TIMEOUT:
            rfc_chan_disconnect_req(p_mcb->lcid);
            if (!p_mcb->restart_required) {
                rfc_release_multiplexer_channel(p_mcb);
                return;
            }
            mx_restart(p_mcb);
            return;
        case RFC_MX_EVENT_DISC:
            rfc_send_ua(p_mcb, RFCOMM_MX_DLCI);
            return;
        case RFC_MX_EVENT_UIH:
            rfc_send_dm(p_mcb, RFCOMM_MX_DLCI, FALSE);
            return;
        case RFC_MX_EVENT_START_REQ:
            p_mcb->restart_required = TRUE;
            return;
        case RFC_MX_EVENT_CLOSE_REQ:
            return;
        case RFC_MX_EVENT_DISC_IND:
            p_mcb->state = RFC_MX_STATE_IDLE;
            PORT_CloseInd(p_mcb);
            return;
        default:
            mx_ignored(p_mcb, event);
    }
}

void rfc_mx_sm_execute(tRFC_MCB* p_mcb, UINT16 event, void* p_data) {
    switch (p_mcb->state) {
        case RFC_MX_STATE_IDLE:
            sm_idle(p_mcb, event, p_data);
            break;
        case RFC_MX_STATE_WAIT_CONN_CNF:
            sm_wait_conn_cnf(p_mcb, event, p_data);
            break;
        case RFC_MX_STATE_CONFIGURE:
            sm_configure(p_mcb, event, p_data);
            break;
        case RFC_MX_STATE_SABME_WAIT_UA:
            sm_sabme_wait_ua(p_mcb, event, p_data);
            break;
        case RFC_MX_STATE_WAIT_SABME:
            sm_wait_sabme(p_mcb, event, p_data);
            break;
        case RFC_MX_STATE_CONNECTED:
            sm_connected(p_mcb, event, p_data);
            break;
        case RFC_MX_STATE_DISC_WAIT_UA:
            sm_disc_wait_ua(p_mcb, event, p_data);
            break;
        default:
            break;
    }
}

void RFCOMM_StartReq(tRFC_MCB* p_mcb) {
    rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_START_REQ, NULL);
}

void RFCOMM_StartRsp(tRFC_MCB* p_mcb, UINT16 result) {
    rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_START_RSP, &result);
}

/* ---- blocks ---- */
tRFC_MCB* rfc_alloc_multiplexer_channel(BD_ADDR bd_addr, BOOLEAN is_initiator) {
    for (int i = 0; i < MAX_BD_CONNECTIONS; i++) {
        tRFC_MCB* p = &rfc_cb.rfc_mcb[i];
        if (p->state != RFC_MX_STATE_IDLE && !memcmp(p->bd_addr, bd_addr, BD_ADDR_LEN)) {
            if (p->state == RFC_MX_STATE_CONNECTED) rfc_timer_stop(p);
            return p;
        }
    }
    /* the block other than the last allocated first */
    for (int n = 0; n < MAX_BD_CONNECTIONS; n++) {
        int j = (rfc_cb.last_mux + 1 + n) % MAX_BD_CONNECTIONS;
        tRFC_MCB* p = &rfc_cb.rfc_mcb[j];
        if (p->state != RFC_MX_STATE_IDLE) continue;
        btu_stop_timer(&p->tle);
        void* q;
        while ((q = GKI_dequeue(&p->cmd_q)) != NULL) GKI_freebuf(q);
        memset(p, 0, sizeof(*p));
        memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
        GKI_init_q(&p->cmd_q);
        p->is_initiator = is_initiator;
        rfc_timer_start(p, RFC_MCB_INIT_INACT_TIMER);
        rfc_cb.last_mux = (UINT8)j;
        return p;
    }
    return NULL;
}

void rfc_release_multiplexer_channel(tRFC_MCB* p_mcb) {
    rfc_timer_stop(p_mcb);
    void* p;
    while ((p = GKI_dequeue(&p_mcb->cmd_q)) != NULL) GKI_freebuf(p);
    memset(p_mcb, 0, sizeof(*p_mcb));
    GKI_init_q(&p_mcb->cmd_q);
    p_mcb->state = RFC_MX_STATE_IDLE;
}

void rfc_timer_start(tRFC_MCB* p_mcb, UINT16 timeout) {
    RFCOMM_TRACE_EVENT("rfc_timer_start - timeout:%d", timeout);
    p_mcb->tle.param = (uintptr_t)p_mcb;
    btu_start_timer(&p_mcb->tle, BTU_TTYPE_RFCOMM_MFC, timeout);
}

void rfc_timer_stop(tRFC_MCB* p_mcb) {
    RFCOMM_TRACE_EVENT("rfc_timer_stop");
    btu_stop_timer(&p_mcb->tle);
}

void rfc_check_send_cmd(tRFC_MCB* p_mcb, BT_HDR* p_buf) {
    if (p_buf) GKI_enqueue(&p_mcb->cmd_q, p_buf);
    while (!p_mcb->l2cap_congested) {
        BT_HDR* p = (BT_HDR*)GKI_dequeue(&p_mcb->cmd_q);
        if (!p) break;
        DispRFCOMMFrame(p, FALSE);
        if (rfc_chan_data_write(p_mcb->lcid, p) == L2CAP_DW_CONGESTED) p_mcb->l2cap_congested = TRUE;
    }
}

void rfc_check_mcb_active(tRFC_MCB* p_mcb) {
    for (int i = 0; i < RFCOMM_MAX_DLCI_PORTS; i++) {
        if (p_mcb->port_inx[i]) {
            p_mcb->is_disc_initiator = FALSE;
            return;
        }
    }
    if (p_mcb->is_disc_initiator) {
        p_mcb->is_disc_initiator = FALSE;
        rfc_mx_sm_execute(p_mcb, RFC_MX_EVENT_CLOSE_REQ, NULL);
        return;
    }
    rfc_timer_start(p_mcb, RFC_MCB_RELEASE_INACT_TIMER);
}

/* ---- multiplexer-wide flow control ---- */
void rfc_process_l2cap_congestion(tRFC_MCB* p_mcb, BOOLEAN is_congested) {
    p_mcb->l2cap_congested = is_congested;
    if (!is_congested) rfc_check_send_cmd(p_mcb, NULL);
    if (!rfc_cb.peer_rx_disabled) PORT_FlowInd(p_mcb, RFCOMM_MX_DLCI, !is_congested);
}

void rfc_process_fcoff(tRFC_MCB* p_mcb, BOOLEAN is_command) {
    if (!is_command) return;
    rfc_cb.peer_rx_disabled = TRUE;
    if (!p_mcb->l2cap_congested) PORT_FlowInd(p_mcb, RFCOMM_MX_DLCI, FALSE);
    rfc_send_fcoff(p_mcb, FALSE);
}

void rfc_process_fcon(tRFC_MCB* p_mcb, BOOLEAN is_command) {
    if (!is_command) return;
    rfc_cb.peer_rx_disabled = FALSE;
    rfc_send_fcon(p_mcb, FALSE);
    if (!p_mcb->l2cap_congested) PORT_FlowInd(p_mcb, RFCOMM_MX_DLCI, TRUE);
}

void rfc_process_nsc(tRFC_MCB*, tRFC_FRAME*) {}

void rfc_process_test_rsp(tRFC_MCB*, BT_HDR* p_buf) {
    GKI_freebuf(p_buf);
}
