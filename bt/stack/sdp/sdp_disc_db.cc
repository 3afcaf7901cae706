/* Preparing a discovery database in the caller's memory. */
#include <string.h>

#include "sdp_int.h"

static void sort_attr_list(UINT16 num, UINT16* p) {
    for (UINT16 i = 1; i < num; i++)
        for (UINT16 j = i; j > 0 && p[j - 1] > p[j]; j--) {
            UINT16 t = p[j];
            p[j] = p[j - 1];
            p[j - 1] = t;
        }
}

BOOLEAN SDP_InitDiscoveryDb(tSDP_DISCOVERY_DB* p_db, UINT32 len, UINT16 num_uuid, tSDP_UUID* p_uuid_list,
                            UINT16 num_attr, UINT16* p_attr_list) {
    if (p_db == NULL || len <= sizeof(tSDP_DISCOVERY_DB) || num_uuid > SDP_MAX_UUID_FILTERS ||
        num_attr > SDP_MAX_ATTR_FILTERS || (num_uuid && p_uuid_list == NULL) ||
        (num_attr && p_attr_list == NULL)) {
        SDP_TRACE_ERROR("SDP_InitDiscoveryDb Illegal param: p_db 0x%x, len %d, num_uuid %d, num_attr %d",
                        (unsigned)(uintptr_t)p_db, (int)len, num_uuid, num_attr);
        return FALSE;
    }
    memset(p_db, 0, len);
    p_db->mem_size = len - (UINT32)sizeof(tSDP_DISCOVERY_DB);
    p_db->mem_free = p_db->mem_size;
    p_db->p_free_mem = (UINT8*)(p_db + 1);
    p_db->num_uuid_filters = num_uuid;
    for (UINT16 i = 0; i < num_uuid; i++) p_db->uuid_filters[i] = p_uuid_list[i];
    p_db->num_attr_filters = num_attr;
    for (UINT16 i = 0; i < num_attr; i++) p_db->attr_filters[i] = p_attr_list[i];
    sort_attr_list(num_attr, p_db->attr_filters);
    return TRUE;
}
