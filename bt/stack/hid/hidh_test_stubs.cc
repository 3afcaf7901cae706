/*
 * Clears the shared edges; search_ok is set after SDP's reset so that it lasts.
 */
#include "hidh_test_stubs.h"

void hid_edges_reset() {
    bt_edge::l2ca_reset();
    bt_edge::btm_reset();
    bt_edge::sdp_api_reset();
    bt_edge::sdp_api.search_ok = true;
    bt_edge::btu_timers_reset();
}

void DispHidFrame(BT_HDR*, BOOLEAN, UINT8) {}
