/* The imaging server: its control API and actions over the imaging core's responder and
 * secondary server, their callbacks as the server's own events, and the file call-in
 * answers of the server's roles. The actions and callbacks run in "BTU". */
#include <stdio.h>
#include <string.h>

#include "bip_int.h"
#include "bt_trace.h"
#include "bta_bic_int.h"
#include "bta_fs_ci.h"
#include "bta_fs_co.h"
#include "btm_int.h"
#include "gap_api.h"
#include "gki.h"
#include "goep_api.h"

// The server's only state. Enable, disable, start and close requests reach it as messages handled
// in one task, so it is used without a lock; calling the actions directly from another task would
// break that.
tBTA_BIS_CB bta_bis_cb;

/* the secondary server's ServiceID: a printer or archive that connects back names it */
static const tBTA_BI_CFG bta_bi_cfg = {
    {0x6E, 0x9D, 0x41, 0x2C, 0x83, 0x0A, 0x4B, 0x5E, 0xA1, 0x7F, 0x24, 0xC3, 0x5B, 0x10, 0x9E, 0x07}};
// Read through the pointer when a secondary server starts, so another configuration has to be set
// before that.
const tBTA_BI_CFG* p_bta_bi_cfg = &bta_bi_cfg;

/* the device class bits of an imaging server: object transfer and capturing */
#define BTA_BIS_COD_SERVICE 0x1800

/* ---- API ---- */

void BTA_BisEnable(tBTA_BIS_CBACK* p_cback, const tBTA_BIS_START* p_start) {
    bta_bi_first_use();
    // Without a buffer the request is dropped, and no event tells the user so.
    tBTA_BIS_API_ENABLE* p = (tBTA_BIS_API_ENABLE*)GKI_getbuf(sizeof(tBTA_BIS_API_ENABLE));
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_BIS_API_ENABLE_EVT;
    p->p_cback = p_cback;
    // The start record is copied, so the caller may reuse its own at once. A null one leaves all
    // zeros, which means an allocated channel and the default name.
    if (p_start) p->start = *p_start;
    // The name may have come without an end, and bta_bis_start_rp later prints it as a string.
    p->start.name[sizeof p->start.name - 1] = 0;
    bta_sys_sendmsg(p);
}

// Sends a request that has no parameters. The buffer is larger than the header needs, and the rest
// is zeroed.
static void bta_bis_post(UINT16 event) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(tBTA_BIS_API_START_IS));
    if (p == NULL) return;
    memset(p, 0, sizeof(tBTA_BIS_API_START_IS));
    p->event = event;
    bta_sys_sendmsg(p);
}

void BTA_BisDisable(void) {
    bta_bis_post(BTA_BIS_API_DISABLE_EVT);
}

void BTA_BisStartRefService(BOOLEAN archive) {
    tBTA_BIS_API_START_IS* p = (tBTA_BIS_API_START_IS*)GKI_getbuf(sizeof(tBTA_BIS_API_START_IS));
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_BIS_API_START_IS_EVT;
    p->archive = archive;
    bta_sys_sendmsg(p);
}

void BTA_BisClose(void) {
    bta_bis_post(BTA_BIS_API_CLOSE_EVT);
}

/* bta_bis_con_bi_evt: a get operation's answer */
UINT8 BTA_BisGetRsp(UINT8 role_handle, UINT8 op, const void* p_param) {
    // Answers go straight to the core in the caller's context instead of through the mailbox, so
    // the caller learns the result from the return value.
    return BIP_GetResponse(role_handle, op, p_param);
}

/* bta_bis_con_rsp: a put operation's answer, or where its body goes */
UINT8 BTA_BisPutRsp(UINT8 role_handle, UINT8 code, const void* p_param) {
    return BIP_PutResponse(role_handle, code, p_param);
}

UINT8 BTA_BisAuthRsp(UINT8 role_handle, const char* p_password, const char* p_userid) {
    tBIP_AUTH_RSP a;
    memset(&a, 0, sizeof a);
    a.p_password = (const UINT8*)p_password;
    // Only the first 16 characters of the password and 30 of the user id count; a password of 20
    // is passed with length 16. The record holds pointers to the caller's strings, and a null
    // string gets length 0.
    a.password_len = p_password ? (UINT8)strnlen(p_password, 16) : 0;
    a.p_userid = (const UINT8*)p_userid;
    a.userid_len = p_userid ? (UINT8)strnlen(p_userid, 30) : 0;
    return BIP_Auth(role_handle, &a);
}

