/* Handlers and operations of the device manager's other parts (ACL links, inquiry,
 * security, SCO, power modes, the AMP controller) while those parts are not in the
 * build: events are ignored and operations succeed without effect. Each part's own
 * definitions replace these. */
#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "hcimsgs.h"

#define W VMK_WEAK
W void btm_discovery_db_reset(void) {}
W void btm_discovery_db_init(void) {}
W void btm_sec_dev_reset(void) {}
W void btm_sec_clear_dev_states(void) {}
W void btm_inq_scan_defaults(void) {}
W UINT8 BTM_SetPinType(UINT8, const UINT8*, UINT8) {
    return BTM_SUCCESS;
}
W UINT8 BTM_SetPageScanType(UINT16) {
    return BTM_SUCCESS;
}
W UINT8 BTM_SetInquiryScanType(UINT16) {
    return BTM_SUCCESS;
}
W UINT8 BTM_SetConnectability(UINT16, UINT16, UINT16) {
    return BTM_SUCCESS;
}
W UINT8 BTM_SetDiscoverability(UINT16, UINT16, UINT16) {
    return BTM_SUCCESS;
}
W UINT16 BTM_GetNumScoLinks(void) {
    return 0;
}
W void btm_route_sco_data(BT_HDR* p_msg) {
    GKI_freebuf(p_msg);
}
W void btm_discovery_timeout(tGKI_TIMER_LIST_ENTRY*) {}
W void btm_amp_timeout(tGKI_TIMER_LIST_ENTRY*) {}
W void btm_read_linq_tx_power_complete(UINT8*) {}
W void btm_create_conn_cancel_complete(UINT8*) {}
W void btm_qos_setup_complete(UINT8, UINT16, void*) {}
W void btm_acl_encrypt_change(UINT16, UINT8, UINT8) {}
W void btm_acl_link_key_change(UINT16, UINT8) {}
W void btm_acl_role_changed(UINT8, BD_ADDR, UINT8) {}
/* Until security keeps its device records, its events still move the page queue on
 * (connection complete does it in L2CAP's stand-in, which needs the page's address). */
W UINT8 btm_sec_security_mode(void) {
    return 0;
}
W void btm_sec_disconnected(UINT16, UINT8) {
    btm_acl_set_discing(FALSE);
    btm_acl_resubmit_page();
}
W void btm_sec_auth_complete(UINT16, UINT8) {}
W void btm_sec_encrypt_change(UINT16, UINT8, UINT8) {}
W void btm_sec_rmt_name_request_complete(UINT8*, UINT8*, UINT8) {
    btm_acl_resubmit_page();
}
W void btm_sec_mkey_comp_event(UINT16, UINT8, UINT8) {}
W void btm_sec_pin_code_request(UINT8*) {}
W void btm_sec_link_key_request(UINT8*) {}
W void btm_sec_link_key_notification(UINT8*, UINT8*, UINT8) {}
W void btm_sec_update_clock_offset(UINT16, UINT16) {}
W void btm_sec_rmt_host_support_feat_evt(UINT8*) {}
W void btm_read_local_oob_complete(UINT8*) {}
W void btm_io_capabilities_req(UINT8*) {}
W void btm_io_capabilities_rsp(UINT8*) {}
W void btm_proc_sp_req_evt(UINT8, UINT8*) {}
W void btm_rem_oob_req(UINT8*) {}
W void btm_simple_pair_complete(UINT8*) {}
W void btm_keypress_notif_evt(UINT8*) {}
W void btm_sco_connected(UINT8, BD_ADDR, UINT16, void*) {}
W void btm_sco_conn_req(BD_ADDR, DEV_CLASS, UINT8) {}
W void btm_sco_removed(UINT16, UINT8) {}
W void btm_sco_chk_pend_unpark(UINT8, UINT16) {}
W BOOLEAN btm_is_sco_active(UINT16) {
    return FALSE;
}
W void btm_esco_proc_conn_chg(UINT8, UINT16, UINT8, UINT8, UINT16, UINT16) {}
W void btm_amp_reset_compl(UINT8, UINT8) {}
W void btm_amp_logical_link_cancel_done(UINT8, UINT8*) {}
W void btm_amp_read_local_amp_info_done(UINT8, UINT8*) {}
W void btm_amp_read_local_amp_assoc_done(UINT8, UINT8*, UINT16) {}
W void btm_amp_write_rem_assoc_done(UINT8, UINT8*) {}
W void btm_amp_create_phys_link_status_done(UINT8, UINT8) {}
W void btm_amp_accept_phys_link_status_done(UINT8, UINT8) {}
W void btm_amp_disconnect_physical_link_status_done(UINT8, UINT8) {}
W void btm_amp_create_logical_link_status_done(UINT8, UINT8) {}
W void btm_amp_accept_logical_link_status_done(UINT8, UINT8) {}
W void btm_amp_disconnect_logical_link_status_done(UINT8, UINT8) {}
W void btm_amp_modify_logical_link_flow_spec_status_done(UINT8, UINT8) {}
W void btm_amp_physical_link_complete_evt(UINT8*, UINT8) {}
W void btm_amp_chan_selected_evt(UINT8*, UINT8) {}
W void btm_amp_disconnect_physical_link_complete_evt(UINT8*, UINT8) {}
W void btm_amp_logical_link_complete_evt(UINT8*, UINT8) {}
W void btm_amp_disconnect_logical_link_complete_evt(UINT8*, UINT8) {}
W void btm_amp_flow_spec_modify_complete_evt(UINT8*, UINT8) {}
W void btm_amp_vendor_specific_evt(UINT8*, UINT8) {}

/* Role switch and SCO as L2CAP's links need them: a switch is asked of the controller
 * when both ends can switch; there are no SCO links. */
W BOOLEAN btm_dev_support_switch(BD_ADDR bd_addr) {
    tACL_CONN* p = btm_bda_to_acl(bd_addr);
    return p && (p->features[0] & 0x20) && (btm_cb.devcb.local_features[0] & 0x20);
}
W UINT8 BTM_SwitchRole(BD_ADDR remote_bd_addr, UINT8 new_role, tBTM_CMPL_CB*) {
    tACL_CONN* p = btm_bda_to_acl(remote_bd_addr);
    if (!p) return BTM_UNKNOWN_ADDR;
    if (p->link_role == new_role) return BTM_SUCCESS;
    return btsnd_hcic_switch_role(remote_bd_addr, new_role) ? BTM_CMD_STARTED : BTM_NO_RESOURCES;
}
W BOOLEAN btm_is_sco_active_by_bdaddr(BD_ADDR) {
    return FALSE;
}
W void btm_remove_sco_links(BD_ADDR) {}
W void btm_sco_acl_removed(BD_ADDR) {}
