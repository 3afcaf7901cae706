/*
 * The AV module's own: event ids, messages, the stream and module control blocks and the
 * actions the machines run. Stack task only, except the public functions.
 */
#ifndef BTA_AV_INT_H
#define BTA_AV_INT_H

#include "avdt_api.h"
#include "avrc_api.h"
#include "bta_av_api.h"
#include "bta_av_co.h"
#include "bta_sys.h"
#include "gki.h"

#define BTA_AV_EVT(n) ((UINT16)((BTA_ID_AV << 8) | (n)))

/* main machine */
#define BTA_AV_API_DISABLE_EVT BTA_AV_EVT(0x00)
#define BTA_AV_API_REMOTE_CMD_EVT BTA_AV_EVT(0x01)
#define BTA_AV_API_VENDOR_CMD_EVT BTA_AV_EVT(0x02)
#define BTA_AV_API_VENDOR_RSP_EVT BTA_AV_EVT(0x03)
#define BTA_AV_API_META_RSP_EVT BTA_AV_EVT(0x04)
#define BTA_AV_API_RC_CLOSE_EVT BTA_AV_EVT(0x05)
#define BTA_AV_AVRC_OPEN_EVT BTA_AV_EVT(0x06)
#define BTA_AV_AVRC_MSG_EVT BTA_AV_EVT(0x07)
#define BTA_AV_AVRC_NONE_EVT BTA_AV_EVT(0x08)
/* stream machines */
#define BTA_AV_API_OPEN_EVT BTA_AV_EVT(0x09)
#define BTA_AV_API_CLOSE_EVT BTA_AV_EVT(0x0A)
#define BTA_AV_AP_START_EVT BTA_AV_EVT(0x0B)
#define BTA_AV_AP_STOP_EVT BTA_AV_EVT(0x0C)
#define BTA_AV_API_RECONFIG_EVT BTA_AV_EVT(0x0D)
#define BTA_AV_API_PROTECT_REQ_EVT BTA_AV_EVT(0x0E)
#define BTA_AV_API_PROTECT_RSP_EVT BTA_AV_EVT(0x0F)
#define BTA_AV_API_RC_OPEN_EVT BTA_AV_EVT(0x10)
#define BTA_AV_SRC_DATA_READY_EVT BTA_AV_EVT(0x11)
#define BTA_AV_CI_SETCONFIG_OK_EVT BTA_AV_EVT(0x12)
#define BTA_AV_CI_SETCONFIG_FAIL_EVT BTA_AV_EVT(0x13)
#define BTA_AV_SDP_DISC_OK_EVT BTA_AV_EVT(0x14)
#define BTA_AV_SDP_DISC_FAIL_EVT BTA_AV_EVT(0x15)
#define BTA_AV_STR_DISC_OK_EVT BTA_AV_EVT(0x16)
#define BTA_AV_STR_DISC_FAIL_EVT BTA_AV_EVT(0x17)
#define BTA_AV_STR_GETCAP_OK_EVT BTA_AV_EVT(0x18)
#define BTA_AV_STR_GETCAP_FAIL_EVT BTA_AV_EVT(0x19)
#define BTA_AV_STR_OPEN_OK_EVT BTA_AV_EVT(0x1A)
#define BTA_AV_STR_OPEN_FAIL_EVT BTA_AV_EVT(0x1B)
#define BTA_AV_STR_START_OK_EVT BTA_AV_EVT(0x1C)
#define BTA_AV_STR_START_FAIL_EVT BTA_AV_EVT(0x1D)
#define BTA_AV_STR_CLOSE_EVT BTA_AV_EVT(0x1E)
#define BTA_AV_STR_CONFIG_IND_EVT BTA_AV_EVT(0x1F)
#define BTA_AV_STR_SECURITY_IND_EVT BTA_AV_EVT(0x20)
#define BTA_AV_STR_SECURITY_CFM_EVT BTA_AV_EVT(0x21)
#define BTA_AV_STR_WRITE_CFM_EVT BTA_AV_EVT(0x22)
#define BTA_AV_STR_SUSPEND_CFM_EVT BTA_AV_EVT(0x23)
#define BTA_AV_STR_RECONFIG_CFM_EVT BTA_AV_EVT(0x24)
#define BTA_AV_AVRC_TIMER_EVT BTA_AV_EVT(0x25)
#define BTA_AV_AVDT_CONNECT_EVT BTA_AV_EVT(0x26)
#define BTA_AV_AVDT_DISCONNECT_EVT BTA_AV_EVT(0x27)
#define BTA_AV_ROLE_CHANGE_EVT BTA_AV_EVT(0x28)
#define BTA_AV_AVDT_DELAY_RPT_EVT BTA_AV_EVT(0x29)
#define BTA_AV_ACP_CONNECT_EVT BTA_AV_EVT(0x2A)
/* no machine */
#define BTA_AV_API_ENABLE_EVT BTA_AV_EVT(0x2B)
#define BTA_AV_API_REGISTER_EVT BTA_AV_EVT(0x2C)
#define BTA_AV_API_DEREGISTER_EVT BTA_AV_EVT(0x2D)
#define BTA_AV_API_DISCONNECT_EVT BTA_AV_EVT(0x2E)
#define BTA_AV_CI_SRC_DATA_READY_EVT BTA_AV_EVT(0x2F)
#define BTA_AV_SIG_CHG_EVT BTA_AV_EVT(0x30)
#define BTA_AV_SIG_TIMER_EVT BTA_AV_EVT(0x31)
#define BTA_AV_SDP_AVRC_DISC_EVT BTA_AV_EVT(0x32)
#define BTA_AV_AVRC_CLOSE_EVT BTA_AV_EVT(0x33)
#define BTA_AV_CONN_CHG_EVT BTA_AV_EVT(0x34)
#define BTA_AV_DEREG_COMP_EVT BTA_AV_EVT(0x35)
#define BTA_AV_AVDT_RPT_CONN_EVT BTA_AV_EVT(0x36)
#define BTA_AV_API_START_EVT BTA_AV_EVT(0x37)
#define BTA_AV_API_STOP_EVT BTA_AV_EVT(0x38)

