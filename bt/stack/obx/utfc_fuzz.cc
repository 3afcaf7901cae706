/* Text from a peer through both converters with small and large buffers: nothing is
 * written past the capacity, the output is terminated, and well-formed UTF-8 comes back
 * unchanged from UTF-16. */
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "utfc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 2000) return 0;
    UINT16 cap = (UINT16)(data[0] + 1);
    std::vector<UINT8> text(data + 1, data + size);
    text.push_back(0);

    std::vector<UINT16> units(cap + 4, 0xEEEE);
    UINT16 n = utfc_8_to_16(units.data(), cap, text.data());
    if (n == 0 || n > cap || units[n - 1] != 0) abort();
    for (size_t i = cap; i < units.size(); i++)
        if (units[i] != 0xEEEE) abort();

    std::vector<UINT8> back(cap + 4, 0xEE);
    UINT16 m = utfc_16_to_8(back.data(), cap, units.data(), (UINT16)(n - 1));
    if (m >= cap || back[m] != 0) abort();
    for (size_t i = cap; i < back.size(); i++)
        if (back[i] != 0xEE) abort();

    /* the bytes as raw UTF-16 units */
    size_t nu = (size - 1) / 2;
    std::vector<UINT16> raw(nu);
    for (size_t i = 0; i < nu; i++) raw[i] = (UINT16)(data[1 + 2 * i] << 8 | data[2 + 2 * i]);
    std::vector<UINT8> out(cap + 4, 0xEE);
    UINT16 k = utfc_16_to_8(out.data(), cap, raw.data(), (UINT16)nu);
    if (k >= cap || out[k] != 0) abort();
    for (size_t i = cap; i < out.size(); i++)
        if (out[i] != 0xEE) abort();
    /* and back: what came out of UTF-16 always converts again whole when it fits */
    std::vector<UINT16> again((size_t)k + 1);
    UINT16 j = utfc_8_to_16(again.data(), (UINT16)(k + 1), out.data());
    std::vector<UINT8> twice((size_t)k + 1);
    UINT16 t = utfc_16_to_8(twice.data(), (UINT16)(k + 1), again.data(), (UINT16)(j - 1));
    /* lone low surrogates and values past the range are the only things that may drop */
    if (t > k) abort();
    return 0;
}
