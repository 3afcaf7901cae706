/* RFCOMM DLCs: the state machine of one DLCI, the per-DLC control messages, credits, and
 * the requests through which the port layer drives a DLC. */
#include <string.h>

#include "btm_int.h"
#include "btu.h"
#include "rfc_int.h"

// Runs a DLC through its life: security check, SABME and UA, data, then DISC. Open, accept, close
// and data requests and the peer's frames become events for rfc_port_sm_execute, which picks a
// handler by p_port->rfc.state; the handlers send frames, move the state and call back into the
// port layer. Control messages go round the state machine: a request sets a bit in expected_rsp
// and starts the port's timer, and the matching rfc_process_ function accepts a response only
// while that bit is set. A port has one timer for these waits, so the state decides what a timeout
// means.
#define BTM_SEC_PROTO_RFCOMM 3

static void port_error(tPORT* p_port, UINT16 event) {
    RFCOMM_TRACE_ERROR("Port error state %d event %d", p_port->rfc.state, event);
}

// Ends an event the state has no case for. A UIH payload is freed because the handler owns it;
// RFC_EVENT_DATA needs no branch, since each handler has its own case for it. For other events
// p_data may point at a caller's local variable and must not be freed.
static void port_ignored(const char* state_name, UINT16 event, void* p_data) {
    if (rfc_trace_level > 1) RFCOMM_TRACE_WARNING("Port state %s Event ignored %d", state_name, event);
    if (event == RFC_EVENT_UIH && p_data) GKI_freebuf(p_data);
}

// The service is named by server channel, the DLCI without its lowest bit: DLCI 10 and 11 both
// give 5. The caller sets the waiting state first, because rfc_sec_check_complete drops a result
// that finds the port in any other state, even one delivered from within this call.
static void sec_check(tPORT* p_port, BOOLEAN is_originator) {
    tRFC_MCB* m = p_port->rfc.p_mcb;
    btm_sec_mx_access_request(m->bd_addr, RFCOMM_PSM, is_originator, BTM_SEC_PROTO_RFCOMM,
                              (UINT32)(p_port->dlci >> 1), rfc_sec_check_complete, p_port);
}

static void sm_closed(tPORT* p_port, UINT16 event, void* p_data) {
    tRFC_MCB* m = p_port->rfc.p_mcb;
    switch (event) {
        case RFC_EVENT_SABME:
            // The multiplexer's timer may be counting down to a DISC because no DLC was left; the
            // new DLC cancels that.
            rfc_timer_stop(m);
            p_port->rfc.state = RFC_STATE_TERM_WAIT_SEC_CHECK;
            sec_check(p_port, FALSE);
            return;
        case RFC_EVENT_OPEN:
            p_port->rfc.state = RFC_STATE_ORIG_WAIT_SEC_CHECK;
            sec_check(p_port, TRUE);
            return;
        case RFC_EVENT_UA:
        case RFC_EVENT_CLEAR:
            return;
        case RFC_EVENT_DM:
            rfc_port_closed(p_port);
            return;
        case RFC_EVENT_DISC:
            rfc_send_dm(m, p_port->dlci, FALSE);
            return;
        case RFC_EVENT_UIH:
            GKI_freebuf(p_data);
            rfc_send_dm(m, p_port->dlci, FALSE);
            return;
        // A DLC that the peer closed while received data was unread ends here: sm_opened set this
        // state and left the timer running for the reader. The timeout takes down the multiplexer,
        // not this port alone.
        case RFC_EVENT_TIMEOUT:
            Port_TimeOutCloseMux(m);
            port_error(p_port, event);
            return;
        case RFC_EVENT_DATA:
            GKI_freebuf(p_data);
            return;
        default:
            port_ignored("closed", event, p_data);
    }
}

