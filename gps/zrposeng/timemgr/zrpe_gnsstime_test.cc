// Time arithmetic against RTKLIB's time functions (1970-2099) and against a day
// counter written here from the Gregorian rules (the years beyond).
#include "zrpe_gnsstime.h"

#include <gtest/gtest.h>

#include <cmath>

#include "rtklib_oracle.h"

namespace {

// Days from 0000-01-01 to the first day of year y, counted year by year.
int64_t CountDaysTo(int32_t y) {
    // Year 0 is divisible by 400 and counts 366 days, so CountDaysTo(1) is 366 and CountDaysTo(4)
    // is 1461. Year y itself is not included.
    int64_t n = 0;
    for (int32_t k = 0; k < y; ++k) n += ((k % 4 == 0 && k % 100 != 0) || k % 400 == 0) ? 366 : 365;
    return n;
}

// A GPS time with the converter set to the GPS-UTC offset of RTKLIB's leap table there;
// *utc receives RTKLIB's UTC of the same instant.
ZrPeGnssTime AtGpsWithRtklibOffset(int32_t week, int32_t sec, ZrPeLeapConverter* conv, gtime_t* utc) {
    const gtime_t g = gpst2time(week, sec);
    *utc = gpst2utc(g);
    // The time keeps the pointer to conv and sees the offset set two lines below, so the caller's
    // converter must outlive the returned time.
    ZrPeGnssTime t(ZrPeTimeSpan(), conv);
    t.FromGps(week, sec);
    conv->SetOffset(ZrPeTimeSpan::FromSeconds(std::lround(timediff(g, *utc))), t.m_span);
    return t;
}

// Weeks and seconds must end with the same sign and the seconds stay below one week in size. One
// week minus 5 s becomes 0 weeks and 604795 s; minus one week plus 5 s becomes 0 weeks and -604795
// s.
TEST(ZrPeTimeSpan, NormalisesWithTheSignOfTheWeeks) {
    struct Case {
        int32_t w, s, ew, es;
    } cases[] = {
        {0, -5, 0, -5},    {1, -5, 0, 604795},    {-1, 5, 0, -604795},
        {0, 604800, 1, 0}, {-2, -604801, -3, -1}, {3, 2 * 604800 + 7, 5, 7},
        {0, 0, 0, 0},      {-1, 604800, 0, 0},    {2, -3 * 604800, -1, 0},
    };
    for (const Case& c : cases) {
        const ZrPeTimeSpan s(c.w, c.s);
        EXPECT_EQ(s.m_lWeeks, c.ew) << c.w << "," << c.s;
        EXPECT_EQ(s.m_lSeconds, c.es) << c.w << "," << c.s;
    }
    // The spans are 604810 s and 604795 s, so the comparison must weigh the weeks first: b is
    // smaller although its seconds field is larger.
    const ZrPeTimeSpan a(1, 10), b(0, 604795);
    EXPECT_TRUE(b < a);
    EXPECT_EQ((a - b).TotalSeconds(), 15);
    EXPECT_EQ((b - a).Abs(), ZrPeTimeSpan(0, 15));
    EXPECT_EQ(-(a - b), ZrPeTimeSpan(0, -15));
}

TEST(ZrPeTimeSpan, GpsEpochIsTheSixthOfJanuary1980) {
    EXPECT_EQ(ZrPeTimeSpan::FromCalendar(1980, 6, 0, 0, 0), kZrPeGpsEpoch);
    ZrPeGnssTime t;
    t.FromGps(0, 0);
    ZrPeUtcCalendar c;
    t.ToUtc(&c);
    EXPECT_EQ(c.year, 1980);
    EXPECT_EQ(c.month, 1);
    EXPECT_EQ(c.day, 6);
    EXPECT_EQ(c.hour + c.minute + c.second, 0);
}

TEST(ZrPeTimeSpan, CalendarAgreesWithTheGregorianRulesOverCenturies) {
    // The table mixes centuries without a leap day (100, 1700, 1900, 2100) with those that have
    // one (0, 400, 1600, 2000, 2400), and takes neighbours where a wrong leap rule would shift the
    // count by a day.
    const int32_t years[] = {0,    1,    4,    99,   100,  101,  399,  400,  401,  1600, 1700,
                             1900, 1980, 2000, 2011, 2012, 2100, 2101, 2399, 2400, 2401, 3000};
    for (int32_t y : years) {
        const int64_t days = CountDaysTo(y);
        const int32_t len = ZrPeTimeSpan::IsLeapYear(y) ? 366 : 365;
        // Days 59 and 60 lie on both sides of the end of February, and len is the last day of the
        // year, where a split back into year and day slips most easily.
        for (int32_t doy : {1, 59, 60, len}) {
            const ZrPeTimeSpan s = ZrPeTimeSpan::FromCalendar(y, doy, 13, 14, 15);
            EXPECT_EQ(s.TotalSeconds(), (days + doy - 1) * 86400 + 13 * 3600 + 14 * 60 + 15)
                << y << "/" << doy;
            int32_t ry, rd, h, m, sec;
            s.ToCalendar(&ry, &rd, &h, &m, &sec);
            EXPECT_EQ(ry, y);
            EXPECT_EQ(rd, doy);
            EXPECT_EQ(h * 3600 + m * 60 + sec, 13 * 3600 + 14 * 60 + 15);
        }
    }
    // A day past the year's end continues into the next years.
    EXPECT_EQ(ZrPeTimeSpan::FromCalendar(2008, 367, 0, 0, 0), ZrPeTimeSpan::FromCalendar(2009, 1, 0, 0, 0));
    // 2008 has 366 days and the next three years 365 each, 1461 in all, so day 1461 of 2008 is the
    // last day of 2011.
    EXPECT_EQ(ZrPeTimeSpan::FromCalendar(2008, 1461, 0, 0, 0),
              ZrPeTimeSpan::FromCalendar(2011, 365, 0, 0, 0));
    // Negative hours borrow from the day before: three hours before 2011 began is 21:00 on day 365
    // of 2010.
    EXPECT_EQ(ZrPeTimeSpan::FromCalendar(2011, 1, -3, 0, 0), ZrPeTimeSpan::FromCalendar(2010, 365, 21, 0, 0));
}

TEST(ZrPeTimeSpan, CalendarAgreesWithRtklibFrom1970To2099) {
    // RTKLIB's time_t counts from 1970 while a span counts from year 0, so this difference must
    // come off before the two can be compared.
    const ZrPeTimeSpan unix0 = ZrPeTimeSpan::FromCalendar(1970, 1, 0, 0, 0);
    const double eps[][6] = {{1970, 1, 1, 0, 0, 0},   {1980, 1, 6, 0, 0, 0},      {1999, 8, 21, 23, 59, 47},
                             {2000, 2, 29, 12, 0, 0}, {2011, 1, 1, 0, 0, 0},      {2011, 12, 31, 23, 59, 59},
                             {2012, 2, 29, 6, 30, 1}, {2016, 12, 31, 23, 59, 59}, {2019, 4, 6, 23, 59, 42},
                             {2038, 1, 19, 3, 14, 8}, {2099, 12, 31, 23, 59, 59}};
    for (const auto& ep : eps) {
        const gtime_t t = epoch2time(ep);
        const int32_t y = int32_t(ep[0]);
        const int32_t doy = zrpe_date_to_day_of_year(y, int32_t(ep[1]), int32_t(ep[2]));
        const ZrPeTimeSpan s =
            ZrPeTimeSpan::FromCalendar(y, doy, int32_t(ep[3]), int32_t(ep[4]), int32_t(ep[5]));
        EXPECT_EQ((s - unix0).TotalSeconds(), int64_t(t.time)) << ep[0] << "-" << ep[1] << "-" << ep[2];
        uint8_t mo, d;
        zrpe_day_of_year_to_date(y, doy, &mo, &d);
        EXPECT_EQ(mo, int(ep[1]));
        EXPECT_EQ(d, int(ep[2]));
    }
}

// GPS times across week ends, the 10-bit week rollovers and leap years, converted to
// UTC with the offset RTKLIB's own leap table gives at that time.
TEST(ZrPeGnssTime, GpsToUtcAgreesWithRtklib) {
    // Pairs such as 1023/604799 and 1024/0 are one second apart and would show a week number cut
    // to 10 bits. 1929/604799 and 1930/100 lie on both sides of the 2017 leap second.
    const struct {
        int32_t week, sec;
    } cases[] = {{0, 0},    {1023, 604799}, {1024, 0},      {1617, 0},   {1617, 604799},
                 {1618, 0}, {1668, 345600}, {1929, 604799}, {1930, 100}, {2047, 604799},
                 {2048, 0}, {2100, 302400}, {2200, 86399}};
    for (const auto& c : cases) {
        ZrPeLeapConverter conv;
        gtime_t u;
        const ZrPeGnssTime t = AtGpsWithRtklibOffset(c.week, c.sec, &conv, &u);
        ZrPeUtcCalendar cal;
        t.ToUtc(&cal);
        double ep[6];
        time2epoch(u, ep);
        EXPECT_EQ(cal.year, int(ep[0])) << c.week << "/" << c.sec;
        EXPECT_EQ(cal.month, int(ep[1])) << c.week << "/" << c.sec;
        EXPECT_EQ(cal.day, int(ep[2])) << c.week << "/" << c.sec;
        EXPECT_EQ(cal.hour * 3600 + cal.minute * 60 + cal.second,
                  int(ep[3]) * 3600 + int(ep[4]) * 60 + int(ep[5]))
            << c.week << "/" << c.sec;
        int32_t w, s;
        t.ToGps(&w, &s);
        EXPECT_EQ(w, c.week);
        EXPECT_EQ(s, c.sec);
        // And back: UTC calendar to GPS through the converter matches RTKLIB's utc2gpst.
        const ZrPeTimeSpan utcSpan =
            ZrPeTimeSpan::FromCalendar(cal.year, zrpe_date_to_day_of_year(cal.year, cal.month, cal.day),
                                       cal.hour, cal.minute, cal.second);
        const gtime_t back = utc2gpst(u);
        int bw = 0;
        const double bs = time2gpst(back, &bw);
        // UtcToGps answers on the scale that starts at year 0, so the GPS epoch is taken off
        // before comparing with a week and seconds. Rounding removes the floating-point residue of
        // time2gpst.
        EXPECT_EQ(conv.UtcToGps(utcSpan) - kZrPeGpsEpoch, ZrPeTimeSpan(bw, int32_t(std::lround(bs))));
    }
}

// The leap second at the end of 2016: offset 17 s before, 18 s after.
TEST(ZrPeLeapConverter, InsertedSecondIsSixtyAndTheOffsetStepsAfterIt) {
    ZrPeLeapConverter conv;
    // The event is the UTC midnight that follows the inserted second, not the inserted second
    // itself.
    const ZrPeTimeSpan event = ZrPeTimeSpan::FromCalendar(2017, 1, 0, 0, 0);
    ZrPeGnssTime t(ZrPeTimeSpan(), &conv);
    t.FromGps(1929, 0);
    conv.SetOffset(ZrPeTimeSpan::FromSeconds(17), t.m_span);
    conv.SetLeapEvent(event, 1);
    // GPS week 1930 starts at 2017-01-01 00:00:00 GPS. With 17 s alone, second 17 would already
    // read midnight; the pending event turns it into 23:59:60 and moves midnight to second 18.
    const struct {
        int32_t sec;  // of GPS week 1930
        int32_t year, month, day, h, m, s;
    } seq[] = {{15, 2016, 12, 31, 23, 59, 58},
               {16, 2016, 12, 31, 23, 59, 59},
               {17, 2016, 12, 31, 23, 59, 60},
               {18, 2017, 1, 1, 0, 0, 0},
               {19, 2017, 1, 1, 0, 0, 1}};
    for (const auto& e : seq) {
        t.FromGps(1930, e.sec);
        ZrPeUtcCalendar c;
        t.ToUtc(&c);
        EXPECT_EQ(c.year, e.year) << e.sec;
        EXPECT_EQ(c.month, e.month) << e.sec;
        EXPECT_EQ(c.day, e.day) << e.sec;
        EXPECT_EQ(c.hour, e.h) << e.sec;
        EXPECT_EQ(c.minute, e.m) << e.sec;
        EXPECT_EQ(c.second, e.s) << e.sec;
    }
    // UTC to GPS on both sides of the event, the inserted second marked.
    EXPECT_EQ(conv.UtcToGps(event) - kZrPeGpsEpoch, ZrPeTimeSpan(1930, 18));
    // 23:59:60 and the following midnight share one UTC span, so the flag alone tells them apart:
    // second 17 with it, second 18 without.
    EXPECT_EQ(conv.UtcToGps(event, true) - kZrPeGpsEpoch, ZrPeTimeSpan(1930, 17));
    EXPECT_EQ(conv.UtcToGps(event - ZrPeTimeSpan(0, 1)) - kZrPeGpsEpoch, ZrPeTimeSpan(1930, 16));
    // The pending second stays while the event lies ahead on the GPS scale.
    t.FromGps(1930, 16);
    conv.SetOffset(ZrPeTimeSpan::FromSeconds(17), t.m_span);
    EXPECT_EQ(conv.m_lPending, 1);
    // Once the event is past, the 18 s offset already contains the step. A pending second left in
    // place would count it twice and read 23:59:59 of 2016 here.
    t.FromGps(1930, 18);
    conv.SetOffset(ZrPeTimeSpan::FromSeconds(18), t.m_span);
    EXPECT_EQ(conv.m_lPending, 0);
    ZrPeUtcCalendar c;
    t.ToUtc(&c);
    EXPECT_EQ(c.year, 2017);
    EXPECT_EQ(c.second, 0);
}

// GLONASS calendar (Moscow time, four-year intervals from 1996) for a table of GPS
// times: the interval and day are counted here from RTKLIB's UTC calendar.
TEST(ZrPeGnssTime, GlonassCalendarRoundTripsAndAgreesWithRtklib) {
    // With the 15 s offset, 1617/75615 is 21:00:00 UTC, which is exactly midnight in Moscow, so
    // the GLONASS day changes on that second.
    const struct {
        int32_t week, sec;
    } cases[] = {{1617, 0},    {1617, 75600 + 15}, {1668, 518400}, {1720, 259200}, {1564, 100000},
                 {1773, 1000}, {1877, 345600},     {2086, 604700}, {1355, 10000}};
    for (const auto& c : cases) {
        ZrPeLeapConverter conv;
        gtime_t u;
        const ZrPeGnssTime t = AtGpsWithRtklibOffset(c.week, c.sec, &conv, &u);
        ZrPeGlnsTime gl;
        t.ToGlns(&gl);
        gtime_t msk = u;
        msk.time += 10800;
        double ep[6];
        time2epoch(msk, ep);
        const int32_t year = int32_t(ep[0]);
        // The intervals start in 1996, 2000, 2004 and so on: 2011 gives 2011 - 3 = 2008. The
        // remainder works only from 1996 on, which the table respects.
        const int32_t first = year - (year - 1996) % 4;
        double ep0[6] = {double(first), 1, 1, 0, 0, 0};
        // Days count from 1. For 2011-01-03 in Moscow, 1098 whole days have passed since
        // 2008-01-01, so the day is 1099.
        const int32_t nt = int32_t((msk.time - epoch2time(ep0).time) / 86400) + 1;
        EXPECT_EQ(gl.year, first) << c.week << "/" << c.sec;
        EXPECT_EQ(gl.day, nt) << c.week << "/" << c.sec;
        EXPECT_EQ(gl.hour * 3600 + gl.minute * 60 + gl.second,
                  int(ep[3]) * 3600 + int(ep[4]) * 60 + int(ep[5]));
        EXPECT_GE(gl.day, 1);
        EXPECT_LE(gl.day, 1461);
        ZrPeGnssTime back(ZrPeTimeSpan(), &conv);
        ASSERT_TRUE(back.FromGlns(gl));
        EXPECT_EQ(back.m_span, t.m_span) << c.week << "/" << c.sec;
    }
}

TEST(ZrPeGnssTime, GlonassDayOutsideTheIntervalIsRefused) {
    ZrPeGnssTime t;
    t.FromGps(1617, 0);
    const ZrPeTimeSpan before = t.m_span;
    // Each entry breaks a single field: day 0, day 1462, hour 24, minute 60, second 61, hour -1.
    const ZrPeGlnsTime bad[] = {{2008, 0, 0, 0, 0},  {2008, 1462, 0, 0, 0}, {2008, 5, 24, 0, 0},
                                {2008, 5, 0, 60, 0}, {2008, 5, 0, 0, 61},   {2008, 5, -1, 0, 0}};
    for (const ZrPeGlnsTime& g : bad) {
        EXPECT_FALSE(t.FromGlns(g));
        // A refused calendar must leave the earlier time as it was, since callers may go on using
        // it.
        EXPECT_EQ(t.m_span, before);
    }
    // The last day of an interval is followed by the first day of the next one.
    ZrPeGlnsTime last = {2008, 1461, 23, 59, 59}, next = {2012, 1, 0, 0, 0};
    ZrPeGnssTime a, b;
    ASSERT_TRUE(a.FromGlns(last));
    ASSERT_TRUE(b.FromGlns(next));
    EXPECT_EQ((b - a).TotalSeconds(), 1);
}

TEST(ZrPeGnssTime, ClosestResolvesADayAmbiguity) {
    ZrPeGnssTime ref, t;
    // The reference is 100 s into day 3. The first time needs a day added to come within 10 s, the
    // second a day removed, and the third is 4900 s away, under half a day, so it must stay.
    ref.FromGps(1617, 86400 * 3 + 100);
    const ZrPeTimeSpan day(0, 86400);
    t.FromGps(1617, 86400 * 2 + 90);
    EXPECT_EQ(ZrPeGnssTime::Closest(t, day, ref).m_span, (t + day).m_span);
    t.FromGps(1617, 86400 * 4 + 110);
    EXPECT_EQ(ZrPeGnssTime::Closest(t, day, ref).m_span, (t - day).m_span);
    t.FromGps(1617, 86400 * 3 + 5000);
    EXPECT_EQ(ZrPeGnssTime::Closest(t, day, ref).m_span, t.m_span);
}

}  // namespace
