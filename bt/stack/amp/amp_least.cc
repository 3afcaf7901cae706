/* The AMP manager's physical side (local controller, physical links, remote hosts and
 * their discovery, channel moves, auto-switch) as far as the channel side needs it while
 * no AMP controller is in the build; their own definitions replace these. */
#include <string.h>

#include "amp_int.h"
#include "btu.h"
#include "btu_ext.h"

#define W VMK_WEAK

W tAMP_RHCB* amp_add_rem_host(const BD_ADDR bd_addr, UINT8 state) {
    UINT16 i = amp_find_rhcb_free();
    if (i == AMP_NOT_FOUND) return NULL;
    tAMP_RHCB* rh = &amp_cb.rhcb[i];
    memset(rh, 0, sizeof *rh);
    rh->in_use = 1;
    rh->state = state;
    memcpy(rh->bd_addr, bd_addr, BD_ADDR_LEN);
    amp_cb.rhs_num++;
    return rh;
}

W void amp_remove_rem_host(tAMP_RHCB* rh) {
    if (!rh || !rh->in_use) return;
    btu_stop_timer(&rh->disc_timer);
    btu_stop_timer(&rh->chg_timer);
    for (int i = 0; i < AMP_MAX_REMOTE_CTRLS; i++)
        if (rh->rc[i].p_assoc) GKI_freebuf(rh->rc[i].p_assoc);
    UINT16 i_rh = amp_get_rh_ind(rh);
    rh->in_use = 0;
    if (amp_cb.rhs_num) amp_cb.rhs_num--;
    amp_rh_fall_back_waiting(i_rh, AMP_NOT_FOUND);
}

W void amp_rh_proc_discover_req(tAMP_RHCB* rh, UINT8, const tAMP_MSG_FIELDS* f) {
    rh->mtu = f->mtu;
    rh->discovered_us = 1;
}

/* the peer's controllers as its Discover Response lists them, BR/EDR left out */
W BOOLEAN amp_rh_store_discover_rsp(tAMP_RHCB* rh, const tAMP_MSG_FIELDS* f) {
    rh->mtu = f->mtu;
    rh->disc_rsp_rcvd = 1;
    rh->num_rc = 0;
    for (int i = 0; i < f->num_ctrls && rh->num_rc < AMP_MAX_REMOTE_CTRLS; i++) {
        if (f->ctrl_id[i] == 0) continue;
        tAMP_RC* rc = &rh->rc[rh->num_rc++];
        memset(rc, 0, sizeof *rc);
        rc->in_use = 1;
        rc->id = f->ctrl_id[i];
        rc->ctrl_type = f->ctrl_type[i];
        rc->amp_status = f->ctrl_status[i];
    }
    return TRUE;
}

W void amp_rh_announce_best_pair(tAMP_RHCB*) {}

W void amp_rh_fall_back_waiting(UINT16 i_rh, UINT16 i_rc) {
    for (UINT16 k = amp_find_waiting_llcb_by_rh_starting(i_rh, 0); k != AMP_NOT_FOUND;
         k = amp_find_waiting_llcb_by_rh_starting(i_rh, (UINT16)(k + 1)))
        if (i_rc == AMP_NOT_FOUND || amp_cb.llcb[k].i_rc == i_rc)
            amp_ll_sm_exec(&amp_cb.llcb[k], AMP_EVT_UL_USE_BR_EDR, NULL);
}

W void amp_rh_proc_change_notify(tAMP_RHCB*, const tAMP_MSG_FIELDS*) {}
W void amp_rh_proc_get_info_req(tAMP_RHCB*, UINT8, UINT16, const tAMP_MSG_FIELDS*) {}
W void amp_rh_proc_get_assoc_req(tAMP_RHCB*, UINT8, UINT16, const tAMP_MSG_FIELDS*) {}

