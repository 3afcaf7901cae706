/*
 * L2CAP inside: the control block, its link, channel and registration records, and the
 * functions the L2CAP files call in one another. Stack task only, no locks.
 */
#ifndef L2C_INT_H
#define L2C_INT_H

#include "bt_trace.h"
#include "bt_types.h"
#include "gki.h"
#include "l2c_api.h"

/* Lays out the state that L2CAP keeps in the single block l2cb: fixed pools of links, channels and
   registrations, with in_use marking the taken entries. A link queues its channels, a channel
   points back to its link and to the registration whose callbacks serve it, and signalling, timers
   and API calls reach a channel as events to l2c_csm_execute. Configuration results and
   retransmission state live in the channel, while transmit quota and round-robin state live in the
   link. Handling an event can release the channel, so callers have to look at in_use again before
   they go on using it. */
#define MAX_L2CAP_LINKS 4
/* One pool shared by all links, from which channels reserved without a link are taken too. */
#define MAX_L2CAP_CHANNELS 10
#define MAX_L2CAP_CLIENTS 11
/* CIDs below this belong to signalling, connectionless data and the fixed channels. */
#define L2CAP_BASE_APPL_CID 0x0040
#define L2CAP_SIGNALLING_CID 0x0001
#define L2CAP_CONNECTIONLESS_CID 0x0002
#define L2CAP_NUM_CHNL_PRIORITY 3
#define L2CAP_MAX_RX_PKT 1696 /* reassembled packets stay below this */
/* A 2-byte length and a 2-byte CID. */
#define L2CAP_PKT_OVERHEAD 4
/* Code, identifier and a 2-byte length. */
#define L2CAP_CMD_OVERHEAD 4
#define L2CAP_SEND_CMD_OFFSET 0
/* The HCI and L2CAP headers take 4 bytes each, so 5 of the 13 remain for the control field and
   what goes with it. A buffer handed to L2CA_DataWrite has this much free space ahead of its
   payload. */
#define L2CAP_MIN_OFFSET 13 /* room for the HCI and L2CAP headers and an FCR control field */
#define L2CAP_DEFAULT_POOL_ID 3
#define L2CAP_CMD_POOL_ID 2

/* signal codes */
#define L2CAP_CMD_REJECT 0x01
/* From here on a request has an even code and its response is the next one up: 0x02 is answered by
   0x03, and 0x10 by 0x11. */
#define L2CAP_CMD_CONN_REQ 0x02
#define L2CAP_CMD_CONN_RSP 0x03
#define L2CAP_CMD_CONFIG_REQ 0x04
#define L2CAP_CMD_CONFIG_RSP 0x05
#define L2CAP_CMD_DISC_REQ 0x06
#define L2CAP_CMD_DISC_RSP 0x07
#define L2CAP_CMD_ECHO_REQ 0x08
#define L2CAP_CMD_ECHO_RSP 0x09
#define L2CAP_CMD_INFO_REQ 0x0A
#define L2CAP_CMD_INFO_RSP 0x0B
#define L2CAP_CMD_CREATE_REQ 0x0C
#define L2CAP_CMD_CREATE_RSP 0x0D
#define L2CAP_CMD_MOVE_REQ 0x0E
#define L2CAP_CMD_MOVE_RSP 0x0F
#define L2CAP_CMD_MOVE_CFM 0x10
#define L2CAP_CMD_MOVE_CFM_RSP 0x11

/* The reason decides what follows it in the reject: nothing for 0, the signalling MTU for 1, and
   the two CIDs for 2. */
#define L2CAP_CMD_REJ_NOT_UNDERSTOOD 0
#define L2CAP_CMD_REJ_MTU_EXCEEDED 1
#define L2CAP_CMD_REJ_INVALID_CID 2

#define L2CAP_CONNLESS_MTU_INFO_TYPE 1
#define L2CAP_EXTENDED_FEATURES_INFO_TYPE 2
#define L2CAP_FIXED_CHANNELS_INFO_TYPE 3
#define L2CAP_INFO_RESP_RESULT_SUCCESS 0
#define L2CAP_INFO_RESP_RESULT_NOT_SUPPORTED 1
#define L2CAP_EXTFEA_ENH_RETRANS 0x00000008
#define L2CAP_EXTFEA_STREAM_MODE 0x00000010
#define L2CAP_EXTFEA_NO_CRC 0x00000020
#define L2CAP_EXTFEA_FIXED_CHNLS 0x00000080
/* The four bits above combined: 0x08 + 0x10 + 0x20 + 0x80 = 0xB8. A feature bit added above has to
   be added here as well. */
#define L2CAP_EXTFEA_SUPPORTED_MASK 0x000000B8

