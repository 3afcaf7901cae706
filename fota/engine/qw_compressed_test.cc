// Compressed-image sections against the package builder's cramfs deltas (written apart from
// the engine): run in place on the flash of the test agent, the partition must hold the
// target image byte for byte, and `fsck.cramfs` must accept it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qw_compress.h"
#include "qw_internal.h"
#include "qw_stream.h"
#include "qw_xform_parts.h"
#include "qw_zlib.h"
#include "test_agent.h"
#include "test_fixtures.h"
#include "test_replan.h"
#include "test_sys_zlib.h"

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

// The builder's delta of the cram_small pair in sectors of sz bytes (0x2000: eight sectors),
// with blocks that begin in one sector and end in the next.
const std::vector<uint8_t>& small_sector_delta(uint32_t sz = 0x2000) {
    static std::map<uint32_t, std::vector<uint8_t>> made;
    auto it = made.find(sz);
    if (it != made.end()) return it->second;
    std::string dir = temp_dir("sectors" + std::to_string(sz)), out = dir + "/delta.bin";
    std::string cmd = "python3 '" + std::string(FOTA_PKGBUILD) + "' cramfs '" + base("cram_small.old") +
                      "' '" + base("cram_small.new") + "' -o '" + out + "' --sector " + std::to_string(sz) +
                      " >/dev/null";
    std::vector<uint8_t> bytes;
    if (std::system(cmd.c_str()) == 0) bytes = read_file(out);
    fs::remove_all(dir);
    return made[sz] = bytes;
}

