// The HAL adapters of the network location services (LCS API socket, SUPL connections),
// reduced to what the shell needs until those services are in: the configuration keys are
// kept, the connection records start closed, and the LCS API module serves nothing yet.
#include <string.h>

#include "zrnet_modules.h"

namespace {
char g_lcsApiSockName[108];
s32 g_posAccOverride;
}  // namespace

void GpsHalLcsApiConfig(GpsHal*, const char* key, const char* value) {
    if (strcmp(key, "lcsApiSockName") == 0)
        GpsHalStrCpy(g_lcsApiSockName, sizeof g_lcsApiSockName, value);
    else if (strcmp(key, "posAccOverride") == 0)
        g_posAccOverride = atoi(value);
}

void GpsHalSuplInit(GpsHalSuplConn* conn) {
    conn->fd = -1;
    conn->tls = nullptr;
}

void* GpsHalLcsApiInit(void) {
    return nullptr;
}
void GpsHalLcsApiDestroy(void*, ZrEngine*) {}
void GpsHalLcsApiKey(void*, const char*, const char*) {}
void GpsHalLcsApiStart(void*, ZrEngine*) {}
void GpsHalLcsApiEvents(void*, ZrEngine*, GpsHalEvent*) {}
