/* Buffer pools, queues, the OS layer lock and its error report. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "gki_int.h"
#include "platform/platform.h"

typedef struct {
    UINT16 size;
    UINT16 count;
    UINT8 restricted;
} tGKI_POOL_CFG;

/* The configured pools; slot 8 is left free for a pool created at run time. */
static const tGKI_POOL_CFG gki_pool_cfg[GKI_NUM_FIXED_BUF_POOLS] = {
    {64, 48, 0},    {288, 26, 0}, {660, 45, 0}, {1712, 100, 0},
    {49152, 20, 0}, {748, 64, 1}, {268, 60, 1}, {9472, 2, 1},
};

static UINT32 gki_stride(UINT16 size) {
    UINT32 s = ((UINT32)size + 3u) & ~3u;
    /* header, user area, magic trailer; kept 8-byte aligned for the header's pointer */
    return (GKI_HDR_SIZE + s + 4u + 7u) & ~7u;
}

static void gki_write_magic(tGKI_BUF_HDR* h, UINT16 size) {
    UINT8* t = (UINT8*)GKI_USER_OF(h) + size;
    UINT32 m = GKI_BUF_MAGIC;
    memcpy(t, &m, 4);
}

static void gki_init_free_queue(UINT8 id, UINT8* mem) {
    tGKI_POOL_SLOT* s = &gki_cb.pools[id];
    s->start = mem;
    s->end = mem + (size_t)s->pool.total * s->stride;
    tGKI_BUF_HDR* prev = NULL;
    s->pool.first = NULL;
    for (UINT16 i = 0; i < s->pool.total; i++) {
        tGKI_BUF_HDR* h = (tGKI_BUF_HDR*)(mem + (size_t)i * s->stride);
        h->next = NULL;
        h->pool_id = id;
        h->owner_task = GKI_OWNER_FREE;
        h->status = GKI_BUF_FREE;
        h->type = 0;
        gki_write_magic(h, s->pool.size);
        if (prev != NULL)
            prev->next = h;
        else
            s->pool.first = h;
        prev = h;
    }
    s->pool.last = prev;
    s->pool.in_use = 0;
    s->pool.max_in_use = 0;
}

/* First take from a pool: its whole block comes from the heap. Called under the lock. */
static BOOLEAN gki_alloc_free_queue(UINT8 id) {
    tGKI_POOL_SLOT* s = &gki_cb.pools[id];
    printf("\ngki_alloc_free_queue in, id:%d \n", id);
    UINT8* mem = (UINT8*)GKI_os_malloc((UINT32)s->pool.total * s->stride);
    if (mem == NULL) {
        GKI_exception(GKI_ERROR_BUF_SIZE_TOOBIG, "gki_alloc_free_queue: Not enough memory");
        printf("\ngki_alloc_free_queue out failed, id:%d\n", id);
        return FALSE;
    }
    printf("\ngki_alloc_free_queue calling  gki_init_free_queue, id:%d  size:%d, totol:%d\n", id,
           s->pool.size, s->pool.total);
    s->own_mem = 1;
    gki_init_free_queue(id, mem);
    printf("\ngki_alloc_free_queue ret OK, id:%d  size:%d, totol:%d\n", id, s->pool.size, s->pool.total);
    return TRUE;
}

void gki_buffer_release(void) {
    for (int i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; i++) {
        if (gki_cb.pools[i].own_mem && gki_cb.pools[i].start != NULL) free(gki_cb.pools[i].start);
        memset(&gki_cb.pools[i], 0, sizeof gki_cb.pools[i]);
    }
}

void gki_buffer_init(void) {
    gki_cb.restricted_mask = 0;
    for (UINT8 i = 0; i < GKI_NUM_FIXED_BUF_POOLS; i++) {
        tGKI_POOL_SLOT* s = &gki_cb.pools[i];
        s->pool.size = (UINT16)((gki_pool_cfg[i].size + 3) & ~3);
        s->pool.total = gki_pool_cfg[i].count;
        s->stride = gki_stride(s->pool.size);
        gki_cb.buf_size[i] = s->pool.size;
        if (gki_pool_cfg[i].restricted) gki_cb.restricted_mask |= (UINT16)(1u << i);
        gki_cb.pool_order[i] = i;
    }
    /* the spare slot counts as restricted until a pool is made in it */
    gki_cb.restricted_mask |= 0xFF00;
    gki_cb.pool_count = GKI_NUM_FIXED_BUF_POOLS;
}

