/* The SIM Access server: its interface, the connection's state machine, the port events
 * of the stack task and the disconnection timer. */
#include <string.h>

#include "btm_int.h"
#include "btu.h"
#include "port_api.h"
#include "sap_int.h"
#include "sdp_api.h"

// Runs one SIM Access server on a single RFCOMM port, with its state kept in sap_cb. Port events
// reach sap_proc_btu_event, and received bytes go through the parser to sap_ssm_req_evt; the
// user's responses and indications come in through sap_run. Both paths meet in sap_ssm_execute,
// which picks an action and the next state from the event and the current state. Requests that
// pass the sub-state checks go to the user's callback, and the answer takes the server from BUSY
// back to IDLE. SAP_Init must run first, then SAP_StartServer; until that succeeds, responses and
// indications are dropped.
tSAP_CB sap_cb;

// The three name tables are indexed directly by the SAP_ST_, SAP_SUB_ and SAP_SSM_ values, so a
// new state or event needs its name at the matching position.
static const char* const sap_ssm_st_str_tbl[] = {"NOT_CONN", "IDLE", "BUSY"};
static const char* const sap_ssm_substate_str_tbl[] = {"NEGOTIATING", "ACTIVE", "DISCONNECTING"};
static const char* const sap_ssm_execute_str_tbl[] = {
    "SAP_SSM_RFC_OPEN_EVT",    "SAP_SSM_RFC_CLOSE_EVT",  "SAP_SSM_STOP_SERVER_EVT", "SAP_SSM_SERVER_IND_EVT",
    "SAP_SSM_SERVER_RESP_EVT", "SAP_SSM_CLIENT_REQ_EVT", "SAP_SSM_INVALID_REQ_EVT", "SAP_SSM_TIMEOUT_EVT"};

/* the user event of each request id */
static UINT8 msgid2evt(UINT8 msg_id) {
    // The default stands for SAP_TRANSFER_CARD_READER_STATUS_REQ, the one request without a case
    // of its own, so the id must already be known to be a request.
    switch (msg_id) {
        case SAP_CONNECT_REQ:
            return SAP_CONNECT_REQ_EVT;
        case SAP_DISCONNECT_REQ:
            return SAP_DISCONNECT_REQ_EVT;
        case SAP_TRANSFER_APDU_REQ:
            return SAP_TRANSFER_APDU_REQ_EVT;
        case SAP_TRANSFER_ATR_REQ:
            return SAP_TRANSFER_ATR_REQ_EVT;
        case SAP_POWER_SIM_ON_REQ:
            return SAP_POWER_SIM_ON_REQ_EVT;
        case SAP_POWER_SIM_OFF_REQ:
            return SAP_POWER_SIM_OFF_REQ_EVT;
        case SAP_RESET_SIM_REQ:
            return SAP_RESET_SIM_REQ_EVT;
        default:
            return SAP_CARD_READER_STATUS_REQ_EVT;
    }
}

/* the ConnectionStatus of the answers to requests refused for their sub-state or for the
 * request already outstanding */
#define SAP_REFUSED_CONN_STATUS SAP_CONN_ERR

// RFCOMM services share this one PSM, which is why SAP_StartServer also passes the server channel
// number when it sets the security level.
#define SAP_RFCOMM_PSM 3
#define SAP_SEC_PROTO_RFCOMM 3

/* ---- sending ---- */

BOOLEAN sap_util_fmt_and_send_msg(tSAP_MSG* p_msg) {
    UINT8 id = p_msg->msg_id;
    BT_HDR* p_buf = sap_util_fmt_msg(p_msg);
    // FALSE means nothing was handed to the port, and the actions then leave the sub-state alone,
    // since the client has not been told of any change.
    if (p_buf == NULL) {
        SAP_TRACE_ERROR("Unable to allocate buffer for outgoing message (MsgID %i)", id);
        return FALSE;
    }
    SAP_TRACE_EVENT("Sending SIM Access %s message.", sap_util_msg_name(id));
    sap_rfc_send_msg(p_buf);
    return TRUE;
}

// A param_id above SAP_PARAM_MAX gives a message without parameters; the callers pass 0xFF for
// SAP_ERROR_RESP. The message bypasses the state machine, so it neither changes the state nor
// counts as the answer to a pending request.
void sap_send_simple(UINT8 msg_id, UINT8 param_id, UINT32 value) {
    tSAP_MSG m;
    memset(&m, 0, sizeof(m));
    m.msg_id = msg_id;
    if (param_id <= SAP_PARAM_MAX) {
        m.num_params = 1;
        m.params[0].param_id = param_id;
        m.params[0].value = value;
    }
    sap_util_fmt_and_send_msg(&m);
}

