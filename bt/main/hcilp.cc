/* Controller low power (the sleep mode and the BT_WAKE handshake) and the UART speed
 * change, run in the HCI task; the vendor completions come back in the stack task. */
#include <string.h>

#include "bt_trace.h"
#include "btm_api.h"
#include "btu.h"
#include "gki.h"
#include "hcidefs.h"
#include "hcisu.h"
#include "upio.h"
#include "userial.h"
#include "vmk_cfg.h"

#define HCILP_TRACE(...)                                          \
    do {                                                          \
        if (btu_cb.trace_level > 4) LogMsg(0x70004, __VA_ARGS__); \
    } while (0)
#define HCILP_SLEEP_TIMER 74

enum { LP_AWAKE = 0, LP_WAIT_TX_DONE = 1, LP_DELAY = 2, LP_ASLEEP = 3 };

typedef struct {
    UINT8 enabled;
    UINT8 requested;
    UINT8 tx_done;
    UINT8 sleep_state;
    tGKI_TIMER_LIST_ENTRY timer;
    tHCISU_CBACK* p_cback;
    UINT8 cfg[14];
    UINT8 baud;
    tHCISU_CBACK* p_baud_cback;
} tHCILP_CB;

static tHCILP_CB hcilp_cb;

static BOOLEAN lp_mode_moves_wake(void) {
    UINT8 m = hcilp_cb.cfg[1];
    return hcilp_cb.enabled && (m == 1 || m == 2 || m == 7);
}

void HCILP_Init(UINT8 port) {
    /* a delay still on the transport's list must come off it before the entry is reset;
     * this runs in the stack task, so the transport's timer stops itself when it next
     * finds its list empty */
    if (hcilp_cb.timer.active) {
        GKI_disable();
        GKI_remove_from_timer_list(&hcisu_quick_timer_queue, &hcilp_cb.timer);
        GKI_enable();
    }
    memset(&hcilp_cb, 0, sizeof hcilp_cb);
    static const UINT8 init_cfg[14] = {0, 0, 2, 2, 0, 0, 1, 1, 0, 0, 0, 0, 50, 0};
    memcpy(hcilp_cb.cfg, init_cfg, sizeof init_cfg);
    hcilp_cb.cfg[0] = port;
    GKI_init_timer_list_entry(&hcilp_cb.timer);
    HCILP_TRACE("HCILP_Init() port = %d", port);
}

static void hcilp_vs_cback(tBTM_VSC_CMPL* r) {
    if (r->param_len >= 1 && r->p_param_buf[0] != 0 && hcilp_cb.p_cback) {
        tHCISU_CBACK* cb = hcilp_cb.p_cback;
        hcilp_cb.p_cback = NULL;
        cb(1);
    }
    hcilp_cb.enabled = hcilp_cb.requested;
    if (!hcilp_cb.enabled && hcilp_cb.timer.active) zqe_hcisu_stop_quick_timer(&hcilp_cb.timer);
    HCILP_TRACE("HCIS: hciu_lp - hcilp_vs_cback");
    if (hcilp_cb.p_cback) {
        tHCISU_CBACK* cb = hcilp_cb.p_cback;
        hcilp_cb.p_cback = NULL;
        cb(0);
    }
}

static BOOLEAN hcilp_send(const UINT8* params) {
    return BTM_VendorSpecificCommand(HCI_VSC_WRITE_SLEEP_MODE, 10, params, hcilp_vs_cback) !=
           BTM_NO_RESOURCES;
}

void HCILP_Enable(const UINT8* p_cfg, tHCISU_CBACK* p_cback) {
    if (p_cfg != NULL) memcpy(hcilp_cb.cfg, p_cfg, sizeof hcilp_cb.cfg);
    hcilp_cb.requested = hcilp_cb.cfg[1] != 0;
    HCILP_TRACE("HCILP_Enable sleep_mode = %d", hcilp_cb.cfg[1]);
    hcilp_cb.p_cback = p_cback;
    if (!hcilp_send(hcilp_cb.cfg + 1) && p_cback) {
        hcilp_cb.p_cback = NULL;
        p_cback(1);
    }
}

void HCILP_Disable(tHCISU_CBACK* p_cback) {
    HCILP_TRACE("HCILP_Disable");
    hcilp_cb.requested = 0;
    hcilp_cb.p_cback = p_cback;
    UINT8 zero[10] = {0};
    if (!hcilp_send(zero) && p_cback) {
        hcilp_cb.p_cback = NULL;
        p_cback(1);
    }
}

