/* The FM receiver while its own module is not in the build: enable and disable are
 * requests to the frame's hardware manager for hardware module 2, and the power
 * callback removes itself once told the controller's state. Its own definitions
 * replace these. */
#include "bta_fm_api.h"
#include "bta_sys.h"

static void bta_fm_least_hw_cback(int) {
    bta_sys_hw_unregister(BTA_SYS_HW_FMRX);
}

static int bta_fm_least_post(UINT8 evt) {
    bta_sys_hw_register(BTA_SYS_HW_FMRX, bta_fm_least_hw_cback);
    return bta_sys_hw_send(evt, BTA_SYS_HW_FMRX) ? 0 : 1;
}

VMK_WEAK void BTA_FmEnable(UINT8, tBTA_FM_CBACK*, UINT8) {
    bta_fm_least_post(BTA_SYS_API_ENABLE_EVT);
}
VMK_WEAK void BTA_FmDisable(void) {
    bta_fm_least_post(BTA_SYS_API_DISABLE_EVT);
}
