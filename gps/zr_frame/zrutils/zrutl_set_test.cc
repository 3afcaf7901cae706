/*
 * Exercises the bit sets, the keyed slot array and the rounding helpers, mostly with values at the
 * edges of words, buffers and int. The death tests run each misuse in a child process and expect
 * exit code 2 with the source file's name in the output, so objects in the parent stay unchanged.
 */
#include "zrutl_set.h"

#include <math.h>

#include <gtest/gtest.h>

#include "zrutl_test_sink.h"

namespace {

TEST(ZrutlSet, CountShiftAndString) {
    ZrUtlSet96 s;
    EXPECT_EQ(s.Count(), 0);
    s.Fill();
    EXPECT_EQ(s.Count(), 96);
    EXPECT_TRUE(s.IsFull());
    s.Clear();
    s.Insert(31);
    // Member 31 is the top bit of word 0, so this shift must carry into word 1.
    ZrUtlSet96 t = s << 1;
    EXPECT_TRUE(t.IsMember(32));
    EXPECT_EQ(t.Count(), 1);
    s.Clear();
    s.Insert(95);
    // Member 95 has no higher word to move to and is lost.
    EXPECT_TRUE((s << 1).IsEmpty());

    ZrUtlSet96 m;
    m.Insert(3);
    m.Insert(12);
    m.Insert(100 - 32);
    char buf[16];
    m.ToString(buf, sizeof buf, ',');
    EXPECT_STREQ(buf, "3,12,68");
    // Five chars hold "3,12" and its NUL exactly; no part of 68 may appear.
    m.ToString(buf, 5, ',');
    EXPECT_STREQ(buf, "3,12");
    // One byte leaves room for the NUL alone.
    m.ToString(buf, 1, ',');
    EXPECT_STREQ(buf, "");

    u32 words[4];
    ZrUtlSet big;
    big.Init(words, 4);
    big.Insert(1);
    big.Insert(5);
    big.Insert(17);
    // Lies in word 3, beyond what a 96-bit set can hold.
    big.Insert(100);
    char b2[32];
    big.ToString(b2, sizeof b2, ',');
    EXPECT_STREQ(b2, "1,5,17,100");
}

TEST(ZrutlSet, Algebra) {
    ZrUtlSet96 a(0x0F), b(0x3C);
    EXPECT_EQ((a | b).GetWord(0), 0x3Fu);
    EXPECT_EQ((a & b).GetWord(0), 0x0Cu);
    EXPECT_EQ((a ^ b).GetWord(0), 0x33u);
    // 96 - 4: the two upper words are complemented as well.
    EXPECT_EQ((~a).Count(), 92);
    EXPECT_TRUE(a.Intersects(b));
    ZrUtlSet96 c(0x30);
    EXPECT_TRUE(a.IsDisjoint(c));
    EXPECT_TRUE(b.Contains(c));
    // Containment is one-way: 0x30 lacks bits 2 and 3 of 0x3C.
    EXPECT_FALSE(c.Contains(b));
    ZrUtlSet96 d(a);
    EXPECT_TRUE(d.Equals(a));
    d.Insert(64);
    EXPECT_FALSE(d.Equals(a));
    EXPECT_FALSE(a.IsMember(64));  // the copy has its own words
    d.IntersectWith(b);
    EXPECT_EQ(d.GetWord(0), 0x0Cu);
    // Member 64 goes because b's word 2 is zero.
    EXPECT_EQ(d.GetWord(2), 0u);
    EXPECT_EQ(ZrUtlSet96(0x1234).FirstByte(), 0x34);
    EXPECT_EQ(a.ByteSize(), 12u);
    ZrUtlSet32 one(5);
    EXPECT_EQ(one.Count(), 2);
}

TEST(ZrutlSet, IteratorWorksOnACopy) {
    ZrUtlSet96 s;
    s.Insert(2);
    s.Insert(40);
    s.Insert(95);
    ZrUtlSetIter it;
    it.Init(s);
    // Clearing the source here must not affect the walk below.
    s.Clear();
    std::vector<int> got;
    for (; !it.AtEnd(); it.Next()) got.push_back(it.Current());
    EXPECT_EQ(got, (std::vector<int>{2, 40, 95}));
    ZrUtlSet96 empty;
    it.Init(empty);
    EXPECT_TRUE(it.AtEnd());
    // An empty set puts the cursor on the end position at once, 3 * 32.
    EXPECT_EQ(it.Current(), 96);
}

TEST(ZrutlSet, LogSetContinuesTheLine) {
    ZrTestSink sink;
    ZrTestLog log(&sink);
    ZrUtlSet96 s;
    s.Insert(3);
    s.Insert(17);
    // The three writes must join into one line with a single prefix.
    log.record.Printf(0x36, "sats: ");
    zrutl_log_set(s, 0x36);
    log.record.Printf(0x36, "\n");
    ASSERT_EQ(sink.lines.size(), 1u);
    EXPECT_EQ(sink.lines[0], "#000000I sats: 03 17 \n");
}

TEST(ZrutlSetDeath, Misuse) {
    ZrUtlSet96 a;
    u32 w[1];
    ZrUtlSet one;
    one.Init(w, 1);
    EXPECT_EXIT(a.Insert(96), testing::ExitedWithCode(2), "zrutl_set.cc");
    // Three words against one: sets of unequal size assert instead of comparing as different.
    EXPECT_EXIT(a.Equals(one), testing::ExitedWithCode(2), "zrutl_set.cc");
    EXPECT_EXIT(one.Init(nullptr, 1), testing::ExitedWithCode(2), "zrutl_set.cc");
    u32 five[5];
    ZrUtlSet s5;
    s5.Init(five, 5);
    ZrUtlSetIter it;
    // The iterator has room for four words, so five must stop it.
    EXPECT_EXIT(it.Init(s5), testing::ExitedWithCode(2), "zrutl_set.cc");
}

struct Elem {
    u32 a, b;
};

TEST(ZrutlArray, InsertFindRemoveReuse) {
    Elem elems[2];
    u8 map[10], order[2];
    ZrUtlArray arr;
    // Ten keys, 1 to 10, share two slots.
    arr.Init(elems, sizeof(Elem), 1, map, 10, order, 2);
    Elem* A = (Elem*)arr.Insert(1);
    Elem* B = (Elem*)arr.Insert(2);
    ASSERT_TRUE(A && B);
    EXPECT_EQ(A->a, 0u);  // zero-filled
    A->a = 11;
    EXPECT_EQ(arr.Insert(1), A);  // present: unchanged
    EXPECT_EQ(A->a, 11u);
    // Both slots are taken, so a third key gets null.
    EXPECT_EQ(arr.Insert(3), nullptr);
    EXPECT_EQ(arr.Find(2), B);
    EXPECT_EQ(arr.Find(5), nullptr);
    arr.Remove(1);
    EXPECT_EQ(arr.Find(1), nullptr);
    EXPECT_EQ(arr.Insert(3), A);  // A's slot again
    arr.Remove(9);                // absent: nothing
    ZrUtlArrayIter it;
    it.Init(arr);
    std::vector<u32> keys;
    while (it.HasNext()) keys.push_back(it.Next());
    EXPECT_EQ(keys, (std::vector<u32>{3, 2}));
}

TEST(ZrutlArray, IterationMostRecentFirst) {
    Elem elems[4];
    u8 map[8], order[4];
    ZrUtlArray arr;
    arr.Init(elems, sizeof(Elem), 0, map, 8, order, 4);
    for (u32 k : {5u, 1u, 7u}) arr.Insert(k);
    ZrUtlArrayIter it;
    it.Init(arr);
    std::vector<u32> keys;
    while (it.HasNext()) keys.push_back(it.Next());
    EXPECT_EQ(keys, (std::vector<u32>{7, 1, 5}));
    arr.Remove(5);
    it.Init(arr);
    keys.clear();
    while (it.HasNext()) keys.push_back(it.Next());
    // 7 moved into the entry that 5 vacated at the end of the table, so it now comes after 1.
    EXPECT_EQ(keys, (std::vector<u32>{1, 7}));
}

TEST(ZrutlArrayDeath, KeyOutsideRange) {
    Elem elems[2];
    u8 map[4], order[2];
    ZrUtlArray arr;
    arr.Init(elems, sizeof(Elem), 10, map, 4, order, 2);
    // With base 10 and range 4 the keys are 10 to 13, so 14 and 9 miss on either side.
    EXPECT_EXIT(arr.Insert(14), testing::ExitedWithCode(2), "zrutl_set.cc");
    EXPECT_EXIT(arr.Find(9), testing::ExitedWithCode(2), "zrutl_set.cc");
    // A range of 256 doesn't fit the u8 that stores it.
    EXPECT_EXIT(arr.Init(elems, 8, 0, map, 256, order, 2), testing::ExitedWithCode(2), "zrutl_set.cc");
}

TEST(ZrutlArith, Rounding) {
    struct Case {
        int got, want;
    } cases[] = {
        {zrutl_round(2.5), 3},  {zrutl_round(-2.5), -3},    {zrutl_round(0.0), 0},
        {zrutl_round(2.49), 2}, {zrutl_floor(-1.5), -2},    {zrutl_floor(1.5), 1},
        {zrutl_ceil(1.2), 2},   {zrutl_ceil(-0.5), 0},      {zrutl_ceil(-1.5), 0},
        {zrutl_ceil(3.0), 3},   {zrutl_min_int(3, -1), -1}, {zrutl_max_int(3, -1), 3},
        {zrutl_abs_int(-4), 4}, {zrutl_abs_s16(-7), 7},
    };
    for (auto& c : cases) EXPECT_EQ(c.got, c.want);
    // Out of range (a chip word scaled up) saturates instead of wrapping or trapping.
    const int hi = 2147483647, lo = -hi - 1;
    // The last two rows lie within one of the limits: 2147483646.6 + 0.5 already passes hi, so
    // round saturates while floor stays at 2147483646.
    struct Wide {
        double x;
        int round, floor, ceil;
    } wide[] = {
        {4.1e9, hi, hi, hi},
        {-4.01e9, lo, lo, lo},
        {1e300, hi, hi, hi},
        {-1e300, lo, lo, lo},
        {NAN, 0, 0, 0},
        {2147483646.6, hi, 2147483646, hi},
        {-2147483647.6, lo, lo, -2147483646},
    };
    for (const Wide& w : wide) {
        EXPECT_EQ(zrutl_round(w.x), w.round) << w.x;
        EXPECT_EQ(zrutl_floor(w.x), w.floor) << w.x;
        EXPECT_EQ(zrutl_ceil(w.x), w.ceil) << w.x;
    }
    EXPECT_EQ(zrutl_fabs_double(-2.5), 2.5);
    EXPECT_EQ(zrutl_square(3.0), 9.0);
    EXPECT_EQ(zrutl_min_u32(1, 2), 1u);
    EXPECT_EQ(zrutl_max_double(1.0, 2.0), 2.0);
}

}  // namespace
