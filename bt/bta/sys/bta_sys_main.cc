/* The frame: module registration, routing of the stack task's mailbox 2, the
 * application layer's timer list and the disable fan-out of a hardware module. */
#include <string.h>

#include "bt_trace.h"
#include "bta_sys_int.h"
#include "btm_api.h"
#include "btu.h"

// Declared by hand here so that bta_sys_init can call it as its last step.
void bta_ar_init(void);

#define BTA_SYS_TIMER_PERIOD 1000

static const tBTA_SYS_CFG bta_sys_cfg = {TASK_MBOX_2, TIMER_1, BT_TRACE_LEVEL_WARNING};
const tBTA_SYS_CFG* p_bta_sys_cfg = &bta_sys_cfg;

tBTA_SYS_CB bta_sys_cb;

static const tBTA_SYS_ID_REG bta_sys_hw_reg = {bta_sys_sm_execute, NULL};

void bta_sys_init(void) {
    // Clearing comes first: it wipes the registrations, hardware state and timer list that the
    // later steps fill in.
    memset(&bta_sys_cb, 0, sizeof bta_sys_cb);
    ptim_init(&bta_sys_cb.ptim_cb, BTA_SYS_TIMER_PERIOD, p_bta_sys_cfg->timer);
    // The calling task becomes the receiver of bta_sys_sendmsg, so this must run in the task that
    // will dispatch the messages.
    bta_sys_cb.task_id = GKI_get_taskid();
    static const tBTU_SYS_HANDLERS sys_handlers = {BTU_SYS_HANDLERS(BTU_HANDLER_ENTRY)};
    btu_register_sys_handlers(&sys_handlers);
    appl_trace_level = p_bta_sys_cfg->trace_level;
    bta_sys_register(BTA_ID_SYS, &bta_sys_hw_reg);
    BTM_RegisterForDeviceStatusNotif(bta_sys_hw_btm_cback);
    bta_ar_init();
}

void bta_sys_register(UINT8 id, const tBTA_SYS_ID_REG* p_reg) {
    if (id >= BTA_ID_MAX) return;
    // The table keeps the pointer and not a copy, so the caller's structure must outlive the
    // registration. A second call for the same id replaces the first.
    bta_sys_cb.reg[id] = p_reg;
    bta_sys_cb.is_reg[id] = TRUE;
}

/* The handler stays: late events of the id still reach it. */
void bta_sys_deregister(UINT8 id) {
    if (id < BTA_ID_MAX) bta_sys_cb.is_reg[id] = FALSE;
}

BOOLEAN bta_sys_is_register(UINT8 id) {
    return id < BTA_ID_MAX ? bta_sys_cb.is_reg[id] : FALSE;
}

void bta_sys_sendmsg(void* p_msg) {
    GKI_send_msg(bta_sys_cb.task_id, p_bta_sys_cfg->mbox, p_msg);
}

void bta_sys_event(BT_HDR* p_msg) {
    APPL_TRACE_DEBUG("BTA got event 0x%x", p_msg->event);
    // The high byte of an event is the module id and the low byte is left to the module: 0x1A05
    // goes to id 26.
    UINT8 id = (UINT8)(p_msg->event >> 8);
    if (id < BTA_ID_MAX && bta_sys_cb.reg[id] != NULL && bta_sys_cb.reg[id]->hdl_event != NULL) {
        // A handler that returns zero has taken over the buffer and must free it itself; otherwise
        // it must not keep the pointer.
        if (bta_sys_cb.reg[id]->hdl_event(p_msg)) GKI_freebuf(p_msg);
        return;
    }
    APPL_TRACE_WARNING("BTA got unregistered event id %d", id);
    GKI_freebuf(p_msg);
}

void bta_sys_set_trace_level(UINT8 level) {
    appl_trace_level = level;
}

void bta_sys_disable_timers(void) {
    bta_sys_cb.timers_disabled = TRUE;
}

void bta_sys_timer_update(void) {
    // While the flag is set the list does not age, so running timers stay queued and do not
    // expire.
    if (!bta_sys_cb.timers_disabled) ptim_timer_update(&bta_sys_cb.ptim_cb);
}

void bta_sys_start_timer(tGKI_TIMER_LIST_ENTRY* p_tle, UINT16 type, INT32 timeout) {
    ptim_start_timer(&bta_sys_cb.ptim_cb, p_tle, type, timeout);
}

void bta_sys_stop_timer(tGKI_TIMER_LIST_ENTRY* p_tle) {
    ptim_stop_timer(&bta_sys_cb.ptim_cb, p_tle);
}

void bta_sys_hw_register(UINT8 module, tBTA_SYS_HW_CBACK* cback) {
    if (module < BTA_SYS_MAX_HW_MODULES) bta_sys_cb.hw_cback[module] = cback;
}

void bta_sys_hw_unregister(UINT8 module) {
    if (module < BTA_SYS_MAX_HW_MODULES) bta_sys_cb.hw_cback[module] = NULL;
}

void bta_sys_disable(UINT8 module) {
    int first, last;
    switch (module) {
        case BTA_SYS_HW_BLUETOOTH:
            first = BTA_ID_DM;
            // The range is inclusive, so ids from BTA_ID_DM up to and including 30 are visited.
            last = 30;
            break;
        case BTA_SYS_HW_FMRX:
            first = last = BTA_ID_FM;
            break;
        case BTA_SYS_HW_FMTX:
            first = last = BTA_ID_FMTX;
            break;
        case BTA_SYS_HW_GPS:
            first = last = BTA_ID_GPS;
            break;
        default:
            APPL_TRACE_WARNING("bta_sys_disable: unkown module");
            return;
    }
    for (int id = first; id <= last; id++) {
        const tBTA_SYS_ID_REG* r = bta_sys_cb.reg[id];
        // The is_reg test matters because deregistering leaves the reg pointer in place; a module
        // may also have no disable function.
        if (r != NULL && bta_sys_cb.is_reg[id] && r->disable != NULL) r->disable();
    }
}