/* configuration option types and their lengths on the air */
#define L2CAP_CFG_TYPE_MTU 0x01
#define L2CAP_CFG_TYPE_FLUSH_TOUT 0x02
#define L2CAP_CFG_TYPE_QOS 0x03
#define L2CAP_CFG_TYPE_FCR 0x04
#define L2CAP_CFG_TYPE_FCS 0x05
#define L2CAP_CFG_TYPE_EXT_FLOW 0x06
/* The type and length bytes, which the lengths below leave out: an MTU option takes 2 + 2 = 4
   bytes on the air and a flow-control option 2 + 9 = 11. */
#define L2CAP_CFG_OPTION_OVERHEAD 2
#define L2CAP_CFG_MTU_OPTION_LEN 2
#define L2CAP_CFG_FLUSH_OPTION_LEN 2
#define L2CAP_CFG_QOS_OPTION_LEN 22
/* Mode, window and max transmit at one byte each, then two time-outs and the MPS at two bytes
   each: 3 + 6 = 9. */
#define L2CAP_CFG_FCR_OPTION_LEN 9
#define L2CAP_CFG_FCS_OPTION_LEN 1
#define L2CAP_CFG_EXT_FLOW_OPTION_LEN 16
/* The top bit of the option type, to be masked off before comparing: 0x81 is an MTU option sent as
   a hint. An unknown option with this bit may be skipped; without it the option has to be refused. */
#define L2CAP_CFG_OPTION_HINT 0x80

#define L2CAP_NO_AUTOMATIC_FLUSH 0xFFFF
#define L2CAP_DEFAULT_FLUSH_TO 0xFFFF
/* A marker that fills the 16-bit field, not a time of 65535 seconds. */
#define L2CAP_NO_IDLE_TIMEOUT 0xFFFF

/* peer_cfg_bits */
#define L2CAP_CH_CFG_MASK_MTU 0x0001
#define L2CAP_CH_CFG_MASK_QOS 0x0002
#define L2CAP_CH_CFG_MASK_FLUSH_TO 0x0004

/* config_done */
#define IB_CFG_DONE 0x01
/* Separate bits because the two directions finish in either order; 0x03 means that both are done. */
#define OB_CFG_DONE 0x02
#define RECONFIG_FLAG 0x04

/* ccb flags */
#define CCB_FLAG_NO_RETRY 0x01
#define CCB_FLAG_SENT_PENDING 0x02

/* timers (seconds unless noted) */
#define L2CAP_LINK_CONNECT_TOUT 60
#define L2CAP_LINK_CONNECT_TOUT_EXT 120
#define L2CAP_ECHO_RSP_TOUT 30
#define L2CAP_LINK_DISCONNECT_TOUT 30
#define L2CAP_LINK_ROLE_SWITCH_TOUT 10
#define L2CAP_BONDING_TIMEOUT 3
#define L2CAP_LINK_FLOW_CONTROL_TOUT 2
#define L2CAP_LINK_STARTUP_TOUT 60
#define L2CAP_LINK_INFO_RESP_TOUT 3
#define L2CAP_CHNL_CONNECT_TOUT 60
#define L2CAP_CHNL_CONNECT_TOUT_EXT 120
#define L2CAP_CHNL_CFG_TIMEOUT 30
#define L2CAP_CHNL_DISCONNECT_TOUT 10
#define L2CAP_WAIT_UNPARK_TOUT 2
#define L2CAP_LINK_INACTIVITY_TOUT 4
#define L2CAP_BLE_LINK_HOLD_TOUT 2

/* link states */
#define LINK_IDLE 0
/* Other code tests for LINK_CONNECTED exactly, so a link in one of the states before it is not
   usable for a new AMP-manager channel. */
#define LINK_HOLDING 1
#define LINK_W4_ROLE_SWITCH 2
#define LINK_CONNECTING 3
#define LINK_CONNECTED 4
#define LINK_DISCONNECTING 5

/* channel states */
#define CST_CLOSED 0
#define CST_ORIG_W4_SEC_COMP 1
#define CST_TERM_W4_SEC_COMP 2
#define CST_W4_L2CAP_CONNECT_RSP 3
#define CST_W4_L2CA_CONNECT_RSP 4
#define CST_CONFIG 5
#define CST_OPEN 6
#define CST_W4_L2CAP_DISCONNECT_RSP 7
#define CST_W4_L2CA_DISCONNECT_RSP 8
/* The state that L2CA_AmpMoveChanRsp and L2CA_AmpMoveChanCfm require; in other states they send
   nothing and return FALSE. */
#define CST_AMP_MOVING 9

/* channel events */
#define L2CEVT_LP_CONNECT_CFM 0
/* LP events come from the link below, L2CAP events from the peer and L2CA events from the user
   above. The numbers skip 9 and 31, so a table indexed by event needs entries for those too. */
