// Raw SDP data as a peer's records leave it in the discovery database, and raw data
// elements given for local records: the walks of the services, the selection and the
// attribute splitting must stay inside what they were given.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "bta_jv_int.h"
#include "bta_jv_test_stubs.h"
#include "gki.h"
#include "sdp_api_edge.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = false;
    if (!once) {
        once = true;
        GKI_init();
    }
    jv_edges_reset();
    if (BTA_JvEnable(jv_record) != BTA_JV_SUCCESS) return 0;
    if (size < 2) {
        BTA_JvDisable();
        return 0;
    }
    // first byte: how much of the rest is the peer's raw data, then local values
    size_t raw_len = size - 1 < (size_t)data[0] * 8 ? size - 1 : (size_t)data[0] * 8;
    if (raw_len > p_bta_jv_cfg->sdp_raw_size) raw_len = p_bta_jv_cfg->sdp_raw_size;
    tSDP_DISCOVERY_DB* db = p_bta_jv_cfg->p_sdp_db;
    memset(db, 0, sizeof(*db));
    static tSDP_DISC_REC recs[4];
    memset(recs, 0, sizeof(recs));
    for (int i = 0; i < 3; i++) recs[i].p_next_rec = &recs[i + 1];
    db->p_first_rec = &recs[0];
    bt_edge::sdp_api.db = {&recs[0]};
    memcpy(p_bta_jv_cfg->p_sdp_raw_data, data + 1, raw_len);
    db->raw_data = p_bta_jv_cfg->p_sdp_raw_data;
    db->raw_size = p_bta_jv_cfg->sdp_raw_size;
    db->raw_used = (UINT32)raw_len;

    static UINT16 lens[2048];
    static UINT8 scratch[2048];
    static UINT8* dst[2048];
    for (auto& d : dst) d = scratch;
    BTA_JvGetServicesLength(data[0] & 1, lens);
    BTA_JvGetServicesResult(data[0] & 2, dst);
    BTA_JvServiceSelect(0x1101);
    BTA_JvServiceResult(scratch);

    // the rest as one local attribute value, and as a create with it
    const uint8_t* v = data + 1 + raw_len;
    size_t vlen = size - 1 - raw_len;
    std::vector<UINT8> val(v, v + vlen);
    UINT16 ids[1] = {0x0100};
    UINT8* vals[1] = {val.empty() ? nullptr : val.data()};
    INT32 sizes[1] = {(INT32)val.size()};
    BTA_JvCreateRecord(ids, vals, sizes, 1);
    BTA_JvAddAttribute(1, 0x0101, vals[0], sizes[0]);
    BTA_JvDisable();
    return 0;
}
