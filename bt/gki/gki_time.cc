/* Task timers, timer lists and the 10 ms tick. */
#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "bt_trace.h"
#include "gki_int.h"
#include "platform/platform.h"

// Idle ticks between the stop of the last task timer and the stop of the tick itself.
#define GKI_STOP_COUNTDOWN_TICKS 10
#define GKI_WAKE_LOCK_NAME "qntr_vmkd"

void gki_timers_init(void) {
    gki_cb.ticks_to_expiry = 0;
    gki_cb.ticks_in_period = 0;
    gki_cb.stop_countdown = 0;
    gki_cb.p_tick_cb = NULL;
    gki_cb.system_tick_running = 0;
    gki_cb.timer_nesting = 0;
    for (int i = 0; i < GKI_MAX_TIMER_QUEUES; i++) gki_cb.timer_queues[i] = NULL;
}

static BOOLEAN gki_any_timer_running(void) {
    for (int t = 0; t < GKI_MAX_TASKS; t++)
        for (int n = 0; n < 3; n++)
            if (gki_cb.task[t].timer[n].remaining != 0) return TRUE;
    return FALSE;
}

// Starts a timer of the calling task. ticks_in_period is the length of the running countdown and
// ticks_to_expiry what is left of it; every timer's remaining is measured from the start of that
// period, not from now.
void GKI_start_timer(UINT8 tnum, INT32 ticks, BOOLEAN is_continuous) {
    UINT8 task_id = GKI_get_taskid();
    GKI_disable();
    // Asked before the new timer is stored, so it tells whether this is the first one. A pending
    // stop countdown means the tick still runs and cancelling is enough; otherwise the callback is
    // asked to start the tick.
    if (!gki_any_timer_running()) {
        if (gki_cb.stop_countdown != 0) {
            gki_cb.stop_countdown = 0;
        } else if (gki_cb.p_tick_cb != NULL) {
            gki_cb.system_tick_running = 1;
            gki_cb.p_tick_cb(TRUE);
        }
    }
    if (ticks <= 0) ticks = 1;
    INT32 reload = is_continuous ? ticks : 0;
    // GKI_timer_update takes the whole period off each running timer, so the part already elapsed
    // is added first. Example: period 30 with 20 left and a start of 5 stores 5 + 10 = 15.
    INT64 elapsed = (INT64)gki_cb.ticks_in_period - gki_cb.ticks_to_expiry;
    INT64 stored = (INT64)ticks + elapsed;
    // The sum is made in 64 bits and capped; wrapped to a negative value, the timer would be
    // passed over by the update.
    if (stored > 0x7FFFFFFF) stored = 0x7FFFFFFF;
    if (tnum > 2 || task_id >= GKI_MAX_TASKS) {
        GKI_enable();
        return;
    }
    gki_cb.task[task_id].timer[tnum].remaining = (INT32)stored;
    gki_cb.task[task_id].timer[tnum].reload = reload;
    // Shorten the countdown if the new timer is due first. Both fields move by the same amount,
    // which keeps the elapsed part: period 30 with 20 left becomes period 15 with 5 left.
    if (gki_cb.ticks_in_period == 0 || (gki_cb.ticks_to_expiry > 0 && ticks < gki_cb.ticks_to_expiry)) {
        gki_cb.ticks_in_period += ticks - gki_cb.ticks_to_expiry;
        gki_cb.ticks_to_expiry = ticks;
    }
    GKI_enable();
}

void GKI_stop_timer(UINT8 tnum) {
    UINT8 task_id = GKI_get_taskid();
    if (tnum <= 2 && task_id < GKI_MAX_TASKS) {
        // The running countdown is left alone; its expiry finds this timer at 0 and picks the next
        // period without it.
        gki_cb.task[task_id].timer[tnum].remaining = 0;
        gki_cb.task[task_id].timer[tnum].reload = 0;
    }
    GKI_disable();
    // The tick runs on for a while, so a quick restart needs no new wake lock. A countdown already
    // under way is not begun again by a second stop.
    if (!gki_any_timer_running() && gki_cb.p_tick_cb != NULL && gki_cb.system_tick_running &&
        gki_cb.stop_countdown == 0)
        gki_cb.stop_countdown = GKI_STOP_COUNTDOWN_TICKS;
    GKI_enable();
}

