// The engine's deflate against the distribution's zlib, through Python's zlib module: every
// level 1-9 with window bits 15 and -15 must give the same bytes on a corpus of real files.
// Level 0 is the exception (the distribution's zlib cuts stored blocks differently since its
// stored-block rewrite): it is checked against its own rules and decoded by Python.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "qw_internal.h"
#include "qw_stream.h"
#include "qw_zlib.h"
#include "test_agent.h"
#include "test_fixtures.h"
#include "test_sys_zlib.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

alignas(8) uint8_t g_pool[2u << 20];

void pool_reset() {
    fx::clear_engine(g_pool, sizeof g_pool);
}

void* pool_alloc(uint32_t n) {
    return mal_allocate_from_end(n);
}
void pool_free(void* p) {
    mal_set_free_finish(p);
}

// Compresses in one or more input pieces, the way the compressed-image handler drives it.
Bytes ours(const Bytes& in, int level, int wbits, uint16_t param = 0, size_t piece = 0, size_t outPiece = 0) {
    qwz::param_word = param;
    // The handler's own stream record comes first from the pool's end.
    void* record = mal_allocate_from_end(4);
    qwz::z_stream z{};
    z.zalloc = pool_alloc;
    z.zfree = pool_free;
    EXPECT_EQ(qwz::deflateInit2_(&z, level, 8, wbits, 8, 0, QWZ_VERSION, QWZ_STREAM_SIZE), qwz::Z_OK);
    Bytes out(in.size() + in.size() / 8 + 1024);
    z.next_out = out.data();
    size_t fed = 0;
    if (!piece) piece = in.size() ? in.size() : 1;
    if (!outPiece) outPiece = out.size();
    int r = qwz::Z_OK;
    for (int guard = 0; guard < 10000000; ++guard) {
        size_t n = std::min(piece, in.size() - fed);
        z.next_in = in.data() + fed;
        z.avail_in = (uint32_t)n;
        size_t room = std::min(outPiece, out.size() - (size_t)(z.next_out - out.data()));
        z.avail_out = (uint32_t)room;
        bool last = fed + n == in.size();
        r = qwz::deflate(&z, last ? qwz::Z_FINISH : qwz::Z_NO_FLUSH);
        fed += n - z.avail_in;
        if (r == qwz::Z_STREAM_END) break;
        if (r != qwz::Z_OK) break;
    }
    EXPECT_EQ(r, qwz::Z_STREAM_END);
    out.resize(z.total_out);
    qwz::deflateEnd(&z);
    pool_free(record);
    // Every block after the record went back to the pool.
    EXPECT_EQ(mal_state().curr_finish, (uintptr_t)record);
    return out;
}

Bytes slurp(const fs::path& p, size_t cap) {
    std::ifstream f(p, std::ios::binary);
    Bytes b(cap);
    f.read((char*)b.data(), (std::streamsize)cap);
    b.resize((size_t)f.gcount());
    return b;
}

struct Corpus {
    std::vector<std::string> names;
    std::vector<Bytes> files;
    fs::path dir;
    void add(const std::string& name, Bytes b) {
        names.push_back(name);
        files.push_back(std::move(b));
    }
};

fs::path first_match(const fs::path& root, const std::string& ext) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->is_regular_file(ec) && it->path().extension() == ext && it->file_size(ec) > 4096)
            return it->path();
    }
    return {};
}

