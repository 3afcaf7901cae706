// The scaled clock: tests run it faster than real time with PLATFORM_TIME_SCALE.
#include <errno.h>
#include <time.h>

#include "internal.h"

namespace {

// Provides clocks, sleeps and timed waits that run at a configurable multiple of real time. The
// first clock read fixes one pair of real start times, and later reads stretch the distance from
// it. Sleeps and waits go the other way, dividing the requested time by the scale before asking
// the kernel.
struct Base {
    uint64_t real_mono_ns;
    uint64_t real_wall_ns;
};

uint64_t now_ns(clockid_t c) {
    struct timespec ts;
    clock_gettime(c, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

const Base& base() {
    // A function-local static is initialised once even when several threads arrive together, so
    // they all share one start.
    static const Base b = {now_ns(CLOCK_MONOTONIC), now_ns(CLOCK_REALTIME)};
    return b;
}

// Scaled time goes from the process's first clock read; before that it equals real time.
uint64_t scaled(uint64_t real_now, uint64_t real_base) {
    double s = platform_time_scale();
    if (s == 1.0) return real_now;
    // With scale 10, a start of 5 s and a real time of 7 s give 5 + 2 * 10 = 25 s.
    return real_base + (uint64_t)((double)(real_now - real_base) * s);
}

}  // namespace

extern "C" uint64_t platform_monotonic_ns(void) {
    // The start must be taken before the current time, or the first unsigned difference could wrap
    // below zero.
    const Base& b = base();
    return scaled(now_ns(CLOCK_MONOTONIC), b.real_mono_ns);
}

extern "C" uint64_t platform_monotonic_ms(void) {
    return platform_monotonic_ns() / 1000000ull;
}

extern "C" int platform_clock_gettime(clockid_t clk, struct timespec* ts) {
    const Base& b = base();
    uint64_t ns;
    if (clk == CLOCK_REALTIME)
        ns = scaled(now_ns(CLOCK_REALTIME), b.real_wall_ns);
    else if (clk == CLOCK_MONOTONIC || clk == CLOCK_BOOTTIME || clk == CLOCK_MONOTONIC_RAW)
        ns = scaled(now_ns(CLOCK_MONOTONIC), b.real_mono_ns);
    else
        return clock_gettime(clk, ts);
    ts->tv_sec = (time_t)(ns / 1000000000ull);
    ts->tv_nsec = (long)(ns % 1000000000ull);
    return 0;
}

extern "C" void platform_sleep_ns(uint64_t ns) {
    uint64_t real = (uint64_t)((double)ns / platform_time_scale());
    struct timespec ts = {(time_t)(real / 1000000000ull), (long)(real % 1000000000ull)};
    // nanosleep writes the time left back into ts, so a signal resumes the sleep instead of
    // restarting it.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

extern "C" void platform_sleep_ms(uint32_t ms) {
    platform_sleep_ns((uint64_t)ms * 1000000ull);
}

extern "C" int platform_cond_init(pthread_cond_t* cond) {
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    // The waits below compute their deadline on the monotonic clock, so the condition must use
    // that clock too; the default is the realtime clock.
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    int r = pthread_cond_init(cond, &a);
    pthread_condattr_destroy(&a);
    return r;
}

extern "C" int platform_cond_timedwait_ms(pthread_cond_t* cond, pthread_mutex_t* mutex, uint32_t ms) {
    uint64_t real = (uint64_t)((double)ms * 1000000.0 / platform_time_scale());
    // The deadline uses the real clock because the kernel compares it with that. At scale 10, 500
    // ms of platform time becomes 50 ms here.
    uint64_t deadline = now_ns(CLOCK_MONOTONIC) + real;
    struct timespec ts = {(time_t)(deadline / 1000000000ull), (long)(deadline % 1000000000ull)};
    return pthread_cond_timedwait(cond, mutex, &ts);
}
