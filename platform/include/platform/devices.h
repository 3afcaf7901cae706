/*
 * The device seam: the flash block devices with their driver requests, the frame buffer,
 * the console, and the files whose writes must be counted.
 *
 * Ground rules
 * - A program calls these functions where, on the phone, it would call open(), ioctl(),
 *   mmap(), close(), write() and friends on block devices, the frame buffer, the console
 *   and the files it changes. Paths are passed rooted, as platform_path() gives them (they
 *   are not rooted again).
 * - On the phone (platform_on_device()) every call goes straight to the kernel: nothing is
 *   emulated, counted or cut.
 * - Elsewhere the devices are emulated. A path whose sidecar "<path>.sim" exists is an
 *   emulated device: the file itself holds the device's bytes, the sidecar its kind and
 *   geometry (see platform_dev_make_*). Any other regular file is a plain file. A real device
 *   node is refused with ENODEV, and write() to a real block device with EPERM.
 * - Results and errno as the system calls they stand in for: -1 with errno on failure.
 * - Safe from several threads at once (one lock guards the seam's tables); no call blocks on
 *   anything but file I/O.
 *
 * Counted writes and power cuts (settings are environment variables, read at every call):
 *   FLASH_SIM_CUT_AFTER=k   the process ends with _exit(PLATFORM_DEV_CUT_STATUS) right after
 *                           its k-th counted write (k >= 1). Nothing after it runs.
 *   FLASH_SIM_CUT_TORN=1    the k-th write is carried out only in part (a torn write, below).
 *   FLASH_SIM_WRITE_LOG=f   every counted write appends one line to the host file f:
 *                           "<n> <kind> <path> <offset> <length>\n" (kinds below).
 *   FLASH_SIM_FAIL_READ=n   the n-th page read fails with EIO ("n-": every one from n on).
 *   FLASH_SIM_FAIL_WRITE=n  the n-th page write fails with EIO, nothing written ("n-" too).
 *   FLASH_SIM_FAIL_UNLOCK=1 every QFL_UNLOCK_ALL request fails with EIO.
 * The running count is kept in the environment variable FLASH_SIM_WRITES_DONE, so that a
 * program that execs a new copy of itself (the agent's self-update) goes on counting; a
 * child process counts on from the parent's count at its start, on its own.
 *
 * What one counted write is:
 * - "unit": the page writes that go into one erase unit of a simulated flash device, one
 *   after the other on one descriptor; counted when the next page write goes elsewhere,
 *   when the unit's last page has been written, when the descriptor is closed, or when
 *   another counted write comes first. One 256 KiB engine block is one write when the
 *   device's erase unit is 256 KiB.
 * - "write": one platform_dev_write / platform_dev_pwrite / platform_dev_fwrite call.
 * - "create": platform_dev_open / platform_dev_fopen that creates or truncates a plain file.
 * - "unlink", "rename", "truncate", "mkdir", "rmdir", "symlink", "chmod", "chown": one call.
 * Torn: a torn unit has its pages from the middle of the unit (or, for a shorter run, its
 * last page) on: the first half of that page holds the new bytes, the rest of the unit up to
 * its end is erased (0xFF). A torn data write writes the first half of its bytes (rounded
 * down) and is flushed. A torn metadata call is not carried out.
 */
#ifndef PLATFORM_DEVICES_H
#define PLATFORM_DEVICES_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Exit status of a process stopped by FLASH_SIM_CUT_AFTER. */
#define PLATFORM_DEV_CUT_STATUS 86

/* ---- flash driver requests (ioctl numbers of the phone's flash block driver) ---------------- */

#define PLATFORM_DEV_QFL_GET_DEV_INFO 0x8A21 /* arg: struct platform_dev_qfl_info*, filled */
#define PLATFORM_DEV_QFL_GET_INFO2 0x8A22    /* arg: 584-byte record, filled with zeros but word 0 */
#define PLATFORM_DEV_QFL_READ_PAGE 0x8A27    /* arg: struct platform_dev_qfl_page*, page set, data filled */
#define PLATFORM_DEV_QFL_WRITE_PAGE 0x8A28   /* arg: struct platform_dev_qfl_page*, page and data set */
#define PLATFORM_DEV_QFL_UNLOCK_ALL 0x8A29   /* arg: 0 */
#define PLATFORM_DEV_QFL_INFO2_SIZE 584
#define PLATFORM_DEV_QFL_PAGE_DATA 4096

struct platform_dev_qfl_info {
    uint32_t phy_unit_size; /* bytes in one erase unit */
    uint32_t unit_count;
    uint32_t page_msize; /* bytes in the main area of a page (at most 4096) */
    uint32_t spare_size; /* spare bytes per page (never transferred) */
    uint32_t reserved;
};

