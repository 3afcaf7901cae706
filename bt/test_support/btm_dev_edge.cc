// The recorded stand-in for the device manager's local device state, address and name and
// the last link's disconnection reason (see btm_edge.h).
#include "btm_edge.h"

using bt_edge::btm;

BOOLEAN BTM_IsDeviceUp(void) {
    return btm.device_up;
}
UINT8 BTM_ReadLocalDeviceAddr(tBTM_CMPL_CB* p_cb) {
    if (p_cb) p_cb(btm.local_addr);
    return BTM_SUCCESS;
}
UINT8 btm_get_acl_disc_reason_code(void) {
    return btm.acl_disc_reason;
}
UINT8 BTM_ReadLocalDeviceName(char** p_name) {
    *p_name = &btm.local_name[0];
    return BTM_SUCCESS;
}
