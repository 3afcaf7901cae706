/* The audio gateway's control blocks, events and internal functions (stack task). */
#ifndef BTA_AG_INT_H
#define BTA_AG_INT_H

#include "bta_ag_api.h"
#include "btm_int.h"
#include "sdp_api.h"

/* internal events */
enum {
    /* Values run on from the module's base without gaps, so BTA_AG_API_REGISTER_EVT is base + 0
       and BTA_AG_CI_SLC_READY_EVT is base + 0x16. A new event placed in the middle renumbers the
       ones after it, so anything laid out in this order has to change with it. */
    BTA_AG_API_REGISTER_EVT = BTA_SYS_EVT_START(BTA_ID_AG),
    BTA_AG_API_DEREGISTER_EVT,
    BTA_AG_API_OPEN_EVT,
    BTA_AG_API_CLOSE_EVT,
    BTA_AG_API_AUDIO_OPEN_EVT,
    BTA_AG_API_AUDIO_CLOSE_EVT,
    BTA_AG_API_RESULT_EVT,
    BTA_AG_API_SETCODEC_EVT,
    BTA_AG_RFC_OPEN_EVT,
    BTA_AG_RFC_CLOSE_EVT,
    BTA_AG_RFC_SRV_CLOSE_EVT,
    BTA_AG_RFC_DATA_EVT,
    BTA_AG_SCO_OPEN_EVT,
    BTA_AG_SCO_CLOSE_EVT,
    BTA_AG_DISC_ACP_RES_EVT,
    BTA_AG_DISC_INT_RES_EVT,
    BTA_AG_DISC_OK_EVT,
    BTA_AG_DISC_FAIL_EVT,
    BTA_AG_CI_RX_WRITE_EVT,
    BTA_AG_RING_TOUT_EVT,
    BTA_AG_SVC_TOUT_EVT,
    BTA_AG_CI_SCO_DATA_EVT,
    BTA_AG_CI_SLC_READY_EVT,
    BTA_AG_MAX_EVT,
    /* This value is set by hand, not counted on. BTA_AG_MAX_EVT is base + 0x17 now; one more event
       before it would make it equal to this one, and a second would give a real event the same
       number as enable. Raise 0x18 when the list above grows. The compiler accepts duplicate enum
       values silently. */
    BTA_AG_API_ENABLE_EVT = BTA_SYS_EVT_START(BTA_ID_AG) + 0x18,
    BTA_AG_API_DISABLE_EVT
};

/* states */
#define BTA_AG_INIT_ST 0
#define BTA_AG_OPENING_ST 1
#define BTA_AG_OPEN_ST 2
#define BTA_AG_CLOSING_ST 3

/* roles */
#define BTA_AG_ACP 0
#define BTA_AG_INT 1

/* service indexes */
#define BTA_AG_HSP 0
/* These are array subscripts, not mask bits. Services travel as UINT32 masks elsewhere, and
   bta_ag_service_to_idx() turns such a mask into one of these. */
#define BTA_AG_HFP 1
#define BTA_AG_NUM_IDX 2

#define BTA_AG_MTU 256
#define BTA_AG_DISC_BUF_SIZE 1712
#define BTA_AG_RFC_READ_MAX 512
#define BTA_AG_CI_WRITE_MAX 1703

/* Major number in the high byte, minor in the low byte, so 0x0105 is 1.5 and versions can be
   compared with plain < and >=. */
#define BTA_AG_VERSION_1_0 0x0100
#define BTA_AG_VERSION_1_1 0x0101
#define BTA_AG_VERSION_1_2 0x0102
#define BTA_AG_VERSION_1_4 0x0104
#define BTA_AG_VERSION_1_5 0x0105

/* Assigned Bluetooth UUIDs that peers see in SDP records, so the values cannot be renumbered. The
   gateway classes (0x1112, 0x111F) describe the local role; the headset and hands-free classes
   (0x1108, 0x1131, 0x111E) describe the peer's. */
