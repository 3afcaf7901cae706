// Unit tests of the agent's parts that need no flash: the status record, result codes,
// the progress formula and the file-system call-outs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/devices.h"
#include "qw_engine.h"
#include "ua.h"

namespace {

// Builds a private directory tree and points PLATFORM_ROOT at it, so device paths such as
// /data/fota resolve under the temporary directory and not on the host.
struct Root {
    std::string path;
    Root() {
        std::string t = ::testing::TempDir() + "ua-test.XXXXXX";
        // mkdtemp replaces the six X characters in place, hence the writable t.data() and not
        // c_str().
        path = mkdtemp(t.data());
        setenv("PLATFORM_ROOT", path.c_str(), 1);
        // A value inherited from the calling shell would otherwise carry over into the code under
        // test.
        unsetenv("PLATFORM_ON_DEVICE");
        std::filesystem::create_directories(path + "/data/fota");
        std::filesystem::create_directories(path + "/system/bin");
    }
    // The error_code overload is used because an exception leaving a destructor would end the
    // process.
    ~Root() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};
// A global, so the environment is set before the first test runs. The tests share this one tree:
// files left by one stay visible to the next, which is why tests that need a fresh start remove
// their file first.
Root g_root;

// A file that cannot be opened gives an empty string, the same as an empty file. Symbolic links
// are followed.
std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Each char becomes one 16-bit unit, which is correct for ASCII text only.
std::u16string wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}
// The pointer borrows the string's storage. In a call such as w(wide("/a")) the temporary lives
// until the whole expression ends, so the pointer serves that call but must not be kept for a
// later one.
const qw_wchar* w(const std::u16string& s) {
    return reinterpret_cast<const qw_wchar*>(s.c_str());
}

TEST(Status, MapErrCodeTable) {
    // The result cannot be told from the high half of the code alone: 0x80000144 gives 404 and
    // 0x80000145 gives 405, while 0x8000013F beside them gives 409. The values 1 and 0xFFFFFFFF
    // belong to neither code family and give 409 too.
    struct {
        uint32_t in;
        int out;
    } cases[] = {{0x8000001E, 502}, {0x80000023, 502}, {0x80000024, 502}, {0x8000001D, 409},
                 {0x80000025, 409}, {0x8001001A, 404}, {0x80010025, 404}, {0x80010026, 404},
                 {0x80010027, 405}, {0x8001002A, 405}, {0x8000013C, 409}, {0xFFFFFFFF, 409},
                 {1, 409},          {0x80000144, 404}, {0x80000145, 405}, {0x8000013F, 409}};
    for (auto& c : cases) EXPECT_EQ(MapErrCode(c.in), c.out) << std::hex << c.in;
}

TEST(Status, CreatedWithInitialValuesThenResultsStored) {
    std::string file = g_root.path + "/data/fota/fota.status";
    // The record must be absent here, so that GetFotaStatus has to create it from the initial
    // values.
    unlink(file.c_str());
    init_fota_status();
    ASSERT_EQ(GetFotaStatus(), 0);
    std::string b = slurp(file);
    // Ten 32-bit words make 40 bytes: word 0 starts as zero and the other nine as -1, which is 36
    // bytes of FF.
    ASSERT_EQ(b.size(), 40u);
    EXPECT_EQ(b.substr(0, 4), std::string(4, '\0'));
    EXPECT_EQ(b.substr(4), std::string(36, '\xFF'));
    SetUpdateResult(410);
    b = slurp(file);
    EXPECT_EQ(b.substr(0, 4), "FAIL");
    // 410 is 0x19A, stored low byte first as 9A 01 00 00. The explicit length keeps the zero
    // bytes, at which a plain C string would end.
    EXPECT_EQ(b.substr(4, 4), std::string("\x9a\x01\x00\x00", 4));
    SetUpdateResult(0);
    b = slurp(file);
    EXPECT_EQ(b.substr(0, 8), std::string("DONE\0\0\0\0", 8));
}

