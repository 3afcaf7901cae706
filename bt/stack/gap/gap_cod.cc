/* Class-of-device arithmetic: the three bytes, as the device manager keeps them, are the
 * high service byte, service bits 15-13 with the major class, and the minor class with the
 * format bits. */
#include <string.h>

#include "gap_api.h"

BOOLEAN gap_cod_update(const UINT8* cur, const tGAP_COD* p_cod, UINT8 cmd, UINT8* out) {
    if (cur == NULL || p_cod == NULL || out == NULL) return FALSE;
    UINT8 b[3];
    memcpy(b, cur, 3);
    UINT8 svc_hi = (UINT8)(p_cod->service >> 8), svc_lo = (UINT8)(p_cod->service & 0xE0);
    auto set_major_minor = [&]() {
        b[2] = (UINT8)(p_cod->minor & 0xFC); /* format bits written as zero */
        b[1] = (UINT8)((b[1] & 0xE0) | (p_cod->major & 0x1F));
    };
    auto add_service = [&]() {
        b[0] |= svc_hi;
        b[1] |= svc_lo;
    };
    switch (cmd) {
        case GAP_SET_MAJOR_MINOR:
            set_major_minor();
            break;
        case GAP_SET_SERVICE_CLASS:
            add_service();
            break;
        case GAP_CLR_SERVICE_CLASS:
            b[0] &= (UINT8)~svc_hi;
            b[1] &= (UINT8)~svc_lo;
            break;
        case GAP_SET_COD_ALL:
            set_major_minor();
            add_service();
            break;
        case GAP_INIT_COD:
            b[2] = (UINT8)(p_cod->minor & 0xFC); /* format bits written as zero */
            b[1] = (UINT8)(svc_lo | (p_cod->major & 0x1F));
            b[0] = svc_hi;
            break;
        default:
            return FALSE;
    }
    memcpy(out, b, 3);
    return TRUE;
}
