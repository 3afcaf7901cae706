// Agent entry point and control flow: log channel, block-device nodes, status record,
// self-update, verify and update passes, recovery hand-off and the final restart.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/platform.h"
#include "ua.h"
#include "ua_io.h"
#include "qw_engine.h"

int ua_log_fd = -1;
uint32_t ua_log_mask = 0x134;
int32_t gv_delta_count = 0;
int32_t gv_verify_remain = 0;
int32_t gv_update_remain = 0;
int32_t gv_percent = 0;
int32_t gv_show_progress = 0;

// Off the phone the kernel-log channel is the platform log; this value of ua_log_fd
// stands for it.
static const int kPlatformLogChannel = -2;

const char* ua_path(const char* device_path, char* out, size_t outlen) {
    if (platform_path(device_path, out, outlen) == nullptr) {
        // A path that does not fit is never cut: it is replaced by one that cannot exist.
        snprintf(out, outlen, "%s", "/nonexistent/path-too-long");
    }
    return out;
}

void ua_log(const char* fmt, ...) {
    if (ua_log_fd == -1) return;
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    buf[sizeof buf - 1] = '\0';
    if (ua_log_fd == kPlatformLogChannel) {
        __android_log_write(ANDROID_LOG_INFO, "tollway_ua", buf);
        return;
    }
    ssize_t w = ua_write(ua_log_fd, buf, strlen(buf));
    (void)w;
}

void log_init(void) {
    if (!platform_on_device()) {
        ua_log_fd = kPlatformLogChannel;
    } else if (mknod("dev/__ua_msg_", S_IFCHR | 0600, makedev(1, 11)) == 0) {
        ua_log_fd = ua_open("dev/__ua_msg_", O_RDWR);
        if (ua_log_fd >= 0) fcntl(ua_log_fd, F_SETFD, FD_CLOEXEC);
        ua_unlink("dev/__ua_msg_");
    }
    ua_log("<2>UA/ERROR(%s)  \n\n    UA uart init...\n\n\n", "log_init");
}

static const struct {
    const char* path;
    uint16_t dev;
} kNodes[] = {
    {"/dev/block/qfl2", 0x8902},  {"/dev/block/qfl3", 0x8903},  {"/dev/block/qfl7", 0x8907},
    {"/dev/block/qfl8", 0x8908},  {"/dev/block/qfl5", 0x8905},  {"/dev/block/vpr9", 0x8A09},
    {"/dev/block/vpr10", 0x8A0A}, {"/dev/block/vpr11", 0x8A0B},
};

int make_block_device_nodes(void) {
    printf("\nFOTA : Make Block Device Nodes\n");
    printf("nNodeMaxCnt = %d\n", 8);
    for (const auto& n : kNodes) {
        printf("mknod path = %s, devNode = %u\n", n.path, (unsigned)n.dev);
        // Device nodes are real only on the phone; elsewhere the simulated flash
        // provides the partitions under the root.
        if (platform_on_device()) mknod(n.path, S_IFBLK | 0600, makedev(n.dev >> 8, n.dev & 0xFF));
    }
    return 0;
}

int read_boot_mode(void) {
    char p[4096];
    int fd = ua_open(ua_path(UA_BOOT_MODE_FILE, p, sizeof p), O_RDONLY);
    if (fd < 0) {
        printf("Failed to open fota_reboot file: %s\n", strerror(errno));
        return -1;
    }
    printf("Open fota_reboot file\n");
    char word[9];
    ssize_t n = read(fd, word, sizeof word);
    ua_close(fd);
    if (n < 0) return -1;
    return (n == 9 && memcmp(word, "FOTA_UAUP", 9) == 0) ? 1 : 0;
}

