/*
 * OBEX internals: the control block with its client blocks, server blocks and sessions,
 * the transport block both transports fill, and the helpers the cores share. Everything
 * here runs in the stack task; nothing locks.
 */
#ifndef OBX_INT_H
#define OBX_INT_H

#include "bt_trace.h"
#include "bt_types.h"
#include "gki.h"
#include "obx_api.h"

/* Holds the limits, state and internal calls shared by the OBEX client and server cores. Clients
   and server sessions each embed a tOBX_TRANSPORT, whose function pointers let the cores send and
   close alike over RFCOMM and L2CAP. Port and channel events travel as small messages to the stack
   task, and received packets are BT_HDR buffers whose event field holds the packet kind. The state
   machines are entered through obx_csm_event for a client and obx_ssm_event for a server session. */
#define OBX_NUM_CLIENTS 8
#define OBX_NUM_SERVERS 12
#define OBX_NUM_SR_SESSIONS 26
/* Limit for one server. Twelve servers with 4 sessions each would need 48, more than the 26 in
   OBX_NUM_SR_SESSIONS, so the shared table can be full before a server reaches its own limit. */
#define OBX_MAX_SR_SESSION 4
#define OBX_NUM_PORT_MAP 30
#define OBX_NUM_L2C_MAP 11
#define OBX_MAX_RX_QUEUE 3
#define OBX_RESP_TIMEOUT 60
#define OBX_SESS_TIMEOUT 600
#define OBX_MAX_TARGET_LEN 16
#define OBX_SESSION_INFO_SIZE 32
#define OBX_SESSION_ID_SIZE 16
#define OBX_AUTH_RECORD_SIZE 39

/* where the headers of a packet kind begin */
#define OBX_CONN_HDRS_OFFSET 7
/* A connect packet has version, flags and a two-byte maximum length after the opcode and length, 3
   + 4 = 7. SetPath has flags and a constants byte, 3 + 2 = 5. */
#define OBX_SETPATH_HDRS_OFFSET 5
#define OBX_HDRS_OFFSET 3

/* kinds of packets in BT_HDR event */
#define OBX_KIND_NONE 0
/* The kinds named here equal an event number plus one: OBX_CONNECT_REQ_SEVT is 0 and this is 1,
   OBX_SETPATH_REQ_SEVT is 5 and its kind is 6. That leaves 0 free for a packet that has no kind. */
#define OBX_KIND_CONNECT_REQ 1
#define OBX_KIND_SETPATH_REQ 6
#define OBX_KIND_CONNECT_RSP 9
#define OBX_KIND_MAX 15

/* bytes of the internal prefix in front of a received packet */
#define OBX_PREFIX_CODE 2
#define OBX_PREFIX_SM_EVT 3

/* The comparison is strict, so level 0 is silent, 1 shows errors and 5 shows everything. Arguments
   are not evaluated when the level is too low, so they must not have side effects. The do/while
   makes the macro a single statement that can stand in an if/else without braces. */
#define OBX_TRACE(sev, lvl, ...)                                                          \
    do {                                                                                  \
        if (obx_cb.trace_level > (lvl))                                                   \
            LogMsg(LOGMSG_WORD(LOGMSG_LAYER_OBEX, LOGMSG_ORG_STACK, (sev)), __VA_ARGS__); \
    } while (0)
#define OBX_TRACE_ERROR(...) OBX_TRACE(LOGMSG_SEV_ERROR, 0, __VA_ARGS__)
#define OBX_TRACE_WARNING(...) OBX_TRACE(LOGMSG_SEV_WARNING, 1, __VA_ARGS__)
#define OBX_TRACE_API(...) OBX_TRACE(LOGMSG_SEV_API, 2, __VA_ARGS__)
#define OBX_TRACE_EVENT(...) OBX_TRACE(LOGMSG_SEV_EVENT, 3, __VA_ARGS__)
#define OBX_TRACE_DEBUG(...) OBX_TRACE(LOGMSG_SEV_DEBUG, 4, __VA_ARGS__)

/* Declared ahead of its body because tOBX_SEND_FN takes a pointer to the very struct that stores
   such a function. */
struct t_obx_tx_block;
typedef struct t_obx_tx_block tOBX_TRANSPORT;
/* Fits both obx_close_port and obx_close_l2c, so the 16-bit argument is an RFCOMM port handle or
   an L2CAP channel id, depending on the transport. */
typedef void(tOBX_CLOSE_FN)(UINT16 port_handle);
typedef BOOLEAN(tOBX_SEND_FN)(tOBX_TRANSPORT* p_tb);