// Started once a disconnect response or an immediate disconnect indication has gone out. It gives
// the client SAP_DISC_TIMEOUT_SEC seconds to close the link before sap_sact_timeout closes the
// port.
static void sap_start_disc_timer(void) {
    SAP_TRACE_EVENT("Starting disconnection timer");
    btu_start_timer(&sap_cb.timer_entry, BTU_TTYPE_SAP_TO, SAP_DISC_TIMEOUT_SEC);
}

static void sap_set_substate(UINT8 sub) {
    sap_cb.substate = sub;
}

static void sap_user(UINT8 event, void* p_data) {
    if (sap_cb.p_cback != NULL) sap_cb.p_cback(event, p_data);
}

/* a request that goes to the user */
static void sap_to_user(tSAP_MSG* p_msg) {
    // Counted before the callback because the user may answer from inside it. That nested response
    // must find pending at 1 to bring it to 0; counting afterwards would leave 1 behind with no
    // request open.
    sap_cb.pending++;
    UINT8 evt = msgid2evt(p_msg->msg_id);
    if (evt == SAP_CONNECT_REQ_EVT) {
        const tSAP_PARAM* prm = sap_util_find_param(p_msg, SAP_PARAM_MAX_MSG_SIZE);
        UINT16 size = prm ? (UINT16)prm->value : 0;
        // The size lives on this stack frame, so the user may read it only during the callback. A
        // request without the parameter is reported as 0.
        sap_user(evt, &size);
    } else if (evt == SAP_TRANSFER_APDU_REQ_EVT) {
        BT_HDR* p_buf = p_msg->params[0].p_buf;
        // The buffer now belongs to the user; clearing the pointer keeps sap_util_free_msg below
        // from releasing it as well.
        p_msg->params[0].p_buf = NULL;
        sap_user(evt, p_buf);
    } else {
        sap_user(evt, NULL);
    }
    sap_util_free_msg(p_msg);
}

/* answers a request at once with its response and one ConnectionStatus */
static void sap_refuse(tSAP_MSG* p_msg) {
    sap_util_free_msg(p_msg);
    sap_send_simple(sap_util_req2rsp(p_msg->msg_id), SAP_PARAM_CONNECTION_STATUS, SAP_REFUSED_CONN_STATUS);
}

/* ---- actions ---- */

static void sap_sact_rfc_open(tSAP_MSG*) {
    // Everything left by an earlier connection is cleared before the user hears of the new one.
    // With max_msg_size at 0, the registered bound applies until a CONNECT_RESP grants a size.
    sap_set_substate(SAP_SUB_NEGOTIATING);
    sap_cb.pending = 0;
    sap_cb.max_msg_size = 0;
    sap_util_parser_reset(&sap_cb.rx);
    sap_user(SAP_RFC_OPEN_EVT, sap_cb.peer_addr);
}

// Stops the timer first, so that an expiry meant for this link cannot close the next one. The user
// is told last, when the state is already NOT_CONN, so a response sent from that callback is
// dropped by the state table.
static void sap_sact_rfc_close(tSAP_MSG*) {
    SAP_TRACE_EVENT("Stopping disconnection timer");
    btu_stop_timer(&sap_cb.timer_entry);
    sap_set_substate(SAP_SUB_NEGOTIATING);
    sap_cb.pending = 0;
    sap_cb.max_msg_size = 0;
    sap_util_parser_reset(&sap_cb.rx);
    sap_user(SAP_RFC_CLOSE_EVT, NULL);
}

// Once started is FALSE, sap_proc_btu_event and sap_process_timeout ignore what still arrives for
// this server.
static void sap_sact_server_stop(tSAP_MSG*) {
    sap_cb.started = FALSE;
    RFCOMM_RemoveServer(sap_cb.port_handle);
}

// Also carries the CommandAPDU of SAP_TransferApduReq. Only an immediate SAP_DISCONNECT_IND that
// was really sent moves to DISCONNECTING; after a graceful one the sub-state stays, so the client
// can still send its own DISCONNECT_REQ.
static void sap_sact_ind(tSAP_MSG* p_msg) {
    UINT8 id = p_msg->msg_id;
    const tSAP_PARAM* prm = sap_util_find_param(p_msg, SAP_PARAM_DISCONNECTION_TYPE);
    BOOLEAN immediate = prm != NULL && prm->value == SAP_DISC_IMMEDIATE;
    if (sap_util_fmt_and_send_msg(p_msg) && id == SAP_DISCONNECT_IND && immediate) {
        sap_set_substate(SAP_SUB_DISCONNECTING);
        sap_start_disc_timer();
    }
}

