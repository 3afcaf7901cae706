// The UTC model from assistance, broadcast subframes and the store, and the GPS to UTC
// conversion, against RTKLIB's time functions and the leap second at the end of 2016.
#include "asstmgr/zrpe_utcmgr.h"

#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "rtklib_oracle.h"
#include "timemgr/zrpe_timemgr.h"

namespace {

struct Model {
    s32 a1, a0;  // broadcast units
    u8 totUnits, wnt;
    s8 dtls;
    u8 wnlsf, dn;
    s8 dtlsf;
};

// Subframe 4 page 18 words 3 and 6-10, built field by field to the broadcast layout
// (data bits 29-6, parity bits left 0).
ZrSubFrmMeas Page18(u16 sv, const Model& m) {
    ZrSubFrmMeas s;
    s.m_usSvId = sv;
    s.m_ucSubframeId = 4;
    s.m_ulTowSec = 0;
    for (u32& w : s.m_aulWords) w = 0;
    s.m_aulWords[0] = 0x8Bu << 22;
    s.m_aulWords[2] = (1u << 28) | (56u << 22);  // data id 1, page SV id 56
    s.m_aulWords[5] = ((u32)m.a1 & 0xFFFFFFu) << 6;
    s.m_aulWords[6] = (((u32)m.a0 >> 8) & 0xFFFFFFu) << 6;
    s.m_aulWords[7] = (((u32)m.a0 & 0xFF) << 22) | ((u32)m.totUnits << 14) | ((u32)m.wnt << 6);
    s.m_aulWords[8] = ((u32)(u8)m.dtls << 22) | ((u32)m.wnlsf << 14) | ((u32)m.dn << 6);
    s.m_aulWords[9] = (u32)(u8)m.dtlsf << 22;
    return s;
}

ZrSubFrmMeas Subframe(u16 sv, u8 id, u32 health) {
    ZrSubFrmMeas s;
    s.m_usSvId = sv;
    s.m_ucSubframeId = id;
    s.m_ulTowSec = 0;
    for (u32& w : s.m_aulWords) w = 0;
    s.m_aulWords[2] = (1617u % 1024) << 20 | (health << 8);
    return s;
}

const Model k2011 = {-12, 7, 144, 1617 & 0xFF, 15, 1617 & 0xFF, 7, 15};

TEST(ZrPeUtcMgr, AssistanceFormRoundTripsWithItsUnits) {
    ZrPeUtcMgr u(nullptr);
    ZrAsstUtc a = {-123456, 987654, 255, 0x51, 15, 0x52, 9, 16};
    EXPECT_FALSE(u.GetAsstUtc(&a));  // nothing held yet
    u.SetAsstUtc(&a);
    EXPECT_TRUE(u.IsValid());
    EXPECT_EQ(u.m_lTot, 1044480);
    EXPECT_EQ(u.m_ucDn, 1);
    EXPECT_DOUBLE_EQ(u.m_dA0, 987654 / 1073741824.0);
    ZrAsstUtc b{};
    ASSERT_TRUE(u.GetAsstUtc(&b));
    EXPECT_EQ(b.a1, a.a1);
    EXPECT_EQ(b.a0, a.a0);
    EXPECT_EQ(b.tot, 255);
    EXPECT_EQ(b.wnt, 0x51);
    EXPECT_EQ(b.dtls, 15);
    EXPECT_EQ(b.wnlsf, 0x52);
    EXPECT_EQ(b.dn, 1);
    EXPECT_EQ(b.dtlsf, 16);
}

TEST(ZrPeUtcMgr, BroadcastPage18IsTakenFromAHealthySatelliteAndGivenBackAsWords) {
    ZrPeUtcMgr u(nullptr);
    const Model m = {-0x7FFFF1, -0x12345678, 0xAB, 0xCD, -3, 0xEF, 5, -2};
    ZrSubFrmMeas sf1 = Subframe(7, 1, 0);
    u.SetDataSubFrmMeas(&sf1);
    ZrSubFrmMeas p = Page18(7, m);
    u.SetDataSubFrmMeas(&p);
    ASSERT_TRUE(u.IsValid());
    EXPECT_DOUBLE_EQ(u.m_dA1, ldexp(-0x7FFFF1, -50));
    EXPECT_DOUBLE_EQ(u.m_dA0, ldexp(-0x12345678, -30));
    EXPECT_EQ(u.m_lTot, 0xAB * 4096);
    EXPECT_EQ(u.m_ucWnt, 0xCD);
    EXPECT_EQ(u.m_cDtLs, -3);
    EXPECT_EQ(u.m_ucWnLsf, 0xEF);
    EXPECT_EQ(u.m_ucDn, 5);
    EXPECT_EQ(u.m_cDtLsf, -2);
    for (u32 w = 6; w <= 9; ++w) {
        u32 out = 0xFFFFFFFF;
        ASSERT_TRUE(u.GetSubframeWord(w, &out));
        EXPECT_EQ(out, p.m_aulWords[w - 1]) << "word " << w;
    }
    u32 out;
    EXPECT_FALSE(u.GetSubframeWord(5, &out));
    EXPECT_FALSE(u.GetSubframeWord(10, &out));
}

// Which page 18 subframes are taken: a table of what came before them.
TEST(ZrPeUtcMgr, PageIsIgnoredUnlessItsSatelliteLastSaidHealthy) {
    struct Case {
        const char* name;
        std::vector<ZrSubFrmMeas> before;
        u32 markWord;  // index of a word to mark bad, or 0
        u8 pageSvId;
        bool taken;
    };
    const Case cases[] = {
        {"healthy", {Subframe(9, 1, 0)}, 0, 56, true},
        {"health 5", {Subframe(9, 1, 5)}, 0, 56, false},
        {"no subframe 1", {}, 0, 56, false},
        {"subframe 5 between", {Subframe(9, 1, 0), Subframe(3, 5, 0)}, 0, 56, false},
        {"other satellite healthy", {Subframe(10, 1, 0)}, 0, 56, false},
        {"another page", {Subframe(9, 1, 0)}, 0, 55, false},
        {"word 8 marked", {Subframe(9, 1, 0)}, 7, 56, false},
        {"word 10 marked", {Subframe(9, 1, 0)}, 9, 56, false},
    };
    for (const Case& c : cases) {
        ZrPeUtcMgr u(nullptr);
        for (const ZrSubFrmMeas& s : c.before) u.SetDataSubFrmMeas(&s);
        ZrSubFrmMeas p = Page18(9, k2011);
        p.m_aulWords[2] = (1u << 28) | ((u32)c.pageSvId << 22);
        if (c.markWord) p.m_aulWords[c.markWord] |= 0x80000000u;
        u.SetDataSubFrmMeas(&p);
        EXPECT_EQ(u.IsValid(), c.taken) << c.name;
    }
}

// Outside a leap event the conversion is GPS time less the leap seconds and A0/A1:
// compared with RTKLIB's gpst2utc (its own leap table: 15 s through 2011).
TEST(ZrPeUtcMgr, TimeOfDayAgreesWithRtklibAwayFromTheLeapEvent) {
    ZrPeUtcMgr u(nullptr);
    ZrAsstUtc a = {0, 0, 0, 1617 & 0xFF, 15, 1617 & 0xFF, 7, 15};
    u.SetAsstUtc(&a);
    for (u32 tow : {0u, 15u, 86399u, 302400u, 604799u}) {
        const gtime_t g = gpst2time(1617, tow);
        const gtime_t t = gpst2utc(g);
        double ep[6];
        time2epoch(t, ep);
        double tod;
        ASSERT_TRUE(u.GpsToUtcTod({1617 & 0xFF, tow * 1000u, 0}, &tod));
        EXPECT_NEAR(tod, ep[3] * 3600 + ep[4] * 60 + ep[5], 1e-6) << tow;
        s32 off;
        const ZrPeUtcGpsTime at = {1617 & 0xFF, tow * 1000u, 0};
        ASSERT_TRUE(u.GetUtcOffset(&at, &off));
        EXPECT_EQ(off, 15);
    }
}

// The leap second at the end of week 1929 (2016-12-31, day 7): 17 s before, 18 after.
TEST(ZrPeUtcMgr, LeapSecondDayCountsTheInsertedSecond) {
    ZrPeUtcMgr u(nullptr);
    ZrAsstUtc a = {0, 0, 0, 1929 & 0xFF, 17, 1929 & 0xFF, 7, 18};
    u.SetAsstUtc(&a);
    const struct {
        int week;
        u32 tow;
        double utc;
    } cases[] = {
        {1929, 604799, 86382},  // 23:59:42
        {1930, 16, 86399},      // 23:59:59
        {1930, 17, 86400},      // 23:59:60
        {1930, 18, 0},          // 00:00:00
        {1930, 3 * 3600 + 18, 3 * 3600},
        {1930, 7 * 3600, 7 * 3600 - 18},  // outside the window: the new count
        {1929, 500000, 500000 - 5 * 86400 - 17},
    };
    for (const auto& c : cases) {
        double tod;
        ASSERT_TRUE(u.GpsToUtcTod({u8(c.week & 0xFF), c.tow * 1000u, 0}, &tod));
        EXPECT_NEAR(tod, c.utc, 1e-6) << c.week << "/" << c.tow;
    }
}

TEST(ZrPeUtcMgr, WeekDifferenceOf128CountsAsZero) {
    ZrPeUtcMgr u(nullptr);
    // A1 only: the drift term shows the week difference the conversion used.
    ZrAsstUtc a = {1 << 20, 0, 0, 0, 0, 0, 7, 0};
    u.SetAsstUtc(&a);
    const double a1 = ldexp(1 << 20, -50);
    double tod0, tod128, tod1;
    ASSERT_TRUE(u.GpsToUtcTod({0, 100000, 0}, &tod0));
    ASSERT_TRUE(u.GpsToUtcTod({128, 100000, 0}, &tod128));
    ASSERT_TRUE(u.GpsToUtcTod({1, 100000, 0}, &tod1));
    EXPECT_DOUBLE_EQ(tod128, tod0);
    EXPECT_NEAR(tod0 - tod1, a1 * 604800, 1e-12);
}

// Captures the encoded record lines.
class LineSink : public ZrUtlNvSink {
  public:
    void WriteNv(u32, const char* text, u32 length) override { lines.emplace_back(text, length); }
    std::vector<std::string> lines;
};

ZrUtlSlogCodec* Decode(ZrUtlSlogDecoder* d, const std::vector<std::string>& lines) {
    ZrUtlSlogCodec* rec = nullptr;
    u32 n = 0;
    for (const std::string& l : lines) {
        std::string t = l;
        if (!t.empty() && t.back() == '\n') t.pop_back();
        rec = d->DecodeLine(t.c_str(), (u32)t.size(), ++n);
    }
    return rec;
}

TEST(ZrPeUtcMgr, StoredRecordRoundTripsAndADamagedOneIsRefused) {
    ZrPeUtcMgr u(nullptr);
    ZrAsstUtc a = {-77, 1234567, 10, 0x51, 15, 0x52, 3, 16};
    u.SetAsstUtc(&a);
    LineSink sink;
    u.Serialize(&sink);
    ASSERT_FALSE(sink.lines.empty());
    ZrUtlSlogDecoder d;
    ZrUtlSlogCodec* rec = Decode(&d, sink.lines);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->type, 35u);
    EXPECT_EQ(rec->length - rec->cursor, (int)ZrPeUtcMgr::kNvLength);

