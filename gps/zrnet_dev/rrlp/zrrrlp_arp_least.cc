// The RRLP control-plane module of the job loop, reduced until the RRLP engine is in: it opens
// the radio daemon's control-plane socket named by "cpApiSockName" at start, closes it at
// destroy, and logs the RRLP payloads that arrive; it answers none of them yet.
#include <string.h>

#include "zrnet_modules.h"

namespace {
struct Ctx {
    char sockName[108];
    bool opened;
};
Ctx g_context;
}  // namespace

void* ZrRrlpArpInit(void) {
    memset(&g_context, 0, sizeof g_context);
    return &g_context;
}
void ZrRrlpArpKey(void* ctx, const char* key, const char* value) {
    Ctx* c = (Ctx*)ctx;
    if (c && key && value && strcmp(key, "cpApiSockName") == 0)
        GpsHalStrCpy(c->sockName, sizeof c->sockName, value);
}
void ZrRrlpArpStart(void* ctx, ZrEngine* engine) {
    Ctx* c = (Ctx*)ctx;
    if (!c || !c->sockName[0]) return;
    GpsHalControlPlanInit(engine, c->sockName);
    c->opened = true;
}
void ZrRrlpArpEvents(void*, ZrEngine*, GpsHalEvent* event) {
    if (event->kind == GPSHAL_EV_RRLP)
        GpsHalLog(GpsHalInstance(), "RRLP: payload of %d bytes\n", (int)event->length);
}
void ZrRrlpArpDestroy(void* ctx, ZrEngine*) {
    Ctx* c = (Ctx*)ctx;
    if (c && c->opened) GpsHalControlPlanDeInit();
    if (c) c->opened = false;
}
