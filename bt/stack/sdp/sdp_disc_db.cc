/* The discovery database: preparing it in the caller's memory, and the walks the profiles
 * make of it. */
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

/* The client's UUID comparisons; they sit with the walks so that a program that only
 * walks a database does not take in the server's helpers. */
BOOLEAN sdpu_compare_bt_uuids(const tSDP_UUID* p_uuid1, const tSDP_UUID* p_uuid2) {
    if (p_uuid1 == NULL || p_uuid2 == NULL || p_uuid1->len != p_uuid2->len) return FALSE;
    switch (p_uuid1->len) {
        case 2:
            return p_uuid1->uu.uuid16 == p_uuid2->uu.uuid16;
        case 4:
            return p_uuid1->uu.uuid32 == p_uuid2->uu.uuid32;
        case 16:
            return memcmp(p_uuid1->uu.uuid128, p_uuid2->uu.uuid128, 16) == 0;
        default:
            return FALSE;
    }
}

BOOLEAN sdpu_compare_uuid_with_attr(const tSDP_UUID* p_btuuid, const tSDP_DISC_ATTR* p_attr) {
    if (p_btuuid == NULL || p_attr == NULL || SDP_DISC_ATTR_TYPE(p_attr->attr_len_type) != UUID_DESC_TYPE)
        return FALSE;
    tSDP_UUID stored;
    memset(&stored, 0, sizeof stored);
    stored.len = SDP_DISC_ATTR_LEN(p_attr->attr_len_type);
    if (stored.len == 2)
        stored.uu.uuid16 = p_attr->attr_value.u16;
    else if (stored.len == 4)
        stored.uu.uuid32 = p_attr->attr_value.u32;
    else if (stored.len == 16) /* 128-bit values are kept as their bytes, in the order of the air */
        memcpy(stored.uu.uuid128, p_attr->attr_value.array, 16);
    return sdpu_compare_bt_uuids(p_btuuid, &stored);
}

/* Walks of the database. Each record's attributes are a list in the order the peer sent
 * them; a sequence's elements hang below it as a sub-list. */

static BOOLEAN sdp_is_uuid16(const tSDP_DISC_ATTR* p_attr, UINT16 uuid) {
    return SDP_DISC_ATTR_TYPE(p_attr->attr_len_type) == UUID_DESC_TYPE &&
           SDP_DISC_ATTR_LEN(p_attr->attr_len_type) == 2 && p_attr->attr_value.u16 == uuid;
}

static BOOLEAN sdp_is_seq(const tSDP_DISC_ATTR* p_attr) {
    return SDP_DISC_ATTR_TYPE(p_attr->attr_len_type) == DATA_ELE_SEQ_DESC_TYPE;
}

static tSDP_DISC_REC* sdp_next_rec(tSDP_DISCOVERY_DB* p_db, tSDP_DISC_REC* p_start_rec) {
    if (p_db == NULL) return NULL;
    return p_start_rec ? p_start_rec->p_next_rec : p_db->p_first_rec;
}

tSDP_DISC_ATTR* SDP_FindAttributeInRec(tSDP_DISC_REC* p_rec, UINT16 attr_id) {
    if (p_rec == NULL) return NULL;
    for (tSDP_DISC_ATTR* a = p_rec->p_first_attr; a != NULL; a = a->p_next_attr)
        if (a->attr_id == attr_id) return a;
    return NULL;
}

tSDP_DISC_REC* SDP_FindAttributeInDb(tSDP_DISCOVERY_DB* p_db, UINT16 attr_id, tSDP_DISC_REC* p_start_rec) {
    for (tSDP_DISC_REC* rec = sdp_next_rec(p_db, p_start_rec); rec != NULL; rec = rec->p_next_rec)
        if (SDP_FindAttributeInRec(rec, attr_id) != NULL) return rec;
    return NULL;
}

/* A record offers the service when its class id list names it, or, failing a list, its
 * service id is it. */
static BOOLEAN sdp_rec_has_service(tSDP_DISC_REC* p_rec, const tSDP_UUID* p_uuid) {
    for (tSDP_DISC_ATTR* a = p_rec->p_first_attr; a != NULL; a = a->p_next_attr) {
        if (a->attr_id == ATTR_ID_SERVICE_CLASS_ID_LIST && sdp_is_seq(a)) {
            for (tSDP_DISC_ATTR* e = a->attr_value.p_sub_attr; e != NULL; e = e->p_next_attr)
                if (sdpu_compare_uuid_with_attr(p_uuid, e)) return TRUE;
            return FALSE;
        }
        if (a->attr_id == ATTR_ID_SERVICE_ID && sdpu_compare_uuid_with_attr(p_uuid, a)) return TRUE;
    }
    return FALSE;
}

tSDP_DISC_REC* SDP_FindServiceUUIDInDb(tSDP_DISCOVERY_DB* p_db, tSDP_UUID* p_uuid,
                                       tSDP_DISC_REC* p_start_rec) {
    if (p_uuid == NULL) return NULL;
    for (tSDP_DISC_REC* rec = sdp_next_rec(p_db, p_start_rec); rec != NULL; rec = rec->p_next_rec)
        if (sdp_rec_has_service(rec, p_uuid)) return rec;
    return NULL;
}

