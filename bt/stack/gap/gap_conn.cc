/* GAP connection channels: eight blocks over the AMP manager's channel interface. */
#include <string.h>

#include "btm_api.h"
#include "btm_int.h"
#include "gap_int.h"

/* the smallest MTU L2CAP lets a peer announce; a smaller figure is taken as this one */
#define GAP_MIN_PEER_MTU 48

// Runs L2CAP channels through the AMP manager, each in a block of gap_cb.conn_pool whose index is
// the user's handle. GAP_ConnOpen registers the PSM and its security, then listens or connects;
// the AMP callbacks find the block by channel ID and take it through configuration. Once the
// security and configuration flags are in, gap_checks_con_flags declares it connected, and only
// then are writes and received data accepted. An open block ends through GAP_ConnClose or
// gap_report_closed, and its release empties both queues.
static const BD_ADDR gap_bd_any = {0, 0, 0, 0, 0, 0};

static void gap_connect_ind(BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16 psm, UINT8 l2cap_id);
static void gap_connect_cfm(UINT16 l2cap_cid, UINT16 result);
static void gap_config_ind(UINT16 l2cap_cid, l2c_cfg_info* p_cfg);
static void gap_config_cfm(UINT16 l2cap_cid, l2c_cfg_info* p_cfg);
static void gap_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed);
static void gap_data_ind(UINT16 l2cap_cid, BT_HDR* p_msg);
static void gap_congestion_ind(UINT16 lcid, BOOLEAN is_congested);

static tSDP_UUID gap_uuid(void) {
    tSDP_UUID u;
    memset(&u, 0, sizeof(u));
    u.len = 2;
    u.uu.uuid16 = GAP_AMP_UUID;
    return u;
}

void gap_conn_init(void) {
    // The connect indication stays NULL here, because GAP_ConnOpen sets it on each call according
    // to the role.
    memset(&gap_cb.reg_info, 0, sizeof(gap_cb.reg_info));
    gap_cb.reg_info.pAMP_ConnectCfm_Cb = gap_connect_cfm;
    gap_cb.reg_info.pAMP_ConfigInd_Cb = gap_config_ind;
    gap_cb.reg_info.pAMP_ConfigCfm_Cb = gap_config_cfm;
    gap_cb.reg_info.pAMP_DisconnectInd_Cb = gap_disconnect_ind;
    gap_cb.reg_info.pAMP_DataInd_Cb = gap_data_ind;
    gap_cb.reg_info.pAMP_CongestionStatus_Cb = gap_congestion_ind;
}

// Idle blocks are refused, so a handle stops working as soon as its block is released. A handle is
// only an index: after the block is taken again, the old number refers to the new channel.
static tGAP_CCB* gap_find_ccb_by_handle(UINT16 handle) {
    if (handle < GAP_MAX_CONNECTIONS && gap_cb.conn_pool[handle].con_state != GAP_CCB_STATE_IDLE)
        return &gap_cb.conn_pool[handle];
    return NULL;
}

static tGAP_CCB* gap_find_ccb_by_cid(UINT16 cid) {
    for (UINT16 i = 0; i < GAP_MAX_CONNECTIONS; i++) {
        tGAP_CCB* p = &gap_cb.conn_pool[i];
        if (p->con_state != GAP_CCB_STATE_IDLE && p->connection_id == cid) return p;
    }
    return NULL;
}

// Clears the first idle block and gives it empty queues, its own index as handle and the default
// peer MTU. The state is not changed, so the caller must move it away from idle, or the next
// allocation returns the same block.
static tGAP_CCB* gap_allocate_ccb(void) {
    for (UINT16 i = 0; i < GAP_MAX_CONNECTIONS; i++) {
        tGAP_CCB* p = &gap_cb.conn_pool[i];
        if (p->con_state == GAP_CCB_STATE_IDLE) {
            memset(p, 0, sizeof(*p));
            GKI_init_q(&p->tx_queue);
            GKI_init_q(&p->rx_queue);
            p->gap_handle = i;
            p->rem_mtu_size = GAP_DEFAULT_REM_MTU;
            return p;
        }
    }
    return NULL;
}

