/* Remote hosts: the peers' AMP managers and their controllers, A2MP discovery, Change
 * Notify both ways, the collection of a remote controller's information and assoc, a new
 * best controller pair, and the two auto-switch counters. Stack task only. */
#include <string.h>

#include "amp_int.h"
#include "btu.h"
#include "btu_ext.h"

// Seconds to wait for the peer's answer to a Change Notify, a Get Info or a Get AMP Assoc request.
#define AMP_A2MP_REQ_SECS 20
#define AMP_AS_PERIOD_SECS 1
// After traffic was sent back to BR/EDR, counting on that AMP controller rests this many seconds,
// so that links are not moved to and fro at once.
#define AMP_AS_PAUSE_SECS 4
// Includes the leading entry for controller 0, so at most two AMP controllers are taken from a
// list.
#define AMP_MAX_CTRL_LIST 3
// Bytes per list entry: controller id, type, status.
#define AMP_CTRL_ENTRY 3

// Little-endian, read byte by byte so that p needs no alignment: 0x9E, 0x02 gives 0x029E = 670.
static UINT16 rd16(const UINT8* p) {
    return (UINT16)(p[0] | (p[1] << 8));
}
static UINT32 rd32(const UINT8* p) {
    // Each byte is widened before its shift; a plain int could not hold a top byte of 0x80 or more
    // shifted by 24.
    return (UINT32)p[0] | ((UINT32)p[1] << 8) | ((UINT32)p[2] << 16) | ((UINT32)p[3] << 24);
}

static BOOLEAN auto_switch_ready(const amp_llcb* p) {
    // The top bit of the criteria is a flag apart from the choice of radio, which is compared
    // through AMP_CRITERIA_MASK elsewhere.
    return (p->criteria & 0x80000000u) != 0;
}

/* ---- adding and releasing ---- */

UINT16 amp_add_rh(const BD_ADDR bd_addr) {
    UINT16 i = amp_find_rhcb_free();
    if (i == AMP_NOT_FOUND) return AMP_NOT_FOUND;
    tAMP_RHCB* rh = &amp_cb.rhcb[i];
    // This wipes the timers too, so none of them may still be running. amp_remove_rh_by_ind()
    // stops them before it gives a slot up.
    memset(rh, 0, sizeof *rh);
    rh->in_use = 1;
    memcpy(rh->bd_addr, bd_addr, BD_ADDR_LEN);
    // The smallest MTU a peer may offer stands until discovery brings the peer's own value.
    rh->mtu = AMP_LOCAL_MTU;
    rh->ext_feat_mask = 0;
    // Balanced by the decrement in amp_remove_rh_by_ind().
    amp_cb.rhs_num++;
    AMP_TRACE_API("AMP   Adding remote host BDA: %02x-%02x-%02x-%02x-%02x-%02x", bd_addr[0], bd_addr[1],
                  bd_addr[2], bd_addr[3], bd_addr[4], bd_addr[5]);
    return i;
}

tAMP_RHCB* amp_add_rem_host(const BD_ADDR bd_addr, UINT8 state) {
    UINT16 i = amp_add_rh(bd_addr);
    if (i == AMP_NOT_FOUND) return NULL;
    amp_cb.rhcb[i].state = state;
    return &amp_cb.rhcb[i];
}

/* Takes a remote controller off its host; the last one moves into its place. */
void amp_release_rc(tAMP_RHCB* rh, UINT16 i_rc) {
    // Does nothing for an index outside the used entries. Since num_rc then stays as it is, loops
    // that release until num_rc is 0 must also check it against the array size.
    if (!rh || i_rc >= rh->num_rc || i_rc >= AMP_MAX_REMOTE_CTRLS) return;
    tAMP_RC* rc = &rh->rc[i_rc];
    if (rc->p_assoc) GKI_freebuf(rc->p_assoc);
    rc->p_assoc = NULL;
    // All three timers have to be off the timer list before the entry is overwritten or cleared.
    btu_stop_timer(&rc->info_timer);
    btu_stop_timer(&rc->assoc_timer);
    btu_stop_timer(&rc->as_timer);
    // The used entries stay packed from 0 to num_rc - 1. With two controllers, releasing index 0
    // copies entry 1 to 0, clears slot 1 and leaves num_rc at 1.
    UINT16 last = (UINT16)(rh->num_rc - 1);
    UINT16 i_rh = amp_get_rh_ind(rh);
    if (i_rc != last) {
        tAMP_RC* l = &rh->rc[last];
        /* the timers are moved with the entry, so take them off the list first */
        BOOLEAN t_info = l->info_timer.active, t_assoc = l->assoc_timer.active, t_as = l->as_timer.active;
        btu_stop_timer(&l->info_timer);
        btu_stop_timer(&l->assoc_timer);
        btu_stop_timer(&l->as_timer);
        *rc = *l;
        // The copied timer structures still carry the state of the old place, so they are cleared
        // and set up afresh. The assoc buffer simply changes owner with the copy.
        memset(&rc->info_timer, 0, sizeof rc->info_timer);
        memset(&rc->assoc_timer, 0, sizeof rc->assoc_timer);
        memset(&rc->as_timer, 0, sizeof rc->as_timer);
        // The timer handlers get their controller from param, so it must hold the new address and
        // not the old one.
        rc->info_timer.param = rc->assoc_timer.param = rc->as_timer.param = (uintptr_t)rc;
        // A request that was pending gets the full 20 seconds again from here.
        if (t_info) btu_start_timer(&rc->info_timer, BTU_TTYPE_AMP_RC_REQ, AMP_A2MP_REQ_SECS);
        if (t_assoc) btu_start_timer(&rc->assoc_timer, BTU_TTYPE_AMP_RC_REQ, AMP_A2MP_REQ_SECS);
        if (t_as) btu_start_timer(&rc->as_timer, BTU_TTYPE_AMP_RC_AS, AMP_AS_PERIOD_SECS);
        /* whatever pointed at the moved entry follows it */
        for (int k = 0; k < AMP_MAX_LLCB; k++) {
            amp_llcb* p = &amp_cb.llcb[k];
            // Links refer to a controller by its index, so those on the last index are switched to
            // the new one; otherwise they would point at the cleared slot.
            if (p->in_use && p->i_rh == i_rh && p->i_rc == last) p->i_rc = i_rc;
        }
        tAMP_PLCB* pl = &amp_cb.lccb[0].plcb;
        if (pl->in_use && pl->i_rh == i_rh && pl->i_rc == last) pl->i_rc = i_rc;
    }
    // Clears the released entry itself when it was the last one, or the old copy after a move. The
    // buffer is not freed here: it was freed above, or it now belongs to the moved entry.
    memset(&rh->rc[last], 0, sizeof rh->rc[last]);
    rh->num_rc = (UINT8)last;
}

