/* The file-transfer client's imaging bridge: a peer's imaging responder takes image pushes
 * through the imaging client (register, image push, capabilities, PutImage and the linked
 * thumbnail it asks for, abort, deregister). All run in "BTU". */
#include <stdio.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_ftc_int.h"

static void bta_ftc_bic_evt(tBTA_FTC_CB* p_cb, UINT8 event, tBTA_FTC* p) {
    if (p_cb->p_cback) p_cb->p_cback(event, p);
}

static void bta_ftc_bic_status(tBTA_FTC_CB* p_cb, UINT8 event, UINT8 status) {
    tBTA_FTC ev;
    memset(&ev, 0, sizeof ev);
    ev.status = status;
    bta_ftc_bic_evt(p_cb, event, &ev);
}

/* the client's close event, run as its state machine would */
static void bta_ftc_bic_close_evt(tBTA_FTC_CB* p_cb) {
    BT_HDR m;
    memset(&m, 0, sizeof m);
    m.event = BTA_FTC_SM_CLOSE_EVT;
    bta_ftc_sm_execute(p_cb, BTA_FTC_SM_CLOSE_EVT, (tBTA_FTC_DATA*)&m);
}

void bta_ftc_bic_register(tBTA_FTC_CB* p_cb, tBTA_FTC_DATA* p_data) {
    p_cb->bic_service = p_data ? (UINT8)p_data->api.scn : BIP_SVC_PUSH;
    if (p_cb->bic_service == 0) p_cb->bic_service = BIP_SVC_PUSH;
    p_cb->bi_mode = TRUE;
    BTA_BicRegister(bta_ftc_bic_cback, p_cb->app_id);
}

void bta_ftc_bic_deregister(tBTA_FTC_CB* p_cb, tBTA_FTC_DATA*) {
    if (p_cb->bic_handle != BTA_BIC_NO_HANDLE) BTA_BicDeRegister(p_cb->bic_handle);
    p_cb->bic_handle = BTA_BIC_NO_HANDLE;
}

void bta_ftc_bic_authrsp(tBTA_FTC_CB* p_cb, tBTA_FTC_DATA* p_data) {
    if (p_cb->bic_handle == BTA_BIC_NO_HANDLE) return;
    BTA_BicAuthRsp(p_cb->bic_handle, p_data->api.name, p_data->api.path[0] ? p_data->api.path : NULL);
}

void bta_ftc_bic_freexml(tBTA_FTC_CB* p_cb, tBTA_FTC_DATA*) {
    BTA_BicFreeXmlData(BTA_BIC_XML_CAPS, (void**)&p_cb->p_bi_caps);
}

void bta_ftc_bic_putact(tBTA_FTC_CB* p_cb, tBTA_FTC_DATA* p_data) {
    const char* path = p_data->api.path;
    if (p_cb->thm_pending) {
        /* the responder's own ask: the thumbnail of the image it just stored */
        p_cb->thm_pending = FALSE;
        BTA_BicPutThumbnail(p_cb->bic_handle, path, p_cb->thm_handle);
        return;
    }
    snprintf(p_cb->path, sizeof p_cb->path, "%s", path);
    tBIP_IMAGE_DESC d;
    memset(&d, 0, sizeof d);
    if (bta_bi_file_desc(p_cb->path, &d) && BTA_BicCheckImageFormat(p_cb->p_bi_caps, &d, d.size)) {
        BTA_BicPutImage(p_cb->bic_handle, p_cb->path, &d);
        return;
    }
    APPL_TRACE_WARNING("FTC: the imaging responder takes no image like [%s]", p_cb->path);
    bta_ftc_bic_status(p_cb, BTA_FTC_PUT_CMPL_EVT, BTA_FTC_FAIL);
}

void bta_ftc_bic_abortact(tBTA_FTC_CB* p_cb, tBTA_FTC_DATA*) {
    if (p_cb->bic_handle != BTA_BIC_NO_HANDLE) BTA_BicAbort(p_cb->bic_handle);
}

tBTA_FTC_BI_ACT* const bat_ftc_bi_action[BTA_FTC_BI_NUM_ACT] = {
    bta_ftc_bic_register, bta_ftc_bic_deregister, bta_ftc_bic_authrsp,
    bta_ftc_bic_freexml,  bta_ftc_bic_putact,     bta_ftc_bic_abortact,
};

