/* AMP manager: the control block, its lookups, the choice of the best controller pair for a
 * peer and the A2MP messages (frame, builders, field readers). */
#include <string.h>

#include "amp_int.h"
#include "btu.h"
#include "disp_gates.h"

// Holds the AMP manager's one control block and the helpers that search it, pick a controller pair
// and turn A2MP messages into bytes and back. The tables in amp_cb are fixed arrays, so a lookup
// is a linear scan or a direct index, with AMP_NOT_FOUND or NULL for a miss. A builder takes a
// buffer from msg_alloc, writes the header through msg_start and leaves through msg_send; request
// builders store the message id only after a successful send, so that a response can be matched
// later. On receipt, amp_parse_msg_hdr must run before amp_parse_msg, which relies on the header
// fields it filled.
tAMP_CB amp_cb;

/* ---- UUIDs ---- */

void amp_uuid_set(tAMP_UUID* d, const tSDP_UUID* s) {
    // Clearing the whole value first keeps the bytes behind a short UUID at zero. A null source,
    // or a length other than 2, 4 or 16, leaves the 16-bit zero default in place.
    memset(d, 0, sizeof *d);
    d->len = 2; /* the default UUID: 16-bit, 0 */
    if (!s) return;
    if (s->len == 2) {
        // Stored most significant byte first, so 0x1101 becomes 0x11, 0x01. The 32-bit form below
        // follows the same order, and the 128-bit form is copied as it comes.
        d->value[0] = (UINT8)(s->uu.uuid16 >> 8);
        d->value[1] = (UINT8)s->uu.uuid16;
    } else if (s->len == 4) {
        for (int i = 0; i < 4; i++) d->value[i] = (UINT8)(s->uu.uuid32 >> (24 - 8 * i));
        d->len = 4;
    } else if (s->len == 16) {
        memcpy(d->value, s->uu.uuid128, 16);
        d->len = 16;
    }
}

// Compares the stored forms only. A 16-bit UUID and its 128-bit expansion count as different
// because their lengths differ, so both sides must have been set from the same form.
BOOLEAN amp_uuid_equal(const tAMP_UUID* a, const tAMP_UUID* b) {
    if (a->len != b->len) return FALSE;
    UINT16 n = a->len == 2 || a->len == 4 || a->len == 16 ? a->len : 16;
    return memcmp(a->value, b->value, n) == 0;
}

/* ---- lookups ---- */

amp_llcb* amp_find_llcb_by_cid(UINT16 cid) {
    // The range check must come before the subtraction below, since the CID is turned directly
    // into an array index: AMP_FIRST_LCID is slot 0, AMP_FIRST_LCID + 1 is slot 1.
    if (cid < AMP_FIRST_LCID || cid >= AMP_FIRST_LCID + AMP_MAX_LLCB) {
        AMP_TRACE_WARNING("amp_find_llcb_by_cid LCID:0x%04x is out of range", cid);
        return NULL;
    }
    amp_llcb* p = &amp_cb.llcb[cid - AMP_FIRST_LCID];
    // A slot in range may still be free or carry another CID, so the block must confirm the match
    // itself.
    if (!p->in_use || p->cid != cid) {
        if (p->in_use)
            AMP_TRACE_DEBUG(
                "amp_find_llcb_by_cid search for CID:0x%04x entry LCID:0x%04x in use %d CID:0x%04x", cid,
                (UINT16)(cid), p->in_use, p->cid);
        return NULL;
    }
    return p;
}

// Turns a block pointer back into its table index. Null or a pointer outside the table gives
// AMP_NOT_FOUND, so the subtraction is only done within the array.
UINT16 amp_get_llcb_ind(const amp_llcb* p) {
    if (!p || p < amp_cb.llcb || p >= amp_cb.llcb + AMP_MAX_LLCB) return AMP_NOT_FOUND;
    return (UINT16)(p - amp_cb.llcb);
}

UINT16 amp_get_lc_ind(const tAMP_LCCB* p) {
    if (!p || p < amp_cb.lccb || p >= amp_cb.lccb + AMP_MAX_LOCAL_CTRLS) return AMP_NOT_FOUND;
    return (UINT16)(p - amp_cb.lccb);
}

UINT16 amp_get_rh_ind(const tAMP_RHCB* p) {
    if (!p || p < amp_cb.rhcb || p >= amp_cb.rhcb + AMP_MAX_REMOTE_HOSTS) return AMP_NOT_FOUND;
    return (UINT16)(p - amp_cb.rhcb);
}

// Matches by address and not by controller id: p_rc has to point into this very host's rc array,
// within the first num_rc entries. A copy of the entry is not found.
UINT16 amp_get_rc_ind(const tAMP_RHCB* p_rh, const tAMP_RC* p_rc) {
    if (!p_rh || !p_rc) return AMP_NOT_FOUND;
    for (UINT16 i = 0; i < p_rh->num_rc && i < AMP_MAX_REMOTE_CTRLS; i++)
        if (&p_rh->rc[i] == p_rc) return i;
    return AMP_NOT_FOUND;
}

// The physical link block is embedded in its local controller's block, so the index returned is
// also the local controller's index.
UINT16 amp_get_pl_ind(const tAMP_PLCB* p) {
    for (UINT16 i = 0; i < AMP_MAX_LOCAL_CTRLS; i++)
        if (p && &amp_cb.lccb[i].plcb == p) return i;
    return AMP_NOT_FOUND;
}

// The null test sits in the loop condition, so a null address falls straight through to
// AMP_NOT_FOUND. The address is compared only in slots in use, as a freed slot may hold stale
// bytes.
UINT16 amp_find_i_rh_by_bd_addr(const BD_ADDR bd_addr) {
    for (UINT16 i = 0; bd_addr && i < AMP_MAX_REMOTE_HOSTS; i++)
        if (amp_cb.rhcb[i].in_use && !memcmp(amp_cb.rhcb[i].bd_addr, bd_addr, BD_ADDR_LEN)) return i;
    return AMP_NOT_FOUND;
}

tAMP_RHCB* amp_find_p_rh_by_bd_addr(const BD_ADDR bd_addr) {
    UINT16 i = amp_find_i_rh_by_bd_addr(bd_addr);
    return i == AMP_NOT_FOUND ? NULL : &amp_cb.rhcb[i];
}

UINT16 amp_find_rhcb_free(void) {
    for (UINT16 i = 0; i < AMP_MAX_REMOTE_HOSTS; i++)
        if (!amp_cb.rhcb[i].in_use) return i;
    return AMP_NOT_FOUND;
}

