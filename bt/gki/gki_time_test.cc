// Task timers, the tick's stop and start with the wake lock, and timer lists; the clock is
// driven by hand through GKI_timer_update.
#include <gtest/gtest.h>

#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bt_trace.h"
#include "gki_int.h"
#include "gki_test_env.h"

namespace {

std::string slurp(const std::string& p) {
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Counts lines equal to word as a whole; a line that merely contains it does not count.
int lines_with(const std::string& text, const std::string& word) {
    int n = 0;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l))
        if (l == word) n++;
    return n;
}

// Makes the test thread stand for BTU_TASK, so timers it starts and events they send belong to
// that task's slot. No tick thread runs, and timers age just when a test calls GKI_timer_update.
class GkiTimer : public ::testing::Test {
  protected:
    void SetUp() override {
        GKI_init();
        gki_adopt_thread(BTU_TASK, "BTU");
        // Registered after GKI_init, which clears the callback; without it the wake lock and
        // tick_running would not follow the timers.
        GKI_timer_queue_register_callback(gki_system_tick_start_stop_cback);
    }
    void TearDown() override {
        gki_cb.task[BTU_TASK].state = TASK_DEAD;
        GKI_init();
    }
    // Runs n ticks and returns the tick numbers (1-based) at which timer events came.
    std::vector<int> run(int n, UINT16 evt) {
        std::vector<int> at;
        for (int i = 1; i <= n; i++) {
            GKI_timer_update(1);
            // A pending event returns at once; otherwise the wait gives up after 1 ms. A timeout
            // of 0 would sleep without limit.
            if (GKI_wait(evt, 1) & evt) at.push_back(i);
        }
        return at;
    }
    // The file gathers lines across starts, so tests compare with a count taken earlier.
    int locks() { return lines_with(slurp(gki_test::root() + "/sys/power/wake_lock"), "qntr_vmkd"); }
    int unlocks() { return lines_with(slurp(gki_test::root() + "/sys/power/wake_unlock"), "qntr_vmkd"); }
};

TEST_F(GkiTimer, ZeroTicksIsOneTick) {
    // A remaining of 0 means stopped, which is why 0 is raised to 1.
    GKI_start_timer(TIMER_0, 0, FALSE);
    EXPECT_EQ(run(3, GKI_EVT_TIMER_0), std::vector<int>({1}));
}

TEST_F(GkiTimer, StartAfterIdleTicksCountsFromNow) {
    // Each idle update leaves both countdown fields at 0, so no earlier ticks are charged to the
    // new timer.
    for (int i = 0; i < 3; i++) GKI_timer_update(1);
    GKI_start_timer(TIMER_1, 100, FALSE);
    EXPECT_EQ(run(120, GKI_EVT_TIMER_1), std::vector<int>({100}));
}

TEST_F(GkiTimer, TwoTimersFireInTheirOwnTime) {
    GKI_start_timer(TIMER_0, 30, FALSE);
    for (int i = 0; i < 10; i++) GKI_timer_update(1);
    // Ten ticks into the period of 30 this stores 15 and cuts the period to 15. At its expiry
    // TIMER_0 has 30 - 15 = 15 left, so it comes at 5 + 15 = 20 in the loop below.
    GKI_start_timer(TIMER_2, 5, FALSE);  // sooner than the running countdown
    std::vector<int> t0, t2;
    for (int i = 1; i <= 40; i++) {
        GKI_timer_update(1);
        UINT16 e = GKI_wait(GKI_EVT_TIMER_0 | GKI_EVT_TIMER_2, 1);
        if (e & GKI_EVT_TIMER_0) t0.push_back(i);
        if (e & GKI_EVT_TIMER_2) t2.push_back(i);
    }
    EXPECT_EQ(t2, std::vector<int>({5}));
    EXPECT_EQ(t0, std::vector<int>({20}));
}

