/* The client state machine: a table of (state, event) rows naming an action and the next
 * state, and the engine that runs one event. */
#include <string.h>

#include "obx_int.h"

// An action returns the state to move to, or zero to keep the state the row has already set. Its
// answer overrides the row, so one row can lead to different states.
typedef UINT8 (*tOBX_CL_ACT)(tOBX_CL_CB* p_cb, BT_HDR* p_pkt);

UINT8 obx_ca_snd_req(tOBX_CL_CB*, BT_HDR*);
UINT8 obx_ca_snd_put_req(tOBX_CL_CB*, BT_HDR*);
UINT8 obx_ca_snd_get_req(tOBX_CL_CB*, BT_HDR*);
UINT8 obx_ca_srm_put_req(tOBX_CL_CB*, BT_HDR*);
UINT8 obx_ca_srm_get_req(tOBX_CL_CB*, BT_HDR*);
UINT8 obx_ca_srm_snd_req(tOBX_CL_CB*, BT_HDR*);
UINT8 obx_ca_srm_put_notify(tOBX_CL_CB*, BT_HDR*);
UINT8 obx_ca_srm_get_notify(tOBX_CL_CB*, BT_HDR*);
UINT8 obx_ca_fail_rsp(tOBX_CL_CB*, BT_HDR*);
UINT8 obx_ca_connect_ok(tOBX_CL_CB*, BT_HDR*);
UINT8 obx_ca_connect_fail(tOBX_CL_CB*, BT_HDR*);
UINT8 obx_ca_connect_error(tOBX_CL_CB*, BT_HDR*);
UINT8 obx_ca_close_port(tOBX_CL_CB*, BT_HDR*);
UINT8 obx_ca_discnt_req(tOBX_CL_CB*, BT_HDR*);
UINT8 obx_ca_start_timer(tOBX_CL_CB*, BT_HDR*);
UINT8 obx_ca_abort(tOBX_CL_CB*, BT_HDR*);
UINT8 obx_ca_state(tOBX_CL_CB*, BT_HDR*);
UINT8 obx_ca_save_req(tOBX_CL_CB*, BT_HDR*);
UINT8 obx_ca_save_rsp(tOBX_CL_CB*, BT_HDR*);
UINT8 obx_ca_snd_part(tOBX_CL_CB*, BT_HDR*);
UINT8 obx_ca_session_ok(tOBX_CL_CB*, BT_HDR*);
UINT8 obx_ca_session_cont(tOBX_CL_CB*, BT_HDR*);
UINT8 obx_ca_session_get(tOBX_CL_CB*, BT_HDR*);
UINT8 obx_ca_session_fail(tOBX_CL_CB*, BT_HDR*);

// One bit per state, so a row can cover several states by joining them with |. The masks are 32
// bits wide, which means state and event numbers have to stay below 32.
#define S(x) (1u << OBX_CS_##x)
// RQ and CE build bits for the same events mask, so request and confirm events must not share a
// number.
#define RQ(x) (1u << OBX_##x##_SEVT)
#define OK (1u << OBX_OK_CFM_CEVT)
#define CONT (1u << OBX_CONT_CFM_CEVT)
#define FAIL (1u << OBX_FAIL_CFM_CEVT)
#define CE(x) (1u << OBX_##x##_CEVT)
// Sets each bit except bit 0, so a row using it matches from any state numbered 1 to 31.
#define ANY 0xFFFFFFFEu
// As a row's next state, zero tells the engine to leave the state alone; the action may still pick
// one through its return value.
#define STAY 0

// A row applies when the current state is in states and the event is in events. The table is
// searched from the top, so a narrow row has to stand above a broader one that overlaps it, and
// the ANY rows belong at the end.
typedef struct {
    UINT32 states;
    UINT32 events;
    // May be NULL for a plain change of state, as when an abort is requested in OP_UNAUTH; the
    // engine then frees the packet itself unless an api_evt is pending.
    tOBX_CL_ACT action;
    UINT8 next;
} tOBX_CSM_ROW;

