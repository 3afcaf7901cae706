/* L2CAP channels over AMP controllers: the AMP manager's channel operations (reserve,
 * create on a remote controller, assign to a logical link or back to BR/EDR, move), the
 * logical-link records, and block-based sending. An AMP controller takes data by blocks:
 * every logical link gets a quota of the controller's blocks, shared out by the links'
 * extended flow specs, and the controller's completed-blocks events give them back.
 * Stack task only. */
#include <string.h>

#include "btm_int.h"
#include "btu.h"
#include "btu_transport.h"
#include "hcisu.h"
#include "l2c_int.h"

#define L2C_AMP_MAX_PKT 1691
#define L2C_AMP_1500 1500
#define L2C_AMP_1500_USED 1484

// Id 0 stands for BR/EDR and has no controller record, so it gives NULL just as an id past the
// table does.
static l2c_amp_ctrl* ctrl_of(UINT8 amp_id) {
    return amp_id != 0 && amp_id < L2C_MAX_AMP_CTRLS ? &l2cb.amp_ctrl[amp_id] : NULL;
}

// Counts the blocks for a frame whose len includes the 4-byte HCI header, which takes no block
// space, and rounds up: len 517 with 512-byte blocks is 513 bytes, so (513 + 511) / 512 = 2. The
// answer is 0 when the block length is not known yet or nothing follows the header.
UINT16 l2c_amp_blocks_of(UINT16 len, UINT16 block_len) {
    if (block_len == 0 || len <= 4) return 0;
    return (UINT16)((len - 4 + block_len - 1) / block_len);
}

/* ---- registration and the controller ---- */

/* A2MP: enhanced retransmission, window 1, 255 transmissions, 2 s and 12 s, MPS 670 */
BOOLEAN L2CA_AmpRegister(const l2c_amp_cbacks* p_cb, tL2CA_FIXED_CHNL_CB* p_conn_cb,
                         tL2CA_FIXED_DATA_CB* p_data_cb) {
    // Without a table the callbacks registered earlier stay in force.
    if (p_cb) l2cb.amp_cbacks = *p_cb;
    l2cb.amp_registered = TRUE;
    l2c_fixed_chnl_reg r;
    memset(&r, 0, sizeof r);
    r.pL2CA_FixedConn_Cb = p_conn_cb;
    r.pL2CA_FixedData_Cb = p_data_cb;
    r.fixed_chnl_opts.mode = L2CAP_FCR_ERTM_MODE;
    r.fixed_chnl_opts.tx_win_sz = 1;
    r.fixed_chnl_opts.max_transmit = 255;
    r.fixed_chnl_opts.rtrans_tout = 2000;
    r.fixed_chnl_opts.mon_tout = 12000;
    r.fixed_chnl_opts.mps = 670;
    r.default_idle_tout = 0;
    return L2CA_RegisterFixedChannel(0x0003, &r);
}

BOOLEAN L2CA_AmpAddLc(UINT8 local_amp_id) {
    l2c_amp_ctrl* c = ctrl_of(local_amp_id);
    if (!c) return TRUE;
    c->id = local_amp_id;
    c->blocks_in_flight = 0;
    return TRUE;
}

/* ---- channel ids and channels ---- */

static void keep_ertm_info(l2c_ccb* c, const l2c_ertm_info* e) {
    c->ertm_info = *e;
    // A pool id that is the default marker or lies past GKI's pools is replaced by the real
    // default pool, so the size lookup below gets a valid index.
    UINT8* ids[4] = {&c->ertm_info.user_rx_pool_id, &c->ertm_info.user_tx_pool_id,
                     &c->ertm_info.fcr_rx_pool_id, &c->ertm_info.fcr_tx_pool_id};
    for (UINT8* id : ids)
        if (*id == L2CAP_DEFAULT_POOL || *id >= GKI_NUM_TOTAL_BUF_POOLS) *id = L2CAP_DEFAULT_POOL_ID;
    // 19 bytes of each receive buffer are kept back from the SDU; a buffer no larger than that
    // gives 0 instead of wrapping round.
    UINT16 sz = GKI_get_pool_bufsize(c->ertm_info.user_rx_pool_id);
    c->max_rx_sdu = (UINT16)(sz > 19 ? sz - 19 : 0);
}

