/*
 * What BTU hands upward, and to whom: the handler tables the layers above register with it.
 *
 * BTU calls no layer above it by name. Each layer's init, run by the stack's start-up after
 * ZQE_Init cleared the tables, registers its table here (btm_init the device manager's,
 * l2c_init L2CAP's, bta_sys_init the application layer's); the mailbox-0 classes of the
 * layers further up come through btu_register_event_range, and their timers through
 * btu_route_timer_types. An event, a completion or a message whose handler nobody
 * registered is traced as an error ("BTU: no handler registered for ...") and goes no
 * further; a handler that answers a question then answers with the value given in its
 * row below.
 *
 * Each row: X(return type, the layer's function, its parameters, the arguments, the answer
 * when nobody registered it).
 */
#ifndef BTU_UPPER_H
#define BTU_UPPER_H

#include "bt_types.h"
#include "gki.h"

/* the device manager: bring-up, links, security, inquiry, SCO, power modes, the AMP
 * controller, and the mailbox routes of the controller link and of SCO data */
#define BTU_BTM_HANDLERS(X)                                                                                \
    X(void, btm_route_sco_data, (BT_HDR * p_msg), (p_msg), 0)                                              \
    X(void, btm_ctrl_link_change, (BOOLEAN up), (up), 0)                                                   \
    X(UINT8, btm_devcb_state, (void), (), 0xFF)                                                            \
    X(void, btm_reset_complete, (void), (), 0)                                                             \
    X(void, btm_report_device_status, (UINT8 status), (status), 0)                                         \
    X(BOOLEAN, BTM_IsDeviceUp, (void), (), FALSE)                                                          \
    X(UINT8, BTM_DeviceReset, (void (*p_cb)(void*)), (p_cb), 0)                                            \
    X(void, btm_set_afh_channels_complete, (UINT8 status), (status), 0)                                    \
    X(void, btm_enable_test_mode_complete, (UINT8 status), (status), 0)                                    \
    X(void, btm_read_local_name_complete, (UINT8 * p, UINT16 evt_len), (p, evt_len), 0)                    \
    X(void, btm_read_local_version_complete, (UINT8 * p, UINT16 evt_len), (p, evt_len), 0)                 \
    X(void, btm_read_local_features_complete, (UINT8 * p, UINT16 evt_len), (p, evt_len), 0)                \
    X(void, btm_read_hci_buf_size_complete, (UINT8 * p, UINT16 evt_len), (p, evt_len), 0)                  \
    X(void, btm_read_local_addr_complete, (UINT8 * p, UINT16 evt_len), (p, evt_len), 0)                    \
    X(void, btm_vsc_complete, (UINT8 * p, UINT16 opcode, UINT16 evt_len, void* p_cb),                      \
      (p, opcode, evt_len, p_cb), 0)                                                                       \
    X(void, btm_vendor_specific_evt, (UINT8 * p, UINT8 evt_len), (p, evt_len), 0)                          \
    X(void, btm_read_stored_link_key_complete, (UINT8 * p), (p), 0)                                        \
    X(void, btm_write_stored_link_key_complete, (UINT8 * p), (p), 0)                                       \
    X(void, btm_delete_stored_link_key_complete, (UINT8 * p), (p), 0)                                      \
    X(void, btm_return_link_keys_evt, (UINT8 * p_record), (p_record), 0)                                   \
    X(void, btm_read_local_oob_complete, (UINT8 * p), (p), 0)                                              \
    X(void, btm_process_inq_complete, (UINT8 status), (status), 0)                                         \
    X(void, btm_process_inq_results, (UINT8 * p, UINT8 len, UINT8 mode), (p, len, mode), 0)                \
    X(void, btm_process_remote_name, (BD_ADDR bda, UINT8 * name, UINT16 evt_len, UINT8 status),            \
      (bda, name, evt_len, status), 0)                                                                     \
    X(void, btm_event_filter_complete, (UINT8 * p), (p), 0)                                                \
    X(void, btm_read_linq_tx_power_complete, (UINT8 * p), (p), 0)                                          \
    X(void, btm_create_conn_cancel_complete, (UINT8 * p), (p), 0)                                          \
    X(void, btm_read_link_policy_complete, (UINT8 * p), (p), 0)                                            \
    X(void, btm_read_link_quality_complete, (UINT8 * p), (p), 0)                                           \
    X(void, btm_read_rssi_complete, (UINT8 * p), (p), 0)                                                   \
    X(void, btm_read_remote_features_complete, (UINT8 * p), (p), 0)                                        \
    X(void, btm_read_remote_ext_features_complete, (UINT8 * p), (p), 0)                                    \
    X(void, btm_read_remote_version_complete, (UINT8 * p), (p), 0)                                         \
    X(void, btm_qos_setup_complete, (UINT8 status, UINT16 handle, void* p_flow), (status, handle, p_flow), \
      0)                                                                                                   \
    X(void, btm_process_clk_off_comp_evt, (UINT16 handle, UINT16 offset), (handle, offset), 0)             \
    X(void, btm_proc_lsto_evt, (UINT16 handle, UINT16 timeout), (handle, timeout), 0)                      \
    X(void, btm_acl_encrypt_change, (UINT16 handle, UINT8 status, UINT8 on), (handle, status, on), 0)      \
    X(void, btm_acl_link_key_change, (UINT16 handle, UINT8 status), (handle, status), 0)                   \
    X(void, btm_acl_role_changed, (UINT8 status, BD_ADDR bda, UINT8 role), (status, bda, role), 0)         \
    X(void, btm_acl_reset_paging, (void), (), 0)                                                           \
    X(void, btm_acl_set_discing, (BOOLEAN discing), (discing), 0)                                          \
    X(void, btm_acl_paging, (BT_HDR * p, const BD_ADDR bda), (p, bda), 0)                                  \
    X(void, btm_sec_connected, (BD_ADDR bda, UINT16 handle, UINT8 status, UINT8 enc_mode),                 \
      (bda, handle, status, enc_mode), 0)                                                                  \
    X(void, btm_sec_conn_req, (BD_ADDR bda, UINT8 * dc), (bda, dc), 0)                                     \
    X(void, btm_sec_disconnected, (UINT16 handle, UINT8 reason), (handle, reason), 0)                      \
    X(void, btm_sec_auth_complete, (UINT16 handle, UINT8 status), (handle, status), 0)                     \
    X(void, btm_sec_encrypt_change, (UINT16 handle, UINT8 status, UINT8 on), (handle, status, on), 0)      \
    X(void, btm_sec_rmt_name_request_complete, (UINT8 * bda, UINT8 * name, UINT8 status),                  \
      (bda, name, status), 0)                                                                              \
    X(void, btm_sec_mkey_comp_event, (UINT16 handle, UINT8 status, UINT8 flg), (handle, status, flg), 0)   \
    X(void, btm_sec_pin_code_request, (UINT8 * bda), (bda), 0)                                             \
    X(void, btm_sec_link_key_request, (UINT8 * bda), (bda), 0)                                             \
    X(void, btm_sec_link_key_notification, (UINT8 * bda, UINT8 * key, UINT8 type), (bda, key, type), 0)    \
    X(void, btm_sec_update_clock_offset, (UINT16 handle, UINT16 offset), (handle, offset), 0)              \
    X(void, btm_sec_rmt_host_support_feat_evt, (UINT8 * p), (p), 0)                                        \
    X(void, btm_io_capabilities_req, (UINT8 * p), (p), 0)                                                  \
    X(void, btm_io_capabilities_rsp, (UINT8 * p), (p), 0)                                                  \
    X(void, btm_proc_sp_req_evt, (UINT8 event, UINT8 * p), (event, p), 0)                                  \
    X(void, btm_rem_oob_req, (UINT8 * p), (p), 0)                                                          \
    X(void, btm_simple_pair_complete, (UINT8 * p), (p), 0)                                                 \
    X(void, btm_keypress_notif_evt, (UINT8 * p), (p), 0)                                                   \
    X(void, btm_sco_connected, (UINT8 status, BD_ADDR bda, UINT16 handle, void* p_esco),                   \
      (status, bda, handle, p_esco), 0)                                                                    \
    X(void, btm_sco_conn_req, (BD_ADDR bda, DEV_CLASS dc, UINT8 type), (bda, dc, type), 0)                 \
    X(void, btm_sco_removed, (UINT16 handle, UINT8 reason), (handle, reason), 0)                           \
    X(void, btm_sco_chk_pend_unpark, (UINT8 status, UINT16 handle), (status, handle), 0)                   \
    X(BOOLEAN, btm_is_sco_active, (UINT16 handle), (handle), FALSE)                                        \
    X(void, btm_esco_proc_conn_chg,                                                                        \
      (UINT8 status, UINT16 handle, UINT8 tx_interval, UINT8 retrans_window, UINT16 rx_pkt_len,            \
       UINT16 tx_pkt_len),                                                                                 \
      (status, handle, tx_interval, retrans_window, rx_pkt_len, tx_pkt_len), 0)                            \
    X(void, btm_pm_proc_cmd_status, (UINT8 status), (status), 0)                                           \
    X(void, btm_pm_proc_mode_change, (UINT8 status, UINT16 handle, UINT8 mode, UINT16 interval),           \
      (status, handle, mode, interval), 0)                                                                 \
    X(void, btm_pm_proc_ssr_evt, (UINT8 * p, UINT16 evt_len), (p, evt_len), 0)                             \
    X(void, btm_amp_dev_present, (UINT8 status), (status), 0)                                              \
    X(void, btm_amp_dev_absent, (UINT8 index), (index), 0)                                                 \
    X(UINT8, btm_amp_ctrl_state, (void), (), 0xFF)                                                         \
    X(void, btm_amp_reset_compl, (UINT8 id, UINT8 status), (id, status), 0)                                \
    X(void, btm_amp_logical_link_cancel_done, (UINT8 id, UINT8 * p), (id, p), 0)                           \
    X(void, btm_amp_read_local_amp_info_done, (UINT8 id, UINT8 * p), (id, p), 0)                           \
    X(void, btm_amp_read_local_amp_assoc_done, (UINT8 id, UINT8 * p, UINT16 len), (id, p, len), 0)         \
    X(void, btm_amp_write_rem_assoc_done, (UINT8 id, UINT8 * p), (id, p), 0)                               \
    X(void, btm_amp_create_phys_link_status_done, (UINT8 id, UINT8 status), (id, status), 0)               \
    X(void, btm_amp_accept_phys_link_status_done, (UINT8 id, UINT8 status), (id, status), 0)               \
    X(void, btm_amp_disconnect_physical_link_status_done, (UINT8 id, UINT8 status), (id, status), 0)       \
    X(void, btm_amp_create_logical_link_status_done, (UINT8 id, UINT8 status), (id, status), 0)            \
    X(void, btm_amp_accept_logical_link_status_done, (UINT8 id, UINT8 status), (id, status), 0)            \
    X(void, btm_amp_disconnect_logical_link_status_done, (UINT8 id, UINT8 status), (id, status), 0)        \
    X(void, btm_amp_modify_logical_link_flow_spec_status_done, (UINT8 id, UINT8 status), (id, status), 0)  \
    X(void, btm_amp_physical_link_complete_evt, (UINT8 * p, UINT8 id), (p, id), 0)                         \
    X(void, btm_amp_chan_selected_evt, (UINT8 * p, UINT8 id), (p, id), 0)                                  \
    X(void, btm_amp_disconnect_physical_link_complete_evt, (UINT8 * p, UINT8 id), (p, id), 0)              \
    X(void, btm_amp_logical_link_complete_evt, (UINT8 * p, UINT8 id), (p, id), 0)                          \
    X(void, btm_amp_disconnect_logical_link_complete_evt, (UINT8 * p, UINT8 id), (p, id), 0)               \
    X(void, btm_amp_flow_spec_modify_complete_evt, (UINT8 * p, UINT8 id), (p, id), 0)                      \
    X(void, btm_amp_vendor_specific_evt, (UINT8 * p, UINT8 evt_len), (p, evt_len), 0)

