/* File-system call-ins: the platform's answers to the object-exchange profiles' file
 * call-outs, posted to the application frame under the event the profile gave. */
#ifndef BTA_FS_CI_H
#define BTA_FS_CI_H

#include "bt_types.h"

/* a directory-entry answer for the event 0xFFFF goes to this one */
#define BTA_FS_CI_DIRENTRY_DEFAULT_EVT 0x0807

typedef struct {
    BT_HDR hdr;
    UINT16 status;
    UINT32 file_size;
    INT32 fd;
    UINT32 zero;
} tBTA_FS_CI_OPEN_MSG;

typedef struct {
    BT_HDR hdr;
    UINT16 status;
    INT32 fd;
    UINT16 num_read;
} tBTA_FS_CI_READ_MSG;

typedef struct {
    BT_HDR hdr;
    UINT16 status;
    INT32 fd;
} tBTA_FS_CI_WRITE_MSG;

typedef struct {
    BT_HDR hdr;
    UINT16 status;
} tBTA_FS_CI_STATUS_MSG; /* directory entry and action answers */

void bta_fs_ci_open(int fd, UINT16 status, UINT32 file_size, UINT16 evt);
void bta_fs_ci_read(int fd, UINT16 num_bytes_read, UINT16 status, UINT16 evt);
void bta_fs_ci_write(int fd, UINT16 status, UINT16 evt);
void bta_fs_ci_direntry(UINT16 status, UINT16 evt);
void bta_fs_ci_action(UINT16 status, UINT16 evt);

#endif
