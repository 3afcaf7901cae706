/* Message access server: what a session does with each OBEX request, and how the access
 * answers and the message store's call-ins complete the responses. */
#include <stdio.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_mse_int.h"
#include "btm_int.h"

#define SESS(i, s) (&bta_mse_cb.scb[i].sess[s])
#define INST(i) (&bta_mse_cb.scb[i])

static const char* const kTypeFolderList = "x-obex/folder-listing";
static const char* const kTypeMsgList = "x-bt/MAP-msg-listing";
static const char* const kTypeMsg = "x-bt/message";
static const char* const kTypeNotifReg = "x-bt/MAP-NotificationRegistration";
static const char* const kTypeMsgUpdate = "x-bt/MAP-messageUpdate";
static const char* const kTypeMsgStatus = "x-bt/messageStatus";

/* ---- application parameters ------------------------------------------------------------- */

UINT8* bta_mse_find_app_param(UINT8* p_data, UINT16 len, UINT8 tag, UINT16* p_len) {
    *p_len = 0;
    UINT32 pos = 0;
    while (p_data != NULL && pos + 2 <= len) {
        UINT8 t = p_data[pos];
        UINT8 l = p_data[pos + 1];
        if (pos + 2 + l > len) return NULL;
        if (t == tag) {
            *p_len = l;
            return p_data + pos + 2;
        }
        pos += 2u + l;
    }
    return NULL;
}

UINT8* bta_mse_read_app_params(BT_HDR* p_pkt, UINT8 tag, UINT16* p_len) {
    UINT8* p_data;
    UINT16 len;
    *p_len = 0;
    if (p_pkt == NULL || !OBX_ReadByteStrHdr(p_pkt, OBX_HI_APP_PARMS, &p_data, &len, 0) || len == 0)
        return NULL;
    return bta_mse_find_app_param(p_data, len, tag, p_len);
}

static BOOLEAN bta_mse_app_u8(BT_HDR* p_pkt, UINT8 tag, UINT8* p_out) {
    UINT16 l;
    UINT8* p = bta_mse_read_app_params(p_pkt, tag, &l);
    if (p == NULL || l != 1) return FALSE;
    *p_out = p[0];
    return TRUE;
}

static BOOLEAN bta_mse_app_u16(BT_HDR* p_pkt, UINT8 tag, UINT16* p_out) {
    UINT16 l;
    UINT8* p = bta_mse_read_app_params(p_pkt, tag, &l);
    if (p == NULL || l != 2) return FALSE;
    *p_out = (UINT16)((p[0] << 8) | p[1]);
    return TRUE;
}

static void bta_mse_app_text(BT_HDR* p_pkt, UINT8 tag, char* p_out, size_t size, size_t min_len) {
    UINT16 l;
    UINT8* p = bta_mse_read_app_params(p_pkt, tag, &l);
    p_out[0] = '\0';
    if (p == NULL || l < min_len) return;
    size_t n = strnlen((const char*)p, l);
    if (min_len) n = n < min_len ? n : min_len;
    if (n > size - 1) n = size - 1;
    memcpy(p_out, p, n);
    p_out[n] = '\0';
}

/* A folder name the peer gives is one plain component: a separator or a parent step would
 * make the path leave the folder it names. */
static BOOLEAN bta_mse_name_ok(const char* p_name) {
    return strchr(p_name, '/') == NULL && strstr(p_name, "..") == NULL;
}

/* ---- common ----------------------------------------------------------------------------- */

static void bta_mse_oper_cmpl(UINT8 i, UINT8 s, UINT8 status, UINT32 size) {
    tBTA_MSE ev;
    memset(&ev, 0, sizeof ev);
    ev.oper_cmpl.obj_size = size;
    ev.oper_cmpl.mas_session_id = SESS(i, s)->obx_handle;
    ev.oper_cmpl.operation = SESS(i, s)->oper;
    ev.oper_cmpl.status = status;
    bta_mse_send_evt(BTA_MSE_OPER_CMPL_EVT, &ev);
}

static void bta_mse_free(void* pp) {
    void** p = (void**)pp;
    if (*p) GKI_freebuf(*p);
    *p = NULL;
}

/* ends the operation in progress: status 0 done, 1 failed, 2 aborted (which answers the
 * Abort) */
static void bta_mse_clean_getput(UINT8 i, UINT8 s, UINT8 status) {
    tBTA_MSE_MA_SESS_CB* p_cb = SESS(i, s);
    APPL_TRACE_EVENT("bta_mse_clean_getput oper=%d status=%d", p_cb->oper, status);
    if (status == 2) {
        OBX_AbortRsp(p_cb->obx_handle, OBX_RSP_OK, NULL);
        p_cb->aborting = FALSE;
    }
    switch (p_cb->oper) {
        case BTA_MSE_OPER_GET_FOLDER_LIST:
            bta_mse_free(&p_cb->p_fentry);
            break;
        case BTA_MSE_OPER_GET_MSG_LIST:
            bta_mse_free(&p_cb->p_ml_entry);
            bta_mse_free(&p_cb->p_ml_info);
            bta_mse_free(&p_cb->p_ml_name);
            bta_mse_free(&p_cb->p_ml_path);
            break;
        case BTA_MSE_OPER_GET_MSG:
            bta_mse_oper_cmpl(i, s, status, p_cb->bytes_sent);
            bta_mse_free(&p_cb->p_handle_text);
            break;
        case BTA_MSE_OPER_SET_MSG_STATUS:
        case BTA_MSE_OPER_DEL_MSG:
            bta_mse_free(&p_cb->p_handle_text);
            break;
        case BTA_MSE_OPER_PUSH_MSG:
            bta_mse_oper_cmpl(i, s, status, p_cb->bytes_pushed);
            bta_mse_free(&p_cb->push.p_folder);
            break;
        case BTA_MSE_OPER_SETPATH:
            bta_mse_free(&p_cb->p_new_path);
            bta_mse_free(&p_cb->p_name);
            break;
        default:
            break;
    }
    bta_mse_free(&p_cb->p_frag);
    p_cb->frag_len = p_cb->frag_off = 0;
    p_cb->fentry_held = 0;
    p_cb->push_folder_rcv = p_cb->push_charset_rcv = p_cb->push_acc_sent = 0;
    p_cb->sts_handle_rcv = p_cb->sts_ind_rcv = p_cb->sts_val_rcv = 0;
    p_cb->notif_rcv = 0;
    p_cb->bytes_pushed = 0;
    p_cb->bytes_sent = 0;
    p_cb->frac_owed = 0;
    p_cb->p_frac_deliver = NULL;
    bta_mse_free(&p_cb->p_pkt);
    p_cb->p_body = NULL;
    p_cb->room = p_cb->body_len = 0;
    bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
}

static void bta_mse_req_app_access(UINT8 i, UINT8 s, tBTA_MSE_OPER oper, const char* p_path) {
    tBTA_MSE_MA_SESS_CB* p_cb = SESS(i, s);
    tBTA_MSE_ACCESS* p = (tBTA_MSE_ACCESS*)GKI_getbuf(sizeof(tBTA_MSE_ACCESS) + BTA_MSE_MAX_PATH + 1);
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    char* p_copy = (char*)(p + 1);
    snprintf(p_copy, BTA_MSE_MAX_PATH + 1, "%s", p_path ? p_path : "");
    p->p_path = p_copy;
    p->mas_session_id = p_cb->obx_handle;
    p->oper = oper;
    bdcpy(p->bd_addr, p_cb->bd_addr);
    const UINT8* name = BTM_SecReadDevName(p_cb->bd_addr);
    if (name) snprintf(p->dev_name, sizeof p->dev_name, "%s", (const char*)name);
    if (oper == BTA_MSE_OPER_GET_MSG) memcpy(p->handle, p_cb->get.handle, BTA_MA_HANDLE_SIZE);
    if (oper == BTA_MSE_OPER_DEL_MSG) {
        memcpy(p->handle, p_cb->sts_handle, BTA_MA_HANDLE_SIZE);
        p->delete_sts = p_cb->sts_val;
    }
    bta_mse_send_evt(BTA_MSE_ACCESS_EVT, (tBTA_MSE*)p);
    GKI_freebuf(p);
}

/* a new response packet; FALSE when none */
static BOOLEAN bta_mse_new_rsp(tBTA_MSE_MA_SESS_CB* p_cb) {
    bta_mse_free(&p_cb->p_pkt);
    p_cb->p_pkt = OBX_HdrInit(p_cb->obx_handle, BTA_MSE_RSP_SIZE);
    p_cb->p_body = NULL;
    p_cb->body_len = p_cb->room = 0;
    return p_cb->p_pkt != NULL;
}

static BOOLEAN bta_mse_body_start(tBTA_MSE_MA_SESS_CB* p_cb, UINT16 keep) {
    UINT16 room = 0;
    p_cb->p_body = OBX_AddBodyStart(p_cb->p_pkt, &room);
    if (p_cb->p_body == NULL || room <= keep) return FALSE;
    p_cb->room = (UINT16)(room - keep);
    p_cb->body_len = 0;
    return TRUE;
}

static void bta_mse_body_put(tBTA_MSE_MA_SESS_CB* p_cb, const void* p, UINT16 n) {
    memcpy(p_cb->p_body + p_cb->body_len, p, n);
    p_cb->body_len = (UINT16)(p_cb->body_len + n);
    p_cb->room = (UINT16)(p_cb->room - n);
}

