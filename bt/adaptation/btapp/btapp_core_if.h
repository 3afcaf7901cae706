/*
 * What the application layer's adaptation takes from the daemon core, which lies above it:
 * the configuration file's answers, the trace levels, the enable state and the low-power
 * start of the application task, the framework server's state, the FM test answers. The
 * daemon core hands its table in before the stack task starts (BootEntry, beside
 * BTU_SetTransport). A call nobody handed in is traced as an error ("BTAPP: no handler
 * registered for ...") and goes no further; one that answers then answers with the value
 * in its row.
 *
 * Each row: X(return type, the daemon core's function, its parameters, the arguments, the
 * answer when nobody handed it in). The adaptation calls it as btapp_core_<function>.
 */
#ifndef BTAPP_CORE_IF_H
#define BTAPP_CORE_IF_H

#include "bt_types.h"
#include "vmk_cfg.h"

#define BTAPP_CORE_HANDLERS(X)                                                          \
    X(int, BTAPP_BtNiceChange, (int id, unsigned change), (id, change), -1)             \
    X(int, BTAPP_dtun_set_server_state, (int state), (state), -1)                       \
    X(tBTTRC_LEVEL*, BTA_SysSetTraceLevel, (tBTTRC_LEVEL * p_levels), (p_levels), NULL) \
    X(UINT8, VMK_CfgGetFmAfSnrThresh, (void), (), 0)                                    \
    X(UINT8, VMK_CfgGetFmAfSnrTolerance, (void), (), 0)                                 \
    X(int, VMK_CfgGetFmBlndmuteIfNeeded, (INT8 * p_record), (p_record), 0)              \
    X(INT8, VMK_CfgGetFmSnrThresh, (void), (), 0)                                       \
    X(int, VMK_TstFmCmdRsp, (int fm_handle, UINT32 value), (fm_handle, value), -1)      \
    X(void, btapp_conf_set_local_did, (void), (), 0)                                    \
    X(int, vmk_cfg_getBDAFilterCond, (UINT8 * bd_addr), (bd_addr), 0)                   \
    X(int, vmk_cfg_get_avrcp_pass_thru_status, (void), (), 0)                           \
    X(int, vmk_cfg_get_call_active_status, (void), (), 0)                               \
    X(int, vmk_cfg_get_btport_redirection_enable, (void), (), 0)                        \
    X(UINT8, zqe_appl_enable_state, (void), (), 0)                                      \
    X(BOOLEAN, zqe_appl_reenable_pending, (void), (), FALSE)                            \
    X(void, zqe_start_lpm_amp, (int start_lpm, void* p_marker), (start_lpm, p_marker), 0)

#define BTAPP_CORE_FIELD(ret, name, params, args, none) ret(*name) params;
#define BTAPP_CORE_ENTRY(ret, name, params, args, none) name,
#define BTAPP_CORE_DECL(ret, name, params, args, none) ret btapp_core_##name params;

typedef struct {
    BTAPP_CORE_HANDLERS(BTAPP_CORE_FIELD)
} tBTAPP_CORE_HANDLERS;

/* The daemon core's table, filled in the order of its rows, e.g.
 *   static const tBTAPP_CORE_HANDLERS h = {BTAPP_CORE_HANDLERS(BTAPP_CORE_ENTRY)};
 * It stays the caller's; NULL takes it away again, and a row left NULL counts as not
 * handed in. */
void BTAPP_SetCoreHandlers(const tBTAPP_CORE_HANDLERS* p_handlers);

BTAPP_CORE_HANDLERS(BTAPP_CORE_DECL)

#endif
