/* The SIM access layer as the stack task needs it while it is not in the build. Its own
 * definitions replace these. */
#include "btu_ext.h"

#define W VMK_WEAK
W void GAP_Init(void) {}
W void SAP_Init(void) {}
W void sap_process_timeout(tGKI_TIMER_LIST_ENTRY*) {}
W void sap_proc_btu_event(BT_HDR*) {}
