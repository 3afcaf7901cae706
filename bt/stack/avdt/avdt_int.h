/* AVDTP internals: the parsed message record, the stream and channel blocks as the message
 * and packet code sees them, and the traces. */
#ifndef AVDT_INT_H
#define AVDT_INT_H

#include "avdt_api.h"
#include "bt_trace.h"
#include "gki.h"

/* packet header: label (7-4), packet type (3-2), message type (1-0) */
#define AVDT_PKT_TYPE_SINGLE 0
#define AVDT_PKT_TYPE_START 1
#define AVDT_PKT_TYPE_CONT 2
#define AVDT_PKT_TYPE_END 3

#define AVDT_MSG_TYPE_CMD 0
#define AVDT_MSG_TYPE_GRJ 1
#define AVDT_MSG_TYPE_RSP 2
#define AVDT_MSG_TYPE_REJ 3

#define AVDT_LAYERSPEC_LABEL(u16) ((UINT8)((u16) >> 4))
#define AVDT_LAYERSPEC_MSG(u16) ((UINT8)((u16)&0x03))

/* room in front of a message being built for the largest header */
#define AVDT_MSG_OFFSET 21

#define AVDT_NUM_SCB 3
#define AVDT_NUM_LINKS 2

struct tAVDT_CCB;

/* stream states */
enum {
    AVDT_SCB_IDLE_ST,
    AVDT_SCB_CONF_ST,
    AVDT_SCB_OPENING_ST,
    AVDT_SCB_OPEN_ST,
    AVDT_SCB_STREAM_ST,
    AVDT_SCB_CLOSING_ST
};

/* stream events */
enum {
    AVDT_SCB_API_REMOVE_EVT,
    AVDT_SCB_API_WRITE_REQ_EVT,
    AVDT_SCB_API_GETCONFIG_REQ_EVT,
    AVDT_SCB_API_DELAY_RPT_REQ,
    AVDT_SCB_API_SETCONFIG_REQ_EVT,
    AVDT_SCB_API_OPEN_REQ_EVT,
    AVDT_SCB_API_CLOSE_REQ_EVT,
    AVDT_SCB_API_RECONFIG_REQ_EVT,
    AVDT_SCB_API_SECURITY_REQ_EVT,
    AVDT_SCB_API_ABORT_REQ_EVT,
    AVDT_SCB_API_GETCONFIG_RSP_EVT,
    AVDT_SCB_API_SETCONFIG_RSP_EVT,
    AVDT_SCB_API_SETCONFIG_REJ_EVT,
    AVDT_SCB_API_OPEN_RSP_EVT,
    AVDT_SCB_API_CLOSE_RSP_EVT,
    AVDT_SCB_API_RECONFIG_RSP_EVT,
    AVDT_SCB_API_SECURITY_RSP_EVT,
    AVDT_SCB_API_ABORT_RSP_EVT,
    AVDT_SCB_MSG_SETCONFIG_CMD_EVT,
    AVDT_SCB_MSG_GETCONFIG_CMD_EVT,
    AVDT_SCB_MSG_OPEN_CMD_EVT,
    AVDT_SCB_MSG_START_CMD_EVT,
    AVDT_SCB_MSG_SUSPEND_CMD_EVT,
    AVDT_SCB_MSG_CLOSE_CMD_EVT,
    AVDT_SCB_MSG_ABORT_CMD_EVT,
    AVDT_SCB_MSG_RECONFIG_CMD_EVT,
    AVDT_SCB_MSG_SECURITY_CMD_EVT,
    AVDT_SCB_MSG_DELAY_RPT_CMD_EVT,
    AVDT_SCB_MSG_DELAY_RPT_RSP_EVT,
    AVDT_SCB_MSG_SETCONFIG_RSP_EVT,
    AVDT_SCB_MSG_GETCONFIG_RSP_EVT,
    AVDT_SCB_MSG_OPEN_RSP_EVT,
    AVDT_SCB_MSG_START_RSP_EVT,
    AVDT_SCB_MSG_SUSPEND_RSP_EVT,
    AVDT_SCB_MSG_CLOSE_RSP_EVT,
    AVDT_SCB_MSG_ABORT_RSP_EVT,
    AVDT_SCB_MSG_RECONFIG_RSP_EVT,
    AVDT_SCB_MSG_SECURITY_RSP_EVT,
    AVDT_SCB_MSG_SETCONFIG_REJ_EVT,
    AVDT_SCB_MSG_OPEN_REJ_EVT,
    AVDT_SCB_MSG_START_REJ_EVT,
    AVDT_SCB_MSG_SUSPEND_REJ_EVT,
    AVDT_SCB_TC_TOUT_EVT,
    AVDT_SCB_TC_OPEN_EVT,
    AVDT_SCB_TC_CLOSE_EVT,
    AVDT_SCB_TC_CONG_EVT,
    AVDT_SCB_TC_DATA_EVT,
    AVDT_SCB_CC_CLOSE_EVT
};