#define BTA_AV_FIRST_SSM_EVT BTA_AV_API_OPEN_EVT
#define BTA_AV_FIRST_NSM_EVT BTA_AV_API_ENABLE_EVT
#define BTA_AV_LAST_EVT BTA_AV_API_STOP_EVT
#define BTA_AV_NUM_SSM_EVTS (BTA_AV_ACP_CONNECT_EVT - BTA_AV_API_OPEN_EVT + 1)

/* stream states */
#define BTA_AV_INIT_SST 0
#define BTA_AV_INCOMING_SST 1
#define BTA_AV_OPENING_SST 2
#define BTA_AV_OPEN_SST 3
#define BTA_AV_RCFG_SST 4
#define BTA_AV_CLOSING_SST 5
#define BTA_AV_NUM_SST 6

/* remote-control block status */
#define BTA_AV_RC_ROLE_ACP 0x10
#define BTA_AV_RC_CONN_MASK 0x20
#define BTA_AV_RC_ONLY_LIDX 3
/* roles of a remote-control channel, as AVCTP numbers them */
#define BTA_AV_RC_INT 0
#define BTA_AV_RC_ACP 1

#define BTA_AV_NUM_SEPS 2
#define BTA_AV_NUM_SEP_INFO 20
#define BTA_AV_DISC_BUF_SIZE 1000
#define BTA_AV_CAP_BUF_SIZE 116
#define BTA_AV_SIG_TIME_VAL 8000
#define BTA_AV_ACCEPT_SIGNALLING_TIMEOUT 2000
#define BTA_AV_RC_DISC_TIME_VAL 3500
#define BTA_AV_RS_TIME_VAL 1000
#define BTA_AV_CLOSE_REQ_TIME_VAL 4000
#define BTA_AV_MAX_L2C_BUFS 5
#define BTA_AV_MAX_Q_DUP 3
#define BTA_AV_MAX_RCFG 6
#define BTA_AV_PROTECT_DATA_MAX 400