/* First match wins. */
static const tOBX_CSM_ROW obx_csm_rows[] = {
    {S(NOT_CONNECTED), RQ(CONNECT_REQ), obx_ca_snd_req, OBX_CS_CONNECT_REQ_SENT},
    {S(NOT_CONNECTED), CE(TX_EMPTY), obx_ca_close_port, OBX_CS_NOT_CONNECTED},
    {S(NOT_CONNECTED) | S(CONNECTED) | S(PUT_REQ_SENT) | S(GET_REQ_SENT) | S(PUT_TRANSACTION) |
         S(GET_TRANSACTION) | S(PUT_SRM) | S(GET_SRM),
     RQ(SESSION_REQ), obx_ca_snd_req, OBX_CS_SESSION_REQ_SENT},
    {S(NOT_CONNECTED), CE(TIMEOUT), obx_ca_session_fail, OBX_CS_NOT_CONNECTED},
    {S(SESSION_REQ_SENT), RQ(DISCNT_REQ), obx_ca_close_port, OBX_CS_NOT_CONNECTED},
    {S(SESSION_REQ_SENT), RQ(GET_REQ), obx_ca_session_get, OBX_CS_SESSION_REQ_SENT},
    {S(SESSION_REQ_SENT), OK, obx_ca_session_ok, OBX_CS_NOT_CONNECTED},
    {S(SESSION_REQ_SENT), CONT | CE(TIMEOUT), obx_ca_session_cont, OBX_CS_SESSION_REQ_SENT},
    {S(SESSION_REQ_SENT), FAIL, obx_ca_session_fail, OBX_CS_NOT_CONNECTED},
    {S(CONNECT_REQ_SENT), RQ(DISCNT_REQ), obx_ca_discnt_req, STAY},
    {S(CONNECT_REQ_SENT), OK, obx_ca_connect_ok, STAY},
    {S(CONNECT_REQ_SENT), FAIL, obx_ca_connect_fail, OBX_CS_UNAUTH},
    {S(CONNECT_REQ_SENT), CE(TIMEOUT), obx_ca_close_port, OBX_CS_NOT_CONNECTED},
    {S(UNAUTH), RQ(CONNECT_REQ), obx_ca_snd_req, OBX_CS_CONNECT_REQ_SENT},
    {S(UNAUTH), RQ(DISCNT_REQ), obx_ca_close_port, OBX_CS_NOT_CONNECTED},
    {S(CONNECTED), RQ(DISCNT_REQ), obx_ca_snd_req, OBX_CS_DISCNT_REQ_SENT},
    {S(CONNECTED), RQ(PUT_REQ), obx_ca_snd_put_req, OBX_CS_PUT_REQ_SENT},
    {S(CONNECTED), RQ(GET_REQ), obx_ca_snd_get_req, OBX_CS_GET_REQ_SENT},
    {S(CONNECTED), RQ(SETPATH_REQ), obx_ca_snd_req, OBX_CS_SETPATH_REQ_SENT},
    {S(CONNECTED), RQ(ACTION_REQ), obx_ca_snd_req, OBX_CS_ACTION_REQ_SENT},
    {S(CONNECTED), RQ(ABORT_REQ), obx_ca_abort, OBX_CS_CONNECTED},
    {S(DISCNT_REQ_SENT), RQ(DISCNT_REQ), obx_ca_close_port, OBX_CS_NOT_CONNECTED},
    {S(DISCNT_REQ_SENT), OK, obx_ca_notify, OBX_CS_NOT_CONNECTED},
    {S(DISCNT_REQ_SENT) | S(ABORT_REQ_SENT), CONT, obx_ca_start_timer, STAY},
    {S(DISCNT_REQ_SENT), FAIL | CE(TIMEOUT), obx_ca_close_port, OBX_CS_NOT_CONNECTED},
    {S(OP_UNAUTH), RQ(DISCNT_REQ), obx_ca_close_port, OBX_CS_NOT_CONNECTED},
    {S(OP_UNAUTH), RQ(PUT_REQ), obx_ca_snd_req, OBX_CS_PUT_REQ_SENT},
    {S(OP_UNAUTH), RQ(GET_REQ), obx_ca_snd_req, OBX_CS_GET_REQ_SENT},
    {S(OP_UNAUTH), RQ(SETPATH_REQ), obx_ca_snd_req, OBX_CS_SETPATH_REQ_SENT},
    {S(OP_UNAUTH), RQ(ACTION_REQ), obx_ca_snd_req, OBX_CS_ACTION_REQ_SENT},
    {S(OP_UNAUTH), RQ(ABORT_REQ), NULL, OBX_CS_CONNECTED},
    {S(SETPATH_REQ_SENT) | S(ACTION_REQ_SENT) | S(ABORT_REQ_SENT) | S(GET_REQ_SENT) | S(GET_TRANSACTION),
     RQ(DISCNT_REQ), obx_ca_snd_req, OBX_CS_DISCNT_REQ_SENT},
    {S(SETPATH_REQ_SENT) | S(ACTION_REQ_SENT) | S(ABORT_REQ_SENT) | S(PUT_REQ_SENT) | S(GET_REQ_SENT) |
         S(PUT_SRM) | S(GET_SRM),
     OK, obx_ca_notify, STAY},
    {S(SETPATH_REQ_SENT) | S(ACTION_REQ_SENT) | S(PUT_REQ_SENT) | S(GET_REQ_SENT) | S(PUT_SRM) | S(GET_SRM),
     FAIL, obx_ca_fail_rsp, STAY},
    {S(ABORT_REQ_SENT), FAIL, obx_ca_notify, OBX_CS_CONNECTED},
    {S(PUT_REQ_SENT) | S(PUT_TRANSACTION) | S(PUT_SRM) | S(GET_SRM), RQ(DISCNT_REQ), obx_ca_close_port,
     OBX_CS_NOT_CONNECTED},
    {S(PUT_REQ_SENT) | S(GET_REQ_SENT) | S(PUT_TRANSACTION) | S(GET_TRANSACTION),
     RQ(ACTION_REQ) | RQ(ABORT_REQ), obx_ca_snd_req, OBX_CS_ABORT_REQ_SENT},
    {S(PUT_REQ_SENT), CONT, obx_ca_notify, OBX_CS_PUT_TRANSACTION},
    {S(GET_REQ_SENT), CONT, obx_ca_notify, OBX_CS_GET_TRANSACTION},
    {S(PUT_TRANSACTION), RQ(PUT_REQ), obx_ca_snd_req, OBX_CS_PUT_REQ_SENT},
    {S(GET_TRANSACTION), RQ(GET_REQ), obx_ca_snd_req, OBX_CS_GET_REQ_SENT},
    {S(PUT_SRM), RQ(PUT_REQ), obx_ca_srm_put_req, OBX_CS_PUT_SRM},
    {S(PUT_SRM) | S(GET_SRM), RQ(ACTION_REQ) | RQ(ABORT_REQ), obx_ca_srm_snd_req, OBX_CS_ABORT_REQ_SENT},
    {S(PUT_SRM), CONT, obx_ca_srm_put_notify, OBX_CS_PUT_SRM},
    {S(GET_SRM), RQ(GET_REQ), obx_ca_srm_get_req, OBX_CS_GET_SRM},
    {S(GET_SRM), CONT, obx_ca_srm_get_notify, OBX_CS_GET_SRM},
    {S(PARTIAL_SENT), RQ(SESSION_REQ) | RQ(ACTION_REQ) | RQ(ABORT_REQ), obx_ca_save_req, OBX_CS_PARTIAL_SENT},
    {S(PARTIAL_SENT), RQ(DISCNT_REQ), obx_ca_close_port, OBX_CS_NOT_CONNECTED},
    {S(PARTIAL_SENT), OK | CONT | FAIL, obx_ca_save_rsp, STAY},
    {S(PARTIAL_SENT), CE(FCS_SET), obx_ca_snd_part, STAY},
    {ANY, CE(PORT_CLOSE), obx_ca_connect_error, OBX_CS_NOT_CONNECTED},
    {ANY, CE(STATE), obx_ca_state, STAY},
};