TEST(Status, ShortFileReplacesOnlyItsFirstWords) {
    std::string file = g_root.path + "/data/fota/fota.status";
    // Twelve bytes fill words 0 to 2 only: the text DONE, then 0, then 7. Words 3 to 9 must keep
    // the -1 that init_fota_status gave them.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string("DONE\0\0\0\0\x07\0\0\0", 12);
    init_fota_status();
    ASSERT_EQ(GetFotaStatus(), 0);
    EXPECT_EQ(fota_status[1], 0);
    EXPECT_EQ(fota_status[2], 7);
    for (int i = 3; i < 10; ++i) EXPECT_EQ(fota_status[i], -1);
}

// A status record that cannot be written is reported to the caller and remembered for the
// agent's exit code; the record in memory keeps the result.
TEST(Status, AnUnwritableRecordIsRemembered) {
    std::string file = g_root.path + "/data/fota/fota.status";
    unlink(file.c_str());
    // A directory under the record's name makes opening it for writing fail even for root, whom
    // permission bits would not stop.
    std::filesystem::create_directories(file);
    init_fota_status();
    gv_status_lost = 0;
    SetUpdateResult(409);
    EXPECT_EQ(gv_status_lost, 1);
    EXPECT_EQ(fota_status[1], 409);
    // The name has to be free again, both for the write below and for later tests that use the
    // same record.
    std::filesystem::remove_all(file);
    gv_status_lost = 0;
    // With the obstacle gone the write succeeds, and success leaves the flag at 0.
    EXPECT_EQ(SetFotaStatus(), 0);
    EXPECT_EQ(gv_status_lost, 0);
}

// Transfers the partition cannot hold, and devices that are not there, fail the transfer
// and never end the agent; nothing of a write that cannot fit reaches the flash.
TEST(Flash, TransfersPastThePartitionFailWithoutEndingTheAgent) {
    std::string dev = g_root.path + "/dev/block/qfl9";
    std::filesystem::create_directories(g_root.path + "/dev/block");
    // The partition is two units of 0x40000 bytes, 0x80000 in total, filled with 5A so that a
    // stray write shows up.
    ASSERT_EQ(platform_dev_make_qfl(dev.c_str(), 0x40000, 2, 4096, 0, 0x5A, nullptr, 0), 0);
    std::vector<uint8_t> buf(0x40000, 0x11);
    // The cases are one byte starting at the end, two bytes straddling it, a length one byte too
    // long, a sum beyond the signed 32-bit range, and a sum that wraps: 0xFFFFF000 + 0x2000 is
    // 0x1000 in 32 bits, which would look as if it fitted.
    struct {
        uint32_t offset, length;
    } reads[] = {{0x80000, 1}, {0x7FFFF, 2}, {0, 0x80001}, {0x7FFFFFFF, 0x40000}, {0xFFFFF000, 0x2000}};
    for (auto& c : reads) {
        // The buffer is at least as large as each requested length, so a read accepted by mistake
        // fails the expectation and does not overrun memory.
        std::vector<uint8_t> big((size_t)c.length < buf.size() ? buf.size() : 0x80001);
        EXPECT_EQ(qfl_read("/dev/block/qfl9", big.data(), c.offset, c.length), UA_ERR_IO)
            << std::hex << c.offset;
    }
    // Half of this write would fit, since 0x60000 + 0x40000 is 0xA0000 against a size of 0x80000.
    // The comparison below shows that not even that half was written.
    EXPECT_EQ(qfl_write("/dev/block/qfl9", buf.data(), 0x60000, 0x40000), UA_ERR_IO);
    // In 32 bits this end offset wraps to 0x3F000, inside the partition.
    EXPECT_EQ(qfl_write("/dev/block/qfl9", buf.data(), 0xFFFFF000, 0x40000), UA_ERR_IO);
    EXPECT_EQ(qfl_read("/dev/block/absent", buf.data(), 0, 16), UA_ERR_IO);
    EXPECT_EQ(qfl_write("/dev/block/absent", buf.data(), 0, 16), UA_ERR_IO);
    std::string after = slurp(dev);
    EXPECT_EQ(after, std::string(0x80000, '\x5A'));
    // A transfer that fits still works.
    EXPECT_EQ(qfl_write("/dev/block/qfl9", buf.data(), 0x40000, 0x40000), 0u);
    // The two bytes lie on either side of the unit boundary: the last of unit 0, still 5A, and the
    // first of unit 1, now 11. This shows that a read may cross units and that the write left its
    // neighbour alone.
    EXPECT_EQ(qfl_read("/dev/block/qfl9", buf.data(), 0x3FFFF, 2), 0u);
    EXPECT_EQ(buf[0], 0x5A);
    EXPECT_EQ(buf[1], 0x11);
}

