/* The daemon core's calls as the device manager and L2CAP reach them. */
#include "btm_core_if.h"

#include "bt_trace.h"

static const tBTM_CORE_HANDLERS* btm_core_handlers;

void BTM_SetCoreHandlers(const tBTM_CORE_HANDLERS* p_handlers) {
    btm_core_handlers = p_handlers;
}

/* a fault of the start-up, not of the peer: traced whatever the device manager's level */
static void btm_core_unregistered(const char* name) {
    LogMsg(0x000D0000, "BTM: no handler registered for %s", name);
}

#define BTM_CORE_DEF(ret, name, params, args, none)                       \
    ret btm_core_##name params {                                          \
        if (btm_core_handlers != NULL && btm_core_handlers->name != NULL) \
            return btm_core_handlers->name args;                          \
        btm_core_unregistered(#name);                                     \
        return (ret)(none);                                               \
    }
BTM_CORE_HANDLERS(BTM_CORE_DEF)
