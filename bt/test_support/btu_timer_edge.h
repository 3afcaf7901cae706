// The stack task's timers as a layer's tests see them when they link the layer without
// BTU: every start and stop is recorded in `bt_edge::btu_timers`, and the test runs a
// layer's time-out itself (nothing fires on its own). Timer routes and event ranges are
// recorded, not dispatched.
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
    std::vector<std::pair<UINT16, UINT16>> routes;  // timer types routed: first, last
    std::vector<UINT16> event_ranges;               // event ranges registered
};
extern BtuTimerRecord btu_timers;

// A fresh record.
void btu_timers_reset();

}  // namespace bt_edge
