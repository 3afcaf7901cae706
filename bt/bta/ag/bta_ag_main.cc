/* The audio gateway's event routing, its control blocks and the table-driven machine. */
#include <string.h>

#include "bt_trace.h"
#include "bta_ag_int.h"

// Routes the audio gateway's messages to its control blocks and runs a table-driven machine on
// them. bta_ag_hdl_event finds the block from the 1-based handle in layer_specific;
// bta_ag_sm_execute then takes the row for the block's state and the event, stores the next state
// and runs up to two actions. Timer expiries and bta_ag_post_event enter through the same message
// queue, so their events are handled after the running action has returned. Enable has to come
// first, because it wipes this shared structure and sets the callback that later reports go to.
tBTA_AG_CB bta_ag_cb;

const tBTA_SYS_ID_REG bta_ag_reg = {bta_ag_hdl_event, BTA_AgDisable};

// These numbers fill the action cells of the state tables and also index bta_ag_action, so a new
// action needs its name and its function at the same position. BTA_AG_NUM_ACTIONS must stay last,
// as it is the count, 31 here.
enum {
    BTA_AG_REGISTER,
    BTA_AG_DEREGISTER,
    BTA_AG_START_OPEN,
    BTA_AG_RFC_DO_OPEN,
    BTA_AG_RFC_DO_CLOSE,
    BTA_AG_START_DEREG,
    BTA_AG_START_CLOSE,
    BTA_AG_RFC_OPEN,
    BTA_AG_RFC_ACP_OPEN,
    BTA_AG_RFC_CLOSE,
    BTA_AG_RFC_FAIL,
    BTA_AG_RFC_DATA,
    BTA_AG_DISC_INT_RES,
    BTA_AG_DISC_FAIL,
    BTA_AG_DISC_ACP_RES,
    BTA_AG_FREE_DB,
    BTA_AG_SCO_CONN_OPEN,
    BTA_AG_SCO_CONN_CLOSE,
    BTA_AG_SCO_LISTEN,
    BTA_AG_SCO_OPEN,
    BTA_AG_SCO_CLOSE,
    BTA_AG_SCO_SHUTDOWN,
    BTA_AG_POST_SCO_OPEN,
    BTA_AG_POST_SCO_CLOSE,
    BTA_AG_SVC_CONN_OPEN,
    BTA_AG_RESULT,
    BTA_AG_SETCODEC,
    BTA_AG_SEND_RING,
    BTA_AG_CI_SCO_DATA,
    BTA_AG_CI_RX_DATA,
    BTA_AG_RCVD_SLC_READY,
    BTA_AG_NUM_ACTIONS
};
// One past the last index, so it cannot be taken for a real action; bta_ag_sm_execute tests for it
// before it indexes the function table.
#define BTA_AG_IGNORE BTA_AG_NUM_ACTIONS

// Must follow the order of the enum. BTA_AG_RFC_DATA, for example, is 11 and has to find
// bta_ag_rfc_data as the twelfth entry.
static const tBTA_AG_ACTION bta_ag_action[] = {
    bta_ag_register,      bta_ag_deregister,     bta_ag_start_open,    bta_ag_rfc_do_open,
    bta_ag_rfc_do_close,  bta_ag_start_dereg,    bta_ag_start_close,   bta_ag_rfc_open,
    bta_ag_rfc_acp_open,  bta_ag_rfc_close,      bta_ag_rfc_fail,      bta_ag_rfc_data,
    bta_ag_disc_int_res,  bta_ag_disc_fail,      bta_ag_disc_acp_res,  bta_ag_free_db,
    bta_ag_sco_conn_open, bta_ag_sco_conn_close, bta_ag_sco_listen,    bta_ag_sco_open,
    bta_ag_sco_close,     bta_ag_sco_shutdown,   bta_ag_post_sco_open, bta_ag_post_sco_close,
    bta_ag_svc_conn_open, bta_ag_result,         bta_ag_setcodec,      bta_ag_send_ring,
    bta_ag_ci_sco_data,   bta_ag_ci_rx_data,     bta_ag_rcvd_slc_ready};
// Catches a missing or surplus entry, but not two entries in swapped places.
static_assert(sizeof(bta_ag_action) / sizeof(bta_ag_action[0]) == BTA_AG_NUM_ACTIONS,
              "one function per action");

