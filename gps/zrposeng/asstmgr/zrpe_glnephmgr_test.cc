// GLONASS ephemerides from strings 1-4: assembly, verification, decoding and dating,
// storage; the satellite-status manager's channel-to-slot assignment; inter-channel biases
// across a restart.
#include "asstmgr/zrpe_glnephmgr.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "asstmgr/zrpe_asstmgr.h"
#include "asstmgr/zrpe_test_asst.h"
#include "asstmgr/zrpe_test_glnstrings.h"
#include "zrpe_test_log.h"
#include "zrutl_slog_codec.h"

namespace {

const int kWeek = 2100;
const u32 kLms = 7000000;
const u32 kTowMs = 3 * 86400000u + 10 * 3600000u;  // Wednesday 10:00 GPS: tb 13:00 Moscow

class LineSink : public ZrUtlNvSink {
  public:
    void WriteNv(u32, const char* text, u32 length) override { lines.emplace_back(text, length); }
    std::vector<std::string> lines;
};

std::vector<ZrUtlSlogCodec> DecodeAll(const std::vector<std::string>& lines) {
    std::vector<ZrUtlSlogCodec> out;
    ZrUtlSlogDecoder d;
    u32 n = 0;
    for (const std::string& l : lines) {
        std::string t = l;
        if (!t.empty() && t.back() == '\n') t.pop_back();
        if (ZrUtlSlogCodec* r = d.DecodeLine(t.c_str(), (u32)t.size(), ++n)) out.push_back(*r);
    }
    return out;
}

ZrPeTestGlnRaw Raw(unsigned slot) {
    ZrPeTestGlnRaw r;
    memset(&r, 0, sizeof r);
    r.pos[0] = -14256.3271;
    r.pos[1] = 5321.1503;
    r.pos[2] = 21012.4312;
    r.vel[0] = -1.2934811;
    r.vel[1] = -3.0122161;
    r.vel[2] = -0.0948123;
    r.acc[0] = 1.8626e-9;
    r.acc[2] = -2.794e-9;
    r.tau = -1.23e-4;
    r.gamma = 9.09e-13;
    r.dTau = 4.6e-9;
    r.n = slot;
    r.m = 1;
    r.ft = 3;
    r.en = 2;
    r.p = 1;
    return r;
}

class GlnEphTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tm().InitializeWithGpsTime(kLms, kWeek, kTowMs, 10);
        tm().m_uCurrentLms = kLms;
        tm().m_state.tauGpsValid = 1;
        tm().m_state.tauGps = 0;
    }
    ZrPeTimeManager& tm() { return box_.time; }
    ZrPeGlnEphMgr& eph() { return box_.asst.m_glnEph; }
    // The four strings of r on channel k, one every 2 s from the current LMS.
    void Send(const ZrPeTestGlnRaw& r, int k, const int* order = nullptr, u32 stepMs = 2000) {
        ZrMeGlnsString s[4];
        ZrPeTestGlnStrings(r, k, s);
        for (int i = 0; i < 4; i++) {
            const int n = order ? order[i] : i + 1;
            eph().SetString(s[n - 1], (u32)n);
            tm().m_uCurrentLms += stepMs;
        }
    }
    // Dated by the Moscow 15-minute interval holding towMs; m_ref gets the GPS seconds of tb
    // less those of kTowMs.
    ZrPeTestGlnRaw Dated(unsigned slot, u32 towMs) {
        ZrPeTestGlnRaw r = Raw(slot);
        m_ref = ZrPeTestGlnTimes(&tm().m_conv, kWeek, (int)(towMs / 1000), &r) - (int64_t)kWeek * 604800 -
                kTowMs / 1000;
        return r;
    }
    int64_t m_ref = 0;
    ZrPeTestLog log_;
    ZrPeTestAsst box_;
};

