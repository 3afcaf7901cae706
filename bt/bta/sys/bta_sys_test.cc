// The application frame: routing through the stack task, the timer service, the
// hardware-module manager's table, the connection hooks and the utilities.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bt_trace.h"
#include "bta_sys_int.h"
#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "gki_int.h"
#include "gki_test_env.h"
#include "zqe_main.h"

namespace {

using gki_test::wait_until;

// Makes a zeroed message big enough to be used as a tBTA_SYS_HW_MSG, so run() can cast it and fill
// in hw_module. Whoever receives it must free it.
BT_HDR* msg(UINT16 event) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(tBTA_SYS_HW_MSG));
    memset(p, 0, sizeof(tBTA_SYS_HW_MSG));
    p->event = event;
    return p;
}

// ---- routing and timers through the real stack task --------------------------------------

struct Seen {
    // The handler writes these fields in the stack task while the test thread polls them, hence
    // the atomics. The plain vector among them relies on nfired to tell the test when an entry is
    // complete.
    std::atomic<int> n{0};
    std::atomic<UINT16> last_event{0};
    std::atomic<UINT8> task{0};
    std::atomic<BOOLEAN> keep{FALSE};
    std::atomic<void*> kept{nullptr};
    std::atomic<int> disabled{0};
    std::vector<std::pair<UINT16, UINT32>> fired;  // event, tick count (stack task only)
    std::atomic<int> nfired{0};
};
// The handler is a plain function without a context argument, so it finds the current test's
// record through this pointer. SetUp sets it before the task starts.
Seen* g_seen;

// A test module: messages 0x1A01.. start timers in the stack task, others are counted.
tGKI_TIMER_LIST_ENTRY g_tle[3];
// Runs in the stack task, called by bta_sys_event for id 26 (0x1A). The low byte picks the action:
// 0x10 to 0x12 start a timer, 0x50 to 0x52 are the expiries of those timers, 0x20 stops the first
// one, and other values are just counted.
BOOLEAN test_hdl(BT_HDR* p) {
    g_seen->task = GKI_get_taskid();
    g_seen->last_event = p->event;
    UINT8 local = p->event & 0xFF;
    // For example, 0x1A11 with 2500 in layer_specific starts g_tle[1] for 2.5 s. On expiry the
    // timer service posts 0x1A51, which comes back to this handler and is recorded by the next
    // branch.
    if (local >= 0x10 && local < 0x13) {
        // start timer local-0x10 with the time in layer_specific (ms) and event 0x1A50+n
        bta_sys_start_timer(&g_tle[local - 0x10], (UINT16)(0x1A50 + local - 0x10), p->layer_specific);
    } else if (local >= 0x50 && local < 0x53) {
        g_seen->fired.push_back({p->event, GKI_get_tick_count()});
        // Raised after the push, so a test that has seen the new count can read the matching entry
        // of fired.
        g_seen->nfired++;
    } else if (local == 0x20) {
        bta_sys_stop_timer(&g_tle[0]);
    }
    // Counted after the timer work, so once a test sees the new count the start or stop it asked
    // for has been done. Expiry events count too.
    g_seen->n++;
    if (g_seen->keep) {
        // Returning FALSE makes this handler the owner of the buffer. The pointer is published
        // before the return, so a test must also wait for the stack task to be idle before it
        // relies on the handler having finished.
        g_seen->kept = p;
        return FALSE;
    }
    return TRUE;
}
void test_disable() {
    g_seen->disabled++;
}
const tBTA_SYS_ID_REG test_reg = {test_hdl, test_disable};

// Runs btu_task as a real task while the test thread posts messages and moves the clock by hand.
// Results come back through Seen, so tests wait for a condition with wait_until rather than read
// straight after a post.
class StackTask : public ::testing::Test {
  protected:
    void SetUp() override {
        GKI_init();
        ZQE_Init();
        seen_ = new Seen();
        g_seen = seen_;
        memset(g_tle, 0, sizeof g_tle);
        // Cleared before the task starts, so that the wait for the BTA_ID_SYS entry below cannot
        // be satisfied by what an earlier test left in the table.
        memset(&bta_sys_cb, 0, sizeof bta_sys_cb);
        BTU_SetStartup(zqe_stack_startup);  // as the daemon core hands it in
        ASSERT_EQ(GKI_create_task(btu_task, BTU_TASK, "BTU", nullptr, 0), 0);
        GKI_send_event(BTU_TASK, 1);  // what the transport task does once the UART is open
        // bta_sys_init runs in the stack task. Its registration of BTA_ID_SYS is the sign that the
        // table has been cleared and modules can be added.
        ASSERT_TRUE(wait_until([] { return bta_sys_cb.reg[BTA_ID_SYS] != nullptr; }));
        // The baseline for the leak checks: after a test's messages are handled, the free count of
        // pool 0 must return to this value.
        free0_ = GKI_poolfreecount(0);
    }
    void TearDown() override {
        // GKI is shut down before the record is deleted, because the handler in the stack task
        // still reaches it through g_seen. The second GKI_init leaves fresh state for the next
        // test.
        GKI_shutdown();
        GKI_init();
        delete seen_;
    }
    // Sends from the test thread through the frame's own mailbox. The value in ls becomes the
    // timeout in milliseconds when the event is one of the timer starts.
    void post(UINT16 event, UINT16 ls = 0) {
        BT_HDR* p = msg(event);
        p->layer_specific = ls;
        bta_sys_sendmsg(p);
    }
    // Whether the stack task has taken everything sent to it and is back in its wait.
    static bool stack_task_idle() {
        tGKI_TASK* t = &gki_cb.task[BTU_TASK];
        // Both fields are read under the event mutex, so they belong to the same moment. Read
        // separately, an event arriving in between could make a busy task look idle.
        pthread_mutex_lock(&t->evt_mutex);
        bool idle = t->pending == 0 && t->waiting != 0;
        pthread_mutex_unlock(&t->evt_mutex);
        return idle;
    }
    // Advances the OS clock by n ticks of 10 ms, letting the stack task serve each before
    // the next, so that no timer event merges with the one before it.
    void ticks(int n) {
        for (int i = 0; i < n; i++) {
            GKI_timer_update(1);
            ASSERT_TRUE(wait_until(stack_task_idle)) << "tick " << i;
        }
    }
    Seen* seen_;
    UINT16 free0_ = 0;
};