tAMP_LCCB* amp_find_lccb_by_lc_id(UINT8 lc_id) {
    for (int i = 0; i < AMP_MAX_LOCAL_CTRLS; i++)
        if (amp_cb.lccb[i].in_use && amp_cb.lccb[i].lc_id == lc_id) return &amp_cb.lccb[i];
    return NULL;
}

tAMP_LCCB* amp_find_lccb_by_amp_idx(UINT8 amp_idx) {
    for (int i = 0; i < AMP_MAX_LOCAL_CTRLS; i++)
        if (amp_cb.lccb[i].in_use && amp_cb.lccb[i].amp_idx == amp_idx) return &amp_cb.lccb[i];
    return NULL;
}

/* Only a host that lists exactly one controller gives a match here. */
UINT16 amp_find_rc_by_rh_rc_id(UINT16 i_rh, UINT8 rc_id) {
    // The count is checked before the entry, so 0 is the only index that can come back as a match.
    if (i_rh >= AMP_MAX_REMOTE_HOSTS || !amp_cb.rhcb[i_rh].in_use) return AMP_NOT_FOUND;
    tAMP_RHCB* r = &amp_cb.rhcb[i_rh];
    if (r->num_rc != 1) return AMP_NOT_FOUND;
    return r->rc[0].in_use && r->rc[0].id == rc_id ? 0 : AMP_NOT_FOUND;
}

// Finds the remote controller whose Get Info request carried this id, as stored by
// amp_send_get_info_request. Id 0 is refused because a controller with no request sent holds 0,
// and amp_next_msg_id does not hand out 0.
tAMP_RC* amp_match_get_info_msg_id(tAMP_RHCB* p_rh, UINT8 id) {
    for (int i = 0; p_rh && id && i < AMP_MAX_REMOTE_CTRLS; i++)
        if (p_rh->rc[i].in_use && p_rh->rc[i].get_info_id == id) return &p_rh->rc[i];
    return NULL;
}

// Same matching for the assoc request, on its own id field, so an info response cannot be taken
// for an assoc response.
tAMP_RC* amp_match_get_amp_assoc_msg_id(tAMP_RHCB* p_rh, UINT8 id) {
    for (int i = 0; p_rh && id && i < AMP_MAX_REMOTE_CTRLS; i++)
        if (p_rh->rc[i].in_use && p_rh->rc[i].get_assoc_id == id) return &p_rh->rc[i];
    return NULL;
}

// A registration with PSM 0xFFFF matches whatever PSM is asked for. The scan stops at the first
// hit, so slot order decides between such an entry and an exact one.
amp_rcb* amp_find_rcb_by_psm(UINT16 psm) {
    for (int i = 0; i < AMP_MAX_RCB; i++)
        if (amp_cb.rcb[i].in_use && (amp_cb.rcb[i].psm == psm || amp_cb.rcb[i].psm == 0xFFFF))
            return &amp_cb.rcb[i];
    return NULL;
}

// The key is the pair of peer address and service UUID; the same UUID may have separate entries
// for different peers.
amp_crit_map_entry* amp_find_crit_map_entry_by_uuid(const BD_ADDR bd_addr, const tAMP_UUID* p_uuid) {
    for (int i = 0; bd_addr && p_uuid && i < AMP_MAX_CRIT_MAP; i++) {
        amp_crit_map_entry* e = &amp_cb.crit_map[i];
        if (e->in_use && !memcmp(e->bd_addr, bd_addr, BD_ADDR_LEN) && amp_uuid_equal(&e->uuid, p_uuid))
            return e;
    }
    return NULL;
}

// Gives only the first channel to the peer. Where a peer may have several, use the lookups that
// take a start index.
amp_llcb* amp_find_llcb_by_bd_addr(const BD_ADDR bd_addr) {
    for (int i = 0; bd_addr && i < AMP_MAX_LLCB; i++)
        if (amp_cb.llcb[i].in_use && !memcmp(amp_cb.llcb[i].bd_addr, bd_addr, BD_ADDR_LEN))
            return &amp_cb.llcb[i];
    return NULL;
}

// Returns an index so that the scan can be resumed: start at 0, then pass the last result plus one
// until AMP_NOT_FOUND comes back. Passing the same index again would return the same block
// forever. The other lookups with a start argument work the same way.
UINT16 amp_find_llcb_by_bd_addr_uuid_starting(const BD_ADDR bd_addr, const tAMP_UUID* p_uuid, UINT16 start) {
    for (UINT16 i = start; bd_addr && p_uuid && i < AMP_MAX_LLCB; i++) {
        amp_llcb* p = &amp_cb.llcb[i];
        if (p->in_use && !memcmp(p->bd_addr, bd_addr, BD_ADDR_LEN) && amp_uuid_equal(&p->uuid, p_uuid))
            return i;
    }
    return AMP_NOT_FOUND;
}

// Only channels settled in AMP_BR_EDR count; one still being configured over BR/EDR has another
// state and is passed over.
UINT16 amp_find_br_edr_conn_starting(const BD_ADDR bd_addr, UINT16 start) {
    for (UINT16 i = start; bd_addr && i < AMP_MAX_LLCB; i++) {
        amp_llcb* p = &amp_cb.llcb[i];
        if (p->in_use && p->state == AMP_BR_EDR && !memcmp(p->bd_addr, bd_addr, BD_ADDR_LEN)) return i;
    }
    return AMP_NOT_FOUND;
}

// Matches on the remote host alone, so it also finds channels waiting for different controllers of
// that host. The next lookup narrows this to one remote controller.
UINT16 amp_find_waiting_llcb_by_rh_starting(UINT16 i_rh, UINT16 start) {
    for (UINT16 i = start; i < AMP_MAX_LLCB; i++) {
        amp_llcb* p = &amp_cb.llcb[i];
        if (p->in_use && p->state == AMP_LOG_LINK_WAITING && p->i_rh == i_rh) return i;
    }
    return AMP_NOT_FOUND;
}

UINT16 amp_find_waiting_llcb_by_rh_rc_starting(UINT16 i_rh, UINT16 i_rc, UINT16 start) {
    for (UINT16 i = start; i < AMP_MAX_LLCB; i++) {
        amp_llcb* p = &amp_cb.llcb[i];
        if (p->in_use && p->state == AMP_LOG_LINK_WAITING && p->i_rh == i_rh && p->i_rc == i_rc) return i;
    }
    return AMP_NOT_FOUND;
}

