/* BNEP's connection blocks, control messages, security check, headers and filters. */
#include <string.h>

#include "bnep_int.h"
#include "btm_int.h"
#include "btu.h"
#include "disp_gates.h"

// Bytes left free in front of a control packet's first byte. bnepu_build_bnep_hdr uses the same
// figure as the least room that must remain before a data header.
#define BNEP_CTRL_OFFSET 15

// Idle blocks are skipped because bnepu_release_bcb zeroes their CID, so without the state test a
// lookup of CID 0 would return a free slot.
tBNEP_CONN* bnepu_find_bcb_by_cid(UINT16 cid) {
    for (int i = 0; i < BNEP_MAX_CONNS; i++)
        if (bnep_cb.bcb[i].con_state != BNEP_STATE_IDLE && bnep_cb.bcb[i].l2cap_cid == cid)
            return &bnep_cb.bcb[i];
    return NULL;
}

// Release leaves rem_bda in place, so the state test is all that keeps a freed block from matching
// its former peer.
tBNEP_CONN* bnepu_find_bcb_by_bd_addr(const UINT8* p_bda) {
    for (int i = 0; i < BNEP_MAX_CONNS; i++)
        if (bnep_cb.bcb[i].con_state != BNEP_STATE_IDLE &&
            memcmp(bnep_cb.bcb[i].rem_bda, p_bda, BD_ADDR_LEN) == 0)
            return &bnep_cb.bcb[i];
    return NULL;
}

// Takes the first idle slot, or returns NULL when none is idle. The caller must move con_state off
// BNEP_STATE_IDLE, or the lookups will pass over the block and the next allocation may hand out
// the same slot.
tBNEP_CONN* bnepu_allocate_bcb(const BD_ADDR p_rem_bda) {
    for (int i = 0; i < BNEP_MAX_CONNS; i++) {
        tBNEP_CONN* p = &bnep_cb.bcb[i];
        if (p->con_state != BNEP_STATE_IDLE) continue;
        // Wipes the flags, filters and UUIDs of the slot's last connection. The queue was already
        // drained on release, so no buffer is lost here.
        memset(p, 0, sizeof(*p));
        memcpy(p->rem_bda, p_rem_bda, BD_ADDR_LEN);
        // The handle is the slot index plus one: slot 0 gets handle 1, and 0 is never given out.
        p->handle = (UINT16)(i + 1);
        p->rem_mtu_size = BNEP_MTU_SIZE;
        // Lets the timer's expiry handler get from the timer entry back to its connection.
        p->conn_tle.param = (uintptr_t)p;
        GKI_init_q(&p->xmit_q);
        return p;
    }
    return NULL;
}

// Frees what the block owns and marks the slot idle. It does not close the L2CAP channel, and it
// clears l2cap_cid, so callers here disconnect and run their callbacks first.
void bnepu_release_bcb(tBNEP_CONN* p_bcb) {
    // Stopped first, so that the timer cannot later expire for a block that is idle or belongs to
    // another peer.
    btu_stop_timer(&p_bcb->conn_tle);
    if (p_bcb->pending_buf) GKI_freebuf(p_bcb->pending_buf);
    p_bcb->pending_buf = NULL;
    void* p;
    while ((p = GKI_dequeue(&p_bcb->xmit_q)) != NULL) GKI_freebuf(p);
    p_bcb->con_state = BNEP_STATE_IDLE;
    p_bcb->con_flags = 0;
    p_bcb->l2cap_cid = 0;
}

/* a control packet of n bytes after the packet type, to be filled by the caller */
static BT_HDR* bnepu_ctrl_buf(UINT16 n, UINT8** pp) {
    BT_HDR* p_buf = (BT_HDR*)GKI_getpoolbuf(GKI_POOL_ID_3);
    if (p_buf == NULL) return NULL;
    p_buf->offset = BNEP_CTRL_OFFSET;
    // The extra byte is the packet type. A setup request with 2-byte UUIDs asks for n = 6 and so
    // has len 7.
    p_buf->len = (UINT16)(n + 1);
    p_buf->event = 0;
    p_buf->layer_specific = 0;
    UINT8* p = (UINT8*)(p_buf + 1) + p_buf->offset;
    *p++ = BNEP_FRAME_CONTROL;
    *pp = p;
    return p_buf;
}

// Writes the UUID most significant byte first and moves the caller's pointer past it. Any length
// other than 2 or 4 is written as 16 bytes, which are copied as stored.
static void put_uuid(UINT8*& p, const tBT_UUID* u) {
    if (u->len == 2) {
        *p++ = (UINT8)(u->uu.uuid16 >> 8);
        *p++ = (UINT8)u->uu.uuid16;
    } else if (u->len == 4) {
        // Shifts of 24, 16, 8 and 0 send 0x12345678 as 12 34 56 78.
        for (int s = 24; s >= 0; s -= 8) *p++ = (UINT8)(u->uu.uuid32 >> s);
    } else {
        memcpy(p, u->uu.uuid128, 16);
        p += 16;
    }
}

