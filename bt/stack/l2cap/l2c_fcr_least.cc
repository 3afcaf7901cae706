/* L2CAP's side of channels over AMP controllers as far as the AMP manager needs it while
 * no AMP controller is in the build: channels are reserved and opened on BR/EDR, and a
 * channel never runs on an AMP. Their own definitions replace these. */
#include <string.h>

#include "btm_int.h"
#include "l2c_int.h"

// Stands in for the AMP side of L2CAP while channels run on BR/EDR. A channel can be reserved as a
// control block with no link, and is attached to a connected link when it is created; from there
// the channel state machine drives it. Apart from registration, the entry points that act on a
// channel find it by local CID and report failure with 0 or FALSE. The move and removal calls have
// no controller behind them, so they refuse unless a channel is already in the moving state.
#define W VMK_WEAK
// Takes over p_buf: there is no logical link to send it on, so it is freed here and the caller
// must not touch it again. A null buffer makes the call do nothing.
W void l2c_amp_check_send_pkts(l2c_amp_llcb*, l2c_ccb*, BT_HDR* p_buf) {
    if (p_buf) GKI_freebuf(p_buf);
}
W void l2c_amp_release_llcb(l2c_amp_llcb*) {}

/* A2MP: enhanced retransmission, window 1, 255 transmissions, 2 s and 12 s, MPS 670 */
W BOOLEAN L2CA_AmpRegister(const l2c_amp_cbacks* p_cb, tL2CA_FIXED_CHNL_CB* p_conn_cb,
                           tL2CA_FIXED_DATA_CB* p_data_cb) {
    // The callbacks are copied by value, so the caller's structure need not outlive the call. A
    // null pointer leaves the callbacks already stored in place.
    if (p_cb) l2cb.amp_cbacks = *p_cb;
    l2cb.amp_registered = TRUE;
    l2c_fixed_chnl_reg r;
    // Cleared first so that callbacks and options not set below are zero instead of stack
    // contents.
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

W BOOLEAN L2CA_AmpAddLc(UINT8) {
    return TRUE;
}

// Works on the channel's own copy, so replacing pool ids does not alter the caller's structure.
static void keep_ertm_info(l2c_ccb* c, const l2c_ertm_info* e) {
    c->ertm_info = *e;
    UINT8* ids[4] = {&c->ertm_info.user_rx_pool_id, &c->ertm_info.user_tx_pool_id,
                     &c->ertm_info.fcr_rx_pool_id, &c->ertm_info.fcr_tx_pool_id};
    // The default marker and ids past the last pool both become pool 3. This must come before the
    // size lookup below, which needs a real pool id.
    for (UINT8* id : ids)
        if (*id == L2CAP_DEFAULT_POOL || *id >= GKI_NUM_TOTAL_BUF_POOLS) *id = L2CAP_DEFAULT_POOL_ID;
    UINT16 sz = GKI_get_pool_bufsize(c->ertm_info.user_rx_pool_id);
    // The guard stops an unsigned wrap: a pool buffer of 660 bytes gives 641, while one of 10
    // gives 0 where 10 - 19 would be stored as 65527.
    c->max_rx_sdu = (UINT16)(sz > 19 ? sz - 19 : 0);
}

W UINT16 L2CA_ReserveCID(const l2c_ertm_info* p_ertm_info) {
    // The null link is what marks the channel as reserved; L2CA_AmpCreateChannel looks for that
    // and fills it in.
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

W void L2CA_UnreserveCID(UINT16 cid, l2c_ertm_info* p_ertm_info) {
    l2c_ccb* c = l2cu_find_ccb_by_cid(NULL, cid);
    if (!c) {
        L2CAP_TRACE_WARNING("L2CA_UnreserveCID() - no CCB for CID: 0x%04x", cid);
        return;
    }
    // Copied out before the release, since the block can be reused afterwards. The caller also
    // gets the options when the release is refused below.
    if (p_ertm_info) *p_ertm_info = c->ertm_info;
    // A channel that has a link belongs to a connection and has to be closed through it, so just
    // an unlinked reservation is given back here.
    if (c->p_lcb) {
        L2CAP_TRACE_WARNING("L2CA_UnreserveCID() - CCB linked for CID: 0x%04x", cid);
        return;
    }
    l2cu_release_ccb(c);
}

/* BR/EDR only here: a remote AMP controller is refused */
W UINT16 L2CA_AmpCreateChannel(UINT16 psm, BD_ADDR bd_addr, UINT8 remote_amp_id, UINT16 reserved_cid,
                               const l2c_ertm_info* p_ertm_info) {
    // The failure returns all come before a channel is changed, so a reserved CID is still
    // reserved after a 0.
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
    // The link must already be up; this call does not start one.
    if (!l || l->link_state != LINK_CONNECTED || remote_amp_id != 0) {
        L2CAP_TRACE_WARNING("L2CA_AmpCreateChannel() - not a valid AMP peer p_lcb: 0x%08x",
                            (UINT32)(uintptr_t)l);
        return 0;
    }
    l2c_ccb* c = reserved_cid ? l2cu_find_ccb_by_cid(NULL, reserved_cid) : NULL;
    if (c && !c->p_lcb) {
        // The link goes in before the enqueue, which gets just the channel and has to reach the
        // link's queue through it.
        c->p_lcb = l;
        l2cu_enqueue_ccb(c);
    } else if (!c) {
        if (reserved_cid)
            L2CAP_TRACE_DEBUG("L2CA_AmpCreateChannel() - CCB was not found for CID: 0x%08x allocating",
                              reserved_cid);
        c = l2cu_allocate_ccb(l, reserved_cid);
        if (!c) {
            L2CAP_TRACE_WARNING("L2CA_AmpCreateChannel() no free CCB  reserved_cid: 0x%04x", reserved_cid);
            return 0;
        }
    }
    // The registration, controller id and options are set before the event, because the state
    // machine works from the channel record.
    c->p_rcb = r;
    c->remote_amp_id = remote_amp_id;
    // With a null pointer, options kept by L2CA_ReserveCID stay in force.
    if (p_ertm_info) keep_ertm_info(c, p_ertm_info);
    l2c_csm_execute(c, L2CEVT_L2CA_CONNECT_REQ, NULL);
    return c->local_cid;
}

// Moves nothing: the result says whether the CID exists, and the link handle is ignored.
W BOOLEAN L2CA_AmpAssignment(UINT16 cid, UINT8 amp_id, UINT16) {
    l2c_ccb* c = l2cu_find_ccb_by_cid(NULL, cid);
    if (!c) return FALSE;
    if (amp_id == 0 && !c->p_llcb)
        L2CAP_TRACE_WARNING("move from BR/EDR to BR/EDR doesn't make sense and crashes the system");
    return TRUE;
}

W BOOLEAN L2CA_AmpRemoveChannel(UINT8, UINT16) {
    return FALSE;
}

W BOOLEAN L2CA_AmpMoveChannel(UINT16 cid, UINT8) {
    l2c_ccb* c = l2cu_find_ccb_by_cid(NULL, cid);
    // An unknown CID is logged as state 0, the same number as CST_CLOSED.
    L2CAP_TRACE_WARNING("L2CA_AmpMoveChannel - CID: 0x%04x in wrong state: %u", cid, c ? c->chnl_state : 0);
    return FALSE;
}

W BOOLEAN L2CA_AmpMoveChanRsp(UINT16 cid, UINT16 result) {
    l2c_ccb* c = l2cu_find_ccb_by_cid(NULL, cid);
    if (!c || c->chnl_state != CST_AMP_MOVING) {
        L2CAP_TRACE_WARNING("L2CA_AmpMoveChanRsp - CID: 0x%04x in wrong state: %u", cid,
                            c ? c->chnl_state : 0);
        return FALSE;
    }
    // Reached just in CST_AMP_MOVING, when there is a move to answer.
    l2cu_send_peer_move_rsp(c, result);
    return TRUE;
}

W BOOLEAN L2CA_AmpMoveChanCfm(UINT16 cid, UINT16 result) {
    l2c_ccb* c = l2cu_find_ccb_by_cid(NULL, cid);
    if (!c || c->chnl_state != CST_AMP_MOVING) {
        L2CAP_TRACE_WARNING("L2CA_AmpMoveChanCfm - CID: 0x%04x in wrong state: %u", cid,
                            c ? c->chnl_state : 0);
        return FALSE;
    }
    l2cu_send_peer_move_cfm(c, result);
    return TRUE;
}
