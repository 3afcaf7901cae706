/* AMP manager: the physical channel. The peer's A2MP Create and Disconnect Physical Link
 * messages, the AMP controller's physical-link events and the start of a physical link
 * once a peer's assoc is known all meet the physical-link state machine here. The creation
 * race of two hosts is settled by address. Stack task only. */
#include <string.h>

#include "amp_int.h"
#include "btm_int.h"
#include "btu.h"

// How long, in seconds, a waiting channel's timer runs while its security check is pending;
// amp_start_phys_link_creation arms it just before asking for the check.
#define AMP_LL_SECUR_SECS 60

// Turns a host index into its block, or NULL when the index is out of range or the entry is not in
// use, so callers test one pointer instead of two conditions.
static tAMP_RHCB* rh_of(UINT16 i_rh) {
    return i_rh < AMP_MAX_REMOTE_HOSTS && amp_cb.rhcb[i_rh].in_use ? &amp_cb.rhcb[i_rh] : NULL;
}

// The A2MP handlers below work on the first local controller alone. This is why they pass a
// literal 0 as the local controller index to the lookups and to the create data.
static tAMP_LCCB* lc0(void) {
    return &amp_cb.lccb[0];
}

/* The message header as it arrived: identifier and length field, checked against what is
 * at hand; NULL when the message is shorter than it claims or than min_len. */
static const UINT8* msg_body(const UINT8* p_msg, UINT16 msg_len, UINT16 min_len, UINT8* p_id, UINT16* p_len) {
    // The header must be present before its bytes are read: the identifier is byte 1 and the
    // length is bytes 2 and 3, low byte first, so 05 00 means 5.
    if (!p_msg || msg_len < AMP_HDR_LEN) return NULL;
    *p_id = p_msg[1];
    *p_len = (UINT16)(p_msg[2] | (p_msg[3] << 8));
    // With a four-byte header, an 8-byte message claiming 5 bytes of body is refused, as 4 + 5 >
    // 8. Claiming 3 passes and the spare byte is ignored, because handlers go by the length field
    // from here on.
    if (*p_len < min_len || (UINT32)AMP_HDR_LEN + *p_len > msg_len) return NULL;
    // On success the body holds at least min_len bytes, which is what lets the handlers index d[0]
    // to d[2] without further checks.
    return p_msg + AMP_HDR_LEN;
}

UINT32 amp_effective_criteria(const amp_llcb* p, const tAMP_RHCB* p_rh) {
    // Works on a copy: the stored criteria stay as they were, and the reduction to the masked bits
    // lasts only as long as the host's threshold is exceeded.
    UINT32 c = p->criteria;
    if (p_rh && p_rh->threshold_exceeded) c &= AMP_CRITERIA_MASK;
    return c;
}

// Frees the assoc kept for a remote controller. Clearing the pointer makes a second call harmless,
// and out-of-range indices are ignored.
static void release_rc_assoc(UINT16 i_rh, UINT16 i_rc) {
    if (i_rh >= AMP_MAX_REMOTE_HOSTS || i_rc >= AMP_MAX_REMOTE_CTRLS) return;
    tAMP_RC* rc = &amp_cb.rhcb[i_rh].rc[i_rc];
    if (rc->p_assoc) GKI_freebuf(rc->p_assoc);
    rc->p_assoc = NULL;
}

/* a move whose preparation is given up: the channel stays where it is */
static void abandon_move(amp_llcb* p) {
    // A channel that already runs over a physical link (p_pl set) goes back to operational on it;
    // otherwise it remains on BR/EDR. The caller clears p_move_pl itself where that was set.
    p->subst = 0;
    p->state = p->p_pl ? AMP_LOG_LINK_OPERATIONAL : AMP_BR_EDR;
}

// Decides which host keeps its own creation when both start one. The addresses are compared
// bytewise from the first byte: local 00:1B:DC:00:00:02 against peer 00:1B:DC:00:00:01 gives TRUE.
// A peer using the same rule sees the operands swapped and yields. Equal addresses give FALSE and
// an unknown host gives TRUE.
BOOLEAN amp_win_race(UINT16 i_rh) {
    tAMP_RHCB* rh = rh_of(i_rh);
    if (!rh) return TRUE;
    return memcmp(btm_cb.devcb.local_addr, rh->bd_addr, BD_ADDR_LEN) > 0;
}

