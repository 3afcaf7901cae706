/* L2CAP's control block and records: initialisation, allocation and release, channel
 * lists, finders, signalling identifiers, the builders of every signalling packet and
 * the processing of configuration options on both sides. */
#include <string.h>

#include "btm_upper.h"
#include "l2c_amp_if.h"
#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "hcimsgs.h"
#include "l2c_int.h"

// Shared state of the whole L2CAP layer: the pools of links, channels and registrations live
// inside it, so pointers to records stay valid in memory but a record can be reused once its
// in_use is cleared.
l2c_cb l2cb;

static const BD_ADDR l2c_bd_any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Has to run before any other function here, because it wipes the control block and then builds
// the free list from which channels are taken. Running it again would drop every link, channel and
// registration without releasing the buffers they hold.
void l2c_init(void) {
    memset(&l2cb, 0, sizeof l2cb);
    btu_route_timer_types(BTU_TTYPE_L2CAP_LINK, BTU_TTYPE_L2CAP_HOLD, FALSE, l2c_process_timeout);
    btu_route_timer_types(BTU_TTYPE_L2CAP_FCR_ACK, BTU_TTYPE_L2CAP_INFO, FALSE, l2c_process_timeout);
    btu_route_timer_types(BTU_TTYPE_L2CAP_CHNL, BTU_TTYPE_L2CAP_CHNL, TRUE, l2c_process_timeout);
    btu_route_timer_types(BTU_TTYPE_L2CAP_FCR_ACK, BTU_TTYPE_L2CAP_FCR_ACK, TRUE, l2c_process_timeout);
    static const tBTU_L2C_HANDLERS l2c_hci_handlers = {BTU_L2C_HANDLERS(BTU_HANDLER_ENTRY)};
    btu_register_l2c_handlers(&l2c_hci_handlers);
    static const tBTM_L2C_HANDLERS l2c_btm_handlers = {BTM_L2C_HANDLERS(BTM_UP_ENTRY)};
    btm_register_l2c_handlers(&l2c_btm_handlers);
    l2c_register_amp_handlers(NULL);  // amp_init, which follows, registers the AMP manager's
    l2cb.dyn_psm = 0x0FFF;
    l2cb.p_free_ccb_first = &l2cb.ccb_pool[0];
    // Threads all channel records into one free list in pool order. Each local CID is the base CID
    // plus the record's index, a relation that l2cu_find_ccb_by_cid relies on.
    for (int i = 0; i < MAX_L2CAP_CHANNELS; i++) {
        l2c_ccb* p = &l2cb.ccb_pool[i];
        p->local_cid = (UINT16)(L2CAP_BASE_APPL_CID + i);
        p->p_next_ccb = i + 1 < MAX_L2CAP_CHANNELS ? &l2cb.ccb_pool[i + 1] : NULL;
        // The memset left the ticks at zero, so the idle marker has to be written explicitly into
        // every timer entry, here and in the allocators.
        p->timer_entry.ticks = GKI_TIMER_IDLE_TICKS;
    }
    l2cb.p_free_ccb_last = &l2cb.ccb_pool[MAX_L2CAP_CHANNELS - 1];
    l2cb.desire_role = 1;
    l2cb.l2cap_trace_level = 2;
    l2cb.non_flushable_pbf = (L2CAP_PKT_START << L2CAP_PKT_TYPE_SHIFT);
    l2cb.idle_timeout = L2CAP_LINK_INACTIVITY_TOUT;
    GKI_init_q(&l2cb.rcv_hold_q);
    l2cb.rcv_hold_tle.ticks = GKI_TIMER_IDLE_TICKS;
}

// Passing 0xFF changes nothing and just reads the current level; any other value is stored
// unchecked and returned.
UINT8 L2CA_SetTraceLevel(UINT8 level) {
    if (level != 0xFF) l2cb.l2cap_trace_level = level;
    return l2cb.l2cap_trace_level;
}

/* ---- links ---- */

l2c_lcb* l2cu_allocate_lcb(const BD_ADDR p_bd_addr, BOOLEAN is_bonding) {
    // Takes the first unused record in pool order and returns NULL when all are in use. There is
    // no check for an existing link to the same address, so a caller that wants only one per peer
    // has to look it up first.
    for (int i = 0; i < MAX_L2CAP_LINKS; i++) {
        l2c_lcb* p = &l2cb.lcb_pool[i];
        if (p->in_use) continue;
        memset(p, 0, sizeof *p);
        memcpy(p->remote_bd_addr, p_bd_addr, BD_ADDR_LEN);
        p->in_use = TRUE;
        p->link_state = LINK_IDLE;
        // 0xFFFF marks a link that has no connection handle yet.
        p->handle = 0xFFFF;
        // The highest possible value, so that the first usable flush time-out from a channel is
        // lower and replaces it in l2cu_process_our_cfg_req.
        p->link_flush_tout = 0xFFFF;
        p->timer_entry.param = (uintptr_t)p;
        p->timer_entry.ticks = GKI_TIMER_IDLE_TICKS;
        p->info_timer_entry.param = (uintptr_t)p;
        p->info_timer_entry.ticks = GKI_TIMER_IDLE_TICKS;
        p->idle_timeout = l2cb.idle_timeout;
        // l2cu_next_id increments before it returns, so the first identifier sent on a new link is
        // 2.
        p->id = 1;
        p->is_bonding = is_bonding;
        GKI_init_q(&p->link_xmit_data_q);
        // The count is raised before the adjustment call, so that call already sees the new link;
        // l2cu_release_lcb keeps the same order when it lowers the count.
        l2cb.num_links_active++;
        l2c_link_adjust_allocation();
        return p;
    }
    return NULL;
}

// Does nothing when there is no link to the address.
void l2cu_update_lcb_4_bonding(const BD_ADDR p_bd_addr, BOOLEAN is_bonding) {
    l2c_lcb* p = l2cu_find_lcb_by_bd_addr(p_bd_addr);
    if (p) p->is_bonding = is_bonding;
}

// Tears down everything that hangs on the link: timers, a partly received packet, SCO links, AMP
// logical links, fixed and dynamic channels, and queued data. Clients are called back on the way,
// so the record must already look unused to them.
void l2cu_release_lcb(l2c_lcb* p_lcb) {
    // Cleared first: the finders then skip this link, and l2cu_release_ccb, called below for each
    // channel, does not start its handling for a link that has lost its last channel.
    p_lcb->in_use = FALSE;
    p_lcb->is_bonding = FALSE;
    btu_stop_timer(&p_lcb->timer_entry);
    btu_stop_timer(&p_lcb->info_timer_entry);
    if (p_lcb->p_hcit_rcv_acl) {
        GKI_freebuf(p_lcb->p_hcit_rcv_acl);
        p_lcb->p_hcit_rcv_acl = NULL;
    }
    if (l2cb.p_cur_hcit_lcb == p_lcb) l2cb.p_cur_hcit_lcb = NULL;
    btm_remove_sco_links(p_lcb->remote_bd_addr);
    while (p_lcb->p_first_llcb) {
        // Each logical link is unlinked before it is released, so the loop never follows a pointer
        // in a released record.
        l2c_amp_llcb* p = p_lcb->p_first_llcb;
        p_lcb->p_first_llcb = p->p_next;
        l2c_amp_release_llcb(p);
    }
    for (int i = 0; i < L2CAP_NUM_FIXED_CHNLS; i++) {
        if (!p_lcb->p_fixed_ccbs[i]) continue;
        l2c_ccb* f = p_lcb->p_fixed_ccbs[i];
        // The slot is emptied before the callback, so a client that looks at the link from inside
        // it no longer finds the channel. The record itself goes back to the pool only afterwards.
        p_lcb->p_fixed_ccbs[i] = NULL;
        if (l2cb.fixed_reg[i].pL2CA_FixedConn_Cb)
            l2cb.fixed_reg[i].pL2CA_FixedConn_Cb(p_lcb->remote_bd_addr, FALSE, 0);
        l2cu_release_ccb(f);
    }
    while (p_lcb->ccb_queue.p_first_ccb) l2cu_release_ccb(p_lcb->ccb_queue.p_first_ccb);
    // BTM is told of the removal only if the link had got as far as being connected; a link
    // dropped while still being set up is not reported.
    if (p_lcb->link_state == LINK_CONNECTED || p_lcb->link_state == LINK_DISCONNECTING)
        btm_acl_removed(p_lcb->remote_bd_addr);
    void* b;
    while ((b = GKI_dequeue(&p_lcb->link_xmit_data_q)) != NULL) GKI_freebuf(b);
    if (l2cb.num_links_active) l2cb.num_links_active--;
    l2c_link_adjust_allocation();
    if (p_lcb->p_echo_rsp_cb) {
        tL2CA_ECHO_RSP_CB* cb = p_lcb->p_echo_rsp_cb;
        // The pointer is cleared before the call so the result is delivered once. The callback
        // comes last, when the link's resources have been given back and the counts are right.
        p_lcb->p_echo_rsp_cb = NULL;
        cb(L2CAP_PING_RESULT_NO_LINK);
    }
}

l2c_lcb* l2cu_find_lcb_by_bd_addr(const BD_ADDR p_bd_addr) {
    for (int i = 0; i < MAX_L2CAP_LINKS; i++)
        if (l2cb.lcb_pool[i].in_use && !memcmp(l2cb.lcb_pool[i].remote_bd_addr, p_bd_addr, BD_ADDR_LEN))
            return &l2cb.lcb_pool[i];
    return NULL;
}

