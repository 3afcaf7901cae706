/*
 * GKI: the OS layer of vmkd.
 *
 * Ground rules
 * - Buffers come from eight fixed pools (plus one slot for a pool made at run time); a
 *   pool's memory is taken from the heap when its first buffer is taken. Whoever holds a
 *   buffer's user pointer owns it; posting passes ownership to the mailbox or queue.
 * - Tasks 0..6 are threads with a 16-bit event word, four mailboxes and three countdown
 *   timers. A task waits only on its own events; anyone may post to it.
 * - One recursive lock (GKI_disable/GKI_enable) guards pools, queues, mailboxes and task
 *   timers. It may be held while an event mutex or the tick mutex is taken, never the
 *   reverse. Timer lists are unlocked: each belongs to one task.
 * - Failures are reported through GKI_exception (logged only); the call returns null,
 *   does nothing, or frees the buffer as each call says.
 * - Time goes through the platform clock, so PLATFORM_TIME_SCALE speeds it up.
 */
#ifndef GKI_H
#define GKI_H

#include "bt_types.h"

/* ---- tasks and events -------------------------------------------------------------------- */
#define GKI_MAX_TASKS 7
#define HCI_TASK 0
#define BTU_TASK 1
#define APPL_TASK 2
#define SBC_TASK 3
#define AVR_TASK 4
#define PBS_TASK 5
#define UIPC_SOCKET_TASK 6

#define NUM_TASK_MBOX 4
#define TASK_MBOX_0 0
#define TASK_MBOX_1 1
#define TASK_MBOX_2 2
#define TASK_MBOX_3 3

#define GKI_EVT_MBOX_0 0x0001
#define GKI_EVT_MBOX_1 0x0002
#define GKI_EVT_MBOX_2 0x0004
#define GKI_EVT_MBOX_3 0x0008
#define GKI_EVT_MBOX 0x000F
#define GKI_EVT_TIMER_0 0x0010
#define GKI_EVT_TIMER_1 0x0020
#define GKI_EVT_TIMER_2 0x0040
#define GKI_EVT_SHUTDOWN 0x8000
#define EVENT_MASK(evt) ((UINT16)(0x0001 << (evt)))

#define GKI_INVALID_TASK 255
#define TASK_DEAD 0
#define TASK_READY 1

typedef void (*TASKPTR)(UINT32);

/* ---- buffers -------------------------------------------------------------------------------- */
#define GKI_NUM_FIXED_BUF_POOLS 8
#define GKI_NUM_TOTAL_BUF_POOLS 9
#define GKI_POOL_ID_0 0
#define GKI_POOL_ID_1 1
#define GKI_POOL_ID_2 2
#define GKI_POOL_ID_3 3
#define GKI_POOL_ID_4 4
#define GKI_POOL_ID_5 5
#define GKI_POOL_ID_6 6
#define GKI_POOL_ID_7 7
#define GKI_PUBLIC_POOL 0
#define GKI_RESTRICTED_POOL 1
#define GKI_INVALID_POOL 0xFF

#define GKI_BUF_FREE 0
#define GKI_BUF_UNLINKED 1
#define GKI_BUF_QUEUED 2
#define GKI_BUF_MAGIC 0xDDBADDBAu
#define GKI_OWNER_FREE 0xF0
#define GKI_MAX_BUF_SIZE 0xFFF3

/* Hidden header in front of every buffer's user area. */
typedef struct _buffer_hdr {
    struct _buffer_hdr* next;
    UINT8 pool_id;
    UINT8 owner_task;
    UINT8 status;
    UINT8 type;
} tGKI_BUF_HDR;
typedef tGKI_BUF_HDR BUFFER_HDR_T;

/* A FIFO of buffers; first and last are user-area pointers. */
typedef struct {
    void* first;
    void* last;
    UINT16 count;
} tGKI_QUEUE;
typedef tGKI_QUEUE BUFFER_Q;

/* ---- error codes of GKI_exception -------------------------------------------------------- */
#define GKI_ERROR_BUF_CORRUPTED 0xFFFF
#define GKI_ERROR_NOT_BUF_OWNER 0xFFFE
#define GKI_ERROR_FREEBUF_BAD_QID 0xFFFD
#define GKI_ERROR_FREEBUF_BUF_LINKED 0xFFFC
#define GKI_ERROR_SEND_MSG_BAD_DEST 0xFFFB
#define GKI_ERROR_SEND_MSG_BUF_LINKED 0xFFFA
#define GKI_ERROR_ENQUEUE_BUF_LINKED 0xFFF9
#define GKI_ERROR_DELETE_POOL_BAD_QID 0xFFF8
#define GKI_ERROR_BUF_SIZE_TOOBIG 0xFFF7
#define GKI_ERROR_BUF_SIZE_ZERO 0xFFF6

/* ---- timer lists ------------------------------------------------------------------------------ */
#define GKI_TIMER_IDLE_TICKS ((INT32)0x80000000)
typedef struct _tle {
    struct _tle* next;
    struct _tle* prev;
    void (*p_cback)(struct _tle*, UINT32);
    INT32 ticks;
    uintptr_t param; /* the owner's data: often a pointer, so pointer-sized here */
    UINT16 event;
    UINT8 active;
} tGKI_TIMER_LIST_ENTRY;
typedef tGKI_TIMER_LIST_ENTRY TIMER_LIST_ENT;

