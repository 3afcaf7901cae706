/* What the daemon core calls of the protocol analyser: the btsnoop capture and the
 * decoders. None of them changes or keeps the buffers it is given. */
#ifndef DISP_IF_H
#define DISP_IF_H

#include "bt_types.h"

int DispBtSnoopOpen(void);
int DispBtSnoopClose(void);
int DispBtSnoopIsOpen(void);
/* The packet bytes start at the HCI packet (no H4 type byte). */
void DispBtSnoopCmd(UINT8* p);
void DispBtSnoopEvt(UINT8* p);
void DispBtSnoopAclData(UINT8* p, BOOLEAN is_rcvd);
void DispBtSnoopScoData(UINT8* p, BOOLEAN is_rcvd);
/* A packet written to the controller: H4 type (1 command, 2 ACL, 3 SCO) and exactly the
 * len bytes that followed it on the wire (an ACL fragment is recorded as sent). */
void DispBtSnoopWritten(UINT8 type, const UINT8* p, UINT16 len);

void RPC_DispHciCmd(BT_HDR* p_buf);
void RPC_DispHciEvt(BT_HDR* p_buf);
void RPC_DispHciAclData(BT_HDR* p_buf, BOOLEAN is_rcvd);
void RPC_DispHciScoData(BT_HDR* p_buf, BOOLEAN is_rcvd);
void RPC_DispL2CCmd(BT_HDR* p_buf, BOOLEAN is_rcvd);
void RPC_DispRFCOMMFrame(BT_HDR* p_buf, BOOLEAN is_rcvd);
/* type: the OBEX event kind in bits 0-6, bit 7 set for a received packet. */
void RPC_DispObxMsg(BT_HDR* p_buf, BOOLEAN type);
void RPC_DispBnep(BT_HDR* p_buf, BOOLEAN is_rcvd);
void RPC_DispAvct(BT_HDR* p_buf, BOOLEAN is_rcvd);
void RPC_DispAvdtMsg(BT_HDR* p_buf, BOOLEAN is_rcvd);
void RPC_DispTcsMsg(BT_HDR* p_buf, BOOLEAN is_rcvd);
void RPC_DispSdp(BT_HDR* p_buf, BOOLEAN is_rcvd, BOOLEAN third);
void RPC_DispHidFrame(BT_HDR* p_buf, BOOLEAN is_rcvd, UINT8 third);
/* bd_addr: the peer of the A2MP frame. */
void RPC_DispAMPFrame(BT_HDR* p_buf, BOOLEAN is_rcvd, const UINT8* bd_addr);
void RPC_DispSdpFullList(UINT8* p, UINT16 list_len, UINT32 third);

#endif