// The channel gets an id but no link. L2CA_AmpCreateChannel attaches it to one later, or
// L2CA_UnreserveCID gives it back; 0 means no channel was free.
UINT16 L2CA_ReserveCID(const l2c_ertm_info* p_ertm_info) {
    l2c_ccb* c = l2cu_allocate_ccb(NULL, 0);
    if (!c) {
        L2CAP_TRACE_WARNING("L2CA_ReserveCID() - no CCB");
        return 0;
    }
    if (p_ertm_info) keep_ertm_info(c, p_ertm_info);
    L2CAP_TRACE_API("L2CA_ReserveCID()  CID: 0x%04x Preferred Mode: 0x%02x  Allowed Modes: %d", c->local_cid,
                    c->ertm_info.preferred_mode, c->ertm_info.allowed_modes);
    return c->local_cid;
}

// The settings are copied out before the link check, so the caller gets them even when the channel
// is in use and is therefore kept.
void L2CA_UnreserveCID(UINT16 cid, l2c_ertm_info* p_ertm_info) {
    l2c_ccb* c = l2cu_find_ccb_by_cid(NULL, cid);
    if (!c) {
        L2CAP_TRACE_WARNING("L2CA_UnreserveCID() - no CCB for CID: 0x%04x", cid);
        return;
    }
    if (p_ertm_info) *p_ertm_info = c->ertm_info;
    if (c->p_lcb) {
        L2CAP_TRACE_WARNING("L2CA_UnreserveCID() - CCB linked for CID: 0x%04x", cid);
        return;
    }
    l2cu_release_ccb(c);
}

// Bit 3 of the peer's fixed-channel mask stands for channel 0x0003, the one L2CA_AmpRegister
// registers.
static BOOLEAN peer_has_a2mp(const l2c_lcb* l) {
    return (l->peer_chnl_mask[0] & (1 << 3)) != 0;
}

UINT16 L2CA_AmpCreateChannel(UINT16 psm, BD_ADDR bd_addr, UINT8 remote_amp_id, UINT16 reserved_cid,
                             const l2c_ertm_info* p_ertm_info) {
    if (!BTM_IsDeviceUp()) {
        L2CAP_TRACE_WARNING("L2CA_AmpCreateChannel() - BTU not ready");
        return 0;
    }
    l2c_rcb* r = l2cu_find_rcb_by_psm(psm);
    if (!r) {
        L2CAP_TRACE_WARNING("L2CA_AmpCreateChannel() - no RCB for PSM: 0x%04x", psm);
        return 0;
    }
    l2c_lcb* l = l2cu_find_lcb_by_bd_addr(bd_addr);
    // The A2MP check applies only to a real remote controller; id 0 asks for BR/EDR and needs no
    // AMP support from the peer.
    if (!l || l->link_state != LINK_CONNECTED || (remote_amp_id != 0 && !peer_has_a2mp(l))) {
        L2CAP_TRACE_WARNING("L2CA_AmpCreateChannel() - not a valid AMP peer p_lcb: 0x%08x",
                            (UINT32)(uintptr_t)l);
        return 0;
    }
    // Three cases follow: a reserved channel without a link is attached to this one, a channel
    // already on this link is used as it is, and one on another link is refused. If none is found,
    // a new channel may be allocated.
    l2c_ccb* c = reserved_cid ? l2cu_find_ccb_by_cid(NULL, reserved_cid) : NULL;
    if (c && !c->p_lcb) {
        c->p_lcb = l;
        l2cu_enqueue_ccb(c);
    } else if (c && c->p_lcb != l) {
        L2CAP_TRACE_WARNING("L2CA_AmpCreateChannel() failed to allocate CCB  reserved_cid: 0x%04x",
                            reserved_cid);
        return 0;
    } else if (!c) {
        // For an AMP controller a reserved id must still exist, so its loss is an error. For
        // BR/EDR a new channel is allocated under the requested id instead.
        if (reserved_cid && remote_amp_id != 0) {
            L2CAP_TRACE_WARNING("L2CA_AmpCreateChannel() failed to allocate CCB  reserved_cid: 0x%04x",
                                reserved_cid);
            return 0;
        }
        if (reserved_cid)
            L2CAP_TRACE_DEBUG("L2CA_AmpCreateChannel() - CCB was not found for CID: 0x%08x allocating",
                              reserved_cid);
        c = l2cu_allocate_ccb(l, reserved_cid);
        if (!c) {
            L2CAP_TRACE_WARNING("L2CA_AmpCreateChannel() no free CCB  reserved_cid: 0x%04x", reserved_cid);
            return 0;
        }
    }
    // The registration, the controller id and the settings are stored before the connect event
    // runs, since the state machine works from the channel alone.
    c->p_rcb = r;
    c->remote_amp_id = remote_amp_id;
    if (p_ertm_info) keep_ertm_info(c, p_ertm_info);
    l2c_csm_execute(c, L2CEVT_L2CA_CONNECT_REQ, NULL);
    return c->local_cid;
}