void amp_remove_rh_by_ind(UINT16 i_rh) {
    // An unused slot is ignored, so a second removal changes nothing and does not lower rhs_num
    // twice.
    if (i_rh >= AMP_MAX_REMOTE_HOSTS || !amp_cb.rhcb[i_rh].in_use) return;
    tAMP_RHCB* rh = &amp_cb.rhcb[i_rh];
    const UINT8* a = rh->bd_addr;
    AMP_TRACE_EVENT("AMP   Start releasing remote host BDA: %02x-%02x-%02x-%02x-%02x-%02x resources", a[0],
                    a[1], a[2], a[3], a[4], a[5]);
    // Logical links go first, then the physical link, then the controllers, because the links hold
    // indexes into this host's entries.
    for (int i = 0; i < AMP_MAX_LLCB; i++) {
        amp_llcb* p = &amp_cb.llcb[i];
        if (!p->in_use || memcmp(p->bd_addr, rh->bd_addr, BD_ADDR_LEN)) continue;
        if (p->state == AMP_LOG_LINK_WAITING) {
            AMP_TRACE_EVENT("AMP   CID: 0x%04x is waiting to be connected - release it", p->cid);
            // The callback may release the link, and its slot could even be taken again. The saved
            // cid lets the check below free the block only if it is still the same link.
            UINT16 cid = p->cid;
            if (cid && p->p_rcb && p->p_rcb->cb.pAMP_ConnectCfm_Cb) p->p_rcb->cb.pAMP_ConnectCfm_Cb(cid, 254);
            if (p->in_use && p->cid == cid) amp_deallocate_llcb(cid);
        } else {
            AMP_TRACE_EVENT("AMP   CID: 0x%04x waits for release of data and signalling", p->cid);
            p->disc_ind_owed = 1;
            p->l2c_awaits_disc_rsp = 0;
            // A link past the waiting stage is wound down by its own state machine, as if the peer
            // had disconnected it.
            amp_ll_sm_exec(p, AMP_EVT_PEER_DISC_IND, NULL);
        }
    }
    tAMP_PLCB* pl = amp_find_plcb_by_lc_rh(0, i_rh);
    // With logical channels still on it, the physical link is left to them; only an empty one is
    // ended here.
    if (pl && pl->num_chan == 0) {
        AMP_TRACE_EVENT("AMP   Start release Phl between lc[0x%02x] and rh[0x%02x].rc[0x%02x] (no log links)",
                        0, i_rh, pl->i_rc);
        amp_pl_sm_exec(pl, AMP_PL_EVT_DISCON_DEAD_RH, NULL);
    }
    // Releasing from the end avoids moving entries. The upper bound keeps the loop from running
    // forever, because amp_release_rc() does not lower num_rc for an index beyond the array.
    while (rh->num_rc > 0 && rh->num_rc <= AMP_MAX_REMOTE_CTRLS) {
        UINT16 last = (UINT16)(rh->num_rc - 1);
        AMP_TRACE_EVENT("AMP   Releasing remote controller ID 0x%02x", rh->rc[last].id);
        amp_release_rc(rh, last);
    }
    btu_stop_timer(&rh->disc_timer);
    btu_stop_timer(&rh->chg_timer);
    btu_stop_timer(&rh->as_timer);
    // Given up last, since the steps above still look the host up by its slot.
    rh->in_use = 0;
    // The test keeps the unsigned count from wrapping below zero.
    if (amp_cb.rhs_num) amp_cb.rhs_num--;
}

BOOLEAN amp_remove_rh(const BD_ADDR bd_addr) {
    UINT16 i = amp_find_i_rh_by_bd_addr(bd_addr);
    if (i == AMP_NOT_FOUND) return FALSE;
    amp_remove_rh_by_ind(i);
    return TRUE;
}

void amp_remove_rem_host(tAMP_RHCB* rh) {
    amp_remove_rh_by_ind(amp_get_rh_ind(rh));
}

/* ---- controller lists ---- */

UINT16 amp_num_entries_in_ctrlr_list(UINT8* p, UINT16 len) {
    // The list is checked and also tidied in place, so callers pass a private copy. The result is
    // the number of usable entries at its front, with entry 0 included, and 0 means the whole list
    // is to be dropped.
    if (!p || len % AMP_CTRL_ENTRY != 0 || len < AMP_CTRL_ENTRY) {
        AMP_TRACE_EVENT("AMP    wrong data size 0x%02x. It has to be multiple of 0x%02x", len,
                        AMP_CTRL_ENTRY);
        return 0;
    }
    UINT16 n = (UINT16)(len / AMP_CTRL_ENTRY);
    // The list has to open with controller 0, type 0, status 1. The list 0,0,1, 1,1,5 passes and
    // gives 2.
    if (p[0] != 0 || p[1] != 0 || p[2] != 1) {
        AMP_TRACE_EVENT("AMP    entry[0] is not right: id 0x%02x / type 0x%02x/ status 0x%02x", p[0], p[1],
                        p[2]);
        return 0;
    }
    // An id that occurs twice makes the whole list unusable, while an entry with a bad type or
    // status further down costs only itself.
    for (UINT16 i = 0; i < n; i++)
        for (UINT16 j = (UINT16)(i + 1); j < n; j++)
            if (p[i * 3] == p[j * 3]) {
                AMP_TRACE_EVENT("AMP    ctrlr ID 0x%02x is found in Controller List more than once",
                                p[i * 3]);
                return 0;
            }
    // Runs backwards, so the entry copied in from the end has already been checked. With types 0,
    // 3, 1 the middle entry is bad: the third takes its place and n drops from 3 to 2. The order
    // of the entries may change.
    for (int i = n - 1; i >= 0; i--) {
        UINT8* e = p + i * 3;
        if (e[2] > 6)
            AMP_TRACE_EVENT("AMP    ctrlr with ctrlr ID 0x%02x has invalid AMP status (0x%02x).", e[0], e[2]);
        else if (e[1] > 2)
            AMP_TRACE_EVENT("AMP    ctrlr with ctrlr ID 0x%02x has invalid type (0x%02x).", e[0], e[1]);
        else
            continue;
        memcpy(e, p + (n - 1) * 3, 3);
        n--;
    }
    if (n == 0) return 0;
    if (n > AMP_MAX_CTRL_LIST) {
        AMP_TRACE_EVENT("AMP    Too many controllers: 0x%02x, will work with %0x%02x", n, 0,
                        AMP_MAX_CTRL_LIST);
        // Cut only after bad entries are out, so these do not use up places.
        n = AMP_MAX_CTRL_LIST;
    }
    return n;
}

/* ---- discovery ---- */

