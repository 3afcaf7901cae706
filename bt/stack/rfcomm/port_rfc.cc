/* The port layer's side toward RFCOMM: reactions to the multiplexer and DLC indications,
 * received data, flow control both ways, and the port-table helpers. */
#include <string.h>

#include "btm_int.h"
#include "btu.h"
#include "rfc_int.h"

const tPORT_STATE default_port_pars = {
    PORT_BAUD_RATE_9600, PORT_8_BITS, PORT_ONESTOPBIT, PORT_PARITY_NO, PORT_ODD_PARITY,
    PORT_FC_OFF,         0,           PORT_XON_DC1,    PORT_XOFF_DC3};

static const BD_ADDR bd_addr_any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

static void tell(tPORT* p_port, UINT32 events) {
    events &= p_port->ev_mask;
    if (events && p_port->p_callback) p_port->p_callback(events, p_port->inx);
}

static void mgmt(tPORT* p_port, UINT32 reason) {
    if (p_port->p_mgmt_callback) p_port->p_mgmt_callback(reason, p_port->inx);
}

static void unbind(tPORT* p_port) {
    tRFC_MCB* m = p_port->rfc.p_mcb;
    if (!m) return;
    if (p_port->dlci < RFCOMM_MAX_DLCI_PORTS && m->port_inx[p_port->dlci] == p_port->inx)
        m->port_inx[p_port->dlci] = 0;
    p_port->rfc.p_mcb = NULL;
    rfc_check_mcb_active(m);
}

static void free_queue(tPORT_DATA* d) {
    void* p;
    GKI_disable();
    while ((p = GKI_dequeue(&d->queue)) != NULL) GKI_freebuf(p);
    d->queue_size = 0;
    GKI_enable();
}

/* ---- helpers ---- */
void port_set_defaults(tPORT* p_port) {
    p_port->ev_mask = 0;
    p_port->p_callback = NULL;
    p_port->port_ctrl = 0;
    p_port->error = 0;
    p_port->line_status = 0;
    p_port->rx_flag_ev_pending = FALSE;
    p_port->peer_mtu = RFCOMM_DEFAULT_MTU;
    p_port->user_port_pars = default_port_pars;
    p_port->peer_port_pars = default_port_pars;
    memset(&p_port->local_ctrl, 0, sizeof(p_port->local_ctrl));
    memset(&p_port->peer_ctrl, 0, sizeof(p_port->peer_ctrl));
    p_port->credit_tx = 0;
    p_port->credit_rx = 0;
    p_port->rx.peer_fc = FALSE;
    p_port->rx.user_fc = FALSE;
    p_port->tx.peer_fc = FALSE;
    p_port->tx.user_fc = FALSE;
    free_queue(&p_port->tx);
    free_queue(&p_port->rx);
}

tPORT* port_allocate_port(UINT8 dlci, BD_ADDR bd_addr) {
    for (int n = 0; n < MAX_RFC_PORTS; n++) {
        int i = (rfc_cb.last_port + 1 + n) % MAX_RFC_PORTS;
        tPORT* p = &rfc_cb.port[i];
        if (p->in_use) continue;
        btu_stop_timer(&p->rfc.tle);
        memset(p, 0, sizeof(*p));
        GKI_init_q(&p->tx.queue);
        GKI_init_q(&p->rx.queue);
        p->in_use = TRUE;
        p->inx = (UINT8)(i + 1);
        p->dlci = dlci;
        memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
        port_set_defaults(p);
        rfc_cb.last_port = (UINT8)i;
        return p;
    }
    return NULL;
}

