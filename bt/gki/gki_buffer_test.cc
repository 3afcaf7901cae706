// Pools and queues.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/syscall.h>
#include <linux/futex.h>
#include <sched.h>
#include <unistd.h>

#include <climits>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gki_int.h"
#include "gki_test_env.h"

namespace {

class GkiBuffer : public ::testing::Test {
  protected:
    void SetUp() override { GKI_init(); }
    void TearDown() override { GKI_init(); }
    UINT8 pool_of(void* p) { return GKI_BUF_HDR_OF(p)->pool_id; }
    std::vector<void*> drain(UINT8 pool) {
        std::vector<void*> v;
        void* p;
        while (GKI_poolfreecount(pool) > 0 && (p = GKI_getpoolbuf(pool)) != nullptr) v.push_back(p);
        return v;
    }
    void free_all(std::vector<void*>& v) {
        for (void* p : v) GKI_freebuf(p);
        v.clear();
    }
};

TEST_F(GkiBuffer, StartUpConfiguration) {
    EXPECT_EQ(gki_cb.restricted_mask, 0xFFE0);
    EXPECT_EQ(gki_cb.pool_count, 8);
    const UINT16 sizes[8] = {64, 288, 660, 1712, 49152, 748, 268, 9472};
    const UINT16 counts[8] = {48, 26, 45, 100, 20, 64, 60, 2};
    for (UINT8 i = 0; i < 8; i++) {
        EXPECT_EQ(gki_cb.pool_order[i], i);
        EXPECT_EQ(GKI_get_pool_bufsize(i), sizes[i]);
        EXPECT_EQ(GKI_poolcount(i), counts[i]);
        EXPECT_EQ(GKI_poolfreecount(i), counts[i]);  // never used: all free
        EXPECT_EQ(gki_cb.pools[i].start, nullptr);   // no memory before the first take
    }
    EXPECT_EQ(GKI_poolcount(9), 0);
    EXPECT_EQ(GKI_poolutilization(9), 100);
}

TEST_F(GkiBuffer, SizeSelectsPool) {
    struct {
        UINT16 size;
        UINT8 pool;
    } cases[] = {{1, 0},   {64, 0},  {65, 1},   {288, 1},  {289, 2},
                 {660, 2}, {661, 3}, {1712, 3}, {1713, 4}, {49152, 4}};
    for (auto& c : cases) {
        void* p = GKI_getbuf(c.size);
        ASSERT_NE(p, nullptr) << c.size;
        EXPECT_EQ(pool_of(p), c.pool) << c.size;
        EXPECT_GE(GKI_get_buf_size(p), c.size);
        GKI_freebuf(p);
    }
}

TEST_F(GkiBuffer, FirstTakeAllocatesWholePool) {
    void* p = GKI_getbuf(10);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(gki_cb.pools[0].start, nullptr);
    EXPECT_EQ(gki_cb.pools[1].start, nullptr);
    EXPECT_EQ(GKI_poolfreecount(0), 47);
    EXPECT_EQ(GKI_BUF_HDR_OF(p)->status, GKI_BUF_UNLINKED);
    EXPECT_EQ(GKI_BUF_HDR_OF(p)->owner_task, GKI_INVALID_TASK);  // not taken by a task
    GKI_freebuf(p);
    EXPECT_EQ(GKI_poolfreecount(0), 48);
}

TEST_F(GkiBuffer, BadSizesReported) {
    gki_test::LogCapture log;
    EXPECT_EQ(GKI_getbuf(0), nullptr);
    EXPECT_TRUE(log.has("GKI_exception 65526 getbuf: Size is zero"));
    EXPECT_EQ(GKI_getbuf(49153), nullptr);
    EXPECT_TRUE(log.has("GKI_exception 65527 getbuf: Size is too big"));
    EXPECT_TRUE(log.has("TASK ID [0] task name"));
    EXPECT_TRUE(log.has("* GKI_exception(): 65527 getbuf: Size is too big"));
    EXPECT_TRUE(log.has("GKI_exception 65527 getbuf: Size is too big done"));
}

TEST_F(GkiBuffer, ExhaustedPoolFallsBackWithoutReport) {
    auto zero = drain(0);
    ASSERT_EQ(zero.size(), 48u);
    gki_test::LogCapture log;
    void* p = GKI_getbuf(10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pool_of(p), 1);
    EXPECT_FALSE(log.has("GKI_exception"));
    GKI_freebuf(p);
    free_all(zero);
}

TEST_F(GkiBuffer, AllPublicExhaustedGivesNullNeverRestricted) {
    std::vector<void*> held[5];
    for (UINT8 i = 0; i < 5; i++) held[i] = drain(i);
    gki_test::LogCapture log;
    EXPECT_EQ(GKI_getbuf(10), nullptr);
    EXPECT_EQ(GKI_getbuf(9472), nullptr);  // pool 7 is big enough but restricted
    EXPECT_FALSE(log.has("GKI_exception"));
    for (auto& v : held) free_all(v);
}

TEST_F(GkiBuffer, RestrictedPoolByIdAndFallback) {
    void* p = GKI_getpoolbuf(6);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pool_of(p), 6);
    EXPECT_EQ(GKI_get_buf_size(p), 268);
    GKI_freebuf(p);
    auto six = drain(6);
    ASSERT_EQ(six.size(), 60u);
    p = GKI_getpoolbuf(6);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pool_of(p), 1);  // first public pool of at least 268 bytes
    GKI_freebuf(p);
    free_all(six);
    EXPECT_EQ(GKI_getpoolbuf(9), nullptr);
}

