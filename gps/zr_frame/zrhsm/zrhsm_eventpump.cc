// The event pump: one turn fires due timers, then delivers queued events run to
// completion, lowest priority number first, and answers the delay to the next timer.
#include <new>

#include "zrhsm.h"
#include "zrmem.h"
#include "zrutl_log.h"

static_assert(sizeof(ZrHsmEventPump) <= ZRMEM_SIZE_EVENT_PUMP, "the event pump must fit memory pool 1");

const ZrHsmEvent* zrhsm_reserved_events = nullptr;

static const ZrHsmEvent kReserved[4] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};

ZrHsmEventPump::ZrHsmEventPump() {
    zrhsm_reserved_events = kReserved;
    for (ZrHsmActive*& s : m_slots) s = nullptr;
}

void ZrHsmEventPump::Add(ZrHsmActive* object) {
    ZR_ASSERT(object->Priority() <= 60);
    m_slots[object->Priority()] = object;
}

void ZrHsmEventPump::Remove(ZrHsmActive* object) {
    ZR_ASSERT(object->Priority() <= 60);
    m_slots[object->Priority()] = nullptr;
}

s16 ZrHsmEventPump::FindReady() const {
    for (s16 i = 0; i < ZRHSM_PRIORITIES; ++i)
        if (m_slots[i] && m_slots[i]->m_queue.ReadyFlags()) return i;
    return -1;
}

u32 ZrHsmEventPump::Run() {
    ZR_ASSERT(zrutl_log != nullptr);
    zrutl_log->UpdateClock();
    for (ZrHsmActive* a : m_slots)
        if (a) a->TickTimers();
    for (s16 i = FindReady(); i != -1; i = FindReady()) {
        ZrHsmActive* a = m_slots[i];
        ZrHsmEvent e = a->m_queue.Get();
        a->Dispatch(&e);
    }
    zrutl_log->UpdateClock();
    u32 next = ZRHSM_NO_TIMEOUT_MS;
    for (ZrHsmActive* a : m_slots) {
        if (!a) continue;
        u32 t = a->GetNextTimeoutMs();
        if (t < next) next = t;
    }
    return next;
}
