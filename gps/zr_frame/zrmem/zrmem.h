// Static memory pools: the engine never uses the heap. Each object kind has one array of
// fixed-size elements with a 32-bit use bitmap. Exhaustion is not fatal: the caller gets
// null and "OOM(%d)" is logged under code 4.
//
// Element sizes are those of the 32-bit phone scaled by the pointer size, so that the
// same objects fit on a 64-bit host; each object's file checks that it fits its pool.
#pragma once

#include "zr_types.h"

enum {
    ZRMEM_POOL_EVENT_PUMP = 1,
    ZRMEM_POOL_REQUEST = 3,
    ZRMEM_POOL_SETTINGS = 4,
    ZRMEM_POOL_ENGINE = 6,
    ZRMEM_POOL_POSENG = 7,
    ZRMEM_POOL_LOG = 8,
};

#define ZRMEM_SCALED(n) ((u32)((n) * sizeof(void*) / 4))
#define ZRMEM_SIZE_EVENT_PUMP ZRMEM_SCALED(244)
#define ZRMEM_SIZE_REQUEST ZRMEM_SCALED(156)
#define ZRMEM_SIZE_SETTINGS ZRMEM_SCALED(240)
#define ZRMEM_SIZE_ENGINE ZRMEM_SCALED(312)
#define ZRMEM_SIZE_POSENG ZRMEM_SCALED(160560)
#define ZRMEM_SIZE_LOG ZRMEM_SCALED(384)
enum { ZRMEM_REQUESTS_MAX = 6 };

struct ZrMemPool {
    u32 id;  // 0 ends a pool list
    u8* elements;
    u16 count;  // at most 32
    u32 size;
    u32 inUse;
};

typedef void* (*ZrMemAllocFn)(u32 size);
typedef void (*ZrMemFreeFn)(void* p);

void zrmem_init(void);
ZrMemPool* zrmem_engine_pools(void);
ZrMemPool* zrmem_pe_pools(void);
void* zrmem_alloc(u32 id, u32 size, ZrMemAllocFn fn);
void zrmem_free(u32 id, void* p, ZrMemFreeFn fn);
ZrMemPool* zrmem_find_pool(u32 id);
void* zrmem_pool_alloc(u32 id);
void zrmem_pool_free(u32 id, void* p);