/* ---- logical links ---- */

l2c_amp_llcb* l2c_amp_find_llcb_by_ll_handle(UINT8 amp_id, UINT16 handle) {
    // When amp_id has no controller record, the handle alone decides and the first match in the
    // pool is returned.
    l2c_amp_ctrl* c = ctrl_of(amp_id);
    for (int i = 0; i < L2C_MAX_AMP_LLCBS; i++) {
        l2c_amp_llcb* l = &l2cb.amp_llcb_pool[i];
        if (l->in_use && l->handle == handle && (!c || l->p_amp_ctrl == c)) return l;
    }
    return NULL;
}

// Takes the first free pool slot and appends it to the ACL link's list. It does not look for an
// existing record with this handle, so callers search first. The quota starts at 0, so data has to
// wait until l2c_amp_link_adjust_allocation has run.
l2c_amp_llcb* l2c_amp_allocate_llcb(UINT8 amp_id, UINT16 handle, l2c_lcb* p_lcb) {
    l2c_amp_ctrl* c = ctrl_of(amp_id);
    for (int i = 0; c && p_lcb && i < L2C_MAX_AMP_LLCBS; i++) {
        l2c_amp_llcb* l = &l2cb.amp_llcb_pool[i];
        if (l->in_use) continue;
        memset(l, 0, sizeof *l);
        l->in_use = 1;
        l->handle = handle;
        l->p_amp_ctrl = c;
        l->p_lcb = p_lcb;
        l2c_amp_llcb** pp = &p_lcb->p_first_llcb;
        // pp walks to the last next pointer while p_prev follows one record behind, so an empty
        // list leaves p_prev null and makes this record the first.
        while (*pp) {
            l->p_prev = *pp;
            pp = &(*pp)->p_next;
        }
        *pp = l;
        return l;
    }
    L2CAP_TRACE_ERROR("Cannot allocate LLCB, local_amp_id(%d) LLCB handle(0x%04X)", amp_id, handle);
    return NULL;
}

static void unlink_llcb(l2c_amp_llcb* l) {
    l2c_lcb* lcb = l->p_lcb;
    if (!lcb) return;
    if (l->p_prev)
        l->p_prev->p_next = l->p_next;
    else if (lcb->p_first_llcb == l)
        lcb->p_first_llcb = l->p_next;
    if (l->p_next) l->p_next->p_prev = l->p_prev;
    l->p_prev = l->p_next = NULL;
}

/* A channel leaves its logical link for BR/EDR scheduling. */
static void ccb_to_br_edr(l2c_ccb* c) {
    // The channel is dequeued while p_llcb still names the logical link and enqueued after it is
    // cleared, so each call acts on the right queue. The loop in l2c_amp_release_llcb ends only
    // because this step takes the first channel away.
    l2cu_dequeue_ccb(c);
    c->p_llcb = NULL;
    if (c->p_lcb) l2cu_enqueue_ccb(c);
}

// Channels go back to BR/EDR first, then the link's unsent frames are freed and its blocks
// returned. Callers run l2c_amp_link_adjust_allocation afterwards, so that the remaining links
// share what this one held.
void l2c_amp_release_llcb(l2c_amp_llcb* l) {
    if (!l || !l->in_use) return;
    L2CAP_TRACE_DEBUG("l2c_amp_release_llcb, LLCB handle(0x%04x)", l->handle);
    while (l->ccb_queue.p_first_ccb) ccb_to_br_edr(l->ccb_queue.p_first_ccb);
    /* blocks of frames never sent are not in flight */
    void* b;
    while ((b = GKI_dequeue(&l->xmit_q)) != NULL) GKI_freebuf(b);
    l2c_amp_ctrl* c = l->p_amp_ctrl;
    // No completion will be credited to this link any more, so its blocks are given back here: 5
    // in flight with 3 of them from this link leaves 2. The subtraction stops at 0.
    if (c && l->unacked_blocks)
        c->blocks_in_flight =
            c->blocks_in_flight > l->unacked_blocks ? (UINT16)(c->blocks_in_flight - l->unacked_blocks) : 0;
    l2c_lcb* lcb = l->p_lcb;
    unlink_llcb(l);
    l->in_use = 0;
    // Channels moved to BR/EDR above are already in the ACL link's own queue, so this holds only
    // when the link has neither channels nor logical links left.
    if (lcb && lcb->in_use && !lcb->ccb_queue.p_first_ccb && !lcb->p_first_llcb) l2cu_no_dynamic_ccbs(lcb);
}

