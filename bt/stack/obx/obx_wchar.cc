/* Byte-to-unit widening and narrowing for headers that carry plain ASCII as UTF-16. */
#include "obx_int.h"

UINT16 OBX_CharToWchar(UINT16* w_str, const char* a_str, UINT16 w_size) {
    if (w_str == NULL || a_str == NULL) return 0;
    if (w_size == 0) return 1;
    UINT32 i = 0;
    while (i < w_size) {
        w_str[i] = (UINT8)a_str[i];
        if (a_str[i] == 0) return (UINT16)(i + 1);
        i++;
    }
    return (UINT16)(w_size + 1);
}

void OBX_WcharToChar(char* a_str, const UINT16* w_str, UINT16 a_size) {
    if (a_str == NULL || w_str == NULL) return;
    for (UINT32 i = 0; i < a_size; i++) {
        if (w_str[i] >= 256) {
            if (a_size) a_str[0] = 0;
            return;
        }
        a_str[i] = (char)w_str[i];
        if (w_str[i] == 0) return;
    }
}
