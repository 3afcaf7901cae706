/* The port API: virtual serial ports over RFCOMM for the profiles. */
#include <string.h>

#include "rfc_int.h"

// Gives the profiles their serial ports: opening, closing, reading, writing, flow control and
// signals. A handle is the index into rfc_cb.port plus one, so handle 1 is port[0] and 0 is
// invalid. The PORT_ calls start with port_check, which sets *pp only on PORT_SUCCESS and turns
// away ports that are unused or closed. Writes pass through port_write to the DLC or the tx queue;
// reads drain the rx queue and report the buffers taken to port_flow_control_peer. Queue changes
// stand between GKI_disable and GKI_enable.
static int port_check(UINT16 handle, tPORT** pp) {
    if (handle == 0 || handle > MAX_RFC_PORTS) return PORT_BAD_HANDLE;
    tPORT* p = &rfc_cb.port[handle - 1];
    if (!p->in_use || p->state == PORT_STATE_CLOSED) return PORT_NOT_OPENED;
    *pp = p;
    return PORT_SUCCESS;
}

// Passes on only the events chosen in ev_mask, and calls nothing if none are left. It is called
// after GKI_enable, so that the user's callback does not run inside the critical section.
static void tell(tPORT* p, UINT32 events) {
    events &= p->ev_mask;
    if (events && p->p_callback) p->p_callback(events, p->inx);
}

int RFCOMM_CreateConnection(UINT16 uuid, UINT8 scn, BOOLEAN is_server, UINT16 mtu, BD_ADDR bd_addr,
                            UINT16* p_handle, tPORT_CALLBACK* p_mgmt_cb) {
    RFCOMM_TRACE_API("RFCOMM_CreateConnection() called SCN: %d is_server:%d mtu:%d", scn, is_server, mtu);
    // Cleared first, so the early error returns leave the caller with the invalid handle 0.
    if (p_handle) *p_handle = 0;
    if (scn == 0 || scn > RFCOMM_MAX_SCN) {
        RFCOMM_TRACE_ERROR("RFCOMM_CreateConnection - invalid SCN");
        return PORT_INVALID_SCN;
    }
    // The channel number sits above a direction bit: SCN 3 gives DLCI 6, or 7 for a client whose
    // link to this peer was started by the other side.
    UINT8 dlci = (UINT8)(scn << 1);
    if (!is_server) {
        tRFC_MCB* m = port_find_mcb(bd_addr);
        if (m && !m->is_initiator) dlci++;
        tPORT* p = port_find_port(dlci, bd_addr);
        // Only another client port blocks the call; a server port found on the same DLCI does not.
        if (p && !p->is_server) {
            RFCOMM_TRACE_ERROR(
                "RFCOMM_CreateConnection - already opened state:%d, RFC state:%d, MCB state:%d", p->state,
                p->rfc.state, p->rfc.p_mcb ? p->rfc.p_mcb->state : 0);
            return PORT_ALREADY_OPENED;
        }
    }
    tPORT* p = port_allocate_port(dlci, bd_addr);
    if (!p) {
        RFCOMM_TRACE_WARNING("RFCOMM_CreateConnection - no resources");
        return PORT_NO_RESOURCES;
    }
    p->state = PORT_STATE_OPENING;
    p->uuid = uuid;
    p->scn = scn;
    p->is_server = is_server;
    p->p_mgmt_callback = p_mgmt_cb;
    // These two UUIDs start with the DUN signal set, the others with the SPP one.
    p->default_signal_state =
        (uuid == 0x1103 || uuid == 0x1111) ? PORT_DUN_DEFAULT_SIGNAL_STATE : PORT_SPP_DEFAULT_SIGNAL_STATE;
    p->local_ctrl.modem_signal = p->default_signal_state;
    // 0 asks for the largest MTU, and a value above the limit is cut to it.
    p->mtu = (mtu == 0 || mtu > RFCOMM_MAX_PORT_MTU) ? RFCOMM_MAX_PORT_MTU : mtu;
    if (is_server) {
        // Set for servers only. RFCOMM_RemoveServer takes keep_port_handle back before closing,
        // whereas RFCOMM_RemoveConnection leaves it set.
        p->keep_port_handle = TRUE;
        p->keep_mtu = p->mtu;
    }
    // Stored before port_open_continue runs, so that a callback from within the opening would find
    // the handle in place; a failed opening sets it back to 0. A server is done here, as it opens
    // nothing itself.
    if (p_handle) *p_handle = p->inx;
    if (is_server) return PORT_SUCCESS;
    UINT8 inx = p->inx;
    if (!port_open_continue(p)) {
        if (p_handle) *p_handle = 0;
        (void)inx;
        return PORT_NO_RESOURCES;
    }
    return PORT_SUCCESS;
}