// Puts the channel on the logical link with this handle, creating the record if there is none; a
// new record needs c->p_lcb. On failure the channel is on no logical link. Quotas are left to the
// caller.
BOOLEAN l2c_amp_assign_ccb_to_llcb(l2c_ccb* c, UINT8 amp_id, UINT16 handle) {
    if (c->p_llcb) {
        L2CAP_TRACE_WARNING("l2c_amp_assign_ccb_to_llcb - CID: 0x%04x already on handle: %u  new handle: %u",
                            c->local_cid, c->p_llcb->handle, handle);
        if (c->p_llcb->handle == handle) return TRUE;
        ccb_to_br_edr(c);
    }
    l2c_amp_llcb* l = l2c_amp_find_llcb_by_ll_handle(amp_id, handle);
    if (!l) l = l2c_amp_allocate_llcb(amp_id, handle, c->p_lcb);
    if (!l) {
        L2CAP_TRACE_ERROR("l2c_amp_assign_ccb_to_llcb - CID: 0x%04x no llcb available amp_id: %u  handle: %u",
                          c->local_cid, amp_id, handle);
        return FALSE;
    }
    // p_llcb changes between the two calls, so the channel leaves its old queue and enters the new
    // link's queue.
    l2cu_dequeue_ccb(c);
    c->p_llcb = l;
    l2cu_enqueue_ccb(c);
    return TRUE;
}

// FALSE means only that the channel id is unknown. TRUE is also returned when no logical link
// could be assigned, so it does not prove that the channel moved.
BOOLEAN L2CA_AmpAssignment(UINT16 cid, UINT8 amp_id, UINT16 ll_handle) {
    l2c_ccb* c = l2cu_find_ccb_by_cid(NULL, cid);
    if (!c) return FALSE;
    if (amp_id == 0) {
        l2c_amp_llcb* l = c->p_llcb;
        if (!l) {
            L2CAP_TRACE_WARNING("move from BR/EDR to BR/EDR doesn't make sense and crashes the system");
            return TRUE;
        }
        // The controller id is taken now because the link may be released two lines below, while
        // its quotas still have to be shared again.
        UINT8 id = l->p_amp_ctrl ? l->p_amp_ctrl->id : 0;
        ccb_to_br_edr(c);
        // Other channels may still use the logical link, so it goes only with the last one.
        if (!l->ccb_queue.p_first_ccb) l2c_amp_release_llcb(l);
        l2c_amp_link_adjust_allocation(id);
        l2cu_adjust_out_mps(c);
        // Data held back while the channel was on AMP has no other trigger here, so BR/EDR sending
        // is started at once.
        if (c->p_lcb) l2c_link_check_send_pkts(c->p_lcb, NULL, NULL);
        return TRUE;
    }
    if (!c->p_lcb || !l2c_amp_assign_ccb_to_llcb(c, amp_id, ll_handle)) return TRUE;
    // Quotas come before sending: a new logical link has quota 0, and l2c_amp_check_send_pkts
    // would find no room.
    l2c_amp_link_adjust_allocation(amp_id);
    l2cu_adjust_out_mps(c);
    l2c_amp_check_send_pkts(c->p_llcb, NULL, NULL);
    return TRUE;
}

// Any channels still on the logical link fall back to BR/EDR scheduling instead of being closed.
BOOLEAN L2CA_AmpRemoveChannel(UINT8 amp_id, UINT16 ll_handle) {
    l2c_amp_llcb* l = l2c_amp_find_llcb_by_ll_handle(amp_id, ll_handle);
    if (!l) return FALSE;
    l2c_amp_release_llcb(l);
    l2c_amp_link_adjust_allocation(amp_id);
    return TRUE;
}

/* ---- moves ---- */

BOOLEAN L2CA_AmpMoveChannel(UINT16 cid, UINT8 remote_amp_id) {
    l2c_ccb* c = l2cu_find_ccb_by_cid(NULL, cid);
    // A channel already moving is accepted too, so the request can be sent again.
    if (!c || !c->p_lcb || (c->chnl_state != CST_OPEN && c->chnl_state != CST_AMP_MOVING)) {
        L2CAP_TRACE_WARNING("L2CA_AmpMoveChannel - CID: 0x%04x in wrong state: %u", cid,
                            c ? c->chnl_state : 0);
        return FALSE;
    }
    l2cu_send_peer_move_req(c, remote_amp_id);
    // Outside CST_OPEN, l2c_amp_get_next_buffer_to_send passes the channel over, so its data waits
    // in its queues during the move. The channel timer limits how long the move may take.
    c->chnl_state = CST_AMP_MOVING;
    l2c_fcr_stop_timer(c);
    btu_start_timer(&c->timer_entry, BTU_TTYPE_L2CAP_CHNL, L2CAP_CHNL_CONNECT_TOUT);
    return TRUE;
}

