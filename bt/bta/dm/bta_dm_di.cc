/* Local Device ID records: published over SDP (at most three), with the Device ID service in
 * the EIR. */
#include <string.h>

#include "bta_api.h"
#include "sdp_api.h"

#define BTA_DI_NUM_MAX 3
#define UUID_SERVCLASS_PNP_INFORMATION 0x1200

/* handles of the records beyond the primary one */
static UINT32 bta_dm_di_handles[BTA_DI_NUM_MAX];
UINT8 bta_dm_di_num;

int BTA_DmSetLocalDiRecord(tBTA_DI_RECORD* p_device_info, UINT32* p_handle) {
    if (p_device_info == NULL || bta_dm_di_num >= BTA_DI_NUM_MAX) return 1;
    tSDP_DI_RECORD r;
    memset(&r, 0, sizeof r);
    r.vendor = p_device_info->vendor;
    r.vendor_id_source = p_device_info->vendor_id_source;
    r.product = p_device_info->product;
    r.version = p_device_info->version;
    r.primary_record = p_device_info->primary_record;
    memcpy(r.client_executable_url, p_device_info->client_executable_url, SDP_MAX_ATTR_LEN_DI);
    memcpy(r.service_description, p_device_info->service_description, SDP_MAX_ATTR_LEN_DI);
    memcpy(r.documentation_url, p_device_info->documentation_url, SDP_MAX_ATTR_LEN_DI);
    r.client_executable_url[SDP_MAX_ATTR_LEN_DI - 1] = 0;
    r.service_description[SDP_MAX_ATTR_LEN_DI - 1] = 0;
    r.documentation_url[SDP_MAX_ATTR_LEN_DI - 1] = 0;
    UINT32 handle = 0;
    if (SDP_SetLocalDiRecord(&r, &handle) != SDP_SUCCESS) return 1;
    if (!p_device_info->primary_record) {
        bta_dm_di_handles[bta_dm_di_num] = handle;
        if (p_handle) *p_handle = handle;
    }
    bta_dm_di_num++;
    tBT_UUID u;
    memset(&u, 0, sizeof u);
    u.len = LEN_UUID_16;
    u.uu.uuid16 = UUID_SERVCLASS_PNP_INFORMATION;
    BTA_DmEirAddUUID(&u);
    return 0;
}
