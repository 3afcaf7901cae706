// End to end: the agent on simulated flash, from its start to the recorded restart.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "../engine/test_code_ifs.h"
#include "../engine/test_fs_delta.h"
#include "../engine/test_replan.h"
#include "e2e.h"
#include "test_cut_plan.h"

namespace fs = std::filesystem;

namespace {

const uint32_t kUnit = 0x40000;
const uint32_t UA_MARK_FAILED_WORD = 0xDEADFA11u;  // the failure mark of the recovery record

std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

uint32_t le32(const std::string& s, size_t off) {
    return (uint32_t)(uint8_t)s[off] | (uint32_t)(uint8_t)s[off + 1] << 8 |
           (uint32_t)(uint8_t)s[off + 2] << 16 | (uint32_t)(uint8_t)s[off + 3] << 24;
}

std::string pattern(size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = (char)(g() & 0xFF);
    return s;
}

std::string status_bytes(int32_t word3) {
    std::string s(40, '\xFF');
    s.replace(0, 4, std::string(4, '\0'));
    for (int i = 0; i < 4; ++i) s[12 + i] = (char)((uint32_t)word3 >> (8 * i));
    return s;
}

// A minimal PNG (8-bit RGB) written with zlib's stored blocks, so the test needs no encoder.
std::string tiny_png(int w, int h) {
    auto crc = [](const std::string& d) {
        uint32_t c = 0xFFFFFFFF;
        for (unsigned char b : d) {
            c ^= b;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        }
        return c ^ 0xFFFFFFFF;
    };
    auto be = [](uint32_t v) {
        return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
    };
    auto chunk = [&](const std::string& type, const std::string& data) {
        return be((uint32_t)data.size()) + type + data + be(crc(type + data));
    };
    std::string raw;
    for (int y = 0; y < h; ++y) {
        raw += '\0';
        for (int x = 0; x < w; ++x) raw += std::string{(char)(x * 255 / w), (char)(y * 255 / h), (char)0x80};
    }
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    std::string z = "\x78\x01";
    z += '\x01';
    z += (char)(raw.size() & 0xFF);
    z += (char)(raw.size() >> 8);
    z += (char)(~raw.size() & 0xFF);
    z += (char)((~raw.size() >> 8) & 0xFF);
    z += raw + be(b << 16 | a);
    std::string ihdr = be(w) + be(h) + std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", z) + chunk("IEND", "");
}

struct Clone {};

struct Phone {
    e2e::TempRoot root;
    std::map<std::string, std::string> env;
    std::string modem = pattern(4 * kUnit, 1);
    std::string kernel = pattern(2 * kUnit, 2);