BOOLEAN L2CA_AmpMoveChanRsp(UINT16 cid, UINT16 result) {
    l2c_ccb* c = l2cu_find_ccb_by_cid(NULL, cid);
    if (!c || c->chnl_state != CST_AMP_MOVING) {
        L2CAP_TRACE_WARNING("L2CA_AmpMoveChanRsp - CID: 0x%04x in wrong state: %u", cid,
                            c ? c->chnl_state : 0);
        return FALSE;
    }
    // Only the signal is sent here; this function does not itself end the moving state.
    l2cu_send_peer_move_rsp(c, result);
    return TRUE;
}

BOOLEAN L2CA_AmpMoveChanCfm(UINT16 cid, UINT16 result) {
    l2c_ccb* c = l2cu_find_ccb_by_cid(NULL, cid);
    if (!c || c->chnl_state != CST_AMP_MOVING) {
        L2CAP_TRACE_WARNING("L2CA_AmpMoveChanCfm - CID: 0x%04x in wrong state: %u", cid,
                            c ? c->chnl_state : 0);
        return FALSE;
    }
    l2cu_send_peer_move_cfm(c, result);
    return TRUE;
}

/* ---- the controller's events ---- */

void l2c_amp_process_write_fc_mode_complete(UINT8 controller_id, UINT8* p) {
    // Nothing depends on the outcome, so a failure is only traced.
    if (p && p[0] != 0)
        L2CAP_TRACE_WARNING("Failed to write flow control mode to local_amp_id=%d", controller_id);
}

/* Read Data Block Size: status, maximum ACL data packet length, data block length, total
 * number of data blocks */
void l2c_amp_process_read_data_block_size_complete(UINT8 controller_id, UINT8* p) {
    // On a failed status the values known so far stay in force. On success the sizes are stored
    // before quotas are computed and frames sent, because both use them.
    l2c_amp_ctrl* c = ctrl_of(controller_id);
    if (!c || !p) return;
    if (p[0] != 0) {
        L2CAP_TRACE_WARNING("Failed to read data block size from local_amp_id=%d", controller_id);
        return;
    }
    c->id = controller_id;
    UINT16 pkt = (UINT16)(p[1] | (p[2] << 8));
    UINT16 blk = (UINT16)(p[3] | (p[4] << 8));
    c->total_blocks = (UINT16)(p[5] | (p[6] << 8));
    // Both sizes turn 1500 into 1484, but only the packet length is capped at 1691: a reported
    // 2000 becomes 1691, while 1500 becomes 1484.
    if (pkt == L2C_AMP_1500) pkt = L2C_AMP_1500_USED;
    if (blk == L2C_AMP_1500) blk = L2C_AMP_1500_USED;
    if (pkt > L2C_AMP_MAX_PKT) pkt = L2C_AMP_MAX_PKT;
    c->max_pkt_len = pkt;
    c->block_len = blk;
    /* frames queued before the size was known wait for it too */
    BOOLEAN first = !c->block_size_known;
    c->block_size_known = 1;
    // Links assigned before the size was known got their quotas with a block length of 0, so these
    // are computed again before anything is sent.
    if (first) l2c_amp_link_adjust_allocation(controller_id);
    if (c->waiting_for_blocks || first) {
        // The flag is cleared before the loop because l2c_amp_check_send_pkts sends nothing while
        // it is set.
        c->waiting_for_blocks = 0;
        for (int i = 0; i < L2C_MAX_AMP_LLCBS; i++)
            if (l2cb.amp_llcb_pool[i].in_use && l2cb.amp_llcb_pool[i].p_amp_ctrl == c)
                l2c_amp_check_send_pkts(&l2cb.amp_llcb_pool[i], NULL, NULL);
    }
}

/* Number Of Completed Data Blocks: total number of data blocks u16, number of handles u8,
 * then per handle {handle u16, completed packets u16, completed blocks u16} */
