// The recorded stand-in for SDP's record and search interface (see sdp_api_edge.h).
#include "sdp_api_edge.h"

#include <stdarg.h>
#include <stdio.h>

#include "edge_calls.h"

namespace bt_edge {

// Stands in for SDP by keeping everything in one shared struct, `sdp_api`, that the test both
// reads and sets up. A call that fills a record notes its values up to three ways: in fields
// shared by all records, as a text line under the handle, and as encoded bytes under the handle.
// The two kept by handle need a record that exists, so SDP_CreateRecord comes first. On the search
// side SDP_InitDiscoveryDb notes what is wanted, a search request stores its callback without
// running it, and the find calls answer from the records and maps the test supplied.
SdpApiRecord sdp_api;

void sdp_api_reset() {
    // Assigning a default-built struct also restarts the handles and drops a stored search
    // callback. The discovery records in `db` are plain pointers, so they are forgotten here, not
    // freed.
    sdp_api = SdpApiRecord();
}

}  // namespace bt_edge

using bt_edge::sdp_api;

// a data element's size field: two bytes, or the size in the next byte
static const UINT8 kTwoBytes = 1, kSizeInNextByte = 5;

// the attribute in the record's stored form, where the record exists
static void keep(UINT32 handle, UINT16 attr_id, UINT8 type, const UINT8* p, size_t len) {
    auto r = sdp_api.records.find(handle);
    // An unknown handle is passed over silently; the caller still returns what the test set.
    if (r == sdp_api.records.end()) return;
    std::vector<UINT8> v{type};
    v.insert(v.end(), p, p + len);
    r->second[attr_id] = v;
}
// one line of a record's calls, where the record was created and not deleted
static void line(UINT32 handle, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
static void line(UINT32 handle, const char* fmt, ...) {
    auto r = sdp_api.lines.find(handle);
    if (r == sdp_api.lines.end()) return;
    // Longer lines are cut to 127 characters and the terminator.
    char b[128];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(b, sizeof(b), fmt, ap);
    va_end(ap);
    r->second.push_back(b);
}
// UUID-16s as a data element sequence of UUID elements
static std::vector<UINT8> uuid_seq(UINT16 num, const UINT16* p) {
    std::vector<UINT8> b;
    for (UINT16 i = 0; i < num; i++) {
        // An element's header byte has the type in its upper five bits and the size index in the
        // lower three: UUID 0x1002 becomes 19 10 02.
        b.push_back((UINT8)((UUID_DESC_TYPE << 3) | kTwoBytes));
        b.push_back((UINT8)(p[i] >> 8));
        b.push_back((UINT8)p[i]);
    }
    return b;
}

UINT32 SDP_CreateRecord(void) {
    UINT32 h = sdp_api.next_record++;
    // Indexing the maps creates the empty entries. Both are needed, since keep() and line() ignore
    // a handle they can't find.
    sdp_api.records[h];
    sdp_api.lines[h];
    return h;
}

BOOLEAN SDP_AddProtocolList(UINT32 handle, UINT16 num, tSDP_PROTOCOL_ELEM* p) {
    // Noted before any lookup of the handle, so the channel is recorded even for a record that
    // doesn't exist.
    if (num == 2) sdp_api.proto_scn.push_back((UINT8)p[1].params[0]);
    line(handle, "protocols %04x %04x:%d", num > 0 ? p[0].protocol_uuid : 0, num > 1 ? p[1].protocol_uuid : 0,
         num > 1 ? p[1].params[0] : 0);
    // each layer a sequence of its UUID and parameters (RFCOMM's channel one byte, others two)
    std::vector<UINT8> list;
    for (UINT16 i = 0; i < num; i++) {
        std::vector<UINT8> e = uuid_seq(1, &p[i].protocol_uuid);
        for (UINT16 k = 0; k < p[i].num_params; k++) {
            if (p[i].protocol_uuid == UUID_PROTOCOL_RFCOMM) {
                e.insert(e.end(), {(UINT8)(UINT_DESC_TYPE << 3), (UINT8)p[i].params[k]});
            } else {
                e.insert(e.end(), {(UINT8)((UINT_DESC_TYPE << 3) | kTwoBytes), (UINT8)(p[i].params[k] >> 8),
                                   (UINT8)p[i].params[k]});
            }
        }
        // L2CAP (0x0100) without parameters, then RFCOMM (0x0003) on channel 1, gives 35 03 19 01
        // 00 35 05 19 00 03 08 01. The outer sequence gets no size byte, only the type byte that
        // keep() puts in front.
        list.insert(list.end(), {(UINT8)((DATA_ELE_SEQ_DESC_TYPE << 3) | kSizeInNextByte), (UINT8)e.size()});
        list.insert(list.end(), e.begin(), e.end());
    }
    keep(handle, ATTR_ID_PROTOCOL_DESC_LIST, DATA_ELE_SEQ_DESC_TYPE, list.data(), list.size());
    // The answer is independent of the recording: with `add_ok` false the attribute has still been
    // stored. The other add calls do the same.
    return sdp_api.add_ok;
}
BOOLEAN SDP_AddServiceClassIdList(UINT32 handle, UINT16 num, UINT16* p) {
    sdp_api.classes.assign(p, p + num);
    line(handle, "classes %04x %04x", num > 0 ? p[0] : 0, num > 1 ? p[1] : 0);
    std::vector<UINT8> seq = uuid_seq(num, p);
    keep(handle, ATTR_ID_SERVICE_CLASS_ID_LIST, DATA_ELE_SEQ_DESC_TYPE, seq.data(), seq.size());
    return sdp_api.add_ok;
}
BOOLEAN SDP_AddProfileDescriptorList(UINT32 handle, UINT16 uuid, UINT16 version) {
    sdp_api.profile = uuid;
    sdp_api.profile_version = version;
    line(handle, "profile %04x %04x", uuid, version);
    // The 6 counts the two three-byte elements that follow, UUID and version. Profile 0x111e
    // version 0x0105 is stored as 35 06 19 11 1e 09 01 05, after the type byte.
    const UINT8 seq[] = {(UINT8)((DATA_ELE_SEQ_DESC_TYPE << 3) | kSizeInNextByte),
                         6,
                         (UINT8)((UUID_DESC_TYPE << 3) | kTwoBytes),
                         (UINT8)(uuid >> 8),
                         (UINT8)uuid,
                         (UINT8)((UINT_DESC_TYPE << 3) | kTwoBytes),
                         (UINT8)(version >> 8),
                         (UINT8)version};
    keep(handle, ATTR_ID_BT_PROFILE_DESC_LIST, DATA_ELE_SEQ_DESC_TYPE, seq, sizeof seq);
    return sdp_api.add_ok;
}
BOOLEAN SDP_AddLanguageBaseAttrIDList(UINT32 handle, UINT16 lang, UINT16 char_enc, UINT16 base_id) {
    // The three values lie directly in the outer sequence, with no inner sequence around them,
    // nine bytes in all.
    const UINT8 u16 = (UINT8)((UINT_DESC_TYPE << 3) | kTwoBytes);
    const UINT8 seq[] = {u16, (UINT8)(lang >> 8),     (UINT8)lang,
                         u16, (UINT8)(char_enc >> 8), (UINT8)char_enc,
                         u16, (UINT8)(base_id >> 8),  (UINT8)base_id};
    keep(handle, ATTR_ID_LANGUAGE_BASE_ATTR_ID_LIST, DATA_ELE_SEQ_DESC_TYPE, seq, sizeof seq);
    return sdp_api.add_ok;
}
BOOLEAN SDP_AddAttribute(UINT32 handle, UINT16 attr_id, UINT8 type, UINT32 len, UINT8* p_val) {
    sdp_api.attr_adds++;
    // text as it is, other values in hex
    auto r = sdp_api.lines.find(handle);
    // Built here and not through line(), whose fixed buffer would cut a long value. Text is
    // appended by its length, so it needs no terminator.
    if (r != sdp_api.lines.end()) {
        char b[32];
        snprintf(b, sizeof(b), "attr %04x type %d:", attr_id, type);
        std::string s = b;
        if (type == TEXT_STR_DESC_TYPE) {
            s.append((const char*)p_val, len);
        } else {
            for (UINT32 i = 0; i < len; i++) {
                snprintf(b, sizeof(b), "%02x", p_val[i]);
                s += b;
            }
        }
        r->second.push_back(s);
    }
    // Keyed by attribute id alone: when two records add the same attribute, the later value
    // replaces the earlier one here, while `records` keeps both.
    sdp_api.attrs[attr_id].assign(p_val, p_val + len);
    keep(handle, attr_id, type, p_val, len);
    return sdp_api.add_ok;
}
BOOLEAN SDP_AddUuidSequence(UINT32 handle, UINT16 attr_id, UINT16 num, UINT16* p) {
    line(handle, "uuids %04x %04x", attr_id, num > 0 ? p[0] : 0);
    std::vector<UINT8> v;
    for (UINT16 i = 0; i < num; i++) {
        // `attrs` gets the bare big-endian UUIDs, 10 02 for 0x1002, whereas the stored record gets
        // them with element headers.
        v.push_back((UINT8)(p[i] >> 8));
        v.push_back((UINT8)p[i]);
    }
    sdp_api.attrs[attr_id] = v;
    std::vector<UINT8> seq = uuid_seq(num, p);
    keep(handle, attr_id, DATA_ELE_SEQ_DESC_TYPE, seq.data(), seq.size());
    return sdp_api.add_ok;
}
BOOLEAN SDP_DeleteRecord(UINT32 handle) {
    bt_edge::log_call("sdp_delete %x", handle);
    // Noted for unknown handles too, and a repeated delete is listed again. The fields not kept by
    // handle stay as they were.
    sdp_api.deleted.push_back(handle);
    sdp_api.records.erase(handle);
    sdp_api.lines.erase(handle);
    return TRUE;
}
BOOLEAN SDP_DeleteAttribute(UINT32 handle, UINT16 attr_id) {
    auto r = sdp_api.records.find(handle);
    if (r == sdp_api.records.end()) return FALSE;
    // TRUE means the record exists, even if it never had this attribute. Its text lines are left
    // alone.
    r->second.erase(attr_id);
    return TRUE;
}
// a record that exists reads back as an empty one (no bytes)
INT32 SDP_ReadRecord(UINT32 handle, UINT8* p_data, INT32* p_data_len) {
    if (!sdp_api.records.count(handle) || p_data == NULL || p_data_len == NULL) return -1;
    *p_data_len = 0;
    return 0;
}
BOOLEAN SDP_InitDiscoveryDb(tSDP_DISCOVERY_DB*, UINT32, UINT16 num_uuid, tSDP_UUID* p_uuids, UINT16 num_attr,
                            UINT16* p_attrs) {
    // The lists are replaced even when the answer is going to be FALSE. UUIDs of other lengths are
    // left out.
    sdp_api.search_uuids.clear();
    for (UINT16 i = 0; p_uuids && i < num_uuid; i++)
        if (p_uuids[i].len == LEN_UUID_16) sdp_api.search_uuids.push_back(p_uuids[i].uu.uuid16);
    if (p_attrs)
        sdp_api.search_attrs.assign(p_attrs, p_attrs + num_attr);
    else
        sdp_api.search_attrs.clear();
    return sdp_api.search_ok;
}
static BOOLEAN search(tSDP_DISC_CMPL_CB* p_cb) {
    // Refused searches are counted and logged as well, but leave the previously stored callback in
    // place.
    sdp_api.searches++;
    bt_edge::log_call("sdp_search %04x", sdp_api.search_uuids.empty() ? 0 : sdp_api.search_uuids[0]);
    if (!sdp_api.search_ok) return FALSE;
    sdp_api.search_cb = p_cb;
    return TRUE;
}
BOOLEAN SDP_ServiceSearchRequest(BD_ADDR, tSDP_DISCOVERY_DB*, tSDP_DISC_CMPL_CB* p_cb) {
    return search(p_cb);
}
BOOLEAN SDP_ServiceSearchAttributeRequest(BD_ADDR, tSDP_DISCOVERY_DB*, tSDP_DISC_CMPL_CB* p_cb) {
    return search(p_cb);
}
BOOLEAN SDP_CancelServiceSearch(tSDP_DISCOVERY_DB*) {
    // The stored callback stays, so the test can still run it after a cancel.
    sdp_api.cancels++;
    return sdp_api.cancel_ok;
}
tSDP_DISC_REC* SDP_FindServiceInDb(tSDP_DISCOVERY_DB*, UINT16 uuid, tSDP_DISC_REC* p_start) {
    auto& db = sdp_api.db;
    size_t i = 0;
    if (p_start != NULL) {
        while (i < db.size() && db[i] != p_start) i++;
        // Steps past the record found last: with three records and the second as `p_start`, the
        // scan resumes at index 2. A `p_start` not in the list puts the index beyond the end, and
        // the result is NULL.
        i++;
    }
    for (; i < db.size(); i++) {
        auto s = sdp_api.service.find(db[i]);
        // A record with no service given matches whatever UUID is asked for.
        if (s == sdp_api.service.end() || s->second == uuid) return db[i];
    }
    return NULL;
}
BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC* p_rec, UINT16 layer_uuid, tSDP_PROTOCOL_ELEM* p_elem) {
    auto it = sdp_api.rfcomm.find(p_rec);
    if (layer_uuid != UUID_PROTOCOL_RFCOMM || it == sdp_api.rfcomm.end()) return FALSE;
    p_elem->protocol_uuid = UUID_PROTOCOL_RFCOMM;
    p_elem->num_params = 1;
    p_elem->params[0] = it->second;
    return TRUE;
}
BOOLEAN SDP_FindAddProtoListsElemInRec(tSDP_DISC_REC*, UINT16, tSDP_PROTOCOL_ELEM*) {
    return FALSE;
}
tSDP_DISC_ATTR* SDP_FindAttributeInRec(tSDP_DISC_REC* p_rec, UINT16 attr_id) {
    // Walks the record's own attribute chain, not the maps in `sdp_api`, so the test has to link
    // the attributes into the record.
    for (tSDP_DISC_ATTR* a = p_rec ? p_rec->p_first_attr : NULL; a; a = a->p_next_attr)
        if (a->attr_id == attr_id) return a;
    return NULL;
}
BOOLEAN SDP_FindProfileVersionInRec(tSDP_DISC_REC* p_rec, UINT16, UINT16* p_version) {
    // The profile UUID asked for is ignored; a record has one version for all profiles.
    auto it = sdp_api.version.find(p_rec);
    if (it == sdp_api.version.end()) return FALSE;
    *p_version = it->second;
    return TRUE;
}
UINT16 SDP_GetLocalDiRecord(tSDP_DI_GET_RECORD* p_device_info, UINT32* p_handle) {
    if (!sdp_api.di_exists) return SDP_DI_NO_DI_RECORD;
    // Only `records` gets an entry, not `lines`: attributes added under this handle are stored but
    // leave no text line.
    sdp_api.records[sdp_api.di_handle];  // a record of the database like any other
    p_device_info->rec = sdp_api.di;
    *p_handle = sdp_api.di_handle;
    return SDP_SUCCESS;
}
UINT16 SDP_SetLocalDiRecord(tSDP_DI_RECORD* p_device_info, UINT32* p_handle) {
    sdp_api.di_sets++;
    // A refusal leaves an earlier Device ID record as it was, though the attempt is counted.
    if (!sdp_api.di_set_ok) return SDP_DI_REG_FAILED;
    sdp_api.di = *p_device_info;
    sdp_api.di_exists = true;
    sdp_api.records[sdp_api.di_handle];
    *p_handle = sdp_api.di_handle;
    return SDP_SUCCESS;
}
