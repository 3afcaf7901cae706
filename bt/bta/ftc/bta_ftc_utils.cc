/* The file-transfer client's support functions: the OBEX status conversion, listing requests
 * with phonebook parameters, PUT and GET continuation and the abort request. Run in "BTU". */
#include <stdio.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_fs_co.h"
#include "bta_ftc_int.h"
#include "gki.h"

UINT8 bta_ftc_convert_obx_to_ftc_status(UINT8 obx_rsp) {
    switch (obx_rsp & 0x7F) {
        case OBX_RSP_CONTINUE:
        case OBX_RSP_OK:
            return BTA_FTC_OK;
        case OBX_RSP_UNAUTHORIZED:
            return BTA_FTC_NO_PERMISSION;
        case OBX_RSP_NOT_FOUND:
            return BTA_FTC_NOT_FOUND;
        case 0x4A: /* gone */
            return BTA_FTC_ABORTED;
        case 0x4D: /* requested entity too large */
        case 0x60: /* database full */
            return BTA_FTC_FULL;
        case OBX_RSP_SERVICE_UNAVAILABLE:
            return BTA_FTC_SERVICE_UNAVL;
        default:
            return BTA_FTC_FAIL;
    }
}

const char* bta_ftc_file_name(const char* p_path) {
    if (p_path == NULL) return NULL;
    const char* s = strrchr(p_path, '/');
    const char* n = s ? s + 1 : p_path;
    return *n ? n : NULL;
}

static void bta_ftc_post_cmpl(UINT16 event, UINT8 rsp) {
    tBTA_FTC_OBX_EVT* m = (tBTA_FTC_OBX_EVT*)GKI_getbuf(sizeof(tBTA_FTC_OBX_EVT));
    if (m == NULL) return;
    memset(m, 0, sizeof *m);
    m->hdr.event = event;
    m->rsp_code = rsp;
    bta_sys_sendmsg(m);
}

/* the transfer ends through the state machine */
static void bta_ftc_trans_cmpl(UINT8 rsp) {
    bta_ftc_post_cmpl(BTA_FTC_TRANS_CMPL_EVT, rsp);
}

UINT8 bta_ftc_pb_items(const tBTA_FTC_LST_PARAM* p, tOBX_TLV_ITEM* items, UINT8* buf) {
    UINT8 n = 0;
    if (p->order < 3) {
        buf[0] = p->order;
        items[n++] = {1, 1, buf};
    }
    size_t vlen = strnlen(p->value, sizeof p->value);
    if (vlen) items[n++] = {2, (UINT8)vlen, (UINT8*)p->value};
    if (p->attribute < 3) {
        buf[1] = p->attribute;
        items[n++] = {3, 1, buf + 1};
    }
    if (p->max_count != 0xFFFF) {
        buf[2] = (UINT8)(p->max_count >> 8);
        buf[3] = (UINT8)p->max_count;
        items[n++] = {4, 2, buf + 2};
    }
    if (p->start_off != 0) {
        buf[4] = (UINT8)(p->start_off >> 8);
        buf[5] = (UINT8)p->start_off;
        items[n++] = {5, 2, buf + 4};
    }
    return n;
}

void bta_ftc_listing_err(BT_HDR** pp_pkt, UINT8 status) {
    tBTA_FTC_CB* p_cb = &bta_ftc_cb;
    if (p_cb->obx_oper == FTC_OP_LIST) p_cb->obx_oper = FTC_OP_NONE;
    if (pp_pkt && *pp_pkt) {
        GKI_freebuf(*pp_pkt);
        *pp_pkt = NULL;
    }
    tBTA_FTC ev;
    memset(&ev, 0, sizeof ev);
    ev.list.final = TRUE;
    ev.list.status = status;
    if (p_cb->p_cback) p_cb->p_cback(BTA_FTC_LIST_EVT, &ev);
}

