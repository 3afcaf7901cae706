/* Tasks on threads: creation, the event word and its wait, mailboxes, shutdown. */
#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/times.h>
#include <time.h>
#include <unistd.h>

#include "gki_int.h"
#include "platform/platform.h"

tGKI_CB gki_cb;
int gki_wake_lock_held;

static void gki_task_sync_init(tGKI_TASK* t) {
    pthread_mutex_init(&t->evt_mutex, NULL);
    t->evt_cond = 0;
    t->sync_made = 1;
}

void GKI_init(void) {
    /* a second init (tests) must not leak what the first one allocated */
    if (gki_cb.initialised) {
        gki_buffer_release();
        for (int i = 0; i < GKI_MAX_TASKS; i++) {
            if (gki_cb.task[i].sync_made) {
                pthread_mutex_destroy(&gki_cb.task[i].evt_mutex);
            }
        }
        pthread_mutex_destroy(&gki_cb.tick_mutex);
        pthread_cond_destroy(&gki_cb.tick_cond);
    }
    memset(&gki_cb, 0, sizeof gki_cb);
    gki_thread_table_changed();
    gki_buffer_init();
    gki_timers_init();
    /* the tick count starts from the process clock, in 10 ms ticks */
    gki_cb.tick_count = (UINT32)(platform_monotonic_ms() / 10u);

    /* the recursive OS layer lock is ready once cleared (gki_lock in gki_int.h) */

    gki_cb.tick_running = 1;
    pthread_mutex_init(&gki_cb.tick_mutex, NULL);
    platform_cond_init(&gki_cb.tick_cond);
    gki_cb.initialised = 1;
}

static void* gki_task_entry(void* arg) {
    tGKI_PTHREAD_INFO* info = (tGKI_PTHREAD_INFO*)arg;
    UINT8 id = info->task_id;
    gki_cb.task[id].thread = pthread_self();
    gki_cb.task[id].thread_valid = 1;
    gki_thread_table_changed();
    gki_note_task_of_thread(id);
    /* the task's name on its thread, so that ps, top and /proc tell the tasks apart
     * (the kernel keeps 15 characters) */
    if (gki_cb.task[id].name != NULL) {
        char comm[16];
        snprintf(comm, sizeof comm, "%s", gki_cb.task[id].name);
        pthread_setname_np(pthread_self(), comm);
    }
    printf("gki_task_entry task_id=%i\n", id);
    info->task_entry(info->params);
    printf("gki_task task_id=%i terminating\n", id);
    return NULL;
}

UINT8 GKI_create_task(TASKPTR task_entry, UINT8 task_id, const char* taskname, UINT16* stack,
                      UINT16 stacksize) {
    if (task_id >= GKI_MAX_TASKS) {
        GKI_TRACE("Error! task ID > max task allowed");
        return 1;
    }
    tGKI_TASK* t = &gki_cb.task[task_id];
    t->state = TASK_READY;
    t->pending = 0;
    t->waiting = 0;
    t->name = taskname;
    for (int m = 0; m < NUM_TASK_MBOX; m++) t->mbox_first[m] = t->mbox_last[m] = NULL;
    if (t->sync_made) {
        pthread_mutex_destroy(&t->evt_mutex);
    }
    gki_task_sync_init(t);
    __android_log_print(ANDROID_LOG_INFO, "GKI_LINUX", "GKI creating JOINABLE task %i\n", task_id);

    tGKI_PTHREAD_INFO* info = &gki_cb.pthread_info[task_id];
    info->task_id = task_id;
    info->task_entry = task_entry;
    info->params = 0;
    pthread_t th;
    int r = pthread_create(&th, NULL, gki_task_entry, info);
    if (r != 0) {
        printf("pthread_create failed(%d), %s!\n\r", r, taskname);
        return 1;
    }
    t->thread = th;
    t->thread_valid = 1;
    gki_thread_table_changed();

    int policy;
    struct sched_param param;
    if (pthread_getschedparam(th, &policy, &param) == 0) {
        param.sched_priority = 0;
        pthread_setschedparam(th, SCHED_OTHER, &param);
    }
    __android_log_print(ANDROID_LOG_INFO, "GKI_LINUX", "Leaving GKI_create_task %x %d %lx %s %x %d\n",
                        (unsigned)(uintptr_t)task_entry, task_id, (unsigned long)th, taskname,
                        (unsigned)(uintptr_t)stack, stacksize);
    return 0;
}