void port_select_mtu(tPORT* p_port) {
    if (p_port->mtu == 0) {
        UINT16 packet = btm_get_max_packet_size(p_port->bd_addr);
        if (packet == 0) {
            p_port->mtu = RFCOMM_DEFAULT_MTU;
            RFCOMM_TRACE_WARNING("port_select_mtu bad packet size");
        } else if (packet > 1695) {
            p_port->mtu = RFCOMM_MAX_PORT_MTU;
            RFCOMM_TRACE_DEBUG("port_select_mtu selected %d based on l2cap PDU size", p_port->mtu);
        } else {
            p_port->mtu = (UINT16)(packet * (1695 / packet) - 10);
            RFCOMM_TRACE_DEBUG("port_select_mtu selected %d based on connection speed", p_port->mtu);
        }
    } else {
        RFCOMM_TRACE_DEBUG("port_select_mtu application selected %d", p_port->mtu);
    }
    UINT16 m = p_port->mtu;
    p_port->credit_rx_max =
        (UINT16)(PORT_RX_HIGH_WM / m < PORT_RX_BUF_HIGH_WM ? PORT_RX_HIGH_WM / m : PORT_RX_BUF_HIGH_WM);
    p_port->credit_rx_low =
        (UINT16)(PORT_RX_LOW_WM / m < PORT_RX_BUF_LOW_WM ? PORT_RX_LOW_WM / m : PORT_RX_BUF_LOW_WM);
    p_port->rx_buf_critical =
        (UINT16)(PORT_RX_CRITICAL_WM / m < PORT_RX_BUF_CRITICAL_WM ? PORT_RX_CRITICAL_WM / m
                                                                   : PORT_RX_BUF_CRITICAL_WM);
    RFCOMM_TRACE_DEBUG("port_select_mtu credit_rx_max %d, credit_rx_low %d, rx_buf_critical %d",
                       p_port->credit_rx_max, p_port->credit_rx_low, p_port->rx_buf_critical);
}

void port_release_port(tPORT* p_port) {
    free_queue(&p_port->rx);
    free_queue(&p_port->tx);
    p_port->state = PORT_STATE_CLOSED;
    if (p_port->rfc.state != RFC_STATE_CLOSED) return;
    RFCOMM_TRACE_DEBUG("rfc_port_closed DONE");
    unbind(p_port);
    rfc_port_timer_stop(p_port);
    if (!p_port->keep_port_handle) {
        RFCOMM_TRACE_DEBUG("port_release_port:Clean-up handle:%d", p_port->inx);
        memset(p_port, 0, sizeof(*p_port));
        GKI_init_q(&p_port->tx.queue);
        GKI_init_q(&p_port->rx.queue);
        return;
    }
    RFCOMM_TRACE_DEBUG("port_release_port:Initialize handle:%d", p_port->inx);
    /* a server listens again on the same handle */
    tPORT_STATE user = p_port->user_port_pars;
    UINT32 mask = p_port->ev_mask;
    tPORT_CALLBACK* cb = p_port->p_callback;
    port_set_defaults(p_port);
    p_port->user_port_pars = user;
    p_port->ev_mask = mask;
    p_port->p_callback = cb;
    p_port->mtu = p_port->keep_mtu;
    p_port->state = PORT_STATE_OPENING;
    p_port->rfc.p_mcb = NULL;
    p_port->rfc.expected_rsp = 0;
    p_port->local_ctrl.modem_signal = p_port->default_signal_state;
    p_port->dlci &= 0xFE;
    memcpy(p_port->bd_addr, bd_addr_any, BD_ADDR_LEN);
}

tRFC_MCB* port_find_mcb(BD_ADDR bd_addr) {
    for (int i = 0; i < MAX_BD_CONNECTIONS; i++) {
        tRFC_MCB* m = &rfc_cb.rfc_mcb[i];
        if (m->state != RFC_MX_STATE_IDLE && !memcmp(m->bd_addr, bd_addr, BD_ADDR_LEN)) return m;
    }
    return NULL;
}

tPORT* port_find_mcb_dlci_port(tRFC_MCB* p_mcb, UINT8 dlci) {
    if (!p_mcb || dlci >= RFCOMM_MAX_DLCI_PORTS) return NULL;
    UINT8 inx = p_mcb->port_inx[dlci];
    if (inx == 0 || inx > MAX_RFC_PORTS) return NULL;
    return &rfc_cb.port[inx - 1];
}

