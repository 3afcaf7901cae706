/* The file-transfer client's requests and its state machine: one OBEX client connection,
 * one operation at a time, over the support functions of bta_ftc_utils.cc. */
#include <stdio.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_fs_ci.h"
#include "bta_fs_co.h"
#include "bta_fs_co_root.h"
#include "bta_ftc_int.h"
#include "btm_int.h"
#include "gki.h"

tBTA_FTC_CB bta_ftc_cb;

static const tBTA_SYS_ID_REG bta_ftc_reg = {bta_ftc_hdl_event, bta_ftc_api_close};

static const UINT8 bta_ftc_ftp_target[16] = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                                             0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};
static const UINT8 bta_ftc_pbap_target[16] = {0x79, 0x61, 0x35, 0xF0, 0xF0, 0xC5, 0x11, 0xD8,
                                              0x09, 0x66, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};

static tBTA_FTC_API* bta_ftc_msg(UINT16 event) {
    tBTA_FTC_API* p = (tBTA_FTC_API*)GKI_getbuf(sizeof(tBTA_FTC_API));
    if (p == NULL) return NULL;
    memset(p, 0, sizeof *p);
    p->hdr.event = event;
    return p;
}

void bta_ftc_api_open(const BD_ADDR bd_addr, UINT8 scn, UINT16 service, tBTA_FTC_CBACK* p_cback) {
    GKI_sched_lock();
    bta_sys_register(BTA_ID_FTC, &bta_ftc_reg);
    GKI_sched_unlock();
    tBTA_FTC_API* p = bta_ftc_msg(BTA_FTC_API_OPEN_EVT);
    if (p == NULL) return;
    memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
    p->scn = scn;
    p->service = service;
    p->p_cback = p_cback;
    bta_sys_sendmsg(p);
}

void bta_ftc_api_list(const char* p_name, const tBTA_FTC_LST_PARAM* p_param) {
    tBTA_FTC_API* p = bta_ftc_msg(BTA_FTC_API_LIST_EVT);
    if (p == NULL) return;
    snprintf(p->name, sizeof p->name, "%s", p_name ? p_name : "");
    if (p_param) {
        p->param = *p_param;
        p->has_param = TRUE;
    }
    bta_sys_sendmsg(p);
}

void bta_ftc_api_put(const char* p_local_path) {
    tBTA_FTC_API* p = bta_ftc_msg(BTA_FTC_API_PUT_EVT);
    if (p == NULL) return;
    snprintf(p->path, sizeof p->path, "%s", p_local_path ? p_local_path : "");
    bta_sys_sendmsg(p);
}

void bta_ftc_api_get(const char* p_remote_name, const char* p_local_path) {
    tBTA_FTC_API* p = bta_ftc_msg(BTA_FTC_API_GET_EVT);
    if (p == NULL) return;
    snprintf(p->name, sizeof p->name, "%s", p_remote_name ? p_remote_name : "");
    snprintf(p->path, sizeof p->path, "%s", p_local_path ? p_local_path : "");
    bta_sys_sendmsg(p);
}

void bta_ftc_api_abort(void) {
    tBTA_FTC_API* p = bta_ftc_msg(BTA_FTC_API_ABORT_EVT);
    if (p) bta_sys_sendmsg(p);
}

void bta_ftc_api_auth_rsp(const char* p_password, const char* p_userid) {
    tBTA_FTC_API* p = bta_ftc_msg(BTA_FTC_API_AUTHRSP_EVT);
    if (p == NULL) return;
    snprintf(p->name, sizeof p->name, "%.16s", p_password ? p_password : "");
    snprintf(p->path, sizeof p->path, "%.30s", p_userid ? p_userid : "");
    bta_sys_sendmsg(p);
}

void bta_ftc_api_close(void) {
    tBTA_FTC_API* p = bta_ftc_msg(BTA_FTC_API_CLOSE_EVT);
    if (p) bta_sys_sendmsg(p);
}