static void gap_free_queues(tGAP_CCB* p) {
    void* b;
    p->rx_queue_size = 0;
    while ((b = GKI_dequeue(&p->rx_queue)) != NULL) GKI_freebuf(b);
    while ((b = GKI_dequeue(&p->tx_queue)) != NULL) GKI_freebuf(b);
}

/* back to idle; the PSM and its security record go with the last block that uses them */
static void gap_release_ccb(tGAP_CCB* p_ccb) {
    gap_free_queues(p_ccb);
    p_ccb->con_state = GAP_CCB_STATE_IDLE;
    // The block must already be idle at this point, or the scan would find it and the PSM would
    // never be deregistered. With two blocks on one PSM, the first release returns inside the loop
    // and the second one clears the registration.
    for (UINT16 i = 0; i < GAP_MAX_CONNECTIONS; i++) {
        tGAP_CCB* p = &gap_cb.conn_pool[i];
        if (p->con_state != GAP_CCB_STATE_IDLE && p->psm == p_ccb->psm) return;
    }
    BTM_SecClrService(p_ccb->service_id);
    AMP_Deregister(p_ccb->psm);
}

/* a block that never registered anything only returns to idle */
static void gap_drop_ccb(tGAP_CCB* p_ccb) {
    gap_free_queues(p_ccb);
    p_ccb->con_state = GAP_CCB_STATE_IDLE;
}

// Returns a handle, or GAP_INVALID_HANDLE after giving the block back. A server's handle is
// listening when the call returns. A client's handle only means that the connect request went out;
// GAP_EVT_CONN_OPENED tells when data can be written. A NULL p_cfg leaves the configuration all
// zero.
UINT16 GAP_ConnOpen(const char* p_serv_name, UINT8 service_id, BOOLEAN is_server, const BD_ADDR p_rem_bda,
                    UINT16 psm, const l2c_cfg_info* p_cfg, UINT16 security, UINT8 chan_mode_mask,
                    tGAP_CONN_CBACK* p_cb) {
    GAP_TRACE_EVENT("GAP_CONN - Open Request");
    tGAP_CCB* p_ccb = gap_allocate_ccb();
    if (p_ccb == NULL) return GAP_INVALID_HANDLE;
    /* the block counts as taken from here on, so that a nested open cannot take it */
    p_ccb->con_state = GAP_CCB_STATE_LISTENING;

    // A server may pass NULL or the all-zero address to accept any peer, since either leaves
    // rem_addr_specified unset. A client must name a real address.
    if (p_rem_bda != NULL) {
        memcpy(p_ccb->rem_dev_address, p_rem_bda, BD_ADDR_LEN);
        if (memcmp(p_rem_bda, gap_bd_any, BD_ADDR_LEN) != 0) p_ccb->rem_addr_specified = TRUE;
    } else if (!is_server) {
        gap_drop_ccb(p_ccb);
        return GAP_INVALID_HANDLE;
    }
    if (!is_server && !p_ccb->rem_addr_specified) {
        gap_drop_ccb(p_ccb);
        GAP_TRACE_ERROR("GAP ERROR: Client must specify a remote BD ADDR to connect to!");
        return GAP_INVALID_HANDLE;
    }

    if (p_cfg != NULL) p_ccb->cfg = *p_cfg;
    p_ccb->p_callback = p_cb;

    gap_cb.reg_info.pAMP_ConnectInd_Cb = is_server ? gap_connect_ind : NULL;
    // The PSM that AMP_Register returns is kept and used from here on instead of the argument,
    // with 0 meaning failure. Nothing is registered in that case, so the block is dropped without
    // AMP_Deregister.
    p_ccb->psm = AMP_Register(psm, &gap_cb.reg_info, GAP_AMP_CRITERIA);
    if (p_ccb->psm == 0) {
        GAP_TRACE_ERROR("GAP_ConnOpen: Failure registering PSM 0x%04x", psm);
        gap_drop_ccb(p_ccb);
        return GAP_INVALID_HANDLE;
    }

    p_ccb->service_id = service_id;
    if (!BTM_SetSecurityLevel((BOOLEAN)!is_server, p_serv_name, service_id, security, p_ccb->psm, 0, 0)) {
        GAP_TRACE_ERROR("GAP_CONN - Security Error");
        // The PSM is registered by now, so this path needs the full release and not gap_drop_ccb.
        gap_release_ccb(p_ccb);
        return GAP_INVALID_HANDLE;
    }

    if (p_ccb->cfg.fcr_present) {
        p_ccb->ertm_info.preferred_mode = p_ccb->cfg.fcr.mode;
        p_ccb->ertm_info.user_rx_pool_id = GAP_DATA_POOL_ID;
        p_ccb->ertm_info.user_tx_pool_id = GAP_DATA_POOL_ID;
        p_ccb->ertm_info.fcr_rx_pool_id = L2CAP_DEFAULT_POOL;
        p_ccb->ertm_info.fcr_tx_pool_id = L2CAP_DEFAULT_POOL;
    }
    p_ccb->ertm_info.allowed_modes = chan_mode_mask ? chan_mode_mask : 1;

    if (is_server) {
        // No security request is made for a server in gap_connect_ind, so the flag is set in
        // advance; without it the block could never count as connected.
        p_ccb->con_flags |= GAP_CCB_FLAGS_SEC_DONE;
        p_ccb->con_state = GAP_CCB_STATE_LISTENING;
        return p_ccb->gap_handle;
    }

    p_ccb->con_state = GAP_CCB_STATE_CONN_SETUP;
    p_ccb->con_flags = GAP_CCB_FLAGS_IS_ORIG;
    /* no outgoing authentication, encryption or authorisation asked: nothing to check */
    if ((security & 0x38) == 0) p_ccb->con_flags |= GAP_CCB_FLAGS_SEC_DONE;
    tSDP_UUID uuid = gap_uuid();
    UINT16 cid = AMP_ConnectReq(p_ccb->psm, p_ccb->rem_dev_address, &p_ccb->ertm_info, &uuid);
    if (cid != 0) {
        p_ccb->connection_id = cid;
        return p_ccb->gap_handle;
    }
    gap_release_ccb(p_ccb);
    return GAP_INVALID_HANDLE;
}

