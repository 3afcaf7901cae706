/* The printing client's internals: its messages, control block, state table and actions. */
#ifndef BTA_PR_INT_H
#define BTA_PR_INT_H

#include "bpp_api.h"
#include "bta_bic_api.h"
#include "bta_pr_caps.h"
#include "bta_pr_api.h"
#include "bta_sys.h"
#include "obx_api.h"
#include "sdp_api.h"

enum {
    BTA_PR_API_DISABLE_EVT = BTA_SYS_EVT_START(BTA_ID_PR),
    BTA_PR_API_CLOSE_EVT,
    BTA_PR_API_GETCAPS_EVT,
    BTA_PR_API_PRINT_EVT,
    BTA_PR_API_AUTHRSP_EVT,
    BTA_PR_SDP_OK_EVT,
    BTA_PR_SDP_NEXT_EVT,
    BTA_PR_SDP_FAIL_EVT,
    BTA_PR_CI_READ_EVT,
    BTA_PR_CI_OPEN_EVT,
    BTA_PR_OBX_CONN_RSP_EVT,
    BTA_PR_OBX_ABORT_RSP_EVT,
    BTA_PR_OBX_TOUT_EVT,
    BTA_PR_OBX_PASSWORD_EVT,
    BTA_PR_OBX_CLOSE_EVT,
    BTA_PR_OBX_PUT_RSP_EVT,
    BTA_PR_OBX_CMPL_EVT,
    BTA_PR_CLOSE_CMPL_EVT,
    BTA_PR_DISABLE_CMPL_EVT,
    BTA_PR_BP_ACTIVE_EVT,
    BTA_PR_BP_INACTIVE_EVT,
    BTA_PR_API_ENABLE_EVT,
    BTA_PR_BP_CANCEL_STATUS_EVT,
    BTA_PR_BP_CI_READ_EVT,
    BTA_PR_BP_CI_OPEN_EVT,
    BTA_PR_BP_REF_OBJ_EVT,
    BTA_PR_BP_RESERVED_EVT,
};
#define BTA_PR_NUM_SM_EVT (BTA_PR_BP_INACTIVE_EVT - BTA_PR_API_DISABLE_EVT + 1)

/* the print event's layer_specific of a partial-image answer */
#define BTA_PR_PARTIAL_RSP 1

#define BTA_PR_IDLE_ST 0
#define BTA_PR_W4_CONN_ST 1
#define BTA_PR_CONN_ST 2
#define BTA_PR_CLOSING_ST 3

#define BTA_PR_SEC_ID 12
#define BTA_PR_DB_SIZE 2000
#define BTA_PR_PKT_SIZE 0x7F00
#define BTA_PR_MAX_CAND 3

/* configuration */
typedef void(tBTA_PR_BI_ACT)(void* p_cb, BT_HDR* p_msg);
typedef struct {
    tBTA_PR_BI_ACT* const* p_bi_action; /* the imaging bridge, NULL without imaging */
    UINT8 bi_print;                     /* 1: image jobs may go through the imaging client */
} tBTA_PR_CFG;
extern const tBTA_PR_CFG* p_bta_pr_cfg;

/* the imaging action table, in its order */
#define BTA_PR_BI_SND_PART 0
#define BTA_PR_BI_DEREGISTER 1
#define BTA_PR_BI_REGISTER 2
#define BTA_PR_BI_FREEXML 3
#define BTA_PR_BI_AUTH_RSP 4
#define BTA_PR_BI_NUM_ACT 5
extern tBTA_PR_BI_ACT* const bta_pr_bi_action[BTA_PR_BI_NUM_ACT];

typedef struct {
    BT_HDR hdr;
    tBTA_PR_CBACK* p_cback;
    UINT8 sec_mask;
    UINT8 app_id;
} tBTA_PR_API_ENABLE;

typedef struct {
    BT_HDR hdr;
    BD_ADDR bd_addr;
    UINT32 services;
} tBTA_PR_API_GETCAPS;

typedef struct {
    BT_HDR hdr;
    BD_ADDR bd_addr;
    char* p_path; /* points at path below */
    UINT8 format;
    UINT32 services;
    char mime[BTA_PR_MIME_LEN];
    tBTA_PR_BI_DESC* p_bi; /* points at bi below, NULL when none */
    tBTA_PR_BP_PARAMS* p_bp;
    tBTA_PR_BI_DESC bi;
    tBTA_PR_BP_PARAMS bp;
    char path[BTA_PR_MAX_PATH + 1];
} tBTA_PR_API_PRINT;

typedef struct {
    BT_HDR hdr;
    char* p_path;
    char path[BTA_PR_MAX_PATH + 1];
} tBTA_PR_API_REF_OBJ;

typedef struct {
    BT_HDR hdr;
    char password[17];
    UINT8 password_len;
    char userid[31];
    UINT8 userid_len;
} tBTA_PR_API_AUTHRSP;

typedef struct {
    BT_HDR hdr;
    UINT8 scn;
    UINT32 op_fmts; /* the object push record's formats as document-format bits */
} tBTA_PR_SDP_OK;

