// The FM transmitter module's register answers on arbitrary data (flags, 242-byte scan
// results, channel read-backs, short and failed answers), in any state and operation: the
// best-channel list stays within its count and nothing reads past an answer.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bta_fmtx_int.h"
#include "fuzz_world.h"

static void cback(UINT8 evt, void* p) {
    const tBTA_FMTX_EVT_DATA* d = (const tBTA_FMTX_EVT_DATA*)p;
    if (evt == BTA_FMTX_BCHNL_EVT && d->num_chnl > 40) __builtin_trap();
    for (UINT16 i = 0; d->p_chnl && i < d->num_chnl; i++)
        if (d->p_chnl[i].rssi > 128) __builtin_trap();
}

// the module's mail, commands and whatever reached the transport, dropped
static void drain(void) {
    bt_edge::drop_stack_mail();
    bt_edge::drop_hci_out();
    bt_edge::drop_cmd_queues();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int once;
    if (!once) {
        once = 1;
        bt_edge::fuzz_btm_world();
        BTA_FmtxEnable(cback);
        drain();
    }
    if (size < 4) return 0;
    bta_fmtx_fuzz_setup(data[0], data[1], data[2], data[3]);
    data += 4;
    size -= 4;
    if (size > 255) size = 255;
    // an exact copy, so that a read past the answer is caught
    std::vector<UINT8> a(data, data + size);
    tBTM_VSC_CMPL c = {0xFC82, (UINT16)a.size(), a.empty() ? NULL : a.data()};
    bta_fmtx_i2c_cback(&c);
    drain();
    bta_fmtx_fuzz_setup(0, 0xFF, 0, 0);
    return 0;
}
