/* The served root of the object-exchange servers, and the opening of paths below it. */
#include "bta_fs_co_root.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "bta_fs_path.h"
#include "platform/platform.h"

// Keeps one served root in two forms, the device path and what platform_path makes of it, and
// opens files and folders by device path. A path at or below the root is reduced to its relative
// part and walked from a freshly opened root descriptor; other paths are mapped by platform_path
// and opened directly. A separate byte reserve decides whether a new object of known size fits on
// the disk.
static pthread_mutex_t root_mu = PTHREAD_MUTEX_INITIALIZER;
static char root_dev[512]; /* device path, no trailing '/' */
static char root_real[1024];
static unsigned long long reserve;

void bta_fs_co_set_root(const char* p_root) {
    pthread_mutex_lock(&root_mu);
    // Both forms are cleared before the checks, so a NULL, relative, overlong or unmappable root
    // leaves no root set instead of the previous one.
    root_dev[0] = root_real[0] = '\0';
    if (p_root != NULL && p_root[0] == '/' && strlen(p_root) < sizeof root_dev) {
        strcpy(root_dev, p_root);
        size_t n = strlen(root_dev);
        while (n > 1 && root_dev[n - 1] == '/') root_dev[--n] = '\0';
        if (platform_path(root_dev, root_real, sizeof root_real) == NULL) root_dev[0] = '\0';
    }
    pthread_mutex_unlock(&root_mu);
}

const char* bta_fs_co_root(void) {
    return root_dev;
}

bool bta_fs_co_under_root(const char* p_path, const char** p_rel) {
    if (p_path == NULL || root_dev[0] == '\0') return false;
    size_t n = strlen(root_dev);
    if (strncmp(p_path, root_dev, n) != 0) return false;
    // The prefix must end at a component boundary: with root "/srv", "/srv/a" passes but "/srvx/a"
    // has 'x' at index 4 and is refused. Root "/" is exempt because its own slash is already the
    // boundary.
    if (p_path[n] != '\0' && p_path[n] != '/' && !(n == 1 && root_dev[0] == '/')) return false;
    const char* rel = p_path + n;
    while (*rel == '/') rel++;
    // The result points into p_path, so it lives only as long as the caller's string.
    if (p_rel) *p_rel = rel;
    return true;
}

static int open_root(void) {
    char real[sizeof root_real];
    pthread_mutex_lock(&root_mu);
    strcpy(real, root_real);
    pthread_mutex_unlock(&root_mu);
    return open(real[0] ? real : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int bta_fs_co_open_path(const char* p_path, int oflags, int mode, bool want_dir) {
    const char* rel;
    if (bta_fs_co_under_root(p_path, &rel)) {
        int rfd = open_root();
        if (rfd < 0) return -1;
        int fd = bta_fs_open_at(rfd, rel, oflags, mode, want_dir);
        // close may change errno, so the walk's error is saved across it.
        int err = errno;
        close(rfd);
        errno = err;
        return fd;
    }
    char real[1024];
    if (p_path == NULL || platform_path(p_path, real, sizeof real) == NULL) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // O_NONBLOCK keeps the open from waiting on a FIFO with no peer; the type check below then
    // refuses it.
    int flags = want_dir ? O_RDONLY | O_DIRECTORY : oflags | O_NONBLOCK;
    int fd = open(real, flags | O_NOFOLLOW | O_CLOEXEC, mode);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || (want_dir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)))) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

int bta_fs_co_open_parent(const char* p_path, char* leaf, size_t leaf_len) {
    const char* rel;
    if (bta_fs_co_under_root(p_path, &rel)) {
        if (rel[0] == '\0') {
            errno = EINVAL; /* the root has no parent a peer may touch */
            return -1;
        }
        int rfd = open_root();
        if (rfd < 0) return -1;
        int fd = bta_fs_open_parent(rfd, rel, leaf, leaf_len);
        int err = errno;
        close(rfd);
        errno = err;
        return fd;
    }
    char real[1024];
    if (p_path == NULL || platform_path(p_path, real, sizeof real) == NULL) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const char* slash = strrchr(real, '/');
    const char* name = slash ? slash + 1 : real;
    size_t n = strlen(name);
    // A path ending in '/' has an empty last component and is refused here, as is a name that
    // leaves no room for the NUL in leaf.
    if (n == 0 || n >= leaf_len || !bta_fs_name_ok(name)) {
        errno = EINVAL;
        return -1;
    }
    memcpy(leaf, name, n + 1);
    char dir[1024];
    // "/x" gives "/", a bare "x" gives ".", and "/a/b" copies the two bytes before its last slash,
    // "/a".
    if (slash == real) {
        strcpy(dir, "/");
    } else if (slash == NULL) {
        strcpy(dir, ".");
    } else {
        memcpy(dir, real, (size_t)(slash - real));
        dir[slash - real] = '\0';
    }
    return open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void bta_fs_co_set_reserve(unsigned long long reserve_bytes) {
    reserve = reserve_bytes;
}

bool bta_fs_co_room_for(int dir_fd, UINT32 size) {
    if (reserve == 0 || size == 0xFFFFFFFF) return true;
    struct statvfs vfs;
    if (fstatvfs(dir_fd, &vfs) != 0) return true;
    unsigned long long avail = (unsigned long long)vfs.f_bavail * vfs.f_frsize;
    // The first test keeps the unsigned subtraction from wrapping. With 1000 bytes available and a
    // reserve of 900, a size of 100 passes and 101 does not.
    return avail >= reserve && (unsigned long long)size <= avail - reserve;
}
