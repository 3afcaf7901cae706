/*
 * AMP manager: the channel interface of RFCOMM, OBEX over L2CAP and GAP.
 *
 * Ground rules
 * - Shaped like L2CAP's own interface (register a PSM, connect, configure, write,
 *   disconnect), plus a service UUID and switching criteria that decide, channel by
 *   channel, whether it runs on the BR/EDR controller or on an AMP controller.
 * - Every call runs in the stack task ("BTU"), never blocks and takes no lock; results of
 *   operations on the air come later through the client's tAMP_CLIENT_CBACKS slots, also
 *   in the stack task.
 * - Memory: the manager owns one static control block. A buffer given to AMP_DataWrite
 *   belongs to the manager from then on (sent or freed); a buffer given to the client's
 *   data indication belongs to the client.
 * - Results: booleans are 1 for success and 0 for failure, a CID or PSM of 0 is a failure,
 *   AMP_DataWrite answers with L2CAP's write results.
 */
#ifndef AMP_API_H
#define AMP_API_H

#include "bt_types.h"
#include "l2c_api.h"
#include "sdp_api.h"

/* criteria word: bit 31 auto-switch, the low bits where the channel may run */
#define AMP_AUTO_SWITCH_ALLOWED 0x80000000u
#define AMP_USE_AMP_NEVER 0
#define AMP_USE_AMP_IF_PHYS_LINK_UP 1
#define AMP_USE_AMP_IF_PHYS_LINK_UP_MOVE 2
#define AMP_USE_AMP_CREATE_PHYS_LINK 3
#define AMP_USE_AMP_IF_RC_POWERED 4
#define AMP_USE_AMP_PREFERRED 5
#define AMP_USE_AMP_ONLY 6
#define AMP_CRITERIA_KEEP 0xFFFFFFFFu /* AMP_MoveReq: keep the channel's criteria */

/* AMP_RegisterForStatusNotif results */
#define AMP_STATUS_OK 0
#define AMP_STATUS_ALREADY_REGISTERED 3
#define AMP_STATUS_BAD_ARGS 5

/* status notification events (bit n of the mask enables event n) */
#define AMP_NOTIF_PHYS_LINK_EVT 0
#define AMP_NOTIF_PHYS_LINK_MASK 0x00000001u

/* connect confirm results raised by the manager itself */
#define AMP_CONN_SECURITY_FAILED 5
#define AMP_CONN_FAILED 254

/* AMP_MoveReq results */
#define AMP_MOVE_NOT_STARTED 0
#define AMP_MOVE_STARTED 1
#define AMP_MOVE_ALREADY_THERE 2

/* the record given with event AMP_NOTIF_PHYS_LINK_EVT */
typedef struct {
    UINT16 phys_link_up; /* 1 up, 0 gone */
    BD_ADDR bd_addr;
} tAMP_STATUS_NOTIF;

typedef void(tAMP_STATUS_CBACK)(UINT16 event, tAMP_STATUS_NOTIF* p_data);

typedef void(tAMP_CONNECT_IND_CB)(BD_ADDR bd_addr, UINT16 lcid, UINT16 psm, UINT8 id);
typedef void(tAMP_CONNECT_CFM_CB)(UINT16 lcid, UINT16 result);
typedef void(tAMP_CONNECT_PND_CB)(UINT16 lcid);
typedef void(tAMP_CONFIG_IND_CB)(UINT16 lcid, l2c_cfg_info* p_cfg);
typedef void(tAMP_CONFIG_CFM_CB)(UINT16 lcid, l2c_cfg_info* p_cfg);
typedef void(tAMP_DISCONNECT_IND_CB)(UINT16 lcid, BOOLEAN ack_needed);
typedef void(tAMP_DISCONNECT_CFM_CB)(UINT16 lcid, UINT16 result);
typedef void(tAMP_MOVE_IND_CB)(UINT16 lcid, UINT8 new_ctrl_id);
typedef void(tAMP_UNUSED_CB)(void);
typedef void(tAMP_MOVE_CFM_CB)(UINT16 lcid, UINT8 result);
typedef void(tAMP_MOVE_CFM_RSP_CB)(UINT16 lcid);
typedef void(tAMP_QOS_VIOLATION_IND_CB)(BD_ADDR bd_addr);
typedef void(tAMP_DATA_IND_CB)(UINT16 lcid, BT_HDR* p_buf);
typedef void(tAMP_CONGESTION_STATUS_CB)(UINT16 lcid, BOOLEAN congested);

/* The client's 15 slots, in this order; a null slot is skipped. Configuration indication,
 * configuration confirm, disconnect indication and data indication are required; a null
 * connect indication makes a client-only registration. */
