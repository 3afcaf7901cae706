/* The physical link between the local AMP controller and one remote AMP controller: created
 * by us or accepted from a peer, the peer's assoc written to the controller and ours read
 * back in fragments, kept while logical links use it, and disconnected. Stack task only;
 * its inputs are the A2MP handlers, the controller's HCI events, the timers and the
 * logical-link side. */
#include <string.h>

#include "amp_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "hcimsgs.h"
#include "hcimsgs_gen.h"

// Runs a physical link block through five states: idle, creating, accepting, operating and
// disconnecting. amp_pl_sm_exec picks the handler for the current state; the handler checks the
// substate, issues the next HCI or A2MP message and records which answer it now waits for.
// Creating and accepting both write the peer's assoc in fragments and meet in link_up, while
// failed set-ups mostly go through on_create_accept_fail. Blocks are reused table entries, so a
// handler may free the block it was given, and amp_pl_sm_exec ignores events for a block not in
// use. One timer entry, inact_timer, serves both as the guard on HCI commands and as the
// inactivity timer.
#define AMP_PL_CREATE_SECS 8
#define AMP_PL_DISC_SECS 2
#define AMP_PL_INACT_SECS 30
#define AMP_PL_A2MP_SECS 20
#define AMP_PL_DISC_REASON 0x1F

// The table is indexed by the state's value, so its order has to follow the AMP_PL_ state
// constants; values of 5 and up print as UNKNOWN.
static const char* state_name(UINT8 s) {
    static const char* const n[] = {"IDLE", "CREATING", "ACCEPTING", "OPERATING", "DISCONNECTING"};
    return s < 5 ? n[s] : "UNKNOWN";
}

// Idle and operational links have no substates, so a nonzero substate there is printed as unknown.
// The creating and accepting sides have separate substates for writing the assoc but share one
// text.
static const char* subst_name(UINT8 state, UINT8 subst) {
    if (state > AMP_PL_DISCONNECTING) return "/UNKNOWN";
    if (state == AMP_PL_IDLE || state == AMP_PL_OPERATIONAL) return subst ? "/????_UNKNOWN_SUBST" : "";
    switch (subst) {
        case AMP_PL_SUBST_WAIT_CR_PHYS_L_STAT:
            return "/WAIT_CR_PHYS_L_STAT";
        case AMP_PL_SUBST_WAIT_WRITE_REM_ASSOC:
        case AMP_PL_SUBST_ACC_WAIT_WRITE_REM_ASSOC:
            return "/WAIT_WRITE_REM_ASSOC_COMPL";
        case AMP_PL_SUBST_WAIT_CHANN_SELECT:
            return "/WAIT_CHANN_SELECT_EVT";
        case AMP_PL_SUBST_WAIT_READ_LOCAL_ASSOC:
            return "/WAIT_READ_LOCAL_ASSOC";
        case AMP_PL_SUBST_WAIT_CREATE_COMPL:
            return "/WAIT_CREATE_PHYS_L_COMPL";
        case AMP_PL_SUBST_WAIT_ACCEPT_STAT:
            return "/WAIT_ACCEPT_PHYS_L_STAT";
        case AMP_PL_SUBST_WAIT_ACCEPT_COMPL:
            return "/WAIT_ACCEPT_PHYS_L_COMPL";
        case AMP_PL_SUBST_DISCONN_FROM_OPERAT:
            return "/DISCONN_FROM_OPERAT";
        case AMP_PL_SUBST_DISCONN_FROM_CONN:
            return "/DISCONN_FROM_CONN";
        case AMP_PL_SUBST_DISCONN_TO_ACCEPT:
            return "/DISCONN_TO_ACCEPT";
    }
    return "/????_UNKNOWN_SUBST";
}

static const char* evt_name(UINT8 e) {
    switch (e) {
        case AMP_PL_EVT_CREATE_REQ:
            return "CREATE_PHYS_LINK_REQUEST from above";
        case AMP_PL_EVT_DISCON_REQ:
            return "DISCON_PHYS_LINK_REQUEST from above";
        case AMP_PL_EVT_DISCON_TO_ACCEPT:
            return "DISCON_PHYS_LINK_TO_ACCEPT from above";
        case AMP_PL_EVT_DISCON_DEAD_RH:
            return "DISCON_PHYS_LINK to dead remote host";
        case AMP_PL_EVT_CREATE_FAIL:
            return "AMP_LL__PH_LNK_CREATE_FAIL from above";
        case AMP_PL_EVT_PEER_CREATE_REQ:
            return "CREATE_PHYS_LINK_REQUEST from peer";
        case AMP_PL_EVT_HCI_CREATE_STAT:
            return "HCI_CREATE_PHYS_LINK_COMMAND_STATUS";
        case AMP_PL_EVT_HCI_WRITE_ASSOC:
            return "HCI_WRITE_REMOTE_AMP_ASSOC_COMPLETE";
        case AMP_PL_EVT_HCI_CHAN_SELECT:
            return "HCI_CHANNEL_SELECT";
        case AMP_PL_EVT_HCI_READ_ASSOC:
            return "HCI_READ_LOCAL_AMP_ASSOC_COMPLETE";
        case AMP_PL_EVT_HCI_PL_COMPLETE:
            return "HCI_PHYS_LINK_COMPLETE";
        case AMP_PL_EVT_HCI_ACCEPT_STAT:
            return "HCI_ACCEPT_PHYS_LINK_COMMAND_STATUS";
        case AMP_PL_EVT_HCI_DISC_STAT:
            return "HCI_DISCON_PHYS_LINK_COMMAND_STATUS";
        case AMP_PL_EVT_HCI_DISC_COMPLETE:
            return "HCI_DISCON_PHYS_LINK_COMPLETE";
        case AMP_PL_EVT_TIMEOUT:
            return "PHYSICAL LINK TIMEOUT";
    }
    return "????_UNKNOWN_EVENT";
}