// The daemon core's start-up makes every registration BTU hands upward through: each row of
// the device manager's, L2CAP's and the application layer's tables, and the mailbox classes
// of OBEX, SAP, imaging and printing. A layer whose init forgets one fails here.
TEST_F(StackTask, StartupRegistersEveryHandlerBtuCalls) {
    // These are ASSERTs because the row checks below dereference the tables; a null table has to
    // end the test first.
    ASSERT_NE(btu_cb.btm_handlers, nullptr);
    ASSERT_NE(btu_cb.l2c_handlers, nullptr);
    ASSERT_NE(btu_cb.sys_handlers, nullptr);
// Checks one field of a handler table. The cast to void* lets one macro serve function pointers of
// different types, and the stringised name tells which row failed.
#define ROW_SET(table, name) EXPECT_NE((void*)btu_cb.table->name, nullptr) << #name
// The handler lists are macros that apply their argument to each row. Passing a checking macro
// makes the test follow the lists, so a row added there is checked here without an edit.
#define BTM_ROW(ret, name, params, args, none) ROW_SET(btm_handlers, name);
#define L2C_ROW(ret, name, params, args, none) ROW_SET(l2c_handlers, name);
#define SYS_ROW(ret, name, params, args, none) ROW_SET(sys_handlers, name);
    BTU_BTM_HANDLERS(BTM_ROW)
    BTU_L2C_HANDLERS(L2C_ROW)
    BTU_SYS_HANDLERS(SYS_ROW)
#undef ROW_SET
#undef BTM_ROW
#undef L2C_ROW
#undef SYS_ROW
    EXPECT_EQ((void*)btu_cb.btm_handlers->btm_reset_complete, (void*)btm_reset_complete);
    EXPECT_EQ((void*)btu_cb.l2c_handlers->l2c_rcv_acl_data, (void*)l2c_rcv_acl_data);
    EXPECT_EQ((void*)btu_cb.sys_handlers->bta_sys_event, (void*)bta_sys_event);
    for (UINT16 range : {BTU_MSG_OBX_CL_RFC, BTU_MSG_OBX_SR_RFC, BTU_MSG_OBX_CL_L2C, BTU_MSG_OBX_SR_L2C,
                         BTU_MSG_SAP, BTU_MSG_BPP_PR, BTU_MSG_BPP_SND, BTU_MSG_BIP}) {
        // The registrations may sit in any slot, so the whole array is searched. Slots without a
        // callback are skipped, as a matching range alone does not route anything.
        bool routed = false;
        for (const tBTU_EVENT_REG& r : btu_cb.event_reg)
            if (r.event_cb != nullptr && r.event_range == range) routed = true;
        EXPECT_TRUE(routed) << std::hex << range;
    }
}

TEST_F(StackTask, ModulesGetTheirMessagesInTheStackTask) {
    gki_test::LogCapture log;
    bta_sys_register(26, &test_reg);
    EXPECT_TRUE(bta_sys_is_register(26));
    // The high byte 0x1A is 26, the id registered above.
    post(0x1A05);
    ASSERT_TRUE(wait_until([&] { return seen_->n == 1; }));
    EXPECT_EQ(seen_->last_event, 0x1A05);
    EXPECT_EQ(seen_->task, BTU_TASK);
    EXPECT_TRUE(wait_until([&] { return GKI_poolfreecount(0) == free0_; }));  // freed after TRUE

    // a handler that keeps the buffer owns it
    seen_->keep = TRUE;
    post(0x1A06);
    ASSERT_TRUE(wait_until([&] { return seen_->kept != nullptr; }));
    ASSERT_TRUE(wait_until(stack_task_idle));  // the handler has returned
    // One buffer is missing because the handler returned FALSE and the frame left it alone. The
    // test now frees it in the handler's place.
    EXPECT_EQ(GKI_poolfreecount(0), free0_ - 1);
    GKI_freebuf(seen_->kept);
    seen_->keep = FALSE;

    // deregistered: still delivered, but no longer reported registered
    bta_sys_deregister(26);
    EXPECT_FALSE(bta_sys_is_register(26));
    post(0x1A07);
    // Third delivery: 0x1A05, 0x1A06 and now 0x1A07. Deregistering clears only the flag, and
    // routing looks at the handler pointer.
    ASSERT_TRUE(wait_until([&] { return seen_->n == 3; }));

    // unknown and out-of-range ids are logged and freed
    appl_trace_level = 2;
    // The high bytes give ids 27, 39 and 255, the numbers expected in the log. None of them has a
    // handler, so the frame itself must free the buffers.
    post(0x1B00);
    post(0x2700);
    post(0xFF01);
    EXPECT_TRUE(wait_until([&] { return log.count("BTA got unregistered event id") == 3; }));
    EXPECT_TRUE(log.has("BTA got unregistered event id 27"));
    EXPECT_TRUE(log.has("BTA got unregistered event id 39"));
    EXPECT_TRUE(log.has("BTA got unregistered event id 255"));
    EXPECT_TRUE(wait_until([&] { return GKI_poolfreecount(0) == free0_; }));
    EXPECT_EQ(seen_->n, 3);
}