// Copies the peer's assoc into a buffer owned by the physical link block, since the received
// message does not belong to it. FALSE means there was no block or no buffer; in the latter case
// any earlier assoc is already gone and p_assoc is NULL.
BOOLEAN amp_save_amp_assoc_to_accept(tAMP_PLCB* pl, UINT16 len, const UINT8* p_assoc) {
    if (!pl) return FALSE;
    if (pl->p_assoc) {
        AMP_TRACE_WARNING(
            "!!! AMP MGR: AMP ASSOC for PLh 0x%02x is not released when saving of AMP ASSOC to send to HCI "
            "starts",
            pl->handle);
        GKI_freebuf(pl->p_assoc);
        pl->p_assoc = NULL;
    }
    BT_HDR* b = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + len));
    if (!b) {
        AMP_TRACE_ERROR("!!! AMP MGR: Can't write HCI AMP ASSOC for PLh 0x%02x", pl->handle);
        return FALSE;
    }
    b->offset = 0;
    b->len = len;
    b->event = 0;
    b->layer_specific = 0;
    // An empty assoc is valid: the buffer is still allocated and stored, with length 0, and only
    // the copy is skipped.
    if (len) memcpy(b + 1, p_assoc, len);
    pl->p_assoc = b;
    pl->assoc_len = len;
    // Length and offset are reset together with the buffer, so that progress made through an
    // earlier assoc is not carried over to this one.
    pl->assoc_off = 0;
    return TRUE;
}

/* the moves towards this host and remote controller that were preparing their own link */
static void drop_own_create_moves(UINT16 i_rh, UINT16 i_rc) {
    // Called when the local host gives up its own creation to accept the peer's. The link block
    // lives on for the accept, so each channel's p_move_pl is cleared before its move is
    // abandoned.
    for (int i = 0; i < AMP_MAX_LLCB; i++) {
        amp_llcb* p = &amp_cb.llcb[i];
        if (p->in_use && p->state == AMP_LOG_LINK_MOVING && p->subst == AMP_MOVE_STATE_CREATE_PHY &&
            p->i_rh == i_rh && p->i_rc == i_rc && p->i_lc == 0) {
            p->p_move_pl = NULL;
            abandon_move(p);
        }
    }
}

/* ---- A2MP requests and responses ---- */

/* Create Physical Link Request: code, id, length, sender's controller id, our controller
 * id, the sender's assoc. Every answer swaps the two controller ids. */