TEST_F(GkiBuffer, DoubleFreeAndQueuedFreeRefused) {
    void* p = GKI_getbuf(20);
    GKI_freebuf(p);
    gki_test::LogCapture log;
    UINT16 before = GKI_poolfreecount(0);
    GKI_freebuf(p);
    EXPECT_TRUE(log.has("GKI_exception 65532 Freeing Linked Buf"));
    EXPECT_EQ(GKI_poolfreecount(0), before);

    tGKI_QUEUE q;
    GKI_init_q(&q);
    void* b = GKI_getbuf(20);
    GKI_enqueue(&q, b);
    GKI_freebuf(b);
    EXPECT_EQ(log.count("Freeing Linked Buf"), 6);  // two reports of three lines each
    EXPECT_EQ(GKI_dequeue(&q), b);
    GKI_freebuf(b);
}

TEST_F(GkiBuffer, OverrunCaughtAndBufferKeptOut) {
    UINT8* p = (UINT8*)GKI_getbuf(64);
    UINT16 before = GKI_poolfreecount(0);
    p[64] ^= 0x55;  // one byte into the trailer
    gki_test::LogCapture log;
    GKI_freebuf(p);
    EXPECT_TRUE(log.has("GKI_exception 65535 Free - Buf Corrupted"));
    EXPECT_EQ(GKI_poolfreecount(0), before);
    tGKI_QUEUE q;
    GKI_init_q(&q);
    GKI_enqueue(&q, p);
    EXPECT_TRUE(log.has("Enqueue - Buffer corrupted"));
    EXPECT_EQ(q.count, 0);
    GKI_freebuf(nullptr);
    EXPECT_EQ(log.count("GKI_exception 65535 Free - Buf Corrupted done"), 2);
    p[64] ^= 0x55;
    GKI_freebuf(p);
    EXPECT_EQ(GKI_poolfreecount(0), before + 1);
}

TEST_F(GkiBuffer, OldestFreedReusedFirst) {
    auto all = drain(7);
    ASSERT_EQ(all.size(), 2u);
    void* a = all[0];
    void* b = all[1];
    GKI_freebuf(a);
    GKI_freebuf(b);
    EXPECT_EQ(GKI_getpoolbuf(7), a);
    EXPECT_EQ(GKI_getpoolbuf(7), b);
    GKI_freebuf(b);
    GKI_freebuf(a);
    EXPECT_EQ(GKI_getpoolbuf(7), b);
    EXPECT_EQ(GKI_getpoolbuf(7), a);
    GKI_freebuf(a);
    GKI_freebuf(b);
}

TEST_F(GkiBuffer, Utilization) {
    std::vector<void*> v;
    for (int i = 0; i < 25; i++) v.push_back(GKI_getpoolbuf(3));
    EXPECT_EQ(GKI_poolutilization(3), 25);
    EXPECT_EQ(gki_cb.pools[3].pool.max_in_use, 25);
    free_all(v);
    EXPECT_EQ(GKI_poolutilization(3), 0);
    EXPECT_EQ(gki_cb.pools[3].pool.max_in_use, 25);
}

