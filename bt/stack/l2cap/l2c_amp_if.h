/*
 * What L2CAP takes from the AMP manager, which lies above it: the largest packet a channel
 * moved to an AMP controller may carry. amp_init registers the AMP manager's table after
 * l2c_init cleared it; with nothing registered the call is traced as an error ("L2CAP: no
 * handler registered for ...") and answers 0, so that L2CAP keeps the BR/EDR size.
 */
#ifndef L2C_AMP_IF_H
#define L2C_AMP_IF_H

#include "bt_types.h"

#define L2C_AMP_HANDLERS(X) \
    X(UINT16, AMP_GetMaxPacketSize, (BD_ADDR bd_addr, UINT16 lcid), (bd_addr, lcid), 0)

#define L2C_AMP_FIELD(ret, name, params, args, none) ret(*name) params;
#define L2C_AMP_ENTRY(ret, name, params, args, none) name,
#define L2C_AMP_DECL(ret, name, params, args, none) ret l2c_up_##name params;

typedef struct {
    L2C_AMP_HANDLERS(L2C_AMP_FIELD)
} tL2C_AMP_HANDLERS;

/* The AMP manager's table, e.g. static const tL2C_AMP_HANDLERS h =
 * {L2C_AMP_HANDLERS(L2C_AMP_ENTRY)}; NULL (l2c_init) takes it away again. */
void l2c_register_amp_handlers(const tL2C_AMP_HANDLERS* p_handlers);

L2C_AMP_HANDLERS(L2C_AMP_DECL)

#endif