/* One link to a peer. It is embedded by value in its client or session block, and obx_lcb_2_clcb
   and obx_lcb_2_sr_sess_cb lead from a pointer to it back to the owner. Code holding only this
   block sends and closes through the two function pointers and need not know the transport. */
struct t_obx_tx_block {
    tOBX_HANDLE handle;
    UINT16 port_handle;
    /* OBX_HandleToMtu reports this value, or rx_mtu when bit 6 of the handle is set, and raises
       either to at least 255. */
    UINT16 tx_mtu;
    UINT16 rx_mtu;
    tGKI_TIMER_LIST_ENTRY rsp_timer;
    tOBX_CLOSE_FN* p_close_fn;
    tOBX_SEND_FN* p_send_fn;
    BT_HDR* p_txmsg;
    tGKI_QUEUE rx_q;
    UINT8 rx_q_count;
    UINT8 stopped;
    UINT8 ch_state;
    /* Collects the OBX_L2C_CH_* bits; the value to reach is OBX_L2C_CH_ALL. */
    UINT8 ch_flags;
    UINT8 cong;
    BT_HDR* p_rxmsg;
};

/* authentication record of a server: the nonce text of its last challenge is kept whole,
 * so the answer is checked against exactly what was sent */
typedef struct {
    UINT8 nonce[OBX_NONCE_SIZE];
    UINT8 auth_option;
    UINT8 realm_len;
    UINT8 realm_charset;
    /* The bytes are held in the record itself, with realm_len saying how many count.
       tOBX_StartParams only points to its realm. */
    UINT8 realm[OBX_MAX_REALM_LEN];
} tOBX_AUTH_PARAMS;

typedef struct {
    UINT8 ssn;
    BD_ADDR peer_addr;
    UINT16 mtu;
    tOBX_HANDLE handle;
    UINT8 no_rsp;
} tOBX_CONN_EVT;

typedef struct {
    UINT8 ssn;
    UINT8 final;
    UINT8 type;
} tOBX_PUT_EVT;

typedef struct {
    UINT8 ssn;
    UINT8 flag;
} tOBX_SETPATH_EVT;

typedef struct {
    UINT8 ssn;
    UINT8 final;
} tOBX_REQ_EVT;

typedef struct {
    UINT8 ssn;
    UINT8 sess_op;
    UINT8 sess_st;
    BD_ADDR peer_addr;
    /* A pointer, so passing the event data by value does not copy the session information behind
       it. */
    UINT8* p_sess_info;
    UINT32 timeout;
    UINT32 obj_offset;
    UINT8 nssn;
} tOBX_SESS_EVT;

typedef struct {
    UINT8 ssn;
    UINT8 ctrl_id;
} tOBX_MOVE_EVT;

/* Each struct in the union starts with a UINT8 ssn, so ssn can be read without knowing which event
   filled the union. A new member has to keep ssn first. */
typedef union {
    UINT8 ssn;
    tOBX_CONN_EVT conn;
    tOBX_PUT_EVT put;
    tOBX_SETPATH_EVT setpath;
    tOBX_REQ_EVT req;
    tOBX_SESS_EVT sess;
    tOBX_MOVE_EVT move;
} tOBX_EVENT_DATA;

/* The event data arrives by value, so changes made in the callback do not reach the sender. The
   client form also carries a response code, which the server form has no use for. */
typedef void(tOBX_CLIENT_CBACK)(tOBX_HANDLE handle, UINT8 event, UINT8 rsp_code, tOBX_EVENT_DATA evt_data,
                                BT_HDR* p_pkt);
typedef void(tOBX_SERVER_CBACK)(tOBX_HANDLE handle, UINT8 event, tOBX_EVENT_DATA evt_data, BT_HDR* p_pkt);

/* One client connection. The state fields take OBX_CS_* values, and srm is a set of OBX_SRM_*
   bits, not a plain yes or no. */
typedef struct {
    tOBX_CLIENT_CBACK* p_cback;
    BT_HDR* p_next_req;
    BT_HDR* p_saved_req;
    BT_HDR* p_auth;
    tOBX_TRANSPORT ll_cb;
    UINT32 conn_id;
    UINT32 nonce;
    BD_ADDR peer_addr;
    tOBX_EVENT_DATA param;
    /* Laid out by the OBX_SI_* offsets, which fill the 32 bytes exactly. */
    UINT8 sess_info[OBX_SESSION_INFO_SIZE];
    UINT8 api_evt;
    UINT8 state;
    UINT8 next_state;
    UINT8 prev_state;
    UINT16 psm;
    UINT8 srm;
    UINT8 srmp;
    UINT8 ssn;
    UINT8 sess_st;
    UINT32 srm_criteria;
    UINT8 rsp_code;
    UINT8 final;
    UINT8 auth_state;
    UINT32 obj_offset; /* the object offset a resume asked for */
    UINT8 sess_ret;    /* the state a set-timeout request returns to */
} tOBX_CL_CB;

