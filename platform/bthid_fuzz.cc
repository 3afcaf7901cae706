// The HID bridge node's decoding of what a remote device hands over: a report descriptor
// (the first byte's length, up to 255 bytes here, then the rest as reports cut at 0xFF bytes
// following a length byte). Nothing may crash, and every event must be of a type the node
// documents.
#include <stddef.h>
#include <stdint.h>

#include "src/bthid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t dlen = data[0];
    if (1 + dlen > size) return 0;
    platform_internal::HidDecoder dec;
    if (!dec.parse(data + 1, dlen, nullptr)) return 0;
    size_t at = 1 + dlen;
    while (at < size) {
        size_t n = data[at++];
        if (n > size - at) n = size - at;
        for (const platform_internal::HidEvent& e : dec.report(data + at, n)) {
            if (e.type != 0 && e.type != 1 && e.type != 2 && e.type != 3) __builtin_trap();
            if (e.type == 1 && e.value != 0 && e.value != 1) __builtin_trap();
        }
        at += n;
    }
    return 0;
}
