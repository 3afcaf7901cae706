/* The tables of L2CAP and the AMP manager as the device manager reaches them. */
#include "btm_upper.h"

#include "bt_trace.h"

static const tBTM_L2C_HANDLERS* btm_l2c_handlers;
static const tBTM_AMP_HANDLERS* btm_amp_handlers;

void btm_register_l2c_handlers(const tBTM_L2C_HANDLERS* p_handlers) {
    btm_l2c_handlers = p_handlers;
}

void btm_register_amp_handlers(const tBTM_AMP_HANDLERS* p_handlers) {
    btm_amp_handlers = p_handlers;
}

/* a fault of the start-up, not of the peer: traced whatever the device manager's level */
static void btm_up_unregistered(const char* name) {
    LogMsg(0x000D0000, "BTM: no handler registered for %s", name);
}

#define BTM_UP_DEF(table, ret, name, params, args, none)                   \
    ret btm_up_##name params {                                             \
        if (table != NULL && table->name != NULL) return table->name args; \
        btm_up_unregistered(#name);                                        \
        return (ret)(none);                                                \
    }
#define BTM_L2C_DEF(...) BTM_UP_DEF(btm_l2c_handlers, __VA_ARGS__)
#define BTM_AMP_DEF(...) BTM_UP_DEF(btm_amp_handlers, __VA_ARGS__)
BTM_L2C_HANDLERS(BTM_L2C_DEF)
BTM_AMP_HANDLERS(BTM_AMP_DEF)