UINT8 amp_rcvd_create_phys_link_request(const UINT8* p_msg, UINT16 msg_len, UINT16 i_rh) {
    // Checks run from cheap to costly: message shape, controller ids, assoc size, an existing
    // link, security, then allocation. Returns 1 when the peer's link is being accepted and 0
    // otherwise.
    UINT8 id = 0;
    UINT16 len = 0;
    const UINT8* d = msg_body(p_msg, msg_len, 2, &id, &len);
    tAMP_RHCB* rh = rh_of(i_rh);
    // A malformed message or an unknown host is dropped without an answer, as there is no reliable
    // identifier or no host block to answer with.
    if (!d || !rh) return 0;
    UINT8 sender = d[0], receiver = d[1];
    const UINT8* assoc = d + 2;
    // Cannot go below zero, since msg_body demanded at least 2 bytes. A length field of 12 leaves
    // 10 bytes of assoc.
    UINT16 assoc_len = (UINT16)(len - 2);
    tAMP_LCCB* lc = lc0();
    UINT8 status = AMP_CPL_SUCCESS;
    UINT8 result = 0;
    tAMP_PLCB* pl = NULL;
    // These variables are declared ahead of the first goto because C++ does not allow a jump to
    // answer past an initialised variable in the same scope.
    UINT16 i_rc = AMP_NOT_FOUND;

    if (receiver != lc->lc_id) {
        AMP_TRACE_WARNING("AMP    Create Phys Link Request: Unknown Local Ctrl ID 0x%02x", receiver);
        status = AMP_CPL_INVALID_CTRL_ID;
        goto answer;
    }
    i_rc = amp_find_rc_by_rh_rc_id(i_rh, sender);
    if (i_rc == AMP_NOT_FOUND) {
        AMP_TRACE_WARNING("AMP    Create Phys Link Request: Unknown Remote Ctrl ID 0x%02x", sender);
        status = AMP_CPL_INVALID_CTRL_ID;
        goto answer;
    }
    if (rh->rc[i_rc].ctrl_type != lc->info.ctrl_type) {
        AMP_TRACE_WARNING("AMP    Create Phys Link Request: Ctrlrs types differ: lc:0x%02x, rc:0x%02x",
                          lc->info.ctrl_type, rh->rc[i_rc].ctrl_type);
        status = AMP_CPL_INVALID_CTRL_ID;
        goto answer;
    }
    // This bound must come before either path that saves the assoc, the race below and the normal
    // accept, as amp_save_amp_assoc_to_accept has no upper limit of its own.
    if (assoc_len > lc->info.max_assoc_len) {
        AMP_TRACE_WARNING(
            "AMP    Create Phys Link Request: Rcvd ASSOC SIZE 0x%04x > acceptable 0x%04x (Ctrlr ID = 0x%02x)",
            assoc_len, lc->info.max_assoc_len, receiver);
        status = AMP_CPL_CANT_START;
        goto answer;
    }
    pl = amp_find_plcb_by_lc_rh_rc(0, i_rh, i_rc);
    // Only a missing or idle link block goes on to the normal accept. For the other states the
    // request is answered inside the switch, or dropped if the assoc cannot be saved.
    if (pl && pl->state != AMP_PL_IDLE) {
        switch (pl->state) {
            case AMP_PL_OPERATIONAL:
            case AMP_PL_DISCONNECTING:
                AMP_TRACE_WARNING(
                    "AMP    Create Phys Link Request: Phys Link already exists between lc_id 0x%02x and "
                    "rc_id "
                    "0x%02x",
                    lc->lc_id, sender);
                status = AMP_CPL_ALREADY_EXISTS;
                goto answer;
            case AMP_PL_CONNECTING:
                AMP_TRACE_WARNING(
                    "AMP    Create Phys Link Request: lc_id 0x%02x already accepts phys link request for "
                    "rc_id "
                    "0x%02x",
                    lc->lc_id, sender);
                status = AMP_CPL_CANT_START;
                goto answer;
            default: /* CREATING */
                // The addresses matter only once our own creation has reached this wait. Before
                // that the local attempt simply yields to the peer, whichever address is higher.
                if (pl->subst != AMP_PL_SUBST_WAIT_CREATE_COMPL) {
                    AMP_TRACE_EVENT(
                        "AMP    Create Phys Link Request: have to stop before sending AMP Create Phys... "
                        "remote "
                        "host wins the race");
                } else {
                    AMP_TRACE_EVENT(
                        "AMP    Create Phys Link Request: race in phys link creation for lc_id 0x%02x and "
                        "rc_id "
                        "0x%02x",
                        lc->lc_id, sender);
                    // The winner refuses with a collision and leaves its own link block untouched.
                    // A peer running this same code takes that status in
                    // amp_rcvd_create_phys_link_response without failing its link.
                    if (amp_win_race(i_rh)) {
                        AMP_TRACE_EVENT(
                            "AMP    Create Phys Link Request: local host wins the race (lc_id 0x%02x, rc_id "
                            "0x%02x)",
                            lc->lc_id, sender);
                        status = AMP_CPL_COLLISION;
                        goto answer;
                    }
                    AMP_TRACE_EVENT(
                        "AMP    Create Phys Link Request: remote host wins the race (lc_id 0x%02x, rc_id "
                        "0x%02x)",
                        lc->lc_id, sender);
                }
                /* without the peer's assoc we could not accept: its time-out takes over */
                if (!amp_save_amp_assoc_to_accept(pl, assoc_len, assoc)) return 0;
                if (pl->subst == AMP_PL_SUBST_WAIT_CREATE_COMPL) drop_own_create_moves(i_rh, i_rc);
                pl->peer_knows = 1;
                // The answer is sent here, before the state machine turns the link round, so this
                // path returns directly; going through answer would send a second response.
                amp_send_create_phys_link_response(rh, id, sender, AMP_CPL_SUCCESS);
                amp_pl_sm_exec(pl, AMP_PL_EVT_DISCON_TO_ACCEPT, NULL);
                return 1;
        }
    }
    {
        // The braces end the scope of flags and ok before the label, which keeps the earlier jumps
        // to answer legal. Either failed check leads to one security refusal.
        UINT8 flags = 0;
        BOOLEAN ok = TRUE;
        if (!BTM_GetSecurityFlags(rh->bd_addr, &flags)) {
            AMP_TRACE_WARNING("AMP    Create Phys Link Request: can't retrieve security flags.");
            ok = FALSE;
        } else if (!btm_sec_is_ssp_link_key_created()) {
            AMP_TRACE_WARNING("AMP    Create Phys Link Request: failed authentication.");
            ok = FALSE;
        }
        if (!ok) {
            AMP_TRACE_WARNING("AMP    Create Phys Link Request: failed security.");
            status = AMP_CPL_SECURITY;
            goto answer;
        }
    }
    // A controller reporting status 0 is not offered for a link; the peer is told that the link
    // cannot be started.
    if (lc->info.amp_status == 0) {
        status = AMP_CPL_CANT_START;
        goto answer;
    }
    pl = amp_allocate_plcb(lc);
    if (!pl) {
        AMP_TRACE_WARNING(
            "AMP amp_rcvd_create_phys_link_request() no available space for PLCB. i_lc = 0x%04x, i_rh = "
            "0x%04x",
            0, i_rh);
        status = AMP_CPL_CANT_START;
        goto answer;
    }
    if (!amp_save_amp_assoc_to_accept(pl, assoc_len, assoc)) {
        // FALSE because the create event has not run yet, so the block has not been counted; the
        // TRUE further down is for a link that the state machine had already taken on.
        amp_deallocate_plcb(pl, FALSE);
        status = AMP_CPL_CANT_START;
        goto answer;
    }
    {
        // Local controller index, the peer's controller id and the host index, in that order. The
        // data is on the stack, so it serves only for the duration of the event.
        tAMP_PL_CREATE_DATA cd = {0, sender, i_rh};
        /* a refused entry was never counted */
        if (!amp_pl_sm_exec(pl, AMP_PL_EVT_PEER_CREATE_REQ, &cd)) {
            amp_deallocate_plcb(pl, FALSE);
            status = AMP_CPL_CANT_START;
            goto answer;
        }
    }
    // Looked at only after the state machine has accepted the create event. The link is then
    // undone as a counted one, and the peer gets a security refusal instead of success.
    if (pl->key_type_to_save == AMP_KEY_NO_BR_EDR) {
        amp_deallocate_plcb(pl, TRUE);
        status = AMP_CPL_SECURITY;
    } else {
        result = 1;
    }
answer:
    // Common exit for refusals and for the normal accept. The success response therefore leaves
    // only after the state machine has taken the request.
    amp_send_create_phys_link_response(rh, id, sender, status);
    return result;
}