TEST_F(StackTask, TimersFireOnTheOneSecondChecksWithExactAgeing) {
    bta_sys_register(26, &test_reg);
    // The clock moves only through ticks() in this test, so the differences from t0 below can be
    // compared exactly.
    UINT32 t0 = GKI_get_tick_count();
    post(0x1A10, 100);   // 100 ms
    post(0x1A11, 2500);  // 2.5 s
    // Both timers must be queued before the clock moves, otherwise they would be started against a
    // later tick.
    ASSERT_TRUE(wait_until([&] { return seen_->n == 2; }));
    EXPECT_EQ(gki_cb.task[BTU_TASK].timer[TIMER_1].reload, 100);  // 1000 ms period, continuous
    // 99 ticks are 990 ms. The 100 ms timer is long due by then, but the list is aged only when
    // the 1000 ms GKI timer expires.
    ticks(99);
    EXPECT_EQ(seen_->nfired, 0);  // the 100 ms timer waits for the first check
    ticks(1);
    ASSERT_TRUE(wait_until([&] { return seen_->nfired == 1; }));
    // After the first check the second timer has 1500 ms left, after the second 500 ms. 299 ticks
    // in all are therefore still too few, and the check at tick 300 takes it below zero.
    ticks(199);
    EXPECT_EQ(seen_->nfired, 1);
    ticks(1);  // 3 s: the 2.5 s timer fires on this check
    ASSERT_TRUE(wait_until([&] { return seen_->nfired == 2; }));
    EXPECT_EQ(seen_->fired[0].first, 0x1A50);
    EXPECT_EQ(seen_->fired[0].second - t0, 100u);
    EXPECT_EQ(seen_->fired[1].first, 0x1A51);
    // 2.5 s is rounded up to the next whole check: 300 ticks rather than 250.
    EXPECT_EQ(seen_->fired[1].second - t0, 300u);
    // the list is empty: the GKI timer stopped
    EXPECT_EQ(gki_cb.task[BTU_TASK].timer[TIMER_1].remaining, 0);
}

TEST_F(StackTask, RestartMovesAnEntryAndStoppingTheLastStopsTheGkiTimer) {
    bta_sys_register(26, &test_reg);
    post(0x1A10, 5000);
    // Both messages use g_tle[0]. ptim_start_timer unlinks the entry before adding it again, so
    // the 5000 ms timeout is replaced and not kept beside the new one.
    post(0x1A10, 1000);  // restarted: queued once, with the new time
    ASSERT_TRUE(wait_until([&] { return seen_->n == 2; }));
    ticks(100);
    ASSERT_TRUE(wait_until([&] { return seen_->nfired == 1; }));
    // Runs on to tick 600, past the 5000 ms of the first start. A leftover entry would have fired
    // by then and raised the count to two.
    ticks(500);
    EXPECT_EQ(seen_->nfired, 1);

    post(0x1A10, 1000);
    post(0x1A20);  // stop it again
    // Five messages in all: two starts, one expiry, then the third start and the stop.
    ASSERT_TRUE(wait_until([&] { return seen_->n == 5; }));
    EXPECT_EQ(gki_cb.task[BTU_TASK].timer[TIMER_1].remaining, 0);
    ticks(150);
    EXPECT_EQ(seen_->nfired, 1);
}

TEST_F(StackTask, DisabledTimersNoLongerAge) {
    bta_sys_register(26, &test_reg);
    post(0x1A10, 100);
    ASSERT_TRUE(wait_until([&] { return seen_->n == 1; }));
    // Called after the start has been handled, so the entry is already in the list when ageing
    // ends.
    bta_sys_disable_timers();
    // 300 ticks cover three periods, yet the 100 ms timer stays unfired because
    // bta_sys_timer_update skips the list.
    ticks(300);
    EXPECT_EQ(seen_->nfired, 0);
}

// ---- the hardware-module manager, driven in a test thread acting as the stack task ----------

struct HwCalls {
    std::vector<std::pair<int, int>> calls;  // module, event
};
HwCalls* g_hw;
// A hardware callback receives the event but not its module, so the module number is made a
// template argument. Each instance is a separate function that logs its own number.
template <int M>
void hw_cb(int e) {
    g_hw->calls.push_back({M, e});
}

// Indexed by module id. The disable functions take no argument, so the template below gives each
// id its own function, as hw_cb does for hardware modules.
int g_disables[BTA_ID_MAX];
template <int ID>
void dis() {
    g_disables[ID]++;
}
// TRUE gives the buffer back to the frame to free.
BOOLEAN keep_none(BT_HDR*) {
    return TRUE;
}

