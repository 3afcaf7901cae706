// Block fixers over the plain bytes between regions: the cramfs block-pointer table before a
// region is rebuilt from the block table when written and cleared when read; the other types
// pass the bytes through. Every expected byte below is worked out by hand.
#include <gtest/gtest.h>

#include <vector>

#include "qw_stream.h"

using Bytes = std::vector<uint8_t>;

namespace {

// A region of 9000 uncompressed bytes: 3 pages, so its pointer table is the 12 bytes
// [0x1004, 0x1010) before its compressed start 0x1010.
const uint32_t kPlain[3] = {0x01234600u, 0x41234A10u, 0x00000020u};  // word 1 raw (bit 30)
const uint32_t kBit31First[3] = {0x81234600u, 0x01234A10u, 0x00000020u};
const uint32_t kBit31Later[3] = {0x01234600u, 0x81234A10u, 0x00000020u};

MapRegion region(const uint32_t* blocks, uint32_t compStart = 0x1010, uint32_t uncompLength = 9000,
                 uint32_t blockSize = 4096) {
    MapRegion r{};
    r.param = 6;
    r.blockSize = blockSize;
    r.compStart = compStart;
    r.uncompStart = compStart;
    r.compLength = 0x100;
    r.uncompLength = uncompLength;
    r.blocks = blocks;
    return r;
}

Bytes fill(size_t n) {
    return Bytes(n, 0xAA);
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (auto& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// With prefix 0x40 the three pointers are 0x012345C0, (0x41234A10 - 0x40) & 0x3FFFFFFF =
// 0x012349D0 and (0x20 - 0x40) & 0x3FFFFFFF = 0x3FFFFFE0, little-endian.
const Bytes kTable40 = {0xC0, 0x45, 0x23, 0x01, 0xD0, 0x49, 0x23, 0x01, 0xE0, 0xFF, 0xFF, 0x3F};
const Bytes kZero12(12, 0);

struct Case {
    const char* name;
    MapRegion region;
    uint32_t prefix;
    uint32_t start, end;
    uint32_t mode;
    Bytes expect;  // the output after the call; it starts as end - start bytes of 0xAA
};

TEST(BlockFix, CramfsTable) {
    const Case cases[] = {
        {"whole table, written", region(kPlain), 0x40, 0x1000, 0x1020, 0, cat({fill(4), kTable40, fill(16)})},
        {"both ends cut, written", region(kPlain), 0x40, 0x1006, 0x100B, 0, {0x23, 0x01, 0xD0, 0x49, 0x23}},
        {"exactly word 1, written", region(kPlain), 0x40, 0x1008, 0x100C, 0, {0xD0, 0x49, 0x23, 0x01}},
        {"last word's top half and data after",
         region(kPlain),
         0x40,
         0x100E,
         0x1014,
         0,
         {0xFF, 0x3F, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"bytes before the table and its first byte",
         region(kPlain),
         0x40,
         0x1001,
         0x1005,
         0,
         {0xAA, 0xAA, 0xAA, 0xC0}},
        {"no prefix", region(kPlain), 0, 0x1004, 0x100C, 0, {0x00, 0x46, 0x23, 0x01, 0x10, 0x4A, 0x23, 0x01}},
        {"range ends where the table begins", region(kPlain), 0x40, 0x0F00, 0x1004, 0, fill(0x104)},
        {"range begins at the compressed start", region(kPlain), 0x40, 0x1010, 0x1100, 0, fill(0xF0)},
        {"whole table, read", region(kPlain), 0x40, 0x1000, 0x1020, 1, cat({fill(4), kZero12, fill(16)})},
        {"both ends cut, read", region(kPlain), 0x40, 0x1006, 0x100B, 1, Bytes(5, 0)},
        {"last word's top half, read",
         region(kPlain),
         0x40,
         0x100E,
         0x1014,
         1,
         {0, 0, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"range misses, read", region(kPlain), 0x40, 0x1010, 0x1018, 1, fill(8)},
        {"mode 3 leaves the bytes", region(kPlain), 0x40, 0x1000, 0x1020, 3, fill(0x20)},
        {"mode 4 leaves the bytes", region(kPlain), 0x40, 0x1000, 0x1020, 4, fill(0x20)},
        {"first word bit 31, written", region(kBit31First), 0x40, 0x1000, 0x1020, 0, fill(0x20)},
        {"first word bit 31, read", region(kBit31First), 0x40, 0x1000, 0x1020, 1, fill(0x20)},
        // Only the first word decides; bit 31 of word 1 falls under the mask.
        {"later word bit 31", region(kBit31Later), 0x40, 0x1000, 0x1020, 0,
         cat({fill(4), kTable40, fill(16)})},
        // An empty region has no table.
        {"no pages", region(kPlain, 0x1010, 0), 0x40, 0x1000, 0x1020, 0, fill(0x20)},
        // A table that would begin before the image (compressed start 8): bytes [0, 8) are
        // words 1 and 2.
        {"table reaching before the image",
         region(kPlain, 8),
         0x40,
         0,
         8,
         0,
         {0xD0, 0x49, 0x23, 0x01, 0xE0, 0xFF, 0xFF, 0x3F}},
        {"table reaching before the image, read", region(kPlain, 8), 0x40, 0, 12, 1,
         cat({Bytes(8, 0), fill(4)})},
        // A one-block region has a single block-table word for its 3 pages; the pages
        // without a word keep their bytes.
        {"one block for three pages", region(kPlain, 0x1010, 9000, 0x7FFFFFFF), 0x40, 0x1004, 0x1010, 0,
         cat({{0xC0, 0x45, 0x23, 0x01}, fill(8)})},
        {"one block for three pages, read", region(kPlain, 0x1010, 9000, 0x7FFFFFFF), 0x40, 0x1004, 0x1010, 1,
         kZero12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        install_cramfs_prefix(c.prefix);
        Bytes out = fill(c.end - c.start);
        EXPECT_EQ(cramfs_block_fix(c.start, c.end, out.data(), &c.region, c.mode), c.start);
        EXPECT_EQ(out, c.expect);
    }
}

// A range that ends before it starts writes nothing (its output may be a single byte).
TEST(BlockFix, CramfsReversedRange) {
    install_cramfs_prefix(0x40);
    MapRegion r = region(kPlain);
    Bytes out = fill(4);
    EXPECT_EQ(cramfs_block_fix(0x100C, 0x1008, out.data(), &r, 0), 0x100Cu);
    EXPECT_EQ(cramfs_block_fix(0x100C, 0x1008, out.data(), &r, 1), 0x100Cu);
    EXPECT_EQ(out, fill(4));
}

// The other types' fixer: the same calls change nothing.
TEST(BlockFix, PassThrough) {
    MapRegion r = region(kPlain);
    const qw_block_fixer_fn fixer = block_fix_none;
    for (uint32_t mode : {0u, 1u, 3u, 4u}) {
        Bytes out = fill(0x20);
        EXPECT_EQ(fixer(0x1000, 0x1020, out.data(), &r, mode), 0x1000u);
        EXPECT_EQ(out, fill(0x20));
    }
}

}  // namespace