/* The port closes; the management callback hears of it once the DLC is down. */
static void port_start_close(tPORT* p) {
    // From here on PORT_Read, PORT_Write, PORT_SetState and PORT_GetState answer PORT_LINE_ERR.
    // PORT_ClearError cannot remove this bit.
    p->line_status |= PORT_CONNECTION_LOST;
    UINT8 old = p->peer_ctrl.modem_signal;
    p->peer_ctrl.modem_signal &= (UINT8) ~(PORT_DTRDSR_ON | PORT_CTSRTS_ON | PORT_DCD_ON);
    // The peer's signals count as dropped with the connection; the old value is kept to work out
    // which of them changed. Both error events join the report if the mask allows them.
    UINT32 events = port_get_signal_changes(p, old, p->peer_ctrl.modem_signal);
    events |= (PORT_EV_CONNECT_ERR | PORT_EV_ERR) & p->ev_mask;
    if (events && p->p_callback) p->p_callback(events, p->inx);
    tRFC_MCB* m = p->rfc.p_mcb;
    // With a DLC still up the release is only requested: the port stays allocated, and the
    // management callback is not called from here.
    if (m && p->rfc.state != RFC_STATE_CLOSED) {
        RFCOMM_DlcReleaseReq(m, p->dlci);
        return;
    }
    // Called before port_release_port, while the callback pointer and inx are still the port's
    // own.
    if (p->p_mgmt_callback) p->p_mgmt_callback(PORT_CLOSED, p->inx);
    p->rfc.state = RFC_STATE_CLOSED;
    port_release_port(p);
}

// Does without port_check because a port that is not open counts as success here, so removing a
// port that is already closed does no harm to the caller's result.
int RFCOMM_RemoveConnection(UINT16 handle) {
    RFCOMM_TRACE_API("RFCOMM_RemoveConnection() handle:%d", handle);
    if (handle == 0 || handle > MAX_RFC_PORTS) {
        RFCOMM_TRACE_ERROR("RFCOMM_RemoveConnection() BAD handle:%d", handle);
        return PORT_BAD_HANDLE;
    }
    tPORT* p = &rfc_cb.port[handle - 1];
    if (!p->in_use || p->state == PORT_STATE_CLOSED) {
        RFCOMM_TRACE_EVENT("RFCOMM_RemoveConnection() Not opened:%d", handle);
        return PORT_SUCCESS;
    }
    p->state = PORT_STATE_CLOSING;
    port_start_close(p);
    return PORT_SUCCESS;
}

int RFCOMM_RemoveServer(UINT16 handle) {
    RFCOMM_TRACE_API("RFCOMM_RemoveServer() handle:%d", handle);
    if (handle == 0 || handle > MAX_RFC_PORTS) {
        RFCOMM_TRACE_ERROR("RFCOMM_RemoveServer() BAD handle:%d", handle);
        return PORT_BAD_HANDLE;
    }
    tPORT* p = &rfc_cb.port[handle - 1];
    // Cleared ahead of the state test, so the closing below is not reported to the user, and a
    // port that is not open loses its callback too.
    p->p_mgmt_callback = NULL;
    if (!p->in_use || p->state == PORT_STATE_CLOSED) {
        RFCOMM_TRACE_EVENT("RFCOMM_RemoveServer() Not opened:%d", handle);
        return PORT_SUCCESS;
    }
    // Has to precede port_start_close, which can release the port before it returns.
    p->keep_port_handle = FALSE;
    p->state = PORT_STATE_CLOSING;
    port_start_close(p);
    return PORT_SUCCESS;
}

