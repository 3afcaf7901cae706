// File-system call-outs of the engine: open, read, write, resize, copy, move and delete
// files, folders, links and attributes.
//
// The paths, link targets, owners and modes come from the delta. A path is confined to
// the partition's mount point: it may not climb out with "..", and it is opened folder by
// folder beneath the mount point without following a symbolic link on the way, so that a
// link (made by the delta or held by the tree) never leads a change elsewhere; such a path
// is refused with 0x8000013C. A file written where a link is replaces the link. Link
// targets are kept as given. Permission bits are limited to 07777.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qw_engine.h"
#include "ua.h"
#include "ua_io.h"

namespace {

PartitionContext* pctx(void* ctx) {
    return static_cast<PartitionContext*>(ctx);
}

// The rooted mount point of the partition (the platform root for "/"), as given and
// with its links resolved.
void mount_root(void* ctx, std::string* given, std::string* real) {
    const char* mount =
        (ctx && pctx(ctx)->record && pctx(ctx)->record->device) ? pctx(ctx)->record->device : "/";
    char p[4096];
    std::string r = ua_path(mount, p, sizeof p);
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    *given = r.empty() ? "/" : r;
    char buf[PATH_MAX];
    *real = realpath(given->c_str(), buf) != nullptr ? std::string(buf) : *given;
}

bool has_dotdot(const char* path) {
    const char* p = path;
    while (*p) {
        while (*p == '/') ++p;
        const char* e = p;
        while (*e && *e != '/') ++e;
        if (e - p == 2 && p[0] == '.' && p[1] == '.') return true;
        p = e;
    }
    return false;
}

bool within(const std::string& root, const std::string& real) {
    if (root == "/") return true;
    return real == root ||
           (real.size() > root.size() && real.compare(0, root.size(), root) == 0 && real[root.size()] == '/');
}

// What a call-out answers for a path that would leave the mount point or pass through a link.
const uint32_t kRefused = 0x8000013C;

// A path opened beneath the mount point: the folder that holds its last component, reached
// without following a link on the way, and that component. Every change is made relative to
// the folder, so that no link (one the delta made, or one the tree held) is followed.
struct Beneath {
    int dir = -1;
    std::string name;   // the last component ("." for the mount point itself)
    std::string shown;  // the path as given, for log lines
    Beneath() = default;
    Beneath(const Beneath&) = delete;
    Beneath& operator=(const Beneath&) = delete;
    ~Beneath() {
        if (dir >= 0) close(dir);
    }
    bool is_link() const {
        struct stat st;
        return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    }
};

// The parent folder in one call where the kernel can refuse every link itself.
int open_beneath(int root, const std::string& rel) {
#ifdef SYS_openat2
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return (int)syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
#else
    (void)root;
    (void)rel;
    return errno = ENOSYS, -1;
#endif
}

enum Walk { kWalkOk, kWalkRefused, kWalkMissing };

// Opens the folders of the path one component at a time, none of them through a link;
// creates the missing ones when asked to.
Walk walk_folders(int root, const std::vector<std::string>& parts, bool make, int* out) {
    int cur = dup(root);
    if (cur < 0) return kWalkMissing;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const char* c = parts[i].c_str();
        int next = openat(cur, c, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && make) {
            ua_log("<2>UA/ERROR(%s)   mkdir %s\n", "RecursiveFolderCreater", c);
            if (ua_mkdirat(cur, c, 0777) == 0 || errno == EEXIST)
                next = openat(cur, c, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            int e = errno;
            struct stat st;
            bool link = fstatat(cur, c, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            close(cur);
            if (link || e == ELOOP) return kWalkRefused;
            return kWalkMissing;
        }
        close(cur);
        cur = next;
    }
    *out = cur;
    return kWalkOk;
}

// Narrows a UTF-16 path and opens its folder beneath the mount point. Answers 0, kRefused
// (with a log line) for a path that leaves the mount point or passes through a link, or 1
// when a folder on the way is missing (errno ENOENT) and is not to be made.
uint32_t beneath(void* ctx, const qw_wchar* in, char* narrow, Beneath* out, bool makeFolders) {
    convert_unicode_to_char(in, narrow);
    out->shown = narrow;
    if (narrow[0] == '\0' || has_dotdot(narrow)) {
        ua_log("<2>UA/ERROR(%s)  path refused: %s\n", "fs_path", narrow);
        return kRefused;
    }
    char p[4096];
    std::string full = ua_path(narrow, p, sizeof p);
    std::string root, real_root;
    mount_root(ctx, &root, &real_root);
    if (narrow[0] != '/' || !within(root, full)) {
        ua_log("<2>UA/ERROR(%s)  path outside %s refused: %s\n", "fs_path", root.c_str(), narrow);
        return kRefused;
    }
    std::vector<std::string> parts;
    for (size_t i = root == "/" ? 0 : root.size(); i < full.size();) {
        while (i < full.size() && full[i] == '/') ++i;
        size_t e = full.find('/', i);
        if (e == std::string::npos) e = full.size();
        std::string c = full.substr(i, e - i);
        if (!c.empty() && c != ".") parts.push_back(c);
        i = e;
    }
    if (parts.empty()) parts.push_back(".");
    int top = open(real_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) {
        errno = ENOENT;
        return 1;
    }
    std::string rel = ".";
    for (size_t i = 0; i + 1 < parts.size(); ++i) rel += "/" + parts[i];
    int dir = open_beneath(top, rel);
    Walk w = kWalkOk;
    if (dir < 0) w = walk_folders(top, parts, makeFolders, &dir);
    close(top);
    if (w == kWalkRefused) {
        ua_log("<2>UA/ERROR(%s)  path leaves %s through a link: %s\n", "fs_path", root.c_str(), narrow);
        return kRefused;
    }
    if (w == kWalkMissing) {
        errno = ENOENT;
        return 1;
    }
    out->dir = dir;
    out->name = parts.back();
    return 0;
}

// The last component of a path that is to be written: a link there is removed, so that the
// file written takes its place instead of the file it points to.
int replace_link(const Beneath& b) {
    if (!b.is_link()) return 0;
    ua_log("<2>UA/ERROR(%s)  a link at %s is replaced\n", "QW_OpenFile", b.shown.c_str());
    return ua_unlinkat(b.dir, b.name.c_str(), 0);
}

int get_mode(uint32_t mode) {
    switch (mode) {
        case 0:
            ua_log("<2>UA/ERROR(%s)   RDONLY \n", "get_mode");
            return O_RDONLY;
        case 1:
            ua_log("<2>UA/ERROR(%s)   WRONLY \n", "get_mode");
            return O_WRONLY | O_CREAT;
        case 2:
            ua_log("<2>UA/ERROR(%s)   RDWR \n", "get_mode");
            return O_RDWR | O_CREAT;
        default:
            ua_log("<2>UA/ERROR(%s)   Unknown \n", "get_mode");
            return O_RDONLY;
    }
}

}  // namespace

extern "C" uint32_t QW_CreateFolder(void* ctx, const qw_wchar* path) {
    char n[UA_PATH_CHARS];
    Beneath b;
    uint32_t w = beneath(ctx, path, n, &b, true);
    if (w) return w == kRefused ? kRefused : 0x80000000;
    ua_log("<2>UA/ERROR(%s)  %s: %s, mode:0x%x\n", "QW_CreateFolder", "QW_CreateFolder", n, 0x1FF);
    if (ua_mkdirat(b.dir, b.name.c_str(), 0777) == 0) return 0;
    if (errno != EEXIST) return 0x80000000;
    // A link in the folder's place would lead what is made in it elsewhere.
    if (b.is_link()) {
        ua_log("<2>UA/ERROR(%s)  %s is a link, not a folder\n", "QW_CreateFolder", n);
        return kRefused;
    }
    return 0;
}

extern "C" uint32_t QW_DeleteFolder(void* ctx, const qw_wchar* path) {
    char n[UA_PATH_CHARS];
    Beneath b;
    uint32_t w = beneath(ctx, path, n, &b, false);
    if (w) return w == kRefused ? kRefused : 0;  // a missing folder is gone already
    ua_log("<2>UA/ERROR(%s)  %s: %s\n", "QW_DeleteFolder", "QW_DeleteFolder", n);
    int r = ua_unlinkat(b.dir, b.name.c_str(), AT_REMOVEDIR);
    int e = r ? errno : 0;
    ua_log("<2>UA/ERROR(%s)   rmdir value: %d, errno: %d\n", "QW_DeleteFolder", r, e);
    if (r == 0 || e == ENOENT || e == ENOTEMPTY || e == EEXIST) return 0;
    return 0x80000000;
}

extern "C" uint32_t QW_OpenFile(void* ctx, const qw_wchar* path, uint32_t mode, uint32_t* handle) {
    char n[UA_PATH_CHARS];
    Beneath b;
    *handle = 0;
    // The folders of a file to write are made on the way.
    uint32_t w = beneath(ctx, path, n, &b, mode != 0);
    if (w) return w == kRefused ? kRefused : (mode == 0 ? 0x800000CD : 0x800000CE);
    ua_log("<2>UA/ERROR(%s)  open file %s\n", "QW_OpenFile", n);
    ua_log("<2>UA/ERROR(%s)  %s: Path:%s | Mode:", "QW_OpenFile", "QW_OpenFile", n);
    int flags = get_mode(mode);
    if (mode != 0 && replace_link(b) != 0) return 0x800000CE;
    int fd = ua_openat(b.dir, b.name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        int e = errno;
        ua_log("<2>UA/ERROR(%s)   First open() with error %d\n", "QW_OpenFile", e);
        // Reading a link would read the file it points to.
        if (e == ELOOP) return kRefused;
        return mode == 0 ? 0x800000CD : 0x800000CE;
    }
    *handle = (uint32_t)fd;
    ua_log("<2>UA/ERROR(%s)   Successful open() *pwHandle:%ld\n", "QW_OpenFile", (long)fd);
    return 0;
}

extern "C" uint32_t QW_CloseFile(void* ctx, uint32_t handle) {
    ua_log("<2>UA/ERROR(%s)  %s: wHandle = %ld\n", "QW_CloseFile", "QW_CloseFile", (long)(int32_t)handle);
    if ((int32_t)handle < 0 || ua_close((int)handle) != 0) return 0x800000D3;
    return 0;
}

extern "C" uint32_t QW_GetFileSize(void* ctx, uint32_t handle) {
    ua_log("<2>UA/ERROR(%s)  %s: %ld ", "QW_GetFileSize", "QW_GetFileSize", (long)handle);
    off_t size = lseek((int)handle, 0, SEEK_END);
    if (size < 0) {
        ua_log("<2>UA/ERROR(%s)   lseek errno: %d\n", "QW_GetFileSize", errno);
        return 0x800000D2;
    }
    ua_log("<2>UA/ERROR(%s)  Returning Size = 0x%lx\n", "QW_GetFileSize", (unsigned long)size);
    return (uint32_t)size;
}

extern "C" uint32_t QW_ReadFile(void* ctx, uint32_t handle, uint32_t position, void* buf, uint32_t size) {
    printf(" %s: Handle:%ld , Pos:%ld , Size: %ld", "QW_ReadFile", (long)handle, (long)position, (long)size);
    if (lseek((int)handle, position, SEEK_SET) < 0) {
        ua_log("<2>UA/ERROR(%s)   lseek failed with return value: %d\n", "QW_ReadFile", -1);
        return 0x80000023;
    }
    ssize_t n = read((int)handle, buf, size);
    if (n < 0) {
        ua_log("<2>UA/ERROR(%s)   read failed with return value: %d\n", "QW_ReadFile", (int)n);
        return 0x80000023;
    }
    ua_log("<2>UA/ERROR(%s)   Bytes Read: %d\n", "QW_ReadFile", (int)n);
    if ((uint32_t)n < size && (uint64_t)position + (uint64_t)n != QW_GetFileSize(ctx, handle))
        return 0x80000023;
    return 0;
}

extern "C" uint32_t QW_WriteFile(void* ctx, uint32_t handle, uint32_t position, const void* buf,
                                 uint32_t size) {
    ua_log("<2>UA/ERROR(%s)  %s: Handle:%ld , Pos:%ld , Size: %ld", "QW_WriteFile", "QW_WriteFile",
           (long)handle, (long)position, (long)size);
    int fd = (int)handle;
    off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0) return 0x80000021;
    if ((uint64_t)end < position) {
        size_t gap = position - (size_t)end;
        void* fill = malloc(gap);
        if (fill == nullptr) {
            ua_log("<2>UA/ERROR(%s)  malloc failure (p_heap).\n", "QW_WriteFile");
            return 0x80000021;
        }
        memset(fill, 0xFF, gap);
        ssize_t w = ua_write(fd, fill, gap);
        free(fill);
        if (w != (ssize_t)gap) {
            ua_log("<2>UA/ERROR(%s)  write failed with return value: %d\n", "QW_WriteFile", (int)w);
            return 0x80000021;
        }
    }
    if (lseek(fd, position, SEEK_SET) < 0) {
        ua_log("<2>UA/ERROR(%s)   lseek failed with return value: %d\n", "QW_WriteFile", -1);
        return 0x80000021;
    }
    ssize_t w = ua_write(fd, buf, size);
    // A short write would leave the file with less than the engine believes it holds.
    if (w != (ssize_t)size) {
        ua_log("<2>UA/ERROR(%s)   Failed with return value: %d\n", "QW_WriteFile", (int)w);
        return 0x80000021;
    }
    ua_log("<2>UA/ERROR(%s)   Bytes Write: %d\n", "QW_WriteFile", (int)w);
    int r = fsync(fd);
    if (r != 0) {
        printf(" fsync Failed with return value: %d\n", r);
        return 0x80000021;
    }
    printf(" fsync after write: %d\n", r);
    return 0;
}

