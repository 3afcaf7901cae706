/* AMP manager: channel moves between BR/EDR and the AMP, in both roles. The initiator
 * prepares the target (remote controller information, assoc, physical link) and sends
 * the Move Channel Request; the acceptor checks a peer's request and creates the logical
 * link on the target. A move always ends with the channel on one leg: the other is
 * released. This is the state LOG_LINK_MOVING of the logical-link machine. Stack task only. */
#include <string.h>

#include "amp_int.h"
#include "btm_int.h"
#include "btu.h"
#include "hcimsgs.h"
#include "hcimsgs_gen.h"

// Bounds each wait of a move: for the remote controller's answer, the peer's response or
// confirmation, and the logical link on the target. Its expiry reaches move_timeout through
// AMP_EVT_LOG_LINK_TIMEOUT.
#define AMP_MOVE_SECS 9
#define AMP_MOVE_DISC_SECS 11
// Runs on release_timer and not on timer, so that an old leg can still be winding down while the
// channel already uses timer for something new.
#define AMP_MOVE_RELEASE_SECS 2

/* Move Channel Response results */
#define MOVE_RSP_SUCCESS 0
#define MOVE_RSP_PENDING 1
#define MOVE_RSP_BAD_CTRL 2
#define MOVE_RSP_SAME_CTRL 3
#define MOVE_RSP_CFG_NOT_SUPP 4
#define MOVE_RSP_NOT_ALLOWED 6
#define MOVE_HELD 0xFF /* our own: the request waits for the physical link */

// The channel's own address travels in param, because a timer entry that expires has nothing else
// here to say which channel it belongs to.
static void start_timer(amp_llcb* p, UINT16 type, UINT32 secs) {
    p->timer.param = (uintptr_t)p;
    btu_start_timer(&p->timer, type, secs);
}

static void start_release_timer(amp_llcb* p) {
    p->release_timer.param = (uintptr_t)p;
    btu_start_timer(&p->release_timer, BTU_TTYPE_AMP_LL_RELEASE, AMP_MOVE_RELEASE_SECS);
}

// criteria holds a preference in the bits of AMP_CRITERIA_MASK and flags above them. Comparisons
// with a single AMP_USE_AMP_ value need the flags stripped, or a flagged channel would match none
// of them.
static UINT8 criteria_value(const amp_llcb* p) {
    return (UINT8)(p->criteria & AMP_CRITERIA_MASK);
}

// The resting state is derived from p_pl alone: a physical link means the channel lives on the
// AMP, NULL means BR/EDR. When a move succeeds, the legs must therefore be swapped before this is
// called.
static void back_to_leg(amp_llcb* p) {
    p->subst = 0;
    p->state = p->p_pl ? AMP_LOG_LINK_OPERATIONAL : AMP_BR_EDR;
}

// Gives back the count that amp_sm_move_req or amp_sm_move_ind took on the target's physical link.
// After a successful swap p_move_pl is the old leg, so the same call then drops the old leg's
// count. It goes before amp_deallocate_move_data wherever both are called, as it needs p_move_pl.
// The zero test keeps the unsigned count from wrapping.
static void move_pl_lose(amp_llcb* p) {
    if (p->p_move_pl && p->p_move_pl->num_chan) p->p_move_pl->num_chan--;
}

/* the remote controller's information first, then its assoc; the physical side takes it
 * from there */
static void ask_info_or_assoc(amp_llcb* p, tAMP_RHCB* rh, tAMP_RC* rc) {
    // The channel keeps indexes to the controller pair, not pointers. The local index is 0 because
    // the moves here work with lccb[0] alone. No count is taken on a physical link during this
    // preparation, so giving it up needs no move_pl_lose.
    p->i_lc = 0;
    p->i_rh = amp_get_rh_ind(rh);
    p->i_rc = amp_get_rc_ind(rh, rc);
    p->state = AMP_LOG_LINK_MOVING;
    /* through the remote controller's own request state, so that its answer is taken */
    if (rc->info_valid) {
        amp_prep_get_request(rh, rc, AMP_GET_AMP_ASSOC_REQ);
        p->subst = AMP_MOVE_STATE_GET_ASSOC;
    } else {
        amp_prep_get_request(rh, rc, AMP_GET_INFO_REQ);
        p->subst = AMP_MOVE_STATE_GET_INFO;
    }
    // One timer covers the question just asked. If it runs out in either substate, move_timeout
    // puts the channel back in BR_EDR without telling the peer, which has not been sent a move
    // request yet.
    start_timer(p, BTU_TTYPE_AMP_LL_MOVE, AMP_MOVE_SECS);
}

/* ---- asking for a move ---- */

