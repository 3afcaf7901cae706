#include "sap_test_stubs.h"

#include <string.h>

#include <algorithm>

#include "btm_int.h"
#include "btu.h"
#include "port_api.h"
#include "sdp_api.h"

SapFake sap_fake;

void sap_fake_reset() {
    sap_fake_run_posted();
    sap_fake = SapFake{};
}

void sap_fake_run_posted() {
    while (BT_HDR* p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_0)) {
        if (p->event == BTU_MSG_SAP) sap_proc_btu_event(p);
        GKI_freebuf(p);
    }
}

void sap_fake_port_event(UINT32 events) {
    if (sap_fake.port_cb) sap_fake.port_cb(events, sap_cb.port_handle);
    sap_fake_run_posted();
}

void sap_fake_receive(const std::vector<std::vector<UINT8>>& reads) {
    for (auto& r : reads) sap_fake.rx.push_back(r);
    sap_fake_port_event(SAP_PORT_EV_RXCHAR);
}

bool sap_fake_fire_timer() {
    if (sap_fake.timers.empty()) return false;
    tGKI_TIMER_LIST_ENTRY* t = sap_fake.timers.begin()->first;
    sap_fake.timers.erase(t);
    t->active = FALSE;
    sap_process_timeout(t);
    return true;
}

std::vector<UINT8> sap_msg(UINT8 id, const std::vector<std::pair<UINT8, std::vector<UINT8>>>& params) {
    std::vector<UINT8> m = {id, (UINT8)params.size(), 0, 0};
    for (auto& p : params) {
        m.push_back(p.first);
        m.push_back(0);
        m.push_back((UINT8)(p.second.size() >> 8));
        m.push_back((UINT8)p.second.size());
        m.insert(m.end(), p.second.begin(), p.second.end());
        while (m.size() % 4) m.push_back(0);
    }
    return m;
}

int RFCOMM_CreateConnection(UINT16, UINT8 scn, BOOLEAN is_server, UINT16 mtu, BD_ADDR bd_addr,
                            UINT16* p_handle, tPORT_CALLBACK*) {
    sap_fake.create_scn = scn;
    sap_fake.create_mtu = mtu;
    sap_fake.create_server = is_server;
    sap_fake.create_addr.assign(bd_addr, bd_addr + BD_ADDR_LEN);
    if (!sap_fake.create_ok) return PORT_NO_RESOURCES;
    *p_handle = 5;
    return PORT_SUCCESS;
}
int RFCOMM_RemoveConnection(UINT16 handle) {
    sap_fake.removed_conn.push_back(handle);
    return PORT_SUCCESS;
}
int RFCOMM_RemoveServer(UINT16 handle) {
    sap_fake.removed_server.push_back(handle);
    return PORT_SUCCESS;
}
int PORT_SetEventCallback(UINT16, tPORT_CALLBACK* p_cb) {
    sap_fake.port_cb = p_cb;
    return PORT_SUCCESS;
}
int PORT_SetEventMask(UINT16, UINT32 mask) {
    sap_fake.port_mask = mask;
    return PORT_SUCCESS;
}
int PORT_CheckConnection(UINT16, BD_ADDR bd_addr, UINT16* p_lcid) {
    memcpy(bd_addr, sap_fake.peer, BD_ADDR_LEN);
    if (p_lcid) *p_lcid = 0x40;
    return PORT_SUCCESS;
}
int PORT_ReadData(UINT16, char* p_data, UINT16 max_len, UINT16* p_len) {
    *p_len = 0;
    if (sap_fake.rx.empty()) return PORT_SUCCESS;
    auto& f = sap_fake.rx.front();
    UINT16 n = (UINT16)std::min<size_t>(max_len, f.size());
    if (n) memcpy(p_data, f.data(), n);
    f.erase(f.begin(), f.begin() + n);
    if (f.empty()) sap_fake.rx.pop_front();
    *p_len = n;
    return PORT_SUCCESS;
}
int PORT_WriteData(UINT16, char* p_data, UINT16 max_len, UINT16* p_len) {
    sap_fake.tx.emplace_back((UINT8*)p_data, (UINT8*)p_data + max_len);
    *p_len = max_len;
    return PORT_SUCCESS;
}

BOOLEAN BTM_SetSecurityLevel(BOOLEAN is_originator, const char*, UINT8 service_id, UINT16 sec_level, UINT16,
                             UINT32, UINT32 mx_chan_id) {
    sap_fake.sec_orig = is_originator;
    sap_fake.sec_id = service_id;
    sap_fake.sec_mask = sec_level;
    sap_fake.sec_chan = mx_chan_id;
    return sap_fake.sec_ok;
}

BOOLEAN btu_route_timer_types(UINT16, UINT16, BOOLEAN, tBTU_TIMER_CALLBACK*) {
    return TRUE;
}
void btu_register_event_range(UINT16, tBTU_EVENT_CALLBACK*) {}
void btu_start_timer(tGKI_TIMER_LIST_ENTRY* p_tle, UINT16 type, UINT32 timeout_sec) {
    p_tle->event = type;
    p_tle->active = TRUE;
    sap_fake.timers[p_tle] = timeout_sec;
}
void btu_stop_timer(tGKI_TIMER_LIST_ENTRY* p_tle) {
    p_tle->active = FALSE;
    sap_fake.timers.erase(p_tle);
}

BOOLEAN SDP_AddProtocolList(UINT32, UINT16 num, tSDP_PROTOCOL_ELEM* p) {
    if (num == 2) sap_fake.proto_scn.push_back((UINT8)p[1].params[0]);
    return sap_fake.sdp_ok;
}
BOOLEAN SDP_AddServiceClassIdList(UINT32, UINT16 num, UINT16* p) {
    sap_fake.classes.assign(p, p + num);
    return sap_fake.sdp_ok;
}
BOOLEAN SDP_AddProfileDescriptorList(UINT32, UINT16 uuid, UINT16 version) {
    sap_fake.profile = uuid;
    sap_fake.profile_version = version;
    return sap_fake.sdp_ok;
}
BOOLEAN SDP_AddAttribute(UINT32, UINT16 attr_id, UINT8, UINT32 len, UINT8* p_val) {
    sap_fake.attrs[attr_id].assign(p_val, p_val + len);
    return sap_fake.sdp_ok;
}
BOOLEAN SDP_AddUuidSequence(UINT32, UINT16 attr_id, UINT16 num, UINT16* p) {
    std::vector<UINT8> v;
    for (UINT16 i = 0; i < num; i++) {
        v.push_back((UINT8)(p[i] >> 8));
        v.push_back((UINT8)p[i]);
    }
    sap_fake.attrs[attr_id] = v;
    return sap_fake.sdp_ok;
}
