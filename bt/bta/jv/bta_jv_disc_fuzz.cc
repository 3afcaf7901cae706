// A peer's answers to a Java-layer discovery go through the SDP client into the discovery
// database and its raw copy, and the results are then walked as the adaptation asks for
// them: the services' lengths and bytes, the selection of one service class and its bytes.
// The first byte picks the lengths' form and the class selected; the rest are the answers
// (PDUs after a length byte). What the walks hand out must lie inside the raw copy.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "bta_jv_int.h"
#include "bta_jv_test_stubs.h"
#include "sdp_edge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    sdp_peer::fresh_over_btu(); /* the device manager is the recorded edge */
    bt_edge::l2ca.keep_out = false;
    sdp_cb.trace_level = 0;
    jv_fake_reset();
    if (BTA_JvEnable(jv_record) != BTA_JV_SUCCESS) return 0;
    static const UINT16 kSelect[4] = {0x1101, 0x1105, 0x1106, 0x112F};
    BD_ADDR peer = {1, 2, 3, 4, 5, 6};
    tSDP_UUID u;
    memset(&u, 0, sizeof(u));
    u.len = 2;
    u.uu.uuid16 = kSelect[(data[0] >> 2) & 3];
    BTA_JvStartDiscovery(peer, (data[0] & 0x10) ? 1 : 0, &u, 0, NULL);
    tSDP_DISCOVERY_DB* db = p_bta_jv_cfg->p_sdp_db;
    sdp_peer::answer_search(db, data + 1, size - 1);
    if (jv_count(BTA_JV_DISCOVERY_COMP_EVT) != 1) abort();

    // every service's bytes land in a buffer of the raw copy's size
    static UINT16 lens[2048];
    static UINT8* dst[2048];
    static UINT8 one[2048];
    if (p_bta_jv_cfg->sdp_raw_size > sizeof(one)) abort();
    for (auto& d : dst) d = one;
    BTA_JvGetServicesLength(data[0] & 1, lens);
    const JvEv* ev = jv_last(BTA_JV_SERVICES_LEN_EVT);
    INT32 n = ev ? ev->data.services_len.num_services : -1;
    UINT32 total = 0;
    for (INT32 i = 0; i < n; i++) total += lens[i];
    if (n > 0 && total > db->raw_used) abort();
    BTA_JvGetServicesResult(data[0] & 2, dst);
    BTA_JvServiceSelect(kSelect[(data[0] >> 2) & 3]);
    if (bta_jv_cb.p_sel_raw_data != NULL &&
        (bta_jv_cb.p_sel_raw_data < db->raw_data ||
         bta_jv_cb.p_sel_raw_data + bta_jv_cb.sel_len > db->raw_data + db->raw_used))
        abort();
    BTA_JvServiceResult(one);
    BTA_JvDisable();
    return 0;
}