// The block passed in is ignored: the single local controller is always entry 0, which is also why
// init_entry refuses any other i_lc.
static tAMP_LCCB* lc_of(const tAMP_PLCB*) {
    return &amp_cb.lccb[0];
}
// An index outside the table gives NULL, so callers have to test the result. A pointer that comes
// back does not mean the host is in use; a2mp_disconnect looks at in_use itself.
static tAMP_RHCB* rh_of(const tAMP_PLCB* pl) {
    return pl->i_rh < AMP_MAX_REMOTE_HOSTS ? &amp_cb.rhcb[pl->i_rh] : NULL;
}
// init_entry stores AMP_NOT_FOUND in i_rc when the host does not list the controller, so callers
// treat the result as optional.
static tAMP_RC* rc_of(const tAMP_PLCB* pl) {
    tAMP_RHCB* rh = rh_of(pl);
    return rh && pl->i_rc < AMP_MAX_REMOTE_CTRLS ? &rh->rc[pl->i_rc] : NULL;
}

// The command guard and the inactivity timeout share this entry, so only one of them can be
// pending. The type passed here is what lets amp_pl_timeout tell them apart, and param leads it
// back to the block.
static void hci_timer(tAMP_PLCB* pl, UINT16 type, UINT32 secs) {
    pl->inact_timer.param = (uintptr_t)pl;
    btu_start_timer(&pl->inact_timer, type, secs);
}

// The buffer has two uses: on the creating side it receives our own assoc read from the
// controller, on the accepting side it holds the peer's assoc to be written. Length and offset are
// cleared too, so a caller that still needs the length must copy it first.
static void release_assoc(tAMP_PLCB* pl) {
    if (pl->p_assoc) GKI_freebuf(pl->p_assoc);
    pl->p_assoc = NULL;
    pl->assoc_len = pl->assoc_off = 0;
}

// When we create the link, the peer's assoc is kept in the remote controller's entry and not in
// the link block, so it needs a release of its own.
static void release_rc_assoc(tAMP_PLCB* pl) {
    tAMP_RC* rc = rc_of(pl);
    if (rc && rc->p_assoc) {
        GKI_freebuf(rc->p_assoc);
        rc->p_assoc = NULL;
        rc->assoc_len = 0;
    }
}

static void br_edr_fallback(tAMP_PLCB* pl) {
    amp_use_br_edr_for_all_on_rh_rc_lc(pl->i_rh, pl->i_rc, pl->i_lc);
}

// Any state but idle is reported as up, a link being disconnected included. To report a loss,
// callers therefore free the block first; the address is still there because freeing does not
// clear bd_addr.
void amp_pl_status_notification(tAMP_PLCB* pl) {
    AMP_TRACE_EVENT("amp_pl_status_notificatication(pl state: %d, in_use, %d):: notif_mask: 0x%08x",
                    pl->state, pl->in_use, amp_cb.notif_mask);
    if (!amp_cb.p_notif_cb || !(amp_cb.notif_mask & 1)) return;
    tAMP_STATUS_NOTIF n;
    n.phys_link_up = pl->state != AMP_PL_IDLE ? 1 : 0;
    memcpy(n.bd_addr, pl->bd_addr, BD_ADDR_LEN);
    amp_cb.p_notif_cb(AMP_NOTIF_PHYS_LINK_EVT, &n);
}

// Pass counted as TRUE for a block that went through init_entry, which raised the controller's
// link count, and FALSE for one that never did. If the count is already 0, a counted call logs an
// error and returns with the block still in use and its timers untouched.
void amp_deallocate_plcb(tAMP_PLCB* pl, BOOLEAN counted) {
    if (!pl || !pl->in_use) return;
    tAMP_LCCB* lc = lc_of(pl);
    if (counted) {
        if (lc->cur_num_phs_lnks == 0) {
            AMP_TRACE_ERROR("AMP    PLh: 0x%02x is not in use, can't deallocate", pl->handle);
            return;
        }
        if (--lc->cur_num_phs_lnks == 0)
            AMP_TRACE_EVENT("AMP    LC lc_id 0x%02x has no physical links left", lc->lc_id);
    }
    release_assoc(pl);
    AMP_TRACE_EVENT("AMP    PLh: 0x%02x had 0x%04x best effort log channels", pl->handle, pl->num_be_chan);
    pl->num_be_chan = 0;
    // All three timers have to stop before the block is given up: one that fired later would bring
    // its event to whatever link uses the entry next.
    btu_stop_timer(&pl->create_timer);
    btu_stop_timer(&pl->timer);
    btu_stop_timer(&pl->inact_timer);
    pl->create_msg_id = pl->disc_msg_id = 0;
    pl->state = 0;
    pl->in_use = 0;
    AMP_TRACE_EVENT("AMP    PLh: 0x%02x is deallocated", pl->handle);
}

static void free_pl(tAMP_PLCB* pl) {
    amp_deallocate_plcb(pl, TRUE);
}

/* A2MP Disconnect Physical Link Request, unless the peer already knows while its host lives */
static void a2mp_disconnect(tAMP_PLCB* pl, BOOLEAN only_peer_knows) {
    tAMP_RHCB* rh = rh_of(pl);
    // Nothing is sent if peer_knows is set and either only_peer_knows is TRUE or the host's entry
    // is in use. With only_peer_knows the host's state does not matter; without it, a set
    // peer_knows counts only while the host is in use.
    if (pl->peer_knows && (only_peer_knows || (rh && rh->in_use))) return;
    AMP_TRACE_EVENT("AMP    PLh: 0x%02x  send CANCEL command in AMP protocol", pl->handle);
    if (rh) amp_send_disconnect_phys_link_request(rh, lc_of(pl), pl);
}

// The guard replaces whatever inact_timer was doing, be it the create guard or the inactivity
// timeout. If the controller stays silent for 2 seconds, disconnecting_sm gets the timeout and
// frees the block.
static void hci_disconnect(tAMP_PLCB* pl) {
    AMP_TRACE_EVENT("AMP    PLh: 0x%02x  send Disconnect command to HCI", pl->handle);
    hci_timer(pl, BTU_TTYPE_AMP_PL_HCI, AMP_PL_DISC_SECS);
    btsnd_hcic_disc_physical_link(pl->amp_idx, pl->handle, AMP_PL_DISC_REASON);
    pl->hci_disc_sent = 1;
}

