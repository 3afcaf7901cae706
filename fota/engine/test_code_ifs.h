// Turns one of the package builder's IFS-mode image deltas (plain streams, copy runs only)
// into a code-aware one, with ranged mapping or without, and works out the target it must
// give. The whole image becomes one region of absolute pointers (big-endian, as these deltas
// declare): a copied word of a written sector in [0x01000000, 0x02000000) points 0x100
// further in the target; the backward lists turn it back, or without ranged mapping the
// forward lists and mapping run the other way. Written apart from the engine, from the
// builder's manifest, so that the tests do not check the engine against itself.
#ifndef FOTA_ENGINE_TEST_CODE_IFS_H
#define FOTA_ENGINE_TEST_CODE_IFS_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace codeifs {

using Bytes = std::vector<uint8_t>;

struct Case {
    Bytes delta, old, expect;  // old and expect: whole partitions
    uint32_t newLen = 0;
    uint32_t rewritten = 0;  // words the mapping changes
    std::string error;       // why the builder's delta does not fit, or empty
};

inline Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
inline std::map<std::string, std::string> manifest(const std::string& path) {
    std::map<std::string, std::string> m;
    std::ifstream f(path);
    for (std::string line; std::getline(f, line);) {
        size_t sp = line.find(' ');
        if (sp != std::string::npos) m[line.substr(0, sp)] = line.substr(sp + 1);
    }
    return m;
}
inline uint32_t num(const std::map<std::string, std::string>& m, const std::string& k) {
    auto it = m.find(k);
    return it == m.end() ? 0 : (uint32_t)std::strtoul(it->second.c_str(), nullptr, 0);
}
inline uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
inline void set_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}
inline uint32_t be32(const uint8_t* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
inline void set_be32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (24 - 8 * i));
}
inline void w16(Bytes& b, uint32_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}
inline void w32(Bytes& b, uint32_t v) {
    w16(b, v & 0xFFFF);
    w16(b, v >> 16);
}
inline void compact(Bytes& b, uint32_t v) {
    if (v < 0xFF) {
        b.push_back((uint8_t)v);
    } else if (v < 0xFFFF) {
        b.push_back(0xFF);
        w16(b, v);
    } else {
        b.push_back(0xFF);
        w16(b, 0xFFFF);
        w32(b, v);
    }
}
inline void signed_raw(Bytes& b, int32_t v) {
    compact(b, 0xFFFFFFFFu);  // the escape: a raw u32 follows
    w32(b, (uint32_t)v);
}
// zlib's CRC-32.
inline uint32_t crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}
// A grouped list of one range [start, start + length) with displacement 0.
inline void one_range(Bytes& b, uint32_t start, uint32_t length) {
    w16(b, 1);
    compact(b, 1);
    b.push_back(0);
    w32(b, 0);  // key
    w32(b, 0);  // shared displacement
    w32(b, 1);  // entries sharing it
    compact(b, start);
    compact(b, length);
}
// A plain list of one range over every address, displacement 0.
inline void all_addresses(Bytes& b) {
    b.push_back(1);
    w32(b, 0);
    w32(b, 0xFFFFFFFFu);
    w32(b, 0);
}

