/* Method/signal tunnel: dispatch of method calls and sending of signals. */
#include "dtun.h"

#include <stdio.h>
#include <string.h>

#include "platform/platform.h"
#include "vmk_if_server.h"

// Routes numbered method calls that arrive on the SUB_DTUN control connection to a table of
// handlers, and sends numbered signals back over the same connection. dtun_server_start brings up
// the socket server and registers dtun_receive_msg with it; the handler table is installed
// separately, and calls that find no table or an empty entry are logged and dropped. Signals go
// out through the handle kept in dtun_cb, so the start must come before the first signal.
#define TAG "DTUN"
#define LOGI(...) __android_log_print(ANDROID_LOG_INFO, TAG, __VA_ARGS__)
#define LOGE(...) __android_log_print(ANDROID_LOG_ERROR, TAG, __VA_ARGS__)

static struct {
    BOOLEAN dtun_initiated;
    // Filled in by VMK_IF_RegisterSubSystem with the subsystem number, not a descriptor, so it
    // stays usable when the client reconnects.
    int dtun_ctrl;
    // Kept as a pointer, so the table must outlive the server. dtun_server_stop leaves it in
    // place, and a restarted server dispatches to the same table.
    const tDTUN_METHOD_TBL* srv_tbl[1];
} dtun_cb;

// Entry id - 1 names method id, so the order must follow the enum in dtun.h: id 1 is entry 0 and
// id 39 is entry 38.
static const char* const kMethodNames[DTUN_METHOD_LAST] = {
    "DTUN_METHOD_DM_GET_LOCAL_INFO",
    "DTUN_METHOD_DM_START_DISCOVERY",
    "DTUN_METHOD_DM_CANCEL_DISCOVERY",
    "DTUN_METHOD_DM_GET_REMOTE_SERVICE_CHANNEL",
    "DTUN_METHOD_DM_GET_REMOTE_SERVICES",
    "DTUN_METHOD_DM_GET_ALL_REMOTE_SERVICES",
    "DTUN_METHOD_DM_CREATE_BONDING",
    "DTUN_METHOD_DM_REMOVE_BONDING",
    "DTUN_METHOD_DM_PIN_REPLY",
    "DTUN_METHOD_DM_PIN_NEG_REPLY",
    "DTUN_METHOD_DM_AUTHORIZE_RSP",
    "DTUN_METHOD_DM_SET_MODE",
    "DTUN_METHOD_DM_SET_NAME",
    "DTUN_METHOD_DM_RESOLVE_NAME",
    "DTUN_METHOD_DM_ADD_DEV",
    "DTUN_METHOD_DM_SSP_CONFIRM_REPLY",
    "DTUN_METHOD_DM_DISC_RMT_DEV",
    "DTUN_METHOD_DM_ADD_SDP_REC",
    "DTUN_METHOD_DM_DEL_SDP_REC",
    "DTUN_METHOD_DM_SET_TESTMODE",
    "DTUN_METHOD_DM_FETCH_REMOTE_DI_INFO",
    "DTUN_METHOD_DM_BLOCK_DEV",
    "DTUN_METHOD_READ_LOCAL_OOB_DATA",
    "DTUN_METHOD_AM_AV_OPEN",
    "DTUN_METHOD_AM_AV_DISC",
    "DTUN_METHOD_AM_AV_STARTSTOP",
    "DTUN_METHOD_OPC_ENABLE",
    "DTUN_METHOD_OPC_CLOSE",
    "DTUN_METHOD_OPS_CLOSE",
    "DTUN_METHOD_OPC_PUSH_OBJECT",
    "DTUN_METHOD_OPC_PULL_VCARD",
    "DTUN_METHOD_OPC_EXCH_VCARD",
    "DTUN_METHOD_OP_GRANT_ACCESS",
    "DTUN_METHOD_OP_SET_OWNER_VCARD",
    "DTUN_METHOD_OP_SET_EXCHANGE_FOLDER",
    "DTUN_METHOD_OP_CREATE_VCARD",
    "DTUN_METHOD_OP_STORE_VCARD",
    "DTUN_METHOD_SDP_ADD_RECORD",
    "DTUN_METHOD_SDP_REMOVE_RECORD",
};

const char* dtun_method_name(UINT16 id) {
    return (id >= 1 && id <= DTUN_METHOD_LAST) ? kMethodNames[id - 1] : "invalid id";
}

static UINT16 get16(const UINT8* p) {
    return (UINT16)(p[0] | p[1] << 8);
}