UINT8 amp_chan_move_req(UINT16 cid) {
    // The range test must come before the array access, since the CID is turned into an index by
    // subtraction: AMP_FIRST_LCID + 2 selects llcb[2], and a smaller CID would give a negative
    // index.
    if (cid < AMP_FIRST_LCID || cid >= AMP_FIRST_LCID + AMP_MAX_LLCB) {
        AMP_TRACE_WARNING("AMP   CID 0x%04x is invalid - move fails", cid);
        return AMP_MOVE_NOT_STARTED;
    }
    amp_llcb* p = &amp_cb.llcb[cid - AMP_FIRST_LCID];
    if (!p->in_use || p->cid != cid) {
        AMP_TRACE_WARNING("AMP   CID 0x%04x is not in use - move fails", cid);
        return AMP_MOVE_NOT_STARTED;
    }
    // Controller id 0 stands for BR/EDR on both sides, so a channel without a physical link is
    // reported and compared as 0/0.
    UINT8 cur_lc = 0, cur_rc = 0;
    if (p->p_pl) {
        cur_lc = amp_cb.lccb[0].lc_id;
        cur_rc = p->p_pl->rc_id;
    }
    if (p->state == AMP_LOG_LINK_MOVING) {
        UINT8 to_lc = 0, to_rc = 0;
        if (p->p_move_pl) {
            to_lc = amp_cb.lccb[0].lc_id;
            to_rc = p->p_move_pl->rc_id;
        }
        AMP_TRACE_EVENT("AMP - CID 0x%04x is already moving from 0x%02x/0x%02x to 0x%02x/0x%02x", cid, cur_lc,
                        cur_rc, to_lc, to_rc);
        // A move under way counts as started, so a repeated request is harmless to the caller. It
        // does not change the target that was already chosen.
        return AMP_MOVE_STARTED;
    }
    if (p->state != AMP_LOG_LINK_OPERATIONAL && p->state != AMP_BR_EDR) {
        AMP_TRACE_WARNING("AMP   CID 0x%04x is in wrong state 0x%02x - move fails", cid, p->state);
        return AMP_MOVE_NOT_STARTED;
    }
    UINT8 lc_id, rc_id;
    if (!amp_find_pair_to_move_to(cid, &lc_id, &rc_id)) {
        AMP_TRACE_WARNING("AMP    no controller to move to for CID 0x%04x, criteria 0x%08x", cid,
                          p->criteria);
        return AMP_MOVE_NOT_STARTED;
    }
    // Only the remote id is compared. For a channel on BR/EDR with BR/EDR chosen again this is 0
    // == 0, so that case ends here too and no request is sent to the peer.
    if (rc_id == cur_rc) {
        AMP_TRACE_WARNING(
            "AMP - Can't move CID 0x%04x from loc/rem Ctrl IDs: 0x%02x/0x%02x, to 0x%02x/0x%02x", cid, cur_lc,
            cur_rc, lc_id, rc_id);
        return AMP_MOVE_ALREADY_THERE;
    }
    AMP_TRACE_EVENT("AMP - Go to SM to move CID 0x%04x to Ctrlr IDs: local 0x%02x, remote: 0x%02x", cid,
                    lc_id, rc_id);
    tAMP_LL_EVT_DATA d;
    memset(&d, 0, sizeof d);
    d.lc_id = lc_id;
    d.rc_id = rc_id;
    // The event comes back to amp_sm_move_req by way of amp_sm_move_event, as the state was just
    // checked to be one of the two resting ones. Any result but AMP_SM_OK, such as a target link
    // that is not ready, is reported as not started.
    return amp_ll_sm_exec(p, AMP_EVT_UL_MOVE_REQ, &d) == AMP_SM_OK ? AMP_MOVE_STARTED : AMP_MOVE_NOT_STARTED;
}

/* ---- the initiator ---- */

static UINT16 amp_sm_move_req(amp_llcb* p, UINT8 lc_id, UINT8 rc_id) {
    // The state is set before the target is known to be usable, so each failing exit below has to
    // call back_to_leg. Clearing move_ll.valid matters for the end of the move: a stale valid
    // handle would be taken for a logical link that needs disconnecting.
    p->state = AMP_LOG_LINK_MOVING;
    p->subst = AMP_MOVE_SENT_MOVE_REQ;
    p->move_ll_status = AMP_MOVE_LL_NOT_STARTED;
    p->move_ll.valid = 0;
    // BR/EDR needs neither a physical nor a logical link, so the request can go out at once. The
    // status stays AMP_MOVE_LL_NOT_STARTED until peer_move_rsp sees the peer accept.
    if (lc_id == 0) {
        p->move_amp_idx = 0;
        p->p_move_pl = NULL;
        AMP_TRACE_EVENT("AMP          For CID 0x%04x send Move Channel Request to BR/EDR ctrlr", p->cid);
        L2CA_AmpMoveChannel(p->cid, 0);
        start_timer(p, BTU_TTYPE_AMP_LL_MOVE, AMP_MOVE_SECS);
        return AMP_SM_OK;
    }
    tAMP_RHCB* rh = amp_find_p_rh_by_bd_addr(p->bd_addr);
    tAMP_LCCB* lc = amp_find_lccb_by_lc_id(lc_id);
    if (!rh || lc != &amp_cb.lccb[0]) {
        back_to_leg(p);
        return AMP_SM_BAD_ARG;
    }
    tAMP_PLCB* pl = amp_find_operational_phys_link_to_bd_addr(lc, p->bd_addr);
    if (pl) {
        p->p_move_pl = pl;
        // The channel counts on the target link from the moment it asks, so the link shows a user
        // during the move. A timeout or a failed move has to take this count back.
        pl->num_chan++;
        p->move_amp_idx = lc->amp_idx;
        AMP_TRACE_EVENT(
            "AMP          For CID 0x%04x send Move Channel Request to AMP ctrlr 0x%02x, num_llcbs=%u", p->cid,
            rc_id, pl->num_chan);
        L2CA_AmpMoveChannel(p->cid, rc_id);
        start_timer(p, BTU_TTYPE_AMP_LL_MOVE, AMP_MOVE_SECS);
        return AMP_SM_OK;
    }
    UINT16 i_rc = amp_find_rc_by_rh_rc_id(amp_get_rh_ind(rh), rc_id);
    // No operational link was found, so a control block found here belongs to a link in some other
    // state. A second one can't be prepared beside it, and the request is turned down. Only with
    // no link at all does the preparation start.
    pl = amp_find_plcb_by_lc_rh(0, amp_get_rh_ind(rh));
    if (i_rc == AMP_NOT_FOUND || pl) {
        if (pl)
            AMP_TRACE_WARNING("AMP          For CID 0x%04x the state of the link to move to is 0x%02x",
                              p->cid, pl->state);
        back_to_leg(p);
        return AMP_SM_BAD_ARG;
    }
    ask_info_or_assoc(p, rh, &rh->rc[i_rc]);
    return AMP_SM_OK;
}

