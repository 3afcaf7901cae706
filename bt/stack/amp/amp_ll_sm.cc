/* AMP manager: the logical-link state machine that every managed channel runs through,
 * from allocation to the full disconnect. The two configuration states are in
 * amp_ll_cfg.cc, the moving state with the channel moves. */
#include <string.h>

#include "amp_int.h"
#include "btu.h"

// Bounds each stage of the waiting state, not the whole of it: the timer is started on entry and
// again when the physical link is asked for, so a channel can spend up to 15 seconds before that
// point and another 15 after it.
#define AMP_LL_WAIT_SECS 15
// Replaces the running wait when a security result is reported as delayed.
#define AMP_LL_SECUR_DELAY_SECS 3
// Longest time a disconnect may hang on the peer, the client or the controller before the timeout
// forces it through.
#define AMP_LL_DISC_SECS 11
// Runs on release_timer, so the leg left by a move can be timed while the channel timer is in use
// for something else.
#define AMP_LL_RELEASE_SECS 2

// Indexed directly by the state value, so the order of the strings must follow the numeric order
// of the states. A new state needs its name at the matching position.
static const char* const kStateNames[AMP_LL_NUM_STATES] = {"AMP_LLCB_NONE",          "AMP_LOG_LINK_WAITING",
                                                           "AMP_AMP_CONFIG",         "LOG_LINK_OPERATIONAL",
                                                           "LOG_LINK_DISCONNECTING", "BR_EDR",
                                                           "AMP_BR_EDR_CONFIG",      "LOG_LINK_MOVING"};

// The bound check lets a corrupt state be traced without reading past the table.
const char* amp_ll_state_name(UINT8 state) {
    return state < AMP_LL_NUM_STATES ? kStateNames[state] : "???? UNKNOWN STATE";
}

// For traces. An event without a case gets the placeholder at the end, never NULL, so the result
// can go straight into a %s.
const char* amp_ll_evt_name(UINT8 e) {
    switch (e) {
        case AMP_EVT_PEER_CREATE_CHAN_REQ:
            return "PEER_CREATE_CHAN_REQ";
        case AMP_EVT_PEER_CONN_REQ:
            return "PEER_CONN_REQ";
        case AMP_EVT_PEER_CONF_REQ:
            return "PEER_CONF_REQ";
        case AMP_EVT_PEER_CONF_RESP:
            return "PEER_CONF_RESP";
        case AMP_EVT_PEER_DISC_REQ:
            return "PEER_DISC_REQ";
        case AMP_EVT_PEER_DISC_CFM:
            return "PEER_DISC_CFM";
        case AMP_EVT_PEER_DISC_IND:
            return "PEER_DISC_IND";
        case AMP_EVT_PEER_MOVE_REQ:
            return "PEER_MOVE_REQ";
        case AMP_EVT_PEER_MOVE_RSP:
            return "PEER_MOVE_RSP";
        case AMP_EVT_PEER_MOVE_CFM:
            return "PEER_MOVE_CFM";
        case AMP_EVT_PEER_DATA_IND:
            return "PEER_DATA_IND";
        case AMP_EVT_UL_CONN_REQ:
            return "UL_CONN_REQ";
        case AMP_EVT_UL_CONF_REQ:
            return "UL_CONF_REQ";
        case AMP_EVT_UL_CONF_RESP:
            return "UL_CONF_RESP";
        case AMP_EVT_UL_DISC_REQ:
            return "UL_DISC_REQ";
        case AMP_EVT_UL_DISC_RESP:
            return "UL_DISC_RESP";
        case AMP_EVT_UL_MOVE_REQ:
            return "UL_MOVE_REQ";
        case AMP_EVT_UL_DATA_REQ:
            return "UL_DATA_REQ";
        case AMP_EVT_UL_INIT_LL_ENTRY:
            return "UL_INIT_LL_ENTRY";
        case AMP_EVT_UL_GO_TO_WAIT:
            return "UL_GO_TO_WAIT";
        case AMP_EVT_UL_CREATE_FROM_NONE:
            return "UL_CREATE_FROM_NONE";
        case AMP_EVT_UL_CREATE_FROM_WAIT:
            return "UL_CREATE_FROM_WAIT";
        case AMP_EVT_UL_BR_EDR_FROM_NONE:
            return "UL__BR_EDR_FROM_NONE";
        case AMP_EVT_UL_SECUR_RES:
            return "UL_SECUR_RES";
        case AMP_EVT_UL_FROM_WAIT_ON_AMP_MGR_ABSENT:
            return "UL__FROM_WAIT_ON_AMP_MGR_ABSENT";
        case AMP_EVT_UL_SEND_AMP_INFO_ASSOC_REQ:
            return "UL__SEND_AMP_INFO_ASSOC_REQ";
        case AMP_EVT_UL_TRY_TO_MOVE_TO_AMP:
            return "UL__TRY_TO_MOVE_TO_AMP";
        case AMP_EVT_UL_PSM_DEREGISTER:
            return "UL__PSM_DEREGISTER";
        case AMP_EVT_HCI_LOG_LINK_STAT:
            return "HCI_LOG_LINK_STAT";
        case AMP_EVT_HCI_LOG_LINK_COMPL:
            return "HCI_LOG_LINK_COMPL";
        case AMP_EVT_HCI_DISC_LOG_LINK_STAT:
            return "HCI_DISC_LOG_LINK_STAT";
        case AMP_EVT_HCI_DISC_LOG_LINK_COMPL:
            return "HCI_DISC_LOG_LINK_COMPL";
        case AMP_EVT_HCI_LOG_LINK_CANCEL_COMPL:
            return "HCI_LOG_LINK_CANCEL_COMPL";
        case AMP_EVT_HCI_DISC_LOG_LINK_AFTER_MOVE_STAT:
            return "HCI_DISC_LOG_LINK_AFTER_MOVE_STAT";
        case AMP_EVT_HCI_DISC_LOG_LINK_AFTER_MOVE_COMPL:
            return "HCI_DISC_LOG_LINK_AFTER_MOVE_COMPL";
        case AMP_EVT_HCI_FLOW_SPEC_MODIF_STAT:
            return "HCI_FLOW_SPEC_MODIF_STAT";
        case AMP_EVT_HCI_FLOW_SPEC_MODIF_COMPLETE:
            return "HCI_FLOW_SPEC_MODIF_COMPLETE";
        case AMP_EVT_LOG_LINK_TIMEOUT:
            return "LOG LINK TIMEOUT";
        case AMP_EVT_DISCON_AFTER_RELEASE_TIMEOUT:
            return "DISCON_AFTER_RELEASE_TIMEOUT";
    }
    return "????_UNKNOWN_EVENT";
}

/* ---- helpers shared by the states ---- */

static void start_timer(amp_llcb* p, UINT16 type, UINT32 secs) {
    // The parameter is how amp_ll_timeout finds its way back to the block. The type decides which
    // event the expiry becomes.
    p->timer.param = (uintptr_t)p;
    btu_start_timer(&p->timer, type, secs);
}

// Stops the channel timer only. The release timer is separate, and whoever ends a leg has to stop
// it explicitly.
static void stop_timer(amp_llcb* p) {
    btu_stop_timer(&p->timer);
}

// Empties the queue by taking buffers off one at a time until it reports NULL; each one is owned
// by the block and freed here.
void amp_free_held_data(amp_llcb* p) {
    void* b;
    while ((b = GKI_dequeue(&p->held_data)) != NULL) GKI_freebuf(b);
}

// Only forgets the leg: it does not lower the channel count of p_move_pl. A caller that still
// holds a channel on that link must give it up first, because the pointer is lost here.
void amp_deallocate_move_data(amp_llcb* p) {
    AMP_TRACE_DEBUG("AMP - CID: 0x%04x MOVE data is cleaned out", p->cid);
    p->i_lc = p->i_rh = p->i_rc = AMP_NO_INDEX;
    p->p_move_pl = NULL;
    p->move_amp_idx = 0;
    p->move_ll.valid = 0;
}