#define L2CEVT_LP_CONNECT_CFM_NEG 1
#define L2CEVT_LP_CONNECT_IND 2
#define L2CEVT_LP_DISCONNECT_IND 3
#define L2CEVT_LP_QOS_CFM 4
#define L2CEVT_LP_QOS_CFM_NEG 5
#define L2CEVT_LP_QOS_VIOLATION_IND 6
#define L2CEVT_SEC_COMP 7
#define L2CEVT_SEC_COMP_NEG 8
#define L2CEVT_L2CAP_CONNECT_REQ 10
#define L2CEVT_L2CAP_CONNECT_RSP 11
#define L2CEVT_L2CAP_CONNECT_RSP_PND 12
#define L2CEVT_L2CAP_CONNECT_RSP_NEG 13
#define L2CEVT_L2CAP_CONFIG_REQ 14
#define L2CEVT_L2CAP_CONFIG_RSP 15
#define L2CEVT_L2CAP_CONFIG_RSP_NEG 16
#define L2CEVT_L2CAP_DISCONNECT_REQ 17
#define L2CEVT_L2CAP_DISCONNECT_RSP 18
#define L2CEVT_L2CAP_INFO_RSP 19
#define L2CEVT_L2CAP_DATA 20
#define L2CEVT_L2CA_CONNECT_REQ 21
#define L2CEVT_L2CA_CONNECT_RSP 22
#define L2CEVT_L2CA_CONNECT_RSP_NEG 23
#define L2CEVT_L2CA_CONFIG_REQ 24
#define L2CEVT_L2CA_CONFIG_RSP 25
#define L2CEVT_L2CA_CONFIG_RSP_NEG 26
#define L2CEVT_L2CA_DISCONNECT_REQ 27
#define L2CEVT_L2CA_DISCONNECT_RSP 28
#define L2CEVT_L2CA_DATA_READ 29
#define L2CEVT_L2CA_DATA_WRITE 30
/* Sent with null data; in an open retransmission channel it stands for the retransmission or
   monitor time-out, while the acknowledgement time-out has its own handler. */
#define L2CEVT_TIMEOUT 32
#define L2CEVT_SEC_RE_SEND_CMD 33
#define L2CEVT_AMP_MOVE_REQ 34
#define L2CEVT_AMP_MOVE_RSP 35
#define L2CEVT_AMP_MOVE_CFM 36
#define L2CEVT_AMP_MOVE_CFM_RSP 37
#define L2CEVT_ACK_TIMEOUT 38

/* security manager's answers that L2CAP reads */
#define L2C_SEC_SUCCESS 0
/* These have to equal the security manager's own codes, which is why the numbers are not
   consecutive. */
#define L2C_SEC_CMD_STARTED 1
#define L2C_SEC_DELAY_CHECK 15
#define L2C_SEC_SUCCESS_NO_SECURITY 17

#define L2C_PM_ID 0x80 /* requester id of L2CAP's active-mode requests */

/* Packet boundary values before shifting. L2CAP_PKT_TYPE_SHIFT moves them above the 12-bit handle:
   a start on handle 1 is (2 << 12) | 1 = 0x2001. */
#define L2CAP_PKT_START 2
#define L2CAP_PKT_CONTINUE 1
#define L2CAP_PKT_TYPE_SHIFT 12
/* Already in its shifted position, 3 << 12, so it must not be shifted again. */
#define L2CAP_PKT_AMP_COMPLETE 0x3000

/* the event data of channel events */
typedef struct {
    BD_ADDR bd_addr;
    UINT8 status; /* HCI status */
    UINT16 psm;
    UINT16 l2cap_result;
    UINT16 l2cap_status;
    UINT16 remote_cid;
} l2c_conn_info;

/* the FCR record of a channel in enhanced retransmission or streaming mode */
typedef struct {
    /* Sequence numbers count modulo 64, so differences must be masked: with next_tx_seq 2 and
       last_rx_ack 62, (2 - 62) & 63 = 4 frames are outstanding. */
    UINT8 next_tx_seq;
    UINT8 last_rx_ack;
    UINT8 next_seq_expected;
    /* Its distance from next_seq_expected, again modulo 64, is the number of received frames the
       peer has had no acknowledgement for. */
    UINT8 last_ack_sent;
    UINT8 num_tries;
    /* Derived from the window and has to stay below it, or the peer would use up its window and
       stall. A third of a window of 10 gives 3. */
    UINT8 max_held_acks;
    UINT8 fcrb_remote_busy;
    UINT8 local_busy;
    UINT8 rej_sent;
    UINT8 srej_sent;
    UINT8 rej_after_srej;
    UINT8 send_f_rsp;
    UINT8 wait_ack;
    BT_HDR* p_rx_sdu;  /* the SDU being reassembled */
    UINT16 rx_sdu_len; /* its announced length */
    BUFFER_Q retrans_q;
    BUFFER_Q waiting_for_ack_q;
    BUFFER_Q srej_rcv_hold_q;
    /* The timer entries are list nodes embedded in the record. They must be stopped before the
       channel is cleared or reused, or the timer list would run through overwritten memory. */
    tGKI_TIMER_LIST_ENTRY ack_timer;
    tGKI_TIMER_LIST_ENTRY mon_retrans_timer;
} l2c_fcrb;