/* One registered server. It holds what its connections have in common; the state of each
   connection is in a tOBX_SR_SESS_CB. */
typedef struct {
    tOBX_SERVER_CBACK* p_cback;
    UINT16 target_len;
    UINT8 target[OBX_MAX_TARGET_LEN];
    tOBX_AUTH_PARAMS* p_auth;
    /* Refers to the server's sessions by small numbers instead of pointers, at most four of them.
       The byte is wide enough for the whole table of 26. */
    UINT8 sess[OBX_MAX_SR_SESSION];
    void* p_suspend;
    UINT32 nonce;
    UINT16 psm;
    UINT8 max_suspend;
    UINT8 scn;
    UINT8 num_sess;
} tOBX_SR_CB;

/* One connection to a server, the counterpart of tOBX_CL_CB. handle_sr names the server it belongs
   to, and the state fields take OBX_SS_* values, whose numbers differ in meaning from the
   client's. */
typedef struct {
    BT_HDR* p_saved_msg;
    BT_HDR* p_next_req;
    tOBX_TRANSPORT ll_cb;
    UINT32 conn_id;
    BD_ADDR peer_addr;
    UINT8 sess_info[OBX_SESSION_INFO_SIZE];
    UINT8 save_srm;
    UINT8 state;
    UINT8 prev_state;
    UINT8 next_state;
    tOBX_HANDLE handle_sr;
    UINT8 api_evt;
    tOBX_EVENT_DATA param;
    UINT8 flags;
    UINT8 srm;
    UINT8 sess_st;
    UINT8 ssn;
    UINT32 srm_criteria;
    UINT8 cur_op;
} tOBX_SR_SESS_CB;

typedef struct {
    tOBX_SR_CB server[OBX_NUM_SERVERS];
    UINT32 next_conn_id;
    tOBX_SR_SESS_CB sr_sess[OBX_NUM_SR_SESSIONS];
    /* A transport block of its own, outside any client or session. */
    tOBX_TRANSPORT sr_l2cb;
    tOBX_CL_CB client[OBX_NUM_CLIENTS];
    tOBX_TRANSPORT* p_temp_tb;
    UINT8 next_ind;
    tOBX_HANDLE hdl_map[OBX_NUM_PORT_MAP];
    /* Indexed from OBX_L2C_BASE_CID: the 11 entries cover channel ids 0x40 to 0x4A. An id outside
       that range has no entry and must be turned away before indexing. */
    tOBX_HANDLE l2c_map[OBX_NUM_L2C_MAP];
    UINT32 timeout_val;
    UINT32 sess_tout_val;
    UINT8 trace_level;
    UINT8 num_client;
    UINT8 num_server;
    UINT8 num_sr_sess;
    UINT8 max_rx_qcount;
} tOBX_CB;

/* The single instance for all clients and servers. As nothing locks, code in another task must not
   touch it directly. */
extern tOBX_CB obx_cb;

/* state-machine events chosen by the check of a received first byte */
#define OBX_CONNECT_REQ_SEVT 0
#define OBX_SESSION_REQ_SEVT 1
#define OBX_DISCNT_REQ_SEVT 2
#define OBX_PUT_REQ_SEVT 3
#define OBX_GET_REQ_SEVT 4
#define OBX_SETPATH_REQ_SEVT 5
#define OBX_ACTION_REQ_SEVT 6
#define OBX_ABORT_REQ_SEVT 7
/* The request events take 0 to 7 and the response events go on from 8, so both verify functions
   can return their result in one UINT8. */
#define OBX_OK_CFM_CEVT 8
#define OBX_CONT_CFM_CEVT 9
#define OBX_FAIL_CFM_CEVT 10
/* Above OBX_MAX_SEVT (22) and OBX_MAX_CEVT (16), so it can never be a real event; it has to be
   checked for before an event is used as an index. */
#define OBX_BAD_SM_EVT 255

#define OBX_DISC_TOUT_VALUE 5

/* RFCOMM port events as the transport posts them */
#define OBX_RFC_EVT_DATA 0x00000001
#define OBX_RFC_EVT_TXEMPTY 0x00000004
/* Two bits, 0x10000 and 0x20000. A test with & is true when either is set, while comparing with ==
   needs both. */
