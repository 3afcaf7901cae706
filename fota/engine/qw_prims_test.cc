/*
 * Checks the engine primitives against tables of hand-worked cases: bisections, the gap walker,
 * the block cache, the carry-record list and the saved section maps. The bisections share one
 * contract, the last entry whose key does not exceed the value, and differ in how the key is
 * formed. Most of the primitives report trouble through the global tqsG.lastError, so it has to be
 * 0 before a check that expects success or a particular code. The cache, record and map tests also
 * take their sizes and buffers from tqsG, which is why their fixtures put it into a known state
 * first. Saved sections copy that same global record and the live map pair, so live values are set
 * before a save and compared after a load.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qw_prims.h"
#include "test_fixtures.h"

namespace {

/* ---- bisections ---- */

MapRegion region_at(uint32_t start, const uint32_t* blocks = nullptr) {
    // Value initialisation zeroes the fields a test does not set, so a lookup sees only the start
    // and the block pointer given here.
    MapRegion r{};
    r.uncompStart = start;
    r.blocks = blocks;
    return r;
}

// The result is the index of the last region whose start is not above the value, or -1 before the
// first region. Equal starts resolve to the later one: 0x100 is the start of regions 1 and 2 and
// gives 2.
TEST(EngineBisect, RegionsByUncompressedStart) {
    const MapRegion regions[] = {region_at(0x10), region_at(0x100), region_at(0x100), region_at(0x400)};
    const struct {
        uint32_t v;
        int32_t want;
    } cases[] = {{0, -1},    {0xF, -1},  {0x10, 0},  {0xFF, 0},
                 {0x100, 2}, {0x3FF, 2}, {0x400, 3}, {0xFFFFFFFFu, 3}};
    for (auto& c : cases) EXPECT_EQ(find_region(regions, 4, c.v), c.want) << std::hex << c.v;
    EXPECT_EQ(find_region(regions, 0, 0x500), -1);
    // A null array counts as empty even when the count says 4.
    EXPECT_EQ(find_region(nullptr, 4, 0x500), -1);
    // Keys are unsigned: a start with bit 31 set sorts last.
    const MapRegion high[] = {region_at(0x10), region_at(0x80000000u)};
    EXPECT_EQ(find_region(high, 2, 0x7FFFFFFF), 0);
    EXPECT_EQ(find_region(high, 2, 0x80000000u), 1);
}

TEST(EngineBisect, RegionsInTheBlockExpandedView) {
    // The entries stay zero because only their addresses matter: a region's block index is its
    // blocks pointer minus table, and each block before it moves the key up by 12.
    uint32_t table[10] = {};
    // Keys: 0 + 12 x 0, 0x10 + 12 x 2 = 0x28, 0x20 + 12 x 5 = 0x5C, and a region without blocks
    // counts as block 0.
    const MapRegion regions[] = {region_at(0, table), region_at(0x10, table + 2), region_at(0x20, table + 5),
                                 region_at(0x60)};
    const struct {
        uint32_t v;
        int32_t want;
    } cases[] = {{0, 0}, {0x27, 0}, {0x28, 1}, {0x5B, 1}, {0x5C, 2}, {0x5F, 2}, {0x60, 3}, {0xFFFFFFFFu, 3}};
    for (auto& c : cases) EXPECT_EQ(find_region_expanded(regions, 4, table, c.v), c.want) << std::hex << c.v;
    // By plain start the same value lands elsewhere.
    EXPECT_EQ(find_region(regions, 4, 0x28), 2);
    // The only key is 8 + 12 x 1 = 20, so 19 still lies before the first region although the plain
    // start, 8, is below it.
    const MapRegion late[] = {region_at(8, table + 1)};
    EXPECT_EQ(find_region_expanded(late, 1, table, 19), -1);
    EXPECT_EQ(find_region_expanded(late, 1, table, 20), 0);
}

