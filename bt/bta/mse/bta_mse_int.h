/* The message access server's control blocks, messages and internal functions. */
#ifndef BTA_MSE_INT_H
#define BTA_MSE_INT_H

#include "bta_mse_api.h"
#include "bta_mse_co.h"
#include "bta_mse_xml.h"
#include "bta_sys.h"
#include "gki.h"
#include "obx_api.h"
#include "obx_int.h"
#include "sdp_api.h"

/* Defines the events, messages and control blocks through which the API, the message store
   call-ins and the OBEX callbacks reach the server's two state machines. Messages are cast to
   tBTA_MSE_DATA on the stack task, and the event number selects both the union member and the
   state machine. One root block, bta_mse_cb, holds the server instances with their sessions, the
   notification clients and the power-manager records. The order of the events and the array sizes
   are tied to the tables and range tests in the event handler. */
#define BTA_MSE_EVT(n) ((UINT16)(BTA_SYS_EVT_START(BTA_ID_MSE) + (n)))
enum {
    /* Offsets 0x00 to 0x12 are the session events and 0x13 to 0x1F the client events. The state
       tables use the offset as row number, so inserting or moving an event shifts the rows and
       must be matched there. */
    BTA_MSE_INT_CLOSE_EVT = BTA_MSE_EVT(0x00),
    /* The three application answers share the tBTA_MSE_API_RSP layout; the handler reads their
       session id from it. */
    BTA_MSE_API_ACCESSRSP_EVT,
    BTA_MSE_API_UPD_IBX_RSP_EVT,
    BTA_MSE_API_SET_NOTIF_REG_RSP_EVT,
    BTA_MSE_INT_START_EVT,
    /* From here to BTA_MSE_CI_DEL_MSG_EVT the message is a tBTA_MSE_CI_MSG, whose session id is
       read through the ci member. */
    BTA_MSE_CI_GET_FENTRY_EVT,
    BTA_MSE_CI_GET_ML_INFO_EVT,
    BTA_MSE_CI_GET_ML_ENTRY_EVT,
    BTA_MSE_CI_GET_MSG_EVT,
    BTA_MSE_CI_PUSH_MSG_EVT,
    BTA_MSE_CI_DEL_MSG_EVT,
    /* From here to BTA_MSE_MA_OBX_SETPATH_EVT a message may own an OBEX packet, and the range
       tests that free it rely on these seven being contiguous. */
    BTA_MSE_MA_OBX_CONN_EVT,
    BTA_MSE_MA_OBX_DISC_EVT,
    BTA_MSE_MA_OBX_ABORT_EVT,
    BTA_MSE_MA_OBX_CLOSE_EVT,
    BTA_MSE_MA_OBX_PUT_EVT,
    BTA_MSE_MA_OBX_GET_EVT,
    BTA_MSE_MA_OBX_SETPATH_EVT,
    BTA_MSE_CLOSE_CMPL_EVT,
    BTA_MSE_MN_INT_OPEN_EVT, /* 0x13 */
    BTA_MSE_MN_INT_CLOSE_EVT,
    BTA_MSE_MN_SDP_OK_EVT,
    BTA_MSE_MN_SDP_FAIL_EVT,
    BTA_MSE_MN_OBX_CONN_RSP_EVT,
    BTA_MSE_MN_OBX_PUT_RSP_EVT,
    BTA_MSE_MN_OBX_CLOSE_EVT,
    BTA_MSE_MN_OBX_TOUT_EVT,
    BTA_MSE_MN_CLOSE_CMPL_EVT,
    BTA_MSE_API_SEND_NOTIF_EVT,
    BTA_MSE_API_MN_ABORT_EVT,
    BTA_MSE_MN_OBX_ABORT_RSP_EVT,
    BTA_MSE_MN_RSP_TOUT_EVT, /* 0x1F */
    BTA_MSE_MN_TIMER_EVT,    /* 0x20 .. 0x26, one per client */
    /* Follows directly after the timer events: 0x20 plus seven clients ends at 0x26. A larger
       BTA_MSE_NUM_MN needs this value moved up as well, or timer events would run into the API
       events. */
    BTA_MSE_API_ENABLE_EVT = BTA_MSE_EVT(0x27),
    BTA_MSE_API_DISABLE_EVT,
    BTA_MSE_API_START_EVT,
    BTA_MSE_API_STOP_EVT,
    BTA_MSE_API_CLOSE_EVT,
    BTA_MSE_API_MA_CLOSE_EVT,
    BTA_MSE_API_MN_CLOSE_EVT,
};