// A listening block has no channel yet, so nothing is disconnected for it. Data still waiting in
// either queue is freed, and the user gets no GAP_EVT_CONN_CLOSED for a close of its own.
UINT16 GAP_ConnClose(UINT16 gap_handle) {
    GAP_TRACE_EVENT("GAP_CONN - close  handle: 0x%x", gap_handle);
    tGAP_CCB* p_ccb = gap_find_ccb_by_handle(gap_handle);
    if (p_ccb == NULL) return GAP_ERR_BAD_HANDLE;
    if (p_ccb->con_state != GAP_CCB_STATE_LISTENING) AMP_DisconnectReq(p_ccb->connection_id);
    gap_release_ccb(p_ccb);
    return GAP_SUCCESS;
}

// Reads the receive queue as a stream and ignores buffer borders. With buffers of 100 and 50 bytes
// and max_len 120, it copies and frees the first, takes 20 bytes from the second, moves that one's
// offset on by 20 and leaves 30 bytes for the next read. A NULL p_data discards the bytes instead
// of copying them.
UINT16 GAP_ConnReadData(UINT16 gap_handle, UINT8* p_data, UINT16 max_len, UINT16* p_len) {
    UINT16 copied = 0;
    if (p_len) *p_len = 0;
    tGAP_CCB* p_ccb = gap_find_ccb_by_handle(gap_handle);
    if (p_ccb == NULL) return GAP_ERR_BAD_HANDLE;
    if (GKI_queue_is_empty(&p_ccb->rx_queue)) return GAP_NO_DATA_AVAIL;

    // Reads may come from another task, so the queue and rx_queue_size must change together here,
    // as they do in gap_data_ind.
    GKI_disable();
    while (max_len > 0) {
        BT_HDR* p_buf = (BT_HDR*)GKI_getfirst(&p_ccb->rx_queue);
        if (p_buf == NULL) break;
        UINT16 n = p_buf->len < max_len ? p_buf->len : max_len;
        if (p_data != NULL) {
            memcpy(p_data, (UINT8*)(p_buf + 1) + p_buf->offset, n);
            p_data += n;
        }
        max_len = (UINT16)(max_len - n);
        copied = (UINT16)(copied + n);
        if (n < p_buf->len) {
            p_buf->offset = (UINT16)(p_buf->offset + n);
            p_buf->len = (UINT16)(p_buf->len - n);
            break;
        }
        GKI_freebuf(GKI_dequeue(&p_ccb->rx_queue));
    }
    p_ccb->rx_queue_size -= copied;
    GKI_enable();
    if (p_len) *p_len = copied;
    GAP_TRACE_EVENT("GAP_ConnReadData - rx_queue_size left=%u, *p_len=%d", (unsigned)p_ccb->rx_queue_size,
                    copied);
    return GAP_SUCCESS;
}

