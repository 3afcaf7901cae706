/*
 * RFCOMM internals: frames, the multiplexer and DLC blocks, the port blocks and the
 * RFCOMM control block. Everything here runs in the stack task.
 */
#ifndef RFC_INT_H
#define RFC_INT_H

#include "bt_trace.h"
#include "bt_types.h"
#include "gki.h"
#include "amp_api.h"
#include "l2c_api.h"
#include "port_api.h"

/* Control bytes with the P/F bit clear, which is how rfc_parse_data compares them; a sender adds
   RFCOMM_PF, so a SABME goes out as 0x2F | 0x10 = 0x3F. */
#define RFCOMM_SABME 0x2F
#define RFCOMM_UA 0x63
#define RFCOMM_DM 0x0F
#define RFCOMM_DISC 0x43
#define RFCOMM_UIH 0xEF
/* Must be set in SABME, DISC and UA. In a UIH frame on a DLCI other than 0 of a credit-based
   multiplexer it announces a credit byte after the length. */
#define RFCOMM_PF 0x10

/* Frame events 0 to 4 have the same numbers as RFC_MX_EVENT_SABME to RFC_MX_EVENT_UIH; keep the
   two sets in step. */
#define RFC_EVENT_SABME 0
#define RFC_EVENT_UA 1
#define RFC_EVENT_DM 2
#define RFC_EVENT_DISC 3
#define RFC_EVENT_UIH 4
/* Well above the event numbers of both state machines, which end at 15, so it cannot be taken for
   one of them. */
#define RFC_EVENT_BAD_FRAME 50

/* Six-bit types. On the wire they are shifted left by two, with C/R and EA in the low bits: 0x20
   becomes 0x83 when both are set. None of them is 0, which leaves 0 free to mean a refused
   message. */
#define RFCOMM_MX_PN 0x20
#define RFCOMM_MX_TEST 0x08
#define RFCOMM_MX_FCON 0x28
#define RFCOMM_MX_FCOFF 0x18
#define RFCOMM_MX_MSC 0x38
#define RFCOMM_MX_NSC 0x04
#define RFCOMM_MX_RPN 0x24
#define RFCOMM_MX_RLS 0x14

/* UIH frames on this DLCI carry multiplexer control messages instead of user data. */
#define RFCOMM_MX_DLCI 0
/* The highest DLCI accepted, though six bits reach 63. Arrays indexed by DLCI need one entry more
   than this. */
#define RFCOMM_MAX_DLCI 61
/* Both limits are inclusive: a PN message asking for 22 is refused, one asking for 23 is taken. */
#define RFCOMM_MIN_MTU 23
/* Also the most a two-byte length field can express: 127 + 255 * 128 = 32767. */
#define RFCOMM_MAX_MTU 32767
/* Clears bits 7, 14 and 15 of a received parameter mask, so 0xFFFF is stored as 0x3F7F. */
#define RFCOMM_RPN_PM_MASK 0x3F7F

/* What the CRC leaves after it has run over the covered bytes and their matching FCS. It is entry
   0xFF of rfc_crctable and holds for that table alone. */
#define RFC_FCS_GOOD 0xCF

/* how a multiplexer's data flow is controlled, decided by its first PN exchange */
#define RFC_MCB_FLOW_UNDECIDED 0
/* In this mode, and while undecided, a UIH frame with P set gets no credit byte taken off; the
   byte would count as information. */
#define RFC_MCB_FLOW_FC 1     /* the FC bit of MSC */
/* The one mode in which rfc_parse_data looks for a credit byte. */
#define RFC_MCB_FLOW_CREDIT 2 /* credit-based */

/* Declared ahead of its definition because the codec prototypes below need the pointer type. */
struct t_rfc_mcb;
typedef struct t_rfc_mcb tRFC_MCB;
/* Result of both parsers: rfc_parse_data fills the outer fields and rfc_parse_mx_message the
   union. Just the union member that matches the returned type is meaningful, and FCON and FCOFF
   fill none. */