// Common exit for a set-up that failed. hci says that the controller still has the link and must
// be told to drop it: the block then lives on in the disconnecting state until the controller
// answers or the guard expires. Without hci the block is freed before returning, so callers must
// not go on using the link. a2mp asks for the peer to be told as well, subject to peer_knows. Only
// the initiator moves its channels back to BR/EDR.
static void on_create_accept_fail(tAMP_PLCB* pl, BOOLEAN hci, BOOLEAN a2mp) {
    if (pl->initiator) {
        release_rc_assoc(pl);
        br_edr_fallback(pl);
    }
    release_assoc(pl);
    // In these states there is no set-up to abort, so only the buffers and the channels' fallback
    // are dealt with and the state is kept.
    if (pl->state == AMP_PL_IDLE || pl->state == AMP_PL_OPERATIONAL || pl->state == AMP_PL_DISCONNECTING)
        return;
    if (hci) {
        pl->state = AMP_PL_DISCONNECTING;
        pl->subst = AMP_PL_SUBST_DISCONN_FROM_CONN;
        hci_disconnect(pl);
        if (a2mp) a2mp_disconnect(pl, FALSE);
    } else {
        /* the request goes before the block: a freed block keeps no timer running */
        if (a2mp) a2mp_disconnect(pl, FALSE);
        free_pl(pl);
    }
}

static void disconnect_routine(tAMP_PLCB* pl) {
    hci_disconnect(pl);
    a2mp_disconnect(pl, FALSE);
}

// Asks every operational logical link on this physical link to move its channel, then counts those
// in the moving state. The count is taken in a second pass so that it shows the outcome of all
// requests and includes links that were moving before. With two operational links and one already
// moving, the result is 3 if both requests take effect.
UINT16 amp_move_ll_from_pl(tAMP_PLCB* pl) {
    if (!pl) return 0;
    for (int i = 0; i < AMP_MAX_LLCB; i++) {
        amp_llcb* p = &amp_cb.llcb[i];
        if (p->in_use && p->p_pl == pl && p->state == AMP_LOG_LINK_OPERATIONAL) amp_chan_move_req(p->cid);
    }
    UINT16 n = 0;
    for (int i = 0; i < AMP_MAX_LLCB; i++) {
        amp_llcb* p = &amp_cb.llcb[i];
        if (p->in_use && p->p_pl == pl && p->state == AMP_LOG_LINK_MOVING) n++;
    }
    return n;
}

/* ---- writing the peer's assoc ---- */

static void write_frag(tAMP_PLCB* pl, const BT_HDR* a, UINT16 len) {
    // The command carries the offset, the bytes left including this fragment, and the fragment's
    // size. If the fragment limit were 248, a 600-byte assoc would go out as 248, 248 and 104
    // bytes, with 600, 352 and 104 given as remaining.
    UINT16 n = (UINT16)(len - pl->assoc_off);
    if (n > AMP_MAX_ASSOC_FRAG) n = AMP_MAX_ASSOC_FRAG;
    btsnd_hcic_write_remote_amp_assoc(pl->amp_idx, pl->handle, pl->assoc_off, (UINT16)(len - pl->assoc_off),
                                      n, (const UINT8*)(a + 1) + a->offset + pl->assoc_off);
}

/* the next fragment after a completed write; TRUE when all of it is written */
static BOOLEAN write_next(tAMP_PLCB* pl, const BT_HDR* a, UINT16 len) {
    // assoc_off is the start of the fragment just completed and moves on only after the controller
    // confirms it. With a limit of 248 and 600 bytes, offset 248 gives 496 < 600, so the last 104
    // bytes follow; at 496 the sum is 744 and the write is done. A length of exactly 496 ends
    // after two fragments, with no empty third one.
    if (pl->assoc_off + AMP_MAX_ASSOC_FRAG < len) {
        pl->assoc_off = (UINT16)(pl->assoc_off + AMP_MAX_ASSOC_FRAG);
        write_frag(pl, a, len);
        return FALSE;
    }
    pl->assoc_off = len;
    return TRUE;
}

/* ---- initialisation ---- */

static BOOLEAN init_entry(tAMP_PLCB* pl, const tAMP_PL_CREATE_DATA* d) {
    // Checked before anything is changed, so a refused request uses up no handle and leaves the
    // link count alone.
    if (!d || d->i_lc != 0 || d->i_rh >= AMP_MAX_REMOTE_HOSTS) return FALSE;
    tAMP_LCCB* lc = lc_of(pl);
    tAMP_RHCB* rh = &amp_cb.rhcb[d->i_rh];
    // Handles run from 1 to 255 and skip 0 on wrapping: after 254 comes 255, then 1.
    amp_cb.last_pl_handle = (UINT8)(amp_cb.last_pl_handle == 255 ? 1 : amp_cb.last_pl_handle + 1);
    pl->handle = amp_cb.last_pl_handle;
    pl->state = AMP_PL_IDLE;
    pl->subst = 0;
    // Each increment is paired with the decrement in free_pl. Code that sends a block through here
    // a second time must take one off first, as disconnecting_sm does after a lost race.
    lc->cur_num_phs_lnks++;
    AMP_TRACE_DEBUG("AMP    amp_pl_sm_init_entry()   p_pl->handle = 0x%02x, p_lc->cur_num_phs_lnks = 0x%02x",
                    pl->handle, lc->cur_num_phs_lnks);
    pl->i_lc = 0;
    pl->rc_id = (UINT8)d->rc_id;
    /* both entries are searched: a host may list two controllers */
    pl->i_rc = AMP_NOT_FOUND;
    for (UINT16 i = 0; i < rh->num_rc && i < AMP_MAX_REMOTE_CTRLS; i++)
        if (rh->rc[i].in_use && rh->rc[i].id == d->rc_id) {
            pl->i_rc = i;
            break;
        }
    pl->i_rh = d->i_rh;
    memcpy(pl->bd_addr, rh->bd_addr, BD_ADDR_LEN);
    pl->amp_idx = lc->amp_idx;
    pl->num_chan = 0;
    amp_sec_prepare_pl_key(pl, lc->info.ctrl_type);
    return TRUE;
}

