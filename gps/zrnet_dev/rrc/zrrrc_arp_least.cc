// The RRC control-plane module of the job loop, reduced until the RRC engine is in: it opens
// the radio daemon's control-plane socket named by "cpApiSockName" at start, closes it at
// destroy, and logs the RRC payloads that arrive; it answers none of them yet.
#include <string.h>

#include "zrnet_modules.h"

namespace {
struct Ctx {
    char sockName[108];
    bool opened;
};
Ctx g_context;
}  // namespace

void* ZrRrcArpInit(void) {
    memset(&g_context, 0, sizeof g_context);
    return &g_context;
}
void ZrRrcArpKey(void* ctx, const char* key, const char* value) {
    Ctx* c = (Ctx*)ctx;
    if (c && key && value && strcmp(key, "cpApiSockName") == 0)
        GpsHalStrCpy(c->sockName, sizeof c->sockName, value);
}
void ZrRrcArpStart(void* ctx, ZrEngine* engine) {
    Ctx* c = (Ctx*)ctx;
    if (!c || !c->sockName[0]) return;
    GpsHalControlPlanInit(engine, c->sockName);
    c->opened = true;
}
void ZrRrcArpEvents(void*, ZrEngine*, GpsHalEvent* event) {
    if (event->kind == GPSHAL_EV_RRC)
        GpsHalLog(GpsHalInstance(), "RRC: payload of %d bytes\n", (int)event->length);
}
void ZrRrcArpDestroy(void* ctx, ZrEngine*) {
    Ctx* c = (Ctx*)ctx;
    if (c && c->opened) GpsHalControlPlanDeInit();
    if (c) c->opened = false;
}