    // A phone in the state of another: its devices and files copied, so that each power cut
    // of a sweep starts from one phone made once.
    Phone(const Phone& from, Clone) : env(from.env), modem(from.modem), kernel(from.kernel) {
        fs::copy(from.root.path(), root.path(),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }

    explicit Phone(int32_t status_word3 = 0, const std::string& modem_image = "") {
        env = {{"PLATFORM_TIME_SCALE", "1000"}};
        if (!modem_image.empty()) modem = modem_image;
        root.write_file("/tmp/modem.img", modem);
        root.write_file("/tmp/kernel.img", kernel);
        make({"qfl", "/dev/block/qfl5", "--image", root.file("/tmp/modem.img")});
        make({"qfl", "/dev/block/qfl7", "--image", root.file("/tmp/kernel.img")});
        make({"qfl", "/dev/block/qfl8", "--units", "4"});
        make({"qfl", "/dev/block/qfl2", "--units", "1"});
        make({"qfl", "/dev/block/qfl3", "--units", "1"});
        make({"fb", "/dev/graphics/fb0", "--xres", "480", "--yres", "800", "--bpp", "32", "--frames"});
        make({"tty", "/dev/tty0"});
        root.write_file("/mnt/.wvs/fota_reboot", "FOTA_BOOT");
        root.write_file("/data/fota/fota.status", status_bytes(status_word3));
        root.write_file("/sbin/fota_logo.png", tiny_png(120, 60));
        fs::create_directories(root.file("/system/bin"));
        fs::copy_file(AGENT_BIN, root.file("/system/bin/tollway_ua"));
        fs::create_directories(root.file("/cache"));
    }
    void make(std::vector<std::string> args) {
        args.insert(args.begin(), MAKE_BIN);
        std::string out;
        ASSERT_EQ(e2e::run(root, args, &out), 0) << out;
    }
    void delta(const std::string& name, const std::string& suite_case) {
        fs::copy_file(std::string(FOTA_SUITE_DIR) + "/" + suite_case + ".bin",
                      root.file("/data/fota/delta." + name), fs::copy_options::overwrite_existing);
    }
    int run(std::map<std::string, std::string> extra = {}, std::string* out = nullptr) {
        auto e = env;
        for (auto& [k, v] : extra) e[k] = v;
        std::string o;
        int code = e2e::run(root, {root.file("/system/bin/tollway_ua")}, &o, e);
        if (out) *out = o;
        return code;
    }
    std::string status() { return root.read_file("/data/fota/fota.status"); }
    uint32_t mark() {
        std::string p = root.read_file("/dev/block/qfl8");
        return le32(p, p.size() - 4096);
    }
    std::string reboots() { return root.read_file("/data/.platform/reboot"); }
};

TEST(AgentE2E, NoDeltaFailsWith410AndRestarts) {
    Phone ph;
    std::string out;
    ASSERT_EQ(ph.run({}, &out), 0) << out;
    std::string s = ph.status();
    EXPECT_EQ(s.substr(0, 4), "FAIL");
    EXPECT_EQ(le32(s, 4), 410u);
    EXPECT_EQ(ph.root.read_file("/mnt/.wvs/fota_reboot"), "NORM_BOOT");
    EXPECT_EQ(ph.reboots(), "reboot fota_done\n");
    EXPECT_NE(out.find("Tollway Update Agent 7,0,15,51"), std::string::npos) << out;
}

TEST(AgentE2E, ModemUpdatedWithBackupMarksAndCleanup) {
    Phone ph;
    ph.delta("modem", "delta_ok_empty");
    std::string out;
    ASSERT_EQ(ph.run({}, &out), 0) << out;
    std::string s = ph.status();
    EXPECT_EQ(s.substr(0, 8), std::string("DONE\0\0\0\0", 8)) << out;
    EXPECT_EQ(ph.root.read_file("/mnt/.wvs/fota_reboot"), "NORM_BOOT");
    EXPECT_EQ(ph.reboots(), "reboot fota_done\n");
    EXPECT_FALSE(ph.root.exists("/data/fota/delta.modem"));
    EXPECT_FALSE(ph.root.exists("/data/fota/backup.modem"));
    EXPECT_FALSE(ph.root.exists("/data/fota/fota_modem"));
    EXPECT_EQ(ph.mark(), 0xFFFFFFFFu);
    EXPECT_EQ(ph.root.read_file("/dev/block/qfl5"), ph.modem);
    // The kernel log shows the steps in order.
    auto lines = ph.root.log_lines();
    std::string all;
    for (auto& l : lines) all += l + "\n";
    size_t backup = all.find("UA/(backup_block_file)  done");
    size_t result = all.find("return value from QW_jNX_Update: 0x0");
    ASSERT_NE(backup, std::string::npos) << all;
    ASSERT_NE(result, std::string::npos);
    EXPECT_LT(backup, all.rfind("return value from QW_jNX_Update: 0x0"));
    // Progress frames were drawn: the logo from the top-left corner, the bar, the percentage.
    std::vector<std::string> frames;
    for (auto& e : fs::directory_iterator(ph.root.file("/dev/graphics/fb0.frames")))
        frames.push_back(e.path());
    std::sort(frames.begin(), frames.end());
    ASSERT_GE(frames.size(), 2u);
    auto pixel = [](const std::string& f, int x, int y) { return le32(f, (size_t)(x + y * 480) * 4); };
    std::string first = slurp(frames.front()), last = slurp(frames.back());
    EXPECT_EQ(pixel(first, 10, 10), (uint32_t)((10 * 255 / 120) << 16 | (10 * 255 / 60) << 8 | 0x80));
    EXPECT_EQ(pixel(first, 20, 280), 0x2D2D2Du);  // bar frame
    EXPECT_EQ(pixel(first, 30, 282), 0x2D2D2Du);  // empty bar at 0 %
    EXPECT_EQ(pixel(last, 30, 282), 0x1414FFu);   // filled
    EXPECT_EQ(pixel(last, 458, 282), 0x1414FFu);  // 100 % reaches the frame's inner right edge
    // The percent text sits in rows 259-277 left of the bar's right end, in its own colour.
    int text_pixels = 0;
    for (int y = 259; y <= 277; ++y)
        for (int x = 400; x < 460; ++x) text_pixels += pixel(last, x, y) == 0xC8C8C8u;
    EXPECT_GT(text_pixels, 20);
}

TEST(AgentE2E, VerifyFailureWritesNothing) {
    Phone ph;
    ph.delta("modem", "delta_bad_sig");
    std::string before_qfl8 = ph.root.read_file("/dev/block/qfl8");
    std::string out;
    ASSERT_EQ(ph.run({}, &out), 0) << out;
    std::string s = ph.status();
    EXPECT_EQ(s.substr(0, 4), "FAIL");
    EXPECT_EQ(le32(s, 4), 409u);
    EXPECT_EQ(ph.root.read_file("/dev/block/qfl5"), ph.modem);
    EXPECT_EQ(ph.root.read_file("/dev/block/qfl8"), before_qfl8);
    EXPECT_TRUE(ph.root.exists("/data/fota/delta.modem"));
    EXPECT_FALSE(ph.root.exists("/data/fota/backup.modem"));
}

TEST(AgentE2E, FailedBackupStopsBeforeThePartitionIsTouched) {
    Phone ph;
    ph.delta("modem", "delta_ok_empty");
    std::string out;
    // Every page read fails from the first one of the update pass's backup on.
    ASSERT_EQ(ph.run({{"FLASH_SIM_FAIL_READ", "1-"}}, &out), 0) << out;
    std::string s = ph.status();
    EXPECT_EQ(s.substr(0, 4), "FAIL");
    EXPECT_EQ(le32(s, 4), 409u);
    EXPECT_EQ(ph.root.read_file("/dev/block/qfl5"), ph.modem);
    EXPECT_TRUE(ph.root.exists("/data/fota/delta.modem"));
}

TEST(AgentE2E, RecoveryCommandIsHandedOver) {
    Phone ph;
    ph.delta("kernel", "delta_ok_empty");
    ph.root.write_file("/data/fota/command", "--update_package=/cache/x.zip\n");
    std::string before = ph.status();
    std::string out;
    ASSERT_EQ(ph.run({}, &out), 0) << out;
    EXPECT_EQ(ph.root.read_file("/cache/recovery/command"), "--update_package=/cache/x.zip\n");
    EXPECT_FALSE(ph.root.exists("/data/fota/command"));
    EXPECT_EQ(ph.reboots(), "reboot recovery\n");
    EXPECT_EQ(ph.status(), before);
    EXPECT_EQ(ph.root.read_file("/mnt/.wvs/fota_reboot"), "FOTA_BOOT");
}

TEST(AgentE2E, FirstRunCopiesItselfAndContinuesInTheCopy) {
    Phone ph(-1);
    std::string out;
    ASSERT_EQ(ph.run({}, &out), 0) << out;
    EXPECT_TRUE(ph.root.exists("/system/bin/tollway_ua_new"));
    EXPECT_EQ(le32(ph.status(), 12), 0u);
    EXPECT_FALSE(ph.root.log_lines_with("ARGV[0]: /system/bin/tollway_ua_new").empty()) << out;
    EXPECT_EQ(ph.root.read_file("/mnt/.wvs/fota_reboot"), "NORM_BOOT");
    EXPECT_EQ(le32(ph.status(), 4), 410u);
}

// The writes of a run logged in ph (FLASH_SIM_WRITE_LOG), told apart by whose they are.
std::vector<cutplan::Write> logged_writes(const Phone& ph, const std::string& log,
                                          const std::set<std::string>& updated) {
    cutplan::Layout l;
    l.updated = updated;
    std::error_code ec;
    std::string real = fs::canonical(ph.root.path(), ec).string();
    return cutplan::parse(log, {ph.root.path(), real}, l);
}

// The phone starts the agent again after a cut until a run has set the boot-mode word back
// to a normal boot: a few restarts at most.
void resume(Phone& ph, std::string* out) {
    for (int again = 0; again < 3 && ph.root.read_file("/mnt/.wvs/fota_reboot") != "NORM_BOOT"; ++again)
        ASSERT_EQ(ph.run({}, out), 0) << *out;
}

// After a cut: the agent started again unless the run had already set the boot-mode word
// back to a normal boot, then the phone as an uncut run leaves it.
void ends_as_uncut(Phone& ph, const std::string& reference_status, const std::string& what) {
    std::string out;
    if (ph.root.read_file("/mnt/.wvs/fota_reboot") != "NORM_BOOT") {
        int again = ph.run({}, &out);
        ASSERT_EQ(again, 0) << what << out;
    }
    EXPECT_EQ(ph.root.read_file("/dev/block/qfl5"), ph.modem) << what;
    EXPECT_EQ(ph.root.read_file("/dev/block/qfl7"), ph.kernel) << what;
    EXPECT_EQ(ph.status().substr(0, 8), reference_status.substr(0, 8)) << what << out;
    EXPECT_EQ(ph.mark(), 0xFFFFFFFFu) << what;
    EXPECT_FALSE(ph.root.exists("/data/fota/delta.modem")) << what;
    EXPECT_FALSE(ph.root.exists("/data/fota/delta.kernel")) << what;
}

// Power cut after every write of the agent's own (partition backups, recovery marks, status
// record, boot-mode word, its work files), whole and torn, over a modem and a kernel update;
// and chained at a few of them, the resume cut once more, torn, in the middle of its own
// writes: the run started again ends where an uninterrupted run ends.
TEST(AgentE2E, PowerCutAtEveryWriteResumes) {
    Phone tmpl;
    tmpl.delta("modem", "delta_ok_empty");
    tmpl.delta("kernel", "delta_ok_empty");
    const std::set<std::string> updated = {"/dev/block/qfl5", "/dev/block/qfl7"};
    std::string reference_status;
    std::vector<cutplan::Write> ws;
    {
        Phone ph(tmpl, Clone{});
        std::string log = ph.root.file("/tmp/writes.log");
        ASSERT_EQ(ph.run({{"FLASH_SIM_WRITE_LOG", log}}), 0);
        ws = logged_writes(ph, slurp(log), updated);
        reference_status = ph.status();
        ASSERT_EQ(reference_status.substr(0, 4), "DONE");
    }
    std::vector<unsigned long> own = cutplan::own_writes(ws);
    ASSERT_GT(own.size(), 5u);
    ASSERT_EQ(cutplan::uncut(
                  ws, own,
                  {cutplan::kBackup, cutplan::kMark, cutplan::kStatus, cutplan::kBoot, cutplan::kAgentFile}),
              "");
    for (const cutplan::Cut& c : cutplan::whole_and_torn(ws, own)) {
        std::string what = "cut after write " + std::to_string(c.k) + (c.torn ? " (torn)" : "");
        Phone ph(tmpl, Clone{});
        ASSERT_EQ(ph.run({{"FLASH_SIM_CUT_AFTER", std::to_string(c.k)},
                          {"FLASH_SIM_CUT_TORN", c.torn ? "1" : "0"}}),
                  86)
            << what;
        ends_as_uncut(ph, reference_status, what);
    }
    // Chained, at the first recovery mark, the middle own write and the last recovery mark.
    std::vector<unsigned long> marks;
    for (const auto& w : ws)
        if (w.cls == cutplan::kMark) marks.push_back(w.n);
    ASSERT_FALSE(marks.empty());
    for (unsigned long k : {marks.front(), own[own.size() / 2], marks.back()}) {
        Phone ph(tmpl, Clone{});
        ASSERT_EQ(ph.run({{"FLASH_SIM_CUT_AFTER", std::to_string(k)}}), 86);
        if (ph.root.read_file("/mnt/.wvs/fota_reboot") == "NORM_BOOT") continue;  // nothing to resume
        unsigned long again = 0;
        {
            Phone probe(ph, Clone{});
            std::string log = probe.root.file("/tmp/resume.log");
            ASSERT_EQ(probe.run({{"FLASH_SIM_WRITE_LOG", log}}), 0);
            auto rown = cutplan::own_writes(logged_writes(probe, slurp(log), updated));
            ASSERT_FALSE(rown.empty());
            again = rown[rown.size() / 2];
        }
        std::string what = "cut after write " + std::to_string(k) + ", its resume after write " +
                           std::to_string(again) + " (torn)";
        ASSERT_EQ(ph.run({{"FLASH_SIM_CUT_AFTER", std::to_string(again)}, {"FLASH_SIM_CUT_TORN", "1"}}), 86)
            << what;
        ends_as_uncut(ph, reference_status, what);
    }
}

// A raw partition updated in place from image deltas of the package builder: the result
// equals the builder's expected image, also when the power fails after any write.
std::string suite_file(const std::string& name) {
    return slurp(std::string(FOTA_SUITE_DIR) + "/" + name);
}

// The partition before the update: the old image padded with 0xFF to the partition's size.
std::string old_partition(const std::string& c) {
    std::string old = suite_file(c + ".old");
    size_t size = suite_file(c + ".expect").size();
    if (old.size() < size) old.append(size - old.size(), '\xFF');
    return old;
}

class InPlace : public ::testing::TestWithParam<const char*> {};

TEST_P(InPlace, ModemEqualsTheTargetAfterAnUninterruptedRun) {
    std::string c = GetParam();
    Phone ph(0, old_partition(c));
    ph.delta("modem", c);
    std::string out;
    ASSERT_EQ(ph.run({}, &out), 0) << out;
    EXPECT_EQ(ph.status().substr(0, 8), std::string("DONE\0\0\0\0", 8)) << out;
    EXPECT_TRUE(ph.root.read_file("/dev/block/qfl5") == suite_file(c + ".expect"));
}

INSTANTIATE_TEST_SUITE_P(Builder, InPlace,
                         ::testing::Values("img_identical", "img_literal_only", "img_small_edits",
                                           "img_moves_within_sector", "img_insert", "img_delete",
                                           "img_swap_sectors", "img_rotate", "img_shrink", "img_grow",
                                           "ifs_small_edits", "ifs_insert", "ifs_swap_sectors", "ifs_rotate",
                                           "ifs_shrink", "ifs_grow", "stream_delete", "stream_insert",
                                           "stream_apart", "stream_literal_only", "stream_shrink"));

// Hostile deltas: a builder's delta damaged on purpose and resealed by the builder (written
// apart from the engine), so that every package and delta CRC is right again and only the
// deeper checks can tell. Each run must end with a failure status and result code, never
// with DONE (save damage in bytes the engine never reads, which must then give the right
// image); where the verify pass can tell, the partition is as it was, else the failure
// mark is set; and the next start of the agent ends the same way instead of looping. The
// verify pass (source check and dry run) tells for every failing one: damaged streams and
// signatures give 409 (the dry run's sector check) or 404 (the target signature), sizes and
// offsets the partition cannot hold 405, counts past the delta 502 (no room for them).
struct Hostile {
    const char* name;
    const char* base;  // builder case the delta comes from
    // What is done to the delta's bytes (D: where the image delta starts in the file).
    enum Kind { kFlipStream, kWord, kPackageWord } kind;
    uint32_t at;        // stream number (kFlipStream) or byte offset from D / from the file start
    uint32_t value;     // the word written (kWord, kPackageWord)
    bool verify_tells;  // the verify pass refuses it: nothing is written
    uint32_t code;      // the status record's result code
};

void PrintTo(const Hostile& h, std::ostream* os) {
    *os << h.name;
}

void put_le32(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (char)(v >> (8 * i));
}

const Hostile kHostile[] = {
    // Flipped bits in each stream kind (last byte of the stream), plain, LZMA and block mode.
    {"literal_stream", "img_small_edits", Hostile::kFlipStream, 0, 0, true, 409},
    {"add_stream", "img_small_edits", Hostile::kFlipStream, 1, 0, true, 409},
    {"move_stream", "img_small_edits", Hostile::kFlipStream, 2, 0, true, 409},
    {"order_stream", "img_small_edits", Hostile::kFlipStream, 3, 0, true, 409},
    {"map_stream", "img_small_edits", Hostile::kFlipStream, 5, 0, true, 409},
    {"lzma_map_stream", "img_lzma_whole", Hostile::kFlipStream, 5, 0, true, 409},
    // Stream 4 is not read by this build: the damage cannot change the image, which comes
    // out right (code 0: DONE with the builder's expected partition).
    {"lzma_unread_stream", "img_lzma_whole", Hostile::kFlipStream, 4, 0, false, 0},
    {"cross_buffer_order_stream", "img_swap_sectors", Hostile::kFlipStream, 3, 0, true, 409},
    {"cross_buffer_move_stream", "img_swap_sectors", Hostile::kFlipStream, 2, 0, true, 409},
    {"lzma_literal_stream", "img_lzma_whole", Hostile::kFlipStream, 0, 0, true, 409},
    {"lzma_order_stream", "img_lzma_whole", Hostile::kFlipStream, 3, 0, true, 409},
    {"block_literal_stream", "img_block_mode", Hostile::kFlipStream, 0, 0, true, 409},
    {"package_literal_stream", "pkg_image", Hostile::kFlipStream, 0, 0, true, 409},
    // Target signature wrong, 0, all ones.
    {"target_sig_wrong", "img_small_edits", Hostile::kWord, 100, 0x12345678, true, 404},
    {"target_sig_zero", "img_small_edits", Hostile::kWord, 100, 0, true, 404},
    {"target_sig_ones", "img_small_edits", Hostile::kWord, 100, 0xFFFFFFFF, true, 404},
    {"target_sig_ones_cross", "img_swap_sectors", Hostile::kWord, 100, 0xFFFFFFFF, true, 404},
    // Target size 0 (header and size record) and beyond the 1 MiB partition.
    {"target_size_zero", "img_small_edits", Hostile::kWord, 52, 0, true, 405},
    {"target_len_zero", "img_small_edits", Hostile::kWord, 92, 0, true, 405},
    {"target_size_past_partition", "img_small_edits", Hostile::kWord, 52, 0x140000, true, 405},
    {"target_len_past_partition", "img_small_edits", Hostile::kWord, 92, 0x140000, true, 405},
    // Source and target lengths at the edges of 32 bits.
    {"source_len_7fffffff", "img_small_edits", Hostile::kWord, 88, 0x7FFFFFFF, true, 405},
    {"source_len_80000000", "img_small_edits", Hostile::kWord, 88, 0x80000000, true, 405},
    {"source_len_ffffffff", "img_small_edits", Hostile::kWord, 88, 0xFFFFFFFF, true, 405},
    {"source_size_7fffffff", "img_small_edits", Hostile::kWord, 48, 0x7FFFFFFF, true, 405},
    {"source_size_ffffffff", "img_small_edits", Hostile::kWord, 48, 0xFFFFFFFF, true, 405},
    {"target_len_7fffffff", "img_small_edits", Hostile::kWord, 92, 0x7FFFFFFF, true, 405},
    {"target_len_80000000", "img_small_edits", Hostile::kWord, 92, 0x80000000, true, 405},
    {"target_len_ffffffff", "img_small_edits", Hostile::kWord, 92, 0xFFFFFFFF, true, 405},
    {"target_size_80000000", "img_small_edits", Hostile::kWord, 52, 0x80000000, true, 405},
    // Offsets and counts past the package.
    {"source_offset_past", "img_small_edits", Hostile::kWord, 40, 0x7FFFFFFF, true, 405},
    {"target_offset_past", "img_small_edits", Hostile::kWord, 44, 0xFFFFF000, true, 405},
    {"stream_length_past", "img_small_edits", Hostile::kWord, 105, 0x7FFFFFF0, true, 502},
    {"ignore_ranges_past", "img_small_edits", Hostile::kWord, 24, 0x10000000, true, 502},
    {"internal_buffers_past", "img_small_edits", Hostile::kWord, 36, 0x4000, true, 502},
    {"package_delta_offset_past", "pkg_image", Hostile::kPackageWord, 0x6C + 20, 0x7FFFFFF0, true, 409},
    {"package_delta_size_past", "pkg_image", Hostile::kPackageWord, 0x6C + 24, 0x7FFFFFF0, true, 409},
};

class HostileDelta : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileDelta, EndsInAFailureAndNeverInDone) {
    const Hostile& h = GetParam();
    std::string c = h.base;
    std::string bytes = suite_file(c + ".bin");
    std::string manifest = suite_file(c + ".txt");
    size_t d = 0;
    size_t at = manifest.find("\ndeltas.0.offset ");
    ASSERT_NE(at, std::string::npos);
    d = strtoul(manifest.c_str() + at + 17, nullptr, 0);
    switch (h.kind) {
        case Hostile::kFlipStream: {
            size_t pos = d + 104 + 1;  // no ignored ranges, no internal buffers: lengths at 105
            uint64_t start = d + 104 + 25;
            for (uint32_t k = 0; k < h.at; ++k) start += le32(bytes, pos + 4 * k);
            uint32_t len = le32(bytes, pos + 4 * h.at);
            ASSERT_GT(len, 0u);
            ASSERT_LE(start + len, bytes.size());
            bytes[start + len - 1] ^= 0x10;
            break;
        }
        case Hostile::kWord:
            put_le32(bytes, d + h.at, h.value);
            break;
        case Hostile::kPackageWord:
            put_le32(bytes, h.at, h.value);
            break;
    }
    Phone ph(0, old_partition(c));
    ph.root.write_file("/tmp/damaged.bin", bytes);
    std::string out;
    ASSERT_EQ(e2e::run(ph.root,
                       {"/usr/bin/python3", FOTA_PKGBUILD, "reseal", ph.root.file("/tmp/damaged.bin"), "-o",
                        ph.root.file("/data/fota/delta.modem")},
                       &out),
              0)
        << out;
    const std::string before = ph.root.read_file("/dev/block/qfl5");
    ASSERT_EQ(ph.run({}, &out), 0) << out;
    std::string s = ph.status();
    if (h.code == 0) {
        EXPECT_EQ(s.substr(0, 8), std::string("DONE\0\0\0\0", 8)) << out;
        EXPECT_TRUE(ph.root.read_file("/dev/block/qfl5") == suite_file(c + ".expect"));
        return;
    }
    EXPECT_EQ(s.substr(0, 4), "FAIL") << out;
    uint32_t code = le32(s, 4);
    EXPECT_EQ(code, h.code) << out;
    EXPECT_TRUE(ph.root.exists("/data/fota/delta.modem")) << "the delta is kept for diagnosis";
    EXPECT_EQ(ph.root.read_file("/mnt/.wvs/fota_reboot"), "NORM_BOOT");
    if (h.verify_tells) {
        EXPECT_TRUE(ph.root.read_file("/dev/block/qfl5") == before) << "the verify pass must refuse it";
    } else if (ph.root.read_file("/dev/block/qfl5") != before) {
        EXPECT_EQ(ph.mark(), UA_MARK_FAILED_WORD);
    }
    // The next start ends the same way.
    ph.root.write_file("/mnt/.wvs/fota_reboot", "FOTA_BOOT");
    ASSERT_EQ(ph.run({}, &out), 0) << out;
    EXPECT_EQ(ph.status().substr(0, 4), "FAIL") << out;
    EXPECT_EQ(ph.root.read_file("/mnt/.wvs/fota_reboot"), "NORM_BOOT");
}

INSTANTIATE_TEST_SUITE_P(Resealed, HostileDelta, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<Hostile>& i) {
                             return std::string(i.param.name);
                         });

