// The device manager's tests bring links up and down from the controller's events alone:
// L2CAP's link completion hooks stand in here, reporting every link to the device
// manager as L2CAP does for the links it opened or accepted.
#include <string.h>

#include "btm_int.h"
#include "btu_ext.h"
#include "l2c_int.h"

void l2c_link_hci_conn_comp(UINT8 status, UINT16 handle, BD_ADDR p_bda) {
    // a link L2CAP accepted has the role it asked for; the side that paged this address is
    // master until a role change says otherwise
    l2c_lcb* p = l2cu_find_lcb_by_bd_addr(p_bda);
    UINT8 role = p ? p->link_role : (!memcmp(btm_cb.connecting_bda, p_bda, BD_ADDR_LEN) ? 0 : 1);
    if (p) l2cu_release_lcb(p);
    btm_acl_update_busy_level(3);
    if (status == 0) btm_acl_created(p_bda, NULL, NULL, handle, role);
}

BOOLEAN l2c_link_hci_disc_comp(UINT16 handle, UINT8 reason) {
    UINT8 i = btm_handle_to_acl_index(handle);
    if (i >= MAX_L2CAP_LINKS) return FALSE;
    btm_cb.acl_disc_reason = reason;
    btm_acl_removed(btm_cb.acl_db[i].remote_addr);
    return TRUE;
}