#define UUID_SERVCLASS_HEADSET 0x1108
#define UUID_SERVCLASS_HEADSET_AUDIO_GATEWAY 0x1112
#define UUID_SERVCLASS_AG_HANDSFREE 0x111F
#define UUID_SERVCLASS_HF_HANDSFREE 0x111E
#define UUID_SERVCLASS_GENERIC_AUDIO 0x1203
#define UUID_SERVCLASS_HEADSET_HS 0x1131
/* SDP gives attribute ids in this range a meaning per service class, so read them only from a
   record whose class is already known. */
#define ATTR_ID_NETWORK 0x0301
#define ATTR_ID_REMOTE_AUDIO_VOLUME_CONTROL 0x0302

/* SCO */
#define BTA_AG_SCO_LISTEN_E 0
/* Inputs to the SCO state machine, passed as the UINT8 event of bta_ag_sco_event(). They are
   separate from the BTA_AG_*_EVT numbers and must not be mixed with them. */
#define BTA_AG_SCO_OPEN_E 1
#define BTA_AG_SCO_XFER_E 2
#define BTA_AG_SCO_CLOSE_E 3
#define BTA_AG_SCO_SHUTDOWN_E 4
#define BTA_AG_SCO_CONN_OPEN_E 5
#define BTA_AG_SCO_CONN_CLOSE_E 6

/* Values of tBTA_AG_SCO_CB.state. Shutdown is 0, so a zeroed control block starts with SCO shut
   down. */
#define BTA_AG_SCO_SHUTDOWN_ST 0
#define BTA_AG_SCO_LISTEN_ST 1
#define BTA_AG_SCO_OPENING_ST 2
#define BTA_AG_SCO_OPEN_CL_ST 3
#define BTA_AG_SCO_OPEN_XFER_ST 4
#define BTA_AG_SCO_OPEN_ST 5
#define BTA_AG_SCO_CLOSING_ST 6
#define BTA_AG_SCO_CLOSE_OP_ST 7
#define BTA_AG_SCO_CLOSE_XFER_ST 8
#define BTA_AG_SCO_SHUTTING_ST 9

/* Values of post_sco in tBTA_AG_SCB: the one step still owed once a SCO change finishes. The field
   holds a single value, so a later assignment replaces an earlier pending step. */
#define BTA_AG_POST_SCO_NONE 0
#define BTA_AG_POST_SCO_CLOSE_RFC 1
#define BTA_AG_POST_SCO_RING 2
#define BTA_AG_POST_SCO_CALL_CONN 3
#define BTA_AG_POST_SCO_CALL_ORIG 4
#define BTA_AG_POST_SCO_CALL_END 5
#define BTA_AG_POST_SCO_CALL_END_INCALL 6

#define BTA_AG_RING_TOUT 4000

/* AT parser */
#define BTA_AG_AT_NONE 0x01
/* The argument kinds are single bits and can be combined: a command that accepts both set and read
   has 0x02 | 0x04 = 0x06 in arg_type. The two format values below are plain numbers, not bits. */
#define BTA_AG_AT_SET 0x02
#define BTA_AG_AT_READ 0x04
#define BTA_AG_AT_TEST 0x08
#define BTA_AG_AT_FREE 0x10
#define BTA_AG_AT_STR 0
#define BTA_AG_AT_INT 1

typedef struct {
    const char* p_cmd;
    UINT8 arg_type;
    UINT8 fmt;
    /* The types limit the range: min is unsigned 8 bit, so it cannot be negative or exceed 255,
       while max is signed 16 bit and stops at 32767, the same limit as int_arg in the command
       callback. */
    UINT8 min;
    INT16 max;
} tBTA_AG_AT_CMD;

typedef void(tBTA_AG_AT_CMD_CBACK)(void* p_user, UINT16 cmd, UINT8 arg_type, char* p_arg, INT16 int_arg);
typedef void(tBTA_AG_AT_ERR_CBACK)(void* p_user, BOOLEAN unknown, char* p_arg);

/* Parser state kept between calls, one per control block. Because buffer and position live here
   rather than on the stack, a command split over several bta_ag_at_parse() calls can be put
   together. */