void bnep_send_conn_req(tBNEP_CONN* p_bcb) {
    UINT8* p;
    // Counts the control type, the size byte and two UUIDs of dst_uuid's length: 6 for 2-byte
    // UUIDs, 34 for 16-byte ones. src_uuid must therefore have the same length as dst_uuid.
    UINT16 n = (UINT16)(2 + 2 * p_bcb->dst_uuid.len);
    BT_HDR* p_buf = bnepu_ctrl_buf(n, &p);
    if (p_buf == NULL) {
        BNEP_TRACE_ERROR("BNEP - not able to send connection request");
        return;
    }
    *p++ = BNEP_SETUP_CONNECTION_REQUEST_MSG;
    *p++ = (UINT8)p_bcb->dst_uuid.len;
    // The destination goes first. The receiving end, as in bnep_process_setup_conn_req, takes the
    // first UUID as its own role and the second as the sender's.
    put_uuid(p, &p_bcb->dst_uuid);
    put_uuid(p, &p_bcb->src_uuid);
    bnepu_check_send_packet(p_bcb, p_buf);
}

// Shared by the setup response and both filter responses, which all carry one 16-bit code, high
// byte first. Without a buffer the answer is only logged as lost.
static void bnep_send_u16_ctrl(tBNEP_CONN* p_bcb, UINT8 type, UINT16 value) {
    UINT8* p;
    BT_HDR* p_buf = bnepu_ctrl_buf(3, &p);
    if (p_buf == NULL) {
        BNEP_TRACE_ERROR("BNEP - no buffer for control type %d", type);
        return;
    }
    *p++ = type;
    *p++ = (UINT8)(value >> 8);
    *p++ = (UINT8)value;
    bnepu_check_send_packet(p_bcb, p_buf);
}

// Only sends the code; con_state and con_flags are left for the caller to change.
void bnep_send_conn_responce(tBNEP_CONN* p_bcb, UINT16 resp_code) {
    BNEP_TRACE_EVENT("BNEP - bnep_send_conn_responce for CID: 0x%x", p_bcb->l2cap_cid);
    bnep_send_u16_ctrl(p_bcb, BNEP_SETUP_CONNECTION_RESPONSE_MSG, resp_code);
}

void bnep_send_command_not_understood(tBNEP_CONN* p_bcb, UINT8 cmd_code) {
    UINT8* p;
    BT_HDR* p_buf = bnepu_ctrl_buf(2, &p);
    if (p_buf == NULL) return;
    *p++ = BNEP_CONTROL_COMMAND_NOT_UNDERSTOOD;
    *p++ = cmd_code;
    bnepu_check_send_packet(p_bcb, p_buf);
}

// Sends our protocol ranges and then waits for the peer's answer. Without a buffer neither the
// pending flag nor the timer is set, so a later response would be ignored as unexpected.
void bnepu_send_peer_our_filters(tBNEP_CONN* p_bcb) {
    UINT8* p;
    // Each range is a 2-byte start and a 2-byte end. Two ranges give n = 8, and with the control
    // type and length field 11 bytes are requested.
    UINT16 n = (UINT16)(p_bcb->sent_num_filters * 4);
    BT_HDR* p_buf = bnepu_ctrl_buf((UINT16)(3 + n), &p);
    if (p_buf == NULL) {
        BNEP_TRACE_ERROR("BNEP - no buffer send filters");
        return;
    }
    *p++ = BNEP_FILTER_NET_TYPE_SET_MSG;
    *p++ = (UINT8)(n >> 8);
    *p++ = (UINT8)n;
    for (int i = 0; i < p_bcb->sent_num_filters; i++) {
        *p++ = (UINT8)(p_bcb->sent_prot_filter_start[i] >> 8);
        *p++ = (UINT8)p_bcb->sent_prot_filter_start[i];
        *p++ = (UINT8)(p_bcb->sent_prot_filter_end[i] >> 8);
        *p++ = (UINT8)p_bcb->sent_prot_filter_end[i];
    }
    bnepu_check_send_packet(p_bcb, p_buf);
    // bnepu_process_filter_resp accepts a response only while this flag is set, and clears it when
    // one comes.
    p_bcb->con_flags |= BNEP_FLAGS_FILTER_RESP_PEND;
    btu_start_timer(&p_bcb->conn_tle, BTU_TTYPE_BNEP, BNEP_FILTER_SET_TIMEOUT);
}

void bnepu_send_peer_our_multi_filters(tBNEP_CONN* p_bcb) {
    UINT8* p;
    // A range is two 6-byte addresses, so three ranges give n = 36.
    UINT16 n = (UINT16)(p_bcb->sent_mcast_filters * 2 * BD_ADDR_LEN);
    BT_HDR* p_buf = bnepu_ctrl_buf((UINT16)(3 + n), &p);
    if (p_buf == NULL) {
        BNEP_TRACE_ERROR("BNEP - no buffer to send multicast filters");
        return;
    }
    *p++ = BNEP_FILTER_MULTI_ADDR_SET_MSG;
    *p++ = (UINT8)(n >> 8);
    *p++ = (UINT8)n;
    for (int i = 0; i < p_bcb->sent_mcast_filters; i++) {
        memcpy(p, p_bcb->sent_mcast_filter_start[i], BD_ADDR_LEN);
        p += BD_ADDR_LEN;
        memcpy(p, p_bcb->sent_mcast_filter_end[i], BD_ADDR_LEN);
        p += BD_ADDR_LEN;
    }
    bnepu_check_send_packet(p_bcb, p_buf);
    p_bcb->con_flags |= BNEP_FLAGS_MULTI_RESP_PEND;
    // conn_tle is the block's only timer here, shared with connection setup and the protocol
    // filter request, so this restarts whatever wait was running on it.
    btu_start_timer(&p_bcb->conn_tle, BTU_TTYPE_BNEP, BNEP_FILTER_SET_TIMEOUT);
}