/* ---- actions ---- */

static void bta_bis_callback(tBTA_BIS_CB* p_cb, UINT8 event, UINT8 role, void* p_data, UINT8 status) {
    // There is no user before an enable or after a disable, and events in that time are dropped.
    if (p_cb->p_cback) p_cb->p_cback(event, role, p_data, status);
}

static void bta_bis_free_scn(tBTA_BIS_CB* p_cb) {
    // A channel named by the user is only forgotten, not freed, since it was not allocated here.
    // Both fields are cleared, so a second call does nothing.
    if (p_cb->scn_alloc && p_cb->scn) BTM_FreeSCN(p_cb->scn);
    p_cb->scn_alloc = FALSE;
    p_cb->scn = 0;
}

void bta_bis_start_rp(tBTA_BIS_CB* p_cb, const tBTA_BIS_API_ENABLE* p_msg) {
    // The refusal goes to the callback in the new request, and nothing of the running server is
    // changed, its user's callback included.
    if (p_cb->enabled) {
        APPL_TRACE_WARNING("BTA_BIS: the imaging server is already enabled");
        if (p_msg->p_cback) p_msg->p_cback(BTA_BIS_ENABLE_EVT, BIP_RESPONDER_HANDLE, NULL, 2);
        return;
    }
    const tBTA_BIS_START* a = &p_msg->start;
    p_cb->p_cback = p_msg->p_cback;
    p_cb->app_id = a->app_id;
    p_cb->scn = a->scn;
    p_cb->scn_alloc = FALSE;
    // Channel 0 asks for any free one. scn_alloc records that it has to be given back later.
    if (p_cb->scn == 0) {
        p_cb->scn = BTM_AllocateSCN();
        p_cb->scn_alloc = p_cb->scn != 0;
    }
    if (p_cb->scn == 0) {
        APPL_TRACE_WARNING("BTA_BIS: no RFCOMM channel left");
        // The user is told before the callback is cleared, or the failure would reach nobody.
        bta_bis_callback(p_cb, BTA_BIS_ENABLE_EVT, BIP_RESPONDER_HANDLE, NULL, BIP_NO_RESOURCES);
        p_cb->p_cback = NULL;
        return;
    }
    BIP_SetFsCbacks(bta_bi_open, bta_bi_close, bta_bi_read, bta_bi_write, bta_bi_seek);
    tBIP_RESPONDER_START s;
    memset(&s, 0, sizeof s);
    s.p_cback = bta_bi_rp_cback;
    s.cod.major = a->major;
    s.cod.minor = a->minor;
    s.cod.service = BTA_BIS_COD_SERVICE;
    s.cod_cmd = GAP_SET_SERVICE_CLASS;
    s.functions = a->functions;
    s.scn = p_cb->scn;
    s.capabilities = a->capabilities;
    s.features = a->features;
    memcpy(s.capacity, a->capacity, sizeof s.capacity);
    snprintf(s.name, sizeof s.name, "%s", a->name[0] ? a->name : "Imaging");
    s.sec_mask = a->sec_mask;
    s.authenticate = a->authenticate;
    s.app_id = a->app_id;
    // Set before the start, because the handler of BIP_START_EVT clears it on failure. Setting it
    // afterwards could overwrite that result.
    p_cb->enabled = TRUE;
    // A refusal returned here is reported at once. Success is not reported here but by
    // bta_bis_server_evt when the core's start event arrives.
    if (BIP_StartResponder(&s) != BIP_OK) {
        p_cb->enabled = FALSE;
        bta_bis_free_scn(p_cb);
        bta_bis_callback(p_cb, BTA_BIS_ENABLE_EVT, BIP_RESPONDER_HANDLE, NULL, BIP_NO_RESOURCES);
        p_cb->p_cback = NULL;
    }
}