/* A stream block: what its creation record gave, the configuration in force and being
 * negotiated, and the state of its machine and media path. */
typedef struct {
    BOOLEAN allocated;
    UINT8 tsep;
    UINT8 media_type;
    BOOLEAN in_use;
    UINT8 state;
    UINT8 nsc_mask;
    UINT8 peer_seid;
    struct tAVDT_CCB* p_ccb;
    UINT16 mtu; /* of its media channel, from its creation */
    UINT16 flush_to;
    /* media */
    BT_HDR* p_pkt; /* the one packet held while L2CAP is congested */
    UINT16 media_seq;
    BOOLEAN cong;
    tAVDT_STREAM_CBACK* p_ctrl_cback;
    tAVDT_DATA_CBACK* p_data_cback;
    tAVDT_MEDIA_CBACK* p_media_cback;
    tAVDT_REPORT_CBACK* p_report_cback;
    UINT8* p_media_buf;
    UINT32 media_buf_len;
    tAVDT_CFG cfg; /* the registered capabilities */
    tAVDT_CFG curr_cfg;
    tAVDT_CFG req_cfg; /* being negotiated */
    tGKI_TIMER_LIST_ENTRY timer_entry;
    UINT8 role;
    BOOLEAN remove;
    UINT8 curr_evt;
    UINT8 close_code;
    /* multiplexed media: a packet being put together in the media buffer, or one being
     * cut from the caller's data into the fragment queue */
    UINT32 frag_off;
    UINT32 frag_org_len;
    tGKI_QUEUE frag_q;
    UINT8* p_next_frag; /* the caller's data still to be cut */
    UINT32 frag_left;
    BOOLEAN frag_headed; /* the first piece has its media header */
} tAVDT_SCB;

/* channel states */
enum { AVDT_CCB_IDLE_ST, AVDT_CCB_OPENING_ST, AVDT_CCB_OPEN_ST, AVDT_CCB_CLOSING_ST };

/* channel events */
enum {
    AVDT_CCB_API_DISCOVER_REQ_EVT,
    AVDT_CCB_API_GETCAP_REQ_EVT,
    AVDT_CCB_API_START_REQ_EVT,
    AVDT_CCB_API_SUSPEND_REQ_EVT,
    AVDT_CCB_API_DISCOVER_RSP_EVT,
    AVDT_CCB_API_GETCAP_RSP_EVT,
    AVDT_CCB_API_START_RSP_EVT,
    AVDT_CCB_API_SUSPEND_RSP_EVT,
    AVDT_CCB_API_CONNECT_REQ_EVT,
    AVDT_CCB_API_DISCONNECT_REQ_EVT,
    AVDT_CCB_MSG_DISCOVER_CMD_EVT,
    AVDT_CCB_MSG_GETCAP_CMD_EVT,
    AVDT_CCB_MSG_START_CMD_EVT,
    AVDT_CCB_MSG_SUSPEND_CMD_EVT,
    AVDT_CCB_MSG_DISCOVER_RSP_EVT,
    AVDT_CCB_MSG_GETCAP_RSP_EVT,
    AVDT_CCB_MSG_START_RSP_EVT,
    AVDT_CCB_MSG_SUSPEND_RSP_EVT,
    AVDT_CCB_RCVRSP_EVT,
    AVDT_CCB_SENDMSG_EVT,
    AVDT_CCB_RET_TOUT_EVT,
    AVDT_CCB_RSP_TOUT_EVT,
    AVDT_CCB_IDLE_TOUT_EVT,
    AVDT_CCB_UL_OPEN_EVT,
    AVDT_CCB_UL_CLOSE_EVT,
    AVDT_CCB_LL_OPEN_EVT,
    AVDT_CCB_LL_CLOSE_EVT,
    AVDT_CCB_LL_CONG_EVT,
    AVDT_CCB_NUM_EVT
};