// Besides host and remote controller, this wants local controller index 0, the one slot
// amp_find_best_amp_ctrlr_pair takes its local candidate from.
amp_llcb* amp_find_waiting_llcb_by_rh_rc_lc(UINT16 i_rh, UINT16 i_rc) {
    for (UINT16 i = 0; i < AMP_MAX_LLCB; i++) {
        amp_llcb* p = &amp_cb.llcb[i];
        if (p->in_use && p->state == AMP_LOG_LINK_WAITING && p->i_rh == i_rh && p->i_rc == i_rc &&
            p->i_lc == 0)
            return p;
    }
    return NULL;
}

/* subst 255: any substate */
static BOOLEAN subst_is(const amp_llcb* p, UINT8 subst) {
    return subst == AMP_ANY_SUBST || p->subst == subst;
}

UINT16 amp_find_llcb_by_state_subst_rh_rc_lc(UINT8 state, UINT8 subst, UINT16 i_rh, UINT16 i_rc,
                                             UINT16 start) {
    for (UINT16 i = start; i < AMP_MAX_LLCB; i++) {
        amp_llcb* p = &amp_cb.llcb[i];
        if (p->in_use && p->state == state && subst_is(p, subst) && p->i_rh == i_rh && p->i_rc == i_rc &&
            p->i_lc == 0)
            return i;
    }
    return AMP_NOT_FOUND;
}

// Tests the host and remote controller indexes kept in the channel block, not those of a physical
// link, so it needs neither p_pl nor p_move_pl to be set.
UINT16 amp_find_move_llcb_by_rh_rc_starting(UINT8 subst, UINT16 i_rh, UINT16 i_rc, UINT16 start) {
    for (UINT16 i = start; i < AMP_MAX_LLCB; i++) {
        amp_llcb* p = &amp_cb.llcb[i];
        if (p->in_use && p->state == AMP_LOG_LINK_MOVING && subst_is(p, subst) && p->i_rh == i_rh &&
            p->i_rc == i_rc)
            return i;
    }
    return AMP_NOT_FOUND;
}

UINT16 amp_find_move_llcb_by_lc_starting(UINT8 subst, UINT16 start) {
    for (UINT16 i = start; i < AMP_MAX_LLCB; i++) {
        amp_llcb* p = &amp_cb.llcb[i];
        if (p->in_use && p->state == AMP_LOG_LINK_MOVING && subst_is(p, subst) && p->i_lc == 0) return i;
    }
    return AMP_NOT_FOUND;
}

// Unlike the waiting and moving lookups, this reads host and controller from the physical link the
// channel runs on, and not from the channel's own indexes.
UINT16 amp_find_operating_llcb_by_rh_rc_starting(UINT16 i_rh, UINT16 i_rc, UINT16 start) {
    for (UINT16 i = start; i < AMP_MAX_LLCB; i++) {
        amp_llcb* p = &amp_cb.llcb[i];
        if (!p->in_use || p->state != AMP_LOG_LINK_OPERATIONAL) continue;
        // The link is dereferenced below, so an operational channel without one is logged and
        // skipped, and the search goes on with the remaining channels.
        if (p->p_pl == NULL) {
            AMP_TRACE_ERROR(
                "amp_find_operating_llcb_by_rh_rc_starting()  CID 0x%04x is OPERATIONAL with p_pl == NULL",
                p->cid);
            continue;
        }
        if (p->p_pl->i_rh == i_rh && p->p_pl->i_rc == i_rc) return i;
    }
    return AMP_NOT_FOUND;
}

// The controller is resolved first and the handle is then compared with that controller's link
// only, so equal handles on different controllers are not confused.
tAMP_PLCB* amp_find_plcb_by_handle(UINT8 handle, UINT8 amp_idx) {
    tAMP_LCCB* lc = amp_find_lccb_by_amp_idx(amp_idx);
    return lc && lc->plcb.in_use && lc->plcb.handle == handle ? &lc->plcb : NULL;
}

// The index is checked before it is used, so AMP_NOT_FOUND from an earlier lookup may be passed in
// as long as it lies outside the table. A link in use to another host gives NULL.
tAMP_PLCB* amp_find_plcb_by_lc_rh(UINT16 i_lc, UINT16 i_rh) {
    if (i_lc >= AMP_MAX_LOCAL_CTRLS) return NULL;
    tAMP_PLCB* p = &amp_cb.lccb[i_lc].plcb;
    return p->in_use && p->i_rh == i_rh ? p : NULL;
}

tAMP_PLCB* amp_find_plcb_by_lc_rh_rc(UINT16 i_lc, UINT16 i_rh, UINT16 i_rc) {
    tAMP_PLCB* p = amp_find_plcb_by_lc_rh(i_lc, i_rh);
    return p && p->i_rc == i_rc ? p : NULL;
}

// The handle field means something only while ll.valid is set; without that test a leftover or
// zero handle could match.
amp_llcb* amp_find_ll_by_ll_handle(UINT8 amp_idx, UINT16 handle) {
    for (int i = 0; i < AMP_MAX_LLCB; i++) {
        amp_llcb* p = &amp_cb.llcb[i];
        if (p->in_use && p->p_pl && p->amp_idx == amp_idx && p->ll.valid && p->ll.handle == handle) return p;
    }
    return NULL;
}

// Shared body of the two lookups below. The move flag chooses which link is compared: the one the
// channel runs on (p_pl) or the one it is moving to (p_move_pl).
static UINT16 ll_on_pl_in_state(UINT8 amp_idx, UINT8 pl_handle, UINT8 state, UINT8 subst, UINT16 start,
                                BOOLEAN move) {
    tAMP_PLCB* pl = amp_find_plcb_by_handle(pl_handle, amp_idx);
    // Leaving here is needed for a right answer: with pl NULL the comparison below would match
    // channels that have no link at all.
    if (pl == NULL) return AMP_NOT_FOUND;
    for (UINT16 i = start; i < AMP_MAX_LLCB; i++) {
        amp_llcb* p = &amp_cb.llcb[i];
        if (p->in_use && p->state == state && subst_is(p, subst) && (move ? p->p_move_pl : p->p_pl) == pl)
            return i;
    }
    return AMP_NOT_FOUND;
}

UINT16 amp_find_ll_on_pl_in_state_starting(UINT8 amp_idx, UINT8 pl_handle, UINT8 state, UINT8 subst,
                                           UINT16 start) {
    return ll_on_pl_in_state(amp_idx, pl_handle, state, subst, start, FALSE);
}

UINT16 amp_find_ll_move_on_pl_in_state_starting(UINT8 amp_idx, UINT8 pl_handle, UINT8 state, UINT8 subst,
                                                UINT16 start) {
    return ll_on_pl_in_state(amp_idx, pl_handle, state, subst, start, TRUE);
}

