// Fuzzes the planner over arbitrary control streams: bytes 0-3 give the section's target and
// source lengths in sectors and the buffer count, then a 16-bit length splits the rest into
// stream 2 and stream 3 (plain). The plan must be built or refused, never written out of
// bounds.
#include <cstdint>
#include <cstdlib>

#include "qw_plan.h"
#include "test_agent.h"

namespace {
alignas(16) uint8_t ram[2u << 20];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    test_agent_reset();
    mem_set(&tqsG, 0, sizeof tqsG);
    tqsG.userCtx = &test_agent();
    mal_create(ram, sizeof ram);
    install_delta_reader();
    tqsG.sectorSz = 0x1000;
    tqsG.newLen = (uint32_t)(data[0] % 9) * 0x1000 + data[1];
    tqsG.oldLen = (uint32_t)(data[2] % 9) * 0x1000 + 7;
    uint32_t buffers = data[3] % 5;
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
    }
    return 0;
}
