/* Writing and changing the file system for the object-exchange profiles. Paths arrive
 * absolute; each operation opens the parent folder and acts on the last component from
 * its descriptor, so a symbolic link in the last place is neither followed nor entered. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "bta_fs_ci.h"
#include "bta_fs_co.h"
#include "bta_pbs_int.h"
#include "bta_fs_co_root.h"
#include "bta_fs_path.h"
#include "bt_trace.h"

void bta_fs_co_write(int fd, const UINT8* p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn, UINT8 app_id) {
    (void)ssn;
    int rc = bta_fs_write_all(fd, p_buf, nbytes);
    if (rc != 0) APPL_TRACE_WARNING("[CO] bta_fs_co_write: handle:%d error=%d app_id:%d", fd, errno, app_id);
    bta_fs_ci_write(fd, (UINT16)rc, evt);
}

/* opens the folder holding p_path and copies its last component to leaf */
static int open_parent_plain(const char* p_path, char* leaf, size_t leaf_len) {
    if (p_path == NULL) {
        errno = EINVAL;
        return -1;
    }
    const char* slash = strrchr(p_path, '/');
    const char* name = slash ? slash + 1 : p_path;
    size_t n = strlen(name);
    if (n == 0 || n >= leaf_len) {
        errno = EINVAL;
        return -1;
    }
    memcpy(leaf, name, n + 1);
    if (!bta_fs_name_ok(leaf)) {
        errno = EINVAL;
        return -1;
    }
    char dir[4096];
    size_t dl = slash ? (size_t)(slash - p_path) : 0;
    if (dl >= sizeof dir) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (slash == p_path) {
        strcpy(dir, "/");
    } else if (slash == NULL) {
        strcpy(dir, ".");
    } else {
        memcpy(dir, p_path, dl);
        dir[dl] = '\0';
    }
    return open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

/* below the served root one component at a time without links, elsewhere as given */
static int open_parent(const char* p_path, char* leaf, size_t leaf_len) {
    if (bta_fs_co_under_root(p_path, NULL)) return bta_fs_co_open_parent(p_path, leaf, leaf_len);
    return open_parent_plain(p_path, leaf, leaf_len);
}

#define BTA_FS_DAEMON_UID 1002
#define BTA_FS_FAT_MAGIC 0x4D44

/* stat of p_path: below the served root from its parent's descriptor, a link counting as
 * missing; else as given */
static int stat_path(const char* p_path, struct stat* st, struct statfs* fs) {
    const char* rel;
    if (bta_fs_co_under_root(p_path, &rel)) {
        int fd = bta_fs_co_open_path(p_path, 0, 0, true);
        if (rel[0] == '\0' || fd >= 0) {
            /* a folder (or the root itself) */
            int rc = fd >= 0 && fstat(fd, st) == 0 && fstatfs(fd, fs) == 0 ? 0 : -1;
            if (fd >= 0) close(fd);
            return rc;
        }
        char leaf[BTA_FS_PATH_MAX + 1];
        int dfd = bta_fs_co_open_parent(p_path, leaf, sizeof leaf);
        if (dfd < 0) return -1;
        int rc = fstatat(dfd, leaf, st, AT_SYMLINK_NOFOLLOW) == 0 && fstatfs(dfd, fs) == 0 ? 0 : -1;
        close(dfd);
        if (rc == 0 && S_ISLNK(st->st_mode)) rc = -1;
        return rc;
    }
    if (stat(p_path, st) != 0) return -1;
    return statfs(p_path, fs);
}

UINT16 bta_fs_co_access(const char* p_path, int mode, UINT8* p_is_dir, UINT8 app_id) {
    if (p_is_dir) *p_is_dir = 0;
    if (p_path == NULL) return BTA_FS_CO_FAIL;
    if (app_id == BTA_PBS_APP_ID) {
        /* the phonebook's folders are no files: only the SIM card's depend on the offer */
        if (p_is_dir) *p_is_dir = 1;
        APPL_TRACE_DEBUG("BTA_FS_CO***********SUPPORTED REPO = %d\n", p_bta_pbs_cfg->supported_repositories);
        if (strstr(p_path, "SIM1") != NULL && !(p_bta_pbs_cfg->supported_repositories & 2)) {
            APPL_TRACE_DEBUG("BTA_FS_CO***********RETURNING FAIL!\n");
            return BTA_FS_CO_FAIL;
        }
        APPL_TRACE_DEBUG("BTA_FS_CO***********RETURNING success!\n");
        return BTA_FS_CO_OK;
    }
    struct stat st;
    struct statfs fs;
    if (stat_path(p_path, &st, &fs) != 0) {
        APPL_TRACE_DEBUG("stat() failed! ");
        return BTA_FS_CO_FAIL;
    }
    if (p_is_dir && S_ISDIR(st.st_mode)) *p_is_dir = 1;
    if (fs.f_type == BTA_FS_FAT_MAGIC) return BTA_FS_CO_OK;
    bool owner = st.st_uid == BTA_FS_DAEMON_UID;
    mode_t need = 0;
    if (mode == 4) need = owner ? 0400 : 0004;
    if (mode == 6) need = owner ? 0600 : 0006;
    if ((st.st_mode & need) != need) {
        APPL_TRACE_DEBUG("*************FTP- Access Failed **********");
        return BTA_FS_CO_EACCS;
    }
    return BTA_FS_CO_OK;
}

UINT16 bta_fs_co_mkdir(const char* p_path, UINT8 app_id) {
    char leaf[BTA_FS_PATH_MAX + 1];
    int dfd = open_parent(p_path, leaf, sizeof leaf);
    int rc = dfd >= 0 ? mkdirat(dfd, leaf, 0777) : -1;
    int err = errno;
    if (dfd >= 0) close(dfd);
    if (rc != 0) {
        APPL_TRACE_WARNING("[CO] bta_fs_co_mkdir: error=%d, path [%s] app_id:%d", err, p_path ? p_path : "",
                           app_id);
        return BTA_FS_CO_FAIL;
    }
    return BTA_FS_CO_OK;
}

static UINT16 status_of(int err) {
    if (err == EACCES || err == EPERM) return BTA_FS_CO_EACCS;
    if (err == ENOTEMPTY) return BTA_FS_CO_ENOTEMPTY;
    return BTA_FS_CO_FAIL;
}

UINT16 bta_fs_co_rmdir(const char* p_path, UINT8 app_id) {
    char leaf[BTA_FS_PATH_MAX + 1];
    int dfd = open_parent(p_path, leaf, sizeof leaf);
    if (dfd < 0) return BTA_FS_CO_FAIL;
    int rc = bta_fs_del_tree_at(dfd, leaf);
    int err = errno;
    close(dfd);
    if (rc != 0) {
        APPL_TRACE_WARNING("bta_fs_co_rmdir():rmdir/del_path FAILED with err: %d", err);
        return status_of(err);
    }
    (void)app_id;
    return BTA_FS_CO_OK;
}

UINT16 bta_fs_co_unlink(const char* p_path, UINT8 app_id) {
    (void)app_id;
    char leaf[BTA_FS_PATH_MAX + 1];
    int dfd = open_parent(p_path, leaf, sizeof leaf);
    if (dfd < 0) return BTA_FS_CO_FAIL;
    int rc = unlinkat(dfd, leaf, 0);
    int err = errno;
    close(dfd);
    return rc == 0 ? BTA_FS_CO_OK : status_of(err);
}

/* Copies a plain file to a name that must not exist yet; both inside the served root. */
void bta_fs_co_copy(const char* p_src, const char* p_dest, UINT8* p_perms, UINT16 evt, UINT8 app_id) {
    (void)p_perms;
    UINT16 status = BTA_FS_CO_FAIL;
    char leaf[BTA_FS_PATH_MAX + 1], tmp[BTA_FS_PATH_MAX + 16];
    int sfd = -1, dfd = -1, tfd = -1;
    if (bta_fs_co_under_root(p_src, NULL) && bta_fs_co_under_root(p_dest, NULL) &&
        (sfd = bta_fs_co_open_path(p_src, O_RDONLY, 0, false)) >= 0 &&
        (dfd = bta_fs_co_open_parent(p_dest, leaf, sizeof leaf)) >= 0 &&
        (tfd = bta_fs_tmp_open(dfd, leaf, 0666, tmp, sizeof tmp)) >= 0) {
        int rc = 0;
        static UINT8 buf[16384]; /* the call-outs run in the stack task only */
        for (;;) {
            ssize_t n = read(sfd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) rc = 1;
            if (n <= 0) break;
            if ((rc = bta_fs_write_all(tfd, buf, (size_t)n)) != 0) break;
        }
        close(tfd);
        if (rc == 0 && renameat2(dfd, tmp, dfd, leaf, RENAME_NOREPLACE) == 0) {
            status = BTA_FS_CO_OK;
        } else {
            status = rc == 6 ? BTA_FS_CO_ENOSPACE : status_of(errno);
            bta_fs_tmp_discard(dfd, tmp);
        }
    } else {
        status = status_of(errno);
    }
    if (sfd >= 0) close(sfd);
    if (dfd >= 0) close(dfd);
    if (status != BTA_FS_CO_OK)
        APPL_TRACE_WARNING("[CO] bta_fs_co_copy: failed, status %d app_id:%d", status, app_id);
    bta_fs_ci_action(status, evt);
}

/* Moves a file or folder to a name that must not exist yet; both inside the served root. */
void bta_fs_co_rename(const char* p_src, const char* p_dest, UINT8* p_perms, UINT16 evt, UINT8 app_id) {
    (void)p_perms;
    UINT16 status = BTA_FS_CO_FAIL;
    char sleaf[BTA_FS_PATH_MAX + 1], dleaf[BTA_FS_PATH_MAX + 1];
    int sdir = -1, ddir = -1;
    errno = EINVAL;
    if (bta_fs_co_under_root(p_src, NULL) && bta_fs_co_under_root(p_dest, NULL) &&
        (sdir = bta_fs_co_open_parent(p_src, sleaf, sizeof sleaf)) >= 0 &&
        (ddir = bta_fs_co_open_parent(p_dest, dleaf, sizeof dleaf)) >= 0) {
        status = renameat2(sdir, sleaf, ddir, dleaf, RENAME_NOREPLACE) == 0 ? BTA_FS_CO_OK : status_of(errno);
    } else {
        status = status_of(errno);
    }
    if (sdir >= 0) close(sdir);
    if (ddir >= 0) close(ddir);
    if (status != BTA_FS_CO_OK)
        APPL_TRACE_WARNING("[CO] bta_fs_co_rename: failed, status %d app_id:%d", status, app_id);
    bta_fs_ci_action(status, evt);
}

/* Permissions of the OBEX kind have no safe meaning on the phone's shared storage. */
void bta_fs_co_set_perms(const char*, UINT8*, UINT16 evt, UINT8) {
    APPL_TRACE_WARNING("[CO] bta_fs_co_set_perms - NOT implemented");
    bta_fs_ci_action(BTA_FS_CO_FAIL, evt);
}
