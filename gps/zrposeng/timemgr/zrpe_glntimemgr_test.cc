// GLONASS time manager: health and tauGPS from the strings, the tauGPS filter, the
// GLONASS-UTC model and record 26.
#include "zrpe_glntimemgr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "asstmgr/zrpe_asstmgr.h"
#include "instance/zrpe_msmtmgr.h"
#include "zrpe_test_log.h"
#include "zrpe_timemgr.h"
#include "zrutl_slog_codec.h"

namespace {

// A string with the given fields set, offsets from its first transmitted bit.
struct StringBits {
    uint32_t w[3] = {0, 0, 0};
    void Put(uint32_t offset, uint32_t n, uint32_t v) {
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t b = offset + i;
            const uint32_t bit = (v >> (n - 1 - i)) & 1u;
            if (bit) w[b / 32] |= 1u << (31 - b % 32);
        }
    }
};

ZrMeGlnsString MakeString(int sv, int fcn, uint32_t number, const StringBits& bits) {
    ZrMeGlnsString s;
    s.m_usSvId = uint16_t(sv);
    s.m_cFcn = int8_t(fcn);
    StringBits b = bits;
    b.Put(1, 4, number);
    memcpy(s.m_aulWords, b.w, sizeof b.w);
    return s;
}

// tauGPS in a string 5: sign bit then 21 bits of magnitude in units of 2^-30 s.
StringBits TauString(double tau) {
    StringBits b;
    const uint32_t mag = uint32_t(std::lround(std::fabs(tau) * 1073741824.0));
    b.Put(54, 22, (tau < 0 ? (1u << 21) : 0u) | mag);
    return b;
}

struct Lines : ZrUtlNvSink {
    void WriteNv(u32, const char* text, u32 length) override { text_.push_back(std::string(text, length)); }
    std::vector<std::string> text_;
};

class GlnTimeTest : public ::testing::Test {
  protected:
    ZrPeTestLog log_;
    ZrPeTimeManager tm_;
    ZrPeGlnTimeMgr g_{&tm_};
};

TEST_F(GlnTimeTest, TauGpsFromHealthySatellitesOnly) {
    const double tau = -123.0e-9;
    // Unhealthy (Bn top bit) first: string 5 is saved, tauGPS not taken.
    StringBits bn;
    bn.Put(5, 3, 4);
    g_.ProcessString(MakeString(53, -6, 2, bn), 2, 100);
    g_.ProcessString(MakeString(53, -6, 5, TauString(tau)), 5, 200);
    EXPECT_FALSE(tm_.m_state.tauGpsValid);
    // Healthy again: the saved string 5 gives tauGPS once.
    g_.ProcessString(MakeString(53, -6, 2, StringBits()), 2, 300);
    EXPECT_TRUE(log_.Has("Save string5 SvId 53,CurLms 200\n"));
    EXPECT_EQ(g_.m_uTauCount, 0);  // the first value is not yet trusted
    g_.ProcessString(MakeString(53, -6, 5, TauString(tau + 10e-9)), 5, 400);
    EXPECT_EQ(g_.m_uTauCount, 1);
    ASSERT_TRUE(tm_.m_state.tauGpsValid);
    EXPECT_NEAR(tm_.m_state.tauGps, 0.7 * tau + 0.3 * (tau + 10e-9), 2e-9);
    // ln = 1 in string 3 takes the satellite out.
    StringBits ln;
    ln.Put(20, 1, 1);
    g_.ProcessString(MakeString(53, -6, 3, ln), 3, 500);
    EXPECT_FALSE(g_.m_healthy.IsMember(53));
}

TEST_F(GlnTimeTest, TauGpsFilterCountsAgreement) {
    struct Step {
        double ns;
        int count;
        double avgNs;
    } steps[] = {
        {100, 0, 100},                                     // first value
        {110, 1, 103},                                     // within 30 ns: 0.7 x 100 + 0.3 x 110
        {103, 2, 103}, {104, 3, 103.3}, {105, 3, 103.81},  // the count stays at 3
    };
    for (const Step& s : steps) {
        g_.FilterTauGps(s.ns * 1e-9);
        EXPECT_EQ(g_.m_uTauCount, s.count) << s.ns;
        EXPECT_NEAR(g_.m_dTauAvg * 1e9, s.avgNs, 1e-6) << s.ns;
    }
    // Three values far off from count 3: the count falls to 0 and the newest value is taken.
    g_.FilterTauGps(500e-9);
    EXPECT_EQ(g_.m_uTauCount, 2);
    g_.FilterTauGps(500e-9);
    EXPECT_EQ(g_.m_uTauCount, 1);
    g_.FilterTauGps(600e-9);
    EXPECT_EQ(g_.m_uTauCount, 0);
    EXPECT_NEAR(g_.m_dTauAvg, 600e-9, 1e-15);
    EXPECT_FALSE(g_.m_bTauValid);
}

