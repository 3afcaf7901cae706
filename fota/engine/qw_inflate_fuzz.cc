// Fuzzes the engine's inflate: the first byte picks the wrapper and the input cut; the rest
// is the stream. Whatever the distribution's zlib decodes, the engine must decode the same;
// nothing may read or write outside its buffers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qw_internal.h"
#include "qw_zlib.h"
#include "test_agent.h"
#include "test_sys_zlib.h"

namespace {
alignas(8) uint8_t pool[256u << 10];
qwz::inflate_state state;
void* zalloc_end(uint32_t n) {
    return mal_allocate_from_end(n);
}
void zfree_end(void* p) {
    mal_set_free_finish(p);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    test_agent_reset();
    engine_state_clear();
    tqsG.userCtx = &test_agent();
    mal_create(pool, sizeof pool);
    int wbits = (data[0] & 1) ? -15 : 15;
    size_t cut = data[1];
    data += 2;
    size -= 2;
    if (cut > size) cut = size;
    qwz::z_stream z{};
    z.state = &state;
    z.zalloc = zalloc_end;
    z.zfree = zfree_end;
    if (qwz::inflateInit2_(&z, wbits, QWZ_VERSION, QWZ_STREAM_SIZE) != qwz::Z_OK) abort();
    std::vector<uint8_t> out;
    const size_t limit = 1u << 20;
    int r = qwz::Z_OK;
    size_t pieces[2] = {cut, size - cut};
    const uint8_t* at = data;
    for (size_t p = 0; p < 2 && r == qwz::Z_OK; ++p) {
        z.next_in = at;
        z.avail_in = (uint32_t)pieces[p];
        while (r == qwz::Z_OK && out.size() < limit) {
            uint8_t buf[4096];
            z.next_out = buf;
            z.avail_out = sizeof buf;
            r = qwz::inflate(&z, qwz::Z_NO_FLUSH);
            out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
            if (z.avail_out != 0) break;
        }
        at += pieces[p] - z.avail_in;
        if (z.avail_in) break;
    }
    qwz::inflateEnd(&z);
    std::vector<uint8_t> want;
    if (out.size() < limit && sys_inflate(data, size, wbits, want)) {
        if (r != qwz::Z_STREAM_END || want != out) abort();
    }
    return 0;
}