// The verify pass accounts for 30 percent and the update pass for 70, shared equally among the
// deltas. With two deltas, each verify is worth 15 and each update 35. Halfway through the first
// verify gives 7.5, cut to 7; halfway through the last update gives 30 + 35 + 17.5, cut to 82.
TEST(Progress, OverallPercentOfBothPasses) {
    struct {
        int n, v, u, p, want;
    } cases[] = {
        {2, 2, 2, 50, 7}, {2, 1, 2, 0, 15}, {2, 0, 2, 0, 30}, {2, 0, 1, 50, 82}, {2, 0, 1, 100, 100}};
    gv_show_progress = 1;
    for (auto& c : cases) {
        gv_delta_count = c.n;
        gv_verify_remain = c.v;
        gv_update_remain = c.u;
        gui_progress(nullptr, (uint32_t)c.p);
        EXPECT_EQ(gv_percent, c.want) << c.n << " " << c.v << " " << c.u << " " << c.p;
    }
    gv_show_progress = 0;
    // The counters still hold the last case, in which 50 would give 82, so the 0 comes from the
    // cleared flag.
    gui_progress(nullptr, 50);
    EXPECT_EQ(gv_percent, 0);
}

TEST(Screen, PercentTextWidth) {
    // With the glyph widths of the next line the sum is 3 + 8 + 8 + 3 + 14 = 36, less 5. The digit
    // 1 is one narrower than the other digits used here.
    EXPECT_EQ(text_width(" 82 %"), 31);
    EXPECT_EQ(text_width("100 %"), (7 + 8 + 8 + 3 + 14) - 5);
}

// The file call-outs work under the partition's mount point ("/" = the platform root).
struct FsFixture : ::testing::Test {
    PartitionRecord rec = {
        "Platform", 0,          "/", "", "/data/fota/delta.platform", "/data/fota/fota_platform",
        0xFFFFFFFF, 0xDEADF004, 1,   1};
    // The block and progress functions stay null, so a file call-out that tried to use one would
    // crash the test.
    PartitionContext ctx = {0, &rec, nullptr, nullptr, nullptr, nullptr};
    std::string under(const std::string& p) { return g_root.path + p; }
};

TEST_F(FsFixture, OpenForWritingCreatesMissingFolders) {
    std::filesystem::create_directories(under("/a"));
    // A nonzero start value proves that the call sets the handle. Zero means no open file, which
    // is also what the failed open further down must leave behind.
    uint32_t h = 99;
    ASSERT_EQ(QW_OpenFile(&ctx, w(wide("/a/b/c/file")), 1, &h), 0u);
    EXPECT_GT(h, 0u);
    EXPECT_TRUE(std::filesystem::is_directory(under("/a/b/c")));
    EXPECT_EQ(QW_CloseFile(&ctx, h), 0u);
    // Mode 0 only reads, so a missing folder is an error and, as the last check shows, is not
    // created.
    EXPECT_EQ(QW_OpenFile(&ctx, w(wide("/a/missing/x")), 0, &h), 0x800000CDu);
    EXPECT_EQ(h, 0u);
    EXPECT_FALSE(std::filesystem::exists(under("/a/missing")));
}