TEST_F(GlnTimeTest, FirstValueNearTheTimeManagersTau) {
    tm_.SetTauGps(50e-9);
    g_.FilterTauGps(70e-9);
    EXPECT_EQ(g_.m_uTauCount, 1);
    EXPECT_NEAR(g_.m_dTauAvg, 60e-9, 1e-15);
    EXPECT_TRUE(log_.Has("TauGps Updated to:60.0ns\n"));
}

TEST_F(GlnTimeTest, UtcModel) {
    g_.SetUtcModel(5, 300, -(1 << 21), 1 << 10, 1);
    EXPECT_EQ(g_.m_uUtcYear, 2012u);
    EXPECT_EQ(g_.m_uNa, 300u);
    EXPECT_DOUBLE_EQ(g_.m_dTauC, -ldexp(1.0, -10));
    EXPECT_TRUE(tm_.m_state.tauGpsValid);
    EXPECT_DOUBLE_EQ(tm_.m_state.tauGps, ldexp(1.0, -20));
    EXPECT_EQ(g_.m_aEvidence[ZRPE_GLN_UTC_MODEL], 2);
    EXPECT_EQ(g_.m_iKp, 1);
    // tauGPS 0 leaves the time manager's value alone.
    ZrPeGlnTimeMgr h(&tm_);
    h.SetUtcModel(5, 1, 0, 0, 0);
    EXPECT_DOUBLE_EQ(tm_.m_state.tauGps, ldexp(1.0, -20));
}

TEST_F(GlnTimeTest, RecordTwentySix) {
    g_.m_aEvidence[0] = 4;
    g_.m_uLms = 123456;
    g_.m_uTodMs = 3600000;
    g_.m_uDay = 1461;
    g_.m_uYear = 2008;
    g_.m_uUnc = 12000;
    g_.m_iKp = -1;
    Lines sink;
    g_.Serialize(&sink);
    ASSERT_EQ(sink.text_.size(), 1u);
    EXPECT_EQ(sink.text_[0].compare(3, 2, "gt"), 0);
    ZrUtlSlogDecoder d;
    std::string line = sink.text_[0];
    line.pop_back();
    ZrUtlSlogCodec* r = d.DecodeLine(line.c_str(), (u32)line.size(), 1);
    ASSERT_NE(r, nullptr);
    ZrPeGlnTimeMgr back(&tm_);
    ZrUtlSlogCodec copy = *r;
    ASSERT_TRUE(back.Deserialize(&copy));
    EXPECT_EQ(copy.cursor, copy.length);
    EXPECT_EQ(back.m_aEvidence[0], 0);  // evidence is not kept
    EXPECT_EQ(back.m_uLms, 123456u);
    EXPECT_EQ(back.m_uTodMs, 3600000u);
    EXPECT_EQ(back.m_uDay, 1461u);
    EXPECT_EQ(back.m_uYear, 2008u);
    EXPECT_EQ(back.m_uUnc, 12000u);
    EXPECT_EQ(back.m_iKp, -1);
    // Wrong length or version: refused, nothing taken.
    for (int delta : {-1, 1}) {
        ZrUtlSlogCodec bad = *r;
        bad.length = u16(bad.length + delta);
        bad.cursor = 1;
        ZrPeGlnTimeMgr h(&tm_);
        EXPECT_FALSE(h.Deserialize(&bad));
        EXPECT_EQ(h.m_uUnc, 0xFFFFFFFFu);
    }
    ZrUtlSlogCodec v2 = *r;
    v2.version = 2;
    v2.cursor = 1;
    EXPECT_FALSE(back.Deserialize(&v2));
}

TEST_F(GlnTimeTest, TimeAtAnLmsAgainstTheCalendar) {
    // 2011-12-31 23:59:59.700 Moscow, NT 1461 of the interval starting 2008.
    g_.m_uLms = 1000;
    g_.m_uTodMs = 86399700;
    g_.m_uDay = 1461;
    g_.m_uYear = 2008;
    g_.m_aEvidence[0] = g_.m_aEvidence[1] = g_.m_aEvidence[2] = 4;
    ZrPeGnssTime t;
    int32_t rem = 0;
    uint32_t unc = 0;
    EXPECT_EQ(g_.GetTimeAt(1000 + 400, &t, &rem, &unc), 1u << 3);  // kind 3 never has evidence
    ZrPeGlnsTime out;
    t.ToGlns(&out);
    // 1.1 s later, rounded to whole seconds with the remainder kept apart.
    EXPECT_EQ(out.year, 2012);
    EXPECT_EQ(out.day, 1);
    EXPECT_EQ(out.hour, 0);
    EXPECT_EQ(out.minute, 0);
    EXPECT_EQ(out.second, 0);
    EXPECT_EQ(rem, 100);
}

}  // namespace

