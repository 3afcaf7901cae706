/* Message access server: event routing, enable, start, stop, disable and close, the session
 * and notification client state tables, lookups and the power-manager bookkeeping. */
#include <stdio.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_mse_int.h"
#include "btm_int.h"
#include "goep_api.h"

// Runs the message access server on the stack task. bta_mse_hdl_event handles API requests
// directly or finds the session or client that an event belongs to, then passes it to one of two
// table-driven state machines, whose actions do the protocol work. Start builds an instance and
// puts its sessions in the listening state; stop and disable close sessions first and release the
// instance once none is left to close. All of it shares this block, which enable clears, and
// results go to the callback stored in it.
tBTA_MSE_CB bta_mse_cb;

/* the message access server target */
static const UINT8 bta_mse_mas_target[16] = {0xBB, 0x58, 0x2B, 0x40, 0x42, 0x0C, 0x11, 0xDB,
                                             0xB0, 0xDE, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};

// Silent until an enable has stored a callback. The pointer outlives a disable, so a second
// disable can still be answered.
void bta_mse_send_evt(UINT8 event, tBTA_MSE* p_data) {
    if (bta_mse_cb.p_cback) bta_mse_cb.p_cback(event, p_data);
}

// Stop results are filled in through the start member too, which relies on both having the status
// and instance id in the same places.
static void bta_mse_report(UINT8 event, UINT8 status, UINT8 id) {
    tBTA_MSE ev;
    memset(&ev, 0, sizeof ev);
    ev.start.status = status;
    ev.start.mas_instance_id = id;
    bta_mse_send_evt(event, &ev);
}

/* ---- lookups ---------------------------------------------------------------------------- */

static BOOLEAN bta_mse_find_inst_id(UINT8 id, UINT8* p_idx) {
    for (UINT8 i = 0; i < BTA_MSE_NUM_INST; i++) {
        // The in_use test is needed because a cleared slot has id 0, which would otherwise match a
        // request for instance 0.
        if (bta_mse_cb.scb[i].in_use && bta_mse_cb.scb[i].mas_inst_id == id) {
            *p_idx = i;
            return TRUE;
        }
    }
    return FALSE;
}

// Finds a session by its own handle, not by the listening server's. connected_only leaves out
// listening sessions but still accepts closing ones, whose OBEX events must reach the state
// machine.
static BOOLEAN bta_mse_find_sess_by_handle(tOBX_HANDLE h, BOOLEAN connected_only, UINT8* p_i, UINT8* p_s) {
    for (UINT8 i = 0; i < BTA_MSE_NUM_INST; i++) {
        if (!bta_mse_cb.scb[i].in_use) continue;
        for (UINT8 s = 0; s < BTA_MSE_NUM_SESS; s++) {
            tBTA_MSE_MA_SESS_CB* p = &bta_mse_cb.scb[i].sess[s];
            // Handle 0 marks a session without a connection, so a request carrying 0 finds
            // nothing.
            if (p->obx_handle != h || p->obx_handle == 0) continue;
            if (connected_only && p->state == BTA_MSE_MA_LISTEN_ST) continue;
            *p_i = i;
            *p_s = s;
            return TRUE;
        }
    }
    return FALSE;
}

// Finds a client in whichever state it is, idle included, as long as its slot is taken.
BOOLEAN bta_mse_find_mn_by_bd(const BD_ADDR bd_addr, UINT8* p_idx) {
    for (UINT8 i = 0; i < BTA_MSE_NUM_MN; i++) {
        if (bta_mse_cb.ccb[i].in_use && memcmp(bta_mse_cb.ccb[i].bd_addr, bd_addr, BD_ADDR_LEN) == 0) {
            *p_idx = i;
            return TRUE;
        }
    }
    return FALSE;
}

static BOOLEAN bta_mse_find_mn_by_handle(tOBX_HANDLE h, UINT8* p_idx) {
    for (UINT8 i = 0; i < BTA_MSE_NUM_MN; i++) {
        if (bta_mse_cb.ccb[i].in_use && bta_mse_cb.ccb[i].obx_handle == h) {
            *p_idx = i;
            return TRUE;
        }
    }
    return FALSE;
}

// The slot is not claimed; the caller has to set in_use before another search, or it would get the
// same one.
BOOLEAN bta_mse_find_free_mn(UINT8* p_idx) {
    for (UINT8 i = 0; i < BTA_MSE_NUM_MN; i++) {
        if (!bta_mse_cb.ccb[i].in_use) {
            *p_idx = i;
            return TRUE;
        }
    }
    return FALSE;
}

// Records that the client serves the instance. Adding an id twice succeeds without using a second
// slot; FALSE means that other ids fill all four.
BOOLEAN bta_mse_mn_add_inst(UINT8 ccb_idx, UINT8 inst_id) {
    tBTA_MSE_MN_CB* p = &bta_mse_cb.ccb[ccb_idx];
    // Duplicates are searched for first, in a pass of their own. With slot 0 free and id 5 in slot
    // 1, a single pass would store 5 again in slot 0, and the count would be 2 instead of 1.
    for (auto& r : p->inst)
        if (r.in_use && r.mas_inst_id == inst_id) return TRUE;
    for (auto& r : p->inst) {
        if (!r.in_use) {
            r.in_use = TRUE;
            r.mas_inst_id = inst_id;
            return TRUE;
        }
    }
    return FALSE;
}

// Takes away the registration alone; closing a client left without instances is up to the caller.
void bta_mse_mn_remove_inst(UINT8 ccb_idx, UINT8 inst_id) {
    for (auto& r : bta_mse_cb.ccb[ccb_idx].inst)
        if (r.in_use && r.mas_inst_id == inst_id) r.in_use = FALSE;
}

// Stop uses the count to tell whether a client serves one instance or is shared.
UINT8 bta_mse_mn_inst_count(UINT8 ccb_idx) {
    UINT8 n = 0;
    for (auto& r : bta_mse_cb.ccb[ccb_idx].inst) n = (UINT8)(n + (r.in_use ? 1 : 0));
    return n;
}

