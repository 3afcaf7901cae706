/*
 * The layers' entry points that the daemon core's start-up and the layers beside one
 * another call: each layer's init, in the order the stack task runs them, its timer-expiry
 * and mailbox handlers and its HCI event and completion handlers. BTU itself calls none of
 * them by name: the inits register the handlers with it (btu_upper.h,
 * btu_register_event_range, btu_route_timer_types).
 */
#ifndef BTU_EXT_H
#define BTU_EXT_H

#include "bt_types.h"
#include "gki.h"

/* layer start-up, in the order the stack task runs it */
void btm_init(void);
void l2c_init(void);
void amp_init(void);
void sdp_init(void);
void btm_discovery_db_init(void);
void RFCOMM_Init(void);
void DUN_Init(void);
void OBX_Init(void);
void BIP_Init(void);
void BTA_BicInit(void);
void GOEP_Init(void);
void BPP_Init(void);
void BNEP_Init(void);
void PAN_Init(void);
void A2D_Init(void);
void AVRC_Init(void);
void GAP_Init(void);
void SAP_Init(void);
void HID_HostInit(void);
void bta_sys_init(void);
void bta_sys_event(BT_HDR* p_msg);
void bta_sys_timer_update(void);

/* mailbox-0 routes */
void l2c_rcv_acl_data(BT_HDR* p_msg);
void btm_route_sco_data(BT_HDR* p_msg);
void l2c_link_segments_xmitted(BT_HDR* p_msg);
void obx_cl_proc_evt(void* p_data);
void obx_sr_proc_evt(void* p_data);
void obx_cl_proc_l2c_evt(void* p_data);
void obx_sr_proc_l2c_evt(void* p_data);
void sap_proc_btu_event(BT_HDR* p_msg);
void bip_proc_btu_event(BT_HDR* p_msg);

/* timer expiries */
void btm_dev_timeout(tGKI_TIMER_LIST_ENTRY* p_tle);
void l2c_process_timeout(tGKI_TIMER_LIST_ENTRY* p_tle);
void sdp_conn_timeout(void* p_ccb);
void btm_discovery_timeout(tGKI_TIMER_LIST_ENTRY* p_tle);
void btm_acl_timeout(tGKI_TIMER_LIST_ENTRY* p_tle);
void btm_inq_rmt_name_failed(void);
void rfcomm_process_timeout(tGKI_TIMER_LIST_ENTRY* p_tle);
void bnep_process_timeout(tGKI_TIMER_LIST_ENTRY* p_tle);
void obx_cl_timeout(tGKI_TIMER_LIST_ENTRY* p_tle);
void obx_sr_timeout(tGKI_TIMER_LIST_ENTRY* p_tle);
void obx_sr_sess_timeout(tGKI_TIMER_LIST_ENTRY* p_tle);
void avdt_process_timeout(tGKI_TIMER_LIST_ENTRY* p_tle);
void hidh_proc_repage_timeout(tGKI_TIMER_LIST_ENTRY* p_tle);
void sap_process_timeout(tGKI_TIMER_LIST_ENTRY* p_tle);
void btm_amp_timeout(tGKI_TIMER_LIST_ENTRY* p_tle);
void amp_manager_timeout(tGKI_TIMER_LIST_ENTRY* p_tle);
void hcilp_do_allow_dev_sleep(void);

/* the controller's ACL buffers, for the sleep decision */
UINT16 l2c_free_controller_bufs(void);
UINT16 l2c_controller_buf_count(void);
void zqe_hcisu_lp_allow_bt_device_sleep(void);

/* ---- HCI event and completion handlers ---- */
/* device control, vendor commands, stored keys */
void btm_reset_complete(void);
void btm_ctrl_link_change(BOOLEAN up);
void btm_set_afh_channels_complete(UINT8 status);
void btm_enable_test_mode_complete(UINT8 status);
void btm_read_local_name_complete(UINT8* p, UINT16 evt_len);
void btm_read_local_version_complete(UINT8* p, UINT16 evt_len);
void btm_read_local_features_complete(UINT8* p, UINT16 evt_len);
void btm_read_hci_buf_size_complete(UINT8* p, UINT16 evt_len);
void btm_read_local_addr_complete(UINT8* p, UINT16 evt_len);
void btm_vsc_complete(UINT8* p, UINT16 opcode, UINT16 evt_len, void* p_vsc_cplt_cback);
void btm_vendor_specific_evt(UINT8* p, UINT8 evt_len);
void btm_read_stored_link_key_complete(UINT8* p);
void btm_write_stored_link_key_complete(UINT8* p);
void btm_delete_stored_link_key_complete(UINT8* p);
void btm_return_link_keys_evt(UINT8* p_record);
void btm_report_device_status(UINT8 status);
BOOLEAN BTM_IsDeviceUp(void);
UINT8 BTM_DeviceReset(void (*p_cb)(void*));
UINT8 btm_devcb_state(void);