UINT16 GAP_GetRxQueueCnt(UINT16 handle, UINT32* p_rx_queue_count) {
    // A bad handle or a channel that is not connected gives GAP_INVALID_HANDLE, not one of the GAP
    // error codes, and a count of 0.
    UINT16 rc = GAP_INVALID_HANDLE;
    UINT32 n = 0;
    tGAP_CCB* p_ccb = gap_find_ccb_by_handle(handle);
    if (p_ccb != NULL && p_ccb->con_state == GAP_CCB_STATE_CONNECTED) {
        n = p_ccb->rx_queue_size;
        rc = GAP_SUCCESS;
    }
    if (p_rx_queue_count) *p_rx_queue_count = n;
    GAP_TRACE_EVENT("GAP_GetRxQueueCnt - rc = 0x%04x, rx_queue_count=%u", rc, (unsigned)n);
    return rc;
}

// Hands over one whole buffer, which the caller must then free. If GAP_ConnReadData has already
// taken part of it, offset and len describe the rest. A NULL pp_buf discards the buffer.
UINT16 GAP_ConnBTRead(UINT16 gap_handle, BT_HDR** pp_buf) {
    if (pp_buf) *pp_buf = NULL;
    tGAP_CCB* p_ccb = gap_find_ccb_by_handle(gap_handle);
    if (p_ccb == NULL) return GAP_ERR_BAD_HANDLE;
    GKI_disable();
    BT_HDR* p_buf = (BT_HDR*)GKI_dequeue(&p_ccb->rx_queue);
    if (p_buf != NULL) p_ccb->rx_queue_size -= p_buf->len;
    GKI_enable();
    if (p_buf == NULL) return GAP_NO_DATA_AVAIL;
    if (pp_buf)
        *pp_buf = p_buf;
    else
        GKI_freebuf(p_buf);
    return GAP_SUCCESS;
}

/* hands the transmit queue to the channel until it congests; FALSE when it refused one */
static BOOLEAN gap_send_queue(tGAP_CCB* p_ccb) {
    BT_HDR* p_buf;
    while (!p_ccb->is_congested && (p_buf = (BT_HDR*)GKI_dequeue(&p_ccb->tx_queue)) != NULL) {
        // L2CAP reports congestion for a buffer it has accepted, so that buffer is not put back;
        // sending it again would duplicate data. The loop stops there, and the remaining buffers
        // wait until gap_congestion_ind reports the channel free.
        UINT8 rc = AMP_DataWrite(p_ccb->connection_id, p_buf);
        if (rc == L2CAP_DW_CONGESTED) {
            p_ccb->is_congested = TRUE;
            break;
        }
        if (rc != L2CAP_DW_SUCCESS) return FALSE;
    }
    return TRUE;
}