static void send_accept(tAMP_PLCB* pl) {
    btsnd_hcic_accept_physical_link(pl->amp_idx, pl->handle, pl->key_len, pl->link_key_type, pl->key);
}

static BOOLEAN idle_sm(tAMP_PLCB* pl, UINT8 event, void* data) {
    if (event != AMP_PL_EVT_CREATE_REQ && event != AMP_PL_EVT_PEER_CREATE_REQ) return FALSE;
    if (!data) {
        AMP_TRACE_WARNING("AMP    PLh: 0x%02x  rcvd no data. No actions", pl->handle);
        return FALSE;
    }
    if (!init_entry(pl, (const tAMP_PL_CREATE_DATA*)data)) return FALSE;
    // The event counts as taken although the link stays idle: no command went out and no timer
    // runs, but init_entry has already counted the link. A caller has to look for a block that is
    // still idle and free it, as the lost-race path does.
    if (pl->key_type_to_save == AMP_KEY_NO_BR_EDR) return TRUE;
    if (event == AMP_PL_EVT_CREATE_REQ) {
        pl->initiator = 1;
        btsnd_hcic_create_physical_link(pl->amp_idx, pl->handle, pl->key_len, pl->link_key_type, pl->key);
        hci_timer(pl, BTU_TTYPE_AMP_PL_HCI, AMP_PL_CREATE_SECS);
        pl->state = AMP_PL_STARTING;
        pl->subst = AMP_PL_SUBST_WAIT_CR_PHYS_L_STAT;
    } else {
        pl->initiator = 0;
        pl->accepting = 1;
        /* a controller still powered down is asked once it is ready */
        if (lc_of(pl)->info.amp_status != 0) send_accept(pl);
        // Armed even when the accept command is held back, so that a controller that never becomes
        // ready still ends in a timeout instead of a link that waits forever.
        hci_timer(pl, BTU_TTYPE_AMP_PL_HCI, AMP_PL_CREATE_SECS);
        pl->state = AMP_PL_CONNECTING;
        pl->subst = AMP_PL_SUBST_WAIT_ACCEPT_STAT;
    }
    return TRUE;
}

/* the A2MP create timer is no longer needed once the controller reports */
static void stop_create_timers(tAMP_PLCB* pl, const char* text) {
    // A nonzero create_msg_id is treated like a running timer: either one means the A2MP request
    // was still open. inact_timer is stopped in any case, which frees the shared entry for the
    // inactivity timeout in link_up.
    if (pl->create_timer.active || pl->create_msg_id) {
        AMP_TRACE_WARNING(text, pl->handle);
        pl->create_msg_id = 0;
        btu_stop_timer(&pl->create_timer);
    }
    btu_stop_timer(&pl->inact_timer);
}

static void link_up(tAMP_PLCB* pl, BOOLEAN accepted) {
    tAMP_LCCB* lc = lc_of(pl);
    // The states are set before the held requests and the L2CAP connections are started below, so
    // that the code they call already finds an operational link.
    lc->state = AMP_LC_IN_USE;
    pl->state = AMP_PL_OPERATIONAL;
    pl->subst = 0;
    if (accepted) {
        tAMP_RC* rc = rc_of(pl);
        if (rc) rc->state = AMP_RC_ASSOC_KNOWN;
        AMP_TRACE_EVENT("AMP    PLh: 0x%02x  Physical Link successfully accepted 0x%02x LLCBs", pl->handle,
                        pl->num_chan);
    } else {
        AMP_TRACE_EVENT("AMP    PLh: 0x%02x  Physical Link succesfully created.", pl->handle);
    }
    amp_pl_save_amp_key(pl);
    amp_process_held_requests(lc, pl);
    // The initiator always starts the inactivity timeout, the accepting side only if no channel is
    // counted on the link. num_chan is read after the held requests were processed, because
    // init_entry had set it to 0. A link nobody uses is thus taken down after 30 seconds unless
    // amp_pl_stop_inact_timer is called.
    if (!accepted || pl->num_chan == 0) {
        AMP_TRACE_EVENT("AMP  Start inactivity timer for PL handle 0x%03x", pl->handle);
        hci_timer(pl, BTU_TTYPE_AMP_PL_INACT, AMP_PL_INACT_SECS);
    }
    amp_start_l2cap_conn_for_pl(pl);
    amp_pl_status_notification(pl);
}

// An event without data yields 0xFF, so a missing status is handled as a failure and never as
// success.
static UINT8 status_of(void* data) {
    return data ? *(const UINT8*)data : 0xFF;
}

