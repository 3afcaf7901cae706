// Turns a single-section image delta without backup buffers (as the package builder makes its
// compressed-image deltas) into one planned for an update in place: a ring of whole-sector
// buffers, buffer b keeping the source of the sector written at ranks b, b + R, b + 2R ... for
// R ranks, when asked a buffer that keeps the first sector written for the whole order, and
// `spare` more buffers that hold nothing (one unless asked). The streams must be stored plain (mode 0);
// the maps, moves, literal and add bytes stay as they are.
#ifndef FOTA_ENGINE_TEST_REPLAN_H
#define FOTA_ENGINE_TEST_REPLAN_H

#include <cstdint>
#include <string>
#include <vector>

namespace replan {

using Bytes = std::vector<uint8_t>;

// zlib's CRC-32, so that the writer stands apart from the engine it feeds.
inline uint32_t crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

inline uint32_t get32(const Bytes& b, size_t at) {
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}
inline void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
}
inline void u16(Bytes& b, uint32_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}
inline void compact(Bytes& b, uint32_t v) {
    if (v < 0xFF) {
        b.push_back((uint8_t)v);
    } else if (v < 0xFFFF) {
        b.push_back(0xFF);
        u16(b, v);
    } else {
        b.push_back(0xFF);
        u16(b, 0xFFFF);
        for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
    }
}

// The buffer-run part of stream 3 for `count` ranks and `ring` buffers that keep sectors (and
// one that keeps the first), and the number of run records it makes.
inline Bytes ring_runs(uint32_t count, uint32_t ring, bool keepFirst, uint32_t* records, uint32_t spare = 1) {
    Bytes out;
    *records = 0;
    uint32_t keeping = ring + (keepFirst ? 1 : 0), last = keeping + spare - 1;
    for (uint32_t b = 0; b <= last; ++b) {
        std::vector<uint32_t> starts{0};
        if (b < ring)
            for (uint32_t f = b; f < count; f += ring)
                if (f) starts.push_back(f);
        starts.push_back(count);
        for (size_t j = 1; j < starts.size(); ++j) compact(out, starts[j] - starts[j - 1]);
        uint32_t recs = (uint32_t)starts.size();
        *records += recs;
        std::vector<uint32_t> whole;
        for (size_t j = 0; j + 1 < starts.size(); ++j) {
            uint32_t len = starts[j + 1] - starts[j];
            bool keeps = (b < ring && starts[j] % ring == b) || (keepFirst && b == ring);
            if (b == last) continue;  // the last buffer holds nothing
            if (b >= keeping) {
                // A spare buffer before the last: every run empty.
                if (len >= 2) compact(out, 0);
                continue;
            }
            if (len < 2) {
                whole.push_back((uint32_t)j);  // a one-rank run holds its own rank's sector
                continue;
            }
            if (!keeps) {
                compact(out, 0);
                continue;
            }
            compact(out, 1);  // held, no bytes
            compact(out, 0);  // the sector of the run's first rank
            whole.push_back((uint32_t)j);
        }
        uint32_t at = 0;
        bool first = true;
        for (uint32_t j : whole) {
            u16(out, first ? j : j - at);
            at = j;
            first = false;
        }
        u16(out, first ? recs - 1 : recs - 1 - at);
    }
    return out;
}

// The buffer-run part of stream 3 from runs given one by one: per buffer the runs in rank
// order (the first from rank 0), each lasting to the next, that keep the sector written at
// their first rank or nothing (a run of one rank always holds its own rank's sector). The last
// buffer holds nothing whatever its runs say.
struct Run {
    uint32_t first;
    bool keeps;
    // A byte run instead (bytes > 0): it takes the source pieces that sectors of its ranks
    // read from sectors written at least `step` ranks before them (at its `held` rank, exactly
    // `step` ranks before, only `bytes` of them); held lies in [first + step, first + step +
    // the run's length).
    uint32_t bytes = 0, step = 0, held = 0;
};
inline Bytes explicit_runs(uint32_t count, const std::vector<std::vector<Run>>& buffers, uint32_t* records) {
    Bytes out;
    *records = 0;
    for (size_t b = 0; b < buffers.size(); ++b) {
        const std::vector<Run>& runs = buffers[b];
        bool last = b + 1 == buffers.size();
        std::vector<uint32_t> starts;
        for (const Run& r : runs) starts.push_back(r.first);
        if (last) starts = {0};
        starts.push_back(count);
        for (size_t j = 1; j < starts.size(); ++j) compact(out, starts[j] - starts[j - 1]);
        uint32_t recs = (uint32_t)starts.size();
        *records += recs;
        if (last) {
            u16(out, recs - 1);
            continue;
        }
        std::vector<uint32_t> whole;
        for (size_t j = 0; j + 1 < starts.size(); ++j) {
            uint32_t len = starts[j + 1] - starts[j];
            if (len < 2) {
                whole.push_back((uint32_t)j);
            } else if (runs[j].bytes) {
                compact(out, runs[j].bytes + 1);
                compact(out, runs[j].held - runs[j].first + (len - 1) * runs[j].step);
            } else if (runs[j].keeps) {
                compact(out, 1);
                compact(out, 0);
                whole.push_back((uint32_t)j);
            } else {
                compact(out, 0);
            }
        }
        uint32_t at = 0;
        bool first = true;
        for (uint32_t j : whole) {
            u16(out, first ? j : j - at);
            at = j;
            first = false;
        }
        u16(out, first ? recs - 1 : recs - 1 - at);
    }
    return out;
}

