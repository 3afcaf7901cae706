/* Protocol-trace gates: every layer hands its packets here; HCI packets always reach the
 * btsnoop capture writer, and a decoder runs while the protocol trace mode is 5 and the
 * protocol's bit of the mask is set. */
#ifndef DISP_GATES_H
#define DISP_GATES_H

#include "bt_types.h"

#define ZQE_TRACE_MODE_ON 5
#define ZQE_PROTO_HCI 0x001
#define ZQE_PROTO_HCI_DATA 0x002
#define ZQE_PROTO_L2CAP 0x004
#define ZQE_PROTO_RFCOMM 0x008
#define ZQE_PROTO_SDP 0x010
#define ZQE_PROTO_TCS 0x020
#define ZQE_PROTO_OBEX 0x040
#define ZQE_PROTO_AMP 0x100
#define ZQE_PROTO_BNEP 0x200
#define ZQE_PROTO_AV 0x400

extern UINT8 zqe_target_mode;
extern UINT32 zqe_proto_trace_mask;

UINT8 ZQE_SetProtocolTrace(UINT8 level);
void DispHciCmd(BT_HDR* p_buf);
/* Packets to the controller: the decoders see them as they are handed to the transport,
 * the capture only once the transport has written them whole (DispHciWritten, with the
 * H4 type and the bytes that went out after it), so that it never holds a packet that
 * did not reach the wire. */
void DispHciTxCmd(BT_HDR* p_buf);
void DispHciTxAclData(BT_HDR* p_buf);
void DispHciTxScoData(BT_HDR* p_buf);
void DispHciWritten(UINT8 h4_type, UINT8* p, UINT16 len);
void DispHciEvt(BT_HDR* p_buf);
void DispHciAclData(BT_HDR* p_buf, BOOLEAN is_rcvd);
void DispHciScoData(BT_HDR* p_buf, BOOLEAN is_rcvd);
void DispL2CCmd(BT_HDR* p_buf, BOOLEAN is_rcvd);
void DispRFCOMMFrame(BT_HDR* p_buf, BOOLEAN is_rcvd);
void DispSdp(BT_HDR* p_buf, BOOLEAN is_rcvd, BOOLEAN third);
void DispTcsMsg(BT_HDR* p_buf, BOOLEAN is_rcvd);
void DispObxMsg(BT_HDR* p_buf, BOOLEAN is_rcvd);
void DispAMPFrame(BT_HDR* p_buf, BOOLEAN is_rcvd, const UINT8* bd_addr);
void DispBnep(BT_HDR* p_buf, BOOLEAN is_rcvd);
void DispAvct(BT_HDR* p_buf, BOOLEAN is_rcvd);
void DispAvdtMsg(BT_HDR* p_buf, BOOLEAN is_rcvd);
void DispHidFrame(BT_HDR* p_buf, BOOLEAN is_rcvd, UINT8 third);
void DispSdpFullList(UINT8* p, UINT16 list_len, UINT32 third);
void DispRawFrame(void* p);
void DispSlipPacket(void* p);
void DispLMDiagEvent(void* p);

#endif