// The substates follow one order: create status, writing the peer's assoc, channel selection,
// reading our assoc, then the link's completion. An answer that does not fit the current substate
// returns FALSE and changes nothing, while completion and disconnection by the controller are
// taken in any substate.
static BOOLEAN creating_sm(tAMP_PLCB* pl, UINT8 event, void* data) {
    tAMP_LCCB* lc = lc_of(pl);
    tAMP_RC* rc = rc_of(pl);
    UINT8 st = status_of(data);
    switch (event) {
        case AMP_PL_EVT_DISCON_REQ:
        case AMP_PL_EVT_DISCON_DEAD_RH:
        case AMP_PL_EVT_TIMEOUT:
            // The peer has to be told only if it was sent our Create Physical Link Request, and
            // WAIT_CREATE_COMPL is entered only after that request went out.
            on_create_accept_fail(pl, TRUE, pl->subst == AMP_PL_SUBST_WAIT_CREATE_COMPL);
            return TRUE;
        case AMP_PL_EVT_DISCON_TO_ACCEPT:
            // Our attempt gives way to the peer's. Setting peer_knows keeps the A2MP request from
            // being sent while the host is in use, and the channels are not moved to BR/EDR
            // because the same block will go on to accept the peer's link.
            pl->peer_knows = 1;
            pl->state = AMP_PL_DISCONNECTING;
            pl->subst = AMP_PL_SUBST_DISCONN_TO_ACCEPT;
            disconnect_routine(pl);
            return TRUE;
        case AMP_PL_EVT_CREATE_FAIL:
            on_create_accept_fail(pl, TRUE, FALSE);
            return TRUE;
        case AMP_PL_EVT_HCI_CREATE_STAT:
            if (pl->subst != AMP_PL_SUBST_WAIT_CR_PHYS_L_STAT) return FALSE;
            if (st != 0) {
                AMP_TRACE_WARNING("AMP    PLh: 0x%02x status: 0x%04x. Try to connect on BR/EDR", pl->handle,
                                  st);
                // The controller refused the command, so it has no link to drop and the block is
                // freed at once.
                on_create_accept_fail(pl, FALSE, FALSE);
                return TRUE;
            }
            // An assoc exactly as long as the controller's limit is still written: with a limit of
            // 600, 600 bytes pass and 601 lead to the fallback to BR/EDR.
            if (rc && rc->p_assoc && rc->assoc_len <= lc->info.max_assoc_len) {
                pl->assoc_off = 0;
                pl->subst = AMP_PL_SUBST_WAIT_WRITE_REM_ASSOC;
                write_frag(pl, rc->p_assoc, rc->assoc_len);
            } else if (rc && rc->p_assoc) {
                AMP_TRACE_ERROR(
                    "!!! AMP    PLh:0x%02x not enough space:%d to write AMP Assoc. max:%d. Try to connect on "
                    "BR/EDR",
                    pl->handle, rc->assoc_len, lc->info.max_assoc_len);
                on_create_accept_fail(pl, TRUE, FALSE);
            } else {
                AMP_TRACE_ERROR(
                    "!!! AMP PLh:0x%02x lost AMP ASSOC rcvd from the far end in AMP ASSOC Response. Try to "
                    "connect on BR/EDR",
                    pl->handle);
                on_create_accept_fail(pl, TRUE, FALSE);
            }
            return TRUE;
        case AMP_PL_EVT_HCI_WRITE_ASSOC:
            if (pl->subst != AMP_PL_SUBST_WAIT_WRITE_REM_ASSOC) return FALSE;
            if (st != 0) {
                AMP_TRACE_WARNING("AMP    PLh: 0x%02x status: 0x%04x. Try to connect on BR/EDR", pl->handle,
                                  st);
                on_create_accept_fail(pl, TRUE, FALSE);
                return TRUE;
            }
            if (!rc || !rc->p_assoc) {
                AMP_TRACE_ERROR(
                    "!!! AMP PLh:0x%02x lost AMP ASSOC rcvd from the far end in AMP ASSOC Response. Try to "
                    "connect on BR/EDR",
                    pl->handle);
                on_create_accept_fail(pl, TRUE, FALSE);
                return TRUE;
            }
            // The peer's assoc is needed until the last fragment is confirmed, since write_frag
            // reads straight from it. Until then the substate stays the same and each completion
            // brings the next fragment.
            if (write_next(pl, rc->p_assoc, rc->assoc_len)) {
                release_rc_assoc(pl);
                pl->subst = AMP_PL_SUBST_WAIT_CHANN_SELECT;
            }
            return TRUE;
        case AMP_PL_EVT_HCI_CHAN_SELECT:
            if (pl->subst != AMP_PL_SUBST_WAIT_CHANN_SELECT) return FALSE;
            pl->subst = AMP_PL_SUBST_WAIT_READ_LOCAL_ASSOC;
            if (pl->p_assoc) {
                AMP_TRACE_WARNING(
                    "!!! AMP MGR: AMP ASSOC for PLh 0x%02x is not released when reading from HCI starts",
                    pl->handle);
                release_assoc(pl);
            }
            // Sized by our own controller's limit, as the buffer receives our assoc, whereas the
            // read command below is given the limit of the peer's controller, or 0 if that is not
            // known.
            pl->p_assoc = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + lc->info.max_assoc_len));
            if (!pl->p_assoc) {
                AMP_TRACE_ERROR(
                    "!!! AMP MGR: Can't read HCI AMP ASSOC for PLh 0x%02x.  Try to connect on BR/EDR",
                    pl->handle);
                on_create_accept_fail(pl, TRUE, FALSE);
                return TRUE;
            }
            pl->p_assoc->offset = 0;
            pl->p_assoc->len = 0;
            pl->assoc_off = 0;
            btsnd_hcic_read_local_amp_assoc(pl->amp_idx, pl->handle, 0, rc ? rc->info.max_assoc_len : 0);
            return TRUE;
        case AMP_PL_EVT_HCI_READ_ASSOC:
            if (pl->subst != AMP_PL_SUBST_WAIT_READ_LOCAL_ASSOC) return FALSE;
            if (st != 0) {
                AMP_TRACE_WARNING("AMP    PLh: 0x%02x status: 0x%02x. Try to connect on BR/EDR", pl->handle,
                                  st);
                on_create_accept_fail(pl, TRUE, FALSE);
                return TRUE;
            }
            {
                tAMP_RHCB* rh = rh_of(pl);
                // A good status is taken to mean that the whole local assoc has been read: the
                // request goes out at once, and the buffer is released after the call whether it
                // succeeded or not.
                if (!rh || !amp_send_create_phys_link_request(rh, lc, pl->rc_id)) {
                    AMP_TRACE_ERROR(
                        "AMP    PLh: 0x%02x. Can't send Create Physical Link Request. Try to connect on "
                        "BR/EDR",
                        pl->handle);
                    on_create_accept_fail(pl, TRUE, FALSE);
                    release_assoc(pl);
                    return TRUE;
                }
            }
            release_assoc(pl);
            pl->create_timer.param = (uintptr_t)pl;
            // This second timer limits the wait for the peer's part. Its type is not the
            // inactivity one, so amp_pl_timeout turns it into a TIMEOUT event, which in this
            // substate drops the link at the controller and tells the peer.
            btu_start_timer(&pl->create_timer, BTU_TTYPE_AMP_PL_DISC, AMP_PL_A2MP_SECS);
            pl->subst = AMP_PL_SUBST_WAIT_CREATE_COMPL;
            return TRUE;
        case AMP_PL_EVT_HCI_PL_COMPLETE: {
            // Recorded before the failure path changes the substate: it tells whether the peer has
            // our request and so must hear that the link failed.
            BOOLEAN sent = pl->subst == AMP_PL_SUBST_WAIT_CREATE_COMPL;
            stop_create_timers(pl, "AMP    PLh: 0x%02x  AMP protocol timer is still running. Stop it.");
            if (st != 0) {
                AMP_TRACE_WARNING("AMP    PLh: 0x%02x  the status is: 0x%02x. Try to connect on BR/EDR",
                                  pl->handle, st);
                on_create_accept_fail(pl, FALSE, sent);
                return TRUE;
            }
            link_up(pl, FALSE);
            return TRUE;
        }
        case AMP_PL_EVT_HCI_DISC_COMPLETE:
            AMP_TRACE_WARNING("AMP    PLh: 0x%02x received Disconnect from HCI. Try to connect on BR/EDR",
                              pl->handle);
            release_rc_assoc(pl);
            br_edr_fallback(pl);
            free_pl(pl);
            return TRUE;
    }
    return FALSE;
}