typedef struct {
    /* The DLCI from the frame's address byte. For a control message it is 0, and the channel the
       message is about is in the union. */
    UINT8 dlci;
    UINT8 type;
    /* First the C/R of the frame, then that of the control message once rfc_parse_mx_message has
       run; a caller that needs the first must save it. */
    UINT8 cr;
    /* Written by rfc_parse_mx_message alone; rfc_parse_data checks EA but does not store it. */
    UINT8 ea;
    UINT8 pf;
    /* 0 when the frame brought no credit byte, so it can be added without asking whether one was
       there. */
    UINT8 credit;
    union {
        struct {
            UINT8 dlci;
            UINT8 frame_type;
            /* The high nibble in its original place, so it compares with values such as 0xF0 and
               not 0x0F. */
            UINT8 conv_layer;
            UINT8 priority;
            UINT8 t1;
            /* Between RFCOMM_MIN_MTU and RFCOMM_MAX_MTU after a successful parse. It has not been
               compared with what the local channel can carry. */
            UINT16 mtu;
            UINT8 n2;
            /* 0 to 7, as the parser keeps three bits. */
            UINT8 k;
        } pn;
        struct {
            /* Not a copy: it points into the message that was parsed and must not be used once
               that buffer is gone. */
            UINT8* p_data;
            UINT16 data_len;
        } test;
        struct {
            UINT8 dlci;
            /* The whole byte as received, with its lowest bit: 0x8D is stored as 0x8D. */
            UINT8 signals;
            /* 0 both when the message had no break byte and when that byte says there is no break. */
            UINT8 break_present;
            UINT8 break_duration;
        } msc;
        struct {
            UINT8 ea;
            UINT8 cr;
            /* The six-bit type with EA and C/R split off, comparable with the RFCOMM_MX_* values. */
            UINT8 type;
        } nsc;
        struct {
            UINT8 dlci;
            /* Set for the one-byte form, which asks for the current settings. The fields below are
               then 0 and must not be applied as settings. */
            UINT8 is_request;
            UINT8 baud_rate;
            UINT8 byte_size;
            UINT8 stop_bits;
            UINT8 parity;
            UINT8 parity_type;
            UINT8 fc_type;
            UINT8 xon_char;
            UINT8 xoff_char;
            /* Sent low byte first and already reduced by RFCOMM_RPN_PM_MASK. */
            UINT16 param_mask;
        } rpn;
        struct {
            UINT8 dlci;
            /* Bit 0 of the received byte is cleared: 0x03 is stored as 0x02. */
            UINT8 line_status;
        } rls;
    } u;
} tRFC_FRAME;

/* len is the number of bytes covered, not the frame size: 3 for SABME, UA, DM and DISC, 2 for UIH. */
UINT8 rfc_calc_fcs(UINT16 len, const UINT8* p);
BOOLEAN rfc_check_fcs(UINT16 len, const UINT8* p, UINT8 received_fcs);
/* The frame event of a received frame; on success the buffer is left holding only the
 * information field. */
UINT8 rfc_parse_data(tRFC_MCB* p_mcb, tRFC_FRAME* p_frame, BT_HDR* p_buf);
/* Parses one multiplexer control message into p_frame: its type (RFCOMM_MX_*) when it is
 * well formed, 0 when not; *p_cr gets its C/R bit and *p_type_byte its type byte. */
UINT8 rfc_parse_mx_message(tRFC_FRAME* p_frame, const UINT8* p, UINT16 len, UINT8* p_cr, UINT8* p_type_byte);

/* Frame builders into a caller's bytes; the number of bytes written. */
UINT16 rfc_build_ctrl_frame(const tRFC_MCB* p_mcb, UINT8* p_out, UINT8 dlci, UINT8 control, BOOLEAN is_cmd);
/* p_out needs room for five bytes: address, control, two length bytes and a credit byte. With dlci
   0 the credit arguments have no effect. */