static void sm_orig_wait_sec_check(tPORT* p_port, UINT16 event, void* p_data) {
    tRFC_MCB* m = p_port->rfc.p_mcb;
    switch (event) {
        case RFC_EVENT_SEC_COMPLETE:
            if (*(UINT8*)p_data != BTM_SUCCESS) {
                // Set before rfc_port_closed looks at the multiplexer, so that with no other DLC
                // left it is disconnected at once and not after the idle timer.
                m->is_disc_initiator = TRUE;
                PORT_DlcEstablishCnf(m, p_port->dlci, 0, 112);
                rfc_port_closed(p_port);
                return;
            }
            rfc_send_sabme(m, p_port->dlci);
            rfc_port_timer_start(p_port, RFC_PORT_T1_TIMEOUT);
            p_port->rfc.state = RFC_STATE_SABME_WAIT_UA;
            return;
        // Nothing has been sent to the peer yet, so there is no DISC to send: withdrawing the
        // check and closing locally is enough.
        case RFC_EVENT_CLOSE:
            btm_sec_abort_access_req(m->bd_addr);
            rfc_port_closed(p_port);
            return;
        case RFC_EVENT_DATA:
            RFCOMM_TRACE_ERROR("Port error state Orig Wait Sec event Data");
            GKI_freebuf(p_data);
            return;
        case RFC_EVENT_SABME:
        case RFC_EVENT_OPEN:
            port_error(p_port, event);
            return;
        default:
            port_ignored("orig_wait_sec_check", event, p_data);
    }
}

static void sm_term_wait_sec_check(tPORT* p_port, UINT16 event, void* p_data) {
    tRFC_MCB* m = p_port->rfc.p_mcb;
    switch (event) {
        case RFC_EVENT_SEC_COMPLETE:
            if (*(UINT8*)p_data != BTM_SUCCESS) {
                // F is set because this DM answers the SABME that has been held since the check
                // began. port_rfc_closed is called directly so that the port layer learns
                // PORT_SEC_FAILED; rfc_port_closed would report PORT_CLOSED.
                rfc_send_dm(m, p_port->dlci, TRUE);
                m->is_disc_initiator = TRUE;
                p_port->rfc.state = RFC_STATE_CLOSED;
                port_rfc_closed(p_port, PORT_SEC_FAILED);
                return;
            }
            // The state does not move here. The SABME stays unanswered until the port layer
            // replies through RFCOMM_DlcEstablishRsp, which returns to this state as
            // ESTABLISH_RSP; a result of 0 then sends the UA and opens the DLC.
            PORT_DlcEstablishInd(m, p_port->dlci, m->peer_l2cap_mtu);
            return;
        case RFC_EVENT_ESTABLISH_RSP:
            if (*(UINT16*)p_data != 0) {
                rfc_send_dm(m, p_port->dlci, TRUE);
                return;
            }
            rfc_send_ua(m, p_port->dlci);
            p_port->rfc.state = RFC_STATE_OPENED;
            return;
        case RFC_EVENT_DISC:
            // The check is withdrawn, and a result that still turns up finds the DLC closed and is
            // dropped by rfc_sec_check_complete.
            btm_sec_abort_access_req(m->bd_addr);
            rfc_send_ua(m, p_port->dlci);
            p_port->rfc.state = RFC_STATE_CLOSED;
            PORT_DlcReleaseInd(m, p_port->dlci);
            return;
        case RFC_EVENT_CLEAR:
            btm_sec_abort_access_req(m->bd_addr);
            rfc_port_closed(p_port);
            return;
        // A repeated SABME starts no second check; the one under way leads to the answer.
        case RFC_EVENT_SABME:
            return;
        case RFC_EVENT_DATA:
            RFCOMM_TRACE_ERROR("Port error state Term Wait Sec event Data");
            GKI_freebuf(p_data);
            return;
        case RFC_EVENT_OPEN:
        case RFC_EVENT_CLOSE:
            port_error(p_port, event);
            return;
        default:
            port_ignored("term_wait_sec_check", event, p_data);
    }
}

