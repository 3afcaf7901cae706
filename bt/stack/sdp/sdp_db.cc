/* The local service record table: records, their attributes as on-air data elements,
 * and the match of a search pattern against them. */
#include <stdio.h>
#include <string.h>

#include "sdp_int.h"

// Sizes the buffer in SDP_AddUuidSequence: 32 UUIDs of 3 encoded bytes take 96 bytes.
#define SDP_MAX_UUID_SEQ_IN_ATTR 32
#define SDP_MAX_SEQ_LEN 100
// Handle 0 stays free for its special meanings: SDP_CreateRecord returns it on failure, and
// SDP_DeleteRecord takes it as the whole table.
#define SDP_FIRST_HANDLE 0x00010000u
// The attribute's own sequence counts as level 1, so two further levels of nesting are searched
// and a sequence at level 4 is stepped over unread.
#define SDP_SEARCH_MAX_DEPTH 3

// Walks the data elements in seq_len bytes and recurses into nested sequences until one holds the
// UUID. The bytes are a sequence's contents, without the sequence's own header. Elements other
// than UUIDs and sequences are stepped over by their length.
static BOOLEAN find_uuid_in_seq(UINT8* p, UINT32 seq_len, const UINT8* p_uuid, UINT16 uuid_len,
                                int nest_level) {
    UINT8* p_end = p + seq_len;
    while (p < p_end) {
        UINT8 type = *p++;
        UINT32 len;
        p = sdpu_get_len_from_type(p, p_end, type, &len);
        // A header that cannot be read, or a length that runs past the sequence, ends the scan at
        // this level. This check also keeps the advance by len below from passing p_end.
        if (p == NULL || len > (UINT32)(p_end - p)) return FALSE;
        // The low three bits were the size code that the length came from; what remains is the
        // element type.
        type >>= 3;
        if (type == UUID_DESC_TYPE) {
            if (sdpu_compare_uuid_arrays(p, len, p_uuid, uuid_len)) return TRUE;
        } else if (type == DATA_ELE_SEQ_DESC_TYPE) {
            if (nest_level + 1 <= SDP_SEARCH_MAX_DEPTH &&
                find_uuid_in_seq(p, len, p_uuid, uuid_len, nest_level + 1))
                return TRUE;
        }
        p += len;
    }
    return FALSE;
}

// Returns the next record after p_rec (NULL: from the first) that holds every UUID of the pattern.
// The UUIDs may sit in different attributes, at any depth find_uuid_in_seq reaches. Passing the
// last match back in continues the search, and NULL ends it.
tSDP_RECORD* sdp_db_service_search(tSDP_RECORD* p_rec, tSDP_UUID_SEQ* p_seq) {
    tSDP_RECORD* p_end = &sdp_cb.server_db.record[sdp_cb.server_db.num_records];
    p_rec = p_rec ? p_rec + 1 : &sdp_cb.server_db.record[0];
    for (; p_rec < p_end; p_rec++) {
        UINT16 yy;
        for (yy = 0; yy < p_seq->num_uids; yy++) {
            const tUID_ENT* u = &p_seq->uuid_entry[yy];
            BOOLEAN found = FALSE;
            for (UINT16 xx = 0; xx < p_rec->num_attributes && !found; xx++) {
                tSDP_ATTRIBUTE* a = &p_rec->attribute[xx];
                if (a->type == UUID_DESC_TYPE)
                    found = sdpu_compare_uuid_arrays(a->value_ptr, a->len, u->value, u->len);
                else if (a->type == DATA_ELE_SEQ_DESC_TYPE)
                    found = find_uuid_in_seq(a->value_ptr, a->len, u->value, u->len, 1);
            }
            if (!found) break;
        }
        // The inner loop got through the pattern without a miss. A pattern with no UUIDs gets here
        // at once, so it matches every record.
        if (yy == p_seq->num_uids) return p_rec;
    }
    return NULL;
}

// The pointer leads into the table itself. SDP_DeleteRecord moves later records down a slot, so a
// pointer kept across a deletion may then show a different record; keep the handle instead.
tSDP_RECORD* sdp_db_find_record(UINT32 handle) {
    for (UINT16 i = 0; i < sdp_cb.server_db.num_records; i++)
        if (sdp_cb.server_db.record[i].record_handle == handle) return &sdp_cb.server_db.record[i];
    return NULL;
}

