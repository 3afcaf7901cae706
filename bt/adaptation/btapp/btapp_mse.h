/* Message access adaptation: framework subsystem MSE, its instance and session tables, and
 * the message-store answers that the call-outs wait for. */
#ifndef BTAPP_MSE_H
#define BTAPP_MSE_H

#include <stdio.h>

#include "bta_mse_api.h"
#include "bta_mse_co.h"

/* framework to daemon */
#define VMKIF_MSE_START_REQ 0x1193
#define VMKIF_MSE_STOP_REQ 0x1194
#define VMKIF_MSE_FOLDER_ENTRY_RSP 0x1195
#define VMKIF_MSE_MSG_LIST_INFO_RSP 0x1196
#define VMKIF_MSE_MSG_LIST_ENTRY_RSP 0x1197
#define VMKIF_MSE_GET_MSG_RSP 0x1198
#define VMKIF_MSE_PUSH_MSG_RSP 0x1199
#define VMKIF_MSE_SET_STATUS_RSP 0x119A
#define VMKIF_MSE_NOTIF_REG_RSP 0x119B
#define VMKIF_MSE_SEND_NOTIF_REQ 0x119C
/* daemon to framework */
#define VMKIF_MSE_STARTED_EVT 0x11FF
#define VMKIF_MSE_STOPPED_EVT 0x1200
#define VMKIF_MSE_OPEN_EVT 0x1201
#define VMKIF_MSE_CLOSE_EVT 0x1202
#define VMKIF_MSE_UPDATE_INBOX_EVT 0x1203
#define VMKIF_MSE_SET_FOLDER_EVT 0x1206
#define VMKIF_MSE_GET_FOLDER_ENTRY_EVT 0x1208
#define VMKIF_MSE_GET_MSG_LIST_EVT 0x1209
#define VMKIF_MSE_GET_MSG_LIST_ENTRY_EVT 0x120A
#define VMKIF_MSE_GET_MSG_EVT 0x120B
#define VMKIF_MSE_PUSH_MSG_EVT 0x120C
#define VMKIF_MSE_SET_STATUS_EVT 0x120D
#define VMKIF_MSE_NOTIF_REG_EVT 0x120E

#define BTAPP_MSE_NUM_SESSIONS 10
#define BTAPP_MSE_NUM_INST 5
#define BTAPP_MSE_NAME_LEN 50
#define BTAPP_MSE_PATH_LEN 512
#define BTAPP_MSE_FILE_LEN 4095

#define BTAPP_MSE_ST_FREE 0
#define BTAPP_MSE_ST_START_REQ 1
#define BTAPP_MSE_ST_STARTED 2
#define BTAPP_MSE_ST_RESERVED 6
#define BTAPP_MSE_ST_KEEP 5 /* btapp_get_mse: leave the state */

/* the largest bMessage a peer may push, in bytes; the property overrides it */
#define BTAPP_MSE_PUSH_MAX_PROP "service.qntr.bt.mse_push_max"
#define BTAPP_MSE_PUSH_MAX_DEFAULT (8u * 1024u * 1024u)

typedef struct {
    UINT32 in_use;
    UINT16 session_id;
    UINT8 inst_id;
    BD_ADDR bd_addr;
    char dev_name[BTA_MSE_DEV_NAME_SIZE];
    /* pending answers: the event each call-in must carry, 0 when none is awaited */
    UINT16 fentry_evt;
    UINT16 ml_info_evt;
    UINT16 ml_entry_evt;
    UINT16 get_evt;
    UINT16 push_evt;
    UINT16 del_evt;
    tBTA_MSE_GET_MSG_PARAM get_param;
    FILE* p_get_file; /* the message being read, stack task only */
    char get_file[BTAPP_MSE_FILE_LEN + 1];
    int push_fd; /* the bMessage being collected, -1 when none */
    UINT32 push_bytes;
    UINT8 push_failed;
    char push_file[BTAPP_MSE_FILE_LEN + 1];
} tBTAPP_MSE_SESSION;

typedef struct {
    UINT32 state;
    UINT8 inst_id;
    char name[BTAPP_MSE_NAME_LEN];
    char root_path[BTAPP_MSE_PATH_LEN];
    UINT8 msg_types;
} tBTAPP_MSE_INST;

typedef struct {
    UINT32 enabled;
    tBTAPP_MSE_SESSION sessions[BTAPP_MSE_NUM_SESSIONS];
    tBTAPP_MSE_INST inst[BTAPP_MSE_NUM_INST];
    int handle;
} tBTAPP_MSE_CB;

extern tBTAPP_MSE_CB btapp_mse_cb;

void btapp_mse_init(void);
void btapp_mse_disable(void);
/* the framework's control messages (socket server thread); p has len bytes */
void btapp_mse_ctrl(int handle, UINT16 msg_id, const UINT8* p, UINT16 len);
void btapp_mse_callback(UINT8 event, tBTA_MSE* p_data);
/* the in-use session record of the handle, NULL (logged) when none */
tBTAPP_MSE_SESSION* btapp_get_session_by_id(UINT16 session_id);
/* sends a SUB_MSE message; 0 when it went out */
int btapp_mse_send(UINT16 id, const UINT8* p, UINT16 len);

/* the answer handlers of the message store (socket server thread) */
void btapp_mse_folder_listing(const UINT8* p, UINT16 len);
void btapp_mse_msg_listing(const UINT8* p, UINT16 len);
void btapp_mse_msg_entry(const UINT8* p, UINT16 len);
void btapp_mse_get_msg(const UINT8* p, UINT16 len);
void btapp_mse_push_msg(const UINT8* p, UINT16 len);
void btapp_mse_set_status_msg(const UINT8* p, UINT16 len);

#endif
