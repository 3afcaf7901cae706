// The recorded stand-in for SDP's record and search interface (see sdp_api_edge.h).
#include "sdp_api_edge.h"

namespace bt_edge {

SdpApiRecord sdp_api;

void sdp_api_reset() {
    sdp_api = SdpApiRecord();
}

}  // namespace bt_edge

using bt_edge::sdp_api;

BOOLEAN SDP_AddProtocolList(UINT32, UINT16 num, tSDP_PROTOCOL_ELEM* p) {
    if (num == 2) sdp_api.proto_scn.push_back((UINT8)p[1].params[0]);
    return sdp_api.add_ok;
}
BOOLEAN SDP_AddServiceClassIdList(UINT32, UINT16 num, UINT16* p) {
    sdp_api.classes.assign(p, p + num);
    return sdp_api.add_ok;
}
BOOLEAN SDP_AddProfileDescriptorList(UINT32, UINT16 uuid, UINT16 version) {
    sdp_api.profile = uuid;
    sdp_api.profile_version = version;
    return sdp_api.add_ok;
}
BOOLEAN SDP_AddAttribute(UINT32, UINT16 attr_id, UINT8, UINT32 len, UINT8* p_val) {
    sdp_api.attrs[attr_id].assign(p_val, p_val + len);
    return sdp_api.add_ok;
}
BOOLEAN SDP_AddUuidSequence(UINT32, UINT16 attr_id, UINT16 num, UINT16* p) {
    std::vector<UINT8> v;
    for (UINT16 i = 0; i < num; i++) {
        v.push_back((UINT8)(p[i] >> 8));
        v.push_back((UINT8)p[i]);
    }
    sdp_api.attrs[attr_id] = v;
    return sdp_api.add_ok;
}
BOOLEAN SDP_DeleteRecord(UINT32 handle) {
    sdp_api.deleted.push_back(handle);
    return TRUE;
}
BOOLEAN SDP_InitDiscoveryDb(tSDP_DISCOVERY_DB*, UINT32, UINT16, tSDP_UUID*, UINT16, UINT16*) {
    return FALSE;
}
BOOLEAN SDP_ServiceSearchAttributeRequest(BD_ADDR, tSDP_DISCOVERY_DB*, tSDP_DISC_CMPL_CB*) {
    sdp_api.searches++;
    return FALSE;
}
tSDP_DISC_REC* SDP_FindServiceInDb(tSDP_DISCOVERY_DB*, UINT16, tSDP_DISC_REC*) {
    return NULL;
}
BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC*, UINT16, tSDP_PROTOCOL_ELEM*) {
    return FALSE;
}
BOOLEAN SDP_FindAddProtoListsElemInRec(tSDP_DISC_REC*, UINT16, tSDP_PROTOCOL_ELEM*) {
    return FALSE;
}
tSDP_DISC_ATTR* SDP_FindAttributeInRec(tSDP_DISC_REC*, UINT16) {
    return NULL;
}
BOOLEAN SDP_FindProfileVersionInRec(tSDP_DISC_REC*, UINT16, UINT16*) {
    return FALSE;
}