static void sm_sabme_wait_ua(tPORT* p_port, UINT16 event, void* p_data) {
    tRFC_MCB* m = p_port->rfc.p_mcb;
    switch (event) {
        case RFC_EVENT_UA:
            rfc_port_timer_stop(p_port);
            // OPENED comes before the confirmation because the port layer may send its MSC from
            // inside that call, and RFCOMM_ControlReq drops a request while rfc.state is anything
            // else.
            p_port->rfc.state = RFC_STATE_OPENED;
            PORT_DlcEstablishCnf(m, p_port->dlci, m->peer_l2cap_mtu, 0);
            return;
        case RFC_EVENT_DM:
            m->is_disc_initiator = TRUE;
            PORT_DlcEstablishCnf(m, p_port->dlci, m->peer_l2cap_mtu, 1);
            rfc_port_closed(p_port);
            return;
        case RFC_EVENT_DISC:
            rfc_send_ua(m, p_port->dlci);
            PORT_DlcEstablishCnf(m, p_port->dlci, m->peer_l2cap_mtu, 1);
            rfc_port_closed(p_port);
            return;
        // Both sides may open the DLC at the same time. The peer's SABME is answered, but this
        // side goes on waiting for the UA to its own, with the timer still running.
        case RFC_EVENT_SABME:
            rfc_send_ua(m, p_port->dlci);
            return;
        case RFC_EVENT_TIMEOUT:
            p_port->rfc.state = RFC_STATE_CLOSED;
            PORT_DlcEstablishCnf(m, p_port->dlci, m->peer_l2cap_mtu, 1);
            return;
        case RFC_EVENT_CLOSE:
            rfc_port_timer_start(p_port, RFC_DISC_TIMEOUT);
            rfc_send_disc(m, p_port->dlci);
            // The timer now guards the DISC. A late PN, RPN, MSC or RLS response that still found
            // its bit set would stop it, so the bits are forgotten.
            p_port->rfc.expected_rsp = 0;
            p_port->rfc.state = RFC_STATE_DISC_WAIT_UA;
            return;
        case RFC_EVENT_CLEAR:
            rfc_port_closed(p_port);
            return;
        case RFC_EVENT_UIH:
        case RFC_EVENT_DATA:
            GKI_freebuf(p_data);
            return;
        case RFC_EVENT_OPEN:
        case RFC_EVENT_ESTABLISH_RSP:
            port_error(p_port, event);
            return;
        default:
            port_ignored("sabme_wait_ua", event, p_data);
    }
}

static void sm_opened(tPORT* p_port, UINT16 event, void* p_data) {
    tRFC_MCB* m = p_port->rfc.p_mcb;
    switch (event) {
        // The buffer passes on to PORT_DataInd, which makes this the one state that does not free
        // a UIH payload.
        case RFC_EVENT_UIH:
            PORT_DataInd(m, p_port->dlci, (BT_HDR*)p_data);
            return;
        case RFC_EVENT_DATA: {
            BT_HDR* p_buf = (BT_HDR*)p_data;
            // This field hands the number of credits to rfc_send_buf_uih, so it must not keep an
            // earlier value.
            p_buf->layer_specific = 0;
            /* credits for the peer ride on the data while there is room for the byte */
            if (m->flow == RFC_MCB_FLOW_CREDIT && p_buf->len < p_port->peer_mtu && !p_port->rx.user_fc &&
                p_port->credit_rx_max > p_port->credit_rx) {
                // Fills the peer up to the maximum. With credit_rx_max 9 and credit_rx 7 the frame
                // carries 2 credits and credit_rx becomes 9, so the next frame carries none. A
                // buffer of exactly peer_mtu bytes has no room and goes without.
                p_buf->layer_specific = (UINT16)(p_port->credit_rx_max - p_port->credit_rx);
                p_port->credit_rx = p_port->credit_rx_max;
            }
            rfc_send_buf_uih(m, p_port->dlci, p_buf);
            rfc_dec_credit(p_port);
            return;
        }
        case RFC_EVENT_DISC:
            rfc_send_ua(m, p_port->dlci);
            p_port->rfc.state = RFC_STATE_CLOSED;
            // Unread data keeps the port alive: the release is not reported while buffers wait,
            // and RFC_CLOSE_TIMEOUT limits how long the user has to read them. The state is
            // already CLOSED, so the expiry is handled by sm_closed.
            if (GKI_queue_is_empty(&p_port->rx.queue)) {
                PORT_DlcReleaseInd(m, p_port->dlci);
            } else {
                RFCOMM_TRACE_EVENT("port queue is not empty");
                rfc_port_timer_start(p_port, RFC_CLOSE_TIMEOUT);
            }
            return;
        case RFC_EVENT_DM:
            PORT_DlcReleaseInd(m, p_port->dlci);
            rfc_port_closed(p_port);
            return;
        case RFC_EVENT_CLOSE:
            rfc_port_timer_start(p_port, RFC_DISC_TIMEOUT);
            rfc_send_disc(m, p_port->dlci);
            p_port->rfc.expected_rsp = 0;
            p_port->rfc.state = RFC_STATE_DISC_WAIT_UA;
            return;
        case RFC_EVENT_SABME:
            rfc_send_ua(m, p_port->dlci);
            return;
        case RFC_EVENT_UA:
            return;
        case RFC_EVENT_CLEAR:
            rfc_port_closed(p_port);
            return;
        // In this state the timer runs for a control message the peer has not answered, started
        // with RFC_T2_TIMEOUT by the requests below. Silence costs the whole multiplexer, not just
        // this DLC.
        case RFC_EVENT_TIMEOUT:
            Port_TimeOutCloseMux(m);
            port_error(p_port, event);
            return;
        case RFC_EVENT_OPEN:
            port_error(p_port, event);
            return;
        default:
            port_ignored("opened", event, p_data);
    }
}

