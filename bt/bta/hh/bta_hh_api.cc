// The HID host module's requests: each fills a message and posts it to the stack task, so
// they may run in any thread. A request that finds no free buffer is dropped.
#include <string.h>

#include "bt_trace.h"
#include "bta_hh_int.h"
#include "gki.h"

namespace {

// Turns each public call into one message for the stack task. The caller's arguments are copied
// into a GKI buffer whose header holds the event and, in layer_specific, the device handle, and
// bta_sys_sendmsg queues it for bta_hh_hdl_event, which BTA_HhEnable registers through this table.
// Results come back later through the callback given to BTA_HhEnable, so a return from these
// functions says nothing about success.
const tBTA_SYS_ID_REG bta_hh_reg = {bta_hh_hdl_event, BTA_HhDisable};

// Takes ownership of p_data whether or not the message can be sent, so a caller must not touch the
// packet afterwards.
void post_cmd(UINT8 dev_handle, UINT8 t_type, UINT8 param, UINT16 data, UINT8 rpt_id, BT_HDR* p_data) {
    tBTA_HH_CMD_DATA* p = (tBTA_HH_CMD_DATA*)GKI_getbuf(sizeof(tBTA_HH_CMD_DATA));
    if (p == nullptr) {
        // The packet would have no owner left once the request is dropped.
        if (p_data != nullptr) GKI_freebuf(p_data);
        return;
    }
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_HH_API_WRITE_DEV_EVT;
    p->hdr.layer_specific = dev_handle;
    p->t_type = t_type;
    p->param = param;
    p->data = data;
    p->rpt_id = rpt_id;
    p->p_data = p_data;
    bta_sys_sendmsg(p);
}

void post_hdr(UINT16 event, UINT16 layer_specific) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
    if (p == nullptr) return;
    memset(p, 0, sizeof *p);
    p->event = event;
    p->layer_specific = layer_specific;
    bta_sys_sendmsg(p);
}

}  // namespace

void BTA_HhEnable(UINT8 sec_mask, tBTA_HH_CBACK* p_cback) {
    GKI_sched_lock();
    // Registered before the enable message is posted, so the handler is in place when that message
    // is delivered.
    bta_sys_register(BTA_ID_HH, &bta_hh_reg);
    GKI_sched_unlock();
    tBTA_HH_API_ENABLE* p = (tBTA_HH_API_ENABLE*)GKI_getbuf(sizeof(tBTA_HH_API_ENABLE));
    if (p == nullptr) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_HH_API_ENABLE_EVT;
    p->sec_mask = sec_mask;
    p->p_cback = p_cback;
    bta_sys_sendmsg(p);
}

void BTA_HhDisable(void) {
    bta_sys_deregister(BTA_ID_HH);
    post_hdr(BTA_HH_API_DISABLE_EVT, 0);
}

void BTA_HhOpen(BD_ADDR dev_bda, UINT8 mode, UINT8 sec_mask) {
    tBTA_HH_API_CONN* p = (tBTA_HH_API_CONN*)GKI_getbuf(sizeof(tBTA_HH_API_CONN));
    if (p == nullptr) {
        APPL_TRACE_ERROR("No resource to send HID host Connect request.");
        return;
    }
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_HH_API_OPEN_EVT;
    // No handle exists yet; bta_hh_hdl_event finds the slot by bd_addr for this event.
    p->hdr.layer_specific = BTA_HH_INVALID_HANDLE;
    memcpy(p->bd_addr, dev_bda, BD_ADDR_LEN);
    p->sec_mask = sec_mask;
    p->mode = mode;
    bta_sys_sendmsg(p);
}

void BTA_HhClose(UINT8 dev_handle) {
    post_hdr(BTA_HH_API_CLOSE_EVT, dev_handle);
}

void BTA_HhSetReport(UINT8 dev_handle, UINT8 r_type, BT_HDR* p_data) {
    post_cmd(dev_handle, HID_TRANS_SET_REPORT, r_type, 0, 0, p_data);
}