TEST(EngineBisect, PiecesByTargetPosition) {
    // A move is source position, target position and length, and a piece starts with its move's
    // index and a skip. The piece's key is the move's target position plus the skip, so {0, 40}
    // has the key 5 + 40 = 45 and {1, 10} has 105 + 10 = 115. The last move closes the list and is
    // not part of the count of 2 passed below, yet a piece may name it.
    const PlanMove moves[] = {{0, 5, 100}, {200, 105, 50}, {0x7FFFFFFF, 0x7FFFFFFF, 0}};
    // The leading piece's skip is minus the first move's target position: its key is 0.
    const MovePiece pieces[] = {{0, (uint32_t)-5, 0, -1, 0, 0, 0}, {0, 40, 0, -1, 0, 0, 0},
                                {0, 40, 0, -1, 0, 0, 0},           {1, 0, 0, -1, 0, 0, 0},
                                {1, 10, 0, -1, 0, 0, 0},           {2, 0, 0, -1, 0, 0, 0}};
    const struct {
        uint32_t v;
        int32_t want;
    } cases[] = {{0, 0},   {44, 0},         {45, 2},         {104, 2},        {105, 3},
                 {115, 4}, {0x7FFFFFFE, 4}, {0x7FFFFFFF, 5}, {0xFFFFFFFFu, 5}};
    for (auto& c : cases) {
        tqsG.lastError = 0;
        EXPECT_EQ(find_piece(pieces, 6, moves, 2, c.v), c.want) << c.v;
        EXPECT_EQ(tqsG.lastError, 0u);
    }
    // Without the leading piece a position before the first piece gives the entry before it.
    EXPECT_EQ(find_piece(pieces + 1, 5, moves, 2, 44), -1);
    // A piece that names a move past the closing one was not built from this plan.
    const MovePiece bad[] = {{0, 0, 0, -1, 0, 0, 0}, {3, 0, 0, -1, 0, 0, 0}};
    tqsG.lastError = 0;
    // A result of -1 is also the normal answer for a position before the first piece; only
    // lastError tells the two apart.
    EXPECT_EQ(find_piece(bad, 2, moves, 2, 50), -1);
    EXPECT_EQ(tqsG.lastError, QW_ERR_DELTA_CORRUPT);
    tqsG.lastError = 0;
}

TEST(EngineBisect, RangeEntriesByStartAndByKey) {
    // A framed list: leading entry, three ranges, closing entry.
    const RangeEntry list[] = {{0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu},
                               {0x100, 0x200, 5, 0},
                               {0x300, 0x380, 7, 0},
                               {0x300, 0x390, 9, 8},
                               {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0xFFFFFFFFu}};
    // The functions take a pointer past the leading entry and a count that includes the closing
    // one. A value below the first start yields the entry before that pointer, so the leading
    // entry must really be in memory.
    const RangeEntry* first = list + 1;
    const struct {
        uint32_t v;
        int byStart, byKey;
    } cases[] = {{0, 0, 2},     {0x50, 0, 3},  {0x100, 1, 3},       {7, 0, 2},          {8, 0, 3},
                 {0x2FF, 1, 3}, {0x300, 3, 3}, {0xFFFFFFFEu, 3, 3}, {0xFFFFFFFFu, 4, 4}};
    // The start is the first field and the key the fourth. For 8 no start is low enough, which
    // gives the leading entry, while the keys 0, 0, 8 give the third range; for 7 the key search
    // stops at the second.
    for (auto& c : cases) {
        EXPECT_EQ(find_range_by_start(first, 4, c.v), list + c.byStart) << std::hex << c.v;
        EXPECT_EQ(find_range_by_key(first, 4, c.v), list + c.byKey) << std::hex << c.v;
    }
    EXPECT_EQ(find_range_by_start(nullptr, 4, 0x100), nullptr);
    EXPECT_EQ(find_range_by_key(nullptr, 4, 0x100), nullptr);
    EXPECT_EQ(find_range_by_start(first, 0, 0x100), list) << "an empty list gives the leading entry";
}

/* ---- gap walker ---- */

struct Gaps : ::testing::Test {
    // Chunk 0: moves over [10, 20) and [30, 35); chunk 1 from 50: [50, 60) and [70, 80).
    PlanMove moves[5] = {{10, 0, 10}, {30, 10, 5}, {50, 100, 10}, {70, 110, 10}, {0x7FFFFFFF, 0x7FFFFFFF, 0}};
    // A chunk is the source position where it begins, the index of its first move and its number
    // of moves. Neither numMoves nor numChunks2 counts the closing entry that follows.
    PlanChunk chunks[3] = {{10, 0, 2}, {50, 2, 2}, {0x7FFFFFFF, 2, 0}};
    UpdatePlan et{};
    uint8_t source[128];
    void SetUp() override {
        et.moves = moves;
        et.numMoves = 4;
        et.chunks = chunks;
        et.numChunks2 = 2;
        // Each byte equals its own position, so the copied bytes show which part of the source
        // they came from.
        for (uint32_t i = 0; i < sizeof source; ++i) source[i] = (uint8_t)i;
        tqsG.lastError = 0;
    }
};

// The callback gets no context argument, so the gaps are collected in a global that has to be
// cleared before a walk.
std::vector<std::pair<uint32_t, uint32_t>> calls;  // (position, length) of every gap
void record_gap(uintptr_t from, uintptr_t, uint32_t length) {
    calls.push_back({(uint32_t)from, length});
}

