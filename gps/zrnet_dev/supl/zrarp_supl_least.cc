// The SUPL module of the job loop, reduced to its entries until the service itself is in:
// it keeps no state and acts on no event yet.
#include "zrnet_modules.h"

namespace {
u32 g_context;
}  // namespace

void* ZrArpSuplInit(void) {
    return &g_context;
}
void ZrArpSuplKey(void*, const char*, const char*) {}
void ZrArpSuplStart(void*, ZrEngine*) {}
void ZrArpSuplEvents(void*, ZrEngine*, GpsHalEvent*) {}
