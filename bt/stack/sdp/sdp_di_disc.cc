/* The client side of Device ID: discovering a peer's Device ID records and reading them
 * out of the discovery database. */
#include <string.h>

#include "sdp_int.h"

#define UUID_SERVCLASS_PNP_INFORMATION 0x1200

// Success means only that the request was started; p_cb is passed on with it. Preparing the
// database clears all len bytes, so results of an earlier discovery are lost. The UUID is the one
// filter set, with no attribute filter.
UINT16 SDP_DiDiscover(BD_ADDR remote_device, tSDP_DISCOVERY_DB* p_db, UINT32 len, tSDP_DISC_CMPL_CB* p_cb) {
    tSDP_UUID u;
    memset(&u, 0, sizeof u);
    u.len = 2;
    u.uu.uuid16 = UUID_SERVCLASS_PNP_INFORMATION;
    if (!SDP_InitDiscoveryDb(p_db, len, 1, &u, 0, NULL)) return SDP_DI_DISC_FAILED;
    if (!SDP_ServiceSearchRequest(remote_device, p_db, p_cb)) return SDP_DI_DISC_FAILED;
    return SDP_SUCCESS;
}

UINT8 SDP_GetNumDiRecords(tSDP_DISCOVERY_DB* p_db) {
    UINT8 n = 0;
    // r is both the last match and the place to resume from, so each record is counted once. The
    // count stays at 255 rather than wrapping to 0.
    for (tSDP_DISC_REC* r = NULL; (r = SDP_FindServiceInDb(p_db, UUID_SERVCLASS_PNP_INFORMATION, r)) != NULL;)
        if (n < 0xFF) n++;
    return n;
}

/* a text attribute, cut to what the record holds and always terminated */
static void sdp_di_text(tSDP_DISC_REC* rec, UINT16 id, char* out) {
    // Terminating first leaves an empty string when the attribute is absent or of another type.
    out[0] = 0;
    tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(rec, id);
    if (a == NULL) return;
    UINT16 type = SDP_DISC_ATTR_TYPE(a->attr_len_type);
    if (type != TEXT_STR_DESC_TYPE && type != URL_DESC_TYPE) return;
    size_t n = SDP_DISC_ATTR_LEN(a->attr_len_type);
    if (n > SDP_MAX_ATTR_LEN_DI - 1) n = SDP_MAX_ATTR_LEN_DI - 1;
    memcpy(out, a->attr_value.array, n);
    out[n] = 0;
}

// On FALSE, out is left untouched, so the caller's zeroed field stays 0.
static BOOLEAN sdp_di_u16(tSDP_DISC_REC* rec, UINT16 id, UINT16* out) {
    tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(rec, id);
    if (a == NULL || SDP_DISC_ATTR_TYPE(a->attr_len_type) != UINT_DESC_TYPE ||
        SDP_DISC_ATTR_LEN(a->attr_len_type) != 2)
        return FALSE;
    *out = a->attr_value.u16;
    return TRUE;
}

// The index counts from 1: with two records, 2 returns the second and 3 runs off the end. Index 0
// skips the loop and also reports no record.
UINT16 SDP_GetDiRecord(UINT8 get_record_index, tSDP_DI_GET_RECORD* p_device_info, tSDP_DISCOVERY_DB* p_db) {
    tSDP_DISC_REC* rec = NULL;
    for (UINT8 i = 0; i < get_record_index; i++) {
        rec = SDP_FindServiceInDb(p_db, UUID_SERVCLASS_PNP_INFORMATION, rec);
        if (rec == NULL) return SDP_DI_NO_DI_RECORD;
    }
    if (rec == NULL || p_device_info == NULL) return SDP_DI_NO_DI_RECORD;
    memset(p_device_info, 0, sizeof *p_device_info);
    tSDP_DI_RECORD* d = &p_device_info->rec;
    sdp_di_text(rec, 0x000B, d->client_executable_url);
    sdp_di_text(rec, 0x0101, d->service_description);
    sdp_di_text(rec, 0x000A, d->documentation_url);
    BOOLEAN ok = sdp_di_u16(rec, 0x0200, &p_device_info->spec_id);
    // The read stands left of && so that it runs even after an earlier field failed.
    ok = sdp_di_u16(rec, 0x0201, &d->vendor) && ok;
    ok = sdp_di_u16(rec, 0x0205, &d->vendor_id_source) && ok;
    ok = sdp_di_u16(rec, 0x0202, &d->product) && ok;
    ok = sdp_di_u16(rec, 0x0203, &d->version) && ok;
    tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(rec, 0x0204);
    if (a && SDP_DISC_ATTR_TYPE(a->attr_len_type) == BOOLEAN_DESC_TYPE)
        d->primary_record = a->attr_value.u8 ? TRUE : FALSE;
    else
        ok = FALSE;
    // Missing texts don't affect the result. On the error return, the fields that were found are
    // still filled in.
    return ok ? SDP_SUCCESS : SDP_ERR_ATTR_NOT_PRESENT;
}
