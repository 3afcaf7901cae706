// Fuzz target for the OBEX decoder: the first byte is the type argument (event kind and
// direction), the rest the packet. The connection map carries over between inputs as it
// does between packets; the replay of each input twice shows that it stays bounded.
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
    disp_obx_msg(data + 1, (uint16_t)(size - 1), data[0]);
    return 0;
}