static void connect_cfm(amp_llcb* p, UINT16 result) {
    // A channel may have no registration, or a client without this callback; then the result is
    // dropped.
    if (p->p_rcb && p->p_rcb->cb.pAMP_ConnectCfm_Cb) p->p_rcb->cb.pAMP_ConnectCfm_Cb(p->cid, result);
}

/* A channel that cannot be opened: the client learns it and the block goes. */
static void fail_connect(amp_llcb* p, UINT16 result) {
    // Copied first because releasing a block sets p->cid to 0. The client is told while the block
    // still holds its registration and CID, and the release comes after.
    UINT16 cid = p->cid;
    connect_cfm(p, result);
    amp_deallocate_llcb(cid);
}

// The CID selects the block directly: AMP_FIRST_LCID + 2 always means llcb[2], so there is no
// search and no two CIDs share a block. A CID outside the range gives NULL. The returned block is
// in use but in AMP_LLCB_NONE; a further event has to move it on.
amp_llcb* amp_allocate_llcb(UINT16 cid, UINT16 psm) {
    if (cid < AMP_FIRST_LCID || cid >= AMP_FIRST_LCID + AMP_MAX_LLCB) return NULL;
    amp_llcb* p = &amp_cb.llcb[cid - AMP_FIRST_LCID];
    // A block left in any other state still has timers, held data or a reserved CID, so it is
    // released first. That also clears in_use, which makes the init event below wipe the block
    // completely.
    if (p->in_use && p->state != AMP_LLCB_NONE) {
        AMP_TRACE_WARNING(
            "AMP - CID: 0x%04x on allocation is in unexpected state 0x%02x (subst 0x%02x). Reset LCID ", cid,
            p->state, p->subst);
        amp_deallocate_llcb(p->cid);
    }
    tAMP_LL_EVT_DATA d;
    memset(&d, 0, sizeof d);
    d.cid = cid;
    // The init event may memset the whole block, so the PSM can only be stored after it.
    amp_ll_sm_exec(p, AMP_EVT_UL_INIT_LL_ENTRY, &d);
    p->psm = psm;
    return p;
}

// Gives back what the block itself owns. It does not touch the channel count of the physical link
// and reports nothing to the client or the peer; amp_full_disconnect and fail_connect do their
// part before they call it.
void amp_deallocate_llcb(UINT16 cid) {
    if (cid < AMP_FIRST_LCID || cid >= AMP_FIRST_LCID + AMP_MAX_LLCB) return;
    amp_llcb* p = &amp_cb.llcb[cid - AMP_FIRST_LCID];
    amp_deallocate_move_data(p);
    // In the waiting state the CID is merely reserved with L2CAP and must be handed back. In the
    // other states there is no reservation, which is why wait_use_br_edr changes the state before
    // failing a channel whose reservation is already gone.
    if (p->state == AMP_LOG_LINK_WAITING)
        L2CA_UnreserveCID(cid, NULL);
    else
        btu_stop_timer(&p->release_timer);
    stop_timer(p);
    amp_free_held_data(p);
    AMP_TRACE_EVENT("AMP    CID: 0x%04x is released", cid);
    // Only the identifying fields are reset. The rest keeps its old content until the init event
    // finds in_use at 0 and zeroes the block.
    p->in_use = 0;
    p->cid = 0;
    p->state = AMP_LLCB_NONE;
    p->subst = 0;
}

UINT16 amp_pass_data_to_l2cap(amp_llcb* p, BT_HDR* p_buf) {
    // Read before the write, because the buffer belongs to L2CAP afterwards and may no longer
    // exist.
    UINT16 len = p_buf->len;
    UINT8 r = L2CA_DataWrite(p->cid, p_buf);
    // Congested still means that L2CAP accepted the packet, so it is counted like a sent one; the
    // different return code only tells the sender to hold back. A refused packet is not counted.
    if (r == L2CAP_DW_SUCCESS || r == L2CAP_DW_CONGESTED) {
        amp_as_count(p, len);
        return r == L2CAP_DW_SUCCESS ? AMP_SM_DATA_SENT : AMP_SM_DATA_CONGESTED;
    }
    return AMP_SM_DATA_NOT_SENT;
}

// Takes over the buffer: it goes to the client if there is a data callback and is freed otherwise,
// so the caller must not use it again.
void amp_pass_data_to_client(amp_llcb* p, BT_HDR* p_buf) {
    if (!p_buf) return;
    // Has to come before the callback, since the client may free the buffer there.
    amp_as_count(p, p_buf->len);
    if (p->p_rcb && p->p_rcb->cb.pAMP_DataInd_Cb)
        p->p_rcb->cb.pAMP_DataInd_Cb(p->cid, p_buf);
    else
        GKI_freebuf(p_buf);
}

/* A physical link loses a channel: with none left it goes idle or down. */
static void pl_lose_channel(tAMP_PLCB* pl) {
    // A channel on BR/EDR has no physical link, so NULL is a normal argument and callers need not
    // check.
    if (!pl || !pl->in_use) return;
    // Never goes below zero. With two channels the count drops to 1 and the link is left alone;
    // with one it drops to 0 and the link is wound down below. A link already disconnecting is not
    // pushed again.
    if (pl->num_chan) pl->num_chan--;
    if (pl->num_chan || pl->state == AMP_PL_DISCONNECTING) return;
    // The link may carry indices that lead to no remote controller, so both are range-checked
    // before the lookup.
    tAMP_RC* rc = pl->i_rh < AMP_MAX_REMOTE_HOSTS && pl->i_rc < AMP_MAX_REMOTE_CTRLS
                      ? &amp_cb.rhcb[pl->i_rh].rc[pl->i_rc]
                      : NULL;
    // While the remote controller entry is in use the link is kept for a while, so a new channel
    // can take it up without building it again. Without that entry it is taken down at once.
    if (rc && rc->in_use) {
        AMP_TRACE_EVENT("AMP  Start disconnect inactivity timer for PL handle 0x%03x", pl->handle);
        amp_pl_start_inact_timer(pl, 20);
    } else {
        AMP_TRACE_EVENT("AMP  Rem Ctrlr is not in use, immediately start disconnecting PL handle 0x%03x",
                        pl->handle);
        amp_pl_disconnect(pl);
    }
}

// The common end of a channel, passed only when both halves are finished: sign_disc for the L2CAP
// signalling and logical_link_disced for the controller side. Each path sets its half and calls
// this. If the peer's confirm comes first, the flags are 1 and 0 and the call returns; the later
// HCI completion makes them 1 and 1 and the channel ends.
void amp_full_disconnect(amp_llcb* p) {
    AMP_TRACE_DEBUG("amp_deallocate_llcb_on_full_disconn sign_disc:%d logical_link_disced:%d", p->sign_disc,
                    p->logical_link_disced);
    if (!p->sign_disc || !p->logical_link_disced) return;
    // Kept so that the check at the end can tell whether the block still stands for this channel
    // once the client callbacks have run.
    UINT16 cid = p->cid;
    tAMP_PLCB* pl = p->p_pl;
    BOOLEAN be = amp_is_best_effort(p);
    pl_lose_channel(pl);
    // L2CAP is answered if it waits for a response or if the client has already given one. Both
    // flags are cleared first, so the response goes out once.
    if (p->l2c_awaits_disc_rsp || p->ul_disc_rsp_given) {
        p->l2c_awaits_disc_rsp = p->ul_disc_rsp_given = 0;
        L2CA_DisconnectRsp(cid);
    }
    tAMP_CLIENT_CBACKS* cb = p->p_rcb ? &p->p_rcb->cb : NULL;
    // The client hears only what is marked as owed. A state that has already called back clears
    // the flag, otherwise the client would be told twice.
    if (p->disc_cfm_owed && cb && cb->pAMP_DisconnectCfm_Cb) cb->pAMP_DisconnectCfm_Cb(cid, p->disc_result);
    // FALSE because no answer is wanted any more; the states pass TRUE when they wait for the
    // client's response.
    if (p->disc_ind_owed && cb && cb->pAMP_DisconnectInd_Cb) cb->pAMP_DisconnectInd_Cb(cid, FALSE);
    p->disc_cfm_owed = p->disc_ind_owed = 0;
    // A best-effort channel leaves the L2CAP entry in place while others remain: with num_be_chan
    // at 1 the call is skipped, at 0 it is made. Any other channel removes its own. Nothing is
    // removed if the physical link was never there or is no longer in use.
    if (pl && pl->in_use && (!be || pl->num_be_chan == 0)) L2CA_AmpRemoveChannel(p->amp_idx, p->ll.handle);
    /* the client may have reused the CID from its callback: release only what is still ours */
    if (p->in_use && p->cid == cid && p->state != AMP_LLCB_NONE) amp_deallocate_llcb(cid);
}