// Reached only from BUSY, as the state table drops responses in the other states. The sub-state
// then decides: while negotiating only connect and disconnect responses may go out, while active
// any response may, and while disconnecting none.
static void sap_sact_resp(tSAP_MSG* p_msg) {
    UINT8 id = p_msg->msg_id;
    switch (sap_cb.substate) {
        case SAP_SUB_NEGOTIATING:
            if (id == SAP_CONNECT_RESP) {
                const tSAP_PARAM* prm = sap_util_find_param(p_msg, SAP_PARAM_CONNECTION_STATUS);
                UINT8 st = prm ? (UINT8)prm->value : SAP_CONN_ERR;
                // sap_ssm_execute has already stored the next state by now; a failed send only
                // skips the sub-state change.
                if (!sap_util_fmt_and_send_msg(p_msg)) return;
                if (st == SAP_CONN_OK || st == SAP_CONN_OK_ONGOING_CALL) {
                    sap_set_substate(SAP_SUB_ACTIVE);
                    // The granted size becomes the receive bound from the next parse on. A grant
                    // of 0 leaves the registered bound in force, because sap_rx_data takes 0 as
                    // not negotiated.
                    sap_cb.max_msg_size = sap_cb.rsp_max_msg_size;
                }
                // The card's status follows a plain OK at once. With SAP_CONN_OK_ONGOING_CALL the
                // connection is active too, but no status goes out here; the user sends it with
                // SAP_StatusInd.
                if (st == SAP_CONN_OK)
                    sap_send_simple(SAP_STATUS_IND, SAP_PARAM_STATUS_CHANGE, sap_cb.card_status);
            } else if (id == SAP_DISCONNECT_RESP) {
                if (!sap_util_fmt_and_send_msg(p_msg)) return;
                sap_set_substate(SAP_SUB_DISCONNECTING);
                sap_start_disc_timer();
            } else {
                SAP_TRACE_WARNING("Sending MsgID %i not permitted in negotiating state.", id);
                sap_util_free_msg(p_msg);
            }
            break;
        case SAP_SUB_ACTIVE:
            if (!sap_util_fmt_and_send_msg(p_msg)) return;
            if (id == SAP_DISCONNECT_RESP) {
                sap_set_substate(SAP_SUB_DISCONNECTING);
                sap_start_disc_timer();
            }
            break;
        default:
            SAP_TRACE_WARNING("Sending MsgID %i not permitted in disconnecting state.", id);
            sap_util_free_msg(p_msg);
            break;
    }
}

// Runs with the state already set to BUSY by the CLIENT_REQ row. A request that does not reach the
// user will get no response from it, so the negotiating and active branches raise INVALID_REQ to
// undo that BUSY.
static void sap_sact_idle_req(tSAP_MSG* p_msg) {
    UINT8 id = p_msg->msg_id;
    switch (sap_cb.substate) {
        case SAP_SUB_NEGOTIATING:
            if (id == SAP_CONNECT_REQ || id == SAP_DISCONNECT_REQ) {
                sap_to_user(p_msg);
            } else {
                SAP_TRACE_WARNING("Client sent invalid message (MsgID=%i) while in negotiating state.", id);
                sap_refuse(p_msg);
                sap_ssm_execute(SAP_SSM_INVALID_REQ_EVT, NULL);
            }
            break;
        case SAP_SUB_ACTIVE:
            // A second CONNECT_REQ on an active connection is dropped without an answer, and the
            // connection goes on.
            if (id == SAP_CONNECT_REQ) {
                SAP_TRACE_WARNING("Client sent CONNECT_REQ in active sub-state.");
                sap_util_free_msg(p_msg);
                sap_ssm_execute(SAP_SSM_INVALID_REQ_EVT, NULL);
            } else {
                sap_to_user(p_msg);
            }
            break;
        default:
            SAP_TRACE_WARNING("Client sent invalid message (MsgID %i) in disconnecting state.", id);
            sap_util_free_msg(p_msg);
            break;
    }
}

// Outside ACTIVE the rules are those of sap_sact_idle_req. In ACTIVE, only disconnect, power off
// and reset may go to the user beside the outstanding request; anything else is refused at once,
// and the server stays BUSY for the first answer.
static void sap_sact_busy_req(tSAP_MSG* p_msg) {
    UINT8 id = p_msg->msg_id;
    if (sap_cb.substate != SAP_SUB_ACTIVE) {
        sap_sact_idle_req(p_msg);
        return;
    }
    if (id == SAP_DISCONNECT_REQ || id == SAP_POWER_SIM_OFF_REQ || id == SAP_RESET_SIM_REQ) {
        sap_to_user(p_msg);
    } else {
        sap_refuse(p_msg);
    }
}

// Only closes the port. The state is kept until an RFC_CLOSE event takes it to NOT_CONN and resets
// the connection.
static void sap_sact_timeout(tSAP_MSG*) {
    sap_rfc_close(sap_cb.port_handle);
}

