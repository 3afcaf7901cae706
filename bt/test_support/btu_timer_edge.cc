// The recorded stand-in for the stack task's timers (see btu_timer_edge.h).
#include "btu_timer_edge.h"

namespace bt_edge {

BtuTimerRecord btu_timers;

void btu_timers_reset() {
    btu_timers = BtuTimerRecord();
}

bool btu_timers_fire(tGKI_TIMER_LIST_ENTRY* p_tle) {
    if (!btu_timers.running.count(p_tle)) return false;
    tBTU_TIMER_CALLBACK* handler = nullptr;
    for (auto& r : btu_timers.routes)
        if (p_tle->event >= r.first && p_tle->event <= r.last) handler = r.handler;
    if (!handler) return false;
    btu_timers.running.erase(p_tle);
    p_tle->active = FALSE;
    handler(p_tle);
    return true;
}

}  // namespace bt_edge

using bt_edge::btu_timers;

void btu_start_timer(tGKI_TIMER_LIST_ENTRY* p_tle, UINT16 type, UINT32 timeout_sec) {
    btu_timers.started.push_back({type, timeout_sec});
    btu_timers.running[p_tle] = timeout_sec;
    p_tle->event = type;
    p_tle->active = TRUE;
}
void btu_stop_timer(tGKI_TIMER_LIST_ENTRY* p_tle) {
    if (!p_tle) return;
    btu_timers.stops++;
    btu_timers.running.erase(p_tle);
    p_tle->active = FALSE;
}
UINT32 btu_remaining_time(tGKI_TIMER_LIST_ENTRY* p_tle) {
    auto it = btu_timers.running.find(p_tle);
    return it == btu_timers.running.end() ? 0 : it->second;
}
BOOLEAN btu_route_timer_types(UINT16 first, UINT16 last, BOOLEAN, tBTU_TIMER_CALLBACK* handler) {
    btu_timers.routes.push_back({first, last, handler});
    return TRUE;
}
void btu_register_event_range(UINT16 range, tBTU_EVENT_CALLBACK*) {
    btu_timers.event_ranges.push_back(range);
}
