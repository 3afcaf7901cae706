// Address mapping and range walking: region shifts over tables with gaps, refused overlaps,
// pair tables and the correction schedule written to the delta's layout, the reverse table,
// and spans cut at range boundaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "qw_addrmap.h"
#include "test_agent.h"
#include "test_fixtures.h"

using Bytes = std::vector<uint8_t>;

namespace {

alignas(16) uint8_t g_ram[1u << 20];

void u8(Bytes& b, uint32_t v) {
    b.push_back((uint8_t)v);
}
void u16(Bytes& b, uint32_t v) {
    u8(b, v & 0xFF);
    u8(b, v >> 8);
}
void u32(Bytes& b, uint32_t v) {
    u16(b, v & 0xFFFF);
    u16(b, v >> 16);
}
void compact(Bytes& b, uint32_t v) {
    if (v < 0xFF) return u8(b, v);
    u8(b, 0xFF);
    if (v < 0xFFFF) return u16(b, v);
    u16(b, 0xFFFF);
    u32(b, v);
}
void scompact(Bytes& b, int32_t v) {
    compact(b, v >= 0 ? 2u * (uint32_t)v : 2u * (uint32_t)(-(int64_t)v) - 1u);
}
void u16count(Bytes& b, uint32_t v) {
    if (v < 0xFFFF) return u16(b, v);
    u16(b, 0xFFFF);
    u32(b, v);
}

struct AddrMapTest : ::testing::Test {
    DeltaStream s5;
    ByteBuffer s4{};
    Bytes s4bytes;
    AddrMap map{};
    ImageRegions image{};
    std::vector<MapSector> sectors;
    std::vector<uint32_t> order;
    void SetUp() override { fx::clear_engine(g_ram, sizeof g_ram, true); }
    void put5(const Bytes& b) {
        test_agent().delta = b;
        stream_init(&s5, 5, 0, 0, (uint32_t)b.size());
    }
    uint32_t load(const Bytes& five, const Bytes& four, uint32_t numSectors, uint32_t kind = 0,
                  uint32_t flags = 0) {
        put5(five);
        s4bytes = four;
        s4 = ByteBuffer{s4bytes.data(), (uint32_t)s4bytes.size(), 0};
        sectors.assign(numSectors, MapSector{});
        if (order.size() != numSectors) {
            order.clear();
            for (uint32_t i = 0; i < numSectors; i++) order.push_back(i);
        }
        map.delta_flags = flags;
        return addr_map_load(&map, &image, &s5, &s4, sectors.data(), order.data(), numSectors, kind);
    }
};

const ShiftRegion kGapped[] = {
    {0x1000, 0x2000, 0x100},  // +0x1000
    {0x1200, 0x1100, 0x100},  // -0x100, after a gap of 0x100
    {0x4000, 0x4000, 0x10},   // unmoved
};

TEST(RegionShift, TableWithGaps) {
    ImageRegions im{kGapped, 3, 0, 0};
    struct Case {
        uint32_t addr;
        int32_t shift;
    } cases[] = {
        {0x0, 0},    {0xFFF, 0},       {0x1000, 0x1000}, {0x10FF, 0x1000}, {0x1100, 0},
        {0x11FF, 0}, {0x1200, -0x100}, {0x12FF, -0x100}, {0x1300, 0},      {0x4008, 0},
        {0x4010, 0}, {0xFFFFFFFF, 0},  {0x1050, 0x1000}, {0x1250, -0x100},
    };
    for (const Case& c : cases) EXPECT_EQ(region_shift(&im, c.addr), c.shift) << std::hex << c.addr;
    // Reverse: by new address.
    struct Case rev[] = {
        {0x2000, -0x1000}, {0x20FF, -0x1000}, {0x2100, 0}, {0x1100, 0x100},
        {0x11FF, 0x100},   {0x1000, 0},       {0x4000, 0},
    };
    for (const Case& c : rev) EXPECT_EQ(region_shift_reverse(&im, c.addr), c.shift) << std::hex << c.addr;
    ImageRegions none{nullptr, 0, 0, 0};
    EXPECT_EQ(region_shift(&none, 0x1000), 0);
    EXPECT_EQ(region_shift_reverse(&none, 0x1000), 0);
}

TEST(RegionShift, OverlapsAndDisorderRefused) {
    struct Case {
        const char* what;
        std::vector<ShiftRegion> table;
        uint32_t want;
    } cases[] = {
        {"gaps", {{0, 0x100, 0x10}, {0x20, 0x0, 0x10}}, 0},
        {"empty", {}, 0},
        {"touching", {{0, 0, 0x10}, {0x10, 0x10, 0x10}}, 0},
        {"old sides overlap", {{0, 0x100, 0x20}, {0x10, 0x200, 0x10}}, QW_ERR_DELTA_CORRUPT},
        {"new sides overlap", {{0, 0x100, 0x20}, {0x40, 0x110, 0x10}}, QW_ERR_DELTA_CORRUPT},
        {"new sides overlap out of order",
         {{0, 0x300, 0x20}, {0x40, 0x100, 0x10}, {0x80, 0x2F0, 0x20}},
         QW_ERR_DELTA_CORRUPT},
        {"unsorted", {{0x40, 0x100, 0x10}, {0x0, 0x200, 0x10}}, QW_ERR_DELTA_CORRUPT},
        {"wraps", {{0xFFFFFFF0u, 0, 0x20}}, QW_ERR_DELTA_CORRUPT},
    };
    for (const Case& c : cases) {
        fx::clear_engine();
        EXPECT_EQ(region_table_check(c.table.data(), (uint32_t)c.table.size()), c.want) << c.what;
        EXPECT_EQ(tqsG.lastError, c.want) << c.what;
    }
}

TEST(MapPairs, FindTakesLastKeyNotAbove) {
    const MapPair t[] = {{0, 0}, {0x100, 5}, {0x100, 6}, {0x200, -3}, {0xFFFFFFFF, -3}};
    struct Case {
        uint32_t addr;
        int32_t value;
    } cases[] = {{0, 0}, {0xFF, 0}, {0x100, 6}, {0x1FF, 6}, {0x200, -3}, {0x7FFFFFFF, -3}, {0xFFFFFFFF, -3}};
    for (const Case& c : cases) {
        EXPECT_EQ(map_pair_find(t, c.addr, 5)->value, c.value) << std::hex << c.addr;
        EXPECT_EQ(map_pair_find2(t, c.addr, 5)->value, c.value) << std::hex << c.addr;
    }
}

TEST(MapPairs, SortIsStable) {
    std::mt19937 rng(7);
    for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u, 17u, 100u, 1000u}) {
        std::vector<MapPair> t(n), scratch(n + 1);
        for (uint32_t i = 0; i < n; i++) t[i] = MapPair{(uint32_t)(rng() % 16) * 0x10000000u, (int32_t)i};
        std::vector<MapPair> want = t;
        std::stable_sort(want.begin(), want.end(),
                         [](const MapPair& a, const MapPair& b) { return a.key < b.key; });
        map_pairs_sort(t.data(), scratch.data(), n);
        for (uint32_t i = 0; i < n; i++) {
            EXPECT_EQ(t[i].key, want[i].key) << n << " " << i;
            EXPECT_EQ(t[i].value, want[i].value) << n << " " << i;
        }
    }
}

