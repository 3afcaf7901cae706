#include "bta_sys_edge.h"

#include <stdio.h>

#include "gki.h"

namespace bta_sys_edge {

Frame frame;

namespace {

void note(const std::string& line) {
    if (frame.calls) frame.calls->push_back(line);
}
std::string hex4(UINT16 v) {
    char b[8];
    snprintf(b, sizeof b, "%04x", v);
    return b;
}
// As the frame's event handling: the module named by the event's high byte gets it, and the
// buffer is freed when the handler is done with it (or when no module is there to take it).
void dispatch(BT_HDR* p) {
    UINT8 id = (UINT8)(p->event >> 8);
    const tBTA_SYS_ID_REG* r = id < BTA_ID_MAX ? frame.reg[id] : nullptr;
    if (!r || !r->hdl_event || r->hdl_event(p)) GKI_freebuf(p);
}

}  // namespace

void reset(Delivery d) {
    while (!frame.held.empty()) {
        GKI_freebuf(frame.held.front());
        frame.held.pop_front();
    }
    frame = Frame{};
    frame.delivery = d;
}
bool registered(UINT8 id) {
    return id < BTA_ID_MAX && frame.is_reg[id];
}
bool deliver_one() {
    if (frame.held.empty()) return false;
    BT_HDR* p = frame.held.front();
    frame.held.pop_front();
    dispatch(p);
    return true;
}
size_t deliver_all() {
    size_t n = 0;
    while (deliver_one()) n++;
    return n;
}
BT_HDR* take() {
    if (frame.held.empty()) return nullptr;
    BT_HDR* p = frame.held.front();
    frame.held.pop_front();
    return p;
}

}  // namespace bta_sys_edge

using bta_sys_edge::frame;
using bta_sys_edge::note;

void bta_sys_register(UINT8 id, const tBTA_SYS_ID_REG* p_reg) {
    if (id >= BTA_ID_MAX) return;
    frame.reg[id] = p_reg;
    frame.is_reg[id] = true;
}
void bta_sys_deregister(UINT8 id) {
    if (id < BTA_ID_MAX) frame.is_reg[id] = false;
}
BOOLEAN bta_sys_is_register(UINT8 id) {
    return bta_sys_edge::registered(id);
}
void bta_sys_sendmsg(void* p_msg) {
    if (frame.delivery == bta_sys_edge::Delivery::kHold)
        frame.held.push_back((BT_HDR*)p_msg);
    else
        bta_sys_edge::dispatch((BT_HDR*)p_msg);
}
void bta_sys_start_timer(tGKI_TIMER_LIST_ENTRY* p_tle, UINT16 type, INT32 timeout) {
    p_tle->event = type;
    frame.timers[p_tle] = {type, timeout};
}
void bta_sys_stop_timer(tGKI_TIMER_LIST_ENTRY* p_tle) {
    frame.timers.erase(p_tle);
}
void bta_sys_sco_register(tBTA_SYS_CONN_SCO_CBACK* p_cback) {
    frame.sco_cback = p_cback;
}
void bta_sys_role_chg_register(tBTA_SYS_ROLE_SWITCH_CBACK* p_cback) {
    frame.role_cback = p_cback;
}
void bta_sys_conn_open(UINT8, UINT8, BD_ADDR) {
    note("conn_open");
}
void bta_sys_conn_close(UINT8, UINT8, BD_ADDR) {
    note("conn_close");
}
void bta_sys_app_open(UINT8, UINT8, BD_ADDR) {
    note("app_open");
}
void bta_sys_app_close(UINT8, UINT8, BD_ADDR) {
    note("app_close");
}
void bta_sys_sco_open(UINT8, UINT8, BD_ADDR) {
    note("sco_open");
}
void bta_sys_sco_close(UINT8, UINT8, BD_ADDR) {
    note("sco_close");
}
void bta_sys_sco_use(UINT8, UINT8, BD_ADDR) {
    note("sco_use");
}
void bta_sys_sco_unuse(UINT8, UINT8, BD_ADDR) {
    note("sco_unuse");
}
void bta_sys_idle(UINT8, UINT8, BD_ADDR) {
    note("idle");
}
void bta_sys_busy(UINT8, UINT8, BD_ADDR) {
    note("busy");
}
void bta_sys_set_policy(UINT8, UINT16 policy, BD_ADDR) {
    note("set_policy " + std::to_string(policy));
}
void bta_sys_clear_policy(UINT8, UINT16 policy, BD_ADDR) {
    note("clear_policy " + std::to_string(policy));
}
void bta_sys_set_default_policy(UINT8, UINT16 policy) {
    note("set_default_policy " + std::to_string(policy));
}
void bta_sys_clear_default_policy(UINT8, UINT16 policy) {
    note("clear_default_policy " + std::to_string(policy));
}
void bta_sys_add_uuid(UINT16 uuid16) {
    note("add_uuid " + bta_sys_edge::hex4(uuid16));
}
void bta_sys_remove_uuid(UINT16 uuid16) {
    note("remove_uuid " + bta_sys_edge::hex4(uuid16));
}