BOOLEAN bta_mse_mn_first_inst(UINT8 ccb_idx, UINT8* p_id) {
    for (auto& r : bta_mse_cb.ccb[ccb_idx].inst) {
        if (r.in_use) {
            *p_id = r.mas_inst_id;
            return TRUE;
        }
    }
    return FALSE;
}

static BOOLEAN bta_mse_mn_has_inst(UINT8 ccb_idx, UINT8 inst_id) {
    for (auto& r : bta_mse_cb.ccb[ccb_idx].inst)
        if (r.in_use && r.mas_inst_id == inst_id) return TRUE;
    return FALSE;
}

/* ---- power manager ---------------------------------------------------------------------- */

static tBTA_MSE_PM_CB* bta_mse_find_pm(const BD_ADDR bd_addr) {
    for (auto& r : bta_mse_cb.pcb)
        if (r.in_use && memcmp(r.bd_addr, bd_addr, BD_ADDR_LEN) == 0) return &r;
    return NULL;
}

// The first connection of a device opens its record and is reported; later sessions or clients of
// the same device find the record and change nothing.
void bta_mse_pm_conn_open(const BD_ADDR bd_addr) {
    if (bta_mse_find_pm(bd_addr)) return;
    for (auto& r : bta_mse_cb.pcb) {
        if (!r.in_use) {
            memset(&r, 0, sizeof r);
            r.in_use = TRUE;
            r.opened = TRUE;
            bdcpy(r.bd_addr, bd_addr);
            // The address is const here, so bta_sys gets a writable copy.
            BD_ADDR a;
            bdcpy(a, bd_addr);
            bta_sys_conn_open(BTA_ID_MSE, bta_mse_cb.app_id, a);
            return;
        }
    }
}

// Looks at connected sessions and not at closing ones, so a session already moved to closing does
// not keep its device open.
static BOOLEAN bta_mse_dev_has_session(const BD_ADDR bd_addr) {
    for (auto& scb : bta_mse_cb.scb) {
        if (!scb.in_use) continue;
        for (auto& s : scb.sess)
            if (s.state == BTA_MSE_MA_CONN_ST && memcmp(s.bd_addr, bd_addr, BD_ADDR_LEN) == 0) return TRUE;
    }
    return FALSE;
}

// Reports the device closed when its last user has gone. A client slot still in use for the
// address blocks this in any state, so a closing client has to be released before the call.
void bta_mse_pm_conn_close(const BD_ADDR bd_addr) {
    tBTA_MSE_PM_CB* p = bta_mse_find_pm(bd_addr);
    UINT8 idx;
    if (p == NULL || !p->opened || bta_mse_dev_has_session(bd_addr) || bta_mse_find_mn_by_bd(bd_addr, &idx))
        return;
    // The copy is made before the record is cleared, so it stays right even if bd_addr points into
    // that record.
    BD_ADDR a;
    bdcpy(a, bd_addr);
    memset(p, 0, sizeof *p);
    bta_sys_conn_close(BTA_ID_MSE, bta_mse_cb.app_id, a);
}

// Passes on changes only. If a session and a client of one device are both working and the session
// ends, others_busy is TRUE and nothing is sent; when the client ends too, idle goes out once.
static void bta_mse_pm_busy(const BD_ADDR bd_addr, BOOLEAN busy, BOOLEAN others_busy) {
    tBTA_MSE_PM_CB* p = bta_mse_find_pm(bd_addr);
    if (p == NULL) return;
    BD_ADDR a;
    bdcpy(a, bd_addr);
    if (busy && !p->busy) {
        p->busy = TRUE;
        bta_sys_busy(BTA_ID_MSE, bta_mse_cb.app_id, a);
    } else if (!busy && p->busy && !others_busy) {
        p->busy = FALSE;
        bta_sys_idle(BTA_ID_MSE, bta_mse_cb.app_id, a);
    }
}

// Sets what a session is doing and updates the device's busy state. An unchanged value returns
// early, before the search for other work.
void bta_mse_set_ma_oper(UINT8 inst_idx, UINT8 sess_idx, tBTA_MSE_OPER oper) {
    tBTA_MSE_MA_SESS_CB* p_cb = &bta_mse_cb.scb[inst_idx].sess[sess_idx];
    if (p_cb->oper == oper) return;
    p_cb->oper = oper;
    BOOLEAN others = FALSE;
    for (UINT8 i = 0; i < BTA_MSE_NUM_INST; i++) {
        // The other work looked for here is in different instances; the device's notification
        // client is checked afterwards.
        if (i == inst_idx || !bta_mse_cb.scb[i].in_use) continue;
        for (auto& s : bta_mse_cb.scb[i].sess)
            if (s.state == BTA_MSE_MA_CONN_ST && s.oper && memcmp(s.bd_addr, p_cb->bd_addr, BD_ADDR_LEN) == 0)
                others = TRUE;
    }
    UINT8 c;
    if (bta_mse_find_mn_by_bd(p_cb->bd_addr, &c) && bta_mse_cb.ccb[c].oper) others = TRUE;
    bta_mse_pm_busy(p_cb->bd_addr, oper != BTA_MSE_OPER_NONE, others);
}

// The counterpart for clients. The sessions of all instances are checked, because none of them is
// the caller itself.
void bta_mse_set_mn_oper(UINT8 ccb_idx, UINT8 oper) {
    tBTA_MSE_MN_CB* p = &bta_mse_cb.ccb[ccb_idx];
    if (p->oper == oper) return;
    p->oper = oper;
    BOOLEAN others = FALSE;
    for (auto& scb : bta_mse_cb.scb) {
        if (!scb.in_use) continue;
        for (auto& s : scb.sess)
            if (s.state == BTA_MSE_MA_CONN_ST && s.oper && memcmp(s.bd_addr, p->bd_addr, BD_ADDR_LEN) == 0)
                others = TRUE;
    }
    bta_mse_pm_busy(p->bd_addr, oper != 0, others);
}

/* ---- state machines --------------------------------------------------------------------- */

