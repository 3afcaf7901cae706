/* BNEP's interface to its client. */
#include <string.h>

#include "bnep_int.h"
#include "btm_int.h"
#include "btu.h"

// Implements the client's calls on one shared control block, bnep_cb, which holds the registered
// callbacks and a fixed array of connection blocks. BNEP_Init must run first, because it wipes
// that block and then starts a timer that lives inside it; registration comes next, and
// BNEP_Connect refuses until it has succeeded. The later calls turn a handle into its connection
// block, check the state and then act. Both write calls end in bnep_send_buf, which applies the
// filters, checks the queue limit, builds the header and hands the frame on.
void BNEP_Init(void) {
    memset(&bnep_cb, 0, sizeof(bnep_cb));
    bnep_cb.trace_level = BT_TRACE_LEVEL_WARNING;
    btu_route_timer_types(BTU_TTYPE_BNEP, BTU_TTYPE_BNEP, FALSE, bnep_process_timeout);
    btu_start_timer(&bnep_cb.bnep_tle, BTU_TTYPE_BNEP, BNEP_ADDR_POLL_TIMEOUT);
}

// BT_TRACE_LEVEL_QUERY leaves the level alone, so a caller can read the current one; any other
// value is stored unchecked and returned.
UINT8 BNEP_SetTraceLevel(UINT8 new_level) {
    if (new_level != BT_TRACE_LEVEL_QUERY) bnep_cb.trace_level = new_level;
    return bnep_cb.trace_level;
}

// Only p_conn_state_cb is mandatory. The struct is copied, so the caller's may go out of scope
// afterwards. profile_registered is set last, once L2CAP has accepted the registration, because it
// is what lets BNEP_Connect proceed.
tBNEP_RESULT BNEP_Register(const tBNEP_REGISTER* p_reg_info) {
    if (p_reg_info == NULL || p_reg_info->p_conn_state_cb == NULL) return BNEP_SECURITY_FAIL;
    bnep_cb.cbs = *p_reg_info;
    if (bnep_register_with_l2cap() != BNEP_SUCCESS) return BNEP_SECURITY_FAIL;
    bnep_cb.profile_registered = TRUE;
    return BNEP_SUCCESS;
}

void BNEP_Deregister(void) {
    // From here BNEP_Connect answers BNEP_WRONG_STATE. The wipe below clears the callback pointers
    // except the transmit flow one, which is put back.
    bnep_cb.profile_registered = FALSE;
    tBNEP_TX_DATA_FLOW_CB* flow = bnep_cb.cbs.p_tx_data_flow_cb;
    memset(&bnep_cb.cbs, 0, sizeof(bnep_cb.cbs));
    bnep_cb.cbs.p_tx_data_flow_cb = flow;
    L2CA_Deregister(BNEP_PSM);
}

// Handles are the array index plus one: 1 gives bcb[0], 7 gives bcb[6], while 0 and 8 give NULL. A
// valid handle may still name an idle block, so callers test the state as well.
static tBNEP_CONN* bcb_of(UINT16 handle) {
    if (handle < 1 || handle > BNEP_MAX_CONNS) return NULL;
    return &bnep_cb.bcb[handle - 1];
}

// The flag matters during a role change: con_state then leaves BNEP_STATE_CONNECTED, but the link
// has already completed set-up once and must go on accepting writes and filters.
static BOOLEAN is_connected(const tBNEP_CONN* p_bcb) {
    return p_bcb->con_state == BNEP_STATE_CONNECTED || (p_bcb->con_flags & BNEP_FLAGS_CONN_COMPLETED);
}