tPORT* port_find_dlci_port(UINT8 dlci) {
    for (int i = 0; i < MAX_RFC_PORTS; i++) {
        tPORT* p = &rfc_cb.port[i];
        if (!p->in_use || p->rfc.p_mcb) continue;
        if ((dlci & 1) == 0) {
            if (p->dlci == dlci) return p;
        } else if (p->dlci == dlci || p->dlci + 1 == dlci) {
            p->dlci = dlci;
            return p;
        }
    }
    return NULL;
}

tPORT* port_find_port(UINT8 dlci, BD_ADDR bd_addr) {
    for (int i = 0; i < MAX_RFC_PORTS; i++) {
        tPORT* p = &rfc_cb.port[i];
        if (p->in_use && p->dlci == dlci && !memcmp(p->bd_addr, bd_addr, BD_ADDR_LEN)) return p;
    }
    return NULL;
}

/* What the user is told about writing: stopped or running again. */
UINT32 port_flow_control_user(tPORT* p_port) {
    tRFC_MCB* m = p_port->rfc.p_mcb;
    BOOLEAN stop = p_port->tx.peer_fc || !m || !m->peer_ready || p_port->tx.queue_size > PORT_TX_HIGH_WM ||
                   p_port->tx.queue.count > PORT_TX_BUF_HIGH_WM;
    if (p_port->tx.user_fc == stop) return 0;
    p_port->tx.user_fc = stop;
    return stop ? PORT_EV_FC : (PORT_EV_FC | PORT_EV_FCS);
}

void port_flow_control_peer(tPORT* p_port, BOOLEAN enable, UINT16 count) {
    tRFC_MCB* m = p_port->rfc.p_mcb;
    if (!m) return;
    if (m->flow == RFC_MCB_FLOW_CREDIT) {
        if (!enable) return;
        p_port->credit_rx = p_port->credit_rx > count ? (UINT16)(p_port->credit_rx - count) : 0;
        if (p_port->credit_rx > p_port->credit_rx_low) return;
        if (p_port->rx.user_fc) return;
        if (p_port->credit_rx_max > p_port->credit_rx) {
            rfc_send_credit(m, p_port->dlci, (UINT8)(p_port->credit_rx_max - p_port->credit_rx));
            p_port->credit_rx = p_port->credit_rx_max;
        }
        return;
    }
    UINT16 bufs = p_port->rx.queue.count;
    if (!enable) {
        /* data arrived */
        if (!p_port->rx.peer_fc && (p_port->rx.queue_size > PORT_RX_HIGH_WM || bufs > PORT_RX_BUF_HIGH_WM)) {
            RFCOMM_TRACE_EVENT("PORT_DataInd Data reached HW. Sending FC set.");
            p_port->rx.peer_fc = TRUE;
            RFCOMM_FlowReq(m, p_port->dlci, FALSE);
        }
        return;
    }
    if (p_port->rx.peer_fc && p_port->rx.queue_size < PORT_RX_LOW_WM && bufs <= PORT_RX_BUF_LOW_WM - 1) {
        p_port->rx.peer_fc = FALSE;
        if (!p_port->rx.user_fc) RFCOMM_FlowReq(m, p_port->dlci, TRUE);
    }
}

UINT32 port_get_signal_changes(tPORT* p_port, UINT8 old_signals, UINT8 signal) {
    UINT32 events = 0;
    UINT8 changed = old_signals ^ signal;
    if (changed & PORT_DTRDSR_ON) {
        events |= PORT_EV_DSR;
        if (signal & PORT_DTRDSR_ON) events |= PORT_EV_DSRS;
    }
    if (changed & PORT_CTSRTS_ON) {
        events |= PORT_EV_CTS;
        if (signal & PORT_CTSRTS_ON) events |= PORT_EV_CTSS;
    }
    if (changed & PORT_RING_ON) events |= PORT_EV_RING;
    if (changed & PORT_DCD_ON) {
        events |= PORT_EV_RLSD;
        if (signal & PORT_DCD_ON) events |= PORT_EV_RLSDS;
    }
    return events & p_port->ev_mask;
}

