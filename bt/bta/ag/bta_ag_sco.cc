/* The audio gateway's SCO and eSCO voice link: one machine shared by both control blocks. */
#include <string.h>

#include "bt_trace.h"
#include "bta_ag_int.h"

// Runs the voice link for the control blocks, with one shared state in bta_ag_cb.sco, where
// p_curr_scb owns the link and p_xfer_scb waits to take it over. Table actions turn requests into
// events for bta_ag_sco_event, which creates or removes links and picks the next state. BTM
// reports the outcome through callbacks that post SCO_OPEN or SCO_CLOSE, and these return as
// CONN_OPEN and CONN_CLOSE events. Incoming eSCO requests are the exception: they are answered and
// change the state directly in their callback. A block's sco_idx must be BTM_INVALID_SCO_INDEX
// before a new link can be created for it.
const tBTM_ESCO_PARAMS bta_ag_esco_params = {8000, 8000, 10, 0x0060, 0x033F, 1};

#define BTA_AG_SCO_PKT_EDR_MASK 0x03C0
#define BTA_AG_ESCO_PKT_MASK 0x0038
#define BTA_AG_HDQ_SCO_PKT 0x03C4
#define BTA_AG_SCO_ACP_PKT 0x03C7
#define BTA_AG_ESCO_ACP_PKT 0x033F
#define BTA_AG_HCI_LIMITED_RES 0x0D
#define BTA_AG_HCI_UNACCEPTABLE_ADDR 0x0F

// The current block gets the event if it is in use. Otherwise the owner is searched by the peer's
// address, and it counts only if its service connection is up.
static void bta_ag_sco_conn_cback(UINT16 sco_idx) {
    tBTA_AG_SCB* p_scb = bta_ag_cb.sco.p_curr_scb;
    if (p_scb == NULL || !p_scb->in_use) {
        p_scb = NULL;
        UINT8* a = BTM_ReadScoBdAddr(sco_idx);
        UINT16 handle = a ? bta_ag_idx_by_bdaddr(a) : 0;
        if (handle != 0) {
            p_scb = bta_ag_scb_by_idx(handle);
            if (p_scb != NULL && !p_scb->svc_conn) p_scb = NULL;
        }
    }
    if (p_scb != NULL) {
        bta_ag_post_event(p_scb, BTA_AG_SCO_OPEN_EVT);
        return;
    }
    /* a link nobody can own goes again */
    bta_ag_cb.sco.state = BTA_AG_SCO_SHUTDOWN_ST;
    bta_ag_cb.sco.p_curr_scb = NULL;
    BTM_RemoveSco(sco_idx);
}

// The event goes to the current block, since BTM names just the SCO index here.
static void bta_ag_sco_disc_cback(UINT16 sco_idx) {
    tBTA_AG_SCB* p_cur = bta_ag_cb.sco.p_curr_scb;
    APPL_TRACE_DEBUG("bta_ag_sco_disc_cback(): sco_idx: 0x%x  p_cur_scb: 0x%08x  sco.state: %d", sco_idx,
                     (unsigned)(uintptr_t)p_cur, bta_ag_cb.sco.state);
    APPL_TRACE_DEBUG("bta_ag_sco_disc_cback(): scb[0] addr: 0x%08x  in_use: %u  sco_idx: 0x%x  sco state: %u",
                     (unsigned)(uintptr_t)&bta_ag_cb.scb[0], bta_ag_cb.scb[0].in_use,
                     bta_ag_cb.scb[0].sco_idx, bta_ag_cb.sco.state);
    APPL_TRACE_DEBUG("bta_ag_sco_disc_cback(): scb[1] addr: 0x%08x  in_use: %u  sco_idx: 0x%x  sco state: %u",
                     (unsigned)(uintptr_t)&bta_ag_cb.scb[1], bta_ag_cb.scb[1].in_use,
                     bta_ag_cb.scb[1].sco_idx, bta_ag_cb.sco.state);
    if (p_cur != NULL && p_cur->in_use) {
        // A closed link with a different index is not the current one. If the current index is 2
        // and link 5 ends, nothing is posted; a current block without an index still accepts the
        // event.
        if (p_cur->sco_idx != sco_idx && p_cur->sco_idx != BTM_INVALID_SCO_INDEX) return;
        bta_ag_post_event(p_cur, BTA_AG_SCO_CLOSE_EVT);
        return;
    }
    APPL_TRACE_DEBUG("no scb for ag_sco_disc_cback");
    // The block was freed while its link was still up, so nobody can handle an event. The shared
    // state is put back here instead, or the next user would find a stale owner.
    if (p_cur != NULL) {
        p_cur->sco_idx = BTM_INVALID_SCO_INDEX;
        bta_ag_cb.sco.p_curr_scb = NULL;
        bta_ag_cb.sco.state = BTA_AG_SCO_SHUTDOWN_ST;
    }
}