// A link without a handle yet holds 0xFFFF, so searching for that value would return such a link.
// Pass only handles of real connections.
l2c_lcb* l2cu_find_lcb_by_handle(UINT16 handle) {
    for (int i = 0; i < MAX_L2CAP_LINKS; i++)
        if (l2cb.lcb_pool[i].in_use && l2cb.lcb_pool[i].handle == handle) return &l2cb.lcb_pool[i];
    return NULL;
}

// When several links share the state, the one lowest in the pool is returned.
l2c_lcb* l2cu_find_lcb_by_state(UINT8 state) {
    for (int i = 0; i < MAX_L2CAP_LINKS; i++)
        if (l2cb.lcb_pool[i].in_use && l2cb.lcb_pool[i].link_state == state) return &l2cb.lcb_pool[i];
    return NULL;
}

// The answer is the same for every link: the role preference held in the control block, not the
// role a link has at present.
UINT8 l2cu_get_conn_role(l2c_lcb*) {
    return l2cb.desire_role;
}

// Tells whether some link is going away or about to. That holds if it has no dynamic channel, if
// it is already disconnecting, or if its one remaining channel is only waiting for a disconnect
// response.
BOOLEAN l2cu_lcb_disconnecting(void) {
    for (int i = 0; i < MAX_L2CAP_LINKS; i++) {
        l2c_lcb* p = &l2cb.lcb_pool[i];
        if (!p->in_use) continue;
        l2c_ccb* c = p->ccb_queue.p_first_ccb;
        if (!c || p->link_state == LINK_DISCONNECTING) return TRUE;
        // First and last being the same record means the list holds exactly one channel.
        if (c == p->ccb_queue.p_last_ccb &&
            (c->chnl_state == CST_W4_L2CAP_DISCONNECT_RSP || c->chnl_state == CST_W4_L2CA_DISCONNECT_RSP))
            return TRUE;
    }
    return FALSE;
}

/* ---- channels ---- */

l2c_ccb* l2cu_allocate_ccb(l2c_lcb* p_lcb, UINT16 cid) {
    // With cid 0 the head of the free list is taken; with another cid exactly that record is
    // wanted, and NULL results if it is not free. A NULL p_lcb gives a channel that is on no
    // link's list, which is how fixed channels are made.
    if (!l2cb.p_free_ccb_first) return NULL;
    l2c_ccb* p;
    if (cid == 0) {
        p = l2cb.p_free_ccb_first;
        l2cb.p_free_ccb_first = p->p_next_ccb;
    } else {
        // A CID below the base wraps to a large index: 0x0003 - 0x0040 gives 0xFFC3, which fails
        // the range test. The wanted record is then NULL, the walk runs to the end of the list,
        // and the error path is taken.
        UINT16 i = (UINT16)(cid - L2CAP_BASE_APPL_CID);
        l2c_ccb* want = i < MAX_L2CAP_CHANNELS ? &l2cb.ccb_pool[i] : NULL;
        // The list is singly linked, so the predecessor has to be remembered for unlinking from
        // the middle or the tail.
        l2c_ccb* prev = NULL;
        for (p = l2cb.p_free_ccb_first; p && p != want; p = p->p_next_ccb) prev = p;
        if (!p) {
            L2CAP_TRACE_ERROR("l2cu_allocate_ccb: could not find CCB for CID 0x%04x in the free list", cid);
            return NULL;
        }
        if (prev)
            prev->p_next_ccb = p->p_next_ccb;
        else
            l2cb.p_free_ccb_first = p->p_next_ccb;
        if (p == l2cb.p_free_ccb_last) l2cb.p_free_ccb_last = prev;
    }
    // Taking the head of a one-entry list leaves the tail pointing at a record now in use.
    // l2cu_release_ccb decides by the tail whether the list is empty, so both ends must become
    // NULL together.
    if (!l2cb.p_free_ccb_first) l2cb.p_free_ccb_last = NULL;
    // Saved before the memset, which would wipe it, and restored further down only for a caller
    // that asked for a specific CID.
    UINT8 keep_cfg = p->config_done;
    UINT16 idx = (UINT16)(p - l2cb.ccb_pool);
    memset(p, 0, sizeof *p);
    p->in_use = TRUE;
    // Computed again from the pool index, because a record last used for a fixed channel still
    // carried the fixed CID.
    p->local_cid = (UINT16)(L2CAP_BASE_APPL_CID + idx);
    p->ccb_priority = L2CAP_CHNL_PRIORITY_LOW;
    p->p_lcb = p_lcb;
    p->our_cfg.mtu = p->peer_cfg.mtu = L2CAP_DEFAULT_MTU;
    p->our_cfg.flush_to = p->peer_cfg.flush_to = L2CAP_DEFAULT_FLUSH_TO;
    // Service type 1 is best effort, and all ones in latency and delay variation means no
    // particular demand, so an unconfigured channel asks for nothing special.
    p->our_cfg.qos.service_type = p->peer_cfg.qos.service_type = 1;
    p->our_cfg.qos.latency = p->peer_cfg.qos.latency = 0xFFFFFFFF;
    p->our_cfg.qos.delay_variation = p->peer_cfg.qos.delay_variation = 0xFFFFFFFF;
    p->max_rx_sdu = L2CAP_MTU_SIZE;
    p->ertm_info.preferred_mode = L2CAP_FCR_BASIC_MODE;
    p->ertm_info.allowed_modes = L2CAP_FCR_CHAN_OPT_BASIC;
    p->ertm_info.user_rx_pool_id = p->ertm_info.user_tx_pool_id = L2CAP_DEFAULT_POOL_ID;
    p->ertm_info.fcr_rx_pool_id = p->ertm_info.fcr_tx_pool_id = L2CAP_DEFAULT_POOL_ID;
    // The count of tries, the pool IDs and basic mode are only starting values, and apply until a
    // client or the configuration exchange replaces them.
    p->fcr_cfg_tries = 2;
    p->fcrb.ack_timer.param = (uintptr_t)p;
    p->fcrb.ack_timer.ticks = GKI_TIMER_IDLE_TICKS;
    p->fcrb.mon_retrans_timer.param = (uintptr_t)p;
    p->fcrb.mon_retrans_timer.ticks = GKI_TIMER_IDLE_TICKS;
    p->timer_entry.param = (uintptr_t)p;
    p->timer_entry.ticks = GKI_TIMER_IDLE_TICKS;
    p->tx_mps = (UINT16)(GKI_get_pool_bufsize(L2CAP_DEFAULT_POOL_ID) - 32);
    GKI_init_q(&p->xmit_hold_q);
    GKI_init_q(&p->fcrb.retrans_q);
    GKI_init_q(&p->fcrb.waiting_for_ack_q);
    GKI_init_q(&p->fcrb.srej_rcv_hold_q);
    p->buff_quota = 2;
    if (cid != 0) {
        p->config_done = keep_cfg;
        L2CAP_TRACE_DEBUG("l2cu_allocate_ccb: cid 0x%04x config_done:0x%x", cid, keep_cfg);
    }
    p->tx_data_rate = p->rx_data_rate = 1;
    p->chnl_state = CST_CLOSED;
    // The record must already have in_use, p_lcb and its priority set here, since l2cu_enqueue_ccb
    // picks the list and the round-robin entry from them.
    if (p_lcb) l2cu_enqueue_ccb(p);
    l2c_link_adjust_chnl_allocation();
    return p;
}

// Frees what the channel holds, takes it off its list and puts it back in the pool. The link
// pointer is read at the start because the record's own copy is cleared before the last use.
void l2cu_release_ccb(l2c_ccb* p_ccb) {
    // A second release of the same record would put it on the free list twice, so a record not in
    // use is ignored.
    if (!p_ccb->in_use) return;
    l2c_lcb* p_lcb = p_ccb->p_lcb;
    l2c_rcb* p_rcb = p_ccb->p_rcb;
    // The two PSM values differ when a client is registered under a number other than the one sent
    // to the peer; the security entry made for that number is then cleared.
    if (p_rcb && p_rcb->psm != p_rcb->real_psm) btm_sec_clr_service_by_psm(p_rcb->psm);
    btu_stop_timer(&p_ccb->timer_entry);
    void* b;
    while ((b = GKI_dequeue(&p_ccb->xmit_hold_q)) != NULL) GKI_freebuf(b);
    l2c_fcr_cleanup(p_ccb);
    // Fixed channels carry a CID below the dynamic base and were never put on a list, so they skip
    // this. Dequeuing has to come before in_use is cleared and before p_next_ccb is reused for the
    // free list, because l2cu_dequeue_ccb needs both.
    if (p_lcb && p_ccb->local_cid >= L2CAP_BASE_APPL_CID) {
        l2cu_dequeue_ccb(p_ccb);
        p_ccb->p_lcb = NULL;
    }
    // The link must not keep a pointer to a record that may soon belong to another channel.
    if (p_lcb && p_lcb->p_pending_ccb == p_ccb) p_lcb->p_pending_ccb = NULL;
    p_ccb->p_next_ccb = NULL;
    // Released records join at the tail while new channels are taken from the head, so a CID just
    // closed is reused as late as possible.
    if (l2cb.p_free_ccb_last)
        l2cb.p_free_ccb_last->p_next_ccb = p_ccb;
    else
        l2cb.p_free_ccb_first = p_ccb;
    l2cb.p_free_ccb_last = p_ccb;
    p_ccb->in_use = FALSE;
    p_ccb->chnl_state = CST_CLOSED;
    // Only a live link needs follow-up: the remaining channels have their allocation adjusted, or,
    // if neither a dynamic channel nor a logical link is left, the link is handled as having none.
    // Releasing a fixed channel comes through here too.
    if (p_lcb && p_lcb->in_use && p_lcb->link_state == LINK_CONNECTED) {
        if (p_lcb->ccb_queue.p_first_ccb || p_lcb->p_first_llcb)
            l2c_link_adjust_chnl_allocation();
        else
            l2cu_no_dynamic_ccbs(p_lcb);
    }
}