void bta_bis_start_is(tBTA_BIS_CB* p_cb, const tBTA_BIS_API_START_IS* p_msg) {
    // A reference service depends on the enabled server for its callback and application id, and
    // only one can run at a time. With no server enabled, the refusal reaches no one if the
    // callback has been cleared.
    if (!p_cb->enabled || p_cb->is_on) {
        bta_bis_callback(p_cb, BTA_BIS_REF_EVT, BIP_SEC_SERVER_HANDLE, NULL, 2);
        return;
    }
    tBIP_SECONDARY_START s;
    memset(&s, 0, sizeof s);
    s.p_cback = bta_bi_is_cback;
    s.scn = BTM_AllocateSCN();
    if (s.scn == 0) {
        bta_bis_callback(p_cb, BTA_BIS_REF_EVT, BIP_SEC_SERVER_HANDLE, NULL, BIP_NO_RESOURCES);
        return;
    }
    if (p_msg->archive) {
        s.functions = 0x7E1;
        s.service = BIP_SVC_ARCH_OBJ;
        snprintf(s.name, sizeof s.name, "Archived objects");
    } else {
        s.functions = 0x1000;
        s.service = BIP_SVC_REF_OBJ;
        snprintf(s.name, sizeof s.name, "Referenced objects");
    }
    memcpy(s.service_id, p_bta_bi_cfg->service_id, 16);
    s.app_id = p_cb->app_id;
    p_cb->is_on = TRUE;
    p_cb->is_scn = s.scn;
    // Only noted here. The UUID is added to bta_sys when the core confirms the start, so a service
    // that fails to start is never announced.
    p_cb->is_uuid = p_msg->archive ? 0x111C : 0x111D;
    // On a refusal the channel goes back and all three fields are reset, since is_on left set
    // would block every later attempt.
    if (BIP_StartRefService(&s) != BIP_OK) {
        BTM_FreeSCN(s.scn);
        p_cb->is_on = FALSE;
        p_cb->is_scn = 0;
        p_cb->is_uuid = 0;
        bta_bis_callback(p_cb, BTA_BIS_REF_EVT, BIP_SEC_SERVER_HANDLE, NULL, BIP_NO_RESOURCES);
    }
}

void bta_bis_con_close(tBTA_BIS_CB* p_cb) {
    // Closes the responder's connection only; the server stays enabled and can be connected to
    // again.
    if (p_cb->enabled) BIP_Close(BIP_RESPONDER_HANDLE);
}

static void bta_bis_stop_is(tBTA_BIS_CB* p_cb) {
    if (!p_cb->is_on) return;
    BIP_StopRefService();
    if (p_cb->is_uuid) bta_sys_remove_uuid(p_cb->is_uuid);
    if (p_cb->is_scn) BTM_FreeSCN(p_cb->is_scn);
    p_cb->is_on = FALSE;
    p_cb->is_scn = 0;
    p_cb->is_uuid = 0;
}

void bta_bis_disable(tBTA_BIS_CB* p_cb) {
    // Disabling a server that is not enabled does nothing and sends no event.
    if (!p_cb->enabled) return;
    // The secondary server goes first, while the control block still holds its channel and UUID.
    bta_bis_stop_is(p_cb);
    BIP_StopResponder();
    bta_bis_free_scn(p_cb);
    p_cb->enabled = FALSE;
    tBTA_BIS_CBACK* cb = p_cb->p_cback;
    // Cleared before the user is called, so a close or other event that the core still reports
    // afterwards is dropped and the disable event is the last one the user gets.
    p_cb->p_cback = NULL;
    if (cb) cb(BTA_BIS_DISABLE_EVT, BIP_RESPONDER_HANDLE, NULL, 0);
}

UINT8 bta_bis_ls_bi_evt(UINT8 role_handle) {
    return BIP_CheckService(role_handle);
}

/* ---- the roles' events ---- */