UINT32 port_rfc_send_tx_data(tPORT* p_port) {
    UINT32 events = 0;
    tRFC_MCB* m = p_port->rfc.p_mcb;
    if (p_port->tx.queue_size > 0) {
        while (!p_port->tx.peer_fc && m && m->peer_ready) {
            GKI_disable();
            BT_HDR* p = (BT_HDR*)GKI_dequeue(&p_port->tx.queue);
            if (p) p_port->tx.queue_size -= p->len;
            GKI_enable();
            if (!p) break;
            RFCOMM_TRACE_DEBUG("Sending RFCOMM_DataReq tx.queue_size=%u", (unsigned)p_port->tx.queue_size);
            RFCOMM_DataReq(m, p_port->dlci, p);
            events |= PORT_EV_TXCHAR;
            if (p_port->tx.queue_size == 0) {
                events |= PORT_EV_TXEMPTY;
                break;
            }
        }
    }
    events |= port_flow_control_user(p_port);
    return events & p_port->ev_mask;
}

void port_rfc_closed(tPORT* p_port, UINT8 res) {
    if (p_port->state == PORT_STATE_OPENING && p_port->is_server) {
        RFCOMM_TRACE_EVENT("port_rfc_closed in OPENING state ignored");
        rfc_port_timer_stop(p_port);
        p_port->rfc.state = RFC_STATE_CLOSED;
        unbind(p_port);
        p_port->dlci &= 0xFE;
        return;
    }
    UINT32 events = 0;
    if (p_port->state == PORT_STATE_OPENING || p_port->state == PORT_STATE_OPENED) {
        p_port->line_status |= PORT_CONNECTION_LOST;
        UINT8 old = p_port->peer_ctrl.modem_signal;
        p_port->peer_ctrl.modem_signal &= (UINT8) ~(PORT_DTRDSR_ON | PORT_CTSRTS_ON | PORT_DCD_ON);
        events = port_get_signal_changes(p_port, old, p_port->peer_ctrl.modem_signal);
        events |= PORT_EV_CONNECT_ERR & p_port->ev_mask;
    }
    RFCOMM_TRACE_EVENT("port_rfc_closed state:%d sending events:%x", p_port->state, (unsigned)events);
    if (events && p_port->p_callback) p_port->p_callback(events, p_port->inx);
    mgmt(p_port, res);
    p_port->rfc.state = RFC_STATE_CLOSED;
    port_release_port(p_port);
}

void port_get_credits(tPORT* p_port, UINT8 k) {
    p_port->credit_tx = k;
    if (p_port->credit_tx == 0) p_port->tx.peer_fc = TRUE;
}

void port_start_control(tPORT* p_port) {
    tRFC_MCB* m = p_port->rfc.p_mcb;
    if (m) RFCOMM_ControlReq(m, p_port->dlci, &p_port->local_ctrl);
}

void port_start_par_neg(tPORT* p_port) {
    tRFC_MCB* m = p_port->rfc.p_mcb;
    if (m) RFCOMM_PortNegReq(m, p_port->dlci, &p_port->user_port_pars);
}

/* A client port goes on: its peer's multiplexer, then PN, a start, or a wait. */
BOOLEAN port_open_continue(tPORT* p_port) {
    tRFC_MCB* m = rfc_alloc_multiplexer_channel(p_port->bd_addr, TRUE);
    if (!m) {
        RFCOMM_TRACE_WARNING("port_open_continue no mx channel");
        port_release_port(p_port);
        return FALSE;
    }
    p_port->rfc.p_mcb = m;
    m->port_inx[p_port->dlci] = p_port->inx;
    port_select_mtu(p_port);
    if (m->state == RFC_MX_STATE_CONNECTED) {
        RFCOMM_ParNegReq(m, p_port->dlci, p_port->mtu);
    } else if (m->state == RFC_MX_STATE_IDLE || m->state == RFC_MX_STATE_DISC_WAIT_UA) {
        RFCOMM_StartReq(m);
    } else {
        RFCOMM_TRACE_DEBUG("port_open_continue: mx state(%d) mx channel is openning", m->state);
    }
    return TRUE;
}