// Drives the manager without a second thread: the test thread is adopted as BTU_TASK, so it can
// read that task's mailboxes and call the handlers directly. Effects are complete when a call
// returns, and follow-up messages wait in mailbox 2 until a test reads them.
class HwManager : public ::testing::Test {
  protected:
    void SetUp() override {
        GKI_init();
        // Adoption precedes bta_sys_init, which stores the calling task's id as the target of its
        // messages. btm_init also goes first, as bta_sys_init registers its status callback with
        // the device manager.
        gki_adopt_thread(BTU_TASK, "BTU");
        btm_init();
        bta_sys_init();
        hw_ = new HwCalls();
        g_hw = hw_;
        memset(g_disables, 0, sizeof g_disables);
    }
    void TearDown() override {
        drain(TASK_MBOX_0);
        drain(TASK_MBOX_2);
        // The adopted task is the test thread itself, so it is marked dead by hand instead of
        // being ended like a created task.
        gki_cb.task[BTU_TASK].state = TASK_DEAD;
        GKI_init();
        delete hw_;
    }
    static void drain(UINT8 mbox) {
        while (void* p = GKI_read_mbox(mbox)) GKI_freebuf(p);
    }
    // Feeds one hardware-manager event to the manager.
    void run(UINT8 evt, UINT16 module) {
        tBTA_SYS_HW_MSG* p = (tBTA_SYS_HW_MSG*)msg(evt);
        p->hw_module = module;
        bta_sys_event(&p->hdr);
    }
    // The events posted to the frame's mailbox, as "event/module" (module only for id 0).
    std::vector<std::string> posted() {
        // Reading empties the mailbox, so a second call returns only what was posted since. Order
        // is kept: an enable of module 1 gives "0001/1", and a GPS disable gives "2201".
        std::vector<std::string> out;
        while (BT_HDR* p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_2)) {
            char b[32];
            // hw_module is read only for id 0, whose messages have the hardware layout. Messages
            // for other ids may be shorter.
            if ((p->event >> 8) == 0)
                snprintf(b, sizeof b, "%04x/%d", p->event, ((tBTA_SYS_HW_MSG*)p)->hw_module);
            else
                snprintf(b, sizeof b, "%04x", p->event);
            out.push_back(b);
            GKI_freebuf(p);
        }
        return out;
    }
    // Whether the device manager core started a controller reset (its reset timer runs).
    bool reset_sent() {
        // Has side effects: it discards what is in mailbox 0 and stops the reset timer, so that
        // the next call reports a new reset and not this one again.
        drain(TASK_MBOX_0);
        bool started = btm_cb.devcb.reset_timer.active != 0;
        btu_stop_timer(&btm_cb.devcb.reset_timer);
        return started;
    }
    HwCalls* hw_;
};

TEST_F(HwManager, InitRegistersFrameAndDeviceStatus) {
    // Holds because SetUp adopted the thread as BTU_TASK before calling bta_sys_init.
    EXPECT_EQ(bta_sys_cb.task_id, BTU_TASK);
    EXPECT_EQ(bta_sys_cb.hw_state, BTA_SYS_HW_OFF);
    EXPECT_TRUE(bta_sys_is_register(BTA_ID_SYS));
    EXPECT_EQ(btm_cb.devcb.p_dev_status_cb, bta_sys_hw_btm_cback);
    EXPECT_EQ(bta_sys_cb.ptim_cb.period, 1000);
    EXPECT_EQ(bta_sys_cb.ptim_cb.timer_id, TIMER_1);
}

// Every cell of the state table: state before, event, the module's bits before, then the
// next state, the mask, what was posted, the callbacks called and whether a reset was sent.
struct HwCase {
    const char* name;
    UINT8 state;
    UINT8 evt;
    UINT16 module;
    UINT32 mask_before;
    UINT8 next;
    UINT32 mask_after;
    std::vector<std::string> posted;
    std::vector<std::pair<int, int>> calls;
    bool reset;
};

// Module n owns bit n of active_modules, so Bluetooth (1) with GPS (4) gives 0x12.
const UINT32 BT = 1u << 1, FMRX = 1u << 2, FMTX = 1u << 3, GPS = 1u << 4;

