/* The phonebook access server's SDP record. */
#include <string.h>

#include "bt_trace.h"
#include "bta_pbs_int.h"
#include "sdp_api.h"

// Publishes the server in the local SDP database: creates a record, fills in the class and
// protocol lists, then the optional name, profile, repositories and browse group, and last adds
// the class UUID through bta_sys. p_cb->scn has to hold the RFCOMM channel beforehand;
// p_cb->sdp_handle is zero afterwards if registration failed.
void bta_pbs_sdp_register(tBTA_PBS_CB* p_cb, const char* p_service_name) {
    p_cb->sdp_handle = SDP_CreateRecord();
    if (p_cb->sdp_handle == 0) {
        APPL_TRACE_ERROR("PBS SDP: Unable to register PBS Service");
        return;
    }
    UINT16 svc = 0x112F;
    tSDP_PROTOCOL_ELEM proto[3];
    memset(proto, 0, sizeof proto);
    proto[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
    proto[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
    proto[1].num_params = 1;
    proto[1].params[0] = p_cb->scn;
    proto[2].protocol_uuid = 0x0008; /* OBEX */
    // Without these two lists a client could not find or reach the server, so a failure in either
    // withdraws the whole record.
    if (!SDP_AddServiceClassIdList(p_cb->sdp_handle, 1, &svc) ||
        !SDP_AddProtocolList(p_cb->sdp_handle, 3, proto)) {
        SDP_DeleteRecord(p_cb->sdp_handle);
        p_cb->sdp_handle = 0;
        APPL_TRACE_ERROR("bta_pbs_sdp_register FAILED");
        return;
    }
    if (p_service_name && p_service_name[0])
        SDP_AddAttribute(p_cb->sdp_handle, 0x0100, TEXT_STR_DESC_TYPE, (UINT32)(strlen(p_service_name) + 1),
                         (UINT8*)p_service_name);
    SDP_AddProfileDescriptorList(p_cb->sdp_handle, 0x1130, 0x0101);
    UINT8 repos = p_bta_pbs_cfg->supported_repositories;
    SDP_AddAttribute(p_cb->sdp_handle, 0x0314, UINT_DESC_TYPE, 1, &repos);
    UINT16 browse = 0x1002;
    SDP_AddUuidSequence(p_cb->sdp_handle, 0x0005, 1, &browse);
    bta_sys_add_uuid(0x112F);
    APPL_TRACE_DEBUG("PBS:  SDP Registered (handle 0x%08x)", (unsigned)p_cb->sdp_handle);
}