void dtun_server_start(void) {
    if (dtun_cb.dtun_initiated) {
        LOGI("dtun server already initiated");
        return;
    }
    dtun_cb.dtun_initiated = TRUE;
    VMK_IF_ServerInit();
    // Comes after VMK_IF_ServerInit because that call clears the entry of each subsystem and would
    // wipe an earlier registration.
    VMK_IF_RegisterSubSystem(&dtun_cb.dtun_ctrl, SUB_DTUN, NULL, dtun_receive_msg);
}

void dtun_server_stop(void) {
    if (dtun_cb.dtun_initiated) VMK_IF_UnregisterSubSystem(SUB_DTUN);
    dtun_cb.dtun_initiated = FALSE;
}

void dtun_server_register_interface(int index, const tDTUN_METHOD_TBL* tbl) {
    if (index != 0) return;
    if (dtun_cb.srv_tbl[0] != NULL) {
        LOGE("WARNING : dtun interface busy");
        return;
    }
    dtun_cb.srv_tbl[0] = tbl;
    LOGI("Register DTUN interface [%d]", index);
}

int dtun_server_send_signal(const UINT8* msg) {
    // The length is taken from the message itself, so the caller's buffer must hold len + 4 bytes.
    // The largest accepted payload is 4112 - 2 - 4 = 4106 bytes.
    UINT16 len = get16(msg + 2);
    if (len > DTUN_MAX_PAYLOAD) {
        LOGE("signal %d of %d bytes is over the frame limit", get16(msg), len);
        return 1;
    }
    int r = VMK_IF_CtrlSend(dtun_cb.dtun_ctrl, SUB_CTRL, VMKIF_DTUN_SIGNAL_EVT, msg,
                            (UINT16)(len + DTUN_HDR_LEN));
    if (r != 0) LOGE("result %x", r);
    return r;
}

int dtun_server_send_signal_id(UINT16 id) {
    // A message that is only a header, with payload length 0: id 45 becomes the bytes 45, 0, 0, 0.
    UINT8 msg[DTUN_HDR_LEN] = {(UINT8)id, (UINT8)(id >> 8), 0, 0};
    return dtun_server_send_signal(msg);
}

/* The frame's payload after sub is one tunnel message; the frame length must match it. */
void dtun_receive_msg(int handle, UINT16 msg_id, UINT8* payload) {
    LOGI("[DTUN] Received message [%s] %d", dump_msg_id(msg_id), msg_id);
    // Must return before the length check below: this event's payload is a lone INT32 with no
    // frame header in front of it.
    if (msg_id == VMKIF_SUBSYSTEM_DETACHED) return;
    if (msg_id != VMKIF_DTUN_METHOD_CALL) {
        LOGE("Message not handled (%d)", msg_id);
        return;
    }
    /* The frame header sits 6 bytes before the payload in the server's buffer. */
    UINT16 frame_len = get16(payload - 4);
    // The frame length counts the 2-byte sub, the 4-byte tunnel header and the arguments, so 12
    // argument bytes need a frame length of 18. The first test keeps short frames from having
    // their tunnel length read.
    if (frame_len < 2 + DTUN_HDR_LEN || get16(payload + 2) != frame_len - 2 - DTUN_HDR_LEN) {
        LOGE("method call refused: tunnel length does not match its frame (%d in a frame of %d)",
             frame_len >= 2 + DTUN_HDR_LEN ? get16(payload + 2) : -1, frame_len);
        return;
    }
    UINT16 id = get16(payload);
    LOGI("handle_method_call :: received %s (id %d), len %d", dtun_method_name(id), id, get16(payload + 2));
    // Ids 40 and 41 belong to neither range but still get interface 0 here; the index lookup below
    // turns them away.
    int iface = (id >= 1 && id <= DTUN_SIG_LAST) ? 0 : -1;
    if (iface < 0) LOGE("[get_iface_by_id] error : invalid id %d", id);
    int index = -1;
    if (id >= 1 && id <= DTUN_METHOD_LAST)
        index = id - 1;
    else if (id >= DTUN_SIG_FIRST && id <= DTUN_SIG_LAST)
        LOGE("[get_index_by_id] error : signal id %d is not a method", id);
    else
        LOGE("[get_index_by_id] error : invalid id %d", id);
    if (iface < 0 || index < 0) {
        LOGE("WARNING : no index or interface found");
        return;
    }
    const tDTUN_METHOD_TBL* tbl = dtun_cb.srv_tbl[iface];
    if (tbl == NULL || tbl->method[index] == NULL) {
        LOGE("WARNING : no dtun method handler defined for id %s (index %d)", dtun_method_name(id), index);
        return;
    }
    // The handler gets the message inside the connection's receive buffer, which the next frame
    // overwrites, so it must copy what it keeps.
    tbl->method[index](payload);
}