// A null callback switches the events off, as tell and port_start_close test the pointer before
// calling.
int PORT_SetEventCallback(UINT16 handle, tPORT_CALLBACK* p_port_cb) {
    RFCOMM_TRACE_API("PORT_SetEventCallback() handle:%d", handle);
    tPORT* p;
    int rc = port_check(handle, &p);
    if (rc) return rc;
    p->p_callback = p_port_cb;
    return PORT_SUCCESS;
}

int PORT_SetDataCallback(UINT16 handle, tPORT_DATA_CALLBACK* p_cb) {
    RFCOMM_TRACE_API("PORT_SetDataCallback() handle:%d", handle);
    tPORT* p;
    int rc = port_check(handle, &p);
    if (rc) return rc;
    p->p_data_callback = p_cb;
    return PORT_SUCCESS;
}

// Replaces the whole mask rather than adding to it. Events raised while masked are dropped, not
// kept for later.
int PORT_SetEventMask(UINT16 handle, UINT32 mask) {
    RFCOMM_TRACE_API("PORT_SetEventMask() handle:%d mask:0x%x", handle, (unsigned)mask);
    tPORT* p;
    int rc = port_check(handle, &p);
    if (rc) return rc;
    p->ev_mask = mask;
    return PORT_SUCCESS;
}

// Success needs the multiplexer ready and this port's own DLC open. bd_addr and *p_lcid are
// written only then; p_lcid may be null.
int PORT_CheckConnection(UINT16 handle, BD_ADDR bd_addr, UINT16* p_lcid) {
    RFCOMM_TRACE_API("PORT_CheckConnection() handle:%d", handle);
    tPORT* p;
    int rc = port_check(handle, &p);
    if (rc) return rc;
    tRFC_MCB* m = p->rfc.p_mcb;
    if (!m || !m->peer_ready || p->rfc.state != RFC_STATE_OPENED) return PORT_LINE_ERR;
    memcpy(bd_addr, m->bd_addr, BD_ADDR_LEN);
    if (p_lcid) *p_lcid = m->lcid;
    return PORT_SUCCESS;
}

int PORT_SetState(UINT16 handle, tPORT_STATE* p_settings) {
    RFCOMM_TRACE_API("PORT_SetState() handle:%d", handle);
    tPORT* p;
    int rc = port_check(handle, &p);
    if (rc) return rc;
    if (p->line_status) return PORT_LINE_ERR;
    // Compared before the settings are overwritten. Only a new baud rate starts a negotiation with
    // the peer; other changes are just stored.
    BOOLEAN baud_changed = p->user_port_pars.baud_rate != p_settings->baud_rate;
    p->user_port_pars = *p_settings;
    if (baud_changed) port_start_par_neg(p);
    return PORT_SUCCESS;
}

// The count is in bytes, not buffers: PORT_Read and PORT_ReadData subtract data lengths from the
// same field.
int PORT_GetRxQueueCnt(UINT16 handle, UINT16* p_rx_queue_count) {
    RFCOMM_TRACE_API("PORT_GetRxQueueCnt() handle:%d", handle);
    tPORT* p;
    int rc = port_check(handle, &p);
    if (rc) return rc;
    *p_rx_queue_count = (UINT16)p->rx.queue_size;
    return PORT_SUCCESS;
}