TEST_F(AddrMapTest, CountOneMeansNoPairs) {
    Bytes five;
    u32(five, 1);
    u8(five, 0x77);  // never read
    ImageRegions im{kGapped, 3, 0, 0};
    image = im;
    ASSERT_EQ(load(five, {}, 2), 0u);
    EXPECT_EQ(map.pairs, nullptr);
    EXPECT_EQ(stream_tell(&s5), 4u);
    // Only region shifts, and the schedule is never consulted.
    uint32_t pair[2] = {5, 0};
    addr_map_seek(&map, pair);
    for (int i = 0; i < 3; i++) EXPECT_EQ(addr_map_forward(&map, 0, 0x1010), 0x2010u);
    EXPECT_EQ(addr_map_forward(&map, 0, 0x1150), 0x1150u);
    EXPECT_EQ(addr_map_forward_ranges(&map, 0, 0x1250), 0x1150u);
    EXPECT_EQ(stream_tell(&s5), 4u);
}

// Pairs {0,0} {0x100,+8} {0x300,-4} {~0,-4}; two sectors in the order 1, 0; sector 1's schedule
// (first in the order) has first count 1, sector 0's first count 0.
struct Built {
    Bytes five, four;
    uint32_t sched0;  // where sector 0's corrections start
};
Built schedule_fixture() {
    Built b;
    compact(b.four, 0x100);
    scompact(b.four, 8);
    compact(b.four, 0x200);
    scompact(b.four, -12);
    u32(b.five, 4);
    compact(b.five, 2);  // k
    // Sizes: order[1] = sector 0's schedule offset = length of order[0]'s block.
    Bytes first;  // order[0] = sector 1: first count, then corrections (d, next count)...
    compact(first, 1);
    scompact(first, 0x40);
    compact(first, 2);
    scompact(first, -0x10);
    compact(first, 0);
    Bytes second;  // sector 0: corrections d, next count
    scompact(second, 0x1000);
    compact(second, 0);
    compact(b.five, (uint32_t)first.size());
    compact(b.five, (uint32_t)second.size());  // the end of the last schedule
    compact(b.five, 0);                        // first count of order[1] = sector 0
    size_t base = b.five.size();
    b.five.insert(b.five.end(), first.begin(), first.end());
    b.sched0 = (uint32_t)(base + first.size());
    b.five.insert(b.five.end(), second.begin(), second.end());
    return b;
}

