/* The encoding and pixel size of an image from the first bytes of its file: JPEG frames
 * (SOF0..SOF15 but DHT, JPG and DAC) reached segment by segment, PNG's IHDR. */
#include <string.h>

#include "bta_bi_img.h"

static UINT16 be16(const UINT8* p) {
    return (UINT16)(p[0] << 8 | p[1]);
}

static BOOLEAN jpeg_size(const UINT8* p, UINT32 len, UINT16* w, UINT16* h) {
    UINT32 i = 2;
    while (i + 4 <= len) {
        if (p[i] != 0xFF) return FALSE;
        UINT8 m = p[i + 1];
        if (m == 0xFF) { /* fill byte */
            i++;
            continue;
        }
        if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) { /* no length */
            i += 2;
            continue;
        }
        if (m == 0xD9 || m == 0xDA) return FALSE; /* the image data before any frame */
        UINT16 seg = be16(p + i + 2);
        if (seg < 2) return FALSE;
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            if (seg < 7 || i + 2 + 7 > len) return FALSE;
            *h = be16(p + i + 5);
            *w = be16(p + i + 7);
            return *w != 0 && *h != 0;
        }
        i += 2 + (UINT32)seg;
    }
    return FALSE;
}

BOOLEAN bta_bi_image_info(const UINT8* p, UINT32 len, char* p_enc, UINT16 enc_len, UINT16* p_w, UINT16* p_h) {
    static const UINT8 png_sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    UINT16 w = 0, h = 0;
    const char* enc = NULL;
    if (p == NULL || enc_len == 0) return FALSE;
    if (len >= 4 && p[0] == 0xFF && p[1] == 0xD8) {
        if (!jpeg_size(p, len, &w, &h)) return FALSE;
        enc = "JPEG";
    } else if (len >= 24 && memcmp(p, png_sig, 8) == 0 && memcmp(p + 12, "IHDR", 4) == 0) {
        /* 32-bit sizes; the descriptor's pixel fields are 16-bit */
        if (p[16] || p[17] || p[20] || p[21]) return FALSE;
        w = be16(p + 18);
        h = be16(p + 22);
        if (w == 0 || h == 0) return FALSE;
        enc = "PNG";
    } else {
        return FALSE;
    }
    size_t n = strlen(enc);
    if (n >= enc_len) return FALSE;
    memcpy(p_enc, enc, n + 1);
    *p_w = w;
    *p_h = h;
    return TRUE;
}