/* role bits */
#define BTA_AV_ROLE_AD_INT 0x00
#define BTA_AV_ROLE_AD_ACP 0x01
#define BTA_AV_ROLE_START_ACP 0x00
#define BTA_AV_ROLE_START_INT 0x10
#define BTA_AV_ROLE_SUSPEND 0x20
#define BTA_AV_ROLE_SUSPEND_OPT 0x40

/* wait bits */
#define BTA_AV_WAIT_ACP_CAPS_ON 0x01
#define BTA_AV_WAIT_ACP_CAPS_STARTED 0x02
#define BTA_AV_WAIT_ROLE_SW_RES_OPEN 0x04
#define BTA_AV_WAIT_ROLE_SW_RES_START 0x08
#define BTA_AV_WAIT_ROLE_SW_STARTED 0x10
#define BTA_AV_WAIT_ROLE_SW_RETRY 0x20
#define BTA_AV_WAIT_CHECK_RC 0x40
#define BTA_AV_WAIT_ROLE_SW_FAILED 0x80
#define BTA_AV_WAIT_ROLE_SW_BITS 0x3C

#define BTA_AV_Q_TAG_OPEN 1
#define BTA_AV_Q_TAG_START 2
#define BTA_AV_Q_TAG_STREAM 3

#define BTA_AV_COLL_INC_TMR 0x01
#define BTA_AV_COLL_API_CALLED 0x02

#define BTM_ROLE_MASTER 0
#define BTM_ROLE_SLAVE 1
#define BTA_AV_MAX_A2DP_MTU 668
#define L2CAP_FLUSH_ALL 0xFFFF

/* link policy bits of the frame */
#define BTA_AV_POLICY_SWITCH 0x0001
#define BTA_AV_POLICY_SNIFF 0x0004
#define BTA_AV_POLICY_ALL 0x0005

/* ---- messages ---- */
typedef struct {
    BT_HDR hdr;
    UINT8 sec_mask;
    tBTA_AV_FEAT features;
    tBTA_AV_CBACK* p_cback;
} tBTA_AV_API_ENABLE;

typedef struct {
    BT_HDR hdr;
    char p_service_name[BTA_AV_SERVICE_NAME_LEN + 1];
    UINT8 app_id;
} tBTA_AV_API_REG;

typedef struct {
    BT_HDR hdr;
    BD_ADDR bd_addr;
    BOOLEAN use_rc;
    UINT8 sec_mask;
    UINT8 switch_res;
} tBTA_AV_API_OPEN;

typedef struct {
    BT_HDR hdr;
    BOOLEAN suspend;
    BOOLEAN flush;
} tBTA_AV_API_STOP;

typedef struct {
    BT_HDR hdr;
    BD_ADDR bd_addr;
} tBTA_AV_API_DISCNT;

typedef struct {
    BT_HDR hdr;
    UINT16 len;
    UINT8 error_code;
    UINT8* p_data;
} tBTA_AV_API_PROTECT;

typedef struct {
    BT_HDR hdr;
    UINT8 handle;
    UINT8 label;
    UINT8 op_id;
    UINT8 key_state;
} tBTA_AV_API_REMOTE_CMD;

typedef struct {
    BT_HDR hdr;
    UINT8 handle;
    UINT8 label;
    UINT8 code;
    UINT32 company_id;
    UINT16 len;
    UINT8* p_data;
} tBTA_AV_API_VENDOR;

typedef struct {
    BT_HDR hdr;
    UINT8 handle;
} tBTA_AV_API_OPEN_RC;

typedef struct {
    BT_HDR hdr;
    UINT8 handle;
} tBTA_AV_API_CLOSE_RC;

typedef struct {
    BT_HDR hdr;
    UINT8 codec_info[AVDT_CODEC_SIZE];
    UINT8 num_protect;
    UINT8 sep_info_idx;
    BOOLEAN suspend;
    UINT8* p_protect_info;
} tBTA_AV_API_RCFG;

typedef struct {
    BT_HDR hdr;
    tBTA_AV_HNDL hndl;
    UINT8 err_code;
    UINT8 category;
    UINT8 num_seid;
    UINT8* p_seid;
    BOOLEAN recfg_needed;
} tBTA_AV_CI_SETCONFIG;