// A delta that is not a regular file (a FIFO here) must not hold the agent: it is refused
// with a log line and the run ends with a failure.
TEST(AgentE2E, DeltaThatIsNotARegularFileIsRefused) {
    Phone ph;
    ASSERT_EQ(mkfifo(ph.root.file("/data/fota/delta.modem").c_str(), 0644), 0);
    std::string out;
    ASSERT_EQ(
        e2e::run(ph.root, {ph.root.file("/system/bin/tollway_ua")}, &out, ph.env, std::chrono::seconds(60)),
        0)
        << out;
    EXPECT_FALSE(ph.root.log_lines_with("/data/fota/delta.modem is not a regular file").empty()) << out;
    EXPECT_EQ(ph.status().substr(0, 4), "FAIL");
    EXPECT_EQ(le32(ph.status(), 4), 409u);
    EXPECT_EQ(ph.root.read_file("/dev/block/qfl5"), ph.modem);
    EXPECT_EQ(ph.root.read_file("/mnt/.wvs/fota_reboot"), "NORM_BOOT");
}

// A status record that cannot be written (a directory in its place) is not lost silently:
// the log says so and the agent's exit code is not 0.
TEST(AgentE2E, StatusThatCannotBeWrittenIsReported) {
    Phone ph;
    ph.delta("modem", "delta_bad_sig");
    fs::remove(ph.root.file("/data/fota/fota.status"));
    fs::create_directories(ph.root.file("/data/fota/fota.status"));
    std::string out;
    EXPECT_EQ(ph.run({}, &out), 3) << out;
    EXPECT_FALSE(ph.root.log_lines_with("result 409 could not be stored in /data/fota/fota.status").empty())
        << out;
    EXPECT_FALSE(ph.root.log_lines_with("could not be written in this run").empty());
    EXPECT_EQ(ph.root.read_file("/mnt/.wvs/fota_reboot"), "NORM_BOOT");
    EXPECT_EQ(ph.reboots(), "reboot fota_done\n");
}

