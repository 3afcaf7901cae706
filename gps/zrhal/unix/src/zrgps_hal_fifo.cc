// Named pipes: the control FIFO (one-line commands become kind-32 events) and the NMEA
// output FIFO written through 16 output slots; and the request listeners that tie a
// request's NMEA output to a slot.
//
// The FIFOs are made readable and writable by their owner and group only (0660): anyone
// who can write the control FIFO can stop the daemon or start requests, and the NMEA
// FIFO carries the phone's position.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zrgps_hal.h"

namespace {
const mode_t kFifoMode = 0660;
bool g_catHint;
bool g_needReader;
char g_ctrlBuf[268 + 1];
ZrctListener g_listeners[3] = {{-1, ""}, {-1, ""}, {-1, ""}};

void fifo_log(GpsHal* hal, const char* format, ...) __attribute__((format(printf, 2, 3)));
void fifo_log(GpsHal* hal, const char* format, ...) {
    char msg[120];
    va_list ap;
    va_start(ap, format);
    vsnprintf(msg, sizeof msg, format, ap);
    va_end(ap);
    GpsHalLogText(hal, msg);
}

void on_sigpipe(int) {}
}  // namespace

int OpenFifo(GpsHal* hal, const char* path, int flags) {
    char rooted[512];
    GpsHalPath(path, rooted, sizeof rooted);
    struct stat st;
    if (stat(rooted, &st) == 0) {
        if (!S_ISFIFO(st.st_mode)) {
            fifo_log(hal, "OpenFifo: Existing file \"%s\" is not fifo.\n", path);
            return -1;
        }
    } else {
        int r = mkfifo(rooted, kFifoMode);
        if (r != 0) {
            fifo_log(hal, "OpenFifo: Error \"%s\"\n", strerror(errno));
            fifo_log(hal, "OpenFifo: Can not create new fifo [%s].\n", path);
            return r;
        }
        // The umask may not take bits away from what the group needs.
        chmod(rooted, kFifoMode);
        fifo_log(hal, "OpenFifo: Created new fifo [%s].\n", path);
    }
    int fd = open(rooted, flags | O_CLOEXEC);
    if (fd >= 0) {
        fifo_log(hal, "OpenFifo: Opened \"%s\"\n", path);
    } else if (!g_needReader) {
        g_needReader = true;
        fifo_log(hal, "OpenFifo: \"%s\" need a reader before open will succeed\n", path);
    }
    return fd;
}

void GpsHalCtrlFifoOpen(GpsHal* hal) {
    if (!hal->ctrlPipe[0]) return;
    char rooted[512];
    GpsHalPath(hal->ctrlPipe, rooted, sizeof rooted);
    struct stat st;
    if (lstat(rooted, &st) == 0) unlink(rooted);
    hal->ctrlFd = OpenFifo(hal, hal->ctrlPipe, O_RDONLY | O_NONBLOCK);
    if (hal->ctrlFd >= 0) zrgps_event_add(ZRGPS_EV_READ, hal->ctrlFd, GpsHalCtrlFifoRead);
}

void GpsHalCtrlFifoClose(GpsHal* hal) {
    if (hal->ctrlFd >= 0) {
        zrgps_event_del(ZRGPS_EV_READ, hal->ctrlFd, GpsHalCtrlFifoRead);
        close(hal->ctrlFd);
    }
    hal->ctrlFd = -1;
    if (hal->ctrlPipe[0]) {
        char rooted[512];
        unlink(GpsHalPath(hal->ctrlPipe, rooted, sizeof rooted));
    }
}

int GpsHalCtrlFifoRead(GpsHal* hal, s32, u32) {
    if (hal->ctrlFd < 0) return 0;
    ssize_t n = read(hal->ctrlFd, g_ctrlBuf, 268);
    if (n > 0) {
        g_ctrlBuf[n] = '\0';
        if (!GpsHalPostEvent(GPSHAL_EV_CTRL_FIFO, g_ctrlBuf, (s16)n)) GpsHalLog(hal, "Lost event data\n");
        return 1;
    }
    if (n == 0) {
        // Every writer has gone: start again on a fresh FIFO.
        GpsHalCtrlFifoClose(hal);
        GpsHalCtrlFifoOpen(hal);
        return 1;
    }
    return 0;
}