// Gives the link a channel record for a fixed CID. It returns FALSE for a CID outside the
// supported range or when no record is free, and TRUE without touching anything if the channel is
// already there.
BOOLEAN l2cu_initialize_fixed_ccb(l2c_lcb* p_lcb, UINT16 fixed_cid, const l2c_fcr_opts* p_fcr) {
    int i = fixed_cid - L2CAP_FIRST_FIXED_CHNL;
    if (i < 0 || i >= L2CAP_NUM_FIXED_CHNLS) return FALSE;
    if (p_lcb->p_fixed_ccbs[i]) return TRUE;
    /* the last free record: dynamic channels keep the low CIDs in the order they open */
    l2c_ccb* last = l2cb.p_free_ccb_first;
    while (last && last->p_next_ccb) last = last->p_next_ccb;
    l2c_ccb* p =
        last ? l2cu_allocate_ccb(NULL, (UINT16)(L2CAP_BASE_APPL_CID + (last - l2cb.ccb_pool))) : NULL;
    if (!p) return FALSE;
    // The link's own timer is stopped only when a new fixed channel is really attached; the early
    // returns above leave it running.
    btu_stop_timer(&p_lcb->timer_entry);
    // Replaces the dynamic CID given by the allocator. This CID below the base is also what tells
    // l2cu_release_ccb that the channel is on no list.
    p->local_cid = p->remote_cid = fixed_cid;
    p->p_lcb = p_lcb;
    p->our_cfg.fcr = p->peer_cfg.fcr = *p_fcr;
    p->ertm_info.fcr_rx_pool_id = p->ertm_info.fcr_tx_pool_id = L2CAP_DEFAULT_POOL_ID;
    p->ertm_info.user_rx_pool_id = p->ertm_info.user_tx_pool_id = L2CAP_DEFAULT_POOL_ID;
    // A third of the transmit window: a window of 10 gives 3.
    p->fcrb.max_held_acks = (UINT8)(p_fcr->tx_win_sz / 3);
    // On a link still being set up the channel stays closed; l2cu_process_fixed_chnl_resp can open
    // it once the peer's channel mask is known.
    if (p_lcb->link_state == LINK_CONNECTED) p->chnl_state = CST_OPEN;
    p->fixed_chnl_idle_tout = l2cb.fixed_reg[i].default_idle_tout;
    p_lcb->p_fixed_ccbs[i] = p;
    return TRUE;
}

// The CID gives the pool index directly, so nothing is searched. Passing NULL for the link skips
// the ownership check; otherwise a channel of another link is refused, which stops one peer from
// addressing another's channel.
l2c_ccb* l2cu_find_ccb_by_cid(l2c_lcb* p_lcb, UINT16 local_cid) {
    if (local_cid < L2CAP_BASE_APPL_CID || local_cid >= L2CAP_BASE_APPL_CID + MAX_L2CAP_CHANNELS) return NULL;
    l2c_ccb* p = &l2cb.ccb_pool[local_cid - L2CAP_BASE_APPL_CID];
    if (!p->in_use) return NULL;
    if (p_lcb && p->p_lcb != p_lcb) return NULL;
    return p;
}

// Remote CIDs are chosen by the peer and are unique only within one link, so p_lcb is required.
// The link's own list is searched first, then the list of each of its AMP logical links.
l2c_ccb* l2cu_find_ccb_by_remote_cid(l2c_lcb* p_lcb, UINT16 remote_cid) {
    for (l2c_ccb* p = p_lcb->ccb_queue.p_first_ccb; p; p = p->p_next_ccb)
        if (p->in_use && p->remote_cid == remote_cid) return p;
    for (l2c_amp_llcb* l = p_lcb->p_first_llcb; l; l = l->p_next)
        for (l2c_ccb* p = l->ccb_queue.p_first_ccb; p; p = p->p_next_ccb)
            if (p->in_use && p->remote_cid == remote_cid) return p;
    return NULL;
}

/* ---- registrations ---- */

l2c_rcb* l2cu_allocate_rcb(UINT16 psm) {
    // Does not look for an existing registration of the same PSM. With duplicates,
    // l2cu_find_rcb_by_psm would always return the one lowest in the pool.
    for (int i = 0; i < MAX_L2CAP_CLIENTS; i++) {
        l2c_rcb* p = &l2cb.rcb_pool[i];
        if (p->in_use) continue;
        memset(p, 0, sizeof *p);
        p->in_use = TRUE;
        p->psm = psm;
        return p;
    }
    return NULL;
}

void l2cu_release_rcb(l2c_rcb* p_rcb) {
    p_rcb->in_use = FALSE;
    p_rcb->psm = 0;
}

l2c_rcb* l2cu_find_rcb_by_psm(UINT16 psm) {
    for (int i = 0; i < MAX_L2CAP_CLIENTS; i++)
        if (l2cb.rcb_pool[i].in_use && l2cb.rcb_pool[i].psm == psm) return &l2cb.rcb_pool[i];
    return NULL;
}

/* ---- channel lists, ordered by priority ---- */

static l2c_ccb_q* ccb_list_of(l2c_ccb* p) {
    // A channel carried by a logical link is listed there, and not in the physical link's list,
    // even though p_lcb is set as well. NULL means that it belongs to neither.
    if (p->p_llcb) return &p->p_llcb->ccb_queue;
    return p->p_lcb ? &p->p_lcb->ccb_queue : NULL;
}

// Inserts the channel by priority, lower numbers first, and behind those of equal priority.
// Round-robin bookkeeping is kept only for channels listed on the physical link.
void l2cu_enqueue_ccb(l2c_ccb* p_ccb) {
    l2c_ccb_q* q = p_ccb->in_use ? ccb_list_of(p_ccb) : NULL;
    if (!q) {
        L2CAP_TRACE_ERROR("l2cu_enqueue_ccb  CID: 0x%04x ERROR in_use: %u  p_lcb: 0x%08x  p_llcb: 0x%08x",
                          p_ccb->local_cid, p_ccb->in_use, (UINT32)(uintptr_t)p_ccb->p_lcb,
                          (UINT32)(uintptr_t)p_ccb->p_llcb);
        return;
    }
    if (!p_ccb->p_llcb && p_ccb->p_lcb) {
        l2c_rr_serv* rr = &p_ccb->p_lcb->rr_serv[p_ccb->ccb_priority];
        // The first channel of a priority starts its round-robin group and sets the quota:
        // priority 0 gets 15, priority 1 gets 10 and priority 2 gets 5.
        if (rr->num_ccb == 0) {
            rr->p_serve_ccb = rr->p_first_ccb = p_ccb;
            rr->quota = (UINT8)(15 - 5 * p_ccb->ccb_priority);
        }
        rr->num_ccb++;
    }
    // Stops at the first channel with a larger number. With priorities 0, 1, 1, 2 in the list, a
    // new channel of priority 1 goes in front of the 2; if nothing is larger, it goes to the tail.
    l2c_ccb* at = q->p_first_ccb;
    while (at && at->ccb_priority <= p_ccb->ccb_priority) at = at->p_next_ccb;
    if (!at) {
        p_ccb->p_prev_ccb = q->p_last_ccb;
        p_ccb->p_next_ccb = NULL;
        if (q->p_last_ccb)
            q->p_last_ccb->p_next_ccb = p_ccb;
        else
            q->p_first_ccb = p_ccb;
        q->p_last_ccb = p_ccb;
    } else {
        p_ccb->p_next_ccb = at;
        p_ccb->p_prev_ccb = at->p_prev_ccb;
        if (at->p_prev_ccb)
            at->p_prev_ccb->p_next_ccb = p_ccb;
        else
            q->p_first_ccb = p_ccb;
        at->p_prev_ccb = p_ccb;
    }
    /* the round robin's first channel of a priority is the first in list order */
    if (!p_ccb->p_llcb && p_ccb->p_lcb) {
        l2c_rr_serv* rr = &p_ccb->p_lcb->rr_serv[p_ccb->ccb_priority];
        if (!p_ccb->p_prev_ccb || p_ccb->p_prev_ccb->ccb_priority != p_ccb->ccb_priority)
            rr->p_first_ccb = p_ccb;
    }
}

