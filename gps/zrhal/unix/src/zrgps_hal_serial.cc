// Chip link: a raw serial device, a TCP connection to the GPS tunnel, or none ("null").
// Received bytes are posted as kind-4 events pointing into a 536-byte receive buffer;
// bytes to send go through a 4096-byte ring, at most 256 bytes per write call.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "zrgps_hal.h"

namespace {
u8 g_rx[GPSHAL_RX_BUF];
u8* g_rxWrite = g_rx;
u8 g_tx[GPSHAL_TX_RING];
GpsHalLinkStats g_printed;

// Does nothing in this build.
void GpsHalSerialCloseHook(GpsHal*) {}
}  // namespace

void GpsHalRingBufInit(GpsHalRingBuf* ring, u8* storage, u32 capacity) {
    if (!ring) return;
    ring->storage = ring->read = storage;
    ring->capacity = capacity;
    ring->count = 0;
}

u32 GpsHalRingBufPut(GpsHalRingBuf* ring, const u8* bytes, u32 n) {
    u32 room = ring->capacity - ring->count;
    if (n > room) n = room;
    u32 w = (u32)(ring->read - ring->storage + ring->count) % ring->capacity;
    u32 first = ring->capacity - w < n ? ring->capacity - w : n;
    memcpy(ring->storage + w, bytes, first);
    memcpy(ring->storage, bytes + first, n - first);
    ring->count += n;
    return n;
}

u32 GpsHalRingBufPeek(GpsHalRingBuf* ring, u8* buffer, u32 n) {
    if (n > ring->count) n = ring->count;
    u32 r = (u32)(ring->read - ring->storage);
    u32 first = ring->capacity - r < n ? ring->capacity - r : n;
    memcpy(buffer, ring->read, first);
    memcpy(buffer + first, ring->storage, n - first);
    return n;
}

u32 GpsHalRingBufSkip(GpsHalRingBuf* ring, u32 n) {
    if (n > ring->count) n = ring->count;
    u32 r = ((u32)(ring->read - ring->storage) + n) % ring->capacity;
    ring->read = ring->storage + r;
    ring->count -= n;
    return n;
}

void GpsHalSerialInit(GpsHal* hal) {
    hal->asicFd = -1;
    GpsHalRingBufInit(&hal->writeRing, g_tx, sizeof g_tx);
}

int GpsHalPlatfSerialOpen(GpsHal* hal, const char* port, s32 speed) {
    char copy[26];
    memset(copy, 0, sizeof copy);
    strncpy(copy, port, 25);
    char* fields[3] = {nullptr, nullptr, nullptr};
    int n = 0;
    char* save = nullptr;
    for (char* t = strtok_r(copy, ":", &save); t && n < 3; t = strtok_r(nullptr, ":", &save)) fields[n++] = t;
    if (fields[0] && strcmp(fields[0], "tcp") == 0) {
        GpsHalLog(hal, "asic com thru tcp\n");
        if (!fields[1] || !fields[2]) return 0;
        return GpsHalPlatfTcpOpen(hal, fields[1], (u16)atoi(fields[2]));
    }
    GpsHalLog(hal, "asic com thru TTY\n");
    return GpsHalPlatfTTYOpen(hal, port, speed);
}

int GpsHalPlatfTcpOpen(GpsHal* hal, const char* address, u16 port) {
    GpsHalLog(hal, "Opening TCP %s @ %d\n", address, port);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        GpsHalLog(hal, "Error creating socket\n");
        return 0;
    }
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, address, &sa.sin_addr) != 1 ||
        connect(fd, (struct sockaddr*)&sa, sizeof sa) != 0) {
        GpsHalLog(hal, "Connetion to UIPC failed\n");
        close(fd);
        return 0;
    }
    // A chip link holds nothing back: a message written in two pieces must not wait for the
    // peer's acknowledgement of the first (the chip's message interface times out inside one).
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    GpsHalLog(hal, "Tcp %s:%d opened Ok fd=%d\n", address, port, fd);
    zrgps_event_add(ZRGPS_EV_READ, fd, GpsHalSerialOnReadable);
    hal->asicFd = fd;
    return 1;
}

int GpsHalPlatfTTYOpen(GpsHal* hal, const char* path, s32 speed) {
    GpsHalLog(hal, "%s(\"%s\",%ld)\n", "GpsHalPlatfTTYOpen", path, (long)speed);
    speed_t sp;
    switch (speed) {
        case 9600:
            sp = B9600;
            break;
        case 19200:
            sp = B19200;
            break;
        case 38400:
            sp = B38400;
            break;
        case 57600:
            sp = B57600;
            break;
        case 115200:
            sp = B115200;
            break;
        case 230400:
            sp = B230400;
            break;
        case 460800:
            sp = B460800;
            break;
        default:
            GpsHalLog(hal, "Error identifying port speed.\n");
            return 0;
    }
    char rooted[256];
    int fd = open(GpsHalPath(path, rooted, sizeof rooted), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        GpsHalLog(hal, "Open error %d %s\n", errno, strerror(errno));
        return 0;
    }
    struct termios t;
    if (tcgetattr(fd, &t) != 0) {
        GpsHalLog(hal, "Error reading GPS serial port config");
        close(fd);
        return 0;
    }
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~OPOST;
    t.c_cflag &= ~(CSIZE | PARENB | HUPCL);
    t.c_cflag |= CS8 | CREAD | CLOCAL | CRTSCTS;
    t.c_lflag &= ~(ISIG | ICANON | ECHO | ECHONL | IEXTEN);
    t.c_cc[VTIME] = 1;
    t.c_cc[VMIN] = 0;
    cfsetispeed(&t, sp);
    cfsetospeed(&t, sp);
    tcflush(fd, TCIOFLUSH);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        GpsHalLog(hal, "Error configuring the GPS serial port\n");
        close(fd);
        return 0;
    }
    tcflush(fd, TCIOFLUSH);
    if (tcgetattr(fd, &t) != 0) GpsHalLog(hal, "Error reading back the port configuration.\n");
    zrgps_event_add(ZRGPS_EV_READ, fd, GpsHalSerialOnReadable);
    hal->asicFd = fd;
    GpsHalLog(hal, "%s(GPS: OPEN: %d)\n", "GpsHalPlatfTTYOpen", fd);
    return 1;
}