// Two results are returned so that three cases can be told apart: no channel holds the handle
// (NULL, found FALSE), a channel holds it but is in another state than expected (NULL, found
// TRUE), or the channel itself with found TRUE.
amp_llcb* amp_find_ll_by_ll_move_handle_after_move(UINT16 handle, BOOLEAN* p_found) {
    *p_found = FALSE;
    for (int i = 0; i < AMP_MAX_LLCB; i++) {
        amp_llcb* q = &amp_cb.llcb[i];
        if (!q->in_use || !q->move_ll.valid || q->move_ll.handle != handle) continue;
        *p_found = TRUE;
        // After a move the channel must have settled on either side, BR/EDR or AMP. In another
        // state the search ends here instead of looking for a second holder of the handle.
        if (q->state != AMP_BR_EDR && q->state != AMP_LOG_LINK_OPERATIONAL) {
            AMP_TRACE_ERROR("AMP    After Move CID 0x%04x is in unexpected state 0x%02x", q->cid, q->state);
            return NULL;
        }
        return q;
    }
    return NULL;
}

// A logical link being set up may belong to a new channel or to a moving one, so both link
// pointers are compared. The null test on pl keeps channels without a link from matching; tx_fs_id
// then picks one among the channels on that link.
amp_llcb* amp_find_canceled_ll(const tAMP_PLCB* pl, UINT8 tx_fs_id) {
    for (int i = 0; pl && i < AMP_MAX_LLCB; i++) {
        amp_llcb* q = &amp_cb.llcb[i];
        if (q->in_use && (q->p_pl == pl || q->p_move_pl == pl) && q->tx_fs_id == tx_fs_id) return q;
    }
    return NULL;
}

// One lookup serves both create and disconnect exchanges. Id 0 must be refused first, since a link
// that has sent neither request holds 0 in both fields.
tAMP_PLCB* amp_find_plcb_by_rh_msg_id(UINT16 i_rh, UINT8 id) {
    if (id == 0) return NULL;
    for (int i = 0; i < AMP_MAX_LOCAL_CTRLS; i++) {
        tAMP_PLCB* pl = &amp_cb.lccb[i].plcb;
        if (pl->in_use && pl->i_rh == i_rh && (pl->create_msg_id == id || pl->disc_msg_id == id)) return pl;
    }
    return NULL;
}

BOOLEAN amp_no_local_ctrlrs(void) {
    return amp_cb.lcs_num == 0;
}

/* ---- allocation ---- */

amp_rcb* amp_allocate_rcb(UINT16 psm) {
    for (int i = 0; i < AMP_MAX_RCB; i++) {
        amp_rcb* p = &amp_cb.rcb[i];
        if (!p->in_use) {
            memset(p, 0, sizeof *p);
            p->in_use = 1;
            p->psm = psm;
            return p;
        }
    }
    return NULL;
}

// Clearing the block also clears in_use, which is what makes the slot free again.
void amp_deallocate_rcb(amp_rcb* p) {
    if (p) memset(p, 0, sizeof *p);
}

// Each local controller has room for one physical link, so a second allocation fails until the
// first is released. The idle tick values have to be written after the memset, which would
// otherwise wipe them to zero.
tAMP_PLCB* amp_allocate_plcb(tAMP_LCCB* p_lc) {
    if (!p_lc || p_lc->plcb.in_use) return NULL;
    memset(&p_lc->plcb, 0, sizeof p_lc->plcb);
    p_lc->plcb.in_use = 1;
    p_lc->plcb.timer.ticks = p_lc->plcb.inact_timer.ticks = GKI_TIMER_IDLE_TICKS;
    p_lc->plcb.create_timer.ticks = GKI_TIMER_IDLE_TICKS;
    return &p_lc->plcb;
}

/* ---- the best controller pair ---- */

/* A controller's bandwidth as far as its AMP status lets it be used. */
UINT32 amp_usable_bw(UINT32 total_bw, UINT8 amp_status) {
    UINT32 pct;
    // The status picks a percentage of the total bandwidth. A total of 30000 at status 5 gives
    // 30000 * 85 / 100 = 25500, and at status 3 gives 4500. Statuses 0, 2 and those above 6 give
    // 0.
    switch (amp_status) {
        case 1:
        case 6:
            pct = 100;
            break;
        case 5:
            pct = 85;
            break;
        case 4:
            pct = 50;
            break;
        case 3:
            pct = 15;
            break;
        default:
            pct = 0;
            break;
    }
    // Multiplying before dividing keeps the precision; pct / 100 on its own would be 0 for each
    // value below 100.
    return (UINT32)(total_bw * pct) / 100u;
}