// SDP_AddAttribute keeps attributes in ascending id order, so the first hit is the lowest id in
// the inclusive range. Pass the same id twice to look up a single attribute.
tSDP_ATTRIBUTE* sdp_db_find_attr_in_rec(tSDP_RECORD* p_rec, UINT16 start_attr, UINT16 end_attr) {
    for (UINT16 i = 0; i < p_rec->num_attributes; i++) {
        tSDP_ATTRIBUTE* a = &p_rec->attribute[i];
        if (a->id >= start_attr && a->id <= end_attr) return a;
    }
    return NULL;
}

// Appends an empty record and gives it its handle attribute. Returns 0 when the table is full.
UINT32 SDP_CreateRecord(void) {
    tSDP_DB* p_db = &sdp_cb.server_db;
    if (p_db->num_records >= SDP_MAX_RECORDS) return 0;
    // One above the last record's handle, which keeps handles ascending and distinct within the
    // table. A handle can come back after its record goes: with 0x10000 and 0x10001 present,
    // deleting 0x10001 makes the next new record 0x10001 again.
    UINT32 handle =
        p_db->num_records == 0 ? SDP_FIRST_HANDLE : p_db->record[p_db->num_records - 1].record_handle + 1;
    tSDP_RECORD* p_rec = &p_db->record[p_db->num_records];
    memset(p_rec, 0, sizeof(*p_rec));
    p_rec->record_handle = handle;
    // The record must be counted before the attribute is added, because SDP_AddAttribute looks it
    // up by handle among the first num_records entries.
    p_db->num_records++;
    // Integers are stored in on-air order, most significant byte first.
    UINT8 buf[4] = {(UINT8)(handle >> 24), (UINT8)(handle >> 16), (UINT8)(handle >> 8), (UINT8)handle};
    SDP_AddAttribute(handle, ATTR_ID_SERVICE_RECORD_HDL, UINT_DESC_TYPE, 4, buf);
    return handle;
}

// Removes one record, or the whole table for handle 0. FALSE means that no record has the handle.
BOOLEAN SDP_DeleteRecord(UINT32 handle) {
    tSDP_DB* p_db = &sdp_cb.server_db;
    if (handle == 0) {
        // Dropping the count is enough to empty the table: lookups stop at num_records, and
        // SDP_CreateRecord clears a slot before reusing it.
        p_db->num_records = 0;
        sdp_cb.di_primary_handle = 0;
        return TRUE;
    }
    for (UINT16 i = 0; i < p_db->num_records; i++) {
        if (p_db->record[i].record_handle != handle) continue;
        // Closes the gap by moving later records down one slot. A plain copy leaves value_ptr
        // aimed at the old slot's attr_pad, so each pointer is rebuilt from its offset: a value 12
        // bytes into the old pad is again 12 bytes into the new one.
        for (UINT16 j = i; j + 1 < p_db->num_records; j++) {
            tSDP_RECORD* dst = &p_db->record[j];
            *dst = p_db->record[j + 1];
            /* the values moved with the record: point into its new store */
            for (UINT16 k = 0; k < dst->num_attributes; k++)
                dst->attribute[k].value_ptr =
                    dst->attr_pad + (dst->attribute[k].value_ptr - p_db->record[j + 1].attr_pad);
        }
        p_db->num_records--;
        // Forgetting the primary handle makes the next primary Device ID registration create a new
        // record instead of updating a deleted one.
        if (sdp_cb.di_primary_handle == handle) sdp_cb.di_primary_handle = 0;
        return TRUE;
    }
    return FALSE;
}

