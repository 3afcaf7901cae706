/* The FM transmitter while its own module is not in the build: enable and disable are
 * requests to the frame's hardware manager for hardware module BTA_SYS_HW_FMTX, and the power
 * callback removes itself once told the controller's state. Its own definitions
 * replace these. */
#include <string.h>

#include "bta_fmtx_api.h"
#include "bta_sys.h"
#include "gki.h"

static void bta_fmtx_least_hw_cback(int) { bta_sys_hw_unregister(BTA_SYS_HW_FMTX); }

static int bta_fmtx_least_post(UINT16 evt) {
    bta_sys_hw_register(BTA_SYS_HW_FMTX, bta_fmtx_least_hw_cback);
    tBTA_SYS_HW_MSG* p = (tBTA_SYS_HW_MSG*)GKI_getbuf(sizeof(tBTA_SYS_HW_MSG));
    if (p == NULL) return 1;
    memset(p, 0, sizeof *p);
    p->hdr.event = (UINT16)(BTA_SYS_EVT_START(BTA_ID_SYS) | evt);
    p->hw_module = BTA_SYS_HW_FMTX;
    bta_sys_sendmsg(p);
    return 0;
}

VMK_WEAK void BTA_FmtxEnable(tBTA_FMTX_CBACK*) { bta_fmtx_least_post(BTA_SYS_API_ENABLE_EVT); }
VMK_WEAK void BTA_FmtxDisable(void) { bta_fmtx_least_post(BTA_SYS_API_DISABLE_EVT); }
