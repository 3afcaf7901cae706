/* The data gateway's API and call-ins: each builds a message and posts it to the stack task. */
#include <string.h>

#include "bt_trace.h"
#include "bta_dg_int.h"
#include "gki.h"

// Turns calls into messages that bta_dg_hdl_event acts on; the outcome arrives through the
// callback given to BTA_DgEnable, not as a return value. bta_dg_msg supplies a zeroed buffer, its
// caller fills in the rest and bta_sys_sendmsg takes it over; when no buffer is left the request
// is dropped. BTA_DgEnable must come first, since it registers the handler and its message resets
// the control block.
static const tBTA_SYS_ID_REG bta_dg_reg = {bta_dg_hdl_event, BTA_DgDisable};

static void* bta_dg_msg(UINT16 size, UINT16 event, UINT16 layer_specific) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf(size);
    if (p == NULL) return NULL;
    memset(p, 0, size);
    p->event = event;
    p->layer_specific = layer_specific;
    return p;
}

// p_dst must hold BTA_DG_SERVICE_NAME_LEN + 1 bytes. A longer name is cut to fit, and NULL becomes
// the empty string, which bta_dg_find_scn takes as any name.
static void bta_dg_copy_name(char* p_dst, const char* p_name) {
    if (p_name == NULL) {
        p_dst[0] = 0;
        return;
    }
    strncpy(p_dst, p_name, BTA_DG_SERVICE_NAME_LEN);
    p_dst[BTA_DG_SERVICE_NAME_LEN] = 0;
}

void BTA_DgEnable(tBTA_DG_CBACK* p_cback) {
    // Registering comes before the enable message, because the handler has to be known by the time
    // that message is delivered; the lock keeps other tasks from running halfway through it.
    GKI_sched_lock();
    bta_sys_register(BTA_ID_DG, &bta_dg_reg);
    GKI_sched_unlock();
    tBTA_DG_API_ENABLE* p = (tBTA_DG_API_ENABLE*)bta_dg_msg(sizeof(*p), BTA_DG_API_ENABLE_EVT, 0);
    if (p == NULL) return;
    p->p_cback = p_cback;
    bta_sys_sendmsg(p);
}

void BTA_DgDisable(void) {
    bta_sys_deregister(BTA_ID_DG);
    BT_HDR* p = (BT_HDR*)bta_dg_msg(sizeof(BT_HDR), BTA_DG_API_DISABLE_EVT, 0);
    if (p != NULL) bta_sys_sendmsg(p);
}

void BTA_DgListen(UINT8 service, UINT8 sec_mask, const char* p_service_name, UINT8 app_id) {
    tBTA_DG_API_LISTEN* p = (tBTA_DG_API_LISTEN*)bta_dg_msg(sizeof(*p), BTA_DG_API_LISTEN_EVT, 0);
    if (p == NULL) return;
    bta_dg_copy_name(p->name, p_service_name);
    p->sec_mask = sec_mask;
    p->service = service;
    p->app_id = app_id;
    bta_sys_sendmsg(p);
}

void BTA_DgOpen(BD_ADDR bd_addr, UINT8 service, UINT8 sec_mask, const char* p_service_name, UINT8 app_id) {
    tBTA_DG_API_OPEN* p = (tBTA_DG_API_OPEN*)bta_dg_msg(sizeof(*p), BTA_DG_API_OPEN_EVT, 0);
    if (p == NULL) return;
    bta_dg_copy_name(p->name, p_service_name);
    bdcpy(p->bd_addr, bd_addr);
    p->sec_mask = sec_mask;
    p->service = service;
    p->app_id = app_id;
    bta_sys_sendmsg(p);
}

// handle is the 1-based control block index that the events report, resolved by bta_dg_scb_by_idx.
void BTA_DgClose(UINT16 handle) {
    BT_HDR* p = (BT_HDR*)bta_dg_msg(sizeof(BT_HDR), BTA_DG_API_CLOSE_EVT, handle);
    if (p != NULL) bta_sys_sendmsg(p);
}

void BTA_DgShutdown(UINT16 handle) {
    BT_HDR* p = (BT_HDR*)bta_dg_msg(sizeof(BT_HDR), BTA_DG_API_SHUTDOWN_EVT, handle);
    if (p != NULL) bta_sys_sendmsg(p);
}

// Takes RFCOMM's port handle, unlike BTA_DgClose: the handler finds the block through the port
// map.
void bta_dg_ci_tx_ready(UINT16 port_handle) {
    BT_HDR* p = (BT_HDR*)bta_dg_msg(sizeof(BT_HDR), BTA_DG_CI_TX_READY_EVT, port_handle);
    if (p != NULL) bta_sys_sendmsg(p);
}

void bta_dg_ci_rx_ready(UINT16 port_handle) {
    BT_HDR* p = (BT_HDR*)bta_dg_msg(sizeof(BT_HDR), BTA_DG_CI_RX_READY_EVT, port_handle);
    if (p != NULL) bta_sys_sendmsg(p);
}

void bta_dg_ci_tx_flow(UINT16 port_handle, BOOLEAN enable) {
    tBTA_DG_CI_TX_FLOW* p = (tBTA_DG_CI_TX_FLOW*)bta_dg_msg(sizeof(*p), BTA_DG_CI_TX_FLOW_EVT, port_handle);
    if (p == NULL) return;
    p->enable = enable ? 1 : 0;
    bta_sys_sendmsg(p);
}

// The caller gives p_buf away, and its event and layer_specific are overwritten.
void bta_dg_ci_rx_writebuf(UINT16 port_handle, BT_HDR* p_buf) {
    /* the buffer itself is the message; its data stays where offset and len say */
    p_buf->event = BTA_DG_CI_RX_WRITEBUF_EVT;
    p_buf->layer_specific = port_handle;
    bta_sys_sendmsg(p_buf);
}

void bta_dg_ci_control(UINT16 port_handle, UINT8 signals, UINT8 values) {
    tBTA_DG_CI_CONTROL* p = (tBTA_DG_CI_CONTROL*)bta_dg_msg(sizeof(*p), BTA_DG_CI_CONTROL_EVT, port_handle);
    if (p == NULL) return;
    p->signals = signals;
    p->values = values;
    bta_sys_sendmsg(p);
}

void bta_dg_ci_rx_write(UINT16) {}