// A boot word that asks for the agent's new copy when there is none: logged, and the
// pending update is done by the running agent instead of being skipped.
TEST(AgentE2E, MissingNewCopyIsLoggedAndTheUpdateGoesOn) {
    const std::string c = "img_small_edits";
    Phone ph(0, old_partition(c));
    ph.delta("modem", c);
    ph.root.write_file("/mnt/.wvs/fota_reboot", "FOTA_UAUP");
    std::string out;
    ASSERT_EQ(ph.run({}, &out), 0) << out;
    EXPECT_FALSE(ph.root.log_lines_with("/system/bin/tollway_ua_new is missing or cannot start").empty())
        << out;
    EXPECT_EQ(ph.status().substr(0, 8), std::string("DONE\0\0\0\0", 8)) << out;
    EXPECT_TRUE(ph.root.read_file("/dev/block/qfl5") == suite_file(c + ".expect"));
    EXPECT_FALSE(ph.root.exists("/data/fota/delta.modem"));
}

using Holds = std::function<void(Phone& ph, const std::string& what, const std::string& out)>;

// A builder case's power cuts through the agent, each from a copy of the phone made for the
// update (never run itself), whose uncut run in `logged` wrote `log`: at every sector boundary
// of the update and at the agent's marks around it, whole and torn; then once chained, cut at
// the middle sector and its resume cut again, torn, at the resume's own middle sector. Every
// run ends "DONE" holding the target. (Every other write of the engine is cut by the
// engine's own tests.)
void sweep_sector_boundaries(const Phone& tmpl, const Phone& logged, const std::string& log,
                             const Holds& holds) {
    auto ws = logged_writes(logged, log, {"/dev/block/qfl5"});
    auto cuts = cutplan::sector_boundaries(ws);
    ASSERT_EQ(cutplan::uncut(ws, cuts, {cutplan::kSector, cutplan::kMark}), "");
    auto ends_done = [&](Phone& ph, const std::string& what) {
        std::string out;
        resume(ph, &out);
        holds(ph, what, out);
        EXPECT_EQ(ph.status().substr(0, 4), "DONE") << what << out;
    };
    for (const cutplan::Cut& c : cutplan::whole_and_torn(ws, cuts)) {
        std::string what = "cut after write " + std::to_string(c.k) + (c.torn ? " (torn)" : "");
        SCOPED_TRACE(what);
        Phone ph(tmpl, Clone{});
        ASSERT_EQ(ph.run({{"FLASH_SIM_CUT_AFTER", std::to_string(c.k)},
                          {"FLASH_SIM_CUT_TORN", c.torn ? "1" : "0"}}),
                  86);
        ends_done(ph, what);
    }
    unsigned long mid = cutplan::middle_sector(ws), again = 0;
    ASSERT_GT(mid, 0u);
    Phone ph(tmpl, Clone{});
    ASSERT_EQ(ph.run({{"FLASH_SIM_CUT_AFTER", std::to_string(mid)}}), 86);
    {
        Phone probe(ph, Clone{});
        std::string path = probe.root.file("/tmp/resume.log"), out;
        ASSERT_EQ(probe.run({{"FLASH_SIM_WRITE_LOG", path}}, &out), 0) << out;
        auto rs = logged_writes(probe, slurp(path), {"/dev/block/qfl5"});
        again = cutplan::middle_sector(rs);
        if (!again && !rs.empty()) again = rs[rs.size() / 2].n;
    }
    ASSERT_GT(again, 0u);
    std::string what = "cut after write " + std::to_string(mid) + ", its resume after write " +
                       std::to_string(again) + " (torn)";
    SCOPED_TRACE(what);
    ASSERT_EQ(ph.run({{"FLASH_SIM_CUT_AFTER", std::to_string(again)}, {"FLASH_SIM_CUT_TORN", "1"}}), 86);
    ends_done(ph, what);
}

class PowerCut : public ::testing::TestWithParam<const char*> {};

// A plain in-place delta, IFS-mode ones (the parity of the buffered pieces written once) and
// streamed ones (nothing records their progress: the partition backup taken before the update
// gives the source back).
TEST_P(PowerCut, InPlaceUpdateSurvivesAPowerCutAtEveryWrite) {
    const std::string c = GetParam();
    const std::string old_img = old_partition(c), expect = suite_file(c + ".expect");
    Phone tmpl(0, old_img);
    tmpl.delta("modem", c);
    Phone ph(tmpl, Clone{});
    std::string log = ph.root.file("/tmp/writes.log");
    ASSERT_EQ(ph.run({{"FLASH_SIM_WRITE_LOG", log}}), 0);
    ASSERT_TRUE(ph.root.read_file("/dev/block/qfl5") == expect);
    sweep_sector_boundaries(tmpl, ph, slurp(log),
                            [&](Phone& p, const std::string& what, const std::string& out) {
                                EXPECT_TRUE(p.root.read_file("/dev/block/qfl5") == expect) << what << out;
                            });
}

