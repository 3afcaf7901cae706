// Subframe starts found in raw navigation bits: the predicted TLM and HOW against the words
// of the navigation-bit generator, and the LTS manager confirming the time of week from its
// bit streams (with bit errors and an inverted stream). The edge cases of the slots and the
// search run on bits built here.
#include "asstmgr/zrpe_ltsmgr.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "asstmgr/zrpe_bitaidmgr.h"
#include "timemgr/zrpe_timemgr.h"
#include "zrpe_test_log.h"

namespace {

const int kWeek = 2200;
const u32 kLms = 4000000;

struct Subframe {
    int sv;
    u32 tow;  // HOW TOW count
    int bit;
    u32 tlm32, how;
    u32 tlmMessage;
};

struct Case {
    std::map<int, std::string> bits;
    u32 startMs = 0;
    std::vector<Subframe> sf;
    std::vector<int> flips;
    bool ok = false;
};

const Case& Load() {
    static Case c;
    static bool done = false;
    if (done) return c;
    done = true;
    const char* path = getenv("ZRPE_LTS_CASE");
    if (!path) return c;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        std::string kind;
        ss >> kind;
        if (kind == "bits") {
            int sv;
            std::string b;
            ss >> sv >> c.startMs >> b;
            c.bits[sv] = b;
        } else if (kind == "sf") {
            Subframe s;
            std::string t, h;
            ss >> s.sv >> s.tow >> s.bit >> t >> h >> s.tlmMessage;
            s.tlm32 = (u32)strtoul(t.c_str(), nullptr, 16);
            s.how = (u32)strtoul(h.c_str(), nullptr, 16);
            c.sf.push_back(s);
        } else if (kind == "flip") {
            int sv, i;
            ss >> sv;
            while (ss >> i) c.flips.push_back(i);
        }
    }
    c.ok = !c.bits.empty() && !c.sf.empty();
    return c;
}

// Bits [from, from + 64) of a stream as two words.
void Window(const std::string& b, int from, u32 w[2]) {
    w[0] = w[1] = 0;
    for (int i = 0; i < 64; i++)
        if (b[(size_t)(from + i)] == '1') w[i / 32] |= 1u << (31 - i % 32);
}

TEST(Xps, PredictionIsTheBroadcastSubframeStart) {
    const Case& c = Load();
    ASSERT_TRUE(c.ok) << "no generator case";
    int checked = 0;
    for (const Subframe& s : c.sf) {
        if (s.bit < 2 || s.sv != 5 || (size_t)s.bit + 62 > c.bits.at(5).size()) continue;
        ctXps x;
        // tow count t is the second candidate.
        const u32 reserved = (s.tlm32 >> 6) & 3u;
        EXPECT_EQ(1, x.BuildXP((s.tow - 1) * 6000u - 1u, s.tlmMessage, reserved, 0, 0));
        EXPECT_EQ(s.tow, x.GetCandidateTow(1));
        const u32 truth[2] = {s.tlm32, s.how << 2};
        const u32 all[2] = {0xFFFFFFFFu, 0xFFFFFFFCu};
        EXPECT_EQ(1.0f, x.Xorr(1, truth, all)) << s.tow;
        const u32 inv[2] = {~truth[0], ~truth[1] & 0xFFFFFFFCu};
        EXPECT_EQ(1.0f, x.Xorr(1, inv, all)) << s.tow;
        EXPECT_LT(x.Xorr(0, truth, all), 1.0f);
        EXPECT_LT(x.Xorr(2, truth, all), 1.0f);
        // The stream's own bits at that place.
        u32 w[2];
        Window(c.bits.at(5), s.bit - 2, w);
        EXPECT_EQ(1.0f, x.Xorr(1, w, all)) << s.tow;
        // A bit of the preamble not received: nothing, however well the rest matches.
        const u32 hole[2] = {0xFFFFFFFFu & ~(1u << 26), 0xFFFFFFFCu};
        EXPECT_EQ(0.0f, x.Xorr(1, w, hole));
        checked++;
    }
    EXPECT_GE(checked, 5);
}

