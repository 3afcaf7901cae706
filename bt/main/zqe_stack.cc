/* The stack's start-up, run by the stack task once the transport is open: the layers'
 * inits in their order, from the bottom, then the application layer. The daemon core hands
 * it to BTU (BTU_SetStartup) before the task starts; each layer's init makes its own
 * registrations with the layers below it. */
#include "btu.h"
#include "btu_ext.h"
#include "gki.h"
#include "vmk_cfg.h"
#include "zqe_main.h"

#ifdef VMKD_TEST_ENTRY
void btm_test_entry_init(void);
#endif

void btu_init_core(void) {
    btm_init();
    l2c_init();
    amp_init();
    sdp_init();
    btm_discovery_db_init();
#ifdef VMKD_TEST_ENTRY
    btm_test_entry_init();
#endif
}

void ZQE_InitStack(void) {
    RFCOMM_Init();
    DUN_Init();
    OBX_Init();
    BIP_Init();
    BTA_BicInit();
    GOEP_Init();
    BPP_Init();
    BNEP_Init();
    PAN_Init();
    A2D_Init();
    AVRC_Init();
    GAP_Init();
    SAP_Init();
    HID_HostInit();
}

void zqe_stack_startup(void) {
    btu_init_core();
    ZQE_InitStack();
    bta_sys_init();
    GKI_send_event(APPL_TASK, ZQE_APPL_STARTUP_EVT);
    ZQE_InitTraceLevels();
}
