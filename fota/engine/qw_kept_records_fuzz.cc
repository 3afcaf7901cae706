// Fuzzes the boundary records that a compressed section reads back from a backup buffer at a
// resume: the input is the buffer's record area, its room the input's length less the end mark.
// Every record the check lets through must hold together, and its checkpoint must be one the
// inflater takes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qw_compress.h"
#include "qw_internal.h"
#include "test_agent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 0x10000) return 0;
    test_agent_reset();
    engine_state_clear();
    tqsG.userCtx = &test_agent();
    // A copy of the exact size, so that a read past the room is caught.
    std::vector<uint8_t> buf(data, data + size);
    const uint32_t room = (uint32_t)size - 2, sectors = 16;
    uint32_t n = kept_records_length(buf.data(), room, sectors);
    if (n == 0xFFFFFFFFu) return 0;
    if (n > room) abort();
    uint32_t at = 0;
    while (at < n) {
        uint32_t y = buf[at] | buf[at + 1] << 8;
        if (y >= sectors || at + 6 > n) abort();
        uint32_t a = buf[at + 2] | buf[at + 3] << 8;
        if (at + 6 + a > n) abort();
        uint32_t b = buf[at + 4 + a] | buf[at + 5 + a] << 8, len = 4 + a + b;
        if (b > 0x8000 || at + 2 + len > n || !boundary_record_valid(buf.data() + at + 2, len)) abort();
        at += 2 + len;
    }
    if (at != n || buf[n] != 0xFF || buf[n + 1] != 0xFF) abort();
    return 0;
}