static void sm_disc_wait_ua(tPORT* p_port, UINT16 event, void* p_data) {
    tRFC_MCB* m = p_port->rfc.p_mcb;
    switch (event) {
        // Only the UA marks this side as the one that closed; a DM, a timeout or a clear leaves
        // is_disc_initiator as it was.
        case RFC_EVENT_UA:
            m->is_disc_initiator = TRUE;
            rfc_port_closed(p_port);
            return;
        case RFC_EVENT_DM:
        case RFC_EVENT_TIMEOUT:
        case RFC_EVENT_CLEAR:
            rfc_port_closed(p_port);
            return;
        // These commands crossed this side's DISC. A DM with F answers them and the wait for the
        // UA goes on; a UIH below gets its DM without F, since it polled for nothing.
        case RFC_EVENT_SABME:
        case RFC_EVENT_DISC:
            rfc_send_dm(m, p_port->dlci, TRUE);
            return;
        case RFC_EVENT_UIH:
            GKI_freebuf(p_data);
            rfc_send_dm(m, p_port->dlci, FALSE);
            return;
        case RFC_EVENT_DATA:
            GKI_freebuf(p_data);
            return;
        case RFC_EVENT_OPEN:
        case RFC_EVENT_ESTABLISH_RSP:
            port_error(p_port, event);
            return;
        default:
            port_ignored("disc_wait_ua", event, p_data);
    }
}

// For UIH and DATA p_data is a GKI buffer that the handler takes over. For SEC_COMPLETE it points
// at a UINT8 and for ESTABLISH_RSP at a UINT16, both locals of the caller, so they must be read
// before returning. A NULL port is logged and p_data left alone, so a caller with a buffer checks
// the port first, as RFCOMM_DataReq does.
void rfc_port_sm_execute(tPORT* p_port, UINT16 event, void* p_data) {
    if (!p_port) {
        RFCOMM_TRACE_WARNING("NULL port event %d", event);
        return;
    }
    if (!p_port->rfc.p_mcb) {
        /* a port that lost its multiplexer has no DLC left to run */
        if ((event == RFC_EVENT_UIH || event == RFC_EVENT_DATA) && p_data) GKI_freebuf(p_data);
        return;
    }
    switch (p_port->rfc.state) {
        case RFC_STATE_CLOSED:
            sm_closed(p_port, event, p_data);
            break;
        case RFC_STATE_SABME_WAIT_UA:
            sm_sabme_wait_ua(p_port, event, p_data);
            break;
        case RFC_STATE_ORIG_WAIT_SEC_CHECK:
            sm_orig_wait_sec_check(p_port, event, p_data);
            break;
        case RFC_STATE_TERM_WAIT_SEC_CHECK:
            sm_term_wait_sec_check(p_port, event, p_data);
            break;
        case RFC_STATE_OPENED:
            sm_opened(p_port, event, p_data);
            break;
        case RFC_STATE_DISC_WAIT_UA:
            sm_disc_wait_ua(p_port, event, p_data);
            break;
        default:
            break;
    }
}

// The result can come long after sec_check asked for it. The port may have been released or have
// moved on meanwhile, so the result counts only if the port is in use and still in one of the two
// waiting states.
void rfc_sec_check_complete(BD_ADDR, void* p_ref_data, UINT8 res) {
    tPORT* p_port = (tPORT*)p_ref_data;
    if (!p_port || !p_port->in_use) return;
    if (p_port->rfc.state != RFC_STATE_ORIG_WAIT_SEC_CHECK &&
        p_port->rfc.state != RFC_STATE_TERM_WAIT_SEC_CHECK)
        return;
    rfc_port_sm_execute(p_port, RFC_EVENT_SEC_COMPLETE, &res);
}