    ZrPeTimeManager tm;
    tm.InitializeWithGpsTime(1000, 1617, 100000000u, 1000);
    // Not learnt yet: the offset must come from the model.
    tm.m_state.utcOffsetValid = 0;
    tm.m_state.utcOffsetMs = 0;
    ZrPeUtcMgr v(&tm);
    tm.SetUtcMgr(&v);
    ZrUtlSlogCodec copy = *rec;
    ASSERT_TRUE(v.Deserialize(&copy));
    ZrAsstUtc b{};
    ASSERT_TRUE(v.GetAsstUtc(&b));
    EXPECT_EQ(b.a0, a.a0);
    EXPECT_EQ(b.a1, a.a1);
    EXPECT_EQ(b.tot, a.tot);
    EXPECT_EQ(b.dn, a.dn);
    EXPECT_EQ(b.dtlsf, a.dtlsf);
    // The time manager took its offset from the model it was told about.
    EXPECT_EQ(tm.m_state.utcOffsetValid, 1);
    EXPECT_EQ(tm.m_state.utcOffsetMs, 15000);
    // Held already: a second record is not taken.
    ZrUtlSlogCodec again = *rec;
    EXPECT_FALSE(v.Deserialize(&again));

    // Cut short, too long, or of another version: refused, nothing taken.
    const struct {
        int lengthDelta;
        u8 version;
    } bad[] = {{-1, 1}, {1, 1}, {-25, 1}, {0, 2}};
    for (const auto& c : bad) {
        ZrPeUtcMgr w(nullptr);
        ZrUtlSlogCodec r = *rec;
        r.length = (u16)(r.length + c.lengthDelta);
        r.version = c.version;
        EXPECT_FALSE(w.Deserialize(&r)) << c.lengthDelta << " v" << int(c.version);
        EXPECT_FALSE(w.IsValid());
    }
}

}  // namespace
