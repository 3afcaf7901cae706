/* The state machine of the imaging client roles (initiator and secondary client) and the
 * OBEX client callback that feeds it. */
#include <string.h>

#include "bip_int.h"
#include "goep_api.h"

enum { CS_NULL, CS_IDLE, CS_W4_CONN, CS_CONN, CS_CLOSING };

static const char* bip_cl_state_name(UINT8 st) {
    static const char* const names[] = {"CS_NULL", "CS_IDLE", "CS_W4_CONN", "CS_CONN", "CS_CLOSING"};
    return st <= CS_CLOSING ? names[st] : "BAD BIP CS!";
}

enum {
    A_START_SDP,
    A_START_CLIENT,
    A_STOP,
    A_AUTH_RSP,
    A_CONN_RSP,
    A_PSWD_EVT,
    A_CLOSE,
    A_ABORT,
    A_SND_ABORT,
    A_GET,
    A_PUT,
    A_CI_WRITE,
    A_CI_READ,
    A_CI_OPEN,
    A_OBX_RSP,
    A_CLOSE_CMPL,
    A_CI_CMPL,
    A_IGN
};

void bip_ca_start_sdp(tBIP_ROLE* p, tBIP_MSG* m);
void bip_ca_start_client(tBIP_ROLE* p, tBIP_MSG* m);
void bip_ca_stop(tBIP_ROLE* p, tBIP_MSG* m);
void bip_ca_auth_rsp(tBIP_ROLE* p, tBIP_MSG* m);
void bip_ca_conn_rsp(tBIP_ROLE* p, tBIP_MSG* m);
void bip_ca_pswd_evt(tBIP_ROLE* p, tBIP_MSG* m);
void bip_ca_close(tBIP_ROLE* p, tBIP_MSG* m);
void bip_ca_abort(tBIP_ROLE* p, tBIP_MSG* m);
void bip_ca_send_abort(tBIP_ROLE* p, tBIP_MSG* m);
void bip_ca_get(tBIP_ROLE* p, tBIP_MSG* m);
void bip_ca_put(tBIP_ROLE* p, tBIP_MSG* m);
void bip_ca_ci_write(tBIP_ROLE* p, tBIP_MSG* m);
void bip_ca_ci_read(tBIP_ROLE* p, tBIP_MSG* m);
void bip_ca_ci_open(tBIP_ROLE* p, tBIP_MSG* m);
void bip_ca_obx_rsp(tBIP_ROLE* p, tBIP_MSG* m);
void bip_ca_close_cmpl(tBIP_ROLE* p, tBIP_MSG* m);
void bip_ca_ci_cmpl(tBIP_ROLE* p, tBIP_MSG* m);

typedef void (*tBIP_CL_ACT)(tBIP_ROLE*, tBIP_MSG*);
static const tBIP_CL_ACT bip_cl_act_tbl[] = {
    bip_ca_start_sdp,  bip_ca_start_client, bip_ca_stop,    bip_ca_auth_rsp,   bip_ca_conn_rsp,
    bip_ca_pswd_evt,   bip_ca_close,        bip_ca_abort,   bip_ca_send_abort, bip_ca_get,
    bip_ca_put,        bip_ca_ci_write,     bip_ca_ci_read, bip_ca_ci_open,    bip_ca_obx_rsp,
    bip_ca_close_cmpl, bip_ca_ci_cmpl};

#define I(st) \
    { A_IGN, st }
