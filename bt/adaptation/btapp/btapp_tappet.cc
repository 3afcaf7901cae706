/* The framework's one-touch sharing (SUB_TAPPET) over the business-card exchange: each
 * enable request is one registration of the exchange, ended by disconnection, error, a
 * search that found nobody or the framework's disable request. */
#include <stdlib.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_api.h"
#include "bta_busapp_api.h"
#include "bta_opc_api.h"
#include "btapp_dm_methods.h"
#include "btapp_modules.h"
#include "btapp_ops.h"
#include "btapp_tappet_msg.h"
#include "gki.h"
#include "platform/platform.h"
#include "vmk_if_server.h"

#define BTAPP_TAPPET_APP_ID 31
#define BTAPP_TAPPET_SECONDS 30
#define BTAPP_TAPPET_DISCOVERY_MARK 4
/* the feature's package name: its hash is what phones running it look for */
#define BTAPP_TAPPET_APP_NAME "com.quintora.bt.app.tappet"

static volatile int vmk_if_tappet_handle = -1;

static void btapp_tappet_send(UINT16 id, const UINT8* p, UINT16 len) {
    UINT8* buf = NULL;
    if (len) {
        buf = (UINT8*)malloc(len);
        if (buf == NULL) {
            __android_log_print(ANDROID_LOG_ERROR, "BTAPP_TAPPET",
                                "Can not allocate memory for p_vmk_if_params\n");
            return;
        }
        memcpy(buf, p, len);
    }
    VMK_IF_CtrlSend(vmk_if_tappet_handle, SUB_TAPPET, id, buf, len);
    free(buf);
}

static void btapp_tappet_finish(BOOLEAN reset_switch) {
    btapp_dm_RecoverScanMode();
    btapp_dm_discovery_in_progress = 0;
    btapp_tappet_send(VMKIF_TAPPET_FINISHED_EVT, NULL, 0);
    BTA_BusAppDeregister(BTAPP_TAPPET_APP_ID);
    if (reset_switch) BTA_OpcSetSwitchMode(0);
}

static void btapp_tappet_cback(UINT8 event, tBTA_BUSAPP* p) {
    UINT8 m[BTAPP_TAPPET_TXRX_LONG];
    switch (event) {
        case BTA_BUSAPP_SEARCH_START_EVT:
            APPL_TRACE_DEBUG("btapp_tappet_cback(): BTA_BUSAPP_SEARCH_START_EVT");
            btapp_tappet_send(VMKIF_TAPPET_SEARCH_STARTED_EVT, NULL, 0);
            break;
        case BTA_BUSAPP_FOUND_EVT:
            APPL_TRACE_DEBUG("btapp_tappet_cback(): BTA_BUSAPP_FOUND_EVT <%s>", p->peer.name);
            break;
        case BTA_BUSAPP_SEARCH_COMP_EVT:
            APPL_TRACE_DEBUG("btapp_tappet_cback(): BTA_BUSAPP_SEARCH_COMP_EVT");
            btapp_tappet_finish(FALSE);
            break;
        case BTA_BUSAPP_CONNECTING_EVT:
            APPL_TRACE_DEBUG("btapp_tappet_cback(): BTA_BUSAPP_CONNECTING_EVT <%s>", p->peer.name);
            break;
        case BTA_BUSAPP_CONNECTED_EVT:
            btapp_tappet_build_connected(p->peer.bd_addr, p->peer.name, m);
            btapp_tappet_send(VMKIF_TAPPET_CONNECTED_EVT, m, BTAPP_TAPPET_CONNECTED_LEN);
            BTA_OpcSetSwitchMode(1);
            break;
        case BTA_BUSAPP_DISCONNECTED_EVT:
            APPL_TRACE_DEBUG("btapp_tappet_cback(): BTA_BUSAPP_DISCONNECTED_EVT");
            btapp_tappet_finish(TRUE);
            break;
        case BTA_BUSAPP_CL_PROGRESS_EVT:
        case BTA_BUSAPP_SR_PROGRESS_EVT: {
            BOOLEAN tx = event == BTA_BUSAPP_CL_PROGRESS_EVT;
            APPL_TRACE_EVENT(" Tappet TXRX Progress evt = %s, prog = %d, sz = %d", tx ? "TX" : "RX",
                             p->prog.bytes, (int)p->prog.obj_size);
            UINT16 n = btapp_tappet_build_progress(tx ? BTAPP_TAPPET_TX_PROGRESS : BTAPP_TAPPET_RX_PROGRESS,
                                                   p->prog.bytes, p->prog.obj_size, m);
            btapp_tappet_send(VMKIF_TAPPET_TXRX_STATUS_EVT, m, n);
            break;
        }
        case BTA_BUSAPP_CL_MOVE_CH_EVT:
        case BTA_BUSAPP_SR_MOVE_CH_EVT: {
            BOOLEAN tx = event == BTA_BUSAPP_CL_MOVE_CH_EVT;
            APPL_TRACE_EVENT(" Tappet TXRX Move-Ch evt = %s, mode = %s", tx ? "TX" : "RX",
                             p->ctrl == 6 ? "AMP" : "BT");
            UINT16 n =
                btapp_tappet_build_short(tx ? BTAPP_TAPPET_TX_MOVED : BTAPP_TAPPET_RX_MOVED, p->ctrl, m);
            btapp_tappet_send(VMKIF_TAPPET_TXRX_STATUS_EVT, m, n);
            break;
        }
        case BTA_BUSAPP_CL_OBJECT_EVT: {
            if (p->object.status == 0)
                APPL_TRACE_EVENT(" Tappet Client: Object Sent [name %s]", p->object.name);
            else if (p->object.status == 3)
                APPL_TRACE_EVENT(" Tappet Client: Object Not Sent [No Permission]");
            else
                APPL_TRACE_EVENT(" Tappet Client: Object Not Sent [Failed]");
            UINT16 n = btapp_tappet_build_short(BTAPP_TAPPET_PUSHED, p->object.status, m);
            btapp_tappet_send(VMKIF_TAPPET_TXRX_STATUS_EVT, m, n);
            break;
        }
        case BTA_BUSAPP_SR_OBJECT_EVT: {
            APPL_TRACE_EVENT(" Tappet Server received: Name [%s]", p->object.name);
            char folder[BTAPP_OP_PATH_LEN];
            btapp_op_exchange_folder(folder, sizeof folder);
            UINT16 n = btapp_tappet_build_received(folder, p->object.name, m);
            btapp_tappet_send(VMKIF_TAPPET_TXRX_STATUS_EVT, m, n);
            break;
        }
        case BTA_BUSAPP_ERROR_EVT:
            APPL_TRACE_DEBUG("btapp_tappet_cback(): BTA_BUSAPP_ERROR_EVT");
            btapp_tappet_finish(TRUE);
            break;
        default:
            APPL_TRACE_ERROR("btapp_tappet_cback(): Unknown event = %d", event);
            break;
    }
}