TEST_F(Gaps, WalksThePartsNoMoveUses) {
    // The walk covers source positions [a, b) and begins in the given chunk; count is the number
    // of chunks it went through, not of gaps. An end of 50 stops at the border of chunk 1 and
    // counts 1, while 51 enters it and counts 2, with the same gaps.
    const struct Case {
        const char* what;
        uint32_t a, b, chunk;
        std::vector<std::pair<uint32_t, uint32_t>> gaps;  // [start, end)
        uint32_t count;
    } cases[] = {
        {"gap at the start", 0, 5, 0, {{0, 5}}, 1},
        {"inside one move", 12, 18, 0, {}, 1},
        {"middle gaps, stays in the chunk", 15, 45, 0, {{20, 30}, {35, 45}}, 1},
        {"ends just past the next chunk's start", 15, 51, 0, {{20, 30}, {35, 50}}, 2},
        {"ends at the next chunk's start", 15, 50, 0, {{20, 30}, {35, 50}}, 1},
        {"crosses into the following chunk",
         0,
         100,
         0,
         {{0, 10}, {20, 30}, {35, 50}, {60, 70}, {80, 100}},
         2},
        {"gap at the end", 75, 90, 1, {{80, 90}}, 1},
        {"empty range", 40, 40, 0, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        calls.clear();
        // A value no case expects, so a walk that leaves the count unwritten is noticed.
        uint32_t count = 99;
        // With a source base of 0 the callback's address is the plain position. The return value
        // is the destination base moved on by the gap lengths: for [15, 45) the gaps [20, 30) and
        // [35, 45) give 1000 + 20.
        uintptr_t end = walk_gaps(&et, c.a, c.b, 0, 1000, c.chunk, &count, record_gap);
        EXPECT_EQ(tqsG.lastError, 0u);
        EXPECT_EQ(count, c.count);
        std::vector<std::pair<uint32_t, uint32_t>> want;
        uint32_t total = 0;
        for (auto& g : c.gaps) {
            want.push_back({g.first, g.second - g.first});
            total += g.second - g.first;
        }
        EXPECT_EQ(calls, want);
        EXPECT_EQ(end, 1000u + total);
        // Measuring and copying agree with the parts.
        EXPECT_EQ(walk_gaps(&et, c.a, c.b, 0, 0, c.chunk, &count, gap_measure), (uintptr_t)total);
        // The extra byte keeps its 0xEE only if the copy stops exactly at the total, and gives the
        // vector storage even when there are no gaps.
        std::vector<uint8_t> out(total + 1, 0xEE);
        uintptr_t got =
            walk_gaps(&et, c.a, c.b, (uintptr_t)source, (uintptr_t)out.data(), c.chunk, &count, gap_copy);
        EXPECT_EQ(got, (uintptr_t)out.data() + total);
        std::vector<uint8_t> wantBytes;
        for (auto& g : c.gaps)
            for (uint32_t p = g.first; p < g.second; ++p) wantBytes.push_back((uint8_t)p);
        wantBytes.push_back(0xEE);
        EXPECT_EQ(out, wantBytes);
    }
}

TEST_F(Gaps, RefusesIndicesOutsideThePlan) {
    uint32_t count = 0;
    // The destination comes back unchanged, so the return value alone looks like a walk without
    // gaps and the caller has to look at lastError.
    EXPECT_EQ(walk_gaps(&et, 0, 100, 0, 7, 2, &count, record_gap), 7u) << "the closing chunk is not walked";
    EXPECT_EQ(tqsG.lastError, QW_ERR_DELTA_CORRUPT);
    tqsG.lastError = 0;
    // The chunk now claims moves 2 to 4, and index 4 is the closing entry: 2 + 3 is more than the
    // 4 real moves.
    chunks[1].count = 3;  // would reach past the last move
    calls.clear();
    walk_gaps(&et, 0, 100, 0, 0, 0, &count, record_gap);
    EXPECT_EQ(tqsG.lastError, QW_ERR_DELTA_CORRUPT);
    // Gaps of chunk 0 may be reported before the bad chunk is reached, so a callback can already
    // have run when the error appears.
    for (auto& g : calls) EXPECT_LT(g.first, 50u) << "nothing walked beyond the good chunk";
    tqsG.lastError = 0;
}

/* ---- block cache ---- */

// A cleared engine state (see fx::ClearedEngine).
struct EngineState : ::testing::Test {
    fx::ClearedEngine engine;
};

struct Cache : EngineState {
    void SetUp() override {
        EngineState::SetUp();
        tqsG.sectorSz = 0x1000;
    }
    // Presetting hit to -1 makes sure that the 0 expected for a miss, and also for a refused
    // request, was written by the lookup.
    int32_t look(uintptr_t key, uint32_t size, int* hit) {
        *hit = -1;
        return cache_lookup(key, size, hit);
    }
};

TEST_F(Cache, HitsAndTheSmallestCounterGoes) {
    live_source_map()->blockSize = 256;
    // An index of -1 sets up the live state; a section number sets up that section's saved state
    // instead.
    cache_init(-1);
    EXPECT_EQ(tqsG.cacheCounter, 1u);
    EXPECT_EQ(tqsG.cacheInputSize, 2u * (0x1000 + 24));
    ASSERT_NE(tqsG.cacheInput, nullptr);
    for (uint32_t i = 0; i < QW_CACHE_SLOTS; ++i) ASSERT_NE(tqsG.cache[i].buffer, nullptr);
    int hit;
    // In this mode a buffer holds a whole block, whatever size was asked for: key 12 enters with
    // size 1 and is still a hit for 256.
    const struct {
        uintptr_t key;
        uint32_t size;
        int32_t slot;
        int hit;
    } steps[] = {
        {11, 256, 0, 0},
        {11, 200, 0, 1},
        {12, 1, 1, 0},
        {13, 256, 2, 0},
        {14, 256, 3, 0},
        {15, 256, 4, 0},
        {12, 256, 1, 1},
        {16, 256, 0, 0},  // every slot taken: slot 0 has the smallest
                          // counter
        {11, 256, 1, 0},  // 11 was pushed out; slot 1 is now the oldest
        {13, 256, 2, 1},  // hits do not refresh a slot
        {17, 256, 2, 0},
        {18, 257, -1, 0},  // larger than a block
        {0, 16, -1, 0},    // no key
    };
    for (auto& s : steps) {
        EXPECT_EQ(look(s.key, s.size, &hit), s.slot) << s.key;
        EXPECT_EQ(hit, s.hit) << s.key;
    }
    // Only misses that fill a slot draw a number. Key 17 is the eighth of them, after 11, 12, 13,
    // 14, 15, 16 and 11 again, and counting starts at 1.
    EXPECT_EQ(tqsG.cache[2].counter, 8u);
}

TEST_F(Cache, ReleaseClearsARunOfTheSameKey) {
    live_source_map()->blockSize = 64;
    cache_init(-1);
    int hit;
    for (uintptr_t k = 1; k <= 5; ++k) ASSERT_EQ(look(k, 64, &hit), (int32_t)(k - 1));
    // A block that gave up its key to its neighbours: slots 1 to 3 hold the same one.
    tqsG.cache[2].key = tqsG.cache[3].key = 2;
    // Clearing only slot 1 would leave the same key findable in slots 2 and 3, so the release goes
    // on while the key stays the same.
    cache_release(1);
    EXPECT_EQ(tqsG.cache[1].key, 0u);
    EXPECT_EQ(tqsG.cache[2].key, 0u);
    EXPECT_EQ(tqsG.cache[3].key, 0u);
    EXPECT_EQ(tqsG.cache[4].key, 5u) << "the run ends at the first other key";
    EXPECT_EQ(tqsG.cache[0].key, 1u);
    EXPECT_NE(tqsG.cache[1].buffer, nullptr) << "the buffer stays with the slot";
    EXPECT_EQ(look(9, 64, &hit), 1) << "a released slot is the first with the smallest counter";
    EXPECT_EQ(look(1, 64, &hit), 0);
    EXPECT_EQ(hit, 1);
    cache_release(7);  // no such slot: nothing happens
    EXPECT_EQ(tqsG.cache[0].key, 1u);
}

TEST_F(Cache, SwitchedOffOrUnsetCacheRefusesEverything) {
    int hit;
    EXPECT_EQ(look(1, 1, &hit), -1) << "never set up";
    live_source_map()->blockSize = 0;
    cache_init(-1);
    // A block size of 1 is the mark for a switched-off cache, not a usable size: even a request
    // for one byte is refused.
    EXPECT_EQ(tqsG.cacheBlockSize, 1u);
    EXPECT_EQ(look(1, 1, &hit), -1);
    EXPECT_EQ(look(1, 2, &hit), -1);
    // Five blocks do not fit: the cache stays off and no error is left behind.
    mal_create(engine.pool, sizeof engine.pool);
    // Five blocks of a quarter of the pool need more than the whole pool, whatever the scratch
    // takes.
    live_source_map()->blockSize = sizeof engine.pool / 4;
    cache_init(-1);
    EXPECT_EQ(tqsG.lastError, 0u);
    EXPECT_EQ(tqsG.cacheBlockSize, 1u);
    EXPECT_EQ(mal_state().curr_start - mal_state().start, (uintptr_t)2 * (0x1000 + 24))
        << "only the scratch stays";
    EXPECT_EQ(look(1, 1, &hit), -1);
}

TEST_F(Cache, LargeSectorsTakeASmallerScratch) {
    // This is the largest sector size here that still gets room for two sectors; four bytes more
    // and the scratch holds one sector plus 48 bytes.
    tqsG.sectorSz = 0x100000;
    live_source_map()->blockSize = 16;
    static uint8_t big[0x300000];
    mal_create(big, sizeof big);
    cache_init(-1);
    EXPECT_EQ(tqsG.cacheInputSize, 2u * (0x100000 + 24));
    tqsG.sectorSz = 0x100004;
    // The pool is made anew because the first scratch took 0x200030 of its 0x300000 bytes, and the
    // 0x100034 needed now would not fit in the rest.
    mal_create(big, sizeof big);
    cache_init(-1);
    EXPECT_EQ(tqsG.cacheInputSize, 0x100004u + 48);
}

TEST_F(Cache, TwoBuffersFromThePoolsEnd) {
    // This block size selects the other mode: set-up reserves no slot buffers, and a lookup takes
    // one of the requested size from the pool's end. Only slots 0 and 2 are used.
    live_source_map()->blockSize = 0x7FFFFFFF;
    cache_init(-1);
    for (uint32_t i = 0; i < QW_CACHE_SLOTS; ++i) EXPECT_EQ(tqsG.cache[i].buffer, nullptr);
    uintptr_t finish = mal_state().curr_finish;
    int hit;
    EXPECT_EQ(look(1, 1000, &hit), 0);
    EXPECT_EQ(hit, 0);
    EXPECT_EQ(mal_state().curr_finish, finish - 1000);
    EXPECT_EQ(look(1, 1000, &hit), 0);
    EXPECT_EQ(hit, 1);
    EXPECT_EQ(look(2, 3000, &hit), 2);
    EXPECT_EQ(hit, 0);
    EXPECT_EQ(look(2, 3000, &hit), 2);
    EXPECT_EQ(hit, 1);
    // Unlike whole-block buffers, these remember their size, so a hit needs the key and enough
    // bytes. The 1001 bytes are rounded up to 1004, and the 3000 of slot 2 are gone as well.
    EXPECT_EQ(look(1, 1001, &hit), 0)
        << "a larger request for a held key is not served from its smaller buffer";
    EXPECT_EQ(hit, 0);
    EXPECT_EQ(mal_state().curr_finish, finish - 1004) << "both were given back before the new one was taken";
    EXPECT_EQ(look(3, 100, &hit), 2);
    // Slot 2's 100 bytes were taken after slot 0's and lie below them, so giving back slot 0
    // returns the pool's end past both.
    cache_release(0);
    EXPECT_EQ(mal_state().curr_finish, finish);
    EXPECT_EQ(tqsG.cache[0].buffer, nullptr);

    // The pool nearly full: the request that no longer fits switches the cache off.
    uint32_t free = (uint32_t)(mal_state().curr_finish - mal_state().curr_start);
    // About 2000 bytes stay free. One buffer of 1500 fits, a second beside it does not, and 2004
    // does not fit even after the first is given back.
    ASSERT_NE(mal_allocate(free - 2000), nullptr);
    EXPECT_EQ(look(4, 1500, &hit), 0);
    EXPECT_EQ(look(5, 1500, &hit), 0) << "the first buffer is given back to make room";
    EXPECT_EQ(tqsG.cacheBlockSize, 0x7FFFFFFFu);
    EXPECT_EQ(look(6, 2004, &hit), -1);
    EXPECT_EQ(tqsG.cacheBlockSize, 1u);
    EXPECT_EQ(mal_state().curr_finish, finish) << "the buffers went back";
    EXPECT_EQ(look(6, 1, &hit), -1) << "off for every size";
    EXPECT_EQ(tqsG.lastError, 0u);
}

TEST_F(Cache, SavedSectionsUseTheirOwnSourceMap) {
    ASSERT_EQ(alloc_section_contexts(2), 0u);
    saved_source_map(1)->blockSize = 128;
    live_source_map()->blockSize = 32;
    // An arbitrary mark in the live state: it would change if the set-up of section 1 wrote to
    // tqsG.
    tqsG.cacheBlockSize = 77;
    cache_init(1);
    const TqsG* s = section_context(1);
    EXPECT_EQ(s->cacheBlockSize, 128u);
    EXPECT_EQ(s->cacheCounter, 1u);
    for (uint32_t i = 0; i < QW_CACHE_SLOTS; ++i) EXPECT_NE(s->cache[i].buffer, nullptr);
    EXPECT_EQ(tqsG.cacheBlockSize, 77u) << "the live state is not touched";
    cache_init(5);  // no such section
    EXPECT_EQ(tqsG.cacheBlockSize, 77u);
}

/* ---- carry records ---- */

struct Record {
    // In the list a record is a 2-byte identifier, a 4-byte length and the data, both numbers
    // little-endian. Identifier -1 ends the list and -2 marks free space.
    int16_t id;
    std::vector<uint8_t> bytes;
    bool operator==(const Record&) const = default;
};

// The list as records, up to its end mark; ends with a record of id 0 when the end is missing.
std::vector<Record> parse(const std::vector<uint8_t>& list) {
    std::vector<Record> out;
    size_t at = 0;
    while (at + 2 <= list.size()) {
        int16_t id = (int16_t)(list[at] | list[at + 1] << 8);
        if (id == -1) return out;
        // The length is used as it stands, so parse may only be given lists whose records lie
        // inside them.
        uint32_t n = get_u32_le(&list[at + 2]);
        out.push_back({id, std::vector<uint8_t>(list.begin() + at + 6, list.begin() + at + 6 + n)});
        at += 6 + n;
    }
    out.push_back({0, {}});
    return out;
}

std::vector<uint8_t> bytes(uint32_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = (uint8_t)(seed + i);
    return v;
}

std::vector<uint8_t> slice(const std::vector<uint8_t>& v, uint32_t from, uint32_t n) {
    return std::vector<uint8_t>(v.begin() + from, v.begin() + from + n);
}

struct Records : ::testing::Test {
    std::vector<uint8_t> list;
    void SetUp() override {
        tqsG.lastError = 0;
        tqsG.sectorSz = 100;
        // The filler is neither zero nor a mark, so an end mark found after a put was written by
        // it; the two 0xFF bytes at the front make the list empty.
        list.assign(1000, 0xAA);
        list[0] = list[1] = 0xFF;
    }
    void TearDown() override { tqsG.lastError = 0; }
    // Returns the bytes added at the end of the list, 0 when free space was reused or there was
    // nothing to store, and -1 on refusal.
    int32_t put(int16_t k, const std::vector<uint8_t>& d, int endPart) {
        return put_records(list.data(), (uint32_t)list.size(), k, d.data(), (uint32_t)d.size(), endPart);
    }
};

// Without an end part the sectors are numbered from k and the short one comes last. With it the
// short piece comes first and belongs to the end of sector k - 1, under the identifier -k - 3: 250
// bytes at k = 5 give -8 with 50 bytes, then 5 and 6. When the length divides evenly that first
// piece is a full sector and keeps the plain number 4.
TEST_F(Records, SplitsIntoSectorRecords) {
    const struct Case {
        const char* what;
        uint32_t length;
        int endPart;
        int16_t k;
        std::vector<std::pair<int16_t, uint32_t>> want;  // id, length
    } cases[] = {
        {"2.5 sectors with end part", 250, 1, 5, {{-8, 50}, {5, 100}, {6, 100}}},
        {"exactly 2 sectors with end part", 200, 1, 5, {{4, 100}, {5, 100}}},
        {"2.5 sectors without end part", 250, 0, 5, {{5, 100}, {6, 100}, {7, 50}}},
        {"less than a sector with end part", 30, 1, 2, {{-5, 30}}},
        {"nothing", 0, 1, 5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture is prepared once per test, so each case empties the list again by hand.
        SetUp();
        std::vector<uint8_t> d = bytes(c.length, 3);
        uint32_t added = 0;
        for (auto& w : c.want) added += 6 + w.second;
        EXPECT_EQ(put(c.k, d, c.endPart), (int32_t)added);
        std::vector<Record> want;
        uint32_t at = 0;
        for (auto& w : c.want) {
            want.push_back({w.first, slice(d, at, w.second)});
            at += w.second;
        }
        EXPECT_EQ(parse(list), want);
        EXPECT_EQ(list[added], 0xFF);
        EXPECT_EQ(list[added + 1], 0xFF);
    }
}

TEST_F(Records, TakeFreesOnlyTheFirstOfAnIdentifier) {
    std::vector<uint8_t> a = bytes(10, 1), b = bytes(20, 50);
    ASSERT_EQ(put(9, a, 0), 16);
    ASSERT_EQ(put(9, b, 0), 26);
    // Taking overwrites the identifier with -2 and returns the address of the data, 6 bytes into
    // the record. The data stays in place until a later put reuses the space, so it must be used
    // before that.
    uint8_t* got = take_record(list.data(), (uint32_t)list.size(), 9);
    ASSERT_EQ(got, list.data() + 6);
    EXPECT_EQ(get_u32_le(got - 4), 10u) << "the length stays";
    EXPECT_EQ(parse(list), (std::vector<Record>{{-2, a}, {9, b}}));
    EXPECT_EQ(take_record(list.data(), (uint32_t)list.size(), 9), list.data() + 22);
    EXPECT_EQ(take_record(list.data(), (uint32_t)list.size(), 9), nullptr);
    EXPECT_EQ(take_record(list.data(), (uint32_t)list.size(), 4), nullptr);
    EXPECT_EQ(take_record(list.data(), (uint32_t)list.size(), -2), nullptr) << "free space is not a record";
}

TEST_F(Records, FreeRunsAreReusedWithTheirLeftover) {
    std::vector<uint8_t> a = bytes(40, 1), b = bytes(40, 2), c = bytes(10, 3);
    ASSERT_EQ(put(1, a, 0), 46);
    ASSERT_EQ(put(2, b, 0), 46);
    ASSERT_EQ(put(3, c, 0), 16);
    ASSERT_NE(take_record(list.data(), (uint32_t)list.size(), 1), nullptr);
    ASSERT_NE(take_record(list.data(), (uint32_t)list.size(), 2), nullptr);
    // The two free records make a run of 92 bytes: 60 + 12 fits only across both.
    std::vector<uint8_t> d = bytes(60, 9);
    // The 12 are two headers, one for the new record and one for the free record that has to
    // follow it so that a walk can step over the rest.
    EXPECT_EQ(put(7, d, 0), 0) << "nothing added at the end";
    std::vector<Record> got = parse(list);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], (Record{7, d}));
    EXPECT_EQ(got[1].id, -2);
    EXPECT_EQ(got[1].bytes.size(), 20u) << "92 - 66 bytes stay free, 6 of them its header";
    EXPECT_EQ(got[2], (Record{3, c}));
    // 15 + 12 > 26: appended; 14 + 12 = 26 reuses the leftover exactly.
    std::vector<uint8_t> e = bytes(15, 4), f = bytes(14, 5);
    // Fifteen bytes would take 21 of the 26 and leave 5, too few for a header.
    EXPECT_EQ(put(8, e, 0), 21);
    EXPECT_EQ(put(9, f, 0), 0);
    got = parse(list);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[1], (Record{9, f}));
    EXPECT_EQ(got[2].id, -2);
    EXPECT_EQ(got[2].bytes.size(), 0u);
    EXPECT_EQ(got[4], (Record{8, e}));
}