/* An open BR/EDR channel that may use an AMP goes there, or gets its target prepared. */
static UINT16 amp_sm_try_move_to_amp(amp_llcb* p) {
    tAMP_RHCB* rh = amp_find_p_rh_by_bd_addr(p->bd_addr);
    tAMP_LCCB* lc;
    tAMP_RC* rc;
    // Every exit that leaves the channel where it is returns AMP_SM_OK: finding no reason to move
    // is a normal outcome. This also runs again in substate AMP_MOVE_STATE_GET_INFO, where a now
    // valid info takes the preparation on to the assoc.
    if (!rh || !rh->disc_rsp_rcvd || !amp_find_best_amp_ctrlr_pair(rh, 0, &lc, &rc)) return AMP_SM_OK;
    UINT32 c = p->criteria;
    if (c == 0) return AMP_SM_OK;
    // Bits above the mask mark an auto-switch channel. It goes to the AMP only when the traffic
    // threshold is exceeded and the remote controller has not paused switching; after that it is
    // judged by its plain preference like other channels.
    if (c & ~AMP_CRITERIA_MASK) {
        if (!rh->threshold_exceeded || rc->as_pause) {
            AMP_TRACE_EVENT("AMP    Can't move CID 0x%04x to RC 0x%02x because %s %s", p->cid, rc->id,
                            rh->threshold_exceeded ? "" : "BR/EDR throup is low",
                            rc->as_pause ? "RC doesn't accept auto-switch at the moment" : "");
            return AMP_SM_OK;
        }
        c &= AMP_CRITERIA_MASK;
    }
    if (lc->info.amp_status == 0) return AMP_SM_OK;
    tAMP_PLCB* pl = amp_find_phys_link_to_rc(lc, rc);
    // An operational link is used with any nonzero preference that got this far, since it costs no
    // new physical link. A link in another state is left alone and the channel stays put.
    if (pl) {
        if (pl->state == AMP_PL_OPERATIONAL) return amp_sm_move_req(p, lc->lc_id, rc->id);
        return AMP_SM_OK;
    }
    // Building a new physical link takes a stronger wish than using an existing one. With
    // AMP_USE_AMP_IF_RC_POWERED and a remote amp_status of 0, for example, no link is prepared,
    // though an operational one would have been used above.
    if (c == AMP_USE_AMP_CREATE_PHYS_LINK || c == AMP_USE_AMP_PREFERRED ||
        (c == AMP_USE_AMP_IF_RC_POWERED && rc->amp_status != 0))
        ask_info_or_assoc(p, rh, rc);
    return AMP_SM_OK;
}

/* ---- the end of a move ---- */

/* The leg no longer used is now the move leg: its logical link is disconnected, or it is
 * given up at once when there is nothing to disconnect. */
static void amp_sm_deallocate_resources_on_move(amp_llcb* p) {
    tAMP_PLCB* pl = p->p_move_pl;
    // No logical link was begun for this move, so there is only the count to return. A successful
    // move must not arrive with this status, or the old leg's logical link would be forgotten
    // without a disconnect; peer_move_rsp sets AMP_MOVE_LL_CREATED first for that reason.
    if (p->move_ll_status == AMP_MOVE_LL_NOT_STARTED) {
        move_pl_lose(p);
        p->move_amp_idx = 0;
        amp_deallocate_move_data(p);
        return;
    }
    // The usual case after a move from BR/EDR to the AMP: the swap has put the old BR/EDR leg
    // here, and it has no physical link to release.
    if (!pl) {
        amp_deallocate_move_data(p);
        return;
    }
    tAMP_LCCB* lc = &amp_cb.lccb[0];
    // The indexes are checked before they address rhcb, and pl must be the control block of the
    // one local controller used here. If either test fails, rc stays NULL and the code falls
    // through to the clean-up at the end.
    BOOLEAN indexes_ok =
        pl == &lc->plcb && pl->i_rh < AMP_MAX_REMOTE_HOSTS && pl->i_rc < AMP_MAX_REMOTE_CTRLS;
    tAMP_RC* rc = indexes_ok ? &amp_cb.rhcb[pl->i_rh].rc[pl->i_rc] : NULL;
    if (lc->in_use && rc && rc->in_use) {
        // Only a logical link that was really set up, valid with status 0, is worth a disconnect.
        // The state must already be a resting one, which is why amp_sm_chan_move_complete calls
        // back_to_leg before coming here.
        if (pl->in_use && p->move_ll.valid && p->move_ll.status == 0) {
            if (p->state != AMP_LOG_LINK_OPERATIONAL && p->state != AMP_BR_EDR) {
                AMP_TRACE_WARNING(
                    "AMP   For CID 0x%04x log link state is 0x%02x. Request to release after move is not "
                    "expected",
                    p->cid, p->state);
                return;
            }
            AMP_TRACE_EVENT(
                "AMP - Disconnect Log Link Command to ctrlr: 0x%02x for ll handle: 0x%04x, CID: 0x%04x",
                p->move_amp_idx, p->move_ll.handle, p->cid);
            // When the link is gone at once, the count and the move data go with it. Otherwise
            // both stay in place, because the disconnect still needs the handle and the controller
            // index, and the release timer bounds the wait.
            if (amp_sm_start_log_link_oper(p, AMP_LL_OP_MOVE_DISC) == AMP_LL_DONE) {
                move_pl_lose(p);
                amp_deallocate_move_data(p);
            } else {
                start_release_timer(p);
            }
            return;
        }
        if (pl->in_use) move_pl_lose(p);
        amp_deallocate_move_data(p);
        return;
    }
    // The controller or the remote record is no longer in use, so no command is sent and the
    // bookkeeping is undone by hand. The work goes on through the local pl, as the move data has
    // been given up by now.
    amp_deallocate_move_data(p);
    if (pl->in_use) {
        if (pl->num_chan) pl->num_chan--;
        // The last channel frees the physical link, and the last physical link frees the assoc
        // buffer. With num_chan 1 and cur_num_phs_lnks 1, both drop to 0 and p_assoc is freed,
        // then set to NULL so that it can't be freed twice.
        if (pl->num_chan == 0) {
            pl->in_use = 0;
            if (lc->cur_num_phs_lnks) lc->cur_num_phs_lnks--;
            if (lc->cur_num_phs_lnks == 0) {
                if (lc->p_assoc) GKI_freebuf(lc->p_assoc);
                lc->p_assoc = NULL;
            }
        }
    }
    AMP_TRACE_EVENT("AMP   AMP controller with type 0x%02x, lc_id 0x%02x has 0x%02x links left",
                    lc->info.ctrl_type, lc->lc_id, lc->cur_num_phs_lnks);
}