typedef struct {
    tGKI_TIMER_LIST_ENTRY* first;
    tGKI_TIMER_LIST_ENTRY* last;
    INT32 last_ticks;
} tGKI_TIMER_LIST;
typedef tGKI_TIMER_LIST TIMER_LIST_Q;

#define GKI_MAX_TIMER_QUEUES 3
#define TIMER_0 0
#define TIMER_1 1
#define TIMER_2 2
#define GKI_MS_TO_TICKS(ms) ((ms) / 10)
#define GKI_SECS_TO_TICKS(s) ((s)*100)
#define GKI_TICKS_PER_SEC 100

typedef void(SYSTEM_TICK_CBACK)(BOOLEAN);

/* ---- OS layer start and tasks ---------------------------------------------------------------- */
void GKI_init(void);
UINT8 GKI_create_task(TASKPTR task_entry, UINT8 task_id, const char* taskname, UINT16* stack,
                      UINT16 stacksize);
UINT8 GKI_get_taskid(void);
UINT16 GKI_wait(UINT16 flag, UINT32 timeout);
UINT8 GKI_send_event(UINT8 task_id, UINT16 event);
UINT8 GKI_isend_event(UINT8 task_id, UINT16 event);
void GKI_send_msg(UINT8 task_id, UINT8 mbox, void* msg);
void* GKI_read_mbox(UINT8 mbox);
void GKI_delay(UINT32 timeout_ms);
void GKI_exit_task(UINT8 task_id);
void GKI_shutdown(void);
void GKI_stop(void);
const char* GKI_map_taskname(UINT8 task_id);
void GKI_sched_lock(void);
void GKI_sched_unlock(void);
UINT8 GKI_suspend_task(UINT8 task_id);
UINT8 GKI_resume_task(UINT8 task_id);

/* ---- buffers and queues ----------------------------------------------------------------------- */
void* GKI_getbuf(UINT16 size);
void* GKI_getpoolbuf(UINT8 pool_id);
void* GKI_igetpoolbuf(UINT8 pool_id);
void GKI_freebuf(void* p_buf);
UINT16 GKI_get_buf_size(void* p_buf);
UINT16 GKI_poolcount(UINT8 pool_id);
UINT16 GKI_poolfreecount(UINT8 pool_id);
UINT16 GKI_get_pool_bufsize(UINT8 pool_id);
UINT16 GKI_poolutilization(UINT8 pool_id);
void* GKI_os_malloc(UINT32 size);
void GKI_os_free(void* p);
UINT8 GKI_create_pool(UINT16 size, UINT16 count, UINT8 permission, void* p_mem_pool);
void GKI_delete_pool(UINT8 pool_id);
UINT8 GKI_set_pool_permission(UINT8 pool_id, UINT8 permission);
void* GKI_find_buf_start(void* p_user_area);
void GKI_change_buf_owner(void* p_buf, UINT8 task_id);
void GKI_register_mempool(void* p_mem);

void GKI_init_q(tGKI_QUEUE* p_q);
void GKI_enqueue(tGKI_QUEUE* p_q, void* p_buf);
void GKI_enqueue_head(tGKI_QUEUE* p_q, void* p_buf);
void* GKI_dequeue(tGKI_QUEUE* p_q);
void* GKI_remove_from_queue(tGKI_QUEUE* p_q, void* p_buf);
void* GKI_getfirst(tGKI_QUEUE* p_q);
void* GKI_getnext(void* p_buf);
BOOLEAN GKI_queue_is_empty(tGKI_QUEUE* p_q);

/* ---- locking and errors ------------------------------------------------------------------------- */
void GKI_disable(void);
void GKI_enable(void);
void GKI_exception(UINT16 code, const char* msg);
/* One Android log line, info priority, tag "GKI_LINUX", cut at 255 characters. */
void GKI_TRACE(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/* ---- timers and the tick -------------------------------------------------------------------------- */
void GKI_start_timer(UINT8 tnum, INT32 ticks, BOOLEAN is_continuous);
void GKI_stop_timer(UINT8 tnum);
UINT32 GKI_get_tick_count(void);
UINT32 GKI_get_os_tick_count(void);
INT32 GKI_ready_to_sleep(void);
void GKI_run(void* p_task_id);
void GKI_timer_update(INT32 ticks_since_last_update);
void GKI_timer_queue_register_callback(SYSTEM_TICK_CBACK* p_callback);
void gki_system_tick_start_stop_cback(BOOLEAN start);
char* GKI_get_time_stamp(char* tbuf);

void GKI_init_timer_list(tGKI_TIMER_LIST* p_timer_listq);
void GKI_init_timer_list_entry(tGKI_TIMER_LIST_ENTRY* p_tle);
void GKI_add_to_timer_list(tGKI_TIMER_LIST* p_timer_listq, tGKI_TIMER_LIST_ENTRY* p_tle);
void GKI_remove_from_timer_list(tGKI_TIMER_LIST* p_timer_listq, tGKI_TIMER_LIST_ENTRY* p_tle);
UINT16 GKI_update_timer_list(tGKI_TIMER_LIST* p_timer_listq, INT32 num_units_since_last_update);
UINT32 GKI_get_remaining_ticks(tGKI_TIMER_LIST* p_timer_listq, tGKI_TIMER_LIST_ENTRY* p_target_tle);
BOOLEAN GKI_timer_queue_empty(void);

/* 1 while the OS layer holds its wake lock "qntr_vmkd". */
extern int gki_wake_lock_held;

#endif
