/*
 * What the device manager and L2CAP take from the daemon core, which lies above them: the
 * bring-up's next step once a reset completed, the note that the controller came back from
 * power-on, the peers whose links keep their authentication and role settings, and the GPS
 * tunnel's channel. The daemon core hands its table in before the stack task starts
 * (BootEntry, beside BTU_SetTransport); it is kept apart from btm_cb, so that btm_init
 * leaves it. A call nobody handed in is traced as an error ("BTM: no handler registered
 * for ...") and goes no further; one that answers then answers with the value in its row.
 *
 * Each row: X(return type, the daemon core's function, its parameters, the arguments, the
 * answer when nobody handed it in). The layers call it as btm_core_<function>.
 */
#ifndef BTM_CORE_IF_H
#define BTM_CORE_IF_H

#include "bt_types.h"
#include "gki.h"

/* the GPS tunnel's channel and what it hands back */
#define UIPC_CH_ID_GPS 2
typedef void(tUIPC_RCV_CBACK)(BT_HDR* p_msg);

#define BTM_CORE_HANDLERS(X)                                                                 \
    X(void, zqe_main_post_reset_init, (void), (), 0)                                         \
    X(void, zqe_main_controller_replaced, (void), (), 0)                                     \
    X(BOOLEAN, zqe_main_auth_write_exception, (const UINT8* bd_addr), (bd_addr), FALSE)      \
    X(BOOLEAN, zqe_main_slave_exception, (const UINT8* bd_addr), (bd_addr), FALSE)           \
    X(BOOLEAN, UIPC_Open, (UINT8 ch_id, tUIPC_RCV_CBACK * p_cback), (ch_id, p_cback), FALSE) \
    X(BOOLEAN, UIPC_Send, (UINT8 ch_id, UINT16 msg_evt, const UINT8* p_buf, UINT16 msglen),  \
      (ch_id, msg_evt, p_buf, msglen), FALSE)

#define BTM_CORE_FIELD(ret, name, params, args, none) ret(*name) params;
#define BTM_CORE_ENTRY(ret, name, params, args, none) name,
#define BTM_CORE_DECL(ret, name, params, args, none) ret btm_core_##name params;

typedef struct {
    BTM_CORE_HANDLERS(BTM_CORE_FIELD)
} tBTM_CORE_HANDLERS;

/* The daemon core's table, filled in the order of its rows, e.g.
 *   static const tBTM_CORE_HANDLERS h = {BTM_CORE_HANDLERS(BTM_CORE_ENTRY)};
 * It stays the caller's; NULL takes it away again, and a row left NULL counts as not
 * handed in. */
void BTM_SetCoreHandlers(const tBTM_CORE_HANDLERS* p_handlers);

BTM_CORE_HANDLERS(BTM_CORE_DECL)

#endif
