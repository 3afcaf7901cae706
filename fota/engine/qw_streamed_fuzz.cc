// Fuzzes the streamed image update: byte 0 picks the operation (and, with bit 7, makes the
// source signature match the partition so that the entry list is reached); the rest is the
// delta, whose versions, streamed flag, size and signature are set right so that its header
// values, stream table, LZMA streams and entries reach the deeper checks. 4 KiB sectors over
// a 64 KiB partition.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qw_internal.h"
#include "test_agent.h"

namespace {
const uint32_t kSector = 0x1000, kPartition = 16 * kSector;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 + 96 || size > (1u << 20)) return 0;
    static const uint32_t kOps[] = {QW_OP_UPDATE, QW_OP_VERIFY, QW_OP_DRY_RUN, QW_OP_VERIFY_TARGET};
    uint32_t op = kOps[data[0] & 3];
    test_agent_reset();
    TestAgent& a = test_agent();
    a.blockSize = kSector;
    a.image.resize(kPartition);
    for (uint32_t i = 0; i < kPartition; ++i) a.image[i] = (uint8_t)(i * 7 + (i >> 9));
    std::vector<uint8_t> d(data + 1, data + size);
    put_u32_le(&d[8], QW_PROTOCOL_VERSION);
    put_u32_le(&d[12], QW_PROTOCOL_VERSION);
    put_u32_le(&d[20], get_u32_le(&d[20]) | 0x40u);
    put_u32_le(&d[56], kSector);
    uint32_t oldOffset = get_u32_le(&d[40]) % kPartition, oldSize = get_u32_le(&d[48]) % (kPartition + 1);
    if (data[0] & 0x80) {
        put_u32_le(&d[40], oldOffset);
        if (oldOffset + oldSize > kPartition) oldSize = kPartition - oldOffset;
        put_u32_le(&d[48], oldSize);
        put_u32_le(&d[88], crc32(a.image.data() + oldOffset, oldSize));
    }
    put_u32_le(&d[4], (uint32_t)d.size());
    put_u32_le(&d[0], crc32(d.data() + 4, (uint32_t)d.size() - 4));
    a.delta = d;
    std::vector<uint8_t> before = a.image;
    TestDevice dev(4u << 20, 1);
    dev.parts[0].size = kPartition;
    dev.dd.op_mode = op;
    uint32_t r = dev.run();
    // Only an update writes, and nothing past the partition.
    if (a.image.size() != kPartition) abort();
    if (op != QW_OP_UPDATE && a.image != before) abort();
    if (a.readPastEnd && r == 0) abort();
    return 0;
}
