/* AVRCP service records: added to the local database and searched for on a peer. */
#include <string.h>

#include "avrc_int.h"
#include "sdp_api.h"

// Builds the local AVRCP record attribute by attribute and searches a peer for one, both through
// SDP. AVRC_FindService prepares the caller's database, notes the search in two static variables
// and starts it; avrc_sdp_cback ends it and passes the status on. A non-zero avrc_find_uuid marks
// a search as running, so only one can be outstanding at a time. Both entry points accept only the
// two AVRCP service UUIDs.
#define UUID_SERVCLASS_AV_REM_CTRL_TARGET 0x110C
#define UUID_SERVCLASS_AV_REMOTE_CONTROL 0x110E
#define UUID_PROTOCOL_AVCTP 0x0017
#define AVCT_PSM 0x0017
#define AVRC_AVCT_VERSION 0x0100
#define AVRC_VERSION 0x0100

static tAVRC_FIND_CBACK* avrc_find_cback;
static UINT16 avrc_find_uuid;

/* the attributes searched for when the caller names none */
static UINT16 avrc_def_attrs[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST,
                                  ATTR_ID_BT_PROFILE_DESC_LIST,  ATTR_ID_SERVICE_NAME,
                                  ATTR_ID_SUPPORTED_FEATURES,    ATTR_ID_PROVIDER_NAME};

static BOOLEAN avrc_uuid_ok(UINT16 uuid) {
    return uuid == UUID_SERVCLASS_AV_REMOTE_CONTROL || uuid == UUID_SERVCLASS_AV_REM_CTRL_TARGET;
}

UINT16 AVRC_AddRecord(UINT16 service_uuid, char* p_service_name, char* p_provider_name, UINT16 categories,
                      UINT32 sdp_handle) {
    AVRC_TRACE_DEBUG("AVRC_AddRecord uuid: %x", service_uuid);
    if (!avrc_uuid_ok(service_uuid)) return AVRC_BAD_PARAM;
    // A failed step does not stop the ones after it; ok only gathers the results. AVRC_FAIL can
    // therefore leave a partly filled record under sdp_handle.
    BOOLEAN ok = SDP_AddServiceClassIdList(sdp_handle, 1, &service_uuid);
    tSDP_PROTOCOL_ELEM avrc_proto_list[2];
    memset(avrc_proto_list, 0, sizeof(avrc_proto_list));
    avrc_proto_list[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
    avrc_proto_list[0].num_params = 1;
    avrc_proto_list[0].params[0] = AVCT_PSM;
    avrc_proto_list[1].protocol_uuid = UUID_PROTOCOL_AVCTP;
    avrc_proto_list[1].num_params = 1;
    avrc_proto_list[1].params[0] = AVRC_AVCT_VERSION;
    ok &= SDP_AddProtocolList(sdp_handle, 2, avrc_proto_list);
    ok &= SDP_AddProfileDescriptorList(sdp_handle, UUID_SERVCLASS_AV_REMOTE_CONTROL, AVRC_VERSION);
    // High byte first, as SDP values are sent: 0x0003 becomes {0x00, 0x03}.
    UINT8 f[2] = {(UINT8)(categories >> 8), (UINT8)categories};
    ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_SUPPORTED_FEATURES, UINT_DESC_TYPE, 2, f);
    // Both names are stored with their NUL, so "Maker" takes 6 bytes; a NULL name leaves the
    // attribute out.
    if (p_provider_name != NULL)
        ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_PROVIDER_NAME, TEXT_STR_DESC_TYPE,
                               (UINT32)strlen(p_provider_name) + 1, (UINT8*)p_provider_name);
    if (p_service_name != NULL)
        ok &= SDP_AddAttribute(sdp_handle, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE,
                               (UINT32)strlen(p_service_name) + 1, (UINT8*)p_service_name);
    UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
    ok &= SDP_AddUuidSequence(sdp_handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
    return ok ? AVRC_SUCCESS : AVRC_FAIL;
}

static void avrc_sdp_cback(UINT16 status) {
    AVRC_TRACE_DEBUG("avrc_sdp_cback status: %d", status);
    tAVRC_FIND_CBACK* cb = avrc_find_cback;
    // Cleared before the callback runs, so the callback itself can start the next search; cb was
    // read first because that search overwrites avrc_find_cback.
    avrc_find_uuid = 0;
    if (cb != NULL) cb(status);
}

UINT16 AVRC_FindService(UINT16 service_uuid, BD_ADDR bd_addr, tAVRC_SDP_DB_PARAMS* p_db,
                        tAVRC_FIND_CBACK* p_cback) {
    AVRC_TRACE_DEBUG("AVRC_FindService uuid: %x", service_uuid);
    if (!avrc_uuid_ok(service_uuid) || p_db == NULL || p_db->p_db == NULL || p_cback == NULL)
        return AVRC_BAD_PARAM;
    if (avrc_find_uuid != 0) return AVRC_NO_RESOURCES;
    // The defaults are written into the caller's record, which afterwards points at the static
    // list.
    if (p_db->p_attrs == NULL || p_db->num_attr == 0) {
        p_db->p_attrs = avrc_def_attrs;
        p_db->num_attr = (UINT16)(sizeof(avrc_def_attrs) / sizeof(avrc_def_attrs[0]));
    }
    tSDP_UUID uuid;
    memset(&uuid, 0, sizeof(uuid));
    uuid.len = 2;
    uuid.uu.uuid16 = service_uuid;
    if (!SDP_InitDiscoveryDb((tSDP_DISCOVERY_DB*)p_db->p_db, p_db->db_len, 1, &uuid, p_db->num_attr,
                             p_db->p_attrs))
        return AVRC_FAIL;
    // Set before the request, so the callback is in place however soon the search completes.
    avrc_find_uuid = service_uuid;
    avrc_find_cback = p_cback;
    if (!SDP_ServiceSearchAttributeRequest(bd_addr, (tSDP_DISCOVERY_DB*)p_db->p_db, avrc_sdp_cback)) {
        // Without this a request that did not start would leave every later search refused with
        // AVRC_NO_RESOURCES.
        avrc_find_uuid = 0;
        return AVRC_FAIL;
    }
    return AVRC_SUCCESS;
}