TEST_F(HwManager, StateTable) {
    // States run 0 off, 1 starting, 2 on, 3 stopping; events 0 enable, 1 enabled, 2 stack enabled,
    // 3 disable, 4 disabled, 5 error. In "on/disable one of two", state 2 gets event 3 for module
    // 1 with mask 0x06: the mask drops to 0x04, the state stays 2, and callback 1 alone hears
    // event 0.
    const HwCase cases[] = {
        // off
        {"off/enable first", 0, 0, 1, 0, 1, BT, {"0001/1"}, {}, false},
        {"off/enable with bits left", 0, 0, 2, BT, 1, BT | FMRX, {"0001/2"}, {}, false},
        {"off/enabled", 0, 1, 1, 0, 1, 0, {}, {}, false},
        {"off/stack enabled", 0, 2, 0, 0, 2, 0, {}, {}, false},
        {"off/disable", 0, 3, 1, 0, 0, 0, {}, {{1, 0}, {2, 0}}, false},
        {"off/disabled", 0, 4, 1, 0, 0, 0, {}, {}, false},
        {"off/error", 0, 5, 0, 0, 0, 0, {}, {}, false},
        // starting
        {"starting/enable joins", 1, 0, 2, BT, 1, BT | FMRX, {}, {}, false},
        {"starting/enabled resets", 1, 1, 1, BT, 1, BT, {}, {}, true},
        {"starting/stack enabled", 1, 2, 0, BT, 2, BT, {}, {{1, 1}, {2, 1}}, false},
        {"starting/disable", 1, 3, 1, BT, 3, BT, {}, {}, false},
        {"starting/disabled", 1, 4, 1, 0, 1, BT, {"0001/1"}, {{1, 0}, {2, 0}}, false},
        {"starting/error", 1, 5, 0, BT, 2, BT, {"0101", "0100"}, {}, false},
        // on
        {"on/enable joins", 2, 0, 2, BT, 2, BT | FMRX, {}, {{1, 1}, {2, 1}}, false},
        {"on/enabled", 2, 1, 1, BT, 2, BT, {}, {}, false},
        {"on/stack enabled", 2, 2, 0, BT, 2, BT, {}, {}, false},
        {"on/disable last", 2, 3, 1, BT, 3, 0, {"0004/1"}, {}, false},
        {"on/disable one of two", 2, 3, 1, BT | FMRX, 2, FMRX, {}, {{1, 0}}, false},
        // the GPS core module posts its own disable and enable (0x2201, 0x2200)
        {"on/disabled", 2, 4, 1, BT | GPS, 2, BT | GPS, {"0101", "2201", "0100", "2200"}, {}, false},
        {"on/error recycles all",
         2,
         5,
         0,
         BT | FMRX | FMTX | GPS,
         2,
         BT | FMRX | FMTX | GPS,
         // the FM receiver, the FM transmitter and the GPS core post their own disable and
         // enable (0x1F01 and 0x1F00, 0x2001 and 0x2000, 0x2201 and 0x2200)
         {"0101", "1f01", "2001", "2201", "0100", "1f00", "2000", "2200"},
         {},
         false},
        // stopping
        {"stopping/enable", 3, 0, 1, 0, 1, 0, {}, {}, false},
        {"stopping/enabled", 3, 1, 1, 0, 3, 0, {}, {}, true},
        {"stopping/stack enabled", 3, 2, 1, BT, 3, 0, {"0004/1"}, {{1, 1}, {2, 1}}, false},
        {"stopping/disable", 3, 3, 1, 0, 3, 0, {}, {}, false},
        {"stopping/disabled", 3, 4, 1, 0, 0, 0, {}, {{1, 0}, {2, 0}}, false},
        {"stopping/error", 3, 5, 0, 0, 3, 0, {"0004/0"}, {}, false},
    };
    for (const HwCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from a clean control block. It also wipes the hardware callbacks, so
        // they have to be registered again after it, and the state and mask set last.
        bta_sys_init();
        drain(TASK_MBOX_0);
        hw_->calls.clear();
        bta_sys_hw_register(1, hw_cb<1>);
        // Callbacks 1 and 2 are both registered whatever the mask says. That is why several rows
        // expect module 2 to be called although only the Bluetooth bit is set.
        bta_sys_hw_register(2, hw_cb<2>);
        // State and mask are written directly, so a cell can be tested without the events that
        // would normally lead to it, including combinations such as off with bits left.
        bta_sys_cb.hw_state = c.state;
        bta_sys_cb.active_modules = c.mask_before;
        run(c.evt, c.module);
        EXPECT_EQ(bta_sys_cb.hw_state, c.next);
        EXPECT_EQ(bta_sys_cb.active_modules, c.mask_after);
        // This also empties mailbox 2, keeping the follow-up messages of one case out of the next.
        EXPECT_EQ(posted(), c.posted);
        EXPECT_EQ(hw_->calls, c.calls);
        EXPECT_EQ(reset_sent(), c.reset);
    }
}

// The whole road: two users come, the controller is reset once and reported up, they
// leave one by one, and the last one takes the controller down.
TEST_F(HwManager, FirstUserPowersUpLastUserPowersDown) {
    // Handling a message may post another, so the mailbox is read until it is empty.
    auto pump = [&] {
        while (BT_HDR* p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_2)) bta_sys_event(p);
    };
    bta_sys_hw_register(1, hw_cb<1>);
    // The enable moves the state to starting and posts an enabled event; pumping that event is
    // what triggers the controller reset.
    run(BTA_SYS_API_ENABLE_EVT, 1);
    pump();
    EXPECT_TRUE(reset_sent());
    EXPECT_EQ(bta_sys_cb.hw_state, BTA_SYS_HW_STARTING);
    btm_report_device_status(BTM_DEV_STATUS_CMD_TOUT);  // dropped
    EXPECT_TRUE(posted().empty());
    // The status callback posts a message instead of changing the state itself, so the state is on
    // only after the pump.
    btm_report_device_status(BTM_DEV_STATUS_UP);
    pump();
    EXPECT_EQ(bta_sys_cb.hw_state, BTA_SYS_HW_ON);
    EXPECT_EQ(hw_->calls, (std::vector<std::pair<int, int>>{{1, 1}}));

    bta_sys_hw_register(4, hw_cb<4>);
    // Joining while on sets the GPS bit and calls the callbacks at once. The controller is already
    // up, so no reset may follow.
    run(BTA_SYS_API_ENABLE_EVT, 4);
    EXPECT_EQ(bta_sys_cb.active_modules, BT | GPS);
    EXPECT_FALSE(reset_sent());

    hw_->calls.clear();
    run(BTA_SYS_API_DISABLE_EVT, 1);
    pump();
    EXPECT_EQ(bta_sys_cb.hw_state, BTA_SYS_HW_ON);
    // The GPS bit is still set, so the controller stays up and only the leaving module is told.
    EXPECT_EQ(hw_->calls, (std::vector<std::pair<int, int>>{{1, 0}}));

    hw_->calls.clear();
    run(BTA_SYS_API_DISABLE_EVT, 4);
    pump();
    EXPECT_EQ(bta_sys_cb.hw_state, BTA_SYS_HW_OFF);
    EXPECT_EQ(bta_sys_cb.active_modules, 0u);
    // With the mask empty the manager goes through stopping to off and tells both callbacks.
    // Module 1 hears it again because leaving did not unregister its callback.
    EXPECT_EQ(hw_->calls, (std::vector<std::pair<int, int>>{{1, 0}, {4, 0}}));
}

