/* What the AMP manager still lacks: the waiting channels' fall-back when their remote
 * host or controller goes, the local controller's power timer and parking a Create
 * Channel Request that arrives while the controller is busy. */
#include <string.h>

#include "amp_int.h"
#include "btu.h"
#include "btu_ext.h"

#define W VMK_WEAK

W void amp_rh_fall_back_waiting(UINT16 i_rh, UINT16 i_rc) {
    for (UINT16 k = amp_find_waiting_llcb_by_rh_starting(i_rh, 0); k != AMP_NOT_FOUND;
         k = amp_find_waiting_llcb_by_rh_starting(i_rh, (UINT16)(k + 1)))
        if (i_rc == AMP_NOT_FOUND || amp_cb.llcb[k].i_rc == i_rc)
            amp_ll_sm_exec(&amp_cb.llcb[k], AMP_EVT_UL_USE_BR_EDR, NULL);
}

W void amp_lc_refresh_power_timer(UINT16) {}

W void amp_park_create_chan_ind(tAMP_LCCB* lc, amp_llcb* p, UINT8 id) {
    lc->p_held_conn = p;
    lc->held_conn_id = id;
}
