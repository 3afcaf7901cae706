// Fuzz target for the AVDTP decoder: the first byte picks direction and channel type,
// the rest is the packet (at most 100 bytes reach the decoder through its gate).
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
    if (size < 1 || size > 101) return 0;
    disp_avdt_msg(data + 1, (uint16_t)(size - 1), data[0] & 1, (data[0] >> 1) & 3);
    return 0;
}