TEST_F(HwManager, DisableRunsTheModulesRegisteredDisableFunctions) {
    // Static because bta_sys_register stores the pointers, which stay in the table after the test
    // returns.
    static const tBTA_SYS_ID_REG r1 = {keep_none, dis<1>}, r5 = {keep_none, dis<5>},
                                 r30 = {keep_none, dis<30>}, r31 = {keep_none, dis<31>},
                                 r32 = {keep_none, dis<32>}, r34 = {keep_none, dis<34>},
                                 r35 = {keep_none, dis<35>}, none = {keep_none, NULL};
    bta_sys_register(1, &r1);
    bta_sys_register(5, &r5);
    bta_sys_register(30, &r30);
    bta_sys_register(31, &r31);
    bta_sys_register(32, &r32);
    bta_sys_register(34, &r34);
    bta_sys_register(35, &r35);
    // Id 6 lies in the Bluetooth range but has no disable function; the walk must step over it.
    bta_sys_register(6, &none);
    bta_sys_deregister(5);
    bta_sys_disable(1);
    EXPECT_EQ(g_disables[1], 1);
    EXPECT_EQ(g_disables[5], 0);  // deregistered
    EXPECT_EQ(g_disables[30], 1);
    // 31 is just past the end of the Bluetooth range, which stops at 30.
    EXPECT_EQ(g_disables[31], 0);
    bta_sys_disable(2);
    bta_sys_disable(3);
    // Modules 2, 3 and 4 cover one id each, 31, 32 and 34 between them. Id 35 is registered to
    // show that no neighbour is touched.
    bta_sys_disable(4);
    EXPECT_EQ(g_disables[31], 1);
    EXPECT_EQ(g_disables[32], 1);
    EXPECT_EQ(g_disables[34], 1);
    EXPECT_EQ(g_disables[35], 0);
    gki_test::LogCapture log;
    appl_trace_level = 2;
    // There is no module 5, so the call logs a warning and returns before reaching the loop.
    bta_sys_disable(5);
    EXPECT_TRUE(log.has("bta_sys_disable: unkown module"));
    EXPECT_EQ(g_disables[35], 0);
}

TEST_F(HwManager, NoBufferLosesTheReport) {
    gki_test::LogCapture log;
    appl_trace_level = 5;
    // Takes buffers until GKI_getbuf returns NULL, so the two reports below find none. They must
    // come through without posting anything.
    std::vector<void*> held;
    while (void* p = GKI_getbuf(sizeof(tBTA_SYS_HW_MSG))) held.push_back(p);
    bta_sys_hw_ci_enabled(1);
    bta_sys_hw_btm_cback(BTM_DEV_STATUS_UP);
    for (void* p : held) GKI_freebuf(p);
    EXPECT_TRUE(posted().empty());
    EXPECT_TRUE(log.has("ERROR bta_sys_hw_btm_cback couldn't send msg"));
}

// ---- connection hooks ------------------------------------------------------------------------

std::vector<std::string>* g_hook;
BD_ADDR g_peer = {1, 2, 3, 4, 5, 6};
// Compares the pointer and not the six bytes, so "peer" proves that the caller's own array was
// handed on. The default-policy hooks pass no address, shown as "-".
std::string who(const UINT8* a) {
    return a == nullptr ? "-" : (a == g_peer ? "peer" : "other");
}
// Each listener writes its name and arguments into one shared list, so the tests can check the
// values and also the order in which listeners are called.
void rm_cb(UINT8 s, UINT8 id, UINT8 app, BD_ADDR a) {
    g_hook->push_back("rm " + std::to_string(s) + " " + std::to_string(id) + " " + std::to_string(app) + " " +
                      who(a));
}
void pm_cb(UINT8 s, UINT8 id, UINT8 app, BD_ADDR a) {
    g_hook->push_back("pm " + std::to_string(s) + " " + std::to_string(id) + " " + std::to_string(app) + " " +
                      who(a));
}
void sco_cb(UINT8 s, UINT8 n, UINT8 app, BD_ADDR a) {
    g_hook->push_back("sco " + std::to_string(s) + " " + std::to_string(n) + " " + std::to_string(app) + " " +
                      who(a));
}
void pol_cb(UINT8 s, UINT8 id, UINT16 bits, BD_ADDR a) {
    g_hook->push_back("policy " + std::to_string(s) + " " + std::to_string(id) + " " + std::to_string(bits) +
                      " " + who(a));
}
void role_cb(UINT8 s, UINT8 role, UINT8 st, BD_ADDR a) {
    g_hook->push_back("role " + std::to_string(s) + " " + std::to_string(role) + " " + std::to_string(st) +
                      " " + who(a));
}
void eir_cb(UINT16 u, BOOLEAN add) {
    // The UUID is printed in decimal: 0x1105 appears as 4357.
    g_hook->push_back("eir " + std::to_string(u) + " " + std::to_string(add));
}