/* ---- indications ---- */
void PORT_StartCnf(tRFC_MCB* p_mcb, UINT16 result) {
    RFCOMM_TRACE_EVENT("PORT_StartCnf result:%d", result);
    BOOLEAN any = FALSE;
    for (int i = 0; i < MAX_RFC_PORTS; i++) {
        tPORT* p = &rfc_cb.port[i];
        if (!p->in_use || p->rfc.p_mcb != p_mcb) continue;
        any = TRUE;
        if (result == 0) {
            RFCOMM_ParNegReq(p_mcb, p->dlci, p->mtu);
            continue;
        }
        RFCOMM_TRACE_WARNING("PORT_StartCnf failed result:%d", result);
        rfc_release_multiplexer_channel(p_mcb);
        if (p->dlci < RFCOMM_MAX_DLCI_PORTS) p_mcb->port_inx[p->dlci] = 0;
        p->rfc.p_mcb = NULL;
        tell(p, PORT_EV_CONNECT_ERR);
        mgmt(p, PORT_START_FAILED);
        p->rfc.state = RFC_STATE_CLOSED;
        port_release_port(p);
    }
    if (!any) {
        if (result != 0)
            rfc_release_multiplexer_channel(p_mcb);
        else
            rfc_check_mcb_active(p_mcb);
    }
}

void PORT_StartInd(tRFC_MCB* p_mcb) {
    RFCOMM_TRACE_EVENT("PORT_StartInd");
    for (int i = 0; i < MAX_RFC_PORTS; i++) {
        tPORT* p = &rfc_cb.port[i];
        if (!p->in_use || !p->rfc.p_mcb || p->rfc.p_mcb == p_mcb) {
            RFCOMM_StartRsp(p_mcb, 0);
            return;
        }
    }
    RFCOMM_StartRsp(p_mcb, 1);
}

static tPORT* bound_or_server(tRFC_MCB* p_mcb, UINT8 dlci) {
    tPORT* p = port_find_mcb_dlci_port(p_mcb, dlci);
    if (p) return p;
    p = port_find_dlci_port(dlci);
    if (p) {
        p_mcb->port_inx[dlci] = p->inx;
        p->rfc.p_mcb = p_mcb;
    }
    return p;
}

void PORT_ParNegInd(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu, UINT8 cl, UINT8 k) {
    RFCOMM_TRACE_EVENT("PORT_ParNegInd dlci:%d mtu:%d", dlci, mtu);
    tPORT* p = bound_or_server(p_mcb, dlci);
    if (!p) {
        rfc_send_dm(p_mcb, dlci, FALSE);
        rfc_check_mcb_active(p_mcb);
        RFCOMM_TRACE_EVENT("PORT_ParNegInd: port not found");
        return;
    }
    memcpy(p->bd_addr, p_mcb->bd_addr, BD_ADDR_LEN);
    port_select_mtu(p);
    p->rfc.p_mcb = p_mcb;
    p_mcb->port_inx[dlci] = p->inx;
    p->mtu = mtu < p->mtu ? mtu : p->mtu;
    p->peer_mtu = p->mtu;
    UINT8 our_cl = 0, our_k = 0;
    if (p_mcb->flow == RFC_MCB_FLOW_UNDECIDED) p_mcb->flow = cl == 0 ? RFC_MCB_FLOW_FC : RFC_MCB_FLOW_CREDIT;
    if (p_mcb->flow == RFC_MCB_FLOW_CREDIT && cl != 0) {
        port_get_credits(p, k);
        p->credit_rx = (UINT16)(p->credit_rx_max < 7 ? p->credit_rx_max : 7);
        our_cl = 0xE0;
        our_k = (UINT8)p->credit_rx;
    }
    RFCOMM_ParNegRsp(p_mcb, dlci, p->mtu, our_cl, our_k);
}

