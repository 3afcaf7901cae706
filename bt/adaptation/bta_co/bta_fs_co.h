/* File call-outs: open, read and close a file; open and read answer later with a message
 * posted to the application frame under the event id the caller gives. */
#ifndef BTA_FS_CO_H
#define BTA_FS_CO_H

#include "bt_types.h"

#define BTA_FS_CO_OK 0
#define BTA_FS_CO_FAIL 1
#define BTA_FS_CO_EACCS 2
#define BTA_FS_CO_EOF 4

/* answers (data area after the BT_HDR) */
typedef struct {
    BT_HDR hdr;
    UINT16 status;
    UINT32 file_size;
    int fd;
} tBTA_FS_CI_OPEN_EVT;

typedef struct {
    BT_HDR hdr;
    UINT16 status;
    int fd;
    UINT16 num_read;
} tBTA_FS_CI_READ_EVT;

void bta_fs_co_open(const char* p_path, int oflags, UINT32 size, UINT16 evt, UINT8 app_id);
void bta_fs_co_read(int fd, UINT8* p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn, UINT8 app_id);
void bta_fs_co_close(int fd, UINT8 app_id);

#endif