void bta_ftc_bic_cback(UINT8 event, tBTA_BIC* p_data) {
    tBTA_FTC_CB* p_cb = &bta_ftc_cb;
    APPL_TRACE_DEBUG("bta_ftc_bic_cback: event [%d]", event);
    tBTA_FTC ev;
    memset(&ev, 0, sizeof ev);
    switch (event) {
        case BTA_BIC_REG_EVT:
            if (p_data->handle == BTA_BIC_NO_HANDLE) {
                bta_ftc_bic_close_evt(p_cb);
                break;
            }
            p_cb->bic_handle = p_data->handle;
            APPL_TRACE_DEBUG("handle: %d", p_cb->bic_handle);
            if (p_cb->bi_close) {
                p_cb->bi_close = FALSE;
                bat_ftc_bi_action[BTA_FTC_BI_DEREGISTER](p_cb, NULL);
                bta_ftc_bic_close_evt(p_cb);
                break;
            }
            BTA_BicImagePush(p_cb->bic_handle, p_cb->bd_addr, p_cb->bic_service);
            break;
        case BTA_BIC_OPEN_EVT:
            p_cb->connected = TRUE;
            bta_sys_conn_open(BTA_ID_FTC, p_cb->app_id, p_cb->bd_addr);
            BTA_BicImagingCapabilities(p_cb->bic_handle);
            ev.service = 13; /* Basic Imaging */
            bta_ftc_bic_evt(p_cb, BTA_FTC_OPEN_EVT, &ev);
            break;
        case BTA_BIC_AUTH_EVT:
            bta_ftc_bic_evt(p_cb, BTA_FTC_AUTH_EVT, &ev);
            break;
        case BTA_BIC_CLOSE_EVT:
            p_cb->path[0] = 0;
            bat_ftc_bi_action[BTA_FTC_BI_DEREGISTER](p_cb, NULL);
            p_cb->bic_handle = BTA_BIC_NO_HANDLE;
            bta_ftc_bic_close_evt(p_cb);
            break;
        case BTA_BIC_PROGRESS_EVT: {
            /* the client's progress counts each piece */
            UINT32 bytes = p_data->prog.bytes;
            ev.prog.file_size = p_data->prog.obj_size;
            ev.prog.bytes = (UINT16)(bytes > p_cb->sent ? bytes - p_cb->sent : 0);
            p_cb->sent = bytes;
            bta_ftc_bic_evt(p_cb, BTA_FTC_PROGRESS_EVT, &ev);
            break;
        }
        case BTA_BIC_PUT_CMPL_EVT:
            ev.status = p_data->put.status == BTA_BIC_OK
                            ? BTA_FTC_OK
                            : bta_ftc_convert_obx_to_ftc_status(p_data->put.rsp_code);
            if (p_data->put.status != BTA_BIC_OK && ev.status == BTA_FTC_OK) ev.status = BTA_FTC_FAIL;
            APPL_TRACE_DEBUG("evt_data.status:%d/%d", ev.status, p_data->put.rsp_code);
            p_cb->sent = 0;
            bta_ftc_bic_evt(p_cb, BTA_FTC_PUT_CMPL_EVT, &ev);
            break;
        case BTA_BIC_THUMB_REQ_EVT:
            memcpy(p_cb->thm_handle, p_data->thumb.img_handle, sizeof p_cb->thm_handle);
            p_cb->thm_handle[BIP_HANDLE_LEN] = 0;
            p_cb->thm_pending = TRUE;
            p_cb->sent = 0;
            APPL_TRACE_DEBUG("name:%s", p_cb->thm_handle);
            ev.thumb.p_path = p_cb->path;
            memcpy(ev.thumb.img_handle, p_cb->thm_handle, sizeof ev.thumb.img_handle);
            bta_ftc_bic_evt(p_cb, BTA_FTC_THUMBNAIL_EVT, &ev);
            break;
        case BTA_BIC_CAPS_EVT:
            BTA_BicFreeXmlData(BTA_BIC_XML_CAPS, (void**)&p_cb->p_bi_caps);
            p_cb->p_bi_caps = p_data->caps.p_caps;
            ev.p_bi_caps = p_cb->p_bi_caps;
            bta_ftc_bic_evt(p_cb, BTA_FTC_BI_CAPS_EVT, &ev);
            break;
        case BTA_BIC_ABORT_EVT:
            APPL_TRACE_DEBUG("TODO: abort rsp. anything todo here?:%d", p_data->abort.result);
            ev.status = p_data->abort.result == BTA_BIC_ABORT_DONE      ? BTA_FTC_ABORTED
                        : p_data->abort.result == BTA_BIC_ABORT_REFUSED ? BTA_FTC_FAIL
                                                                        : BTA_FTC_OK;
            p_cb->sent = 0;
            bta_ftc_bic_evt(p_cb, BTA_FTC_PUT_CMPL_EVT, &ev);
            break;
        default:
            APPL_TRACE_WARNING("bta_ftc_bic_cback unhandled event");
            break;
    }
}