static_assert(sizeof(tGKI_POOL_SLOT) == 64, "a pool and its lock share one cache line");

static void gki_pool_lock(tGKI_POOL_SLOT* s) {
    /* the oldest free buffer's header is read and written inside the lock: fetch its line
     * while the lock is still being won (a stale pointer costs only a wasted fetch) */
    __builtin_prefetch(__atomic_load_n(&s->pool.first, __ATOMIC_RELAXED), 1);
    gki_word_lock(&s->lock);
}

static void gki_pool_unlock(tGKI_POOL_SLOT* s) {
    gki_word_unlock(&s->lock);
}

/* Unlinks the oldest free buffer of a pool that has one; under the pool's lock. */
static void* gki_take_locked(UINT8 id) {
    tGKI_POOL* p = &gki_cb.pools[id].pool;
    tGKI_BUF_HDR* h = p->first;
    p->first = h->next;
    if (p->first == NULL) p->last = NULL;
    p->in_use++;
    if (p->in_use > p->max_in_use) p->max_in_use = p->in_use;
    return h;
}

static void* gki_finish_take(tGKI_BUF_HDR* h) {
    h->owner_task = gki_taskid();
    h->status = GKI_BUF_UNLINKED;
    h->type = 0;
    h->next = NULL;
    return GKI_USER_OF(h);
}

void* GKI_getbuf(UINT16 size) {
    if (size == 0) {
        GKI_exception(GKI_ERROR_BUF_SIZE_ZERO, "getbuf: Size is zero");
        return NULL;
    }
    if (gki_cb.pool_count == 0) {
        GKI_exception(GKI_ERROR_BUF_SIZE_TOOBIG, "getbuf: Size is too big");
        return NULL;
    }
    UINT8 i;
    for (i = 0; i < gki_cb.pool_count; i++)
        if (size <= gki_cb.buf_size[gki_cb.pool_order[i]]) break;
    if (i == gki_cb.pool_count) {
        GKI_exception(GKI_ERROR_BUF_SIZE_TOOBIG, "getbuf: Size is too big");
        return NULL;
    }
    for (; i < gki_cb.pool_count; i++) {
        UINT8 id = gki_cb.pool_order[i];
        if (gki_cb.restricted_mask & (1u << id)) continue;
        tGKI_POOL_SLOT* s = &gki_cb.pools[id];
        gki_pool_lock(s);
        if (s->pool.in_use >= s->pool.total) {
            gki_pool_unlock(s);
            continue;
        }
        if (s->start == NULL && !gki_alloc_free_queue(id)) {
            gki_pool_unlock(s);
            return NULL;
        }
        tGKI_BUF_HDR* h = (tGKI_BUF_HDR*)gki_take_locked(id);
        gki_pool_unlock(s);
        return gki_finish_take(h);
    }
    return NULL;
}

void* GKI_getpoolbuf(UINT8 pool_id) {
    if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS) return NULL;
    tGKI_POOL_SLOT* s = &gki_cb.pools[pool_id];
    gki_pool_lock(s);
    if (s->pool.in_use >= s->pool.total) {
        const UINT16 size = s->pool.size;
        gki_pool_unlock(s);
        /* exhausted (or no pool in the slot): fall back to a public pool of that size */
        return size ? GKI_getbuf(size) : NULL;
    }
    if (s->start == NULL && !gki_alloc_free_queue(pool_id)) {
        gki_pool_unlock(s);
        return NULL;
    }
    tGKI_BUF_HDR* h = (tGKI_BUF_HDR*)gki_take_locked(pool_id);
    gki_pool_unlock(s);
    return gki_finish_take(h);
}