struct platform_dev_qfl_page {
    uint32_t page;                            /* from the start of the partition */
    uint8_t data[PLATFORM_DEV_QFL_PAGE_DATA]; /* the first page_msize bytes are moved */
};

/* Simulated flash driver behaviour:
 * - a page number at or beyond unit_count x (phy_unit_size / page_msize): EINVAL;
 * - every descriptor starts write-protected: a page write before QFL_UNLOCK_ALL on the same
 *   descriptor fails with EPERM; a descriptor opened read-only fails writes with EBADF;
 * - a page write replaces the page's main area; the spare area is not kept;
 * - requests the driver does not know: ENOTTY. */

/* ---- frame buffer and console ---------------------------------------------------------------- */
/* The frame buffer answers FBIOGET_VSCREENINFO, FBIOPUT_VSCREENINFO (only xoffset/yoffset 0
 * are accepted; anything else that differs from the geometry gives EINVAL),
 * FBIOGET_FSCREENINFO and FBIOPAN_DISPLAY (struct fb_var_screeninfo of <linux/fb.h>).
 * Pixels are little-endian words, row stride xres: 32 bpp 0x00RRGGBB, 16 bpp RGB565.
 * The file holds exactly xres x yres x bpp / 8 bytes; map it with platform_dev_mmap.
 * With frame recording on, every FBIOPAN_DISPLAY that shows a picture other than the last
 * recorded one copies the file to "<path>.frames/frame-NNNNNN.raw" (NNNNNN from 000000);
 * tools/flash_sim's flash_sim_fb2png turns them into PNG.
 * The console answers KDSETMODE (KD_TEXT 0 / KD_GRAPHICS 1) and KDGETMODE; the mode is kept
 * in its sidecar ("mode N"). */

/* ---- the virtual input device (uinput) ------------------------------------------------------- */
/* Requests of <linux/uinput.h>; the *BIT requests take the bit number as the argument itself. */
#define PLATFORM_DEV_UI_SET_EVBIT 0x40045564
#define PLATFORM_DEV_UI_SET_KEYBIT 0x40045565
#define PLATFORM_DEV_UI_DEV_CREATE 0x5501
#define PLATFORM_DEV_UI_DEV_DESTROY 0x5502
/* Simulated uinput behaviour, as the kernel checks it:
 * - before UI_DEV_CREATE a write must be exactly one struct uinput_user_dev (name, bus,
 *   vendor, product, version, ...), else EINVAL; an input event written then is EINVAL too;
 * - UI_SET_EVBIT takes event types below 0x20, UI_SET_KEYBIT key codes up to 0x2FF, both only
 *   before the create (EINVAL otherwise); UI_DEV_CREATE needs the description (EINVAL);
 *   UI_DEV_DESTROY needs a created device (EINVAL); other requests: ENOTTY;
 * - after the create a write is whole struct input_event records (EINVAL otherwise); an
 *   event of a type that was not enabled, or a key whose key bit is not set, is accepted
 *   and dropped, as the input core drops it;
 * - closing a created device destroys it.
 * Each create, destroy and delivered event appends a line to "<path>.rec", with the
 * monotonic nanoseconds of the scaled clock at the call:
 *   "<ns> create bus=<bus> name=<name>", "<ns> event <type> <code> <value>", "<ns> destroy". */

/* ---- the kernel HID bridge (bthid) ----------------------------------------------------------- */
/* One open file is one HID device. The request hands over the device's report descriptor
 * (the record below, len bytes of data); then every write is one input report, its report
 * id first when the descriptor uses report ids. */
#define PLATFORM_DEV_BTHID_SET_DSCP 1
#define PLATFORM_DEV_BTHID_DSCP_MAX 1020
struct platform_dev_bthid_dscp {
    uint32_t len;
    uint8_t data[PLATFORM_DEV_BTHID_DSCP_MAX];
};
/* Simulated bridge behaviour:
 * - SET_DSCP: a null record is EFAULT, a length of 0 or above 1020 EINVAL, a descriptor that
 *   does not parse EINVAL (kept in the record all the same), a second accepted one EBUSY;
 *   other requests: ENOTTY;
 * - a write of 1 to 16384 bytes is one report (EINVAL otherwise) and returns its length; a
 *   report written before the descriptor, or with a report id the descriptor has no input
 *   report for, is recorded and makes no input events; a short report reads as zeros past
 *   its end;
 * - events as the input core passes them on: a key or button only when its state changes,
 *   relative motion only when not zero, an absolute axis when its value changes; each
 *   report that made events ends with a SYN_REPORT. Keyboard usages (boot layout and the
 *   rest of the page up to 0x94, modifiers 0xE0-0xE7) give KEY_* codes, a report whose key
 *   array holds ErrorRollOver changes no key; buttons give BTN_LEFT... in a mouse or
 *   pointer collection and BTN_0... elsewhere; X, Y, Z and the wheel give REL_X, REL_Y,
 *   REL_Z, REL_WHEEL (ABS_* when absolute); a few consumer keys (volume, mute, play/pause,
 *   next, previous, stop) and AC Pan (REL_HWHEEL) too. Codes of <linux/input-event-codes.h>.
 * The record "<path>.rec" gets one line per call, with the monotonic nanoseconds of the
 * scaled clock; <dev> numbers the opens of the node in this process from 1, hex is
 * lower-case without spaces:
 *   "<ns> open <dev>"
 *   "<ns> descriptor <dev> <len> <hex>"          accepted
 *   "<ns> descriptor-refused <dev> <len> <hex>"  refused (hex empty when the length is bad)
 *   "<ns> report <dev> <hex>"
 *   "<ns> event <dev> <type> <code> <value>"     after the report that made it
 *   "<ns> close <dev>" */