TEST_F(Records, HostileListsAndIdentifiersAreRefused) {
    std::vector<uint8_t> d = bytes(40, 1);
    // No room at the end: refused, the list stays readable up to its end mark.
    list.assign(50, 0);
    list[0] = list[1] = 0xFF;
    ASSERT_EQ(put(1, d, 0), 46);
    // The first record and the end mark fill 48 of the 50 bytes, and one more byte of data would
    // need 7.
    EXPECT_EQ(put(2, bytes(1, 0), 0), -1);
    EXPECT_EQ(tqsG.lastError, QW_ERR_NO_MEMORY);
    EXPECT_EQ(parse(list), (std::vector<Record>{{1, d}}));
    tqsG.lastError = 0;
    // A length that runs past the list, a list without end mark.
    const struct {
        // In the second case 6 + 0xFFFFFFFF is 5 in 32 bits, so a sum checked after wrapping would
        // seem to lie inside the list.
        const char* what;
        std::vector<uint8_t> list;
    } broken[] = {
        {"length beyond the list", {1, 0, 0xF0, 0, 0, 0, 0xFF, 0xFF}},
        {"length wraps", {1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"no end mark", {1, 0, 0, 0, 0, 0, 2, 0}},
        {"cut header", {1, 0, 0}},
        {"empty", {}},
    };
    for (auto& c : broken) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> l = c.list;
        // The list without end mark does hold a complete record 1, yet it is not handed out: the
        // whole list has to check out before a match counts.
        EXPECT_EQ(take_record(l.data(), (uint32_t)l.size(), 1), nullptr);
        EXPECT_EQ(put_records(l.data(), (uint32_t)l.size(), 3, d.data(), 4, 0), -1);
        EXPECT_EQ(tqsG.lastError, QW_ERR_DELTA_CORRUPT);
        EXPECT_EQ(l, c.list) << "nothing written";
        tqsG.lastError = 0;
    }
    // Identifiers that would read as the end or free mark.
    const struct {
        int16_t k;
        uint32_t length;
        int endPart;
        int32_t result;
    } ids[] = {{-1, 10, 0, -1},  {-2, 10, 0, -1},      {0, 200, 1, -1},
               {-3, 150, 0, -1}, {32767, 150, 0, 162}, {-3, 50, 1, 56}};
    // The identifiers are checked before the first record is written. From -3, 150 bytes need -3
    // and -2, so even the valid first one is not stored; k = 0 with an end part of a full sector
    // needs -1. An end part at k = -3 becomes identifier 0, which is allowed.
    for (auto& c : ids) {
        SetUp();
        std::vector<uint8_t> v = bytes(c.length, 7);
        EXPECT_EQ(put(c.k, v, c.endPart), c.result) << c.k;
        if (c.result < 0) {
            EXPECT_EQ(list[0], 0xFF) << "nothing stored";
        }
    }
    SetUp();
    ASSERT_EQ(put(32767, bytes(150, 7), 0), 162);
    std::vector<Record> got = parse(list);
    ASSERT_EQ(got.size(), 2u);
    // Counting on from 32767 wraps to -32768, which is neither mark and is accepted.
    EXPECT_EQ(got[1].id, -32768);
    // Without a sector size the data cannot be divided into records, so the put is refused.
    tqsG.sectorSz = 0;
    EXPECT_EQ(put(1, d, 0), -1);
}

