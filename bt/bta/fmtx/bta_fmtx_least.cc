/* The FM transmitter while its own module is not in the build: enable and disable are
 * requests to the frame's hardware manager for hardware module 3, and the power
 * callback removes itself once told the controller's state. Its own definitions
 * replace these. */
#include "bta_fmtx_api.h"
#include "bta_sys.h"

static void bta_fmtx_least_hw_cback(int) {
    bta_sys_hw_unregister(BTA_SYS_HW_FMTX);
}

static int bta_fmtx_least_post(UINT8 evt) {
    bta_sys_hw_register(BTA_SYS_HW_FMTX, bta_fmtx_least_hw_cback);
    return bta_sys_hw_send(evt, BTA_SYS_HW_FMTX) ? 0 : 1;
}

VMK_WEAK void BTA_FmtxEnable(tBTA_FMTX_CBACK*) {
    bta_fmtx_least_post(BTA_SYS_API_ENABLE_EVT);
}
VMK_WEAK void BTA_FmtxDisable(void) {
    bta_fmtx_least_post(BTA_SYS_API_DISABLE_EVT);
}