/* an AVDTP stream event turned into a message */
typedef struct {
    BT_HDR hdr;
    union {
        UINT8 err_code;
        tAVDT_OPEN open;
        UINT8 label;
        UINT16 delay;
    } msg;
    UINT8 err_param;
    UINT8 label;
    BD_ADDR bd_addr;
    UINT8 handle;
    UINT8 avdt_event;
    BOOLEAN initiator;
    UINT8 num_seps; /* a discovery's answers */
    UINT8 int_seid; /* the peer's end point in a configuration */
    tAVDT_CFG cfg;
    UINT16 sec_len;
    UINT8* p_sec_data;
} tBTA_AV_STR_MSG;

typedef struct {
    BT_HDR hdr;
    UINT8 handle;
    BD_ADDR peer_addr;
} tBTA_AV_RC_CONN_CHG;

typedef struct {
    BT_HDR hdr;
    UINT8 handle;
    UINT8 label;
    UINT8 opcode;
    tAVRC_MSG msg;
} tBTA_AV_RC_MSG;

typedef struct {
    BT_HDR hdr;
    BD_ADDR peer_addr;
    BOOLEAN is_up;
} tBTA_AV_CONN_CHG;

typedef struct {
    BT_HDR hdr;
    UINT8 avdt_event;
    BOOLEAN is_acp;
    BD_ADDR bd_addr;
} tBTA_AV_SIG_CHG;

typedef struct {
    BT_HDR hdr;
    UINT8 new_role;
    UINT8 hci_status;
} tBTA_AV_ROLE_RES;

typedef struct {
    BT_HDR hdr;
    tBTA_AV_CHNL chnl;
} tBTA_AV_CI_DATA;

typedef union {
    BT_HDR hdr;
    tBTA_AV_API_ENABLE api_enable;
    tBTA_AV_API_REG api_reg;
    tBTA_AV_API_OPEN api_open;
    tBTA_AV_API_STOP api_stop;
    tBTA_AV_API_DISCNT api_discnt;
    tBTA_AV_API_PROTECT api_protect_req;
    tBTA_AV_API_PROTECT api_protect_rsp;
    tBTA_AV_API_REMOTE_CMD api_remote_cmd;
    tBTA_AV_API_VENDOR api_vendor;
    tBTA_AV_API_OPEN_RC api_open_rc;
    tBTA_AV_API_CLOSE_RC api_close_rc;
    tBTA_AV_API_RCFG api_reconfig;
    tBTA_AV_CI_SETCONFIG ci_setconfig;
    tBTA_AV_STR_MSG str_msg;
    tBTA_AV_RC_CONN_CHG rc_conn_chg;
    tBTA_AV_RC_MSG rc_msg;
    tBTA_AV_CONN_CHG conn_chg;
    tBTA_AV_SIG_CHG sig_chg;
    tBTA_AV_ROLE_RES role_res;
    tBTA_AV_CI_DATA ci_data;
} tBTA_AV_DATA;

/* ---- control blocks ---- */
typedef struct {
    UINT8 av_handle;
    tBTA_AV_CODEC codec_type;
} tBTA_AV_SEP;

struct tBTA_AV_SCB;
typedef void (*tBTA_AV_ACT)(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);