/* L2CAP: ACL data and its links, the controller's buffers, its AMP part */
#define BTU_L2C_HANDLERS(X)                                                                               \
    X(void, l2c_rcv_acl_data, (BT_HDR * p_msg), (p_msg), 0)                                               \
    X(void, l2c_link_segments_xmitted, (BT_HDR * p_msg), (p_msg), 0)                                      \
    X(void, l2c_link_hci_conn_comp, (UINT8 status, UINT16 handle, BD_ADDR bda), (status, handle, bda), 0) \
    X(BOOLEAN, l2c_link_hci_disc_comp, (UINT16 handle, UINT8 reason), (handle, reason), FALSE)            \
    X(void, l2c_link_role_changed, (BD_ADDR bda, UINT8 role, UINT8 status), (bda, role, status), 0)       \
    X(void, l2c_link_process_num_completed_pkts, (UINT8 * p), (p), 0)                                     \
    X(void, l2c_link_hci_qos_violation, (UINT16 handle), (handle), 0)                                     \
    X(void, l2c_pin_code_request, (BD_ADDR bda), (bda), 0)                                                \
    X(UINT8, l2c_link_pkts_rcvd, (UINT16 * num_pkts, UINT16 * handles), (num_pkts, handles), 0)           \
    X(UINT16, l2c_free_controller_bufs, (void), (), 0)                                                    \
    X(UINT16, l2c_controller_buf_count, (void), (), 1)                                                    \
    X(void, l2c_amp_process_write_fc_mode_complete, (UINT8 id, UINT8 * p), (id, p), 0)                    \
    X(void, l2c_amp_process_read_data_block_size_complete, (UINT8 id, UINT8 * p), (id, p), 0)             \
    X(void, l2c_amp_process_num_compl_data_blocks_evt, (UINT8 id, UINT8 * p, UINT16 evt_len),             \
      (id, p, evt_len), 0)

