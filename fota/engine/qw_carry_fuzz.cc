// Fuzzes the carry records that a compressed section reads back from a backup buffer at a
// resume: the input is the buffer's list area, its room the input's length less the end mark.
#include <cstdint>
#include <cstdlib>
#include <vector>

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
    uint32_t n = carry_list_length(buf.data(), room, room, sectors, sectors);
    if (n == 0xFFFFFFFFu) return 0;
    if (n > room) abort();
    uint32_t at = 0;
    while (at < n) {
        uint32_t id = buf[at] | buf[at + 1] << 8, len = get_u32_le(buf.data() + at + 2);
        if ((id >= sectors && (id < 0x8000 || id - 0x8000 >= sectors)) || len > n - at - 6) abort();
        at += 6 + len;
    }
    if (at != n || buf[n] != 0xFF || buf[n + 1] != 0xFF) abort();
    return 0;
}