// Ends a move in either role. On success the two legs are exchanged, so that the p_move_pl,
// move_ll and move_amp_idx fields describe the leg to give up; on failure they still describe the
// unused target. The release code can then treat both outcomes alike.
static void amp_sm_chan_move_complete(amp_llcb* p, BOOLEAN success, BOOLEAN initiator) {
    AMP_TRACE_EVENT("AMP   amp_sm_chan_move_complete CID 0x%04x success:%d", p->cid, success);
    if (success) {
        tAMP_LOG_LINK ll = p->ll;
        p->ll = p->move_ll;
        p->move_ll = ll;
        tAMP_PLCB* pl = p->p_pl;
        p->p_pl = p->p_move_pl;
        p->p_move_pl = pl;
        UINT8 idx = p->amp_idx;
        p->amp_idx = p->move_amp_idx;
        p->move_amp_idx = idx;
        // For a move to BR/EDR the index is 0 and the handle passed is that of the AMP link just
        // left, which after the swap sits in move_ll.
        if (p->p_pl)
            L2CA_AmpAssignment(p->cid, p->amp_idx, p->ll.handle);
        else
            L2CA_AmpAssignment(p->cid, 0, p->move_ll.handle);
    }
    back_to_leg(p);
    /* an auto-switch channel that goes quiet right after landing on the AMP must still be
     * counted, or it would never move back */
    if (success && p->p_pl) amp_as_start_rc_counting(p);
    // Only the initiator confirms: 0 says the channel has moved, 1 that it stays. The acceptor
    // gets here because of the peer's confirmation and owes no further message.
    if (initiator) {
        if (success) {
            AMP_TRACE_EVENT("AMP - CID 0x%04x: initiator sends positive confirmation", p->cid);
            L2CA_AmpMoveChanCfm(p->cid, 0);
        } else {
            AMP_TRACE_EVENT("AMP - CID 0x%04x: initiator sends negative confirmation", p->cid);
            L2CA_AmpMoveChanCfm(p->cid, 1);
        }
    }
    // The timer must stop before the move back below, which may start the same timer for a new
    // move.
    btu_stop_timer(&p->timer);
    amp_sm_deallocate_resources_on_move(p);
    /* a move the controller forced off the AMP goes back there once it can */
    if (p->move_back) {
        // The mark is cleared whatever the outcome, so one hint gives at most one attempt. The
        // attempt is made only if the channel really landed on BR/EDR and has a preference for an
        // AMP.
        p->move_back = 0;
        if (success && !p->p_pl && p->criteria != 0) {
            AMP_TRACE_EVENT("AMP    CID 0x%04x starts move back to AMP on controller hint", p->cid);
            amp_sm_try_move_to_amp(p);
        }
    }
}

/* ---- the acceptor ---- */

/* The logical link on the move target for a request we accept; the response follows its
 * outcome. */
static void acceptor_start_ll(amp_llcb* p) {
    // The pending response goes out before the link is started. The initiator begins its own side
    // of the logical link on that response, and the final response must not overtake it when the
    // operation finishes at once.
    p->move_ll_status = AMP_MOVE_LL_IN_PROGRESS;
    p->subst = AMP_MOVE_RCVD_MOVE_IND;
    L2CA_AmpMoveChanRsp(p->cid, MOVE_RSP_PENDING);
    UINT8 r = amp_sm_start_log_link_oper(p, AMP_LL_OP_MOVE_CREATE);
    if (r == AMP_LL_DONE) {
        p->move_ll_status = AMP_MOVE_LL_CREATED;
        p->subst = AMP_MOVE_SENT_FINAL_MOVE_RSP;
        L2CA_AmpMoveChanRsp(p->cid, MOVE_RSP_SUCCESS);
    } else if (r == AMP_LL_HCI_SENT || r == AMP_LL_WAIT) {
        start_timer(p, BTU_TTYPE_AMP_LL_MOVE, AMP_MOVE_SECS);
    } else {
        // The peer is refused and the target given up at once, but the channel stays in
        // LOG_LINK_MOVING: the peer's confirmation is still to come, and with the status
        // AMP_MOVE_LL_FAILED it ends the move as a failure.
        AMP_TRACE_WARNING("AMP   MOVE can't be done for CID 0x%04x: Start_log_link_oper_outcome is %d",
                          p->cid, r);
        p->move_ll_status = AMP_MOVE_LL_FAILED;
        p->subst = AMP_MOVE_SENT_FINAL_MOVE_RSP;
        L2CA_AmpMoveChanRsp(p->cid, MOVE_RSP_CFG_NOT_SUPP);
        move_pl_lose(p);
        amp_deallocate_move_data(p);
    }
}

// Takes up a request that amp_sm_move_ind put on hold. That path returned before setting the
// target link, its channel count or move_amp_idx, and they are not set here either, so the caller
// must have them ready. The timer starts afresh, since the wait for the physical link has used up
// part of the first period.
void amp_move_resume_held(amp_llcb* p) {
    start_timer(p, BTU_TTYPE_AMP_LL_MOVE, AMP_MOVE_SECS);
    acceptor_start_ll(p);
}

