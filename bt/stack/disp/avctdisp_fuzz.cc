// Fuzz target for the AVCTP, AV/C and AVRCP decoders: the first byte picks direction and
// channel (control or browsing), the rest is the frame.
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
    disp_avct(data + 1, (uint16_t)(size - 1), data[0] & 1, (data[0] & 2) ? 2 : 1);
    return 0;
}