TEST_F(AddrMapTest, ScheduleTakesCorrectionsAtTheirTranslations) {
    Built b = schedule_fixture();
    order = {1, 0};
    ASSERT_EQ(load(b.five, b.four, 2), 0u);
    ASSERT_NE(map.pairs, nullptr);
    EXPECT_EQ(map.pair_count, 4u);
    EXPECT_EQ(map.pairs[3].key, 0xFFFFFFFFu);
    EXPECT_EQ(map.pairs[3].value, -4);
    EXPECT_EQ(sectors[0].w[QW_MS_WORD(6)], b.sched0);
    EXPECT_EQ(sectors[0].w[QW_MS_WORD(7)], 0u);
    EXPECT_EQ(sectors[1].w[QW_MS_WORD(7)], 1u);
    EXPECT_EQ(map.stream_end, (uint32_t)b.five.size());  // the end of the last schedule

    // Sector 1: translation 1 plain, translation 2 corrected (+0x40), then two more plain
    // and the third after it corrected (-0x10), then none.
    uint32_t p1[2] = {sectors[1].w[QW_MS_WORD(6)], sectors[1].w[QW_MS_WORD(7)]};
    addr_map_seek(&map, p1);
    struct Step {
        uint32_t addr, want;
    } steps[] = {
        {0x50, 0x50},              // below the first key: 0
        {0x100, 0x100 + 0x40},     // scheduled
        {0x100, 0x108},            // a key takes its own pair
        {0x300, 0x300 - 0x10},     // scheduled
        {0x300, 0x2FC},            //
        {0x12345678, 0x12345674},  // beyond the last key: the last value
    };
    for (const Step& s : steps) EXPECT_EQ(addr_map_forward(&map, 0, s.addr), s.want) << std::hex << s.addr;
    uint32_t saved[2];
    addr_map_tell(&map, saved);
    EXPECT_EQ(saved[0], b.sched0);
    EXPECT_EQ(saved[1], 0xFFFFFFFFu);

    // Sector 0: first count 0 takes the very first translation.
    uint32_t p0[2] = {sectors[0].w[QW_MS_WORD(6)], sectors[0].w[QW_MS_WORD(7)]};
    addr_map_seek(&map, p0);
    EXPECT_EQ(addr_map_forward(&map, 0, 0x10), 0x1010u);
    EXPECT_EQ(addr_map_forward(&map, 0, 0x10), 0x10u);
    addr_map_finish(&map);
    EXPECT_EQ(stream_tell(&s5), (uint32_t)b.five.size());
    EXPECT_EQ(tqsG.lastError, 0u);
}