#define BTA_AG_ACTIONS 2
#define BTA_AG_NEXT_STATE 2
#define BTA_AG_NUM_COLS 3
// The low byte of an event is its row number, so BTA_AG_MAX_EVT has to lie one past the last table
// event: rows 0x00 to 0x16 make 0x17, or 23 rows.
#define BTA_AG_NUM_EVTS (BTA_AG_MAX_EVT & 0x00FF)
#define I BTA_AG_IGNORE

// The third cell is stored unconditionally, so a row that changes nothing must still name its own
// state. A row left out of a table would be zero-filled, and zero means BTA_AG_REGISTER, not
// "ignore".
typedef UINT8 tBTA_AG_ST_TBL[BTA_AG_NUM_EVTS][BTA_AG_NUM_COLS];

/* rows in the order of the events 0x0500..0x0516 */
static const tBTA_AG_ST_TBL bta_ag_st_init = {
    /* API_REGISTER */ {BTA_AG_REGISTER, I, BTA_AG_INIT_ST},
    /* API_DEREGISTER */ {BTA_AG_DEREGISTER, I, BTA_AG_INIT_ST},
    /* API_OPEN */ {BTA_AG_START_OPEN, I, BTA_AG_OPENING_ST},
    /* API_CLOSE */ {I, I, BTA_AG_INIT_ST},
    /* API_AUDIO_OPEN */ {I, I, BTA_AG_INIT_ST},
    /* API_AUDIO_CLOSE */ {I, I, BTA_AG_INIT_ST},
    /* API_RESULT */ {I, I, BTA_AG_INIT_ST},
    /* API_SETCODEC */ {I, I, BTA_AG_INIT_ST},
    /* RFC_OPEN */ {BTA_AG_RFC_ACP_OPEN, BTA_AG_SCO_LISTEN, BTA_AG_OPEN_ST},
    /* RFC_CLOSE */ {I, I, BTA_AG_INIT_ST},
    /* RFC_SRV_CLOSE */ {I, I, BTA_AG_INIT_ST},
    /* RFC_DATA */ {I, I, BTA_AG_INIT_ST},
    /* SCO_OPEN */ {BTA_AG_SCO_CONN_OPEN, I, BTA_AG_INIT_ST},
    /* SCO_CLOSE */ {BTA_AG_SCO_CONN_CLOSE, I, BTA_AG_INIT_ST},
    /* DISC_ACP_RES */ {BTA_AG_FREE_DB, I, BTA_AG_INIT_ST},
    /* a discovery result that arrives after a close still owns the database */
    /* DISC_INT_RES */ {BTA_AG_FREE_DB, I, BTA_AG_INIT_ST},
    /* DISC_OK */ {I, I, BTA_AG_INIT_ST},
    /* DISC_FAIL */ {I, I, BTA_AG_INIT_ST},
    /* CI_RX_WRITE */ {I, I, BTA_AG_INIT_ST},
    /* RING_TOUT */ {I, I, BTA_AG_INIT_ST},
    /* SVC_TOUT */ {I, I, BTA_AG_INIT_ST},
    /* CI_SCO_DATA */ {I, I, BTA_AG_INIT_ST},
    /* CI_SLC_READY */ {I, I, BTA_AG_INIT_ST}};