/* the block of that host that awaits this identifier for a Create (or Disconnect) request */
static tAMP_PLCB* pl_awaiting(UINT16 i_rh, UINT8 id, BOOLEAN create) {
    // The identifier must be the one stored for the wanted kind of request. With create_msg_id 3
    // and disc_msg_id 4, a Create response carrying 4 finds nothing, so it cannot complete the
    // wrong exchange.
    tAMP_PLCB* pl = amp_find_plcb_by_rh_msg_id(i_rh, id);
    if (pl != &lc0()->plcb) return NULL;
    return (create ? pl->create_msg_id : pl->disc_msg_id) == id ? pl : NULL;
}

UINT8 amp_rcvd_create_phys_link_response(const UINT8* p_msg, UINT16 msg_len, UINT16 i_rh) {
    UINT8 id = 0;
    UINT16 len = 0;
    // Two controller ids and a status make up the 3 bytes. The ids are not compared: the link is
    // found by host and message identifier.
    const UINT8* d = msg_body(p_msg, msg_len, 3, &id, &len);
    if (!d) return 0;
    tAMP_PLCB* pl = pl_awaiting(i_rh, id, TRUE);
    if (!pl) {
        AMP_TRACE_WARNING(
            "AMP amp_rcvd_create_phys_link_response() no PLCB with msg_id = 0x%04x from i_rh = 0x%04x, i_rc "
            "unknown",
            id, i_rh);
        AMP_TRACE_WARNING("AMP it's possible if HCI phys link resp is rcvd before L2CAP response");
        return 0;
    }
    // Once cleared, a repeated response with the same nonzero identifier no longer matches. The
    // timer is stopped for a refusal as well, since the wait for an answer is over.
    pl->create_msg_id = 0;
    btu_stop_timer(&pl->create_timer);
    UINT8 status = d[2];
    // Success needs no event here; returning 1 reports it, and the controller's own events carry
    // the creation on.
    if (status == AMP_CPL_SUCCESS) return 1;
    AMP_TRACE_WARNING("AMP    Create Physical Link is rejected by the far end. Status value = 0x%02x",
                      status);
    /* a collision or a disconnection of the peer's own drives what follows */
    if (status == AMP_CPL_COLLISION || status == 4) return 0;
    // Kept aside because the failure event may release the link block, and the index is still
    // needed to put the channels back on BR/EDR.
    UINT16 i_rc = pl->i_rc;
    amp_pl_sm_exec(pl, AMP_PL_EVT_CREATE_FAIL, NULL);
    amp_use_br_edr_for_all_on_rh_rc(i_rh, i_rc);
    return 0;
}