/* an OBEX client event or a printing sender event that the table handles */
typedef struct {
    BT_HDR hdr;
    UINT8 rsp_code;
    UINT8 status;
    BT_HDR* p_pkt;
    tBTA_PR_AUTH auth;
} tBTA_PR_OBX_EVT;

typedef union {
    BT_HDR hdr;
    tBTA_PR_API_ENABLE enable;
    tBTA_PR_API_GETCAPS getcaps;
    tBTA_PR_API_PRINT print;
    tBTA_PR_API_AUTHRSP auth;
    tBTA_PR_SDP_OK sdp_ok;
    tBTA_PR_OBX_EVT obx;
} tBTA_PR_DATA;

/* the Basic Printing job */
typedef struct {
    UINT32 job_id;
    UINT16 open_evt, read_evt; /* the sender's answer events of its file call-outs */
    BOOLEAN job_conn, sts_conn;
    BOOLEAN want_event; /* a GetEvent waits for the status channel */
    BOOLEAN sending;    /* a document is on its way */
    BOOLEAN aborting;
    BOOLEAN stopping;
    UINT32 sent;
} tBTA_PR_BP_CB;

typedef struct {
    tBTA_PR_CBACK* p_cback;
    UINT8 sec_mask;
    UINT8 app_id;
    BOOLEAN enabled;
    int fd;
    UINT8 bic_handle;
    BOOLEAN bic_reg;    /* registered with the imaging client, or asked to be */
    BOOLEAN bic_conn;   /* the imaging client was asked to connect: its close ends the job */
    BOOLEAN bic_stop;   /* stopped before the registration was answered */
    BOOLEAN bi_putting; /* an image is on its way */
    BOOLEAN bi_next;    /* the imaging printer does not take the image: the next service */
    UINT8 state;
    /* the request */
    BOOLEAN getcaps;
    BD_ADDR bd_addr;
    UINT32 services;
    UINT8 format;
    char mime[BTA_PR_MIME_LEN];
    BOOLEAN has_bi, has_bp;
    tBTA_PR_BI_DESC bi;
    tBTA_PR_BP_PARAMS bp;
    char path[BTA_PR_MAX_PATH + 1];
    UINT32 cand[BTA_PR_MAX_CAND];
    UINT8 num_cand, cur_cand;
    UINT32 found; /* the services seen in the printer's records */
    UINT32 op_fmts;
    tSDP_DISCOVERY_DB* p_db;
    /* the connection */
    UINT8 service;
    UINT8 scn;
    tOBX_HANDLE obx_handle;
    BT_HDR* p_pkt;
    UINT8* p_start;
    UINT32 obj_size, sent;
    BOOLEAN first_pkt, last_sent, cout_active, pushing, abort_sent;
    UINT8 close_status;
    BOOLEAN cmpl_posted;
    BOOLEAN disabling; /* the close ends in the disabled client */
    tBTA_PR_BP_CB bp_cb;
} tBTA_PR_CB;

extern tBTA_PR_CB bta_pr_cb;

BOOLEAN bta_pr_hdl_event(BT_HDR* p_msg);
void bta_pr_sm_execute(tBTA_PR_CB* p_cb, UINT16 event, tBTA_PR_DATA* p_data);
const char* bta_pr_state_code(UINT8 state);
const char* bta_pr_evt_code(UINT16 event);
/* the next state of (state, event) in the table, for the tests */
UINT8 bta_pr_next_state(UINT8 state, UINT16 event);

/* the table's actions, in the order of the action table */
typedef void (*tBTA_PR_ACTION)(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data);
void bta_pr_start_client(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data);
void bta_pr_stop_client(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data);
void bta_pr_init_getcaps(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data);
void bta_pr_init_print(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data);
void bta_pr_send_authrsp(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data);
void bta_pr_sdp_next(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data);
void bta_pr_ci_read(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data);
void bta_pr_ci_open(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data);
void bta_pr_obx_conn_rsp(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data);
void bta_pr_close(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data);
void bta_pr_obx_abort_rsp(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data);
void bta_pr_obx_password(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data);
void bta_pr_obx_timeout(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data);
void bta_pr_obx_put_rsp(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data);
void bta_pr_trans_cmpl(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data);
void bta_pr_free_db(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data);
void bta_pr_ignore_obx(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data);
void bta_pr_find_service(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data);
void bta_pr_initialize(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data);
void bta_pr_snd_part(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data);
void bta_pr_close_complete(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data);
void bta_pr_set_disable(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data);

/* the imaging bridge */
void bta_pr_bi_stop(tBTA_PR_CB* p_cb);
/* the job's image descriptor: its parameters, completed from the file; FALSE for a file that
 * is no image this client can describe */
BOOLEAN bta_pr_bi_desc(const tBTA_PR_CB* p_cb, tBIP_IMAGE_DESC* p_desc);

/* events 0x0C16..0x0C1A: the Basic Printing job glue */
void bta_pr_process_bp_evt(tBTA_PR_CB* p_cb, tBTA_PR_DATA* p_data);
/* the printing sender's event callback */
void bta_pr_bpc_cback(UINT8 handle, UINT8 chnl, UINT8 event, void* p_data);

#endif