void PORT_ParNegCnf(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu, UINT8 cl, UINT8 k) {
    RFCOMM_TRACE_EVENT("PORT_ParNegCnf dlci:%d mtu:%d cl:%d k:%d", dlci, mtu, cl, k);
    tPORT* p = port_find_mcb_dlci_port(p_mcb, dlci);
    if (!p) return;
    if (p_mcb->flow == RFC_MCB_FLOW_UNDECIDED)
        p_mcb->flow = cl == 0xE0 ? RFC_MCB_FLOW_CREDIT : RFC_MCB_FLOW_FC;
    p->mtu = mtu < p->mtu ? mtu : p->mtu;
    p->peer_mtu = p->mtu;
    if (p_mcb->flow == RFC_MCB_FLOW_CREDIT) port_get_credits(p, k);
    if (p->state == PORT_STATE_OPENING) RFCOMM_DlcEstablishReq(p_mcb, dlci, p->mtu);
}

static void port_opened(tRFC_MCB* p_mcb, tPORT* p, UINT16 mtu) {
    if (mtu && mtu < p->peer_mtu) p->peer_mtu = mtu;
    rfc_timer_stop(p_mcb);
    tell(p, PORT_EV_CONNECTED);
    mgmt(p, PORT_SUCCESS);
    p->state = PORT_STATE_OPENED;
}

void PORT_DlcEstablishInd(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu) {
    RFCOMM_TRACE_EVENT("PORT_DlcEstablishInd dlci:%d mtu:%d", dlci, mtu);
    tPORT* p = bound_or_server(p_mcb, dlci);
    if (!p) {
        RFCOMM_DlcEstablishRsp(p_mcb, dlci, 0, 1);
        return;
    }
    if (mtu && mtu < p->peer_mtu) p->peer_mtu = mtu;
    rfc_timer_stop(p_mcb);
    RFCOMM_DlcEstablishRsp(p_mcb, dlci, p->mtu, 0);
    tell(p, PORT_EV_CONNECTED);
    mgmt(p, PORT_SUCCESS);
    p->state = PORT_STATE_OPENED;
}

void PORT_DlcEstablishCnf(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu, UINT16 result) {
    RFCOMM_TRACE_EVENT("PORT_DlcEstablishCnf dlci:%d mtu:%d result:%d", dlci, mtu, result);
    tPORT* p = port_find_mcb_dlci_port(p_mcb, dlci);
    if (!p) return;
    if (result != 0) {
        port_rfc_closed(p, PORT_START_FAILED);
        return;
    }
    port_opened(p_mcb, p, mtu);
    if (p->uuid == 0x1103 || p->uuid == 0x1111)
        RFCOMM_PortNegReq(p_mcb, dlci, NULL);
    else
        port_start_control(p);
}

void PORT_PortNegInd(tRFC_MCB* p_mcb, UINT8 dlci, tPORT_STATE* p_pars, UINT16 param_mask) {
    RFCOMM_TRACE_EVENT("PORT_PortNegInd");
    tPORT* p = bound_or_server(p_mcb, dlci);
    if (!p) {
        RFCOMM_PortNegRsp(p_mcb, dlci, p_pars, 0);
        return;
    }
    p->peer_port_pars = *p_pars;
    RFCOMM_PortNegRsp(p_mcb, dlci, p_pars, param_mask);
}

void PORT_PortNegCnf(tRFC_MCB* p_mcb, UINT8 dlci, tPORT_STATE*, UINT16 result) {
    RFCOMM_TRACE_EVENT("PORT_PortNegCnf");
    tPORT* p = port_find_mcb_dlci_port(p_mcb, dlci);
    if (!p) {
        RFCOMM_TRACE_WARNING("PORT_PortNegCnf no port");
        return;
    }
    if (result != 0) {
        RFCOMM_DlcReleaseReq(p_mcb, dlci);
        port_rfc_closed(p, PORT_PORT_NEG_FAILED);
        return;
    }
    if (!(p->port_ctrl & PORT_CTRL_REQ_SENT))
        port_start_control(p);
    else
        RFCOMM_TRACE_WARNING("PORT_PortNegCnf Control Already sent");
}

