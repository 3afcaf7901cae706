// Tasks, events and mailboxes across threads.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <thread>

#include "gki_int.h"
#include "gki_test_env.h"
#include "platform/platform.h"

namespace {

struct Probe {
    std::atomic<int> stage{0};
    std::atomic<UINT16> got[4];
    std::atomic<int> msgs{0};
    std::atomic<UINT16> order_ok{1};
};
Probe* g_probe;

class GkiTask : public ::testing::Test {
  protected:
    void SetUp() override {
        GKI_init();
        probe_ = new Probe();
        g_probe = probe_;
    }
    void TearDown() override {
        GKI_shutdown();
        GKI_init();
        delete probe_;
    }
    Probe* probe_;
};

// Reads mailbox 0 until shutdown, counting the messages and checking their order.
void reader_task(UINT32) {
    UINT16 expect = 0;
    for (;;) {
        UINT16 evt = GKI_wait(0xFFFF, 0);
        if (evt & GKI_EVT_SHUTDOWN) break;
        if (evt & GKI_EVT_MBOX_0) {
            BT_HDR* p;
            while ((p = (BT_HDR*)GKI_read_mbox(TASK_MBOX_0)) != nullptr) {
                if (p->event != expect++) g_probe->order_ok = 0;
                GKI_freebuf(p);
                g_probe->msgs++;
            }
        }
    }
    g_probe->stage = 99;
}

// Reports its thread's name, then ends.
char g_thread_name[32];
void name_task(UINT32) {
    pthread_getname_np(pthread_self(), g_thread_name, sizeof g_thread_name);
    g_probe->stage = 1;
    GKI_wait(GKI_EVT_SHUTDOWN, 0);
}

TEST_F(GkiTask, ATasksThreadCarriesTheTasksName) {
    const struct {
        const char* name;
        const char* thread;
    } cases[] = {{"SBC", "SBC"}, {"uipc_socket_task", "uipc_socket_tas"}};
    for (const auto& c : cases) {
        memset(g_thread_name, 0, sizeof g_thread_name);
        probe_->stage = 0;
        ASSERT_EQ(GKI_create_task(name_task, 3, c.name, nullptr, 0), 0);
        ASSERT_TRUE(gki_test::wait_until([&] { return probe_->stage == 1; })) << c.name;
        EXPECT_STREQ(g_thread_name, c.thread);
        GKI_shutdown();
        GKI_init();
    }
}

TEST_F(GkiTask, MessagesArriveInOrderFromAnotherThread) {
    ASSERT_EQ(GKI_create_task(reader_task, 3, "RDR", nullptr, 0), 0);
    std::thread sender([] {
        for (UINT16 i = 0; i < 200; i++) {
            BT_HDR* p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR) + 4);
            while (p == nullptr) {
                std::this_thread::yield();
                p = (BT_HDR*)GKI_getbuf(sizeof(BT_HDR) + 4);
            }
            p->event = i;
            GKI_send_msg(3, TASK_MBOX_0, p);
        }
    });
    sender.join();
    EXPECT_TRUE(gki_test::wait_until([&] { return probe_->msgs == 200; }));
    EXPECT_EQ(probe_->order_ok, 1);
    GKI_shutdown();
    EXPECT_EQ(probe_->stage, 99);
    EXPECT_EQ(GKI_poolfreecount(0), 48);
}

// Two tasks pass one buffer back and forth, each sleeping in its wait until the other's
// message wakes it: a wake-up lost between a sender and a task going to sleep stalls the
// exchange, which the bounded wait then reports.
std::atomic<long> g_volleys{0};
constexpr long kVolleys = 20000;
void volley_task(UINT32) {
    const UINT8 me = GKI_get_taskid();
    const UINT8 other = me == 3 ? 4 : 3;
    for (;;) {
        UINT16 evt = GKI_wait(0xFFFF, 0);
        if (evt & GKI_EVT_SHUTDOWN) break;
        if (!(evt & GKI_EVT_MBOX_1)) continue;
        void* p;
        while ((p = GKI_read_mbox(TASK_MBOX_1)) != nullptr) {
            if (++g_volleys < kVolleys)
                GKI_send_msg(other, TASK_MBOX_1, p);
            else
                GKI_freebuf(p);
        }
    }
}

TEST_F(GkiTask, PingPongBetweenSleepingTasksLosesNoWakeUp) {
    g_volleys = 0;
    ASSERT_EQ(GKI_create_task(volley_task, 3, "PING", nullptr, 0), 0);
    ASSERT_EQ(GKI_create_task(volley_task, 4, "PONG", nullptr, 0), 0);
    void* p = GKI_getbuf(16);
    ASSERT_NE(p, nullptr);
    GKI_send_msg(3, TASK_MBOX_1, p);
    EXPECT_TRUE(gki_test::wait_until([] { return g_volleys.load() >= kVolleys; }, 20000))
        << "stalled after " << g_volleys.load() << " volleys";
    GKI_shutdown();
    EXPECT_EQ(GKI_poolfreecount(0), GKI_poolcount(0));
}

