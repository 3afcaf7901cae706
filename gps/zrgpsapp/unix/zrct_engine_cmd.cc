// Thin wrappers through which the test control calls engine operations, and the
// start-up helpers that queue adjustments for the engine's next NVRAM read.
#include <string.h>

#include "zrct_job.h"
#include "zrct_engine_cmd.h"
#include "zrengine.h"

namespace {
// Gives the test control plain functions over the engine. The wrappers forward to engine methods,
// filling in a fixed argument or turning a number into a bool, and return the engine's result or a
// constant 1. The start-up helpers instead copy a record into one of these three statics and post
// its address as a job event. Each static holds a single record, so a later post overwrites the
// one before.
ZrctStartupRec g_startup;
ZrctFeatures g_features;
ZrctFarStart g_farStart;

// The copy is needed because the helpers below build their record on the stack while the event
// carries a pointer. A record replaces the previous one as a whole: fields are not merged, and one
// the caller left out counts as 0.
void post_startup(const ZrctStartupRec& r) {
    g_startup = r;
    ZrctOnJobEvent(0x4000003, &g_startup);
}
}  // namespace

bool ZrctZrEngSetAsstTimeCoarse(ZrEngine* e, const ZrAsstTime* t) {
    // The fixed 1000 stands where ZrctZrEngSetAsstTime passes its uncMs.
    return e->SetAsstTime(t, 1000);
}
bool ZrctZrEngSetAsstTime(ZrEngine* e, const ZrAsstTime* t, u32 uncMs) {
    return e->SetAsstTime(t, uncMs);
}
bool ZrctZrEngSetAsstFreq(ZrEngine* e, const ZrPulseTimeGps* p, u32 value) {
    return e->SetAsstFreq(p, value);
}
bool ZrctZrEngSetAsstPos(ZrEngine* e, const ZrAsstPos* p) {
    return e->SetAsstPos(p, 0);
}
bool ZrctZrEngSetAsstPosEx(ZrEngine* e, const ZrAsstPos* p, u32 age) {
    return e->SetAsstPos(p, age);
}
bool ZrctZrEngSetAsstEph(ZrEngine* e, const ZrAsstEph* r) {
    return e->SetAsstEph(r);
}
bool ZrctZrEngSetAsstAlm(ZrEngine* e, const ZrAsstAlm* r) {
    return e->SetAsstAlm(r);
}
bool ZrctZrEngSetAsstIono(ZrEngine* e, const ZrAsstIono* r) {
    return e->SetAsstIono(r);
}
bool ZrctZrEngSetAsstUtc(ZrEngine* e, const ZrAsstUtc* r) {
    return e->SetAsstUtc(r);
}
bool ZrctZrEngSetAsstAcq(ZrEngine* e, const ZrAsstAcq* r) {
    return e->SetAsstAcq(r);
}

int ZrctZrEngRefFreqStatus(ZrEngine* e, const ZrRefFreqStatus* s) {
    e->RefFreqStatus(s);
    return 1;
}
int ZrctZrEngEnablePowerSave(ZrEngine* e, u32 value) {
    e->EnablePowerSave(value != 0);
    return 1;
}
int ZrctZrEngSetCpuUsage(ZrEngine* e, s32 level) {
    e->SetCpuUsage(level);
    return 1;
}
bool ZrctZrEngSetPpsSettings(ZrEngine* e, s32 value, s32 offset, u32 width) {
    // value is signed, so 0 and negative numbers both come out as false.
    return e->SetPpsSettings(value > 0, offset, width);
}
int ZrctZrEngSetFixStatus(ZrEngine* e, const ZrPe_FixStatus* s) {
    e->SetFixStatus(s);
    return 1;
}
int ZrctZrEngForceReadXevFile(ZrEngine* e) {
    e->ForceReadXEVFile();
    return 1;
}
bool ZrctZrEngSetFlightMode(ZrEngine* e, u32 value) {
    return e->SetFlightMode(value != 0);
}

void ZrctSetStartupParams(ZrEngine*, u32 mask, u32 rtcErrorMs, u8 posError, u32 posAgeSec, u32 oscAgeSec,
                          u32 oscUncPpb) {
    ZrctStartupRec r{};
    r.ignore = mask;
    r.rtcErrorMs = rtcErrorMs;
    r.posError = posError;
    r.posAgeSec = posAgeSec;
    r.oscAgeSec = oscAgeSec;
    r.oscUncPpb = oscUncPpb;
    post_startup(r);
}

void ZrctSetNvIgnore(ZrEngine*, u32 mask, u32 rtcErrorMs, u8 posError, u32 posAgeSec) {
    ZrctStartupRec r{};
    r.ignore = mask;
    r.rtcErrorMs = rtcErrorMs;
    r.posError = posError;
    r.posAgeSec = posAgeSec;
    post_startup(r);
}

void ZrctSetNvIgnoreMask(ZrEngine*, u32 mask) {
    ZrctStartupRec r{};
    r.ignore = mask;
    post_startup(r);
}

// A null record is ignored here, while ZrctPostFeatures and ZrctPostFarStart read theirs at once
// and need a valid pointer.
void ZrctPostStartupNv(ZrEngine*, const ZrctStartupRec* record) {
    if (record) post_startup(*record);
}

void ZrctPostFeatures(ZrEngine*, const ZrctFeatures* record) {
    g_features = *record;
    ZrctOnJobEvent(0x4000004, &g_features);
}

void ZrctPostFarStart(ZrEngine*, const ZrctFarStart* record) {
    g_farStart = *record;
    ZrctOnJobEvent(0x4000005, &g_farStart);
}
