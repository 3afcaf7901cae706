/*
 * Checks the text that reaches the sink, the enabling masks, the busy wait and the way assertions
 * end the process. Most tests put a ZrTestLog over a ZrTestSink and compare the captured lines
 * exactly, prefix included. Assertions end the process, so those run as death tests, which match
 * the exit code and the text on stderr.
 */
#include <gtest/gtest.h>

#include <string>

#include "zrutl_log.h"
#include "zrutl_test_sink.h"

namespace {

TEST(ZrutlLog, PrefixByFacilityAndLevel) {
    ZrTestSink sink;
    // Longer than the prefix has room for: only the last six digits, 345678, are printed.
    sink.ms = 12345678;
    ZrTestLog log(&sink);
    // A code is facility * 8 + level, so 0x36 is facility 6 at level 6. The level picks the letter
    // and the facility the leading sign.
    struct Case {
        u32 code;
        const char* want;
    } cases[] = {
        {0x36, "#345678I x\n"},      {0x00, "$345678M x\n"},      {5 * 8 + 4, "&345678W x\n"},
        {6 * 8 + 7, "#345678D x\n"}, {1 * 8 + 3, "&345678E x\n"},
    };
    for (auto& c : cases) {
        sink.lines.clear();
        EXPECT_TRUE(log.record.Printf(c.code, "x\n"));
        ASSERT_EQ(sink.lines.size(), 1u);
        EXPECT_EQ(sink.lines[0], c.want);
    }
}

TEST(ZrutlLog, LinesAreCutAtLineFeedsAndKept) {
    ZrTestSink sink;
    ZrTestLog log(&sink);
    // The b has no line feed yet, so it is held back and comes out joined with the c of the next
    // call.
    log.record.Printf(0x36, "a\nb");
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0], "#000000I a\n");
    log.record.Printf(0x36, "c\n1\n2\n3\n");
    ASSERT_EQ(sink.lines.size(), 5u);
    EXPECT_EQ(sink.lines[1], "#000000I bc\n");
    EXPECT_EQ(sink.lines[2], "#000000I 1\n");
    EXPECT_EQ(sink.lines[4], "#000000I 3\n");
}

TEST(ZrutlLog, LinesWithoutPrefix) {
    ZrTestSink sink;
    ZrTestLog log(&sink);
    log.record.Printf(0x36, "--x\n\tt\n~w\n\a\n--\n");
    ASSERT_EQ(sink.lines.size(), 5u);
    EXPECT_EQ(sink.lines[0], "--x\n");
    EXPECT_EQ(sink.lines[1], "\tt\n");
    EXPECT_EQ(sink.lines[2], "~w\n");
    EXPECT_EQ(sink.lines[3], "\a\n");
    // Two dashes alone still get a prefix, unlike the line that starts with --x.
    EXPECT_EQ(sink.lines[4], "#000000I --\n");
}

TEST(ZrutlLog, OverflowMarkAndPieces) {
    ZrTestSink sink;
    ZrTestLog log(&sink);
    std::string big(500, 'z');
    log.record.Printf(0x36, "%s", big.c_str());
    ASSERT_EQ(sink.lines.size(), 2u);
    // 348 characters and the "<" mark: one full piece of 338 with a backslash, then the rest.
    EXPECT_EQ(sink.lines[0], "#000000I " + std::string(338, 'z') + "\\\n");
    EXPECT_EQ(sink.lines[1], "#000000I " + std::string(10, 'z') + "<\n");

    sink.lines.clear();
    std::string k(1000, 'k');
    // WriteLine takes the finished text directly, so nothing is lost to the formatting limit: 338
    // + 338 + 324 makes the full 1000.
    log.record.WriteLine(0x36, k.c_str(), (u32)k.size());
    ASSERT_EQ(sink.lines.size(), 3u);
    EXPECT_EQ(sink.lines[0], "#000000I " + std::string(338, 'k') + "\\\n");
    EXPECT_EQ(sink.lines[1], "#000000I " + std::string(338, 'k') + "\\\n");
    EXPECT_EQ(sink.lines[2], "#000000I " + std::string(324, 'k') + "\n");
}

TEST(ZrutlLog, EnabledByMasksOnlyWhenOn) {
    EXPECT_FALSE(zrutl_log_enabled(0x36));  // no record yet
    ZrTestSink sink;
    // Bit 6 is set in both masks. Code 0x37 then fails on its level 7, and 0x2E on its facility 5.
    ZrTestLog log(&sink, 1u << 6, 1u << 6);
    EXPECT_TRUE(zrutl_log_enabled(0x36));
    EXPECT_FALSE(zrutl_log_enabled(0x37));
    EXPECT_FALSE(zrutl_log_enabled(0x2E));
    EXPECT_TRUE(zrutl_log_enabled(0x136));  // only the low byte counts
    sink.on = false;
    EXPECT_FALSE(zrutl_log_enabled(0x36));
    // Printf refuses by itself as well, even when the caller has not tested the code first.
    EXPECT_FALSE(log.record.Printf(0x36, "x\n"));
    EXPECT_TRUE(sink.lines.empty());
}

TEST(ZrutlLog, BusyWait) {
    ZrTestSink sink;
    sink.step = 1;
    ZrTestLog log(&sink);
    u32 before = sink.ms;
    log.record.BusyWaitMs(199);
    // A wait of 199 has to span at least 200 on the sink's clock, with up to three more allowed.
    EXPECT_GE(sink.ms - before, 200u);
    EXPECT_LE(sink.ms - before, 203u);
}

TEST(ZrutlLogDeath, ClockJumpDuringBusyWaitStops) {
    ZrTestSink sink;
    // The clock moves in steps of 250, far more than the wait of 10, and the wait must end in an
    // assertion.
    sink.step = 250;
    ZrTestLog log(&sink);
    EXPECT_EXIT(log.record.BusyWaitMs(10), testing::ExitedWithCode(2), "Assertion failed in zrutl_utils.cc:");
}

TEST(ZrutlLogDeath, AssertionNamesFileAndLineAndExitsWithTwo) {
    // No record is set up here, so the assertion has to print its text and end the process without
    // a sink.
    EXPECT_EXIT(ZR_ASSERT(1 == 2), testing::ExitedWithCode(2),
                "Assertion failed in zrutl_log_test.cc:[0-9]+");
    ZrTestSink sink;
    ZrTestLog log(&sink);
    EXPECT_EXIT({ log.record.AssertFailedFmt("f.cc", 12, "bad %d\n", 7); }, testing::ExitedWithCode(2),
                "Assertion failed in f.cc:12");
    // The sink sees the text first.
    EXPECT_EXIT(
        {
            struct Loud : ZrTestSink {
                // This override returns, and the process must still end with code 2 after it.
                void AssertFailed(const char*, int, const char* text) override {
                    fprintf(stderr, "sink:%s", text);
                }
            } loud;
            ZrUtlLog r(&loud);
            zrutl_log = &r;
            ZR_ASSERT(false);
        },
        testing::ExitedWithCode(2), "sink:Assertion failed in zrutl_log_test.cc:[0-9]+");
}

}  // namespace
