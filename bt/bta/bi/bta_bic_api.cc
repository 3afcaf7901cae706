/* The imaging client's API: each call fills one message and posts it to the stack task. */
#include <stdio.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_bic_int.h"
#include "gki.h"

/* the frame knows the module before its first message can arrive */
void bta_bi_first_use(void) {
    // The lock keeps the marker's test and its clearing together, so that two tasks making their
    // first call cannot both install the module.
    GKI_sched_lock();
    if (bta_bic_cb.reg_marker == BTA_BIC_REG_MARKER) {
        bta_bic_cb.reg_marker = 0;
        bta_bi_install();
    }
    GKI_sched_unlock();
}

// The handle comes later, in BTA_BIC_REG_EVT; it is BTA_BIC_NO_HANDLE when another user holds the
// client. Without a buffer no event follows.
void BTA_BicRegister(tBTA_BIC_CBACK* p_cback, UINT8 app_id) {
    bta_bi_first_use();
    tBTA_BIC_API_REG* p = (tBTA_BIC_API_REG*)GKI_getbuf(sizeof(tBTA_BIC_API_REG));
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_BIC_API_REG_EVT;
    p->p_cback = p_cback;
    p->app_id = app_id;
    bta_sys_sendmsg(p);
}

void BTA_BicDeRegister(UINT8 handle) {
    tBTA_BIC_API_DEREG* p = (tBTA_BIC_API_DEREG*)GKI_getbuf(sizeof(tBTA_BIC_API_DEREG));
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_BIC_API_DEREG_EVT;
    p->handle = handle;
    bta_sys_sendmsg(p);
}

// The zeroed message lets a field that the caller leaves out read as absent: an empty path, a
// password length of 0. On NULL the API calls drop the request without an event.
static tBTA_BIC_API_REQ* bta_bic_req(UINT8 handle, UINT8 op) {
    tBTA_BIC_API_REQ* p = (tBTA_BIC_API_REQ*)GKI_getbuf(sizeof(tBTA_BIC_API_REQ));
    if (p == NULL) return NULL;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_BIC_API_REQ_EVT;
    p->op = op;
    p->handle = handle;
    return p;
}

// A null path leaves the field empty, and the handler then refuses the put for want of a file
// name.
static void bta_bic_set_path(tBTA_BIC_API_REQ* p, const char* p_path) {
    if (p_path == NULL) return;
    /* a path the imaging core cannot take is refused whole, never cut to another file */
    if (strlen(p_path) >= sizeof p->path)
        p->path_cut = TRUE;
    else
        snprintf(p->path, sizeof p->path, "%s", p_path);
}

// A push while a connection exists is ignored by the handler, with a trace and no event.
void BTA_BicImagePush(UINT8 handle, const BD_ADDR bd_addr, UINT8 service) {
    tBTA_BIC_API_REQ* p = bta_bic_req(handle, BTA_BIC_OP_PUSH);
    if (p == NULL) return;
    memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
    p->service = service;
    bta_sys_sendmsg(p);
}

void BTA_BicImagingCapabilities(UINT8 handle) {
    tBTA_BIC_API_REQ* p = bta_bic_req(handle, BTA_BIC_OP_CAPS);
    if (p) bta_sys_sendmsg(p);
}

void BTA_BicPutImage(UINT8 handle, const char* p_path, const tBIP_IMAGE_DESC* p_desc) {
    tBTA_BIC_API_REQ* p = bta_bic_req(handle, BTA_BIC_OP_PUT_IMAGE);
    if (p == NULL) return;
    bta_bic_set_path(p, p_path);
    if (p_desc) p->desc = *p_desc;
    // The descriptor is copied whole, so its encoding is ended here in case the caller's text
    // fills the field.
    p->desc.encoding[sizeof p->desc.encoding - 1] = 0;
    bta_sys_sendmsg(p);
}

void BTA_BicPutThumbnail(UINT8 handle, const char* p_path, const char* p_img_handle) {
    tBTA_BIC_API_REQ* p = bta_bic_req(handle, BTA_BIC_OP_PUT_THM);
    if (p == NULL) return;
    bta_bic_set_path(p, p_path);
    // At most seven characters are read, so a longer handle is cut.
    if (p_img_handle) snprintf(p->img_handle, sizeof p->img_handle, "%.7s", p_img_handle);
    bta_sys_sendmsg(p);
}

void BTA_BicAuthRsp(UINT8 handle, const char* p_password, const char* p_userid) {
    tBTA_BIC_API_REQ* p = bta_bic_req(handle, BTA_BIC_OP_AUTH);
    if (p == NULL) return;
    if (p_password) {
        // The length is counted on the copy, so it matches what is stored: a password of 20
        // characters gives 16.
        snprintf(p->password, sizeof p->password, "%.16s", p_password);
        p->password_len = (UINT8)strlen(p->password);
    }
    if (p_userid) {
        snprintf(p->userid, sizeof p->userid, "%.30s", p_userid);
        p->userid_len = (UINT8)strlen(p->userid);
    }
    bta_sys_sendmsg(p);
}

// The answer is BTA_BIC_ABORT_EVT, which comes even when nothing is running.
void BTA_BicAbort(UINT8 handle) {
    tBTA_BIC_API_REQ* p = bta_bic_req(handle, BTA_BIC_OP_ABORT);
    if (p) bta_sys_sendmsg(p);
}