static void bta_bis_server_evt(UINT8 role, UINT8 event, void* p_data, UINT8 status) {
    tBTA_BIS_CB* p_cb = &bta_bis_cb;
    APPL_TRACE_DEBUG("bta_bis: role %d event %d status %d", role, event, status);
    // Events with a meaning of their own are translated and return. The rest leave the switch and
    // become BTA_BIS_REQ_EVT with the core's event number inside.
    switch (event) {
        case BIP_START_EVT:
            if (role == BIP_RESPONDER_HANDLE) {
                if (status != 0) {
                    // Freed before the user is called, so a failed start reports channel 0. The
                    // callback is cleared only after that report.
                    bta_bis_free_scn(p_cb);
                    p_cb->enabled = FALSE;
                }
                UINT8 scn = p_cb->scn;
                bta_bis_callback(p_cb, BTA_BIS_ENABLE_EVT, role, &scn, status);
                if (status != 0) p_cb->p_cback = NULL;
            } else {
                // From here on the UUID is in bta_sys, and bta_bis_stop_is takes it out again.
                if (status == 0 && p_cb->is_uuid) {
                    bta_sys_add_uuid(p_cb->is_uuid);
                } else if (status != 0) {
                    if (p_cb->is_scn) BTM_FreeSCN(p_cb->is_scn);
                    p_cb->is_on = FALSE;
                    p_cb->is_scn = 0;
                    p_cb->is_uuid = 0;
                }
                UINT8 scn = p_cb->is_scn;
                bta_bis_callback(p_cb, BTA_BIS_REF_EVT, role, &scn, status);
            }
            return;
        case BIP_CONNECT_EVT: {
            // The user gets the address of this local, as with scn above, and must read it before
            // its callback returns.
            UINT8 svc = bta_bis_ls_bi_evt(role);
            bta_bis_callback(p_cb, BTA_BIS_OPEN_EVT, role, &svc, status);
            return;
        }
        case BIP_PASSWORD_EVT:
            bta_bis_callback(p_cb, BTA_BIS_AUTH_EVT, role, p_data, status);
            return;
        case BIP_ERROR_EVT:
            bta_bis_callback(p_cb, BTA_BIS_ERROR_EVT, role, p_data, status);
            return;
        case BIP_CLOSE_EVT:
            bta_bis_callback(p_cb, BTA_BIS_CLOSE_EVT, role, NULL, status);
            return;
        case BIP_ABORT_EVT:
            bta_bis_callback(p_cb, BTA_BIS_ABORT_EVT, role, p_data, status);
            return;
        case BIP_GET_CMPL_SR:
            bta_bis_callback(p_cb, BTA_BIS_GET_DONE_EVT, role, NULL, status);
            return;
        case BIP_PUT_STORED_EVT:
            /* the secondary server's GetPartialImage request has the same number */
            if (p_data == NULL) {
                bta_bis_callback(p_cb, BTA_BIS_STORED_EVT, role, NULL, status);
                return;
            }
            break;
    }
    // The wrapper lasts only for the call, while p_data inside it is the core's own record, passed
    // on without a copy.
    tBTA_BIS_REQ r = {event, p_data};
    bta_bis_callback(p_cb, BTA_BIS_REQ_EVT, role, &r, status);
}

// The core's callback has no role argument, so each role has its own entry function that adds the
// handle.
void bta_bi_rp_cback(UINT8 event, void* p_data, UINT8 status) {
    bta_bis_server_evt(BIP_RESPONDER_HANDLE, event, p_data, status);
}

void bta_bi_is_cback(UINT8 event, void* p_data, UINT8 status) {
    bta_bis_server_evt(BIP_SEC_SERVER_HANDLE, event, p_data, status);
}

/* ---- the server roles' file answers ---- */

void bta_bis_ci_open(const BT_HDR* p_msg, UINT8 ind) {
    const tBTA_FS_CI_OPEN_EVT* p = (const tBTA_FS_CI_OPEN_EVT*)p_msg;
    // A failed open is passed on with descriptor -1 whatever the message holds. The event saved
    // under ind when the file call was made steers the answer to the role that asked; there is one
    // slot for each role and kind of call.
    GOEP_OpenRsp(p->status == BTA_FS_CO_OK ? p->fd : -1, p->status, p->file_size, bta_bi_fs.open_evt[ind]);
}

void bta_bis_ci_read(const BT_HDR* p_msg, UINT8 ind) {
    const tBTA_FS_CI_READ_EVT* p = (const tBTA_FS_CI_READ_EVT*)p_msg;
    GOEP_ReadRsp(p->fd, p->status, p->num_read, bta_bi_fs.read_evt[ind]);
}

void bta_bis_ci_write(const BT_HDR* p_msg, UINT8 ind) {
    const tBTA_FS_CI_WRITE_MSG* p = (const tBTA_FS_CI_WRITE_MSG*)p_msg;
    GOEP_WriteRsp(p->fd, p->status, bta_bi_fs.write_evt[ind]);
}

// The actions copy what they need from the message and neither keep nor free it. TRUE is returned
// for unknown events as well.
BOOLEAN bta_bis_hdl_event(BT_HDR* p_msg) {
    tBTA_BIS_CB* p_cb = &bta_bis_cb;
    switch (p_msg->event) {
        case BTA_BIS_API_ENABLE_EVT:
            bta_bis_start_rp(p_cb, (const tBTA_BIS_API_ENABLE*)p_msg);
            break;
        case BTA_BIS_API_DISABLE_EVT:
            bta_bis_disable(p_cb);
            break;
        case BTA_BIS_API_START_IS_EVT:
            bta_bis_start_is(p_cb, (const tBTA_BIS_API_START_IS*)p_msg);
            break;
        case BTA_BIS_API_CLOSE_EVT:
            bta_bis_con_close(p_cb);
            break;
    }
    return TRUE;
}