/* where the tables name the full disconnect without more: L2CAP and the logical link are
 * both done with */
static UINT16 full_disconnect_now(amp_llcb* p) {
    // Setting both flags opens the gate in amp_full_disconnect, so nothing is waited for. The
    // block is normally released on return, hence callers return the result directly without
    // touching p again.
    p->sign_disc = p->logical_link_disced = 1;
    amp_full_disconnect(p);
    return AMP_SM_OK;
}

/* The leg a move left behind is given up; the channel itself stays. */
static void release_leg(amp_llcb* p) {
    // The order matters: clearing the move data sets p_move_pl to NULL, after which the link's
    // channel count could no longer be lowered.
    pl_lose_channel(p->p_move_pl);
    amp_deallocate_move_data(p);
}

// Puts a locally started channel on an AMP. An index out of range, such as AMP_NO_INDEX, falls
// back to controller 0. The count raised at the end is the one pl_lose_channel takes back, so this
// must run once per channel on the link.
static void common_amp_setup(amp_llcb* p, UINT16 i_lc) {
    tAMP_LCCB* lc = i_lc < AMP_MAX_LOCAL_CTRLS ? &amp_cb.lccb[i_lc] : &amp_cb.lccb[0];
    p->p_pl = &lc->plcb;
    p->amp_idx = lc->amp_idx;
    p->i_lc = p->i_rh = p->i_rc = AMP_NO_INDEX;
    p->state = AMP_AMP_CONFIG;
    p->locally_init = 1;
    p->subst = AMP_WAIT_CONFIG;
    // Kind 1 marks the first configuration of a new channel; an open channel that goes back to
    // configuration gets 2.
    p->cfg_kind = 1;
    p->p_pl->num_chan++;
}

// The BR/EDR counterpart of common_amp_setup. Index 0 with no physical link stands for BR/EDR, so
// no channel count is raised here and none is lowered on disconnect.
static void br_edr_config_setup(amp_llcb* p) {
    p->i_lc = p->i_rh = p->i_rc = AMP_NO_INDEX;
    p->state = AMP_BR_EDR_CONFIG;
    p->locally_init = 1;
    p->subst = AMP_WAIT_CONFIG;
    p->cfg_kind = 1;
    p->amp_idx = 0;
    p->p_pl = NULL;
}

static void store_conn(amp_llcb* p, const tAMP_LL_EVT_DATA* d) {
    // May be NULL if nobody registered the PSM; later users of p_rcb check for that. The PSM
    // itself is not stored here, so each caller copies it.
    p->p_rcb = amp_find_rcb_by_psm(d->psm);
    p->criteria = d->criteria;
    if (d->p_uuid)
        p->uuid = *d->p_uuid;
    else
        amp_uuid_set(&p->uuid, NULL);
    memcpy(p->bd_addr, d->bd_addr, BD_ADDR_LEN);
}

/* ---- AMP_LLCB_NONE ---- */

static UINT16 sm_none(amp_llcb* p, UINT8 event, tAMP_LL_EVT_DATA* d) {
    // The starting state, left in one of four ways: a peer request leads to BR/EDR or AMP
    // configuration, and a local request leads to the same two or to waiting. Everything that ends
    // a channel is completed on the spot, as nothing is under way yet.
    switch (event) {
        case AMP_EVT_UL_INIT_LL_ENTRY:
            // An unused block is zeroed. One still in use has its timers stopped instead, and
            // fields other than those set below keep their values.
            if (!p->in_use) {
                memset(p, 0, sizeof *p);
            } else {
                AMP_TRACE_DEBUG("amp_allocate_llcb entry CID: 0x%04x is reused", d->cid);
                btu_stop_timer(&p->timer);
                btu_stop_timer(&p->release_timer);
            }
            p->in_use = 1;
            p->cid = d->cid;
            p->timer.param = p->release_timer.param = (uintptr_t)p;
            p->i_lc = p->i_rh = p->i_rc = AMP_NO_INDEX;
            p->state = AMP_LLCB_NONE;
            return AMP_SM_OK;
        case AMP_EVT_PEER_CONN_REQ: {
            amp_rcb* r = amp_find_rcb_by_psm(d->psm);
            // Without a registration for the PSM the peer is refused and the block released. The
            // response must go first, because the release clears p->cid.
            if (!r) {
                L2CA_ErtmConnectRsp(d->bd_addr, d->id, p->cid, L2CAP_CONN_NO_PSM, 0, NULL);
                amp_deallocate_llcb(p->cid);
                return AMP_SM_BAD_ARG;
            }
            p->p_rcb = r;
            p->state = AMP_BR_EDR_CONFIG;
            p->cfg_kind = 1;
            p->locally_init = 0;
            p->subst = AMP_WAIT_CONFIG;
            p->amp_idx = 0;
            p->p_pl = NULL;
            p->psm = d->psm;
            memcpy(p->bd_addr, d->bd_addr, BD_ADDR_LEN);
            AMP_TRACE_EVENT("AMP - Calling Connect_Ind_Cb(), CID: 0x%04x, PSM: 0x%04x, ID:%d", p->cid, d->psm,
                            d->id);
            // State, addressing and registration are all in place before the client is called, so
            // an answer given from inside the callback finds the channel ready for configuration.
            if (r->cb.pAMP_ConnectInd_Cb) r->cb.pAMP_ConnectInd_Cb(d->bd_addr, p->cid, d->psm, d->id);
            return AMP_SM_OK;
        }
        case AMP_EVT_PEER_CREATE_CHAN_REQ: {
            amp_rcb* r = amp_find_rcb_by_psm(d->psm);
            if (!r) {
                L2CA_ErtmConnectRsp(d->bd_addr, d->id, p->cid, L2CAP_CONN_NO_PSM, 0, NULL);
                amp_deallocate_llcb(p->cid);
                return AMP_SM_BAD_ARG;
            }
            tAMP_LCCB* lc = amp_find_lccb_by_lc_id(d->ctrl_id);
            // The peer named a controller this side does not have. It is answered before the block
            // goes, as with an unknown PSM.
            if (!lc) {
                AMP_TRACE_WARNING(
                    "AMP - amp_sm_create_chan_ind(), no local controllers with Ctrlr Id: 0x%04x", d->ctrl_id);
                L2CA_ErtmConnectRsp(d->bd_addr, d->id, p->cid, 5, 0, NULL);
                amp_deallocate_llcb(p->cid);
                return AMP_SM_BAD_ARG;
            }
            p->p_rcb = r;
            p->state = AMP_AMP_CONFIG;
            p->cfg_kind = 1;
            p->subst = AMP_WAIT_CONFIG;
            p->psm = d->psm;
            p->amp_idx = lc->amp_idx;
            p->locally_init = 0;
            memcpy(p->bd_addr, d->bd_addr, BD_ADDR_LEN);
            // With an operational link the channel is counted on it and the client told at once.
            // Otherwise both steps are left out here and the request is parked on the local
            // controller.
            p->p_pl = amp_find_operational_pl(d->bd_addr, lc);
            if (p->p_pl) {
                p->p_pl->num_chan++;
                if (r->cb.pAMP_ConnectInd_Cb) r->cb.pAMP_ConnectInd_Cb(d->bd_addr, p->cid, d->psm, d->id);
            } else {
                AMP_TRACE_EVENT(
                    "AMP - amp_sm_create_chan_ind(), no phys channel to BD ADDR: "
                    "%02x-%02x-%02x-%02x-%02x-%02x "
                    "holding",
                    d->bd_addr[0], d->bd_addr[1], d->bd_addr[2], d->bd_addr[3], d->bd_addr[4], d->bd_addr[5]);
                /* answered once the link is up (amp_process_held_requests) */
                lc->p_held_conn = p;
                // The response must carry the identifier of the peer's request, and the event data
                // is gone by the time the link is up.
                lc->held_conn_id = d->id;
            }
            return AMP_SM_OK;
        }
        case AMP_EVT_UL_GO_TO_WAIT:
            store_conn(p, d);
            p->psm = d->psm;
            p->state = AMP_LOG_LINK_WAITING;
            p->locally_init = 1;
            // The caller names the first step to wait for. The substate matters later, because a
            // timeout is judged by it.
            p->subst = d->subst;
            p->i_lc = d->i_lc;
            p->i_rh = d->i_rh;
            p->i_rc = d->i_rc;
            start_timer(p, BTU_TTYPE_AMP_LL, AMP_LL_WAIT_SECS);
            AMP_TRACE_EVENT("amp_sm_to_waiting_state()  reserved CID: 0x%04x for criteria 0x%08x", p->cid,
                            p->criteria);
            return AMP_SM_OK;
        // Goes straight to AMP configuration without the waiting state, so no CID is reserved and
        // no timer started.
        case AMP_EVT_UL_CREATE_FROM_NONE:
            store_conn(p, d);
            p->psm = d->psm;
            common_amp_setup(p, d->i_lc);
            return AMP_SM_OK;
        case AMP_EVT_UL_BR_EDR_FROM_NONE:
            store_conn(p, d);
            p->psm = d->psm;
            br_edr_config_setup(p);
            return AMP_SM_OK;
        case AMP_EVT_PEER_DATA_IND:
            AMP_TRACE_WARNING("AMP - CID: 0x%04x lost data from L2CAP", p->cid);
            if (d->p_buf) GKI_freebuf(d->p_buf);
            return AMP_SM_OK;
        case AMP_EVT_UL_DATA_REQ:
            AMP_TRACE_WARNING("AMP - CID: 0x%04x lost data from upper layer", p->cid);
            // Despite the trace, the data is still offered to L2CAP, whose answer decides what the
            // sender is told.
            return amp_pass_data_to_l2cap(p, d->p_buf);
        case AMP_EVT_LOG_LINK_TIMEOUT:
            // The reason and the owed flag must be set before the full disconnect, which reads
            // both to confirm the timeout to the client.
            p->disc_result = L2CAP_CONN_TIMEOUT;
            p->disc_cfm_owed = 1;
            return full_disconnect_now(p);
        // No owed flag is set here, so the client is called only if an earlier step had marked
        // something.
        case AMP_EVT_PEER_DISC_CFM:
        case AMP_EVT_PEER_DISC_IND:
        case AMP_EVT_UL_DISC_REQ:
        case AMP_EVT_UL_DISC_RESP:
        case AMP_EVT_UL_PSM_DEREGISTER:
            return full_disconnect_now(p);
    }
    return AMP_SM_IGNORED_STATE;
}

