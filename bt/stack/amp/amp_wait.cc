/* AMP manager: the channels that wait for an AMP. When a physical link comes up the
 * channels parked for it start on it and the BR/EDR channels that want an AMP move there;
 * when the AMP route fails they fall back to BR/EDR. Peer requests held while the local
 * side was still accepting the link are served once it is up. Stack task only. */
#include <string.h>

#include "amp_int.h"

static BOOLEAN waiting_on(const amp_llcb* p, UINT16 i_rh) {
    return p->in_use && p->state == AMP_LOG_LINK_WAITING && p->i_rh == i_rh;
}

UINT16 amp_start_l2cap_conn_with_cid(UINT16 i_lc, UINT16 i_pl, amp_llcb* p) {
    if (i_lc != 0 || i_pl != 0 || !p) return AMP_SM_BAD_ARG;
    tAMP_LL_EVT_DATA d;
    memset(&d, 0, sizeof d);
    d.i_lc = i_lc;
    return amp_ll_sm_exec(p, AMP_EVT_UL_CREATE_FROM_WAIT, &d);
}

UINT16 amp_start_l2cap_conn_for_pl(tAMP_PLCB* pl) {
    tAMP_LCCB* lc = &amp_cb.lccb[0];
    if (!pl || pl != &lc->plcb || pl->i_rh >= AMP_MAX_REMOTE_HOSTS || pl->i_rc >= AMP_MAX_REMOTE_CTRLS)
        return 0;
    UINT16 i_rh = pl->i_rh, i_rc = pl->i_rc;
    tAMP_RHCB* rh = &amp_cb.rhcb[i_rh];
    UINT16 n = 0;
    for (UINT16 i = amp_find_llcb_by_state_subst_rh_rc_lc(AMP_LOG_LINK_WAITING, AMP_ANY_SUBST, i_rh, i_rc, 0);
         i != AMP_NOT_FOUND;
         i = amp_find_llcb_by_state_subst_rh_rc_lc(AMP_LOG_LINK_WAITING, AMP_ANY_SUBST, i_rh, i_rc, i + 1))
        if (amp_start_l2cap_conn_with_cid(0, 0, &amp_cb.llcb[i]) == AMP_SM_OK) n++;
    tAMP_LL_EVT_DATA d;
    memset(&d, 0, sizeof d);
    d.lc_id = lc->lc_id;
    d.rc_id = rh->rc[i_rc].id;
    for (UINT16 i = amp_find_move_llcb_by_rh_rc_starting(AMP_MOVE_STATE_CREATE_PHY, i_rh, i_rc, 0);
         i != AMP_NOT_FOUND;
         i = amp_find_move_llcb_by_rh_rc_starting(AMP_MOVE_STATE_CREATE_PHY, i_rh, i_rc, i + 1)) {
        amp_llcb* p = &amp_cb.llcb[i];
        AMP_TRACE_EVENT("AMP - Go to SM to move CID 0x%04x to Ctrlr IDs: local %x, remote: %x", p->cid,
                        d.lc_id, d.rc_id);
        if (amp_ll_sm_exec(p, AMP_EVT_UL_MOVE_REQ, &d) != AMP_SM_OK) break;
        n++;
    }
    for (int i = 0; i < AMP_MAX_LLCB; i++) {
        amp_llcb* p = &amp_cb.llcb[i];
        if (!p->in_use || p->state != AMP_BR_EDR || memcmp(p->bd_addr, rh->bd_addr, BD_ADDR_LEN) != 0)
            continue;
        UINT32 c = amp_effective_criteria(p, rh);
        if (c < AMP_USE_AMP_IF_PHYS_LINK_UP_MOVE || c > AMP_USE_AMP_PREFERRED) continue;
        if (amp_ll_sm_exec(p, AMP_EVT_UL_MOVE_REQ, &d) == AMP_SM_OK) n++;
    }
    return n;
}

UINT16 amp_use_br_edr_for_one(amp_llcb* p) {
    return amp_ll_sm_exec(p, AMP_EVT_UL_USE_BR_EDR, NULL);
}