TEST_F(GlnEphTest, StringsDecodeToTheirValues) {
    const ZrPeTestGlnRaw r = Dated(7, kTowMs);
    Send(r, -2);
    ASSERT_TRUE(eph().HasEph(57));
    ZrPeGlnEph e;
    s32 off = 0;
    ASSERT_EQ(1, eph().GetEph(57, &e, kLms + 1000, &off));
    EXPECT_EQ(1000 - m_ref * 1000, off);
    EXPECT_LT(m_ref, 0);  // GPS runs ahead of UTC
    for (int i = 0; i < 3; i++) {
        const double got[3] = {e.x, e.y, e.z}, v[3] = {e.vx, e.vy, e.vz}, a[3] = {e.ax, e.ay, e.az};
        EXPECT_EQ(ZrPeTestQuant(r.pos[i], ldexp(1, -11)), got[i]) << i;
        EXPECT_EQ(ZrPeTestQuant(r.vel[i], ldexp(1, -20)), v[i]) << i;
        EXPECT_EQ(ZrPeTestQuant(r.acc[i], ldexp(1, -30)), a[i]) << i;
    }
    EXPECT_EQ(ZrPeTestQuant(r.tau, ldexp(1, -30)), e.tau);
    EXPECT_EQ(ZrPeTestQuant(r.gamma, ldexp(1, -40)), e.gamma);
    EXPECT_EQ(ZrPeTestQuant(r.dTau, ldexp(1, -30)), e.dTau);
    EXPECT_EQ(7, e.n);
    EXPECT_EQ(1, e.m);
    EXPECT_EQ(4.0f, e.accuracy);
    EXPECT_EQ(2, e.en);
    EXPECT_EQ(1, e.p);
    EXPECT_EQ((int)r.tb, e.ref.hour * 4 + e.ref.minute / 15);
    EXPECT_EQ((int)r.nt, e.ref.day);
    EXPECT_EQ(1u, eph().GetEphSource(7));
    // The reference time as GPS seconds.
    double ref = 0;
    u32 src = 0;
    ZrMeGlnsString s[4];
    ZrPeTestGlnStrings(r, -2, s);
    box_.asst.m_glnSvStatus.SetGlonassDataString(s[3], 4);
    box_.asst.m_glnSvStatus.SetGlonassDataString(s[3], 4);
    EXPECT_EQ(0, eph().GetEphState(7, kLms, &ref, &src));
    EXPECT_EQ(double(kWeek) * 604800 + kTowMs / 1000 + m_ref, ref);
    EXPECT_EQ(1u, src);
}

TEST_F(GlnEphTest, FtAccuracyTable) {
    const float want[16] = {1, 2, 2.5f, 4, 5, 7, 10, 12, 14, 16, 32, 64, 128, 256, 512, 3.40282347e38f};
    for (u32 ft = 0; ft < 16; ft++) EXPECT_EQ(want[ft], ZrPeGlnEphMgr::AccuracyOfFt(ft)) << ft;
}

TEST_F(GlnEphTest, CommittedThenVerifiedThenOnlyUnverified) {
    ZrPeTestGlnRaw r = Dated(3, kTowMs);
    Send(r, 4);
    EXPECT_TRUE(log_.Has("Glonass ephemeris updated 63\n"));
    EXPECT_TRUE(eph().HasEph(63));
    EXPECT_FALSE(eph().IsEphVerified(63));
    Send(r, 4);
    EXPECT_TRUE(log_.Has("Glonass ephemeris verified 63\n"));
    EXPECT_TRUE(eph().IsEphVerified(63));
    // Same tb, NT, ln, P4 and Bn top bit, another orbit: the commit stays, unverified.
    ZrPeTestGlnRaw r2 = r;
    r2.pos[0] += 1.0;
    Send(r2, 4);
    EXPECT_TRUE(log_.Has("Glonass ephemeris unverified 63\n"));
    EXPECT_FALSE(eph().IsEphVerified(63));
    ZrPeGlnEph e;
    ASSERT_TRUE(eph().GetEph(63, &e, tm().m_uCurrentLms, nullptr));
    EXPECT_EQ(ZrPeTestQuant(r.pos[0], ldexp(1, -11)), e.x);
    // Unverified, a different orbit is committed.
    Send(r2, 4);
    ASSERT_TRUE(eph().GetEph(63, &e, tm().m_uCurrentLms, nullptr));
    EXPECT_EQ(ZrPeTestQuant(r2.pos[0], ldexp(1, -11)), e.x);
}

