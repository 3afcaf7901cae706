// The stack task's timers as a layer's tests see them when they link the layer without
// BTU: every start and stop is recorded in `bt_edge::btu_timers`, and the test runs a
// layer's time-out itself (nothing fires on its own: `btu_timers_fire` runs one through the
// handler its type was routed to). Event ranges are recorded, not dispatched.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "btu.h"

namespace bt_edge {

struct BtuTimerRecord {
    std::vector<std::pair<UINT16, UINT32>> started;    // type, seconds, in order
    std::map<tGKI_TIMER_LIST_ENTRY*, UINT32> running;  // started and not stopped, their seconds
    int stops = 0;
    struct Route {
        UINT16 first, last;
        tBTU_TIMER_CALLBACK* handler;
    };
    std::vector<Route> routes;         // timer types routed, with their handler
    std::vector<UINT16> event_ranges;  // event ranges registered
};
extern BtuTimerRecord btu_timers;

// A fresh record.
void btu_timers_reset();

// Runs a running timer's expiry as the stack task would: through the handler its type was
// routed to. False when the timer is not running or its type was never routed.
bool btu_timers_fire(tGKI_TIMER_LIST_ENTRY* p_tle);

}  // namespace bt_edge