TEST_F(GkiTimer, ContinuousTimerAndWakeLockRelease) {
    int l0 = locks(), u0 = unlocks();
    GKI_start_timer(TIMER_0, 100, TRUE);
    EXPECT_EQ(gki_wake_lock_held, 1);
    EXPECT_EQ(locks(), l0 + 1);
    EXPECT_EQ(run(300, GKI_EVT_TIMER_0), std::vector<int>({100, 200, 300}));
    GKI_stop_timer(TIMER_0);
    UINT32 ticks = GKI_get_tick_count();
    // Nine ticks bring the stop countdown from 10 to 1, with the wake lock still held.
    for (int i = 0; i < 9; i++) GKI_timer_update(1);
    EXPECT_EQ(gki_wake_lock_held, 1);
    EXPECT_EQ(gki_cb.tick_running, 1);
    GKI_timer_update(1);  // the tenth idle tick stops the tick
    EXPECT_EQ(gki_wake_lock_held, 0);
    EXPECT_EQ(gki_cb.tick_running, 0);
    EXPECT_EQ(unlocks(), u0 + 1);
    EXPECT_EQ(GKI_get_tick_count(), ticks + 10);
    // starting again takes the wake lock again
    GKI_start_timer(TIMER_0, 5, FALSE);
    EXPECT_EQ(gki_wake_lock_held, 1);
    EXPECT_EQ(gki_cb.tick_running, 1);
    EXPECT_EQ(locks(), l0 + 2);
}

TEST_F(GkiTimer, StartDuringStopCountdownCancelsIt) {
    GKI_start_timer(TIMER_0, 50, FALSE);
    // Counted after the first start, so equal counts at the end show that the second start neither
    // released nor took the lock.
    int l0 = locks(), u0 = unlocks();
    GKI_stop_timer(TIMER_0);
    for (int i = 0; i < 5; i++) GKI_timer_update(1);
    // Five of 50 ticks have passed: 25 is stored, with 20 left to the expiry.
    GKI_start_timer(TIMER_1, 20, FALSE);
    EXPECT_EQ(gki_cb.stop_countdown, 0);
    EXPECT_EQ(run(30, GKI_EVT_TIMER_1), std::vector<int>({20}));
    EXPECT_EQ(gki_wake_lock_held, 1);
    EXPECT_EQ(locks(), l0);
    EXPECT_EQ(unlocks(), u0);
}

TEST_F(GkiTimer, TimerNumberAboveTwoStoresNothing) {
    GKI_start_timer(3, 5, FALSE);
    EXPECT_EQ(run(10, 0x00F0), std::vector<int>());
}

// ---- timer lists ----

struct List {
    tGKI_TIMER_LIST q;
    tGKI_TIMER_LIST_ENTRY e[6];
    List() {
        GKI_init_timer_list(&q);
        for (auto& x : e) {
            memset(&x, 0, sizeof x);
            GKI_init_timer_list_entry(&x);
        }
    }
    void add(int i, INT32 ticks) {
        // The time is given from now; after the call the field holds the delta.
        e[i].ticks = ticks;
        GKI_add_to_timer_list(&q, &e[i]);
    }
    std::vector<std::pair<int, INT32>> deltas() {
        std::vector<std::pair<int, INT32>> v;
        // The index comes from the entry's place in e, so the list may hold none but this object's
        // entries.
        for (auto* p = q.first; p; p = p->next) v.push_back({int(p - e), p->ticks});
        return v;
    }
};
using D = std::vector<std::pair<int, INT32>>;