/* ---- AMP_LOG_LINK_WAITING ---- */

/* Use BR/EDR instead of waiting for the AMP. */
static UINT16 wait_use_br_edr(amp_llcb* p) {
    // Stopped first so that the waiting timeout cannot hit the channel after it has left this
    // state.
    stop_timer(p);
    // The criteria word carries more than this choice, so it is masked before the comparison. A
    // client that insists on AMP gets a failed connect instead of a channel on BR/EDR.
    if ((p->criteria & AMP_CRITERIA_MASK) == AMP_USE_AMP_ONLY) {
        AMP_TRACE_WARNING("AMP  CID 0x%04x has criteria AMP_USE_AMP_ONLY -> can't use BR/EDR", p->cid);
        fail_connect(p, AMP_CONN_FAILED);
        return AMP_SM_OK;
    }
    // Handed to the unreserve call and then on to the create call, so what the reservation
    // supplies can follow the channel to BR/EDR. It starts zeroed in case nothing is written.
    l2c_ertm_info e;
    memset(&e, 0, sizeof e);
    UINT16 cid = p->cid;
    L2CA_UnreserveCID(cid, &e);
    UINT16 psm = p->p_rcb ? p->p_rcb->psm : p->psm;
    if (L2CA_AmpCreateChannel(psm, p->bd_addr, 0, cid, &e) == 0) {
        /* the reserved CID is gone already: nothing left to give back */
        p->state = AMP_LLCB_NONE;
        // With the state already at AMP_LLCB_NONE, the release skips the unreserve branch and does
        // not hand back the same CID twice.
        fail_connect(p, AMP_CONN_FAILED);
        return AMP_SM_BAD_ARG;
    }
    AMP_TRACE_EVENT("AMP          PSM: 0x%04x  BDA: %08x%04x,  CID: 0x%04x  starts on BR/EDR", psm,
                    AMP_BDA_HI(p->bd_addr), AMP_BDA_LO(p->bd_addr), cid);
    // The same block and CID carry on, so the client's handle stays valid through the change.
    br_edr_config_setup(p);
    return AMP_SM_OK;
}

// Turns a waiting channel into a real one on the AMP, using the CID reserved earlier. It is
// reached by its own event or directly from ask_for_phys_link when the link is already up.
static UINT16 wait_create_from_wait(amp_llcb* p, UINT16 i_lc) {
    stop_timer(p);
    if (!p->in_use) {
        amp_deallocate_llcb(p->cid);
        return AMP_SM_BAD_ARG;
    }
    if (!p->cid) {
        AMP_TRACE_ERROR("AMP  amp_sm_create_from_wait() is called without preallocated CID");
        return AMP_SM_BAD_ARG;
    }
    tAMP_LCCB* lc = i_lc < AMP_MAX_LOCAL_CTRLS ? &amp_cb.lccb[i_lc] : &amp_cb.lccb[0];
    UINT16 psm = p->p_rcb ? p->p_rcb->psm : p->psm;
    // The remote controller id of the link selects the AMP, where the BR/EDR path passes 0. A
    // return of 0 means failure; the state is still waiting at that point, so fail_connect also
    // hands the reserved CID back.
    if (L2CA_AmpCreateChannel(psm, p->bd_addr, lc->plcb.rc_id, p->cid, NULL) == 0) {
        fail_connect(p, AMP_CONN_FAILED);
        return AMP_SM_BAD_ARG;
    }
    // Only after L2CAP has accepted, so a failed attempt never raises the link's channel count.
    common_amp_setup(p, i_lc);
    AMP_TRACE_EVENT("amp_sm_create_from_wait() initialized entry for CID: 0x%4x", p->cid);
    return AMP_SM_OK;
}

static void security_failed(amp_llcb* p) {
    AMP_TRACE_WARNING("AMP  CID 0x%04x can't be connected because of security failure", p->cid);
    fail_connect(p, AMP_CONN_SECURITY_FAILED);
}