UINT16 rfc_build_uih_header(const tRFC_MCB* p_mcb, UINT8* p_out, UINT8 dlci, UINT16 len, BOOLEAN with_credit,
                            UINT8 credits);

extern UINT8 rfc_trace_level;
/* The do-while makes the macro a single statement, so it can stand alone after an if. The
   arguments are evaluated only when the message is logged, so they must have no side effects. */
#define RFCOMM_TRACE_ERROR(...)                                                                        \
    do {                                                                                               \
        if (rfc_trace_level > 0)                                                                       \
            LogMsg(LOGMSG_WORD(LOGMSG_LAYER_RFCOMM, LOGMSG_ORG_STACK, LOGMSG_SEV_ERROR), __VA_ARGS__); \
    } while (0)

/* ---- limits and values ---- */
#define MAX_BD_CONNECTIONS 2
/* One more than RFCOMM_MAX_DLCI, so that a DLCI can index port_inx directly. */
#define RFCOMM_MAX_DLCI_PORTS 62 /* DLCIs 0..61 */
#define RFCOMM_L2CAP_MTU 1691
#define RFCOMM_DEFAULT_PEER_L2CAP_MTU 666
#define RFCOMM_DEFAULT_MTU 127
/* Six bytes below RFCOMM_L2CAP_MTU: the longest UIH header is five bytes and the FCS one, so 1685
   + 6 = 1691. */
#define RFCOMM_MAX_PORT_MTU 1685
#define RFCOMM_MAX_TX_BUF_DATA 1683
#define RFCOMM_CMD_POOL_ID GKI_POOL_ID_2
#define RFCOMM_DATA_POOL_ID GKI_POOL_ID_3
#define RFCOMM_CTRL_FRAME_OFFSET 15 /* room for the lower layers in front of a frame */
/* Three bytes more than RFCOMM_CTRL_FRAME_OFFSET, the size of a UIH header with a one-byte length
   and no credit. */
#define RFCOMM_MX_MSG_OFFSET 18     /* control messages: room for the UIH header as well */
#define RFCOMM_DATA_OFFSET 18       /* user data: the same */
/* L2CAP's dynamically allocated channel identifiers begin here; with ten slots the range ends at
   0x0049. */
#define RFC_LCID_FIRST 0x0040
#define RFC_LCID_COUNT 10

/* queue limits, in bytes and buffers */
#define PORT_TX_HIGH_WM 16700
/* The byte and buffer limits keep one ratio, 1670 bytes to a buffer: 16700 to 10, 25050 to 15 and
   6680 to 4. Change them in pairs. */
#define PORT_TX_BUF_HIGH_WM 10
/* One and a half times the high mark, in bytes and in buffers. */
#define PORT_TX_CRITICAL_WM 25050
#define PORT_TX_BUF_CRITICAL_WM 15
#define PORT_RX_HIGH_WM 16700
#define PORT_RX_BUF_HIGH_WM 10
/* Well below the high mark of 16700. The distance between the two is what keeps flow control from
   switching back and forth with each buffer. */
#define PORT_RX_LOW_WM 6680
#define PORT_RX_BUF_LOW_WM 4
#define PORT_RX_CRITICAL_WM 25050
#define PORT_RX_BUF_CRITICAL_WM 15
#define PORT_CREDIT_RX_MAX 16
/* Half of PORT_CREDIT_RX_MAX. In credit-based flow control one credit lets the peer send one frame
   with data. */
#define PORT_CREDIT_RX_LOW 8

/* timers, seconds */
#define RFC_MCB_INIT_INACT_TIMER 60
#define RFC_MCB_RELEASE_INACT_TIMER 2
#define RFC_T1_TIMEOUT 20
#define RFC_T2_TIMEOUT 20
#define RFC_PORT_T1_TIMEOUT 60
#define RFC_DISC_TIMEOUT 3
#define RFC_CLOSE_TIMEOUT 3
#define RFCOMM_CONN_TIMEOUT 120