int PORT_GetState(UINT16 handle, tPORT_STATE* p_settings) {
    RFCOMM_TRACE_API("PORT_GetState() handle:%d", handle);
    tPORT* p;
    int rc = port_check(handle, &p);
    if (rc) return rc;
    if (p->line_status) return PORT_LINE_ERR;
    *p_settings = p->user_port_pars;
    return PORT_SUCCESS;
}

// Works out the new signal set in s and tells the peer only if it differs from the old one or a
// break is asked for. Setting a signal that is already on therefore sends nothing. An unknown code
// returns before the port is changed.
int PORT_Control(UINT16 handle, UINT8 signal) {
    RFCOMM_TRACE_API("PORT_Control() handle:%d signal:0x%x", handle, signal);
    tPORT* p;
    int rc = port_check(handle, &p);
    if (rc) return rc;
    UINT8 old = p->local_ctrl.modem_signal;
    UINT8 s = old;
    BOOLEAN brk = FALSE;
    switch (signal) {
        case PORT_SET_DTRDSR:
            s |= PORT_DTRDSR_ON;
            break;
        case PORT_CLR_DTRDSR:
            s &= (UINT8)~PORT_DTRDSR_ON;
            break;
        case PORT_SET_CTSRTS:
            s |= PORT_CTSRTS_ON;
            break;
        case PORT_CLR_CTSRTS:
            s &= (UINT8)~PORT_CTSRTS_ON;
            break;
        case PORT_SET_RI:
            s |= PORT_RING_ON;
            break;
        case PORT_CLR_RI:
            s &= (UINT8)~PORT_RING_ON;
            break;
        case PORT_SET_DCD:
            s |= PORT_DCD_ON;
            break;
        case PORT_CLR_DCD:
            s &= (UINT8)~PORT_DCD_ON;
            break;
        case PORT_BREAK:
            brk = TRUE;
            break;
        default:
            return PORT_UNKNOWN_ERROR;
    }
    // Stored before port_start_control, which gets nothing but the port and so has to find signals
    // and break there. The break lasts for this one call and is cleared right after it.
    p->local_ctrl.modem_signal = s;
    if (brk) p->local_ctrl.break_signal = 1;
    if (brk || s != old) port_start_control(p);
    p->local_ctrl.break_signal = 0;
    RFCOMM_TRACE_EVENT("PORT_Control DTR_DSR : %d, RTS_CTS : %d, RI : %d, DCD : %d",
                       (s & PORT_DTRDSR_ON) ? 1 : 0, (s & PORT_CTSRTS_ON) ? 1 : 0, (s & PORT_RING_ON) ? 1 : 0,
                       (s & PORT_DCD_ON) ? 1 : 0);
    return PORT_SUCCESS;
}

// enable TRUE means that the user takes data again. user_fc has the opposite sense: TRUE holds the
// peer back.
int PORT_FlowControl(UINT16 handle, BOOLEAN enable) {
    RFCOMM_TRACE_API("PORT_FlowControl() handle:%d enable: %d", handle, enable);
    tPORT* p;
    int rc = port_check(handle, &p);
    if (rc) return rc;
    tRFC_MCB* m = p->rfc.p_mcb;
    if (!m) return PORT_NOT_OPENED;
    // Read before the overwrite, to tell a real restart from a repeated enable.
    BOOLEAN was_stopped = p->rx.user_fc;
    p->rx.user_fc = !enable;
    if (m->flow == RFC_MCB_FLOW_CREDIT) {
        // Called with 0 because no buffer has been consumed here. A stop sends nothing in credit
        // mode at this point; it is only noted in user_fc.
        if (enable) port_flow_control_peer(p, TRUE, 0);
    } else {
        // The peer may send only when neither reason to stop is left. If the user enables while
        // peer_fc is still TRUE, fc stays TRUE, and with local_ctrl.fc TRUE as well no request
        // goes out. RFCOMM_FlowReq takes the enabled sense, hence !fc.
        BOOLEAN fc = p->rx.user_fc || p->rx.peer_fc;
        if (fc != p->local_ctrl.fc) RFCOMM_FlowReq(m, p->dlci, !fc);
    }
    // Data that queued up during the stop is announced now. A pending RXFLAG event goes with it
    // once and is then forgotten.
    if (enable && was_stopped && p->rx.queue_size) {
        UINT32 ev = PORT_EV_RXCHAR;
        if (p->rx_flag_ev_pending) {
            p->rx_flag_ev_pending = FALSE;
            ev |= PORT_EV_RXFLAG;
        }
        tell(p, ev);
    }
    return PORT_SUCCESS;
}