enum {
    // These numbers index bta_mse_ma_action, so both orders must agree. They are not row numbers:
    // the folder entry event has row 5 but action 4. MA_IGNORE is handled before the lookup and
    // needs no entry.
    MA_INT_CLOSE,
    MA_ACCESSRSP,
    MA_UPD_IBX_RSP,
    MA_NOTIF_REG_RSP,
    MA_CI_FENTRY,
    MA_CI_ML_INFO,
    MA_CI_ML_ENTRY,
    MA_CI_MSG,
    MA_CI_PUSH,
    MA_CI_DEL,
    MA_CONNECT,
    MA_DISC,
    MA_CLOSE,
    MA_ABORT,
    MA_PUT,
    MA_GET,
    MA_SETPATH,
    MA_CONN_ERR,
    MA_CLOSE_CMPL,
    MA_IGNORE
};

// next is stored before the action runs, so an action that needs another state can still set it.
typedef struct {
    UINT8 action;
    UINT8 next;
} tBTA_MSE_ROW;

// Rows 0x00 to 0x12, from the internal close to the close completion.
#define MA_ROWS 19
#define IGN(st) \
    { MA_IGNORE, st }
// Waiting for a peer: row 11, the connect request, is the one that acts. Late answers from the
// application or the store end here without effect.
static const tBTA_MSE_ROW bta_mse_ma_st_listen[MA_ROWS] = {
    IGN(1), IGN(1), IGN(1), IGN(1), IGN(1), IGN(1),
    IGN(1), IGN(1), IGN(1), IGN(1), IGN(1), {MA_CONNECT, BTA_MSE_MA_CONN_ST},
    IGN(1), IGN(1), IGN(1), IGN(1), IGN(1), IGN(1),
    IGN(1)};
// The working state. A second connect request is treated as an error and does not change the
// state, while a disconnect, a lost link or an internal close moves to closing.
static const tBTA_MSE_ROW bta_mse_ma_st_conn[MA_ROWS] = {{MA_INT_CLOSE, BTA_MSE_MA_CLOSING_ST},
                                                         {MA_ACCESSRSP, 2},
                                                         {MA_UPD_IBX_RSP, 2},
                                                         {MA_NOTIF_REG_RSP, 2},
                                                         IGN(2),
                                                         {MA_CI_FENTRY, 2},
                                                         {MA_CI_ML_INFO, 2},
                                                         {MA_CI_ML_ENTRY, 2},
                                                         {MA_CI_MSG, 2},
                                                         {MA_CI_PUSH, 2},
                                                         {MA_CI_DEL, 2},
                                                         {MA_CONN_ERR, 2},
                                                         {MA_DISC, BTA_MSE_MA_CLOSING_ST},
                                                         {MA_ABORT, 2},
                                                         {MA_CLOSE, BTA_MSE_MA_CLOSING_ST},
                                                         {MA_PUT, 2},
                                                         {MA_GET, 2},
                                                         {MA_SETPATH, 2},
                                                         IGN(2)};
// A store answer (rows 5 to 10) or the completion event finishes the close and returns the session
// to listening. Application answers and new put, get or setpath requests are ignored, and the
// packets of those requests freed.
static const tBTA_MSE_ROW bta_mse_ma_st_closing[MA_ROWS] = {{MA_INT_CLOSE, 3},
                                                            IGN(3),
                                                            IGN(3),
                                                            IGN(3),
                                                            IGN(3),
                                                            {MA_CLOSE_CMPL, 1},
                                                            {MA_CLOSE_CMPL, 1},
                                                            {MA_CLOSE_CMPL, 1},
                                                            {MA_CLOSE_CMPL, 1},
                                                            {MA_CLOSE_CMPL, 1},
                                                            {MA_CLOSE_CMPL, 1},
                                                            {MA_CONN_ERR, 3},
                                                            IGN(3),
                                                            {MA_ABORT, 3},
                                                            {MA_CLOSE, 3},
                                                            IGN(3),
                                                            IGN(3),
                                                            IGN(3),
                                                            {MA_CLOSE_CMPL, 1}};
#undef IGN

/* the offset of the table rows: event 0x1C04 (never posted) has its own row */
static void bta_mse_ma_discard(UINT16 event, tBTA_MSE_DATA* p_data) {
    // The range test must come before p_pkt is read, because other events use a different union
    // member, where those bytes mean something else.
    if (event >= BTA_MSE_MA_OBX_CONN_EVT && event <= BTA_MSE_MA_OBX_SETPATH_EVT) {
        if (p_data->obx.p_pkt) GKI_freebuf(p_data->obx.p_pkt);
        p_data->obx.p_pkt = NULL;
    }
}

// Looks up the row for the event in the current state, moves to the next state and runs the
// action. An event that no action takes has its packet freed here.
void bta_mse_ma_sm_execute(UINT8 inst_idx, UINT8 sess_idx, UINT16 event, tBTA_MSE_DATA* p_data) {
    tBTA_MSE_MA_SESS_CB* p_cb = &bta_mse_cb.scb[inst_idx].sess[sess_idx];
    // Unsigned arithmetic: an event below the base wraps to a large number and fails the row test,
    // so no negative index can arise.
    UINT16 row = (UINT16)(event - BTA_MSE_INT_CLOSE_EVT);
    const tBTA_MSE_ROW* tbl = NULL;
    switch (p_cb->state) {
        case BTA_MSE_MA_LISTEN_ST:
            tbl = bta_mse_ma_st_listen;
            break;
        case BTA_MSE_MA_CONN_ST:
            tbl = bta_mse_ma_st_conn;
            break;
        case BTA_MSE_MA_CLOSING_ST:
            tbl = bta_mse_ma_st_closing;
            break;
        default:
            break;
    }
    // An idle session has no table; its events are dropped and their packets released.
    if (tbl == NULL || row >= MA_ROWS) {
        bta_mse_ma_discard(event, p_data);
        return;
    }
    APPL_TRACE_EVENT("MSE MA Event Handler: State 0x%02x, Event 0x%04x", p_cb->state, event);
    UINT8 old = p_cb->state;
    // Set ahead of the action because actions may raise further events or clear the whole
    // instance. Written afterwards, it would overwrite the state they leave behind.
    p_cb->state = tbl[row].next;
    if (tbl[row].action == MA_IGNORE)
        bta_mse_ma_discard(event, p_data);
    else
        bta_mse_ma_action[tbl[row].action](inst_idx, sess_idx, p_data);
    // Compares with what the action left, which may differ from the table's next state.
    if (old != p_cb->state)
        APPL_TRACE_EVENT("MSE MA State Change: [%d] -> [%d] after Event 0x%04x", old, p_cb->state, event);
}

