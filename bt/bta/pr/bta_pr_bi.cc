/* The printing client's imaging bridge: an image job goes to the printer's imaging responder
 * through the imaging client (register, image push, capabilities, PutImage, deregister).
 * The imaging client's events come back in "BTU" and are turned into the printing client's
 * own; an image job stays in W4 conn at the table's level. */
#include <stdio.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_bic_api.h"
#include "bta_pr_int.h"
#include "gki.h"

static void bta_pr_bi_post(UINT16 event, UINT8 status, const tBTA_PR_AUTH* p_auth) {
    tBTA_PR_OBX_EVT* m = (tBTA_PR_OBX_EVT*)GKI_getbuf(sizeof(tBTA_PR_OBX_EVT));
    if (m == NULL) return;
    memset(m, 0, sizeof *m);
    m->hdr.event = event;
    m->status = status;
    if (p_auth) m->auth = *p_auth;
    bta_sys_sendmsg(m);
}

static void bta_pr_bi_done(tBTA_PR_CB* p_cb, UINT8 status) {
    p_cb->bi_putting = FALSE;
    if (p_cb->cmpl_posted) return;
    p_cb->cmpl_posted = TRUE;
    bta_pr_bi_post(BTA_PR_OBX_CMPL_EVT, status, NULL);
}

/* The descriptor of the job's image: the framework's parameters where it gave them, the
 * file's own encoding, pixel size and length for what it left out. */
BOOLEAN bta_pr_bi_desc(const tBTA_PR_CB* p_cb, tBIP_IMAGE_DESC* d) {
    memset(d, 0, sizeof *d);
    if (p_cb->has_bi) {
        d->size = p_cb->bi.size;
        d->pixel.w1 = p_cb->bi.w1;
        d->pixel.h1 = p_cb->bi.h1;
        d->pixel.w2 = p_cb->bi.w2;
        d->pixel.h2 = p_cb->bi.h2;
        snprintf(d->encoding, sizeof d->encoding, "%.9s", p_cb->bi.encoding);
        d->transform = p_cb->bi.transform;
    }
    return bta_bi_file_desc(p_cb->path, d);
}