typedef void (*tSAP_SACT)(tSAP_MSG* p_msg);
// Indexes into sap_sact_tbl, so both must keep the same order. SAP_SACT_NONE has no entry there
// and must stay last; sap_ssm_execute tests for it before the lookup.
enum {
    SAP_SACT_RFC_OPEN,
    SAP_SACT_RFC_CLOSE,
    SAP_SACT_SERVER_STOP,
    SAP_SACT_IND,
    SAP_SACT_RESP,
    SAP_SACT_IDLE_REQ,
    SAP_SACT_BUSY_REQ,
    SAP_SACT_TIMEOUT,
    SAP_SACT_NONE
};
static const tSAP_SACT sap_sact_tbl[] = {sap_sact_rfc_open, sap_sact_rfc_close, sap_sact_server_stop,
                                         sap_sact_ind,      sap_sact_resp,      sap_sact_idle_req,
                                         sap_sact_busy_req, sap_sact_timeout};

// One cell of the state table: the action to run and the state to store before it runs.
typedef struct {
    UINT8 action;
    UINT8 next;
} tSAP_ST_ROW;

/* [event][state] */
static const tSAP_ST_ROW sap_sr_st_tbl[SAP_SSM_MAX_EVT + 1][3] = {
    /* RFC_OPEN */
    {{SAP_SACT_RFC_OPEN, SAP_ST_IDLE}, {SAP_SACT_NONE, SAP_ST_IDLE}, {SAP_SACT_NONE, SAP_ST_BUSY}},
    /* RFC_CLOSE */
    {{SAP_SACT_NONE, SAP_ST_NOT_CONN},
     {SAP_SACT_RFC_CLOSE, SAP_ST_NOT_CONN},
     {SAP_SACT_RFC_CLOSE, SAP_ST_NOT_CONN}},
    /* STOP_SERVER */
    {{SAP_SACT_SERVER_STOP, SAP_ST_NOT_CONN},
     {SAP_SACT_SERVER_STOP, SAP_ST_IDLE},
     {SAP_SACT_SERVER_STOP, SAP_ST_BUSY}},
    /* SERVER_IND */
    {{SAP_SACT_NONE, SAP_ST_NOT_CONN}, {SAP_SACT_IND, SAP_ST_IDLE}, {SAP_SACT_IND, SAP_ST_BUSY}},
    /* SERVER_RESP */
    {{SAP_SACT_NONE, SAP_ST_NOT_CONN}, {SAP_SACT_NONE, SAP_ST_IDLE}, {SAP_SACT_RESP, SAP_ST_IDLE}},
    /* CLIENT_REQ */
    {{SAP_SACT_NONE, SAP_ST_NOT_CONN}, {SAP_SACT_IDLE_REQ, SAP_ST_BUSY}, {SAP_SACT_BUSY_REQ, SAP_ST_BUSY}},
    /* INVALID_REQ */
    {{SAP_SACT_NONE, SAP_ST_NOT_CONN}, {SAP_SACT_NONE, SAP_ST_IDLE}, {SAP_SACT_NONE, SAP_ST_IDLE}},
    /* TIMEOUT */
    {{SAP_SACT_NONE, SAP_ST_NOT_CONN}, {SAP_SACT_TIMEOUT, SAP_ST_IDLE}, {SAP_SACT_TIMEOUT, SAP_ST_BUSY}},
};

// Takes over p_msg's buffers: an unknown or ignored event frees them here, otherwise the action
// sends, hands on or frees them. It can be re-entered, from an action through INVALID_REQ or from
// the user's callback through a response.
void sap_ssm_execute(UINT8 event, tSAP_MSG* p_msg) {
    if (event > SAP_SSM_MAX_EVT) {
        SAP_TRACE_ERROR("sap_ssm unknown evt 0x%x", event);
        if (p_msg) sap_util_free_msg(p_msg);
        return;
    }
    UINT8 st = sap_cb.state;
    if (st == SAP_ST_NOT_CONN)
        SAP_TRACE_EVENT("sap_ssm evt=%s st=%s", sap_ssm_execute_str_tbl[event], sap_ssm_st_str_tbl[st]);
    else
        SAP_TRACE_EVENT("sap_ssm evt=%s st=%s substate=%s", sap_ssm_execute_str_tbl[event],
                        sap_ssm_st_str_tbl[st], sap_ssm_substate_str_tbl[sap_cb.substate]);
    const tSAP_ST_ROW* row = &sap_sr_st_tbl[event][st];
    UINT8 next = row->next;
    /* a response ends only its own request: while a request that went to the user beside
     * the outstanding one waits for its answer the server stays busy, so that answer is
     * still sent */
    if (st == SAP_ST_BUSY && event == SAP_SSM_SERVER_RESP_EVT) {
        // For example, an APDU request is outstanding (1) and a reset request joins it (2). The
        // first response leaves 1 and the state BUSY, the second leaves 0 and the table's IDLE
        // applies.
        if (sap_cb.pending > 0) sap_cb.pending--;
        if (sap_cb.pending > 0) next = SAP_ST_BUSY;
    }
    // Happens when the client sends, say, an ATR request while its CONNECT_REQ is still with the
    // user. Going IDLE here would make the table drop the CONNECT_RESP that is yet to come.
    if (st == SAP_ST_BUSY && event == SAP_SSM_INVALID_REQ_EVT && sap_cb.pending > 0) next = SAP_ST_BUSY;
    if (next != st)
        SAP_TRACE_EVENT("sap_ssm state change: from %s to %s", sap_ssm_st_str_tbl[st],
                        sap_ssm_st_str_tbl[next]);
    // Stored before the action runs, since the action may re-enter this function. Storing it
    // afterwards would overwrite the state that the nested call had set.
    sap_cb.state = next;
    if (row->action == SAP_SACT_NONE) {
        SAP_TRACE_EVENT("sap_ssm ignoring evt %s", sap_ssm_execute_str_tbl[event]);
        if (p_msg) sap_util_free_msg(p_msg);
        return;
    }
    sap_sact_tbl[row->action](p_msg);
}

