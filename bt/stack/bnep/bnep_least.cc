/* The HID and SIM access layers as the stack task needs them while they are not in the
 * build. Their own definitions replace these. */
#include "btu_ext.h"

#define W VMK_WEAK
W void GAP_Init(void) {}
W void HID_HostInit(void) {}
W void SAP_Init(void) {}
W void hidh_proc_repage_timeout(tGKI_TIMER_LIST_ENTRY*) {}
W void sap_process_timeout(tGKI_TIMER_LIST_ENTRY*) {}
W void sap_proc_btu_event(BT_HDR*) {}
