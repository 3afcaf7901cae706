// The power-cut tests' choice of cuts: each class of write is told apart and cut.
#include <gtest/gtest.h>

#include "test_cut_plan.h"

namespace {

using namespace cutplan;

// The counted writes of an uninterrupted modem update (a two-sector delta), as the emulated
// flash logs them.
const char kLog[] =
    "1 create /r/data/fota/fota_modem 0 0\n"
    "2 unlink /r/data/fota/fota_modem 0 0\n"
    "3 write /r/data/fota/fota.status 0 40\n"
    "4 create /r/data/fota/fota_modem 0 0\n"
    "5 unit /r/dev/block/qfl8 786432 262144\n"
    "6 create /r/data/fota/backup.modem 0 0\n"
    "7 write /r/data/fota/backup.modem 0 262144\n"
    "8 write /r/data/fota/backup.modem 262144 262144\n"
    "9 unit /r/dev/block/qfl8 786432 262144\n"
    "10 unit /r/dev/block/qfl8 786432 262144\n"
    "11 write /r/data/fota/fota_modem 0 262144\n"
    "12 write /r/data/fota/fota_modem 262144 262144\n"
    "13 unit /r/dev/block/qfl5 0 262144\n"
    "14 write /r/data/fota/fota_modem 0 262144\n"
    "15 unit /r/dev/block/qfl5 524288 262144\n"
    "16 unit /r/dev/block/qfl8 786432 262144\n"
    "17 unlink /r/data/fota/backup.modem 0 0\n"
    "18 unlink /r/data/fota/delta.modem 0 0\n"
    "19 write /r/data/fota/fota.status 0 40\n"
    "20 write /r/mnt/.wvs/fota_reboot 0 9\n";

Layout modem() {
    Layout l;
    l.updated = {"/dev/block/qfl5"};
    return l;
}

TEST(CutPlan, WritesAreToldApartByWhoseTheyAre) {
    struct Case {
        const char* kind;
        const char* path;
        uint64_t off;
        Class want;
    } cases[] = {
        {"write", "/data/fota/fota.status", 0, kStatus},
        {"write", "/mnt/.wvs/fota_reboot", 0, kBoot},
        {"unit", "/dev/block/qfl8", 3 * 0x40000ull, kMark},
        {"unit", "/dev/block/qfl8", 0, kBackup},  // the kernel's backup partition
        {"write", "/data/fota/backup.modem", 0x40000, kBackup},
        {"create", "/data/fota/backup.modem", 0, kAgentFile},
        {"unlink", "/data/fota/delta.kernel", 0, kAgentFile},
        {"create", "/data/fota/fota_modem", 0, kAgentFile},
        {"write", "/data/fota/fota_modem", 0, kEngineBackup},
        {"unit", "/dev/block/qfl5", 0x80000, kSector},
        {"write", "/system/bin/tollway_ua_new", 0, kSelfCopy},
        {"write", "/etc/hosts", 0, kOther},
    };
    for (const Case& c : cases) EXPECT_EQ(classify(c.kind, c.path, c.off, modem()), c.want) << c.path;
}

TEST(CutPlan, RootIsTakenOffInEitherSpelling) {
    auto ws = parse(
        "1 write /tmp/x/data/fota/fota.status 0 40\n2 write /real/x/mnt/.wvs/fota_reboot 0 9\n"
        "3 write /tmp/xy/data/fota/fota.status 0 40\nnot a line\n",
        {"/tmp/x", "/real/x"}, modem());
    ASSERT_EQ(ws.size(), 3u);
    EXPECT_EQ(ws[0].path, "/data/fota/fota.status");
    EXPECT_EQ(ws[0].cls, kStatus);
    EXPECT_EQ(ws[1].cls, kBoot);
    EXPECT_EQ(ws[2].cls, kOther);  // another root that only starts alike
}

TEST(CutPlan, OwnWritesAreEveryWriteButTheEngines) {
    auto ws = parse(kLog, {"/r"}, modem());
    ASSERT_EQ(ws.size(), 20u);
    std::vector<unsigned long> want = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 16, 17, 18, 19, 20};
    EXPECT_EQ(own_writes(ws), want);
    EXPECT_EQ(uncut(ws, own_writes(ws), {kBackup, kMark, kStatus, kBoot, kAgentFile}), "");
}

TEST(CutPlan, SectorBoundariesAreEverySectorAndTheMarksAroundTheUpdate) {
    auto ws = parse(kLog, {"/r"}, modem());
    std::vector<unsigned long> want = {10, 13, 15, 16};
    EXPECT_EQ(sector_boundaries(ws), want);
    EXPECT_EQ(uncut(ws, sector_boundaries(ws), {kSector, kMark}), "");
    EXPECT_EQ(middle_sector(ws), 15u);
    EXPECT_TRUE(sector_boundaries(parse("1 write /r/data/fota/fota.status 0 40\n", {"/r"}, modem())).empty());
}

TEST(CutPlan, TornCreationsAndRemovalsAreLeftOutWhenTheWriteBeforeIsCut) {
    auto ws = parse(kLog, {"/r"}, modem());
    std::vector<Cut> cuts = whole_and_torn(ws, {1, 2, 3, 6, 7, 16, 17});
    std::vector<std::pair<unsigned long, bool>> got,
        want = {{1, false}, {1, true},  {2, false}, {3, false},  {3, true},  {6, false},
                {6, true},  {7, false}, {7, true},  {16, false}, {16, true}, {17, false}};
    for (const Cut& c : cuts) got.push_back({c.k, c.torn});
    EXPECT_EQ(got, want);
}

// The check the sweeps make must fail when a class is left out, or absent from the run.
TEST(CutPlan, AClassNeverCutIsNamed) {
    auto ws = parse(kLog, {"/r"}, modem());
    std::vector<unsigned long> noStatus;
    for (unsigned long k : own_writes(ws))
        if (k != 3 && k != 19) noStatus.push_back(k);
    EXPECT_EQ(uncut(ws, noStatus, {kBackup, kStatus}), "status record writes never cut; ");
    EXPECT_EQ(uncut(ws, {}, {kSector}), "sector writes never cut; ");
    EXPECT_EQ(uncut(ws, own_writes(ws), {kSelfCopy}), "no self copy write in the run; ");
    EXPECT_EQ(uncut(ws, own_writes(ws), {kSelfCopy}, false), "");
}

}  // namespace
