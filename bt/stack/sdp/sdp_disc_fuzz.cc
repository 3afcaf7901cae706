/* Responses from a hostile server to the client: the first input byte picks the search
 * way, the rest is a run of PDUs, each prefixed by its length. Whatever lands in the
 * discovery database must lie inside it. */
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "sdp_edge.h"

static UINT8 db_mem[2048] __attribute__((aligned(8)));

static void on_done(UINT16) {}

static void walk(const tSDP_DISC_ATTR* a, int depth) {
    for (; a; a = a->p_next_attr) {
        const UINT8* p = (const UINT8*)a;
        if (p < db_mem || p >= db_mem + sizeof(db_mem)) abort();
        UINT8 t = SDP_DISC_ATTR_TYPE(a->attr_len_type);
        if (t == DATA_ELE_SEQ_DESC_TYPE || t == 7) {
            if (depth > 8) abort();
            walk(a->attr_value.p_sub_attr, depth + 1);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    sdp_peer::fresh();
    bt_edge::l2ca.keep_out = false;
    sdp_cb.trace_level = 0;
    tSDP_DISCOVERY_DB* db = (tSDP_DISCOVERY_DB*)db_mem;
    tSDP_UUID u = {};
    u.len = 2;
    u.uu.uuid16 = 0x1101;
    SDP_InitDiscoveryDb(db, sizeof(db_mem), 1, &u, 0, NULL);
    BD_ADDR peer = {1, 2, 3, 4, 5, 6};
    BOOLEAN attr = data[0] & 1;
    if (!(attr ? SDP_ServiceSearchAttributeRequest(peer, db, on_done)
               : SDP_ServiceSearchRequest(peer, db, on_done)))
        return 0;
    sdp_peer::answer_search(db, data + 1, size - 1);
    for (tSDP_DISC_REC* r = db->p_first_rec; r; r = r->p_next_rec) walk(r->p_first_attr, 0);
    // the Device ID records among them, read out as the device manager does
    UINT8 n_di = SDP_GetNumDiRecords(db);
    for (UINT16 i = 1; i <= (UINT16)n_di + 1; i++) {
        tSDP_DI_GET_RECORD di;
        memset(&di, 0, sizeof di);
        SDP_GetDiRecord((UINT8)i, &di, db);
        if (strnlen(di.rec.service_description, SDP_MAX_ATTR_LEN_DI) == SDP_MAX_ATTR_LEN_DI) abort();
        if (strnlen(di.rec.client_executable_url, SDP_MAX_ATTR_LEN_DI) == SDP_MAX_ATTR_LEN_DI) abort();
        if (strnlen(di.rec.documentation_url, SDP_MAX_ATTR_LEN_DI) == SDP_MAX_ATTR_LEN_DI) abort();
    }
    return 0;
}