enum {
    // Positions in bta_mse_mn_action. Unlike the session machine, this one also calls the entry
    // for MN_IGNORE.
    MN_INIT_SDP,
    MN_START_CLIENT,
    MN_STOP_CLIENT,
    MN_CONN_RSP,
    MN_CLOSE,
    MN_SEND_NOTIF,
    MN_RSP_TOUT,
    MN_PUT_RSP,
    MN_OBX_TOUT,
    MN_CLOSE_COMPL,
    MN_ABORT,
    MN_ABORT_RSP,
    MN_SDP_FAIL,
    MN_IGNORE
};
// Offsets 0x13 to 0x1F, thirteen client events in the order of the enum.
#define MN_ROWS 13
#define IGN(st) \
    { MN_IGNORE, st }
/* rows: open, close, sdp ok, sdp fail, conn rsp, put rsp, obx close, obx tout, close cmpl,
 * send notif, abort, abort rsp, rsp tout */
static const tBTA_MSE_ROW bta_mse_mn_st_tbl[4][MN_ROWS] = {
    {{MN_INIT_SDP, 1},
     IGN(0),
     IGN(0),
     IGN(0),
     IGN(0),
     IGN(0),
     IGN(0),
     IGN(0),
     IGN(0),
     IGN(0),
     IGN(0),
     IGN(0),
     IGN(0)},
    {IGN(1),
     {MN_STOP_CLIENT, 3},
     {MN_START_CLIENT, 1},
     {MN_SDP_FAIL, 1},
     {MN_CONN_RSP, 2},
     IGN(1),
     {MN_CLOSE, 3},
     IGN(1),
     IGN(1),
     IGN(1),
     IGN(1),
     IGN(1),
     IGN(1)},
    {IGN(2),
     {MN_STOP_CLIENT, 3},
     IGN(2),
     IGN(2),
     IGN(2),
     {MN_PUT_RSP, 2},
     {MN_CLOSE, 3},
     {MN_OBX_TOUT, 2},
     IGN(2),
     {MN_SEND_NOTIF, 2},
     {MN_ABORT, 2},
     {MN_ABORT_RSP, 2},
     {MN_RSP_TOUT, 3}},
    {IGN(3),
     IGN(3),
     {MN_CLOSE_COMPL, 0},
     {MN_CLOSE_COMPL, 0},
     IGN(3),
     IGN(3),
     {MN_CLOSE, 3},
     IGN(3),
     {MN_CLOSE_COMPL, 0},
     IGN(3),
     IGN(3),
     IGN(3),
     {MN_RSP_TOUT, 3}},
};
#undef IGN

// Same scheme as for sessions, but the state is used directly as a table index and is therefore
// checked against the last state first.
void bta_mse_mn_sm_execute(UINT8 ccb_idx, UINT16 event, tBTA_MSE_DATA* p_data) {
    tBTA_MSE_MN_CB* p_cb = &bta_mse_cb.ccb[ccb_idx];
    // For example, the SDP success event at offset 0x15 gives row 2, which in state 1 runs
    // MN_START_CLIENT and stays in state 1. In state 3 the same row completes the close and goes
    // to 0.
    UINT16 row = (UINT16)(event - BTA_MSE_MN_INT_OPEN_EVT);
    if (row >= MN_ROWS || p_cb->state > BTA_MSE_MN_CLOSING_ST) return;
    APPL_TRACE_EVENT("MSE MN Event Handler: State 0x%02x, Event 0x%04x", p_cb->state, event);
    const tBTA_MSE_ROW& r = bta_mse_mn_st_tbl[p_cb->state][row];
    UINT8 old = p_cb->state;
    // As with sessions, the action must find the new state already in place and may replace it.
    p_cb->state = r.next;
    bta_mse_mn_action[r.action](ccb_idx, p_data);
    if (old != p_cb->state)
        APPL_TRACE_EVENT("MSE MN State Change: [%d] -> [%d] after Event 0x%04x", old, p_cb->state, event);
}

/* ---- direct events ---------------------------------------------------------------------- */

static void bta_mse_api_enable(tBTA_MSE_API_ENABLE* p) {
    tBTA_MSE ev;
    memset(&ev, 0, sizeof ev);
    ev.enable.app_id = p->app_id;
    // A second enable is refused through the callback it brought; the first owner's callback and
    // the running instances stay as they are.
    if (bta_mse_cb.enabled) {
        APPL_TRACE_ERROR("MSE is already enabled");
        ev.enable.status = 1;
        if (p->p_cback) p->p_cback(BTA_MSE_ENABLE_EVT, &ev);
        return;
    }
    // Clearing the block makes all slots free and all states idle. It must precede the callback
    // assignment, which it would otherwise wipe.
    memset(&bta_mse_cb, 0, sizeof bta_mse_cb);
    bta_mse_cb.p_cback = p->p_cback;
    bta_mse_cb.app_id = p->app_id;
    bta_mse_cb.enabled = TRUE;
    bta_mse_send_evt(BTA_MSE_ENABLE_EVT, &ev);
}

