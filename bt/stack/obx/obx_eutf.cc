/* Unicode headers from UTF-8 text. The work buffer is sized in 32 bits: a text too long
 * for one header is refused instead of wrapping into a short buffer. */
#include <string.h>

#include "obx_int.h"
#include "utfc.h"

/* 0 when done, 1 when the text cannot be converted (no work buffer, too long), 2 when the
 * packet had no room */
static UINT8 obx_add_utf8(BT_HDR* p_pkt, UINT8 id, const char* p_text) {
    size_t units = strlen(p_text) + 1; /* UTF-8 never needs more units than bytes */
    if (units * 2 + 3 > 0xFFFF) return 1;
    UINT16* p_work = (UINT16*)GKI_getbuf((UINT16)(units * 2));
    if (p_work == NULL) return 1;
    UINT16 n = utfc_8_to_16(p_work, (UINT16)units, (const UINT8*)p_text);
    BOOLEAN ok = OBX_AddUnicodeHdr(p_pkt, id, p_work, n);
    GKI_freebuf(p_work);
    return ok ? 0 : 2;
}

BOOLEAN OBX_AddUtf8NameHdr(BT_HDR* p_pkt, const char* p_name) {
    if (p_name != NULL) {
        UINT8 r = obx_add_utf8(p_pkt, OBX_HI_NAME, p_name);
        if (r != 1) return r == 0;
    }
    return OBX_AddUnicodeHdr(p_pkt, OBX_HI_NAME, NULL, 0);
}

BOOLEAN OBX_AddUtf8DescrHdr(BT_HDR* p_pkt, const char* p_descr) {
    return p_descr != NULL && obx_add_utf8(p_pkt, OBX_HI_DESCRIPTION, p_descr) == 0;
}

BOOLEAN OBX_AddUtf8DestNameHdr(BT_HDR* p_pkt, const char* p_dest) {
    return p_dest != NULL && obx_add_utf8(p_pkt, OBX_HI_DEST_NAME, p_dest) == 0;
}
