/* The object push server's control block and messages. */
#ifndef BTA_OPS_INT_H
#define BTA_OPS_INT_H

#include "bta_fs_ci.h"
#include "bta_ops_api.h"
#include "bta_sys.h"
#include "obx_api.h"
#include "obx_int.h"

/* Defines what the API and the stack task's handler share: event numbers, message layouts and the
   control block bta_ops_cb. The low byte of the first thirteen events is their row in the state
   table, so their order must match it, while the last three are handled before the table. The
   message types declared here begin with a BT_HDR, so the event can be read before the rest is
   interpreted. */
enum {
    BTA_OPS_API_DISABLE_EVT = BTA_SYS_EVT_START(BTA_ID_OPS),
    BTA_OPS_API_ACCESSRSP_EVT,
    BTA_OPS_API_CLOSE_EVT,
    BTA_OPS_CI_OPEN_EVT,
    BTA_OPS_CI_WRITE_EVT,
    BTA_OPS_CI_READ_EVT,
    BTA_OPS_OBX_CONN_EVT,
    BTA_OPS_OBX_DISC_EVT,
    BTA_OPS_OBX_ABORT_EVT,
    BTA_OPS_OBX_CLOSE_EVT,
    BTA_OPS_OBX_PUT_EVT,
    BTA_OPS_OBX_GET_EVT,
    BTA_OPS_CLOSE_CMPL_EVT,
    BTA_OPS_API_ENABLE_EVT,
    BTA_OPS_AMP_EVT,
    BTA_OPS_BREDR_EVT,
};

#define BTA_OPS_IDLE_ST 0
#define BTA_OPS_LISTEN_ST 1
#define BTA_OPS_CONN_ST 2
#define BTA_OPS_CLOSING_ST 3

#define OPS_OP_NONE 0
#define OPS_OP_PULL_OBJ 1
#define OPS_OP_PUSH_OBJ 2

typedef struct {
    BT_HDR hdr;
    tBTA_OPS_CBACK* p_cback;
    char servname[35];
    UINT8 formats;
    UINT8 sec_mask;
    UINT8 srm;
    UINT8 app_id;
    UINT8 is_restore;
} tBTA_OPS_API_ENABLE;

typedef struct {
    BT_HDR hdr;
    UINT8 oper;
    UINT8 flag;
    char path[BTA_OPS_MAX_PATH + 1];
} tBTA_OPS_API_ACCESSRSP;

typedef struct {
    BT_HDR hdr;
    tOBX_HANDLE handle;
    UINT8 obx_event;
    tOBX_EVENT_DATA param;
    /* Belongs to whoever handles the message, who frees it or keeps it in the control block. */
    BT_HDR* p_pkt;
} tBTA_OPS_OBX_EVT;

typedef union {
    BT_HDR hdr;
    tBTA_OPS_API_ENABLE api_enable;
    tBTA_OPS_API_ACCESSRSP access_rsp;
    tBTA_OPS_OBX_EVT obx_evt;
    tBTA_FS_CI_OPEN_MSG open_evt;
    tBTA_FS_CI_READ_MSG read_evt;
    tBTA_FS_CI_WRITE_MSG write_evt;
} tBTA_OPS_DATA;

typedef struct {
    tBTA_OPS_CBACK* p_cback;
    char* p_name;
    char* p_path;
    BT_HDR* p_pkt;
    UINT8* p_start;
    UINT16 offset;
    UINT16 bytes;
    UINT8 final;
    UINT32 sdp_handle;
    UINT32 obj_size;
    /* -1 when no file is open, since 0 is a valid descriptor. */
    int fd;
    BD_ADDR bd_addr;
    tOBX_HANDLE obx_handle;
    UINT16 peer_mtu;
    UINT16 psm;
    UINT8 srm;
    UINT8 scn;
    UINT8 formats;
    UINT8 state;
    UINT8 obj_fmt;
    UINT8 transfer;
    UINT8 app_id;
    /* The operation awaiting the application's answer, or 0. */
    UINT8 acc_active;
    /* 1 while a file call-out is unanswered; the buffer it works on must stay allocated until
       then. */
    UINT8 cout_active;
    UINT8 abort_pending;
    UINT8 pm_state;
    UINT8 sec_mask;
    char servname[35];
    char type[64];
} tBTA_OPS_CB;

extern tBTA_OPS_CB bta_ops_cb;

BOOLEAN bta_ops_hdl_event(BT_HDR* p_msg);
void bta_ops_discard_data(UINT16 event, tBTA_OPS_DATA* p_data);

#endif
