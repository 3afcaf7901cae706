/* Connection completion of an L2CAP link: the link comes up for its channels, waits
 * for another link to go, or fails. In a file of its own so that tests of the layers
 * below can stand in for it. */
#include <string.h>

#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "l2c_int.h"

static void all_ccbs(l2c_lcb* p_lcb, UINT16 event, void* p_data) {
    for (l2c_ccb *c = p_lcb->ccb_queue.p_first_ccb, *n; c; c = n) {
        n = c->p_next_ccb;
        l2c_csm_execute(c, event, p_data);
    }
}

/* a link in use, this one included, that is about to go away */
static BOOLEAN some_link_going_away(void) {
    return l2cu_lcb_disconnecting();
}

void l2c_link_hci_conn_comp(UINT8 status, UINT16 handle, BD_ADDR p_bda) {
    btm_acl_update_busy_level(3);
    l2c_lcb* p = l2cu_find_lcb_by_bd_addr(p_bda);
    if (!p) {
        L2CAP_TRACE_WARNING("L2CAP got conn_comp for unknown BD_ADDR");
        return;
    }
    if (p->link_state != LINK_CONNECTING) {
        L2CAP_TRACE_ERROR("L2CAP got conn_comp in bad state: %d  status: 0x%d", p->link_state, status);
        if (status != 0) l2c_link_hci_disc_comp(handle, status);
        return;
    }
    p->handle = handle;
    if (status == 0) {
        p->link_state = LINK_CONNECTED;
        l2cu_send_peer_info_req(p, L2CAP_EXTENDED_FEATURES_INFO_TYPE);
        btm_acl_created(p->remote_bd_addr, NULL, NULL, handle, p->link_role);
        if (p->is_bonding && l2cu_start_post_bond_timer(handle)) return;
        l2c_process_held_packets(FALSE);
        btu_stop_timer(&p->timer_entry);
        l2c_conn_info ci;
        memset(&ci, 0, sizeof ci);
        memcpy(ci.bd_addr, p_bda, BD_ADDR_LEN);
        all_ccbs(p, L2CEVT_LP_CONNECT_CFM, &ci);
        if (!p->in_use) return;
        if (p->p_echo_rsp_cb) {
            l2cu_send_peer_echo_req(p, NULL, 0);
            btu_start_timer(&p->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_ECHO_RSP_TOUT);
        } else if (!p->ccb_queue.p_first_ccb) {
            btu_start_timer(&p->timer_entry, BTU_TTYPE_L2CAP_LINK, L2CAP_LINK_STARTUP_TOUT);
        }
        return;
    }
    if (status == 0x09 && some_link_going_away()) {
        p->handle = 0xFFFF;
        p->link_state = LINK_HOLDING;
        return;
    }
    p->link_state = LINK_DISCONNECTING;
    l2c_conn_info ci;
    memset(&ci, 0, sizeof ci);
    memcpy(ci.bd_addr, p_bda, BD_ADDR_LEN);
    ci.status = status;
    all_ccbs(p, L2CEVT_LP_CONNECT_CFM_NEG, &ci);
    if (!p->ccb_queue.p_first_ccb) {
        l2cu_release_lcb(p);
    } else if (status == 0x0B) {
        p->link_state = LINK_CONNECTING;
    } else {
        l2cu_create_conn(p);
    }
}