// Returns 16 bits for every UUID length. For a 128-bit UUID these are bytes 2 and 3, where one
// built on the Bluetooth base UUID keeps its short form: 00 00 11 16 ... gives 0x1116.
UINT16 bnep_get_uuid32(const tBT_UUID* src_uuid) {
    if (src_uuid->len == 2) return src_uuid->uu.uuid16;
    if (src_uuid->len == 4) return (UINT16)(src_uuid->uu.uuid32 & 0xFFFF);
    return (UINT16)((src_uuid->uu.uuid128[2] << 8) | src_uuid->uu.uuid128[3]);
}

// The result comes back through bnep_sec_check_complete with p_bcb as its reference. src_uuid must
// already be set, since it selects the service being checked, and con_state must already be
// BNEP_STATE_SEC_CHECKING or the result is dropped.
void bnep_sec_start(tBNEP_CONN* p_bcb, BOOLEAN is_originator) {
    btm_sec_mx_access_request(p_bcb->rem_bda, BNEP_PSM, is_originator, BNEP_SEC_PROTO_ID,
                              bnep_get_uuid32(&p_bcb->src_uuid), bnep_sec_check_complete, p_bcb);
}

// Undoes a failed role change on a link that stays up. The prv_ UUIDs must have been saved before
// the change began; timers and flags are left to the caller.
static void restore_prv(tBNEP_CONN* p_bcb) {
    p_bcb->src_uuid = p_bcb->prv_src_uuid;
    p_bcb->dst_uuid = p_bcb->prv_dst_uuid;
    p_bcb->con_state = BNEP_STATE_CONNECTED;
}

// Two flags pick the outcome: BNEP_FLAGS_SETUP_RCVD tells whose request was being checked, and
// BNEP_FLAGS_CONN_COMPLETED tells a role change from a first connection. A failed role change goes
// back to the old roles, while a failed first connection is torn down.
void bnep_sec_check_complete(BD_ADDR, void* p_ref_data, UINT8 result) {
    tBNEP_CONN* p_bcb = (tBNEP_CONN*)p_ref_data;
    if (p_bcb == NULL) return;
    // A result that arrives after the connection has moved on must not restart or end the setup.
    if (p_bcb->con_state != BNEP_STATE_SEC_CHECKING) {
        BNEP_TRACE_DEBUG("BNEP Connection in wrong state %d when security is completed", p_bcb->con_state);
        return;
    }
    BOOLEAN is_role_change = (p_bcb->con_flags & BNEP_FLAGS_CONN_COMPLETED) != 0;
    if (!(p_bcb->con_flags & BNEP_FLAGS_SETUP_RCVD)) {
        /* our own connection or role change */
        if (result == BTM_SUCCESS) {
            p_bcb->con_state = BNEP_STATE_CONN_SETUP;
            bnep_send_conn_req(p_bcb);
            // Bounds the wait for the peer's setup response; it runs even if no buffer was
            // available for the request.
            btu_start_timer(&p_bcb->conn_tle, BTU_TTYPE_BNEP, BNEP_CONN_TIMEOUT);
            return;
        }
        if (is_role_change) {
            restore_prv(p_bcb);
            if (bnep_cb.cbs.p_conn_state_cb)
                bnep_cb.cbs.p_conn_state_cb(p_bcb->handle, p_bcb->rem_bda, BNEP_SECURITY_FAIL, TRUE);
            return;
        }
        // The disconnect needs l2cap_cid and the callback needs the handle and address, so both
        // come before the release.
        L2CA_DisconnectReq(p_bcb->l2cap_cid);
        if (bnep_cb.cbs.p_conn_state_cb)
            bnep_cb.cbs.p_conn_state_cb(p_bcb->handle, p_bcb->rem_bda, BNEP_SECURITY_FAIL, FALSE);
        bnepu_release_bcb(p_bcb);
        return;
    }
    /* the peer's setup request */
    if (result == BTM_SUCCESS) {
        if (bnep_cb.cbs.p_conn_ind_cb) {
            // Set before the callback, so that an application answering from inside it finds the
            // block already in setup. With no callback registered the request is accepted at once.
            p_bcb->con_state = BNEP_STATE_CONN_SETUP;
            bnep_cb.cbs.p_conn_ind_cb(p_bcb->handle, p_bcb->rem_bda, &p_bcb->dst_uuid, &p_bcb->src_uuid,
                                      is_role_change);
        } else {
            bnep_send_conn_responce(p_bcb, BNEP_SETUP_CONN_OK);
            bnep_connected(p_bcb);
        }
        return;
    }
    // The peer gets its refusal first, while the channel is still there to carry it. The
    // application is not called, as it was never told of this request.
    bnep_send_conn_responce(p_bcb, BNEP_SETUP_CONN_NOT_ALLOWED);
    if (is_role_change) {
        restore_prv(p_bcb);
        // Without this the peer's next setup request would be dropped as a duplicate.
        p_bcb->con_flags &= (UINT8)~BNEP_FLAGS_SETUP_RCVD;
        return;
    }
    L2CA_DisconnectReq(p_bcb->l2cap_cid);
    bnepu_release_bcb(p_bcb);
}

// Reads len bytes, high byte first, so the caller must have checked that they are there. Returns
// FALSE for a length other than 2, 4 or 16, with u->len already overwritten.
static BOOLEAN get_uuid(tBT_UUID* u, UINT8 len, const UINT8* p) {
    u->len = len;
    if (len == 2) {
        u->uu.uuid16 = (UINT16)((p[0] << 8) | p[1]);
    } else if (len == 4) {
        u->uu.uuid32 = ((UINT32)p[0] << 24) | ((UINT32)p[1] << 16) | ((UINT32)p[2] << 8) | p[3];
    } else if (len == 16) {
        memcpy(u->uu.uuid128, p, 16);
    } else {
        return FALSE;
    }
    return TRUE;
}

