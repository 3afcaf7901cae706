// Chip power: the driver node's power requests, the standby and reset lines through
// sysfs (a GPIO value file or an rfkill state file), and the reference-frequency counter.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/platform.h"
#include "zrgps_hal.h"

namespace {
FILE* g_cntin;
u32 g_refFreqStatus[5];

void post_ref_freq_status() {
    memset(g_refFreqStatus, 0, sizeof g_refFreqStatus);
    g_refFreqStatus[2] = 1;
    GpsHalPostEvent(GPSHAL_EV_REF_FREQ, g_refFreqStatus, 20);
}
}  // namespace

void GpsHalDriverRequest(GpsHal* hal, u32 request) {
    char path[256];
    int fd = open(GpsHalPath("/dev/qtx_gps", path, sizeof path), O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        GpsHalLog(hal, "gpsDriver device opened succesfully\n");
    else
        GpsHalLog(hal, "error opening gpsDriver device \n");
    if (ioctl(fd, request, 0) != 0) GpsHalLog(hal, "gpsDriver device ioct error %s \n", strerror(errno));
    if (fd >= 0) close(fd);
}

void GpsHalDriverPowerOn(GpsHal* hal) {
    GpsHalDriverRequest(hal, 0);
}
void GpsHalDriverPowerOff(GpsHal* hal) {
    GpsHalDriverRequest(hal, 1);
}

void GpsHalGpioExport(const char* directory) {
    static const char kPrefix[] = "/sys/class/gpio/gpio";
    const char* at = strstr(directory, kPrefix);
    if (!at) return;
    const char* number = at + sizeof kPrefix - 1;
    char path[512];
    int fd = open(GpsHalPath("/sys/class/gpio/export", path, sizeof path), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        printf("Cannot open GPIO to export it %d\n", errno);
        return;
    }
    ssize_t r = write(fd, number, strlen(number) + 1);
    (void)r;
    close(fd);
    char dir[300];
    snprintf(dir, sizeof dir, "%s/direction", directory);
    fd = open(GpsHalPath(dir, path, sizeof path), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        printf("Cannot open %s\n", dir);
        return;
    }
    r = write(fd, "out", 4);
    close(fd);
}

void GpsHalGpioInit(GpsHal* hal) {
    GpsHalSnprintf(hal->gpioValuePath[0], sizeof hal->gpioValuePath[0], "%s/value", hal->gpioNResetPath);
    GpsHalSnprintf(hal->gpioValuePath[1], sizeof hal->gpioValuePath[1], "%s/value", hal->gpioNStdbyPath);
    // No line configured: no value path at all.
    if (!hal->gpioNResetPath[0]) hal->gpioValuePath[0][0] = '\0';
    if (!hal->gpioNStdbyPath[0]) hal->gpioValuePath[1][0] = '\0';
    GpsHalGpioExport(hal->gpioNResetPath);
    GpsHalGpioExport(hal->gpioNStdbyPath);
    GpsHalGpioSet(hal, 0);
}

int GpsHalGpioOpen(GpsHal* hal, int line) {
    if (line == 1 && hal->rfkillNStdby[0])
        GpsHalRfkillFind(hal->rfkillNStdby, hal->gpioValuePath[1], sizeof hal->gpioValuePath[1]);
    if ((line != 0 && line != 1) || !hal->gpioValuePath[line][0]) {
        GpsHalLog(hal, "No GPIO file for %d\n", line);
        return -1;
    }
    char path[512];
    int fd = open(GpsHalPath(hal->gpioValuePath[line], path, sizeof path), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        GpsHalLog(hal, "%s %d Error opening file: %s (%s) \n", __FILE__, __LINE__, hal->gpioValuePath[line],
                  strerror(errno));
    return fd;
}

static void gpio_write(GpsHal* hal, int line, const char* value) {
    int fd = GpsHalGpioOpen(hal, line);
    if (fd < 0) return;
    if (write(fd, value, 2) != 2) GpsHalLog(hal, "Error writting to GPIO %d: (%s) \n", line, strerror(errno));
    close(fd);
}

void GpsHalGpioSet(GpsHal* hal, int line) {
    gpio_write(hal, line, "1\n");
}
void GpsHalGpioClear(GpsHal* hal, int line) {
    gpio_write(hal, line, "0\n");
}

int GpsHalGpioRead(GpsHal* hal, int line) {
    int fd = GpsHalGpioOpen(hal, line);
    if (fd < 0) return -1;
    char c;
    int result;
    ssize_t n = read(fd, &c, 1);
    if (n != 1) {
        GpsHalLog(hal, "Error reading from GPIO: %d (%s) \n", line, strerror(errno));
        result = -1;
    } else if (c == '0') {
        result = 0;
    } else if (c == '1') {
        result = 1;
    } else {
        GpsHalLog(hal, "Value %c not recognized\n", c);
        result = -1;
    }
    close(fd);
    return result;
}

int GpsHalRfkillFind(const char* type, char* out, u32 size) {
    char dirPath[512];
    DIR* d = opendir(GpsHalPath("/sys/class/rfkill", dirPath, sizeof dirPath));
    if (!d) return 1;
    int result = 1;
    size_t want = strlen(type) < 32 ? strlen(type) : 32;
    for (struct dirent* e = readdir(d); e; e = readdir(d)) {
        if (strncmp(e->d_name, "rfkill", 6) != 0) continue;
        char typePath[600];
        if (snprintf(typePath, sizeof typePath, "%s/%s/type", dirPath, e->d_name) >= (int)sizeof typePath)
            continue;
        int fd = open(typePath, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buf[32];
        ssize_t n = read(fd, buf, sizeof buf);
        close(fd);
        if (n < 1 || (size_t)n < want || memcmp(buf, type, want) != 0) continue;
        // The device form of the path: it is rooted again when opened.
        snprintf(out, size, "%s/%s/state", "/sys/class/rfkill", e->d_name);
        result = 0;
        break;
    }
    closedir(d);
    return result;
}

void GpsHalAsicPowerEnable(GpsHal* hal) {
    if (GpsHalGpioRead(hal, 1) == 1) {
        // Every start is a full off-to-on cycle.
        GpsHalGpioClear(hal, 1);
        platform_sleep_ms(50);
    }
    GpsHalGpioSet(hal, 1);
    GpsHalLog(hal, "Power enable delay: %dms\n", (int)hal->gpioDelayMs);
    if (hal->gpioDelayMs) platform_sleep_ms(hal->gpioDelayMs);
}

void GpsHalAsicStandby(GpsHal* hal) {
    GpsHalGpioClear(hal, 1);
}

void GpsHalGpioConfigKey(GpsHal* hal, const char* name, const char* value) {
    if (strcmp(name, "gpioNStdbyPath") == 0)
        GpsHalStrCpy(hal->gpioNStdbyPath, 256, value);
    else if (strcmp(name, "gpioNResetPath") == 0)
        GpsHalStrCpy(hal->gpioNResetPath, 256, value);
    else if (strcmp(name, "gpioDelayMs") == 0)
        hal->gpioDelayMs = (u32)atoi(value);
    else if (strcmp(name, "rfkillNStdby") == 0)
        GpsHalStrCpy(hal->rfkillNStdby, 32, value);
}

void GpsHalPlatfRefFreqOpen(GpsHal* hal) {
    GpsHalLog(hal, "%s:%d\n", "GpsHalPlatfRefFreqOpen", __LINE__);
    if (g_cntin) return;
    char path[256];
    g_cntin = fopen(GpsHalPath("/dev/qtx_cntin", path, sizeof path), "re");
    if (!g_cntin) {
        GpsHalLog(hal, "error opening cntin device \n");
        return;
    }
    GpsHalLog(hal, "cntin device opened succesfully\n");
    platform_sleep_ms(10);
}

int GpsHalRefFreqOn(GpsHal* hal) {
    GpsHalLog(hal, "%s:%d\n", "GpsHalRefFreqOn", __LINE__);
    post_ref_freq_status();
    return 1;
}

int GpsHalRefFreqQuery(GpsHal* hal) {
    GpsHalLog(hal, "%s:%d\n", "GpsHalRefFreqQuery", __LINE__);
    if (g_cntin) {
        unsigned char status;
        size_t i = fread(&status, 1, 1, g_cntin);
        if (i == 1)
            GpsHalLog(hal, "i=%d cntin status=%d\n", (int)i, status);
        else
            GpsHalLog(hal, "cntin read error\n");
    }
    post_ref_freq_status();
    return 1;
}

int GpsHalRefFreqOff(GpsHal* hal) {
    GpsHalLog(hal, "%s:%d\n", "GpsHalRefFreqOff", __LINE__);
    if (g_cntin) {
        fclose(g_cntin);
        g_cntin = nullptr;
    }
    return 1;
}
