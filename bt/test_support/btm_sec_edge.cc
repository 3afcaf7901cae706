// The recorded stand-in for the device manager's security and server channel calls (see
// btm_edge.h).
#include <stdio.h>
#include <string.h>

#include "btm_edge.h"
#include "edge_calls.h"

namespace bt_edge {

BtmRecord btm;

void btm_reset() {
    btm = BtmRecord();
}

std::string addr_hex(const UINT8* a) {
    char b[13];
    snprintf(b, sizeof(b), "%02x%02x%02x%02x%02x%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return b;
}

}  // namespace bt_edge

using bt_edge::btm;

BOOLEAN BTM_SetSecurityLevel(BOOLEAN is_originator, const char* p_name, UINT8 service_id, UINT16 sec_level,
                             UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id) {
    bt_edge::log_call("sec %s id %d flags %02x chan %u", is_originator ? "out" : "in", service_id, sec_level,
                      mx_chan_id);
    if (!btm.level_ok) return FALSE;
    btm.levels.push_back(
        {is_originator, service_id, sec_level, psm, mx_proto_id, mx_chan_id, p_name ? p_name : ""});
    btm.services.insert(service_id);
    return TRUE;
}
void BTM_SetOutService(const BD_ADDR, UINT8 service_id, UINT32 mx_chan_id) {
    btm.out_services.push_back(service_id);
    btm.out_chans.push_back(mx_chan_id);
}
UINT8 BTM_SecClrService(UINT8 service_id) {
    bt_edge::log_call("sec_clr %d", service_id);
    btm.cleared.push_back(service_id);
    btm.services.erase(service_id);
    return 1;
}
UINT8 btm_sec_mx_access_request(BD_ADDR bd_addr, UINT16, BOOLEAN, UINT32, UINT32 mx_chan_id,
                                tBTM_SEC_CBACK* p_callback, void* p_ref_data) {
    btm.mx_calls++;
    memcpy(btm.mx_addr, bd_addr, BD_ADDR_LEN);
    btm.mx_chans.push_back(mx_chan_id);
    if (btm.mx_async) {
        btm.mx_cb = p_callback;
        btm.mx_ref = p_ref_data;
        return btm.mx_async_rc;
    }
    if (p_callback) p_callback(bd_addr, p_ref_data, btm.mx_result);
    return btm.mx_result;
}
UINT8 BTM_AllocateSCN(void) {
    return btm.scn_advances ? btm.scn++ : btm.scn;
}
BOOLEAN BTM_FreeSCN(UINT8 scn) {
    bt_edge::log_call("free_scn %d", scn);
    btm.freed_scns.push_back(scn);
    return TRUE;
}
UINT8 BTM_SetEncryption(const BD_ADDR, tBTM_SEC_CBACK*, void*) {
    btm.encryptions++;
    return BTM_CMD_STARTED;
}
// no link is known, so no link has security flags
BOOLEAN BTM_GetSecurityFlags(const BD_ADDR, UINT8*) {
    return FALSE;
}
UINT8 BTM_GetSecurityMode(void) {
    return btm.sec_mode;
}