/* the application layer: its messages on mailbox 2 and its timer (GKI timer 1) */
#define BTU_SYS_HANDLERS(X)                              \
    X(void, bta_sys_event, (BT_HDR * p_msg), (p_msg), 0) \
    X(void, bta_sys_timer_update, (void), (), 0)

/* Turns a row into a function pointer member: X(UINT8, btm_devcb_state, (void), (), 0xFF) becomes
   UINT8(*btm_devcb_state)(void). The parameter list brings its own parentheses, so it is pasted
   straight behind the name. The arguments and the fallback answer are not needed here; the upcall
   definitions in btu_upper.cc use them. As members and upcalls grow from the same rows, a changed
   signature changes both together, and a layer function that no longer fits its member fails to
   compile. */
#define BTU_HANDLER_FIELD(ret, name, params, args, none) ret(*name) params;
/* Reduces a row to its name and a comma, so a whole list becomes a positional initialiser: the two
   rows of BTU_SYS_HANDLERS give "bta_sys_event, bta_sys_timer_update,", and the trailing comma is
   allowed inside braces. The layer's functions must have exactly the rows' names and be declared
   where the table is built. A layer that offers only some of them can zero the table and assign
   members by name, as the reset test does with btm_reset_complete. */
#define BTU_HANDLER_ENTRY(ret, name, params, args, none) name,