void bta_ftc_get_listing(tBTA_FTC_CB* p_cb, const char* p_name, const tBTA_FTC_LST_PARAM* p_param) {
    BOOLEAN ok = TRUE;
    p_cb->p_req = OBX_HdrInit(p_cb->obx_handle, BTA_FTC_LIST_PKT_SIZE);
    if (p_cb->p_req == NULL) {
        bta_ftc_listing_err(NULL, BTA_FTC_FAIL);
        return;
    }
    if (p_name) {
        p_cb->first_req_pkt = TRUE;
        BOOLEAN pb = p_cb->service == BTA_FTC_PB_SERVICE;
        ok = OBX_AddTypeHdr(p_cb->p_req, pb ? "x-bt/vcard-listing" : "x-obex/folder-listing");
        if (ok && *p_name && strcmp(p_name, ".")) ok = OBX_AddUtf8NameHdr(p_cb->p_req, p_name);
        if (ok && pb && p_param) {
            tOBX_TLV_ITEM items[5];
            UINT8 buf[6];
            UINT8 n = bta_ftc_pb_items(p_param, items, buf);
            if (n) ok = OBX_AddAppParamHdr(p_cb->p_req, items, n);
        }
    }
    if (!ok || OBX_GetReq(p_cb->obx_handle, TRUE, p_cb->p_req) != OBX_SUCCESS) {
        /* a refused request has handed the packet over already */
        if (!ok) {
            bta_ftc_listing_err(&p_cb->p_req, BTA_FTC_FAIL);
        } else {
            p_cb->p_req = NULL;
            bta_ftc_listing_err(NULL, BTA_FTC_FAIL);
        }
        return;
    }
    p_cb->p_req = NULL;
    p_cb->obx_oper = FTC_OP_LIST;
    p_cb->req_pending = TRUE;
}

void bta_ftc_proc_pbap_param(tBTA_FTC_PB_PARAM* p_param, BT_HDR* p_pkt) {
    memset(p_param, 0, sizeof *p_param);
    UINT8* p = OBX_CheckHdr(p_pkt, 0x4C);
    if (p == NULL) return;
    UINT16 len = (UINT16)((p[1] << 8) | p[2]);
    if (len < 3) return;
    const UINT8* v = p + 3;
    const UINT8* end = p + len;
    while (end - v >= 2) {
        UINT8 tag = v[0], l = v[1];
        if (end - v - 2 < l) break; /* an item running past the header ends the walk */
        if (tag == 8 && l == 2) {
            p_param->pb_size = (UINT16)((v[2] << 8) | v[3]);
            p_param->pb_size_present = TRUE;
        } else if (tag == 9 && l == 1) {
            p_param->new_missed = v[2];
            p_param->new_missed_present = TRUE;
        }
        v += 2 + l;
    }
}

