// The NVRAM store, CBEE and XEV files, and the HAL log (local time of day, then the text;
// to standard output, a time-stamped log file or standard error).
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "zrgps_hal.h"

namespace {
GpsHal* g_logContext;
FILE* g_logFile;
pthread_mutex_t g_logMutex = PTHREAD_MUTEX_INITIALIZER;

void join(char* out, const char* dir, const char* name) {
    GpsHalStrCpy(out, 256, dir);
    GpsHalStrCat(out, 256, name);
}
}  // namespace

const char* GpsHalPath(const char* path, char* out, u32 size) {
    if (!platform_path(path, out, size)) {
        // Too long for the buffer: an empty path fails every open cleanly.
        out[0] = '\0';
    }
    return out;
}

int GpsHalMakeDirs(const char* path) {
    char rooted[512];
    GpsHalPath(path, rooted, sizeof rooted);
    struct stat st;
    if (stat(rooted, &st) == 0) return 0;
    if (strlen(path) >= 256) {
        errno = ENAMETOOLONG;
        return -1;
    }
    char prefix[256];
    size_t n = strlen(path);
    for (size_t i = 0; i <= n; ++i) {
        if (i == n || path[i] == '/') {
            if (i > 0) {
                memcpy(prefix, path, i);
                prefix[i] = '\0';
                char p[512];
                int r = mkdir(GpsHalPath(prefix, p, sizeof p), 0700);
                if (r != 0 && errno != EEXIST) return r;
            }
        }
    }
    return 0;
}

// ---- NVRAM store ----

void GpsHalNvInit(GpsHal* hal) {
    errno = 0;
    GpsHalMakeDirs(hal->acNvStoDir);
    int e = errno;
    GpsHalLog(hal, "NVRAM directory [%s] created (%d:%s)!\n", hal->acNvStoDir, e, strerror(e));
    join(hal->nvPath, hal->acNvStoDir, hal->acNvStoName);
    hal->nvStream = nullptr;
}

int GpsHalNvCreate(GpsHal* hal) {
    if (hal->cSuppressNvmemWrite) {
        GpsHalLog(hal, "Create NVRAM file - suppressed\n");
        return 1;
    }
    char p[512];
    char tmp[520];
    snprintf(tmp, sizeof tmp, "%s.tmp", GpsHalPath(hal->nvPath, p, sizeof p));
    hal->nvStream = fopen(tmp, "w+e");
    if (!hal->nvStream) {
        GpsHalLog(hal, "NVRAM file [%s] open(w+) error (%d:%s)\n", hal->nvPath, errno, strerror(errno));
        return 0;
    }
    hal->nvWriting = 1;
    hal->nvWriteFailed = 0;
    GpsHalLog(hal, "NVRAM file open([%s],w+) OK\n", hal->nvPath);
    return 1;
}

int GpsHalNvOpen(GpsHal* hal) {
    char p[512];
    hal->nvStream = fopen(GpsHalPath(hal->nvPath, p, sizeof p), "re");
    if (!hal->nvStream) {
        GpsHalLog(hal, "NVRAM file [%s] open(r) error (%d:%s)\n", hal->nvPath, errno, strerror(errno));
        return 0;
    }
    GpsHalLog(hal, "NVRAM file [%s] opened for reading\n", hal->nvPath);
    return 1;
}

u16 GpsHalNvWrite(GpsHal* hal, const u8* bytes, u32 n) {
    if (hal->cSuppressNvmemWrite) {
        GpsHalLog(hal, "Write NVRAM file - suppressed\n");
        return (u16)n;
    }
    if (!hal->nvStream) {
        GpsHalLog(hal, "Attempt to write to not opened NV storage file\n");
        return 0;
    }
    const size_t done = fwrite(bytes, 1, n, hal->nvStream);
    if (done < n && hal->nvWriting) hal->nvWriteFailed = 1;
    return (u16)done;
}

u16 GpsHalNvRead(GpsHal* hal, u8* buffer, u32 n) {
    if (!hal->nvStream) {
        GpsHalLog(hal, "Attempt to read from  not opened NV storage file\n");
        return 0;
    }
    return (u16)fread(buffer, 1, n, hal->nvStream);
}

