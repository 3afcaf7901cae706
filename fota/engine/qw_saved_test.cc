/*
 * Checks the engine's sort routine and the table of saved section states kept in the pool. The
 * sort tests run generated key patterns through cmp_key, which takes the compared length from the
 * global key_size, so that has to be set before each sort. The state tests work through the live
 * state tqsG: they reserve slots, fill tqsG field by field and save it to a slot, then sort,
 * search, load or apply the slots and look at both sides. Slots must be reserved before a save,
 * since a save without them is refused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "qw_internal.h"
#include "test_fixtures.h"

namespace {

uint32_t key_size;  // compared prefix of an element, in bytes (big-endian key)
uint32_t compares;

// Looks at the leading key_size bytes alone, so elements that differ just in their tags count as
// equal and may end up in any order among themselves.
int32_t cmp_key(const void* a, const void* b) {
    ++compares;
    return std::memcmp(a, b, key_size);
}

// The generator is seeded from n, so the same kind and n give the same values in every run. For n
// = 6, "organ" gives 0, 1, 2, 3, 2, 1. A kind that matches none of the names gets the full-range
// random values.
std::vector<uint32_t> pattern(const char* kind, uint32_t n) {
    std::vector<uint32_t> v(n);
    std::mt19937 rng(n * 31 + 5);
    for (uint32_t i = 0; i < n; ++i) {
        if (!std::strcmp(kind, "ascending"))
            v[i] = i;
        else if (!std::strcmp(kind, "descending"))
            v[i] = n - i;
        else if (!std::strcmp(kind, "equal"))
            v[i] = 9;
        else if (!std::strcmp(kind, "organ"))
            v[i] = i < n / 2 ? i : n - i;
        else if (!std::strcmp(kind, "few"))
            v[i] = rng() % 3;
        else
            v[i] = rng();
    }
    return v;
}

// Elements of `size` bytes: the key in the first bytes (big-endian, so memcmp orders it),
// then a tag that is never compared; the base may be misaligned (byte swap mode).
TEST(EngineQuicksort, SortsEveryShapeAndKeepsTheElements) {
    const char* kinds[] = {"ascending", "descending", "equal", "organ", "few", "random"};
    // The counts 0 and 1 cover the calls where there is nothing to sort.
    const uint32_t counts[] = {0, 1, 2, 6, 7, 8, 40, 41, 100, 1000};
    // Where size equals key the element has no tag, so the final comparison can then find lost or
    // altered keys but cannot tell equal elements apart.
    const struct {
        uint32_t size, key, misalign;
    } shapes[] = {{1, 1, 0}, {3, 2, 0}, {4, 4, 0}, {4, 4, 1}, {8, 4, 0}, {12, 4, 0}, {12, 4, 2}};
    for (auto& sh : shapes)
        for (const char* kind : kinds)
            for (uint32_t n : counts) {
                SCOPED_TRACE(std::string(kind) + " n=" + std::to_string(n) +
                             " size=" + std::to_string(sh.size) + " misalign=" + std::to_string(sh.misalign));
                std::vector<uint32_t> keys = pattern(kind, n);
                // The 8 spare bytes leave room for the misaligned base, which is shifted by at
                // most 2, and keep the buffer non-empty when n is 0.
                std::vector<uint8_t> buf(n * sh.size + 8);
                uint8_t* base = buf.data() + sh.misalign;
                std::vector<std::vector<uint8_t>> elems;
                for (uint32_t i = 0; i < n; ++i) {
                    std::vector<uint8_t> e(sh.size);
                    uint32_t k = keys[i];
                    // Just the low sh.key bytes of the value are stored, highest first: 0x0103
                    // with a 2-byte key becomes 01 03. With a 1-byte key the values wrap, so 256
                    // is stored as 0 and a long "ascending" input is really a repeated ramp with
                    // many duplicates.
                    for (uint32_t b = 0; b < sh.key; ++b) e[b] = (uint8_t)(k >> (8 * (sh.key - 1 - b)));
                    for (uint32_t b = sh.key; b < sh.size; ++b) e[b] = (uint8_t)(i * 7 + b);
                    std::memcpy(base + i * sh.size, e.data(), sh.size);
                    elems.push_back(e);
                }
                key_size = sh.key;
                quicksort(base, n, sh.size, cmp_key);
                std::vector<std::vector<uint8_t>> got;
                for (uint32_t i = 0; i < n; ++i)
                    got.emplace_back(base + i * sh.size, base + (i + 1) * sh.size);
                // Neighbours may be equal and the tags are left out of the check, so the sort is
                // not required to be stable.
                for (uint32_t i = 1; i < n; ++i)
                    ASSERT_LE(std::memcmp(got[i - 1].data(), got[i].data(), sh.key), 0) << "at " << i;
                // Sorting both lists by their full bytes compares them as multisets, tags
                // included. This has to follow the order check above, because it destroys the
                // order the engine produced.
                std::sort(got.begin(), got.end());
                std::sort(elems.begin(), elems.end());
                EXPECT_TRUE(got == elems) << "elements lost or changed";
            }
}

// Seven equal keys: the pivot (the middle one) goes to the front, the partition exchanges
// nothing and the closing insertion sort moves nothing: only elements 0 and 3 trade places.
TEST(EngineQuicksort, SevenEqualKeysOnlyMoveThePivot) {
    uint8_t e[7][2];
    for (int i = 0; i < 7; ++i) {
        e[i][0] = 5;
        e[i][1] = (uint8_t)i;
    }
    key_size = 1;
    quicksort(e, 7, 2, cmp_key);
    // Pins the exact permutation and not merely a sorted result: a sort that exchanged equal keys
    // while partitioning would still be ordered, but would fail here.
    const uint8_t tags[7] = {3, 1, 2, 0, 4, 5, 6};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(e[i][0], 5);
        EXPECT_EQ(e[i][1], tags[i]) << i;
    }
}

// Fixture with an engine of its own for each test. keep() puts section i into slot i with the
// resume point 100 + i, so a test can tell from the resume point which section a slot's state came
// from, even after sorting.
struct SavedStates : ::testing::Test {
    fx::ClearedEngine engine;
    void keep(const std::vector<uint32_t>& starts) {
        // Reserving again within one test starts a new set of slots, which the tests that loop
        // over several cases rely on. A failed assertion here leaves keep() but not the calling
        // test.
        ASSERT_EQ(alloc_section_contexts((uint32_t)starts.size()), 0u);
        for (uint32_t i = 0; i < starts.size(); ++i) {
            tqsG.curSection = (uint16_t)i;
            tqsG.imageStart = starts[i];
            tqsG.resumePoint = 100 + i;
            ASSERT_EQ(save_section(i), 0u);
        }
    }
};

// The sort orders by the signed difference of the starts, so a start 2 GiB or more above
// another sorts below it; find_section_slot then finds each section by its saved number.
TEST_F(SavedStates, SortByStartAndFindBySectionNumber) {
    // In the first case section 1 has the lowest start, then section 2, then section 0, so
    // sections 0, 1, 2 are found in slots 2, 0, 1. In the third, 0x90000000 minus 0 is -1879048192
    // as a signed number, which puts section 1 in front.
    const struct {
        std::vector<uint32_t> starts;
        std::vector<uint32_t> sortedStarts;
        std::vector<int32_t> slotOfSection;  // for sections 0 .. n (n: none)
    } cases[] = {
        {{0x20000, 0x0, 0x10000}, {0x0, 0x10000, 0x20000}, {2, 0, 1, -1}},
        {{0x0, 0x40000}, {0x0, 0x40000}, {0, 1, -1}},
        {{0x0, 0x90000000u}, {0x90000000u, 0x0}, {1, 0, -1}},
        {{0x80000}, {0x80000}, {0, -1}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.starts.size());
        keep(c.starts);
        sort_sections();
        // The cases shrink from three sections to one, so this also shows that slots of an earlier
        // case do not linger.
        ASSERT_EQ(section_context_count(), c.starts.size());
        for (uint32_t i = 0; i < c.sortedStarts.size(); ++i) {
            EXPECT_EQ(section_context(i)->imageStart, c.sortedStarts[i]) << i;
            // The whole state moved with its start.
            EXPECT_EQ(section_context(i)->resumePoint, 100u + section_context(i)->curSection);
        }
        // Runs one past the last section: a number that no slot was saved under must give -1.
        for (uint32_t s = 0; s < c.slotOfSection.size(); ++s)
            EXPECT_EQ(find_section_slot(s), c.slotOfSection[s]) << s;
    }
}

TEST_F(SavedStates, NothingKept) {
    // With no slots reserved the search answers 0 for whatever number is asked here, unlike the -1
    // it gives when slots exist but none matches. Callers cannot take 0 as proof that a slot is
    // there.
    EXPECT_EQ(find_section_slot(0), 0);
    EXPECT_EQ(find_section_slot(3), 0);
    EXPECT_EQ(section_context(0), nullptr);
    EXPECT_EQ(save_section(0), QW_ERR_INVALID_OP);
    EXPECT_EQ(store_section_resume(), QW_ERR_INVALID_OP);
    EXPECT_EQ(apply_kept_sections(nullptr), QW_ERR_INVALID_OP);
    EXPECT_EQ(tqsG.lastError, QW_ERR_INVALID_OP);
    EXPECT_EQ(alloc_section_contexts(0), QW_ERR_NO_MEMORY);
    // More sections than the pool holds.
    EXPECT_EQ(alloc_section_contexts(sizeof engine.pool / sizeof(TqsG) + 1), QW_ERR_NO_MEMORY);
    // The refused reservations above must leave the count at zero and not at the number asked for.
    EXPECT_EQ(section_context_count(), 0u);
}

TEST_F(SavedStates, SaveAndLoadKeepTheRunsProgress) {
    keep({0x0, 0x40000});
    // Both fields are changed after the save. Loading slot 1 must overwrite imageStart with the
    // saved 0x40000 but leave prog.finishedTarget at 77, because progress belongs to the run and
    // not to a section.
    tqsG.imageStart = 0x123;
    tqsG.prog.finishedTarget = 77;
    ASSERT_EQ(load_section(1), 0u);
    EXPECT_EQ(tqsG.imageStart, 0x40000u);
    EXPECT_EQ(tqsG.resumePoint, 101u);
    EXPECT_EQ(tqsG.curSection, 1u);
    EXPECT_EQ(tqsG.prog.finishedTarget, 77u);
    EXPECT_EQ(load_section(2), QW_ERR_INVALID_OP);
    EXPECT_EQ(save_section(2), QW_ERR_INVALID_OP);
}

TEST_F(SavedStates, OneSectionIsTheLiveState) {
    keep({0x80000});
    tqsG.imageStart = 0x5;
    // The call reports success although it copies nothing back, so the altered imageStart
    // survives.
    EXPECT_EQ(load_section(0), 0u);
    EXPECT_EQ(tqsG.imageStart, 0x5u) << "a single section is not loaded back";
}

TEST_F(SavedStates, ResumePointGoesToTheCurrentSectionsSlot) {
    keep({0x0, 0x40000, 0x80000});
    // keep() leaves slot i holding section i, so the section number serves as slot index below.
    // Section 3 has no slot, and its resume point must be refused.
    const struct {
        uint16_t section;
        uint32_t resume;
        uint32_t result;
    } cases[] = {{1, 0x55, 0}, {0, 0x7FFFFFFF, 0}, {2, 3, 0}, {3, 9, QW_ERR_INVALID_OP}};
    for (auto& c : cases) {
        tqsG.curSection = c.section;
        tqsG.resumePoint = c.resume;
        EXPECT_EQ(store_section_resume(), c.result) << c.section;
        if (c.result == 0) {
            EXPECT_EQ(section_context(c.section)->resumePoint, c.resume);
        }
    }
    // The later stores for sections 0 and 2 must not have touched the slot of section 1.
    EXPECT_EQ(section_context(1)->resumePoint, 0x55u);
}

TEST_F(SavedStates, ApplyKeptPlainSections) {
    keep({0x40000, 0x0});
    // After sorting, slot 0 holds section 1 and slot 1 holds section 0. Ending on section 1
    // therefore shows that the sections are applied by their number and not in slot order.
    sort_sections();
    int ctx;
    tqsG.prog.finishedTarget = 9;
    EXPECT_EQ(apply_kept_sections(&ctx), 0u);
    EXPECT_EQ(tqsG.curSection, 1u);
    EXPECT_EQ(tqsG.imageStart, 0x0u) << "the last section applied is section 1";
    EXPECT_EQ(tqsG.userCtx, &ctx);
    EXPECT_EQ(tqsG.prog.finishedTarget, 9u);
}

// A kept compressed section was written by the one-pass run that kept it: operation 100
// selects its type's codecs again and marks it done; a type without codecs, or a section
// number without a slot, stops the operation.
TEST_F(SavedStates, ApplyKeptSectionsByKind) {
    const struct {
        const char* what;
        uint16_t secondSection;
        uint8_t compress;
        uint32_t result;
    } cases[] = {
        {"a section number without a slot", 5, 0, QW_ERR_INVALID_OP},
        {"a compressed section", 1, 3, 0},
        {"a two-layer section", 1, 11, 0},
        {"a compression type without codecs", 1, 2, QW_ERR_UNSUPPORTED_COMPRESSION},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        keep({0x0, 0x40000});
        // Overwrites slot 1 with the case's variant. With secondSection 5 the slots hold sections
        // 0 and 5, so the search for section 1 fails.
        tqsG.curSection = c.secondSection;
        tqsG.compressType = c.compress;
        tqsG.resumePoint = 6;
        ASSERT_EQ(save_section(1), 0u);
        EXPECT_EQ(apply_kept_sections(nullptr), c.result);
        // The engine is not rebuilt between cases, so the 0 expected after the first case's
        // failure shows that an old error does not stick.
        EXPECT_EQ(tqsG.lastError, c.result);
        if (c.result == 0) {
            EXPECT_EQ(section_context(1)->resumePoint, 0x7FFFFFFFu);
        }
    }
}

}  // namespace

namespace {

TEST_F(SavedStates, ExtentsFollowThePreviousSectionsRoundedEnd) {
    // In the first case 0x1800 rounds up to 0x2000. The third section starts at 0x2800, below the
    // previous rounded end 0x3000, so it is moved to 0x3000, and its end 0x3800 becomes 0x4000. In
    // the last case the end would be 0x100000001, which does not fit 32 bits.
    const struct Case {
        const char* what;
        uint32_t sectorSz;
        std::vector<std::pair<uint32_t, uint32_t>> sections;  // imageStart, newLen
        std::vector<SectionExtent> want;
        uint32_t result;
    } cases[] = {
        {"apart, overlapping and adjoining",
         0x1000,
         {{0x0, 0x1800}, {0x2000, 0x100}, {0x2800, 0x1000}},
         {{0x0, 0x2000, 0x2000}, {0x2000, 0x3000, 0x1000}, {0x3000, 0x4000, 0x1000}},
         0},
        {"a gap stays a gap",
         0x40000,
         {{0x40000, 0x40000}, {0x100000, 1}},
         {{0x40000, 0x80000, 0x40000}, {0x100000, 0x140000, 0x40000}},
         0},
        {"an empty section",
         0x1000,
         {{0x1000, 0}, {0x1000, 0x1000}},
         {{0x1000, 0x1000, 0}, {0x1000, 0x2000, 0x1000}},
         0},
        {"past 4 GiB", 0x1000, {{0xFFFFF000u, 0x1001}}, {}, QW_ERR_INVALID_OP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(alloc_section_contexts((uint32_t)c.sections.size()), 0u);
        for (uint32_t i = 0; i < c.sections.size(); ++i) {
            tqsG.curSection = (uint16_t)i;
            tqsG.imageStart = c.sections[i].first;
            tqsG.newLen = c.sections[i].second;
            ASSERT_EQ(save_section(i), 0u);
        }
        // Set after the slots were saved, so the rounding has to follow the live sector size: in
        // the second case the slots still carry the 0x1000 of the first.
        tqsG.sectorSz = c.sectorSz;
        std::vector<SectionExtent> got(c.sections.size());
        ASSERT_EQ(section_extents(got.data(), (uint32_t)got.size()), c.result);
        for (uint32_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ(got[i].start, c.want[i].start) << i;
            EXPECT_EQ(got[i].end, c.want[i].end) << i;
            EXPECT_EQ(got[i].size, c.want[i].size) << i;
        }
        if (!c.sections.empty()) {
            // An output array one entry too short is refused, including an array with no entries
            // when there is a single section.
            EXPECT_EQ(section_extents(got.data(), (uint32_t)c.sections.size() - 1), QW_ERR_INVALID_OP)
                << "no room";
        }
    }
}

}  // namespace

// The pool gives 4-byte aligned memory; the saved states hold pointers and must still be
// placed where a 64-bit host can read them.
TEST_F(SavedStates, StatesArePlacedOnPointerAlignmentInAFourAlignedPool) {
    mal_create(engine.pool + 4, sizeof engine.pool - 8);  // both ends 4 but not 8 aligned
    ASSERT_EQ(alloc_section_contexts(3), 0u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ((uintptr_t)section_context(i) % alignof(TqsG), 0u);
        // Sections are saved in reverse, section 2 into slot 0, so the searches below cannot
        // succeed by returning the section number itself.
        tqsG.curSection = (uint16_t)(2 - i);
        ASSERT_EQ(save_section(i), 0u);
    }
    EXPECT_EQ(find_section_slot(0), 2);
    EXPECT_EQ(find_section_slot(2), 0);
}
