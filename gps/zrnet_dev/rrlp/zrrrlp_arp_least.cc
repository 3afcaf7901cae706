// The RRLP control-plane module of the job loop, reduced to its entries until the service itself is in:
// it keeps no state and acts on no event yet.
#include "zrnet_modules.h"

namespace {
u32 g_context;
}  // namespace

void* ZrRrlpArpInit(void) {
    return &g_context;
}
void ZrRrlpArpKey(void*, const char*, const char*) {}
void ZrRrlpArpStart(void*, ZrEngine*) {}
void ZrRrlpArpEvents(void*, ZrEngine*, GpsHalEvent*) {}
void ZrRrlpArpDestroy(void*, ZrEngine*) {}