// TRUE means that a disconnection has been started and a close event will follow. FALSE covers
// everything else: no link, a link that is not the active one when only_active is set, a removal
// finished at once, or an error. Callers use this to decide whether there is something to wait
// for.
static BOOLEAN bta_ag_remove_sco(tBTA_AG_SCB* p_scb, BOOLEAN only_active) {
    if (p_scb->sco_idx == BTM_INVALID_SCO_INDEX) return FALSE;
    if (only_active && p_scb->sco_idx != bta_ag_cb.sco.cur_idx) return FALSE;
    UINT8 status = BTM_RemoveSco(p_scb->sco_idx);
    APPL_TRACE_DEBUG("ag remove sco: inx 0x%04x, status:0x%x", p_scb->sco_idx, status);
    if (status == BTM_CMD_STARTED) {
        // The disconnect callback reports to p_curr_scb, so the block being closed has to be the
        // current one by then.
        bta_ag_cb.sco.p_curr_scb = p_scb;
        return TRUE;
    }
    // The link is already gone and no callback will clear the index, so it is cleared here;
    // otherwise bta_ag_create_sco would refuse the block.
    if (status == BTM_SUCCESS || status == BTM_UNKNOWN_ADDR) p_scb->sco_idx = BTM_INVALID_SCO_INDEX;
    return FALSE;
}

