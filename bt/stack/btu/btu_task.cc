/* The stack task: start-up order, mailbox routing and the two timer lists. */
#include <string.h>

#include "bt_trace.h"
#include "btu.h"
#include "btu_transport.h"
#include "btu_upcall.h"
#include "hcidefs.h"
#include "vmk_cfg.h"
#include "zqe_main.h"

// Runs the stack task: btu_task waits once for the transport, runs the start-up handed in, then
// loops, turning GKI events into messages routed by class and timer entries dispatched by type.
// The registrations, command queues and timer lists live in btu_cb, which ZQE_Init wipes, so
// layers have to register after it; the start-up and transport pointers sit outside and survive.
// The one-second list is driven by GKI timer 0 and the quick list by timer 2, started for the
// first entry and stopped when the list runs empty. A routed buffer passes to its handler, or is
// freed here if no handler takes it.
tBTU_CB btu_cb;

// The do/while makes the macro a single statement, so it can stand as an unbraced else branch, as
// in btu_task and btu_dispatch_quick.
#define BTU_TRACE_ERROR(...)                                                           \
    do {                                                                               \
        if (btu_cb.trace_level > BT_TRACE_LEVEL_NONE) LogMsg(0x00070000, __VA_ARGS__); \
    } while (0)

void ZQE_Init(void) {
    // Wipes the handler tables, event ranges, timer routes and registered timers along with the
    // queues, so this has to come before any layer's init.
    memset(&btu_cb, 0, sizeof btu_cb);
    btu_cb.trace_level = BT_TRACE_LEVEL_WARNING;
    btu_cb.hcit_acl_pkt_size = BTU_DEFAULT_ACL_PKT_SIZE;
    btu_cb.hcit_acl_data_size = BTU_DEFAULT_ACL_PKT_SIZE - HCI_ACL_PREAMBLE_SIZE;
    for (int i = 0; i < BTU_MAX_LOCAL_CTRLS; i++) {
        GKI_init_q(&btu_cb.cmd_ctrl[i].pending_q);
        GKI_init_q(&btu_cb.cmd_ctrl[i].sent_q);
        GKI_init_timer_list_entry(&btu_cb.cmd_ctrl[i].cmd_timer);
        // One credit lets the first command go out before the controller has reported how many it
        // accepts.
        btu_cb.cmd_ctrl[i].credits = 1;
    }
    GKI_init_timer_list(&btu_cb.timer_queue);
    GKI_init_timer_list(&btu_cb.quick_timer_queue);
}

UINT8 BTU_SetTraceLevel(UINT8 level) {
    // The query value only reads: the level stays as it was and is returned.
    if (level != BT_TRACE_LEVEL_QUERY) btu_cb.trace_level = level;
    return btu_cb.trace_level;
}

UINT16 BTU_AclPktSize(void) {
    return btu_cb.hcit_acl_pkt_size;
}

/* Kept apart from btu_cb, which ZQE_Init clears: the daemon core may hand it in first. */
static tBTU_STARTUP* btu_startup;

void BTU_SetStartup(tBTU_STARTUP* p_startup) {
    btu_startup = p_startup;
}

/* Apart from btu_cb too: the daemon core hands it in once. */
static tBTU_HCI_SEND* btu_hci_send;
static tBTU_ALLOW_SLEEP* btu_allow_sleep;

void BTU_SetTransport(tBTU_HCI_SEND* p_send, tBTU_ALLOW_SLEEP* p_allow_sleep) {
    btu_hci_send = p_send;
    btu_allow_sleep = p_allow_sleep;
}

// Takes over p_msg in both cases: the transport's send receives it, or it is freed here, so the
// caller must not touch it afterwards.
void btu_transport_send(BT_HDR* p_msg, UINT16 event) {
    if (btu_hci_send != NULL) {
        btu_hci_send(p_msg, event);
        return;
    }
    BTU_TRACE_ERROR("BTU: no transport handed in: packet 0x%04x dropped", event);
    GKI_freebuf(p_msg);
}