// Opens a connection to a new peer, or starts a role change when one to that peer is already up.
// BNEP_SUCCESS means only that the attempt has started. *p_handle is written as soon as a block is
// chosen, so it is also set when the L2CAP request then fails.
tBNEP_RESULT BNEP_Connect(BD_ADDR p_rem_bda, tBT_UUID* src_uuid, tBT_UUID* dst_uuid, UINT16* p_handle) {
    BNEP_TRACE_API("BNEP_Connect()  BDA: %02x-%02x-%02x-%02x-%02x-%02x", p_rem_bda[0], p_rem_bda[1],
                   p_rem_bda[2], p_rem_bda[3], p_rem_bda[4], p_rem_bda[5]);
    if (!bnep_cb.profile_registered) return BNEP_WRONG_STATE;
    tBNEP_CONN* p_bcb = bnepu_find_bcb_by_bd_addr(p_rem_bda);
    // A peer whose first set-up is still running is refused, so there is no second attempt beside
    // it.
    if (p_bcb != NULL && !is_connected(p_bcb)) return BNEP_WRONG_STATE;
    // The set-up request carries a single size for both UUIDs, so they must match: 2 and 2 bytes
    // pass, 2 and 4 do not.
    if (src_uuid->len != dst_uuid->len || (src_uuid->len != 2 && src_uuid->len != 4 && src_uuid->len != 16))
        return BNEP_CONN_FAILED_UUID_SIZE;
    if (p_bcb != NULL) {
        /* a role change on the running connection */
        p_bcb->prv_src_uuid = p_bcb->src_uuid;
        // The old pair must be saved before the new one overwrites it.
        p_bcb->prv_dst_uuid = p_bcb->dst_uuid;
        p_bcb->con_flags |= BNEP_FLAGS_IS_ORIG;
        p_bcb->src_uuid = *src_uuid;
        p_bcb->dst_uuid = *dst_uuid;
        p_bcb->con_state = BNEP_STATE_SEC_CHECKING;
        *p_handle = p_bcb->handle;
        bnep_sec_start(p_bcb, TRUE);
        return BNEP_SUCCESS;
    }
    // The block comes from a fixed array, so running out is a normal result that the client has to
    // expect.
    p_bcb = bnepu_allocate_bcb(p_rem_bda);
    if (p_bcb == NULL) return BNEP_NO_RESOURCES;
    p_bcb->con_flags |= BNEP_FLAGS_IS_ORIG;
    p_bcb->src_uuid = *src_uuid;
    p_bcb->dst_uuid = *dst_uuid;
    p_bcb->con_state = BNEP_STATE_CONN_START;
    *p_handle = p_bcb->handle;
    UINT16 cid = L2CA_ConnectReq(BNEP_PSM, p_bcb->rem_bda);
    // A channel id of 0 means that no request went out. The client is told before the block is
    // released, because the callback receives rem_bda straight from that block.
    if (cid == 0) {
        BNEP_TRACE_ERROR("BNEP - Originate failed");
        if (bnep_cb.cbs.p_conn_state_cb)
            bnep_cb.cbs.p_conn_state_cb(p_bcb->handle, p_bcb->rem_bda, BNEP_CONN_FAILED, FALSE);
        bnepu_release_bcb(p_bcb);
        return BNEP_CONN_FAILED;
    }
    p_bcb->l2cap_cid = cid;
    // Limits how long the set-up may take when the peer stays silent.
    btu_start_timer(&p_bcb->conn_tle, BTU_TTYPE_BNEP, BNEP_CONN_TIMEOUT);
    return BNEP_SUCCESS;
}

