// Fuzzes the code-aware transform input: the address-range lists, region table and selector
// of stream 1, the mapping of streams 4 and 5, and the code the transforms rewrite. Layout:
// u16 lengths of streams 1, 4 and 5, u8 (bit 0: flags2 bit 2, ranged mapping; bit 1: the
// backward direction; bit 2: an IFS section, whose reverse pairs are made without ranged
// mapping too), then the three streams (plain) and the rest as the target bytes of one 64 KiB sector,
// transformed as one copy run of displacement 0x40 after a gap. Nothing may be read or written outside the
// buffer.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qw_plan.h"
#include "qw_xform_parts.h"
#include "test_agent.h"

namespace {
alignas(16) uint8_t ram[1u << 20];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7) return 0;
    uint32_t n1 = data[0] | data[1] << 8, n4 = data[2] | data[3] << 8, n5 = data[4] | data[5] << 8;
    if (7ull + n1 + n4 + n5 > size) return 0;
    test_agent_reset();
    engine_state_clear();
    tqsG.userCtx = &test_agent();
    tqsG.flags2 = (data[6] & 1) ? 0x4u : 0;
    tqsG.littleEndian = 1;
    tqsG.flags = (data[6] & 4) ? QW_F_IFS : 0;
    mal_create(ram, sizeof ram);
    install_delta_reader();
    test_agent().delta.assign(data + 7, data + size);
    DeltaStream s[6];
    uint32_t lens[6] = {0, n1, 0, 0, n4, n5}, at = 0;
    for (uint32_t i = 0; i < 6; ++i) {
        stream_init(&s[i], i, 0, at, lens[i]);
        at += lens[i];
    }
    uint16_t order[2] = {0, 0xFFFF};
    uint16_t rank[3] = {0xFFFF, 0, 0xFFFF};
    UpdatePlan et{};
    et.numTargetSectors = 1;
    et.numOrdered = 1;
    et.sectorOrder = order;
    et.sectorRank = rank + 1;
    if (stream_open(&s[1]) > 1) return 0;
    XContext* x = nullptr;
    if (xform_load(&s[1], s, &et, &x) || !x) return 0;
    const uint32_t kLen = 0x10000;
    std::vector<uint8_t> buf(kLen, 0);
    size_t code = 7ull + n1 + n4 + n5;
    for (size_t i = 0; code + i < size && i < kLen; ++i) buf[i] = data[code + i];
    init_apply_context(x, (data[6] & 2) != 0);
    prepare_range(x, 0, buf.data(), 0);
    dispatch_transforms(x, 0, 0x100, false, 0, 0, 0);
    dispatch_transforms(x, 0x100, kLen, true, 0x100, kLen - 0x100, 0x40);
    if (test_agent().readPastEnd && tqsG.lastError == 0) abort();
    return 0;
}