static void bta_pr_bic_cback(UINT8 event, tBTA_BIC* p_data) {
    tBTA_PR_CB* p_cb = &bta_pr_cb;
    APPL_TRACE_DEBUG("bta_pr_bic_cback: event [%d]", event);
    tBTA_PR ev;
    memset(&ev, 0, sizeof ev);
    switch (event) {
        case BTA_BIC_REG_EVT:
            if (p_data->handle == BTA_BIC_NO_HANDLE) {
                APPL_TRACE_WARNING("BTA_PR: the imaging client is busy");
                p_cb->bic_reg = FALSE;
                bta_pr_bi_post(BTA_PR_OBX_CLOSE_EVT, BTA_PR_FAIL, NULL);
                break;
            }
            p_cb->bic_handle = p_data->handle;
            if (p_cb->bic_stop) {
                /* the job was closed before the client answered */
                BTA_BicDeRegister(p_cb->bic_handle);
                p_cb->bic_handle = BTA_BIC_NO_HANDLE;
                p_cb->bic_reg = FALSE;
                bta_pr_bi_post(BTA_PR_OBX_CLOSE_EVT, 0, NULL);
                break;
            }
            p_cb->bic_conn = TRUE;
            BTA_BicImagePush(p_cb->bic_handle, p_cb->bd_addr, BIP_SVC_PUSH);
            break;
        case BTA_BIC_OPEN_EVT:
            /* the job is the printer's once it says it takes the image */
            if (p_cb->bic_stop) break;
            BTA_BicImagingCapabilities(p_cb->bic_handle);
            break;
        case BTA_BIC_CAPS_EVT: {
            tBIP_IMAGE_DESC d;
            if (p_cb->bic_stop) {
                BTA_BicFreeXmlData(BTA_BIC_XML_CAPS, (void**)&p_data->caps.p_caps);
                break;
            }
            BOOLEAN desc = bta_pr_bi_desc(p_cb, &d);
            /* a responder that did not say what it takes decides by itself */
            BOOLEAN take = desc && (p_data->caps.p_caps == NULL ||
                                    BTA_BicCheckImageFormat(p_data->caps.p_caps, &d, d.size));
            BTA_BicFreeXmlData(BTA_BIC_XML_CAPS, (void**)&p_data->caps.p_caps);
            if (!take) {
                /* the next allowed service may take it as it is */
                if (desc)
                    APPL_TRACE_WARNING("BTA_PR: the imaging printer takes no %s image of %dx%d, %u bytes",
                                       d.encoding, d.pixel.w1, d.pixel.h1, (unsigned)d.size);
                else
                    APPL_TRACE_WARNING("BTA_PR: %s is no image the imaging printer can be told of",
                                       p_cb->path);
                p_cb->bi_next = TRUE;
                BTA_BicDeRegister(p_cb->bic_handle);
                break;
            }
            bta_sys_conn_open(BTA_ID_PR, p_cb->app_id, p_cb->bd_addr);
            ev.service = BTA_PR_SVC_BIP;
            if (p_cb->p_cback) p_cb->p_cback(BTA_PR_OPEN_EVT, &ev);
            APPL_TRACE_EVENT("BTA_PR: PutImage %s %s %dx%d %u bytes", p_cb->path, d.encoding, d.pixel.w1,
                             d.pixel.h1, (unsigned)d.size);
            p_cb->bi_putting = TRUE;
            p_cb->obj_size = d.size;
            BTA_BicPutImage(p_cb->bic_handle, p_cb->path, &d);
            break;
        }
        case BTA_BIC_PROGRESS_EVT:
            ev.prog.obj_size = p_data->prog.obj_size;
            ev.prog.bytes = p_data->prog.bytes;
            p_cb->sent = p_data->prog.bytes;
            if (p_cb->p_cback) p_cb->p_cback(BTA_PR_PROGRESS_EVT, &ev);
            break;
        case BTA_BIC_PUT_CMPL_EVT:
            if (p_data->put.status != BTA_BIC_OK)
                APPL_TRACE_WARNING("BTA_PR: the printer refused the image (0x%02x)", p_data->put.rsp_code);
            bta_pr_bi_done(p_cb, p_data->put.status == BTA_BIC_OK ? BTA_PR_OK
                                 : p_data->put.rsp_code == OBX_RSP_UNAUTHORIZED ||
                                         p_data->put.rsp_code == OBX_RSP_FORBIDDEN
                                     ? BTA_PR_NO_PERMISSION
                                     : BTA_PR_FAIL);
            break;
        case BTA_BIC_THUMB_REQ_EVT:
            /* the image is stored; a print job has no thumbnail to give */
            if (p_cb->p_cback) p_cb->p_cback(BTA_PR_THUMBNAIL_EVT, &ev);
            bta_pr_bi_done(p_cb, BTA_PR_OK);
            break;
        case BTA_BIC_AUTH_EVT: {
            tBTA_PR_AUTH a;
            memset(&a, 0, sizeof a);
            a.userid_required = p_data->auth.userid_required;
            a.realm_len =
                p_data->auth.realm_len < sizeof a.realm ? p_data->auth.realm_len : (UINT8)sizeof a.realm;
            memcpy(a.realm, p_data->auth.realm, a.realm_len);
            bta_pr_bi_post(BTA_PR_OBX_PASSWORD_EVT, 0, &a);
            break;
        }
        case BTA_BIC_ABORT_EVT:
            /* the aborted put is over: the connection goes next */
            p_cb->bi_putting = FALSE;
            if (p_cb->bic_handle != BTA_BIC_NO_HANDLE) BTA_BicDeRegister(p_cb->bic_handle);
            break;
        case BTA_BIC_CLOSE_EVT:
            p_cb->bi_putting = FALSE;
            p_cb->bic_conn = FALSE;
            if (p_cb->bic_handle != BTA_BIC_NO_HANDLE) BTA_BicDeRegister(p_cb->bic_handle);
            p_cb->bic_handle = BTA_BIC_NO_HANDLE;
            p_cb->bic_reg = FALSE;
            if (p_cb->bi_next && !p_cb->bic_stop) {
                /* refused by its capabilities: on to the next candidate */
                p_cb->bi_next = FALSE;
                p_cb->service = 0;
                bta_pr_bi_post(BTA_PR_SDP_NEXT_EVT, 0, NULL);
                break;
            }
            p_cb->bi_next = FALSE;
            bta_pr_bi_post(BTA_PR_OBX_CLOSE_EVT,
                           p_data->status == BTA_BIC_OK           ? 0
                           : p_data->status == BTA_BIC_NO_SERVICE ? BTA_PR_NO_SERVICE
                                                                  : BTA_PR_FAIL,
                           NULL);
            break;
        default:
            APPL_TRACE_WARNING("bta_pr_bic_cback unhandled event");
            break;
    }
}

