/* What the stack task needs of layers that are not in the build yet. Their own
 * definitions replace these. */
#include "btu_ext.h"

#define W VMK_WEAK
W void BTA_BicInit(void) {}