void GpsHalNmeaInit(GpsHal* hal) {
    for (GpsHalNmeaSlot& s : hal->nmea) {
        s.inUse = 0;
        s.fd = -1;
        s.path[0] = '\0';
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_sigpipe;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
}

int GpsHalNmeaOpen(GpsHal* hal) {
    GpsHalSerialErrorsReset();
    for (int i = 0; i < 16; ++i) {
        GpsHalNmeaSlot& s = hal->nmea[i];
        if (s.inUse) continue;
        s.inUse = 1;
        s.fd = -1;
        GpsHalStrCpy(s.path, sizeof s.path, hal->acNmeaOutName);
        return i;
    }
    GpsHalLog(hal, "GpsHalNmeaOpen: NMEA capacity exceeded\n");
    return -1;
}

void GpsHalNmeaWrite(GpsHal* hal, int slot, const u8* bytes, u32 n) {
    if (slot < 0 || slot >= 16 || !hal->nmea[slot].inUse) {
        GpsHalLog(hal, "GpsHalNmeaWrite: Attempt to write to not opened NMEA fifo\n");
        return;
    }
    GpsHalNmeaSlot& s = hal->nmea[slot];
    if (s.fd == -1) {
        s.fd = OpenFifo(hal, s.path, O_WRONLY | O_NONBLOCK);
        if (s.fd < 0) s.fd = -1;
        if (!g_catHint) {
            g_catHint = true;
            GpsHalLog(hal, "GpsHalNmeaWrite: \"cat %s\" to read NMEA and continue\n", s.path);
        }
    }
    if (s.fd == -1) return;
    if (write(s.fd, bytes, n) == (ssize_t)n) {
        g_catHint = false;
        return;
    }
    close(s.fd);
    s.fd = -1;
    GpsHalLog(hal, "GpsHalNmeaWrite: %s not ready for writing.\n", s.path);
}

void GpsHalNmeaClose(GpsHal* hal, int slot) {
    if (slot < 0 || slot >= 16 || !hal->nmea[slot].inUse) {
        GpsHalLog(hal, "GpsHalNmeaClose: Attempt to close not opened NMEA fifo\n");
        return;
    }
    GpsHalNmeaSlot& s = hal->nmea[slot];
    int fd = s.fd;
    if (fd >= 0) close(fd);
    s.fd = -1;
    s.inUse = 0;
    GpsHalLog(hal, "GpsHalNmeaClose : closed fd=%d\n", fd);
}

void ZrctListenerClearAll(void) {
    for (ZrctListener& l : g_listeners) {
        l.slot = -1;
        l.name[0] = '\0';
    }
}

ZrctListener* ZrctListenerCreate(const char* name) {
    for (ZrctListener& l : g_listeners) {
        if (l.name[0]) continue;
        GpsHalStrCpy(l.name, sizeof l.name, name);
        return &l;
    }
    return nullptr;
}

ZrctListener* ZrctListenerFind(const char* name) {
    for (ZrctListener& l : g_listeners)
        if (l.name[0] && strcmp(l.name, name) == 0) return &l;
    return nullptr;
}

void ZrctListenerOnOpen(ZrctListener* l) {
    l->slot = GpsHalNmeaOpen(GpsHalInstance());
    if (l->slot == -1) GpsHalLog(nullptr, "Request listener could not be created\n");
}

void ZrctListenerOnWrite(ZrctListener* l, const u8* bytes, u32 n) {
    if (l->slot != -1) GpsHalNmeaWrite(GpsHalInstance(), l->slot, bytes, n);
}

void ZrctListenerOnClose(ZrctListener* l) {
    GpsHalNmeaClose(GpsHalInstance(), l->slot);
    l->slot = -1;
    l->name[0] = '\0';
}