// Picks the best candidate per controller type on each side, then chooses between the types, as
// both ends must have the same type to form a pair. The two outputs are written only when TRUE is
// returned.
BOOLEAN amp_find_best_amp_ctrlr_pair(tAMP_RHCB* p_rh, UINT8 excl_rc_id, tAMP_LCCB** pp_best_lc,
                                     tAMP_RC** pp_best_rc) {
    if (!p_rh) {
        AMP_TRACE_ERROR("AMP    amp_find_best_amp_ctrlr_pair() p_rh == NULL");
        return FALSE;
    }
    if (!pp_best_lc) {
        AMP_TRACE_ERROR("AMP    amp_find_best_amp_ctrlr_pair() pp_best_lc == NULL");
        return FALSE;
    }
    if (!pp_best_rc) {
        AMP_TRACE_ERROR("AMP    amp_find_best_amp_ctrlr_pair() pp_best_rc == NULL");
        return FALSE;
    }
    AMP_TRACE_EVENT("amp_find_best_amp_ctrlr_pair()  RH BD_ADDR: %08x%04x", AMP_BDA_HI(p_rh->bd_addr),
                    AMP_BDA_LO(p_rh->bd_addr));
    if (amp_cb.lcs_num == 0 || p_rh->num_rc == 0) return FALSE;

    /* candidates of type 1 (802.11) and 2 (ECMA-368), index by type - 1 */
    tAMP_LCCB* lc[2] = {NULL, NULL};
    // Bandwidths stay 0 until a candidate is entered, so the pointers in lc and rc, not these
    // numbers, say whether one exists.
    UINT32 lc_bw[2] = {0, 0};
    tAMP_RC* rc[2] = {NULL, NULL};
    UINT32 rc_bw[2] = {0, 0};

    tAMP_LCCB* l = &amp_cb.lccb[0];
    if (l->in_use) {
        UINT8 t = l->info.ctrl_type;
        if (t > 2) {
            AMP_TRACE_WARNING("AMP    To support ctrlr type 0x%02x the system must be rebuild", t);
        } else if (t >= 1) {
            lc[t - 1] = l;
            lc_bw[t - 1] = amp_usable_bw(l->info.total_bw, l->info.amp_status);
        }
    }
    for (int i = 0; i < p_rh->num_rc && i < AMP_MAX_REMOTE_CTRLS; i++) {
        tAMP_RC* r = &p_rh->rc[i];
        // Passes over the controller the caller wants left out, free entries, and those already
        // marked as failed.
        if (r->id == excl_rc_id || !r->in_use || r->state == AMP_RC_FAILED) continue;
        UINT8 t = r->ctrl_type;
        if (t > 2) {
            AMP_TRACE_WARNING("AMP    To support ctrlr type 0x%02x the system must be rebuild", t);
            break;
        }
        if (t == 0) continue;
        // Until the peer's info has arrived the bandwidth counts as 0. The controller stays a
        // candidate, but loses to one whose usable bandwidth is known and above 0.
        UINT32 bw = r->info_valid ? amp_usable_bw(r->info.total_bw, r->amp_status) : 0;
        // An equal bandwidth keeps the earlier entry, with one exception: status 2 yields 0 usable
        // bandwidth, and such an entry gives way to a later one even if that one has 0 too.
        if (!rc[t - 1] || bw > rc_bw[t - 1] || rc[t - 1]->amp_status == 2) {
            rc[t - 1] = r;
            rc_bw[t - 1] = bw;
        }
    }
    // Only presence is tested here, so a pair whose usable bandwidth is 0 can still be returned.
    BOOLEAN pair1 = lc[0] && rc[0], pair2 = lc[1] && rc[1];
    int t;
    // With both types available, type 2 wins only if it is faster at both ends. With local 20000
    // against 30000 and remote 25000 against 25000, the remote tie keeps type 1.
    if (pair1 && pair2)
        t = lc_bw[1] > lc_bw[0] && rc_bw[1] > rc_bw[0] ? 1 : 0;
    else if (pair1)
        t = 0;
    else if (pair2)
        t = 1;
    else {
        AMP_TRACE_EVENT("amp_find_best_amp_ctrlr_pair()  No AMP ctrlrs found");
        return FALSE;
    }
    *pp_best_lc = lc[t];
    *pp_best_rc = rc[t];
    AMP_TRACE_EVENT("amp_find_best_amp_ctrlr_pair()  Found pair: LC_ID = 0x%02x, RC_ID = 0x%02x",
                    lc[t]->lc_id, rc[t]->id);
    return TRUE;
}

// Tells whether a channel may change sides, and to which controllers. The ids can be written even
// when FALSE is returned, so the return value has to be checked before they are used.
BOOLEAN amp_find_pair_to_move_to(UINT16 cid, UINT8* p_lc_id, UINT8* p_rc_id) {
    amp_llcb* p = amp_find_llcb_by_cid(cid);
    if (!p || !p_lc_id || !p_rc_id) return FALSE;
    // From AMP the only target is BR/EDR, expressed as controller id 0 on both sides. A channel
    // whose criteria demand AMP only may not go there.
    if (p->state == AMP_LOG_LINK_OPERATIONAL) {
        *p_lc_id = *p_rc_id = 0;
        return (p->criteria & AMP_CRITERIA_MASK) != AMP_USE_AMP_ONLY;
    }
    if (p->state == AMP_BR_EDR) {
        tAMP_LCCB* lc;
        tAMP_RC* rc;
        tAMP_RHCB* rh = amp_find_p_rh_by_bd_addr(p->bd_addr);
        // The exclusion id 0 is that of BR/EDR, so no AMP controller with a nonzero id is left out
        // of the choice.
        if (!rh || !amp_find_best_amp_ctrlr_pair(rh, 0, &lc, &rc)) return FALSE;
        *p_lc_id = lc->lc_id;
        *p_rc_id = rc->id;
        // The pair has been found at this point, but a channel with criteria 0 still gets FALSE
        // and stays on BR/EDR.
        return p->criteria != 0;
    }
    return FALSE;
}

/* The list always starts with BR/EDR {0, 0, 1}; the local AMP follows when there is room.
 * room: entries that may be written. */
void amp_build_controller_list(UINT8* p_out, UINT16* p_len, UINT16 room) {
    UINT16 n = 0;
    if (amp_cb.lcs_num > AMP_MAX_LOCAL_CTRLS)
        AMP_TRACE_ERROR("!!! AMP MGR: cur_num_lcl_ctrlrs became %i but AMP_MAX_LOCAL_CTRLS is %i",
                        amp_cb.lcs_num, AMP_MAX_LOCAL_CTRLS);
    // The BR/EDR entry is written whatever room says, so p_out must hold at least 3 bytes, and 6
    // when room is 2 or more.
    p_out[n++] = 0;
    p_out[n++] = 0;
    p_out[n++] = 1;
    // Room counts whole entries including the BR/EDR one, hence 2 and not 1 for the AMP entry to
    // fit. The length returned is 3 or 6 bytes.
    if (amp_cb.lcs_num != 0 && room >= 2) {
        tAMP_LCCB* l = &amp_cb.lccb[0];
        p_out[n++] = l->lc_id;
        p_out[n++] = l->info.ctrl_type;
        p_out[n++] = l->info.amp_status;
    }
    *p_len = n;
}

/* ---- A2MP messages ---- */

static UINT8* put16(UINT8* p, UINT16 v) {
    *p++ = (UINT8)v;
    *p++ = (UINT8)(v >> 8);
    return p;
}
static UINT8* put32(UINT8* p, UINT32 v) {
    // Least significant byte first, as in put16: 30000 (0x7530) goes out as 30 75 00 00. The
    // returned pointer lets callers chain fields.
    for (int i = 0; i < 4; i++) *p++ = (UINT8)(v >> (8 * i));
    return p;
}
static UINT16 get16(const UINT8* p) {
    return (UINT16)(p[0] | (p[1] << 8));
}
static UINT32 get32(const UINT8* p) {
    // Each byte is widened before the shift; without that, a top byte of 0x80 or more shifted by
    // 24 would run into the sign bit of int.
    return (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24);
}

// Ids run from 1 to 255 and then start again at 1. Skipping 0 matters because the stored id fields
// use 0 for no request, and the lookups by message id reject it.
UINT8 amp_next_msg_id(tAMP_RHCB* p_rh) {
    p_rh->next_id = (UINT8)(p_rh->next_id == 255 ? 1 : p_rh->next_id + 1);
    return p_rh->next_id;
}

// The argument counts only the bytes after the A2MP header; header room is added here.
// AMP_MSG_OFFSET leaves space in front of the message, so lower layers can put their headers there
// without a copy.
static BT_HDR* msg_alloc(UINT16 data_len) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + AMP_MSG_OFFSET + AMP_HDR_LEN + data_len));
    if (!p) return NULL;
    p->offset = AMP_MSG_OFFSET;
    p->len = 0;
    p->event = 0;
    p->layer_specific = 0;
    return p;
}