void GpsHalNvClose(GpsHal* hal) {
    if (hal->nvStream && hal->nvWriting) {
        char p[512];
        char tmp[520];
        GpsHalPath(hal->nvPath, p, sizeof p);
        snprintf(tmp, sizeof tmp, "%s.tmp", p);
        bool ok = !hal->nvWriteFailed && fflush(hal->nvStream) == 0 && fsync(fileno(hal->nvStream)) == 0;
        ok = fclose(hal->nvStream) == 0 && ok;
        hal->nvStream = nullptr;
        hal->nvWriting = 0;
        if (ok && rename(tmp, p) == 0) {
            GpsHalLog(hal, "Closed NVRAM file\n");
        } else {
            GpsHalLog(hal, "NVRAM file [%s] not replaced (%d:%s); the old store is kept\n", hal->nvPath,
                      errno, strerror(errno));
            unlink(tmp);
        }
    } else if (hal->nvStream) {
        fclose(hal->nvStream);
        hal->nvStream = nullptr;
        GpsHalLog(hal, "Closed NVRAM file\n");
    } else if (hal->cSuppressNvmemWrite) {
        GpsHalLog(hal, "Close NVRAM file - suppressed\n");
    } else {
        GpsHalLog(hal, "Attempt to close not opened NV storage file\n");
    }
}

// ---- CBEE ----

void GpsHalCbeeInit(GpsHal* hal) {
    GpsHalMakeDirs(hal->acEEDir);
    join(hal->cbeePath, hal->acEEDir, hal->acEEFileName);
    hal->cbeeFd = -1;
}

int GpsHalCbeeOpen(GpsHal* hal) {
    char p[512];
    hal->cbeeFd = open(GpsHalPath(hal->cbeePath, p, sizeof p), O_RDONLY | O_CLOEXEC);
    if (hal->cbeeFd < 0) {
        GpsHalLog(hal, "CBEE file [%s] open failed %s!\n", hal->cbeePath, strerror(errno));
        return 0;
    }
    GpsHalLog(hal, "CBEE file [%s] opened for reading (fd=%d)\n", hal->cbeePath, hal->cbeeFd);
    return 1;
}

u16 GpsHalCbeeRead(GpsHal* hal, u8* buffer, u32 n) {
    if (hal->cbeeFd < 0) {
        GpsHalLog(hal, "Attempt to read from  not opened CBEE file\n");
        return 0;
    }
    ssize_t r = read(hal->cbeeFd, buffer, n);
    return (u16)(r < 0 ? 0 : r);
}

void GpsHalCbeeSeek(GpsHal* hal, u32 offset) {
    if (hal->cbeeFd >= 0) lseek(hal->cbeeFd, (off_t)offset, SEEK_SET);
}

void GpsHalCbeeClose(GpsHal* hal) {
    if (hal->cbeeFd < 0) {
        GpsHalLog(hal, "Attempt to close unopened CBEE storage file\n");
        return;
    }
    GpsHalLog(hal, "Closed CBEE file (fd=%d)\n", hal->cbeeFd);
    close(hal->cbeeFd);
    hal->cbeeFd = -1;
}

// ---- XEV ----

void GpsHalXevInit(GpsHal* hal) {
    join(hal->xevPath, hal->acXevDir, hal->xevFileName);
    hal->xevFd = -1;
}

int GpsHalXevOpen(GpsHal* hal) {
    char p[512];
    hal->xevFd = open(GpsHalPath(hal->xevPath, p, sizeof p), O_RDONLY | O_CLOEXEC);
    if (hal->xevFd < 0) {
        GpsHalLog(hal, "XEV file was not found!\n");
        return 0;
    }
    GpsHalLog(hal, "XEV file [%s] opened for reading (fd=%d)\n", hal->xevPath, hal->xevFd);
    return 1;
}

u16 GpsHalXevRead(GpsHal* hal, u8* buffer, u32 n) {
    if (hal->xevFd < 0) return 0;
    ssize_t r = read(hal->xevFd, buffer, n);
    return (u16)(r < 0 ? 0 : r);
}