/* Data of a channel event: which field is read depends on the event. */
typedef struct {
    tAVDT_MSG msg;  /* parsed messages, failed commands */
    UINT8 err_code; /* time-outs and losses */
    BOOLEAN flag;   /* congestion; LL_OPEN_EVT: the peer opened the channel */
    tAVDT_CTRL_CBACK* p_cback;
    void* p_data;   /* discover array or capability record */
    UINT8 num_seps; /* size of the discover array; GETCAP: the signal */
    UINT8 seid;     /* GETCAP: the peer's SEID */
    UINT8 sec_mask;
    UINT8 hdls[AVDT_NUM_SEPS]; /* START and SUSPEND requests: local handles */
    UINT8 num_hdls;
} tAVDT_CCB_EVT;

typedef struct tAVDT_CCB {
    BD_ADDR peer_addr;
    tGKI_TIMER_LIST_ENTRY timer_entry;
    tGKI_QUEUE cmd_q;
    tGKI_QUEUE rsp_q;
    tAVDT_CTRL_CBACK* p_proc_cback;
    tAVDT_CTRL_CBACK* p_conn_cback;
    void* p_proc_data;
    BT_HDR* p_curr_cmd;
    BT_HDR* p_curr_msg;
    BT_HDR* p_rx_msg;
    BOOLEAN allocated;
    UINT8 state;
    BOOLEAN ll_opened;
    BOOLEAN proc_busy;
    UINT8 proc_param;
    BOOLEAN cong;
    UINT8 label;
    BOOLEAN reconn;
    UINT8 ret_count;
} tAVDT_CCB;

/* what was registered */
typedef struct {
    UINT16 ctrl_mtu;
    UINT8 ret_tout;
    UINT8 sig_tout;
    UINT8 idle_tout;
    UINT8 sec_mask;
    tAVDT_CTRL_CBACK* p_ctrl_cback;
} tAVDT_REG;

typedef struct {
    tAVDT_SCB scb[AVDT_NUM_SCB];
    tAVDT_CCB ccb[AVDT_NUM_LINKS];
    tAVDT_REG rcb;
    UINT8 trace_level;
} tAVDT_CB;

extern tAVDT_CB avdt_cb;

#define AVDT_TRACE(sev, min, ...)                                                         \
    do {                                                                                  \
        if (avdt_cb.trace_level > (min))                                                  \
            LogMsg(LOGMSG_WORD(LOGMSG_LAYER_AVDT, LOGMSG_ORG_STACK, (sev)), __VA_ARGS__); \
    } while (0)
#define AVDT_TRACE_ERROR(...) AVDT_TRACE(LOGMSG_SEV_ERROR, BT_TRACE_LEVEL_NONE, __VA_ARGS__)
#define AVDT_TRACE_WARNING(...) AVDT_TRACE(LOGMSG_SEV_WARNING, BT_TRACE_LEVEL_ERROR, __VA_ARGS__)
#define AVDT_TRACE_API(...) AVDT_TRACE(LOGMSG_SEV_API, BT_TRACE_LEVEL_WARNING, __VA_ARGS__)
#define AVDT_TRACE_EVENT(...) AVDT_TRACE(LOGMSG_SEV_EVENT, BT_TRACE_LEVEL_API, __VA_ARGS__)
#define AVDT_TRACE_DEBUG(...) AVDT_TRACE(LOGMSG_SEV_DEBUG, BT_TRACE_LEVEL_EVENT, __VA_ARGS__)

