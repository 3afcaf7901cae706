/* The state machine of the imaging server roles (responder and secondary server) and the
 * OBEX server callback that feeds it. */
#include <string.h>

#include "bip_int.h"
#include "goep_api.h"

// Drives the server side of imaging sessions from a lookup table: the current state and the
// command number pick an action and the next state. OBEX events enter through bip_obx_sr_cback,
// which finds the role owning the handle, turns the event into a command and posts it.
// bip_sr_sm_execute then takes the message, stores the next state in the role, runs the action and
// disposes of an OBEX packet the action left behind. SS_NULL must stay 0, because the callback
// takes a zero state as a role not in use.
enum { SS_NULL, SS_LISTEN, SS_W4_CONN, SS_CONN, SS_CLOSING };

static const char* bip_sr_state_name(UINT8 st) {
    // The strings follow the state enum by position, so a new state needs its name at the same
    // index.
    static const char* const names[] = {"SS_NULL", "SS_LISTEN", "SS_W4_CONN", "SS_CONN", "SS_CLOSING"};
    return st <= SS_CLOSING ? names[st] : "UNKNOWN BIP S STATE!";
}

/* actions, in the order of the action table */
enum {
    A_CONNECT,
    A_PSWD_EVT,
    A_CLOSE,
    A_DISABLE,
    A_OBX_EVT,
    A_STOP,
    A_CONN_AUTH,
    A_PSWD_RSP,
    A_CI_OPEN,
    A_CI_READ,
    A_CI_WRITE,
    A_GET_RSP,
    A_PUT_RSP,
    A_CLOSE_CMPL,
    A_CI_CMPL,
    // With value 15 this lies one past the fifteen handlers and must stay last; it is tested for
    // and never used as an index.
    A_IGN
};

// An action runs after p->state has moved on, so it sees the next state, and a state it sets
// itself stays in force. It must leave m itself intact, since m->p_pkt is read again afterwards.
void bip_sa_connect(tBIP_ROLE* p, tBIP_MSG* m);
void bip_sa_pswd_evt(tBIP_ROLE* p, tBIP_MSG* m);
void bip_sa_close(tBIP_ROLE* p, tBIP_MSG* m);
void bip_sa_disable(tBIP_ROLE* p, tBIP_MSG* m);
void bip_sa_obx_evt(tBIP_ROLE* p, tBIP_MSG* m);
void bip_sa_stop(tBIP_ROLE* p, tBIP_MSG* m);
void bip_sa_conn_auth(tBIP_ROLE* p, tBIP_MSG* m);
void bip_sa_pswd_rsp(tBIP_ROLE* p, tBIP_MSG* m);
void bip_sa_ci_open(tBIP_ROLE* p, tBIP_MSG* m);
void bip_sa_ci_read(tBIP_ROLE* p, tBIP_MSG* m);
void bip_sa_ci_write(tBIP_ROLE* p, tBIP_MSG* m);
void bip_sa_get_rsp(tBIP_ROLE* p, tBIP_MSG* m);
void bip_sa_put_rsp(tBIP_ROLE* p, tBIP_MSG* m);
void bip_sa_close_cmpl(tBIP_ROLE* p, tBIP_MSG* m);
void bip_sa_ci_cmpl(tBIP_ROLE* p, tBIP_MSG* m);

typedef void (*tBIP_SR_ACT)(tBIP_ROLE*, tBIP_MSG*);
// Indexed directly by the A_ values, so both lists must change together.
static const tBIP_SR_ACT bip_sr_act_tbl[] = {
    bip_sa_connect,  bip_sa_pswd_evt,  bip_sa_close,    bip_sa_disable,    bip_sa_obx_evt,
    bip_sa_stop,     bip_sa_conn_auth, bip_sa_pswd_rsp, bip_sa_ci_open,    bip_sa_ci_read,
    bip_sa_ci_write, bip_sa_get_rsp,   bip_sa_put_rsp,  bip_sa_close_cmpl, bip_sa_ci_cmpl};

