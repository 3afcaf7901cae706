// The stack task's routing of mailbox messages and its timer lists.
#include <gtest/gtest.h>
#include <string.h>

#include <thread>
#include <vector>

#include "btu.h"
#include "btu_transport.h"
#include "btu_upcall.h"
#include "gki_int.h"
#include "gki_test_env.h"
#include "hci_edge.h"
#include "hcimsgs.h"
#include "hcisu.h"

namespace {

std::vector<tGKI_TIMER_LIST_ENTRY*> g_fired;
void record(tGKI_TIMER_LIST_ENTRY* p) {
    g_fired.push_back(p);
}

class BtuTask : public ::testing::Test {
  protected:
    void SetUp() override {
        bt_edge::adopt_stack_task();
        bt_edge::fresh_btu();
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

// With no layer registered, what BTU would hand upward is traced by name and goes no
// further; buffers the layer would own are freed. Once the layer registers, the same event
// reaches it and nothing is traced.
TEST_F(BtuTask, UnregisteredHandlersAreTracedAndGoNoFurther) {
    struct Case {
        UINT16 event;
        std::vector<UINT8> payload;
        const char* line;
    } cases[] = {
        {BTU_MSG_HCI_EVT, {0x0E, 4, 1, 0x03, 0x0C, 0}, "BTU: no handler registered for btm_reset_complete"},
        {BTU_MSG_HCI_EVT, {0x05, 4, 0, 1, 0, 0x13}, "BTU: no handler registered for l2c_link_hci_disc_comp"},
        {BTU_MSG_HCI_EVT, {0x05, 4, 0, 1, 0, 0x13}, "BTU: no handler registered for btm_sec_disconnected"},
        {BTU_MSG_ACL_DATA, {1, 0, 0, 0}, "BTU: no handler registered for l2c_rcv_acl_data"},
        {BTU_MSG_SCO_DATA, {1, 0, 0}, "BTU: no handler registered for btm_route_sco_data"},
        {BTU_MSG_HCI_LINK, {}, "BTU: no handler registered for btm_ctrl_link_change"},
        {BTU_MSG_OBX_CL_RFC, {0}, "BTU: no handler registered for message class 0x3100"},
        {BTU_MSG_SAP, {0}, "BTU: no handler registered for message class 0x3a00"},
        {BTU_MSG_BIP | 0x41, {0}, "BTU: no handler registered for message class 0x6300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        gki_test::LogCapture log;
        BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(2);
        ASSERT_NE(p, nullptr);
        p->event = c.event;
        p->offset = 0;
        p->layer_specific = 0;
        p->len = (UINT16)c.payload.size();
        if (!c.payload.empty()) memcpy(p + 1, c.payload.data(), c.payload.size());
        UINT16 before = GKI_poolfreecount(2);
        btu_route_mbox0_msg(p);
        EXPECT_TRUE(log.has(c.line));
        EXPECT_EQ(GKI_poolfreecount(2), before + 1);  // nothing kept it
    }

    // registered, the device manager gets the reset's completion and the trace stays quiet
    static int resets;
    resets = 0;
    tBTU_BTM_HANDLERS btm;
    memset(&btm, 0, sizeof btm);
    btm.btm_reset_complete = [] { resets++; };
    btu_register_btm_handlers(&btm);
    gki_test::LogCapture log;
    BT_HDR* p = (BT_HDR*)GKI_getpoolbuf(2);
    ASSERT_NE(p, nullptr);
    p->event = BTU_MSG_HCI_EVT;
    p->offset = 0;
    p->len = 6;
    const UINT8 reset_done[] = {0x0E, 4, 1, 0x03, 0x0C, 0};
    memcpy(p + 1, reset_done, sizeof reset_done);
    btu_route_mbox0_msg(p);
    EXPECT_EQ(resets, 1);
    EXPECT_FALSE(log.has("btm_reset_complete"));
    // a row the layer left empty counts as not registered
    EXPECT_EQ(UP(btm_devcb_state)(), 0xFF);
    EXPECT_TRUE(log.has("BTU: no handler registered for btm_devcb_state"));
    // ZQE_Init takes the tables away: the layers' inits that follow register again
    ZQE_Init();
    EXPECT_EQ(btu_cb.btm_handlers, nullptr);
}

// The transport is the daemon core's to hand in: without it a command is traced and freed
// (its credit and its copy are still taken); handed in, the same command reaches it.
TEST_F(BtuTask, CommandsGoToTheTransportHandedIn) {
    static std::vector<UINT16> sent;
    sent.clear();
    BTU_SetTransport(nullptr, nullptr);
    UINT16 before = GKI_poolfreecount(2);
    {
        gki_test::LogCapture log;
        ASSERT_TRUE(btsnd_hcic_read_bd_addr());
        EXPECT_TRUE(log.has("BTU: no transport handed in: packet 0x2000 dropped"));
    }
    EXPECT_EQ(GKI_poolfreecount(2), before - 1);  // only the copy for the completion is kept
    btu_hcif_flush_cmd_queue();
    EXPECT_EQ(GKI_poolfreecount(2), before);
    BTU_SetTransport(
        [](BT_HDR* p, UINT16 event) {
            sent.push_back(event);
            GKI_freebuf(p);
        },
        nullptr);
    btu_cb.cmd_ctrl[0].credits = 1;
    ASSERT_TRUE(btsnd_hcic_read_bd_addr());
    EXPECT_EQ(sent, std::vector<UINT16>({0x2000}));
    btu_hcif_flush_cmd_queue();
    BTU_SetTransport(zqe_hcisu_send, zqe_hcisu_lp_allow_bt_device_sleep);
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