/* ---- making simulated devices (tests, the demo, tools/flash_sim) --------------------- */

/* A flash partition of unit_count x unit_size bytes at path (created with its directories),
 * filled with fill, then with the bytes of image (when image_len > 0; at most the size). */
int platform_dev_make_qfl(const char* path, uint32_t unit_size, uint32_t unit_count, uint32_t page_msize,
                          uint32_t spare_size, uint8_t fill, const void* image, size_t image_len);
/* A frame buffer of xres x yres pixels at bpp 16 or 32, zero-filled; record_frames 0 or 1. */
int platform_dev_make_fb(const char* path, uint32_t xres, uint32_t yres, uint32_t bpp, int record_frames);
/* A console (tty) in text mode. */
int platform_dev_make_tty(const char* path);

/* A uinput node (its record file emptied). */
int platform_dev_make_uinput(const char* path);
/* A HID bridge node (its record file emptied). */
int platform_dev_make_bthid(const char* path);

/* Geometry of a simulated device, read from its sidecar. kind: "qfl", "fb", "tty", "uinput" or "bthid".
 * Returns 0, or -1 (no sidecar or an unreadable one). */
struct platform_dev_device {
    char kind[8];
    uint32_t phy_unit_size, unit_count, page_msize, spare_size; /* qfl */
    uint32_t xres, yres, bits_per_pixel, record_frames;         /* fb */
    uint32_t mode;                                              /* tty */
};
int platform_dev_describe(const char* path, struct platform_dev_device* out);
/* Parses sidecar text (the form the make calls write); 0 or -1. */
int platform_dev_parse_sidecar(const char* text, size_t len, struct platform_dev_device* out);

/* ---- calls that stand in for the system calls ------------------------------------------------ */

int platform_dev_open(const char* path, int flags, mode_t mode);
int platform_dev_ioctl(int fd, unsigned long request, void* arg);
int platform_dev_close(int fd);
void* platform_dev_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
int platform_dev_munmap(void* addr, size_t length);

ssize_t platform_dev_write(int fd, const void* buf, size_t count);
ssize_t platform_dev_pwrite(int fd, const void* buf, size_t count, off_t offset);
FILE* platform_dev_fopen(const char* path, const char* mode);
size_t platform_dev_fwrite(const void* ptr, size_t size, size_t nmemb, FILE* stream);
int platform_dev_unlink(const char* path);
int platform_dev_rename(const char* from, const char* to);
int platform_dev_truncate(const char* path, off_t length);
int platform_dev_ftruncate(int fd, off_t length);
int platform_dev_mkdir(const char* path, mode_t mode);
int platform_dev_rmdir(const char* path);
int platform_dev_symlink(const char* target, const char* linkpath);
int platform_dev_chmod(const char* path, mode_t mode);
int platform_dev_lchown(const char* path, uid_t owner, gid_t group);

/* The same calls relative to an open folder (openat(2) and friends), for callers that walk a
 * tree themselves so that no link on the way is followed. The name is one path component
 * or a relative path; the write count and the write log name the folder's path joined to it.
 * platform_dev_openat refuses a simulated device or a real device node with ENODEV. */
int platform_dev_openat(int dirfd, const char* name, int flags, mode_t mode);
int platform_dev_unlinkat(int dirfd, const char* name, int flags);
int platform_dev_renameat(int fromdir, const char* from, int todir, const char* to);
int platform_dev_mkdirat(int dirfd, const char* name, mode_t mode);
int platform_dev_symlinkat(const char* target, int dirfd, const char* name);
int platform_dev_fchmodat(int dirfd, const char* name, mode_t mode, int flags);
int platform_dev_fchownat(int dirfd, const char* name, uid_t owner, gid_t group, int flags);

/* Counted writes so far in this process tree (FLASH_SIM_WRITES_DONE). */
unsigned long platform_dev_write_count(void);

#ifdef __cplusplus
}
#endif

#endif