UINT32 GKI_get_tick_count(void) {
    return gki_cb.tick_count;
}

UINT32 GKI_get_os_tick_count(void) {
    return gki_cb.tick_count;
}

INT32 GKI_ready_to_sleep(void) {
    return gki_cb.ticks_to_expiry;
}

void GKI_timer_update(INT32 ticks_since_last_update) {
    GKI_disable();
    gki_cb.tick_count += (UINT32)ticks_since_last_update;
    gki_cb.ticks_to_expiry -= ticks_since_last_update;
    // A call made while another is inside adds its ticks to the count and leaves; the walk over
    // the timers belongs to the outer call.
    if (gki_cb.timer_nesting) {
        GKI_enable();
        return;
    }
    gki_cb.timer_nesting = 1;

    // With one tick per call, nine calls bring 10 down to 1 and the tenth stops the tick. Starting
    // a timer clears the countdown, so there is no timer to serve on the early return.
    if (gki_cb.stop_countdown != 0) {
        if (ticks_since_last_update < gki_cb.stop_countdown) {
            gki_cb.stop_countdown -= ticks_since_last_update;
        } else {
            gki_cb.system_tick_running = 0;
            if (gki_cb.p_tick_cb != NULL) gki_cb.p_tick_cb(FALSE);
            gki_cb.stop_countdown = 0;
            gki_cb.timer_nesting = 0;
            GKI_enable();
            return;
        }
    }
    if (gki_cb.ticks_to_expiry > 0) {
        gki_cb.timer_nesting = 0;
        GKI_enable();
        return;
    }

    // ticks_to_expiry is 0 or negative here, so this adds any overshoot: period 5 updated by 7
    // gives -2 and a period of 7, the time that really passed.
    gki_cb.ticks_in_period -= gki_cb.ticks_to_expiry;
    INT32 next = 0x7FFFFFFF;
    BOOLEAN any = FALSE;
    for (UINT8 t = 0; t < GKI_MAX_TASKS; t++) {
        for (UINT8 n = 0; n < 3; n++) {
            tGKI_TASK_TIMER* tm = &gki_cb.task[t].timer[n];
            if (tm->remaining > 0) {
                tm->remaining -= gki_cb.ticks_in_period;
                if (tm->remaining <= 0) {
                    // The three timer events are adjacent bits, picked by shifting. A continuous
                    // timer starts over from its full reload, without carrying lateness; a
                    // one-shot has reload 0 and so becomes idle.
                    GKI_send_event(t, (UINT16)(GKI_EVT_TIMER_0 << n));
                    tm->remaining = tm->reload;
                }
            }
            if (tm->remaining > 0) {
                any = TRUE;
                if (tm->remaining < next) next = tm->remaining;
            }
        }
    }
    // The nearest timer sets the next period. Both fields are equal, so nothing has elapsed yet
    // and each remaining counts from now.
    if (any) {
        gki_cb.ticks_to_expiry = next;
        gki_cb.ticks_in_period = next;
    } else {
        gki_cb.ticks_to_expiry = 0;
        gki_cb.ticks_in_period = 0;
    }
    gki_cb.timer_nesting = 0;
    GKI_enable();
}

void GKI_timer_queue_register_callback(SYSTEM_TICK_CBACK* p_callback) {
    gki_cb.p_tick_cb = p_callback;
}

void gki_system_tick_start_stop_cback(BOOLEAN start) {
    if (start) {
        // The wake lock is taken before the tick is let go and released after it is stopped.
        acquire_wake_lock(PARTIAL_WAKE_LOCK, GKI_WAKE_LOCK_NAME);
        gki_wake_lock_held = 1;
        // Signalled under the mutex, so that GKI_run cannot test tick_running, miss the signal and
        // then wait.
        pthread_mutex_lock(&gki_cb.tick_mutex);
        gki_cb.tick_running = 1;
        pthread_cond_signal(&gki_cb.tick_cond);
        pthread_mutex_unlock(&gki_cb.tick_mutex);
    } else {
        // Called from GKI_timer_update. In GKI_run that is the tick thread itself, which comes to
        // its wait loop next and parks there.
        gki_cb.tick_running = 0;
        release_wake_lock(GKI_WAKE_LOCK_NAME);
        gki_wake_lock_held = 0;
    }
}

