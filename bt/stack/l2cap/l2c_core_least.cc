/* L2CAP as far as the stack task and the HCI layer need it while L2CAP itself is not in
 * the build: received data is dropped, links are only handed to the device manager,
 * and the controller's ACL buffers count as all free. L2CAP's own definitions replace
 * these. */
#include <string.h>

#include "btm_int.h"
#include "btu_ext.h"
#include "hcimsgs.h"
#include "l2c_hooks.h"

#define W VMK_WEAK
W void l2c_init(void) {}
W void l2c_rcv_acl_data(BT_HDR* p_msg) {
    GKI_freebuf(p_msg);
}
W void l2c_link_segments_xmitted(BT_HDR* p_msg) {
    GKI_freebuf(p_msg);
}
W void l2c_process_timeout(tGKI_TIMER_LIST_ENTRY*) {}
W UINT16 l2c_free_controller_bufs(void) {
    return 0;
}
W UINT16 l2c_controller_buf_count(void) {
    return 0;
}
/* incoming connections this side accepted and that have not completed yet */
static BD_ADDR l2c_least_accepted[MAX_L2CAP_LINKS];
static UINT8 l2c_least_num_accepted;

static BOOLEAN l2c_least_take_accepted(const BD_ADDR bda) {
    for (UINT8 i = 0; i < l2c_least_num_accepted; i++)
        if (!memcmp(l2c_least_accepted[i], bda, BD_ADDR_LEN)) {
            memmove(l2c_least_accepted[i], l2c_least_accepted[i + 1],
                    (size_t)(l2c_least_num_accepted - i - 1) * BD_ADDR_LEN);
            l2c_least_num_accepted--;
            return TRUE;
        }
    return FALSE;
}

W BOOLEAN l2c_link_hci_conn_req(BD_ADDR bd_addr) {
    /* accept and stay slave */
    if (!btsnd_hcic_accept_conn(bd_addr, 1)) return FALSE;
    l2c_least_take_accepted(bd_addr);
    if (l2c_least_num_accepted == MAX_L2CAP_LINKS) {
        memmove(l2c_least_accepted[0], l2c_least_accepted[1], (MAX_L2CAP_LINKS - 1) * BD_ADDR_LEN);
        l2c_least_num_accepted--;
    }
    memcpy(l2c_least_accepted[l2c_least_num_accepted++], bd_addr, BD_ADDR_LEN);
    return TRUE;
}

W void l2c_link_hci_conn_comp(UINT8 status, UINT16 handle, BD_ADDR p_bda) {
    /* the side that paged this address is master until a role change says otherwise */
    BOOLEAN accepted = l2c_least_take_accepted(p_bda);
    BOOLEAN paged = !accepted && !memcmp(btm_cb.connecting_bda, p_bda, BD_ADDR_LEN);
    btm_acl_update_busy_level(3);
    if (status == 0) btm_acl_created(p_bda, NULL, NULL, handle, paged ? 0 : 1);
}
W BOOLEAN l2c_link_hci_disc_comp(UINT16 handle, UINT8 reason) {
    UINT8 i = btm_handle_to_acl_index(handle);
    if (i >= MAX_L2CAP_LINKS) return FALSE;
    btm_cb.acl_disc_reason = reason;
    btm_acl_removed(btm_cb.acl_db[i].remote_addr);
    return TRUE;
}
W void l2c_link_role_changed(BD_ADDR, UINT8, UINT8) {}
W void l2c_link_process_num_completed_pkts(UINT8*) {}
W void l2c_link_hci_qos_violation(UINT16) {}
W void l2c_pin_code_request(BD_ADDR) {}
/* what security asks of L2CAP's links */
W void l2cu_update_lcb_4_bonding(const BD_ADDR, BOOLEAN) {}
W void l2cu_start_post_bond_timer(UINT16) {}
W void l2cu_resubmit_pending_sec_req(const BD_ADDR) {}
W BOOLEAN l2cu_allocate_lcb(const BD_ADDR, BOOLEAN) {
    return TRUE;
}
W BOOLEAN l2cu_create_conn(const BD_ADDR bd_addr) {
    tINQ_DB_ENT* e = btm_inq_db_find(bd_addr);
    return btm_sec_create_conn(bd_addr, btm_cb.devcb.btm_acl_pkt_types_supported,
                               e ? e->inq_info.results.page_scan_rep_mode : 1, 0,
                               e ? e->inq_info.results.clock_offset : 0, 1) != 0;
}
W void l2c_link_processs_num_bufs(UINT16) {}
W void l2cu_device_reset(void) {
    l2c_least_num_accepted = 0;
}
W UINT8 l2c_link_pkts_rcvd(UINT16*, UINT16*) {
    return 0;
}
W void l2cu_set_non_flushable_pbf(BOOLEAN) {}
W BT_HDR* l2cap_link_chk_pkt_start(BT_HDR* p_cur_msg) {
    return p_cur_msg;
}
W BOOLEAN l2cap_link_chk_pkt_end(void) {
    return TRUE;
}
