/*
 * The kernel's virtual serial-port driver "BtPort": its nodes, its three requests and its
 * asynchronous notification, as the daemon uses them.
 *
 * Ground rules
 * - Paths are passed rooted, as platform_path() gives them.
 * - On the phone (platform_on_device()) every call goes straight to the kernel.
 * - Elsewhere the driver is emulated:
 *   - a node made by platform_btport_mknod is a regular file of mode 0600 holding
 *     "btport <major> <minor>\n"; an existing path is left as it is (EEXIST);
 *   - opening such a node gives the master side of a raw pseudo-terminal; the terminal side
 *     that the driver's user sees is the link "<path>.tty", made at open and removed at close
 *     (the seam keeps the terminal side open too, so the daemon never reads a hang-up);
 *   - the driver's user changes its modem lines by writing lines to the FIFO "<path>.ctl"
 *     (made at open): "lines <hex>" (bits 0 DSR, 1 CTS, 2 RING, 3 DCD) queues a modem-control
 *     notification, "status" a modem-status request, "fail <n>" makes the next n
 *     SET_SIGNALS requests fail with EIO;
 *   - a queued notification is signalled to the descriptor's owner when it asked for it
 *     (F_SETOWN, F_SETSIG and O_ASYNC through platform_btport_fcntl), with si_fd the
 *     descriptor and si_band POLLIN;
 *   - "<path>.rec" gets one line per event, with the monotonic nanoseconds of the scaled
 *     clock: "<ns> open", "<ns> set_signals <signals> <values>" (hex), "<ns> answer <ok>
 *     <status>", "<ns> close".
 * - Results and errno as the system calls they stand in for; safe from several threads at
 *   once (one lock guards the seam's table), and the notification is raised from the seam's
 *   own thread, so any thread of the process that does not block the signal may take it.
 */
#ifndef PLATFORM_BTPORT_H
#define PLATFORM_BTPORT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PLATFORM_BTPORT_GET_EVENT 0x1001   /* arg: struct platform_btport_event*, filled */
#define PLATFORM_BTPORT_ANSWER 0x1002      /* arg: struct platform_btport_answer* */
#define PLATFORM_BTPORT_SET_SIGNALS 0x1003 /* arg: struct platform_btport_signals* */

#define PLATFORM_BTPORT_MODEM_CONTROL 5
#define PLATFORM_BTPORT_MODEM_STATUS 6

struct platform_btport_event {
    int32_t type;
    uint16_t signals;
};
struct platform_btport_answer {
    int32_t ok; /* 1 success, 0 failure */
    int32_t status;
};
struct platform_btport_signals {
    uint8_t signals;
    uint8_t values;
};
/* Emulated behaviour of the requests: GET_EVENT without a pending notification is EAGAIN;
 * other requests ENOTTY; a descriptor the seam did not open ENOTTY too. */

/* A character node of major x 256 + minor, mode 0600, owner 0:0. */
int platform_btport_mknod(const char* path, int major, int minor);
int platform_btport_open(const char* path, int flags);
int platform_btport_ioctl(int fd, unsigned long request, void* arg);
/* F_SETOWN, F_SETSIG, F_GETFL and F_SETFL (O_ASYNC) of fcntl(2). */
int platform_btport_fcntl(int fd, int cmd, long arg);
/* Forgets the descriptor without closing it (its owner closes it itself). */
void platform_btport_detach(int fd);
/* Forgets and closes. */
int platform_btport_close(int fd);

#ifdef __cplusplus
}
#endif

#endif
