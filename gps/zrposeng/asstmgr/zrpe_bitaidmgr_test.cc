// The TOW-assist record taken within its size and 32 entries, the answers for a satellite
// without an entry, the predicted words' timing (the subframe and TOW count of the first
// word, the week's end), the broken parity chain of a satellite without ephemeris, and the
// accumulated range's resets and wrap.
#include "asstmgr/zrpe_bitaidmgr.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "timemgr/zrpe_timemgr.h"

namespace {

std::vector<u8> Record(std::initializer_list<ZrPeTowAssist> entries, int count = -1) {
    std::vector<u8> r(8 + 8 * entries.size(), 0);
    r[6] = (u8)(count < 0 ? entries.size() : (size_t)count);
    size_t i = 0;
    for (const ZrPeTowAssist& e : entries) memcpy(&r[8 + 8 * i++], &e, 8);
    return r;
}

TEST(BitAid, TowAssistRecordWithinItsSizeAndThirtyTwoEntries) {
    ZrPeBitAidMgr aid;
    std::vector<u8> r =
        Record({{4, 0, 0x1234, 1, 0, 2, 0}, {32, 0, 0x0111, 0, 1, 1, 0}, {16, 0, 0x2222, 0, 1, 3, 0}});
    EXPECT_EQ(aid.SetTowAssist(r.data(), r.size()), 1);
    EXPECT_EQ(aid.GetTlmMessage(5), 0x1234);
    EXPECT_EQ(aid.GetAntiSpoof(5), 1);
    EXPECT_EQ(aid.GetAlert(5), 0);
    EXPECT_EQ(aid.GetTlmReserved(5), 2);
    EXPECT_EQ(aid.GetTlmMessage(17), 0x2222);
    EXPECT_EQ(aid.GetAlert(17), 1);
    // Satellite 32 is left out; an absent satellite gets the out-of-range answers.
    EXPECT_EQ(aid.GetTlmMessage(33), 0x4000);
    EXPECT_EQ(aid.GetAntiSpoof(6), 2);
    EXPECT_EQ(aid.GetAlert(6), 2);
    EXPECT_EQ(aid.GetTlmReserved(6), 4);
    EXPECT_EQ(aid.GetTlmMessage(6), 0x4000);

    // A count beyond the record's size reads only the entries it holds; a new record
    // replaces every entry.
    r = Record({{9, 0, 0x0999, 0, 0, 0, 0}}, 200);
    aid.SetTowAssist(r.data(), r.size());
    EXPECT_EQ(aid.GetTlmMessage(10), 0x0999);
    EXPECT_EQ(aid.GetTlmMessage(5), 0x4000);
    // A record cut inside its first entry or before its count holds none.
    aid.SetTowAssist(r.data(), 15);
    EXPECT_EQ(aid.GetTlmMessage(10), 0x4000);
    aid.SetTowAssist(r.data(), 6);
    EXPECT_EQ(aid.GetTlmMessage(10), 0x4000);

    // 40 entries in a large record: 32 are read.
    std::vector<u8> big(8 + 8 * 40, 0);
    big[6] = 40;
    for (int i = 0; i < 40; i++) {
        const ZrPeTowAssist e = {(u8)(i % 32), 0, (u16)(0x100 + i), 0, 0, 0, 0};
        memcpy(&big[8 + 8 * i], &e, 8);
    }
    aid.SetTowAssist(big.data(), big.size());
    for (int sv = 1; sv <= 32; sv++) EXPECT_EQ(aid.GetTlmMessage(sv), 0x100 + sv - 1) << sv;
}

class BitAidWords : public ::testing::Test {
  protected:
    void SetUp() override {
        time_.InitializeWithGpsTime(4000000, 2200, 345600000, 10);
        aid_.m_pTime = &time_;
        std::vector<u8> r = Record({{4, 0, 0x1234, 0, 0, 1, 0}});
        aid_.SetTowAssist(r.data(), r.size());
    }
    // The data bits of output word i as the standard defines them (uncomplemented).
    u32 Data(const ZrPeBitAidEntry& e, int i) const {
        u32 d = (e.words[i] >> 6) & 0xFFFFFF;
        if (i > 0 && (e.words[i - 1] & 1u) && !(e.words[i] & 0xC0000000u)) d ^= 0xFFFFFF;
        return d;
    }
    ZrPeTimeManager time_;
    ZrPeBitAidMgr aid_;
    ZrPeBitAidEntry out_[32];
    u32 n_ = 99;
};

TEST_F(BitAidWords, NothingWithoutGpsTime) {
    ZrPeTimeManager none;
    aid_.m_pTime = &none;
    aid_.GetBitAid(5999, out_, &n_);
    EXPECT_EQ(n_, 0u);
}

TEST_F(BitAidWords, TowFiveThousandNineHundredNinetyNineStartsAtWordTen) {
    aid_.GetBitAid(5999, out_, &n_);
    ASSERT_EQ(n_, 1u);
    const ZrPeBitAidEntry& e = out_[0];
    EXPECT_EQ(e.kind, 20);
    EXPECT_EQ(e.svId, 5);
    EXPECT_EQ(e.start, 5400u);
    EXPECT_TRUE(e.sats.IsEmpty());
    // Word 10 of subframe 1 needs the ephemeris: unavailable.
    EXPECT_EQ(e.words[0], 0xC0000000u);
    // Word 1 of subframe 2: the TLM with its parity, the chain restarting.
    EXPECT_EQ(Data(e, 1), 0x8Bu << 16 | 0x1234u << 2 | 1u);
    EXPECT_EQ(e.words[1] & 0xC0000000u, 0u);
    // Word 2: the HOW with TOW count 2, subframe 2, D29 and D30 zero.
    EXPECT_EQ(Data(e, 2) >> 7, 2u);
    EXPECT_EQ((Data(e, 2) >> 2) & 7u, 2u);
    EXPECT_EQ(e.words[2] & 3u, 0u);
    // Words 3-10: no ephemeris.
    for (int i = 3; i <= 10; i++) EXPECT_EQ(e.words[i], 0xC0000000u) << i;
    // Subframe 3 begins with its TLM and HOW again: TOW count 3.
    EXPECT_EQ(Data(e, 11), 0x8Bu << 16 | 0x1234u << 2 | 1u);
    EXPECT_EQ(Data(e, 12) >> 7, 3u);
    EXPECT_EQ((Data(e, 12) >> 2) & 7u, 3u);
}

TEST_F(BitAidWords, TowCountsWrapAtTheWeeksEnd) {
    aid_.GetBitAid(604794000, out_, &n_);
    ASSERT_EQ(n_, 1u);
    const ZrPeBitAidEntry& e = out_[0];
    EXPECT_EQ(e.start, 604794000u);
    EXPECT_EQ(Data(e, 1) >> 7, 0u);  // the first HOW
    EXPECT_EQ((Data(e, 1) >> 2) & 7u, 5u);
    EXPECT_EQ(Data(e, 11) >> 7, 1u);  // the next subframe's
    EXPECT_EQ((Data(e, 11) >> 2) & 7u, 1u);
}

TEST(AccRng, ResetsOnGapsAndWrapsTheCarrierRange) {
    struct Case {
        u32 epochStep, timeStep;
        bool reset;
    } cases[] = {
        {1500, 1000, false}, {1501, 1000, true}, {1000, 1500, false}, {1000, 1501, true}, {0, 1000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.epochStep << " " << c.timeStep);
        ZrPeAccRng a;
        a.Update(0.0705, 0, 10000, 5, 20000, 0);
        a.Update(0.0705, 0, 11000, 5, 21000, 0);
        EXPECT_EQ(a.GetMeasCount(), 3);
        a.Update(0.0705, 0, 11000 + c.epochStep, 5, 21000 + c.timeStep, 0);
        EXPECT_EQ(a.GetMeasCount(), c.reset ? 2 : 4);
    }
    ZrPeAccRng a;
    a.Update(0.0702, 0, 10000, 5, 20000, 0);
    EXPECT_NEAR(a.GetAccRngSubMs(), 0.2, 1e-9);
    a.Update(0.0702, 0, 10000, 5, 20000, 1);  // forced: reset and nothing taken
    EXPECT_EQ(a.GetMeasCount(), 1);
    EXPECT_EQ(a.GetAccRngSubMs(), 0.0);
    // +300000 m of carrier range (stored negated) counts as -224288 m: the prediction moves
    // by +0.748 ms to 0.948, the measurement 0.2 is taken as 1.2 beside it, and the half
    // and half average 1.074 wraps to 0.074 (without the wrap it would stay near 0.2).
    a.Update(0.0702, 0, 20000, 5, 30000, 0);
    a.Update(0.0702, -300000.0 / 299792458.0, 21000, 5, 31000, 0);
    const double p = 0.2 + 224288.0 * 1000.0 / 299792458.0;
    EXPECT_NEAR(a.GetAccRngSubMs(), 0.5 * 1.2 + 0.5 * p - 1.0, 1e-5);
}

}  // namespace
