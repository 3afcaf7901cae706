/* The application task: starts the device-manager adaptation and Bluetooth, starts and
 * stops the application modules with the activation property, and routes the
 * application layer's callbacks to their adaptation handlers. */
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <unistd.h>

#include "bt_trace.h"
#include "btapp_dm.h"
#include "btapp_modules.h"
#include "gki.h"
#include "platform/platform.h"
#include "vmk_cfg.h"
#include "zqe_main.h"

#define APPL_FM_BIT_W0 0x80000000u
#define APPL_FMTX_BIT_W1 0x00000001u

static UINT8 zqe_appl_module_state;
static UINT8 zqe_appl_busy_count;

int BTAPP_dtun_set_server_state(int state) {
    return property_set("service.qntr.bt.srv_active", state == 1 ? "1" : "0");
}

typedef struct {
    UINT8 id;
    void (*enable)(void);
    void (*disable)(void);
} tZQE_APPL_MODULE;

static void dm_enable(void) {
    APPL_TRACE_DEBUG("BTAPP_enable_bta(): BTA_ID_DM");
}
static void dm_disable(void) {
    APPL_TRACE_DEBUG("BTAPP_disable_bta(): BTA_ID_DM");
}
static void av_on(void) {
    btapp_av_enable(1);
}
static void av_off(void) {
    btapp_av_enable(0);
}
static void bts_off(void) {
    APPL_TRACE_API("btapp_bts_disable not implemented");
}
static void tappet_on(void) {
    APPL_TRACE_WARNING("Tappet Init");
    btapp_tappet_init();
}

static const tZQE_APPL_MODULE zqe_appl_modules[] = {
    {1, dm_enable, dm_disable},
    {4, btapp_dg_init, btapp_dg_disable},
    {5, [] { btapp_ag_enable(); }, btapp_ag_disable},
    {6, btapp_opc_init, BTA_OpcDisable},
    {7, btapp_ops_init, BTA_OpsDisable},
    {8, btapp_fts_init, btapp_fts_disable},
    {12, btapp_pr_init, BTA_PrDisable},
    {17, btapp_sc_init, btapp_sc_disable},
    {18, av_on, av_off},
    {23, btapp_hh_init, btapp_hh_disable},
    {24, btapp_pbs_init, btapp_pbs_disable},
    {26, btapp_bts_init, bts_off},
    {28, btapp_mse_init, btapp_mse_disable},
    {31, btapp_fm_init, btapp_fm_disable},
    {32, btapp_fmtx_init, btapp_fmtx_disable},
    {38, tappet_on, NULL},
};

static void zqe_appl_walk(const UINT32* masks, BOOLEAN enable) {
    APPL_TRACE_DEBUG("bta_module_state[%d]: x%08x", 0, masks[0]);
    APPL_TRACE_DEBUG("bta_module_state[%d]: x%08x", 1, masks[1]);
    UINT32 w[2] = {masks[0], masks[1]};
    for (int id = 1; id <= 38; id++) {
        BOOLEAN set = id <= 31 ? (w[0] >> id) & 1 : (w[1] >> (id - 32)) & 1;
        if (!set) continue;
        void (*fn)(void) = NULL;
        for (const tZQE_APPL_MODULE& m : zqe_appl_modules)
            if (m.id == id) fn = enable ? m.enable : m.disable;
        if (fn != NULL)
            fn();
        else if (enable)
            APPL_TRACE_WARNING("BTAPP_enable_bta(): unsupported id: %d", id);
        else
            APPL_TRACE_WARNING("BTAPP_disable_bta(): unsupported id: %d", id);
    }
}

int BTAPP_enable_bta(const UINT32* masks) {
    zqe_appl_walk(masks, TRUE);
    int r = VMK_TestmodeInit(0);
    if (r != 0) APPL_TRACE_WARNING("VMK_TestModeInit() failed: %d", r);
    return 0;
}

int BTAPP_disable_bta(const UINT32* masks) {
    zqe_appl_walk(masks, FALSE);
    return 0;
}

int btapp_HCILP_Enable(int enable, tHCISU_CBACK* p_cback) {
    if (enable == 0) {
        zqe_hcisu_lp_disable(p_cback);
    } else {
        UINT8 cfg[14];
        zqe_appl_lp_config(cfg, enable == 1 ? 1 : 0);
        zqe_hcisu_lp_enable(cfg, p_cback);
    }
    return 1;
}