// Writes code, id and the little-endian length, sets the buffer length to header plus payload, and
// returns where the payload starts. The caller must then fill exactly len bytes, and len may not
// exceed what msg_alloc was asked for.
static UINT8* msg_start(BT_HDR* p, UINT8 code, UINT8 id, UINT16 len) {
    UINT8* d = (UINT8*)(p + 1) + p->offset;
    d[0] = code;
    d[1] = id;
    put16(d + 2, len);
    p->len = (UINT16)(AMP_HDR_LEN + len);
    return d + AMP_HDR_LEN;
}

/* Trace, check the host, hand to L2CAP's fixed channel; the buffer never stays with us. */
static BOOLEAN msg_send(tAMP_RHCB* p_rh, BT_HDR* p) {
    // The code is read out now because the failure trace below needs it after the buffer has been
    // handed to L2CAP.
    UINT8 code = ((UINT8*)(p + 1) + p->offset)[0];
    DispAMPFrame(p, FALSE, p_rh->bd_addr);
    if (!p_rh->in_use) {
        AMP_TRACE_WARNING("AMP    Host with BDA: %08x%04x is not in use. Can't send the message",
                          AMP_BDA_HI(p_rh->bd_addr), AMP_BDA_LO(p_rh->bd_addr));
        GKI_freebuf(p);
        return FALSE;
    }
    if (!L2CA_SendFixedChnlData(AMP_A2MP_CID, p_rh->bd_addr, p)) {
        AMP_TRACE_ERROR("AMP    failed to pass msg:0x%0x to L2CAP", code);
        GKI_freebuf(p);
        return FALSE;
    }
    return TRUE;
}

BOOLEAN amp_send_command_reject(tAMP_RHCB* p_rh, UINT8 id, UINT16 reason) {
    // The host is tested before a buffer is taken, so a null host cannot leave one behind. The
    // other builders use the same form.
    BT_HDR* p = p_rh ? msg_alloc(2) : NULL;
    if (!p) return FALSE;
    put16(msg_start(p, AMP_CMD_REJECT, id, 2), reason);
    return msg_send(p_rh, p);
}

BOOLEAN amp_send_discov_request(tAMP_RHCB* p_rh) {
    BT_HDR* p = p_rh ? msg_alloc(4) : NULL;
    if (!p) return FALSE;
    UINT8 id = amp_next_msg_id(p_rh);
    UINT8* d = msg_start(p, AMP_DISCOVER_REQ, id, 4);
    d = put16(d, amp_cb.local_mtu);
    put16(d, amp_cb.ext_feature_mask);
    if (!msg_send(p_rh, p)) return FALSE;
    // Recorded only once the message has gone out, so a failed send leaves the earlier disc_id and
    // timer as they were. The message id drawn above is used up all the same.
    p_rh->disc_id = id;
    // The timer carries the host block as its parameter, so it has to be set before the timer
    // starts for the expiry to know which host it concerns.
    p_rh->disc_timer.param = (uintptr_t)p_rh;
    btu_start_timer(&p_rh->disc_timer, BTU_TTYPE_AMP_DISCOVER, 20);
    return TRUE;
}

BOOLEAN amp_send_discov_response(tAMP_RHCB* p_rh, UINT8 id, UINT16 peer_mtu) {
    UINT16 mtu = peer_mtu < AMP_LOCAL_MTU ? peer_mtu : AMP_LOCAL_MTU;
    // The 8 bytes are the A2MP header (4), the MTU (2) and the feature mask (2); each list entry
    // takes 3. A peer MTU of 13 gives room for 1 entry, 14 gives 2 and so lets the AMP entry in.
    // The test for more than 8 keeps a tiny MTU from turning into a huge unsigned room.
    UINT16 room = mtu > 8 ? (UINT16)((mtu - 8) / 3) : 0;
    // Allocated for the longest case, two entries of 3 bytes; the length written by msg_start is
    // the real one, 4 + n.
    BT_HDR* p = p_rh ? msg_alloc(4 + 6) : NULL;
    if (!p) return FALSE;
    UINT8 list[6];
    UINT16 n = 0;
    amp_build_controller_list(list, &n, room);
    UINT8* d = msg_start(p, AMP_DISCOVER_RSP, id, (UINT16)(4 + n));
    d = put16(d, amp_cb.local_mtu);
    d = put16(d, amp_cb.ext_feature_mask);
    memcpy(d, list, n);
    return msg_send(p_rh, p);
}

BOOLEAN amp_send_change_notify(tAMP_RHCB* p_rh) {
    BT_HDR* p = p_rh ? msg_alloc(6) : NULL;
    if (!p) return FALSE;
    UINT8 list[6];
    UINT16 n = 0;
    // Room is fixed at 2 here because at most two entries are ever produced, which also matches
    // the 6-byte list and buffer.
    amp_build_controller_list(list, &n, 2);
    UINT8 id = amp_next_msg_id(p_rh);
    memcpy(msg_start(p, AMP_CHANGE_NOTIFY, id, n), list, n);
    if (!msg_send(p_rh, p)) return FALSE;
    p_rh->chg_id = id;
    return TRUE;
}

BOOLEAN amp_send_change_response(tAMP_RHCB* p_rh, UINT8 id) {
    BT_HDR* p = p_rh ? msg_alloc(0) : NULL;
    if (!p) return FALSE;
    msg_start(p, AMP_CHANGE_RSP, id, 0);
    return msg_send(p_rh, p);
}

BOOLEAN amp_send_get_info_request(tAMP_RHCB* p_rh, tAMP_RC* p_rc) {
    BT_HDR* p = p_rh && p_rc ? msg_alloc(1) : NULL;
    if (!p) return FALSE;
    UINT8 id = amp_next_msg_id(p_rh);
    *msg_start(p, AMP_GET_INFO_REQ, id, 1) = p_rc->id;
    if (!msg_send(p_rh, p)) return FALSE;
    // Kept on the remote controller and not on the host, so that requests to several controllers
    // can be open together and amp_match_get_info_msg_id can tell their answers apart.
    p_rc->get_info_id = id;
    return TRUE;
}