int write_boot_mode(int kind) {
    char p[4096];
    int fd = ua_open(ua_path(UA_BOOT_MODE_FILE, p, sizeof p), O_WRONLY);
    if (fd < 0) {
        printf("Failed to open fota_reboot file: %s\n", strerror(errno));
        return -1;
    }
    printf("Open fota_reboot file\n");
    static const char* const kWords[] = {"NORM_BOOT", "FOTA_BOOT", "FOTA_UAUP"};
    if (kind >= 0 && kind <= 2) {
        ssize_t w = ua_pwrite(fd, kWords[kind], 9, 0);
        (void)w;
    }
    ua_close(fd);
    return 0;
}

void reboot_device(void) {
    platform_sleep_ms(4000);
    platform_reboot("fota_done");
}

int CheckPathExistence(const char* path) {
    char p[4096];
    struct stat st;
    if (stat(ua_path(path, p, sizeof p), &st) != 0 && errno == ENOENT) {
        ua_log("<2>UA/All(%s)  %s: %s\n", "CheckPathExistence", path, strerror(errno));
        return 2;
    }
    return 1;
}

int create_empty_file(const char* path) {
    char p[4096];
    int fd = ua_open(ua_path(path, p, sizeof p), O_CREAT | O_RDWR, 0644);
    if (fd < 0) return -1;
    ua_close(fd);
    return 0;
}

int CopyFile(const char* src, const char* dst) {
    char ps[4096], pd[4096];
    int in = ua_open(ua_path(src, ps, sizeof ps), O_RDONLY);
    if (in < 0) {
        ua_log("<2>UA/All(%s)  Can not open src file : %s\n", "CopyFile", src);
        return 3;
    }
    struct stat st;
    if (fstat(in, &st) != 0) {
        ua_log("<2>UA/All(%s)  Can not stat open src file : %s\n", "CopyFile", src);
        ua_close(in);
        return 3;
    }
    int out = ua_open(ua_path(dst, pd, sizeof pd), O_WRONLY | O_CREAT | O_TRUNC, st.st_mode & 07777);
    if (out < 0) {
        ua_log("<2>UA/All(%s)  Can not open dst file : %s\n", "CopyFile", dst);
        ua_close(in);
        return 3;
    }
    char buf[1024];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n <= 0) break;
        ua_log("<2>UA/(%s)  write %dbytes\n", "CopyFile", (int)n);
        // A short or failed write would leave a truncated copy that later runs as the
        // agent: it fails the copy instead.
        if (ua_write(out, buf, (size_t)n) != n) {
            ua_log("<2>UA/ERROR(%s)   write failed: %s\n", "CopyFile", strerror(errno));
            ua_close(out);
            ua_close(in);
            ua_unlink(pd);
            return 3;
        }
    }
    ua_log("<2>UA/(%s)  copy file %s->%s \n", "CopyFile", src, dst);
    if (fchown(out, st.st_uid, st.st_gid) != 0) {
        // Only root may give files away; off the phone the copy keeps the caller's owner.
    }
    int r = fsync(out);
    if (r != 0) {
        ua_close(out);
        ua_log("<2>UA/ERROR(%s)   fsync failed with return value: %d\n", "CopyFile", r);
        ua_close(in);
        return 3;
    }
    if (ua_log_mask & UA_MASK_FSYNC) ua_log("<2>UA/Level(%s)   fsync after write: %d\n", "CopyFile", r);
    ua_close(out);
    ua_close(in);
    return 0;
}

void InitDelta(void) {
    gv_delta_count = 0;
    for (int i = 1; i <= 5; ++i) {
        PartitionRecord* r = &partition_table[i];
        r->present = 0;
        if (CheckPathExistence(r->delta) == 1) {
            char p[4096];
            struct stat st;
            // Counted, so that its refusal becomes the run's result; the engine's read of
            // it refuses it.
            if (stat(ua_path(r->delta, p, sizeof p), &st) == 0 && !S_ISREG(st.st_mode))
                ua_log("<2>UA/ERROR(%s)  %s is not a regular file\n", "InitDelta", r->delta);
            r->present = 1;
            ++gv_delta_count;
            if (ua_log_mask & UA_MASK_DETAIL)
                ua_log("<2>UA/Level(%s)  Check Delta : path_idx(%d), part_idx(%d), file_path(%s), cnt(%d)\n",
                       "InitDelta", 0, i, r->delta, gv_delta_count);
        }
    }
    if (ua_log_mask & UA_MASK_DETAIL) {
        for (int i = 1; i <= 5; ++i)
            ua_log("<2>UA/Level(%s)  Check Delta : path_idx(%d), part_idx(%d), file_path(%s), cnt(%d)\n",
                   "InitDelta", 0, i, partition_table[i].delta, gv_delta_count);
    }
}