TEST_F(GlnEphTest, LateStringCompletesOnlyAfterARepetition) {
    const ZrPeTestGlnRaw r = Dated(9, kTowMs);
    ZrMeGlnsString s[4];
    ZrPeTestGlnStrings(r, 0, s);
    eph().SetString(s[0], 1);
    tm().m_uCurrentLms += 2000;
    eph().SetString(s[1], 2);
    tm().m_uCurrentLms += 2000;
    eph().SetString(s[2], 3);
    tm().m_uCurrentLms += 20000;  // past string 3's deadline
    eph().SetString(s[3], 4);
    EXPECT_FALSE(eph().HasEph(59));
    tm().m_uCurrentLms += 2000;
    eph().SetString(s[0], 1);  // unchanged: the counters fall back to 1
    EXPECT_TRUE(eph().HasEph(59));
}

TEST_F(GlnEphTest, ChangedTkStillTheSameStringButChangedOrbitRestarts) {
    ZrPeTestGlnRaw r = Dated(9, kTowMs);
    ZrMeGlnsString s[4];
    ZrPeTestGlnStrings(r, 0, s);
    eph().SetString(s[0], 1);
    eph().SetString(s[1], 2);
    ZrPeTestGlnRaw r1 = r;
    r1.tkM = (r.tkM + 1) % 60;  // a new frame time, the same x', x'', x
    ZrMeGlnsString t[4];
    ZrPeTestGlnStrings(r1, 0, t);
    eph().SetString(t[0], 1);
    eph().SetString(s[2], 3);
    eph().SetString(s[3], 4);
    EXPECT_TRUE(eph().HasEph(59));

    ZrPeTestAsst other;
    other.time.InitializeWithGpsTime(kLms, kWeek, kTowMs, 10);
    ZrPeGlnEphMgr& e2 = other.asst.m_glnEph;
    e2.SetString(s[0], 1);
    e2.SetString(s[1], 2);
    r1 = r;
    r1.pos[0] += 5.0;
    ZrPeTestGlnStrings(r1, 0, t);
    e2.SetString(t[0], 1);  // differs: the channel starts again from it
    e2.SetString(s[2], 3);
    e2.SetString(s[3], 4);
    EXPECT_FALSE(e2.HasEph(59));
    e2.SetString(s[1], 2);
    EXPECT_TRUE(e2.HasEph(59));
}

TEST_F(GlnEphTest, IntervalTauGpsAndHealth) {
    Send(Dated(5, kTowMs), -7);
    ZrPeGlnEph e;
    const u32 end = kLms + (u32)((m_ref + 1800) * 1000);
    EXPECT_EQ(1, eph().GetEph(52, &e, end, nullptr));
    EXPECT_EQ(0, eph().GetEph(52, &e, end + 1000, nullptr));
    EXPECT_FALSE(log_.Has("GLNS eph(52) invalid"));
    tm().m_state.tauGpsValid = 0;
    EXPECT_EQ(0, eph().GetEph(52, &e, kLms, nullptr));
    EXPECT_TRUE(log_.Has("GLNS eph(52) invalid: bWithinInterval:T  bHealthy:T  IsTauGpsSet:F\n"));
    tm().m_state.tauGpsValid = 1;

    const struct {
        unsigned m, bn, ln;
        bool healthy;
    } cases[] = {{1, 0, 0, true},  {1, 4, 0, false}, {1, 3, 0, true},
                 {1, 0, 1, false}, {0, 0, 1, true},  {0, 4, 0, false}};
    for (const auto& c : cases) {
        ZrPeTestAsst b;
        b.time.InitializeWithGpsTime(kLms, kWeek, kTowMs, 10);
        b.time.m_uCurrentLms = kLms;
        b.time.m_state.tauGpsValid = 1;
        ZrPeTestGlnRaw r = Dated(5, kTowMs);
        r.m = c.m;
        r.bn = c.bn;
        r.ln = c.ln;
        ZrMeGlnsString s[4];
        ZrPeTestGlnStrings(r, 1, s);
        for (int i = 0; i < 4; i++) b.asst.m_glnEph.SetString(s[i], (u32)(i + 1));
        EXPECT_EQ(c.healthy ? 1 : 0, b.asst.m_glnEph.GetEph(60, &e, kLms, nullptr)) << c.m << c.bn << c.ln;
        EXPECT_EQ(!c.healthy, b.asst.m_glnEph.IsUnhealthy(60)) << c.m << c.bn << c.ln;
    }
}

