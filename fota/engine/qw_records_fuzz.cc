// Fuzzes the carry-record list and the source block cache with hostile input. Byte 0 and 1
// give the sector size, bytes 2 and 3 the list's size, then come that many list bytes (a
// list that may be broken in any way) and a program of operations: take, put, cache set-up,
// lookup and release. Nothing may be read or written outside the list or the pool; a list
// that was well formed stays well formed; a cache slot handed out holds the size asked for.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qw_prims.h"
#include "test_agent.h"

namespace {

alignas(16) uint8_t ram[256 * 1024];

// Independent walk: true when the list reaches its end mark inside its bytes.
bool well_formed(const std::vector<uint8_t>& l) {
    size_t at = 0;
    while (at + 2 <= l.size()) {
        if (l[at] == 0xFF && l[at + 1] == 0xFF) return true;
        if (at + 6 > l.size()) return false;
        uint64_t n = (uint64_t)l[at + 2] | (uint64_t)l[at + 3] << 8 | (uint64_t)l[at + 4] << 16 |
                     (uint64_t)l[at + 5] << 24;
        if (at + 6 + n > l.size()) return false;
        at += 6 + (size_t)n;
    }
    return false;
}

uint32_t u16(const uint8_t*& d, size_t& n) {
    if (n < 2) return 0;
    uint32_t v = d[0] | d[1] << 8;
    d += 2;
    n -= 2;
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    test_agent_reset();
    engine_state_clear();
    tqsG.userCtx = &test_agent();
    mal_create(ram, sizeof ram);
    region_create(nullptr, 0);
    forget_section_contexts();
    tqsG.sectorSz = u16(data, size);
    uint32_t cap = u16(data, size);
    if (cap > size) cap = (uint32_t)size;
    // Exactly the list's bytes, so that the sanitizer sees any step outside it.
    std::vector<uint8_t> list(data, data + cap);
    data += cap;
    size -= cap;
    static uint8_t payload[70000];
    for (uint32_t i = 0; i < sizeof payload; ++i) payload[i] = (uint8_t)(i * 13);
    bool formed = well_formed(list);
    while (size >= 1) {
        uint8_t op = *data++;
        --size;
        tqsG.lastError = 0;
        switch (op % 5) {
            case 0: {
                int16_t id = (int16_t)u16(data, size);
                uint8_t* r = take_record(list.data(), (uint32_t)list.size(), id);
                if (r && (r < list.data() + 6 || r > list.data() + list.size())) abort();
                if (r && (uint16_t)get_u16_le(r - 6) != 0xFFFE) abort();
                break;
            }
            case 1: {
                int16_t id = (int16_t)u16(data, size);
                uint32_t len = u16(data, size) * (op >> 3 & 1 ? 1 : 3) % sizeof payload;
                int32_t added = put_records(list.data(), (uint32_t)list.size(), id, payload, len, op & 0x80);
                if (added < 0 && tqsG.lastError == 0) abort();
                if (added >= 0 && !formed) abort();
                break;
            }
            case 2:
                live_source_map()->blockSize = op & 0x40 ? 0x7FFFFFFFu : u16(data, size) * 4;
                cache_init(-1);
                break;
            case 3: {
                uintptr_t key = u16(data, size);
                uint32_t want = u16(data, size) * (op >> 3);
                int hit = -1;
                int32_t slot = cache_lookup(key, want, &hit);
                if (slot >= (int32_t)QW_CACHE_SLOTS || (slot >= 0 && hit != 0 && hit != 1)) abort();
                if (slot >= 0) {
                    const BlockCacheSlot& s = tqsG.cache[slot];
                    if (!s.buffer || s.size < want || s.key != key) abort();
                    std::memset(s.buffer, 0x5A, want);
                }
                break;
            }
            case 4:
                cache_release(op >> 3);
                break;
        }
        if (formed && !well_formed(list)) abort();
        MalState m = mal_state();
        if (m.curr_start > m.curr_finish || m.curr_finish > m.finish) abort();
    }
    return 0;
}