// Replaces the process by the agent's new copy; returns only when that failed.
static void exec_new_copy(void) {
    char p[4096];
    ua_path(UA_AGENT_NEW_PATH, p, sizeof p);
    char* argv[] = {const_cast<char*>(UA_AGENT_NEW_PATH), nullptr};
    fflush(stdout);
    execv(p, argv);
    ua_log("<2>UA/ERROR(%s)  cannot start %s: %s\n", "SelfUpdate", UA_AGENT_NEW_PATH, strerror(errno));
}

static void unlink_device_path(const char* path) {
    char p[4096];
    ua_unlink(ua_path(path, p, sizeof p));
}

int SelfUpdate(void) {
    printf("\n[FOTA] SelftUpdate!!\n");
    if (read_boot_mode() == 1) {
        if (CheckPathExistence(UA_AGENT_NEW_PATH) == 1) {
            InitScreen(1);
            exec_new_copy();
        }
        // Without its new copy the pending update is not skipped: it goes on here.
        ua_log("<2>UA/ERROR(%s)  %s is missing or cannot start: the update goes on with the running agent\n",
               "SelfUpdate", UA_AGENT_NEW_PATH);
        return 0;
    }
    if (CheckPathExistence(partition_table[0].delta) == 2) {
        if (fota_status[3] == 0) return 0;
        unlink_device_path(UA_AGENT_NEW_PATH);
        CopyFile(UA_AGENT_PATH, UA_AGENT_NEW_PATH);
        if (CheckPathExistence(UA_AGENT_NEW_PATH) != 1) {
            InitScreen(5);
            return 1;
        }
        write_boot_mode(2);
        fota_status[3] = 0;
        SetFotaStatus();
        InitScreen(1);
        exec_new_copy();
        return 1;
    }
    unlink_device_path(UA_AGENT_NEW_PATH);
    partition_table[0].present = 1;
    gv_delta_count = 1;
    gv_update_remain = 1;
    gv_percent = 0;
    gv_show_progress = 0;
    InitScreen(0);
    int r = UpdatePartition(0, 0);
    if (r != 0) {
        // The failure is the run's result, like any partition's.
        SetUpdateResult(MapErrCode((uint32_t)r));
        InitScreen(5);
        return 1;
    }
    write_boot_mode(2);
    fota_status[3] = 0;
    SetFotaStatus();
    InitScreen(1);
    gv_show_progress = 1;
    exec_new_copy();
    return 1;
}

int StartUpdate(int first, int mode) {
    if (mode == 1) InitScreen(2);
    if (mode == 0) InitScreen(3);
    for (int i = first; i <= 5; ++i) {
        int r = UpdatePartition(i, mode);
        if (r != 0) {
            ua_log("<2>UA/(%s)  %s update fail", "StartUpdate", partition_table[i].name);
            SetUpdateResult(MapErrCode((uint32_t)r));
            return r;
        }
    }
    return 0;
}

int UpdatePartition(int index, int mode) {
    static const struct {
        uint32_t type;
        int (*proc)(int, int);
    } kProcs[] = {
        {0, UpdateRawPartition},
        {1, UpdateFSPartition},
        {2, UpdateBackupRawPartition},
        {3, UpdateDualRawPartition},
    };
    for (const auto& p : kProcs)
        if (p.type == partition_table[index].update_type) return p.proc(index, mode);
    return -1;
}

