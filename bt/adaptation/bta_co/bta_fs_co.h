/* File call-outs: open, read and close a file; open and read answer later with a message
 * posted to the application frame under the event id the caller gives. A file opened with
 * create and truncate is written under a temporary name and replaces the old one only when
 * it is closed (bta_fs_co_abandon in bta_fs_co_root.h drops it). */
#ifndef BTA_FS_CO_H
#define BTA_FS_CO_H

#include "bt_types.h"

#define BTA_FS_CO_OK 0
#define BTA_FS_CO_FAIL 1
#define BTA_FS_CO_EACCS 2
#define BTA_FS_CO_ENOTEMPTY 3
#define BTA_FS_CO_EOF 4
#define BTA_FS_CO_EODIR 5
#define BTA_FS_CO_ENOSPACE 6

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

/* Writes all nbytes (a short write is continued) and answers with bta_fs_ci_write:
 * 0 done, 6 disk or quota full, 1 other failure. */
void bta_fs_co_write(int fd, const UINT8* p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn, UINT8 app_id);
/* Permission check of p_path for mode 0 (exists), 4 (read) or 6 (read and write); sets
 * *p_is_dir. The owner bits count when the daemon's user 1002 owns the path, else the
 * other bits; FAT grants everything. 0 allowed, 1 missing, 2 refused. */
UINT16 bta_fs_co_access(const char* p_path, int mode, UINT8* p_is_dir, UINT8 app_id);
/* Folders get 0777 less the umask, so they can be entered. */
UINT16 bta_fs_co_mkdir(const char* p_path, UINT8 app_id);
/* Deletes the folder and its tree; symbolic links below are removed, never entered. */
UINT16 bta_fs_co_rmdir(const char* p_path, UINT8 app_id);
/* Deletes a file (never a folder). */
UINT16 bta_fs_co_unlink(const char* p_path, UINT8 app_id);
/* One entry of a folder listing; the caller owns it and passes it back on every call. */
#define BTA_FS_A_RDONLY 1
#define BTA_FS_A_DIR 2
typedef struct {
    void* refdata; /* the open listing, NULL before the first entry and after the last */
    UINT32 filesize;
    char crtime[17]; /* 20110305T140709Z, empty when unknown */
    char* p_name;    /* the caller's buffer, at least 256 bytes */
    UINT8 mode;
} tBTA_FS_DIRENTRY;

/* Fills the next entry of p_path and answers with bta_fs_ci_direntry (0 an entry, 5 the
 * end). The first item is the folder "." and is answered by the caller. Folders are
 * always listed; plain files only when browselist.txt names them on a line of their own;
 * symbolic links, FIFOs and devices never. */
void bta_fs_co_getdirentry(const char* p_path, BOOLEAN first_item, tBTA_FS_DIRENTRY* p_entry, UINT16 evt,
                           UINT8 app_id);
/* Frees what a listing abandoned before its end still holds. */
void bta_fs_co_dir_release(tBTA_FS_DIRENTRY* p_entry);

/* Copy and move inside the served root to a name that does not exist yet; setting OBEX
 * permissions is refused. Each answers through bta_fs_ci_action. */
void bta_fs_co_copy(const char* p_src, const char* p_dest, UINT8* p_perms, UINT16 evt, UINT8 app_id);
void bta_fs_co_rename(const char* p_src, const char* p_dest, UINT8* p_perms, UINT16 evt, UINT8 app_id);
void bta_fs_co_set_perms(const char* p_src, UINT8* p_perms, UINT16 evt, UINT8 app_id);

#endif