TEST_F(FsFixture, WritePastTheEndFillsTheGapWithFF) {
    uint32_t h;
    ASSERT_EQ(QW_OpenFile(&ctx, w(wide("/data/gap")), 2, &h), 0u);
    // Writing four bytes at offset 10 of an empty file gives 14 bytes. The skipped ten must read
    // as FF, whereas a plain POSIX write past the end would leave zeros, so the call-out has to
    // fill them itself.
    ASSERT_EQ(QW_WriteFile(&ctx, h, 10, "abcd", 4), 0u);
    EXPECT_EQ(QW_GetFileSize(&ctx, h), 14u);
    char buf[100];
    EXPECT_EQ(QW_ReadFile(&ctx, h, 0, buf, 100), 0u);  // short only at the end of the file
    EXPECT_EQ(std::string(buf, 14), std::string(10, '\xFF') + "abcd");
    QW_CloseFile(&ctx, h);
}

TEST_F(FsFixture, ReadMayComeShortOnlyAtTheEnd) {
    std::ofstream(under("/data/r120"), std::ios::binary) << std::string(120, 'x');
    uint32_t h;
    ASSERT_EQ(QW_OpenFile(&ctx, w(wide("/data/r120")), 0, &h), 0u);
    char buf[100];
    // Only 70 bytes remain after offset 50, yet the call reports success without telling the
    // caller how many bytes came. QW_GetDelta, tested at the end, treats the same situation as an
    // error.
    EXPECT_EQ(QW_ReadFile(&ctx, h, 50, buf, 100), 0u);
    QW_CloseFile(&ctx, h);
}

TEST_F(FsFixture, AttributesFromText) {
    std::ofstream(under("/data/attr")) << "x";
    // The text is not taken as zero-terminated: its length, 10, is passed along. The first field
    // is the mode in octal and the third is the group.
    EXPECT_EQ(QW_SetFileAttributes(&ctx, w(wide("/data/attr")), 10, (const uint8_t*)"755:0:2000"), 0u);
    struct stat st;
    ASSERT_EQ(stat(under("/data/attr").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // Giving a file to a foreign group needs root. The call above must return 0 for an ordinary
    // user too, so only the group check depends on who runs the test.
    if (geteuid() == 0) {
        EXPECT_EQ(st.st_gid, 2000u);
    }
    // A length of zero and a null text are both refused, even when the other argument is usable.
    EXPECT_EQ(QW_SetFileAttributes(&ctx, w(wide("/data/attr")), 0, (const uint8_t*)"644"), 0x80000002u);
    EXPECT_EQ(QW_SetFileAttributes(&ctx, w(wide("/data/attr")), 3, nullptr), 0x80000002u);
}

TEST_F(FsFixture, LinksAndFolders) {
    std::filesystem::create_directories(under("/system/lib"));
    EXPECT_EQ(QW_Link(&ctx, w(wide("/system/lib/libx.so")), w(wide("libx.so.1"))), 0u);
    EXPECT_EQ(std::filesystem::read_symlink(under("/system/lib/libx.so")).string(), "libx.so.1");
    // Making the same link again counts as success, although symlink alone would fail on the
    // existing name. Repeating a step that was already done therefore does no harm.
    EXPECT_EQ(QW_Link(&ctx, w(wide("/system/lib/libx.so")), w(wide("libx.so.1"))), 0u);
    // A link whose target only begins with the reference is not the same link.
    EXPECT_NE(QW_VerifyLinkReference(&ctx, w(wide("/system/lib/libx.so")), w(wide("libx.so"))), 0u);
    // Deleting a file that is not there is also a success.
    EXPECT_EQ(QW_DeleteFile(&ctx, w(wide("/system/lib/none"))), 0u);
    std::ofstream(under("/system/lib/keep")) << "k";
    // A folder that still holds something is reported as success but stays in place with its
    // contents.
    EXPECT_EQ(QW_DeleteFolder(&ctx, w(wide("/system/lib"))), 0u);
    EXPECT_TRUE(std::filesystem::exists(under("/system/lib/keep")));
}

TEST_F(FsFixture, PathsStayInsideTheMountPoint) {
    uint32_t h = 5;
    // The path goes down into data, up to the root and then one level above it, so it must be
    // refused before a file is created there.
    EXPECT_EQ(QW_OpenFile(&ctx, w(wide("/data/../../escape")), 1, &h), 0x8000013Cu);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(g_root.path).parent_path() / "escape"));
    // Link targets are kept as given, absolute and climbing ones included.
    std::filesystem::create_directories(under("/system/lib/hw"));
    // Counted from /system/lib/hw, three steps up reach the root and four go beyond it. QW_Link
    // must accept even that, since it stores the text and opens nothing through it.
    struct {
        const char *link, *reference;
    } refs[] = {
        {"/system/lib/hw/gps.so", "../libc.so"},
        {"/system/lib/hw/top", "../../../x"},
        {"/system/lib/hw/over", "../../../../x"},
        {"/system/lib/hw/abs", "/system/lib/libc.so"},
    };
    for (auto& r : refs) {
        EXPECT_EQ(QW_Link(&ctx, w(wide(r.link)), w(wide(r.reference))), 0u) << r.link;
        EXPECT_EQ(std::filesystem::read_symlink(under(r.link)).string(), r.reference) << r.link;
    }
    // An empty target is the one reference refused here.
    EXPECT_NE(QW_Link(&ctx, w(wide("/system/lib/hw/empty")), w(wide(""))), 0u);
    // Backslashes are folder separators.
    ASSERT_EQ(QW_OpenFile(&ctx, w(wide("\\data\\bs")), 1, &h), 0u);
    QW_CloseFile(&ctx, h);
    EXPECT_TRUE(std::filesystem::exists(under("/data/bs")));
}

