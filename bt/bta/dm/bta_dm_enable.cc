/* Enabling and disabling Bluetooth while the application layer's device manager is not
 * in the build: both go to the frame's hardware manager for hardware module 1, which
 * resets the controller; BTA_DM_ENABLE_EVT follows once the device is up and
 * BTA_DM_DISABLE_EVT once it is off for Bluetooth. The device manager's own definitions replace
 * these. */
#include <string.h>

#include "bta_api.h"
#include "bta_dm_int.h"
#include "bta_sys.h"
#include "btm_api.h"
#include "gki.h"
#include "platform/platform.h"

#define W VMK_WEAK

static tBTA_DM_SEC_CBACK* bta_dm_sec_cback;

static tBTM_DEV_STATUS_CB* bta_dm_prev_status_cb;

tBTA_DM_SEC_CBACK* bta_dm_sec_cback_get(void) {
    return bta_dm_sec_cback;
}

/* Every time the device comes up (a hardware error resets it too) the enable is reported
 * again; the frame's hardware manager, whose callback this one displaced, hears it first. */
static void bta_dm_dev_status_cback(UINT8 status) {
    if (bta_dm_prev_status_cb) bta_dm_prev_status_cb(status);
    if (status != BTM_DEV_STATUS_UP) return;
    BD_ADDR a;
    BTM_GetLocalDeviceAddr(a);
    __android_log_print(ANDROID_LOG_INFO, "BTA_DM",
                        "Bluetooth enabled: device up, bd_addr %02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1],
                        a[2], a[3], a[4], a[5]);
    /* a reset dropped every link */
    memset(&bta_dm_cb.device_list, 0, sizeof bta_dm_cb.device_list);
    bta_dm_cb.amp_weight = 100;
    bta_dm_cb.amp_as_index = 0xFF; /* the first link change sets the thresholds */
    bta_dm_cb.policy_settings = BTA_DM_DEFAULT_LINK_POLICY;
    BTM_SetDefaultLinkPolicy(bta_dm_cb.policy_settings);
    BTM_RegBusyLevelNotif(bta_dm_bl_change_cback, NULL, BTM_BL_UPDATE_MASK | BTM_BL_ROLE_CHG_MASK);
    bta_dm_cb.role_policy_mask = 0;
    bta_sys_policy_register(bta_dm_policy_cback);
    bta_dm_sec_register();
    /* the EIR is written once the profiles had time to announce their services */
    bta_dm_cb.app_ready_timer.p_cback = bta_dm_app_ready_timer_cback;
    bta_dm_cb.app_ready_timer_running = 1;
    bta_sys_start_timer(&bta_dm_cb.app_ready_timer, 0, 100);
    if (bta_dm_sec_cback) bta_dm_sec_cback(BTA_DM_ENABLE_EVT, NULL);
}

/* The hardware manager tells us when the controller is up for Bluetooth, or off. */
static void bta_dm_sys_hw_cback(int status) {
    bta_sys_hw_unregister(BTA_SYS_HW_BLUETOOTH);
    if (status == 0 && bta_dm_sec_cback) bta_dm_sec_cback(BTA_DM_DISABLE_EVT, NULL);
}

static BOOLEAN bta_dm_sm_execute(BT_HDR* p_msg) {
    if (bta_dm_sec_execute(p_msg)) return TRUE;
    switch (p_msg->event) {
        case BTA_DM_API_UPDATE_EIR_UUID_EVT:
            bta_dm_update_eir_uuid((tBTA_DM_API_UPDATE_EIR_UUID*)p_msg);
            return TRUE;
        case BTA_DM_API_SET_NAME_EVT:
            bta_dm_set_dev_name(p_msg);
            return TRUE;
        case BTA_DM_API_SET_VISIBILITY_EVT:
            bta_dm_set_visibility(p_msg);
            return TRUE;
        case BTA_DM_ACL_CHANGE_EVT:
            bta_dm_acl_change(p_msg);
            return TRUE;
        case BTA_DM_PM_BTM_STATUS_EVT:
            bta_dm_pm_btm_status((tBTA_DM_PM_BTM_STATUS*)p_msg);
            return TRUE;
        case BTA_DM_PM_TIMER_EVT:
            bta_dm_pm_timer((tBTA_DM_PM_TIMER*)p_msg);
            return TRUE;
    }
    if (p_msg->event == BTA_DM_API_ENABLE_EVT) {
        bta_sys_eir_register(bta_dm_eir_update_uuid);
        tBTM_DEV_STATUS_CB* prev = BTM_RegisterForDeviceStatusNotif(bta_dm_dev_status_cback);
        if (prev != bta_dm_dev_status_cback) bta_dm_prev_status_cb = prev;
    }
    if (p_msg->event == BTA_DM_API_ENABLE_EVT || p_msg->event == BTA_DM_API_DISABLE_EVT) {
        bta_sys_hw_register(BTA_SYS_HW_BLUETOOTH, bta_dm_sys_hw_cback);
        bta_sys_hw_send(
            p_msg->event == BTA_DM_API_ENABLE_EVT ? BTA_SYS_API_ENABLE_EVT : BTA_SYS_API_DISABLE_EVT,
            BTA_SYS_HW_BLUETOOTH);
    }
    return TRUE;
}

static const tBTA_SYS_ID_REG bta_dm_reg = {bta_dm_sm_execute, NULL};

static int bta_dm_post(UINT16 event) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
    if (p == NULL) return 1;
    memset(p, 0, sizeof *p);
    p->event = event;
    bta_sys_sendmsg(p);
    return 0;
}

W int BTA_EnableBluetooth(tBTA_DM_SEC_CBACK* p_cback) {
    /* the error recovery re-enables without a callback: keep the one we have */
    if (p_cback != NULL) bta_dm_sec_cback = p_cback;
    bta_sys_register(BTA_ID_DM, &bta_dm_reg);
    bta_dm_search_init();
    return bta_dm_post(BTA_DM_API_ENABLE_EVT);
}

W int BTA_DisableBluetooth(void) {
    return bta_dm_post(BTA_DM_API_DISABLE_EVT);
}