/* the event to every waiting channel of the host that matches; i_rc or i_lc 0xFFFF: any */
static UINT8 all_waiting(UINT16 i_rh, UINT16 i_rc, UINT16 i_lc, UINT8 event) {
    if (i_rh >= AMP_MAX_REMOTE_HOSTS) return 0;
    for (int i = 0; i < AMP_MAX_LLCB; i++) {
        amp_llcb* p = &amp_cb.llcb[i];
        if (!waiting_on(p, i_rh)) continue;
        if (i_rc != AMP_NOT_FOUND && p->i_rc != i_rc) continue;
        if (i_lc != AMP_NOT_FOUND && p->i_lc != i_lc) continue;
        amp_ll_sm_exec(p, event, NULL);
    }
    return 1;
}

UINT8 amp_use_br_edr_for_all_on_rh(UINT16 i_rh) {
    return all_waiting(i_rh, AMP_NOT_FOUND, AMP_NOT_FOUND, AMP_EVT_UL_USE_BR_EDR);
}

UINT8 amp_use_br_edr_for_all_on_rh_rc(UINT16 i_rh, UINT16 i_rc) {
    if (i_rc >= AMP_MAX_REMOTE_CTRLS) return 0;
    return all_waiting(i_rh, i_rc, AMP_NOT_FOUND, AMP_EVT_UL_USE_BR_EDR);
}

UINT8 amp_use_br_edr_for_all_on_rh_rc_lc(UINT16 i_rh, UINT16 i_rc, UINT16 i_lc) {
    if (i_rc >= AMP_MAX_REMOTE_CTRLS || i_lc != 0) return 0;
    return all_waiting(i_rh, i_rc, i_lc, AMP_EVT_UL_USE_BR_EDR);
}

UINT8 amp_amp_mgr_is_absent_on_rh(UINT16 i_rh) {
    return all_waiting(i_rh, AMP_NOT_FOUND, AMP_NOT_FOUND, AMP_EVT_UL_FROM_WAIT_ON_AMP_MGR_ABSENT);
}

void amp_waiting_use_br_edr(UINT16 i_rh, UINT16 i_rc, UINT16 i_lc) {
    amp_use_br_edr_for_all_on_rh_rc_lc(i_rh, i_rc, i_lc);
}

void amp_process_held_requests(tAMP_LCCB* lc, tAMP_PLCB* pl) {
    if (!lc || !pl) {
        AMP_TRACE_ERROR("AMP    amp_process_held_requests() rcvd invalid p_lc and/or p_pl");
        return;
    }
    amp_llcb* p = lc->p_held_conn;
    if (p && p->in_use && memcmp(p->bd_addr, pl->bd_addr, BD_ADDR_LEN) == 0) {
        AMP_TRACE_DEBUG("AMP - amp_process_held_requests found connect, CID: 0x%04x", p->cid);
        lc->p_held_conn = NULL;
        pl->num_chan++;
        p->p_pl = pl;
        if (p->state == AMP_AMP_CONFIG && p->subst == AMP_WAIT_CONFIG) {
            AMP_TRACE_EVENT("AMP - Calling Connect_Ind_Cb() after hold, CID: 0x%04x", p->cid);
            if (p->p_rcb && p->p_rcb->cb.pAMP_ConnectInd_Cb)
                p->p_rcb->cb.pAMP_ConnectInd_Cb(p->bd_addr, p->cid, p->p_rcb->psm, lc->held_conn_id);
        } else {
            AMP_TRACE_WARNING(
                "AMP - amp_process_held_requests found in wrong state, CID: 0x%04x state:0x%02x subst:0x%02x",
                p->cid, p->state, p->subst);
        }
    }
    p = lc->p_held_move;
    if (p && p->in_use && memcmp(p->bd_addr, pl->bd_addr, BD_ADDR_LEN) == 0) {
        AMP_TRACE_EVENT("AMP - amp_process_held_requests found move, CID: 0x%04x", p->cid);
        lc->p_held_move = NULL;
        p->p_move_pl = pl;
        p->move_amp_idx = lc->amp_idx;
        pl->num_chan++;
        if (p->subst == AMP_MOVE_RCVD_MOVE_IND && p->move_ll_status == AMP_MOVE_LL_IN_PROGRESS) {
            amp_move_resume_held(p);
        } else {
            AMP_TRACE_WARNING(
                "AMP - amp_process_held_requests found in wrong state, CID: 0x%04x subst:0x%02x "
                "create_status:0x%02x",
                p->cid, p->subst, p->move_ll_status);
        }
    }
}