// Logs the arguments before they are checked, so refused additions show up as well. Builds its
// text only when debug tracing is on.
static void trace_add_attribute(UINT32 handle, UINT16 attr_id, UINT8 attr_type, UINT32 attr_len,
                                const UINT8* p_val) {
    if (sdp_cb.trace_level <= BT_TRACE_LEVEL_DEBUG - 1 || p_val == NULL) return;
    if (attr_type == BOOLEAN_DESC_TYPE) {
        SDP_TRACE_DEBUG("SDP_AddAttribute: handle:%X, id:%04X, type:%d, len:%d, p_val:%p, *p_val:%d", handle,
                        attr_id, attr_type, (int)attr_len, (const void*)p_val, *p_val);
        return;
    }
    // Room for 200 bytes as two hex digits each, plus the terminator. Longer values are cut to
    // their first 200 bytes in the log only.
    char text[401];
    if (attr_type == TEXT_STR_DESC_TYPE || attr_type == URL_DESC_TYPE) {
        UINT32 n = attr_len < 200 ? attr_len : 200;
        memcpy(text, p_val, n);
        text[n] = 0;
    } else {
        UINT32 n = attr_len < 200 ? attr_len : 200;
        for (UINT32 i = 0; i < n; i++) snprintf(text + 2 * i, 3, "%02X", p_val[i]);
        text[2 * n] = 0;
    }
    SDP_TRACE_DEBUG("SDP_AddAttribute: handle:%X, id:%04X, type:%d, len:%d, p_val:%p, *p_val:%s", handle,
                    attr_id, attr_type, (int)attr_len, (const void*)p_val, text);
}

// Adds an attribute or replaces the one with the same id. The value is copied into the record's
// attr_pad, so the caller's buffer may be a local one, as it is in the helpers below. For a
// sequence, p_val holds only the contents; the attribute type stands for the outer sequence.
BOOLEAN SDP_AddAttribute(UINT32 handle, UINT16 attr_id, UINT8 attr_type, UINT32 attr_len, UINT8* p_val) {
    trace_add_attribute(handle, attr_id, attr_type, attr_len, p_val);
    tSDP_RECORD* p_rec = sdp_db_find_record(handle);
    if (p_rec == NULL) return FALSE;
    // Removing the old value first frees its slot and its pad bytes, so an attribute can be
    // replaced in a full record. The deletion works inside the record, so p_rec stays valid.
    SDP_DeleteAttribute(handle, attr_id);
    if (p_rec->num_attributes >= SDP_MAX_REC_ATTR) return FALSE;
    // Finds the first attribute with a larger id, which keeps the array sorted for
    // sdp_db_find_attr_in_rec and gives SDP_ReadRecord its ascending order.
    UINT16 pos = 0;
    while (pos < p_rec->num_attributes && p_rec->attribute[pos].id < attr_id) pos++;
    // A NULL value is accepted only with length 0, which stores an attribute without contents.
    BOOLEAN ok = p_val != NULL || attr_len == 0;
    // Only text may be shortened to the space left; cutting an integer, a UUID or a sequence would
    // corrupt its encoding, so those are refused. A value that is not cut has to leave the last
    // byte below SDP_MAX_ATTR_LEN unused, while cut text runs right up to that limit.
    if (ok && attr_len + p_rec->free_pad_ptr > SDP_MAX_ATTR_LEN - 1) {
        if (attr_type == TEXT_STR_DESC_TYPE) {
            SDP_TRACE_WARNING("SDP_AddAttribute: attr_len:%d too long. truncate to (%d)", (int)attr_len,
                              (int)(SDP_MAX_ATTR_LEN - p_rec->free_pad_ptr));
            attr_len = SDP_MAX_ATTR_LEN - p_rec->free_pad_ptr;
        } else {
            ok = FALSE;
        }
    }
    if (!ok) {
        SDP_TRACE_ERROR("SDP_AddAttribute fail, length exceed maximum: ID %d: attr_len:%d ", attr_id,
                        (int)attr_len);
        return FALSE;
    }
    memmove(&p_rec->attribute[pos + 1], &p_rec->attribute[pos],
            (p_rec->num_attributes - pos) * sizeof(tSDP_ATTRIBUTE));
    tSDP_ATTRIBUTE* a = &p_rec->attribute[pos];
    a->id = attr_id;
    a->type = attr_type;
    a->len = attr_len;
    // Values are appended to the pad in the order they were added, which may differ from the id
    // order of the array.
    a->value_ptr = &p_rec->attr_pad[p_rec->free_pad_ptr];
    if (attr_len) memcpy(a->value_ptr, p_val, attr_len);
    p_rec->free_pad_ptr += attr_len;
    p_rec->num_attributes++;
    return TRUE;
}

