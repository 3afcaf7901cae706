// Wake locks, reboot and power, privilege drop.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/reboot.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "internal.h"

namespace {

// Records wake-lock and power requests as lines appended to files under the platform root, and on
// the device also carries out the reboot or power-off. The mutex keeps the threads of this process
// from interleaving their appends. Dropping privileges is separate: it changes the ids of the
// process and writes no record.
std::mutex g_file_mutex;

int append_line(const char* dir, const char* file, const std::string& text) {
    std::lock_guard<std::mutex> g(g_file_mutex);
    if (platform_mkdirs(dir, 0755) != 0) return -1;
    std::string p = platform_internal::rooted(dir) + "/" + file;
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    ssize_t w = write(fd, text.data(), text.size());
    close(fd);
    // A short write counts as a failure, so 0 means that the whole line was handed to the kernel.
    return w == (ssize_t)text.size() ? 0 : -1;
}

const char kTag[] = "platform";

}  // namespace

extern "C" int acquire_wake_lock(int lock, const char* id) {
    if (id == nullptr || *id == '\0') return -1;
    if (lock != PARTIAL_WAKE_LOCK && lock != FULL_WAKE_LOCK) return -1;
    // Success gives the length of the id without the newline: "radio" gives 5.
    return append_line("/sys/power", "wake_lock", std::string(id) + "\n") == 0 ? (int)strlen(id) : -1;
}

extern "C" int release_wake_lock(const char* id) {
    if (id == nullptr || *id == '\0') return -1;
    return append_line("/sys/power", "wake_unlock", std::string(id) + "\n") == 0 ? (int)strlen(id) : -1;
}

extern "C" int platform_block_writes_allowed(void) {
    return platform_on_device();
}

extern "C" int platform_reboot(const char* reason) {
    std::string r = reason ? reason : "";
    // A record that can't be written ends the call only off the device, where the record is the
    // whole effect. On the device the reboot goes ahead.
    if (append_line("/data/.platform", "reboot", "reboot " + r + "\n") != 0 && !platform_on_device())
        return -1;
    __android_log_print(ANDROID_LOG_INFO, kTag, "reboot requested, reason \"%s\"", r.c_str());
    if (platform_on_device()) {
        // reboot() does not flush file systems, so dirty data must be written out first.
        sync();
        reboot(RB_AUTOBOOT);
        return -1;  // only reached when the kernel refused
    }
    return 0;
}

extern "C" int platform_power_off(void) {
    if (append_line("/data/.platform", "reboot", "poweroff\n") != 0 && !platform_on_device()) return -1;
    __android_log_print(ANDROID_LOG_INFO, kTag, "power-off requested");
    if (platform_on_device()) {
        sync();
        reboot(RB_POWER_OFF);
        return -1;
    }
    return 0;
}

extern "C" int platform_drop_privileges(uid_t uid, gid_t gid, const gid_t* groups, int ngroups,
                                        int keep_caps) {
    // A skipped drop also returns 0, so the result alone doesn't tell the caller that the ids
    // changed.
    if (geteuid() != 0 || platform_root()[0] != '\0') {
        __android_log_print(
            ANDROID_LOG_INFO, kTag,
            "privilege drop to uid %u gid %u skipped (not root, or running under a test root)", (unsigned)uid,
            (unsigned)gid);
        return 0;
    }
    // The order matters. The keep-capabilities flag must be set before setuid, which otherwise
    // clears the permitted set on leaving uid 0. The groups and gid must change while the process
    // still has the right to do so, so setuid comes last.
    if (keep_caps && prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return -1;
    if (ngroups > 0 && setgroups((size_t)ngroups, groups) != 0) return -1;
    if (setgid(gid) != 0) return -1;
    if (setuid(uid) != 0) return -1;
    return 0;
}
