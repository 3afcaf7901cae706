/* File call-outs: open, read, close. A file opened to be created or replaced is written
 * into a hidden temporary file beside it and takes its name only when it is closed, so an
 * abandoned or failed transfer never damages the file it was to replace. */
#include "bta_fs_co.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bt_trace.h"
#include "bta_fs_co_root.h"
#include "bta_fs_path.h"
#include "bta_sys.h"
#include "gki.h"

#define BTA_FS_CO_MAX_PENDING 8

/* files being written through a temporary name */
typedef struct {
    int fd; /* -1: free */
    int dir_fd;
    char tmp[BTA_FS_PATH_MAX + 16];
    char leaf[BTA_FS_PATH_MAX + 1];
} tBTA_FS_PENDING;

static pthread_mutex_t pend_mu = PTHREAD_MUTEX_INITIALIZER;
static tBTA_FS_PENDING pend[BTA_FS_CO_MAX_PENDING] = {{-1, -1, "", ""}, {-1, -1, "", ""}, {-1, -1, "", ""},
                                                      {-1, -1, "", ""}, {-1, -1, "", ""}, {-1, -1, "", ""},
                                                      {-1, -1, "", ""}, {-1, -1, "", ""}};

static UINT16 status_of_errno(int err) {
    if (err == EACCES || err == EPERM) return BTA_FS_CO_EACCS;
    if (err == ENOSPC || err == EDQUOT) return BTA_FS_CO_ENOSPACE;
    return BTA_FS_CO_FAIL;
}

/* creates or replaces p_path through a temporary file; the descriptor or -1 */
static int open_replacing(const char* p_path, UINT32 size, UINT16* p_status) {
    char leaf[BTA_FS_PATH_MAX + 1];
    int dfd = bta_fs_co_open_parent(p_path, leaf, sizeof leaf);
    if (dfd < 0) {
        *p_status = status_of_errno(errno);
        return -1;
    }
    /* an existing name must be a plain file: never replace a folder, link or device */
    struct stat st;
    if (fstatat(dfd, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        close(dfd);
        *p_status = BTA_FS_CO_FAIL;
        return -1;
    }
    if (!bta_fs_co_room_for(dfd, size)) {
        APPL_TRACE_WARNING("[CO] bta_fs_co_open: %u bytes do not fit beside the reserve", (unsigned)size);
        close(dfd);
        *p_status = BTA_FS_CO_ENOSPACE;
        return -1;
    }
    pthread_mutex_lock(&pend_mu);
    tBTA_FS_PENDING* slot = NULL;
    for (auto& p : pend)
        if (p.fd < 0) {
            slot = &p;
            break;
        }
    int fd = -1;
    if (slot != NULL) {
        fd = bta_fs_tmp_open(dfd, leaf, 0666, slot->tmp, sizeof slot->tmp);
        if (fd >= 0) {
            slot->fd = fd;
            slot->dir_fd = dfd;
            strcpy(slot->leaf, leaf);
        }
    } else {
        errno = EMFILE;
    }
    int err = errno;
    pthread_mutex_unlock(&pend_mu);
    if (fd < 0) {
        close(dfd);
        *p_status = status_of_errno(err);
    }
    return fd;
}

/* takes the pending record of fd out of the table; FALSE when fd has none */
static BOOLEAN take_pending(int fd, tBTA_FS_PENDING* out) {
    BOOLEAN found = FALSE;
    pthread_mutex_lock(&pend_mu);
    for (auto& p : pend)
        if (p.fd == fd && fd >= 0) {
            *out = p;
            p.fd = -1;
            p.dir_fd = -1;
            found = TRUE;
            break;
        }
    pthread_mutex_unlock(&pend_mu);
    return found;
}

void bta_fs_co_open(const char* p_path, int oflags, UINT32 size, UINT16 evt, UINT8 app_id) {
    tBTA_FS_CI_OPEN_EVT* m = (tBTA_FS_CI_OPEN_EVT*)GKI_getbuf(sizeof(tBTA_FS_CI_OPEN_EVT));
    if (m == NULL) return;
    memset(m, 0, sizeof *m);
    m->hdr.event = evt;
    m->fd = -1;
    /* the profiles' own flag values; never block on a FIFO, never follow a link */
    int flags = (oflags & 2) ? O_RDWR : (oflags & 1) ? O_WRONLY : O_RDONLY;
    if (oflags & 0x0100) flags |= O_CREAT;
    if (oflags & 0x0200) flags |= O_EXCL;
    if (oflags & 0x1000) flags |= O_TRUNC;
    UINT16 status = BTA_FS_CO_OK;
    int fd;
    if ((flags & O_CREAT) && (flags & O_TRUNC) && !(flags & O_EXCL)) {
        fd = open_replacing(p_path, size, &status);
    } else {
        fd = bta_fs_co_open_path(p_path, flags, 0666, false);
        if (fd < 0) status = status_of_errno(errno);
    }
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0) {
        m->status = BTA_FS_CO_OK;
        m->file_size = (UINT32)st.st_size;
        m->fd = fd;
    } else {
        if (fd >= 0) close(fd);
        m->status = status == BTA_FS_CO_OK ? BTA_FS_CO_FAIL : status;
        APPL_TRACE_DEBUG("[CO] bta_fs_co_open: handle:%d err:%d, flags:%x, app id:%d", -1, errno, oflags,
                         app_id);
    }
    bta_sys_sendmsg(m);
}

void bta_fs_co_read(int fd, UINT8* p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn, UINT8 app_id) {
    (void)ssn;
    (void)app_id;
    tBTA_FS_CI_READ_EVT* m = (tBTA_FS_CI_READ_EVT*)GKI_getbuf(sizeof(tBTA_FS_CI_READ_EVT));
    if (m == NULL) return;
    memset(m, 0, sizeof *m);
    m->hdr.event = evt;
    m->fd = fd;
    UINT16 got = 0;
    BOOLEAN err = FALSE;
    while (got < nbytes) {
        ssize_t n = read(fd, p_buf + got, nbytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) err = TRUE;
        if (n <= 0) break;
        got = (UINT16)(got + n);
    }
    m->num_read = got;
    m->status = err ? BTA_FS_CO_FAIL : (got < nbytes ? BTA_FS_CO_EOF : BTA_FS_CO_OK);
    bta_sys_sendmsg(m);
}

void bta_fs_co_close(int fd, UINT8 app_id) {
    if (fd < 0) return;
    tBTA_FS_PENDING p;
    if (take_pending(fd, &p)) {
        /* the whole object arrived: it takes its name now */
        close(fd);
        if (bta_fs_tmp_commit(p.dir_fd, p.tmp, p.leaf) != 0) {
            APPL_TRACE_WARNING("[CO] bta_fs_co_close: keeping [%s] failed, errno %d, app id %d", p.leaf,
                               errno, app_id);
            bta_fs_tmp_discard(p.dir_fd, p.tmp);
        }
        close(p.dir_fd);
        return;
    }
    close(fd);
}

void bta_fs_co_abandon(int fd, UINT8 app_id) {
    (void)app_id;
    if (fd < 0) return;
    tBTA_FS_PENDING p;
    BOOLEAN pending = take_pending(fd, &p);
    close(fd);
    if (pending) {
        bta_fs_tmp_discard(p.dir_fd, p.tmp);
        close(p.dir_fd);
    }
}