// Takes the channel off its list and out of its round-robin group. It must be called while in_use,
// p_lcb, p_llcb and ccb_priority still have the values used at insertion, since they select the
// list and the group.
void l2cu_dequeue_ccb(l2c_ccb* p_ccb) {
    l2c_ccb_q* q = p_ccb->in_use ? ccb_list_of(p_ccb) : NULL;
    if (!q || !q->p_first_ccb) {
        L2CAP_TRACE_ERROR(
            "l2cu_dequeue_ccb  CID: 0x%04x ERROR in_use: %u  p_lcb: 0x%08x  p_llcb: 0x%08x  p_q: 0x%08x  "
            "p_q->p_first_ccb: 0x%08x",
            p_ccb->local_cid, p_ccb->in_use, (UINT32)(uintptr_t)p_ccb->p_lcb,
            (UINT32)(uintptr_t)p_ccb->p_llcb, (UINT32)(uintptr_t)q,
            q ? (UINT32)(uintptr_t)q->p_first_ccb : 0);
        return;
    }
    if (!p_ccb->p_llcb && p_ccb->p_lcb) {
        l2c_rr_serv* rr = &p_ccb->p_lcb->rr_serv[p_ccb->ccb_priority];
        if (rr->num_ccb) rr->num_ccb--;
        if (rr->num_ccb) {
            // Channels of one priority are adjacent and the group is not empty, so the next
            // channel in the list is the group's new first. This must be read before the links are
            // cleared below.
            if (rr->p_first_ccb == p_ccb) rr->p_first_ccb = p_ccb->p_next_ccb;
            // If the channel whose turn it was goes away, the turn passes to the first of the
            // group.
            if (rr->p_serve_ccb == p_ccb) rr->p_serve_ccb = rr->p_first_ccb;
        } else {
            rr->p_first_ccb = rr->p_serve_ccb = NULL;
        }
    }
    if (p_ccb->p_prev_ccb)
        p_ccb->p_prev_ccb->p_next_ccb = p_ccb->p_next_ccb;
    else
        q->p_first_ccb = p_ccb->p_next_ccb;
    if (p_ccb->p_next_ccb)
        p_ccb->p_next_ccb->p_prev_ccb = p_ccb->p_prev_ccb;
    else
        q->p_last_ccb = p_ccb->p_prev_ccb;
    p_ccb->p_next_ccb = p_ccb->p_prev_ccb = NULL;
}

// An unchanged priority or one out of range is ignored without a message. The range check also
// protects the index into rr_serv.
void l2cu_change_pri_ccb(l2c_ccb* p_ccb, UINT8 priority) {
    if (p_ccb->ccb_priority == priority || priority >= L2CAP_NUM_CHNL_PRIORITY) return;
    l2c_ccb_q* q = ccb_list_of(p_ccb);
    // With a single channel in the list its position cannot change, so only the round-robin
    // entries are moved over and the links stay as they are.
    if (q && q->p_first_ccb == p_ccb && q->p_last_ccb == p_ccb) {
        if (!p_ccb->p_llcb && p_ccb->p_lcb) {
            l2c_rr_serv* old = &p_ccb->p_lcb->rr_serv[p_ccb->ccb_priority];
            old->num_ccb = 0;
            old->p_first_ccb = old->p_serve_ccb = NULL;
            l2c_rr_serv* rr = &p_ccb->p_lcb->rr_serv[priority];
            rr->p_first_ccb = rr->p_serve_ccb = p_ccb;
            rr->quota = (UINT8)(15 - 5 * priority);
            rr->num_ccb = 1;
        }
        p_ccb->ccb_priority = priority;
        return;
    }
    L2CAP_TRACE_DEBUG("Update CCB list in logical link");
    // The new priority may be stored only between the two calls: dequeuing must count down the old
    // group, and enqueuing must count up the new one.
    l2cu_dequeue_ccb(p_ccb);
    p_ccb->ccb_priority = priority;
    l2cu_enqueue_ccb(p_ccb);
}

/* ---- signalling packets ---- */

UINT8 l2cu_next_id(l2c_lcb* p_lcb) {
    // Identifier 0 is not allowed in signalling commands, so the counter goes from 255 straight to
    // 1.
    p_lcb->id++;
    if (p_lcb->id == 0) p_lcb->id = 1;
    return p_lcb->id;
}

/* A pool-2 buffer holding HCI ACL header, L2CAP header (CID 1) and command header;
 * the caller writes len bytes of command data at the returned pointer. */
static BT_HDR* l2cu_build_header(l2c_lcb* p_lcb, UINT16 len, UINT8 cmd, UINT8 id, UINT8** pp) {
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(L2CAP_CMD_POOL_ID);
    if (!p) return NULL;
    if (GKI_get_buf_size(p) < sizeof(BT_HDR) + 12u + len) {
        GKI_freebuf(p);
        return NULL;
    }
    p->offset = L2CAP_SEND_CMD_OFFSET;
    // The 12 bytes are the ACL, L2CAP and command headers of 4 bytes each, and each length field
    // leaves out its own header. For 4 bytes of data the buffer length is 16, the ACL length 12,
    // the L2CAP length 8 and the command length 4.
    p->len = (UINT16)(len + 12);
    p->event = 0;
    p->layer_specific = 0;
    UINT8* q = (UINT8*)(p + 1) + p->offset;
    // The handle shares its 16 bits with the packet boundary flags, which come from the control
    // block.
    UINT16_TO_STREAM(q, (UINT16)(p_lcb->handle | l2cb.non_flushable_pbf));
    UINT16_TO_STREAM(q, (UINT16)(len + 8));
    UINT16_TO_STREAM(q, (UINT16)(len + 4));
    UINT16_TO_STREAM(q, L2CAP_SIGNALLING_CID);
    UINT8_TO_STREAM(q, cmd);
    UINT8_TO_STREAM(q, id);
    UINT16_TO_STREAM(q, len);
    *pp = q;
    return p;
}

static void l2cu_send(l2c_lcb* p_lcb, BT_HDR* p) {
    l2c_link_check_send_pkts(p_lcb, NULL, p);
}

// Asks the peer to open the channel. The new identifier is kept in the channel, so that the
// response can be matched to it. A channel meant for an AMP controller uses the create request,
// which has one more byte for the controller.
void l2cu_send_peer_connect_req(l2c_ccb* p_ccb) {
    l2c_lcb* l = p_ccb->p_lcb;
    p_ccb->local_id = l2cu_next_id(l);
    UINT8* q;
    BOOLEAN amp = p_ccb->remote_amp_id != 0;
    BT_HDR* p = l2cu_build_header(l, amp ? 5 : 4, amp ? L2CAP_CMD_CREATE_REQ : L2CAP_CMD_CONN_REQ,
                                  p_ccb->local_id, &q);
    if (!p) {
        L2CAP_TRACE_WARNING("L2CAP - no buffer for conn_req");
        return;
    }
    UINT16_TO_STREAM(q, p_ccb->p_rcb ? p_ccb->p_rcb->real_psm : 0);
    UINT16_TO_STREAM(q, p_ccb->local_cid);
    if (amp) UINT8_TO_STREAM(q, p_ccb->remote_amp_id);
    l2cu_send(l, p);
}

void l2cu_send_peer_connect_rsp(l2c_ccb* p_ccb, UINT16 result, UINT16 status) {
    if (result == L2CAP_CONN_PENDING) {
        // A pending answer is given once per channel and repeats are dropped here; final results
        // do not test the flag and always go on.
        if (p_ccb->flags & CCB_FLAG_SENT_PENDING) return;
        p_ccb->flags |= CCB_FLAG_SENT_PENDING;
    }
    UINT8* q;
    BT_HDR* p =
        l2cu_build_header(p_ccb->p_lcb, 8, p_ccb->remote_amp_id ? L2CAP_CMD_CREATE_RSP : L2CAP_CMD_CONN_RSP,
                          p_ccb->remote_id, &q);
    if (!p) {
        L2CAP_TRACE_WARNING("L2CAP - no buffer for conn_rsp");
        return;
    }
    // The source and destination in a response are named from the requester's view, so our CID
    // comes first as the destination.
    UINT16_TO_STREAM(q, p_ccb->local_cid);
    UINT16_TO_STREAM(q, p_ccb->remote_cid);
    UINT16_TO_STREAM(q, result);
    UINT16_TO_STREAM(q, status);
    l2cu_send(p_ccb->p_lcb, p);
}

static void reject_conn(l2c_lcb* p_lcb, UINT8 code, UINT16 remote_cid, UINT8 rem_id, UINT16 result) {
    UINT8* q;
    BT_HDR* p = l2cu_build_header(p_lcb, 8, code, rem_id, &q);
    if (!p) {
        L2CAP_TRACE_WARNING("L2CAP - no buffer for conn_req");
        return;
    }
    // No channel was made on our side, so the destination CID is zero; the peer matches the
    // refusal by its own CID and the identifier.
    UINT16_TO_STREAM(q, 0);
    UINT16_TO_STREAM(q, remote_cid);
    UINT16_TO_STREAM(q, result);
    UINT16_TO_STREAM(q, 0);
    l2cu_send(p_lcb, p);
}

void l2cu_reject_connection(l2c_lcb* p_lcb, UINT16 remote_cid, UINT8 rem_id, UINT16 result) {
    reject_conn(p_lcb, L2CAP_CMD_CONN_RSP, remote_cid, rem_id, result);
}

void l2cu_reject_create_connection(l2c_lcb* p_lcb, UINT16 remote_cid, UINT8 rem_id, UINT16 result) {
    reject_conn(p_lcb, L2CAP_CMD_CREATE_RSP, remote_cid, rem_id, result);
}