TEST_F(AddrMapTest, FinishSkipsCorrectionsNeverTaken) {
    Built b = schedule_fixture();
    order = {1, 0};
    ASSERT_EQ(load(b.five, b.four, 2), 0u);
    uint32_t p1[2] = {sectors[1].w[QW_MS_WORD(6)], sectors[1].w[QW_MS_WORD(7)]};
    addr_map_seek(&map, p1);
    addr_map_finish(&map);
    EXPECT_EQ(stream_tell(&s5), (uint32_t)b.five.size());
}

TEST_F(AddrMapTest, OtherImageKindsSeekAtOnceInListOrder) {
    Built b = schedule_fixture();
    order = {1, 0};  // not used for kind 1: sector 0 comes first
    ASSERT_EQ(load(b.five, b.four, 2, 1), 0u);
    EXPECT_EQ(sectors[1].w[QW_MS_WORD(6)], b.sched0);
    EXPECT_EQ(sectors[0].w[QW_MS_WORD(7)], 1u);
    // Positioned at sector 0 already: translation 2 is corrected.
    EXPECT_EQ(addr_map_forward(&map, 0, 0x10), 0x10u);
    EXPECT_EQ(addr_map_forward(&map, 0, 0x10), 0x50u);
}

TEST_F(AddrMapTest, RangedModeRelocatedRangesDropTheRegionShift) {
    Built b = schedule_fixture();
    // The ranged mode has a second count and table after the first.
    Bytes five;
    u32(five, 4);
    u32(five, 1);
    Bytes rest(b.five.begin() + 4, b.five.end());
    Bytes four = b.four;
    compact(four, 0x80);
    scompact(four, 2);
    ImageRegions im{kGapped, 3, 0, 0};
    image = im;
    Bytes all = five;
    all.insert(all.end(), rest.begin(), rest.end());
    order = {1, 0};
    const RelocRange ranges[] = {{0x1000, 0}, {0x2000, 1}, {0xFFFFFFFF, 0}};
    map.reloc_ranges = ranges;
    map.options = QW_OPT_BIT29;
    ASSERT_EQ(load(all, four, 2, 0, QW_MAP_RANGED), 0u);
    EXPECT_EQ(map.extra_count, 1u);
    EXPECT_EQ(map.extra_pairs[0].key, 0x80u);
    EXPECT_EQ(map.extra_pairs[1].key, 0xFFFFFFFFu);
    ASSERT_NE(map.reverse_pairs, nullptr);
    uint32_t p1[2] = {sectors[1].w[QW_MS_WORD(6)], sectors[1].w[QW_MS_WORD(7)]};
    addr_map_seek(&map, p1);
    // Not scheduled: pair value plus region shift.
    EXPECT_EQ(addr_map_forward_ranges(&map, 0x10, 0x1010), 0x1010u - 4 + 0x1000);
    // Scheduled at position 0x1800: the second range, relocated: no region shift.
    EXPECT_EQ(addr_map_forward_ranges(&map, 0x1800, 0x1010), 0x1010u + 0x40);
    EXPECT_EQ(map.relocated, 1u);
    EXPECT_EQ(map.range_end, 0x2000u);
    EXPECT_EQ(addr_map_forward_ranges(&map, 0x1800, 0x1050), 0x1050u - 4 + 0x1000);
    // Scheduled at 0x2800: past the relocated range: with the region shift.
    EXPECT_EQ(addr_map_forward_ranges(&map, 0x2800, 0x1010), 0x1010u + 0x1000 - 0x10);
    EXPECT_EQ(map.relocated, 0u);

    // Without option bit 29 the ranges are never stepped: the delta's second table keeps
    // every correction free of the region shift.
    fx::clear_engine(g_ram, sizeof g_ram, true);
    map = AddrMap{};
    map.reloc_ranges = ranges;
    ASSERT_EQ(load(all, four, 2, 0, QW_MAP_RANGED), 0u);
    addr_map_seek(&map, p1);
    EXPECT_EQ(map.range_end, 0x7FFFFFFFu);
    EXPECT_EQ(addr_map_forward_ranges(&map, 0x10, 0x1010), 0x1010u - 4 + 0x1000);
    EXPECT_EQ(addr_map_forward_ranges(&map, 0x2800, 0x1010), 0x1010u + 0x40);
    EXPECT_EQ(map.relocated, 1u);
}

