/* The hardware-module manager: brings the combined controller up for the first of its
 * users (Bluetooth, FM receiver, FM transmitter, GPS) and down after the last. */
#include "bt_trace.h"
#include "bta_api.h"
#include "bta_fm_api.h"
#include "bta_fmtx_api.h"
#include "bta_gps_api.h"
#include "bta_sys_int.h"
#include "btm_api.h"

enum {
    BTA_SYS_HW_API_ENABLE,
    BTA_SYS_HW_EVT_ENABLED,
    BTA_SYS_HW_EVT_STACK_ENABLED,
    BTA_SYS_HW_API_DISABLE,
    BTA_SYS_HW_EVT_DISABLED,
    BTA_SYS_HW_ERROR,
    BTA_SYS_HW_IGNORE
};

typedef void (*tBTA_SYS_ACTION)(tBTA_SYS_HW_MSG* p_msg);

static void bta_sys_hw_api_enable(tBTA_SYS_HW_MSG* p_msg);
static void bta_sys_hw_evt_enabled(tBTA_SYS_HW_MSG* p_msg);
static void bta_sys_hw_evt_stack_enabled(tBTA_SYS_HW_MSG* p_msg);
static void bta_sys_hw_api_disable(tBTA_SYS_HW_MSG* p_msg);
static void bta_sys_hw_evt_disabled(tBTA_SYS_HW_MSG* p_msg);
static void bta_sys_hw_error(tBTA_SYS_HW_MSG* p_msg);

static const tBTA_SYS_ACTION bta_sys_action[] = {
    bta_sys_hw_api_enable,  bta_sys_hw_evt_enabled,  bta_sys_hw_evt_stack_enabled,
    bta_sys_hw_api_disable, bta_sys_hw_evt_disabled, bta_sys_hw_error,
};

#define I BTA_SYS_HW_IGNORE
#define ST_OFF BTA_SYS_HW_OFF
#define ST_STARTING BTA_SYS_HW_STARTING
#define ST_ON BTA_SYS_HW_ON
#define ST_STOPPING BTA_SYS_HW_STOPPING

/* rows by event: {first action, second action, next state} */
static const UINT8 bta_sys_hw_off[BTA_SYS_MAX_EVT][3] = {
    /* API_ENABLE */ {BTA_SYS_HW_API_ENABLE, I, ST_STARTING},
    /* EVT_ENABLED */ {I, I, ST_STARTING},
    /* STACK_ENABLED */ {I, I, ST_ON},
    /* API_DISABLE */ {BTA_SYS_HW_EVT_DISABLED, I, ST_OFF},
    /* EVT_DISABLED */ {I, I, ST_OFF},
    /* ERROR */ {I, I, ST_OFF},
};
static const UINT8 bta_sys_hw_starting[BTA_SYS_MAX_EVT][3] = {
    /* API_ENABLE */ {I, I, ST_STARTING},
    /* EVT_ENABLED */ {BTA_SYS_HW_EVT_ENABLED, I, ST_STARTING},
    /* STACK_ENABLED */ {BTA_SYS_HW_EVT_STACK_ENABLED, I, ST_ON},
    /* API_DISABLE */ {I, I, ST_STOPPING},
    /* EVT_DISABLED */ {BTA_SYS_HW_EVT_DISABLED, BTA_SYS_HW_API_ENABLE, ST_STARTING},
    /* ERROR */ {BTA_SYS_HW_ERROR, I, ST_ON},
};
static const UINT8 bta_sys_hw_on[BTA_SYS_MAX_EVT][3] = {
    /* API_ENABLE */ {BTA_SYS_HW_EVT_STACK_ENABLED, I, ST_ON},
    /* EVT_ENABLED */ {I, I, ST_ON},
    /* STACK_ENABLED */ {I, I, ST_ON},
    /* API_DISABLE */ {BTA_SYS_HW_API_DISABLE, I, ST_ON},
    /* EVT_DISABLED */ {BTA_SYS_HW_ERROR, I, ST_ON},
    /* ERROR */ {BTA_SYS_HW_ERROR, I, ST_ON},
};
static const UINT8 bta_sys_hw_stopping[BTA_SYS_MAX_EVT][3] = {
    /* API_ENABLE */ {I, I, ST_STARTING},
    /* EVT_ENABLED */ {BTA_SYS_HW_EVT_ENABLED, I, ST_STOPPING},
    /* STACK_ENABLED */ {BTA_SYS_HW_EVT_STACK_ENABLED, BTA_SYS_HW_API_DISABLE, ST_STOPPING},
    /* API_DISABLE */ {I, I, ST_STOPPING},
    /* EVT_DISABLED */ {BTA_SYS_HW_EVT_DISABLED, I, ST_OFF},
    /* ERROR */ {BTA_SYS_HW_API_DISABLE, I, ST_STOPPING},
};