#define OBX_RFC_EVT_FCS 0x00030000
#define OBX_RFC_EVT_CONNECTED 0x00000200
#define OBX_RFC_EVT_CLOSED 0x00008000
/* Data, transmit-empty and flow control: 0x1 | 0x4 | 0x30000 = 0x30005. The connected and closed
   events are not part of it. */
#define OBX_RFC_EVT_MASK 0x00030005
#define OBX_UUID_PROTOCOL 0x0008

/* channel states of a transport over L2CAP */
#define OBX_CH_IDLE 0
#define OBX_CH_CONNECTING 1
#define OBX_CH_CONFIGURING 2
#define OBX_CH_OPEN 3

/* The common shape of obx_verify_request and obx_verify_response. obx_read_data takes one as an
   argument, so the same reading code serves servers and clients. */
typedef UINT8(tOBX_VERIFY_OPCODE)(UINT8 opcode, UINT8* p_prefix);

/* the stack-task message of one port event */
typedef struct {
    tOBX_TRANSPORT* p_tb;
    UINT32 code;
} tOBX_PORT_EVT;

/* server states */
#define OBX_SS_NULL 0
#define OBX_SS_NOT_CONN 1
#define OBX_SS_SESS_INDICATED 2
#define OBX_SS_CONN_INDICATED 3
#define OBX_SS_WAIT_AUTH 4
#define OBX_SS_AUTH_INDICATED 5
#define OBX_SS_CONNECTED 6
#define OBX_SS_DISCNT_INDICATED 7
#define OBX_SS_SETPATH_INDICATED 8
#define OBX_SS_ACTION_INDICATED 9
#define OBX_SS_ABORT_INDICATED 10
#define OBX_SS_PUT_INDICATED 11
#define OBX_SS_GET_INDICATED 12
#define OBX_SS_PUT_TRANSACTION 13
#define OBX_SS_GET_TRANSACTION 14
#define OBX_SS_PUT_SRM 15
#define OBX_SS_GET_SRM 16
#define OBX_SS_PARTIAL_SENT 17
#define OBX_SS_WAIT_CLOSE 18
/* The number of states, not a state: valid ones are 0 to 18. A state added at the end needs this
   raised, along with any table sized by it. */
#define OBX_SS_MAX 19

/* server state-machine events beyond the requests */
#define OBX_CONNECT_CFM_SEVT 8
/* From 8 on, the numbers overlap the client's: 9 is this event for a server and OBX_CONT_CFM_CEVT
   for a client. An event number means something only together with its state machine. */
#define OBX_SESSION_CFM_SEVT 9
#define OBX_DISCNT_CFM_SEVT 10
#define OBX_PUT_CFM_SEVT 11
#define OBX_GET_CFM_SEVT 12
#define OBX_SETPATH_CFM_SEVT 13
#define OBX_ACTION_CFM_SEVT 14
#define OBX_ABORT_CFM_SEVT 15
#define OBX_PORT_CLOSE_SEVT 16
#define OBX_FCS_SET_SEVT 17
#define OBX_STATE_SEVT 18
#define OBX_TIMEOUT_SEVT 19
#define OBX_BAD_REQ_SEVT 20
#define OBX_TX_EMPTY_SEVT 21
#define OBX_MAX_SEVT 22

/* single response mode flags */
#define OBX_SRM_ENABLE 0x01
/* The flags are single bits and are combined: enabled and engaged is 0x01 | 0x10 = 0x11. All eight
   bits are taken, so another flag would need wider srm fields in the client and session blocks. */
#define OBX_SRM_PARAM_AL 0x02
#define OBX_SRM_REQING 0x04
#define OBX_SRM_ABORT 0x08
#define OBX_SRM_ENGAGE 0x10
#define OBX_SRM_NO 0x20
#define OBX_SRM_WAIT 0x40
#define OBX_SRM_WAIT_UL 0x80

/* server session flags */
#define OBX_SR_FLAG_REPEAT 0x01
#define OBX_SR_FLAG_APP_GET 0x20
#define OBX_SR_FLAG_WAIT 0x40
#define OBX_SR_FLAG_GET_COLLECT 0x80

/* Larger than OBX_MAX_TARGET_LEN (16), so it cannot be mistaken for the length of a real target. */
#define OBX_TARGET_EMPTY 255
#define OBX_NO_LAST_REQ 0x7F

