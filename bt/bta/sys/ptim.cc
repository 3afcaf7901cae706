/* The periodic timer service: a delta list in milliseconds aged on each expiry of one of
 * the owning task's GKI timers, by the ticks that really passed. Runs in that task. */
#include <string.h>

#include "bta_sys.h"

// Sets up the list without starting the GKI timer; ptim_start_timer does that for the first entry.
void ptim_init(tPTIM* p_cb, UINT16 period, UINT8 timer_id) {
    GKI_init_timer_list(&p_cb->timer_queue);
    p_cb->period = period;
    p_cb->last_gki_ticks = 0;
    p_cb->timer_id = timer_id;
}

void ptim_timer_update(tPTIM* p_cb) {
    UINT32 now = GKI_get_tick_count();
    // Unsigned subtraction stays right when the tick counter wraps. A tick is 10 ms, so 100 ticks
    // age the list by 1000 ms.
    INT32 elapsed_ms = (INT32)((now - p_cb->last_gki_ticks) * 10u);
    p_cb->last_gki_ticks = now;
    if (p_cb->timer_queue.first != NULL) GKI_update_timer_list(&p_cb->timer_queue, elapsed_ms);
    for (;;) {
        // The head is read afresh each round, because a callback may have started or stopped
        // timers.
        tGKI_TIMER_LIST_ENTRY* p_tle = p_cb->timer_queue.first;
        if (p_tle == NULL) {
            GKI_stop_timer(p_cb->timer_id);
            return;
        }
        // Times are stored as differences from the entry before, so if the head is not due, none
        // behind it is.
        if (p_tle->ticks > 0) return;
        // Unlinked before the callback, which may therefore start the same entry again.
        GKI_remove_from_timer_list(&p_cb->timer_queue, p_tle);
        if (p_tle->p_cback != NULL) {
            p_tle->p_cback(p_tle, 0);
        } else if (p_tle->event != 0) {
            BT_HDR* p_msg = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR));
            if (p_msg != NULL) {
                p_msg->event = p_tle->event;
                p_msg->len = 0;
                p_msg->offset = 0;
                p_msg->layer_specific = 0;
                bta_sys_sendmsg(p_msg);
            }
        }
    }
}

void ptim_start_timer(tPTIM* p_cb, tGKI_TIMER_LIST_ENTRY* p_tle, UINT16 type, INT32 timeout) {
    if (p_cb->timer_queue.first == NULL) {
        // An idle list has a stale tick count; without this the new entry would age by the idle
        // time too.
        p_cb->last_gki_ticks = GKI_get_tick_count();
        GKI_start_timer(p_cb->timer_id, GKI_MS_TO_TICKS(p_cb->period), TRUE);
    }
    // Unlinking first lets a running timer be restarted without being queued twice.
    GKI_remove_from_timer_list(&p_cb->timer_queue, p_tle);
    p_tle->event = type;
    p_tle->ticks = timeout;
    GKI_add_to_timer_list(&p_cb->timer_queue, p_tle);
}

void ptim_stop_timer(tPTIM* p_cb, tGKI_TIMER_LIST_ENTRY* p_tle) {
    GKI_remove_from_timer_list(&p_cb->timer_queue, p_tle);
    if (p_cb->timer_queue.first == NULL) GKI_stop_timer(p_cb->timer_id);
}
