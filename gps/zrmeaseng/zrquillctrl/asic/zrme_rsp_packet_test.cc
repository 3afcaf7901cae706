/*
 * Checks the response packet reader against word arrays built by hand. Each test that reads
 * payload attaches an array with a packet id and a word count, then compares what the getters
 * unpack with values worked out from the bits. Attach does not copy the words: several tests edit
 * the array afterwards and expect the next getter call to see the change, so the array must
 * outlive the reads. The last test drives the one-field getters from a table of word, shift and
 * width.
 */
#include "zrme_rsp_packet.h"

#include <gtest/gtest.h>

#include <cmath>

#include "zrutl_test_sink.h"

namespace {

// The 16-bit format holds 11 mantissa bits above a 5-bit right shift: 0x0021 is mantissa 1 with
// shift 1, so (1 << 21) >> 1 = 0x00100000, and 0xFFFF shifts 0xFFE00000 down by 31 to leave 1. The
// 12-bit format has a sign bit, 3 exponent bits and 8 mantissa bits. Exponent 7 drops the implied
// leading one, which makes 0x700 exactly zero and 0x7FF equal to 255/256 scaled by 1/128.
TEST(ZrMeRspPacket, Decoders) {
    ZrMeRspPacket r;
    EXPECT_EQ(r.DecodeFloat16(0x0001), 0u);
    EXPECT_EQ(r.DecodeFloat16(0xFFE0), 0xFFE00000u);
    EXPECT_EQ(r.DecodeFloat16(0x0021), 0x00100000u);
    EXPECT_EQ(r.DecodeFloat16(0xFFFF), 1u);
    EXPECT_FLOAT_EQ(r.DecodeFloat12(0x000), 0.5f);
    EXPECT_FLOAT_EQ(r.DecodeFloat12(0x700), 0.0f);
    EXPECT_FLOAT_EQ(r.DecodeFloat12(0x8FF), -(0.5f + 255.0f / 512.0f));
    EXPECT_FLOAT_EQ(r.DecodeFloat12(0x7FF), 255.0f / 256.0f / 128.0f);
    EXPECT_EQ(zrme_parity32(0), 0u);
    EXPECT_EQ(zrme_parity32(0x80000001u), 0u);
    EXPECT_EQ(zrme_parity32(0x10000000u), 1u);
}

TEST(ZrMeRspPacket, AttachAndIndexedReads) {
    u32 w[9] = {10, 11, 12, 13, 14, 15, 16, 17, 18};
    ZrMeRspPacket r;
    r.Attach(0x890D, 9, 3, w);
    // The first index matches the low byte of the id, 0x0D = 13, and nine words make the last one
    // 13 + 9 - 1 = 21. Reads by index must fail on both sides of that range.
    EXPECT_EQ(r.GetFirstIndex(), 13);
    EXPECT_EQ(r.GetLastIndex(), 21);
    u32 v = 0;
    EXPECT_FALSE(r.GetIndexedWord(12, &v));
    EXPECT_TRUE(r.GetIndexedWord(13, &v));
    EXPECT_EQ(v, 10u);
    EXPECT_TRUE(r.GetIndexedWord(21, &v));
    EXPECT_EQ(v, 18u);
    EXPECT_FALSE(r.GetIndexedWord(22, &v));
    // A shift of 32 on a 32-bit word is undefined in C++, so the getter has to answer zero by
    // itself.
    EXPECT_EQ(r.GetField(2, 32, 0xFFFFFFFF), 0u);
}

// The chip decides how long a packet is: fixed-position getters on a short packet read
// zeros instead of whatever follows in the frame buffer.
TEST(ZrMeRspPacket, ShortPacketsReadZeros) {
    // All eight words are ones while the packet is attached with two, so a read past the packet's
    // end shows up as ones.
    u32 w[8] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
                0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    ZrMeRspPacket r;
    r.Attach(0x2F0B, 2, 0, w);
    EXPECT_EQ(r.GetWord(1), 0xFFFFFFFFu);
    EXPECT_EQ(r.GetWord(2), 0u);
    EXPECT_EQ(r.GetHbW4Byte3(), 0u);
    // Left uninitialised on purpose of the check: the getter must write all 18 entries, even when
    // the packet has no words for them.
    u8 nib[18];
    r.GetHbNibbles(nib, true, true);
    for (u8 x : nib) EXPECT_EQ(x, 0);
    u32 w5 = 1;
    EXPECT_FALSE(r.GetHbWord5(false, &w5));
    ZrMePeak peak;
    r.FindPeak(peak, 5);
    // The value field is 16 bits wide and reports 0xFFFF for a word of all ones. Both words tie,
    // and the first one keeps the peak.
    EXPECT_EQ(peak.m_usValue, 0xFFFF);
    EXPECT_EQ(peak.m_ucIndex, 0);
}

TEST(ZrMeRspPacket, SamplesPeaksAndVectors) {
    u32 w[24];
    for (u32 i = 0; i < 24; ++i) w[i] = 0;
    w[0] = 0x00ABC123;
    w[1] = 0x00456789;
    w[2] = 0x00000FFF;
    ZrMeRspPacket r;
    r.Attach(0x8323, 3, 1, w);
    u32 out[8];
    // Seven samples are asked for, but three words hold two each, so six come back. The low 12
    // bits come first: 0x00ABC123 gives 0x123, then 0xABC.
    EXPECT_EQ(r.Unpack12BitSamples(7, out), 6u);
    EXPECT_EQ(out[0], 0x123u);
    EXPECT_EQ(out[1], 0xABCu);
    EXPECT_EQ(out[2], 0x789u);
    EXPECT_EQ(out[3], 0x456u);
    EXPECT_EQ(out[4], 0xFFFu);
    EXPECT_EQ(out[5], 0u);

    // GLONASS looks at the first 10 words only.
    for (u32 i = 0; i < 20; ++i) w[i] = 1;
    w[4] = 9;
    w[15] = 50;
    r.Attach(0x2100, 20, 1, w);
    ZrMePeak p;
    // The argument 60 takes the GLONASS path, so the 50 in word 15 is outside the search and the 9
    // in word 4 wins. The same packet read with 3 finds word 15.
    r.FindPeak(p, 60);
    EXPECT_EQ(p.m_ucIndex, 4);
    EXPECT_EQ(p.m_usValue, 9);
    EXPECT_EQ(p.m_ucSingle, 0);
    r.FindPeak(p, 3);
    EXPECT_EQ(p.m_ucIndex, 15);
    for (u32 i = 0; i < 20; ++i) w[i] = 0;
    // With one nonzero word left the single mark turns to 1; above, where the other words held 1,
    // it stayed 0.
    w[7] = 3;
    r.FindPeak(p, 3);
    EXPECT_EQ(p.m_ucSingle, 1);

    // A mini vector longer than the record keeps its first 20 values.
    for (u32 i = 0; i < 24; ++i) w[i] = i == 3 ? 100 : 4;
    r.Attach(0x2102, 24, 1, w);
    ZrMeMiniCv cv;
    r.GetMiniCv(cv);
    EXPECT_EQ(cv.m_ucPeakIdx, 3);
    EXPECT_EQ(cv.m_ulPeakVal, 100u);
    // The peak of 100 stands over a level of 4 in the other values, hence 25.
    EXPECT_FLOAT_EQ(cv.m_fRatio, 25.0f);
}

TEST(ZrMeRspPacket, BitSyncBlockStaysInsidePacketAndRecords) {
    // The header word carries the count in bits 16 to 23 and a signed shift byte in bits 8 to 15.
    // The two words after it hold eight byte values, lowest byte first, which fill two records of
    // four.
    u32 w[3] = {(255u << 16) | (18u << 8), 0x04030201, 0x08070605};
    ZrMeRspPacket r;
    r.Attach(0x2107, 3, 1, w);
    ZrMeBitSyncBlock b[2];
    EXPECT_EQ(r.GetBitSyncBlock(b, 2), 8u);  // count 255 asks far beyond the packet
    EXPECT_EQ(b[0].m_aulValues[0], 4u);      // 1 << (20 - 18)
    // The eighth byte is 8, and 8 << 2 = 32.
    EXPECT_EQ(b[1].m_aulValues[3], 32u);
    // The byte holds -20, so the shift is 20 - (-20) = 40. That is wider than the register, and
    // the values must come out as zero.
    w[0] = (4u << 16) | ((u32)(u8)-20 << 8);  // shift of 40: zeros
    EXPECT_EQ(r.GetBitSyncBlock(b, 1), 4u);
    EXPECT_EQ(b[0].m_aulValues[1], 0u);
}

TEST(ZrMeRspPacket, DataBitsAndMagnitudes) {
    u32 w[3] = {0xFFFFFFFF, 0x00000005, 0x00000000};
    ZrMeRspPacket r;
    r.Attach(0x210E, 3, 1, w);
    u32 out[2];
    // 35 bits need two output words: 32 from the first, then the low three bits of the second,
    // moved to the top, so 5 becomes 0xA0000000.
    EXPECT_EQ(r.GetDataBits(0, 35, out), 2u);
    EXPECT_EQ(out[0], 0xFFFFFFFFu);
    EXPECT_EQ(out[1], 0xA0000000u);
    u32 storage[2] = {0, 0};
    ZrUtlBitBuffer bits;
    bits.Init(storage, 8);
    r.GetDataBitBuffer(0, 35, bits);
    EXPECT_EQ(storage[0], 0xFFFFFFFFu);
    EXPECT_EQ(storage[1], 0xA0000000u);

    // Two magnitudes share a word, the low half first, so three of them take two words, which is
    // the count returned.
    w[0] = (0xFFE0u << 16) | 0x0021;
    w[1] = 0xFFFF;
    u32 mags[3];
    EXPECT_EQ(r.GetTrkRptMagnitudes(0, 3, mags), 2u);
    EXPECT_EQ(mags[0], 0x00100000u);
    EXPECT_EQ(mags[1], 0xFFE00000u);
    EXPECT_EQ(mags[2], 1u);
}

TEST(ZrMeRspPacket, HeartbeatTimeAndRate) {
    // Word 1 is a 32-bit fraction, here 0.5 of a 1/10000 ms count. Bit 16 of word 3 adds one
    // count: 1000 + (9999 + 1 + 0.5) / 10000 = 1001.00005 ms.
    u32 w[5] = {0, 0x80000000u, 1000, (1u << 16) | 9999, 0x12345678};
    ZrMeRspPacket r;
    r.Attach(0x2F0B, 5, 0, w);
    EXPECT_DOUBLE_EQ(r.GetHbTimeMs(), 1001.0 + 0.5 / 10000.0);
    // Bit 17 adds a whole millisecond instead: 1000 + 1 + 5000.5 / 10000.
    w[3] = (1u << 17) | 5000;
    EXPECT_DOUBLE_EQ(r.GetHbTimeMs(), 1001.0 + 5000.5 / 10000.0);
    ZrMeAsicCfg cfg;
    cfg.m_ulRefClkHz = 26000000;
    // The value 2 in the field starting at bit 26 selects one eighth of the reference clock as
    // divisor. Bit 28, set below, selects 32768 instead.
    w[0] = 2u << 26;
    EXPECT_DOUBLE_EQ(r.GetHbRate(cfg), (double)0x12345678 / (26000000.0 * 0.125));
    w[0] = 1u << 28;
    EXPECT_DOUBLE_EQ(r.GetHbRate(cfg), (double)0x12345678 / 32768.0);
    // A rate word of all ones gives -1 rather than a rate.
    w[4] = 0xFFFFFFFF;
    EXPECT_DOUBLE_EQ(r.GetHbRate(cfg), -1.0);
    EXPECT_FALSE(r.CheckStopAck());
    w[0] = ZRME_STOP_ACK_GUARD;
    EXPECT_TRUE(r.CheckStopAck());
}

TEST(ZrMeRspPacket, ScaledAndHssFreq) {
    u32 w[6] = {0xFFFFFFFE, 100, 300, 0x102, 0, 0x0001FFFF};
    ZrMeRspPacket r;
    r.Attach(0x2105, 6, 2, w);
    ZrMeAsicCfg cfg;
    // An IDP of -1 flips signs, which shows that the halves of word 5 are read as signed: 0xFFFF
    // is -1 and becomes 1, while the upper half 1 becomes -1. Word 0 likewise is -2 and becomes 2.
    cfg.m_lIDP = -1;
    EXPECT_EQ(r.GetTrkRptW5LoScaled(cfg), 1);
    EXPECT_EQ(r.GetTrkRptW5HiScaled(cfg), -1);
    ZrMeHssFreq f;
    r.GetHssFreq(f, cfg);
    EXPECT_EQ(f.m_lScaled, 2);
    EXPECT_EQ(f.m_ucFlag, 1);
    EXPECT_EQ(f.m_ucExp, 2);
    EXPECT_FLOAT_EQ(f.m_fSum1, 400.0f);
    EXPECT_FLOAT_EQ(f.m_fRatio, 0.5f);
}

// A packet that was never attached aborts, unlike an attached short one, whose absent words read
// as zero.
TEST(ZrMeRspPacketDeathTest, NoPayloadIsAProgrammingError) {
    ZrMeRspPacket r;
    EXPECT_DEATH(r.GetWord(0), "Assertion failed");
}

}  // namespace

