// Test writer of XEV files: the record layouts' field widths typed from the record
// description, the least outer framing of the reader, the digest from OpenSSL.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <string.h>

#include <vector>

#include "zrpe_xeoreader.h"

namespace {

struct W {
    int bits;
    bool sign;
};
// One orbit takes 563 bits, or 576 once aligned. Entry 0 is the slot, and the first 35 entries
// follow the word order of ZrAsstEph, on which ExpectOrbit relies.
const W kOrbitW[36] = {{6, 0},  {1, 0},  {2, 0},  {2, 0},  {4, 0},  {6, 0},  {10, 0}, {1, 0},  {23, 0},
                       {24, 0}, {24, 0}, {16, 0}, {8, 1},  {16, 0}, {8, 1},  {16, 1}, {22, 1}, {16, 1},
                       {16, 1}, {32, 1}, {16, 1}, {32, 0}, {16, 1}, {32, 0}, {16, 0}, {1, 0},  {5, 0},
                       {16, 1}, {32, 1}, {16, 1}, {32, 1}, {16, 1}, {32, 1}, {24, 1}, {14, 1}, {10, 0}};
const W kAlmW[12] = {{6, 0},  {16, 0}, {8, 0},  {16, 1}, {16, 1}, {8, 0},
                     {24, 0}, {24, 1}, {24, 1}, {24, 1}, {11, 1}, {11, 1}};
const W kGeoW[15] = {{6, 0},  {10, 0}, {16, 0}, {4, 0},  {30, 1}, {30, 1}, {25, 1}, {17, 1},
                     {17, 1}, {18, 1}, {10, 1}, {10, 1}, {10, 1}, {12, 1}, {8, 1}};
const W kAuxW[5] = {{7, 0}, {12, 1}, {20, 1}, {20, 1}, {20, 1}};

// Packs fields most significant bit first and emits each full 32-bit word big-endian.
class BitWriter {
  public:
    void Put(u64 v, int n) {
        for (int i = n - 1; i >= 0; i--) {
            cur = (cur << 1) | ((v >> i) & 1);
            if (++fill == 32) Flush();
        }
    }
    // Pads with zeros to the next 32-bit boundary and adds nothing when already on one.
    void Align() {
        if (fill) Put(0, 32 - fill);
    }
    std::vector<u8> Bytes() {
        Align();
        return out;
    }

  private:
    void Flush() {
        for (int s = 24; s >= 0; s -= 8) out.push_back((u8)(cur >> s));
        cur = 0;
        fill = 0;
    }
    u32 cur = 0;
    int fill = 0;
    std::vector<u8> out;
};

// A value that fits the field: the low bits of a running pattern.
inline s64 Fit(const W& w, u64 seed) {
    // The multiplier is odd, so seeds that differ in their low w.bits bits give different values.
    // Seed 9 in 8 signed bits gives 189, returned as 189 - 256 = -67.
    u64 v = seed * 0x9E3779B97F4A7C15ull;
    v &= w.bits == 64 ? ~0ull : ((1ull << w.bits) - 1);
    if (w.sign && (v >> (w.bits - 1)) & 1) return (s64)v - (s64)(1ull << w.bits);
    return (s64)v;
}

// The mask keeps the two's complement bits of a negative value.
inline void PutFields(BitWriter& b, const W* w, const s64* v, int n) {
    for (int i = 0; i < n; i++) b.Put((u64)v[i] & ((1ull << w[i].bits) - 1), w[i].bits);
}

struct Rec {
    u8 type, flags;
    std::vector<u8> body;
};

// The digest covers the records alone, not the length or ages. The length counts the 28 header
// bytes too: one record with a 76-byte body gives 28 + 4 + 76 = 108. lengthFix changes just the
// stated length, and breakDigest flips one digest bit, so each fault can be tested by itself.
inline std::vector<u8> File(const std::vector<Rec>& recs, s32 lengthFix = 0, bool breakDigest = false,
                            u32 age1 = 100, u32 age2 = 200) {
    std::vector<u8> rest;
    for (auto& r : recs) {
        rest.push_back(r.type);
        rest.push_back(r.flags);
        rest.push_back((u8)(r.body.size() >> 8));
        rest.push_back((u8)r.body.size());
        rest.insert(rest.end(), r.body.begin(), r.body.end());
    }
    u8 md[16];
    unsigned int mdLen = 0;
    EVP_Digest(rest.data(), rest.size(), md, &mdLen, EVP_md5(), nullptr);
    if (breakDigest) md[3] ^= 1;
    std::vector<u8> f;
    u32 len = (u32)(28 + rest.size() + lengthFix);
    for (u32 v : {len, age1, age2})
        for (int s = 24; s >= 0; s -= 8) f.push_back((u8)(v >> s));
    f.insert(f.end(), md, md + 16);
    f.insert(f.end(), rest.begin(), rest.end());
    return f;
}

struct Orbit {
    s64 v[36];
};
// Seeds are spaced by 100, more than the 36 fields, so orbits with neighbouring seeds share no
// field seed.
inline Orbit MakeOrbit(u32 slot, u64 seed) {
    Orbit o;
    for (int i = 0; i < 36; i++) o.v[i] = Fit(kOrbitW[i], seed * 100 + i);
    o.v[0] = slot;
    return o;
}

// The count is stored less one in 5 bits, so the list must hold 1 to 32 orbits. Flag 0x10 tells
// the reader that orbits follow each other without padding.
inline Rec OrbitList(u8 constellation, const std::vector<Orbit>& orbits, bool unaligned = false) {
    BitWriter b;
    b.Put(orbits.size() - 1, 5);
    b.Align();
    for (auto& o : orbits) {
        PutFields(b, kOrbitW, o.v, 36);
        if (!unaligned) b.Align();
    }
    return {ZRPE_XEV_ORBITS, (u8)(constellation | (unaligned ? 0x10 : 0)), b.Bytes()};
}

// Compares 32-bit words, so signed fields must arrive sign-extended. The last field, v[35], is not
// compared here.
inline void ExpectOrbit(const ZrAsstEph& e, const Orbit& o) {
    u32 w[35];
    memcpy(w, &e, sizeof w);
    for (int i = 0; i < 35; i++) EXPECT_EQ(w[i], (u32)(s32)o.v[i]) << "field " << i;
}

struct Geo {
    s64 v[15];
};
inline Geo MakeGeo(u32 sv, u64 seed) {
    Geo g;
    for (int i = 0; i < 15; i++) g.v[i] = Fit(kGeoW[i], seed * 50 + i);
    g.v[0] = sv;
    return g;
}

}  // namespace