void PORT_ControlInd(tRFC_MCB* p_mcb, UINT8 dlci, tPORT_CTRL* p_pars) {
    tPORT* p = port_find_mcb_dlci_port(p_mcb, dlci);
    if (!p) return;
    UINT32 events = port_get_signal_changes(p, p->peer_ctrl.modem_signal, p_pars->modem_signal);
    p->peer_ctrl = *p_pars;
    if (!(p->port_ctrl & PORT_CTRL_REQ_SENT)) {
        RFCOMM_ControlReq(p_mcb, p->dlci, &p->local_ctrl);
    } else if (!(p->port_ctrl & PORT_CTRL_IND_RECEIVED)) {
        events |= PORT_EV_CONNECTED & p->ev_mask;
        if (p->port_ctrl & PORT_CTRL_REQ_CONFIRMED) {
            p->port_ctrl |= PORT_CTRL_IND_RECEIVED;
            events |= port_rfc_send_tx_data(p);
        }
    }
    p->port_ctrl |= PORT_CTRL_IND_RECEIVED;
    if (p_pars->break_signal) events |= PORT_EV_BREAK & p->ev_mask;
    RFCOMM_TRACE_EVENT("PORT_ControlInd DTR_DSR : %d, RTS_CTS : %d, RI : %d, DCD : %d",
                       (p->peer_ctrl.modem_signal & PORT_DTRDSR_ON) ? 1 : 0,
                       (p->peer_ctrl.modem_signal & PORT_CTSRTS_ON) ? 1 : 0,
                       (p->peer_ctrl.modem_signal & PORT_RING_ON) ? 1 : 0,
                       (p->peer_ctrl.modem_signal & PORT_DCD_ON) ? 1 : 0);
    if (events && p->p_callback) p->p_callback(events, p->inx);
}

void PORT_ControlCnf(tRFC_MCB* p_mcb, UINT8 dlci, tPORT_CTRL*) {
    tPORT* p = port_find_mcb_dlci_port(p_mcb, dlci);
    if (!p) return;
    UINT32 events = 0;
    if (!(p->port_ctrl & PORT_CTRL_REQ_CONFIRMED)) {
        p->port_ctrl |= PORT_CTRL_REQ_CONFIRMED;
        if (p->port_ctrl & PORT_CTRL_IND_RECEIVED) {
            events |= PORT_EV_CONNECTED & p->ev_mask;
            events |= port_rfc_send_tx_data(p);
        }
    }
    if (events && p->p_callback) p->p_callback(events, p->inx);
}

void PORT_LineStatusInd(tRFC_MCB* p_mcb, UINT8 dlci, UINT8 line_status) {
    tPORT* p = port_find_mcb_dlci_port(p_mcb, dlci);
    if (!p) return;
    p->line_status |= line_status;
    UINT32 events = 0;
    if (line_status & PORT_ERR_OVERRUN) events |= PORT_EV_OVERRUN;
    if (line_status & PORT_ERR_BREAK) events |= PORT_EV_BREAK;
    if (line_status & 0xFC) events |= PORT_EV_ERR;
    tell(p, events);
}

void PORT_DlcReleaseInd(tRFC_MCB* p_mcb, UINT8 dlci) {
    RFCOMM_TRACE_EVENT("PORT_DlcReleaseInd dlci:%d", dlci);
    tPORT* p = port_find_mcb_dlci_port(p_mcb, dlci);
    if (!p) return;
    port_rfc_closed(p, PORT_CLOSED);
}

