// The planner on small hand-written control streams: write order completion, single-sector
// signatures, the 60-byte literal/add decision and refusal of streams that do not fit.
#include <gtest/gtest.h>

#include <vector>

#include "qw_plan.h"
#include "test_agent.h"
#include "test_fixtures.h"

using Bytes = std::vector<uint8_t>;

namespace {

alignas(16) uint8_t g_ram[1u << 20];

// Each test writes stream 2 into s2 and stream 3 into s3 value by value, then calls build, which
// plans them with sectors of 0x1000 bytes.
struct Plan : ::testing::Test {
    Bytes s2, s3;
    UpdatePlan et;
    void SetUp() override {
        fx::clear_engine(g_ram, sizeof g_ram, true);
        tqsG.sectorSz = 0x1000;
    }
    static void u16(Bytes& b, uint32_t v) {
        b.push_back((uint8_t)v);
        b.push_back((uint8_t)(v >> 8));
    }
    static void u32(Bytes& b, uint32_t v) {
        u16(b, v & 0xFFFF);
        u16(b, v >> 16);
    }
    // Lays the two streams end to end in the agent's delta. Stream 3 begins where stream 2 stops,
    // so the offsets given to stream_init have to follow the sizes of s2 and s3.
    uint32_t build(uint32_t buffers, int full) {
        test_agent().delta = s2;
        test_agent().delta.insert(test_agent().delta.end(), s3.begin(), s3.end());
        DeltaStream a, b;
        stream_init(&a, 2, 0, 0, (uint32_t)s2.size());
        stream_init(&b, 3, 0, (uint32_t)s2.size(), (uint32_t)s3.size());
        return plan_build(&et, &a, &b, buffers, full);
    }
};

// Stream 3 lists just sectors 2 and 0 of four, so 1 and 3 have to be filled in behind them.
// numOrdered stays at the two listed, while sectorRank covers the completed order: sector 1 stands
// at rank 2.
TEST_F(Plan, WriteOrderIsCompletedInSectorNumberOrder) {
    tqsG.newLen = tqsG.oldLen = 4 * 0x1000;
    u32(s2, 0);
    u32(s2, 0);
    u16(s2, 2);
    u16(s3, 2);
    u16(s3, 0);
    u16(s3, 0xFFFF);
    s3.push_back(2);  // the one buffer's run increment up to the order's length
    u16(s3, 0xFFFF);
    // The four source signatures come before the four target ones, so source sector 3 gets 0x1003
    // and target sector 0 gets 0x1004.
    for (uint32_t i = 0; i < 8; ++i) u32(s3, 0x1000 + i);
    ASSERT_EQ(build(1, 0), 0u);
    EXPECT_EQ(et.numOrdered, 2u);
    const uint16_t want[4] = {2, 0, 1, 3};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(et.sectorOrder[i], want[i]);
    EXPECT_EQ(et.sectorRank[1], 2u);
    EXPECT_EQ(et.oldSectorSigs[3], 0x1003u);
    EXPECT_EQ(et.newSectorSigs[0], 0x1004u);
}

// 200 bytes fit in one sector. Stream 3 then ends after its two end marks without signature words,
// and both values have to come from tqsG.
TEST_F(Plan, OneSectorUsesTheSectionSignatures) {
    tqsG.newLen = tqsG.oldLen = 200;
    tqsG.oldSig = 0xAAAA;
    tqsG.newSig = 0xBBBB;
    u32(s2, 0);
    u32(s2, 0);
    u16(s2, 1);
    u16(s3, 0xFFFF);
    u16(s3, 0xFFFF);
    ASSERT_EQ(build(1, 0), 0u);
    EXPECT_EQ(et.oldSectorSigs[0], 0xAAAAu);
    EXPECT_EQ(et.newSectorSigs[0], 0xBBBBu);
}

// Moves: copy 10, non-copy 59, copy 10; a new chunk; copy 10, non-copy 60, copy 10; a new
// chunk; copy 41 to the end.
void moves_streams(Bytes& s2, Bytes& s3, bool ifs = false) {
    Plan::u32(s2, 3);
    Plan::u32(s2, 3);
    Plan::u16(s2, 1);
    Plan::u16(s3, 0xFFFF);
    if (!ifs) Plan::u16(s3, 0xFFFF);  // no whole-sector runs; IFS mode has no buffer runs here
    // The run lengths must add up to the 200 bytes the tests set as section length: 10 + 59 + 10 =
    // 79, 10 + 60 + 10 = 80, and 41.
    for (uint8_t n : {10, 59, 10, 10, 60, 10, 41}) s2.push_back(n);
    s3.push_back(2);
    s3.insert(s3.end(), {0, 0, 0});
    s3.push_back(2);
    s3.insert(s3.end(), {0, 0, 0});
    s3.push_back(1);
}

TEST_F(Plan, ShortNonCopyRunsAreAddDataLongOnesLiteral) {
    tqsG.newLen = tqsG.oldLen = 200;
    moves_streams(s2, s3);
    ASSERT_EQ(build(1, 1), 0u) << std::hex << tqsG.lastError;
    EXPECT_EQ(et.addTotal, 59u);
    EXPECT_EQ(et.literalTotal, 60u);
    EXPECT_EQ(et.numMoves, 3u);
    EXPECT_EQ(et.moves[1].dst, 79u);
    EXPECT_EQ(et.moves[2].len, 41u);
    // Target byte 100 lies inside the 60-byte non-copy run, which covers bytes 89 to 148.
    EXPECT_EQ(plan_target_to_source(&et, 100), 0);
}

TEST_F(Plan, InIfsModeEveryNonCopyRunIsAddData) {
    tqsG.newLen = tqsG.oldLen = 200;
    tqsG.flags = QW_F_IFS;
    moves_streams(s2, s3, true);
    ASSERT_EQ(build(1, 1), 0u);
    // Both non-copy runs count here, 59 + 60, although the second reaches the length that makes it
    // literal in the test above.
    EXPECT_EQ(et.addTotal, 119u);
    EXPECT_EQ(et.literalTotal, 0u);
}

TEST_F(Plan, StreamsThatDoNotFitAreRefused) {
    struct Case {
        const char* name;
        void (*make)(Bytes&, Bytes&);
    } cases[] = {
        {"sector beyond the section",
         [](Bytes& a, Bytes& b) {
             u32(a, 0), u32(a, 0), u16(a, 1);
             // The section has four sectors, so 9 names none of them.
             u16(b, 9), u16(b, 0xFFFF);
         }},
        {"sector listed twice",
         [](Bytes& a, Bytes& b) {
             u32(a, 0), u32(a, 0), u16(a, 2);
             u16(b, 1), u16(b, 1), u16(b, 0xFFFF);
         }},
        {"more run records than announced",
         [](Bytes& a, Bytes& b) {
             u32(a, 0), u32(a, 0), u16(a, 0);
             u16(b, 1), u16(b, 0xFFFF), b.push_back(1), u16(b, 0xFFFF);
         }},
        {"zero run increment",
         [](Bytes& a, Bytes& b) {
             u32(a, 0), u32(a, 0), u16(a, 4);
             u16(b, 1), u16(b, 0xFFFF), b.push_back(0);
         }},
        {"more moves than announced",
         [](Bytes& a, Bytes& b) {
             moves_streams(a, b);
             // The first word of stream 2 announces the number of moves; 1 is too few for the
             // three that the streams describe.
             put_u32_le(a.data(), 1);
         }},
        {"run past the target end",
         [](Bytes& a, Bytes& b) {
             moves_streams(a, b);
             // Ten header bytes precede the run lengths, so this index is the seventh and last of
             // them, the closing copy run.
             a[10 + 6] = 200;
         }},
    };
    for (auto& c : cases) {
        // The framework runs SetUp once per test, so it is repeated here to start every case from
        // a freshly set up engine.
        SetUp();
        s2.clear();
        s3.clear();
        tqsG.newLen = tqsG.oldLen = 200 + 3 * 0x1000;
        // The case's name picks the section length: the move cases need the 200 bytes their runs
        // add up to, the others four sectors. Renaming a case can therefore change what it tests.
        if (std::string(c.name).find("move") != std::string::npos ||
            std::string(c.name).find("run past") != std::string::npos)
            tqsG.newLen = tqsG.oldLen = 200;
        c.make(s2, s3);
        EXPECT_EQ(build(2, 1), QW_ERR_DELTA_CORRUPT) << c.name;
    }
}

}  // namespace