/* inquiry, names, event filter */
void btm_process_inq_complete(UINT8 status);
/* len: the event's parameter bytes, of which p[0] is the number of responses */
void btm_process_inq_results(UINT8* p, UINT8 len, UINT8 inq_res_mode);
void btm_process_remote_name(BD_ADDR bda, UINT8* name, UINT16 evt_len, UINT8 status);
void btm_event_filter_complete(UINT8* p);
void btm_read_linq_tx_power_complete(UINT8* p);
/* ACL links */
void btm_create_conn_cancel_complete(UINT8* p);
void btm_read_link_policy_complete(UINT8* p);
void btm_read_link_quality_complete(UINT8* p);
void btm_read_rssi_complete(UINT8* p);
void btm_read_remote_features_complete(UINT8* p);
void btm_read_remote_ext_features_complete(UINT8* p);
void btm_read_remote_version_complete(UINT8* p);
void btm_qos_setup_complete(UINT8 status, UINT16 handle, void* p_flow);
void btm_process_clk_off_comp_evt(UINT16 hci_handle, UINT16 clock_offset);
void btm_proc_lsto_evt(UINT16 handle, UINT16 timeout);
void btm_acl_encrypt_change(UINT16 handle, UINT8 status, UINT8 encr_enable);
void btm_acl_link_key_change(UINT16 handle, UINT8 status);
void btm_acl_role_changed(UINT8 hci_status, BD_ADDR bd_addr, UINT8 new_role);
/* security */
void btm_sec_connected(BD_ADDR bda, UINT16 handle, UINT8 status, UINT8 enc_mode);
void btm_sec_conn_req(BD_ADDR bda, UINT8* dc);
void btm_sec_disconnected(UINT16 handle, UINT8 reason);
void btm_sec_auth_complete(UINT16 handle, UINT8 status);
void btm_sec_encrypt_change(UINT16 handle, UINT8 status, UINT8 encr_enable);
void btm_sec_rmt_name_request_complete(UINT8* bd_addr, UINT8* bd_name, UINT8 status);
void btm_sec_mkey_comp_event(UINT16 handle, UINT8 status, UINT8 key_flg);
void btm_sec_pin_code_request(UINT8* bda);
void btm_sec_link_key_request(UINT8* bda);
void btm_sec_link_key_notification(UINT8* bda, UINT8* key, UINT8 key_type);
void btm_sec_update_clock_offset(UINT16 handle, UINT16 clock_offset);
void btm_sec_rmt_host_support_feat_evt(UINT8* p);
void btm_read_local_oob_complete(UINT8* p);
void btm_io_capabilities_req(UINT8* p);
void btm_io_capabilities_rsp(UINT8* p);
void btm_proc_sp_req_evt(UINT8 event, UINT8* p);
void btm_rem_oob_req(UINT8* p);
void btm_simple_pair_complete(UINT8* p);
void btm_keypress_notif_evt(UINT8* p);
/* SCO and power modes */
void btm_sco_connected(UINT8 hci_status, BD_ADDR bda, UINT16 hci_handle, void* p_esco_data);
void btm_sco_conn_req(BD_ADDR bda, DEV_CLASS dev_class, UINT8 link_type);
void btm_sco_removed(UINT16 hci_handle, UINT8 reason);
void btm_sco_chk_pend_unpark(UINT8 hci_status, UINT16 hci_handle);
BOOLEAN btm_is_sco_active(UINT16 handle);
void btm_esco_proc_conn_chg(UINT8 status, UINT16 handle, UINT8 tx_interval, UINT8 retrans_window,
                            UINT16 rx_pkt_len, UINT16 tx_pkt_len);
