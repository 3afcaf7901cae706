/*
 * Drives the flash, frame buffer and console simulator through its public calls and checks what
 * ends up in the backing files, the errno values, the write count and the log. Each fixture test
 * works in a fresh temporary directory and sets the simulator up through environment variables,
 * which the fixture clears before and after. Runs that may be cut short go through script(),
 * because a simulated power cut ends the process that makes the write. The tests then read the
 * files left behind and compare single bytes at the borders of pages and units. The PNG and device
 * making tools are run as separate programs.
 */
#include "platform/devices.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fb.h>
#include <linux/kd.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A unit is 262144 bytes and a page 4096, so a unit holds 64 pages: unit 0 is pages 0..63, unit 1
// is 64..127. The page numbers and offsets in the tests follow from this.
constexpr uint32_t kUnit = 0x40000, kPage = 4096;

// Owns a uniquely named directory for as long as the object lives; the destructor removes it with
// everything in it.
class TempDir {
  public:
    TempDir() {
        // The leading :: is needed, since a plain TempDir here would name this class. mkdtemp
        // replaces the XXXXXX inside the string's own buffer, so the string must be writable.
        std::string t = ::testing::TempDir() + "flash_sim_test.XXXXXX";
        path_ = mkdtemp(t.data());
    }
    ~TempDir() {
        std::string cmd = "rm -rf '" + path_ + "'";
        // The empty branch uses up the result of system(): a directory that can't be removed does
        // not fail a test.
        if (system(cmd.c_str()) != 0) {
        }
    }
    std::string operator/(const std::string& n) const { return path_ + "/" + n; }

  private:
    std::string path_;
};

// Returns the whole file as bytes. A file that can't be opened gives an empty string, the same as
// an empty file, so tests that index into the result depend on the file being there.
std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Clears every setting of the simulator for a test.
class FlashSim : public ::testing::Test {
  protected:
    // The settings live in the environment of the test process, so one left over would change the
    // next test that runs in it.
    void SetUp() override {
        for (const char* v :
             {"FLASH_SIM_CUT_AFTER", "FLASH_SIM_CUT_TORN", "FLASH_SIM_WRITE_LOG", "FLASH_SIM_FAIL_READ",
              "FLASH_SIM_FAIL_WRITE", "FLASH_SIM_FAIL_UNLOCK", "FLASH_SIM_WRITES_DONE"})
            unsetenv(v);
    }
    // Clears again at the end, so that a test stopped halfway by an ASSERT leaves no setting
    // behind either.
    void TearDown() override { SetUp(); }
    // gtest builds a new fixture object for each test, so each test gets its own directory.
    TempDir dir;
};

// Test bytes that differ from page to page. As 7 * 4096 is a multiple of 256, i * 7 alone would
// repeat in each page; adding the page number i >> 12 makes a mixed-up page visible. With seed 3,
// page 70 starts with 0 + 3 + 70 = 73.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = (uint8_t)(i * 7 + seed + (i >> 12));
    return v;
}

TEST_F(FlashSim, MakesAndDescribesDevices) {
    // 100 bytes more than a unit, so the image ends inside the second unit and the fill has to
    // start in the middle of a page.
    auto img = pattern(kUnit + 100, 1);
    // The directories dev/block do not exist yet; making the device has to create them.
    std::string q = dir / "dev/block/qfl7";
    ASSERT_EQ(platform_dev_make_qfl(q.c_str(), kUnit, 3, kPage, 128, 0xFF, img.data(), img.size()), 0);
    std::string data = slurp(q);
    ASSERT_EQ(data.size(), 3u * kUnit);
    EXPECT_EQ(0, memcmp(data.data(), img.data(), img.size()));
    EXPECT_EQ((uint8_t)data[img.size()], 0xFF);
    platform_dev_device d;
    ASSERT_EQ(platform_dev_describe(q.c_str(), &d), 0);
    EXPECT_STREQ(d.kind, "qfl");
    EXPECT_EQ(d.phy_unit_size, kUnit);
    EXPECT_EQ(d.unit_count, 3u);
    EXPECT_EQ(d.page_msize, kPage);
    EXPECT_EQ(d.spare_size, 128u);
    // an image larger than the partition, a page over 4096, a unit not a whole number of pages
    EXPECT_NE(platform_dev_make_qfl(q.c_str(), kUnit, 1, kPage, 0, 0xFF, img.data(), img.size()), 0);
    EXPECT_NE(platform_dev_make_qfl(q.c_str(), kUnit, 1, 8192, 0, 0xFF, nullptr, 0), 0);
    EXPECT_NE(platform_dev_make_qfl(q.c_str(), 5000, 1, kPage, 0, 0xFF, nullptr, 0), 0);

    std::string fb = dir / "dev/graphics/fb0";
    ASSERT_EQ(platform_dev_make_fb(fb.c_str(), 320, 480, 16, 1), 0);
    // 16 bits per pixel are 2 bytes, which gives 307200 bytes for one screen.
    EXPECT_EQ(slurp(fb).size(), 320u * 480 * 2);
    ASSERT_EQ(platform_dev_describe(fb.c_str(), &d), 0);
    EXPECT_STREQ(d.kind, "fb");
    EXPECT_EQ(d.record_frames, 1u);
    // Only the depth differs from the call that worked: 24 bits per pixel is refused.
    EXPECT_NE(platform_dev_make_fb(fb.c_str(), 320, 480, 24, 0), 0);
}