// The compressed geometry of one map of stream 0 at d[*p] (moved past it), for an image of
// imageLen bytes: per region its compressed and uncompressed start and length and the
// compressed end of every block, and the length of the uncompressed view.
struct MapGeo {
    struct Region {
        uint64_t cs, clen, us, ulen, blockSize;
        std::vector<uint64_t> ends;
    };
    std::vector<Region> regions;
    uint64_t viewLen = 0;
};
inline uint32_t get16(const Bytes& b, size_t at) {
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8;
}
inline bool read_map(const Bytes& d, size_t* p, size_t end, uint32_t imageLen, MapGeo* m) {
    size_t q = *p;
    if (q + 6 > end) return false;
    uint32_t R = get16(d, q), B = get32(d, q + 2);
    q += 6;
    uint64_t pc = 0, pu = 0, blocks = 0;
    for (uint32_t i = 0; i < R; ++i) {
        if (q + 14 > end || B == 0) return false;
        uint32_t gap = get32(d, q + 2), ul = get32(d, q + 6), cl = get32(d, q + 10);
        q += 14;
        MapGeo::Region r;
        r.cs = pc + gap;
        r.us = (pu + gap + 3) & ~3ull;
        r.clen = cl;
        r.ulen = ul & 0x7FFFFFFFu;
        r.blockSize = (ul & 0x80000000u) ? r.ulen : B;
        pc = r.cs + r.clen;
        pu = r.us + r.ulen;
        m->regions.push_back(r);
    }
    for (MapGeo::Region& r : m->regions) {
        uint64_t n = r.ulen == 0 ? 0 : (r.ulen + r.blockSize - 1) / r.blockSize, at = r.cs;
        blocks += n;
        for (uint64_t j = 0; j + 1 < n; ++j) {
            if (q + 2 > end) return false;
            uint32_t size = get16(d, q);
            q += 2;
            if (size == 0xFFFF) {
                if (q + 4 > end) return false;
                size = get32(d, q);
                q += 4;
            }
            at += size;
            r.ends.push_back(at);
        }
        if (n) r.ends.push_back(r.cs + r.clen);
    }
    for (uint64_t j = 0; j < blocks;) {
        if (q + 1 > end) return false;
        uint32_t v = d[q++];
        if (v == 0xFF) {
            if (q + 2 > end) return false;
            v = get16(d, q);
            q += 2;
            if (v == 0xFFFF) {
                if (q + 4 > end) return false;
                v = get32(d, q);
                q += 4;
            }
        }
        j += v;
    }
    if (q + 4 > end || q + 4 + get32(d, q) > end) return false;
    q += 4 + get32(d, q);
    m->viewLen = pu + (imageLen - pc);
    *p = q;
    return true;
}

// Where the part of the view that each sector makes begins: the first plain byte or block
// whose compressed start lies at or after the sector's start; the view's length after them.
inline std::vector<uint64_t> sector_view_starts(const MapGeo& m, uint32_t imageLen, uint32_t sz) {
    std::vector<uint64_t> out;
    for (uint64_t p = 0; p < imageLen; p += sz) {
        uint64_t pc = 0, pu = 0, v = 0;
        bool found = false;
        for (const MapGeo::Region& r : m.regions) {
            if (r.cs + r.clen <= p) {
                pc = r.cs + r.clen;
                pu = r.us + r.ulen;
                continue;
            }
            if (p <= r.cs) break;
            v = r.us + r.ulen;
            for (size_t j = 0; j < r.ends.size(); ++j) {
                uint64_t start = j ? r.ends[j - 1] : r.cs;
                if (start >= p) {
                    v = r.us + j * r.blockSize;
                    break;
                }
            }
            found = true;
            break;
        }
        out.push_back(found ? v : pu + (p - pc));
    }
    out.push_back(m.viewLen);
    return out;
}