struct l2c_lcb;
struct l2c_ccb;
struct l2c_amp_llcb;

typedef struct {
    /* Just the two ends are held here; the chain runs through p_next_ccb and p_prev_ccb inside the
       channels. A channel has one such pair, so it can be in one queue at a time. */
    struct l2c_ccb* p_first_ccb;
    struct l2c_ccb* p_last_ccb;
} l2c_ccb_q;

/* an AMP controller as L2CAP sends to it: by data blocks */
#define L2C_MAX_AMP_CTRLS 2 /* indexed by controller id; 0 is BR/EDR */
typedef struct {
    UINT8 id;
    UINT8 block_size_known;
    UINT8 waiting_for_blocks;
    UINT16 max_pkt_len;
    /* Frames are charged to the controller in blocks of this length, so it has to be known and
       nonzero before l2c_amp_blocks_of can divide by it. */
    UINT16 block_len;
    UINT16 total_blocks;
    UINT16 blocks_in_flight;
} l2c_amp_ctrl;

/* L2CAP's record of an AMP logical link */
#define L2C_MAX_AMP_LLCBS 8
typedef struct l2c_amp_llcb {
    UINT8 in_use;
    UINT16 handle;
    l2c_ccb_q ccb_queue;
    struct l2c_amp_llcb* p_prev;
    struct l2c_amp_llcb* p_next;
    l2c_amp_ctrl* p_amp_ctrl;
    /* The logical link does not replace the BR/EDR link, which remains the record of the peer. */
    struct l2c_lcb* p_lcb; /* the BR/EDR link of the same peer */
    BUFFER_Q xmit_q;       /* frames ready for the controller */
    UINT16 weight;
    /* The logical link's share of the controller's blocks, to be compared with unacked_blocks, so
       both count blocks and not frames. */
    UINT16 block_quota;
    UINT16 unacked_blocks;
} l2c_amp_llcb;

typedef struct {
    BOOLEAN in_use;
    UINT16 psm;
    UINT16 real_psm;
    /* Held by value, so a callback can be null here, as with an owner that wants no transmit
       confirmations; it has to be tested before the call. */
    l2c_appl_info api;
} l2c_rcb;

typedef struct {
    /* Marks where the round robin goes on, so it must be moved when the channel it points to
       leaves the group. */
    struct l2c_ccb* p_serve_ccb;
    struct l2c_ccb* p_first_ccb;
    UINT8 num_ccb;
    UINT8 quota;
} l2c_rr_serv;

typedef struct l2c_ccb {
    BOOLEAN in_use;
    UINT8 chnl_state;
    struct l2c_ccb* p_next_ccb;
    struct l2c_ccb* p_prev_ccb;
    /* Null for a channel reserved through L2CA_ReserveCID until it is created on a link, so code
       that finds a channel by CID alone must test it. */
    struct l2c_lcb* p_lcb;
    /* Frames from the peer carry this CID, and frames to the peer carry remote_cid. The two are
       chosen independently and may be equal by chance. */
    UINT16 local_cid;
    UINT16 remote_cid;
    tGKI_TIMER_LIST_ENTRY timer_entry;
    /* Set after allocation, not by reserving the CID, so it must be filled in before the state
       machine gets a connect request. */
    l2c_rcb* p_rcb;
    UINT8 config_done;
    UINT8 local_id;
    UINT8 remote_id;
    UINT8 flags;
    l2c_cfg_info our_cfg;
    UINT16 peer_cfg_bits;
    l2c_cfg_info peer_cfg;
    BUFFER_Q xmit_hold_q;
    BOOLEAN cong_sent;
    UINT16 buff_quota;
    /* Selects the link's rr_serv entry, so it must stay below L2CAP_NUM_CHNL_PRIORITY. */
    UINT8 ccb_priority;
    UINT8 tx_data_rate;
    UINT8 rx_data_rate;
    l2c_ertm_info ertm_info;
    l2c_fcrb fcrb;
    UINT16 tx_mps;
    /* For channels set up through the AMP manager this is the receive pool's buffer size less 19,
       or 0 when the buffer is no bigger than that. */
    UINT16 max_rx_sdu;
    UINT8 fcr_cfg_tries;
    BOOLEAN peer_cfg_already_rejected;
    BOOLEAN out_cfg_fcr_present;
    BOOLEAN is_flushable;
    /* Null while the channel runs on BR/EDR. */
    l2c_amp_llcb* p_llcb;
    UINT8 remote_amp_id;
    UINT16 fixed_chnl_idle_tout;
    BOOLEAN bypass_fcs;      /* we asked for no FCS */
    BOOLEAN peer_bypass_fcs; /* the peer asked for no FCS */
} l2c_ccb;

