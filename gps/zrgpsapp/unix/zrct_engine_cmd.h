// Engine command wrappers and start-up helpers of the test control.
#pragma once

#include "zrct_job.h"
#include "zrengine.h"

// Declares the calls with which the command interpreter acts on the engine. The ZrctZrEng
// functions call the engine directly and return its own bool or a constant 1. The ZrctSet and
// ZrctPost functions leave their engine argument unused: they copy the values into one pending
// record for each record type and raise a job event with it. Start-up adjustments that belong
// together must therefore go into one call, as a second call replaces the first.
bool ZrctZrEngSetAsstTimeCoarse(ZrEngine* e, const ZrAsstTime* t);
bool ZrctZrEngSetAsstTime(ZrEngine* e, const ZrAsstTime* t, u32 uncMs);
bool ZrctZrEngSetAsstFreq(ZrEngine* e, const ZrPulseTimeGps* p, u32 value);
bool ZrctZrEngSetAsstPos(ZrEngine* e, const ZrAsstPos* p);
bool ZrctZrEngSetAsstPosEx(ZrEngine* e, const ZrAsstPos* p, u32 age);
bool ZrctZrEngSetAsstEph(ZrEngine* e, const ZrAsstEph* r);
bool ZrctZrEngSetAsstAlm(ZrEngine* e, const ZrAsstAlm* r);
bool ZrctZrEngSetAsstIono(ZrEngine* e, const ZrAsstIono* r);
bool ZrctZrEngSetAsstUtc(ZrEngine* e, const ZrAsstUtc* r);
bool ZrctZrEngSetAsstAcq(ZrEngine* e, const ZrAsstAcq* r);
int ZrctZrEngRefFreqStatus(ZrEngine* e, const ZrRefFreqStatus* s);
int ZrctZrEngEnablePowerSave(ZrEngine* e, u32 value);
int ZrctZrEngSetCpuUsage(ZrEngine* e, s32 level);
bool ZrctZrEngSetPpsSettings(ZrEngine* e, s32 value, s32 offset, u32 width);
int ZrctZrEngSetFixStatus(ZrEngine* e, const ZrPe_FixStatus* s);
int ZrctZrEngForceReadXevFile(ZrEngine* e);
bool ZrctZrEngSetFlightMode(ZrEngine* e, u32 value);

void ZrctSetStartupParams(ZrEngine* e, u32 mask, u32 rtcErrorMs, u8 posError, u32 posAgeSec, u32 oscAgeSec,
                          u32 oscUncPpb);
void ZrctSetNvIgnore(ZrEngine* e, u32 mask, u32 rtcErrorMs, u8 posError, u32 posAgeSec);
void ZrctSetNvIgnoreMask(ZrEngine* e, u32 mask);
void ZrctPostStartupNv(ZrEngine* e, const ZrctStartupRec* record);
void ZrctPostFeatures(ZrEngine* e, const ZrctFeatures* record);
void ZrctPostFarStart(ZrEngine* e, const ZrctFarStart* record);
