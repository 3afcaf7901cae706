// The delta stream layer over streams written by independent tools: plain bytes, LZMA-alone
// streams from Python's lzma module and blocks of the distribution's raw deflate.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "qw_stream.h"
#include "qw_zlib.h"
#include "test_agent.h"
#include "test_sys_zlib.h"
#include "test_fixtures.h"

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

namespace {

// One pool for all tests: SetUp hands it to fx::clear_engine each time, so it is not divided
// between tests or cases.
alignas(16) uint8_t g_ram[4u << 20];

// Tests that run several cases also call SetUp by hand, because lastError stays set once a case
// has failed. No DeltaStream is carried over such a call; each is initialised and opened again.
struct Streams : ::testing::Test {
    void SetUp() override { fx::clear_engine(g_ram, sizeof g_ram, true); }
    // Puts a stream into the delta file at a fresh offset and returns that offset.
    uint32_t place(const Bytes& b) {
        auto& d = test_agent().delta;
        // Also keeps the first stream off offset 0, so a reader that ignored the stream's own
        // offset would return 0xEE and not pass by luck.
        d.resize(d.size() + 7, 0xEE);  // unrelated bytes between streams
        uint32_t at = (uint32_t)d.size();
        d.insert(d.end(), b.begin(), b.end());
        // A read slightly beyond the stream still finds bytes in the file, so the reader has to
        // stop by the stream's length and not by the end of the delta.
        d.resize(d.size() + 5, 0xEE);
        return at;
    }
};

// About one byte in seven is arbitrary and the rest are a, b or c, so the data gives a compressor
// matches as well as literals. The fixed seed makes every run see the same bytes.
Bytes random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& c : b) c = (uint8_t)(rng() % 7 == 0 ? rng() : 'a' + rng() % 3);
    return b;
}