/* Also the number of registration slots in a client, so that one client can serve all the
   instances at once. */
#define BTA_MSE_NUM_INST 4
/* Given to the OBEX server as its session limit, which keeps it in step with the session array. */
#define BTA_MSE_NUM_SESS 4
#define BTA_MSE_NUM_MN 7
#define BTA_MSE_SERVICE_NAME_LEN 35
#define BTA_MSE_MAX_PATH 294
#define BTA_MSE_MAX_NAME BTA_MSE_MAX_NAME_LEN
#define BTA_MSE_HANDLE_TEXT 17
/* Used both to set the security level at start and to clear it after the last instance has gone. */
#define BTA_MSE_SEC_ID 44
#define BTA_MSE_PKT_SIZE 49111
#define BTA_MSE_RSP_SIZE 49152
#define BTA_MSE_MN_PENDING 0x26
#define BTA_MSE_RSP_TOUT_MS 2000

/* Zero, so a cleared block is idle; in that state the session machine drops its events. */
#define BTA_MSE_MA_IDLE_ST 0
#define BTA_MSE_MA_LISTEN_ST 1
#define BTA_MSE_MA_CONN_ST 2
#define BTA_MSE_MA_CLOSING_ST 3
/* These values index the client state table directly and must stay 0 to 3. */
#define BTA_MSE_MN_IDLE_ST 0
#define BTA_MSE_MN_W4_CONN_ST 1
#define BTA_MSE_MN_CONN_ST 2
#define BTA_MSE_MN_CLOSING_ST 3

/* ---- messages --------------------------------------------------------------------------- */
typedef struct {
    BT_HDR hdr;
    tBTA_MSE_CBACK* p_cback;
    UINT8 app_id;
} tBTA_MSE_API_ENABLE;

typedef struct {
    BT_HDR hdr;
    char servname[BTA_MSE_SERVICE_NAME_LEN + 1];
    char root_path[BTA_MSE_MAX_PATH + 1];
    UINT8 mas_inst_id;
    UINT8 sec_mask;
    UINT8 sup_msg_type;
} tBTA_MSE_API_START;

/* The search differs by event: stop, close and abort go by instance id, a session close by session
   or address, and a client close by address. */
typedef struct {
    BT_HDR hdr;
    BD_ADDR bd_addr;
    UINT16 session; /* 0: by address */
    UINT8 mas_inst_id;
} tBTA_MSE_API_INST; /* stop, close, session close, client close, abort */

typedef struct {
    BT_HDR hdr;
    UINT16 session;
    UINT8 oper;
    UINT8 value; /* access, update or registration status */
} tBTA_MSE_API_RSP;

typedef struct {
    BT_HDR hdr;
    tBTA_MA_MSG_HANDLE handle;
    BD_ADDR excl_addr;
    UINT8 mas_inst_id;
    UINT8 notif_type;
    UINT8 msg_type;
    char folder[BTA_MSE_MAX_PATH + 1];
    char old_folder[BTA_MSE_MAX_PATH + 1];
} tBTA_MSE_API_SEND_NOTIF;

/* every call-in: the answer and its data */
typedef struct {
    /* The header comes first here as in the other messages, because the queue and the handler know
       just a BT_HDR. */
    BT_HDR hdr;
    UINT16 session;
    UINT8 status;
    UINT8 multi_pkt;
    UINT8 frac_deliver;
    UINT8 last_pkt;
    UINT16 filled;
    tBTA_MA_MSG_HANDLE handle;
    /* Holds one kind of data at a time, chosen by hdr.event; a bare status answer leaves it
       zeroed. */
    union {
        struct {
            tBTA_MSE_CO_FOLDER_ENTRY rec;
            char name[BTA_MSE_MAX_NAME + 1];
        } fentry;
        tBTA_MSE_CO_MSG_LIST_INFO info;
        tBTA_MSE_CO_MSG_LIST_ENTRY entry;
        char file[BTA_MSE_MAX_PATH + 1];
    } u;
} tBTA_MSE_CI_MSG;

typedef struct {
    BT_HDR hdr;
    tOBX_HANDLE handle;
    tOBX_EVENT_DATA param;
    /* Owned by the message until an action takes it or it is freed; whoever frees it sets it to
       NULL to prevent a second free. */
    BT_HDR* p_pkt;
    UINT8 obx_event;
    UINT8 rsp_code;
} tBTA_MSE_OBX_EVT;

typedef struct {
    BT_HDR hdr;
    /* Routes the open, close and SDP events without a search, so the handler checks it against
       BTA_MSE_NUM_MN. */
    UINT8 ccb_idx;
    BD_ADDR bd_addr;
    UINT8 sec_mask;
    UINT8 scn;
} tBTA_MSE_MN_MSG; /* client open, SDP result */