BOOLEAN amp_send_get_info_rsp_status(tAMP_RHCB* p_rh, UINT8 id, UINT8 ctrl_id, UINT8 status,
                                     const tAMP_CTRL_INFO* p_info) {
    BT_HDR* p = p_rh ? msg_alloc(18) : NULL;
    if (!p) return FALSE;
    UINT8* d = msg_start(p, AMP_GET_INFO_RSP, id, 18);
    *d++ = ctrl_id;
    *d++ = status;
    // The response has one fixed length of 18 bytes: id, status and 16 bytes of info. On a nonzero
    // status or without info those 16 still go out, so they must be zero and not leftover buffer
    // contents.
    memset(d, 0, 16);
    if (status == 0 && p_info) {
        d = put32(d, p_info->total_bw);
        d = put32(d, p_info->max_guar_bw);
        d = put32(d, p_info->min_latency);
        d = put16(d, p_info->pal_caps);
        put16(d, p_info->max_assoc_len);
    }
    return msg_send(p_rh, p);
}

BOOLEAN amp_send_get_info_response(tAMP_RHCB* p_rh, UINT8 id, UINT8 ctrl_id) {
    // Controller id 0 stands for BR/EDR in the controller list and is not looked up. It is
    // answered like an unknown id, with status 1 and no info.
    tAMP_LCCB* lc = ctrl_id ? amp_find_lccb_by_lc_id(ctrl_id) : NULL;
    return amp_send_get_info_rsp_status(p_rh, id, ctrl_id, lc ? 0 : 1, lc ? &lc->info : NULL);
}

BOOLEAN amp_send_get_amp_assoc_request(tAMP_RHCB* p_rh, tAMP_RC* p_rc) {
    BT_HDR* p = p_rh && p_rc ? msg_alloc(1) : NULL;
    if (!p) return FALSE;
    UINT8 id = amp_next_msg_id(p_rh);
    *msg_start(p, AMP_GET_AMP_ASSOC_REQ, id, 1) = p_rc->id;
    if (!msg_send(p_rh, p)) return FALSE;
    p_rc->get_assoc_id = id;
    return TRUE;
}

static UINT16 local_assoc(const tAMP_LCCB* lc, const UINT8** pp) {
    // The output pointer is left untouched when there is no assoc, so callers preset it to NULL
    // and rely on the length of 0.
    if (!lc || !lc->p_assoc) return 0;
    *pp = (const UINT8*)(lc->p_assoc + 1) + lc->p_assoc->offset;
    // Uses the smaller of the recorded length and what the buffer holds, then limits it so that
    // header, two leading bytes and assoc together stay within AMP_LOCAL_MTU.
    UINT16 n = lc->assoc_len < lc->p_assoc->len ? lc->assoc_len : lc->p_assoc->len;
    return n > AMP_LOCAL_MTU - AMP_HDR_LEN - 2 ? (UINT16)(AMP_LOCAL_MTU - AMP_HDR_LEN - 2) : n;
}

/* status 0 carries the local controller's assoc, any other none */
BOOLEAN amp_send_get_amp_assoc_rsp_status(tAMP_RHCB* p_rh, UINT8 id, UINT8 ctrl_id, UINT8 status) {
    const UINT8* a = NULL;
    // The assoc is taken from local controller slot 0, not looked up by ctrl_id. If that slot has
    // no assoc yet, a status 0 response goes out with just the two leading bytes.
    UINT16 n = status == 0 ? local_assoc(&amp_cb.lccb[0], &a) : 0;
    BT_HDR* p = p_rh ? msg_alloc((UINT16)(2 + n)) : NULL;
    if (!p) return FALSE;
    UINT8* d = msg_start(p, AMP_GET_AMP_ASSOC_RSP, id, (UINT16)(2 + n));
    *d++ = ctrl_id;
    *d++ = status;
    if (n) memcpy(d, a, n);
    return msg_send(p_rh, p);
}

BOOLEAN amp_send_get_amp_assoc_response(tAMP_RHCB* p_rh, UINT8 id, UINT8 ctrl_id) {
    tAMP_LCCB* lc = ctrl_id ? amp_find_lccb_by_lc_id(ctrl_id) : NULL;
    return amp_send_get_amp_assoc_rsp_status(p_rh, id, ctrl_id, lc ? 0 : 1);
}

BOOLEAN amp_send_create_phys_link_request(tAMP_RHCB* p_rh, tAMP_LCCB* p_lc, UINT8 rc_id) {
    const UINT8* a = NULL;
    UINT16 n = 0;
    /* the assoc read for the link being created, else the controller's own */
    const tAMP_PLCB* pl = p_lc ? &p_lc->plcb : NULL;
    // While a link is being created, its own assoc buffer takes precedence. Only the first
    // assoc_off bytes are sent, bounded by the buffer's length and by the same MTU limit as in
    // local_assoc.
    if (pl && pl->in_use && pl->p_assoc) {
        a = (const UINT8*)(pl->p_assoc + 1) + pl->p_assoc->offset;
        n = pl->assoc_off < pl->p_assoc->len ? pl->assoc_off : pl->p_assoc->len;
        if (n > AMP_LOCAL_MTU - AMP_HDR_LEN - 2) n = (UINT16)(AMP_LOCAL_MTU - AMP_HDR_LEN - 2);
    } else {
        n = local_assoc(p_lc, &a);
    }
    BT_HDR* p = p_rh && p_lc ? msg_alloc((UINT16)(2 + n)) : NULL;
    if (!p) return FALSE;
    UINT8 id = amp_next_msg_id(p_rh);
    UINT8* d = msg_start(p, AMP_CREATE_PHYS_LINK_REQ, id, (UINT16)(2 + n));
    *d++ = p_lc->lc_id;
    *d++ = rc_id;
    if (n) memcpy(d, a, n);
    if (!msg_send(p_rh, p)) return FALSE;
    // amp_find_plcb_by_rh_msg_id matches the peer's response against this id, and does so only if
    // the link block is in use with the right host index.
    p_lc->plcb.create_msg_id = id;
    return TRUE;
}

static BOOLEAN send_3(tAMP_RHCB* p_rh, UINT8 code, UINT8 id, UINT8 requester_id, UINT8 status) {
    BT_HDR* p = p_rh ? msg_alloc(3) : NULL;
    if (!p) return FALSE;
    UINT8* d = msg_start(p, code, id, 3);
    // The sender's own controller id comes first, then the id the requester used. Without a local
    // controller the first byte is 0.
    d[0] = amp_cb.lcs_num ? amp_cb.lccb[0].lc_id : 0;
    d[1] = requester_id;
    d[2] = status;
    return msg_send(p_rh, p);
}

BOOLEAN amp_send_create_phys_link_response(tAMP_RHCB* p_rh, UINT8 id, UINT8 requester_id, UINT8 status) {
    return send_3(p_rh, AMP_CREATE_PHYS_LINK_RSP, id, requester_id, status);
}

