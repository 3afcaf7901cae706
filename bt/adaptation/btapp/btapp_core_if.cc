/* The daemon core's calls as the application layer's adaptation reaches them. */
#include "btapp_core_if.h"

#include "bt_trace.h"

static const tBTAPP_CORE_HANDLERS* btapp_core_handlers;

void BTAPP_SetCoreHandlers(const tBTAPP_CORE_HANDLERS* p_handlers) {
    btapp_core_handlers = p_handlers;
}

/* a fault of the start-up: traced whatever the application layer's trace level */
static void btapp_core_unregistered(const char* name) {
    LogMsg(0x500, "BTAPP: no handler registered for %s", name);
}

#define BTAPP_CORE_DEF(ret, name, params, args, none)                         \
    ret btapp_core_##name params {                                            \
        if (btapp_core_handlers != NULL && btapp_core_handlers->name != NULL) \
            return btapp_core_handlers->name args;                            \
        btapp_core_unregistered(#name);                                       \
        return (ret)(none);                                                   \
    }
BTAPP_CORE_HANDLERS(BTAPP_CORE_DEF)