TEST_F(GkiBuffer, QueueOrderAndRemoval) {
    tGKI_QUEUE q;
    GKI_init_q(&q);
    EXPECT_TRUE(GKI_queue_is_empty(&q));
    EXPECT_EQ(GKI_dequeue(&q), nullptr);
    EXPECT_EQ(GKI_dequeue(nullptr), nullptr);
    void* a = GKI_getbuf(8);
    void* b = GKI_getbuf(8);
    void* c = GKI_getbuf(8);
    void* d = GKI_getbuf(8);
    GKI_enqueue(&q, a);
    GKI_enqueue(&q, b);
    GKI_enqueue_head(&q, c);  // c a b
    EXPECT_EQ(q.count, 3);
    EXPECT_EQ(GKI_getfirst(&q), c);
    EXPECT_EQ(GKI_getnext(c), a);
    EXPECT_EQ(GKI_getnext(a), b);
    EXPECT_EQ(GKI_getnext(b), nullptr);

    gki_test::LogCapture log;
    GKI_enqueue(&q, a);  // already linked
    EXPECT_TRUE(log.has("GKI_exception 65529 Eneueue - buf already linked"));
    GKI_enqueue_head(&q, a);
    EXPECT_TRUE(log.has("Eneueue head - buf already linked"));
    EXPECT_EQ(q.count, 3);

    EXPECT_EQ(GKI_remove_from_queue(&q, d), nullptr);  // not in the queue
    EXPECT_EQ(q.count, 3);
    EXPECT_EQ(GKI_remove_from_queue(&q, b), b);  // newest: a becomes last
    EXPECT_EQ(q.last, a);
    EXPECT_EQ(GKI_BUF_HDR_OF(b)->status, GKI_BUF_UNLINKED);
    GKI_enqueue(&q, b);
    EXPECT_EQ(q.last, b);
    EXPECT_EQ(GKI_remove_from_queue(&q, c), c);  // head
    EXPECT_EQ(GKI_dequeue(&q), a);
    EXPECT_EQ(GKI_dequeue(&q), b);
    EXPECT_EQ(GKI_dequeue(&q), nullptr);
    EXPECT_EQ(q.last, nullptr);
    for (void* p : {a, b, c, d}) GKI_freebuf(p);
    EXPECT_EQ(GKI_poolfreecount(0), 48);
}

TEST_F(GkiBuffer, EnqueueHeadOfEmptySetsLast) {
    tGKI_QUEUE q;
    GKI_init_q(&q);
    void* a = GKI_getbuf(8);
    GKI_enqueue_head(&q, a);
    EXPECT_EQ(q.first, a);
    EXPECT_EQ(q.last, a);
    EXPECT_EQ(GKI_dequeue(&q), a);
    GKI_freebuf(a);
}

TEST_F(GkiBuffer, CreateAndDeletePool) {
    UINT8 id = GKI_create_pool(130, 4, GKI_PUBLIC_POOL, nullptr);
    ASSERT_EQ(id, 8);
    EXPECT_EQ(GKI_get_pool_bufsize(8), 132);
    // inserted before the first pool at least as large: after pool 0, before pool 1
    EXPECT_EQ(gki_cb.pool_order[1], 8);
    EXPECT_EQ(gki_cb.pool_count, 9);
    void* p = GKI_getbuf(100);
    EXPECT_EQ(pool_of(p), 8);
    EXPECT_EQ(GKI_find_buf_start((UINT8*)p + 50), p);
    gki_test::LogCapture log;
    GKI_delete_pool(8);
    EXPECT_TRUE(log.has("Deleting bad pool"));
    GKI_freebuf(p);
    GKI_delete_pool(8);
    EXPECT_EQ(gki_cb.pool_count, 8);
    EXPECT_EQ(gki_cb.pool_order[1], 1);
    EXPECT_EQ(GKI_create_pool(0xFFF4, 1, 0, nullptr), GKI_INVALID_POOL);
    int x;
    EXPECT_EQ(GKI_find_buf_start(&x), nullptr);
    EXPECT_TRUE(log.has("GKI_get_buf_start:: bad addr"));
}

