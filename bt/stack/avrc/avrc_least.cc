/* AVRCP's start-up while AVCTP, which it sends over, is not in the build. Its own
 * definition replaces this. */
#include "bt_types.h"

VMK_WEAK void AVRC_Init(void) {}