// Removes the attribute and closes both gaps, in the attribute array and in the value pad, so free
// space is one block at the end of the pad.
BOOLEAN SDP_DeleteAttribute(UINT32 handle, UINT16 attr_id) {
    tSDP_RECORD* p_rec = sdp_db_find_record(handle);
    if (p_rec == NULL) return FALSE;
    for (UINT16 i = 0; i < p_rec->num_attributes; i++) {
        tSDP_ATTRIBUTE* a = &p_rec->attribute[i];
        if (a->id != attr_id) continue;
        // Saved now because the memmove below overwrites the entry that a points to.
        UINT8* p_val = a->value_ptr;
        UINT32 len = a->len;
        SDP_TRACE_EVENT("Deleting attr_id 0x%04x for handle 0x%x", attr_id, handle);
        memmove(a, a + 1, (p_rec->num_attributes - i - 1) * sizeof(tSDP_ATTRIBUTE));
        p_rec->num_attributes--;
        if (len) {
            UINT8* p_end = &p_rec->attr_pad[p_rec->free_pad_ptr];
            memmove(p_val, p_val + len, p_end - (p_val + len));
            // Values stored behind the removed one have moved down by len, so their pointers
            // follow. With values at offsets 0 (4 bytes), 4 (6 bytes) and 10 (2 bytes), deleting
            // the middle one moves the last to offset 4 and free_pad_ptr from 12 to 6.
            for (UINT16 k = 0; k < p_rec->num_attributes; k++)
                if (p_rec->attribute[k].value_ptr > p_val) p_rec->attribute[k].value_ptr -= len;
            p_rec->free_pad_ptr -= len;
        }
        return TRUE;
    }
    return FALSE;
}

// Writes the record as one data element sequence. On entry *p_data_len is the buffer size, on
// return the length of the element. The result is the offset in p_data where the element starts, 0
// or 1, or -1 for an unknown handle or a NULL argument.
INT32 SDP_ReadRecord(UINT32 handle, UINT8* p_data, INT32* p_data_len) {
    tSDP_RECORD* p_rec = sdp_db_find_record(handle);
    if (p_rec == NULL || p_data == NULL || p_data_len == NULL) return -1;
    // Leaves room for the longest header used here, a type byte and a two-byte length, since the
    // total is not known until the attributes are written.
    UINT8* p = p_data + 3;
    for (UINT16 i = 0; i < p_rec->num_attributes; i++) {
        const tSDP_ATTRIBUTE* a = &p_rec->attribute[i];
        INT32 room = *p_data_len - (INT32)(p - p_data);
        // Keeps 6 bytes beyond the value for the entry's attribute id and headers. The first
        // attribute that does not fit ends the list, even if a later one is smaller.
        if ((INT32)a->len > room - 6) break;
        p = sdpu_build_attrib_entry(p, a);
    }
    INT32 total = (INT32)(p - p_data);
    // A one-byte length needs a header of only 2 bytes, so the element starts at p_data[1]. For 40
    // bytes of attributes total is 43, the length byte is 40 and *p_data_len becomes 42.
    if (total <= 255) {
        p_data[1] = (DATA_ELE_SEQ_DESC_TYPE << 3) | SDP_SIZE_IN_NEXT_BYTE;
        p_data[2] = (UINT8)(total - 3);
        *p_data_len = total - 1;
        return 1;
    }
    p_data[0] = (DATA_ELE_SEQ_DESC_TYPE << 3) | SDP_SIZE_IN_NEXT_WORD;
    p_data[1] = (UINT8)((total - 3) >> 8);
    p_data[2] = (UINT8)(total - 3);
    *p_data_len = total;
    return 0;
}

// Writes a 3-byte UUID element and returns the position after it, so calls can be chained. UUID
// 0x1101 becomes 19 11 01.
static UINT8* put_uuid16(UINT8* p, UINT16 uuid) {
    *p++ = (UUID_DESC_TYPE << 3) | SDP_SIZE_2;
    *p++ = (UINT8)(uuid >> 8);
    *p++ = (UINT8)uuid;
    return p;
}

