// SDP as the Java socket layer's tests see it: recorded local records and a search that
// the test ends itself. The discovery fuzzer links the real SDP client in its place.
#include <string.h>

#include "bta_jv_test_stubs.h"

UINT32 SDP_CreateRecord(void) {
    UINT32 h = jv_fake.next_rec++;
    jv_fake.records.insert(h);
    return h;
}
BOOLEAN SDP_DeleteRecord(UINT32 handle) {
    return jv_fake.records.erase(handle) > 0;
}
BOOLEAN SDP_AddAttribute(UINT32 handle, UINT16, UINT8, UINT32, UINT8*) {
    if (!jv_fake.attr_ok || !jv_fake.records.count(handle)) return FALSE;
    jv_fake.attrs_added++;
    return TRUE;
}
BOOLEAN SDP_DeleteAttribute(UINT32 handle, UINT16) {
    return jv_fake.records.count(handle) > 0;
}
INT32 SDP_ReadRecord(UINT32, UINT8*, INT32*) {
    return 0;
}
BOOLEAN SDP_InitDiscoveryDb(tSDP_DISCOVERY_DB* p_db, UINT32 len, UINT16 num_uuid, tSDP_UUID* p_uuid_list,
                            UINT16, UINT16*) {
    memset(p_db, 0, len < sizeof(*p_db) ? len : sizeof(*p_db));
    jv_fake.disc_uuids.assign(p_uuid_list, p_uuid_list + num_uuid);
    return TRUE;
}
BOOLEAN SDP_ServiceSearchRequest(BD_ADDR, tSDP_DISCOVERY_DB*, tSDP_DISC_CMPL_CB* p_cb) {
    jv_fake.disc_cb = p_cb;
    return jv_fake.search_ok;
}
BOOLEAN SDP_CancelServiceSearch(tSDP_DISCOVERY_DB*) {
    return jv_fake.cancel_ok;
}
tSDP_DISC_REC* SDP_FindServiceInDb(tSDP_DISCOVERY_DB* p_db, UINT16, tSDP_DISC_REC*) {
    return p_db->p_first_rec;
}