namespace {

// Every fixed-position getter of the response packets: with only its field set to ones the
// getter reads all ones, and with every other bit set it reads zero.
struct FieldCase {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing.
    u32 (*get)(const ZrMeRspPacket&);
    u32 word;
    // Position of the field's lowest bit within the word.
    u32 shift;
    u32 width;
};

// Builds one row and uses the getter's own name as the trace label. The lambda converts the
// getter's result to u32, so one pointer type serves the whole table.
#define F(getter, w, s, n)                                                         \
    {                                                                              \
#getter, [](const ZrMeRspPacket& r) -> u32 { return r.getter(); }, w, s, n \
    }

TEST(ZrMeRspPacket, EveryFieldLayout) {
    const FieldCase cases[] = {
        F(GetTrigWord0, 0, 0, 32),
        F(GetTrigW1Bit19, 1, 19, 1),
        F(GetTrigW1Bit20, 1, 20, 1),
        F(GetTrigW1Bit28, 1, 28, 1),
        F(GetTrigW1Bits24To27, 1, 24, 4),
        F(GetChanTimeHsClk, 0, 0, 32),
        F(GetChanTimeW1Bits16To31, 1, 16, 16),
        F(GetChanTimeW1Bits8To15, 1, 8, 8),
        F(GetChanTimeW1Bits0To7, 1, 0, 8),
        F(GetSnrValue, 0, 0, 8),
        F(GetSnrStatus, 0, 8, 8),
        F(GetSnrAgc, 0, 16, 16),
        F(GetSnrMagSum, 1, 0, 32),
        F(GetSnrPwrSum, 2, 0, 32),
        F(GetTrkRptW2Bit31, 2, 31, 1),
        F(GetTrkRptW2Bit30, 2, 30, 1),
        F(GetTrkRptW2Bit29, 2, 29, 1),
        F(GetTrkRptW2Bit28, 2, 28, 1),
        F(GetTrkRptW2Bit27, 2, 27, 1),
        F(GetTrkRptW2Bits24To26, 2, 24, 3),
        F(GetTrkRptW2Bit23, 2, 23, 1),
        F(GetTrkRptW2Bits21To22, 2, 21, 2),
        F(GetTrkRptW2Bits16To20, 2, 16, 5),
        F(GetTrkRptW3Bit31, 3, 31, 1),
        F(GetTrkRptW3Bits24To30, 3, 24, 7),
        F(GetTrkRptW3Bit23, 3, 23, 1),
        F(GetTrkRptW3Bits16To22, 3, 16, 7),
        F(GetTrkRptW3Bits8To15, 3, 8, 8),
        F(GetTrkRptW3Bits0To7, 3, 0, 8),
        F(GetTrkRptW4Bits16To31, 4, 16, 16),
        F(GetTrkRptW4Bits0To15, 4, 0, 16),
        F(GetCwW0Bit15, 0, 15, 1),
        F(GetCwW0Bit16, 0, 16, 1),
        F(GetCoarseSnr, 0, 0, 8),
        F(GetCoarseW0Bits8To15, 0, 8, 8),
        F(GetCoarse30Snr, 0, 0, 8),
        F(GetCoarse30W0Bits8To15, 0, 8, 8),
        F(GetCoarse30Word1, 1, 0, 32),
        F(GetCoarse30W2Bits0To11, 2, 0, 12),
        F(GetBitSyncW0Bits0To7, 0, 0, 8),
        F(GetBitSyncW0Bits16To23, 0, 16, 8),
        F(GetPeakVal, 0, 0, 16),
        F(GetPeakIdx, 0, 16, 16),
        F(GetSecondPeakVal, 1, 0, 16),
        F(GetSecondPeakIdx, 1, 16, 16),
        F(GetPeakMagSum, 2, 0, 32),
        F(GetPeakPwrSum, 3, 0, 32),
        F(GetGroupBits, 0, 0, 2),
        F(GetW0Bit14, 0, 14, 1),
        F(GetHbW4Byte3, 4, 24, 8),
        F(GetHbW0Bit28, 0, 28, 1),
        F(GetHbW3Bit31, 3, 31, 1),
        F(GetHbWord0, 0, 0, 32),
        F(GetHbWord1, 1, 0, 32),
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Width 32 is a case of its own because 1u << 32 is undefined. A width of 3 gives 7, which
        // at shift 24 becomes 0x07000000.
        u32 mask = c.width == 32 ? 0xFFFFFFFFu : (1u << c.width) - 1;
        u32 w[8] = {};
        w[c.word] = mask << c.shift;
        ZrMeRspPacket r;
        r.Attach(0x2100, 8, 1, w);
        EXPECT_EQ(c.get(r), mask);
        // The inverse pattern catches a getter that also picks up neighbouring bits or another
        // word, which the first pattern alone would not show.
        for (u32& x : w) x = 0xFFFFFFFFu;
        w[c.word] = ~(mask << c.shift);
        EXPECT_EQ(c.get(r), 0u);
    }
}

#undef F

}  // namespace
