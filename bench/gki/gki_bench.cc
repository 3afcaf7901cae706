// Buffer and mailbox rates of the OS layer on one thread and with 7 threads contending,
// beside malloc/free and a mutex-guarded std::deque, in one run. Every run checks that each
// take succeeded and each message came back; the threaded rows are compared by the
// throughput of one thread.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <string>

#include "bench_report.h"
#include "gki_int.h"

namespace {

// The OS layer with every task marked ready and the public pools' memory already taken, so
// that no run pays for the first take. The pools' set-up lines go to standard error.
bool set_up_gki() {
    fflush(stdout);
    int saved = dup(1);
    dup2(2, 1);
    GKI_init();
    for (UINT8 t = 0; t < GKI_MAX_TASKS; t++) gki_cb.task[t].state = TASK_READY;
    bool ok = true;
    for (UINT8 id = 0; id < 5; id++) {
        void* p = GKI_getpoolbuf(id);
        ok = ok && p != nullptr;
        if (p) GKI_freebuf(p);
    }
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    return ok;
}

void BM_GkiGetFree(benchmark::State& st) {
    int64_t missed = 0;
    for (auto _ : st) {
        void* p = GKI_getbuf(200);
        benchmark::DoNotOptimize(p);
        if (p)
            GKI_freebuf(p);
        else
            missed++;
    }
    if (missed) st.SkipWithError("a take found no buffer");
}
BENCHMARK(BM_GkiGetFree)->Threads(1)->Threads(7)->UseRealTime();

// The OS layer lock alone, taken and released as often as one get/free takes it (twice):
// the least a get/free can cost while every take and every return holds the one lock.
void BM_GkiLockOnly(benchmark::State& st) {
    for (auto _ : st) {
        GKI_disable();
        GKI_enable();
        GKI_disable();
        GKI_enable();
    }
}
BENCHMARK(BM_GkiLockOnly)->Threads(1)->Threads(7)->UseRealTime();

void BM_MallocFree(benchmark::State& st) {
    int64_t missed = 0;
    for (auto _ : st) {
        void* p = malloc(200);
        benchmark::DoNotOptimize(p);
        if (p == nullptr) missed++;
        free(p);
    }
    if (missed) st.SkipWithError("malloc failed");
}
BENCHMARK(BM_MallocFree)->Threads(1)->Threads(7)->UseRealTime();

// Each thread stands for one task and posts to, then reads from, its own mailbox 0; the
// lock, the pools and the event mutexes are shared.
void BM_GkiSendRead(benchmark::State& st) {
    UINT8 id = (UINT8)st.thread_index();
    gki_adopt_thread(id, "BENCH");
    int64_t lost = 0;
    for (auto _ : st) {
        void* p = GKI_getbuf(64);
        if (p == nullptr) {
            lost++;
            continue;
        }
        GKI_send_msg(id, TASK_MBOX_0, p);
        UINT16 evt = GKI_wait(GKI_EVT_MBOX_0, 1000);
        void* q = GKI_read_mbox(TASK_MBOX_0);
        benchmark::DoNotOptimize(q);
        if (q != p || evt != GKI_EVT_MBOX_0) lost++;
        if (q) GKI_freebuf(q);
    }
    gki_cb.task[id].thread_valid = 0;
    if (lost) st.SkipWithError("a message did not come back");
}
BENCHMARK(BM_GkiSendRead)->Threads(1)->Threads(7)->UseRealTime();

// The locking one send/read round of a task takes: the OS layer lock four times (take,
// post, read, free) and the task's event mutex twice (the event, the wait): the least the
// round can cost with the locks the layer names.
void BM_MailboxLocksOnly(benchmark::State& st) {
    UINT8 id = (UINT8)st.thread_index();
    gki_adopt_thread(id, "BENCH");
    pthread_mutex_t* evt = &gki_cb.task[id].evt_mutex;
    for (auto _ : st) {
        for (int k = 0; k < 4; k++) {
            GKI_disable();
            GKI_enable();
        }
        for (int k = 0; k < 2; k++) {
            pthread_mutex_lock(evt);
            pthread_mutex_unlock(evt);
        }
    }
    gki_cb.task[id].thread_valid = 0;
}
BENCHMARK(BM_MailboxLocksOnly)->Threads(1)->Threads(7)->UseRealTime();

std::mutex g_mu;
std::deque<void*> g_q;
void BM_DequeSendRead(benchmark::State& st) {
    int64_t lost = 0;
    for (auto _ : st) {
        void* p = malloc(64);
        {
            std::lock_guard<std::mutex> g(g_mu);
            g_q.push_back(p);
        }
        void* q = nullptr;
        {
            std::lock_guard<std::mutex> g(g_mu);
            if (!g_q.empty()) {
                q = g_q.front();
                g_q.pop_front();
            }
        }
        benchmark::DoNotOptimize(q);
        if (q == nullptr) lost++;
        free(q);
    }
    if (lost) st.SkipWithError("a message did not come back");
}
BENCHMARK(BM_DequeSendRead)->Threads(1)->Threads(7)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    bench::Report rep;
    if (!set_up_gki()) {
        rep.fail("the pools could not be set up");
        return rep.finish();
    }
    if (!rep.run(&argc, argv)) return 2;
    auto rate = [&](const char* n) {
        const bench::Result* r = rep.get(n);
        return r ? bench::Report::per_thread_rate(*r) : 0.0;
    };
    // time ratio = the peer's rate over ours
    auto slower = [&](const char* ours, const char* peer) {
        double o = rate(ours), p = rate(peer);
        return o > 0 && p > 0 ? p / o : 0.0;
    };
    for (const char* n :
         {"BM_GkiGetFree/threads:1", "BM_GkiLockOnly/threads:1", "BM_MallocFree/threads:1",
          "BM_GkiGetFree/threads:7", "BM_GkiLockOnly/threads:7", "BM_MallocFree/threads:7",
          "BM_GkiSendRead/threads:1", "BM_MailboxLocksOnly/threads:1", "BM_DequeSendRead/threads:1",
          "BM_GkiSendRead/threads:7", "BM_MailboxLocksOnly/threads:7", "BM_DequeSendRead/threads:7"}) {
        char line[128];
        snprintf(line, sizeof line, "%-28s %8.2f M operations/s per thread", n, rate(n) / 1e6);
        rep.note(line);
    }
    // The goals follow the floors the one lock sets: get/free at most 1.2 x its floor on one
    // thread and 1.5 x with 7 contending; send/read at most 1.2 x its floor on one thread and
    // no slower than the deque with 7.
    const double get_floor1 = slower("BM_GkiLockOnly/threads:1", "BM_MallocFree/threads:1");
    const double get_floor7 = slower("BM_GkiLockOnly/threads:7", "BM_MallocFree/threads:7");
    const double mbox_floor1 = slower("BM_MailboxLocksOnly/threads:1", "BM_DequeSendRead/threads:1");
    const double mbox_floor7 = slower("BM_MailboxLocksOnly/threads:7", "BM_DequeSendRead/threads:7");
    rep.info("the lock alone (twice) / malloc, 1 thread: the floor of get/free", get_floor1);
    rep.info("the lock alone (twice) / malloc, 7 threads: the floor of get/free", get_floor7);
    rep.ratio("buffer get/free time / malloc, 1 thread, 1.2 x its floor",
              slower("BM_GkiGetFree/threads:1", "BM_MallocFree/threads:1"), true, 1.2 * get_floor1);
    rep.ratio("buffer get/free time / malloc, 7 threads, 1.5 x its floor",
              slower("BM_GkiGetFree/threads:7", "BM_MallocFree/threads:7"), true, 1.5 * get_floor7);
    rep.info("the mailbox round's locks alone / deque, 1 thread: the floor of send/read", mbox_floor1);
    rep.info("the mailbox round's locks alone / deque, 7 threads: the floor of send/read", mbox_floor7);
    rep.ratio("mailbox send/read time / deque, 1 thread, 1.2 x its floor",
              slower("BM_GkiSendRead/threads:1", "BM_DequeSendRead/threads:1"), true, 1.2 * mbox_floor1);
    rep.ratio("mailbox send/read time / deque, 7 threads",
              slower("BM_GkiSendRead/threads:7", "BM_DequeSendRead/threads:7"), true, 1.0);
    return rep.finish();
}