/* the pending element into the body, as far as the room allows; TRUE when all of it went */
static BOOLEAN bta_mse_place_frag(tBTA_MSE_MA_SESS_CB* p_cb) {
    UINT16 rest = (UINT16)(p_cb->frag_len - p_cb->frag_off);
    UINT16 n = rest < p_cb->room ? rest : p_cb->room;
    bta_mse_body_put(p_cb, p_cb->p_frag + p_cb->frag_off, n);
    p_cb->frag_off = (UINT16)(p_cb->frag_off + n);
    if (p_cb->frag_off < p_cb->frag_len) return FALSE;
    p_cb->frag_len = p_cb->frag_off = 0;
    return TRUE;
}

static BOOLEAN bta_mse_alloc_frag(tBTA_MSE_MA_SESS_CB* p_cb) {
    if (p_cb->p_frag == NULL) p_cb->p_frag = (UINT8*)GKI_getbuf(BTA_MSE_ML_ENTRY_MAX);
    return p_cb->p_frag != NULL;
}

/* a listing or message call-in: FALSE when it ends here (another operation, or the Abort
 * that waited for it is answered now) */
static BOOLEAN bta_mse_ci_start(UINT8 i, UINT8 s, tBTA_MSE_OPER oper) {
    tBTA_MSE_MA_SESS_CB* p_cb = SESS(i, s);
    p_cb->cout_active = FALSE;
    if (p_cb->oper != oper) {
        bta_mse_free(&p_cb->p_pkt);
        return FALSE;
    }
    if (p_cb->aborting) {
        bta_mse_clean_getput(i, s, 2);
        return FALSE;
    }
    return TRUE;
}

/* ---- folder listing --------------------------------------------------------------------- */

#define BTA_MSE_FL_NEXT 0 /* ask for the next entry */
#define BTA_MSE_FL_FULL 1 /* answer Continue */
#define BTA_MSE_FL_DONE 2 /* the listing is complete */

/* Ends a listing's response: a continue carries the body so far, the last one the body with
 * its closing tag (whose room was kept), or, for a folder listing asked with MaxListCount 0,
 * only the listing's size; a failure frees what was built. */
static void bta_mse_finish_list_rsp(UINT8 i, UINT8 s, UINT8 rsp, const char* p_end, size_t end_len,
                                    BOOLEAN size_only) {
    tBTA_MSE_MA_SESS_CB* p_cb = SESS(i, s);
    BT_HDR* p_pkt = p_cb->p_pkt;
    if ((rsp == OBX_RSP_OK || rsp == OBX_RSP_CONTINUE) && p_pkt) {
        if (rsp == OBX_RSP_OK && size_only) {
            UINT8 sz[2] = {(UINT8)(p_cb->list_cnt >> 8), (UINT8)p_cb->list_cnt};
            tOBX_TLV_ITEM it = {0x11, 2, sz};
            OBX_AddAppParamHdr(p_pkt, &it, 1);
        } else if (p_cb->p_body) {
            if (rsp == OBX_RSP_OK) {
                memcpy(p_cb->p_body + p_cb->body_len, p_end, end_len);
                p_cb->body_len = (UINT16)(p_cb->body_len + end_len);
            }
            OBX_AddBodyEnd(p_pkt, p_cb->p_body, p_cb->body_len, rsp == OBX_RSP_OK);
        }
        p_cb->p_pkt = NULL;
        OBX_GetRsp(p_cb->obx_handle, rsp, p_pkt);
        if (rsp == OBX_RSP_OK) bta_mse_clean_getput(i, s, 0);
        return;
    }
    bta_mse_free(&p_cb->p_pkt);
    OBX_GetRsp(p_cb->obx_handle, rsp, NULL);
    bta_mse_clean_getput(i, s, 1);
}

static void bta_mse_end_of_list(UINT8 i, UINT8 s, UINT8 rsp) {
    bta_mse_finish_list_rsp(i, s, rsp, BTA_MSE_FOLDER_LIST_END, sizeof BTA_MSE_FOLDER_LIST_END - 1,
                            SESS(i, s)->max_list_cnt == 0);
}

static UINT8 bta_mse_add_list_entry(tBTA_MSE_MA_SESS_CB* p_cb) {
    tBTA_MSE_CO_FOLDER_ENTRY* e = p_cb->p_fentry;
    p_cb->fentry_held = 0;
    if (p_cb->frag_len) {
        if (!bta_mse_place_frag(p_cb)) return BTA_MSE_FL_FULL;
    } else if ((e->mode & BTA_MSE_A_DIR) && e->p_name[0] && strcmp(e->p_name, ".") &&
               strcmp(e->p_name, "..")) {
        UINT16 n = ++p_cb->list_cnt;
        APPL_TRACE_DEBUG("list_cnt=%d", n);
        if (p_cb->max_list_cnt && n > p_cb->list_start_offset &&
            n <= (UINT32)p_cb->list_start_offset + p_cb->max_list_cnt) {
            if (!bta_mse_alloc_frag(p_cb)) return BTA_MSE_FL_DONE;
            p_cb->frag_len = bta_mse_build_folder_line(e->p_name, (char*)p_cb->p_frag, BTA_MSE_ML_ENTRY_MAX);
            p_cb->frag_off = 0;
            if (!bta_mse_place_frag(p_cb)) return BTA_MSE_FL_FULL;
        }
        if (p_cb->max_list_cnt && n >= (UINT32)p_cb->list_start_offset + p_cb->max_list_cnt)
            return BTA_MSE_FL_DONE;
    }
    return BTA_MSE_FL_NEXT;
}

static void bta_mse_getfolderlist(UINT8 i, UINT8 s, BOOLEAN first) {
    tBTA_MSE_MA_SESS_CB* p_cb = SESS(i, s);
    if (!bta_mse_new_rsp(p_cb)) {
        bta_mse_end_of_list(i, s, OBX_RSP_INTERNAL_SERVER_ERROR);
        return;
    }
    p_cb->at_root = strcmp(p_cb->p_path, INST(i)->p_rootpath) == 0;
    if (p_cb->p_fentry == NULL) {
        p_cb->p_fentry =
            (tBTA_MSE_CO_FOLDER_ENTRY*)GKI_getbuf(sizeof(tBTA_MSE_CO_FOLDER_ENTRY) + BTA_MSE_MAX_NAME + 1);
        if (p_cb->p_fentry == NULL) {
            bta_mse_end_of_list(i, s, OBX_RSP_INTERNAL_SERVER_ERROR);
            return;
        }
        memset(p_cb->p_fentry, 0, sizeof(tBTA_MSE_CO_FOLDER_ENTRY));
        p_cb->p_fentry->p_name = (char*)(p_cb->p_fentry + 1);
        p_cb->p_fentry->p_name[0] = '\0';
    }
    if (p_cb->max_list_cnt && !bta_mse_body_start(p_cb, sizeof BTA_MSE_FOLDER_LIST_END - 1)) {
        bta_mse_end_of_list(i, s, OBX_RSP_INTERNAL_SERVER_ERROR);
        return;
    }
    if (first) {
        APPL_TRACE_EVENT("Folder List Directory:  [%s]", p_cb->p_path);
        p_cb->list_cnt = 0;
        if (p_cb->max_list_cnt) {
            if (p_cb->room < sizeof BTA_MSE_FOLDER_LIST_HEAD + sizeof BTA_MSE_FOLDER_LIST_PARENT) {
                bta_mse_end_of_list(i, s, OBX_RSP_INTERNAL_SERVER_ERROR);
                return;
            }
            bta_mse_body_put(p_cb, BTA_MSE_FOLDER_LIST_HEAD, sizeof BTA_MSE_FOLDER_LIST_HEAD - 1);
            if (!p_cb->at_root) {
                APPL_TRACE_EVENT("Add parent folder");
                bta_mse_body_put(p_cb, BTA_MSE_FOLDER_LIST_PARENT, sizeof BTA_MSE_FOLDER_LIST_PARENT - 1);
            }
        }
        p_cb->cout_active = TRUE;
        bta_mse_co_get_folder_entry(p_cb->obx_handle, p_cb->p_path, TRUE, p_cb->p_fentry,
                                    BTA_MSE_CI_GET_FENTRY_EVT, bta_mse_cb.app_id);
        return;
    }
    UINT8 r = p_cb->fentry_held ? bta_mse_add_list_entry(p_cb) : BTA_MSE_FL_NEXT;
    if (r == BTA_MSE_FL_FULL) {
        p_cb->fentry_held = 1;
        bta_mse_end_of_list(i, s, OBX_RSP_CONTINUE);
    } else if (r == BTA_MSE_FL_DONE) {
        bta_mse_end_of_list(i, s, OBX_RSP_OK);
    } else {
        p_cb->cout_active = TRUE;
        bta_mse_co_get_folder_entry(p_cb->obx_handle, p_cb->p_path, FALSE, p_cb->p_fentry,
                                    BTA_MSE_CI_GET_FENTRY_EVT, bta_mse_cb.app_id);
    }
}

static void bta_mse_ma_ci_get_folder_entry(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
    tBTA_MSE_MA_SESS_CB* p_cb = SESS(i, s);
    tBTA_MSE_CI_MSG* p = &p_data->ci;
    if (!bta_mse_ci_start(i, s, BTA_MSE_OPER_GET_FOLDER_LIST)) return;
    if (p->status == BTA_MA_STATUS_EOL) {
        bta_mse_end_of_list(i, s, OBX_RSP_OK);
        return;
    }
    if (p->status != BTA_MA_STATUS_OK) {
        if (p->status != BTA_MA_STATUS_FAIL)
            APPL_TRACE_ERROR("bta_mse_ma_ci_get_folder_entry Unknown status=%d ", p->status);
        bta_mse_end_of_list(i, s, OBX_RSP_NOT_FOUND);
        return;
    }
    /* the answer's copy becomes the server's record here, in the stack task */
    char* p_name = p_cb->p_fentry->p_name;
    *p_cb->p_fentry = p->u.fentry.rec;
    p_cb->p_fentry->p_name = p_name;
    snprintf(p_name, BTA_MSE_MAX_NAME + 1, "%s", p->u.fentry.name);
    APPL_TRACE_DEBUG("bta_mse_add_list_entry: attr:0x%02x, name:%s", p_cb->p_fentry->mode, p_name);
    UINT8 r = bta_mse_add_list_entry(p_cb);
    if (r == BTA_MSE_FL_FULL) {
        p_cb->fentry_held = 1;
        bta_mse_end_of_list(i, s, OBX_RSP_CONTINUE);
    } else if (r == BTA_MSE_FL_DONE) {
        bta_mse_end_of_list(i, s, OBX_RSP_OK);
    } else {
        p_cb->cout_active = TRUE;
        bta_mse_co_get_folder_entry(p_cb->obx_handle, p_cb->p_path, FALSE, p_cb->p_fentry,
                                    BTA_MSE_CI_GET_FENTRY_EVT, bta_mse_cb.app_id);
    }
}