static BOOLEAN btu_route_registered(BT_HDR* p_msg) {
    UINT16 range = p_msg->event & BTU_MSG_MASK;
    for (int i = 0; i < BTU_MAX_REG_EVENT; i++) {
        // The low byte is masked off before comparing, so a range registered as 0x7000 also
        // receives event 0x7005. The callback then owns the buffer.
        if (btu_cb.event_reg[i].event_cb != NULL && btu_cb.event_reg[i].event_range == range) {
            btu_cb.event_reg[i].event_cb(p_msg);
            return TRUE;
        }
    }
    return FALSE;
}

void btu_route_mbox0_msg(BT_HDR* p_msg) {
    UINT8 ctrl = (UINT8)(p_msg->event & 0xFF);
    switch (p_msg->event & BTU_MSG_MASK) {
        case BTU_MSG_HCI_EVT:
            btu_hcif_process_event(ctrl, p_msg);
            // Event buffers are freed here once processing returns, so nothing may keep a pointer
            // into one.
            GKI_freebuf(p_msg);
            break;
        case BTU_MSG_ACL_DATA:
            UP(l2c_rcv_acl_data)(p_msg); /* it owns the buffer */
            // The upcall only traces when the row is empty and leaves the buffer alone, so it is
            // freed here. With a handler present the buffer may already be gone, which is why only
            // the table is looked at and not p_msg.
            if (!BTU_HAS(l2c_handlers, l2c_rcv_acl_data)) GKI_freebuf(p_msg);
            break;
        case BTU_MSG_SCO_DATA:
            UP(btm_route_sco_data)(p_msg); /* it owns the buffer */
            if (!BTU_HAS(btm_handlers, btm_route_sco_data)) GKI_freebuf(p_msg);
            break;
        case BTU_MSG_HCI_CMD:
            btu_hcif_send_cmd(ctrl, p_msg);
            break;
        case BTU_MSG_L2C_SEG_XMITTED:
            UP(l2c_link_segments_xmitted)(p_msg); /* it owns the buffer */
            if (!BTU_HAS(l2c_handlers, l2c_link_segments_xmitted)) GKI_freebuf(p_msg);
            break;
        case BTU_MSG_HCI_LINK:
            // Controller 0 is the main one and a nonzero layer_specific means its link is up.
            // Higher numbers are AMP controllers, whose index starts at 0: ctrl 1 going away
            // reports index 0.
            if (ctrl == 0)
                UP(btm_ctrl_link_change)(p_msg->layer_specific != 0);
            else if (p_msg->layer_specific)
                UP(btm_amp_dev_present)(0);
            else
                UP(btm_amp_dev_absent)((UINT8)(ctrl - 1));
            GKI_freebuf(p_msg);
            break;
        case BTU_MSG_START_TIMER:
            // GKI timers belong to the task that starts them, so a start requested from another
            // task is posted here by btu_start_on and carried out in the stack task.
            GKI_start_timer(TIMER_0, GKI_SECS_TO_TICKS(1), TRUE);
            GKI_freebuf(p_msg);
            break;
        case BTU_MSG_START_QUICK_TIMER:
            GKI_start_timer(TIMER_2, 1, TRUE);
            GKI_freebuf(p_msg);
            break;
        default:
            /* the upper layers' classes (OBEX, SAP, imaging, printing, ...) come through
             * the ranges their inits registered */
            if (!btu_route_registered(p_msg)) {
                BTU_TRACE_ERROR("BTU: no handler registered for message class 0x%04x",
                                p_msg->event & BTU_MSG_MASK);
                GKI_freebuf(p_msg);
            }
            break;
    }
}