/* A view, not a buffer size: messages are allocated at the size of their own type, a disable as a
   bare BT_HDR. Reading a member that does not match the event can run past the buffer. */
typedef union {
    BT_HDR hdr;
    tBTA_MSE_API_ENABLE enable;
    tBTA_MSE_API_START start;
    tBTA_MSE_API_INST inst;
    tBTA_MSE_API_RSP rsp;
    tBTA_MSE_API_SEND_NOTIF notif;
    tBTA_MSE_CI_MSG ci;
    tBTA_MSE_OBX_EVT obx;
    tBTA_MSE_MN_MSG mn;
} tBTA_MSE_DATA;

/* ---- control blocks --------------------------------------------------------------------- */
typedef struct {
    /* notification registration */
    UINT8 notif_rcv;
    UINT8 notif_status;
    /* push */
    tBTA_MSE_PUSH_MSG_PARAM push;
    UINT32 bytes_pushed;
    UINT8 push_folder_rcv, push_charset_rcv, push_first_pkt_sent, push_acc_sent;
    /* message status */
    char* p_handle_text;
    UINT8 sts_handle_rcv, sts_ind_rcv, sts_val_rcv;
    tBTA_MA_MSG_HANDLE sts_handle;
    UINT8 sts_ind, sts_val;
    /* set folder */
    char* p_new_path;
    char* p_name;
    /* folder listing */
    UINT16 max_list_cnt, list_start_offset, list_cnt;
    tBTA_MSE_CO_FOLDER_ENTRY* p_fentry;
    UINT8 fentry_held; /* an entry waits in p_fentry for the next response */
    UINT8 at_root;
    /* message listing */
    tBTA_MSE_MSG_LIST_PARAMS ml_params;
    char* p_ml_name;
    char* p_ml_path;
    tBTA_MSE_CO_MSG_LIST_ENTRY* p_ml_entry;
    tBTA_MSE_CO_MSG_LIST_INFO* p_ml_info;
    UINT8* p_frag;   /* the element that did not fit, BTA_MSE_ML_ENTRY_MAX bytes */
    UINT16 frag_off; /* bytes of it already sent */
    UINT16 frag_len;
    UINT8 ml_first_entry;
    /* get message */
    tBTA_MSE_GET_MSG_PARAM get;
    UINT8* p_frac_deliver; /* the owed FractionDeliver value byte in the response */
    UINT8 frac_owed;
    UINT8 frac_value;
    UINT32 bytes_sent;
    UINT16 filled;
    UINT8 get_first;
    /* response */
    BT_HDR* p_pkt;
    UINT8* p_body;
    UINT16 body_len;
    UINT16 room;
    UINT8 final;
    /* Allocated when a connect request is given this session, with room for BTA_MSE_MAX_PATH
       characters and the terminator. */
    char* p_path; /* current folder */
    /* The application knows this value as the session id; 0 means no connection and matches no
       lookup. */
    tOBX_HANDLE obx_handle;
    UINT16 peer_mtu;
    UINT8 cout_active;
    UINT8 aborting;
    BD_ADDR bd_addr;
    /* While it is not BTA_MSE_OPER_NONE the session counts as busy for the power manager. */
    tBTA_MSE_OPER oper;
    UINT8 state;
} tBTA_MSE_MA_SESS_CB;

typedef struct {
    tBTA_MSE_MA_SESS_CB sess[BTA_MSE_NUM_SESS];
    UINT32 sdp_handle;
    /* A GKI buffer owned by the instance and freed with it. */
    char* p_rootpath;
    tOBX_HANDLE obx_handle;
    /* Set by stop and disable before the sessions are closed, so it is visible to the close
       actions. */
    UINT8 stopping;
    UINT8 in_use;
    UINT8 sec_mask;
    UINT8 sup_msg_type;
    char servname[BTA_MSE_SERVICE_NAME_LEN + 1];
    UINT8 scn;
    UINT8 mas_inst_id;
} tBTA_MSE_MA_CB;

/* An id counts just while in_use is set, since 0 can be a real instance id. */
typedef struct {
    UINT8 in_use;
    UINT8 mas_inst_id;
} tBTA_MSE_MN_INST;