// Compares lengths first, so the same service in 2-byte and in 4-byte form counts as different.
static BOOLEAN same_uuid(const tBT_UUID* a, const tBT_UUID* b) {
    if (a->len != b->len) return FALSE;
    if (a->len == 2) return a->uu.uuid16 == b->uu.uuid16;
    if (a->len == 4) return a->uu.uuid32 == b->uu.uuid32;
    return memcmp(a->uu.uuid128, b->uu.uuid128, 16) == 0;
}

/* p_setup: the UUID size byte; len: the bytes of the message after its control type */
void bnep_process_setup_conn_req(tBNEP_CONN* p_bcb, UINT8* p_setup, UINT8 len) {
    if (p_bcb->con_state != BNEP_STATE_CONN_SETUP && p_bcb->con_state != BNEP_STATE_SEC_CHECKING &&
        p_bcb->con_state != BNEP_STATE_CONNECTED) {
        BNEP_TRACE_ERROR("BNEP - setup request in bad state %d", p_bcb->con_state);
        bnep_send_conn_responce(p_bcb, BNEP_SETUP_CONN_NOT_ALLOWED);
        return;
    }
    if (p_bcb->con_flags & BNEP_FLAGS_SETUP_RCVD) return; /* a duplicate */
    // While our own first request is outstanding the peer may not start one. Once the connection
    // has completed, a request from either side is a role change and goes through.
    if ((p_bcb->con_flags & BNEP_FLAGS_IS_ORIG) && !(p_bcb->con_flags & BNEP_FLAGS_CONN_COMPLETED)) {
        BNEP_TRACE_ERROR("BNEP - setup request when we are originator");
        bnep_send_conn_responce(p_bcb, BNEP_SETUP_CONN_NOT_ALLOWED);
        return;
    }
    // Must come before the UUIDs are overwritten below, as restore_prv falls back to these copies
    // if the role change is refused.
    if (p_bcb->con_state == BNEP_STATE_CONNECTED) {
        p_bcb->prv_src_uuid = p_bcb->src_uuid;
        p_bcb->prv_dst_uuid = p_bcb->dst_uuid;
    }
    UINT8 size = p_setup[0];
    tBT_UUID local, remote;
    // The order matters: size and length are checked before get_uuid reads anything. Size 2 needs
    // len of at least 5, size 16 at least 33. The first UUID names our role, the second the
    // peer's.
    if ((size != 2 && size != 4 && size != 16) || len < 1 + 2 * size ||
        !get_uuid(&local, size, p_setup + 1) || !get_uuid(&remote, size, p_setup + 1 + size)) {
        BNEP_TRACE_ERROR("BNEP - Bad UID len %d in ConnReq", size);
        bnep_send_conn_responce(p_bcb, BNEP_SETUP_INVALID_UUID_SIZE);
        return;
    }
    // A connected peer asking for the roles it already has is simply told OK, with no new security
    // check. This shortcut covers 2-byte UUIDs only; longer ones take the full path.
    if (p_bcb->con_state == BNEP_STATE_CONNECTED && size == 2 && same_uuid(&local, &p_bcb->src_uuid) &&
        same_uuid(&remote, &p_bcb->dst_uuid)) {
        bnep_send_conn_responce(p_bcb, BNEP_SETUP_CONN_OK);
        return;
    }
    p_bcb->src_uuid = local;
    p_bcb->dst_uuid = remote;
    // State and flag must both be in place before the check starts, because
    // bnep_sec_check_complete tests them, even if it were called back at once.
    p_bcb->con_state = BNEP_STATE_SEC_CHECKING;
    p_bcb->con_flags |= BNEP_FLAGS_SETUP_RCVD;
    bnep_sec_start(p_bcb, FALSE);
}

// Needs two readable bytes at p_setup, which bnep_process_control_packet checks. On a refused
// first connection the block is released here, so callers must not rely on p_bcb afterwards.
void bnep_process_setup_conn_responce(tBNEP_CONN* p_bcb, UINT8* p_setup) {
    if (p_bcb->con_state != BNEP_STATE_CONN_SETUP || !(p_bcb->con_flags & BNEP_FLAGS_IS_ORIG)) {
        BNEP_TRACE_ERROR("BNEP - setup response in bad state %d", p_bcb->con_state);
        return;
    }
    UINT16 resp = (UINT16)((p_setup[0] << 8) | p_setup[1]);
    if (resp == BNEP_SETUP_CONN_OK) {
        bnep_connected(p_bcb);
        return;
    }
    // Three refusal codes keep their own meaning for the application; any other becomes
    // BNEP_CONN_FAILED.
    tBNEP_RESULT result = resp == BNEP_SETUP_INVALID_DEST_UUID   ? BNEP_CONN_FAILED_DST_UUID
                          : resp == BNEP_SETUP_INVALID_SRC_UUID  ? BNEP_CONN_FAILED_SRC_UUID
                          : resp == BNEP_SETUP_INVALID_UUID_SIZE ? BNEP_CONN_FAILED_UUID_SIZE
                                                                 : BNEP_CONN_FAILED;
    // A refused role change leaves the link up with its former UUIDs. The timer is stopped by hand
    // here because this path does not go through bnepu_release_bcb.
    if (p_bcb->con_flags & BNEP_FLAGS_CONN_COMPLETED) {
        BNEP_TRACE_ERROR("BNEP - role change response is %d", resp);
        restore_prv(p_bcb);
        btu_stop_timer(&p_bcb->conn_tle);
        if (bnep_cb.cbs.p_conn_state_cb)
            bnep_cb.cbs.p_conn_state_cb(p_bcb->handle, p_bcb->rem_bda, result, TRUE);
        return;
    }
    BNEP_TRACE_ERROR("BNEP - setup response %d is not OK", resp);
    L2CA_DisconnectReq(p_bcb->l2cap_cid);
    if (bnep_cb.cbs.p_conn_state_cb)
        bnep_cb.cbs.p_conn_state_cb(p_bcb->handle, p_bcb->rem_bda, result, FALSE);
    bnepu_release_bcb(p_bcb);
}

