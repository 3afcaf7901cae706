// Fuzzes the engine entry over an arbitrary delta file: package reader, chain validation,
// partition map and image header checks. The first byte picks the operation; the rest is
// the file the agent's QW_GetDelta serves.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qw_internal.h"
#include "test_agent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint32_t ops[8] = {0, 1, 3, 101, 6, 2, 4, 5};
    test_agent_reset();
    uint32_t op = size ? ops[data[0] & 7] : 0;
    uint32_t parts = size && (data[0] & 8) ? 2 : 1;
    if (size) {
        ++data;
        --size;
    }
    test_agent().delta.assign(data, data + size);
    test_agent().image.assign(0x100000, 0xFF);
    test_agent().backup.assign(4u * 0x40000, 0xFF);
    TestDevice dev(256u << 10, parts);
    dev.set_temp("/data/fota/work");
    dev.dd.op_mode = op;
    uint32_t r = dev.run();
    if (r != tqsG.lastError) abort();
    if (test_agent().badContext) abort();
    for (uint32_t p : test_agent().progress)
        if (p > 100) abort();
    return 0;
}