typedef struct {
    tAMP_CONNECT_IND_CB* pAMP_ConnectInd_Cb;             /* 0 */
    tAMP_CONNECT_CFM_CB* pAMP_ConnectCfm_Cb;             /* 1 */
    tAMP_CONNECT_PND_CB* pAMP_ConnectPnd_Cb;             /* 2 */
    tAMP_CONFIG_IND_CB* pAMP_ConfigInd_Cb;               /* 3, required */
    tAMP_CONFIG_CFM_CB* pAMP_ConfigCfm_Cb;               /* 4, required */
    tAMP_DISCONNECT_IND_CB* pAMP_DisconnectInd_Cb;       /* 5, required */
    tAMP_DISCONNECT_CFM_CB* pAMP_DisconnectCfm_Cb;       /* 6 */
    tAMP_MOVE_IND_CB* pAMP_MoveInd_Cb;                   /* 7 */
    tAMP_UNUSED_CB* pAMP_Unused1_Cb;                     /* 8, never called */
    tAMP_MOVE_CFM_CB* pAMP_MoveCfm_Cb;                   /* 9 */
    tAMP_MOVE_CFM_RSP_CB* pAMP_MoveCfmRsp_Cb;            /* 10 */
    tAMP_QOS_VIOLATION_IND_CB* pAMP_QoSViolationInd_Cb;  /* 11 */
    tAMP_DATA_IND_CB* pAMP_DataInd_Cb;                   /* 12, required */
    tAMP_CONGESTION_STATUS_CB* pAMP_CongestionStatus_Cb; /* 13 */
    tAMP_UNUSED_CB* pAMP_Unused2_Cb;                     /* 14, never called */
} tAMP_CLIENT_CBACKS;

/* ---- registrations ---- */
/* The PSM to use in every later call (a virtual one for a client-only registration of a
 * dynamic PSM), 0 on failure. A second registration of the same PSM replaces the first. */
UINT16 AMP_Register(UINT16 psm, const tAMP_CLIENT_CBACKS* p_cb_info, UINT32 default_criteria);
/* Withdraws the PSM; its channels go down. */
void AMP_Deregister(UINT16 psm);

/* ---- channels ---- */
/* The local CID, 0 on failure; the result comes through the connect confirm. A null
 * p_ertm_info asks for enhanced retransmission with basic allowed, a null p_uuid is the
 * default UUID (16-bit, 0). */
UINT16 AMP_ConnectReq(UINT16 psm, BD_ADDR bd_addr, const l2c_ertm_info* p_ertm_info, const tSDP_UUID* p_uuid);
/* Answers a connect indication; L2CAP's result. */
BOOLEAN AMP_ConnectRsp(BD_ADDR bd_addr, UINT8 id, UINT16 lcid, UINT16 result, UINT16 status,
                       const l2c_ertm_info* p_ertm_info, const tSDP_UUID* p_uuid);
BOOLEAN AMP_ConfigReq(UINT16 lcid, l2c_cfg_info* p_cfg);
BOOLEAN AMP_ConfigRsp(UINT16 lcid, l2c_cfg_info* p_cfg);
/* L2CAP_DW_SUCCESS, L2CAP_DW_CONGESTED or L2CAP_DW_FAILED; the buffer is always taken */
UINT8 AMP_DataWrite(UINT16 lcid, BT_HDR* p_buf);
BOOLEAN AMP_DisconnectReq(UINT16 lcid);
BOOLEAN AMP_DisconnectRsp(UINT16 lcid);

/* ---- moves and criteria ---- */
/* AMP_MOVE_STARTED, AMP_MOVE_ALREADY_THERE or AMP_MOVE_NOT_STARTED; criteria
 * AMP_CRITERIA_KEEP keeps the channel's own. */
UINT8 AMP_MoveReq(UINT16 lcid, UINT32 criteria);
void AMP_MoveRsp(UINT16 lcid, UINT16 result);
void AMP_MoveCfm(UINT16 lcid, UINT16 result);
/* Criteria for the next channel to that address and service (used once). */
BOOLEAN AMP_SetNextConnCriteria(BD_ADDR bd_addr, const tSDP_UUID* p_uuid, UINT32 criteria);
/* New criteria for the open channels to that address and service; 0 when there is none. */
BOOLEAN AMP_ChangeConnCriteria(BD_ADDR bd_addr, const tSDP_UUID* p_uuid, UINT32 criteria);
/* The HCI index of the AMP carrying the first such channel; 0 for BR/EDR or none. */
UINT8 AMP_GetCtrlrUsedForConn(BD_ADDR bd_addr, const tSDP_UUID* p_uuid);
/* The largest PDU L2CAP may send for the channel (the ACL packet size on BR/EDR). */
UINT16 AMP_GetMaxPacketSize(BD_ADDR bd_addr, UINT16 lcid);
void AMP_SetAsThreshold(UINT32 threshold_on_br_edr, UINT32 threshold_on_amp);

/* ---- status and settings ---- */
/* AMP_STATUS_OK, AMP_STATUS_ALREADY_REGISTERED or AMP_STATUS_BAD_ARGS */
UINT8 AMP_RegisterForStatusNotif(tAMP_STATUS_CBACK* p_cback, BOOLEAN is_register, UINT32 mask);
/* the level in force; 255 only reads it */
UINT8 AMP_SetTraceLevel(UINT8 level);
void AMP_AddAMPCtrlr(UINT8 index);
void AMP_RemoveAMPCtrlr(UINT8 index);

#endif
