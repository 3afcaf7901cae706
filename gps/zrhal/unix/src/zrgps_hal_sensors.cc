// The phone's sensor records off the phone: a local stream socket under the platform root,
// named by the setting ZRGPS_SENSOR_SOCKET (a device path such as "/data/sensors.sock"),
// read as the records arrive and posted to the engine as sensor events. Nothing is opened
// unless the setting names a socket; a peer that is not there yet, or goes away, is tried
// again every second.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/platform.h"
#include "zrgps_hal.h"

namespace {

// Records as the engine API lays them out (its external sensor record, 1214 bytes).
enum { kRecordBytes = 1214, kPerEvent = 4, kSlots = 12 };

// A block handed to the engine stays put until its event is served: the slots outnumber
// the events the ring can hold. The head is the engine API's sensor block.
struct Slot {
    s16 count;
    const void* records;
};
struct Block {
    Slot head;
    u8 bytes[kPerEvent * kRecordBytes];
};
Block g_blocks[kSlots];
u32 g_next;

struct Source {
    GpsHal* hal = nullptr;
    int fd = -1;
    bool retrying = false;
    u8 partial[kRecordBytes];
    u32 have = 0;  // bytes of the record being read
    u32 posted = 0, lost = 0;
};
Source g_src;

int OnReadable(GpsHal*, s32, u32);
int OnRetry(GpsHal*, s32, u32);

void Close() {
    if (g_src.fd >= 0) {
        zrgps_event_del(ZRGPS_EV_READ, g_src.fd, OnReadable);
        close(g_src.fd);
        g_src.fd = -1;
    }
    // A record cut off by the peer's going away is dropped whole.
    g_src.have = 0;
}

void Retry() {
    if (!g_src.retrying) zrgps_event_add(ZRGPS_EV_PERIODIC, 1000, OnRetry);
    g_src.retrying = true;
}

bool Open() {
    const char* name = getenv("ZRGPS_SENSOR_SOCKET");
    if (!name || !*name) return false;
    const int fd = socket_local_client(name, ANDROID_SOCKET_NAMESPACE_FILESYSTEM, SOCK_STREAM);
    if (fd < 0) return false;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    g_src.fd = fd;
    g_src.have = 0;
    if (zrgps_event_add(ZRGPS_EV_READ, fd, OnReadable) != 0) {
        Close();
        return false;
    }
    GpsHalLog(g_src.hal, "Sensors: reading %s\n", name);
    return true;
}

void Post(const u8* recs, int n) {
    Block& b = g_blocks[g_next];
    g_next = (g_next + 1) % kSlots;
    memcpy(b.bytes, recs, size_t(n) * kRecordBytes);
    b.head.count = s16(n);
    b.head.records = b.bytes;
    if (GpsHalPostEvent(GPSHAL_EV_EXT_SENSOR, &b.head, s16(sizeof b.head))) {
        g_src.posted += u32(n);
    } else {
        g_src.lost += u32(n);
        GpsHalLog(g_src.hal, "Sensors: %d records lost, the event queue is full\n", n);
    }
}

int OnReadable(GpsHal*, s32, u32) {
    u8 buf[kPerEvent * kRecordBytes];
    // A few reads a pass, so that the events posted are served before the ring fills.
    for (int pass = 0; pass < 2; pass++) {
        // Whole records only: the first finishes the one already begun.
        const ssize_t r = read(g_src.fd, buf, sizeof buf - g_src.have);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            GpsHalLog(g_src.hal, "Sensors: the source closed\n");
            Close();
            Retry();
            return 0;
        }
        if (r < 0) return 0;
        u8 whole[kPerEvent * kRecordBytes];
        int n = 0;
        size_t at = 0;
        const size_t got = size_t(r);
        if (g_src.have) {
            const size_t take = kRecordBytes - g_src.have < got ? kRecordBytes - g_src.have : got;
            memcpy(g_src.partial + g_src.have, buf, take);
            g_src.have += u32(take);
            at = take;
            if (g_src.have < kRecordBytes) return 0;
            memcpy(whole, g_src.partial, kRecordBytes);
            n = 1;
            g_src.have = 0;
        }
        while (got - at >= kRecordBytes && n < kPerEvent) {
            memcpy(whole + size_t(n) * kRecordBytes, buf + at, kRecordBytes);
            at += kRecordBytes;
            ++n;
        }
        if (got > at) {
            memcpy(g_src.partial, buf + at, got - at);
            g_src.have = u32(got - at);
        }
        if (n > 0) Post(whole, n);
    }
    return 0;
}

int OnRetry(GpsHal*, s32, u32) {
    if (g_src.fd < 0 && Open()) {
        zrgps_event_del(ZRGPS_EV_PERIODIC, 1000, OnRetry);
        g_src.retrying = false;
    }
    return 0;
}

}  // namespace

void GpsHalSensorSourceStart(GpsHal* h) {
    g_src.hal = h;
    const char* name = getenv("ZRGPS_SENSOR_SOCKET");
    if (!name || !*name || g_src.fd >= 0) return;
    if (!Open()) Retry();
}

void GpsHalSensorSourceStop(GpsHal*) {
    if (g_src.retrying) zrgps_event_del(ZRGPS_EV_PERIODIC, 1000, OnRetry);
    g_src.retrying = false;
    Close();
}

u32 GpsHalSensorRecordsPosted(void) {
    return g_src.posted;
}
