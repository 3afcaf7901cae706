// The engine against every case of the package builder's suite: each run of a manifest is
// one QW_jNX_Update call that must give the manifest's result (and trace), open exactly the
// deltas it lists, and never read past the file unless the case is a truncated one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qw_internal.h"
#include "qw_stream.h"
#include "test_agent.h"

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
            if (dev.parts[p].partition_type & 0xFF) dev.parts[p].mountPoint = (const qw_wchar*)mounts[p].c_str();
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
            EXPECT_EQ(got, num(m, k + "result")) << std::hex << "got 0x" << got << "\n" << test_agent().trace_text();
            if (!fromRead) EXPECT_FALSE(test_agent().readPastEnd) << "read up to " << test_agent().maxReadEnd;
        }
        if (m.count(k + "trace")) EXPECT_TRUE(test_agent().traced(m[k + "trace"])) << test_agent().trace_text();
        if (m.count(k + "validate") && m[k + "validate"] != "null" && num(m, k + "validate") != 0)
            EXPECT_EQ(got, num(m, k + "validate"));
        if (num(m, k + "matched.count")) EXPECT_TRUE(test_agent().traced("matches the device data\n"));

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

std::vector<std::string> image_cases() {
    std::vector<std::string> names;
    std::ifstream f(std::string(FOTA_SUITE_DIR) + "/images.txt");
    std::string n;
    while (std::getline(f, n))
        if (!n.empty()) names.push_back(n);
    return names;
}

// The six streams of the builder's image deltas, read through the stream layer: each must
// give the bytes the builder decoded (plain, LZMA-alone window by window or whole, block
// mode), and a broken stream must fail with the manifest's code.
class ImageStreams : public ::testing::TestWithParam<std::string> {};

alignas(16) uint8_t g_streamRam[4u << 20];

TEST_P(ImageStreams, ReadAsTheBuilderWroteThem) {
    std::string base = std::string(FOTA_SUITE_DIR) + "/" + GetParam();
    Manifest m = read_manifest(base + ".txt");
    if (!m.count("image.stream_mode")) GTEST_SKIP() << "multi-section delta: its per-section streams are not read by this test";
    std::vector<uint8_t> bin = read_file(base + ".bin");
    ASSERT_GE(bin.size(), 104u);
    test_agent_reset();
    test_agent().delta = bin;
    mem_set(&tqsG, 0, sizeof tqsG);
    tqsG.userCtx = &test_agent();
    mal_create(g_streamRam, sizeof g_streamRam);
    install_delta_reader();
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
    bool broken = num(m, "runs.0.result") != 0;
    for (uint32_t i = 0; i < 6; ++i) {
        uint32_t len = get_u32_le(d + at + 1 + 4 * i);
        EXPECT_EQ(len, num(m, "image.stream_lengths." + std::to_string(i)));
        DeltaStream s;
        stream_init(&s, i, mode, start, len);
        start += len;
        uint32_t r = stream_open(&s);
        if (broken && i == 3) {
            EXPECT_EQ(r, num(m, "runs.0.result")) << std::hex << r;
            EXPECT_EQ(tqsG.lastError, num(m, "runs.0.result"));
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
}

INSTANTIATE_TEST_SUITE_P(Builder, ImageStreams, ::testing::ValuesIn(image_cases()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