// LZMA-alone by Python, with the uncompressed size written into the header.
Bytes python_lzma(const Bytes& plain, const char* filterOpts) {
    // The process id keeps test processes that run at the same time out of each other's in and out
    // files.
    auto dir = fs::temp_directory_path() / ("qwlzma." + std::to_string(getpid()));
    fs::create_directories(dir);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before Python opens it.
    std::ofstream(dir / "in", std::ios::binary)
        .write((const char*)plain.data(), (std::streamsize)plain.size());
    // In the LZMA-alone header byte 0 holds the properties, bytes 1 to 4 the dictionary size and
    // bytes 5 to 12 the uncompressed size. Python's encoder marks that size as unknown, so the
    // script overwrites c[5:13] with the real one.
    std::string cmd =
        std::string("python3 -c \"import lzma,struct,sys\nd=open(sys.argv[1]+'/in','rb').read()\n") +
        "c=bytearray(lzma.compress(d,format=lzma.FORMAT_ALONE,filters=[dict(id=lzma.FILTER_LZMA1," +
        filterOpts + ")]))\nc[5:13]=struct.pack('<Q',len(d))\nopen(sys.argv[1]+'/out','wb').write(c)\" " +
        dir.string();
    // EXPECT and not ASSERT, since ASSERT needs a function returning void. If Python fails, the
    // file is missing and an empty vector comes back.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream f(dir / "out", std::ios::binary);
    Bytes out((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    fs::remove_all(dir);
    return out;
}

// Block mode: u32 length, u16 compressed size per 4096-byte block, raw deflate blocks.
Bytes block_stream(const Bytes& plain) {
    Bytes out(4);
    put_u32_le(out.data(), (uint32_t)plain.size());
    std::vector<Bytes> blocks;
    for (size_t at = 0; at < plain.size(); at += 4096) {
        size_t n = std::min<size_t>(4096, plain.size() - at);
        // Window bits of -15 give raw deflate, and each block is compressed on its own, so it can
        // be decoded without the blocks before it.
        blocks.push_back(sys_deflate(plain.data() + at, n, 9, -15));
    }
    // All sizes come before the first block: a reader finds block k by adding up the sizes before
    // it. For 4097 bytes the list has two entries, and block 0 starts at byte 4 + 2 * 2 = 8.
    for (auto& b : blocks) {
        out.push_back((uint8_t)b.size());
        out.push_back((uint8_t)(b.size() >> 8));
    }
    for (auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Reads n bytes from the current position in pieces of 1 to 5000 bytes, so pieces start and end at
// uneven places and some are longer than a 4096-byte block. The stream must have n bytes left. A
// failed read is reported, but the loop still ends because out grows by k regardless.
Bytes read_all(DeltaStream& s, size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out;
    while (out.size() < n) {
        size_t k = std::min<size_t>(n - out.size(), 1 + rng() % 5000);
        Bytes piece(k);
        EXPECT_EQ(read_bytes(&s, piece.data(), (uint32_t)k), 0u);
        out.insert(out.end(), piece.begin(), piece.end());
    }
    return out;
}

TEST_F(Streams, PlainInPiecesAndSeeks) {
    Bytes plain = random_bytes(30000, 1);
    uint32_t at = place(plain);
    DeltaStream s;
    stream_init(&s, 2, 0, at, (uint32_t)plain.size());
    ASSERT_EQ(stream_open(&s), 0u);
    EXPECT_TRUE(read_all(s, plain.size(), 2) == plain);
    EXPECT_EQ(stream_tell(&s), plain.size());
    // 8191 and 8192 lie on the two sides of a multiple of 8192, 29999 is the last byte, and 100
    // goes back from the very end.
    for (uint32_t q : {0u, 8191u, 8192u, 12345u, 29999u, 100u}) {
        ASSERT_EQ(stream_seek(&s, q), 0u);
        EXPECT_EQ(stream_tell(&s), q);
        EXPECT_EQ(read_u8(&s), plain[q]) << q;
    }
    EXPECT_EQ(test_agent().readPastEnd, false);
}

TEST_F(Streams, LzmaWindowByWindowAndBackwardSeek) {
    Bytes plain = random_bytes(50000, 3);
    // The options change what the decoder must take from the header: preset 6 has the properties
    // byte (2 * 5 + 0) * 9 + 3 = 93, the second set (0 * 5 + 2) * 9 + 0 = 18. The 4096-byte
    // dictionary is far smaller than the 50000 bytes decoded.
    for (const char* opts : {"preset=6", "preset=1,lc=0,lp=2,pb=0", "preset=9,dict_size=4096"}) {
        SetUp();
        Bytes packed = python_lzma(plain, opts);
        uint32_t at = place(packed);
        DeltaStream s;
        stream_init(&s, 3, 0x01, at, (uint32_t)packed.size());
        ASSERT_EQ(stream_open(&s), 0u) << opts;
        // stream_init was given the packed size; once an LZMA stream is open, length counts
        // decoded bytes.
        EXPECT_EQ(s.length, plain.size());
        EXPECT_TRUE(read_all(s, plain.size(), 4) == plain) << opts;
        // Backwards: restart and decode forward again; forward: window after window.
        for (uint32_t q : {10u, 40000u, 9000u, 8192u, 49999u}) {
            ASSERT_EQ(stream_seek(&s, q), 0u) << q;
            EXPECT_EQ(read_u8(&s), plain[q]) << opts << " " << q;
        }
        EXPECT_EQ(tqsG.lastError, 0u);
    }
}

TEST_F(Streams, LzmaWholeAndEmpty) {
    Bytes plain = random_bytes(20000, 5);
    Bytes packed = python_lzma(plain, "preset=6");
    uint32_t at = place(packed);
    DeltaStream s;
    stream_init(&s, 4, 0x80, at, (uint32_t)packed.size());
    ASSERT_EQ(stream_open(&s), 0u);
    ByteBuffer* b = stream_whole(&s);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->size, plain.size());
    EXPECT_TRUE(Bytes(b->data, b->data + b->size) == plain);
    // The whole buffer is handed over with its position at 0, so the first read gives the first
    // byte.
    EXPECT_EQ(buf_read_u8(b), plain[0]);

    Bytes empty = python_lzma({}, "preset=6");
    uint32_t e = place(empty);
    DeltaStream z;
    stream_init(&z, 2, 0x01, e, (uint32_t)empty.size());
    // 1 reports an empty stream and is not a failure: open_streams in qw_streamed.cc gives up only
    // on results above 1.
    EXPECT_EQ(stream_open(&z), 1u);
}

TEST_F(Streams, LzmaRefusals) {
    Bytes plain = random_bytes(5000, 6);
    Bytes good = python_lzma(plain, "preset=6");
    // Each damage function alters a copy of the good stream in place. 225 is the first invalid
    // properties byte, as the largest is (4 * 5 + 4) * 9 + 8 = 224. Byte 10 lies in the upper half
    // of the eight-byte size, which must be zero. The last case claims 5100 bytes where 5000 are
    // encoded.
    struct Case {
        const char* name;
        void (*damage)(Bytes&);
        uint32_t code;
    } cases[] = {
        {"properties 225", [](Bytes& b) { b[0] = 225; }, QW_ERR_LZMA_HEADER},
        {"size upper word", [](Bytes& b) { b[10] = 1; }, QW_ERR_LZMA_HEADER},
        {"unknown size", [](Bytes& b) { put_u32_le(b.data() + 5, 0xFFFFFFFFu); }, QW_ERR_LZMA_HEADER},
        {"truncated", [](Bytes& b) { b.resize(b.size() / 2); }, QW_ERR_LENGTH_MISMATCH},
        {"longer than encoded", [](Bytes& b) { put_u32_le(b.data() + 5, get_u32_le(b.data() + 5) + 100); },
         QW_ERR_LENGTH_MISMATCH},
    };
    for (auto& c : cases) {
        SetUp();
        Bytes b = good;
        c.damage(b);
        uint32_t at = place(b);
        DeltaStream s;
        stream_init(&s, 5, 0x81, at, (uint32_t)b.size());
        // Opening must already report the two length errors, which show only when the data is
        // decoded to its end.
        EXPECT_EQ(stream_open(&s), c.code) << c.name;
        // The code is also left in lastError, which callers such as read_entries check after a run
        // of reads that return values and no status.
        EXPECT_EQ(tqsG.lastError, c.code) << c.name;
    }
    // Opened without a delta reader.
    SetUp();
    // The missing reader has to be noticed on opening; the range of 100 bytes given below is made
    // up and cannot be fetched.
    tqsG.readDelta = nullptr;
    DeltaStream s;
    stream_init(&s, 2, 0x01, 0, 100);
    EXPECT_EQ(stream_open(&s), QW_ERR_NO_DELTA_READER);
}

TEST_F(Streams, BlockModeRandomAccess) {
    // One byte more than a block, so the second block decodes to a single byte.
    Bytes plain = random_bytes(4097, 7);
    Bytes packed = block_stream(plain);
    uint32_t at = place(packed);
    DeltaStream s;
    stream_init(&s, 0, 0xFF, at, (uint32_t)packed.size());
    ASSERT_EQ(stream_open(&s), 0u);
    EXPECT_EQ(s.numBlocks, 2u);
    // The stream's start, plus 4 bytes of length, plus two sizes of 2 bytes. Block offsets count
    // from the start of the delta, not of the stream.
    EXPECT_EQ(s.blockOffsets[0], at + 4 + 4);
    ASSERT_EQ(stream_seek(&s, 4096), 0u);
    EXPECT_EQ(read_u8(&s), plain[4096]);
    ASSERT_EQ(stream_seek(&s, 0), 0u);
    EXPECT_TRUE(read_all(s, plain.size(), 9) == plain);
    // Stream index 2 and up with mode 0xFF are LZMA, decoded whole.
    DeltaStream l;
    // Only initialised, never opened: the kind is settled by index and mode alone, and the bytes
    // at this offset are block data, not LZMA.
    stream_init(&l, 2, 0xFF, at, (uint32_t)packed.size());
    EXPECT_EQ(l.kind, QW_STREAM_LZMA);
    EXPECT_TRUE(l.wholeLzma);

    // 300000 bytes make 74 blocks, so the size list alone takes 148 bytes.
    Bytes big = random_bytes(300000, 8);
    Bytes bp = block_stream(big);
    SetUp();
    uint32_t bat = place(bp);
    DeltaStream b2;
    stream_init(&b2, 1, 0xFF, bat, (uint32_t)bp.size());
    ASSERT_EQ(stream_open(&b2), 0u);
    EXPECT_TRUE(read_all(b2, big.size(), 10) == big);
    // The stream has been read to its end by now, yet the whole buffer must still hold everything
    // from the first byte.
    ByteBuffer* whole = stream_whole(&b2);
    ASSERT_NE(whole, nullptr);
    EXPECT_TRUE(Bytes(whole->data, whole->data + whole->size) == big);
}

TEST_F(Streams, BlockModeRefusals) {
    // Three blocks of 4096, 4096 and 808 bytes: the size list fills bytes 4 to 9 and block 0
    // starts at byte 10, which is what the damage functions below rely on.
    Bytes plain = random_bytes(9000, 11);
    Bytes good = block_stream(plain);
    // 0x1201 is 4609, one above the limit. A length of 0x7FFFFFFF needs 524288 sizes, a list of 1
    // MiB. With 9001 the last block should give 809 bytes but gives 808.
    struct Case {
        const char* name;
        void (*damage)(Bytes&);
        uint32_t code;
    } cases[] = {
        {"block larger than 4608",
         [](Bytes& b) {
             b[4] = 0x01;
             b[5] = 0x12;
         },
         QW_ERR_DELTA_CORRUPT},
        {"size list past the stream", [](Bytes& b) { put_u32_le(b.data(), 0x7FFFFFFF); },
         QW_ERR_DELTA_CORRUPT},
        {"block decodes short", [](Bytes& b) { put_u32_le(b.data(), 9000 + 1); }, QW_ERR_LENGTH_MISMATCH},
        {"garbage block",
         [](Bytes& b) {
             b[4 + 6] ^= 0xFF;
             b[4 + 7] ^= 0x5A;
         },
         QW_ERR_LENGTH_MISMATCH},
    };
    for (auto& c : cases) {
        SetUp();
        Bytes b = good;
        c.damage(b);
        uint32_t at = place(b);
        DeltaStream s;
        stream_init(&s, 0, 0xFF, at, (uint32_t)b.size());
        uint32_t r = stream_open(&s);
        Bytes out(plain.size());
        // Some damage is refused on opening and some only when the block is decoded, so r keeps
        // whichever error comes first. Reading all 9000 bytes reaches the last block too.
        if (r == 0) r = read_bytes(&s, out.data(), (uint32_t)out.size());
        EXPECT_EQ(r, c.code) << c.name;
    }
}

TEST_F(Streams, CompactReadersAndArithmetic) {
    // A byte of 0xFF announces a 16-bit value, and 0xFFFF there a 32-bit one. Signed values are
    // folded: even v means v / 2, odd v means -(v + 1) / 2, so 4 gives 2 and 3 gives -2. When the
    // 32-bit value is all ones as well, a plain 32-bit number follows, here 5.
    struct Case {
        Bytes in;
        uint32_t value;
        int32_t sign;
        bool isSigned;
    } cases[] = {
        {{0xFF, 0xFF, 0xFF, 1, 2, 3, 4}, 0x04030201u, 0, false},
        {{0xFF, 0x34, 0x12}, 0x1234u, 0, false},
        {{0x7F}, 127u, 0, false},
        {{0x03}, 0, -2, true},
        {{0x04}, 0, 2, true},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x05, 0, 0, 0}, 0, 5, true},
    };
    for (auto& c : cases) {
        SetUp();
        uint32_t at = place(c.in);
        DeltaStream s;
        stream_init(&s, 2, 0, at, (uint32_t)c.in.size());
        ASSERT_EQ(stream_open(&s), 0u);
        // The same bytes go through the in-memory readers, which must agree with the stream
        // readers in value and in bytes consumed.
        ByteBuffer b{c.in.data(), (uint32_t)c.in.size(), 0};
        if (c.isSigned) {
            EXPECT_EQ(read_compact_signed(&s), c.sign);
            EXPECT_EQ(buf_read_compact_signed(&b), c.sign);
        } else {
            EXPECT_EQ(read_compact(&s), c.value);
            EXPECT_EQ(buf_read_compact(&b), c.value);
        }
        EXPECT_EQ(stream_tell(&s), c.in.size());
        EXPECT_EQ(b.position, c.in.size());
        EXPECT_EQ(tqsG.lastError, 0u);
    }
    SetUp();
    Bytes d = {0x01, 0x10, 0x02};
    uint32_t at = place(d);
    DeltaStream s;
    stream_init(&s, 2, 0, at, 3);
    ASSERT_EQ(stream_open(&s), 0u);
    // Bytes are combined modulo 256 with no carry between neighbours: 0xFF + 0x01 gives 0x00 and
    // leaves 0x05 + 0x10 at 0x15, while 0x01 - 0x02 wraps to 0xFF.
    uint8_t buf[3] = {0xFF, 0x05, 0x01};
    EXPECT_EQ(add_bytes(&s, buf, 2), 0u);
    EXPECT_EQ(buf[0], 0x00);
    EXPECT_EQ(buf[1], 0x15);
    EXPECT_EQ(subtract_bytes(&s, buf + 2, 1), 0u);
    EXPECT_EQ(buf[2], 0xFF);
    // Past the end of the stream and of a buffer: zeros and the corruption error.
    EXPECT_EQ(read_u8(&s), 0u);
    EXPECT_EQ(tqsG.lastError, QW_ERR_DELTA_CORRUPT);
    // Cleared by hand, so that the next check sees the buffer's own error and not the one left by
    // the stream.
    tqsG.lastError = 0;
    // One byte is left where two are needed: the read gives 0, not a value made from the 0x02 that
    // is there.
    ByteBuffer b{d.data(), 3, 2};
    EXPECT_EQ(buf_read_u16(&b), 0u);
    EXPECT_EQ(tqsG.lastError, QW_ERR_DELTA_CORRUPT);
}

}  // namespace

