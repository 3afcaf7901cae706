/* The folder that a server offers to peers. Paths below it are reached from its directory
 * descriptor one component at a time, never through a symbolic link; paths elsewhere are
 * opened as given, without following a link in the last place. */
#ifndef BTA_FS_CO_ROOT_H
#define BTA_FS_CO_ROOT_H

#include <stddef.h>

#include "bt_types.h"

/* p_root is a device path ("/mnt/sdcard"), rooted with platform_path; NULL forgets it. */
void bta_fs_co_set_root(const char* p_root);
/* The device path of the served root ("" when none). */
const char* bta_fs_co_root(void);

/* True when p_path is the served root or below it; *p_rel then points at the part below
 * ("" for the root itself). */
bool bta_fs_co_under_root(const char* p_path, const char** p_rel);

/* Opens a folder (want_dir) or a file; a device path below the served root goes through
 * bta_fs_open_at, any other through platform_path. -1 with errno on failure. */
int bta_fs_co_open_path(const char* p_path, int oflags, int mode, bool want_dir);
/* Opens the folder holding p_path and copies the last component to leaf. -1 with errno. */
int bta_fs_co_open_parent(const char* p_path, char* leaf, size_t leaf_len);

/* Space for a new object: answers ENOSPACE when size (known, not 0xFFFFFFFF) would leave
 * less than the reserve free in the folder of p_path. A reserve of 0 switches it off. */
void bta_fs_co_set_reserve(unsigned long long reserve_bytes);
bool bta_fs_co_room_for(int dir_fd, UINT32 size);

/* Ends a file opened for writing without keeping what was written: a file being replaced
 * keeps its old content, a new one disappears. */
void bta_fs_co_abandon(int fd, UINT8 app_id);

#endif