// Time learnt from the strings of healthy channels, each tagged with the decoded time
// of the measurement epoch that carried it.
class GlnTimeLearnTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_.SetLinks(&msmt_, &asst_);
        tm_.m_uCurrentLms = kLms0;
    }
    static const uint32_t kLms0 = 1000000;
    // A channel reported healthy by its string 2.
    void Healthy(int k) {
        StringBits b;
        asst_.m_glnSvStatus.SetGlonassDataString(MakeString(k + 59, k, 2, b), 2);
        g_.ProcessString(MakeString(k + 59, k, 2, b), 2, tm_.m_uCurrentLms);
    }
    // String n of channel k that started at LMS lms with time of day tod; the epoch that
    // reports it comes 2 s later.
    void Feed(int k, uint32_t n, StringBits b, uint32_t lms, uint32_t tod) {
        const int sv = k + 59;
        ZrMeGlnsString s = MakeString(sv, k, n, b);
        s.m_usTimeValid = 1;
        s.m_ulTodMs = tod;
        s.m_usStartSysMs = uint16_t(lms);
        msmt_.m_curSet.Insert(uint32_t(sv));
        msmt_.m_aTimeMeas[sv - 1] = {1u << 5, (tod + 2000) / 1000.0, uint16_t(lms + 2000)};
        msmt_.m_uMeasLms = lms + 2000;
        tm_.m_uCurrentLms = lms + 2000;
        g_.ProcessString(s, n, lms + 2000);
    }
    static StringBits Tk(uint32_t tod) {
        StringBits b;
        b.Put(9, 5, tod / 3600000);
        b.Put(14, 6, tod / 60000 % 60);
        b.Put(20, 1, tod / 30000 % 2);
        return b;
    }
    static StringBits Nt(uint32_t nt) {
        StringBits b;
        b.Put(59, 11, nt);
        return b;
    }
    static StringBits N4(uint32_t n4) {
        StringBits b = TauString(50e-9);
        b.Put(5, 11, 100);  // NA
        b.Put(49, 5, n4);
        return b;
    }
    ZrPeTestLog log_;
    ZrPeTimeManager tm_;
    ZrPeGlnTimeMgr g_{&tm_};
    ZrPeRangeAidGen aid_;
    ZrPeAsstMgr asst_{nullptr, &tm_, &g_, nullptr, nullptr, &aid_};
    ZrPeMsmtMgr msmt_;
};

