/* BNEP: Ethernet frames over one L2CAP channel (PSM 0x000F) per peer, with set-up by
 * service UUIDs, compressed headers, extension headers, protocol and multicast filters of
 * both directions and a bounded transmit queue. One client registers its callbacks; all
 * calls run in the stack task. A buffer handed to a write belongs to BNEP from then on. */
#ifndef BNEP_API_H
#define BNEP_API_H

#include "bt_types.h"

/* Declares the limits, result codes, callback types and calls a client uses to open, answer, use
   and close connections. The client calls BNEP_Init, passes a filled tBNEP_REGISTER to
   BNEP_Register, and then names each connection by the handle it got from BNEP_Connect or from a
   callback. Calls return their immediate result, while later events arrive through the callbacks
   with the same result type. */
#define BNEP_PSM 0x000F
/* Limits the payload of one write: 1691 bytes pass, 1692 give BNEP_MTU_EXCEEDED. */
#define BNEP_MTU_SIZE 1691
/* Also the highest valid handle, as handles run from 1 to this number. */
#define BNEP_MAX_CONNS 7
#define BNEP_MAX_PROT_FILTERS 5
#define BNEP_MAX_MULTI_FILTERS 5
/* A write that finds 20 frames waiting is refused with BNEP_Q_SIZE_EXCEEDED. */
#define BNEP_MAX_XMITQ_DEPTH 20
/* room in front of a payload for the largest BNEP header and L2CAP's */
#define BNEP_MINIMUM_OFFSET (15 + 13)
/* Two bytes above the minimum of 28. BNEP_WriteBuf compares against 15 + 15, so the two must
   change together. */
#define BNEP_DATA_OFFSET 30

typedef UINT8 tBNEP_RESULT;
#define BNEP_SUCCESS 0
#define BNEP_CONN_DISCONNECTED 1
#define BNEP_NO_RESOURCES 2
#define BNEP_MTU_EXCEEDED 3
#define BNEP_CONN_FAILED 5
#define BNEP_CONN_FAILED_CFG 6
#define BNEP_CONN_FAILED_SRC_UUID 7
#define BNEP_CONN_FAILED_DST_UUID 8
#define BNEP_CONN_FAILED_UUID_SIZE 9
#define BNEP_Q_SIZE_EXCEEDED 10
#define BNEP_TOO_MANY_FILTERS 11
#define BNEP_SET_FILTER_FAIL 12
#define BNEP_WRONG_HANDLE 13
#define BNEP_WRONG_STATE 14
#define BNEP_SECURITY_FAIL 15
#define BNEP_IGNORE_CMD 16
/* This and the next code are events for the flow callback, telling the client when to resume and
   when to hold back its writes. */
#define BNEP_TX_FLOW_ON 17
#define BNEP_TX_FLOW_OFF 18

/* The client answers through BNEP_ConnectResp with this handle; is_role_change marks a request on
   a connection that is already up. */
typedef void(tBNEP_CONNECT_IND_CB)(UINT16 handle, BD_ADDR bd_addr, tBT_UUID* remote_uuid,
                                   tBT_UUID* local_uuid, BOOLEAN is_role_change);
typedef void(tBNEP_CONN_STATE_CB)(UINT16 handle, BD_ADDR rem_bda, tBNEP_RESULT result,
                                  BOOLEAN is_role_change);
typedef void(tBNEP_DATA_IND_CB)(UINT16 handle, UINT8* src, UINT8* dst, UINT16 protocol, UINT8* p_data,
                                UINT16 len, BOOLEAN fw_ext_present);
typedef void(tBNEP_DATA_BUF_CB)(UINT16 handle, UINT8* src, UINT8* dst, UINT16 protocol, BT_HDR* p_buf,
                                BOOLEAN fw_ext_present);
typedef void(tBNEP_TX_DATA_FLOW_CB)(UINT16 handle, tBNEP_RESULT event);
typedef void(tBNEP_FILTER_IND_CB)(UINT16 handle, BOOLEAN indication, tBNEP_RESULT result, UINT16 num_filters,
                                  UINT8* p_filters);
typedef void(tBNEP_MFILTER_IND_CB)(UINT16 handle, BOOLEAN indication, tBNEP_RESULT result,
                                   UINT16 num_mfilters, UINT8* p_mfilters);

/* Pointers other than p_conn_state_cb may be NULL. */
typedef struct {
    tBNEP_CONNECT_IND_CB* p_conn_ind_cb;
    tBNEP_CONN_STATE_CB* p_conn_state_cb;
    tBNEP_DATA_IND_CB* p_data_ind_cb;
    tBNEP_DATA_BUF_CB* p_data_buf_cb;
    tBNEP_TX_DATA_FLOW_CB* p_tx_data_flow_cb;
    tBNEP_FILTER_IND_CB* p_filter_ind_cb;
    tBNEP_MFILTER_IND_CB* p_mfilter_ind_cb;
} tBNEP_REGISTER;

typedef struct {
    UINT8 con_status; /* 1 connected */
    UINT16 l2cap_cid;
    BD_ADDR rem_bda;
    UINT16 rem_mtu_size;
    /* Frames waiting at the moment of the call, not a limit. */
    UINT16 xmit_q_depth;
    /* The sent counts are the filters this side set, the rcvd counts those the peer set. */
    UINT16 sent_num_filters;
    UINT16 sent_mcast_filters;
    UINT16 rcvd_num_filters;
    UINT16 rcvd_mcast_filters;
    tBT_UUID src_uuid;
    tBT_UUID dst_uuid;
} tBNEP_STATUS;

void BNEP_Init(void);
tBNEP_RESULT BNEP_Register(const tBNEP_REGISTER* p_reg_info);
void BNEP_Deregister(void);
tBNEP_RESULT BNEP_Connect(BD_ADDR p_rem_bda, tBT_UUID* src_uuid, tBT_UUID* dst_uuid, UINT16* p_handle);
tBNEP_RESULT BNEP_ConnectResp(UINT16 handle, tBNEP_RESULT resp);
tBNEP_RESULT BNEP_Disconnect(UINT16 handle);
tBNEP_RESULT BNEP_WriteBuf(UINT16 handle, UINT8* p_dest_addr, BT_HDR* p_buf, UINT16 protocol,
                           UINT8* p_src_addr, BOOLEAN fw_ext_present);
/* The data is copied, so p_data stays the caller's whatever the result. */
tBNEP_RESULT BNEP_Write(UINT16 handle, UINT8* p_dest_addr, UINT8* p_data, UINT16 len, UINT16 protocol,
                        UINT8* p_src_addr, BOOLEAN fw_ext_present);
/* Range i runs from p_start_array[i] to p_end_array[i]. Both arrays may be NULL when num_filters
   is 0. */
tBNEP_RESULT BNEP_SetProtocolFilters(UINT16 handle, UINT16 num_filters, UINT16* p_start_array,
                                     UINT16* p_end_array);
tBNEP_RESULT BNEP_SetMulticastFilters(UINT16 handle, UINT16 num_filters, UINT8* p_start_array,
                                      UINT8* p_end_array);
tBNEP_RESULT BNEP_GetStatus(UINT16 handle, tBNEP_STATUS* p_status);
UINT8* BNEP_GetMyBdAddr(void);
UINT8 BNEP_SetTraceLevel(UINT8 new_level);

#endif
