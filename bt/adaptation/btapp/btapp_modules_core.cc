/* The profile adaptations' module and mail handlers while the profiles are not in the
 * build: enabling and disabling do nothing and every callback's buffer is freed. The
 * profiles' own definitions replace these. */
#include "btapp_modules.h"

#include "bt_trace.h"
#include "gki.h"

#define W VMK_WEAK
W void btapp_av_enable(int) {}
W void btapp_bts_init(void) {}
W UINT8 BTAPP_AvHandleEvents(BT_HDR*) {
    return 1;
}
