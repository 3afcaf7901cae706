/* The server session state machine: a table of (state, event) rows, each naming an action
 * and the next state, and the processing of one event. */
#include <string.h>

#include "obx_int.h"

// The contract of an action: it returns 0 to keep the state the row names, or another state to go
// to instead. If it leaves api_evt set, the packet must stay alive, as obx_ssm_event() hands it to
// the profile; otherwise the action has to free it, send it or keep it itself.
typedef UINT8 (*tOBX_SR_ACT)(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt);

UINT8 obx_sa_connect_ind(tOBX_SR_SESS_CB*, BT_HDR*);
UINT8 obx_sa_auth_ind(tOBX_SR_SESS_CB*, BT_HDR*);
UINT8 obx_sa_connect_rsp(tOBX_SR_SESS_CB*, BT_HDR*);
UINT8 obx_sa_snd_rsp(tOBX_SR_SESS_CB*, BT_HDR*);
UINT8 obx_sa_snd_part(tOBX_SR_SESS_CB*, BT_HDR*);
UINT8 obx_sa_save_req(tOBX_SR_SESS_CB*, BT_HDR*);
UINT8 obx_sa_rej_req(tOBX_SR_SESS_CB*, BT_HDR*);
UINT8 obx_sa_clean_port(tOBX_SR_SESS_CB*, BT_HDR*);
UINT8 obx_sa_close_port(tOBX_SR_SESS_CB*, BT_HDR*);
UINT8 obx_sa_nc_to(tOBX_SR_SESS_CB*, BT_HDR*);
UINT8 obx_sa_nc_tx_empty(tOBX_SR_SESS_CB*, BT_HDR*);
UINT8 obx_sa_connection_error(tOBX_SR_SESS_CB*, BT_HDR*);
UINT8 obx_sa_wc_conn_ind(tOBX_SR_SESS_CB*, BT_HDR*);
UINT8 obx_sa_state(tOBX_SR_SESS_CB*, BT_HDR*);
UINT8 obx_sa_op_rsp(tOBX_SR_SESS_CB*, BT_HDR*);
UINT8 obx_sa_abort_rsp(tOBX_SR_SESS_CB*, BT_HDR*);
UINT8 obx_sa_put_ind(tOBX_SR_SESS_CB*, BT_HDR*);
UINT8 obx_sa_get_ind(tOBX_SR_SESS_CB*, BT_HDR*);
UINT8 obx_sa_get_req(tOBX_SR_SESS_CB*, BT_HDR*);
UINT8 obx_sa_srm_put_req(tOBX_SR_SESS_CB*, BT_HDR*);
UINT8 obx_sa_srm_put_rsp(tOBX_SR_SESS_CB*, BT_HDR*);
UINT8 obx_sa_srm_get_req(tOBX_SR_SESS_CB*, BT_HDR*);
UINT8 obx_sa_srm_get_rsp(tOBX_SR_SESS_CB*, BT_HDR*);
UINT8 obx_sa_srm_get_fcs(tOBX_SR_SESS_CB*, BT_HDR*);
UINT8 obx_sa_sess_conn_ind(tOBX_SR_SESS_CB*, BT_HDR*);
UINT8 obx_sa_session_ind(tOBX_SR_SESS_CB*, BT_HDR*);
UINT8 obx_sa_wc_sess_ind(tOBX_SR_SESS_CB*, BT_HDR*);
UINT8 obx_sa_session_rsp(tOBX_SR_SESS_CB*, BT_HDR*);

// States and events become bits of a 32-bit mask, so both sets must stay below 32 values.
#define S(x) (1u << OBX_SS_##x)
#define E(x) (1u << OBX_##x##_SEVT)
// Bit 0 is clear: a session in the NULL state takes no event at all.
#define ANY_STATE 0xFFFFFFFEu
// Relies on the eight request events having the numbers 0 to 7; a new event put among them would
// shift this mask.
#define REQS 0xFFu /* CONNECT_REQ .. ABORT_REQ */
// The states between two packets of a running Put or Get, with and without single response mode.
// PARTIAL_SENT is not among them and has rows of its own.
#define OPS (S(PUT_TRANSACTION) | S(GET_TRANSACTION) | S(PUT_SRM) | S(GET_SRM))
// Shares its value with the NULL state, so a row cannot send a session to NULL.
#define SAME 0