// Needs no fixture, as the parser works on text in memory. The refused texts include a page size
// of zero or above 4096, no units, letters after a number, an unknown kind or key, a missing kind
// and a number too large for 32 bits.
TEST(FlashSimSidecar, RefusesBadText) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"kind qfl\nphy_unit_size 262144\nunit_count 2\npage_msize 4096\n", true},
        {"kind qfl\nphy_unit_size 262144\nunit_count 2\npage_msize 0\n", false},
        {"kind qfl\nphy_unit_size 262144\nunit_count 2\npage_msize 8192\n", false},
        {"kind qfl\nphy_unit_size 262144\nunit_count 0\npage_msize 4096\n", false},
        {"kind qfl\nphy_unit_size 262144x\nunit_count 2\npage_msize 4096\n", false},
        {"kind disk\n", false},
        {"phy_unit_size 262144\n", false},
        {"kind fb\nxres 10\nyres 10\nbits_per_pixel 24\n", false},
        {"kind fb\nxres 10\nyres 10\nbits_per_pixel 32\ncolour 3\n", false},
        {"kind tty\nmode 1\n", true},
        {"kind qfl\nunit_count 99999999999\n", false},
    };
    for (const Case& c : cases) {
        platform_dev_device d;
        // Parsing returns 0 for success, so the comparison turns it into the bool the table holds.
        // The text is printed on a mismatch to tell which row failed.
        EXPECT_EQ(platform_dev_parse_sidecar(c.text, strlen(c.text), &d) == 0, c.ok) << c.text;
    }
}

TEST_F(FlashSim, FlashDriverRequests) {
    // The image fills both units, so every byte of the device has a known value to compare with at
    // the end.
    auto img = pattern(2 * kUnit, 3);
    std::string q = dir / "qfl5";
    ASSERT_EQ(platform_dev_make_qfl(q.c_str(), kUnit, 2, kPage, 64, 0xFF, img.data(), img.size()), 0);
    int fd = platform_dev_open(q.c_str(), O_RDWR | O_SYNC, 0644);
    ASSERT_GE(fd, 0);
    platform_dev_qfl_info info;
    ASSERT_EQ(platform_dev_ioctl(fd, PLATFORM_DEV_QFL_GET_DEV_INFO, &info), 0);
    EXPECT_EQ(info.phy_unit_size, kUnit);
    EXPECT_EQ(info.unit_count, 2u);
    EXPECT_EQ(info.page_msize, kPage);
    EXPECT_EQ(info.spare_size, 64u);
    // Filled with 0xAA first, so a zero in the last byte shows that the request wrote to the very
    // end of the record.
    std::vector<uint8_t> rec(PLATFORM_DEV_QFL_INFO2_SIZE, 0xAA);
    EXPECT_EQ(platform_dev_ioctl(fd, PLATFORM_DEV_QFL_GET_INFO2, rec.data()), 0);
    EXPECT_EQ(rec[PLATFORM_DEV_QFL_INFO2_SIZE - 1], 0);

    static platform_dev_qfl_page pg;
    // Page 70 is the seventh page of unit 1: page numbers run through the whole device and do not
    // start again in each unit.
    pg.page = 70;
    ASSERT_EQ(platform_dev_ioctl(fd, PLATFORM_DEV_QFL_READ_PAGE, &pg), 0);
    EXPECT_EQ(0, memcmp(pg.data, img.data() + 70 * kPage, kPage));
    pg.page = 128;  // one past the last page
    EXPECT_EQ(platform_dev_ioctl(fd, PLATFORM_DEV_QFL_READ_PAGE, &pg), -1);
    EXPECT_EQ(errno, EINVAL);

    // write-protected until unlocked on this descriptor
    pg.page = 3;
    memset(pg.data, 0x5A, kPage);
    EXPECT_EQ(platform_dev_ioctl(fd, PLATFORM_DEV_QFL_WRITE_PAGE, &pg), -1);
    EXPECT_EQ(errno, EPERM);
    ASSERT_EQ(platform_dev_ioctl(fd, PLATFORM_DEV_QFL_UNLOCK_ALL, nullptr), 0);
    ASSERT_EQ(platform_dev_ioctl(fd, PLATFORM_DEV_QFL_WRITE_PAGE, &pg), 0);
    // A request number the driver does not know is told apart from a refused one: ENOTTY here,
    // EPERM for the locked write above.
    EXPECT_EQ(platform_dev_ioctl(fd, 0x8A30, &pg), -1);
    EXPECT_EQ(errno, ENOTTY);
    EXPECT_EQ(platform_dev_write(fd, pg.data, 10), -1);  // data goes through the driver requests only
    ASSERT_EQ(platform_dev_close(fd), 0);

    std::string data = slurp(q);
    for (size_t i = 0; i < data.size(); ++i) {
        // Only page 3, bytes 12288..16383, may have changed. ASSERT stops at the first wrong byte,
        // where EXPECT could print half a million failures.
        uint8_t want = (i >= 3 * kPage && i < 4 * kPage) ? 0x5A : img[i];
        ASSERT_EQ((uint8_t)data[i], want) << i;
    }

    int ro = platform_dev_open(q.c_str(), O_RDONLY, 0);
    ASSERT_GE(ro, 0);
    // Unlocking works on a read-only descriptor too. With the lock out of the way, the EBADF below
    // comes from the open mode and not from the write protection.
    ASSERT_EQ(platform_dev_ioctl(ro, PLATFORM_DEV_QFL_UNLOCK_ALL, nullptr), 0);
    EXPECT_EQ(platform_dev_ioctl(ro, PLATFORM_DEV_QFL_WRITE_PAGE, &pg), -1);
    EXPECT_EQ(errno, EBADF);
    platform_dev_close(ro);
}

