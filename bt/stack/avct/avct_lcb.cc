/* AVCTP link and browsing blocks: lookups, the machine both run, and their actions. */
#include <string.h>

#include "avct_int.h"
#include "btm_int.h"

// Carries each link's control and browsing channels from opening to release. Events enter through
// avct_lcb_event and avct_bcb_event; both walk one state table in run, each with its own array of
// actions. Actions call L2CAP, report to connections through their control callbacks, and may
// raise further events, which run nested before the outer call returns. A link and its browsing
// block share an index in avct_cb, while connections refer to them through p_lcb and p_bcb. Those
// pointers decide who hears of an event, when a channel has lost its last user and whether a link
// block may be cleared.
#define BTM_SEC_SERVICE_AVCTP 39
#define BTM_SEC_SERVICE_AVCTP_BROWSE 43
#define AVCT_RESULT_LOCAL 5 /* a local failure */

// Both arrays are indexed by the state and event numbers when run traces, so their order has to
// follow those numbers.
static const char* const avct_lcb_st_str[] = {"LCB_IDLE_ST", "LCB_OPENING_ST", "LCB_OPEN_ST",
                                              "LCB_CLOSING_ST"};
static const char* const avct_lcb_evt_str[] = {"UL_BIND_EVT", "UL_UNBIND_EVT", "UL_MSG_EVT", "INT_CLOSE_EVT",
                                               "LL_OPEN_EVT", "LL_CLOSE_EVT",  "LL_MSG_EVT", "LL_CONG_EVT"};

/* ---- lookups ---------------------------------------------------------------------------- */