void bta_ftc_proc_list_data(tBTA_FTC_CB* p_cb, tBTA_FTC_OBX_EVT* p_evt) {
    UINT8 status = bta_ftc_convert_obx_to_ftc_status(p_evt->rsp_code);
    UINT8 rsp = p_evt->rsp_code & 0x7F;
    p_cb->req_pending = FALSE;
    if (rsp != OBX_RSP_OK && rsp != OBX_RSP_CONTINUE) {
        bta_ftc_listing_err(&p_evt->p_pkt, status == BTA_FTC_OK ? BTA_FTC_FAIL : status);
        return;
    }
    tBTA_FTC_PB_PARAM param;
    BOOLEAN have_param = FALSE;
    if (p_cb->first_req_pkt && p_cb->service == BTA_FTC_PB_SERVICE && p_evt->p_pkt) {
        bta_ftc_proc_pbap_param(&param, p_evt->p_pkt);
        have_param = TRUE;
    }
    APPL_TRACE_EVENT("first_req_pkt: %d ", p_cb->first_req_pkt);
    UINT8* body = NULL;
    UINT16 len = 0;
    BOOLEAN end = FALSE;
    BOOLEAN got =
        p_evt->p_pkt != NULL && OBX_ReadBodyHdr(p_evt->p_pkt, &body, &len, &end) && (len > 0 || end);
    if (got) {
        tBTA_FTC ev;
        memset(&ev, 0, sizeof ev);
        ev.list.data = body;
        ev.list.len = len;
        ev.list.final = rsp == OBX_RSP_OK;
        ev.list.status = BTA_FTC_OK;
        ev.list.p_param = have_param ? &param : NULL;
        if (p_cb->p_cback) p_cb->p_cback(BTA_FTC_LIST_EVT, &ev);
    } else if (!(p_cb->first_req_pkt && rsp == OBX_RSP_CONTINUE)) {
        bta_ftc_listing_err(&p_evt->p_pkt, 36);
        return;
    }
    p_cb->first_req_pkt = FALSE;
    utl_freebuf((void**)&p_evt->p_pkt);
    if (rsp == OBX_RSP_CONTINUE) {
        if (p_cb->aborting == FTC_ABORT_REQ) {
            bta_ftc_send_abort_req(p_cb);
        } else if (OBX_GetReq(p_cb->obx_handle, TRUE, NULL) == OBX_SUCCESS) {
            p_cb->req_pending = TRUE;
        } else {
            bta_ftc_listing_err(NULL, BTA_FTC_FAIL);
        }
    } else {
        p_cb->obx_oper = FTC_OP_NONE;
    }
}

UINT8 bta_ftc_cont_put_file(tBTA_FTC_CB* p_cb, BOOLEAN first_pkt) {
    if (p_cb->aborting == FTC_ABORT_REQ) {
        bta_ftc_send_abort_req(p_cb);
        return OBX_RSP_OK;
    }
    p_cb->p_req = OBX_HdrInit(p_cb->obx_handle, p_cb->peer_mtu);
    if (p_cb->p_req == NULL) return 8;
    if (first_pkt) {
        const char* name = bta_ftc_file_name(p_cb->path);
        if (name == NULL || !OBX_AddUtf8NameHdr(p_cb->p_req, name)) {
            utl_freebuf((void**)&p_cb->p_req);
            return 8;
        }
        if (p_cb->obj_length != 0xFFFFFFFF) OBX_AddLengthHdr(p_cb->p_req, p_cb->obj_length);
        if (OBX_PutReq(p_cb->obx_handle, FALSE, p_cb->p_req) != OBX_SUCCESS) {
            p_cb->p_req = NULL;
            return 8;
        }
        p_cb->p_req = NULL;
        p_cb->req_pending = TRUE;
        return OBX_RSP_OK;
    }
    p_cb->p_body = OBX_AddBodyStart(p_cb->p_req, &p_cb->body_room);
    p_cb->body_off = 0;
    UINT32 left = p_cb->obj_length == 0xFFFFFFFF ? p_cb->body_room : p_cb->obj_length - p_cb->sent;
    UINT16 n = left < p_cb->body_room ? (UINT16)left : p_cb->body_room;
    p_cb->cout_active = TRUE;
    bta_fs_co_read(p_cb->fd, p_cb->p_body, n, BTA_FTC_CI_READ_EVT, 0, p_cb->app_id);
    return OBX_RSP_OK;
}

UINT8 bta_ftc_send_get_req(tBTA_FTC_CB* p_cb) {
    if (p_cb->aborting == FTC_ABORT_REQ) {
        bta_ftc_send_abort_req(p_cb);
        return OBX_RSP_OK;
    }
    BT_HDR* p = p_cb->p_req;
    p_cb->p_req = NULL;
    if (OBX_GetReq(p_cb->obx_handle, TRUE, p) != OBX_SUCCESS) return 8;
    p_cb->req_pending = TRUE;
    return OBX_RSP_OK;
}