int RunUpdate(void) {
    if (gv_delta_count == 0) {
        // Every delta is removed as soon as its partition is updated; when the power failed
        // after the last one but before the result was stored, the update did succeed.
        if (fota_status[UA_STATUS_PASS_WORD] == UA_STATUS_PASS_RUNNING) {
            ua_log("<2>UA/All(%s)  update pass had completed before the restart\n", "RunUpdate");
            gv_percent = 100;
            SetUpdateResult(0);
            InitScreen(4);
            return 0;
        }
        SetUpdateResult(410);
        InitScreen(6);
        return 0;
    }
    gv_verify_remain = gv_update_remain = gv_delta_count;
    gv_percent = 0;
    uint32_t mark = read_common_recovery_mark();
    bool interrupted = false;
    for (int i = 2; i <= 5; ++i)
        if (mark == partition_table[i].update_mark) interrupted = true;
    if (!interrupted) {
        int r = StartUpdate(1, 1);
        if (r != 0) return r;
    }
    gv_verify_remain = 0;
    fota_status[UA_STATUS_PASS_WORD] = UA_STATUS_PASS_RUNNING;
    SetFotaStatus();
    int r = StartUpdate(0, 0);
    if (r != 0) return r;
    mark_common_recovery(UA_MARK_RESET_FLAG);
    if (post_update() == UA_HANDED_OVER) return UA_HANDED_OVER;
    gv_percent = 100;
    SetUpdateResult(0);
    InitScreen(4);
    return 0;
}

static void clear_pass_word(void) {
    if (fota_status[UA_STATUS_PASS_WORD] == -1) return;
    fota_status[UA_STATUS_PASS_WORD] = -1;
    SetFotaStatus();
}

int post_update(void) {
    if (CheckPathExistence(UA_RECOVERY_CMD_SRC) != 1) return 0;
    ua_log("<2>UA/(%s)  cache download\n", "post_update");
    // Recovery takes over: the status record goes back to what it held before the pass.
    clear_pass_word();
    if (CheckPathExistence(UA_RECOVERY_DIR) != 1) {
        ua_log("<2>UA/(%s)  create /cache/recovery directory \n", "post_update");
        char d[4096];
        ua_mkdir(ua_path(UA_RECOVERY_DIR, d, sizeof d), 0775);
    }
    CopyFile(UA_RECOVERY_CMD_SRC, UA_RECOVERY_CMD);
    unlink_device_path(UA_RECOVERY_CMD_SRC);
    platform_sleep_ms(3000);
    platform_reboot("recovery");
    // On the phone the restart takes effect here; elsewhere the run ends at once, leaving the
    // status record and the boot-mode word to recovery.
    fflush(stdout);
    return UA_HANDED_OVER;
}

int ua_main(int argc, char** argv) {
    char err[256];
    if (platform_check_settings(err, sizeof err) != 0) {
        fprintf(stderr, "tollway_ua: %s\n", err);
        return 1;
    }
    gv_show_progress = 1;
    printf("log_init\n");
    log_init();
    char version[256] = {0};
    engine_version_text(version);
    printf("Tollway Update Agent %s\n", version);
    make_block_device_nodes();
    init_fota_status();
    GetFotaStatus();
    printf("[FOTA] Start..\n");
    if (argc == 1) InitScreen(2);
    InitDelta();
    ua_log("<2>UA/ERROR(%s)  \n\n    ARGV[0]: %s\n\n\n", "main", argv[0]);
    int run = 0;
    if (strcmp(argv[0], UA_AGENT_NEW_PATH) == 0) {
        run = RunUpdate();
    } else if (SelfUpdate() == 0) {
        run = RunUpdate();
    }
    if (run == UA_HANDED_OVER) return 0;
    write_boot_mode(0);
    // Only now is the run's result safe: until the boot-mode word is back to normal a power
    // cut restarts the agent, which must still know that its update pass had completed.
    clear_pass_word();
    if (gv_status_lost)
        ua_log("<2>UA/ERROR(%s)  the status record %s could not be written in this run\n", "main",
               UA_STATUS_FILE);
    fflush(stdout);
    reboot_device();
    return gv_status_lost ? 3 : 0;
}
