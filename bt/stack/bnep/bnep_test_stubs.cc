/*
 * Resets the four shared edges together and discards BNEP's packet trace.
 */
#include "bnep_test_stubs.h"

void bnep_edges_reset() {
    bt_edge::l2ca_reset();
    bt_edge::btm_reset();
    bt_edge::sdp_api_reset();
    bt_edge::btu_timers_reset();
}

void DispBnep(BT_HDR*, BOOLEAN) {}