TEST_F(GlnEphTest, TbAfterMidnightBelongsToTheNextDay) {
    // 20:59:20 GPS is 23:59:20 Moscow; tb 00:15 of the next day.
    const u32 tow = 3 * 86400000u + 20 * 3600000u + 59 * 60000u + 20000u;
    tm().Reset();
    tm().InitializeWithGpsTime(kLms, kWeek, tow, 10);
    tm().m_state.tauGpsValid = 1;
    ZrPeTestGlnRaw r = Dated(5, 3 * 86400000u + 21 * 3600000u + 15 * 60000u);
    ZrPeTestGlnTimes(&tm().m_conv, kWeek, (int)(tow / 1000 + 40), &r);  // tk, NT of now
    r.tb = 1;
    tm().m_uCurrentLms = kLms;
    Send(r, 2);
    ZrPeGlnEph e;
    s32 off = 0;
    ASSERT_EQ(1, eph().GetEph(61, &e, kLms, &off)) << log_.Text();
    EXPECT_EQ((int)r.nt + 1, e.ref.day);
    EXPECT_EQ(0, e.ref.hour);
    EXPECT_EQ(15, e.ref.minute);
    EXPECT_LT(off, -15 * 60 * 1000);  // a quarter of an hour and the rest of the minute ahead
    EXPECT_GT(off, -16 * 60 * 1000);
}

TEST_F(GlnEphTest, QuarterChangeEmptiesTheSetAndGlonassTime) {
    // 31 March 2011 23:50 UTC against a reference time of 1 April 00:10 UTC (03:10 Moscow).
    ZrPeGnssTime t(ZrPeTimeSpan::FromCalendar(2011, 90, 23, 50, 0), nullptr);
    s32 week = 0, sec = 0;
    t.ToGps(&week, &sec);
    tm().Reset();
    tm().InitializeWithGpsTime(kLms, (u16)week, (u32)sec * 1000u, 10);
    tm().m_state.tauGpsValid = 1;
    tm().m_uCurrentLms = kLms;
    ASSERT_TRUE(tm().m_state.glnsValid);
    ZrPeTestGlnRaw r = Raw(5);
    ZrPeTestGlnTimes(&tm().m_conv, week, sec + 1200, &r);
    ZrPeTestGlnTimes(&tm().m_conv, week, sec + 1200 + 40, &r);
    r.tb = 3 * 4 + 0;  // 03:00 Moscow, 1 April
    Send(r, 3);
    ZrPeGlnEph e;
    EXPECT_EQ(1, eph().GetEph(62, &e, kLms, nullptr)) << log_.Text();
    EXPECT_FALSE(eph().HasEph(62));
    EXPECT_FALSE(tm().m_state.glnsValid);
}