typedef struct tBTA_AV_SCB {
    const tBTA_AV_ACT* p_act_tbl;
    const tBTA_AV_CO_FUNCS* p_cos;
    void* p_disc_db;
    tBTA_AV_SEP seps[BTA_AV_NUM_SEPS];
    tAVDT_CFG* p_cap;
    tGKI_QUEUE q_buf;        /* media buffers duplicated from another stream */
    tBTA_AV_API_OPEN q_open; /* the open request saved for a role switch */
    tAVDT_SEP_INFO sep_info[BTA_AV_NUM_SEP_INFO];
    tAVDT_CFG cfg;
    tGKI_TIMER_LIST_ENTRY timer;
    BD_ADDR peer_addr;
    UINT16 l2c_cid;
    UINT16 stream_mtu;
    UINT16 avdt_version;
    UINT8 sec_mask;
    tBTA_AV_CODEC codec_type;
    UINT8 media_type;
    BOOLEAN cong;
    UINT8 open_status;
    tBTA_AV_CHNL chnl;
    tBTA_AV_HNDL hndl;
    UINT16 cur_psc_mask;
    UINT8 avdt_handle;
    UINT8 hdi;
    UINT8 num_seps;
    UINT8 num_disc_snks;
    UINT8 sep_info_idx;
    UINT8 sep_idx;
    UINT8 rcfg_idx;
    UINT8 state;
    UINT8 avdt_label;
    UINT8 app_id;
    UINT8 num_recfg;
    UINT8 role;
    UINT8 l2c_bufs;
    UINT8 rc_handle;
    BOOLEAN use_rc;
    BOOLEAN started;
    UINT8 co_started;
    BOOLEAN recfg_sup;
    BOOLEAN suspend_sup;
    BOOLEAN deregistering;
    BOOLEAN sco_suspend;
    UINT8 coll_mask;
    tBTA_AV_API_OPEN open_api;
    UINT8 wait;
    UINT8 q_tag;
} tBTA_AV_SCB;

typedef struct {
    UINT8 status;
    UINT8 handle;
    UINT8 shdl;
    UINT8 lidx;
    tBTA_AV_FEAT peer_features;
} tBTA_AV_RCB;

typedef struct {
    BD_ADDR addr;
    UINT8 conn_msk;
    UINT8 lidx;
} tBTA_AV_LCB;

typedef struct {
    tBTA_AV_SCB* p_scb[BTA_AV_NUM_STRS];
    void* p_disc_db;
    tBTA_AV_CBACK* p_cback;
    tBTA_AV_RCB rcb[BTA_AV_NUM_RCB];
    tBTA_AV_LCB lcb[BTA_AV_NUM_LINKS + 1];
    tGKI_TIMER_LIST_ENTRY sig_tmr;
    tGKI_TIMER_LIST_ENTRY acp_sig_tmr;
    UINT32 sdp_a2d_handle;
    UINT32 sdp_vdp_handle;
    tBTA_AV_FEAT features;
    UINT8 sec_mask;
    tBTA_AV_HNDL handle; /* the stream whose audio-sink search runs */
    UINT8 disc;
    BOOLEAN disabling;
    UINT8 conn_audio;
    UINT8 conn_video;
    UINT8 conn_lcb;
    UINT8 audio_open_cnt;
    UINT8 reg_audio;
    UINT8 reg_video;
    UINT8 rc_acp_handle;
    UINT8 rc_acp_idx;
    UINT8 rs_idx;
    BOOLEAN sco_occupied;
    UINT8 audio_streams;
    UINT8 video_streams;
    UINT8 state; /* main machine */
} tBTA_AV_CB;

typedef struct {
    UINT32 company_id;
    UINT16 avrc_mtu;
    UINT16 avrc_br_mtu;
    UINT16 avrc_ct_cat;
    UINT16 avrc_tg_cat;
    UINT16 sig_mtu;
    UINT16 audio_mtu;
    const UINT16* p_audio_flush_to;
    UINT16 audio_mqs;
    UINT16 video_mtu;
    UINT16 video_flush_to;
    UINT8 avrc_group;
    UINT8 num_co_ids;
    UINT8 num_evt_ids;
    UINT8 rc_pass_rsp;
    const UINT32* p_meta_co_ids;
    const UINT8* p_meta_evt_ids;
    void* p_act_tbl; /* the video hook: none */
} tBTA_AV_CFG;

extern tBTA_AV_CB bta_av_cb;
extern const tBTA_AV_CFG* p_bta_av_cfg;
extern const UINT16 bta_av_rc_id[8];
extern const tBTA_AV_ACT bta_av_a2d_action[];

