/* File-system call-ins; any thread. Without a pool buffer nothing is sent. */
#include "bta_fs_ci.h"

#include <string.h>

#include "bta_sys.h"
#include "gki.h"

static void* bta_fs_ci_msg(UINT16 len, UINT16 evt) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf(len);
    if (p == NULL) return NULL;
    memset(p, 0, len);
    p->event = evt;
    return p;
}

void bta_fs_ci_open(int fd, UINT16 status, UINT32 file_size, UINT16 evt) {
    tBTA_FS_CI_OPEN_MSG* p = (tBTA_FS_CI_OPEN_MSG*)bta_fs_ci_msg(sizeof *p, evt);
    if (p == NULL) return;
    p->status = status;
    p->file_size = file_size;
    p->fd = fd;
    bta_sys_sendmsg(p);
}

void bta_fs_ci_read(int fd, UINT16 num_bytes_read, UINT16 status, UINT16 evt) {
    tBTA_FS_CI_READ_MSG* p = (tBTA_FS_CI_READ_MSG*)bta_fs_ci_msg(sizeof *p, evt);
    if (p == NULL) return;
    p->status = status;
    p->fd = fd;
    p->num_read = num_bytes_read;
    bta_sys_sendmsg(p);
}

void bta_fs_ci_write(int fd, UINT16 status, UINT16 evt) {
    tBTA_FS_CI_WRITE_MSG* p = (tBTA_FS_CI_WRITE_MSG*)bta_fs_ci_msg(sizeof *p, evt);
    if (p == NULL) return;
    p->status = status;
    p->fd = fd;
    bta_sys_sendmsg(p);
}

void bta_fs_ci_direntry(UINT16 status, UINT16 evt) {
    tBTA_FS_CI_STATUS_MSG* p = (tBTA_FS_CI_STATUS_MSG*)bta_fs_ci_msg(
        sizeof *p, evt == 0xFFFF ? BTA_FS_CI_DIRENTRY_DEFAULT_EVT : evt);
    if (p == NULL) return;
    p->status = status;
    bta_sys_sendmsg(p);
}

void bta_fs_ci_action(UINT16 status, UINT16 evt) {
    tBTA_FS_CI_STATUS_MSG* p = (tBTA_FS_CI_STATUS_MSG*)bta_fs_ci_msg(sizeof *p, evt);
    if (p == NULL) return;
    p->status = status;
    bta_sys_sendmsg(p);
}