// The peer's assoc came with its request and is held in the link block, not in the remote
// controller's entry. The order is accept status, writing the assoc, then completion. Since the
// peer asked for this link, every failure exit here requests that it be told.
static BOOLEAN accepting_sm(tAMP_PLCB* pl, UINT8 event, void* data) {
    tAMP_LCCB* lc = lc_of(pl);
    UINT8 st = status_of(data);
    switch (event) {
        case AMP_PL_EVT_DISCON_REQ:
        case AMP_PL_EVT_DISCON_DEAD_RH:
        case AMP_PL_EVT_TIMEOUT:
            on_create_accept_fail(pl, TRUE, TRUE);
            return TRUE;
        case AMP_PL_EVT_HCI_ACCEPT_STAT:
            if (pl->subst != AMP_PL_SUBST_WAIT_ACCEPT_STAT) return FALSE;
            if (st != 0) {
                AMP_TRACE_WARNING("AMP    PLh: 0x%02x  the status is: 0x%02x. Try to connect on BR/EDR",
                                  pl->handle, st);
                on_create_accept_fail(pl, FALSE, TRUE);
                return TRUE;
            }
            if (pl->p_assoc && pl->assoc_len <= lc->info.max_assoc_len) {
                pl->assoc_off = 0;
                pl->subst = AMP_PL_SUBST_ACC_WAIT_WRITE_REM_ASSOC;
                write_frag(pl, pl->p_assoc, pl->assoc_len);
            } else if (pl->p_assoc) {
                AMP_TRACE_ERROR(
                    "!!! AMP MGR: PLh: 0x%02x not enough space (%d) to write AMP Assoc (%d). Try to connect "
                    "on "
                    "BR/EDR",
                    pl->handle, lc->info.max_assoc_len, pl->assoc_len);
                on_create_accept_fail(pl, TRUE, TRUE);
            } else {
                AMP_TRACE_ERROR(
                    "!!! AMP PLh:0x%02x lost AMP ASSOC rcvd from the far end in CREATE PHYS LINK Request. "
                    "Try "
                    "to connect on BR/EDR",
                    pl->handle);
                on_create_accept_fail(pl, TRUE, TRUE);
            }
            return TRUE;
        case AMP_PL_EVT_HCI_WRITE_ASSOC:
            if (pl->subst != AMP_PL_SUBST_ACC_WAIT_WRITE_REM_ASSOC) return FALSE;
            if (st != 0) {
                AMP_TRACE_WARNING("AMP    PLh: 0x%02x  the status is: 0x%02x. Try to connect on BR/EDR",
                                  pl->handle, st);
                on_create_accept_fail(pl, TRUE, TRUE);
                return TRUE;
            }
            if (!pl->p_assoc) {
                AMP_TRACE_ERROR(
                    "!!! AMP PLh:0x%02x lost AMP ASSOC rcvd from the far end in CREATE PHYS LINK Request. "
                    "Try "
                    "to connect on BR/EDR",
                    pl->handle);
                on_create_accept_fail(pl, TRUE, TRUE);
                return TRUE;
            }
            if (write_next(pl, pl->p_assoc, pl->assoc_len)) {
                // release_assoc clears the counters, so the length is saved and put back into
                // both. A 600-byte assoc then still shows as 600 of 600 written although its
                // buffer is gone.
                UINT16 n = pl->assoc_len;
                release_assoc(pl);
                pl->assoc_len = pl->assoc_off = n;
                pl->subst = AMP_PL_SUBST_WAIT_ACCEPT_COMPL;
            }
            return TRUE;
        case AMP_PL_EVT_HCI_PL_COMPLETE:
            stop_create_timers(
                pl, "AMP    PLh: 0x%02x  Physical Link AMP protocol timer is still running. Stop it.");
            if (st != 0) {
                AMP_TRACE_WARNING("AMP    PLh: 0x%02x  the status is: 0x%02x. Try to connect on BR/EDR",
                                  pl->handle, st);
                on_create_accept_fail(pl, FALSE, TRUE);
                return TRUE;
            }
            link_up(pl, TRUE);
            return TRUE;
        case AMP_PL_EVT_HCI_DISC_COMPLETE:
            AMP_TRACE_WARNING("AMP    PLh: 0x%02x received Disconnect from HCI on accepting side.",
                              pl->handle);
            free_pl(pl);
            return TRUE;
        case AMP_PL_EVT_LC_READY:
            // Sends the accept that idle_sm held back while the controller was powered down. The
            // substate already waits for the accept status, and the guard armed in idle_sm keeps
            // running.
            send_accept(pl);
            return TRUE;
    }
    return FALSE;
}