// Opening goes through stages within this state: DISC_INT_RES takes the search result, DISC_OK
// starts the RFCOMM connection and RFC_OPEN moves on to open. In the API_DEREGISTER row the close
// can come before the deregistration because bta_ag_rfc_do_close does not run the close event
// itself, so that event cannot slip in between the two actions.
static const tBTA_AG_ST_TBL bta_ag_st_opening = {
    /* API_REGISTER */ {I, I, BTA_AG_OPENING_ST},
    /* API_DEREGISTER */ {BTA_AG_RFC_DO_CLOSE, BTA_AG_START_DEREG, BTA_AG_CLOSING_ST},
    /* API_OPEN */ {I, I, BTA_AG_OPENING_ST},
    /* API_CLOSE */ {BTA_AG_RFC_DO_CLOSE, I, BTA_AG_CLOSING_ST},
    /* API_AUDIO_OPEN */ {I, I, BTA_AG_OPENING_ST},
    /* API_AUDIO_CLOSE */ {I, I, BTA_AG_OPENING_ST},
    /* API_RESULT */ {I, I, BTA_AG_OPENING_ST},
    /* API_SETCODEC */ {I, I, BTA_AG_OPENING_ST},
    /* RFC_OPEN */ {BTA_AG_RFC_OPEN, BTA_AG_SCO_LISTEN, BTA_AG_OPEN_ST},
    /* RFC_CLOSE */ {BTA_AG_RFC_FAIL, I, BTA_AG_INIT_ST},
    /* RFC_SRV_CLOSE */ {I, I, BTA_AG_OPENING_ST},
    /* RFC_DATA */ {I, I, BTA_AG_OPENING_ST},
    /* SCO_OPEN */ {BTA_AG_SCO_CONN_OPEN, I, BTA_AG_OPENING_ST},
    /* SCO_CLOSE */ {BTA_AG_SCO_CONN_CLOSE, I, BTA_AG_OPENING_ST},
    /* DISC_ACP_RES */ {I, I, BTA_AG_OPENING_ST},
    /* DISC_INT_RES */ {BTA_AG_DISC_INT_RES, I, BTA_AG_OPENING_ST},
    /* DISC_OK */ {BTA_AG_RFC_DO_OPEN, I, BTA_AG_OPENING_ST},
    /* DISC_FAIL */ {BTA_AG_DISC_FAIL, I, BTA_AG_INIT_ST},
    /* CI_RX_WRITE */ {I, I, BTA_AG_OPENING_ST},
    /* RING_TOUT */ {I, I, BTA_AG_OPENING_ST},
    /* SVC_TOUT */ {I, I, BTA_AG_OPENING_ST},
    /* CI_SCO_DATA */ {I, I, BTA_AG_OPENING_ST},
    /* CI_SLC_READY */ {I, I, BTA_AG_OPENING_ST}};

// Results, codec choice, audio requests, AT data and the ring and service timers have actions in
// this state alone. The SCO rows put the work held back in post_sco into the second cell, so it
// runs after the SCO machine has dealt with the event.
static const tBTA_AG_ST_TBL bta_ag_st_open = {
    /* API_REGISTER */ {I, I, BTA_AG_OPEN_ST},
    /* API_DEREGISTER */ {BTA_AG_START_CLOSE, BTA_AG_START_DEREG, BTA_AG_CLOSING_ST},
    /* API_OPEN */ {I, I, BTA_AG_OPEN_ST},
    /* API_CLOSE */ {BTA_AG_START_CLOSE, I, BTA_AG_CLOSING_ST},
    /* API_AUDIO_OPEN */ {BTA_AG_SCO_OPEN, I, BTA_AG_OPEN_ST},
    /* API_AUDIO_CLOSE */ {BTA_AG_SCO_CLOSE, I, BTA_AG_OPEN_ST},
    /* API_RESULT */ {BTA_AG_RESULT, I, BTA_AG_OPEN_ST},
    /* API_SETCODEC */ {BTA_AG_SETCODEC, I, BTA_AG_OPEN_ST},
    /* RFC_OPEN */ {I, I, BTA_AG_OPEN_ST},
    /* RFC_CLOSE */ {BTA_AG_RFC_CLOSE, I, BTA_AG_INIT_ST},
    /* RFC_SRV_CLOSE */ {I, I, BTA_AG_OPEN_ST},
    /* RFC_DATA */ {BTA_AG_RFC_DATA, I, BTA_AG_OPEN_ST},
    /* SCO_OPEN */ {BTA_AG_SCO_CONN_OPEN, BTA_AG_POST_SCO_OPEN, BTA_AG_OPEN_ST},
    /* SCO_CLOSE */ {BTA_AG_SCO_CONN_CLOSE, BTA_AG_POST_SCO_CLOSE, BTA_AG_OPEN_ST},
    /* DISC_ACP_RES */ {BTA_AG_DISC_ACP_RES, I, BTA_AG_OPEN_ST},
    /* DISC_INT_RES */ {I, I, BTA_AG_OPEN_ST},
    /* DISC_OK */ {I, I, BTA_AG_OPEN_ST},
    /* DISC_FAIL */ {I, I, BTA_AG_OPEN_ST},
    /* CI_RX_WRITE */ {BTA_AG_CI_RX_DATA, I, BTA_AG_OPEN_ST},
    /* RING_TOUT */ {BTA_AG_SEND_RING, I, BTA_AG_OPEN_ST},
    /* SVC_TOUT */ {BTA_AG_SVC_CONN_OPEN, I, BTA_AG_OPEN_ST},
    /* CI_SCO_DATA */ {BTA_AG_CI_SCO_DATA, I, BTA_AG_OPEN_ST},
    /* CI_SLC_READY */ {BTA_AG_RCVD_SLC_READY, I, BTA_AG_OPEN_ST}};

