/* The file-transfer client's internals: its messages, control block and support functions. */
#ifndef BTA_FTC_INT_H
#define BTA_FTC_INT_H

#include "bta_bic_api.h"
#include "bta_ftc_api.h"
#include "bta_sys.h"
#include "obx_api.h"
#include "obx_int.h"

#define BTA_ID_FTC 10

enum {
    BTA_FTC_API_OPEN_EVT = BTA_SYS_EVT_START(BTA_ID_FTC),
    BTA_FTC_API_LIST_EVT,
    BTA_FTC_API_PUT_EVT,
    BTA_FTC_API_GET_EVT,
    BTA_FTC_API_ABORT_EVT,
    BTA_FTC_API_CLOSE_EVT,
    BTA_FTC_OBX_EVT, /* an OBEX client event */
    BTA_FTC_API_AUTHRSP_EVT,
    BTA_FTC_CI_OPEN_EVT = BTA_SYS_EVT_START(BTA_ID_FTC) + 0x10,
    BTA_FTC_CI_WRITE_EVT = BTA_SYS_EVT_START(BTA_ID_FTC) + 0x11,
    BTA_FTC_CI_READ_EVT = BTA_SYS_EVT_START(BTA_ID_FTC) + 0x12,
    BTA_FTC_TRANS_CMPL_EVT = BTA_SYS_EVT_START(BTA_ID_FTC) + 0x1C,
    BTA_FTC_SM_CLOSE_EVT = BTA_SYS_EVT_START(BTA_ID_FTC) + 0x1D,
    BTA_FTC_RSP_TOUT_EVT = BTA_SYS_EVT_START(BTA_ID_FTC) + 0x1F,
};

#define BTA_FTC_MAX_PATH 294
#define BTA_FTC_LIST_PKT_SIZE 660
#define BTA_FTC_ABORT_TOUT_MS 7000
#define BTA_FTC_PB_SERVICE 0x112F
#define BTA_FTC_BI_SERVICE 0x111B /* an imaging responder: pushes go through the imaging client */

/* the imaging-client action table, in its order */
#define BTA_FTC_BI_REGISTER 0
#define BTA_FTC_BI_DEREGISTER 1
#define BTA_FTC_BI_AUTHRSP 2
#define BTA_FTC_BI_FREEXML 3
#define BTA_FTC_BI_PUT 4
#define BTA_FTC_BI_ABORT 5
#define BTA_FTC_BI_NUM_ACT 6

/* operations */
#define FTC_OP_NONE 0
#define FTC_OP_GET_FILE 1
#define FTC_OP_PUT_FILE 2
#define FTC_OP_LIST 4

/* abort state */
#define FTC_ABORT_NONE 0
#define FTC_ABORT_REQ 1
#define FTC_ABORT_SENT 2

typedef struct {
    BT_HDR hdr;
    BD_ADDR bd_addr;
    UINT8 scn;
    UINT16 service;
    tBTA_FTC_CBACK* p_cback;
    BOOLEAN has_param;
    tBTA_FTC_LST_PARAM param;
    BOOLEAN has_name;
    char name[BTA_FTC_MAX_PATH + 1];
    char path[BTA_FTC_MAX_PATH + 1];
} tBTA_FTC_API;

typedef struct {
    BT_HDR hdr;
    UINT8 obx_event;
    UINT8 rsp_code;
    BT_HDR* p_pkt;
} tBTA_FTC_OBX_EVT;

/* what the state machine hands the support functions */
typedef union {
    BT_HDR hdr;
    tBTA_FTC_API api;
    tBTA_FTC_OBX_EVT obx;
} tBTA_FTC_DATA;

