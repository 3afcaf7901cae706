// The LBS client module of the job loop, reduced to its entries until the service itself is in:
// it keeps no state and acts on no event yet.
#include "zrnet_modules.h"

namespace {
u32 g_context;
}  // namespace

void* ZrArpLbsInit(void) {
    return &g_context;
}
void ZrArpLbsKey(void*, const char*, const char*) {}
void ZrArpLbsStart(void*, ZrEngine*) {}
void ZrArpLbsEvents(void*, ZrEngine*, GpsHalEvent*) {}
void ZrArpLbsDestroy(void*, ZrEngine*) {}
