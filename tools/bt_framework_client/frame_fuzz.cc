// Daemon-to-client bytes: frame reassembly and the tunnel messages inside frames.
#include <cstddef>
#include <cstdint>

#include "fwc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fwc::FrameReader r;
    size_t i = 0;
    while (i < size) {
        size_t n = 1 + data[i] % 32;
        i++;
        if (n > size - i) n = size - i;
        r.feed(data + i, n);
        i += n;
        fwc::Frame f;
        while (r.next(&f)) {
            uint16_t id;
            fwc::Bytes body;
            if (fwc::parse_tunnel(f.payload, &id, &body) && body.size() + 4 != f.payload.size())
                __builtin_trap();
        }
    }
    return 0;
}