TEST(Xps, UnknownFieldsArePredictedOnlyWhereKnown) {
    const Case& c = Load();
    ASSERT_TRUE(c.ok);
    for (const Subframe& s : c.sf) {
        if (s.bit < 2 || s.sv != 17) continue;
        ctXps x;
        EXPECT_EQ(0, x.BuildXP((s.tow - 1) * 6000u - 1u, 0x4000, 4, 2, 2));
        const u32 truth[2] = {s.tlm32, s.how << 2};
        const u32 all[2] = {0xFFFFFFFFu, 0xFFFFFFFCu};
        EXPECT_EQ(1.0f, x.Xorr(1, truth, all)) << s.tow;
        // The unknown-message marker does not disturb the preamble.
        u32 t[2], m[2];
        ctXps::Transitions(truth, all, t, m);
        EXPECT_EQ(t[0] & x.m_auMask[0], x.m_aauPattern[1][0] & x.m_auMask[0]);
        EXPECT_EQ(0xFF800000u, x.m_auMask[0]);  // the two bits before and the preamble
    }
}

TEST(Xps, Candidates) {
    ctXps x;
    x.BuildXP(6000u * 17u, 0, 0, 0, 0);
    EXPECT_EQ(18u, x.GetCandidateTow(0));
    EXPECT_EQ(19u, x.GetCandidateTow(1));
    EXPECT_EQ(20u, x.GetCandidateTow(2));
    x.BuildXP(6000u * 100798u, 0, 0, 0, 0);
    EXPECT_EQ(100799u, x.GetCandidateTow(0));
    EXPECT_EQ(0u, x.GetCandidateTow(1));
    EXPECT_EQ(1u, x.GetCandidateTow(2));
    EXPECT_EQ(1u, LtsMgr::SubframeIdFromTow(1));
    EXPECT_EQ(5u, LtsMgr::SubframeIdFromTow(0));
    EXPECT_EQ(4u, LtsMgr::SubframeIdFromTow(100799));
}

class LtsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const Case& c = Load();
        time_.InitializeWithGpsTime(kLms, kWeek, c.startMs, 10);
        time_.m_uCurrentLms = kLms;
    }
    // The stream of an SV fed as one-second reports of 50 bits from epoch 0 (= kLms).
    void Feed(int sv, const std::string& b, size_t upTo, size_t from = 0) {
        for (size_t i = from; i < upTo && i < b.size(); i += 50) {
            u32 w[2] = {0, 0};
            const u32 n = (u32)std::min<size_t>(std::min<size_t>(50, b.size() - i), upTo - i);
            for (u32 k = 0; k < n; k++)
                if (b[i + k] == '1') w[k / 32] |= 1u << (31 - k % 32);
            lts_.Bit(sv, n, w, (u32)(20 * i));
        }
    }
    ZrPeTestLog log_;
    ZrPeTimeManager time_;
    ZrPeBitAidMgr aid_;
    LtsMgr lts_{&aid_, &time_};
};

TEST_F(LtsTest, TimeOfWeekConfirmedFromRawBits) {
    const Case& c = Load();
    ASSERT_TRUE(c.ok);
    // SV 5 fully predicted; SV 17 and 23 without TOW assistance
    u8 record[16] = {};
    record[6] = 1;
    const ZrPeTowAssist a5 = {4, 0, 0x1234, 0, 0, 0, 0};
    memcpy(record + 8, &a5, sizeof a5);
    aid_.SetTowAssist(record, sizeof record);
    for (int sv : {5, 17, 23}) {
        lts_.Lms(sv, kLms, 0);
        Feed(sv, c.bits.at(sv), c.bits.at(sv).size());
        EXPECT_TRUE(lts_.m_slots.IsTowValid(sv)) << sv;
        LtsSlot* s = lts_.m_slots.GetSlot(sv, true);
        ASSERT_NE(nullptr, s);
        bool found = false;
        for (const Subframe& f : c.sf)
            if (f.sv == sv && f.bit >= 2 && f.tow - 1 == s->matchTow) {
                found = true;
                EXPECT_EQ(kLms + 20u * (u32)f.bit, s->matchLms) << sv;
            }
        EXPECT_TRUE(found) << sv << " matched TOW " << s->matchTow;
        EXPECT_GE(s->matchCount, 2) << sv;
    }
}

