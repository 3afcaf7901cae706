/* Enabling and disabling Bluetooth for the framework. Enable goes to the frame's hardware
 * manager for hardware module 1, which resets the controller; BTA_DM_ENABLE_EVT follows
 * once the device is up. Disable stops the profiles and scans, gives the links 5 s to go
 * (then drops them), and releases the controller 1 s after the last one went;
 * BTA_DM_DISABLE_EVT follows once the hardware manager reports it off. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_api.h"
#include "bta_dm_int.h"
#include "dun_api.h"
#include "bta_sys.h"
#include "btm_api.h"
#include "gki.h"
#include "l2c_api.h"
#include "platform/platform.h"

#define BTA_DM_DISABLE_TIMER_MS 5000
#define BTA_DM_LINK_SUPER_TOUT 8000 /* slots */
#define BTA_DM_PAGE_TOUT 8192       /* slots */
#define BTA_DM_DISABLE_CONN_DOWN_TIMER_MS 1000

static tBTA_DM_SEC_CBACK* bta_dm_sec_cback;

static tBTM_DEV_STATUS_CB* bta_dm_prev_status_cb;

tBTA_DM_SEC_CBACK* bta_dm_sec_cback_get(void) {
    return bta_dm_sec_cback;
}

static void bta_dm_sys_hw_cback(int status);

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
    /* a reset dropped every link, every timer of ours and the core's power-mode clients */
    bta_sys_stop_timer(&bta_dm_cb.disable_timer);
    bta_dm_cb.disable_timer_running = 0;
    bta_sys_stop_timer(&bta_dm_cb.signal_strength_timer);
    memset(&bta_dm_cb.device_list, 0, sizeof bta_dm_cb.device_list);
    bta_dm_cb.disabling = 0;
    bta_dm_cb.cur_av_count = 0;
    bta_dm_cb.amp_weight = 100;
    bta_dm_cb.amp_as_index = 0xFF; /* the first link change sets the thresholds */
    static const UINT8 dev_class[3] = {0x40, 0x02, 0x0C};
    BTM_SetDeviceClass(dev_class);
    /* the Device ID record with the vendor's attributes, announced once it is in place */
    if (HVX_ExtCreateRecord()) bta_dm_eir_update_uuid(0x1200, TRUE);
    BTM_SetDefaultLinkSuperTout(BTA_DM_LINK_SUPER_TOUT);
    BTM_WritePageTimeout(BTA_DM_PAGE_TOUT);
    bta_dm_cb.policy_settings = BTA_DM_DEFAULT_LINK_POLICY;
    BTM_SetDefaultLinkPolicy(bta_dm_cb.policy_settings);
    BTM_RegBusyLevelNotif(bta_dm_bl_change_cback, NULL, BTM_BL_UPDATE_MASK | BTM_BL_ROLE_CHG_MASK);
    bta_dm_cb.role_policy_mask = 0;
    bta_sys_rm_register(bta_dm_rm_cback);
    bta_dm_init_pm();
    bta_sys_policy_register(bta_dm_policy_cback);
    bta_dm_sec_register();
    /* the EIR is written once the profiles had time to announce their services */
    bta_dm_cb.app_ready_timer.p_cback = bta_dm_app_ready_timer_cback;
    bta_dm_cb.app_ready_timer_running = 1;
    bta_sys_start_timer(&bta_dm_cb.app_ready_timer, 0, 100);
    if (bta_dm_sec_cback) {
        tBTA_DM_ENABLE e;
        memcpy(e.bd_addr, a, BD_ADDR_LEN);
        e.status = 0;
        bta_dm_sec_cback(BTA_DM_ENABLE_EVT, &e);
    }
}

/* the hardware manager tells us when the controller is up for Bluetooth, or off */
static void bta_dm_sys_hw_cback(int status) {
    bta_sys_hw_unregister(BTA_SYS_HW_BLUETOOTH);
    if (status != 0) return;
    bta_dm_cb.is_bta_dm_active = 0;
    bta_dm_cb.disabling = 0;
    if (bta_dm_sec_cback) bta_dm_sec_cback(BTA_DM_DISABLE_EVT, NULL);
}

static void bta_dm_disable_conn_down_timer_cback(TIMER_LIST_ENT*, UINT32) {
    bta_dm_cb.disable_timer_running = 0;
    bta_sys_hw_register(BTA_SYS_HW_BLUETOOTH, bta_dm_sys_hw_cback);
    bta_sys_hw_send(BTA_SYS_API_DISABLE_EVT, BTA_SYS_HW_BLUETOOTH);
    bta_dm_cb.disabling = 0;
}