static void hcilp_set_wake(BOOLEAN assert) {
    UINT8 pol = hcilp_cb.cfg[4];
    UPIO_Set(UPIO_GENERAL, UPIO_BT_WAKE, assert ? (pol ? 1 : 0) : (pol ? 0 : 1));
}

void HCILP_WakeupBTDevice(void) {
    if (lp_mode_moves_wake()) {
        hcilp_set_wake(TRUE);
        if (hcilp_cb.timer.active) zqe_hcisu_stop_quick_timer(&hcilp_cb.timer);
    }
    hcilp_cb.sleep_state = LP_AWAKE;
    HCILP_IsTxDoneCplted(0);
}

static void hcilp_start_delay(void) {
    hcilp_cb.sleep_state = LP_DELAY;
    zqe_hcisu_start_quick_timer(&hcilp_cb.timer, HCILP_SLEEP_TIMER, (UINT32)(hcilp_cb.cfg[2] * 5 / 2));
}

void HCILP_IsTxDoneCplted(UINT8 done) {
    hcilp_cb.tx_done = done;
    if (lp_mode_moves_wake() && hcilp_cb.sleep_state == LP_WAIT_TX_DONE && done) hcilp_start_delay();
}

void HCILP_AllowBTDeviceSleep(void) {
    if (!lp_mode_moves_wake() || hcilp_cb.sleep_state != LP_AWAKE) return;
    if (hcilp_cb.tx_done)
        hcilp_start_delay();
    else
        hcilp_cb.sleep_state = LP_WAIT_TX_DONE;
}

void hcilp_do_allow_dev_sleep(void) {
    HCILP_TRACE("hcilp_do_allow_dev_sleep");
    if (lp_mode_moves_wake() && hcilp_cb.tx_done) {
        hcilp_set_wake(FALSE);
        hcilp_cb.sleep_state = LP_ASLEEP;
    }
}

void HCILP_AppSleeping(void) {
    if (lp_mode_moves_wake()) hcilp_set_wake(FALSE);
}

void HCILP_WakeupHost(void) {}
BOOLEAN HCILP_IsEnabled(void) {
    return hcilp_cb.enabled;
}
BOOLEAN HCILP_IsSleepState(void) {
    if (!lp_mode_moves_wake()) return FALSE;
    UPIO_Read(UPIO_GENERAL, UPIO_HOST_WAKE);
    return hcilp_cb.cfg[4] != 0;
}
UINT8 hcilp_sleep_state_for_test(void) {
    return hcilp_cb.sleep_state;
}

static void hciutil_vs_baudrate_cback(tBTM_VSC_CMPL* r) {
    tHCISU_CBACK* cb = hcilp_cb.p_baud_cback;
    hcilp_cb.p_baud_cback = NULL;
    if (r->param_len < 1 || r->p_param_buf[0] != 0) {
        if (cb) cb(1);
        return;
    }
    HCILP_TRACE("hciutil_vs_baudrate_cback baudrate %d", hcilp_cb.baud);
    UINT8 b = hcilp_cb.baud;
    USERIAL_Ioctl(0, USERIAL_OP_BAUD_WR, &b);
    if (cb) cb(0);
}

UINT8 HCIUTIL_UpdateBaudRate(UINT8 baud, UINT32 clock_rate, tHCISU_CBACK* p_cback) {
    hcilp_cb.baud = baud;
    UINT32 speed = USERIAL_GetLineSpeed(baud);
    if (speed == 0) return FALSE;
    hcilp_cb.p_baud_cback = p_cback;
    UINT8 p[6] = {0, 0, (UINT8)speed, (UINT8)(speed >> 8), (UINT8)(speed >> 16), (UINT8)(speed >> 24)};
    return BTM_VendorSpecificCommand(HCI_VSC_UPDATE_BAUDRATE, 6, p, hciutil_vs_baudrate_cback) !=
           BTM_NO_RESOURCES;
}

void zqe_appl_lp_config(UINT8* cfg, UINT8 sleep_mode) {
    memset(cfg, 0, 14);
    cfg[0] = 0;
    cfg[1] = sleep_mode;
    cfg[2] = 2;
    cfg[3] = 2;
    cfg[4] = zqe_appl_cfg.bt_wake_polarity;
    cfg[5] = zqe_appl_cfg.host_wake_polarity;
    cfg[6] = 1;
    cfg[7] = 1;
}