static void bta_ftc_obx_cback(tOBX_HANDLE, UINT8 event, UINT8 rsp_code, tOBX_EVENT_DATA, BT_HDR* p_pkt) {
    tBTA_FTC_OBX_EVT* m = (tBTA_FTC_OBX_EVT*)GKI_getbuf(sizeof(tBTA_FTC_OBX_EVT));
    if (m == NULL) {
        if (p_pkt) GKI_freebuf(p_pkt);
        return;
    }
    memset(m, 0, sizeof *m);
    m->hdr.event = BTA_FTC_OBX_EVT;
    m->obx_event = event;
    m->rsp_code = rsp_code;
    m->p_pkt = p_pkt;
    bta_sys_sendmsg(m);
}

static void bta_ftc_cback(UINT8 event, tBTA_FTC* p) {
    if (bta_ftc_cb.p_cback) bta_ftc_cb.p_cback(event, p);
}

static void bta_ftc_status_evt(UINT8 event, UINT8 status) {
    tBTA_FTC ev;
    memset(&ev, 0, sizeof ev);
    ev.status = status;
    bta_ftc_cback(event, &ev);
}

/* the end of a PUT or GET: the file is closed (a partly received one removed) and reported */
static void bta_ftc_end_transfer(tBTA_FTC_CB* p_cb, UINT8 rsp) {
    bta_sys_stop_timer(&p_cb->rsp_timer);
    UINT8 status = bta_ftc_convert_obx_to_ftc_status(rsp);
    if (p_cb->aborting) status = p_cb->local_err ? BTA_FTC_FAIL : BTA_FTC_ABORTED;
    UINT8 op = p_cb->obx_oper;
    if (p_cb->fd >= 0) {
        if (op == FTC_OP_GET_FILE && status != BTA_FTC_OK)
            bta_fs_co_abandon(p_cb->fd, p_cb->app_id);
        else
            bta_fs_co_close(p_cb->fd, p_cb->app_id);
        p_cb->fd = -1;
    }
    utl_freebuf((void**)&p_cb->p_req);
    utl_freebuf((void**)&p_cb->p_rsp);
    p_cb->obx_oper = FTC_OP_NONE;
    p_cb->aborting = FTC_ABORT_NONE;
    p_cb->local_err = FALSE;
    p_cb->req_pending = FALSE;
    if (op == FTC_OP_PUT_FILE) bta_ftc_status_evt(BTA_FTC_PUT_CMPL_EVT, status);
    if (op == FTC_OP_GET_FILE) bta_ftc_status_evt(BTA_FTC_GET_CMPL_EVT, status);
    if (op == FTC_OP_LIST) bta_ftc_listing_err(NULL, status == BTA_FTC_OK ? BTA_FTC_ABORTED : status);
}

static void bta_ftc_closed(tBTA_FTC_CB* p_cb) {
    if (p_cb->obx_oper != FTC_OP_NONE) bta_ftc_end_transfer(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR);
    bta_sys_stop_timer(&p_cb->rsp_timer);
    BOOLEAN was = p_cb->obx_handle != 0;
    p_cb->obx_handle = 0;
    p_cb->connected = FALSE;
    if (was) bta_ftc_status_evt(BTA_FTC_CLOSE_EVT, BTA_FTC_OK);
}

static void bta_ftc_open(tBTA_FTC_CB* p_cb, const tBTA_FTC_API* p) {
    if (p_cb->obx_handle || p_cb->bi_mode) {
        APPL_TRACE_WARNING("FTC: a connection is open already");
        return;
    }
    memset(p_cb, 0, sizeof *p_cb);
    p_cb->fd = -1;
    p_cb->bic_handle = 3;
    p_cb->obj_length = 0xFFFFFFFF;
    p_cb->p_cback = p->p_cback;
    p_cb->service = p->service;
    memcpy(p_cb->bd_addr, p->bd_addr, BD_ADDR_LEN);
    if (p->service == BTA_FTC_BI_SERVICE) {
        /* the imaging client finds the responder by its own search; scn names the service */
        bat_ftc_bi_action[BTA_FTC_BI_REGISTER](p_cb, (tBTA_FTC_DATA*)p);
        return;
    }
    BTM_SetSecurityLevel(TRUE, "BTA_FTC", 10, 0, 3, 3, p->scn);
    tOBX_STATUS st = OBX_AllocSession(NULL, p->scn, NULL, bta_ftc_obx_cback, &p_cb->obx_handle);
    BT_HDR* pkt = st == OBX_SUCCESS ? OBX_HdrInit(p_cb->obx_handle, OBX_CMD_POOL_SIZE) : NULL;
    if (pkt)
        OBX_AddTargetHdr(pkt, p->service == BTA_FTC_PB_SERVICE ? bta_ftc_pbap_target : bta_ftc_ftp_target,
                         16);
    st = pkt ? OBX_CreateSession(p_cb->bd_addr, 0x7FFF, FALSE, 0, p_cb->obx_handle, pkt) : OBX_RESOURCES;
    if (st != OBX_SUCCESS) {
        p_cb->obx_handle = 0;
        bta_ftc_status_evt(BTA_FTC_CLOSE_EVT, BTA_FTC_FAIL);
    }
}

