/* The device-manager adaptation as far as the daemon core needs it while the application
 * layer is not in the build; the adaptation's own definitions replace these. */
#include "btapp_dm.h"

#include "bt_trace.h"
#include "bta_api.h"
#include "zqe_main.h"
#include "btapp_modules.h"
#include "gki.h"
#include "platform/platform.h"
#include "vmk_if_server.h"

volatile UINT8 bBtaDisabled VMK_WEAK;
UINT8 btapp_dm_testmode_cb VMK_WEAK;

VMK_WEAK void btapp_startup(void) { VMK_IF_ServerInit(); }

VMK_WEAK void btapp_dm_init(void) {}

static UINT8 btapp_dm_enabled_marker;

static void btapp_dm_security_cback(UINT8 event, void* p_data) {
    if (event == BTA_DM_ENABLE_EVT) {
        zqe_start_lpm_amp(1, &btapp_dm_enabled_marker);
        GKI_send_event(APPL_TASK, ZQE_APPL_BT_ENABLED_EVT);
    } else if (event == BTA_DM_DISABLE_EVT) {
        bBtaDisabled = 1;
    }
}

VMK_WEAK int btapp_dm_enable_bt(void) {
    bBtaDisabled = 0;
    return BTA_EnableBluetooth(btapp_dm_security_cback);
}

VMK_WEAK void btapp_dm_disable_bt(void) { BTA_DisableBluetooth(); }

VMK_WEAK UINT8 BTAPP_DmHandleEvents(BT_HDR* p_msg) {
    APPL_TRACE_WARNING("BTAPP_DmHandleEvents( unknown event: x%x", p_msg->event);
    return 1;
}
