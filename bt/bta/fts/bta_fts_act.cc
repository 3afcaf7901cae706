/* File transfer server actions: connection, authentication, GET, PUT, delete, SETPATH,
 * ACTION, abort, access answers and the call-out answers. */
#include <stdio.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_fs_co_root.h"
#include "bta_fs_path.h"
#include "bta_fts_int.h"
#include "btm_int.h"
#include "gki.h"
#include "sdp_api.h"

// Answers the file transfer requests of an OBEX client against a folder tree kept under
// p_rootpath, with p_workdir as the client's current folder. A request is checked, turned into
// p_name and p_path, and put to the application; bta_fts_api_accessrsp then runs or refuses it.
// File opens, reads, writes, copies, moves and permission changes are call-outs, whose results
// come back through the bta_fts_ci functions, and these send the reply. The shared control block
// carries the operation between these steps: obx_oper marks a running GET, PUT or listing,
// acc_active a question to the application, and cout_active a call-out. Disabling waits for a
// running call-out to come back.
BOOLEAN BTA_DmNeedAmp(UINT32 file_size);

#define SETPATH_BACKUP 0x01
#define SETPATH_DONT_CREATE 0x02

/* status to response: ACTION answers, delete and create-folder results */
static UINT8 action_rsp(UINT16 status) {
    if (status == BTA_FS_CO_OK) return OBX_RSP_OK;
    if (status == BTA_FS_CO_EACCS) return OBX_RSP_UNAUTHORIZED;
    return OBX_RSP_INTERNAL_SERVER_ERROR;
}
// Serves both removals and folder creation. Unlike action_rsp it tells a folder that still has
// entries apart, as a failed precondition, so the client can learn why the removal did not happen.
static UINT8 delete_rsp(UINT16 status) {
    switch (status) {
        case BTA_FS_CO_OK:
            return OBX_RSP_OK;
        case BTA_FS_CO_EACCS:
            return OBX_RSP_UNAUTHORIZED;
        case BTA_FS_CO_ENOTEMPTY:
            return OBX_RSP_PRECONDITION_FAILED;
        default:
            return OBX_RSP_INTERNAL_SERVER_ERROR;
    }
}

/* Reads the Name header into a new name buffer. FALSE with *p_rsp set when the request
 * must be refused: a name that is not one plain component, or too long. *pp_name stays
 * NULL without a Name header; an empty header gives "". */
static BOOLEAN read_name(BT_HDR* p_pkt, char** pp_name, UINT8* p_rsp) {
    *pp_name = NULL;
    // A missing Name header is not an error here. Each caller decides what it means: a GET goes on
    // without a name, SETPATH may go to the root, PUT and ACTION refuse it.
    if (p_pkt == NULL || OBX_CheckHdr(p_pkt, OBX_HI_NAME) == NULL) return TRUE;
    // Two bytes over the limit leave room for one character too many plus the terminator, so an
    // overlong name shows up in the length test below instead of passing as a cut-off name of
    // legal length.
    char* p = (char*)GKI_getbuf(BTA_FTS_MAX_NAME + 2);
    if (p == NULL) {
        *p_rsp = OBX_RSP_INTERNAL_SERVER_ERROR;
        return FALSE;
    }
    memset(p, 0, BTA_FTS_MAX_NAME + 2);
    OBX_ReadUtf8NameHdr(p_pkt, (UINT8*)p, BTA_FTS_MAX_NAME + 2);
    // An empty name skips bta_fs_name_ok, because an empty header has its own meaning for SETPATH.
    // Callers that need a real name must test p_name[0] themselves.
    if (strlen(p) > BTA_FTS_MAX_NAME || (p[0] && !bta_fs_name_ok(p))) {
        APPL_TRACE_WARNING("FTS: refusing the name of a request");
        GKI_freebuf(p);
        *p_rsp = OBX_RSP_BAD_REQUEST;
        return FALSE;
    }
    *pp_name = p;
    return TRUE;
}

// Returns a buffer for BTA_FTS_MAX_PATH characters and the terminator, holding "" at first, or
// NULL when no buffer is left. Callers store it in p_cb->p_path, from where release_names frees
// it.
static char* new_path(void) {
    char* p = (char*)GKI_getbuf(BTA_FTS_MAX_PATH + 1);
    if (p) p[0] = '\0';
    return p;
}

// Ends the life of the strings of one request. Local p_name pointers in the handlers are often the
// same buffer as p_cb->p_name, so they must not be used after this call.
static void release_names(tBTA_FTS_CB* p_cb) {
    utl_freebuf((void**)&p_cb->p_name);
    utl_freebuf((void**)&p_cb->p_path);
    utl_freebuf((void**)&p_cb->p_dest_name);
}

// OBEX needs the reply that belongs to the request, so the operation picks the function.
// BTA_FT_OPER_GET has no case: bta_fts_api_accessrsp answers a refused GET itself, and the default
// here would send an ACTION reply.
static void send_by_oper(tBTA_FTS_CB* p_cb, UINT8 oper, UINT8 rsp) {
    switch (oper) {
        case BTA_FT_OPER_PUT:
        case BTA_FT_OPER_DEL_FILE:
        case BTA_FT_OPER_DEL_DIR:
            OBX_PutRsp(p_cb->obx_handle, rsp, NULL);
            break;
        case BTA_FT_OPER_CHG_DIR:
        case BTA_FT_OPER_MK_DIR:
            OBX_SetPathRsp(p_cb->obx_handle, rsp, NULL);
            break;
        default:
            OBX_ActionRsp(p_cb->obx_handle, rsp, NULL);
            break;
    }
}

// Asks the application whether the prepared operation may run. The caller must have filled p_path
// and file_length, and p_dest_name or perms where the operation uses them. The decision comes back
// through bta_fts_api_accessrsp, which compares it with acc_active.
void bta_fts_req_app_access(UINT8 oper, tBTA_FTS_CB* p_cb) {
    tBTA_FTS_ACCESS* p_acc = (tBTA_FTS_ACCESS*)GKI_getbuf(sizeof(tBTA_FTS_ACCESS));
    if (p_acc == NULL) return;
    memset(p_acc, 0, sizeof *p_acc);
    APPL_TRACE_EVENT("ACCESS REQ: [%s]", p_cb->p_path ? p_cb->p_path : "");
    // The path and destination are lent, not copied: the structure points at the control block's
    // own buffers, and the structure itself is freed as soon as the callback returns. An
    // application that needs them later has to copy them.
    p_acc->p_name = p_cb->p_path;
    p_acc->size = p_cb->file_length;
    p_acc->p_dest_name = p_cb->p_dest_name;
    memcpy(p_acc->perms, p_cb->perms, 3);
    p_acc->oper = oper;
    bdcpy(p_acc->bd_addr, p_cb->bd_addr);
    const UINT8* name = BTM_SecReadDevName(p_cb->bd_addr);
    if (name) snprintf(p_acc->dev_name, sizeof p_acc->dev_name, "%s", (const char*)name);
    // Set before the callback, so that an answer given from inside the callback already finds the
    // operation it belongs to.
    p_cb->acc_active = oper;
    if (p_cb->p_cback) p_cb->p_cback(BTA_FTS_ACCESS_EVT, (tBTA_FTS*)p_acc);
    GKI_freebuf(p_acc);
}

/* ---- connection ---- */