TEST_F(AddrMapTest, ReverseUndoesTheForwardTable) {
    // Pairs with a shared new key after the move: equal reverse keys keep their order.
    Bytes four;
    compact(four, 0x100);
    scompact(four, 0x100);  // 0x100 -> key 0x200
    compact(four, 0x100);
    scompact(four, -0x100);  // 0x200 -> value 0, key 0x200
    compact(four, 0x100);
    scompact(four, 0x10);  // 0x300 -> 0x310
    Bytes five;
    u32(five, 5);
    u32(five, 0);
    compact(five, 0);
    ASSERT_EQ(load(five, four, 0, 0, QW_MAP_RANGED), 0u);
    ASSERT_EQ(map.reverse_count, 5u);
    const MapPair want[] = {{0, 0}, {0x200, 0x100}, {0x200, 0}, {0x310, 0x10}, {0xFFFFFFFF, 0}};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(map.reverse_pairs[i].key, want[i].key) << i;
        EXPECT_EQ(map.reverse_pairs[i].value, want[i].value) << i;
    }
    for (uint32_t a : {0x10u, 0x250u, 0x320u, 0x1000u})
        EXPECT_EQ(addr_map_reverse(&map, 0, addr_map_forward_ranges(&map, 0, a)), a) << std::hex << a;
}

// Without ranged mapping a scheduled forward correction comes on top of the region shift, so
// the reverse mapping takes both off again (the IFS resume turns written code back with it).
TEST_F(AddrMapTest, ReverseUndoesTheForwardScheduleWithoutRangedMapping) {
    Built b = schedule_fixture();
    ImageRegions im{kGapped, 3, 0, 0};
    image = im;
    order = {1, 0};
    ASSERT_EQ(load(b.five, b.four, 2), 0u);
    ASSERT_EQ(addr_map_build_reverse(&map), 0u);
    uint32_t p1[2] = {sectors[1].w[QW_MS_WORD(6)], sectors[1].w[QW_MS_WORD(7)]};
    // Translations 2 and 4 take the corrections +0x40 and -0x10; the addresses lie in the
    // moved regions, in a gap and beyond every region.
    const uint32_t from[] = {0x50, 0x1010, 0x1210, 0x1220, 0x4008, 0x1030};
    uint32_t to[6];
    addr_map_seek(&map, p1);
    for (int i = 0; i < 6; i++) to[i] = addr_map_forward(&map, 0, from[i]);
    EXPECT_EQ(to[1], 0x1010u + 0x1000 + 0x40);
    EXPECT_EQ(to[3], 0x1220u - 0x100 - 0x10);
    addr_map_seek(&map, p1);
    for (int i = 0; i < 6; i++) EXPECT_EQ(addr_map_reverse(&map, 0, to[i]), from[i]) << std::hex << from[i];
}

