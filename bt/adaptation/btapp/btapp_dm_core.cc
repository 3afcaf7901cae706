/* The device-manager adaptation as far as the daemon core needs it while the application
 * layer is not in the build; the adaptation's own definitions replace these. */
#include "btapp_dm.h"

#include "bt_trace.h"
#include "gki.h"
#include "platform/platform.h"
#include "vmk_if_server.h"

volatile UINT8 bBtaDisabled VMK_WEAK;
UINT8 btapp_dm_testmode_cb VMK_WEAK;

VMK_WEAK void btapp_startup(void) { VMK_IF_ServerInit(); }

VMK_WEAK void btapp_dm_init(void) {}

VMK_WEAK int btapp_dm_enable_bt(void) {
    bBtaDisabled = 0;
    return 0;
}

/* Nothing runs above the stack yet, so disabling is complete at once. */
VMK_WEAK void btapp_dm_disable_bt(void) { bBtaDisabled = 1; }

VMK_WEAK UINT8 BTAPP_DmHandleEvents(BT_HDR* p_msg) {
    APPL_TRACE_WARNING("BTAPP_DmHandleEvents( unknown event: x%x", p_msg->event);
    return 1;
}
