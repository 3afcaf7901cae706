// The call-outs below a served root: no link is followed on the way, a replaced file keeps
// its old content until the new one is complete, copy and move stay inside the root, and a
// PUT that would eat into the reserve is refused before anything is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "bta_fs_ci.h"
#include "bta_fs_co.h"
#include "bta_fs_co_root.h"
#include "bta_sys_int.h"
#include "stack_test.h"
#include "gki_int.h"
#include "gki_test_env.h"

namespace {

// Drives the file call-outs with device paths under "/srv" and checks the outcome on the host's
// own file system. Open, copy, rename and set_perms answer with a message in the task's mailbox,
// which the helpers take, read and free; close, abandon, access and rmdir are used directly. Each
// test starts with an empty folder d in the root, an empty sibling folder outside it and the
// reserve switched off. TearDown forgets the root and drains leftover messages before the base
// class is torn down.
class FsCoRoot : public BtmStack {
  protected:
    std::string top;  // the served root on the host
    void SetUp() override {
        BtmStack::SetUp();
        bta_sys_cb.task_id = BTU_TASK;
        top = gki_test::root() + "/srv";
        ASSERT_EQ(0, system(("rm -rf '" + top + "' '" + gki_test::root() + "/outside' && mkdir -p '" + top +
                             "/d' '" + gki_test::root() + "/outside'")
                                .c_str()));
        bta_fs_co_set_root("/srv");
        bta_fs_co_set_reserve(0);
    }
    void TearDown() override {
        bta_fs_co_set_root(NULL);
        while (BT_HDR* p = take()) GKI_freebuf(p);
        BtmStack::TearDown();
    }
    static BT_HDR* take() { return (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_2); }
    static std::string read(const std::string& path) {
        std::ifstream f(path);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // opens through the call-out; the answer's status and descriptor
    static UINT16 open(const std::string& dev, int flags, UINT32 size, int* fd) {
        bta_fs_co_open(dev.c_str(), flags, size, 0x0806, 4);
        BT_HDR* p = take();
        EXPECT_NE(nullptr, p);
        if (p == nullptr) return 0xFFFF;
        tBTA_FS_CI_OPEN_MSG* m = (tBTA_FS_CI_OPEN_MSG*)p;
        UINT16 st = m->status;
        *fd = m->fd;
        GKI_freebuf(p);
        return st;
    }
    static UINT16 action_status() {
        BT_HDR* p = take();
        EXPECT_NE(nullptr, p);
        if (p == nullptr) return 0xFFFF;
        UINT16 st = ((tBTA_FS_CI_STATUS_MSG*)p)->status;
        GKI_freebuf(p);
        return st;
    }
};

TEST_F(FsCoRoot, LinksBelowTheRootAreNeitherFollowedNorEntered) {
    // The secret lies beside the served root and is reachable from it only through the two links,
    // one to its folder and one to the file itself.
    std::ofstream(gki_test::root() + "/outside/secret") << "s";
    ASSERT_EQ(0, symlink((gki_test::root() + "/outside").c_str(), (top + "/ln").c_str()));
    ASSERT_EQ(0, symlink((gki_test::root() + "/outside/secret").c_str(), (top + "/lf").c_str()));
    std::ofstream(top + "/d/f") << "f";
    int fd = -1;
    EXPECT_EQ(BTA_FS_CO_OK, open("/srv/d/f", 0, 0, &fd));
    bta_fs_co_close(fd, 4);
    // Both positions of a link are covered, on the way and in last place, each for reading and for
    // writing. The last two rows hold no link: a folder is not a file, and ".." is refused as a
    // component although the path would lead back to the existing d/f.
    struct {
        const char* path;
        int flags;
    } refused[] = {{"/srv/ln/secret", 0}, {"/srv/lf", 0}, {"/srv/ln/new", 0x1102},
                   {"/srv/lf", 0x1102},   {"/srv/d", 0},  {"/srv/d/../d/f", 0}};
    for (auto& c : refused) {
        EXPECT_NE(BTA_FS_CO_OK, open(c.path, c.flags, 0, &fd)) << c.path;
        EXPECT_LT(fd, 0) << c.path;
    }
    // The status alone would not show a write that went through a link before failing, so the
    // outside folder is inspected too: old content intact, nothing created.
    EXPECT_EQ("s", read(gki_test::root() + "/outside/secret"));
    EXPECT_FALSE(std::ifstream(gki_test::root() + "/outside/new").good());
    // The start value 9 is neither 0 nor 1, so the later check for 1 proves that the call stored
    // an answer.
    UINT8 is_dir = 9;
    EXPECT_EQ(BTA_FS_CO_FAIL, bta_fs_co_access("/srv/ln", 0, &is_dir, 4));
    EXPECT_EQ(BTA_FS_CO_FAIL, bta_fs_co_access("/srv/ln/secret", 0, &is_dir, 4));
    EXPECT_EQ(BTA_FS_CO_OK, bta_fs_co_access("/srv/d", 0, &is_dir, 4));
    EXPECT_EQ(1, is_dir);
    EXPECT_EQ(BTA_FS_CO_OK, bta_fs_co_access("/srv", 0, &is_dir, 4));
    // a tree holding a link loses the link, never what it points at
    ASSERT_EQ(0, symlink((gki_test::root() + "/outside").c_str(), (top + "/d/inner").c_str()));
    EXPECT_EQ(BTA_FS_CO_OK, bta_fs_co_rmdir("/srv/d", 4));
    EXPECT_EQ("s", read(gki_test::root() + "/outside/secret"));
}

TEST_F(FsCoRoot, AReplacedFileKeepsItsContentUntilTheNewOneIsClosed) {
    std::ofstream(top + "/f") << "old";
    int fd = -1;
    ASSERT_EQ(BTA_FS_CO_OK, open("/srv/f", 0x1102, 3, &fd));
    ASSERT_EQ(3, write(fd, "new", 3));
    // The descriptor writes to a temporary file, so reading by name still finds the old one while
    // the put is in progress.
    EXPECT_EQ("old", read(top + "/f"));
    bta_fs_co_abandon(fd, 4);  // abort or lost link
    EXPECT_EQ("old", read(top + "/f"));
    ASSERT_EQ(BTA_FS_CO_OK, open("/srv/f", 0x1102, 3, &fd));
    // Only four of the five letters are written, which is why the content after the close is
    // "newe".
    ASSERT_EQ(4, write(fd, "newer", 4));
    bta_fs_co_close(fd, 4);
    EXPECT_EQ("newe", read(top + "/f"));
    // a new file abandoned leaves nothing, not even its temporary name
    ASSERT_EQ(BTA_FS_CO_OK, open("/srv/g", 0x1102, 0xFFFFFFFF, &fd));
    bta_fs_co_abandon(fd, 4);
    // The -A option lists dot names as well, so a leftover temporary file such as ".g.812.0.part"
    // would raise the count to 3.
    EXPECT_EQ(0, system(("test $(ls -A '" + top + "' | wc -l) -eq 2").c_str()));  // d and f
    // a folder is never replaced by a file
    EXPECT_NE(BTA_FS_CO_OK, open("/srv/d", 0x1102, 1, &fd));
}

TEST_F(FsCoRoot, TheReserveRefusesALengthThatDoesNotFit) {
    int fd = -1;
    // Even the smallest reserve turns the check on; a length of 10 then needs at least 11
    // available bytes.
    bta_fs_co_set_reserve(1);
    EXPECT_EQ(BTA_FS_CO_OK, open("/srv/small", 0x1102, 10, &fd));
    bta_fs_co_close(fd, 4);
    EXPECT_EQ(BTA_FS_CO_OK, open("/srv/unknown", 0x1102, 0xFFFFFFFF, &fd));  // no Length: no check
    bta_fs_co_close(fd, 4);
    struct statvfs vfs;
    ASSERT_EQ(0, statvfs(top.c_str(), &vfs));
    unsigned long long avail = (unsigned long long)vfs.f_bavail * vfs.f_frsize;
    // The reserve is derived from the space available now, so the request for 1 GiB fails on a
    // disk of whatever size, unless about that much is freed in between.
    bta_fs_co_set_reserve(avail - 5);  // about 5 bytes left for the object, whatever the disk
    EXPECT_EQ(BTA_FS_CO_ENOSPACE, open("/srv/big", 0x1102, 1u << 30, &fd));
    // The refusal must come before the file is created, so not even an empty one may be found.
    EXPECT_FALSE(std::ifstream(top + "/big").good());
    bta_fs_co_set_reserve(0);
    // This length is nearly 4 GiB but is not the value for an unknown length, so only the zero
    // reserve lets it pass.
    EXPECT_EQ(BTA_FS_CO_OK, open("/srv/big", 0x1102, 0xFFFFFF00u, &fd));  // switched off
    bta_fs_co_abandon(fd, 4);
}

TEST_F(FsCoRoot, CopyAndMoveStayInsideTheRootAndNeverOverwrite) {
    std::ofstream(top + "/a") << "abc";
    // An existing target with its own content shows that neither copy nor rename replaces a file,
    // unlike an open for writing.
    std::ofstream(top + "/d/exists") << "keep";
    UINT8 perms[3] = {0, 0, 0};
    bta_fs_co_copy("/srv/a", "/srv/d/b", perms, 0x0806, 4);
    EXPECT_EQ(BTA_FS_CO_OK, action_status());
    EXPECT_EQ("abc", read(top + "/d/b"));
    bta_fs_co_copy("/srv/a", "/srv/d/exists", perms, 0x0806, 4);
    EXPECT_NE(BTA_FS_CO_OK, action_status());
    EXPECT_EQ("keep", read(top + "/d/exists"));
    const std::string out = gki_test::root() + "/outside/x";
    // Cutting off the host prefix leaves the device path "/outside/x", which is valid but not
    // below "/srv".
    bta_fs_co_copy("/srv/a", (out.substr(gki_test::root().size())).c_str(), perms, 0x0806, 4);
    EXPECT_NE(BTA_FS_CO_OK, action_status());
    EXPECT_FALSE(std::ifstream(out).good());
    bta_fs_co_rename("/srv/a", "/srv/d/moved", perms, 0x0806, 4);
    EXPECT_EQ(BTA_FS_CO_OK, action_status());
    EXPECT_EQ("abc", read(top + "/d/moved"));
    // A move must also remove the source name; otherwise it would pass for a copy.
    EXPECT_FALSE(std::ifstream(top + "/a").good());
    bta_fs_co_rename("/srv/d/moved", "/srv/d/exists", perms, 0x0806, 4);
    EXPECT_NE(BTA_FS_CO_OK, action_status());
    EXPECT_EQ("keep", read(top + "/d/exists"));
    // The rule holds for whole folders too: d may not be moved out of the root.
    bta_fs_co_rename("/srv/d", "/outside/d", perms, 0x0806, 4);
    EXPECT_NE(BTA_FS_CO_OK, action_status());
    // Changing permissions fails even for an existing file inside the root.
    bta_fs_co_set_perms("/srv/d/exists", perms, 0x0806, 4);
    EXPECT_EQ(BTA_FS_CO_FAIL, action_status());
}

}  // namespace
