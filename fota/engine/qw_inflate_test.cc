// The engine's inflate on streams written by the distribution's zlib: whole, cut at every
// input offset and continued, and resumed at every offset from a saved position (fresh state,
// replayed block header, restored fields, a supplied window); plus its far-match, header and
// error rules.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <functional>
#include <set>
#include <vector>

#include "qw_internal.h"
#include "qw_stream.h"
#include "qw_zlib.h"
#include "test_agent.h"
#include "test_sys_zlib.h"
#include "test_fixtures.h"

using Bytes = std::vector<uint8_t>;

namespace {

alignas(8) uint8_t g_pool[1u << 20];
qwz::inflate_state g_state;

void* pool_alloc(uint32_t n) {
    return mal_allocate_from_end(n);
}
void pool_free(void* p) {
    mal_set_free_finish(p);
}

void reset_pool() {
    fx::clear_engine(g_pool, sizeof g_pool);
}

void open_stream(qwz::z_stream& z, int wbits) {
    z = qwz::z_stream{};
    z.state = &g_state;
    z.zalloc = pool_alloc;
    z.zfree = pool_free;
    ASSERT_EQ(qwz::inflateInit2_(&z, wbits, QWZ_VERSION, QWZ_STREAM_SIZE), qwz::Z_OK);
}

// Inflates pieces of the input one after the other into out; returns the last result.
int run(qwz::z_stream& z, const uint8_t* in, size_t n, Bytes& out) {
    z.next_in = in;
    z.avail_in = (uint32_t)n;
    int r = qwz::Z_OK;
    while (r == qwz::Z_OK) {
        size_t at = out.size();
        out.resize(at + 65536);
        z.next_out = out.data() + at;
        z.avail_out = 65536;
        r = qwz::inflate(&z, qwz::Z_NO_FLUSH);
        out.resize(at + 65536 - z.avail_out);
        if (z.avail_out != 0) break;
    }
    return r;
}

struct Stream {
    std::string name;
    Bytes plain, packed;
    int wbits;
};

std::vector<Stream> streams(size_t cap) {
    std::mt19937 rng(11);
    std::vector<Bytes> inputs;
    Bytes text;
    const char* w[] = {"partition ", "backup ", "sector ", "resume ", "QWLT ", "\n", "0x40000 "};
    while (text.size() < cap) {
        const char* s = w[rng() % 7];
        text.insert(text.end(), s, s + strlen(s));
    }
    inputs.push_back(text);
    Bytes rnd(cap / 2);
    for (auto& b : rnd) b = (uint8_t)rng();
    inputs.push_back(rnd);
    inputs.push_back(Bytes(cap, 'z'));
    inputs.push_back(Bytes{'a'});
    inputs.push_back(Bytes{});
    std::vector<Stream> out;
    for (size_t i = 0; i < inputs.size(); ++i)
        for (int level : {0, 1, 6, 9})
            for (int wbits : {15, -15})
                out.push_back(
                    {"in" + std::to_string(i) + "/L" + std::to_string(level) + "/W" + std::to_string(wbits),
                     inputs[i], sys_deflate(inputs[i].data(), inputs[i].size(), level, wbits), wbits});
    return out;
}

TEST(EngineInflate, WholeStreams) {
    for (auto& s : streams(200000)) {
        reset_pool();
        qwz::z_stream z;
        open_stream(z, s.wbits);
        Bytes out;
        EXPECT_EQ(run(z, s.packed.data(), s.packed.size(), out), qwz::Z_STREAM_END) << s.name;
        EXPECT_TRUE(out == s.plain) << s.name;
        EXPECT_EQ(z.total_in, s.packed.size()) << s.name;
        EXPECT_EQ(z.total_out, s.plain.size()) << s.name;
        EXPECT_EQ(qwz::inflateEnd(&z), qwz::Z_OK);
    }
}

// Input cut at every offset: the second call carries on where the first stopped.
TEST(EngineInflate, CutAtEveryInputOffset) {
    for (auto& s : streams(6000)) {
        for (size_t k = 0; k <= s.packed.size(); ++k) {
            reset_pool();
            qwz::z_stream z;
            open_stream(z, s.wbits);
            Bytes out;
            int r = run(z, s.packed.data(), k, out);
            if (k < s.packed.size()) {
                ASSERT_EQ(r, qwz::Z_OK) << s.name << " cut " << k;
                r = run(z, s.packed.data() + k, s.packed.size() - k, out);
            }
            ASSERT_EQ(r, qwz::Z_STREAM_END) << s.name << " cut " << k;
            ASSERT_TRUE(out == s.plain) << s.name << " cut " << k;
        }
    }
}

// Output room cut small: every call that fills its room returns with the input position and
// bit state of byte-by-byte reading (fewer than 8 bits held, nothing read ahead), and the
// next call carries on.
TEST(EngineInflate, OutputCutIntoSmallPieces) {
    for (auto& s : streams(20000)) {
        for (uint32_t room : {1u, 3u, 8u, 61u, 258u, 4096u}) {
            reset_pool();
            qwz::z_stream z;
            open_stream(z, s.wbits);
            z.next_in = s.packed.data();
            z.avail_in = (uint32_t)s.packed.size();
            Bytes out;
            int r = qwz::Z_OK;
            for (int calls = 0; r == qwz::Z_OK && calls < 1000000; ++calls) {
                size_t at = out.size();
                out.resize(at + room);
                z.next_out = out.data() + at;
                z.avail_out = room;
                r = qwz::inflate(&z, qwz::Z_NO_FLUSH);
                out.resize(at + room - z.avail_out);
                if (r == qwz::Z_OK) {
                    ASSERT_EQ(z.avail_out, 0u) << s.name << " room " << room;
                    ASSERT_LT(g_state.bits, 8u) << s.name << " room " << room;
                    ASSERT_EQ(z.total_in + z.avail_in, s.packed.size());
                }
            }
            ASSERT_EQ(r, qwz::Z_STREAM_END) << s.name << " room " << room;
            ASSERT_TRUE(out == s.plain) << s.name << " room " << room;
            EXPECT_EQ(z.total_in, s.packed.size()) << s.name << " room " << room;
        }
    }
}

// Saved position: after the first piece only the checkpoint survives; a fresh state replays
// the captured block header, takes the saved fields back and gets a window of the output so
// far, then decodes the rest.
TEST(EngineInflate, ResumedFromCheckpointAtEveryOffset) {
    static uint8_t window[32768];
    for (auto& s : streams(6000)) {
        for (size_t k = 0; k <= s.packed.size(); ++k) {
            reset_pool();
            qwz::z_stream z;
            ASSERT_EQ(zlib_inflate_open(&z, s.wbits), qwz::Z_OK);
            Bytes out(s.plain.size() + 16);
            int r = zlib_inflate_run(&z, s.packed.data(), (uint32_t)k, out.data(), (uint32_t)out.size(),
                                     nullptr, nullptr, nullptr, nullptr);
            if (r == qwz::Z_STREAM_END) continue;
            ASSERT_EQ(r, qwz::Z_OK);
            out.resize(z.total_out);
            uint8_t checkpoint[QW_CHECKPOINT_FIXED + 512];
            uint32_t n = zlib_checkpoint_save(&z, checkpoint);
            EXPECT_EQ(get_u16_le(checkpoint), (int32_t)n - 2);
            qwz::inflateEnd(&z);

            reset_pool();
            qwz::z_stream y;
            ASSERT_EQ(zlib_inflate_open(&y, s.wbits), qwz::Z_OK);
            mem_set(window, 0, sizeof window);
            size_t keep = out.size() < sizeof window ? out.size() : sizeof window;
            std::memcpy(window + sizeof window - keep, out.data() + out.size() - keep, keep);
            Bytes rest(s.plain.size() - out.size() + 16);
            r = zlib_inflate_run(&y, s.packed.data() + k, (uint32_t)(s.packed.size() - k), rest.data(),
                                 (uint32_t)rest.size(), checkpoint, nullptr, nullptr, window);
            ASSERT_EQ(r, qwz::Z_STREAM_END) << s.name << " at " << k << " mode " << (int)checkpoint[2];
            rest.resize(y.total_out);
            out.insert(out.end(), rest.begin(), rest.end());
            ASSERT_TRUE(out == s.plain) << s.name << " at " << k << " mode " << (int)checkpoint[2];
            ((qwz::inflate_state*)y.state)->window = nullptr;  // the window was ours
            qwz::inflateEnd(&y);
        }
    }
}

// The checkpoint a first run writes at a cut, restored into a fresh state with a window of the
// output so far, continues to the same bytes: streams of the distribution's zlib at every
// level and strategy, cut at every deflate block boundary (the inflater waits for a block
// header there: no saved input) and at 64 random points (inside dynamic blocks the block's
// header is the saved input).
TEST(EngineInflate, CheckpointAtBlockEndsAndRandomPointsOfEveryLevelAndStrategy) {
    static uint8_t window[32768];
    Bytes plain;
    std::mt19937 rng(57);
    while (plain.size() < 48000) {
        // Text with repeats, runs and noise, so that every strategy ends blocks of each kind.
        static const char* words[] = {"checkpoint ", "resume ", "sector ", "boundary ", "inflate "};
        uint32_t pick = rng() % 8;
        if (pick < 5)
            plain.insert(plain.end(), words[pick], words[pick] + std::strlen(words[pick]));
        else if (pick == 5)
            plain.insert(plain.end(), 40 + rng() % 200, (uint8_t)rng());
        else
            for (int i = 0; i < 64; ++i) plain.push_back((uint8_t)rng());
    }
    int withSaved = 0, withoutSaved = 0, boundaries = 0;
    for (int level = 0; level <= 9; ++level)
        for (int strategy = 0; strategy <= 4; ++strategy) {
            int wbits = (level + strategy) % 2 ? -15 : 15;
            Bytes packed = sys_deflate_strategy(plain.data(), plain.size(), level, wbits, strategy);
            std::string name = "level " + std::to_string(level) + " strategy " + std::to_string(strategy);
            // Block boundaries: input offsets after which the inflater waits for a block header.
            std::set<size_t> cuts;
            {
                reset_pool();
                qwz::z_stream z;
                ASSERT_EQ(zlib_inflate_open(&z, wbits), qwz::Z_OK);
                Bytes out(plain.size() + 16);
                z.next_out = out.data();
                z.avail_out = (uint32_t)out.size();
                for (size_t k = 0; k < packed.size(); ++k) {
                    z.next_in = packed.data() + k;
                    z.avail_in = 1;
                    int r = qwz::inflate(&z, qwz::Z_NO_FLUSH);
                    if (r != qwz::Z_OK) break;
                    if (((qwz::inflate_state*)z.state)->mode == qwz::TYPE) cuts.insert(k + 1);
                }
                qwz::inflateEnd(&z);
            }
            boundaries += (int)cuts.size();
            for (int i = 0; i < 64; ++i) cuts.insert(1 + rng() % (packed.size() - 1));
            for (size_t k : cuts) {
                reset_pool();
                qwz::z_stream z;
                ASSERT_EQ(zlib_inflate_open(&z, wbits), qwz::Z_OK);
                Bytes out(plain.size() + 16);
                int r = zlib_inflate_run(&z, packed.data(), (uint32_t)k, out.data(), (uint32_t)out.size(),
                                         nullptr, nullptr, nullptr, nullptr);
                if (r == qwz::Z_STREAM_END) continue;
                ASSERT_EQ(r, qwz::Z_OK) << name << " cut " << k;
                out.resize(z.total_out);
                uint8_t checkpoint[QW_CHECKPOINT_FIXED + 512];
                uint32_t n = zlib_checkpoint_save(&z, checkpoint);
                qwz::inflateEnd(&z);
                ASSERT_TRUE(zlib_checkpoint_valid(checkpoint, n)) << name << " cut " << k;
                ASSERT_EQ(get_u16_le(checkpoint), (int32_t)n - 2);
                (get_u16_le(checkpoint + 33) > 8 ? withSaved : withoutSaved)++;

                reset_pool();
                qwz::z_stream y;
                ASSERT_EQ(zlib_inflate_open(&y, wbits), qwz::Z_OK);
                mem_set(window, 0, sizeof window);
                size_t keep = out.size() < sizeof window ? out.size() : sizeof window;
                std::memcpy(window + sizeof window - keep, out.data() + out.size() - keep, keep);
                Bytes rest(plain.size() - out.size() + 16);
                r = zlib_inflate_run(&y, packed.data() + k, (uint32_t)(packed.size() - k), rest.data(),
                                     (uint32_t)rest.size(), checkpoint, nullptr, nullptr, window);
                ASSERT_EQ(r, qwz::Z_STREAM_END) << name << " cut " << k << " mode " << (int)checkpoint[2];
                rest.resize(y.total_out);
                out.insert(out.end(), rest.begin(), rest.end());
                ASSERT_TRUE(out == plain) << name << " cut " << k << " mode " << (int)checkpoint[2];
                ((qwz::inflate_state*)y.state)->window = nullptr;  // the window was ours
                qwz::inflateEnd(&y);
            }
        }
    EXPECT_GE(boundaries, 30);  // the data gives 37 block ends before the last blocks
    EXPECT_GT(withSaved, 100);
    EXPECT_GT(withoutSaved, 100);
}

// A damaged checkpoint is refused before the inflater takes anything from it.
TEST(EngineInflate, DamagedCheckpointsRefused) {
    Bytes plain(20000);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = (uint8_t)("abcdefgh"[i % 8] + (i / 997) % 3);
    Bytes packed = sys_deflate(plain.data(), plain.size(), 6, -15);
    reset_pool();
    qwz::z_stream z;
    ASSERT_EQ(zlib_inflate_open(&z, -15), qwz::Z_OK);
    Bytes out(plain.size());
    ASSERT_EQ(zlib_inflate_run(&z, packed.data(), (uint32_t)packed.size() / 2, out.data(),
                               (uint32_t)out.size(), nullptr, nullptr, nullptr, nullptr),
              qwz::Z_OK);
    uint8_t good[QW_CHECKPOINT_FIXED + 512];
    uint32_t n = zlib_checkpoint_save(&z, good);
    qwz::inflateEnd(&z);
    ASSERT_TRUE(zlib_checkpoint_valid(good, n));
    ASSERT_GT(get_u16_le(good + 33), 8);  // inside a dynamic block: saved input
    struct Case {
        const char* what;
        std::function<void(uint8_t*)> edit;
        uint32_t len;
    } cases[] = {
        {"length past the record", [](uint8_t* c) { put_u16_le(c, get_u16_le(c) + 1); }, n},
        {"record shorter than its length", [](uint8_t*) {}, n - 1},
        {"lengths that disagree", [](uint8_t* c) { put_u16_le(c + 33, get_u16_le(c + 33) - 1); }, n},
        {"mode out of range", [](uint8_t* c) { c[2] = 30; }, n},
        {"an error state", [](uint8_t* c) { c[2] = qwz::BAD; }, n},
        {"bit count over 32", [](uint8_t* c) { put_u32_le(c + 9, 33); }, n},
        {"replay bit count over 32", [](uint8_t* c) { put_u32_le(c + 39, 40); }, n},
        {"saved input longer than the area",
         [](uint8_t* c) {
             put_u16_le(c + 33, 8 + 505);
             put_u16_le(c, QW_CHECKPOINT_FIXED - 2 + 505);
         },
         QW_CHECKPOINT_FIXED + 505},
        {"m below the replay state", [](uint8_t* c) { put_u16_le(c + 33, 7); }, n},
        {"a match of no length",
         [](uint8_t* c) {
             c[2] = qwz::MATCH;
             put_u32_le(c + 13, 0);
             put_u32_le(c + 17, 5);
         },
         n},
        {"a distance past the window",
         [](uint8_t* c) {
             c[2] = qwz::MATCH;
             put_u32_le(c + 13, 10);
             put_u32_le(c + 17, 32769);
         },
         n},
    };
    for (auto& c : cases) {
        uint8_t cp[QW_CHECKPOINT_FIXED + 512] = {};
        std::memcpy(cp, good, n);
        c.edit(cp);
        EXPECT_FALSE(zlib_checkpoint_valid(cp, c.len)) << c.what;
        reset_pool();
        qwz::z_stream y;
        ASSERT_EQ(zlib_inflate_open(&y, -15), qwz::Z_OK);
        Bytes rest(plain.size());
        if (c.len == n) {
            EXPECT_EQ(zlib_inflate_run(&y, packed.data(), 10, rest.data(), (uint32_t)rest.size(), cp, nullptr,
                                       nullptr, nullptr),
                      -1)
                << c.what;
        }
        qwz::inflateEnd(&y);
    }
}

Bytes hex(const char* h) {
    Bytes b;
    for (; h[0] && h[1]; h += 2) b.push_back((uint8_t)std::stoi(std::string(h, 2), nullptr, 16));
    return b;
}

TEST(EngineInflate, HeaderAndTrailerRules) {
    Bytes plain(3000, 'q');
    Bytes z = sys_deflate(plain.data(), plain.size(), 6, 15);
    z.back() ^= 0xFF;  // Adler-32 trailer damaged: not checked
    reset_pool();
    qwz::z_stream s;
    open_stream(s, 15);
    Bytes out;
    EXPECT_EQ(run(s, z.data(), z.size(), out), qwz::Z_STREAM_END);
    EXPECT_TRUE(out == plain);
    // Trailer copy: the last four input bytes seen on entry.
    EXPECT_EQ(std::memcmp(g_state.trailer_copy, z.data() + z.size() - 4, 4), 0);

    // Preset dictionary flag.
    reset_pool();
    open_stream(s, 15);
    Bytes dict = hex("78bb00000001");
    out.clear();
    EXPECT_EQ(run(s, dict.data(), dict.size(), out), qwz::Z_NEED_DICT);

    struct Bad {
        const char* stream;
        int wbits;
        const char* msg;
    } bad[] = {{"7802", 15, "incorrect header check"},
               {"7709", 15, "unknown compression method"},
               {"881c", 15, "invalid window size"},
               {"07", -15, "invalid block type"},
               {"0000000000", -15, "invalid stored block lengths"},
               {"fdffff", -15, "too many length or distance symbols"}};
    for (auto& b : bad) {
        reset_pool();
        open_stream(s, b.wbits);
        Bytes in = hex(b.stream);
        out.clear();
        EXPECT_EQ(run(s, in.data(), in.size(), out), qwz::Z_DATA_ERROR) << b.stream;
        if (b.msg) {
            EXPECT_STREQ(s.msg, b.msg) << b.stream;
        }
        // BAD stays BAD.
        uint8_t o[4];
        s.next_out = o;
        s.avail_out = 4;
        EXPECT_EQ(qwz::inflate(&s, 0), qwz::Z_DATA_ERROR);
    }
    // A call that can make no progress returns Z_OK, not a buffer error.
    reset_pool();
    open_stream(s, 15);
    uint8_t o[4];
    s.next_in = nullptr;
    s.avail_in = 0;
    s.next_out = o;
    s.avail_out = 4;
    EXPECT_EQ(qwz::inflate(&s, 0), qwz::Z_OK);
    qwz::z_stream v{};
    v.state = &g_state;
    EXPECT_EQ(qwz::inflateInit2_(&v, 15, QWZ_VERSION, 56), qwz::Z_VERSION_ERROR);
    EXPECT_EQ(qwz::inflateInit2_(&v, 15, "2", QWZ_STREAM_SIZE), qwz::Z_VERSION_ERROR);
    EXPECT_EQ(qwz::inflateInit2_(&v, 7, QWZ_VERSION, QWZ_STREAM_SIZE), qwz::Z_STREAM_ERROR);
    EXPECT_EQ(v.state, nullptr);
}

TEST(EngineInflate, FarMatchesFromExternalBytes) {
    // Plain data whose second half repeats bytes of a prefix the decoder never sees.
    std::mt19937 rng(5);
    Bytes prefix(3000), body;
    for (auto& b : prefix) b = (uint8_t)rng();
    Bytes whole = prefix;
    for (int i = 0; i < 40; ++i) {
        size_t at = rng() % 2900;
        whole.insert(whole.end(), prefix.begin() + at, prefix.begin() + at + 60);
        whole.push_back((uint8_t)rng());
    }
    Bytes packed = sys_deflate(whole.data(), whole.size(), 9, -15);
    // Decode the whole stream once, recording every far piece (far_bound = where the body starts).
    reset_pool();
    qwz::z_stream z;
    open_stream(z, -15);
    Bytes record(whole.size());
    z.far_bound = (int32_t)prefix.size();
    z.far_record = record.data();
    Bytes out;
    ASSERT_EQ(run(z, packed.data(), packed.size(), out), qwz::Z_STREAM_END);
    ASSERT_TRUE(out == whole);
    size_t recorded = (size_t)(z.far_record - record.data());
    EXPECT_GT(recorded, 0u);
    record.resize(recorded);

    // Without the bytes: a source before the window is a data error.
    Bytes tail = out;  // unused; the decoder below only sees the stream
    (void)tail;
    // With far_mode 1 the recorded bytes are what the far pieces consume, in order.
    reset_pool();
    open_stream(z, -15);
    g_state.far_mode = 1;
    z.far_bound = (int32_t)prefix.size();
    z.far_source = record.data();
    Bytes again;
    ASSERT_EQ(run(z, packed.data(), packed.size(), again), qwz::Z_STREAM_END);
    EXPECT_TRUE(again == whole);
    EXPECT_EQ(z.far_source, record.data() + record.size());
}

TEST(EngineInflate, DistanceBeforeTheStartOfOutput) {
    // Raw fixed block: literal 'A' then a match of length 3 at distance 2 (one byte too far).
    // Fixed codes: 'A' = 0x41 -> 8 bits 0x71; length 3 = code 257 -> 7 bits 0000001;
    // distance 2 = code 1 -> 5 bits 00001; end of block = 7 bits 0000000.
    struct Bits {
        Bytes b;
        int n = 0;
        void put(unsigned v, int len, bool msbFirst) {
            for (int i = 0; i < len; ++i) {
                unsigned bit = msbFirst ? (v >> (len - 1 - i)) & 1 : (v >> i) & 1;
                if (n % 8 == 0) b.push_back(0);
                b.back() |= (uint8_t)(bit << (n % 8));
                ++n;
            }
        }
    } w;
    w.put(1, 1, false);  // last block
    w.put(1, 2, false);  // fixed
    w.put(0x30 + 'A', 8, true);
    w.put(1, 7, true);  // length 3
    w.put(1, 5, true);  // distance 2
    w.put(0, 7, true);  // end of block
    reset_pool();
    qwz::z_stream z;
    open_stream(z, -15);
    Bytes out;
    EXPECT_EQ(run(z, w.b.data(), w.b.size(), out), qwz::Z_DATA_ERROR);
    EXPECT_STREQ(z.msg, "invalid distance too far back");
    // Served from the external stream when far_mode is 1.
    reset_pool();
    open_stream(z, -15);
    g_state.far_mode = 1;
    const uint8_t ext[3] = {'x', 'y', 'z'};
    z.far_source = ext;
    z.far_bound = 0;
    out.clear();
    EXPECT_EQ(run(z, w.b.data(), w.b.size(), out), qwz::Z_STREAM_END);
    EXPECT_EQ(std::string(out.begin(), out.end()), "Axyz");
    EXPECT_EQ(z.far_source, ext + 3);
}

}  // namespace