/* [state - 1][command - 1]: action, next state */
static const UINT8 bip_cl_st_tbl[4][16][2] = {
    /* CS_IDLE */
    {I(CS_IDLE),
     I(CS_IDLE),
     I(CS_IDLE),
     I(CS_IDLE),
     I(CS_IDLE),
     I(CS_IDLE),
     I(CS_IDLE),
     {A_CLOSE_CMPL, CS_NULL},
     {A_START_SDP, CS_IDLE},
     {A_STOP, CS_IDLE},
     I(CS_IDLE),
     I(CS_IDLE),
     I(CS_IDLE),
     I(CS_IDLE),
     I(CS_IDLE),
     {A_START_CLIENT, CS_W4_CONN}},
    /* CS_W4_CONN */
    {I(CS_W4_CONN),
     I(CS_W4_CONN),
     I(CS_W4_CONN),
     {A_CONN_RSP, CS_CONN},
     {A_PSWD_EVT, CS_W4_CONN},
     {A_CLOSE, CS_CLOSING},
     I(CS_W4_CONN),
     I(CS_W4_CONN),
     I(CS_W4_CONN),
     {A_STOP, CS_CLOSING},
     {A_AUTH_RSP, CS_W4_CONN},
     I(CS_W4_CONN),
     I(CS_W4_CONN),
     I(CS_W4_CONN),
     I(CS_W4_CONN),
     I(CS_W4_CONN)},
    /* CS_CONN */
    {{A_CI_OPEN, CS_CONN},
     {A_CI_READ, CS_CONN},
     {A_CI_WRITE, CS_CONN},
     I(CS_CONN),
     I(CS_CONN),
     {A_CLOSE, CS_CLOSING},
     {A_OBX_RSP, CS_CONN},
     I(CS_CONN),
     I(CS_CONN),
     {A_STOP, CS_CLOSING},
     I(CS_CONN),
     {A_GET, CS_CONN},
     {A_PUT, CS_CONN},
     {A_ABORT, CS_CONN},
     {A_SND_ABORT, CS_CONN},
     I(CS_CONN)},
    /* CS_CLOSING */
    {{A_CI_CMPL, CS_IDLE},
     {A_CLOSE_CMPL, CS_IDLE},
     {A_CLOSE_CMPL, CS_IDLE},
     I(CS_CLOSING),
     I(CS_CLOSING),
     {A_CLOSE, CS_CLOSING},
     I(CS_CLOSING),
     {A_CLOSE_CMPL, CS_IDLE},
     I(CS_CLOSING),
     I(CS_CLOSING),
     I(CS_CLOSING),
     I(CS_CLOSING),
     I(CS_CLOSING),
     I(CS_CLOSING),
     I(CS_CLOSING),
     I(CS_CLOSING)},
};
#undef I

void bip_cl_sm_execute(tBIP_ROLE* p, UINT8 ind, tBIP_MSG* m) {
    (void)ind;
    UINT8 cmd = (UINT8)(m->hdr.event & 0x1F);
    BIP_TRACE_EVENT("bip_cl_sm_execute handle:%d, event: 0x%x.%s, state: %s", p->role_handle, m->hdr.event,
                    bip_evt_name(cmd), bip_cl_state_name(p->state));
    if (p->state == CS_NULL || p->state > CS_CLOSING || cmd < 1 || cmd > 16) {
        if (cmd >= BIP_OBX_CONN && cmd <= BIP_OBX_EVT) GOEP_FreeBuf((void**)&m->p_pkt);
        return;
    }
    if (cmd >= BIP_OBX_CONN && cmd <= BIP_OBX_EVT) p->op_sts &= (UINT8)~BIP_OS_RSP;
    if (cmd >= BIP_CI_OPEN && cmd <= BIP_CI_WRITE) p->op_sts &= (UINT8)~BIP_OS_CI;
    const UINT8* cell = bip_cl_st_tbl[p->state - 1][cmd - 1];
    p->state = cell[1];
    BIP_TRACE_EVENT("new state: %s, action: %d, event_ind:%d", bip_cl_state_name(p->state), cell[0], cmd - 1);
    if (cell[0] != A_IGN) bip_cl_act_tbl[cell[0]](p, m);
    if (cmd >= BIP_OBX_CONN && cmd <= BIP_OBX_EVT) GOEP_FreeBuf((void**)&m->p_pkt);
}

void bip_obx_cl_cback(tOBX_HANDLE handle, UINT8 event, UINT8 rsp_code, tOBX_EVENT_DATA data, BT_HDR* p_pkt) {
    BIP_TRACE_EVENT("bip_obx_cl_cback handle:%d, event: %d, rsp_code: 0x%x", handle, event, rsp_code);
    UINT8 cmd = BIP_OBX_EVT;
    if (event == OBX_CONNECT_RSP_EVT)
        cmd = BIP_OBX_CONN;
    else if (event == OBX_CLOSE_IND_EVT)
        cmd = BIP_OBX_CLOSE;
    else if (event == OBX_PASSWORD_EVT)
        cmd = BIP_OBX_PSWD;
    UINT8 ind;
    if (handle && bip_cb.role[BIP_IND_INITIATOR].state && bip_cb.role[BIP_IND_INITIATOR].obx_handle == handle)
        ind = BIP_IND_INITIATOR;
    else if (handle && bip_cb.role[BIP_IND_SEC_CLIENT].state &&
             bip_cb.role[BIP_IND_SEC_CLIENT].obx_handle == handle)
        ind = BIP_IND_SEC_CLIENT;
    else {
        if (p_pkt) GKI_freebuf(p_pkt);
        return;
    }
    bip_post_obx(ind, cmd, handle, &data, p_pkt, event, rsp_code);
}