tSDP_DISC_REC* SDP_FindServiceInDb(tSDP_DISCOVERY_DB* p_db, UINT16 service_uuid, tSDP_DISC_REC* p_start_rec) {
    tSDP_UUID u;
    memset(&u, 0, sizeof u);
    u.len = 2;
    u.uu.uuid16 = service_uuid;
    return SDP_FindServiceUUIDInDb(p_db, &u, p_start_rec);
}

/* A protocol parameter: a 2-byte number as it is, any other width by its low byte. */
static UINT16 sdp_param_value(const tSDP_DISC_ATTR* p_attr) {
    switch (SDP_DISC_ATTR_LEN(p_attr->attr_len_type)) {
        case 1:
            return p_attr->attr_value.u8;
        case 2:
            return p_attr->attr_value.u16;
        case 4:
            return (UINT16)(p_attr->attr_value.u32 & 0xFF);
        case 0:
            return 0;
        default: {
            /* longer numbers are kept as their bytes, most significant first, in the room
             * allocated behind the attribute (past the declared array) */
            const UINT8* b = (const UINT8*)&p_attr->attr_value;
            return b[SDP_DISC_ATTR_LEN(p_attr->attr_len_type) - 1];
        }
    }
}

/* One protocol descriptor list (a sequence of protocol sequences): the first protocol
 * sequence that names the protocol, with the numbers that follow its UUID. */
static BOOLEAN sdp_find_proto_in_list(const tSDP_DISC_ATTR* p_list, UINT16 layer_uuid,
                                      tSDP_PROTOCOL_ELEM* p_elem) {
    for (tSDP_DISC_ATTR* seq = p_list->attr_value.p_sub_attr; seq != NULL; seq = seq->p_next_attr) {
        if (!sdp_is_seq(seq)) return FALSE;
        for (tSDP_DISC_ATTR* e = seq->attr_value.p_sub_attr; e != NULL; e = e->p_next_attr) {
            if (!sdp_is_uuid16(e, layer_uuid)) continue;
            memset(p_elem, 0, sizeof(*p_elem));
            p_elem->protocol_uuid = layer_uuid;
            for (e = e->p_next_attr; e != NULL && p_elem->num_params < SDP_MAX_PROTOCOL_PARAMS;
                 e = e->p_next_attr) {
                if (SDP_DISC_ATTR_TYPE(e->attr_len_type) != UINT_DESC_TYPE) break;
                p_elem->params[p_elem->num_params++] = sdp_param_value(e);
            }
            return TRUE;
        }
    }
    return FALSE;
}

BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC* p_rec, UINT16 layer_uuid, tSDP_PROTOCOL_ELEM* p_elem) {
    tSDP_DISC_ATTR* list = SDP_FindAttributeInRec(p_rec, ATTR_ID_PROTOCOL_DESC_LIST);
    if (list == NULL || p_elem == NULL || !sdp_is_seq(list)) return FALSE;
    return sdp_find_proto_in_list(list, layer_uuid, p_elem);
}

BOOLEAN SDP_FindAddProtoListsElemInRec(tSDP_DISC_REC* p_rec, UINT16 layer_uuid, tSDP_PROTOCOL_ELEM* p_elem) {
    tSDP_DISC_ATTR* lists = SDP_FindAttributeInRec(p_rec, ATTR_ID_ADDITION_PROTO_DESC_LISTS);
    if (lists == NULL || p_elem == NULL || !sdp_is_seq(lists)) return FALSE;
    for (tSDP_DISC_ATTR* l = lists->attr_value.p_sub_attr; l != NULL; l = l->p_next_attr)
        if (sdp_is_seq(l) && sdp_find_proto_in_list(l, layer_uuid, p_elem)) return TRUE;
    return FALSE;
}

BOOLEAN SDP_FindProfileVersionInRec(tSDP_DISC_REC* p_rec, UINT16 profile_uuid, UINT16* p_version) {
    tSDP_DISC_ATTR* list = SDP_FindAttributeInRec(p_rec, ATTR_ID_BT_PROFILE_DESC_LIST);
    if (list == NULL || p_version == NULL || !sdp_is_seq(list)) return FALSE;
    for (tSDP_DISC_ATTR* seq = list->attr_value.p_sub_attr; seq != NULL; seq = seq->p_next_attr) {
        if (!sdp_is_seq(seq)) continue;
        for (tSDP_DISC_ATTR* e = seq->attr_value.p_sub_attr; e != NULL; e = e->p_next_attr) {
            if (!sdp_is_uuid16(e, profile_uuid)) continue;
            tSDP_DISC_ATTR* v = e->p_next_attr;
            if (v == NULL || SDP_DISC_ATTR_TYPE(v->attr_len_type) != UINT_DESC_TYPE ||
                SDP_DISC_ATTR_LEN(v->attr_len_type) != 2)
                return FALSE;
            *p_version = v->attr_value.u16;
            return TRUE;
        }
    }
    return FALSE;
}
