/* DUN profile core: the walk of a search's records for a serial service. */
#include <string.h>

#include "dun_api.h"

// Returns 4, or 7 for fax, which fills the array. 0x0305 is asked for with every service, although
// DUN_AddRecord writes it only for dial-up and fax.
UINT16 dun_search_attrs(UINT16 uuid, UINT16 attrs[7]) {
    UINT16 n = 0;
    attrs[n++] = ATTR_ID_SERVICE_CLASS_ID_LIST;
    attrs[n++] = ATTR_ID_PROTOCOL_DESC_LIST;
    attrs[n++] = ATTR_ID_SERVICE_NAME;
    attrs[n++] = 0x0305;
    if (uuid == DUN_UUID_FAX) {
        attrs[n++] = 0x0302;
        attrs[n++] = 0x0303;
        attrs[n++] = 0x0304;
    }
    return n;
}

// An attribute the peer left out counts as false.
static BOOLEAN dun_bool_attr(tSDP_DISC_REC* p_rec, UINT16 attr) {
    tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(p_rec, attr);
    return a != NULL && a->attr_value.u8 != 0;
}

BOOLEAN dun_find_in_db(tSDP_DISCOVERY_DB* p_db, UINT16 uuid, tDUN_FOUND* p_found) {
    tSDP_DISC_REC* p_rec = NULL;
    tSDP_PROTOCOL_ELEM pe;
    // Passing the last record back in continues the search behind it, so a record without RFCOMM
    // is skipped.
    while ((p_rec = SDP_FindServiceInDb(p_db, uuid, p_rec)) != NULL) {
        memset(&pe, 0, sizeof(pe));
        if (!SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &pe)) continue;
        p_found->p_name = (char*)"";
        p_found->name_len = 0;
        tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(p_rec, ATTR_ID_SERVICE_NAME);
        if (a != NULL) {
            p_found->p_name = (char*)a->attr_value.array;
            // The low 12 bits are the length, the bits above them the type: (4 << 12) | 7 gives 7.
            // The bytes are not copied, and readers must go by name_len, not by a terminator.
            p_found->name_len = (UINT16)(a->attr_len_type & 0x0FFF);
        }
        UINT16 options = dun_bool_attr(p_rec, 0x0305) ? DUN_OPT_AUDIO : 0;
        if (uuid == DUN_UUID_FAX) {
            if (dun_bool_attr(p_rec, 0x0302)) options |= DUN_OPT_FAX_CLASS1;
            if (dun_bool_attr(p_rec, 0x0303)) options |= DUN_OPT_FAX_CLASS20;
            if (dun_bool_attr(p_rec, 0x0304)) options |= DUN_OPT_FAX_CLASS2;
        }
        p_found->options = options;
        // RFCOMM's first protocol parameter is the server channel.
        p_found->scn = (UINT8)pe.params[0];
        return TRUE;
    }
    return FALSE;
}
