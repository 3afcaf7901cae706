// Fuzzes the delta stream readers: byte 0 is the section's mode byte, byte 1 the stream
// index, bytes 2-3 a seek position; the rest is the stream as it lies in the delta.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qw_stream.h"
#include "test_agent.h"

namespace {
alignas(16) uint8_t ram[2u << 20];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    test_agent_reset();
    engine_state_clear();
    tqsG.userCtx = &test_agent();
    mal_create(ram, sizeof ram);
    install_delta_reader();
    uint8_t mode = data[0];
    uint32_t index = data[1] % 7;
    uint32_t seekTo = data[2] | (data[3] << 8);
    test_agent().delta.assign(data + 4, data + size);
    DeltaStream s;
    stream_init(&s, index, mode, 0, (uint32_t)(size - 4));
    uint32_t r = stream_open(&s);
    if (r == 0 && !(s.kind == QW_STREAM_LZMA && s.wholeLzma)) {
        uint8_t buf[1024];
        uint32_t n = s.length < (1u << 20) ? s.length : (1u << 20);
        for (uint32_t done = 0; done < n && tqsG.lastError == 0;) {
            uint32_t k = n - done < sizeof buf ? n - done : (uint32_t)sizeof buf;
            read_bytes(&s, buf, k);
            done += k;
        }
        if (tqsG.lastError == 0 && s.length && (s.kind != QW_STREAM_LZMA || s.length < (1u << 16))) {
            stream_seek(&s, seekTo % s.length);
            read_compact_signed(&s);
        }
    } else if (r == 0 && s.whole) {
        ByteBuffer* b = s.whole;
        while (tqsG.lastError == 0) buf_read_compact(b);
    }
    if (test_agent().readPastEnd && tqsG.lastError == 0) abort();
    return 0;
}
