/* AMP manager start-up and timer dispatch. No AMP controller is in the build yet: the
 * manager starts without a local controller, so every channel runs on BR/EDR. */
#include <string.h>

#include "amp_int.h"
#include "btu.h"

void amp_init(void) {
    memset(&amp_cb, 0, sizeof amp_cb);
    amp_cb.local_mtu = AMP_LOCAL_MTU;
    amp_cb.trace_level = BT_TRACE_LEVEL_WARNING;
    for (int i = 0; i < AMP_MAX_LLCB; i++)
        amp_cb.llcb[i].i_lc = amp_cb.llcb[i].i_rh = amp_cb.llcb[i].i_rc = AMP_NO_INDEX;
    amp_l2cap_if_init();
}

void amp_manager_timeout(tGKI_TIMER_LIST_ENTRY* p_tle) {
    if (!p_tle || !p_tle->param) {
        AMP_TRACE_ERROR("amp_manager_timeout() without timer entry or parameter");
        return;
    }
    switch (p_tle->event) {
        case BTU_TTYPE_AMP_LL:
        case BTU_TTYPE_AMP_LL_MOVE:
        case BTU_TTYPE_AMP_LL_RELEASE:
            amp_ll_timeout(p_tle);
            break;
        case BTU_TTYPE_AMP_DISCOVER: {
            /* the peer never answered our Discover Request */
            tAMP_RHCB* rh = (tAMP_RHCB*)p_tle->param;
            UINT16 i = amp_get_rh_ind(rh);
            if (i == AMP_NOT_FOUND) break;
            AMP_TRACE_WARNING("AMP    Discover Request to BDA: %08x%04x timed out", AMP_BDA_HI(rh->bd_addr),
                              AMP_BDA_LO(rh->bd_addr));
            rh->disc_id = 0;
            amp_rh_fall_back_waiting(i, AMP_NOT_FOUND);
            break;
        }
        default:
            AMP_TRACE_DEBUG("amp_manager_timeout() timer type %d", p_tle->event);
            break;
    }
}