/* ---- message listing -------------------------------------------------------------------- */

static void bta_mse_end_of_msg_list(UINT8 i, UINT8 s, UINT8 rsp) {
    bta_mse_finish_list_rsp(i, s, rsp, BTA_MSE_MSG_LIST_END, sizeof BTA_MSE_MSG_LIST_END - 1, FALSE);
}

static void bta_mse_next_ml_entry(tBTA_MSE_MA_SESS_CB* p_cb) {
    p_cb->cout_active = TRUE;
    BOOLEAN first = p_cb->ml_first_entry;
    p_cb->ml_first_entry = FALSE;
    bta_mse_co_get_msg_list_entry(p_cb->obx_handle, p_cb->p_ml_name, &p_cb->ml_params, first,
                                  p_cb->p_ml_entry, BTA_MSE_CI_GET_ML_ENTRY_EVT, bta_mse_cb.app_id);
}

static void bta_mse_getmsglist(UINT8 i, UINT8 s, BOOLEAN first) {
    tBTA_MSE_MA_SESS_CB* p_cb = SESS(i, s);
    if (!bta_mse_new_rsp(p_cb)) {
        bta_mse_end_of_msg_list(i, s, OBX_RSP_INTERNAL_SERVER_ERROR);
        return;
    }
    if (p_cb->p_ml_entry == NULL) {
        p_cb->p_ml_entry = (tBTA_MSE_CO_MSG_LIST_ENTRY*)GKI_getbuf(sizeof(tBTA_MSE_CO_MSG_LIST_ENTRY));
        if (p_cb->p_ml_entry == NULL) {
            bta_mse_end_of_msg_list(i, s, OBX_RSP_INTERNAL_SERVER_ERROR);
            return;
        }
        memset(p_cb->p_ml_entry, 0, sizeof *p_cb->p_ml_entry);
    }
    if (first) {
        if (p_cb->p_ml_info == NULL)
            p_cb->p_ml_info = (tBTA_MSE_CO_MSG_LIST_INFO*)GKI_getbuf(sizeof(tBTA_MSE_CO_MSG_LIST_INFO));
        if (p_cb->p_ml_info == NULL) {
            bta_mse_end_of_msg_list(i, s, OBX_RSP_INTERNAL_SERVER_ERROR);
            return;
        }
        memset(p_cb->p_ml_info, 0, sizeof *p_cb->p_ml_info);
        p_cb->cout_active = TRUE;
        bta_mse_co_get_msg_list_info(p_cb->obx_handle, p_cb->p_ml_name, &p_cb->ml_params, p_cb->p_ml_info,
                                     BTA_MSE_CI_GET_ML_INFO_EVT, bta_mse_cb.app_id);
        return;
    }
    if (!bta_mse_body_start(p_cb, sizeof BTA_MSE_MSG_LIST_END - 1)) {
        bta_mse_end_of_msg_list(i, s, OBX_RSP_INTERNAL_SERVER_ERROR);
        return;
    }
    if (p_cb->frag_len && !bta_mse_place_frag(p_cb)) {
        bta_mse_end_of_msg_list(i, s, OBX_RSP_CONTINUE);
        return;
    }
    bta_mse_next_ml_entry(p_cb);
}

static UINT8 bta_mse_listing_status(UINT8 status, const char* p_who) {
    if (status == BTA_MA_STATUS_OK) return 0;
    if (status == BTA_MA_STATUS_EOL) return OBX_RSP_OK;
    if (status != BTA_MA_STATUS_FAIL) APPL_TRACE_ERROR("%s Unknown status=%d ", p_who, status);
    return OBX_RSP_NOT_FOUND;
}

static void bta_mse_ma_ci_get_ml_info(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
    tBTA_MSE_MA_SESS_CB* p_cb = SESS(i, s);
    tBTA_MSE_CI_MSG* p = &p_data->ci;
    if (!bta_mse_ci_start(i, s, BTA_MSE_OPER_GET_MSG_LIST)) return;
    UINT8 rsp = bta_mse_listing_status(p->status, "bta_mse_ma_ci_get_ml_info");
    if (rsp != 0) {
        bta_mse_end_of_msg_list(i, s, rsp);
        return;
    }
    *p_cb->p_ml_info = p->u.info;
    tBTA_MSE_CO_MSG_LIST_INFO* inf = p_cb->p_ml_info;
    if (inf->mse_time_len > BTA_MSE_MSE_TIME_SIZE) inf->mse_time_len = BTA_MSE_MSE_TIME_SIZE;
    APPL_TRACE_EVENT("bta_mse_add_msg_list_info: new msg=%d, list size=%d", inf->new_msg, inf->num_msg);
    UINT8 sz[2] = {(UINT8)(inf->num_msg >> 8), (UINT8)inf->num_msg};
    tOBX_TLV_ITEM items[3] = {
        {0x0D, 1, &inf->new_msg}, {0x12, 2, sz}, {0x19, inf->mse_time_len, (UINT8*)inf->mse_time}};
    OBX_AddAppParamHdr(p_cb->p_pkt, items, inf->mse_time_len ? 3 : 2);
    if (p_cb->ml_params.max_list_cnt == 0) {
        bta_mse_end_of_msg_list(i, s, OBX_RSP_OK);
        return;
    }
    if (!bta_mse_body_start(p_cb, sizeof BTA_MSE_MSG_LIST_END - 1) ||
        p_cb->room < sizeof BTA_MSE_MSG_LIST_HEAD) {
        bta_mse_end_of_msg_list(i, s, OBX_RSP_INTERNAL_SERVER_ERROR);
        return;
    }
    bta_mse_body_put(p_cb, BTA_MSE_MSG_LIST_HEAD, sizeof BTA_MSE_MSG_LIST_HEAD - 1);
    p_cb->ml_first_entry = TRUE;
    bta_mse_next_ml_entry(p_cb);
}

static void bta_mse_ma_ci_get_ml_entry(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
    tBTA_MSE_MA_SESS_CB* p_cb = SESS(i, s);
    tBTA_MSE_CI_MSG* p = &p_data->ci;
    if (!bta_mse_ci_start(i, s, BTA_MSE_OPER_GET_MSG_LIST)) return;
    UINT8 rsp = bta_mse_listing_status(p->status, "bta_mse_ma_ci_get_ml_entry");
    if (rsp != 0) {
        bta_mse_end_of_msg_list(i, s, rsp);
        return;
    }
    *p_cb->p_ml_entry = p->u.entry;
    if (!bta_mse_alloc_frag(p_cb)) {
        bta_mse_end_of_msg_list(i, s, OBX_RSP_INTERNAL_SERVER_ERROR);
        return;
    }
    /* the element is written whole into its own buffer, so escaping can grow it freely */
    p_cb->frag_len = bta_mse_build_msg_listing_obj(p_cb->p_ml_entry, p_cb->p_frag, BTA_MSE_ML_ENTRY_MAX);
    p_cb->frag_off = 0;
    if (p_cb->frag_len == 0) {
        bta_mse_end_of_msg_list(i, s, OBX_RSP_INTERNAL_SERVER_ERROR);
        return;
    }
    if (!bta_mse_place_frag(p_cb)) {
        APPL_TRACE_EVENT("1st msg list fragment peer_mtu=%d msg_list_size=%d", p_cb->peer_mtu,
                         p_cb->frag_len);
        bta_mse_end_of_msg_list(i, s, OBX_RSP_CONTINUE);
        return;
    }
    bta_mse_next_ml_entry(p_cb);
}

/* ---- get message ------------------------------------------------------------------------ */

static void bta_mse_end_of_msg(UINT8 i, UINT8 s, UINT8 rsp) {
    tBTA_MSE_MA_SESS_CB* p_cb = SESS(i, s);
    BT_HDR* p_pkt = p_cb->p_pkt;
    if ((rsp == OBX_RSP_OK || rsp == OBX_RSP_CONTINUE) && p_pkt) {
        if (p_cb->p_frac_deliver) {
            *p_cb->p_frac_deliver = p_cb->frac_value;
            p_cb->p_frac_deliver = NULL;
        }
        OBX_AddBodyEnd(p_pkt, p_cb->p_body, p_cb->filled, rsp == OBX_RSP_OK);
        p_cb->p_pkt = NULL;
        OBX_GetRsp(p_cb->obx_handle, rsp, p_pkt);
        if (rsp == OBX_RSP_CONTINUE) {
            tBTA_MSE ev;
            memset(&ev, 0, sizeof ev);
            ev.in_prog.bytes = p_cb->bytes_sent;
            ev.in_prog.mas_session_id = p_cb->obx_handle;
            ev.in_prog.pkt_len = p_cb->filled;
            bta_mse_send_evt(BTA_MSE_GET_MSG_IN_PROG_EVT, &ev);
        } else {
            bta_mse_clean_getput(i, s, 0);
        }
        return;
    }
    bta_mse_free(&p_cb->p_pkt);
    OBX_GetRsp(p_cb->obx_handle, rsp, NULL);
    bta_mse_clean_getput(i, s, 1);
}