TEST_F(LtsTest, BitErrorsInTheFirstStartLeaveTheSecondToConfirm) {
    const Case& c = Load();
    ASSERT_TRUE(c.ok);
    ASSERT_FALSE(c.flips.empty());
    const std::string& b = c.bits.at(17);
    lts_.Lms(17, kLms, 0);
    // Up to just before the second start: the errors keep the first below the unassisted
    // threshold.
    int first = -1, second = -1;
    for (const Subframe& f : c.sf)
        if (f.sv == 17 && f.bit >= 2) {
            if (first < 0)
                first = f.bit;
            else if (second < 0)
                second = f.bit;
        }
    ASSERT_GT(second, first);
    Feed(17, b, (size_t)second);
    EXPECT_FALSE(lts_.m_slots.IsTowValid(17));
    Feed(17, b, b.size(), (size_t)second);
    EXPECT_TRUE(lts_.m_slots.IsTowValid(17));
    LtsSlot* s = lts_.m_slots.GetSlot(17, true);
    ASSERT_NE(nullptr, s);
    // The first damaged start, confirmed by the second one (also damaged) 6 s on.
    EXPECT_EQ(kLms + 20u * (u32)first, s->matchLms);
    EXPECT_LT(s->matchRatio, 0.89f);
    EXPECT_GE(s->matchCount, 2);  // every later start counts again
}

TEST_F(LtsTest, NothingWithoutTimeOrWithFewBits) {
    const Case& c = Load();
    ASSERT_TRUE(c.ok);
    const std::string& b = c.bits.at(5);
    lts_.Lms(5, kLms, 0);
    Feed(5, b, 50);
    LtsSlot* s = lts_.m_slots.GetSlot(5, true);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(0u, s->searchEpoch);  // 50 bits: fewer than 65, nothing searched
    time_.m_state.unc = 3000000;
    Feed(5, b, b.size(), 50);
    EXPECT_FALSE(lts_.m_slots.IsTowValid(5));
    time_.m_state.unc = 10;
    EXPECT_TRUE(lts_.m_slots.IsTowValid(5));
}

TEST_F(LtsTest, SlotsRestartAndEvict) {
    u32 w[2] = {0xAAAAAAAAu, 0x55555555u};
    lts_.Bit(3, 40, w, 10000);
    LtsSlot* s = lts_.m_slots.GetSlot(3, true);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(40, s->nBits);
    lts_.Bit(3, 10, w, 10000 + 20 * 45);  // five bits not received
    EXPECT_EQ(55, s->nBits);
    EXPECT_EQ(0u, (s->mask[1] >> (31 - (41 - 32))) & 1u);
    lts_.Bit(3, 8, w, 10000 + 20 * 10);  // from the past: only the new bits
    EXPECT_TRUE(log_.Has("<LtsMgr::Bit::Reset>[ucSvId=3]"));
    EXPECT_EQ(8, s->nBits);
    EXPECT_EQ(10000u + 200u, s->firstEpoch);
    // More than the buffer: the oldest are dropped.
    u32 many[2] = {~0u, ~0u};
    for (int i = 0; i < 20; i++) lts_.Bit(3, 64, many, 10200u + 160u + 1280u * (u32)i);
    EXPECT_EQ(LtsSlot::kBits, (int)s->nBits);
    EXPECT_EQ(10200u + 160u + 1280u * 20u - 20u * LtsSlot::kBits, s->firstEpoch);
    // Twelve slots; a 13th satellite takes the one with the smallest reference LMS.
    for (int sv = 1; sv <= 12; sv++) lts_.Lms(sv, 1000u * (u32)(sv == 7 ? 1 : sv + 20), 0);
    lts_.Lms(20, 5000, 0);
    EXPECT_EQ(nullptr, lts_.m_slots.GetSlot(7, true));
    EXPECT_NE(nullptr, lts_.m_slots.GetSlot(20, true));
    EXPECT_NE(nullptr, lts_.m_slots.GetSlot(1, true));
    EXPECT_EQ(nullptr, lts_.m_slots.GetSlot(33, false));
}

}  // namespace
