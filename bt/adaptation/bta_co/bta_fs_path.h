/* Paths that peers send: names and destination names checked and resolved under the
 * served root, and files opened from the root's directory descriptor without following
 * a symbolic link anywhere on the way. */
#ifndef BTA_FS_PATH_H
#define BTA_FS_PATH_H

#include <stddef.h>

/* longest path below the root that a peer may name */
#define BTA_FS_PATH_MAX 256

/* true for a name that is one plain component: not empty, ".", "..", and free of '/',
 * '\\' and control characters */
bool bta_fs_name_ok(const char* name);

/* Resolves a destination name against the current folder (both relative to the root,
 * "" being the root itself) into out. '/' separates components; a leading '/' or '\\'
 * starts from the root. Empty components are skipped; every other component must pass
 * bta_fs_name_ok, so the result never leaves the root. False when a component is
 * refused or the result does not fit in out or in BTA_FS_PATH_MAX. */
bool bta_fs_resolve(const char* cur, const char* dest, char* out, size_t out_len);

/* Opens rel (relative to root_fd, components joined by '/', each passing bta_fs_name_ok)
 * with O_NOFOLLOW on every component. Folders are entered with O_DIRECTORY; the last
 * component opens with oflags | O_NOFOLLOW | O_NONBLOCK and, unless want_dir, must be a
 * regular file (FIFOs, devices, folders refused). Returns the descriptor or -1 with errno
 * set (EINVAL for a refused name, ELOOP for a symbolic link, EISDIR/EINVAL for a wrong
 * kind). */
int bta_fs_open_at(int root_fd, const char* rel, int oflags, int mode, bool want_dir);

/* Opens the parent folder of rel from root_fd as bta_fs_open_at does and leaves the last
 * component in leaf (at most leaf_len bytes). Returns the folder's descriptor or -1. */
int bta_fs_open_parent(int root_fd, const char* rel, char* leaf, size_t leaf_len);

/* Writes all of buf, going on after short writes and EINTR. 0 when done, 6 when the disk
 * or the quota is full (ENOSPC, EDQUOT), 1 for any other failure. */
int bta_fs_write_all(int fd, const void* buf, size_t len);

/* Deletes the folder name in dir_fd and everything below it. Nothing below is entered
 * through a symbolic link: links are removed as links. Stops at the first failure with
 * -1 and errno set; what was already removed stays removed. */
int bta_fs_del_tree_at(int dir_fd, const char* name);

/* Replaces a file without losing the old one on failure: bta_fs_tmp_open creates a hidden
 * temporary file beside leaf in dir_fd (its name in tmp, at least BTA_FS_PATH_MAX + 16
 * bytes); bta_fs_tmp_commit renames it over leaf, bta_fs_tmp_discard removes it. */
int bta_fs_tmp_open(int dir_fd, const char* leaf, int mode, char* tmp, size_t tmp_len);
int bta_fs_tmp_commit(int dir_fd, const char* tmp, const char* leaf);
void bta_fs_tmp_discard(int dir_fd, const char* tmp);

#endif
