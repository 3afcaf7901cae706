// The sidecar parser takes any bytes: it either fills a sane geometry or refuses.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "platform/devices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform_dev_device d;
    if (platform_dev_parse_sidecar(reinterpret_cast<const char*>(data), size, &d) == 0) {
        if (!strcmp(d.kind, "qfl") &&
            (d.page_msize == 0 || d.page_msize > 4096 || d.phy_unit_size % d.page_msize))
            __builtin_trap();
        if (!strcmp(d.kind, "fb") && d.bits_per_pixel != 16 && d.bits_per_pixel != 32) __builtin_trap();
    }
    return 0;
}