INSTANTIATE_TEST_SUITE_P(Builder, PowerCut,
                         ::testing::Values("img_swap_sectors", "ifs_insert", "ifs_small_edits",
                                           "stream_insert", "stream_apart"));

// Compressed-image deltas (cramfs): the partition holds both images in whole sectors; after
// the update its first bytes are the target image, which fsck.cramfs accepts.
std::string compressed_partition(const std::string& c) {
    std::string old = suite_file(c + ".old"), target = suite_file(c + ".new");
    size_t size = (std::max(old.size(), target.size()) + kUnit - 1) / kUnit * kUnit;
    old.append(size - old.size(), '\xFF');
    return old;
}

bool holds_cramfs_target(Phone& ph, const std::string& c, std::string* why) {
    std::string part = ph.root.read_file("/dev/block/qfl5"), target = suite_file(c + ".new");
    if (part.compare(0, target.size(), target) != 0) {
        *why = "partition is not the target image";
        return false;
    }
    ph.root.write_file("/tmp/cramfs.img", target);
    std::string cmd = "fsck.cramfs '" + ph.root.file("/tmp/cramfs.img") + "' 2>&1";
    int rc = std::system(cmd.c_str());
    if (rc != 0) *why = "fsck.cramfs refused the image";
    return rc == 0;
}

// The builder's compressed deltas keep no backup buffers; written in place sector by sector
// they go with two buffers that keep each overwritten sector for two ranks and one that keeps
// the first sector.
void compressed_delta(Phone& ph, const std::string& c) {
    std::string bytes = suite_file(c + ".bin");
    replan::Bytes d(bytes.begin(), bytes.end()), planned = replan::in_place(d, 2, true);
    ASSERT_FALSE(planned.empty());
    ph.root.write_file("/data/fota/delta.modem", std::string(planned.begin(), planned.end()));
}

class Compressed : public ::testing::TestWithParam<const char*> {};

TEST_P(Compressed, UpdateInPlaceGivesTheTargetImage) {
    std::string c = GetParam(), out, why;
    Phone ph(0, compressed_partition(c));
    compressed_delta(ph, c);
    ASSERT_EQ(ph.run({}, &out), 0) << out;
    EXPECT_EQ(ph.status().substr(0, 8), std::string("DONE\0\0\0\0", 8)) << out;
    EXPECT_TRUE(holds_cramfs_target(ph, c, &why)) << why << out;
    EXPECT_FALSE(ph.root.exists("/data/fota/delta.modem"));
}

// A run cut at a write goes on from where the sector signatures say the section stands, with
// the overwritten source sectors taken back from the backup buffers.
TEST_P(Compressed, PowerCutAtEveryWriteEndsWithTheTarget) {
    const std::string c = GetParam(), old_img = compressed_partition(c);
    Phone tmpl(0, old_img);
    compressed_delta(tmpl, c);
    Phone ph(tmpl, Clone{});
    std::string path = ph.root.file("/tmp/writes.log"), out, why;
    ASSERT_EQ(ph.run({{"FLASH_SIM_WRITE_LOG", path}}, &out), 0) << out;
    ASSERT_TRUE(holds_cramfs_target(ph, c, &why)) << why << out;
    sweep_sector_boundaries(tmpl, ph, slurp(path),
                            [&](Phone& p, const std::string& what, const std::string& o) {
                                std::string no;
                                EXPECT_TRUE(holds_cramfs_target(p, c, &no)) << what << ": " << no << o;
                            });
}

// cramd_code: a cramfs image holding the ARM/Thumb program, its delta code-aware.
INSTANTIATE_TEST_SUITE_P(Builder, Compressed,
                         ::testing::Values("cramd_small", "cramd_few_mib", "cramd_code"));

// The builder's own in-place plans of compressed images (byte-run buffers and the sectors'
// view sizes, cramfs and two-layer archives), its streamed delta whose compressed nested
// entry lies over its own source and its IFS-mode streamed deltas with plain nested entries
// (over their source and apart from it), applied as the builder wrote them: the modem ends as the
// builder's expected partition (a cramfs image fsck.cramfs accepts), uninterrupted and after a
// power cut at a spread of writes, whole or torn, with "DONE".
struct Planned {
    const char* name;
    bool cramfs;  // NAME.new is a cramfs image
};

void PrintTo(const Planned& p, std::ostream* os) {
    *os << p.name;
}

class BuilderPlanned : public ::testing::TestWithParam<Planned> {};

TEST_P(BuilderPlanned, ModemEndsWithTheTargetAlsoAfterPowerCuts) {
    const Planned& c = GetParam();
    const std::string old_img = old_partition(c.name), expect = suite_file(std::string(c.name) + ".expect");
    ASSERT_FALSE(expect.empty());
    Phone tmpl(0, old_img);
    tmpl.delta("modem", c.name);
    Phone ph(tmpl, Clone{});
    std::string path = ph.root.file("/tmp/writes.log"), out, why;
    ASSERT_EQ(ph.run({{"FLASH_SIM_WRITE_LOG", path}}, &out), 0) << out;
    EXPECT_EQ(ph.status().substr(0, 8), std::string("DONE\0\0\0\0", 8)) << out;
    ASSERT_TRUE(ph.root.read_file("/dev/block/qfl5") == expect) << out;
    if (c.cramfs) {
        EXPECT_TRUE(holds_cramfs_target(ph, c.name, &why)) << why;
    }
    sweep_sector_boundaries(tmpl, ph, slurp(path),
                            [&](Phone& p, const std::string& what, const std::string& o) {
                                EXPECT_TRUE(p.root.read_file("/dev/block/qfl5") == expect) << what << o;
                            });
}

// The plans in sectors smaller than the flash block run through the engine alone (below).
const Planned kPlanned[] = {
    {"cramd_runs_few_mib", true},
    {"stream_nested_cramfs_runs", false},
    {"stream_nested_ifs", false},
    {"stream_nested_ifs_apart", false},
};

INSTANTIATE_TEST_SUITE_P(Builder, BuilderPlanned, ::testing::ValuesIn(kPlanned),
                         [](const ::testing::TestParamInfo<Planned>& i) {
                             return std::string(i.param.name);
                         });

// The phone's flash erases blocks of 0x40000 bytes: a delta planned in smaller sectors is
// refused before anything is written, with a failure status.
struct Refused {
    const char* name;
    const char* trace;  // the engine's reason
};

void PrintTo(const Refused& r, std::ostream* os) {
    *os << r.name;
}

class SmallSectors : public ::testing::TestWithParam<Refused> {};

TEST_P(SmallSectors, RefusedBeforeAnyWrite) {
    const Refused& c = GetParam();
    Phone ph(0, old_partition(c.name));
    ph.delta("modem", c.name);
    const std::string before = ph.root.read_file("/dev/block/qfl5");
    std::string out;
    ph.run({}, &out);
    EXPECT_EQ(ph.status().substr(0, 4), "FAIL") << out;
    EXPECT_NE(out.find(c.trace), std::string::npos) << out;
    EXPECT_TRUE(ph.root.read_file("/dev/block/qfl5") == before);
}

// twolayer_inplace_small_sectors also plans five backup buffers, one more than the agent gives.
const Refused kSmallSectors[] = {
    {"cramd_runs_small", "Tollway: Error in sector size match."},
    {"twolayer_inplace_sectors", "Tollway: Error in sector size match."},
    {"twolayer_inplace_small_sectors", "Tollway: number of buffer not match"},
    {"cramd_code_sectors", "Tollway: Error in sector size match."},
};

INSTANTIATE_TEST_SUITE_P(Builder, SmallSectors, ::testing::ValuesIn(kSmallSectors),
                         [](const ::testing::TestParamInfo<Refused>& i) {
                             return std::string(i.param.name);
                         });

// IFS-mode deltas made code-aware with ranged mapping (engine/test_code_ifs.h): the modem ends
// with the target the mapping gives, uninterrupted, and for the case whose resumes turn
// written sectors back into buffered pieces, after a power cut at a spread of writes (every
// cut of every case runs through the engine in its own tests).
class CodeAwareIfs : public ::testing::TestWithParam<std::string> {};