static void gki_set_timer_scheduling(void) {
    int policy;
    struct sched_param param;
    pthread_t self = pthread_self();
    if (pthread_getschedparam(self, &policy, &param) != 0) {
        if (appl_trace_level > 1) LogMsg(0x501, "getscheduler failed: %d", errno);
        return;
    }
    if (appl_trace_level > 1)
        LogMsg(0x501, "gki_set_timer_scheduling(()::scheduler current policy: %d", policy);
    param.sched_priority = 12;
    int r = pthread_setschedparam(self, SCHED_FIFO, &param);
    // A refused real-time policy is traced at most; the tick goes on under the old one.
    if (r != 0 && appl_trace_level > 1) LogMsg(0x501, "sched_setscheduler() failed with error: %d", r);
}

// Body of the tick thread; it never returns. Until the callback is registered, starting or
// stopping timers cannot start or stop the tick.
void GKI_run(void* p_task_id) {
    gki_set_timer_scheduling();
    GKI_timer_queue_register_callback(gki_system_tick_start_stop_cback);
    if (appl_trace_level > 4) LogMsg(0x504, "GKI_run(): Start/Stop GKI_timer_update_registered!");
    GKI_TRACE("GKI_run ");
    for (;;) {
        platform_sleep_ms(10);
        GKI_timer_update(1);
        pthread_mutex_lock(&gki_cb.tick_mutex);
        while (gki_cb.tick_running == 0) pthread_cond_wait(&gki_cb.tick_cond, &gki_cb.tick_mutex);
        pthread_mutex_unlock(&gki_cb.tick_mutex);
    }
}

// Writes 12 characters and the terminator, so tbuf needs 13 bytes. Example: 3723450 ms is 372345
// hundredths and gives "01:02:03:45:".
char* GKI_get_time_stamp(char* tbuf) {
    UINT64 ms = platform_monotonic_ms();
    // Also sets the tick count from the clock, which makes up for time when the tick was parked.
    gki_cb.tick_count = (UINT32)(ms / 10u);
    UINT32 cs = (UINT32)(ms / 10u);
    UINT32 h = (cs / 360000u) % 100u, m = (cs / 6000u) % 60u, s = (cs / 100u) % 60u, hs = cs % 100u;
    snprintf(tbuf, 13, "%02u:%02u:%02u:%02u:", (unsigned)h, (unsigned)m, (unsigned)s, (unsigned)hs);
    return tbuf;
}

/* ---- timer lists ---------------------------------------------------------------------------------- */

void GKI_init_timer_list(tGKI_TIMER_LIST* p_timer_listq) {
    p_timer_listq->first = NULL;
    p_timer_listq->last = NULL;
    p_timer_listq->last_ticks = 0;
}

void GKI_init_timer_list_entry(tGKI_TIMER_LIST_ENTRY* p_tle) {
    p_tle->next = NULL;
    p_tle->prev = NULL;
    p_tle->ticks = GKI_TIMER_IDLE_TICKS;
    p_tle->active = 0;
}

// The caller puts the time from now in e->ticks; here it becomes a delta to the entry before.
// last_ticks stays the sum of the deltas, the time of the last entry.
void GKI_add_to_timer_list(tGKI_TIMER_LIST* q, tGKI_TIMER_LIST_ENTRY* e) {
    if (e->ticks < 0) return;
    if (e->ticks >= q->last_ticks) {
        if (q->first == NULL) {
            q->first = e;
            e->prev = NULL;
        } else {
            q->last->next = e;
            e->prev = q->last;
        }
        e->next = NULL;
        q->last = e;
        // Example: 8 added behind a lone 5 is stored as 3, and last_ticks goes from 5 to 8.
        e->ticks -= q->last_ticks;
        q->last_ticks += e->ticks;
    } else {
        tGKI_TIMER_LIST_ENTRY* p = q->first;
        // Example: 7 into the deltas 5, 3 passes the 5 with 2 left and stops at the 3, which
        // shrinks to 1. The result is 5, 2, 1 and last_ticks stays 8.
        while (p != NULL && e->ticks > p->ticks) {
            if (p->ticks > 0) e->ticks -= p->ticks;
            p = p->next;
        }
        if (p == NULL) return; /* cannot happen while last_ticks is the sum of the deltas */
        if (p == q->first) {
            e->next = q->first;
            e->prev = NULL;
            q->first->prev = e;
            q->first = e;
        } else {
            e->prev = p->prev;
            e->next = p;
            p->prev->next = e;
            p->prev = e;
        }
        p->ticks -= e->ticks;
    }
    e->active = 1;
    // A list takes one slot at most; GKI_timer_queue_empty looks at these slots.
    for (int i = 0; i < GKI_MAX_TIMER_QUEUES; i++)
        if (gki_cb.timer_queues[i] == q) return;
    for (int i = 0; i < GKI_MAX_TIMER_QUEUES; i++) {
        if (gki_cb.timer_queues[i] == NULL) {
            gki_cb.timer_queues[i] = q;
            return;
        }
    }
}

