// A peer's answers to a client's search go through the SDP client into a discovery buffer
// laid out as a client block's (the wanted name, then the database), and the search's end
// walks the records for the server channel of the wanted service and name. Input: the
// service (first byte), the wanted name's length and its bytes, then the answers (PDUs
// after a length byte).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "bta_dg_int.h"
#include "sdp_edge.h"

static const UINT16 kUuid[4] = {0x1101, 0x1103, 0x1111, 0x1102};
static UINT16 search_status;
static int search_ends;

static void on_done(UINT16 status) {
    search_status = status;
    search_ends++;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    UINT16 uuid = kUuid[data[0] & 3];
    size_t name_len = data[1] % (BTA_DG_SERVICE_NAME_LEN + 1);
    if (name_len > size - 2) name_len = size - 2;
    // on the heap and of the block's size, so that a walk past its end shows
    UINT8* buf = (UINT8*)malloc(BTA_DG_DISC_BUF_SIZE);
    memset(buf, 0, BTA_DG_DISC_NAME_AREA);
    memcpy(buf, data + 2, name_len);
    char want[BTA_DG_SERVICE_NAME_LEN + 1];
    memcpy(want, buf, sizeof(want));
    want[BTA_DG_SERVICE_NAME_LEN] = 0;
    data += 2 + name_len;
    size -= 2 + name_len;

    sdp_peer::fresh();
    bt_edge::l2ca.keep_out = false;
    sdp_cb.trace_level = 0;
    tSDP_DISCOVERY_DB* db = (tSDP_DISCOVERY_DB*)(buf + BTA_DG_DISC_NAME_AREA);
    tSDP_UUID u;
    memset(&u, 0, sizeof(u));
    u.len = LEN_UUID_16;
    u.uu.uuid16 = uuid;
    UINT16 attrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST, ATTR_ID_SERVICE_NAME};
    BD_ADDR peer = {1, 2, 3, 4, 5, 6};
    search_ends = 0;
    if (SDP_InitDiscoveryDb(db, BTA_DG_DISC_DB_SIZE, 1, &u, 3, attrs) &&
        SDP_ServiceSearchAttributeRequest(peer, db, on_done)) {
        sdp_peer::answer_search(db, data, size);
        if (search_ends != 1) abort();
        UINT8 scn = 0;
        if (search_status == SDP_SUCCESS || search_status == SDP_DB_FULL)
            bta_dg_find_scn(db, uuid, want, &scn);
    }
    free(buf);
    return 0;
}
