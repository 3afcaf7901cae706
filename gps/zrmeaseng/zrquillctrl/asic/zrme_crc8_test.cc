/*
 * Tests the table-driven CRC against a bit-by-bit calculation and the known check value, and shows
 * that feeding words equals feeding their bytes low byte first.
 */
#include "zrme_crc8.h"

#include <gtest/gtest.h>

namespace {

// Bit-by-bit reference of the same CRC, written from its parameters.
u8 crc8_bitwise(const u8* p, u32 n) {
    u8 c = 0;
    for (u32 i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c & 0x80) ? (u8)((c << 1) ^ 0x4D) : (u8)(c << 1);
    }
    return c;
}

TEST(ZrMeCrc8, CheckValue) {
    ZrMeCrc8 c;
    EXPECT_EQ(c.UpdateBytes(reinterpret_cast<const u8*>("123456789"), 9), 0xC3);
    EXPECT_EQ(c.Get(), 0xC3);
    c.Reset();
    EXPECT_EQ(c.Get(), 0);
}

TEST(ZrMeCrc8, TableMatchesBitwiseAndWordsAreLowByteFirst) {
    u8 bytes[256];
    // 37 is odd, so the 256 bytes are all different and the longest run uses each byte value once.
    for (u32 i = 0; i < 256; ++i) bytes[i] = (u8)(i * 37 + 11);
    for (u32 n : {1u, 2u, 7u, 64u, 256u}) {
        ZrMeCrc8 c;
        EXPECT_EQ(c.UpdateBytes(bytes, n), crc8_bitwise(bytes, n)) << n;
    }
    for (u32 i = 0; i < 256; ++i) {
        // From state 0 a single byte b yields table entry b, so this loop checks the whole table.
        u8 one = (u8)i;
        EXPECT_EQ(zrme_crc8_table[i], crc8_bitwise(&one, 1));
    }
    u32 words[2] = {0x04030201u, 0x08070605u};
    u8 le[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ZrMeCrc8 a, b;
    a.UpdateWords(words, 2);
    for (u8 x : le) b.Update(x);
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(a.Get(), crc8_bitwise(le, 8));
}

}  // namespace