void btm_pm_proc_cmd_status(UINT8 status);
void btm_pm_proc_mode_change(UINT8 hci_status, UINT16 hci_handle, UINT8 mode, UINT16 interval);
void btm_pm_proc_ssr_evt(UINT8* p, UINT16 evt_len);
/* AMP controller */
void btm_amp_init(void);
void btm_amp_dev_present(UINT8 status);
void btm_amp_dev_absent(UINT8 index);
void btm_amp_dev_enable(UINT8 status, UINT8 enable);
UINT8 btm_amp_ctrl_state(void);
UINT8 BTM_RegForWifiChanNotif(void (*p_cb)(UINT8 channel, UINT8 in_use), BOOLEAN reg);
/* the AMP manager's side of the local AMP controller and of its HCI results */
BOOLEAN AMP_Add_LC(UINT16 i_lc, UINT8* p_hci_info);
BOOLEAN AMP_Remove_LC(UINT16 i_lc);
void AMP_DeviceResetComplete(UINT16 i_lc);
BOOLEAN amp_hcic_read_local_amp_info_resp(UINT8* p, UINT8 amp_idx);
BOOLEAN amp_hcic_read_local_amp_assoc_resp(UINT8* p, UINT8 amp_idx, UINT16 len);
BOOLEAN amp_hcic_physical_link_complete(UINT8* p, UINT8 amp_idx);
BOOLEAN amp_hcic_channel_select_event(UINT8* p, UINT8 amp_idx);
BOOLEAN amp_hcic_disconnect_physical_link_complete(UINT8* p, UINT8 amp_idx);
BOOLEAN amp_hcic_logical_link_complete(UINT8* p, UINT8 amp_idx);
BOOLEAN amp_hcic_disconnect_logical_link_complete(UINT8* p, UINT8 amp_idx);
BOOLEAN amp_hcic_flow_spec_modify_complete(UINT8* p, UINT8 amp_idx);
BOOLEAN amp_hcic_cancel_logical_link_complete(UINT8* p, UINT8 amp_idx);
BOOLEAN amp_hcic_write_rem_assoc_com_compl(UINT8* p, UINT8 amp_idx);
BOOLEAN amp_hcic_create_phys_link_status(UINT8 status, UINT8 amp_idx);
BOOLEAN amp_hcic_accept_phys_link_status(UINT8 status, UINT8 amp_idx);
BOOLEAN amp_hcic_disconnect_physical_link_status(UINT8 status, UINT8 amp_idx);
BOOLEAN amp_hcic_create_logical_link_status(UINT8 status, UINT8 amp_idx);
BOOLEAN amp_hcic_accept_logical_link_status(UINT8 status, UINT8 amp_idx);
BOOLEAN amp_hcic_disconnect_logical_link_status(UINT8 status, UINT8 amp_idx);
BOOLEAN amp_hcic_flow_spec_modif_status(UINT8 status, UINT8 amp_idx);
void btm_amp_reset_compl(UINT8 controller_id, UINT8 status);
void btm_amp_logical_link_cancel_done(UINT8 controller_id, UINT8* p);
void btm_amp_read_local_amp_info_done(UINT8 controller_id, UINT8* p);
void btm_amp_read_local_amp_assoc_done(UINT8 controller_id, UINT8* p, UINT16 len);
void btm_amp_write_rem_assoc_done(UINT8 controller_id, UINT8* p);
void btm_amp_create_phys_link_status_done(UINT8 controller_id, UINT8 status);
void btm_amp_accept_phys_link_status_done(UINT8 controller_id, UINT8 status);
void btm_amp_disconnect_physical_link_status_done(UINT8 controller_id, UINT8 status);
void btm_amp_create_logical_link_status_done(UINT8 controller_id, UINT8 status);
void btm_amp_accept_logical_link_status_done(UINT8 controller_id, UINT8 status);
void btm_amp_disconnect_logical_link_status_done(UINT8 controller_id, UINT8 status);
void btm_amp_modify_logical_link_flow_spec_status_done(UINT8 controller_id, UINT8 status);
void btm_amp_physical_link_complete_evt(UINT8* p, UINT8 controller_id);
void btm_amp_chan_selected_evt(UINT8* p, UINT8 controller_id);
void btm_amp_disconnect_physical_link_complete_evt(UINT8* p, UINT8 controller_id);
void btm_amp_logical_link_complete_evt(UINT8* p, UINT8 controller_id);
void btm_amp_disconnect_logical_link_complete_evt(UINT8* p, UINT8 controller_id);
void btm_amp_flow_spec_modify_complete_evt(UINT8* p, UINT8 controller_id);
void btm_amp_vendor_specific_evt(UINT8* p, UINT8 evt_len);
/* L2CAP and its AMP part */
void l2c_link_hci_conn_comp(UINT8 status, UINT16 handle, BD_ADDR p_bda);
BOOLEAN l2c_link_hci_disc_comp(UINT16 handle, UINT8 reason);
void l2c_link_role_changed(BD_ADDR bd_addr, UINT8 new_role, UINT8 hci_status);
void l2c_link_process_num_completed_pkts(UINT8* p);
void l2c_link_hci_qos_violation(UINT16 handle);
void l2c_pin_code_request(BD_ADDR bd_addr);
void l2c_link_processs_num_bufs(UINT16 num_lm_acl_bufs);
void l2cu_device_reset(void);
UINT8 l2c_link_pkts_rcvd(UINT16* num_pkts, UINT16* handles);
void l2c_amp_process_write_fc_mode_complete(UINT8 controller_id, UINT8* p);
void l2c_amp_process_read_data_block_size_complete(UINT8 controller_id, UINT8* p);
void l2c_amp_process_num_compl_data_blocks_evt(UINT8 controller_id, UINT8* p, UINT16 evt_len);

#endif