// The builder's cramfs deltas, and its code-aware ones over cramfs images that hold the
// ARM/Thumb program (transforms in view positions, each sector's part from its own checkpoint).
std::vector<std::string> applicable_cases() {
    std::vector<std::string> names;
    for (const char* list : {"compressed.txt", "compressed_code.txt"}) {
        std::ifstream f(base(list));
        for (std::string n; std::getline(f, n);)
            if (!n.empty() && num(read_manifest(base(n) + ".txt"), "runs.count") == 0) names.push_back(n);
    }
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
    uint32_t buffers = 4;  // backup buffers the device gives
    // The builder's delta of cram_small in small sectors, planned in place with the given runs.
    Case(uint32_t sectorSz, const std::vector<std::vector<replan::Run>>& runs,
         const std::vector<uint32_t>& order = {}, replan::Sizes sizes = replan::Sizes::None) {
        builder = small_sector_delta(sectorSz);
        delta = replan::with_plan(
            builder, (uint32_t)runs.size(),
            [&](uint32_t count, uint32_t* records) { return replan::explicit_runs(count, runs, records); },
            order, sizes);
        old = read_file(base("cram_small.old"));
        target = read_file(base("cram_small.new"));
        size = (uint32_t)((std::max(old.size(), target.size()) + sectorSz - 1) / sectorSz * sectorSz);
        blockSize = sectorSz;
        ramSize = 4u << 20;  // a small image: the runs stay quick
    }
    Case(std::vector<uint8_t> d, std::vector<uint8_t> o, std::vector<uint8_t> t, uint32_t sectorSz)
        : delta(std::move(d)), old(std::move(o)), target(std::move(t)) {
        size = (uint32_t)((std::max(old.size(), target.size()) + sectorSz - 1) / sectorSz * sectorSz);
        blockSize = sectorSz;
        ramSize = 4u << 20;  // a small image: the runs stay quick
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
        if (sz < blockSize) blockSize = sz;  // the flash of a delta in smaller sectors
    }
    std::vector<uint8_t> source_partition() const {
        std::vector<uint8_t> p(size, 0xFF);
        std::copy(old.begin(), old.end(), p.begin());
        return p;
    }
    bool holds_target(const std::vector<uint8_t>& image) const {
        return image.size() >= target.size() && std::equal(target.begin(), target.end(), image.begin());
    }
    uint32_t run(uint32_t op, const std::vector<uint8_t>& start, int64_t cutAt = -1, bool torn = false,
                 bool keepWrites = false) const {
        test_agent_reset();
        test_agent().keepWrites = keepWrites;
        test_agent().delta = delta;
        test_agent().image = start;
        test_agent().cutAt = cutAt;
        test_agent().torn = torn;
        test_agent().blockSize = blockSize;
        TestDevice dev(ramSize, 1);
        dev.parts[0].size = size;
        dev.dd.op_mode = op;
        dev.dd.numBackupBuffers = buffers;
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
// A block write as the agent makes it: the memory grows to hold the block; a cut write
// lands its first half when torn and nothing otherwise.
void apply_write(std::vector<uint8_t>& m, uint32_t address, const std::vector<uint8_t>& block, bool cut,
                 bool torn) {
    if ((uint64_t)address + block.size() > m.size()) m.resize((size_t)address + block.size(), 0xFF);
    if (!cut)
        std::copy(block.begin(), block.end(), m.begin() + address);
    else if (torn)
        std::copy(block.begin(), block.begin() + block.size() / 2, m.begin() + address);
}

// A power cut at every block write of the uncut run, whole and torn, each resumed to the
// target. The engine is deterministic, so the flash a cut at write k leaves is the uncut
// run's first k writes (and half the k-th, torn): the sweep replays them from the uncut run's
// log instead of running the engine again up to each cut, and runs the real cut at the
// first, a middle and the last write to hold the replay to what a cut run leaves.
// With `resumedFrom`, some run after a cut must trace it (a sector going on from a boundary
// record).
void cut_at_every_write(const Case& c, const std::string& name, bool cramfs = true,
                        const char* resumedFrom = nullptr) {
    ASSERT_EQ(c.run(QW_OP_UPDATE, c.source_partition(), -1, false, true), 0u) << test_agent().trace_text();
    const uint32_t writes = (uint32_t)test_agent().blockWrites;
    const std::vector<TestAgent::BlockWrite> log = test_agent().writeLog;
    const std::vector<std::vector<uint8_t>> data = test_agent().writeData;
    uint32_t midway = 0, resumed = 0;
    size_t imageWrites = 0;
    for (const auto& w : log) imageWrites += !w.backup;
    ASSERT_GT(writes, 0u);
    ASSERT_EQ(log.size(), (size_t)writes);
    ASSERT_EQ(data.size(), (size_t)writes);
    std::vector<uint8_t> image = c.source_partition(), backup;  // before write `cut`
    for (uint32_t cut = 0; cut < writes; ++cut) {
        for (bool torn : {false, true}) {
            SCOPED_TRACE(name + " cut at write " + std::to_string(cut) + (torn ? " torn" : ""));
            std::vector<uint8_t> cutImage = image, cutBackup = backup;
            apply_write(log[cut].backup ? cutBackup : cutImage, log[cut].address, data[cut], true, torn);
            if (cut == 0 || cut == writes / 2 || cut + 1 == writes) {
                EXPECT_NE(c.run(QW_OP_UPDATE, c.source_partition(), cut, torn), 0u);
                ASSERT_TRUE(test_agent().image == cutImage);
                ASSERT_TRUE(test_agent().backup == cutBackup);
            }
            test_agent_reset();
            test_agent().backup = cutBackup;
            test_agent().delta = c.delta;
            test_agent().image = cutImage;
            test_agent().blockSize = c.blockSize;
            TestDevice dev(c.ramSize, 1);
            dev.parts[0].size = c.size;
            dev.dd.op_mode = QW_OP_UPDATE;
            dev.dd.numBackupBuffers = c.buffers;
            uint32_t again = dev.run();
            ASSERT_EQ(again, 0u) << std::hex << again << "\n" << test_agent().trace_text();
            ASSERT_TRUE(c.holds_target(test_agent().image));
            size_t againWrites = 0;
            for (const auto& w : test_agent().writeLog) againWrites += !w.backup;
            midway += againWrites > 0 && againWrites < imageWrites;
            resumed += resumedFrom && test_agent().traced(resumedFrom);
            // The inflater's position at a sector is the builder's boundary record of it.
            EXPECT_FALSE(test_agent().traced("does not meet its boundary record"));
            EXPECT_FALSE(test_agent().traced("differs from the inflater's"));
            if (cramfs && cut % 3 == 0) {
                EXPECT_TRUE(fsck_accepts(test_agent().image, c.target.size(), name));
            }
        }
        apply_write(log[cut].backup ? backup : image, log[cut].address, data[cut], false, false);
    }
    // With more than one sector, some runs went on from the middle of the section.
    if (imageWrites > 1) {
        EXPECT_GT(midway, 0u);
    }
    if (resumedFrom) {
        EXPECT_GT(resumed, 0u) << resumedFrom;
    }
}

TEST_P(Compressed, PowerCutAtEveryWriteEndsWithTheTarget) {
    Case c(GetParam());
    // A cut between two sectors that a block spans leaves the later one to go on from its
    // boundary record.
    bool spans = num(c.m, "compressed.target_sectors") > 1;
    cut_at_every_write(c, GetParam(), true, spans ? "goes on from its boundary record" : nullptr);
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

// Work RAM far below what the two images and their uncompressed views take together: the
// section is written sector by sector and needs about a sector's view and the buffers. Only
// the cases that do not fit the small RAM whole are instantiated.
constexpr uint32_t kSmallRam = 4u << 20;

std::vector<std::string> larger_than_small_ram_cases() {
    std::vector<std::string> names;
    for (const std::string& n : applicable_cases()) {
        Manifest m = read_manifest(base(n) + ".txt");
        uint64_t whole = (uint64_t)num(m, "compressed.old_size") + num(m, "compressed.new_size") +
                         num(m, "compressed.old_view_size") + num(m, "compressed.new_view_size");
        if (whole > kSmallRam) names.push_back(n);
    }
    return names;
}

class CompressedLarge : public ::testing::TestWithParam<std::string> {};

TEST_P(CompressedLarge, SectionLargerThanTheWorkRam) {
    Case c(GetParam());
    uint64_t whole = (uint64_t)c.old.size() + c.target.size() + num(c.m, "compressed.old_view_size") +
                     num(c.m, "compressed.new_view_size");
    c.ramSize = kSmallRam;
    ASSERT_GT(whole, c.ramSize);
    uint32_t r = c.run(QW_OP_UPDATE, c.source_partition());
    ASSERT_EQ(r, 0u) << std::hex << r << "\n" << test_agent().trace_text();
    EXPECT_TRUE(c.holds_target(test_agent().image));
    EXPECT_TRUE(fsck_accepts(test_agent().image, c.target.size(), GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Builder, CompressedLarge, ::testing::ValuesIn(larger_than_small_ram_cases()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

// A block that begins in one sector and ends in the next is made with the first, and the next
// takes its bytes there from RAM. After a cut between the two, the next sector makes the block
// again: its head from what the first now holds in flash (the inflater's position at the next
// sector checked against the delta's boundary record of it), the rest from the first's records.
// The plan keeps the first's source only while it is written (in the sectors 1 to 4 of the
// eight), more for sectors 4 to 6, and keeps the boundary records of source blocks in the last
// buffer; with or without a spare buffer beside it, every cut ends with the target.
TEST(CompressedCarry, BlockBytesMadeWithTheEarlierSectorOutliveACut) {
    ASSERT_FALSE(small_sector_delta().empty());
    using replan::Run;
    // Buffer 0 keeps each sector while it is written, and sectors 4 and 6 for a rank more;
    // buffer 1 keeps sector 5 for a rank more (the later sectors read their predecessor's
    // source blocks); then the buffers that hold no pieces.
    std::vector<std::vector<Run>> runs = {
        {{0, true}, {1, true}, {2, true}, {3, true}, {4, true}, {6, true}},
        {{0, false}, {5, true}, {7, true}},
        {{0, false}},
        {{0, false}},
    };
    for (bool spare : {false, true}) {
        std::vector<std::vector<Run>> plan = runs;
        if (!spare) plan.erase(plan.begin() + 2);
        Case c(0x2000, plan);
        ASSERT_FALSE(c.delta.empty());
        ASSERT_EQ(c.size / 0x2000, 8u);
        uint32_t r = c.run(QW_OP_UPDATE, c.source_partition());
        ASSERT_EQ(r, 0u) << std::hex << r << "\n" << test_agent().trace_text();
        EXPECT_TRUE(c.holds_target(test_agent().image));
        EXPECT_TRUE(fsck_accepts(test_agent().image, c.target.size(), "carry"));
        // The uncut run takes every carry from RAM.
        EXPECT_FALSE(test_agent().traced("goes on from its boundary record"));
        cut_at_every_write(c, spare ? "carry spare" : "carry", true, "goes on from its boundary record");
    }
}

// The plan keeps each sector only while it is written: a sector made after a cut could not make
// again the block that began in the sector before, whose source is gone, so the plan is refused
// before anything is written. Kept for the rank after it too (two buffers in turn), every cut
// ends with the target.
TEST(CompressedCarry, PlanThatACutWouldStrandIsRefused) {
    ASSERT_FALSE(small_sector_delta().empty());
    using replan::Run;
    for (bool ring : {false, true}) {
        SCOPED_TRACE(ring ? "ring" : "each sector while written");
        std::vector<std::vector<Run>> runs = {{}, {}, {{0, false}}, {{0, false}}};
        for (uint32_t i = 0; i < 8; ++i) runs[ring ? i % 2 : 0].push_back({i, true});
        if (runs[1].empty() || runs[1].front().first) runs[1].insert(runs[1].begin(), {0, false});
        Case c(0x2000, runs);
        ASSERT_FALSE(c.delta.empty());
        uint32_t r = c.run(QW_OP_UPDATE, c.source_partition());
        if (!ring) {
            EXPECT_EQ(r, QW_ERR_DELTA_CORRUPT) << std::hex << r << "\n" << test_agent().trace_text();
            EXPECT_TRUE(test_agent().traced("is overwritten and kept in no buffer"));
            EXPECT_TRUE(test_agent().writeLog.empty());
            EXPECT_TRUE(test_agent().image == c.source_partition());
            continue;
        }
        ASSERT_EQ(r, 0u) << std::hex << r << "\n" << test_agent().trace_text();
        EXPECT_TRUE(c.holds_target(test_agent().image));
        cut_at_every_write(c, "ring", true, "goes on from its boundary record");
    }
}

// Written in order, sectors 5, 6 and 7 read source blocks of the sector before, already
// overwritten. Sectors 5 and 7 take them, uncompressed, from byte runs of buffer 1 that begin
// a rank before them (read before the sector that holds them is overwritten); each sector is
// kept whole while it is written and the rank after (two buffers in turn), and the last buffer
// holds no pieces (boundary records). The
// plan carries the sectors' view sizes after the signatures, or not. Sizes that add up to the
// views are the delta's word for where each sector's part begins, also where the maps would put
// it elsewhere; sizes that do not add up, target sizes that leave a block in two sectors'
// parts, and a byte run that has no room for the pieces it must take, are refused before
// anything is written.
TEST(CompressedByteRuns, PiecesReadFromOverwrittenSectorsComeFromTheBuffers) {
    ASSERT_FALSE(small_sector_delta().empty());
    using replan::Run;
    std::vector<uint8_t> uold = read_file(base("cramd_small.uold"));
    ASSERT_FALSE(uold.empty());
    using replan::Sizes;
    const std::vector<Run> runs = {{0, false}, {4, false, 0x2000, 1, 5}, {6, false, 0x2000, 1, 7}};
    struct Row {
        const char* name;
        std::vector<Run> byteRuns;
        Sizes sizes;
        uint32_t result;
        bool cuts;
    };
    const Row rows[] = {
        {"byte runs", runs, Sizes::None, 0, false},
        {"byte runs, view sizes", runs, Sizes::Right, 0, true},
        {"view sizes that the maps do not give", runs, Sizes::Wrong, 0, false},
        {"view sizes that do not add up", runs, Sizes::Unbalanced, QW_ERR_DELTA_CORRUPT, false},
        {"target view sizes that cut a block", runs, Sizes::TargetCut, QW_ERR_DELTA_CORRUPT, false},
        {"no room", {{0, false}, {4, false, 0x2000, 1, 7}}, Sizes::Right, QW_ERR_DELTA_CORRUPT, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::vector<Run>> plan = {{}, row.byteRuns, {{0, false}}, {{0, false}}};
        for (uint32_t i = 0; i < 8; ++i) plan[i % 2 ? 2 : 0].push_back({i, true});
        Case c(0x2000, plan, {}, row.sizes);
        ASSERT_FALSE(c.delta.empty());
        uint32_t r = c.run(QW_OP_UPDATE, c.source_partition());
        ASSERT_EQ(r, row.result) << std::hex << r << "\n" << test_agent().trace_text();
        if (r) {
            EXPECT_TRUE(test_agent().writeLog.empty());
            EXPECT_TRUE(test_agent().image == c.source_partition());
            continue;
        }
        EXPECT_TRUE(c.holds_target(test_agent().image));
        EXPECT_TRUE(fsck_accepts(test_agent().image, c.target.size(), "byteruns"));
        // Buffer 1 was written three times, once per run (the first holds no pieces and keeps
        // the boundary records it has room for), and holds, from its start, the source view's
        // bytes of the last run's piece.
        TestDevice dev;
        std::vector<size_t> fills;
        for (size_t w = 0; w < test_agent().writeLog.size(); ++w) {
            const auto& e = test_agent().writeLog[w];
            if (e.backup && !e.erase && e.address == dev.backups[1]) fills.push_back(w);
        }
        ASSERT_EQ(fills.size(), 3u);
        // Cut at the write after the last fill: the buffer is as that fill left it.
        c.run(QW_OP_UPDATE, c.source_partition(), (int64_t)fills[2] + 1);
        const std::vector<uint8_t>& kept = test_agent().backup;
        ASSERT_GE(kept.size(), (size_t)dev.backups[1] + 2048);
        auto from = kept.begin() + dev.backups[1];
        EXPECT_NE(std::search(uold.begin(), uold.end(), from, from + 2048), uold.end());
        EXPECT_TRUE(std::all_of(from + 2048, from + 0x2000, [](uint8_t v) { return v == 0xFF; }));
        for (uint32_t op : {(uint32_t)QW_OP_VERIFY, (uint32_t)QW_OP_DRY_RUN}) {
            EXPECT_EQ(c.run(op, c.source_partition()), 0u) << test_agent().trace_text();
            EXPECT_TRUE(test_agent().writeLog.empty());
        }
        if (row.cuts) cut_at_every_write(c, "byteruns");
    }
}

// A two-layer (type 11) pair written by the test from the builder's cram_small views and its
// delta in sectors of 0x2000 bytes: the same regions and views, each block of 8 bytes or more
// stored as raw deflate (level 9) of its first 8 bytes and a zlib stream of the rest, at a level
// taken from the target map's parameter list (one word per block, levels 1, 6 and 9 in turn),
// shorter blocks raw; a region with a block that the outer layer would shrink again (beyond
// what the decoder holds) is plain raw deflate (codec 6) instead. The moves, literal and add bytes stay as
// they are; the images, maps, sector signatures and header words are those of the new images. Compressed with
// the distribution's zlib, apart from the engine.
struct TwoLayer {
    std::vector<uint8_t> delta, old, target;
    std::string why;  // empty when made
};

TwoLayer make_two_layer() {
    TwoLayer out;
    const std::vector<uint8_t>& d = small_sector_delta();
    std::vector<uint8_t> uold = read_file(base("cramd_small.uold")),
                         unew = read_file(base("cramd_small.unew"));
    if (d.size() < 129 || uold.empty() || unew.empty()) {
        out.why = "no builder delta or views";
        return out;
    }
    uint32_t sz = fx::get32(d, 56), len[6];
    size_t at[6], pos = 129;
    for (int i = 0; i < 6; ++i) {
        len[i] = fx::get32(d, 105 + 4 * i);
        at[i] = pos;
        pos += len[i];
    }
    auto u16at = [&](size_t p) { return (uint32_t)d[p] | (uint32_t)d[p + 1] << 8; };
    struct Reg {
        uint32_t gap, ulen;
    };
    // Reads a map's regions (geometry only) and steps past its block sizes, runs and extra.
    size_t p = at[0];
    auto read_map = [&](std::vector<Reg>& regs, uint32_t* B) {
        uint32_t R = u16at(p);
        *B = fx::get32(d, p + 2);
        p += 6;
        uint32_t blocks = 0;
        for (uint32_t i = 0; i < R; ++i) {
            Reg r{fx::get32(d, p + 2), fx::get32(d, p + 6) & 0x7FFFFFFFu};
            regs.push_back(r);
            uint32_t n = (r.ulen + *B - 1) / *B;
            blocks += n;
            p += 14;
        }
        for (uint32_t i = 0; i < R; ++i) {
            uint32_t n = (regs[i].ulen + *B - 1) / *B;
            for (uint32_t j = 0; j + 1 < n; ++j) p += u16at(p) == 0xFFFF ? 6 : 2;
        }
        for (uint32_t j = 0; j < blocks;) {
            uint32_t v = d[p++];
            if (v == 0xFF) {
                v = u16at(p);
                p += 2;
                if (v == 0xFFFF) {
                    v = fx::get32(d, p);
                    p += 4;
                }
            }
            j += v;
        }
        p += 4 + fx::get32(d, p);
    };
    std::vector<Reg> tregs, sregs;
    uint32_t B = 0;
    read_map(tregs, &B);
    read_map(sregs, &B);
    p += 4 + fx::get32(d, p);  // boundary records of the two maps
    p += 4 + fx::get32(d, p);
    std::vector<uint8_t> literals(d.begin() + (long)p, d.begin() + (long)(at[0] + len[0]));

    const uint16_t levels[3] = {0x1106, 0x1606, 0x1906};
    // One side: the image from its view, and its map.
    auto side = [&](const std::vector<Reg>& regs, const std::vector<uint8_t>& view, bool target,
                    std::vector<uint8_t>& image, std::vector<uint8_t>& map) {
        std::vector<uint8_t> sizes, params;
        std::vector<uint32_t> runs{0};
        bool raw = false;
        uint32_t pu = 0, word = 0;
        replan::u16(map, (uint32_t)regs.size());
        for (int i = 0; i < 4; ++i) map.push_back((uint8_t)(B >> (8 * i)));
        std::vector<uint8_t> heads;
        // Block j of a region: two-layer at the word's level (empty when no level of the three
        // leaves the outer layer's output within 1.5 times its input), or plain raw deflate.
        auto two_layer = [&](const uint8_t* plain, uint32_t n, uint32_t w0, uint16_t* used) {
            for (int tries = 0; tries < 3; ++tries) {
                uint16_t w = levels[(w0 + tries) % 3];
                std::vector<uint8_t> mid(plain, plain + 8),
                    inner = sys_deflate(plain + 8, n - 8, (w >> 8) & 0xF, 15);
                mid.insert(mid.end(), inner.begin(), inner.end());
                std::vector<uint8_t> block = sys_deflate(mid.data(), mid.size(), 9, -15);
                if (mid.size() <= block.size() + block.size() / 2 && block.size() != n) {
                    *used = w;
                    return block;
                }
            }
            return std::vector<uint8_t>();
        };
        for (const Reg& r : regs) {
            image.insert(image.end(), view.begin() + pu, view.begin() + pu + r.gap);
            uint32_t u = (pu + r.gap + 3) & ~3u, start = (uint32_t)image.size();
            // A region is two-layer when every block of 8 bytes or more can be; else codec 6.
            bool nine = true;
            for (uint32_t o = 0, w = word; o < r.ulen && nine; o += B) {
                uint32_t n = std::min(B, r.ulen - o);
                uint16_t used;
                if (n >= 8) nine = !two_layer(view.data() + u + o, n, w++, &used).empty();
            }
            for (uint32_t o = 0; o < r.ulen; o += B) {
                uint32_t n = std::min(B, r.ulen - o);
                const uint8_t* plain = view.data() + u + o;
                std::vector<uint8_t> block;
                bool isRaw = nine ? n < 8 : false;
                if (nine && !isRaw) {
                    uint16_t w = 0;
                    block = two_layer(plain, n, word++, &w);
                    if (target) replan::u16(params, w);
                } else if (!nine) {
                    block = sys_deflate(plain, n, 9, -15);
                    isRaw = block.size() == n;
                }
                if (isRaw) block.assign(plain, plain + n);
                if (isRaw != raw) {
                    runs.push_back(0);
                    raw = isRaw;
                }
                ++runs.back();
                if (o + B < r.ulen) {
                    if (block.size() < 0xFFFF) {
                        replan::u16(sizes, (uint32_t)block.size());
                    } else {
                        replan::u16(sizes, 0xFFFF);
                        for (int i = 0; i < 4; ++i) sizes.push_back((uint8_t)(block.size() >> (8 * i)));
                    }
                }
                image.insert(image.end(), block.begin(), block.end());
            }
            uint32_t clen = (uint32_t)image.size() - start;
            replan::u16(heads, nine ? 0x0909 : 0x0906);
            for (uint32_t v : {r.gap, r.ulen, clen})
                for (int i = 0; i < 4; ++i) heads.push_back((uint8_t)(v >> (8 * i)));
            pu = u + r.ulen;
        }
        image.insert(image.end(), view.begin() + pu, view.end());
        map.insert(map.end(), heads.begin(), heads.end());
        map.insert(map.end(), sizes.begin(), sizes.end());
        for (uint32_t v : runs) replan::compact(map, v);
        for (int i = 0; i < 4; ++i) map.push_back((uint8_t)(params.size() >> (8 * i)));
        map.insert(map.end(), params.begin(), params.end());
        return;
    };
    std::vector<uint8_t> tmap, smap;
    side(tregs, unew, true, out.target, tmap);
    side(sregs, uold, false, out.old, smap);
    uint32_t T = (uint32_t)((fx::get32(d, 52) + sz - 1) / sz),
             S = (uint32_t)((fx::get32(d, 48) + sz - 1) / sz);
    if ((out.target.size() + sz - 1) / sz != T || (out.old.size() + sz - 1) / sz != S) {
        out.why = "the two-layer images have other sector counts";
        return out;
    }
    std::vector<uint8_t> s0 = tmap;
    s0.insert(s0.end(), smap.begin(), smap.end());
    for (int k = 0; k < 2; ++k) s0.insert(s0.end(), {2, 0, 0, 0, 0xFF, 0xFF});
    s0.insert(s0.end(), literals.begin(), literals.end());
    // Stream 3: the write order, 0xFFFF, then the source and target sector signatures.
    std::vector<uint8_t> s3(d.begin() + (long)at[3], d.begin() + (long)(at[3] + len[3]));
    size_t sig = 2 * ((size_t)T + 1);
    auto sector_sigs = [&](const std::vector<uint8_t>& img, uint32_t count) {
        for (uint32_t x = 0; x < count; ++x, sig += 4) {
            size_t a = (size_t)x * sz, n = std::min<size_t>(sz, img.size() - a);
            replan::put32(s3, sig, replan::crc32(img.data() + a, n));
        }
    };
    sector_sigs(out.old, S);
    sector_sigs(out.target, T);
    std::vector<uint8_t> r(d.begin(), d.begin() + 129);
    r.insert(r.end(), s0.begin(), s0.end());
    r.insert(r.end(), d.begin() + (long)at[1], d.begin() + (long)at[3]);
    r.insert(r.end(), s3.begin(), s3.end());
    r.insert(r.end(), d.begin() + (long)at[4], d.end());
    replan::put32(r, 105, (uint32_t)s0.size());
    replan::put32(r, 16, (fx::get32(d, 16) & ~0x1Fu) | 11);
    replan::put32(r, 48, (uint32_t)out.old.size());
    replan::put32(r, 52, (uint32_t)out.target.size());
    replan::put32(r, 88, (uint32_t)out.old.size());
    replan::put32(r, 92, (uint32_t)out.target.size());
    replan::put32(r, 96, replan::crc32(out.old.data(), out.old.size()));
    replan::put32(r, 100, replan::crc32(out.target.data(), out.target.size()));
    // In place: each overwritten sector kept for the next rank too, and two spare buffers.
    out.delta = replan::in_place(r, 2, false, 2);
    if (out.delta.empty()) out.why = "not replanned";
    return out;
}

// Every block takes its own word of the parameter list, whichever sector makes it and wherever
// a run after a cut begins.
TEST(CompressedTwoLayer, EveryBlockTakesItsOwnParameterWord) {
    static TwoLayer t = make_two_layer();
    ASSERT_TRUE(t.why.empty()) << t.why;
    {
        // The written maps give the builder's views back through the engine's codecs.
        static std::vector<uint8_t> ram(8u << 20);
        test_agent_reset();
        engine_state_clear();
        tqsG.userCtx = &test_agent();
        mal_create(ram.data(), (uint32_t)ram.size());
        install_delta_reader();
        test_agent().delta = t.delta;
        DeltaStream st;
        stream_init(&st, 0, 0, 129, fx::get32(t.delta, 105));
        ASSERT_LE(stream_open(&st), 1u);
        ImageMap tm, om;
        ASSERT_EQ(read_compressed_map(&tm, (uint32_t)t.target.size(), &st), 0u);
        ASSERT_EQ(read_compressed_map(&om, (uint32_t)t.old.size(), &st), 0u);
        std::vector<uint8_t> view(om.viewLength), image(t.target.size());
        tqsG.compressType = 11;
        ASSERT_EQ(select_compression(11, &om), 0u);
        ASSERT_EQ(decompress_image(&om, t.old.data(), view.data()), 0u);
        EXPECT_TRUE(view == read_file(base("cramd_small.uold")));
        std::vector<uint8_t> tview = read_file(base("cramd_small.unew"));
        ASSERT_EQ(tview.size(), tm.viewLength);
        ASSERT_EQ(select_compression(11, &tm), 0u);
        ASSERT_EQ(compress_image(&tm, tview.data(), image.data()), 0u);
        EXPECT_TRUE(image == t.target);
    }
    Case c(t.delta, t.old, t.target, 0x2000);
    uint32_t r = c.run(QW_OP_UPDATE, c.source_partition());
    ASSERT_EQ(r, 0u) << std::hex << r << "\n" << test_agent().trace_text();
    EXPECT_TRUE(c.holds_target(test_agent().image));
    cut_at_every_write(c, "two_layer", false);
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
        // The code-aware cases' manifests give no source block count or literal offset.
        if (c.m.count("compressed.source_blocks")) {
            EXPECT_EQ(o.numBlocks, num(c.m, "compressed.source_blocks"));
        }
        ASSERT_EQ(t.viewLength, num(c.m, "compressed.new_view_size"));
        ASSERT_EQ(o.viewLength, num(c.m, "compressed.old_view_size"));
        EXPECT_EQ(read_boundary_records(&t, 0x10000, &s), 0u);
        EXPECT_EQ(read_boundary_records(&o, 0x10000, &s), 0u);
        if (c.m.count("compressed.literals_offset")) {
            EXPECT_EQ(stream_tell(&s), num(c.m, "compressed.literals_offset"));
        }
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

namespace {

std::vector<std::string> listed(const char* list) {
    std::vector<std::string> names;
    std::ifstream f(base(list));
    for (std::string n; std::getline(f, n);)
        if (!n.empty()) names.push_back(n);
    return names;
}

// The builder's own in-place plans over the uncompressed views (byte-run buffers, the sectors'
// view sizes in stream 3), for type 3 and type 11, run as the builder wrote them: the
// partition ends as its target with fsck.cramfs accepting it, and a cut at every write, whole
// or torn, resumes to the target.
class BuilderInPlace : public ::testing::TestWithParam<std::string> {};

Case builder_case(const std::string& name) {
    Manifest m = read_manifest(base(name) + ".txt");
    Case c(read_file(base(name) + ".bin"), read_file(base(name) + ".old"), read_file(base(name) + ".new"),
           num(m, "compressed.sector_size"));
    c.m = m;
    c.size = num(m, "compressed.partition_size");
    c.ramSize = 16u << 20;
    c.buffers = num(m, "runs.0.backup_buffers");
    return c;
}

TEST_P(BuilderInPlace, GivesTheTargetImage) {
    Case c = builder_case(GetParam());
    ASSERT_GT(c.size, 0u);
    ASSERT_EQ(num(c.m, "compressed.in_place"), 1u);
    uint32_t r = c.run(QW_OP_UPDATE, c.source_partition());
    ASSERT_EQ(r, 0u) << std::hex << r << "\n" << test_agent().trace_text();
    EXPECT_TRUE(test_agent().image == read_file(base(GetParam()) + ".expect"));
    bool cramfs = num(c.m, "compressed.compression_type") == 3;
    if (cramfs) {
        EXPECT_TRUE(fsck_accepts(test_agent().image, c.target.size(), GetParam()));
    }
    EXPECT_FALSE(test_agent().readPastEnd);
    // The builder's count of block writes: every target sector once, its buffers as it planned.
    uint32_t image = 0, backup = 0;
    for (const auto& w : test_agent().writeLog) (w.backup ? backup : image) += !w.erase;
    EXPECT_EQ(image, num(c.m, "compressed.block_writes.target_blocks"));
}

TEST_P(BuilderInPlace, PowerCutAtEveryWriteEndsWithTheTarget) {
    Case c = builder_case(GetParam());
    cut_at_every_write(c, GetParam(), num(c.m, "compressed.compression_type") == 3);
}

std::vector<std::string> builder_in_place_cases() {
    std::vector<std::string> v = listed("compressed_in_place_runs.txt"),
                             t = listed("compressed_two_layer_in_place.txt");
    v.insert(v.end(), t.begin(), t.end());
    return v;
}

INSTANTIATE_TEST_SUITE_P(Builder, BuilderInPlace, ::testing::ValuesIn(builder_in_place_cases()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

// Code-aware compressed sections: the builder's code-aware deltas (ARM and Thumb programs,
// pointer data and offset tables, written apart from the engine) with their views stored as
// one region of raw blocks (compression type 17, no codec), so that the compressed images are
// the builder's own and their sectors hold the same parts of the views. The maps join stream 0
// in front of the literal bytes; the moves, runs, add bytes, selectors, region table and
// mapping stay as the builder wrote them. The transforms then run while the compressed loop
// makes each sector, their state going on from one sector's part into the next.
std::vector<uint8_t> raw_map(uint32_t length, uint32_t blockSize) {
    std::vector<uint8_t> m;
    replan::u16(m, 1);
    for (uint32_t v : {blockSize}) fx::add32(m, v);
    replan::u16(m, 0x0006);
    for (uint32_t v : {0u, length, length}) fx::add32(m, v);
    uint32_t blocks = (length + blockSize - 1) / blockSize;
    for (uint32_t j = 0; j + 1 < blocks; ++j) replan::u16(m, blockSize);
    replan::compact(m, 0);  // no compressed blocks, then every block raw
    replan::compact(m, blocks);
    fx::add32(m, 0);
    return m;
}

std::vector<uint8_t> raw_compressed(const std::vector<uint8_t>& d, uint32_t blockSize, uint8_t type = 17) {
    if (d.size() < 104) return {};
    uint32_t at = 104 + 12 * fx::get32(d, 24) + 2 * fx::get32(d, 36);
    if (d.size() < at + 25 || d[at] != 0) return {};  // streams stored plain only
    uint32_t oldLen = fx::get32(d, 88), newLen = fx::get32(d, 92), len0 = fx::get32(d, at + 1);
    std::vector<uint8_t> s0 = raw_map(newLen, blockSize), src = raw_map(oldLen, blockSize);
    s0.insert(s0.end(), src.begin(), src.end());
    for (int k = 0; k < 2; ++k) s0.insert(s0.end(), {2, 0, 0, 0, 0xFF, 0xFF});  // no boundary records
    s0.insert(s0.end(), d.begin() + at + 25, d.begin() + at + 25 + len0);
    std::vector<uint8_t> out(d.begin(), d.begin() + at + 25);
    out.insert(out.end(), s0.begin(), s0.end());
    out.insert(out.end(), d.begin() + at + 25 + len0, d.end());
    fx::put32(out, at + 1, (uint32_t)s0.size());
    fx::put32(out, 16, (fx::get32(out, 16) & ~0x1Fu) | type | QW_F_LITTLE_ENDIAN);
    fx::seal(out);
    return out;
}

std::vector<std::string> code_cases() {
    std::vector<std::string> v = listed("code_deltas.txt"), s = listed("code_deltas_sectors.txt"),
                             g = listed("code_deltas_ranged.txt");
    v.insert(v.end(), s.begin(), s.end());
    v.insert(v.end(), g.begin(), g.end());
    return v;
}

class CompressedCode : public ::testing::TestWithParam<std::string> {};

Case code_case(const std::string& name) {
    std::vector<uint8_t> d = raw_compressed(read_file(base(name) + ".bin"), 0x80);
    uint32_t sz = d.size() > 60 ? fx::get32(d, 56) : 0x80;
    Case c(d, read_file(base(name) + ".old"), read_file(base(name) + ".new"), sz);
    return c;
}

TEST_P(CompressedCode, GivesTheBuildersTarget) {
    Case c = code_case(GetParam());
    ASSERT_FALSE(c.delta.empty());
    ASSERT_FALSE(c.target.empty());
    uint32_t r = c.run(QW_OP_UPDATE, c.source_partition());
    ASSERT_EQ(r, 0u) << std::hex << r << "\n" << test_agent().trace_text();
    EXPECT_TRUE(c.holds_target(test_agent().image));
    EXPECT_EQ(c.run(QW_OP_DRY_RUN, c.source_partition()), 0u) << test_agent().trace_text();
    EXPECT_TRUE(test_agent().image == c.source_partition());
}

TEST_P(CompressedCode, PowerCutAtEveryWriteEndsWithTheTarget) {
    cut_at_every_write(code_case(GetParam()), GetParam(), false);
}

// Each sector's part of the view takes its transforms' state from its own record, the delta's
// selector checkpoint: the builder's delta in sectors (long branches straddling sector ends)
// with the checkpoints of every sector but the first moved to the first one's is refused by
// the first sector whose selector bits they misplace, before that sector is written, whatever
// the sectors made before it.
TEST(CompressedCode, EveryPartStartsFromItsOwnCheckpoint) {
    for (bool moveThem : {false, true}) {
        SCOPED_TRACE(moveThem ? "checkpoints moved" : "as the builder wrote them");
        std::vector<uint8_t> d = raw_compressed(read_file(base("coded_sectors") + ".bin"), 0x80);
        ASSERT_GT(d.size(), 129u);
        uint32_t sz = fx::get32(d, 56), T = (fx::get32(d, 92) + sz - 1) / sz;
        ASSERT_GE(T, 3u);
        uint32_t at = 104 + 12 * fx::get32(d, 24) + 2 * fx::get32(d, 36), start = at + 25, len[6], pos[6];
        for (int i = 0; i < 6; ++i) {
            len[i] = fx::get32(d, at + 1 + 4 * i);
            pos[i] = start;
            start += len[i];
        }
        // Where the region table begins: past the address-range lists.
        static std::vector<uint8_t> ram(1u << 20);
        fx::clear_engine(ram.data(), (uint32_t)ram.size(), true);
        test_agent().delta = d;
        tqsG.flags2 = fx::get32(d, 20);
        DeltaStream s1;
        stream_init(&s1, 1, 0, pos[1], len[1]);
        ASSERT_LE(stream_open(&s1), 1u);
        XList cand, targ;
        ASSERT_EQ(xform_read_lists(&s1, &cand, &targ, tqsG.flags2), 0u);
        uint32_t table = pos[1] + stream_tell(&s1);
        uint32_t a = fx::get32(d, table), b = fx::get32(d, table + 4);
        ASSERT_NE(a, 0xFFFFFFFFu);
        uint32_t steps = table + 12 + a + b;  // per sector the step to its selector position (u16)
        bool moved = false;
        for (uint32_t i = 1; i < T && moveThem; ++i) {
            uint32_t v = d[steps + 2 * i] | d[steps + 2 * i + 1] << 8;
            ASSERT_NE(v, 0xFFFFu);
            moved = moved || v != 0;
            d[steps + 2 * i] = d[steps + 2 * i + 1] = 0;
        }
        if (moveThem) {
            ASSERT_TRUE(moved) << "the later sectors' checkpoints were the first one's";
        }
        fx::seal(d);
        Case c(d, read_file(base("coded_sectors") + ".old"), read_file(base("coded_sectors") + ".new"), sz);
        uint32_t r = c.run(QW_OP_UPDATE, c.source_partition());
        if (!moveThem) {
            ASSERT_EQ(r, 0u) << std::hex << r << "\n" << test_agent().trace_text();
            EXPECT_TRUE(c.holds_target(test_agent().image));
            continue;
        }
        EXPECT_TRUE(r == QW_ERR_NOT_TARGET || r == QW_ERR_TARGET_MISMATCH) << std::hex << r;
        // Nothing wrong reaches the flash: every sector holds its source or its target.
        std::vector<uint8_t> src = c.source_partition(), want = src;
        std::copy(c.target.begin(), c.target.end(), want.begin());
        const std::vector<uint8_t>& got = test_agent().image;
        ASSERT_EQ(got.size(), src.size());
        size_t written = 0;
        for (size_t p = 0; p < got.size(); p += sz) {
            size_t n = std::min<size_t>(sz, got.size() - p);
            bool isSource = std::equal(got.begin() + p, got.begin() + p + n, src.begin() + p);
            bool isTarget = std::equal(got.begin() + p, got.begin() + p + n, want.begin() + p);
            EXPECT_TRUE(isSource || isTarget) << "sector at 0x" << std::hex << p;
            written += !isSource;
        }
        EXPECT_LT(written, (size_t)T);
    }
}

INSTANTIATE_TEST_SUITE_P(Builder, CompressedCode, ::testing::ValuesIn(code_cases()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace

// Boundary records, made here in the delta's layout: {u32 size, records {u16 sector, u16 n,
// resume data}, u16 0xFFFF}, the resume data {u16 a, a bytes (an inflate checkpoint, carry
// bytes, their count), u16 b, b bytes}. Good ones are kept per sector; a damaged record or
// checkpoint is refused with 0x8000013C when the section is set up.
namespace {
using Bytes = std::vector<uint8_t>;

void le16(Bytes& b, uint32_t v) {
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}
void le32(Bytes& b, uint32_t v) {
    le16(b, v & 0xFFFF);
    le16(b, v >> 16);
}

// A real checkpoint: a raw deflate stream stopped halfway, inside a dynamic block.
Bytes real_checkpoint() {
    static std::vector<uint8_t> ram(1u << 20);
    Bytes plain(30000);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = (uint8_t)("sector boundary "[i % 16] + (i / 1013) % 5);
    Bytes packed = sys_deflate(plain.data(), plain.size(), 6, -15);
    test_agent_reset();
    engine_state_clear();
    tqsG.userCtx = &test_agent();
    mal_create(ram.data(), (uint32_t)ram.size());
    qwz::z_stream z;
    EXPECT_EQ(zlib_inflate_open(&z, -15), qwz::Z_OK);
    Bytes out(plain.size());
    EXPECT_EQ(zlib_inflate_run(&z, packed.data(), (uint32_t)packed.size() / 2, out.data(),
                               (uint32_t)out.size(), nullptr, nullptr, nullptr, nullptr),
              qwz::Z_OK);
    uint8_t cp[QW_CHECKPOINT_FIXED + 512];
    uint32_t n = zlib_checkpoint_save(&z, cp);
    qwz::inflateEnd(&z);
    return Bytes(cp, cp + n);
}

// Resume data: the checkpoint, the carry bytes and their count; then b bytes.
Bytes resume_data(const Bytes& checkpoint, const Bytes& carry, const Bytes& given) {
    Bytes d;
    uint32_t a = checkpoint.empty() && carry.empty() ? 0 : (uint32_t)(checkpoint.size() + carry.size() + 1);
    le16(d, a);
    d.insert(d.end(), checkpoint.begin(), checkpoint.end());
    d.insert(d.end(), carry.begin(), carry.end());
    if (a) d.push_back((uint8_t)carry.size());
    le16(d, (uint32_t)given.size());
    d.insert(d.end(), given.begin(), given.end());
    return d;
}

Bytes records(const std::vector<std::pair<uint32_t, Bytes>>& recs) {
    Bytes body;
    for (auto& [sector, data] : recs) {
        le16(body, sector);
        le16(body, (uint32_t)data.size());
        body.insert(body.end(), data.begin(), data.end());
    }
    le16(body, 0xFFFF);
    Bytes out;
    le32(out, (uint32_t)body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

uint32_t read_records(const Bytes& stream, ImageMap* m, uint32_t sectors) {
    static std::vector<uint8_t> ram(1u << 20);
    test_agent_reset();
    engine_state_clear();
    tqsG.userCtx = &test_agent();
    mal_create(ram.data(), (uint32_t)ram.size());
    install_delta_reader();
    test_agent().delta = stream;
    DeltaStream s;
    stream_init(&s, 0, 0, 0, (uint32_t)stream.size());
    EXPECT_LE(stream_open(&s), 1u);
    *m = ImageMap{};
    return read_boundary_records(m, sectors, &s);
}
}  // namespace

TEST(CompressedBoundary, RecordsKeptPerSectorAndDamagedOnesRefused) {
    const Bytes cp = real_checkpoint();
    ASSERT_GT(get_u16_le(cp.data() + 33), 8);  // with saved input
    const Bytes good = resume_data(cp, {0xAA, 0xBB}, {1, 2, 3});
    {
        ImageMap m;
        ASSERT_EQ(read_records(records({{1, good}, {3, resume_data({}, {}, {})}}), &m, 4), 0u);
        ASSERT_EQ(m.numSectors, 4u);
        EXPECT_EQ(m.boundary[0].rec, nullptr);
        ASSERT_NE(m.boundary[1].rec, nullptr);
        EXPECT_TRUE(std::equal(good.begin(), good.end(), m.boundary[1].rec));
        EXPECT_EQ(m.boundary[2].rec, nullptr);
        EXPECT_NE(m.boundary[3].rec, nullptr);
        ASSERT_EQ(read_records(records({}), &m, 4), 0u);
    }
    auto edited = [&](const std::function<void(Bytes&)>& edit) {
        Bytes c = cp;
        edit(c);
        return resume_data(c, {0xAA, 0xBB}, {1, 2, 3});
    };
    struct Case {
        const char* what;
        Bytes stream;
    } cases[] = {
        {"sector beyond the map", records({{4, good}})},
        {"a sector twice", records({{1, good}, {1, good}})},
        {"resume data past the records' size",
         [&] {
             Bytes s = records({{1, good}});
             put_u32_le(s.data(), get_u32_le(s.data()) - 4);
             return s;
         }()},
        {"records shorter than their size",
         [&] {
             Bytes s = records({{1, good}});
             put_u32_le(s.data(), get_u32_le(s.data()) + 2);
             s.push_back(0);
             s.push_back(0);
             return s;
         }()},
        {"checkpoint length past the record",
         [&] {
             Bytes d = good;
             put_u16_le(d.data(), (uint32_t)d.size());
             return records({{1, d}});
         }()},
        {"given bytes that do not add up",
         [&] {
             Bytes d = good;
             d.push_back(9);
             return records({{1, d}});
         }()},
        {"more than three carry bytes", records({{1, resume_data(cp, {1, 2, 3, 4}, {})}})},
        {"checkpoint's own length disagrees",
         records({{1, edited([](Bytes& c) { put_u16_le(c.data(), get_u16_le(c.data()) - 1); })}})},
        {"mode byte out of range", records({{1, edited([](Bytes& c) { c[2] = 40; })}})},
        {"bit count over 32", records({{1, edited([](Bytes& c) { put_u32_le(c.data() + 9, 33); })}})},
        {"replay bit count over 32", records({{1, edited([](Bytes& c) { put_u32_le(c.data() + 39, 64); })}})},
        {"saved input longer than the area", records({{1, edited([](Bytes& c) {
                                                           c.resize(QW_CHECKPOINT_FIXED + 505, 0);
                                                           put_u16_le(c.data() + 33, 8 + 505);
                                                           put_u16_le(c.data(),
                                                                      QW_CHECKPOINT_FIXED - 2 + 505);
                                                       })}})},
        {"a checkpoint too short for its fields",
         records({{1, resume_data(Bytes(cp.begin(), cp.begin() + 20), {}, {})}})},
    };
    for (auto& c : cases) {
        ImageMap m;
        EXPECT_EQ(read_records(c.stream, &m, 4), QW_ERR_DELTA_CORRUPT) << c.what;
    }
}

// The boundary records a buffer that holds no pieces keeps: {u16 sector, u16 a, checkpoint,
// carry bytes, their count, u16 b, the block's output before the sector} to 0xFFFF. A sound
// list is taken whole; a record that names a sector past the map, runs past the room, keeps
// more than a window of output, or whose carry bytes are not the end of that output, spoils
// the list.
TEST(CompressedBoundary, KeptRecordListsChecked) {
    Bytes plain;
    uint32_t seed = 57;
    for (uint32_t i = 0; i < 9000; ++i) {
        seed = seed * 1103515245u + 12345u;
        plain.push_back((uint8_t)("kept boundary record "[(seed >> 16) % 21]));
    }
    Bytes packed = sys_deflate(plain.data(), plain.size(), 6, -15);
    ASSERT_GT(packed.size(), 1000u);
    std::vector<uint8_t> ram(1u << 20);
    fx::clear_engine(ram.data(), (uint32_t)ram.size());
    block_codec_select(0);
    auto record = [&](uint32_t cutAt, uint32_t sector) {
        Bytes out(plain.size());
        uint8_t cp[QW_CHECKPOINT_FIXED + 512];
        uint32_t cpLen = 0, cut = 0;
        EXPECT_EQ(inflate_block_cut(packed.data(), cutAt, (uint32_t)packed.size(), out.data(),
                                    (uint32_t)out.size(), cp, &cpLen, &cut),
                  (int32_t)plain.size());
        uint32_t c = cut % 4;
        Bytes a(cp, cp + cpLen);
        a.insert(a.end(), out.begin() + cut - c, out.begin() + cut);
        a.push_back((uint8_t)c);
        Bytes r;
        le16(r, sector);
        le16(r, (uint32_t)a.size());
        r.insert(r.end(), a.begin(), a.end());
        le16(r, cut);
        r.insert(r.end(), out.begin(), out.begin() + cut);
        return r;
    };
    Bytes one = record(200, 1), two = record(700, 3);
    ASSERT_GT(one.size(), 60u);
    Bytes list = one;
    list.insert(list.end(), two.begin(), two.end());
    const uint32_t room = (uint32_t)list.size() + 40;
    auto length = [&](Bytes l) {
        l.push_back(0xFF);
        l.push_back(0xFF);
        l.resize(room + 2, 0xFF);
        return kept_records_length(l.data(), room, 4);
    };
    EXPECT_EQ(length(list), (uint32_t)list.size());
    EXPECT_EQ(length({}), 0u);
    struct Damage {
        const char* what;
        std::function<void(Bytes&)> spoil;
    };
    uint32_t a = (uint32_t)one[2] | (uint32_t)one[3] << 8;
    const Damage damages[] = {
        {"sector past the map", [](Bytes& l) { l[0] = 4; }},
        {"output length one less", [&](Bytes& l) { l[4 + a] -= 1; }},
        {"carry count that is not the output's", [&](Bytes& l) { l[4 + a - 1] ^= 1; }},
        {"carry bytes that do not end the output", [&](Bytes& l) { l[4 + a - 2] ^= 0x40; }},
        {"checkpoint mode out of range", [](Bytes& l) { l[6] = 30; }},
        {"more than a window of output", [&](Bytes& l) { l[4 + a + 1] = 0x81; }},
    };
    for (const Damage& d : damages) {
        Bytes l = list;
        d.spoil(l);
        EXPECT_EQ(length(l), 0xFFFFFFFFu) << d.what;
    }
    // A room that ends before the last record does.
    Bytes tight = list;
    tight.push_back(0xFF);
    tight.push_back(0xFF);
    EXPECT_EQ(kept_records_length(tight.data(), (uint32_t)list.size(), 4), (uint32_t)list.size());
    EXPECT_EQ(kept_records_length(tight.data(), (uint32_t)list.size() - 1, 4), 0xFFFFFFFFu);
}