// Builds an instance step by step; each failure undoes the earlier steps, clears the slot and
// reports, so the id can be tried again.
static void bta_mse_ma_api_start(tBTA_MSE_API_START* p) {
    UINT8 idx;
    // Ids are unique among running instances. A start while the server is not enabled gets this
    // same status.
    if (!bta_mse_cb.enabled || bta_mse_find_inst_id(p->mas_inst_id, &idx)) {
        bta_mse_report(BTA_MSE_START_EVT, BTA_MA_STATUS_DUPLICATE_ID, p->mas_inst_id);
        return;
    }
    // The loop body is empty on purpose: idx stops at the first free slot, or at BTA_MSE_NUM_INST
    // when all are taken.
    for (idx = 0; idx < BTA_MSE_NUM_INST && bta_mse_cb.scb[idx].in_use; idx++) {
    }
    if (idx == BTA_MSE_NUM_INST) {
        bta_mse_report(BTA_MSE_START_EVT, BTA_MA_STATUS_NO_RESOURCE, p->mas_inst_id);
        return;
    }
    APPL_TRACE_EVENT("bta_mse_ma_api_start inst_idx=%d", idx);
    tBTA_MSE_MA_CB* p_scb = &bta_mse_cb.scb[idx];
    memset(p_scb, 0, sizeof *p_scb);
    p_scb->in_use = TRUE;
    snprintf(p_scb->servname, sizeof p_scb->servname, "%s", p->servname);
    p_scb->mas_inst_id = p->mas_inst_id;
    p_scb->sec_mask = p->sec_mask;
    p_scb->sup_msg_type = p->sup_msg_type;
    // As large as the path field of the start message, so the copy below cannot cut the path any
    // further.
    p_scb->p_rootpath = (char*)GKI_getbuf(BTA_MSE_MAX_PATH + 1);
    if (p_scb->p_rootpath == NULL) {
        APPL_TRACE_ERROR("Not enough Resources to run MSE Server");
        memset(p_scb, 0, sizeof *p_scb);
        bta_mse_report(BTA_MSE_START_EVT, BTA_MA_STATUS_NO_RESOURCE, p->mas_inst_id);
        return;
    }
    p_scb->scn = BTM_AllocateSCN();
    snprintf(p_scb->p_rootpath, BTA_MSE_MAX_PATH + 1, "%s", p->root_path);
    // Done before the OBEX server starts, so the channel has its security level by the time a peer
    // can connect.
    BTM_SetSecurityLevel(FALSE, p_scb->servname, BTA_MSE_SEC_ID, p_scb->sec_mask, 3, 3, p_scb->scn);

    tOBX_TARGET target;
    memset(&target, 0, sizeof target);
    // All 16 bytes count. They are binary and contain zeroes, hence the explicit length and
    // memcpy.
    target.len = sizeof bta_mse_mas_target;
    memcpy(target.target, bta_mse_mas_target, sizeof bta_mse_mas_target);
    tOBX_StartParams sp;
    memset(&sp, 0, sizeof sp);
    sp.p_target = &target;
    sp.p_cback = bta_mse_ma_obx_cback;
    sp.mtu = BTA_MSE_PKT_SIZE;
    sp.scn = p_scb->scn;
    sp.max_sessions = BTA_MSE_NUM_SESS;
    tOBX_STATUS st = OBX_StartServer(&sp, &p_scb->obx_handle);
    if (st != OBX_SUCCESS) {
        // The buffer and the channel number are read from the block, so both are released before
        // it is cleared.
        GKI_freebuf(p_scb->p_rootpath);
        BTM_FreeSCN(p_scb->scn);
        APPL_TRACE_ERROR("OBX_StartServer returns error (%d)", st);
        memset(p_scb, 0, sizeof *p_scb);
        bta_mse_report(BTA_MSE_START_EVT, BTA_MA_STATUS_NO_RESOURCE, p->mas_inst_id);
        return;
    }
    APPL_TRACE_EVENT("Obx start for MAS server: obx_hdl=%d", p_scb->obx_handle);
    // The cleared sessions were idle and would have dropped events; from here on a connect request
    // can be given one of them.
    for (auto& s : p_scb->sess) s.state = BTA_MSE_MA_LISTEN_ST;
    tBTA_UTL_COD cod;
    memset(&cod, 0, sizeof cod);
    cod.service = 0x1000;
    utl_set_device_class(&cod, BTA_UTL_SET_COD_SERVICE_CLASS);
    bta_mse_ma_sdp_register(p_scb);
    // Success is reported last, when the server runs and its record has been registered.
    bta_mse_report(BTA_MSE_START_EVT, BTA_MA_STATUS_OK, p->mas_inst_id);
}

// Releases everything the instance owns and frees its slot. No event is sent, and the instance id
// is erased, so a caller that reports the stop needs its own copy of the id.
void bta_mse_clean_mas_service(UINT8 inst_idx) {
    tBTA_MSE_MA_CB* p_scb = &bta_mse_cb.scb[inst_idx];
    // Comes first, so that no new peer can connect while the channel and the paths are given back.
    OBX_StopServer(p_scb->obx_handle);
    BTM_FreeSCN(p_scb->scn);
    if (p_scb->sdp_handle) SDP_DeleteRecord(p_scb->sdp_handle);
    if (p_scb->p_rootpath) GKI_freebuf(p_scb->p_rootpath);
    for (auto& s : p_scb->sess)
        if (s.p_path) GKI_freebuf(s.p_path);
    // Has to precede the loop below, which would otherwise find this very instance in use and
    // return.
    memset(p_scb, 0, sizeof *p_scb);
    for (auto& scb : bta_mse_cb.scb)
        if (scb.in_use) return;
    // The UUID and the security entry are shared by all instances, so they go with the last one.
    bta_sys_remove_uuid(0x1132);
    BTM_SecClrService(BTA_MSE_SEC_ID);
}

/* runs the local close on every session of the instance that is not listening; their count */
static UINT8 bta_mse_close_sessions(UINT8 inst_idx, const char* p_why) {
    // Counts the sessions told to close, not those still open. A close may finish inside the call
    // and even release the instance, which is why callers test in_use again.
    UINT8 n = 0;
    for (UINT8 s = 0; s < BTA_MSE_NUM_SESS; s++) {
        tBTA_MSE_MA_SESS_CB* p = &bta_mse_cb.scb[inst_idx].sess[s];
        // The idle test also covers an instance released halfway through the loop: its remaining
        // sessions have been cleared to idle and are passed over.
        if (p->state == BTA_MSE_MA_LISTEN_ST || p->state == BTA_MSE_MA_IDLE_ST) continue;
        APPL_TRACE_EVENT("%s sess ind=%d state=%d", p_why, s, p->state);
        // Stands in for a queued message; being on the stack, it is gone when the call returns.
        tBTA_MSE_DATA d;
        memset(&d, 0, sizeof d);
        d.hdr.event = BTA_MSE_INT_CLOSE_EVT;
        n++;
        bta_mse_ma_sm_execute(inst_idx, s, BTA_MSE_INT_CLOSE_EVT, &d);
    }
    return n;
}

