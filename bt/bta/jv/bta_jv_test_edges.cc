// The recorded SDP and L2CAP under the Java socket layer, for its test and the raw fuzz
// target (the discovery fuzz target has the real SDP client instead).
#include "bta_jv_test_stubs.h"
#include "l2ca_edge.h"
#include "sdp_api_edge.h"

void jv_edges_reset() {
    jv_fake_reset();
    bt_edge::l2ca_reset();
    bt_edge::sdp_api_reset();
    bt_edge::sdp_api.search_ok = true;
}
