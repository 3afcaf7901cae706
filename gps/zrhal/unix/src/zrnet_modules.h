// Entries of the network location modules in the HAL's module table (LCS API socket,
// SUPL, LBS client, RRLP, RRC), in the module-entry form of the job loop.
#pragma once

#include "zrgps_hal.h"

void* GpsHalLcsApiInit(void);
void GpsHalLcsApiDestroy(void* ctx, ZrEngine* engine);
void GpsHalLcsApiKey(void* ctx, const char* key, const char* value);
void GpsHalLcsApiStart(void* ctx, ZrEngine* engine);
void GpsHalLcsApiEvents(void* ctx, ZrEngine* engine, GpsHalEvent* event);

void* ZrArpSuplInit(void);
void ZrArpSuplKey(void* ctx, const char* key, const char* value);
void ZrArpSuplStart(void* ctx, ZrEngine* engine);
void ZrArpSuplEvents(void* ctx, ZrEngine* engine, GpsHalEvent* event);

void* ZrArpLbsInit(void);
void ZrArpLbsDestroy(void* ctx, ZrEngine* engine);
void ZrArpLbsKey(void* ctx, const char* key, const char* value);
void ZrArpLbsStart(void* ctx, ZrEngine* engine);
void ZrArpLbsEvents(void* ctx, ZrEngine* engine, GpsHalEvent* event);

void* ZrRrlpArpInit(void);
void ZrRrlpArpDestroy(void* ctx, ZrEngine* engine);
void ZrRrlpArpKey(void* ctx, const char* key, const char* value);
void ZrRrlpArpStart(void* ctx, ZrEngine* engine);
void ZrRrlpArpEvents(void* ctx, ZrEngine* engine, GpsHalEvent* event);

void* ZrRrcArpInit(void);
void ZrRrcArpDestroy(void* ctx, ZrEngine* engine);
void ZrRrcArpKey(void* ctx, const char* key, const char* value);
void ZrRrcArpStart(void* ctx, ZrEngine* engine);
void ZrRrcArpEvents(void* ctx, ZrEngine* engine, GpsHalEvent* event);