Corpus make_corpus() {
    Corpus c;
    const size_t cap = 160 << 10;
    for (const char* p : {"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/Apache-2.0"})
        if (fs::exists(p)) c.add(fs::path(p).filename().string(), slurp(p, cap));
    c.add("self_exe", slurp("/proc/self/exe", cap));
    if (fs::exists("/bin/ls")) c.add("ls", slurp("/bin/ls", cap));
    fs::path png = first_match("/usr/share", ".png");
    if (!png.empty()) c.add("png", slurp(png, cap));
    fs::path gz = first_match("/usr/share/doc", ".gz");
    if (!gz.empty()) c.add("gz", slurp(gz, cap));
    c.add("empty", {});
    c.add("one_byte", {'x'});
    c.add("zeros", Bytes(100000, 0));
    std::mt19937 rng(3);
    Bytes rnd(70000);
    for (auto& b : rnd) b = (uint8_t)rng();
    c.add("random", rnd);
    Bytes words;
    const char* w[] = {"flash ", "sector ", "delta ", "backup ", "image ", "QWLT ", "\n"};
    while (words.size() < 90000) {
        const char* s = w[rng() % 7];
        words.insert(words.end(), s, s + std::char_traits<char>::length(s));
    }
    c.add("words", words);
    // Mostly literals between long repeats: the shape the block-truncation estimate cuts.
    Bytes mixed, block(100);
    for (auto& b : block) b = (uint8_t)rng();
    while (mixed.size() < 400000) {
        for (int k = 0; k < 3; ++k) mixed.push_back((uint8_t)rng());
        mixed.insert(mixed.end(), block.begin(), block.end());
    }
    c.add("mixed", mixed);
    c.dir = fs::temp_directory_path() / ("qwdeflate." + std::to_string(getpid()));
    fs::create_directories(c.dir);
    for (size_t i = 0; i < c.files.size(); ++i)
        std::ofstream(c.dir / c.names[i], std::ios::binary)
            .write((const char*)c.files[i].data(), (std::streamsize)c.files[i].size());
    return c;
}

