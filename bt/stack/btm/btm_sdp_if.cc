/* SDP's calls as the device manager's service discovery reaches them. */
#include "btm_sdp_if.h"

#include "bt_trace.h"

static const tBTM_SDP_HANDLERS* btm_sdp_handlers;

void btm_register_sdp_handlers(const tBTM_SDP_HANDLERS* p_handlers) {
    btm_sdp_handlers = p_handlers;
}

/* a fault of the start-up, not of the peer: traced whatever the device manager's level */
static void btm_sdp_unregistered(const char* name) {
    LogMsg(0x000D0000, "BTM: no handler registered for %s", name);
}

#define BTM_SDP_DEF(ret, name, params, args, none)                                                          \
    ret btm_sdp_##name params {                                                                             \
        if (btm_sdp_handlers != NULL && btm_sdp_handlers->name != NULL) return btm_sdp_handlers->name args; \
        btm_sdp_unregistered(#name);                                                                        \
        return (ret)(none);                                                                                 \
    }
BTM_SDP_HANDLERS(BTM_SDP_DEF)