typedef struct {
    tBTA_MSE_MN_INST inst[BTA_MSE_NUM_INST];
    BT_HDR* p_pkt;
    UINT16 rpt_len, rpt_off;
    UINT8 final, pkt_count, rpt_inst_id;
    UINT8* p_rpt;
    tGKI_TIMER_LIST_ENTRY timer;
    tSDP_DISCOVERY_DB* p_db;
    tOBX_HANDLE obx_handle;
    UINT16 peer_mtu;
    UINT8 in_use, put_outstanding, sdp_pending;
    BD_ADDR bd_addr;
    UINT8 state;
    UINT8 sec_mask;
    UINT8 timer_kind; /* 0 none, 1 disconnect, 2 abort */
    UINT8 oper;
    UINT8 abort_state; /* 0 none, 1 wanted, 2 sent */
} tBTA_MSE_MN_CB;

/* One record per device, however many sessions and clients it has. busy holds the state last
   reported, so that repeats are not sent. */
typedef struct {
    UINT8 in_use;
    BD_ADDR bd_addr;
    UINT8 opened;
    UINT8 busy;
} tBTA_MSE_PM_CB;

typedef struct {
    tBTA_MSE_MA_CB scb[BTA_MSE_NUM_INST];
    tBTA_MSE_MN_CB ccb[BTA_MSE_NUM_MN];
    tBTA_MSE_PM_CB pcb[BTA_MSE_NUM_MN];
    tBTA_MSE_CBACK* p_cback;
    UINT8 enabled;
    UINT8 disabling;
    UINT8 app_id;
} tBTA_MSE_CB;

extern tBTA_MSE_CB bta_mse_cb;

/* main */
BOOLEAN bta_mse_hdl_event(BT_HDR* p_msg);
void bta_mse_ma_sm_execute(UINT8 inst_idx, UINT8 sess_idx, UINT16 event, tBTA_MSE_DATA* p_data);
void bta_mse_mn_sm_execute(UINT8 ccb_idx, UINT16 event, tBTA_MSE_DATA* p_data);
void bta_mse_clean_mas_service(UINT8 inst_idx);
void bta_mse_pm_conn_open(const BD_ADDR bd_addr);
void bta_mse_pm_conn_close(const BD_ADDR bd_addr);
void bta_mse_set_ma_oper(UINT8 inst_idx, UINT8 sess_idx, tBTA_MSE_OPER oper);
void bta_mse_set_mn_oper(UINT8 ccb_idx, UINT8 oper);
BOOLEAN bta_mse_find_mn_by_bd(const BD_ADDR bd_addr, UINT8* p_idx);
BOOLEAN bta_mse_find_free_mn(UINT8* p_idx);
BOOLEAN bta_mse_mn_add_inst(UINT8 ccb_idx, UINT8 inst_id);
void bta_mse_mn_remove_inst(UINT8 ccb_idx, UINT8 inst_id);
UINT8 bta_mse_mn_inst_count(UINT8 ccb_idx);
BOOLEAN bta_mse_mn_first_inst(UINT8 ccb_idx, UINT8* p_id);
void bta_mse_send_evt(UINT8 event, tBTA_MSE* p_data);
/* sdp */
void bta_mse_ma_sdp_register(tBTA_MSE_MA_CB* p_scb);
/* session actions */
void bta_mse_ma_obx_cback(tOBX_HANDLE handle, UINT8 obx_event, tOBX_EVENT_DATA evt_data, BT_HDR* p_pkt);
/* an OBEX callback's event posted to the stack task (the packet goes with it) */
void bta_mse_post_obx_evt(UINT16 event, tOBX_HANDLE handle, const tOBX_EVENT_DATA& evt_data, BT_HDR* p_pkt,
                          UINT8 obx_event, UINT8 rsp_code);
/* The indexes are valid array positions by the time an action runs; p_data may be a block on the
   caller's stack, so it must not be kept. */
typedef void (*tBTA_MSE_MA_ACT)(UINT8 inst_idx, UINT8 sess_idx, tBTA_MSE_DATA* p_data);
extern const tBTA_MSE_MA_ACT bta_mse_ma_action[];
/* client actions */
typedef void (*tBTA_MSE_MN_ACT)(UINT8 ccb_idx, tBTA_MSE_DATA* p_data);
/* Indexed by the MN_ action numbers, including MN_IGNORE, so an entry is needed at that position
   too. */
extern const tBTA_MSE_MN_ACT bta_mse_mn_action[];
/* the first value of the tag in the packet's Application Parameters; NULL when absent */
UINT8* bta_mse_read_app_params(BT_HDR* p_pkt, UINT8 tag, UINT16* p_len);
/* the same over a header value of len bytes */
UINT8* bta_mse_find_app_param(UINT8* p_data, UINT16 len, UINT8 tag, UINT16* p_len);

#endif
