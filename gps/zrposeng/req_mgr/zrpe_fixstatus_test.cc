#include "zrpe_fixstatus.h"

#include <gtest/gtest.h>
#include <stdlib.h>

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