/* The device manager's table, which serves the main controller as well as the AMP rows. While it
   is absent, the rows that return something still answer: btm_devcb_state and btm_amp_ctrl_state
   give 0xFF, BTM_IsDeviceUp and btm_is_sco_active give FALSE, and BTM_DeviceReset gives 0. Code
   calling them through UP cannot tell such an answer from a handler's own, so a new row's last
   column has to be a value its callers can act on when no layer is there. */
typedef struct {
    /* Members carry the layer functions' own names, and UP and BTU_HAS reach them by that name, so
       renaming a row means renaming its uses too. Buffer rules differ between rows.
       btm_route_sco_data takes over p_msg and has to free it or pass it on. Handlers run while an
       HCI event is processed do not own that event: btu_route_mbox0_msg frees it as soon as
       processing returns, so bytes needed later must be copied out during the call. */
    BTU_BTM_HANDLERS(BTU_HANDLER_FIELD)
} tBTU_BTM_HANDLERS;
/* L2CAP's table. Its fallback answers are picked to work together: l2c_free_controller_bufs gives
   0 but l2c_controller_buf_count gives 1, so btu_check_bt_sleep, which wants the two equal, never
   lets the controller sleep while L2CAP is not registered. Giving both the same value would break
   that. One HCI event can also reach more than one table: a disconnection calls
   l2c_link_hci_disc_comp here and btm_sec_disconnected in the device manager's table, and each is
   traced separately if missing. */