// Answers a set-up request from the peer, then works through the extension headers held back with
// it. It is valid only while such a request is waiting.
tBNEP_RESULT BNEP_ConnectResp(UINT16 handle, tBNEP_RESULT resp) {
    tBNEP_CONN* p_bcb = bcb_of(handle);
    if (p_bcb == NULL) return BNEP_WRONG_HANDLE;
    if (p_bcb->con_state != BNEP_STATE_CONN_SETUP || !(p_bcb->con_flags & BNEP_FLAGS_SETUP_RCVD))
        return BNEP_WRONG_STATE;
    BNEP_TRACE_API("BNEP_ConnectResp()  for handle %d, responce %d", handle, resp);
    if (resp == BNEP_SUCCESS) {
        bnep_send_conn_responce(p_bcb, 0);
        bnep_connected(p_bcb);
    } else {
        // Maps the client's result to the response code sent to the peer: an unknown source UUID
        // becomes 2, an unknown destination 1, a bad size 3 and any other refusal 4.
        UINT16 code = resp == BNEP_CONN_FAILED_SRC_UUID    ? 2
                      : resp == BNEP_CONN_FAILED_DST_UUID  ? 1
                      : resp == BNEP_CONN_FAILED_UUID_SIZE ? 3
                                                           : 4;
        bnep_send_conn_responce(p_bcb, code);
        // With the request marked as answered, a second response to it gets BNEP_WRONG_STATE.
        p_bcb->con_flags &= (UINT8)~BNEP_FLAGS_SETUP_RCVD;
        // Refusing a role change does not end the running connection: it goes back to the UUIDs it
        // had before. A refused first set-up has nothing to restore and skips this.
        if (p_bcb->con_flags & BNEP_FLAGS_CONN_COMPLETED) {
            p_bcb->src_uuid = p_bcb->prv_src_uuid;
            p_bcb->dst_uuid = p_bcb->prv_dst_uuid;
            p_bcb->con_state = BNEP_STATE_CONNECTED;
        }
    }
    /* the extension headers that came with the request */
    BT_HDR* p_buf = p_bcb->pending_buf;
    // This runs after a refusal too. The pointer is detached first, so this function alone holds
    // the buffer until it frees it below.
    if (p_buf != NULL) {
        p_bcb->pending_buf = NULL;
        UINT8* p = (UINT8*)(p_buf + 1) + p_buf->offset;
        UINT16 rem = p_buf->len;
        BOOLEAN more = TRUE;
        // Each header is a type byte, whose top bit says another follows, and a length byte. With
        // 80 02 aa bb 00 01 cc, rem goes 7, 5, 3 after the first header and 1, 0 after the second,
        // whose clear top bit ends the loop. The state is tested on each pass because handling a
        // control packet may end the connection.
        while (more && rem >= 2 && p_bcb->con_state != BNEP_STATE_IDLE) {
            UINT8 ext = *p++;
            UINT16 len = *p++;
            rem = (UINT16)(rem - 2);
            more = (ext & 0x80) != 0;
            // A length beyond the remaining bytes ends the parse before anything is read from it.
            if (len > rem) break;
            if ((ext & 0x7F) == BNEP_EXTENSION_FILTER_CONTROL) {
                // The handler gets a copy by address, so whatever it does to l, the step to the
                // next header still uses len.
                UINT16 l = len;
                bnep_process_control_packet(p_bcb, p, &l, TRUE);
            }
            p += len;
            rem = (UINT16)(rem - len);
        }
        GKI_freebuf(p_buf);
    }
    return BNEP_SUCCESS;
}

// The channel is closed before the release, since its id is kept in the block. No callback is made
// here; the return value is the client's answer.
tBNEP_RESULT BNEP_Disconnect(UINT16 handle) {
    tBNEP_CONN* p_bcb = bcb_of(handle);
    if (p_bcb == NULL || p_bcb->con_state == BNEP_STATE_IDLE) return BNEP_WRONG_HANDLE;
    BNEP_TRACE_API("BNEP_Disconnect()  for handle %d", handle);
    L2CA_DisconnectReq(p_bcb->l2cap_cid);
    bnepu_release_bcb(p_bcb);
    return BNEP_SUCCESS;
}

/* checks and sends a payload that sits at p_buf's offset; the buffer is owned here */
static tBNEP_RESULT bnep_send_buf(tBNEP_CONN* p_bcb, UINT8* p_dest_addr, BT_HDR* p_buf, UINT16 protocol,
                                  UINT8* p_src_addr, BOOLEAN fw_ext_present) {
    UINT8* p_data = (UINT8*)(p_buf + 1) + p_buf->offset;
    UINT16 len = p_buf->len;
    // protocol and len go in by address, so the check may change them; the header and the buffer
    // take the values it leaves. A frame the filters stop is freed and reported as
    // BNEP_IGNORE_CMD.
    if (bnep_is_packet_allowed(p_bcb, p_dest_addr, &protocol, fw_ext_present, p_data, &len) != BNEP_SUCCESS) {
        GKI_freebuf(p_buf);
        return BNEP_IGNORE_CMD;
    }
    p_buf->len = len;
    if (p_bcb->xmit_q.count >= BNEP_MAX_XMITQ_DEPTH) {
        GKI_freebuf(p_buf);
        return BNEP_Q_SIZE_EXCEEDED;
    }
    // The header goes in front of the payload, which is why both write calls see to the head room
    // first.
    bnepu_build_bnep_hdr(p_bcb, p_buf, protocol, p_src_addr, p_dest_addr, fw_ext_present);
    bnepu_check_send_packet(p_bcb, p_buf);
    return BNEP_SUCCESS;
}