void amp_process_discover_request(const UINT8* p, UINT16 len, UINT16 i_rh, UINT8 id) {
    if (i_rh >= AMP_MAX_REMOTE_HOSTS || !amp_cb.rhcb[i_rh].in_use) return;
    tAMP_RHCB* rh = &amp_cb.rhcb[i_rh];
    BOOLEAN ok = FALSE;
    // The request is made of 16-bit words, at least the MTU and one feature mask word, so an odd
    // length or one below 4 cannot be right.
    if (!p || len == 0 || (len & 1) || len < 4) {
        AMP_TRACE_API("AMP    Wrong data length (0x%02x) in Discover Request from BDA: %08x%04x", len,
                      AMP_BDA_HI(rh->bd_addr), AMP_BDA_LO(rh->bd_addr));
    } else if (rd16(p) < AMP_LOCAL_MTU) {
        AMP_TRACE_API("AMP    MTU size (0x%02x) in Discover Request from BDA: %08x%04x is too small", rd16(p),
                      AMP_BDA_HI(rh->bd_addr), AMP_BDA_LO(rh->bd_addr));
    } else if (rh->state == AMP_RH_DISC_RSP_RCVD && rd16(p) != rh->mtu) {
        // Once the host has answered our discovery its MTU is settled, and its own request has to
        // name the same value.
        AMP_TRACE_API(
            "AMP    Different MTU size in Dscv Req (0x%02x) and Dscv Rsp (0x%02x) from BDA: %08x%04x",
            rd16(p), rh->mtu, AMP_BDA_HI(rh->bd_addr), AMP_BDA_LO(rh->bd_addr));
    } else {
        rh->mtu = rd16(p);
        // The number of mask words after the MTU.
        UINT16 words = (UINT16)((len - 2) / 2);
        ok = TRUE;
        for (UINT16 w = 0; w < words; w++) {
            BOOLEAN more = (rd16(p + 2 + 2 * w) & 0x8000) != 0;
            // Bit 15 of a mask word says that another one follows, so it must be set in each word
            // but the last. A length of 6 gives two words: the first needs the bit, the second
            // must not have it.
            if (more != (w + 1 < words)) ok = FALSE;
        }
        if (!ok)
            AMP_TRACE_API("AMP    Data and data size do not match in Dscv Req (0x%02x) from BDA: %08x%04x",
                          len, AMP_BDA_HI(rh->bd_addr), AMP_BDA_LO(rh->bd_addr));
    }
    // Each failure above ends here: the peer gets a Command Reject and the host's links are kept
    // on BR/EDR.
    if (!ok) {
        amp_send_command_reject(rh, id, 0);
        amp_use_br_edr_for_all_on_rh(i_rh);
        return;
    }
    rh->ext_feat_mask = rd16(p + 2);
    // Hosts with this flag set are the ones that get our Change Notify later.
    rh->discovered_us = 1;
    amp_send_discov_response(rh, id, rh->mtu);
}

BOOLEAN amp_save_discover_response(const UINT8* p, UINT16 len, UINT16 i_rh) {
    if (i_rh >= AMP_MAX_REMOTE_HOSTS || !amp_cb.rhcb[i_rh].in_use) return FALSE;
    tAMP_RHCB* rh = &amp_cb.rhcb[i_rh];
    // Set even if the response turns out to be bad. From now on a Discover Request from this host
    // is held to the MTU stored here.
    rh->state = AMP_RH_DISC_RSP_RCVD;
    rh->disc_rsp_rcvd = 1;
    while (rh->num_rc > 0 && rh->num_rc <= AMP_MAX_REMOTE_CTRLS) amp_release_rc(rh, (UINT16)(rh->num_rc - 1));
    rh->num_rc = 0;
    BOOLEAN ok = FALSE;
    // Position of the first mask word, behind the two MTU bytes.
    UINT16 at = 2;
    UINT8 list[AMP_LOCAL_MTU];
    UINT16 n = 0;
    // MTU and one mask word take 4 bytes and a list entry takes 3, so nothing below 7 bytes can be
    // complete.
    if (!p || len <= 6) {
        AMP_TRACE_WARNING("AMP    Rcvd discover response with wrong data size 0x%02x - drop the response",
                          len);
    } else if ((rh->mtu = rd16(p)) < AMP_LOCAL_MTU) {
        AMP_TRACE_WARNING("AMP    Rcvd discover response with mtu size = %d (less than minimum = %d)",
                          rh->mtu, AMP_LOCAL_MTU);
    } else {
        BOOLEAN end = FALSE;
        // Steps over the mask words until one has bit 15 clear; at then points to the controller
        // list. For the body 9E 02 00 00 00 00 01 01 01 05 that is at = 4, which leaves 6 bytes or
        // two entries.
        for (; at + 2 <= len; at = (UINT16)(at + 2)) {
            UINT16 m = rd16(p + at);
            // Only the first mask word is kept; any further ones are skipped.
            if (at == 2) rh->ext_feat_mask = m;
            if (!(m & 0x8000)) {
                end = TRUE;
                at = (UINT16)(at + 2);
                break;
            }
        }
        // If every word up to the end has bit 15 set, there is no place where the list could
        // start.
        if (!end) {
            AMP_TRACE_WARNING(
                "AMP    Can't find the end of extended feature mask in the received Discover Response");
        } else {
            UINT16 l = (UINT16)(len - at);
            // Bounds the copy by the local array, whatever length the peer sent.
            if (l > sizeof list) l = sizeof list;
            memcpy(list, p + at, l);
            n = amp_num_entries_in_ctrlr_list(list, l);
            if (n == 0)
                AMP_TRACE_WARNING(
                    "AMP    Controller list in Discover Response doesn't look right - drop the message");
            else
                ok = TRUE;
        }
    }
    // Starts at 1 because entry 0 stands for controller 0, which is not an AMP. In the example
    // above this adds one controller: id 1, type 1, status 5.
    for (UINT16 i = 1; ok && i < n && rh->num_rc < AMP_MAX_REMOTE_CTRLS; i++) {
        tAMP_RC* rc = &rh->rc[rh->num_rc++];
        memset(rc, 0, sizeof *rc);
        rc->in_use = 1;
        rc->state = AMP_RC_LISTED;
        rc->id = list[i * 3];
        rc->ctrl_type = list[i * 3 + 1];
        rc->amp_status = list[i * 3 + 2];
        // The way back from a controller to its host, needed by the auto-switch timer, which is
        // handed only the controller.
        rc->i_rh = i_rh;
    }
    // A good list that names only controller 0 counts as a failure too, as there is no AMP to use.
    if (!ok || rh->num_rc == 0) {
        amp_use_br_edr_for_all_on_rh(i_rh);
        return FALSE;
    }
    tAMP_LCCB* lc;
    tAMP_RC* rc;
    // lc and rc are read only if the search returned TRUE.
    if (amp_find_best_amp_ctrlr_pair(rh, 0, &lc, &rc)) amp_new_best_pair(lc, rh, rc);
    return TRUE;
}