void BTA_HhGetReport(UINT8 dev_handle, UINT8 r_type, UINT8 rpt_id, UINT16 buf_size) {
    // The flag tells the device that a buffer size follows. With buf_size 64 it is set and 64
    // travels in data; with 0 the parameter is the bare report type.
    UINT8 param = buf_size != 0 ? (UINT8)(r_type | HID_PAR_GET_REP_BUFSIZE_FOLLOWS) : r_type;
    post_cmd(dev_handle, HID_TRANS_GET_REPORT, param, buf_size, rpt_id, nullptr);
}

void BTA_HhSetIdle(UINT8 dev_handle, UINT16 idle_rate) {
    post_cmd(dev_handle, HID_TRANS_SET_IDLE, 0, idle_rate, 0, nullptr);
}

void BTA_HhGetIdle(UINT8 dev_handle) {
    post_cmd(dev_handle, HID_TRANS_GET_IDLE, 0, 0, 0, nullptr);
}

void BTA_HhSetProtoMode(UINT8 dev_handle, UINT8 p_type) {
    post_cmd(dev_handle, HID_TRANS_SET_PROTOCOL, p_type, 0, 0, nullptr);
}

void BTA_HhGetProtoMode(UINT8 dev_handle) {
    post_cmd(dev_handle, HID_TRANS_GET_PROTOCOL, 0, 0, 0, nullptr);
}

void BTA_HhSendCtrl(UINT8 dev_handle, UINT8 c_type) {
    post_cmd(dev_handle, HID_TRANS_CONTROL, c_type, 0, 0, nullptr);
}

// Hands p_data over to the module, as BTA_HhSetReport does.
void BTA_HhSendData(UINT8 dev_handle, BT_HDR* p_data) {
    post_cmd(dev_handle, HID_TRANS_DATA, BTA_HH_RPTT_OUTPUT, 0, 0, p_data);
}

void BTA_HhGetDscpInfo(UINT8 dev_handle) {
    post_hdr(BTA_HH_API_GET_DSCP_EVT, dev_handle);
}

// The descriptor is copied behind the message in the same buffer, so the caller may reuse p_dscp
// on return.
void BTA_HhAddDev(BD_ADDR bda, UINT16 attr_mask, UINT8 sub_class, UINT8 app_id, UINT16 dscp_len,
                  const UINT8* p_dscp) {
    if (p_dscp == nullptr) dscp_len = 0;
    // The sum is compared at size_t width, before the cast to UINT16 below. Without this a
    // dscp_len near 65535 would wrap to a small buffer and the copy would overrun it.
    if (sizeof(tBTA_HH_MAINT_DEV) + dscp_len > GKI_MAX_BUF_SIZE) return;
    tBTA_HH_MAINT_DEV* p = (tBTA_HH_MAINT_DEV*)GKI_getbuf((UINT16)(sizeof(tBTA_HH_MAINT_DEV) + dscp_len));
    if (p == nullptr) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_HH_API_MAINT_DEV_EVT;
    p->hdr.layer_specific = BTA_HH_INVALID_HANDLE;
    p->sub_event = BTA_HH_ADD_DEV_EVT;
    memcpy(p->bda, bda, BD_ADDR_LEN);
    p->attr_mask = attr_mask;
    p->sub_class = sub_class;
    p->app_id = app_id;
    p->dscp_info.descriptor_len = dscp_len;
    // Points into this same allocation, so it lives only as long as the message and must not be
    // freed by itself.
    p->dscp_info.descriptor = dscp_len != 0 ? (UINT8*)(p + 1) : nullptr;
    if (dscp_len != 0) memcpy(p + 1, p_dscp, dscp_len);
    bta_sys_sendmsg(p);
}

void BTA_HhRemoveDev(UINT8 dev_handle) {
    tBTA_HH_MAINT_DEV* p = (tBTA_HH_MAINT_DEV*)GKI_getbuf(sizeof(tBTA_HH_MAINT_DEV));
    if (p == nullptr) return;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_HH_API_MAINT_DEV_EVT;
    // A removal is looked up by handle, unlike an add, which goes by address.
    p->hdr.layer_specific = dev_handle;
    p->sub_event = BTA_HH_RMV_DEV_EVT;
    bta_sys_sendmsg(p);
}