// Anything that is not a request gets a SAP_ERROR_RESP without parameters, whatever the state, and
// the state machine does not see it.
void sap_ssm_req_evt(tSAP_MSG* p_msg) {
    if (sap_util_is_req(p_msg->msg_id)) {
        sap_ssm_execute(SAP_SSM_CLIENT_REQ_EVT, p_msg);
        return;
    }
    SAP_TRACE_WARNING("Received invalid message (MsgID %i)", p_msg->msg_id);
    sap_util_free_msg(p_msg);
    sap_send_simple(SAP_ERROR_RESP, 0xFF, 0);
}

/* ---- the stack task ---- */

static void sap_rx_data(void) {
    // Drains the port in chunks: a full chunk means more may be waiting, a short one ends the
    // loop. With 100 bytes queued, reads of 64 and 36 are made. A message may span chunks or
    // calls, as the parser keeps its place in sap_cb.rx.
    BOOLEAN parse_error = FALSE;
    UINT16 got = 0;
    do {
        char chunk[SAP_RFC_READ_CHUNK];
        got = 0;
        if (PORT_ReadData(sap_cb.port_handle, chunk, sizeof(chunk), &got) != PORT_SUCCESS) break;
        if (got > sizeof(chunk)) got = sizeof(chunk);
        UINT16 off = 0;
        while (off < got) {
            // Set again before each parse because a message handled in the previous round may have
            // been answered from the callback, which changes the negotiated size even within one
            // chunk.
            sap_cb.rx.limit = sap_cb.max_msg_size ? sap_cb.max_msg_size : sap_cb.reg_max_msg_size;
            UINT16 used = 0;
            UINT8 r = sap_util_parse_msg(&sap_cb.rx, (const UINT8*)chunk + off, (UINT16)(got - off), &used);
            off = (UINT16)(off + used);
            if (r == SAP_PARSE_OK || r == SAP_PARSE_BAD_PARAMS) {
                tSAP_MSG m = sap_cb.rx.msg;
                // The message now belongs to m alone. The parser's copy is wiped so that no second
                // pointer to an APDU buffer stays behind while the handlers use or free it.
                memset(&sap_cb.rx.msg, 0, sizeof(sap_cb.rx.msg));
                if (r == SAP_PARSE_OK) {
                    SAP_TRACE_EVENT("Received SIM Access %s message.", sap_util_msg_name(m.msg_id));
                } else {
                    SAP_TRACE_ERROR("Error: received SIM Access %s message with invalid params",
                                    sap_util_msg_name(m.msg_id));
                    sap_util_free_msg(&m);
                    memset(&m, 0, sizeof(m));
                    // Not a request id, so sap_ssm_req_evt answers it with SAP_ERROR_RESP, and the
                    // client's faulty request never reaches the state machine.
                    m.msg_id = SAP_ERROR_RESP;
                }
                sap_ssm_req_evt(&m);
            } else if (r == SAP_PARSE_ERROR) {
                // Only noted here. The parser reset and the answer wait until reading ends, so a
                // broken stretch spread over several chunks brings one SAP_ERROR_RESP.
                parse_error = TRUE;
            }
            if (used == 0) break;
        }
    } while (got == SAP_RFC_READ_CHUNK);
    if (parse_error) {
        sap_util_parser_reset(&sap_cb.rx);
        sap_send_simple(SAP_ERROR_RESP, 0xFF, 0);
    }
}