/* main */
BOOLEAN bta_av_hdl_event(BT_HDR* p_msg);
void bta_av_sm_execute(tBTA_AV_CB* p_cb, UINT16 event, tBTA_AV_DATA* p_data);
void bta_av_ssm_execute(tBTA_AV_SCB* p_scb, UINT16 event, tBTA_AV_DATA* p_data);
tBTA_AV_SCB* bta_av_hndl_to_scb(UINT16 handle);
UINT16 bta_av_chk_mtu(tBTA_AV_SCB* p_scb, UINT16 mtu);
int bta_av_get_queue_sz(UINT8 index);
BOOLEAN bta_av_link_role_ok(tBTA_AV_SCB* p_scb, UINT8 bits);
BOOLEAN bta_av_switch_if_needed(tBTA_AV_SCB* p_scb);
void bta_av_restore_switch(void);
void bta_av_dup_audio_buf(tBTA_AV_SCB* p_scb, BT_HDR* p_buf);
BOOLEAN bta_av_chk_start(tBTA_AV_SCB* p_scb);
void bta_av_conn_cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, void* p_data);
void bta_av_stream0_cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, void* p_data);
void bta_av_stream1_cback(UINT8 handle, BD_ADDR bd_addr, UINT8 event, void* p_data);
void bta_av_timer_cback(TIMER_LIST_ENT* p_tle, UINT32 unused);
void bta_av_set_scb_sst_init(tBTA_AV_SCB* p_scb);
BOOLEAN bta_av_is_scb_opening(tBTA_AV_SCB* p_scb);
BOOLEAN bta_av_is_scb_incoming(tBTA_AV_SCB* p_scb);
BOOLEAN bta_av_is_rcfg_sst(tBTA_AV_SCB* p_scb);
void bta_av_stream_chg(tBTA_AV_SCB* p_scb, BOOLEAN started);

/* non-state and main-machine actions */
void bta_av_api_disconnect(tBTA_AV_DATA* p_data);
void bta_av_sig_chg(tBTA_AV_DATA* p_data);
void bta_av_sig_timer(tBTA_AV_DATA* p_data);
void bta_av_rc_disc_done(tBTA_AV_DATA* p_data);
void bta_av_rc_closed(tBTA_AV_DATA* p_data);
void bta_av_conn_chg(tBTA_AV_DATA* p_data);
void bta_av_dereg_comp(tBTA_AV_DATA* p_data);
void bta_av_disable(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data);
void bta_av_rc_opened(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data);
void bta_av_rc_remote_cmd(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data);
void bta_av_rc_vendor_cmd(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data);
void bta_av_rc_vendor_rsp(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data);
void bta_av_rc_meta_rsp(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data);
void bta_av_rc_free_rsp(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data);
void bta_av_rc_free_msg(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data);
void bta_av_rc_msg(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data);
void bta_av_rc_close(tBTA_AV_CB* p_cb, tBTA_AV_DATA* p_data);
UINT8 bta_av_rc_create(tBTA_AV_CB* p_cb, UINT8 role, UINT8 shdl, UINT8 lidx);
void bta_av_del_rc(tBTA_AV_RCB* p_rcb);
void bta_av_rc_disc(UINT8 disc);
tBTA_AV_LCB* bta_av_find_lcb(BD_ADDR addr, UINT8 op);
tBTA_AV_RCB* bta_av_get_rcb_by_shdl(UINT8 shdl);
void bta_av_acp_sig_timer_cback(TIMER_LIST_ENT* p_tle, UINT32 unused);

/* stream actions */
void bta_av_do_disc_a2d(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_cleanup(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_free_sdb(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_config_ind(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_disconnect_req(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_security_req(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_security_rsp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_setconfig_rsp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_st_rc_timer(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_str_opened(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_security_ind(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_security_cfm(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_do_close(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_connect_req(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_sdp_failed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_disc_results(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_disc_res_as_acp(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_open_failed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_getcap_results(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_setconfig_rej(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_discover_req(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_conn_failed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_do_start(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_str_stopped(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_reconfig(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_data_path(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_start_ok(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_start_failed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_str_closed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_clr_cong(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_suspend_cfm(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_rcfg_str_ok(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_rcfg_failed(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_rcfg_connect(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_rcfg_discntd(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_suspend_cont(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_rcfg_cfm(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_rcfg_open(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_security_rej(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_open_rc(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_chk_2nd_start(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_save_caps(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_set_use_rc(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_cco_close(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_switch_role(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_role_res(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_delay_co(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);
void bta_av_open_at_inc(tBTA_AV_SCB* p_scb, tBTA_AV_DATA* p_data);

#endif