typedef void(tL2C_ECHO_CB)(UINT16 result);

typedef struct l2c_lcb {
    BOOLEAN in_use;
    UINT8 link_state;
    tGKI_TIMER_LIST_ENTRY timer_entry;
    UINT16 handle;
    l2c_ccb_q ccb_queue;
    l2c_ccb* p_pending_ccb;
    tGKI_TIMER_LIST_ENTRY info_timer_entry;
    BD_ADDR remote_bd_addr;
    UINT8 link_role;
    /* The identifier of the last signalling request, which pairs a response with it. */
    UINT8 id;
    tL2CA_ECHO_RSP_CB* p_echo_rsp_cb;
    UINT16 idle_timeout;
    BOOLEAN is_bonding;
    UINT16 link_flush_tout;
    UINT16 link_xmit_quota;
    /* Rises with packets handed to the controller and falls as they complete; link_xmit_quota is
       the limit it is held against. */
    UINT16 sent_not_acked;
    BOOLEAN partial_segment_being_sent;
    BOOLEAN w4_info_rsp;
    UINT8 info_rx_bits;
    UINT32 peer_ext_fea;
    BUFFER_Q link_xmit_data_q;
    /* One bit per fixed channel, lowest CID in the lowest bit: CID 3 is 0x08 in the first byte. */
    UINT8 peer_chnl_mask[8];
    /* The packet still being joined from ACL fragments. Code that frees this buffer must clear the
       pointer as well, or the next fragment would be written into freed memory. */
    BT_HDR* p_hcit_rcv_acl;
    UINT8 acl_priority;
    l2c_amp_llcb* p_first_llcb;
    l2c_ccb* p_fixed_ccbs[L2CAP_NUM_FIXED_CHNLS];
    /* One group per priority, each with its own quota, so that a busy high-priority group can be
       made to give way. */
    l2c_rr_serv rr_serv[L2CAP_NUM_CHNL_PRIORITY];
    UINT8 rr_pri;
} l2c_lcb;

/* the 6 AMP channel callbacks (kept for the AMP part) */
typedef struct {
    void (*pL2CA_AmpCreateInd_Cb)(BD_ADDR, UINT16, UINT16, UINT8, UINT8);
    void (*pL2CA_AmpCreateCfm_Cb)(UINT16, UINT16);
    void (*pL2CA_AmpMoveInd_Cb)(UINT16, UINT8);
    void (*pL2CA_AmpMoveRspCfm_Cb)(UINT16, UINT16, BOOLEAN);
    void (*pL2CA_AmpMoveCfmRsp_Cb)(UINT16);
    BOOLEAN (*pL2CA_AmpGetTxFlowSpec_Cb)(UINT8, UINT16, UINT8*);
} l2c_amp_cbacks;

typedef struct {
    UINT8 l2cap_trace_level;
    UINT16 controller_xmit_window;
    UINT16 round_robin_quota;
    UINT16 round_robin_unacked;
    BOOLEAN check_round_robin;
    BOOLEAN is_cong_cback_context;
    /* The records sit in the block itself and do not move, so pointers to them stay valid
       addresses; in_use tells whether the entry is still the one that was meant. */
    l2c_lcb lcb_pool[MAX_L2CAP_LINKS];
    l2c_ccb ccb_pool[MAX_L2CAP_CHANNELS];
    l2c_rcb rcb_pool[MAX_L2CAP_CLIENTS];
    l2c_ccb* p_free_ccb_first;
    l2c_ccb* p_free_ccb_last;
    UINT8 desire_role;
    BOOLEAN disallow_switch;
    UINT16 num_lm_acl_bufs;
    UINT16 idle_timeout;
    BUFFER_Q rcv_hold_q;
    tGKI_TIMER_LIST_ENTRY rcv_hold_tle;
    /* The end-of-packet hook takes no argument, so the link whose packet is being received has to
       be remembered between the two hooks. */
    l2c_lcb* p_cur_hcit_lcb;
    UINT16 num_links_active;
    UINT16 non_flushable_pbf;
    BOOLEAN amp_registered;
    /* Filled by L2CA_AmpRegister, which leaves it alone when given a null pointer, so the entries
       can be null even with amp_registered set. */
    l2c_amp_cbacks amp_cbacks;
    l2c_amp_ctrl amp_ctrl[L2C_MAX_AMP_CTRLS];
    l2c_amp_llcb amp_llcb_pool[L2C_MAX_AMP_LLCBS];
    l2c_fixed_chnl_reg fixed_reg[L2CAP_NUM_FIXED_CHNLS];
    UINT16 dyn_psm;
} l2c_cb;

