/* The device-manager adaptation as far as the daemon core needs it while the application
 * layer is not in the build; the adaptation's own definitions replace these. */
#include "btapp_core_if.h"
#include "btapp_dm.h"

#include "bt_trace.h"
#include "bta_api.h"
#include "zqe_main.h"
#include "btapp_modules.h"
#include "gki.h"
#include "platform/platform.h"
#include "vmk_if_server.h"
#include "btapp_av.h"
#include "dtun.h"
#include "btm_api.h"
#include "btapp_dm_args.h"
#include "btapp_av.h"
#include "btapp_dm_methods.h"
#include "btapp_ops.h"
#include "btui.h"
#include "btapp_dm_co.h"
#include "vmk_cfg.h"

#include <string.h>

volatile UINT8 bBtaDisabled;
UINT8 btapp_dm_testmode_cb;

/* Method 1: the local address, answered with signal 42. */
void btapp_dm_GetLocalInfo(UINT8* msg) {
    if (!btapp_dm_args_ok(msg, "btapp_dm_GetLocalInfo")) return;
    UINT8 sig[DTUN_HDR_LEN + BD_ADDR_LEN] = {DTUN_SIG_DM_LOCAL_INFO, 0, BD_ADDR_LEN, 0};
    BTM_GetLocalDeviceAddr(sig + DTUN_HDR_LEN);
    dtun_server_send_signal(sig);
}

static tDTUN_METHOD_TBL btapp_dm_method_tbl;

/* Starts the framework socket server with the tunnel and the device manager's methods. */
void btapp_startup(void) {
    btui_init_device_db();
    btui_platform_startup();
    dtun_server_start();
    btapp_dm_method_tbl.method[DTUN_METHOD_DM_GET_LOCAL_INFO - 1] = btapp_dm_GetLocalInfo;
    btapp_dm_method_tbl.method[DTUN_METHOD_DM_START_DISCOVERY - 1] = btapp_dm_DiscoverDevices;
    btapp_dm_method_tbl.method[DTUN_METHOD_DM_CANCEL_DISCOVERY - 1] = btapp_dm_CancelDiscovery;
    btapp_dm_method_tbl.method[DTUN_METHOD_DM_GET_REMOTE_SERVICE_CHANNEL - 1] =
        btapp_dm_GetRemoteServiceChannel;
    btapp_dm_method_tbl.method[DTUN_METHOD_DM_GET_REMOTE_SERVICES - 1] = btapp_dm_GetRemoteServices;
    btapp_dm_method_tbl.method[DTUN_METHOD_DM_GET_ALL_REMOTE_SERVICES - 1] = btapp_dm_GetAllRemoteServices;
    btapp_dm_method_tbl.method[DTUN_METHOD_DM_CREATE_BONDING - 1] = btapp_dm_CreateBonding;
    btapp_dm_method_tbl.method[DTUN_METHOD_DM_REMOVE_BONDING - 1] = btapp_dm_RemoveBonding;
    btapp_dm_method_tbl.method[DTUN_METHOD_DM_PIN_REPLY - 1] = btapp_dm_PinReply;
    btapp_dm_method_tbl.method[DTUN_METHOD_DM_PIN_NEG_REPLY - 1] = btapp_dm_PinNegReply;
    btapp_dm_method_tbl.method[DTUN_METHOD_DM_AUTHORIZE_RSP - 1] = btapp_dm_AuthorizeRsp;
    btapp_dm_method_tbl.method[DTUN_METHOD_DM_SSP_CONFIRM_REPLY - 1] = btapp_dm_SspConfirmReply;
    btapp_dm_method_tbl.method[DTUN_METHOD_DM_DISC_RMT_DEV - 1] = btapp_dm_DiscRmtDev;
    btapp_dm_method_tbl.method[DTUN_METHOD_DM_SET_MODE - 1] = btapp_dm_SetMode;
    btapp_dm_method_tbl.method[DTUN_METHOD_DM_SET_NAME - 1] = btapp_dm_SetName;
    btapp_dm_method_tbl.method[DTUN_METHOD_DM_ADD_DEV - 1] = btapp_dm_AddDevice;
    btapp_dm_method_tbl.method[DTUN_METHOD_DM_BLOCK_DEV - 1] = btapp_dm_BlockDev;
    btapp_dm_method_tbl.method[DTUN_METHOD_DM_RESOLVE_NAME - 1] = btapp_dm_ResolveName;
    btapp_dm_method_tbl.method[DTUN_METHOD_READ_LOCAL_OOB_DATA - 1] = btapp_dm_ReadLocalOobData;
    btapp_dm_method_tbl.method[DTUN_METHOD_DM_DEL_SDP_REC - 1] = btapp_dm_DelSdpRec;
    btapp_dm_method_tbl.method[DTUN_METHOD_DM_FETCH_REMOTE_DI_INFO - 1] = btapp_dm_FetchRemoteDiInfo;
    btapp_dm_method_tbl.method[DTUN_METHOD_DM_ADD_SDP_REC - 1] = btapp_dm_AddSdpRec;
    btapp_dm_method_tbl.method[DTUN_METHOD_DM_SET_TESTMODE - 1] = btapp_dm_SetTestMode;
    btapp_dm_method_tbl.method[DTUN_METHOD_SDP_ADD_RECORD - 1] = btapp_dm_sdp_add_record;
    btapp_dm_method_tbl.method[DTUN_METHOD_SDP_REMOVE_RECORD - 1] = btapp_dm_sdp_remove_record;
    btapp_op_register_methods(&btapp_dm_method_tbl);
    btapp_av_register_methods(&btapp_dm_method_tbl);
    dtun_server_register_interface(0, &btapp_dm_method_tbl);
}