/* what a profile fills to start a server */
typedef struct {
    UINT16 len;
    UINT8 target[OBX_MAX_TARGET_LEN];
} tOBX_TARGET;

/* The target and the realm are passed by pointer, and the realm has an explicit length, so it
   needs no terminator. A server block has four session slots, which bounds max_sessions. */
typedef struct {
    tOBX_TARGET* p_target;
    tOBX_SERVER_CBACK* p_cback;
    UINT16 mtu;
    UINT8 scn;
    BOOLEAN authenticate;
    UINT8 auth_option;
    UINT8 realm_charset;
    UINT8* p_realm;
    UINT8 realm_len;
    UINT8 max_sessions;
    BOOLEAN get_nonf;
    UINT16 psm;
    UINT32 nonce;
    UINT8 srm;
    UINT8 max_suspend;
} tOBX_StartParams;
/* A second name for the same type; the two can be used interchangeably. */
typedef tOBX_StartParams tOBX_SERVER_START;

/* lookups */
tOBX_CL_CB* obx_cl_get_cb(tOBX_HANDLE handle);
tOBX_SR_SESS_CB* obx_sr_get_scb(tOBX_HANDLE handle);

tOBX_CL_CB* obx_cl_alloc_cb(void);
tOBX_TRANSPORT* obx_port_handle_2cb(UINT16 port_handle);
UINT32 obx_sr_get_next_conn_id(void);

/* received-packet checks, timers, flow control */
UINT8 obx_verify_request(UINT8 opcode, UINT8* p_prefix);
UINT8 obx_verify_response(UINT8 rsp_code, UINT8* p_prefix);
void obx_start_timer(tOBX_TRANSPORT* p_tb);
void obx_stop_timer(tOBX_TRANSPORT* p_tb);
void obx_free_buf(tOBX_TRANSPORT* p_tb);
void obx_flow_control(tOBX_TRANSPORT* p_tb);
void obx_queue_rx(tOBX_TRANSPORT* p_tb, BT_HDR* p_pkt);

/* transport over RFCOMM */
tOBX_STATUS obx_open_port(tOBX_TRANSPORT* p_tb, const BD_ADDR bd_addr, UINT8 scn);
void obx_close_port(UINT16 port_handle);
BOOLEAN obx_rfc_snd_msg(tOBX_TRANSPORT* p_tb);
UINT32 obx_get_switch_criteria(const BD_ADDR bd_addr);
void obx_rfc_cback(UINT32 code, UINT16 port_handle);
void obx_rfc_mgmt_cback(UINT32 code, UINT16 port_handle);
BT_HDR* obx_read_data(tOBX_TRANSPORT* p_tb, tOBX_VERIFY_OPCODE* p_verify);
/* what a transport does when a packet it reads is broken: the client closes its port,
 * the server session reports the close to its state machine */
void obx_rfc_bad_packet(tOBX_TRANSPORT* p_tb);

/* transport over L2CAP, one OBEX packet per SDU in enhanced retransmission mode */
#define OBX_L2C_EVT_CONG 0
#define OBX_L2C_EVT_CLOSE 1
#define OBX_L2C_EVT_CONN_IND 2
#define OBX_L2C_EVT_DATA_IND 3
#define OBX_L2C_EVT_RESUME 4
#define OBX_L2C_EVT_MOVE_CH 5
#define OBX_L2C_CRITERIA 0x80000005u
#define OBX_L2C_BASE_CID 0x0040 /* the first channel id the map holds */
#define OBX_L2C_CH_CFG_IND 0x01
#define OBX_L2C_CH_CFG_CFM 0x02
#define OBX_L2C_CH_SEC 0x04
/* The three bits together: 0x01 | 0x02 | 0x04 = 0x07. The steps can finish in any order, and
   comparing with this value shows when the last is done. */
#define OBX_L2C_CH_ALL 0x07

/* the stack-task message of one L2CAP event */
typedef struct {
    tOBX_TRANSPORT* p_tb;
    BT_HDR* p_pkt; /* event 3 */
    UINT32 param[3];
    BD_ADDR bd_addr; /* event 2 */
    UINT8 event;
} tOBX_L2C_EVT_MSG;

