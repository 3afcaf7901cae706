// The code-aware transforms against the package builder's code-aware deltas (written apart
// from the engine, with an applier of its own): the moves copied, the literal bytes in the
// gaps and the transforms run over every gap and copy run in target order must give the
// builder's target image byte for byte; with every selector bit 0 they must not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "qw_plan.h"
#include "qw_xform_parts.h"
#include "test_agent.h"
#include "test_fixtures.h"

namespace {

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<std::string> cases() {
    std::vector<std::string> names;
    std::ifstream f(std::string(FOTA_SUITE_DIR) + "/code_deltas.txt");
    for (std::string n; std::getline(f, n);)
        if (!n.empty()) names.push_back(n);
    return names;
}

alignas(16) uint8_t g_ram[8u << 20];

// Rebuilds the target out of place; zeroSelector answers every candidate with 0.
struct Taken {
    uint32_t bits, ones;
};

std::vector<uint8_t> rebuild(const std::string& name, bool zeroSelector, uint32_t* err, Taken* taken) {
    std::string base = std::string(FOTA_SUITE_DIR) + "/" + name;
    std::vector<uint8_t> bin = read_file(base + ".bin"), old = read_file(base + ".old");
    fx::clear_engine(g_ram, sizeof g_ram, true);
    test_agent().delta = bin;
    const uint8_t* d = bin.data();
    tqsG.flags = get_u32_le(d + 16);
    tqsG.flags2 = get_u32_le(d + 20);
    tqsG.littleEndian = 1;
    tqsG.sectorSz = get_u32_le(d + 56);
    tqsG.oldLen = get_u32_le(d + 88);
    tqsG.newLen = get_u32_le(d + 92);
    uint32_t at = 104 + 12 * get_u32_le(d + 24) + 2 * get_u32_le(d + 36);
    uint8_t mode = d[at];
    DeltaStream s[6];
    uint32_t start = at + 25;
    for (uint32_t i = 0; i < 6; ++i) {
        uint32_t len = get_u32_le(d + at + 1 + 4 * i);
        stream_init(&s[i], i, mode, start, len);
        start += len;
    }
    *err = 0;
    UpdatePlan et;
    uint32_t r = plan_build(&et, &s[2], &s[3], get_u32_le(d + 32), 1);
    XContext x{};
    if (!r) r = stream_open(&s[1]) > 1 ? tqsG.lastError : 0;
    if (!r) r = xform_read_lists(&s[1], &x.candidates, &x.targets, tqsG.flags2);
    std::vector<MapSector> sectors(et.numTargetSectors + 1);
    if (!r) r = range_types_load(&s[1], &x.regions, sectors.data(), et.numTargetSectors, tqsG.flags2);
    std::vector<uint8_t> s4(s[4].storedLength);
    if (!r && !s4.empty())
        r = stream_open(&s[4]) > 1 ? tqsG.lastError : read_bytes(&s[4], s4.data(), (uint32_t)s4.size());
    ByteBuffer b4 = {s4.data(), (uint32_t)s4.size(), 0};
    AddrMap map{};
    ImageRegions img{};
    map.delta_flags = tqsG.flags2;
    std::vector<uint32_t> order(et.numTargetSectors + 1);
    for (uint32_t i = 0; i < et.numTargetSectors; ++i) order[i] = et.sectorOrder[i];
    if (!r) r = addr_map_load(&map, &img, &s[5], &b4, sectors.data(), order.data(), et.numTargetSectors, 0);
    if (r) {
        *err = r;
        return {};
    }
    x.map = &map;
    x.littleEndian = true;
    x.sectors = sectors.data();
    std::vector<uint8_t> target(tqsG.newLen);
    // As the apply engine does at the sector's start: its schedule, selector and window.
    prepare_range(&x, 0, target.data(), 0);
    static const uint8_t kNoBytes[1] = {0};
    if (zeroSelector) xform_selector_load(&x.sel, kNoBytes, 0, 0, 0x80000000u);  // 0x7FFFFFFF bits of 0
    if (stream_open(&s[0]) > 1) {
        *err = tqsG.lastError;
        return {};
    }
    uint32_t pos = 0;
    auto gap = [&](uint32_t to) {
        if (to <= pos) return;
        read_bytes(&s[0], target.data() + pos, to - pos);
        dispatch_transforms(&x, pos, to, false, 0, 0, 0);
        pos = to;
    };
    for (uint32_t i = 0; i < et.numMoves; ++i) {
        const PlanMove& mv = et.moves[i];
        if (!mv.len) continue;
        gap(mv.dst);
        std::copy(old.begin() + mv.src, old.begin() + mv.src + mv.len, target.begin() + mv.dst);
        int32_t disp = (int32_t)(mv.dst - mv.src);
        if (!(disp & 1)) dispatch_transforms(&x, mv.dst, mv.dst + mv.len, true, mv.dst, mv.len, disp);
        pos = mv.dst + mv.len;
    }
    gap(tqsG.newLen);
    *err = tqsG.lastError;
    *taken = {x.sel.taken, x.sel.ones};
    return target;
}

class CodeDeltas : public ::testing::TestWithParam<std::string> {};

TEST_P(CodeDeltas, GiveTheBuildersTarget) {
    std::string base = std::string(FOTA_SUITE_DIR) + "/" + GetParam();
    std::vector<uint8_t> want = read_file(base + ".new");
    ASSERT_FALSE(want.empty());
    std::ifstream mf(base + ".txt");
    uint32_t wantBits = 0, wantOnes = 0;
    for (std::string line; std::getline(mf, line);) {
        if (line.rfind("code.selector_bits ", 0) == 0)
            wantBits = (uint32_t)std::strtoul(line.c_str() + 19, nullptr, 0);
        if (line.rfind("code.selector_ones ", 0) == 0)
            wantOnes = (uint32_t)std::strtoul(line.c_str() + 19, nullptr, 0);
    }
    ASSERT_GT(wantOnes, 0u);
    uint32_t err = 0;
    Taken taken{};
    std::vector<uint8_t> got = rebuild(GetParam(), false, &err, &taken);
    ASSERT_EQ(err, 0u) << std::hex << err << "\n" << test_agent().trace_text();
    ASSERT_EQ(got.size(), want.size());
    size_t first = 0;
    while (first < got.size() && got[first] == want[first]) ++first;
    EXPECT_EQ(first, got.size()) << "first difference at 0x" << std::hex << first;
    // Every candidate took its bit, as the builder counted them.
    EXPECT_EQ(taken.bits, wantBits);
    EXPECT_EQ(taken.ones, wantOnes);
    std::vector<uint8_t> none = rebuild(GetParam(), true, &err, &taken);
    ASSERT_EQ(err, 0u);
    EXPECT_EQ(taken.ones, 0u);
    EXPECT_EQ(none.size(), want.size());
    EXPECT_FALSE(none == want) << "the selector must decide";
}

INSTANTIATE_TEST_SUITE_P(Builder, CodeDeltas, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace

namespace {

// Single transforms over a hand-made buffer: one region of a type, every selector bit 1, and a
// mapping of source address a to a + 0x40 at 0x1000 and above (identity below).
struct Edge {
    const char* name;
    uint8_t regionType;
    bool copy;
    int32_t disp;         // of the move (target minus source)
    uint32_t moveLength;  // the move starts at target position 0x100
    bool bigEndian;
    std::vector<uint32_t> in;   // words (or halfword pairs) at 0x100
    std::vector<uint32_t> out;  // expected after the transform
    uint32_t bits;              // selector bits taken
};

void PrintTo(const Edge& e, std::ostream* os) {
    *os << e.name;
}

class TransformEdges : public ::testing::TestWithParam<Edge> {};

TEST_P(TransformEdges, RewriteAsTheEncodingSays) {
    const Edge& e = GetParam();
    fx::clear_engine(g_ram, sizeof g_ram, false);
    static MapPair pairs[3] = {{0, 0}, {0x1000, 0x40}, {0xFFFFFFFFu, 0x40}};
    ImageRegions img{};
    AddrMap map{};
    map.image = &img;
    map.pairs = map.pair_cache = pairs;
    map.pair_count = 3;
    XRange cand[3] = {
        {0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu}, {0x1000, 0x2000, 0, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0xFFFFFFFFu}};
    XRange targ[3] = {
        {0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu}, {0, 0xFFFFFFFFu, 0, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0xFFFFFFFFu}};
    RangeEntry regions[2] = {{0, e.regionType}, {0x7FFFFFFFu, QW_RANGE_NONE}};
    XContext x{};
    x.candidates = {cand + 1, 1, false};
    x.targets = {targ + 1, 1, false};
    x.regions.entries = regions;
    x.regions.count = 1;
    x.map = &map;
    x.littleEndian = !e.bigEndian;
    std::vector<uint8_t> buf(0x400, 0);
    for (size_t i = 0; i < e.in.size(); ++i) {
        if (e.bigEndian)
            put_u32_image(&buf[0x100 + 4 * i], e.in[i]);
        else
            put_u32_le(&buf[0x100 + 4 * i], e.in[i]);
    }
    tqsG.littleEndian = e.bigEndian ? 0 : 1;
    xform_prepare(&x, buf.data(), 0);
    static const uint8_t kNoBytes[1] = {0};
    xform_selector_load(&x.sel, kNoBytes, 0, 0, 0x7FFFFFFFu);  // ones only
    uint32_t end = 0x100 + 4 * (uint32_t)e.in.size();
    EXPECT_EQ(dispatch_transforms(&x, 0x100, end, e.copy, 0x100, e.moveLength, e.disp), 0u);
    for (size_t i = 0; i < e.out.size(); ++i) {
        uint32_t got = e.bigEndian ? get_u32_image(&buf[0x100 + 4 * i]) : get_u32_le(&buf[0x100 + 4 * i]);
        EXPECT_EQ(got, e.out[i]) << std::hex << "word " << i << " 0x" << got << " want 0x" << e.out[i];
    }
    EXPECT_EQ(x.sel.taken, e.bits);
}

// Thumb halfwords are given as little-endian pairs in one word: low halfword first.
INSTANTIATE_TEST_SUITE_P(
    Parts, TransformEdges,
    ::testing::Values(
        // LDR r0, [pc, #-4] in a move 8 bytes on: the literal stays, so f = -4 and U stays clear.
        Edge{"arm_ldr_minus4", 2, true, 8, 0x40, false, {0xE51F0004u}, {0xE51F000Cu}, 1},
        // imm12 0x102: the offset is 0x100 and the two low bits ride along.
        Edge{"arm_ldr_low_bits", 2, true, 4, 0x40, false, {0xE59F0102u}, {0xE59F00FEu}, 1},
        // B to a place inside the same move still takes its bit (and with the move 0x10 on and
        // an unmoved target its offset shrinks by 0x10).
        Edge{"arm_b_inside_move", 2, true, 0x10, 0x40, false, {0xEA000000u}, {0xEAFFFFFCu}, 1},
        // A move of displacement 2: no ARM transform, no pointer transform.
        Edge{"arm_unaligned", 2, true, 2, 0x40, false, {0xEA000000u}, {0xEA000000u}, 0},
        Edge{"pointers_unaligned", 0, true, 2, 0x40, false, {0x1010u}, {0x1010u}, 0},
        // A pointer into the candidate range is mapped (+0x40 at 0x1000 and above); others
        // take no bit. Big-endian images keep their byte order.
        Edge{"pointer_mapped", 0, true, 0, 0x40, false, {0x1010u, 0x500u}, {0x1050u, 0x500u}, 1},
        Edge{"pointer_big_endian", 0, true, 0, 0x40, true, {0x1010u}, {0x1050u}, 1},
        // Self-relative offsets: zero words stay; others become mapped target minus position
        // (no selector bits). The move is 0x10 on: 0x20 from 0x104 is source 0xF4 + 0x20.
        Edge{"offsets", 3, true, 0x10, 0x40, false, {0u, 0x20u}, {0u, 0x10u}, 0},
        // Thumb 0xDF05 is a conditional branch: its target 0x10E lies outside a 4-byte move
        // 0x10 on, so it is rewritten to reach the unmoved target: offset -2.
        Edge{"thumb_df_conditional", 1, true, 0x10, 4, false, {0x0000DF05u}, {0x0000DFFDu}, 1},
        // A Thumb BL pair whose target lies inside the move is left alone and takes no bit.
        Edge{"thumb_bl_inside_move", 1, true, 0x10, 0x40, false, {0xF802F000u}, {0xF802F000u}, 0},
        // Outside a copy run only PC-relative loads take bits (and open the window).
        Edge{"arm_gap_ldr_only",
             2,
             false,
             0,
             0,
             false,
             {0xEA000000u, 0xE59F0000u},
             {0xEA000000u, 0xE59F0000u},
             1}),
    [](const ::testing::TestParamInfo<Edge>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

void put_le(std::vector<uint8_t>& b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back((uint8_t)(v >> (8 * i)));
}

// Ranged mapping: stream 1 holds the backward lists after the forward ones; the forward
// direction reads past them, so that what follows (the region table) is read from its place,
// with the forward lists plain or in groups by key.
TEST(RangedLists, ReadPastTheBackwardLists) {
    struct Case {
        const char* name;
        uint32_t key;  // of the forward candidate group
        uint32_t wantError;
    } cases[] = {{"plain_targets", 0, 0}, {"grouped_by_key", 0x100, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fx::clear_engine(g_ram, sizeof g_ram, true);
        std::vector<uint8_t> b;
        // Forward candidates: one group of one entry, mode 0, a shared displacement 0x10.
        put_le(b, 1, 2);
        b.push_back(1);
        b.push_back(0);
        put_le(b, c.key, 4);
        put_le(b, 0x10, 4);
        put_le(b, 1, 4);
        b.push_back(0x20);  // gap
        b.push_back(0x40);  // length: [0x20, 0x60)
        if (c.key) {
            // Forward target ranges grouped: no groups.
            put_le(b, 0, 2);
            b.push_back(0);
        } else {
            // Forward target ranges plain: one entry.
            b.push_back(1);
            put_le(b, 0, 4);
            put_le(b, 0x1000, 4);
            put_le(b, 0, 4);
        }
        // Backward candidates: one group of two entries, one displacement each (mode 1).
        put_le(b, 1, 2);
        b.push_back(2);
        b.push_back(1);
        put_le(b, 0, 4);
        b.push_back(0);
        b.push_back(8);
        put_le(b, 4, 4);
        b.push_back(8);
        b.push_back(8);
        put_le(b, 8, 4);
        if (!c.key) {
            // Backward target ranges and the alternative list, plain: two entries and none.
            b.push_back(2);
            for (uint32_t v : {0u, 0x100u, 0u, 0x100u, 0x200u, 4u}) put_le(b, v, 4);
            b.push_back(0);
        } else {
            // Backward target ranges grouped (the backward candidates are the alternative).
            put_le(b, 0, 2);
            b.push_back(0);
        }
        put_le(b, 0xC0FFEE11u, 4);  // what follows the lists
        test_agent().delta = b;
        tqsG.flags2 = QW_MAP_RANGED;
        DeltaStream s1;
        stream_init(&s1, 1, 0, 0, (uint32_t)b.size());
        ASSERT_LE(stream_open(&s1), 1u);
        XList cand{}, targ{};
        uint32_t r = xform_read_lists(&s1, &cand, &targ, QW_MAP_RANGED);
        EXPECT_EQ(r, c.wantError) << std::hex << r;
        if (c.wantError) continue;
        ASSERT_EQ(cand.n, 1u);
        EXPECT_EQ(cand.e[0].start, 0x20u);
        EXPECT_EQ(cand.e[0].end, 0x60u);
        EXPECT_EQ(cand.e[0].disp, 0x10u);
        EXPECT_EQ(cand.e[0].key, c.key);
        EXPECT_EQ(cand.grouped, c.key != 0);
        EXPECT_EQ(targ.grouped, c.key != 0);
        if (c.key) {
            EXPECT_EQ(targ.n, 0u);
        } else {
            ASSERT_EQ(targ.n, 1u);
            EXPECT_EQ(targ.e[0].end, 0x1000u);
        }
        EXPECT_EQ(read_u32(&s1), 0xC0FFEE11u);
        EXPECT_EQ(tqsG.lastError, 0u);
    }
}

// With ranged mapping every pointer word takes a bit of the second selector, candidate or
// not; only candidates take bits of the first.
TEST(RangedLists, EveryPointerWordTakesASecondSelectorBit) {
    fx::clear_engine(g_ram, sizeof g_ram, false);
    static MapPair pairs[2] = {{0, 0}, {0xFFFFFFFFu, 0}};
    ImageRegions img{};
    AddrMap map{};
    map.image = &img;
    map.pairs = map.pair_cache = pairs;
    map.pair_count = 2;
    XRange cand[3] = {
        {0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu}, {0x1000, 0x2000, 0, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0xFFFFFFFFu}};
    XRange targ[3] = {
        {0xFFFFFFFFu, 0, 0, 0xFFFFFFFFu}, {0, 0xFFFFFFFFu, 0, 0}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0xFFFFFFFFu}};
    RangeEntry regions[2] = {{0, QW_RANGE_WORDS}, {0x7FFFFFFFu, QW_RANGE_NONE}};
    for (bool ranged : {false, true}) {
        SCOPED_TRACE(ranged ? "ranged" : "plain");
        XContext x{};
        x.candidates = {cand + 1, 1, false};
        x.targets = {targ + 1, 1, false};
        x.regions.entries = regions;
        x.regions.count = 1;
        x.map = &map;
        x.littleEndian = true;
        x.ranged = ranged;
        std::vector<uint8_t> buf(0x200, 0);
        uint32_t words[] = {0x1010u, 0x500u, 0x1FFCu, 0x2000u};
        for (size_t i = 0; i < 4; ++i) put_u32_le(&buf[0x100 + 4 * i], words[i]);
        xform_prepare(&x, buf.data(), 0);
        static const uint8_t kNoBytes[1] = {0};
        xform_selector_load(&x.sel, kNoBytes, 0, 0, 0x7FFFFFFFu);
        xform_selector_load(&x.sel2, kNoBytes, 0, 0, 0x80000000u);
        EXPECT_EQ(dispatch_transforms(&x, 0x100, 0x110, true, 0x100, 0x40, 0), 0u);
        EXPECT_EQ(x.sel.taken, 2u);
        EXPECT_EQ(x.sel2.taken, ranged ? 4u : 0u);
    }
}

// Ranges in groups by key: a pointer word looks its candidate range up in the group of its
// source position and its target range in the group of its target position. Two groups cover
// the same addresses with other displacements: group 0 below position 0x1000, group 0x1000
// from there on.
TEST(GroupedLists, PointersTakeTheRangesOfTheirGroup) {
    fx::clear_engine(g_ram, sizeof g_ram, false);
    static MapPair pairs[2] = {{0, 0}, {0xFFFFFFFFu, 0}};
    ImageRegions img{};
    AddrMap map{};
    map.image = &img;
    map.pairs = map.pair_cache = pairs;
    map.pair_count = 2;
    const uint32_t F = 0xFFFFFFFFu;
    XRange cand[5] = {{F, 0, 0, F},
                      {0x2000, 0x3000, 0x100, 0},
                      {0x2000, 0x2800, 0x200, 0x1000},
                      {0x5000, 0x6000, 0x300, 0x1000},
                      {F, F, 0, F}};
    XRange targ[4] = {{F, 0, 0, F}, {0, F, 0, 0}, {0, F, 0x10, 0x1000}, {F, F, 0, F}};
    RangeEntry regions[2] = {{0, QW_RANGE_WORDS}, {0x7FFFFFFFu, QW_RANGE_NONE}};
    struct Case {
        const char* name;
        uint32_t position;  // of the word (source = target: the move has displacement 0)
        uint32_t value, want, bits;
    } cases[] = {
        {"group0_mapped", 0x100, 0x2010, 0x2110, 1},
        {"group1_mapped", 0x1100, 0x2010, 0x2200, 1},
        {"group1_range_ends_earlier", 0x1100, 0x2900, 0x2900, 0},
        {"group0_range_ends_later", 0x100, 0x2900, 0x2A00, 1},
        {"only_in_group1", 0x100, 0x5004, 0x5004, 0},
        {"group1_second_entry", 0x1104, 0x5004, 0x52F4, 1},
        {"below_every_range", 0x1100, 0x1000, 0x1000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XContext x{};
        x.candidates = {cand + 1, 3, true};
        x.targets = {targ + 1, 2, true};
        x.regions.entries = regions;
        x.regions.count = 1;
        x.map = &map;
        x.littleEndian = true;
        std::vector<uint8_t> buf(0x2000, 0);
        put_u32_le(&buf[c.position], c.value);
        xform_prepare(&x, buf.data(), 0);
        static const uint8_t kNoBytes[1] = {0};
        xform_selector_load(&x.sel, kNoBytes, 0, 0, 0x7FFFFFFFu);  // every bit 1
        uint32_t at = c.position & ~0xFFu;
        EXPECT_EQ(dispatch_transforms(&x, at, at + 0x100, true, at, 0x100, 0), 0u);
        EXPECT_EQ(get_u32_le(&buf[c.position]), c.want) << std::hex << get_u32_le(&buf[c.position]);
        EXPECT_EQ(x.sel.taken, c.bits);
    }
}

// A Thumb long branch whose prefix ends one copy run and whose suffix begins the next: the
// prefix waits, and the next copy run completes the pair from the suffix alone (the prefix is
// written already), counting the offset from the prefix's position.
TEST(ThumbAcrossRanges, SuffixCompletesTheKeptPrefix) {
    fx::clear_engine(g_ram, sizeof g_ram, false);
    static MapPair pairs[2] = {{0, 0}, {0xFFFFFFFFu, 0}};
    ImageRegions img{};
    AddrMap map{};
    map.image = &img;
    map.pairs = map.pair_cache = pairs;
    map.pair_count = 2;
    const uint32_t F = 0xFFFFFFFFu;
    XRange none[2] = {{F, 0, 0, F}, {F, F, 0, F}};
    RangeEntry regions[2] = {{0, QW_RANGE_THUMB}, {0x7FFFFFFFu, QW_RANGE_NONE}};
    struct Case {
        const char* name;
        uint32_t suffix;    // at 0x200; the prefix 0xF000 sits at 0x1FE
        bool secondCopy;    // the range from 0x200 is a copy run (else a gap)
        uint32_t selector;  // saved selector state: every bit 1 or every bit 0
        uint32_t want, bits;
    } cases[] = {
        // Offset 0x204 from 0x1FE reaches 0x402, outside the second move [0x200, 0x300) that
        // lies 0x10 on: the suffix gets the offset less 0x10.
        {"outside_move_rewritten", 0xF900, true, 0x7FFFFFFFu, 0xF8F8, 1},
        {"outside_move_bit_0", 0xF900, true, 0x80000000u, 0xF900, 1},
        // Offset 0x84 reaches 0x282, inside the second move: left alone, no bit.
        {"inside_move_left", 0xF840, true, 0x7FFFFFFFu, 0xF840, 0},
        // A BLX suffix keeps its opcode bits.
        {"blx_suffix", 0xE900, true, 0x7FFFFFFFu, 0xE8F8, 1},
        // A gap after the prefix: nothing is completed.
        {"gap_after_prefix", 0xF900, false, 0x7FFFFFFFu, 0xF900, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XContext x{};
        x.candidates = {none + 1, 0, false};
        x.targets = {none + 1, 0, false};
        x.regions.entries = regions;
        x.regions.count = 1;
        x.map = &map;
        x.littleEndian = true;
        std::vector<uint8_t> buf(0x400, 0);
        buf[0x1FE] = 0x00;
        buf[0x1FF] = 0xF0;
        buf[0x200] = (uint8_t)c.suffix;
        buf[0x201] = (uint8_t)(c.suffix >> 8);
        xform_prepare(&x, buf.data(), 0);
        static const uint8_t kNoBytes[1] = {0};
        xform_selector_load(&x.sel, kNoBytes, 0, 0, c.selector);
        EXPECT_EQ(dispatch_transforms(&x, 0x100, 0x200, true, 0x100, 0x100, 0), 0u);
        EXPECT_EQ(x.sel.taken, 0u);  // the prefix alone takes no bit
        EXPECT_EQ(dispatch_transforms(&x, 0x200, 0x300, c.secondCopy, 0x200, 0x100, 0x10), 0u);
        EXPECT_EQ((uint32_t)(buf[0x200] | buf[0x201] << 8), c.want)
            << std::hex << (buf[0x200] | buf[0x201] << 8);
        EXPECT_EQ(buf[0x1FE] | buf[0x1FF] << 8, 0xF000);
        EXPECT_EQ(x.sel.taken, c.bits);
    }
}

}  // namespace

namespace {

// The backward direction turns a rebuilt target back into the moved source code: every
// reference the forward direction re-encoded gets its source encoding again, with the same
// selector bits. Source address a maps to a + 0x40 at 0x1000 and above (identity below); the
// move is D bytes on and lands at 0xF80, so its references to 0x1000 and above leave it.
struct RoundTrip {
    const char* name;
    uint8_t regionType;
    int32_t disp;
    std::vector<uint32_t> source;  // words (Thumb: halfword pairs, low first) at 0xF80
    uint32_t bits;                 // selector bits taken each way
};

void PrintTo(const RoundTrip& e, std::ostream* os) {
    *os << e.name;
}

class BackwardTransforms : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(BackwardTransforms, GiveTheSourceCodeBack) {
    const RoundTrip& e = GetParam();
    fx::clear_engine(g_ram, sizeof g_ram, false);
    static MapPair pairs[3] = {{0, 0}, {0x1000, 0x40}, {0xFFFFFFFFu, 0x40}};
    static MapPair reverse[3] = {{0, 0}, {0x1040, 0x40}, {0xFFFFFFFFu, 0}};
    ImageRegions img{};
    AddrMap map{};
    map.image = &img;
    map.pairs = map.pair_cache = pairs;
    map.pair_count = 3;
    map.reverse_pairs = reverse;
    map.reverse_count = 3;
    const uint32_t F = 0xFFFFFFFFu;
    // Pointers: forward the source's values [0x1000, 0x2000) are candidates, backward the
    // target's [0x1040, 0x2040); both turn back into addresses with displacement 0.
    XRange cand[3] = {{F, 0, 0, F}, {0x1000, 0x2000, 0, 0}, {F, F, 0, F}};
    XRange back[3] = {{F, 0, 0, F}, {0x1040, 0x2040, 0, 0}, {F, F, 0, F}};
    XRange targ[3] = {{F, 0, 0, F}, {0, F, 0, 0}, {F, F, 0, F}};
    RangeEntry regions[2] = {{0, e.regionType}, {0x7FFFFFFFu, QW_RANGE_NONE}};
    XContext x{};
    x.candidates = {cand + 1, 1, false};
    x.targets = x.backTargets = {targ + 1, 1, false};
    x.backCandidates = {back + 1, 1, false};
    x.alternative = {back + 1, 0, false};
    x.regions.entries = regions;
    x.regions.count = 1;
    x.map = &map;
    x.littleEndian = true;
    tqsG.littleEndian = 1;
    const uint32_t at = 0xF80, len = 4 * (uint32_t)e.source.size();
    std::vector<uint8_t> buf(0x2000, 0);
    for (size_t i = 0; i < e.source.size(); ++i) put_u32_le(&buf[at + 4 * i], e.source[i]);
    const std::vector<uint8_t> source = buf;
    static const uint8_t kNoBytes[1] = {0};
    auto run = [&](bool backward) {
        init_apply_context(&x, backward);
        xform_prepare(&x, buf.data(), 0);
        xform_selector_load(&x.sel, kNoBytes, 0, 0, 0x7FFFFFFFu);  // ones only
        EXPECT_EQ(dispatch_transforms(&x, at, at + len, true, at, len, e.disp), 0u);
        return x.sel.taken;
    };
    EXPECT_EQ(run(false), e.bits);
    EXPECT_NE(buf, source) << "the forward direction changes nothing";
    EXPECT_EQ(run(true), e.bits);
    for (uint32_t i = 0; i < len; i += 4)
        EXPECT_EQ(get_u32_le(&buf[at + i]), get_u32_le(&source[at + i]))
            << std::hex << "word at 0x" << at + i << " 0x" << get_u32_le(&buf[at + i]);
}

INSTANTIATE_TEST_SUITE_P(Parts, BackwardTransforms,
                         ::testing::Values(
                             // From source 0xF70 (0x10 before the move's target): B, BL and BLX (H set) to
                             // 0x1010 and on, an LDR whose literal lies at 0x1078.
                             RoundTrip{"arm_branches", 2, 0x10, {0xEA000026u, 0xEB000025u, 0xFB000024u}, 3},
                             RoundTrip{"arm_ldr_literal", 2, 0x10, {0xE59F0100u}, 1},
                             RoundTrip{"arm_ldr_literal_behind", 2, -0x100, {0xE51F0004u, 0xE59F0700u}, 2},
                             // Thumb: a conditional branch, B, a BL pair and a BLX pair, LDR literal and ADR.
                             RoundTrip{"thumb_branches", 1, 0x10, {0xE04CD04Eu, 0xF84AF000u, 0xE848F000u}, 4},
                             RoundTrip{"thumb_ldr_adr", 1, 0x10, {0xA040BF00u, 0xBF004841u}, 2},
                             RoundTrip{"pointers", 0, 0x10, {0x1010u, 0x500u, 0x1FF0u}, 2},
                             RoundTrip{"offsets", 3, 0x10, {0xA0u, 0u, 0x100u}, 0}),
                         [](const ::testing::TestParamInfo<RoundTrip>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace

namespace {

// Ranged mapping, backward: a bit 1 of the second selector turns a word's candidate status
// over, and a word that becomes a candidate takes the alternative list's displacement.
TEST(BackwardTransforms, SecondSelectorTurnsCandidatesOver) {
    fx::clear_engine(g_ram, sizeof g_ram, false);
    static MapPair reverse[3] = {{0, 0}, {0x1040, 0x40}, {0xFFFFFFFFu, 0}};
    ImageRegions img{};
    AddrMap map{};
    map.image = &img;
    map.reverse_pairs = reverse;
    map.reverse_count = 3;
    const uint32_t F = 0xFFFFFFFFu;
    XRange back[3] = {{F, 0, 0, F}, {0x1040, 0x2040, 0, 0}, {F, F, 0, F}};
    XRange alt[3] = {{F, 0, 0, F}, {0x200, 0x400, 0x1000, 0}, {F, F, 0, F}};
    XRange targ[3] = {{F, 0, 0, F}, {0, F, 0, 0}, {F, F, 0, F}};
    RangeEntry regions[2] = {{0, QW_RANGE_WORDS}, {0x7FFFFFFFu, QW_RANGE_NONE}};
    struct Case {
        const char* name;
        uint32_t second;  // saved state of the second selector: all 1 or all 0
        uint32_t want[2];
        uint32_t bits;
    } cases[] = {
        {"second_bits_1", 0x7FFFFFFFu, {0x1050u, 0x12C0u}, 1},
        {"second_bits_0", 0x80000000u, {0x1010u, 0x300u}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XContext x{};
        x.backCandidates = {back + 1, 1, false};
        x.backTargets = {targ + 1, 1, false};
        x.alternative = {alt + 1, 1, false};
        x.regions.entries = regions;
        x.regions.count = 1;
        x.map = &map;
        x.littleEndian = true;
        x.ranged = true;
        std::vector<uint8_t> buf(0x200, 0);
        put_u32_le(&buf[0x100], 0x1050);
        put_u32_le(&buf[0x104], 0x300);
        init_apply_context(&x, true);
        xform_prepare(&x, buf.data(), 0);
        static const uint8_t kNoBytes[1] = {0};
        xform_selector_load(&x.sel, kNoBytes, 0, 0, 0x7FFFFFFFu);
        xform_selector_load(&x.sel2, kNoBytes, 0, 0, c.second);
        EXPECT_EQ(dispatch_transforms(&x, 0x100, 0x108, true, 0x100, 8, 0), 0u);
        EXPECT_EQ(get_u32_le(&buf[0x100]), c.want[0]) << std::hex << get_u32_le(&buf[0x100]);
        EXPECT_EQ(get_u32_le(&buf[0x104]), c.want[1]) << std::hex << get_u32_le(&buf[0x104]);
        EXPECT_EQ(x.sel.taken, c.bits);
        EXPECT_EQ(x.sel2.taken, 2u);
    }
}

}  // namespace

namespace {

// Without ranged mapping there are no backward lists: the backward pointer transform runs the
// forward lists and mapping the other way. Forward and then backward over the same words must
// give the source back, whichever bits the selector holds, and take the same bits.
TEST(BackwardTransforms, PointersTurnBackWithoutRangedMapping) {
    const uint32_t F = 0xFFFFFFFFu;
    XRange cand[3] = {{F, 0, 0, F}, {0x1000, 0x2000, 0, 0}, {F, F, 0, F}};
    XRange targ[3] = {{F, 0, 0, F}, {0, F, 0, 0}, {F, F, 0, F}};
    RangeEntry regions[2] = {{0, QW_RANGE_WORDS}, {0x7FFFFFFFu, QW_RANGE_NONE}};
    // Words: a candidate, another, one below every range, one near a range's end (mapped past
    // it), one whose value only looks like a mapped pointer, another candidate.
    const uint32_t source[6] = {0x1010, 0x1020, 0x50, 0x1FF8, 0x3000, 0x1800};
    // Selector runs: a run of r ones is coded as a u16 r - 1, a run of zeros as a compact
    // r - 1; the saved start ~0 (a run of 0 used up) begins with a run of ones.
    const std::vector<uint8_t> mixed = {0, 0, 0, 1, 0, 10, 10, 0};  // 1, 0, 1, 1, ...
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t saved;
        uint32_t want[6];
    } cases[] = {
        {"all_rewritten", {}, 0x7FFFFFFFu, {0x1110, 0x1120, 0x50, 0x20F8, 0x3000, 0x1900}},
        {"none_rewritten", {}, 0x80000000u, {0x1010, 0x1020, 0x50, 0x1FF8, 0x3000, 0x1800}},
        {"mixed", mixed, ~0u, {0x1110, 0x1020, 0x50, 0x20F8, 0x3000, 0x1900}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fx::clear_engine(g_ram, sizeof g_ram, false);
        tqsG.flags2 = 0;
        static MapPair pairs[3];
        pairs[0] = {0, 0};
        pairs[1] = {0x1000, 0x100};
        pairs[2] = {0xFFFFFFFFu, 0x100};
        ImageRegions img{};
        AddrMap map{};
        map.image = &img;
        map.pairs = map.pair_cache = pairs;
        map.pair_count = 3;
        ASSERT_EQ(addr_map_build_reverse(&map), 0u);
        std::vector<uint8_t> buf(0x200, 0);
        for (int i = 0; i < 6; ++i) put_u32_le(&buf[0x100 + 4 * i], source[i]);
        uint32_t taken[2];
        for (int dir = 0; dir < 2; ++dir) {
            XContext x{};
            x.candidates = {cand + 1, 1, false};
            x.targets = {targ + 1, 1, false};
            x.regions.entries = regions;
            x.regions.count = 1;
            x.map = &map;
            x.littleEndian = true;
            x.ranged = false;
            init_apply_context(&x, dir == 1);
            xform_prepare(&x, buf.data(), 0);
            xform_selector_load(&x.sel, c.bytes.data(), (uint32_t)c.bytes.size(), 0, c.saved);
            ASSERT_EQ(dispatch_transforms(&x, 0x100, 0x118, true, 0x100, 0x18, 0), 0u);
            taken[dir] = x.sel.taken;
            for (int i = 0; i < 6; ++i) {
                uint32_t got = get_u32_le(&buf[0x100 + 4 * i]);
                EXPECT_EQ(got, dir ? source[i] : c.want[i])
                    << (dir ? "backward" : "forward") << " word " << i << std::hex << " 0x" << got;
            }
        }
        EXPECT_EQ(taken[0], 4u);
        EXPECT_EQ(taken[1], taken[0]);
    }
}

}  // namespace
