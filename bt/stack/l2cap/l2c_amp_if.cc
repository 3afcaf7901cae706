/* The AMP manager's call as L2CAP reaches it. */
#include "l2c_amp_if.h"

#include "bt_trace.h"

// The table is held by pointer, not copied, so it must outlive its registration.
static const tL2C_AMP_HANDLERS* l2c_amp_handlers;

void l2c_register_amp_handlers(const tL2C_AMP_HANDLERS* p_handlers) {
    l2c_amp_handlers = p_handlers;
}

// The entry is checked as well as the table, since a table may leave one NULL. args brings its own
// parentheses, so placing it after the member forms the call.
#define L2C_AMP_DEF(ret, name, params, args, none)                                                          \
    ret l2c_up_##name params {                                                                              \
        if (l2c_amp_handlers != NULL && l2c_amp_handlers->name != NULL) return l2c_amp_handlers->name args; \
        LogMsg(0x00080000, "L2CAP: no handler registered for %s", #name);                                   \
        return (ret)(none);                                                                                 \
    }
L2C_AMP_HANDLERS(L2C_AMP_DEF)
