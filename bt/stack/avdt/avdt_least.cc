/* The audio layers as the stack task needs them while they are not in the build. Their
 * own definitions replace these. */
#include "btu_ext.h"

#define W VMK_WEAK
W void A2D_Init(void) {}
W void AVRC_Init(void) {}
W void avdt_process_timeout(tGKI_TIMER_LIST_ENTRY*) {}