// The result sizes the packet before write_cfg_options fills it, so both must test the same flags
// and get the same with_fcs. An option added to one must be added to the other.
static UINT16 cfg_options_len(const l2c_cfg_info* c, BOOLEAN with_fcs) {
    UINT16 n = 0;
    if (c->mtu_present) n += L2CAP_CFG_MTU_OPTION_LEN + L2CAP_CFG_OPTION_OVERHEAD;
    if (c->flush_to_present) n += L2CAP_CFG_FLUSH_OPTION_LEN + L2CAP_CFG_OPTION_OVERHEAD;
    if (c->qos_present) n += L2CAP_CFG_QOS_OPTION_LEN + L2CAP_CFG_OPTION_OVERHEAD;
    if (c->fcr_present) n += L2CAP_CFG_FCR_OPTION_LEN + L2CAP_CFG_OPTION_OVERHEAD;
    if (with_fcs && c->fcs_present) n += L2CAP_CFG_FCS_OPTION_LEN + L2CAP_CFG_OPTION_OVERHEAD;
    if (c->ext_flow_spec_present) n += L2CAP_CFG_EXT_FLOW_OPTION_LEN + L2CAP_CFG_OPTION_OVERHEAD;
    return n;
}

/* Options in the order MTU, flush time-out, QoS, FCR, FCS, extended flow spec. */
static UINT8* write_cfg_options(UINT8* q, const l2c_cfg_info* c, BOOLEAN with_fcs, UINT16 rtrans,
                                UINT16 mon) {
    // The writer puts out 4 bytes for an MTU option and 11 for FCR, type and length bytes
    // included, and returns the position behind the last option.
    if (c->mtu_present) {
        UINT8_TO_STREAM(q, L2CAP_CFG_TYPE_MTU);
        UINT8_TO_STREAM(q, L2CAP_CFG_MTU_OPTION_LEN);
        UINT16_TO_STREAM(q, c->mtu);
    }
    if (c->flush_to_present) {
        UINT8_TO_STREAM(q, L2CAP_CFG_TYPE_FLUSH_TOUT);
        UINT8_TO_STREAM(q, L2CAP_CFG_FLUSH_OPTION_LEN);
        UINT16_TO_STREAM(q, c->flush_to);
    }
    if (c->qos_present) {
        UINT8_TO_STREAM(q, L2CAP_CFG_TYPE_QOS);
        UINT8_TO_STREAM(q, L2CAP_CFG_QOS_OPTION_LEN);
        UINT8_TO_STREAM(q, c->qos.qos_flags);
        UINT8_TO_STREAM(q, c->qos.service_type);
        UINT32_TO_STREAM(q, c->qos.token_rate);
        UINT32_TO_STREAM(q, c->qos.token_bucket_size);
        UINT32_TO_STREAM(q, c->qos.peak_bandwidth);
        UINT32_TO_STREAM(q, c->qos.latency);
        UINT32_TO_STREAM(q, c->qos.delay_variation);
    }
    if (c->fcr_present) {
        UINT8_TO_STREAM(q, L2CAP_CFG_TYPE_FCR);
        UINT8_TO_STREAM(q, L2CAP_CFG_FCR_OPTION_LEN);
        UINT8_TO_STREAM(q, c->fcr.mode);
        UINT8_TO_STREAM(q, c->fcr.tx_win_sz);
        UINT8_TO_STREAM(q, c->fcr.max_transmit);
        // The two time-outs are passed in rather than read from c, because a request sends those
        // in the configuration and a response sends those kept in our_cfg.
        UINT16_TO_STREAM(q, rtrans);
        UINT16_TO_STREAM(q, mon);
        UINT16_TO_STREAM(q, c->fcr.mps);
    }
    if (with_fcs && c->fcs_present) {
        UINT8_TO_STREAM(q, L2CAP_CFG_TYPE_FCS);
        UINT8_TO_STREAM(q, L2CAP_CFG_FCS_OPTION_LEN);
        UINT8_TO_STREAM(q, c->fcs);
    }
    if (c->ext_flow_spec_present) {
        UINT8_TO_STREAM(q, L2CAP_CFG_TYPE_EXT_FLOW);
        UINT8_TO_STREAM(q, L2CAP_CFG_EXT_FLOW_OPTION_LEN);
        UINT8_TO_STREAM(q, c->ext_flow_spec.id);
        UINT8_TO_STREAM(q, c->ext_flow_spec.stype);
        UINT16_TO_STREAM(q, c->ext_flow_spec.max_sdu_size);
        UINT32_TO_STREAM(q, c->ext_flow_spec.sdu_inter_time);
        UINT32_TO_STREAM(q, c->ext_flow_spec.access_latency);
        UINT32_TO_STREAM(q, c->ext_flow_spec.flush_timeout);
    }
    return q;
}

// The 4 bytes before the options are the CID and the flags. With only MTU and FCR present the
// command data is 4 + 4 + 11 = 19 bytes. The stored identifier ties the peer's response to this
// request.
void l2cu_send_peer_config_req(l2c_ccb* p_ccb, l2c_cfg_info* p_cfg) {
    l2c_lcb* l = p_ccb->p_lcb;
    p_ccb->local_id = l2cu_next_id(l);
    UINT8* q;
    BT_HDR* p = l2cu_build_header(l, (UINT16)(4 + cfg_options_len(p_cfg, TRUE)), L2CAP_CMD_CONFIG_REQ,
                                  p_ccb->local_id, &q);
    if (!p) {
        L2CAP_TRACE_WARNING("L2CAP - no buffer for conn_req");
        return;
    }
    UINT16_TO_STREAM(q, p_ccb->remote_cid);
    UINT16_TO_STREAM(q, p_cfg->flags);
    write_cfg_options(q, p_cfg, TRUE, p_cfg->fcr.rtrans_tout, p_cfg->fcr.mon_tout);
    l2cu_send(l, p);
}

// Answers under the identifier of the peer's request. The fixed part is 6 bytes, two more than in
// a request, for the result; an FCS option is left out even if it is marked present.
void l2cu_send_peer_config_rsp(l2c_ccb* p_ccb, l2c_cfg_info* p_cfg) {
    UINT8* q;
    BT_HDR* p = l2cu_build_header(p_ccb->p_lcb, (UINT16)(6 + cfg_options_len(p_cfg, FALSE)),
                                  L2CAP_CMD_CONFIG_RSP, p_ccb->remote_id, &q);
    if (!p) {
        L2CAP_TRACE_WARNING("L2CAP - no buffer for conn_req");
        return;
    }
    UINT16_TO_STREAM(q, p_ccb->remote_cid);
    UINT16_TO_STREAM(q, p_cfg->flags);
    UINT16_TO_STREAM(q, p_cfg->result);
    write_cfg_options(q, p_cfg, FALSE, p_ccb->our_cfg.fcr.rtrans_tout, p_ccb->our_cfg.fcr.mon_tout);
    l2cu_send(p_ccb->p_lcb, p);
}

/* Copies of the peer's unknown non-hint options; p_data holds data_len bytes of options. */
void l2cu_send_peer_config_rej(l2c_ccb* p_ccb, const UINT8* p_data, UINT16 data_len, UINT16 rej_len) {
    // The caller has to count the bytes to be refused beforehand and pass them as rej_len, because
    // the packet is sized from it before the options are walked.
    l2c_lcb* l = p_ccb->p_lcb;
    UINT8* q;
    BT_HDR* p = l2cu_build_header(l, (UINT16)(6 + rej_len), L2CAP_CMD_CONFIG_RSP, p_ccb->remote_id, &q);
    if (!p) {
        L2CAP_TRACE_WARNING("L2CAP - no buffer for cfg_rej");
        return;
    }
    UINT8* hci = (UINT8*)(p + 1) + p->offset;
    // Overwrites the handle field the builder wrote, so the boundary bits are 10 binary whatever
    // the control block says. Handle 0x0123 becomes the bytes 0x23 0x21.
    hci[0] = (UINT8)l->handle;
    hci[1] = (UINT8)(((l->handle >> 8) & 0x0F) | 0x20);
    UINT16_TO_STREAM(q, p_ccb->remote_cid);
    UINT16_TO_STREAM(q, 0);
    UINT16_TO_STREAM(q, L2CAP_CFG_UNKNOWN_OPTIONS);
    UINT16 written = 0;
    UINT16 left = data_len;
    const UINT8* s = p_data;
    while (left >= 2) {
        UINT8 type = s[0], len = s[1];
        // An option takes len + 2 bytes and must fit in what is left. With 4 bytes left a length
        // of 2 just fits, while a length of 3 ends the walk before anything is read past the data.
        if ((UINT16)(len + 1) >= left) break;
        // The top bit is the hint mark and not part of the type. An unknown option with that bit
        // may be ignored, so only those without it are sent back.
        UINT8 t = type & 0x7F;
        if ((t < L2CAP_CFG_TYPE_MTU || t > L2CAP_CFG_TYPE_EXT_FLOW) && !(type & L2CAP_CFG_OPTION_HINT)) {
            // Never copies more than rej_len bytes, the amount the buffer was requested for.
            if ((UINT16)(written + len + 2) > rej_len) break;
            memcpy(q, s, (size_t)len + 2);
            q += len + 2;
            written = (UINT16)(written + len + 2);
        }
        s += len + 2;
        left = (UINT16)(left - (len + 2));
    }
    /* what was counted and what could be copied differ only for a malformed request */
    if (written != rej_len) {
        // The headers were built for rej_len and must shrink to what was copied. With rej_len 10
        // and 4 bytes copied, the buffer loses 6 bytes and the ACL, L2CAP and command lengths
        // become 18, 14 and 10.
        UINT16 diff = (UINT16)(rej_len - written);
        p->len = (UINT16)(p->len - diff);
        UINT8* h = (UINT8*)(p + 1) + p->offset;
        UINT16 acl = (UINT16)(6 + written + 8), l2 = (UINT16)(6 + written + 4), cl = (UINT16)(6 + written);
        h[2] = (UINT8)acl;
        h[3] = (UINT8)(acl >> 8);
        h[4] = (UINT8)l2;
        h[5] = (UINT8)(l2 >> 8);
        h[10] = (UINT8)cl;
        h[11] = (UINT8)(cl >> 8);
    }
    l2cu_send(l, p);
}