// Accepts in three states and otherwise rejects with BTA_AG_HCI_UNACCEPTABLE_ADDR. Callers must
// therefore answer first and move to OPENING afterwards: in OPENING the same request would be
// turned down.
static void bta_ag_sco_conn_rsp(tBTA_AG_SCB* p_scb, tBTM_ESCO_CONN_REQ_EVT_DATA* p_data) {
    tBTM_ESCO_PARAMS resp;
    UINT8 hci_status = 0;
    UINT8 st = bta_ag_cb.sco.state;
    if (st == BTA_AG_SCO_LISTEN_ST || st == BTA_AG_SCO_OPEN_XFER_ST || st == BTA_AG_SCO_CLOSE_XFER_ST) {
        // Parameters set by the application are used unchanged. Otherwise the defaults apply, with
        // packet types by link type: 0x033F for eSCO and 0x03C7 for SCO, or 0x03C4 when
        // marmot_is_hdq_headset says so, which lacks the two lowest bits.
        if (bta_ag_cb.sco.param_updated) {
            resp = bta_ag_cb.sco.params;
        } else {
            resp = bta_ag_esco_params;
            if (p_data->link_type != BTM_LINK_TYPE_SCO)
                resp.packet_types = BTA_AG_ESCO_ACP_PKT;
            else if (marmot_is_hdq_headset(p_data->bd_addr))
                resp.packet_types = BTA_AG_HDQ_SCO_PKT;
            else
                resp.packet_types = BTA_AG_SCO_ACP_PKT;
        }
        bta_sys_sco_use(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
        bta_ag_co_audio_state(bta_ag_scb_to_idx(p_scb), p_scb->app_id, BTA_AG_CO_AUD_STATE_SETUP);
    } else {
        hci_status = BTA_AG_HCI_UNACCEPTABLE_ADDR;
        resp = bta_ag_esco_params;
    }
    BTM_EScoConnRsp(p_data->sco_inx, hci_status, &resp);
}

// A change event is just traced. A connection request is refused with BTA_AG_HCI_LIMITED_RES
// unless its address leads to a block whose service connection is up.
void bta_ag_esco_connreq_cback(UINT8 event, tBTM_ESCO_EVT_DATA* p_data) {
    if (event == BTM_ESCO_CHG_EVT) {
        APPL_TRACE_EVENT("eSCO change event (inx %d): rtrans %d, rxlen %d, txlen %d, txint %d",
                         p_data->chg_evt.sco_inx, p_data->chg_evt.retrans_window, p_data->chg_evt.rx_pkt_len,
                         p_data->chg_evt.tx_pkt_len, p_data->chg_evt.tx_interval);
        return;
    }
    if (event != BTM_ESCO_CONN_REQ_EVT) return;
    UINT16 sco_inx = p_data->conn_evt.sco_inx;
    UINT8* a = BTM_ReadScoBdAddr(sco_inx);
    UINT16 handle = a ? bta_ag_idx_by_bdaddr(a) : 0;
    tBTA_AG_SCB* p_scb = handle ? bta_ag_scb_by_idx(handle) : NULL;
    if (p_scb == NULL || !p_scb->svc_conn) {
        APPL_TRACE_WARNING("no scb for bta_ag_esco_connreq_cback or no resources");
        BTM_EScoConnRsp(sco_inx, BTA_AG_HCI_LIMITED_RES, NULL);
        return;
    }
    // The request replaces the block's listening link, so its index is recorded before either path
    // below.
    p_scb->sco_idx = sco_inx;
    if (bta_ag_cb.sco.p_curr_scb != NULL) {
        APPL_TRACE_DEBUG("bta_ag_esco_connreq_cback: Begin XFER");
        // The answer has to wait until the old link is down, so the request is copied and the new
        // block remembered. CONN_CLOSE for the old link then finds both in the OPEN_XFER state and
        // sends the answer.
        bta_ag_cb.sco.conn_data = p_data->conn_evt;
        bta_ag_cb.sco.p_xfer_scb = p_scb;
        bta_ag_cb.sco.state = BTA_AG_SCO_OPEN_XFER_ST;
        if (!bta_ag_remove_sco(bta_ag_cb.sco.p_curr_scb, TRUE)) {
            APPL_TRACE_ERROR(
                "bta_ag_esco_connreq_cback: Nothing to remove so accept Conn Request (sco_inx 0x%04x)",
                sco_inx);
            // No close event will come, so the transfer is undone and the request answered now.
            // The state goes to LISTEN for the answer and to OPENING right after it.
            bta_ag_cb.sco.state = BTA_AG_SCO_LISTEN_ST;
            bta_ag_cb.sco.p_xfer_scb = NULL;
            bta_ag_sco_conn_rsp(p_scb, &p_data->conn_evt);
            bta_ag_cb.sco.state = BTA_AG_SCO_OPENING_ST;
            bta_ag_cb.sco.cur_idx = sco_inx;
            bta_ag_cb.sco.p_curr_scb = p_scb;
        }
        return;
    }
    APPL_TRACE_EVENT("bta_ag_esco_connreq_cback: Accept Conn Request (sco_inx 0x%04x)", sco_inx);
    bta_ag_sco_conn_rsp(p_scb, &p_data->conn_evt);
    bta_ag_cb.sco.state = BTA_AG_SCO_OPENING_ST;
    bta_ag_cb.sco.cur_idx = sco_inx;
    bta_ag_cb.sco.p_curr_scb = p_scb;
}

// With is_orig TRUE this starts a link to the peer and makes the block current. With FALSE it sets
// up a listening link and leaves p_curr_scb and cur_idx alone, so a block can listen while another
// one holds the voice link.
static void bta_ag_create_sco(tBTA_AG_SCB* p_scb, BOOLEAN is_orig) {
    // One block holds one index at a time. Callers that turn a listening link into an outgoing one
    // must remove it first, or nothing happens here but the warning.
    if (p_scb->sco_idx != BTM_INVALID_SCO_INDEX) {
        APPL_TRACE_WARNING("bta_ag_create_sco: Index 0x%04x Already In Use!", p_scb->sco_idx);
        return;
    }
    tBTM_ESCO_PARAMS params;
    if (bta_ag_cb.sco.param_updated) {
        params = bta_ag_cb.sco.params;
    } else {
        params = bta_ag_esco_params;
        params.packet_types = (UINT16)(p_bta_ag_cfg->sco_pkt_types | BTA_AG_SCO_PKT_EDR_MASK);
    }
    if (is_orig) {
        // eSCO is tried first, for an HFP peer above version 1.4. If the link closes before it
        // opens, bta_ag_sco_conn_close sees retry_with_sco_only and calls again; the flag now
        // leads to the other branch, which asks for plain SCO and clears it, so there is a single
        // retry.
        if (p_scb->conn_service == BTA_AG_HFP && p_scb->peer_version > BTA_AG_VERSION_1_4 &&
            !p_scb->retry_with_sco_only) {
            BTM_SetEScoMode(BTM_LINK_TYPE_ESCO, &params);
            UINT16 pt = params.packet_types;
            // Example: configured types 0x0007 become 0x03C7 with the EDR mask, and the range test
            // arms the retry although no bit of 0x0038 is set. Application parameters of 0x0007
            // get no mask, pass neither test and leave the flag off.
            if ((pt & BTA_AG_ESCO_PKT_MASK) || (pt >= 0x03C0 && pt <= 0x03FF)) {
                p_scb->retry_with_sco_only = TRUE;
                APPL_TRACE_EVENT("Setting retry_with_sco_only to TRUE");
            }
        } else {
            if (p_scb->retry_with_sco_only) APPL_TRACE_EVENT("retrying with SCO only");
            p_scb->retry_with_sco_only = FALSE;
            BTM_SetEScoMode(BTM_LINK_TYPE_SCO, &params);
        }
        bta_ag_cb.sco.p_curr_scb = p_scb;
        bta_sys_sco_use(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
        bta_ag_co_audio_state(bta_ag_scb_to_idx(p_scb), p_scb->app_id, BTA_AG_CO_AUD_STATE_SETUP);
        // Drops the index of the former link, so that an attempt that does not start leaves no old
        // link marked as active.
        bta_ag_cb.sco.cur_idx = BTM_INVALID_SCO_INDEX;
    } else {
        p_scb->retry_with_sco_only = FALSE;
    }
    UINT8 status = BTM_CreateSco(p_scb->peer_addr, is_orig, params.packet_types, &p_scb->sco_idx,
                                 bta_ag_sco_conn_cback, bta_ag_sco_disc_cback);
    if (status == BTM_CMD_STARTED) {
        if (is_orig)
            bta_ag_cb.sco.cur_idx = p_scb->sco_idx;
        else
            BTM_RegForEScoEvts(p_scb->sco_idx, bta_ag_esco_connreq_cback);
    }
    APPL_TRACE_EVENT("ag create sco: orig %d, inx 0x%04x, status 0x%x, pkt types 0x%04x", is_orig,
                     p_scb->sco_idx, status, params.packet_types);
}

/* the transitions that several states share */
static void bta_ag_sco_listen_unless_current(tBTA_AG_SCB* p_scb) {
    // The current block's own link is still opening, up or closing, so it gets its listening link
    // later, when the close event arrives.
    if (p_scb != bta_ag_cb.sco.p_curr_scb) bta_ag_create_sco(p_scb, FALSE);
}

// The index must already be invalid when this follows a closed link; bta_ag_sco_conn_close sees to
// that before it raises the event.
static void bta_ag_sco_listen_again(tBTA_AG_SCB* p_scb) {
    bta_ag_create_sco(p_scb, FALSE);
    bta_ag_cb.sco.state = BTA_AG_SCO_LISTEN_ST;
}

// Does not remove anything: it serves states where the current link is still on its way up or
// down, and the coming event finishes the transfer.
static void bta_ag_sco_xfer_to(tBTA_AG_SCB* p_scb) {
    bta_ag_cb.sco.p_xfer_scb = p_scb;
    bta_ag_cb.sco.state = BTA_AG_SCO_CLOSE_XFER_ST;
}

/* the other block's listening link goes; the current one waits for its link */
static void bta_ag_sco_shutdown_other(tBTA_AG_SCB* p_scb) {
    if (p_scb != bta_ag_cb.sco.p_curr_scb)
        bta_ag_remove_sco(p_scb, FALSE);
    else
        bta_ag_cb.sco.state = BTA_AG_SCO_SHUTTING_ST;
}

// Indexed by the SCO state, so the order must match the state numbers. The one %d in each string
// takes the event.
static const char* const bta_ag_sco_st_warn[] = {
    "BTA_AG_SCO_SHUTDOWN_ST: Ignoring event %d",   "BTA_AG_SCO_LISTEN_ST: Ignoring event %d",
    "BTA_AG_SCO_OPENING_ST: Ignoring event %d",    "BTA_AG_SCO_OPEN_CL_ST: Ignoring event %d",
    "BTA_AG_SCO_OPEN_XFER_ST: Ignoring event %d",  "BTA_AG_SCO_OPEN_ST: Ignoring event %d",
    "BTA_AG_SCO_CLOSING_ST: Ignoring event %d",    "BTA_AG_SCO_CLOSE_OP_ST: Ignoring event %d",
    "BTA_AG_SCO_CLOSE_XFER_ST: Ignoring event %d", "BTA_AG_SCO_SHUTTING_ST: Ignoring event %d"};

// p_scb is the block the event concerns, which need not be the one that owns the link. Example:
// block 1 has audio and block 2 asks for it. XFER moves OPEN to CLOSE_XFER, the close of link 1
// makes block 1 listen and calls out for block 2, and CONN_OPEN brings the state back to OPEN.
void bta_ag_sco_event(tBTA_AG_SCB* p_scb, UINT8 event) {
    tBTA_AG_SCO_CB* p_sco = &bta_ag_cb.sco;
    BOOLEAN handled = TRUE;
    APPL_TRACE_DEBUG("BTA ag sco evt (hdl 0x%04x): State %d, Event %d", bta_ag_scb_to_idx(p_scb),
                     p_sco->state, event);
    switch (p_sco->state) {
        // Audio cannot be opened from here; a listen event, raised when a service port opens, has
        // to come first.
        case BTA_AG_SCO_SHUTDOWN_ST:
            if (event == BTA_AG_SCO_LISTEN_E) {
                bta_ag_create_sco(p_scb, FALSE);
                p_sco->state = BTA_AG_SCO_LISTEN_ST;
            } else {
                handled = FALSE;
            }
            break;
        case BTA_AG_SCO_LISTEN_ST:
            switch (event) {
                case BTA_AG_SCO_LISTEN_E:
                case BTA_AG_SCO_CONN_CLOSE_E:
                    bta_ag_sco_listen_again(p_scb);
                    break;
                case BTA_AG_SCO_OPEN_E:
                    // The listening link gives up the block's index, without which
                    // bta_ag_create_sco would refuse the outgoing one.
                    bta_ag_remove_sco(p_scb, FALSE);
                    bta_ag_create_sco(p_scb, TRUE);
                    p_sco->state = BTA_AG_SCO_OPENING_ST;
                    break;
                case BTA_AG_SCO_SHUTDOWN_E:
                    bta_ag_remove_sco(p_scb, FALSE);
                    if (p_scb == p_sco->p_curr_scb) p_sco->p_curr_scb = NULL;
                    // The state belongs to the blocks together, so one block's shutdown must not
                    // stop listening while another block is still open.
                    p_sco->state =
                        bta_ag_other_scb_open(p_scb) ? BTA_AG_SCO_LISTEN_ST : BTA_AG_SCO_SHUTDOWN_ST;
                    break;
                default:
                    handled = FALSE;
            }
            break;
        case BTA_AG_SCO_OPENING_ST:
            switch (event) {
                case BTA_AG_SCO_LISTEN_E:
                    bta_ag_sco_listen_unless_current(p_scb);
                    break;
                case BTA_AG_SCO_XFER_E:
                    // The link still being set up cannot serve the new block. It is taken down
                    // when it opens, and the new block follows after its close.
                    bta_ag_sco_xfer_to(p_scb);
                    break;
                case BTA_AG_SCO_CLOSE_E:
                    // The request is remembered in the state alone; the link is removed once
                    // CONN_OPEN arrives.
                    p_sco->state = BTA_AG_SCO_OPEN_CL_ST;
                    break;
                case BTA_AG_SCO_SHUTDOWN_E:
                    if (p_scb != p_sco->p_curr_scb) {
                        bta_ag_remove_sco(p_scb, FALSE);
                    } else {
                        // Without an index there is no link whose callback could end a SHUTTING
                        // state, so the machine goes straight to SHUTDOWN.
                        p_sco->state = (p_scb->sco_idx == BTM_INVALID_SCO_INDEX) ? BTA_AG_SCO_SHUTDOWN_ST
                                                                                 : BTA_AG_SCO_SHUTTING_ST;
                    }
                    break;
                case BTA_AG_SCO_CONN_OPEN_E:
                    p_sco->state = BTA_AG_SCO_OPEN_ST;
                    break;
                case BTA_AG_SCO_CONN_CLOSE_E:
                    bta_ag_sco_listen_again(p_scb);
                    break;
                default:
                    handled = FALSE;
            }
            break;
        case BTA_AG_SCO_OPEN_CL_ST:
            switch (event) {
                case BTA_AG_SCO_OPEN_E:
                    // A new open simply cancels the close that was waiting, as the setup is still
                    // running.
                    p_sco->state = BTA_AG_SCO_OPENING_ST;
                    break;
                case BTA_AG_SCO_XFER_E:
                    bta_ag_sco_xfer_to(p_scb);
                    break;
                case BTA_AG_SCO_SHUTDOWN_E:
                    bta_ag_sco_shutdown_other(p_scb);
                    break;
                case BTA_AG_SCO_CONN_OPEN_E:
                    // Carries out the close that was asked for during setup.
                    bta_ag_remove_sco(p_scb, TRUE);
                    p_sco->state = BTA_AG_SCO_CLOSING_ST;
                    break;
                case BTA_AG_SCO_CONN_CLOSE_E:
                    p_sco->state = BTA_AG_SCO_LISTEN_ST;
                    break;
                default:
                    handled = FALSE;
            }
            break;
        case BTA_AG_SCO_OPEN_XFER_ST:
            switch (event) {
                case BTA_AG_SCO_CLOSE_E:
                    bta_ag_remove_sco(p_scb, TRUE);
                    p_sco->state = BTA_AG_SCO_CLOSING_ST;
                    break;
                case BTA_AG_SCO_SHUTDOWN_E:
                    bta_ag_remove_sco(p_scb, FALSE);
                    p_sco->state = BTA_AG_SCO_SHUTTING_ST;
                    break;
                case BTA_AG_SCO_CONN_CLOSE_E:
                    // The old block listens again and the stored request is answered while the
                    // state is still OPEN_XFER, in which bta_ag_sco_conn_rsp accepts. The new
                    // block becomes current and the state OPENING only after that.
                    bta_ag_create_sco(p_scb, FALSE);
                    if (p_sco->p_xfer_scb != NULL) {
                        bta_ag_sco_conn_rsp(p_sco->p_xfer_scb, &p_sco->conn_data);
                        p_sco->cur_idx = p_sco->p_xfer_scb->sco_idx;
                    }
                    p_sco->p_curr_scb = p_sco->p_xfer_scb;
                    p_sco->p_xfer_scb = NULL;
                    p_sco->state = BTA_AG_SCO_OPENING_ST;
                    break;
                default:
                    handled = FALSE;
            }
            break;
        case BTA_AG_SCO_OPEN_ST:
            switch (event) {
                case BTA_AG_SCO_LISTEN_E:
                    bta_ag_sco_listen_unless_current(p_scb);
                    break;
                case BTA_AG_SCO_XFER_E:
                    // p_scb is the block that wants the audio, so the removal has to name the
                    // current block instead.
                    if (p_sco->p_curr_scb != NULL) bta_ag_remove_sco(p_sco->p_curr_scb, TRUE);
                    p_sco->p_xfer_scb = p_scb;
                    p_sco->state = BTA_AG_SCO_CLOSE_XFER_ST;
                    break;
                case BTA_AG_SCO_CLOSE_E:
                    // Stays in OPEN when no disconnection was started, because CLOSING would then
                    // wait for an event that does not come.
                    if (bta_ag_remove_sco(p_scb, TRUE)) p_sco->state = BTA_AG_SCO_CLOSING_ST;
                    break;
                case BTA_AG_SCO_SHUTDOWN_E:
                    bta_ag_remove_sco(p_scb, FALSE);
                    // Another block's shutdown takes away just that block's own link and leaves
                    // the running audio and the state as they are.
                    if (p_scb == p_sco->p_curr_scb) p_sco->state = BTA_AG_SCO_SHUTTING_ST;
                    break;
                case BTA_AG_SCO_CONN_CLOSE_E:
                    bta_ag_sco_listen_again(p_scb);
                    break;
                default:
                    handled = FALSE;
            }
            break;
        case BTA_AG_SCO_CLOSING_ST:
            switch (event) {
                case BTA_AG_SCO_LISTEN_E:
                    bta_ag_sco_listen_unless_current(p_scb);
                    break;
                case BTA_AG_SCO_OPEN_E:
                    // The old link has to be gone before a new one is made, so the open request
                    // waits in this state for CONN_CLOSE.
                    p_sco->state = BTA_AG_SCO_CLOSE_OP_ST;
                    break;
                case BTA_AG_SCO_XFER_E:
                    bta_ag_sco_xfer_to(p_scb);
                    break;
                case BTA_AG_SCO_SHUTDOWN_E:
                    bta_ag_sco_shutdown_other(p_scb);
                    break;
                case BTA_AG_SCO_CONN_CLOSE_E:
                    bta_ag_sco_listen_again(p_scb);
                    break;
                default:
                    handled = FALSE;
            }
            break;
        case BTA_AG_SCO_CLOSE_OP_ST:
            switch (event) {
                case BTA_AG_SCO_LISTEN_E:
                    bta_ag_sco_listen_unless_current(p_scb);
                    break;
                case BTA_AG_SCO_CLOSE_E:
                    // Takes back the waiting open; the disconnection already under way goes on.
                    p_sco->state = BTA_AG_SCO_CLOSING_ST;
                    break;
                case BTA_AG_SCO_SHUTDOWN_E:
                    p_sco->state = BTA_AG_SCO_SHUTTING_ST;
                    break;
                case BTA_AG_SCO_CONN_CLOSE_E:
                    // sco_idx has been cleared before this event, so the new outgoing link can be
                    // created at once.
                    bta_ag_create_sco(p_scb, TRUE);
                    p_sco->state = BTA_AG_SCO_OPENING_ST;
                    break;
                default:
                    handled = FALSE;
            }
            break;
        case BTA_AG_SCO_CLOSE_XFER_ST:
            switch (event) {
                case BTA_AG_SCO_CLOSE_E:
                    // Forgetting the waiting block turns the transfer into a plain close, and no
                    // new link follows.
                    p_sco->p_xfer_scb = NULL;
                    p_sco->state = BTA_AG_SCO_CLOSING_ST;
                    break;
                case BTA_AG_SCO_SHUTDOWN_E:
                    p_sco->p_xfer_scb = NULL;
                    p_sco->state = BTA_AG_SCO_SHUTTING_ST;
                    break;
                case BTA_AG_SCO_CONN_OPEN_E:
                    // The link finished its setup after the transfer was asked for. The state is
                    // kept, so that the close which follows hands over to the waiting block.
                    bta_ag_remove_sco(p_scb, TRUE);
                    break;
                case BTA_AG_SCO_CONN_CLOSE_E: {
                    bta_ag_create_sco(p_scb, FALSE);
                    tBTA_AG_SCB* p_x = p_sco->p_xfer_scb;
                    // The pointer is kept in a local and cleared first. The waiting block then
                    // loses its listening link and calls out, which also makes it the current one.
                    p_sco->p_xfer_scb = NULL;
                    if (p_x != NULL) {
                        bta_ag_remove_sco(p_x, FALSE);
                        bta_ag_create_sco(p_x, TRUE);
                    }
                    p_sco->state = BTA_AG_SCO_OPENING_ST;
                    break;
                }
                default:
                    handled = FALSE;
            }
            break;
        case BTA_AG_SCO_SHUTTING_ST:
            switch (event) {
                case BTA_AG_SCO_CONN_OPEN_E:
                    // A link that comes up during a shutdown is removed again; its close event
                    // then ends this state.
                    bta_ag_remove_sco(p_scb, TRUE);
                    break;
                case BTA_AG_SCO_SHUTDOWN_E:
                case BTA_AG_SCO_CONN_CLOSE_E:
                    // This applies to a repeated shutdown. On a real close, bta_ag_sco_conn_close
                    // has already cleared both the index and p_curr_scb.
                    if (p_scb == p_sco->p_curr_scb) {
                        p_scb->sco_idx = BTM_INVALID_SCO_INDEX;
                        p_sco->p_curr_scb = NULL;
                    }
                    p_sco->state =
                        bta_ag_other_scb_open(p_scb) ? BTA_AG_SCO_LISTEN_ST : BTA_AG_SCO_SHUTDOWN_ST;
                    break;
                default:
                    handled = FALSE;
            }
            break;
        default:
            handled = FALSE;
            break;
    }
    // The bound check covers a state beyond the ten known ones, which is ignored without a trace.
    if (!handled && p_sco->state < sizeof(bta_ag_sco_st_warn) / sizeof(bta_ag_sco_st_warn[0]))
        APPL_TRACE_WARNING(bta_ag_sco_st_warn[p_sco->state], event);
}

// Both conditions are needed: the state is shared, so OPEN alone does not tell whose audio is
// running.
BOOLEAN bta_ag_sco_is_open(tBTA_AG_SCB* p_scb) {
    return bta_ag_cb.sco.state == BTA_AG_SCO_OPEN_ST && bta_ag_cb.sco.p_curr_scb == p_scb;
}

BOOLEAN bta_ag_sco_is_opening(tBTA_AG_SCB* p_scb) {
    return bta_ag_cb.sco.state == BTA_AG_SCO_OPENING_ST && bta_ag_cb.sco.p_curr_scb == p_scb;
}

// The parameters are copied and stay in force for outgoing, listening and accepted links until
// they are reset. Calling with set_reset TRUE but param NULL resets too.
void bta_ag_set_esco_param(BOOLEAN set_reset, const tBTM_ESCO_PARAMS* param) {
    if (set_reset && param != NULL) {
        bta_ag_cb.sco.params = *param;
        bta_ag_cb.sco.param_updated = TRUE;
        APPL_TRACE_DEBUG("bta_ag_set_esco_param : Setting ESCO parameters");
    } else {
        bta_ag_cb.sco.param_updated = FALSE;
        APPL_TRACE_DEBUG("bta_ag_set_esco_param : Resetting ESCO parameters to default");
    }
}

void bta_ag_sco_listen(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
    bta_ag_sco_event(p_scb, BTA_AG_SCO_LISTEN_E);
}

// If another block owns the link this becomes a transfer instead of a plain open, since the
// machine carries one voice link at a time.
void bta_ag_sco_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
    tBTA_AG_SCB* p_cur = bta_ag_cb.sco.p_curr_scb;
    bta_ag_sco_event(p_scb, (p_cur != NULL && p_cur != p_scb) ? BTA_AG_SCO_XFER_E : BTA_AG_SCO_OPEN_E);
}

// A block without a SCO index has nothing to close and raises no event.
void bta_ag_sco_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
    if (p_scb->sco_idx != BTM_INVALID_SCO_INDEX) {
        APPL_TRACE_DEBUG("bta_ag_sco_close: sco_inx = %d", p_scb->sco_idx);
        bta_ag_sco_event(p_scb, BTA_AG_SCO_CLOSE_E);
    }
}