// Claims the types first to last, both included, on one of the two lists. Repeating an identical
// claim succeeds without using another slot, while any other overlap on the same list is refused.
BOOLEAN btu_route_timer_types(UINT16 first, UINT16 last, BOOLEAN quick, tBTU_TIMER_CALLBACK* handler) {
    if (handler == NULL || first > last) return FALSE;
    int free_slot = -1;
    for (int i = 0; i < BTU_MAX_TIMER_ROUTES; i++) {
        tBTU_TIMER_ROUTE* r = &btu_cb.timer_route[i];
        if (r->handler == NULL) {
            // Only the first free slot is remembered; the scan goes on because a later slot may
            // still hold a conflicting route.
            if (free_slot < 0) free_slot = i;
            continue;
        }
        // Ranges are apart when one ends before the other starts. With 100-101 routed, a claim for
        // 101-105 fails both tests (101 < 101, 100 > 105) and so counts as an overlap.
        if (r->quick != quick || r->last < first || r->first > last) continue;
        if (r->first == first && r->last == last && r->handler == handler) return TRUE;
        BTU_TRACE_ERROR("BTU: timer types %d-%d already routed", first, last);
        return FALSE;
    }
    if (free_slot < 0) {
        BTU_TRACE_ERROR("BTU: no room to route timer types %d-%d", first, last);
        return FALSE;
    }
    btu_cb.timer_route[free_slot] = {first, last, quick, handler};
    return TRUE;
}

static tBTU_TIMER_CALLBACK* btu_timer_handler(UINT16 type, BOOLEAN quick) {
    for (int i = 0; i < BTU_MAX_TIMER_ROUTES; i++) {
        const tBTU_TIMER_ROUTE* r = &btu_cb.timer_route[i];
        if (r->handler != NULL && r->quick == quick && type >= r->first && type <= r->last) return r->handler;
    }
    return NULL;
}

// The order of the tests is the priority: the entry's own function, command timeouts, routed
// types, then entries registered one by one. A registered entry whose type is also routed
// therefore goes to the route's handler.
static void btu_dispatch_timer(tGKI_TIMER_LIST_ENTRY* p_tle) {
    UINT16 t = p_tle->event;
    if (t == BTU_TTYPE_USER_FUNC) {
        tBTU_TIMER_CALLBACK* f = (tBTU_TIMER_CALLBACK*)p_tle->param;
        if (f != NULL) f(p_tle);
    } else if (t >= BTU_TTYPE_BTU_CMD_CMPL && t < BTU_TTYPE_BTU_CMD_CMPL + 4) {
        btu_hcif_cmd_timeout((UINT8)(t - BTU_TTYPE_BTU_CMD_CMPL));
    } else if (tBTU_TIMER_CALLBACK* h = btu_timer_handler(t, FALSE)) {
        h(p_tle);
    } else {
        // Registered timers are matched by the entry's address, not by its type.
        for (int i = 0; i < BTU_MAX_REG_TIMER; i++)
            if (btu_cb.timer_reg[i].p_tle == p_tle) {
                if (btu_cb.timer_reg[i].timer_cb != NULL) btu_cb.timer_reg[i].timer_cb(p_tle);
                return;
            }
        BTU_TRACE_ERROR("BTU: timer type %d has no handler", t);
    }
}

static void btu_dispatch_quick(tGKI_TIMER_LIST_ENTRY* p_tle) {
    if (tBTU_TIMER_CALLBACK* h = btu_timer_handler(p_tle->event, TRUE))
        h(p_tle);
    else
        BTU_TRACE_ERROR("BTU: quick timer type %d has no handler", p_tle->event);
}

// Advances one list by a tick and dispatches what has expired. Two entries started with 3 both
// fire on the third call, in the order they were started.
void btu_process_timer_list(BOOLEAN quick) {
    tGKI_TIMER_LIST* q = quick ? &btu_cb.quick_timer_queue : &btu_cb.timer_queue;
    GKI_disable();
    GKI_update_timer_list(q, 1);
    for (;;) {
        // The head is read afresh on each pass, since the handler just run may have changed the
        // list while the lock was released.
        tGKI_TIMER_LIST_ENTRY* p = q->first;
        if (p == NULL || p->ticks > 0) break;
        // Unlinked before dispatch, so the handler can start the same entry again.
        GKI_remove_from_timer_list(q, p);
        /* a handler may start or stop timers: the lock is not held around it */
        GKI_enable();
        if (quick)
            btu_dispatch_quick(p);
        else
            btu_dispatch_timer(p);
        GKI_disable();
    }
    // Tested after the handlers have run: a timer one of them started keeps the GKI timer going.
    BOOLEAN empty = q->first == NULL;
    GKI_enable();
    if (empty) GKI_stop_timer(quick ? TIMER_2 : TIMER_0);
}