// The buffer belongs to GAP from the call on, so the caller must not touch or free it, whatever
// the return code. It goes to the end of the queue even when nothing is congested, which keeps the
// order. GAP_SUCCESS may mean that it is still waiting there.
UINT16 GAP_ConnBTWrite(UINT16 gap_handle, BT_HDR* p_buf) {
    tGAP_CCB* p_ccb = gap_find_ccb_by_handle(gap_handle);
    if (p_ccb == NULL) {
        GKI_freebuf(p_buf);
        return GAP_ERR_BAD_HANDLE;
    }
    if (p_ccb->con_state != GAP_CCB_STATE_CONNECTED) {
        GKI_freebuf(p_buf);
        return GAP_ERR_BAD_STATE;
    }
    if (p_buf->offset < GAP_DATA_BUF_OFFSET) {
        GKI_freebuf(p_buf);
        return GAP_ERR_BUF_OFFSET;
    }
    GKI_enqueue(&p_ccb->tx_queue, p_buf);
    return gap_send_queue(p_ccb) ? GAP_SUCCESS : GAP_ERR_BAD_STATE;
}

// Splits the data into buffers no larger than the peer's MTU: 1500 bytes for an MTU of 672 become
// 672, 672 and 156 if the pool's buffers are large enough. *p_len counts the bytes queued so far,
// so after GAP_ERR_CONGESTED the caller can go on from that point. Unlike GAP_ConnBTWrite, the
// data is copied and stays with the caller.
UINT16 GAP_ConnWriteData(UINT16 gap_handle, const UINT8* p_data, UINT16 max_len, UINT16* p_len) {
    if (p_len) *p_len = 0;
    tGAP_CCB* p_ccb = gap_find_ccb_by_handle(gap_handle);
    if (p_ccb == NULL) return GAP_ERR_BAD_HANDLE;
    if (p_ccb->con_state != GAP_CCB_STATE_CONNECTED) return GAP_ERR_BAD_STATE;
    UINT8 pool =
        p_ccb->cfg.fcr.mode == L2CAP_FCR_ERTM_MODE ? p_ccb->ertm_info.user_tx_pool_id : GAP_DATA_POOL_ID;
    while (max_len > 0) {
        BT_HDR* p_buf = (BT_HDR*)GKI_getpoolbuf(pool);
        if (p_buf == NULL) return GAP_ERR_CONGESTED;
        UINT16 n = max_len < p_ccb->rem_mtu_size ? max_len : p_ccb->rem_mtu_size;
        /* a fallback buffer may be smaller than the pool's */
        UINT16 room = (UINT16)(GKI_get_buf_size(p_buf) - sizeof(BT_HDR) - GAP_DATA_BUF_OFFSET);
        if (n > room) n = room;
        p_buf->event = GAP_BUF_EVENT;
        p_buf->offset = GAP_DATA_BUF_OFFSET;
        p_buf->layer_specific = 0;
        p_buf->len = n;
        memcpy((UINT8*)(p_buf + 1) + GAP_DATA_BUF_OFFSET, p_data, n);
        p_data += n;
        max_len = (UINT16)(max_len - n);
        if (p_len) *p_len = (UINT16)(*p_len + n);
        GAP_TRACE_EVENT("GAP_WriteData %d bytes", n);
        GKI_enqueue(&p_ccb->tx_queue, p_buf);
    }
    return gap_send_queue(p_ccb) ? GAP_SUCCESS : GAP_ERR_BAD_STATE;
}

UINT16 GAP_ConnReconfig(UINT16 gap_handle, const l2c_cfg_info* p_cfg) {
    tGAP_CCB* p_ccb = gap_find_ccb_by_handle(gap_handle);
    if (p_ccb == NULL || p_cfg == NULL) return GAP_ERR_BAD_HANDLE;
    p_ccb->cfg = *p_cfg;
    // In the other states the new settings are only stored; a listening or connecting block sends
    // them when its channel comes up.
    if (p_ccb->con_state == GAP_CCB_STATE_CONNECTED) AMP_ConfigReq(p_ccb->connection_id, &p_ccb->cfg);
    return GAP_SUCCESS;
}