UINT8 amp_rcvd_disconnect_phys_link_request(const UINT8* p_msg, UINT16 msg_len, UINT16 i_rh) {
    UINT8 id = 0;
    UINT16 len = 0;
    // A minimum of 0 lets a body of the wrong size through to the check below, where it is
    // answered with a command reject instead of being silently dropped.
    const UINT8* d = msg_body(p_msg, msg_len, 0, &id, &len);
    tAMP_RHCB* rh = rh_of(i_rh);
    if (!d || !rh) return 0;
    if (len != 2) {
        // An empty body has no controller id to show, so d[0] is read for the trace only when len
        // is not 0.
        AMP_TRACE_WARNING("AMP    Disconn Phys Link Request: wrong message size 0x%04x (rc_id 0x%02x)", len,
                          len ? d[0] : 0);
        amp_send_command_reject(rh, id, 0);
        return 0;
    }
    UINT8 sender = d[0], receiver = d[1];
    tAMP_LCCB* lc = lc0();
    if (!lc->in_use || receiver != lc->lc_id) {
        AMP_TRACE_WARNING("AMP    Disconn Phys Link Request: Invalid lc_id 0x%02x", receiver);
        amp_send_disconnect_phys_link_response(rh, id, sender, AMP_DPL_INVALID_CTRL_ID);
        return 0;
    }
    // An unknown remote controller and a known one without a link both leave pl NULL, and both are
    // answered with "no link".
    UINT16 i_rc = amp_find_rc_by_rh_rc_id(i_rh, sender);
    tAMP_PLCB* pl = NULL;
    if (i_rc == AMP_NOT_FOUND) {
        AMP_TRACE_WARNING("AMP    Disconn Phys Link Request: Invalid rc_id 0x%02x.", sender);
    } else {
        pl = amp_find_plcb_by_lc_rh_rc(0, i_rh, i_rc);
        if (!pl)
            AMP_TRACE_WARNING(
                "AMP    Disconn Phys Link Request: Phys link between rc_id 0x%02x and lc_id 0x%02x doesn't "
                "exist.",
                sender, receiver);
    }
    if (!pl) {
        amp_send_disconnect_phys_link_response(rh, id, sender, AMP_DPL_NO_LINK);
        return 0;
    }
    pl->peer_knows = 1;
    switch (pl->state) {
        case AMP_PL_STARTING:
        case AMP_PL_CONNECTING:
        case AMP_PL_OPERATIONAL:
            AMP_TRACE_EVENT(
                pl->state == AMP_PL_STARTING
                    ? "AMP    Disconn Phys Link Request: Phys link between rc_id 0x%02x and lc_id "
                      "0x%02x is creating."
                : pl->state == AMP_PL_CONNECTING
                    ? "AMP    Disconn Phys Link Request: Phys link between rc_id 0x%02x and lc_id "
                      "0x%02x is accepting."
                    : "AMP    Disconn Phys Link Request: Phys link between rc_id 0x%02x and lc_id "
                      "0x%02x is operational.",
                sender, receiver);
            // The answer precedes the event, and it uses only values taken from the message and
            // the host, not the link block that the event is about to tear down.
            amp_send_disconnect_phys_link_response(rh, id, sender, AMP_DPL_SUCCESS);
            amp_pl_sm_exec(pl, AMP_PL_EVT_DISCON_REQ, NULL);
            return 1;
        case AMP_PL_DISCONNECTING:
            AMP_TRACE_EVENT(
                "AMP    Disconn Phys Link Request: Phys link between rc_id 0x%02x and lc_id 0x%02x is "
                "already "
                "disconnecting.",
                sender, receiver);
            // The link is already on its way down, so the request succeeds without a second
            // disconnect event.
            amp_send_disconnect_phys_link_response(rh, id, sender, AMP_DPL_SUCCESS);
            return 1;
    }
    AMP_TRACE_WARNING(
        "AMP    Disconn Phys Link Request: The unknown state (0x%02x) of the link between rc_id 0x%02x and "
        "lc_id 0x%02x.",
        pl->state, sender, receiver);
    amp_send_disconnect_phys_link_response(rh, id, sender, AMP_DPL_NO_LINK);
    return 0;
}

UINT8 amp_rcvd_disconnect_phys_link_response(const UINT8* p_msg, UINT16 msg_len, UINT16 i_rh) {
    UINT8 id = 0;
    UINT16 len = 0;
    const UINT8* d = msg_body(p_msg, msg_len, 3, &id, &len);
    if (!d) return 0;
    tAMP_PLCB* pl = pl_awaiting(i_rh, id, FALSE);
    if (!pl) {
        AMP_TRACE_WARNING(
            "AMP amp_rcvd_disconnect_phys_link_response() no PLCB with msg_id = 0x%04x from i_rh = 0x%04x, "
            "i_rc unknown",
            id, i_rh);
        return 0;
    }
    // The exchange is closed whatever the status says: identifier and timer are cleared and the
    // channels fall back to BR/EDR. The status decides only the return value.
    pl->disc_msg_id = 0;
    btu_stop_timer(&pl->timer);
    amp_use_br_edr_for_all_on_rh_rc_lc(i_rh, pl->i_rc, 0);
    return d[2] == AMP_DPL_SUCCESS ? 1 : 0;
}