/* multiplexer states and events */
#define RFC_MX_STATE_IDLE 0
#define RFC_MX_STATE_WAIT_CONN_CNF 1
#define RFC_MX_STATE_CONFIGURE 2
#define RFC_MX_STATE_SABME_WAIT_UA 3
#define RFC_MX_STATE_WAIT_SABME 4
#define RFC_MX_STATE_CONNECTED 5
#define RFC_MX_STATE_DISC_WAIT_UA 6

#define RFC_MX_EVENT_SABME 0
#define RFC_MX_EVENT_UA 1
#define RFC_MX_EVENT_DM 2
#define RFC_MX_EVENT_DISC 3
#define RFC_MX_EVENT_UIH 4
/* The last number on which the multiplexer and DLC events agree. From here on they part: 9 is
   RFC_MX_EVENT_CONN_CNF here but RFC_EVENT_OPEN for a DLC, so an event means something only
   together with its state machine. */
#define RFC_MX_EVENT_TIMEOUT 5
#define RFC_MX_EVENT_START_REQ 6
#define RFC_MX_EVENT_START_RSP 7
#define RFC_MX_EVENT_CLOSE_REQ 8
#define RFC_MX_EVENT_CONN_CNF 9
#define RFC_MX_EVENT_CONN_IND 10
#define RFC_MX_EVENT_CONF_CNF 11
#define RFC_MX_EVENT_CONF_IND 12
#define RFC_MX_EVENT_DISC_IND 14

/* DLC states and events */
#define RFC_STATE_CLOSED 0
#define RFC_STATE_SABME_WAIT_UA 1
#define RFC_STATE_ORIG_WAIT_SEC_CHECK 2
#define RFC_STATE_TERM_WAIT_SEC_CHECK 3
#define RFC_STATE_OPENED 4
#define RFC_STATE_DISC_WAIT_UA 5

/* Continues the numbering of the frame events above, which are DLC events too; 0 to 4 are taken. */
#define RFC_EVENT_TIMEOUT 5
#define RFC_EVENT_OPEN 9
#define RFC_EVENT_ESTABLISH_RSP 11
#define RFC_EVENT_CLOSE 12
#define RFC_EVENT_CLEAR 13
#define RFC_EVENT_DATA 14
#define RFC_EVENT_SEC_COMPLETE 15

/* expected_rsp */
#define RFC_RSP_PN 0x01
/* Separate bits, so one expected_rsp byte can record several outstanding answers at once: PN and
   MSC together are 0x09. */
#define RFC_RSP_RPN_REPLY 0x02
#define RFC_RSP_RPN 0x04
#define RFC_RSP_MSC 0x08
#define RFC_RSP_RLS 0x10

/* port states */
#define PORT_STATE_CLOSED 0
#define PORT_STATE_OPENING 1
#define PORT_STATE_OPENED 2
#define PORT_STATE_CLOSING 3

/* port_ctrl */
#define PORT_CTRL_REQ_SENT 0x01
#define PORT_CTRL_REQ_CONFIRMED 0x02
#define PORT_CTRL_IND_RECEIVED 0x04

#define PORT_CONNECTION_LOST 0x10 /* in line_status */

/* The payload of an MSC exchange in the port layer's form. A port has one for its own signals and
   one for the peer's. */
typedef struct {
    UINT8 modem_signal;
    UINT8 break_signal;
    UINT8 discard_buffers;
    UINT8 break_signal_seq;
    BOOLEAN fc;
} tPORT_CTRL;