typedef struct {
    const tBTA_AG_AT_CMD* p_at_tbl;
    tBTA_AG_AT_CMD_CBACK* p_cmd_cback;
    tBTA_AG_AT_ERR_CBACK* p_err_cback;
    /* Opaque to the parser and handed back as the first callback argument, which is how a callback
       finds its owner. */
    void* p_user;
    char* p_cmd_buf;
    UINT16 cmd_pos;
    /* The buffer is a bare pointer, so this is its recorded capacity; cmd_pos must stay within it. */
    UINT16 cmd_max_len;
} tBTA_AG_AT_CB;

/* messages */
typedef struct {
    /* BT_HDR comes first here and in each message below, so a pointer to the message is also a
       valid BT_HDR pointer, the type bta_ag_hdl_event() takes. */
    BT_HDR hdr;
    UINT8 parse_mode;
    tBTA_AG_CBACK* p_cback;
} tBTA_AG_API_ENABLE;

typedef struct {
    BT_HDR hdr;
    /* One name per service index, with an extra byte for the terminator. */
    char p_name[BTA_AG_NUM_IDX][BTA_AG_SERVICE_NAME_LEN + 1];
    UINT32 services;
    UINT8 sec_mask;
    UINT32 features;
    UINT8 app_id;
} tBTA_AG_API_REGISTER;

typedef struct {
    BT_HDR hdr;
    BD_ADDR bd_addr;
    UINT32 services;
    UINT8 sec_mask;
} tBTA_AG_API_OPEN;

typedef struct {
    BT_HDR hdr;
    UINT16 result;
    tBTA_AG_RES_DATA data;
} tBTA_AG_API_RESULT;

typedef struct {
    BT_HDR hdr;
    UINT16 codec;
} tBTA_AG_API_SETCODEC;

typedef struct {
    BT_HDR hdr;
    UINT16 status;
} tBTA_AG_DISC_RESULT;

typedef struct {
    BT_HDR hdr;
    UINT16 port_handle;
} tBTA_AG_RFC;

typedef struct {
    BT_HDR hdr;
    /* Start of text that runs on past the struct. Size the allocation for the real length; sizeof
       already counts one byte of it. */
    char data[1];
} tBTA_AG_CI_RX_WRITE;

/* A typed view of a received message. The event in hdr decides which member is valid. A message
   may have been allocated at the size of its own type, so do not copy a whole union from it. */
typedef union {
    BT_HDR hdr;
    tBTA_AG_API_ENABLE api_enable;
    tBTA_AG_API_REGISTER api_register;
    tBTA_AG_API_OPEN api_open;
    tBTA_AG_API_RESULT api_result;
    tBTA_AG_API_SETCODEC api_setcodec;
    tBTA_AG_DISC_RESULT disc_result;
    tBTA_AG_RFC rfc;
    tBTA_AG_CI_RX_WRITE ci_rx_write;
} tBTA_AG_DATA;

/* Kept once per service in tBTA_AG_CB, not per connection, so control blocks registered for the
   same service share this SDP handle and channel number. */
typedef struct {
    UINT32 sdp_handle;
    UINT8 scn;
} tBTA_AG_PROFILE;

typedef struct {
    char clip[BTA_AG_MAX_CLIP_LEN];
    UINT16 serv_handle[BTA_AG_NUM_IDX];
    tBTA_AG_AT_CB at_cb;
    /* The only timer entry in the block, so the ring and service level timeouts cannot both be
       pending on it. It is embedded, so it must be stopped before the block is cleared or reused. */
    TIMER_LIST_ENT timer;
    BD_ADDR peer_addr;
    /* Discovery writes here after the call that started it has returned, so the memory must stay
       valid until the result arrives. bta_ag_free_db() is the matching release action. */
    tSDP_DISCOVERY_DB* p_disc_db;
    UINT32 reg_services;
    UINT32 open_services;
    UINT16 conn_handle;
    UINT8 serv_sec_mask;
    UINT8 cli_sec_mask;
    UINT32 features;
    UINT16 peer_features;
    UINT16 peer_version;
    UINT16 hsp_version;
    UINT16 sco_idx;
    BOOLEAN in_use;
    BOOLEAN dealloc;
    BOOLEAN clip_enabled;
    BOOLEAN ccwa_enabled;
    BOOLEAN cmer_enabled;
    BOOLEAN cmee_enabled;
    BOOLEAN inband_enabled;
    BOOLEAN svc_conn;
    /* One of the BTA_AG_*_ST values; init is 0, so a cleared block is in the init state. */
    UINT8 state;
    UINT8 conn_service;
    UINT8 peer_scn;
    UINT8 app_id;
    UINT8 role;
    UINT8 post_sco;
    /* Hands-free reports active, setup and held calls as independent indicators, so they are
       stored apart. With one active call and a second one ringing, call is 1 and callsetup is 1
       together. */
    UINT8 call_ind;
    UINT8 callsetup_ind;
    UINT8 callheld_ind;
    BOOLEAN retry_with_sco_only;
    /* One bit per indicator, set when it is masked out; 0 therefore masks nothing, and 32 bits cap
       the indicator ids at 31. */
    UINT32 bia_masked_out;
} tBTA_AG_SCB;

