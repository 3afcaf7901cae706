#include "bnep_test_stubs.h"

#include <stdio.h>
#include <string.h>

#include "btm_int.h"
#include "btu.h"
#include "sdp_api.h"

BnepFake bnep_fake;

void bnep_fake_reset() {
    bnep_fake = BnepFake{};
    bt_edge::l2ca_reset();
}

void bnep_fake_fire(tGKI_TIMER_LIST_ENTRY* p_tle) {
    bnep_fake.timers.erase(p_tle);
    p_tle->active = FALSE;
    bnep_process_timeout(p_tle);
}

BOOLEAN btu_route_timer_types(UINT16, UINT16, BOOLEAN, tBTU_TIMER_CALLBACK*) {
    return TRUE;
}
void btu_start_timer(tGKI_TIMER_LIST_ENTRY* p_tle, UINT16 type, UINT32 timeout_sec) {
    p_tle->event = type;
    p_tle->active = TRUE;
    bnep_fake.timers[p_tle] = timeout_sec;
    bnep_fake.timer_starts.push_back(timeout_sec);
}
void btu_stop_timer(tGKI_TIMER_LIST_ENTRY* p_tle) {
    p_tle->active = FALSE;
    bnep_fake.timers.erase(p_tle);
}

UINT8 btm_sec_mx_access_request(BD_ADDR bd_addr, UINT16, BOOLEAN, UINT32, UINT32 mx_chan_id,
                                tBTM_SEC_CBACK* p_callback, void* p_ref_data) {
    bnep_fake.sec_chans.push_back(mx_chan_id);
    bnep_fake.sec_cb = p_callback;
    bnep_fake.sec_ref = p_ref_data;
    if (!bnep_fake.sec_async) p_callback(bd_addr, p_ref_data, bnep_fake.sec_result);
    return BTM_CMD_STARTED;
}
BOOLEAN BTM_IsDeviceUp(void) {
    return bnep_fake.device_up;
}
UINT8 BTM_ReadLocalDeviceAddr(tBTM_CMPL_CB* p_cb) {
    if (p_cb) p_cb(bnep_fake.local_addr);
    return BTM_SUCCESS;
}
BOOLEAN BTM_SetSecurityLevel(BOOLEAN is_originator, const char*, UINT8 service_id, UINT16 sec_level, UINT16,
                             UINT32, UINT32 mx_chan_id) {
    char b[64];
    snprintf(b, sizeof b, "%s %u 0x%04x %u", is_originator ? "orig" : "term", service_id, mx_chan_id,
             sec_level);
    bnep_fake.sec_levels.push_back(b);
    return TRUE;
}
void BTM_SetOutService(const BD_ADDR, UINT8 service_id, UINT32 mx_chan_id) {
    char b[32];
    snprintf(b, sizeof b, "%u 0x%04x", service_id, mx_chan_id);
    bnep_fake.out_services.push_back(b);
}
UINT8 BTM_SetDiscoverability(UINT16, UINT16, UINT16) {
    return BTM_SUCCESS;
}
UINT8 BTM_SetConnectability(UINT16, UINT16, UINT16) {
    return BTM_SUCCESS;
}

UINT32 SDP_CreateRecord(void) {
    UINT32 h = bnep_fake.next_record++;
    bnep_fake.records[h];
    return h;
}
BOOLEAN SDP_DeleteRecord(UINT32 handle) {
    return bnep_fake.records.erase(handle) > 0;
}
BOOLEAN SDP_AddAttribute(UINT32 handle, UINT16 attr_id, UINT8 attr_type, UINT32 attr_len, UINT8* p_val) {
    auto r = bnep_fake.records.find(handle);
    if (r == bnep_fake.records.end()) return FALSE;
    std::vector<UINT8> v{attr_type};
    v.insert(v.end(), p_val, p_val + attr_len);
    r->second[attr_id] = v;
    return TRUE;
}
static BOOLEAN uuid_seq(UINT32 handle, UINT16 attr_id, UINT16 n, const UINT16* u) {
    std::vector<UINT8> b;
    for (UINT16 i = 0; i < n; i++) {
        b.push_back(0x19);
        b.push_back((UINT8)(u[i] >> 8));
        b.push_back((UINT8)u[i]);
    }
    return SDP_AddAttribute(handle, attr_id, DATA_ELE_SEQ_DESC_TYPE, (UINT32)b.size(), b.data());
}
BOOLEAN SDP_AddServiceClassIdList(UINT32 handle, UINT16 num_services, UINT16* p_service_uuids) {
    return uuid_seq(handle, 0x0001, num_services, p_service_uuids);
}
BOOLEAN SDP_AddUuidSequence(UINT32 handle, UINT16 attr_id, UINT16 num_uuids, UINT16* p_uuids) {
    return uuid_seq(handle, attr_id, num_uuids, p_uuids);
}
BOOLEAN SDP_AddLanguageBaseAttrIDList(UINT32 handle, UINT16 lang, UINT16 char_enc, UINT16 base_id) {
    UINT8 b[9] = {0x09, (UINT8)(lang >> 8),    (UINT8)lang,   0x09, (UINT8)(char_enc >> 8), (UINT8)char_enc,
                  0x09, (UINT8)(base_id >> 8), (UINT8)base_id};
    return SDP_AddAttribute(handle, 0x0006, DATA_ELE_SEQ_DESC_TYPE, sizeof b, b);
}
BOOLEAN SDP_AddProfileDescriptorList(UINT32 handle, UINT16 profile_uuid, UINT16 version) {
    UINT8 b[8] = {0x35,
                  0x06,
                  0x19,
                  (UINT8)(profile_uuid >> 8),
                  (UINT8)profile_uuid,
                  0x09,
                  (UINT8)(version >> 8),
                  (UINT8)version};
    return SDP_AddAttribute(handle, 0x0009, DATA_ELE_SEQ_DESC_TYPE, sizeof b, b);
}

void DispBnep(BT_HDR*, BOOLEAN) {
    bnep_fake.disp++;
}