/* the multiplexer; is_initiator and flow come first, as the frame codec reads them */
struct t_rfc_mcb {
    /* Settles the C/R bit in both directions: this side's commands carry 1 when it is set, and the
       peer's are then expected to carry 0. */
    BOOLEAN is_initiator;
    /* One of RFC_MCB_FLOW_*; a block cleared to zero starts out undecided. */
    UINT8 flow;
    tGKI_TIMER_LIST_ENTRY tle;
    BUFFER_Q cmd_q;
    /* Valid indexes are 0 to RFCOMM_MAX_DLCI. An entry is one byte wide, so a port handle must not
       exceed 255. */
    UINT8 port_inx[RFCOMM_MAX_DLCI_PORTS]; /* port handle per DLCI, 0 = none */
    BD_ADDR bd_addr;
    UINT16 lcid;
    UINT16 peer_l2cap_mtu;
    UINT8 state;
    BOOLEAN local_cfg_sent;
    BOOLEAN peer_cfg_rcvd;
    BOOLEAN restart_required;
    BOOLEAN peer_ready;
    BOOLEAN l2cap_congested;
    BOOLEAN is_disc_initiator;
    UINT16 pending_lcid; /* a colliding incoming channel */
    UINT8 pending_id;
    BOOLEAN collision_taken; /* this side gave up its channel for the peer's */
};

/* The DLC part of a port, embedded in tPORT. p_mcb is a plain pointer, as one multiplexer serves
   several DLCs. */
typedef struct {
    UINT8 state;
    /* A set of RFC_RSP_* bits. */
    UINT8 expected_rsp;
    tRFC_MCB* p_mcb;
    tGKI_TIMER_LIST_ENTRY tle;
} tRFC_PORT;

/* One direction of a port's data; tPORT has one for tx and one for rx. The two flags keep flow
   control by the peer apart from flow control by the user, so releasing one leaves the other
   standing. */
typedef struct {
    BUFFER_Q queue;
    UINT32 queue_size;
    BOOLEAN peer_fc;
    BOOLEAN user_fc;
} tPORT_DATA;

typedef struct {
    UINT8 inx;
    BOOLEAN in_use;
    UINT8 state;
    UINT16 uuid;
    UINT8 scn;
    BD_ADDR bd_addr;
    BOOLEAN is_server;
    UINT8 dlci;
    UINT8 error;
    /* Can hold PORT_CONNECTION_LOST next to the status bits received in RLS. */
    UINT8 line_status;
    UINT8 default_signal_state;
    UINT16 mtu;
    UINT16 peer_mtu;
    tPORT_DATA tx;
    tPORT_DATA rx;
    tPORT_STATE user_port_pars;
    tPORT_STATE peer_port_pars;
    tPORT_CTRL local_ctrl;
    tPORT_CTRL peer_ctrl;
    UINT8 port_ctrl;
    BOOLEAN rx_flag_ev_pending;
    tRFC_PORT rfc;
    UINT32 ev_mask;
    tPORT_CALLBACK* p_callback;
    tPORT_CALLBACK* p_mgmt_callback;
    tPORT_DATA_CALLBACK* p_data_callback;
    /* Wider than the credit byte of a frame, which can grant at most 255 at a time. */
    UINT16 credit_tx;
    UINT16 credit_rx;
    UINT16 credit_rx_max;
    UINT16 credit_rx_low;
    UINT16 rx_buf_critical;
    BOOLEAN keep_port_handle;
    UINT16 keep_mtu;
} tPORT;

/* All RFCOMM state in one block. Ports and multiplexers are fixed arrays inside it, so pointers to
   them stay valid while an entry is reused, and a stale pointer can end up at another connection. */
typedef struct {
    /* A single parse result for the whole stack: the next frame parsed into it overwrites the
       last, so values needed later must be copied out. */
    tRFC_FRAME rx_frame;
    tAMP_CLIENT_CBACKS reg_info;
    tRFC_MCB* p_rfc_lcid_mcb[RFC_LCID_COUNT];
    BOOLEAN peer_rx_disabled;
    UINT8 last_mux;
    UINT8 last_port;
    tPORT port[MAX_RFC_PORTS];
    tRFC_MCB rfc_mcb[MAX_BD_CONNECTIONS];
} tRFC_CB;

extern tRFC_CB rfc_cb;

/* ---- frames out (frames for DLCI 0 go through the command queue) ---- */
void rfc_send_sabme(tRFC_MCB* p_mcb, UINT8 dlci);
void rfc_send_ua(tRFC_MCB* p_mcb, UINT8 dlci);
/* DM alone takes a pf argument, since rfc_parse_data accepts it either way and refuses UA, SABME
   and DISC without the bit. */