// Runs the close at once instead of queueing it. An idle or already closing client ignores it by
// its table.
static void bta_mse_mn_int_close(UINT8 ccb_idx) {
    tBTA_MSE_DATA d;
    memset(&d, 0, sizeof d);
    d.hdr.event = BTA_MSE_MN_INT_CLOSE_EVT;
    bta_mse_mn_sm_execute(ccb_idx, BTA_MSE_MN_INT_CLOSE_EVT, &d);
}

static void bta_mse_ma_api_stop(UINT8 id) {
    UINT8 idx;
    if (!bta_mse_find_inst_id(id, &idx)) {
        bta_mse_report(BTA_MSE_STOP_EVT, BTA_MA_STATUS_FAIL, id);
        return;
    }
    // Must be set before any session is closed, because the close actions run inside the calls
    // below.
    bta_mse_cb.scb[idx].stopping = TRUE;
    for (UINT8 c = 0; c < BTA_MSE_NUM_MN; c++) {
        tBTA_MSE_MN_CB* p = &bta_mse_cb.ccb[c];
        // Clients that serve this instance alone are closed with it; one that also serves another
        // instance keeps running.
        if (p->in_use && p->state != BTA_MSE_MN_IDLE_ST && bta_mse_mn_inst_count(c) == 1 &&
            bta_mse_mn_has_inst(c, id)) {
            // Removed first, so the close action finds a client without instances.
            bta_mse_mn_remove_inst(c, id);
            bta_mse_mn_int_close(c);
        }
    }
    // With no session to close, the stop completes here. With one connected session the count is
    // 1, and neither the cleanup nor the report happens at this point.
    if (bta_mse_close_sessions(idx, "Send API CLOSE to SM for STOP") == 0 && bta_mse_cb.scb[idx].in_use) {
        bta_mse_clean_mas_service(idx);
        bta_mse_report(BTA_MSE_STOP_EVT, BTA_MA_STATUS_OK, id);
    }
}

static void bta_mse_ma_api_disable(void) {
    tBTA_MSE ev;
    memset(&ev, 0, sizeof ev);
    ev.enable.app_id = bta_mse_cb.app_id;
    // Not enabled: answered with status 1 through the callback of the last enable, if there was
    // one.
    if (!bta_mse_cb.enabled) {
        ev.enable.status = 1;
        bta_mse_send_evt(BTA_MSE_DISABLE_EVT, &ev);
        return;
    }
    for (UINT8 c = 0; c < BTA_MSE_NUM_MN; c++) {
        tBTA_MSE_MN_CB* p = &bta_mse_cb.ccb[c];
        if (!p->in_use || p->state == BTA_MSE_MN_IDLE_ST) continue;
        // All registrations are dropped since every instance is going away.
        for (auto& r : p->inst) r.in_use = FALSE;
        bta_mse_mn_int_close(c);
    }
    BOOLEAN pending = FALSE;
    for (UINT8 i = 0; i < BTA_MSE_NUM_INST; i++) {
        if (!bta_mse_cb.scb[i].in_use) continue;
        bta_mse_cb.disabling = TRUE;
        bta_mse_cb.scb[i].stopping = TRUE;
        // Kept now because the cleanup clears the block that holds it.
        UINT8 id = bta_mse_cb.scb[i].mas_inst_id;
        if (bta_mse_close_sessions(i, "Send API CLOSE to SM for DISABLE") == 0) {
            if (bta_mse_cb.scb[i].in_use) {
                bta_mse_clean_mas_service(i);
                bta_mse_report(BTA_MSE_STOP_EVT, BTA_MA_STATUS_OK, id);
            }
        } else if (bta_mse_cb.scb[i].in_use) {
            // An instance still in use after its closes is waiting for a session. With instance A
            // empty and B waiting, A is stopped and reported here, while the disable event is held
            // back.
            pending = TRUE;
        }
    }
    // enabled is tested again because the closes above ran synchronously; if one of them has
    // already completed the disable, a second event must not follow.
    if (!pending && bta_mse_cb.enabled) {
        bta_mse_cb.enabled = FALSE;
        bta_mse_cb.disabling = FALSE;
        APPL_TRACE_EVENT("MSE Disabled location-1");
        bta_mse_send_evt(BTA_MSE_DISABLE_EVT, &ev);
    }
}

// Closes the sessions and leaves the instance running for new connections. With nothing to close,
// the event is sent at once with the zero status from memset.
static void bta_mse_api_close(tBTA_MSE_API_INST* p) {
    UINT8 idx;
    tBTA_MSE ev;
    memset(&ev, 0, sizeof ev);
    ev.ma_close.mas_instance_id = p->mas_inst_id;
    if (!bta_mse_find_inst_id(p->mas_inst_id, &idx)) {
        ev.ma_close.status = 1;
        bta_mse_send_evt(BTA_MSE_MA_CLOSE_EVT, &ev);
        return;
    }
    if (bta_mse_close_sessions(idx, "Disconnect") == 0) bta_mse_send_evt(BTA_MSE_MA_CLOSE_EVT, &ev);
}

