/* Text and hex conversions used by the configuration readers, the command line, the
 * bring-up and the decoders. No input is validated beyond what each call states. */
#include "scru.h"

#include <stdio.h>
#include <string.h>

#include "gki.h"
#include "platform/platform.h"

// Converts between hex text and bytes, expands escapes in strings, and writes hex dumps to the
// log. Text is read through scru_digit, which takes 55 off a letter's upper-case code ('A' is 65,
// so 10) and does not reject other characters; the escape parser therefore tests with is_hex
// first. Output goes the other way through the two digit tables.
static UINT8 scru_digit(char c) {
    if (c >= '0' && c <= '9') return (UINT8)(c - '0');
    char u = (c >= 'a' && c <= 'z') ? (char)(c - 32) : c;
    return (UINT8)(u - 55);
}

static const char hex_upper[] = "0123456789ABCDEF";
static const char hex_lower[] = "0123456789abcdef";

// Reads hex without a prefix, so "10" gives 16. Each digit shifts the value by four bits and the
// width then keeps the low bytes: "123" at width 1 gives 0x23. NULL and empty text give 0; a width
// other than 1, 2 or 4 leaves p_out untouched.
void scru_ascii_2_uint(const char* p_ascii, UINT8 width, void* p_out) {
    UINT32 v = 0;
    if (p_ascii != NULL)
        for (const char* c = p_ascii; *c; c++) v = (v << 4) | scru_digit(*c);
    switch (width) {
        case 1: {
            UINT8 b = (UINT8)v;
            // memcpy writes exactly width bytes and needs no alignment of p_out.
            memcpy(p_out, &b, 1);
            break;
        }
        case 2: {
            UINT16 w = (UINT16)v;
            memcpy(p_out, &w, 2);
            break;
        }
        case 4:
            memcpy(p_out, &v, 4);
            break;
        default:
            break;
    }
}

// Reads exactly 2 * n characters without looking for a terminator, so an address needs 12 and a
// device class 6. Bytes keep the order of the text.
static void scru_ascii_2_bytes(const char* p, UINT8* out, int n) {
    for (int i = 0; i < n; i++)
        out[i] = (UINT8)((scru_digit(p[2 * i]) << 4) | (scru_digit(p[2 * i + 1]) & 0x0F));
}

void scru_ascii_2_bdaddr(const char* p_ascii, UINT8* p_bd) {
    scru_ascii_2_bytes(p_ascii, p_bd, BD_ADDR_LEN);
}

void scru_ascii_2_dev_class(const char* p_ascii, UINT8* p_dc) {
    scru_ascii_2_bytes(p_ascii, p_dc, DEV_CLASS_LEN);
}

// p_ascii needs 13 characters: 12 digits and the terminator.
void scru_bdaddr_2_ascii(const UINT8* p_bd, char* p_ascii) {
    scru_hex_2_ascii(p_bd, BD_ADDR_LEN, p_ascii);
}

// len is the room in p_hex in bytes, and the result is how many were written. Conversion stops at
// the end of the text or when the room is used up.
int scru_ascii_2_hex(const char* p_ascii, int len, UINT8* p_hex) {
    if (p_ascii == NULL || *p_ascii == '\0' || len <= 0) return 0;
    int n = 0;
    const char* c = p_ascii;
    while (n < len && *c) {
        UINT8 hi = scru_digit(c[0]);
        // An odd last digit becomes the high half of its byte, so "abc" gives AB C0. Stopping here
        // also keeps c += 2 from stepping over the terminator.
        if (c[1] == '\0') {
            p_hex[n++] = (UINT8)(hi << 4);
            break;
        }
        p_hex[n++] = (UINT8)((hi << 4) | (scru_digit(c[1]) & 0x0F));
        c += 2;
    }
    return n;
}

// p_ascii needs 2 * len + 1 characters.
void scru_hex_2_ascii(const UINT8* p_hex, int len, char* p_ascii) {
    int i;
    for (i = 0; i < len; i++) {
        p_ascii[2 * i] = hex_upper[p_hex[i] >> 4];
        p_ascii[2 * i + 1] = hex_upper[p_hex[i] & 0x0F];
    }
    // A zero or negative len gives an empty string.
    p_ascii[2 * (len > 0 ? len : 0)] = '\0';
}

// Needs 4 * len + 1 characters. scru_translate_and_copy_string turns this form back into the same
// bytes.
void scru_hex_2_string(const UINT8* p_hex, int len, char* p_ascii) {
    int i;
    for (i = 0; i < len; i++) {
        p_ascii[4 * i] = '\\';
        p_ascii[4 * i + 1] = 'x';
        p_ascii[4 * i + 2] = hex_upper[p_hex[i] >> 4];
        p_ascii[4 * i + 3] = hex_upper[p_hex[i] & 0x0F];
    }
    p_ascii[4 * (len > 0 ? len : 0)] = '\0';
}

