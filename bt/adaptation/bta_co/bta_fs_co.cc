/* File call-outs over the platform's rooted paths while the object-exchange call-outs
 * are not in the build; their own definitions replace these. */
#include "bta_fs_co.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bta_sys.h"
#include "gki.h"
#include "platform/platform.h"

#define W VMK_WEAK

W void bta_fs_co_open(const char* p_path, int oflags, UINT32 size, UINT16 evt, UINT8 app_id) {
    tBTA_FS_CI_OPEN_EVT* m = (tBTA_FS_CI_OPEN_EVT*)GKI_getbuf(sizeof(tBTA_FS_CI_OPEN_EVT));
    if (m == NULL) return;
    memset(m, 0, sizeof *m);
    m->hdr.event = evt;
    m->fd = -1;
    char path[512];
    /* the profiles' own flag values; never block on a FIFO, never follow a last link */
    int flags = (oflags & 2) ? O_RDWR : (oflags & 1) ? O_WRONLY : O_RDONLY;
    if (oflags & 0x0100) flags |= O_CREAT;
    if (oflags & 0x0200) flags |= O_EXCL;
    if (oflags & 0x1000) flags |= O_TRUNC;
    flags |= O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    int fd = platform_path(p_path, path, sizeof path) ? open(path, flags, 0666) : -1;
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        m->status = BTA_FS_CO_OK;
        m->file_size = (UINT32)st.st_size;
        m->fd = fd;
    } else {
        if (fd >= 0) close(fd);
        m->status = errno == EACCES ? BTA_FS_CO_EACCS : BTA_FS_CO_FAIL;
    }
    bta_sys_sendmsg(m);
}

W void bta_fs_co_read(int fd, UINT8* p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn, UINT8 app_id) {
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

W void bta_fs_co_close(int fd, UINT8 app_id) {
    if (fd >= 0) close(fd);
}