void rfc_port_timer_start(tPORT* p_port, UINT16 timeout) {
    RFCOMM_TRACE_EVENT("rfc_port_timer_start - timeout:%d", timeout);
    p_port->rfc.tle.param = (uintptr_t)p_port;
    btu_start_timer(&p_port->rfc.tle, BTU_TTYPE_RFCOMM_PORT, timeout);
}

void rfc_port_timer_stop(tPORT* p_port) {
    RFCOMM_TRACE_EVENT("rfc_port_timer_stop");
    btu_stop_timer(&p_port->rfc.tle);
}

// The common end of a DLC, in a fixed order: the table entry goes first, so that
// rfc_check_mcb_active no longer finds this DLC, and the port layer is told last. The entry is
// cleared only if it still names this port, as another may hold the DLCI by now.
void rfc_port_closed(tPORT* p_port) {
    tRFC_MCB* m = p_port->rfc.p_mcb;
    rfc_port_timer_stop(p_port);
    p_port->rfc.state = RFC_STATE_CLOSED;
    if (m) {
        if (p_port->dlci < RFCOMM_MAX_DLCI_PORTS && m->port_inx[p_port->dlci] == p_port->inx)
            m->port_inx[p_port->dlci] = 0;
        rfc_check_mcb_active(m);
    }
    port_rfc_closed(p_port, PORT_CLOSED);
}

// Adds credits granted by the peer. A writer stopped at 0 that is given 2 has credit_tx 2, and
// PORT_FlowInd lets its queued data go.
void rfc_inc_credit(tPORT* p_port, UINT8 credit) {
    if (!p_port->rfc.p_mcb || p_port->rfc.p_mcb->flow != RFC_MCB_FLOW_CREDIT) return;
    p_port->credit_tx = (UINT16)(p_port->credit_tx + credit);
    RFCOMM_TRACE_EVENT("rfc_inc_credit:%d", p_port->credit_tx);
    if (p_port->tx.peer_fc) PORT_FlowInd(p_port->rfc.p_mcb, p_port->dlci, TRUE);
}

// Spends a credit after a frame has gone. Reaching 0 sets tx.peer_fc, which holds further data
// until rfc_inc_credit: with 3 credits three frames leave and a fourth stays queued. The count
// does not go below 0.
void rfc_dec_credit(tPORT* p_port) {
    if (!p_port->rfc.p_mcb || p_port->rfc.p_mcb->flow != RFC_MCB_FLOW_CREDIT) return;
    if (p_port->credit_tx > 0) p_port->credit_tx--;
    if (p_port->credit_tx == 0) p_port->tx.peer_fc = TRUE;
}

/* ---- requests of the port layer ---- */
void RFCOMM_DlcEstablishReq(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu) {
    tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
    if (!p_port) return;
    // Without a connected multiplexer no SABME can go out, so the request fails at once, with MTU
    // 0 and a nonzero result.
    if (p_mcb->state != RFC_MX_STATE_CONNECTED) {
        PORT_DlcEstablishCnf(p_mcb, dlci, 0, 1);
        return;
    }
    (void)mtu;
    rfc_port_sm_execute(p_port, RFC_EVENT_OPEN, NULL);
}

void RFCOMM_DlcEstablishRsp(tRFC_MCB* p_mcb, UINT8 dlci, UINT16, UINT16 result) {
    tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
    if (!p_port) return;
    // Accepting needs a multiplexer to carry the UA; without one the port layer is told of a
    // release. A refusal goes on to the state machine either way.
    if (p_mcb->state != RFC_MX_STATE_CONNECTED && result == 0) {
        PORT_DlcReleaseInd(p_mcb, dlci);
        return;
    }
    rfc_port_sm_execute(p_port, RFC_EVENT_ESTABLISH_RSP, &result);
}

void RFCOMM_DlcReleaseReq(tRFC_MCB* p_mcb, UINT8 dlci) {
    rfc_port_sm_execute(port_find_mcb_dlci_port(p_mcb, dlci), RFC_EVENT_CLOSE, NULL);
}

void RFCOMM_DataReq(tRFC_MCB* p_mcb, UINT8 dlci, BT_HDR* p_buf) {
    tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
    if (!p_port) {
        GKI_freebuf(p_buf);
        return;
    }
    rfc_port_sm_execute(p_port, RFC_EVENT_DATA, p_buf);
}