// SCO events are still served here, since a voice link can end while the block is closing, and
// bta_ag_post_sco_close may then be the step that closes the RFCOMM port. Discovery results just
// free the database; their contents are no longer wanted.
static const tBTA_AG_ST_TBL bta_ag_st_closing = {
    /* API_REGISTER */ {I, I, BTA_AG_CLOSING_ST},
    /* API_DEREGISTER */ {BTA_AG_START_DEREG, I, BTA_AG_CLOSING_ST},
    /* API_OPEN */ {I, I, BTA_AG_CLOSING_ST},
    /* API_CLOSE */ {I, I, BTA_AG_CLOSING_ST},
    /* API_AUDIO_OPEN */ {I, I, BTA_AG_CLOSING_ST},
    /* API_AUDIO_CLOSE */ {I, I, BTA_AG_CLOSING_ST},
    /* API_RESULT */ {I, I, BTA_AG_CLOSING_ST},
    /* API_SETCODEC */ {I, I, BTA_AG_CLOSING_ST},
    /* RFC_OPEN */ {I, I, BTA_AG_CLOSING_ST},
    /* RFC_CLOSE */ {BTA_AG_RFC_CLOSE, I, BTA_AG_INIT_ST},
    /* RFC_SRV_CLOSE */ {I, I, BTA_AG_CLOSING_ST},
    /* RFC_DATA */ {I, I, BTA_AG_CLOSING_ST},
    /* SCO_OPEN */ {BTA_AG_SCO_CONN_OPEN, I, BTA_AG_CLOSING_ST},
    /* SCO_CLOSE */ {BTA_AG_SCO_CONN_CLOSE, BTA_AG_POST_SCO_CLOSE, BTA_AG_CLOSING_ST},
    /* DISC_ACP_RES */ {BTA_AG_FREE_DB, I, BTA_AG_CLOSING_ST},
    /* DISC_INT_RES */ {BTA_AG_FREE_DB, I, BTA_AG_INIT_ST},
    /* DISC_OK */ {I, I, BTA_AG_CLOSING_ST},
    /* DISC_FAIL */ {I, I, BTA_AG_CLOSING_ST},
    /* CI_RX_WRITE */ {I, I, BTA_AG_CLOSING_ST},
    /* RING_TOUT */ {I, I, BTA_AG_CLOSING_ST},
    /* SVC_TOUT */ {I, I, BTA_AG_CLOSING_ST},
    /* CI_SCO_DATA */ {I, I, BTA_AG_CLOSING_ST},
    /* CI_SLC_READY */ {I, I, BTA_AG_CLOSING_ST}};
#undef I

// Indexed by the block's state, so the order must match the state numbers. A freshly zeroed block
// has state 0 and therefore starts in the init table.
static const tBTA_AG_ST_TBL* const bta_ag_st_tbl[] = {&bta_ag_st_init, &bta_ag_st_opening, &bta_ag_st_open,
                                                      &bta_ag_st_closing};

// Sends the event stored in the timer entry as a message instead of running the machine here. The
// handle is looked up again on arrival, so an expiry for a block that was freed meanwhile is
// dropped, unless the slot has been taken anew.
void bta_ag_timer_cback(TIMER_LIST_ENT* p_tle, UINT32) {
    if (p_tle == NULL) return;
    BT_HDR* p_buf = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
    if (p_buf == NULL) return;
    p_buf->event = p_tle->event;
    p_buf->layer_specific = bta_ag_scb_to_idx((tBTA_AG_SCB*)p_tle->param);
    bta_sys_sendmsg(p_buf);
}

// The message is a bare BT_HDR, so an action reached through it must not read further fields from
// p_data. Use this when an event must wait until the current table row is finished.
void bta_ag_post_event(tBTA_AG_SCB* p_scb, UINT16 event) {
    BT_HDR* p_buf = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
    if (p_buf == NULL) return;
    p_buf->event = event;
    p_buf->layer_specific = bta_ag_scb_to_idx(p_scb);
    bta_sys_sendmsg(p_buf);
}