namespace {

// A region's deflate with its parameter word, stopped at exactly the block's compressed
// size, then corrected by the fix-up entry for that size.
TEST_F(Streams, DeflateBlockWithFixups) {
    Bytes plain = random_bytes(20000, 21);
    Bytes full = sys_deflate(plain.data(), plain.size(), 1, 15);
    Bytes table;
    // Appends one entry: a 32-bit key, a 16-bit length and the bytes. The high length byte is
    // fixed at 0, so an entry holds at most 255 bytes.
    auto entry = [&](uint32_t key, Bytes bytes) {
        size_t at = table.size();
        table.resize(at + 6);
        put_u32_le(table.data() + at, key);
        table[at + 4] = (uint8_t)bytes.size();
        table[at + 5] = 0;
        table.insert(table.end(), bytes.begin(), bytes.end());
    };
    // A key that does not match, which the search must step over by its 6 + 2 bytes to reach the
    // next entry.
    entry(999, {9, 9});
    entry((uint32_t)full.size(), {0xAA, 0xBB, 0xCC});
    entry((uint32_t)full.size(), {0x11});  // only the first matching entry counts
    install_fixups(table.data(), (uint32_t)table.size());
    // Codec 6, level 1, zlib header, doubled literal buffer.
    qwz::z_stream* z = zlib_deflate_open(0x9106);
    ASSERT_NE(z, nullptr);
    Bytes out(full.size());
    uint32_t produced = 0, consumed = 0;
    int r = zlib_deflate_run(z, plain.data(), out.data(), (uint32_t)out.size(), (uint32_t)plain.size(),
                             &produced, &consumed, 1);
    EXPECT_GE(r, 0);
    EXPECT_EQ(consumed, plain.size());
    // The entry's three bytes replace the last three of the output. Had the second matching entry
    // been applied too, the last byte would be 0x11.
    EXPECT_EQ(out[out.size() - 3], 0xAA);
    EXPECT_EQ(out[out.size() - 1], 0xCC);
    zlib_deflate_close(z);

    // Level 9 raw with no matching key: the output is exactly the compressor's.
    install_fixups(table.data(), 7);  // 7 bytes or less: not used
    Bytes raw9 = sys_deflate(plain.data(), plain.size(), 9, -15);
    // Compared with 0x9106, the low byte still names codec 6 and the next four bits the level, now
    // 9. Without 0x1000 there is no zlib header, and without 0x8000 no doubled literal buffer.
    z = zlib_deflate_open(0x0906);
    ASSERT_NE(z, nullptr);
    Bytes o9(raw9.size());
    r = zlib_deflate_run(z, plain.data(), o9.data(), (uint32_t)o9.size(), (uint32_t)plain.size(), &produced,
                         &consumed, 1);
    // An exact fit leaves the end-of-stream report for a further call, as the compressor does.
    EXPECT_EQ(r, qwz::Z_OK);
    EXPECT_EQ(produced, raw9.size());
    EXPECT_TRUE(o9 == raw9);
    zlib_deflate_close(z);

    // An output shorter than the compressor wants: deflate stops there.
    z = zlib_deflate_open(0x0906);
    Bytes small(100);
    r = zlib_deflate_run(z, plain.data(), small.data(), 100, (uint32_t)plain.size(), &produced, &consumed, 1);
    EXPECT_EQ(produced, 100u);
    // The cut output must be a plain prefix of the full one.
    EXPECT_TRUE(std::equal(small.begin(), small.end(), raw9.begin()));
    zlib_deflate_close(z);
    // The table is local to this test, so it is uninstalled before it goes away.
    install_fixups(nullptr, 0);
}

}  // namespace

