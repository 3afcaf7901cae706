// The Viterbi decoder on streams coded here with the SBAS code (the generator's coded
// streams are decoded in the WAAS frame manager's tests).
#include "zrme_viterbi.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Rate-1/2 K=7 encoder, generators 171 and 133 octal, symbols of one polarity.
std::vector<u8> Encode(const std::vector<u8>& bits, u32& reg) {
    std::vector<u8> s;
    for (u8 b : bits) {
        // The newest bit enters at bit 0 and the mask keeps seven bits. 0x4F and 0x6D are 171 and
        // 133 octal read in reversed bit order to suit that direction, the same masks the decoder
        // uses.
        reg = ((reg << 1) | b) & 0x7F;
        s.push_back((u8)__builtin_parity(reg & 0x4F));
        s.push_back((u8)__builtin_parity(reg & 0x6D));
    }
    return s;
}

void Pack(const std::vector<u8>& s, size_t from, size_t n, u32* w) {
    // Sixteen words hold 512 symbols, so n must not exceed that; clearing them first leaves zeros
    // behind the last symbol.
    for (size_t i = 0; i < 16; ++i) w[i] = 0;
    for (size_t i = 0; i < n; ++i)
        if (s[from + i]) w[i / 32] |= 1u << (31 - i % 32);
}

u8 Bit(const u32* w, size_t i) {
    return (u8)((w[i / 32] >> (31 - i % 32)) & 1);
}

TEST(ZrMeViterbi, ErrorFreeStreamDecodesWithTheFixedDelay) {
    std::mt19937 rng(7);
    std::vector<u8> bits(2500);
    for (auto& b : bits) b = (u8)(rng() & 1);
    u32 reg = 0;
    std::vector<u8> sym = Encode(bits, reg);
    ZrMeViterbiState st;
    for (size_t call = 0; call < 10; ++call) {
        u32 w[16];
        Pack(sym, call * 500, 500, w);
        // The restart on call 0 fills the uninitialised state; later calls must continue from it.
        u16 errors = zrme_viterbi_decode_bits(500, w, call == 0, st);
        EXPECT_EQ(errors, 0u) << call;
        for (size_t k = 0; k < 250; ++k) {
            // Output k of a call is source bit call * 250 + k - 35, so call 1, k 0 gives bit 215.
            // The first 35 outputs precede the stream and are not compared.
            long src = (long)(call * 250 + k) - ZRME_VITERBI_DELAY;
            if (src >= 0) {
                ASSERT_EQ(Bit(w, k), bits[(size_t)src]) << call << " " << k;
            }
        }
    }
}

TEST(ZrMeViterbi, OneFlippedSymbolCountsOneAndIsCorrected) {
    std::mt19937 rng(8);
    std::vector<u8> bits(1000);
    for (auto& b : bits) b = (u8)(rng() & 1);
    u32 reg = 0;
    std::vector<u8> sym = Encode(bits, reg);
    // Symbol 700 is the first of bit 350. It goes out in the second call, well past the 84
    // uncounted symbols, so it must add exactly one error.
    sym[700] ^= 1;
    ZrMeViterbiState st;
    u32 total = 0;
    for (size_t call = 0; call < 4; ++call) {
        u32 w[16];
        Pack(sym, call * 500, 500, w);
        total += zrme_viterbi_decode_bits(500, w, call == 0, st);
        for (size_t k = 0; k < 250; ++k) {
            long src = (long)(call * 250 + k) - ZRME_VITERBI_DELAY;
            if (src >= 0) {
                ASSERT_EQ(Bit(w, k), bits[(size_t)src]);
            }
        }
    }
    EXPECT_EQ(total, 1u);
}

TEST(ZrMeViterbi, CallsOfAnyEvenLengthJoinUp) {
    std::mt19937 rng(9);
    std::vector<u8> bits(600);
    for (auto& b : bits) b = (u8)(rng() & 1);
    u32 reg = 0;
    std::vector<u8> sym = Encode(bits, reg);
    ZrMeViterbiState st;
    size_t at = 0, out = 0;
    // The lengths add up to 1200, the whole stream. 2 is a single step; 68 and 70 are 34 and 35
    // steps, just below and at the decoding delay.
    const size_t lengths[] = {2, 40, 500, 68, 70, 120, 400};
    for (size_t n : lengths) {
        u32 w[16];
        Pack(sym, at, n, w);
        EXPECT_EQ(zrme_viterbi_decode_bits((u32)n, w, at == 0, st), 0u);
        for (size_t k = 0; k < n / 2; ++k, ++out) {
            long src = (long)out - ZRME_VITERBI_DELAY;
            if (src >= 0) {
                ASSERT_EQ(Bit(w, k), bits[(size_t)src]) << n;
            }
        }
        at += n;
    }
}

TEST(ZrMeViterbiDeath, MoreThan250BitsIsFatal) {
    ZrMeViterbiState st;
    u32 w[16] = {0};
    // 502 symbols make 251 steps, one over the limit.
    EXPECT_EXIT(zrme_viterbi_decode_bits(502, w, true, st), ::testing::ExitedWithCode(2), "zrme_viterbi");
}

}  // namespace
