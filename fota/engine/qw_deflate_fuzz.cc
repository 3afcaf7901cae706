// Fuzzes the engine's deflate: the first two bytes choose level, window and parameter bits,
// the next two the input piece size; the output must inflate (with the distribution's zlib)
// back to the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qw_internal.h"
#include "qw_zlib.h"
#include "test_agent.h"
#include "test_sys_zlib.h"

namespace {
alignas(8) uint8_t pool[1u << 20];
void* zalloc_end(uint32_t n) {
    return mal_allocate_from_end(n);
}
void zfree_end(void* p) {
    mal_set_free_finish(p);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    test_agent_reset();
    engine_state_clear();
    tqsG.userCtx = &test_agent();
    mal_create(pool, sizeof pool);
    int level = data[0] % 10;
    int wbits = (data[0] & 0x80) ? -15 : 15;
    qwz::param_word = (uint16_t)((data[1] & 0xE0) << 8);
    size_t piece = 1 + (data[2] | (data[3] << 8));
    data += 4;
    size -= 4;
    qwz::z_stream z{};
    z.zalloc = zalloc_end;
    z.zfree = zfree_end;
    if (qwz::deflateInit2_(&z, level, 8, wbits, 8, 0, QWZ_VERSION, QWZ_STREAM_SIZE) != qwz::Z_OK) abort();
    std::vector<uint8_t> out(size + size / 8 + 64);
    z.next_out = out.data();
    z.avail_out = (uint32_t)out.size();
    size_t fed = 0;
    int r;
    do {
        size_t n = piece < size - fed ? piece : size - fed;
        z.next_in = data + fed;
        z.avail_in = (uint32_t)n;
        r = qwz::deflate(&z, fed + n == size ? qwz::Z_FINISH : qwz::Z_NO_FLUSH);
        fed += n - z.avail_in;
    } while (r == qwz::Z_OK && z.avail_out);
    if (r != qwz::Z_STREAM_END) abort();
    qwz::deflateEnd(&z);
    std::vector<uint8_t> back;
    if (!sys_inflate(out.data(), z.total_out, wbits, back)) abort();
    if (back.size() != size || (size && memcmp(back.data(), data, size) != 0)) abort();
    return 0;
}
