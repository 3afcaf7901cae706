// Hand-made delta and package bytes for the engine's tests, laid out field by field.
#ifndef FOTA_ENGINE_TEST_FIXTURES_H
#define FOTA_ENGINE_TEST_FIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

#include "qw_internal.h"
#include "test_agent.h"

namespace fx {

using Bytes = std::vector<uint8_t>;

inline void put32(Bytes& b, size_t at, uint32_t v) {
    if (b.size() < at + 4) b.resize(at + 4);
    put_u32_le(b.data() + at, v);
}
inline void add32(Bytes& b, uint32_t v) {
    put32(b, b.size(), v);
}
inline uint32_t get32(const Bytes& b, size_t at) {
    return get_u32_le(b.data() + at);
}

// Fills deltaSize and deltaSig of the delta at b[0..] (size = b.size() unless given).
inline void seal(Bytes& b, uint32_t size = 0) {
    put32(b, 4, size ? size : (uint32_t)b.size());
    uint32_t n = get32(b, 4);
    put32(b, 0, crc32(b.data() + 4, (uint32_t)(n > b.size() ? b.size() : n) - 4));
}

struct Prefix {
    uint32_t version = QW_PROTOCOL_VERSION, scout = QW_PROTOCOL_VERSION, flags = 0, flags2 = 0;
};

inline Bytes prefix(const Prefix& p) {
    Bytes b(24, 0);
    put32(b, 8, p.version);
    put32(b, 12, p.scout);
    put32(b, 16, p.flags);
    put32(b, 20, p.flags2);
    return b;
}

struct Image {
    Prefix p;
    uint32_t numBuffers = 0, numInternal = 0, newSize = 0, oldSize = 0, sectorSize = 0x40000, numDeltas = 1;
    Bytes tail;  // section table and streams
};

// An image delta (104-byte header, then the tail), sealed.
inline Bytes image(const Image& im) {
    Bytes b = prefix(im.p);
    b.resize(104, 0);
    put32(b, 28, im.numDeltas);
    put32(b, 32, im.numBuffers);
    put32(b, 36, im.numInternal);
    put32(b, 48, im.oldSize);
    put32(b, 52, im.newSize);
    put32(b, 56, im.sectorSize);
    b.insert(b.end(), im.tail.begin(), im.tail.end());
    seal(b);
    return b;
}

// A file-system delta: prefix with flags2 0x80 and a 56-byte header, sealed.
inline Bytes fs(uint32_t flags2 = QW_F2_FS, Bytes extra = {}) {
    Prefix p;
    p.flags2 = flags2 | QW_F2_FS;
    Bytes b = prefix(p);
    b.resize(56, 0);
    b.insert(b.end(), extra.begin(), extra.end());
    seal(b);
    return b;
}

inline Bytes partition_map(const std::vector<std::string>& names) {
    Bytes m;
    add32(m, (uint32_t)names.size());
    for (auto& n : names) add32(m, (uint32_t)n.size());
    for (auto& n : names)
        for (unsigned char c : n) {
            m.push_back(c);
            m.push_back(0);
        }
    return m;
}

// The chain's last element: a file-system delta that carries the partition map right after
// its prefix.
inline Bytes fs_chain_end(const std::vector<std::string>& names) {
    Prefix p;
    p.flags2 = QW_F2_FS | QW_F2_FS_CHAIN_END | QW_F2_CHAIN;
    Bytes b = prefix(p);
    Bytes m = partition_map(names);
    b.insert(b.end(), m.begin(), m.end());
    b.resize(b.size() + 56, 0);
    seal(b);
    return b;
}

// Joins chain elements: after an element without 0x80 and 0x100 the next starts at a
// multiple of 4.
inline Bytes chain(const std::vector<Bytes>& elems) {
    Bytes out;
    for (auto& e : elems) {
        out.insert(out.end(), e.begin(), e.end());
        uint32_t f2 = get32(e, 20);
        if (!(f2 & (QW_F2_FS | QW_F2_FS_CHAIN_END)))
            while (out.size() % 4) out.push_back(0xEE);
    }
    return out;
}

struct Component {
    uint32_t attribute = 0xFFFFFFFFu, id = 0;
    Bytes delta;
    uint32_t items = 0;
};

struct Package {
    uint32_t version = 4;
    std::vector<Component> comps;
    uint32_t counts[3] = {~0u, 0, 0};  // ~0u: number of components
    int32_t entryCountDelta = 0;
};

inline Bytes package(const Package& pk) {
    Bytes b(80, 0);
    const char* magic = "TollwayEFDPackage";
    for (int i = 0; i < 17; ++i) b[i] = (uint8_t)magic[i];
    put32(b, 20, pk.version);
    put32(b, 24, (uint32_t)((int32_t)pk.comps.size() + pk.entryCountDelta));
    for (auto& c : pk.comps) {
        size_t at = b.size();
        b.resize(at + 28 + 12 * c.items, 0x11);
        for (int i = 0; i < 16; ++i) b[at + i] = 0;
        put32(b, at + 16, c.attribute);
        put32(b, at + 20, c.id);
        put32(b, at + 24, c.items);
    }
    size_t index = b.size();
    put32(b, 32, (uint32_t)index);
    add32(b, 0x1234);
    add32(b, 0);
    add32(b, pk.counts[0] == ~0u ? (uint32_t)pk.comps.size() : pk.counts[0]);
    add32(b, pk.counts[1]);
    add32(b, pk.counts[2]);
    size_t pairs = b.size();
    b.resize(pairs + 8 * pk.comps.size(), 0);
    for (size_t i = 0; i < pk.comps.size(); ++i) {
        while (b.size() % 4) b.push_back(0);
        put32(b, pairs + 8 * i, (uint32_t)b.size());
        put32(b, pairs + 8 * i + 4, (uint32_t)pk.comps[i].delta.size());
        b.insert(b.end(), pk.comps[i].delta.begin(), pk.comps[i].delta.end());
    }
    put32(b, 28, (uint32_t)b.size() + 4);
    add32(b, crc32(b.data(), (uint32_t)b.size()));
    return b;
}

// A cleared engine over the test agent: the agent reset, the engine state cleared by the
// engine's own call, the agent as context, a pool over ram (when given) and, when asked, the
// delta reader installed.
inline void clear_engine(void* ram = nullptr, uint32_t size = 0, bool reader = false) {
    test_agent_reset();
    engine_state_clear();
    tqsG.userCtx = &test_agent();
    if (ram) mal_create(ram, size);
    if (reader) install_delta_reader();
}

// A cleared engine state over a pool of its own, with nothing kept; the state as it was is
// put back when the fixture goes.
struct ClearedEngine {
    alignas(8) uint8_t pool[64 * 1024];
    TqsG live;
    ClearedEngine() {
        live = tqsG;
        engine_state_clear();
        mal_create(pool, sizeof pool);
        region_create(nullptr, 0);
        forget_section_contexts();
    }
    ~ClearedEngine() {
        forget_section_contexts();
        tqsG = live;
    }
    ClearedEngine(const ClearedEngine&) = delete;
    ClearedEngine& operator=(const ClearedEngine&) = delete;
};

// Recomputes the package signature after a test changed its bytes.
inline void reseal_package(Bytes& b) {
    put32(b, b.size() - 4, crc32(b.data(), (uint32_t)b.size() - 4));
}

}  // namespace fx

#endif
