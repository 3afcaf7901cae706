/* Walks of a discovery database for the profiles. */
#include <string.h>

#include "sdp_api.h"

#define W VMK_WEAK

static BOOLEAN sdp_least_is_uuid16(const tSDP_DISC_ATTR* a, UINT16 uuid) {
    return SDP_DISC_ATTR_TYPE(a->attr_len_type) == UUID_DESC_TYPE &&
           SDP_DISC_ATTR_LEN(a->attr_len_type) == 2 && a->attr_value.u16 == uuid;
}

W tSDP_DISC_ATTR* SDP_FindAttributeInRec(tSDP_DISC_REC* p_rec, UINT16 attr_id) {
    if (p_rec == NULL) return NULL;
    for (tSDP_DISC_ATTR* a = p_rec->p_first_attr; a != NULL; a = a->p_next_attr)
        if (a->attr_id == attr_id) return a;
    return NULL;
}

W tSDP_DISC_REC* SDP_FindServiceInDb(tSDP_DISCOVERY_DB* p_db, UINT16 service_uuid,
                                     tSDP_DISC_REC* p_start_rec) {
    if (p_db == NULL) return NULL;
    tSDP_DISC_REC* rec = p_start_rec ? p_start_rec->p_next_rec : p_db->p_first_rec;
    for (; rec != NULL; rec = rec->p_next_rec) {
        tSDP_DISC_ATTR* list = SDP_FindAttributeInRec(rec, ATTR_ID_SERVICE_CLASS_ID_LIST);
        if (list == NULL || SDP_DISC_ATTR_TYPE(list->attr_len_type) != DATA_ELE_SEQ_DESC_TYPE) continue;
        for (tSDP_DISC_ATTR* e = list->attr_value.p_sub_attr; e != NULL; e = e->p_next_attr)
            if (sdp_least_is_uuid16(e, service_uuid)) return rec;
    }
    return NULL;
}

W BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC* p_rec, UINT16 layer_uuid, tSDP_PROTOCOL_ELEM* p_elem) {
    tSDP_DISC_ATTR* list = SDP_FindAttributeInRec(p_rec, ATTR_ID_PROTOCOL_DESC_LIST);
    if (list == NULL || p_elem == NULL || SDP_DISC_ATTR_TYPE(list->attr_len_type) != DATA_ELE_SEQ_DESC_TYPE)
        return FALSE;
    for (tSDP_DISC_ATTR* seq = list->attr_value.p_sub_attr; seq != NULL; seq = seq->p_next_attr) {
        if (SDP_DISC_ATTR_TYPE(seq->attr_len_type) != DATA_ELE_SEQ_DESC_TYPE) continue;
        tSDP_DISC_ATTR* e = seq->attr_value.p_sub_attr;
        if (e == NULL || !sdp_least_is_uuid16(e, layer_uuid)) continue;
        memset(p_elem, 0, sizeof(*p_elem));
        p_elem->protocol_uuid = layer_uuid;
        for (e = e->p_next_attr; e != NULL && p_elem->num_params < SDP_MAX_PROTOCOL_PARAMS;
             e = e->p_next_attr) {
            if (SDP_DISC_ATTR_TYPE(e->attr_len_type) != UINT_DESC_TYPE) continue;
            const UINT16 len = SDP_DISC_ATTR_LEN(e->attr_len_type);
            p_elem->params[p_elem->num_params++] = len == 1 ? e->attr_value.u8 : e->attr_value.u16;
        }
        return TRUE;
    }
    return FALSE;
}

W BOOLEAN SDP_FindProfileVersionInRec(tSDP_DISC_REC* p_rec, UINT16 profile_uuid, UINT16* p_version) {
    tSDP_DISC_ATTR* list = SDP_FindAttributeInRec(p_rec, ATTR_ID_BT_PROFILE_DESC_LIST);
    if (list == NULL || p_version == NULL ||
        SDP_DISC_ATTR_TYPE(list->attr_len_type) != DATA_ELE_SEQ_DESC_TYPE)
        return FALSE;
    for (tSDP_DISC_ATTR* seq = list->attr_value.p_sub_attr; seq != NULL; seq = seq->p_next_attr) {
        if (SDP_DISC_ATTR_TYPE(seq->attr_len_type) != DATA_ELE_SEQ_DESC_TYPE) continue;
        tSDP_DISC_ATTR* e = seq->attr_value.p_sub_attr;
        if (e == NULL || !sdp_least_is_uuid16(e, profile_uuid) || e->p_next_attr == NULL) continue;
        *p_version = e->p_next_attr->attr_value.u16;
        return TRUE;
    }
    return FALSE;
}