// The flag also covers a link whose role change is in progress: con_state has then left
// BNEP_STATE_CONNECTED, but filters still apply.
static BOOLEAN bcb_connected(const tBNEP_CONN* p_bcb) {
    return p_bcb->con_state == BNEP_STATE_CONNECTED || (p_bcb->con_flags & BNEP_FLAGS_CONN_COMPLETED);
}

/* the peer's protocol filters; p: the list length */
static void bnepu_process_peer_filter_set(tBNEP_CONN* p_bcb, UINT8* p, UINT16 list_len) {
    if (!bcb_connected(p_bcb)) {
        BNEP_TRACE_DEBUG("BNEP received filter set from peer when there is no connection");
        return;
    }
    UINT8* list = p + 2;
    // Each range takes four bytes, so a length such as 6 cannot be split into whole ranges.
    if (list_len % 4) {
        bnep_send_u16_ctrl(p_bcb, BNEP_FILTER_NET_TYPE_RESPONSE_MSG, BNEP_FILTER_CRL_BAD_RANGE);
        return;
    }
    // The length is a multiple of 4 by now, so exactly BNEP_MAX_PROT_FILTERS ranges pass and one
    // more is refused.
    if (list_len >= 4 * BNEP_MAX_PROT_FILTERS + 4) {
        bnep_send_u16_ctrl(p_bcb, BNEP_FILTER_NET_TYPE_RESPONSE_MSG, BNEP_FILTER_CRL_MAX_REACHED);
        return;
    }
    UINT16 n = (UINT16)(list_len / 4);
    // Parsed into local arrays first, so a bad range late in the list leaves the filters in force
    // untouched. The bytes 08 00 08 06 give start 0x0800 and end 0x0806.
    UINT16 start[BNEP_MAX_PROT_FILTERS], end[BNEP_MAX_PROT_FILTERS];
    for (UINT16 i = 0; i < n && i < BNEP_MAX_PROT_FILTERS; i++) {
        start[i] = (UINT16)((list[4 * i] << 8) | list[4 * i + 1]);
        end[i] = (UINT16)((list[4 * i + 2] << 8) | list[4 * i + 3]);
        // Equal ends are allowed and select a single protocol.
        if (end[i] < start[i]) {
            bnep_send_u16_ctrl(p_bcb, BNEP_FILTER_NET_TYPE_RESPONSE_MSG, BNEP_FILTER_CRL_BAD_RANGE);
            return;
        }
    }
    if (bnep_cb.cbs.p_filter_ind_cb)
        bnep_cb.cbs.p_filter_ind_cb(p_bcb->handle, TRUE, BNEP_SUCCESS, list_len, list);
    // The new list replaces the old one. An empty list sets the count to 0, which
    // bnep_is_packet_allowed takes as no restriction.
    p_bcb->rcvd_num_filters = n;
    for (UINT16 i = 0; i < n; i++) {
        p_bcb->rcvd_prot_filter_start[i] = start[i];
        p_bcb->rcvd_prot_filter_end[i] = end[i];
    }
    bnep_send_u16_ctrl(p_bcb, BNEP_FILTER_NET_TYPE_RESPONSE_MSG, BNEP_FILTER_CRL_OK);
}

static void bnepu_process_peer_multicast_filter_set(tBNEP_CONN* p_bcb, UINT8* p, UINT16 list_len) {
    if (!bcb_connected(p_bcb)) {
        BNEP_TRACE_DEBUG("BNEP received multicast filter set from peer when there is no connection");
        return;
    }
    UINT8* list = p + 2;
    // A range is 12 bytes, a start and an end address.
    if (list_len % (2 * BD_ADDR_LEN)) {
        bnep_send_u16_ctrl(p_bcb, BNEP_FILTER_MULTI_ADDR_RESPONSE_MSG, BNEP_FILTER_CRL_BAD_RANGE);
        return;
    }
    if (list_len > 2 * BD_ADDR_LEN * BNEP_MAX_MULTI_FILTERS) {
        bnep_send_u16_ctrl(p_bcb, BNEP_FILTER_MULTI_ADDR_RESPONSE_MSG, BNEP_FILTER_CRL_MAX_REACHED);
        return;
    }
    UINT16 n = (UINT16)(list_len / (2 * BD_ADDR_LEN));
    // Every range is checked before any is stored, so a refused list changes nothing. memcmp
    // orders addresses by their first byte first, and equal ends pass.
    for (UINT16 i = 0; i < n; i++) {
        const UINT8* s = list + 12 * i;
        if (memcmp(s, s + BD_ADDR_LEN, BD_ADDR_LEN) > 0) {
            bnep_send_u16_ctrl(p_bcb, BNEP_FILTER_MULTI_ADDR_RESPONSE_MSG, BNEP_FILTER_CRL_BAD_RANGE);
            return;
        }
    }
    static const BD_ADDR zero = {0, 0, 0, 0, 0, 0};
    p_bcb->rcvd_mcast_filters = 0;
    for (UINT16 i = 0; i < n; i++) {
        const UINT8* s = list + 12 * i;
        if (memcmp(s, zero, BD_ADDR_LEN) == 0 && memcmp(s + BD_ADDR_LEN, zero, BD_ADDR_LEN) == 0) {
            // An all-zero range means that no multicast may be sent. 0xFFFF is a marker for this
            // and not a count; it overrides ranges already copied, and the rest of the list is
            // skipped.
            p_bcb->rcvd_mcast_filters = 0xFFFF;
            break;
        }
        memcpy(p_bcb->rcvd_mcast_filter_start[i], s, BD_ADDR_LEN);
        memcpy(p_bcb->rcvd_mcast_filter_end[i], s + BD_ADDR_LEN, BD_ADDR_LEN);
        p_bcb->rcvd_mcast_filters++;
    }
    BNEP_TRACE_API("BNEP multicast filters %d", p_bcb->rcvd_mcast_filters);
    bnep_send_u16_ctrl(p_bcb, BNEP_FILTER_MULTI_ADDR_RESPONSE_MSG, BNEP_FILTER_CRL_OK);
    if (bnep_cb.cbs.p_mfilter_ind_cb)
        bnep_cb.cbs.p_mfilter_ind_cb(p_bcb->handle, TRUE, BNEP_SUCCESS, list_len, list);
}