// Decides the answer to a peer's request and, when it can go ahead, leaves the target in p_move_pl
// (NULL for BR/EDR). The result is a response code for the peer or MOVE_HELD, which lies outside
// those codes and must not be sent.
static UINT8 amp_sm_move_ind_valid(amp_llcb* p, UINT8 new_id) {
    if (p->state != AMP_LOG_LINK_OPERATIONAL && p->state != AMP_BR_EDR) {
        AMP_TRACE_WARNING("AMP    MOVE can't be done for CID 0x%04x: CID state 0x%02x", p->cid, p->state);
        return MOVE_RSP_NOT_ALLOWED;
    }
    if (new_id == 0) {
        if (!p->p_pl) return MOVE_RSP_SAME_CTRL;
        if (criteria_value(p) == AMP_USE_AMP_ONLY) {
            AMP_TRACE_WARNING(
                "AMP    MOVE to BR/EDR can't be done for CID 0x%04x: CID criteria is AMP_USE_AMP_ONLY",
                p->cid);
            return MOVE_RSP_NOT_ALLOWED;
        }
        p->p_move_pl = NULL;
        return MOVE_RSP_SUCCESS;
    }
    tAMP_LCCB* lc = amp_find_lccb_by_lc_id(new_id);
    if (!lc) {
        AMP_TRACE_WARNING("AMP   MOVE can't be done for CID 0x%04x: new ctrlr ID 0x%02x is unknown:", p->cid,
                          new_id);
        return MOVE_RSP_BAD_CTRL;
    }
    // Any physical link means the channel is already on the AMP. With one local controller in use,
    // a known nonzero id can then only name the controller it is on.
    if (p->p_pl) {
        AMP_TRACE_WARNING("AMP   MOVE can't be done for CID 0x%04x: old ctrlr ID = new ctrlr ID = 0x%02x",
                          p->cid, new_id);
        return MOVE_RSP_SAME_CTRL;
    }
    if (criteria_value(p) == AMP_USE_AMP_NEVER) {
        AMP_TRACE_WARNING(
            "AMP    MOVE to AMP can't be done for CID 0x%04x: CID criteria is AMP_USE_AMP_NEVER", p->cid);
        return MOVE_RSP_NOT_ALLOWED;
    }
    tAMP_PLCB* pl = amp_find_operational_phys_link_to_bd_addr(lc, p->bd_addr);
    if (!pl) {
        AMP_TRACE_WARNING(
            "AMP   MOVE can't be done for CID 0x%04x: no physical link to the initiator holding", p->cid);
        // Marks whose request to take up when the link is ready. The timeout, the confirmation and
        // the disconnect path clear the pointer if it still names their channel, so that an ended
        // move is not resumed.
        lc->p_held_move = p;
        return MOVE_HELD;
    }
    p->p_move_pl = pl;
    return MOVE_RSP_SUCCESS;
}

static UINT16 amp_sm_move_ind(amp_llcb* p, UINT8 new_id) {
    // The check must run before the state changes, because it refuses a channel that is not in one
    // of the two resting states.
    UINT8 v = amp_sm_move_ind_valid(p, new_id);
    p->state = AMP_LOG_LINK_MOVING;
    p->move_ll_status = AMP_MOVE_LL_NOT_STARTED;
    p->move_ll.valid = 0;
    // A refusal also enters LOG_LINK_MOVING, as the initiator answers it with a confirmation. The
    // status AMP_MOVE_LL_NOT_STARTED makes that confirmation end the move as failed, and the
    // channel returns to its present leg.
    if (v == MOVE_RSP_BAD_CTRL || v == MOVE_RSP_SAME_CTRL || v == MOVE_RSP_NOT_ALLOWED) {
        p->subst = AMP_MOVE_SENT_FINAL_MOVE_RSP;
        p->p_move_pl = NULL;
        L2CA_AmpMoveChanRsp(p->cid, v);
        start_timer(p, BTU_TTYPE_AMP_LL_MOVE, AMP_MOVE_SECS);
        return AMP_SM_OK;
    }
    // Nothing is sent to the peer yet. Either amp_move_resume_held carries on with a pending
    // response, or the timer runs out and move_timeout refuses the request.
    if (v == MOVE_HELD) {
        p->subst = AMP_MOVE_RCVD_MOVE_IND;
        p->move_ll_status = AMP_MOVE_LL_IN_PROGRESS;
        AMP_TRACE_EVENT("AMP    in amp_sm_move_ind() put request on hold");
        start_timer(p, BTU_TTYPE_AMP_LL_MOVE, AMP_MOVE_SECS);
        return AMP_SM_OK;
    }
    if (new_id == 0) {
        p->move_amp_idx = 0;
        if (p->local_cfg.ext_flow_spec_present && p->local_cfg.ext_flow_spec.stype == AMP_STYPE_GUARANTEED) {
            p->subst = AMP_MOVE_RCVD_MOVE_IND;
            L2CA_AmpMoveChanRsp(p->cid, MOVE_RSP_PENDING);
        }
        p->subst = AMP_MOVE_SENT_FINAL_MOVE_RSP;
        // BR/EDR needs no logical link, so the target counts as created straight away. Without
        // this the peer's positive confirmation would be taken as a failed move.
        p->move_ll_status = AMP_MOVE_LL_CREATED;
        L2CA_AmpMoveChanRsp(p->cid, MOVE_RSP_SUCCESS);
        start_timer(p, BTU_TTYPE_AMP_LL_MOVE, AMP_MOVE_SECS);
        return AMP_SM_OK;
    }
    // Here the check has returned success for an AMP, so p_move_pl is set. The count is taken
    // before the link operation, whose failure path gives it back.
    p->p_move_pl->num_chan++;
    p->move_amp_idx = amp_cb.lccb[0].amp_idx;
    acceptor_start_ll(p);
    return AMP_SM_OK;
}

/* PEER_MOVE_REQ, UL_MOVE_REQ and UL__TRY_TO_MOVE_TO_AMP in BR_EDR and LOG_LINK_OPERATIONAL */
UINT16 amp_sm_move_event(amp_llcb* p, UINT8 event, tAMP_LL_EVT_DATA* d) {
    // Each event fills its own members of the event data: ctrl_id for the peer's request, lc_id
    // and rc_id for our own. The attempt to reach an AMP makes sense only from BR/EDR and is
    // ignored for a channel already there.
    switch (event) {
        case AMP_EVT_PEER_MOVE_REQ:
            return amp_sm_move_ind(p, d->ctrl_id);
        case AMP_EVT_UL_MOVE_REQ:
            return amp_sm_move_req(p, d->lc_id, d->rc_id);
        case AMP_EVT_UL_TRY_TO_MOVE_TO_AMP:
            if (p->state != AMP_BR_EDR) return AMP_SM_IGNORED_STATE;
            return amp_sm_try_move_to_amp(p);
    }
    return AMP_SM_IGNORED_STATE;
}

/* ---- LOG_LINK_MOVING ---- */

