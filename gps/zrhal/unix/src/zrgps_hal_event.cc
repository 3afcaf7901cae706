// The single event loop (select over a table of 32 sources) and the HAL event ring.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/select.h>

#include "platform/platform.h"
#include "zrgps_hal.h"

namespace {

struct Source {
    u32 flags;
    s32 value;
    ZrgpsEventCb cb;
    u32 start;
};

enum { kSources = 32, kRing = 10 };

Source g_sources[kSources];
u32 g_count;
bool g_inPass;
bool g_compact;
u32 g_registered;  // signals 1..31
volatile sig_atomic_t g_pending;
sigset_t g_savedMask;
u32 g_cachedMs;

GpsHalEvent g_ring[kRing];
u32 g_ringCount, g_ringWrite, g_ringRead;
u32 g_queuedAsicBytes;

void on_signal(int sig) {
    g_pending = g_pending | (sig_atomic_t)(1u << sig);
}

sigset_t registered_set() {
    sigset_t s;
    sigemptyset(&s);
    for (int i = 1; i < 32; ++i)
        if (g_registered & (1u << i)) sigaddset(&s, i);
    return s;
}

void compact() {
    u32 w = 0;
    for (u32 i = 0; i < g_count; ++i)
        if (g_sources[i].flags) g_sources[w++] = g_sources[i];
    for (u32 i = w; i < g_count; ++i) g_sources[i] = Source{};
    g_count = w;
}

int tick_cb(GpsHal*, s32, u32) {
    GpsHalPostEvent(GPSHAL_EV_TICK, nullptr, 0);
    return 0;
}

}  // namespace

u32 GpsHalGetTimeMs(void) {
    g_cachedMs = (u32)platform_monotonic_ms();
    return g_cachedMs;
}

u32 GpsHalGetCachedTimeMs(void) {
    return g_cachedMs;
}

void zrgps_event_init(void) {
    memset(g_sources, 0, sizeof g_sources);
    g_count = 0;
    g_inPass = g_compact = false;
    g_registered = 0;
    g_pending = 0;
    g_ringCount = g_ringWrite = g_ringRead = 0;
    g_queuedAsicBytes = 0;
    sigprocmask(SIG_SETMASK, nullptr, &g_savedMask);
}

void zrgps_event_deinit(void) {
    for (int i = 1; i < 32; ++i)
        if (g_registered & (1u << i)) signal(i, SIG_DFL);
    g_registered = 0;
    sigprocmask(SIG_SETMASK, &g_savedMask, nullptr);
}

u32 zrgps_event_count(void) {
    return g_count;
}

int zrgps_event_add(u32 flags, s32 value, ZrgpsEventCb cb) {
    for (u32 i = 0; i < g_count; ++i) {
        Source& s = g_sources[i];
        if ((s.flags & flags) == flags && s.value == value && s.cb == cb) {
            if (flags & ZRGPS_EV_PERIODIC) s.start = GpsHalGetTimeMs();
            return 0;
        }
    }
    if (g_count >= kSources) return -1;
    if ((flags & ZRGPS_EV_SIGNAL) && (value < 1 || value > 31)) return -1;
    Source& s = g_sources[g_count];
    s.flags = flags;
    s.value = value;
    s.cb = cb;
    s.start = (flags & ZRGPS_EV_PERIODIC) ? GpsHalGetTimeMs() : 0;
    if (flags & ZRGPS_EV_SIGNAL) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(value, &sa, nullptr);
        g_registered |= 1u << value;
    }
    // Signals are delivered only inside select.
    sigset_t set = registered_set();
    sigprocmask(SIG_BLOCK, &set, nullptr);
    ++g_count;
    return 0;
}

int zrgps_event_del(u32 flags, s32 value, ZrgpsEventCb cb) {
    int emptied = 0;
    for (u32 i = 0; i < g_count; ++i) {
        Source& s = g_sources[i];
        if (s.flags && (s.flags & flags) == flags && s.value == value && (!cb || s.cb == cb)) {
            s.flags &= ~flags;
            if (!s.flags) ++emptied;
        }
    }
    bool sig = (flags & ZRGPS_EV_SIGNAL) && value >= 1 && value <= 31;
    if (sig) {
        signal(value, SIG_DFL);
        g_registered &= ~(1u << value);
    }
    if (emptied) {
        if (g_inPass)
            g_compact = true;
        else
            compact();
    }
    if (sig) {
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, value);
        sigprocmask(SIG_UNBLOCK, &one, nullptr);
    }
    return emptied;
}

