/* The OS layer's control block; only the OS layer itself and its tests read it. */
#ifndef GKI_INT_H
#define GKI_INT_H

#include <pthread.h>
#include <string.h>

#include "gki.h"

typedef struct {
    tGKI_BUF_HDR* first; /* free list, oldest freed first */
    tGKI_BUF_HDR* last;
    UINT16 size;
    UINT16 total;
    UINT16 in_use;
    UINT16 max_in_use;
} tGKI_POOL;

/* A lock word that sleeps in the kernel only when contended (not recursive). A taker that
 * finds it held spins a short bounded while before it sleeps; a release wakes a sleeper
 * only when no thread woken before is still on its way to the word. */
typedef struct {
    int state; /* 0 free, 1 held, 2 held and a thread may sleep for it */
    int woken; /* 0 none, 1 a woken or waking thread will set state 2 before it takes or
                * sleeps, 2 the same and a release left its wake-up to that thread */
} tGKI_WORD_LOCK;

/* A lock of the OS layer: recursive, taken and released without a system call unless a
 * thread has to sleep for it. */
typedef struct {
    tGKI_WORD_LOCK word;
    UINT32 depth;      /* how often the holder has taken it */
    const void* owner; /* the holder's thread marker, null when free */
} tGKI_LOCK;

/* One pool with its own lock in one cache line: a take or a return touches the lock and the
 * free list together, and takes from different pools do not contend. */
typedef struct {
    tGKI_WORD_LOCK lock; /* guards the free list and the counts (inside the OS layer lock
                          * when both) */
    tGKI_POOL pool;
    UINT8* start; /* memory block, null until the first take */
    UINT8* end;
    UINT32 stride;
    UINT8 own_mem; /* block came from the heap (released by GKI_init/GKI_delete_pool) */
} __attribute__((aligned(64))) tGKI_POOL_SLOT;

typedef struct {
    UINT8 task_id;
    TASKPTR task_entry;
    UINT32 params;
} tGKI_PTHREAD_INFO;

typedef struct {
    INT32 remaining;
    INT32 reload;
} tGKI_TASK_TIMER;

typedef struct {
    UINT8 state;
    const char* name;
    pthread_t thread;
    UINT8 thread_valid;
    UINT16 pending;
    UINT16 waiting;
    UINT8 sleeping; /* inside the condition wait: a sender must signal */
    pthread_mutex_t evt_mutex;
    /* The event condition, a futex word: a sender that finds the task asleep moves it on
     * under the event mutex and wakes the task's wait on it after releasing the mutex. The
     * task takes the mutex back with a plain lock, so that its release costs no system
     * call (a condition variable's wake-up leaves the mutex marked as contended). */
    UINT32 evt_cond;
    UINT8 sync_made;
    tGKI_BUF_HDR* mbox_first[NUM_TASK_MBOX];
    tGKI_BUF_HDR* mbox_last[NUM_TASK_MBOX];
    tGKI_TASK_TIMER timer[3];
} __attribute__((aligned(64))) tGKI_TASK; /* tasks on other processors share no cache line */

typedef struct {
    /* buffers */
    tGKI_POOL_SLOT pools[GKI_NUM_TOTAL_BUF_POOLS];
    /* each pool's size again, apart from the pools' busy lines: the size searches and the
     * damage test read it on every take and return */
    UINT16 buf_size[GKI_NUM_TOTAL_BUF_POOLS];
    UINT8 pool_order[GKI_NUM_TOTAL_BUF_POOLS];
    UINT8 pool_count;
    UINT16 restricted_mask;
    void* p_user_mempool;

    /* tasks */
    tGKI_TASK task[GKI_MAX_TASKS];
    tGKI_PTHREAD_INFO pthread_info[GKI_MAX_TASKS];

    /* tick */
    UINT32 tick_count;
    INT32 ticks_to_expiry;
    INT32 ticks_in_period;
    INT32 stop_countdown;
    int tick_running;
    SYSTEM_TICK_CBACK* p_tick_cb;
    UINT8 system_tick_running;
    UINT8 timer_nesting;
    pthread_mutex_t tick_mutex;
    pthread_cond_t tick_cond;
    tGKI_TIMER_LIST* timer_queues[GKI_MAX_TIMER_QUEUES];

    tGKI_LOCK lock;
    UINT8 initialised;
} tGKI_CB;

extern tGKI_CB gki_cb;

void gki_buffer_init(void);
void gki_buffer_release(void);
void gki_timers_init(void);

