// Two-ended pool allocator over the agent's work RAM: ordinary blocks grow up from the start,
// section-long tables grow down from the end, and memory goes back only by moving either end
// to a remembered mark. No headers and no free lists, so every call is a few compares.
#include "qw_internal.h"

namespace {
MalState m;

uintptr_t up4(uintptr_t v) {
    return (v + 3) & ~(uintptr_t)3;
}
uintptr_t down4(uintptr_t v) {
    return v & ~(uintptr_t)3;
}
// Rounded request, in 64 bits so that a size near 4 GiB cannot wrap to a small one.
uint64_t round_size(uint32_t size) {
    return ((uint64_t)size + 3) & ~(uint64_t)3;
}
bool tracing() {
    return (tqsG.flags & QW_F_TRACE_MAL) != 0;
}
}  // namespace

MalState mal_state(void) {
    return m;
}

void mal_create(void* address, uint32_t size) {
    if (tracing())
        QW_TRACE("Tollway: mal_create size 0x%08x memory_position 0x%08x\n", size,
                 (uint32_t)(uintptr_t)address);
    uintptr_t a = (uintptr_t)address;
    m.start = up4(a);
    m.finish = down4(a + size);
    if (m.finish < m.start) m.finish = m.start;
    m.curr_start = m.start;
    m.curr_finish = m.finish;
}

void* mal_allocate(uint32_t size) {
    uint64_t s = round_size(size);
    if (tracing())
        QW_TRACE("Tollway: mal_allocate size 0x%08x curr_start 0x%08x curr_finish 0x%08x\n", (uint32_t)s,
                 (uint32_t)(m.curr_start - m.start), (uint32_t)(m.finish - m.curr_finish));
    if (s > m.curr_finish - m.curr_start) {
        tqsG.lastError = QW_ERR_NO_MEMORY;
        QW_TRACE("Tollway: Not enough memory\n");
        return nullptr;
    }
    void* p = (void*)m.curr_start;
    m.curr_start += (uintptr_t)s;
    return p;
}

void* mal_allocate_from_end(uint32_t size) {
    uint64_t s = round_size(size);
    if (tracing())
        QW_TRACE(
            "Tollway: mal_allocate_from_end. request size 0x%08x size 0x%08x curr_start 0x%08x curr_finish "
            "0x%08x\n",
            size, (uint32_t)s, (uint32_t)(m.curr_start - m.start), (uint32_t)(m.finish - m.curr_finish));
    if (s > m.curr_finish - m.curr_start) {
        tqsG.lastError = QW_ERR_NO_MEMORY;
        QW_TRACE("Tollway: Not enough memory [0x%08x]\n", QW_ERR_NO_MEMORY);
        return nullptr;
    }
    m.curr_finish -= (uintptr_t)s;
    return (void*)m.curr_finish;
}

void mal_free_all(void) {
    if (tracing())
        QW_TRACE("Tollway: mal_free_all curr_start 0x%08x curr_finish 0x%08x\n",
                 (uint32_t)(m.curr_start - m.start), (uint32_t)(m.finish - m.curr_finish));
    m.curr_start = m.start;
    m.curr_finish = m.finish;
}

void mal_free_to_start(void) {
    if (tracing())
        QW_TRACE("Tollway: mal_free_to_start curr_start 0x%08x\n", (uint32_t)(m.curr_start - m.start));
    m.curr_start = m.start;
}

void mal_free_to_finish(void) {
    if (tracing())
        QW_TRACE("Tollway: mal_free_to_finish curr_finish 0x%08x\n", (uint32_t)(m.finish - m.curr_finish));
    m.curr_finish = m.finish;
}

// A position outside [start, curr_finish] is refused: below start it would hand out memory
// that is not the pool's.
static bool move_start(uintptr_t pos) {
    if (pos > m.curr_finish || pos < m.start) return false;
    m.curr_start = up4(pos);
    if (m.curr_start > m.curr_finish) m.curr_start = m.curr_finish;
    return true;
}

void mal_free_start(void* position) {
    uintptr_t pos = (uintptr_t)position;
    if (pos <= m.curr_finish && pos >= m.start && tracing())
        QW_TRACE("Tollway: mal_free_start curr_start 0x%08x pos 0x%08x\n", (uint32_t)(m.curr_start - m.start),
                 (uint32_t)(m.curr_start - pos));
    move_start(pos);
}

int mal_set_free_start(void* position) {
    uintptr_t pos = (uintptr_t)position;
    if (tracing())
        QW_TRACE("Tollway: mal_set_free_start curr_start 0x%08x pos 0x%08x\n",
                 (uint32_t)(m.curr_start - m.start), (uint32_t)(m.curr_start - pos));
    return move_start(pos) ? 1 : 0;
}

void mal_set_free_finish(void* position) {
    uintptr_t pos = (uintptr_t)position;
    if (tracing())
        QW_TRACE("Tollway: mal_set_free_finish curr_finish 0x%08x curr_start 0x%08x pos 0x%08x\n",
                 (uint32_t)(m.finish - m.curr_finish), (uint32_t)(m.curr_start - m.start), (uint32_t)pos);
    // Above finish would give out memory past the pool.
    if (pos < m.curr_start || pos > m.finish) return;
    m.curr_finish = up4(pos);
    if (m.curr_finish > m.finish) m.curr_finish = m.finish;
}

void region_create(void* address, uint32_t size) {
    if (!address || size == 0) {
        m.region_start = m.region_finish = m.region_curr = 0;
        return;
    }
    uintptr_t a = (uintptr_t)address;
    m.region_start = up4(a);
    m.region_finish = down4(a + size);
    if (m.region_finish < m.region_start) m.region_finish = m.region_start;
    m.region_curr = m.region_start;
}

void* region_allocate(uint32_t size) {
    if (!m.region_start) return mal_allocate(size);
    uint64_t s = round_size(size);
    if (m.region_curr <= m.region_finish && s <= m.region_finish - m.region_curr) {
        void* p = (void*)m.region_curr;
        m.region_curr += (uintptr_t)s;
        return p;
    }
    // Once the region has overrun every later call goes to the pool.
    m.region_curr = m.region_finish + 1;
    return mal_allocate(size);
}

void* mal_allocate_fwd(uint32_t size) {
    return mal_allocate(size);
}
int mal_set_free_start_fwd(void* position) {
    return mal_set_free_start(position);
}