void gki_adopt_thread(UINT8 task_id, const char* name) {
    if (task_id >= GKI_MAX_TASKS) return;
    tGKI_TASK* t = &gki_cb.task[task_id];
    t->state = TASK_READY;
    t->name = name;
    t->pending = 0;
    if (!t->sync_made) gki_task_sync_init(t);
    t->thread = pthread_self();
    t->thread_valid = 1;
    gki_thread_table_changed();
    gki_note_task_of_thread(task_id);
}

/* The task this thread last stood for; checked against the table at every use, since the
 * task may have ended since. */
static __thread UINT8 gki_my_task = GKI_INVALID_TASK;

void gki_note_task_of_thread(UINT8 task_id) {
    gki_my_task = task_id;
    gki_my_answer_gen = 0; /* the noted task comes first: ask again */
}

UINT64 gki_thread_table_gen __attribute__((aligned(64))) = 1;
__thread UINT64 gki_my_answer_gen;
__thread UINT8 gki_my_answer;

void gki_thread_table_changed(void) {
    __atomic_fetch_add(&gki_thread_table_gen, 1u, __ATOMIC_RELEASE);
}

UINT8 gki_find_taskid(void) {
    /* the count is read before the table, so that a change during the search makes the
     * next call search again */
    const UINT64 gen = __atomic_load_n(&gki_thread_table_gen, __ATOMIC_ACQUIRE);
    pthread_t self = pthread_self();
    UINT8 id = GKI_INVALID_TASK;
    UINT8 mine = gki_my_task;
    if (mine < GKI_MAX_TASKS && gki_cb.task[mine].thread_valid &&
        pthread_equal(gki_cb.task[mine].thread, self)) {
        id = mine;
    } else {
        for (UINT8 i = 0; i < GKI_MAX_TASKS; i++) {
            if (gki_cb.task[i].thread_valid && pthread_equal(gki_cb.task[i].thread, self)) {
                id = i;
                break;
            }
        }
    }
    gki_my_answer = id;
    gki_my_answer_gen = gen;
    return id;
}

UINT8 GKI_get_taskid(void) {
    return gki_taskid();
}

/* Sleeps until the event condition moves on from seen, or the timeout (milliseconds on the
 * platform's clock, 0 none) passes; a signal or a move before the sleep ends it at once. */