void RFCOMM_ParNegReq(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu) {
    tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
    if (!p_port) return;
    if (p_mcb->state != RFC_MX_STATE_CONNECTED) {
        p_port->error = PORT_PAR_NEG_FAILED;
        return;
    }
    UINT8 cl = 0, k = 0;
    // 0xF0 proposes credit flow control, also while the multiplexer has not settled on a mode.
    // Once it has settled on no credits, both fields go out as 0.
    if (p_mcb->flow == RFC_MCB_FLOW_UNDECIDED || p_mcb->flow == RFC_MCB_FLOW_CREDIT) {
        cl = 0xF0;
        // The PN grants 7 credits at most. A credit_rx_max of 9 sends 7 and records credit_rx 7;
        // the 2 left over ride on the first data frame in sm_opened.
        k = (UINT8)(p_port->credit_rx_max < 7 ? p_port->credit_rx_max : 7);
        p_port->credit_rx = k;
    }
    p_port->rfc.expected_rsp |= RFC_RSP_PN;
    rfc_send_pn(p_mcb, dlci, TRUE, mtu, cl, k);
    rfc_port_timer_start(p_port, RFC_T2_TIMEOUT);
}

void RFCOMM_ParNegRsp(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu, UINT8 cl, UINT8 k) {
    if (p_mcb->state != RFC_MX_STATE_CONNECTED) return;
    rfc_send_pn(p_mcb, dlci, FALSE, mtu, cl, k);
}

void RFCOMM_PortNegReq(tRFC_MCB* p_mcb, UINT8 dlci, tPORT_STATE* p_pars) {
    if (p_mcb->state != RFC_MX_STATE_CONNECTED) {
        PORT_PortNegCnf(p_mcb, dlci, NULL, 1);
        return;
    }
    tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
    if (!p_port) return;
    // NULL p_pars asks for the peer's settings and does not propose any. The two waits have
    // separate bits because rfc_process_rpn goes on differently after each.
    p_port->rfc.expected_rsp |= p_pars ? RFC_RSP_RPN : RFC_RSP_RPN_REPLY;
    rfc_send_rpn(p_mcb, dlci, TRUE, p_pars, RFCOMM_RPN_PM_MASK);
    rfc_port_timer_start(p_port, RFC_T2_TIMEOUT);
}

void RFCOMM_PortNegRsp(tRFC_MCB* p_mcb, UINT8 dlci, tPORT_STATE* p_pars, UINT16 param_mask) {
    if (p_mcb->state != RFC_MX_STATE_CONNECTED) return;
    rfc_send_rpn(p_mcb, dlci, FALSE, p_pars, param_mask);
}

void RFCOMM_ControlReq(tRFC_MCB* p_mcb, UINT8 dlci, tPORT_CTRL* p_pars) {
    tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
    if (!p_port) return;
    // Both layers must be open: state belongs to the port, rfc.state to the DLC. An earlier
    // request is dropped without a callback.
    if (p_port->state != PORT_STATE_OPENED || p_port->rfc.state != RFC_STATE_OPENED) return;
    p_port->port_ctrl |= PORT_CTRL_REQ_SENT;
    p_port->rfc.expected_rsp |= RFC_RSP_MSC;
    rfc_send_msc(p_mcb, dlci, TRUE, p_pars);
    rfc_port_timer_start(p_port, RFC_T2_TIMEOUT);
}

void RFCOMM_FlowReq(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN enable) {
    tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
    if (!p_port) return;
    if (p_port->state != PORT_STATE_OPENED || p_port->rfc.state != RFC_STATE_OPENED) return;
    // enable says that the peer may send, while fc set tells it to stop, hence the inversion.
    p_port->local_ctrl.fc = !enable;
    p_port->rfc.expected_rsp |= RFC_RSP_MSC;
    rfc_send_msc(p_mcb, dlci, TRUE, &p_port->local_ctrl);
    rfc_port_timer_start(p_port, RFC_T2_TIMEOUT);
}

void RFCOMM_LineStatusReq(tRFC_MCB* p_mcb, UINT8 dlci, UINT8 status) {
    tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
    if (!p_port) return;
    if (p_port->state != PORT_STATE_OPENED || p_port->rfc.state != RFC_STATE_OPENED) return;
    p_port->rfc.expected_rsp |= RFC_RSP_RLS;
    rfc_send_rls(p_mcb, dlci, TRUE, status);
    rfc_port_timer_start(p_port, RFC_T2_TIMEOUT);
}