void l2c_amp_process_num_compl_data_blocks_evt(UINT8 controller_id, UINT8* p, UINT16 evt_len) {
    // Gives completed blocks back to the controller and to the link that used them, then lets that
    // link send again. Events too short for the total and the count are ignored.
    l2c_amp_ctrl* c = ctrl_of(controller_id);
    if (!c || !p || evt_len < 3) return;
    c->total_blocks = (UINT16)(p[0] | (p[1] << 8));
    // A total of 0 stops all sending on this controller until its block size has been read again.
    if (c->total_blocks == 0) c->waiting_for_blocks = 1;
    UINT8 n = p[2];
    const UINT8* q = p + 3;
    // The event's length bounds the loop as well as the count: with 9 bytes and a count of 5, the
    // first record ends at 3 + 6 = 9 and the second would need 15, so one is read.
    for (UINT8 i = 0; i < n && (UINT32)(q - p) + 6 <= evt_len; i++, q += 6) {
        // The handle is the low 12 bits of its field; the completed-packet count in q[2] and q[3]
        // is not used.
        UINT16 handle = (UINT16)((q[0] | (q[1] << 8)) & 0x0FFF);
        UINT16 blocks = (UINT16)(q[4] | (q[5] << 8));
        l2c_amp_llcb* l = l2c_amp_find_llcb_by_ll_handle(controller_id, handle);
        if (!l) {
            L2CAP_TRACE_DEBUG("Fixed ll_handle %d to 0", handle);
            l = l2c_amp_find_llcb_by_ll_handle(controller_id, 0);
        }
        // The controller's count drops even when no link matches. With 4 in flight, a report of 2
        // for an unknown handle leaves 2 there and changes no link, unless one has handle 0.
        c->blocks_in_flight = c->blocks_in_flight > blocks ? (UINT16)(c->blocks_in_flight - blocks) : 0;
        if (!l) continue;
        l->unacked_blocks = l->unacked_blocks > blocks ? (UINT16)(l->unacked_blocks - blocks) : 0;
        L2CAP_TRACE_DEBUG("Total(Blocks=%d,Unack=%d) LLink(0x%x,Quota=%d,Unack=%d)", c->total_blocks,
                          c->blocks_in_flight, l->handle, l->block_quota, l->unacked_blocks);
        l2c_amp_check_send_pkts(l, NULL, NULL);
    }
}

/* ---- sending ---- */

static BOOLEAN pool_nearly_full(UINT8 pool) {
    // Only the shared default pool is watched; a channel with its own pool cannot starve others
    // this way.
    return pool == L2CAP_DEFAULT_POOL_ID && GKI_poolutilization(pool) > 90;
}

// Takes one frame from the first channel in queue order that can send, and returns it with its HCI
// header in place, owned by the caller. Each search starts at the head, so channels nearer the
// front go first. NULL means nothing can be sent now.
BT_HDR* l2c_amp_get_next_buffer_to_send(l2c_amp_llcb* l, UINT16 max_len) {
    for (l2c_ccb* c = l->ccb_queue.p_first_ccb; c; c = c->p_next_ccb) {
        if (!c->in_use || c->chnl_state != CST_OPEN || c->fcrb.wait_ack || c->fcrb.fcrb_remote_busy) continue;
        BT_HDR* b = NULL;
        UINT8 mode = c->peer_cfg.fcr.mode;
        if (mode == L2CAP_FCR_BASIC_MODE) {
            // A basic-mode frame is taken whole, without regard to max_len, so the caller has to
            // check its size again.
            b = (BT_HDR*)GKI_dequeue(&c->xmit_hold_q);
        } else if (mode == L2CAP_FCR_STREAM_MODE) {
            if (GKI_queue_is_empty(&c->xmit_hold_q)) continue;
            b = l2c_fcr_get_next_xmit_sdu_seg(c, max_len);
            if (b && c->p_rcb && c->p_rcb->api.pL2CA_TxComplete_Cb) {
                // The control field follows the 4-byte L2CAP header, and its top two bits tell the
                // segment's place in the SDU: 0 is a whole SDU and 2 the last segment. So 0x8000
                // reports completion and 0x4000, a first segment, does not. It is read before the
                // HCI header is added in front.
                UINT16 ctl =
                    (UINT16)(((UINT8*)(b + 1))[b->offset + 4] | (((UINT8*)(b + 1))[b->offset + 5] << 8));
                UINT16 sar = (UINT16)(ctl >> 14);
                if (sar == 0 || sar == 2) c->p_rcb->api.pL2CA_TxComplete_Cb(c->local_cid, 1);
            }
        } else {
            // Retransmissions skip the checks below; only new data must wait for the peer's window
            // and for buffers.
            if (GKI_queue_is_empty(&c->fcrb.retrans_q)) {
                if (GKI_queue_is_empty(&c->xmit_hold_q)) continue;
                UINT8 pool = c->ertm_info.fcr_tx_pool_id;
                if (pool_nearly_full(pool) || l2c_fcr_is_flow_controlled(c) || GKI_poolfreecount(pool) <= 1)
                    continue;
            }
            b = l2c_fcr_get_next_xmit_sdu_seg(c, max_len);
        }
        if (!b) continue;
        l2cu_check_channel_congestion(c);
        l2cu_set_acl_hci_header(b, c);
        return b;
    }
    return NULL;
}