// The payload is the 32-bit event mask followed by the 16-bit port handle, both in native byte
// order; memcpy avoids any need for alignment.
void sap_proc_btu_event(BT_HDR* p_msg) {
    UINT32 events = 0;
    UINT16 port_handle = 0;
    const UINT8* p = BT_HDR_DATA(p_msg) + p_msg->offset;
    memcpy(&events, p, sizeof(events));
    memcpy(&port_handle, p + 4, sizeof(port_handle));
    // Events still queued for a stopped server or for another port are dropped here.
    if (!sap_cb.started || port_handle != sap_cb.port_handle) return;
    // Several bits can be set in one event, so the order matters: the open comes first, so that
    // data arriving with it finds a connection, and a close keeps the data step from running.
    if (events & SAP_PORT_EV_CONNECTED) {
        UINT16 lcid = 0;
        memset(sap_cb.peer_addr, 0, BD_ADDR_LEN);
        PORT_CheckConnection(port_handle, sap_cb.peer_addr, &lcid);
        sap_ssm_execute(SAP_SSM_RFC_OPEN_EVT, NULL);
    }
    if (events & SAP_PORT_EV_CONNECT_ERR) sap_ssm_execute(SAP_SSM_RFC_CLOSE_EVT, NULL);
    if ((events & SAP_PORT_EV_RXCHAR) && sap_cb.state != SAP_ST_NOT_CONN) sap_rx_data();
}

// An expiry after SAP_StopServer is ignored, since that call clears started.
void sap_process_timeout(tGKI_TIMER_LIST_ENTRY*) {
    SAP_TRACE_EVENT("Disconnection timer expired");
    if (sap_cb.started) sap_ssm_execute(SAP_SSM_TIMEOUT_EVT, NULL);
}

/* ---- interface ---- */

/* the port's events come back through the stack task's mailbox */
static void sap_route_btu_event(BT_HDR* p_msg) {
    sap_proc_btu_event(p_msg);
    GKI_freebuf(p_msg);
}

// Must precede every other call: it clears the control block, then routes the disconnection timer
// and the port events to this server. At the initial level the API traces stay silent, as they
// need a level above BT_TRACE_LEVEL_WARNING.
void SAP_Init(void) {
    memset(&sap_cb, 0, sizeof(sap_cb));
    sap_cb.trace_level = BT_TRACE_LEVEL_WARNING;
    sap_util_parser_reset(&sap_cb.rx);
    btu_route_timer_types(BTU_TTYPE_SAP_TO, BTU_TTYPE_SAP_TO, FALSE, sap_process_timeout);
    btu_register_event_range(BTU_MSG_SAP, sap_route_btu_event);
}

// BT_TRACE_LEVEL_QUERY changes nothing and just returns the current level.
UINT8 SAP_SetTraceLevel(UINT8 new_level) {
    if (new_level != BT_TRACE_LEVEL_QUERY) sap_cb.trace_level = new_level;
    return sap_cb.trace_level;
}

// The security level is set before the port opens, so that it is in place for the first client. If
// either step fails, started stays FALSE and the call can be repeated.
UINT8 SAP_StartServer(const tSAP_REG* p_reg) {
    SAP_TRACE_API("SAP_StartServer");
    if (sap_cb.started) return SAP_ALREADY_STARTED;
    sap_cb.p_cback = p_reg->p_cback;
    sap_cb.scn = p_reg->scn;
    sap_cb.mtu = p_reg->mtu;
    sap_cb.reg_max_msg_size = p_reg->max_msg_size;
    if (!BTM_SetSecurityLevel(FALSE, p_reg->p_service_name ? p_reg->p_service_name : "", SAP_SEC_SERVICE_ID,
                              p_reg->sec_mask, SAP_RFCOMM_PSM, SAP_SEC_PROTO_RFCOMM, p_reg->scn))
        return SAP_SEC_FAIL;
    // Needed after an earlier stop: the STOP_SERVER row keeps the state it finds, so IDLE or BUSY
    // may be left over.
    sap_cb.state = SAP_ST_NOT_CONN;
    sap_set_substate(SAP_SUB_NEGOTIATING);
    sap_cb.pending = 0;
    sap_cb.max_msg_size = 0;
    sap_util_parser_reset(&sap_cb.rx);
    if (sap_rfc_open(&sap_cb.port_handle, TRUE, NULL, p_reg->scn, p_reg->mtu) != SAP_SUCCESS) return SAP_FAIL;
    sap_cb.started = TRUE;
    return SAP_SUCCESS;
}

// The indication has to come first, because it is dropped once started is FALSE. Without a
// connection the state table ignores it, and only the server is removed.
void SAP_StopServer(void) {
    SAP_TRACE_API("SAP_StopServer");
    if (!sap_cb.started) return;
    SAP_DisconnectInd(SAP_DISC_IMMEDIATE);
    sap_ssm_execute(SAP_SSM_STOP_SERVER_EVT, NULL);
}