// One row covers each pairing of its states with its events. A plain Put runs through three of
// them: PUT_REQ takes CONNECTED to PUT_INDICATED, PUT_CFM takes that to PUT_TRANSACTION, and the
// next PUT_REQ leads back to PUT_INDICATED. Rows that name obx_sa_close_port are for events that
// do not fit the state. A pair in no row is ignored, and its packet is dropped.
typedef struct {
    UINT32 states;
    UINT32 events;
    tOBX_SR_ACT action; /* NULL: none */
    // The state taken before the action runs; SAME leaves it as it is.
    UINT8 next;
} tOBX_SSM_ROW;

/* First match wins. */
static const tOBX_SSM_ROW obx_ssm_rows[] = {
    {S(NOT_CONN), E(CONNECT_REQ), obx_sa_connect_ind, OBX_SS_CONN_INDICATED},
    {S(NOT_CONN), E(SESSION_REQ), obx_sa_sess_conn_ind, OBX_SS_SESS_INDICATED},
    {S(SESS_INDICATED), E(SESSION_CFM), obx_sa_session_rsp, OBX_SS_NOT_CONN},
    {S(CONNECTED) | S(PUT_INDICATED) | S(GET_INDICATED) | OPS, E(SESSION_REQ), obx_sa_session_ind,
     OBX_SS_SESS_INDICATED},
    {S(DISCNT_INDICATED), E(SESSION_REQ), obx_sa_session_ind, OBX_SS_DISCNT_INDICATED},
    {S(WAIT_CLOSE), E(SESSION_REQ), obx_sa_wc_sess_ind, OBX_SS_SESS_INDICATED},
    {S(NOT_CONN),
     E(DISCNT_REQ) | E(PUT_REQ) | E(GET_REQ) | E(SETPATH_REQ) | E(ACTION_REQ) | E(ABORT_REQ) | E(BAD_REQ),
     obx_sa_rej_req, SAME},
    {S(NOT_CONN), E(TX_EMPTY), obx_sa_nc_tx_empty, OBX_SS_NOT_CONN},
    {S(NOT_CONN), E(TIMEOUT), obx_sa_nc_to, OBX_SS_NOT_CONN},
    {S(CONN_INDICATED), E(CONNECT_CFM), obx_sa_connect_rsp, OBX_SS_CONNECTED},
    {S(WAIT_AUTH), E(CONNECT_REQ), obx_sa_auth_ind, OBX_SS_AUTH_INDICATED},
    {S(WAIT_AUTH), E(TIMEOUT), obx_sa_close_port, OBX_SS_NOT_CONN},
    {S(AUTH_INDICATED), E(CONNECT_CFM) | E(SESSION_CFM), obx_sa_connect_rsp, OBX_SS_CONNECTED},
    {S(CONNECTED), E(CONNECT_REQ) | E(ABORT_REQ) | E(BAD_REQ), obx_sa_rej_req, SAME},
    {S(CONNECTED), E(DISCNT_REQ), NULL, OBX_SS_DISCNT_INDICATED},
    {S(CONNECTED), E(PUT_REQ), obx_sa_put_ind, OBX_SS_PUT_INDICATED},
    {S(CONNECTED), E(GET_REQ), obx_sa_get_ind, OBX_SS_GET_INDICATED},
    {S(CONNECTED), E(SETPATH_REQ), NULL, OBX_SS_SETPATH_INDICATED},
    {S(CONNECTED), E(ACTION_REQ), NULL, OBX_SS_ACTION_INDICATED},
    {S(DISCNT_INDICATED), E(PUT_REQ) | E(GET_REQ) | E(SETPATH_REQ) | E(ACTION_REQ), obx_sa_clean_port,
     OBX_SS_NOT_CONN},
    {S(DISCNT_INDICATED), E(DISCNT_CFM), obx_sa_snd_rsp, OBX_SS_WAIT_CLOSE},
    {S(DISCNT_INDICATED), E(TIMEOUT), obx_sa_close_port, OBX_SS_NOT_CONN},
    {S(SETPATH_INDICATED) | S(ACTION_INDICATED) | S(ABORT_INDICATED), E(SESSION_REQ) | E(DISCNT_REQ), NULL,
     OBX_SS_DISCNT_INDICATED},
    {S(SETPATH_INDICATED) | S(ACTION_INDICATED), E(PUT_REQ) | E(GET_REQ) | E(SETPATH_REQ) | E(ACTION_REQ),
     obx_sa_clean_port, OBX_SS_NOT_CONN},
    {S(SETPATH_INDICATED), E(SETPATH_CFM), obx_sa_snd_rsp, OBX_SS_CONNECTED},
    {S(ACTION_INDICATED), E(ACTION_CFM), obx_sa_snd_rsp, OBX_SS_CONNECTED},
    {S(ABORT_INDICATED), E(PUT_CFM) | E(GET_CFM), obx_sa_op_rsp, OBX_SS_ABORT_INDICATED},
    {S(ABORT_INDICATED), E(ABORT_CFM), obx_sa_abort_rsp, OBX_SS_CONNECTED},
    {S(PUT_INDICATED) | S(GET_INDICATED) | OPS, E(DISCNT_REQ), NULL, OBX_SS_DISCNT_INDICATED},
    {S(PUT_INDICATED) | S(GET_INDICATED), E(PUT_REQ) | E(GET_REQ) | E(SETPATH_REQ) | E(ACTION_REQ),
     obx_sa_clean_port, OBX_SS_NOT_CONN},
    {S(PUT_INDICATED) | S(GET_INDICATED) | OPS, E(ABORT_REQ), NULL, OBX_SS_ABORT_INDICATED},
    {S(PUT_INDICATED), E(PUT_CFM), obx_sa_snd_rsp, OBX_SS_PUT_TRANSACTION},
    {S(GET_INDICATED), E(GET_CFM), obx_sa_snd_rsp, OBX_SS_GET_TRANSACTION},
    {S(PUT_TRANSACTION), E(PUT_REQ), NULL, OBX_SS_PUT_INDICATED},
    {S(GET_TRANSACTION), E(GET_REQ), obx_sa_get_req, OBX_SS_GET_INDICATED},
    {S(PUT_SRM), E(PUT_REQ), obx_sa_srm_put_req, OBX_SS_PUT_SRM},
    {S(PUT_SRM), E(PUT_CFM), obx_sa_srm_put_rsp, OBX_SS_PUT_SRM},
    {S(GET_SRM), E(GET_REQ), obx_sa_srm_get_req, OBX_SS_GET_SRM},
    {S(GET_SRM), E(GET_CFM), obx_sa_srm_get_rsp, OBX_SS_GET_SRM},
    {S(GET_SRM), E(FCS_SET), obx_sa_srm_get_fcs, OBX_SS_GET_SRM},
    {S(PARTIAL_SENT), E(SESSION_REQ) | E(DISCNT_REQ) | E(ABORT_REQ), obx_sa_save_req, SAME},
    {S(PARTIAL_SENT), E(FCS_SET), obx_sa_snd_part, SAME},
    {S(WAIT_CLOSE), E(CONNECT_REQ), obx_sa_wc_conn_ind, OBX_SS_CONN_INDICATED},
    {S(WAIT_CLOSE),
     E(DISCNT_REQ) | E(PUT_REQ) | E(GET_REQ) | E(SETPATH_REQ) | E(ACTION_REQ) | E(ABORT_REQ) | E(BAD_REQ),
     obx_sa_rej_req, SAME},
    {S(WAIT_CLOSE), E(TIMEOUT), obx_sa_nc_to, OBX_SS_NOT_CONN},
    {ANY_STATE, E(PORT_CLOSE), obx_sa_connection_error, OBX_SS_NOT_CONN},
    {ANY_STATE, E(STATE), obx_sa_state, SAME},
    {S(SESS_INDICATED) | S(CONN_INDICATED) | S(AUTH_INDICATED), REQS | E(DISCNT_CFM) | E(BAD_REQ),
     obx_sa_close_port, OBX_SS_NOT_CONN},
    {S(WAIT_AUTH), (REQS & ~E(CONNECT_REQ)) | E(DISCNT_CFM) | E(BAD_REQ), obx_sa_close_port, OBX_SS_NOT_CONN},
    {S(CONNECTED), E(DISCNT_CFM), obx_sa_close_port, OBX_SS_NOT_CONN},
    {S(DISCNT_INDICATED), E(CONNECT_REQ) | E(DISCNT_REQ) | E(ABORT_REQ) | E(BAD_REQ), obx_sa_close_port,
     OBX_SS_NOT_CONN},
    {S(SETPATH_INDICATED) | S(ACTION_INDICATED), E(CONNECT_REQ) | E(ABORT_REQ) | E(DISCNT_CFM) | E(BAD_REQ),
     obx_sa_close_port, OBX_SS_NOT_CONN},
    {S(ABORT_INDICATED), (REQS & ~E(SESSION_REQ) & ~E(DISCNT_REQ)) | E(DISCNT_CFM) | E(BAD_REQ),
     obx_sa_close_port, OBX_SS_NOT_CONN},
    {S(PUT_INDICATED) | S(GET_INDICATED), E(CONNECT_REQ) | E(DISCNT_CFM) | E(BAD_REQ), obx_sa_close_port,
     OBX_SS_NOT_CONN},
    {S(PUT_TRANSACTION) | S(PUT_SRM),
     E(CONNECT_REQ) | E(GET_REQ) | E(SETPATH_REQ) | E(ACTION_REQ) | E(DISCNT_CFM) | E(BAD_REQ),
     obx_sa_close_port, OBX_SS_NOT_CONN},
    {S(GET_TRANSACTION) | S(GET_SRM),
     E(CONNECT_REQ) | E(PUT_REQ) | E(SETPATH_REQ) | E(ACTION_REQ) | E(DISCNT_CFM) | E(BAD_REQ),
     obx_sa_close_port, OBX_SS_NOT_CONN},
    {S(PARTIAL_SENT), (REQS & ~E(SESSION_REQ) & ~E(DISCNT_REQ) & ~E(ABORT_REQ)) | E(DISCNT_CFM) | E(BAD_REQ),
     obx_sa_close_port, OBX_SS_NOT_CONN},
};