int PORT_GetModemStatus(UINT16 handle, UINT8* p_signal) {
    RFCOMM_TRACE_API("PORT_GetModemStatus() handle:%d", handle);
    tPORT* p;
    int rc = port_check(handle, &p);
    if (rc) return rc;
    *p_signal = p->peer_ctrl.modem_signal;
    return PORT_SUCCESS;
}

int PORT_GetQueueStatus(UINT16 handle, tPORT_STATUS* p_status) {
    RFCOMM_TRACE_API("PORT_GetQueueStatus() handle:%d", handle);
    tPORT* p;
    int rc = port_check(handle, &p);
    if (rc) return rc;
    UINT8 s = p->peer_ctrl.modem_signal;
    // The hold flags are the inverse of the signals: a peer with only CTSRTS on gives
    // PORT_FLAG_DSR_HOLD and PORT_FLAG_RLSD_HOLD.
    p_status->flags = (UINT8)(((s & PORT_CTSRTS_ON) ? 0 : PORT_FLAG_CTS_HOLD) |
                              ((s & PORT_DTRDSR_ON) ? 0 : PORT_FLAG_DSR_HOLD) |
                              ((s & PORT_DCD_ON) ? 0 : PORT_FLAG_RLSD_HOLD));
    p_status->in_queue_size = (UINT16)p->rx.queue_size;
    p_status->out_queue_size = (UINT16)p->tx.queue_size;
    p_status->mtu_size = p->peer_mtu;
    return PORT_SUCCESS;
}

// Hands out all the errors noted so far, then clears them except PORT_CONNECTION_LOST, so a lost
// connection keeps being reported. The return value is that of PORT_GetQueueStatus, which also
// fills p_status.
int PORT_ClearError(UINT16 handle, UINT16* p_errors, tPORT_STATUS* p_status) {
    RFCOMM_TRACE_API("PORT_ClearError() handle:%d", handle);
    tPORT* p;
    int rc = port_check(handle, &p);
    if (rc) return rc;
    *p_errors = p->line_status;
    p->line_status &= PORT_CONNECTION_LOST;
    return PORT_GetQueueStatus(handle, p_status);
}

int PORT_SendError(UINT16 handle, UINT8 errors) {
    RFCOMM_TRACE_API("PORT_SendError() handle:%d errors:0x%x", handle, errors);
    tPORT* p;
    int rc = port_check(handle, &p);
    if (rc) return rc;
    if (!p->rfc.p_mcb) return PORT_NOT_OPENED;
    RFCOMM_LineStatusReq(p->rfc.p_mcb, p->dlci, errors);
    return PORT_SUCCESS;
}

int PORT_Purge(UINT16 handle, UINT8 purge_flags) {
    RFCOMM_TRACE_API("PORT_Purge() handle:%d flags:0x%x", handle, purge_flags);
    tPORT* p;
    int rc = port_check(handle, &p);
    if (rc) return rc;
    if (purge_flags & PORT_PURGE_RXCLEAR) {
        GKI_disable();
        // Taken before the loop empties the queue, since the flow control needs to know how many
        // buffers were given up.
        UINT16 count = p->rx.queue.count;
        void* b;
        while ((b = GKI_dequeue(&p->rx.queue)) != NULL) GKI_freebuf(b);
        p->rx.queue_size = 0;
        GKI_enable();
        if (count) port_flow_control_peer(p, TRUE, count);
    }
    if (purge_flags & PORT_PURGE_TXCLEAR) {
        GKI_disable();
        void* b;
        while ((b = GKI_dequeue(&p->tx.queue)) != NULL) GKI_freebuf(b);
        p->tx.queue_size = 0;
        GKI_enable();
        // port_flow_control_user runs after the queue is emptied, so it judges the new level, and
        // its events go out together with PORT_EV_TXEMPTY.
        tell(p, PORT_EV_TXEMPTY | port_flow_control_user(p));
    }
    return PORT_SUCCESS;
}