tAVCT_LCB* avct_lcb_by_bd(const BD_ADDR a) {
    for (int i = 0; i < AVCT_NUM_LINKS; i++) {
        tAVCT_LCB* p = &avct_cb.lcb[i];
        if (p->allocated && memcmp(p->peer_addr, a, BD_ADDR_LEN) == 0) return p;
    }
    AVCT_TRACE_DEBUG("No lcb for addr %02x-%02x-%02x-%02x-%02x-%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return NULL;
}

// Takes the first free slot, or returns NULL when none is left. It does not look for a link to the
// same address, so a caller wanting one link per peer has to ask avct_lcb_by_bd first.
tAVCT_LCB* avct_lcb_alloc(const BD_ADDR a) {
    for (int i = 0; i < AVCT_NUM_LINKS; i++) {
        tAVCT_LCB* p = &avct_cb.lcb[i];
        if (p->allocated) continue;
        memset(p, 0, sizeof(*p));
        // Index plus one keeps the mark nonzero for the first slot: slot 0 stores 1, slot 1 stores
        // 2.
        p->allocated = (UINT8)(i + 1);
        memcpy(p->peer_addr, a, BD_ADDR_LEN);
        // L2CAP's default MTU, which holds as long as the peer has not asked for another.
        p->peer_mtu = 672;
        GKI_init_q(&p->tx_q);
        return p;
    }
    AVCT_TRACE_WARNING("Out of lcbs");
    return NULL;
}

// Serves both tables, since links and browsing blocks have the same type. A link also matches on
// conflict_lcid, so events for either channel id reach it; a browsing block matches on ch_lcid
// alone.
static tAVCT_LCB* by_lcid(tAVCT_LCB* tbl, UINT16 lcid) {
    for (int i = 0; i < AVCT_NUM_LINKS; i++)
        if (tbl[i].allocated &&
            (tbl[i].ch_lcid == lcid || (tbl == avct_cb.lcb && tbl[i].conflict_lcid == lcid)))
            return &tbl[i];
    return NULL;
}
tAVCT_LCB* avct_lcb_by_lcid(UINT16 lcid) {
    tAVCT_LCB* p = by_lcid(avct_cb.lcb, lcid);
    if (p == NULL) AVCT_TRACE_DEBUG("No lcb for lcid %x", lcid);
    return p;
}
tAVCT_BCB* avct_bcb_by_lcid(UINT16 lcid) {
    tAVCT_BCB* p = by_lcid(avct_cb.bcb, lcid);
    if (p == NULL) AVCT_TRACE_DEBUG("No bcb for lcid %x", lcid);
    return p;
}

// The two arrays run in parallel, so an element's distance from the start of one is its index in
// the other: lcb[1] pairs with bcb[1]. The pointer must lie inside its array, as nothing here
// checks it.
tAVCT_BCB* avct_bcb_of(const tAVCT_LCB* p_lcb) {
    return &avct_cb.bcb[p_lcb - avct_cb.lcb];
}
tAVCT_LCB* avct_lcb_of(const tAVCT_BCB* p_bcb) {
    return &avct_cb.lcb[p_bcb - avct_cb.bcb];
}
// The type cannot tell the two kinds of block apart, so the address does.
static BOOLEAN is_bcb(const tAVCT_LCB* p) {
    return p >= avct_cb.bcb && p < avct_cb.bcb + AVCT_NUM_LINKS;
}

tAVCT_CCB* avct_ccb_by_idx(UINT8 idx) {
    if (idx >= AVCT_NUM_CONN) {
        AVCT_TRACE_WARNING("No ccb for idx %d", idx);
        return NULL;
    }
    tAVCT_CCB* p = &avct_cb.ccb[idx];
    // The link bit itself is tested, so a block whose allocated holds only other bits counts as
    // not allocated.
    if (!(p->allocated & AVCT_ALOC_LCB)) {
        AVCT_TRACE_WARNING("ccb %d not allocated", idx);
        return NULL;
    }
    return p;
}

UINT8 avct_ccb_to_idx(const tAVCT_CCB* p_ccb) {
    return (UINT8)(p_ccb - avct_cb.ccb);
}

// Callback and index are read before memset wipes the block. The callback runs last, so it finds
// the slot already free. Event 0xFF frees the block without telling its user.
void avct_ccb_dealloc(tAVCT_CCB* p_ccb, UINT8 event, UINT16 result, BD_ADDR bd_addr) {
    tAVCT_CTRL_CBACK* cb = p_ccb->p_ctrl_cback;
    UINT8 h = avct_ccb_to_idx(p_ccb);
    memset(p_ccb, 0, sizeof(*p_ccb));
    if (event != 0xFF && cb) cb(h, event, result, bd_addr);
}

// TRUE when no connection other than p_ccb uses the link; lcb_chk_disc then closes the channel
// instead of just letting this connection go.
BOOLEAN avct_lcb_last_ccb(const tAVCT_LCB* p_lcb, const tAVCT_CCB* p_ccb) {
    for (int i = 0; i < AVCT_NUM_CONN; i++) {
        const tAVCT_CCB* c = &avct_cb.ccb[i];
        if (c->allocated && c->p_lcb == p_lcb && c != p_ccb) return FALSE;
    }
    return TRUE;
}

static void ctrl(tAVCT_CCB* c, UINT8 event, UINT16 result, BD_ADDR a) {
    if (c->p_ctrl_cback) c->p_ctrl_cback(avct_ccb_to_idx(c), event, result, a);
}

/* ---- link actions ----------------------------------------------------------------------- */

static void lcb_chnl_open(tAVCT_LCB* l, tAVCT_LCB_EVT*) {
    BTM_SetOutService(l->peer_addr, BTM_SEC_SERVICE_AVCTP, 0);
    l->ch_state = AVCT_CH_CONN;
    l->ch_lcid = L2CA_ConnectReq(AVCT_PSM, l->peer_addr);
    // No channel id means there is no channel to report the failure later, so it is raised here.
    // run has already stored OPENING, so LL_CLOSE picks OPEN_FAIL, which tells and frees the
    // connections, then DEALLOC. The link may be all zero on return.
    if (l->ch_lcid == 0) {
        l->ch_state = AVCT_CH_IDLE;
        tAVCT_LCB_EVT e;
        e.result = AVCT_RESULT_LOCAL;
        avct_lcb_event(l, AVCT_LCB_LL_CLOSE_EVT, &e);
    }
}

static void lcb_chnl_disc(tAVCT_LCB* l, tAVCT_LCB_EVT*) {
    L2CA_DisconnectReq(l->ch_lcid);
}

static void lcb_send_msg(tAVCT_LCB* l, tAVCT_LCB_EVT* e) {
    avct_lcb_send_msg(l, e->ul_msg.p_buf, e->ul_msg.label, e->ul_msg.cr, e->ul_msg.p_ccb->pid);
}

// Connections already tied to the link get a confirmation; waiting acceptors are tied to it now
// and get an indication.
static void lcb_open_ind(tAVCT_LCB* l, tAVCT_LCB_EVT*) {
    BOOLEAN bound = FALSE;
    for (int i = 0; i < AVCT_NUM_CONN; i++) {
        tAVCT_CCB* c = &avct_cb.ccb[i];
        if (!c->allocated) continue;
        if (c->p_lcb == l) {
            bound = TRUE;
            L2CA_SetTxPriority(l->ch_lcid, 0);
            ctrl(c, AVCT_CONNECT_CFM_EVT, 0, l->peer_addr);
        } else if (c->p_lcb == NULL && c->role == AVCT_ACP) {
            // Incoming messages find their connection by PID, so a link holds one acceptor per
            // PID. If two waiting acceptors share a PID, the one in the lower slot takes the link
            // and the other keeps waiting for another link.
            BOOLEAN taken = FALSE;
            for (int j = 0; j < AVCT_NUM_CONN; j++)
                if (avct_cb.ccb[j].allocated && avct_cb.ccb[j].p_lcb == l && avct_cb.ccb[j].pid == c->pid)
                    taken = TRUE;
            if (taken) continue;
            c->p_lcb = l;
            bound = TRUE;
            L2CA_SetTxPriority(l->ch_lcid, 0);
            ctrl(c, AVCT_CONNECT_IND_EVT, 0, l->peer_addr);
        }
    }
    // Nobody wants the channel. The state is already OPEN at this point, so the nested event
    // disconnects it and moves on to CLOSING.
    if (!bound) avct_lcb_event(l, AVCT_LCB_INT_CLOSE_EVT, NULL);
}

static void lcb_open_fail(tAVCT_LCB* l, tAVCT_LCB_EVT* e) {
    for (int i = 0; i < AVCT_NUM_CONN; i++) {
        tAVCT_CCB* c = &avct_cb.ccb[i];
        if (c->allocated && c->p_lcb == l)
            avct_ccb_dealloc(c, AVCT_CONNECT_CFM_EVT, e ? e->result : 0, l->peer_addr);
    }
}

// Connections that opened the link are freed, while acceptors are only detached and can be tied to
// the next link. With cfm set, a connection that asked for the close gets a confirmation and the
// others an indication. A NULL e reports result 0.
static void lcb_close(tAVCT_LCB* l, tAVCT_LCB_EVT* e, BOOLEAN cfm) {
    for (int i = 0; i < AVCT_NUM_CONN; i++) {
        tAVCT_CCB* c = &avct_cb.ccb[i];
        if (!c->allocated || c->p_lcb != l) continue;
        UINT8 evt = AVCT_DISCONNECT_IND_EVT;
        if (cfm && c->ch_close) {
            c->ch_close = 0;
            evt = AVCT_DISCONNECT_CFM_EVT;
        }
        if (c->role == AVCT_INT) {
            avct_ccb_dealloc(c, evt, e ? e->result : 0, l->peer_addr);
        } else {
            // Detached before the callback, so the user already sees the connection as unbound.
            c->p_lcb = NULL;
            ctrl(c, evt, e ? e->result : 0, l->peer_addr);
        }
    }
}
static void lcb_close_ind(tAVCT_LCB* l, tAVCT_LCB_EVT* e) {
    lcb_close(l, e, FALSE);
}
static void lcb_close_cfm(tAVCT_LCB* l, tAVCT_LCB_EVT* e) {
    lcb_close(l, e, TRUE);
}

static void lcb_msg_ind(tAVCT_LCB* l, tAVCT_LCB_EVT* e) {
    avct_lcb_msg_ind(l, e->p_buf);
}

static void lcb_cong_ind(tAVCT_LCB* l, tAVCT_LCB_EVT* e) {
    // The queue is served before the users hear of it, so packets already cut go out ahead of
    // whatever a callback sends.
    avct_lcb_cong_ind(l, e->cong);
    for (int i = 0; i < AVCT_NUM_CONN; i++) {
        tAVCT_CCB* c = &avct_cb.ccb[i];
        if (c->allocated && c->p_lcb == l)
            ctrl(c, e->cong ? AVCT_CONG_IND_EVT : AVCT_UNCONG_IND_EVT, 0, l->peer_addr);
    }
}

// The channel is already open, so the connection is confirmed at once without asking L2CAP for
// anything.
static void lcb_bind_conn(tAVCT_LCB* l, tAVCT_LCB_EVT* e) {
    e->p_ccb->p_lcb = l;
    ctrl(e->p_ccb, AVCT_CONNECT_CFM_EVT, 0, l->peer_addr);
}

// A closing link takes no new connection: this one is freed and its user told of a local failure.
static void lcb_bind_fail(tAVCT_LCB* l, tAVCT_LCB_EVT* e) {
    avct_ccb_dealloc(e->p_ccb, AVCT_CONNECT_CFM_EVT, AVCT_RESULT_LOCAL, l->peer_addr);
}

static void lcb_unbind_disc(tAVCT_LCB* l, tAVCT_LCB_EVT* e) {
    avct_ccb_dealloc(e->p_ccb, AVCT_DISCONNECT_CFM_EVT, 0, l->peer_addr);
}

// Releases one connection of an open link. Its browsing side is unbound first, while the link is
// still there. The channel closes only with its last connection; otherwise just this connection is
// freed.
static void lcb_chk_disc(tAVCT_LCB* l, tAVCT_LCB_EVT* e) {
    AVCT_TRACE_DEBUG("avct_lcb_chk_disc");
    tAVCT_CCB* c = e->p_ccb;
    if (c->p_bcb != NULL && avct_bcb_of(l)->allocated) avct_bcb_event(c->p_bcb, AVCT_LCB_UL_UNBIND_EVT, e);
    if (avct_lcb_last_ccb(l, c)) {
        AVCT_TRACE_DEBUG("closing");
        // Marks who asked, so that lcb_close later sends this connection a confirmation. The
        // connection stays allocated until then.
        c->ch_close = 1;
        avct_lcb_event(l, AVCT_LCB_INT_CLOSE_EVT, e);
    } else {
        AVCT_TRACE_DEBUG("dealloc ccb");
        lcb_unbind_disc(l, e);
    }
}

static void lcb_discard_msg(tAVCT_LCB*, tAVCT_LCB_EVT* e) {
    AVCT_TRACE_WARNING("Dropping msg");
    GKI_freebuf(e->ul_msg.p_buf);
}

static void lcb_free_msg_ind(tAVCT_LCB*, tAVCT_LCB_EVT* e) {
    if (e && e->p_buf) GKI_freebuf(e->p_buf);
}

// Runs as the second action after the connections were told of a close. Their callbacks may have
// tied a connection to this link again, and clearing the block would then leave p_lcb pointing at
// an empty slot, so a link in use is kept.
static void lcb_dealloc(tAVCT_LCB* l, tAVCT_LCB_EVT*) {
    AVCT_TRACE_DEBUG("avct_lcb_dealloc %d", l->allocated);
    for (int i = 0; i < AVCT_NUM_CONN; i++)
        if (avct_cb.ccb[i].allocated && avct_cb.ccb[i].p_lcb == l) {
            AVCT_TRACE_DEBUG("avct_lcb_dealloc used by ccb: %d", i);
            return;
        }
    AVCT_TRACE_DEBUG("avct_lcb_dealloc now");
    if (l->p_rx_msg) GKI_freebuf(l->p_rx_msg);
    // Packets held back by congestion still belong to the link and would be lost to the pool once
    // memset clears the queue.
    void* p;
    while ((p = GKI_dequeue(&l->tx_q)) != NULL) GKI_freebuf(p);
    memset(l, 0, sizeof(*l));
}

/* ---- browsing actions ------------------------------------------------------------------- */

static void bcb_chnl_open(tAVCT_BCB* b, tAVCT_LCB_EVT*) {
    tAVCT_LCB* l = avct_lcb_of(b);
    BTM_SetOutService(l->peer_addr, BTM_SEC_SERVICE_AVCTP_BROWSE, 0);
    // The browsing block has no allocation of its own; it takes the mark of its link, which makes
    // avct_bcb_by_lcid find it.
    b->allocated = l->allocated;
    b->ch_state = AVCT_CH_CONN;
    b->ch_lcid = L2CA_ErtmConnectReq(AVCT_BR_PSM, l->peer_addr, &avct_l2c_br_ertm_info);
    // Handled as for the link: LL_CLOSE in OPENING detaches the connections, then DEALLOC clears
    // the block and frees a message waiting in it.
    if (b->ch_lcid == 0) {
        b->ch_state = AVCT_CH_IDLE;
        tAVCT_LCB_EVT e;
        e.result = AVCT_RESULT_LOCAL;
        avct_bcb_event(b, AVCT_LCB_LL_CLOSE_EVT, &e);
    }
}

static void bcb_send_msg(tAVCT_BCB* b, tAVCT_LCB_EVT* e) {
    avct_bcb_send_msg(b, e->ul_msg.p_buf, e->ul_msg.label, e->ul_msg.cr, e->ul_msg.p_ccb->pid);
}

// Connections that asked for browsing are confirmed. Acceptors on the same link that have the
// browsing bit and no browsing block yet are bound and get an indication. With neither, the
// channel is closed again.
static void bcb_open_ind(tAVCT_BCB* b, tAVCT_LCB_EVT*) {
    tAVCT_LCB* l = avct_lcb_of(b);
    tAVCT_CCB* first = NULL;
    for (int i = 0; i < AVCT_NUM_CONN; i++) {
        tAVCT_CCB* c = &avct_cb.ccb[i];
        if (!c->allocated || c->p_lcb != l) continue;
        if (c->p_bcb == b) {
            ctrl(c, AVCT_BROWSE_CONN_CFM_EVT, 0, l->peer_addr);
        } else if (c->p_bcb == NULL && c->role == AVCT_ACP && (c->allocated & AVCT_ALOC_BCB)) {
            c->p_bcb = b;
            ctrl(c, AVCT_BROWSE_CONN_IND_EVT, 0, l->peer_addr);
        } else {
            continue;
        }
        if (first == NULL) first = c;
    }
    if (first == NULL) {
        avct_bcb_event(b, AVCT_LCB_INT_CLOSE_EVT, NULL);
        return;
    }
    // Sends the message bcb_discard_msg put aside. The pointer is cleared first because the send
    // takes over the buffer. The label and cr come back out of layer_specific: 0x0203 gives label
    // 3 and cr 2.
    if (b->p_tx_msg != NULL) {
        BT_HDR* m = b->p_tx_msg;
        b->p_tx_msg = NULL;
        UINT8 label = (UINT8)(m->layer_specific & 0xFF), cr = (UINT8)(m->layer_specific >> 8);
        m->layer_specific = 2;
        avct_bcb_send_msg(b, m, label, cr, first->pid);
    }
}

static void bcb_open_fail(tAVCT_BCB* b, tAVCT_LCB_EVT*) {
    for (int i = 0; i < AVCT_NUM_CONN; i++)
        if (avct_cb.ccb[i].allocated && avct_cb.ccb[i].p_bcb == b) avct_cb.ccb[i].p_bcb = NULL;
}

// On a confirmed close the block's ch_close, set by bcb_chk_disc, picks the event for all its
// connections; on a close by the peer each connection's role picks it.
static void bcb_close(tAVCT_BCB* b, tAVCT_LCB_EVT* e, BOOLEAN cfm) {
    tAVCT_LCB* l = avct_lcb_of(b);
    for (int i = 0; i < AVCT_NUM_CONN; i++) {
        tAVCT_CCB* c = &avct_cb.ccb[i];
        if (!c->allocated || c->p_bcb != b) continue;
        UINT8 evt;
        if (cfm)
            evt = b->ch_close ? AVCT_BROWSE_DISCONN_CFM_EVT : AVCT_BROWSE_DISCONN_IND_EVT;
        else
            evt = c->role == AVCT_ACP ? AVCT_BROWSE_DISCONN_IND_EVT : AVCT_BROWSE_DISCONN_CFM_EVT;
        c->p_bcb = NULL;
        // The connection's link has already gone, so nothing else holds it and it is freed along
        // with the report.
        if (cfm && c->p_lcb == NULL)
            avct_ccb_dealloc(c, evt, e ? e->result : 0, l->peer_addr);
        else
            ctrl(c, evt, e ? e->result : 0, l->peer_addr);
    }
    b->ch_close = 0;
}
static void bcb_close_ind(tAVCT_BCB* b, tAVCT_LCB_EVT* e) {
    bcb_close(b, e, FALSE);
}
static void bcb_close_cfm(tAVCT_BCB* b, tAVCT_LCB_EVT* e) {
    bcb_close(b, e, TRUE);
}

static void bcb_msg_ind(tAVCT_BCB* b, tAVCT_LCB_EVT* e) {
    avct_bcb_msg_ind(b, e->p_buf);
}

static void bcb_cong_ind(tAVCT_BCB* b, tAVCT_LCB_EVT* e) {
    tAVCT_LCB* l = avct_lcb_of(b);
    // Only the flag is kept; browsing has no queue to drain, so the users are simply told.
    b->cong = e->cong;
    for (int i = 0; i < AVCT_NUM_CONN; i++) {
        tAVCT_CCB* c = &avct_cb.ccb[i];
        if (c->allocated && c->p_bcb == b)
            ctrl(c, e->cong ? AVCT_BROWSE_CONG_IND_EVT : AVCT_BROWSE_UNCONG_IND_EVT, 0, l->peer_addr);
    }
}

static void bcb_bind_conn(tAVCT_BCB* b, tAVCT_LCB_EVT* e) {
    e->p_ccb->p_bcb = b;
    ctrl(e->p_ccb, AVCT_BROWSE_CONN_CFM_EVT, 0, avct_lcb_of(b)->peer_addr);
}

static void bcb_bind_fail(tAVCT_BCB* b, tAVCT_LCB_EVT* e) {
    e->p_ccb->p_bcb = NULL;
    ctrl(e->p_ccb, AVCT_BROWSE_CONN_CFM_EVT, AVCT_RESULT_LOCAL, avct_lcb_of(b)->peer_addr);
}

static void bcb_unbind_disc(tAVCT_BCB* b, tAVCT_LCB_EVT* e) {
    e->p_ccb->p_bcb = NULL;
    ctrl(e->p_ccb, AVCT_BROWSE_DISCONN_CFM_EVT, 0, avct_lcb_of(b)->peer_addr);
}

// Browsing counterpart of lcb_chk_disc: the last user closes the channel and stays bound until the
// close is reported, while an earlier one is detached and confirmed at once.
static void bcb_chk_disc(tAVCT_BCB* b, tAVCT_LCB_EVT* e) {
    AVCT_TRACE_DEBUG("avct_bcb_chk_disc");
    BOOLEAN only = TRUE;
    for (int i = 0; i < AVCT_NUM_CONN; i++)
        if (avct_cb.ccb[i].allocated && avct_cb.ccb[i].p_bcb == b && &avct_cb.ccb[i] != e->p_ccb)
            only = FALSE;
    if (only) {
        AVCT_TRACE_DEBUG("b closing");
        b->ch_close = 1;
        avct_bcb_event(b, AVCT_LCB_INT_CLOSE_EVT, e);
    } else {
        AVCT_TRACE_DEBUG("b unbind_disc");
        bcb_unbind_disc(b, e);
    }
}

static void bcb_discard_msg(tAVCT_BCB* b, tAVCT_LCB_EVT* e) {
    /* a message before the channel exists opens it, and waits for it */
    AVCT_TRACE_DEBUG("save msg in control block");
    // Only one message can wait, so a newer one replaces it.
    if (b->p_tx_msg) GKI_freebuf(b->p_tx_msg);
    b->p_tx_msg = e->ul_msg.p_buf;
    // layer_specific is free while the message waits, so it carries label and cr: label 3 with cr
    // 2 becomes 0x0203.
    b->p_tx_msg->layer_specific = (UINT16)(e->ul_msg.label | (e->ul_msg.cr << 8));
    if (b->state == AVCT_LCB_IDLE_ST && e->ul_msg.p_ccb->p_lcb != NULL) {
        // Bound before the event, so that bcb_open_ind confirms this connection and bcb_open_fail
        // can detach it. Once OPENING, later messages skip this step and just replace the waiting
        // one.
        e->ul_msg.p_ccb->p_bcb = b;
        tAVCT_LCB_EVT be;
        be.p_ccb = e->ul_msg.p_ccb;
        avct_bcb_event(b, AVCT_LCB_UL_BIND_EVT, &be);
    }
}

// Unlike lcb_dealloc this does not wait for users: it clears their p_bcb so that none points at
// the emptied block.
static void bcb_dealloc(tAVCT_BCB* b, tAVCT_LCB_EVT*) {
    AVCT_TRACE_DEBUG("avct_bcb_dealloc %d", b->allocated);
    for (int i = 0; i < AVCT_NUM_CONN; i++)
        if (avct_cb.ccb[i].p_bcb == b) avct_cb.ccb[i].p_bcb = NULL;
    if (b->p_tx_msg) GKI_freebuf(b->p_tx_msg);
    memset(b, 0, sizeof(*b));
}

/* ---- the machine ------------------------------------------------------------------------ */

enum {
    // These values index both action arrays, so a new action needs the same place in all three
    // lists.
    CHNL_OPEN,
    CHNL_DISC,
    SEND_MSG,
    OPEN_IND,
    OPEN_FAIL,
    CLOSE_IND,
    CLOSE_CFM,
    MSG_IND,
    CONG_IND,
    BIND_CONN,
    BIND_FAIL,
    UNBIND_DISC,
    CHK_DISC,
    DISCARD_MSG,
    DEALLOC,
    FREE_MSG_IND,
    NUM_ACT
};
// Marks an empty action slot; being one past the last action, it must never be used as an index.
#define X NUM_ACT

typedef void (*tAVCT_ACTION)(tAVCT_LCB*, tAVCT_LCB_EVT*);
static const tAVCT_ACTION avct_lcb_action[NUM_ACT] = {
    lcb_chnl_open, lcb_chnl_disc,   lcb_send_msg, lcb_open_ind,    lcb_open_fail, lcb_close_ind,
    lcb_close_cfm, lcb_msg_ind,     lcb_cong_ind, lcb_bind_conn,   lcb_bind_fail, lcb_unbind_disc,
    lcb_chk_disc,  lcb_discard_msg, lcb_dealloc,  lcb_free_msg_ind};
// Disconnecting and freeing a received packet need nothing specific to browsing, so the link's
// functions serve here too.
static const tAVCT_ACTION avct_bcb_action[NUM_ACT] = {
    bcb_chnl_open, lcb_chnl_disc,   bcb_send_msg, bcb_open_ind,    bcb_open_fail, bcb_close_ind,
    bcb_close_cfm, bcb_msg_ind,     bcb_cong_ind, bcb_bind_conn,   bcb_bind_fail, bcb_unbind_disc,
    bcb_chk_disc,  bcb_discard_msg, bcb_dealloc,  lcb_free_msg_ind};

// One transition: in state st, event evt runs a1, then a2, and leads to next.
typedef struct {
    UINT8 st, evt, a1, a2, next;
} tROW;
// A pair without a row changes nothing. UL_BIND while OPENING is one: lcb_open_ind later confirms
// every connection whose p_lcb is already the link.
static const tROW avct_lcb_st_tbl[] = {
    {AVCT_LCB_IDLE_ST, AVCT_LCB_UL_BIND_EVT, CHNL_OPEN, X, AVCT_LCB_OPENING_ST},
    {AVCT_LCB_IDLE_ST, AVCT_LCB_UL_UNBIND_EVT, UNBIND_DISC, X, AVCT_LCB_IDLE_ST},
    {AVCT_LCB_IDLE_ST, AVCT_LCB_UL_MSG_EVT, DISCARD_MSG, X, AVCT_LCB_IDLE_ST},
    {AVCT_LCB_IDLE_ST, AVCT_LCB_LL_OPEN_EVT, OPEN_IND, X, AVCT_LCB_OPEN_ST},
    {AVCT_LCB_IDLE_ST, AVCT_LCB_LL_CLOSE_EVT, CLOSE_IND, DEALLOC, AVCT_LCB_IDLE_ST},
    {AVCT_LCB_IDLE_ST, AVCT_LCB_LL_MSG_EVT, FREE_MSG_IND, X, AVCT_LCB_IDLE_ST},
    {AVCT_LCB_OPENING_ST, AVCT_LCB_UL_UNBIND_EVT, UNBIND_DISC, X, AVCT_LCB_OPENING_ST},
    {AVCT_LCB_OPENING_ST, AVCT_LCB_UL_MSG_EVT, DISCARD_MSG, X, AVCT_LCB_OPENING_ST},
    {AVCT_LCB_OPENING_ST, AVCT_LCB_INT_CLOSE_EVT, CHNL_DISC, X, AVCT_LCB_CLOSING_ST},
    {AVCT_LCB_OPENING_ST, AVCT_LCB_LL_OPEN_EVT, OPEN_IND, X, AVCT_LCB_OPEN_ST},
    {AVCT_LCB_OPENING_ST, AVCT_LCB_LL_CLOSE_EVT, OPEN_FAIL, DEALLOC, AVCT_LCB_IDLE_ST},
    {AVCT_LCB_OPENING_ST, AVCT_LCB_LL_MSG_EVT, FREE_MSG_IND, X, AVCT_LCB_OPENING_ST},
    {AVCT_LCB_OPENING_ST, AVCT_LCB_LL_CONG_EVT, CONG_IND, X, AVCT_LCB_OPENING_ST},
    {AVCT_LCB_OPEN_ST, AVCT_LCB_UL_BIND_EVT, BIND_CONN, X, AVCT_LCB_OPEN_ST},
    {AVCT_LCB_OPEN_ST, AVCT_LCB_UL_UNBIND_EVT, CHK_DISC, X, AVCT_LCB_OPEN_ST},
    {AVCT_LCB_OPEN_ST, AVCT_LCB_UL_MSG_EVT, SEND_MSG, X, AVCT_LCB_OPEN_ST},
    {AVCT_LCB_OPEN_ST, AVCT_LCB_INT_CLOSE_EVT, CHNL_DISC, X, AVCT_LCB_CLOSING_ST},
    {AVCT_LCB_OPEN_ST, AVCT_LCB_LL_CLOSE_EVT, CLOSE_IND, DEALLOC, AVCT_LCB_IDLE_ST},
    {AVCT_LCB_OPEN_ST, AVCT_LCB_LL_MSG_EVT, MSG_IND, X, AVCT_LCB_OPEN_ST},
    {AVCT_LCB_OPEN_ST, AVCT_LCB_LL_CONG_EVT, CONG_IND, X, AVCT_LCB_OPEN_ST},
    {AVCT_LCB_CLOSING_ST, AVCT_LCB_UL_BIND_EVT, BIND_FAIL, X, AVCT_LCB_CLOSING_ST},
    {AVCT_LCB_CLOSING_ST, AVCT_LCB_UL_MSG_EVT, DISCARD_MSG, X, AVCT_LCB_CLOSING_ST},
    {AVCT_LCB_CLOSING_ST, AVCT_LCB_LL_CLOSE_EVT, CLOSE_CFM, DEALLOC, AVCT_LCB_IDLE_ST},
    {AVCT_LCB_CLOSING_ST, AVCT_LCB_LL_MSG_EVT, FREE_MSG_IND, X, AVCT_LCB_CLOSING_ST},
};

static void run(tAVCT_LCB* p, UINT8 event, tAVCT_LCB_EVT* e, const tAVCT_ACTION* act, const char* what) {
    if (event >= AVCT_LCB_NUM_EVT || p->state > AVCT_LCB_CLOSING_ST) return;
    UINT8 idx = (UINT8)(is_bcb(p) ? p - avct_cb.bcb : p - avct_cb.lcb);
    AVCT_TRACE_DEBUG("%s lcb=%d event=%s state=%s", what, idx, avct_lcb_evt_str[event],
                     avct_lcb_st_str[p->state]);
    for (const tROW& r : avct_lcb_st_tbl) {
        if (r.st != p->state || r.evt != event) continue;
        // Stored before the actions, because they raise nested events that must see the new state.
        // Writing it afterwards would undo their moves, such as OPEN to CLOSING when lcb_open_ind
        // finds no user.
        p->state = r.next;
        if (r.a1 != X) act[r.a1](p, e);
        if (r.a2 != X) act[r.a2](p, e);
        return;
    }
    /* a buffer an unlisted row would leave behind is freed */
    if (event == AVCT_LCB_LL_MSG_EVT && e && e->p_buf) GKI_freebuf(e->p_buf);
    if (event == AVCT_LCB_UL_MSG_EVT && e && e->ul_msg.p_buf) GKI_freebuf(e->ul_msg.p_buf);
}

void avct_lcb_event(tAVCT_LCB* p_lcb, UINT8 event, tAVCT_LCB_EVT* p_data) {
    run(p_lcb, event, p_data, avct_lcb_action, "LCB");
}

void avct_bcb_event(tAVCT_BCB* p_bcb, UINT8 event, tAVCT_LCB_EVT* p_data) {
    run(p_bcb, event, p_data, avct_bcb_action, "BCB");
}
