/* The handler tables of the layers above BTU: their registration and BTU's calls through
 * them. */
#include "bt_trace.h"
#include "btu.h"
#include "btu_upcall.h"

void btu_register_btm_handlers(const tBTU_BTM_HANDLERS* p_handlers) {
    btu_cb.btm_handlers = p_handlers;
}

void btu_register_l2c_handlers(const tBTU_L2C_HANDLERS* p_handlers) {
    btu_cb.l2c_handlers = p_handlers;
}

void btu_register_sys_handlers(const tBTU_SYS_HANDLERS* p_handlers) {
    btu_cb.sys_handlers = p_handlers;
}

/* An event for a layer that did not register is a fault of the start-up, not of the
 * controller: it is traced whatever BTU's own trace level. */
static void btu_unregistered(const char* name) {
    LogMsg(0x00070000, "BTU: no handler registered for %s", name);
}

#define BTU_UPCALL_DEF(table, ret, name, params, args, none)                                    \
    ret btu_up_##name params {                                                                  \
        if (btu_cb.table != NULL && btu_cb.table->name != NULL) return btu_cb.table->name args; \
        btu_unregistered(#name);                                                                \
        return (ret)(none);                                                                     \
    }
#define BTU_BTM_DEF(...) BTU_UPCALL_DEF(btm_handlers, __VA_ARGS__)
#define BTU_L2C_DEF(...) BTU_UPCALL_DEF(l2c_handlers, __VA_ARGS__)
#define BTU_SYS_DEF(...) BTU_UPCALL_DEF(sys_handlers, __VA_ARGS__)
BTU_BTM_HANDLERS(BTU_BTM_DEF)
BTU_L2C_HANDLERS(BTU_L2C_DEF)
BTU_SYS_HANDLERS(BTU_SYS_DEF)
