// Compressed-image sections against the package builder's cramfs deltas (written apart from
// the engine): run in place on the flash of the test agent, the partition must hold the
// target image byte for byte, and `fsck.cramfs` must accept it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "qw_compress.h"
#include "qw_internal.h"
#include "qw_stream.h"
#include "test_agent.h"
#include "test_fixtures.h"
#include "test_replan.h"

namespace {

namespace fs = std::filesystem;
using Manifest = std::map<std::string, std::string>;

Manifest read_manifest(const std::string& path) {
    Manifest m;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        size_t sp = line.find(' ');
        if (sp != std::string::npos) m[line.substr(0, sp)] = line.substr(sp + 1);
    }
    return m;
}

uint32_t num(const Manifest& m, const std::string& key) {
    auto it = m.find(key);
    return it == m.end() ? 0 : (uint32_t)std::strtoul(it->second.c_str(), nullptr, 0);
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string base(const std::string& name) {
    return std::string(FOTA_SUITE_DIR) + "/" + name;
}

std::string temp_dir(const std::string& tag) {
    const char* tmp = std::getenv("TMPDIR");
    fs::path dir = fs::path(tmp ? tmp : fs::temp_directory_path().string()) /
                   ("qw_compressed_" + tag + "_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir.string();
}

// The builder's delta of the cram_small pair in sectors of 0x2000 bytes: eight sectors, with
// blocks that begin in one sector and end in the next.
const std::vector<uint8_t>& small_sector_delta() {
    static std::vector<uint8_t> d = [] {
        std::string dir = temp_dir("sectors"), out = dir + "/delta.bin";
        std::string cmd = "python3 '" + std::string(FOTA_PKGBUILD) + "' cramfs '" + base("cram_small.old") +
                          "' '" + base("cram_small.new") + "' -o '" + out + "' --sector 0x2000 >/dev/null";
        std::vector<uint8_t> bytes;
        if (std::system(cmd.c_str()) == 0) bytes = read_file(out);
        fs::remove_all(dir);
        return bytes;
    }();
    return d;
}

std::vector<std::string> applicable_cases() {
    std::vector<std::string> names;
    std::ifstream f(base("compressed.txt"));
    for (std::string n; std::getline(f, n);)
        if (!n.empty() && num(read_manifest(base(n) + ".txt"), "runs.count") == 0) names.push_back(n);
    return names;
}

// One compressed case on the test agent's flash: the source image padded with 0xFF to whole
// sectors that hold both images. The builder's delta keeps no backup buffers and writes the
// sectors in order over their own source; `inPlace` is the same delta with a ring of two
// buffers that keep each overwritten source sector for two ranks, and one that keeps the first
// sector throughout (the builder's last sector reads from it).
struct Case {
    Manifest m;
    std::vector<uint8_t> delta, builder, old, target;
    uint32_t size = 0;
    uint32_t ramSize = 32u << 20;
    uint32_t blockSize = 0x40000;
    // The builder's delta of cram_small in small sectors, planned in place with the given runs.
    Case(uint32_t sectorSz, const std::vector<std::vector<replan::Run>>& runs) {
        builder = small_sector_delta();
        delta = replan::with_plan(builder, (uint32_t)runs.size(), [&](uint32_t count, uint32_t* records) {
            return replan::explicit_runs(count, runs, records);
        });
        old = read_file(base("cram_small.old"));
        target = read_file(base("cram_small.new"));
        size = (uint32_t)((std::max(old.size(), target.size()) + sectorSz - 1) / sectorSz * sectorSz);
        blockSize = sectorSz;
    }
    explicit Case(const std::string& name, bool inPlace = true) {
        m = read_manifest(base(name) + ".txt");
        builder = read_file(base(name) + ".bin");
        delta = inPlace ? replan::in_place(builder, 2, true) : builder;
        old = read_file(base(name) + ".old");
        target = read_file(base(name) + ".new");
        uint32_t sz = num(m, "compressed.sector_size");
        size_t most = std::max(old.size(), target.size());
        size = (uint32_t)((most + sz - 1) / sz * sz);
    }
    std::vector<uint8_t> source_partition() const {
        std::vector<uint8_t> p(size, 0xFF);
        std::copy(old.begin(), old.end(), p.begin());
        return p;
    }
    bool holds_target(const std::vector<uint8_t>& image) const {
        return image.size() >= target.size() && std::equal(target.begin(), target.end(), image.begin());
    }
    uint32_t run(uint32_t op, const std::vector<uint8_t>& start, int64_t cutAt = -1,
                 bool torn = false) const {
        test_agent_reset();
        test_agent().delta = delta;
        test_agent().image = start;
        test_agent().cutAt = cutAt;
        test_agent().torn = torn;
        test_agent().blockSize = blockSize;
        TestDevice dev(ramSize, 1);
        dev.parts[0].size = size;
        dev.dd.op_mode = op;
        return dev.run();
    }
};

// fsck.cramfs over the first len bytes of an image, written under the test's temp dir.
bool fsck_accepts(const std::vector<uint8_t>& image, size_t len, const std::string& tag) {
    const char* tmp = std::getenv("TMPDIR");
    fs::path dir = fs::path(tmp ? tmp : fs::temp_directory_path().string()) /
                   ("qw_compressed_" + tag + "_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path img = dir / "image";
    {
        std::ofstream f(img, std::ios::binary);
        f.write((const char*)image.data(), (std::streamsize)len);
    }
    std::string cmd = "fsck.cramfs '" + img.string() + "' >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    fs::remove_all(dir);
    return rc == 0;
}

class Compressed : public ::testing::TestWithParam<std::string> {};

TEST_P(Compressed, UpdateInPlaceGivesTheTargetImage) {
    Case c(GetParam());
    ASSERT_GT(c.size, 0u);
    uint32_t r = c.run(QW_OP_UPDATE, c.source_partition());
    ASSERT_EQ(r, 0u) << std::hex << r << "\n" << test_agent().trace_text();
    EXPECT_TRUE(c.holds_target(test_agent().image));
    EXPECT_TRUE(fsck_accepts(test_agent().image, c.target.size(), GetParam()));
    EXPECT_FALSE(test_agent().readPastEnd);
    // Progress reached the end of the section.
    ASSERT_FALSE(test_agent().progress.empty());
    EXPECT_EQ(test_agent().progress.back(), 100u);
    // Started again over the target, the update has nothing left to do and writes no image
    // block (its backup buffers are only erased).
    std::vector<uint8_t> done = test_agent().image;
    r = c.run(QW_OP_UPDATE, done);
    EXPECT_EQ(r, 0u) << std::hex << r << "\n" << test_agent().trace_text();
    for (const auto& w : test_agent().writeLog) EXPECT_TRUE(w.backup && w.erase) << std::hex << w.address;
    EXPECT_TRUE(test_agent().image == done);
}

// One pass applies a compressed section at once: no kept state outlives the call.
TEST_P(Compressed, OnePassGivesTheTargetImage) {
    Case c(GetParam());
    uint32_t r = c.run(QW_OP_ONE_PASS, c.source_partition());
    ASSERT_EQ(r, 0u) << std::hex << r << "\n" << test_agent().trace_text();
    EXPECT_TRUE(c.holds_target(test_agent().image));
}

TEST_P(Compressed, VerifyAndDryRunWriteNothing) {
    Case c(GetParam());
    for (uint32_t op : {(uint32_t)QW_OP_VERIFY, (uint32_t)QW_OP_DRY_RUN}) {
        SCOPED_TRACE("operation " + std::to_string(op));
        uint32_t r = c.run(op, c.source_partition());
        EXPECT_EQ(r, 0u) << std::hex << r << "\n" << test_agent().trace_text();
        EXPECT_TRUE(test_agent().writeLog.empty());
        EXPECT_TRUE(test_agent().image == c.source_partition());
    }
}

TEST_P(Compressed, WrongSourceIsRefusedUntouched) {
    Case c(GetParam());
    std::vector<uint8_t> p = c.source_partition();
    p[c.old.size() / 2] ^= 0x5A;
    uint32_t r = c.run(QW_OP_UPDATE, p);
    EXPECT_NE(r, 0u);
    EXPECT_TRUE(test_agent().writeLog.empty());
    EXPECT_TRUE(test_agent().image == p);
}

// A cut at every write of the update (backup and target blocks), whole or torn: the next run
// finds where the section stands from the sector signatures, takes the overwritten source
// sectors back from the buffers and ends with the target image.
void cut_at_every_write(const Case& c, const std::string& name) {
    ASSERT_EQ(c.run(QW_OP_UPDATE, c.source_partition()), 0u) << test_agent().trace_text();
    uint32_t writes = (uint32_t)test_agent().blockWrites, midway = 0;
    size_t imageWrites = 0;
    for (const auto& w : test_agent().writeLog) imageWrites += !w.backup;
    ASSERT_GT(writes, 0u);
    for (uint32_t cut = 0; cut < writes; ++cut) {
        for (bool torn : {false, true}) {
            SCOPED_TRACE(name + " cut at write " + std::to_string(cut) + (torn ? " torn" : ""));
            EXPECT_NE(c.run(QW_OP_UPDATE, c.source_partition(), cut, torn), 0u);
            std::vector<uint8_t> cutImage = test_agent().image, cutBackup = test_agent().backup;
            test_agent_reset();
            test_agent().backup = cutBackup;
            test_agent().delta = c.delta;
            test_agent().image = cutImage;
            test_agent().blockSize = c.blockSize;
            TestDevice dev(c.ramSize, 1);
            dev.parts[0].size = c.size;
            dev.dd.op_mode = QW_OP_UPDATE;
            uint32_t again = dev.run();
            ASSERT_EQ(again, 0u) << std::hex << again << "\n" << test_agent().trace_text();
            ASSERT_TRUE(c.holds_target(test_agent().image));
            size_t againWrites = 0;
            for (const auto& w : test_agent().writeLog) againWrites += !w.backup;
            midway += againWrites > 0 && againWrites < imageWrites;
            if (cut % 3 == 0) {
                EXPECT_TRUE(fsck_accepts(test_agent().image, c.target.size(), name));
            }
        }
    }
    // With more than one sector, some runs went on from the middle of the section.
    if (imageWrites > 1) {
        EXPECT_GT(midway, 0u);
    }
}

TEST_P(Compressed, PowerCutAtEveryWriteEndsWithTheTarget) {
    cut_at_every_write(Case(GetParam()), GetParam());
}

// Work RAM far below what the two images and their uncompressed views take together: the
// section is written sector by sector and needs about a sector's view and the buffers.
TEST_P(Compressed, SectionLargerThanTheWorkRam) {
    Case c(GetParam());
    uint64_t whole = (uint64_t)c.old.size() + c.target.size() + num(c.m, "compressed.old_view_size") +
                     num(c.m, "compressed.new_view_size");
    c.ramSize = 4u << 20;
    if (whole <= c.ramSize) GTEST_SKIP() << "the case fits the small RAM whole";
    uint32_t r = c.run(QW_OP_UPDATE, c.source_partition());
    ASSERT_EQ(r, 0u) << std::hex << r << "\n" << test_agent().trace_text();
    EXPECT_TRUE(c.holds_target(test_agent().image));
    EXPECT_TRUE(fsck_accepts(test_agent().image, c.target.size(), GetParam()));
}

// The builder's own plan overwrites source sectors that later sectors read and keeps no
// buffers: a section of more than one sector is refused before anything is written.
TEST_P(Compressed, PlanWithoutBuffersIsRefusedBeforeAnyWrite) {
    Case c(GetParam(), false);
    uint32_t r = c.run(QW_OP_UPDATE, c.source_partition());
    if (num(c.m, "compressed.target_sectors") <= 1) {
        EXPECT_EQ(r, 0u) << std::hex << r << "\n" << test_agent().trace_text();
        EXPECT_TRUE(c.holds_target(test_agent().image));
        return;
    }
    EXPECT_EQ(r, QW_ERR_DELTA_CORRUPT) << std::hex << r << "\n" << test_agent().trace_text();
    EXPECT_TRUE(test_agent().traced("is overwritten and kept in no buffer"));
    EXPECT_TRUE(test_agent().writeLog.empty());
    EXPECT_TRUE(test_agent().image == c.source_partition());
}

INSTANTIATE_TEST_SUITE_P(Builder, Compressed, ::testing::ValuesIn(applicable_cases()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

// A block that begins in one sector and ends in the next is made with the first. Making it
// again for the next would read the first's source, which the plan below keeps only while
// the first is written (in the sectors 1 to 4 of the eight), so the next sector takes the
// block's bytes made with the first, kept across a cut by two buffers that hold nothing. With
// only one such buffer they would not outlive a cut, and the plan is refused before anything
// is written.
TEST(CompressedCarry, BlockBytesMadeWithTheEarlierSectorOutliveACut) {
    ASSERT_FALSE(small_sector_delta().empty());
    using replan::Run;
    // Buffer 0 keeps each sector while it is written, and sectors 4 and 6 for a rank more;
    // buffer 1 keeps sector 5 for a rank more (the later sectors read their predecessor's
    // source blocks); then the spare buffers.
    std::vector<std::vector<Run>> runs = {
        {{0, true}, {1, true}, {2, true}, {3, true}, {4, true}, {6, true}},
        {{0, false}, {5, true}, {7, true}},
        {{0, false}},
        {{0, false}},
    };
    {
        std::vector<std::vector<Run>> one = runs;
        one.erase(one.begin() + 2);
        Case c(0x2000, one);
        ASSERT_FALSE(c.delta.empty());
        uint32_t r = c.run(QW_OP_UPDATE, c.source_partition());
        EXPECT_EQ(r, QW_ERR_DELTA_CORRUPT) << std::hex << r << "\n" << test_agent().trace_text();
        EXPECT_TRUE(test_agent().traced("is overwritten and kept in no buffer"));
        EXPECT_TRUE(test_agent().writeLog.empty());
    }
    Case c(0x2000, runs);
    ASSERT_EQ(c.size / 0x2000, 8u);
    uint32_t r = c.run(QW_OP_UPDATE, c.source_partition());
    ASSERT_EQ(r, 0u) << std::hex << r << "\n" << test_agent().trace_text();
    EXPECT_TRUE(c.holds_target(test_agent().image));
    EXPECT_TRUE(fsck_accepts(test_agent().image, c.target.size(), "carry"));
    // The two spare buffers (the last two of four) took the kept bytes, in turn.
    TestDevice dev;
    std::map<uint32_t, int> spare;
    for (const auto& w : test_agent().writeLog)
        if (w.backup && (w.address == dev.backups[2] || w.address == dev.backups[3]) && !w.erase)
            ++spare[w.address];
    EXPECT_EQ(spare.size(), 2u);
    cut_at_every_write(c, "carry");
}

// The maps read from stream 0 make the builder's uncompressed views of both images.
TEST(CompressedMaps, ViewsMatchTheBuilders) {
    for (const std::string& name : applicable_cases()) {
        SCOPED_TRACE(name);
        Case c(name);
        static std::vector<uint8_t> ram(32u << 20);
        test_agent_reset();
        engine_state_clear();
        tqsG.userCtx = &test_agent();
        mal_create(ram.data(), (uint32_t)ram.size());
        install_delta_reader();
        test_agent().delta = c.delta;
        // Stream 0 follows the 104-byte header and the table (mode byte, six lengths).
        DeltaStream s;
        stream_init(&s, 0, c.delta[104], 104 + 25, fx::get32(c.delta, 104 + 1));
        ASSERT_LE(stream_open(&s), 1u);
        ImageMap t, o;
        ASSERT_EQ(read_compressed_map(&t, (uint32_t)c.target.size(), &s), 0u);
        ASSERT_EQ(read_compressed_map(&o, (uint32_t)c.old.size(), &s), 0u);
        EXPECT_EQ(t.numBlocks, num(c.m, "compressed.target_blocks"));
        EXPECT_EQ(o.numBlocks, num(c.m, "compressed.source_blocks"));
        ASSERT_EQ(t.viewLength, num(c.m, "compressed.new_view_size"));
        ASSERT_EQ(o.viewLength, num(c.m, "compressed.old_view_size"));
        EXPECT_EQ(skip_boundary_records(&s), 0u);
        EXPECT_EQ(skip_boundary_records(&s), 0u);
        EXPECT_EQ(stream_tell(&s), num(c.m, "compressed.literals_offset"));
        std::vector<uint8_t> view(o.viewLength), back(c.old.size());
        tqsG.compressType = 3;
        ASSERT_EQ(select_compression(3, &o), 0u);
        ASSERT_EQ(decompress_image(&o, c.old.data(), view.data()), 0u);
        EXPECT_TRUE(view == read_file(base(name) + ".uold"));
        // The target view compressed through the target map gives the target image.
        std::vector<uint8_t> tview = read_file(base(name) + ".unew"), image(c.target.size());
        ASSERT_EQ(tview.size(), t.viewLength);
        ASSERT_EQ(select_compression(3, &t), 0u);
        ASSERT_EQ(compress_image(&t, tview.data(), image.data()), 0u);
        EXPECT_TRUE(image == c.target);
    }
}

TEST(CompressedTypes, AcceptedAndRefused) {
    struct {
        uint8_t type;
        uint32_t result;
    } cases[] = {{1, 0},
                 {3, 0},
                 {4, 0},
                 {6, 0},
                 {11, 0},
                 {14, 0},
                 {16, 0},
                 {17, 0},
                 {2, QW_ERR_UNSUPPORTED_COMPRESSION},
                 {5, QW_ERR_UNSUPPORTED_COMPRESSION},
                 {10, QW_ERR_UNSUPPORTED_COMPRESSION},
                 {31, QW_ERR_UNSUPPORTED_COMPRESSION}};
    for (auto& k : cases) {
        test_agent_reset();
        engine_state_clear();
        tqsG.userCtx = &test_agent();
        EXPECT_EQ(select_compression(k.type, nullptr), k.result) << (int)k.type;
        EXPECT_EQ(test_agent().traced("Tollway: unsupported compression type"), k.result != 0) << (int)k.type;
    }
}

}  // namespace