void* GKI_igetpoolbuf(UINT8 pool_id) {
    if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS) return NULL;
    /* the caller's OS layer lock does not cover the free list: takes on other threads
     * hold only the pool's own lock */
    tGKI_POOL_SLOT* s = &gki_cb.pools[pool_id];
    gki_word_lock(&s->lock);
    if (s->start == NULL || s->pool.first == NULL) {
        gki_word_unlock(&s->lock);
        return NULL;
    }
    tGKI_BUF_HDR* h = (tGKI_BUF_HDR*)gki_take_locked(pool_id);
    gki_word_unlock(&s->lock);
    return gki_finish_take(h);
}

void GKI_freebuf(void* p_buf) {
    if (p_buf == NULL || gki_chk_buf_damage(p_buf)) {
        GKI_exception(GKI_ERROR_BUF_CORRUPTED, "Free - Buf Corrupted");
        return;
    }
    tGKI_BUF_HDR* h = GKI_BUF_HDR_OF(p_buf);
    if (h->status != GKI_BUF_UNLINKED) {
        GKI_exception(GKI_ERROR_FREEBUF_BUF_LINKED, "Freeing Linked Buf");
        return;
    }
    if (h->pool_id >= GKI_NUM_TOTAL_BUF_POOLS) {
        GKI_exception(GKI_ERROR_FREEBUF_BAD_QID, "Bad Buf QId");
        return;
    }
    tGKI_POOL_SLOT* s = &gki_cb.pools[h->pool_id];
    tGKI_POOL* p = &s->pool;
    h->next = NULL;
    h->owner_task = GKI_OWNER_FREE;
    h->status = GKI_BUF_FREE;
    /* the newest free buffer's header gets the link: fetch it while the lock is won */
    __builtin_prefetch(__atomic_load_n(&p->last, __ATOMIC_RELAXED), 1);
    gki_word_lock(&s->lock);
    if (p->first == NULL)
        p->first = h;
    else
        p->last->next = h;
    p->last = h;
    if (p->in_use > 0) p->in_use--;
    gki_word_unlock(&s->lock);
}

UINT16 GKI_get_buf_size(void* p_buf) {
    if (((uintptr_t)p_buf & 1u) != 0) return 0;
    tGKI_BUF_HDR* h = GKI_BUF_HDR_OF(p_buf);
    if (h->pool_id >= GKI_NUM_TOTAL_BUF_POOLS) return 0;
    return gki_cb.buf_size[h->pool_id];
}

UINT16 GKI_poolcount(UINT8 pool_id) {
    return pool_id < GKI_NUM_TOTAL_BUF_POOLS ? gki_cb.pools[pool_id].pool.total : 0;
}

UINT16 GKI_poolfreecount(UINT8 pool_id) {
    if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS) return 0;
    tGKI_POOL* p = &gki_cb.pools[pool_id].pool;
    return (UINT16)(p->total - p->in_use);
}

UINT16 GKI_get_pool_bufsize(UINT8 pool_id) {
    return pool_id < GKI_NUM_TOTAL_BUF_POOLS ? gki_cb.pools[pool_id].pool.size : 0;
}

UINT16 GKI_poolutilization(UINT8 pool_id) {
    if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS) return 100;
    tGKI_POOL* p = &gki_cb.pools[pool_id].pool;
    if (p->total == 0) return 100;
    return (UINT16)((p->in_use * 100u) / p->total);
}

void* GKI_os_malloc(UINT32 size) {
    return malloc(size);
}

void GKI_os_free(void* p) {
    if (p != NULL) free(p);
}