/* [state - 1][command - 1]: action, next state */
static const UINT8 bip_sr_st_tbl[4][13][2] = {
    /* SS_LISTEN */
    {{A_IGN, SS_LISTEN},
     {A_IGN, SS_LISTEN},
     {A_IGN, SS_LISTEN},
     {A_CONNECT, SS_CONN},
     {A_PSWD_EVT, SS_W4_CONN},
     {A_CLOSE, SS_LISTEN},
     {A_IGN, SS_LISTEN},
     {A_IGN, SS_LISTEN},
     {A_IGN, SS_LISTEN},
     {A_DISABLE, SS_LISTEN},
     {A_IGN, SS_LISTEN},
     {A_IGN, SS_LISTEN},
     {A_IGN, SS_LISTEN}},
    /* SS_W4_CONN */
    {{A_IGN, SS_W4_CONN},
     {A_IGN, SS_W4_CONN},
     {A_IGN, SS_W4_CONN},
     {A_CONN_AUTH, SS_CONN},
     {A_IGN, SS_W4_CONN},
     {A_CLOSE, SS_LISTEN},
     {A_IGN, SS_W4_CONN},
     {A_IGN, SS_W4_CONN},
     {A_IGN, SS_W4_CONN},
     {A_DISABLE, SS_LISTEN},
     {A_PSWD_RSP, SS_W4_CONN},
     {A_IGN, SS_W4_CONN},
     {A_IGN, SS_W4_CONN}},
    /* SS_CONN */
    {{A_CI_OPEN, SS_CONN},
     {A_CI_READ, SS_CONN},
     {A_CI_WRITE, SS_CONN},
     {A_IGN, SS_CONN},
     {A_IGN, SS_CONN},
     {A_CLOSE, SS_CLOSING},
     {A_OBX_EVT, SS_CONN},
     {A_IGN, SS_CONN},
     {A_IGN, SS_CONN},
     {A_STOP, SS_CLOSING},
     {A_IGN, SS_CONN},
     {A_GET_RSP, SS_CONN},
     {A_PUT_RSP, SS_CONN}},
    /* SS_CLOSING */
    {{A_CI_CMPL, SS_LISTEN},
     {A_CLOSE_CMPL, SS_LISTEN},
     {A_CLOSE_CMPL, SS_LISTEN},
     {A_IGN, SS_CLOSING},
     {A_IGN, SS_CLOSING},
     {A_CLOSE, SS_CLOSING},
     {A_IGN, SS_CLOSING},
     {A_CLOSE_CMPL, SS_LISTEN},
     {A_IGN, SS_CLOSING},
     {A_IGN, SS_CLOSING},
     {A_IGN, SS_CLOSING},
     {A_IGN, SS_CLOSING},
     {A_IGN, SS_CLOSING}},
};

void bip_sr_sm_execute(tBIP_ROLE* p, UINT8 ind, tBIP_MSG* m) {
    (void)ind;
    // The command is the low five bits of the event, so 0x47 would give command 7.
    UINT8 cmd = (UINT8)(m->hdr.event & 0x1F);
    BIP_TRACE_EVENT("bip_sr_sm_execute handle:%d, event: 0x%x.%s, state: %s", p->role_handle, m->hdr.event,
                    bip_evt_name(cmd), bip_sr_state_name(p->state));
    // The table has no row for SS_NULL and 13 columns, while the mask lets through 0 to 31.
    // Without this check the minus-one indexing would leave the table.
    if (p->state == SS_NULL || p->state > SS_CLOSING || cmd < 1 || cmd > 13) {
        if (cmd >= BIP_OBX_CONN && cmd <= BIP_OBX_EVT) GOEP_FreeBuf((void**)&m->p_pkt);
        return;
    }
    // Cleared before the lookup, so the pending mark goes even when the state ignores the answer.
    if (cmd >= BIP_CI_OPEN && cmd <= BIP_CI_WRITE) p->op_sts &= (UINT8)~BIP_OS_CI;
    const UINT8* cell = bip_sr_st_tbl[p->state - 1][cmd - 1];
    p->state = cell[1];
    BIP_TRACE_EVENT("new state: %s, action: %d, event_ind:%d", bip_sr_state_name(p->state), cell[0], cmd - 1);
    if (cell[0] != A_IGN) bip_sr_act_tbl[cell[0]](p, m);
    // An action that keeps the packet has to take it out of m->p_pkt before it returns.
    if (cmd >= BIP_OBX_CONN && cmd <= BIP_OBX_EVT) GOEP_FreeBuf((void**)&m->p_pkt);
}

void bip_obx_sr_cback(tOBX_HANDLE handle, UINT8 event, tOBX_EVENT_DATA data, BT_HDR* p_pkt) {
    BIP_TRACE_EVENT("bip_obx_sr_cback handle:%d, event: %d", handle, event);
    // Events other than the three named below travel as the general command, with the original
    // event code passed along.
    UINT8 cmd = BIP_OBX_EVT;
    if (event == OBX_CONNECT_REQ_EVT)
        cmd = BIP_OBX_CONN;
    else if (event == OBX_CLOSE_IND_EVT)
        cmd = BIP_OBX_CLOSE;
    else if (event == OBX_PASSWORD_EVT)
        cmd = BIP_OBX_PSWD;
    UINT8 ind;
    /* the session handles of a server share its low byte */
    tBIP_ROLE* r = &bip_cb.role[BIP_IND_RESPONDER];
    // With obx_handle 0x0003, session handle 0x0103 matches. The responder is tried first and wins
    // if both would match.
    if (r->state && r->obx_handle && (r->obx_handle & 0xFF) == (handle & 0xFF)) {
        ind = BIP_IND_RESPONDER;
    } else {
        r = &bip_cb.role[BIP_IND_SEC_SERVER];
        if (!(r->state && r->obx_handle && (r->obx_handle & 0xFF) == (handle & 0xFF))) {
            // No role will consume the packet, so it is released here.
            if (p_pkt) GKI_freebuf(p_pkt);
            return;
        }
        ind = BIP_IND_SEC_SERVER;
    }
    // &data points at this call's own parameter and is valid only until the callback returns.
    bip_post_obx(ind, cmd, handle, &data, p_pkt, event, 0);
}