UINT16 amp_new_best_pair(tAMP_LCCB* lc, tAMP_RHCB* rh, tAMP_RC* rc) {
    // The three pointers are turned into indexes first, which also proves that they belong to the
    // tables before any link is touched.
    UINT16 i_lc = amp_get_lc_ind(lc), i_rh = amp_get_rh_ind(rh), i_rc = amp_get_rc_ind(rh, rc);
    if (i_lc == AMP_NOT_FOUND || i_rh == AMP_NOT_FOUND || i_rc == AMP_NOT_FOUND) {
        AMP_TRACE_ERROR("AMP    amp_new_best_pair() out of range i_lc = 0x%04x, i_rh = 0x%04x, i_rc = 0x%04x",
                        i_lc, i_rh, i_rc);
        return 0;
    }
    UINT16 found = 0;
    for (int i = 0; i < AMP_MAX_LLCB; i++) {
        amp_llcb* p = &amp_cb.llcb[i];
        if (!p->in_use || memcmp(p->bd_addr, rh->bd_addr, BD_ADDR_LEN)) continue;
        // Links on BR/EDR whose criteria ask for nothing special stay where they are; the others
        // try to move.
        if (p->state == AMP_BR_EDR && p->criteria != 0) {
            AMP_TRACE_EVENT("AMP    amp_new_best_pair()  try to move BDA: %08x%04x CID:0x%04x to AMP",
                            AMP_BDA_HI(rh->bd_addr), AMP_BDA_LO(rh->bd_addr), p->cid);
            amp_ll_sm_exec(p, AMP_EVT_UL_TRY_TO_MOVE_TO_AMP, NULL);
            found++;
        } else if (p->state == AMP_LOG_LINK_WAITING &&
                   (p->subst == AMP_WAIT_REMOTE_HOST_PAGING || p->subst == AMP_WAIT_LOCAL_CTRLR) &&
                   (p->criteria & AMP_CRITERIA_MASK) == AMP_USE_AMP_ONLY) {
            AMP_TRACE_EVENT(
                "AMP    amp_new_best_pair()  send AMP request for Info/ASSOC to BDA: %08x%04x for CID:0x%04x",
                AMP_BDA_HI(rh->bd_addr), AMP_BDA_LO(rh->bd_addr), p->cid);
            // An AMP-only link that waited for the peer or for a local controller can now go on,
            // and the event data tell it which remote controller to query.
            tAMP_LL_EVT_DATA d;
            memset(&d, 0, sizeof d);
            d.i_lc = 0;
            d.i_rh = i_rh;
            d.i_rc = i_rc;
            amp_ll_sm_exec(p, AMP_EVT_UL_SEND_AMP_INFO_ASSOC_REQ, &d);
            found++;
        }
    }
    AMP_TRACE_API("AMP    in amp_new_best_pair() number_found = 0x%02x", found);
    // The number of links that were sent an event, not the number that really moved.
    return found;
}

/* ---- Change Notify ---- */

void amp_has_change_notify_to_send(void) {
    if (amp_cb.rhs_num > AMP_MAX_REMOTE_HOSTS)
        AMP_TRACE_ERROR("!!! AMP MGR: rhs_num became %i when AMP_MAX_REMOTE_HOSTS is %i", amp_cb.rhs_num,
                        AMP_MAX_REMOTE_HOSTS);
    /* every slot: hosts are freed anywhere, so those in use need not be the first ones */
    for (UINT8 i = 0; i < AMP_MAX_REMOTE_HOSTS; i++) {
        tAMP_RHCB* rh = &amp_cb.rhcb[i];
        // A host that never discovered us is passed over, having had no controller list from us
        // that could be out of date.
        if (!rh->in_use || !rh->discovered_us) continue;
        if (!amp_send_change_notify(rh)) {
            AMP_TRACE_ERROR("AMP   failed to send AMP_CHANGE_NOTIFY");
            // One host that cannot be reached does not keep the others from being told.
            continue;
        }
        rh->chg_timer.param = (uintptr_t)rh;
        // Started only after a successful send, so the timer stands for an answer that can really
        // come.
        btu_start_timer(&rh->chg_timer, BTU_TTYPE_AMP_DISCOVER, AMP_A2MP_REQ_SECS);
    }
}

/* The host's links that used a controller now gone or unusable. */
static void links_lose_rc(tAMP_RHCB* rh, UINT16 i_rc) {
    UINT16 i_rh = amp_get_rh_ind(rh);
    for (int i = 0; i < AMP_MAX_LLCB; i++) {
        amp_llcb* p = &amp_cb.llcb[i];
        if (!p->in_use || memcmp(p->bd_addr, rh->bd_addr, BD_ADDR_LEN)) continue;
        // A link may name the controller by its own indexes or through the physical link it runs
        // on, so both are compared.
        BOOLEAN on = (p->i_rh == i_rh && p->i_rc == i_rc) ||
                     (p->p_pl && p->p_pl->i_rh == i_rh && p->p_pl->i_rc == i_rc);
        if (!on) continue;
        // A link that accepts nothing but AMP cannot fall back to BR/EDR, so its owner is told and
        // it is closed. Other links are moved, and only if they are operational.
        if ((p->criteria & AMP_CRITERIA_MASK) == AMP_USE_AMP_ONLY) {
            AMP_TRACE_WARNING("AMP    CID 0x%04x requests AMP only and has to be disconnected", p->cid);
            UINT16 cid = p->cid;
            if (p->p_rcb && p->p_rcb->cb.pAMP_DisconnectInd_Cb)
                p->p_rcb->cb.pAMP_DisconnectInd_Cb(cid, FALSE);
            L2CA_DisconnectReq(cid);
            // The callback or the L2CAP request may have freed the link already; the cid
            // comparison avoids freeing the slot's next user.
            if (p->in_use && p->cid == cid) amp_deallocate_llcb(cid);
        } else if (p->state == AMP_LOG_LINK_OPERATIONAL) {
            AMP_TRACE_WARNING("AMP    No AMP connections, CID 0x%04x is moved to BR/EDR", p->cid);
            amp_chan_move_req(p->cid);
        }
    }
}