void bta_fts_obx_connect(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data) {
    tBTA_FTS_OBX_EVT* p_evt = &p_data->obx_evt;
    APPL_TRACE_DEBUG("bta_fts_obx_connect obx_event=%d", p_evt->obx_event);
    if (p_evt->obx_event == OBX_SESSION_REQ_EVT) {
        /* no stored sessions: a create starts afresh, anything else is not resumed */
        APPL_TRACE_DEBUG("sess_op:%d obj_offset:x%x ssn:%d", p_evt->param.sess.sess_op,
                         (unsigned)p_evt->param.sess.obj_offset, p_evt->param.sess.ssn);
        // Each fresh start puts the client back at the root, so a folder chosen in an earlier
        // session does not carry over.
        strcpy(p_cb->p_workdir, p_cb->p_rootpath);
        p_cb->obx_oper = FTS_OP_NONE;
        p_cb->state = BTA_FTS_LISTEN_ST;
        utl_freebuf((void**)&p_evt->p_pkt);
        return;
    }
    // Only a connect request can open the session here. Anything else drops its packet and leaves
    // the server listening.
    if (p_evt->obx_event != OBX_CONNECT_REQ_EVT) {
        p_cb->state = BTA_FTS_LISTEN_ST;
        utl_freebuf((void**)&p_evt->p_pkt);
        return;
    }
    p_cb->peer_mtu = p_evt->param.conn.mtu;
    bdcpy(p_cb->bd_addr, p_evt->param.conn.peer_addr);
    APPL_TRACE_EVENT("FTS Connect: peer mtu 0x%04x handle:0x%x", p_cb->peer_mtu, p_evt->handle);
    // With no_rsp set, neither the connect reply is sent nor the current folder reset, so
    // p_workdir stays where it was.
    if (!p_evt->param.conn.no_rsp) {
        OBX_ConnectRsp(p_evt->handle, OBX_RSP_OK, NULL);
        strcpy(p_cb->p_workdir, p_cb->p_rootpath);
    }
    bta_sys_conn_open(BTA_ID_FTS, p_cb->app_id, p_cb->bd_addr);
    tBTA_FTS ev;
    bdcpy(ev.bd_addr, p_cb->bd_addr);
    if (p_cb->p_cback) p_cb->p_cback(BTA_FTS_OPEN_EVT, &ev);
    // A controller id other than 0 is taken as an AMP link: the system manager is told, pm_state
    // changes, and the application gets 12 instead of 11. The application sees the open event
    // first and the connection type second.
    if (OBX_GetControllerId(p_evt->handle) != 0) {
        APPL_TRACE_DEBUG("BTA FTS informs DM/PM it's opened over AMP");
        bta_sys_amp(BTA_ID_FTS, p_cb->app_id, p_cb->bd_addr);
        p_cb->pm_state = BTA_FTS_PM_AMP;
        ev.ctrl = 12;
    } else {
        ev.ctrl = 11;
    }
    if (p_cb->p_cback) p_cb->p_cback(BTA_FTS_CONN_TYPE_EVT, &ev);
    utl_freebuf((void**)&p_evt->p_pkt);
}

// Handles session commands on an open connection. Operations 1 and 2 are accepted and move the
// state to closing, with 2 also marking a suspend; other values are answered with forbidden and
// leave the state as it is.
void bta_fts_session_req(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data) {
    tBTA_FTS_OBX_EVT* p_evt = &p_data->obx_evt;
    if (p_evt->obx_event == OBX_SESSION_REQ_EVT) {
        APPL_TRACE_EVENT("sess_op:%d ssn:%d", p_evt->param.sess.sess_op, p_evt->param.sess.ssn);
        UINT8 rsp = OBX_RSP_FORBIDDEN;
        if (p_evt->param.sess.sess_op == 1) {
            rsp = OBX_RSP_OK;
            p_cb->state = BTA_FTS_CLOSING_ST;
        } else if (p_evt->param.sess.sess_op == 2) {
            p_cb->suspending = TRUE;
            rsp = OBX_RSP_OK;
            p_cb->state = BTA_FTS_CLOSING_ST;
        }
        OBX_SessionRsp(p_evt->handle, rsp, p_evt->param.sess.ssn, 0, NULL);
        utl_freebuf((void**)&p_evt->p_pkt);
        return;
    }
    if (p_evt->obx_event == OBX_SESSION_INFO_EVT) {
        if (p_cb->obx_oper == FTS_OP_NONE) p_evt->param.sess.ssn--;
        p_cb->suspending = TRUE;
        utl_freebuf((void**)&p_evt->p_pkt);
        return;
    }
    // Any other event counts as a connect request in the wrong place: the state goes back to
    // connected and the request gets a bad-request reply.
    p_cb->state = BTA_FTS_CONN_ST;
    bta_fts_conn_err_rsp(p_cb, p_data);
}

void bta_fts_obx_password(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data) {
    tBTA_FTS_OBX_EVT* p_evt = &p_data->obx_evt;
    tBTA_FTS ev;
    memset(&ev, 0, sizeof ev);
    UINT8* p_uid = NULL;
    UINT8 uid_len = 0, options = 0;
    BOOLEAN challenged = FALSE;
    // Without a packet or authentication parameters, options stays 0 and the length 0, so the
    // application is asked for a password with no user id and userid_required FALSE.
    if (p_evt->p_pkt && OBX_ReadAuthParams(p_evt->p_pkt, &p_uid, &uid_len, &challenged, &options)) {
        ev.auth.p_userid = p_uid;
        ev.auth.userid_len = uid_len;
    }
    ev.auth.userid_required = (options & OBX_AO_USR_ID) != 0;
    /* the user id points into the packet: copy it before the packet goes */
    UINT8 uid[256];
    // uid_len is a UINT8, so at most 255 bytes are copied and the 256-byte buffer cannot overflow.
    // The copy lives on this stack frame, which makes p_userid valid only during the callback.
    if (ev.auth.p_userid && uid_len) {
        memcpy(uid, ev.auth.p_userid, uid_len);
        ev.auth.p_userid = uid;
    } else {
        ev.auth.p_userid = NULL;
        ev.auth.userid_len = 0;
    }
    utl_freebuf((void**)&p_evt->p_pkt);
    if (p_cb->p_cback) p_cb->p_cback(BTA_FTS_AUTH_EVT, &ev);
}

void bta_fts_api_authrsp(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data) {
    tBTA_FTS_API_AUTHRSP* p = &p_data->auth_rsp;
    // A length of 0 is passed on as a NULL pointer, so an absent password or user id is not
    // mistaken for whatever the array holds.
    OBX_Password(p_cb->obx_handle, p->p_len ? p->password : NULL, p->p_len, p->uid_len ? p->userid : NULL,
                 p->uid_len);
}

void bta_fts_obx_disc(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data) {
    (void)p_cb;
    tBTA_FTS_OBX_EVT* p_evt = &p_data->obx_evt;
    OBX_DisconnectRsp(p_evt->handle,
                      p_evt->obx_event == OBX_DISCONNECT_REQ_EVT ? OBX_RSP_OK : OBX_RSP_BAD_REQUEST, NULL);
    utl_freebuf((void**)&p_evt->p_pkt);
}

void bta_fts_obx_close(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data) {
    // Completion starts from here only when no call-out is running. Otherwise this event just
    // gives up its packet and leaves the control block as it is.
    if (!p_cb->cout_active)
        bta_fts_sm_execute(p_cb, BTA_FTS_CLOSE_CMPL_EVT, p_data);
    else
        utl_freebuf((void**)&p_data->obx_evt.p_pkt);
}

