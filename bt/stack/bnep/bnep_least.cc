/* The GAP channels as the stack task needs them while they are not in the build. Their own
 * definitions replace these. */
#include "btu_ext.h"

#define W VMK_WEAK
W void GAP_Init(void) {}