static void bnepu_process_filter_resp(tBNEP_CONN* p_bcb, UINT8* p, BOOLEAN multi) {
    UINT8 flag = multi ? BNEP_FLAGS_MULTI_RESP_PEND : BNEP_FLAGS_FILTER_RESP_PEND;
    // An unexpected response must not stop the timer, which may be guarding another exchange.
    if (!(p_bcb->con_flags & flag)) {
        BNEP_TRACE_ERROR(multi ? "BNEP - multicast filter response when not expecting"
                               : "BNEP - filter response when not expecting");
        return;
    }
    btu_stop_timer(&p_bcb->conn_tle);
    p_bcb->re_transmits = 0;
    // Flag and timer are settled before the callback, so a new filter request made from inside it
    // keeps its own.
    p_bcb->con_flags &= (UINT8)~flag;
    UINT16 resp = (UINT16)((p[0] << 8) | p[1]);
    tBNEP_RESULT result = resp == BNEP_FILTER_CRL_OK ? BNEP_SUCCESS : BNEP_SET_FILTER_FAIL;
    if (multi) {
        // FALSE tells the application that this answers our own request, so there is no list; a
        // peer's filter list is reported with TRUE.
        if (bnep_cb.cbs.p_mfilter_ind_cb) bnep_cb.cbs.p_mfilter_ind_cb(p_bcb->handle, FALSE, result, 0, NULL);
    } else if (bnep_cb.cbs.p_filter_ind_cb) {
        bnep_cb.cbs.p_filter_ind_cb(p_bcb->handle, FALSE, result, 0, NULL);
    }
}

// Logs the length before zeroing it; zero and NULL together tell the caller to stop parsing the
// packet.
static UINT8* bad_len(UINT16* rem_len, const char* what) {
    BNEP_TRACE_ERROR("%s", what);
    BNEP_TRACE_ERROR("BNEP - bad ctl pkt length: %d", *rem_len);
    *rem_len = 0;
    return NULL;
}

// Handles one control message, returns the byte after it and leaves in rem_len what remains. With
// 10 bytes and a filter list of 4, one byte is the type and 6 are used, leaving 3. NULL means
// stop. Setup messages inside an extension header are stepped over without being acted on. A
// refused setup response can release p_bcb.
UINT8* bnep_process_control_packet(tBNEP_CONN* p_bcb, UINT8* p, UINT16* rem_len, BOOLEAN is_ext) {
    if (*rem_len < 1) return bad_len(rem_len, "BNEP Received empty control message");
    UINT8 type = *p++;
    UINT16 left = (UINT16)(*rem_len - 1);
    UINT16 used = 0;
    switch (type) {
        case BNEP_CONTROL_COMMAND_NOT_UNDERSTOOD:
            if (left < 1) return bad_len(rem_len, "BNEP Received Command not understood with bad length");
            BNEP_TRACE_ERROR("BNEP Received Cmd not understood for ctl pkt type: %d", *p);
            used = 1;
            break;
        case BNEP_SETUP_CONNECTION_REQUEST_MSG: {
            // Worked out from the peer's size byte, so the sum can exceed a UINT8. The cast below
            // loses nothing for sizes 2, 4 and 16, where used is at most 33, and the setup handler
            // refuses other sizes.
            if (left < 1 || (UINT16)(1 + 2 * p[0]) > left)
                return bad_len(rem_len, "BNEP Received Setup message with bad length");
            used = (UINT16)(1 + 2 * p[0]);
            if (!is_ext) bnep_process_setup_conn_req(p_bcb, p, (UINT8)used);
            break;
        }
        case BNEP_SETUP_CONNECTION_RESPONSE_MSG:
            if (left < 2) return bad_len(rem_len, "BNEP Received Setup message with bad length");
            used = 2;
            if (!is_ext) bnep_process_setup_conn_responce(p_bcb, p);
            break;
        case BNEP_FILTER_NET_TYPE_SET_MSG: {
            // The length field is read only when both its bytes are present; n must then fit in
            // what follows it.
            UINT16 n = left >= 2 ? (UINT16)((p[0] << 8) | p[1]) : 0;
            if (left < 2 || n > left - 2)
                return bad_len(rem_len, "BNEP Received Filter set message with bad length");
            used = (UINT16)(2 + n);
            bnepu_process_peer_filter_set(p_bcb, p, n);
            break;
        }
        case BNEP_FILTER_MULTI_ADDR_SET_MSG: {
            UINT16 n = left >= 2 ? (UINT16)((p[0] << 8) | p[1]) : 0;
            if (left < 2 || n > left - 2)
                return bad_len(rem_len, "BNEP Received Multicast Filter Set message with bad length");
            used = (UINT16)(2 + n);
            bnepu_process_peer_multicast_filter_set(p_bcb, p, n);
            break;
        }
        case BNEP_FILTER_NET_TYPE_RESPONSE_MSG:
        case BNEP_FILTER_MULTI_ADDR_RESPONSE_MSG:
            if (left < 2) return bad_len(rem_len, "BNEP Received Filter response with bad length");
            used = 2;
            bnepu_process_filter_resp(p_bcb, p, type == BNEP_FILTER_MULTI_ADDR_RESPONSE_MSG);
            break;
        default:
            BNEP_TRACE_ERROR("BNEP - bad ctl pkt type: %d", type);
            // The length of an unknown message cannot be told, so outside an extension header the
            // rest of the packet is given up.
            bnep_send_command_not_understood(p_bcb, type);
            if (!is_ext) {
                *rem_len = 0;
                return NULL;
            }
            used = left; /* the extension header's length skips it */
            break;
    }
    *rem_len = (UINT16)(left - used);
    return p + used;
}