GpsHalEvent* zrgps_event_loop_once(GpsHal* hal) {
    u32 noted = g_count;
    g_inPass = true;
    u32 now = GpsHalGetTimeMs();
    s64 bound = 2147483647;
    bool periodic = false;
    for (u32 i = 0; i < noted; ++i) {
        const Source& s = g_sources[i];
        if (!(s.flags & ZRGPS_EV_PERIODIC)) continue;
        s64 left = (s64)(s32)(s.start + (u32)s.value - now);
        if (left < 0) left = 0;
        if (!periodic || left < bound) bound = left;
        periodic = true;
    }
    // The clock may run faster than real time in tests. Rounded up, so that a pass never
    // ends before its timer is due (the tick period restarts with every pass).
    double real = (double)bound * 1000.0 / platform_time_scale();
    if (real > 2147483647000.0) real = 2147483647000.0;
    s64 realUs = (s64)real;
    if ((double)realUs < real) ++realUs;
    struct timeval tv;
    tv.tv_sec = (time_t)(realUs / 1000000);
    tv.tv_usec = (suseconds_t)(realUs % 1000000);

    fd_set rd, wr, ex;
    FD_ZERO(&rd);
    FD_ZERO(&wr);
    FD_ZERO(&ex);
    bool useR = false, useW = false, useE = false;
    int width = 0;
    for (u32 i = 0; i < noted; ++i) {
        const Source& s = g_sources[i];
        if (!(s.flags & (ZRGPS_EV_READ | ZRGPS_EV_WRITE | ZRGPS_EV_EXCEPT))) continue;
        if (s.value < 0 || s.value >= FD_SETSIZE) continue;
        if (s.flags & ZRGPS_EV_READ) FD_SET(s.value, &rd), useR = true;
        if (s.flags & ZRGPS_EV_WRITE) FD_SET(s.value, &wr), useW = true;
        if (s.flags & ZRGPS_EV_EXCEPT) FD_SET(s.value, &ex), useE = true;
        if (s.value + 1 > width) width = s.value + 1;
    }
    sigset_t regs = registered_set(), prev;
    sigprocmask(SIG_UNBLOCK, &regs, &prev);
    int ready = select(width, useR ? &rd : nullptr, useW ? &wr : nullptr, useE ? &ex : nullptr, &tv);
    int err = errno;
    sigprocmask(SIG_SETMASK, &prev, nullptr);
    if (ready < 0 && err != EINTR) {
        GpsHalLog(hal, "Event loop error %d (%s)\n", err, strerror(err));
        fflush(nullptr);
    }
    now = GpsHalGetTimeMs();
    for (u32 i = 0; i < noted; ++i) {
        Source& s = g_sources[i];
        if (!s.cb) continue;
        if (s.flags == ZRGPS_EV_PERIODIC) {
            if (now - s.start >= (u32)s.value) {
                s.start = now;
                s.cb(hal, s.value, ZRGPS_EV_PERIODIC);
            }
            continue;
        }
        if ((s.flags & ZRGPS_EV_SIGNAL) && s.value >= 1 && s.value <= 31 && (g_pending & (1u << s.value))) {
            g_pending = g_pending & ~(sig_atomic_t)(1u << s.value);
            s.cb(hal, s.value, ZRGPS_EV_SIGNAL);
        }
        if (ready > 0 && s.value >= 0 && s.value < FD_SETSIZE) {
            if ((s.flags & ZRGPS_EV_READ) && useR && FD_ISSET(s.value, &rd))
                s.cb(hal, s.value, ZRGPS_EV_READ);
            if ((s.flags & ZRGPS_EV_WRITE) && useW && FD_ISSET(s.value, &wr))
                s.cb(hal, s.value, ZRGPS_EV_WRITE);
            if ((s.flags & ZRGPS_EV_EXCEPT) && useE && FD_ISSET(s.value, &ex))
                s.cb(hal, s.value, ZRGPS_EV_EXCEPT);
        }
    }
    if (g_compact) {
        compact();
        g_compact = false;
    }
    g_inPass = false;
    return GpsHalTakeEvent();
}

GpsHalEvent* zrgps_event_wait(GpsHal* hal, u32 ms) {
    zrgps_event_add(ZRGPS_EV_PERIODIC, (s32)ms, tick_cb);
    GpsHalEvent* e = zrgps_event_loop_once(hal);
    zrgps_event_del(ZRGPS_EV_PERIODIC, (s32)ms, tick_cb);
    return e;
}

int GpsHalNextEvent(GpsHal* hal, GpsHalEvent* out, u32 ms) {
    GpsHalEvent* e = GpsHalTakeEvent();
    if (!e) e = zrgps_event_wait(hal, ms);
    if (!e) return -1;
    *out = *e;
    return 0;
}

GpsHalEvent* GpsHalPostEvent(u32 kind, void* data, s16 length) {
    if (g_ringCount >= kRing) return nullptr;
    GpsHalEvent* e = &g_ring[g_ringWrite];
    e->kind = kind;
    e->data = data;
    e->length = length;
    g_ringWrite = (g_ringWrite + 1) % kRing;
    ++g_ringCount;
    if (kind == GPSHAL_EV_ASIC_DATA) g_queuedAsicBytes += (u16)length;
    return e;
}

GpsHalEvent* GpsHalTakeEvent(void) {
    if (!g_ringCount) return nullptr;
    GpsHalEvent* e = &g_ring[g_ringRead];
    g_ringRead = (g_ringRead + 1) % kRing;
    --g_ringCount;
    if (e->kind == GPSHAL_EV_ASIC_DATA) g_queuedAsicBytes -= (u16)e->length;
    return e;
}

u32 GpsHalQueuedAsicBytes(void) {
    return g_queuedAsicBytes;
}
