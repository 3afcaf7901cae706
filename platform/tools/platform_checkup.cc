// Shows where each platform setting points, writes a property and reads it back,
// and writes a log line.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/platform.h"

// Prints the effective settings and path mappings, then tries out the property store, the clock
// and the log. Bad settings or a failed property write end it early with status 1. Otherwise the
// status depends on whether the property reads back as written.
int main() {
    char err[256];
    if (platform_check_settings(err, sizeof err) != 0) {
        fprintf(stderr, "platform_checkup: %s\n", err);
        return 1;
    }
    const char* log = getenv("PLATFORM_LOG");
    char p[4096];
    printf("root          %s\n", platform_root()[0] ? platform_root() : "/");
    printf("log           %s\n", log && *log ? log : "(standard error)");
    printf("time scale    %g\n", platform_time_scale());
    printf("on device     %s\n", platform_on_device() ? "yes" : "no (no reboots, no block-device writes)");
    const char* paths[] = {"/data/misc", "/system/bin", "/dev/socket", "/sys/power/wake_lock", "/sdcard"};
    for (const char* d : paths) printf("path          %-22s -> %s\n", d, platform_path(d, p, sizeof p));
    if (property_set("persist.demo.checkup", "written") != 0) {
        fprintf(stderr, "platform_checkup: property_set failed\n");
        return 1;
    }
    char v[PROPERTY_VALUE_MAX];
    property_get("persist.demo.checkup", v, "");
    printf("property      persist.demo.checkup = [%s]\n", v);
    // The sleep and the clock use the same scale, so about 1000 ms should be shown at any scale.
    // At scale 10 the real wait is about 100 ms.
    uint64_t t0 = platform_monotonic_ms();
    platform_sleep_ms(1000);
    printf("clock         a 1000 ms sleep took %llu ms of platform time\n",
           (unsigned long long)(platform_monotonic_ms() - t0));
    __android_log_print(ANDROID_LOG_INFO, "checkup", "platform check-up done");
    return strcmp(v, "written") == 0 ? 0 : 1;
}
