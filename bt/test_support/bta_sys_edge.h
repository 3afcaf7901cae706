// The BTA system frame as a module's tests see it: the registration table, the messages the
// module sends (dispatched at once to the registered handler, or held for the test to deliver
// or inspect), the timers it starts, and one line per frame call ("conn_open",
// "add_uuid 1101", "set_policy 4", ...) in the test's own record when `frame.calls` points at
// one. As in the frame, a deregistration clears only the registered mark: the handler still
// gets the module's messages. A test picks its delivery with `reset` before it starts the module.
#pragma once

#include <stddef.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "bta_sys.h"

namespace bta_sys_edge {

enum class Delivery { kAtOnce, kHold };

struct Timer {
    UINT16 type;
    INT32 timeout;
};

struct Frame {
    Delivery delivery = Delivery::kAtOnce;
    const tBTA_SYS_ID_REG* reg[BTA_ID_MAX] = {};  // stays after a deregistration, as the frame's
    bool is_reg[BTA_ID_MAX] = {};
    std::deque<BT_HDR*> held;                        // sent, not yet delivered (kHold)
    std::map<tGKI_TIMER_LIST_ENTRY*, Timer> timers;  // running
    tBTA_SYS_CONN_SCO_CBACK* sco_cback = nullptr;
    tBTA_SYS_ROLE_SWITCH_CBACK* role_cback = nullptr;
    std::vector<std::string>* calls = nullptr;  // the record, when the test keeps one
};
extern Frame frame;

// Frees what is held and forgets registrations and timers; the record pointer is cleared.
void reset(Delivery d = Delivery::kAtOnce);
bool registered(UINT8 id);
// The oldest held message to its module's handler (dropped when none was ever installed); false
// when nothing is held.
bool deliver_one();
// Until nothing is held, including what the handlers send meanwhile; returns how many.
size_t deliver_all();
// The oldest held message handed to the test, which frees it; nullptr when none is held.
BT_HDR* take();

}  // namespace bta_sys_edge
