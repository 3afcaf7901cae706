// The RRC control-plane module of the job loop, reduced to its entries until the service itself is in:
// it keeps no state and acts on no event yet.
#include "zrnet_modules.h"

namespace {
u32 g_context;
}  // namespace

void* ZrRrcArpInit(void) {
    return &g_context;
}
void ZrRrcArpKey(void*, const char*, const char*) {}
void ZrRrcArpStart(void*, ZrEngine*) {}
void ZrRrcArpEvents(void*, ZrEngine*, GpsHalEvent*) {}
void ZrRrcArpDestroy(void*, ZrEngine*) {}
