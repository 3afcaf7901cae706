// File calls that change what is stored go through the platform's device seam (see
// ua_dev.h), so that each one is a counted write on the emulated flash. Paths are rooted.
#ifndef FOTA_AGENT_UA_IO_H
#define FOTA_AGENT_UA_IO_H

#include <stdio.h>
#include <sys/types.h>

#include "platform/devices.h"

inline int ua_open(const char* path, int flags, mode_t mode = 0) {
    return platform_dev_open(path, flags, mode);
}
inline int ua_close(int fd) {
    return platform_dev_close(fd);
}
inline ssize_t ua_write(int fd, const void* buf, size_t n) {
    return platform_dev_write(fd, buf, n);
}
inline ssize_t ua_pwrite(int fd, const void* buf, size_t n, off_t at) {
    return platform_dev_pwrite(fd, buf, n, at);
}
inline int ua_ftruncate(int fd, off_t len) {
    return platform_dev_ftruncate(fd, len);
}
inline int ua_unlink(const char* path) {
    return platform_dev_unlink(path);
}
inline int ua_rename(const char* from, const char* to) {
    return platform_dev_rename(from, to);
}
inline int ua_mkdir(const char* path, mode_t mode) {
    return platform_dev_mkdir(path, mode);
}
inline int ua_rmdir(const char* path) {
    return platform_dev_rmdir(path);
}
inline int ua_symlink(const char* target, const char* link) {
    return platform_dev_symlink(target, link);
}
inline int ua_chmod(const char* path, mode_t mode) {
    return platform_dev_chmod(path, mode);
}
inline int ua_lchown(const char* path, uid_t uid, gid_t gid) {
    return platform_dev_lchown(path, uid, gid);
}

inline int ua_openat(int dir, const char* name, int flags, mode_t mode = 0) {
    return platform_dev_openat(dir, name, flags, mode);
}
inline int ua_unlinkat(int dir, const char* name, int flags) {
    return platform_dev_unlinkat(dir, name, flags);
}
inline int ua_renameat(int fromdir, const char* from, int todir, const char* to) {
    return platform_dev_renameat(fromdir, from, todir, to);
}
inline int ua_mkdirat(int dir, const char* name, mode_t mode) {
    return platform_dev_mkdirat(dir, name, mode);
}
inline int ua_symlinkat(const char* target, int dir, const char* name) {
    return platform_dev_symlinkat(target, dir, name);
}
inline int ua_fchmodat(int dir, const char* name, mode_t mode, int flags) {
    return platform_dev_fchmodat(dir, name, mode, flags);
}
inline int ua_fchownat(int dir, const char* name, uid_t uid, gid_t gid, int flags) {
    return platform_dev_fchownat(dir, name, uid, gid, flags);
}

#endif