static void cancel_target_ll(amp_llcb* p) {
    if (p->p_move_pl) {
        AMP_TRACE_EVENT("AMP - Cancel Logical Link to move to on tout. Ctrlr:0x%04x, log handle:0x%04x",
                        p->move_amp_idx, p->p_move_pl->handle);
        // A logical link still being created has no handle of its own yet, so the command names it
        // by its physical link and the flow specification id.
        btsnd_hcic_logical_link_cancel(p->move_amp_idx, p->p_move_pl->handle, p->local_cfg.ext_flow_spec.id);
    }
    start_release_timer(p);
}

static void disc_target_ll(amp_llcb* p) {
    AMP_TRACE_EVENT("AMP - Disconnect Log Link to move to on tout. Ctrlr:0x%04x, log handle:0x%04x",
                    p->move_amp_idx, p->move_ll.handle);
    if (amp_sm_start_log_link_oper(p, AMP_LL_OP_MOVE_DISC) != AMP_LL_DONE) start_release_timer(p);
}

// What is undone depends on how far the move got. During preparation the peer knows nothing and
// the channel just returns; after an agreed move to BR/EDR the channel is closed; in the other
// cases it goes back to its leg and the target is cancelled, disconnected or dropped.
static UINT16 move_timeout(amp_llcb* p) {
    UINT8 subst = p->subst;
    if (subst == AMP_MOVE_STATE_GET_INFO || subst == AMP_MOVE_STATE_GET_ASSOC) {
        AMP_TRACE_WARNING("AMP - CID: 0x%04x  Return to BR/EDR on move timeout in subst 0x%02x", p->cid,
                          subst);
        p->state = AMP_BR_EDR;
        p->subst = 0;
        amp_deallocate_move_data(p);
        return AMP_SM_OK;
    }
    // This pair is what amp_sm_move_ind leaves after accepting a move to BR/EDR. The confirmation
    // did not come, so it is unknown which leg the peer now uses, and the channel is disconnected
    // instead of guessing.
    if (!p->p_move_pl && p->move_ll_status == AMP_MOVE_LL_CREATED) {
        AMP_TRACE_WARNING("AMP - CID: 0x%04x  Move timeout in substate 0x%02x", p->cid, subst);
        p->disc_ind_owed = 1;
        p->state = AMP_LOG_LINK_DISCONNECTING;
        L2CA_DisconnectReq(p->cid);
        if (amp_sm_start_log_link_oper(p, AMP_LL_OP_DISC) == AMP_LL_DONE) p->logical_link_disced = 1;
        /* the substate kept is no disconnecting one that L2CAP's answer ends: the timer does */
        start_timer(p, BTU_TTYPE_AMP_LL_MOVE, AMP_MOVE_DISC_SECS);
        return AMP_SM_OK;
    }
    AMP_TRACE_WARNING("AMP - CID: 0x%04x  Return to BR/EDR on move timeout in substate 0x%02x", p->cid,
                      subst);
    /* a channel still on its AMP leg stays operational there */
    back_to_leg(p);
    switch (subst) {
        case AMP_MOVE_STATE_CREATE_PHY:
            amp_deallocate_move_data(p);
            break;
        case AMP_MOVE_SENT_MOVE_REQ:
            // The peer never gave a final response, but a pending one may have started our logical
            // link. A finished link is disconnected, one in progress is cancelled, and otherwise
            // only the count is returned.
            if (p->move_ll_status == AMP_MOVE_LL_CREATED) {
                disc_target_ll(p);
            } else if (p->move_ll_status == AMP_MOVE_LL_IN_PROGRESS) {
                cancel_target_ll(p);
            } else {
                move_pl_lose(p);
                amp_deallocate_move_data(p);
            }
            break;
        case AMP_MOVE_RCVD_MOVE_IND:
            if (amp_cb.lccb[0].p_held_move == p) amp_cb.lccb[0].p_held_move = NULL;
            cancel_target_ll(p);
            L2CA_AmpMoveChanRsp(p->cid, MOVE_RSP_BAD_CTRL);
            break;
        case AMP_MOVE_SENT_FINAL_MOVE_RSP:
            disc_target_ll(p);
            break;
        // The initiator waits in this substate only when the peer has answered before our own
        // logical link was complete. The peer is still expecting a confirmation, so it gets a
        // negative one.
        case AMP_MOVE_RCVD_FINAL_MOVE_RSP:
            cancel_target_ll(p);
            L2CA_AmpMoveChanCfm(p->cid, 1);
            break;
    }
    return AMP_SM_OK;
}

// The peer's final response and our own logical link can finish in either order. Whichever comes
// second ends the move: this method if the link is settled, target_ll_result if it is not.
static UINT16 peer_move_rsp(amp_llcb* p, UINT16 result) {
    AMP_TRACE_EVENT("AMP   Rcvd MOVE Response for CID 0x%04x (result = 0x%04x).", p->cid, result);
    p->move_rsp_result = result;
    if (result == MOVE_RSP_PENDING) {
        // A pending response tells us to begin our side of the logical link, for an AMP target
        // only. The status test keeps a repeated pending response from starting a second one. The
        // substate does not change, so the final response is still accepted.
        if (p->move_amp_idx != 0 && p->move_ll_status == AMP_MOVE_LL_NOT_STARTED) {
            UINT8 r = amp_sm_start_log_link_oper(p, AMP_LL_OP_MOVE_ACCEPT);
            p->move_ll_status = r == AMP_LL_DONE                             ? AMP_MOVE_LL_CREATED
                                : (r == AMP_LL_HCI_SENT || r == AMP_LL_WAIT) ? AMP_MOVE_LL_IN_PROGRESS
                                                                             : AMP_MOVE_LL_FAILED;
            AMP_TRACE_EVENT("AMP   CID 0x%04x Starts accept LL with LL Create Status = 0x%02x", p->cid,
                            p->move_ll_status);
        }
        return AMP_SM_OK;
    }
    p->subst = AMP_MOVE_RCVD_FINAL_MOVE_RSP;
    switch (p->move_ll_status) {
        // The result was saved in move_rsp_result, and target_ll_result decides with it when the
        // link completes.
        case AMP_MOVE_LL_IN_PROGRESS:
            return AMP_SM_OK;
        case AMP_MOVE_LL_CREATED:
        case AMP_MOVE_LL_NOT_STARTED:
            if (result == MOVE_RSP_SUCCESS) {
                // Needed for a move to BR/EDR, where the status is still AMP_MOVE_LL_NOT_STARTED.
                // After the swap it makes the release code disconnect the old AMP logical link
                // instead of merely dropping its count.
                p->move_ll_status = AMP_MOVE_LL_CREATED;
                amp_sm_chan_move_complete(p, TRUE, TRUE);
            } else {
                amp_sm_chan_move_complete(p, FALSE, TRUE);
            }
            return AMP_SM_OK;
        case AMP_MOVE_LL_FAILED:
            amp_sm_chan_move_complete(p, FALSE, TRUE);
            return AMP_SM_OK;
    }
    AMP_TRACE_ERROR("Unknown amp_chan_move_resp_conf create status:%d", p->move_ll_status);
    return AMP_SM_OK;
}

