/* The data gateway's walk of a discovery's records: the peer's server channel of a service. */
#include <string.h>

#include "bta_dg_int.h"

/* does a record's service name (0x0100) equal the wanted one? */
static BOOLEAN bta_dg_name_fits(tSDP_DISC_REC* p_rec, const char* p_want) {
    if (p_want[0] == 0) return TRUE;
    tSDP_DISC_ATTR* p_attr = SDP_FindAttributeInRec(p_rec, ATTR_ID_SERVICE_NAME);
    if (p_attr == NULL) return FALSE;
    size_t len = SDP_DISC_ATTR_LEN(p_attr->attr_len_type);
    const char* p_val = (const char*)p_attr->attr_value.array;
    while (len > 0 && p_val[len - 1] == 0) len--; /* a peer may count the terminator */
    return len == strlen(p_want) && memcmp(p_val, p_want, len) == 0;
}

BOOLEAN bta_dg_find_scn(tSDP_DISCOVERY_DB* p_db, UINT16 uuid, const char* p_want, UINT8* p_scn) {
    tSDP_DISC_REC* p_rec = NULL;
    while ((p_rec = SDP_FindServiceInDb(p_db, uuid, p_rec)) != NULL) {
        tSDP_PROTOCOL_ELEM pe;
        if (!SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &pe) || pe.num_params < 1) continue;
        if (!bta_dg_name_fits(p_rec, p_want)) continue;
        *p_scn = (UINT8)pe.params[0];
        return TRUE;
    }
    return FALSE;
}
