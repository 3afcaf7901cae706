/* The protocol-trace gates in front of the analyser. */
#include "disp_gates.h"

#include "bt_trace.h"
#include "disp_if.h"

UINT8 zqe_target_mode = 1;
UINT32 zqe_proto_trace_mask = 0xFFFFFFFD;

UINT8 ZQE_SetProtocolTrace(UINT8 level) {
    if (level == BT_TRACE_LEVEL_QUERY) return level;
    if (level == 0) {
        zqe_target_mode = 1;
    } else if (level <= 2) {
        zqe_target_mode = ZQE_TRACE_MODE_ON;
        zqe_proto_trace_mask = 0x00000003;
    } else {
        zqe_target_mode = ZQE_TRACE_MODE_ON;
        zqe_proto_trace_mask = 0xFFFFFFFD;
    }
    return level;
}

static BOOLEAN on(UINT32 bit) {
    return zqe_target_mode == ZQE_TRACE_MODE_ON && (zqe_proto_trace_mask & bit) != 0;
}
static UINT8* pkt(BT_HDR* p) {
    return (UINT8*)(p + 1) + p->offset;
}

void DispHciCmd(BT_HDR* p) {
    DispBtSnoopCmd(pkt(p));
    if (on(ZQE_PROTO_HCI)) RPC_DispHciCmd(p);
}
void DispHciTxCmd(BT_HDR* p) {
    if (on(ZQE_PROTO_HCI)) RPC_DispHciCmd(p);
}
void DispHciTxAclData(BT_HDR* p) {
    if (on(ZQE_PROTO_HCI_DATA)) RPC_DispHciAclData(p, 0);
}
void DispHciTxScoData(BT_HDR* p) {
    if (on(ZQE_PROTO_HCI_DATA)) RPC_DispHciScoData(p, 0);
}
void DispHciWritten(UINT8 type, UINT8* p, UINT16 len) {
    DispBtSnoopWritten(type, p, len);
}
void DispHciEvt(BT_HDR* p) {
    DispBtSnoopEvt(pkt(p));
    if (on(ZQE_PROTO_HCI)) RPC_DispHciEvt(p);
}
void DispHciAclData(BT_HDR* p, BOOLEAN r) {
    DispBtSnoopAclData(pkt(p), r);
    if (on(ZQE_PROTO_HCI_DATA)) RPC_DispHciAclData(p, r);
}
void DispHciScoData(BT_HDR* p, BOOLEAN r) {
    DispBtSnoopScoData(pkt(p), r);
    if (on(ZQE_PROTO_HCI_DATA)) RPC_DispHciScoData(p, r);
}
void DispL2CCmd(BT_HDR* p, BOOLEAN r) {
    if (on(ZQE_PROTO_L2CAP)) RPC_DispL2CCmd(p, r);
}
void DispRFCOMMFrame(BT_HDR* p, BOOLEAN r) {
    if (on(ZQE_PROTO_RFCOMM)) RPC_DispRFCOMMFrame(p, r);
}
void DispSdp(BT_HDR* p, BOOLEAN r, BOOLEAN t) {
    if (on(ZQE_PROTO_SDP)) RPC_DispSdp(p, r, t);
}
void DispTcsMsg(BT_HDR* p, BOOLEAN r) {
    if (on(ZQE_PROTO_TCS)) RPC_DispTcsMsg(p, r);
}
void DispObxMsg(BT_HDR* p, BOOLEAN r) {
    if (on(ZQE_PROTO_OBEX)) RPC_DispObxMsg(p, r);
}
void DispAMPFrame(BT_HDR* p, BOOLEAN r, const UINT8* t) {
    if (on(ZQE_PROTO_AMP)) RPC_DispAMPFrame(p, r, t);
}
void DispBnep(BT_HDR* p, BOOLEAN r) {
    if (on(ZQE_PROTO_BNEP)) RPC_DispBnep(p, r);
}
void DispAvct(BT_HDR* p, BOOLEAN r) {
    if (on(ZQE_PROTO_AV)) RPC_DispAvct(p, r);
}
void DispAvdtMsg(BT_HDR* p, BOOLEAN r) {
    if (p->len <= 100 && on(ZQE_PROTO_AV)) RPC_DispAvdtMsg(p, r);
}
void DispHidFrame(BT_HDR* p, BOOLEAN r, UINT8 t) {
    if (zqe_target_mode == ZQE_TRACE_MODE_ON) RPC_DispHidFrame(p, r, t);
}
void DispSdpFullList(UINT8* p, UINT16 l, UINT32 t) {
    RPC_DispSdpFullList(p, l, t);
}
void DispRawFrame(void*) {}
void DispSlipPacket(void*) {}
void DispLMDiagEvent(void*) {}
