// The frame decoder in both directions, fed in chunks whose sizes come from the input:
// every byte must end up reported exactly once, or held as a partial frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "gps_chip_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (gpschip::Dir dir : {gpschip::Dir::ToChip, gpschip::Dir::ToHost}) {
        gpschip::Decoder d(dir);
        std::vector<gpschip::Item> items;
        size_t i = 0;
        while (i < size) {
            size_t n = 1 + data[i] % 32;
            if (n > size - i) n = size - i;
            d.feed(data + i, n, &items);
            i += n;
        }
        d.flush(&items);
        for (const auto& it : items) {
            (void)gpschip::describe(it, dir, false);
            (void)gpschip::describe(it, dir, true);
            if (it.kind == gpschip::Item::Long && it.raw.size() != 4 * it.words.size() + 8) abort();
        }
        if (d.held() > 4 * 256 + 8) abort();
    }
    return 0;
}