void rfc_send_dm(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN pf);
void rfc_send_disc(tRFC_MCB* p_mcb, UINT8 dlci);
void rfc_send_credit(tRFC_MCB* p_mcb, UINT8 dlci, UINT8 credit);
void rfc_send_buf_uih(tRFC_MCB* p_mcb, UINT8 dlci, BT_HDR* p_buf);
/* The parser keeps three bits of k, so a peer running this code would read 9 as 1; stay within 0
   to 7. */
void rfc_send_pn(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN is_command, UINT16 mtu, UINT8 cl, UINT8 k);
void rfc_send_msc(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN is_command, tPORT_CTRL* p_pars);
void rfc_send_rpn(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN is_command, tPORT_STATE* p_pars, UINT16 mask);
void rfc_send_rls(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN is_command, UINT8 status);
void rfc_send_fcon(tRFC_MCB* p_mcb, BOOLEAN is_command);
void rfc_send_fcoff(tRFC_MCB* p_mcb, BOOLEAN is_command);
void rfc_send_test(tRFC_MCB* p_mcb, BOOLEAN is_command, BT_HDR* p_buf);
/* type_byte is the whole byte with C/R and EA, the form rfc_parse_mx_message hands out in
   *p_type_byte, and not an RFCOMM_MX_* value. */
void rfc_send_nsc(tRFC_MCB* p_mcb, UINT8 type_byte);
void rfc_process_mx_message(tRFC_MCB* p_mcb, BT_HDR* p_buf);

/* ---- multiplexer ---- */
void rfc_mx_sm_execute(tRFC_MCB* p_mcb, UINT16 event, void* p_data);
void RFCOMM_StartReq(tRFC_MCB* p_mcb);
void RFCOMM_StartRsp(tRFC_MCB* p_mcb, UINT16 result);
tRFC_MCB* rfc_alloc_multiplexer_channel(BD_ADDR bd_addr, BOOLEAN is_initiator);
void rfc_release_multiplexer_channel(tRFC_MCB* p_mcb);
tRFC_MCB* rfc_find_lcid_mcb(UINT16 lcid);
void rfc_save_lcid_mcb(tRFC_MCB* p_mcb, UINT16 lcid);
void rfc_timer_start(tRFC_MCB* p_mcb, UINT16 timeout);
void rfc_timer_stop(tRFC_MCB* p_mcb);
void rfc_check_send_cmd(tRFC_MCB* p_mcb, BT_HDR* p_buf);
void rfc_check_mcb_active(tRFC_MCB* p_mcb);
void rfc_process_fcon(tRFC_MCB* p_mcb, BOOLEAN is_command);
void rfc_process_fcoff(tRFC_MCB* p_mcb, BOOLEAN is_command);
void rfc_process_l2cap_congestion(tRFC_MCB* p_mcb, BOOLEAN is_congested);
void rfc_process_nsc(tRFC_MCB* p_mcb, tRFC_FRAME* p_frame);
void rfc_process_test_rsp(tRFC_MCB* p_mcb, BT_HDR* p_buf);
void rfcomm_process_timeout(tGKI_TIMER_LIST_ENTRY* p_tle);
void rfc_mx_take_pending(tRFC_MCB* p_mcb);
/* The multiplexer's channel: the AMP manager's channel calls (rfc_l2cap_if.cc) */
UINT16 rfc_chan_register(void);
UINT16 rfc_chan_connect_req(BD_ADDR bd_addr, BOOLEAN with_ertm);
BOOLEAN rfc_chan_connect_rsp(BD_ADDR bd_addr, UINT8 id, UINT16 lcid, UINT16 result);
BOOLEAN rfc_chan_config_req(UINT16 lcid, l2c_cfg_info* p_cfg);
BOOLEAN rfc_chan_config_rsp(UINT16 lcid, l2c_cfg_info* p_cfg);
BOOLEAN rfc_chan_disconnect_req(UINT16 lcid);
BOOLEAN rfc_chan_disconnect_rsp(UINT16 lcid);
UINT8 rfc_chan_data_write(UINT16 lcid, BT_HDR* p_buf);
/* L2CAP side, as the channel manager calls it */
void RFCOMM_ConnectInd(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id);
void RFCOMM_ConnectCnf(UINT16 lcid, UINT16 result);
void RFCOMM_ConfigInd(UINT16 lcid, l2c_cfg_info* p_cfg);
void RFCOMM_ConfigCnf(UINT16 lcid, l2c_cfg_info* p_cfg);
void RFCOMM_DisconnectInd(UINT16 lcid, BOOLEAN is_conf_needed);
void RFCOMM_QoSViolationInd(BD_ADDR bd_addr);
void RFCOMM_BufDataInd(UINT16 lcid, BT_HDR* p_buf);
void RFCOMM_CongestionStatusInd(UINT16 lcid, BOOLEAN is_congested);

