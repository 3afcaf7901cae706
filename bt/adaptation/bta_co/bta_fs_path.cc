/*
 * Turns names sent by peers into descriptors without leaving a given root folder. Name checking is
 * the base: the resolver joins a current folder and a destination into a clean relative path, and
 * the walk checks each component again before opening it relative to the previous folder's
 * descriptor. The remaining functions work on descriptors so obtained: writing in full, deleting a
 * tree, and replacing a file through a temporary one that is either committed or discarded.
 * Failing calls save errno around cleanup so that the caller sees the first cause.
 */
#include "bta_fs_path.h"

#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

bool bta_fs_name_ok(const char* name) {
    if (name == NULL || name[0] == '\0') return false;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
    // The bytes are compared as unsigned: with a signed char, UTF-8 bytes such as 0xC3 would be
    // negative, count as below 0x20 and be refused.
    for (const unsigned char* p = (const unsigned char*)name; *p; p++) {
        if (*p == '/' || *p == '\\' || *p < 0x20 || *p == 0x7F) return false;
    }
    return true;
}

/* appends the components of src (separated by '/') to out, checking each */
static bool append_components(const char* src, char* out, size_t cap, size_t* len) {
    const char* p = src;
    while (*p) {
        const char* e = strchr(p, '/');
        size_t n = e ? (size_t)(e - p) : strlen(p);
        if (n > 0) {
            char comp[BTA_FS_PATH_MAX + 1];
            if (n > BTA_FS_PATH_MAX) return false;
            memcpy(comp, p, n);
            comp[n] = '\0';
            if (!bta_fs_name_ok(comp)) return false;
            // The separator counts only when something precedes it. With 200 bytes in out, a
            // component of 56 needs 257 and is refused, one of 55 needs 256 and just passes; need
            // must stay below cap to leave room for the NUL.
            size_t need = *len + (*len ? 1 : 0) + n;
            if (need >= cap || need > BTA_FS_PATH_MAX) return false;
            if (*len) out[(*len)++] = '/';
            memcpy(out + *len, comp, n);
            *len += n;
            out[*len] = '\0';
        }
        p += n;
        if (*p == '/') p++;
    }
    return true;
}

bool bta_fs_resolve(const char* cur, const char* dest, char* out, size_t out_len) {
    if (out == NULL || out_len == 0 || dest == NULL) return false;
    out[0] = '\0';
    size_t len = 0;
    const char* d = dest;
    // Just one leading character is dropped. A second '/' is skipped as an empty component, but a
    // second '\\' becomes part of a name and is refused.
    if (*d == '/' || *d == '\\') {
        d++;
    } else if (cur != NULL && !append_components(cur, out, out_len, &len)) {
        out[0] = '\0';
        return false;
    }
    if (!append_components(d, out, out_len, &len)) {
        // Components before the refused one are already in out, for instance "a/x" when "x/.." is
        // resolved in "a", so the partial result is wiped.
        out[0] = '\0';
        return false;
    }
    return true;
}

/* walks the folders of rel; returns a descriptor of the last folder (a dup of root_fd
 * when rel has one component) and points *leaf at the last component */
