/* The security manager's checks as far as L2CAP needs them while security itself is not
 * in the build: every channel check is granted at once through its callback, incoming
 * ACL requests go straight to L2CAP, and a disconnection is asked of the controller.
 * Security's own definitions replace these. */
#include <string.h>

#include "btm_int.h"
#include "btu_ext.h"
#include "hcimsgs.h"

BOOLEAN l2c_link_hci_conn_req(BD_ADDR bd_addr);

#define W VMK_WEAK
W UINT8 btm_sec_l2cap_access_req(BD_ADDR bd_addr, UINT16, UINT16, BOOLEAN, tBTM_SEC_CALLBACK* p_callback,
                                 void* p_ref_data) {
    if (p_callback) p_callback(bd_addr, p_ref_data, BTM_SUCCESS);
    return BTM_SUCCESS;
}
W UINT8 btm_sec_mx_access_request(BD_ADDR bd_addr, UINT16, BOOLEAN, UINT32, UINT32,
                                  tBTM_SEC_CALLBACK* p_callback, void* p_ref_data) {
    if (p_callback) p_callback(bd_addr, p_ref_data, BTM_SUCCESS);
    return BTM_SUCCESS;
}
W void btm_sec_abort_access_req(BD_ADDR) {}
W UINT8 btm_sec_disconnect(UINT16 handle, UINT8 reason) {
    return btsnd_hcic_disconnect(handle, reason) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
}
W UINT8 btm_sec_clr_service_by_psm(UINT16) {
    return 0;
}
W void btm_sec_conn_req(BD_ADDR bda, UINT8* dc) {
    memcpy(btm_cb.connecting_bda, bda, BD_ADDR_LEN);
    if (dc) memcpy(btm_cb.connecting_dc, dc, DEV_CLASS_LEN);
    l2c_link_hci_conn_req(bda);
}
/* the page queue moves on with every connection completion */
W void btm_sec_connected(BD_ADDR, UINT16, UINT8, UINT8) {
    btm_acl_resubmit_page();
}
