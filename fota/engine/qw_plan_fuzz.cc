// Fuzzes the planner over arbitrary control streams: bytes 0-3 give the section's target and
// source lengths in sectors and the buffer count (bit 7 of byte 3: a compressed section, whose
// sectors' parts of the two views grow by 0x1800 bytes, so that stream 3 may carry their
// sizes), then a 16-bit length splits the rest into stream 2 and stream 3 (plain). The plan
// must be built or refused, never written out of bounds.
#include <cstdint>
#include <cstdlib>

#include <vector>

#include "qw_prims.h"
#include "test_agent.h"

namespace {
alignas(16) uint8_t ram[2u << 20];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    test_agent_reset();
    engine_state_clear();
    tqsG.userCtx = &test_agent();
    mal_create(ram, sizeof ram);
    install_delta_reader();
    tqsG.sectorSz = 0x1000;
    tqsG.newLen = (uint32_t)(data[0] % 9) * 0x1000 + data[1];
    tqsG.oldLen = (uint32_t)(data[2] % 9) * 0x1000 + 7;
    uint32_t buffers = (data[3] & 0x7F) % 5;
    std::vector<uint32_t> targetStarts, sourceStarts;
    if (data[3] & 0x80) {
        uint32_t T = (tqsG.newLen + 0xFFF) / 0x1000, S = (tqsG.oldLen + 0xFFF) / 0x1000;
        for (uint32_t t = 0; t <= T; ++t) targetStarts.push_back(t * 0x1800);
        for (uint32_t x = 0; x <= S; ++x) sourceStarts.push_back(x * 0x1800);
        tqsG.compressType = 3;
        tqsG.viewNewLen = T * 0x1800;
        tqsG.viewOldLen = S * 0x1800;
        tqsG.viewSectorStarts = targetStarts.data();
        tqsG.viewSectorCount = T;
        tqsG.viewSourceStarts = sourceStarts.data();
        tqsG.viewSourceCount = S;
    }
    uint32_t split = data[4] | (data[5] << 8);
    data += 6;
    size -= 6;
    if (split > size) split = (uint32_t)size;
    test_agent().delta.assign(data, data + size);
    DeltaStream lists, control;
    stream_init(&lists, 2, 0, 0, split);
    stream_init(&control, 3, 0, split, (uint32_t)size - split);
    UpdatePlan et;
    uint32_t r = plan_build(&et, &lists, &control, buffers, 1);
    if (r != tqsG.lastError && r != 0) abort();
    if (r == 0) {
        for (uint32_t i = 0; i < et.numOrdered && i < 64; ++i) {
            plan_select_sector(&et, i);
            for (int guard = 0; guard < 64 && plan_next_piece(&et); ++guard) {
            }
        }
        plan_source_to_target(&et, tqsG.oldLen / 2);
        plan_target_to_source(&et, tqsG.newLen / 2);
        // The bytes no move uses, from each chunk on: measured, then copied out of a source
        // of exactly the range's size.
        for (uint32_t c = 0; c < et.numChunks2 && c < 16 && !tqsG.lastError; ++c) {
            uint32_t a = et.chunks[c].srcStart > 0x8000 ? 0x8000 : et.chunks[c].srcStart, b = a + 0x3000;
            uint32_t count = 0;
            uintptr_t n = walk_gaps(&et, a, b, 0, 0, c, &count, gap_measure);
            if (tqsG.lastError) break;
            if (n > b - a || count == 0 || count > et.numChunks2 - c) abort();
            std::vector<uint8_t> src(b), out(n);
            uintptr_t end =
                walk_gaps(&et, a, b, (uintptr_t)src.data(), (uintptr_t)out.data(), c, &count, gap_copy);
            if (end != (uintptr_t)out.data() + n) abort();
        }
    }
    return 0;
}