static UINT8* put_uint16(UINT8* p, UINT16 v) {
    *p++ = (UINT_DESC_TYPE << 3) | SDP_SIZE_2;
    *p++ = (UINT8)(v >> 8);
    *p++ = (UINT8)v;
    return p;
}

// Stores the UUIDs one after another as the contents of the sequence. The size check comes before
// any write, as the caller sets the count.
BOOLEAN SDP_AddServiceClassIdList(UINT32 handle, UINT16 num_services, UINT16* p_service_uuids) {
    UINT8 buf[SDP_MAX_ATTR_LEN];
    UINT8* p = buf;
    if (p_service_uuids == NULL || (UINT32)num_services * 3 > sizeof(buf)) return FALSE;
    for (UINT16 i = 0; i < num_services; i++) p = put_uuid16(p, p_service_uuids[i]);
    return SDP_AddAttribute(handle, ATTR_ID_SERVICE_CLASS_ID_LIST, DATA_ELE_SEQ_DESC_TYPE, (UINT32)(p - buf),
                            buf);
}

// The three 16-bit integers form one language entry and fill the 9-byte buffer exactly.
BOOLEAN SDP_AddLanguageBaseAttrIDList(UINT32 handle, UINT16 lang, UINT16 char_enc, UINT16 base_id) {
    UINT8 buf[9];
    UINT8* p = put_uint16(put_uint16(put_uint16(buf, lang), char_enc), base_id);
    return SDP_AddAttribute(handle, ATTR_ID_LANGUAGE_BASE_ATTR_ID_LIST, DATA_ELE_SEQ_DESC_TYPE,
                            (UINT32)(p - buf), buf);
}

// The attribute is a list of profiles, so the single profile gets a nested sequence of its own: 2
// header bytes, then 6 bytes for the UUID and the version.
BOOLEAN SDP_AddProfileDescriptorList(UINT32 handle, UINT16 profile_uuid, UINT16 version) {
    UINT8 buf[8];
    buf[0] = (DATA_ELE_SEQ_DESC_TYPE << 3) | SDP_SIZE_IN_NEXT_BYTE;
    buf[1] = 6;
    put_uint16(put_uuid16(buf + 2, profile_uuid), version);
    return SDP_AddAttribute(handle, ATTR_ID_BT_PROFILE_DESC_LIST, DATA_ELE_SEQ_DESC_TYPE, 8, buf);
}

/* One protocol element sequence per entry; RFCOMM's channel is a one-byte integer. */
static int build_protocol_list(UINT8* buf, UINT16 num_elem, const tSDP_PROTOCOL_ELEM* p_elem_list) {
    UINT8* p = buf;
    for (UINT16 i = 0; i < num_elem; i++) {
        const tSDP_PROTOCOL_ELEM* e = &p_elem_list[i];
        // More parameters than params[] can hold would read past the array, so the list is refused
        // with -1.
        if (e->num_params > SDP_MAX_PROTOCOL_PARAMS) return -1;
        *p++ = (DATA_ELE_SEQ_DESC_TYPE << 3) | SDP_SIZE_IN_NEXT_BYTE;
        // The length byte is filled in assuming 3 bytes for the UUID and 3 per parameter, then
        // lowered by one for each RFCOMM parameter. RFCOMM with one channel starts at 6 and ends
        // at 5: 3 for the UUID and 2 for the channel.
        UINT8* p_len = p++;
        *p_len = (UINT8)(3 + 3 * e->num_params);
        p = put_uuid16(p, e->protocol_uuid);
        for (UINT16 k = 0; k < e->num_params; k++) {
            if (e->protocol_uuid == UUID_PROTOCOL_RFCOMM) {
                *p++ = (UINT_DESC_TYPE << 3) | SDP_SIZE_1;
                *p++ = (UINT8)e->params[k];
                (*p_len)--;
            } else {
                p = put_uint16(p, e->params[k]);
            }
        }
    }
    return (int)(p - buf);
}

