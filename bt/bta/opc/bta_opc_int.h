/* The object push client's internals: its messages, control block and event handler, for
 * the client itself and its fuzz target. */
#ifndef BTA_OPC_INT_H
#define BTA_OPC_INT_H

#include "bta_opc_api.h"
#include "bta_sys.h"
#include "obx_api.h"
#include "obx_int.h"
#include "sdp_api.h"

enum {
    BTA_OPC_API_ENABLE_EVT = BTA_SYS_EVT_START(BTA_ID_OPC),
    BTA_OPC_API_DISABLE_EVT,
    BTA_OPC_API_CLOSE_EVT,
    BTA_OPC_API_PUSH_EVT,
    BTA_OPC_API_PULL_EVT,
    BTA_OPC_API_EXCH_EVT,
    BTA_OPC_API_CONN_EVT,
    BTA_OPC_SDP_OK_EVT,
    BTA_OPC_SDP_FAIL_EVT,
    BTA_OPC_CI_WRITE_EVT,
    BTA_OPC_CI_READ_EVT,
    BTA_OPC_CI_OPEN_EVT,
    BTA_OPC_OBX_CONN_RSP_EVT,
    BTA_OPC_OBX_PASSWORD_EVT,
    BTA_OPC_OBX_CLOSE_EVT,
    BTA_OPC_OBX_PUT_RSP_EVT,
    BTA_OPC_OBX_GET_RSP_EVT,
    BTA_OPC_TRANS_CMPL_EVT,
    BTA_OPC_CLOSE_CMPL_EVT,
    BTA_OPC_DISABLE_CMPL_EVT,
    BTA_OPC_AMP_EVT,
    BTA_OPC_BREDR_EVT,
    BTA_OPC_SWITCH_MODE_EVT,
};

/* the work of a connection */
#define OPC_WORK_PUSH 1
#define OPC_WORK_PULL 2
#define OPC_WORK_CONN 4

/* the default card when the peer's answer names none */
#define BTA_OPC_DEFAULT_CARD "default.vcf"

#define OPC_DISABLED 0
#define OPC_IDLE 1
#define OPC_W4_CONN 2
#define OPC_CONN 3
#define OPC_CLOSING 4

#define BTA_OPC_SEC_ID 6
#define BTA_OPC_PKT_SIZE 0xBFD7
#define BTA_OPC_DB_SIZE 2000
#define BTA_OPC_MAX_PATH 550

typedef struct {
    BT_HDR hdr;
    tBTA_OPC_CBACK* p_cback;
    UINT8 sec_mask, single_op, srm, app_id;
} tBTA_OPC_API_ENABLE;

typedef struct {
    BT_HDR hdr;
    BD_ADDR bd_addr;
    UINT8 format;
    char path[BTA_OPC_MAX_PATH + 1];
    char folder[BTA_OPC_MAX_PATH + 1];
    UINT8 work;
} tBTA_OPC_API_PUSH;

typedef struct {
    BT_HDR hdr;
    UINT8 mode;
} tBTA_OPC_API_SWITCH;

typedef struct {
    BT_HDR hdr;
    UINT8 scn;
    UINT16 psm;
} tBTA_OPC_SDP_OK;

typedef struct {
    BT_HDR hdr;
    tOBX_HANDLE handle;
    UINT8 obx_event;
    UINT8 rsp_code;
    BT_HDR* p_pkt;
} tBTA_OPC_OBX_EVT;

typedef struct {
    tBTA_OPC_CBACK* p_cback;
    tSDP_DISCOVERY_DB* p_db;
    BT_HDR* p_pkt;
    UINT8* p_start;
    UINT32 obj_size;
    UINT32 sent;
    int fd;
    BD_ADDR bd_addr;
    tOBX_HANDLE obx_handle;
    UINT16 psm;
    UINT8 scn;
    UINT8 state;
    UINT8 sec_mask, single_op, srm, app_id;
    UINT8 format;
    BOOLEAN pushing;   /* a push runs */
    BOOLEAN first_pkt; /* the next packet carries Name and Length */
    BOOLEAN last_sent;
    BOOLEAN cout_active;
    UINT8 close_status;
    UINT8 work;        /* OPC_WORK_* still to do on this connection */
    BOOLEAN pulling;   /* a pull runs */
    BT_HDR* p_rsp;     /* the Get answer whose body is being written */
    UINT8 rsp_code;    /* and its code */
    UINT8 switch_mode; /* AMP switching: 0 default, 1 allowed, 2 never */
    UINT8 pm_state;    /* power report: 0 busy, 1 idle, 2 over AMP */
    char path[BTA_OPC_MAX_PATH + 1];
    char folder[BTA_OPC_MAX_PATH + 1];   /* where a pulled card goes */
    char rcv_name[BTA_OPC_MAX_PATH + 1]; /* the pulled card's name */
    char rcv_path[2 * BTA_OPC_MAX_PATH + 2];
} tBTA_OPC_CB;

extern tBTA_OPC_CB bta_opc_cb;

/* the frame's handler of the client's messages; always TRUE */
BOOLEAN bta_opc_hdl_event(BT_HDR* p_msg);

#endif
