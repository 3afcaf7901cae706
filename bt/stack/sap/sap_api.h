/* The SIM Access Profile server: one RFCOMM server port, the client's messages parsed from
 * the byte stream, the connection's sub-states and the one outstanding request; requests go
 * to the user's callback, the user's responses and indications go out as SAP messages. */
#ifndef SAP_API_H
#define SAP_API_H

#include "bt_types.h"

/* message ids */
#define SAP_CONNECT_REQ 0x00
#define SAP_CONNECT_RESP 0x01
#define SAP_DISCONNECT_REQ 0x02
#define SAP_DISCONNECT_RESP 0x03
#define SAP_DISCONNECT_IND 0x04
#define SAP_TRANSFER_APDU_REQ 0x05
#define SAP_TRANSFER_APDU_RESP 0x06
#define SAP_TRANSFER_ATR_REQ 0x07
#define SAP_TRANSFER_ATR_RESP 0x08
#define SAP_POWER_SIM_OFF_REQ 0x09
#define SAP_POWER_SIM_OFF_RESP 0x0A
#define SAP_POWER_SIM_ON_REQ 0x0B
#define SAP_POWER_SIM_ON_RESP 0x0C
#define SAP_RESET_SIM_REQ 0x0D
#define SAP_RESET_SIM_RESP 0x0E
#define SAP_TRANSFER_CARD_READER_STATUS_REQ 0x0F
#define SAP_TRANSFER_CARD_READER_STATUS_RESP 0x10
#define SAP_STATUS_IND 0x11
#define SAP_ERROR_RESP 0x12
#define SAP_MSGID_MAX SAP_ERROR_RESP

/* parameter ids */
#define SAP_PARAM_MAX_MSG_SIZE 0
#define SAP_PARAM_CONNECTION_STATUS 1
#define SAP_PARAM_RESULT_CODE 2
#define SAP_PARAM_DISCONNECTION_TYPE 3
#define SAP_PARAM_COMMAND_APDU 4
#define SAP_PARAM_RESPONSE_APDU 5
#define SAP_PARAM_ATR 6
#define SAP_PARAM_CARD_READER_STATUS 7
#define SAP_PARAM_STATUS_CHANGE 8
#define SAP_PARAM_MAX SAP_PARAM_STATUS_CHANGE

/* ConnectionStatus */
#define SAP_CONN_OK 0
#define SAP_CONN_ERR 1
#define SAP_CONN_MSG_SIZE_NOT_SUPPORTED 2
#define SAP_CONN_MSG_SIZE_TOO_SMALL 3
#define SAP_CONN_OK_ONGOING_CALL 4

/* ResultCode */
#define SAP_RESULT_OK 0
#define SAP_RESULT_ERROR 1
#define SAP_RESULT_CARD_NOT_ACCESSIBLE 2
#define SAP_RESULT_CARD_POWERED_OFF 3
#define SAP_RESULT_CARD_REMOVED 4
#define SAP_RESULT_CARD_POWERED_ON 5
#define SAP_RESULT_DATA_NOT_AVAILABLE 6
#define SAP_RESULT_NOT_SUPPORTED 7

/* StatusChange */
#define SAP_STATUS_UNKNOWN_ERROR 0
#define SAP_STATUS_CARD_RESET 1
#define SAP_STATUS_CARD_NOT_ACCESSIBLE 2
#define SAP_STATUS_CARD_REMOVED 3
#define SAP_STATUS_CARD_INSERTED 4
#define SAP_STATUS_CARD_RECOVERED 5

/* DisconnectionType */
#define SAP_DISC_GRACEFUL 0
#define SAP_DISC_IMMEDIATE 1

/* results of the API */
#define SAP_SUCCESS 0
#define SAP_FAIL 1
#define SAP_ALREADY_STARTED 2
#define SAP_SDP_FAIL 3
#define SAP_SEC_FAIL 4

/* user events */
#define SAP_RFC_OPEN_EVT 0
#define SAP_RFC_CLOSE_EVT 1
#define SAP_CONNECT_REQ_EVT 2
#define SAP_DISCONNECT_REQ_EVT 3
#define SAP_TRANSFER_APDU_REQ_EVT 4
#define SAP_TRANSFER_ATR_REQ_EVT 5
#define SAP_POWER_SIM_ON_REQ_EVT 6
#define SAP_POWER_SIM_OFF_REQ_EVT 7
#define SAP_RESET_SIM_REQ_EVT 8
#define SAP_CARD_READER_STATUS_REQ_EVT 9

#define SAP_SEC_SERVICE_ID 40
#define SAP_UUID_SERVCLASS 0x112D
#define SAP_UUID_GENERIC_TELEPHONY 0x1204
#define SAP_PROFILE_VERSION 0x0102
#define SAP_SERVICE_NAME_MAX 21

/* the room SAP_GetMsgBuf leaves in front of the data for the headers */
#define SAP_MSG_BUF_OFFSET 16

/* data of the user events: the peer's address (0), the client's MaxMsgSize (2), the
 * CommandAPDU buffer, which passes to the user (4); NULL for the others */
typedef void(tSAP_CBACK)(UINT8 event, void* p_data);

typedef struct {
    tSAP_CBACK* p_cback;
    UINT16 mtu;
    UINT8 scn;
    UINT8 sec_mask;
    const char* p_service_name;
    /* the largest message the server takes before a size is negotiated; 0 for any */
    UINT16 max_msg_size;
} tSAP_REG;

void SAP_Init(void);
UINT8 SAP_StartServer(const tSAP_REG* p_reg);
void SAP_StopServer(void);
UINT8 SAP_AddRecord(const char* p_service_name, UINT8 scn, UINT32 sdp_handle);
/* a buffer for len bytes of ATR or APDU with room for the headers in front; NULL without */
BT_HDR* SAP_GetMsgBuf(UINT16 len);

void SAP_ConnectRsp(UINT8 status, UINT16 max_msg_size, UINT8 card_status);
void SAP_DisconnectRsp(void);
void SAP_ResetSimRsp(UINT8 result);
void SAP_PowerSimOffRsp(UINT8 result);
void SAP_PowerSimOnRsp(UINT8 result);
void SAP_TransferAtrRsp(UINT8 result, BT_HDR* p_buf);
void SAP_TransferApduRsp(UINT8 result, BT_HDR* p_buf);
void SAP_CardReaderStatusRsp(UINT8 result, UINT8 status);

void SAP_StatusInd(UINT8 status);
void SAP_DisconnectInd(UINT8 type);
void SAP_TransferApduReq(BT_HDR* p_buf);

UINT8 SAP_SetTraceLevel(UINT8 new_level);

#endif