// Hands over the oldest whole buffer, which the caller then owns. An empty queue is no error: the
// result is PORT_SUCCESS with *pp_buf NULL, so callers have to test the pointer.
int PORT_Read(UINT16 handle, BT_HDR** pp_buf) {
    RFCOMM_TRACE_API("PORT_Read() handle:%d", handle);
    tPORT* p;
    int rc = port_check(handle, &p);
    if (rc) return rc;
    *pp_buf = NULL;
    if (p->line_status) return PORT_LINE_ERR;
    GKI_disable();
    BT_HDR* b = (BT_HDR*)GKI_dequeue(&p->rx.queue);
    if (b) p->rx.queue_size -= b->len;
    GKI_enable();
    if (b) {
        *pp_buf = b;
        port_flow_control_peer(p, TRUE, 1);
    }
    return PORT_SUCCESS;
}

// Copies across buffer borders until max_len is reached or the queue is empty. With buffers of 6
// and 8 bytes and max_len 10, it takes 6 and frees the first, then takes 4 and leaves the second
// with 4 bytes at a later offset. Unlike PORT_Read it does not test line_status, so data still
// queued can be read after the connection is lost.
int PORT_ReadData(UINT16 handle, char* p_data, UINT16 max_len, UINT16* p_len) {
    RFCOMM_TRACE_API("PORT_ReadData() handle:%d max_len:%d", handle, max_len);
    tPORT* p;
    int rc = port_check(handle, &p);
    if (rc) return rc;
    *p_len = 0;
    UINT16 count = 0;
    GKI_disable();
    while (*p_len < max_len) {
        BT_HDR* b = (BT_HDR*)GKI_getfirst(&p->rx.queue);
        if (!b) break;
        UINT16 n = (UINT16)(max_len - *p_len);
        if (n > b->len) n = b->len;
        memcpy(p_data + *p_len, (UINT8*)(b + 1) + b->offset, n);
        *p_len = (UINT16)(*p_len + n);
        p->rx.queue_size -= n;
        b->offset = (UINT16)(b->offset + n);
        b->len = (UINT16)(b->len - n);
        // Only emptied buffers are freed and counted; a partly read one is reported to the peer's
        // flow control by the call that finishes it.
        if (b->len == 0) {
            GKI_freebuf(GKI_dequeue(&p->rx.queue));
            count++;
        }
    }
    GKI_enable();
    RFCOMM_TRACE_EVENT("PORT_ReadData queue:%u returned:%d", (unsigned)p->rx.queue_size, *p_len);
    if (count) port_flow_control_peer(p, TRUE, count);
    return PORT_SUCCESS;
}