/* the A2MP receiver hands the physical-link messages over with their parsed header */
void amp_phys_chan_proc_msg(UINT16 i_rh, const tAMP_MSG_HDR* h, const tAMP_MSG_FIELDS*) {
    if (!h || !h->p) return;
    // The handlers want the whole message and read identifier and length again themselves, so h->p
    // must point just behind the header in the same buffer. The parsed fields are not used.
    const UINT8* msg = h->p - AMP_HDR_LEN;
    UINT16 n = (UINT16)(AMP_HDR_LEN + h->data_len);
    switch (h->code) {
        case AMP_CREATE_PHYS_LINK_REQ:
            amp_rcvd_create_phys_link_request(msg, n, i_rh);
            break;
        case AMP_CREATE_PHYS_LINK_RSP:
            amp_rcvd_create_phys_link_response(msg, n, i_rh);
            break;
        case AMP_DISCONN_PHYS_LINK_REQ:
            amp_rcvd_disconnect_phys_link_request(msg, n, i_rh);
            break;
        case AMP_DISCONN_PHYS_LINK_RSP:
            amp_rcvd_disconnect_phys_link_response(msg, n, i_rh);
            break;
    }
}

/* ---- starting a physical link once the peer's assoc is known ---- */

UINT8 amp_start_phys_link_creation(UINT16 i_rh, UINT16 i_rc) {
    // Runs in two passes over the channels: first those moving to AMP, which share one new
    // physical link, then those waiting to be created, which go to a security check. Returns 0 for
    // bad indices, when no channel wanted the assoc, or when no link block could be had.
    if (i_rh >= AMP_MAX_REMOTE_HOSTS || i_rc >= AMP_MAX_REMOTE_CTRLS) {
        AMP_TRACE_ERROR("AMP    amp_start_phys_link_creation() out of range i_rh = 0x%04x, i_rc = 0x%04x",
                        i_rh, i_rc);
        return 0;
    }
    tAMP_RHCB* rh = &amp_cb.rhcb[i_rh];
    tAMP_RC* rc = &rh->rc[i_rc];
    tAMP_PLCB* started = NULL;
    BOOLEAN found = FALSE;
    for (int i = 0; i < AMP_MAX_LLCB; i++) {
        amp_llcb* p = &amp_cb.llcb[i];
        if (!p->in_use || p->state != AMP_LOG_LINK_MOVING || p->subst != AMP_MOVE_STATE_GET_ASSOC ||
            p->i_rh != i_rh || p->i_rc != i_rc)
            continue;
        // The host's threshold can change what the criteria amount to, so the effective value is
        // tested and not the stored one.
        UINT32 c = amp_effective_criteria(p, rh);
        if (c != AMP_USE_AMP_CREATE_PHYS_LINK && c != AMP_USE_AMP_IF_RC_POWERED && c != AMP_USE_AMP_PREFERRED)
            continue;
        found = TRUE;
        // One link serves the whole group. With three eligible channels, the first allocates and
        // starts it, and the other two merely record the same block and wait for it.
        if (started) {
            p->subst = AMP_MOVE_STATE_CREATE_PHY;
            p->p_move_pl = started;
            continue;
        }
        tAMP_PLCB* pl = amp_find_plcb_by_lc_rh_rc(p->i_lc, i_rh, i_rc);
        // A link block already exists for this pair, so this move is given up. found stays set, so
        // the function can still return 1 and the assoc is not released below.
        if (pl) {
            AMP_TRACE_WARNING(
                "AMP amp_start_phys_link_creation() there is phys link betw i_lc:%02x and i_rh:%02x "
                "i_rc:%02x, "
                "the state %02x",
                p->i_lc, i_rh, i_rc, pl->state);
            abandon_move(p);
            continue;
        }
        pl = p->i_lc < AMP_MAX_LOCAL_CTRLS ? amp_allocate_plcb(&amp_cb.lccb[p->i_lc]) : NULL;
        if (!pl) {
            AMP_TRACE_WARNING(
                "AMP amp_start_phys_link_creation() move failed no available space for PLCB. i_lc:%02x "
                "i_rh:%02x "
                "i_rc:%02x",
                p->i_lc, i_rh, i_rc);
            release_rc_assoc(i_rh, i_rc);
            p->state = AMP_BR_EDR;
            p->subst = 0;
            return 0;
        }
        // Channel state and link pointer are set before the event, so that anything the state
        // machine does at once already finds this channel attached to the new link.
        p->subst = AMP_MOVE_STATE_CREATE_PHY;
        p->p_move_pl = pl;
        started = pl;
        tAMP_PL_CREATE_DATA cd = {p->i_lc, rc->id, i_rh};
        amp_pl_sm_exec(pl, AMP_PL_EVT_CREATE_REQ, &cd);
    }
    for (int i = 0; i < AMP_MAX_LLCB; i++) {
        amp_llcb* p = &amp_cb.llcb[i];
        if (!p->in_use || p->state != AMP_LOG_LINK_WAITING || p->i_rh != i_rh || p->i_rc != i_rc) continue;
        if (p->subst != AMP_WAIT_REMOTE_HOST_PAGING && p->subst != AMP_WAIT_LOCAL_CTRLR &&
            p->subst != AMP_WAIT_REMOTE_CONTROLLER_INFO && p->subst != AMP_WAIT_REMOTE_CONTROLLER_ASSOC &&
            p->subst != AMP_WAIT_OLD_PHYS_LINK_DISC)
            continue;
        found = TRUE;
        if ((p->criteria & AMP_CRITERIA_MASK) != AMP_USE_AMP_ONLY)
            AMP_TRACE_WARNING(
                "AMP    amp_start_phys_link_creation() waiting CID 0x%04x has unexpected criteria 0x%08x",
                p->cid, p->criteria);
        // An unexpected wait state is only reported; the channel still goes on to its security
        // check like the others.
        if (p->subst != AMP_WAIT_REMOTE_CONTROLLER_ASSOC)
            AMP_TRACE_WARNING(
                "AMP    amp_start_phys_link_creation() waiting CID 0x%04x is in unexpected subst 0x%02x",
                p->cid, p->subst);
        // State and timer must be in place before the check is requested. If the answer came
        // first, setting them afterwards would put a finished channel back into waiting with a
        // running timer.
        p->subst = AMP_WAIT_SECURITY_VERIFICATION;
        p->timer.param = (uintptr_t)p;
        btu_start_timer(&p->timer, BTU_TTYPE_AMP_LL, AMP_LL_SECUR_SECS);
        AMP_TRACE_DEBUG("AMP    Security verification request for CID 0x%04x", p->cid);
        // The registered PSM is preferred; with no registration, or one holding 0xFFFF, the
        // channel's own PSM is used.
        UINT16 psm = p->p_rcb && p->p_rcb->psm != 0xFFFF ? p->p_rcb->psm : p->psm;
        /* a check that ends at once has called amp_sec_comp already */
        btm_sec_l2cap_access_req(p->bd_addr, psm, BTM_GetHCIConnHandle(p->bd_addr), TRUE, amp_sec_comp, p);
    }
    // Nobody is waiting for this controller's assoc, so it is freed here instead of being held
    // with no user.
    if (!found) {
        AMP_TRACE_WARNING("AMP amp_start_phys_link_creation() no LLCB entry for i_rh = 0x%02x, i_rc = 0x%02x",
                          i_rh, i_rc);
        release_rc_assoc(i_rh, i_rc);
        return 0;
    }
    return 1;
}