UINT16 GAP_ConnSetIdleTimeout(UINT16 gap_handle, UINT16 timeout) {
    tGAP_CCB* p_ccb = gap_find_ccb_by_handle(gap_handle);
    if (p_ccb == NULL) return GAP_ERR_BAD_HANDLE;
    return L2CA_SetIdleTimeout(p_ccb->connection_id, timeout, FALSE) ? GAP_SUCCESS : GAP_ERR_BAD_HANDLE;
}

UINT8* GAP_ConnGetRemoteAddr(UINT16 gap_handle) {
    GAP_TRACE_EVENT("GAP_ConnGetRemoteAddr gap_handle = %d", gap_handle);
    tGAP_CCB* p_ccb = gap_find_ccb_by_handle(gap_handle);
    // This comparison depends on the order of the state values, with idle and listening below
    // GAP_CCB_STATE_CONN_SETUP. The pointer returned leads into the block, so it must not be kept
    // after the channel closes.
    if (p_ccb != NULL && p_ccb->con_state >= GAP_CCB_STATE_CONN_SETUP) {
        const UINT8* a = p_ccb->rem_dev_address;
        GAP_TRACE_EVENT("GAP_ConnGetRemoteAddr bda :0x%02x:0x%02x:0x%02x:0x%02x:0x%02x:0x%02x\n", a[0], a[1],
                        a[2], a[3], a[4], a[5]);
        return p_ccb->rem_dev_address;
    }
    GAP_TRACE_EVENT("GAP_ConnGetRemoteAddr return Error ");
    return NULL;
}

UINT16 GAP_ConnGetRemMtuSize(UINT16 gap_handle) {
    tGAP_CCB* p_ccb = gap_find_ccb_by_handle(gap_handle);
    return p_ccb ? p_ccb->rem_mtu_size : 0;
}

UINT16 GAP_ConnGetL2CAPCid(UINT16 gap_handle) {
    tGAP_CCB* p_ccb = gap_find_ccb_by_handle(gap_handle);
    return p_ccb ? p_ccb->connection_id : 0;
}

// Called after each step that sets a flag, because the security check and the two configurations
// can finish in any order and the last one opens the channel. The state test keeps
// GAP_EVT_CONN_OPENED to one report, even when a later reconfiguration brings the same flags
// again.
static void gap_checks_con_flags(tGAP_CCB* p_ccb) {
    GAP_TRACE_EVENT("gap_checks_con_flags conn_flags:0x%x, ", p_ccb->con_flags);
    if ((p_ccb->con_flags & GAP_CCB_FLAGS_CONN_DONE) == GAP_CCB_FLAGS_CONN_DONE &&
        p_ccb->con_state != GAP_CCB_STATE_CONNECTED) {
        p_ccb->con_state = GAP_CCB_STATE_CONNECTED;
        if (p_ccb->p_callback) p_ccb->p_callback(p_ccb->gap_handle, GAP_EVT_CONN_OPENED);
    }
}

/* reports the block closed and releases it; the user may close it from the callback */
static void gap_report_closed(tGAP_CCB* p_ccb) {
    if (p_ccb->p_callback) p_ccb->p_callback(p_ccb->gap_handle, GAP_EVT_CONN_CLOSED);
    // GAP_ConnClose in the callback has already released the block, and the state test prevents a
    // second release.
    if (p_ccb->con_state != GAP_CCB_STATE_IDLE) gap_release_ccb(p_ccb);
}

static void gap_sec_check_complete(BD_ADDR, void* p_ref_data, UINT8 res) {
    tGAP_CCB* p_ccb = (tGAP_CCB*)p_ref_data;
    if (p_ccb == NULL || p_ccb->con_state == GAP_CCB_STATE_IDLE) return;
    if (res != BTM_SUCCESS) {
        /* no disconnect confirm reaches GAP, so the user hears of the end here */
        AMP_DisconnectReq(p_ccb->connection_id);
        gap_report_closed(p_ccb);
        return;
    }
    p_ccb->con_flags |= GAP_CCB_FLAGS_SEC_DONE;
    gap_checks_con_flags(p_ccb);
}