typedef const UINT8 (*tBTA_SYS_ST_TBL)[3];
static const tBTA_SYS_ST_TBL bta_sys_st_tbl[] = {bta_sys_hw_off, bta_sys_hw_starting, bta_sys_hw_on,
                                                 bta_sys_hw_stopping};

static UINT32 bta_sys_hw_bit(UINT16 module) {
    return module < 32 ? (UINT32)1 << module : 0;
}

BOOLEAN bta_sys_sm_execute(BT_HDR* p_msg) {
    tBTA_SYS_HW_MSG* p = (tBTA_SYS_HW_MSG*)p_msg;
    UINT8 evt = (UINT8)(p_msg->event & 0x00FF);
    if (evt >= BTA_SYS_MAX_EVT || bta_sys_cb.hw_state > BTA_SYS_HW_STOPPING) return TRUE;
    /* A module that asks while the controller starts or runs is one of its users too:
     * otherwise the last other user's disable would power the controller off under it,
     * and an error recovery would not bring it back. */
    if (evt == BTA_SYS_API_ENABLE_EVT &&
        (bta_sys_cb.hw_state == BTA_SYS_HW_STARTING || bta_sys_cb.hw_state == BTA_SYS_HW_ON))
        bta_sys_cb.active_modules |= bta_sys_hw_bit(p->hw_module);
    const UINT8* row = bta_sys_st_tbl[bta_sys_cb.hw_state][evt];
    bta_sys_cb.hw_state = row[2];
    if (row[0] != BTA_SYS_HW_IGNORE) bta_sys_action[row[0]](p);
    if (row[1] != BTA_SYS_HW_IGNORE) bta_sys_action[row[1]](p);
    return TRUE;
}

static void bta_sys_hw_api_enable(tBTA_SYS_HW_MSG* p_msg) {
    if (bta_sys_cb.active_modules == 0) {
        bta_sys_cb.active_modules = bta_sys_hw_bit(p_msg->hw_module);
        bta_sys_hw_co_enable((UINT8)p_msg->hw_module);
    } else {
        bta_sys_cb.active_modules |= bta_sys_hw_bit(p_msg->hw_module);
        bta_sys_hw_ci_enabled((UINT8)p_msg->hw_module);
    }
    APPL_TRACE_DEBUG("bta_sys_hw_api_enable: active modules %i", (int)bta_sys_cb.active_modules);
}

static void bta_sys_hw_evt_enabled(tBTA_SYS_HW_MSG*) {
    BTM_DeviceReset(NULL);
}

static void bta_sys_hw_call_all(int event) {
    for (int i = 0; i < BTA_SYS_MAX_HW_MODULES; i++)
        if (bta_sys_cb.hw_cback[i] != NULL) bta_sys_cb.hw_cback[i](event);
}

static void bta_sys_hw_evt_stack_enabled(tBTA_SYS_HW_MSG*) {
    bta_sys_hw_call_all(1);
}

