/*
 * Tests the path functions in two ways: tables of strings for the name check and the resolver,
 * which touch no files, and a temporary tree for those working on descriptors. The tree has a root
 * folder with a file outside it and links leading there, so a followed link would be noticed.
 * Besides return values the tests check errno, file contents and what remains on disk.
 */
#include "bta_fs_path.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

struct NameCase {
    const char* name;
    bool ok;
};

TEST(FsName, TableOfNames) {
    // Names like "..x" and "x.." pass because only the exact names "." and ".." are special. The
    // accented name checks that bytes above 0x7F are not taken for control characters.
    const NameCase cases[] = {
        {"a.txt", true},   {"..x", true},      {"x..", true},
        {".hidden", true}, {"sp ace", true},   {"\xc3\xa9t\xc3\xa9", true},
        {"", false},       {".", false},       {"..", false},
        {"a/b", false},    {"/a", false},      {"a\\b", false},
        {"\\", false},     {"a\nb", false},    {"\x01", false},
        {"tab\t", false},  {"del\x7f", false}, {"a/", false},
    };
    for (const NameCase& c : cases) EXPECT_EQ(bta_fs_name_ok(c.name), c.ok) << c.name;
    EXPECT_FALSE(bta_fs_name_ok(NULL));
}

struct ResolveCase {
    const char* cur;
    const char* dest;
    const char* want; /* NULL: refused */
};

TEST(FsResolve, TableOfDestinations) {
    // Accepted rows show joining, restarting from the root and dropping empty components: "a" with
    // "x//y/" gives "a/x/y". A ".." is refused rather than worked out, so it fails even where it
    // would stay inside, and the current folder is checked like the destination.
    const ResolveCase cases[] = {
        {"", "x", "x"},
        {"a", "x", "a/x"},
        {"a/b", "c/d", "a/b/c/d"},
        {"a/b", "/x", "x"},
        {"a/b", "\\x", "x"},
        {"a", "x//y/", "a/x/y"},
        {"a", "..x/y", "a/..x/y"},
        {"a", "..", NULL},
        {"a", "../x", NULL},
        {"", "a/../../x", NULL},
        {"a", "./x", NULL},
        {"a", "x/.", NULL},
        {"a", "x\\..\\y", NULL},
        {"a", "x\ny", NULL},
        {"a", "/../etc/passwd", NULL},
        {"a", "\\\\..", NULL},
        {"../a", "x", NULL},
    };
    for (const ResolveCase& c : cases) {
        char out[BTA_FS_PATH_MAX + 1];
        bool ok = bta_fs_resolve(c.cur, c.dest, out, sizeof out);
        if (c.want == NULL) {
            EXPECT_FALSE(ok) << c.cur << " + " << c.dest << " -> " << out;
            // A refusal must leave an empty string, also when earlier components had already been
            // copied, as with "x/.".
            EXPECT_STREQ(out, "");
        } else {
            ASSERT_TRUE(ok) << c.cur << " + " << c.dest;
            EXPECT_STREQ(out, c.want);
        }
    }
}

TEST(FsResolve, TooLongRefusedNotCut) {
    std::string cur(200, 'a');
    std::string dest(56, 'b'); /* 200 + '/' + 56 = 257 */
    // The buffer is far larger than needed, so the refusal can come only from the path limit. One
    // letter less gives 200 + 1 + 55 = 256, exactly the limit.
    char out[1024];
    EXPECT_FALSE(bta_fs_resolve(cur.c_str(), dest.c_str(), out, sizeof out));
    dest.pop_back();
    ASSERT_TRUE(bta_fs_resolve(cur.c_str(), dest.c_str(), out, sizeof out));
    EXPECT_EQ(strlen(out), 256u);
    char small[8];
    // Here the buffer is the limit: eight letters fill all 8 bytes and leave none for the NUL.
    EXPECT_FALSE(bta_fs_resolve("", "abcdefgh", small, sizeof small));
}

// Builds root/ with d/f.txt, a FIFO and three links, next to a file "secret" that lies outside
// root. The link "link" points at that file, "up" at the folder above root and "dlink" at d inside
// it, so links are refused for being links and not for where they lead.
class FsOpen : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/bta_fs_path_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        top_ = tmpl;
        root_ = top_ + "/root";
        ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root_ + "/d").c_str(), 0755), 0);
        Write(root_ + "/d/f.txt", "hello");
        Write(top_ + "/secret", "outside");
        ASSERT_EQ(symlink("../secret", (root_ + "/link").c_str()), 0);
        ASSERT_EQ(symlink("..", (root_ + "/up").c_str()), 0);
        ASSERT_EQ(symlink("d", (root_ + "/dlink").c_str()), 0);
        ASSERT_EQ(mkfifo((root_ + "/fifo").c_str(), 0644), 0);
        root_fd_ = open(root_.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(root_fd_, 0);
    }
    void TearDown() override {
        // The descriptor is still -1 when SetUp stopped early.
        if (root_fd_ >= 0) close(root_fd_);
        std::string cmd = "rm -rf '" + top_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    static void Write(const std::string& p, const char* s) {
        // An ASSERT in this helper ends only the helper, not the test that called it.
        int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, s, strlen(s)), (ssize_t)strlen(s));
        close(fd);
    }
    std::string top_, root_;
    int root_fd_ = -1;
};

