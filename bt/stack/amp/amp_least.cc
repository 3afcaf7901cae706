/* The AMP manager's physical side (local controller, physical links, remote hosts and
 * their discovery, channel moves, auto-switch) as far as the channel side needs it while
 * no AMP controller is in the build; their own definitions replace these. */
#include <string.h>

#include "amp_int.h"
#include "btu.h"
#include "btu_ext.h"

#define W VMK_WEAK

/* no controller to move to */
W UINT8 amp_chan_move_req(UINT16) {
    return AMP_MOVE_NOT_STARTED;
}

W UINT16 amp_sm_moving(amp_llcb* p, UINT8 event, tAMP_LL_EVT_DATA* d) {
    if (event == AMP_EVT_UL_DATA_REQ) return amp_pass_data_to_l2cap(p, d->p_buf);
    if (event == AMP_EVT_PEER_DATA_IND) {
        amp_pass_data_to_client(p, d->p_buf);
        return AMP_SM_OK;
    }
    return AMP_SM_IGNORED_STATE;
}

/* a peer's move request names a controller we do not have */
W UINT16 amp_sm_move_event(amp_llcb* p, UINT8 event, tAMP_LL_EVT_DATA*) {
    if (event == AMP_EVT_PEER_MOVE_REQ) L2CA_AmpMoveChanRsp(p->cid, 2);
    return AMP_SM_OK;
}

W void amp_rh_fall_back_waiting(UINT16 i_rh, UINT16 i_rc) {
    for (UINT16 k = amp_find_waiting_llcb_by_rh_starting(i_rh, 0); k != AMP_NOT_FOUND;
         k = amp_find_waiting_llcb_by_rh_starting(i_rh, (UINT16)(k + 1)))
        if (i_rc == AMP_NOT_FOUND || amp_cb.llcb[k].i_rc == i_rc)
            amp_ll_sm_exec(&amp_cb.llcb[k], AMP_EVT_UL_USE_BR_EDR, NULL);
}


W void amp_phys_chan_proc_msg(UINT16, const tAMP_MSG_HDR*, const tAMP_MSG_FIELDS*) {}
/* a stored assoc would start the physical link: nothing is started here */
W BOOLEAN amp_start_phys_link_creation(UINT16, UINT16) {
    return FALSE;
}
W void amp_lc_refresh_power_timer(UINT16) {}

/* The waiting channels' side of a physical link, until its own code is in: nothing
 * starts on the link, and the waiting channels' own timers take them to BR/EDR. */
W UINT16 amp_start_l2cap_conn_for_pl(tAMP_PLCB*) {
    return 0;
}
W void amp_process_held_requests(tAMP_LCCB*, tAMP_PLCB*) {}
W UINT8 amp_use_br_edr_for_all_on_rh_rc_lc(UINT16 i_rh, UINT16 i_rc, UINT16) {
    amp_rh_fall_back_waiting(i_rh, i_rc);
    return 1;
}

W tAMP_PLCB* amp_find_operational_pl(const BD_ADDR bd_addr, tAMP_LCCB* lc) {
    if (!lc || !lc->plcb.in_use || lc->plcb.state != AMP_PL_OPERATIONAL ||
        lc->plcb.i_rh >= AMP_MAX_REMOTE_HOSTS)
        return NULL;
    tAMP_RHCB* rh = &amp_cb.rhcb[lc->plcb.i_rh];
    return rh->in_use && !memcmp(rh->bd_addr, bd_addr, BD_ADDR_LEN) ? &lc->plcb : NULL;
}

W void amp_park_create_chan_ind(tAMP_LCCB* lc, amp_llcb* p, UINT8 id) {
    lc->p_held_conn = p;
    lc->held_conn_id = id;
}

W void amp_waiting_use_br_edr(UINT16 i_rh, UINT16 i_rc, UINT16) {
    amp_rh_fall_back_waiting(i_rh, i_rc);
}

/* The physical channel's HCI results, until its own code is in: left unconsumed. */
#define AMP_HCIC_EVT(name)          \
    W BOOLEAN name(UINT8*, UINT8) { \
        return FALSE;               \
    }
#define AMP_HCIC_STATUS(name)      \
    W BOOLEAN name(UINT8, UINT8) { \
        return FALSE;              \
    }
AMP_HCIC_EVT(amp_hcic_physical_link_complete)
AMP_HCIC_EVT(amp_hcic_channel_select_event)
AMP_HCIC_EVT(amp_hcic_disconnect_physical_link_complete)
AMP_HCIC_EVT(amp_hcic_write_rem_assoc_com_compl)
AMP_HCIC_STATUS(amp_hcic_create_phys_link_status)
AMP_HCIC_STATUS(amp_hcic_accept_phys_link_status)
AMP_HCIC_STATUS(amp_hcic_disconnect_physical_link_status)