/* ---- DLCs ---- */
void rfc_port_sm_execute(tPORT* p_port, UINT16 event, void* p_data);
void rfc_process_pn(tRFC_MCB* p_mcb, BOOLEAN is_command, tRFC_FRAME* p_frame);
void rfc_process_msc(tRFC_MCB* p_mcb, BOOLEAN is_command, tRFC_FRAME* p_frame);
void rfc_process_rpn(tRFC_MCB* p_mcb, BOOLEAN is_command, BOOLEAN is_request, tRFC_FRAME* p_frame);
void rfc_process_rls(tRFC_MCB* p_mcb, BOOLEAN is_command, tRFC_FRAME* p_frame);
/* timeout is in seconds, like the RFC_*_TIMEOUT values above. */
void rfc_port_timer_start(tPORT* p_port, UINT16 timeout);
void rfc_port_timer_stop(tPORT* p_port);
void rfc_port_closed(tPORT* p_port);
void rfc_inc_credit(tPORT* p_port, UINT8 credit);
void rfc_dec_credit(tPORT* p_port);
void rfc_sec_check_complete(BD_ADDR bd_addr, void* p_ref_data, UINT8 res);
void RFCOMM_DlcEstablishReq(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu);
void RFCOMM_DlcEstablishRsp(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu, UINT16 result);
void RFCOMM_DlcReleaseReq(tRFC_MCB* p_mcb, UINT8 dlci);
void RFCOMM_DataReq(tRFC_MCB* p_mcb, UINT8 dlci, BT_HDR* p_buf);
void RFCOMM_ParNegReq(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu);
void RFCOMM_ParNegRsp(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu, UINT8 cl, UINT8 k);
void RFCOMM_PortNegReq(tRFC_MCB* p_mcb, UINT8 dlci, tPORT_STATE* p_pars);
void RFCOMM_PortNegRsp(tRFC_MCB* p_mcb, UINT8 dlci, tPORT_STATE* p_pars, UINT16 param_mask);
void RFCOMM_ControlReq(tRFC_MCB* p_mcb, UINT8 dlci, tPORT_CTRL* p_pars);
void RFCOMM_FlowReq(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN enable);
void RFCOMM_LineStatusReq(tRFC_MCB* p_mcb, UINT8 dlci, UINT8 status);

