/* The HCI trace gates in front of the capture writer and the analyser; the protocol
 * layers' gates are in disp_proto.cc. */
#include "disp_gates.h"

#include "bt_trace.h"
#include "disp_if.h"

static BOOLEAN on(UINT32 bit) {
    return DispProtoOn(bit);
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
void DispRawFrame(void*) {}
void DispSlipPacket(void*) {}
void DispLMDiagEvent(void*) {}
