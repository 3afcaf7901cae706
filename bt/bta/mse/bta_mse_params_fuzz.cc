/* The application-parameter walk over any header value: whatever it returns lies inside the
 * value, and every tag it finds is the first of its kind. */
#include <stdint.h>
#include <string.h>

#include <vector>

#include "bta_mse_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFF) size = 0xFFFF;
    std::vector<UINT8> v(data, data + size);
    for (int tag = 0; tag < 256; tag++) {
        UINT16 l = 0;
        UINT8* p = bta_mse_find_app_param(v.data(), (UINT16)v.size(), (UINT8)tag, &l);
        if (p == NULL) {
            if (l != 0) __builtin_trap();
            continue;
        }
        if (p < v.data() + 2 || p + l > v.data() + v.size() || p[-2] != tag || p[-1] != l) __builtin_trap();
        // an earlier item with the same tag would have been found first
        for (UINT8* q = v.data(); q + 2 <= p - 2; q += 2 + q[1])
            if (q[0] == tag) __builtin_trap();
    }
    return 0;
}