/* ---- the port layer's side ---- */
void PORT_StartCnf(tRFC_MCB* p_mcb, UINT16 result);
void PORT_StartInd(tRFC_MCB* p_mcb);
void PORT_ParNegInd(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu, UINT8 cl, UINT8 k);
void PORT_ParNegCnf(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu, UINT8 cl, UINT8 k);
void PORT_DlcEstablishInd(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu);
void PORT_DlcEstablishCnf(tRFC_MCB* p_mcb, UINT8 dlci, UINT16 mtu, UINT16 result);
void PORT_PortNegInd(tRFC_MCB* p_mcb, UINT8 dlci, tPORT_STATE* p_pars, UINT16 param_mask);
void PORT_PortNegCnf(tRFC_MCB* p_mcb, UINT8 dlci, tPORT_STATE* p_pars, UINT16 result);
void PORT_ControlInd(tRFC_MCB* p_mcb, UINT8 dlci, tPORT_CTRL* p_pars);
void PORT_ControlCnf(tRFC_MCB* p_mcb, UINT8 dlci, tPORT_CTRL* p_pars);
void PORT_LineStatusInd(tRFC_MCB* p_mcb, UINT8 dlci, UINT8 line_status);
void PORT_DlcReleaseInd(tRFC_MCB* p_mcb, UINT8 dlci);
void PORT_CloseInd(tRFC_MCB* p_mcb);
void Port_TimeOutCloseMux(tRFC_MCB* p_mcb);
void PORT_DataInd(tRFC_MCB* p_mcb, UINT8 dlci, BT_HDR* p_buf);
void PORT_FlowInd(tRFC_MCB* p_mcb, UINT8 dlci, BOOLEAN enable_data);

tPORT* port_allocate_port(UINT8 dlci, BD_ADDR bd_addr);
void port_release_port(tPORT* p_port);
void port_set_defaults(tPORT* p_port);
void port_select_mtu(tPORT* p_port);
tPORT* port_find_port(UINT8 dlci, BD_ADDR bd_addr);
tRFC_MCB* port_find_mcb(BD_ADDR bd_addr);
tPORT* port_find_mcb_dlci_port(tRFC_MCB* p_mcb, UINT8 dlci);
tPORT* port_find_dlci_port(UINT8 dlci);
UINT32 port_flow_control_user(tPORT* p_port);
void port_flow_control_peer(tPORT* p_port, BOOLEAN enable, UINT16 count);
UINT32 port_get_signal_changes(tPORT* p_port, UINT8 old_signals, UINT8 signal);
UINT32 port_rfc_send_tx_data(tPORT* p_port);
void port_rfc_closed(tPORT* p_port, UINT8 res);
void port_get_credits(tPORT* p_port, UINT8 k);
void port_start_control(tPORT* p_port);
void port_start_par_neg(tPORT* p_port);
BOOLEAN port_open_continue(tPORT* p_port);

extern const tPORT_STATE default_port_pars;

/* Logs from level 2 up. The five macros differ in threshold and severity, and a higher level
   includes the lower ones. */
#define RFCOMM_TRACE_WARNING(...)                                                                        \
    do {                                                                                                 \
        if (rfc_trace_level > 1)                                                                         \
            LogMsg(LOGMSG_WORD(LOGMSG_LAYER_RFCOMM, LOGMSG_ORG_STACK, LOGMSG_SEV_WARNING), __VA_ARGS__); \
    } while (0)
#define RFCOMM_TRACE_API(...)                                                                        \
    do {                                                                                             \
        if (rfc_trace_level > 2)                                                                     \
            LogMsg(LOGMSG_WORD(LOGMSG_LAYER_RFCOMM, LOGMSG_ORG_STACK, LOGMSG_SEV_API), __VA_ARGS__); \
    } while (0)
#define RFCOMM_TRACE_EVENT(...)                                                                        \
    do {                                                                                               \
        if (rfc_trace_level > 3)                                                                       \
            LogMsg(LOGMSG_WORD(LOGMSG_LAYER_RFCOMM, LOGMSG_ORG_STACK, LOGMSG_SEV_EVENT), __VA_ARGS__); \
    } while (0)
/* The most detailed output, which needs a level of at least 5. */
#define RFCOMM_TRACE_DEBUG(...)                                                                        \
    do {                                                                                               \
        if (rfc_trace_level > 4)                                                                       \
            LogMsg(LOGMSG_WORD(LOGMSG_LAYER_RFCOMM, LOGMSG_ORG_STACK, LOGMSG_SEV_DEBUG), __VA_ARGS__); \
    } while (0)

#endif