UINT16 obx_register_l2c(tOBX_CL_CB* p_cl_cb, UINT16 psm);
tOBX_STATUS obx_l2c_sr_register(tOBX_SR_CB* p_cb);
tOBX_STATUS obx_open_l2c(tOBX_CL_CB* p_cl_cb, const BD_ADDR bd_addr);
void obx_close_l2c(UINT16 lcid);
BOOLEAN obx_l2c_snd_msg(tOBX_TRANSPORT* p_tb);
void obx_l2c_snd_evt(tOBX_TRANSPORT* p_tb, UINT32 p1, UINT32 p2, UINT32 p3, UINT8 event);
tOBX_TRANSPORT* obx_lcid_2lcb(UINT16 lcid);
tOBX_CL_CB* obx_lcb_2_clcb(tOBX_TRANSPORT* p_lcb);
tOBX_SR_SESS_CB* obx_lcb_2_sr_sess_cb(tOBX_TRANSPORT* p_lcb);
tOBX_SR_SESS_CB* obx_sr_scb_by_psm(UINT16 psm);
void obx_l2c_release(tOBX_TRANSPORT* p_tb);
void obx_cl_proc_l2c_evt(void* p_data);
void obx_sr_proc_l2c_evt(void* p_data);
BOOLEAN obx_is_l2c(const tOBX_TRANSPORT* p_tb);

/* server */
tOBX_SR_CB* obx_sr_get_cb(tOBX_HANDLE handle);
tOBX_HANDLE obx_sr_alloc_cb(tOBX_StartParams* p_start);
void obx_sr_free_cb(tOBX_HANDLE handle);
void obx_sr_free_scb(tOBX_SR_SESS_CB* p_scb);
void obx_sr_proc_pkt(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt);
void obx_ssm_event(tOBX_SR_SESS_CB* p_scb, UINT8 event, BT_HDR* p_pkt);
UINT8 obx_read_srm(UINT8* p_srm, BOOLEAN is_client, BT_HDR* p_pkt);
BT_HDR* obx_sr_prepend_msg(tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt, const UINT8* p_data, UINT16 data_len);
BT_HDR* obx_build_dummy_rsp(tOBX_SR_SESS_CB* p_scb, UINT8 rsp_code);
BT_HDR* obx_unauthorize_rsp(tOBX_SR_CB* p_cb, tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt);
void obx_add_port(tOBX_HANDLE obx_handle);
void obx_sr_proc_evt(void* p_data);
void obx_sr_timeout(tGKI_TIMER_LIST_ENTRY* p_tle);
void obx_sr_sess_timeout(tGKI_TIMER_LIST_ENTRY* p_tle);

/* reliable sessions, server side */
tOBX_STATUS OBX_SessionRsp(tOBX_HANDLE shandle, UINT8 rsp_code, UINT8 ssn, UINT32 offset, BT_HDR* p_pkt);
tOBX_STATUS OBX_AddSuspendedSession(tOBX_HANDLE shandle, BD_ADDR peer_addr, UINT8* p_sess_info,
                                    UINT32 timeout, UINT8 ssn, UINT32 offset);
void obx_sr_free_suspended(tOBX_SR_CB* p_cb);

tOBX_STATUS OBX_StartServer(tOBX_StartParams* p_params, tOBX_HANDLE* p_handle);
tOBX_STATUS OBX_StopServer(tOBX_HANDLE handle);
tOBX_STATUS OBX_ConnectRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR* p_pkt);
tOBX_STATUS OBX_DisconnectRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR* p_pkt);
tOBX_STATUS OBX_PutRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR* p_pkt);
tOBX_STATUS OBX_GetRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR* p_pkt);
tOBX_STATUS OBX_SetPathRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR* p_pkt);
tOBX_STATUS OBX_ActionRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR* p_pkt);
tOBX_STATUS OBX_AbortRsp(tOBX_HANDLE shandle, UINT8 rsp_code, BT_HDR* p_pkt);
tOBX_STATUS OBX_Password(tOBX_HANDLE shandle, const UINT8* p_password, UINT8 password_len,
                         const UINT8* p_userid, UINT8 userid_len);

/* client states */
#define OBX_CS_NULL 0
/* The client numbering is separate from the server's: 3 is a connect request sent here and an
   indicated connect there. Names for traces therefore come from two functions, one for each side. */
#define OBX_CS_NOT_CONNECTED 1
#define OBX_CS_SESSION_REQ_SENT 2
#define OBX_CS_CONNECT_REQ_SENT 3
#define OBX_CS_UNAUTH 4
#define OBX_CS_CONNECTED 5
#define OBX_CS_DISCNT_REQ_SENT 6
#define OBX_CS_OP_UNAUTH 7
#define OBX_CS_SETPATH_REQ_SENT 8
#define OBX_CS_ACTION_REQ_SENT 9
#define OBX_CS_ABORT_REQ_SENT 10
#define OBX_CS_PUT_REQ_SENT 11
#define OBX_CS_GET_REQ_SENT 12
#define OBX_CS_PUT_TRANSACTION 13
#define OBX_CS_GET_TRANSACTION 14
#define OBX_CS_PUT_SRM 15
#define OBX_CS_GET_SRM 16
#define OBX_CS_PARTIAL_SENT 17
#define OBX_CS_MAX 18

