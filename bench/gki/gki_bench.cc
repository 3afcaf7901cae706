// Buffer and mailbox rates of the OS layer with 7 threads contending, beside malloc/free
// and a mutex-guarded std::deque, in one run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <deque>
#include <mutex>

#include "gki_int.h"

namespace {

std::once_flag g_once;
void init_once() {
    std::call_once(g_once, [] {
        GKI_init();
        for (UINT8 t = 0; t < GKI_MAX_TASKS; t++) gki_cb.task[t].state = TASK_READY;
    });
}

void BM_GkiGetFree(benchmark::State& st) {
    init_once();
    for (auto _ : st) {
        void* p = GKI_getbuf(200);
        benchmark::DoNotOptimize(p);
        if (p) GKI_freebuf(p);
    }
}
BENCHMARK(BM_GkiGetFree)->Threads(1)->Threads(7);

void BM_MallocFree(benchmark::State& st) {
    for (auto _ : st) {
        void* p = malloc(200);
        benchmark::DoNotOptimize(p);
        free(p);
    }
}
BENCHMARK(BM_MallocFree)->Threads(1)->Threads(7);

// Each thread stands for one task and posts to, then reads from, its own mailbox 0; the
// lock, the pools and the event mutexes are shared.
void BM_GkiSendRead(benchmark::State& st) {
    init_once();
    UINT8 id = (UINT8)st.thread_index();
    gki_adopt_thread(id, "BENCH");
    for (auto _ : st) {
        void* p = GKI_getbuf(64);
        if (p == nullptr) continue;
        GKI_send_msg(id, TASK_MBOX_0, p);
        GKI_wait(GKI_EVT_MBOX_0, 1);
        void* q = GKI_read_mbox(TASK_MBOX_0);
        benchmark::DoNotOptimize(q);
        if (q) GKI_freebuf(q);
    }
}
BENCHMARK(BM_GkiSendRead)->Threads(1)->Threads(7);

std::mutex g_mu;
std::deque<void*> g_q;
void BM_DequeSendRead(benchmark::State& st) {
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
        free(q);
    }
}
BENCHMARK(BM_DequeSendRead)->Threads(1)->Threads(7);

}  // namespace

BENCHMARK_MAIN();