void btu_task(UINT32 param) {
    // This first wake-up only opens the gate; its event bits are not examined.
    GKI_wait(0xFFFF, 0); /* the transport task wakes us once the UART is open */
    if (btu_startup != NULL)
        btu_startup();
    else
        BTU_TRACE_ERROR("BTU: no start-up handed in: no layer is initialised");
    for (;;) {
        UINT16 evt = GKI_wait(0xFFFF, 0);
        // One wake-up can carry several event bits, so each is tested on its own, and a mailbox is
        // read until empty because one bit may stand for several messages.
        if (evt & GKI_EVT_MBOX_0) {
            BT_HDR* p;
            while ((p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_0)) != NULL) btu_route_mbox0_msg(p);
        }
        if (evt & GKI_EVT_TIMER_0) btu_process_timer_list(FALSE);
        if (evt & GKI_EVT_TIMER_2) btu_process_timer_list(TRUE);
        if (evt & GKI_EVT_MBOX_2) {
            BT_HDR* p;
            while ((p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_2)) != NULL) {
                UP(bta_sys_event)(p); /* it owns the buffer */
                if (!BTU_HAS(sys_handlers, bta_sys_event)) GKI_freebuf(p);
            }
        }
        if (evt & GKI_EVT_TIMER_1) UP(bta_sys_timer_update)();
        // Tested last, so work signalled in the same wake-up is still handled before the task
        // ends.
        if (evt & GKI_EVT_SHUTDOWN) break;
    }
}

/* ---- timers ---- */

static void btu_post_start(UINT16 event) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf(8);
    if (p == NULL) return;
    p->event = event;
    p->len = 0;
    p->offset = 0;
    p->layer_specific = 0;
    GKI_send_msg(BTU_TASK, TASK_MBOX_0, p);
}

static void btu_start_on(tGKI_TIMER_LIST* q, tGKI_TIMER_LIST_ENTRY* p_tle, UINT16 type, UINT32 t,
                         BOOLEAN quick) {
    GKI_disable();
    // Read before the removal: restarting the list's only entry finds it non-empty and leaves the
    // running GKI timer alone.
    BOOLEAN was_empty = q->first == NULL;
    // Taking the entry off first makes a start on a running timer a restart instead of linking it
    // twice.
    GKI_remove_from_timer_list(q, p_tle);
    p_tle->event = type;
    p_tle->ticks = (INT32)t;
    GKI_add_to_timer_list(q, p_tle);
    GKI_enable();
    if (was_empty) {
        if (GKI_get_taskid() == BTU_TASK)
            GKI_start_timer(quick ? TIMER_2 : TIMER_0, quick ? 1 : GKI_SECS_TO_TICKS(1), TRUE);
        else
            btu_post_start(quick ? BTU_MSG_START_QUICK_TIMER : BTU_MSG_START_TIMER);
    }
}

static void btu_stop_on(tGKI_TIMER_LIST* q, tGKI_TIMER_LIST_ENTRY* p_tle, UINT8 tnum) {
    if (p_tle == NULL || !p_tle->active) return;
    GKI_disable();
    GKI_remove_from_timer_list(q, p_tle);
    BOOLEAN empty = q->first == NULL;
    GKI_enable();
    if (empty) GKI_stop_timer(tnum);
}

// The timeout counts ticks of the shared one-second timer. An entry joining a running list with 3
// fires on the third tick from then, up to a second early.
void btu_start_timer(tGKI_TIMER_LIST_ENTRY* p_tle, UINT16 type, UINT32 timeout_sec) {
    btu_start_on(&btu_cb.timer_queue, p_tle, type, timeout_sec, FALSE);
}

void btu_stop_timer(tGKI_TIMER_LIST_ENTRY* p_tle) {
    btu_stop_on(&btu_cb.timer_queue, p_tle, TIMER_0);
}