/* ---- the entries of the imaging action table ---- */

static void bta_pr_snd_part_act(void*, BT_HDR*) {
    /* partial images are asked by a printer that pulls a referenced image, which the image
     * push this client runs never offers */
    APPL_TRACE_DEBUG("BTA_PR partial-image answer without a referenced-objects service");
}

static void bta_pr_bi_deregister(void* p, BT_HDR*) {
    tBTA_PR_CB* p_cb = (tBTA_PR_CB*)p;
    if (p_cb->bic_handle != BTA_BIC_NO_HANDLE) {
        BTA_BicDeRegister(p_cb->bic_handle);
        if (!p_cb->bic_conn) {
            /* registered without a connection: nothing will close */
            p_cb->bic_handle = BTA_BIC_NO_HANDLE;
            p_cb->bic_reg = FALSE;
            bta_pr_bi_post(BTA_PR_OBX_CLOSE_EVT, 0, NULL);
        }
    } else if (p_cb->bic_reg) {
        p_cb->bic_stop = TRUE; /* the registration's answer ends it */
    } else {
        bta_pr_bi_post(BTA_PR_OBX_CLOSE_EVT, 0, NULL);
    }
}

static void bta_pr_bi_register(void* p, BT_HDR*) {
    tBTA_PR_CB* p_cb = (tBTA_PR_CB*)p;
    p_cb->bic_reg = TRUE;
    p_cb->bic_stop = FALSE;
    p_cb->bic_conn = FALSE;
    p_cb->bi_putting = FALSE;
    p_cb->bi_next = FALSE;
    BTA_BicRegister(bta_pr_bic_cback, p_cb->app_id);
}

static void bta_pr_bi_freexmldata(void*, BT_HDR*) {
    /* the capabilities are given back to the imaging client as soon as they are read */
}

static void bta_pr_bi_auth_rsp(void* p, BT_HDR* p_msg) {
    tBTA_PR_CB* p_cb = (tBTA_PR_CB*)p;
    const tBTA_PR_API_AUTHRSP* a = (const tBTA_PR_API_AUTHRSP*)p_msg;
    if (p_cb->bic_handle == BTA_BIC_NO_HANDLE) return;
    char pw[17], uid[31];
    snprintf(pw, sizeof pw, "%.*s", a->password_len, a->password);
    snprintf(uid, sizeof uid, "%.*s", a->userid_len, a->userid);
    BTA_BicAuthRsp(p_cb->bic_handle, pw, a->userid_len ? uid : NULL);
}

tBTA_PR_BI_ACT* const bta_pr_bi_action[BTA_PR_BI_NUM_ACT] = {
    bta_pr_snd_part_act, bta_pr_bi_deregister, bta_pr_bi_register, bta_pr_bi_freexmldata, bta_pr_bi_auth_rsp,
};

/* the imaging side of stopping a job: an image on its way is aborted first */
void bta_pr_bi_stop(tBTA_PR_CB* p_cb) {
    p_cb->bi_next = FALSE; /* a stopped job goes nowhere else */
    if (p_cb->bi_putting && !p_cb->abort_sent && p_cb->bic_handle != BTA_BIC_NO_HANDLE) {
        p_cb->abort_sent = TRUE;
        if (p_cb->close_status == BTA_PR_OK) p_cb->close_status = BTA_PR_ABORTED;
        BTA_BicAbort(p_cb->bic_handle);
        return;
    }
    p_bta_pr_cfg->p_bi_action[BTA_PR_BI_DEREGISTER](p_cb, NULL);
}