static void bta_dm_disable_timer_cback(TIMER_LIST_ENT*, UINT32) {
    bta_dm_cb.disable_timer_running = 0;
    if (BTM_GetNumAclLinks() > 0) {
        /* the profiles had their time: the links are dropped, the last drop goes on */
        for (int i = 0; i < bta_dm_cb.device_list.count; i++)
            btm_remove_acl(bta_dm_cb.device_list.peer_device[i].peer_bdaddr);
        return;
    }
    bta_dm_cb.disabling = 0;
    bta_dm_eir_update_uuid(0x1200, FALSE);
    bta_dm_report(BTA_DM_DISABLE_EVT, NULL);
}

static void bta_dm_start_disable_timer(UINT32 ms, void (*cb)(TIMER_LIST_ENT*, UINT32)) {
    bta_sys_stop_timer(&bta_dm_cb.disable_timer);
    bta_dm_cb.disable_timer.p_cback = cb;
    bta_dm_cb.disable_timer_running = 1;
    bta_sys_start_timer(&bta_dm_cb.disable_timer, 0, (INT32)ms);
}

/* the last ACL link went while disabling */
void bta_dm_disable_last_link_down(void) {
    if (!bta_dm_cb.disabling || BTM_GetNumAclLinks() > 0) return;
    bta_dm_start_disable_timer(BTA_DM_DISABLE_CONN_DOWN_TIMER_MS, bta_dm_disable_conn_down_timer_cback);
}

static void bta_dm_disable(void) {
    static BD_ADDR all = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    L2CA_SetIdleTimeoutByBdAddr(all, 0);
    bta_sys_disable(BTA_SYS_HW_BLUETOOTH);
    BTM_SetDiscoverability(0, 0, 0);
    BTM_SetConnectability(0, 0, 0);
    bta_dm_disable_pm();
    bta_sys_stop_timer(&bta_dm_cb.signal_strength_timer);
    bta_dm_cb.disabling = 1;
    if (BTM_GetNumAclLinks() > 0)
        bta_dm_start_disable_timer(BTA_DM_DISABLE_TIMER_MS, bta_dm_disable_timer_cback);
    else
        bta_dm_start_disable_timer(BTA_DM_DISABLE_CONN_DOWN_TIMER_MS, bta_dm_disable_conn_down_timer_cback);
}