static void bta_mse_getmsg(UINT8 i, UINT8 s, BOOLEAN first) {
    tBTA_MSE_MA_SESS_CB* p_cb = SESS(i, s);
    if (!bta_mse_new_rsp(p_cb)) {
        bta_mse_end_of_msg(i, s, OBX_RSP_INTERNAL_SERVER_ERROR);
        return;
    }
    if (first && p_cb->frac_owed) {
        UINT8 one = 1;
        tOBX_TLV_ITEM it = {0x16, 1, &one};
        OBX_AddAppParamHdr(p_cb->p_pkt, &it, 1);
        UINT16 l;
        UINT8* v = bta_mse_read_app_params(p_cb->p_pkt, 0x16, &l);
        p_cb->p_frac_deliver = (v && l == 1) ? v : NULL;
        p_cb->frac_owed = 0;
    }
    if (!bta_mse_body_start(p_cb, 0)) {
        bta_mse_end_of_msg(i, s, OBX_RSP_INTERNAL_SERVER_ERROR);
        return;
    }
    p_cb->get_first = first;
    p_cb->cout_active = TRUE;
    bta_mse_co_get_msg(p_cb->obx_handle, &p_cb->get, first, p_cb->room, p_cb->p_body, BTA_MSE_CI_GET_MSG_EVT,
                       bta_mse_cb.app_id);
}

static void bta_mse_ma_ci_get_msg(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
    tBTA_MSE_MA_SESS_CB* p_cb = SESS(i, s);
    tBTA_MSE_CI_MSG* p = &p_data->ci;
    if (!bta_mse_ci_start(i, s, BTA_MSE_OPER_GET_MSG)) return;
    UINT8 status = p->status;
    UINT16 filled = p->filled;
    BOOLEAN more = p->multi_pkt == 0;
    if (status == BTA_MA_STATUS_OK && p->u.file[0] && p_cb->p_body) {
        /* the store's file is read here, into the packet this task owns */
        BOOLEAN final = TRUE;
        status =
            bta_mse_co_get_msg_file(p_cb->obx_handle, p->u.file, p_cb->room, p_cb->p_body, &filled, &final);
        more = !final;
    }
    if (status != BTA_MA_STATUS_OK || filled > p_cb->room) {
        bta_mse_end_of_msg(i, s, OBX_RSP_NOT_FOUND);
        return;
    }
    p_cb->frac_value = p->frac_deliver;
    p_cb->filled = filled;
    p_cb->bytes_sent += filled;
    bta_mse_end_of_msg(i, s, more ? OBX_RSP_CONTINUE : OBX_RSP_OK);
}

/* ---- OBEX callback ---------------------------------------------------------------------- */

void bta_mse_ma_obx_cback(tOBX_HANDLE handle, UINT8 obx_event, tOBX_EVENT_DATA evt_data, BT_HDR* p_pkt) {
    UINT16 event;
    switch (obx_event) {
        case OBX_CONNECT_REQ_EVT:
            event = BTA_MSE_MA_OBX_CONN_EVT;
            break;
        case OBX_DISCONNECT_REQ_EVT:
            event = BTA_MSE_MA_OBX_DISC_EVT;
            break;
        case OBX_PUT_REQ_EVT:
            event = BTA_MSE_MA_OBX_PUT_EVT;
            break;
        case OBX_GET_REQ_EVT:
            event = BTA_MSE_MA_OBX_GET_EVT;
            break;
        case OBX_SETPATH_REQ_EVT:
            event = BTA_MSE_MA_OBX_SETPATH_EVT;
            break;
        case OBX_ABORT_REQ_EVT:
            event = BTA_MSE_MA_OBX_ABORT_EVT;
            break;
        case OBX_CLOSE_IND_EVT:
            event = BTA_MSE_MA_OBX_CLOSE_EVT;
            break;
        case OBX_TIMEOUT_EVT:
        case OBX_PASSWORD_EVT:
            if (p_pkt) GKI_freebuf(p_pkt);
            return;
        default:
            if (p_pkt == NULL) return;
            event = BTA_MSE_MA_OBX_DISC_EVT;
            break;
    }
    APPL_TRACE_DEBUG("MA OBX Event Callback: mse_obx_event [%d]", obx_event);
    bta_mse_post_obx_evt(event, handle, evt_data, p_pkt, obx_event, 0);
}

void bta_mse_post_obx_evt(UINT16 event, tOBX_HANDLE handle, const tOBX_EVENT_DATA& evt_data, BT_HDR* p_pkt,
                          UINT8 obx_event, UINT8 rsp_code) {
    tBTA_MSE_OBX_EVT* p = (tBTA_MSE_OBX_EVT*)GKI_getbuf(sizeof(tBTA_MSE_OBX_EVT));
    if (p == NULL) {
        if (p_pkt) GKI_freebuf(p_pkt);
        return;
    }
    memset(p, 0, sizeof *p);
    p->hdr.event = event;
    p->hdr.layer_specific = 0xFFFF;
    p->handle = handle;
    p->param = evt_data;
    p->p_pkt = p_pkt;
    p->obx_event = obx_event;
    p->rsp_code = rsp_code;
    bta_sys_sendmsg(p);
}

/* ---- connection actions ----------------------------------------------------------------- */

static void bta_mse_ma_obx_connect(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
    tBTA_MSE_MA_SESS_CB* p_cb = SESS(i, s);
    tBTA_MSE_OBX_EVT* p = &p_data->obx;
    p_cb->obx_handle = p->handle;
    p_cb->peer_mtu = p->param.conn.mtu;
    bdcpy(p_cb->bd_addr, p->param.conn.peer_addr);
    OBX_ConnectRsp(p->handle, OBX_RSP_OK, NULL);
    snprintf(p_cb->p_path, BTA_MSE_MAX_PATH + 1, "%s", INST(i)->p_rootpath);
    bta_mse_pm_conn_open(p_cb->bd_addr);
    tBTA_MSE ev;
    memset(&ev, 0, sizeof ev);
    ev.ma_open.mas_instance_id = INST(i)->mas_inst_id;
    ev.ma_open.mas_session_id = p_cb->obx_handle;
    bdcpy(ev.ma_open.bd_addr, p_cb->bd_addr);
    bta_mse_send_evt(BTA_MSE_MA_OPEN_EVT, &ev);
    bta_mse_free(&p->p_pkt);
}

static void bta_mse_ma_conn_err_rsp(UINT8, UINT8, tBTA_MSE_DATA* p_data) {
    OBX_ConnectRsp(p_data->obx.handle, OBX_RSP_BAD_REQUEST, NULL);
    bta_mse_free(&p_data->obx.p_pkt);
}

static void bta_mse_ma_obx_disc(UINT8, UINT8, tBTA_MSE_DATA* p_data) {
    tBTA_MSE_OBX_EVT* p = &p_data->obx;
    OBX_DisconnectRsp(p->handle, p->obx_event == OBX_DISCONNECT_REQ_EVT ? OBX_RSP_OK : OBX_RSP_BAD_REQUEST,
                      NULL);
    bta_mse_free(&p->p_pkt);
}

static void bta_mse_ma_obx_close(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
    bta_mse_free(&p_data->obx.p_pkt);
    if (!SESS(i, s)->cout_active) bta_mse_ma_sm_execute(i, s, BTA_MSE_CLOSE_CMPL_EVT, p_data);
}

static void bta_mse_ma_int_close(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
    tBTA_MSE_MA_SESS_CB* p_cb = SESS(i, s);
    BD_ADDR bd;
    if (OBX_GetPeerAddr(p_cb->obx_handle, bd) != 0) {
        APPL_TRACE_EVENT("Send Obx Discon rsp obx session id=%d", p_cb->obx_handle);
        OBX_DisconnectRsp(p_cb->obx_handle, OBX_RSP_SERVICE_UNAVAILABLE, NULL);
    } else {
        tBTA_MSE_DATA d;
        memset(&d, 0, sizeof d);
        d.hdr.event = BTA_MSE_MA_OBX_CLOSE_EVT;
        d.obx.handle = p_cb->obx_handle;
        (void)p_data;
        bta_mse_ma_sm_execute(i, s, BTA_MSE_MA_OBX_CLOSE_EVT, &d);
    }
}

static void bta_mse_ma_close_complete(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
    tBTA_MSE_MA_SESS_CB* p_cb = SESS(i, s);
    tBTA_MSE_MA_CB* p_scb = INST(i);
    p_cb->cout_active = FALSE;
    bta_mse_clean_getput(i, s, p_cb->aborting ? 2 : 0);
    bta_mse_co_session_closed(p_cb->obx_handle);
    bta_mse_free(&p_cb->p_path);
    BD_ADDR bd;
    bdcpy(bd, p_cb->bd_addr);
    tOBX_HANDLE h = p_cb->obx_handle;
    UINT8 state = p_cb->state;
    memset(p_cb, 0, sizeof *p_cb);
    p_cb->state = state;
    bta_mse_pm_conn_close(bd);
    if (p_data && p_data->hdr.event >= BTA_MSE_MA_OBX_CONN_EVT &&
        p_data->hdr.event <= BTA_MSE_MA_OBX_SETPATH_EVT)
        bta_mse_free(&p_data->obx.p_pkt);
    tBTA_MSE ev;
    memset(&ev, 0, sizeof ev);
    ev.ma_close.mas_session_id = h;
    ev.ma_close.mas_instance_id = p_scb->mas_inst_id;
    bta_mse_send_evt(BTA_MSE_MA_CLOSE_EVT, &ev);
    if (p_scb->stopping && p_scb->in_use) {
        UINT8 active = 0;
        for (auto& x : p_scb->sess)
            if (x.state != BTA_MSE_MA_LISTEN_ST && &x != p_cb) active++;
        APPL_TRACE_EVENT("stopping=%d MAS in use=%d num_act_sess=%d ", p_scb->stopping, p_scb->in_use,
                         active);
        if (active == 0) {
            UINT8 id = p_scb->mas_inst_id;
            bta_mse_clean_mas_service(i);
            memset(&ev, 0, sizeof ev);
            ev.stop.mas_instance_id = id;
            bta_mse_send_evt(BTA_MSE_STOP_EVT, &ev);
        }
    }
    if (bta_mse_cb.disabling && bta_mse_cb.enabled) {
        for (auto& x : bta_mse_cb.scb)
            if (x.in_use) return;
        bta_mse_cb.enabled = FALSE;
        bta_mse_cb.disabling = FALSE;
        APPL_TRACE_EVENT("MSE Disabled location-2");
        memset(&ev, 0, sizeof ev);
        ev.enable.app_id = bta_mse_cb.app_id;
        bta_mse_send_evt(BTA_MSE_DISABLE_EVT, &ev);
    }
}

