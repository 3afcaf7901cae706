/*
 * What the device manager hands upward, and to whom: L2CAP's link and bonding calls and the
 * AMP manager's controller events, through the tables those layers register with it.
 *
 * The device manager calls no layer above it by name. btm_init clears both tables; l2c_init
 * then registers L2CAP's and amp_init the AMP manager's, in the order of the start-up
 * (btu_init_core). A call nobody registered is traced as an error ("BTM: no handler
 * registered for ...") and goes no further; one that answers then answers with the value
 * in its row. L2CAP reaches the AMP manager's one call it needs the same way
 * (l2c_register_amp_handlers, l2c_amp_if.h).
 *
 * Each row: X(return type, the layer's function, its parameters, the arguments, the
 * answer when nobody registered it). The device manager calls it as btm_up_<function>.
 */
#ifndef BTM_UPPER_H
#define BTM_UPPER_H

#include "bt_types.h"

struct l2c_lcb;

/* L2CAP: the links the device manager opens, bonds and resets */
#define BTM_L2C_HANDLERS(X)                                                                    \
    X(BOOLEAN, l2c_link_hci_conn_req, (BD_ADDR bd_addr), (bd_addr), FALSE)                     \
    X(BOOLEAN, l2c_link_hci_disc_comp, (UINT16 handle, UINT8 reason), (handle, reason), FALSE) \
    X(void, l2c_link_processs_num_bufs, (UINT16 num_lm_acl_bufs), (num_lm_acl_bufs), 0)        \
    X(void, l2c_pin_code_request, (BD_ADDR bd_addr), (bd_addr), 0)                             \
    X(struct l2c_lcb*, l2cu_allocate_lcb, (const BD_ADDR p_bd_addr, BOOLEAN is_bonding),       \
      (p_bd_addr, is_bonding), NULL)                                                           \
    X(BOOLEAN, l2cu_create_conn, (struct l2c_lcb * p_lcb), (p_lcb), FALSE)                     \
    X(void, l2cu_device_reset, (void), (), 0)                                                  \
    X(void, l2cu_resubmit_pending_sec_req, (const BD_ADDR p_bda), (p_bda), 0)                  \
    X(void, l2cu_set_non_flushable_pbf, (BOOLEAN enable), (enable), 0)                         \
    X(BOOLEAN, l2cu_start_post_bond_timer, (UINT16 handle), (handle), FALSE)                   \
    X(void, l2cu_update_lcb_4_bonding, (const BD_ADDR p_bd_addr, BOOLEAN is_bonding),          \
      (p_bd_addr, is_bonding), 0)

/* the AMP manager: its controllers' events and logical channels, and the AMP link key */
#define BTM_AMP_HANDLERS(X)                                                                                  \
    X(BOOLEAN, AMP_Add_LC, (UINT16 i_lc, UINT8 * p_hci_info), (i_lc, p_hci_info), FALSE)                     \
    X(BOOLEAN, AMP_Remove_LC, (UINT16 i_lc), (i_lc), FALSE)                                                  \
    X(void, AMP_DeviceResetComplete, (UINT16 i_lc), (i_lc), 0)                                               \
    X(BOOLEAN, amp_hcic_read_local_amp_info_resp, (UINT8 * p, UINT8 amp_idx), (p, amp_idx), FALSE)           \
    X(BOOLEAN, amp_hcic_read_local_amp_assoc_resp, (UINT8 * p, UINT8 amp_idx, UINT16 param_len),             \
      (p, amp_idx, param_len), FALSE)                                                                        \
    X(BOOLEAN, amp_hcic_physical_link_complete, (UINT8 * p, UINT8 amp_idx), (p, amp_idx), FALSE)             \
    X(BOOLEAN, amp_hcic_channel_select_event, (UINT8 * p, UINT8 amp_idx), (p, amp_idx), FALSE)               \
    X(BOOLEAN, amp_hcic_disconnect_physical_link_complete, (UINT8 * p, UINT8 amp_idx), (p, amp_idx), FALSE)  \
    X(BOOLEAN, amp_hcic_logical_link_complete, (UINT8 * p, UINT8 amp_idx), (p, amp_idx), FALSE)              \
    X(BOOLEAN, amp_hcic_disconnect_logical_link_complete, (UINT8 * p, UINT8 amp_idx), (p, amp_idx), FALSE)   \
    X(BOOLEAN, amp_hcic_flow_spec_modify_complete, (UINT8 * p, UINT8 amp_idx), (p, amp_idx), FALSE)          \
    X(BOOLEAN, amp_hcic_cancel_logical_link_complete, (UINT8 * p, UINT8 amp_idx), (p, amp_idx), FALSE)       \
    X(BOOLEAN, amp_hcic_write_rem_assoc_com_compl, (UINT8 * p, UINT8 amp_idx), (p, amp_idx), FALSE)          \
    X(BOOLEAN, amp_hcic_create_phys_link_status, (UINT8 status, UINT8 amp_idx), (status, amp_idx), FALSE)    \
    X(BOOLEAN, amp_hcic_accept_phys_link_status, (UINT8 status, UINT8 amp_idx), (status, amp_idx), FALSE)    \
    X(BOOLEAN, amp_hcic_create_logical_link_status, (UINT8 status, UINT8 amp_idx), (status, amp_idx), FALSE) \
    X(BOOLEAN, amp_hcic_accept_logical_link_status, (UINT8 status, UINT8 amp_idx), (status, amp_idx), FALSE) \
    X(BOOLEAN, amp_hcic_disconnect_logical_link_status, (UINT8 status, UINT8 amp_idx), (status, amp_idx),    \
      FALSE)                                                                                                 \
    X(BOOLEAN, amp_hcic_flow_spec_modif_status, (UINT8 status, UINT8 amp_idx), (status, amp_idx), FALSE)     \
    X(BOOLEAN, amp_hcic_disconnect_physical_link_status, (UINT8 status, UINT8 amp_idx), (status, amp_idx),   \
      FALSE)                                                                                                 \
    X(void, amp_sec_get_new_gamp, (const BD_ADDR bd_addr, const UINT8* link_key, UINT8* p_gamp_out),         \
      (bd_addr, link_key, p_gamp_out), 0)

#define BTM_UP_FIELD(ret, name, params, args, none) ret(*name) params;
#define BTM_UP_ENTRY(ret, name, params, args, none) name,
#define BTM_UP_DECL(ret, name, params, args, none) ret btm_up_##name params;

typedef struct {
    BTM_L2C_HANDLERS(BTM_UP_FIELD)
} tBTM_L2C_HANDLERS;
typedef struct {
    BTM_AMP_HANDLERS(BTM_UP_FIELD)
} tBTM_AMP_HANDLERS;

/* The layer's table, filled in the order of its rows, e.g.
 *   static const tBTM_L2C_HANDLERS h = {BTM_L2C_HANDLERS(BTM_UP_ENTRY)};
 * It stays the layer's; NULL takes it away again, and a row left NULL counts as not
 * registered. */
void btm_register_l2c_handlers(const tBTM_L2C_HANDLERS* p_handlers);
void btm_register_amp_handlers(const tBTM_AMP_HANDLERS* p_handlers);

BTM_L2C_HANDLERS(BTM_UP_DECL)
BTM_AMP_HANDLERS(BTM_UP_DECL)

#endif
