// Active objects: a machine with its own queue, priority and timers.
#include "zrhsm.h"
#include "zrutl_log.h"

static void zrhsm_active_hook(void) {}

ZrHsmActive::ZrHsmActive(const char* name, u32 code) : ZrHsmActive(name, -1, code) {}

ZrHsmActive::ZrHsmActive(const char* name, s32 index, u32 code) : m_priority(0), m_timers(nullptr) {
    CheckPatch(zrhsm_active_hook);
    m_trace.Init(name, index, code);
    m_queue.Init(nullptr, 0);
}

ZrHsmActive::~ZrHsmActive() {}

void ZrHsmActive::Start(u8 priority, ZrHsmEvent* storage, u32 n, const ZrHsmEvent* e) {
    ZR_ASSERT(priority <= 60);
    m_priority = priority;
    m_queue.Init(storage, n);
    Init(e);
}

static u32 zrhsm_now_ms() {
    // Timers count on the log record's cached clock.
    ZR_ASSERT(zrutl_log != nullptr);
    return zrutl_log->TimeMs();
}

void ZrHsmActive::TickTimers() {
    u32 now = zrhsm_now_ms();
    for (ZrHsmTimer* t = m_timers; t;) {
        ZrHsmTimer* next = t->m_next;
        if (now - t->m_start > t->m_period) {
            ZR_ASSERT(m_queue.PostFifo(t->m_signal, t->m_parameter) == 1);
            if (t->m_mode == 2)
                t->m_start += t->m_period;
            else if (t->m_mode == 1)
                t->Disarm();
            else
                ZR_ASSERT(0);
        }
        t = next;
    }
}

u32 ZrHsmActive::GetNextTimeoutMs() {
    if (!m_timers) return ZRHSM_NO_TIMEOUT_MS;
    u32 now = zrhsm_now_ms();
    s32 smallest = 99999999;
    for (ZrHsmTimer* t = m_timers; t; t = t->m_next) {
        s32 r = (s32)(t->m_start + t->m_period - now);
        if (r == 0) return 2;
        if (r < 0) return 1;
        if (r < smallest) smallest = r;
    }
    return (u32)smallest + 1;
}