UINT8 GKI_create_pool(UINT16 size, UINT16 count, UINT8 permission, void* p_mem_pool) {
    if (size > GKI_MAX_BUF_SIZE) return GKI_INVALID_POOL;
    UINT8 id;
    for (id = 0; id < GKI_NUM_TOTAL_BUF_POOLS; id++)
        if (gki_cb.pools[id].start == NULL && gki_cb.pools[id].pool.total == 0) break;
    if (id == GKI_NUM_TOTAL_BUF_POOLS) return GKI_INVALID_POOL;
    tGKI_POOL_SLOT* s = &gki_cb.pools[id];
    UINT16 rsize = (UINT16)((size + 3) & ~3);
    UINT32 stride = gki_stride(rsize);
    UINT8* mem = (UINT8*)p_mem_pool;
    UINT8 own = 0;
    if (mem == NULL) {
        mem = (UINT8*)GKI_os_malloc(stride * count);
        if (mem == NULL) return GKI_INVALID_POOL;
        own = 1;
    }
    GKI_disable();
    gki_word_lock(&s->lock);
    s->pool.size = rsize;
    s->pool.total = count;
    s->stride = stride;
    s->own_mem = own;
    gki_init_free_queue(id, mem);
    gki_cb.buf_size[id] = rsize;
    gki_word_unlock(&s->lock);
    UINT8 pos;
    for (pos = 0; pos < gki_cb.pool_count; pos++)
        if (gki_cb.buf_size[gki_cb.pool_order[pos]] >= rsize) break;
    for (UINT8 j = gki_cb.pool_count; j > pos; j--) gki_cb.pool_order[j] = gki_cb.pool_order[j - 1];
    gki_cb.pool_order[pos] = id;
    gki_cb.pool_count++;
    GKI_enable();
    GKI_set_pool_permission(id, permission);
    return id;
}

void GKI_delete_pool(UINT8 pool_id) {
    if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS || gki_cb.pools[pool_id].start == NULL) return;
    GKI_disable();
    tGKI_POOL_SLOT* s = &gki_cb.pools[pool_id];
    gki_word_lock(&s->lock);
    if (s->pool.in_use != 0) {
        gki_word_unlock(&s->lock);
        GKI_exception(GKI_ERROR_DELETE_POOL_BAD_QID, "Deleting bad pool");
        GKI_enable();
        return;
    }
    if (s->own_mem) free(s->start);
    /* cleared but for the lock, which is released as usual */
    memset(&s->pool, 0, sizeof s->pool);
    gki_cb.buf_size[pool_id] = 0;
    s->start = s->end = NULL;
    s->stride = 0;
    s->own_mem = 0;
    gki_word_unlock(&s->lock);
    for (UINT8 i = 0; i < gki_cb.pool_count; i++) {
        if (gki_cb.pool_order[i] == pool_id) {
            for (UINT8 j = i; j + 1 < gki_cb.pool_count; j++) gki_cb.pool_order[j] = gki_cb.pool_order[j + 1];
            gki_cb.pool_count--;
            break;
        }
    }
    GKI_enable();
}

UINT8 GKI_set_pool_permission(UINT8 pool_id, UINT8 permission) {
    if (pool_id >= GKI_NUM_TOTAL_BUF_POOLS) return GKI_INVALID_POOL;
    if (permission == GKI_RESTRICTED_POOL)
        gki_cb.restricted_mask |= (UINT16)(1u << pool_id);
    else
        gki_cb.restricted_mask &= (UINT16) ~(1u << pool_id);
    return 0;
}

void* GKI_find_buf_start(void* p_user_area) {
    UINT8* a = (UINT8*)p_user_area;
    for (int i = 0; i < GKI_NUM_TOTAL_BUF_POOLS; i++) {
        tGKI_POOL_SLOT* s = &gki_cb.pools[i];
        if (s->start != NULL && a > s->start && a < s->end) {
            size_t n = (size_t)(a - s->start) / s->stride;
            return GKI_USER_OF(s->start + n * s->stride);
        }
    }
    GKI_exception(GKI_ERROR_BUF_SIZE_ZERO, "GKI_get_buf_start:: bad addr");
    return NULL;
}

void GKI_change_buf_owner(void* p_buf, UINT8 task_id) {
    GKI_BUF_HDR_OF(p_buf)->owner_task = task_id;
}

void GKI_register_mempool(void* p_mem) {
    gki_cb.p_user_mempool = p_mem;
}

/* ---- queues -------------------------------------------------------------------------------------- */

void GKI_init_q(tGKI_QUEUE* p_q) {
    p_q->first = p_q->last = NULL;
    p_q->count = 0;
}

