// Machine base, initial transition, dispatch and the state-patch lookups.
#include <stdint.h>

#include "zrhsm.h"
#include "zrutl_log.h"

static void zrhsm_qhsm_hook(void) {}

const ZrHsmStatePatch* zrhsm_state_patch_table = nullptr;
u32 zrhsm_state_patch_count = 0;

u32 zrhsm_get_state_patch_table(const ZrHsmStatePatch** table) {
    *table = zrhsm_state_patch_table;
    return zrhsm_state_patch_count;
}

namespace {
const ZrHsmPatchPair* find_pairs(ZrHsmState handler) {
    const ZrHsmStatePatch* t;
    u32 n = zrhsm_get_state_patch_table(&t);
    if (n == 0 || !t) return nullptr;
    uintptr_t key = (uintptr_t)handler;
    s32 low = 0, high = (s32)n - 1;
    while (low <= high) {
        s32 mid = (low + high) / 2;
        uintptr_t a = (uintptr_t)t[mid].handler;
        if (a == key) return t[mid].pairs;
        if (a < key)
            low = mid + 1;
        else
            high = mid - 1;
    }
    return nullptr;
}

bool run_patch(const ZrHsmPatchPair* pair, ZrHsm* machine, const ZrHsmEvent* e, ZrHsmPseudoState* result) {
    u8 handled = 1;
    *result = pair->fn(machine, e, &handled);
    return handled != 0;
}
}  // namespace

bool ZrHsm::CallStatePatch(ZrHsmState handler, ZrHsm* machine, const ZrHsmEvent* e,
                           ZrHsmPseudoState* result) {
    const ZrHsmPatchPair* p = find_pairs(handler);
    if (!p || !e) return false;
    for (; p->fn; ++p)
        if (p->signal == e->signal) return run_patch(p, machine, e, result);
    return false;
}

bool ZrHsm::CallStatePatchAnySignal(ZrHsmState handler, ZrHsm* machine, const ZrHsmEvent* e,
                                    ZrHsmPseudoState* result) {
    *result = nullptr;
    const ZrHsmPatchPair* p = find_pairs(handler);
    if (!p) return false;
    for (; p->fn; ++p)
        if (!e || p->signal == e->signal) return run_patch(p, machine, e, result);
    return false;
}

ZrHsm::ZrHsm() : m_state(nullptr), m_source(nullptr) {
    CheckPatch(zrhsm_qhsm_hook);
}

ZrHsm::~ZrHsm() {}

ZrHsmPseudoState ZrHsm::Top(ZrHsm*, const ZrHsmEvent*) {
    return nullptr;
}

void ZrHsm::SetInitial(ZrHsmState initial) {
    m_state = &ZrHsm::Top;
    m_source = initial;
}

ZrHsmPseudoState ZrHsm::Call(ZrHsmState s, const ZrHsmEvent* e) {
    ZrHsmPseudoState r;
    if (CallStatePatch(s, this, e, &r)) return r;
    return s(this, e);
}

ZrHsmPseudoState ZrHsm::Trigger(ZrHsmState s, u8 reservedSignal) {
    // The pump builds the reserved events; it must exist before any machine runs.
    ZR_ASSERT(zrhsm_reserved_events != nullptr);
    const ZrHsmEvent* e = &zrhsm_reserved_events[reservedSignal];
    ZrHsmPseudoState r;
    if (CallStatePatchAnySignal(s, this, e, &r)) return r;
    return s(this, e);
}

ZrHsmState ZrHsm::Super(ZrHsmState s) {
    return reinterpret_cast<ZrHsmState>(Trigger(s, Q_EMPTY_SIG));
}

// Enters every state from below `from` down to the current state, outermost first.
void ZrHsm::EnterPathTo(ZrHsmState from) {
    ZrHsmState path[7];
    int n = 0;
    for (ZrHsmState t = m_state; t != from; t = Super(t)) {
        ZR_ASSERT(t != nullptr);
        ZR_ASSERT(n < 5);
        path[n++] = t;
    }
    while (n > 0) Trigger(path[--n], Q_ENTRY_SIG);
}

void ZrHsm::NestedInit() {
    for (;;) {
        ZrHsmState s = m_state;
        if (Trigger(s, Q_INIT_SIG) != nullptr || m_state == s) return;
        EnterPathTo(s);
    }
}

void ZrHsm::Init(const ZrHsmEvent* e) {
    ZR_ASSERT(m_state == &ZrHsm::Top && m_source != nullptr);
    ZrHsmState s = m_state;
    ZrHsmPseudoState r;
    if (!CallStatePatchAnySignal(m_source, this, e, &r)) m_source(this, e);
    EnterPathTo(s);
    NestedInit();
}

void ZrHsm::Dispatch(const ZrHsmEvent* e) {
    ZrHsmState saved = m_source;
    m_source = m_state;
    while (m_source) m_source = reinterpret_cast<ZrHsmState>(Call(m_source, e));
    m_source = saved;
}

bool ZrHsm::IsIn(ZrHsmState s) {
    for (ZrHsmState x = m_state; x != s; x = Super(x))
        if (!x) return false;
    return true;
}

void zrhsm_event_copy(ZrHsmEvent* destination, const ZrHsmEvent* source) {
    destination->signal = source->signal;
    destination->parameter = source->parameter;
}

void zrhsm_event_clear(ZrHsmEvent* event) {
    event->signal = 0;
    event->parameter = 0;
}
