#include "hidh_test_stubs.h"

#include <string.h>

#include "btu.h"

HidFake hid_fake;

void hid_fake_reset() {
    hid_fake = HidFake{};
    bt_edge::l2ca_reset();
}

void hid_fake_fire(tGKI_TIMER_LIST_ENTRY* p_tle) {
    hid_fake.timers.erase(p_tle);
    p_tle->active = FALSE;
    hidh_proc_repage_timeout(p_tle);
}

BOOLEAN btu_route_timer_types(UINT16, UINT16, BOOLEAN, tBTU_TIMER_CALLBACK*) {
    return TRUE;
}
void btu_start_timer(tGKI_TIMER_LIST_ENTRY* p_tle, UINT16 type, UINT32 timeout_sec) {
    p_tle->event = type;
    p_tle->active = TRUE;
    hid_fake.timers[p_tle] = timeout_sec;
}
void btu_stop_timer(tGKI_TIMER_LIST_ENTRY* p_tle) {
    p_tle->active = FALSE;
    hid_fake.timers.erase(p_tle);
}

UINT8 btm_sec_mx_access_request(BD_ADDR bd_addr, UINT16, BOOLEAN, UINT32, UINT32, tBTM_SEC_CBACK* p_callback,
                                void* p_ref_data) {
    hid_fake.sec_cb = p_callback;
    hid_fake.sec_ref = p_ref_data;
    if (!hid_fake.sec_async) {
        p_callback(bd_addr, p_ref_data, hid_fake.sec_result);
        return hid_fake.sec_result;
    }
    return BTM_CMD_STARTED;
}
BOOLEAN BTM_SetSecurityLevel(BOOLEAN is_originator, const char*, UINT8 service_id, UINT16 sec_level,
                             UINT16 psm, UINT32, UINT32 mx_chan_id) {
    hid_fake.sec_levels.push_back({is_originator, service_id, sec_level, psm, mx_chan_id});
    return TRUE;
}
void BTM_SetOutService(const BD_ADDR, UINT8, UINT32) {}
UINT8 btm_get_acl_disc_reason_code(void) {
    return hid_fake.acl_reason;
}

BOOLEAN SDP_InitDiscoveryDb(tSDP_DISCOVERY_DB*, UINT32, UINT16, tSDP_UUID*, UINT16, UINT16*) {
    return TRUE;
}
BOOLEAN SDP_ServiceSearchRequest(BD_ADDR, tSDP_DISCOVERY_DB*, tSDP_DISC_CMPL_CB* p_cb) {
    hid_fake.sdp_cb = p_cb;
    return hid_fake.sdp_ok;
}
tSDP_DISC_REC* SDP_FindServiceInDb(tSDP_DISCOVERY_DB*, UINT16, tSDP_DISC_REC*) {
    return hid_fake.db_rec;
}
tSDP_DISC_ATTR* SDP_FindAttributeInRec(tSDP_DISC_REC* p_rec, UINT16 attr_id) {
    for (tSDP_DISC_ATTR* a = p_rec ? p_rec->p_first_attr : nullptr; a; a = a->p_next_attr)
        if (a->attr_id == attr_id) return a;
    return nullptr;
}

void DispHidFrame(BT_HDR*, BOOLEAN, UINT8) {}