// Sends the caller's own buffer without copying when it can. Every early return frees it, so the
// caller must not touch or resend it after an error.
tBNEP_RESULT BNEP_WriteBuf(UINT16 handle, UINT8* p_dest_addr, BT_HDR* p_buf, UINT16 protocol,
                           UINT8* p_src_addr, BOOLEAN fw_ext_present) {
    tBNEP_CONN* p_bcb = bcb_of(handle);
    if (p_bcb == NULL) {
        GKI_freebuf(p_buf);
        return BNEP_WRONG_HANDLE;
    }
    if (!is_connected(p_bcb)) {
        GKI_freebuf(p_buf);
        return BNEP_WRONG_STATE;
    }
    if (p_buf->len > BNEP_MTU_SIZE) {
        BNEP_TRACE_ERROR("BNEP_Write() length %d exceeded MTU %d", p_buf->len, BNEP_MTU_SIZE);
        GKI_freebuf(p_buf);
        return BNEP_MTU_EXCEEDED;
    }
    /* a buffer whose head room is short must still hold the payload moved up behind it */
    if (p_buf->offset < 15 + 15 && GKI_get_buf_size(p_buf) < sizeof(BT_HDR) + BNEP_DATA_OFFSET + p_buf->len) {
        // Example: with offset 10 and 1000 bytes, the buffer needs room for 1030 after its BT_HDR,
        // otherwise the payload moves to a new one. The length check above keeps this sum within
        // UINT16.
        BT_HDR* p_new = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + BNEP_DATA_OFFSET + p_buf->len));
        if (p_new == NULL) {
            GKI_freebuf(p_buf);
            return BNEP_NO_RESOURCES;
        }
        *p_new = *p_buf;
        // The struct copy brought over the old offset, which must be replaced before the payload
        // is placed.
        p_new->offset = BNEP_DATA_OFFSET;
        memcpy((UINT8*)(p_new + 1) + BNEP_DATA_OFFSET, (UINT8*)(p_buf + 1) + p_buf->offset, p_buf->len);
        GKI_freebuf(p_buf);
        p_buf = p_new;
    }
    return bnep_send_buf(p_bcb, p_dest_addr, p_buf, protocol, p_src_addr, fw_ext_present);
}

tBNEP_RESULT BNEP_Write(UINT16 handle, UINT8* p_dest_addr, UINT8* p_data, UINT16 len, UINT16 protocol,
                        UINT8* p_src_addr, BOOLEAN fw_ext_present) {
    tBNEP_CONN* p_bcb = bcb_of(handle);
    if (p_bcb == NULL) return BNEP_WRONG_HANDLE;
    if (!is_connected(p_bcb)) return BNEP_WRONG_STATE;
    if (len > BNEP_MTU_SIZE) {
        BNEP_TRACE_ERROR("BNEP_Write() length %d exceeded MTU %d", len, BNEP_MTU_SIZE);
        return BNEP_MTU_EXCEEDED;
    }
    // Tested early to spare an allocation and a copy. With a full queue even a frame the filters
    // would stop therefore gets this result, whereas BNEP_WriteBuf reports BNEP_IGNORE_CMD for it.
    if (p_bcb->xmit_q.count >= BNEP_MAX_XMITQ_DEPTH) return BNEP_Q_SIZE_EXCEEDED;
    /* pool 3 is too small for a full frame behind the head room: size the buffer to fit */
    BT_HDR* p_buf = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + BNEP_DATA_OFFSET + len));
    if (p_buf == NULL) {
        BNEP_TRACE_ERROR("BNEP_Write() not able to get buffer");
        return BNEP_NO_RESOURCES;
    }
    p_buf->event = 0;
    p_buf->layer_specific = 0;
    p_buf->offset = BNEP_DATA_OFFSET;
    p_buf->len = len;
    memcpy((UINT8*)(p_buf + 1) + BNEP_DATA_OFFSET, p_data, len);
    return bnep_send_buf(p_bcb, p_dest_addr, p_buf, protocol, p_src_addr, fw_ext_present);
}