TEST_F(GlnEphTest, StoredRecordsRoundTripAndVersionOne) {
    Send(Dated(11, kTowMs), -5);
    ZrPeGlnEph before;
    ASSERT_TRUE(eph().GetEph(54, &before, kLms, nullptr));  // fills in N4 from the time
    LineSink sink;
    eph().Serialize(&sink);
    std::vector<ZrUtlSlogCodec> recs = DecodeAll(sink.lines);
    ASSERT_EQ(1u, recs.size());
    EXPECT_EQ(29u, recs[0].type);
    EXPECT_EQ(2u, recs[0].version);
    EXPECT_TRUE(log_.Has("Write NVRAM Ephemeris(GLONASS,11)\n"));

    ZrPeTestAsst b;
    b.time.InitializeWithGpsTime(kLms, kWeek, kTowMs, 10);
    b.time.m_state.tauGpsValid = 1;
    EXPECT_EQ(54, b.asst.m_glnEph.Deserialize(&recs[0], false));
    ZrPeGlnEph after;
    ASSERT_TRUE(b.asst.m_glnEph.GetEph(54, &after, kLms, nullptr));
    EXPECT_EQ(0, memcmp(&before.ref, &after.ref, sizeof before.ref));
    EXPECT_EQ(before.x, after.x);
    EXPECT_EQ(before.tau, after.tau);

    // Version 1: nine words, N4 right after M.
    const ZrPeGlnStrRecord& c = eph().Committed(54);
    const u32 n4 = (c.words[8] >> 19) & 31u;
    ZrUtlSlogCodec v1;
    v1.Init(29, 1);
    zrutl_slog_write_s8(&v1, -5);
    for (int i = 0; i < 8; i++) zrutl_slog_write_u32(&v1, c.words[i]);
    zrutl_slog_write_u32(&v1, (c.words[8] & 0xFE000000u) | (n4 << 20));
    v1.cursor = 1;
    ZrPeTestAsst b1;
    b1.time.InitializeWithGpsTime(kLms, kWeek, kTowMs, 10);
    b1.time.m_state.tauGpsValid = 1;
    EXPECT_EQ(54, b1.asst.m_glnEph.Deserialize(&v1, true));
    const ZrPeGlnStrRecord& got = b1.asst.m_glnEph.Committed(54);
    EXPECT_EQ((c.words[8] & 0xFFF80000u), got.words[8]);  // N4 known, N4, LMS 0
    EXPECT_EQ(0u, got.words[9]);
    ZrPeGlnEph e1;
    ASSERT_TRUE(b1.asst.m_glnEph.GetEph(54, &e1, kLms, nullptr));
    EXPECT_EQ(before.ref.year, e1.ref.year);

    // Damaged records: a channel out of range, a short body.
    ZrUtlSlogCodec bad;
    bad.Init(29, 2);
    zrutl_slog_write_s8(&bad, 9);
    for (int i = 0; i < 10; i++) zrutl_slog_write_u32(&bad, 0);
    bad.cursor = 1;
    EXPECT_EQ(0, b1.asst.m_glnEph.Deserialize(&bad, true));
    ZrUtlSlogCodec shortRec;
    shortRec.Init(29, 2);
    zrutl_slog_write_s8(&shortRec, 1);
    zrutl_slog_write_u32(&shortRec, 0);
    shortRec.cursor = 1;
    EXPECT_EQ(0, b1.asst.m_glnEph.Deserialize(&shortRec, true));
    EXPECT_FALSE(b1.asst.m_glnEph.HasEph(60));
    ZrUtlSlogCodec v3;
    v3.Init(29, 3);
    EXPECT_EQ(0, b1.asst.m_glnEph.Deserialize(&v3, true));
}

TEST_F(GlnEphTest, StateFallsBackToTheXevOrbitFiveMinutesAhead) {
    ZrPeGlnSvStatusMgr& st = box_.asst.m_glnSvStatus;
    // Channel 2 carries slot 6 by its strings, without an ephemeris.
    ZrMeGlnsString s[4];
    ZrPeTestGlnStrings(Dated(6, kTowMs), 2, s);
    st.SetGlonassDataString(s[3], 4);
    st.SetGlonassDataString(s[3], 4);
    EXPECT_EQ(2, st.GetChannelForSlot(6));
    EXPECT_EQ(2, eph().GetEphState(6, kLms, nullptr, nullptr));  // no orbit of any kind
    EXPECT_EQ(5, eph().GetEphState(33, kLms, nullptr, nullptr));
    tm().m_state.glnsValid = 0;
    EXPECT_EQ(3, eph().GetEphState(6, kLms, nullptr, nullptr));
}

// ---- satellite status ------------------------------------------------------------------------

ZrMeGlnsString Str4(int k, unsigned slot, unsigned m) {
    ZrPeTestGlnRaw r;
    memset(&r, 0, sizeof r);
    r.n = slot;
    r.m = m;
    ZrMeGlnsString s[4];
    ZrPeTestGlnStrings(r, k, s);
    return s[3];
}