TEST_P(CodeAwareIfs, ModemEndsWithTheMappedTarget) {
    codeifs::Case c = codeifs::make(FOTA_SUITE_DIR, GetParam());
    ASSERT_EQ(c.error, "");
    // A case none of whose copied words is a pointer still carries the mapping tables: the
    // mapped target is then the plain one.
    const std::string old_img(c.old.begin(), c.old.end()), expect(c.expect.begin(), c.expect.end());
    const std::string delta(c.delta.begin(), c.delta.end());
    Phone tmpl(0, old_img);
    tmpl.root.write_file("/data/fota/delta.modem", delta);
    Phone ph(tmpl, Clone{});
    std::string path = ph.root.file("/tmp/writes.log"), out;
    ASSERT_EQ(ph.run({{"FLASH_SIM_WRITE_LOG", path}}, &out), 0) << out;
    EXPECT_EQ(ph.status().substr(0, 8), std::string("DONE\0\0\0\0", 8)) << out;
    ASSERT_TRUE(ph.root.read_file("/dev/block/qfl5") == expect) << out;
    if (GetParam() != "ifs_insert") return;
    sweep_sector_boundaries(tmpl, ph, slurp(path),
                            [&](Phone& p, const std::string& what, const std::string& o) {
                                EXPECT_TRUE(p.root.read_file("/dev/block/qfl5") == expect) << what << o;
                            });
}

INSTANTIATE_TEST_SUITE_P(Builder, CodeAwareIfs, ::testing::ValuesIn(codeifs::cases(FOTA_SUITE_DIR)),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

// The code-aware deltas between two layouts of an ARM and Thumb program, applied in place: the
// builder writes them with flags 0 (values big-endian), the programs are little-endian and
// their pointer words are read in the image's byte order, so the delta goes with flags bit 31
// set, resealed by the builder.
std::vector<std::string> code_cases() {
    std::vector<std::string> v;
    std::istringstream in(suite_file("code_deltas.txt"));
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) v.push_back(l);
    return v;
}