// Indexed by the state's number, so the order must follow the OBX_SS_ values, with an entry for
// each one below OBX_SS_MAX.
static const char* const obx_sr_state_names[] = {"NULL",    "NOT_CONN", "SESS_I",   "CONN_I",    "WAIT_AUTH",
                                                 "AUTH_I",  "CONN",     "DISCNT_I", "SETPATH_I", "ACT_I",
                                                 "ABORT_I", "PUT_I",    "GET_I",    "PUT",       "GET",
                                                 "PUT_S",   "GET_S",    "PART",     "WAIT_CLS"};
// Indexed by the event's number, under the same rule: CONN_R is 0, PUT_R is 3, TX_EMPTY is 21.
static const char* const obx_sr_event_names[] = {
    "CONN_R",   "SESS_R",  "DISCNT_R", "PUT_R",   "GET_R",   "SETPATH_R", "ACT_R", "ABORT_R",
    "CONN_C",   "SESS_C",  "DISCNT_C", "PUT_C",   "GET_C",   "SETPATH_C", "ACT_C", "ABORT_C",
    "PORT_CLS", "FCS_SET", "STATE",    "TIMEOUT", "BAD_REQ", "TX_EMPTY"};

// Must cope with numbers out of range, because obx_ssm_event() traces the state before it has
// checked it.
const char* obx_sr_get_state_name(UINT8 state) {
    return state < OBX_SS_MAX ? obx_sr_state_names[state] : "Unknown";
}

