// The driver's major from any "/proc/devices" text.
#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "btport_major.h"

// Feeds inputs of 1 to 8192 bytes as an in-memory stream to btport_parse_major, whose result is
// ignored.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 8192) return 0;
    std::vector<uint8_t> b(data, data + size);
    FILE* f = fmemopen(b.data(), b.size(), "r");
    if (f == NULL) return 0;
    btport_parse_major(f);
    fclose(f);
    return 0;
}
