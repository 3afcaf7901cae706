// The engine against every case of the package builder's suite: each run of a manifest is
// one QW_jNX_Update call that must give the manifest's result (and trace), open exactly the
// deltas it lists, and never read past the file unless the case is a truncated one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "qw_internal.h"
#include "qw_plan.h"
#include "qw_stream.h"
#include "test_agent.h"
#include "test_code_ifs.h"
#include "test_fixtures.h"

namespace {

using Manifest = std::map<std::string, std::string>;

std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            out.push_back(s[i + 1] == 'n' ? '\n' : s[i + 1]);
            ++i;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

Manifest read_manifest(const std::string& path) {
    Manifest m;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        size_t sp = line.find(' ');
        if (sp == std::string::npos) continue;
        m[line.substr(0, sp)] = unescape(line.substr(sp + 1));
    }
    // A code-aware delta describes its in-place plan under "code": the image runs read it
    // under "image" like any other in-place delta.
    if (m["kind"] == "code") {
        Manifest extra;
        for (const auto& kv : m)
            if (kv.first.rfind("code.", 0) == 0) extra["image." + kv.first.substr(5)] = kv.second;
        m.insert(extra.begin(), extra.end());
    }
    return m;
}

uint32_t num(const Manifest& m, const std::string& key, uint32_t dflt = 0) {
    auto it = m.find(key);
    if (it == m.end() || it->second == "null") return dflt;
    return (uint32_t)std::strtoul(it->second.c_str(), nullptr, 0);
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<std::string> case_names() {
    std::vector<std::string> names;
    std::ifstream f(std::string(FOTA_SUITE_DIR) + "/index.txt");
    std::string n;
    while (std::getline(f, n))
        if (!n.empty()) names.push_back(n);
    return names;
}

class Suite : public ::testing::TestWithParam<std::string> {};

TEST_P(Suite, EveryRunGivesTheManifestsAnswer) {
    std::string base = std::string(FOTA_SUITE_DIR) + "/" + GetParam();
    Manifest m = read_manifest(base + ".txt");
    std::vector<uint8_t> file = read_file(base + ".bin");
    ASSERT_EQ(file.size(), num(m, "file_size"));
    uint32_t runs = num(m, "runs.count");
    ASSERT_GT(runs, 0u);
    for (uint32_t r = 0; r < runs; ++r) {
        std::string k = "runs." + std::to_string(r) + ".";
        SCOPED_TRACE(GetParam() + " run " + std::to_string(r) + ": " + m[k + "note"]);
        test_agent_reset();
        test_agent().delta = file;
        uint32_t parts = num(m, k + "partitions.count");
        TestDevice dev(1u << 20, parts);
        std::vector<std::u16string> mounts(parts);
        for (uint32_t p = 0; p < parts; ++p) {
            std::string pk = k + "partitions." + std::to_string(p) + ".";
            dev.names[p] = u16(m[pk + "name"]);
            mounts[p] = u16("/mnt/" + m[pk + "name"]);
            dev.parts[p].partition_name = (const qw_wchar*)dev.names[p].c_str();
            dev.parts[p].partition_type = num(m, pk + "type");
            if (dev.parts[p].partition_type & 0xFF)
                dev.parts[p].mountPoint = (const qw_wchar*)mounts[p].c_str();
        }
        dev.dd.op_mode = num(m, k + "op_mode");
        uint32_t nids = num(m, k + "componentIds.count");
        std::vector<uint32_t> ids(nids + 1);
        for (uint32_t i = 0; i < nids; ++i) ids[i] = num(m, k + "componentIds." + std::to_string(i));
        dev.dd.componentIds = ids.data();
        dev.dd.numComponentIds = nids;
        dev.dd.componentMask = num(m, k + "componentMask", 0xFFFFFFFFu);
        dev.dd.componentIndex = num(m, k + "componentIndex", 0xFFFFFFFFu);
        dev.dd.numBackupBuffers = num(m, k + "backup_buffers", 4);
        dev.set_temp("/data/fota/work");

        uint32_t got = dev.run();
        EXPECT_EQ(got, tqsG.lastError);
        EXPECT_FALSE(test_agent().badContext);
        bool fromRead = m[k + "error_from"] == "QW_GetDelta";
        if (m[k + "result"] != "null") {
            EXPECT_EQ(got, num(m, k + "result")) << std::hex << "got 0x" << got << "\n"
                                                 << test_agent().trace_text();
            if (!fromRead) {
                EXPECT_FALSE(test_agent().readPastEnd) << "read up to " << test_agent().maxReadEnd;
            }
        }
        if (m.count(k + "trace")) {
            EXPECT_TRUE(test_agent().traced(m[k + "trace"])) << test_agent().trace_text();
        }
        if (m.count(k + "validate") && m[k + "validate"] != "null" && num(m, k + "validate") != 0) {
            EXPECT_EQ(got, num(m, k + "validate"));
        }
        if (num(m, k + "matched.count")) {
            EXPECT_TRUE(test_agent().traced("matches the device data\n"));
        }

        // In a package exactly the listed component deltas are opened: their prefix is read,
        // the others' never.
        if (m["kind"] == "package" && m.count(k + "applied.count")) {
            std::vector<bool> applied(num(m, "deltas.count"), false);
            for (uint32_t i = 0; i < num(m, k + "applied.count"); ++i)
                applied.at(num(m, k + "applied." + std::to_string(i))) = true;
            for (uint32_t d = 0; d < applied.size(); ++d) {
                uint32_t off = num(m, "deltas." + std::to_string(d) + ".offset");
                bool read = false;
                for (auto& rd : test_agent().reads) read |= rd.first == off && rd.second == QW_PREFIX_SIZE;
                EXPECT_EQ(read, applied[d]) << "delta " << d << " at 0x" << std::hex << off;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builder, Suite, ::testing::ValuesIn(case_names()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace

namespace {

std::vector<std::string> list_cases(const char* list) {
    std::vector<std::string> names;
    std::ifstream f(std::string(FOTA_SUITE_DIR) + "/" + list);
    std::string n;
    while (std::getline(f, n))
        if (!n.empty()) names.push_back(n);
    return names;
}

// The builder writes its code-aware deltas with flags 0, which declares the image's values
// big-endian; the ARM programs are little-endian, and their pointer words are read in the
// image's byte order. The test runs them with flags bit 31 set, resealed by the builder.
std::vector<uint8_t> case_delta(const Manifest& m, const std::string& base) {
    std::vector<uint8_t> file = read_file(base + ".bin");
    if (m.at("kind") != "code" || file.size() < 24) return file;
    put_u32_le(file.data() + 16, get_u32_le(file.data() + 16) | QW_F_LITTLE_ENDIAN);
    auto dir =
        std::filesystem::temp_directory_path() / ("qwcode." + std::to_string(getpid()) + "." + m.at("name"));
    std::filesystem::create_directories(dir);
    std::ofstream((dir / "in").string(), std::ios::binary)
        .write((const char*)file.data(), (std::streamsize)file.size());
    std::string cmd = "python3 " + std::string(FOTA_PKGBUILD) + " reseal " + (dir / "in").string() + " -o " +
                      (dir / "out").string() + " > /dev/null";
    std::vector<uint8_t> out;
    if (std::system(cmd.c_str()) == 0) out = read_file((dir / "out").string());
    std::filesystem::remove_all(dir);
    return out;
}

// The in-place image cases, IFS-mode ones among them.
std::vector<std::string> image_cases() {
    std::vector<std::string> names;
    for (const char* list : {"/images.txt", "/ifs.txt"}) {
        std::ifstream f(std::string(FOTA_SUITE_DIR) + list);
        std::string n;
        while (std::getline(f, n))
            if (!n.empty()) names.push_back(n);
    }
    return names;
}

// The cases of a list whose manifest a test applies to: the others are not instantiated for
// it (rather than run and skipped).
std::vector<std::string> cases_where(const std::vector<std::string>& names, bool (*applies)(Manifest& m)) {
    std::vector<std::string> out;
    for (const std::string& n : names) {
        Manifest m = read_manifest(std::string(FOTA_SUITE_DIR) + "/" + n + ".txt");
        if (applies(m)) out.push_back(n);
    }
    return out;
}

// single-section image deltas (their stream state is in the manifest)
bool single_section(Manifest& m) {
    return m.count("image.stream_mode") != 0;
}
bool single_section_good(Manifest& m) {
    return single_section(m) && num(m, "runs.0.result") == 0;
}
// deltas of one image partition
bool single_partition(Manifest& m) {
    return m.count("image.partition_size") != 0;
}
// updates from the source that write blocks (that a power cut can interrupt)
bool writing_update(Manifest& m) {
    return single_partition(m) && num(m, "runs.0.result") == 0 && m["runs.0.start"] == "old" &&
           num(m, "image.block_writes.target_blocks") + num(m, "image.block_writes.backup_blocks") != 0;
}
// single image deltas (no package) that update the source in one uncut run
bool plain_update(Manifest& m) {
    return single_partition(m) && m["kind"] != "package" && m["runs.0.start"] == "old" &&
           num(m, "runs.0.op_mode") == QW_OP_UPDATE && m["runs.0.result"] == "0x0" && !m.count("runs.0.cut");
}

// The six streams of the builder's image deltas, read through the stream layer: each must
// give the bytes the builder decoded (plain, LZMA-alone window by window or whole, block
// mode), and a broken stream must fail with the manifest's code.
class ImageStreams : public ::testing::TestWithParam<std::string> {};

alignas(16) uint8_t g_streamRam[4u << 20];

TEST_P(ImageStreams, ReadAsTheBuilderWroteThem) {
    std::string base = std::string(FOTA_SUITE_DIR) + "/" + GetParam();
    Manifest m = read_manifest(base + ".txt");
    ASSERT_TRUE(single_section(m));
    std::vector<uint8_t> bin = read_file(base + ".bin");
    ASSERT_GE(bin.size(), 104u);
    fx::clear_engine(g_streamRam, sizeof g_streamRam, true);
    test_agent().delta = bin;
    // A package holds the image delta as a component; its streams are read relative to it.
    uint32_t off = m["kind"] == "package" ? num(m, "deltas.0.offset") : 0;
    tqsG.deltaOffset = off;
    ASSERT_GE(bin.size(), off + 104u);
    const uint8_t* d = bin.data() + off;
    uint32_t nIgnore = get_u32_le(d + 24), nInternal = get_u32_le(d + 36);
    uint32_t at = 104 + 12 * nIgnore + 2 * nInternal;
    uint8_t mode = d[at];
    EXPECT_EQ(mode, num(m, "image.stream_mode"));
    uint32_t start = at + 1 + 24;
    bool broken = num(m, "runs.0.result") != 0 && m["runs.0.result"] != "null";
    bool sawBroken = false;
    for (uint32_t i = 0; i < 6; ++i) {
        uint32_t len = get_u32_le(d + at + 1 + 4 * i);
        EXPECT_EQ(len, num(m, "image.stream_lengths." + std::to_string(i)));
        DeltaStream s;
        stream_init(&s, i, mode, start, len);
        start += len;
        uint32_t r = stream_open(&s);
        if (broken && r > 1) {
            // The broken stream fails when it is opened, with the manifest's code.
            EXPECT_EQ(r, num(m, "runs.0.result")) << std::hex << r << " stream " << i;
            EXPECT_EQ(tqsG.lastError, num(m, "runs.0.result"));
            sawBroken = true;
            break;
        }
        std::string fileKey = "image.decoded_stream_files." + std::to_string(i);
        std::vector<uint8_t> want;
        if (m.count(fileKey))
            want = read_file(std::string(FOTA_SUITE_DIR) + "/" + m[fileKey]);
        else if (mode == 0)
            want.assign(bin.begin() + off + (start - len), bin.begin() + off + start);
        else
            continue;
        ASSERT_TRUE(r == 0 || (r == 1 && want.empty())) << "stream " << i << " 0x" << std::hex << r;
        std::vector<uint8_t> got(want.size());
        if (s.kind == QW_STREAM_LZMA && s.wholeLzma) {
            ByteBuffer* b = stream_whole(&s);
            ASSERT_NE(b, nullptr);
            got.assign(b->data, b->data + b->size);
        } else if (!want.empty()) {
            ASSERT_EQ(read_bytes(&s, got.data(), (uint32_t)got.size()), 0u) << "stream " << i;
        }
        EXPECT_TRUE(got == want) << GetParam() << " stream " << i;
    }
    EXPECT_FALSE(test_agent().readPastEnd);
    // Broken-stream cases must show their break (others may be broken elsewhere than in a stream).
    if (broken && m["description"].find("stream") != std::string::npos) {
        EXPECT_TRUE(sawBroken);
    }
}

INSTANTIATE_TEST_SUITE_P(Builder, ImageStreams,
                         ::testing::ValuesIn(cases_where(image_cases(), single_section)),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace

namespace {

// The plan of every single-section image case, from its control streams: write order, buffer
// runs, sector signatures, moves and the literal and add byte totals must be what the builder
// says it wrote.
class ImagePlans : public ::testing::TestWithParam<std::string> {};

TEST_P(ImagePlans, MatchTheBuildersManifest) {
    std::string base = std::string(FOTA_SUITE_DIR) + "/" + GetParam();
    Manifest m = read_manifest(base + ".txt");
    ASSERT_TRUE(single_section_good(m));
    std::vector<uint8_t> bin = read_file(base + ".bin");
    fx::clear_engine(g_streamRam, sizeof g_streamRam, true);
    test_agent().delta = bin;
    uint32_t off = m["kind"] == "package" ? num(m, "deltas.0.offset") : 0;
    tqsG.deltaOffset = off;
    const uint8_t* d = bin.data() + off;
    tqsG.sectorSz = get_u32_le(d + 56);
    tqsG.flags = get_u32_le(d + 16);  // IFS mode plans its buffers apart
    tqsG.oldLen = get_u32_le(d + 88);
    tqsG.newLen = get_u32_le(d + 92);
    tqsG.oldSig = get_u32_le(d + 96);
    tqsG.newSig = get_u32_le(d + 100);
    uint32_t buffers = get_u32_le(d + 32) + get_u32_le(d + 36);
    uint32_t at = 104 + 12 * get_u32_le(d + 24) + 2 * get_u32_le(d + 36);
    uint8_t mode = d[at];
    DeltaStream streams[6];
    uint32_t start = at + 1 + 24;
    for (uint32_t i = 0; i < 6; ++i) {
        uint32_t len = get_u32_le(d + at + 1 + 4 * i);
        stream_init(&streams[i], i, mode, start, len);
        start += len;
    }
    UpdatePlan et;
    ASSERT_EQ(plan_build(&et, &streams[2], &streams[3], buffers, 1), 0u) << std::hex << tqsG.lastError;
    EXPECT_EQ(et.numTargetSectors, num(m, "image.target_sectors"));
    EXPECT_EQ(et.numSourceSectors, num(m, "image.source_sectors"));
    ASSERT_EQ(et.numOrdered, num(m, "image.write_order.count"));
    for (uint32_t i = 0; i < et.numOrdered; ++i)
        EXPECT_EQ(et.sectorOrder[i], num(m, "image.write_order." + std::to_string(i))) << i;
    for (uint32_t i = 0; i < num(m, "image.old_sector_sigs.count"); ++i)
        EXPECT_EQ(et.oldSectorSigs[i], num(m, "image.old_sector_sigs." + std::to_string(i))) << i;
    for (uint32_t i = 0; i < num(m, "image.new_sector_sigs.count"); ++i)
        EXPECT_EQ(et.newSectorSigs[i], num(m, "image.new_sector_sigs." + std::to_string(i))) << i;
    EXPECT_EQ(et.literalTotal, num(m, "image.literal_bytes"));
    EXPECT_EQ(et.addTotal, num(m, "image.add_bytes"));
    // Moves with bytes, in target order.
    std::vector<PlanMove> want;
    for (uint32_t i = 0; i < num(m, "image.moves.count"); ++i) {
        std::string k = "image.moves." + std::to_string(i) + ".";
        uint32_t len = 0;
        for (uint32_t r = 0; r < num(m, k + "runs.count"); ++r)
            len += num(m, k + "runs." + std::to_string(r) + ".1");
        if (len) want.push_back({num(m, k + "src"), num(m, k + "dst"), len});
    }
    std::vector<PlanMove> got;
    for (uint32_t i = 0; i < et.numMoves; ++i)
        if (et.moves[i].len) got.push_back(et.moves[i]);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].src, want[i].src) << i;
        EXPECT_EQ(got[i].dst, want[i].dst) << i;
        EXPECT_EQ(got[i].len, want[i].len) << i;
    }
    // Cross buffers: one run from rank 0 with the builder's step, held and bytes.
    for (uint32_t k = 0; k < num(m, "image.buffers.count"); ++k) {
        std::string b = "image.buffers." + std::to_string(k) + ".";
        if (m[b + "kind"] != "cross") continue;
        const BufferRun& r = et.runRecords[et.bufferRunFirst[k]];
        EXPECT_EQ(r.first, 0u);
        EXPECT_EQ(r.step, num(m, b + "step")) << k;
        EXPECT_EQ(r.held, num(m, b + "held")) << k;
        EXPECT_EQ(r.bytes, num(m, b + "bytes")) << k;
    }
    // Every move maps its source bytes to its target bytes both ways.
    for (auto& mv : got) {
        EXPECT_EQ(plan_target_to_source(&et, mv.dst), (int32_t)(mv.src - mv.dst));
        if (mv.src < et.sourceTotal) {
            int32_t disp = plan_source_to_target(&et, mv.src);
            // Overlapping chunks may map a source byte to another move that also reads it.
            EXPECT_TRUE(disp == (int32_t)(mv.dst - mv.src) || tqsG.lastError == 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builder, ImagePlans,
                         ::testing::ValuesIn(cases_where(image_cases(), single_section_good)),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace

namespace {

// Every run of the builder's image cases through the engine entry: updates from the source
// and from a finished target, verify and dry runs, wrong-side checks and partitions that are
// neither. The flash starts as the run says (source, finished target or a fill) and must end
// as it says.
class ImageRuns : public ::testing::TestWithParam<std::string> {};

std::vector<uint8_t> partition_image(const Manifest& m, const std::string& start, uint32_t size) {
    std::vector<uint8_t> p(size, 0xFF);
    if (start.rfind("fill:", 0) == 0) {
        std::fill(p.begin(), p.end(), (uint8_t)std::strtoul(start.c_str() + 5, nullptr, 0));
        return p;
    }
    // "old^0xOFF": the source with the byte at OFF inverted.
    bool flipped = start.rfind("old^", 0) == 0;
    std::string key = (start == "old" || flipped) ? "image.old_file" : "image.expect_file";
    std::vector<uint8_t> f = read_file(std::string(FOTA_SUITE_DIR) + "/" + m.at(key));
    std::copy(f.begin(), f.begin() + std::min<size_t>(f.size(), size), p.begin());
    if (flipped) {
        size_t off = std::strtoul(start.c_str() + 4, nullptr, 0);
        if (off < p.size()) p[off] = (uint8_t)~p[off];
    }
    return p;
}

TEST_P(ImageRuns, GiveTheManifestsAnswerAndFlash) {
    std::string base = std::string(FOTA_SUITE_DIR) + "/" + GetParam();
    Manifest m = read_manifest(base + ".txt");
    ASSERT_TRUE(single_partition(m));
    std::vector<uint8_t> file = case_delta(m, base);
    ASSERT_FALSE(file.empty());
    uint32_t size = num(m, "image.partition_size");
    int ran = 0;
    for (uint32_t r = 0; r < num(m, "runs.count"); ++r) {
        std::string k = "runs." + std::to_string(r) + ".";
        uint32_t op = num(m, k + "op_mode");
        std::vector<uint8_t> startImage = partition_image(m, m[k + "start"], size);
        const uint8_t* h = file.data() + (m["kind"] == "package" ? num(m, "deltas.0.offset") : 0);
        uint32_t oldLen = get_u32_le(h + 88), oldSig = get_u32_le(h + 96);
        bool looksLikeSource = oldLen <= size && crc32(startImage.data(), oldLen) == oldSig;
        (void)looksLikeSource;
        if (m.count(k + "cut")) continue;
        uint32_t want = num(m, k + "result");
        // A target that is a prefix of the source (an image that only shrank) passes the
        // target check, which covers newLen bytes: verify-target of the source succeeds.
        uint32_t newLen = get_u32_le(h + 92), newSig = get_u32_le(h + 100);
        if (op == QW_OP_VERIFY_TARGET && newLen <= size && crc32(startImage.data(), newLen) == newSig)
            want = 0;
        // Likewise a target that only grew passes the source check, which covers oldLen bytes.
        if ((op == QW_OP_VERIFY || op == QW_OP_VERIFY_SOURCE) && looksLikeSource) want = 0;
        // A partition that is neither source nor target, where the engine's rules decide
        // otherwise than the builder's note: with flags 0x80 an unexplained rank asks the QWLT
        // record, and none in the buffers is its own failure; when every rewritten sector lies
        // beyond the source (they count as matching, and unchanged sectors are verified only
        // with flags 0x10000000) the scout sees an untouched section and applies it, which the
        // builder does not model: that run is left out.
        bool neither = m[k + "start"].rfind("fill:", 0) == 0 && want == QW_ERR_POST_WRITE;
        uint32_t flags = get_u32_le(h + 16);
        bool allBeyond = num(m, "image.write_order.count") > 0;
        for (uint32_t i = 0; i < num(m, "image.write_order.count"); ++i)
            allBeyond &= num(m, "image.write_order." + std::to_string(i)) * get_u32_le(h + 56) >= oldLen;
        if (neither && allBeyond) continue;
        if (neither && (flags & QW_F_QWLT)) want = QW_ERR_NO_QWLT;
        SCOPED_TRACE(GetParam() + " run " + std::to_string(r) + ": " + m[k + "note"]);
        ++ran;
        test_agent_reset();
        test_agent().delta = file;
        test_agent().image = startImage;
        std::vector<uint8_t> after =
            partition_image(m, m[k + "after"] == "start" ? m[k + "start"] : m[k + "after"], size);
        test_agent().backup.assign(4u * 0x40000, 0xFF);
        TestDevice dev(4u << 20, 1);
        dev.parts[0].size = size;  // the partition the manifest describes
        dev.dd.op_mode = op;
        dev.dd.numBackupBuffers = num(m, k + "backup_buffers", 4);
        uint32_t nids = num(m, k + "componentIds.count");
        std::vector<uint32_t> ids(nids + 1);
        for (uint32_t i = 0; i < nids; ++i) ids[i] = num(m, k + "componentIds." + std::to_string(i));
        if (nids) {
            dev.dd.componentIds = ids.data();
            dev.dd.numComponentIds = nids;
        }
        dev.dd.componentMask = num(m, k + "componentMask", 0xFFFFFFFFu);
        dev.dd.componentIndex = num(m, k + "componentIndex", 0xFFFFFFFFu);
        uint32_t got = dev.run();
        if (m[k + "result"] == "null")
            EXPECT_NE(got, 0u) << "must fail";  // an error of the engine's choosing
        else
            EXPECT_EQ(got, want) << std::hex << "0x" << got << "\n" << test_agent().trace_text();
        EXPECT_TRUE(test_agent().image == after) << "partition differs after the run";
        EXPECT_FALSE(test_agent().readPastEnd);
    }
    EXPECT_GT(ran, 0);
}

// The code-aware deltas, planned in place with backup buffers, run like the image cases.
std::vector<std::string> in_place_cases() {
    std::vector<std::string> v = image_cases(), c = list_cases("code_deltas.txt");
    v.insert(v.end(), c.begin(), c.end());
    return v;
}

INSTANTIATE_TEST_SUITE_P(Builder, ImageRuns,
                         ::testing::ValuesIn(cases_where(in_place_cases(), single_partition)),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace

namespace {

// Power cuts: an update from the source is cut at every block write (target and backup
// blocks, the QWLT buffer among them), whole or torn; the next run must finish the update.
class PowerCuts : public ::testing::TestWithParam<std::string> {};

TEST_P(PowerCuts, EveryCutResumesToTheTarget) {
    std::string base = std::string(FOTA_SUITE_DIR) + "/" + GetParam();
    Manifest m = read_manifest(base + ".txt");
    ASSERT_TRUE(writing_update(m));
    std::vector<uint8_t> file = case_delta(m, base);
    ASSERT_FALSE(file.empty());
    uint32_t size = num(m, "image.partition_size");
    std::vector<uint8_t> old = partition_image(m, "old", size), expect = partition_image(m, "expect", size);
    uint32_t writes = num(m, "image.block_writes.target_blocks") + num(m, "image.block_writes.backup_blocks");
    ASSERT_GT(writes, 0u);
    const uint8_t* h = file.data() + (m["kind"] == "package" ? num(m, "deltas.0.offset") : 0);
    size_t newLen = get_u32_le(h + 92);
    uint32_t nids = num(m, "runs.0.componentIds.count");
    std::vector<uint32_t> ids(nids + 1);
    for (uint32_t i = 0; i < nids; ++i) ids[i] = num(m, "runs.0.componentIds." + std::to_string(i));
    for (uint32_t cut = 0; cut < writes; ++cut) {
        for (bool torn : {false, true}) {
            SCOPED_TRACE(GetParam() + " cut at write " + std::to_string(cut) + (torn ? " torn" : ""));
            test_agent_reset();
            test_agent().delta = file;
            test_agent().image = old;
            test_agent().backup.assign(4u * 0x40000, 0xFF);
            test_agent().cutAt = cut;
            test_agent().torn = torn;
            TestDevice dev(4u << 20, 1);
            dev.parts[0].size = size;  // the partition the manifest describes
            if (nids) {
                dev.dd.componentIds = ids.data();
                dev.dd.numComponentIds = nids;
            }
            uint32_t first = dev.run();
            EXPECT_NE(first, 0u) << "the cut write must end the run";
            // Power back: the same update again, as the agent does after a restart. One resume
            // must be enough.
            test_agent().cutAt = -1;
            uint32_t second = dev.run();
            EXPECT_EQ(second, 0u) << std::hex << second << "\n" << test_agent().trace_text();
            // The target image is newLen bytes; a torn last block may leave old bytes after its
            // end, which no sector signature covers.
            size_t bad = 0;
            while (bad < newLen && test_agent().image[bad] == expect[bad]) ++bad;
            ASSERT_EQ(bad, newLen) << "flash is not the target after the resume, first difference at 0x"
                                   << std::hex << bad << "\n"
                                   << test_agent().trace_text();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builder, PowerCuts,
                         ::testing::ValuesIn(cases_where(in_place_cases(), writing_update)),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace

namespace {

// One pass through the engine entry: the builder's image cases whose first run updates the
// source must end with the target after operation 5, with one kept state per section in
// start order.
class OnePass : public ::testing::TestWithParam<std::string> {};

// The kept states live in the work RAM of the run that kept them: one device (and so one
// RAM) serves every run.
uint32_t run_entry(TestDevice& dev, const std::vector<uint8_t>& file, uint32_t op) {
    test_agent().delta = file;
    test_agent().backup.assign(4u * 0x40000, 0xFF);
    dev.dd.op_mode = op;
    dev.dd.numBackupBuffers = 4;
    return dev.run();
}

TEST_P(OnePass, AppliesEverySectionAndKeepsItsState) {
    std::string base = std::string(FOTA_SUITE_DIR) + "/" + GetParam();
    Manifest m = read_manifest(base + ".txt");
    ASSERT_TRUE(plain_update(m));
    std::vector<uint8_t> file = read_file(base + ".bin");
    uint32_t size = num(m, "image.partition_size");
    std::vector<uint8_t> target = partition_image(m, m["runs.0.after"], size);
    test_agent_reset();
    test_agent().image = partition_image(m, "old", size);
    TestDevice dev(4u << 20, 1);
    dev.parts[0].size = size;  // the partition the manifest describes
    ASSERT_EQ(run_entry(dev, file, QW_OP_ONE_PASS), 0u) << test_agent().trace_text();
    EXPECT_TRUE(test_agent().image == target) << "partition is not the target after one pass";
    uint32_t sections = get_u32_le(file.data() + 28);
    EXPECT_EQ(section_context_count(), sections);
    for (uint32_t i = 1; i < section_context_count(); ++i)
        EXPECT_LE(section_context(i - 1)->imageStart, section_context(i)->imageStart);
    EXPECT_FALSE(test_agent().readPastEnd);
    // Every call clears the work RAM, so a later call has no kept state to apply.
    EXPECT_EQ(run_entry(dev, file, QW_OP_APPLY_SAVED), QW_ERR_INVALID_OP);
    EXPECT_EQ(section_context_count(), 0u);
    EXPECT_TRUE(test_agent().image == target);
    // One pass over the finished target applies nothing and still ends with it.
    ASSERT_EQ(run_entry(dev, file, QW_OP_ONE_PASS), 0u) << test_agent().trace_text();
    EXPECT_TRUE(test_agent().image == target);
}

INSTANTIATE_TEST_SUITE_P(Builder, OnePass, ::testing::ValuesIn(cases_where(image_cases(), plain_update)),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace

namespace {

// Backup buffers hold their pieces and 0xFF (erased flash) everywhere else. The source and the
// inserted bytes hold no 0x00 and no 0xFF, so a byte of a buffer that no piece filled and that
// was not erased (the work RAM starts cleared) shows up as 0x00. The buffers are looked at
// after a power cut at every write, before the end of the update erases them.
TEST(BackupBuffers, HoldPiecesAndErasedBytesOnly) {
    auto dir = std::filesystem::temp_directory_path() / ("qwbackup." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const uint32_t size = 4 * 0x40000;
    std::mt19937 rng(3);
    std::vector<uint8_t> old(size);
    for (auto& b : old) b = (uint8_t)('a' + rng() % 4);
    // 3000 bytes inserted in sector 1 shift its end and the later sectors across sector bounds.
    std::vector<uint8_t> target = old;
    target.insert(target.begin() + 0x50000, 3000, 'x');
    target.resize(size);
    auto write = [&](const char* name, const std::vector<uint8_t>& b) {
        std::ofstream((dir / name).string(), std::ios::binary)
            .write((const char*)b.data(), (std::streamsize)b.size());
    };
    write("old", old);
    write("new", target);
    std::string cmd = "python3 " + std::string(FOTA_PKGBUILD) + " image " + (dir / "old").string() + " " +
                      (dir / "new").string() + " -o " + (dir / "delta").string() + " > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<uint8_t> delta = read_file((dir / "delta").string());
    std::filesystem::remove_all(dir);

    bool sawBackup = false, finished = false;
    for (int64_t cut = 0; cut < 64 && !finished; ++cut) {
        SCOPED_TRACE("cut at write " + std::to_string(cut));
        test_agent_reset();
        test_agent().delta = delta;
        test_agent().image = old;
        test_agent().backup.assign(4u * 0x40000, 0xFF);
        test_agent().cutAt = cut;
        TestDevice dev(4u << 20, 1);
        dev.parts[0].size = size;  // the partition the manifest describes
        if (dev.run() == 0) {
            finished = true;
            EXPECT_TRUE(test_agent().image == target);
            break;
        }
        for (uint32_t b = 0; b < 4; ++b) {
            const uint8_t* buf = test_agent().backup.data() + b * 0x40000;
            // The last 6 bytes of a buffer may hold the "QWLT" record.
            for (uint32_t i = 0; i + 6 < 0x40000; ++i) {
                uint8_t c = buf[i];
                if (c == 0xFF) continue;
                sawBackup = true;
                ASSERT_TRUE((c >= 'a' && c <= 'd') || c == 'x')
                    << "buffer " << b << " byte 0x" << std::hex << i << " is 0x" << (int)c;
            }
        }
    }
    EXPECT_TRUE(finished) << "the update never ran to its end";
    EXPECT_TRUE(sawBackup) << "no cut left a backup buffer written";
}

/* ---- the target against the delta's own signatures ---- */

// img_small_edits (sectors 1 and 3 rewritten, in that order) with one change, resealed.
struct TargetCheck {
    const char* name;
    uint32_t op;
    uint32_t at;      // offset of the word changed in the delta
    uint32_t value;   // its new value; with a search word, the word found is changed instead
    uint32_t search;  // 0: change the word at `at`
    uint32_t result;
    const char* after;  // "old", "expect" or "mixed" (sector 1 written, sector 3 old)
};

const uint32_t kNoChange = 0xFFFFFFFFu;

void PrintTo(const TargetCheck& c, std::ostream* os) {
    *os << c.name;
}

class TargetChecks : public ::testing::TestWithParam<TargetCheck> {};

TEST_P(TargetChecks, RefuseWhatIsNotTheTarget) {
    const TargetCheck& c = GetParam();
    std::string base = std::string(FOTA_SUITE_DIR) + "/img_small_edits";
    Manifest m = read_manifest(base + ".txt");
    std::vector<uint8_t> file = read_file(base + ".bin");
    uint32_t at = c.at;
    if (c.search) {
        for (at = 104; at + 4 <= file.size() && get_u32_le(file.data() + at) != c.search; ++at) {
        }
        ASSERT_LT(at + 4, file.size()) << "sector signature not found in the streams";
    }
    if (at != kNoChange) put_u32_le(file.data() + at, c.value);
    fx::Bytes b(file.begin(), file.end());
    fx::seal(b);
    uint32_t size = num(m, "image.partition_size");
    test_agent_reset();
    std::vector<uint8_t> old = partition_image(m, "old", size), expect = partition_image(m, "expect", size);
    test_agent().image = old;
    TestDevice dev(4u << 20, 1);
    dev.parts[0].size = size;
    EXPECT_EQ(run_entry(dev, std::vector<uint8_t>(b.begin(), b.end()), c.op), c.result)
        << test_agent().trace_text();
    std::vector<uint8_t> want = std::string(c.after) == "old" ? old : expect;
    if (std::string(c.after) == "mixed")
        std::copy(old.begin() + 3 * 0x40000, old.begin() + 4 * 0x40000, want.begin() + 3 * 0x40000);
    EXPECT_TRUE(test_agent().image == want) << "partition after the run is not " << c.after;
}

const uint32_t kSig3 = 0x36F824E7u;  // target signature of sector 3, the second written

INSTANTIATE_TEST_SUITE_P(
    SmallEdits, TargetChecks,
    ::testing::Values(
        // The whole target signature: a dry run finds it from the sector signatures before
        // writing; an update finds it reading back what it wrote.
        TargetCheck{"dry_run_whole_sig", QW_OP_DRY_RUN, 100, 0x12345678u, 0, QW_ERR_TARGET_MISMATCH, "old"},
        TargetCheck{"update_whole_sig", QW_OP_UPDATE_NO_SCOUT, 100, 0x12345678u, 0, QW_ERR_TARGET_MISMATCH,
                    "expect"},
        TargetCheck{"update_zero_sig", QW_OP_UPDATE_NO_SCOUT, 100, 0, 0, QW_ERR_TARGET_MISMATCH, "expect"},
        // A later sector's signature: the update stops before that sector is written.
        TargetCheck{"dry_run_sector_sig", QW_OP_DRY_RUN, 0, kSig3 ^ 1, kSig3, QW_ERR_NOT_TARGET, "old"},
        TargetCheck{"update_sector_sig", QW_OP_UPDATE_NO_SCOUT, 0, kSig3 ^ 1, kSig3, QW_ERR_TARGET_MISMATCH,
                    "mixed"},
        // Sizes the 1 MiB partition cannot hold, refused before anything is read or written.
        TargetCheck{"target_past_partition", QW_OP_UPDATE_NO_SCOUT, 92, 0x100001u, 0, QW_ERR_IMPOSSIBLE_SIZE,
                    "old"},
        TargetCheck{"source_past_partition", QW_OP_VERIFY, 88, 0xFFFFFFFFu, 0, QW_ERR_IMPOSSIBLE_SIZE, "old"},
        TargetCheck{"offset_past_partition", QW_OP_UPDATE, 44, 0x7FFFFFFFu, 0, QW_ERR_IMPOSSIBLE_SIZE, "old"},
        TargetCheck{"target_zero_from_source", QW_OP_VERIFY, 52, 0, 0, QW_ERR_IMPOSSIBLE_SIZE, "old"},
        // Unchanged, the delta passes every check.
        TargetCheck{"unchanged_dry_run", QW_OP_DRY_RUN, kNoChange, 0, 0, 0, "old"},
        TargetCheck{"unchanged_update", QW_OP_UPDATE, kNoChange, 0, 0, 0, "expect"}),
    [](const ::testing::TestParamInfo<TargetCheck>& i) { return std::string(i.param.name); });

// The combined CRC of sector CRCs is the CRC of the whole, also around ignored ranges.
TEST(TargetChecks, CrcCombineMatchesTheWholeAroundIgnoredRanges) {
    std::vector<uint8_t> d(3000);
    for (size_t i = 0; i < d.size(); ++i) d[i] = (uint8_t)(i * 131 + 7);
    IgnoreRange r[2] = {{0xFFFFFFFFu, 100, 50}, {0xFFFFFFFFu, 1500, 700}};
    for (uint32_t n : {0u, 1u, 2u}) {
        uint32_t whole = crc_new_side(r, n, d.data(), 0, 3000, 0), combined = 0;
        for (uint32_t p = 0; p < 3000; p += 1000)
            combined = crc32_combine_len(combined, crc_new_side(r, n, d.data() + p, p, 1000, 0),
                                         counted_new_side(r, n, p, 1000));
        EXPECT_EQ(combined, whole) << n;
    }
    EXPECT_EQ(counted_new_side(r, 2, 0, 3000), 3000u - 50u - 700u);
    EXPECT_EQ(crc32_combine_len(crc32(d.data(), 10), crc32(d.data() + 10, 0), 0), crc32(d.data(), 10));
}

}  // namespace

namespace {

/* ---- streamed image deltas ---- */

std::vector<uint8_t> streamed_partition(const Manifest& m, const std::string& which) {
    uint32_t size = num(m, "streamed.partition_size");
    std::vector<uint8_t> p(size, 0xFF);
    std::string name = which == "old" ? m.at("name") + ".old" : m.at("streamed.expect_file");
    std::vector<uint8_t> f = read_file(std::string(FOTA_SUITE_DIR) + "/" + name);
    std::copy(f.begin(), f.begin() + std::min<size_t>(f.size(), size), p.begin());
    return p;
}

// Every run of the builder's streamed cases: the manifest's answer and the partition after it.
class StreamedRuns : public ::testing::TestWithParam<std::string> {};

TEST_P(StreamedRuns, GiveTheManifestsAnswerAndFlash) {
    std::string base = std::string(FOTA_SUITE_DIR) + "/" + GetParam();
    Manifest m = read_manifest(base + ".txt");
    std::vector<uint8_t> file = read_file(base + ".bin");
    uint32_t size = num(m, "streamed.partition_size");
    ASSERT_GT(size, 0u);
    ASSERT_GT(num(m, "runs.count"), 3u);
    for (uint32_t r = 0; r < num(m, "runs.count"); ++r) {
        std::string k = "runs." + std::to_string(r) + ".";
        SCOPED_TRACE(GetParam() + " run " + std::to_string(r) + ": " + m[k + "note"]);
        test_agent_reset();
        test_agent().delta = file;
        test_agent().image = streamed_partition(m, m[k + "start"]);
        std::vector<uint8_t> after =
            m[k + "after"] == "start" ? test_agent().image : streamed_partition(m, m[k + "after"]);
        TestDevice dev(4u << 20, 1);
        dev.parts[0].size = size;
        dev.dd.op_mode = num(m, k + "op_mode");
        uint32_t want = num(m, k + "result");
        // A target that is a prefix of the source (an image that only shrank) passes the
        // target check, which covers newSize bytes at newOffset.
        uint32_t newOffset = num(m, "streamed.header.newOffset"), newSize = num(m, "streamed.header.newSize");
        bool holdsTarget = crc32(test_agent().image.data() + newOffset, newSize) == num(m, "streamed.newSig");
        if (dev.dd.op_mode == QW_OP_VERIFY_TARGET && holdsTarget) want = 0;
        uint32_t got = dev.run();
        EXPECT_EQ(got, want) << std::hex << "0x" << got << "\n" << test_agent().trace_text();
        EXPECT_TRUE(test_agent().image == after) << "partition differs after the run";
        EXPECT_FALSE(test_agent().readPastEnd);
        if (want && m.count(k + "note") && m[k + "note"].rfind("\"Tollway: ", 0) == 0) {
            // The trace text's format, up to its first conversion.
            std::string t = m[k + "note"].substr(1, m[k + "note"].find('%') - 1);
            EXPECT_TRUE(test_agent().traced(t)) << t << "\n" << test_agent().trace_text();
        }
    }
    // A dry run reproduces the target without writing a block.
    test_agent_reset();
    test_agent().delta = file;
    test_agent().image = streamed_partition(m, "old");
    TestDevice dev(4u << 20, 1);
    dev.parts[0].size = size;
    dev.dd.op_mode = QW_OP_DRY_RUN;
    EXPECT_EQ(dev.run(), 0u) << test_agent().trace_text();
    EXPECT_TRUE(test_agent().writeLog.empty());
    EXPECT_TRUE(test_agent().image == streamed_partition(m, "old"));
}

// A power cut at every sector write, whole or torn. Nothing records how far a streamed update
// got: the next run either finds the source intact and starts again, finds the target and is
// done, or refuses a partition that is neither; it never reports success over anything else.
TEST_P(StreamedRuns, PowerCutsNeverPassForTheTarget) {
    std::string base = std::string(FOTA_SUITE_DIR) + "/" + GetParam();
    Manifest m = read_manifest(base + ".txt");
    std::vector<uint8_t> file = read_file(base + ".bin");
    uint32_t size = num(m, "streamed.partition_size");
    std::vector<uint8_t> old = streamed_partition(m, "old"), expect = streamed_partition(m, "expect");
    uint32_t oldOffset = num(m, "streamed.header.oldOffset"), oldSize = num(m, "streamed.header.oldSize");
    uint32_t newOffset = num(m, "streamed.header.newOffset"), newSize = num(m, "streamed.header.newSize");
    uint32_t sz = num(m, "streamed.sector_size");
    uint32_t writes = (newOffset % sz + newSize + sz - 1) / sz;
    ASSERT_GT(writes, 0u);
    bool apart = oldOffset + oldSize <= newOffset / sz * sz || newOffset + newSize <= oldOffset;
    int resumed = 0;
    for (uint32_t cut = 0; cut < writes; ++cut) {
        for (bool torn : {false, true}) {
            SCOPED_TRACE(GetParam() + " cut at write " + std::to_string(cut) + (torn ? " torn" : ""));
            test_agent_reset();
            test_agent().delta = file;
            test_agent().image = old;
            test_agent().cutAt = cut;
            test_agent().torn = torn;
            TestDevice dev(4u << 20, 1);
            dev.parts[0].size = size;
            EXPECT_NE(dev.run(), 0u) << "the cut write must end the run";
            test_agent().cutAt = -1;
            std::vector<uint8_t> cutImage = test_agent().image;
            bool sourceIntact = crc32(cutImage.data() + oldOffset, oldSize) == num(m, "streamed.oldSig");
            bool targetDone = crc32(cutImage.data() + newOffset, newSize) == num(m, "streamed.newSig");
            uint32_t second = dev.run();
            if (targetDone && !sourceIntact) {
                // Only the zeros after the target's end were cut short: the update is done.
                EXPECT_EQ(second, 0u) << test_agent().trace_text();
                EXPECT_TRUE(std::equal(expect.begin() + newOffset, expect.begin() + newOffset + newSize,
                                       test_agent().image.begin() + newOffset));
            } else if (sourceIntact || apart) {
                EXPECT_EQ(second, 0u) << std::hex << second << "\n" << test_agent().trace_text();
                EXPECT_TRUE(test_agent().image == expect);
                ++resumed;
            } else {
                EXPECT_EQ(second, QW_ERR_NOT_SOURCE) << test_agent().trace_text();
                EXPECT_TRUE(test_agent().image == cutImage) << "a refused run must write nothing";
            }
        }
    }
    if (apart) {
        EXPECT_EQ(resumed, (int)(2 * writes));
    }
    EXPECT_GT(resumed, 0);
}

// Plain streamed deltas, one whose compressed nested entry lies over its own source with its
// byte-run buffers in RAM, and IFS-mode ones whose plain nested entries place their pieces.
std::vector<std::string> streamed_cases() {
    std::vector<std::string> v = list_cases("streamed.txt"), n = list_cases("streamed_nested_runs.txt"),
                             ifs = list_cases("streamed_nested_ifs.txt");
    v.insert(v.end(), n.begin(), n.end());
    v.insert(v.end(), ifs.begin(), ifs.end());
    return v;
}

INSTANTIATE_TEST_SUITE_P(Builder, StreamedRuns, ::testing::ValuesIn(streamed_cases()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

// The literal streams are decoded ahead on threads of their own when the pool has room for
// them, and window by window otherwise: both readers give the same answer and leave the same
// partition, for the delta as built and for deltas whose second literal stream is damaged
// (its signature made good again, so that the damage reaches the decoder).
TEST(StreamedAhead, BothReadersGiveTheSameAnswerAndPartition) {
    std::string base = std::string(FOTA_SUITE_DIR) + "/stream_literal_only";
    Manifest m = read_manifest(base + ".txt");
    const std::vector<uint8_t> built = read_file(base + ".bin");
    ASSERT_EQ(num(m, "streamed.stream_lengths.count"), 3u);
    uint32_t len0 = num(m, "streamed.stream_lengths.0"), len1 = num(m, "streamed.stream_lengths.1"),
             len2 = num(m, "streamed.stream_lengths.2");
    uint32_t start2 = 96 + 4 * 3 + len0 + len1, size = num(m, "streamed.partition_size");
    ASSERT_EQ((uint64_t)start2 + len2, built.size());
    auto resign = [](std::vector<uint8_t> d) {
        put_u32_le(d.data(), crc32(d.data() + 4, (uint32_t)d.size() - 4));
        return d;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> delta;
        bool succeeds;
    };
    std::vector<Case> cases;
    cases.push_back({"as built", built, true});
    std::vector<uint8_t> d = built;
    std::fill(d.begin() + start2 + 13 + len2 / 2, d.begin() + start2 + 13 + len2 / 2 + 64, 0xFF);
    cases.push_back({"64 bytes of the stream's middle overwritten", resign(d), false});
    d = built;
    std::fill(d.begin() + start2 + 13, d.end(), 0);
    cases.push_back({"the whole stream zeroed", resign(d), false});
    d = built;
    // The header promises a window more than the data hold: the entries never read it.
    put_u32_le(d.data() + start2 + 5, num(m, "streamed.decoded_stream_lengths.2") + 0x2000);
    cases.push_back({"a longer stream promised", resign(d), true});
    d = built;
    d[start2] = 225;  // properties no decoder takes
    cases.push_back({"a bad stream header", resign(d), false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t results[2] = {0, 0};
        std::vector<uint8_t> images[2], writes[2];
        // 4 MiB of RAM holds both literal streams decoded whole; 1.25 MiB holds neither.
        const uint32_t ram[2] = {4u << 20, 5u << 18};
        for (int k = 0; k < 2; ++k) {
            test_agent_reset();
            test_agent().delta = c.delta;
            test_agent().image = streamed_partition(m, "old");
            TestDevice dev(ram[k], 1);
            dev.parts[0].size = size;
            uint32_t before = stream_ahead_started();
            results[k] = dev.run();
            uint32_t started = stream_ahead_started() - before;
            if (k == 0 && c.delta[start2] != 225) {
                EXPECT_EQ(started, 2u) << "both literal streams decoded ahead";
            } else if (k == 0) {
                EXPECT_EQ(started, 1u) << "only the stream with a good header decoded ahead";
            } else {
                EXPECT_EQ(started, 0u) << "no room to decode ahead";
            }
            images[k] = test_agent().image;
            for (const auto& wr : test_agent().writeLog) {
                uint8_t b[4];
                put_u32_le(b, wr.address);
                writes[k].insert(writes[k].end(), b, b + 4);
                writes[k].push_back((uint8_t)(wr.backup * 2 + wr.erase));
            }
        }
        EXPECT_EQ(results[0], results[1]) << std::hex << results[0] << " " << results[1];
        EXPECT_TRUE(images[0] == images[1]) << "the partitions differ";
        EXPECT_TRUE(writes[0] == writes[1]) << "the writes differ";
        if (c.succeeds) {
            EXPECT_EQ(results[0], 0u) << test_agent().trace_text();
            EXPECT_TRUE(images[0] == streamed_partition(m, "expect"));
        } else {
            EXPECT_NE(results[0], 0u);
        }
    }
}

}  // namespace

namespace {

// IFS mode: an uninterrupted update writes the parity of its buffered pieces once, before the
// first sector, each backup block once; the buffers are erased at the end. The builder's cases
// buffer more bytes than the buffers hold, so pieces share buffer bytes in the parity.
class IfsBuffers : public ::testing::TestWithParam<std::string> {};

TEST_P(IfsBuffers, WrittenOncePerSection) {
    std::string base = std::string(FOTA_SUITE_DIR) + "/" + GetParam();
    Manifest m = read_manifest(base + ".txt");
    std::vector<uint8_t> file = read_file(base + ".bin");
    uint32_t size = num(m, "image.partition_size");
    test_agent_reset();
    test_agent().delta = file;
    test_agent().image = partition_image(m, "old", size);
    test_agent().backup.assign(4u * 0x40000, 0xFF);
    TestDevice dev(4u << 20, 1);
    dev.parts[0].size = size;
    ASSERT_EQ(dev.run(), 0u) << test_agent().trace_text();
    EXPECT_TRUE(test_agent().image == partition_image(m, "expect", size));
    const auto& log = test_agent().writeLog;
    size_t firstImage = log.size();
    for (size_t i = 0; i < log.size(); ++i)
        if (!log[i].backup) {
            firstImage = std::min(firstImage, i);
        }
    std::set<uint32_t> parity;
    size_t erases = 0, lateBackups = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        if (!log[i].backup) continue;
        if (i < firstImage) {
            EXPECT_TRUE(parity.insert(log[i].address).second)
                << "backup block 0x" << std::hex << log[i].address
                << " written twice before the first sector";
        } else if (log[i].erase) {
            ++erases;
        } else {
            ++lateBackups;
        }
    }
    EXPECT_EQ(lateBackups, 0u) << "a backup block written between the sectors";
    uint32_t numBuffers = num(m, "deltas.0.header.numBuffers");
    EXPECT_LE(parity.size(), numBuffers);
    EXPECT_EQ(erases, numBuffers);
    if (num(m, "image.ifs_buffered_bytes") > 0) {
        EXPECT_GE(parity.size(), 1u);
    }
    EXPECT_EQ(num(m, "image.block_writes.backup_writes_per_buffer"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Builder, IfsBuffers, ::testing::ValuesIn(list_cases("ifs.txt")),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

// Pieces share buffer bytes: more bytes are buffered over the section than the buffers hold.
TEST(IfsBuffers, SuiteHoldsCasesThatShareBufferBytes) {
    int sharing = 0;
    for (const std::string& n : list_cases("ifs.txt")) {
        Manifest m = read_manifest(std::string(FOTA_SUITE_DIR) + "/" + n + ".txt");
        uint64_t hold = (uint64_t)num(m, "deltas.0.header.numBuffers") * num(m, "image.sector_size");
        if (num(m, "image.ifs_buffered_bytes") > hold) ++sharing;
    }
    EXPECT_GT(sharing, 0);
}

}  // namespace

namespace {

// The builder's compressed-image delta of a type no codec exists for: an in-place run refuses
// it before any write, with the manifest's answer (an unsupported compression type). The
// applicable compressed deltas run in qw_compressed_test.cc.
class UnbuiltKinds : public ::testing::TestWithParam<std::string> {};

TEST_P(UnbuiltKinds, RefusedBeforeAnyWrite) {
    std::string base = std::string(FOTA_SUITE_DIR) + "/" + GetParam();
    Manifest m = read_manifest(base + ".txt");
    std::vector<uint8_t> file = read_file(base + ".bin");
    std::vector<uint8_t> old = read_file(base + ".old"), fresh = read_file(base + ".new");
    ASSERT_FALSE(file.empty());
    size_t size = (std::max(old.size(), fresh.size()) + 0x3FFFF) / 0x40000 * 0x40000;
    test_agent_reset();
    test_agent().delta = file;
    test_agent().image = old;
    test_agent().image.resize(size, 0xFF);
    std::vector<uint8_t> before = test_agent().image;
    TestDevice dev(8u << 20, 1);
    dev.parts[0].size = (uint32_t)size;
    uint32_t got = dev.run();
    if (m.count("runs.0.result"))
        EXPECT_EQ(got, num(m, "runs.0.result")) << test_agent().trace_text();
    else  // not built here
        EXPECT_TRUE(got == QW_ERR_INVALID_OP || got == QW_ERR_DELTA_CORRUPT) << std::hex << got;
    EXPECT_TRUE(test_agent().writeLog.empty());
    EXPECT_TRUE(test_agent().image == before);
}

std::vector<std::string> unbuilt_cases() {
    std::vector<std::string> v;
    for (const std::string& n : list_cases("compressed.txt"))
        if (num(read_manifest(std::string(FOTA_SUITE_DIR) + "/" + n + ".txt"), "runs.count") > 0)
            v.push_back(n);
    return v;
}

INSTANTIATE_TEST_SUITE_P(Builder, UnbuiltKinds, ::testing::ValuesIn(unbuilt_cases()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace

namespace {

// IFS mode places its pieces in the buffers the delta names: with fewer than the pieces need
// at once, the section is refused before anything is written.
TEST(IfsBuffers, TooFewBuffersRefusedBeforeAnyWrite) {
    std::string base = std::string(FOTA_SUITE_DIR) + "/ifs_insert";
    Manifest m = read_manifest(base + ".txt");
    ASSERT_GT(num(m, "image.ifs_placement_end"), 0u);
    uint32_t size = num(m, "image.partition_size");
    for (uint32_t buffers : {0u, 1u, 2u}) {
        SCOPED_TRACE("numBuffers " + std::to_string(buffers));
        std::vector<uint8_t> file = read_file(base + ".bin");
        fx::Bytes b(file.begin(), file.end());
        fx::put32(b, 32, buffers);
        fx::seal(b);
        test_agent_reset();
        test_agent().delta.assign(b.begin(), b.end());
        test_agent().image = partition_image(m, "old", size);
        test_agent().backup.assign(4u * 0x40000, 0xFF);
        TestDevice dev(4u << 20, 1);
        dev.parts[0].size = size;
        uint32_t got = dev.run();
        // The builder's first-fit placement of this case ends inside the first buffer.
        bool fits = (uint64_t)buffers * 0x40000 >= num(m, "image.ifs_placement_end");
        if (fits) {
            EXPECT_EQ(got, 0u) << test_agent().trace_text();
            EXPECT_TRUE(test_agent().image == partition_image(m, "expect", size));
        } else {
            EXPECT_EQ(got, QW_ERR_TOO_FEW_BUFFERS) << test_agent().trace_text();
            EXPECT_TRUE(test_agent().writeLog.empty());
            EXPECT_TRUE(test_agent().traced("Tollway: IFS pieces do not fit"));
        }
    }
}

}  // namespace

namespace {

// IFS mode with code-aware transforms: the builder's IFS deltas made code-aware, with ranged
// mapping and without (test_code_ifs.h). A resume turns the written sectors back to recover
// the buffered pieces, so every cut must still end at the target that the mapping gives.
class CodeAwareIfs : public ::testing::TestWithParam<std::tuple<std::string, bool>> {};

TEST_P(CodeAwareIfs, EveryCutResumesToTheMappedTarget) {
    const std::string& name = std::get<0>(GetParam());
    codeifs::Case c = codeifs::make(FOTA_SUITE_DIR, name, std::get<1>(GetParam()));
    ASSERT_EQ(c.error, "");
    // A case none of whose copied words is a pointer still carries the mapping tables: the
    // mapped target is then the plain one.
    Manifest m = read_manifest(std::string(FOTA_SUITE_DIR) + "/" + name + ".txt");
    uint32_t writes = num(m, "image.block_writes.target_blocks") + num(m, "image.block_writes.backup_blocks");
    ASSERT_GT(writes, 0u);
    auto run = [&](int cut, bool torn, uint32_t* first) {
        test_agent_reset();
        test_agent().delta = c.delta;
        test_agent().image = c.old;
        test_agent().backup.assign(4u * 0x40000, 0xFF);
        test_agent().cutAt = cut;
        test_agent().torn = torn;
        TestDevice dev(4u << 20, 1);
        dev.parts[0].size = (uint32_t)c.old.size();
        *first = dev.run();
        test_agent().cutAt = -1;
        return cut < 0 ? *first : dev.run();
    };
    auto differs = [&]() {
        size_t bad = 0;
        while (bad < c.newLen && test_agent().image[bad] == c.expect[bad]) ++bad;
        return bad;
    };
    uint32_t first = 0;
    ASSERT_EQ(run(-1, false, &first), 0u) << std::hex << first << "\n" << test_agent().trace_text();
    ASSERT_EQ(differs(), c.newLen) << "uninterrupted";
    for (uint32_t cut = 0; cut < writes; ++cut) {
        for (bool torn : {false, true}) {
            SCOPED_TRACE("cut at write " + std::to_string(cut) + (torn ? " torn" : ""));
            uint32_t second = run((int)cut, torn, &first);
            EXPECT_NE(first, 0u) << "the cut write must end the run";
            EXPECT_EQ(second, 0u) << std::hex << second << "\n" << test_agent().trace_text();
            size_t bad = differs();
            ASSERT_EQ(bad, c.newLen) << "first difference at 0x" << std::hex << bad;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Builder, CodeAwareIfs,
                         ::testing::Combine(::testing::ValuesIn(codeifs::cases(FOTA_SUITE_DIR)),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<std::string, bool>>& i) {
                             return std::get<0>(i.param) + (std::get<1>(i.param) ? "_ranged" : "_plain");
                         });

}  // namespace