static void bta_mse_ma_obx_abort(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
    tBTA_MSE_MA_SESS_CB* p_cb = SESS(i, s);
    APPL_TRACE_EVENT("bta_mse_ma_obx_abort inst idx=%d sess idx=%d oper=%d", i, s, p_cb->oper);
    bta_mse_free(&p_data->obx.p_pkt);
    if (p_cb->oper == BTA_MSE_OPER_NONE || p_cb->oper == BTA_MSE_OPER_SETPATH) {
        OBX_AbortRsp(p_data->obx.handle, OBX_RSP_BAD_REQUEST, NULL);
    } else if (p_cb->cout_active) {
        p_cb->aborting = TRUE;
    } else {
        bta_mse_clean_getput(i, s, 2);
    }
}

/* ---- SetPath ---------------------------------------------------------------------------- */

static UINT8 bta_mse_chdir(UINT8 i, UINT8 s, UINT8 flags) {
    tBTA_MSE_MA_SESS_CB* p_cb = SESS(i, s);
    const char* root = INST(i)->p_rootpath;
    BOOLEAN at_root = strcmp(p_cb->p_path, root) == 0;
    const char* name = p_cb->p_name;
    APPL_TRACE_EVENT("bta_mse_chdir flag=%d name=%s", flags, name);
    if (name[0] && !bta_mse_name_ok(name)) return OBX_RSP_BAD_REQUEST;
    if (flags == 2) {
        if (name[0] == '\0') {
            if (at_root) return OBX_RSP_OK;
            snprintf(p_cb->p_new_path, BTA_MSE_MAX_PATH + 1, "%s", root);
            return 0;
        }
        int n = snprintf(p_cb->p_new_path, BTA_MSE_MAX_PATH + 1, "%s/%s", p_cb->p_path, name);
        return (n < 0 || n > BTA_MSE_MAX_PATH) ? OBX_RSP_INTERNAL_SERVER_ERROR : 0;
    }
    if (at_root) return OBX_RSP_NOT_FOUND;
    snprintf(p_cb->p_new_path, BTA_MSE_MAX_PATH + 1, "%s", p_cb->p_path);
    char* cut = strrchr(p_cb->p_new_path, '/');
    if (cut == NULL) return OBX_RSP_INTERNAL_SERVER_ERROR;
    *cut = '\0';
    APPL_TRACE_EVENT("path=[%s]", p_cb->p_new_path);
    if (name[0]) {
        APPL_TRACE_EVENT("Up one level and then down one");
        size_t l = strlen(p_cb->p_new_path);
        int n = snprintf(p_cb->p_new_path + l, BTA_MSE_MAX_PATH + 1 - l, "/%s", name);
        if (n < 0 || (size_t)n > BTA_MSE_MAX_PATH - l) return OBX_RSP_INTERNAL_SERVER_ERROR;
    }
    return 0;
}

static void bta_mse_ma_obx_setpath(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
    tBTA_MSE_MA_SESS_CB* p_cb = SESS(i, s);
    tBTA_MSE_OBX_EVT* p = &p_data->obx;
    UINT8 flags = p->param.setpath.flag;
    APPL_TRACE_EVENT(" flags=%d ", flags);
    UINT8 rsp = 0;
    if ((flags != 2 && flags != 3) || p_cb->oper != BTA_MSE_OPER_NONE) {
        rsp = OBX_RSP_BAD_REQUEST;
    } else {
        p_cb->p_new_path = (char*)GKI_getbuf(BTA_MSE_MAX_PATH + 1);
        p_cb->p_name = (char*)GKI_getbuf(BTA_MSE_MAX_NAME + 1);
        if (p_cb->p_new_path == NULL || p_cb->p_name == NULL) {
            rsp = OBX_RSP_INTERNAL_SERVER_ERROR;
        } else {
            p_cb->p_name[0] = '\0';
            if (OBX_CheckHdr(p->p_pkt, OBX_HI_NAME) != NULL &&
                !OBX_ReadUtf8NameHdr(p->p_pkt, (UINT8*)p_cb->p_name, BTA_MSE_MAX_NAME + 1))
                rsp = OBX_RSP_BAD_REQUEST;
            if (rsp == 0) rsp = bta_mse_chdir(i, s, flags);
        }
    }
    bta_mse_free(&p->p_pkt);
    if (rsp == 0) {
        bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_SETPATH);
        bta_mse_req_app_access(i, s, BTA_MSE_OPER_SETPATH, p_cb->p_new_path);
        return;
    }
    OBX_SetPathRsp(p->handle, rsp, NULL);
    if (p_cb->oper == BTA_MSE_OPER_NONE) {
        bta_mse_free(&p_cb->p_new_path);
        bta_mse_free(&p_cb->p_name);
    }
}

/* ---- GET -------------------------------------------------------------------------------- */

static BOOLEAN bta_mse_type_is(const UINT8* p_type, UINT16 len, const char* p_want) {
    size_t n = strlen(p_want) + 1;
    return len == n && memcmp(p_type, p_want, n) == 0;
}

static void bta_mse_ml_read_app_params(BT_HDR* p_pkt, tBTA_MSE_MSG_LIST_PARAMS* lp) {
    memset(lp, 0, sizeof *lp);
    lp->max_list_cnt = 1024;
    lp->subject_length = 255;
    UINT16 l;
    UINT8* v = bta_mse_read_app_params(p_pkt, 0x10, &l);
    if (v && l == 4) lp->parameter_mask = (UINT32)v[0] << 24 | (UINT32)v[1] << 16 | (UINT32)v[2] << 8 | v[3];
    bta_mse_app_u16(p_pkt, 0x01, &lp->max_list_cnt);
    bta_mse_app_u16(p_pkt, 0x02, &lp->list_start_offset);
    bta_mse_app_u8(p_pkt, 0x13, &lp->subject_length);
    bta_mse_app_u8(p_pkt, 0x03, &lp->filter_msg_type);
    bta_mse_app_text(p_pkt, 0x04, lp->period_begin, sizeof lp->period_begin, 15);
    bta_mse_app_text(p_pkt, 0x05, lp->period_end, sizeof lp->period_end, 15);
    bta_mse_app_u8(p_pkt, 0x06, &lp->read_status);
    bta_mse_app_text(p_pkt, 0x07, lp->recipient, sizeof lp->recipient, 0);
    bta_mse_app_text(p_pkt, 0x08, lp->originator, sizeof lp->originator, 0);
    bta_mse_app_u8(p_pkt, 0x09, &lp->priority);
}

/* the Name header as a message handle; FALSE when absent or no handle */
static BOOLEAN bta_mse_read_handle(BT_HDR* p_pkt, char** pp_text, tBTA_MA_MSG_HANDLE handle) {
    char text[64];
    if (OBX_CheckHdr(p_pkt, OBX_HI_NAME) == NULL || !OBX_ReadUtf8NameHdr(p_pkt, (UINT8*)text, sizeof text))
        return FALSE;
    if (strlen(text) > 2 * BTA_MA_HANDLE_SIZE) return FALSE;
    if (*pp_text == NULL) *pp_text = (char*)GKI_getbuf(BTA_MSE_HANDLE_TEXT);
    if (*pp_text) snprintf(*pp_text, BTA_MSE_HANDLE_TEXT, "%s", text);
    return bta_ma_convert_hex_str_to_64bit_handle(text, handle);
}