// Runs Python's zlib over every corpus file for the given settings; outputs land beside them.
void python_compress(const Corpus& c, const std::string& settings) {
    std::string script = c.dir.string() + "/run.py";
    std::ofstream(script)
        << "import os, sys, zlib\n"
           "d = sys.argv[1]\n"
           "for name in sys.argv[2].split(','):\n"
           "    data = open(os.path.join(d, name), 'rb').read()\n"
           "    for s in '"
        << settings
        << "'.split():\n"
           "        level, wbits = map(int, s.split(':'))\n"
           "        o = zlib.compressobj(level, zlib.DEFLATED, wbits, 8, 0)\n"
           "        out = o.compress(data) + o.flush()\n"
           "        open(os.path.join(d, '%s.%d.%d' % (name, level, wbits)), 'wb').write(out)\n";
    std::string names;
    for (auto& n : c.names) names += (names.empty() ? "" : ",") + n;
    std::string cmd = "python3 " + script + " " + c.dir.string() + " " + names;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

TEST(EngineDeflate, ByteIdenticalToZlibForEveryLevelAndWindow) {
    Corpus c = make_corpus();
    ASSERT_GE(c.files.size(), 9u);
    std::string settings;
    for (int level = 1; level <= 9; ++level)
        for (int wbits : {15, -15}) settings += std::to_string(level) + ":" + std::to_string(wbits) + " ";
    python_compress(c, settings);
    for (size_t i = 0; i < c.files.size(); ++i) {
        for (int level = 1; level <= 9; ++level) {
            for (int wbits : {15, -15}) {
                pool_reset();
                Bytes want =
                    slurp(c.dir / (c.names[i] + "." + std::to_string(level) + "." + std::to_string(wbits)),
                          1 << 24);
                Bytes got = ours(c.files[i], level, wbits);
                EXPECT_TRUE(got == want) << c.names[i] << " level " << level << " wbits " << wbits << ": "
                                         << got.size() << " bytes, zlib " << want.size();
            }
        }
    }
    fs::remove_all(c.dir);
}

// Feeding the input and taking the output in small pieces changes nothing.
TEST(EngineDeflate, PiecewiseStreamingGivesTheSameBytes) {
    Corpus c = make_corpus();
    for (size_t i = 0; i < c.files.size(); ++i) {
        if (c.files[i].size() < 1000) continue;
        for (int level : {1, 6, 9}) {
            pool_reset();
            Bytes whole = ours(c.files[i], level, 15);
            pool_reset();
            Bytes pieces = ours(c.files[i], level, 15, 0, 777, 1000);
            EXPECT_TRUE(whole == pieces) << c.names[i] << " level " << level;
        }
    }
    fs::remove_all(c.dir);
}

// Stored blocks: BTYPE 00 each, at most 65535 bytes and at most the pending buffer minus 5.
std::vector<uint32_t> stored_blocks(const Bytes& raw, bool* allStored) {
    std::vector<uint32_t> lens;
    size_t pos = 0;
    *allStored = true;
    for (;;) {
        if (pos + 5 > raw.size()) {
            *allStored = false;
            break;
        }
        uint8_t h = raw[pos];
        if (((h >> 1) & 3) != 0) {
            *allStored = false;
            break;
        }
        uint32_t len = raw[pos + 1] | (raw[pos + 2] << 8), nlen = raw[pos + 3] | (raw[pos + 4] << 8);
        if ((len ^ 0xFFFF) != nlen) {
            *allStored = false;
            break;
        }
        lens.push_back(len);
        pos += 5 + len;
        if (h & 1) break;
    }
    return lens;
}

TEST(EngineDeflate, LevelZeroWritesOnlyStoredBlocks) {
    Corpus c = make_corpus();
    for (size_t i = 0; i < c.files.size(); ++i) {
        for (uint16_t param : {(uint16_t)0, (uint16_t)QWZ_P_DOUBLE_LITBUF}) {
            pool_reset();
            Bytes raw = ours(c.files[i], 0, -15, param);
            bool all = false;
            auto lens = stored_blocks(raw, &all);
            EXPECT_TRUE(all) << c.names[i];
            uint64_t total = 0;
            uint32_t limit = param ? 65535 : 65536 - 5;
            for (uint32_t l : lens) {
                EXPECT_LE(l, limit) << c.names[i];
                total += l;
            }
            EXPECT_EQ(total, c.files[i].size()) << c.names[i];
            if (c.files[i].size() >= 65536) {
                EXPECT_EQ(lens[0], limit) << c.names[i];
            }
        }
        // And the zlib-wrapped form decodes with Python's zlib.
        pool_reset();
        Bytes z = ours(c.files[i], 0, 15);
        std::ofstream(c.dir / (c.names[i] + ".z0"), std::ios::binary)
            .write((const char*)z.data(), (std::streamsize)z.size());
    }
    std::string cmd =
        "python3 -c \"import sys,zlib,os\nd=sys.argv[1]\nfor n in sys.argv[2:]:\n  assert "
        "zlib.decompress(open(os.path.join(d,n+'.z0'),'rb').read())==open(os.path.join(d,n),'rb').read(), "
        "n\" " +
        c.dir.string();
    for (auto& n : c.names) cmd += " " + n;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    fs::remove_all(c.dir);
}

// The compatibility bits: doubled literal buffer and truncation move block boundaries, the
// unclamped nice length changes matches near the end; each output still decodes.
TEST(EngineDeflate, ParameterWordBits) {
    Corpus c = make_corpus();
    auto file = [&](const char* name) {
        for (size_t i = 0; i < c.names.size(); ++i)
            if (c.names[i] == name) return c.files[i];
        return Bytes();
    };
    // Random bytes are all literals: 70000 of them fill 16383-symbol blocks, not 32767 ones.
    struct Case {
        uint16_t param;
        int level;
        const char* input;
        bool differs;
    } cases[] = {{QWZ_P_DOUBLE_LITBUF, 9, "random", true}, {QWZ_P_DOUBLE_LITBUF, 1, "random", true},
                 {QWZ_P_TRUNCATE, 1, "mixed", false},      {QWZ_P_TRUNCATE, 2, "mixed", false},
                 {QWZ_P_TRUNCATE, 3, "mixed", true},       {QWZ_P_TRUNCATE, 6, "mixed", true}};
    for (auto cs : cases) {
        Bytes in = file(cs.input);
        pool_reset();
        Bytes ref = ours(in, cs.level, -15);
        pool_reset();
        Bytes got = ours(in, cs.level, -15, cs.param);
        EXPECT_EQ(got != ref, cs.differs)
            << std::hex << cs.param << " level " << std::dec << cs.level << " sizes " << got.size() << " "
            << ref.size() << " in " << in.size();
    }
    // Decoding through Python checks each variant is valid deflate.
    int k = 0;
    for (uint16_t param :
         {(uint16_t)QWZ_P_DOUBLE_LITBUF, (uint16_t)QWZ_P_TRUNCATE, (uint16_t)QWZ_P_NO_NICE_CLAMP,
          (uint16_t)(QWZ_P_TRUNCATE | QWZ_P_DOUBLE_LITBUF | QWZ_P_NO_NICE_CLAMP)}) {
        for (size_t i = 0; i < c.files.size(); ++i) {
            pool_reset();
            Bytes z = ours(c.files[i], 6, 15, param);
            std::ofstream(c.dir / (c.names[i] + ".p" + std::to_string(k)), std::ios::binary)
                .write((const char*)z.data(), (std::streamsize)z.size());
        }
        ++k;
    }
    std::string cmd =
        "python3 -c \"import sys,zlib,os\nd=sys.argv[1]\nfor n in sys.argv[2:]:\n  for k in range(4):\n    "
        "assert "
        "zlib.decompress(open(os.path.join(d,n+'.p%d'%k),'rb').read())==open(os.path.join(d,n),'rb').read(), "
        "(n,k)\" " +
        c.dir.string();
    for (auto& n : c.names) cmd += " " + n;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    fs::remove_all(c.dir);
}

// The work RAM is not cleared between blocks: whatever an earlier user left in the pool must
// not reach the output, also where the match search looks past the end of the input and when
// the window slides. Each input ends in a string that appears earlier twice, once followed by
// zeros and once by the bytes the pool is filled with: a search that read old RAM past the end
// would take the other one.
TEST(EngineDeflate, OldBytesInThePoolChangeNothing) {
    std::mt19937 rng(11);
    auto random_bytes = [&](size_t n) {
        Bytes b(n);
        for (auto& x : b) x = (uint8_t)(rng() % 4);
        return b;
    };
    std::vector<Bytes> inputs = {{7}};
    for (size_t n : {300, 4096, 70000}) {
        Bytes tail = random_bytes(20);
        for (auto& x : tail) x = (uint8_t)(x + 0x40);
        Bytes in = tail;
        in.insert(in.end(), 30, 0x00);
        for (uint8_t fill : {0xA5, 0xFF}) {
            Bytes r = random_bytes(200);
            in.insert(in.end(), r.begin(), r.end());
            in.insert(in.end(), tail.begin(), tail.end());
            in.insert(in.end(), 30, fill);
        }
        Bytes r = random_bytes(n);
        in.insert(in.end(), r.begin(), r.end());
        in.insert(in.end(), tail.begin(), tail.end());
        inputs.push_back(in);
    }
    // Without the nice-match clamp the search goes on past the input's end.
    for (const Bytes& in : inputs) {
        for (int level : {1, 9}) {
            for (uint16_t param : {(uint16_t)0, (uint16_t)QWZ_P_NO_NICE_CLAMP}) {
                for (size_t piece : {(size_t)0, (size_t)777}) {
                    std::memset(g_pool, 0, sizeof g_pool);
                    pool_reset();
                    Bytes clean = ours(in, level, -15, param, piece);
                    if (param == 0) {
                        ASSERT_TRUE(clean == sys_deflate(in.data(), in.size(), level, -15))
                            << in.size() << " bytes, level " << level << ", pieces of " << piece;
                    }
                    for (uint8_t fill : {0xA5, 0xFF}) {
                        std::memset(g_pool, fill, sizeof g_pool);
                        pool_reset();
                        Bytes got = ours(in, level, -15, param, piece);
                        EXPECT_TRUE(got == clean)
                            << in.size() << " bytes, level " << level << ", param " << param << ", pieces of "
                            << piece << ", pool filled with " << (int)fill;
                    }
                }
            }
        }
    }
}

// Blocks deflated side by side on several threads come out as the codec makes them one by one
// on the caller's thread: the same bytes and the same result for every parameter word, for
// outputs that fit the stream and outputs that cut it short, with a fix-up table in force.
TEST(EngineDeflate, PackedBlocksMatchTheCodecOneByOne) {
    std::mt19937 rng(5);
    const char* words[] = {"kernel ", "module ", "init ", "rootfs ", "cramfs ", "\n", "0x1f ", "boot "};
    std::vector<Bytes> inputs;
    for (int i = 0; i < 6; ++i) {
        Bytes b;
        while (b.size() < 4096) {
            const char* w = words[rng() % 8];
            b.insert(b.end(), w, w + std::strlen(w));
        }
        b.resize(4096 - 97 * i);
        inputs.push_back(b);
    }
    Bytes noise(4096);
    for (auto& x : noise) x = (uint8_t)rng();
    inputs.push_back(noise);
    inputs.push_back(Bytes(4096, 0));
    const uint16_t params[] = {0x0906, 0x1606, 0x9106, 0x6906, 0x0106, 0xF906};
    struct Want {
        Bytes out;
        int32_t got;
    };
    for (bool fixups : {false, true}) {
        pool_reset();
        // The natural size of every block, then the sizes the jobs ask for: the natural one, or
        // a few bytes less (the stream is cut there).
        std::vector<uint32_t> sizes;
        for (size_t i = 0; i < inputs.size(); ++i) {
            uint16_t param = params[i % 6];
            Bytes big(inputs[i].size() * 2 + 64);
            int32_t n = block_codec(param)->compress(param, inputs[i].data(), (uint32_t)inputs[i].size(),
                                                     big.data(), (uint32_t)big.size());
            ASSERT_GT(n, 8);
            sizes.push_back(i % 3 == 2 ? (uint32_t)n - 7 : (uint32_t)n);
        }
        Bytes table;
        if (fixups) {
            // Three bytes for the size of the first block; a second entry for no block.
            for (uint32_t key : {sizes[0], 0x7FFFFu}) {
                uint8_t b[6];
                put_u32_le(b, key);
                put_u16_le(b + 4, 3);
                table.insert(table.end(), b, b + 6);
                table.insert(table.end(), {0xAB, 0xCD, 0xEF});
            }
        }
        install_fixups(fixups ? table.data() : nullptr, (uint32_t)table.size());
        std::vector<Want> want;
        for (size_t i = 0; i < inputs.size(); ++i) {
            uint16_t param = params[i % 6];
            Want w{Bytes(sizes[i], 0x5A), 0};
            w.got = block_codec(param)->compress(param, inputs[i].data(), (uint32_t)inputs[i].size(),
                                                 w.out.data(), sizes[i]);
            want.push_back(w);
        }
        if (fixups) {
            ASSERT_EQ(want[0].out[sizes[0] - 1], 0xEF);
        }
        std::vector<Bytes> outs;
        std::vector<PackJob> jobs;
        for (size_t i = 0; i < inputs.size(); ++i) outs.push_back(Bytes(sizes[i], 0x5A));
        for (size_t i = 0; i < inputs.size(); ++i)
            jobs.push_back(
                {inputs[i].data(), (uint32_t)inputs[i].size(), outs[i].data(), sizes[i], params[i % 6], 0});
        MalState before = mal_state();
        pack_blocks(jobs.data(), (uint32_t)jobs.size());
        pack_blocks_stop();
        MalState after = mal_state();
        EXPECT_EQ(after.curr_finish, before.curr_finish) << "the threads' memory goes back";
        bool threads = sysconf(_SC_NPROCESSORS_ONLN) >= 2;
        for (size_t i = 0; i < jobs.size(); ++i) {
            SCOPED_TRACE("block " + std::to_string(i) + (fixups ? " with fix-ups" : ""));
            if (!threads) {
                EXPECT_EQ(jobs[i].got, -2);
                continue;
            }
            EXPECT_EQ(jobs[i].got, want[i].got);
            EXPECT_TRUE(outs[i] == want[i].out);
        }
    }
    install_fixups(nullptr, 0);
}

// No room in the pool for the threads' streams: every job is left to the caller.
TEST(EngineDeflate, PackedBlocksNeedTheirRoom) {
    pool_reset();
    void* keep = mal_allocate(sizeof g_pool - pack_blocks_room() / 2);
    ASSERT_NE(keep, nullptr);
    Bytes in(4096, 'a'), out(64, 0);
    PackJob jobs[2] = {{in.data(), 4096, out.data(), 32, 0x0906, 0},
                       {in.data(), 4096, out.data() + 32, 32, 0x0906, 0}};
    pack_blocks(jobs, 2);
    pack_blocks_stop();
    EXPECT_EQ(jobs[0].got, -2);
    EXPECT_EQ(jobs[1].got, -2);
    EXPECT_TRUE(out == Bytes(64, 0));
}

namespace {
uint32_t thread_count() {
    uint32_t n = 0;
    for (auto& e : std::filesystem::directory_iterator("/proc/self/task")) n += e.is_directory() ? 1 : 0;
    return n;
}
// A joined thread can stay listed for a moment after its join returns (the kernel clears the
// join word before it takes the thread off the list): the count is waited for, bounded.
uint32_t thread_count_settled(uint32_t want) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    uint32_t n = thread_count();
    while (n != want && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
        n = thread_count();
    }
    return n;
}
}  // namespace