typedef struct {
    /* l2c_rcv_acl_data and l2c_link_segments_xmitted receive whole messages and become their
       owners; BTU frees those messages only when the row is empty. A further row that takes over a
       buffer needs the same BTU_HAS test and free at its call site, as btu_route_mbox0_msg does
       for these two, because the generated upcall just traces the missing handler and returns
       without releasing its arguments. */
    BTU_L2C_HANDLERS(BTU_HANDLER_FIELD)
} tBTU_L2C_HANDLERS;
/* The application layer's table, called straight from the loop in btu_task and not through the
   mailbox-0 router. bta_sys_event gets each message read from mailbox 2 and then owns it.
   bta_sys_timer_update runs when GKI timer 1 expires and takes no argument, so the layer has to
   find out by itself which of its timers are due. BTU's own two lists use timers 0 and 2 and are
   not touched by this row. */
typedef struct {
    /* Both rows return void yet still give 0 as their answer, because the upcall ends with return
       (ret)(none) for every row: for these it becomes return (void)(0), which C++ accepts in a
       void function. Leaving the last column empty would not compile. The handlers run in the
       stack task itself, so while one of them is busy no mailbox message is routed and no timer
       entry is dispatched. */
    BTU_SYS_HANDLERS(BTU_HANDLER_FIELD)
} tBTU_SYS_HANDLERS;

/* The layer's table, filled in the order of its rows, e.g.
 *   static const tBTU_BTM_HANDLERS h = {BTU_BTM_HANDLERS(BTU_HANDLER_ENTRY)};
 * It stays the layer's: BTU keeps the pointer until ZQE_Init clears it. NULL takes the
 * layer's handlers away again; a row left NULL counts as not registered. */
void btu_register_btm_handlers(const tBTU_BTM_HANDLERS* p_handlers);
/* Stores the pointer without copying or checking the table, and a second call simply replaces the
   first. It has to run after ZQE_Init, which would otherwise clear it, and before the first ACL
   data arrives, since until then such packets are traced and freed. The table must also stay
   registered while a handler that takes a buffer is running: BTU looks at the row again after the
   call, and a row that has vanished by then makes it free a buffer the handler already owns. */
void btu_register_l2c_handlers(const tBTU_L2C_HANDLERS* p_handlers);
/* Independent of the other two tables, so the application layer can be missing while the device
   manager and L2CAP work normally. In that state btu_task still empties mailbox 2, tracing and
   freeing each message, and each expiry of GKI timer 1 leaves a trace line as well. Those lines
   appear whatever level BTU_SetTraceLevel has set, because btu_unregistered logs without looking
   at it. The start-up run by btu_task before its loop is the natural place for the call, as no
   message has been routed yet. */
void btu_register_sys_handlers(const tBTU_SYS_HANDLERS* p_handlers);

#endif