void btu_start_quick_timer(tGKI_TIMER_LIST_ENTRY* p_tle, UINT16 type, UINT32 timeout_ticks) {
    btu_start_on(&btu_cb.quick_timer_queue, p_tle, type, timeout_ticks, TRUE);
}

void btu_stop_quick_timer(tGKI_TIMER_LIST_ENTRY* p_tle) {
    btu_stop_on(&btu_cb.quick_timer_queue, p_tle, TIMER_2);
}

UINT32 btu_remaining_time(tGKI_TIMER_LIST_ENTRY* p_tle) {
    return GKI_get_remaining_ticks(&btu_cb.timer_queue, p_tle);
}

void btu_register_timer(tGKI_TIMER_LIST_ENTRY* p_tle, UINT16 type, UINT32 timeout, tBTU_TIMER_CALLBACK* cb) {
    int slot = -1;
    for (int i = 0; i < BTU_MAX_REG_TIMER; i++)
        if (btu_cb.timer_reg[i].p_tle == p_tle) slot = i;
    if (slot < 0) {
        for (int i = 0; i < BTU_MAX_REG_TIMER && slot < 0; i++)
            if (btu_cb.timer_reg[i].p_tle == NULL) slot = i;
        // With every slot taken the timer is neither stored nor started, and the caller is not
        // told.
        if (slot < 0) return;
        btu_cb.timer_reg[slot].p_tle = p_tle;
    }
    btu_cb.timer_reg[slot].timer_cb = cb;
    btu_start_timer(p_tle, type, timeout);
}

void btu_deregister_timer(tGKI_TIMER_LIST_ENTRY* p_tle) {
    for (int i = 0; i < BTU_MAX_REG_TIMER; i++) {
        if (btu_cb.timer_reg[i].p_tle == p_tle) {
            btu_stop_timer(p_tle);
            btu_cb.timer_reg[i].p_tle = NULL;
            btu_cb.timer_reg[i].timer_cb = NULL;
        }
    }
}

void btu_register_event_range(UINT16 range, tBTU_EVENT_CALLBACK* cb) {
    // A NULL callback is how btu_deregister_event_range clears a range.
    if (cb == NULL) {
        for (int i = 0; i < BTU_MAX_REG_EVENT; i++)
            if (btu_cb.event_reg[i].event_range == range) {
                btu_cb.event_reg[i].event_range = 0;
                btu_cb.event_reg[i].event_cb = NULL;
            }
        return;
    }
    int free_slot = -1;
    for (int i = 0; i < BTU_MAX_REG_EVENT; i++) {
        if (btu_cb.event_reg[i].event_cb != NULL && btu_cb.event_reg[i].event_range == range) {
            // A range has one owner: registering it again replaces the callback in place.
            btu_cb.event_reg[i].event_cb = cb;
            return;
        }
        if (btu_cb.event_reg[i].event_cb == NULL && free_slot < 0) free_slot = i;
    }
    if (free_slot < 0) return;
    btu_cb.event_reg[free_slot].event_range = range;
    btu_cb.event_reg[free_slot].event_cb = cb;
}

void btu_deregister_event_range(UINT16 range) {
    btu_register_event_range(range, NULL);
}

void btu_uipc_rx_cback(BT_HDR* p_msg) {
    // Logged before the send, because afterwards the stack task owns the buffer and may free it.
    LogMsg(0x000D0004, "btu_uipc_rx_cback event 0x%x, len %d, offset %d", p_msg->event, p_msg->len,
           p_msg->offset);
    GKI_send_msg(BTU_TASK, TASK_MBOX_0, p_msg);
}

void btu_check_bt_sleep(void) {
    tBTU_CMD_CTRL* c = &btu_cb.cmd_ctrl[0];
    // Sleep needs no command waiting or unanswered on controller 0 and all ACL buffers free.
    // Without L2CAP the two upcalls answer 0 and 1, which never match, so sleep is not allowed.
    if (c->pending_q.count == 0 && c->sent_q.count == 0 &&
        UP(l2c_free_controller_bufs)() == UP(l2c_controller_buf_count)())
        if (btu_allow_sleep != NULL) btu_allow_sleep();
}
