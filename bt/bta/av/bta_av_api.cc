/* The AV module's public functions and call-ins: each fills a pool buffer and posts it to
 * the stack task; nothing happens when no buffer is left. */
#include <string.h>

#include "bt_trace.h"
#include "bta_av_int.h"

static const tBTA_SYS_ID_REG bta_av_reg = {bta_av_hdl_event, BTA_AvDisable};

template <typename T>
static T* av_msg(UINT16 event, UINT16 extra = 0) {
    T* p = (T*)GKI_getbuf((UINT16)(sizeof(T) + extra));
    if (p != NULL) {
        memset(p, 0, sizeof(T));
        p->hdr.event = event;
    }
    return p;
}

void BTA_AvEnable(UINT8 sec_mask, tBTA_AV_FEAT features, tBTA_AV_CBACK* p_cback) {
    GKI_sched_lock();
    bta_sys_register(BTA_ID_AV, &bta_av_reg);
    GKI_sched_unlock();
    tBTA_AV_API_ENABLE* p = av_msg<tBTA_AV_API_ENABLE>(BTA_AV_API_ENABLE_EVT);
    if (p == NULL) return;
    p->sec_mask = sec_mask;
    p->features = features;
    p->p_cback = p_cback;
    bta_sys_sendmsg(p);
}

void BTA_AvDisable(void) {
    bta_sys_deregister(BTA_ID_AV);
    BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
    if (p == NULL) return;
    memset(p, 0, sizeof(*p));
    p->event = BTA_AV_API_DISABLE_EVT;
    bta_sys_sendmsg(p);
}

void BTA_AvRegister(tBTA_AV_CHNL chnl, const char* p_service_name, UINT8 app_id) {
    tBTA_AV_API_REG* p = av_msg<tBTA_AV_API_REG>(BTA_AV_API_REGISTER_EVT);
    if (p == NULL) return;
    p->hdr.layer_specific = chnl;
    if (p_service_name != NULL) strncpy(p->p_service_name, p_service_name, BTA_AV_SERVICE_NAME_LEN);
    p->app_id = app_id;
    bta_sys_sendmsg(p);
}

void BTA_AvDeregister(tBTA_AV_HNDL hndl) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
    if (p == NULL) return;
    memset(p, 0, sizeof(*p));
    p->event = BTA_AV_API_DEREGISTER_EVT;
    p->layer_specific = hndl;
    bta_sys_sendmsg(p);
}

void BTA_AvOpen(BD_ADDR bd_addr, tBTA_AV_HNDL handle, BOOLEAN use_rc, UINT8 sec_mask) {
    tBTA_AV_API_OPEN* p = av_msg<tBTA_AV_API_OPEN>(BTA_AV_API_OPEN_EVT);
    if (p == NULL) return;
    p->hdr.layer_specific = handle;
    memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
    p->use_rc = use_rc;
    p->sec_mask = sec_mask;
    p->switch_res = 0;
    bta_sys_sendmsg(p);
}

void BTA_AvClose(tBTA_AV_HNDL handle) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
    if (p == NULL) return;
    memset(p, 0, sizeof(*p));
    p->event = BTA_AV_API_CLOSE_EVT;
    p->layer_specific = handle;
    bta_sys_sendmsg(p);
}

void BTA_AvDisconnect(BD_ADDR bd_addr) {
    tBTA_AV_API_DISCNT* p = av_msg<tBTA_AV_API_DISCNT>(BTA_AV_API_DISCONNECT_EVT);
    if (p == NULL) return;
    memcpy(p->bd_addr, bd_addr, BD_ADDR_LEN);
    bta_sys_sendmsg(p);
}

void BTA_AvStart(void) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
    if (p == NULL) return;
    memset(p, 0, sizeof(*p));
    p->event = BTA_AV_API_START_EVT;
    bta_sys_sendmsg(p);
}

void BTA_AvStop(BOOLEAN suspend) {
    tBTA_AV_API_STOP* p = av_msg<tBTA_AV_API_STOP>(BTA_AV_API_STOP_EVT);
    if (p == NULL) return;
    p->flush = TRUE;
    p->suspend = suspend;
    bta_sys_sendmsg(p);
}

void BTA_AvReconfig(tBTA_AV_HNDL hndl, BOOLEAN suspend, UINT8 sep_info_idx, UINT8* p_codec_info,
                    UINT8 num_protect, UINT8* p_protect_info) {
    const UINT16 plen = (UINT16)(num_protect ? AVDT_PROTECT_SIZE : 0);
    tBTA_AV_API_RCFG* p = av_msg<tBTA_AV_API_RCFG>(BTA_AV_API_RECONFIG_EVT, plen);
    if (p == NULL) return;
    p->hdr.layer_specific = hndl;
    p->suspend = suspend;
    p->sep_info_idx = sep_info_idx;
    memcpy(p->codec_info, p_codec_info, AVDT_CODEC_SIZE);
    p->num_protect = num_protect;
    p->p_protect_info = (UINT8*)(p + 1);
    if (plen && p_protect_info) memcpy(p->p_protect_info, p_protect_info, plen);
    bta_sys_sendmsg(p);
}

