/*
 * Drives the SAP core in a test without a running stack task: an event goes to the port's
 * registered callback, and whatever lands in the mailbox is run before the call returns. The port,
 * timer and device manager state lives in the shared bt_edge objects, which sap_fake_reset renews.
 */
#include "sap_test_stubs.h"

#include <string.h>

#include "btu.h"

void sap_fake_reset() {
    sap_fake_run_posted();
    bt_edge::sdp_api_reset();
    bt_edge::port_reset();
    bt_edge::port.handle_advances = false;  // the one server port, handle 5
    static const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x00, 0x00, 0x0b};
    memcpy(bt_edge::port.peer, kPeer, BD_ADDR_LEN);
    bt_edge::btu_timers_reset();
    bt_edge::btm_reset();
}

void sap_fake_run_posted() {
    // Messages that a handler posts meanwhile are run too; those with another event are only
    // freed.
    while (BT_HDR* p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_0)) {
        if (p->event == BTU_MSG_SAP) sap_proc_btu_event(p);
        GKI_freebuf(p);
    }
}

void sap_fake_port_event(UINT32 events) {
    if (bt_edge::port.event_cb) bt_edge::port.event_cb(events, sap_cb.port_handle);
    sap_fake_run_posted();
}

void sap_fake_receive(const std::vector<std::vector<UINT8>>& reads) {
    for (auto& r : reads) bt_edge::port.pieces.push_back(r);
    sap_fake_port_event(SAP_PORT_EV_RXCHAR);
}

bool sap_fake_fire_timer() {
    auto& running = bt_edge::btu_timers.running;
    if (running.empty()) return false;
    tGKI_TIMER_LIST_ENTRY* t = running.begin()->first;
    // Taken off before the handler runs, so a timer it starts again stays listed.
    running.erase(t);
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
