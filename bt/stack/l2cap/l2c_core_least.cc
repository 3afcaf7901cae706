/* L2CAP as far as the stack task and the HCI layer need it while L2CAP itself is not in
 * the build: received data is dropped, link events are ignored, and the controller's
 * ACL buffers count as all free. L2CAP's own definitions replace these. */
#include "btu_ext.h"
#include "l2c_hooks.h"

#define W VMK_WEAK
W void l2c_init(void) {}
W void l2c_rcv_acl_data(BT_HDR* p_msg) { GKI_freebuf(p_msg); }
W void l2c_link_segments_xmitted(BT_HDR* p_msg) { GKI_freebuf(p_msg); }
W void l2c_process_timeout(tGKI_TIMER_LIST_ENTRY*) {}
W UINT16 l2c_free_controller_bufs(void) { return 0; }
W UINT16 l2c_controller_buf_count(void) { return 0; }
W void l2c_link_hci_conn_comp(UINT8, UINT16, BD_ADDR) {}
W BOOLEAN l2c_link_hci_disc_comp(UINT16, UINT8) { return FALSE; }
W void l2c_link_role_changed(BD_ADDR, UINT8, UINT8) {}
W void l2c_link_process_num_completed_pkts(UINT8*) {}
W void l2c_link_hci_qos_violation(UINT16) {}
W void l2c_pin_code_request(BD_ADDR) {}
W void l2c_link_processs_num_bufs(UINT16) {}
W void l2cu_device_reset(void) {}
W UINT8 l2c_link_pkts_rcvd(UINT16*, UINT16*) { return 0; }
W void l2cu_set_non_flushable_pbf(BOOLEAN) {}
W BT_HDR* l2cap_link_chk_pkt_start(BT_HDR* p_cur_msg) { return p_cur_msg; }
W BOOLEAN l2cap_link_chk_pkt_end(void) { return TRUE; }