void bta_fts_close_complete(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data) {
    // The operation is torn down before the application hears of the close, so its callback finds
    // no transfer, listing or access question still open.
    p_cb->cout_active = FALSE;
    bta_fts_clean_getput(p_cb, TRUE);
    bta_fts_clean_list(p_cb);
    utl_freebuf((void**)&p_cb->p_dest_name);
    p_cb->acc_active = 0;
    bta_sys_conn_close(BTA_ID_FTS, p_cb->app_id, p_cb->bd_addr);
    tBTA_FTS ev;
    // The address is copied for the event and the block's own copy is cleared only after the
    // callback; bta_sys_conn_close above needs it as well.
    bdcpy(ev.bd_addr, p_cb->bd_addr);
    if (p_cb->p_cback) p_cb->p_cback(BTA_FTS_CLOSE_EVT, &ev);
    memset(p_cb->bd_addr, 0, BD_ADDR_LEN);
    // p_data can carry different message types, and only these two events are known to hold an OBX
    // event. Reading obx_evt.p_pkt for another event would take unrelated bytes for a packet
    // pointer.
    if ((p_data->hdr.event == BTA_FTS_OBX_CLOSE_EVT || p_data->hdr.event == BTA_FTS_CLOSE_CMPL_EVT) &&
        p_data->obx_evt.p_pkt) {
        APPL_TRACE_WARNING("FTS: OBX CLOSE CALLED WITH non-NULL Packet!!!");
        utl_freebuf((void**)&p_data->obx_evt.p_pkt);
    }
    // A disable that was put off is finished now. The flag is cleared first, so the nested state
    // machine call does not meet it again.
    if (p_cb->disable_pending) {
        p_cb->disable_pending = FALSE;
        bta_fts_sm_execute(p_cb, BTA_FTS_DISABLE_CMPL_EVT, p_data);
    }
}

void bta_fts_api_close(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data) {
    (void)p_data;
    BD_ADDR bd;
    // A result other than 0 means there is a peer, which is told that the service is unavailable.
    // Without one, the application gets its close event at once, with NULL data, so its callback
    // must not read an address from this event unchecked.
    if (OBX_GetPeerAddr(p_cb->obx_handle, bd) != 0) {
        OBX_DisconnectRsp(p_cb->obx_handle, OBX_RSP_SERVICE_UNAVAILABLE, NULL);
    } else if (p_cb->p_cback) {
        p_cb->p_cback(BTA_FTS_CLOSE_EVT, NULL);
    }
}

void bta_fts_conn_err_rsp(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data) {
    (void)p_cb;
    OBX_ConnectRsp(p_data->obx_evt.handle, OBX_RSP_BAD_REQUEST, NULL);
    utl_freebuf((void**)&p_data->obx_evt.p_pkt);
}

void bta_fts_disc_err_rsp(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data) {
    (void)p_cb;
    OBX_DisconnectRsp(p_data->obx_evt.handle, OBX_RSP_BAD_REQUEST, NULL);
    utl_freebuf((void**)&p_data->obx_evt.p_pkt);
}

void bta_fts_gasp_err_rsp(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data) {
    (void)p_cb;
    tBTA_FTS_OBX_EVT* p_evt = &p_data->obx_evt;
    // Refuses a request with the code already stored in the event. Each request kind needs its own
    // reply function; events without a case get no reply, but their packet is still freed below.
    switch (p_evt->obx_event) {
        case OBX_PUT_REQ_EVT:
            OBX_PutRsp(p_evt->handle, p_evt->rsp_code, NULL);
            break;
        case OBX_GET_REQ_EVT:
            OBX_GetRsp(p_evt->handle, p_evt->rsp_code, NULL);
            break;
        case OBX_SETPATH_REQ_EVT:
            OBX_SetPathRsp(p_evt->handle, p_evt->rsp_code, NULL);
            break;
        case OBX_ABORT_REQ_EVT:
            OBX_AbortRsp(p_evt->handle, p_evt->rsp_code, NULL);
            break;
        case OBX_ACTION_REQ_EVT:
            OBX_ActionRsp(p_evt->handle, p_evt->rsp_code, NULL);
            break;
        default:
            break;
    }
    utl_freebuf((void**)&p_evt->p_pkt);
}

void bta_fts_appl_tout(tBTA_FTS_CB*, tBTA_FTS_DATA*) {}

/* ---- GET ---- */

void bta_fts_obx_get(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data) {
    tBTA_FTS_OBX_EVT* p_evt = &p_data->obx_evt;
    APPL_TRACE_EVENT("bta_fts_obx_get:%d", p_cb->obx_oper);
    // The resume flag is a bit on top of the operation. Once it is removed, a file GET goes on as
    // usual, while a listing is ended with an error instead of being continued.
    if (p_cb->obx_oper & FTS_OP_RESUME) {
        p_cb->obx_oper &= (UINT8)~FTS_OP_RESUME;
        if (p_cb->obx_oper == FTS_OP_LISTING) {
            utl_freebuf((void**)&p_evt->p_pkt);
            bta_fts_end_of_list(OBX_RSP_INTERNAL_SERVER_ERROR);
            return;
        }
    }
    // A client fetches a long answer with repeated GETs. Later ones need no headers, because the
    // operation and its name are still in the control block; their packet can go before the next
    // part is built.
    if (p_cb->obx_oper == FTS_OP_LISTING) {
        utl_freebuf((void**)&p_evt->p_pkt);
        bta_fts_getdirlist(p_cb->p_name);
        return;
    }
    if (p_cb->obx_oper == FTS_OP_GET_FILE) {
        utl_freebuf((void**)&p_evt->p_pkt);
        bta_fts_proc_get_file(p_cb->p_name);
        return;
    }
    // acc_active has to be tested too: deletes, folder changes and ACTION requests leave obx_oper
    // at FTS_OP_NONE while they wait for the application.
    if (p_cb->obx_oper != FTS_OP_NONE || p_cb->acc_active) {
        /* another operation runs: this request is not part of it */
        utl_freebuf((void**)&p_evt->p_pkt);
        OBX_GetRsp(p_evt->handle, OBX_RSP_BAD_REQUEST, NULL);
        return;
    }
    UINT8 rsp = OBX_RSP_OK;
    char* p_name = NULL;
    if (!read_name(p_evt->p_pkt, &p_name, &rsp)) {
        utl_freebuf((void**)&p_evt->p_pkt);
        OBX_GetRsp(p_evt->handle, rsp, NULL);
        return;
    }
    p_cb->p_name = p_name;
    UINT8* p_type = NULL;
    UINT16 type_len = 0;
    static const char listing[] = "x-obex/folder-listing";
    // The text has 21 characters and sizeof counts the terminator, so a type sent as 21 bytes
    // matches as well as one sent as 22 with its zero. The type is compared before the packet is
    // freed because p_type points into it.
    BOOLEAN is_list = OBX_ReadTypeHdr(p_evt->p_pkt, &p_type, &type_len) && type_len > 0 &&
                      type_len <= sizeof listing && memcmp(p_type, listing, type_len) == 0;
    utl_freebuf((void**)&p_evt->p_pkt);
    if (is_list) {
        // A NULL or empty name is passed on as it is; this function does not refuse it.
        bta_fts_getdirlist(p_cb->p_name);
    } else {
        APPL_TRACE_EVENT("FTS File Get: Name [%s]", p_cb->p_name ? p_cb->p_name : "");
        bta_fts_proc_get_file(p_cb->p_name);
    }
}

/* ---- PUT and delete ---- */

void bta_fts_obx_put(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data) {
    tBTA_FTS_OBX_EVT* p_evt = &p_data->obx_evt;
    APPL_TRACE_EVENT("bta_fts_obx_put oper=x%x", p_cb->obx_oper);
    if (p_cb->obx_oper & FTS_OP_RESUME) p_cb->obx_oper &= (UINT8)~FTS_OP_RESUME;
    // A later packet of a running upload. The packet is handed to bta_fts_proc_put_file, which
    // keeps it in p_cb->p_pkt, so it must not be freed here.
    if (p_cb->obx_oper == FTS_OP_PUT_FILE) {
        bta_fts_proc_put_file(p_evt->p_pkt, p_cb->p_name, p_evt->param.put.final, p_cb->obx_oper);
        return;
    }
    if (p_cb->obx_oper != FTS_OP_NONE || p_cb->acc_active) {
        utl_freebuf((void**)&p_evt->p_pkt);
        OBX_PutRsp(p_evt->handle, OBX_RSP_BAD_REQUEST, NULL);
        return;
    }
    UINT8 rsp = OBX_RSP_OK;
    char* p_name = NULL;
    // Unlike GET, a PUT must name its target; this covers both upload and delete.
    if (!read_name(p_evt->p_pkt, &p_name, &rsp) || p_name == NULL || p_name[0] == '\0') {
        utl_freebuf((void**)&p_name);
        utl_freebuf((void**)&p_evt->p_pkt);
        // read_name leaves rsp at OBX_RSP_OK when the name is merely missing or empty, so that
        // case is turned into a bad request here. A code set by read_name itself is kept.
        OBX_PutRsp(p_evt->handle, rsp == OBX_RSP_OK ? OBX_RSP_BAD_REQUEST : rsp, NULL);
        return;
    }
    p_cb->p_name = p_name;
    // Type 1 is the delete form of PUT. It takes the same name rules, but goes to bta_fts_delete,
    // which frees the packet at once.
    if (p_evt->param.put.type == 1) {
        APPL_TRACE_EVENT("FTS File/Folder Delete: Name [%s]", p_name);
        bta_fts_delete(p_evt, p_name);
        return;
    }
    APPL_TRACE_EVENT("FTS File Put: Name [%s]", p_name);
    bta_fts_proc_put_file(p_evt->p_pkt, p_name, p_evt->param.put.final, p_cb->obx_oper);
}