void zqe_start_lpm_amp(int start_lpm, void* p_marker) {
    if (start_lpm && zqe_appl_cfg.lpm == 1) {
        HCILP_Init(zqe_hcisu_h4_cfg.port);
        btapp_HCILP_Enable(1, NULL);
    }
    if (p_marker == NULL) {
        BTA_DmRegAmpStatusNotif(NULL, 0, 0);
        return;
    }
    if (vmk_cfg_get_amp_usage() == 0) return;
    zqe_appl_cb.amp_started = (UINT8)HCISU_AmpInit();
    if (zqe_appl_cb.amp_started) {
        BTA_DmRegAmpStatusNotif(btapp_dm_amp_status_cback, 1, 1);
        APPL_TRACE_EVENT("AMP available.");
    } else {
        APPL_TRACE_EVENT("AMP not available.");
    }
}

void btapp_dm_amp_status_cback(int event, void* p_data) {
    if (event != 0) {
        APPL_TRACE_WARNING("btapp_dm_amp_status_cback(event: %d) NOT handled", event);
        return;
    }
    BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR) + 10);
    if (p == NULL) return;
    p->event = 0x201;
    p->len = 2 + 2 + BD_ADDR_LEN; /* status, link state, peer */
    p->offset = 0;
    p->layer_specific = BTA_DM_AMP_PHY_LINK_STATUS_EVT;
    UINT8* d = (UINT8*)(p + 1);
    const UINT8* s = (const UINT8*)p_data;
    d[0] = d[1] = 0;
    memcpy(d + 2, s, 2 + BD_ADDR_LEN);
    GKI_send_msg(APPL_TASK, TASK_MBOX_0, p);
}

int btapp_platform_btamp_busy_change(int change) {
    char path[512];
    int fd = -1;
    if (platform_path("/sys/devices/system/cpu/cpufreq/qtx80417/dvfs", path, sizeof path) != NULL)
        fd = open(path, O_RDWR);
    if (fd < 0) {
        int e = errno;
        APPL_TRACE_WARNING("btapp_platform_btamp_busy_change()::open() failed with %d", e);
        return -e;
    }
    const char* v = change == 2 ? "n" : "y";
    if (write(fd, v, 1) != 1) {
        int e = errno;
        APPL_TRACE_WARNING("btapp_platform_btamp_busy_change( nice_change %d), write failed: errno: %d",
                           change, e);
        close(fd);
        return -e;
    }
    close(fd);
    APPL_TRACE_API(change == 2 ? "CPU HIGH" : "CPU NORMAL");
    return 0;
}

int BTAPP_BtNiceChange(int id, unsigned change) {
    APPL_TRACE_EVENT("BTAPP_BtNiceChange( id: %d, nice_change: %d ), nice_count: %d", id, change,
                     zqe_appl_busy_count);
    BOOLEAN call = FALSE;
    if (change <= 1) {
        if (zqe_appl_busy_count > 0) zqe_appl_busy_count--;
        call = zqe_appl_busy_count == 0;
    } else {
        if (zqe_appl_busy_count < 255) zqe_appl_busy_count++;
        call = zqe_appl_busy_count == 1;
    }
    if (id != 1) {
        APPL_TRACE_WARNING("BTAPP_BtNiceChange( id: %d, nice_change: %d ) ID not handled", id, change);
        return 0;
    }
    return call ? btapp_platform_btamp_busy_change((int)change) : 0;
}

static void zqe_appl_route_mail(BT_HDR* p) {
    UINT8 free_it = 1;
    switch (p->event) {
        case 0x201:
        case 0x202:
            free_it = BTAPP_DmHandleEvents(p);
            break;
        case 0x205:
            free_it = BTAPP_AgHandleEvents(p);
            break;
        case 0x206:
            free_it = BTAPP_OpcHandleEvents(p);
            break;
        case 0x207:
            free_it = BTAPP_OpsHandleEvents(p);
            break;
        case 0x208:
            free_it = BTAPP_FtsHandleEvents(p);
            break;
        case 0x212:
            free_it = BTAPP_AvHandleEvents(p);
            break;
        case 0x21F:
            free_it = BTAPP_FmHandleEvents(p);
            break;
        case 0x226:
            free_it = BTAPP_BusappHandleEvents(p);
            break;
        case 0x800:
            free_it = VMK_TstHandleTestModeEvent(p);
            break;
        case 0x801:
            free_it = ZQE_TstHandleHciCbackEvent(p);
            break;
        default:
            if (p->event >= 0x200 && p->event <= 0x2FF)
                APPL_TRACE_WARNING("[btapp] Unknown BTAPP_APPL_MAIL_EVT event: x%x with layer: x%x", p->event,
                                   p->layer_specific);
            else if (p->event < 0x800 || p->event > 0x8FF)
                APPL_TRACE_WARNING("[btapp] Unknown MBOX0 event: x%x with layer: x%x", p->event,
                                   p->layer_specific);
            break;
    }
    if (free_it) GKI_freebuf(p);
}