static void gap_connect_ind(BD_ADDR bd_addr, UINT16 l2cap_cid, UINT16 psm, UINT8 l2cap_id) {
    tGAP_CCB* p_ccb = NULL;
    for (UINT16 i = 0; i < GAP_MAX_CONNECTIONS; i++) {
        tGAP_CCB* p = &gap_cb.conn_pool[i];
        // The first listening block with this PSM and a matching address takes the channel. It
        // leaves the listening state and goes to idle when the channel closes, so a server needs a
        // new GAP_ConnOpen for each connection it wants to accept.
        if (p->con_state == GAP_CCB_STATE_LISTENING && p->psm == psm &&
            (!p->rem_addr_specified || memcmp(bd_addr, p->rem_dev_address, BD_ADDR_LEN) == 0)) {
            p_ccb = p;
            break;
        }
    }
    if (p_ccb == NULL) {
        GAP_TRACE_WARNING("*******");
        GAP_TRACE_WARNING("WARNING: GAP Conn Indication for Unexpected Bd Addr...Disconnecting");
        GAP_TRACE_WARNING("*******");
        AMP_DisconnectReq(l2cap_cid);
        return;
    }
    p_ccb->con_state = GAP_CCB_STATE_CFG_SETUP;
    memcpy(p_ccb->rem_dev_address, bd_addr, BD_ADDR_LEN);
    p_ccb->connection_id = l2cap_cid;
    tSDP_UUID uuid = gap_uuid();
    AMP_ConnectRsp(bd_addr, l2cap_id, l2cap_cid, L2CAP_CONN_OK, 0, &p_ccb->ertm_info, &uuid);
    GAP_TRACE_EVENT("GAP_CONN - Rcvd L2CAP conn ind, CID: 0x%x", p_ccb->connection_id);
    AMP_ConfigReq(l2cap_cid, &p_ccb->cfg);
}

static void gap_connect_cfm(UINT16 l2cap_cid, UINT16 result) {
    tGAP_CCB* p_ccb = gap_find_ccb_by_cid(l2cap_cid);
    if (p_ccb == NULL) return;
    if (!(p_ccb->con_flags & GAP_CCB_FLAGS_SEC_DONE))
        btm_sec_mx_access_request(p_ccb->rem_dev_address, p_ccb->psm, TRUE, 0, 0, gap_sec_check_complete,
                                  p_ccb);
    if (p_ccb->con_state == GAP_CCB_STATE_IDLE) return; /* security already failed */
    if (result == L2CAP_CONN_OK && p_ccb->con_state == GAP_CCB_STATE_CONN_SETUP) {
        p_ccb->con_state = GAP_CCB_STATE_CFG_SETUP;
        AMP_ConfigReq(l2cap_cid, &p_ccb->cfg);
    } else {
        gap_report_closed(p_ccb);
    }
}

static void gap_config_ind(UINT16 l2cap_cid, l2c_cfg_info* p_cfg) {
    tGAP_CCB* p_ccb = gap_find_ccb_by_cid(l2cap_cid);
    if (p_ccb == NULL) return;
    // Works out the largest piece GAP_ConnWriteData may send. The limit starts at the default, or
    // for ERTM at the transmit pool's buffer size less GAP_ERTM_OVERHEAD, and the peer's MTU can
    // only lower it. A peer announcing 30 counts as 48, and one that announces nothing leaves the
    // limit as it is.
    UINT16 limit = GAP_DEFAULT_REM_MTU;
    if (p_ccb->cfg.fcr.mode == L2CAP_FCR_ERTM_MODE)
        limit = (UINT16)(GKI_get_pool_bufsize(p_ccb->ertm_info.user_tx_pool_id) - GAP_ERTM_OVERHEAD);
    if (p_cfg->mtu_present) {
        UINT16 peer = p_cfg->mtu < GAP_MIN_PEER_MTU ? GAP_MIN_PEER_MTU : p_cfg->mtu;
        if (peer < limit) limit = peer;
    }
    p_ccb->rem_mtu_size = limit;
    // The peer's own structure is reused as the answer, so the options it proposed are switched
    // off before it is sent back.
    p_cfg->result = L2CAP_CFG_OK;
    p_cfg->mtu_present = FALSE;
    p_cfg->flush_to_present = FALSE;
    p_cfg->fcs_present = FALSE;
    AMP_ConfigRsp(l2cap_cid, p_cfg);
    p_ccb->con_flags |= GAP_CCB_FLAGS_HIS_CFG_DONE;
    gap_checks_con_flags(p_ccb);
}