/* There is one of these for the whole gateway, so every connection shares a single SCO state.
   Check p_curr_scb before treating the state as belonging to a given control block. */
typedef struct {
    tBTM_ESCO_CONN_REQ_EVT_DATA conn_data;
    /* Both pointers refer to control blocks owned elsewhere. Clear them before the block they name
       is released, or a later SCO event would act on a reused slot. */
    tBTA_AG_SCB* p_curr_scb;
    tBTA_AG_SCB* p_xfer_scb;
    UINT16 cur_idx;
    UINT8 state;
    BOOLEAN param_updated;
    /* A writable copy of the parameters, needed because bta_ag_esco_params is const. */
    tBTM_ESCO_PARAMS params;
} tBTA_AG_SCO_CB;

typedef struct {
    /* A fixed pool: in_use marks taken slots, and addresses stay stable, so pointers and indexes
       can both identify a block. */
    tBTA_AG_SCB scb[BTA_AG_NUM_SCB];
    tBTA_AG_PROFILE profile[BTA_AG_NUM_IDX];
    tBTA_AG_SCO_CB sco;
    tBTA_AG_CBACK* p_cback;
    UINT8 parse_mode;
} tBTA_AG_CB;

typedef struct {
    const char* cind_info;
    UINT32 conn_tout;
    UINT16 sco_pkt_types;
    const char* chld_val_ecc;
    const char* chld_val;
} tBTA_AG_CFG;

extern tBTA_AG_CB bta_ag_cb;
/* Reading the configuration through this pointer lets another table be substituted without
   touching bta_ag_cfg. */
extern const tBTA_AG_CFG* p_bta_ag_cfg;
extern const tBTA_AG_CFG bta_ag_cfg;
extern const tBTA_SYS_ID_REG bta_ag_reg;
/* This table and the five after it are parallel, subscripted by BTA_AG_HSP and BTA_AG_HFP. Keep
   their order the same, or one service would get the other's UUID, security id or AT handler. */
extern const UINT16 bta_ag_uuid[BTA_AG_NUM_IDX];
extern const UINT8 bta_ag_svc_id[BTA_AG_NUM_IDX];
extern const UINT8 bta_ag_sec_id[BTA_AG_NUM_IDX];
extern const UINT32 bta_ag_svc_mask[BTA_AG_NUM_IDX];
extern const tBTA_AG_AT_CMD* const bta_ag_at_tbl[BTA_AG_NUM_IDX];
extern tBTA_AG_AT_CMD_CBACK* const bta_ag_at_cback_tbl[BTA_AG_NUM_IDX];
extern const tBTM_ESCO_PARAMS bta_ag_esco_params;

/* main */
BOOLEAN bta_ag_hdl_event(BT_HDR* p_msg);
void bta_ag_sm_execute(tBTA_AG_SCB* p_scb, UINT16 event, tBTA_AG_DATA* p_data);
tBTA_AG_SCB* bta_ag_scb_by_idx(UINT16 idx);
UINT16 bta_ag_scb_to_idx(tBTA_AG_SCB* p_scb);
UINT8 bta_ag_service_to_idx(UINT32 services);
UINT16 bta_ag_idx_by_bdaddr(const BD_ADDR peer_addr);
BOOLEAN bta_ag_other_scb_open(tBTA_AG_SCB* p_curr_scb);
void bta_ag_scb_dealloc(tBTA_AG_SCB* p_scb);
/* Receives just the timer entry, so the control block has to be recovered from what that entry
   carries. */