TEST_F(GlnEphTest, SlotValidationCounts) {
    ZrPeGlnSvStatusMgr& st = box_.asst.m_glnSvStatus;
    // Slot 0 and 25-31 store slot 0, keep M and start nothing.
    st.SetGlonassDataString(Str4(1, 12, 1), 4);
    st.SetGlonassDataString(Str4(1, 27, 0), 4);
    EXPECT_EQ(0, st.m_aStr[8].n);
    EXPECT_EQ(1, st.m_aStr[8].m);
    for (int i = 0; i < 6; i++) {
        tm().m_uCurrentLms += 30000;
        st.SetGlonassDataString(Str4(1, 12, 1), 4);
    }
    EXPECT_EQ(5, st.m_aVal[8].count);
    st.SetGlonassDataString(Str4(1, 13, 1), 4);
    EXPECT_EQ(4, st.m_aVal[8].count);
    EXPECT_EQ(12, st.m_aVal[8].slot);

    ZrPeTestAsst b;
    b.time.m_uCurrentLms = 1000;
    ZrPeGlnSvStatusMgr& s2 = b.asst.m_glnSvStatus;
    s2.SetGlonassDataString(Str4(0, 4, 1), 4);
    s2.SetGlonassDataString(Str4(0, 4, 1), 4);
    s2.SetGlonassDataString(Str4(0, 4, 1), 4);
    EXPECT_EQ(2, s2.m_aVal[7].count);
    s2.SetGlonassDataString(Str4(0, 8, 1), 4);  // restarts with the new slot
    EXPECT_EQ(0, s2.m_aVal[7].count);
    EXPECT_EQ(8, s2.m_aVal[7].slot);
    EXPECT_EQ(0, s2.GetSlotForChannel(0));
    s2.SetGlonassDataString(Str4(0, 8, 1), 4);
    EXPECT_EQ(8, s2.GetSlotForChannel(0));
}

// Channel-to-slot cases: strings, a recent ephemeris, the almanac seen from the assistance
// position, and the duplicate rule.
TEST_F(GlnEphTest, ChannelsMatchedToSlots) {
    ZrPeGlnSvStatusMgr& st = box_.asst.m_glnSvStatus;
    // Strings assign; 120 s after the last assignment the recent ephemeris takes over.
    Send(Dated(14, kTowMs), -1);
    st.SetGlonassDataString(Str4(-1, 14, 1), 4);
    st.SetGlonassDataString(Str4(-1, 14, 1), 4);
    EXPECT_EQ(14, st.GetSlotForChannel(-1));
    EXPECT_EQ(1u, st.m_aAssign[6].source);
    tm().m_uCurrentLms += 160000;
    EXPECT_EQ(14, st.GetSlotForChannel(-1));  // expiring call
    EXPECT_EQ(14, st.GetSlotForChannel(-1));
    EXPECT_EQ(2u, st.m_aAssign[6].source);
    EXPECT_TRUE(log_.Has("FCN2OSN: OSN 14 derived recent eph at lms"));

    // Two channels deriving the same slot: the first in channel order is forced out.
    st.m_aAssign[9] = {tm().m_uCurrentLms, 14, 2, 0};
    st.m_uNextDupCheck = 0;
    EXPECT_EQ(0, st.GetSlotForChannel(-1));
    EXPECT_TRUE(log_.Has("FCN2OSN: Duplicate OSN 14 found at lms"));
    EXPECT_EQ(1, st.m_aAssign[6].forced);
    // Strings clear the force.
    st.SetGlonassDataString(Str4(-1, 14, 1), 4);
    st.SetGlonassDataString(Str4(-1, 14, 1), 4);
    st.m_uNextDupCheck = tm().m_uCurrentLms + 100000;
    EXPECT_EQ(14, st.GetSlotForChannel(-1));
    EXPECT_EQ(0, st.m_aAssign[6].forced);
    // No strings, no ephemeris, no assistance position: nothing.
    EXPECT_EQ(0, st.GetSlotForChannel(5));
}