static void bta_mse_ma_obx_get(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
    tBTA_MSE_MA_SESS_CB* p_cb = SESS(i, s);
    tBTA_MSE_OBX_EVT* p = &p_data->obx;
    BT_HDR* p_pkt = p->p_pkt;
    UINT8 rsp = 0;
    APPL_TRACE_EVENT(" oper=%d", p_cb->oper);
    switch (p_cb->oper) {
        case BTA_MSE_OPER_GET_FOLDER_LIST:
            if (!p_cb->cout_active) bta_mse_getfolderlist(i, s, FALSE);
            break;
        case BTA_MSE_OPER_GET_MSG_LIST:
            if (!p_cb->cout_active && p_cb->p_ml_info) bta_mse_getmsglist(i, s, FALSE);
            break;
        case BTA_MSE_OPER_GET_MSG:
            if (!p_cb->cout_active && p_cb->bytes_sent) bta_mse_getmsg(i, s, FALSE);
            break;
        case BTA_MSE_OPER_NONE: {
            UINT8* p_type = NULL;
            UINT16 type_len = 0;
            if (!OBX_ReadTypeHdr(p_pkt, &p_type, &type_len) || type_len == 0) {
                rsp = OBX_RSP_BAD_REQUEST;
            } else if (bta_mse_type_is(p_type, type_len, kTypeFolderList)) {
                p_cb->max_list_cnt = 1024;
                p_cb->list_start_offset = 0;
                bta_mse_app_u16(p_pkt, 0x01, &p_cb->max_list_cnt);
                bta_mse_app_u16(p_pkt, 0x02, &p_cb->list_start_offset);
                bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_GET_FOLDER_LIST);
                bta_mse_getfolderlist(i, s, TRUE);
            } else if (bta_mse_type_is(p_type, type_len, kTypeMsgList)) {
                p_cb->p_ml_name = (char*)GKI_getbuf(BTA_MSE_MAX_NAME + 1);
                p_cb->p_ml_path = (char*)GKI_getbuf(BTA_MSE_MAX_PATH + 1);
                if (p_cb->p_ml_name == NULL || p_cb->p_ml_path == NULL) {
                    rsp = OBX_RSP_INTERNAL_SERVER_ERROR;
                } else if (OBX_CheckHdr(p_pkt, OBX_HI_NAME) == NULL ||
                           !OBX_ReadUtf8NameHdr(p_pkt, (UINT8*)p_cb->p_ml_name, BTA_MSE_MAX_NAME + 1)) {
                    /* an empty Name header reads as an empty name; no header is a bad request */
                    if (OBX_CheckHdr(p_pkt, OBX_HI_NAME) != NULL && OBX_ReadHdrLen(p_pkt, OBX_HI_NAME) <= 3) {
                        p_cb->p_ml_name[0] = '\0';
                    } else {
                        rsp = OBX_RSP_BAD_REQUEST;
                    }
                }
                if (rsp == 0 && !bta_mse_name_ok(p_cb->p_ml_name)) rsp = OBX_RSP_BAD_REQUEST;
                if (rsp == 0) {
                    int n = p_cb->p_ml_name[0]
                                ? snprintf(p_cb->p_ml_path, BTA_MSE_MAX_PATH + 1, "%s/%s", p_cb->p_path,
                                           p_cb->p_ml_name)
                                : snprintf(p_cb->p_ml_path, BTA_MSE_MAX_PATH + 1, "%s", p_cb->p_path);
                    if (n < 0 || n > BTA_MSE_MAX_PATH) rsp = OBX_RSP_INTERNAL_SERVER_ERROR;
                    APPL_TRACE_EVENT("bta_mse_get_msglist_path status=%d pth=%s", rsp, p_cb->p_ml_path);
                }
                if (rsp == 0) {
                    bta_mse_ml_read_app_params(p_pkt, &p_cb->ml_params);
                    bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_GET_MSG_LIST);
                    bta_mse_req_app_access(i, s, BTA_MSE_OPER_GET_MSG_LIST, p_cb->p_ml_path);
                } else {
                    bta_mse_free(&p_cb->p_ml_name);
                    bta_mse_free(&p_cb->p_ml_path);
                }
            } else if (bta_mse_type_is(p_type, type_len, kTypeMsg)) {
                memset(&p_cb->get, 0, sizeof p_cb->get);
                p_cb->get.fraction_request = 2;
                if (p_cb->p_handle_text == NULL) p_cb->p_handle_text = (char*)GKI_getbuf(BTA_MSE_HANDLE_TEXT);
                if (p_cb->p_handle_text == NULL) {
                    rsp = OBX_RSP_INTERNAL_SERVER_ERROR;
                } else if (!bta_mse_read_handle(p_pkt, &p_cb->p_handle_text, p_cb->get.handle)) {
                    APPL_TRACE_ERROR("Unable to decode or find Name Header for Message Handle");
                    rsp = OBX_RSP_BAD_REQUEST;
                } else if (!bta_mse_app_u8(p_pkt, 0x14, &p_cb->get.charset)) {
                    APPL_TRACE_ERROR("Unable to decode or find charset in application parameter ");
                    rsp = OBX_RSP_BAD_REQUEST;
                } else {
                    bta_mse_app_u8(p_pkt, 0x0A, &p_cb->get.attachment);
                    bta_mse_app_u8(p_pkt, 0x15, &p_cb->get.fraction_request);
                    bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_GET_MSG);
                    p_cb->frac_owed = p_cb->get.fraction_request <= 1;
                    p_cb->bytes_sent = 0;
                    bta_mse_req_app_access(i, s, BTA_MSE_OPER_GET_MSG, NULL);
                }
                if (rsp != 0) bta_mse_free(&p_cb->p_handle_text);
            } else {
                rsp = OBX_RSP_BAD_REQUEST;
            }
            break;
        }
        default:
            rsp = OBX_RSP_BAD_REQUEST;
            break;
    }
    bta_mse_free(&p->p_pkt);
    if (rsp != 0) OBX_GetRsp(p->handle, rsp, NULL);
}

/* ---- PUT -------------------------------------------------------------------------------- */

static void bta_mse_pushmsg(UINT8 i, UINT8 s, BOOLEAN first) {
    tBTA_MSE_MA_SESS_CB* p_cb = SESS(i, s);
    p_cb->cout_active = TRUE;
    p_cb->bytes_pushed += p_cb->body_len;
    bta_mse_co_push_msg(p_cb->obx_handle, &p_cb->push, p_cb->body_len, p_cb->p_body, first, p_cb->final,
                        BTA_MSE_CI_PUSH_MSG_EVT, bta_mse_cb.app_id);
}

static void bta_mse_put_push(UINT8 i, UINT8 s, BT_HDR* p_pkt, BOOLEAN obx_final) {
    tBTA_MSE_MA_SESS_CB* p_cb = SESS(i, s);
    tOBX_HANDLE h = p_cb->obx_handle;
    (void)obx_final;
    if (!p_cb->push_folder_rcv && OBX_CheckHdr(p_pkt, OBX_HI_NAME) != NULL) {
        if (OBX_ReadUtf8NameHdr(p_pkt, (UINT8*)p_cb->push.p_folder, BTA_MSE_MAX_NAME + 1) ||
            OBX_ReadHdrLen(p_pkt, OBX_HI_NAME) <= 3) {
            if (OBX_ReadHdrLen(p_pkt, OBX_HI_NAME) <= 3) p_cb->push.p_folder[0] = '\0';
            p_cb->push_folder_rcv = TRUE;
            APPL_TRACE_EVENT("Rcv folder len=%d, name=%s ", (int)strlen(p_cb->push.p_folder),
                             p_cb->push.p_folder);
        }
    }
    if (!p_cb->push_charset_rcv && bta_mse_app_u8(p_pkt, 0x14, &p_cb->push.charset)) {
        p_cb->push_charset_rcv = TRUE;
        APPL_TRACE_EVENT("Rcv Charset=%d(0-native 1-UTF8)", p_cb->push.charset);
    }
    if (bta_mse_app_u8(p_pkt, 0x0B, &p_cb->push.transparent))
        APPL_TRACE_EVENT("Rcv Transparent=%d", p_cb->push.transparent);
    if (bta_mse_app_u8(p_pkt, 0x0C, &p_cb->push.retry)) APPL_TRACE_EVENT("Rcv Retry=%d", p_cb->push.retry);
    UINT8* p_body = NULL;
    UINT16 len = 0;
    BOOLEAN end = FALSE;
    if (OBX_ReadBodyHdr(p_pkt, &p_body, &len, &end) == 0) {
        APPL_TRACE_EVENT("No Body or End of Body in this push msg pkt");
        GKI_freebuf(p_pkt);
        OBX_PutRsp(h, OBX_RSP_CONTINUE, NULL);
        return;
    }
    APPL_TRACE_EVENT("Rcv Body or EndOfBody body_hdr=%d len=%d final=%d", end ? OBX_HI_BODY_END : OBX_HI_BODY,
                     len, end);
    if (!p_cb->push_folder_rcv || !p_cb->push_charset_rcv) {
        APPL_TRACE_ERROR("Not all Mandatory params are rcv before body/EndofBody: bad request");
        GKI_freebuf(p_pkt);
        OBX_PutRsp(h, OBX_RSP_BAD_REQUEST, NULL);
        if (!p_cb->push_acc_sent) {
            /* the application never heard of this push: nothing to report */
            bta_mse_free(&p_cb->push.p_folder);
            bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
        }
        bta_mse_clean_getput(i, s, 1);
        return;
    }
    APPL_TRACE_EVENT("Rcv all Required params");
    bta_mse_free(&p_cb->p_pkt);
    p_cb->p_pkt = p_pkt;
    p_cb->p_body = p_body;
    p_cb->body_len = len;
    p_cb->final = end;
    if (!p_cb->push_acc_sent) {
        p_cb->push_acc_sent = TRUE;
        bta_mse_req_app_access(i, s, BTA_MSE_OPER_PUSH_MSG, p_cb->push.p_folder);
    } else {
        bta_mse_pushmsg(i, s, FALSE);
    }
}