void amp_sec_comp(BD_ADDR, void* p_ref_data, UINT8 result) {
    amp_llcb* p = (amp_llcb*)p_ref_data;
    // The reference must point into the channel table and the entry must be in use before it is
    // touched, because the channel may have been released while the check was running.
    if (!p || p < amp_cb.llcb || p >= amp_cb.llcb + AMP_MAX_LLCB || !p->in_use) {
        AMP_TRACE_WARNING("AMP amp_sec_comp() no LLCB entry to process sec_comp");
        return;
    }
    AMP_TRACE(4, 0x00210004, "AMP    For CID 0x%04x security verification status is 0x%02x", p->cid, result);
    tAMP_LL_EVT_DATA d;
    memset(&d, 0, sizeof d);
    // Result 17 is passed on as 0, the same as a plain success; other results reach the channel's
    // state machine unchanged.
    d.status = result == 17 ? 0 : result;
    amp_ll_sm_exec(p, AMP_EVT_UL_SECUR_RES, &d);
}

/* ---- lookups ---- */

tAMP_PLCB* amp_find_phys_link_to_rc(tAMP_LCCB* p_lc, const tAMP_RC* p_rc) {
    if (!p_lc || !p_rc || !p_lc->plcb.in_use) return NULL;
    tAMP_PLCB* pl = &p_lc->plcb;
    // Both indices are checked before they select an entry of the host table, since this block's
    // fields are used directly as subscripts.
    if (pl->i_rh >= AMP_MAX_REMOTE_HOSTS || pl->i_rc >= AMP_MAX_REMOTE_CTRLS) {
        AMP_TRACE_ERROR("amp_find_phys_link_to_rc() out of range p_pl->i_rh: 0x%04x, p_pl->i_rc: 0x%04x",
                        pl->i_rh, pl->i_rc);
        return NULL;
    }
    // Compares addresses of table entries, not their contents, so p_rc must point into
    // amp_cb.rhcb; a copy of the entry would never match.
    return &amp_cb.rhcb[pl->i_rh].rc[pl->i_rc] == p_rc ? pl : NULL;
}