/* the controller may take the frame: both the link's quota and the controller's blocks */
static BOOLEAN fits(const l2c_amp_llcb* l, const l2c_amp_ctrl* c, UINT16 blocks) {
    // The sums are made in int, so they cannot wrap at 16 bits. With a quota of 4 and 3
    // unacknowledged, a 2-block frame gives 5 and has to wait.
    return l->unacked_blocks + blocks <= l->block_quota && c->blocks_in_flight + blocks <= c->total_blocks;
}

static void send_frame(l2c_amp_llcb* l, l2c_amp_ctrl* c, BT_HDR* b, UINT16 blocks) {
    // Both counts rise here and fall with the completed-blocks event, which is what keeps the link
    // and its controller in step.
    l->unacked_blocks = (UINT16)(l->unacked_blocks + blocks);
    c->blocks_in_flight = (UINT16)(c->blocks_in_flight + blocks);
    L2CAP_TRACE_DEBUG("AMP controller %d Total(Blocks=%d,Unack=%d) LLink(0x%04x,Quota=%d,Unack=%d)", c->id,
                      c->total_blocks, c->blocks_in_flight, l->handle, l->block_quota, l->unacked_blocks);
    b->layer_specific = 0;
    btu_transport_send(b, (UINT16)(HCISU_MSG_ACL_DATA + c->id));
}

// Takes over p_buf in every case: it is queued, or freed when the link is gone. With a buffer, at
// most one frame is sent, from the head of xmit_q. Without one, xmit_q is emptied first and then
// the channels are served until room or data runs out.
void l2c_amp_check_send_pkts(l2c_amp_llcb* l, l2c_ccb* p_ccb, BT_HDR* p_buf) {
    if (!l || !l->in_use || !l->p_amp_ctrl) {
        if (p_buf) GKI_freebuf(p_buf);
        return;
    }
    l2c_amp_ctrl* c = l->p_amp_ctrl;
    if (p_buf) {
        p_buf->event = p_ccb ? p_ccb->local_cid : 0;
        GKI_enqueue(&l->xmit_q, p_buf);
    }
    // A buffer queued just above stays in xmit_q until the block size is known and the controller
    // takes data again.
    if (c->waiting_for_blocks || !c->block_len) return;
    while (!GKI_queue_is_empty(&l->xmit_q)) {
        BT_HDR* b = (BT_HDR*)GKI_getfirst(&l->xmit_q);
        UINT16 blocks = l2c_amp_blocks_of(b->len, c->block_len);
        // The head blocks the frames behind it even if a smaller one would fit, which keeps them
        // in order.
        if (!fits(l, c, blocks)) return;
        GKI_dequeue(&l->xmit_q);
        send_frame(l, c, b, blocks);
        if (p_buf) return;
    }
    if (p_buf) return;
    for (;;) {
        // A later event can lower the total below what is in flight, and a new allocation can
        // shrink the quota, so both differences stop at 0.
        UINT16 free_ctrl =
            c->total_blocks > c->blocks_in_flight ? (UINT16)(c->total_blocks - c->blocks_in_flight) : 0;
        UINT16 free_quota =
            l->block_quota > l->unacked_blocks ? (UINT16)(l->block_quota - l->unacked_blocks) : 0;
        // The smaller allowance decides: one free block of 512 bytes gives 512, even when the
        // packet limit is 1021. The product is 32 bits wide because it can pass 65535.
        UINT32 room = (UINT32)c->block_len * (free_ctrl < free_quota ? free_ctrl : free_quota);
        if (room == 0) return;
        UINT16 max_len = room < c->max_pkt_len ? (UINT16)room : c->max_pkt_len;
        BT_HDR* b = l2c_amp_get_next_buffer_to_send(l, max_len);
        if (!b) return;
        UINT16 blocks = l2c_amp_blocks_of(b->len, c->block_len);
        if (!fits(l, c, blocks)) {
            /* a frame larger than the room offered waits at the head */
            GKI_enqueue_head(&l->xmit_q, b);
            return;
        }
        send_frame(l, c, b, blocks);
    }
}

/* ---- block quotas ---- */

static UINT16 blocks_per_frame(UINT16 mps, UINT16 block_len) {
    // Rounds the MPS plus 12 bytes up to whole blocks: 500 with 1000-byte blocks gives 1511 / 1000
    // = 1, and 512 with 512-byte blocks gives 1035 / 512 = 2. Even an MPS of 0 needs one block
    // once blocks are at least 12 bytes long.
    return block_len ? (UINT16)((mps + block_len + 11) / block_len) : 0;
}