static void bta_mse_ma_ci_push_msg(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
    tBTA_MSE_MA_SESS_CB* p_cb = SESS(i, s);
    tBTA_MSE_CI_MSG* p = &p_data->ci;
    p_cb->cout_active = FALSE;
    APPL_TRACE_EVENT(" status=%d ci_last_pkt=%d obx_final=%d oper=%d", p->status, p->last_pkt, p_cb->final,
                     p_cb->oper);
    if (p_cb->oper != BTA_MSE_OPER_PUSH_MSG) return;
    if (p_cb->aborting) {
        bta_mse_clean_getput(i, s, 2);
        return;
    }
    bta_mse_free(&p_cb->p_pkt);
    p_cb->p_body = NULL;
    if (p->status == BTA_MA_STATUS_OK && !p_cb->final) {
        OBX_PutRsp(p_cb->obx_handle, OBX_RSP_CONTINUE, NULL);
        tBTA_MSE ev;
        memset(&ev, 0, sizeof ev);
        ev.in_prog.bytes = p_cb->bytes_pushed;
        ev.in_prog.mas_session_id = p_cb->obx_handle;
        ev.in_prog.pkt_len = p_cb->body_len;
        bta_mse_send_evt(BTA_MSE_PUSH_MSG_IN_PROG_EVT, &ev);
        return;
    }
    UINT8 rsp = p->status == BTA_MA_STATUS_FAIL ? OBX_RSP_UNAUTHORIZED : OBX_RSP_INTERNAL_SERVER_ERROR;
    BT_HDR* p_rsp = NULL;
    if (p->status == BTA_MA_STATUS_OK) {
        APPL_TRACE_EVENT("final pkt: status=%d oper=%d", p->status, p_cb->oper);
        char text[2 * BTA_MA_HANDLE_SIZE + 1];
        tBTA_MA_STREAM st;
        BTA_MaInitMemStream(&st, (UINT8*)text, 2 * BTA_MA_HANDLE_SIZE);
        bta_ma_stream_handle(&st, p->handle);
        text[bta_ma_stream_used_size(&st)] = '\0';
        p_rsp = OBX_HdrInit(p_cb->obx_handle, 660);
        if (p_rsp != NULL && OBX_AddUtf8NameHdr(p_rsp, text)) {
            rsp = OBX_RSP_OK;
        } else if (p_rsp != NULL) {
            GKI_freebuf(p_rsp);
            p_rsp = NULL;
        }
    }
    OBX_PutRsp(p_cb->obx_handle, rsp, p_rsp);
    bta_mse_clean_getput(i, s, rsp == OBX_RSP_OK ? 0 : 1);
}

static void bta_mse_put_notif_reg(UINT8 i, UINT8 s, BT_HDR* p_pkt, BOOLEAN obx_final) {
    tBTA_MSE_MA_SESS_CB* p_cb = SESS(i, s);
    tOBX_HANDLE h = p_cb->obx_handle;
    UINT8 v;
    if (bta_mse_app_u8(p_pkt, 0x0E, &v)) {
        p_cb->notif_rcv = TRUE;
        p_cb->notif_status = (UINT8)(v & 1);
    }
    BOOLEAN end = FALSE;
    UINT8 n_body = OBX_ReadBodyHdr(p_pkt, NULL, NULL, &end);
    GKI_freebuf(p_pkt);
    if (!obx_final) {
        OBX_PutRsp(h, OBX_RSP_CONTINUE, NULL);
        return;
    }
    if (n_body == 0 || !end || !p_cb->notif_rcv) {
        OBX_PutRsp(h, OBX_RSP_BAD_REQUEST, NULL);
        bta_mse_clean_getput(i, s, 1);
        return;
    }
    UINT8 c;
    if (!p_cb->notif_status && !bta_mse_find_mn_by_bd(p_cb->bd_addr, &c)) {
        OBX_PutRsp(h, OBX_RSP_BAD_REQUEST, NULL);
        bta_mse_clean_getput(i, s, 1);
        return;
    }
    tBTA_MSE ev;
    memset(&ev, 0, sizeof ev);
    ev.notif_reg.mas_session_id = h;
    ev.notif_reg.mas_instance_id = INST(i)->mas_inst_id;
    ev.notif_reg.notif_status = p_cb->notif_status;
    bdcpy(ev.notif_reg.bd_addr, p_cb->bd_addr);
    bta_mse_send_evt(BTA_MSE_NOTIF_REG_EVT, &ev);
}

static void* bta_mse_mn_msg(UINT16 event, UINT8 c, const BD_ADDR bd) {
    tBTA_MSE_MN_MSG* m = (tBTA_MSE_MN_MSG*)GKI_getbuf(sizeof(tBTA_MSE_MN_MSG));
    if (m == NULL) return NULL;
    memset(m, 0, sizeof *m);
    m->hdr.event = event;
    m->ccb_idx = c;
    bdcpy(m->bd_addr, bd);
    m->sec_mask = 0x36;
    return m;
}

static void bta_mse_ma_api_set_notif_reg_rsp(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
    tBTA_MSE_MA_SESS_CB* p_cb = SESS(i, s);
    if (p_cb->oper != BTA_MSE_OPER_NOTIF_REG) {
        APPL_TRACE_WARNING("MSE SETNOTIFREGRSP: Unknown tBTA_MSE_OPER value (%d)", p_cb->oper);
        return;
    }
    UINT8 status = BTA_MA_STATUS_OK;
    UINT8 rsp = OBX_RSP_OK;
    UINT8 id = INST(i)->mas_inst_id;
    if (p_data->rsp.value != 0) {
        rsp = OBX_RSP_SERVICE_UNAVAILABLE;
        status = BTA_MA_STATUS_FAIL;
    } else {
        UINT8 c;
        BOOLEAN has = bta_mse_find_mn_by_bd(p_cb->bd_addr, &c);
        if (p_cb->notif_status) {
            if (has) {
                if (!bta_mse_mn_add_inst(c, id)) status = BTA_MA_STATUS_FAIL;
            } else if (!bta_mse_find_free_mn(&c)) {
                status = BTA_MA_STATUS_FAIL;
            } else {
                void* m = bta_mse_mn_msg(BTA_MSE_MN_INT_OPEN_EVT, c, p_cb->bd_addr);
                if (m == NULL) {
                    status = BTA_MA_STATUS_FAIL;
                } else {
                    tBTA_MSE_MN_CB* p_mn = &bta_mse_cb.ccb[c];
                    memset(p_mn, 0, sizeof *p_mn);
                    p_mn->in_use = TRUE;
                    bdcpy(p_mn->bd_addr, p_cb->bd_addr);
                    bta_mse_mn_add_inst(c, id);
                    bta_sys_sendmsg(m);
                }
            }
        } else if (has) {
            tBTA_MSE_MN_CB* p_mn = &bta_mse_cb.ccb[c];
            if ((p_mn->state == BTA_MSE_MN_W4_CONN_ST || p_mn->state == BTA_MSE_MN_CONN_ST) &&
                bta_mse_mn_inst_count(c) == 1 && bta_mse_mn_first_inst(c, &id) &&
                id == INST(i)->mas_inst_id) {
                void* m = bta_mse_mn_msg(BTA_MSE_MN_INT_CLOSE_EVT, c, p_cb->bd_addr);
                if (m == NULL) {
                    status = BTA_MA_STATUS_FAIL;
                } else {
                    bta_mse_mn_remove_inst(c, id);
                    bta_sys_sendmsg(m);
                }
            } else {
                bta_mse_mn_remove_inst(c, INST(i)->mas_inst_id);
            }
            id = INST(i)->mas_inst_id;
        }
        if (status != BTA_MA_STATUS_OK) rsp = OBX_RSP_SERVICE_UNAVAILABLE;
    }
    OBX_PutRsp(p_cb->obx_handle, rsp, NULL);
    tBTA_MSE ev;
    memset(&ev, 0, sizeof ev);
    ev.set_notif_reg.status = status;
    ev.set_notif_reg.mas_session_id = p_cb->obx_handle;
    ev.set_notif_reg.mas_instance_id = INST(i)->mas_inst_id;
    ev.set_notif_reg.notif_status = p_cb->notif_status;
    bdcpy(ev.set_notif_reg.bd_addr, p_cb->bd_addr);
    p_cb->notif_rcv = 0;
    bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
    bta_mse_send_evt(BTA_MSE_SET_NOTIF_REG_EVT, &ev);
}

static void bta_mse_put_update_inbox(UINT8 i, UINT8 s, BT_HDR* p_pkt, BOOLEAN obx_final) {
    tBTA_MSE_MA_SESS_CB* p_cb = SESS(i, s);
    BOOLEAN end = FALSE;
    UINT8 n_body = OBX_ReadBodyHdr(p_pkt, NULL, NULL, &end);
    GKI_freebuf(p_pkt);
    if (!obx_final) {
        OBX_PutRsp(p_cb->obx_handle, OBX_RSP_CONTINUE, NULL);
        return;
    }
    if (n_body == 0 || !end) {
        OBX_PutRsp(p_cb->obx_handle, OBX_RSP_BAD_REQUEST, NULL);
        bta_mse_clean_getput(i, s, 1);
        return;
    }
    tBTA_MSE ev;
    memset(&ev, 0, sizeof ev);
    ev.update_inbox_session = p_cb->obx_handle;
    bta_mse_send_evt(BTA_MSE_UPDATE_INBOX_EVT, &ev);
}

static void bta_mse_ma_api_upd_ibx_rsp(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
    tBTA_MSE_MA_SESS_CB* p_cb = SESS(i, s);
    if (p_cb->oper != BTA_MSE_OPER_UPDATE_INBOX) {
        APPL_TRACE_WARNING("MSE UPDIBXRSP: Unknown tBTA_MSE_OPER value (%d)", p_cb->oper);
        return;
    }
    bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_NONE);
    UINT8 rsp = OBX_RSP_UNAUTHORIZED;
    if (p_data->rsp.value == 0) {
        bta_mse_co_update_inbox(p_cb->obx_handle, bta_mse_cb.app_id);
        rsp = OBX_RSP_OK;
    }
    OBX_PutRsp(p_cb->obx_handle, rsp, NULL);
}