// The packing threads serve one batch after another (each packed as the codec packs it) and
// all of them end at the stop, which may come twice or with no threads started.
TEST(EngineDeflate, PackingThreadsServeEveryBatchAndEndAtTheStop) {
    bool threads = sysconf(_SC_NPROCESSORS_ONLN) >= 2;  // on one processor the caller packs
    pool_reset();
    pack_blocks_stop();
    uint32_t before = thread_count();
    std::mt19937 rng(3);
    for (int batch = 0; batch < 6; ++batch) {
        std::vector<Bytes> ins, outs;
        std::vector<PackJob> jobs;
        uint32_t n = 1 + (uint32_t)batch * 3;
        for (uint32_t i = 0; i < n; ++i) {
            Bytes in(4096);
            for (auto& b : in) b = (uint8_t)(rng() % 7);
            ins.push_back(in);
        }
        std::vector<Bytes> want(n);
        std::vector<int32_t> wantGot(n);
        for (uint32_t i = 0; i < n; ++i) {
            want[i] = Bytes(4096, 0);
            wantGot[i] = block_codec(0x0906)->compress(0x0906, ins[i].data(), 4096, want[i].data(), 4096);
            outs.push_back(Bytes(4096, 0));
        }
        for (uint32_t i = 0; i < n; ++i)
            jobs.push_back({ins[i].data(), 4096, outs[i].data(), 4096, 0x0906, 0});
        pack_blocks(jobs.data(), n);
        for (uint32_t i = 0; i < n; ++i) {
            SCOPED_TRACE("batch " + std::to_string(batch) + " block " + std::to_string(i));
            if (!threads || n < 2) {
                EXPECT_EQ(jobs[i].got, -2);
                continue;
            }
            EXPECT_EQ(jobs[i].got, wantGot[i]);
            EXPECT_TRUE(outs[i] == want[i]);
        }
        if (threads && batch > 0) {
            EXPECT_GT(thread_count(), before) << "the threads are kept between batches";
        }
    }
    pack_blocks_stop();
    EXPECT_EQ(thread_count_settled(before), before) << "a packing thread outlived the stop";
    pack_blocks_stop();
    EXPECT_EQ(thread_count_settled(before), before);
}