static UINT16 ask_for_phys_link(amp_llcb* p) {
    // Only local controller 0 is accepted, and both remote indices must be within their tables as
    // they are used as subscripts next. On a bad index the channel stays as it is, and a wait
    // timer that is running still limits its stay.
    if (p->i_rh >= AMP_MAX_REMOTE_HOSTS || p->i_rc >= AMP_MAX_REMOTE_CTRLS || p->i_lc != 0) {
        AMP_TRACE_ERROR(
            "AMP    amp_sm_ask_for_phys_link() can't be i_rh = 0x%04x, i_rc = 0x%04x, i_lc = 0x%04x", p->i_rh,
            p->i_rc, p->i_lc);
        return AMP_SM_BAD_ARG;
    }
    tAMP_RC* rc = &amp_cb.rhcb[p->i_rh].rc[p->i_rc];
    tAMP_PLCB* pl = amp_find_plcb_by_lc_rh_rc(p->i_lc, p->i_rh, p->i_rc);
    if (pl) {
        // Another channel is already building this link. This one joins the wait with a fresh 15
        // seconds instead of starting a second creation.
        if (pl->state == AMP_PL_STARTING || pl->state == AMP_PL_CONNECTING) {
            p->subst = AMP_WAIT_PHYSICAL_LINK_CREATION;
            AMP_TRACE_EVENT("CID 0x%04x waits for Phys Link creation", p->cid);
            start_timer(p, BTU_TTYPE_AMP_LL, AMP_LL_WAIT_SECS);
            return AMP_SM_OK;
        }
        if (pl->state == AMP_PL_OPERATIONAL) {
            // The association data serves the creation of a link, and this one is up. The pointer
            // is cleared so the buffer is not freed again.
            if (rc->p_assoc) GKI_freebuf(rc->p_assoc);
            rc->p_assoc = NULL;
            return wait_create_from_wait(p, p->i_lc);
        }
        // The link exists but is neither coming up nor usable, for instance disconnecting. The
        // result of the fallback is not passed on: the caller gets AMP_SM_NOT_IN_USE even when
        // BR/EDR worked.
        wait_use_br_edr(p);
        return AMP_SM_NOT_IN_USE;
    }
    pl = amp_allocate_plcb(&amp_cb.lccb[p->i_lc]);
    if (!pl) {
        AMP_TRACE_ERROR("no space for PLCB");
        if (rc->p_assoc) GKI_freebuf(rc->p_assoc);
        rc->p_assoc = NULL;
        // Called with the indices of the link rather than with p, since other channels may be
        // waiting for the same one.
        amp_waiting_use_br_edr(p->i_rh, p->i_rc, p->i_lc);
        return AMP_SM_OK;
    }
    // Substate and timer are set before the creation is started, so a result that comes back
    // during that call already finds the channel waiting for it.
    p->subst = AMP_WAIT_PHYSICAL_LINK_CREATION;
    start_timer(p, BTU_TTYPE_AMP_LL, AMP_LL_WAIT_SECS);
    AMP_TRACE_EVENT("CID 0x%04x pushes Phys Link creation", p->cid);
    amp_pl_sm_create(pl, p->i_rh, rc->id);
    return AMP_SM_OK;
}

// The usual way through: controller info and association are requested, security is checked,
// ask_for_phys_link finds or builds the link, and the create event moves the channel to AMP
// configuration. At most points the way out is BR/EDR, unless the criteria demand AMP or security
// fails.
static UINT16 sm_waiting(amp_llcb* p, UINT8 event, tAMP_LL_EVT_DATA* d) {
    switch (event) {
        case AMP_EVT_UL_SEND_AMP_INFO_ASSOC_REQ:
            // The indices must be stored before the request is prepared, as that call is given
            // only the block. ask_for_phys_link relies on them later.
            p->i_lc = d->i_lc;
            p->i_rh = d->i_rh;
            p->i_rc = d->i_rc;
            amp_rh_prepare_info_or_assoc(p);
            amp_lc_refresh_power_timer(p->i_lc);
            return AMP_SM_OK;
        case AMP_EVT_UL_SECUR_RES:
            if (d->status == 0) return ask_for_phys_link(p);
            // Neither success nor failure yet. The wait restarts with 3 seconds; if no further
            // result comes while the substate is security verification, the timeout reports a
            // security failure.
            if (d->status == 15) {
                AMP_TRACE_EVENT("AMP  CID 0x%04x security verification is delayed", p->cid);
                start_timer(p, BTU_TTYPE_AMP_LL, AMP_LL_SECUR_DELAY_SECS);
                return AMP_SM_OK;
            }
            security_failed(p);
            return AMP_SM_OK;
        case AMP_EVT_UL_CREATE_FROM_WAIT:
            return wait_create_from_wait(p, d->i_lc);
        case AMP_EVT_UL_USE_BR_EDR:
            return wait_use_br_edr(p);
        case AMP_EVT_UL_FROM_WAIT_ON_AMP_MGR_ABSENT:
            // The event settles matters only for a client that insists on AMP. With other criteria
            // it is ignored and the channel goes on waiting.
            if ((p->criteria & AMP_CRITERIA_MASK) == AMP_USE_AMP_ONLY) {
                AMP_TRACE_WARNING(
                    "AMP  CID 0x%04x connection must use AMP signaling. Remote host doesn't have it.",
                    p->cid);
                fail_connect(p, AMP_CONN_FAILED);
                return AMP_SM_OK;
            }
            AMP_TRACE_WARNING(
                "AMP  CID 0x%04x unexpected UL__FROM_WAIT_ON_AMP_MGR_ABSENT for criteria 0x%08x", p->cid,
                p->criteria);
            return AMP_SM_IGNORED_STATE;
        case AMP_EVT_LOG_LINK_TIMEOUT:
            // The substate tells what was being waited for. While the link is being prepared or
            // built, a timeout falls back to BR/EDR, e.g. after 15 seconds without controller
            // info. An unfinished security check must not be bypassed that way, so it fails the
            // channel.
            switch (p->subst) {
                case AMP_WAIT_REMOTE_HOST_PAGING:
                case AMP_WAIT_REMOTE_CONTROLLER_INFO:
                case AMP_WAIT_REMOTE_CONTROLLER_ASSOC:
                case AMP_WAIT_OLD_PHYS_LINK_DISC:
                    AMP_TRACE_WARNING("AMP  Timeout before phys link creation  CID 0x%04x", p->cid);
                    return wait_use_br_edr(p);
                case AMP_WAIT_PHYSICAL_LINK_CREATION:
                    AMP_TRACE_WARNING("AMP  Timeout in Phys link creation  CID 0x%04x", p->cid);
                    return wait_use_br_edr(p);
                case AMP_WAIT_SECURITY_VERIFICATION:
                    security_failed(p);
                    return AMP_SM_OK;
            }
            return AMP_SM_OK;
        case AMP_EVT_PEER_DATA_IND:
            AMP_TRACE_WARNING("AMP - CID: 0x%04x lost data from L2CAP", p->cid);
            if (d->p_buf) GKI_freebuf(d->p_buf);
            return AMP_SM_OK;
        case AMP_EVT_UL_DATA_REQ:
            AMP_TRACE_WARNING("AMP - CID: 0x%04x data from upper layer while waiting for AMP", p->cid);
            return amp_pass_data_to_l2cap(p, d->p_buf);
        // Nothing has been signalled and no logical link exists, so both halves count as done. The
        // release then finds the state still waiting and gives back the reserved CID.
        case AMP_EVT_PEER_DISC_CFM:
        case AMP_EVT_PEER_DISC_IND:
        case AMP_EVT_UL_DISC_REQ:
        case AMP_EVT_UL_DISC_RESP:
        case AMP_EVT_UL_PSM_DEREGISTER:
            return full_disconnect_now(p);
    }
    return AMP_SM_IGNORED_STATE;
}

/* ---- events of a leg left behind by a move, in BR_EDR and LOG_LINK_OPERATIONAL ---- */