void GKI_remove_from_timer_list(tGKI_TIMER_LIST* q, tGKI_TIMER_LIST_ENTRY* e) {
    if (e == NULL || e->active == 0 || q->first == NULL) return;
    // The successor takes over the removed delta, so later entries keep their due times. Without a
    // successor the list's total shrinks instead.
    if (e->next != NULL)
        e->next->ticks += e->ticks;
    else
        q->last_ticks -= e->ticks;

    if (q->first == e) {
        q->first = e->next;
        if (q->first != NULL) q->first->prev = NULL;
        if (q->last == e) q->last = NULL;
    } else if (q->last == e) {
        q->last = e->prev;
        if (q->last != NULL) q->last->next = NULL;
    } else {
        if (e->next != NULL && e->next->prev == e)
            e->next->prev = e->prev;
        else
            return;
        if (e->prev != NULL && e->prev->next == e)
            e->prev->next = e->next;
        else
            return;
    }
    e->next = e->prev = NULL;
    e->ticks = GKI_TIMER_IDLE_TICKS;
    e->active = 0;
    if (q->first == NULL) {
        for (int i = 0; i < GKI_MAX_TIMER_QUEUES; i++)
            if (gki_cb.timer_queues[i] == q) gki_cb.timer_queues[i] = NULL;
    }
}

// Ages the list and returns how many entries at its head are due. Due entries stay linked at 0 and
// are counted again until they are removed.
UINT16 GKI_update_timer_list(tGKI_TIMER_LIST* q, INT32 elapsed) {
    tGKI_TIMER_LIST_ENTRY* p = q->first;
    while (p != NULL && p->ticks <= 0) p = p->next;
    INT32 rem = elapsed;
    while (p != NULL && rem > 0) {
        // The old delta is kept because the entry is clamped to 0 while the rest carries over: 5,
        // 0, 7 aged by 20 leaves 15, 15 and then 8.
        INT32 was = p->ticks;
        p->ticks -= rem;
        if (p->ticks <= 0) p->ticks = 0;
        rem -= was;
        p = p->next;
    }
    if (q->last_ticks > 0) {
        q->last_ticks -= elapsed;
        if (q->last_ticks < 0) q->last_ticks = 0;
    }
    UINT16 count = 0;
    for (p = q->first; p != NULL && p->ticks <= 0; p = p->next) count++;
    return count;
}

// Sums the deltas up to and including target. A due entry can also give 0; the two failures differ
// from it by their log line.
UINT32 GKI_get_remaining_ticks(tGKI_TIMER_LIST* q, tGKI_TIMER_LIST_ENTRY* target) {
    if (target == NULL || target->active != 1) {
        LogMsg(0x001A0000, "GKI_get_remaining_ticks: timer entry is not active");
        return 0;
    }
    UINT32 sum = 0;
    for (tGKI_TIMER_LIST_ENTRY* p = q->first; p != NULL; p = p->next) {
        if (p->ticks > 0) sum += (UINT32)p->ticks;
        if (p == target) return sum;
    }
    LogMsg(0x001A0000, "GKI_get_remaining_ticks: No timer entry in the list");
    return 0;
}

BOOLEAN GKI_timer_queue_empty(void) {
    for (int i = 0; i < GKI_MAX_TIMER_QUEUES; i++)
        if (gki_cb.timer_queues[i] != NULL) return FALSE;
    return TRUE;
}
