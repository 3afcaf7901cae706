#include "zrpe_fixstatus.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "zrutl_test_sink.h"

namespace {

class FixStatusTest : public testing::Test {
  protected:
    ZrTestSink sink;
    ZrTestLog log{&sink};
};

TEST_F(FixStatusTest, ClearSetsTheUnknownValues) {
    ZrPe_FixStatus f;
    f.lat = 12.0;
    f.numSats = 3;
    f.hdop = 1.0;
    EXPECT_EQ(ZrPe_FixStatus::Clear(&f), 151u);
    EXPECT_EQ(f.lat, 0.0);
    EXPECT_EQ(f.numSats, 0);
    EXPECT_EQ(f.hdop, 99.0);
    EXPECT_EQ(f.vdop, 99.0);
    EXPECT_EQ(f.dop3, 99.0);
    EXPECT_EQ(f.hAcc, 9999.0);
    EXPECT_EQ(f.acc2, 9999.0);
    EXPECT_EQ(f.ellMajor, 9999.0);
    EXPECT_EQ(f.ellMinor, 9999.0);
    EXPECT_EQ(f.courseUnc, 180.0);
    EXPECT_EQ(ZrPe_FixStatus::Clear(nullptr), 0u);
}

TEST_F(FixStatusTest, FixKind) {
    struct Case {
        u8 valid, flag;
        u32 kind;
    } cases[] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 1}, {1, 0, 2}, {7, 9, 1}};
    for (auto& c : cases) {
        ZrPeFixRecord r;
        ZrPe_FixStatus::Clear(&r);
        r.fixKind = 99;
        ZrPe_FixStatus::SetFixKind(&r, c.valid, c.flag);
        EXPECT_EQ(r.fixKind, c.kind);
    }
}

TEST_F(FixStatusTest, PpsPlatformTimeAndCopies) {
    ZrPe_FixStatus f;
    ZrPePpsPlatformTime t = {{2026, 12, 27, 4, 5}};
    ZrPe_FixStatus::SetPpsPlatformTime(&f, &t);
    EXPECT_EQ(f.ppsPlatformTime.words[0], 2026u);
    EXPECT_EQ(f.ppsPlatformTime.words[4], 5u);
    ZrPe_FixStatus::SetPpsPlatformTime(&f, nullptr);  // ignored
    EXPECT_EQ(f.ppsPlatformTime.words[4], 5u);
    ZrPe_FixStatus copy;
    copy.CopyRecord(f);
    EXPECT_EQ(copy.ppsPlatformTime.words[0], 2026u);
}

TEST_F(FixStatusTest, SatelliteOrderLargestKeyFirst) {
    struct Keyed {
        u16 key;
        u16 id;
    } e[] = {{0x200, 1}, {0xA10, 2}, {0x800, 3}, {0xA10, 4}, {0x000, 5}};
    qsort(e, 5, sizeof e[0], ZrPe_FixStatus::CompareSat);
    EXPECT_EQ(e[0].key, 0xA10);
    EXPECT_EQ(e[1].key, 0xA10);
    EXPECT_EQ(e[2].id, 3);
    EXPECT_EQ(e[3].id, 1);
    EXPECT_EQ(e[4].id, 5);
    EXPECT_EQ(ZrPe_FixStatus::CompareSat(&e[0], &e[1]), 0);
}

TEST_F(FixStatusTest, PowerMode) {
    ZrPe_FixStatus f;
    f.SetPowerMode(0, 1);
    EXPECT_EQ(f.powerMode, 0u);
    f.SetPowerMode(1, 0);
    EXPECT_EQ(f.powerMode, 1u);
    f.SetPowerMode(1, 1);
    EXPECT_EQ(f.powerMode, 2u);
}

TEST_F(FixStatusTest, LevelRisesInASecondAndFallsOverTen) {
    ZrPe_FixStatus f;
    f.SetNavState(true);
    EXPECT_TRUE(f.FilterLevel(7, -150.0f, 1000, true));
    EXPECT_EQ(f.GetLevel(7), -150);
    // rising: half a second gets half way, a second all the way
    f.FilterLevel(7, -140.0f, 1500, true);
    EXPECT_EQ(f.GetLevel(7), -145);
    f.FilterLevel(7, -140.0f, 2500, true);
    EXPECT_EQ(f.GetLevel(7), -140);
    // falling: a tenth of the difference per second, not updating the time
    for (int i = 0; i < 1; ++i) f.FilterLevel(7, -170.0f, 3500, false);
    EXPECT_EQ(f.GetLevel(7), -143);
    // without the navigation flag and at rest the level is taken as it is
    ZrPe_FixStatus g;
    g.FilterLevel(8, -150.0f, 1000, true);
    g.FilterLevel(8, -140.0f, 1100, true);
    EXPECT_EQ(g.GetLevel(8), -140);
    // the filter passes only at -163 dBm or above unless the time is updated
    EXPECT_FALSE(g.FilterLevel(9, -163.5f, 1000, false));
    EXPECT_TRUE(g.FilterLevel(9, -163.0f, 1000, false));
    EXPECT_TRUE(g.FilterLevel(9, -170.0f, 1000, true));
    EXPECT_DEATH(g.FilterLevel(71, -150.0f, 1, true), "");
    EXPECT_DEATH(g.GetLevel(10), "");  // never set
}

}  // namespace

