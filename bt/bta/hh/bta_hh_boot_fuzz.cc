// Boot reports of any length and content, in sequences that carry the keyboard state.
#include <string.h>

#include "bta_hh_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    memset(&bta_hh_cb, 0, sizeof(bta_hh_cb));
    size_t at = 0;
    while (at < size) {
        size_t n = data[at++] % 16;
        if (n > size - at) n = size - at;
        UINT8 buf[16];
        memcpy(buf, data + at, n);
        tBTA_HH_BOOT_RPT r;
        BTA_HhParseBootRpt(&r, buf, (UINT16)n);
        at += n;
    }
    return 0;
}