void amp_process_change_notify(const UINT8* p, UINT16 len, UINT16 i_rh) {
    if (i_rh >= AMP_MAX_REMOTE_HOSTS || !amp_cb.rhcb[i_rh].in_use) return;
    tAMP_RHCB* rh = &amp_cb.rhcb[i_rh];
    // Two bytes cannot hold even one entry.
    if (!p || len <= 2) {
        AMP_TRACE_WARNING("AMP    amp_process_change_notify() wrong data size %d - drop the response", len);
        return;
    }
    UINT8 list[AMP_LOCAL_MTU];
    UINT16 l = len > sizeof list ? (UINT16)sizeof list : len;
    // A copy, because counting the entries may rearrange them.
    memcpy(list, p, l);
    UINT16 n = amp_num_entries_in_ctrlr_list(list, l);
    if (n == 0) {
        AMP_TRACE_WARNING(
            "AMP   amp_process_change_notify() Controller list doesn't look right - drop the message");
        return;
    }
    // The best pair before the change is noted, so that links are stirred up only if the list
    // brings a different one.
    tAMP_LCCB* old_lc = NULL;
    tAMP_RC* old_rc = NULL;
    UINT8 old_id = 0;
    // The id is kept by value, since releasing controllers below shifts entries and old_rc may
    // then point at another one.
    if (amp_find_best_amp_ctrlr_pair(rh, 0, &old_lc, &old_rc)) old_id = old_rc->id;
    /* gone from the list */
    for (int i = rh->num_rc - 1; i >= 0; i--) {
        // Runs from the last entry to the first: a release moves the last entry into the gap, and
        // that one has been checked by then.
        tAMP_RC* rc = &rh->rc[i];
        BOOLEAN listed = FALSE;
        for (UINT16 k = 1; k < n; k++)
            listed = listed || (list[k * 3] == rc->id && list[k * 3 + 1] == rc->ctrl_type);
        if (listed) continue;
        // Has to come before the release, as the links are found by this index and the release
        // gives it to another controller.
        links_lose_rc(rh, (UINT16)i);
        amp_release_rc(rh, (UINT16)i);
    }
    // Second pass, over the new list: unknown controllers are added and known ones get their new
    // status.
    for (UINT16 k = 1; k < n; k++) {
        UINT8 id = list[k * 3], type = list[k * 3 + 1], status = list[k * 3 + 2];
        if (type == 0) continue;
        int found = -1;
        for (int i = 0; i < rh->num_rc; i++)
            if (rh->rc[i].id == id && rh->rc[i].ctrl_type == type) found = i;
        if (found < 0) {
            // With the table full, a further controller is left out, but the loop goes on to
            // update those already known.
            if (rh->num_rc >= AMP_MAX_REMOTE_CTRLS) continue;
            tAMP_RC* rc = &rh->rc[rh->num_rc++];
            memset(rc, 0, sizeof *rc);
            rc->in_use = 1;
            rc->state = AMP_RC_LISTED;
            rc->id = id;
            rc->ctrl_type = type;
            rc->amp_status = status;
            rc->i_rh = i_rh;
            continue;
        }
        tAMP_RC* rc = &rh->rc[found];
        // A repeated notification with the same status leaves links and state alone.
        if (rc->amp_status == status) continue;
        rc->amp_status = status;
        // With status 0 or 2 the controller stays listed but its links have to leave it. With any
        // other status a controller that had failed goes back to the listed state and can be tried
        // again.
        if (status == 0 || status == 2)
            links_lose_rc(rh, (UINT16)found);
        else if (rc->state == AMP_RC_FAILED)
            rc->state = AMP_RC_LISTED;
    }
    // Links are offered the pair only if there was none before or the remote id changed; going
    // from id 1 to id 1 does nothing.
    tAMP_LCCB* lc;
    tAMP_RC* rc;
    if (amp_find_best_amp_ctrlr_pair(rh, 0, &lc, &rc) && (!old_rc || rc->id != old_id))
        amp_new_best_pair(lc, rh, rc);
}

/* ---- a remote controller's information and assoc ---- */

BOOLEAN amp_prep_get_request(tAMP_RHCB* rh, tAMP_RC* rc, UINT8 code) {
    if (amp_get_rh_ind(rh) == AMP_NOT_FOUND || !rh->in_use) {
        AMP_TRACE_ERROR("AMP amp_prep_get_request() invalid host index");
        return FALSE;
    }
    if (amp_get_rc_ind(rh, rc) == AMP_NOT_FOUND) {
        AMP_TRACE_ERROR("AMP amp_prep_get_request() invalid remote controller index");
        return FALSE;
    }
    if (code != AMP_GET_INFO_REQ && code != AMP_GET_AMP_ASSOC_REQ) {
        AMP_TRACE_ERROR("AMP amp_prep_get_request() rcv unexpected cmd 0x%02x", code);
        return FALSE;
    }
    BOOLEAN info = code == AMP_GET_INFO_REQ;
    // A nonzero id marks a request still waiting for its answer. TRUE is returned without a second
    // message, so several links can ask for the same data and share one response.
    if (info ? rc->get_info_id : rc->get_assoc_id) {
        AMP_TRACE_WARNING(
            "AMP amp_prep_get_request() Response is expected for Request 0x%02x, do not send it again", code);
        return TRUE;
    }
    if (!rc->in_use) {
        AMP_TRACE_WARNING("AMP amp_prep_get_request() Ctrlr 0x%02x is not in use. Request 0x%%02 is not sent",
                          rc->id);
        return FALSE;
    }
    BOOLEAN sent = info ? amp_send_get_info_request(rh, rc) : amp_send_get_amp_assoc_request(rh, rc);
    if (!sent) {
        AMP_TRACE_ERROR("AMP amp_prep_get_request() Failed to send Request 0x%02x to Ctrlr 0x%02x", code,
                        rc->id);
        return FALSE;
    }
    // The functions that save the responses accept them only in these states; anything else is
    // taken as unsolicited.
    rc->state = info ? AMP_RC_INFO_REQ_SENT : AMP_RC_ASSOC_REQ_SENT;
    rc->i_rh = amp_get_rh_ind(rh);
    // Information and assoc have separate timers, but both report the same event with the
    // controller as parameter.
    tGKI_TIMER_LIST_ENTRY* t = info ? &rc->info_timer : &rc->assoc_timer;
    t->param = (uintptr_t)rc;
    btu_start_timer(t, BTU_TTYPE_AMP_RC_REQ, AMP_A2MP_REQ_SECS);
    return TRUE;
}

void amp_rh_prepare_info_or_assoc(amp_llcb* p) {
    if (p->i_rh >= AMP_MAX_REMOTE_HOSTS || p->i_rc >= AMP_MAX_REMOTE_CTRLS) return;
    tAMP_RHCB* rh = &amp_cb.rhcb[p->i_rh];
    tAMP_RC* rc = &rh->rc[p->i_rc];
    // The information comes first because it holds the maximum assoc length against which the
    // assoc response is checked. The substate records which of the two answers the link waits for.
    if (rc->info_valid) {
        amp_prep_get_request(rh, rc, AMP_GET_AMP_ASSOC_REQ);
        p->subst = AMP_WAIT_REMOTE_CONTROLLER_ASSOC;
    } else {
        amp_prep_get_request(rh, rc, AMP_GET_INFO_REQ);
        p->subst = AMP_WAIT_REMOTE_CONTROLLER_INFO;
    }
}

