/*
 * Method/signal tunnel inside the framework socket protocol: the framework calls numbered
 * methods on its SUB_DTUN connection, the daemon answers later with numbered signals.
 *
 * Message {id u16, len u16} then len payload bytes, little-endian. Method handlers run on
 * the socket server thread and read their arguments from offset 4 of the message.
 */
#ifndef DTUN_H
#define DTUN_H

#include "bt_types.h"

#define DTUN_HDR_LEN 4
#define DTUN_METHOD_LAST 39
#define DTUN_SIG_FIRST 42
#define DTUN_SIG_LAST 80
#define DTUN_MAX_PAYLOAD (4112 - 2 - DTUN_HDR_LEN)

enum {
    DTUN_METHOD_DM_GET_LOCAL_INFO = 1,
    DTUN_METHOD_DM_START_DISCOVERY,
    DTUN_METHOD_DM_CANCEL_DISCOVERY,
    DTUN_METHOD_DM_GET_REMOTE_SERVICE_CHANNEL,
    DTUN_METHOD_DM_GET_REMOTE_SERVICES,
    DTUN_METHOD_DM_GET_ALL_REMOTE_SERVICES,
    DTUN_METHOD_DM_CREATE_BONDING,
    DTUN_METHOD_DM_REMOVE_BONDING,
    DTUN_METHOD_DM_PIN_REPLY,
    DTUN_METHOD_DM_PIN_NEG_REPLY,
    DTUN_METHOD_DM_AUTHORIZE_RSP,
    DTUN_METHOD_DM_SET_MODE,
    DTUN_METHOD_DM_SET_NAME,
    DTUN_METHOD_DM_RESOLVE_NAME,
    DTUN_METHOD_DM_ADD_DEV,
    DTUN_METHOD_DM_SSP_CONFIRM_REPLY,
    DTUN_METHOD_DM_DISC_RMT_DEV,
    DTUN_METHOD_DM_ADD_SDP_REC,
    DTUN_METHOD_DM_DEL_SDP_REC,
    DTUN_METHOD_DM_SET_TESTMODE,
    DTUN_METHOD_DM_FETCH_REMOTE_DI_INFO,
    DTUN_METHOD_DM_BLOCK_DEV,
    DTUN_METHOD_READ_LOCAL_OOB_DATA,
    DTUN_METHOD_AM_AV_OPEN,
    DTUN_METHOD_AM_AV_DISC,
    DTUN_METHOD_AM_AV_STARTSTOP,
    DTUN_METHOD_OPC_ENABLE,
    DTUN_METHOD_OPC_CLOSE,
    DTUN_METHOD_OPS_CLOSE,
    DTUN_METHOD_OPC_PUSH_OBJECT,
    DTUN_METHOD_OPC_PULL_VCARD,
    DTUN_METHOD_OPC_EXCH_VCARD,
    DTUN_METHOD_OP_GRANT_ACCESS,
    DTUN_METHOD_OP_SET_OWNER_VCARD,
    DTUN_METHOD_OP_SET_EXCHANGE_FOLDER,
    DTUN_METHOD_OP_CREATE_VCARD,
    DTUN_METHOD_OP_STORE_VCARD,
    DTUN_METHOD_SDP_ADD_RECORD,
    DTUN_METHOD_SDP_REMOVE_RECORD,
};

enum {
    DTUN_SIG_DM_LOCAL_INFO = 42,
    DTUN_SIG_DM_DISCOVERY_STARTED,
    DTUN_SIG_DM_DISCOVERY_COMPLETE,
    DTUN_SIG_DM_DEVICE_FOUND,
    DTUN_SIG_DM_RMT_NAME,
    DTUN_SIG_DM_RMT_SERVICE_CHANNEL,
    DTUN_SIG_DM_RMT_SERVICES,
    DTUN_SIG_DM_PIN_REQ,
    DTUN_SIG_DM_AUTHORIZE_REQ,
    DTUN_SIG_DM_AUTH_COMP,
    DTUN_SIG_DM_LINK_DOWN,
    DTUN_SIG_DM_SSP_CFM_REQ,
    DTUN_SIG_DM_SSP_KEY_NOTIF,
    DTUN_SIG_DM_LINK_UP,
    DTUN_SIG_DM_SDP_REC_HANDLE,
    DTUN_SIG_DM_TESTMODE_STATE,
    DTUN_SIG_DM_FETCH_REMOTE_DI_INFO,
    DTUN_SIG_DM_FETCH_REMOTE_DI_REC,
    DTUN_SIG_DM_LOCAL_OOB_KEYS,
    DTUN_SIG_DM_AMP_STATE,
    DTUN_SIG_ADD_SDP_RECORD = 79,
    DTUN_SIG_REMOVE_SDP_RECORD = 80,
};

/* A method handler; its result is not used. */
typedef void (*tDTUN_METHOD)(UINT8* msg);
typedef struct {
    tDTUN_METHOD method[DTUN_METHOD_LAST];
} tDTUN_METHOD_TBL;

void dtun_server_start(void);
void dtun_server_stop(void);
void dtun_server_register_interface(int index, const tDTUN_METHOD_TBL* tbl);
/* msg: a complete tunnel message (header and payload). 0 sent, 1 not sent. */
int dtun_server_send_signal(const UINT8* msg);
int dtun_server_send_signal_id(UINT16 id);
/* The control handler of SUB_DTUN (server thread). */
void dtun_receive_msg(int handle, UINT16 msg_id, UINT8* payload);
const char* dtun_method_name(UINT16 id);

#endif