static UINT16 target_ll_result(amp_llcb* p, UINT8 event, tAMP_LL_EVT_DATA* d) {
    if (p->subst != AMP_MOVE_SENT_MOVE_REQ && p->subst != AMP_MOVE_RCVD_MOVE_IND &&
        p->subst != AMP_MOVE_RCVD_FINAL_MOVE_RSP)
        return AMP_SM_IGNORED_SUBST;
    // A good command status only says that the controller has begun; the handle comes with the
    // completion event. A bad status is final, as no completion follows, and is handled below like
    // a failed completion.
    if (event == AMP_EVT_HCI_LOG_LINK_STAT && d->status == 0) return AMP_SM_OK; /* pending */
    // These three values later decide the release: a link with status 0 is disconnected if the
    // move fails after all, while for a failed one only the count is given back.
    p->move_ll.valid = d->status == 0;
    p->move_ll.status = d->status;
    p->move_ll.handle = d->handle;
    amp_save_bell_handle(p, TRUE);
    BOOLEAN ok = d->status == 0;
    if (!ok) {
        if (event == AMP_EVT_HCI_LOG_LINK_STAT)
            AMP_TRACE_WARNING("AMP - Command status for Log Link Command: 0x%04x. CID: 0x%04x", d->status,
                              p->cid);
        else
            AMP_TRACE_WARNING("AMP - Logical link Complete returns status 0x%04x for CID 0x%04x", d->status,
                              p->cid);
    } else if (p->p_move_pl) {
        AMP_TRACE_EVENT("AMP  Stop inactivity timer for PL handle 0x%03x (move)", p->p_move_pl->handle);
        amp_pl_stop_inact_timer(p->p_move_pl);
    }
    // The acceptor can now send the final response it owed since the pending one. The timer is
    // restarted for the next wait, the peer's confirmation.
    if (p->subst == AMP_MOVE_RCVD_MOVE_IND) {
        btu_stop_timer(&p->timer);
        if (ok) {
            AMP_TRACE_EVENT("AMP - CID 0x%04x: acceptor sends positive final response", p->cid);
            p->move_ll_status = AMP_MOVE_LL_CREATED;
            L2CA_AmpMoveChanRsp(p->cid, MOVE_RSP_SUCCESS);
        } else {
            AMP_TRACE_WARNING("AMP - CID 0x%04x: acceptor sends negative final response", p->cid);
            p->move_ll_status = AMP_MOVE_LL_FAILED;
            L2CA_AmpMoveChanRsp(p->cid, MOVE_RSP_CFG_NOT_SUPP);
        }
        p->subst = AMP_MOVE_SENT_FINAL_MOVE_RSP;
        start_timer(p, BTU_TTYPE_AMP_LL_MOVE, AMP_MOVE_SECS);
        return AMP_SM_OK;
    }
    p->move_ll_status = ok ? AMP_MOVE_LL_CREATED : AMP_MOVE_LL_FAILED;
    // Both halves are in, and the move succeeds only if both are good. A link created with status
    // 0 still ends in a negative confirmation if the peer answered 4. In substate
    // AMP_MOVE_SENT_MOVE_REQ just the status is kept and the peer's response decides later.
    if (p->subst == AMP_MOVE_RCVD_FINAL_MOVE_RSP) {
        if (!ok || p->move_rsp_result != MOVE_RSP_SUCCESS) {
            AMP_TRACE_WARNING("AMP - CID 0x%04x: creation of logical link to move to failed", p->cid);
            amp_sm_chan_move_complete(p, FALSE, TRUE);
        } else {
            AMP_TRACE_EVENT("AMP - CID 0x%04x: logical link to move to is created", p->cid);
            amp_sm_chan_move_complete(p, TRUE, TRUE);
        }
    }
    return AMP_SM_OK;
}

