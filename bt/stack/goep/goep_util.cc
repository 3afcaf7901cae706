/* SDP records and security registration of OBEX services. */
#include <stdio.h>
#include <string.h>

#include "btm_int.h"
#include "goep_int.h"
#include "port_api.h"
#include "sdp_api.h"

#define GOEP_UUID_OBEX 0x0008
#define GOEP_MAX_SEC_NAME 21

const char* GOEP_ErrorName(tGOEP_ERRORS status) {
    switch (status) {
        case GOEP_SUCCESS:
            return "GOEP_SUCCESS (0x00)";
        case GOEP_ERROR:
            return "GOEP_ERROR (0x01)";
        case GOEP_RESOURCES:
            return "GOEP_RESOURCES (0x02)";
        case GOEP_INVALID_PARAM:
            return "GOEP_INVALID_PARAM (0x03)";
        default:
            return "UNKNOWN GOEP ERROR";
    }
}

/* The attributes every OBEX record shares; FALSE when one that must be there failed. */
static BOOLEAN goep_add_common(UINT32 h, const char* p_name, UINT8 num_srv_class, UINT16* p_service_class,
                               UINT16 profile_id, UINT16 version, tSDP_PROTOCOL_ELEM* p_proto,
                               UINT16 num_proto) {
    if (!SDP_AddServiceClassIdList(h, num_srv_class, p_service_class)) return FALSE;
    if (!SDP_AddProtocolList(h, num_proto, p_proto)) return FALSE;
    if (p_name && *p_name)
        SDP_AddAttribute(h, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE, (UINT32)strlen(p_name) + 1,
                         (UINT8*)p_name);
    if (version) SDP_AddProfileDescriptorList(h, profile_id, version);
    UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
    return SDP_AddUuidSequence(h, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
}

static tGOEP_ERRORS goep_finish(UINT32 h, BOOLEAN ok) {
    if (!ok) {
        SDP_DeleteRecord(h);
        GOEP_TRACE_DEBUG("GOEP_Register status: %d", GOEP_ERROR);
        return GOEP_ERROR;
    }
    GOEP_TRACE_EVENT("GOEP:  Register with SDP returns handle 0x%08x", h);
    return GOEP_SUCCESS;
}

tGOEP_ERRORS GOEP_Register(const char* p_name, UINT32* p_sdp_handle, UINT8 scn, UINT8 num_srv_class,
                           UINT16* p_service_class, UINT16 profile_id, UINT16 version) {
    if (p_sdp_handle == NULL || scn == 0) return GOEP_INVALID_PARAM;
    UINT32 h = SDP_CreateRecord();
    GOEP_TRACE_API("GOEP:  Register with SDP:  scn %d, record:0x%08x", scn, h);
    *p_sdp_handle = h;
    if (h == 0) return GOEP_RESOURCES;
    tSDP_PROTOCOL_ELEM proto[3];
    memset(proto, 0, sizeof(proto));
    proto[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
    proto[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
    proto[1].num_params = 1;
    proto[1].params[0] = scn;
    proto[2].protocol_uuid = GOEP_UUID_OBEX;
    return goep_finish(
        h, goep_add_common(h, p_name, num_srv_class, p_service_class, profile_id, version, proto, 3));
}

tGOEP_ERRORS GOEP_Register2(const char* p_name, UINT32* p_sdp_handle, UINT16 psm, UINT8 num_srv_class,
                            UINT16* p_service_class, UINT16 profile_id, UINT16 version) {
    if (p_sdp_handle == NULL || (psm & 0x0101) != 0x0001) return GOEP_INVALID_PARAM;
    UINT32 h = SDP_CreateRecord();
    GOEP_TRACE_API("GOEP:  Register with SDP(2):  psm 0x%x, record:0x%08x", psm, h);
    *p_sdp_handle = h;
    if (h == 0) return GOEP_RESOURCES;
    tSDP_PROTOCOL_ELEM proto[2];
    memset(proto, 0, sizeof(proto));
    proto[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
    proto[1].protocol_uuid = GOEP_UUID_OBEX;
    BOOLEAN ok = goep_add_common(h, p_name, num_srv_class, p_service_class, profile_id, version, proto, 2);
    if (ok) {
        UINT8 be[2] = {(UINT8)(psm >> 8), (UINT8)psm};
        SDP_AddAttribute(h, GOEP_PSM_ATTR_ID, UINT_DESC_TYPE, 2, be);
    }
    return goep_finish(h, ok);
}

tGOEP_ERRORS GOEP_AddProtoLists(UINT32 sdp_handle, UINT8 scn) {
    if (sdp_handle == 0 || scn == 0) return GOEP_INVALID_PARAM;
    tSDP_PROTO_LIST_ELEM list;
    memset(&list, 0, sizeof(list));
    list.num_elems = 3;
    list.list_elem[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
    list.list_elem[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
    list.list_elem[1].num_params = 1;
    list.list_elem[1].params[0] = scn;
    list.list_elem[2].protocol_uuid = GOEP_UUID_OBEX;
    tGOEP_ERRORS st = SDP_AddAdditionProtoLists(sdp_handle, 1, &list) ? GOEP_SUCCESS : GOEP_ERROR;
    GOEP_TRACE_DEBUG("GOEP_AddProtoLists status: %s", GOEP_ErrorName(st));
    return st;
}

BOOLEAN GOEP_SetSecurityLevel(BOOLEAN is_originator, const char* p_name, UINT8 service_id, UINT8 sec_level,
                              UINT8 scn) {
    char name[GOEP_MAX_SEC_NAME + 1];
    snprintf(name, sizeof(name), "%s", p_name ? p_name : "");
    GOEP_TRACE_EVENT("GOEP:  Set Security Mode;  name '%s'; service %d; level 0x%02x;  scn %d", name,
                     service_id, sec_level, scn);
    BOOLEAN ok = BTM_SetSecurityLevel(is_originator, name, service_id, sec_level, RFCOMM_PSM, 3, scn);
    if (!ok) GOEP_TRACE_WARNING("GOEP:  Security Registration failed for %s", name);
    return ok;
}