// Fills an SDP record that the caller has already created. On SAP_SDP_FAIL, nothing here takes
// back the attributes added before the failure.
UINT8 SAP_AddRecord(const char* p_service_name, UINT8 scn, UINT32 sdp_handle) {
    SAP_TRACE_API("SAP_AddRecord");
    tSDP_PROTOCOL_ELEM pl[2];
    memset(pl, 0, sizeof(pl));
    pl[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
    pl[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
    pl[1].num_params = 1;
    pl[1].params[0] = scn;
    BOOLEAN ok = SDP_AddProtocolList(sdp_handle, 2, pl);
    UINT16 classes[2] = {SAP_UUID_SERVCLASS, SAP_UUID_GENERIC_TELEPHONY};
    // The call stands left of && ok so that it still runs after an earlier failure; the other way
    // round, the first failure would skip the remaining attributes.
    ok = SDP_AddServiceClassIdList(sdp_handle, 2, classes) && ok;
    ok = SDP_AddProfileDescriptorList(sdp_handle, SAP_UUID_SERVCLASS, SAP_PROFILE_VERSION) && ok;
    if (p_service_name != NULL) {
        // Length without the terminator, capped at SAP_SERVICE_NAME_MAX: a name of 30 characters
        // is advertised as its first 21.
        size_t n = strnlen(p_service_name, SAP_SERVICE_NAME_MAX);
        ok = SDP_AddAttribute(sdp_handle, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE, (UINT32)n,
                              (UINT8*)p_service_name) &&
             ok;
    }
    UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
    ok = SDP_AddUuidSequence(sdp_handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse) && ok;
    return ok ? SAP_SUCCESS : SAP_SDP_FAIL;
}

BT_HDR* SAP_GetMsgBuf(UINT16 len) {
    /* the headers go in front; the padding after the data needs room too */
    UINT32 size = (UINT32)sizeof(BT_HDR) + SAP_MSG_BUF_OFFSET + SAP_PAD4(len);
    // Checked in 32 bits before the cast. A len of 65535 pads to 65536, which a 16-bit size could
    // not hold.
    if (size > GKI_MAX_BUF_SIZE) return NULL;
    BT_HDR* p_buf = (BT_HDR*)GKI_getbuf((UINT16)size);
    if (p_buf == NULL) return NULL;
    p_buf->event = 0;
    // The 16 bytes match the headers of a data response: 4 for the message, 4 plus a padded 4 for
    // the result code, and 4 for the header of the APDU or ATR.
    p_buf->offset = SAP_MSG_BUF_OFFSET;
    p_buf->len = len;
    p_buf->layer_specific = 0;
    return p_buf;
}

// Builds the message on the stack and passes it to the state machine, which takes over p_buf. The
// n fixed parameters come first and the buffer last; together they must not exceed SAP_MAX_PARAMS,
// so a buffer allows n to be at most 1.
static void sap_run(UINT8 event, UINT8 msg_id, UINT8 n, const UINT8* ids, const UINT32* values,
                    BT_HDR* p_buf) {
    tSAP_MSG m;
    memset(&m, 0, sizeof(m));
    m.msg_id = msg_id;
    for (UINT8 i = 0; i < n; i++) {
        m.params[i].param_id = ids[i];
        m.params[i].value = values ? values[i] : 0;
    }
    m.num_params = n;
    if (p_buf != NULL) {
        m.params[n].param_id = msg_id == SAP_TRANSFER_APDU_RESP  ? SAP_PARAM_RESPONSE_APDU
                               : msg_id == SAP_TRANSFER_ATR_RESP ? SAP_PARAM_ATR
                                                                 : SAP_PARAM_COMMAND_APDU;
        m.params[n].p_buf = p_buf;
        m.num_params = (UINT8)(n + 1);
    }
    sap_ssm_execute(event, &m);
}

// Responses and indications pass this check first. On a stopped server it also frees the caller's
// buffer, so the user gives up p_buf whatever the outcome.
static BOOLEAN sap_started(BT_HDR* p_buf) {
    if (sap_cb.started) return TRUE;
    if (p_buf != NULL) GKI_freebuf(p_buf);
    return FALSE;
}

static void sap_rsp1(UINT8 msg_id, UINT8 param_id, UINT32 value) {
    sap_run(SAP_SSM_SERVER_RESP_EVT, msg_id, 1, &param_id, &value, NULL);
}

// The card status and the size are kept in sap_cb because sap_sact_resp needs them after the
// response is sent, for the status indication and the new bound.
void SAP_ConnectRsp(UINT8 status, UINT16 max_msg_size, UINT8 card_status) {
    SAP_TRACE_API("SAP_ConnectRsp");
    if (!sap_started(NULL)) return;
    sap_cb.card_status = card_status;
    sap_cb.rsp_max_msg_size = max_msg_size;
    const UINT8 ids[2] = {SAP_PARAM_CONNECTION_STATUS, SAP_PARAM_MAX_MSG_SIZE};
    const UINT32 values[2] = {status, max_msg_size};
    // MaxMsgSize goes to the client only when its proposal is turned down, as the size to try
    // instead.
    UINT8 n = (status == SAP_CONN_MSG_SIZE_NOT_SUPPORTED || status == SAP_CONN_MSG_SIZE_TOO_SMALL) ? 2 : 1;
    sap_run(SAP_SSM_SERVER_RESP_EVT, SAP_CONNECT_RESP, n, ids, values, NULL);
}

void SAP_DisconnectRsp(void) {
    SAP_TRACE_API("SAP_DisconnectRsp");
    if (!sap_started(NULL)) return;
    sap_run(SAP_SSM_SERVER_RESP_EVT, SAP_DISCONNECT_RESP, 0, NULL, NULL, NULL);
}

void SAP_ResetSimRsp(UINT8 result) {
    SAP_TRACE_API("SAP_ResetSimRsp");
    if (sap_started(NULL)) sap_rsp1(SAP_RESET_SIM_RESP, SAP_PARAM_RESULT_CODE, result);
}

void SAP_PowerSimOffRsp(UINT8 result) {
    SAP_TRACE_API("SAP_PowerSimOffRsp");
    if (sap_started(NULL)) sap_rsp1(SAP_POWER_SIM_OFF_RESP, SAP_PARAM_RESULT_CODE, result);
}

void SAP_PowerSimOnRsp(UINT8 result) {
    SAP_TRACE_API("SAP_PowerSimOnRsp");
    if (sap_started(NULL)) sap_rsp1(SAP_POWER_SIM_ON_RESP, SAP_PARAM_RESULT_CODE, result);
}

// A result other than SAP_RESULT_OK goes out alone: the buffer is freed here and the response
// carries just the result code.
static void sap_data_rsp(UINT8 msg_id, UINT8 result, BT_HDR* p_buf) {
    if (!sap_started(p_buf)) return;
    const UINT8 id = SAP_PARAM_RESULT_CODE;
    const UINT32 value = result;
    if (result != SAP_RESULT_OK && p_buf != NULL) {
        GKI_freebuf(p_buf);
        p_buf = NULL;
    }
    sap_run(SAP_SSM_SERVER_RESP_EVT, msg_id, 1, &id, &value, p_buf);
}

void SAP_TransferAtrRsp(UINT8 result, BT_HDR* p_buf) {
    SAP_TRACE_API("SAP_TransferAtrRsp");
    sap_data_rsp(SAP_TRANSFER_ATR_RESP, result, p_buf);
}

void SAP_TransferApduRsp(UINT8 result, BT_HDR* p_buf) {
    SAP_TRACE_API("SAP_TransferApduRsp");
    sap_data_rsp(SAP_TRANSFER_APDU_RESP, result, p_buf);
}

void SAP_CardReaderStatusRsp(UINT8 result, UINT8 status) {
    SAP_TRACE_API("SAP_CardReaderStatusRsp");
    if (!sap_started(NULL)) return;
    const UINT8 ids[2] = {SAP_PARAM_RESULT_CODE, SAP_PARAM_CARD_READER_STATUS};
    const UINT32 values[2] = {result, status};
    sap_run(SAP_SSM_SERVER_RESP_EVT, SAP_TRANSFER_CARD_READER_STATUS_RESP, 2, ids, values, NULL);
}

void SAP_StatusInd(UINT8 status) {
    SAP_TRACE_API("SAP_StatusInd");
    if (!sap_started(NULL)) return;
    const UINT8 id = SAP_PARAM_STATUS_CHANGE;
    const UINT32 value = status;
    sap_run(SAP_SSM_SERVER_IND_EVT, SAP_STATUS_IND, 1, &id, &value, NULL);
}

void SAP_DisconnectInd(UINT8 type) {
    SAP_TRACE_API("SAP_DisconnectInd");
    if (!sap_started(NULL)) return;
    const UINT8 id = SAP_PARAM_DISCONNECTION_TYPE;
    const UINT32 value = type;
    sap_run(SAP_SSM_SERVER_IND_EVT, SAP_DISCONNECT_IND, 1, &id, &value, NULL);
}

// Sends an APDU request from the server's side. It goes as an indication, so it may leave in IDLE
// or BUSY and does not count as an answer to a pending request.
void SAP_TransferApduReq(BT_HDR* p_buf) {
    SAP_TRACE_API("SAP_TransferApduReq");
    if (!sap_started(p_buf)) return;
    if (p_buf == NULL) return;
    sap_run(SAP_SSM_SERVER_IND_EVT, SAP_TRANSFER_APDU_REQ, 0, NULL, NULL, p_buf);
}