/* client state-machine events beyond the requests */
#define OBX_PORT_CLOSE_CEVT 11
#define OBX_TX_EMPTY_CEVT 12
#define OBX_FCS_SET_CEVT 13
#define OBX_STATE_CEVT 14
#define OBX_TIMEOUT_CEVT 15
/* A count, like OBX_CS_MAX: the client's events run from 0 to 15. */
#define OBX_MAX_CEVT 16

#define OBX_BAD_DIGEST_RSP 0x08

/* client */
const char* obx_cl_get_state_name(UINT8 state);
const char* obx_cl_get_event_name(UINT8 event);
const char* obx_sr_get_state_name(UINT8 state);
const char* obx_sr_get_event_name(UINT8 event);
void obx_cl_free_cb(tOBX_CL_CB* p_cb);
void obx_cl_proc_pkt(tOBX_CL_CB* p_cb, BT_HDR* p_pkt);
void obx_csm_event(tOBX_CL_CB* p_cb, UINT8 event, BT_HDR* p_pkt);
void obx_cl_proc_evt(void* p_data);
void obx_cl_timeout(tGKI_TIMER_LIST_ENTRY* p_tle);
UINT8 obx_ca_notify(tOBX_CL_CB* p_cb, BT_HDR* p_pkt);

tOBX_STATUS OBX_ConnectReq(const BD_ADDR bd_addr, UINT8 scn, UINT16 mtu, tOBX_CLIENT_CBACK* p_cback,
                           tOBX_HANDLE* p_handle, BT_HDR* p_pkt);
tOBX_STATUS OBX_DisconnectReq(tOBX_HANDLE handle, BT_HDR* p_pkt);
tOBX_STATUS OBX_PutReq(tOBX_HANDLE handle, BOOLEAN final, BT_HDR* p_pkt);
tOBX_STATUS OBX_GetReq(tOBX_HANDLE handle, BOOLEAN final, BT_HDR* p_pkt);
tOBX_STATUS OBX_SetPathReq(tOBX_HANDLE handle, UINT8 flags, BT_HDR* p_pkt);
tOBX_STATUS OBX_AbortReq(tOBX_HANDLE handle, BT_HDR* p_pkt);
tOBX_STATUS OBX_ActionReq(tOBX_HANDLE handle, UINT8 action_id, BT_HDR* p_pkt);
tOBX_STATUS OBX_AuthResponse(tOBX_HANDLE handle, const UINT8* p_password, UINT8 password_len,
                             const UINT8* p_userid, UINT8 userid_len, BOOLEAN authenticate);
tOBX_STATUS OBX_AllocSession(UINT8* p_sess_info, UINT8 scn, UINT16* p_psm, tOBX_CLIENT_CBACK* p_cback,
                             tOBX_HANDLE* p_handle);
tOBX_STATUS OBX_CreateSession(const BD_ADDR bd_addr, UINT16 mtu, BOOLEAN srm, UINT32 nonce,
                              tOBX_HANDLE handle, BT_HDR* p_pkt);

/* session information bytes */
#define OBX_SI_ID 0
/* The offsets leave no gaps: id 0 to 15, nonce 16 to 19, connection id 20 to 23, timeout 24 to 27,
   MTU 28 and 29, then one byte each for state and SRM. Moving one shifts those after it, and the
   last must stay below OBX_SESSION_INFO_SIZE. */
#define OBX_SI_NONCE 16
#define OBX_SI_CONN_ID 20
#define OBX_SI_TIMEOUT 24
#define OBX_SI_MTU 28
#define OBX_SI_STATE 30
#define OBX_SI_SRM 31

/* session parameter tags */
#define OBX_TAG_SESS_PARAM_ADDR 0
#define OBX_TAG_SESS_PARAM_NONCE 1
#define OBX_TAG_SESS_PARAM_SESS_ID 2
#define OBX_TAG_SESS_PARAM_NSEQNUM 3
#define OBX_TAG_SESS_PARAM_TOUT 4
#define OBX_TAG_SESS_PARAM_SESS_OP 5
#define OBX_TAG_SESS_PARAM_OBJ_OFF 6
/* One item for each tag from 0 to 6, so an array of this size holds a full set of parameters. */
#define OBX_MAX_SESS_PARAM_TRIP 7