TEST_F(FsOpen, PlainFileOpensAndReads) {
    int fd = bta_fs_open_at(root_fd_, "d/f.txt", O_RDONLY, 0, false);
    ASSERT_GE(fd, 0);
    // The zeroed buffer is longer than the five bytes read, so it ends in a NUL for the string
    // comparison.
    char buf[16] = {0};
    EXPECT_EQ(read(fd, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "hello");
    close(fd);
}

struct OpenCase {
    const char* rel;
    bool want_dir;
    int err; /* 0: opens */
};

TEST_F(FsOpen, TableOfHostilePaths) {
    // The errors come from different stages. Refused names give EINVAL before that component is
    // opened, links fail in openat, and "fifo" and "d" open first and are then turned down by
    // their type. For "fifo" the case also shows that the open does not hang waiting for a writer.
    const OpenCase cases[] = {
        {"d/f.txt", false, 0},
        {"d", true, 0},
        {"", true, 0},
        {"link", false, ELOOP},        /* symlink to a file outside */
        {"up/secret", false, ENOTDIR}, /* symlink folder on the way is not entered */
        {"dlink/f.txt", false, ENOTDIR},
        {"dlink", true, ENOTDIR},
        {"fifo", false, EINVAL},
        {"d", false, EISDIR},
        {"d/f.txt", true, ENOTDIR},
        {"../secret", false, EINVAL},
        {"d/../../secret", false, EINVAL},
        {"./d/f.txt", false, EINVAL},
        {"d\\f.txt", false, EINVAL},
        {"missing", false, ENOENT},
        {"d/missing/x", false, ENOENT},
    };
    for (const OpenCase& c : cases) {
        errno = 0;
        int fd = bta_fs_open_at(root_fd_, c.rel, O_RDONLY, 0, c.want_dir);
        if (c.err == 0) {
            EXPECT_GE(fd, 0) << c.rel << " errno " << errno;
        } else {
            EXPECT_LT(fd, 0) << c.rel;
            /* a symlinked folder on the way fails either as not-a-folder or as a loop */
            if (c.err == ENOTDIR)
                EXPECT_TRUE(errno == ENOTDIR || errno == ELOOP) << c.rel << " errno " << errno;
            else
                EXPECT_EQ(errno, c.err) << c.rel;
        }
        if (fd >= 0) close(fd);
    }
}

TEST_F(FsOpen, CreateDoesNotFollowDanglingLink) {
    // The target does not exist, so an open with O_CREAT that followed the link would create it
    // outside the root.
    ASSERT_EQ(symlink("../created", (root_ + "/dangling").c_str()), 0);
    int fd = bta_fs_open_at(root_fd_, "dangling", O_WRONLY | O_CREAT, 0644, false);
    EXPECT_LT(fd, 0);
    struct stat st;
    // stat is given the target's path, not the link's, to show that nothing was made there.
    EXPECT_NE(stat((top_ + "/created").c_str(), &st), 0);
}

TEST_F(FsOpen, ParentAndLeaf) {
    char leaf[BTA_FS_PATH_MAX + 1];
    int dfd = bta_fs_open_parent(root_fd_, "d/f.txt", leaf, sizeof leaf);
    ASSERT_GE(dfd, 0);
    EXPECT_STREQ(leaf, "f.txt");
    struct stat st;
    // The returned folder and leaf are meant to be used together, so the file must be found
    // relative to dfd.
    EXPECT_EQ(fstatat(dfd, leaf, &st, AT_SYMLINK_NOFOLLOW), 0);
    close(dfd);
    EXPECT_LT(bta_fs_open_parent(root_fd_, "up/secret", leaf, sizeof leaf), 0);
    EXPECT_LT(bta_fs_open_parent(root_fd_, "../secret", leaf, sizeof leaf), 0);
}

TEST(FsWrite, StatusForFullDiskAndFailure) {
    const char buf[64] = {0};
    // Writes to /dev/full fail with ENOSPC, which maps to 6; the descriptor -1 fails with EBADF
    // and falls under the general 1.
    int full = open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    EXPECT_EQ(bta_fs_write_all(full, buf, sizeof buf), 6);
    close(full);
    EXPECT_EQ(bta_fs_write_all(-1, buf, sizeof buf), 1);
}

// A write the file size limit cuts short is continued, and the continuation's failure is the
// answer: never a success for part of the bytes
TEST_F(FsOpen, AShortWriteIsContinuedOrFails) {
    int fd = bta_fs_open_at(root_fd_, "d/cut", O_WRONLY | O_CREAT | O_EXCL, 0644, false);
    ASSERT_GE(fd, 0);
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process; when ignored, the write beyond the limit fails with
    // EFBIG instead.
    void (*was)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit cut = old;
    // Only the soft limit is lowered, so the old value can be restored without privileges.
    cut.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &cut), 0);
    const std::string buf(3000, 'y');
    // Of 3000 bytes the first write stores 1000, the loop goes on with the remaining 2000, and
    // that write fails, giving 1.
    int rc = bta_fs_write_all(fd, buf.data(), buf.size());
    // Limit and handler are restored before any assertion, because a failing one would leave the
    // test with the rest of the process still restricted.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, was);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    close(fd);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(st.st_size, 1000);  // the first write wrote what it could, the next one failed
}