inline Case make(const std::string& dir, const std::string& name, bool ranged = true) {
    Case c;
    std::string base = dir + "/" + name;
    auto m = manifest(base + ".txt");
    Bytes d = read_file(base + ".bin");
    uint32_t size = num(m, "image.partition_size"), sz = num(m, "image.sector_size");
    if (d.size() < 104 + 25 || !size || !sz) return c.error = "not an image delta", c;
    c.old.assign(size, 0xFF);
    c.expect.assign(size, 0xFF);
    Bytes o = read_file(dir + "/" + m["image.old_file"]), e = read_file(dir + "/" + m["image.expect_file"]);
    std::copy(o.begin(), o.begin() + std::min<size_t>(o.size(), size), c.old.begin());
    std::copy(e.begin(), e.begin() + std::min<size_t>(e.size(), size), c.expect.begin());
    c.newLen = le32(&d[92]);
    if (le32(&d[16]) & 0x80000000u) return c.error = "values declared little-endian", c;
    size_t at = 104 + 12 * (size_t)le32(&d[24]) + 2 * (size_t)le32(&d[36]);
    if (at + 25 > d.size() || d[at] != 0) return c.error = "streams not plain", c;
    uint32_t len[6];
    size_t pos[6], p = at + 25;
    for (int i = 0; i < 6; ++i) {
        len[i] = le32(&d[at + 1 + 4 * i]);
        pos[i] = p;
        p += len[i];
    }
    const uint8_t kNoTables[16] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    if (p > d.size() || len[1] < 16 || !std::equal(kNoTables, kNoTables + 16, &d[pos[1]]) || len[4])
        return c.error = "stream 1 does not begin with empty tables", c;
    if (num(m, "image.add_bytes")) return c.error = "add runs", c;

    // The target: every aligned word of a copy run of an aligned move, in a written sector.
    std::set<uint32_t> written;
    for (uint32_t i = 0; i < num(m, "image.write_order.count"); ++i)
        written.insert(num(m, "image.write_order." + std::to_string(i)));
    for (uint32_t i = 0; i < num(m, "image.moves.count"); ++i) {
        std::string k = "image.moves." + std::to_string(i) + ".";
        uint32_t src = num(m, k + "src"), dst = num(m, k + "dst"), q = dst;
        for (uint32_t r = 0; r < num(m, k + "runs.count"); ++r) {
            std::string rk = k + "runs." + std::to_string(r) + ".";
            uint32_t copy = num(m, rk + "0"), n = num(m, rk + "1");
            for (uint32_t w = (q + 3) & ~3u; copy && !((dst - src) & 3) && w + 4 <= q + n; w += 4) {
                if (!written.count(w / sz) || w + 4 > size) continue;
                uint32_t v = be32(&c.expect[w]);
                // The backward lists (or, without them, the forward ones turned round) would
                // take such a word for a rewritten one.
                if (v >= 0x02000000u && v < 0x02000100u) return c.error = "a word the backward lists take", c;
                if (v < 0x01000000u || v >= 0x02000000u) continue;
                set_be32(&c.expect[w], v + 0x100);
                ++c.rewritten;
            }
            q += n;
        }
    }

    uint32_t T = (c.newLen + sz - 1) / sz;
    Bytes s1;
    one_range(s1, 0x01000000u, 0x01000000u);  // forward candidates
    all_addresses(s1);                        // forward target ranges
    if (ranged) {
        one_range(s1, 0x01000100u, 0x01000000u);  // backward candidates
        all_addresses(s1);                        // backward target ranges
        s1.push_back(0);                          // no alternative ranges
    }
    Bytes data;
    for (int sel = 0; sel < (ranged ? 2 : 1); ++sel) {
        for (uint32_t i = 0; i < T; ++i) w16(data, 0);
        // Selector 1: every bit 1; selector 2: every bit 0.
        for (uint32_t i = 0; i < T; ++i) signed_raw(data, sel == 0 ? 0x40000000 : ~0x40000000);
        compact(data, 0);
    }
    w32(s1, 3);  // region starts
    w32(s1, 1);  // region types
    w32(s1, (uint32_t)data.size());
    w16(s1, 1);
    compact(s1, 0);
    s1.push_back(0);  // absolute pointers
    s1.insert(s1.end(), data.begin(), data.end());
    s1.insert(s1.end(), d.begin() + (long)pos[1] + 16, d.begin() + (long)(pos[1] + len[1]));
    Bytes s4, s5;
    compact(s4, 0x01000000u);  // one pair: +0x100 from 0x01000000 on
    compact(s4, 0x200);        // signed +0x100
    w32(s5, 3);
    if (ranged) w32(s5, 0);  // no second pair table
    compact(s5, 0);

    // The target's sector signatures: the list that follows the source's in stream 3.
    Bytes s3(d.begin() + (long)pos[3], d.begin() + (long)(pos[3] + len[3]));
    auto sig_list = [&](const std::string& key) {
        Bytes l;
        for (uint32_t i = 0; i < num(m, key + ".count"); ++i) w32(l, num(m, key + "." + std::to_string(i)));
        return l;
    };
    Bytes olds = sig_list("image.old_sector_sigs"), news = sig_list("image.new_sector_sigs");
    auto oldAt = std::search(s3.begin(), s3.end(), olds.begin(), olds.end());
    if (oldAt == s3.end()) return c.error = "no source sector signatures", c;
    auto newAt = std::search(oldAt + (long)olds.size(), s3.end(), news.begin(), news.end());
    if (newAt == s3.end() || news.empty()) return c.error = "no target sector signatures", c;
    for (uint32_t i = 0; i < news.size() / 4; ++i) {
        uint32_t end = std::min(c.newLen, (i + 1) * sz);
        set_le32(&*(newAt + 4 * i), crc32(&c.expect[i * sz], end - i * sz));
    }

    Bytes out(d.begin(), d.begin() + (long)at + 1);
    const Bytes* streams[6] = {nullptr, &s1, nullptr, &s3, &s4, &s5};
    for (int i = 0; i < 6; ++i) w32(out, streams[i] ? (uint32_t)streams[i]->size() : len[i]);
    for (int i = 0; i < 6; ++i) {
        if (streams[i])
            out.insert(out.end(), streams[i]->begin(), streams[i]->end());
        else
            out.insert(out.end(), d.begin() + (long)pos[i], d.begin() + (long)(pos[i] + len[i]));
    }
    out.insert(out.end(), d.begin() + (long)p, d.end());
    if (ranged) set_le32(&out[20], le32(&out[20]) | 0x4u);  // ranged mapping
    set_le32(&out[100], crc32(c.expect.data(), c.newLen));
    set_le32(&out[4], (uint32_t)out.size());
    set_le32(&out[0], crc32(out.data() + 4, out.size() - 4));
    c.delta = out;
    return c;
}

// The builder's IFS cases this writer can turn: copy runs only.
inline std::vector<std::string> cases(const std::string& dir) {
    std::vector<std::string> v;
    std::ifstream f(dir + "/ifs.txt");
    for (std::string n; std::getline(f, n);)
        if (!n.empty() && num(manifest(dir + "/" + n + ".txt"), "image.add_bytes") == 0) v.push_back(n);
    return v;
}

}  // namespace codeifs

#endif
