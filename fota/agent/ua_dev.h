// The agent's device calls, through the platform's device seam: on the phone the flash
// driver, the frame buffer and the console; elsewhere their emulation under the root.
#ifndef FOTA_AGENT_UA_DEV_H
#define FOTA_AGENT_UA_DEV_H

#include <stddef.h>
#include <stdint.h>

/* Flash driver requests. */
#define QFL_GET_DEV_INFO 0x8A21
#define QFL_GET_DEV_INFO2 0x8A22
#define QFL_READ_PAGE 0x8A27
#define QFL_WRITE_PAGE 0x8A28
#define QFL_UNLOCK_ALL 0x8A29

/* Device paths are device paths ("/dev/block/qfl7"); the layer roots them. */
int ua_dev_open(const char* path, int flags, int mode);
int ua_dev_ioctl(int fd, unsigned long request, void* arg);
int ua_dev_close(int fd);
void* ua_dev_mmap(size_t length, int fd);

#endif