void btapp_dm_init(void) {
    memset(btui_cb.loc_oob_c, 0, sizeof btui_cb.loc_oob_c);
    memset(btui_cb.loc_oob_r, 0, sizeof btui_cb.loc_oob_r);
    btui_cb.loc_oob_valid = 0;
    btapp_dm_cmd_init();
}

static UINT8 btapp_dm_enabled_marker;

static void btapp_dm_security_cback(UINT8 event, void* p_data) {
    if (event == BTA_DM_ENABLE_EVT) {
        btapp_core_zqe_start_lpm_amp(1, &btapp_dm_enabled_marker);
        /* the first enable sets the server state in APPL once the modules run; after the
         * device went down and came back it is set here */
        if (btapp_core_zqe_appl_enable_state() != 0) btapp_core_BTAPP_dtun_set_server_state(1);
        GKI_send_event(APPL_TASK, ZQE_APPL_BT_ENABLED_EVT);
        /* the bonds the framework handed over are known to the new core again */
        btui_add_devices();
        /* the local Device ID records stay in the SDP database across restarts of the device */
        static UINT8 did_loaded;
        if (!did_loaded) btapp_core_btapp_conf_set_local_did();
        did_loaded = 1;
    } else if (event == BTA_DM_DISABLE_EVT) {
        bBtaDisabled = 1;
        /* the device is down (disabled, hardware error, controller link lost) */
        btapp_core_BTAPP_dtun_set_server_state(0);
        if (btapp_core_zqe_appl_reenable_pending()) GKI_send_event(APPL_TASK, ZQE_APPL_STARTUP_EVT);
    } else {
        btapp_dm_sec_event(event, p_data);
    }
}

int btapp_dm_enable_bt(void) {
    bBtaDisabled = 0;
    return BTA_EnableBluetooth(btapp_dm_security_cback);
}

void btapp_dm_disable_bt(void) {
    BTA_DisableBluetooth();
}

UINT8 BTAPP_DmHandleEvents(BT_HDR* p_msg) {
    if (p_msg->event == 0x0202) return btapp_dm_search_handle_events(p_msg);
    if (p_msg->event == 0x0201) return btapp_dm_sec_handle_events(p_msg);
    APPL_TRACE_WARNING("BTAPP_DmHandleEvents( unknown event: x%x", p_msg->event);
    return 1;
}