/* One buffer toward the peer: sent now, queued, or dropped. */
static int port_write(tPORT* p, BT_HDR* p_buf) {
    // A server without an open DLC has no peer to keep data for. A client's data goes on to the
    // queue below and waits for the connection. In every case p_buf is used up here, so callers
    // must not touch it afterwards.
    if (p->is_server && p->rfc.state != RFC_STATE_OPENED) {
        GKI_freebuf(p_buf);
        return PORT_NOT_CONNECTED;
    }
    tRFC_MCB* m = p->rfc.p_mcb;
    // Ready means that the peer has not stopped us, the DLC is open, and both bits of the control
    // exchange are set: the request sent and the peer's indication received.
    BOOLEAN ready = !p->tx.peer_fc && m && m->peer_ready && p->rfc.state == RFC_STATE_OPENED &&
                    (p->port_ctrl & (PORT_CTRL_REQ_SENT | PORT_CTRL_IND_RECEIVED)) ==
                        (PORT_CTRL_REQ_SENT | PORT_CTRL_IND_RECEIVED);
    // The direct way is open only with an empty queue; otherwise this buffer would overtake older
    // data.
    if (ready && p->tx.queue_size == 0) {
        RFCOMM_TRACE_EVENT("PORT_Write : Data is being sent");
        RFCOMM_DataReq(m, p->dlci, p_buf);
        return PORT_SUCCESS;
    }
    // The marks are tested before the new buffer is added and with >, so a queue exactly at a mark
    // still takes one more.
    if (p->tx.queue_size > PORT_TX_CRITICAL_WM || p->tx.queue.count > PORT_TX_BUF_CRITICAL_WM) {
        RFCOMM_TRACE_WARNING("PORT_Write: Queue size: %u", (unsigned)p->tx.queue_size);
        GKI_freebuf(p_buf);
        tell(p, PORT_EV_ERR);
        return PORT_TX_FULL;
    }
    RFCOMM_TRACE_EVENT("PORT_Write : Data is enqued. flow disabled %d peer_ready %d state %d ctrl_state %x",
                       p->tx.peer_fc, m ? m->peer_ready : 0, p->rfc.state, p->port_ctrl);
    GKI_disable();
    GKI_enqueue(&p->tx.queue, p_buf);
    p->tx.queue_size += p_buf->len;
    GKI_enable();
    /* queued behind earlier data while nothing holds it back: keep the order */
    if (ready) port_rfc_send_tx_data(p);
    return PORT_CMD_PENDING;
}

// Owns p_buf from the start and frees it on its error paths. PORT_SUCCESS does not say that the
// data was sent: the result of port_write only selects the events, and a full queue is told to the
// user by PORT_EV_ERR.
int PORT_Write(UINT16 handle, BT_HDR* p_buf) {
    RFCOMM_TRACE_API("PORT_Write() handle:%d", handle);
    tPORT* p;
    int rc = port_check(handle, &p);
    if (rc) {
        GKI_freebuf(p_buf);
        return rc;
    }
    if (p->line_status) {
        RFCOMM_TRACE_WARNING("PORT_Write: Data dropped line_status:0x%x", p->line_status);
        GKI_freebuf(p_buf);
        return PORT_LINE_ERR;
    }
    rc = port_write(p, p_buf);
    UINT32 ev = port_flow_control_user(p);
    // port_write returns PORT_SUCCESS only after sending directly past an empty queue, so both
    // events hold.
    if (rc == PORT_SUCCESS) ev |= PORT_EV_TXCHAR | PORT_EV_TXEMPTY;
    tell(p, ev);
    return PORT_SUCCESS;
}

