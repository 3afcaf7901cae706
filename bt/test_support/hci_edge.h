// The lower edge of the stack's HCI side: the process's GKI world with this thread as the
// stack task, HCI events of either controller fed to the event layer, and what the stack
// hands the transport read back from the HCI task's mailbox. For unit tests and fuzz
// targets alike (no test framework here).
#pragma once

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "btu.h"
#include "btu_ext.h"
#include "btu_transport.h"
#include "gki_int.h"
#include "hcisu.h"

namespace bt_edge {

// GKI set up afresh, this thread adopted as the stack task and the HCI task taken as running.
inline void adopt_stack_task() {
    GKI_init();
    gki_adopt_thread(BTU_TASK, "BTU");
    gki_cb.task[HCI_TASK].state = TASK_READY;
}

// The transport's side of the same: GKI set up afresh, this thread adopted as the HCI task
// and the stack task taken as running (what the transport receives goes to its mailbox).
inline void adopt_hci_task() {
    GKI_init();
    gki_adopt_thread(HCI_TASK, "HCI");
    gki_cb.task[BTU_TASK].state = TASK_READY;
}

// A fuzz target's process: the same, once, with the log thrown away.
inline void fuzz_process_once() {
    static bool done = false;
    if (done) return;
    done = true;
    setenv("PLATFORM_LOG", "/dev/null", 1);
    adopt_stack_task();
}

// A fresh event layer (its control block and timer lists) sending to the transport.
inline void fresh_btu() {
    ZQE_Init();
    BTU_SetTransport(zqe_hcisu_send, zqe_hcisu_lp_allow_bt_device_sleep);
}

// One HCI event of controller `ctrl` through the event layer in `p` (freed after), cut to
// the buffer's room as the transport would.
inline void hci_event_in(BT_HDR* p, UINT8 ctrl, const UINT8* bytes, size_t n) {
    if (p == NULL) return;
    size_t room = GKI_get_buf_size(p) - sizeof(BT_HDR);
    if (n > room) n = room;
    p->event = (UINT16)(BTU_MSG_HCI_EVT | ctrl);
    p->offset = 0;
    p->len = (UINT16)n;
    memcpy(p + 1, bytes, n);
    btu_hcif_process_event(ctrl, p);
    GKI_freebuf(p);
}
// ... in a buffer of pool `pool`
inline void hci_event(UINT8 ctrl, const UINT8* bytes, size_t n, UINT8 pool = GKI_POOL_ID_3) {
    hci_event_in((BT_HDR*)GKI_getpoolbuf(pool), ctrl, bytes, n);
}
// ... in a buffer of exactly the event's length, so that a read past it shows
inline void hci_event_exact(UINT8 ctrl, const UINT8* bytes, size_t n) {
    hci_event_in((BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + n)), ctrl, bytes, n);
}
inline void hci_event(const std::vector<UINT8>& bytes) {
    hci_event(0, bytes.data(), bytes.size());
}

// A task's mailbox emptied: each message to `f`, in order, then freed.
template <typename F>
inline void take_mail(UINT8 task, UINT8 mbox, F f) {
    BT_HDR* p;
    while ((p = (BT_HDR*)gki_take_from_mbox(task, mbox)) != NULL) {
        f(p);
        GKI_freebuf(p);
    }
}

// What the stack sent to the transport, in order: each message to `f` (its bytes at
// offset), then freed. Commands carry HCISU_MSG_HCI_CMD, ACL packets HCISU_MSG_ACL_DATA in
// their event's high byte.
template <typename F>
inline void take_hci_out(F f) {
    take_mail(HCI_TASK, TASK_MBOX_2, f);
}
inline void drop_hci_out() {
    take_hci_out([](BT_HDR*) {});
}

// What the transport handed the stack task (the packets it received, the segments it gives
// back), in order: each message to `f`, then freed.
template <typename F>
inline void take_stack_in(F f) {
    take_mail(BTU_TASK, TASK_MBOX_0, f);
}

// The stack task's loop over the same, run in the calling thread: each message to `f`, then
// routed as the stack task routes it (the routing takes it over).
template <typename F>
inline void route_stack_in(F f) {
    BT_HDR* p;
    while ((p = (BT_HDR*)gki_take_from_mbox(BTU_TASK, TASK_MBOX_0)) != NULL) {
        f(p);
        btu_route_mbox0_msg(p);
    }
}

// A command message's opcode and parameters.
struct HciCmd {
    UINT16 op;
    std::vector<UINT8> params;
};
// A command that reached the transport, with the controller it is for.
struct SentCmd {
    UINT8 ctrl;
    UINT16 op;
    std::vector<UINT8> params;
};
inline HciCmd hci_cmd(const BT_HDR* p) {
    const UINT8* d = (const UINT8*)(p + 1) + p->offset;
    return {(UINT16)(d[0] | (d[1] << 8)), std::vector<UINT8>(d + 3, d + 3 + d[2])};
}
// A message's bytes as the transport sends them (a command: opcode, length, parameters).
inline std::vector<UINT8> hci_bytes(const BT_HDR* p) {
    const UINT8* d = (const UINT8*)(p + 1) + p->offset;
    return std::vector<UINT8>(d, d + p->len);
}
inline bool is_cmd(const BT_HDR* p) {
    return (p->event & BTU_MSG_MASK) == HCISU_MSG_HCI_CMD;
}
inline bool is_acl(const BT_HDR* p) {
    return (p->event & BTU_MSG_MASK) == HCISU_MSG_ACL_DATA;
}

// The commands controller `ctrl`'s command layer keeps until their answers (those it sent),
// each to `f` (its bytes at offset: opcode, length, parameters), then freed; with its
// command time-out stopped, so that no time-out fires into a test: they count as answered.
// For a controller whose commands leave through no transport a test reads (the AMP one).
template <typename F>
inline void take_sent_cmds(int ctrl, F f) {
    BT_HDR* q;
    while ((q = (BT_HDR*)GKI_dequeue(&btu_cb.cmd_ctrl[ctrl].sent_q)) != NULL) {
        f(q);
        GKI_freebuf(q);
    }
    btu_stop_timer(&btu_cb.cmd_ctrl[ctrl].cmd_timer);
}
inline void drop_sent_cmds(int ctrl) {
    take_sent_cmds(ctrl, [](BT_HDR*) {});
}

// The commands each controller's command queue holds, waiting or sent, dropped, and their
// time-outs stopped.
inline void drop_cmd_queues() {
    for (int c = 0; c < BTU_MAX_LOCAL_CTRLS; c++) {
        void* q;
        while ((q = GKI_dequeue(&btu_cb.cmd_ctrl[c].pending_q)) != NULL) GKI_freebuf(q);
        while ((q = GKI_dequeue(&btu_cb.cmd_ctrl[c].sent_q)) != NULL) GKI_freebuf(q);
    }
}

// Whatever was posted to the stack task's own mailboxes, dropped.
inline void drop_stack_mail() {
    void* m;
    for (UINT8 mb = 0; mb < NUM_TASK_MBOX; mb++)
        while ((m = gki_take_from_mbox(BTU_TASK, mb)) != NULL) GKI_freebuf(m);
}

}  // namespace bt_edge