// Closes one session, the first connected match. A nonzero session id searches all instances and
// overrides the address; with 0, instance and address must both fit.
static void bta_mse_api_ma_close(tBTA_MSE_API_INST* p) {
    for (UINT8 i = 0; i < BTA_MSE_NUM_INST; i++) {
        tBTA_MSE_MA_CB* p_scb = &bta_mse_cb.scb[i];
        if (!p_scb->in_use) continue;
        if (p->session == 0 && p_scb->mas_inst_id != p->mas_inst_id) continue;
        for (UINT8 s = 0; s < BTA_MSE_NUM_SESS; s++) {
            tBTA_MSE_MA_SESS_CB* ps = &p_scb->sess[s];
            // A session already closing does not match, so a repeated request gets the failure
            // event below.
            if (ps->state != BTA_MSE_MA_CONN_ST) continue;
            if (p->session ? ps->obx_handle != p->session : memcmp(ps->bd_addr, p->bd_addr, BD_ADDR_LEN) != 0)
                continue;
            tBTA_MSE_DATA d;
            memset(&d, 0, sizeof d);
            d.hdr.event = BTA_MSE_INT_CLOSE_EVT;
            bta_mse_ma_sm_execute(i, s, BTA_MSE_INT_CLOSE_EVT, &d);
            return;
        }
    }
    tBTA_MSE ev;
    memset(&ev, 0, sizeof ev);
    ev.ma_close.status = 1;
    // No session was found, so 0x00FF fills the field for the session id.
    ev.ma_close.mas_session_id = 0x00FF;
    ev.ma_close.mas_instance_id = p->mas_inst_id;
    bta_mse_send_evt(BTA_MSE_MA_CLOSE_EVT, &ev);
}

static void bta_mse_api_mn_close(tBTA_MSE_API_INST* p) {
    UINT8 c;
    if (bta_mse_find_mn_by_bd(p->bd_addr, &c)) {
        bta_mse_mn_int_close(c);
        return;
    }
    // Without a client for the address the event still goes out, with its fields zeroed, so the
    // request does not stay unanswered.
    tBTA_MSE ev;
    memset(&ev, 0, sizeof ev);
    bta_mse_send_evt(BTA_MSE_MN_CLOSE_EVT, &ev);
}

// Offers one notification to the clients that qualify. With devices A and B both registered and A
// excluded, B alone gets it.
static void bta_mse_api_send_notif(tBTA_MSE_DATA* p_data) {
    tBTA_MSE_API_SEND_NOTIF* p = &p_data->notif;
    BOOLEAN taken = FALSE;
    for (UINT8 c = 0; c < BTA_MSE_NUM_MN; c++) {
        tBTA_MSE_MN_CB* p_cb = &bta_mse_cb.ccb[c];
        if (!p_cb->in_use || p_cb->state != BTA_MSE_MN_CONN_ST) continue;
        if (memcmp(p_cb->bd_addr, p->excl_addr, BD_ADDR_LEN) == 0) continue;
        if (!bta_mse_mn_has_inst(c, p->mas_inst_id)) continue;
        taken = TRUE;
        // The same message is passed to one client after another, so a change made by an action
        // would be seen by the next.
        bta_mse_mn_sm_execute(c, BTA_MSE_API_SEND_NOTIF_EVT, p_data);
    }
    // One failure event covers the whole request; once a client has taken it, results are left to
    // the client actions.
    if (!taken) {
        tBTA_MSE ev;
        memset(&ev, 0, sizeof ev);
        ev.send_notif.status = BTA_MA_STATUS_FAIL;
        ev.send_notif.mas_instance_id = p->mas_inst_id;
        bta_mse_send_evt(BTA_MSE_SEND_NOTIF_EVT, &ev);
    }
}

// Unlike a notification, an abort that matches no connected client ends without an event.
static void bta_mse_api_mn_abort(tBTA_MSE_DATA* p_data) {
    for (UINT8 c = 0; c < BTA_MSE_NUM_MN; c++) {
        tBTA_MSE_MN_CB* p_cb = &bta_mse_cb.ccb[c];
        if (p_cb->in_use && p_cb->state == BTA_MSE_MN_CONN_ST &&
            bta_mse_mn_has_inst(c, p_data->inst.mas_inst_id))
            bta_mse_mn_sm_execute(c, BTA_MSE_API_MN_ABORT_EVT, p_data);
    }
}

/* an OBEX request that finds no session is still answered */
static void bta_mse_answer_orphan(tBTA_MSE_OBX_EVT* p) {
    // OBEX peers wait for a response before they go on, so the refusal has to be of the same kind
    // as the request. Events that are not requests fall to the default and just have their packet
    // freed.
    switch (p->obx_event) {
        case OBX_CONNECT_REQ_EVT:
            OBX_ConnectRsp(p->handle, OBX_RSP_SERVICE_UNAVAILABLE, NULL);
            break;
        case OBX_DISCONNECT_REQ_EVT:
            OBX_DisconnectRsp(p->handle, OBX_RSP_BAD_REQUEST, NULL);
            break;
        case OBX_ABORT_REQ_EVT:
            OBX_AbortRsp(p->handle, OBX_RSP_BAD_REQUEST, NULL);
            break;
        case OBX_PUT_REQ_EVT:
            OBX_PutRsp(p->handle, OBX_RSP_BAD_REQUEST, NULL);
            break;
        case OBX_GET_REQ_EVT:
            OBX_GetRsp(p->handle, OBX_RSP_BAD_REQUEST, NULL);
            break;
        case OBX_SETPATH_REQ_EVT:
            OBX_SetPathRsp(p->handle, OBX_RSP_BAD_REQUEST, NULL);
            break;
        default:
            break;
    }
    if (p->p_pkt) GKI_freebuf(p->p_pkt);
    // Cleared because the message itself is still handed back to the caller.
    p->p_pkt = NULL;
}

