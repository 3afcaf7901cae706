// Fuzzes resuming the engine's inflate from a checkpoint: the first two bytes give the
// checkpoint's length, then come the checkpoint and the input fed after it. A checkpoint the
// inflater refuses gives -1; any other goes on over the input with a window of its own.
// Nothing may read or write outside its buffers, and each input runs twice from a fresh state
// to show that nothing of the last run is left.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qw_internal.h"
#include "qw_stream.h"
#include "qw_zlib.h"
#include "test_agent.h"

namespace {
alignas(8) uint8_t pool[256u << 10];
uint8_t window[32768];

int once(const uint8_t* cp, size_t cpLen, const uint8_t* in, size_t inLen, int wbits,
         std::vector<uint8_t>& out) {
    test_agent_reset();
    engine_state_clear();
    tqsG.userCtx = &test_agent();
    mal_create(pool, sizeof pool);
    std::vector<uint8_t> checkpoint(cp, cp + cpLen);
    checkpoint.resize(QW_CHECKPOINT_FIXED + 512, 0);  // the room a checkpoint area always has
    int valid = zlib_checkpoint_valid(checkpoint.data(), (uint32_t)cpLen);
    qwz::z_stream z;
    if (zlib_inflate_open(&z, wbits) != qwz::Z_OK) abort();
    memset(window, 0x5A, sizeof window);
    out.assign(1u << 16, 0);
    int r = -1;
    if (valid)
        r = zlib_inflate_run(&z, in, (uint32_t)inLen, out.data(), (uint32_t)out.size(), checkpoint.data(),
                             nullptr, nullptr, window);
    out.resize(r < 0 ? 0 : z.total_out);
    ((qwz::inflate_state*)z.state)->window = nullptr;  // the window is ours
    qwz::inflateEnd(&z);
    return r;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    size_t cpLen = (size_t)((data[0] | (data[1] << 8)) & 0x3FF);
    int wbits = (data[1] & 0x80) ? 15 : -15;
    data += 2;
    size -= 2;
    if (cpLen > size) cpLen = size;
    if (cpLen > QW_CHECKPOINT_FIXED + 512) cpLen = QW_CHECKPOINT_FIXED + 512;
    std::vector<uint8_t> a, b;
    int r1 = once(data, cpLen, data + cpLen, size - cpLen, wbits, a);
    int r2 = once(data, cpLen, data + cpLen, size - cpLen, wbits, b);
    if (r1 != r2 || a != b) abort();
    return 0;
}