void bta_ag_sco_shutdown(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
    bta_ag_sco_event(p_scb, BTA_AG_SCO_SHUTDOWN_E);
}

// The machine moves first, so the application's callback sees the new state. The report also goes
// out when the machine has just begun to remove the link because a close was waiting.
void bta_ag_sco_conn_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
    bta_ag_sco_event(p_scb, BTA_AG_SCO_CONN_OPEN_E);
    bta_sys_sco_open(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
    bta_ag_co_audio_state(bta_ag_scb_to_idx(p_scb), p_scb->app_id, BTA_AG_CO_AUD_STATE_ON);
    tBTA_AG_HDR hdr;
    hdr.handle = bta_ag_scb_to_idx(p_scb);
    hdr.app_id = p_scb->app_id;
    (*bta_ag_cb.p_cback)(BTA_AG_AUDIO_OPEN_EVT, (tBTA_AG*)&hdr);
    // The link did come up, so its later end is a normal close that must be reported, not a failed
    // eSCO attempt to repeat.
    p_scb->retry_with_sco_only = FALSE;
}

// Owner and index are cleared before anything else: the retry and the listening link both go
// through bta_ag_create_sco, which refuses a block that still has an index.
void bta_ag_sco_conn_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
    bta_ag_cb.sco.p_curr_scb = NULL;
    p_scb->sco_idx = BTM_INVALID_SCO_INDEX;
    if (p_scb->retry_with_sco_only) {
        /* the eSCO attempt failed: once more as plain SCO, and no close reported */
        bta_ag_create_sco(p_scb, TRUE);
    } else {
        // Has to precede the event below, which clears p_xfer_scb in a transfer; afterwards
        // OFF_XFER could no longer be told from OFF.
        bta_ag_co_audio_state(
            bta_ag_scb_to_idx(p_scb), p_scb->app_id,
            bta_ag_cb.sco.p_xfer_scb ? BTA_AG_CO_AUD_STATE_OFF_XFER : BTA_AG_CO_AUD_STATE_OFF);
        bta_ag_sco_event(p_scb, BTA_AG_SCO_CONN_CLOSE_E);
        bta_sys_sco_close(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
        // The voice path is given up when no call is active or in setup, or when a call is just
        // ending. post_sco is still intact here because bta_ag_post_sco_close runs as the next
        // action of the table row.
        if ((p_scb->call_ind == 0 && p_scb->callsetup_ind == 0) ||
            p_scb->post_sco == BTA_AG_POST_SCO_CALL_END)
            bta_sys_sco_unuse(BTA_ID_AG, p_scb->app_id, p_scb->peer_addr);
        tBTA_AG_HDR hdr;
        hdr.handle = bta_ag_scb_to_idx(p_scb);
        hdr.app_id = p_scb->app_id;
        (*bta_ag_cb.p_cback)(BTA_AG_AUDIO_CLOSE_EVT, (tBTA_AG*)&hdr);
    }
    p_scb->retry_with_sco_only = FALSE;
}

