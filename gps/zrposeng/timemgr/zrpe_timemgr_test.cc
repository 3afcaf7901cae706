// The time manager against RTKLIB's time functions: GPS, UTC and GLONASS time of
// chip counter values around week ends, the week rollovers, leap-second changes and
// before the reference; sleep recovery, assisted time, decoded time and record 25.
#include "zrpe_timemgr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "asstmgr/zrpe_oscmgr.h"
#include "instance/zrengine.h"
#include "rtklib_oracle.h"
#include "zrpe_test_log.h"
#include "zrutl_slog_codec.h"

namespace {

// One week in milliseconds, the same value as ZrPeTimeManager::kWeekMs. Two of them fit a signed
// 32-bit number and so do three, but four do not, which bounds the offsets from a reference that
// these tests can read back as signed.
const uint32_t W = 604800000u;

// RTKLIB's time of a GPS week and ms of week moved by dMs, built from a non-negative
// count of seconds (it misreads a negative fraction and refuses more than 1e9 s).
gtime_t GpsAt(int week, uint32_t towMs, int64_t dMs) {
    // The count is 64-bit because week 1600 alone is about 9.7e11 ms. Folding dMs in before the
    // split lets it carry or borrow weeks: week 2048, 100 ms, moved by -200 gives week 2047 and
    // 604799900 ms.
    const int64_t ms = int64_t(week) * 604800000 + towMs + dMs;
    gtime_t t = gpst2time(int(ms / 604800000), double(ms % 604800000 / 1000));
    // gpst2time got whole seconds through the integer division above, so the milliseconds go
    // straight into the fraction field. That keeps the fraction between 0 and 0.999 even when dMs
    // is negative.
    t.sec = double(ms % 1000) * 0.001;
    return t;
}

// GPS-UTC seconds of RTKLIB's leap table at a GPS instant.
int RtkLeap(int week, double sec) {
    // The leap count is the distance between the GPS instant and its UTC counterpart when both are
    // read on one scale. Rounding removes floating-point residue. The instant is in GPS time, so a
    // caller must pass the time after its offset has been applied, not the reference.
    const gtime_t g = gpst2time(week, sec);
    return int(std::lround(timediff(g, gpst2utc(g))));
}

// Takes the place of the NVRAM or log sink and keeps one string for each WriteNv call. The text is
// copied by its length, so the caller's buffer may be reused afterwards.
struct Lines : ZrUtlNvSink {
    void WriteNv(u32, const char* text, u32 length) override { text_.push_back(std::string(text, length)); }
    std::vector<std::string> text_;
};

// Feeds the lines in order, numbered from 1 and without their line ends, and returns what the
// decoder gave for the last one. With no lines the result is null, so callers assert on it. They
// also keep the decoder in scope while they read the record.
ZrUtlSlogCodec* DecodeAll(ZrUtlSlogDecoder* d, const std::vector<std::string>& lines) {
    ZrUtlSlogCodec* r = nullptr;
    u32 n = 0;
    for (const std::string& l : lines) {
        std::string s = l;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        r = d->DecodeLine(s.c_str(), (u32)s.size(), ++n);
    }
    return r;
}

// One row of the conversion table. dLms is 64-bit and signed so that adding it to the unsigned
// refLms happens without wrapping; the cut to 32 bits comes afterwards, in the test.
struct TableCase {
    const char* what;
    uint16_t refWeek;
    uint32_t refTow;
    uint32_t refLms;
    int64_t dLms;  // lms - refLms
};

// Reference times and offsets from them: week ends, the 1024-week rollovers, the
// leap seconds of 2008, 2012, 2015 and 2016 and times before the reference.
const TableCase kTable[] = {
    {"plain", 1600, 100000000u, 5000, 123456},
    {"into next week", 1600, W - 1000, 5000, 1000},
    {"one week and 1 ms", 1600, 7, 5000, int64_t(W) + 1},
    {"one week and 1 ms at week end", 1600, W - 1, 5000, int64_t(W) + 1},
    {"before the reference", 1600, 500, 900000000u, -1000},
    {"before the reference, weeks back", 1600, 1000, 3000000000u, -2 * int64_t(W) - 5},
    {"1023 to 1024 rollover", 1023, W - 20, 10, 50},
    {"2047 to 2048 rollover", 2047, W - 3000, 70000, 6000},
    {"2048 back to 2047", 2048, 100, 700000, -200},
    {"leap 2008-12-31", 1512, 345614000u, 1000, 2000},  // 23:59:59 UTC with 14 s
    {"leap 2012-06-30", 1694, 86414000u, 1000, 2000},
    {"leap 2015-06-30", 1851, 259215000u, 1000, 2000},
    {"leap 2016-12-31", 1930, 16000u, 1000, 2000},
    {"counter wrap", 1700, 200000, 0xFFFFF000u, 0x2000},
};

// The log is declared before the manager, so it exists while the manager is constructed and is
// destroyed after it. Tests that loop over cases build their own managers, because state such as
// the seen sources would otherwise leak from one case to the next.
class TimeMgrTest : public ::testing::Test {
  protected:
    ZrPeTestLog log_;
    ZrPeTimeManager tm_;
};

TEST_F(TimeMgrTest, GpsAndUtcAgreeWithRtklibOverTheTable) {
    for (const TableCase& c : kTable) {
        SCOPED_TRACE(c.what);
        ZrPeTimeManager tm;
        tm.InitializeWithGpsTime(c.refLms, c.refWeek, c.refTow, 2000);
        // The cast wraps as the chip's counter does: 0xFFFFF000 + 0x2000 becomes 0x1000. The
        // manager has to see this as 8192 ms after the reference although the number is smaller.
        const uint32_t lms = uint32_t(int64_t(c.refLms) + c.dLms);
        ZrPeGpsTime g;
        ASSERT_EQ(tm.LmsToGps(lms, &g), 2000u);
        const gtime_t want = GpsAt(c.refWeek, c.refTow, c.dLms);
        int wk;
        const double tow = time2gpst(want, &wk);
        EXPECT_EQ(g.week, wk);
        // RTKLIB returns seconds as a double, so the product with 1000 may lie a hair below the
        // whole millisecond. Rounding instead of truncating avoids a false difference of 1 ms.
        EXPECT_EQ(g.msOfWeek, uint32_t(std::lround(tow * 1000.0)));

        // UTC with the offset of RTKLIB's leap table at that instant.
        const int leap = RtkLeap(wk, tow);
        // The manager holds one offset and not a table of leap seconds, so it needs the one valid
        // at the converted instant. In the 2008 row the target is 345616 s of week 1512; less 15 s
        // that is 00:00:01 on 1 January 2009.
        tm.SetLeapSeconds(leap);
        ZrPeUtcTime u;
        tm.LmsToUtc(lms, &u);
        double ep[6];
        time2epoch(gpst2utc(want), ep);
        EXPECT_EQ(u.year, ep[0]);
        EXPECT_EQ(u.month, ep[1]);
        EXPECT_EQ(u.day, ep[2]);
        EXPECT_EQ(u.hour, ep[3]);
        EXPECT_EQ(u.minute, ep[4]);
        EXPECT_EQ(u.second, int(std::floor(ep[5])));
        // The fraction is a double and can round up to 1000; the modulo keeps the expected value
        // in 0 to 999.
        EXPECT_EQ(u.ms, int(std::lround((ep[5] - std::floor(ep[5])) * 1000.0)) % 1000);

        // And back.
        ZrPeGpsTime back;
        // The free function takes no manager and works with the process-wide offset, so the round
        // trip holds only while the offset set for the forward conversion is still in force.
        zrpe_utc_to_gps(&u, &back);
        EXPECT_EQ(back.week, g.week);
        EXPECT_EQ(back.msOfWeek, g.msOfWeek);
    }
}

TEST_F(TimeMgrTest, UtcToGpsAgreesWithRtklibAcrossLeapSeconds) {
    // The list starts at the GPS epoch itself, week 0 and 0 ms, and goes around leap seconds.
    // 2019-04-06 23:59:42 plus 18 s is exactly the start of week 2048, so an error of one second
    // there also shows up in the week.
    const double epochs[][6] = {
        {1980, 1, 6, 0, 0, 0},      {1999, 8, 21, 23, 59, 47}, {2008, 12, 31, 23, 59, 59},
        {2009, 1, 1, 0, 0, 0},      {2012, 2, 29, 12, 0, 0},   {2012, 7, 1, 0, 0, 0},
        {2016, 12, 31, 23, 59, 59}, {2017, 1, 1, 0, 0, 1},     {2019, 4, 6, 23, 59, 42},
        {2099, 12, 31, 23, 59, 59},
    };
    for (const auto& ep : epochs) {
        SCOPED_TRACE(testing::Message() << ep[0] << "-" << ep[1] << "-" << ep[2]);
        const gtime_t utc = epoch2time(ep);
        const gtime_t gps = utc2gpst(utc);
        int wk;
        const double tow = time2gpst(gps, &wk);
        // The offset is taken from RTKLIB for each epoch before the conversion, since the result
        // moves by it. For 2017-01-01 00:00:01 it is 18 s, which gives week 1930 and 19000 ms.
        tm_.SetLeapSeconds(int(std::lround(timediff(gps, utc))));
        ZrPeUtcTime u = {uint16_t(ep[0]),
                         uint16_t(ep[1]),
                         uint16_t(ep[2]),
                         uint16_t(ep[3]),
                         uint16_t(ep[4]),
                         uint16_t(ep[5]),
                         0,
                         0,
                         0};
        ZrPeGpsTime g;
        zrpe_utc_to_gps(&u, &g);
        EXPECT_EQ(g.week, wk);
        EXPECT_EQ(g.msOfWeek, uint32_t(std::lround(tow * 1000.0)));
    }
}

// GLONASS day (Moscow time) and four-year interval from RTKLIB's UTC calendar.
void RtkGlns(const gtime_t& gps, int* n4, int* nt, uint32_t* todMs) {
    double ep[6];
    time2epoch(gpst2utc(gps), ep);
    gtime_t moscow = epoch2time(ep);
    // Moscow time is UTC plus 3 h. The shift is made on the time value and the calendar is rebuilt
    // from it, so that 21:00 UTC on 31 December lands in the next year.
    moscow.time += 10800;
    double m[6];
    time2epoch(moscow, m);
    const int year = int(m[0]);
    // The first year of the four-year interval, counted from 1996. For 2010 the remainder is 2, so
    // the interval starts in 2008 and its number is 14 / 4 + 1 = 4. Day numbers count from 1 on 1
    // January of that first year.
    const int first = year - (year - 1996) % 4;
    const double jan1[6] = {double(first), 1, 1, 0, 0, 0};
    const double day0[6] = {m[0], m[1], m[2], 0, 0, 0};
    *n4 = (year - 1996) / 4 + 1;
    *nt = int(std::lround(timediff(epoch2time(day0), epoch2time(jan1)) / 86400.0)) + 1;
    *todMs = uint32_t(std::lround((m[3] * 3600 + m[4] * 60 + m[5]) * 1000.0));
}

TEST_F(TimeMgrTest, GlonassDayAndFourYearIntervalAgreeWithRtklib) {
    struct Case {
        const char* what;
        uint16_t week;
        uint32_t tow;
        int64_t dLms;
    } cases[] = {
        {"plain", 1600, 100000000u, 1000},
        {"Moscow midnight", 1600, 75615000u, 1000},  // 20:59:59 UTC on the Monday
        {"day before", 1600, 75617000u, -4000},
        {"end of interval 2008-2011", 1668, 594014000u, 3000},  // 2011-12-31 20:59:59 UTC
        {"back across the interval", 1668, 594020000u, -10000},
        {"new year 2010, days ahead", 1564, 0, int64_t(5) * 86400000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZrPeTimeManager tm;
        const int leap = RtkLeap(c.week, c.tow * 0.001);
        // The offset goes in before the reference, because the GLONASS date follows UTC and so
        // depends on it. The glnsValid check below shows that a GPS reference alone also fills the
        // GLONASS side.
        tm.SetLeapSeconds(leap);
        tm.InitializeWithGpsTime(100000000u, c.week, c.tow, 1000);
        ASSERT_EQ(tm.m_state.glnsValid, 1);
        ZrPeGlnsTimeOfDay g;
        // The reference counter of 100000000 leaves room both for the negative offsets and for
        // five days ahead, so no case wraps. The row at 594014000 ms ends 3 s later at 00:00:02
        // Moscow time on 1 January 2012: N4 5, NT 1 and 2000 ms of day.
        tm.LmsToGlns(uint32_t(100000000 + c.dLms), &g);
        int n4, nt;
        uint32_t tod;
        RtkGlns(GpsAt(c.week, c.tow, c.dLms), &n4, &nt, &tod);
        EXPECT_EQ(g.n4, n4);
        EXPECT_EQ(g.nt, nt);
        EXPECT_EQ(g.todMs, tod);

        // GLONASS calendar back to GPS through the time manager's converter.
        uint16_t wk;
        uint32_t tow;
        // GlnsToGps wants the first year of the interval and not the current one, since NT counts
        // from there. N4 5 gives 4 * 4 + 1996 = 2012.
        tm.GlnsToGps(g.todMs, uint16_t(g.nt), uint32_t(4 * (g.n4 - 1) + 1996), &wk, &tow);
        int rw;
        const double rtow = time2gpst(GpsAt(c.week, c.tow, c.dLms), &rw);
        EXPECT_EQ(wk, rw);
        EXPECT_EQ(tow, uint32_t(std::lround(rtow * 1000.0)));
    }
}

TEST_F(TimeMgrTest, NoTimeGivesTheFallbackWeek) {
    ZrPeGpsTime g;
    // Without a reference the output is still filled with a fallback date, so a caller has to look
    // at the returned uncertainty and not at the fields to know whether the time means anything.
    EXPECT_EQ(tm_.LmsToGps(5000, &g), 0xFFFFFFFFu);
    EXPECT_EQ(g.week, 1421);
    EXPECT_EQ(g.msOfWeek, 19000u);
    // The 77 is a marker. In this direction nothing is written when there is no time, unlike
    // LmsToGps, so the caller's old value survives and must not be mistaken for a result.
    uint32_t lms = 77;
    const ZrPeGpsTimeMod t = {1000, 1600, 8192};
    EXPECT_EQ(tm_.GetLmsFromGpsTime(&lms, t), 0xFFFFFFFFu);
    EXPECT_EQ(lms, 77u);
}

TEST_F(TimeMgrTest, AllowNegativeTakesTheLastHourBeforeTheWrapAsBeforeTheReference) {
    tm_.InitializeWithGpsTime(1000, 1600, 5000000, 1000);
    ZrPeGpsTime g;
    // The counter value is 0xFFFFFC18, numerically far above the reference at 1000. With the flag
    // set it is read as -1000, which lies 2000 ms before the reference and not some 49 days after
    // it.
    tm_.LmsToGps(0xFFFFFFFFu - 999, &g, true);  // 2000 ms before the reference
    EXPECT_EQ(g.week, 1600);
    EXPECT_EQ(g.msOfWeek, 5000000u - 2000u);
}

TEST_F(TimeMgrTest, LmsFromWeekModuloResolvesWithinHalfTheModulus) {
    tm_.InitializeWithGpsTime(1000, 1600, 100000, 1000);
    tm_.SetCurrentAsicLms(1000);
    // Weeks are given modulo 1024, or as full weeks with the modulus 8192. 2623 % 1024 is 575, one
    // below the reference's 576, so the nearest match lies one week back and not 1023 ahead.
    struct Case {
        uint32_t week, modulus;
        int64_t weeksAhead;
    } cases[] = {
        {1600 % 1024, 1024, 0},
        {(1600 + 1023) % 1024, 1024, -1},  // 1023 ahead mod 1024 is one behind
        {(1600 + 1) % 1024, 1024, 1},
        {(1600 - 1023 + 1024) % 1024, 1024, 1},  // 1023 behind is one ahead
        {1603, 8192, 3},
    };
    for (const auto& c : cases) {
        uint32_t lms = 0;
        const ZrPeGpsTimeMod t = {100000, c.week, c.modulus};
        tm_.GetLmsFromGpsTime(&lms, t);
        // The unsigned difference is read as signed, so a target before the reference comes out
        // negative. This works up to three weeks (1814400000 ms), the furthest case here; a fourth
        // week would overflow.
        EXPECT_EQ(int64_t(int32_t(lms - 1000)), c.weeksAhead * int64_t(W)) << c.week;
    }
    // The half-week normalisation keeps the instant: a time of week just before the
    // reference one in the next week.
    uint32_t lms = 0;
    // The target is 604699000 ms ahead, more than half a week. Looking at the time of week alone
    // would suggest 101000 ms behind, so the week has to be adjusted together with the
    // milliseconds.
    tm_.GetLmsFromGpsTime(&lms, ZrPeGpsTimeMod{W - 1000, 1600, 8192});
    EXPECT_EQ(int64_t(int32_t(lms - 1000)), int64_t(W) - 1000 - 100000);
    int32_t secs, rem;
    // Seconds are rounded to the nearest and the remainder carries the sign: 2500 ms gives 3 s and
    // -500 ms, and 3 * 1000 - 500 restores the input. A caller that drops the remainder can be off
    // by half a second.
    tm_.GetSecondsSince(&secs, 1000 + 2500, ZrPeGpsTimeMod{100000, 1600, 8192}, &rem);
    EXPECT_EQ(secs, 3);
    EXPECT_EQ(rem, -500);
}

TEST_F(TimeMgrTest, AssistedTime) {
    tm_.SetCurrentAsicLms(50000);
    ZrAsstTime t{};
    t.week = 500;
    t.towMs = 200000000;
    // Week 500 is a 10-bit week and becomes 1524, the first match not before kFloorWeek. The 2 ms
    // of uncertainty passed in would be 2000 us, but the state keeps no less than 1000000 us for
    // assisted time.
    EXPECT_EQ(tm_.SetAsstTime(t, 2, 2), 1);
    ZrPeGpsTime g;
    EXPECT_EQ(tm_.LmsToGps(50000, &g), 1000000u);  // at least 1 s
    EXPECT_EQ(g.week, 1524);
    EXPECT_EQ(tm_.m_lastNvmem.calls, 1u);
    // The same source again: ignored.
    t.towMs += 50000000;
    // The time is now 50000 s off, far past the 100000 ms limit tested below, and still the time
    // is not marked bad. A source that has been heard once is not compared again.
    EXPECT_EQ(tm_.SetAsstTime(t, 2, 2), 0);
    EXPECT_EQ(tm_.m_bNeedReset, 0);
    struct Case {
        int32_t errMs;
        uint16_t weekDelta;
        uint8_t bad;
    } cases[] = {{100000, 0, 0}, {-100000, 0, 0}, {100001, 0, 1}, {-100001, 0, 1}, {0, 2, 1}};
    // Once a time is held, a new source is compared with it and not adopted, hence the return of
    // 0. A difference of exactly 100000 ms either way is tolerated and one more marks the time
    // bad. The source is recorded in both cases.
    for (const Case& c : cases) {
        ZrPeTimeManager tm;
        tm.SetCurrentAsicLms(50000);
        ZrAsstTime a{};
        a.week = 1524;
        a.towMs = 200000000;
        tm.SetAsstTime(a, 2, 2);
        a.towMs = uint32_t(int64_t(a.towMs) + c.errMs);
        a.week = uint16_t(a.week + c.weekDelta);
        EXPECT_EQ(tm.SetAsstTime(a, 2, 7), 0);
        EXPECT_EQ(tm.m_bNeedReset, c.bad) << c.errMs << " " << c.weekDelta;
        EXPECT_TRUE(tm.m_otSources.IsMember(7));
    }
    // Across the week end the difference is counted through it.
    ZrPeTimeManager tm;
    tm.SetCurrentAsicLms(0);
    ZrAsstTime a{};
    a.week = 1524;
    a.towMs = W - 10000;
    tm.SetAsstTime(a, 2, 2);
    a.week = 1525;
    a.towMs = 50000;
    // The held time is 10 s before the week end and the new one 50 s after it: 60000 ms apart and
    // within the limit, although the times of week differ by nearly a whole week.
    tm.SetAsstTime(a, 2, 3);
    EXPECT_EQ(tm.m_bNeedReset, 0);
}

// A stored state as it might come from NVRAM. extLow and extHigh hold the counter that runs on
// through sleep, and the recovery measures the sleep as startup counter minus this one. The 16000
// ms offset differs from the 15000 ms of a new manager, so a test can see that it was carried
// over.
ZrPeTimeState StoredGps(uint16_t week, uint32_t tow, uint32_t unc, uint32_t extLow) {
    ZrPeTimeState s;
    s.Clear();
    s.unc = unc;
    s.week = week;
    s.towMs = tow;
    s.gpsValid = 1;
    s.extLow = extLow;
    s.extHigh = 0;
    s.utcOffsetValid = 1;
    s.utcOffsetMs = 16000;
    return s;
}

TEST_F(TimeMgrTest, RecoveryAfterSleepGrowsTheUncertainty) {
    // The uncertainty grows by 0.1 us for each ms slept: a day of 86400000 ms adds 8640000 us. In
    // the first case 20000 + 5000 = 25000 us stays under the floor, so 1000000 us is kept instead.
    struct Case {
        const char* what;
        uint16_t week;
        uint32_t tow;
        uint32_t unc;
        double sleepMs;
        uint32_t wantUnc;
    } cases[] = {
        {"short", 1700, 1000, 20000, 50000, 1000000},  // the floor of 1 s
        {"a day", 1700, 1000, 900000, 86400000, 900000 + 8640000},
        {"over the week end", 1700, W - 1000, 2000000, 3600000, 2000000 + 360000},
        {"rollover", 2047, W - 10, 5000000, 20, 5000002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZrPeTestLog log;
        ZrPeTimeManager tm;
        const uint32_t extStored = 1000;
        tm.SetCurrentAsicLms(777);
        // The startup counters must be known before RecoverFromSleep, which has no other measure
        // of the sleep. The new reference is tied to LMS 777, the counter after the restart; in
        // the last case 2047 / W - 10 plus 20 ms becomes week 2048 and 10 ms.
        tm.SetMeStartupTimeInfo(777, extStored + uint32_t(c.sleepMs), 0, 1);
        tm.RecoverFromSleep(StoredGps(c.week, c.tow, c.unc, extStored));
        ASSERT_TRUE(tm.HasTime());
        ZrPeGpsTime g;
        EXPECT_EQ(tm.LmsToGps(777, &g), c.wantUnc);
        int wk;
        const double tow = time2gpst(GpsAt(c.week, c.tow, int64_t(c.sleepMs)), &wk);
        EXPECT_EQ(g.week, wk);
        EXPECT_EQ(g.msOfWeek, uint32_t(std::lround(tow * 1000.0)));
        EXPECT_EQ(tm.m_state.utcOffsetMs, 16000);
        // The startup counter becomes the new stored one, so that the next sleep is measured from
        // this restart and the same sleep is not added twice.
        EXPECT_EQ(tm.m_state.extLow, extStored + uint32_t(c.sleepMs));
        EXPECT_EQ(tm.m_sleepReport.valid, 1);
        EXPECT_TRUE(tm.m_otSources.IsMember(1));
        EXPECT_TRUE(log.Has("RecoverFromSleep InitializeWithGpsTime"));
    }
}

TEST_F(TimeMgrTest, RecoveryRefusedWithTheReason) {
    // The limits are tested at their edges. Exactly one week is already too long, and 600000000 -
    // 100 us plus the 100 us grown in 1000 ms reaches exactly 600 s and is refused. An RTC error
    // of -5000 ms turns a sleep of 1000 ms into -4000, which is treated like an unknown sleep.
    struct Case {
        const char* what;
        uint8_t startupValid;
        uint32_t unc;
        int64_t sleepMs;
        int32_t rtcErr;
        const char* reason;
    } cases[] = {
        {"no counter", 0, 1000, 1000, 0, "sleep time could not be determined\n"},
        {"zero", 1, 1000, 0, 0, "sleep time could not be determined\n"},
        {"one week", 1, 1000, W, 0, "sleep time too long (7.00 days)\n"},
        {"unc at the limit", 1, 600000000u - 100, 1000, 0, "time unc too big (600.0 sec)\n"},
        {"negative through RTC error", 1, 1000, 1000, -5000, "sleep time could not be determined\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZrPeTestLog log;
        ZrPeTimeManager tm;
        tm.SetRtcError(c.rtcErr);
        tm.SetMeStartupTimeInfo(10, uint32_t(5000 + c.sleepMs), 0, c.startupValid);
        tm.RecoverFromSleep(StoredGps(1700, 1000, c.unc, 5000));
        EXPECT_FALSE(tm.HasTime());
        EXPECT_EQ(tm.m_state.sleepSec, 0u);
        EXPECT_TRUE(
            log.Has((std::string("--ZrPeTimeManager::RecoverFromSleep: could not recover due to ") + c.reason)
                        .c_str()))
            << log.Text();
    }
}

TEST_F(TimeMgrTest, RecoveryFromGlonassTime) {
    ZrPeTimeState s;
    s.Clear();
    s.unc = 50000;
    s.glnsValid = 1;
    s.n4 = 4;  // 2008-2011
    // Day 1461 is the last of a four-year interval (3 * 365 + 366). With 3000 ms of sleep,
    // 86399000 ms of day passes midnight by 2000, so the day goes back to 1 and N4 steps to 5.
    s.nt = 1461;
    s.glnsTodMs = 86400000u - 1000;
    s.tauGps = 2e-8;
    s.tauGpsValid = 1;
    s.utcOffsetValid = 1;
    s.utcOffsetMs = 15000;
    s.extLow = 100;
    s.extHigh = 0;
    tm_.SetMeStartupTimeInfo(40, 100 + 3000, 0, 1);
    tm_.RecoverFromSleep(s);
    ASSERT_TRUE(tm_.HasTime());
    EXPECT_EQ(tm_.m_state.n4, 5);
    EXPECT_EQ(tm_.m_state.nt, 1);
    EXPECT_EQ(tm_.m_state.glnsTodMs, 2000u);
    // GPS follows: 2012-01-01 00:00:02 Moscow = 2011-12-31 21:00:02 UTC.
    const double ep[6] = {2011, 12, 31, 21, 0, 2};
    int wk;
    const double tow = time2gpst(utc2gpst(epoch2time(ep)), &wk);
    ZrPeGpsTime g;
    tm_.LmsToGps(40, &g);
    EXPECT_EQ(g.week, wk);
    EXPECT_EQ(g.msOfWeek, uint32_t(std::lround(tow * 1000.0)));
}

TEST_F(TimeMgrTest, ChangesAreLoggedAsTheTimeRecord) {
    Lines sink;
    tm_.SetLogSink(&sink);
    // Setting the counter alone writes no record, because the log follows changes of the time
    // state and m_uCurrentLms is not part of it.
    tm_.SetCurrentAsicLms(5);  // no state change: nothing
    EXPECT_TRUE(sink.text_.empty());
    tm_.InitializeWithGpsTime(5, 1600, 1000, 2000);
    ASSERT_FALSE(sink.text_.empty());
    EXPECT_EQ(sink.text_[0].compare(3, 2, "tr"), 0) << sink.text_[0];
    ZrUtlSlogDecoder d;
    ZrUtlSlogCodec* r = DecodeAll(&d, sink.text_);
    ASSERT_NE(r, nullptr);
    ZrPeTimeState s;
    ASSERT_TRUE(ZrPeTimeManager::Deserialize(r, &s));
    EXPECT_TRUE(s == tm_.m_state);
    // One record per bracket, however deep it nests.
    EXPECT_EQ(sink.text_.size(), 1u);
}

TEST_F(TimeMgrTest, RecordVersionsOneToSix) {
    tm_.InitializeWithGpsTime(5, 1600, 1000, 2000);
    tm_.SetTauGps(3e-8);
    Lines sink;
    tm_.Serialize(&sink);
    ZrUtlSlogDecoder d;
    ZrUtlSlogCodec* r = DecodeAll(&d, sink.text_);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->version, 6);
    ZrPeTimeState s;
    ASSERT_TRUE(ZrPeTimeManager::Deserialize(r, &s));
    EXPECT_TRUE(s == tm_.m_state);
    // The reader must end exactly at the end of the record. A field added to Serialize but not to
    // Deserialize would leave bytes over and fail here.
    EXPECT_EQ(r->cursor, r->length);

    // Older versions written field by field.
    for (u8 v = 1; v <= 5; ++v) {
        SCOPED_TRACE(int(v));
        ZrUtlSlogCodec o;
        o.Init(25, v);
        zrutl_slog_write_u32(&o, 2000);
        // Versions 1 and 2 carry a signed word between the uncertainty and the reference counter,
        // and from version 3 on it is gone. Reading it in the wrong version would shift each later
        // field by four bytes.
        if (v <= 2) zrutl_slog_write_s32(&o, -1);
        zrutl_slog_write_u32(&o, 5);
        zrutl_slog_write_u32(&o, 1000);
        zrutl_slog_write_u16(&o, 1600);
        if (v >= 2) {
            zrutl_slog_write_u32(&o, 77);
            zrutl_slog_write_u16(&o, 1);
        }
        // Version 4 brings the GLONASS part with its own flag for tau. The flags for GPS, GLONASS
        // and UTC offset, and the offset itself, follow in version 5.
        if (v >= 4) {
            zrutl_slog_write_u32(&o, 4000);
            zrutl_slog_write_f64(&o, 1e-8);
            zrutl_slog_write_u16(&o, 5);
            zrutl_slog_write_u16(&o, 10);
            zrutl_slog_write_u8(&o, 1);
        }
        if (v >= 5) {
            zrutl_slog_write_u8(&o, 1);
            zrutl_slog_write_u8(&o, 1);
            zrutl_slog_write_u8(&o, 1);
            zrutl_slog_write_s32(&o, 17000);
        }
        // Deserialize reads from the cursor, so it is put at index 1 before each attempt; the
        // copies made below need the same, since the first read has moved it to the end.
        o.cursor = 1;
        ZrPeTimeState t;
        ASSERT_TRUE(ZrPeTimeManager::Deserialize(&o, &t));
        EXPECT_EQ(o.cursor, o.length);
        EXPECT_EQ(t.unc, 2000u);
        EXPECT_EQ(t.refLms, 5u);
        EXPECT_EQ(t.week, 1600);
        EXPECT_EQ(t.extLow, v >= 2 ? 77u : 0u);
        // Fields that a version lacks get defaults, and these are not always zero: the high
        // counter part becomes 0xFFFF and the UTC offset 15000 ms with its valid flag off. GPS
        // time counts as valid in each of these versions, though the flag is stored only from
        // version 5.
        EXPECT_EQ(t.extHigh, v >= 2 ? 1 : 0xFFFF);
        EXPECT_EQ(t.glnsTodMs, v >= 4 ? 4000u : 0u);
        EXPECT_EQ(t.tauGpsValid, v >= 4 ? 1 : 0);
        EXPECT_EQ(t.gpsValid, 1);
        EXPECT_EQ(t.utcOffsetValid, v >= 5 ? 1 : 0);
        EXPECT_EQ(t.utcOffsetMs, v >= 5 ? 17000 : 15000);
        EXPECT_EQ(t.sleepSec, 0u);

        // One byte short or one too many: refused without reading past the record.
        ZrUtlSlogCodec cut = o;
        cut.cursor = 1;
        cut.length = u16(cut.length - 1);
        EXPECT_FALSE(ZrPeTimeManager::Deserialize(&cut, &t));
        ZrUtlSlogCodec longer = o;
        zrutl_slog_write_u8(&longer, 0);
        longer.cursor = 1;
        EXPECT_FALSE(ZrPeTimeManager::Deserialize(&longer, &t));
    }
    // A version above the known 6 is refused by its number alone, so an unfamiliar layout is never
    // read as a known one.
    ZrUtlSlogCodec v7;
    v7.Init(25, 7);
    v7.cursor = 1;
    ZrPeTimeState t;
    EXPECT_FALSE(ZrPeTimeManager::Deserialize(&v7, &t));
}

// A measurement manager with two satellites in its set. While tow_ is zero it reports no decoded
// time and leaves the outputs alone, so a test can deliver subframe 1 first and switch the decoded
// time on later by setting tow_.
struct FakeMsmt : ZrPeTimeMsmtIf {
    bool InCurrentSet(int sv) const override { return sv == sv_ || sv == sv2_; }
    bool DecodedTime(int sv, double* s, uint32_t* lms) const override {
        if (!InCurrentSet(sv) || tow_ <= 0) return false;
        *s = tow_;
        *lms = lms_;
        return true;
    }
    void SetShortSleep(uint8_t on) override { shortSleep_ = on; }
    int sv_ = 5, sv2_ = 9;
    double tow_ = 0;
    uint32_t lms_ = 0;
    uint8_t shortSleep_ = 0;
};

ZrPeSubFrmTime Subframe1(int sv, uint32_t week10, bool healthy) {
    ZrPeSubFrmTime m{};
    m.svId = int16_t(sv);
    m.subframe = 1;
    // Word 3 has its 30 data bits right-aligned, so the 10-bit week takes bits 29 to 20. Bit 13 is
    // the top bit of the health field, which marks the navigation data as bad when it is set.
    m.words[2] = (week10 << 20) | (healthy ? 0 : (1u << 13));
    return m;
}

// SV 5's subframe 1 with the 10-bit week kept at LMS 10000, then its subframe 2 decoded 60 s
// into the week at LMS 30000 (20000 ms after word 3 was kept, 40 s into the week).
ZrPeSubFrmTime DecodeFirstTime(ZrPeTimeManager& tm, FakeMsmt& ms, uint32_t week10) {
    tm.SetMsmt(&ms);
    // The time at which word 3 was kept is taken from the current counter, as the subframe's own
    // lms stays 0 here. So this call has to come before the subframe is handed over.
    tm.SetCurrentAsicLms(10000);
    tm.SetDataSubFrmMeas(Subframe1(5, week10, true));
    ms.tow_ = 60.0;
    ms.lms_ = 30000;
    ZrPeSubFrmTime m2{};
    m2.svId = 5;
    m2.subframe = 2;
    tm.SetDataSubFrmMeas(m2);
    return m2;
}

TEST_F(TimeMgrTest, DecodedTimeTakesTheWeekFromSubframeOne) {
    FakeMsmt ms;
    ZrPeSubFrmTime m2 = DecodeFirstTime(tm_, ms, 1900 - 1024);
    ASSERT_TRUE(tm_.HasTime());
    EXPECT_TRUE(tm_.m_otSources.IsMember(3));
    ZrPeGpsTime g;
    // The time held at LMS 30000 is 77 ms later than the 60.0 s that was decoded, so the decoded
    // value does not enter the state as it stands.
    EXPECT_EQ(tm_.LmsToGps(30000, &g), 12000u);
    EXPECT_EQ(g.week, 1900);
    EXPECT_EQ(g.msOfWeek, 60077u);

    // A second decode confirms it.
    tm_.SetCurrentAsicLms(40000);
    tm_.SetDataSubFrmMeas(Subframe1(5, 1900 - 1024, true));
    // The counter has moved 18 s since the first decode and the decoded time 20 s. The second
    // value is thus about 2 s away from the held time and still counts as its confirmation, which
    // fills m_saved.
    ms.tow_ = 80.0;
    ms.lms_ = 48000;
    tm_.SetDataSubFrmMeas(m2);
    EXPECT_TRUE(tm_.m_otSources.IsMember(4));
    EXPECT_EQ(tm_.m_saved.valid, 1);
    EXPECT_EQ(tm_.m_saved.week, 1900);
}

// A 10-bit week is put in the era nearest the reference: the time held, else the last full
// week seen (NVRAM, host), never before the floor week. Week 2150 (2021) is 102 in ten bits.
TEST_F(TimeMgrTest, TenBitWeeksTakeTheEraNearestTheReference) {
    // With a reference the candidate nearest to it wins, so the switch comes at 512 weeks. From
    // 2600, week 32 could be 2080 (520 back) or 3104 (504 ahead), and 3104 is taken; week 52 is
    // 2100 (500 back) and stays there. With no reference the first candidate from 1500 on is used.
    struct Case {
        const char* what;
        uint16_t reference;  // 0: none; else a time held in this week
        bool held;           // the reference is a held time (else only the era week)
        uint32_t week;
        uint16_t want;
    } cases[] = {
        {"no reference: the era from the floor week", 0, false, 2150 - 2048, 2150},
        {"no reference, a week after the floor", 0, false, 1617 - 1024, 1617},
        {"no reference, the floor week itself", 0, false, 1500 - 1024, 1500},
        {"a full week is kept", 0, false, 1900, 1900},
        {"held time in 2021", 2150, true, 2150 - 2048, 2150},
        {"held time, the week before the rollover", 2047, true, 1, 2049},
        {"held time, the week after the rollover", 2049, true, 1023, 2047},
        {"era week only (NVRAM)", 2600, false, 2600 - 2048, 2600},
        {"era week far past the floor, an old week", 2600, false, 2080 - 2048, 3104},
        {"era week, a week half an era back", 2600, false, 2100 - 2048, 2100},
    };
    for (const Case& c : cases) {
        ZrPeTimeManager tm;
        if (c.reference) {
            tm.SetCurrentAsicLms(1000);
            tm.InitializeWithGpsTime(1000, c.reference, 100000, 1000000);
            // Reset drops the time but not m_uEraWeek, which the initialisation above has set.
            // This separates the era-only cases from those with a held time.
            if (!c.held) tm.Reset();
        }
        EXPECT_EQ(tm.ResolveWeek(c.week), c.want) << c.what;
    }
}

// A 2021 sky's subframe 1 (week 102 in ten bits) dates the decoded time in 2021, and an
// assisted 10-bit week is read the same way.
TEST_F(TimeMgrTest, DecodedAndAssistedTenBitWeeksOfA2021Sky) {
    FakeMsmt ms;
    DecodeFirstTime(tm_, ms, 2150 - 2048);
    ASSERT_TRUE(tm_.HasTime());
    ZrPeGpsTime g;
    tm_.LmsToGps(30000, &g);
    EXPECT_EQ(g.week, 2150);
    ZrPeUtcTime u;
    tm_.LmsToUtc(30000, &u);
    EXPECT_EQ(u.year, 2021);

    // A second manager is needed because tm_ already holds a time, and assisted time would then be
    // compared with it and not adopted.
    ZrPeTimeManager fresh;
    fresh.SetCurrentAsicLms(50000);
    ZrAsstTime t{};
    t.week = 2150 - 2048;
    t.towMs = 200000000;
    EXPECT_EQ(fresh.SetAsstTime(t, 2, 2), 1);
    fresh.LmsToGps(50000, &g);
    EXPECT_EQ(g.week, 2150);
}

TEST_F(TimeMgrTest, DecodedTimeScreening) {
    // Word 3 is kept 20 s before the decoded time, so a decoded time of 35.9 s puts it at 15.9 s
    // into the week and 36.0 s at exactly 16, the first value accepted. A fresh manager for each
    // case keeps an earlier success from hiding a refusal.
    struct Case {
        const char* what;
        double tow;
        uint32_t badBits;
        bool healthy;
        int sv;
        bool wantTime;
    } cases[] = {
        {"good", 60.0, 0, true, 5, true},
        {"word 3 kept under 16 s into the week", 35.9, 0, true, 5, false},
        {"word 3 kept 16 s into the week", 36.0, 0, true, 5, true},
        {"bad word", 60.0, 0x80000000u, true, 5, false},
        {"uncertain word passes with the week mask", 60.0, 0x40000000u, true, 5, true},
        {"unhealthy navigation data", 60.0, 0, false, 5, false},
        {"not measured", 60.0, 0, true, 6, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZrPeTimeManager tm;
        FakeMsmt ms;
        tm.SetMsmt(&ms);
        tm.SetCurrentAsicLms(10000);
        ZrPeSubFrmTime s1 = Subframe1(c.sv, 1000, c.healthy);
        // The flag is put on the first word and not on the one with the week, so one bad word
        // elsewhere in the subframe is enough to give up its week.
        s1.words[0] |= c.badBits;
        tm.SetDataSubFrmMeas(s1);
        ms.tow_ = c.tow;
        ms.lms_ = 30000;  // 20 s after word 3
        ZrPeSubFrmTime m2{};
        m2.svId = int16_t(c.sv);
        m2.subframe = 2;
        tm.SetDataSubFrmMeas(m2);
        EXPECT_EQ(tm.HasTime(), c.wantTime);
    }
}

TEST_F(TimeMgrTest, ResetAndPublish) {
    tm_.InitializeWithGpsTime(5, 1600, 1000, 2000);
    tm_.SetUnitId(9);
    tm_.ResetAndPublish();
    EXPECT_FALSE(tm_.HasTime());
    EXPECT_EQ(tm_.m_uUnitId, 0);
    EXPECT_TRUE(tm_.m_otSources.IsEmpty());
    // The reset also reaches the chip, which is told that its time is invalid. Clearing the
    // manager's own state would leave the chip with the old reference.
    EXPECT_EQ(tm_.m_lastNvmem.invalid, 1);
    EXPECT_TRUE(log_.Has("<ZrPeTimeManager><Reset>\n"));
    // The offset learnt stays.
    EXPECT_EQ(tm_.m_state.utcOffsetValid, 1);
}

TEST_F(TimeMgrTest, UtcOffsetSetterReportsChange) {
    EXPECT_EQ(tm_.SetUtcOffsetMs(15000), 0);
    EXPECT_TRUE(log_.Has("UTC Offset updated with current value:15000 ms\n"));
    EXPECT_EQ(tm_.SetUtcOffsetMs(16000), 1);
    EXPECT_TRUE(log_.Has("UTC Offset updated with new value:16000 ms\n"));
    // The free function sees the new value at once. An offset set through one manager therefore
    // changes the conversions of the whole process.
    EXPECT_EQ(zrpe_utc_offset_ms(), 16000);
}

TEST_F(TimeMgrTest, FineCorrection) {
    tm_.InitializeWithGpsTime(1000, 1600, 5000000, 2000000);
    tm_.SetCurrentAsicLms(1000);
    ZrPeGpsTime g;
    // No fine reference yet: the coarse time.
    EXPECT_EQ(tm_.LmsToCorrectedGps(6000.5, &g, nullptr, nullptr), 2000000u);
    EXPECT_EQ(g.msOfWeek, 5005000u);
    tm_.SetTimeCorrection(0.25, 1000.0);
    double corr = 0, unc = 0;
    // The correction is subtracted: 5005000.5 - 0.25 gives 5005000 ms and 250 us. The uncertainty
    // is rounded up to whole microseconds, so 1000.025 becomes 1001.
    EXPECT_EQ(tm_.LmsToCorrectedGps(6000.5, &g, &corr, &unc), 1001u);
    EXPECT_EQ(g.week, 1600);
    EXPECT_EQ(g.msOfWeek, 5005000u);
    EXPECT_EQ(g.us, 250);
    EXPECT_EQ(corr, 0.25);
    // The uncertainty in double form is in seconds and grows by 5 ns for each second from the fine
    // reference. The distance counts in whole milliseconds, 5000 and not 5000.5; the half would
    // add 2.5e-12, well outside the tolerance.
    EXPECT_NEAR(unc, 1000e-6 + 5000 * 0.001 * 5e-9, 1e-15);
    // The uncertainty grows with the distance from the fine reference.
    EXPECT_EQ(tm_.GetCorrectedGpsTime(1000 + 2000000, &g, nullptr, nullptr), 1010u);
    // A correction past the start of the week borrows a week.
    ZrPeTimeManager t;
    t.InitializeWithGpsTime(1000, 1600, 0, 2000000);
    t.SetTimeCorrection(1.5, 100.0);
    // Zero minus 1.5 ms is W - 1.5 ms of the week before, which splits into W - 2 ms and 500 us.
    // Both sub-fields stay non-negative.
    t.GetCorrectedGpsTime(1000, &g, nullptr, nullptr);
    EXPECT_EQ(g.week, 1599);
    EXPECT_EQ(g.msOfWeek, W - 2);
    EXPECT_EQ(g.us, 500);
    // Not better than the coarse time: the coarse time.
    t.SetTimeCorrection(1.5, 3000000.0);
    EXPECT_EQ(t.GetCorrectedGpsTime(1000, &g, nullptr, nullptr), 2000000u);
    EXPECT_EQ(g.msOfWeek, 0u);
}

// Away from the fine reference the chip's milliseconds run at the oscillator's rate: a
// clock 200 ppb fast has counted 0.2 us too many a second later, and the oscillator's
// uncertainty widens the time's.
TEST_F(TimeMgrTest, FineCorrectionCarriedForwardAtTheOscillatorsRate) {
    ZrPeOscMgr osc(300e-9, &tm_);
    // The oscillator manager is a local and dies before the fixture's tm_, so the pointer is set
    // back to null at the end of the test.
    tm_.m_pOsc = &osc;
    tm_.InitializeWithGpsTime(1000, 1600, 5000000, 2000000);
    tm_.SetCurrentAsicLms(1000);
    tm_.SetTimeCorrection(0.25, 1.0);
    const struct {
        double offset, unc;  // fraction
        uint32_t lms;
        int16_t us, ns;
        uint32_t uncUs;
    } cases[] = {
        {200e-9, 2e-9, 1000, 750, 0, 1},    // at the reference: the correction alone
        {200e-9, 2e-9, 2000, 749, 800, 2},  // 1 s on: 0.2 us less, 7 ns a second more
        {-200e-9, 2e-9, 2000, 750, 200, 2},
        {200e-9, 2e-9, 0, 750, 200, 2},  // before the reference: the other way
        {0, 0, 101000, 750, 0, 2},       // no offset: only the 5 ns a second
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lms);
        osc.SetOscOff(c.offset, c.unc);
        ZrPeGpsTime g;
        double corr = 0, unc = 0;
        EXPECT_EQ(tm_.GetCorrectedGpsTime(c.lms, &g, &corr, &unc), c.uncUs);
        // The last -1 comes from the 0.25 ms correction, which leaves 750 us of the millisecond
        // before. For LMS 0 the unsigned difference wraps and the sum wraps back, giving 4998999.
        EXPECT_EQ(g.msOfWeek, 5000000u + (c.lms - 1000) - 1);
        EXPECT_EQ(g.us, c.us);
        EXPECT_NEAR(g.ns, c.ns, 1);
        const double d = fabs(double(c.lms) - 1000.0);
        EXPECT_NEAR(unc, 1e-6 + d * 0.001 * (c.unc + 5e-9), 1e-15);
    }
    tm_.m_pOsc = nullptr;
}

TEST_F(TimeMgrTest, GpsFromGlonassTimeAloneAgreesWithRtklib) {
    // 2010-09-07 15:20:31.250 Moscow, day 366 + 365 + 250 of the interval 2008-2011.
    tm_.InitializeWithGlnsTime(7000, 55231250, 981, 2008, 30000, 0.0, nullptr);
    // The initialisation from GLONASS time fills the GPS side too. Clearing the flag forces
    // LmsToGps to go through the GLONASS date. No offset is set, as the default of 15 s is the
    // right one for 2010.
    tm_.m_state.gpsValid = 0;
    for (int64_t d : {int64_t(0), int64_t(-7000), int64_t(86400000) * 3}) {
        ZrPeGpsTime g;
        tm_.LmsToGps(uint32_t(7000 + d), &g);
        const double ep[6] = {2010, 9, 7, 12, 20, 31.25};
        gtime_t u = epoch2time(ep);
        // The offsets are whole seconds, so the division loses nothing and the quarter second
        // stays in the fraction field. The -7000 case lands on counter value 0, the lowest one
        // before a wrap.
        u.time += d / 1000;
        gtime_t gps = utc2gpst(u);
        int wk;
        const double tow = time2gpst(gps, &wk);
        EXPECT_EQ(g.week, wk) << d;
        EXPECT_EQ(g.msOfWeek, uint32_t(std::lround(tow * 1000.0))) << d;
    }
}

}  // namespace
