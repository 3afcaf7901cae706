/* A2DP support: control block, trace level, the service record and the search for a
 * peer's A2DP record. */
#include <string.h>

#include "a2d_int.h"

tA2D_CB a2d_cb;

/* Attributes asked for when the caller names none. */
static UINT16 a2d_attr_list[] = {
    ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_BT_PROFILE_DESC_LIST, ATTR_ID_SUPPORTED_FEATURES,
    ATTR_ID_SERVICE_NAME,          ATTR_ID_PROTOCOL_DESC_LIST,   ATTR_ID_PROVIDER_NAME,
};
#define A2D_NUM_ATTR (sizeof(a2d_attr_list) / sizeof(a2d_attr_list[0]))

void A2D_Init(void) {
    memset(&a2d_cb, 0, sizeof(a2d_cb));
    a2d_cb.avdt_sdp_ver = A2D_VERSION;
    a2d_cb.trace_level = BT_TRACE_LEVEL_WARNING;
}

UINT8 A2D_SetTraceLevel(UINT8 new_level) {
    if (new_level != BT_TRACE_LEVEL_QUERY) a2d_cb.trace_level = new_level;
    return a2d_cb.trace_level;
}

void a2d_set_avdt_sdp_ver(UINT16 avdt_sdp_ver) {
    a2d_cb.avdt_sdp_ver = avdt_sdp_ver;
}

UINT8 A2D_BitsSet(UINT8 num) {
    if (num == 0) return A2D_SET_ZERO_BIT;
    return (num & (num - 1)) == 0 ? A2D_SET_ONE_BIT : A2D_SET_MULTL_BIT;
}

tA2D_STATUS A2D_AddRecord(UINT16 service_uuid, char* p_service_name, char* p_provider_name, UINT16 features,
                          UINT32 sdp_handle) {
    A2D_TRACE_API("A2D_AddRecord uuid: %x", service_uuid);
    if (sdp_handle == 0 ||
        (service_uuid != UUID_SERVCLASS_AUDIO_SOURCE && service_uuid != UUID_SERVCLASS_AUDIO_SINK))
        return A2D_INVALID_PARAMS;

    BOOLEAN ok = SDP_AddServiceClassIdList(sdp_handle, 1, &service_uuid);

    tSDP_PROTOCOL_ELEM proto[2];
    memset(proto, 0, sizeof(proto));
    proto[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
    proto[0].num_params = 1;
    proto[0].params[0] = AVDT_PSM;
    proto[1].protocol_uuid = UUID_PROTOCOL_AVDTP;
    proto[1].num_params = 1;
    proto[1].params[0] = a2d_cb.avdt_sdp_ver;
    ok &= SDP_AddProtocolList(sdp_handle, 2, proto);

    ok &= SDP_AddProfileDescriptorList(sdp_handle, UUID_SERVCLASS_ADV_AUDIO_DISTRIBUTION, A2D_VERSION);

    if (features != 0) {
        UINT8 f[2] = {(UINT8)(features >> 8), (UINT8)features}; /* most significant first */
        ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_SUPPORTED_FEATURES, UINT_DESC_TYPE, 2, f);
    }
    if (p_provider_name != NULL)
        ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_PROVIDER_NAME, TEXT_STR_DESC_TYPE,
                               (UINT32)strlen(p_provider_name) + 1, (UINT8*)p_provider_name);
    if (p_service_name != NULL)
        ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE,
                               (UINT32)strlen(p_service_name) + 1, (UINT8*)p_service_name);

    UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
    ok &= SDP_AddUuidSequence(sdp_handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);

    return ok ? A2D_SUCCESS : A2D_FAIL;
}

static void a2d_sdp_cback(UINT16 status) {
    tA2D_Service service;
    BOOLEAN found = FALSE;
    memset(&service, 0, sizeof(service));
    A2D_TRACE_API("a2d_sdp_cback status: %d", status);

    if (status == SDP_SUCCESS) {
        tSDP_DISC_REC* rec = SDP_FindServiceInDb(a2d_cb.find.p_db, a2d_cb.find.service_uuid, NULL);
        if (rec != NULL) {
            found = TRUE;
            tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(rec, ATTR_ID_SERVICE_NAME);
            if (a != NULL) {
                service.p_service_name = (char*)a->attr_value.array;
                service.service_len = SDP_DISC_ATTR_LEN(a->attr_len_type);
            }
            a = SDP_FindAttributeInRec(rec, ATTR_ID_PROVIDER_NAME);
            if (a != NULL) {
                service.p_provider_name = (char*)a->attr_value.array;
                service.provider_len = SDP_DISC_ATTR_LEN(a->attr_len_type);
            }
            a = SDP_FindAttributeInRec(rec, ATTR_ID_SUPPORTED_FEATURES);
            if (a != NULL) service.features = a->attr_value.u16;

            tSDP_PROTOCOL_ELEM elem;
            if (SDP_FindProtocolListElemInRec(rec, UUID_PROTOCOL_AVDTP, &elem)) {
                service.avdt_version = elem.params[0];
                A2D_TRACE_DEBUG("avdt_version: 0x%x", service.avdt_version);
            }
        }
    }

    /* Free for the next search before the user hears of this one. */
    tA2D_FIND_CBACK* cback = a2d_cb.find.p_cback;
    a2d_cb.find.service_uuid = 0;
    if (cback != NULL) cback(found, &service);
}

tA2D_STATUS A2D_FindService(UINT16 service_uuid, BD_ADDR bd_addr, tA2D_SDP_DB_PARAMS* p_db,
                            tA2D_FIND_CBACK* p_cback) {
    A2D_TRACE_API("A2D_FindService uuid: %x", service_uuid);
    if ((service_uuid != UUID_SERVCLASS_AUDIO_SOURCE && service_uuid != UUID_SERVCLASS_AUDIO_SINK) ||
        p_db == NULL || p_db->p_db == NULL || p_cback == NULL)
        return A2D_INVALID_PARAMS;
    if (a2d_cb.find.service_uuid != 0) return A2D_BUSY;

    UINT16 num_attr = p_db->num_attr;
    UINT16* attrs = p_db->p_attrs;
    if (attrs == NULL || num_attr == 0) {
        attrs = a2d_attr_list;
        num_attr = (UINT16)A2D_NUM_ATTR;
    }

    tSDP_UUID uuid;
    memset(&uuid, 0, sizeof(uuid));
    uuid.len = 2;
    uuid.uu.uuid16 = service_uuid;
    if (!SDP_InitDiscoveryDb(p_db->p_db, p_db->db_len, 1, &uuid, num_attr, attrs)) return A2D_FAIL;

    a2d_cb.find.service_uuid = service_uuid;
    a2d_cb.find.p_cback = p_cback;
    a2d_cb.find.p_db = p_db->p_db;
    if (!SDP_ServiceSearchAttributeRequest(bd_addr, p_db->p_db, a2d_sdp_cback)) {
        a2d_cb.find.service_uuid = 0;
        return A2D_FAIL;
    }
    return A2D_SUCCESS;
}