static void bta_ftc_obx_evt(tBTA_FTC_CB* p_cb, tBTA_FTC_OBX_EVT* p) {
    switch (p->obx_event) {
        case OBX_CONNECT_RSP_EVT:
            if (p->rsp_code != OBX_RSP_OK) {
                APPL_TRACE_WARNING("FTC: connect refused 0x%02x", p->rsp_code);
                break;
            }
            p_cb->connected = TRUE;
            p_cb->peer_mtu = OBX_HandleToMtu(p_cb->obx_handle);
            bta_sys_conn_open(BTA_ID_FTC, p_cb->app_id, p_cb->bd_addr);
            bta_ftc_status_evt(BTA_FTC_OPEN_EVT, BTA_FTC_OK);
            break;
        case OBX_GET_RSP_EVT:
            if (p_cb->obx_oper == FTC_OP_LIST)
                bta_ftc_proc_list_data(p_cb, p);
            else if (p_cb->obx_oper == FTC_OP_GET_FILE)
                bta_ftc_proc_get_rsp(p_cb, p);
            break;
        case OBX_PUT_RSP_EVT: {
            p_cb->req_pending = FALSE;
            UINT8 rsp = p->rsp_code & 0x7F;
            if (p_cb->obx_oper != FTC_OP_PUT_FILE) break;
            if (rsp == OBX_RSP_CONTINUE) {
                if (bta_ftc_cont_put_file(p_cb, FALSE) != OBX_RSP_OK)
                    bta_ftc_end_transfer(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR);
            } else {
                bta_ftc_end_transfer(p_cb, p->rsp_code);
            }
            break;
        }
        case OBX_ABORT_RSP_EVT:
            bta_sys_stop_timer(&p_cb->rsp_timer);
            if (p_cb->obx_oper != FTC_OP_NONE) bta_ftc_end_transfer(p_cb, 0x4A);
            break;
        case OBX_CLOSE_IND_EVT:
            bta_ftc_closed(p_cb);
            break;
        default:
            break;
    }
    utl_freebuf((void**)&p->p_pkt);
}

static void bta_ftc_start_op(tBTA_FTC_CB* p_cb, UINT8 op) {
    p_cb->obx_oper = op;
    p_cb->first_req_pkt = TRUE;
    p_cb->sent = 0;
    p_cb->obj_length = 0xFFFFFFFF;
    p_cb->aborting = FTC_ABORT_NONE;
}