// Every call-out that opens, creates, renames, removes or changes the attributes of a path
// refuses, with 0x8000013C, a path whose folder on the way is a link (to a sibling of the mount
// point, to the outside, to the tree's own top); a file written where a link is replaces the
// link; a link's own attributes are left alone. The canaries never change.
struct LinkFixture : ::testing::Test {
    PartitionRecord rec = {
        "Platform", 0,          "/system", "", "/data/fota/delta.platform", "/data/fota/fota_platform",
        0xFFFFFFFF, 0xDEADF004, 1,         1};
    PartitionContext ctx = {0, &rec, nullptr, nullptr, nullptr, nullptr};
    std::string top, outside;
    // Rebuilds the tree before each test, because the tests of this fixture move and replace its
    // links. remove_all does not follow links, so clearing /system leaves their targets alone.
    void SetUp() override {
        top = g_root.path + "/system";
        std::filesystem::remove_all(top);
        std::filesystem::remove_all(g_root.path + "/sib");
        std::filesystem::create_directories(top + "/etc");
        std::filesystem::create_directories(g_root.path + "/sib");
        // This folder lies outside the platform root, and the process number keeps parallel runs
        // apart.
        outside = ::testing::TempDir() + "ua-canary-" + std::to_string(getpid());
        std::filesystem::remove_all(outside);
        std::filesystem::create_directories(outside);
        std::ofstream(outside + "/canary") << "outside";
        std::ofstream(g_root.path + "/sib/canary") << "sibling";
        // With 0600 as the starting mode, a 777 applied through a link would show in the listing.
        chmod((outside + "/canary").c_str(), 0600);
        chmod((g_root.path + "/sib/canary").c_str(), 0600);
        std::ofstream(top + "/etc/hosts") << "hosts";
        std::filesystem::create_directory_symlink(outside, top + "/out");
        // The relative target is resolved from /system, so it leads to the sibling folder next to
        // the mount point.
        std::filesystem::create_directory_symlink("../sib", top + "/sib");
        std::filesystem::create_directory_symlink(".", top + "/self");
        std::filesystem::create_symlink(outside + "/canary", top + "/etc/lnk");
    }
    // The folder is not under the root, so the removal of the root at exit would not reach it.
    void TearDown() override { std::filesystem::remove_all(outside); }
    // Puts path, mode and contents of everything below dir into one string, so a single comparison
    // detects an added, removed, rewritten or re-moded entry.
    std::string listing(const std::string& dir) {
        std::string o;
        for (auto& e : std::filesystem::recursive_directory_iterator(dir)) {
            struct stat st;
            // lstat describes a link itself, where stat would report the mode of its target.
            lstat(e.path().c_str(), &st);
            o += e.path().string() + " " + std::to_string(st.st_mode) + " " + slurp(e.path().string()) + "\n";
        }
        return o;
    }
};