// Only sends the request; the channel's state and its release are left to the caller.
void l2cu_send_peer_disc_req(l2c_ccb* p_ccb) {
    l2c_lcb* l = p_ccb->p_lcb;
    /* basic-mode data still queued leaves before the request */
    if (p_ccb->peer_cfg.fcr.mode == L2CAP_FCR_BASIC_MODE) {
        BT_HDR* b;
        while ((b = (BT_HDR*)GKI_dequeue(&p_ccb->xmit_hold_q)) != NULL) {
            // Each buffer gets its ACL and L2CAP headers here, since it moves to the link's queue,
            // from where it is sent without the channel. This also lets l2cu_disconnect_chnl
            // release the channel straight afterwards without losing the data.
            l2cu_set_acl_hci_header(b, p_ccb);
            GKI_enqueue(&l->link_xmit_data_q, b);
        }
    }
    p_ccb->local_id = l2cu_next_id(l);
    UINT8* q;
    BT_HDR* p = l2cu_build_header(l, 4, L2CAP_CMD_DISC_REQ, p_ccb->local_id, &q);
    if (!p) {
        L2CAP_TRACE_WARNING("L2CAP - no buffer for disc_req");
        return;
    }
    // The peer's CID goes first, as the destination, then ours as the source.
    UINT16_TO_STREAM(q, p_ccb->remote_cid);
    UINT16_TO_STREAM(q, p_ccb->local_cid);
    l2cu_send(l, p);
}

// Takes the CIDs as arguments instead of a channel, so a request can be answered even when the
// channel has already been released. Our CID comes first, as it did in the peer's request.
void l2cu_send_peer_disc_rsp(l2c_lcb* p_lcb, UINT8 remote_id, UINT16 local_cid, UINT16 remote_cid) {
    UINT8* q;
    BT_HDR* p = l2cu_build_header(p_lcb, 4, L2CAP_CMD_DISC_RSP, remote_id, &q);
    if (!p) {
        L2CAP_TRACE_WARNING("L2CAP - no buffer for disc_rsp");
        return;
    }
    UINT16_TO_STREAM(q, local_cid);
    UINT16_TO_STREAM(q, remote_cid);
    l2cu_send(p_lcb, p);
}

// With data_len 0, p_data is not read and a request without data is sent.
void l2cu_send_peer_echo_req(l2c_lcb* p_lcb, const UINT8* p_data, UINT16 data_len) {
    UINT8 id = l2cu_next_id(p_lcb);
    UINT8* q;
    BT_HDR* p = l2cu_build_header(p_lcb, data_len, L2CAP_CMD_ECHO_REQ, id, &q);
    if (!p) {
        L2CAP_TRACE_WARNING("L2CAP - no buffer for echo_req");
        return;
    }
    if (data_len) memcpy(q, p_data, data_len);
    l2cu_send(p_lcb, p);
}

void l2cu_send_peer_echo_rsp(l2c_lcb* p_lcb, UINT8 id, const UINT8* p_data, UINT16 data_len) {
    UINT16 usable = GKI_get_pool_bufsize(L2CAP_CMD_POOL_ID);
    // The data has to fit both the command buffer and one ACL packet. A controller size of zero is
    // taken as not known and sets no limit.
    if (btu_cb.hcit_acl_data_size && btu_cb.hcit_acl_data_size < usable) usable = btu_cb.hcit_acl_data_size;
    // The 20 bytes set aside include the 12 bytes of headers from the builder. If the smaller
    // limit is 100, up to 80 bytes are echoed; a limit of 20 or less leaves none.
    usable = usable > 20 ? (UINT16)(usable - 20) : 0;
    // Data that is too long is dropped whole rather than cut, and the peer still gets a response,
    // without data.
    if (data_len > usable) data_len = 0;
    UINT8* q;
    BT_HDR* p = l2cu_build_header(p_lcb, data_len, L2CAP_CMD_ECHO_RSP, id, &q);
    if (!p) {
        L2CAP_TRACE_WARNING("L2CAP - no buffer for echo_rsp");
        return;
    }
    if (data_len) memcpy(q, p_data, data_len);
    l2cu_send(p_lcb, p);
}

void l2cu_send_peer_info_req(l2c_lcb* p_lcb, UINT16 info_type) {
    UINT8 id = l2cu_next_id(p_lcb);
    UINT8* q;
    BT_HDR* p = l2cu_build_header(p_lcb, 2, L2CAP_CMD_INFO_REQ, id, &q);
    if (!p) {
        L2CAP_TRACE_WARNING("L2CAP - no buffer for info_req");
        return;
    }
    L2CAP_TRACE_EVENT("l2cu_send_peer_info_req: type 0x%04x", info_type);
    UINT16_TO_STREAM(q, info_type);
    // Set only once a buffer was obtained, so a request that could not be built leaves neither the
    // waiting flag nor the timer behind.
    p_lcb->w4_info_rsp = TRUE;
    btu_start_timer(&p_lcb->info_timer_entry, BTU_TTYPE_L2CAP_INFO, L2CAP_LINK_INFO_RESP_TOUT);
    l2cu_send(p_lcb, p);
}

void l2cu_send_peer_info_rsp(l2c_lcb* p_lcb, UINT8 remote_id, UINT16 info_type) {
    // The length must match what is written below: type and result take 4 bytes, followed by 4 for
    // the feature mask, 8 for the channel mask or 2 for the MTU. An unknown type gets just the 4
    // bytes with a not-supported result.
    UINT16 len = 4;
    if (info_type == L2CAP_EXTENDED_FEATURES_INFO_TYPE)
        len = 8;
    else if (info_type == L2CAP_FIXED_CHANNELS_INFO_TYPE)
        len = 12;
    else if (info_type == L2CAP_CONNLESS_MTU_INFO_TYPE)
        len = 6;
    UINT8* q;
    BT_HDR* p = l2cu_build_header(p_lcb, len, L2CAP_CMD_INFO_RSP, remote_id, &q);
    if (!p) {
        L2CAP_TRACE_WARNING("L2CAP - no buffer for info_rsp");
        return;
    }
    UINT16_TO_STREAM(q, info_type);
    if (info_type == L2CAP_EXTENDED_FEATURES_INFO_TYPE) {
        UINT16_TO_STREAM(q, L2CAP_INFO_RESP_RESULT_SUCCESS);
        UINT32_TO_STREAM(q, L2CAP_EXTFEA_SUPPORTED_MASK);
    } else if (info_type == L2CAP_FIXED_CHANNELS_INFO_TYPE) {
        UINT16_TO_STREAM(q, L2CAP_INFO_RESP_RESULT_SUCCESS);
        // Bit 1 stands for the signalling channel, which is always there. Each registered fixed
        // channel adds bit 3 + i, so with only the first one registered the byte is 0x02 | 0x08 =
        // 0x0A; the other seven mask bytes are zero.
        UINT8 m = 0x02;
        for (int i = 0; i < L2CAP_NUM_FIXED_CHNLS; i++)
            if (l2cb.fixed_reg[i].pL2CA_FixedConn_Cb) m |= (UINT8)(1 << (3 + i));
        UINT8_TO_STREAM(q, m);
        for (int i = 1; i < 8; i++) UINT8_TO_STREAM(q, 0);
    } else if (info_type == L2CAP_CONNLESS_MTU_INFO_TYPE) {
        UINT16_TO_STREAM(q, L2CAP_INFO_RESP_RESULT_SUCCESS);
        UINT16_TO_STREAM(q, L2CAP_MTU_SIZE);
    } else {
        UINT16_TO_STREAM(q, L2CAP_INFO_RESP_RESULT_NOT_SUPPORTED);
    }
    l2cu_send(p_lcb, p);
}

void l2cu_send_peer_cmd_reject(l2c_lcb* p_lcb, UINT16 reason, UINT8 rem_id, UINT16 p1, UINT16 p2) {
    // The reason decides how many parameters follow: one for an exceeded MTU, two for an invalid
    // CID, none otherwise. p1 and p2 are ignored where they do not apply.
    UINT16 len = reason == L2CAP_CMD_REJ_MTU_EXCEEDED ? 4 : reason == L2CAP_CMD_REJ_INVALID_CID ? 6 : 2;
    UINT8* q;
    BT_HDR* p = l2cu_build_header(p_lcb, len, L2CAP_CMD_REJECT, rem_id, &q);
    if (!p) {
        L2CAP_TRACE_WARNING("L2CAP - no buffer cmd_rej");
        return;
    }
    UINT16_TO_STREAM(q, reason);
    if (len >= 4) UINT16_TO_STREAM(q, p1);
    if (len >= 6) UINT16_TO_STREAM(q, p2);
    l2cu_send(p_lcb, p);
}