extern "C" uint32_t QW_ResizeFile(void* ctx, uint32_t handle, uint32_t size) {
    ua_log("<2>UA/ERROR(%s)  %s: handle %ld, dwSize %d\n", "QW_ResizeFile", "QW_ResizeFile", (long)handle,
           (int)size);
    uint32_t r = 0;
    if (handle == 0 || ua_ftruncate((int)handle, size) != 0) r = 0x800000D1;
    ua_log("<2>UA/ERROR(%s)  %s: ret %d handle %ld %d\n", "QW_ResizeFile", "QW_ResizeFile", (int)r,
           (long)handle, r ? errno : 0);
    return r;
}

extern "C" uint32_t QW_SyncFile(void* ctx, uint32_t handle) {
    int r = fsync((int)handle);
    if (r != 0) {
        ua_log("<2>UA/ERROR(%s)  fsync Failed with return value: %d\n", "QW_SyncFile", r);
        return 0x80000021;
    }
    ua_log("<2>UA/ERROR(%s)  fsync after write: %d\n", "QW_SyncFile", r);
    return 0;
}

extern "C" uint32_t QW_Unlink(void* ctx, const qw_wchar* path) {
    ua_log("<2>UA/ERROR(%s)  %s \n", "QW_Unlink", "QW_Unlink");
    char n[UA_PATH_CHARS];
    Beneath b;
    uint32_t w = beneath(ctx, path, n, &b, false);
    if (w) return w == kRefused ? kRefused : 0x80000000;
    int r = ua_unlinkat(b.dir, b.name.c_str(), 0);
    if (r != 0) {
        ua_log("<2>UA/ERROR(%s)   unlink failed with return value: %d\n", "QW_Unlink", r);
        return 0x80000000;
    }
    ua_log("<2>UA/ERROR(%s)   unlink with return value: %d\n", "QW_Unlink", r);
    return 0;
}