const char* obx_sr_get_event_name(UINT8 event) {
    return event < OBX_MAX_SEVT ? obx_sr_event_names[event] : "Unknown";
}

// Runs one event: find the row, set the next state, run the action, then tell the profile if
// api_evt is set. It takes over p_pkt, which is freed, given to the action or given to the
// profile. It can be entered again from within, when the profile answers inside its callback or
// when a request is refused below, so fields of the session are settled before each call that
// leads out.
void obx_ssm_event(tOBX_SR_SESS_CB* p_scb, UINT8 event, BT_HDR* p_pkt) {
    // Remembered because the action or the profile may release the session; a changed handle
    // afterwards means p_scb must not be used as this session any more.
    tOBX_HANDLE handle = p_scb->ll_cb.handle;
    OBX_TRACE_DEBUG("For Server SHandle 0x%x, State: %s, Event: %s/%d srm:0x%x ssn:%d", handle,
                    obx_sr_get_state_name(p_scb->state), obx_sr_get_event_name(event), event, p_scb->srm,
                    p_scb->ssn);
    // Has to come before the table search, which shifts by the state.
    if (p_scb->state == OBX_SS_NULL || p_scb->state >= OBX_SS_MAX) {
        OBX_TRACE_WARNING("Invalid state: %d", p_scb->state);
        if (p_pkt) GKI_freebuf(p_pkt);
        return;
    }
    const tOBX_SSM_ROW* row = NULL;
    // Keeps the shift by the event number within the 32 bits of the mask.
    if (event < OBX_MAX_SEVT) {
        for (const tOBX_SSM_ROW& r : obx_ssm_rows) {
            if ((r.states & (1u << p_scb->state)) && (r.events & (1u << event))) {
                row = &r;
                break;
            }
        }
    }
    // An event with no row changes nothing: the state stays and the packet is freed.
    if (row == NULL) {
        OBX_TRACE_WARNING("Ignore event %d in state %d", event, p_scb->state);
        if (p_pkt) GKI_freebuf(p_pkt);
        return;
    }
    // Stored even for rows with SAME, so that prev_state is the state in which this event arrived.
    p_scb->prev_state = p_scb->state;
    // Set before the action, so an event raised from inside the action already meets the new
    // state.
    if (row->next != SAME) p_scb->state = row->next;
    OBX_TRACE_DEBUG("possible new state = %s/%s/%d", obx_sr_get_state_name(p_scb->state),
                    obx_sr_get_state_name(p_scb->prev_state), p_scb->prev_state);
    if (row->action) {
        UINT8 st = row->action(p_scb, p_pkt);
        // A nonzero result overrides the row, for an action that finds only while running where
        // the session has to go.
        if (st) {
            p_scb->state = st;
            OBX_TRACE_DEBUG("new state = %s (action)", obx_sr_get_state_name(st));
        }
    }
    /* the action may have released the session */
    if (p_scb->ll_cb.handle != handle) return;
    if (p_scb->api_evt) {
        UINT8 api = p_scb->api_evt;
        // Cleared before the callback: the profile usually responds from inside it, and that
        // nested event would otherwise report the same request again.
        p_scb->api_evt = 0;
        tOBX_SR_CB* p_cb = obx_sr_get_cb(p_scb->handle_sr);
        // Covers the request events 1 to 6. Connect (0), which may carry a challenge, and Abort
        // (7) lie outside.
        if (event >= OBX_SESSION_REQ_SEVT && event <= OBX_ACTION_REQ_SEVT && p_pkt &&
            OBX_CheckHdr(p_pkt, OBX_HI_CHALLENGE)) {
            /* only a Connect may challenge a server */
            GKI_freebuf(p_pkt);
            // Maps a request to the event of its answer: PUT_REQ is 3 and gives OBX_PUT_CFM_SEVT.
            // Entry 0 is a filler for Connect, which the range above keeps out.
            static const UINT8 rsp_evt[] = {0,
                                            OBX_SESSION_CFM_SEVT,
                                            OBX_DISCNT_CFM_SEVT,
                                            OBX_PUT_CFM_SEVT,
                                            OBX_GET_CFM_SEVT,
                                            OBX_SETPATH_CFM_SEVT,
                                            OBX_ACTION_CFM_SEVT};
            // The refusal takes the path a profile's own answer would take, so the session leaves
            // its indicated state through the ordinary row, and the profile hears nothing of the
            // request.
            BT_HDR* p_rsp = obx_build_dummy_rsp(p_scb, OBX_RSP_BAD_REQUEST);
            if (p_rsp) obx_ssm_event(p_scb, rsp_evt[event], p_rsp);
        } else if (p_cb && p_cb->p_cback) {
            // The profile gets a copy, and the session's own data is wiped before the call, so a
            // nested event starts with clean parameters.
            tOBX_EVENT_DATA evt = p_scb->param;
            memset(&p_scb->param, 0, sizeof(p_scb->param));
            // From here the packet is the profile's to free; p_scb may be released when the call
            // returns.
            p_cb->p_cback(handle, api, evt, p_pkt);
        } else if (p_pkt) {
            // A server without a callback has nobody to take the packet over.
            GKI_freebuf(p_pkt);
        }
        // The profile may have stopped the server in its callback, hence the second look at the
        // handle before the session is written to.
        if (p_scb->ll_cb.handle == handle) memset(&p_scb->param, 0, sizeof(p_scb->param));
    } else if (row->action == NULL && p_pkt) {
        // Without an action nobody has taken the packet. With one it is already dealt with, and
        // freeing it here would free it twice.
        GKI_freebuf(p_pkt);
    }
    OBX_TRACE_DEBUG("result state = %s ssn:%d", obx_sr_get_state_name(p_scb->state), p_scb->ssn);
}