// A codec-6 block inflated in two parts gives the bytes of one pass, and its position at the
// cut, restored with only the block's output before the cut as window (at most 32 KiB of it),
// gives the rest: raw and zlib-wrapped blocks at three levels, cut at a spread of points. A
// window that is not the output before the cut gives other bytes.
TEST(EngineInflate, BlockCutAndResumedWithItsHeadAsWindow) {
    Bytes plain;
    std::mt19937 rng(112);
    while (plain.size() < 40000) {
        static const char* words[] = {"carry ", "record ", "window ", "sector "};
        uint32_t pick = rng() % 6;
        if (pick < 4)
            plain.insert(plain.end(), words[pick], words[pick] + std::strlen(words[pick]));
        else
            for (int i = 0; i < 16; ++i) plain.push_back((uint8_t)rng());
    }
    int resumed = 0, spoilt = 0;
    for (int zlibHeader : {0, 1})
        for (int level : {1, 6, 9}) {
            Bytes packed = sys_deflate(plain.data(), plain.size(), level, zlibHeader ? 15 : -15);
            block_codec_select(zlibHeader);
            for (uint32_t k = 1; k < packed.size(); k += 1 + (uint32_t)(rng() % 997)) {
                SCOPED_TRACE("header " + std::to_string(zlibHeader) + " level " + std::to_string(level) +
                             " cut " + std::to_string(k));
                reset_pool();
                Bytes out(plain.size());
                uint8_t cp[QW_CHECKPOINT_FIXED + 512];
                uint32_t cpLen = 0, cut = 0;
                int32_t got = inflate_block_cut(packed.data(), k, (uint32_t)packed.size(), out.data(),
                                                (uint32_t)out.size(), cp, &cpLen, &cut);
                ASSERT_EQ(got, (int32_t)plain.size());
                ASSERT_TRUE(out == plain);
                ASSERT_TRUE(zlib_checkpoint_valid(cp, cpLen));
                ASSERT_LE(cut, plain.size());
                uint32_t head = cut < 32768 ? cut : 32768;
                Bytes rest(plain.size() - cut);
                got = inflate_block_resume(cp, plain.data() + cut - head, head, packed.data() + k,
                                           (uint32_t)packed.size() - k, rest.data(), (uint32_t)rest.size());
                ASSERT_EQ(got, (int32_t)rest.size());
                ASSERT_TRUE(std::equal(rest.begin(), rest.end(), plain.begin() + cut));
                ++resumed;
                if (head >= 64) {
                    Bytes wrong(plain.begin() + cut - head, plain.begin() + cut);
                    for (size_t i = 0; i < wrong.size(); i += 7) wrong[i] ^= 0x5A;
                    got =
                        inflate_block_resume(cp, wrong.data(), head, packed.data() + k,
                                             (uint32_t)packed.size() - k, rest.data(), (uint32_t)rest.size());
                    spoilt += got < 0 || !std::equal(rest.begin(), rest.end(), plain.begin() + cut);
                }
            }
        }
    block_codec_select(0);
    EXPECT_GT(resumed, 100);
    EXPECT_GT(spoilt, 0);
}