TEST_F(LinkFixture, NoCallOutPassesThroughALink) {
    const std::string before = listing(outside) + listing(g_root.path + "/sib");
    uint32_t h = 0;
    const uint8_t* attr = (const uint8_t*)"777:0:0";
    // The calls are wrapped in functions so that the loop runs them one at a time and can check
    // the canaries after each, which names the case that did the damage.
    struct Case {
        const char* what;
        std::function<uint32_t()> call;
    } cases[] = {
        {"new file through a link outside",
         [&] { return QW_OpenFile(&ctx, w(wide("/system/out/new")), 1, &h); }},
        {"existing file through a link outside",
         [&] { return QW_OpenFile(&ctx, w(wide("/system/out/canary")), 2, &h); }},
        {"read through a link to a sibling",
         [&] { return QW_OpenFile(&ctx, w(wide("/system/sib/canary")), 0, &h); }},
        {"read a link itself", [&] { return QW_OpenFile(&ctx, w(wide("/system/etc/lnk")), 0, &h); }},
        {"new file through the tree's top",
         [&] { return QW_OpenFile(&ctx, w(wide("/system/self/out/x")), 1, &h); }},
        {"folder made through a link", [&] { return QW_CreateFolder(&ctx, w(wide("/system/sib/new"))); }},
        {"folder made where a link is", [&] { return QW_CreateFolder(&ctx, w(wide("/system/out"))); }},
        {"folder removed through a link", [&] { return QW_DeleteFolder(&ctx, w(wide("/system/out/x"))); }},
        {"file deleted through a link", [&] { return QW_DeleteFile(&ctx, w(wide("/system/sib/canary"))); }},
        {"link removed through a link", [&] { return QW_Unlink(&ctx, w(wide("/system/out/canary"))); }},
        {"moved from behind a link",
         [&] { return QW_MoveFile(&ctx, w(wide("/system/sib/canary")), w(wide("/system/got"))); }},
        {"moved to behind a link",
         [&] { return QW_MoveFile(&ctx, w(wide("/system/etc/hosts")), w(wide("/system/out/canary"))); }},
        {"copied from behind a link",
         [&] { return QW_CopyFile(&ctx, w(wide("/system/out/canary")), w(wide("/system/got"))); }},
        {"copied from a link itself",
         [&] { return QW_CopyFile(&ctx, w(wide("/system/etc/lnk")), w(wide("/system/got"))); }},
        {"copied to behind a link",
         [&] { return QW_CopyFile(&ctx, w(wide("/system/etc/hosts")), w(wide("/system/sib/canary"))); }},
        {"attributes through a link",
         [&] { return QW_SetFileAttributes(&ctx, w(wide("/system/out/canary")), 7, attr); }},
        {"link made through a link",
         [&] { return QW_Link(&ctx, w(wide("/system/self/l")), w(wide("../x"))); }},
        {"link checked through a link",
         [&] { return QW_VerifyLinkReference(&ctx, w(wide("/system/self/etc/lnk")), w(wide("x"))); }},
    };
    for (auto& c : cases) {
        // Reset for each case, so that a handle left by an earlier open cannot be mistaken for one
        // from this call.
        h = 0;
        EXPECT_EQ(c.call(), 0x8000013Cu) << c.what;
        EXPECT_EQ(h, 0u) << c.what;
        EXPECT_EQ(listing(outside) + listing(g_root.path + "/sib"), before) << c.what;
    }
    // symlink_status looks at the name itself, so even a dangling link left at the destination
    // would count as existing.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(top + "/got")));
    // The refused move and copy must leave their source as it was.
    EXPECT_EQ(slurp(top + "/etc/hosts"), "hosts");

    // A link's own attributes are not set (chmod would reach its target).
    EXPECT_EQ(QW_SetFileAttributes(&ctx, w(wide("/system/etc/lnk")), 7, attr), 0u);
    // Removing a link removes the link only.
    EXPECT_EQ(QW_DeleteFile(&ctx, w(wide("/system/sib"))), 0u);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(top + "/sib")));
    // A file written where an absolute link to the outside is replaces the link.
    ASSERT_EQ(QW_OpenFile(&ctx, w(wide("/system/etc/lnk")), 1, &h), 0u);
    EXPECT_EQ(QW_WriteFile(&ctx, h, 0, "new", 3), 0u);
    QW_CloseFile(&ctx, h);
    // Had the write gone through the link, lnk would still be a link and the canary outside would
    // hold the new text.
    EXPECT_FALSE(std::filesystem::is_symlink(std::filesystem::symlink_status(top + "/etc/lnk")));
    EXPECT_EQ(slurp(top + "/etc/lnk"), "new");
    // A rename onto a link replaces the link, and a link moved keeps its target.
    std::filesystem::create_symlink(outside + "/canary", top + "/etc/lnk2");
    EXPECT_EQ(QW_MoveFile(&ctx, w(wide("/system/etc/hosts")), w(wide("/system/etc/lnk2"))), 0u);
    EXPECT_EQ(slurp(top + "/etc/lnk2"), "hosts");
    // Here the link is the last part of the path, not a folder on the way, so the move is allowed.
    EXPECT_EQ(QW_MoveFile(&ctx, w(wide("/system/out")), w(wide("/system/out2"))), 0u);
    EXPECT_EQ(std::filesystem::read_symlink(top + "/out2").string(), outside);
    // Covers the successful calls since the loop: replacing, moving and deleting links must not
    // have touched their targets.
    EXPECT_EQ(listing(outside) + listing(g_root.path + "/sib"), before);
}

