// The device seam: on the phone the kernel's devices, elsewhere the emulated flash driver,
// frame buffer and console, with counted writes and power cuts (see platform/devices.h).
#include "platform/devices.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <linux/kd.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bthid.h"
#include "platform/platform.h"

namespace {

// Gives callers file and device calls that go to the kernel on the phone and elsewhere work on
// ordinary files, where a .sim sidecar names the kind of device. platform_dev_open enters such a
// file in devs() by descriptor; ioctl, write, mmap and close find it there and choose a handler by
// geo.kind. Changes to ordinary files and flash units go through counted(), which numbers them in
// an environment variable and ends the process at the configured one. Page writes into one erase
// unit gather in g_pending as a single write, so other counted changes call flush_pending() first
// to keep the numbers in order.
struct Dev {
    std::string path;
    platform_dev_device geo{};
    bool writable = false;
    bool unlocked = false;
    uint32_t xoffset = 0, yoffset = 0;
    /* uinput */
    bool described = false, created = false;
    std::string ui_name;
    uint16_t ui_bus = 0;
    // The sizes are also the limits that ui_ioctl and ui_write check: event types below 0x20 and
    // key codes below 0x300.
    std::vector<bool> evbits = std::vector<bool>(0x20), keybits = std::vector<bool>(0x300);
    /* bthid */
    unsigned hid_dev = 0;
    // Set for the bthid kind. The pointer is shared because the Dev is copied into devs(); the
    // copy goes on using the same decoder, whose state lasts from open to close.
    std::shared_ptr<platform_internal::HidDecoder> hid;
};

// One lock over the seam's tables: callers may come from several threads.
std::recursive_mutex& seam_lock() {
    static std::recursive_mutex m;
    return m;
}
#define SEAM_LOCK() std::lock_guard<std::recursive_mutex> seam_guard_(seam_lock())

std::map<int, Dev>& devs() {
    static std::map<int, Dev> m;
    return m;
}

// The run of page writes into one erase unit that has not been counted yet.
struct PendingUnit {
    bool active = false;
    int fd = -1;
    // Index of the erase unit on the device: page number divided by pages per unit.
    uint32_t unit = 0;
    // Page numbers counted from the start of the device, not from the start of the unit.
    uint32_t first_page = 0, last_page = 0;
    unsigned long number = 0;  // its write number once counted (done + 1 at its start)
};
PendingUnit g_pending;

// Attempts that passed the argument checks, including those then made to fail. They start at zero
// in each process, unlike the write count, which is kept in the environment.
unsigned long g_page_reads = 0, g_page_writes = 0;

// ---- settings ------------------------------------------------------------------------------

unsigned long env_ulong(const char* name, unsigned long dflt) {
    // An unset or empty variable, or one with trailing text, gives the default. Base 0 takes
    // "0x10" as 16 and "010" as 8.
    const char* v = getenv(name);
    if (!v || !*v) return dflt;
    char* end = nullptr;
    unsigned long n = strtoul(v, &end, 0);
    return (end && *end == '\0') ? n : dflt;
}

// "n" matches the n-th event, "n-" every one from n on.
bool env_nth(const char* name, unsigned long n) {
    // With "3" this is true for n = 3 alone; with "3-" it is true for 3, 4, 5 and on. Zero and
    // text that is not a number match nothing.
    const char* v = getenv(name);
    if (!v || !*v) return false;
    char* end = nullptr;
    unsigned long k = strtoul(v, &end, 0);
    if (k == 0) return false;
    if (end && *end == '-' && end[1] == '\0') return n >= k;
    return end && *end == '\0' && n == k;
}

// Zero, also the default, means that no cut is asked for.
unsigned long cut_after() {
    return env_ulong("FLASH_SIM_CUT_AFTER", 0);
}
bool torn() {
    return env_ulong("FLASH_SIM_CUT_TORN", 0) != 0;
}

// Kept in the environment rather than in a variable, so that a program started with this
// environment goes on with the same numbering.
unsigned long done_count() {
    return env_ulong("FLASH_SIM_WRITES_DONE", 0);
}

// True when the next counted write is the one to cut and torn writes are asked for.
bool next_is_torn() {
    // With FLASH_SIM_CUT_AFTER=5 and four writes done this is true if torn writes are on. The
    // caller must then leave its work half done or undone and call counted(), which ends the
    // process.
    unsigned long k = cut_after();
    return k != 0 && torn() && done_count() + 1 == k;
}

// Asks /proc for the name behind a descriptor, and falls back to text such as "fd:7" when that
// gives nothing.
std::string fd_path(int fd) {
    char link[64], buf[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink adds no terminating zero, so one byte is left for it.
    ssize_t n = readlink(link, buf, sizeof buf - 1);
    if (n <= 0) return "fd:" + std::to_string(fd);
    buf[n] = '\0';
    return buf;
}

// The path a call relative to an open folder names, for the write count and log.
std::string at_path(int dirfd, const char* name) {
    // A null name gives an empty path here; the error is left to the system call that follows.
    if (!name) return "";
    if (name[0] == '/' || dirfd == AT_FDCWD) return name;
    return fd_path(dirfd) + "/" + name;
}

// Appends "number kind path offset length" to the log, if one is named. A log that cannot be
// opened is passed over and does not affect the write being counted.
void log_write(unsigned long n, const char* kind, const std::string& path, unsigned long long off,
               unsigned long long len) {
    const char* log = getenv("FLASH_SIM_WRITE_LOG");
    if (!log || !*log) return;
    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[4608];
    int m = snprintf(line, sizeof line, "%lu %s %s %llu %llu\n", n, kind, path.c_str(), off, len);
    if (m > 0) {
        // snprintf returns the length it would have needed, so a cut-off line must be limited to
        // what the buffer holds.
        ssize_t w = write(fd, line, (size_t)m < sizeof line ? (size_t)m : sizeof line - 1);
        (void)w;
    }
    close(fd);
}

// Counts one write that has been carried out (wholly, or torn); ends the process when it
// is the one FLASH_SIM_CUT_AFTER names.
void counted(const char* kind, const std::string& path, unsigned long long off, unsigned long long len) {
    unsigned long n = done_count() + 1;
    char v[32];
    snprintf(v, sizeof v, "%lu", n);
    // The new count is stored and logged before the cut is tested, so the log also holds the write
    // at which the process ended.
    setenv("FLASH_SIM_WRITES_DONE", v, 1);
    log_write(n, kind, path, off, len);
    if (cut_after() == n) {
        char msg[4608];
        int m = snprintf(msg, sizeof msg, "platform: power cut after write %lu (%s %s%s)\n", n, kind,
                         path.c_str(), torn() ? ", torn" : "");
        if (m > 0) {
            ssize_t w = write(2, msg, (size_t)m < sizeof msg ? (size_t)m : sizeof msg - 1);
            (void)w;
        }
        // _exit skips exit handlers and the flushing of stdio buffers, so buffered data is lost as
        // in a power cut and flush_pending() does not run again.
        _exit(PLATFORM_DEV_CUT_STATUS);
    }
}

// ---- flash ---------------------------------------------------------------------------------

uint32_t pages_per_unit(const platform_dev_device& g) {
    // Needs a page size that is not zero and divides the unit size; the sidecar parser enforces
    // both for flash.
    return g.phy_unit_size / g.page_msize;
}
// Widened to 64 bits before multiplying, as the product of two 32-bit values may not fit in 32.
uint64_t total_pages(const platform_dev_device& g) {
    return (uint64_t)g.unit_count * pages_per_unit(g);
}

// Tears the unit of the pending run at page p: the second half of p and everything after it
// up to the unit's end become erased bytes.
void tear_unit(const Dev& d, int fd, uint32_t p) {
    // With 2048-byte pages, 64 to a unit, and p = 70: the fill starts at 70 * 2048 + 1024 =
    // 144384, unit 1 ends at 262144, and 117760 bytes become 0xFF. Pages of the unit before p are
    // left as they were written.
    const platform_dev_device& g = d.geo;
    uint64_t from = (uint64_t)p * g.page_msize + g.page_msize / 2;
    uint64_t unit_end = ((uint64_t)(p / pages_per_unit(g)) + 1) * g.phy_unit_size;
    std::vector<uint8_t> ff(unit_end - from, 0xFF);
    ssize_t w = pwrite(fd, ff.data(), ff.size(), (off_t)from);
    (void)w;
    // Pushes the torn state out before counted() ends the process.
    fsync(fd);
}

// Closes the open run and counts it as one write. It is called before any other counted change,
// when writing moves to another unit or descriptor, at the last page of a unit, on close and at
// normal exit.
void flush_pending() {
    if (!g_pending.active) return;
    // Copied and marked closed first, so that a further call finds nothing left to count.
    PendingUnit u = g_pending;
    g_pending.active = false;
    auto it = devs().find(u.fd);
    // If the descriptor is no longer in devs(), its geometry is unknown and the write is counted
    // with offset and length zero. platform_dev_close avoids this by flushing before it drops the
    // entry.
    std::string path = it != devs().end() ? it->second.path : fd_path(u.fd);
    uint64_t psz = it != devs().end() ? it->second.geo.page_msize : 0;
    // A run that ended before the second half of its unit has not been torn yet, so the tear falls
    // on the last page it wrote.
    if (next_is_torn() && it != devs().end()) tear_unit(it->second, u.fd, u.last_page);
    // Pages 64 to 127 of 2048 bytes are logged as offset 131072, length 131072.
    counted("unit", path, (uint64_t)u.first_page * psz, (uint64_t)(u.last_page - u.first_page + 1) * psz);
}

int qfl_read_page(Dev& d, int fd, platform_dev_qfl_page* pg) {
    // The comma expression sets errno and then yields -1; the handlers below use the same form.
    if (!pg) return errno = EFAULT, -1;
    if (pg->page >= total_pages(d.geo)) return errno = EINVAL, -1;
    // Counted after the checks, so a refused page number does not use up a number that
    // FLASH_SIM_FAIL_READ may name.
    ++g_page_reads;
    if (env_nth("FLASH_SIM_FAIL_READ", g_page_reads)) return errno = EIO, -1;
    ssize_t n = pread(fd, pg->data, d.geo.page_msize, (off_t)((uint64_t)pg->page * d.geo.page_msize));
    // A short read, as from an image smaller than its geometry says, is an I/O error too.
    if (n != (ssize_t)d.geo.page_msize) return errno = EIO, -1;
    return 0;
}

// Writes one page straight to the image but leaves the counting to the end of the run. The
// descriptor must be open for writing and unlocked by UNLOCK_ALL; the unlock belongs to the open
// descriptor, so a new open starts locked.
int qfl_write_page(Dev& d, int fd, const platform_dev_qfl_page* pg) {
    if (!pg) return errno = EFAULT, -1;
    if (!d.writable) return errno = EBADF, -1;
    if (!d.unlocked) return errno = EPERM, -1;
    const platform_dev_device& g = d.geo;
    if (pg->page >= total_pages(g)) return errno = EINVAL, -1;
    ++g_page_writes;
    if (env_nth("FLASH_SIM_FAIL_WRITE", g_page_writes)) return errno = EIO, -1;
    uint32_t ppu = pages_per_unit(g);
    uint32_t unit = pg->page / ppu;
    // Another unit or descriptor ends the run. Going back to an earlier unit later therefore
    // counts as a new write.
    if (g_pending.active && (g_pending.fd != fd || g_pending.unit != unit)) flush_pending();
    if (!g_pending.active) {
        static bool at_exit = false;
        if (!at_exit) {
            // A run still open when the program ends is counted then.
            atexit(flush_pending);
            at_exit = true;
        }
        g_pending.active = true;
        g_pending.fd = fd;
        g_pending.unit = unit;
        g_pending.first_page = pg->page;
        g_pending.number = done_count() + 1;
    }
    g_pending.last_page = pg->page;
    off_t at = (off_t)((uint64_t)pg->page * g.page_msize);
    // The torn cut is taken at the first page written in the second half of the unit: with 64
    // pages to a unit, pages 0 to 31 go through whole and page 32 is cut. The count cannot move
    // during a run through the calls here, since they flush the run first.
    if (next_is_torn() && pg->page % ppu >= ppu / 2) {
        // The cut comes in the middle of this unit.
        ssize_t w = pwrite(fd, pg->data, g.page_msize / 2, at);
        (void)w;
        fsync(fd);
        // Closed by hand because this branch counts the run itself; first_page stays readable for
        // the count below.
        g_pending.active = false;
        tear_unit(d, fd, pg->page);
        counted("unit", d.path, (uint64_t)g_pending.first_page * g.page_msize,
                (uint64_t)(pg->page - g_pending.first_page + 1) * g.page_msize);
        return 0;  // not reached when torn (the cut ends the process)
    }
    if (pwrite(fd, pg->data, g.page_msize, at) != (ssize_t)g.page_msize) return errno = EIO, -1;
    // The last page completes the unit, so it is counted at once and not at some later call.
    if (pg->page % ppu == ppu - 1) flush_pending();
    return 0;
}

int qfl_ioctl(Dev& d, int fd, unsigned long req, void* arg) {
    switch (req) {
        case PLATFORM_DEV_QFL_GET_DEV_INFO: {
            if (!arg) return errno = EFAULT, -1;
            platform_dev_qfl_info info{d.geo.phy_unit_size, d.geo.unit_count, d.geo.page_msize,
                                       d.geo.spare_size, 0};
            memcpy(arg, &info, sizeof info);
            return 0;
        }
        case PLATFORM_DEV_QFL_GET_INFO2: {
            if (!arg) return errno = EFAULT, -1;
            // The caller's buffer must hold PLATFORM_DEV_QFL_INFO2_SIZE bytes. All are cleared,
            // then the first four receive the unit count in host byte order.
            memset(arg, 0, PLATFORM_DEV_QFL_INFO2_SIZE);
            uint32_t units = d.geo.unit_count;
            memcpy(arg, &units, 4);
            return 0;
        }
        case PLATFORM_DEV_QFL_READ_PAGE:
            return qfl_read_page(d, fd, static_cast<platform_dev_qfl_page*>(arg));
        case PLATFORM_DEV_QFL_WRITE_PAGE:
            return qfl_write_page(d, fd, static_cast<const platform_dev_qfl_page*>(arg));
        case PLATFORM_DEV_QFL_UNLOCK_ALL:
            // A nonzero setting makes the unlock fail and leaves the device as it was.
            if (env_ulong("FLASH_SIM_FAIL_UNLOCK", 0)) return errno = EIO, -1;
            d.unlocked = true;
            return 0;
        default:
            return errno = ENOTTY, -1;
    }
}

// ---- frame buffer and console --------------------------------------------------------------

void fill_var(const Dev& d, fb_var_screeninfo* v) {
    memset(v, 0, sizeof *v);
    // The virtual size equals the visible one, so there is no second screen to pan to.
    v->xres = v->xres_virtual = d.geo.xres;
    v->yres = v->yres_virtual = d.geo.yres;
    v->xoffset = d.xoffset;
    v->yoffset = d.yoffset;
    v->bits_per_pixel = d.geo.bits_per_pixel;
    // Each triple is offset, length and bit order. At 32 bits red takes bits 16 to 23, green 8 to
    // 15 and blue 0 to 7; otherwise the layout is 5-6-5 with red on top.
    if (d.geo.bits_per_pixel == 32) {
        v->red = {16, 8, 0};
        v->green = {8, 8, 0};
        v->blue = {0, 8, 0};
    } else {
        v->red = {11, 5, 0};
        v->green = {5, 6, 0};
        v->blue = {0, 5, 0};
    }
    v->height = v->width = (uint32_t)-1;
}

// Saves the present picture as a numbered raw file in the ".frames" folder beside the device. Does
// nothing, successfully, unless the sidecar asks for recording.
int record_frame(const Dev& d, int fd) {
    if (!d.geo.record_frames) return 0;
    std::string dir = d.path + ".frames";
    mkdir(dir.c_str(), 0755);
    // Remembers the next number for each folder, so the search does not start from zero every
    // time. Files from earlier runs are stepped over: with frame-000000 and frame-000001 present,
    // the next is frame-000002.
    static std::map<std::string, unsigned> next;
    unsigned& i = next[dir];
    char name[64];
    struct stat st;
    for (;; ++i) {
        snprintf(name, sizeof name, "/frame-%06u.raw", i);
        if (stat((dir + name).c_str(), &st) != 0) break;
    }
    // A 1080 x 1920 screen at 32 bits gives 8294400 bytes.
    size_t len = (size_t)d.geo.xres * d.geo.yres * d.geo.bits_per_pixel / 8;
    std::vector<uint8_t> buf(len);
    // Reads the backing file; on Linux, pixels drawn through a shared mapping of it show up here
    // without a sync.
    if (pread(fd, buf.data(), len, 0) != (ssize_t)len) return errno = EIO, -1;
    // A pan that shows the same picture as the last recorded one adds no frame.
    static std::map<std::string, std::vector<uint8_t>> last;
    std::vector<uint8_t>& prev = last[dir];
    if (prev == buf) return 0;
    prev = buf;
    int out = open((dir + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) return -1;
    bool ok = write(out, buf.data(), len) == (ssize_t)len;
    close(out);
    ++i;
    return ok ? 0 : (errno = EIO, -1);
}

int fb_ioctl(Dev& d, int fd, unsigned long req, void* arg) {
    if (!arg) return errno = EFAULT, -1;
    switch (req) {
        case FBIOGET_VSCREENINFO:
            fill_var(d, static_cast<fb_var_screeninfo*>(arg));
            return 0;
        case FBIOPUT_VSCREENINFO: {
            auto* v = static_cast<fb_var_screeninfo*>(arg);
            // No mode change is supported: the request must repeat the present size and depth with
            // zero offsets. It is then answered with the full description in the same record.
            if (v->xres != d.geo.xres || v->yres != d.geo.yres || v->bits_per_pixel != d.geo.bits_per_pixel ||
                v->xoffset != 0 || v->yoffset != 0)
                return errno = EINVAL, -1;
            d.xoffset = d.yoffset = 0;
            fill_var(d, v);
            return 0;
        }
        case FBIOGET_FSCREENINFO: {
            auto* f = static_cast<fb_fix_screeninfo*>(arg);
            memset(f, 0, sizeof *f);
            snprintf(f->id, sizeof f->id, "emulated fb");
            // The parser allows at most 2^26 pixels, so at 32 bits each the product is at most
            // 2^31 and fits in 32 bits.
            f->smem_len = d.geo.xres * d.geo.yres * d.geo.bits_per_pixel / 8;
            f->line_length = d.geo.xres * d.geo.bits_per_pixel / 8;
            f->type = FB_TYPE_PACKED_PIXELS;
            f->visual = FB_VISUAL_TRUECOLOR;
            return 0;
        }
        case FBIOPAN_DISPLAY: {
            auto* v = static_cast<fb_var_screeninfo*>(arg);
            if (v->xoffset != 0 || v->yoffset != 0) return errno = EINVAL, -1;
            // A pan marks a finished picture, so this is where frames are recorded.
            return record_frame(d, fd);
        }
        default:
            return errno = ENOTTY, -1;
    }
}

// Writes the text that platform_dev_parse_sidecar reads back, one "key value" pair to a line. It
// goes to a temporary file that is then renamed over the old one, so a reader sees either the old
// or the new text whole. These calls are not counted as writes.
int write_sidecar(const std::string& path, const platform_dev_device& g) {
    std::string text = std::string("kind ") + g.kind + "\n";
    char b[256];
    if (!strcmp(g.kind, "qfl"))
        snprintf(b, sizeof b, "phy_unit_size %u\nunit_count %u\npage_msize %u\nspare_size %u\n",
                 g.phy_unit_size, g.unit_count, g.page_msize, g.spare_size);
    else if (!strcmp(g.kind, "fb"))
        snprintf(b, sizeof b, "xres %u\nyres %u\nbits_per_pixel %u\nrecord_frames %u\n", g.xres, g.yres,
                 g.bits_per_pixel, g.record_frames);
    else if (!strcmp(g.kind, "uinput") || !strcmp(g.kind, "bthid"))
        b[0] = '\0';
    else
        snprintf(b, sizeof b, "mode %u\n", g.mode);
    text += b;
    std::string tmp = path + ".sim.tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    if (!ok || rename(tmp.c_str(), (path + ".sim").c_str()) != 0) return -1;
    return 0;
}

int tty_ioctl(Dev& d, unsigned long req, void* arg) {
    switch (req) {
        case KDSETMODE: {
            // The mode is passed as the argument's value, not through a pointer; KDGETMODE below
            // does use a pointer.
            unsigned long m = (unsigned long)arg;
            if (m != KD_TEXT && m != KD_GRAPHICS) return errno = EINVAL, -1;
            d.geo.mode = (uint32_t)m;
            // Stored in the sidecar as well, so that a later open or another process sees the
            // mode.
            return write_sidecar(d.path, d.geo);
        }
        case KDGETMODE:
            if (!arg) return errno = EFAULT, -1;
            *static_cast<int*>(arg) = (int)d.geo.mode;
            return 0;
        default:
            return errno = ENOTTY, -1;
    }
}

// ---- uinput ----

// The records of <linux/uinput.h> and <linux/input.h> as the phone's 64-bit-clean layout
// writes them: the description and the event.
struct ui_user_dev {
    // The fields add up to 1116 bytes without padding (80 + 8 + 4 + 4 * 256), and ui_write accepts
    // a description of just that size.
    char name[80];
    uint16_t bustype, vendor, product, version;
    uint32_t ff_effects_max;
    int32_t absmax[64], absmin[64], absfuzz[64], absflat[64];
};
// With a 16-byte timeval one event takes 24 bytes.
struct ui_event {
    struct timeval time;
    uint16_t type;
    uint16_t code;
    int32_t value;
};

// Adds a line, headed by the monotonic time in nanoseconds, to the node's .rec file. Both uinput
// and bthid nodes use it. The line goes out in one appending write.
void ui_record(const Dev& d, const std::string& line) {
    std::string rec = d.path + ".rec";
    char head[32];
    snprintf(head, sizeof head, "%llu ", (unsigned long long)platform_monotonic_ns());
    std::string text = head + line + "\n";
    int fd = open(rec.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t w = write(fd, text.data(), text.size());
    (void)w;
    close(fd);
}

int ui_ioctl(Dev& d, unsigned long req, void* arg) {
    // The bit-setting requests carry their number as the argument's value.
    const unsigned long v = (unsigned long)arg;
    switch (req) {
        case PLATFORM_DEV_UI_SET_EVBIT:
            // Bits can be declared only while no device exists; after a destroy they may be added
            // to again.
            if (d.created || v >= d.evbits.size()) return errno = EINVAL, -1;
            d.evbits[v] = true;
            return 0;
        case PLATFORM_DEV_UI_SET_KEYBIT:
            if (d.created || v >= d.keybits.size()) return errno = EINVAL, -1;
            d.keybits[v] = true;
            return 0;
        case PLATFORM_DEV_UI_DEV_CREATE: {
            // A description must have been written first, and a second create without a destroy
            // between them is refused.
            if (d.created || !d.described) return errno = EINVAL, -1;
            d.created = true;
            char b[128];
            snprintf(b, sizeof b, "create bus=%u name=", d.ui_bus);
            ui_record(d, b + d.ui_name);
            return 0;
        }
        case PLATFORM_DEV_UI_DEV_DESTROY:
            if (!d.created) return errno = EINVAL, -1;
            // The description and the declared bits are kept, so another create works without
            // writing them again.
            d.created = false;
            ui_record(d, "destroy");
            return 0;
        default:
            return errno = ENOTTY, -1;
    }
}

// The same call has two meanings, chosen by state: before create it takes exactly one description,
// and after create a run of events.
ssize_t ui_write(Dev& d, const void* buf, size_t count) {
    if (!buf) return errno = EFAULT, -1;
    if (!d.created) {
        if (count != sizeof(ui_user_dev)) return errno = EINVAL, -1;
        ui_user_dev u;
        // Copied out, as the caller's buffer need not be aligned for the record.
        memcpy(&u, buf, sizeof u);
        // A name that fills all 80 bytes has no terminating zero, so the length is bounded.
        d.ui_name.assign(u.name, strnlen(u.name, sizeof u.name));
        d.ui_bus = u.bustype;
        d.described = true;
        return (ssize_t)count;
    }
    // Takes whole events only: with 24-byte events, 48 bytes are two events and 50 bytes are
    // refused before anything is recorded.
    if (count == 0 || count % sizeof(ui_event) != 0) return errno = EINVAL, -1;
    for (size_t off = 0; off < count; off += sizeof(ui_event)) {
        ui_event e;
        memcpy(&e, (const char*)buf + off, sizeof e);
        // Events of an undeclared type or key are left out of the record, yet the write still
        // reports all bytes as taken.
        if (e.type >= d.evbits.size() || !d.evbits[e.type]) continue;
        if (e.type == 1 /* EV_KEY */ && (e.code >= d.keybits.size() || !d.keybits[e.code])) continue;
        char b[64];
        snprintf(b, sizeof b, "event %u %u %d", e.type, e.code, e.value);
        ui_record(d, b);
    }
    return (ssize_t)count;
}

// ---- HID bridge ----

std::string hex_of(const void* p, size_t n) {
    // Two lower-case digits for each byte, high half first: 0x1f becomes "1f".
    static const char digits[] = "0123456789abcdef";
    std::string s(n * 2, '0');
    for (size_t i = 0; i < n; i++) {
        uint8_t b = static_cast<const uint8_t*>(p)[i];
        s[2 * i] = digits[b >> 4];
        s[2 * i + 1] = digits[b & 15];
    }
    return s;
}

// Takes the report descriptor, which a node needs before reports can be decoded. Refusals for
// length or content are recorded; a second descriptor after an accepted one gives EBUSY and leaves
// no record.
int hid_ioctl(Dev& d, unsigned long req, void* arg) {
    if (req != PLATFORM_DEV_BTHID_SET_DSCP) return errno = ENOTTY, -1;
    if (!arg) return errno = EFAULT, -1;
    platform_dev_bthid_dscp rec;
    memcpy(&rec, arg, sizeof rec);
    char head[64];
    // Checked before rec.data is touched, because the length comes from the caller and sets how
    // much parse() and hex_of() read.
    if (rec.len == 0 || rec.len > PLATFORM_DEV_BTHID_DSCP_MAX) {
        snprintf(head, sizeof head, "descriptor-refused %u %u ", d.hid_dev, rec.len);
        ui_record(d, head);
        return errno = EINVAL, -1;
    }
    if (d.hid->parsed()) return errno = EBUSY, -1;
    bool ok = d.hid->parse(rec.data, rec.len, nullptr);
    snprintf(head, sizeof head, "%s %u %u ", ok ? "descriptor" : "descriptor-refused", d.hid_dev, rec.len);
    ui_record(d, head + hex_of(rec.data, rec.len));
    return ok ? 0 : (errno = EINVAL, -1);
}

ssize_t hid_write(Dev& d, const void* buf, size_t count) {
    if (!buf) return errno = EFAULT, -1;
    if (count == 0 || count > 16384) return errno = EINVAL, -1;
    char head[32];
    snprintf(head, sizeof head, "report %u ", d.hid_dev);
    // The raw report is recorded before its events, so the .rec file shows the cause ahead of the
    // result.
    ui_record(d, head + hex_of(buf, count));
    for (const platform_internal::HidEvent& e : d.hid->report(static_cast<const uint8_t*>(buf), count)) {
        char b[80];
        snprintf(b, sizeof b, "event %u %u %u %d", d.hid_dev, e.type, e.code, e.value);
        ui_record(d, b);
    }
    return (ssize_t)count;
}

// Creates the folders above path but not its last part: "a/b/c" makes "a" and "a/b". Starting at
// index 1 steps over a leading slash, and folders that exist already are fine.
int mkdirs_for(const std::string& path) {
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        std::string dir = path.substr(0, i);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    }
    return 0;
}

bool is_sim(int fd) {
    return devs().count(fd) != 0;
}

bool is_real_blockdev(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISBLK(st.st_mode);
}

}  // namespace

extern "C" {

// Reads "key value" lines into a local record and copies it out at the very end, so on failure
// *out is untouched. A line without a space, an unknown key or a missing kind fails the whole
// text; empty lines are skipped.
int platform_dev_parse_sidecar(const char* text, size_t len, platform_dev_device* out) {
    if (!text || !out) return -1;
    platform_dev_device g{};
    std::string s(text, len);
    size_t pos = 0;
    bool have_kind = false;
    while (pos < s.size()) {
        size_t nl = s.find('\n', pos);
        std::string line = s.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        // The last line may lack its newline.
        pos = nl == std::string::npos ? s.size() : nl + 1;
        if (line.empty()) continue;
        size_t sp = line.find(' ');
        if (sp == std::string::npos) return -1;
        std::string key = line.substr(0, sp), val = line.substr(sp + 1);
        if (key == "kind") {
            if (val != "qfl" && val != "fb" && val != "tty" && val != "uinput" && val != "bthid") return -1;
            snprintf(g.kind, sizeof g.kind, "%s", val.c_str());
            have_kind = true;
            continue;
        }
        char* end = nullptr;
        errno = 0;
        unsigned long v = strtoul(val.c_str(), &end, 0);
        // Refuses "12x" by the end pointer, overflow by errno, and values that fit in a long but
        // not in 32 bits by the limit.
        if (val.empty() || *end != '\0' || errno || v > 0xFFFFFFFFul) return -1;
        uint32_t* field = nullptr;
        if (key == "phy_unit_size")
            field = &g.phy_unit_size;
        else if (key == "unit_count")
            field = &g.unit_count;
        else if (key == "page_msize")
            field = &g.page_msize;
        else if (key == "spare_size")
            field = &g.spare_size;
        else if (key == "xres")
            field = &g.xres;
        else if (key == "yres")
            field = &g.yres;
        else if (key == "bits_per_pixel")
            field = &g.bits_per_pixel;
        else if (key == "record_frames")
            field = &g.record_frames;
        else if (key == "mode")
            field = &g.mode;
        else
            return -1;
        *field = (uint32_t)v;
    }
    if (!have_kind) return -1;
    // Later code divides by the page size and counts whole pages in a unit, so zero sizes and
    // uneven units are refused here. A page must also fit in the data area of the page record.
    if (!strcmp(g.kind, "qfl")) {
        if (g.page_msize == 0 || g.page_msize > PLATFORM_DEV_QFL_PAGE_DATA || g.phy_unit_size == 0 ||
            g.phy_unit_size % g.page_msize != 0 || g.unit_count == 0)
            return -1;
    } else if (!strcmp(g.kind, "fb")) {
        if (g.xres == 0 || g.yres == 0 || (g.bits_per_pixel != 16 && g.bits_per_pixel != 32) ||
            (uint64_t)g.xres * g.yres > (1u << 26))
            return -1;
    }
    *out = g;
    return 0;
}

// Fails when there is no sidecar; platform_dev_open takes any failure here to mean that the path
// is not an emulated device.
int platform_dev_describe(const char* path, platform_dev_device* out) {
    if (!path) return errno = EINVAL, -1;
    std::string side = std::string(path) + ".sim";
    int fd = open(side.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[1024];
    ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    if (n < 0) return -1;
    if (platform_dev_parse_sidecar(buf, (size_t)n, out) != 0) return errno = EINVAL, -1;
    return 0;
}

int platform_dev_make_qfl(const char* path, uint32_t unit_size, uint32_t unit_count, uint32_t page_msize,
                          uint32_t spare_size, uint8_t fill, const void* image, size_t image_len) {
    platform_dev_device g{};
    snprintf(g.kind, sizeof g.kind, "qfl");
    g.phy_unit_size = unit_size;
    g.unit_count = unit_count;
    g.page_msize = page_msize;
    g.spare_size = spare_size;
    char probe[256];
    // The sizes are written as sidecar text and run through the parser, so that making a device
    // obeys the same rules as opening one. The spare size has no rule and is left out.
    snprintf(probe, sizeof probe, "kind qfl\nphy_unit_size %u\nunit_count %u\npage_msize %u\n", unit_size,
             unit_count, page_msize);
    platform_dev_device check;
    if (!path || platform_dev_parse_sidecar(probe, strlen(probe), &check) != 0) return errno = EINVAL, -1;
    uint64_t size = (uint64_t)unit_size * unit_count;
    if (image_len > size) return errno = EFBIG, -1;
    if (mkdirs_for(path) != 0) return -1;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    // Filled in pieces of 1 MiB, the last one shorter if need be, so a large device does not need
    // its full size in memory.
    std::vector<uint8_t> chunk(1 << 20, fill);
    bool ok = true;
    for (uint64_t at = 0; ok && at < size; at += chunk.size()) {
        size_t n = (size_t)std::min<uint64_t>(chunk.size(), size - at);
        ok = pwrite(fd, chunk.data(), n, (off_t)at) == (ssize_t)n;
    }
    // Laid over the start of the device; what lies behind it keeps the fill byte.
    if (ok && image_len) ok = pwrite(fd, image, image_len, 0) == (ssize_t)image_len;
    close(fd);
    if (!ok) return errno = EIO, -1;
    // Written last, once the contents are complete.
    return write_sidecar(path, g);
}

int platform_dev_make_fb(const char* path, uint32_t xres, uint32_t yres, uint32_t bpp, int record_frames) {
    platform_dev_device g{};
    snprintf(g.kind, sizeof g.kind, "fb");
    g.xres = xres;
    g.yres = yres;
    g.bits_per_pixel = bpp;
    g.record_frames = record_frames ? 1 : 0;
    char probe[256];
    snprintf(probe, sizeof probe, "kind fb\nxres %u\nyres %u\nbits_per_pixel %u\n", xres, yres, bpp);
    platform_dev_device check;
    if (!path || platform_dev_parse_sidecar(probe, strlen(probe), &check) != 0) return errno = EINVAL, -1;
    if (mkdirs_for(path) != 0) return -1;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    // Extending the emptied file makes it read as zero bytes.
    int r = ftruncate(fd, (off_t)((uint64_t)xres * yres * bpp / 8));
    close(fd);
    if (r != 0) return -1;
    return write_sidecar(path, g);
}

int platform_dev_make_tty(const char* path) {
    platform_dev_device g{};
    snprintf(g.kind, sizeof g.kind, "tty");
    g.mode = KD_TEXT;
    // Keeps the errno of a failed mkdir and uses EINVAL for a null path.
    if (!path || mkdirs_for(path) != 0) return errno = path ? errno : EINVAL, -1;
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    close(fd);
    return write_sidecar(path, g);
}

// Shared by the two kinds whose traffic goes to a .rec file. Making a node again empties that file
// but leaves the node file's contents alone.
static int make_recorded_node(const char* path, const char* kind) {
    platform_dev_device g{};
    snprintf(g.kind, sizeof g.kind, "%s", kind);
    if (!path || mkdirs_for(path) != 0) return errno = path ? errno : EINVAL, -1;
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    close(fd);
    fd = open((std::string(path) + ".rec").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
    return write_sidecar(path, g);
}

int platform_dev_make_uinput(const char* path) {
    return make_recorded_node(path, "uinput");
}

int platform_dev_make_bthid(const char* path) {
    return make_recorded_node(path, "bthid");
}

// Sorts a path three ways off the phone: one with a sidecar becomes an entry in devs(), a real
// block or character device is refused, and anything else is opened as an ordinary file, counted
// if the open itself changes something.
int platform_dev_open(const char* path, int flags, mode_t mode) {
    if (!path) return errno = EFAULT, -1;
    if (platform_on_device()) return open(path, flags, mode);
    SEAM_LOCK();
    platform_dev_device g;
    if (platform_dev_describe(path, &g) == 0) {
        int acc = flags & O_ACCMODE;
        // A write-only request is widened to read and write, since page reads and frame recording
        // need pread. O_TRUNC and O_CREAT are not passed on, so opening cannot empty the device's
        // file.
        int fd = open(path, (acc == O_RDONLY ? O_RDONLY : O_RDWR) | (flags & O_SYNC) | O_CLOEXEC);
        if (fd < 0) return -1;
        Dev d;
        d.path = path;
        d.geo = g;
        d.writable = acc != O_RDONLY;
        if (!strcmp(g.kind, "bthid")) {
            // Numbers the opens of a path within this process from 1, so that lines in the .rec
            // file can be told apart by open.
            static std::map<std::string, unsigned> opens;
            d.hid_dev = ++opens[d.path];
            d.hid = std::make_shared<platform_internal::HidDecoder>();
            ui_record(d, "open " + std::to_string(d.hid_dev));
        }
        devs()[fd] = d;
        return fd;
    }
    struct stat st;
    bool exists = stat(path, &st) == 0;
    if (exists && (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)) && !platform_on_device())
        return errno = ENODEV, -1;
    // Only creating a file or emptying one that has contents counts. Opening an existing file with
    // O_CREAT alone changes nothing and goes straight through.
    bool changes = (flags & O_ACCMODE) != O_RDONLY &&
                   (((flags & O_TRUNC) && exists && st.st_size > 0) || ((flags & O_CREAT) && !exists));
    if (!changes) return open(path, flags, mode);
    flush_pending();
    if (next_is_torn()) counted("create", path, 0, 0);  // torn: not carried out
    int fd = open(path, flags, mode);
    if (fd >= 0) counted("create", path, 0, 0);
    return fd;
}

int platform_dev_ioctl(int fd, unsigned long request, void* arg) {
    if (platform_on_device()) return ioctl(fd, request, arg);
    SEAM_LOCK();
    auto it = devs().find(fd);
    // Descriptors that are not emulated devices go to the kernel.
    if (it == devs().end()) return ioctl(fd, request, arg);
    Dev& d = it->second;
    if (!strcmp(d.geo.kind, "qfl")) return qfl_ioctl(d, fd, request, arg);
    if (!strcmp(d.geo.kind, "fb")) return fb_ioctl(d, fd, request, arg);
    if (!strcmp(d.geo.kind, "uinput")) return ui_ioctl(d, request, arg);
    if (!strcmp(d.geo.kind, "bthid")) return hid_ioctl(d, request, arg);
    // The parser lets in five kinds, so what remains here is the console.
    return tty_ioctl(d, request, arg);
}

int platform_dev_close(int fd) {
    if (platform_on_device()) return close(fd);
    SEAM_LOCK();
    // Has to come before the entry is erased, since flush_pending() takes the path and page size
    // from it.
    if (g_pending.active && g_pending.fd == fd) flush_pending();
    // A uinput device still in place is recorded as destroyed when its descriptor closes.
    auto it = devs().find(fd);
    if (it != devs().end() && !strcmp(it->second.geo.kind, "uinput") && it->second.created)
        ui_record(it->second, "destroy");
    if (it != devs().end() && !strcmp(it->second.geo.kind, "bthid"))
        ui_record(it->second, "close " + std::to_string(it->second.hid_dev));
    // Dropped before the close, after which the number may belong to another file.
    devs().erase(fd);
    return close(fd);
}

void* platform_dev_mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset) {
    if (platform_on_device()) return mmap(addr, length, prot, flags, fd, offset);
    SEAM_LOCK();
    auto it = devs().find(fd);
    if (it != devs().end()) {
        const platform_dev_device& g = it->second.geo;
        // Of the emulated kinds the frame buffer alone can be mapped, and the range must lie
        // within its pixels, as touching pages past the end of a file raises SIGBUS.
        if (strcmp(g.kind, "fb") != 0) return errno = ENODEV, MAP_FAILED;
        uint64_t size = (uint64_t)g.xres * g.yres * g.bits_per_pixel / 8;
        if (offset < 0 || (uint64_t)offset + length > size) return errno = EINVAL, MAP_FAILED;
    }
    return mmap(addr, length, prot, flags, fd, offset);
}

int platform_dev_munmap(void* addr, size_t length) {
    return munmap(addr, length);
}

// The common path of write and pwrite. Plain writes to uinput and bthid nodes go to their handlers
// and are not counted; positioned writes to any emulated device are refused.
static ssize_t data_write(int fd, const void* buf, size_t count, off_t offset, bool positioned) {
    if (platform_on_device()) return positioned ? pwrite(fd, buf, count, offset) : write(fd, buf, count);
    SEAM_LOCK();
    auto it = devs().find(fd);
    if (it != devs().end() && !strcmp(it->second.geo.kind, "uinput") && !positioned)
        return ui_write(it->second, buf, count);
    if (it != devs().end() && !strcmp(it->second.geo.kind, "bthid") && !positioned)
        return hid_write(it->second, buf, count);
    if (is_sim(fd)) return errno = EINVAL, -1;  // simulated devices take their data through ioctl
    if (is_real_blockdev(fd)) return errno = EPERM, -1;
    flush_pending();
    // In a torn cut 100 bytes become 50, and counted() then ends the process.
    size_t n = next_is_torn() ? count / 2 : count;
    ssize_t r = positioned ? pwrite(fd, buf, n, offset) : write(fd, buf, n);
    // A failed write is not counted, so its number goes to the next one.
    if (r < 0) return r;
    if (n != count) fsync(fd);
    // For a plain write the offset is logged as 0, because the file position is not looked up. The
    // length is what was really written.
    counted("write", fd_path(fd), positioned ? (unsigned long long)offset : 0, (unsigned long long)r);
    return r;
}

ssize_t platform_dev_write(int fd, const void* buf, size_t count) {
    return data_write(fd, buf, count, 0, false);
}

ssize_t platform_dev_pwrite(int fd, const void* buf, size_t count, off_t offset) {
    return data_write(fd, buf, count, offset, true);
}

FILE* platform_dev_fopen(const char* path, const char* mode) {
    if (!path || !mode) return errno = EFAULT, nullptr;
    if (platform_on_device()) return fopen(path, mode);
    struct stat st;
    bool exists = stat(path, &st) == 0;
    // "w" counts when it creates a file or empties one with contents, and "a" when it creates one;
    // "r+" changes nothing by opening.
    bool changes = (mode[0] == 'w' && (!exists || st.st_size > 0)) || (mode[0] == 'a' && !exists);
    if (!changes) return fopen(path, mode);
    flush_pending();
    if (next_is_torn()) counted("create", path, 0, 0);
    FILE* f = fopen(path, mode);
    if (f) counted("create", path, 0, 0);
    return f;
}

size_t platform_dev_fwrite(const void* ptr, size_t size, size_t nmemb, FILE* stream) {
    if (!stream) return 0;
    if (platform_on_device()) return fwrite(ptr, size, nmemb, stream);
    flush_pending();
    size_t r;
    if (next_is_torn() && size) {
        // Five items of 4 bytes become 10 bytes, which gives r = 2 whole items.
        size_t bytes = size * nmemb / 2;
        r = fwrite(ptr, 1, bytes, stream) / size;
        // The half may still sit in the stdio buffer, where fsync does not reach it, so it is
        // flushed first.
        fflush(stream);
        fsync(fileno(stream));
    } else {
        r = fwrite(ptr, size, nmemb, stream);
    }
    counted("write", fd_path(fileno(stream)), 0, (unsigned long long)r * size);
    return r;
}

// A metadata call: not carried out when it is the torn cut.
#define META_CALL(kind, path, expr)                       \
    do {                                                  \
        if (platform_on_device()) return (expr);          \
        std::string p_ = (path) ? std::string(path) : ""; \
        flush_pending();                                  \
        if (next_is_torn()) counted(kind, p_, 0, 0);      \
        int r_ = (expr);                                  \
        if (r_ == 0) counted(kind, p_, 0, 0);             \
        return r_;                                        \
    } while (0)

int platform_dev_unlink(const char* path) {
    // The macro contains the return statements, so nothing placed after it would run. The call is
    // passed as an expression and is carried out where the macro puts it, after the check for a
    // torn cut; a failing call is not counted.
    META_CALL("unlink", path, unlink(path));
}
int platform_dev_rename(const char* from, const char* to) {
    // Logged under the old name.
    META_CALL("rename", from, rename(from, to));
}
int platform_dev_truncate(const char* path, off_t length) {
    META_CALL("truncate", path, truncate(path, length));
}
int platform_dev_ftruncate(int fd, off_t length) {
    if (platform_on_device()) return ftruncate(fd, length);
    SEAM_LOCK();
    // The size of an emulated device is fixed by its sidecar, so its file must not be resized
    // here.
    if (is_sim(fd)) return errno = EINVAL, -1;
    std::string p = fd_path(fd);
    META_CALL("truncate", p.c_str(), ftruncate(fd, length));
}
int platform_dev_mkdir(const char* path, mode_t mode) {
    META_CALL("mkdir", path, mkdir(path, mode));
}
int platform_dev_rmdir(const char* path) {
    META_CALL("rmdir", path, rmdir(path));
}
int platform_dev_symlink(const char* target, const char* linkpath) {
    // Logged under the link, which is the thing created, not under its target.
    META_CALL("symlink", linkpath, symlink(target, linkpath));
}
int platform_dev_chmod(const char* path, mode_t mode) {
    META_CALL("chmod", path, chmod(path, mode));
}
int platform_dev_lchown(const char* path, uid_t owner, gid_t group) {
    META_CALL("chown", path, lchown(path, owner, group));
}

int platform_dev_openat(int dirfd, const char* name, int flags, mode_t mode) {
    if (!name) return errno = EFAULT, -1;
    if (platform_on_device()) return openat(dirfd, name, flags, mode);
    std::string path = at_path(dirfd, name);
    platform_dev_device g;
    struct stat st;
    bool exists = fstatat(dirfd, name, &st, (flags & O_NOFOLLOW) ? AT_SYMLINK_NOFOLLOW : 0) == 0;
    // Emulated devices can be opened by platform_dev_open alone, which makes their entry in
    // devs(); here they are refused like real device nodes.
    if (platform_dev_describe(path.c_str(), &g) == 0 ||
        (exists && (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))))
        return errno = ENODEV, -1;
    // With O_NOFOLLOW the status is that of a link itself; opening it would fail and change
    // nothing, so it is not counted.
    bool changes = (flags & O_ACCMODE) != O_RDONLY && !(exists && S_ISLNK(st.st_mode)) &&
                   (((flags & O_TRUNC) && exists && st.st_size > 0) || ((flags & O_CREAT) && !exists));
    if (!changes) return openat(dirfd, name, flags, mode);
    flush_pending();
    if (next_is_torn()) counted("create", path, 0, 0);  // torn: not carried out
    int fd = openat(dirfd, name, flags, mode);
    if (fd >= 0) counted("create", path, 0, 0);
    return fd;
}
int platform_dev_unlinkat(int dirfd, const char* name, int flags) {
    // The temporary string lives until the macro has copied it into p_, so passing its c_str() is
    // valid.
    META_CALL((flags & AT_REMOVEDIR) ? "rmdir" : "unlink", at_path(dirfd, name).c_str(),
              unlinkat(dirfd, name, flags));
}
int platform_dev_renameat(int fromdir, const char* from, int todir, const char* to) {
    META_CALL("rename", at_path(fromdir, from).c_str(), renameat(fromdir, from, todir, to));
}
int platform_dev_mkdirat(int dirfd, const char* name, mode_t mode) {
    META_CALL("mkdir", at_path(dirfd, name).c_str(), mkdirat(dirfd, name, mode));
}
int platform_dev_symlinkat(const char* target, int dirfd, const char* name) {
    META_CALL("symlink", at_path(dirfd, name).c_str(), symlinkat(target, dirfd, name));
}
int platform_dev_fchmodat(int dirfd, const char* name, mode_t mode, int flags) {
    META_CALL("chmod", at_path(dirfd, name).c_str(), fchmodat(dirfd, name, mode, flags));
}
int platform_dev_fchownat(int dirfd, const char* name, uid_t owner, gid_t group, int flags) {
    META_CALL("chown", at_path(dirfd, name).c_str(), fchownat(dirfd, name, owner, group, flags));
}

unsigned long platform_dev_write_count(void) {
    // Includes writes counted by a parent process that passed on its environment, but not a run of
    // pages that is still open.
    return done_count();
}

}  // extern "C"
