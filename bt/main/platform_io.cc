/* The GPS tunnel's channels. */
#include "btm_int.h"
#include "btu.h"
#include "zqe_main.h"

// Stands in for the channels without moving data: opening and sending report success, the callback
// is not kept, and consolidation answers 2.
void UIPC_Init(void* p_data) {}
void UIPC_Close(UINT8 ch_id) {}
BOOLEAN UIPC_Open(UINT8 ch_id, tUIPC_RCV_CBACK* p_cback) { return TRUE; }
BOOLEAN UIPC_Send(UINT8 ch_id, UINT16 msg_evt, const UINT8* p_buf, UINT16 msglen) { return TRUE; }
UINT8 btu_hcif_gps_consolidate(UINT8 controller_id, BT_HDR** pp_buf) { return 2; }