void bta_ftc_proc_get_rsp(tBTA_FTC_CB* p_cb, tBTA_FTC_OBX_EVT* p_evt) {
    UINT8 rsp = p_evt->rsp_code & 0x7F;
    p_cb->req_pending = FALSE;
    if (rsp == OBX_RSP_OK || rsp == OBX_RSP_CONTINUE) {
        if (p_cb->aborting) {
            utl_freebuf((void**)&p_evt->p_pkt);
            if (rsp == OBX_RSP_CONTINUE && p_cb->aborting == FTC_ABORT_REQ)
                bta_ftc_send_abort_req(p_cb);
            else if (p_cb->aborting == FTC_ABORT_REQ)
                bta_ftc_trans_cmpl(p_cb->local_err ? OBX_RSP_INTERNAL_SERVER_ERROR : 0x4A);
            return;
        }
        BOOLEAN final = rsp == OBX_RSP_OK;
        if (p_cb->first_req_pkt) {
            p_cb->first_req_pkt = FALSE;
            if (p_cb->service == BTA_FTC_PB_SERVICE) {
                bta_ftc_proc_pbap_param(&p_cb->pb, p_evt->p_pkt);
                tBTA_FTC ev;
                memset(&ev, 0, sizeof ev);
                ev.pb = p_cb->pb;
                if (p_cb->p_cback) p_cb->p_cback(BTA_FTC_PB_PARAM_EVT, &ev);
                if (p_cb->fd < 0) {
                    utl_freebuf((void**)&p_evt->p_pkt);
                    bta_ftc_trans_cmpl(p_evt->rsp_code);
                    return;
                }
            }
            UINT32 len;
            p_cb->obj_length = OBX_ReadLengthHdr(p_evt->p_pkt, &len) ? len : 0xFFFFFFFF;
        }
        UINT8 num_body = 0;
        OBX_ReadNumHdrs(p_evt->p_pkt, &num_body);
        if (num_body > 1) {
            utl_freebuf((void**)&p_evt->p_pkt);
            bta_ftc_trans_cmpl(OBX_RSP_BAD_REQUEST);
            return;
        }
        UINT8* body = NULL;
        UINT16 blen = 0;
        BOOLEAN end = FALSE;
        BOOLEAN has_body = OBX_ReadBodyHdr(p_evt->p_pkt, &body, &blen, &end);
        if (has_body && blen > 0) {
            /* the answer is kept until the write call-in */
            p_cb->p_rsp = p_evt->p_pkt;
            p_evt->p_pkt = NULL;
            p_cb->rsp_final = final;
            p_cb->rsp_code = p_evt->rsp_code;
            p_cb->cout_active = TRUE;
            p_cb->sent += blen;
            bta_fs_co_write(p_cb->fd, body, blen, BTA_FTC_CI_WRITE_EVT, 0, p_cb->app_id);
            tBTA_FTC ev;
            memset(&ev, 0, sizeof ev);
            ev.prog.file_size = p_cb->obj_length;
            ev.prog.bytes = blen;
            if (p_cb->p_cback) p_cb->p_cback(BTA_FTC_PROGRESS_EVT, &ev);
            return;
        }
        if (!final) {
            utl_freebuf((void**)&p_evt->p_pkt);
            if (bta_ftc_send_get_req(p_cb) != OBX_RSP_OK) bta_ftc_trans_cmpl(OBX_RSP_INTERNAL_SERVER_ERROR);
            return;
        }
    }
    utl_freebuf((void**)&p_evt->p_pkt);
    bta_ftc_trans_cmpl(p_evt->rsp_code);
}

void bta_ftc_send_abort_req(tBTA_FTC_CB* p_cb) {
    if (p_cb->aborting != FTC_ABORT_REQ) return;
    p_cb->aborting = FTC_ABORT_SENT;
    utl_freebuf((void**)&p_cb->p_req);
    OBX_AbortReq(p_cb->obx_handle, NULL);
    p_cb->req_pending = TRUE;
    bta_sys_start_timer(&p_cb->rsp_timer, BTA_FTC_RSP_TOUT_EVT, BTA_FTC_ABORT_TOUT_MS);
}