/* a channel that goes down in the middle of a move */
static UINT16 disconnect_while_moving(amp_llcb* p, UINT8 event, tAMP_LL_EVT_DATA* d) {
    btu_stop_timer(&p->timer);
    if (amp_cb.lccb[0].p_held_move == p) amp_cb.lccb[0].p_held_move = NULL;
    /* the target leg holds a count on its physical link */
    move_pl_lose(p);
    amp_deallocate_move_data(p);
    // Without a live AMP leg this is an ordinary BR/EDR disconnect, so the same event is run
    // again. The state has to change first, or the event would be handled as one of a moving
    // channel once more.
    if (!p->p_pl || !p->p_pl->in_use) {
        p->state = AMP_BR_EDR;
        p->subst = 0;
        return amp_ll_sm_exec(p, event, d);
    }
    // From here two things must end: the L2CAP signalling (sign_disc) and the logical link
    // (logical_link_disced). Each event sets up what is still open on the signalling side.
    p->state = AMP_LOG_LINK_DISCONNECTING;
    p->sign_disc = 0;
    p->logical_link_disced = 0;
    UINT16 ttype = BTU_TTYPE_AMP_LL_MOVE;
    switch (event) {
        case AMP_EVT_PEER_DISC_CFM:
            p->sign_disc = 1;
            p->subst = AMP_DISC_L2CAP_CFM;
            AMP_TRACE_EVENT(
                "AMP - On Disc Conf without prev Request send Disconnect Log Link Cmd to ctrlr: 0x%04x for "
                "ll "
                "handle: 0x%04x, CID: 0x%04x",
                p->amp_idx, p->ll.handle, p->cid);
            break;
        case AMP_EVT_PEER_DISC_IND:
            // If L2CAP wants a response, the client is told and has to answer, so sign_disc stays
            // 0. Otherwise the signalling is over already.
            if (p->l2c_awaits_disc_rsp) {
                p->subst = AMP_DISC_WAIT_UL_RSP;
                p->disc_ind_owed = 0;
                if (p->p_rcb && p->p_rcb->cb.pAMP_DisconnectInd_Cb)
                    p->p_rcb->cb.pAMP_DisconnectInd_Cb(p->cid, TRUE);
            } else {
                p->sign_disc = 1;
                p->subst = AMP_DISC_PEER_NO_ACK;
            }
            break;
        case AMP_EVT_UL_DISC_RESP:
            p->sign_disc = 1;
            p->subst = AMP_DISC_UL_ANSWERED;
            AMP_TRACE_EVENT(
                "AMP - On Disc Rsp without prev Ind send Disconnect Log Link Cmd to ctrlr: 0x%04x for ll "
                "handle: "
                "0x%04x, CID: 0x%04x",
                p->amp_idx, p->ll.handle, p->cid);
            break;
        case AMP_EVT_UL_DISC_REQ:
            p->subst = AMP_DISC_LOCAL_REQ;
            ttype = BTU_TTYPE_AMP_LL;
            L2CA_DisconnectReq(p->cid);
            break;
        default: /* UL__PSM_DEREGISTER */
            p->subst = AMP_DISC_LOCAL_REQ;
            ttype = BTU_TTYPE_AMP_LL;
            break;
    }
    // Only AMP_LL_HCI_SENT leaves a disconnect event to wait for. With PEER_DISC_CFM, for example,
    // sign_disc is 1: AMP_LL_DONE sets the other flag and the channel ends at once, while
    // AMP_LL_HCI_SENT starts the timer.
    if (amp_sm_start_log_link_oper(p, AMP_LL_OP_DISC) != AMP_LL_HCI_SENT) p->logical_link_disced = 1;
    if (p->sign_disc && p->logical_link_disced)
        amp_full_disconnect(p);
    else
        start_timer(p, ttype, AMP_MOVE_DISC_SECS);
    return AMP_SM_OK;
}

// The substate guards which events count, so a late or repeated message can't disturb a later step
// of the move. Data is not held back: it is passed on in both directions while the channel moves.
UINT16 amp_sm_moving(amp_llcb* p, UINT8 event, tAMP_LL_EVT_DATA* d) {
    switch (event) {
        case AMP_EVT_UL_MOVE_REQ:
            // In this substate the target was being prepared; the request now goes through
            // amp_sm_move_req again, which finds the operational link and asks the peer.
            if (p->subst != AMP_MOVE_STATE_CREATE_PHY) return AMP_SM_IGNORED_SUBST;
            return amp_sm_move_req(p, d->lc_id, d->rc_id);
        case AMP_EVT_UL_TRY_TO_MOVE_TO_AMP:
            if (p->subst != AMP_MOVE_STATE_GET_INFO) return AMP_SM_IGNORED_SUBST;
            return amp_sm_try_move_to_amp(p);
        case AMP_EVT_PEER_MOVE_REQ:
            // The range test relies on the three preparing substates having consecutive values.
            // Once our own request has been sent, the peer's request is ignored.
            if (p->subst < AMP_MOVE_STATE_GET_INFO || p->subst > AMP_MOVE_STATE_CREATE_PHY)
                return AMP_SM_IGNORED_SUBST;
            /* the peer's move wins over our own preparation */
            btu_stop_timer(&p->timer);
            // The pointer is simply dropped, as the preparing substates end without returning a
            // count, here as in move_timeout. back_to_leg must follow before amp_sm_move_ind,
            // whose check refuses a channel in LOG_LINK_MOVING.
            p->p_move_pl = NULL;
            back_to_leg(p);
            return amp_sm_move_ind(p, d->ctrl_id);
        case AMP_EVT_PEER_MOVE_RSP:
            if (p->subst != AMP_MOVE_SENT_MOVE_REQ) return AMP_SM_IGNORED_SUBST;
            return peer_move_rsp(p, d->result);
        case AMP_EVT_PEER_MOVE_CFM:
            if (p->subst != AMP_MOVE_RCVD_MOVE_IND && p->subst != AMP_MOVE_SENT_FINAL_MOVE_RSP)
                return AMP_SM_IGNORED_SUBST;
            AMP_TRACE_EVENT("AMP   Rcvd MOVE Confirmation for CID 0x%04x (result = 0x%04x).", p->cid,
                            d->result);
            if (amp_cb.lccb[0].p_held_move == p) amp_cb.lccb[0].p_held_move = NULL;
            // A positive confirmation is not enough by itself. If our logical link is still in
            // progress or has failed, the move ends as a failure and the channel stays on its old
            // leg.
            amp_sm_chan_move_complete(p, d->result == 0 && p->move_ll_status == AMP_MOVE_LL_CREATED, FALSE);
            return AMP_SM_OK;
        case AMP_EVT_HCI_LOG_LINK_STAT:
        case AMP_EVT_HCI_LOG_LINK_COMPL:
            return target_ll_result(p, event, d);
        case AMP_EVT_LOG_LINK_TIMEOUT:
            return move_timeout(p);
        case AMP_EVT_PEER_DISC_CFM:
        case AMP_EVT_PEER_DISC_IND:
        case AMP_EVT_UL_DISC_REQ:
        case AMP_EVT_UL_DISC_RESP:
        case AMP_EVT_UL_PSM_DEREGISTER:
            return disconnect_while_moving(p, event, d);
        case AMP_EVT_PEER_DATA_IND:
            amp_pass_data_to_client(p, d->p_buf);
            return AMP_SM_OK;
        case AMP_EVT_UL_DATA_REQ:
            return amp_pass_data_to_l2cap(p, d->p_buf);
    }
    return AMP_SM_IGNORED_STATE;
}
