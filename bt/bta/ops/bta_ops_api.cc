/* Object push server API: each function fills a message and posts it to the stack task. */
#include <stdio.h>
#include <string.h>

#include "bta_ops_int.h"
#include "gki.h"

// Runs on the caller's side of the object push server: the control block is left alone, and
// requests travel as zeroed GKI buffers through bta_sys_sendmsg to bta_ops_hdl_event. Enable
// registers that handler before posting, so its message has a receiver. When no buffer can be had,
// the request is dropped without telling the caller.
static const tBTA_SYS_ID_REG bta_ops_reg = {bta_ops_hdl_event, BTA_OpsDisable};

void BTA_OpsEnable(UINT8 sec_mask, UINT8 formats, const char* p_service_name, tBTA_OPS_CBACK* p_cback,
                   UINT8 srm, UINT8 app_id) {
    GKI_sched_lock();
    bta_sys_register(BTA_ID_OPS, &bta_ops_reg);
    GKI_sched_unlock();
    tBTA_OPS_API_ENABLE* p = (tBTA_OPS_API_ENABLE*)GKI_getbuf(sizeof(tBTA_OPS_API_ENABLE));
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_OPS_API_ENABLE_EVT;
    p->p_cback = p_cback;
    if (p_service_name) snprintf(p->servname, sizeof p->servname, "%s", p_service_name);
    p->formats = formats;
    p->sec_mask = sec_mask;
    p->srm = srm;
    p->app_id = app_id;
    bta_sys_sendmsg(p);
}

static void bta_ops_post(UINT16 event) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->event = event;
    bta_sys_sendmsg(p);
}

void BTA_OpsDisable(void) {
    bta_sys_deregister(BTA_ID_OPS);
    bta_ops_post(BTA_OPS_API_DISABLE_EVT);
}

void BTA_OpsClose(void) {
    bta_ops_post(BTA_OPS_API_CLOSE_EVT);
}

// Answers a BTA_OPS_ACCESS_EVT: oper must repeat the operation asked about, or
// bta_ops_api_accessrsp ignores the message. An empty path counts there as a refusal, even when
// access is allowed.
void BTA_OpsAccessRsp(UINT8 oper, UINT8 access, const char* p_path) {
    tBTA_OPS_API_ACCESSRSP* p = (tBTA_OPS_API_ACCESSRSP*)GKI_getbuf(sizeof(tBTA_OPS_API_ACCESSRSP));
    if (p == NULL) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_OPS_API_ACCESSRSP_EVT;
    p->oper = oper;
    p->flag = access;
    /* a path that does not fit is sent empty, never cut into another path */
    if (p_path && strlen(p_path) < sizeof p->path) strcpy(p->path, p_path);
    bta_sys_sendmsg(p);
}