/* p: controller id, status, then the information; len: bytes after the A2MP header */
BOOLEAN amp_save_get_info_response(UINT16 i_rh, UINT16 i_rc, UINT16 len, const UINT8* p) {
    if (i_rh >= AMP_MAX_REMOTE_HOSTS || i_rc >= AMP_MAX_REMOTE_CTRLS || !p) return FALSE;
    tAMP_RC* rc = &amp_cb.rhcb[i_rh].rc[i_rc];
    // Any response for this controller ends the wait, even one that is refused below.
    btu_stop_timer(&rc->info_timer);
    if (!rc->in_use) {
        AMP_TRACE_ERROR("!!! AMP MGR: Received Get Amp Info response being not_in_use (the state %d)",
                        rc->state);
        rc->in_use = 1;
    }
    // Also turns away a second copy of a response, as the first one moved the state on to
    // AMP_RC_INFO_KNOWN.
    if (rc->state != AMP_RC_INFO_REQ_SENT) {
        AMP_TRACE_ERROR(
            "!!! AMP MGR: Unsolicited Get Info response from i_rh 0x%02x, i_rc 0x%02x in the state 0x%02x",
            i_rh, i_rc, rc->state);
        return FALSE;
    }
    BOOLEAN ok = TRUE;
    // Two bytes for id and status, three 32-bit values and two 16-bit ones: 2 + 12 + 4 = 18.
    if (len != 18) {
        AMP_TRACE_ERROR(
            "!!! AMP MGR: Expected Get Info response size 0x%04x received size 0x%04x from i_rh 0x%02x, i_rc "
            "0x%02x",
            18, len, i_rh, i_rc);
        ok = FALSE;
    }
    // Guards the reads of p[0] and p[1]; the later check for 18 guards the value fields. A refusal
    // may be shorter, so its status is looked at before that.
    if (len < 2) return FALSE;
    if (p[0] != rc->id) {
        AMP_TRACE_ERROR(
            "!!! AMP MGR: i_rh 0x%02x, i_rc 0x%02x. Expected in Get Info response CtrlrId 0x%02x, received "
            "0x%02x",
            i_rh, i_rc, rc->id, p[0]);
        ok = FALSE;
    }
    if (p[1] != 0) {
        AMP_TRACE_ERROR("!!! AMP MGR: amp_save_get_info_response status % d", p[1]);
        return FALSE;
    }
    if (len < 18) return FALSE;
    rc->info.total_bw = rd32(p + 2);
    rc->info.max_guar_bw = rd32(p + 6);
    rc->info.min_latency = rd32(p + 10);
    rc->info.pal_caps = rd16(p + 14);
    rc->info.max_assoc_len = rd16(p + 16);
    if (rc->info.pal_caps > 1)
        AMP_TRACE_WARNING("!!! AMP MGR: i_rh %d, i_rc %d. PAL capability in Get Info response is 0x%04x.",
                          i_rh, i_rc, rc->info.pal_caps);
    // From here on amp_rh_prepare_info_or_assoc() asks for the assoc instead of the information.
    rc->info_valid = 1;
    rc->state = AMP_RC_INFO_KNOWN;
    return ok;
}

void amp_start_rcs_assoc_collect(UINT16 i_rh, UINT16 i_rc) {
    if (i_rh >= AMP_MAX_REMOTE_HOSTS || i_rc >= AMP_MAX_REMOTE_CTRLS) return;
    tAMP_RHCB* rh = &amp_cb.rhcb[i_rh];
    tAMP_LCCB* lc;
    tAMP_RC* rc;
    // Only the existence of a usable pair matters here; the links go on with the controller given
    // by the caller.
    if (!amp_find_best_amp_ctrlr_pair(rh, 0, &lc, &rc)) return;
    for (int i = 0; i < AMP_MAX_LLCB; i++) {
        amp_llcb* p = &amp_cb.llcb[i];
        if (!p->in_use || p->i_rh != i_rh || p->i_rc != i_rc) continue;
        AMP_TRACE_EVENT(
            "AMP    in amp_start_rcs_assoc_collect() for CID 0x%04x: criteria = 0x%08x, state = 0x%02x, "
            "subst = 0x%02x",
            p->cid, p->criteria, p->state, p->subst);
        // AMP-only links that waited for the information send their next request, which is now the
        // one for the assoc. Links in the middle of a move repeat their attempt instead.
        if (p->state == AMP_LOG_LINK_WAITING && p->subst == AMP_WAIT_REMOTE_CONTROLLER_INFO &&
            (p->criteria & AMP_CRITERIA_MASK) == AMP_USE_AMP_ONLY) {
            tAMP_LL_EVT_DATA d;
            memset(&d, 0, sizeof d);
            d.i_lc = p->i_lc;
            d.i_rh = i_rh;
            d.i_rc = i_rc;
            amp_ll_sm_exec(p, AMP_EVT_UL_SEND_AMP_INFO_ASSOC_REQ, &d);
        } else if (p->state == AMP_LOG_LINK_MOVING && p->subst == 1) {
            amp_ll_sm_exec(p, AMP_EVT_UL_TRY_TO_MOVE_TO_AMP, NULL);
        }
    }
}

/* p: controller id, status, assoc; len: bytes after the A2MP header */
BOOLEAN amp_save_get_assoc_response(tAMP_RC* rc, UINT16 len, const UINT8* p) {
    if (!rc || !p) return FALSE;
    btu_stop_timer(&rc->assoc_timer);
    if (!rc->in_use) {
        AMP_TRACE_ERROR("!!! AMP MGR: Received Get Amp ASSOC response being not_in_use (the state %d)",
                        rc->state);
        rc->in_use = 1;
    }
    if (rc->state != AMP_RC_ASSOC_REQ_SENT) {
        AMP_TRACE_ERROR("!!! AMP MGR: Unsolicited Get Amp ASSOC response in the state %d", rc->state);
        return FALSE;
    }
    if (len < 2) return FALSE;
    // The assoc is whatever follows the id and status bytes, which is why a length below 2 is
    // refused first: the subtraction would wrap.
    UINT16 n = (UINT16)(len - 2);
    // With a maximum of 600 the longest response accepted is 602 bytes. Before any information has
    // arrived the maximum is still 0, so no assoc bytes would pass.
    if (n > rc->info.max_assoc_len) {
        AMP_TRACE_ERROR("!!! AMP MGR: AMP ASSOC size: received %04d, Get Info Rsp gives MAX %04x", n,
                        rc->info.max_assoc_len);
        return FALSE;
    }
    if (p[0] != rc->id) {
        AMP_TRACE_ERROR("!!! AMP MGR: In Get ASSOC CtrlrId is 0x%02x, in Discover it is 0x%02x", p[0],
                        rc->id);
        return FALSE;
    }
    if (p[1] != 0) {
        AMP_TRACE_ERROR("!!! AMP MGR: In Get AMP ASSOC status is 0x%04x", p[1]);
        return FALSE;
    }
    // An assoc left from an earlier exchange is freed before its pointer is overwritten, or the
    // buffer would be lost.
    if (rc->p_assoc) {
        AMP_TRACE_WARNING("!!! AMP MGR: saved AMP ASSOC for remote controller was not released");
        GKI_freebuf(rc->p_assoc);
        rc->p_assoc = NULL;
    }
    rc->p_assoc = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + n + 1));
    if (!rc->p_assoc) {
        AMP_TRACE_ERROR("!!! AMP MGR: Can't save acceptor AMP ASSOC for remote controller");
        return FALSE;
    }
    // Offset 0 means that the assoc starts right behind the buffer header, where the next copy
    // puts it.
    rc->p_assoc->offset = 0;
    rc->p_assoc->len = n;
    memcpy(rc->p_assoc + 1, p + 2, n);
    rc->assoc_len = n;
    // Besides marking the assoc as present, this state is what lets the AMP traffic counter work
    // for the controller.
    rc->state = AMP_RC_ASSOC_KNOWN;
    return TRUE;
}

/* ---- auto-switch ---- */

