// Millisecond timers, linked in their owner's list while armed.
#include "zrhsm.h"
#include "zrutl_log.h"

// Mode 0 means the timer is in no list, and both Arm and Disarm decide by it, so it must be set
// before either runs.
ZrHsmTimer::ZrHsmTimer()
    : m_prev(nullptr),
      m_next(nullptr),
      m_period(0),
      m_start(0),
      m_mode(0),
      m_signal(0),
      m_parameter(0),
      m_owner(nullptr) {}

void ZrHsmTimer::Arm(ZrHsmActive* owner, u8 signal, u8 parameter, u32 period, u8 mode) {
    ZR_ASSERT(m_mode <= 2 && owner != nullptr);
    // Re-arming for another owner first leaves the old owner's list.
    if (m_mode != 0 && m_owner != owner) Disarm();
    m_owner = owner;
    ZR_ASSERT(zrutl_log != nullptr);
    m_signal = signal;
    m_parameter = parameter;
    m_period = period;
    // The clock is the cached one, so the period counts from its last update, not from the instant
    // of this call.
    m_start = zrutl_log->TimeMs();
    // An armed timer keeps its place and only gets new values. Linking a list head a second time
    // would make its m_next point to itself.
    if (m_mode == 0) {
        m_prev = nullptr;
        m_next = owner->m_timers;
        if (owner->m_timers) owner->m_timers->m_prev = this;
        owner->m_timers = this;
    }
    m_mode = mode;
}

void ZrHsmTimer::FireIn(ZrHsmActive* owner, u8 signal, u8 parameter, u32 delayMs) {
    Arm(owner, signal, parameter, delayMs, 1);
}

void ZrHsmTimer::FireEvery(ZrHsmActive* owner, u8 signal, u8 parameter, u32 periodMs) {
    Arm(owner, signal, parameter, periodMs, 2);
}

void ZrHsmTimer::Disarm() {
    if (m_mode == 0 || !m_owner) return;
    ZR_ASSERT(m_mode == 1 || m_mode == 2);
    // The head has no predecessor, so the owner's pointer moves on instead; elsewhere the two
    // neighbours are joined.
    if (m_owner->m_timers == this) {
        m_owner->m_timers = m_next;
        if (m_next) m_next->m_prev = nullptr;
    } else {
        if (m_next) m_next->m_prev = m_prev;
        if (m_prev) m_prev->m_next = m_next;
    }
    m_prev = m_next = nullptr;
    m_mode = 0;
}