static int walk(int root_fd, const char* rel, char* leaf, size_t leaf_len) {
    if (rel == NULL || leaf == NULL || leaf_len == 0) {
        errno = EINVAL;
        return -1;
    }
    // The loop closes each folder once it has entered the next; the duplicate keeps the caller's
    // root_fd open.
    int dfd = fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
    if (dfd < 0) return -1;
    const char* p = rel;
    while (*p == '/') p++;
    for (;;) {
        const char* e = strchr(p, '/');
        size_t n = e ? (size_t)(e - p) : strlen(p);
        // leaf receives each component in turn, not just the last, so all of them must fit. An
        // empty one occurs only when rel is empty or all slashes.
        if (n == 0 || n >= leaf_len) {
            close(dfd);
            errno = n == 0 ? EINVAL : ENAMETOOLONG;
            return -1;
        }
        memcpy(leaf, p, n);
        leaf[n] = '\0';
        if (!bta_fs_name_ok(leaf)) {
            close(dfd);
            errno = EINVAL;
            return -1;
        }
        const char* q = p + n;
        while (*q == '/') q++;
        if (*q == '\0') return dfd; /* leaf is the last component */
        // O_NOFOLLOW covers only the last component of a path, so opening one component per call
        // is what applies it to all of them.
        int next = openat(dfd, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int err = errno;
        close(dfd);
        if (next < 0) {
            errno = err;
            return -1;
        }
        dfd = next;
        p = q;
    }
}

int bta_fs_open_parent(int root_fd, const char* rel, char* leaf, size_t leaf_len) {
    return walk(root_fd, rel, leaf, leaf_len);
}

int bta_fs_open_at(int root_fd, const char* rel, int oflags, int mode, bool want_dir) {
    if (rel != NULL && rel[strspn(rel, "/")] == '\0') {
        /* the root itself */
        if (!want_dir) {
            errno = EISDIR;
            return -1;
        }
        return openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    char leaf[BTA_FS_PATH_MAX + 1];
    int dfd = walk(root_fd, rel, leaf, sizeof leaf);
    if (dfd < 0) return -1;
    // O_NONBLOCK lets the open of a FIFO return at once, so that the type check below can refuse
    // it.
    int flags = oflags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (want_dir) flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(dfd, leaf, flags, mode);
    int err = errno;
    close(dfd);
    if (fd < 0) {
        errno = err;
        return -1;
    }
    struct stat st;
    // The type is read from the open descriptor, so the answer holds for the very object returned
    // even if the name changes meanwhile.
    if (fstat(fd, &st) != 0) {
        err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    bool ok = want_dir ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
    if (!ok) {
        close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    return fd;
}

int bta_fs_write_all(int fd, const void* buf, size_t len) {
    const unsigned char* p = (const unsigned char*)buf;
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return (errno == ENOSPC || errno == EDQUOT) ? 6 : 1;
        // A zero result would leave len unchanged and the loop endless, so it counts as a failure.
        if (n == 0) return 1;
        p += n;
        len -= (size_t)n;
    }
    return 0;
}

int bta_fs_del_tree_at(int dir_fd, const char* name) {
    int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    // On success the stream owns fd and closedir closes it; only when fdopendir fails must it be
    // closed here.
    DIR* d = fdopendir(fd);
    if (d == NULL) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    int rc = 0;
    struct dirent* e;
    while (rc == 0 && (e = readdir(d)) != NULL) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            rc = -1;
        } else if (S_ISDIR(st.st_mode)) {
            // Each level keeps its folder open during the recursion, so the depth is bounded by
            // the descriptor limit as well as the stack.
            rc = bta_fs_del_tree_at(dirfd(d), e->d_name);
        } else if (unlinkat(dirfd(d), e->d_name, 0) != 0) {
            rc = -1;
        }
    }
    int err = errno;
    closedir(d);
    if (rc != 0) {
        errno = err;
        return -1;
    }
    return unlinkat(dir_fd, name, AT_REMOVEDIR);
}

int bta_fs_tmp_open(int dir_fd, const char* leaf, int mode, char* tmp, size_t tmp_len) {
    static unsigned counter;
    for (int tries = 0; tries < 16; tries++) {
        // Leaf "f.txt" in process 812 gives ".f.txt.812.0.part". Cutting the leaf to 200 bytes
        // leaves room for the additions within the 255 bytes of a file name.
        int n = snprintf(tmp, tmp_len, ".%.200s.%d.%u.part", leaf, (int)getpid(), counter++);
        if (n < 0 || (size_t)n >= tmp_len || n > 255) {
            errno = ENAMETOOLONG;
            return -1;
        }
        int fd = openat(dir_fd, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // Only a name already taken is worth another try, which uses the next counter value; other
        // errors go straight back.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

int bta_fs_tmp_commit(int dir_fd, const char* tmp, const char* leaf) {
    // Within one folder the rename swaps the name in one step, so a reader opening leaf finds
    // either the old file or the new one.
    return renameat(dir_fd, tmp, dir_fd, leaf);
}

void bta_fs_tmp_discard(int dir_fd, const char* tmp) {
    unlinkat(dir_fd, tmp, 0);
}