void amp_incr_br_edr_auto_sw_cnt(amp_llcb* p, UINT16 len) {
    if (!p || len == 0) return;
    // A link with a physical link sends its data over AMP, which has a counter of its own for each
    // remote controller.
    if (p->p_pl) {
        AMP_TRACE_ERROR("AMP    amp_incr_br_edr_auto_sw_cnt() cid 0x%04x is on AMP (its p_pl != NULL)",
                        p->cid);
        return;
    }
    tAMP_RHCB* rh = amp_find_p_rh_by_bd_addr(p->bd_addr);
    if (!rh) return;
    if (rh->as_ind >= AMP_BR_EDR_AS_COUNT_ARRAY_SIZE) {
        AMP_TRACE_ERROR(
            "AMP    amp_incr_br_edr_auto_sw_cnt() invalid index 0x%02x >= AMP_BR_EDR_AS_COUNT_ARRAY_SIZE "
            "(0x%02x)",
            rh->as_ind, AMP_BR_EDR_AS_COUNT_ARRAY_SIZE);
        return;
    }
    // The first data of an auto-switch ready link opens the count with an empty window. A count
    // already running is left as it is.
    if (auto_switch_ready(p) && !rh->as_run) {
        rh->as_ind = 0;
        rh->threshold_exceeded = 0;
        memset(rh->as_cnt, 0, sizeof rh->as_cnt);
        rh->as_timer.param = (uintptr_t)rh;
        btu_start_timer(&rh->as_timer, BTU_TTYPE_AMP_RH_AS, AMP_AS_PERIOD_SECS);
        rh->as_run = 1;
        AMP_TRACE_EVENT("AMP    Start auto-switch count for BR/EDR to BDA %08x%04x", AMP_BDA_HI(rh->bd_addr),
                        AMP_BDA_LO(rh->bd_addr));
    }
    // Once the count runs, the bytes of every BR/EDR link to the host are added, including links
    // that are not auto-switch ready themselves.
    if (rh->as_run) rh->as_cnt[rh->as_ind] += len;
}

void amp_rh_auto_sw_tout(tAMP_RHCB* rh) {
    if (amp_get_rh_ind(rh) == AMP_NOT_FOUND || !rh->in_use) return;
    // as_cnt is a ring with one slot for each one-second period, so the sum is the traffic of the
    // last AMP_BR_EDR_AS_COUNT_ARRAY_SIZE seconds at most.
    UINT32 sum = 0;
    for (int i = 0; i < AMP_BR_EDR_AS_COUNT_ARRAY_SIZE; i++) sum += rh->as_cnt[i];
    AMP_TRACE_EVENT("AMP    Auto-switch timer for BR/EDR to BDA %08x%04x expires. Accumulated sum is 0x%08x",
                    AMP_BDA_HI(rh->bd_addr), AMP_BDA_LO(rh->bd_addr), sum);
    AMP_TRACE_EVENT("amp_rh_auto_sw_tout() sum = %d, throughput = %d bytes/sec", sum,
                    sum / AMP_BR_EDR_AS_COUNT_ARRAY_SIZE);
    if (sum < amp_cb.threshold_on_br_edr) {
        rh->threshold_exceeded = 0;
        // A whole window without a byte stops the count; the next data of a ready link starts it
        // again. Low but nonzero traffic keeps it running.
        if (sum == 0) rh->as_run = 0;
    } else {
        AMP_TRACE_EVENT(
            "AMP    Accumulated sum(%d) >= threshold(%d). Move all auto-switch ready BR/EDR -> AMP", sum,
            amp_cb.threshold_on_br_edr);
        rh->threshold_exceeded = 1;
        for (int i = 0; i < AMP_MAX_LLCB; i++) {
            amp_llcb* p = &amp_cb.llcb[i];
            // Only ready links still on BR/EDR are moved, although the other links' bytes helped
            // to reach the threshold.
            if (!p->in_use || p->state != AMP_BR_EDR || !auto_switch_ready(p) ||
                memcmp(p->bd_addr, rh->bd_addr, BD_ADDR_LEN))
                continue;
            AMP_TRACE_EVENT("AMP    Move CID 0x%04x BR/EDR->AMP on auto-switch timer expiration", p->cid);
            amp_ll_sm_exec(p, AMP_EVT_UL_TRY_TO_MOVE_TO_AMP, NULL);
        }
    }
    if (!rh->as_run) return;
    // Moves to the oldest slot and goes from the last one back to 0. Clearing it on the next line
    // drops that second from the window; otherwise the sum could only grow.
    rh->as_ind = (UINT16)((rh->as_ind + 1) % AMP_BR_EDR_AS_COUNT_ARRAY_SIZE);
    rh->as_cnt[rh->as_ind] = 0;
    btu_start_timer(&rh->as_timer, BTU_TTYPE_AMP_RH_AS, AMP_AS_PERIOD_SECS);
    AMP_TRACE_DEBUG("AMP    Restart auto-switch count for BR/EDR to BDA %08x%04x", AMP_BDA_HI(rh->bd_addr),
                    AMP_BDA_LO(rh->bd_addr));
}

static tAMP_RHCB* rh_of_rc(const tAMP_RC* rc) {
    // A controller without a valid host index gives NULL, and the timer handler then does nothing.
    return rc && rc->i_rh < AMP_MAX_REMOTE_HOSTS ? &amp_cb.rhcb[rc->i_rh] : NULL;
}

void amp_incr_amp_ctrl_auto_sw_cnt(amp_llcb* p, UINT16 len) {
    if (!p) return;
    tAMP_PLCB* pl = p->p_pl;
    if (!pl) {
        AMP_TRACE_ERROR(
            "AMP    amp_incr_amp_ctrl_auto_sw_cnt() cid 0x%04x is located on BR/EDR (its p_pl == NULL)",
            p->cid);
        return;
    }
    // The indexes come from the physical link and not from the logical one, since that is where
    // the data really run.
    if (pl->i_rh >= AMP_MAX_REMOTE_HOSTS || pl->i_rc >= AMP_MAX_REMOTE_CTRLS) {
        AMP_TRACE_ERROR(
            "AMP    amp_incr_amp_ctrl_auto_sw_cnt() out of range p_pl->i_rh: 0x%04x, p_pl->i_rc: 0x%04x for "
            "CID 0x%04x",
            pl->i_rh, pl->i_rc, p->cid);
        return;
    }
    tAMP_RHCB* rh = &amp_cb.rhcb[pl->i_rh];
    tAMP_RC* rc = &rh->rc[pl->i_rc];
    if (!rc->in_use || rc->state != AMP_RC_ASSOC_KNOWN) {
        AMP_TRACE_ERROR(
            "AMP    in amp_incr_amp_ctrl_auto_sw_cnt() something wrong. CtrlrId: 0x%02x use: 0x%02x, state: "
            "0x%02x",
            rc->id, rc->in_use, rc->state);
        return;
    }
    if (auto_switch_ready(p) && !rc->as_run) {
        // During the pause no new count is opened. The bytes are only added up for the trace
        // written when the pause ends.
        if (rc->as_pause) {
            rc->as_pause_bytes += len;
            return;
        }
        memset(rc->as_cnt, 0, sizeof rc->as_cnt);
        rc->as_ind = 0;
        // Counts expired periods since the start, so that no verdict is given on a window that is
        // still filling.
        rc->as_periods = 0;
        rc->i_rh = pl->i_rh;
        rc->as_timer.param = (uintptr_t)rc;
        btu_start_timer(&rc->as_timer, BTU_TTYPE_AMP_RC_AS, AMP_AS_PERIOD_SECS);
        rc->as_run = 1;
        AMP_TRACE_EVENT("AMP    Start auto-switch count for AMP ctrlr (Ctrlr Id 0x%02x) to BDA %08x%04x",
                        rc->id, AMP_BDA_HI(rh->bd_addr), AMP_BDA_LO(rh->bd_addr));
    }
    if (!rc->as_run) return;
    if (rc->as_ind >= AMP_AMP_AS_COUNT_ARRAY_SIZE) {
        AMP_TRACE_ERROR(
            "AMP    in amp_incr_amp_ctrl_auto_sw_cnt() out of range p_rc->as_ind: 0x%02x for CID %0x04x",
            rc->as_ind, p->cid);
        return;
    }
    // A length of 0 gets this far as well: it starts the count and adds nothing, which
    // amp_as_start_rc_counting() relies on.
    rc->as_cnt[rc->as_ind] += len;
}