static UINT16 leg_event(amp_llcb* p, UINT8 event, tAMP_LL_EVT_DATA* d, const char* timeout_fmt) {
    // Both open states end up here for events they do not handle themselves. Only the wording of
    // the timeout trace differs between them, hence the format argument.
    switch (event) {
        case AMP_EVT_HCI_DISC_LOG_LINK_AFTER_MOVE_STAT:
            // Success only says that the controller has accepted the command, and the completion
            // is still to come. After a failure none will follow, so it is handled as if the link
            // were gone.
            if (d->status == 0) return AMP_SM_OK;
            [[fallthrough]];
        case AMP_EVT_HCI_DISC_LOG_LINK_AFTER_MOVE_COMPL:
            p->logical_link_disced = 1;
            // Must be stopped before the leg is dropped, or its expiry would release the leg a
            // second time.
            btu_stop_timer(&p->release_timer);
            release_leg(p);
            return AMP_SM_OK;
        case AMP_EVT_DISCON_AFTER_RELEASE_TIMEOUT:
            AMP_TRACE_WARNING(timeout_fmt, p->cid);
            // The controller has not answered in time. The leg is given up anyway so that the
            // physical link does not keep counting a channel that has left.
            release_leg(p);
            return AMP_SM_OK;
    }
    return AMP_SM_IGNORED_STATE;
}

/* ---- BR_EDR ---- */

static UINT16 sm_br_edr(amp_llcb* p, UINT8 event, tAMP_LL_EVT_DATA* d) {
    // A channel open on BR/EDR. It has no logical link of its own, so the disconnect cases mark
    // that half as done immediately and wait at most for the signalling.
    switch (event) {
        case AMP_EVT_PEER_CONF_REQ:
            // Kind 2 marks a reconfiguration. State and substate are switched before the event is
            // passed on, because the configuration handler has to find the channel already in its
            // own state.
            p->cfg_kind = 2;
            p->state = AMP_BR_EDR_CONFIG;
            p->subst = AMP_WAIT_CONFIG;
            return amp_sm_br_edr_config(p, event, d);
        case AMP_EVT_UL_CONF_REQ: {
            p->state = AMP_BR_EDR_CONFIG;
            p->subst = AMP_WAIT_CONFIG;
            p->cfg_kind = 2;
            UINT16 r = amp_sm_br_edr_config(p, event, d);
            // A refused local request leaves the channel open as before, so the switch is undone.
            // Otherwise it would sit in configuration with nothing to finish it.
            if (r != AMP_SM_OK) {
                p->state = AMP_BR_EDR;
                p->subst = 0;
            }
            return r;
        }
        case AMP_EVT_PEER_DISC_CFM:
            p->state = AMP_LOG_LINK_DISCONNECTING;
            p->subst = AMP_DISC_L2CAP_CFM;
            return full_disconnect_now(p);
        case AMP_EVT_PEER_DISC_IND:
            p->logical_link_disced = 1;
            p->state = AMP_LOG_LINK_DISCONNECTING;
            // The client has to agree first. Its answer arrives in the disconnecting state under
            // this substate, and the timer steps in if none comes.
            if (p->l2c_awaits_disc_rsp) {
                p->subst = AMP_DISC_WAIT_UL_RSP;
                start_timer(p, BTU_TTYPE_AMP_LL, AMP_LL_DISC_SECS);
                AMP_TRACE_EVENT("AMP  send disconn ind up, wait for response CID: 0x%04x", p->cid);
                // The client is told right below, so the full disconnect must not indicate it
                // again.
                p->disc_ind_owed = 0;
                if (p->p_rcb && p->p_rcb->cb.pAMP_DisconnectInd_Cb)
                    p->p_rcb->cb.pAMP_DisconnectInd_Cb(p->cid, TRUE);
                return AMP_SM_OK;
            }
            p->subst = AMP_DISC_PEER_NO_ACK;
            return full_disconnect_now(p);
        case AMP_EVT_UL_DISC_REQ:
            p->state = AMP_LOG_LINK_DISCONNECTING;
            p->subst = AMP_DISC_LOCAL_REQ;
            p->logical_link_disced = 1;
            start_timer(p, BTU_TTYPE_AMP_LL, AMP_LL_DISC_SECS);
            // The signalling half stays open until the peer answers. If L2CAP refuses the request,
            // the caller sees AMP_SM_REFUSED, but the state is kept and the 11 second timer still
            // ends the channel with a timeout confirm.
            return L2CA_DisconnectReq(p->cid) ? AMP_SM_OK : AMP_SM_REFUSED;
        case AMP_EVT_UL_DISC_RESP:
            p->state = AMP_LOG_LINK_DISCONNECTING;
            p->subst = AMP_DISC_UL_ANSWERED;
            return full_disconnect_now(p);
        // No request goes to L2CAP from here. A peer disconnect event or the timer completes the
        // signalling half.
        case AMP_EVT_UL_PSM_DEREGISTER:
            p->subst = AMP_DISC_LOCAL_REQ;
            p->logical_link_disced = 1;
            p->state = AMP_LOG_LINK_DISCONNECTING;
            start_timer(p, BTU_TTYPE_AMP_LL, AMP_LL_DISC_SECS);
            return AMP_SM_OK;
        case AMP_EVT_PEER_MOVE_REQ:
        case AMP_EVT_UL_MOVE_REQ:
        case AMP_EVT_UL_TRY_TO_MOVE_TO_AMP:
            return amp_sm_move_event(p, event, d);
        case AMP_EVT_PEER_DATA_IND:
            amp_pass_data_to_client(p, d->p_buf);
            return AMP_SM_OK;
        case AMP_EVT_UL_DATA_REQ:
            return amp_pass_data_to_l2cap(p, d->p_buf);
        case AMP_EVT_HCI_LOG_LINK_COMPL:
            // A logical link came up although the channel is on BR/EDR, after its creation was
            // cancelled. It goes into move_ll, not ll, because it belongs to the abandoned leg,
            // and is then taken down.
            if (d->status == 0) {
                p->move_ll.valid = 1;
                p->move_ll.status = 0;
                p->move_ll.handle = d->handle;
                amp_save_bell_handle(p, TRUE);
                AMP_TRACE_WARNING(
                    "AMP - Has to disconnect Log Link log link handle 0x%04x for CID 0x%04x (its creation "
                    "had to be "
                    "cancelled)",
                    d->handle, p->cid);
                // Anything but done means that an answer is still expected, and the release timer
                // limits that to 2 seconds. When it is done at once, the leg can go immediately.
                if (amp_sm_start_log_link_oper(p, AMP_LL_OP_MOVE_DISC) != AMP_LL_DONE) {
                    p->release_timer.param = (uintptr_t)p;
                    btu_start_timer(&p->release_timer, BTU_TTYPE_AMP_LL_RELEASE, AMP_LL_RELEASE_SECS);
                } else {
                    release_leg(p);
                }
                return AMP_SM_OK;
            }
            // No link was created, so there is nothing to take down. The call below has an effect
            // only if the signalling is finished too; an open channel simply carries on.
            p->logical_link_disced = 1;
            btu_stop_timer(&p->release_timer);
            amp_full_disconnect(p);
            return AMP_SM_OK;
        case AMP_EVT_HCI_LOG_LINK_CANCEL_COMPL:
            AMP_TRACE_EVENT("AMP - CID: 0x%04x Logical Link Cancel complete", p->cid);
            return AMP_SM_OK;
    }
    return leg_event(p, event, d, "AMP - Timeout for Disconnect procedure after move CID: 0x%04x)");
}

/* ---- LOG_LINK_OPERATIONAL ---- */