extern l2c_cb l2cb;

/* Logs when the level is strictly above lvl: level 0 is silent, 1 gives errors, 5 gives
   everything. The arguments are not evaluated when the trace is off, so they must have no side
   effects. The do/while makes the macro one statement, usable in an unbraced if. */
#define L2CAP_TRACE(lvl, word, ...)                                      \
    do {                                                                 \
        if (l2cb.l2cap_trace_level > (lvl)) LogMsg((word), __VA_ARGS__); \
    } while (0)
#define L2CAP_TRACE_ERROR(...) L2CAP_TRACE(0, 0x00080000, __VA_ARGS__)
#define L2CAP_TRACE_WARNING(...) L2CAP_TRACE(1, 0x00080001, __VA_ARGS__)
#define L2CAP_TRACE_API(...) L2CAP_TRACE(2, 0x00080002, __VA_ARGS__)
#define L2CAP_TRACE_EVENT(...) L2CAP_TRACE(3, 0x00080003, __VA_ARGS__)
#define L2CAP_TRACE_DEBUG(...) L2CAP_TRACE(4, 0x00080004, __VA_ARGS__)

/* ---- control blocks and signalling builders ---- */
void l2c_init(void);
l2c_lcb* l2cu_allocate_lcb(const BD_ADDR p_bd_addr, BOOLEAN is_bonding);
void l2cu_release_lcb(l2c_lcb* p_lcb);
l2c_lcb* l2cu_find_lcb_by_bd_addr(const BD_ADDR p_bd_addr);
l2c_lcb* l2cu_find_lcb_by_handle(UINT16 handle);
l2c_lcb* l2cu_find_lcb_by_state(UINT8 state);
/* A null link gives a reserved channel, and a cid of 0 leaves the choice of CID to the allocator.
   The result is null when no channel is free. */
l2c_ccb* l2cu_allocate_ccb(l2c_lcb* p_lcb, UINT16 cid);
/* The block may be handed out again after this, so whatever is needed from it must be copied
   first. */
void l2cu_release_ccb(l2c_ccb* p_ccb);
BOOLEAN l2cu_initialize_fixed_ccb(l2c_lcb* p_lcb, UINT16 fixed_cid, const l2c_fcr_opts* p_fcr);
/* A null link does not restrict the search to one link, which is how channels with no link yet are
   found. */
l2c_ccb* l2cu_find_ccb_by_cid(l2c_lcb* p_lcb, UINT16 local_cid);
l2c_ccb* l2cu_find_ccb_by_remote_cid(l2c_lcb* p_lcb, UINT16 remote_cid);
l2c_rcb* l2cu_allocate_rcb(UINT16 psm);
void l2cu_release_rcb(l2c_rcb* p_rcb);
l2c_rcb* l2cu_find_rcb_by_psm(UINT16 psm);
UINT8 l2cu_get_conn_role(l2c_lcb* p_this_lcb);
BOOLEAN l2cu_lcb_disconnecting(void);
/* p_lcb must be set first, as the link's queue is reached through it. */
void l2cu_enqueue_ccb(l2c_ccb* p_ccb);
void l2cu_dequeue_ccb(l2c_ccb* p_ccb);
void l2cu_change_pri_ccb(l2c_ccb* p_ccb, UINT8 priority);
UINT8 l2cu_next_id(l2c_lcb* p_lcb);

void l2cu_send_peer_connect_req(l2c_ccb* p_ccb);
void l2cu_send_peer_connect_rsp(l2c_ccb* p_ccb, UINT16 result, UINT16 status);
/* Takes the link and the peer's CID, since a refused request has no channel record to work from. */
void l2cu_reject_connection(l2c_lcb* p_lcb, UINT16 remote_cid, UINT8 rem_id, UINT16 result);
void l2cu_reject_create_connection(l2c_lcb* p_lcb, UINT16 remote_cid, UINT8 rem_id, UINT16 result);
void l2cu_send_peer_config_req(l2c_ccb* p_ccb, l2c_cfg_info* p_cfg);
void l2cu_send_peer_config_rsp(l2c_ccb* p_ccb, l2c_cfg_info* p_cfg);
void l2cu_send_peer_config_rej(l2c_ccb* p_ccb, const UINT8* p_data, UINT16 data_len, UINT16 rej_len);
void l2cu_send_peer_disc_req(l2c_ccb* p_ccb);
/* Both CIDs are passed in, so a disconnect can be answered even when its channel is already gone. */
void l2cu_send_peer_disc_rsp(l2c_lcb* p_lcb, UINT8 remote_id, UINT16 local_cid, UINT16 remote_cid);
void l2cu_send_peer_echo_req(l2c_lcb* p_lcb, const UINT8* p_data, UINT16 data_len);
void l2cu_send_peer_echo_rsp(l2c_lcb* p_lcb, UINT8 id, const UINT8* p_data, UINT16 data_len);
void l2cu_send_peer_info_req(l2c_lcb* p_lcb, UINT16 info_type);
void l2cu_send_peer_info_rsp(l2c_lcb* p_lcb, UINT8 remote_id, UINT16 info_type);
/* The meaning of p1 and p2 depends on the reason; for an invalid CID they are the pair of CIDs. */
void l2cu_send_peer_cmd_reject(l2c_lcb* p_lcb, UINT16 reason, UINT8 rem_id, UINT16 p1, UINT16 p2);
void l2cu_send_peer_move_req(l2c_ccb* p_ccb, UINT8 dest_ctrl);
void l2cu_send_peer_move_rsp(l2c_ccb* p_ccb, UINT16 result);
void l2cu_send_peer_move_cfm(l2c_ccb* p_ccb, UINT16 result);
void l2cu_send_peer_move_cfm_rsp(l2c_ccb* p_ccb, UINT8 id);