#define OBX_SESS_OP_CREATE 0
#define OBX_SESS_OP_CLOSE 1
#define OBX_SESS_OP_SUSPEND 2
#define OBX_SESS_OP_RESUME 3
#define OBX_SESS_OP_SET_TIME 4
/* Outside the operations 0 to 4, so it can mark that none is pending or given. */
#define OBX_SESS_OP_NONE 0xFF

/* session parameter helpers, shared by both sides */
void obx_put_u32(UINT8* p, UINT32 v);
UINT32 obx_get_u32(const UINT8* p);
const tOBX_TLV_ITEM* obx_find_item(const tOBX_TLV_ITEM* items, UINT8 num, UINT8 tag);
void obx_local_addr(BD_ADDR addr);
BOOLEAN obx_read_sess_items(BT_HDR* p_pkt, tOBX_TLV_ITEM* items, UINT8* p_num);

/* reliable sessions, client side */
tOBX_STATUS OBX_SessionReq(tOBX_HANDLE handle, UINT8 opcode, UINT32 timeout);
tOBX_STATUS OBX_ResumeSession(const BD_ADDR bd_addr, UINT8 ssn, UINT32 offset, tOBX_HANDLE handle);
tOBX_CL_CB* obx_cl_get_suspended_cb(tOBX_HANDLE* p_handle, UINT8* p_sess_info);
tOBX_STATUS obx_cl_send_connect(tOBX_CL_CB* p_cb, BT_HDR* p_pkt);
tOBX_STATUS obx_cl_send_sess_req(tOBX_CL_CB* p_cb, BT_HDR* p_req, const tOBX_TLV_ITEM* items, UINT8 num);
tOBX_STATUS obx_cl_open(tOBX_CL_CB* p_cb, const BD_ADDR bd_addr, UINT8 scn, UINT16 mtu);
void obx_ca_close_sess_req(tOBX_CL_CB* p_cb);

/* packet helpers */
BT_HDR* obx_dup_pkt(BT_HDR* p_pkt);
BT_HDR* obx_prepend(BT_HDR* p_pkt, const UINT8* p_data, UINT16 n);
/* Gives 2 for a one-byte id, 5 for a four-byte id and the stored big-endian length otherwise: 48
   01 02 gives 258. It is not told where the packet ends, so the caller must have checked that the
   header is inside. */
UINT16 obx_read_header_len(const UINT8* ph);
/* Works both ways through p_rsp_code: a nonzero value is stored as the packet's first byte, and
   zero is replaced by the byte found there. */
void obx_access_rsp_code(BT_HDR* p_pkt, UINT8* p_rsp_code);
/* Writes the current p_pkt->len into the packet's length field, so it has to run after the last
   header is added. */
void obx_adjust_packet_len(BT_HDR* p_pkt);
UINT8 obx_hdr_start(const BT_HDR* p_pkt);
/* There is no count for hi, so the list must mark its own end; the lists passed in finish with a
   0. */
UINT8 obx_copy_and_rm_auth_hdrs(BT_HDR* p_src, BT_HDR* p_dest, const UINT8* hi);

/* authentication helpers */
void obx_md5(UINT8* digest, const UINT8* p, UINT32 len);
void obx_md5_digest(UINT8* digest, const UINT8* nonce, UINT16 nonce_len, const UINT8* password,
                    UINT32 password_len);
void obx_session_id(UINT8* p_sess_id, const UINT8* p_cl_addr, const UINT8* p_cl_nonce, int cl_nonce_len,
                    const UINT8* p_sr_addr, const UINT8* p_sr_nonce, int sr_nonce_len);
BOOLEAN obx_new_nonce(UINT8* nonce);

/* The protocol trace of a packet. Referenced weakly: programs that carry OBEX without the
 * protocol decoders (unit tests of other layers) do not pull the decoders in for it. */
void DispObxMsg(BT_HDR* p_buf, BOOLEAN is_rcvd) __attribute__((weak));
static inline void obx_disp(BT_HDR* p_buf, BOOLEAN is_rcvd) {
    /* A weak function that no linked object defines has a null address, so the test is what keeps
       this from calling address 0. */
    if (DispObxMsg) DispObxMsg(p_buf, is_rcvd);
}

/* traces */
void obxu_dump_hex(const UINT8* p, const char* p_title, UINT16 len);
/* The values of authentication headers are masked in the output only; the packet itself is left
   unchanged. */
void obx_dump_pkt(BT_HDR* p_pkt, const char* p_title);

#endif
