/*
 * Hands out fixed-size elements of static arrays, one pool for each object kind. An allocation
 * finds its pool by id through the registered lists, takes the lowest free bit of the bitmap and
 * fills the bytes asked for; a free finds the element by its address and clears that bit.
 * zrmem_init has to run first, because until then no list is registered and lookups give null.
 */
#include "zrmem.h"

#include <string.h>

#include "zrutl_log.h"

namespace {

alignas(16) u8 g_pump[1][ZRMEM_SIZE_EVENT_PUMP];
alignas(16) u8 g_requests[ZRMEM_REQUESTS_MAX][ZRMEM_SIZE_REQUEST];
alignas(16) u8 g_settings[1][ZRMEM_SIZE_SETTINGS];
alignas(16) u8 g_engine[1][ZRMEM_SIZE_ENGINE];
alignas(16) u8 g_poseng[1][ZRMEM_SIZE_POSENG];
alignas(16) u8 g_log[1][ZRMEM_SIZE_LOG];

ZrMemPool g_list0[] = {{0, nullptr, 0, 0, 0}};
ZrMemPool g_engineList[] = {
    {ZRMEM_POOL_EVENT_PUMP, &g_pump[0][0], 1, ZRMEM_SIZE_EVENT_PUMP, 0},
    {0, nullptr, 0, 0, 0},
};
ZrMemPool g_peList[] = {
    {ZRMEM_POOL_REQUEST, &g_requests[0][0], ZRMEM_REQUESTS_MAX, ZRMEM_SIZE_REQUEST, 0},
    {ZRMEM_POOL_SETTINGS, &g_settings[0][0], 1, ZRMEM_SIZE_SETTINGS, 0},
    {ZRMEM_POOL_ENGINE, &g_engine[0][0], 1, ZRMEM_SIZE_ENGINE, 0},
    {ZRMEM_POOL_POSENG, &g_poseng[0][0], 1, ZRMEM_SIZE_POSENG, 0},
    {ZRMEM_POOL_LOG, &g_log[0][0], 1, ZRMEM_SIZE_LOG, 0},
    {0, nullptr, 0, 0, 0},
};

ZrMemPool* g_lists[3] = {nullptr, nullptr, nullptr};

}  // namespace

ZrMemPool* zrmem_engine_pools(void) {
    // Forgets every allocation in the list, so a call while objects are still in use lets their
    // memory be handed out again.
    for (ZrMemPool* p = g_engineList; p->id; ++p) p->inUse = 0;
    return g_engineList;
}

ZrMemPool* zrmem_pe_pools(void) {
    for (ZrMemPool* p = g_peList; p->id; ++p) p->inUse = 0;
    return g_peList;
}

void zrmem_init(void) {
    g_lists[0] = g_list0;
    g_lists[1] = zrmem_engine_pools();
    g_lists[2] = zrmem_pe_pools();
}

ZrMemPool* zrmem_find_pool(u32 id) {
    for (ZrMemPool* list : g_lists) {
        if (!list) continue;
        for (ZrMemPool* p = list; p->id; ++p)
            if (p->id == id) return p;
    }
    return nullptr;
}

void* zrmem_pool_alloc(u32 id) {
    ZrMemPool* p = zrmem_find_pool(id);
    if (!p) return nullptr;
    for (u32 i = 0; i < p->count; ++i) {
        // Bit i stands for element i: with inUse at binary 101, element 1 is returned and inUse
        // becomes 111.
        if (!(p->inUse & (1u << i))) {
            p->inUse |= 1u << i;
            return p->elements + i * p->size;
        }
    }
    return nullptr;
}

void zrmem_pool_free(u32 id, void* ptr) {
    ZrMemPool* p = zrmem_find_pool(id);
    if (!p || !ptr) return;
    for (u32 i = 0; i < p->count; ++i) {
        // Only the exact start of an element matches; another pointer changes nothing.
        if (p->elements + i * p->size == (u8*)ptr) {
            p->inUse &= ~(1u << i);
            return;
        }
    }
}

void* zrmem_alloc(u32 id, u32 size, ZrMemAllocFn fn) {
    // The engine's objects must come from its own pools.
    ZR_ASSERT(fn == nullptr);
    ZrMemPool* p = zrmem_find_pool(id);
    // A request larger than the pool's elements would be filled beyond them.
    void* e = (p && size <= p->size) ? zrmem_pool_alloc(id) : nullptr;
    if (!e) {
        if (zrutl_log_enabled(4)) zrutl_log->Printf(4, "OOM(%d)\n", (int)id);
        return nullptr;
    }
    // Only the requested bytes are filled, and not with zeros, so the new owner must set its
    // fields itself.
    memset(e, 0xA5, size);
    return e;
}

void zrmem_free(u32 id, void* p, ZrMemFreeFn fn) {
    if (fn) {
        fn(p);
        return;
    }
    zrmem_pool_free(id, p);
}