TEST_F(GkiBuffer, PoolPermission) {
    EXPECT_EQ(GKI_set_pool_permission(9, 1), GKI_INVALID_POOL);
    EXPECT_EQ(GKI_set_pool_permission(6, 0), 0);
    std::vector<void*> held[4];
    for (UINT8 i = 1; i <= 4; i++) held[i - 1] = drain(i);
    void* p = GKI_getbuf(200);  // public pools 1 to 4 exhausted: pool 6 is public now
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pool_of(p), 6);
    GKI_freebuf(p);
    EXPECT_EQ(GKI_set_pool_permission(6, 1), 0);
    EXPECT_EQ(GKI_getbuf(200), nullptr);
    for (auto& v : held) free_all(v);
}

// The lock is recursive for its holder and excludes every other thread until the holder
// has released it as often as it took it; the pools stay whole under contention.
TEST_F(GkiBuffer, LockIsRecursiveAndExclusive) {
    GKI_disable();
    GKI_disable();
    std::atomic<bool> taken{false};
    std::atomic<long> tid{0};
    std::thread other([&] {
        tid = syscall(SYS_gettid);
        GKI_disable();
        taken = true;
        GKI_enable();
    });
    GKI_enable();
    // Still held once: the other thread cannot have it. Shown without a fixed sleep: it
    // either takes the lock (taken) or the kernel has it sleeping in the lock's wait.
    auto sleeping = [&] {
        std::ifstream st("/proc/self/task/" + std::to_string(tid.load()) + "/stat");
        std::string line;
        std::getline(st, line);
        size_t close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
    };
    ASSERT_TRUE(gki_test::wait_until([&] { return tid.load() != 0; }));
    EXPECT_TRUE(gki_test::wait_until([&] { return taken.load() || sleeping(); }));
    EXPECT_FALSE(taken);
    GKI_enable();
    other.join();
    EXPECT_TRUE(taken);

    constexpr int kThreads = 6, kRounds = 20000;
    long counter = 0;
    std::vector<std::thread> ts;
    std::atomic<int> missed{0};
    for (int t = 0; t < kThreads; t++)
        ts.emplace_back([&] {
            for (int i = 0; i < kRounds; i++) {
                GKI_disable();
                GKI_disable();
                long c = counter;
                GKI_enable();
                counter = c + 1;
                GKI_enable();
                void* p = GKI_getbuf(64);
                if (p == nullptr)
                    missed++;
                else
                    GKI_freebuf(p);
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(counter, (long)kThreads * kRounds);
    EXPECT_EQ(missed, 0);
    EXPECT_EQ(GKI_poolfreecount(0), GKI_poolcount(0));
    EXPECT_EQ(gki_cb.pools[0].pool.in_use, 0);
}

// True when the kernel has the thread sleeping (state S in its stat line).
bool thread_sleeping(long tid) {
    std::ifstream st("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(st, line);
    size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// Threads stuck in the lock's sleep after a failed bounded wait are woken by hand, so that
// the test can report the lost wake-up and still join them.
void rescue_sleepers(tGKI_WORD_LOCK* w, const std::atomic<int>& done, int want) {
    EXPECT_TRUE(gki_test::wait_until(
        [&] {
            syscall(SYS_futex, &w->state, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
            return done.load() >= want;
        },
        30000))
        << done.load() << " of " << want << " threads done even when woken by hand";
}

// Every thread asleep for a held pool lock gets it once it is released, one after another:
// a release wakes only one sleeper while a woken one is still on its way, and that one
// hands the wake-up on; none is left asleep.
TEST_F(GkiBuffer, PoolLockWakesEverySleeper) {
    tGKI_WORD_LOCK* w = &gki_cb.pools[1].lock;
    constexpr int kThreads = 6;
    for (int round = 0; round < 3; round++) {
        gki_word_lock(w);
        std::atomic<int> started{0}, done{0};
        std::vector<std::atomic<long>> tids(kThreads);
        std::vector<std::thread> ts;
        long inside = 0;
        for (int t = 0; t < kThreads; t++)
            ts.emplace_back([&, t] {
                tids[t] = syscall(SYS_gettid);
                started++;
                gki_word_lock(w);
                inside++;
                gki_word_unlock(w);
                done++;
            });
        ASSERT_TRUE(gki_test::wait_until([&] { return started.load() == kThreads; }));
        EXPECT_TRUE(gki_test::wait_until([&] {
            for (auto& id : tids)
                if (!thread_sleeping(id.load())) return false;
            return true;
        })) << "the takers did not all go to sleep";
        EXPECT_EQ(done.load(), 0);
        EXPECT_EQ(__atomic_load_n(&w->state, __ATOMIC_RELAXED), 2);
        gki_word_unlock(w);
        const bool all = gki_test::wait_until([&] { return done.load() == kThreads; });
        EXPECT_TRUE(all) << done.load() << " of " << kThreads << " sleepers got the lock";
        if (!all) rescue_sleepers(w, done, kThreads);
        for (auto& th : ts) th.join();
        EXPECT_EQ(inside, kThreads);
        EXPECT_EQ(w->state, 0);
        EXPECT_EQ(w->woken, 0);
    }
}

// Many threads on one pool lock, some holding it across a yield or a short sleep so that
// the others run out of spins and sleep: the lock excludes, is handed on with no lost
// wake-up (all finish within the bound), and ends free with no woken mark left.
TEST_F(GkiBuffer, PoolLockHandedOnUnderContention) {
    tGKI_WORD_LOCK* w = &gki_cb.pools[2].lock;
    const int kThreads = 8, kRounds = 20000;
    std::atomic<int> done{0};
    long counter = 0;
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; t++)
        ts.emplace_back([&, t] {
            for (int i = 0; i < kRounds; i++) {
                gki_word_lock(w);
                long c = counter;
                if ((i + t) % 512 == 0)
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                else if ((i + t) % 64 == 0)
                    sched_yield();
                counter = c + 1;
                gki_word_unlock(w);
            }
            done++;
        });
    const bool all = gki_test::wait_until([&] { return done.load() == kThreads; }, 60000);
    EXPECT_TRUE(all) << done.load() << " of " << kThreads << " threads finished";
    if (!all) rescue_sleepers(w, done, kThreads);
    for (auto& th : ts) th.join();
    EXPECT_EQ(counter, (long)kThreads * kRounds);
    EXPECT_EQ(w->state, 0);
    EXPECT_EQ(w->woken, 0);
}

// Takes and returns do not wait for the OS layer lock: a thread holding it leaves the pools
// usable to others (each pool has its own lock), and takes from every pool on several
// threads at once, some through GKI_igetpoolbuf under the OS layer lock, keep every pool
// whole and every buffer in its own pool.
TEST_F(GkiBuffer, PoolsHaveTheirOwnLocks) {
    GKI_disable();
    std::atomic<bool> done{false};
    std::thread other([&] {
        void* p = GKI_getbuf(100);
        if (p) GKI_freebuf(p);
        done = p != nullptr;
    });
    EXPECT_TRUE(gki_test::wait_until([&] { return done.load(); }));
    GKI_enable();
    other.join();

    constexpr int kThreads = 6, kRounds = 5000;
    const UINT16 sizes[] = {10, 200, 600, 1500};
    std::atomic<int> bad{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; t++)
        ts.emplace_back([&, t] {
            for (int i = 0; i < kRounds; i++) {
                const UINT8 pool = (UINT8)((t + i) % 4);
                void* p;
                if (i % 3 == 0) {
                    GKI_disable();
                    p = GKI_igetpoolbuf(pool);
                    GKI_enable();
                } else {
                    p = GKI_getbuf(sizes[pool]);
                }
                if (p == nullptr) continue;  // igetpoolbuf before the pool's first take
                if (GKI_BUF_HDR_OF(p)->pool_id != pool) bad++;
                memset(p, 0x5A, GKI_get_buf_size(p));
                GKI_freebuf(p);
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(bad, 0);
    for (UINT8 id = 0; id < 4; id++) {
        EXPECT_EQ(GKI_poolfreecount(id), GKI_poolcount(id)) << (int)id;
        int n = 0;
        for (tGKI_BUF_HDR* h = gki_cb.pools[id].pool.first; h != nullptr; h = h->next) {
            EXPECT_EQ(h->status, GKI_BUF_FREE);
            n++;
        }
        EXPECT_EQ(n, GKI_poolcount(id)) << (int)id;
    }
}

}  // namespace