#define GKI_HDR_SIZE ((UINT32)sizeof(tGKI_BUF_HDR))
#define GKI_BUF_HDR_OF(p) ((tGKI_BUF_HDR*)((UINT8*)(p)-GKI_HDR_SIZE))
#define GKI_USER_OF(h) ((void*)((UINT8*)(h) + GKI_HDR_SIZE))

/* True when the buffer fails the damage test (odd address or overwritten trailer). Inline:
 * every free, queueing and post runs it. */
static inline BOOLEAN gki_chk_buf_damage(void* p_buf) {
    if (((uintptr_t)p_buf & 1u) != 0) return TRUE;
    tGKI_BUF_HDR* h = GKI_BUF_HDR_OF(p_buf);
    UINT16 size = h->pool_id < GKI_NUM_TOTAL_BUF_POOLS ? gki_cb.buf_size[h->pool_id] : 0;
    UINT32 m;
    memcpy(&m, (UINT8*)p_buf + size, 4);
    return m != GKI_BUF_MAGIC;
}

/* The locks' uncontended paths are inline, for the layer's own takes, posts and reads; the
 * spinning, sleeping and waking stay out of line (gki_buffer.cc). */
void gki_word_lock_slow(tGKI_WORD_LOCK* w);
void gki_word_wake(tGKI_WORD_LOCK* w);
extern __thread char gki_thread_marker;

/* A word lock: 0 free, 1 held, 2 held and a thread may sleep for it. */
static inline BOOLEAN gki_word_trylock(tGKI_WORD_LOCK* w) {
    int c = 0;
    return __atomic_compare_exchange_n(&w->state, &c, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

static inline void gki_word_lock(tGKI_WORD_LOCK* w) {
    if (!gki_word_trylock(w)) gki_word_lock_slow(w);
}

static inline void gki_word_unlock(tGKI_WORD_LOCK* w) {
    if (__atomic_exchange_n(&w->state, 0, __ATOMIC_ACQ_REL) == 2) gki_word_wake(w);
}

static inline void gki_lock(tGKI_LOCK* l) {
    const void* me = &gki_thread_marker;
    /* the take is tried first: a free lock has no owner to compare, and one write to its
     * line costs less than a read followed by a write when other processors hold it */
    if (!gki_word_trylock(&l->word)) {
        if (__atomic_load_n(&l->owner, __ATOMIC_RELAXED) == me) {
            l->depth++;
            return;
        }
        gki_word_lock_slow(&l->word);
    }
    __atomic_store_n(&l->owner, me, __ATOMIC_RELAXED);
    l->depth = 1;
}

static inline void gki_unlock(tGKI_LOCK* l) {
    if (--l->depth != 0) return;
    __atomic_store_n(&l->owner, (const void*)NULL, __ATOMIC_RELAXED);
    gki_word_unlock(&l->word);
}
/* Notes in the calling thread which task it is, so that GKI_get_taskid need not search. */
void gki_note_task_of_thread(UINT8 task_id);

/* Every take, read and wait asks which task the caller is. Each thread keeps its last
 * answer with the count of changes to the task table's record of threads it was found
 * at; until the count moves (a task created, adopted or ended) the answer stands, unless
 * the task it names has since lost its thread. The count lives outside gki_cb, which
 * GKI_init clears. */
extern UINT64 gki_thread_table_gen;
extern __thread UINT64 gki_my_answer_gen; /* 0: never asked (the count starts at 1) */
extern __thread UINT8 gki_my_answer;
/* The table's search; records the answer for the calling thread. */
UINT8 gki_find_taskid(void);
/* Called after each change to a task's recorded thread or its validity. */
void gki_thread_table_changed(void);

static inline UINT8 gki_taskid(void) {
    const UINT8 a = gki_my_answer;
    if (gki_my_answer_gen == __atomic_load_n(&gki_thread_table_gen, __ATOMIC_ACQUIRE) &&
        (a >= GKI_MAX_TASKS || gki_cb.task[a].thread_valid))
        return a;
    return gki_find_taskid();
}

/* Makes the calling thread stand for a task (tests and benchmarks drive the OS layer
 * from their own threads): records it as ready with its event mutex and condition. */
void gki_adopt_thread(UINT8 task_id, const char* name);
/* Takes the oldest buffer of any task's mailbox (tests and benchmarks stand in for the
 * task that would read it); null when it is empty. */
void* gki_take_from_mbox(UINT8 task_id, UINT8 mbox);

#endif