tBNEP_RESULT BNEP_SetProtocolFilters(UINT16 handle, UINT16 num_filters, UINT16* p_start_array,
                                     UINT16* p_end_array) {
    tBNEP_CONN* p_bcb = bcb_of(handle);
    if (p_bcb == NULL) return BNEP_WRONG_HANDLE;
    if (!is_connected(p_bcb)) return BNEP_WRONG_STATE;
    if (num_filters && (p_start_array == NULL || p_end_array == NULL)) return BNEP_SET_FILTER_FAIL;
    if (num_filters > BNEP_MAX_PROT_FILTERS) return BNEP_TOO_MANY_FILTERS;
    // The list is stored in the block before sending, because the send routine is given nothing
    // but the block. The new list replaces the old one as a whole.
    p_bcb->sent_num_filters = num_filters;
    for (UINT16 i = 0; i < num_filters; i++) {
        p_bcb->sent_prot_filter_start[i] = p_start_array[i];
        p_bcb->sent_prot_filter_end[i] = p_end_array[i];
    }
    /* an empty list clears the peer's filters too */
    bnepu_send_peer_our_filters(p_bcb);
    return BNEP_SUCCESS;
}

tBNEP_RESULT BNEP_SetMulticastFilters(UINT16 handle, UINT16 num_filters, UINT8* p_start_array,
                                      UINT8* p_end_array) {
    tBNEP_CONN* p_bcb = bcb_of(handle);
    if (p_bcb == NULL) return BNEP_WRONG_HANDLE;
    if (!is_connected(p_bcb)) return BNEP_WRONG_STATE;
    if (num_filters && (p_start_array == NULL || p_end_array == NULL)) return BNEP_SET_FILTER_FAIL;
    if (num_filters > BNEP_MAX_MULTI_FILTERS) return BNEP_TOO_MANY_FILTERS;
    p_bcb->sent_mcast_filters = num_filters;
    for (UINT16 i = 0; i < num_filters; i++) {
        // The arrays are flat runs of 6-byte addresses, so range 2 starts at byte 12 in each.
        memcpy(p_bcb->sent_mcast_filter_start[i], p_start_array + i * BD_ADDR_LEN, BD_ADDR_LEN);
        memcpy(p_bcb->sent_mcast_filter_end[i], p_end_array + i * BD_ADDR_LEN, BD_ADDR_LEN);
    }
    bnepu_send_peer_our_multi_filters(p_bcb);
    return BNEP_SUCCESS;
}

tBNEP_RESULT BNEP_GetStatus(UINT16 handle, tBNEP_STATUS* p_status) {
    if (p_status == NULL) return BNEP_NO_RESOURCES;
    tBNEP_CONN* p_bcb = bcb_of(handle);
    if (p_bcb == NULL) return BNEP_WRONG_HANDLE;
    // Cleared before the state check, so a caller that gets BNEP_WRONG_STATE still reads
    // con_status 0. A bad handle leaves the struct untouched.
    memset(p_status, 0, sizeof(*p_status));
    if (!is_connected(p_bcb)) return BNEP_WRONG_STATE;
    p_status->con_status = 1;
    p_status->l2cap_cid = p_bcb->l2cap_cid;
    memcpy(p_status->rem_bda, p_bcb->rem_bda, BD_ADDR_LEN);
    p_status->rem_mtu_size = p_bcb->rem_mtu_size;
    p_status->xmit_q_depth = p_bcb->xmit_q.count;
    p_status->sent_num_filters = p_bcb->sent_num_filters;
    p_status->sent_mcast_filters = p_bcb->sent_mcast_filters;
    p_status->rcvd_num_filters = p_bcb->rcvd_num_filters;
    p_status->rcvd_mcast_filters = p_bcb->rcvd_mcast_filters;
    p_status->src_uuid = p_bcb->src_uuid;
    p_status->dst_uuid = p_bcb->dst_uuid;
    return BNEP_SUCCESS;
}

// Returns a pointer into bnep_cb, not a copy; NULL means the address is not known yet.
UINT8* BNEP_GetMyBdAddr(void) {
    return bnep_cb.got_my_bd_addr ? bnep_cb.my_bda : NULL;
}
