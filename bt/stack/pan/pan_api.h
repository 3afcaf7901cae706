/* PAN: the PANU, GN and NAP roles over BNEP, their SDP and security records, connections
 * with the allowed role pairs and the forwarding between the connections of a GN or NAP.
 * One client registers its callbacks; all calls run in the stack task. */
#ifndef PAN_API_H
#define PAN_API_H

#include "bnep_api.h"

#define PAN_ROLE_CLIENT 0x01 /* PANU */
#define PAN_ROLE_GN_SERVER 0x02
#define PAN_ROLE_NAP_SERVER 0x04

#define PAN_SECURITY 0x00

#define PAN_SUCCESS BNEP_SUCCESS
#define PAN_FAILURE 19
#define PAN_CONN_FAILED_PANU_BUSY 7 /* a PANU connection while other connections exist */
#define PAN_INVALID_HANDLE 0xFFFF

#define PAN_MAX_CONNECTIONS 7

#define PAN_ID_PANU 25 /* security service ids */
#define PAN_ID_GN 26
#define PAN_ID_NAP 27

typedef UINT8 tPAN_RESULT;

typedef void(tPAN_CONN_STATE_CB)(UINT16 handle, BD_ADDR bd_addr, tPAN_RESULT state, BOOLEAN is_role_change,
                                 UINT8 src_role, UINT8 dst_role);
typedef void(tPAN_BRIDGE_REQ_CB)(BD_ADDR bd_addr, BOOLEAN state);
typedef void(tPAN_DATA_IND_CB)(UINT16 handle, BD_ADDR src, BD_ADDR dst, UINT16 protocol, UINT8* p_data,
                               UINT16 len, BOOLEAN ext, BOOLEAN forward);
typedef void(tPAN_DATA_BUF_IND_CB)(UINT16 handle, BD_ADDR src, BD_ADDR dst, UINT16 protocol, BT_HDR* p_buf,
                                   BOOLEAN ext, BOOLEAN forward);
typedef void(tPAN_FILTER_IND_CB)(UINT16 handle, BOOLEAN indication, tBNEP_RESULT result, UINT16 num_filters,
                                 UINT8* p_filters);
typedef void(tPAN_MFILTER_IND_CB)(UINT16 handle, BOOLEAN indication, tBNEP_RESULT result, UINT16 num_mfilters,
                                  UINT8* p_mfilters);
typedef void(tPAN_TX_DATA_FLOW_CB)(UINT16 handle, tPAN_RESULT event);

typedef struct {
    tPAN_CONN_STATE_CB* pan_conn_state_cb;
    tPAN_BRIDGE_REQ_CB* pan_bridge_req_cb;
    tPAN_DATA_IND_CB* pan_data_ind_cb;
    tPAN_DATA_BUF_IND_CB* pan_data_buf_ind_cb;
    tPAN_FILTER_IND_CB* pan_pfilt_ind_cb;
    tPAN_MFILTER_IND_CB* pan_mfilt_ind_cb;
    tPAN_TX_DATA_FLOW_CB* pan_tx_data_flow_cb;
} tPAN_REGISTER;

void PAN_Init(void);
void PAN_Register(const tPAN_REGISTER* p_register);
void PAN_Deregister(void);
/* sec_mask: [PANU, GN, NAP] or NULL for all 0; a NULL name takes the role's default */
tPAN_RESULT PAN_SetRole(UINT8 role, const UINT8* sec_mask, const char* p_user_name, const char* p_gn_name,
                        const char* p_nap_name);
tPAN_RESULT PAN_Connect(BD_ADDR rem_bda, UINT8 src_role, UINT8 dst_role, UINT16* handle);
tPAN_RESULT PAN_Disconnect(UINT16 handle);
tPAN_RESULT PAN_Write(UINT16 handle, BD_ADDR dst, BD_ADDR src, UINT16 protocol, UINT8* p_data, UINT16 len,
                      BOOLEAN ext);
tPAN_RESULT PAN_WriteBuf(UINT16 handle, BD_ADDR dst, BD_ADDR src, UINT16 protocol, BT_HDR* p_buf,
                         BOOLEAN ext);
tPAN_RESULT PAN_SetProtocolFilters(UINT16 handle, UINT16 num_filters, UINT16* p_start_array,
                                   UINT16* p_end_array);
tPAN_RESULT PAN_SetMulticastFilters(UINT16 handle, UINT16 num_mcast_filters, UINT8* p_start_array,
                                    UINT8* p_end_array);
UINT8 PAN_SetTraceLevel(UINT8 new_level);

#endif