static void bta_mse_put_status(UINT8 i, UINT8 s, BT_HDR* p_pkt, BOOLEAN obx_final) {
    tBTA_MSE_MA_SESS_CB* p_cb = SESS(i, s);
    tOBX_HANDLE h = p_cb->obx_handle;
    if (!p_cb->sts_handle_rcv && OBX_CheckHdr(p_pkt, OBX_HI_NAME) != NULL) {
        /* a Name that is no handle (more than 16 digits) is refused below as missing */
        p_cb->sts_handle_rcv = bta_mse_read_handle(p_pkt, &p_cb->p_handle_text, p_cb->sts_handle) ? 1 : 2;
    }
    if (!p_cb->sts_ind_rcv && bta_mse_app_u8(p_pkt, 0x17, &p_cb->sts_ind)) p_cb->sts_ind_rcv = TRUE;
    if (!p_cb->sts_val_rcv && bta_mse_app_u8(p_pkt, 0x18, &p_cb->sts_val)) p_cb->sts_val_rcv = TRUE;
    BOOLEAN end = FALSE;
    OBX_ReadBodyHdr(p_pkt, NULL, NULL, &end);
    GKI_freebuf(p_pkt);
    (void)obx_final;
    if (!end) {
        OBX_PutRsp(h, OBX_RSP_CONTINUE, NULL);
        return;
    }
    if (p_cb->sts_handle_rcv != 1 || !p_cb->sts_ind_rcv || !p_cb->sts_val_rcv) {
        OBX_PutRsp(h, OBX_RSP_BAD_REQUEST, NULL);
        bta_mse_clean_getput(i, s, 1);
        return;
    }
    if (p_cb->sts_ind == 1) {
        bta_mse_set_ma_oper(i, s, BTA_MSE_OPER_DEL_MSG);
        bta_mse_req_app_access(i, s, BTA_MSE_OPER_DEL_MSG, NULL);
        return;
    }
    UINT8 r = bta_mse_co_set_msg_read_status(h, p_cb->sts_handle, p_cb->sts_val, bta_mse_cb.app_id);
    OBX_PutRsp(h, r == 0 ? OBX_RSP_OK : OBX_RSP_FORBIDDEN, NULL);
    bta_mse_clean_getput(i, s, r == 0 ? 0 : 1);
}

static void bta_mse_ma_ci_del_msg(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
    tBTA_MSE_MA_SESS_CB* p_cb = SESS(i, s);
    tBTA_MSE_CI_MSG* p = &p_data->ci;
    p_cb->cout_active = FALSE;
    APPL_TRACE_EVENT(" status=%d oper=%d", p->status, p_cb->oper);
    if (p_cb->aborting) {
        APPL_TRACE_EVENT("bta_mse_abort_too_late oper=%d  ", p_cb->oper);
        OBX_AbortRsp(p_cb->obx_handle, OBX_RSP_FORBIDDEN, NULL);
        p_cb->aborting = FALSE;
    }
    /* every refusal of the store is a refusal: only success is OK */
    UINT8 rsp = OBX_RSP_OK;
    if (p_cb->oper == BTA_MSE_OPER_DEL_MSG && p->status != BTA_MA_STATUS_OK) rsp = OBX_RSP_FORBIDDEN;
    OBX_PutRsp(p_cb->obx_handle, rsp, NULL);
    bta_mse_clean_getput(i, s, rsp == OBX_RSP_OK ? 0 : 1);
}

static void bta_mse_ma_obx_put(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
    tBTA_MSE_MA_SESS_CB* p_cb = SESS(i, s);
    tBTA_MSE_OBX_EVT* p = &p_data->obx;
    BT_HDR* p_pkt = p->p_pkt;
    p->p_pkt = NULL;
    BOOLEAN obx_final = p->param.put.final;
    UINT8* p_type = NULL;
    UINT16 type_len = 0;
    if (p_cb->oper == BTA_MSE_OPER_NONE && OBX_ReadTypeHdr(p_pkt, &p_type, &type_len)) {
        tBTA_MSE_OPER op = BTA_MSE_OPER_NONE;
        if (bta_mse_type_is(p_type, type_len, kTypeNotifReg)) op = BTA_MSE_OPER_NOTIF_REG;
        if (bta_mse_type_is(p_type, type_len, kTypeMsg)) op = BTA_MSE_OPER_PUSH_MSG;
        if (bta_mse_type_is(p_type, type_len, kTypeMsgUpdate)) op = BTA_MSE_OPER_UPDATE_INBOX;
        if (bta_mse_type_is(p_type, type_len, kTypeMsgStatus)) op = BTA_MSE_OPER_SET_MSG_STATUS;
        if (op == BTA_MSE_OPER_PUSH_MSG) {
            memset(&p_cb->push, 0, sizeof p_cb->push);
            p_cb->push.p_folder = (char*)GKI_getbuf(BTA_MSE_MAX_NAME + 1);
            if (p_cb->push.p_folder == NULL) {
                GKI_freebuf(p_pkt);
                OBX_PutRsp(p->handle, OBX_RSP_INTERNAL_SERVER_ERROR, NULL);
                return;
            }
            p_cb->push.p_folder[0] = '\0';
            p_cb->bytes_pushed = 0;
        }
        if (op != BTA_MSE_OPER_NONE) bta_mse_set_ma_oper(i, s, op);
    }
    switch (p_cb->oper) {
        case BTA_MSE_OPER_PUSH_MSG:
            if (p_cb->cout_active) {
                GKI_freebuf(p_pkt);
                return;
            }
            bta_mse_put_push(i, s, p_pkt, obx_final);
            break;
        case BTA_MSE_OPER_NOTIF_REG:
            bta_mse_put_notif_reg(i, s, p_pkt, obx_final);
            break;
        case BTA_MSE_OPER_UPDATE_INBOX:
            bta_mse_put_update_inbox(i, s, p_pkt, obx_final);
            break;
        case BTA_MSE_OPER_SET_MSG_STATUS:
            bta_mse_put_status(i, s, p_pkt, obx_final);
            break;
        default:
            GKI_freebuf(p_pkt);
            OBX_PutRsp(p->handle, OBX_RSP_BAD_REQUEST, NULL);
            break;
    }
}

/* ---- access answers --------------------------------------------------------------------- */

static void bta_mse_ma_api_accessrsp(UINT8 i, UINT8 s, tBTA_MSE_DATA* p_data) {
    tBTA_MSE_MA_SESS_CB* p_cb = SESS(i, s);
    tBTA_MSE_API_RSP* p = &p_data->rsp;
    APPL_TRACE_EVENT("bta_mse_ma_api_accessrsp inst idx=%d sess idx=%d access_rsp=%d", i, s, p->value);
    if (p->oper != p_cb->oper) {
        APPL_TRACE_WARNING("MSE MA ACCRSP: not match active:%d, rsp:%d", p_cb->oper, p->oper);
        return;
    }
    BOOLEAN allow = p->value == BTA_MSE_ACCESS_ALLOW;
    switch (p->oper) {
        case BTA_MSE_OPER_SETPATH:
            if (allow) {
                bta_mse_co_set_folder(p_cb->obx_handle, p_cb->p_new_path, bta_mse_cb.app_id);
                snprintf(p_cb->p_path, BTA_MSE_MAX_PATH + 1, "%s", p_cb->p_new_path);
            }
            OBX_SetPathRsp(p_cb->obx_handle, allow ? OBX_RSP_OK : OBX_RSP_UNAUTHORIZED, NULL);
            bta_mse_clean_getput(i, s, allow ? 0 : 1);
            break;
        case BTA_MSE_OPER_GET_MSG_LIST:
            if (allow) {
                bta_mse_getmsglist(i, s, TRUE);
            } else {
                OBX_GetRsp(p_cb->obx_handle, OBX_RSP_UNAUTHORIZED, NULL);
                bta_mse_clean_getput(i, s, 1);
            }
            break;
        case BTA_MSE_OPER_GET_MSG:
            if (allow) {
                bta_mse_getmsg(i, s, TRUE);
            } else {
                OBX_GetRsp(p_cb->obx_handle, OBX_RSP_UNAUTHORIZED, NULL);
                bta_mse_clean_getput(i, s, 1);
            }
            break;
        case BTA_MSE_OPER_DEL_MSG:
            if (allow) {
                p_cb->cout_active = TRUE;
                bta_mse_co_set_msg_delete_status(p_cb->obx_handle, p_cb->sts_handle, p_cb->sts_val,
                                                 BTA_MSE_CI_DEL_MSG_EVT, bta_mse_cb.app_id);
            } else {
                OBX_PutRsp(p_cb->obx_handle, OBX_RSP_UNAUTHORIZED, NULL);
                bta_mse_clean_getput(i, s, 1);
            }
            break;
        case BTA_MSE_OPER_PUSH_MSG:
            if (allow) {
                bta_mse_pushmsg(i, s, TRUE);
            } else {
                OBX_PutRsp(p_cb->obx_handle, OBX_RSP_UNAUTHORIZED, NULL);
                bta_mse_clean_getput(i, s, 1);
            }
            break;
        default:
            APPL_TRACE_WARNING("MSE ACCRSP: Unknown tBTA_MSE_OPER value (%d)", p->oper);
            break;
    }
}

const tBTA_MSE_MA_ACT bta_mse_ma_action[] = {
    bta_mse_ma_int_close,
    bta_mse_ma_api_accessrsp,
    bta_mse_ma_api_upd_ibx_rsp,
    bta_mse_ma_api_set_notif_reg_rsp,
    bta_mse_ma_ci_get_folder_entry,
    bta_mse_ma_ci_get_ml_info,
    bta_mse_ma_ci_get_ml_entry,
    bta_mse_ma_ci_get_msg,
    bta_mse_ma_ci_push_msg,
    bta_mse_ma_ci_del_msg,
    bta_mse_ma_obx_connect,
    bta_mse_ma_obx_disc,
    bta_mse_ma_obx_close,
    bta_mse_ma_obx_abort,
    bta_mse_ma_obx_put,
    bta_mse_ma_obx_get,
    bta_mse_ma_obx_setpath,
    bta_mse_ma_conn_err_rsp,
    bta_mse_ma_close_complete,
};