TEST(EngineDeflate, InitChecksAndMemoryExhaustion) {
    pool_reset();
    qwz::z_stream z{};
    z.zalloc = pool_alloc;
    z.zfree = pool_free;
    EXPECT_EQ(qwz::deflateInit2_(&z, 6, 8, 15, 8, 0, "2.0", QWZ_STREAM_SIZE), qwz::Z_VERSION_ERROR);
    EXPECT_EQ(qwz::deflateInit2_(&z, 6, 8, 15, 8, 0, QWZ_VERSION, 112), qwz::Z_VERSION_ERROR);
    EXPECT_EQ(qwz::deflateInit2_(nullptr, 6, 8, 15, 8, 0, QWZ_VERSION, QWZ_STREAM_SIZE), qwz::Z_STREAM_ERROR);
    EXPECT_EQ(qwz::deflateInit2_(&z, 10, 8, 15, 8, 0, QWZ_VERSION, QWZ_STREAM_SIZE), qwz::Z_STREAM_ERROR);
    EXPECT_EQ(qwz::deflateInit2_(&z, 6, 7, 15, 8, 0, QWZ_VERSION, QWZ_STREAM_SIZE), qwz::Z_STREAM_ERROR);
    EXPECT_EQ(qwz::deflateInit2_(&z, 6, 8, 15, 10, 0, QWZ_VERSION, QWZ_STREAM_SIZE), qwz::Z_STREAM_ERROR);
    qwz::z_stream none{};
    EXPECT_EQ(qwz::deflateInit2_(&none, 6, 8, 15, 8, 0, QWZ_VERSION, QWZ_STREAM_SIZE), qwz::Z_STREAM_ERROR);
    // Too small a pool: the state goes in, the buffers do not; everything is given back.
    mal_create(g_pool, 100000);
    void* record = mal_allocate_from_end(4);
    EXPECT_EQ(qwz::deflateInit2_(&z, 6, 8, 15, 8, 0, QWZ_VERSION, QWZ_STREAM_SIZE), qwz::Z_MEM_ERROR);
    EXPECT_STREQ(z.msg, "insufficient memory");
    pool_free(record);
    EXPECT_EQ(mal_state().curr_finish, (uintptr_t)record);
    // Input after the finish is refused.
    pool_reset();
    ASSERT_EQ(qwz::deflateInit2_(&z, 6, 8, -15, 8, 0, QWZ_VERSION, QWZ_STREAM_SIZE), qwz::Z_OK);
    uint8_t in[4] = {1, 2, 3, 4}, out[64];
    z.next_in = in;
    z.avail_in = 4;
    z.next_out = out;
    z.avail_out = sizeof out;
    EXPECT_EQ(qwz::deflate(&z, qwz::Z_FINISH), qwz::Z_STREAM_END);
    z.next_in = in;
    z.avail_in = 4;
    EXPECT_EQ(qwz::deflate(&z, qwz::Z_FINISH), qwz::Z_BUF_ERROR);
    EXPECT_STREQ(z.msg, "buffer error");
    EXPECT_EQ(qwz::deflate(&z, qwz::Z_NO_FLUSH), qwz::Z_STREAM_ERROR);
    EXPECT_EQ(qwz::deflateEnd(&z), qwz::Z_OK);
    EXPECT_EQ(qwz::adler32(1, (const uint8_t*)"Wikipedia", 9), 0x11E60398u);
    EXPECT_EQ(qwz::adler32(7, nullptr, 0), 1u);
}

}  // namespace