TEST_F(FlashSim, RefusesRealDevicesOffThePhone) {
    // Reset first, so that an ENODEV left from an earlier call can't make the check pass.
    errno = 0;
    EXPECT_EQ(platform_dev_open("/dev/null", O_RDWR, 0), -1);
    EXPECT_EQ(errno, ENODEV);
}

TEST_F(FlashSim, InjectedFailures) {
    std::string q = dir / "qfl";
    ASSERT_EQ(platform_dev_make_qfl(q.c_str(), kUnit, 1, kPage, 0, 0x11, nullptr, 0), 0);
    int fd = platform_dev_open(q.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    static platform_dev_qfl_page pg;
    // A plain number fails that one call: the first read works, the second gives EIO and the third
    // works again.
    setenv("FLASH_SIM_FAIL_READ", "2", 1);
    pg.page = 0;
    EXPECT_EQ(platform_dev_ioctl(fd, PLATFORM_DEV_QFL_READ_PAGE, &pg), 0);
    // The device is filled with 0x11, so 0xFF can only survive in the buffer if the failed read
    // did not touch it.
    memset(pg.data, 0xFF, kPage);
    EXPECT_EQ(platform_dev_ioctl(fd, PLATFORM_DEV_QFL_READ_PAGE, &pg), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(pg.data[0], 0xFF);  // the fill is left as it was
    EXPECT_EQ(platform_dev_ioctl(fd, PLATFORM_DEV_QFL_READ_PAGE, &pg), 0);
    unsetenv("FLASH_SIM_FAIL_READ");

    setenv("FLASH_SIM_FAIL_UNLOCK", "1", 1);
    EXPECT_EQ(platform_dev_ioctl(fd, PLATFORM_DEV_QFL_UNLOCK_ALL, nullptr), -1);
    unsetenv("FLASH_SIM_FAIL_UNLOCK");
    ASSERT_EQ(platform_dev_ioctl(fd, PLATFORM_DEV_QFL_UNLOCK_ALL, nullptr), 0);
    // The trailing dash means this call and all later ones: page 0 is written, pages 1, 2 and 3
    // fail. In the file, page 0 then has 0x22 and the others keep the 0x11 fill.
    setenv("FLASH_SIM_FAIL_WRITE", "2-", 1);
    memset(pg.data, 0x22, kPage);
    for (uint32_t p = 0; p < 4; ++p) {
        pg.page = p;
        EXPECT_EQ(platform_dev_ioctl(fd, PLATFORM_DEV_QFL_WRITE_PAGE, &pg), p == 0 ? 0 : -1) << p;
    }
    platform_dev_close(fd);
    std::string data = slurp(q);
    EXPECT_EQ((uint8_t)data[0], 0x22);
    EXPECT_EQ((uint8_t)data[kPage], 0x11);
    EXPECT_EQ((uint8_t)data[3 * kPage], 0x11);
}

// Splits a text file into lines without their newlines. A missing file gives an empty list, so
// callers check the size before they index.
std::vector<std::string> lines(const std::string& p) {
    std::vector<std::string> v;
    std::ifstream f(p);
    for (std::string l; std::getline(f, l);) v.push_back(l);
    return v;
}

// Page writes are not counted one by one. Consecutive pages within a unit form one run, which
// counts as a single write once the unit is full or another operation ends it.
TEST_F(FlashSim, CountsWritesByKind) {
    std::string q = dir / "qfl", log = dir / "writes.log", f = dir / "data/file";
    ASSERT_EQ(platform_dev_make_qfl(q.c_str(), kUnit, 3, kPage, 0, 0xFF, nullptr, 0), 0);
    ASSERT_EQ(mkdir((dir / "data").c_str(), 0755), 0);
    setenv("FLASH_SIM_WRITE_LOG", log.c_str(), 1);
    int fd = platform_dev_open(q.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(platform_dev_ioctl(fd, PLATFORM_DEV_QFL_UNLOCK_ALL, nullptr), 0);
    static platform_dev_qfl_page pg;
    // a whole unit (one write), then half of the next unit and one page of the third
    for (uint32_t p = 0; p < 64 + 32; ++p) {
        pg.page = p;
        ASSERT_EQ(platform_dev_ioctl(fd, PLATFORM_DEV_QFL_WRITE_PAGE, &pg), 0);
    }
    // Pages 0..63 completed unit 0 and count as one. Pages 64..95 are an open run and are not
    // counted yet.
    EXPECT_EQ(platform_dev_write_count(), 1u);
    // Page 130 lies in the third unit (128..191), so it ends the run in the second unit. That run
    // becomes write 2, and page 130 starts a new one.
    pg.page = 130;
    ASSERT_EQ(platform_dev_ioctl(fd, PLATFORM_DEV_QFL_WRITE_PAGE, &pg), 0);
    EXPECT_EQ(platform_dev_write_count(), 2u);
    int ff =
        platform_dev_open(f.c_str(), O_WRONLY | O_CREAT, 0644);  // creates: 4 (flushes the third unit first)
    ASSERT_GE(ff, 0);
    EXPECT_EQ(platform_dev_write_count(), 4u);
    EXPECT_EQ(platform_dev_pwrite(ff, "abcdef", 6, 10), 6);
    close(ff);
    int again = platform_dev_open(f.c_str(), O_WRONLY | O_CREAT, 0644);  // exists, not truncated: not counted
    close(again);
    ASSERT_EQ(platform_dev_rename(f.c_str(), (f + "2").c_str()), 0);
    ASSERT_EQ(platform_dev_unlink((f + "2").c_str()), 0);
    EXPECT_EQ(platform_dev_unlink((f + "2").c_str()), -1);  // failed calls change nothing and do not count
    platform_dev_close(fd);
    EXPECT_EQ(platform_dev_write_count(), 7u);
    auto l = lines(log);
    ASSERT_EQ(l.size(), 7u);
    // A log line holds the write's number, its kind, the path, the byte offset and the length.
    // Creating, renaming and unlinking have no range and show 0 0.
    EXPECT_EQ(l[0], "1 unit " + q + " 0 262144");
    EXPECT_EQ(l[1], "2 unit " + q + " 262144 131072");
    // Page 130 starts at 130 * 4096 = 532480. It comes before the create line, since the open run
    // is ended before the file is made.
    EXPECT_EQ(l[2], "3 unit " + q + " 532480 4096");
    EXPECT_EQ(l[3], "4 create " + f + " 0 0");
    EXPECT_EQ(l[4], "5 write " + f + " 10 6");
    // A rename is logged under the old name only.
    EXPECT_EQ(l[5], "6 rename " + f + " 0 0");
    EXPECT_EQ(l[6], "7 unlink " + f + "2 0 0");
}

// Runs the script helper with the given settings; returns its exit status.
int script(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
           std::string* out = nullptr) {
    int pfd[2];
    if (pipe(pfd) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pfd[1], 1);
        close(pfd[0]);
        // Set in the child after the fork, so the settings reach the helper but never the test
        // process itself.
        for (auto& e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
        // execv takes pointers to non-const char but does not change the strings, hence the casts.
        // The list must start with the program's name and end with a null pointer.
        std::vector<char*> a{const_cast<char*>(SCRIPT_BIN)};
        for (auto& s : args) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execv(SCRIPT_BIN, a.data());
        // Reached only if execv failed. _exit leaves the child without running the exit handlers
        // or flushing the stdio buffers it inherited from the test.
        _exit(127);
    }
    // The parent has to close its copy of the write end, or the read loop would never see the end
    // of the output.
    close(pfd[1]);
    std::string o;
    char buf[256];
    // Reads to the end before waiting. The other way round, a child that filled the pipe would
    // block while the parent waited for it.
    for (ssize_t n; (n = read(pfd[0], buf, sizeof buf)) > 0;) o.append(buf, n);
    close(pfd[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (out) *out = o;
    // Death by a signal is mapped above the usual exit codes, as a shell does: signal 9 gives 137.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// On the phone the seam passes every call to the kernel: an emulated device's file is then
// a plain file, nothing is counted, logged or cut. Only files of this test's directory are
// written.
TEST_F(FlashSim, OnThePhoneCallsGoStraightToTheKernel) {
    std::string q = dir / "qfl", f = dir / "f", log = dir / "writes.log";
    ASSERT_EQ(platform_dev_make_qfl(q.c_str(), kUnit, 1, kPage, 0, 0xFF, nullptr, 0), 0);
    std::string out;
    int st = script({"file", f, "0", "100", "0x33", "unlink", f, "file", f, "0", "10", "0x44", "qfl", q, "0",
                     "4096", "0xA1", "count"},
                    {{"PLATFORM_ON_DEVICE", "1"},
                     {"PLATFORM_ROOT", "/"},
                     {"FLASH_SIM_CUT_AFTER", "1"},
                     {"FLASH_SIM_WRITE_LOG", log}},
                    &out);
    // The emulated driver's requests mean nothing to a plain file: the qfl step fails.
    EXPECT_EQ(st, 1);
    // The count step comes after the failing qfl step, so it is never reached and prints nothing.
    EXPECT_EQ(out, "");
    EXPECT_EQ(slurp(f), std::string(10, '\x44'));
    struct stat ls;
    EXPECT_NE(stat(log.c_str(), &ls), 0) << "nothing is logged on the phone";
    EXPECT_EQ(slurp(q), std::string(kUnit, '\xFF'));
    // The same run off the phone is cut at its first write.
    unlink(f.c_str());
    // Creating the file is already a write, so the cut comes before any of the 100 bytes are
    // written.
    EXPECT_EQ(script({"file", f, "0", "100", "0x33"}, {{"FLASH_SIM_CUT_AFTER", "1"}}),
              PLATFORM_DEV_CUT_STATUS);
}

TEST_F(FlashSim, PowerCutAfterEveryWrite) {
    // Four writes: unit 0 with 0xA1, a file, unit 1 with 0xA2, unlink of the file.
    std::string q = dir / "qfl", f = dir / "f";
    // In order, the writes are unit 0 (1), creating the file (2), its 100 bytes (3), unit 1 (4)
    // and the unlink (5). The loop cuts after each in turn; k = 6 is never reached, so that run
    // ends normally.
    std::vector<std::string> cmds{"qfl",  q,     "0", "262144", "0xA1",   "file", f,        "0", "100",
                                  "0x33", "qfl", q,   "262144", "262144", "0xA2", "unlink", f};
    // file creation is a write of its own: 5 in all
    for (int k = 1; k <= 6; ++k) {
        // Each round starts from an erased device and no file, otherwise the result of the round
        // before would hide what this one wrote.
        ASSERT_EQ(platform_dev_make_qfl(q.c_str(), kUnit, 2, kPage, 0, 0xFF, nullptr, 0), 0);
        unlink(f.c_str());
        int st = script(cmds, {{"FLASH_SIM_CUT_AFTER", std::to_string(k)}});
        EXPECT_EQ(st, k <= 5 ? PLATFORM_DEV_CUT_STATUS : 0) << k;
        std::string data = slurp(q);
        EXPECT_EQ((uint8_t)data[0], k >= 1 ? 0xA1 : 0xFF) << k;
        EXPECT_EQ((uint8_t)data[kUnit - 1], 0xA1) << k;
        EXPECT_EQ((uint8_t)data[kUnit], k >= 4 ? 0xA2 : 0xFF) << k;
        // The first and last byte of a unit change together: without tearing, a cut falls between
        // writes and never inside one.
        EXPECT_EQ((uint8_t)data[2 * kUnit - 1], k >= 4 ? 0xA2 : 0xFF) << k;
        struct stat st2;
        bool exists = stat(f.c_str(), &st2) == 0;
        EXPECT_EQ(exists, k >= 2 && k <= 4) << k;
        if (exists) {
            // At k = 2 the file has been created but not written, so it exists with length 0.
            EXPECT_EQ(st2.st_size, k >= 3 ? 100 : 0) << k;
        }
    }
}

TEST_F(FlashSim, TornWrites) {
    std::string q = dir / "qfl", f = dir / "f";
    // The 0x77 fill tells old content from erased flash: a byte the torn write erased but did not
    // program reads 0xFF.
    ASSERT_EQ(platform_dev_make_qfl(q.c_str(), kUnit, 2, kPage, 0, 0x77, nullptr, 0), 0);
    // unit 1 torn: pages 64..95 new, page 96 half new, the rest erased
    int st = script({"qfl", q, "0", "262144", "0xA1", "qfl", q, "262144", "262144", "0xA2"},
                    {{"FLASH_SIM_CUT_AFTER", "2"}, {"FLASH_SIM_CUT_TORN", "1"}});
    EXPECT_EQ(st, PLATFORM_DEV_CUT_STATUS);
    std::string data = slurp(q);
    ASSERT_EQ(data.size(), 2u * kUnit);
    EXPECT_EQ((uint8_t)data[kUnit - 1], 0xA1);
    // The torn unit has 64 pages, of which 32 are complete. mid is the start of page 96, which is
    // new for its first 2048 bytes only.
    size_t mid = kUnit + 32 * kPage;
    EXPECT_EQ((uint8_t)data[mid - 1], 0xA2);
    EXPECT_EQ((uint8_t)data[mid + kPage / 2 - 1], 0xA2);
    EXPECT_EQ((uint8_t)data[mid + kPage / 2], 0xFF);
    EXPECT_EQ((uint8_t)data[2 * kUnit - 1], 0xFF);

    // a short run (two pages at the start of unit 0) is torn at its last page
    ASSERT_EQ(platform_dev_make_qfl(q.c_str(), kUnit, 2, kPage, 0, 0x77, nullptr, 0), 0);
    st = script({"qfl", q, "0", "8192", "0xA1"}, {{"FLASH_SIM_CUT_AFTER", "1"}, {"FLASH_SIM_CUT_TORN", "1"}});
    EXPECT_EQ(st, PLATFORM_DEV_CUT_STATUS);
    data = slurp(q);
    // The run is pages 0 and 1: page 0 is complete and page 1 is new up to byte 6143. The whole of
    // unit 0 was erased, including pages never written, while unit 1 keeps its 0x77.
    EXPECT_EQ((uint8_t)data[kPage + kPage / 2 - 1], 0xA1);
    EXPECT_EQ((uint8_t)data[kPage + kPage / 2], 0xFF);
    EXPECT_EQ((uint8_t)data[kUnit - 1], 0xFF);
    EXPECT_EQ((uint8_t)data[kUnit], 0x77);

    // a torn file write keeps half of its bytes; a torn unlink is not done
    unlink(f.c_str());
    // Write 1 creates the file and write 2 is the torn one, so 50 of the 100 bytes arrive.
    st = script({"file", f, "0", "100", "0x33"}, {{"FLASH_SIM_CUT_AFTER", "2"}, {"FLASH_SIM_CUT_TORN", "1"}});
    EXPECT_EQ(st, PLATFORM_DEV_CUT_STATUS);
    EXPECT_EQ(slurp(f), std::string(50, '\x33'));
    st = script({"unlink", f}, {{"FLASH_SIM_CUT_AFTER", "1"}, {"FLASH_SIM_CUT_TORN", "1"}});
    EXPECT_EQ(st, PLATFORM_DEV_CUT_STATUS);
    EXPECT_EQ(slurp(f).size(), 50u);
}

// The exec step replaces the helper by a new program that carries on with the remaining arguments.
// The count must survive that: 1 is printed after the exec, though the write was made before it.
TEST_F(FlashSim, CountGoesOnAcrossExec) {
    std::string q = dir / "qfl", f = dir / "f", log = dir / "log";
    ASSERT_EQ(platform_dev_make_qfl(q.c_str(), kUnit, 2, kPage, 0, 0xFF, nullptr, 0), 0);
    std::string out;
    int st = script({"qfl", q, "0", "262144", "1", "exec", "count", "qfl", q, "262144", "4096", "2", "count"},
                    {{"FLASH_SIM_WRITE_LOG", log}}, &out);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(out, "1\n2\n");
    EXPECT_EQ(lines(log).size(), 2u);
    // and the cut counts across it too
    st = script(
        {"qfl", q, "0", "262144", "1", "exec", "qfl", q, "262144", "4096", "2", "file", f, "0", "1", "1"},
        {{"FLASH_SIM_CUT_AFTER", "2"}});
    // Unit 0 is write 1 and the page after the exec is write 2, so the run ends before the file is
    // created.
    EXPECT_EQ(st, PLATFORM_DEV_CUT_STATUS);
    EXPECT_EQ(access(f.c_str(), F_OK), -1);
}

// Reads a PNG through netpbm's pngtopnm (an independent decoder) into RGB bytes.
bool decode_png(const std::string& png, uint32_t* w, uint32_t* h, std::vector<uint8_t>* rgb) {
    std::string cmd = "pngtopnm '" + png + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    unsigned maxv = 0;
    // The header is P6, width, height and the largest sample value. The format has no space at its
    // end, since that would also swallow pixel bytes that happen to look like white space; the
    // fgetc takes the one separator.
    int n = fscanf(p, "P6 %u %u %u", w, h, &maxv);
    fgetc(p);
    // With a largest value of 255 each sample is one byte, which the size computed below relies
    // on.
    bool ok = n == 3 && maxv == 255;
    if (ok) {
        rgb->resize((size_t)*w * *h * 3);
        ok = fread(rgb->data(), 1, rgb->size(), p) == rgb->size();
    }
    pclose(p);
    return ok;
}

TEST_F(FlashSim, FrameBufferRecordsFramesAsPng) {
    std::string root = dir / "root";
    std::string fb = root + "/dev/graphics/fb0";
    std::string tty = root + "/dev/tty0";
    ASSERT_EQ(platform_dev_make_fb(fb.c_str(), 64, 300, 32, 1), 0);
    ASSERT_EQ(platform_dev_make_tty(tty.c_str()), 0);

    int t = platform_dev_open(tty.c_str(), O_RDWR | O_SYNC, 0);
    ASSERT_GE(t, 0);
    // KDSETMODE takes the mode itself in place of a pointer, while KDGETMODE writes it through
    // one.
    ASSERT_EQ(platform_dev_ioctl(t, KDSETMODE, (void*)(long)KD_GRAPHICS), 0);
    int mode = -1;
    ASSERT_EQ(platform_dev_ioctl(t, KDGETMODE, &mode), 0);
    EXPECT_EQ(mode, KD_GRAPHICS);
    platform_dev_close(t);
    platform_dev_device d;
    // Asked after the close: the mode is kept with the device and not with the descriptor.
    ASSERT_EQ(platform_dev_describe(tty.c_str(), &d), 0);
    EXPECT_EQ(d.mode, (uint32_t)KD_GRAPHICS);

    int fd = platform_dev_open(fb.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    fb_var_screeninfo vi;
    ASSERT_EQ(platform_dev_ioctl(fd, FBIOGET_VSCREENINFO, &vi), 0);
    EXPECT_EQ(vi.xres, 64u);
    EXPECT_EQ(vi.yres, 300u);
    EXPECT_EQ(vi.bits_per_pixel, 32u);
    size_t len = vi.xres * vi.yres * 4;
    auto* px =
        static_cast<uint32_t*>(platform_dev_mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(px, MAP_FAILED);
    // A mapping longer than the frame, here 76800 bytes, is refused.
    EXPECT_EQ(platform_dev_mmap(nullptr, len + 4096, PROT_READ, MAP_SHARED, fd, 0), MAP_FAILED);
    vi.xoffset = vi.yoffset = 0;
    ASSERT_EQ(platform_dev_ioctl(fd, FBIOPUT_VSCREENINFO, &vi), 0);
    // There is no second screen to pan to, so an offset other than 0 fails. It is set back to 0
    // because the pans below pass the same structure.
    vi.yoffset = 10;
    EXPECT_EQ(platform_dev_ioctl(fd, FBIOPUT_VSCREENINFO, &vi), -1);
    vi.yoffset = 0;

    // Writing to the mapping records nothing by itself; a frame is taken at FBIOPAN_DISPLAY, and
    // only if the picture has changed since the last one.
    px[0] = 0x00FF0000;             // red at (0, 0)
    px[5 + 281 * 64] = 0x001414FF;  // the bar's fill colour at (5, 281)
    ASSERT_EQ(platform_dev_ioctl(fd, FBIOPAN_DISPLAY, &vi), 0);
    ASSERT_EQ(platform_dev_ioctl(fd, FBIOPAN_DISPLAY, &vi), 0);  // the same picture again: no frame
    px[0] = 0x0000FF00;                                          // then green
    ASSERT_EQ(platform_dev_ioctl(fd, FBIOPAN_DISPLAY, &vi), 0);
    platform_dev_munmap(px, len);
    platform_dev_close(fd);

    std::string out = dir / "png";
    std::string cmd =
        "PLATFORM_ROOT='" + root + "' " FB2PNG_BIN " --frames /dev/graphics/fb0 '" + out + "' >/dev/null";
    ASSERT_EQ(system(cmd.c_str()), 0);
    uint32_t w, h;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(decode_png(out + "/frame-000000.png", &w, &h, &rgb));
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 300u);
    EXPECT_EQ(rgb[0], 0xFF);
    EXPECT_EQ(rgb[1], 0x00);
    // Three bytes per pixel in the decoded picture. 0x001414FF must come out as red 0x14, green
    // 0x14, blue 0xFF, which would show swapped channels.
    size_t at = (5 + 281 * 64) * 3;
    EXPECT_EQ(rgb[at], 0x14);
    EXPECT_EQ(rgb[at + 1], 0x14);
    EXPECT_EQ(rgb[at + 2], 0xFF);
    ASSERT_TRUE(decode_png(out + "/frame-000001.png", &w, &h, &rgb));
    EXPECT_EQ(rgb[0], 0x00);
    EXPECT_EQ(rgb[1], 0xFF);
    // Three pans but only two pictures: the repeated one left no frame.
    EXPECT_EQ(access((out + "/frame-000002.png").c_str(), F_OK), -1);

    // the current content as one picture
    cmd = "PLATFORM_ROOT='" + root + "' " FB2PNG_BIN " /dev/graphics/fb0 '" + out + "/now.png'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    ASSERT_TRUE(decode_png(out + "/now.png", &w, &h, &rgb));
    EXPECT_EQ(rgb[1], 0xFF);
}

TEST_F(FlashSim, SixteenBitFrameBuffer) {
    std::string root = dir / "root";
    std::string fb = root + "/dev/fb0";
    ASSERT_EQ(platform_dev_make_fb(fb.c_str(), 8, 4, 16, 0), 0);
    int fd = platform_dev_open(fb.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    // 8 * 4 pixels of 2 bytes make the 64 bytes mapped. No pan follows, since the single picture
    // is made from the device's current content.
    auto* px =
        static_cast<uint16_t*>(platform_dev_mmap(nullptr, 64, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(px, MAP_FAILED);
    px[0] = 0x109F;  // RGB565: r 2, g 4, b 31
    px[1] = 0xF800;
    platform_dev_munmap(px, 64);
    platform_dev_close(fd);
    std::string out = dir / "p.png";
    std::string cmd = "PLATFORM_ROOT='" + root + "' " FB2PNG_BIN " /dev/fb0 '" + out + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    uint32_t w, h;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(decode_png(out, &w, &h, &rgb));
    // The narrow channels are stretched to 0..255 with the fraction dropped: 2 of 31 gives 16, 4
    // of 63 gives 16, and a full 31 gives 255.
    EXPECT_EQ(rgb[0], 2 * 255 / 31);
    EXPECT_EQ(rgb[1], 4 * 255 / 63);
    EXPECT_EQ(rgb[2], 255);
    EXPECT_EQ(rgb[3], 255);
    EXPECT_EQ(rgb[4], 0);
}

TEST_F(FlashSim, MakeTool) {
    std::string root = dir / "root";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    std::string img = dir / "img";
    {
        // The inner block closes the stream, so all 300000 bytes are in the file before the tool
        // reads it.
        std::ofstream f(img, std::ios::binary);
        f << std::string(300000, 'x');
    }
    std::string cmd = "PLATFORM_ROOT='" + root + "' " MAKE_BIN " qfl /dev/block/qfl5 --image '" + img + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    platform_dev_device d;
    ASSERT_EQ(platform_dev_describe((root + "/dev/block/qfl5").c_str(), &d), 0);
    EXPECT_EQ(d.unit_count, 2u);  // rounded up to whole units
    std::string data = slurp(root + "/dev/block/qfl5");
    EXPECT_EQ(data[299999], 'x');
    EXPECT_EQ((uint8_t)data[300000], 0xFF);
    // 0x3000 is 12288, above the 4096 limit for a page. The tool has to report this through its
    // exit status; its message is thrown away.
    cmd = "PLATFORM_ROOT='" + root + "' " MAKE_BIN " qfl /dev/block/qfl5 --page 0x3000 2>/dev/null";
    EXPECT_NE(system(cmd.c_str()), 0);
}

}  // namespace
