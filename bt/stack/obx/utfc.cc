/* UTF-16 <-> UTF-8. Surrogates are paired on the way out of UTF-16; a sequence that does
 * not fit is never written in part. */
#include "utfc.h"

UINT16 utfc_16_to_8(UINT8* p_utf8, UINT16 dest_size, const UINT16* p_ucs2, UINT16 src_len) {
    if (dest_size == 0) {
        /* nothing fits, not even the NUL the caller may read */
        return 0;
    }
    UINT32 limit = (UINT32)dest_size - 1;
    UINT32 out = 0;
    UINT32 i = 0;
    while (i < src_len) {
        UINT32 cp = p_ucs2[i++];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i >= src_len) break;
            UINT32 lo = p_ucs2[i];
            if (lo < 0xDC00 || lo > 0xDFFF) {
                i++; /* the pair is broken: both go */
                continue;
            }
            i++;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        if (cp == 0) break;
        UINT32 n = cp <= 0x7F ? 1 : cp <= 0x7FF ? 2 : cp <= 0xFFFF ? 3 : 4;
        if (out + n > limit) break;
        switch (n) {
            case 1:
                p_utf8[out] = (UINT8)cp;
                break;
            case 2:
                p_utf8[out] = (UINT8)(0xC0 | (cp >> 6));
                p_utf8[out + 1] = (UINT8)(0x80 | (cp & 0x3F));
                break;
            case 3:
                p_utf8[out] = (UINT8)(0xE0 | (cp >> 12));
                p_utf8[out + 1] = (UINT8)(0x80 | ((cp >> 6) & 0x3F));
                p_utf8[out + 2] = (UINT8)(0x80 | (cp & 0x3F));
                break;
            default:
                p_utf8[out] = (UINT8)(0xF0 | (cp >> 18));
                p_utf8[out + 1] = (UINT8)(0x80 | ((cp >> 12) & 0x3F));
                p_utf8[out + 2] = (UINT8)(0x80 | ((cp >> 6) & 0x3F));
                p_utf8[out + 3] = (UINT8)(0x80 | (cp & 0x3F));
                break;
        }
        out += n;
    }
    p_utf8[out] = 0;
    return (UINT16)out;
}

UINT16 utfc_8_to_16(UINT16* p_ucs2, UINT16 dest_size, const UINT8* p_utf8) {
    static const UINT32 offsets[5] = {0, 0, 0x3080, 0xE2080, 0x3C82080};
    if (dest_size == 0) return 0;
    UINT32 limit = (UINT32)dest_size - 1;
    UINT32 out = 0;
    const UINT8* p = p_utf8;
    while (*p != 0) {
        UINT8 top = (UINT8)(*p >> 4);
        UINT32 n;
        if (top <= 0x7)
            n = 1;
        else if (top <= 0xB) {
            p++; /* a stray continuation byte */
            continue;
        } else if (top <= 0xD)
            n = 2;
        else if (top == 0xE)
            n = 3;
        else
            n = 4;
        /* the whole sequence must lie before the NUL */
        UINT32 k;
        for (k = 1; k < n && p[k] != 0; k++) {
        }
        if (k < n) break;
        UINT32 v = 0;
        for (k = 0; k < n; k++) v = (v << 6) + p[k];
        v -= offsets[n];
        p += n;
        if ((v >= 0xD800 && v <= 0xDFFF) || v >= 0x10FFFF) continue;
        if (v <= 0xFFFF) {
            if (out + 1 > limit) break;
            p_ucs2[out++] = (UINT16)v;
        } else {
            if (out + 2 > limit) break;
            v -= 0x10000;
            p_ucs2[out++] = (UINT16)(0xD800 + (v >> 10));
            p_ucs2[out++] = (UINT16)(0xDC00 + (v & 0x3FF));
        }
    }
    p_ucs2[out] = 0;
    return (UINT16)(out + 1);
}