/* stream handles are the local SEIDs, 1..AVDT_NUM_SCB */
tAVDT_SCB* avdt_scb_by_hdl(UINT8 hdl);

/* messages (avdt_msg) */
void avdt_msg_bld_cfg(UINT8** p, const tAVDT_CFG* p_cfg);
UINT8 avdt_msg_prs_cfg(tAVDT_CFG* p_cfg, const UINT8* p, UINT16 len, UINT8* p_elem, UINT8 sig_id);
/* Appends the body of a command or response for sig_id at *p; false for an unknown id. */
BOOLEAN avdt_msg_bld_cmd(UINT8 sig_id, UINT8** p, const tAVDT_MSG* p_msg);
BOOLEAN avdt_msg_bld_rsp(UINT8 sig_id, UINT8** p, const tAVDT_MSG* p_msg);
/* Parse a body; 0 or a wire error code (with the error parameter in p_msg). */
UINT8 avdt_msg_prs_cmd(tAVDT_MSG* p_msg, const UINT8* p, UINT16 len, UINT8 sig_id);
UINT8 avdt_msg_prs_rsp(tAVDT_MSG* p_msg, const UINT8* p, UINT16 len, UINT8 sig_id);
/* Reject bodies. */
void avdt_msg_bld_rej(UINT8 sig_id, UINT8** p, UINT8 err_code, UINT8 err_param);
BOOLEAN avdt_msg_prs_rej(tAVDT_MSG* p_msg, const UINT8* p, UINT16 len, UINT8 sig_id);
/* minimum length of each packet type: single, start, continue, end */
extern const UINT8 avdt_msg_pkt_type_len[];
/* Reassembly: returns a whole message (reading like a single packet) or NULL. */
BT_HDR* avdt_msg_asmbl(BT_HDR** pp_rx_msg, BT_HDR* p_buf);

/* media and report packets (avdt_pkt) */
typedef struct {
    UINT16 seq;
    UINT32 time_stamp;
    UINT32 ssrc;
    UINT8 m_pt;
} tAVDT_MEDIA_HDR;

UINT32 avdt_pkt_ssrc(const UINT8* codec_info);
BOOLEAN avdt_pkt_bld_media_hdr(BT_HDR* p_buf, UINT8 m_pt, UINT32 time_stamp, UINT16 seq, UINT32 ssrc);
BOOLEAN avdt_pkt_prs_media(BT_HDR* p_buf, tAVDT_MEDIA_HDR* p_hdr);
BOOLEAN avdt_pkt_prs_report(const UINT8* p, UINT16 len, UINT8* p_pt, tAVDT_REPORT_DATA* p_data);
UINT16 avdt_pkt_bld_report(UINT8* p, UINT16 size, UINT8 pt, UINT32 ssrc, const tAVDT_REPORT_DATA* p_data);

/* Adaptation headers of multiplexed framing: walks one packet, calling back per piece.
 * Returns false when the walk ended at a malformed header. */
typedef struct {
    UINT8 tsid;
    BOOLEAN frag;
    UINT16 al_len; /* announced length; 0 when the piece carries no length field */
    const UINT8* p;
    UINT16 len; /* bytes of this piece in the packet */
} tAVDT_AL_PIECE;
typedef BOOLEAN(tAVDT_AL_CBACK)(const tAVDT_AL_PIECE* p_piece, void* ctx);
BOOLEAN avdt_pkt_walk_al(const UINT8* p, UINT16 len, tAVDT_AL_CBACK* p_cback, void* ctx);

