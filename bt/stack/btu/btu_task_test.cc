// The stack task's routing of mailbox messages and its timer lists.
#include <gtest/gtest.h>
#include <string.h>

#include <thread>
#include <vector>

#include "btu.h"
#include "btu_ext.h"
#include "gki_int.h"
#include "gki_test_env.h"

namespace {

std::vector<tGKI_TIMER_LIST_ENTRY*> g_fired;
void record(tGKI_TIMER_LIST_ENTRY* p) {
    g_fired.push_back(p);
}

class BtuTask : public ::testing::Test {
  protected:
    void SetUp() override {
        GKI_init();
        ZQE_Init();
        gki_adopt_thread(BTU_TASK, "BTU");
        g_fired.clear();
    }
    void TearDown() override {
        gki_cb.task[BTU_TASK].state = TASK_DEAD;
        GKI_init();
    }
    void tick_seconds(int n) {
        for (int i = 0; i < n; i++) btu_process_timer_list(FALSE);
    }
};

TEST_F(BtuTask, Defaults) {
    EXPECT_EQ(btu_cb.hcit_acl_pkt_size, 676);
    EXPECT_EQ(btu_cb.trace_level, 2);
    EXPECT_EQ(btu_cb.cmd_ctrl[0].credits, 1);
    EXPECT_EQ(btu_cb.cmd_ctrl[1].credits, 1);
}

TEST_F(BtuTask, UnknownClassIsFreed) {
    BT_HDR* p = (BT_HDR*)GKI_getbuf(16);
    p->event = 0x7000;
    UINT16 before = GKI_poolfreecount(0);
    btu_route_mbox0_msg(p);
    EXPECT_EQ(GKI_poolfreecount(0), before + 1);
}

TEST_F(BtuTask, RegisteredRangeGetsItsClass) {
    static int calls;
    calls = 0;
    btu_register_event_range(0x7000, [](BT_HDR* m) {
        calls++;
        GKI_freebuf(m);
    });
    BT_HDR* p = (BT_HDR*)GKI_getbuf(16);
    p->event = 0x7005;
    btu_route_mbox0_msg(p);
    EXPECT_EQ(calls, 1);
    btu_deregister_event_range(0x7000);
    p = (BT_HDR*)GKI_getbuf(16);
    p->event = 0x7005;
    btu_route_mbox0_msg(p);
    EXPECT_EQ(calls, 1);
}

TEST_F(BtuTask, TimerStartInTaskStartsGkiTimerAndEqualTimersFireInOrder) {
    tGKI_TIMER_LIST_ENTRY a, b;
    memset(&a, 0, sizeof a);
    memset(&b, 0, sizeof b);
    btu_register_timer(&a, 100, 3, record);
    btu_register_timer(&b, 101, 3, record);
    EXPECT_GT(gki_cb.task[BTU_TASK].timer[0].remaining, 0);  // GKI timer 0 runs
    tick_seconds(2);
    EXPECT_TRUE(g_fired.empty());
    tick_seconds(1);
    EXPECT_EQ(g_fired, std::vector<tGKI_TIMER_LIST_ENTRY*>({&a, &b}));
    EXPECT_EQ(gki_cb.task[BTU_TASK].timer[0].remaining, 0);  // stopped: the list is empty
    // a third entry finds both general slots taken: neither stored nor started
    tGKI_TIMER_LIST_ENTRY c;
    memset(&c, 0, sizeof c);
    btu_register_timer(&c, 102, 1, record);
    EXPECT_FALSE(c.active);
}

TEST_F(BtuTask, UserFunctionAndUnhandledTypes) {
    static int called;
    called = 0;
    tGKI_TIMER_LIST_ENTRY f, u;
    memset(&f, 0, sizeof f);
    memset(&u, 0, sizeof u);
    f.param = (uintptr_t)(tBTU_TIMER_CALLBACK*)[](tGKI_TIMER_LIST_ENTRY*) {
        called++;
    };
    btu_start_timer(&f, BTU_TTYPE_USER_FUNC, 1);
    btu_start_timer(&u, 85, 1);
    tick_seconds(1);
    EXPECT_EQ(called, 1);
    EXPECT_FALSE(u.active);  // taken off, nothing else happened
}

// A layer's init routes its timer types: BTU dispatches them to its handler, refuses a
// second handler for a type already routed, and drops (tracing) a type nobody routed.
TEST_F(BtuTask, RoutedTimerTypesReachTheirLayerAndUnroutedOnesAreDropped) {
    static std::vector<UINT16> other;
    other.clear();
    tBTU_TIMER_CALLBACK* second = [](tGKI_TIMER_LIST_ENTRY* p) { other.push_back(p->event); };
    ASSERT_TRUE(btu_route_timer_types(100, 101, FALSE, record));
    EXPECT_TRUE(btu_route_timer_types(100, 101, FALSE, record));   // the same again: kept
    EXPECT_FALSE(btu_route_timer_types(101, 105, FALSE, second));  // overlaps 100-101
    EXPECT_FALSE(btu_route_timer_types(100, 100, FALSE, second));
    EXPECT_TRUE(btu_route_timer_types(100, 100, TRUE, second));  // the quick list is apart
    EXPECT_FALSE(btu_route_timer_types(110, 109, FALSE, second));
    EXPECT_FALSE(btu_route_timer_types(110, 110, FALSE, NULL));
    tGKI_TIMER_LIST_ENTRY a, b, c, q;
    for (auto* e : {&a, &b, &c, &q}) memset(e, 0, sizeof *e);
    btu_start_timer(&a, 100, 1);
    btu_start_timer(&b, 101, 1);
    btu_start_timer(&c, 102, 1);
    btu_start_quick_timer(&q, 100, 1);
    tick_seconds(1);
    EXPECT_EQ(g_fired, std::vector<tGKI_TIMER_LIST_ENTRY*>({&a, &b}));
    EXPECT_FALSE(c.active);
    btu_process_timer_list(TRUE);
    EXPECT_EQ(other, std::vector<UINT16>({100}));
    EXPECT_TRUE(g_fired.size() == 2u);
    // ZQE_Init clears the routes: the layers' inits that follow it route again
    ZQE_Init();
    EXPECT_TRUE(btu_route_timer_types(101, 105, FALSE, second));
}

TEST_F(BtuTask, StartFromAnotherTaskPostsTheStart) {
    gki_cb.task[BTU_TASK].state = TASK_READY;
    tGKI_TIMER_LIST_ENTRY e;
    memset(&e, 0, sizeof e);
    std::thread other([&] { btu_start_timer(&e, 100, 5); });
    other.join();
    EXPECT_EQ(gki_cb.task[BTU_TASK].timer[0].remaining, 0);
    BT_HDR* m = (BT_HDR*)GKI_read_mbox(TASK_MBOX_0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->event, BTU_MSG_START_TIMER);
    btu_route_mbox0_msg(m);
    EXPECT_GT(gki_cb.task[BTU_TASK].timer[0].remaining, 0);
}

}  // namespace