BOOLEAN SDP_AddProtocolList(UINT32 handle, UINT16 num_elem, tSDP_PROTOCOL_ELEM* p_elem_list) {
    // An element takes at most 11 bytes: 2 of header, 3 for the UUID and 3 for each of two
    // parameters.
    UINT8 buf[SDP_MAX_LIST_ELEMS * 11];
    if (p_elem_list == NULL || num_elem > SDP_MAX_LIST_ELEMS) return FALSE;
    int len = build_protocol_list(buf, num_elem, p_elem_list);
    if (len < 0) return FALSE;
    return SDP_AddAttribute(handle, ATTR_ID_PROTOCOL_DESC_LIST, DATA_ELE_SEQ_DESC_TYPE, (UINT32)len, buf);
}

// Wraps each protocol list in its own nested sequence. Nothing is stored unless the lists can all
// be built.
BOOLEAN SDP_AddAdditionProtoLists(UINT32 handle, UINT16 num_elem, tSDP_PROTO_LIST_ELEM* p_proto_list) {
    UINT8 buf[SDP_MAX_ATTR_LEN];
    UINT8* p = buf;
    if (p_proto_list == NULL) return FALSE;
    for (UINT16 i = 0; i < num_elem; i++) {
        // Requires space for the largest possible list, 2 + 3 x 11 = 35 bytes, before writing,
        // because build_protocol_list does not check the buffer itself.
        if (p_proto_list[i].num_elems > SDP_MAX_LIST_ELEMS ||
            (p - buf) + 2 + SDP_MAX_LIST_ELEMS * 11 > (int)sizeof(buf))
            return FALSE;
        *p++ = (DATA_ELE_SEQ_DESC_TYPE << 3) | SDP_SIZE_IN_NEXT_BYTE;
        // Built one byte further on, so that the length can be put at p once it is known. At most
        // 33, it fits one byte.
        int len = build_protocol_list(p + 1, p_proto_list[i].num_elems, p_proto_list[i].list_elem);
        if (len < 0) return FALSE;
        *p = (UINT8)len;
        p += 1 + len;
    }
    return SDP_AddAttribute(handle, ATTR_ID_ADDITION_PROTO_DESC_LISTS, DATA_ELE_SEQ_DESC_TYPE,
                            (UINT32)(p - buf), buf);
}

BOOLEAN SDP_AddUuidSequence(UINT32 handle, UINT16 attr_id, UINT16 num_uuids, UINT16* p_uuids) {
    UINT8 buf[SDP_MAX_UUID_SEQ_IN_ATTR * 3];
    UINT8* p = buf;
    if (p_uuids == NULL) return FALSE;
    UINT16 n = num_uuids;
    // Surplus UUIDs are dropped with a warning, and the call still succeeds if the shortened list
    // can be stored.
    if (n > SDP_MAX_UUID_SEQ_IN_ATTR) {
        n = SDP_MAX_UUID_SEQ_IN_ATTR;
        SDP_TRACE_WARNING("SDP_AddUuidSequence - too long, add %d uuids of %d", n, num_uuids);
    }
    for (UINT16 i = 0; i < n; i++) p = put_uuid16(p, p_uuids[i]);
    return SDP_AddAttribute(handle, attr_id, DATA_ELE_SEQ_DESC_TYPE, (UINT32)(p - buf), buf);
}

