// HCI event dispatch on arbitrary events of both controllers.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_world.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bt_edge::fuzz_btm_world();
    if (size < 1) return 0;
    UINT8 ctrl = data[0] & 1;
    data++;
    size--;
    bt_edge::hci_event(ctrl, data, size, GKI_POOL_ID_2);
    // drop whatever the handlers sent or queued
    bt_edge::drop_hci_out();
    bt_edge::drop_cmd_queues();
    bt_edge::drop_stack_mail();
    return 0;
}