void l2cu_send_peer_move_req(l2c_ccb* p_ccb, UINT8 dest_ctrl) {
    l2c_lcb* l = p_ccb->p_lcb;
    tBTM_PM_PWR_MD active = {0, 0, 0, 0, BTM_PM_MD_ACTIVE};
    // The link is asked to go to active mode before the move request is queued, so the exchange
    // does not start with a request for low power still in force.
    BTM_SetPowerMode(L2C_PM_ID, l->remote_bd_addr, &active);
    p_ccb->local_id = l2cu_next_id(l);
    UINT8* q;
    BT_HDR* p = l2cu_build_header(l, 3, L2CAP_CMD_MOVE_REQ, p_ccb->local_id, &q);
    if (!p) {
        L2CAP_TRACE_WARNING("L2CAP - no buffer for move_req");
        return;
    }
    UINT16_TO_STREAM(q, p_ccb->local_cid);
    UINT8_TO_STREAM(q, dest_ctrl);
    l2cu_send(l, p);
}

void l2cu_send_peer_move_rsp(l2c_ccb* p_ccb, UINT16 result) {
    UINT8* q;
    BT_HDR* p = l2cu_build_header(p_ccb->p_lcb, 4, L2CAP_CMD_MOVE_RSP, p_ccb->remote_id, &q);
    if (!p) {
        L2CAP_TRACE_WARNING("L2CAP - no buffer for move_rsp");
        return;
    }
    // In a response the initiator's own CID is returned, so the peer's CID is sent here, while the
    // move request and the confirmation carry ours.
    UINT16_TO_STREAM(q, p_ccb->remote_cid);
    UINT16_TO_STREAM(q, result);
    l2cu_send(p_ccb->p_lcb, p);
}

// A confirmation is a command of its own and takes a new identifier, unlike the move response,
// which repeats the peer's.
void l2cu_send_peer_move_cfm(l2c_ccb* p_ccb, UINT16 result) {
    p_ccb->local_id = l2cu_next_id(p_ccb->p_lcb);
    UINT8* q;
    BT_HDR* p = l2cu_build_header(p_ccb->p_lcb, 4, L2CAP_CMD_MOVE_CFM, p_ccb->local_id, &q);
    if (!p) {
        L2CAP_TRACE_WARNING("L2CAP - no buffer for move_cfm");
        return;
    }
    UINT16_TO_STREAM(q, p_ccb->local_cid);
    UINT16_TO_STREAM(q, result);
    l2cu_send(p_ccb->p_lcb, p);
}

// The identifier comes from the caller and not from the channel, so the stored remote_id is
// neither read nor changed.
void l2cu_send_peer_move_cfm_rsp(l2c_ccb* p_ccb, UINT8 id) {
    UINT8* q;
    BT_HDR* p = l2cu_build_header(p_ccb->p_lcb, 2, L2CAP_CMD_MOVE_CFM_RSP, id, &q);
    if (!p) {
        L2CAP_TRACE_WARNING("L2CAP - no buffer for move_cfm_rsp");
        return;
    }
    UINT16_TO_STREAM(q, p_ccb->remote_cid);
    l2cu_send(p_ccb->p_lcb, p);
}

/* ---- configuration ---- */

void l2cu_process_our_cfg_req(l2c_ccb* p_ccb, l2c_cfg_info* p_cfg) {
    // Adjusts the client's wishes before they go to the peer. The structure is changed in place as
    // well as copied to our_cfg, so the caller must send it only after this call to keep both the
    // same.
    l2c_lcb* l = p_ccb->p_lcb;
    if (p_cfg->qos_present) {
        p_ccb->our_cfg.qos = p_cfg->qos;
        p_ccb->our_cfg.qos_present = TRUE;
    }
    if (!p_cfg->fcr_present) {
        p_cfg->fcr.mode = L2CAP_FCR_BASIC_MODE;
    } else {
        switch (p_cfg->fcr.mode) {
            case L2CAP_FCR_BASIC_MODE:
                // Basic mode has no windows or retransmission, so leftovers from the client are
                // zeroed rather than offered to the peer.
                p_cfg->fcr.tx_win_sz = p_cfg->fcr.max_transmit = 0;
                p_cfg->fcr.rtrans_tout = p_cfg->fcr.mon_tout = p_cfg->fcr.mps = 0;
                p_ccb->fcrb.max_held_acks = 0;
                break;
            case L2CAP_FCR_ERTM_MODE:
                // On an AMP logical link both time-outs are set to 500 whatever the client asked
                // for; otherwise its values stay.
                if (p_ccb->p_llcb) p_cfg->fcr.rtrans_tout = p_cfg->fcr.mon_tout = 500;
                p_ccb->fcrb.max_held_acks = (UINT8)(p_cfg->fcr.tx_win_sz / 3);
                break;
            case L2CAP_FCR_STREAM_MODE:
                p_cfg->fcr.rtrans_tout = p_cfg->fcr.mon_tout = 0;
                p_cfg->fcr.tx_win_sz = p_cfg->fcr.max_transmit = 0;
                p_ccb->fcrb.max_held_acks = 0;
                break;
            default:
                p_cfg->fcr.rtrans_tout = p_cfg->fcr.mon_tout = 0;
                p_ccb->fcrb.max_held_acks = (UINT8)(p_cfg->fcr.tx_win_sz / 3);
                break;
        }
    }
    if (p_cfg->fcs_present) {
        // FCS can be negotiated only if the peer announced support for leaving it out; without
        // that the option is removed from the request. Asking for none is remembered in
        // bypass_fcs.
        if (!(l->peer_ext_fea & L2CAP_EXTFEA_NO_CRC))
            p_cfg->fcs_present = FALSE;
        else if (p_cfg->fcs == 0)
            p_ccb->bypass_fcs = TRUE;
    }
    // The mode is stored even without an FCR option, as basic, while the other FCR values in
    // our_cfg then stay as they were.
    p_ccb->our_cfg.fcr.mode = p_cfg->fcr.mode;
    p_ccb->our_cfg.fcr_present = p_cfg->fcr_present;
    if (p_cfg->fcr_present) p_ccb->our_cfg.fcr = p_cfg->fcr;
    if (p_cfg->flush_to_present) {
        // Zero is not a valid time-out and no automatic flush is already the default, so neither
        // is sent.
        if (p_cfg->flush_to == 0 || p_cfg->flush_to == L2CAP_NO_AUTOMATIC_FLUSH) {
            p_cfg->flush_to_present = FALSE;
        } else {
            p_ccb->our_cfg.flush_to = p_cfg->flush_to;
            // The controller keeps one flush time-out per connection, so the link follows the
            // shortest one asked for by its channels, and it is never raised again here.
            if (p_cfg->flush_to < l->link_flush_tout) {
                l->link_flush_tout = p_cfg->flush_to;
                // Milliseconds become baseband slots of 0.625 ms: 100 gives 803 / 5 = 160. The
                // controller accepts at most 2047 slots, which 1279 ms just reaches; 1280 ms would
                // give 2048 and is not written.
                if (p_cfg->flush_to < 1280)
                    btsnd_hcic_write_auto_flush_tout(l->handle,
                                                     (UINT16)(((UINT32)p_cfg->flush_to * 8 + 3) / 5));
            }
        }
    }
}

// A QoS option in our answer changes peer_cfg only if the peer had asked for QoS; otherwise it is
// taken out of the response. The FCR part is left to l2c_fcr_adj_our_rsp_options.
void l2cu_process_our_cfg_rsp(l2c_ccb* p_ccb, l2c_cfg_info* p_cfg) {
    if (p_cfg->qos_present) {
        if (p_ccb->peer_cfg.qos_present)
            p_ccb->peer_cfg.qos = p_cfg->qos;
        else
            p_cfg->qos_present = FALSE;
    }
    l2c_fcr_adj_our_rsp_options(p_ccb, p_cfg);
}