static BOOLEAN is_dec(char c) {
    return c >= '0' && c <= '9';
}
static BOOLEAN is_hex(char c) {
    return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Returns the bytes written, including a terminator, which is added only if some character was
// copied as text: "\x41" gives 1 byte, "A\x41" gives 3. The output never exceeds the input's
// length plus one.
int scru_translate_and_copy_string(const char* p_in, char* p_out) {
    if (p_in == NULL || *p_in == '\0') {
        p_out[0] = '\0';
        return 1;
    }
    int n = 0;
    BOOLEAN text = FALSE;
    const char* c = p_in;
    while (*c) {
        if (c[0] == '\\' && is_dec(c[1])) {
            // At most two decimal digits are taken, so "\255" becomes byte 25 followed by the text
            // '5'.
            unsigned v = (unsigned)(c[1] - '0');
            c += 2;
            if (is_dec(c[0])) {
                v = v * 10u + (unsigned)(c[0] - '0');
                c++;
            }
            p_out[n++] = (char)(UINT8)v;
        } else if (c[0] == '\\' && (c[1] == 'x' || c[1] == 'X')) {
            if (is_hex(c[2])) {
                // One hex digit is enough: "\x4" followed by a non-hex character gives byte 4.
                unsigned v = scru_digit(c[2]) & 0x0F;
                c += 3;
                if (is_hex(c[0])) {
                    v = (v << 4) | (scru_digit(c[0]) & 0x0F);
                    c++;
                }
                p_out[n++] = (char)(UINT8)v;
            } else {
                /* '\', 'x', the odd character and the one after it go through unchanged */
                p_out[n++] = c[0];
                p_out[n++] = c[1];
                c += 2;
                // The test of *c stops at the terminator when the string ends right after the 'x'.
                for (int k = 0; k < 2 && *c; k++) p_out[n++] = *c++;
                text = TRUE;
            }
        } else if (c[0] == '\\' && c[1] != '\0') {
            // Both characters are consumed together, so the second of two backslashes cannot start
            // an escape of its own.
            p_out[n++] = c[0];
            p_out[n++] = c[1];
            c += 2;
            text = TRUE;
        } else {
            p_out[n++] = *c++;
            text = TRUE;
        }
    }
    if (text) p_out[n++] = '\0';
    return n;
}

// dst and src must not overlap: reversing in place would overwrite bytes not yet read.
void scru_flip_bda(UINT8* dst, const UINT8* src) {
    for (int i = 0; i < BD_ADDR_LEN; i++) dst[BD_ADDR_LEN - 1 - i] = src[i];
}

// Recognises a Command Complete whose opcode is zero, one that only updates the command credits.
// The opcode is little-endian in bytes 3 and 4, after code, length and credit count, hence the
// minimum length of 5.
UINT8 scru_hci_flow_control_event(const void* p_msg) {
    const BT_HDR* h = (const BT_HDR*)p_msg;
    if (h->event != 0x000E) return 0;
    const UINT8* p = (const UINT8*)(h + 1) + h->offset;
    if (h->len < 5) return 0;
    return (p[3] | (p[4] << 8)) == 0 ? 1 : 0;
}

// Takes ownership: the message is freed unread.
void scr_process_peer_msg(void* p_msg) {
    GKI_freebuf(p_msg);
}

// A full row is 6 + 16 * 3 + 16 = 70 characters, which fits line with its terminator. The offset
// shows only its low 16 bits.
static void dumpbin(const UINT8* p, int len) {
    char line[80];
    int n = snprintf(line, sizeof line, "      ");
    for (int c = 0; c < 16; c++)
        n += snprintf(line + n, sizeof line - (size_t)n, "%c%c ", hex_lower[c >> 4], hex_lower[c & 15]);
    __android_log_write(ANDROID_LOG_DEBUG, NULL, line);
    for (int off = 0; off < len; off += 16) {
        int k = len - off < 16 ? len - off : 16;
        n = 0;
        line[n++] = hex_lower[(off >> 12) & 15];
        line[n++] = hex_lower[(off >> 8) & 15];
        line[n++] = hex_lower[(off >> 4) & 15];
        line[n++] = hex_lower[off & 15];
        line[n++] = ':';
        line[n++] = ' ';
        for (int i = 0; i < k; i++) {
            line[n++] = hex_lower[p[off + i] >> 4];
            line[n++] = hex_lower[p[off + i] & 15];
            line[n++] = ' ';
        }
        while (n < 54) line[n++] = ' ';
        // The padding to column 54 (6 + 16 * 3) lines up the text of a short row with the full
        // rows.
        for (int i = 0; i < k; i++) {
            UINT8 b = p[off + i];
            line[n++] = (b >= 0x20 && b <= 0x7E) ? (char)b : '.';
        }
        line[n] = '\0';
        __android_log_write(ANDROID_LOG_DEBUG, NULL, line);
    }
}

// The title and the dump are independent: a len of 0 leaves out the column heading too.
void scru_dump_hex(const UINT8* p, const char* p_title, int len) {
    if (p_title != NULL && *p_title) __android_log_write(ANDROID_LOG_DEBUG, NULL, p_title);
    if (len > 0) dumpbin(p, len);
}