/* channel blocks and their machine (avdt_ccb, avdt_ccb_act) */
void avdt_ccb_init(void);
tAVDT_CCB* avdt_ccb_alloc(const BD_ADDR bd_addr);
void avdt_ccb_dealloc(tAVDT_CCB* p_ccb);
tAVDT_CCB* avdt_ccb_by_bd(const BD_ADDR bd_addr);
tAVDT_CCB* avdt_ccb_by_idx(UINT8 idx);
UINT8 avdt_ccb_to_idx(const tAVDT_CCB* p_ccb);
void avdt_ccb_event(tAVDT_CCB* p_ccb, UINT8 event, tAVDT_CCB_EVT* p_data);
void avdt_process_timeout(tGKI_TIMER_LIST_ENTRY* p_tle);

/* sending and receiving signals (avdt_msg) */
void avdt_msg_send_cmd(tAVDT_CCB* p_ccb, const UINT8* p_hdls, UINT8 num_hdls, UINT8 sig_id,
                       const tAVDT_MSG* p_params);
void avdt_msg_send_rsp(tAVDT_CCB* p_ccb, UINT8 sig_id, const tAVDT_MSG* p_params);
void avdt_msg_send_rej(tAVDT_CCB* p_ccb, UINT8 sig_id, const tAVDT_MSG* p_params);
void avdt_msg_send_grej(tAVDT_CCB* p_ccb, UINT8 sig_id, const tAVDT_MSG* p_params);
BOOLEAN avdt_msg_send(tAVDT_CCB* p_ccb, BT_HDR* p_msg);
void avdt_msg_ind(tAVDT_CCB* p_ccb, BT_HDR* p_buf);
/* the local handles stored with a command */
UINT8 avdt_msg_cmd_hdls(const BT_HDR* p_cmd, UINT8* p_hdls);
UINT8 avdt_msg_rej_2_evt(UINT8 sig_id);

/* the stream machine and the adaptation layer, as the channel code calls them */
void avdt_scb_event(tAVDT_SCB* p_scb, UINT8 event, void* p_data);
void avdt_scb_init(void);
tAVDT_SCB* avdt_scb_alloc(const tAVDT_STREAM_CREATE* p_cs);
void avdt_scb_dealloc(tAVDT_SCB* p_scb, void* p_data);
UINT8 avdt_scb_to_hdl(const tAVDT_SCB* p_scb);
void avdt_scb_peer_seid_list(tAVDT_MSG* p_msg);
/* roles of a stream towards its transport channels */
#define AVDT_CLOSE_ACP 0
#define AVDT_CLOSE_INT 1
#define AVDT_OPEN_ACP 2
#define AVDT_OPEN_INT 3
#define AVDT_CHAN_SIG 0
#define AVDT_CHAN_MEDIA 1
#define AVDT_CHAN_REPORT 2
#define AVDT_INT 0
#define AVDT_ACP 1
void avdt_ad_open_req(UINT8 type, tAVDT_CCB* p_ccb, tAVDT_SCB* p_scb, UINT8 role);
void avdt_ad_close_req(UINT8 type, tAVDT_CCB* p_ccb, tAVDT_SCB* p_scb);
UINT8 avdt_ad_write_req(UINT8 type, tAVDT_CCB* p_ccb, tAVDT_SCB* p_scb, BT_HDR* p_buf);
/* the peer's MTU of a link's signalling channel */
UINT16 avdt_ad_sig_peer_mtu(tAVDT_CCB* p_ccb);

/* transport channels (avdt_ad, avdt_l2c) */
#define AVDT_NUM_TC_TBL 6
#define AVDT_NUM_RT_TBL 7
#define AVDT_NUM_L2C_CIDS 10
#define AVDT_DEFAULT_MTU 672

enum {
    AVDT_AD_ST_UNUSED = 0,
    AVDT_AD_ST_IDLE = 1,
    AVDT_AD_ST_ACP = 2,
    AVDT_AD_ST_CONN = 4,
    AVDT_AD_ST_CFG = 5,
    AVDT_AD_ST_OPEN = 6,
    AVDT_AD_ST_SEC_INT = 7,
    AVDT_AD_ST_SEC_ACP = 8
};