static tBTA_AG_SCB* bta_ag_scb_alloc(void) {
    for (int i = 0; i < BTA_AG_NUM_SCB; i++) {
        tBTA_AG_SCB* p_scb = &bta_ag_cb.scb[i];
        if (!p_scb->in_use) {
            // The wipe also sets the state to 0, the init table, and clears what the last user of
            // the slot left behind.
            memset(p_scb, 0, sizeof(*p_scb));
            p_scb->in_use = TRUE;
            // Zero could be a real SCO index, so "no link" has to be written explicitly after the
            // wipe.
            p_scb->sco_idx = BTM_INVALID_SCO_INDEX;
            p_scb->timer.p_cback = bta_ag_timer_cback;
            p_scb->timer.param = (uintptr_t)p_scb;
            APPL_TRACE_DEBUG("bta_ag_scb_alloc %d", bta_ag_scb_to_idx(p_scb));
            return p_scb;
        }
    }
    APPL_TRACE_WARNING("Out of ag scbs");
    return NULL;
}

// The timer, the discovery database and the AT parser are released first, while the block still
// holds what is needed to reach them. The memset then marks the slot unused.
void bta_ag_scb_dealloc(tBTA_AG_SCB* p_scb) {
    APPL_TRACE_DEBUG("bta_ag_scb_dealloc %d", bta_ag_scb_to_idx(p_scb));
    bta_sys_stop_timer(&p_scb->timer);
    if (p_scb->p_disc_db != NULL) GKI_freebuf(p_scb->p_disc_db);
    bta_ag_at_reinit(&p_scb->at_cb);
    memset(p_scb, 0, sizeof(*p_scb));
    p_scb->sco_idx = BTM_INVALID_SCO_INDEX;
}

// A handle is the slot number plus one, which leaves 0 free for "no block": slot 0 gives 1. The
// pointer must lie inside bta_ag_cb.scb.
UINT16 bta_ag_scb_to_idx(tBTA_AG_SCB* p_scb) {
    return (UINT16)((p_scb - bta_ag_cb.scb) + 1);
}

// Returns NULL for 0, for a handle beyond the array and for an unused slot, so callers can pass on
// a handle from a message unchecked.
tBTA_AG_SCB* bta_ag_scb_by_idx(UINT16 idx) {
    if (idx > 0 && idx <= BTA_AG_NUM_SCB) {
        tBTA_AG_SCB* p_scb = &bta_ag_cb.scb[idx - 1];
        if (p_scb->in_use) return p_scb;
        APPL_TRACE_DEBUG("ag scb idx %d not allocated", idx);
    } else {
        APPL_TRACE_DEBUG("ag scb idx %d out of range", idx);
    }
    return NULL;
}

// HFP wins when both services are set; a mask without the HFP bit gives HSP.
UINT8 bta_ag_service_to_idx(UINT32 services) {
    return (services & BTA_HFP_SERVICE_MASK) ? BTA_AG_HFP : BTA_AG_HSP;
}

// Returns a handle, not an array index, so 0 means that no used block has this address or that the
// address is NULL.
UINT16 bta_ag_idx_by_bdaddr(const BD_ADDR peer_addr) {
    if (peer_addr != NULL) {
        for (int i = 0; i < BTA_AG_NUM_SCB; i++) {
            tBTA_AG_SCB* p_scb = &bta_ag_cb.scb[i];
            if (p_scb->in_use && bdcmp(peer_addr, p_scb->peer_addr) == 0) return (UINT16)(i + 1);
        }
    }
    APPL_TRACE_WARNING("No ag scb for peer addr");
    return 0;
}

// The SCO machine asks this on a shutdown: if another block is open it goes on listening,
// otherwise it shuts down.
BOOLEAN bta_ag_other_scb_open(tBTA_AG_SCB* p_curr_scb) {
    for (int i = 0; i < BTA_AG_NUM_SCB; i++) {
        tBTA_AG_SCB* p_scb = &bta_ag_cb.scb[i];
        if (p_scb->in_use && p_scb != p_curr_scb && p_scb->state == BTA_AG_OPEN_ST) return TRUE;
    }
    APPL_TRACE_DEBUG("No other ag scb open");
    return FALSE;
}