static void gki_evt_sleep(UINT32* cond, UINT32 seen, UINT32 timeout) {
    if (timeout == 0) {
        syscall(SYS_futex, cond, FUTEX_WAIT_PRIVATE, seen, NULL, NULL, 0);
        return;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t real = (uint64_t)((double)timeout * 1000000.0 / platform_time_scale());
    const uint64_t deadline = (uint64_t)now.tv_sec * 1000000000ull + (uint64_t)now.tv_nsec + real;
    struct timespec abs = {(time_t)(deadline / 1000000000ull), (long)(deadline % 1000000000ull)};
    syscall(SYS_futex, cond, FUTEX_WAIT_BITSET_PRIVATE, seen, &abs, NULL, FUTEX_BITSET_MATCH_ANY);
}

UINT16 GKI_wait(UINT16 flag, UINT32 timeout) {
    UINT8 id = gki_taskid();
    if (id >= GKI_MAX_TASKS) return 0;
    tGKI_TASK* t = &gki_cb.task[id];
    /* the awaited word is read by senders and tests under the same mutex as the pending
     * word, so both change only while it is held */
    pthread_mutex_lock(&t->evt_mutex);
    t->waiting = flag;
    if ((t->pending & flag) == 0) {
        /* one wake-up of any kind ends the wait; a sender that comes between the release of
         * the mutex and the sleep has moved the condition on, and the sleep returns at once */
        t->sleeping = 1;
        const UINT32 seen = __atomic_load_n(&t->evt_cond, __ATOMIC_RELAXED);
        pthread_mutex_unlock(&t->evt_mutex);
        gki_evt_sleep(&t->evt_cond, seen, timeout);
        pthread_mutex_lock(&t->evt_mutex);
        t->sleeping = 0;
        for (int m = 0; m < NUM_TASK_MBOX; m++)
            if (t->mbox_first[m] != NULL) t->pending |= (UINT16)(1u << m);
        if (t->state == TASK_DEAD) {
            t->pending = 0;
            t->waiting = 0;
            pthread_mutex_unlock(&t->evt_mutex);
            return GKI_EVT_SHUTDOWN;
        }
    }
    t->waiting = 0;
    UINT16 evt = (UINT16)(t->pending & flag);
    t->pending &= (UINT16)~flag;
    pthread_mutex_unlock(&t->evt_mutex);
    return evt;
}

UINT8 GKI_send_event(UINT8 task_id, UINT16 event) {
    if (task_id >= GKI_MAX_TASKS) return 1;
    tGKI_TASK* t = &gki_cb.task[task_id];
    if (!t->sync_made) return 0; /* never created: there is no event mutex to signal */
    pthread_mutex_lock(&t->evt_mutex);
    t->pending |= event;
    /* a task that is not inside its condition wait finds the bits when it next waits */
    const UINT8 wake = t->sleeping;
    if (wake) __atomic_fetch_add(&t->evt_cond, 1u, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&t->evt_mutex);
    /* woken once the mutex is free: woken while the sender still held it, the task would at
     * once block again on the mutex and need a second wake-up from its release. The task
     * read the condition under the mutex before it slept, so the move cannot be missed. */
    if (wake) syscall(SYS_futex, &t->evt_cond, FUTEX_WAKE_PRIVATE, 1, NULL, NULL, 0);
    return 0;
}

UINT8 GKI_isend_event(UINT8 task_id, UINT16 event) {
    GKI_TRACE("GKI_isend_event %d %x", task_id, event);
    UINT8 r = GKI_send_event(task_id, event);
    GKI_TRACE("GKI_isend_event %d %x done", task_id, event);
    return r;
}

void GKI_send_msg(UINT8 task_id, UINT8 mbox, void* msg) {
    if (task_id >= GKI_MAX_TASKS || mbox >= NUM_TASK_MBOX || gki_cb.task[task_id].state == TASK_DEAD) {
        GKI_exception(GKI_ERROR_SEND_MSG_BAD_DEST, "Sending to unknown dest");
        GKI_freebuf(msg);
        return;
    }
    if (gki_chk_buf_damage(msg)) {
        GKI_exception(GKI_ERROR_BUF_CORRUPTED, "Send - Buffer corrupted");
        return;
    }
    tGKI_BUF_HDR* h = GKI_BUF_HDR_OF(msg);
    if (h->status != GKI_BUF_UNLINKED) {
        GKI_exception(GKI_ERROR_SEND_MSG_BUF_LINKED, "Send - buffer linked");
        return;
    }
    gki_lock(&gki_cb.lock);
    tGKI_TASK* t = &gki_cb.task[task_id];
    if (t->mbox_first[mbox] == NULL)
        t->mbox_first[mbox] = h;
    else
        t->mbox_last[mbox]->next = h;
    t->mbox_last[mbox] = h;
    h->next = NULL;
    h->status = GKI_BUF_QUEUED;
    h->owner_task = task_id;
    gki_unlock(&gki_cb.lock);
    GKI_send_event(task_id, (UINT16)(1u << mbox));
}

void* GKI_read_mbox(UINT8 mbox) {
    UINT8 id = gki_taskid();
    if (mbox >= NUM_TASK_MBOX || id >= GKI_MAX_TASKS) return NULL;
    gki_lock(&gki_cb.lock);
    tGKI_TASK* t = &gki_cb.task[id];
    tGKI_BUF_HDR* h = t->mbox_first[mbox];
    if (h == NULL) {
        gki_unlock(&gki_cb.lock);
        return NULL;
    }
    t->mbox_first[mbox] = h->next;
    if (t->mbox_first[mbox] == NULL) t->mbox_last[mbox] = NULL;
    h->next = NULL;
    h->status = GKI_BUF_UNLINKED;
    gki_unlock(&gki_cb.lock);
    return GKI_USER_OF(h);
}

void GKI_delay(UINT32 timeout_ms) {
    platform_sleep_ms(timeout_ms);
}

void GKI_exit_task(UINT8 task_id) {
    if (task_id >= GKI_MAX_TASKS) return;
    GKI_disable();
    tGKI_TASK* t = &gki_cb.task[task_id];
    t->state = TASK_DEAD;
    if (t->sync_made) {
        pthread_mutex_destroy(&t->evt_mutex);
        t->sync_made = 0;
    }
    t->thread_valid = 0;
    gki_thread_table_changed();
    GKI_enable();
    GKI_TRACE("GKI_exit_task %d done", task_id);
}

void GKI_shutdown(void) {
    for (int i = GKI_MAX_TASKS - 1; i >= 0; i--) {
        tGKI_TASK* t = &gki_cb.task[i];
        if (t->state == TASK_DEAD) continue;
        t->state = TASK_DEAD;
        pthread_mutex_lock(&t->evt_mutex);
        t->pending &= (UINT16)~GKI_EVT_MBOX;
        pthread_mutex_unlock(&t->evt_mutex);
        GKI_send_event((UINT8)i, GKI_EVT_SHUTDOWN);
        if (t->thread_valid && !pthread_equal(t->thread, pthread_self())) {
            int r = pthread_join(t->thread, NULL);
            if (r != 0)
                __android_log_print(ANDROID_LOG_ERROR, "GKI_LINUX", "pthread_join() FAILED: result: %d", r);
        }
        GKI_exit_task((UINT8)i);
    }
    /* the lock stays usable: buffers may still be freed by threads that are not tasks
     * while the process exits */
    if (gki_wake_lock_held) {
        GKI_TRACE("GKI_shutdown :  release_wake_lock(qntr_vmkd)");
        release_wake_lock("qntr_vmkd");
        gki_wake_lock_held = 0;
    }
}

void GKI_stop(void) {
    for (UINT8 i = 0; i < GKI_MAX_TASKS; i++)
        if (gki_cb.task[i].state != TASK_DEAD) GKI_exit_task(i);
}

const char* GKI_map_taskname(UINT8 task_id) {
    GKI_TRACE("GKI_map_taskname %d", task_id);
    if (task_id < GKI_MAX_TASKS) {
        GKI_TRACE("GKI_map_taskname %d %s done", task_id, gki_cb.task[task_id].name);
        return gki_cb.task[task_id].name;
    }
    if (task_id == GKI_MAX_TASKS) {
        UINT8 me = GKI_get_taskid();
        if (me < GKI_MAX_TASKS && gki_cb.task[me].name) return gki_cb.task[me].name;
    }
    return "BAD";
}

void GKI_sched_lock(void) {
    GKI_TRACE("GKI_sched_lock");
}

void GKI_sched_unlock(void) {
    GKI_TRACE("GKI_sched_unlock");
}

UINT8 GKI_suspend_task(UINT8 task_id) {
    GKI_TRACE("GKI_suspend_task %d - NOT implemented", task_id);
    GKI_TRACE("GKI_suspend_task %d done", task_id);
    return 0;
}

UINT8 GKI_resume_task(UINT8 task_id) {
    GKI_TRACE("GKI_resume_task %d - NOT implemented", task_id);
    GKI_TRACE("GKI_resume_task %d done", task_id);
    return 0;
}

void* gki_take_from_mbox(UINT8 task_id, UINT8 mbox) {
    if (task_id >= GKI_MAX_TASKS || mbox >= NUM_TASK_MBOX) return NULL;
    GKI_disable();
    tGKI_TASK* t = &gki_cb.task[task_id];
    tGKI_BUF_HDR* h = t->mbox_first[mbox];
    if (h != NULL) {
        t->mbox_first[mbox] = h->next;
        if (t->mbox_first[mbox] == NULL) t->mbox_last[mbox] = NULL;
        h->next = NULL;
        h->status = GKI_BUF_UNLINKED;
    }
    GKI_enable();
    return h ? GKI_USER_OF(h) : NULL;
}