extern "C" uint32_t QW_DeleteFile(void* ctx, const qw_wchar* path) {
    char n[UA_PATH_CHARS];
    Beneath b;
    uint32_t w = beneath(ctx, path, n, &b, false);
    if (w) return w == kRefused ? kRefused : 0;  // a missing folder holds no file
    ua_log("<2>UA/ERROR(%s)  %s: %s\n", "QW_DeleteFile", "QW_DeleteFile", n);
    // A link is removed itself, never the file it points to.
    int r = ua_unlinkat(b.dir, b.name.c_str(), 0);
    int e = r ? errno : 0;
    ua_log("<2>UA/ERROR(%s)   unlink value: %d, errno: %d\n", "QW_DeleteFile", r, e);
    return (r == 0 || e == ENOENT) ? 0 : 0x800000D0;
}

extern "C" uint32_t QW_MoveFile(void* ctx, const qw_wchar* from, const qw_wchar* to) {
    if (from == nullptr || to == nullptr) {
        ua_log("<2>UA/ERROR(%s)  NULL file name find. Abort.\n", "QW_MoveFile");
        return 0xFFFFFFFF;
    }
    char nf[UA_PATH_CHARS], nt[UA_PATH_CHARS];
    Beneath bf, bt;
    uint32_t w = beneath(ctx, from, nf, &bf, false);
    if (!w) w = beneath(ctx, to, nt, &bt, false);
    if (w) return w == kRefused ? kRefused : 0x80000021;
    ua_log("<2>UA/ERROR(%s)  %s: %s -> %s ", "QW_MoveFile", "QW_MoveFile", nf, nt);
    // A rename moves a link itself and replaces one at the destination: neither is followed.
    int r = ua_renameat(bf.dir, bf.name.c_str(), bt.dir, bt.name.c_str());
    if (r != 0) {
        ua_log("<2>UA/ERROR(%s)   Move File Failed with return value: %d\n", "QW_MoveFile", r);
        return 0x80000021;
    }
    return 0;
}