void GKI_enqueue(tGKI_QUEUE* p_q, void* p_buf) {
    if (gki_chk_buf_damage(p_buf)) {
        GKI_exception(GKI_ERROR_BUF_CORRUPTED, "Enqueue - Buffer corrupted");
        return;
    }
    tGKI_BUF_HDR* h = GKI_BUF_HDR_OF(p_buf);
    if (h->status != GKI_BUF_UNLINKED) {
        GKI_exception(GKI_ERROR_ENQUEUE_BUF_LINKED, "Eneueue - buf already linked");
        return;
    }
    GKI_disable();
    if (p_q->first == NULL)
        p_q->first = p_buf;
    else
        GKI_BUF_HDR_OF(p_q->last)->next = h;
    p_q->last = p_buf;
    p_q->count++;
    h->next = NULL;
    h->status = GKI_BUF_QUEUED;
    GKI_enable();
}

void GKI_enqueue_head(tGKI_QUEUE* p_q, void* p_buf) {
    if (gki_chk_buf_damage(p_buf)) {
        GKI_exception(GKI_ERROR_BUF_CORRUPTED, "Enqueue - Buffer corrupted");
        return;
    }
    tGKI_BUF_HDR* h = GKI_BUF_HDR_OF(p_buf);
    if (h->status != GKI_BUF_UNLINKED) {
        GKI_exception(GKI_ERROR_ENQUEUE_BUF_LINKED, "Eneueue head - buf already linked");
        return;
    }
    GKI_disable();
    if (p_q->first == NULL) {
        h->next = NULL;
        p_q->last = p_buf;
    } else {
        h->next = GKI_BUF_HDR_OF(p_q->first);
    }
    p_q->first = p_buf;
    p_q->count++;
    h->status = GKI_BUF_QUEUED;
    GKI_enable();
}

void* GKI_dequeue(tGKI_QUEUE* p_q) {
    if (p_q == NULL) return NULL;
    GKI_disable();
    if (p_q->count == 0 || p_q->first == NULL) {
        GKI_enable();
        return NULL;
    }
    tGKI_BUF_HDR* h = GKI_BUF_HDR_OF(p_q->first);
    if (h->next != NULL) {
        p_q->first = GKI_USER_OF(h->next);
    } else {
        p_q->first = NULL;
        p_q->last = NULL;
    }
    p_q->count--;
    h->next = NULL;
    h->status = GKI_BUF_UNLINKED;
    GKI_enable();
    return GKI_USER_OF(h);
}

void* GKI_remove_from_queue(tGKI_QUEUE* p_q, void* p_buf) {
    GKI_disable();
    if (p_q->first == p_buf) {
        GKI_enable();
        return GKI_dequeue(p_q);
    }
    tGKI_BUF_HDR* target = GKI_BUF_HDR_OF(p_buf);
    tGKI_BUF_HDR* prev = p_q->first ? GKI_BUF_HDR_OF(p_q->first) : NULL;
    for (; prev != NULL && prev->next != NULL; prev = prev->next) {
        if (prev->next == target) {
            prev->next = target->next;
            if (p_q->last == p_buf) p_q->last = GKI_USER_OF(prev);
            p_q->count--;
            target->next = NULL;
            target->status = GKI_BUF_UNLINKED;
            GKI_enable();
            return p_buf;
        }
    }
    GKI_enable();
    return NULL;
}

void* GKI_getfirst(tGKI_QUEUE* p_q) {
    return p_q->first;
}

void* GKI_getnext(void* p_buf) {
    tGKI_BUF_HDR* h = GKI_BUF_HDR_OF(p_buf);
    return h->next ? GKI_USER_OF(h->next) : NULL;
}

BOOLEAN GKI_queue_is_empty(tGKI_QUEUE* p_q) {
    return p_q->count == 0;
}

/* ---- lock and error report ---------------------------------------------------------------------- */

/* One address per live thread marks the lock's holder. */
__thread char gki_thread_marker;

/* A taker that finds the lock held reads it again this often before it sleeps, pausing
 * twice as long after each read up to the cap: about 2,000 pauses in all (tens of
 * microseconds), the order of what a sleep and its wake-up cost. With seven threads on
 * one pool, takers that slept at once kept the kernel's futex queue busy on every release;
 * readers that come back at once keep the lock's line moving between processors while the
 * holder works. Backing off lets the holder finish. */
