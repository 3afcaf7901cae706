/* Call-ins: the platform's late answers to the device manager's call-outs, posted from
 * any thread and acted on in the stack task. */
#include <string.h>

#include "bta_dm_int.h"
#include "btm_sec_int.h"

typedef struct {
    BT_HDR hdr;
    BD_ADDR bd_addr;
    UINT8 io_cap;
    UINT8 oob_data;
    UINT8 auth_req;
} tBTA_DM_CI_IO_REQ;

typedef struct {
    BT_HDR hdr;
    BD_ADDR bd_addr;
    UINT8 c[16];
    UINT8 r[16];
    UINT8 accept;
} tBTA_DM_CI_RMT_OOB;

UINT8 bta_dm_ci_io_req(const BD_ADDR bd, UINT8 io_cap, UINT8 oob_data, UINT8 auth_req) {
    tBTA_DM_CI_IO_REQ* p = (tBTA_DM_CI_IO_REQ*)GKI_getbuf(sizeof *p);
    if (p == NULL) return 0;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_DM_CI_IO_REQ_EVT;
    memcpy(p->bd_addr, bd, BD_ADDR_LEN);
    p->io_cap = io_cap;
    p->oob_data = oob_data;
    p->auth_req = auth_req;
    bta_sys_sendmsg(p);
    return 1;
}

UINT8 bta_dm_ci_rmt_oob(BOOLEAN accept, const BD_ADDR bd, const UINT8* c, const UINT8* r) {
    tBTA_DM_CI_RMT_OOB* p = (tBTA_DM_CI_RMT_OOB*)GKI_getbuf(sizeof *p);
    if (p == NULL) return 0;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_DM_CI_RMT_OOB_EVT;
    memcpy(p->bd_addr, bd, BD_ADDR_LEN);
    if (c) memcpy(p->c, c, 16);
    if (r) memcpy(p->r, r, 16);
    p->accept = accept ? 1 : 0;
    bta_sys_sendmsg(p);
    return 1;
}

static void bta_dm_ci_io_req_act(tBTA_DM_CI_IO_REQ* p) {
    BTM_IoCapRsp(p->bd_addr, p->io_cap, p->oob_data, p->auth_req);
}

static void bta_dm_ci_rmt_oob_act(tBTA_DM_CI_RMT_OOB* p) {
    BTM_RemoteOobDataReply(p->accept ? BTM_SUCCESS : BTM_NOT_AUTHORIZED, p->bd_addr, p->c, p->r);
}

void bta_dm_ci_execute(BT_HDR* p_msg) {
    if (p_msg->event == BTA_DM_CI_IO_REQ_EVT)
        bta_dm_ci_io_req_act((tBTA_DM_CI_IO_REQ*)p_msg);
    else
        bta_dm_ci_rmt_oob_act((tBTA_DM_CI_RMT_OOB*)p_msg);
}