#ifdef VMKD_TEST_ENTRY
/* "dm-conn STATUS ID APP ADDR": a profile's connection report, as the hooks give it */
static int bta_dm_test_ext(const char* cmd, const char* const* arg) {
    if (strcmp(cmd, "dm-conn") != 0 || !arg[3]) return -1;
    unsigned b[6];
    if (sscanf(arg[3], "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) return -1;
    BD_ADDR a;
    for (int i = 0; i < 6; i++) a[i] = (UINT8)b[i];
    UINT8 st = (UINT8)atoi(arg[0]), id = (UINT8)atoi(arg[1]), app = (UINT8)atoi(arg[2]);
    switch (st) {
        case BTA_SYS_CONN_OPEN:
            bta_sys_conn_open(id, app, a);
            break;
        case BTA_SYS_CONN_CLOSE:
            bta_sys_conn_close(id, app, a);
            break;
        case BTA_SYS_SCO_OPEN:
            bta_sys_sco_open(id, app, a);
            break;
        case BTA_SYS_SCO_CLOSE:
            bta_sys_sco_close(id, app, a);
            break;
        case BTA_SYS_CONN_IDLE:
            bta_sys_idle(id, app, a);
            break;
        case BTA_SYS_CONN_BUSY:
            bta_sys_busy(id, app, a);
            break;
        default:
            return -1;
    }
    return 0;
}
#endif

static void bta_dm_enable(tBTA_DM_SEC_CBACK* cb) {
    if (bta_dm_cb.disabling) {
        /* only the error recovery enables while a disable runs (a caller's enable is refused
         * then): the controller is released now and enabled again right after */
        bta_sys_stop_timer(&bta_dm_cb.disable_timer);
        bta_dm_disable_conn_down_timer_cback(NULL, 0);
        bta_dm_cb.is_bta_dm_active = 0;
    }
    if (bta_dm_cb.is_bta_dm_active) {
        APPL_TRACE_WARNING("bta_dm_enable - device already started by another application");
        if (cb) {
            tBTA_DM_ENABLE e;
            memset(&e, 0, sizeof e);
            BTM_GetLocalDeviceAddr(e.bd_addr);
            e.status = 1;
            cb(BTA_DM_ENABLE_EVT, &e);
        }
        return;
    }
    bta_sys_eir_register(bta_dm_eir_update_uuid);
#ifdef VMKD_TEST_ENTRY
    btm_test_entry_set_ext(bta_dm_test_ext);
#endif
    tBTM_DEV_STATUS_CB* prev = BTM_RegisterForDeviceStatusNotif(bta_dm_dev_status_cback);
    if (prev != bta_dm_dev_status_cback) bta_dm_prev_status_cb = prev;
    /* the error recovery re-enables without a callback: the framework's one stays */
    if (cb) bta_dm_sec_cback = cb;
    bta_dm_cb.is_bta_dm_active = 1;
    bta_sys_hw_register(BTA_SYS_HW_BLUETOOTH, bta_dm_sys_hw_cback);
    bta_sys_hw_send(BTA_SYS_API_ENABLE_EVT, BTA_SYS_HW_BLUETOOTH);
}

typedef struct {
    BT_HDR hdr;
    tBTA_DM_SEC_CBACK* p_cback;
} tBTA_DM_API_ENABLE;

static BOOLEAN bta_dm_sm_execute(BT_HDR* p_msg) {
    if (bta_dm_sec_execute(p_msg) || bta_dm_api_execute(p_msg)) return TRUE;
    switch (p_msg->event) {
        case BTA_DM_API_ENABLE_EVT:
            bta_dm_enable(((tBTA_DM_API_ENABLE*)p_msg)->p_cback);
            break;
        case BTA_DM_API_DISABLE_EVT:
            bta_dm_disable();
            break;
        case BTA_DM_API_UPDATE_EIR_UUID_EVT:
            bta_dm_update_eir_uuid((tBTA_DM_API_UPDATE_EIR_UUID*)p_msg);
            break;
        case BTA_DM_API_SET_NAME_EVT:
            bta_dm_set_dev_name(p_msg);
            break;
        case BTA_DM_API_SET_VISIBILITY_EVT:
            bta_dm_set_visibility(p_msg);
            break;
        case BTA_DM_ACL_CHANGE_EVT:
            bta_dm_acl_change(p_msg);
            break;
        case BTA_DM_PM_BTM_STATUS_EVT:
            bta_dm_pm_btm_status((tBTA_DM_PM_BTM_STATUS*)p_msg);
            break;
        case BTA_DM_PM_TIMER_EVT:
            bta_dm_pm_timer((tBTA_DM_PM_TIMER*)p_msg);
            break;
        case BTA_DM_API_SIG_STRENGTH_EVT:
            bta_dm_signal_strength(p_msg);
            break;
        case BTA_DM_API_LINK_POLICY_EVT:
            bta_dm_link_policy(p_msg);
            break;
        case BTA_DM_CI_IO_REQ_EVT:
        case BTA_DM_CI_RMT_OOB_EVT:
            bta_dm_ci_execute(p_msg);
            break;
        case BTA_DM_API_LOCAL_OOB_EVT:
            BTM_ReadLocalOobData();
            break;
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

int BTA_EnableBluetooth(tBTA_DM_SEC_CBACK* p_cback) {
    if (bta_dm_cb.disabling) return 1;
    /* a running device manager's links and timers stay: the stack task owns them, and the
     * enable tells the new caller that someone else already started it */
    if (!bta_dm_cb.is_bta_dm_active) {
        memset(&bta_dm_cb.device_list, 0, sizeof bta_dm_cb.device_list);
        bta_dm_cb.disabling = 0;
    }
    bta_sys_register(BTA_ID_DM, &bta_dm_reg);
    bta_dm_search_init();
    tBTA_DM_API_ENABLE* p = (tBTA_DM_API_ENABLE*)GKI_getbuf(sizeof *p);
    if (p == NULL) return 1;
    memset(p, 0, sizeof *p);
    p->hdr.event = BTA_DM_API_ENABLE_EVT;
    p->p_cback = p_cback;
    bta_sys_sendmsg(p);
    return 0;
}

int BTA_DisableBluetooth(void) {
    return bta_dm_post(BTA_DM_API_DISABLE_EVT);
}

void BTA_DmLocalOob(void) {
    bta_dm_post(BTA_DM_API_LOCAL_OOB_EVT);
}