static void bta_sys_hw_api_disable(tBTA_SYS_HW_MSG* p_msg) {
    UINT8 module = (UINT8)p_msg->hw_module;
    bta_sys_disable(module);
    bta_sys_cb.active_modules &= ~bta_sys_hw_bit(p_msg->hw_module);
    if (bta_sys_cb.active_modules != 0) {
        if (module < BTA_SYS_MAX_HW_MODULES && bta_sys_cb.hw_cback[module] != NULL)
            bta_sys_cb.hw_cback[module](0);
        return;
    }
    bta_sys_cb.hw_state = BTA_SYS_HW_STOPPING;
    bta_sys_hw_co_disable(module);
}

static void bta_sys_hw_evt_disabled(tBTA_SYS_HW_MSG*) {
    bta_sys_hw_call_all(0);
}

/* Recycles every active module; the disables and enables are messages of their own. */
static void bta_sys_hw_error(tBTA_SYS_HW_MSG*) {
    for (UINT8 m = BTA_SYS_HW_BLUETOOTH; m <= BTA_SYS_HW_GPS; m++) {
        if (!(bta_sys_cb.active_modules & bta_sys_hw_bit(m))) continue;
        switch (m) {
            case BTA_SYS_HW_BLUETOOTH:
                BTA_DisableBluetooth();
                break;
            case BTA_SYS_HW_FMRX:
                BTA_FmDisable();
                break;
            case BTA_SYS_HW_FMTX:
                BTA_FmtxDisable();
                break;
            case BTA_SYS_HW_GPS:
                BTA_GpsDisable();
                break;
        }
    }
    for (UINT8 m = BTA_SYS_HW_BLUETOOTH; m <= BTA_SYS_HW_GPS; m++) {
        if (!(bta_sys_cb.active_modules & bta_sys_hw_bit(m))) continue;
        switch (m) {
            case BTA_SYS_HW_BLUETOOTH:
                BTA_EnableBluetooth(NULL);
                break;
            case BTA_SYS_HW_FMRX:
                BTA_FmEnable(0, NULL, 0);
                break;
            case BTA_SYS_HW_FMTX:
                BTA_FmtxEnable(NULL);
                break;
            case BTA_SYS_HW_GPS:
                BTA_GpsEnable(NULL);
                break;
        }
    }
}

/* This platform powers the controller with the stack's own reset: answer at once. */
void bta_sys_hw_co_enable(UINT8 module) {
    bta_sys_hw_ci_enabled(module);
}

void bta_sys_hw_co_disable(UINT8 module) {
    bta_sys_hw_ci_disabled(module);
}

BOOLEAN bta_sys_hw_send(UINT8 evt, UINT16 module) {
    tBTA_SYS_HW_MSG* p = (tBTA_SYS_HW_MSG*)GKI_getbuf(sizeof(tBTA_SYS_HW_MSG));
    if (p == NULL) return FALSE;
    p->hdr.event = BTA_SYS_EVT_START(BTA_ID_SYS) | evt;
    p->hdr.len = 0;
    p->hdr.offset = 0;
    p->hdr.layer_specific = 0;
    p->hw_module = module;
    bta_sys_sendmsg(p);
    return TRUE;
}

void bta_sys_hw_ci_enabled(UINT8 module) {
    bta_sys_hw_send(BTA_SYS_EVT_ENABLED_EVT, module);
}

void bta_sys_hw_ci_disabled(UINT8 module) {
    bta_sys_hw_send(BTA_SYS_EVT_DISABLED_EVT, module);
}

void bta_sys_hw_btm_cback(UINT8 status) {
    UINT8 evt;
    if (status == BTM_DEV_STATUS_UP)
        evt = BTA_SYS_EVT_STACK_ENABLED_EVT;
    else if (status == BTM_DEV_STATUS_DOWN)
        evt = BTA_SYS_ERROR_EVT;
    else
        return;
    if (!bta_sys_hw_send(evt, 0)) APPL_TRACE_DEBUG("ERROR bta_sys_hw_btm_cback couldn't send msg");
}