TEST_F(GlnTimeLearnTest, TimeOfDayTakenAndConfirmedAcrossSatellites) {
    const uint32_t tod = 37830000;  // 10:30:30
    const struct {
        const char* what;
        int32_t lmsLater, todLater;
        bool confirmed, inconsistent;
    } cases[] = {
        {"same elapsed time", 60000, 60000, true, false},
        // The held time sits 73 ms before the string's start (the signal's travel).
        {"100000 ms apart", 20000 - 73, 120000, true, false},
        {"100001 ms apart", 19999 - 73, 120000, false, true},
        {"100000 ms the other way", 220000 - 73, 120000, true, false},
        {"100001 ms the other way", 220001 - 73, 120000, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZrPeGlnTimeMgr& use = g_;
        memset(use.m_aEvidence, 0, sizeof use.m_aEvidence);
        use.m_bInconsistent = 0;
        tm_.m_uCurrentLms = kLms0;
        Healthy(-6);
        Feed(-6, 1, Tk(tod), kLms0, tod);
        EXPECT_EQ(4, use.m_aEvidence[ZRPE_GLN_TIME_OF_DAY]);
        EXPECT_EQ(kLms0 - 73, use.m_uLms);
        EXPECT_EQ(tod, use.m_uTodMs);
        EXPECT_EQ(12000u, use.m_uUnc);
        tm_.m_uCurrentLms = kLms0 + uint32_t(c.lmsLater);
        Healthy(2);
        Feed(2, 1, Tk(tod + uint32_t(c.todLater)), kLms0 + uint32_t(c.lmsLater), tod + uint32_t(c.todLater));
        EXPECT_EQ(c.confirmed, (use.m_aEvidence[ZRPE_GLN_TIME_OF_DAY] & 8) != 0);
        EXPECT_EQ(c.inconsistent, use.m_bInconsistent != 0);
    }
}

TEST_F(GlnTimeLearnTest, UnhealthyOrUntaggedStringsTeachNothing) {
    const uint32_t tod = 3600000;
    Feed(-6, 1, Tk(tod), kLms0, tod);  // no string 2 yet: health unknown
    EXPECT_EQ(0, g_.m_aEvidence[ZRPE_GLN_TIME_OF_DAY]);
    Healthy(-6);
    msmt_.m_curSet.Clear();
    ZrMeGlnsString s = MakeString(53, -6, 1, Tk(tod));
    s.m_usTimeValid = 1;
    s.m_ulTodMs = tod;
    g_.ProcessString(s, 1, kLms0);  // not in the measurement epoch
    EXPECT_EQ(0, g_.m_aEvidence[ZRPE_GLN_TIME_OF_DAY]);
    // The string's age by the decoded time and by the counter disagree.
    msmt_.m_curSet.Insert(53);
    msmt_.m_aTimeMeas[52] = {1u << 5, (tod + 2000) / 1000.0, uint16_t(kLms0 + 2500)};
    s.m_usStartSysMs = uint16_t(kLms0);
    g_.ProcessString(s, 1, kLms0);
    EXPECT_EQ(0, g_.m_aEvidence[ZRPE_GLN_TIME_OF_DAY]);
    // A time of day that differs from its string's tag is not taken.
    Feed(-6, 1, Tk(tod + 30000), kLms0, tod);
    EXPECT_EQ(0, g_.m_aEvidence[ZRPE_GLN_TIME_OF_DAY]);
}

// Time of day, day and four-year number: then the time manager takes the GLONASS time.
TEST_F(GlnTimeLearnTest, DayAndYearCompleteTheTimeForTheTimeManager) {
    const uint32_t tod = 43200000;
    Healthy(-6);
    Feed(-6, 1, Tk(tod), kLms0, tod);
    for (uint32_t bad : {0u, 1462u}) {
        Feed(-6, 4, Nt(bad), kLms0 + 6000, tod + 6000);
        EXPECT_EQ(0, g_.m_aEvidence[ZRPE_GLN_DAY_OF_4YEAR]) << bad;
    }
    Feed(-6, 4, Nt(1200), kLms0 + 8000, tod + 8000);
    EXPECT_EQ(4, g_.m_aEvidence[ZRPE_GLN_DAY_OF_4YEAR]);
    EXPECT_EQ(1200u, g_.m_uDay);
    EXPECT_FALSE(tm_.m_state.glnsValid);
    Feed(-6, 5, N4(5), kLms0 + 10000, tod + 10000);
    EXPECT_EQ(4, g_.m_aEvidence[ZRPE_GLN_YEAR]);
    EXPECT_EQ(2012u, g_.m_uYear);
    // tauGPS from that string 5 (one value is not yet agreement): no hand-over yet.
    EXPECT_FALSE(g_.m_bAccepted);
    Feed(-6, 5, N4(5), kLms0 + 40000, tod + 40000);
    EXPECT_TRUE(g_.m_bTauValid);
    EXPECT_EQ(12, g_.m_aEvidence[ZRPE_GLN_YEAR]);
    EXPECT_TRUE(tm_.m_state.glnsValid);
    // A different day from another satellite is inconsistent and does not replace it.
    Healthy(3);
    Feed(3, 1, Tk(tod + 60000), kLms0 + 60000, tod + 60000);
    Feed(3, 4, Nt(1201), kLms0 + 62000, tod + 62000);
    EXPECT_EQ(1200u, g_.m_uDay);
    EXPECT_TRUE(g_.m_bInconsistent);
}

// The day rolls over from 1461 to 1 and the four-year number advances.
TEST_F(GlnTimeLearnTest, DayRolloverAdvancesTheYear) {
    const uint32_t tod = 86400000 - 30000;
    Healthy(-6);
    Feed(-6, 1, Tk(tod), kLms0, tod);
    Feed(-6, 4, Nt(1461), kLms0 + 2000, tod + 2000);
    Feed(-6, 5, N4(5), kLms0 + 4000, tod + 4000);
    ASSERT_EQ(2012u, g_.m_uYear);
    // After midnight: a string 4 saying day 1.
    Feed(-6, 4, Nt(1), kLms0 + 40000, 10000);
    EXPECT_EQ(1u, g_.m_uDay);
    EXPECT_EQ(2016u, g_.m_uYear);
    EXPECT_EQ(10000u, g_.m_uTodMs);
    EXPECT_FALSE(g_.m_bInconsistent);
}