// Finishes work that had to wait for the voice link, such as a ring that should be heard in-band.
// Values meant for the close are left in place by the default case.
void bta_ag_post_sco_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
    switch (p_scb->post_sco) {
        case BTA_AG_POST_SCO_RING:
            bta_ag_send_ring(p_scb, p_data);
            p_scb->post_sco = BTA_AG_POST_SCO_NONE;
            break;
        case BTA_AG_POST_SCO_CALL_CONN:
            bta_ag_send_call_inds(p_scb, BTA_AG_IN_CALL_CONN_RES);
            p_scb->post_sco = BTA_AG_POST_SCO_NONE;
            break;
        default:
            break;
    }
}

void bta_ag_post_sco_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
    switch (p_scb->post_sco) {
        case BTA_AG_POST_SCO_CLOSE_RFC:
            // Cleared before the port is closed, so that the pending step cannot be run a second
            // time.
            p_scb->post_sco = BTA_AG_POST_SCO_NONE;
            bta_ag_rfc_do_close(p_scb, p_data);
            break;
        case BTA_AG_POST_SCO_CALL_CONN:
            bta_ag_send_call_inds(p_scb, BTA_AG_IN_CALL_CONN_RES);
            p_scb->post_sco = BTA_AG_POST_SCO_NONE;
            break;
        case BTA_AG_POST_SCO_CALL_ORIG:
            bta_ag_send_call_inds(p_scb, BTA_AG_OUT_CALL_ORIG_RES);
            p_scb->post_sco = BTA_AG_POST_SCO_NONE;
            break;
        case BTA_AG_POST_SCO_CALL_END:
            bta_ag_send_call_inds(p_scb, BTA_AG_END_CALL_RES);
            p_scb->post_sco = BTA_AG_POST_SCO_NONE;
            break;
        // One call ended while another is coming in: the end is reported first and the new call
        // after it, so the peer does not see two calls mixed.
        case BTA_AG_POST_SCO_CALL_END_INCALL:
            bta_ag_send_call_inds(p_scb, BTA_AG_END_CALL_RES);
            bta_ag_send_call_inds(p_scb, BTA_AG_IN_CALL_RES);
            if (!bta_ag_inband_enabled(p_scb) || (p_scb->features & BTA_AG_FEAT_NOSCO)) {
                p_scb->post_sco = BTA_AG_POST_SCO_NONE;
                bta_ag_send_ring(p_scb, p_data);
            } else {
                // In-band ringing needs audio, so the ring is set as pending before the link is
                // requested. SCO_OPEN then leads to bta_ag_post_sco_open, which sends it.
                p_scb->post_sco = BTA_AG_POST_SCO_RING;
                bta_ag_sco_open(p_scb, p_data);
            }
            break;
        default:
            break;
    }
}