// Builds a sequence from parallel arrays of types, lengths and values, which are copied as given,
// so integers must already be in big-endian order. If the elements exceed SDP_MAX_SEQ_LEN, the
// leading ones that fit are stored.
BOOLEAN SDP_AddSequence(UINT32 handle, UINT16 attr_id, UINT16 num_elem, UINT8 type[], UINT8 len[],
                        UINT8* p_val[]) {
    UINT8 buf[SDP_MAX_SEQ_LEN];
    UINT16 used = 0, i;
    if (type == NULL || len == NULL || p_val == NULL) return FALSE;
    for (i = 0; i < num_elem; i++) {
        UINT8 hdr[2];
        UINT16 hdr_len = 1;
        // Lengths 1, 2, 4, 8 and 16 have a size code of their own in the type byte; other lengths,
        // 0 included, follow in an extra byte. A 2-byte unsigned integer gets the header 09, a
        // 5-byte text 25 05.
        switch (len[i]) {
            case 1:
                hdr[0] = SDP_SIZE_1;
                break;
            case 2:
                hdr[0] = SDP_SIZE_2;
                break;
            case 4:
                hdr[0] = SDP_SIZE_4;
                break;
            case 8:
                hdr[0] = SDP_SIZE_8;
                break;
            case 16:
                hdr[0] = SDP_SIZE_16;
                break;
            default:
                hdr[0] = SDP_SIZE_IN_NEXT_BYTE;
                hdr[1] = len[i];
                hdr_len = 2;
                break;
        }
        hdr[0] |= (UINT8)(type[i] << 3);
        // Checked before copying, so the buffer holds only whole elements when the loop stops
        // early.
        if (used + hdr_len + len[i] > SDP_MAX_SEQ_LEN) break;
        if (len[i] && p_val[i] == NULL) return FALSE;
        memcpy(buf + used, hdr, hdr_len);
        if (len[i]) memcpy(buf + used + hdr_len, p_val[i], len[i]);
        used = (UINT16)(used + hdr_len + len[i]);
    }
    if (i < num_elem) {
        // Not even the first element fitted, so there is nothing to store. With num_elem 0 this
        // point is not reached, and an empty sequence is added.
        if (i == 0) {
            SDP_TRACE_ERROR("SDP_AddSequence - too long(attribute is not added)!!");
            return FALSE;
        }
        SDP_TRACE_WARNING("SDP_AddSequence - too long, add %d elements of %d", i, num_elem);
    }
    return SDP_AddAttribute(handle, attr_id, DATA_ELE_SEQ_DESC_TYPE, used, buf);
}

static BOOLEAN add_u16(UINT32 handle, UINT16 id, UINT16 v) {
    UINT8 b[2] = {(UINT8)(v >> 8), (UINT8)v};
    return SDP_AddAttribute(handle, id, UINT_DESC_TYPE, 2, b);
}

// An empty string adds no attribute and counts as success. One without a terminator in its 100
// bytes is refused. The terminator is stored too, so 99 characters take 100 bytes.
static BOOLEAN add_di_string(UINT32 handle, UINT16 id, UINT8 type, const char* s) {
    size_t n = strnlen(s, SDP_MAX_ATTR_LEN_DI);
    if (n == 0) return TRUE;
    if (n >= SDP_MAX_ATTR_LEN_DI) return FALSE;
    return SDP_AddAttribute(handle, id, type, (UINT32)(n + 1), (UINT8*)s);
}

// Registers a Device ID record. A primary one reuses the existing primary record, replacing its
// attributes in place; otherwise a new record is created.
UINT16 SDP_SetLocalDiRecord(tSDP_DI_RECORD* p_device_info, UINT32* p_handle) {
    if (p_device_info == NULL) return SDP_DI_ILLEGAL_PARAM;
    UINT32 handle = 0;
    if (p_device_info->primary_record == TRUE && sdp_cb.di_primary_handle) handle = sdp_cb.di_primary_handle;
    if (handle == 0) handle = SDP_CreateRecord();
    if (handle == 0) return SDP_DI_NO_RESOURCES;
    if (p_handle) *p_handle = handle;
    UINT16 svc = UUID_SERVCLASS_PNP_INFORMATION;
    // The chain stops at the first attribute that cannot be added.
    BOOLEAN ok =
        SDP_AddServiceClassIdList(handle, 1, &svc) &&
        add_u16(handle, ATTR_ID_SPECIFICATION_ID, DI_SPECIFICATION_ID) &&
        add_di_string(handle, ATTR_ID_CLIENT_EXE_URL, URL_DESC_TYPE, p_device_info->client_executable_url) &&
        add_di_string(handle, ATTR_ID_SERVICE_DESCRIPTION, TEXT_STR_DESC_TYPE,
                      p_device_info->service_description) &&
        add_di_string(handle, ATTR_ID_DOCUMENTATION_URL, URL_DESC_TYPE, p_device_info->documentation_url) &&
        add_u16(handle, ATTR_ID_VENDOR_ID, p_device_info->vendor) &&
        add_u16(handle, ATTR_ID_PRODUCT_ID, p_device_info->product) &&
        add_u16(handle, ATTR_ID_PRODUCT_VERSION, p_device_info->version);
    if (ok) {
        UINT8 primary = p_device_info->primary_record;
        ok = SDP_AddAttribute(handle, ATTR_ID_PRIMARY_RECORD, BOOLEAN_DESC_TYPE, 1, &primary) &&
             add_u16(handle, ATTR_ID_VENDOR_ID_SOURCE, p_device_info->vendor_id_source);
    }
    if (!ok) {
        // Removes the partly filled record, including a reused primary one, whose stored handle
        // SDP_DeleteRecord then clears. The handle cannot be 0 here, which would empty the table.
        SDP_DeleteRecord(handle);
        return SDP_DI_REG_FAILED;
    }
    if (p_device_info->primary_record == TRUE) sdp_cb.di_primary_handle = handle;
    return SDP_DI_REG_SVC_SUCCESS;
}