TEST(Callouts, FixedAnswers) {
    uint32_t loc = 0;
    // The offset comes back unchanged, and the call works without a context.
    EXPECT_EQ(QW_MapComponentOffset(nullptr, 1234, &loc), 0u);
    EXPECT_EQ(loc, 1234u);
    EXPECT_EQ(QW_GetBlockSize(), 0x40000u);
    char out[UA_PATH_CHARS];
    std::u16string s = u"a\\b";
    convert_unicode_to_char(reinterpret_cast<const uint16_t*>(s.c_str()), out);
    EXPECT_STREQ(out, "a/b");
}

TEST(Callouts, DeltaReadsPastTheEndFail) {
    std::ofstream(g_root.path + "/data/fota/delta.modem", std::ios::binary) << std::string(100, 'd');
    PartitionRecord rec = {"Modem", 0, "/dev/block/qfl5", "", "/data/fota/delta.modem", "", 0, 0, 1, 0};
    PartitionContext ctx = {0, &rec, nullptr, nullptr, nullptr, nullptr};
    char buf[200];
    // Reading exactly up to the end is still allowed; the next read would need byte 149 of a
    // 100-byte file.
    EXPECT_EQ(QW_GetDelta(&ctx, buf, 0, 100), 0u);
    EXPECT_EQ(QW_GetDelta(&ctx, buf, 50, 100), 0x80000023u);
    rec.delta = "/data/fota/none";
    // A missing delta gives the same code as opening a missing file for reading, distinct from the
    // one for reading too far.
    EXPECT_EQ(QW_GetDelta(&ctx, buf, 0, 1), 0x800000CDu);
}

}  // namespace