// One region of raw blocks of 0x80 bytes over a whole image: a compressed map whose view is
// the image itself.
std::string raw_map(uint32_t length) {
    std::string m;
    auto u16 = [&](uint32_t v) { m.append({(char)v, (char)(v >> 8)}); };
    auto u32 = [&](uint32_t v) { m.append({(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}); };
    u16(1);
    u32(0x80);
    u16(0x0006);
    for (uint32_t v : {0u, length, length}) u32(v);
    uint32_t blocks = (length + 0x7F) / 0x80;
    for (uint32_t j = 0; j + 1 < blocks; ++j) u16(0x80);
    m.push_back(0);  // no compressed blocks, then every block raw
    if (blocks < 0xFF) {
        m.push_back((char)blocks);
    } else {
        m.push_back((char)0xFF);
        u16(blocks);
    }
    u32(0);
    return m;
}

// The builder's code-aware delta with its views stored as a compressed section of raw blocks
// (type 17): the maps go in front of stream 0's literal bytes, the rest stays.
std::string raw_compressed(const std::string& d) {
    uint32_t at = 104 + 12 * le32(d, 24) + 2 * le32(d, 36);
    if (d.size() < at + 25 || d[at] != 0) return "";
    uint32_t len0 = le32(d, at + 1);
    std::string s0 = raw_map(le32(d, 92)) + raw_map(le32(d, 88));
    s0 += std::string("\x02\0\0\0\xFF\xFF\x02\0\0\0\xFF\xFF", 12);  // no boundary records
    s0 += d.substr(at + 25, len0);
    std::string out = d.substr(0, at + 25) + s0 + d.substr(at + 25 + len0);
    put_le32(out, at + 1, (uint32_t)s0.size());
    put_le32(out, 16, (le32(out, 16) & ~0x1Fu) | 17);
    return out;
}

void code_delta(Phone& ph, const std::string& c, bool compressed = false) {
    std::string bytes = suite_file(c + ".bin");
    ASSERT_GE(bytes.size(), 24u);
    put_le32(bytes, 16, le32(bytes, 16) | 0x80000000u);
    if (compressed) bytes = raw_compressed(bytes);
    ASSERT_FALSE(bytes.empty());
    ph.root.write_file("/tmp/little.bin", bytes);
    std::string out;
    ASSERT_EQ(e2e::run(ph.root,
                       {"/usr/bin/python3", FOTA_PKGBUILD, "reseal", ph.root.file("/tmp/little.bin"), "-o",
                        ph.root.file("/data/fota/delta.modem")},
                       &out),
              0)
        << out;
}

class CodeAware : public ::testing::TestWithParam<std::tuple<std::string, bool>> {};

// The same deltas also as compressed sections of raw blocks, whose transforms run in the
// compressed loop.
TEST_P(CodeAware, InPlaceAndAfterEveryPowerCut) {
    const std::string c = std::get<0>(GetParam());
    const bool compressed = std::get<1>(GetParam());
    const std::string old_img = old_partition(c), expect = suite_file(c + ".expect");
    ASSERT_NE(old_img, expect);
    Phone tmpl(0, old_img);
    code_delta(tmpl, c, compressed);
    Phone ph(tmpl, Clone{});
    std::string log = ph.root.file("/tmp/writes.log"), out;
    ASSERT_EQ(ph.run({{"FLASH_SIM_WRITE_LOG", log}}, &out), 0) << out;
    EXPECT_EQ(ph.status().substr(0, 8), std::string("DONE\0\0\0\0", 8)) << out;
    ASSERT_TRUE(ph.root.read_file("/dev/block/qfl5") == expect) << out;
    sweep_sector_boundaries(tmpl, ph, slurp(log),
                            [&](Phone& p, const std::string& what, const std::string& o) {
                                EXPECT_TRUE(p.root.read_file("/dev/block/qfl5") == expect) << what << o;
                            });
}

INSTANTIATE_TEST_SUITE_P(Builder, CodeAware,
                         ::testing::Combine(::testing::ValuesIn(code_cases()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<std::string, bool>>& i) {
                             return std::get<0>(i.param) + (std::get<1>(i.param) ? "_compressed" : "");
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CodeAware);

// A delta declaring big-endian values (flags bit 31 clear) over the little-endian program:
// its pointers read that way are no pointers, the first sector does not come out as the
// target and nothing is written.
TEST(AgentE2E, CodeAwareDeltaWithBigEndianValuesIsRefusedUntouched) {
    std::vector<std::string> cases;
    std::istringstream in(suite_file("code_deltas_refused.txt"));
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) cases.push_back(l);
    ASSERT_FALSE(cases.empty())
        << "no code-aware deltas in the suite: the ARM cross binutils are not on the PATH "
           "(scripts/setup installs them)";
    const std::string c = cases[0], old_img = old_partition(c);
    Phone ph(0, old_img);
    ph.delta("modem", c);
    std::string out;
    ASSERT_EQ(ph.run({}, &out), 0) << out;
    std::string s = ph.status();
    EXPECT_EQ(s.substr(0, 4), "FAIL") << out;
    EXPECT_EQ(le32(s, 4), 409u) << out;  // the engine's 0x8000013F, not the target
    EXPECT_NE(out.find("Mismatch in signature"), std::string::npos) << out;
    EXPECT_TRUE(ph.root.read_file("/dev/block/qfl5") == old_img);
}

}  // namespace

namespace {
// Every entry below the top-level names of the tree, with its kind, mode, link target and bytes.
std::map<std::string, std::string> listing(const fs::path& root, const std::vector<std::string>& tops) {
    std::map<std::string, std::string> out;
    for (auto& top : tops) {
        fs::path p = root / top;
        if (!fs::exists(fs::symlink_status(p))) continue;
        auto add = [&](const fs::path& e) {
            std::string rel = e.lexically_relative(root).string();
            // The agent's own files share the tree's "data" folder.
            if (rel == "data" || rel.rfind("data/fota", 0) == 0 || rel.rfind("data/.platform", 0) == 0)
                return;
            auto st = fs::symlink_status(e);
            if (fs::is_symlink(st))
                out[rel] = "l " + fs::read_symlink(e).string();
            else if (fs::is_directory(st))
                out[rel] = "d " + std::to_string((int)st.permissions() & 07777);
            else
                out[rel] = "f " + std::to_string((int)st.permissions() & 07777) + " " + slurp(e.string());
        };
        add(p);
        if (fs::is_directory(fs::symlink_status(p)))
            for (auto it = fs::recursive_directory_iterator(p); it != fs::recursive_directory_iterator();
                 ++it)
                add(it->path());
    }
    return out;
}
// What the tree under the root lacks or has more than the target tree dst (kind, mode, link
// target and bytes of every entry), empty when it is the target.
std::string target_diff(const Phone& ph, const fs::path& dst, const std::vector<std::string>& tops);
std::vector<std::string> top_names(const fs::path& a, const fs::path& b) {
    std::vector<std::string> names;
    for (auto* d : {&a, &b})
        if (fs::exists(*d))
            for (auto& e : fs::directory_iterator(*d)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}
}  // namespace

// The package builder's file-system cases as the platform partition's delta: the tree under
// the mount point ends as the target tree (modes and link targets included); a hostile one is
// refused and leaves the tree as it was.
TEST(AgentE2E, FileSystemDeltasGiveTheTargetTree) {
    for (std::string name :
         {"fs_rename", "fs_patch", "fs_new_delete", "fs_folders", "fs_links", "fs_modes", "fs_mixed",
          "fs_hostile_new_dotdot", "fs_hostile_link_up", "fs_hostile_utf16_dotdot"}) {
        Phone ph;
        fs::path src = std::string(FOTA_SUITE_DIR) + "/" + name + ".src";
        fs::path dst = std::string(FOTA_SUITE_DIR) + "/" + name + ".dst";
        bool hostile = !fs::exists(dst);
        auto tops = top_names(src, dst);
        fs::copy(src, ph.root.file("/"),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks |
                     fs::copy_options::overwrite_existing);
        auto before = listing(ph.root.file("/"), tops);
        ph.delta("platform", name);
        std::string out;
        ph.run({}, &out);
        std::string s = ph.status();
        // The builder counts a link whose target lies outside the tree as hostile; links are
        // kept as given, so that delta ends DONE with the link and nothing outside written.
        if (name == "fs_hostile_link_up") {
            EXPECT_EQ(s.substr(0, 8), std::string("DONE\0\0\0\0", 8)) << name << out;
            EXPECT_EQ(fs::read_symlink(ph.root.file("/bin/up")).string(), "../../outside") << name;
            EXPECT_FALSE(fs::exists(fs::symlink_status(ph.root.file("/../outside")))) << name;
            continue;
        }
        if (hostile) {
            EXPECT_NE(s.substr(0, 4), "DONE") << name << out;
            EXPECT_TRUE(listing(ph.root.file("/"), tops) == before) << name;
            continue;
        }
        EXPECT_EQ(s.substr(0, 8), std::string("DONE\0\0\0\0", 8))
            << name << "\n"
            << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
        EXPECT_EQ(target_diff(ph, dst, tops), "") << name;
    }
}

// Hostile file-system deltas, sealed correctly, through the agent on the platform partition
// (mounted at the root): a path through a link, one the delta makes or one the tree holds,
// ends FAIL 409 (0x8000013C) with the tree as it was; a file written where an absolute link is
// replaces it; links keep their targets. A canary outside the mount point and one in a
// sibling folder of it never change.
TEST(AgentE2E, FileSystemDeltasNeverWriteThroughALink) {
    using fsdelta::FsDelta;
    using fsdelta::link;
    auto item = [](const std::string& name) { return fsdelta::new_file(name, "written by the delta"); };
    struct Case {
        const char* what;
        std::function<void(FsDelta&)> edit;
        bool done;
    } cases[] = {
        {"a link to the top, a second through it, a file at its name",
         [&](FsDelta& d) {
             d.links.push_back(link("s", "."));
             d.links.push_back(link("s/l", "../canary"));
             d.news.push_back(item("l"));
         },
         false},
        {"a new file through a link the tree holds",
         [&](FsDelta& d) { d.news.push_back(item("out/canary")); }, false},
        {"a move through a link the tree holds", [&](FsDelta& d) { d.moved[0].target = "sib/moved"; }, false},
        {"a new file where an absolute link is", [&](FsDelta& d) { d.news.push_back(item("etc/lnk")); },
         true},
        {"links with absolute and climbing targets",
         [&](FsDelta& d) {
             d.links.push_back(link("bin/passwd", "/etc/passwd"));
             d.links.push_back(link("bin/up", "../../outside"));
         },
         true},
    };
    for (auto& c : cases) {
        Phone ph;
        std::string top = ph.root.file("/");
        while (top.size() > 1 && top.back() == '/') top.pop_back();
        std::string outside = top + ".out", sibling = top + ".sib";
        fs::create_directories(outside);
        fs::create_directories(sibling);
        std::ofstream(outside + "/canary") << "outside";
        std::ofstream(sibling + "/canary") << "sibling";
        ph.root.write_file("/etc/hosts", "127.0.0.1 localhost\n");
        fs::create_directories(ph.root.file("/bin"));
        fs::create_directory_symlink(outside, ph.root.file("/out"));
        fs::create_directory_symlink("../" + fs::path(sibling).filename().string(), ph.root.file("/sib"));
        fs::create_symlink(outside + "/canary", ph.root.file("/etc/lnk"));
        FsDelta d;
        d.moved.push_back({"etc/hosts.new", "etc/hosts", fsdelta::text("127.0.0.1 localhost\n"), 0, {}});
        c.edit(d);
        fsdelta::Bytes delta = d.build();
        ph.root.write_file("/data/fota/delta.platform", std::string(delta.begin(), delta.end()));
        auto tops = std::vector<std::string>{"bin", "etc", "l", "out", "s", "sib"};
        auto before = listing(ph.root.file("/"), tops);
        std::string out;
        ph.run({}, &out);
        std::string s = ph.status();
        EXPECT_EQ(slurp(outside + "/canary"), "outside") << c.what;
        EXPECT_EQ(slurp(sibling + "/canary"), "sibling") << c.what;
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1) << c.what;
        EXPECT_EQ(std::distance(fs::directory_iterator(sibling), fs::directory_iterator()), 1) << c.what;
        if (!c.done) {
            EXPECT_EQ(s.substr(0, 4), "FAIL") << c.what << out;
            EXPECT_EQ(le32(s, 4), 409u) << c.what;
            EXPECT_TRUE(listing(ph.root.file("/"), tops) == before) << c.what;
        } else {
            EXPECT_EQ(s.substr(0, 8), std::string("DONE\0\0\0\0", 8)) << c.what << out;
            EXPECT_EQ(ph.root.read_file("/etc/hosts.new"), "127.0.0.1 localhost\n") << c.what;
        }
        if (std::string(c.what) == "a new file where an absolute link is") {
            EXPECT_FALSE(fs::is_symlink(fs::symlink_status(ph.root.file("/etc/lnk"))));
            EXPECT_EQ(ph.root.read_file("/etc/lnk"), "written by the delta");
        }
        if (std::string(c.what) == "links with absolute and climbing targets") {
            EXPECT_EQ(fs::read_symlink(ph.root.file("/bin/passwd")).string(), "/etc/passwd");
            EXPECT_EQ(fs::read_symlink(ph.root.file("/bin/up")).string(), "../../outside");
        }
        fs::remove_all(outside);
        fs::remove_all(sibling);
    }
}

namespace {
std::string target_diff(const Phone& ph, const fs::path& dst, const std::vector<std::string>& tops) {
    // A copy of the target made here, so that modes and links are compared as on disk.
    fs::path want = ph.root.file("/tmp/want");
    fs::remove_all(want);
    fs::create_directories(want);
    fs::copy(dst, want, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    auto got = listing(ph.root.file("/"), tops), exp = listing(want, tops);
    std::string diff;
    for (auto& [k, v] : exp)
        if (!got.count(k) || got[k] != v)
            diff += "missing or different: " + k + " (" + v.substr(0, 12) + ")\n";
    for (auto& [k, v] : got)
        if (!exp.count(k)) diff += "extra: " + k + "\n";
    return diff;
}

// The numbers of the counted writes of a run (FLASH_SIM_WRITE_LOG) whose path matches.
std::vector<unsigned long> writes_to(const std::string& log,
                                     const std::function<bool(const std::string&)>& take) {
    std::vector<unsigned long> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        unsigned long n = 0;
        std::string kind, path;
        f >> n >> kind >> path;
        if (take(path)) out.push_back(n);
    }
    return out;
}
// The writes that match, of those after the agent copied itself (the copy is a run of writes
// to one file).
std::vector<unsigned long> after_self_copy(const std::string& log,
                                           const std::function<bool(const std::string&)>& take) {
    unsigned long copied = 0;
    for (auto n :
         writes_to(log, [](const std::string& p) { return p.find("tollway_ua_new") != std::string::npos; }))
        copied = n;
    std::vector<unsigned long> out;
    for (auto n : writes_to(log, take))
        if (n > copied) out.push_back(n);
    return out;
}
}  // namespace

// A file-system delta through the agent with power cuts, whole and torn, at every write of
// the agent's own for the partition (its recovery marks, the work folder, the delta's
// removal) and at the first, middle and last change of the tree; and,
// after a cut in the middle of the tree's changes, a second torn cut at each of the agent's
// own writes of the resumed run. Every run ends DONE with exactly the target tree.
TEST(AgentE2E, FileSystemDeltaSurvivesPowerCutsAtTheAgentsWrites) {
    const std::string name = "fs_mixed";
    fs::path src = std::string(FOTA_SUITE_DIR) + "/" + name + ".src";
    fs::path dst = std::string(FOTA_SUITE_DIR) + "/" + name + ".dst";
    auto tops = top_names(src, dst);
    auto fresh = [&](Phone& ph) {
        fs::copy(src, ph.root.file("/"),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks |
                     fs::copy_options::overwrite_existing);
        ph.delta("platform", name);
    };
    // The status record and the boot-mode word are cut at every write by the raw partitions'
    // test; here the recovery marks, the delta's removal and the work folder.
    auto agents_own = [](const std::string& p) {
        return p.find("/dev/block/") != std::string::npos ||
               p.find("/data/fota/delta.") != std::string::npos ||
               (p.find("/data/fota/fota_platform") != std::string::npos &&
                p.find("/backup") == std::string::npos);
    };
    std::string tree_root;
    auto in_tree = [&](const std::string& p) {
        if (p.rfind(tree_root, 0) != 0) return false;
        std::string rel = p.substr(tree_root.size());
        for (auto& t : tops)
            if (rel.rfind("/" + t, 0) == 0) return true;
        return false;
    };
    // The clean run: which writes are whose.
    std::vector<unsigned long> own, tree;
    {
        Phone ph;
        fresh(ph);
        tree_root = ph.root.file("/");
        while (tree_root.size() > 1 && tree_root.back() == '/') tree_root.pop_back();
        std::string log = ph.root.file("/tmp/writes.log");
        std::string out;
        ASSERT_EQ(ph.run({{"FLASH_SIM_WRITE_LOG", log}}, &out), 0) << out;
        ASSERT_EQ(ph.status().substr(0, 4), "DONE") << out;
        std::string text = slurp(log);
        tree = writes_to(text, in_tree);
        own = after_self_copy(text, agents_own);
        ASSERT_GT(tree.size(), 20u);
        ASSERT_GE(own.size(), 5u);
    }
    // Runs after a cut until one ends (each resume bounded), then checks the tree.
    auto finish = [&](Phone& ph, const std::string& what) {
        // The phone starts the agent again until a run has set the boot-mode word back to a
        // normal boot.
        int code = 0;
        std::string out;
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (ph.root.read_file("/mnt/.wvs/fota_reboot") == "NORM_BOOT") break;
            code = ph.run({}, &out);
            if (code != 86) break;
        }
        EXPECT_EQ(code, 0) << what << out;
        EXPECT_EQ(ph.status().substr(0, 8), std::string("DONE\0\0\0\0", 8))
            << what << "\n"
            << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
        EXPECT_EQ(target_diff(ph, dst, tops), "") << what;
    };
    std::vector<unsigned long> cuts = own;
    cuts.push_back(tree.front());
    cuts.push_back(tree[tree.size() / 2]);
    cuts.push_back(tree.back());
    for (const char* torn : {"0", "1"})
        for (unsigned long k : cuts) {
            Phone ph;
            fresh(ph);
            std::string what = "cut at write " + std::to_string(k) + (torn[0] == '1' ? " torn" : "");
            int code = ph.run({{"FLASH_SIM_CUT_AFTER", std::to_string(k)}, {"FLASH_SIM_CUT_TORN", torn}});
            ASSERT_EQ(code, 86) << what;
            finish(ph, what);
        }
    // Chained: the resume after a cut in the middle of the tree's changes is cut again, torn,
    // at each of its own writes (the recovery mark written again among them).
    std::vector<unsigned long> resumeOwn;
    {
        Phone ph;
        fresh(ph);
        ASSERT_EQ(ph.run({{"FLASH_SIM_CUT_AFTER", std::to_string(tree[tree.size() / 2])}}), 86);
        std::string log = ph.root.file("/tmp/resume.log");
        ASSERT_EQ(ph.run({{"FLASH_SIM_WRITE_LOG", log}}), 0);
        std::string text = slurp(log);
        resumeOwn = after_self_copy(text, agents_own);
        ASSERT_GE(resumeOwn.size(), 3u);
    }
    for (unsigned long k : resumeOwn) {
        Phone ph;
        fresh(ph);
        std::string what = "cut at write " + std::to_string(tree[tree.size() / 2]) + " then at " +
                           std::to_string(k) + " torn";
        ASSERT_EQ(ph.run({{"FLASH_SIM_CUT_AFTER", std::to_string(tree[tree.size() / 2])}}), 86) << what;
        ASSERT_EQ(ph.run({{"FLASH_SIM_CUT_AFTER", std::to_string(k)}, {"FLASH_SIM_CUT_TORN", "1"}}), 86)
            << what;
        finish(ph, what);
    }
}

