// Streamed deltas whose one entry is a nested delta: the test writes the streamed delta itself
// (the package builder makes no nested entries) around a plain image section of the builder's
// (written apart from the engine), so the partition must end as the builder's target.
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qw_internal.h"
#include "test_agent.h"
#include "test_fixtures.h"
#include "test_replan.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string suite(const std::string& name) {
    return std::string(FOTA_SUITE_DIR) + "/" + name;
}

// LZMA-alone with lc 3, lp 0, pb 2 and a 64 KiB dictionary, the size written in its header.
Bytes lzma_alone(const Bytes& in) {
    lzma_options_lzma o;
    lzma_lzma_preset(&o, 6);
    o.dict_size = 1u << 16;
    o.lc = 3;
    o.lp = 0;
    o.pb = 2;
    lzma_stream st = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_alone_encoder(&st, &o), LZMA_OK);
    Bytes out(in.size() + in.size() / 2 + 1024);
    st.next_in = in.data();
    st.avail_in = in.size();
    st.next_out = out.data();
    st.avail_out = out.size();
    lzma_ret r = lzma_code(&st, LZMA_FINISH);
    EXPECT_EQ(r, LZMA_STREAM_END);
    out.resize(out.size() - st.avail_out);
    lzma_end(&st);
    for (int i = 0; i < 8; ++i) out[5 + i] = (uint8_t)((uint64_t)in.size() >> (8 * i));
    return out;
}

void add32(Bytes& b, uint32_t v) {
    fx::add32(b, v);
}

// One nested entry over the whole image: the builder's single-section delta (its stream table
// and streams) as the entry's table, with a compression type and the number of buffers first.
Bytes nested_delta(const Bytes& image, uint32_t oldSig, uint32_t newSig, uint8_t compression = 0) {
    uint32_t oldLen = fx::get32(image, 48), newLen = fx::get32(image, 52), sz = fx::get32(image, 56);
    Bytes table{compression, (uint8_t)fx::get32(image, 32)};
    table.insert(table.end(), image.begin() + 104, image.end());
    Bytes list;
    add32(list, 0);                           // target step
    add32(list, newLen | 2u << 30);           // length, kind 2
    add32(list, oldLen);                      // source length
    add32(list, (uint32_t)table.size() - 1);  // table size - 1
    add32(list, 0);                           // source step
    list.insert(list.end(), table.begin(), table.end());
    Bytes s0 = lzma_alone(list);
    Bytes d(96, 0);
    fx::put32(d, 8, QW_PROTOCOL_VERSION);
    fx::put32(d, 12, QW_PROTOCOL_VERSION);
    fx::put32(d, 16, fx::get32(image, 16));
    fx::put32(d, 20, QW_F2_STREAMED);
    fx::put32(d, 28, 1u | 1u << 24);  // one entry, one stream
    fx::put32(d, 40, 0);              // oldOffset
    fx::put32(d, 44, 0);              // newOffset
    fx::put32(d, 48, oldLen);
    fx::put32(d, 52, newLen);
    fx::put32(d, 56, sz);
    fx::put32(d, 60, sz);
    fx::put32(d, 88, oldSig);
    fx::put32(d, 92, newSig);
    add32(d, (uint32_t)s0.size());
    d.insert(d.end(), s0.begin(), s0.end());
    fx::seal(d);
    return d;
}

