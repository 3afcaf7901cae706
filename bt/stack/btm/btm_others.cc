/* Handlers and operations of the device manager's other parts (the AMP controller and
 * its key derivation) while those parts are not in the build: events are ignored and
 * operations succeed without effect. Each part's own definitions replace these. */
#include "btm_int.h"
#include "btu.h"
#include "btu_ext.h"
#include "hcimsgs.h"

#define W VMK_WEAK
W void btm_amp_timeout(tGKI_TIMER_LIST_ENTRY*) {}
/* AMP key derivation */
W void amp_sec_get_new_gamp(const BD_ADDR, const UINT8*) {}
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
