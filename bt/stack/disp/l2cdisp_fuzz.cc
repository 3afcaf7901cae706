// Fuzz target for the L2CAP signalling decoder: the first byte is the direction, the
// rest the ACL packet.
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
    disp_l2c_cmd(data + 1, (uint16_t)(size - 1), data[0] & 1);
    return 0;
}