// Copies from p_data, which stays the caller's. *p_len tells how much was taken and can be below
// max_len with PORT_SUCCESS, so the caller has to offer the rest again.
int PORT_WriteData(UINT16 handle, char* p_data, UINT16 max_len, UINT16* p_len) {
    RFCOMM_TRACE_API("PORT_WriteData() handle:%d max_len:%d", handle, max_len);
    tPORT* p;
    int rc = port_check(handle, &p);
    if (rc) return rc;
    *p_len = 0;
    if (max_len == 0 || p->peer_mtu == 0) {
        RFCOMM_TRACE_ERROR("PORT_WriteData() peer_mtu:%d", p->peer_mtu);
        return PORT_UNKNOWN_ERROR;
    }
    UINT16 cap = p->peer_mtu < RFCOMM_MAX_TX_BUF_DATA ? p->peer_mtu : RFCOMM_MAX_TX_BUF_DATA;
    GKI_disable();
    BT_HDR* last = (BT_HDR*)p->tx.queue.last;
    // Small writes are added to the last queued buffer, if all of the data fits; nothing is split
    // here. With cap 100 and 60 bytes queued, 30 more are added, but 50 go to a new buffer. The
    // buffer's real size is checked too, with one byte to spare. The section stays disabled
    // through the copy so that the buffer cannot be dequeued meanwhile.
    if (last && last->len + max_len <= cap &&
        GKI_get_buf_size(last) >= sizeof(BT_HDR) + last->offset + last->len + max_len + 1) {
        memcpy((UINT8*)(last + 1) + last->offset + last->len, p_data, max_len);
        last->len = (UINT16)(last->len + max_len);
        p->tx.queue_size += max_len;
        GKI_enable();
        *p_len = max_len;
        return PORT_SUCCESS;
    }
    GKI_enable();
    UINT32 ev = 0;
    UINT16 left = max_len;
    /* buffers go in while the queue holds at most the marks: one that is not taken whole
     * leaves it past a mark, where the user is told to stop writing (port_flow_control_user);
     * stopping at the marks would give a writer nothing, without a word, for as long as the
     * queue cannot move */
    while (left > 0 && p->tx.queue_size <= PORT_TX_HIGH_WM && p->tx.queue.count <= PORT_TX_BUF_HIGH_WM) {
        BT_HDR* b = (BT_HDR*)GKI_getpoolbuf(RFCOMM_DATA_POOL_ID);
        // An empty pool ends the loop early; what was taken so far still counts in *p_len.
        if (!b) break;
        UINT16 n = left < cap ? left : cap;
        b->offset = RFCOMM_DATA_OFFSET;
        b->len = n;
        b->layer_specific = 0;
        b->event = 0;
        // max_len - left is the amount already taken. For 250 bytes and cap 100 the pieces are
        // 100, 100 and 50, from offsets 0, 100 and 200.
        memcpy((UINT8*)(b + 1) + b->offset, p_data + (max_len - left), n);
        rc = port_write(p, b);
        // port_write has already freed the refused buffer. Leaving before left is reduced keeps
        // its bytes out of *p_len.
        if (rc != PORT_SUCCESS && rc != PORT_CMD_PENDING) break;
        if (rc == PORT_SUCCESS) ev |= PORT_EV_TXCHAR;
        left = (UINT16)(left - n);
    }
    *p_len = (UINT16)(max_len - left);
    // Empty counts as an event only if this call put something in.
    if (*p_len && p->tx.queue_size == 0) ev |= PORT_EV_TXEMPTY;
    ev |= port_flow_control_user(p);
    tell(p, ev);
    return PORT_SUCCESS;
}

// Sends len bytes as a test command on the multiplexer rather than as port data. len may not
// exceed the port's MTU, or the default while that is 0.
int PORT_Test(UINT16 handle, UINT8* p_data, UINT16 len) {
    RFCOMM_TRACE_API("PORT_Test() handle:%d len:%d", handle, len);
    tPORT* p;
    int rc = port_check(handle, &p);
    if (rc) return rc;
    if (len > (p->mtu ? p->mtu : RFCOMM_DEFAULT_MTU)) return PORT_UNKNOWN_ERROR;
    if (!p->rfc.p_mcb) return PORT_NOT_OPENED;
    // Leaves RFCOMM_MX_MSG_OFFSET + 2 bytes free ahead of the data and one byte behind it.
    BT_HDR* b = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + RFCOMM_MX_MSG_OFFSET + 2 + len + 1));
    if (!b) return PORT_NO_MEM;
    b->offset = RFCOMM_MX_MSG_OFFSET + 2;
    b->len = len;
    b->layer_specific = 0;
    memcpy((UINT8*)(b + 1) + b->offset, p_data, len);
    rfc_send_test(p->rfc.p_mcb, TRUE, b);
    return PORT_SUCCESS;
}