struct Case {
    Bytes image, old, target, delta;
    uint32_t newLen = 0;
    explicit Case(const std::string& name, uint8_t compression = 0) {
        image = read_file(suite(name + ".bin"));
        old = read_file(suite(name + ".old"));
        target = read_file(suite(name + ".new"));
        if (image.size() < 129 || old.empty()) return;
        newLen = fx::get32(image, 52);
        uint32_t oldLen = fx::get32(image, 48);
        delta = nested_delta(image, crc32(old.data(), oldLen), crc32(target.data(), newLen), compression);
    }
    // A run from the given partition; with cut >= 0 the agent's flash fails at that write.
    uint32_t run(uint32_t op, const Bytes& start, int64_t cut = -1, bool torn = false) const {
        test_agent_reset();
        test_agent().delta = delta;
        test_agent().image = start;
        test_agent().cutAt = cut;
        test_agent().torn = torn;
        TestDevice dev(8u << 20, 1);
        dev.parts[0].size = (uint32_t)start.size();
        dev.dd.op_mode = op;
        return dev.run();
    }
    bool holds_target(const Bytes& p) const {
        return p.size() >= newLen && std::equal(target.begin(), target.begin() + newLen, p.begin());
    }
    // A cut at each of the run's writes, whole and torn, leaves a partition that the agent's
    // backup gives back as the source (or that already holds the target, which counts as
    // done); the run after it ends with the target.
    void resumes_after_every_cut(const Bytes& source, uint64_t writes) const {
        for (uint64_t cut = 0; cut < writes; ++cut) {
            for (bool torn : {false, true}) {
                SCOPED_TRACE("cut at write " + std::to_string(cut) + (torn ? " torn" : ""));
                EXPECT_NE(run(QW_OP_UPDATE, source, (int64_t)cut, torn), 0u);
                Bytes left = test_agent().image;
                uint32_t r = run(QW_OP_UPDATE, holds_target(left) ? left : source);
                ASSERT_EQ(r, 0u) << std::hex << r << "\n" << test_agent().trace_text();
                ASSERT_TRUE(holds_target(test_agent().image));
            }
        }
    }
};

class Nested : public ::testing::TestWithParam<std::string> {};

TEST_P(Nested, EntryGivesTheBuildersTarget) {
    Case c(GetParam());
    ASSERT_FALSE(c.delta.empty()) << "no builder case " << GetParam();
    uint32_t r = c.run(QW_OP_UPDATE, c.old);
    ASSERT_EQ(r, 0u) << std::hex << r << "\n" << test_agent().trace_text();
    const Bytes& p = test_agent().image;
    ASSERT_GE(p.size(), c.newLen);
    EXPECT_TRUE(std::equal(c.target.begin(), c.target.begin() + c.newLen, p.begin()));
    EXPECT_FALSE(test_agent().writeLog.empty());
    // A dry run over the source writes nothing and finds the target it would make.
    r = c.run(QW_OP_DRY_RUN, c.old);
    EXPECT_EQ(r, 0u) << std::hex << r << "\n" << test_agent().trace_text();
    for (const auto& w : test_agent().writeLog) EXPECT_TRUE(w.backup) << std::hex << w.address;
    EXPECT_TRUE(test_agent().image == c.old);
}

TEST_P(Nested, WrongSourceIsRefusedUntouched) {
    Case c(GetParam());
    ASSERT_FALSE(c.delta.empty());
    Bytes p = c.old;
    p[c.old.size() / 3] ^= 0x44;
    EXPECT_EQ(c.run(QW_OP_UPDATE, p), QW_ERR_NOT_SOURCE);
    EXPECT_TRUE(test_agent().writeLog.empty());
}

// A compressed nested entry of a type no codec exists for is refused when its turn comes, with
// nothing written before it.
TEST_P(Nested, CompressedEntryOfAnUnsupportedTypeIsRefused) {
    Case c(GetParam(), 2);
    ASSERT_FALSE(c.delta.empty());
    EXPECT_EQ(c.run(QW_OP_UPDATE, c.old), QW_ERR_UNSUPPORTED_COMPRESSION);
    EXPECT_TRUE(test_agent().traced("unsupported compression type"));
    EXPECT_TRUE(test_agent().writeLog.empty());
    EXPECT_TRUE(test_agent().image == c.old);
}

// Builder cases written in increasing sector order (the streamed writer's only order).
INSTANTIATE_TEST_SUITE_P(Builder, Nested,
                         ::testing::Values("img_small_edits", "img_delete", "img_literal_only",
                                           "img_moves_within_sector"));

// The builder's compressed-image delta of its small cramfs pair (one sector) as a nested entry
// of compression type 3: the partition ends as the builder's target image. A cut at any write
// leaves a partition that the agent's backup gives back as the source (or that already holds
// the target, which counts as done); the run after it ends with the target.
TEST(NestedCompressed, EntryGivesTheBuildersTargetImage) {
    Case c("cramd_small", 3);
    ASSERT_FALSE(c.delta.empty());
    uint32_t sz = fx::get32(c.image, 56);
    Bytes source(std::max<size_t>(sz, c.old.size()), 0xFF);
    std::copy(c.old.begin(), c.old.end(), source.begin());
    uint32_t r = c.run(QW_OP_UPDATE, source);
    ASSERT_EQ(r, 0u) << std::hex << r << "\n" << test_agent().trace_text();
    ASSERT_TRUE(c.holds_target(test_agent().image));
    uint64_t writes = test_agent().blockWrites;
    ASSERT_GT(writes, 0u);
    r = c.run(QW_OP_DRY_RUN, source);
    EXPECT_EQ(r, 0u) << std::hex << r << "\n" << test_agent().trace_text();
    EXPECT_TRUE(test_agent().image == source);
    c.resumes_after_every_cut(source, writes);
}

