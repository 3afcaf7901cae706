// The application-parameter walk over any bytes: no read outside the header's value, every
// value taken lies inside it and has its tag's size.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "bip_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0xFFFF) return 0;
    UINT8 num = (UINT8)(data[0] % 12);
    UINT8 tags[12];
    for (UINT8 i = 0; i < num; i++) tags[i] = (UINT8)(i + 1);
    std::vector<UINT8> v(data + 1, data + size);
    const UINT8* vals[12];
    UINT8 n = bip_walk_aparams(v.data(), (UINT16)v.size(), tags, num, vals);
    UINT8 seen = 0;
    for (UINT8 i = 0; i < num; i++) {
        if (vals[i] == NULL) continue;
        seen++;
        size_t at = (size_t)(vals[i] - v.data());
        if (at < 2 || at + bip_aph_size[tags[i]] - 2 > v.size() || vals[i][-2] != tags[i] ||
            vals[i][-1] + 2 != bip_aph_size[tags[i]])
            __builtin_trap();
    }
    if (seen != n) __builtin_trap();
    return 0;
}