static UINT8 btapp_tappet_open(void) {
    APPL_TRACE_DEBUG("btapp_tappet_open()");
    char folder[BTAPP_OP_PATH_LEN];
    btapp_op_exchange_folder(folder, sizeof folder);
    if (BTA_BusAppRegister(BTAPP_TAPPET_APP_ID, btapp_tappet_cback, BTAPP_TAPPET_APP_NAME, folder, 0) != 0) {
        APPL_TRACE_WARNING("btapp_tappet_open(): failed");
        return 0;
    }
    btapp_dm_discovery_in_progress = BTAPP_TAPPET_DISCOVERY_MARK;
    BTA_DmSetVisibility(2, 1);
    UINT8 data[64];
    UINT16 n = btapp_tappet_app_data(data, sizeof data);
    BTA_BusAppSetAppInfo(BTAPP_TAPPET_APP_ID, data, n);
    BTA_BusAppActiveConnect(BTAPP_TAPPET_APP_ID, BTAPP_TAPPET_SECONDS);
    return 1;
}

static void btapp_tappet_close(void) {
    APPL_TRACE_DEBUG("btapp_tappet_close()");
    btapp_dm_RecoverScanMode();
    btapp_dm_discovery_in_progress = 0;
    BTA_BusAppDeregister(BTAPP_TAPPET_APP_ID);
    BTA_OpcSetSwitchMode(0);
    btapp_tappet_send(VMKIF_TAPPET_FINISHED_EVT, NULL, 0);
}

static UINT8 btapp_tappet_send_file(const UINT8* p, UINT16 len) {
    char path[256];
    size_t n = p ? strnlen((const char*)p, len) : 0;
    if (n == 0 || n >= sizeof path) return 0;
    memcpy(path, p, n);
    path[n] = '\0';
    BTA_BusAppSendObject(BTAPP_TAPPET_APP_ID, 0xFF, path);
    return 1;
}

static void btapp_tappet_on_rx_ctrl(int handle, UINT16 msg_id, UINT8* p) {
    vmk_if_tappet_handle = handle;
    if (msg_id == VMKIF_SUBSYSTEM_ATTACHED || msg_id == VMKIF_SUBSYSTEM_DETACHED) return;
    UINT16 frame_len = (UINT16)(p[-4] | (p[-3] << 8));
    UINT16 len = frame_len >= 2 ? (UINT16)(frame_len - 2) : 0;
    switch (msg_id) {
        case VMKIF_TAPPET_ENABLE_REQ:
            btapp_tappet_open();
            break;
        case VMKIF_TAPPET_DISABLE_REQ:
            btapp_tappet_close();
            break;
        case VMKIF_TAPPET_SEND_REQ:
            btapp_tappet_send_file(p, len);
            break;
        default:
            APPL_TRACE_DEBUG("%s unknow command %d", "btapp_tappet_on_rx_ctrl", msg_id);
            break;
    }
}

void btapp_tappet_init(void) {
    int r = VMK_IF_ServerInit();
    APPL_TRACE_DEBUG("%s IFS init result = %d", "btapp_tappet_init", r);
    int h = -1;
    r = VMK_IF_RegisterSubSystem(&h, SUB_TAPPET, NULL, btapp_tappet_on_rx_ctrl);
    vmk_if_tappet_handle = h;
    APPL_TRACE_DEBUG("VMK_IF_RegisterSubSystem result = %d vmk_if_tappet_handle = %d", r, h);
}

UINT8 BTAPP_BusappHandleEvents(BT_HDR* p) {
    APPL_TRACE_EVENT("BTAPP_BusappHandleEvents( Event %d )", p->layer_specific);
    APPL_TRACE_WARNING("BTAPP_BusappHandleEvents( unhandled event %d (0x%x) )", p->event, p->event);
    return 1;
}