BOOLEAN amp_send_disconnect_phys_link_request(tAMP_RHCB* p_rh, tAMP_LCCB* p_lc, tAMP_PLCB* p_pl) {
    BT_HDR* p = p_rh && p_lc && p_pl ? msg_alloc(2) : NULL;
    if (!p) return FALSE;
    UINT8 id = amp_next_msg_id(p_rh);
    UINT8* d = msg_start(p, AMP_DISCONN_PHYS_LINK_REQ, id, 2);
    d[0] = p_lc->lc_id;
    d[1] = p_pl->rc_id;
    if (!msg_send(p_rh, p)) return FALSE;
    // Stored beside create_msg_id, so amp_find_plcb_by_rh_msg_id finds the link by either one. The
    // timer then covers the case that no response arrives, with the link block as its parameter.
    p_pl->disc_msg_id = id;
    p_pl->timer.param = (uintptr_t)p_pl;
    btu_start_timer(&p_pl->timer, BTU_TTYPE_AMP_PL_DISC, 20);
    return TRUE;
}

BOOLEAN amp_send_disconnect_phys_link_response(tAMP_RHCB* p_rh, UINT8 id, UINT8 requester_id, UINT8 status) {
    return send_3(p_rh, AMP_DISCONN_PHYS_LINK_RSP, id, requester_id, status);
}

/* ---- reading received messages ---- */

BOOLEAN amp_parse_msg_hdr(const UINT8* p, UINT16 len, tAMP_MSG_HDR* h) {
    if (!p || len < AMP_HDR_LEN) return FALSE;
    h->code = p[0];
    h->id = p[1];
    h->len = get16(p + 2);
    h->p = p + AMP_HDR_LEN;
    h->data_len = (UINT16)(len - AMP_HDR_LEN);
    // The length in the header may be smaller than what was received, but not larger. With 6 bytes
    // received, data_len is 2, so a claimed length of 3 fails. Code and id are filled in by then
    // and can still be read after this FALSE, unlike after the one above.
    return h->len <= h->data_len;
}

/* the fewest bytes after the header each code needs, by code */
static const UINT8 amp_min_len[AMP_MAX_CODE + 1] = {0, 2, 4, 4, 0, 0, 1, 18, 1, 2, 2, 3, 2, 3};

/* Reads the mask words (bit 15 set on all but the last) at p; the bytes they take, or 0. */
static UINT16 read_masks(const UINT8* p, UINT16 len, tAMP_MSG_FIELDS* f) {
    UINT16 at = 0;
    for (;;) {
        // Checked before each word, so a set continuation bit on the last word received ends in 0
        // instead of a read past the end. A good result is at least 2, so 0 is unambiguous. For
        // example 0x8001, 0x0000 takes 4 bytes.
        if (at + 2 > len) return 0;
        UINT16 m = get16(p + at);
        // Words beyond the eighth are still stepped over, so the bytes that follow are located
        // correctly, but they are not stored.
        if (f->num_masks < 8) f->masks[f->num_masks++] = m;
        at = (UINT16)(at + 2);
        if (!(m & 0x8000)) return at;
    }
}

static void read_list(const UINT8* p, UINT16 len, tAMP_MSG_FIELDS* f) {
    // Stops after 16 entries, the number the loop allows into the field arrays. One or two bytes
    // left over at the end are ignored.
    for (UINT16 at = 0; at + 3 <= len && f->num_ctrls < 16; at = (UINT16)(at + 3)) {
        f->ctrl_id[f->num_ctrls] = p[at];
        f->ctrl_type[f->num_ctrls] = p[at + 1];
        f->ctrl_status[f->num_ctrls] = p[at + 2];
        f->num_ctrls++;
    }
}

BOOLEAN amp_parse_msg(const tAMP_MSG_HDR* h, tAMP_MSG_FIELDS* f) {
    memset(f, 0, sizeof *f);
    // The code is checked before it indexes the minimum table. Meeting the minimum is what lets
    // the cases below read their fixed fields, and subtract 2 from n, without further tests.
    if (h->code == 0 || h->code > AMP_MAX_CODE || h->len < amp_min_len[h->code] || h->len > h->data_len)
        return FALSE;
    const UINT8* p = h->p;
    UINT16 n = h->len;
    switch (h->code) {
        case AMP_CMD_REJECT:
            f->reason = get16(p);
            return TRUE;
        case AMP_DISCOVER_REQ:
        case AMP_DISCOVER_RSP: {
            f->mtu = get16(p);
            UINT16 m = read_masks(p + 2, (UINT16)(n - 2), f);
            // Fails when the mask words are cut off. The MTU is already in f by then, so the
            // fields count only when TRUE is returned.
            if (!m) return FALSE;
            // The list starts after the MTU and however many mask words there were. With n = 10
            // and one mask word, m is 2 and 6 bytes remain, which makes two entries.
            if (h->code == AMP_DISCOVER_RSP) read_list(p + 2 + m, (UINT16)(n - 2 - m), f);
            return TRUE;
        }
        case AMP_CHANGE_NOTIFY:
            read_list(p, n, f);
            return TRUE;
        case AMP_CHANGE_RSP:
            return TRUE;
        case AMP_GET_INFO_REQ:
        case AMP_GET_AMP_ASSOC_REQ:
            f->ctrl = p[0];
            return TRUE;
        case AMP_GET_INFO_RSP:
            f->ctrl = p[0];
            f->status = p[1];
            f->info.total_bw = get32(p + 2);
            f->info.max_guar_bw = get32(p + 6);
            f->info.min_latency = get32(p + 10);
            f->info.pal_caps = get16(p + 14);
            f->info.max_assoc_len = get16(p + 16);
            return TRUE;
        case AMP_GET_AMP_ASSOC_RSP:
            f->ctrl = p[0];
            f->status = p[1];
            // Points into the received message, no copy is made. It holds only as long as that
            // buffer does, so whoever needs the assoc later must copy it.
            f->p_assoc = p + 2;
            f->assoc_len = (UINT16)(n - 2);
            return TRUE;
        case AMP_CREATE_PHYS_LINK_REQ:
            f->ctrl = p[0];
            f->remote_ctrl = p[1];
            f->p_assoc = p + 2;
            f->assoc_len = (UINT16)(n - 2);
            return TRUE;
        case AMP_DISCONN_PHYS_LINK_REQ:
            f->ctrl = p[0];
            f->remote_ctrl = p[1];
            return TRUE;
        case AMP_CREATE_PHYS_LINK_RSP:
        case AMP_DISCONN_PHYS_LINK_RSP:
            f->ctrl = p[0];
            f->remote_ctrl = p[1];
            f->status = p[2];
            return TRUE;
    }
    return FALSE;
}