// Damaged boundary records in a compressed delta (stream 0 after both maps, in the delta's
// layout), the delta sealed again: the agent's verify pass refuses it with 0x8000013C (FAIL
// 409) and the partition is left as it was, never DONE.
TEST(AgentE2E, DamagedBoundaryRecordsRefusedBeforeTheFirstWrite) {
    const std::string c = "cramd_small";
    const std::string base = suite_file(c + ".bin"), manifest = suite_file(c + ".txt");
    size_t at = manifest.find("\ncompressed.literals_offset ");
    ASSERT_NE(at, std::string::npos);
    size_t records = 104 + 25 + strtoul(manifest.c_str() + at + 28, nullptr, 0) - 12;  // both maps' records
    ASSERT_EQ(base.substr(records, 12), std::string("\x02\0\0\0\xFF\xFF\x02\0\0\0\xFF\xFF", 12));
    ASSERT_EQ(base[104], 0);  // stream 0 plain
    // A record for sector 0: resume data {u16 a, a checkpoint at a block start, no carry bytes
    // and their count 0, u16 b 0}.
    auto record = [](const std::function<void(std::string&)>& damage) {
        std::string cp(43u, '\0');
        cp[0] = (char)(43u - 2);
        cp[2] = 11;  // a block header comes next
        cp[33] = 8;  // no saved input
        damage(cp);
        std::string data;
        uint32_t a = (uint32_t)cp.size() + 1;
        data += std::string{(char)a, (char)(a >> 8)} + cp + std::string(1, '\0') + std::string(2, '\0');
        return std::string("\0\0", 2) + std::string{(char)data.size(), (char)(data.size() >> 8)} + data;
    };
    struct Case {
        const char* what;
        std::string records;  // the target map's records, from their size word on
    } cases[] = {
        {"the end mark made a record with no room", std::string("\x02\0\0\0\0\0", 6)},
        {"a mode byte out of range", record([](std::string& cp) { cp[2] = 40; })},
        {"a bit count over 32", record([](std::string& cp) { cp[9] = 33; })},
        {"saved input longer than the area", record([](std::string& cp) {
             cp[33] = (char)((8 + 505) & 0xFF);
             cp[34] = (char)((8 + 505) >> 8);
         })},
    };
    for (auto& k : cases) {
        std::string body = k.records;
        if (body.size() != 6) {
            uint32_t n = (uint32_t)body.size() + 2;
            body = std::string{(char)n, (char)(n >> 8), 0, 0} + body + std::string("\xFF\xFF", 2);
        }
        std::string bytes = base.substr(0, records) + body + base.substr(records + 6);
        put_le32(bytes, 105, le32(bytes, 105) + (uint32_t)(body.size() - 6));
        Phone ph(0, compressed_partition(c));
        ph.root.write_file("/tmp/damaged.bin", bytes);
        std::string out;
        ASSERT_EQ(e2e::run(ph.root,
                           {"/usr/bin/python3", FOTA_PKGBUILD, "reseal", ph.root.file("/tmp/damaged.bin"),
                            "-o", ph.root.file("/tmp/resealed.bin")},
                           &out),
                  0)
            << k.what << out;
        std::string sealed = ph.root.read_file("/tmp/resealed.bin");
        replan::Bytes d(sealed.begin(), sealed.end()), planned = replan::in_place(d, 2, true);
        ASSERT_FALSE(planned.empty()) << k.what;
        ph.root.write_file("/data/fota/delta.modem", std::string(planned.begin(), planned.end()));
        const std::string before = ph.root.read_file("/dev/block/qfl5");
        ASSERT_EQ(ph.run({}, &out), 0) << out;
        std::string s = ph.status();
        EXPECT_EQ(s.substr(0, 4), "FAIL") << k.what << out;
        EXPECT_EQ(le32(s, 4), 409u) << k.what;
        EXPECT_TRUE(ph.root.read_file("/dev/block/qfl5") == before) << k.what;
        // The engine says which record it refused (the first case ends before a record is read).
        if (k.records.size() != 6) {
            EXPECT_NE(out.find("Tollway: damaged boundary record of sector 0"), std::string::npos) << k.what;
        }
    }
}
