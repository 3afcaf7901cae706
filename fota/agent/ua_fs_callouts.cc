// File-system call-outs of the engine: open, read, write, resize, copy, move and delete
// files, folders, links and attributes.
//
// The paths, link targets, owners and modes come from the delta. A path is confined to
// the partition's mount point: it may not climb out with "..", and no folder on its way
// may lead outside through a symbolic link. Permission bits are limited to 07777.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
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

// The path a relative link reference names, resolved from the folder of the link (a rooted
// path); empty when it climbs above the root.
std::string resolve_reference(const char* link, const char* ref) {
    std::vector<std::string> parts;
    auto walk = [&](const char* p, bool all) {
        const char* last = all ? nullptr : strrchr(p, '/');
        while (*p && p != last) {
            while (*p == '/') ++p;
            const char* e = p;
            while (*e && *e != '/') ++e;
            std::string c(p, (size_t)(e - p));
            if (c == "..") {
                if (parts.empty()) return false;
                parts.pop_back();
            } else if (!c.empty() && c != ".") {
                parts.push_back(c);
            }
            p = e;
            if (last && p >= last) break;
        }
        return true;
    };
    if (!walk(link, false) || !walk(ref, true)) return "";
    std::string out;
    for (auto& c : parts) out += "/" + c;
    return out.empty() ? "/" : out;
}