void l2cu_process_our_cfg_req(l2c_ccb* p_ccb, l2c_cfg_info* p_cfg);
void l2cu_process_our_cfg_rsp(l2c_ccb* p_ccb, l2c_cfg_info* p_cfg);
/* The channel may be gone on return, so in_use has to be tested before it is used further. */
UINT8 l2cu_process_peer_cfg_req(l2c_ccb* p_ccb, l2c_cfg_info* p_cfg);
void l2cu_process_peer_cfg_rsp(l2c_ccb* p_ccb, l2c_cfg_info* p_cfg);
void l2cu_adjust_out_mps(l2c_ccb* p_ccb);
void l2cu_disconnect_chnl(l2c_ccb* p_ccb);
void l2cu_resubmit_pending_sec_req(const BD_ADDR p_bda);
void l2cu_process_fixed_chnl_resp(l2c_lcb* p_lcb);

/* ---- links ---- */
BOOLEAN l2cu_create_conn(l2c_lcb* p_lcb);
BOOLEAN l2cu_create_conn_after_switch(l2c_lcb* p_lcb);
BOOLEAN l2c_link_hci_conn_req(BD_ADDR bd_addr);
void l2c_link_timeout(l2c_lcb* p_lcb);
void l2cu_update_lcb_4_bonding(const BD_ADDR p_bd_addr, BOOLEAN is_bonding);
BOOLEAN l2cu_start_post_bond_timer(UINT16 handle);
void l2cu_no_dynamic_ccbs(l2c_lcb* p_lcb);
void l2c_link_sec_comp(BD_ADDR p_bda, void* p_ref_data, UINT8 status);

/* ---- receive path ---- */
void process_l2cap_cmd(l2c_lcb* p_lcb, UINT8* p, UINT16 pkt_len);
void l2c_process_held_packets(BOOLEAN timed_out);
void l2c_info_timeout(l2c_lcb* p_lcb);

/* ---- channel state machine ---- */
void l2c_csm_execute(l2c_ccb* p_ccb, UINT16 event, void* p_data);

/* ---- transmit ---- */
void l2c_link_check_send_pkts(l2c_lcb* p_lcb, l2c_ccb* p_ccb, BT_HDR* p_buf);
BOOLEAN l2c_link_send_to_lower(l2c_lcb* p_lcb, BT_HDR* p_buf);
BOOLEAN l2c_link_check_power_mode(l2c_lcb* p_lcb);
void l2c_link_adjust_allocation(void);
void l2c_link_adjust_chnl_allocation(void);
void l2cu_check_channel_congestion(l2c_ccb* p_ccb);
void l2c_enqueue_peer_data(l2c_ccb* p_ccb, BT_HDR* p_buf);
BT_HDR* l2cu_get_next_buffer_to_send(l2c_lcb* p_lcb);
l2c_ccb* l2cu_get_next_channel_in_rr(l2c_lcb* p_lcb);
void l2cu_set_acl_hci_header(BT_HDR* p_buf, l2c_ccb* p_ccb);
BOOLEAN l2cu_set_acl_priority(BD_ADDR bd_addr, UINT8 priority, BOOLEAN reset_after_rs);
UINT8 l2cu_get_num_hi_priority(void);

/* ---- the retransmission modes (l2c_fcr.cc) and AMP ---- */
UINT8 l2c_fcr_chk_chan_modes(l2c_ccb* p_ccb);
BOOLEAN l2c_fcr_adj_our_req_options(l2c_ccb* p_ccb, l2c_cfg_info* p_cfg);
void l2c_fcr_adj_our_rsp_options(l2c_ccb* p_ccb, l2c_cfg_info* p_cfg);
UINT8 l2c_fcr_process_peer_cfg_req(l2c_ccb* p_ccb, l2c_cfg_info* p_cfg);
/* The channel may be released in here, for example when no mode is left to offer, so it must be
   checked afterwards. */
