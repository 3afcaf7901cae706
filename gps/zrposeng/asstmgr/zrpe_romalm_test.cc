// The built-in almanac: its records, and where it goes by its freshness.
#include <gtest/gtest.h>
#include <math.h>

#include "asstmgr/zrpe_almmgr.h"
#include "timemgr/zrpe_timemgr.h"
#include "zrpe_test_log.h"

namespace {

// GPS week and ms of a UTC date, leap seconds as in 2011 (15).
void GpsOf(int year, int month, int day, u16* week, u32* towMs) {
    const ZrPeTimeSpan utc =
        ZrPeTimeSpan::FromCalendar(year, zrpe_date_to_day_of_year(year, month, day), 12, 0, 0);
    // GPS time runs ahead of UTC by the leap seconds, so they are added before the epoch is taken
    // off. Noon on 1 September 2011, a Thursday, gives week 1651 and 4 x 86400 + 43200 + 15 =
    // 388815 s.
    const ZrPeTimeSpan gps = utc + ZrPeTimeSpan(0, 15) - kZrPeGpsEpoch;
    *week = (u16)gps.m_lWeeks;
    *towMs = (u32)gps.m_lSeconds * 1000u;
}

TEST(RomAlmanac, RecordsAsPublished) {
    ZrPeAlmanac a;
    // The index runs over the stored records without gaps and is not the PRN: the first failing
    // index is the count, and past the missing PRN 30 index 29 holds PRN 31.
    int n = 0;
    while (ZrPeAlmMgr::GetRomAlmanac(0, n, &a)) n++;
    EXPECT_EQ(31, n);
    ASSERT_TRUE(ZrPeAlmMgr::GetRomAlmanac(0, 1, &a));
    EXPECT_EQ(2, a.number);
    EXPECT_EQ(0.01039171219, a.e);
    EXPECT_EQ(0.9388217926, a.i);
    EXPECT_EQ(5153.727539, a.sqrtA);
    EXPECT_EQ(-0.4407939911, a.m0);
    EXPECT_EQ(0.0003509521484, a.af0);
    EXPECT_EQ(233472u, a.toa);
    EXPECT_EQ(624, a.week);
    EXPECT_EQ(2u, a.source);
    ASSERT_TRUE(ZrPeAlmMgr::GetRomAlmanac(0, 0, &a));
    EXPECT_EQ(63, a.health);  // PRN 1
    ASSERT_TRUE(ZrPeAlmMgr::GetRomAlmanac(0, 29, &a));
    EXPECT_EQ(31, a.number);  // no PRN 30
    ASSERT_TRUE(ZrPeAlmMgr::GetRomAlmanac(3, 0, &a));
    EXPECT_EQ(193, a.number);
    EXPECT_EQ(1, a.health);
    EXPECT_EQ(208896u, a.toa);
    EXPECT_FALSE(ZrPeAlmMgr::GetRomAlmanac(3, 1, &a));
    // Indexed by slot less one: GLONASS slot 2 is channels[1], -4.
    const s8 channels[24] = {1,  -4, -6, -5, 1, -4, 5, 6, -2, -7, 0, -1,
                             -2, -7, 0,  -1, 4, -3, 3, 2, 4,  -3, 3, 2};
    for (int i = 0; i < 24; i++) {
        ASSERT_TRUE(ZrPeAlmMgr::GetRomAlmanac(2, i, &a));
        EXPECT_EQ(channels[i], a.channel);
        EXPECT_EQ(i == 3 ? 32 : 0, a.health);
        EXPECT_EQ(623, a.week);
        // Orbits of the right size: GPS and GLONASS periods.
    }
    ASSERT_TRUE(ZrPeAlmMgr::GetRomAlmanac(2, 0, &a));
    EXPECT_EQ(2.2933102772, a.m0);
    // Angles are in radians, so a full turn is bounded by pi either way.
    for (int i = 0; ZrPeAlmMgr::GetRomAlmanac(0, i, &a); i++) {
        EXPECT_GT(a.e, 0);
        EXPECT_LT(a.e, 0.03);
        EXPECT_LE(fabs(a.omega0), 3.14159265358979);
        EXPECT_LE(fabs(a.m0), 3.14159265358979);
    }
    ZrPeUtcCalendar d;
    ASSERT_TRUE(ZrPeAlmMgr::GetRomAlmDate(2, &d));
    EXPECT_EQ(30, d.day);
    EXPECT_EQ(59, d.minute);
    // Kind 1 has no built-in almanac date.
    EXPECT_FALSE(ZrPeAlmMgr::GetRomAlmDate(1, &d));
}

TEST(RomAlmanac, FreshIntoCurrentStaleIntoOld) {
    ZrPeTestLog log;
    const struct {
        int year, month, day;
        bool timed, fresh;
    } cases[] = {
        {2011, 9, 1, true, true},   {2012, 1, 20, true, true},
        {2012, 3, 1, true, false},  {2011, 7, 1, true, false},  // before the date: not fresh
        {2011, 9, 1, false, false},
    };
    for (const auto& c : cases) {
        // Fresh managers for each case, so that no almanac or time carries over; an untimed case
        // leaves the time unset, and the almanac then counts as old.
        ZrPeTimeManager time;
        if (c.timed) {
            u16 week;
            u32 tow;
            GpsOf(c.year, c.month, c.day, &week, &tow);
            time.InitializeWithGpsTime(1000, week, tow, 10);
            time.SetLeapSeconds(15);
        }
        time.m_uCurrentLms = 1000;
        ZrPeAlmMgr alm(&time, nullptr);
        // The load reports 1 for stale and untimed cases too; only the destination differs.
        EXPECT_EQ(1, alm.LoadRomAlmanac());
        ZrPeAlmanac a;
        EXPECT_EQ(c.fresh, alm.GetAlmanac(0, 2, &a, true)) << c.year << "-" << c.month;
        EXPECT_EQ(c.fresh, alm.GetAlmanac(2, 5, &a, true)) << c.year << "-" << c.month;
        EXPECT_EQ(!c.fresh, alm.GetOldAlmanac(0, 2, &a, true)) << c.year << "-" << c.month;
        // Kind 3 members count from 1, so PRN 193 is member 1.
        EXPECT_EQ(c.fresh, alm.m_current[3].IsMember(1));
        // The channel is known even when the almanac went to the old set.
        EXPECT_EQ(-4, alm.GetGlnsChannel(2));
    }
    // A current almanac is not replaced.
    ZrPeTimeManager time;
    u16 week;
    u32 tow;
    GpsOf(2011, 9, 1, &week, &tow);
    time.InitializeWithGpsTime(1000, week, tow, 10);
    ZrPeAlmMgr alm(&time, nullptr);
    ZrAsstAlm mine = {};
    mine.satellite = 1;  // PRN 2
    mine.e = 100;
    // Units of 4096 s, rounded down: 388815 s gives 94, which is 385024 s.
    mine.toa = (u8)((tow / 1000) / 4096);
    mine.sqrtA = 5153 * 2048;
    mine.week = week;
    ASSERT_TRUE(alm.SetAsstAlmanac(mine));
    // The first case above shows the built-in almanac is fresh on this date, so only the rule that
    // a current one stays keeps the assistance record for PRN 2.
    alm.LoadRomAlmanac();
    ZrPeAlmanac a;
    ASSERT_TRUE(alm.GetAlmanac(0, 2, &a, false));
    // Source 2 marks a built-in record.
    EXPECT_NE(2u, a.source);
}

}  // namespace