// Yields 0 both for a missing attribute and for one that is not 2 bytes long, so callers cannot
// tell either from a stored 0.
static UINT16 read_u16(tSDP_RECORD* p_rec, UINT16 id) {
    tSDP_ATTRIBUTE* a = sdp_db_find_attr_in_rec(p_rec, id, id);
    if (a == NULL || a->len != 2) return 0;
    return (UINT16)((a->value_ptr[0] << 8) | a->value_ptr[1]);
}

// Leaves out untouched when the attribute is missing; SDP_GetLocalDiRecord clears the structure
// first, so the string reads as empty. Longer values are cut to 99 bytes plus a terminator.
static void read_string(tSDP_RECORD* p_rec, UINT16 id, char* out) {
    tSDP_ATTRIBUTE* a = sdp_db_find_attr_in_rec(p_rec, id, id);
    if (a == NULL) return;
    UINT32 n = a->len < SDP_MAX_ATTR_LEN_DI - 1 ? a->len : SDP_MAX_ATTR_LEN_DI - 1;
    memcpy(out, a->value_ptr, n);
    out[n] = 0;
}

// *p_handle goes both ways: 0 asks for the primary record and is replaced by its handle, and it is
// set to 0 when no record is found. In that case p_device_info is left unchanged.
UINT16 SDP_GetLocalDiRecord(tSDP_DI_GET_RECORD* p_device_info, UINT32* p_handle) {
    if (p_device_info == NULL || p_handle == NULL) return SDP_DI_ILLEGAL_PARAM;
    if (*p_handle == 0) *p_handle = sdp_cb.di_primary_handle;
    tSDP_RECORD* p_rec = *p_handle ? sdp_db_find_record(*p_handle) : NULL;
    if (p_rec == NULL) {
        *p_handle = 0;
        return SDP_DI_NO_DI_RECORD;
    }
    memset(p_device_info, 0, sizeof(*p_device_info));
    p_device_info->spec_id = read_u16(p_rec, ATTR_ID_SPECIFICATION_ID);
    p_device_info->rec.vendor = read_u16(p_rec, ATTR_ID_VENDOR_ID);
    p_device_info->rec.product = read_u16(p_rec, ATTR_ID_PRODUCT_ID);
    p_device_info->rec.version = read_u16(p_rec, ATTR_ID_PRODUCT_VERSION);
    p_device_info->rec.vendor_id_source = read_u16(p_rec, ATTR_ID_VENDOR_ID_SOURCE);
    tSDP_ATTRIBUTE* a = sdp_db_find_attr_in_rec(p_rec, ATTR_ID_PRIMARY_RECORD, ATTR_ID_PRIMARY_RECORD);
    if (a && a->len >= 1) p_device_info->rec.primary_record = a->value_ptr[0];
    read_string(p_rec, ATTR_ID_CLIENT_EXE_URL, p_device_info->rec.client_executable_url);
    read_string(p_rec, ATTR_ID_SERVICE_DESCRIPTION, p_device_info->rec.service_description);
    read_string(p_rec, ATTR_ID_DOCUMENTATION_URL, p_device_info->rec.documentation_url);
    return SDP_DI_REG_SVC_SUCCESS;
}