static void av_protect(UINT16 event, tBTA_AV_HNDL hndl, UINT8 err, UINT8* p_data, UINT16 len) {
    tBTA_AV_API_PROTECT* p = av_msg<tBTA_AV_API_PROTECT>(event, len);
    if (p == NULL) return;
    p->hdr.layer_specific = hndl;
    p->len = len;
    p->error_code = err;
    if (p_data != NULL && len > 0) {
        p->p_data = (UINT8*)(p + 1);
        memcpy(p->p_data, p_data, len);
    }
    bta_sys_sendmsg(p);
}

void BTA_AvProtectReq(tBTA_AV_HNDL hndl, UINT8* p_data, UINT16 len) {
    av_protect(BTA_AV_API_PROTECT_REQ_EVT, hndl, 0, p_data, len);
}

void BTA_AvProtectRsp(tBTA_AV_HNDL hndl, UINT8 error_code, UINT8* p_data, UINT16 len) {
    av_protect(BTA_AV_API_PROTECT_RSP_EVT, hndl, error_code, p_data, len);
}

void BTA_AvOpenRc(tBTA_AV_HNDL handle) {
    tBTA_AV_API_OPEN_RC* p = av_msg<tBTA_AV_API_OPEN_RC>(BTA_AV_API_RC_OPEN_EVT);
    if (p == NULL) return;
    p->hdr.layer_specific = handle;
    bta_sys_sendmsg(p);
}

void BTA_AvCloseRc(UINT8 rc_handle) {
    tBTA_AV_API_CLOSE_RC* p = av_msg<tBTA_AV_API_CLOSE_RC>(BTA_AV_API_RC_CLOSE_EVT);
    if (p == NULL) return;
    p->hdr.layer_specific = rc_handle;
    bta_sys_sendmsg(p);
}

void BTA_AvRemoteCmd(UINT8 rc_handle, UINT8 label, UINT8 rc_id, UINT8 key_state) {
    tBTA_AV_API_REMOTE_CMD* p = av_msg<tBTA_AV_API_REMOTE_CMD>(BTA_AV_API_REMOTE_CMD_EVT);
    if (p == NULL) return;
    p->hdr.layer_specific = rc_handle;
    p->handle = rc_handle;
    p->label = label;
    p->op_id = rc_id;
    p->key_state = key_state;
    bta_sys_sendmsg(p);
}

static void av_vendor(UINT16 event, UINT8 rc_handle, UINT8 label, UINT8 code, UINT8* p_data, UINT16 len,
                      UINT32 company_id) {
    if (len > BTA_AV_VENDOR_DATA_MAX) return;
    tBTA_AV_API_VENDOR* p = av_msg<tBTA_AV_API_VENDOR>(event, len);
    if (p == NULL) return;
    p->hdr.layer_specific = rc_handle;
    p->handle = rc_handle;
    p->label = label;
    p->code = code;
    p->company_id = company_id;
    p->len = len;
    if (p_data != NULL && len > 0) {
        p->p_data = (UINT8*)(p + 1);
        memcpy(p->p_data, p_data, len);
    }
    bta_sys_sendmsg(p);
}

void BTA_AvVendorCmd(UINT8 rc_handle, UINT8 label, UINT8 cmd_code, UINT8* p_data, UINT16 len) {
    av_vendor(BTA_AV_API_VENDOR_CMD_EVT, rc_handle, label, cmd_code, p_data, len, p_bta_av_cfg->company_id);
}

void BTA_AvVendorRsp(UINT8 rc_handle, UINT8 label, UINT8 rsp_code, UINT8* p_data, UINT16 len,
                     UINT32 company_id) {
    av_vendor(BTA_AV_API_VENDOR_RSP_EVT, rc_handle, label, rsp_code, p_data, len,
              company_id ? company_id : p_bta_av_cfg->company_id);
}

/* ---- call-ins of the A2DP call-outs ---- */

void bta_av_ci_setconfig(tBTA_AV_HNDL hndl, UINT8 err_code, UINT8 category, UINT8 num_seid, UINT8* p_seid,
                         BOOLEAN recfg_needed) {
    tBTA_AV_CI_SETCONFIG* p = av_msg<tBTA_AV_CI_SETCONFIG>(
        err_code == 0 ? BTA_AV_CI_SETCONFIG_OK_EVT : BTA_AV_CI_SETCONFIG_FAIL_EVT, num_seid);
    if (p == NULL) return;
    p->hdr.layer_specific = hndl;
    p->hndl = hndl;
    p->err_code = err_code;
    p->category = category;
    p->recfg_needed = recfg_needed;
    p->num_seid = num_seid;
    if (num_seid > 0 && p_seid != NULL) {
        p->p_seid = (UINT8*)(p + 1);
        memcpy(p->p_seid, p_seid, num_seid);
    }
    bta_sys_sendmsg(p);
}

void bta_av_ci_src_data_ready(tBTA_AV_CHNL chnl) {
    tBTA_AV_CI_DATA* p = av_msg<tBTA_AV_CI_DATA>(BTA_AV_CI_SRC_DATA_READY_EVT);
    if (p == NULL) return;
    p->hdr.layer_specific = chnl;
    p->chnl = chnl;
    bta_sys_sendmsg(p);
}
