// What the imaging roles call below OBEX, as their unit tests and fuzzers see it: records
// and security always granted, no SDP search ever started.
#include "bip_int.h"
#include "gap_api.h"
#include "gki.h"
#include "goep_api.h"

tGOEP_ERRORS GOEP_Register(const char*, UINT32* p_h, UINT8, UINT8, UINT16*, UINT16, UINT16) {
    *p_h = 0x10000;
    return GOEP_SUCCESS;
}
BOOLEAN GOEP_SetSecurityLevel(BOOLEAN, const char*, UINT8, UINT8, UINT8) {
    return TRUE;
}
void GOEP_FreeBuf(void** p_buf) {
    if (p_buf && *p_buf) {
        GKI_freebuf(*p_buf);
        *p_buf = NULL;
    }
}
BOOLEAN SDP_AddAttribute(UINT32, UINT16, UINT8, UINT32, UINT8*) {
    return TRUE;
}
BOOLEAN SDP_DeleteRecord(UINT32) {
    return TRUE;
}
BOOLEAN SDP_InitDiscoveryDb(tSDP_DISCOVERY_DB*, UINT32, UINT16, tSDP_UUID*, UINT16, UINT16*) {
    return FALSE;
}
BOOLEAN SDP_ServiceSearchAttributeRequest(BD_ADDR, tSDP_DISCOVERY_DB*, tSDP_DISC_CMPL_CB*) {
    return FALSE;
}
tSDP_DISC_REC* SDP_FindServiceInDb(tSDP_DISCOVERY_DB*, UINT16, tSDP_DISC_REC*) {
    return NULL;
}
BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC*, UINT16, tSDP_PROTOCOL_ELEM*) {
    return FALSE;
}
tSDP_DISC_ATTR* SDP_FindAttributeInRec(tSDP_DISC_REC*, UINT16) {
    return NULL;
}
BOOLEAN SDP_FindProfileVersionInRec(tSDP_DISC_REC*, UINT16, UINT16*) {
    return FALSE;
}
UINT16 GAP_SetDeviceClass(tGAP_COD*, UINT8) {
    return GAP_SUCCESS;
}