// Returns 1 if all options are accepted, 0 if the peer has to change some, and 2 if the FCR check
// finds the modes cannot be reconciled. p_cfg is turned into the content of the response on the
// way.
UINT8 l2cu_process_peer_cfg_req(l2c_ccb* p_ccb, l2c_cfg_info* p_cfg) {
    BOOLEAN mtu_ok = TRUE, flush_ok = TRUE, qos_ok = TRUE;
    // A missing FCR option means basic mode; it is set first because the MTU check below depends
    // on the mode.
    if (!p_cfg->fcr_present) p_cfg->fcr.mode = L2CAP_FCR_BASIC_MODE;
    if (p_cfg->mtu_present) {
        if (p_cfg->mtu < L2CAP_MIN_MTU) {
            // A refused option is overwritten with a value that would be accepted, so the response
            // carries a counterproposal. The refused value is not stored in peer_cfg.
            p_cfg->mtu = L2CAP_MIN_MTU;
            mtu_ok = FALSE;
        } else {
            // In basic mode an MTU above our buffer size is still accepted, but lowered, and the
            // response shows the lowered value.
            if (p_cfg->fcr.mode == L2CAP_FCR_BASIC_MODE && p_cfg->mtu > L2CAP_MTU_SIZE)
                p_cfg->mtu = L2CAP_MTU_SIZE;
            p_ccb->peer_cfg.mtu = p_cfg->mtu;
            p_ccb->peer_cfg.mtu_present = TRUE;
            p_ccb->peer_cfg_bits |= L2CAP_CH_CFG_MASK_MTU;
        }
    } else if (p_ccb->peer_cfg_bits & L2CAP_CH_CFG_MASK_MTU) {
        p_cfg->mtu_present = TRUE;
        p_cfg->mtu = p_ccb->peer_cfg.mtu;
    }
    if (p_cfg->flush_to_present) {
        if (p_cfg->flush_to == 0) {
            // Zero is refused, and 0xFFFF, meaning no automatic flush, is proposed instead.
            p_cfg->flush_to = 0xFFFF;
            flush_ok = FALSE;
        } else {
            p_ccb->peer_cfg.flush_to = p_cfg->flush_to;
            p_ccb->peer_cfg.flush_to_present = TRUE;
            p_ccb->peer_cfg_bits |= L2CAP_CH_CFG_MASK_FLUSH_TO;
        }
    } else if (p_ccb->peer_cfg_bits & L2CAP_CH_CFG_MASK_FLUSH_TO) {
        p_cfg->flush_to_present = TRUE;
        p_cfg->flush_to = p_ccb->peer_cfg.flush_to;
    }
    if (p_cfg->qos_present) {
        // The defined service types are 0 to 2; anything above is refused, with best effort
        // proposed.
        if (p_cfg->qos.service_type > 2) {
            p_cfg->qos.service_type = 1;
            qos_ok = FALSE;
        } else {
            p_ccb->peer_cfg.qos = p_cfg->qos;
            p_ccb->peer_cfg.qos_present = TRUE;
            p_ccb->peer_cfg_bits |= L2CAP_CH_CFG_MASK_QOS;
        }
    } else if (p_ccb->peer_cfg_bits & L2CAP_CH_CFG_MASK_QOS) {
        p_cfg->qos_present = TRUE;
        p_cfg->qos = p_ccb->peer_cfg.qos;
    }
    UINT8 fcr = l2c_fcr_process_peer_cfg_req(p_ccb, p_cfg);
    if (fcr == 2) {
        // No counterproposal makes sense in this case, so the response carries the failure result
        // with no options at all.
        p_cfg->result = L2CAP_CFG_FAILED_NO_REASON;
        p_cfg->mtu_present = p_cfg->flush_to_present = p_cfg->qos_present = FALSE;
        p_cfg->fcr_present = p_cfg->fcs_present = p_cfg->ext_flow_spec_present = FALSE;
        return 2;
    }
    if (mtu_ok && flush_ok && qos_ok && fcr == 1) {
        // Done only when everything was accepted, as it uses the peer's MPS that the FCR check has
        // just settled.
        l2cu_adjust_out_mps(p_ccb);
        return 1;
    }
    p_cfg->result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
    // Accepted options are removed, so the response lists just what the peer must change. If only
    // an MTU of 20 was refused, the reply holds the minimum MTU and nothing else.
    if (mtu_ok) p_cfg->mtu_present = FALSE;
    if (flush_ok) p_cfg->flush_to_present = FALSE;
    if (qos_ok) p_cfg->qos_present = FALSE;
    if (fcr == 1) p_cfg->fcr_present = FALSE;
    p_cfg->fcs_present = p_cfg->ext_flow_spec_present = FALSE;
    return 0;
}

// Our QoS is updated only if we had asked for it. In ERTM the time-outs the peer returns are
// stored under peer_cfg.
void l2cu_process_peer_cfg_rsp(l2c_ccb* p_ccb, l2c_cfg_info* p_cfg) {
    if (p_cfg->qos_present && p_ccb->our_cfg.qos_present) p_ccb->our_cfg.qos = p_cfg->qos;
    if (p_cfg->fcr_present) {
        if (p_cfg->fcr.mode == L2CAP_FCR_ERTM_MODE) {
            p_ccb->peer_cfg.fcr.rtrans_tout = p_cfg->fcr.rtrans_tout;
            p_ccb->peer_cfg.fcr.mon_tout = p_cfg->fcr.mon_tout;
        }
        // The smaller of the two windows limits how many acknowledgements are held back: with 8
        // for the peer and 10 for us, 8 / 3 gives 2.
        UINT8 w = p_ccb->peer_cfg.fcr.tx_win_sz < p_ccb->our_cfg.fcr.tx_win_sz ? p_ccb->peer_cfg.fcr.tx_win_sz
                                                                               : p_ccb->our_cfg.fcr.tx_win_sz;
        p_ccb->fcrb.max_held_acks = (UINT8)(w / 3);
        L2CAP_TRACE_DEBUG(
            "l2cu_process_peer_cfg_rsp(): peer tx_win_sz: %d, our tx_win_sz: %d, max_held_acks: %d",
            p_ccb->peer_cfg.fcr.tx_win_sz, p_ccb->our_cfg.fcr.tx_win_sz, p_ccb->fcrb.max_held_acks);
    }
}

void l2cu_adjust_out_mps(l2c_ccb* p_ccb) {
    UINT16 pkt = l2c_up_AMP_GetMaxPacketSize(p_ccb->p_lcb ? p_ccb->p_lcb->remote_bd_addr : (UINT8*)l2c_bd_any,
                                             p_ccb->local_cid);
    // At 10 or below the subtraction would give zero or wrap, and zero would then be the divisor
    // further down. The peer's MPS is used unchanged instead.
    if (pkt <= 10) {
        p_ccb->tx_mps = p_ccb->peer_cfg.fcr.mps;
        L2CAP_TRACE_ERROR("l2cu_adjust_out_mps bad packet size: %u  will use MPS: %u", pkt, p_ccb->tx_mps);
        return;
    }
    UINT16 s = (UINT16)(pkt - 10);
    // A smaller MPS is used as it is; a larger one is rounded down to a whole number of packets.
    // With a packet size of 1021, s is 1011, so an MPS of 2100 becomes 2 * 1011 = 2022 and one of
    // 500 stays.
    if (p_ccb->peer_cfg.fcr.mps < s)
        p_ccb->tx_mps = p_ccb->peer_cfg.fcr.mps;
    else
        p_ccb->tx_mps = (UINT16)(p_ccb->peer_cfg.fcr.mps / s * s);
    L2CAP_TRACE_DEBUG("l2cu_adjust_out_mps use %d   Based on peer_cfg.fcr.mps: %u  packet_size: %u",
                      p_ccb->tx_mps, p_ccb->peer_cfg.fcr.mps, pkt);
}

// Closes a dynamic channel without waiting for the peer's answer; a fixed channel is only logged
// and left alone.
void l2cu_disconnect_chnl(l2c_ccb* p_ccb) {
    UINT16 cid = p_ccb->local_cid;
    if (cid < L2CAP_BASE_APPL_CID) {
        L2CAP_TRACE_ERROR("L2CAP - disconnect_chnl CID: 0x%04x Ignored", cid);
        return;
    }
    L2CAP_TRACE_WARNING("L2CAP - disconnect_chnl CID: 0x%04x", cid);
    // The callback and the CID are read out first, since the record is back in the pool when the
    // client is told and may be taken by a channel opened from within the callback.
    tL2CA_DISCONNECT_IND_CB* cb = p_ccb->p_rcb ? p_ccb->p_rcb->api.pL2CA_DisconnectInd_Cb : NULL;
    l2cu_send_peer_disc_req(p_ccb);
    l2cu_release_ccb(p_ccb);
    if (cb) cb(cid, FALSE);
}

// Sends the event to each channel on the given link, or on all links if p_bda is NULL. Only the
// links' own lists are walked, not those of AMP logical links.
void l2cu_resubmit_pending_sec_req(const BD_ADDR p_bda) {
    if (p_bda) {
        l2c_lcb* l = l2cu_find_lcb_by_bd_addr(p_bda);
        if (!l) {
            L2CAP_TRACE_WARNING("l2cu_resubmit_pending_sec_req - unknown BD_ADDR");
            return;
        }
        for (l2c_ccb *c = l->ccb_queue.p_first_ccb, *n; c; c = n) {
            // The successor is read before the event, because handling it may release the channel
            // and clear its list pointers.
            n = c->p_next_ccb;
            l2c_csm_execute(c, L2CEVT_SEC_RE_SEND_CMD, NULL);
        }
        return;
    }
    for (int i = 0; i < MAX_L2CAP_LINKS; i++) {
        l2c_lcb* l = &l2cb.lcb_pool[i];
        if (!l->in_use) continue;
        for (l2c_ccb *c = l->ccb_queue.p_first_ccb, *n; c; c = n) {
            n = c->p_next_ccb;
            l2c_csm_execute(c, L2CEVT_SEC_RE_SEND_CMD, NULL);
        }
    }
}

// Applies the peer's fixed channel mask. Slots without a registered callback are skipped; a
// registered client is told TRUE if the peer has the channel, even when no channel record exists
// yet, and FALSE only if there is a record to give up.
void l2cu_process_fixed_chnl_resp(l2c_lcb* p_lcb) {
    for (int i = 0; i < L2CAP_NUM_FIXED_CHNLS; i++) {
        tL2CA_FIXED_CHNL_CB* cb = l2cb.fixed_reg[i].pL2CA_FixedConn_Cb;
        if (!cb) continue;
        // The mask bit for slot i is 3 + i, the same numbering that l2cu_send_peer_info_rsp uses
        // for ours.
        if (p_lcb->peer_chnl_mask[0] & (1 << (3 + i))) {
            if (p_lcb->p_fixed_ccbs[i]) p_lcb->p_fixed_ccbs[i]->chnl_state = CST_OPEN;
            cb(p_lcb->remote_bd_addr, TRUE, 0);
        } else if (p_lcb->p_fixed_ccbs[i]) {
            cb(p_lcb->remote_bd_addr, FALSE, 0);
            l2c_ccb* f = p_lcb->p_fixed_ccbs[i];
            // The slot is emptied before the release, so the link holds no pointer to a record on
            // the free list.
            p_lcb->p_fixed_ccbs[i] = NULL;
            l2cu_release_ccb(f);
        }
    }
}
