// Fuzz target for the HID and TCS decoders: the first byte picks the decoder and its
// flags, the rest is the packet.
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
        disp_tcs_msg(data + 1, (uint16_t)(size - 1), (sel >> 1) & 1);
    else
        disp_hid_frame(data + 1, (uint16_t)(size - 1), (sel >> 1) & 1, (sel >> 2) & 1);
    return 0;
}