namespace {

ZrPeSolution Sol(f64 lat, f64 lon, f64 hAcc = 10) {
    ZrPeSolution s;
    memset(&s, 0, sizeof s);
    s.valid = 1;
    s.lat = lat;
    s.lon = lon;
    s.hAcc = hAcc;
    return s;
}

TEST_F(FixStatusTest, SetPositionConvertsTheSolution) {
    struct Case {
        f64 headingRad, course;
    } cases[] = {{0, 0}, {M_PI / 2, 90}, {-M_PI / 2, 270}, {3 * M_PI, 180}, {-0.001, 359.9427}};
    for (auto& c : cases) {
        ZrPe_FixStatus f;
        ZrPeSolution s = Sol(1, 2);
        s.headingRad = c.headingRad;
        s.headingValid = 1;
        s.speedMs = 10;
        s.speedValid = 1;
        f.SetPosition(s);
        EXPECT_NEAR(f.course, c.course, 1e-4);
        EXPECT_GE(f.course, 0);
        EXPECT_LT(f.course, 360);
        EXPECT_NEAR(f.speedKnots, 19.438445, 1e-9);
    }
    // used satellites into the per-constellation masks; flags from the warnings and accuracy
    ZrPe_FixStatus f;
    ZrPeSolution s = Sol(1, 2, 60);
    for (u32 id : {1u, 32u, 33u, 52u, 65u, 70u}) s.used[(id - 1) / 32] |= 1u << ((id - 1) % 32);
    s.kind = 2;
    f.SetPosition(s);
    EXPECT_EQ(f.usedMask[ZRPE_CONST_GPS], 0x80000001u);
    EXPECT_EQ(f.usedMask[ZRPE_CONST_SBAS], 1u);
    EXPECT_EQ(f.usedMask[ZRPE_CONST_GLONASS], 1u | (1u << 13));
    EXPECT_EQ(f.usedMask[ZRPE_CONST_QZSS], 1u << 4);
    EXPECT_EQ(f.numUsed, 6);
    EXPECT_EQ(f.flags, 2u | ZRPE_FIX_FLAG_INACCURATE);
    // an invalid solution uses nothing
    s.valid = 0;
    f.SetPosition(s);
    EXPECT_EQ(f.usedMask[ZRPE_CONST_GPS], 0u);
}

TEST_F(FixStatusTest, ErrorEllipse) {
    ZrPe_FixStatus f;
    ZrPeSolution s = Sol(0, 0, 14.14);
    f.SetPosition(s);  // both variances tiny: a circle of hAcc / 1.414
    EXPECT_NEAR(f.ellMajor, 10.0, 1e-9);
    EXPECT_NEAR(f.ellMinor, 10.0, 1e-9);
    s.varEast = 4;
    s.varNorth = 1;
    f.SetPosition(s);
    f64 k = sqrt(14.14 * 14.14 / 5);
    EXPECT_NEAR(f.ellMajor, k * sqrt(2.5 + 1.5), 1e-9);
    EXPECT_NEAR(f.ellMinor, k * sqrt(2.5 - 1.5), 1e-9);
    EXPECT_NEAR(f.ellAngle, 0, 1e-12);
}

TEST_F(FixStatusTest, DistanceNeverDecreases) {
    ZrPe_FixStatus f;
    f64 lat = 45.0;
    ZrPeSolution s = Sol(lat, 7.0);
    f.SetPosition(s);
    EXPECT_EQ(f.distance, 0.0f);
    // moves within 10 m of the reference add nothing at rest
    for (int i = 0; i < 2; ++i) {
        s.lat += 4.0 / 111132.0;
        f.SetPosition(s);
    }
    EXPECT_EQ(f.distance, 0.0f);
    // beyond 10 m the move from the reference counts in full
    s.lat += 4.0 / 111132.0;
    f.SetPosition(s);
    EXPECT_NEAR(f.distance, 12.0, 0.2);
    // short moves while moving raise it, going back never lowers it
    s.speedValid = 1;
    s.speedMs = 1.0;
    s.lat += 4.0 / 111132.0;
    f.SetPosition(s);
    EXPECT_NEAR(f.distance, 16.0, 0.3);
    s.lat -= 4.0 / 111132.0;
    f.SetPosition(s);
    EXPECT_NEAR(f.distance, 16.0, 0.3);
}

}  // namespace
