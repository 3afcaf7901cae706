// GLONASS almanac strings from the navigation-bit generator: the almanac pairs of strings
// 6-15 give, once string 5 has dated them, almanacs with the broadcast values, health and
// frequency channels; pairs out of time, or with a channel out of range, give none.
#include "asstmgr/zrpe_almmgr.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "timemgr/zrpe_timemgr.h"
#include "zrpe_test_log.h"

namespace {

struct Str {
    int number, tod, frame;
    ZrMeGlnsString s;
};
struct Alm {
    double slot, cn, tau, lambda, deltaI, eps, omega, tlambda, deltaT, h;
};

const double kPi = 3.14159265358979;

void Load(std::vector<Str>* strs, std::vector<Alm>* alms) {
    const char* path = getenv("ZRPE_GLNALM_CASE");
    if (!path) return;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        std::string kind;
        ss >> kind;
        if (kind == "str") {
            Str s;
            std::string bits;
            ss >> s.number >> s.tod >> s.frame >> bits;
            s.s.m_usSvId = 55;
            s.s.m_cFcn = -4;
            s.s.m_usTimeValid = 1;
            s.s.m_ulTodMs = (u32)s.tod * 1000u;
            for (size_t i = 0; i < bits.size() && i < 96; i++)
                if (bits[i] == '1') s.s.m_aulWords[i / 32] |= 1u << (31 - i % 32);
            strs->push_back(s);
        } else if (kind == "alm") {
            Alm a;
            ss >> a.slot >> a.cn >> a.tau >> a.lambda >> a.deltaI >> a.eps >> a.omega >> a.tlambda >>
                a.deltaT >> a.h;
            alms->push_back(a);
        }
    }
}

class GlnAlmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Load(&strs_, &alms_);
        time_.InitializeWithGpsTime(1000000, 1600, 345600000, 10);
        time_.m_uCurrentLms = 1000000;
    }
    void Send(const Str& s, u32 stepMs = 2000) {
        alm_.SetGlnsAlmString(s.s);
        time_.m_uCurrentLms += stepMs;
    }
    ZrPeTestLog log_;
    ZrPeTimeManager time_;
    ZrPeAlmMgr alm_{&time_, nullptr};
    std::vector<Str> strs_;
    std::vector<Alm> alms_;
};

TEST_F(GlnAlmTest, PairsBecomeAlmanacsWithTheirValues) {
    ASSERT_FALSE(strs_.empty()) << "no generator case";
    ASSERT_EQ(3u, alms_.size());
    for (const Str& s : strs_) {
        ASSERT_EQ((u32)s.frame, (s.s.m_ulTodMs % 150000u) / 30000u + 1u);  // the frames agree
        Send(s);
    }
    EXPECT_TRUE(log_.Has("Glns StrFiveValid\n"));
    for (const Alm& e : alms_) {
        const int slot = (int)e.slot;
        const int h = e.h >= 16 ? (int)e.h - 32 : (int)e.h;
        ZrPeAlmanac a;
        const bool valid = h >= -7 && h <= 6;
        ASSERT_EQ(valid, alm_.GetAlmanac(2, slot, &a, false)) << slot;
        if (!valid) continue;
        EXPECT_EQ(h, a.channel) << slot;
        EXPECT_EQ(h, alm_.GetGlnsChannel(slot));
        EXPECT_EQ(e.cn ? 0 : 63, a.health) << slot;
        EXPECT_EQ(e.eps, a.e) << slot;
        EXPECT_EQ(-e.tau, a.af0) << slot;
        EXPECT_DOUBLE_EQ(e.omega * kPi, a.omega) << slot;
        EXPECT_DOUBLE_EQ((e.deltaI + 0.35) * kPi, a.i) << slot;
        // The draconic period 43200 s + delta T: a near 25,500 km.
        const double sma = a.sqrtA * a.sqrtA;
        const double period = 2 * kPi * sqrt(sma * sma * sma / 3.9860044e14);
        EXPECT_NEAR(43200.0 + e.deltaT, period, 1e-6) << slot;
        EXPECT_EQ(1u, a.source);
        EXPECT_LT(a.omegaDot, 0);  // regression of the node for i below 90 degrees
    }
    int slots[2];
    ASSERT_GE(alm_.FindGlnsSlotsByChannel(-4, slots), 1);
    EXPECT_EQ(2, slots[0]);
    EXPECT_TRUE(log_.Has("New Almanac for Glonass OSN:1  from SVID:55\n"));
    EXPECT_TRUE(log_.Has("Error: invalid FCN\n"));  // slot 7 with H = 7
    // The same frames again: duplicates.
    for (const Str& s : strs_) Send(s);
    EXPECT_TRUE(log_.Has("Duplicate Almanac for Glonass OSN:1  from SVID:55\n"));
}

TEST_F(GlnAlmTest, PairsWaitForStringFiveAndForTheirPartner) {
    ASSERT_FALSE(strs_.empty());
    // Every string but string 5: the pairs wait.
    for (const Str& s : strs_)
        if (s.number != 5) Send(s);
    ZrPeAlmanac a;
    EXPECT_FALSE(alm_.GetAlmanac(2, 1, &a, false));
    for (const Str& s : strs_)
        if (s.number == 5) {
            Send(s);
            break;
        }
    EXPECT_TRUE(alm_.GetAlmanac(2, 1, &a, false));
    EXPECT_TRUE(alm_.GetAlmanac(2, 2, &a, false));

    // An odd string 2001 ms after its even one is dropped.
    ZrPeAlmMgr late(&time_, nullptr);
    for (const Str& s : strs_)
        if (s.number == 5) {
            late.SetGlnsAlmString(s.s);
            break;
        }
    for (size_t i = 0; i + 1 < strs_.size(); i++)
        if (strs_[i].number == 6 && strs_[i].frame == 1) {
            late.SetGlnsAlmString(strs_[i].s);
            time_.m_uCurrentLms += 2001;
            late.SetGlnsAlmString(strs_[i + 1].s);
            EXPECT_FALSE(late.GetAlmanac(2, 1, &a, false));
            late.SetGlnsAlmString(strs_[i].s);
            time_.m_uCurrentLms += 2000;
            late.SetGlnsAlmString(strs_[i + 1].s);
            EXPECT_TRUE(late.GetAlmanac(2, 1, &a, false));
            break;
        }
    // An almanac string whose slot does not belong to its frame is ignored.
    ZrPeAlmMgr untimed(&time_, nullptr);
    for (const Str& s : strs_) {
        ZrMeGlnsString t = s.s;
        if (s.number == 6 && s.frame == 1) {
            t.m_ulTodMs += 30000;  // claims frame 2: slot 1 does not belong there
        }
        untimed.SetGlnsAlmString(t);
        time_.m_uCurrentLms += 2000;
    }
    EXPECT_FALSE(untimed.GetAlmanac(2, 1, &a, false));
    EXPECT_TRUE(untimed.GetAlmanac(2, 2, &a, false));
}

}  // namespace