// Runs once for each PUT packet. With oper at FTS_OP_PUT_FILE the file is already open and the
// body is written; otherwise this is the first packet, which is only checked and held until the
// application answers and the file is open.
void bta_fts_proc_put_file(BT_HDR* p_pkt, const char* p_name, BOOLEAN final_pkt, UINT8 oper) {
    tBTA_FTS_CB* p_cb = &bta_fts_cb;
    // The packet stays in the control block because the body pointer given to the write call-out
    // points into it. bta_fts_put_file_rsp frees it after the write.
    p_cb->p_pkt = p_pkt;
    p_cb->final_pkt = final_pkt;
    p_cb->offset = 0;
    APPL_TRACE_DEBUG("bta_fts_proc_put_file len:%d p_pkt->offset:%d", p_pkt ? p_pkt->len : 0,
                     p_pkt ? p_pkt->offset : 0);
    if (oper == FTS_OP_PUT_FILE) {
        UINT8* p_body = NULL;
        UINT16 len = 0;
        BOOLEAN end = FALSE;
        UINT8 n = p_pkt ? OBX_ReadBodyHdr(p_pkt, &p_body, &len, &end) : 0;
        // n is the number of body headers, and a later packet must have exactly one. An empty body
        // is fine and is confirmed without a write; none, or more than one, ends the upload.
        if (n == 1 && len > 0) {
            // Keeps the size of this write, since bta_fts_ci_write takes the number of bytes
            // written from here.
            p_cb->bytes_left = len;
            // Set before the call-out starts, because its answer clears the flag and could
            // otherwise be overtaken.
            p_cb->cout_active = TRUE;
            bta_fs_co_write(p_cb->fd, p_body, len, BTA_FTS_CI_WRITE_EVT, 0, p_cb->app_id);
        } else if (n == 1) {
            p_cb->bytes_left = 0;
            bta_fts_put_file_rsp(OBX_RSP_OK, 0);
        } else {
            bta_fts_clean_getput(p_cb, TRUE);
            OBX_PutRsp(p_cb->obx_handle, OBX_RSP_BAD_REQUEST, NULL);
        }
        return;
    }
    UINT8 is_dir = 0;
    // The current folder is tested before anything is asked of the application: it must still
    // exist, be a folder and pass the access check.
    if (bta_fs_co_access(p_cb->p_workdir, 6, &is_dir, p_cb->app_id) != BTA_FS_CO_OK || !is_dir) {
        utl_freebuf((void**)&p_cb->p_pkt);
        utl_freebuf((void**)&p_cb->p_name);
        OBX_PutRsp(p_cb->obx_handle, OBX_RSP_UNAUTHORIZED, NULL);
        return;
    }
    p_cb->p_path = new_path();
    if (p_cb->p_path == NULL || !bta_fts_join(p_cb->p_workdir, p_name, p_cb->p_path)) {
        utl_freebuf((void**)&p_cb->p_pkt);
        release_names(p_cb);
        OBX_PutRsp(p_cb->obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
        return;
    }
    // 0xFFFFFFFF stands for an unknown size. The same value is used for operations where a size
    // has no meaning.
    if (!OBX_ReadLengthHdr(p_pkt, &p_cb->file_length)) p_cb->file_length = 0xFFFFFFFF;
    APPL_TRACE_DEBUG("FTS PUT FILE: Name [%s], Length = 0x%0x (0 = n/a)", p_cb->p_path,
                     (unsigned)p_cb->file_length);
    // Set before the question goes out, so that the open answer is later taken as that of an
    // upload.
    p_cb->obx_oper = FTS_OP_PUT_FILE;
    bta_fts_req_app_access(BTA_FT_OPER_PUT, p_cb);
}

void bta_fts_put_file_rsp(UINT8 rsp_code, UINT16 num_written) {
    tBTA_FTS_CB* p_cb = &bta_fts_cb;
    // The write is over, or there was none, so nothing reads the body any more.
    utl_freebuf((void**)&p_cb->p_pkt);
    if (rsp_code == OBX_RSP_OK) {
        // Progress counts this packet only, not the total: a write of 500 bytes reports 500,
        // whatever came before. An empty packet sends no event.
        if (num_written && p_cb->p_cback) {
            tBTA_FTS ev;
            ev.prog.obj_size = p_cb->file_length;
            ev.prog.bytes = num_written;
            p_cb->p_cback(BTA_FTS_PROGRESS_EVT, &ev);
        }
        // The client's final packet closes the transfer before the OK goes out. For any other
        // packet, CONTINUE asks for the next one and the file stays open.
        if (p_cb->final_pkt) {
            bta_fts_clean_getput(p_cb, FALSE);
            OBX_PutRsp(p_cb->obx_handle, OBX_RSP_OK, NULL);
        } else {
            OBX_PutRsp(p_cb->obx_handle, OBX_RSP_CONTINUE, NULL);
        }
        return;
    }
    p_cb->obx_oper = FTS_OP_NONE;
    OBX_PutRsp(p_cb->obx_handle, rsp_code, NULL);
}

// Prepares a removal and asks the application; the unlink or rmdir itself is done in
// bta_fts_api_accessrsp. p_name is the buffer in p_cb->p_name, so it lasts until release_names.
void bta_fts_delete(tBTA_FTS_OBX_EVT* p_evt, const char* p_name) {
    tBTA_FTS_CB* p_cb = &bta_fts_cb;
    utl_freebuf((void**)&p_evt->p_pkt);
    p_cb->p_path = new_path();
    UINT8 rsp;
    if (p_cb->p_path == NULL || !bta_fts_join(p_cb->p_workdir, p_name, p_cb->p_path)) {
        rsp = OBX_RSP_INTERNAL_SERVER_ERROR;
    } else {
        UINT8 is_dir = 0;
        UINT16 st = bta_fs_co_access(p_cb->p_path, 6, &is_dir, p_cb->app_id);
        if (st == BTA_FS_CO_OK) {
            p_cb->file_length = 0xFFFFFFFF;
            // Whether the target is a folder is settled here, and the operation code carries it
            // on, so the later step knows which removal to call.
            bta_fts_req_app_access(is_dir ? BTA_FT_OPER_DEL_DIR : BTA_FT_OPER_DEL_FILE, p_cb);
            return;
        }
        rsp = st == BTA_FS_CO_EACCS ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND;
    }
    release_names(p_cb);
    OBX_PutRsp(p_cb->obx_handle, rsp, NULL);
}

/* ---- SETPATH ---- */

void bta_fts_obx_setpath(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data) {
    tBTA_FTS_OBX_EVT* p_evt = &p_data->obx_evt;
    UINT8 flags = p_evt->param.setpath.flag;
    UINT8 rsp;
    // Of the four flag pairs, 0x01 alone is refused. 0x03 goes up one level, 0x02 enters an
    // existing folder, and 0x00 creates a folder or enters it if it is there.
    if (p_evt->handle != p_cb->obx_handle || ((flags & SETPATH_BACKUP) && !(flags & SETPATH_DONT_CREATE)) ||
        p_cb->obx_oper != FTS_OP_NONE || p_cb->acc_active) {
        rsp = OBX_RSP_BAD_REQUEST;
    } else if (!read_name(p_evt->p_pkt, &p_cb->p_name, &rsp)) {
        /* rsp set */
    } else if (flags & SETPATH_DONT_CREATE) {
        rsp = bta_fts_chdir(p_evt->p_pkt, (flags & SETPATH_BACKUP) != 0);
    } else {
        BOOLEAN set_path = FALSE;
        rsp = bta_fts_mkdir(p_evt->p_pkt, &set_path);
        // mkdir found the folder already there, so this becomes a plain folder change with its own
        // question to the application. The CONTINUE that mkdir returned is replaced and not sent.
        if (set_path) rsp = bta_fts_chdir(p_evt->p_pkt, FALSE);
    }
    utl_freebuf((void**)&p_evt->p_pkt);
    // p_name and p_path must outlive this function in that case, since the operation still needs
    // them; bta_fts_api_accessrsp releases them and sends the reply.
    if (p_cb->acc_active) return; /* answered when the application has decided */
    release_names(p_cb);
    OBX_SetPathRsp(p_evt->handle, rsp, NULL);
}

UINT8 bta_fts_chdir(BT_HDR* p_pkt, BOOLEAN backup_flag) {
    (void)p_pkt;
    tBTA_FTS_CB* p_cb = &bta_fts_cb;
    const char* p_name = p_cb->p_name;
    if (!backup_flag) {
        // Without the backup flag, a missing or empty name means the root. This needs no question
        // to the application.
        if (p_name == NULL || p_name[0] == '\0') {
            APPL_TRACE_DEBUG("FTS: Setting current path to ROOT");
            strcpy(p_cb->p_workdir, p_cb->p_rootpath);
            return OBX_RSP_OK;
        }
        // On the failures below, the path buffer is left in p_cb->p_path; bta_fts_obx_setpath
        // releases it together with the name.
        p_cb->p_path = new_path();
        if (p_cb->p_path == NULL || !bta_fts_join(p_cb->p_workdir, p_name, p_cb->p_path))
            return OBX_RSP_INTERNAL_SERVER_ERROR;
        UINT8 is_dir = 0;
        // Nothing has changed yet at this point: p_workdir is rewritten only after the application
        // allows it, so a refusal leaves the client where it was.
        if (bta_fs_co_access(p_cb->p_path, 0, &is_dir, p_cb->app_id) != BTA_FS_CO_OK || !is_dir)
            return OBX_RSP_NOT_FOUND;
        p_cb->file_length = 0xFFFFFFFF;
        bta_fts_req_app_access(BTA_FT_OPER_CHG_DIR, p_cb);
        return OBX_RSP_OK;
    }
    // This test is what stops the client from climbing out of the tree; the cut below knows
    // nothing of the root.
    if (strcmp(p_cb->p_workdir, p_cb->p_rootpath) == 0) return OBX_RSP_NOT_FOUND;
    if (p_name != NULL && p_name[0] == '\0') {
        strcpy(p_cb->p_workdir, p_cb->p_rootpath);
    } else {
        // Going up cuts the last component in place: "/r/a/b" becomes "/r/a". An empty name, as
        // opposed to a missing one, goes to the root instead.
        char* slash = strrchr(p_cb->p_workdir, '/');
        if (slash) *slash = '\0';
    }
    APPL_TRACE_DEBUG("FTS: SET NEW PATH [%s]", p_cb->p_workdir);
    return OBX_RSP_OK;
}

UINT8 bta_fts_mkdir(BT_HDR* p_pkt, BOOLEAN* p_set_path) {
    (void)p_pkt;
    tBTA_FTS_CB* p_cb = &bta_fts_cb;
    const char* p_name = p_cb->p_name;
    UINT8 rsp;
    UINT16 st = BTA_FS_CO_OK;
    *p_set_path = FALSE;
    if (p_name == NULL || p_name[0] == '\0') {
        rsp = OBX_RSP_BAD_REQUEST;
    } else if (strlen(p_cb->p_workdir) + strlen(p_name) + 1 > BTA_FTS_MAX_PATH) {
        APPL_TRACE_WARNING("bta_fts_mkdir: path too long!!!");
        rsp = OBX_RSP_INTERNAL_SERVER_ERROR;
    } else {
        p_cb->p_path = new_path();
        UINT8 is_dir = 0;
        if (p_cb->p_path == NULL || !bta_fts_join(p_cb->p_workdir, p_name, p_cb->p_path)) {
            rsp = OBX_RSP_INTERNAL_SERVER_ERROR;
        } else if (bta_fs_co_access(p_cb->p_path, 0, &is_dir, p_cb->app_id) == BTA_FS_CO_OK && is_dir) {
            /* it exists: change into it */
            utl_freebuf((void**)&p_cb->p_path);
            *p_set_path = TRUE;
            // Creation changes the parent, so the current folder's access is checked here, not the
            // new path.
            rsp = OBX_RSP_CONTINUE;
        } else if ((st = bta_fs_co_access(p_cb->p_workdir, 6, &is_dir, p_cb->app_id)) == BTA_FS_CO_OK) {
            p_cb->file_length = 0xFFFFFFFF;
            bta_fts_req_app_access(BTA_FT_OPER_MK_DIR, p_cb);
            // This value is not sent while the question is open, since bta_fts_obx_setpath returns
            // without a reply when acc_active is set.
            rsp = OBX_RSP_OK;
        } else {
            rsp = st == BTA_FS_CO_EACCS ? OBX_RSP_UNAUTHORIZED : OBX_RSP_INTERNAL_SERVER_ERROR;
        }
    }
    APPL_TRACE_DEBUG("bta_fts_mkdir: co_status [%d], obx_rsp_code [0x%02x]", st, rsp);
    return rsp;
}

/* ---- ACTION ---- */

void bta_fts_obx_action(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data) {
    tBTA_FTS_OBX_EVT* p_evt = &p_data->obx_evt;
    BT_HDR* p_pkt = p_evt->p_pkt;
    UINT8 action = 0;
    // read_name touches rsp only when it fails, so this bad-request default still holds further
    // down, for example when a permission change lacks its permission header.
    UINT8 rsp = OBX_RSP_BAD_REQUEST;
    if (p_evt->handle != p_cb->obx_handle || p_pkt == NULL ||
        !OBX_Read1ByteHdr(p_pkt, OBX_HI_ACTION_ID, &action) || p_cb->obx_oper != FTS_OP_NONE ||
        p_cb->acc_active) {
        rsp = OBX_RSP_BAD_REQUEST;
    } else if (action > 2) {
        /* only copy, move and set permissions exist */
        rsp = OBX_RSP_NOT_IMPLEMENTED;
    } else if (!read_name(p_pkt, &p_cb->p_name, &rsp)) {
        /* rsp set */
    } else if (p_cb->p_name == NULL || p_cb->p_name[0] == '\0') {
        rsp = OBX_RSP_BAD_REQUEST;
    } else if ((p_cb->p_path = new_path()) == NULL ||
               !bta_fts_join(p_cb->p_workdir, p_cb->p_name, p_cb->p_path)) {
        rsp = OBX_RSP_INTERNAL_SERVER_ERROR;
    } else {
        UINT8 is_dir = 0;
        // The source of a copy or move, or the target of a permission change, has to exist
        // already.
        if (bta_fs_co_access(p_cb->p_path, 0, &is_dir, p_cb->app_id) != BTA_FS_CO_OK) {
            rsp = OBX_RSP_NOT_FOUND;
        } else if (action == 2) {
            if (OBX_ReadPermissionHdr(p_pkt, &p_cb->perms[0], &p_cb->perms[1], &p_cb->perms[2])) {
                p_cb->file_length = 0xFFFFFFFF;
                bta_fts_req_app_access(BTA_FT_OPER_SET_PERM, p_cb);
            }
        } else {
            char dest[BTA_FTS_MAX_NAME + 2];
            memset(dest, 0, sizeof dest);
            /* the current folder below the root, "" at the root */
            size_t root_len = strlen(p_cb->p_rootpath);
            // The destination is resolved relative to the root. With root "/r" and current folder
            // "/r/a/b", the offset is 2 + 1 and the result is "a/b"; at the root itself there is
            // no slash to skip, hence the separate case.
            const char* rel_cur =
                strcmp(p_cb->p_workdir, p_cb->p_rootpath) == 0 ? "" : p_cb->p_workdir + root_len + 1;
            char rel[BTA_FS_PATH_MAX + 1];
            // Allocated ahead of the checks and tested for NULL within them. If the request is
            // refused, release_names at the end frees it.
            p_cb->p_dest_name = (char*)GKI_getbuf(BTA_FTS_MAX_NAME + BTA_FTS_MAX_PATH + 2);
            if (OBX_CheckHdr(p_pkt, OBX_HI_DEST_NAME) == NULL ||
                !OBX_ReadUtf8DestNameHdr(p_pkt, (UINT8*)dest, sizeof dest) || dest[0] == '\0' ||
                strlen(dest) > BTA_FTS_MAX_NAME || !bta_fs_resolve(rel_cur, dest, rel, sizeof rel) ||
                rel[0] == '\0' || p_cb->p_dest_name == NULL ||
                root_len + 1 + strlen(rel) > BTA_FTS_MAX_PATH) {
                rsp = OBX_RSP_BAD_REQUEST;
            } else {
                snprintf(p_cb->p_dest_name, BTA_FTS_MAX_NAME + BTA_FTS_MAX_PATH + 2, "%s/%s",
                         p_cb->p_rootpath, rel);
                // Only BTA_FS_CO_FAIL counts as "not there". Success means the target exists, and
                // any other status, such as missing access rights, is refused in the same way.
                if (bta_fs_co_access(p_cb->p_dest_name, 0, &is_dir, p_cb->app_id) == BTA_FS_CO_FAIL) {
                    p_cb->file_length = 0xFFFFFFFF;
                    // Relies on the order of the operation codes: action 0 gives
                    // BTA_FT_OPER_COPY_ACT and action 1 the code right after it, which must be
                    // BTA_FT_OPER_MOVE_ACT.
                    bta_fts_req_app_access((UINT8)(BTA_FT_OPER_COPY_ACT + action), p_cb);
                } else {
                    rsp = OBX_RSP_BAD_REQUEST; /* the destination exists */
                }
            }
        }
    }
    utl_freebuf((void**)&p_evt->p_pkt);
    // The question is out, so the names stay and the reply is sent later.
    if (p_cb->acc_active) return;
    release_names(p_cb);
    OBX_ActionRsp(p_evt->handle, rsp, NULL);
}

/* ---- access answers ---- */

void bta_fts_api_accessrsp(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data) {
    tBTA_FTS_API_ACCESSRSP* p = &p_data->access_rsp;
    APPL_TRACE_DEBUG("bta_fts_api_accessrsp op:%d/%d access:%d", p_cb->acc_active, p->oper, p->flag);
    // An answer counts only for the question that is open. One that comes after an abort or close
    // finds acc_active at 0 and is dropped, so it cannot start an operation the client has given
    // up.
    if (p->oper != p_cb->acc_active || p_cb->acc_active == 0) {
        APPL_TRACE_WARNING("FTS ACCRSP: not match active:%d, rsp:%d", p_cb->acc_active, p->oper);
        return;
    }
    if (p->oper < BTA_FT_OPER_PUT || p->oper > BTA_FT_OPER_SET_PERM) {
        APPL_TRACE_WARNING("FTS ACCRSP: Unknown tBTA_FT_OPER value (%d)", p->oper);
        return;
    }
    UINT8 oper = p_cb->acc_active;
    p_cb->acc_active = 0;
    BOOLEAN allow = p->flag == BTA_FT_ACCESS_ALLOW;
    // The default for a refusal: cases that run only when allowed leave it as it is, and the
    // common end below sends it.
    UINT8 rsp = OBX_RSP_UNAUTHORIZED;
    tBTA_FTS ev;
    switch (oper) {
        case BTA_FT_OPER_PUT:
            // The application may answer an upload with another path. It is accepted only below
            // the root; an empty name keeps the path built from the request.
            if (allow && p->name[0] && !bta_fts_path_in_root(p_cb->p_rootpath, p->name)) {
                APPL_TRACE_WARNING("FTS ACCRSP: the answered path lies outside the root");
                allow = FALSE;
            }
            if (!allow) {
                bta_fts_clean_getput(p_cb, TRUE);
                OBX_PutRsp(p_cb->obx_handle, OBX_RSP_UNAUTHORIZED, NULL);
                return;
            }
            if (p->name[0]) snprintf(p_cb->p_path, BTA_FTS_MAX_PATH + 1, "%s", p->name);
            // From here the reply depends on bta_fts_ci_open, so the function returns without
            // answering, and the held first packet stays in p_cb->p_pkt.
            p_cb->cout_active = TRUE;
            bta_fs_co_open(p_cb->p_path, 0x1102, p_cb->file_length, BTA_FTS_CI_OPEN_EVT, p_cb->app_id);
            return;
        case BTA_FT_OPER_GET:
            if (!allow) {
                bta_fts_clean_getput(p_cb, TRUE);
                OBX_GetRsp(p_cb->obx_handle, OBX_RSP_UNAUTHORIZED, NULL);
                return;
            }
            p_cb->cout_active = TRUE;
            // A download opens the path that was asked about; a name in the application's answer
            // is not used here.
            bta_fs_co_open(p_cb->p_path, 0, 0, BTA_FTS_CI_OPEN_EVT, p_cb->app_id);
            return;
        case BTA_FT_OPER_DEL_FILE:
        case BTA_FT_OPER_DEL_DIR:
            if (allow) {
                UINT16 st = oper == BTA_FT_OPER_DEL_FILE ? bta_fs_co_unlink(p_cb->p_path, p_cb->app_id)
                                                         : bta_fs_co_rmdir(p_cb->p_path, p_cb->app_id);
                // The event lends p_path to the application, so release_names has to stay below
                // the callback.
                ev.obj.p_name = p_cb->p_path;
                ev.obj.status = st == BTA_FS_CO_OK ? 0 : 1;
                if (p_cb->p_cback) p_cb->p_cback(BTA_FTS_DEL_CMPL_EVT, &ev);
                rsp = delete_rsp(st);
            }
            break;
        case BTA_FT_OPER_CHG_DIR:
            if (allow) {
                // The only place where entering a named folder takes effect, apart from a
                // successful creation below.
                strcpy(p_cb->p_workdir, p_cb->p_path);
                APPL_TRACE_DEBUG("FTS: SET NEW PATH [%s]", p_cb->p_workdir);
                rsp = OBX_RSP_OK;
            }
            break;
        case BTA_FT_OPER_MK_DIR:
            if (allow) {
                UINT16 st = bta_fs_co_mkdir(p_cb->p_path, p_cb->app_id);
                rsp = delete_rsp(st);
                // A new folder becomes the current one, but only if it was really made; on failure
                // the client stays in the old folder.
                if (st == BTA_FS_CO_OK) {
                    strcpy(p_cb->p_workdir, p_cb->p_path);
                    APPL_TRACE_DEBUG("FTS: SET NEW PATH [%s]", p_cb->p_workdir);
                }
            }
            break;
        default: /* copy, move, permissions */
            if (allow) {
                p_cb->cout_active = TRUE;
                // These call-outs report through the open event, and obx_oper is FTS_OP_NONE for
                // them, so acc_active is the only record of what the answer belongs to.
                p_cb->acc_active = oper; /* kept until the call-in, which answers */
                if (oper == BTA_FT_OPER_COPY_ACT)
                    bta_fs_co_copy(p_cb->p_path, p_cb->p_dest_name, p_cb->perms, BTA_FTS_CI_OPEN_EVT,
                                   p_cb->app_id);
                else if (oper == BTA_FT_OPER_MOVE_ACT)
                    bta_fs_co_rename(p_cb->p_path, p_cb->p_dest_name, p_cb->perms, BTA_FTS_CI_OPEN_EVT,
                                     p_cb->app_id);
                else
                    bta_fs_co_set_perms(p_cb->p_path, p_cb->perms, BTA_FTS_CI_OPEN_EVT, p_cb->app_id);
                return;
            }
            break;
    }
    // Reached by the operations that end at once and by refused ACTION requests. The names go
    // before the reply, after which the client may send its next request.
    release_names(p_cb);
    p_cb->obx_oper = FTS_OP_NONE;
    send_by_oper(p_cb, oper, rsp);
}

/* ---- call-out answers ---- */

void bta_fts_ci_open(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data) {
    tBTA_FS_CI_OPEN_MSG* p = &p_data->open_evt;
    // The call-out is over whatever its result, so this comes before any early return. Left set,
    // it would make a later disable wait for an answer that has already come.
    p_cb->cout_active = FALSE;
    if (p_cb->disable_pending) {
        // A file opened while a disable was waiting is given up here, because its descriptor has
        // not reached p_cb->fd and bta_fts_disable_cmpl would not find it.
        if (p->status == BTA_FS_CO_OK && p->fd >= 0) bta_fs_co_abandon(p->fd, p_cb->app_id);
        bta_fts_sm_execute(p_cb, BTA_FTS_DISABLE_CMPL_EVT, p_data);
        return;
    }
    if (p_cb->obx_oper == FTS_OP_NONE) {
        /* the answer of a copy, move or permission call-out */
        UINT8 oper = p_cb->acc_active;
        p_cb->acc_active = 0;
        release_names(p_cb);
        // After an abort acc_active is 0, which fails this test. The abort has had its own reply,
        // so no second one is sent.
        if (oper >= BTA_FT_OPER_COPY_ACT) OBX_ActionRsp(p_cb->obx_handle, action_rsp(p->status), NULL);
        return;
    }
    if (p_cb->obx_oper == FTS_OP_GET_FILE) {
        if (p->status != BTA_FS_CO_OK) {
            // Apart from missing rights, every failed open for a download is reported as not
            // found.
            UINT8 rsp = p->status == BTA_FS_CO_EACCS ? OBX_RSP_UNAUTHORIZED : OBX_RSP_NOT_FOUND;
            p_cb->obx_oper = FTS_OP_NONE;
            release_names(p_cb);
            utl_freebuf((void**)&p_cb->p_pkt);
            OBX_GetRsp(p_cb->obx_handle, rsp, NULL);
            return;
        }
        p_cb->fd = p->fd;
        p_cb->file_length = p->file_size;
        if (BTA_DmNeedAmp(p_cb->file_length)) OBX_ChangeCriteria(p_cb->obx_handle, 5);
        BT_HDR* p_pkt = p_cb->p_pkt;
        // A response packet may be waiting from earlier; a new one is started only if there is
        // none.
        if (p_pkt == NULL) p_pkt = p_cb->p_pkt = OBX_HdrInit(p_cb->obx_handle, 0xC000);
        if (p_pkt == NULL) {
            bta_fs_co_close(p_cb->fd, p_cb->app_id);
            p_cb->fd = -1;
            p_cb->obx_oper = FTS_OP_NONE;
            release_names(p_cb);
            OBX_GetRsp(p_cb->obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
            return;
        }
        // The first reply carries the file length. For a non-empty file it goes out with CONTINUE
        // and no body, and the data follows on the client's next GET.
        OBX_AddLengthHdr(p_pkt, p_cb->file_length);
        if (p_cb->file_length == 0) {
            // An empty file is finished in this one reply: length 0, an empty end-of-body, and OK.
            // No read is started for it.
            OBX_AddBodyHdr(p_pkt, NULL, 0, TRUE);
            p_cb->p_pkt = NULL;
            OBX_GetRsp(p_cb->obx_handle, OBX_RSP_OK, p_pkt);
            bta_fts_clean_getput(p_cb, FALSE);
            return;
        }
        // The packet now goes to OBX, so the control block lets go of it first. Otherwise a later
        // abort or disable would free it through p_cb->p_pkt.
        p_cb->p_pkt = NULL;
        OBX_GetRsp(p_cb->obx_handle, OBX_RSP_CONTINUE, p_pkt);
        return;
    }
    if (p_cb->obx_oper == FTS_OP_PUT_FILE) {
        if (p->status != BTA_FS_CO_OK) {
            UINT8 rsp = p->status == BTA_FS_CO_EACCS      ? OBX_RSP_UNAUTHORIZED
                        : p->status == BTA_FS_CO_ENOSPACE ? OBX_RSP_DATABASE_FULL
                                                          : OBX_RSP_INTERNAL_SERVER_ERROR;
            bta_fts_clean_getput(p_cb, TRUE);
            OBX_PutRsp(p_cb->obx_handle, rsp, NULL);
            return;
        }
        p_cb->fd = p->fd;
        UINT8* p_body = NULL;
        UINT16 len = 0;
        BOOLEAN end = FALSE;
        UINT8 n = p_cb->p_pkt ? OBX_ReadBodyHdr(p_cb->p_pkt, &p_body, &len, &end) : 0;
        // The first packet may come without a body, unlike the later ones handled in
        // bta_fts_proc_put_file. More than one body is refused in both.
        if (n > 1) {
            bta_fts_clean_getput(p_cb, TRUE);
            OBX_PutRsp(p_cb->obx_handle, OBX_RSP_BAD_REQUEST, NULL);
        } else if (n == 1 && len > 0) {
            p_cb->bytes_left = len;
            p_cb->cout_active = TRUE;
            bta_fs_co_write(p_cb->fd, p_body, len, BTA_FTS_CI_WRITE_EVT, 0, p_cb->app_id);
        } else {
            if (BTA_DmNeedAmp(p_cb->file_length)) OBX_ChangeCriteria(p_cb->obx_handle, 5);
            p_cb->bytes_left = 0;
            // Nothing to write, so the held packet is confirmed directly: with OK if it was also
            // the final one, which leaves an empty file, else with CONTINUE.
            bta_fts_put_file_rsp(OBX_RSP_OK, 0);
        }
        return;
    }
    /* a listing has no open answer */
    if (p->status == BTA_FS_CO_OK && p->fd >= 0) bta_fs_co_close(p->fd, p_cb->app_id);
}

void bta_fts_ci_write(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data) {
    p_cb->cout_active = FALSE;
    if (p_cb->disable_pending) {
        bta_fts_sm_execute(p_cb, BTA_FTS_DISABLE_CMPL_EVT, p_data);
        return;
    }
    // The upload was ended while the write ran, so its result no longer matters and no reply is
    // due.
    if (p_cb->obx_oper != FTS_OP_PUT_FILE) return;
    UINT16 st = p_data->write_evt.status;
    if (st == BTA_FS_CO_OK) {
        // The write answer's status is the only thing used here; the byte count reported as
        // progress is the size that was requested.
        bta_fts_put_file_rsp(OBX_RSP_OK, p_cb->bytes_left);
        return;
    }
    bta_fts_clean_getput(p_cb, TRUE);
    OBX_PutRsp(p_cb->obx_handle,
               st == BTA_FS_CO_ENOSPACE ? OBX_RSP_DATABASE_FULL : OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
}

void bta_fts_ci_read(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data) {
    tBTA_FS_CI_READ_MSG* p = &p_data->read_evt;
    p_cb->cout_active = FALSE;
    if (p_cb->disable_pending) {
        bta_fts_sm_execute(p_cb, BTA_FTS_DISABLE_CMPL_EVT, p_data);
        return;
    }
    // Drops a late answer: the download may have been aborted, or another file may be open by now,
    // which the descriptor shows.
    if (p_cb->obx_oper != FTS_OP_GET_FILE || p->fd != p_cb->fd || p_cb->p_pkt == NULL) return;
    BT_HDR* p_pkt = p_cb->p_pkt;
    p_cb->p_pkt = NULL;
    // End of file counts as success, since the last read may still bring data.
    if (p->status != BTA_FS_CO_OK && p->status != BTA_FS_CO_EOF) {
        GKI_freebuf(p_pkt);
        bta_fs_co_close(p_cb->fd, p_cb->app_id);
        p_cb->fd = -1;
        p_cb->obx_oper = FTS_OP_NONE;
        release_names(p_cb);
        OBX_GetRsp(p_cb->obx_handle, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
        return;
    }
    // Only the end-of-file status ends the transfer, not a short count. If 1000 bytes were asked
    // for and 300 come with EOF, those 300 go out as the last body with OK; without EOF there is
    // just a warning and CONTINUE.
    BOOLEAN end = p->status == BTA_FS_CO_EOF;
    if (!end && p->num_read != p_cb->bytes_left)
        APPL_TRACE_WARNING("FTS Read: Requested (0x%04x), Read In (0x%04x)", p_cb->bytes_left, p->num_read);
    // p->num_read sets the size of the body, so bytes asked for but not read are not sent.
    OBX_AddBodyEnd(p_pkt, p_cb->p_start, p->num_read, end);
    if (p->num_read && p_cb->p_cback) {
        tBTA_FTS ev;
        ev.prog.obj_size = p_cb->file_length;
        ev.prog.bytes = p->num_read;
        p_cb->p_cback(BTA_FTS_PROGRESS_EVT, &ev);
    }
    OBX_GetRsp(p_cb->obx_handle, end ? OBX_RSP_OK : OBX_RSP_CONTINUE, p_pkt);
    // Cleaning up waits until the reply is out and the progress event, which uses file_length, has
    // been sent.
    if (end) bta_fts_clean_getput(p_cb, FALSE);
}

void bta_fts_ci_direntry(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data) {
    p_cb->cout_active = FALSE;
    if (p_cb->disable_pending) {
        bta_fts_sm_execute(p_cb, BTA_FTS_DISABLE_CMPL_EVT, p_data);
        return;
    }
    // The listing was ended while this entry was being read. Its buffer is dropped and no reply is
    // sent.
    if (p_cb->obx_oper != FTS_OP_LISTING) {
        utl_freebuf((void**)&p_cb->p_pkt);
        return;
    }
    /* the application's answer to the listing's access request comes this way too */
    p_cb->acc_active = 0;
    UINT16 st = p_data->status_evt.status;
    if (st == BTA_FS_CO_OK) {
        UINT8 rsp = bta_fts_add_list_entry();
        // BTA_FTS_LIST_PENDING means the listing goes on with no reply yet. Any other code closes
        // it and becomes the reply.
        if (rsp != BTA_FTS_LIST_PENDING) bta_fts_end_of_list(rsp);
    } else if (st == BTA_FS_CO_EODIR) {
        bta_fts_end_of_list(OBX_RSP_OK);
    } else {
        // Any status other than OK or end of folder ends the listing this way, a refusal by the
        // application included.
        bta_fts_end_of_list(OBX_RSP_NOT_FOUND);
    }
}

/* ---- abort, disable ---- */

void bta_fts_obx_abort(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data) {
    tBTA_FTS_OBX_EVT* p_evt = &p_data->obx_evt;
    utl_freebuf((void**)&p_evt->p_pkt);
    // The abort succeeds only if a listing or transfer was running. With neither, the client gets
    // a bad request, even if an access question was open.
    UINT8 rsp = OBX_RSP_OK;
    if (p_cb->obx_oper == FTS_OP_LISTING) {
        if (p_cb->cout_active) {
            /* the entry being read is dropped when its answer comes */
        }
        utl_freebuf((void**)&p_cb->p_pkt);
        bta_fts_clean_list(p_cb);
    } else if (p_cb->obx_oper == FTS_OP_GET_FILE || p_cb->obx_oper == FTS_OP_PUT_FILE) {
        bta_fts_clean_getput(p_cb, TRUE);
    } else {
        rsp = OBX_RSP_BAD_REQUEST;
    }
    // Makes an application answer that is still on its way fail the check in
    // bta_fts_api_accessrsp.
    p_cb->acc_active = 0;
    OBX_AbortRsp(p_evt->handle, rsp, NULL);
}

void bta_fts_api_disable(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data) {
    // A running call-out still uses the control block, so the teardown is only noted. The
    // call-out's answer, or the end of the connection, then triggers it.
    if (p_cb->cout_active)
        p_cb->disable_pending = TRUE;
    else
        bta_fts_sm_execute(p_cb, BTA_FTS_DISABLE_CMPL_EVT, p_data);
    // The service is withdrawn at once in both cases, even while the teardown itself is waiting.
    bta_sys_remove_uuid(0x1106);
    BTM_SecClrService(7);
}

// Gives back all that the server holds and tells the application last. It must not run during a
// call-out, as it frees the packet and paths a call-out may be using.
void bta_fts_disable_cmpl(tBTA_FTS_CB* p_cb, tBTA_FTS_DATA* p_data) {
    (void)p_data;
    OBX_StopServer(p_cb->obx_handle);
    utl_freebuf((void**)&p_cb->p_pkt);
    // -1 marks that no file is open. An upload still in progress is abandoned because the file is
    // incomplete, while a file being read is simply closed.
    if (p_cb->fd >= 0) {
        if (p_cb->obx_oper == FTS_OP_PUT_FILE) {
            APPL_TRACE_WARNING(
                "FTS: bta_fts_disable_cleanup() ->Remove ABORTED Push File Operation [%s], status 0x%02x",
                p_cb->p_path ? p_cb->p_path : "", 1);
            bta_fs_co_abandon(p_cb->fd, p_cb->app_id);
        } else {
            bta_fs_co_close(p_cb->fd, p_cb->app_id);
        }
        p_cb->fd = -1;
    }
    release_names(p_cb);
    // What the directory entry holds is released before the entry itself, since the call needs the
    // structure intact.
    if (p_cb->p_dirent) bta_fs_co_dir_release(p_cb->p_dirent);
    utl_freebuf((void**)&p_cb->p_dirent);
    // A handle or channel number of 0 means none was obtained, and both are set back to 0 so that
    // a second pass does not release them again.
    if (p_cb->sdp_handle) SDP_DeleteRecord(p_cb->sdp_handle);
    p_cb->sdp_handle = 0;
    if (p_cb->scn) BTM_FreeSCN(p_cb->scn);
    p_cb->scn = 0;
    utl_freebuf((void**)&p_cb->p_rootpath);
    // Set to NULL along with the root path; no separate free is made for it here.
    p_cb->p_workdir = NULL;
    p_cb->file_length = 0xFFFFFFFF;
    p_cb->obx_oper = FTS_OP_NONE;
    p_cb->bytes_left = 0;
    p_cb->acc_active = 0;
    p_cb->disable_pending = FALSE;
    // The callback is saved and cleared first, and called as the very last step. No event can
    // follow the disable event, and nothing here touches the control block afterwards, so the
    // application may start anew from within it.
    tBTA_FTS_CBACK* p_cback = p_cb->p_cback;
    p_cb->p_cback = NULL;
    if (p_cback) p_cback(BTA_FTS_DISABLE_EVT, NULL);
}
