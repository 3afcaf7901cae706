/* AVCTP: connections of AVRCP (one per PID and role) over one control channel and one
 * browsing channel per peer. */
#ifndef AVCT_API_H
#define AVCT_API_H

#include "bt_types.h"

#define AVCT_SUCCESS 0
#define AVCT_NO_RESOURCES 1
#define AVCT_BAD_HANDLE 2
#define AVCT_PID_IN_USE 3
#define AVCT_NOT_OPEN 4

#define AVCT_INT 0
#define AVCT_ACP 1

/* control callback events */
#define AVCT_CONNECT_CFM_EVT 0
#define AVCT_CONNECT_IND_EVT 1
#define AVCT_DISCONNECT_CFM_EVT 2
#define AVCT_DISCONNECT_IND_EVT 3
#define AVCT_CONG_IND_EVT 4
#define AVCT_UNCONG_IND_EVT 5
#define AVCT_BROWSE_CONN_CFM_EVT 6
#define AVCT_BROWSE_CONN_IND_EVT 7
#define AVCT_BROWSE_DISCONN_CFM_EVT 8
#define AVCT_BROWSE_DISCONN_IND_EVT 9
#define AVCT_BROWSE_CONG_IND_EVT 10
#define AVCT_BROWSE_UNCONG_IND_EVT 11

/* lets an incoming channel be taken while the link's own outgoing one is being set up */
#define AVCT_CONTROL_ACCEPT_COLLISION 0x04

typedef void(tAVCT_CTRL_CBACK)(UINT8 handle, UINT8 event, UINT16 result, BD_ADDR peer_addr);
typedef void(tAVCT_MSG_CBACK)(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR* p_pkt);

typedef struct {
    tAVCT_CTRL_CBACK* p_ctrl_cback;
    tAVCT_MSG_CBACK* p_msg_cback;
    UINT16 pid;
    UINT8 role;
    UINT8 control;
} tAVCT_CONN_CREATE;

void AVCT_Register(UINT16 mtu, UINT16 mtu_br, UINT8 sec_mask);
void AVCT_Deregister(void);
UINT16 AVCT_CreateConn(UINT8* p_handle, const tAVCT_CONN_CREATE* p_cc, BD_ADDR peer_addr);
UINT16 AVCT_RemoveConn(UINT8 handle);
UINT16 AVCT_CreateBrowse(UINT8 handle, UINT8 role);
UINT16 AVCT_RemoveBrowse(UINT8 handle);
UINT16 AVCT_GetPeerMtu(UINT8 handle);
UINT16 AVCT_GetBrowseMtu(UINT8 handle);
UINT16 AVCT_MsgReq(UINT8 handle, UINT8 label, UINT8 cr, BT_HDR* p_msg);

#endif