#define AVDT_L2C_CFG_IND_DONE 0x01
#define AVDT_L2C_CFG_CFM_DONE 0x02
#define AVDT_L2C_CFG_CONN_INT 0x04
#define AVDT_L2C_CFG_CONN_ACP 0x08

typedef struct {
    UINT16 peer_mtu;
    UINT16 my_mtu;
    UINT16 my_flush_to;
    UINT16 lcid;
    UINT8 tcid;
    UINT8 ccb_idx;
    UINT8 state;
    UINT8 cfg_flags;
    UINT8 id;
} tAVDT_TC_TBL;

typedef struct {
    UINT16 lcid;
    UINT8 scb_hdl;
} tAVDT_RT_TBL;

typedef struct {
    tAVDT_RT_TBL rt_tbl[AVDT_NUM_LINKS][AVDT_NUM_RT_TBL];
    tAVDT_TC_TBL tc_tbl[AVDT_NUM_TC_TBL];
    UINT8 lcid_tbl[AVDT_NUM_L2C_CIDS];
} tAVDT_AD;

extern tAVDT_AD avdt_ad;

/* what a stream hears of its transport channels */
typedef struct {
    UINT8 type;
    UINT16 peer_mtu;
    UINT16 lcid;
    UINT8 old_state;
    UINT8 tcid;
    BOOLEAN cong;
    BT_HDR* p_buf;
} tAVDT_TC_EVT;

void avdt_ad_init(void);
UINT8 avdt_ad_type_to_tcid(UINT8 type, const tAVDT_SCB* p_scb);
tAVDT_TC_TBL* avdt_ad_tc_tbl_by_type(UINT8 type, tAVDT_CCB* p_ccb, tAVDT_SCB* p_scb);
tAVDT_TC_TBL* avdt_ad_tc_tbl_by_lcid(UINT16 lcid);
tAVDT_TC_TBL* avdt_ad_tc_tbl_by_st(UINT8 type, tAVDT_CCB* p_ccb, UINT8 state);
tAVDT_TC_TBL* avdt_ad_tc_tbl_alloc(tAVDT_CCB* p_ccb);
UINT8 avdt_ad_tc_tbl_to_idx(const tAVDT_TC_TBL* p_tbl);
void avdt_ad_tc_open_ind(tAVDT_TC_TBL* p_tbl);
void avdt_ad_tc_close_ind(tAVDT_TC_TBL* p_tbl, UINT16 reason);
void avdt_ad_tc_data_ind(tAVDT_TC_TBL* p_tbl, BT_HDR* p_buf);
void avdt_ad_tc_cong_ind(tAVDT_TC_TBL* p_tbl, BOOLEAN is_congested);
void avdt_l2c_register(void);

/* the media path of a stream (avdt_scb_act) */
typedef struct {
    BT_HDR* p_buf;
    UINT32 time_stamp;
    UINT8 m_pt;
} tAVDT_WRITE_REQ;
void avdt_scb_hdl_write_req(tAVDT_SCB* p_scb, tAVDT_WRITE_REQ* p_req);
/* Cuts the data still to be cut into the fragment queue; first: the first pass of a
 * packet. The number of pieces queued. */
UINT8 avdt_scb_queue_frags(tAVDT_SCB* p_scb, BOOLEAN first);
void avdt_scb_free_frags(tAVDT_SCB* p_scb);
void avdt_scb_chk_snd_pkt(tAVDT_SCB* p_scb);
void avdt_scb_hdl_tc_cong(tAVDT_SCB* p_scb, BOOLEAN cong);
void avdt_scb_free_pkt(tAVDT_SCB* p_scb, tAVDT_WRITE_REQ* p_req);
void avdt_scb_clr_pkt(tAVDT_SCB* p_scb);
void avdt_scb_hdl_pkt(tAVDT_SCB* p_scb, BT_HDR* p_buf);
void avdt_scb_hdl_report(tAVDT_SCB* p_scb, BT_HDR* p_buf);
void avdt_l2c_send_cfg(tAVDT_TC_TBL* p_tbl);

#endif