// Prepends the shortest header that still identifies both ends. An address is left out when the
// receiver can infer it: a source that is NULL or our own, or a destination that is the peer. The
// fields written take 3 bytes with no address, 9 with one and 15 with both.
void bnepu_build_bnep_hdr(tBNEP_CONN* p_bcb, BT_HDR* p_buf, UINT16 protocol, UINT8* p_src_addr,
                          UINT8* p_dest_addr, BOOLEAN fw_ext_present) {
    UINT8 type = BNEP_FRAME_GENERAL_ETHERNET;
    BOOLEAN src_implied = p_src_addr == NULL || memcmp(p_src_addr, bnep_cb.my_bda, BD_ADDR_LEN) == 0;
    BOOLEAN dst_implied = memcmp(p_dest_addr, p_bcb->rem_bda, BD_ADDR_LEN) == 0;
    if (src_implied && dst_implied)
        type = BNEP_FRAME_COMPRESSED_ETHERNET;
    else if (dst_implied)
        type = BNEP_FRAME_COMPRESSED_ETHERNET_SRC_ONLY;
    else if (src_implied)
        type = BNEP_FRAME_COMPRESSED_ETHERNET_DEST_ONLY;
    UINT16 hdr = (UINT16)(1 + bnep_frame_hdr_sizes[type]);
    // When too little room is left in front, the payload is moved to BNEP_DATA_OFFSET, and the
    // buffer must be large enough to hold it there. The two areas can overlap, hence memmove.
    if (p_buf->offset < BNEP_CTRL_OFFSET + hdr) {
        UINT8* base = (UINT8*)(p_buf + 1);
        memmove(base + BNEP_DATA_OFFSET, base + p_buf->offset, p_buf->len);
        p_buf->offset = BNEP_DATA_OFFSET;
    }
    p_buf->offset = (UINT16)(p_buf->offset - hdr);
    p_buf->len = (UINT16)(p_buf->len + hdr);
    UINT8* p = (UINT8*)(p_buf + 1) + p_buf->offset;
    *p++ = (UINT8)(type | (fw_ext_present ? 0x80 : 0));
    if (type == BNEP_FRAME_GENERAL_ETHERNET || type == BNEP_FRAME_COMPRESSED_ETHERNET_DEST_ONLY) {
        memcpy(p, p_dest_addr, BD_ADDR_LEN);
        p += BD_ADDR_LEN;
    }
    // A NULL source counts as implied, so p_src_addr is not NULL in either of these frame types.
    if (type == BNEP_FRAME_GENERAL_ETHERNET || type == BNEP_FRAME_COMPRESSED_ETHERNET_SRC_ONLY) {
        memcpy(p, p_src_addr, BD_ADDR_LEN);
        p += BD_ADDR_LEN;
    }
    *p++ = (UINT8)(protocol >> 8);
    *p = (UINT8)protocol;
}

// Takes over p_buf whatever happens: it is sent, queued while L2CAP is congested, or freed when
// the queue is full. Callers must not touch it afterwards.
void bnepu_check_send_packet(tBNEP_CONN* p_bcb, BT_HDR* p_buf) {
    if (p_bcb->con_flags & BNEP_FLAGS_L2CAP_CONGESTED) {
        if (p_bcb->xmit_q.count >= BNEP_MAX_XMITQ_DEPTH) {
            BNEP_TRACE_EVENT("BNEP - congested, dropping buf, CID: 0x%x", p_bcb->l2cap_cid);
            GKI_freebuf(p_buf);
        } else {
            GKI_enqueue(&p_bcb->xmit_q, p_buf);
        }
        return;
    }
    // Traced first, since the buffer is given away by the write.
    DispBnep(p_buf, FALSE);
    L2CA_DataWrite(p_bcb->l2cap_cid, p_buf);
}