enum { GKI_LOCK_SPINS = 12, GKI_LOCK_MAX_PAUSE = 512 };

static inline void gki_cpu_relax(void) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

static inline void gki_futex_wait(int* w, int val) {
    syscall(SYS_futex, w, FUTEX_WAIT_PRIVATE, val, NULL, NULL, 0);
}

static inline long gki_futex_wake(int* w) {
    return syscall(SYS_futex, w, FUTEX_WAKE_PRIVATE, 1, NULL, NULL, 0);
}

/* Reads the word until it is seen free or the spins run out; true when seen free. */
static inline BOOLEAN gki_spin_until_free(const int* w) {
    for (int i = 0, pause = 1; i < GKI_LOCK_SPINS; i++) {
        if (__atomic_load_n(w, __ATOMIC_RELAXED) == 0) return TRUE;
        for (int k = 0; k < pause; k++) gki_cpu_relax();
        if (pause < GKI_LOCK_MAX_PAUSE) pause *= 2;
    }
    return FALSE;
}

/* The held lock: spin a short while, then sleep. A thread that has slept once takes the
 * word only by setting it to 2, so that the sleepers it may have left behind are woken by
 * its own release; before that it gives up the woken mark it stood for, so that releases
 * after its take wake the next sleeper again. */
void gki_word_lock_slow(tGKI_WORD_LOCK* w) {
    if (gki_spin_until_free(&w->state)) {
        int c = 0;
        if (__atomic_compare_exchange_n(&w->state, &c, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) return;
    }
    for (;;) {
        if (__atomic_exchange_n(&w->state, 2, __ATOMIC_ACQ_REL) == 0) return;
        gki_futex_wait(&w->state, 2);
        /* woken, or the word moved on before the sleep: while this thread spins, releases
         * leave the wake-up to it (the woken mark is still set) */
        gki_spin_until_free(&w->state);
        __atomic_store_n(&w->woken, 0, __ATOMIC_SEQ_CST);
    }
}

/* A sleeper may be left: wake one, unless a thread woken earlier has not yet come back to
 * the word (it sets the word to 2 again, so that a later release wakes the next). */
void gki_word_wake(tGKI_WORD_LOCK* w) {
    for (;;) {
        int c = 0;
        if (__atomic_compare_exchange_n(&w->woken, &c, 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
            if (gki_futex_wake(&w->state) > 0) return; /* the woken thread owns the mark now */
            /* nobody was asleep: give the mark back; a release that left its wake-up to this
             * one meanwhile (mark 2) is served by another round */
            if (__atomic_exchange_n(&w->woken, 0, __ATOMIC_SEQ_CST) != 2) return;
            continue;
        }
        /* c is 1 or 2: another thread is on its way; leave the wake-up to it */
        if (c == 2) return;
        if (__atomic_compare_exchange_n(&w->woken, &c, 2, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) return;
        /* the mark was given back in between: try again */
    }
}

void GKI_disable(void) {
    gki_lock(&gki_cb.lock);
}

void GKI_enable(void) {
    gki_unlock(&gki_cb.lock);
}

void GKI_TRACE(const char* fmt, ...) {
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    __android_log_write(ANDROID_LOG_INFO, "GKI_LINUX", line);
}

void GKI_exception(UINT16 code, const char* msg) {
    static const char stars[] = "********************************************************************";
    GKI_TRACE("GKI_exception(): Task State Table\n");
    for (int i = 0; i < GKI_MAX_TASKS; i++)
        GKI_TRACE("TASK ID [%d] task name [%s] state [%d]\n", i,
                  gki_cb.task[i].name ? gki_cb.task[i].name : "(null)", gki_cb.task[i].state);
    GKI_TRACE("GKI_exception %d %s", code, msg);
    GKI_TRACE("\n%s\n", stars);
    GKI_TRACE("* GKI_exception(): %d %s\n", code, msg);
    GKI_TRACE("%s\n", stars);
    GKI_TRACE("GKI_exception %d %s done", code, msg);
}