// Narrows a UTF-16 path and turns it into a rooted path inside the mount point; false
// (with a log line) when the path is refused.
bool fs_path(void* ctx, const qw_wchar* in, std::string* out, char* narrow) {
    convert_unicode_to_char(in, narrow);
    if (narrow[0] == '\0' || has_dotdot(narrow)) {
        ua_log("<2>UA/ERROR(%s)  path refused: %s\n", "fs_path", narrow);
        return false;
    }
    char p[4096];
    std::string full = ua_path(narrow, p, sizeof p);
    std::string root, real_root;
    mount_root(ctx, &root, &real_root);
    if (narrow[0] != '/' || !within(root, full)) {
        ua_log("<2>UA/ERROR(%s)  path outside %s refused: %s\n", "fs_path", root.c_str(), narrow);
        return false;
    }
    // The deepest folder on the way that exists must resolve inside the mount point.
    std::string dir = full.substr(0, full.rfind('/'));
    for (;;) {
        char real[PATH_MAX];
        if (realpath(dir.empty() ? "/" : dir.c_str(), real) != nullptr) {
            if (!within(real_root, real)) {
                ua_log("<2>UA/ERROR(%s)  path leaves %s through a link: %s\n", "fs_path", root.c_str(),
                       narrow);
                return false;
            }
            break;
        }
        size_t cut = dir.rfind('/');
        if (cut == std::string::npos || dir.empty()) break;
        dir.resize(cut);
    }
    *out = full;
    return true;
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

int RecursiveFolderCreater(const char* path, mode_t bits) {
    ua_log("<2>UA/ERROR(%s)   %s path: %s\n", "RecursiveFolderCreater", "RecursiveFolderCreater", path);
    if (path == nullptr || *path == '\0') return -1;
    std::string parent = path;
    size_t cut = parent.rfind('/');
    if (cut == std::string::npos || cut == 0) return cut == 0 ? 0 : -1;
    parent.resize(cut);
    ua_log("<2>UA/ERROR(%s)   temppath: %s\n", "RecursiveFolderCreater", parent.c_str());
    int r = ua_mkdir(parent.c_str(), bits);
    ua_log("<2>UA/ERROR(%s)   mkdir result: %d errno: %d\n", "RecursiveFolderCreater", r, r ? errno : 0);
    if (r == 0 || errno == EEXIST) return 0;
    if (errno == ENOENT && RecursiveFolderCreater(parent.c_str(), bits) == 0)
        return ua_mkdir(parent.c_str(), bits);
    return -1;
}

extern "C" uint32_t QW_CreateFolder(void* ctx, const qw_wchar* path) {
    char n[UA_PATH_CHARS];
    std::string p;
    if (!fs_path(ctx, path, &p, n)) return 0x80000000;
    ua_log("<2>UA/ERROR(%s)  %s: %s, mode:0x%x\n", "QW_CreateFolder", "QW_CreateFolder", n, 0x1FF);
    if (ua_mkdir(p.c_str(), 0777) == 0 || errno == EEXIST) return 0;
    if (errno == ENOENT && RecursiveFolderCreater(p.c_str(), 0777) == 0 && ua_mkdir(p.c_str(), 0777) == 0)
        return 0;
    return 0x80000000;
}

extern "C" uint32_t QW_DeleteFolder(void* ctx, const qw_wchar* path) {
    char n[UA_PATH_CHARS];
    std::string p;
    if (!fs_path(ctx, path, &p, n)) return 0x80000000;
    ua_log("<2>UA/ERROR(%s)  %s: %s\n", "QW_DeleteFolder", "QW_DeleteFolder", n);
    int r = ua_rmdir(p.c_str());
    int e = r ? errno : 0;
    ua_log("<2>UA/ERROR(%s)   rmdir value: %d, errno: %d\n", "QW_DeleteFolder", r, e);
    if (r == 0 || e == ENOENT || e == ENOTEMPTY) return 0;
    return 0x80000000;
}

extern "C" uint32_t QW_OpenFile(void* ctx, const qw_wchar* path, uint32_t mode, uint32_t* handle) {
    char n[UA_PATH_CHARS];
    std::string p;
    *handle = 0;
    if (!fs_path(ctx, path, &p, n)) return mode == 0 ? 0x800000CD : 0x800000CE;
    ua_log("<2>UA/ERROR(%s)  open file %s\n", "QW_OpenFile", n);
    ua_log("<2>UA/ERROR(%s)  %s: Path:%s | Mode:", "QW_OpenFile", "QW_OpenFile", n);
    int flags = get_mode(mode);
    int fd = ua_open(p.c_str(), flags | O_CLOEXEC, 0644);
    if (fd >= 0) {
        *handle = (uint32_t)fd;
        ua_log("<2>UA/ERROR(%s)   Successful open() *pwHandle:%ld\n", "QW_OpenFile", (long)fd);
        return 0;
    }
    int e = errno;
    ua_log("<2>UA/ERROR(%s)   First open() with error %d\n", "QW_OpenFile", e);
    if (mode == 0) return 0x800000CD;
    if (e != ENOENT) return 0x800000CE;
    std::string folder(n);
    size_t cut = folder.rfind('/');
    if (cut == std::string::npos) return 0x800000CE;
    folder.resize(cut);
    ua_log("<2>UA/ERROR(%s)   copy dir[]=%s\n", "QW_OpenFile", n);
    ua_log("<2>UA/ERROR(%s)   remove dir[]=%s\n", "QW_OpenFile", folder.c_str());
    uint16_t wide[UA_PATH_CHARS];
    convert_char_to_unicode(folder.c_str(), wide);
    if (QW_CreateFolder(ctx, wide) != 0) {
        ua_log("<2>UA/ERROR(%s)   Fail create folder, Leave QW_OpenFile\n", "QW_OpenFile");
        return 0x800000CE;
    }
    fd = ua_open(p.c_str(), flags | O_CLOEXEC, 0644);
    if (fd < 0) {
        ua_log("<2>UA/ERROR(%s)   After successful creating folder, fail open() with error %d\n",
               "QW_OpenFile", errno);
        return 0x800000CE;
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
    std::string p;
    if (!fs_path(ctx, path, &p, n)) return 0x80000000;
    int r = ua_unlink(p.c_str());
    if (r != 0) {
        ua_log("<2>UA/ERROR(%s)   unlink failed with return value: %d\n", "QW_Unlink", r);
        return 0x80000000;
    }
    ua_log("<2>UA/ERROR(%s)   unlink with return value: %d\n", "QW_Unlink", r);
    return 0;
}

extern "C" uint32_t QW_DeleteFile(void* ctx, const qw_wchar* path) {
    char n[UA_PATH_CHARS];
    std::string p;
    if (!fs_path(ctx, path, &p, n)) return 0x800000D0;
    ua_log("<2>UA/ERROR(%s)  %s: %s\n", "QW_DeleteFile", "QW_DeleteFile", n);
    int r = ua_unlink(p.c_str());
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
    std::string pf, pt;
    if (!fs_path(ctx, from, &pf, nf) || !fs_path(ctx, to, &pt, nt)) return 0x80000021;
    ua_log("<2>UA/ERROR(%s)  %s: %s -> %s ", "QW_MoveFile", "QW_MoveFile", nf, nt);
    int r = ua_rename(pf.c_str(), pt.c_str());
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
    char nf[UA_PATH_CHARS], nt[UA_PATH_CHARS];
    std::string pf, pt;
    if (!fs_path(ctx, from, &pf, nf)) return 0x800000CD;
    if (!fs_path(ctx, to, &pt, nt)) return 0x80000021;
    ua_log("<2>UA/ERROR(%s)  %s: %s -> %s ", "QW_CopyFile", "QW_CopyFile", nf, nt);
    int in = ua_open(pf.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        ua_log("<2>UA/ERROR(%s)  Open error 0x%x.\n", "QW_CopyFile", (unsigned)in);
        return 0x800000CD;
    }
    ua_log("<2>UA/ERROR(%s)  Success to open 0x%x.\n", "QW_CopyFile", (unsigned)in);
    uint32_t out = 0;
    if (QW_OpenFile(ctx, to, 1, &out) != 0 || (int32_t)out < 0) {
        ua_close(in);
        return 0x800000CD;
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
        ssize_t w = ua_write((int)out, buf, (size_t)n);
        if (w != n) {
            ua_log("<2>UA/ERROR(%s)   read %d, but write %d, abort.\n", "QW_CopyFile", (int)n, (int)w);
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
    std::string p;
    if (!fs_path(ctx, path, &p, n)) return 0x80000000;
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) {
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
    if (ua_lchown(p.c_str(), (uid_t)uid, (gid_t)gid) != 0) {
        ua_log("<2>UA/ERROR(%s)  %s chown error\n", "QW_SetFileAttributes", n);
        return 0x80000000;
    }
    if (ua_chmod(p.c_str(), (mode_t)(bits & 07777)) != 0) {
        ua_log("<2>UA/ERROR(%s)  %s chmod error\n", "QW_SetFileAttributes", n);
        return 0x80000000;
    }
    ua_log("<2>UA/ERROR(%s)  %s SUCCESS\n", "QW_SetFileAttributes", n);
    return 0;
}

extern "C" uint32_t QW_VerifyLinkReference(void* ctx, const qw_wchar* link, const qw_wchar* reference) {
    ua_log("<2>UA/ERROR(%s)  %s \n", "QW_VerifyLinkReference", "QW_VerifyLinkReference");
    char nl[UA_PATH_CHARS], nr[UA_PATH_CHARS];
    std::string pl;
    if (!fs_path(ctx, link, &pl, nl)) return 0x80000000;
    convert_unicode_to_char(reference, nr);
    char target[257];
    ssize_t n = readlink(pl.c_str(), target, 256);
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
    std::string pl;
    if (!fs_path(ctx, link, &pl, nl)) return 0x800100E3;
    convert_unicode_to_char(reference, nr);
    // A relative reference may climb with ".." as long as it stays inside the mount point.
    bool refused = nr[0] == '\0';
    if (!refused && has_dotdot(nr)) {
        std::string root, real_root;
        mount_root(ctx, &root, &real_root);
        std::string named = nr[0] == '/' ? "" : resolve_reference(nl, nr);
        char p[4096];
        refused = named.empty() || !within(root, ua_path(named.c_str(), p, sizeof p));
    }
    if (refused) {
        ua_log("<2>UA/ERROR(%s)  link target refused: %s\n", "QW_Link", nr);
        return 0x800100E3;
    }
    if (QW_VerifyLinkReference(ctx, link, reference) == 0) return 0;
    if (ua_symlink(nr, pl.c_str()) == 0) {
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