// Shares the controller's blocks out in two passes: the first finds each link's minimum and
// weight, the second adds a weighted part of what is left. It has to run whenever links come or
// go; it sends nothing itself.
void l2c_amp_link_adjust_allocation(UINT8 amp_id) {
    l2c_amp_ctrl* c = ctrl_of(amp_id);
    if (!c) return;
    UINT16 L = c->block_len;
    UINT32 min_sum = 0, weight_sum = 0;
    UINT16 mins[L2C_MAX_AMP_LLCBS] = {0};
    UINT8 stypes[L2C_MAX_AMP_LLCBS] = {0};
    for (int i = 0; i < L2C_MAX_AMP_LLCBS; i++) {
        l2c_amp_llcb* l = &l2cb.amp_llcb_pool[i];
        if (!l->in_use || l->p_amp_ctrl != c) continue;
        UINT8 fs[16];
        UINT8 stype = 0;
        UINT32 latency = 0xFFFFFFFF;
        if (l2cb.amp_cbacks.pL2CA_AmpGetTxFlowSpec_Cb &&
            l2cb.amp_cbacks.pL2CA_AmpGetTxFlowSpec_Cb(amp_id, l->handle, fs)) {
            // Byte 1 of the flow spec is the service type, and bytes 8 to 11 are the access
            // latency, low byte first.
            stype = fs[1];
            latency = (UINT32)fs[8] | ((UINT32)fs[9] << 8) | ((UINT32)fs[10] << 16) | ((UINT32)fs[11] << 24);
        } else {
            // The service type stays 0, no traffic, so minimum, weight and quota all become 0.
            L2CAP_TRACE_WARNING("Cannot get ext flow spec for logical link(0x%04x)", l->handle);
        }
        stypes[i] = stype;
        l2c_ccb* first = l->ccb_queue.p_first_ccb;
        UINT16 min = 0, weight = 0;
        // Best effort: the largest MPS and the highest rate may come from different channels, so
        // the minimum fits any channel's frame.
        if (stype == 1) {
            UINT16 mps = 0;
            UINT8 rate = 0;
            for (l2c_ccb* k = first; k; k = k->p_next_ccb) {
                if (k->peer_cfg.fcr.mps > mps) mps = k->peer_cfg.fcr.mps;
                if (k->tx_data_rate > rate) rate = k->tx_data_rate;
            }
            min = blocks_per_frame(mps, L);
            weight = (UINT16)(min * rate);
        } else if (stype == 2 && first) {
            // Guaranteed service looks at the first channel only. With a latency limit the minimum
            // covers a whole SDU: MTU 1000 and MPS 400 make 3 frames, and at one 512-byte block
            // each that is 3 blocks. An MPS of 0 takes the other branch, which avoids the
            // division.
            UINT16 mps = first->peer_cfg.fcr.mps;
            if (latency == 0xFFFFFFFF || mps == 0)
                min = blocks_per_frame(mps, L);
            else
                min = (UINT16)(((first->peer_cfg.mtu + mps - 1) / mps) * blocks_per_frame(mps, L));
            weight = (UINT16)(min * first->tx_data_rate);
        } else if (stype > 2) {
            // For other service types the link keeps its present quota as its minimum, along with
            // its weight.
            min = l->block_quota;
            weight = l->weight;
        }
        mins[i] = min;
        l->weight = weight;
        min_sum += min;
        weight_sum += weight;
    }
    // When the minimums exceed the total, each link still gets its minimum; fits() then holds the
    // sum of sent blocks to the controller's total.
    UINT32 spare = c->total_blocks > min_sum ? c->total_blocks - min_sum : 0;
    for (int i = 0; i < L2C_MAX_AMP_LLCBS; i++) {
        l2c_amp_llcb* l = &l2cb.amp_llcb_pool[i];
        if (!l->in_use || l->p_amp_ctrl != c) continue;
        UINT32 q = mins[i];
        // The share is rounded to the nearest block. With 7 spare and weights 2 and 6, the links
        // get (14 + 4) / 8 = 2 and (42 + 4) / 8 = 5 on top of their minimums. If all weights are
        // 0, the spare blocks stay unassigned.
        if (weight_sum) q += (spare * l->weight + weight_sum / 2) / weight_sum;
        l->block_quota = (UINT16)q;
        L2CAP_TRACE_DEBUG("LLCB: handle(0x%04x), stype(%d), weight(%d), block_quota(%d)", l->handle,
                          stypes[i], l->weight, l->block_quota);
    }
}
