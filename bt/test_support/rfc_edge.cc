// What RFCOMM asks of the stack under it besides the channel (see rfc_edge.h).
#include "rfc_edge.h"

#include "btm_int.h"
#include "disp_gates.h"

namespace bt_edge {

RfcBelow rfc_below;

}  // namespace bt_edge

using bt_edge::rfc_below;

UINT8 btm_sec_mx_access_request(BD_ADDR bd_addr, UINT16, BOOLEAN, UINT32, UINT32, tBTM_SEC_CBACK* p_callback,
                                void* p_ref_data) {
    rfc_below.sec_requests++;
    if (rfc_below.sec_hold) return BTM_CMD_STARTED;
    if (p_callback) p_callback(bd_addr, p_ref_data, rfc_below.sec_result);
    return rfc_below.sec_result;
}
void btm_sec_abort_access_req(const BD_ADDR) {}
UINT16 btm_get_max_packet_size(const BD_ADDR) {
    return rfc_below.packet_size;
}
// the protocol trace's gate: closed
void DispRFCOMMFrame(BT_HDR*, BOOLEAN) {}