TEST(ConnHooks, ListenersHearWhatTheTableSays) {
    // Clears any listeners, so the first calls below run with none registered.
    bta_sys_init();
    std::vector<std::string> got;
    g_hook = &got;
    // no listener yet: nothing happens and nothing crashes
    bta_sys_conn_open(18, 2, g_peer);
    bta_sys_sco_close(18, 2, g_peer);
    bta_sys_set_default_policy(1, 4);
    bta_sys_add_uuid(0x1105);
    EXPECT_TRUE(got.empty());

    bta_sys_rm_register(rm_cb);
    bta_sys_pm_register(pm_cb);
    bta_sys_sco_register(sco_cb);
    bta_sys_policy_register(pol_cb);
    bta_sys_role_chg_register(role_cb);
    bta_sys_eir_register(eir_cb);
    // Each row holds one call and the exact lines it must cause, in order: an open of id 18
    // reaches rm before pm. For BTA_ID_AG, sco_open and sco_close reach pm alone; its SCO listener
    // is told through sco_use and sco_unuse.
    struct {
        std::function<void()> call;
        std::vector<std::string> want;
    } cases[] = {
        {[] { bta_sys_conn_open(18, 2, g_peer); }, {"rm 0 18 2 peer", "pm 0 18 2 peer"}},
        {[] { bta_sys_conn_close(18, 2, g_peer); }, {"rm 1 18 2 peer", "pm 1 18 2 peer"}},
        {[] { bta_sys_app_open(23, 1, g_peer); }, {"pm 2 23 1 peer"}},
        {[] { bta_sys_app_close(23, 1, g_peer); }, {"pm 3 23 1 peer"}},
        {[] { bta_sys_sco_open(18, 3, g_peer); }, {"sco 4 1 3 peer", "pm 4 18 3 peer"}},
        {[] { bta_sys_sco_open(BTA_ID_AG, 3, g_peer); }, {"pm 4 5 3 peer"}},
        {[] { bta_sys_sco_close(18, 3, g_peer); }, {"sco 5 0 3 peer", "pm 5 18 3 peer"}},
        {[] { bta_sys_sco_close(BTA_ID_AG, 3, g_peer); }, {"pm 5 5 3 peer"}},
        {[] { bta_sys_sco_use(BTA_ID_AG, 3, g_peer); }, {"sco 4 1 3 peer"}},
        {[] { bta_sys_sco_unuse(BTA_ID_AG, 3, g_peer); }, {"sco 5 0 3 peer"}},
        {[] { bta_sys_idle(4, 0, g_peer); }, {"rm 6 4 0 peer", "pm 6 4 0 peer"}},
        {[] { bta_sys_busy(4, 0, g_peer); }, {"rm 7 4 0 peer", "pm 7 4 0 peer"}},
        {[] { bta_sys_amp(4, 0, g_peer); }, {"pm 8 4 0 peer"}},
        {[] { bta_sys_set_policy(18, 1, g_peer); }, {"policy 16 18 1 peer"}},
        {[] { bta_sys_clear_policy(18, 4, g_peer); }, {"policy 17 18 4 peer"}},
        {[] { bta_sys_set_default_policy(1, 15); }, {"policy 18 1 15 -"}},
        {[] { bta_sys_clear_default_policy(1, 8); }, {"policy 19 1 8 -"}},
        {[] { bta_sys_notify_role_chg(g_peer, 1, 0x21); }, {"role 20 1 33 peer"}},
        {[] { bta_sys_add_uuid(0x1105); }, {"eir 4357 1"}},
        {[] { bta_sys_remove_uuid(0x1105); }, {"eir 4357 0"}},
    };
    int i = 0;
    for (auto& c : cases) {
        // Each call is compared on its own, so the lines of the previous row are dropped first.
        got.clear();
        c.call();
        EXPECT_EQ(got, c.want) << "case " << i++;
    }
}

// ---- utilities -------------------------------------------------------------------------------

TEST(Utl, Str2Int) {
    // -1 stands for unusable input. Leading spaces are skipped but trailing ones are refused, an
    // empty or blank string is no number, and values above 32767 do not fit the INT16 result.
    // Leading zeros stay decimal.
    struct {
        const char* s;
        INT16 v;
    } cases[] = {{"  42", 42}, {"4a", -1}, {"", -1},   {"40000", -1}, {"32767", 32767}, {"32768", -1},
                 {"0", 0},     {" ", -1},  {"-1", -1}, {"12 ", -1},   {"007", 7}};
    for (auto& c : cases) EXPECT_EQ(utl_str2int(c.s), c.v) << '"' << c.s << '"';
}

TEST(Utl, StruCmp) {
    // The comparison ignores case and ends with the first string, so "AT" matches the longer
    // "at+cmd". The reverse, a second string that ends early, gives 1.
    EXPECT_EQ(utl_strucmp("AT", "at+cmd"), 0);
    EXPECT_EQ(utl_strucmp("ATD", "at"), 1);
    EXPECT_EQ(utl_strucmp("ATD", "ATD"), 0);
    EXPECT_EQ(utl_strucmp("ATA", "atd"), -1);
    // An empty first string matches whatever follows, as a prefix of length zero.
    EXPECT_EQ(utl_strucmp("", "x"), 0);
    EXPECT_EQ(utl_strucmp("A+", "a+"), 0);
}