extern "C" uint32_t QW_CopyFile(void* ctx, const qw_wchar* from, const qw_wchar* to) {
    if (from == nullptr || to == nullptr) {
        ua_log("<2>UA/ERROR(%s)  NULL file name find. Abort.\n", "QW_CopyFile");
        return 0xFFFFFFFF;
    }
    char nf[UA_PATH_CHARS];
    Beneath bf;
    uint32_t w = beneath(ctx, from, nf, &bf, false);
    if (w) return w == kRefused ? kRefused : 0x800000CD;
    ua_log("<2>UA/ERROR(%s)  %s: %s\n", "QW_CopyFile", "QW_CopyFile", nf);
    int in = ua_openat(bf.dir, bf.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0) {
        ua_log("<2>UA/ERROR(%s)  Open error 0x%x.\n", "QW_CopyFile", (unsigned)in);
        return errno == ELOOP ? kRefused : 0x800000CD;
    }
    ua_log("<2>UA/ERROR(%s)  Success to open 0x%x.\n", "QW_CopyFile", (unsigned)in);
    uint32_t out = 0;
    uint32_t o = QW_OpenFile(ctx, to, 1, &out);
    if (o != 0 || (int32_t)out < 0) {
        ua_close(in);
        return o == kRefused ? kRefused : 0x800000CD;
    }
    // A longer destination would keep a stale tail after the copy.
    uint32_t result = ua_ftruncate((int)out, 0) == 0 ? 0 : 0x80000021;
    static char buf[32 * 1024];
    while (result == 0) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0) result = 0x80000021;
            break;
        }
        ssize_t wr = ua_write((int)out, buf, (size_t)n);
        if (wr != n) {
            ua_log("<2>UA/ERROR(%s)   read %d, but write %d, abort.\n", "QW_CopyFile", (int)n, (int)wr);
            result = 0x80000021;
        }
    }
    ua_close(in);
    if (fsync((int)out) != 0 && result == 0) result = 0x80000021;
    ua_close((int)out);
    return result;
}