typedef struct {
    tBTA_FTC_CBACK* p_cback;
    BT_HDR* p_req; /* the request packet being built or kept */
    UINT8* p_body;
    UINT16 body_off, body_room;
    char path[BTA_FTC_MAX_PATH + 1];
    char remote[BTA_FTC_MAX_PATH + 1];
    UINT8 bic_handle; /* 3: none */
    UINT8 bic_service;
    BOOLEAN bi_mode;          /* the connection is the imaging client's */
    tBTA_BIC_CAPS* p_bi_caps; /* the responder's capabilities, kept until freed */
    BOOLEAN thm_pending;      /* the responder asked for the thumbnail of thm_handle */
    BOOLEAN bi_close;         /* closed before the imaging client answered the registration */
    char thm_handle[BIP_HANDLE_LEN + 1];
    UINT32 obj_length; /* 0xFFFFFFFF: none */
    UINT32 sent;
    int fd;
    tOBX_HANDLE obx_handle;
    UINT16 peer_mtu;
    UINT16 service; /* the peer's service class */
    UINT8 obx_oper;
    BOOLEAN req_pending;
    BOOLEAN cout_active;
    BOOLEAN first_req_pkt;
    UINT8 aborting;
    BOOLEAN local_err;
    BD_ADDR bd_addr;
    UINT8 app_id;
    BOOLEAN on_amp;
    BOOLEAN connected;
    BT_HDR* p_rsp; /* a GET answer whose body is being written */
    BOOLEAN rsp_final;
    UINT8 rsp_code;
    tBTA_FTC_PB_PARAM pb;
    tGKI_TIMER_LIST_ENTRY rsp_timer;
} tBTA_FTC_CB;

extern tBTA_FTC_CB bta_ftc_cb;

BOOLEAN bta_ftc_hdl_event(BT_HDR* p_msg);
void bta_ftc_sm_execute(tBTA_FTC_CB* p_cb, UINT16 event, tBTA_FTC_DATA* p_data);

/* support functions */
void bta_ftc_get_listing(tBTA_FTC_CB* p_cb, const char* p_name, const tBTA_FTC_LST_PARAM* p_param);
void bta_ftc_proc_list_data(tBTA_FTC_CB* p_cb, tBTA_FTC_OBX_EVT* p_evt);
void bta_ftc_listing_err(BT_HDR** pp_pkt, UINT8 status);
UINT8 bta_ftc_cont_put_file(tBTA_FTC_CB* p_cb, BOOLEAN first_pkt);
UINT8 bta_ftc_send_get_req(tBTA_FTC_CB* p_cb);
void bta_ftc_proc_get_rsp(tBTA_FTC_CB* p_cb, tBTA_FTC_OBX_EVT* p_evt);
void bta_ftc_send_abort_req(tBTA_FTC_CB* p_cb);
void bta_ftc_proc_pbap_param(tBTA_FTC_PB_PARAM* p_param, BT_HDR* p_pkt);
/* the phonebook listing's Application Parameters items, in order; the count */
UINT8 bta_ftc_pb_items(const tBTA_FTC_LST_PARAM* p_param, tOBX_TLV_ITEM* p_items, UINT8* p_buf);
/* the file-name part of a path (after its last '/'), NULL when there is none */
const char* bta_ftc_file_name(const char* p_path);

/* the imaging bridge */
typedef void(tBTA_FTC_BI_ACT)(tBTA_FTC_CB* p_cb, tBTA_FTC_DATA* p_data);
extern tBTA_FTC_BI_ACT* const bat_ftc_bi_action[BTA_FTC_BI_NUM_ACT];
void bta_ftc_bic_register(tBTA_FTC_CB* p_cb, tBTA_FTC_DATA* p_data);
void bta_ftc_bic_deregister(tBTA_FTC_CB* p_cb, tBTA_FTC_DATA* p_data);
void bta_ftc_bic_authrsp(tBTA_FTC_CB* p_cb, tBTA_FTC_DATA* p_data);
void bta_ftc_bic_freexml(tBTA_FTC_CB* p_cb, tBTA_FTC_DATA* p_data);
void bta_ftc_bic_putact(tBTA_FTC_CB* p_cb, tBTA_FTC_DATA* p_data);
void bta_ftc_bic_abortact(tBTA_FTC_CB* p_cb, tBTA_FTC_DATA* p_data);
void bta_ftc_bic_cback(UINT8 event, tBTA_BIC* p_data);

#endif
