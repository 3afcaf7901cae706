// The file call-outs that answer directly: folder creation, tree and file deletion.
// Built into the device manager call-out tests, which link the whole adaptation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "bta_fs_co.h"

namespace {

// Runs the directly answering call-outs on a fresh temporary folder per test, with full host paths
// instead of a served root. Each test builds its tree with plain system calls, makes the call and
// then looks at the disk as well as the status, because a refused call must also leave the files
// alone.
class FsCo : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name into this buffer, so it has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/bta_fs_co_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        top_ = tmpl;
    }
    void TearDown() override {
        // The chmod comes first so that a folder left without access rights can still be emptied.
        std::string cmd = "chmod -R u+rwx '" + top_ + "'; rm -rf '" + top_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    static void Touch(const std::string& p) {
        int fd = open(p.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    bool Exists(const std::string& rel) {
        struct stat st;
        // lstat looks at the entry itself, so a dangling link counts as existing.
        return lstat((top_ + rel).c_str(), &st) == 0;
    }
    std::string top_;
};

TEST_F(FsCo, MkdirGivesASearchableFolder) {
    // The mask is fixed for the call because the expected mode 0755 depends on it, and is put back
    // as it belongs to the whole process.
    mode_t old = umask(022);
    EXPECT_EQ(BTA_FS_CO_OK, bta_fs_co_mkdir((top_ + "/new").c_str(), 4));
    umask(old);
    struct stat st;
    ASSERT_EQ(stat((top_ + "/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(BTA_FS_CO_FAIL, bta_fs_co_mkdir((top_ + "/new").c_str(), 4));
    EXPECT_EQ(BTA_FS_CO_FAIL, bta_fs_co_mkdir((top_ + "/..").c_str(), 4));
    EXPECT_EQ(BTA_FS_CO_FAIL, bta_fs_co_mkdir(NULL, 4));
}

TEST_F(FsCo, RmdirDeletesTreeButNotThroughLinks) {
    ASSERT_EQ(mkdir((top_ + "/keep").c_str(), 0755), 0);
    Touch(top_ + "/keep/k");
    ASSERT_EQ(mkdir((top_ + "/t").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((top_ + "/t/a").c_str(), 0755), 0);
    Touch(top_ + "/t/a/f");
    // The target is relative to the link's own folder: from /t/a it leads up twice to /keep.
    ASSERT_EQ(symlink("../../keep", (top_ + "/t/a/l").c_str()), 0);
    ASSERT_EQ(symlink("keep", (top_ + "/kl").c_str()), 0);
    // A link named as the folder to delete is refused, whereas the link inside /t is removed as an
    // entry.
    EXPECT_NE(BTA_FS_CO_OK, bta_fs_co_rmdir((top_ + "/kl").c_str(), 4));
    EXPECT_TRUE(Exists("/keep/k"));
    EXPECT_EQ(BTA_FS_CO_OK, bta_fs_co_rmdir((top_ + "/t").c_str(), 4));
    EXPECT_FALSE(Exists("/t"));
    EXPECT_TRUE(Exists("/keep/k"));
    EXPECT_EQ(BTA_FS_CO_FAIL, bta_fs_co_rmdir((top_ + "/missing").c_str(), 4));
}

TEST_F(FsCo, UnlinkRemovesFilesOnly) {
    Touch(top_ + "/f");
    ASSERT_EQ(mkdir((top_ + "/d").c_str(), 0755), 0);
    EXPECT_EQ(BTA_FS_CO_OK, bta_fs_co_unlink((top_ + "/f").c_str(), 4));
    EXPECT_FALSE(Exists("/f"));
    EXPECT_EQ(BTA_FS_CO_FAIL, bta_fs_co_unlink((top_ + "/f").c_str(), 4));
    EXPECT_NE(BTA_FS_CO_OK, bta_fs_co_unlink((top_ + "/d").c_str(), 4));
    EXPECT_TRUE(Exists("/d"));
    EXPECT_EQ(BTA_FS_CO_FAIL, bta_fs_co_unlink(NULL, 4));
}

TEST_F(FsCo, AccessUsesOtherBitsForAnotherOwner) {
    // With the daemon's own id the owner bits would decide, and the table below would test nothing
    // about the others.
    if (geteuid() == 1002) GTEST_FAIL() << "the test user must not be the daemon's";
    Touch(top_ + "/r");
    ASSERT_EQ(chmod((top_ + "/r").c_str(), 0644), 0);
    Touch(top_ + "/rw");
    // Mode 0646 gives others read and write, 0644 only read, so mode 6 passes on /rw and is denied
    // on /r. The folder's 0700 gives others nothing: mode 4 is denied, while mode 0 still
    // succeeds.
    ASSERT_EQ(chmod((top_ + "/rw").c_str(), 0646), 0);
    ASSERT_EQ(chmod(top_.c_str(), 0700), 0);
    struct {
        const char* name;
        int mode;
        UINT16 want;
        UINT8 dir;
    } cases[] = {{"/r", 0, BTA_FS_CO_OK, 0},  {"/r", 4, BTA_FS_CO_OK, 0}, {"/r", 6, BTA_FS_CO_EACCS, 0},
                 {"/rw", 6, BTA_FS_CO_OK, 0}, {"/r", 9, BTA_FS_CO_OK, 0}, {"/none", 0, BTA_FS_CO_FAIL, 0},
                 {"", 0, BTA_FS_CO_OK, 1},    {"", 4, BTA_FS_CO_EACCS, 1}};
    for (auto& c : cases) {
        // The start value 7 shows that is_dir is stored in every case, including the missing file
        // (0) and the denied folder (1).
        UINT8 is_dir = 7;
        EXPECT_EQ(c.want, bta_fs_co_access((top_ + c.name).c_str(), c.mode, &is_dir, 4)) << c.name << c.mode;
        EXPECT_EQ(c.dir, is_dir) << c.name;
    }
}

}  // namespace
