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

#endif