// The almanac derivation: of the (at most two) slots of a channel's almanacs the higher one
// above the horizon, the second on a tie, none when both are below.
TEST_F(GlnEphTest, ChannelSlotFromTheAlmanacTable) {
    ZrPeAsstMgr& asst = box_.asst;
    const ZrAsstPos here = {0.0, 0.0, 0.0, 10.0, 10.0};
    ZrPeGlnSvStatusMgr& st = asst.m_glnSvStatus;
    EXPECT_EQ(0, st.GetSlotForChannel(3));  // no assistance position yet
    asst.m_asstPos.SetPosition(here, ZRPE_POS_FROM_AGPS, nullptr, nullptr);
    const ZrPeEcef user = {6378137.0, 0.0, 0.0};
    ZrPeAlmanac a;
    a.health = 0;
    a.e = 0.001;
    a.i = 1.1257967087;
    a.sqrtA = 5050.6;
    a.omegaDot = -6.798e-9;
    a.toa = kTowMs / 1000;
    a.week = kWeek;
    a.source = 1;
    a.channel = 3;
    // Mean anomalies that put the satellite above and below the user now.
    double up = 0, down = 0;
    int upEl = -90, downEl = 90;
    for (double m = -3.1; m < 3.1; m += 0.05) {
        a.m0 = m;
        const int el = asst.m_alm.ComputeSatPos(2, 0, user, a, nullptr);
        if (el > upEl) upEl = el, up = m;
        if (el < downEl) downEl = el, down = m;
    }
    ASSERT_GT(upEl, 10);
    ASSERT_LT(downEl, -10);
    const struct {
        double m6, m11;
        int want;
    } cases[] = {{up, down, 6}, {down, up, 11}, {down, down, 0}, {up, up, 11}};
    for (const auto& c : cases) {
        for (int slot : {6, 11}) {
            a.number = (u16)slot;
            a.m0 = slot == 6 ? c.m6 : c.m11;
            asst.m_alm.m_aGlns[slot - 1] = a;
            asst.m_alm.m_current[2].Insert((u32)slot);
        }
        st.m_aAssign[10] = {0, 0, 0, 0};
        st.m_uNextDupCheck = 0;
        EXPECT_EQ(c.want, st.GetSlotForChannel(3)) << c.m6 << " " << c.m11;
        EXPECT_EQ(c.want ? 3u : 0u, st.m_aAssign[10].source);
    }
    // Without time: none.
    st.m_aAssign[10] = {0, 0, 0, 0};
    tm().m_state.unc = ZrPeTimeManager::kNoTime;
    EXPECT_EQ(0, st.GetSlotForChannel(3));
}

// ---- inter-channel bias ----------------------------------------------------------------------

TEST(GlnsIcBias, KeptAcrossARestart) {
    ZrPeGlnsIcBiasMgr a;
    u32 tag = 7;
    f64 bias = 1, var = 1;
    EXPECT_FALSE(a.GetBias(3, &tag, &bias, &var));
    EXPECT_EQ(0u, tag);
    EXPECT_EQ(0.0, bias);
    EXPECT_EQ(0.0, var);
    a.SetBias(0, 100, -3.25, 0.5);
    a.SetBias(13, 200, 12.125, 2.0);
    LineSink sink;
    a.Serialize(&sink);
    std::vector<ZrUtlSlogCodec> recs = DecodeAll(sink.lines);
    ASSERT_EQ(2u, recs.size());
    ZrPeGlnsIcBiasMgr b;
    for (ZrUtlSlogCodec& r : recs) EXPECT_TRUE(b.Deserialize(&r));
    EXPECT_TRUE(b.GetBias(0, &tag, &bias, &var));
    EXPECT_EQ(100u, tag);
    EXPECT_EQ(-3.25, bias);
    EXPECT_EQ(0.5, var);
    EXPECT_TRUE(b.GetBias(13, &tag, &bias, &var));
    EXPECT_EQ(12.125, bias);
    for (u32 c = 1; c < 13; c++) EXPECT_FALSE(b.HasBias(c));
    // A record with a channel out of range or the wrong size is dropped.
    ZrUtlSlogCodec bad;
    bad.Init(31, 1);
    zrutl_slog_write_s8(&bad, 7);
    zrutl_slog_write_u32(&bad, 1);
    zrutl_slog_write_f64(&bad, 1);
    zrutl_slog_write_f64(&bad, 1);
    bad.cursor = 1;
    EXPECT_FALSE(b.Deserialize(&bad));
    ZrUtlSlogCodec shortRec;
    shortRec.Init(31, 1);
    zrutl_slog_write_s8(&shortRec, 2);
    shortRec.cursor = 1;
    EXPECT_FALSE(b.Deserialize(&shortRec));
    EXPECT_FALSE(b.HasBias(9));
}

}  // namespace