extern "C" uint32_t QW_SetFileAttributes(void* ctx, const qw_wchar* path, uint32_t length,
                                         const uint8_t* attributes) {
    ua_log("<2>UA/ERROR(%s)  %s \n", "QW_SetFileAttributes", "QW_SetFileAttributes");
    if (path == nullptr) {
        ua_log("<2>UA/ERROR(%s)  ui16pFilePath NULL [error]\n", "QW_SetFileAttributes");
        return 0x80000002;
    }
    if (attributes == nullptr) {
        ua_log("<2>UA/ERROR(%s)  ui8pAttribs NULL [error]\n", "QW_SetFileAttributes");
        return 0x80000002;
    }
    if (length == 0) {
        ua_log("<2>UA/ERROR(%s)  ui32AttribSize 0 [error]\n", "QW_SetFileAttributes");
        return 0x80000002;
    }
    char n[UA_PATH_CHARS];
    Beneath b;
    uint32_t w = beneath(ctx, path, n, &b, false);
    if (w) return w == kRefused ? kRefused : 0x80000000;
    struct stat st;
    if (fstatat(b.dir, b.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        ua_log("<2>UA/ERROR(%s)  stat failed with return value: %d\n", "QW_SetFileAttributes", -1);
        return 0x80000000;
    }
    if (S_ISLNK(st.st_mode)) {
        ua_log("<2>UA/ERROR(%s)  stat->st_mode = symbolic link file\n", "QW_SetFileAttributes");
        return 0;
    }
    if (S_ISREG(st.st_mode))
        ua_log("<2>UA/ERROR(%s)  stat->st_mode = regular file\n", "QW_SetFileAttributes");
    if (S_ISDIR(st.st_mode)) ua_log("<2>UA/ERROR(%s)  stat->st_mode = directory\n", "QW_SetFileAttributes");
    char text[14] = {0};
    memcpy(text, attributes, length < 13 ? length : 13);
    ua_log("<2>UA/ERROR(%s)  ui16pFilePath = %s\n", "QW_SetFileAttributes", n);
    ua_log("<2>UA/ERROR(%s)  ui32AttribSize = %u\n", "QW_SetFileAttributes", length);
    ua_log("<2>UA/ERROR(%s)  ui8pAttribs = %s\n", "QW_SetFileAttributes", text);
    char* s = text;
    unsigned long bits = strtoul(s, &s, 8) & 0xFFFF;
    unsigned long uid = 0, gid = 0;
    if (*s == ':') uid = strtoul(s + 1, &s, 10);
    if (*s == ':') gid = strtoul(s + 1, &s, 10);
    ua_log("<2>UA/ERROR(%s)  setFilePath = %s\n", "QW_SetFileAttributes", n);
    ua_log("<2>UA/ERROR(%s)  setFileMode = %d\n", "QW_SetFileAttributes", (int)bits);
    ua_log("<2>UA/ERROR(%s)  setUserID = %d\n", "QW_SetFileAttributes", (int)uid);
    ua_log("<2>UA/ERROR(%s)  setGroupID = %d\n", "QW_SetFileAttributes", (int)gid);
    if (ua_fchownat(b.dir, b.name.c_str(), (uid_t)uid, (gid_t)gid, AT_SYMLINK_NOFOLLOW) != 0) {
        ua_log("<2>UA/ERROR(%s)  %s chown error\n", "QW_SetFileAttributes", n);
        return 0x80000000;
    }
    if (ua_fchmodat(b.dir, b.name.c_str(), (mode_t)(bits & 07777), AT_SYMLINK_NOFOLLOW) != 0) {
        ua_log("<2>UA/ERROR(%s)  %s chmod error\n", "QW_SetFileAttributes", n);
        return 0x80000000;
    }
    ua_log("<2>UA/ERROR(%s)  %s SUCCESS\n", "QW_SetFileAttributes", n);
    return 0;
}

extern "C" uint32_t QW_VerifyLinkReference(void* ctx, const qw_wchar* link, const qw_wchar* reference) {
    ua_log("<2>UA/ERROR(%s)  %s \n", "QW_VerifyLinkReference", "QW_VerifyLinkReference");
    char nl[UA_PATH_CHARS], nr[UA_PATH_CHARS];
    Beneath b;
    uint32_t w = beneath(ctx, link, nl, &b, false);
    if (w) return w == kRefused ? kRefused : 0x80000000;
    convert_unicode_to_char(reference, nr);
    char target[257];
    ssize_t n = readlinkat(b.dir, b.name.c_str(), target, 256);
    if (n < 0) {
        ua_log("<2>UA/ERROR(%s)   readlink failed with return value: %d\n", "QW_VerifyLinkReference", (int)n);
        return 0x80000000;
    }
    target[n] = '\0';
    // The whole target must equal the reference, not just its first bytes.
    if (strcmp(target, nr) != 0) {
        ua_log("<2>UA/ERROR(%s)   not same linked path - linkedpath[%s] pReferenceFileName[%s]\n",
               "QW_VerifyLinkReference", target, nr);
        return 0x80000000;
    }
    printf(" same linked path\n");
    return 0;
}

extern "C" uint32_t QW_Link(void* ctx, const qw_wchar* link, const qw_wchar* reference) {
    ua_log("<2>UA/ERROR(%s)  %s \n", "QW_Link", "QW_Link");
    char nl[UA_PATH_CHARS], nr[UA_PATH_CHARS];
    Beneath b;
    uint32_t w = beneath(ctx, link, nl, &b, false);
    if (w) return w == kRefused ? kRefused : 0x800100E3;
    convert_unicode_to_char(reference, nr);
    // The reference is kept as given (a system image holds absolute links, which the phone
    // resolves under its own root): nothing this agent changes is reached through a link.
    if (nr[0] == '\0') {
        ua_log("<2>UA/ERROR(%s)  link target refused: %s\n", "QW_Link", nr);
        return 0x800100E3;
    }
    if (QW_VerifyLinkReference(ctx, link, reference) == 0) return 0;
    if (ua_symlinkat(nr, b.dir, b.name.c_str()) == 0) {
        ua_log("<2>UA/ERROR(%s)   symlink with return value: %d\n", "QW_Link", 0);
        return 0;
    }
    int e = errno;
    ua_log("<2>UA/ERROR(%s)   symlink failed with return value: %d, errno: %d\n", "QW_Link", -1, e);
    if (e == EEXIST && QW_VerifyLinkReference(ctx, link, reference) == 0) return 0;
    return 0x800100E3;
}

extern "C" uint32_t QW_GetAvailableFreeSpace(void* ctx, const qw_wchar* partition_name, uint32_t* bytes) {
    char n[UA_PATH_CHARS];
    convert_unicode_to_char(partition_name, n);
    printf("%s : path(%s)\n", "QW_GetAvailableFreeSpace", n);
    *bytes = 0xEFFFFFFF;
    if (strcmp(n, "Platform") == 0) {
        char p[4096];
        struct statfs sf;
        if (statfs(ua_path("/system", p, sizeof p), &sf) != 0) return 0xFFFFFFFF;
        *bytes = (uint32_t)(sf.f_bavail * (uint64_t)sf.f_bsize);
    }
    printf("%s : path(%s), available size(%d)\n", "QW_GetAvailableFreeSpace", n, (int)*bytes);
    return 0;
}
