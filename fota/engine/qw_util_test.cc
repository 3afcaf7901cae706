/*
 * Checks the engine's helper functions for checksums, byte order, memory and strings against fixed
 * values, a copy through a temporary, or Python's zlib. The tests call the helpers directly and
 * share process-wide state: the engine global tqsG, the test agent's counters and the forced CRC
 * kernel level. A test that depends on one of these sets it first, because another test may have
 * left a different value. The string tests build UTF-16 text with W and pass it on through P,
 * which only borrows the string's storage.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "qw_internal.h"
#include "test_agent.h"

namespace {

std::u16string W(const char* s) {
    return u16(s);
}
// The pointer is valid only while the string lives. A temporary, as in P(W("/data")), lasts to the
// end of the full expression, which is long enough for a call but not for storing the result.
const qw_wchar* P(const std::u16string& s) {
    return (const qw_wchar*)s.c_str();
}

TEST(EngineCrc, KnownValuesAndChaining) {
    EXPECT_EQ(crc32("abc", 3), 0x352441C2u);
    // Chaining takes the finished CRC of the earlier bytes as the seed, so "a" followed by "bc"
    // must give the value of "abc" in one piece.
    EXPECT_EQ(crc32_update("bc", 2, crc32("a", 1)), 0x352441C2u);
    EXPECT_EQ(crc32("", 0), 0u);
    EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u);
}

// Python's zlib.crc32 is the oracle: random buffers of awkward sizes, also chained, through
// every CRC kernel this CPU has.
TEST(EngineCrc, AgreesWithPythonZlib) {
    // The process id keeps test processes running at the same time out of each other's files.
    auto dir = std::filesystem::temp_directory_path() / ("qwcrc." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::mt19937 rng(7);
    // Sizes around the folding kernels' 16-, 64-, 128- and 256-byte steps, at every start
    // alignment mod 8.
    std::vector<size_t> sizes = {0,   1,   3,   4,    7,    15,   16,   17,   63,    64,    65,  79,
                                 127, 128, 129, 143,  255,  256,  257,  271,  319,   320,   335, 511,
                                 512, 513, 767, 1023, 1537, 2112, 4096, 8193, 65536, 300001};
    // Forcing -1 returns the highest kernel level, so adding one gives the count for levels 0 and
    // up.
    int levels = crc32_force_level(-1) + 1;
    std::vector<std::vector<uint32_t>> ours(levels);
    for (size_t i = 0; i < sizes.size(); ++i) {
        // Case 9, for example, has size 64 and starts 1 byte into its storage.
        size_t skew = i % 8;
        std::vector<uint8_t> store(sizes[i] + skew);
        for (auto& c : store) c = (uint8_t)rng();
        const uint8_t* b = store.data() + skew;
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before Python opens it.
        std::ofstream(dir / std::to_string(i), std::ios::binary)
            .write((const char*)b, (std::streamsize)sizes[i]);
        // Chained over two pieces split at a third.
        size_t n = sizes[i], cut = n / 3;
        // With n = 64 the pieces are 21 and 43 bytes, so the second piece usually starts at yet
        // another alignment. For n = 1 the first piece is empty.
        for (int level = 0; level < levels; ++level) {
            crc32_force_level(level);
            ours[level].push_back(crc32_update(b + cut, (uint32_t)(n - cut), crc32(b, (uint32_t)cut)));
        }
        // The forced level outlives the call, so it is set back to -1 before other code computes a
        // CRC.
        crc32_force_level(-1);
    }
    // The newline after the import is needed because Python does not accept a for statement after
    // a semicolon. The script prints one decimal CRC per line, in the order of sizes.
    std::string cmd = "python3 -c \"import zlib,sys\nfor i in range(" + std::to_string(sizes.size()) +
                      "): print(zlib.crc32(open(sys.argv[1]+'/'+str(i),'rb').read()))\" " + dir.string();
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < sizes.size(); ++i) {
        unsigned long v = 0;
        ASSERT_EQ(fscanf(p, "%lu", &v), 1) << "python3 gave no CRC for case " << i;
        for (int level = 0; level < levels; ++level)
            EXPECT_EQ(ours[level][i], (uint32_t)v) << "size " << sizes[i] << ", kernel level " << level;
    }
    EXPECT_EQ(pclose(p), 0);
    std::filesystem::remove_all(dir);
}

TEST(EngineCrc, WatchdogEvery0x2000BytesWithOption1) {
    test_agent_reset();
    // One byte past 0x4000, so the last callout comes from a block holding a single byte.
    std::vector<uint8_t> b(0x4001, 1);
    tqsG.flags2 = QW_F2_WATCHDOG1;
    test_agent().watchdogResult = 5;  // ignored inside a CRC
    uint32_t with = crc32(b.data(), (uint32_t)b.size());
    EXPECT_EQ(test_agent().watchdogCalls, 3u);  // bytes 0, 0x2000, 0x4000
    tqsG.flags2 = 0;
    // The same CRC without callouts shows that neither the callouts nor their result of 5 enter
    // the checksum.
    EXPECT_EQ(crc32(b.data(), (uint32_t)b.size()), with);
    EXPECT_EQ(test_agent().watchdogCalls, 3u);
}

TEST(EngineBytes, ByteOrderReaders) {
    const uint8_t b[4] = {1, 2, 3, 4};
    tqsG.littleEndian = 1;
    EXPECT_EQ(get_u32_image(b), 0x04030201u);
    EXPECT_EQ(get_u16_image(b), 0x0201);
    tqsG.littleEndian = 0;
    EXPECT_EQ(get_u32_image(b), 0x01020304u);
    EXPECT_EQ(get_u16_image(b), 0x0102);
    const uint8_t s[2] = {0xFF, 0x80};
    // The 16-bit value is sign-extended: bytes FF 80 read as 0x80FF, whose top bit is set, and
    // become 0xFFFF80FF.
    EXPECT_EQ(get_u16_le(s), (int32_t)0xFFFF80FF);
    EXPECT_LT(get_u16_le(s), 0);
    uint8_t o[4];
    put_u32_image(o, 0x11223344);
    EXPECT_EQ(o[0], 0x11);
    tqsG.littleEndian = 1;
    put_u32_image(o, 0x11223344);
    EXPECT_EQ(o[0], 0x44);
    put_u16_image(o, 0xABCD);
    EXPECT_EQ(o[0], 0xCD);
    EXPECT_EQ(get_u32_le(b), 0x04030201u);
}

// Overlapping moves in both directions, aligned and not, against a copy through a temporary.
TEST(EngineMemory, MoveMatchesCopyThroughTemporary) {
    // The cases include an overlap each way, equal positions, and a move without overlap (0, 64,
    // 13).
    struct Case {
        uint32_t dst, src, count;
    } cases[] = {{0, 4, 40}, {4, 0, 40},  {0, 1, 37}, {1, 0, 37},
                 {8, 8, 16}, {0, 64, 13}, {3, 7, 50}, {8, 4, 41}};
    for (auto c : cases) {
        for (int bytewise = 0; bytewise < 2; ++bytewise) {
            alignas(4) uint8_t buf[128], want[128], tmp[128];
            // Multiplying by 7 modulo 256 gives 128 different bytes, so a byte that lands in the
            // wrong place shows up.
            for (int i = 0; i < 128; ++i) buf[i] = want[i] = (uint8_t)(i * 7 + 3);
            std::memcpy(tmp, want + c.src, c.count);
            std::memcpy(want + c.dst, tmp, c.count);
            if (bytewise)
                mem_move_bytes(buf + c.dst, buf + c.src, c.count);
            else
                mem_move(buf + c.dst, buf + c.src, c.count);
            // The whole buffer is compared, which also catches writes outside the destination.
            EXPECT_EQ(std::memcmp(buf, want, 128), 0)
                << c.dst << " " << c.src << " " << c.count << " " << bytewise;
        }
    }
}

TEST(EngineMemory, SetCompareAndArithmetic) {
    uint8_t a[6] = {1, 2, 3, 4, 5, 6}, b[6] = {1, 2, 3, 9, 5, 6};
    // The result is the difference of the first unequal bytes, here at index 3, not just a sign.
    EXPECT_EQ(mem_cmp(a, b, 6), 4 - 9);
    EXPECT_EQ(mem_cmp(a, b, 3), 0);
    uint8_t hi[1] = {0xF0}, lo[1] = {0x10};
    EXPECT_GT(mem_cmp(hi, lo, 1), 0);  // unsigned bytes
    mem_set(a, 0xEE, 4);
    EXPECT_EQ(a[3], 0xEE);
    EXPECT_EQ(a[4], 5);
    EXPECT_EQ(udiv(17, 5), 3u);
    EXPECT_EQ(umod(17, 5), 2u);
    uint32_t x[3] = {10, 0, 9}, y[3] = {3, 5, 0};
    // 10/3 gives 3 and 0/5 gives 0; the pair with divisor 0 adds nothing instead of trapping.
    EXPECT_EQ(sum_of_quotients(3, x, y), 3u);
}

// The work RAM's clearing leaves every byte 0 wherever the non-zero ones were (unaligned
// starts, lengths off the 8-byte words and the 4 KiB runs, the very last byte), and never
// writes a run that is all zero already: those pages are read-only here, and a write would
// fault.
TEST(EngineMemory, ClearZeroesEveryByteAndWritesNoZeroRun) {
    struct Case {
        uint32_t start, size;
        std::vector<uint32_t> nonzero;  // offsets from start
    };
    const Case cases[] = {
        {0, 1, {0}},
        {3, 7, {0, 6}},
        {5, 4096, {4095}},
        {1, 4097, {4096}},
        {0, 3 * 4096 + 13, {8191, 8192, 3 * 4096 + 12}},
        {7, 20000, {}},
    };
    for (const Case& c : cases) {
        // The 0x77 bytes before and after the cleared range are guards.
        std::vector<uint8_t> buf(c.start + c.size + 8, 0x77);
        std::memset(buf.data() + c.start, 0, c.size);
        // Setting the top bit keeps the byte non-zero even where the offset's low byte is 0, as at
        // 8192.
        for (uint32_t o : c.nonzero) buf[c.start + o] = (uint8_t)(0x80 | o);
        mem_clear(buf.data() + c.start, c.size);
        for (uint32_t i = 0; i < c.size; ++i)
            ASSERT_EQ(buf[c.start + i], 0) << "case " << c.size << " at " << i;
        for (uint32_t i = c.start + c.size; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0x77) << "past the end";
        for (uint32_t i = 0; i < c.start; ++i) ASSERT_EQ(buf[i], 0x77) << "before the start";
    }
    const size_t page = 4096;
    // Anonymous pages start out zero, so only the middle one, filled below, needs clearing.
    void* m = mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    uint8_t* p = (uint8_t*)m;
    std::memset(p + page, 0xAB, page);
    ASSERT_EQ(mprotect(p, page, PROT_READ), 0);
    ASSERT_EQ(mprotect(p + 2 * page, page, PROT_READ), 0);
    mem_clear(p, 3 * page);
    for (size_t i = 0; i < 3 * page; ++i) ASSERT_EQ(p[i], 0) << "at " << i;
    munmap(m, 3 * page);
}

TEST(EngineStrings, WideComparisons) {
    auto abc = W("ABC"), abd = W("abd"), ab = W("ab"), abcl = W("abc");
    EXPECT_EQ(wstr_icmp(P(abc), P(abd), 0x7FFFFFFF), 'c' - 'd');
    EXPECT_EQ(wstr_icmp(P(abc), P(abcl), 0x7FFFFFFF), 0);
    // The limit of 2 stops before the third unit, where the strings differ.
    EXPECT_EQ(wstr_icmp(P(abc), P(abd), 2), 0);
    EXPECT_EQ(wstr_cmp(P(abc), P(abcl)), 'A' - 'a');
    EXPECT_EQ(wstr_cmp(P(abcl), P(abcl)), 0);
    EXPECT_EQ(wstr_is_prefix(P(ab), P(abcl)), 1);
    EXPECT_EQ(wstr_is_prefix(P(abcl), P(ab)), 0);
    EXPECT_EQ(wstr_len(P(abcl)), 3u);
    auto hay = W("/system/bin/app"), needle = W("bin"), none = W("xyz"), longer = W("/system/bin/app/x");
    // The match begins at index 8, just after the slash at index 7.
    EXPECT_EQ(wstr_str(P(hay), P(needle)), P(hay) + 8);
    EXPECT_EQ(wstr_str(P(hay), P(none)), nullptr);
    EXPECT_EQ(wstr_str(P(hay), P(longer)), nullptr);
}

TEST(EngineStrings, NarrowComparisons) {
    // Unlike the wide version, this returns only -1, 0 or 1: "ab" against "abc" gives -1, not a
    // character difference. A null string sorts before a non-null one.
    struct Case {
        const char *a, *b;
        int want;
    } cases[] = {{"Kernel", "kernel", 0}, {"abc", "abd", -1}, {"abd", "ABC", 1},
                 {"ab", "abc", -1},       {nullptr, "a", -1}, {"a", nullptr, 1}};
    for (auto c : cases) EXPECT_EQ(str_icmp(c.a, c.b), c.want) << (c.a ? c.a : "null");
    const char* same = "x";
    EXPECT_EQ(str_icmp(same, same), 0);
    EXPECT_EQ(str_len("modem"), 5u);
}

TEST(EngineStrings, Conversions) {
    qw_wchar w[16];
    char n[16];
    str_to_wstr(w, "a\\b");
    EXPECT_EQ(w[1], '\\');
    EXPECT_EQ(w[3], 0);
    EXPECT_STREQ(wstr_to_str(n, w), "a\\b");
    // Only the path conversion turns the backslash into a slash; wstr_to_str above kept it.
    EXPECT_STREQ(wide_to_ascii_path(n, w, 0x7FFFFFFF), "a/b");
    const qw_wchar wide[] = {'a', 0x100, 0};
    // A unit that does not fit in a byte makes this conversion fail with null, whereas the path
    // conversion below keeps the low byte, so 0x141 becomes 0x41, 'A'.
    EXPECT_EQ(wstr_to_str(n, wide), nullptr);
    const qw_wchar trunc[] = {0x141, 'x', 0};
    EXPECT_STREQ(wide_to_ascii_path(n, trunc, 0x7FFFFFFF), "Ax");
    qw_wchar buf[16];
    wstr_cpy(buf, P(W("/data")));
    wstr_cat(buf, P(W("/fota")));
    EXPECT_EQ(std::u16string((const char16_t*)buf), W("/data/fota"));
    qw_wchar* end = wstr_copy_noterm(buf, P(W("xy")));
    // The returned pointer is just past the last copied unit, where more text can be appended.
    EXPECT_EQ(end, buf + 2);
    EXPECT_EQ(buf[2], 'a');  // the old text stays after the copied units
    std::vector<qw_wchar> longw(400, 'q');
    longw.push_back(0);
    char out[400];
    // The output stops at 255 characters plus the terminator, although the limit passed in is far
    // larger.
    EXPECT_EQ(str_len(wide_to_ascii_path(out, longw.data(), 0x7FFFFFFF)), 255u);
}

}  // namespace