UINT8 zqe_appl_enable_state(void) {
    return zqe_appl_module_state;
}

/* set by a soft off; the next start-up event brings the device manager back */
static volatile UINT8 zqe_appl_soft_off;
static volatile UINT8 zqe_appl_reenable;

BOOLEAN zqe_appl_reenable_pending(void) {
    return zqe_appl_reenable != 0;
}

void ZQE_appl_task(UINT32 param) {
    zqe_appl_busy_count = 0;
    zqe_appl_module_state = 0;
    BOOLEAN stop_latch = FALSE;
    GKI_wait(0xFFFF, 0);
    APPL_TRACE_EVENT("ZQE_APPL_STARTUP_EVT: Enabling BT...");
    btapp_startup();
    btapp_dm_init();
    btapp_dm_enable_bt();
    const UINT32 fm_only[2] = {APPL_FM_BIT_W0, APPL_FMTX_BIT_W1};
    for (;;) {
        UINT16 evt = GKI_wait(0xFFFF, 0);
        if (evt & GKI_EVT_SHUTDOWN) break;
        if ((evt & ZQE_APPL_STARTUP_EVT) && zqe_appl_soft_off) zqe_appl_reenable = 1;
        if (zqe_appl_reenable) {
            /* refused while the last disable still runs: the device manager wakes us once
             * it is down */
            if (btapp_dm_enable_bt() == 0) {
                APPL_TRACE_EVENT("ZQE_APPL_STARTUP_EVT: Enabling BT...");
                zqe_appl_reenable = 0;
                zqe_appl_soft_off = 0;
            } else {
                APPL_TRACE_EVENT("ZQE_APPL_STARTUP_EVT: BT still going down, enabling once it is down");
            }
        }
        UINT32 cfg_masks[2] = {zqe_appl_cfg.modules_to_enable_1 & ~APPL_FM_BIT_W0,
                               zqe_appl_cfg.modules_to_enable_2 & ~APPL_FMTX_BIT_W1};
        if ((evt & ZQE_APPL_BT_ENABLED_EVT) && zqe_appl_module_state == 0) {
            zqe_appl_module_state = 1;
            BTAPP_enable_bta(fm_only);
            BTAPP_dtun_set_server_state(1);
        }
        if (!stop_latch) {
            if (vmk_cfg_get_android_bt_status() == 1) {
                if (zqe_appl_module_state == 1) {
                    zqe_appl_module_state = 2;
                    APPL_TRACE_EVENT("Starting BTA sub modules");
                    BTAPP_enable_bta(cfg_masks);
                    BTA_DmSetVisibility(0, 0);
                }
            } else if (zqe_appl_module_state == 2) {
                zqe_appl_module_state = 1;
                APPL_TRACE_EVENT("Stop BTA sub modules:: curent_state: %d", 1);
                BTA_DmSetVisibility(0, 0);
                BTAPP_disable_bta(cfg_masks);
            }
        }
        if (evt & ZQE_APPL_SHUTDOWN_EVT) {
            int soft = vmk_cfg_is_soft_onoff_enabled();
            APPL_TRACE_EVENT("ZQE_APPL_SHUTDOWN_EVT: Disabling BT...");
            BTA_DmSetVisibility(0, 0);
            UINT32 m[2] = {cfg_masks[0], cfg_masks[1]};
            if (!soft) {
                m[0] |= APPL_FM_BIT_W0;
                m[1] |= APPL_FMTX_BIT_W1;
            }
            BTAPP_disable_bta(m);
            zqe_appl_module_state = 0;
            btapp_dm_disable_bt();
            zqe_appl_reenable = 0;
            if (soft) zqe_appl_soft_off = 1;
            if (!soft) stop_latch = TRUE;
        }
        if (evt & GKI_EVT_MBOX_0) {
            BT_HDR* p;
            while ((p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_0)) != NULL) zqe_appl_route_mail(p);
        }
        sched_yield();
    }
    __android_log_print(ANDROID_LOG_INFO, "VMK-ZQE_APPL", "%s is exiting.", "ZQE_appl_task");
}