void bta_ag_timer_cback(TIMER_LIST_ENT* p_tle, UINT32 unused);
void bta_ag_post_event(tBTA_AG_SCB* p_scb, UINT16 event);

/* AT parser */
void bta_ag_at_init(tBTA_AG_AT_CB* p_cb);
void bta_ag_at_reinit(tBTA_AG_AT_CB* p_cb);
void bta_ag_at_parse(tBTA_AG_AT_CB* p_cb, char* p_buf, UINT16 len);
void bta_ag_process_at(tBTA_AG_AT_CB* p_cb);

/* commands and results */
void bta_ag_at_hsp_cback(void* p_user, UINT16 cmd, UINT8 arg_type, char* p_arg, INT16 int_arg);
void bta_ag_at_hfp_cback(void* p_user, UINT16 cmd, UINT8 arg_type, char* p_arg, INT16 int_arg);
void bta_ag_at_err_cback(void* p_user, BOOLEAN unknown, char* p_arg);
void bta_ag_send_result(tBTA_AG_SCB* p_scb, UINT8 code, const char* p_arg, INT16 int_arg);
void bta_ag_send_ok(tBTA_AG_SCB* p_scb);
void bta_ag_send_error(tBTA_AG_SCB* p_scb, INT16 errcode);
void bta_ag_send_ind(tBTA_AG_SCB* p_scb, UINT16 id, UINT16 value, BOOLEAN on_demand);
void bta_ag_send_call_inds(tBTA_AG_SCB* p_scb, tBTA_AG_RES result);
BOOLEAN bta_ag_inband_enabled(tBTA_AG_SCB* p_scb);
void bta_ag_set_clip(tBTA_AG_SCB* p_scb, const char* number, UINT16 type);

/* SDP */
BOOLEAN bta_ag_add_record(UINT16 service_uuid, const char* p_service_name, UINT8 scn, UINT32 features,
                          UINT32 sdp_handle);
void bta_ag_create_records(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_del_records(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
BOOLEAN bta_ag_sdp_find_attr(tBTA_AG_SCB* p_scb, UINT32 service);
void bta_ag_do_disc(tBTA_AG_SCB* p_scb, UINT32 service);

/* RFCOMM */
void bta_ag_start_servers(tBTA_AG_SCB* p_scb, UINT32 services);
void bta_ag_close_servers(tBTA_AG_SCB* p_scb, UINT32 services);
BOOLEAN bta_ag_is_server_closed(tBTA_AG_SCB* p_scb);
void bta_ag_setup_port(tBTA_AG_SCB* p_scb, UINT16 handle);

/* SCO */
BOOLEAN bta_ag_sco_is_open(tBTA_AG_SCB* p_scb);
BOOLEAN bta_ag_sco_is_opening(tBTA_AG_SCB* p_scb);
void bta_ag_sco_event(tBTA_AG_SCB* p_scb, UINT8 event);
void bta_ag_set_esco_param(BOOLEAN set_reset, const tBTM_ESCO_PARAMS* param);
void bta_ag_esco_connreq_cback(UINT8 event, tBTM_ESCO_EVT_DATA* p_data);

/* actions */
typedef void (*tBTA_AG_ACTION)(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
/* The actions from here down share the tBTA_AG_ACTION signature so that they can be called through
   one pointer type. Keep both parameters even where an action needs neither. */
void bta_ag_register(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_deregister(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_start_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_rfc_do_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_rfc_do_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_start_dereg(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_start_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_rfc_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_rfc_acp_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_rfc_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_rfc_fail(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_rfc_data(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_disc_int_res(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_disc_fail(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_disc_acp_res(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_free_db(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_sco_conn_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_sco_conn_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_sco_listen(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_sco_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_sco_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_sco_shutdown(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_post_sco_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_post_sco_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_svc_conn_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_result(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_setcodec(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_send_ring(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_ci_sco_data(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_ci_rx_data(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);
void bta_ag_rcvd_slc_ready(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data);

#endif
