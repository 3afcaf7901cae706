// Fuzzes the in-place image update (plan, buffer placement, IFS parity, resume) with hostile
// single-section deltas over a 32 KiB partition of 4 KiB sectors. Byte 0: bits 0-1 the
// operation, bit 6 a power cut at the write byte 1 names followed by a second run. The rest is
// the delta; its versions, size and signature are set right (and the multi-section flag
// cleared) so that its contents reach the deeper checks. Nothing may be written outside the
// partition and the four backup blocks.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qw_internal.h"
#include "test_agent.h"

namespace {
const uint32_t kSector = 0x1000, kPartition = 8 * kSector;

std::vector<uint8_t> source_image() {
    std::vector<uint8_t> p(kPartition);
    for (uint32_t i = 0; i < kPartition; ++i) p[i] = (uint8_t)(1 + (i * 131 + (i >> 7) * 17) % 253);
    return p;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 + 104 || size > (1u << 20)) return 0;
    static const uint32_t kOps[] = {QW_OP_UPDATE, QW_OP_DRY_RUN, QW_OP_VERIFY, QW_OP_UPDATE_NO_SCOUT};
    static const std::vector<uint8_t> kSource = source_image();
    std::vector<uint8_t> d(data + 2, data + size);
    put_u32_le(&d[8], QW_PROTOCOL_VERSION);
    put_u32_le(&d[12], QW_PROTOCOL_VERSION);
    put_u32_le(&d[16], get_u32_le(&d[16]) & ~0x40u);
    put_u32_le(&d[20], get_u32_le(&d[20]) & ~0xFC1u);  // an image delta, not a chain or file tree
    put_u32_le(&d[4], (uint32_t)d.size());
    put_u32_le(&d[0], crc32(d.data() + 4, (uint32_t)d.size() - 4));
    test_agent_reset();
    TestAgent& a = test_agent();
    a.blockSize = kSector;
    a.delta = d;
    a.image = kSource;
    a.backup.assign(4 * kSector, 0xFF);
    if (data[0] & 0x40) a.cutAt = data[1];
    TestDevice dev(2u << 20, 1);
    for (uint32_t i = 0; i < 4; ++i) dev.backups[i] = i * kSector;
    dev.parts[0].size = kPartition;
    dev.parts[0].block_size = kSector;
    dev.dd.op_mode = kOps[data[0] & 3];
    dev.run();
    if (data[0] & 0x40) {
        a.cutAt = -1;
        dev.run();
    }
    if (a.image.size() != kPartition || a.backup.size() != 4 * kSector) abort();
    uint32_t op = kOps[data[0] & 3];
    if ((op == QW_OP_DRY_RUN || op == QW_OP_VERIFY) && !a.writeLog.empty()) abort();
    return 0;
}
