#include "zrpe_bitreader.h"

#include <gtest/gtest.h>

namespace {

const uint8_t kTwoWordsBe[8] = {0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56, 0x78, 0x9A};

TEST(ZrPeBitReader, FieldSpanningTwoWords) {
    ZrPeBitReader r(kTwoWordsBe, 0);
    EXPECT_EQ(0xABCu, r.ReadBits(12));
    EXPECT_EQ(20u, r.BitsLeft());
    // Low 20 bits of word one, then the top 4 bits of word two.
    EXPECT_EQ((0xDEF12u << 4) | 0x3u, r.ReadBits(24));
    EXPECT_EQ(28u, r.BitsLeft());
    EXPECT_EQ(0x456789Au, r.ReadBits(28));
    EXPECT_EQ(0u, r.BitsLeft());
}

TEST(ZrPeBitReader, SignedFields) {
    const uint8_t d[8] = {0xF7, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x01};
    ZrPeBitReader r(d, 0);
    EXPECT_EQ(-1, r.ReadSignedBits(4));  // 1111
    EXPECT_EQ(7, r.ReadSignedBits(4));   // 0111
    r.SkipToNextWord();
    EXPECT_EQ(static_cast<int32_t>(0x80000001u), r.ReadSignedBits(32));
}

TEST(ZrPeBitReader, ReadFullWords) {
    ZrPeBitReader r(kTwoWordsBe, 0);
    EXPECT_EQ(0xABCDEF12u, r.ReadBits(32));
    EXPECT_EQ(0x3456789Au, r.ReadBits(32));
    ZrPeBitReader s(kTwoWordsBe, 0);
    EXPECT_EQ(1u, s.ReadBits(1));
    EXPECT_EQ(0x579BDE24u | 0u, s.ReadBits(32));  // bits 1..32: word one << 1 | top bit of word two
}

TEST(ZrPeBitReader, LittleEndianWords) {
    ZrPeBitReader r(kTwoWordsBe, 1);
    EXPECT_EQ(0x12EFCDABu, r.ReadBits(32));
    EXPECT_EQ(0x9u, r.ReadBits(4));  // top nibble of 0x9A785634
}

TEST(ZrPeBitReader, SkipToNextWord) {
    // Right after construction: nothing is skipped.
    ZrPeBitReader r(kTwoWordsBe, 0);
    r.SkipToNextWord();
    EXPECT_EQ(0xABu, r.ReadBits(8));
    // After one bit: the next read starts at the following word.
    ZrPeBitReader s(kTwoWordsBe, 0);
    s.ReadBits(1);
    s.SkipToNextWord();
    EXPECT_EQ(0x34u, s.ReadBits(8));
    // Right after a word boundary (word fully consumed): nothing more to skip.
    ZrPeBitReader t(kTwoWordsBe, 0);
    t.ReadBits(32);
    t.SkipToNextWord();
    EXPECT_EQ(0x34u, t.ReadBits(8));
    // Right after a word has been loaded by a read that spans into it, nothing was
    // skipped either: only the rest of that word goes.
    ZrPeBitReader u(kTwoWordsBe, 0);
    u.ReadBits(30);
    u.ReadBits(4);  // 2 bits of word one, 2 of word two
    u.SkipToNextWord();
    EXPECT_EQ(0u, u.BitsLeft());
    EXPECT_EQ(kTwoWordsBe + 8, u.NextWord());
}

TEST(ZrPeBitReaderDeath, BadByteOrderAndWidthAssert) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ZrPeBitReader r(kTwoWordsBe, 2);
    EXPECT_DEATH(r.ReadBits(3), "Assertion failed in .*zrpe_bitreader");
    ZrPeBitReader s(kTwoWordsBe, 0);
    EXPECT_DEATH(s.ReadBits(0), "Assertion failed");
    EXPECT_DEATH(s.ReadBits(33), "Assertion failed");
}

}  // namespace