// The single entry for the module's messages. TRUE tells bta_sys to free the message buffer, so
// nothing may keep a pointer into it; an OBEX packet is separate and has its own owner.
BOOLEAN bta_mse_hdl_event(BT_HDR* p_msg) {
    tBTA_MSE_DATA* p_data = (tBTA_MSE_DATA*)p_msg;
    UINT16 event = p_msg->event;
    APPL_TRACE_EVENT("MSE Event Handler: Event 0x%04x", event);
    switch (event) {
        // Notification and abort have numbers inside the client range, yet they may concern
        // several clients. They must be taken here, before the range tests below look for a single
        // one.
        case BTA_MSE_API_SEND_NOTIF_EVT:
            bta_mse_api_send_notif(p_data);
            return TRUE;
        case BTA_MSE_API_MN_ABORT_EVT:
            bta_mse_api_mn_abort(p_data);
            return TRUE;
        case BTA_MSE_API_ENABLE_EVT:
            bta_mse_api_enable(&p_data->enable);
            return TRUE;
        case BTA_MSE_API_DISABLE_EVT:
            bta_mse_ma_api_disable();
            return TRUE;
        case BTA_MSE_API_START_EVT:
            bta_mse_ma_api_start(&p_data->start);
            return TRUE;
        case BTA_MSE_API_STOP_EVT:
            bta_mse_ma_api_stop(p_data->inst.mas_inst_id);
            return TRUE;
        case BTA_MSE_API_CLOSE_EVT:
            bta_mse_api_close(&p_data->inst);
            return TRUE;
        case BTA_MSE_API_MA_CLOSE_EVT:
            bta_mse_api_ma_close(&p_data->inst);
            return TRUE;
        case BTA_MSE_API_MN_CLOSE_EVT:
            bta_mse_api_mn_close(&p_data->inst);
            return TRUE;
        default:
            break;
    }
    if (event >= BTA_MSE_MN_TIMER_EVT && event < BTA_MSE_MN_TIMER_EVT + BTA_MSE_NUM_MN) {
        // The client is encoded in the event: offset 0x23 is client 3. It is then run as the
        // common response timeout event.
        UINT8 c = (UINT8)(event - BTA_MSE_MN_TIMER_EVT);
        APPL_TRACE_EVENT("bta_mse_mn_rsp_tout ccd_idx=%d", c);
        // A timer message can still be queued when its client has been released, so the slot is
        // checked first.
        if (bta_mse_cb.ccb[c].in_use) bta_mse_mn_sm_execute(c, BTA_MSE_MN_RSP_TOUT_EVT, p_data);
        return TRUE;
    }
    // Session events are stopped while the server is off, but client events pass, so that clients
    // can finish closing after a disable. A connect request goes on to the search, finds no
    // instance and is refused there.
    if (!bta_mse_cb.enabled && event != BTA_MSE_MA_OBX_CONN_EVT && event < BTA_MSE_MN_INT_OPEN_EVT) {
        if (event >= BTA_MSE_MA_OBX_CONN_EVT && event <= BTA_MSE_MA_OBX_SETPATH_EVT)
            bta_mse_answer_orphan(&p_data->obx);
        return TRUE;
    }
    if (event <= BTA_MSE_CLOSE_CMPL_EVT) {
        UINT8 i = 0, s = 0;
        BOOLEAN found = FALSE;
        if (event == BTA_MSE_MA_OBX_CONN_EVT) {
            for (i = 0; i < BTA_MSE_NUM_INST && !found; i++) {
                tBTA_MSE_MA_CB* p_scb = &bta_mse_cb.scb[i];
                // A new connection is matched by the listening server's handle, since it has not
                // been given a session yet.
                if (!p_scb->in_use || p_scb->obx_handle != p_data->obx.param.conn.handle) continue;
                for (s = 0; s < BTA_MSE_NUM_SESS; s++) {
                    if (p_scb->sess[s].state != BTA_MSE_MA_LISTEN_ST) continue;
                    // Reserved before the session is entered. Without a buffer the request counts
                    // as not found and is refused as unavailable.
                    p_scb->sess[s].p_path = (char*)GKI_getbuf(BTA_MSE_MAX_PATH + 1);
                    if (p_scb->sess[s].p_path != NULL) found = TRUE;
                    break;
                }
                // Leaves before the loop increments i. Relying on the loop condition alone, a
                // match at 1 would leave i at 2 and the wrong instance would be used.
                if (found) break;
            }
        } else if (event >= BTA_MSE_MA_OBX_DISC_EVT && event <= BTA_MSE_MA_OBX_SETPATH_EVT) {
            found = bta_mse_find_sess_by_handle(p_data->obx.handle, TRUE, &i, &s);
        } else {
            // The session id sits at different places in the two layouts. The close completion is
            // above the limit as well, so it has to be posted in the call-in layout.
            UINT16 h = event >= BTA_MSE_CI_GET_FENTRY_EVT ? p_data->ci.session : p_data->rsp.session;
            found = bta_mse_find_sess_by_handle(h, FALSE, &i, &s);
        }
        // The peer may have gone before an answer arrived; such answers are dropped, while OBEX
        // requests still get a response.
        if (!found) {
            APPL_TRACE_ERROR("unable to find inst_idx and sess_idx: event=0x%04x", event);
            if (event >= BTA_MSE_MA_OBX_CONN_EVT && event <= BTA_MSE_MA_OBX_SETPATH_EVT)
                bta_mse_answer_orphan(&p_data->obx);
            return TRUE;
        }
        bta_mse_ma_sm_execute(i, s, event, p_data);
        return TRUE;
    }
    UINT8 c = 0;
    BOOLEAN found = FALSE;
    // These events carry the client's index, which is checked before it is used on the array.
    if (event <= BTA_MSE_MN_SDP_FAIL_EVT) {
        c = p_data->mn.ccb_idx;
        found = c < BTA_MSE_NUM_MN;
    } else if (event == BTA_MSE_MN_OBX_CONN_RSP_EVT) {
        // The connect response is matched by the peer's address, the later OBEX events by handle.
        found = bta_mse_find_mn_by_bd(p_data->obx.param.conn.peer_addr, &c);
    } else if ((event >= BTA_MSE_MN_OBX_PUT_RSP_EVT && event <= BTA_MSE_MN_OBX_TOUT_EVT) ||
               event == BTA_MSE_MN_OBX_ABORT_RSP_EVT) {
        found = bta_mse_find_mn_by_handle(p_data->obx.handle, &c);
    }
    if (!found) {
        APPL_TRACE_ERROR("unable to find ccb_idx: event=0x%04x", event);
        // No state machine will see these events, so the packet they may carry has to be freed
        // here.
        if ((event == BTA_MSE_MN_OBX_CONN_RSP_EVT || event == BTA_MSE_MN_OBX_PUT_RSP_EVT ||
             event == BTA_MSE_MN_OBX_ABORT_RSP_EVT) &&
            p_data->obx.p_pkt)
            GKI_freebuf(p_data->obx.p_pkt);
        return TRUE;
    }
    bta_mse_mn_sm_execute(c, event, p_data);
    return TRUE;
}
