// A peer's answers to the search for a serial service go through the SDP client into the
// discovery database, and the search's end walks its records for the channel, the name and
// the options. The first byte picks the service, the rest are the answers (PDUs after a
// length byte). The name found must lie inside the database.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "dun_api.h"
#include "sdp_edge.h"

static UINT8 db_mem[2048] __attribute__((aligned(8)));
static UINT16 search_status;
static int search_ends;

static void on_done(UINT16 status) {
    search_status = status;
    search_ends++;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const UINT16 uuids[4] = {DUN_UUID_SERIAL_PORT, DUN_UUID_LAN_ACCESS, DUN_UUID_DIALUP, DUN_UUID_FAX};
    UINT16 uuid = uuids[data[0] & 3];
    sdp_peer::fresh();
    bt_edge::l2ca.keep_out = false;
    sdp_cb.trace_level = 0;
    tSDP_DISCOVERY_DB* db = (tSDP_DISCOVERY_DB*)db_mem;
    tSDP_UUID u;
    memset(&u, 0, sizeof(u));
    u.len = 2;
    u.uu.uuid16 = uuid;
    UINT16 attrs[7];
    UINT16 n = dun_search_attrs(uuid, attrs);
    BD_ADDR peer = {1, 2, 3, 4, 5, 6};
    search_ends = 0;
    if (!SDP_InitDiscoveryDb(db, sizeof(db_mem), 1, &u, n, attrs) ||
        !SDP_ServiceSearchAttributeRequest(peer, db, on_done))
        return 0;
    sdp_peer::answer_search(db, data + 1, size - 1);
    if (search_ends != 1) abort();
    tDUN_FOUND f;
    memset(&f, 0, sizeof(f));
    if (search_status != SDP_SUCCESS || !dun_find_in_db(db, uuid, &f)) return 0;
    if (f.name_len == 0) return 0;
    const UINT8* p = (const UINT8*)f.p_name;
    if (p < db_mem || p + f.name_len > db_mem + sizeof(db_mem)) abort();
    volatile UINT8 sum = 0;
    for (UINT16 i = 0; i < f.name_len; i++) sum = (UINT8)(sum + p[i]);
    (void)sum;
    return 0;
}