// The source and target sectors' view sizes (S + T u32) of the compressed delta d as stream 3
// carries them after the sector signatures; empty when its maps cannot be read.
inline Bytes view_sizes(const Bytes& d) {
    if (d.size() < 129) return {};
    uint32_t sz = get32(d, 56), newLen = get32(d, 52), oldLen = get32(d, 48);
    size_t p = 129, end = 129 + get32(d, 105);
    if (end > d.size() || sz == 0) return {};
    MapGeo target, source;
    if (!read_map(d, &p, end, newLen, &target) || !read_map(d, &p, end, oldLen, &source)) return {};
    Bytes out;
    for (const MapGeo* m : {&source, &target}) {
        std::vector<uint64_t> s = sector_view_starts(*m, m == &source ? oldLen : newLen, sz);
        for (size_t i = 0; i + 1 < s.size(); ++i) {
            Bytes w(4);
            put32(w, 0, (uint32_t)(s[i + 1] - s[i]));
            out.insert(out.end(), w.begin(), w.end());
        }
    }
    return out;
}

// The delta d replanned with the buffer runs that plan(write order length, &records) gives
// for `buffers` buffers; empty when d does not have the expected form (one section, plain
// streams, no buffers). A non-empty `order` replaces the write order; with `sizes` the
// sectors' view sizes follow the signatures (Sizes::Wrong: the first two swapped by 4 bytes;
// Sizes::Unbalanced: the first 4 bytes more, so that they no longer add up to the view;
// Sizes::TargetCut: the first two target sizes swapped by 4 bytes).
enum class Sizes { None, Right, Wrong, Unbalanced, TargetCut };
template <typename Plan>
inline Bytes with_plan(const Bytes& d, uint32_t buffers, Plan plan, const std::vector<uint32_t>& order = {},
                       Sizes sizes = Sizes::None) {
    if (d.size() < 104 + 25 || get32(d, 32) != 0 || get32(d, 36) != 0 || d[104] != 0) return {};
    uint32_t sz = get32(d, 56), newLen = get32(d, 52);
    uint32_t len[6];
    size_t at[6], pos = 104 + 25;
    for (int i = 0; i < 6; ++i) {
        len[i] = get32(d, 105 + 4 * i);
        at[i] = pos;
        pos += len[i];
    }
    if (pos > d.size()) return {};
    Bytes s2(d.begin() + at[2], d.begin() + at[2] + len[2]);
    Bytes s3(d.begin() + at[3], d.begin() + at[3] + len[3]);
    uint32_t T = (newLen + sz - 1) / sz, count = 0;
    size_t p = 0;
    for (; p + 2 <= s3.size(); p += 2) {
        uint32_t v = s3[p] | s3[p + 1] << 8;
        if (v == 0xFFFF) break;
        ++count;
    }
    if (p + 2 > s3.size() || count == 0 || count > T) return {};
    p += 2;
    Bytes head(s3.begin(), s3.begin() + p);
    if (!order.empty()) {
        head.clear();
        for (uint32_t v : order) u16(head, v);
        u16(head, 0xFFFF);
        count = (uint32_t)order.size();
    }
    uint32_t records = 0;
    Bytes runs = plan(count, &records);
    Bytes n3 = head;
    n3.insert(n3.end(), runs.begin(), runs.end());
    uint32_t S = (get32(d, 48) + sz - 1) / sz;
    size_t sigs = p + 4 * ((S >= 2 ? S : 0) + (T >= 2 ? T : 0));
    if (sigs > s3.size()) return {};
    n3.insert(n3.end(), s3.begin() + p, s3.begin() + sigs);
    if (sizes != Sizes::None) {
        Bytes v = view_sizes(d);
        if (v.size() < 8) return {};
        size_t first = sizes == Sizes::TargetCut ? 4 * (size_t)S : 0;
        if (v.size() < first + 8) return {};
        if (sizes != Sizes::Right) put32(v, first, get32(v, first) + 4);
        if (sizes == Sizes::Wrong || sizes == Sizes::TargetCut) put32(v, first + 4, get32(v, first + 4) - 4);
        n3.insert(n3.end(), v.begin(), v.end());
    }
    n3.insert(n3.end(), s3.begin() + sigs, s3.end());
    if (s2.size() < 10) return {};
    s2[8] = (uint8_t)records;
    s2[9] = (uint8_t)(records >> 8);
    Bytes out(d.begin(), d.begin() + at[2]);
    out.insert(out.end(), s2.begin(), s2.end());
    out.insert(out.end(), n3.begin(), n3.end());
    out.insert(out.end(), d.begin() + at[4], d.end());
    put32(out, 32, buffers);
    put32(out, 105 + 4 * 3, (uint32_t)n3.size());
    put32(out, 4, (uint32_t)out.size());
    put32(out, 0, crc32(out.data() + 4, out.size() - 4));
    return out;
}

// The delta d replanned with `ring` keeping buffers; empty when it does not have the expected
// form (one section, plain streams, no buffers).
inline Bytes in_place(const Bytes& d, uint32_t ring, bool keepFirst = false, uint32_t spare = 1) {
    if (spare == 0) return {};
    return with_plan(d, ring + (keepFirst ? 1 : 0) + spare, [&](uint32_t count, uint32_t* records) {
        return ring_runs(count, ring, keepFirst, records, spare);
    });
}

}  // namespace replan

#endif