static UINT16 sm_operational(amp_llcb* p, UINT8 event, tAMP_LL_EVT_DATA* d) {
    // A channel open on an AMP. Unlike on BR/EDR, a disconnect here has two real halves, as the
    // logical link must be released by the controller as well.
    switch (event) {
        case AMP_EVT_PEER_CONF_REQ:
        case AMP_EVT_UL_CONF_REQ:
            p->subst = AMP_WAIT_CONFIG;
            p->cfg_kind = 2;
            p->state = AMP_AMP_CONFIG;
            return amp_sm_amp_config(p, event, d);
        case AMP_EVT_PEER_DISC_CFM:
        case AMP_EVT_PEER_DISC_IND:
        case AMP_EVT_UL_DISC_REQ:
        case AMP_EVT_UL_DISC_RESP:
        case AMP_EVT_UL_PSM_DEREGISTER: {
            p->state = AMP_LOG_LINK_DISCONNECTING;
            // Both flags start afresh. leg_event may have set logical_link_disced when an earlier
            // move was cleaned up, and that old value would let the channel be released before its
            // present link is gone.
            p->logical_link_disced = 0;
            p->sign_disc = 0;
            if (event == AMP_EVT_PEER_DISC_CFM) {
                p->sign_disc = 1;
                p->subst = AMP_DISC_L2CAP_CFM;
            } else if (event == AMP_EVT_PEER_DISC_IND) {
                // If L2CAP expects a response, sign_disc stays 0 until the client has answered.
                // Otherwise the peer's request alone completes the signalling.
                if (p->l2c_awaits_disc_rsp) {
                    p->subst = AMP_DISC_WAIT_UL_RSP;
                    p->disc_ind_owed = 0;
                    if (p->p_rcb && p->p_rcb->cb.pAMP_DisconnectInd_Cb)
                        p->p_rcb->cb.pAMP_DisconnectInd_Cb(p->cid, TRUE);
                } else {
                    p->sign_disc = 1;
                    p->subst = AMP_DISC_PEER_NO_ACK;
                }
            } else if (event == AMP_EVT_UL_DISC_REQ) {
                p->subst = AMP_DISC_LOCAL_REQ;
                L2CA_DisconnectReq(p->cid);
            } else if (event == AMP_EVT_UL_DISC_RESP) {
                p->sign_disc = 1;
                p->subst = AMP_DISC_UL_ANSWERED;
            } else {
                p->subst = AMP_DISC_LOCAL_REQ;
            }
            // Only a command really sent to the controller brings a completion later. With any
            // other result none is to be expected, so this half is closed now instead of running
            // into the timeout.
            if (amp_sm_start_log_link_oper(p, AMP_LL_OP_DISC) != AMP_LL_HCI_SENT) p->logical_link_disced = 1;
            // A peer confirm with the link released at once gives 1 and 1, and the channel ends
            // here. A local request with the command sent gives 0 and 0, and up to 11 seconds
            // remain for both answers.
            if (p->sign_disc && p->logical_link_disced)
                amp_full_disconnect(p);
            else
                start_timer(p, BTU_TTYPE_AMP_LL, AMP_LL_DISC_SECS);
            return AMP_SM_OK;
        }
        case AMP_EVT_HCI_DISC_LOG_LINK_COMPL: {
            // A disconnect asked for by this state machine would have left this state, so the link
            // went down on its own. The channel is not dropped; it is asked to move off the AMP.
            UINT8 r = amp_chan_move_req(p->cid);
            if (r == AMP_MOVE_NOT_STARTED)
                AMP_TRACE_WARNING("AMP - amp_chan_move_req(...) fails for CID 0x%04x. The reason: 0x%02x ",
                                  p->cid, d->status);
            else if (d->result == 0xFF) {
                // The flag is set only once the move has started, to remember that the channel
                // should return to the AMP later.
                AMP_TRACE_EVENT("AMP    CID 0x%04x  plans to move back to AMP on controller hint", p->cid);
                p->move_back = 1;
            }
            return AMP_SM_OK;
        }
        case AMP_EVT_HCI_FLOW_SPEC_MODIF_COMPLETE:
            AMP_TRACE_EVENT("AMP - CID: 0x%04x Flow Spec Modify complete, status 0x%02x", p->cid, d->status);
            // The channel is asked to move whatever the status says; the status is only traced.
            amp_chan_move_req(p->cid);
            return AMP_SM_OK;
        case AMP_EVT_PEER_MOVE_REQ:
        case AMP_EVT_UL_MOVE_REQ:
            return amp_sm_move_event(p, event, d);
        case AMP_EVT_PEER_DATA_IND:
            amp_pass_data_to_client(p, d->p_buf);
            return AMP_SM_OK;
        case AMP_EVT_UL_DATA_REQ:
            return amp_pass_data_to_l2cap(p, d->p_buf);
    }
    return leg_event(p, event, d, "AMP - Timeout for Disconnect procedure after move (CID: 0x%04x)");
}

/* ---- LOG_LINK_DISCONNECTING ---- */