void GpsHalXevClose(GpsHal* hal) {
    if (hal->xevFd < 0) {
        GpsHalLog(hal, "Attempt to close not opened XEV file\n");
        return;
    }
    GpsHalLog(hal, "Closed XEV  file (fd=%d)\n", hal->xevFd);
    close(hal->xevFd);
    hal->xevFd = -1;
}

// ---- log ----

void GpsHalLogAttach(GpsHal* hal) {
    g_logContext = hal;
}
void GpsHalLogDetach(GpsHal*) {
    g_logContext = nullptr;
}

void GpsHalLogFileOpen(GpsHal* hal) {
    if (GpsHalMakeDirs(hal->acLogDirectory) != 0) return;
    struct timespec ts;
    platform_clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    localtime_r(&ts.tv_sec, &tm);
    char name[64], path[300], rooted[600];
    snprintf(name, sizeof name, "zr-%04d-%02d-%02d-%02d%02d%02d.txt", tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (snprintf(path, 256, "%s/%s", hal->acLogDirectory, name) >= 256) {
        printf("Can not open file [%s/%s]: path too long\n", hal->acLogDirectory, name);
        return;
    }
    mode_t old = umask(077);
    g_logFile = fopen(GpsHalPath(path, rooted, sizeof rooted), "ae");
    umask(old);
    if (g_logFile)
        printf("New file [%s] created\n", path);
    else
        printf("Can not open file [%s]\n", path);
}

void GpsHalPlatfCloseLogFile(GpsHal* hal) {
    GpsHalLog(hal, "GpsHalPlatfCloseLogFile\n");
    pthread_mutex_lock(&g_logMutex);
    if (g_logFile) {
        fclose(g_logFile);
        g_logFile = nullptr;
    }
    pthread_mutex_unlock(&g_logMutex);
}

void GpsHalLogV(GpsHal* hal, const char* format, va_list ap) {
    GpsHal* ctx = hal ? hal : g_logContext;
    if (!ctx || ctx->logSuppressed) return;
    pthread_mutex_lock(&g_logMutex);
    FILE* out;
    if (ctx->bPrintToConsole == 1) {
        out = stdout;
    } else {
        if (ctx->cLogEnabled && !g_logFile) GpsHalLogFileOpen(ctx);
        out = g_logFile ? g_logFile : stderr;
    }
    struct timespec ts;
    platform_clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    localtime_r(&ts.tv_sec, &tm);
    fprintf(out, "%02d:%02d:%02d.%03d ", tm.tm_hour, tm.tm_min, tm.tm_sec, (int)(ts.tv_nsec / 1000000));
    vfprintf(out, format, ap);
    fflush(out);
    pthread_mutex_unlock(&g_logMutex);
}

void GpsHalLog(GpsHal* hal, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    GpsHalLogV(hal, format, ap);
    va_end(ap);
}

void GpsHalLogText(GpsHal* hal, const char* text) {
    GpsHalLog(hal, "%s", text);
}

void GpsHalFlushStdout(GpsHal*) {
    fflush(nullptr);
}

// ---- string helpers ----

int GpsHalStrCpy(char* destination, u32 size, const char* source) {
    if (!destination || !source || size == 0) return 22;
    size_t n = strlen(source);
    if (n >= size) {
        memcpy(destination, source, size - 1);
        destination[size - 1] = '\0';
        return 34;
    }
    memcpy(destination, source, n + 1);
    return 0;
}

int GpsHalStrCat(char* destination, u32 size, const char* source) {
    if (!destination || !source || size == 0) return 22;
    size_t used = strnlen(destination, size);
    if (used >= size) return 34;
    return GpsHalStrCpy(destination + used, (u32)(size - used), source);
}

int GpsHalVsnprintf(char* buffer, u32 size, const char* format, va_list ap) {
    if (!buffer || !format) return -1;
    return vsnprintf(buffer, size, format, ap);
}

int GpsHalSnprintf(char* buffer, u32 size, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = GpsHalVsnprintf(buffer, size, format, ap);
    va_end(ap);
    return n;
}
