/* Disconnection completion of an L2CAP link: the channels are told, and the link is
 * released or opened again for the channels that wait. In a file of its own so that
 * tests of the layers below can stand in for it. */
#include <string.h>

#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "l2c_int.h"

static void all_ccbs(l2c_lcb* p_lcb, UINT16 event, void* p_data, l2c_ccb* except) {
    for (l2c_ccb *c = p_lcb->ccb_queue.p_first_ccb, *n; c; c = n) {
        n = c->p_next_ccb;
        if (c != except) l2c_csm_execute(c, event, p_data);
    }
}

BOOLEAN l2c_link_hci_disc_comp(UINT16 handle, UINT8 reason) {
    l2c_lcb* p = l2cu_find_lcb_by_handle(handle);
    BOOLEAN known = p != NULL;
    if (p) {
        if (btm_get_acl_disc_reason_code() != 0x0E) btm_cb.acl_disc_reason = reason;
        p->link_state = LINK_DISCONNECTING;
        l2c_ccb* pending = p->p_pending_ccb;
        all_ccbs(p, L2CEVT_LP_DISCONNECT_IND, &reason, pending);
        btm_sco_acl_removed(p->remote_bd_addr);
        if (p->ccb_queue.p_first_ccb) {
            for (int i = 0; i < L2CAP_NUM_FIXED_CHNLS; i++) {
                if (!p->p_fixed_ccbs[i]) continue;
                l2c_ccb* f = p->p_fixed_ccbs[i];
                p->p_fixed_ccbs[i] = NULL;
                if (l2cb.fixed_reg[i].pL2CA_FixedConn_Cb)
                    l2cb.fixed_reg[i].pL2CA_FixedConn_Cb(p->remote_bd_addr, FALSE, 0);
                l2cu_release_ccb(f);
            }
            L2CAP_TRACE_DEBUG("l2c_link_hci_disc_comp: Restarting pending ACL request");
            /* the device manager forgets the old link before a new one comes up */
            btm_acl_removed(p->remote_bd_addr);
            p->handle = 0xFFFF;
            p->link_state = LINK_IDLE;
            if (l2cu_create_conn(p)) {
                p->p_pending_ccb = NULL;
            }
        } else {
            p->p_pending_ccb = NULL;
            l2cu_release_lcb(p);
        }
    }
    l2c_lcb* h = l2cu_find_lcb_by_state(LINK_HOLDING);
    if (h) l2cu_create_conn(h);
    return known;
}
