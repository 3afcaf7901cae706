// Device calls of the agent go through the platform's device seam, which passes them to the
// kernel on the phone and to the emulated flash elsewhere; its counted writes let tests
// cut the power after any write.
#include "ua_dev.h"

#include <sys/mman.h>

#include "platform/devices.h"
#include "ua.h"

int ua_dev_open(const char* path, int flags, int mode) {
    char p[4096];
    return platform_dev_open(ua_path(path, p, sizeof p), flags, (mode_t)mode);
}

int ua_dev_ioctl(int fd, unsigned long request, void* arg) {
    return platform_dev_ioctl(fd, request, arg);
}

int ua_dev_close(int fd) {
    return platform_dev_close(fd);
}

void* ua_dev_mmap(size_t length, int fd) {
    void* m = platform_dev_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return m == MAP_FAILED ? nullptr : m;
}
