// Events per second through the event pump with 10 active objects, beside a plain
// std::queue dispatch loop doing the same work, in one run.
#include <benchmark/benchmark.h>

#include <queue>
#include <string>

#include "bench_report.h"
#include "zrhsm.h"
#include "zrutl_log.h"

namespace {

// Answers that it is on and wants lines, then drops them, so logging causes no output during the
// measure. The clock stands at 0.
struct ClockSink : ZrEngineLogSink {
    bool IsOn() override { return true; }
    bool WantsLines() override { return true; }
    void WriteLine(const char*) override {}
    void Fatal(u32, const char*, va_list) override {}
    u32 GetTimeMs() override { return 0; }
    u32 GetTimeUs() override { return 0; }
    void AssertFailed(const char*, int, const char*) override {}
};

struct Counter : ZrHsmActive {
    Counter() : ZrHsmActive("peBench", 0) {}
    u64 handled = 0;
    Counter* next = nullptr;
    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent*) {
        me->InitTran(&Run);
        return ZR_HSM_HANDLED;
    }
    // An event with parameter n is counted and passed to next with n - 1, and the one with 0 ends
    // the chain. A token posted with 2 is thus handled three times, for 2, 1 and 0. Signals below
    // Q_USER_SIG go to Top.
    static ZrHsmPseudoState Run(ZrHsm* me, const ZrHsmEvent* e) {
        Counter* c = static_cast<Counter*>(me);
        if (e->signal >= Q_USER_SIG) {
            ++c->handled;
            // Pass a token on while its count lasts, like a chain of managers.
            if (e->parameter && c->next) c->next->m_queue.PostFifo(e->signal, (u8)(e->parameter - 1));
            return ZR_HSM_HANDLED;
        }
        return ZR_HSM_SUPER(&ZrHsm::Top);
    }
};

constexpr int kObjects = 10;
// Travels in a u8 event parameter, so it can't go above 255.
constexpr int kHops = 100;

void BM_EventPump(benchmark::State& state) {
    ClockSink sink;
    ZrUtlLog log(&sink);
    // The global points at a local here, so it has to be cleared before this function returns.
    zrutl_log = &log;
    ZrHsmEventPump pump;
    // The benchmark library may call this function several times with different iteration counts.
    // Being static, the objects keep their handled totals between calls, which is why before is
    // subtracted at the end.
    static Counter objects[kObjects];
    static ZrHsmEvent storage[kObjects][32];
    for (int i = 0; i < kObjects; ++i) {
        // The objects form a ring, with object 9 passing on to object 0.
        objects[i].next = &objects[(i + 1) % kObjects];
        objects[i].SetInitial(&Counter::Initial);
        // The first argument runs 0, 6, up to 54, different for each object. At most ten tokens
        // exist at once, so 32 slots hold them even if all gather in one queue.
        objects[i].Start((u8)(i * 6), storage[i], 32, nullptr);
        pump.Add(&objects[i]);
    }
    u64 events = 0, before = 0;
    for (int i = 0; i < kObjects; ++i) before += objects[i].handled;
    for (auto _ : state) {
        for (int i = 0; i < kObjects; ++i) objects[i].m_queue.PostFifo(5, kHops);
        pump.Run();
        // Ten tokens, each handled 101 times, make 1,010 events per round. The check below holds
        // only if Run goes on until the posted tokens are used up.
        events += kObjects * (kHops + 1);
    }
    state.counters["events/s"] = benchmark::Counter((double)events, benchmark::Counter::kIsRate);
    u64 handled = 0;
    for (int i = 0; i < kObjects; ++i) handled += objects[i].handled;
    handled -= before;
    if (handled != events) state.SkipWithError("events were lost in the pump");
    // The pump dies with this call while the objects live on, so they are taken out first.
    for (int i = 0; i < kObjects; ++i) pump.Remove(&objects[i]);
    zrutl_log = nullptr;
}
BENCHMARK(BM_EventPump);

struct PlainEvent {
    int target;
    u8 signal, parameter;
};

void BM_StdQueueLoop(benchmark::State& state) {
    u64 handled[kObjects] = {};
    u64 events = 0;
    for (auto _ : state) {
        // The queue is built anew in each round, so its allocations are part of the measured time.
        std::queue<PlainEvent> q;
        for (int i = 0; i < kObjects; ++i) q.push({i, 5, kHops});
        while (!q.empty()) {
            PlainEvent e = q.front();
            q.pop();
            ++handled[e.target];
            // Same ring and countdown as Counter::Run, so both loops handle 1,010 events per round
            // and their times can be divided.
            if (e.parameter) q.push({(e.target + 1) % kObjects, e.signal, (u8)(e.parameter - 1)});
        }
        events += kObjects * (kHops + 1);
        benchmark::DoNotOptimize(handled);
    }
    state.counters["events/s"] = benchmark::Counter((double)events, benchmark::Counter::kIsRate);
    u64 sum = 0;
    for (u64 h : handled) sum += h;
    if (sum != events) state.SkipWithError("events were lost in the queue");
}
BENCHMARK(BM_StdQueueLoop);

}  // namespace

// No goal is set for the pump: the ratio is shown for comparison.
int main(int argc, char** argv) {
    bench::Report rep;
    if (!rep.run(&argc, argv)) return 2;
    const bench::Result* p = rep.get("BM_EventPump");
    const bench::Result* q = rep.get("BM_StdQueueLoop");
    // This is time over time: a value above 1 means the pump took longer. A missing result gives
    // 0.
    rep.info("event pump time / std::queue loop", p && q ? p->cpu_ns / q->cpu_ns : 0);
    return rep.finish();
}
