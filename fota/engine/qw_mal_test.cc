/*
 * Drives the two-ended pool allocator over a small array and checks where its two ends stand after
 * each call. A test creates a pool on the fixture's array, allocates or releases from either side,
 * then compares the marks in mal_state(), the returned pointers and tqsG.lastError with worked
 * values. The allocator's state is global, so every test calls mal_create before it allocates.
 * Trace lines kept by the test agent are matched as exact text.
 */
#include <gtest/gtest.h>

#include <vector>

#include "qw_internal.h"
#include "test_agent.h"
#include "test_fixtures.h"

namespace {

struct Pool : ::testing::Test {
    // The alignment makes the array's start a multiple of 4, so mal_create(ram, n) does not shift
    // it and offsets from ram are pool offsets.
    alignas(16) uint8_t ram[1024];
    void SetUp() override { fx::clear_engine(); }
    uintptr_t base() const { return (uintptr_t)ram; }
    uint32_t used_start() { return (uint32_t)(mal_state().curr_start - mal_state().start); }
    uint32_t used_end() { return (uint32_t)(mal_state().finish - mal_state().curr_finish); }
};

TEST_F(Pool, CreateRoundsBothEnds) {
    // 1 rounds up to 4 and 1 + 100 = 101 rounds down to 100, which leaves 96 usable bytes.
    mal_create(ram + 1, 100);
    EXPECT_EQ(mal_state().start, base() + 4);
    EXPECT_EQ(mal_state().finish, base() + 100);
    EXPECT_EQ(mal_state().curr_start, mal_state().start);
    EXPECT_EQ(mal_state().curr_finish, mal_state().finish);
}

// A script of two-ended allocations and releases with the ends expected after each step.
TEST_F(Pool, TwoEndedTable) {
    mal_create(ram, 256);
    enum Op { A, E, FREE_START, FREE_FINISH, ALL, TO_START, TO_FINISH };
    struct Step {
        Op op;
        // Request size for A and E, offset from the start for FREE_START, distance back from the
        // finish for FREE_FINISH; the other operations ignore it.
        uint32_t size;
        uint32_t wantStart, wantEnd;
    } steps[] = {
        {A, 5, 8, 0},     {A, 0, 8, 0},    {E, 3, 8, 4},           {E, 0, 8, 4},
        {A, 12, 20, 4},   {E, 16, 20, 20}, {FREE_START, 8, 8, 20}, {FREE_FINISH, 4, 8, 4},
        {A, 244, 252, 4}, {A, 1, 252, 4},  {E, 1, 252, 4},         {TO_FINISH, 0, 252, 0},
        {E, 4, 252, 4},   {E, 1, 252, 4},  {TO_START, 0, 0, 4},    {ALL, 0, 0, 0},
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        const Step& s = steps[i];
        // A successful call does not clear lastError, so without this the failures at steps 9 and
        // 10 would show up in step 12.
        tqsG.lastError = 0;
        void* p = nullptr;
        switch (s.op) {
            case A:
                p = mal_allocate(s.size);
                break;
            case E:
                p = mal_allocate_from_end(s.size);
                break;
            case FREE_START:
                mal_free_start((void*)(base() + s.size));
                break;
            case FREE_FINISH:
                mal_set_free_finish((void*)(mal_state().finish - s.size));
                break;
            case ALL:
                mal_free_all();
                break;
            case TO_START:
                mal_free_to_start();
                break;
            case TO_FINISH:
                mal_free_to_finish();
                break;
        }
        EXPECT_EQ(used_start(), s.wantStart) << "step " << i;
        EXPECT_EQ(used_end(), s.wantEnd) << "step " << i;
        // Releases leave p null and would look like failed allocations here.
        if ((s.op == A || s.op == E) && s.size) {
            // Null with the exhaustion error exactly when the ends did not move.
            bool moved = p != nullptr;
            EXPECT_EQ(tqsG.lastError, moved ? 0u : QW_ERR_NO_MEMORY) << "step " << i;
            EXPECT_EQ(((uintptr_t)p) & 3, 0u) << "step " << i;
        }
    }
}

TEST_F(Pool, ExactFitThenExhaustion) {
    mal_create(ram, 64);
    // A zero-size request moves nothing and returns the current end, which serves as a mark to
    // release to later.
    void* mark = mal_allocate(0);
    EXPECT_EQ(mark, (void*)ram);
    void* endMark = mal_allocate_from_end(0);
    EXPECT_EQ(endMark, (void*)(ram + 64));
    // 40 + 24 = 64 fills the pool: a request equal to the gap still fits, and only a larger one
    // fails.
    EXPECT_NE(mal_allocate(40), nullptr);
    EXPECT_NE(mal_allocate_from_end(24), nullptr);
    EXPECT_EQ(mal_state().curr_start, mal_state().curr_finish);
    EXPECT_EQ(tqsG.lastError, 0u);
    EXPECT_EQ(mal_allocate(1), nullptr);
    EXPECT_EQ(tqsG.lastError, QW_ERR_NO_MEMORY);
    EXPECT_TRUE(test_agent().traced("Tollway: Not enough memory\n"));
    tqsG.lastError = 0;
    EXPECT_EQ(mal_allocate_from_end(1), nullptr);
    EXPECT_EQ(tqsG.lastError, QW_ERR_NO_MEMORY);
    EXPECT_TRUE(test_agent().traced("Tollway: Not enough memory [0x8000001e]\n"));
    EXPECT_EQ(used_start(), 40u);
    EXPECT_EQ(used_end(), 24u);
    // A size near 4 GiB must not wrap into a small request.
    EXPECT_EQ(mal_allocate(0xFFFFFFFFu), nullptr);
    // Rounded up to 4 this is 0x100000000, which would be 0 in 32 bits and would succeed.
    EXPECT_EQ(mal_allocate_from_end(0xFFFFFFFEu), nullptr);
    EXPECT_EQ(used_start(), 40u);
    // Mark and release gives everything back.
    EXPECT_EQ(mal_set_free_start(mark), 1);
    mal_set_free_finish(endMark);
    EXPECT_EQ(used_start(), 0u);
    EXPECT_EQ(used_end(), 0u);
}

TEST_F(Pool, ReleasesOnTheWrongSideAreRefused) {
    mal_create(ram, 128);
    uint8_t* a = (uint8_t*)mal_allocate(32);
    uint8_t* e = (uint8_t*)mal_allocate_from_end(32);
    EXPECT_EQ(mal_set_free_start(e + 4), 0);  // above curr_finish
    EXPECT_EQ(used_start(), 32u);
    // This call returns nothing, so only the unchanged count shows the refusal.
    mal_free_start(e + 4);
    EXPECT_EQ(used_start(), 32u);
    mal_set_free_finish(a);  // below curr_start
    EXPECT_EQ(used_end(), 32u);
    mal_set_free_finish(nullptr);
    EXPECT_EQ(used_end(), 32u);
    EXPECT_EQ(mal_set_free_start(a + 5), 1);  // rounded up to 4
    EXPECT_EQ(used_start(), 8u);
}

TEST_F(Pool, SecondRegionOverflowGoesToThePool) {
    alignas(4) uint8_t region[32];
    mal_create(ram, 256);
    region_create(region, 32);
    uint8_t* r1 = (uint8_t*)region_allocate(20);
    EXPECT_EQ(r1, region);
    // The failed fit moves region_curr past region_finish, which sends later requests to the pool
    // until region_create is called again.
    uint8_t* r2 = (uint8_t*)region_allocate(20);  // does not fit the 12 left
    EXPECT_EQ(r2, ram);
    uint8_t* r3 = (uint8_t*)region_allocate(4);  // would fit, but the region has overrun
    EXPECT_EQ(r3, ram + 20);
    region_create(nullptr, 32);
    EXPECT_EQ(region_allocate(4), (void*)(ram + 24));
    // This also clears the region's pointers, so the global state does not keep pointing at the
    // local array after the test.
    region_create(region, 0);  // a zero size disables it too
    EXPECT_EQ(region_allocate(4), (void*)(ram + 28));
}

TEST_F(Pool, TracesWithFlag) {
    tqsG.flags = QW_F_TRACE_MAL;
    mal_create(ram, 64);
    mal_allocate(5);
    mal_allocate_from_end(6);
    // The positions traced are those before the call; 5 is shown only as its rounded 8, while the
    // call from the end also shows the size requested.
    EXPECT_TRUE(test_agent().traced(
        "Tollway: mal_allocate size 0x00000008 curr_start 0x00000000 curr_finish 0x00000000\n"));
    EXPECT_TRUE(
        test_agent().traced("Tollway: mal_allocate_from_end. request size 0x00000006 size 0x00000008 "
                            "curr_start 0x00000008 curr_finish 0x00000000\n"));
    mal_free_all();
    EXPECT_TRUE(test_agent().traced("Tollway: mal_free_all curr_start 0x00000008 curr_finish 0x00000008\n"));
}

TEST_F(Pool, RamSelfTest) {
    mal_create(ram, 256);
    mal_allocate(16);
    EXPECT_EQ(check_memory(), 0u);
    EXPECT_TRUE(test_agent().traced("Tollway: End of check_memory with succsess\n"));
    // The two words lie just past the 16 allocated bytes, so check_memory overwrites free pool
    // space and not the block handed out.
    EXPECT_EQ(get_u32_le(ram + 16), 4321u);
    EXPECT_EQ(get_u32_le(ram + 20), 1234u);
}

}  // namespace