TEST(Utl, Itoa) {
    struct {
        UINT16 v;
        const char* s;
    } cases[] = {{0, "0"}, {7, "7"}, {10, "10"}, {100, "100"}, {1009, "1009"}, {65535, "65535"}};
    for (auto& c : cases) {
        char out[8];
        // Filled with a non-zero character so that a missing terminator would show up in the
        // string comparison. The return value is the length without the terminator.
        memset(out, 'x', sizeof out);
        EXPECT_EQ(utl_itoa(c.v, out), strlen(c.s));
        EXPECT_STREQ(out, c.s);
    }
}

TEST(Utl, IntAndDialStrings) {
    // An empty string passes, since it holds no character to object to. The semicolon is accepted
    // along with digits, but a plus sign is not.
    EXPECT_TRUE(utl_isintstr(""));
    EXPECT_TRUE(utl_isintstr("12;3"));
    EXPECT_FALSE(utl_isintstr("12a"));
    EXPECT_FALSE(utl_isintstr("+1"));
    // Dial strings also allow +, *, # and the capitals A to C; D, lower case and spaces are
    // refused.
    EXPECT_TRUE(utl_isdialstr("+49*31#;ABC0"));
    EXPECT_FALSE(utl_isdialstr("D"));
    EXPECT_FALSE(utl_isdialstr("1 2"));
    EXPECT_FALSE(utl_isdialstr("a"));
}

TEST(Utl, FreebufAndAddresses) {
    GKI_init();
    UINT16 before = GKI_poolfreecount(0);
    void* p = GKI_getbuf(10);
    // Takes the address of the pointer so it can set it to null after freeing. That makes the
    // second call below harmless.
    utl_freebuf(&p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(GKI_poolfreecount(0), before);
    utl_freebuf(&p);  // nothing held: nothing freed
    EXPECT_EQ(GKI_poolfreecount(0), before);

    BD_ADDR a, b = {1, 2, 3, 4, 5, 6};
    bdcpy(a, b);
    EXPECT_EQ(bdcmp(a, b), 0);
    a[5] = 7;
    // The result tells equal from different and gives no order: a is larger than b here and the
    // answer is still -1.
    EXPECT_EQ(bdcmp(a, b), -1);
    EXPECT_EQ(bdcmpany(a), -1);
    bdsetany(a);
    EXPECT_EQ(bdcmpany(a), 0);
    EXPECT_EQ(memcmp(a, bd_addr_any, 6), 0);
}

// The class written to the device manager core, from a known current class.
TEST(Utl, SetDeviceClass) {
    GKI_init();
    gki_adopt_thread(BTU_TASK, "BTU");
    btm_init();
    struct {
        UINT8 cmd;
        // Initialised as minor, major, service. The first row's major 0x25 is cut to 5 and minor
        // 0x17 to 0x14, giving 5a 05 14. Command 2 masks service 0x201F to 0x2000 and ORs it in,
        // so 0x5a becomes 0x7a; command 4 clears 0x4000, giving 0x1a.
        tBTA_UTL_COD in;
        BOOLEAN ok;
        UINT8 cls[3];
        // The function writes the masked service back into the caller's structure for commands 2,
        // 4 and 8; in the other rows it comes back unchanged.
        UINT16 service_after;
    } cases[] = {
        // current class 5a 02 0c: service 0x5a00, major 2, minor 0x0c
        {1, {0x17, 0x25, 0x1234}, TRUE, {0x5a, 0x05, 0x14}, 0x1234},
        {2, {0, 0, 0x201F}, TRUE, {0x7a, 0x02, 0x0c}, 0x2000},
        {4, {0, 0, 0x401F}, TRUE, {0x1a, 0x02, 0x0c}, 0x4000},
        {8, {0x04, 0x01, 0x0021}, TRUE, {0x5a, 0x21, 0x04}, 0x0020},
        {10, {0x04, 0x01, 0x0021}, TRUE, {0x00, 0x21, 0x04}, 0x0021},
        {3, {0x04, 0x01, 0x0021}, FALSE, {0x5a, 0x02, 0x0c}, 0x0021},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(int(c.cmd));
        const UINT8 cur[3] = {0x5a, 0x02, 0x0c};
        // Restored for each row, since a successful write changes the class the next row would
        // start from.
        memcpy(btm_cb.devcb.dev_class, cur, 3);
        btm_cb.devcb.state = BTM_DEV_STATE_READY;
        // A copy, because the call may modify the structure it is given.
        tBTA_UTL_COD cod = c.in;
        EXPECT_EQ(utl_set_device_class(&cod, c.cmd), c.ok);
        EXPECT_EQ(memcmp(BTM_ReadDeviceClass(), c.cls, 3), 0);
        EXPECT_EQ(cod.service, c.service_after);
        while (void* p = GKI_read_mbox(TASK_MBOX_0)) GKI_freebuf(p);
    }
    // before the controller is up the core refuses the write
    btm_cb.devcb.state = BTM_DEV_STATE_WAIT_RESET_CMPLT;
    tBTA_UTL_COD cod = {0, 0, 0x8000};
    // Valid input, so FALSE must come from the core's state and be passed on by the utility.
    EXPECT_FALSE(utl_set_device_class(&cod, 2));
    gki_cb.task[BTU_TASK].state = TASK_DEAD;
    GKI_init();
}

}  // namespace