int GpsHalPlatfSerialClose(GpsHal* hal) {
    zrgps_event_del(ZRGPS_EV_READ, hal->asicFd, GpsHalSerialOnReadable);
    zrgps_event_del(ZRGPS_EV_WRITE, hal->asicFd, GpsHalSerialOnWritable);
    GpsHalSerialCloseHook(hal);
    if (hal->asicFd == -1) return 0;
    GpsHalLog(hal, "%s(GPS: CLOSE: %d)\n", "GpsHalPlatfSerialClose", hal->asicFd);
    close(hal->asicFd);
    hal->asicFd = -1;
    GpsHalSerialCloseHook(hal);
    return 1;
}

int GpsHalSerialOnReadable(GpsHal* hal, s32 fd, u32) {
    u32 free = GPSHAL_RX_BUF - GpsHalQueuedAsicBytes();
    u32 contiguous = (u32)(g_rx + GPSHAL_RX_BUF - g_rxWrite);
    u32 want = free < contiguous ? free : contiguous;
    if (want == 0) return 0;
    ssize_t n = read(fd, g_rxWrite, want);
    if (n < 0) return -1;
    if (n == 0) return 0;
    if (!GpsHalPostEvent(GPSHAL_EV_ASIC_DATA, g_rxWrite, (s16)n))
        printf("\n\nLost event data %p[%d]\n\n", (void*)g_rxWrite, (int)n);
    g_rxWrite += n;
    if (g_rxWrite == g_rx + GPSHAL_RX_BUF) g_rxWrite = g_rx;
    (void)hal;
    return (int)n;
}

namespace {
int write_step(GpsHal* hal) {
    u8 buf[GPSHAL_TX_STEP];
    u32 n = GpsHalRingBufPeek(&hal->writeRing, buf, sizeof buf);
    if (n == 0) return 0;
    ssize_t w = write(hal->asicFd, buf, n);
    if (w > 0) {
        GpsHalRingBufSkip(&hal->writeRing, (u32)w);
        return (int)w;
    }
    if (w == 0) {
        GpsHalLog(hal, "0 write to com port\n");
        return 0;
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
}
}  // namespace

void GpsHalSerialWrite(GpsHal* hal, const u8* bytes, u32 n) {
    if (n == 0) {
        GpsHalLog(hal, "Nothing to write!!\n");
        return;
    }
    if (GpsHalRingBufPut(&hal->writeRing, bytes, n) < n) GpsHalLog(hal, "No space left on write buffer\n");
    if (hal->asicFd < 0) return;  // no link: the bytes wait in the ring
    if (write_step(hal) < 0) {
        GpsHalLog(hal, "Unexpected error writting to the com port %d:%s\n", errno, strerror(errno));
        return;
    }
    if (hal->writeRing.count) zrgps_event_add(ZRGPS_EV_WRITE, hal->asicFd, GpsHalSerialOnWritable);
}

int GpsHalSerialOnWritable(GpsHal* hal, s32 fd, u32) {
    if (write_step(hal) < 0) {
        GpsHalLog(hal, "Unexpected error writting to the com port %d:%s\n", errno, strerror(errno));
        zrgps_event_del(ZRGPS_EV_WRITE, fd, GpsHalSerialOnWritable);
        return -1;
    }
    if (hal->writeRing.count == 0) zrgps_event_del(ZRGPS_EV_WRITE, fd, GpsHalSerialOnWritable);
    return 0;
}

void GpsHalSerialErrorsReset(void) {
    memset(&g_printed, 0, sizeof g_printed);
}

void GpsHalSerialErrorsLog(GpsHal* hal, const GpsHalLinkStats* s) {
    struct Item {
        const char* name;
        u32 now;
        u32* last;
    } items[] = {{"TXcrc", s->txCrc, &g_printed.txCrc},
                 {"TXseq", s->txSeq, &g_printed.txSeq},
                 {"RXcrc", s->rxCrc, &g_printed.rxCrc},
                 {"RXseq", s->rxSeq, &g_printed.rxSeq},
                 {"RXmal", s->rxMal, &g_printed.rxMal}};
    bool any = false;
    for (Item& it : items) {
        if (it.now == *it.last) continue;
        *it.last = it.now;
        GpsHalLog(hal, "%s%s %d", any ? ", " : "Serial_Errors: ", it.name, (int)it.now);
        any = true;
    }
    if (!any) return;
    GpsHalLog(hal, " TX%d[%d]  RX%d[%d]\n", (int)s->tx, (int)s->txBracket, (int)s->rx, (int)s->rxBracket);
    g_printed.tx = s->tx;
    g_printed.txBracket = s->txBracket;
    g_printed.rx = s->rx;
    g_printed.rxBracket = s->rxBracket;
}