W BOOLEAN amp_rh_store_get_info_rsp(tAMP_RHCB*, tAMP_RC* rc, const tAMP_MSG_FIELDS* f) {
    if (f->status != 0) return FALSE;
    rc->info = f->info;
    rc->info_valid = 1;
    return TRUE;
}

W BOOLEAN amp_rh_store_get_assoc_rsp(tAMP_RHCB*, tAMP_RC*, const tAMP_MSG_FIELDS* f) {
    return f->status == 0;
}

W void amp_as_count(amp_llcb*, UINT16) {}
W void amp_as_start_rc_counting(amp_llcb*) {}
W void amp_lc_refresh_power_timer(UINT16) {}

W void amp_rh_prepare_info_or_assoc(amp_llcb* p) {
    if (p->i_rh >= AMP_MAX_REMOTE_HOSTS || p->i_rc >= AMP_MAX_REMOTE_CTRLS) return;
    tAMP_RHCB* rh = &amp_cb.rhcb[p->i_rh];
    tAMP_RC* rc = &rh->rc[p->i_rc];
    if (rc->info_valid) {
        amp_send_get_amp_assoc_request(rh, rc);
        p->subst = AMP_WAIT_REMOTE_CONTROLLER_ASSOC;
    } else {
        amp_send_get_info_request(rh, rc);
        p->subst = AMP_WAIT_REMOTE_CONTROLLER_INFO;
    }
}

/* the waiting channel's own timer takes it to BR/EDR */
W void amp_pl_sm_create(tAMP_PLCB*, UINT16, UINT8) {}

/* the physical link's machine: a disconnect ends the link, a link still IDLE ignores it */
W void amp_pl_sm_exec(tAMP_PLCB* pl, UINT8 event, void*) {
    if (pl && pl->in_use && pl->state != AMP_PL_IDLE && event == AMP_PL_EVT_DISCON_REQ) amp_pl_disconnect(pl);
}

W void amp_pl_disconnect(tAMP_PLCB* pl) {
    if (pl) pl->in_use = 0;
}

W void amp_pl_start_inact_timer(tAMP_PLCB*, UINT32) {}
W void amp_pl_stop_inact_timer(tAMP_PLCB*) {}

W void amp_park_create_chan_ind(tAMP_LCCB* lc, amp_llcb* p, UINT8 id) {
    lc->p_held_conn = p;
    lc->held_conn_id = id;
}

/* The local controller and the physical channel's HCI results, until their own parts
 * take them: the controller is accepted and every result is left unconsumed. */
W BOOLEAN AMP_Add_LC(UINT16 i_lc, UINT8* p_hci_info) {
    return i_lc == 0 && p_hci_info != NULL;
}
W BOOLEAN AMP_Remove_LC(UINT16 i_lc) {
    return i_lc == 0;
}
W void AMP_DeviceResetComplete(UINT16) {}
W BOOLEAN amp_hcic_read_local_amp_info_resp(UINT8*, UINT8) {
    return FALSE;
}
W BOOLEAN amp_hcic_read_local_amp_assoc_resp(UINT8*, UINT8, UINT16) {
    return FALSE;
}
#define AMP_HCIC_EVT(name)          \
    W BOOLEAN name(UINT8*, UINT8) { \
        return FALSE;               \
    }
#define AMP_HCIC_STATUS(name)      \
    W BOOLEAN name(UINT8, UINT8) { \
        return FALSE;              \
    }
AMP_HCIC_EVT(amp_hcic_logical_link_complete)
AMP_HCIC_EVT(amp_hcic_disconnect_logical_link_complete)
AMP_HCIC_EVT(amp_hcic_flow_spec_modify_complete)
AMP_HCIC_EVT(amp_hcic_cancel_logical_link_complete)
AMP_HCIC_STATUS(amp_hcic_create_logical_link_status)
AMP_HCIC_STATUS(amp_hcic_accept_logical_link_status)
AMP_HCIC_STATUS(amp_hcic_disconnect_logical_link_status)
AMP_HCIC_STATUS(amp_hcic_flow_spec_modif_status)