TEST(GkiTimerList, DeltaOrderAndTieBreak) {
    GKI_init();
    List l;
    l.add(0, 5);
    l.add(1, 5);
    l.add(2, 5);
    EXPECT_EQ(l.deltas(), D({{0, 5}, {1, 0}, {2, 0}}));
    // Goes to the front, and the old first entry drops from 5 to 2. The total stays 5 because the
    // last due time has not moved.
    l.add(3, 3);
    EXPECT_EQ(l.deltas(), D({{3, 3}, {0, 2}, {1, 0}, {2, 0}}));
    EXPECT_EQ(l.q.last_ticks, 5);
    l.add(4, 4);  // between 3 and 0
    EXPECT_EQ(l.deltas(), D({{3, 3}, {4, 1}, {0, 1}, {1, 0}, {2, 0}}));
    // Turned away before the list is touched, so active keeps its 0.
    l.add(5, -1);  // refused
    EXPECT_EQ(l.e[5].active, 0);
    EXPECT_FALSE(GKI_timer_queue_empty());
}

TEST(GkiTimerList, AgingAndRemaining) {
    GKI_init();
    {
        List l;
        l.add(0, 5);
        l.add(1, 5);
        l.add(2, 12);
        EXPECT_EQ(l.deltas(), D({{0, 5}, {1, 0}, {2, 7}}));
        EXPECT_EQ(GKI_get_remaining_ticks(&l.q, &l.e[2]), 12u);
        // The 5 is used up by the first entry; the second is due too, since its delta is 0. The
        // third keeps its 7.
        EXPECT_EQ(GKI_update_timer_list(&l.q, 5), 2);
        EXPECT_EQ(l.deltas(), D({{0, 0}, {1, 0}, {2, 7}}));
    }
    {
        List l;
        l.add(0, 5);
        l.add(1, 5);
        l.add(2, 12);
        // More than the total of 12: the surplus is dropped, and both the entries and last_ticks
        // stop at 0.
        EXPECT_EQ(GKI_update_timer_list(&l.q, 20), 3);
        EXPECT_EQ(l.deltas(), D({{0, 0}, {1, 0}, {2, 0}}));
        EXPECT_EQ(l.q.last_ticks, 0);
    }
}

TEST(GkiTimerList, RemovalGivesTicksToSuccessor) {
    GKI_init();
    List l;
    l.add(0, 5);
    l.add(1, 8);
    // The successor's delta of 3 takes in the removed 5, so it is still due at 8.
    GKI_remove_from_timer_list(&l.q, &l.e[0]);
    EXPECT_EQ(l.deltas(), D({{1, 8}}));
    EXPECT_EQ(l.e[0].active, 0);
    EXPECT_EQ(l.e[0].ticks, GKI_TIMER_IDLE_TICKS);
    GKI_remove_from_timer_list(&l.q, &l.e[2]);  // idle: nothing happens
    EXPECT_EQ(l.deltas(), D({{1, 8}}));
    // Stored as 12 behind the 8, with last_ticks at 20; the removal takes the 12 off again.
    l.add(2, 20);
    GKI_remove_from_timer_list(&l.q, &l.e[2]);  // last: its ticks leave last_ticks
    EXPECT_EQ(l.q.last_ticks, 8);
    GKI_remove_from_timer_list(&l.q, &l.e[1]);
    EXPECT_EQ(l.q.first, nullptr);
    EXPECT_EQ(l.q.last, nullptr);
    // Removing the last entry also gives back the list's slot.
    EXPECT_TRUE(GKI_timer_queue_empty());
}

TEST(GkiTimerList, RemainingOfIdleOrMissingEntryTraced) {
    GKI_init();
    // Two lists are needed: an entry active in other passes the active check and fails in the
    // search through l.
    List l, other;
    l.add(0, 5);
    other.add(0, 3);
    gki_test::LogCapture log;
    // Both failures return 0, so the log text is what tells them apart.
    EXPECT_EQ(GKI_get_remaining_ticks(&l.q, &l.e[1]), 0u);
    EXPECT_TRUE(log.has("GKI_get_remaining_ticks: timer entry is not active"));
    EXPECT_EQ(GKI_get_remaining_ticks(&l.q, &other.e[0]), 0u);
    EXPECT_TRUE(log.has("GKI_get_remaining_ticks: No timer entry in the list"));
}

}  // namespace
