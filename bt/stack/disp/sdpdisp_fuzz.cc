// Fuzz target for the SDP decoder: the first byte picks the PDU or full-list entry and
// its flags, the rest is the input.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "disp.h"
#include "platform/platform.h"

static void sink(int, const char*, const char*, void*) {}

static const int s_quiet = [] {
    setenv("PLATFORM_LOG", "/dev/null", 1);
    platform_log_set_hook(sink, nullptr);
    return 0;
}();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0xFFFF) return 0;
    uint8_t sel = data[0];
    if (sel & 1)
        disp_sdp_full_list(data + 1, (uint16_t)(size - 1), 1);
    else
        disp_sdp(data + 1, (uint16_t)(size - 1), (sel >> 1) & 1, (sel >> 2) & 1);
    return 0;
}