/* logical links LOG_LINK_OPERATIONAL on a physical link to that remote controller */
static BOOLEAN operating_on(const amp_llcb* p, UINT16 i_rh, UINT16 i_rc) {
    return p->in_use && p->state == AMP_LOG_LINK_OPERATIONAL && p->p_pl && p->p_pl->i_rh == i_rh &&
           p->p_pl->i_rc == i_rc;
}

// One timer serves two phases: one-second counting periods while as_run is set, and a single pause
// while as_pause is set. The flags tell which of them has expired.
void amp_rc_auto_sw_tout(tAMP_RC* rc) {
    tAMP_RHCB* rh = rh_of_rc(rc);
    if (!rh) return;
    UINT16 i_rh = amp_get_rh_ind(rh), i_rc = amp_get_rc_ind(rh, rc);
    AMP_TRACE_EVENT("AMP    Auto-switch timer for AMP (Ctrlr ID 0x%02x) -> BR/EDR to BDA %08x%04x expires",
                    rc->id, AMP_BDA_HI(rh->bd_addr), AMP_BDA_LO(rh->bd_addr));
    if (rc->as_run && !rc->as_pause) {
        BOOLEAN any = FALSE;
        // Any operational link on the controller keeps the count going, auto-switch ready or not.
        for (int i = 0; i < AMP_MAX_LLCB; i++) any = any || operating_on(&amp_cb.llcb[i], i_rh, i_rc);
        if (!any) {
            AMP_TRACE_EVENT(
                "AMP    No auto-switch ready conn. to move AMP -> BR/EDR. Timer is not restarted");
            // The timer is not started again, so the flag must be cleared; otherwise later data
            // would be added to a window that no timer moves on.
            rc->as_run = 0;
            return;
        }
        // as_periods is still 0 at the first expiry and reaches 9 at the tenth, so the traffic is
        // first judged after about ten seconds.
        if (rc->as_periods > 8) {
            UINT32 sum = 0;
            for (int i = 0; i < AMP_AMP_AS_COUNT_ARRAY_SIZE; i++) sum += rc->as_cnt[i];
            AMP_TRACE_EVENT("amp_rc_auto_sw_tout() sum = %d, throughput = %d bytes/sec", sum,
                            sum / AMP_AMP_AS_COUNT_ARRAY_SIZE);
            // Reverse of the BR/EDR side: here too little traffic is the reason to move, and the
            // links go back to BR/EDR.
            if (sum < amp_cb.threshold_on_amp) {
                AMP_TRACE_EVENT(
                    "AMP    Accumulated sum(%d) < threshold(%d). Move all auto-switch ready AMP -> BR/EDR",
                    sum, amp_cb.threshold_on_amp);
                for (int i = 0; i < AMP_MAX_LLCB; i++) {
                    amp_llcb* p = &amp_cb.llcb[i];
                    if (!operating_on(p, i_rh, i_rc) || !auto_switch_ready(p)) continue;
                    AMP_TRACE_EVENT("AMP    Move auto-switch ready CID 0x%04x AMP->BR/EDR", p->cid);
                    amp_chan_move_req(p->cid);
                }
                // Switches from counting to the pause: the same timer is started with the longer
                // time, and the return keeps the code below from starting it as a counting period.
                rc->as_pause_bytes = 0;
                rc->as_run = 0;
                rc->as_pause = 1;
                btu_start_timer(&rc->as_timer, BTU_TTYPE_AMP_RC_AS, AMP_AS_PAUSE_SECS);
                AMP_TRACE_EVENT("AMP    Start auto-switch pause timer for remote AMP ctrlr 0x%02x", rc->id);
                return;
            }
        }
        rc->as_periods++;
        // The slot follows from the number of periods, wrapping at the array size, and is emptied
        // before the new second is counted in it.
        rc->as_ind = (UINT16)(rc->as_periods % AMP_AMP_AS_COUNT_ARRAY_SIZE);
        rc->as_cnt[rc->as_ind] = 0;
        btu_start_timer(&rc->as_timer, BTU_TTYPE_AMP_RC_AS, AMP_AS_PERIOD_SECS);
        AMP_TRACE_DEBUG("AMP    Restart auto-switch count for AMP ctrlr (Ctrlr Id 0x%02x) to BDA %08x%04x",
                        rc->id, AMP_BDA_HI(rh->bd_addr), AMP_BDA_LO(rh->bd_addr));
        return;
    }
    if (!rc->as_run && rc->as_pause) {
        AMP_TRACE_EVENT(
            "AMP    Auto-Switch pause expired for AMP Ctrlr 0x%02x. 0x%04x bytes passed in pause.", rc->id,
            rc->as_pause_bytes);
        // Nothing is restarted here. The next data of a ready link finds both flags clear and
        // opens a new count.
        rc->as_pause = 0;
        return;
    }
    AMP_TRACE_ERROR("AMP    Unexpectedly simulaneously as_run is %s and as_pause is %s.",
                    rc->as_run ? "TRUE" : "FALSE", rc->as_pause ? "TRUE" : "FALSE");
}

/* the logical links' data feed the counter of where they run */
void amp_as_count(amp_llcb* p, UINT16 len) {
    if (!p) return;
    // The physical link pointer tells where the link runs now, so after a move its bytes go to the
    // other counter without further steps.
    if (p->p_pl)
        amp_incr_amp_ctrl_auto_sw_cnt(p, len);
    else
        amp_incr_br_edr_auto_sw_cnt(p, len);
}

void amp_as_start_rc_counting(amp_llcb* p) {
    // A zero-length count opens the window without any data. A ready link that stays silent on AMP
    // is then measured too and can be sent back to BR/EDR.
    if (p && p->p_pl) amp_incr_amp_ctrl_auto_sw_cnt(p, 0);
}