// Indexed by state number, so the order has to follow the OBX_CS_ values, and a new state needs
// its name at the same position.
static const char* const obx_cl_state_names[] = {
    "NULL",   "NOT_CONN", "SESS_RS", "CONN_RS", "UNAUTH", "CONN", "DISCNT_RS", "OP_UNAUTH", "SETPATH_RS",
    "ACT_RS", "ABORT_RS", "PUT_RS",  "GET_RS",  "PUT",    "GET",  "PUT_S",     "GET_S",     "PART"};
// Indexed by event number in the same way; requests come first and the remaining events follow.
static const char* const obx_cl_event_names[] = {
    "CONN_R", "SESS_R", "DISCNT_R", "PUT_R",    "GET_R",    "SETPATH_R", "ACT_R", "ABORT_R",
    "OK_C",   "CONT_C", "FAIL_C",   "PORT_CLS", "TX_EMPTY", "FCS_SET",   "STATE", "TIMEOUT"};

const char* obx_cl_get_state_name(UINT8 state) {
    return state < OBX_CS_MAX ? obx_cl_state_names[state] : "Unknown";
}

const char* obx_cl_get_event_name(UINT8 event) {
    return event < OBX_MAX_CEVT ? obx_cl_event_names[event] : "Unknown";
}

// Runs one event: finds the row, moves to its next state, calls its action, applies the state the
// action returns, then reports any pending api_evt to the client. The engine takes over p_pkt: it
// frees it when the event is refused, otherwise the action or the callback receives it. An action
// that leaves api_evt at zero must therefore have dealt with the packet itself, because nothing
// after it will.
void obx_csm_event(tOBX_CL_CB* p_cb, UINT8 event, BT_HDR* p_pkt) {
    // The check comes first because the state is used below as a shift count and as an index into
    // the names.
    if (p_cb->state == OBX_CS_NULL || p_cb->state >= OBX_CS_MAX) {
        OBX_TRACE_WARNING("Invalid state: %d", p_cb->state);
        if (p_pkt) GKI_freebuf(p_pkt);
        return;
    }
    // Kept in a local because the action may release the control block, and the callback still
    // needs the handle.
    tOBX_HANDLE handle = p_cb->ll_cb.handle;
    OBX_TRACE_DEBUG("Client Handle 0x%x, State: %s, event: %s srm:0x%x", handle,
                    obx_cl_get_state_name(p_cb->state), obx_cl_get_event_name(event), p_cb->srm);
    const tOBX_CSM_ROW* row = NULL;
    // An event out of range would make the shift below undefined, so it skips the search and is
    // ignored like one without a row.
    if (event < OBX_MAX_CEVT) {
        for (const tOBX_CSM_ROW& r : obx_csm_rows) {
            // For example, PUT_REQ in CONNECTED passes over the rows for other states and for
            // DISCNT_REQ, then stops at the one naming obx_ca_snd_put_req and PUT_REQ_SENT.
            if ((r.states & (1u << p_cb->state)) && (r.events & (1u << event))) {
                row = &r;
                break;
            }
        }
    }
    // An event that doesn't fit the state changes nothing, and the caller gets no result to tell
    // it so; only the trace shows it.
    if (row == NULL) {
        OBX_TRACE_WARNING("Ignore event %s(%d) in state %s(%d)", obx_cl_get_event_name(event), event,
                          obx_cl_get_state_name(p_cb->state), p_cb->state);
        if (p_pkt) GKI_freebuf(p_pkt);
        return;
    }
    // The state moves before the action runs, so the action sees the new state in state and the
    // old one in prev_state. A row that names the current state, such as PUT_REQ in PUT_SRM,
    // leaves prev_state as it was.
    if (row->next != STAY && row->next != p_cb->state) {
        p_cb->prev_state = p_cb->state;
        p_cb->state = row->next;
        OBX_TRACE_DEBUG("possible new state = %s", obx_cl_get_state_name(p_cb->state));
    }
    if (row->action) {
        UINT8 st = row->action(p_cb, p_pkt);
        // A different handle means the block no longer belongs to this connection, so neither its
        // state nor its pending event may be touched.
        if (p_cb->ll_cb.handle != handle) return; /* released */
        // After this second move prev_state holds the row's state, not the one the event arrived
        // in. If the action for PUT_REQ in CONNECTED returned PARTIAL_SENT, prev_state would be
        // PUT_REQ_SENT.
        if (st && st != p_cb->state) {
            p_cb->prev_state = p_cb->state;
            p_cb->state = st;
            OBX_TRACE_DEBUG("new state = %s (action)", obx_cl_get_state_name(st));
        }
    }
    // Actions don't call the client directly: they fill in api_evt, rsp_code and param, and the
    // report goes out here once the state is settled.
    if (p_cb->api_evt) {
        UINT8 api = p_cb->api_evt;
        UINT8 rsp = p_cb->rsp_code;
        tOBX_EVENT_DATA evt = p_cb->param;
        tOBX_CLIENT_CBACK* p_cback = p_cb->p_cback;
        // The pending fields are copied out and cleared before the callback, since the client may
        // start another request from inside it. That nested run would otherwise find this event
        // still pending and deliver it again.
        p_cb->api_evt = 0;
        p_cb->rsp_code = 0;
        memset(&p_cb->param, 0, sizeof(p_cb->param));
        // The callback gets the packet along with the event, and the engine doesn't touch it
        // afterwards; with no callback set, it is freed here.
        if (p_cback)
            p_cback(handle, api, rsp, evt, p_pkt);
        else if (p_pkt)
            GKI_freebuf(p_pkt);
    } else if (row->action == NULL && p_pkt) {
        // No action ran and nothing is being reported, so no one else holds the packet.
        GKI_freebuf(p_pkt);
    }
}
