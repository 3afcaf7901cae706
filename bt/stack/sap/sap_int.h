/* The SIM Access server's control block, its message record and the helpers its files
 * share. */
#ifndef SAP_INT_H
#define SAP_INT_H

#include "bt_trace.h"
#include "gki.h"
#include "sap_api.h"

#define SAP_MAX_PARAMS 2
#define SAP_HDR_LEN 4
#define SAP_PARAM_HDR_LEN 4
#define SAP_PAD4(n) (((UINT32)(n) + 3u) & ~3u)

/* a parsed request or a message to send; a variable value (APDU, ATR) is a buffer */
typedef struct {
    UINT8 param_id;
    UINT32 value;
    BT_HDR* p_buf;
} tSAP_PARAM;

typedef struct {
    UINT8 msg_id;
    UINT8 num_params;
    tSAP_PARAM params[SAP_MAX_PARAMS];
} tSAP_MSG;

/* parser results */
#define SAP_PARSE_OK 0
#define SAP_PARSE_MORE 1
#define SAP_PARSE_BAD_PARAMS 2
#define SAP_PARSE_ERROR 3

/* parser states */
#define SAP_PS_MSGID 0
#define SAP_PS_NPARAMS 1
#define SAP_PS_RSVD1 2
#define SAP_PS_RSVD2 3
#define SAP_PS_PARAM_ID 4
#define SAP_PS_PARAM_RSVD 5
#define SAP_PS_LEN_HI 6
#define SAP_PS_LEN_LO 7
#define SAP_PS_VALUE 8
#define SAP_PS_ERROR 9

/* The receive parser, kept between reads. Lengths are counted in 32 bits so that a
 * declared length near 65535 cannot wrap when padded; limit bounds the whole message. */
typedef struct {
    UINT8 state;
    UINT32 byte_cnt;
    UINT8 param_idx;
    UINT8 is_var;
    UINT16 param_len;
    UINT32 padded_len;
    UINT8* p_data;
    UINT32 msg_len;
    UINT16 limit; /* 0: no bound */
    tSAP_MSG msg;
} tSAP_PARSER;

/* states and sub-states */
#define SAP_ST_NOT_CONN 0
#define SAP_ST_IDLE 1
#define SAP_ST_BUSY 2
#define SAP_SUB_NEGOTIATING 0
#define SAP_SUB_ACTIVE 1
#define SAP_SUB_DISCONNECTING 2

/* state machine events */
#define SAP_SSM_RFC_OPEN_EVT 0
#define SAP_SSM_RFC_CLOSE_EVT 1
#define SAP_SSM_STOP_SERVER_EVT 2
#define SAP_SSM_SERVER_IND_EVT 3
#define SAP_SSM_SERVER_RESP_EVT 4
#define SAP_SSM_CLIENT_REQ_EVT 5
#define SAP_SSM_INVALID_REQ_EVT 6
#define SAP_SSM_TIMEOUT_EVT 7
#define SAP_SSM_MAX_EVT SAP_SSM_TIMEOUT_EVT

#define SAP_RFC_EVT_MASK 0x38205
#define SAP_PORT_EV_RXCHAR 0x00001
#define SAP_PORT_EV_CONNECTED 0x00200
#define SAP_PORT_EV_CONNECT_ERR 0x08000
#define SAP_RFC_READ_CHUNK 64
#define SAP_DISC_TIMEOUT_SEC 2
#define SAP_UUID_PROTOCOL_SERIAL 0x1101

typedef struct {
    tGKI_TIMER_LIST_ENTRY timer_entry;
    tSAP_CBACK* p_cback;
    UINT16 port_handle;
    UINT8 started;
    UINT8 scn;
    UINT16 mtu;
    UINT8 state;
    UINT8 substate;
    UINT8 card_status;
    /* requests handed to the user and not yet answered: a request that goes to the user
     * while another is outstanding keeps the server busy until both are answered */
    UINT8 pending;
    UINT16 reg_max_msg_size; /* the bound before negotiation */
    UINT16 rsp_max_msg_size; /* the size a successful CONNECT_RESP grants */
    UINT16 max_msg_size;     /* the negotiated bound */
    tSAP_PARSER rx;
    BD_ADDR peer_addr;
    UINT8 trace_level;
} tSAP_CB;

extern tSAP_CB sap_cb;

#define SAP_TRACE(sev, min, ...)                                                         \
    do {                                                                                 \
        if (sap_cb.trace_level > (min))                                                  \
            LogMsg(LOGMSG_WORD(LOGMSG_LAYER_SAP, LOGMSG_ORG_STACK, (sev)), __VA_ARGS__); \
    } while (0)
#define SAP_TRACE_ERROR(...) SAP_TRACE(LOGMSG_SEV_ERROR, BT_TRACE_LEVEL_NONE, __VA_ARGS__)
#define SAP_TRACE_WARNING(...) SAP_TRACE(LOGMSG_SEV_WARNING, BT_TRACE_LEVEL_ERROR, __VA_ARGS__)
#define SAP_TRACE_API(...) SAP_TRACE(LOGMSG_SEV_API, BT_TRACE_LEVEL_WARNING, __VA_ARGS__)
#define SAP_TRACE_EVENT(...) SAP_TRACE(LOGMSG_SEV_EVENT, BT_TRACE_LEVEL_API, __VA_ARGS__)
#define SAP_TRACE_DEBUG(...) SAP_TRACE(LOGMSG_SEV_DEBUG, BT_TRACE_LEVEL_EVENT, __VA_ARGS__)

/* sap_utils.cc: parsing, checking and formatting, free of the control block */
extern const char* const sap_util_msgid_str[SAP_MSGID_MAX + 1];
extern const UINT8 sap_util_param_len[SAP_PARAM_MAX + 1];
const char* sap_util_msg_name(UINT8 msg_id);
void sap_util_parser_reset(tSAP_PARSER* p);
UINT8 sap_util_parse_msg(tSAP_PARSER* p, const UINT8* p_data, UINT16 len, UINT16* p_consumed);
BOOLEAN sap_util_validate_msg(const tSAP_MSG* p_msg);
void sap_util_free_msg(tSAP_MSG* p_msg);
BT_HDR* sap_util_fmt_msg(tSAP_MSG* p_msg);
UINT8 sap_util_req2rsp(UINT8 req_id);
BOOLEAN sap_util_is_req(UINT8 msg_id);
const tSAP_PARAM* sap_util_find_param(const tSAP_MSG* p_msg, UINT8 param_id);

/* sap_main.cc */
BOOLEAN sap_util_fmt_and_send_msg(tSAP_MSG* p_msg);
void sap_ssm_execute(UINT8 event, tSAP_MSG* p_msg);
void sap_ssm_req_evt(tSAP_MSG* p_msg);
void sap_send_simple(UINT8 msg_id, UINT8 param_id, UINT32 value);

/* sap_rfc.cc */
UINT8 sap_rfc_open(UINT16* p_port_handle, BOOLEAN is_server, const BD_ADDR bd_addr, UINT8 scn, UINT16 mtu);
void sap_rfc_cback(UINT32 events, UINT16 port_handle);
void sap_rfc_send_msg(BT_HDR* p_buf);
void sap_rfc_close(UINT16 port_handle);

#endif
