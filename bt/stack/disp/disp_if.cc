/* The analyser's entry points while the analyser itself is not in the build: no capture
 * can be opened and nothing is decoded. The analyser's own definitions replace these. */
#include "disp_if.h"

VMK_WEAK int DispBtSnoopOpen(void) { return 0; }
VMK_WEAK int DispBtSnoopClose(void) { return 0; }
VMK_WEAK int DispBtSnoopIsOpen(void) { return 0; }
VMK_WEAK void DispBtSnoopCmd(UINT8*) {}
VMK_WEAK void DispBtSnoopEvt(UINT8*) {}
VMK_WEAK void DispBtSnoopAclData(UINT8*, BOOLEAN) {}
VMK_WEAK void DispBtSnoopScoData(UINT8*, BOOLEAN) {}
VMK_WEAK void RPC_DispHciCmd(BT_HDR*) {}
VMK_WEAK void RPC_DispHciEvt(BT_HDR*) {}
VMK_WEAK void RPC_DispHciAclData(BT_HDR*, BOOLEAN) {}
VMK_WEAK void RPC_DispHciScoData(BT_HDR*, BOOLEAN) {}
VMK_WEAK void RPC_DispL2CCmd(BT_HDR*, BOOLEAN) {}
VMK_WEAK void RPC_DispRFCOMMFrame(BT_HDR*, BOOLEAN) {}
VMK_WEAK void RPC_DispObxMsg(BT_HDR*, BOOLEAN) {}
VMK_WEAK void RPC_DispBnep(BT_HDR*, BOOLEAN) {}
VMK_WEAK void RPC_DispAvct(BT_HDR*, BOOLEAN) {}
VMK_WEAK void RPC_DispAvdtMsg(BT_HDR*, BOOLEAN) {}
VMK_WEAK void RPC_DispTcsMsg(BT_HDR*, BOOLEAN) {}
VMK_WEAK void RPC_DispSdp(BT_HDR*, BOOLEAN, BOOLEAN) {}
VMK_WEAK void RPC_DispHidFrame(BT_HDR*, BOOLEAN, UINT8) {}
VMK_WEAK void RPC_DispAMPFrame(BT_HDR*, BOOLEAN, UINT32) {}
VMK_WEAK void RPC_DispSdpFullList(UINT8*, UINT16, UINT32) {}
