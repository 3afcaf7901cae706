/* Folder listings for the file transfer server. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "bt_trace.h"
#include "bta_fs_ci.h"
#include "bta_fs_co.h"
#include "bta_fs_co_root.h"
#include "platform/platform.h"

#define BROWSELIST_SIZE 8192

/* one listing at a time: the single file transfer server runs it */
typedef struct {
    DIR* dir;
    char* list; /* "\n" + browse list text, or NULL */
} tBTA_FS_LISTING;

static char* load_browselist(void) {
    char path[512];
    if (platform_path("/data/misc/bluetoothd/browselist.txt", path, sizeof path) == NULL) return NULL;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    char* buf = fd >= 0 ? (char*)malloc(BROWSELIST_SIZE) : NULL;
    size_t got = 0;
    if (buf != NULL) {
        buf[0] = '\n';
        got = 1;
        while (got < BROWSELIST_SIZE - 1) {
            ssize_t n = read(fd, buf + got, BROWSELIST_SIZE - 1 - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += (size_t)n;
        }
        buf[got] = '\0';
    }
    if (fd >= 0) close(fd);
    if (buf == NULL || got <= 1) {
        APPL_TRACE_DEBUG("bta_fs_co_get_browselist open %s error. or NO browse list for this directory.",
                         path);
        free(buf);
        return NULL;
    }
    return buf;
}

static bool listed(const char* list, const char* name) {
    if (list == NULL) return false;
    size_t n = strlen(name);
    if (strlen(list) <= n) return false;
    char* needle = (char*)malloc(n + 3);
    if (needle == NULL) return false;
    needle[0] = '\n';
    memcpy(needle + 1, name, n);
    needle[n + 1] = '\n';
    needle[n + 2] = '\0';
    bool found = strstr(list, needle) != NULL;
    free(needle);
    return found;
}

void bta_fs_co_dir_release(tBTA_FS_DIRENTRY* p_entry) {
    if (p_entry == NULL || p_entry->refdata == NULL) return;
    tBTA_FS_LISTING* l = (tBTA_FS_LISTING*)p_entry->refdata;
    if (l->dir) closedir(l->dir);
    free(l->list);
    free(l);
    p_entry->refdata = NULL;
}

void bta_fs_co_getdirentry(const char* p_path, BOOLEAN first_item, tBTA_FS_DIRENTRY* p_entry, UINT16 evt,
                           UINT8 app_id) {
    (void)app_id;
    if (p_entry == NULL) return;
    if (first_item) {
        bta_fs_co_dir_release(p_entry);
        p_entry->filesize = 0;
        p_entry->crtime[0] = '\0';
        p_entry->mode = BTA_FS_A_DIR;
        if (p_entry->p_name) strcpy(p_entry->p_name, ".");
        return; /* answered by the framework's access answer */
    }
    tBTA_FS_LISTING* l = (tBTA_FS_LISTING*)p_entry->refdata;
    if (l == NULL) {
        l = (tBTA_FS_LISTING*)calloc(1, sizeof *l);
        int fd = -1;
        if (l != NULL)
            fd = bta_fs_co_under_root(p_path, NULL) ? bta_fs_co_open_path(p_path, 0, 0, true)
                                                    : open(p_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0 && (l->dir = fdopendir(fd)) == NULL) close(fd);
        if (l == NULL || l->dir == NULL) {
            APPL_TRACE_DEBUG("bta_fs_co_getdirentry opendir ERROR p_path:%s", p_path);
            free(l);
            bta_fs_ci_direntry(BTA_FS_CO_EODIR, evt);
            return;
        }
        l->list = load_browselist();
        p_entry->refdata = l;
    }
    for (;;) {
        struct dirent* e = readdir(l->dir);
        if (e == NULL) {
            bta_fs_co_dir_release(p_entry);
            bta_fs_ci_direntry(BTA_FS_CO_EODIR, evt);
            return;
        }
        struct stat st;
        if (fstatat(dirfd(l->dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            p_entry->mode = BTA_FS_A_DIR;
        } else if (S_ISREG(st.st_mode) && listed(l->list, e->d_name)) {
            APPL_TRACE_DEBUG("[FOUND] %s", e->d_name);
            p_entry->mode = BTA_FS_A_RDONLY;
        } else {
            APPL_TRACE_DEBUG("%s NOT FOUND from the list. SKIP this file!", e->d_name);
            continue;
        }
        p_entry->filesize = (UINT32)st.st_size;
        struct tm tm;
        p_entry->crtime[0] = '\0';
        if (gmtime_r(&st.st_mtime, &tm) != NULL)
            snprintf(p_entry->crtime, sizeof p_entry->crtime, "%04u%02u%02uT%02u%02u%02uZ",
                     (unsigned)(tm.tm_year + 1900) % 10000u, (unsigned)(tm.tm_mon + 1) % 100u,
                     (unsigned)tm.tm_mday % 100u, (unsigned)tm.tm_hour % 100u, (unsigned)tm.tm_min % 100u,
                     (unsigned)tm.tm_sec % 100u);
        if (p_entry->p_name) snprintf(p_entry->p_name, 256, "%s", e->d_name);
        bta_fs_ci_direntry(BTA_FS_CO_OK, evt);
        return;
    }
}