// The builder's delta of its small cramfs pair in sectors of 0x2000 bytes (eight), as a nested
// compressed entry over the same place: sectors 5, 6 and 7 read source blocks of the sector
// before, which the streamed writer has overwritten by then. Planned with byte runs that take
// those pieces before their sectors are written (buffer 0 for sectors 5 and 7, buffer 1 for
// sector 6; the last two hold nothing), the entry gives the builder's target image, with a
// cut at every write as above; without them the overwritten bytes do not decode as source.
TEST(NestedCompressed, EntryOfSeveralSectorsReadingBehindTheWritesTakesItsSourceFromByteRuns) {
    namespace fs = std::filesystem;
    const char* tmp = std::getenv("TMPDIR");
    fs::path dir = fs::path(tmp ? tmp : fs::temp_directory_path().string()) /
                   ("qw_nested_sectors_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string out = (dir / "delta.bin").string();
    std::string cmd = "python3 '" + std::string(FOTA_PKGBUILD) + "' cramfs '" + suite("cram_small.old") +
                      "' '" + suite("cram_small.new") + "' -o '" + out + "' --sector 0x2000 >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    Bytes builder = read_file(out);
    fs::remove_all(dir);
    Bytes old = read_file(suite("cram_small.old")), target = read_file(suite("cram_small.new"));
    ASSERT_FALSE(builder.empty());
    ASSERT_FALSE(old.empty());
    const uint32_t sz = 0x2000;
    Bytes source((old.size() + sz - 1) / sz * sz, 0xFF);
    std::copy(old.begin(), old.end(), source.begin());
    auto holds_target = [&](const Bytes& p) {
        return p.size() >= target.size() && std::equal(target.begin(), target.end(), p.begin());
    };
    using replan::Run;
    struct Row {
        const char* name;
        std::vector<std::vector<Run>> runs;
        uint32_t result;
    };
    const Row rows[] = {
        {"byte runs",
         {{{0, false}, {4, false, sz, 1, 5}, {6, false, sz, 1, 7}},
          {{0, false}, {5, false, sz, 1, 6}, {7, false}},
          {{0, false}},
          {{0, false}}},
         0},
        {"no byte runs", {{{0, false}}, {{0, false}}, {{0, false}}, {{0, false}}}, QW_ERR_LENGTH_MISMATCH},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes planned =
            replan::with_plan(builder, (uint32_t)row.runs.size(), [&](uint32_t count, uint32_t* records) {
                return replan::explicit_runs(count, row.runs, records);
            });
        ASSERT_FALSE(planned.empty());
        Bytes delta = nested_delta(planned, crc32(old.data(), (uint32_t)old.size()),
                                   crc32(target.data(), (uint32_t)target.size()), 3);
        auto run = [&](uint32_t op, const Bytes& start, int64_t cut = -1, bool torn = false) {
            test_agent_reset();
            test_agent().delta = delta;
            test_agent().image = start;
            test_agent().blockSize = sz;
            test_agent().cutAt = cut;
            test_agent().torn = torn;
            TestDevice dev(8u << 20, 1);
            dev.parts[0].size = (uint32_t)start.size();
            dev.dd.op_mode = op;
            return dev.run();
        };
        uint32_t r = run(QW_OP_UPDATE, source);
        ASSERT_EQ(r, row.result) << std::hex << r << "\n" << test_agent().trace_text();
        if (r) continue;
        ASSERT_TRUE(holds_target(test_agent().image));
        uint64_t writes = test_agent().blockWrites;
        EXPECT_EQ(run(QW_OP_DRY_RUN, source), 0u) << test_agent().trace_text();
        EXPECT_TRUE(test_agent().image == source);
        for (uint64_t cut = 0; cut < writes; ++cut) {
            for (bool torn : {false, true}) {
                SCOPED_TRACE("cut at write " + std::to_string(cut) + (torn ? " torn" : ""));
                EXPECT_NE(run(QW_OP_UPDATE, source, (int64_t)cut, torn), 0u);
                Bytes left = test_agent().image;
                r = run(QW_OP_UPDATE, holds_target(left) ? left : source);
                ASSERT_EQ(r, 0u) << std::hex << r << "\n" << test_agent().trace_text();
                ASSERT_TRUE(holds_target(test_agent().image));
            }
        }
    }
}

// A table shorter than its stream table is refused as corrupt before anything is written.
TEST(NestedTable, TooShortIsRefused) {
    Case c("img_small_edits");
    ASSERT_FALSE(c.delta.empty());
    Bytes image = c.image;
    image.resize(104 + 10);
    test_agent_reset();
    test_agent().delta = nested_delta(image, crc32(c.old.data(), fx::get32(c.image, 48)), 0);
    test_agent().image = c.old;
    TestDevice dev(8u << 20, 1);
    dev.parts[0].size = (uint32_t)c.old.size();
    EXPECT_EQ(dev.run(), QW_ERR_DELTA_CORRUPT);
    EXPECT_TRUE(test_agent().writeLog.empty());
}

// A plain nested entry in IFS mode places its buffered pieces itself: the builder's IFS-mode
// sections (written apart from the engine) as the entry give the builder's target. A streamed
// update has no write-backup slot and never resumes, so the pieces live in RAM only and no
// backup block is written. A cut at any write (whole or torn) leaves a partition that the
// agent's backup gives back as the source, or one that holds the target already, and the run
// after it ends with the target.
class NestedIfs : public ::testing::TestWithParam<std::string> {};

TEST_P(NestedIfs, EntryGivesTheBuildersTargetWithItsPiecesInRam) {
    Case c(GetParam());
    ASSERT_FALSE(c.delta.empty()) << "no builder case " << GetParam();
    ASSERT_TRUE(fx::get32(c.delta, 16) & QW_F_IFS);
    // The partition holds whole sectors of the larger of the two images.
    size_t sz = fx::get32(c.image, 56);
    Bytes source((std::max<size_t>(c.old.size(), c.newLen) + sz - 1) / sz * sz, 0xFF);
    std::copy(c.old.begin(), c.old.end(), source.begin());
    uint32_t r = c.run(QW_OP_UPDATE, source);
    ASSERT_EQ(r, 0u) << std::hex << r << "\n" << test_agent().trace_text();
    ASSERT_TRUE(c.holds_target(test_agent().image));
    ASSERT_FALSE(test_agent().writeLog.empty());
    for (const auto& w : test_agent().writeLog) EXPECT_FALSE(w.backup) << std::hex << w.address;
    uint64_t writes = test_agent().blockWrites;
    r = c.run(QW_OP_DRY_RUN, source);
    EXPECT_EQ(r, 0u) << std::hex << r << "\n" << test_agent().trace_text();
    EXPECT_TRUE(test_agent().writeLog.empty());
    EXPECT_TRUE(test_agent().image == source);
    c.resumes_after_every_cut(source, writes);
}

INSTANTIATE_TEST_SUITE_P(Builder, NestedIfs,
                         // ifs_insert writes its sectors from the end, which the streamed
                         // writer (increasing order only) cannot take.
                         ::testing::Values("ifs_small_edits", "ifs_swap_sectors", "ifs_rotate", "ifs_shrink",
                                           "ifs_grow"));

// A compressed nested entry in IFS mode is a combination the format leaves undefined: refused
// when its turn comes, before any write.
TEST(NestedIfsCompressed, RefusedBeforeAnyWrite) {
    Case c("cramd_small", 3);
    ASSERT_FALSE(c.delta.empty());
    fx::put32(c.delta, 16, fx::get32(c.delta, 16) | QW_F_IFS);
    fx::seal(c.delta);
    Bytes source(std::max<size_t>(fx::get32(c.image, 56), c.old.size()), 0xFF);
    std::copy(c.old.begin(), c.old.end(), source.begin());
    EXPECT_EQ(c.run(QW_OP_UPDATE, source), QW_ERR_INVALID_OP);
    EXPECT_TRUE(test_agent().traced(
        "is a compressed nested delta in IFS mode, a combination the delta format does not define"))
        << test_agent().trace_text();
    EXPECT_TRUE(test_agent().writeLog.empty());
    EXPECT_TRUE(test_agent().image == source);
}

}  // namespace