void bta_ftc_sm_execute(tBTA_FTC_CB* p_cb, UINT16 event, tBTA_FTC_DATA* p_data) {
    switch (event) {
        case BTA_FTC_API_OPEN_EVT:
            bta_ftc_open(p_cb, &p_data->api);
            return;
        case BTA_FTC_OBX_EVT:
            bta_ftc_obx_evt(p_cb, &p_data->obx);
            return;
        default:
            break;
    }
    if (p_cb->bi_mode && event == BTA_FTC_SM_CLOSE_EVT) {
        /* the imaging client's connection has ended (or never came) */
        bat_ftc_bi_action[BTA_FTC_BI_FREEXML](p_cb, p_data);
        p_cb->bi_mode = FALSE;
        p_cb->connected = FALSE;
        p_cb->thm_pending = FALSE;
        bta_ftc_status_evt(BTA_FTC_CLOSE_EVT, BTA_FTC_OK);
        return;
    }
    if (p_cb->bi_mode && event == BTA_FTC_API_CLOSE_EVT) {
        if (p_cb->bic_handle == BTA_BIC_NO_HANDLE)
            p_cb->bi_close = TRUE; /* the registration's answer ends it */
        else
            bat_ftc_bi_action[BTA_FTC_BI_DEREGISTER](p_cb, p_data);
        return;
    }
    if (!p_cb->connected) {
        APPL_TRACE_WARNING("FTC: event 0x%04x without a connection", event);
        return;
    }
    if (p_cb->bi_mode) {
        /* image pushes only, through the imaging client */
        switch (event) {
            case BTA_FTC_API_PUT_EVT:
                p_cb->sent = 0;
                bat_ftc_bi_action[BTA_FTC_BI_PUT](p_cb, p_data);
                break;
            case BTA_FTC_API_ABORT_EVT:
                bat_ftc_bi_action[BTA_FTC_BI_ABORT](p_cb, p_data);
                break;
            case BTA_FTC_API_AUTHRSP_EVT:
                bat_ftc_bi_action[BTA_FTC_BI_AUTHRSP](p_cb, p_data);
                break;
            case BTA_FTC_API_LIST_EVT:
                bta_ftc_listing_err(NULL, BTA_FTC_FAIL);
                break;
            case BTA_FTC_API_GET_EVT:
                bta_ftc_status_evt(BTA_FTC_GET_CMPL_EVT, BTA_FTC_FAIL);
                break;
            default:
                break;
        }
        return;
    }
    switch (event) {
        case BTA_FTC_API_LIST_EVT:
            if (p_cb->obx_oper != FTC_OP_NONE) {
                bta_ftc_listing_err(NULL, BTA_FTC_FAIL);
                break;
            }
            bta_ftc_get_listing(p_cb, p_data->api.name, p_data->api.has_param ? &p_data->api.param : NULL);
            break;
        case BTA_FTC_API_PUT_EVT:
        case BTA_FTC_API_GET_EVT: {
            BOOLEAN put = event == BTA_FTC_API_PUT_EVT;
            if (p_cb->obx_oper != FTC_OP_NONE) {
                bta_ftc_status_evt(put ? BTA_FTC_PUT_CMPL_EVT : BTA_FTC_GET_CMPL_EVT, BTA_FTC_FAIL);
                break;
            }
            bta_ftc_start_op(p_cb, put ? FTC_OP_PUT_FILE : FTC_OP_GET_FILE);
            snprintf(p_cb->path, sizeof p_cb->path, "%s", p_data->api.path);
            snprintf(p_cb->remote, sizeof p_cb->remote, "%s", p_data->api.name);
            p_cb->cout_active = TRUE;
            bta_fs_co_open(p_cb->path, put ? 0 : 0x1101, 0, BTA_FTC_CI_OPEN_EVT, p_cb->app_id);
            break;
        }
        case BTA_FTC_CI_OPEN_EVT: {
            const tBTA_FS_CI_OPEN_EVT* p = (const tBTA_FS_CI_OPEN_EVT*)p_data;
            p_cb->cout_active = FALSE;
            if (p->status != BTA_FS_CO_OK) {
                APPL_TRACE_WARNING("FTC: the local file cannot be opened (%d)", p->status);
                bta_ftc_end_transfer(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR);
                break;
            }
            p_cb->fd = p->fd;
            if (p_cb->obx_oper == FTC_OP_PUT_FILE) {
                p_cb->obj_length = p->file_size;
                if (bta_ftc_cont_put_file(p_cb, TRUE) != OBX_RSP_OK) {
                    APPL_TRACE_WARNING("FTC: no file name in [%s]", p_cb->path);
                    bta_ftc_end_transfer(p_cb, OBX_RSP_BAD_REQUEST);
                }
            } else if (p_cb->obx_oper == FTC_OP_GET_FILE) {
                p_cb->p_req = OBX_HdrInit(p_cb->obx_handle, OBX_CMD_POOL_SIZE);
                if (p_cb->p_req == NULL || !OBX_AddUtf8NameHdr(p_cb->p_req, p_cb->remote) ||
                    bta_ftc_send_get_req(p_cb) != OBX_RSP_OK)
                    bta_ftc_end_transfer(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR);
            }
            break;
        }
        case BTA_FTC_CI_READ_EVT: {
            const tBTA_FS_CI_READ_EVT* p = (const tBTA_FS_CI_READ_EVT*)p_data;
            p_cb->cout_active = FALSE;
            if (p_cb->obx_oper != FTC_OP_PUT_FILE || p_cb->p_req == NULL) break;
            if (p->status != BTA_FS_CO_OK && p->status != BTA_FS_CO_EOF) {
                p_cb->local_err = TRUE;
                p_cb->aborting = FTC_ABORT_REQ;
                bta_ftc_send_abort_req(p_cb);
                break;
            }
            p_cb->sent += p->num_read;
            BOOLEAN final = p->status == BTA_FS_CO_EOF || p_cb->sent >= p_cb->obj_length;
            BT_HDR* pkt = p_cb->p_req;
            p_cb->p_req = NULL;
            OBX_AddBodyEnd(pkt, p_cb->p_body, p->num_read, final);
            OBX_PutReq(p_cb->obx_handle, final, pkt);
            p_cb->req_pending = TRUE;
            tBTA_FTC ev;
            memset(&ev, 0, sizeof ev);
            ev.prog.file_size = p_cb->obj_length;
            ev.prog.bytes = p->num_read;
            bta_ftc_cback(BTA_FTC_PROGRESS_EVT, &ev);
            break;
        }
        case BTA_FTC_CI_WRITE_EVT: {
            const tBTA_FS_CI_WRITE_MSG* p = (const tBTA_FS_CI_WRITE_MSG*)p_data;
            p_cb->cout_active = FALSE;
            utl_freebuf((void**)&p_cb->p_rsp);
            if (p_cb->obx_oper != FTC_OP_GET_FILE) break;
            if (p->status != BTA_FS_CO_OK) {
                p_cb->local_err = TRUE;
                if (p_cb->rsp_final) {
                    bta_ftc_end_transfer(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR);
                } else {
                    p_cb->aborting = FTC_ABORT_REQ;
                    bta_ftc_send_abort_req(p_cb);
                }
                break;
            }
            if (p_cb->rsp_final) {
                bta_ftc_end_transfer(p_cb, p_cb->rsp_code);
            } else if (bta_ftc_send_get_req(p_cb) != OBX_RSP_OK) {
                bta_ftc_end_transfer(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR);
            }
            break;
        }
        case BTA_FTC_API_ABORT_EVT:
            if (p_cb->obx_oper == FTC_OP_NONE || p_cb->aborting) break;
            p_cb->aborting = FTC_ABORT_REQ;
            /* with nothing outstanding the abort goes at once, else with the next turn */
            if (!p_cb->req_pending && !p_cb->cout_active) bta_ftc_send_abort_req(p_cb);
            break;
        case BTA_FTC_TRANS_CMPL_EVT:
            bta_ftc_end_transfer(p_cb, p_data->obx.rsp_code);
            break;
        case BTA_FTC_RSP_TOUT_EVT:
            /* the peer did not answer the Abort: the connection goes */
            APPL_TRACE_WARNING("FTC: no answer to the Abort in %d ms", BTA_FTC_ABORT_TOUT_MS);
            bta_ftc_end_transfer(p_cb, OBX_RSP_INTERNAL_SERVER_ERROR);
            OBX_DisconnectReq(p_cb->obx_handle, NULL);
            break;
        case BTA_FTC_API_CLOSE_EVT:
        case BTA_FTC_SM_CLOSE_EVT:
            if (p_cb->obx_handle) OBX_DisconnectReq(p_cb->obx_handle, NULL);
            break;
        default:
            break;
    }
}

BOOLEAN bta_ftc_hdl_event(BT_HDR* p_msg) {
    bta_ftc_sm_execute(&bta_ftc_cb, p_msg->event, (tBTA_FTC_DATA*)p_msg);
    return TRUE;
}
