/* The frame's control block and configuration: shared by the frame's own files. */
#ifndef BTA_SYS_INT_H
#define BTA_SYS_INT_H

#include "bta_sys.h"

typedef struct {
    UINT8 mbox;
    UINT8 timer;
    UINT8 trace_level;
} tBTA_SYS_CFG;

extern const tBTA_SYS_CFG* p_bta_sys_cfg;

typedef struct {
    const tBTA_SYS_ID_REG* reg[BTA_ID_MAX];
    UINT8 is_reg[BTA_ID_MAX];
    tPTIM ptim_cb;
    UINT8 task_id;
    UINT8 timers_disabled;
    UINT8 hw_state;
    tBTA_SYS_HW_CBACK* hw_cback[BTA_SYS_MAX_HW_MODULES];
    UINT32 active_modules;
    tBTA_SYS_CONN_CBACK* prm_cb;
    tBTA_SYS_CONN_CBACK* ppm_cb;
    tBTA_SYS_CONN_POLICY_CBACK* p_policy_cb;
    tBTA_SYS_CONN_SCO_CBACK* p_sco_cb;
    tBTA_SYS_ROLE_SWITCH_CBACK* p_role_cb;
    tBTA_SYS_EIR_CBACK* eir_cb;
} tBTA_SYS_CB;

extern tBTA_SYS_CB bta_sys_cb;

#endif
