// The shell's own two modules, reduced until the job runner and the control-FIFO
// interpreter are in: the job runner starts the requests of the selected job's tasks one
// task after the other and quits the job when the last task's requests have ended; the
// interpreter takes the control FIFO's lines and acts on none yet.
#include <string.h>

#include "zrct_engine_cmd.h"
#include "zrct_job.h"

namespace {

ZrctJobRecord g_job;

enum { kReady = 1, kRunning = 2, kDone = 3 };

void* runner_init(void) {
    memset(&g_job, 0, sizeof g_job);
    g_job.repeat = -1;
    g_job.state = kReady;
    return &g_job;
}

void runner_key(void*, const char*, const char*) {}
void runner_start(void*, ZrEngine*) {}

bool task_busy(const ZrctTask& t) {
    for (int i = 0; i < t.reqCount; ++i)
        if (t.reqSlot[i] && t.reqSlot[i]->request) return true;
    return false;
}

void start_task(ZrEngine* engine, ZrctTask& t) {
    ZrctPostTaskRecords(engine, t);
    for (int i = 0; i < t.reqCount; ++i) {
        t.reqSlot[i] = nullptr;
        if (t.req[i].kind <= 0) continue;
        ZrctReqSlot* s = ZrctReqSlotAlloc(&t.req[i], engine);
        if (!s) continue;
        if (ZrctReqStart(engine, s) == 0 && s->request) t.reqSlot[i] = s;
    }
}

void runner_turn(void* ctx, ZrEngine* engine, GpsHalEvent*) {
    ZrctJobRecord* j = (ZrctJobRecord*)ctx;
    if (j->state == kReady) {
        j->curTask = 0;
        if (j->taskCount == 0) {
            j->state = kDone;
            ZrctJobQuit(engine);
            return;
        }
        j->state = kRunning;
        start_task(engine, j->tasks[0]);
        return;
    }
    if (j->state != kRunning || task_busy(j->tasks[j->curTask])) return;
    if (++j->curTask < j->taskCount) {
        start_task(engine, j->tasks[j->curTask]);
        return;
    }
    j->state = kDone;
    ZrctJobQuit(engine);
}

void* irm_init(void) {
    return nullptr;
}
void irm_key(void*, const char*, const char*) {}
void irm_start(void*, ZrEngine*) {}
void irm_event(void*, ZrEngine*, GpsHalEvent*) {}

}  // namespace

// The task's start-up, feature and far-start records go to the job context first.
void ZrctPostTaskRecords(ZrEngine* engine, const ZrctTask& t) {
    ZrctPostStartupNv(engine, &t.startup);
    ZrctPostFeatures(engine, &t.features);
    ZrctPostFarStart(engine, &t.farStart);
}

u32 ZrctShellModules(ZrctModuleEntry* e, u32 room) {
    if (room < 2) return 0;
    e[0] = ZrctModuleEntry{runner_init, nullptr, runner_key, runner_start, 0x00000001, runner_turn};
    e[1] = ZrctModuleEntry{irm_init, nullptr, irm_key, irm_start, 0x00000020, irm_event};
    return 2;
}
