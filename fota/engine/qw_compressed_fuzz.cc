// Fuzzes the compressed-section input: byte 0 is the compression type, bytes 1-2 the length
// of stream 0 (the two maps and their boundary records, as they lie in the delta); the rest
// is the source image the source map is read over and turned into its view, and back; the
// target map also gives where each sector's part of its view begins.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qw_compress.h"
#include "qw_internal.h"
#include "qw_stream.h"
#include "test_agent.h"

namespace {
alignas(16) uint8_t ram[8u << 20];
const uint32_t kMaxView = 2u << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    uint8_t type = data[0];
    size_t streamLen = data[1] | (data[2] << 8);
    if (streamLen > size - 3) streamLen = size - 3;
    const uint8_t* image = data + 3 + streamLen;
    uint32_t imageLen = (uint32_t)(size - 3 - streamLen);
    test_agent_reset();
    engine_state_clear();
    tqsG.userCtx = &test_agent();
    mal_create(ram, sizeof ram);
    install_delta_reader();
    test_agent().delta.assign(data + 3, data + 3 + streamLen);
    DeltaStream s;
    stream_init(&s, 0, 0, 0, (uint32_t)streamLen);
    if (stream_open(&s) > 1) return 0;
    tqsG.compressType = type;
    if (select_compression(type, nullptr)) return 0;
    ImageMap target, source;
    if (read_compressed_map(&target, imageLen, &s) || read_compressed_map(&source, imageLen, &s)) return 0;
    if (read_boundary_records(&target, 0x10000, &s) || read_boundary_records(&source, 0x10000, &s)) return 0;
    if (source.viewLength <= kMaxView && select_compression(type, &source) == 0) {
        std::vector<uint8_t> view(source.viewLength ? source.viewLength : 1);
        if (decompress_image(&source, image, view.data()) == 0 && target.viewLength == source.viewLength &&
            select_compression(type, &target) == 0) {
            std::vector<uint8_t> back(imageLen ? imageLen : 1);
            compress_image(&target, view.data(), back.data());
        }
    }
    // Where each sector's part of the target view begins: in order, inside the view.
    const uint32_t kSector = 0x1000;
    uint32_t sectors = (uint32_t)(((uint64_t)imageLen + kSector - 1) / kSector);
    std::vector<uint32_t> starts(sectors + 1);
    map_sector_starts(&target, kSector, sectors, starts.data());
    for (uint32_t i = 0; i < sectors; ++i)
        if (starts[i] > starts[i + 1] || starts[i + 1] > target.viewLength) abort();
    if (test_agent().readPastEnd && tqsG.lastError == 0) abort();
    return 0;
}