/* ---- per-DLC control messages ---- */
void rfc_process_pn(tRFC_MCB* p_mcb, BOOLEAN is_command, tRFC_FRAME* p_frame) {
    UINT8 dlci = p_frame->u.pn.dlci;
    if (is_command) {
        if (p_mcb->state == RFC_MX_STATE_DISC_WAIT_UA) {
            RFCOMM_TRACE_WARNING("***** MX PN while disconnecting *****");
            rfc_send_dm(p_mcb, dlci, FALSE);
            return;
        }
        PORT_ParNegInd(p_mcb, dlci, p_frame->u.pn.mtu, p_frame->u.pn.conv_layer, p_frame->u.pn.k);
        return;
    }
    tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
    // Clearing the bit on the first response makes a duplicate end here, before it can stop the
    // timer of a later request.
    if (!p_port || !(p_port->rfc.expected_rsp & RFC_RSP_PN)) return;
    p_port->rfc.expected_rsp &= (UINT8)~RFC_RSP_PN;
    rfc_port_timer_stop(p_port);
    PORT_ParNegCnf(p_mcb, dlci, p_frame->u.pn.mtu, p_frame->u.pn.conv_layer, p_frame->u.pn.k);
}

void rfc_process_msc(tRFC_MCB* p_mcb, BOOLEAN is_command, tRFC_FRAME* p_frame) {
    UINT8 dlci = p_frame->u.msc.dlci;
    tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
    if (!p_port) return;
    UINT8 sig = p_frame->u.msc.signals;
    tPORT_CTRL pars;
    memset(&pars, 0, sizeof(pars));
    // 0x8D has 0x04, 0x08 and 0x80 set, which gives DTR/DSR, CTS/RTS and DCD without ring; its
    // 0x02 is clear, so the peer can receive.
    pars.modem_signal = (UINT8)(((sig & 0x04) ? PORT_DTRDSR_ON : 0) | ((sig & 0x08) ? PORT_CTSRTS_ON : 0) |
                                ((sig & 0x40) ? PORT_RING_ON : 0) | ((sig & 0x80) ? PORT_DCD_ON : 0));
    pars.fc = (sig & 0x02) ? TRUE : FALSE;
    pars.break_signal = p_frame->u.msc.break_present ? p_frame->u.msc.break_duration : 0;
    if (is_command) {
        // The echo goes first, ahead of anything the port layer sends in reaction, such as its own
        // MSC or queued data.
        rfc_send_msc(p_mcb, dlci, FALSE, &pars);
        // Under credit flow control the FC bit does not hold data. Otherwise the port hears of
        // changes only, in the opposite sense: FC set arrives as FALSE.
        if (p_mcb->flow != RFC_MCB_FLOW_CREDIT && pars.fc != p_port->tx.peer_fc)
            PORT_FlowInd(p_mcb, dlci, !pars.fc);
        PORT_ControlInd(p_mcb, dlci, &pars);
        return;
    }
    if (!(p_port->rfc.expected_rsp & RFC_RSP_MSC)) return;
    p_port->rfc.expected_rsp &= (UINT8)~RFC_RSP_MSC;
    rfc_port_timer_stop(p_port);
    PORT_ControlCnf(p_mcb, dlci, &pars);
}

void rfc_process_rls(tRFC_MCB* p_mcb, BOOLEAN is_command, tRFC_FRAME* p_frame) {
    UINT8 dlci = p_frame->u.rls.dlci;
    if (is_command) {
        PORT_LineStatusInd(p_mcb, dlci, p_frame->u.rls.line_status);
        rfc_send_rls(p_mcb, dlci, FALSE, p_frame->u.rls.line_status);
        return;
    }
    tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
    if (!p_port || !(p_port->rfc.expected_rsp & RFC_RSP_RLS)) return;
    p_port->rfc.expected_rsp &= (UINT8)~RFC_RSP_RLS;
    rfc_port_timer_stop(p_port);
}