// Example: event 0x0508 in the init state picks row 8, RFC_OPEN. The state becomes open,
// bta_ag_rfc_acp_open runs and then bta_ag_sco_listen.
void bta_ag_sm_execute(tBTA_AG_SCB* p_scb, UINT16 event, tBTA_AG_DATA* p_data) {
    APPL_TRACE_DEBUG("AG evt (hdl 0x%04x): State %d, Event 0x%04x", bta_ag_scb_to_idx(p_scb), p_scb->state,
                     event);
    UINT8 ev = (UINT8)(event & 0x00FF);
    if (ev >= BTA_AG_NUM_EVTS || p_scb->state >= sizeof(bta_ag_st_tbl) / sizeof(bta_ag_st_tbl[0])) {
        APPL_TRACE_ERROR("AG evt out of range, ignoring...");
        return;
    }
    // The state is not written again after the actions, so a nested run has the last word. When
    // bta_ag_rfc_do_open fails it runs RFC_CLOSE at once, which sets init, and coming back here
    // does not restore opening.
    const UINT8* row = (*bta_ag_st_tbl[p_scb->state])[ev];
    /* the new state first: an action that raises a further event on this block sees it */
    p_scb->state = row[BTA_AG_NEXT_STATE];
    // An ignore mark ends the row, so a single action belongs in the first cell.
    for (int i = 0; i < BTA_AG_ACTIONS; i++) {
        if (row[i] != BTA_AG_IGNORE)
            (*bta_ag_action[row[i]])(p_scb, p_data);
        else
            break;
    }
}

// The callback is stored after the wipe, which would erase it, and called last, when the structure
// is ready for use.
static void bta_ag_api_enable(tBTA_AG_DATA* p_data) {
    memset(&bta_ag_cb, 0, sizeof(bta_ag_cb));
    for (int i = 0; i < BTA_AG_NUM_SCB; i++) bta_ag_cb.scb[i].sco_idx = BTM_INVALID_SCO_INDEX;
    bta_ag_cb.p_cback = p_data->api_enable.p_cback;
    bta_ag_cb.parse_mode = p_data->api_enable.parse_mode;
    bta_ag_co_init();
    (*bta_ag_cb.p_cback)(BTA_AG_ENABLE_EVT, NULL);
}

// Deregistration goes through the table of each block's own state, so an idle block deregisters
// directly while an opening or open one begins to close first.
static void bta_ag_api_disable(tBTA_AG_DATA* p_data) {
    for (int i = 0; i < BTA_AG_NUM_SCB; i++) {
        tBTA_AG_SCB* p_scb = &bta_ag_cb.scb[i];
        if (p_scb->in_use) bta_ag_sm_execute(p_scb, BTA_AG_API_DEREGISTER_EVT, p_data);
    }
}

// Enable and disable have no table rows and are served directly. Register carries no handle yet
// and gets a new block; if none is free, the machine is not run.
BOOLEAN bta_ag_hdl_event(BT_HDR* p_msg) {
    tBTA_AG_DATA* p_data = (tBTA_AG_DATA*)p_msg;
    tBTA_AG_SCB* p_scb;
    switch (p_msg->event) {
        case BTA_AG_API_ENABLE_EVT:
            bta_ag_api_enable(p_data);
            break;
        case BTA_AG_API_DISABLE_EVT:
            bta_ag_api_disable(p_data);
            break;
        case BTA_AG_API_REGISTER_EVT:
            if ((p_scb = bta_ag_scb_alloc()) != NULL) bta_ag_sm_execute(p_scb, p_msg->event, p_data);
            break;
        case BTA_AG_API_RESULT_EVT:
            // The result is offered to each used block, and those that are not open ignore it
            // through their tables.
            if (p_msg->layer_specific == BTA_AG_HANDLE_ALL) {
                for (int i = 0; i < BTA_AG_NUM_SCB; i++) {
                    if (bta_ag_cb.scb[i].in_use) bta_ag_sm_execute(&bta_ag_cb.scb[i], p_msg->event, p_data);
                }
            } else if ((p_scb = bta_ag_scb_by_idx(p_msg->layer_specific)) != NULL) {
                bta_ag_sm_execute(p_scb, p_msg->event, p_data);
            }
            break;
        default:
            if ((p_scb = bta_ag_scb_by_idx(p_msg->layer_specific)) != NULL)
                bta_ag_sm_execute(p_scb, p_msg->event, p_data);
            break;
    }
    return TRUE;
}
