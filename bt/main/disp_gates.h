/* Protocol-trace gates: every layer hands its packets here; HCI packets always reach the
 * btsnoop capture writer, and a decoder runs while the protocol trace mode is 5 and the
 * protocol's bit of the mask is set.
 *
 * The HCI gates are the daemon core's (disp_gates.cc). The gates of the protocol layers
 * (disp_proto.cc) lie below every layer, with the trace mode and mask; the decoders behind
 * them belong to the analyser above, and the daemon core hands them in before the stack
 * task starts (DispSetDecoders, from BootEntry). A packet whose gate is open while no
 * decoder was handed in is traced as an error ("DISP: no decoder registered for ...") and
 * goes no further. */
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

/* The analyser's decoders behind the protocol layers' gates: X(decoder, its parameters,
 * the arguments). */
#define DISP_DECODERS(X)                                                                                    \
    X(RPC_DispL2CCmd, (BT_HDR * p_buf, BOOLEAN is_rcvd), (p_buf, is_rcvd))                                  \
    X(RPC_DispRFCOMMFrame, (BT_HDR * p_buf, BOOLEAN is_rcvd), (p_buf, is_rcvd))                             \
    X(RPC_DispSdp, (BT_HDR * p_buf, BOOLEAN is_rcvd, BOOLEAN third), (p_buf, is_rcvd, third))               \
    X(RPC_DispTcsMsg, (BT_HDR * p_buf, BOOLEAN is_rcvd), (p_buf, is_rcvd))                                  \
    X(RPC_DispObxMsg, (BT_HDR * p_buf, BOOLEAN type), (p_buf, type))                                        \
    X(RPC_DispAMPFrame, (BT_HDR * p_buf, BOOLEAN is_rcvd, const UINT8* bd_addr), (p_buf, is_rcvd, bd_addr)) \
    X(RPC_DispBnep, (BT_HDR * p_buf, BOOLEAN is_rcvd), (p_buf, is_rcvd))                                    \
    X(RPC_DispAvct, (BT_HDR * p_buf, BOOLEAN is_rcvd), (p_buf, is_rcvd))                                    \
    X(RPC_DispAvdtMsg, (BT_HDR * p_buf, BOOLEAN is_rcvd), (p_buf, is_rcvd))                                 \
    X(RPC_DispHidFrame, (BT_HDR * p_buf, BOOLEAN is_rcvd, UINT8 third), (p_buf, is_rcvd, third))            \
    X(RPC_DispSdpFullList, (UINT8 * p, UINT16 list_len, UINT32 third), (p, list_len, third))

#define DISP_DECODER_FIELD(name, params, args) void(*name) params;
#define DISP_DECODER_ENTRY(name, params, args) name,
typedef struct {
    DISP_DECODERS(DISP_DECODER_FIELD)
} tDISP_DECODERS;

/* The analyser's table, filled in the order of its rows, e.g.
 *   static const tDISP_DECODERS d = {DISP_DECODERS(DISP_DECODER_ENTRY)};
 * It stays the caller's; NULL takes it away again, and a row left NULL counts as not
 * handed in. */
void DispSetDecoders(const tDISP_DECODERS* p_decoders);
/* 1 while the trace mode is on and the protocol's bit of the mask is set */
BOOLEAN DispProtoOn(UINT32 bit);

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