namespace {

// The two-layer block: raw deflate of {8 header bytes, zlib stream of the payload}; decoding
// gives header and payload, encoding with the same parameter words gives the same block.
TEST_F(Streams, TwoLayerCodec) {
    Bytes payload = random_bytes(6000, 31);
    Bytes header = {'H', 'D', 'R', '1', 0, 1, 2, 3};
    Bytes inner = sys_deflate(payload.data(), payload.size(), 6, 15);
    Bytes mid = header;
    mid.insert(mid.end(), inner.begin(), inner.end());
    Bytes block = sys_deflate(mid.data(), mid.size(), 9, -15);

    const BlockCodec* c = block_codec(0x0909);
    ASSERT_NE(c->decompress, nullptr);
    EXPECT_EQ(c->scratch, 0x8000u);
    block_codec_select(0);
    // 100 bytes more than needed, so the returned 6008 must come from the data and not from the
    // size of the output.
    Bytes out(payload.size() + 8 + 100);
    int32_t n = c->decompress(block.data(), (uint32_t)block.size(), out.data(), (uint32_t)out.size());
    ASSERT_EQ(n, (int32_t)(payload.size() + 8));
    EXPECT_TRUE(std::equal(header.begin(), header.end(), out.begin()));
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), out.begin() + 8));

    // Two 16-bit parameter words; the list's length is given in bytes, hence 4.
    uint8_t params[4];
    put_u16_le(params, 0x1606);  // inner: level 6, zlib header
    put_u16_le(params + 2, 0x1606);
    install_param_list(params, 4);
    Bytes fix = {0xE8, 0x03, 0, 0, 1, 0, 0x77, 0x77};  // a fix-up table that must go unused
    install_fixups(fix.data(), (uint32_t)fix.size());
    Bytes again(block.size());
    Bytes plain = header;
    plain.insert(plain.end(), payload.begin(), payload.end());
    n = c->compress(0x0909, plain.data(), (uint32_t)plain.size(), again.data(), (uint32_t)again.size());
    EXPECT_EQ(n, (int32_t)block.size());
    // The match must be exact to the byte, not merely decode to the same content.
    EXPECT_TRUE(again == block);
    EXPECT_EQ(block_codec(0x0003)->decompress, nullptr);
    // The low byte alone picks the codec; level and header bits do not change which functions are
    // returned.
    EXPECT_EQ(block_codec(0x1206)->compress, block_codec(0x0006)->compress);
    install_param_list(nullptr, 0);
    install_fixups(nullptr, 0);
}

// The end routine of the two-layer codec hands on what its compression gave, failures
// included; codec 6 has none, so its compression's result stands alone.
TEST_F(Streams, TwoLayerEndPassesTheResultOn) {
    const BlockCodec* nine = block_codec(0x0909);
    ASSERT_NE(nine->end, nullptr);
    EXPECT_EQ(nine->end, &codec9_end);
    for (int32_t v : {0, 1, 8, 4096, 0x7FFFFFFF, -1, -2}) EXPECT_EQ(nine->end(v), v) << v;
    // Codecs 6 and 3 leave end null, so a caller has to test it before calling.
    EXPECT_EQ(block_codec(0x1606)->end, nullptr);
    EXPECT_EQ(block_codec(0x0003)->end, nullptr);
}

}  // namespace