TEST_F(FsOpen, WriteAllWritesEverything) {
    std::string big(4 << 20, 'x');
    // The changing bytes repeat only every 256, so a lost or shifted piece shows up in the
    // comparison unless it is off by a multiple of that.
    for (size_t i = 0; i < big.size(); i++) big[i] = (char)(i * 131);
    int fd = bta_fs_open_at(root_fd_, "d/big", O_WRONLY | O_CREAT | O_EXCL, 0644, false);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(bta_fs_write_all(fd, big.data(), big.size()), 0);
    close(fd);
    fd = bta_fs_open_at(root_fd_, "d/big", O_RDONLY, 0, false);
    ASSERT_GE(fd, 0);
    // One byte more than was written: if the file were too long, got would exceed big.size()
    // instead of looking right.
    std::string back(big.size() + 1, '\0');
    size_t got = 0;
    for (ssize_t n; (n = read(fd, &back[got], back.size() - got)) > 0;) got += (size_t)n;
    close(fd);
    ASSERT_EQ(got, big.size());
    back.resize(got);
    EXPECT_TRUE(back == big);
}

TEST_F(FsOpen, DeleteTreeRemovesLinksNotTargets) {
    ASSERT_EQ(mkdir((root_ + "/t").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root_ + "/t/sub").c_str(), 0755), 0);
    Write(root_ + "/t/sub/x", "x");
    // One link holds the absolute path of the folder above root, the other leads from t/sub back
    // to d. Following either during the deletion would destroy files that are checked afterwards.
    ASSERT_EQ(symlink(top_.c_str(), (root_ + "/t/outside").c_str()), 0);
    ASSERT_EQ(symlink("../../d", (root_ + "/t/sub/dl").c_str()), 0);
    EXPECT_EQ(bta_fs_del_tree_at(root_fd_, "t"), 0);
    struct stat st;
    EXPECT_NE(lstat((root_ + "/t").c_str(), &st), 0);
    EXPECT_EQ(stat((top_ + "/secret").c_str(), &st), 0);
    EXPECT_EQ(stat((root_ + "/d/f.txt").c_str(), &st), 0);
    /* a link is never entered as a folder */
    EXPECT_NE(bta_fs_del_tree_at(root_fd_, "up"), 0);
    // "up" was the name to delete this time, so following it would have emptied the whole
    // temporary folder.
    EXPECT_EQ(stat((top_ + "/secret").c_str(), &st), 0);
}

TEST_F(FsOpen, ReplaceKeepsOldFileUntilCommit) {
    char leaf[BTA_FS_PATH_MAX + 1];
    int dfd = bta_fs_open_parent(root_fd_, "d/f.txt", leaf, sizeof leaf);
    ASSERT_GE(dfd, 0);
    char tmp[BTA_FS_PATH_MAX + 16];
    int fd = bta_fs_tmp_open(dfd, leaf, 0644, tmp, sizeof tmp);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(bta_fs_write_all(fd, "new", 3), 0);
    close(fd);
    // Discarding works by name, apart from the descriptor, which was closed before.
    bta_fs_tmp_discard(dfd, tmp); /* an aborted put */
    // The file is opened anew by its path on each call, so the result shows which file the name
    // stands for at that moment.
    auto content = [&]() {
        char b[16] = {0};
        int r = bta_fs_open_at(root_fd_, "d/f.txt", O_RDONLY, 0, false);
        EXPECT_GE(r, 0);
        if (r >= 0) {
            EXPECT_GE(read(r, b, sizeof b - 1), 0);
            close(r);
        }
        return std::string(b);
    };
    EXPECT_EQ(content(), "hello");
    struct stat st;
    // tmp still holds the discarded name, which must no longer exist in the folder.
    EXPECT_NE(fstatat(dfd, tmp, &st, 0), 0);
    fd = bta_fs_tmp_open(dfd, leaf, 0644, tmp, sizeof tmp);
    ASSERT_GE(fd, 0);
    // A second temporary file exists now, but until the commit the name still leads to the old
    // content.
    EXPECT_EQ(content(), "hello");
    EXPECT_EQ(bta_fs_write_all(fd, "new", 3), 0);
    close(fd);
    EXPECT_EQ(bta_fs_tmp_commit(dfd, tmp, leaf), 0);
    EXPECT_EQ(content(), "new");
    // dfd stays open until here since open, commit and discard all take names relative to it.
    close(dfd);
}

}  // namespace