static BOOLEAN operating_sm(tAMP_PLCB* pl, UINT8 event, void* data) {
    switch (event) {
        case AMP_PL_EVT_DISCON_DEAD_RH:
            // Has to come before the shared steps: a2mp_disconnect then sends no request as long
            // as the host's entry is in use.
            pl->peer_knows = 1;
            [[fallthrough]];
        case AMP_PL_EVT_DISCON_REQ:
            // The channels are asked to move before the controller is told to drop the link they
            // run on.
            amp_move_ll_from_pl(pl);
            pl->state = AMP_PL_DISCONNECTING;
            pl->subst = AMP_PL_SUBST_DISCONN_FROM_OPERAT;
            hci_disconnect(pl);
            a2mp_disconnect(pl, FALSE);
            return TRUE;
        case AMP_PL_EVT_HCI_DISC_COMPLETE: {
            const UINT8* e = (const UINT8*)data;
            // Without event data both values read as 0 here, unlike status_of. The reason is the
            // third byte, after the status and the link handle.
            UINT8 st = e ? e[0] : 0, reason = e ? e[2] : 0;
            AMP_TRACE_WARNING(
                "AMP    amp_pl_operating_sm() PLh: 0x%02x stat: 0x%02x reason: 0x%02x. Link disconnected by "
                "controller.",
                pl->handle, st, reason);
            amp_move_ll_from_pl(pl);
            if (reason == 0xFF)
                for (int i = 0; i < AMP_MAX_LLCB; i++) {
                    amp_llcb* p = &amp_cb.llcb[i];
                    if (p->in_use && p->p_pl == pl && p->state == AMP_LOG_LINK_MOVING)
                        AMP_TRACE_EVENT("AMP    CID 0x%04x plans to move back to AMP on controller hint",
                                        p->cid);
                }
            // The host's state is not considered here: the peer is told unless peer_knows is set.
            // The request needs the block's host and handle, so it goes before the block is freed.
            a2mp_disconnect(pl, TRUE);
            free_pl(pl);
            amp_pl_status_notification(pl);
            return TRUE;
        }
    }
    return FALSE;
}

static BOOLEAN disconnecting_sm(tAMP_PLCB* pl, UINT8 event, void* data) {
    UINT8 st = status_of(data);
    switch (event) {
        case AMP_PL_EVT_HCI_PL_COMPLETE:
            // After a lost race the completion with status 2 ends our own attempt, and the block
            // is turned round to accept the peer's link. p_assoc is left alone, because
            // accepting_sm writes the peer's assoc from it.
            if (pl->subst == AMP_PL_SUBST_DISCONN_TO_ACCEPT && st == 2) {
                AMP_TRACE_EVENT("AMP    Time to accept link after lost race.");
                pl->state = AMP_PL_IDLE;
                tAMP_LCCB* lc = lc_of(pl);
                // init_entry counts the link again, so it is taken off here: a count of 1 goes to
                // 0 and back to 1 instead of rising to 2.
                if (lc->cur_num_phs_lnks) lc->cur_num_phs_lnks--;
                btu_stop_timer(&pl->inact_timer);
                tAMP_PL_CREATE_DATA d = {0, pl->rc_id, pl->i_rh};
                amp_pl_sm_exec(pl, AMP_PL_EVT_PEER_CREATE_REQ, &d);
                /* without a key there is nothing to accept with */
                if (pl->in_use && pl->state == AMP_PL_IDLE) free_pl(pl);
                return TRUE;
            }
            if (pl->subst == AMP_PL_SUBST_DISCONN_FROM_CONN && st != 0) {
                AMP_TRACE_EVENT("AMP    PLh: 0x%02x status: 0x%02x. Disconnected while creating connection.",
                                pl->handle, st);
                free_pl(pl);
                return TRUE;
            }
            // The link came up although its set-up was being aborted. Its key is saved and it is
            // disconnected again, now as an operating link, so that the next disconnect completion
            // frees the block instead of waiting for another link completion.
            if (pl->subst == AMP_PL_SUBST_DISCONN_FROM_CONN) {
                amp_pl_save_amp_key(pl);
                pl->subst = AMP_PL_SUBST_DISCONN_FROM_OPERAT;
                disconnect_routine(pl);
                return TRUE;
            }
            AMP_TRACE_WARNING(
                "AMP    PLh: 0x%02x   the status is: 0x%02x. Unexpected. . Still, remove phys link info.",
                pl->handle, st);
            free_pl(pl);
            amp_pl_status_notification(pl);
            return TRUE;
        case AMP_PL_EVT_HCI_DISC_STAT:
            // Success only means that the command was accepted; the block is kept until the
            // completion event, with the guard still running.
            if (st == 0) return TRUE;
            AMP_TRACE_WARNING(
                "AMP    PLh: 0x%02x  the status is: 0x%02x. Controller can't disconnect. Remove phys link "
                "info.",
                pl->handle, st);
            free_pl(pl);
            amp_pl_status_notification(pl);
            return TRUE;
        case AMP_PL_EVT_HCI_DISC_COMPLETE: {
            const UINT8* e = (const UINT8*)data;
            UINT8 reason = e ? e[2] : 0;
            // For a link whose set-up was aborted, this is not the last event: the block must stay
            // until the link completion arrives, which either frees it or starts the accept. The
            // guard from hci_disconnect keeps running and ends the wait if that event never comes.
            if (st == 0 && pl->subst == AMP_PL_SUBST_DISCONN_TO_ACCEPT) {
                AMP_TRACE_EVENT("AMP    This is Disconnect after lost race. Wait for Phys Link Compl.");
                return TRUE;
            }
            if (st == 0 && pl->subst == AMP_PL_SUBST_DISCONN_FROM_CONN) {
                AMP_TRACE_EVENT(
                    "AMP    This is Disconnect while Connecting/Accepting. Wait for Phys Link Compl.");
                return TRUE;
            }
            AMP_TRACE_EVENT("AMP    amp_pl_disconnecting_sm() PLh: 0x%02x status: 0x%02x reason: 0x%02x.",
                            pl->handle, st, reason);
            if (st == 0) {
                tAMP_RHCB* rh = rh_of(pl);
                tAMP_RC* rc = rc_of(pl);
                // Logical links may be waiting for this old link to go before a new one to the
                // same host and controller can be made. Each is moved on to fetching the peer's
                // assoc, or to BR/EDR if the host or controller is unknown or the request cannot
                // be prepared.
                for (int i = 0; i < AMP_MAX_LLCB; i++) {
                    amp_llcb* p = &amp_cb.llcb[i];
                    if (!p->in_use || p->state != AMP_LOG_LINK_WAITING ||
                        p->subst != AMP_WAIT_OLD_PHYS_LINK_DISC || p->i_rh != pl->i_rh || p->i_rc != pl->i_rc)
                        continue;
                    if (rh && rc && amp_prep_get_request(rh, rc, AMP_GET_AMP_ASSOC_REQ))
                        p->subst = AMP_WAIT_REMOTE_CONTROLLER_ASSOC;
                    else
                        amp_ll_sm_exec(p, AMP_EVT_UL_USE_BR_EDR, NULL);
                }
            }
            AMP_TRACE_EVENT("AMP    Remove phys link info.");
            free_pl(pl);
            amp_pl_status_notification(pl);
            return TRUE;
        }
        case AMP_PL_EVT_TIMEOUT:
            AMP_TRACE_WARNING("AMP    PLh: 0x%02x disconnect timed out. Remove phys link info.", pl->handle);
            // The channels go back to BR/EDR before the block is given up, since no answer from
            // the controller will move them any more.
            br_edr_fallback(pl);
            free_pl(pl);
            amp_pl_status_notification(pl);
            return TRUE;
    }
    return FALSE;
}

