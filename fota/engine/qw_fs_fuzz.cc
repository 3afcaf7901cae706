// Fuzzes the records of a file-system delta: bytes 0-15 the eight counts (M, P, N, D, F, C,
// U, L; each taken modulo 64), bytes 16-19 the size of the string area, the rest the decoded
// metadata. Accepted records may only hold names that stay inside the tree.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qw_fs.h"
#include "test_agent.h"

namespace {
alignas(16) uint8_t ram[1u << 20];

// Depth of a plain relative name; -1 when it is absolute or climbs.
int depth_of(const uint8_t* s) {
    std::vector<uint16_t> u;
    if (s[0])
        for (const uint8_t* p = s; *p; ++p) u.push_back(*p);
    else
        for (uint32_t i = 0; i < s[1]; ++i) u.push_back((uint16_t)(s[2 + 2 * i] | s[3 + 2 * i] << 8));
    if (u.empty() || u[0] == '/' || u[0] == '\\') return -1;
    int depth = 0;
    size_t i = 0;
    while (i <= u.size()) {
        size_t j = i;
        while (j < u.size() && u[j] != '/' && u[j] != '\\') ++j;
        if (j - i == 2 && u[i] == '.' && u[i + 1] == '.') {
            if (--depth < 0) return -1;
        } else if (j - i && !(j - i == 1 && u[i] == '.')) {
            ++depth;
        }
        i = j + 1;
    }
    return depth;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 20) return 0;
    test_agent_reset();
    engine_state_clear();
    tqsG.userCtx = &test_agent();
    mal_create(ram, sizeof ram);
    FsRecords rec{};
    for (int i = 0; i < FS_COUNTS; i++) rec.n[i] = (uint32_t)get_u16_le(data + 2 * i) % 64;
    uint32_t strSize = get_u32_le(data + 16);
    std::vector<uint8_t> meta(data + 20, data + size);
    std::vector<uint32_t> sigs(2 * 64 + 64 + 64 + 1, 0);
    if (fs_parse(meta.data(), (uint32_t)meta.size(), strSize, sigs.data(), &rec)) return 0;
    uint32_t P = rec.n[FS_P], M = rec.n[FS_M], N = rec.n[FS_N], C = rec.n[FS_C], L = rec.n[FS_L];
    for (uint32_t i = 0; i < P + M; ++i)
        if (depth_of(rec.files[i].targetName) <= 0 || depth_of(rec.files[i].sourceName) <= 0) abort();
    for (uint32_t i = 0; i < N + C + L; ++i) {
        if (depth_of(rec.items[i].name) <= 0) abort();
        if (i >= N + C && !fs_link_safe(rec.items[i].name, rec.items[i].reference, meta.data() + strSize))
            abort();
    }
    for (uint32_t i = 0; i < rec.n[FS_U] + rec.n[FS_D] + rec.n[FS_F]; ++i)
        if (depth_of(rec.meta + rec.names[i]) <= 0) abort();
    return 0;
}