static UINT16 sm_disconnecting(amp_llcb* p, UINT8 event, tAMP_LL_EVT_DATA* d) {
    // The substate records how the disconnect began, and so which events still count. Each case
    // closes one half and lets amp_full_disconnect decide whether it was the last.
    switch (event) {
        case AMP_EVT_PEER_DISC_CFM:
            // Only these two substates wait for the peer. In the others the signalling is settled
            // already or hangs on the client, so a confirm changes nothing.
            if (p->subst != AMP_DISC_LOCAL_REQ && p->subst != AMP_DISC_CFG_MISMATCH) return AMP_SM_OK;
            if (p->subst == AMP_DISC_CFG_MISMATCH) {
                // After a configuration mismatch the client did not ask for the disconnect, so no
                // confirm is given.
                p->disc_cfm_owed = 0;
                stop_timer(p);
            }
            p->sign_disc = 1;
            amp_full_disconnect(p);
            return AMP_SM_OK;
        case AMP_EVT_PEER_DISC_IND:
            if (p->subst != AMP_DISC_LOCAL_REQ && p->subst != AMP_DISC_CFG_MISMATCH) return AMP_SM_OK;
            // Both sides disconnected at the same time. The peer's request serves as the answer to
            // the local one, and the client gets its confirm with result 0.
            if (p->subst == AMP_DISC_LOCAL_REQ) {
                p->disc_cfm_owed = 1;
                p->disc_result = 0;
            }
            p->sign_disc = 1;
            amp_full_disconnect(p);
            return AMP_SM_OK;
        case AMP_EVT_UL_DISC_REQ:
            // The client asks for a disconnect instead of answering the peer's. That is taken as
            // its answer, and it gets a confirm as well.
            if (p->subst == AMP_DISC_WAIT_UL_RSP) {
                p->disc_cfm_owed = 1;
                p->disc_result = 0;
                p->sign_disc = 1;
                // Also sends the response L2CAP is waiting for, if that flag is set.
                amp_full_disconnect(p);
            } else if (p->subst == AMP_DISC_PEER_NO_ACK) {
                // The signalling is finished here and only the logical link is outstanding, so the
                // confirm is noted and delivered when that half completes.
                p->disc_cfm_owed = 1;
                p->disc_result = 0;
            } else if (p->subst == AMP_DISC_CFG_MISMATCH) {
                // From now on the client has a request of its own, so a timeout or a crossing
                // disconnect will be confirmed to it.
                p->subst = AMP_DISC_LOCAL_REQ;
            }
            return AMP_SM_OK;
        case AMP_EVT_UL_PSM_DEREGISTER:
            return AMP_SM_OK;
        case AMP_EVT_UL_DISC_RESP:
            // An answer counts only while one is awaited; a late or repeated one is accepted
            // without effect.
            if (p->subst == AMP_DISC_WAIT_UL_RSP) {
                p->sign_disc = 1;
                amp_full_disconnect(p);
            }
            return AMP_SM_OK;
        case AMP_EVT_HCI_LOG_LINK_COMPL:
            stop_timer(p);
            // The link was still being created when the disconnect began. If that failed, there is
            // nothing to take down and this half is done.
            if (d->status != 0) {
                p->logical_link_disced = 1;
                amp_full_disconnect(p);
                return AMP_SM_OK;
            }
            // The handle has to be stored before the disconnect is started, since that call is
            // given only the block. This is the channel's own link, hence ll, where the BR/EDR
            // state uses move_ll.
            p->ll.valid = 1;
            p->ll.status = 0;
            p->ll.handle = d->handle;
            amp_save_bell_handle(p, FALSE);
            if (amp_sm_start_log_link_oper(p, AMP_LL_OP_DISC) == AMP_LL_DONE) {
                p->logical_link_disced = 1;
                amp_full_disconnect(p);
            } else {
                // A different timer type from the other disconnects, but amp_ll_timeout turns it
                // into the same LOG_LINK_TIMEOUT event.
                start_timer(p, BTU_TTYPE_AMP_LL_MOVE, AMP_LL_DISC_SECS);
            }
            return AMP_SM_OK;
        case AMP_EVT_HCI_DISC_LOG_LINK_STAT:
        case AMP_EVT_HCI_FLOW_SPEC_MODIF_STAT:
            // A good command status only announces the completion. A bad one means there will be
            // none, so it closes this half itself. Link disconnect and flow spec modify are
            // treated alike.
            if (d->status == 0) return AMP_SM_OK;
            [[fallthrough]];
        case AMP_EVT_HCI_DISC_LOG_LINK_COMPL:
        case AMP_EVT_HCI_FLOW_SPEC_MODIF_COMPLETE:
            p->logical_link_disced = 1;
            amp_full_disconnect(p);
            return AMP_SM_OK;
        case AMP_EVT_HCI_LOG_LINK_CANCEL_COMPL:
            AMP_TRACE_EVENT("AMP - CID: 0x%04x Logical Link Cancel complete", p->cid);
            return AMP_SM_OK;
        case AMP_EVT_PEER_DATA_IND:
            AMP_TRACE_WARNING("AMP - CID: 0x%04x lost data from L2CAP", p->cid);
            // Data that arrives late is still delivered; the client may get packets until the
            // channel is released.
            amp_pass_data_to_client(p, d->p_buf);
            return AMP_SM_OK;
        case AMP_EVT_UL_DATA_REQ:
            AMP_TRACE_WARNING("AMP - CID: 0x%04x data from upper layer while disconnecting", p->cid);
            return amp_pass_data_to_l2cap(p, d->p_buf);
        case AMP_EVT_LOG_LINK_TIMEOUT:
            AMP_TRACE_WARNING("AMP - CID: 0x%04x  LOG LINK DISCONNECT timeout", p->cid);
            // Whatever is still outstanding is no longer waited for, so this call always gets
            // through the gate and the channel cannot stay here for good.
            p->logical_link_disced = 1;
            p->sign_disc = 1;
            // Who is told depends on who was waiting: a local request is confirmed with a timeout,
            // and where the client never answered, L2CAP is still given its response.
            if (p->subst == AMP_DISC_LOCAL_REQ) {
                p->disc_cfm_owed = 1;
                p->disc_result = L2CAP_CONN_TIMEOUT;
            } else if (p->subst == AMP_DISC_WAIT_UL_RSP) {
                p->l2c_awaits_disc_rsp = 1;
            }
            amp_full_disconnect(p);
            return AMP_SM_OK;
    }
    return AMP_SM_IGNORED_STATE;
}

/* ---- dispatcher ---- */

UINT16 amp_ll_sm_exec(amp_llcb* p, UINT8 event, tAMP_LL_EVT_DATA* d) {
    // All events enter here, from the peer, the client, the controller and the timers. The handler
    // for the current state does the work and may release the block before it returns, so the
    // caller should not rely on p afterwards.
    if (!p) return AMP_SM_BAD_ARG;
    tAMP_LL_EVT_DATA empty;
    // Lets the handlers read d without a check. An event sent without data looks like status 0
    // with no buffer.
    if (!d) {
        memset(&empty, 0, sizeof empty);
        d = &empty;
    }
    // Goes ahead of the in_use check, since this is the event that puts a block into use.
    if (event == AMP_EVT_UL_INIT_LL_ENTRY) return sm_none(p, event, d);
    if (!p->in_use) {
        AMP_TRACE_WARNING("AMP - CID: 0x%04x  is NOT IN USE and rcv evt: 0x%04x.", p->cid, event);
        // Data events bring a buffer that no handler will see, so it is freed here.
        if (event == AMP_EVT_PEER_DATA_IND && d->p_buf) GKI_freebuf(d->p_buf);
        if (event == AMP_EVT_UL_DATA_REQ && d->p_buf) GKI_freebuf(d->p_buf);
        return AMP_SM_NOT_IN_USE;
    }
    if (p->state >= AMP_LL_NUM_STATES) return AMP_SM_UNKNOWN_STATE;
    // Saved for the traces after the handler, which may have released the block and set p->cid to
    // 0.
    UINT16 cid = p->cid;
    AMP_TRACE_DEBUG("AMP - CID: 0x%04x  st: %s  subst: %d  evt:%s(%d)", cid, amp_ll_state_name(p->state),
                    p->subst, amp_ll_evt_name(event), event);
    UINT16 r;
    switch (p->state) {
        case AMP_LLCB_NONE:
            r = sm_none(p, event, d);
            break;
        case AMP_LOG_LINK_WAITING:
            r = sm_waiting(p, event, d);
            break;
        case AMP_AMP_CONFIG:
            r = amp_sm_amp_config(p, event, d);
            break;
        case AMP_LOG_LINK_OPERATIONAL:
            r = sm_operational(p, event, d);
            break;
        case AMP_LOG_LINK_DISCONNECTING:
            r = sm_disconnecting(p, event, d);
            break;
        case AMP_BR_EDR:
            r = sm_br_edr(p, event, d);
            break;
        case AMP_BR_EDR_CONFIG:
            r = amp_sm_br_edr_config(p, event, d);
            break;
        default:
            // The range check above leaves only the moving state for this branch. A state added
            // later would land here too unless it gets a case of its own.
            r = amp_sm_moving(p, event, d);
            break;
    }
    // Only with this result does the dispatcher free a data buffer. A handler returning anything
    // else must have passed it on or freed it, or the buffer would leak or be freed twice.
    if (r == AMP_SM_IGNORED_STATE) {
        AMP_TRACE_DEBUG("AMP - CID: 0x%04x  this evt is ignored in this state", cid);
        /* a buffer nobody took is not lost silently */
        if ((event == AMP_EVT_PEER_DATA_IND || event == AMP_EVT_UL_DATA_REQ) && d->p_buf)
            GKI_freebuf(d->p_buf);
    } else if (r == AMP_SM_IGNORED_SUBST) {
        AMP_TRACE_DEBUG("AMP - CID: 0x%04x  this evt is ignored in this substate", cid);
    }
    return r;
}

/* Channel timers: 94 and 95 on the channel timer, 96 on the release timer. */
void amp_ll_timeout(tGKI_TIMER_LIST_ENTRY* p_tle) {
    // The parameter is checked against the block array before use, so an entry that does not point
    // into it is ignored.
    amp_llcb* p = (amp_llcb*)p_tle->param;
    if (!p || p < amp_cb.llcb || p >= amp_cb.llcb + AMP_MAX_LLCB) return;
    // The release timer concerns the abandoned leg only. Every other type becomes the general
    // timeout, whose meaning depends on the state and substate at that moment.
    if (p_tle->event == BTU_TTYPE_AMP_LL_RELEASE)
        amp_ll_sm_exec(p, AMP_EVT_DISCON_AFTER_RELEASE_TIMEOUT, NULL);
    else
        amp_ll_sm_exec(p, AMP_EVT_LOG_LINK_TIMEOUT, NULL);
}
