/*
 * Fixes the bit order, signed reads, wrapping, field helpers, dump text and fatal bounds of the
 * bit buffer. Tests work on small local arrays, so expected words can be checked directly against
 * the storage as well as through Read.
 */
#include "zrutl_bitbuffer.h"

#include <gtest/gtest.h>

#include "zrutl_test_sink.h"

namespace {

TEST(ZrutlBitBuffer, MsbFirstFields) {
    u32 w[2] = {0, 0};
    ZrUtlBitBuffer b;
    b.Init(w, sizeof w);
    b.Write(0x5, 3);
    b.Write(0x1, 1);
    // Binary 101 followed by 1 is 1011, or 0xB, in the top four bits.
    EXPECT_EQ(w[0], 0xB0000000u);
    b.Seek(20);
    b.Write(0xABCDEF, 24);
    EXPECT_EQ(w[0] & 0xFFF, 0xABCu);
    EXPECT_EQ(w[1] >> 20, 0xDEFu);
    b.Flip();
    // Flip takes the cursor as the new window: 20 plus the 24 bits written.
    EXPECT_EQ(b.Window(), 44);
    b.Seek(20);
    EXPECT_EQ(b.Read(24), 0xABCDEFu);
    b.Rewind();
    EXPECT_EQ(b.Read(4), 0xBu);
    EXPECT_EQ(b.Read(0), 0u);
}

TEST(ZrutlBitBuffer, SignedReads) {
    u32 w[1] = {0};
    ZrUtlBitBuffer b;
    b.Init(w, 4);
    b.Write(0xB, 4);
    // As four bits, -5 is 1011 again, so both fields hold the same pattern and differ only in how
    // they are read.
    b.WriteSigned(-5, 4);
    b.Write(0xFFFFFFFF, 32 - 8);
    b.Flip();
    EXPECT_EQ(b.ReadSignMagnitude(4), -3);
    b.Rewind();
    EXPECT_EQ(b.ReadTwosComplement(4), -5);
    EXPECT_EQ(b.ReadTwosComplement(4), -5);
    b.Rewind();
    EXPECT_EQ(b.ReadTwosComplement(32), (s32)w[0]);
}

TEST(ZrutlBitBuffer, CompactKeepsUnreadBits) {
    u32 w[2] = {0, 0};
    ZrUtlBitBuffer b;
    b.Init(w, 8);
    b.Write(0xFFFFF, 20);
    // Ten more ones fill bits 20 to 29, which puts the next field across the word boundary.
    b.Write(0x3FF, 20 - 10);
    b.Write(0x2AB, 10);  // bits 30..39
    b.Flip();
    b.Read(30);
    b.Compact();
    EXPECT_EQ(b.Cursor(), 10);
    EXPECT_EQ(b.Window(), 64);
    EXPECT_EQ(b.Start(), 30);
    // The 54 bits fill what is left of the 64. From physical bit 40, the first 24 reach the end of
    // storage and the other 30 wrap into word 0, stopping just before the kept field at bit 30.
    for (int i = 0; i < 54; ++i) b.Write(i & 1, 1);
    EXPECT_EQ(b.Cursor(), 64);
    b.Flip();
    EXPECT_EQ(b.Read(10), 0x2ABu);
    for (int i = 0; i < 54; ++i) EXPECT_EQ(b.Read(1), (u32)(i & 1));
}

TEST(ZrutlBitBuffer, FieldsWrapAtTheEndOfStorage) {
    u32 w[2] = {0, 0};
    ZrUtlBitBuffer b;
    b.Init(w, 8);
    b.Seek(56);
    b.Write(0xA5, 8);  // ends exactly at the end
    EXPECT_EQ(w[1] & 0xFF, 0xA5u);
    // Logical start at 48: a 32-bit field crosses the end into word 0.
    b.Reset();
    b.Seek(48);
    b.Compact();  // start 48, cursor 16
    b.Seek(0);
    b.Write(0x12345678, 32);
    // Only 16 bits lie between the start at 48 and the end of storage, so the upper half lands
    // here and the lower half in word 0.
    EXPECT_EQ(w[1] & 0xFFFF, 0x1234u);
    EXPECT_EQ(w[0] >> 16, 0x5678u);
    b.Seek(0);
    EXPECT_EQ(b.Read(32), 0x12345678u);
}

TEST(ZrutlBitBuffer, CopyAndCompareFields) {
    u32 a[3] = {0x12345678, 0x9ABCDEF0, 0x0F0F0F0F}, bw[3] = {0, 0, 0};
    ZrUtlBitBuffer src, dst;
    src.Init(a, 12);
    dst.Init(bw, 12);
    u16 sp[] = {4, 40}, dp[] = {0, 50}, len[] = {40, 8};
    ZrUtlBitBuffer::CopyFields(dst, src, dp, sp, len, 2);
    EXPECT_TRUE(ZrUtlBitBuffer::CompareFields(dst, src, dp, sp, len, 2));
    // The first field starts at source bit 4, so the leading digit 1 is dropped and the 9 comes
    // from the second word.
    EXPECT_EQ(bw[0], 0x23456789u);
    // Changes the last bit of the first 32-bit piece, inside the 40-bit field.
    bw[0] ^= 1;
    EXPECT_FALSE(ZrUtlBitBuffer::CompareFields(dst, src, dp, sp, len, 2));
}

TEST(ZrutlBitBuffer, DumpWrittenPart) {
    ZrTestSink sink;
    ZrTestLog log(&sink);
    u32 w[3] = {0, 0, 0};
    ZrUtlBitBuffer b;
    b.Init(w, 12);
    b.Write(0xDEADBEEF, 32);
    b.Write(0x1234, 16);
    b.Write(0x5, 4);
    b.Dump(0x36, "bits:", 0, true, 1, " ", "|");
    // Of the 52 bits written, 20 remain for the second piece and are padded with zeros on the
    // right. One word per line puts the line separator before it.
    EXPECT_EQ(sink.All(), "#000000I bits:deadbeef|12345000\n");
    EXPECT_EQ(b.Cursor(), 52);  // restored
    sink.lines.clear();
    // The offset cuts the same bits into pieces of 16, 32 and 4.
    b.Dump(0x36, "off:", 16, true, 4, " ", "|");
    EXPECT_EQ(sink.All(), "#000000I off:dead0000 beef1234 50000000\n");
}

TEST(ZrutlBitBufferDeath, BoundsAreFatal) {
    u32 w[1] = {0};
    ZrUtlBitBuffer b;
    b.Init(w, 4);
    EXPECT_EXIT(b.Write(0, 33), testing::ExitedWithCode(2), "zrutl_bitbuffer.cc");
    // Leaves two bits free, so three more are refused. After the Flip the window is 30, which
    // makes 31 the first refused length and position.
    b.Write(0, 30);
    EXPECT_EXIT(b.Write(0, 3), testing::ExitedWithCode(2), "zrutl_bitbuffer.cc");
    b.Flip();
    EXPECT_EXIT(b.Read(31), testing::ExitedWithCode(2), "zrutl_bitbuffer.cc");
    EXPECT_EXIT(b.Seek(31), testing::ExitedWithCode(2), "zrutl_bitbuffer.cc");
    EXPECT_EXIT(b.SetWindow(33), testing::ExitedWithCode(2), "zrutl_bitbuffer.cc");
    EXPECT_EXIT(b.Init(w, 8192), testing::ExitedWithCode(2), "zrutl_bitbuffer.cc");
}

}  // namespace
