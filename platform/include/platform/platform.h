/*
 * Stand-in for the phone's platform: logging, properties, local sockets, wake locks,
 * rooted paths, reboot, privilege drop and time.
 *
 * Ground rules
 * - C-compatible; every call is thread-safe and may be used from any process.
 * - Settings are environment variables read once, at the first call:
 *     PLATFORM_ROOT       directory that stands for "/" (default "/")
 *     PLATFORM_LOG        file that receives log lines (default standard error)
 *     PLATFORM_TIME_SCALE how much faster than real time the clock runs (default 1)
 *     PLATFORM_ON_DEVICE  "1" only on a real phone: allows reboot and block-device writes
 *   platform_check_settings() reports a bad setting; a program calls it first and exits
 *   with a clear message when it fails.
 * - Nothing here reboots the machine or writes a real block device unless
 *   PLATFORM_ON_DEVICE=1 and the root is "/".
 */
#ifndef PLATFORM_PLATFORM_H
#define PLATFORM_PLATFORM_H

#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- settings ---------------------------------------------------------------------------------- */

/* 0 when every setting is usable; otherwise -1 and a one-line reason in err. */
int platform_check_settings(char* err, size_t errlen);
/* The root directory without a trailing slash ("" for "/"). */
const char* platform_root(void);
/* 1 when the root is "/" and PLATFORM_ON_DEVICE=1. */
int platform_on_device(void);
double platform_time_scale(void);

/* ---- paths ------------------------------------------------------------------------------------- */

/* Writes the rooted form of an absolute device path into out ("/data/x" -> "<root>/data/x").
 * Relative paths are copied unchanged. Returns out, or NULL when it does not fit. */
char* platform_path(const char* path, char* out, size_t outlen);
/* Makes every directory of a device path under the root (like mkdir -p). 0 or -1. */
int platform_mkdirs(const char* dir, mode_t mode);

/* ---- logging ----------------------------------------------------------------------------------- */

enum {
    ANDROID_LOG_UNKNOWN = 0,
    ANDROID_LOG_DEFAULT,
    ANDROID_LOG_VERBOSE, /* 2 */
    ANDROID_LOG_DEBUG,
    ANDROID_LOG_INFO,
    ANDROID_LOG_WARN,
    ANDROID_LOG_ERROR,
    ANDROID_LOG_FATAL, /* 7 */
    ANDROID_LOG_SILENT,
};

/* One logcat line per call ("MM-DD hh:mm:ss.mmm  pid  tid P tag: text"); a text with
 * several lines gives one log line each. Returns the number of bytes of text written. */
int __android_log_write(int prio, const char* tag, const char* text);
int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
int __android_log_vprint(int prio, const char* tag, const char* fmt, va_list ap);

/* Test hook: every formatted line (without the newline) is also passed to fn. */
typedef void (*platform_log_hook_t)(int prio, const char* tag, const char* line, void* ctx);
void platform_log_set_hook(platform_log_hook_t fn, void* ctx);

/* ---- properties -------------------------------------------------------------------------------- */

#define PROP_NAME_MAX 32  /* names up to 31 characters */
#define PROP_VALUE_MAX 92 /* values up to 91 characters */
#define PROPERTY_KEY_MAX PROP_NAME_MAX
#define PROPERTY_VALUE_MAX PROP_VALUE_MAX

/* Copies the value (or default_value, or "") into value, which holds PROPERTY_VALUE_MAX
 * bytes; returns its length. */
int property_get(const char* key, char* value, const char* default_value);
/* 0, or -1 with errno EINVAL when the name or value is over its limit or the name has
 * characters other than letters, digits, '.', '_' and '-'. Never cuts a value. */
int property_set(const char* key, const char* value);
/* Calls fn for every property set under the root, in name order. */
void property_list(void (*fn)(const char* key, const char* value, void* ctx), void* ctx);

/* ---- local sockets ----------------------------------------------------------------------------- */

#define ANDROID_SOCKET_NAMESPACE_ABSTRACT 0
#define ANDROID_SOCKET_NAMESPACE_RESERVED 1
#define ANDROID_SOCKET_NAMESPACE_FILESYSTEM 2
#define ANDROID_SOCKET_ENV_PREFIX "ANDROID_SOCKET_"

/* Abstract names are real abstract sockets, made distinct per root so that programs run
 * under different roots never meet; reserved names are "/dev/socket/NAME" under the root;
 * filesystem names are paths (rooted when absolute). */
int socket_local_server_bind(int s, const char* name, int namespace_id);
int socket_local_server(const char* name, int namespace_id, int type);
int socket_local_client_connect(int fd, const char* name, int namespace_id, int type);
int socket_local_client(const char* name, int namespace_id, int type);
/* The descriptor init handed over in "ANDROID_SOCKET_<name>", or -1. */
int android_get_control_socket(const char* name);

/* ---- wake locks -------------------------------------------------------------------------------- */

#define PARTIAL_WAKE_LOCK 1
#define FULL_WAKE_LOCK 2
/* Write id to "/sys/power/wake_lock" / "/sys/power/wake_unlock" under the root. */
int acquire_wake_lock(int lock, const char* id);
int release_wake_lock(const char* id);

/* ---- reboot, power, devices -------------------------------------------------------------------- */

/* Records "reboot <reason>" in "/data/.platform/reboot" under the root; reboots only on
 * a device. Returns 0 when recorded (and, off the device, does not return from a reboot). */
int platform_reboot(const char* reason);
/* Records a power-off the same way. */
int platform_power_off(void);
/* 1 when writes to real block devices are allowed (on a device only). */
int platform_block_writes_allowed(void);

/* ---- privileges -------------------------------------------------------------------------------- */

/* Drops to uid/gid with the supplementary groups, keeping capabilities when keep_caps.
 * Done in full only as root under the default root; otherwise skipped with a log line
 * and 0 returned. -1 when a step of a real drop fails. */
int platform_drop_privileges(uid_t uid, gid_t gid, const gid_t* groups, int ngroups, int keep_caps);

/* ---- time -------------------------------------------------------------------------------------- */

/* Monotonic milliseconds and nanoseconds of the scaled clock. */
uint64_t platform_monotonic_ms(void);
uint64_t platform_monotonic_ns(void);
/* CLOCK_MONOTONIC or CLOCK_REALTIME as seen through the scaled clock. */
int platform_clock_gettime(clockid_t clk, struct timespec* ts);
/* Sleeps ms of scaled time (real time ms / scale). */
void platform_sleep_ms(uint32_t ms);
void platform_sleep_ns(uint64_t ns);
/* pthread_cond_timedwait for ms of scaled time; returns 0 or ETIMEDOUT. The condition
 * variable must use CLOCK_MONOTONIC (see platform_cond_init). */
int platform_cond_timedwait_ms(pthread_cond_t* cond, pthread_mutex_t* mutex, uint32_t ms);
int platform_cond_init(pthread_cond_t* cond);

#ifdef __cplusplus
}
#endif

#endif