TEST_F(GkiTask, SendToUnknownDestinationFreesBuffer) {
    gki_test::LogCapture log;
    struct {
        UINT8 task, mbox;
    } cases[] = {{7, 0}, {2, 4}, {4, 0}};  // task 4 never created
    for (auto& c : cases) {
        void* p = GKI_getbuf(10);
        UINT16 before = GKI_poolfreecount(0);
        GKI_send_msg(c.task, c.mbox, p);
        EXPECT_EQ(GKI_poolfreecount(0), before + 1) << int(c.task) << "/" << int(c.mbox);
    }
    EXPECT_EQ(log.count("GKI_exception 65531 Sending to unknown dest done"), 3);
}

TEST_F(GkiTask, PostingTwiceReportsLinked) {
    gki_adopt_thread(2, "ME");
    void* p = GKI_getbuf(10);
    gki_test::LogCapture log;
    GKI_send_msg(2, TASK_MBOX_1, p);
    GKI_send_msg(2, TASK_MBOX_1, p);
    EXPECT_TRUE(log.has("GKI_exception 65530 Send - buffer linked"));
    EXPECT_EQ(GKI_read_mbox(TASK_MBOX_1), p);
    EXPECT_EQ(GKI_read_mbox(TASK_MBOX_1), nullptr);  // queued once
    EXPECT_EQ(GKI_BUF_HDR_OF(p)->owner_task, 2);
    EXPECT_EQ(GKI_read_mbox(4), nullptr);
    GKI_freebuf(p);
    // a damaged buffer stays with the caller
    UINT8* d = (UINT8*)GKI_getbuf(64);
    d[64] ^= 1;
    GKI_send_msg(2, TASK_MBOX_0, d);
    EXPECT_TRUE(log.has("Send - Buffer corrupted"));
    EXPECT_EQ(GKI_read_mbox(TASK_MBOX_0), nullptr);
    d[64] ^= 1;
    GKI_freebuf(d);
    gki_cb.task[2].state = TASK_DEAD;
}

// True once the task sleeps in a wait for exactly `mask`: the awaited word is set under
// the event mutex, which the task gives up only inside its condition wait.
bool task_waits_for(UINT8 id, UINT16 mask) {
    tGKI_TASK* t = &gki_cb.task[id];
    pthread_mutex_lock(&t->evt_mutex);
    bool w = t->waiting == mask;
    pthread_mutex_unlock(&t->evt_mutex);
    return w;
}

TEST_F(GkiTask, WaitWithoutMailboxBitKeepsMail) {
    gki_adopt_thread(2, "ME");
    constexpr UINT32 kLimitMs = 20000;
    std::atomic<bool> sent{false};
    std::thread t([&] {
        // the mail must come while the task sleeps, or nothing would wake the wait
        if (!gki_test::wait_until([] { return task_waits_for(2, GKI_EVT_MBOX_2); }, (int)kLimitMs)) return;
        GKI_send_msg(2, TASK_MBOX_0, GKI_getbuf(10));
        sent = true;
    });
    uint64_t t0 = platform_monotonic_ms();
    EXPECT_EQ(GKI_wait(GKI_EVT_MBOX_2, kLimitMs), 0);             // woken by the mail to mailbox 0
    EXPECT_LT(platform_monotonic_ms() - t0, (uint64_t)kLimitMs);  // not by the time limit
    t.join();
    ASSERT_TRUE(sent);
    EXPECT_EQ(gki_cb.task[2].waiting, 0);
    EXPECT_EQ(GKI_wait(GKI_EVT_MBOX_0, kLimitMs), GKI_EVT_MBOX_0);
    void* p = GKI_read_mbox(TASK_MBOX_0);
    ASSERT_NE(p, nullptr);
    GKI_freebuf(p);
    gki_cb.task[2].state = TASK_DEAD;
}

TEST_F(GkiTask, TimedWaitReturnsZeroAfterTimeout) {
    gki_adopt_thread(2, "ME");
    for (UINT32 ms : {50u, 1000u}) {
        uint64_t t0 = platform_monotonic_ms();
        EXPECT_EQ(GKI_wait(GKI_EVT_TIMER_0, ms), 0);
        uint64_t dt = platform_monotonic_ms() - t0;
        EXPECT_GE(dt, ms - 1);
        EXPECT_LT(dt, ms + 500);
    }
    // bits outside the mask stay pending
    GKI_send_event(2, 0x0300);
    EXPECT_EQ(GKI_wait(0x0100, 10), 0x0100);
    EXPECT_EQ(GKI_wait(0xFF00, 10), 0x0200);
    EXPECT_EQ(GKI_send_event(7, 1), 1);
    gki_cb.task[2].state = TASK_DEAD;
}