BOOLEAN l2c_fcr_renegotiate_chan(l2c_ccb* p_ccb, l2c_cfg_info* p_cfg);
void l2c_fcr_start_timer(l2c_ccb* p_ccb);
void l2c_fcr_stop_timer(l2c_ccb* p_ccb);
void l2c_fcr_proc_tout(l2c_ccb* p_ccb);
void l2c_fcr_proc_ack_tout(l2c_ccb* p_ccb);
void l2c_fcr_proc_pdu(l2c_ccb* p_ccb, BT_HDR* p_buf);
BT_HDR* l2c_fcr_get_next_xmit_sdu_seg(l2c_ccb* p_ccb, UINT16 max_packet_length);
BOOLEAN l2c_fcr_is_flow_controlled(l2c_ccb* p_ccb);
void l2c_fcr_send_S_frame(l2c_ccb* p_ccb, UINT16 function_code, UINT16 pf_bit);
void l2c_fcr_adj_monitor_retran_timeout(l2c_ccb* p_ccb);
void l2c_fcr_cleanup(l2c_ccb* p_ccb);
/* Starts from 0 and runs from the L2CAP length field to the end of the payload; the result goes
   out low byte first. For 10 payload bytes it covers 4 + 10 = 14, and the length field, which is
   itself covered, must already hold 12 to count the FCS. */
UINT16 l2c_fcr_updcrc(UINT16 icrc, const UINT8* icp, UINT16 icnt);
UINT16 l2c_fcr_tx_get_fcs(BT_HDR* p_buf);
UINT16 l2c_fcr_rx_get_fcs(BT_HDR* p_buf);
BT_HDR* l2c_fcr_clone_buf(BT_HDR* p_buf, UINT16 new_offset, UINT16 no_of_bytes, UINT8 pool);
/* Takes over p_buf, also when it cannot be sent; a null buffer is allowed. */
void l2c_amp_check_send_pkts(l2c_amp_llcb* p_llcb, l2c_ccb* p_ccb, BT_HDR* p_buf);
void l2c_amp_release_llcb(l2c_amp_llcb* p_llcb);
UINT16 AMP_GetMaxPacketSize(BD_ADDR bd_addr, UINT16 lcid);

/* ---- channels over AMP controllers, for the AMP manager ---- */
BOOLEAN L2CA_AmpRegister(const l2c_amp_cbacks* p_cb, tL2CA_FIXED_CHNL_CB* p_conn_cb,
                         tL2CA_FIXED_DATA_CB* p_data_cb);
BOOLEAN L2CA_AmpAddLc(UINT8 local_amp_id);
UINT16 L2CA_ReserveCID(const l2c_ertm_info* p_ertm_info);
/* Fills p_ertm_info, when given, even if the channel is linked and therefore not released. */
void L2CA_UnreserveCID(UINT16 cid, l2c_ertm_info* p_ertm_info);
UINT16 L2CA_AmpCreateChannel(UINT16 psm, BD_ADDR bd_addr, UINT8 remote_amp_id, UINT16 reserved_cid,
                             const l2c_ertm_info* p_ertm_info);
BOOLEAN L2CA_AmpAssignment(UINT16 cid, UINT8 amp_id, UINT16 ll_handle);
BOOLEAN L2CA_AmpRemoveChannel(UINT8 amp_id, UINT16 ll_handle);
BOOLEAN L2CA_AmpMoveChannel(UINT16 cid, UINT8 remote_amp_id);
BOOLEAN L2CA_AmpMoveChanRsp(UINT16 cid, UINT16 result);
BOOLEAN L2CA_AmpMoveChanCfm(UINT16 cid, UINT16 result);
/* max_len bounds one frame for the controller, so a longer SDU has to leave in segments. */
BT_HDR* l2c_amp_get_next_buffer_to_send(l2c_amp_llcb* p_llcb, UINT16 max_len);
l2c_amp_llcb* l2c_amp_find_llcb_by_ll_handle(UINT8 amp_id, UINT16 handle);
l2c_amp_llcb* l2c_amp_allocate_llcb(UINT8 amp_id, UINT16 handle, l2c_lcb* p_lcb);
BOOLEAN l2c_amp_assign_ccb_to_llcb(l2c_ccb* p_ccb, UINT8 amp_id, UINT16 handle);
void l2c_amp_link_adjust_allocation(UINT8 amp_id);
/* data blocks a frame of len bytes (its 4-byte HCI ACL header included) takes */
UINT16 l2c_amp_blocks_of(UINT16 len, UINT16 block_len);

#endif
