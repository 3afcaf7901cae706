#include "obx_test_stubs.h"

#include <string.h>

#include "btu.h"
#include "gki.h"

ObxPort obx_test_port;

int PORT_ReadData(UINT16 handle, char* p_data, UINT16 max_len, UINT16* p_len) {
    if (obx_test_port.pipe) {
        auto& q = obx_test_port.inbox[handle];
        UINT16 n = 0;
        while (n < max_len && !q.empty()) {
            p_data[n++] = (char)q.front();
            q.pop_front();
        }
        *p_len = n;
        return PORT_SUCCESS;
    }
    UINT16 lim = max_len;
    if (obx_test_port.reads < obx_test_port.chunks.size() && obx_test_port.chunks[obx_test_port.reads] < lim)
        lim = obx_test_port.chunks[obx_test_port.reads];
    obx_test_port.reads++;
    UINT16 n = 0;
    while (n < lim && !obx_test_port.rx.empty()) {
        p_data[n++] = (char)obx_test_port.rx.front();
        obx_test_port.rx.pop_front();
    }
    *p_len = n;
    return PORT_SUCCESS;
}
int PORT_WriteData(UINT16 handle, char* p_data, UINT16 max_len, UINT16* p_len) {
    if (obx_test_port.pipe) {
        UINT16 to = obx_test_port.peer[handle];
        UINT16 n = max_len < obx_test_port.write_limit ? max_len : obx_test_port.write_limit;
        auto& q = obx_test_port.inbox[to];
        size_t room = q.size() < obx_test_port.inbox_cap ? obx_test_port.inbox_cap - q.size() : 0;
        if (n > room) n = (UINT16)room;
        if (obx_test_port.stopped[to]) n = 0;
        q.insert(q.end(), p_data, p_data + n);
        *p_len = n;
        return PORT_SUCCESS;
    }
    UINT16 n = max_len < obx_test_port.write_limit ? max_len : obx_test_port.write_limit;
    obx_test_port.tx.insert(obx_test_port.tx.end(), p_data, p_data + n);
    *p_len = n;
    return PORT_SUCCESS;
}
int PORT_FlowControl(UINT16 handle, BOOLEAN enable) {
    obx_test_port.stopped[handle] = !enable;
    obx_test_port.flow.push_back(enable);
    return PORT_SUCCESS;
}
int RFCOMM_CreateConnection(UINT16, UINT8, BOOLEAN is_server, UINT16 mtu, BD_ADDR, UINT16* p_handle,
                            tPORT_CALLBACK*) {
    obx_test_port.mtu = mtu;
    obx_test_port.is_server = is_server;
    *p_handle = obx_test_port.next_handle++;
    return obx_test_port.create_rc;
}
int RFCOMM_RemoveConnection(UINT16) {
    obx_test_port.removed++;
    return PORT_SUCCESS;
}
int PORT_SetEventCallback(UINT16, tPORT_CALLBACK*) {
    return PORT_SUCCESS;
}
int PORT_SetEventMask(UINT16, UINT32 mask) {
    obx_test_port.mask = mask;
    return PORT_SUCCESS;
}
void btu_start_timer(tGKI_TIMER_LIST_ENTRY* p_tle, UINT16 type, UINT32 timeout_sec) {
    obx_test_port.timers.push_back({type, timeout_sec});
    obx_test_port.running[p_tle] = timeout_sec;
    p_tle->event = type;
}
void btu_stop_timer(tGKI_TIMER_LIST_ENTRY* p_tle) {
    obx_test_port.stops++;
    obx_test_port.running.erase(p_tle);
}
UINT32 btu_remaining_time(tGKI_TIMER_LIST_ENTRY* p_tle) {
    auto it = obx_test_port.running.find(p_tle);
    return it == obx_test_port.running.end() ? 0 : it->second;
}

int PORT_CheckConnection(UINT16, BD_ADDR bd_addr, UINT16* p_lcid) {
    static const BD_ADDR peer = {0x00, 0x1B, 0xDC, 0x0A, 0x0B, 0x0C};
    if (obx_test_port.check_rc != PORT_SUCCESS) return obx_test_port.check_rc;
    memcpy(bd_addr, peer, BD_ADDR_LEN);
    if (p_lcid) *p_lcid = 0x40;
    return PORT_SUCCESS;
}

void DispObxMsg(BT_HDR*, BOOLEAN) {}
BOOLEAN btu_route_timer_types(UINT16, UINT16, BOOLEAN, tBTU_TIMER_CALLBACK*) {
    return TRUE;
}
void btu_register_event_range(UINT16, tBTU_EVENT_CALLBACK*) {}
tBTM_CB btm_cb;

int RFCOMM_RemoveServer(UINT16) {
    obx_test_port.removed++;
    obx_test_port.servers_removed++;
    return PORT_SUCCESS;
}