static void gap_config_cfm(UINT16 l2cap_cid, l2c_cfg_info* p_cfg) {
    tGAP_CCB* p_ccb = gap_find_ccb_by_cid(l2cap_cid);
    if (p_ccb == NULL) return;
    if (p_cfg->result != L2CAP_CFG_OK) {
        gap_report_closed(p_ccb);
        return;
    }
    p_ccb->con_flags |= GAP_CCB_FLAGS_MY_CFG_DONE;
    // Stores the mode given in the confirm, or basic mode if no mode was asked for.
    // GAP_ConnWriteData later chooses its buffer pool by this value.
    p_ccb->cfg.fcr.mode = p_ccb->cfg.fcr_present ? p_cfg->fcr.mode : L2CAP_FCR_BASIC_MODE;
    gap_checks_con_flags(p_ccb);
}

static void gap_disconnect_ind(UINT16 l2cap_cid, BOOLEAN ack_needed) {
    GAP_TRACE_EVENT("GAP_CONN - Rcvd L2CAP disc, CID: 0x%x", l2cap_cid);
    tGAP_CCB* p_ccb = gap_find_ccb_by_cid(l2cap_cid);
    if (p_ccb == NULL) return;
    if (ack_needed) AMP_DisconnectRsp(l2cap_cid);
    gap_report_closed(p_ccb);
}

static void gap_data_ind(UINT16 l2cap_cid, BT_HDR* p_msg) {
    tGAP_CCB* p_ccb = gap_find_ccb_by_cid(l2cap_cid);
    // The message belongs to this function, so it is freed when no connected block can take it,
    // including data that arrives before security and configuration are done.
    if (p_ccb == NULL || p_ccb->con_state != GAP_CCB_STATE_CONNECTED) {
        GKI_freebuf(p_msg);
        return;
    }
    GKI_disable();
    GKI_enqueue(&p_ccb->rx_queue, p_msg);
    p_ccb->rx_queue_size += p_msg->len;
    GKI_enable();
    // Called after GKI_enable, so that the user can read the data from the callback without being
    // inside the locked section.
    if (p_ccb->p_callback) p_ccb->p_callback(p_ccb->gap_handle, GAP_EVT_CONN_DATA);
}

static void gap_congestion_ind(UINT16 lcid, BOOLEAN is_congested) {
    GAP_TRACE_EVENT("GAP_CONN - Rcvd L2CAP Is Congested (%d), CID: 0x%x", is_congested, lcid);
    tGAP_CCB* p_ccb = gap_find_ccb_by_cid(lcid);
    if (p_ccb == NULL) return;
    p_ccb->is_congested = is_congested;
    if (is_congested) {
        if (p_ccb->p_callback) p_ccb->p_callback(p_ccb->gap_handle, GAP_EVT_CONN_CONGESTED);
        return;
    }
    if (p_ccb->p_callback) p_ccb->p_callback(p_ccb->gap_handle, GAP_EVT_CONN_UNCONGESTED);
    // The state is tested again because the user may have closed the channel in the callback.
    // Anything written there was queued behind older data, so the order is kept.
    if (p_ccb->con_state == GAP_CCB_STATE_CONNECTED) gap_send_queue(p_ccb);
}
