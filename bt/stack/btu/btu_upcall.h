/* BTU's own side of the handler tables (btu_upper.h): one call per row, which reaches the
 * registered layer's handler or, with none registered, traces the row's name and answers
 * with the row's value. For BTU's sources only. */
#ifndef BTU_UPCALL_H
#define BTU_UPCALL_H

#include "btu_upper.h"

#define BTU_UPCALL_DECL(ret, name, params, args, none) ret btu_up_##name params;
BTU_BTM_HANDLERS(BTU_UPCALL_DECL)
BTU_L2C_HANDLERS(BTU_UPCALL_DECL)
BTU_SYS_HANDLERS(BTU_UPCALL_DECL)
#undef BTU_UPCALL_DECL

/* UP(btm_reset_complete)() calls the device manager's registered btm_reset_complete */
#define UP(name) btu_up_##name
/* whether the layer registered the row (a route that owns its buffer frees it otherwise) */
#define BTU_HAS(table, name) (btu_cb.table != NULL && btu_cb.table->name != NULL)

#endif
