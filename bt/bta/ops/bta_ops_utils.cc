/* Object push server helpers: object formats and text comparison. */
#include <ctype.h>
#include <string.h>

#include "bta_ops_int.h"

int bta_ops_stricmp(const char* a, const char* b) {
    if (strlen(a) != strlen(b)) return 1;
    for (; *a; a++, b++)
        if (tolower((unsigned char)*a) != tolower((unsigned char)*b)) return 1;
    return 0;
}

UINT8 bta_ops_fmt_supported(const char* p_name, UINT8 formats) {
    static const char* const ext[] = {"vcf", "vcd", "vcs", "ics", "vnt", "vmg"};
    const char* dot = p_name ? strrchr(p_name, '.') : NULL;
    if (dot != NULL) {
        for (int i = 0; i < 6; i++)
            if (bta_ops_stricmp(dot + 1, ext[i]) == 0) return (formats & (1 << i)) ? (UINT8)(i + 1) : 0;
    }
    return (formats & BTA_OP_ANY_MASK) ? BTA_OP_OTHER_FMT : 0;
}

const char* bta_ops_fmt_2_string(UINT8 format) {
    switch (format) {
        case 1:
            return "vCard 2.1";
        case 2:
            return "vCard 3.0";
        case 3:
            return "vCal 1.0";
        case 4:
            return "vCal 2.0";
        case 5:
            return "vNote";
        case 6:
            return "vMessage";
        case 0xFF:
            return "Other";
        default:
            return "Not supported";
    }
}

void bta_ops_discard_data(UINT16 event, tBTA_OPS_DATA* p_data) {
    if (event >= BTA_OPS_OBX_CONN_EVT && event <= BTA_OPS_OBX_GET_EVT && p_data->obx_evt.p_pkt) {
        GKI_freebuf(p_data->obx_evt.p_pkt);
        p_data->obx_evt.p_pkt = NULL;
    }
}
