// Fuzzes the address mapping: byte 0 the delta flags (bit 0 ranged, bit 1 image kind 1,
// bit 2 watchdog), bytes 1-2 the number of 12-byte regions that follow, bytes 3-4 the length
// of stream 4, then stream 4; the rest is the delta holding stream 5 and the range section.
// Checked tables are mapped and walked; nothing may read outside its input.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qw_addrmap.h"
#include "test_agent.h"

namespace {
alignas(16) uint8_t ram[1u << 20];
uint32_t nop(void*, uint32_t a, uint32_t b) {
    return a > b ? 1u : 0u;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    test_agent_reset();
    engine_state_clear();
    tqsG.userCtx = &test_agent();
    mal_create(ram, sizeof ram);
    install_delta_reader();
    uint32_t flags = (data[0] & 1 ? QW_MAP_RANGED : 0) | (data[0] & 4 ? QW_MAP_WATCHDOG : 0);
    uint32_t kind = (data[0] >> 1) & 1;
    size_t nreg = (size_t)(data[1] | data[2] << 8);
    size_t len4 = (size_t)(data[3] | data[4] << 8);
    size_t at = 5;
    if (nreg > (size - at) / 12) nreg = (size - at) / 12;
    std::vector<ShiftRegion> regions(nreg);
    for (size_t i = 0; i < nreg; i++, at += 12) {
        regions[i].oldStart = get_u32_le(data + at);
        regions[i].newStart = get_u32_le(data + at + 4);
        regions[i].size = get_u32_le(data + at + 8);
    }
    ImageRegions image{regions.data(), 0, 0, 0};
    if (region_table_check(regions.data(), (uint32_t)nreg) == 0) {
        image.count = (uint32_t)nreg;
        for (const ShiftRegion& r : regions) {
            // Inside a region the shift is its own, and the reverse one undoes it.
            if (!r.size) continue;
            uint32_t a = r.oldStart + r.size / 2;
            int32_t s = region_shift(&image, a);
            if ((uint32_t)s != r.newStart - r.oldStart) abort();
            if ((uint32_t)region_shift_reverse(&image, a + (uint32_t)s) != 0u - (uint32_t)s) abort();
        }
    }
    tqsG.lastError = 0;
    if (len4 > size - at) len4 = size - at;
    std::vector<uint8_t> four(data + at, data + at + len4);
    at += len4;
    test_agent().delta.assign(data + at, data + size);
    DeltaStream s;
    stream_init(&s, 5, 0, 0, (uint32_t)(size - at));
    ByteBuffer b4{four.data(), (uint32_t)four.size(), 0};
    MapSector sectors[8] = {};
    const uint32_t order[8] = {3, 1, 0, 2, 7, 6, 5, 4};
    const RelocRange reloc[] = {{0x100, 1}, {0x1000, 0}, {0xFFFFFFFFu, 1}};
    AddrMap map{};
    map.delta_flags = flags;
    map.reloc_ranges = reloc;
    if (addr_map_load(&map, &image, &s, &b4, sectors, order, 8, kind) == 0) {
        for (uint32_t sec = 0; sec < 8 && !tqsG.lastError; sec++) {
            uint32_t pair[2] = {sectors[sec].w[0], sectors[sec].w[1]};
            addr_map_seek(&map, pair);
            for (uint32_t i = 0; i < 16 && !tqsG.lastError; i++) {
                uint32_t a = i * 0x111111u;
                addr_map_forward(&map, i, a);
                addr_map_forward_ranges(&map, i * 0x40, a);
                addr_map_reverse(&map, i, a);
            }
            addr_map_tell(&map, pair);
        }
        addr_map_finish(&map);
    }
    // The range section follows wherever stream 5 stopped.
    tqsG.lastError = 0;
    RangeList list{};
    if (range_types_load(&s, &list, sectors, 8, flags) == 0) {
        RangeTransforms xf{nop, nop, nop, nop, nullptr, nullptr};
        RangeWalker w{};
        range_walk_start(&xf, &w, &list, &sectors[0], nullptr, 0, 0x10000, 0);
        for (uint32_t a = 0; a < 0x10000 && !tqsG.lastError; a += 0x1000)
            range_walk(&w, &sectors[0], a, a + 0x1000, 1, 1);
    }
    if (test_agent().readPastEnd) abort();
    return 0;
}