void blocked_task(UINT32) {
    g_probe->stage = 1;
    g_probe->got[0] = GKI_wait(GKI_EVT_MBOX_0, 0);
    g_probe->stage = 2;
}

TEST_F(GkiTask, ShutdownWakesTaskWithShutdownEvent) {
    ASSERT_EQ(GKI_create_task(blocked_task, 5, "BLK", nullptr, 0), 0);
    ASSERT_TRUE(gki_test::wait_until([&] { return probe_->stage == 1; }));
    ASSERT_TRUE(gki_test::wait_until([] { return task_waits_for(5, GKI_EVT_MBOX_0); }));
    GKI_shutdown();
    EXPECT_EQ(probe_->stage, 2);
    EXPECT_EQ(probe_->got[0], GKI_EVT_SHUTDOWN);
    EXPECT_EQ(gki_cb.task[5].state, TASK_DEAD);
}

void id_task(UINT32) {
    g_probe->got[1] = GKI_get_taskid();
    g_probe->stage = 5;
    GKI_wait(0xFFFF, 0);
}

TEST_F(GkiTask, TaskIds) {
    EXPECT_EQ(GKI_get_taskid(), GKI_INVALID_TASK);
    EXPECT_EQ(GKI_read_mbox(0), nullptr);  // not a task
    EXPECT_EQ(GKI_create_task(id_task, 7, "X", nullptr, 0), 1);
    ASSERT_EQ(GKI_create_task(id_task, 6, "SIX", nullptr, 0), 0);
    ASSERT_TRUE(gki_test::wait_until([&] { return probe_->stage == 5; }));
    EXPECT_EQ(probe_->got[1], 6);
    EXPECT_STREQ(GKI_map_taskname(6), "SIX");
    EXPECT_STREQ(GKI_map_taskname(7), "BAD");
    EXPECT_STREQ(GKI_map_taskname(9), "BAD");
    // a task id can be created again once it has ended
    GKI_shutdown();
    probe_->stage = 0;
    ASSERT_EQ(GKI_create_task(id_task, 6, "SIX", nullptr, 0), 0);
    ASSERT_TRUE(gki_test::wait_until([&] { return probe_->stage == 5; }));
}

// The owner a take stamps on a buffer: the caller's task id as GKI_get_taskid gives it.
UINT8 owner_of_a_take() {
    void* p = GKI_getbuf(10);
    if (p == nullptr) return 0xEE;
    const UINT8 owner = GKI_BUF_HDR_OF(p)->owner_task;
    GKI_freebuf(p);
    return owner;
}

// A thread asks for its id on every take, read and wait; the answer must follow every change
// of the task table made since it last asked, whichever thread made it.
TEST_F(GkiTask, TaskIdFollowsTheTable) {
    struct Step {
        const char* what;
        std::function<void()> change;
        UINT8 expect;
    };
    const Step steps[] = {
        {"not a task", [] {}, GKI_INVALID_TASK},
        {"adopted as task 1", [] { gki_adopt_thread(1, "ONE"); }, 1},
        {"adopted as task 5 too: the task last noted", [] { gki_adopt_thread(5, "FIVE"); }, 5},
        {"task 5 ended: the table's search finds task 1", [] { GKI_exit_task(5); }, 1},
        {"task 1 ended by another thread", [] { std::thread([] { GKI_exit_task(1); }).join(); },
         GKI_INVALID_TASK},
        {"adopted as task 3", [] { gki_adopt_thread(3, "THREE"); }, 3},
        {"task 3 lost its thread without an exit", [] { gki_cb.task[3].thread_valid = 0; }, GKI_INVALID_TASK},
        {"adopted as task 2", [] { gki_adopt_thread(2, "TWO"); }, 2},
        {"the layer initialised again", [] { GKI_init(); }, GKI_INVALID_TASK},
        {"adopted as task 0 after the init", [] { gki_adopt_thread(0, "ZERO"); }, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        // asked twice: the second answer is the one kept from the first
        EXPECT_EQ(GKI_get_taskid(), s.expect);
        EXPECT_EQ(GKI_get_taskid(), s.expect);
        EXPECT_EQ(owner_of_a_take(), s.expect);
    }
    // a thread that is not a task, asking after the main thread became one, is still none
    UINT8 other = 0;
    std::thread([&] { other = GKI_get_taskid(); }).join();
    EXPECT_EQ(other, GKI_INVALID_TASK);
    // the adopted tasks are this thread: nothing to join at shutdown
    for (UINT8 t = 0; t < GKI_MAX_TASKS; t++) GKI_exit_task(t);
}

}  // namespace