TEST_F(AddrMapTest, BadMappingSectionsRefused) {
    struct Case {
        const char* what;
        Bytes five, four;
        uint32_t sectors;
        uint32_t want;
    };
    Bytes wrap4;
    compact(wrap4, 0xFFFFFFF0u);
    scompact(wrap4, 0);
    compact(wrap4, 0x20);
    scompact(wrap4, 0);
    Bytes ok4;
    compact(ok4, 0x10);
    scompact(ok4, 1);
    auto five = [](uint32_t count, uint32_t k) {
        Bytes b;
        u32(b, count);
        compact(b, k);
        for (uint32_t i = 1; i < k; i++) compact(b, 1);
        for (uint32_t i = 0; i < k; i++) compact(b, 0);
        return b;
    };
    Case cases[] = {
        {"truncated count", {1, 0}, {}, 1, QW_ERR_DELTA_CORRUPT},
        {"count 0", five(0, 1), {}, 1, QW_ERR_DELTA_CORRUPT},
        {"huge count", five(0x20000000u, 1), {}, 1, QW_ERR_DELTA_CORRUPT},
        {"pool too small", five(0x08000000u, 1), {}, 1, QW_ERR_NO_MEMORY},
        {"keys wrap", five(4, 1), wrap4, 1, QW_ERR_DELTA_CORRUPT},
        {"pairs truncated", five(5, 1), ok4, 1, QW_ERR_DELTA_CORRUPT},
        {"more sectors than the image", five(3, 3), ok4, 2, QW_ERR_DELTA_CORRUPT},
        {"schedule truncated", Bytes{3, 0, 0, 0, 2}, ok4, 2, QW_ERR_DELTA_CORRUPT},
    };
    for (const Case& c : cases) {
        fx::clear_engine(g_ram, sizeof g_ram, true);
        order.clear();
        map = AddrMap{};
        EXPECT_EQ(load(c.five, c.four, c.sectors), c.want) << c.what;
        EXPECT_EQ(tqsG.lastError, c.want) << c.what;
    }
}