/* the bytes of the extension headers chained at p, or -1 when they run past len */
static int ext_headers_len(const UINT8* p, UINT16 len) {
    UINT16 at = 0;
    for (;;) {
        // Each header is a type byte, a length byte and that many bytes of data. Both leading
        // bytes must lie within len before they are read.
        if (at + 2 > len) return -1;
        UINT8 type = p[at];
        UINT16 l = p[at + 1];
        if (at + 2 + l > len) return -1;
        at = (UINT16)(at + 2 + l);
        // The top bit says that another header follows. For 80 02 aa bb 00 01 cc the first header
        // ends at 4 and the last at 7, which is returned.
        if (!(type & 0x80)) return at;
    }
}

// Applies the filters the peer set to a frame we are about to send. A blocked frame is ignored
// unless it has extension headers; then BNEP_SUCCESS is returned with the payload cut off, so
// callers must use the updated p_len and p_protocol.
tBNEP_RESULT bnep_is_packet_allowed(tBNEP_CONN* p_bcb, const UINT8* p_dest_addr, UINT16* p_protocol,
                                    BOOLEAN fw_ext_present, UINT8* p_data, UINT16* p_len) {
    UINT16 protocol = *p_protocol;
    int ext = fw_ext_present ? ext_headers_len(p_data, *p_len) : 0;
    if (ext < 0) return BNEP_IGNORE_CMD;
    UINT16 proto = protocol;
    // Behind an 802.1p tag the filters apply to the inner protocol, which follows the extension
    // headers and two tag bytes. With 7 bytes of headers it is at 9 and 10, so 11 bytes are
    // needed.
    if (protocol == BNEP_802_1_P_PROTOCOL) {
        if (ext + 4 > *p_len) return BNEP_IGNORE_CMD;
        proto = (UINT16)((p_data[ext + 2] << 8) | p_data[ext + 3]);
    }
    BOOLEAN blocked = FALSE;
    if (p_bcb->rcvd_num_filters) {
        blocked = TRUE;
        for (int i = 0; i < p_bcb->rcvd_num_filters; i++)
            if (proto >= p_bcb->rcvd_prot_filter_start[i] && proto <= p_bcb->rcvd_prot_filter_end[i]) {
                blocked = FALSE;
                break;
            }
        if (blocked) BNEP_TRACE_WARNING("Ignoring protocol 0x%x in BNEP data write", proto);
    }
    // The lowest bit of the first address byte marks a group address, so broadcast is filtered
    // here too. A count of 0 sets no restriction.
    if (!blocked && (p_dest_addr[0] & 0x01) && p_bcb->rcvd_mcast_filters) {
        blocked = TRUE;
        // The marker skips the search, leaving every group address blocked.
        if (p_bcb->rcvd_mcast_filters != 0xFFFF)
            for (int i = 0; i < p_bcb->rcvd_mcast_filters && i < BNEP_MAX_MULTI_FILTERS; i++)
                if (memcmp(p_bcb->rcvd_mcast_filter_start[i], p_dest_addr, BD_ADDR_LEN) <= 0 &&
                    memcmp(p_bcb->rcvd_mcast_filter_end[i], p_dest_addr, BD_ADDR_LEN) >= 0) {
                    blocked = FALSE;
                    break;
                }
        if (blocked)
            BNEP_TRACE_WARNING("Ignoring multicast address %x.%x.%x.%x.%x.%x in BNEP data write",
                               p_dest_addr[0], p_dest_addr[1], p_dest_addr[2], p_dest_addr[3], p_dest_addr[4],
                               p_dest_addr[5]);
    }
    if (!blocked) return BNEP_SUCCESS;
    if (!fw_ext_present) return BNEP_IGNORE_CMD;
    /* the extension headers still go, without the payload */
    if (protocol == BNEP_802_1_P_PROTOCOL) {
        // The tag has to stay, as p_protocol still announces it; a zero inner protocol shows that
        // no payload follows. With 7 bytes of headers the length becomes 11.
        p_data[ext + 2] = 0;
        p_data[ext + 3] = 0;
        *p_len = (UINT16)(ext + 4);
    } else {
        *p_len = (UINT16)ext;
        *p_protocol = 0;
    }
    return BNEP_SUCCESS;
}

// Idle slots are printed too and may show the address and UUIDs of their last connection. An
// mfilts of 65535 is the marker for all multicast blocked.
void bnep_dump_status(void) {
    const UINT8* a = bnep_cb.my_bda;
    BNEP_TRACE_DEBUG("BNEP my BD Addr %x.%x.%x.%x.%x.%x", a[0], a[1], a[2], a[3], a[4], a[5]);
    BNEP_TRACE_DEBUG("profile registered %d, trace %d, got_my_bd_addr %d", bnep_cb.profile_registered,
                     bnep_cb.trace_level, bnep_cb.got_my_bd_addr);
    for (int i = 0; i < BNEP_MAX_CONNS; i++) {
        const tBNEP_CONN* p = &bnep_cb.bcb[i];
        const UINT8* r = p->rem_bda;
        BNEP_TRACE_DEBUG(
            "%d state %d, flags 0x%x, cid %d, pfilts %d, mfilts %d, src 0x%x, dst 0x%x, BD %x.%x.%x.%x.%x.%x",
            i, p->con_state, p->con_flags, p->l2cap_cid, p->rcvd_num_filters, p->rcvd_mcast_filters,
            bnep_get_uuid32(&p->src_uuid), bnep_get_uuid32(&p->dst_uuid), r[0], r[1], r[2], r[3], r[4], r[5]);
    }
}
