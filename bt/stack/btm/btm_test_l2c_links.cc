// The device manager's tests bring links up and down from the controller's events alone:
// L2CAP's link completion hooks stand in here, reporting every link to the device
// manager as L2CAP does for the links it opened or accepted.
#include <string.h>

#include "btm_int.h"
#include "btu_ext.h"

void l2c_link_hci_conn_comp(UINT8 status, UINT16 handle, BD_ADDR p_bda) {
    // the side that paged this address is master until a role change says otherwise
    BOOLEAN paged = btm_cb.paging && !memcmp(btm_cb.connecting_bda, p_bda, BD_ADDR_LEN);
    btm_acl_update_busy_level(3);
    if (status == 0) btm_acl_created(p_bda, NULL, NULL, handle, paged ? 0 : 1);
    btm_acl_resubmit_page();
}

// security's part of a connection completion: here after the role was taken above
void btm_sec_connected(BD_ADDR, UINT16, UINT8, UINT8) {}

BOOLEAN l2c_link_hci_disc_comp(UINT16 handle, UINT8 reason) {
    UINT8 i = btm_handle_to_acl_index(handle);
    if (i >= MAX_L2CAP_LINKS) return FALSE;
    btm_cb.acl_disc_reason = reason;
    btm_acl_removed(btm_cb.acl_db[i].remote_addr);
    return TRUE;
}