void rfc_process_rpn(tRFC_MCB* p_mcb, BOOLEAN is_command, BOOLEAN is_request, tRFC_FRAME* p_frame) {
    UINT8 dlci = p_frame->u.rpn.dlci;
    tPORT* p_port = port_find_mcb_dlci_port(p_mcb, dlci);
    tPORT_STATE pars;
    // Starts from the stored settings and overlays the fields that the mask names, so a partial
    // message leaves the rest alone. A mask of 0x0C01 changes baud_rate and fc_type and nothing
    // else.
    if (p_port)
        pars = p_port->peer_port_pars;
    else
        memset(&pars, 0, sizeof(pars));
    // A query carries no settings, so it is answered from the stored ones and the port layer is
    // not told.
    if (is_command && is_request && p_port) {
        rfc_send_rpn(p_mcb, dlci, FALSE, &p_port->peer_port_pars, 0);
        return;
    }
    UINT16 mask = p_frame->u.rpn.param_mask;
    if (mask & 0x0001) pars.baud_rate = p_frame->u.rpn.baud_rate;
    if (mask & 0x0002) pars.byte_size = p_frame->u.rpn.byte_size;
    if (mask & 0x0004) pars.stop_bits = p_frame->u.rpn.stop_bits;
    if (mask & 0x0008) pars.parity = p_frame->u.rpn.parity;
    if (mask & 0x0010) pars.parity_type = p_frame->u.rpn.parity_type;
    if (mask & 0x0020) pars.xon_char = p_frame->u.rpn.xon_char;
    if (mask & 0x0040) pars.xoff_char = p_frame->u.rpn.xoff_char;
    if (mask & 0x3F00) pars.fc_type = p_frame->u.rpn.fc_type;
    if (is_command) {
        PORT_PortNegInd(p_mcb, dlci, &pars, mask);
        return;
    }
    if (!p_port || !(p_port->rfc.expected_rsp & (RFC_RSP_RPN | RFC_RSP_RPN_REPLY))) return;
    rfc_port_timer_stop(p_port);
    // The reply to a query. A peer that already uses RTR or RTC in both directions is confirmed as
    // it is; otherwise proposals begin.
    if (p_port->rfc.expected_rsp & RFC_RSP_RPN_REPLY) {
        p_port->rfc.expected_rsp &= (UINT8)~RFC_RSP_RPN_REPLY;
        p_port->peer_port_pars = pars;
        if (pars.fc_type == (PORT_FC_CTS_ON_INPUT | PORT_FC_CTS_ON_OUTPUT) ||
            pars.fc_type == (PORT_FC_DSR_ON_INPUT | PORT_FC_DSR_ON_OUTPUT)) {
            PORT_PortNegCnf(p_mcb, dlci, &pars, 0);
            return;
        }
        /* ask for hardware flow control, RTR first */
        pars.fc_type = PORT_FC_CTS_ON_INPUT | PORT_FC_CTS_ON_OUTPUT;
        p_port->peer_port_pars.fc_type = pars.fc_type;
        p_port->rfc.expected_rsp |= RFC_RSP_RPN;
        rfc_send_rpn(p_mcb, dlci, TRUE, &pars, 0x0C00);
        rfc_port_timer_start(p_port, RFC_T2_TIMEOUT);
        return;
    }
    p_port->rfc.expected_rsp &= (UINT8)~RFC_RSP_RPN;
    // The mask of a reply names what the peer accepted, and both bits of a pair are needed: 0x0400
    // alone does not accept RTR.
    if ((mask & 0x0C00) == 0x0C00 || (mask & 0x3000) == 0x3000) {
        PORT_PortNegCnf(p_mcb, dlci, &pars, 0);
        return;
    }
    // The stored fc_type remembers the pair proposed last, which bounds the exchange. A peer that
    // refuses everything gets 0x0C00, then 0x3000; at the second refusal the field holds the DSR
    // pair, this test fails and PORT_FC_OFF is confirmed.
    if (p_port->peer_port_pars.fc_type == (PORT_FC_CTS_ON_INPUT | PORT_FC_CTS_ON_OUTPUT)) {
        pars.fc_type = PORT_FC_DSR_ON_INPUT | PORT_FC_DSR_ON_OUTPUT;
        p_port->peer_port_pars.fc_type = pars.fc_type;
        p_port->rfc.expected_rsp |= RFC_RSP_RPN;
        rfc_send_rpn(p_mcb, dlci, TRUE, &pars, 0x3000);
        rfc_port_timer_start(p_port, RFC_T2_TIMEOUT);
        return;
    }
    /* neither RTR nor RTC: no hardware flow control */
    pars.fc_type = PORT_FC_OFF;
    p_port->peer_port_pars.fc_type = PORT_FC_OFF;
    PORT_PortNegCnf(p_mcb, dlci, &pars, 0);
}
