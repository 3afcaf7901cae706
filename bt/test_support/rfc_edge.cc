// What RFCOMM asks of the stack under it besides the channel (see rfc_edge.h).
#include "rfc_edge.h"

#include "btm_int.h"
#include "disp_gates.h"

namespace bt_edge {

RfcBelow rfc_below;

bool rfc_fire(tGKI_TIMER_LIST_ENTRY* p_tle) {
    if (!rfc_below.timers.count(p_tle)) return false;
    tBTU_TIMER_CALLBACK* handler = nullptr;
    for (auto& r : rfc_below.routes)
        if (p_tle->event >= r.first.first && p_tle->event <= r.first.second) handler = r.second;
    if (!handler) return false;
    rfc_below.timers.erase(p_tle);
    p_tle->active = FALSE;
    handler(p_tle);
    return true;
}

}  // namespace bt_edge

using bt_edge::rfc_below;

BOOLEAN btu_route_timer_types(UINT16 first, UINT16 last, BOOLEAN, tBTU_TIMER_CALLBACK* handler) {
    rfc_below.routes.push_back({{first, last}, handler});
    return TRUE;
}
void btu_start_timer(tGKI_TIMER_LIST_ENTRY* p_tle, UINT16 type, UINT32 timeout_sec) {
    p_tle->event = type;
    p_tle->active = TRUE;
    rfc_below.timers[p_tle] = timeout_sec;
}
void btu_stop_timer(tGKI_TIMER_LIST_ENTRY* p_tle) {
    if (!p_tle) return;
    p_tle->active = FALSE;
    rfc_below.timers.erase(p_tle);
}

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