// Range information: lengths a, b, c, then starts, types and the sector data.
Bytes range_section(const std::vector<std::pair<uint32_t, uint8_t>>& ranges, uint32_t numSectors,
                    bool ranged) {
    Bytes starts, types, data;
    u16count(starts, (uint32_t)ranges.size());
    uint32_t at = 0;
    for (auto& r : ranges) {
        compact(starts, r.first - at);
        at = r.first;
        types.push_back(r.second);
    }
    for (int t = 0; t < (ranged ? 2 : 1); t++) {
        for (uint32_t i = 0; i < numSectors; i++) u16count(data, 0x10 * (t + 1));
        for (uint32_t i = 0; i < numSectors; i++) scompact(data, -(int32_t)i - t);
        compact(data, 3);
        data.insert(data.end(), {0xA0, 0xA1, 0xA2});
    }
    Bytes out;
    u32(out, (uint32_t)starts.size());
    u32(out, (uint32_t)types.size());
    u32(out, (uint32_t)data.size());
    out.insert(out.end(), starts.begin(), starts.end());
    out.insert(out.end(), types.begin(), types.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

struct Calls {
    std::string log;
    uint32_t fail = 0;
};
uint32_t rec(Calls* c, char t, uint32_t a, uint32_t b) {
    c->log += t + std::to_string(a) + "-" + std::to_string(b) + " ";
    return c->fail;
}
uint32_t fw(void* c, uint32_t a, uint32_t b) {
    return rec((Calls*)c, 'W', a, b);
}
uint32_t ft(void* c, uint32_t a, uint32_t b) {
    return rec((Calls*)c, 'T', a, b);
}
uint32_t fa(void* c, uint32_t a, uint32_t b) {
    return rec((Calls*)c, 'A', a, b);
}
uint32_t fr(void* c, uint32_t a, uint32_t b) {
    return rec((Calls*)c, 'R', a, b);
}

TEST_F(AddrMapTest, RangesLoadAndSectorData) {
    put5(range_section({{0, 1}, {100, 2}, {200, 0}}, 2, true));
    sectors.assign(2, MapSector{});
    RangeList list{};
    ASSERT_EQ(range_types_load(&s5, &list, sectors.data(), 2, QW_MAP_RANGED), 0u);
    ASSERT_EQ(list.count, 3u);
    EXPECT_EQ(list.entries[1].start, 100u);
    EXPECT_EQ(list.entries[2].type, 0u);
    EXPECT_EQ(list.entries[3].start, 0x7FFFFFFFu);
    EXPECT_EQ(sectors[0].w[QW_MS_WORD(8)], 0x10u);
    EXPECT_EQ(sectors[1].w[QW_MS_WORD(8)], 0x20u);  // running sum
    EXPECT_EQ(sectors[1].w[QW_MS_WORD(9)], (uint32_t)-1);
    EXPECT_EQ(sectors[1].w[QW_MS_WORD(10)], 0x40u);
    EXPECT_EQ(sectors[1].w[QW_MS_WORD(11)], (uint32_t)-2);
    EXPECT_EQ(sectors[0].w[QW_MS_WORD(12)], 0xFFFFFFFFu);
    EXPECT_EQ(sectors[0].w[QW_MS_WORD(13)], 0xFFFFu);
    ASSERT_EQ(list.sectorDataLen[0], 3u);
    EXPECT_EQ(list.sectorData[0][0], 0xA0);
    EXPECT_EQ(list.sectorData[1][2], 0xA2);
}

TEST_F(AddrMapTest, SpansAreCutAtRangeStarts) {
    // Ranges start at 16 (the bytes before the first are untouched).
    put5(range_section({{16, 1}, {100, 2}, {200, 0}, {300, 6}, {310, 3}, {400, 9}}, 1, false));
    sectors.assign(1, MapSector{});
    RangeList list{};
    ASSERT_EQ(range_types_load(&s5, &list, sectors.data(), 1, 0), 0u);
    Calls calls;
    RangeTransforms xf{fw, ft, fa, fr, nullptr, &calls};
    struct Case {
        uint32_t a, b;
        int transform;
        uint32_t wordSwitch;
        const char* want;
    } cases[] = {
        {0, 16, 1, 1, ""},
        {0, 50, 1, 1, "T16-50 "},
        {90, 110, 1, 1, "T90-100 A100-110 "},
        {50, 450, 1, 1, "T50-100 A100-200 W200-300 R310-400 "},
        {50, 450, 0, 1, "T50-100 A100-200 "},
        {50, 450, 1, 0, "T50-100 A100-200 R310-400 "},
        {201, 299, 1, 1, "W204-296 "},
        {201, 203, 1, 1, ""},
        {302, 308, 1, 1, ""},
        {400, 0x7FFFFFFF, 1, 1, ""},
        {0x7FFFFFFE, 0x80000010u, 1, 1, ""},
    };
    for (const Case& c : cases) {
        calls.log.clear();
        RangeWalker w{};
        range_walk_start(&xf, &w, &list, &sectors[0], nullptr, c.a, c.b - c.a, 0);
        EXPECT_EQ(range_walk(&w, &sectors[0], c.a, c.b, c.transform, c.wordSwitch), 0u) << c.a;
        EXPECT_EQ(calls.log, c.want) << c.a << "-" << c.b;
    }
    // Walking on in pieces gives the same cuts; a skip moves without transforming.
    calls.log.clear();
    RangeWalker w{};
    range_walk_start(&xf, &w, &list, &sectors[0], nullptr, 50, 400, 0);
    range_walk(&w, &sectors[0], 50, 120, 1, 1);
    range_walk_skip(&w, 250);
    range_walk(&w, &sectors[0], 250, 320, 1, 1);
    EXPECT_EQ(calls.log, "T50-100 A100-120 W252-300 R310-320 ");
    // A transform's error ends the walk and becomes the engine's.
    calls.log.clear();
    calls.fail = 0x80000777u;
    range_walk_start(&xf, &w, &list, &sectors[0], nullptr, 50, 400, 0);
    EXPECT_EQ(range_walk(&w, &sectors[0], 50, 400, 1, 1), 0x80000777u);
    EXPECT_EQ(calls.log, "T50-100 ");
    EXPECT_EQ(tqsG.lastError, 0x80000777u);
}

TEST_F(AddrMapTest, NoRangeTableLeavesEverythingAlone) {
    Bytes b;
    u32(b, 0xFFFFFFFFu);
    put5(b);
    RangeList list{};
    ASSERT_EQ(range_types_load(&s5, &list, nullptr, 0, 0), 0u);
    EXPECT_EQ(list.count, 1u);
    EXPECT_EQ(list.entries[0].type, QW_RANGE_NONE);
    Calls calls;
    RangeTransforms xf{fw, ft, fa, fr, nullptr, &calls};
    RangeWalker w{};
    range_walk_start(&xf, &w, &list, nullptr, nullptr, 0, 0x1000, 0);
    EXPECT_EQ(range_walk(&w, nullptr, 0, 0x1000, 1, 1), 0u);
    EXPECT_EQ(calls.log, "");
}

TEST_F(AddrMapTest, WatchdogAnswerEndsTheWalk) {
    put5(range_section({{0, 1}}, 0, false));
    RangeList list{};
    ASSERT_EQ(range_types_load(&s5, &list, nullptr, 0, 0), 0u);
    Calls calls;
    RangeTransforms xf{fw, ft, fa, fr, nullptr, &calls};
    RangeWalker w{};
    test_agent().watchdogResult = 0x80000555u;
    range_walk_start(&xf, &w, &list, nullptr, nullptr, 0, 10, QW_MAP_WATCHDOG);
    EXPECT_EQ(range_walk(&w, nullptr, 0, 10, 1, 1), 0x80000555u);
    EXPECT_EQ(calls.log, "");
    EXPECT_EQ(test_agent().watchdogCalls, 1u);
    range_walk_start(&xf, &w, &list, nullptr, nullptr, 0, 10, 0);
    EXPECT_EQ(range_walk(&w, nullptr, 0, 10, 1, 1), 0u);
    EXPECT_EQ(test_agent().watchdogCalls, 1u);
}

TEST_F(AddrMapTest, BadRangeSectionsRefused) {
    struct Case {
        const char* what;
        Bytes bytes;
        uint32_t want;
    };
    Bytes shortRead = range_section({{0, 1}, {8, 2}}, 1, false);
    shortRead.resize(shortRead.size() - 2);
    Bytes lengthsWrap;
    u32(lengthsWrap, 0xFFFFFFF0u);
    u32(lengthsWrap, 0x20);
    u32(lengthsWrap, 0);
    Bytes huge;
    u32(huge, 0x01000000);
    u32(huge, 0x01000000);
    u32(huge, 0);
    Bytes fewTypes = range_section({{0, 1}, {8, 2}}, 1, false);
    fewTypes[4] = 1;  // one type byte for two ranges
    Bytes same = range_section({{0, 1}, {8, 2}, {8, 0}}, 1, false);
    Case cases[] = {
        {"truncated", shortRead, QW_ERR_DELTA_CORRUPT},
        {"lengths wrap", lengthsWrap, QW_ERR_DELTA_CORRUPT},
        {"too big for the pool", huge, QW_ERR_NO_MEMORY},
        {"fewer types than ranges", fewTypes, QW_ERR_DELTA_CORRUPT},
        {"a range of no bytes", same, QW_ERR_DELTA_CORRUPT},
    };
    for (const Case& c : cases) {
        fx::clear_engine(g_ram, sizeof g_ram, true);
        put5(c.bytes);
        MapSector sec[1] = {};
        RangeList list{};
        EXPECT_EQ(range_types_load(&s5, &list, sec, 1, 0), c.want) << c.what;
    }
}

}  // namespace