tAMP_PLCB* amp_find_operational_phys_link_to_bd_addr(tAMP_LCCB* p_lc, const BD_ADDR bd_addr) {
    if (!p_lc || !bd_addr) return NULL;
    tAMP_PLCB* pl = &p_lc->plcb;
    // Links still being set up or taken down do not count, even when the address matches.
    if (!pl->in_use || pl->state != AMP_PL_OPERATIONAL) return NULL;
    return memcmp(pl->bd_addr, bd_addr, BD_ADDR_LEN) == 0 ? pl : NULL;
}

// Same lookup with the arguments in the other order.
tAMP_PLCB* amp_find_operational_pl(const BD_ADDR bd_addr, tAMP_LCCB* p_lc) {
    return amp_find_operational_phys_link_to_bd_addr(p_lc, bd_addr);
}

/* ---- the controller's physical-link events ---- */

static tAMP_PLCB* pl_in(UINT8 amp_idx, UINT8 state, UINT8 subst) {
    // Command status reports are routed without a handle, so the link is recognised by controller
    // and by the state in which that command is outstanding. A status arriving in another state
    // finds nothing.
    tAMP_LCCB* lc = amp_find_lccb_by_amp_idx(amp_idx);
    if (!lc || !lc->plcb.in_use || lc->plcb.state != state) return NULL;
    // A subst of 0 accepts any substate; the disconnect status uses this, as the disconnecting
    // state alone identifies it.
    return subst == 0 || lc->plcb.subst == subst ? &lc->plcb : NULL;
}

static BOOLEAN status_to(tAMP_PLCB* pl, UINT8 event, UINT8 status) {
    if (!pl) return FALSE;
    // The event data is the address of a parameter, so the state machine may read it only during
    // this call.
    amp_pl_sm_exec(pl, event, &status);
    return TRUE;
}

static BOOLEAN event_to(UINT8* p, UINT8 amp_idx, UINT8 handle_at, UINT8 event) {
    if (!p) return FALSE;
    // No length is passed, so the caller must supply a buffer that reaches at least the handle
    // byte. Unlike pl_in, the link's state is not checked here; that is left to the state machine.
    tAMP_PLCB* pl = amp_find_plcb_by_handle(p[handle_at], amp_idx);
    if (!pl) {
        AMP_TRACE_WARNING("AMP    no physical link with handle 0x%02x on AMP controller 0x%02x", p[handle_at],
                          amp_idx);
        return FALSE;
    }
    // The whole event is handed on, starting at its first byte, so the state machine reads the
    // status or reason itself.
    amp_pl_sm_exec(pl, event, p);
    return TRUE;
}

BOOLEAN amp_hcic_create_phys_link_status(UINT8 status, UINT8 amp_idx) {
    return status_to(pl_in(amp_idx, AMP_PL_STARTING, AMP_PL_SUBST_WAIT_CR_PHYS_L_STAT),
                     AMP_PL_EVT_HCI_CREATE_STAT, status);
}

BOOLEAN amp_hcic_accept_phys_link_status(UINT8 status, UINT8 amp_idx) {
    return status_to(pl_in(amp_idx, AMP_PL_CONNECTING, AMP_PL_SUBST_WAIT_ACCEPT_STAT),
                     AMP_PL_EVT_HCI_ACCEPT_STAT, status);
}

BOOLEAN amp_hcic_disconnect_physical_link_status(UINT8 status, UINT8 amp_idx) {
    return status_to(pl_in(amp_idx, AMP_PL_DISCONNECTING, 0), AMP_PL_EVT_HCI_DISC_STAT, status);
}

/* Write Remote AMP Assoc complete: status, handle */
BOOLEAN amp_hcic_write_rem_assoc_com_compl(UINT8* p, UINT8 amp_idx) {
    return event_to(p, amp_idx, 1, AMP_PL_EVT_HCI_WRITE_ASSOC);
}

/* Channel Selected: handle */
BOOLEAN amp_hcic_channel_select_event(UINT8* p, UINT8 amp_idx) {
    // This event has no leading status, so its handle is byte 0; the other three routed by handle
    // carry it in byte 1.
    return event_to(p, amp_idx, 0, AMP_PL_EVT_HCI_CHAN_SELECT);
}

/* Physical Link Complete: status, handle */
BOOLEAN amp_hcic_physical_link_complete(UINT8* p, UINT8 amp_idx) {
    return event_to(p, amp_idx, 1, AMP_PL_EVT_HCI_PL_COMPLETE);
}

/* Disconnection Physical Link Complete: status, handle, reason */
BOOLEAN amp_hcic_disconnect_physical_link_complete(UINT8* p, UINT8 amp_idx) {
    return event_to(p, amp_idx, 1, AMP_PL_EVT_HCI_DISC_COMPLETE);
}