/* ---- saved maps ---- */

// The map is packed to the pool's 4-byte alignment: its pointers are compared by value.
template <class T>
T val(T v) {
    // The gtest macros bind their arguments by reference, which a packed pointer field does not
    // allow; the copy returned here is aligned.
    return v;
}

using SavedMaps = EngineState;

TEST_F(SavedMaps, SaveAndLoadWireTheMaps) {
    EXPECT_EQ(section_source_map(0), nullptr);
    ASSERT_EQ(alloc_section_contexts(3), 0u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(section_source_map(i), saved_source_map(i)) << i;
    EXPECT_EQ(section_source_map(3), nullptr);
    EXPECT_EQ(val(live_target_map()->other), live_source_map());
    EXPECT_EQ(val(live_target_map()->engine), &tqsG);
    EXPECT_EQ(tqsG.targetMap, live_target_map());
    // Each section gets its own values, so a save into or a load from the wrong slot shows up
    // below.
    for (uint32_t i = 0; i < 3; ++i) {
        tqsG.curSection = (uint16_t)i;
        tqsG.imageStart = 0x40000 * i;
        live_target_map()->numSectors = 10 + i;
        live_source_map()->numSectors = 20 + i;
        live_source_map()->blockSize = 0x100 << i;
        ASSERT_EQ(save_section(i), 0u);
    }
    for (uint32_t i = 0; i < 3; ++i) {
        CompressedMap* t = saved_target_map(i);
        CompressedMap* s = saved_source_map(i);
        EXPECT_EQ(t->numSectors, 10 + i);
        EXPECT_EQ(s->numSectors, 20 + i);
        EXPECT_EQ(s->isSource, 1);
        // A plain copy would still point at the live maps and at tqsG; saving redirects the pair
        // to each other and to the slot's record.
        EXPECT_EQ(val(t->other), s);
        EXPECT_EQ(val(s->other), t);
        EXPECT_EQ(val(t->engine), section_context(i));
        EXPECT_EQ(val(s->engine), section_context(i));
        EXPECT_EQ(section_source_map(i), s);
    }
    EXPECT_EQ(val(live_target_map()->other), live_source_map()) << "saving leaves the live pair alone";
    // Cleared so that the check after the load proves that loading sets it again.
    tqsG.targetMap = nullptr;
    ASSERT_EQ(load_section(1), 0u);
    EXPECT_EQ(tqsG.imageStart, 0x40000u);
    EXPECT_EQ(live_target_map()->numSectors, 11u);
    EXPECT_EQ(live_source_map()->numSectors, 21u);
    EXPECT_EQ(live_source_map()->blockSize, 0x200u);
    EXPECT_EQ(val(live_target_map()->other), live_source_map());
    EXPECT_EQ(val(live_target_map()->engine), &tqsG);
    EXPECT_EQ(tqsG.targetMap, live_target_map());
    EXPECT_EQ(tqsG.self, &tqsG);
    // While a section is loaded its entry leads to the live source map, because that copy is the
    // one being changed; the other sections keep their slots.
    EXPECT_EQ(section_source_map(1), live_source_map());
    EXPECT_EQ(section_source_map(0), saved_source_map(0));
    // The block cache of a loaded section comes from its source map.
    cache_init(-1);
    EXPECT_EQ(tqsG.cacheBlockSize, 0x200u);
    // Saving again points the entry back at the slot's own map.
    ASSERT_EQ(save_section(1), 0u);
    EXPECT_EQ(section_source_map(1), saved_source_map(1));
    EXPECT_EQ(load_section(3), QW_ERR_INVALID_OP);
}

TEST_F(SavedMaps, OneSectionKeepsTheLiveMaps) {
    ASSERT_EQ(alloc_section_contexts(1), 0u);
    live_target_map()->numSectors = 4;
    ASSERT_EQ(save_section(0), 0u);
    // With a single section loading does nothing, so this 5 survives although the slot holds 4.
    live_target_map()->numSectors = 5;
    EXPECT_EQ(load_section(0), 0u);
    EXPECT_EQ(live_target_map()->numSectors, 5u);
    // The load returned before it could redirect the entry, so it still names the slot's map and
    // not the live one.
    EXPECT_EQ(section_source_map(0), saved_source_map(0));
}

}  // namespace