// Returns TRUE if the current state took the event. Events that arrive after a link was freed are
// turned away by the in_use check, so callers need not track whether the link still exists.
BOOLEAN amp_pl_sm_exec(tAMP_PLCB* pl, UINT8 event, void* data) {
    if (!pl) {
        AMP_TRACE_ERROR("AMP    amp_pl_sm_exec() rcvd event 0x%02x with NULL ptr to phys link descr", event);
        return FALSE;
    }
    if (!pl->in_use) {
        AMP_TRACE_WARNING("AMP    PLh: 0x%02x  is NOT IN USE and rcv evt: 0x%04x.", pl->handle, event);
        return FALSE;
    }
    AMP_TRACE_DEBUG("AMP    PLh: 0x%02x evt %s(%d) moves SM from %s%s", pl->handle, evt_name(event), event,
                    state_name(pl->state), subst_name(pl->state, pl->subst));
    BOOLEAN taken = FALSE;
    switch (pl->state) {
        case AMP_PL_IDLE:
            taken = idle_sm(pl, event, data);
            break;
        case AMP_PL_STARTING:
            taken = creating_sm(pl, event, data);
            break;
        case AMP_PL_CONNECTING:
            taken = accepting_sm(pl, event, data);
            break;
        case AMP_PL_OPERATIONAL:
            taken = operating_sm(pl, event, data);
            break;
        case AMP_PL_DISCONNECTING:
            taken = disconnecting_sm(pl, event, data);
            break;
    }
    // The handler may have freed the block by now. It is a table entry and not heap memory, so its
    // state can still be read and then shows as idle.
    if (taken)
        AMP_TRACE_DEBUG("AMP    PLh: 0x%02x to    %s%s", pl->handle, state_name(pl->state),
                        subst_name(pl->state, pl->subst));
    else if (pl->state != AMP_PL_IDLE || data)
        AMP_TRACE_DEBUG("AMP    PLh: 0x%02x  No actions", pl->handle);
    return taken;
}

void amp_pl_timeout(tGKI_TIMER_LIST_ENTRY* p_tle) {
    tAMP_PLCB* pl = (tAMP_PLCB*)p_tle->param;
    // An unused link is closed by the same request as one closed from above, so its channels are
    // moved first. Every other timer type becomes TIMEOUT, which only the creating, accepting and
    // disconnecting states handle.
    if (p_tle->event == BTU_TTYPE_AMP_PL_INACT) {
        AMP_TRACE_EVENT("AMP  Phys link handle 0x%02x inactivity timeout", pl->handle);
        amp_pl_sm_exec(pl, AMP_PL_EVT_DISCON_REQ, NULL);
    } else {
        amp_pl_sm_exec(pl, AMP_PL_EVT_TIMEOUT, NULL);
    }
}

/* ---- what the logical-link side asks of a physical link ---- */

void amp_pl_sm_create(tAMP_PLCB* pl, UINT16 i_rh, UINT8 rc_id) {
    // The leading 0 is the index of the local controller. The block must already be marked in use,
    // or amp_pl_sm_exec drops the event, and the result is not passed on: the caller has to look
    // at the state.
    tAMP_PL_CREATE_DATA d = {0, rc_id, i_rh};
    amp_pl_sm_exec(pl, AMP_PL_EVT_CREATE_REQ, &d);
}

void amp_pl_disconnect(tAMP_PLCB* pl) {
    // The effect depends on the state: a set-up is aborted, an operating link moves its channels
    // and disconnects, and an idle or already disconnecting link ignores the request.
    amp_pl_sm_exec(pl, AMP_PL_EVT_DISCON_REQ, NULL);
}

void amp_pl_start_inact_timer(tAMP_PLCB* pl, UINT32 secs) {
    // This takes over the shared timer entry, so it is meant for an operational link; during
    // set-up or disconnection it would displace the guard on the HCI command.
    if (pl && pl->in_use) hci_timer(pl, BTU_TTYPE_AMP_PL_INACT, secs);
}

/* only the inactivity use of the shared entry is stopped */
void amp_pl_stop_inact_timer(tAMP_PLCB* pl) {
    // Without the check on the type, a call during set-up or disconnection would stop the command
    // guard, and a controller that never answers would leave the link waiting with no limit.
    if (pl && pl->inact_timer.active && pl->inact_timer.event == BTU_TTYPE_AMP_PL_INACT)
        btu_stop_timer(&pl->inact_timer);
}