static void close_all(tRFC_MCB* p_mcb, UINT8 reason) {
    for (int i = 0; i < MAX_RFC_PORTS; i++) {
        tPORT* p = &rfc_cb.port[i];
        if (p->in_use && p->rfc.p_mcb == p_mcb) {
            /* the DLC is gone with its multiplexer */
            rfc_port_timer_stop(p);
            p->rfc.state = RFC_STATE_CLOSED;
            if (p->dlci < RFCOMM_MAX_DLCI_PORTS) p_mcb->port_inx[p->dlci] = 0;
            p->rfc.p_mcb = NULL;
            port_rfc_closed(p, reason);
        }
    }
}

void PORT_CloseInd(tRFC_MCB* p_mcb) {
    RFCOMM_TRACE_EVENT("PORT_CloseInd");
    close_all(p_mcb, PORT_PEER_CONNECTION_FAILED);
    rfc_release_multiplexer_channel(p_mcb);
}

void Port_TimeOutCloseMux(tRFC_MCB* p_mcb) {
    RFCOMM_TRACE_EVENT("Port_TimeOutCloseMux");
    close_all(p_mcb, PORT_PEER_TIMEOUT);
}

void PORT_DataInd(tRFC_MCB* p_mcb, UINT8 dlci, BT_HDR* p_buf) {
    tPORT* p = port_find_mcb_dlci_port(p_mcb, dlci);
    RFCOMM_TRACE_EVENT("PORT_DataInd with data length %d", p_buf->len);
    if (!p) {
        GKI_freebuf(p_buf);
        return;
    }
    if (p->p_data_callback) {
        port_flow_control_peer(p, TRUE, 1);
        p->p_data_callback(p->inx, (UINT8*)(p_buf + 1) + p_buf->offset, p_buf->len);
        GKI_freebuf(p_buf);
        return;
    }
    if (p->rx.queue_size + p_buf->len > PORT_RX_CRITICAL_WM || p->rx.queue.count >= p->rx_buf_critical) {
        RFCOMM_TRACE_EVENT("PORT_DataInd. Buffer over run. Dropping the buffer");
        GKI_freebuf(p_buf);
        RFCOMM_LineStatusReq(p_mcb, dlci, PORT_ERR_OVERRUN);
        return;
    }
    BOOLEAN rx_char1 = FALSE;
    if (p->user_port_pars.rx_char1 != 0 && (p->ev_mask & PORT_EV_RXFLAG) && p_buf->len > 0) {
        const UINT8* d = (const UINT8*)(p_buf + 1) + p_buf->offset;
        rx_char1 = memchr(d, p->user_port_pars.rx_char1, p_buf->len) != NULL;
    }
    GKI_disable();
    GKI_enqueue(&p->rx.queue, p_buf);
    p->rx.queue_size += p_buf->len;
    GKI_enable();
    port_flow_control_peer(p, FALSE, 0);
    if (p->rx.user_fc) {
        if (rx_char1) p->rx_flag_ev_pending = TRUE;
        return;
    }
    tell(p, PORT_EV_RXCHAR | (rx_char1 ? PORT_EV_RXFLAG : 0));
}

void PORT_FlowInd(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN enable_data) {
    RFCOMM_TRACE_EVENT("PORT_FlowInd fc:%d", enable_data);
    if (dlci == RFCOMM_MX_DLCI) {
        p_mcb->peer_ready = enable_data;
        for (int i = 0; i < MAX_RFC_PORTS; i++) {
            tPORT* p = &rfc_cb.port[i];
            if (p->in_use && p->rfc.p_mcb == p_mcb && p->state == PORT_STATE_OPENED) {
                UINT32 ev = port_rfc_send_tx_data(p);
                if (ev && p->p_callback) p->p_callback(ev, p->inx);
            }
        }
        return;
    }
    tPORT* p = port_find_mcb_dlci_port(p_mcb, dlci);
    if (!p) return;
    p->tx.peer_fc = !enable_data;
    UINT32 ev = port_rfc_send_tx_data(p);
    if (ev && p->p_callback) p->p_callback(ev, p->inx);
}
