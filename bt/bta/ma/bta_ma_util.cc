/* Message access objects: streams, names and handles. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_ma_api.h"
#include "bta_ma_int.h"

static const char* const bmsg_body_encoding[] = {"8BIT",   "G-7BIT",   "G-7BITEXT",  "G-UCS2", "G-8BIT",
                                                 "C-8BIT", "C-EPM",    "C-7ASCII",   "C-IA5",  "C-UNICODE",
                                                 "C-SJIS", "C-KOREAN", "C-LATINHEB", "C-LATIN"};
#define BMSG_NUM_ENCODING (sizeof(bmsg_body_encoding) / sizeof(bmsg_body_encoding[0]))

static const char* const bmsg_body_language[] = {"",           "UNKNOWN", "SPANISH", "TURKISH",
                                                 "PORTUGUESE", "ENGLISH", "FRENCH",  "JAPANESE",
                                                 "KOREAN",     "CHINESE", "HEBREW"};
#define BMSG_NUM_LANGUAGE (sizeof(bmsg_body_language) / sizeof(bmsg_body_language[0]))

static const char* const ma_evt_name[] = {"NewMessage",      "DeliverySuccess", "SendingSuccess",
                                          "DeliveryFailure", "SendingFailure",  "MemoryFull",
                                          "MemoryAvailable", "MessageDeleted",  "MessageShift"};
static const char* const ma_rcv_name[] = {"complete", "fractioned", "notification"};

const char* bta_ma_encoding_name(UINT8 encoding) {
    return encoding < BMSG_NUM_ENCODING ? bmsg_body_encoding[encoding] : "";
}
const char* bta_ma_language_name(UINT8 language) {
    return language < BMSG_NUM_LANGUAGE ? bmsg_body_language[language] : "";
}

/* ---- streams ---------------------------------------------------------------------------- */

BOOLEAN BTA_MaInitMemStream(tBTA_MA_STREAM* p_stream, UINT8* p_buffer, UINT16 size) {
    if (p_stream == NULL) return FALSE;
    memset(p_stream, 0, sizeof *p_stream);
    p_stream->type = BTA_MA_STREAM_TYPE_MEM;
    p_stream->status = BTA_MA_STREAM_STATUS_OK;
    p_stream->u.size = size;
    p_stream->p_buffer = p_buffer;
    p_stream->p_next = p_buffer;
    return TRUE;
}

BOOLEAN BTA_MaInitFileStream(tBTA_MA_STREAM* p_stream, const char* p_path, int oflags) {
    if (p_stream == NULL) {
        APPL_TRACE_ERROR("Invalid stream pointer");
        return FALSE;
    }
    memset(p_stream, 0, sizeof *p_stream);
    p_stream->type = BTA_MA_STREAM_TYPE_FILE;
    p_stream->u.p_file = p_path ? bta_ma_co_open(p_path, oflags) : NULL;
    if (p_stream->u.p_file == NULL) {
        APPL_TRACE_ERROR("Unable to open file ");
        p_stream->status = BTA_MA_STREAM_STATUS_FAIL;
        return FALSE;
    }
    p_stream->status = BTA_MA_STREAM_STATUS_OK;
    return TRUE;
}

void BTA_MaCloseStream(tBTA_MA_STREAM* p_stream) {
    if (p_stream == NULL || p_stream->type != BTA_MA_STREAM_TYPE_FILE) return;
    if (p_stream->u.p_file != NULL) bta_ma_co_close(p_stream->u.p_file);
    p_stream->u.p_file = NULL;
}

BOOLEAN bta_ma_stream_ok(tBTA_MA_STREAM* p_stream) {
    return p_stream != NULL && p_stream->status == BTA_MA_STREAM_STATUS_OK;
}

UINT16 bta_ma_stream_used_size(tBTA_MA_STREAM* p_stream) {
    if (p_stream == NULL || p_stream->type != BTA_MA_STREAM_TYPE_MEM) return 0;
    return (UINT16)(p_stream->p_next - p_stream->p_buffer);
}

BOOLEAN bta_ma_stream_buf(tBTA_MA_STREAM* p_stream, UINT16 len, const UINT8* p_buf) {
    if (p_stream == NULL || p_buf == NULL) return FALSE;
    if (p_stream->type == BTA_MA_STREAM_TYPE_MEM) {
        if (p_stream->status != BTA_MA_STREAM_STATUS_OK) return FALSE;
        UINT16 room = (UINT16)(p_stream->u.size - bta_ma_stream_used_size(p_stream));
        if (len > room) {
            memcpy(p_stream->p_next, p_buf, room);
            p_stream->p_next += room;
            p_stream->status = BTA_MA_STREAM_STATUS_FULL;
            return FALSE;
        }
        memcpy(p_stream->p_next, p_buf, len);
        p_stream->p_next += len;
    } else if (p_stream->type == BTA_MA_STREAM_TYPE_FILE) {
        if (p_stream->u.p_file != NULL) bta_ma_co_write(p_stream->u.p_file, p_buf, len);
    }
    return bta_ma_stream_ok(p_stream);
}

BOOLEAN bta_ma_stream_str(tBTA_MA_STREAM* p_stream, const char* p_str) {
    if (p_stream == NULL || p_str == NULL) return FALSE;
    size_t n = strlen(p_str);
    if (n > 0xFFFF) n = 0xFFFF;
    return bta_ma_stream_buf(p_stream, (UINT16)n, (const UINT8*)p_str);
}

BOOLEAN bta_ma_stream_value(tBTA_MA_STREAM* p_stream, UINT32 value) {
    char buf[16];
    snprintf(buf, sizeof buf, "%lu", (unsigned long)value);
    return bta_ma_stream_str(p_stream, buf);
}

BOOLEAN bta_ma_stream_boolean_yes_no(tBTA_MA_STREAM* p_stream, UINT8 flag) {
    return bta_ma_stream_str(p_stream, flag ? "yes" : "no");
}

BOOLEAN bta_ma_stream_handle(tBTA_MA_STREAM* p_stream, const tBTA_MA_MSG_HANDLE handle) {
    if (!bta_ma_stream_ok(p_stream)) return FALSE;
    BOOLEAN started = FALSE;
    for (int i = 0; i < BTA_MA_HANDLE_SIZE; i++) {
        if (handle[i] == 0 && !started) continue;
        started = TRUE;
        char hex[3];
        snprintf(hex, sizeof hex, "%02x", handle[i]);
        bta_ma_stream_str(p_stream, hex);
    }
    return bta_ma_stream_ok(p_stream);
}

BOOLEAN bta_ma_stream_xml_text(tBTA_MA_STREAM* p_stream, const char* p_str) {
    if (p_stream == NULL || p_str == NULL) return FALSE;
    const char* p_run = p_str;
    for (const char* p = p_str;; p++) {
        const char* p_esc = NULL;
        switch (*p) {
            case '"':
                p_esc = "&quot;";
                break;
            case '&':
                p_esc = "&amp;";
                break;
            case '\'':
                p_esc = "&#039;";
                break;
            case '<':
                p_esc = "&lt;";
                break;
            case '>':
                p_esc = "&gt;";
                break;
            default:
                break;
        }
        if (p_esc == NULL && *p != '\0') continue;
        if (p > p_run) bta_ma_stream_buf(p_stream, (UINT16)(p - p_run), (const UINT8*)p_run);
        if (*p == '\0') break;
        bta_ma_stream_str(p_stream, p_esc);
        p_run = p + 1;
    }
    return bta_ma_stream_ok(p_stream);
}

BOOLEAN bta_ma_get_char(tBTA_MA_STREAM* p_stream, char* p_c) {
    if (p_stream == NULL) return FALSE;
    if (p_stream->type == BTA_MA_STREAM_TYPE_MEM) {
        if (bta_ma_stream_used_size(p_stream) >= p_stream->u.size) return FALSE;
        *p_c = (char)*p_stream->p_next++;
        return TRUE;
    }
    if (p_stream->type == BTA_MA_STREAM_TYPE_FILE && p_stream->u.p_file != NULL)
        return bta_ma_co_read(p_stream->u.p_file, p_c, 1) == 1;
    return FALSE;
}

/* ---- names ------------------------------------------------------------------------------ */

const char* bta_ma_msg_typ_to_string(UINT8 msg_typ) {
    switch (msg_typ) {
        case BTA_MA_MSG_TYPE_EMAIL:
            return "EMAIL";
        case BTA_MA_MSG_TYPE_SMS_GSM:
            return "SMS_GSM";
        case BTA_MA_MSG_TYPE_SMS_CDMA:
            return "SMS_CDMA";
        case BTA_MA_MSG_TYPE_MMS:
            return "MMS";
        default:
            return NULL;
    }
}

const char* bta_ma_evt_typ_to_string(UINT8 evt_typ) {
    return evt_typ < sizeof(ma_evt_name) / sizeof(ma_evt_name[0]) ? ma_evt_name[evt_typ] : NULL;
}

const char* bta_ma_rcv_status_to_string(UINT8 rcv_sts) {
    return rcv_sts < sizeof(ma_rcv_name) / sizeof(ma_rcv_name[0]) ? ma_rcv_name[rcv_sts] : NULL;
}

BOOLEAN bta_ma_str_to_msg_typ(const char* p_str, UINT8* p_typ) {
    static const UINT8 types[] = {BTA_MA_MSG_TYPE_EMAIL, BTA_MA_MSG_TYPE_SMS_GSM, BTA_MA_MSG_TYPE_SMS_CDMA,
                                  BTA_MA_MSG_TYPE_MMS};
    if (p_str == NULL || p_typ == NULL) return FALSE;
    for (UINT8 t : types) {
        if (strcmp(p_str, bta_ma_msg_typ_to_string(t)) == 0) {
            *p_typ = t;
            return TRUE;
        }
    }
    return FALSE;
}

static BOOLEAN bta_ma_str_in_table(const char* p_str, const char* const* table, UINT8 n, UINT8* p_out) {
    if (p_str == NULL || p_out == NULL) return FALSE;
    for (UINT8 i = 0; i < n; i++) {
        if (strcmp(p_str, table[i]) == 0) {
            *p_out = i;
            return TRUE;
        }
    }
    return FALSE;
}

BOOLEAN bta_ma_str_to_encoding(const char* p_str, UINT8* p_encoding) {
    return bta_ma_str_in_table(p_str, bmsg_body_encoding, BMSG_NUM_ENCODING, p_encoding);
}

BOOLEAN bta_ma_str_to_language(const char* p_str, UINT8* p_language) {
    return bta_ma_str_in_table(p_str, bmsg_body_language, BMSG_NUM_LANGUAGE, p_language);
}

BOOLEAN bta_ma_str_to_charset(const char* p_str, UINT8* p_charset) {
    if (p_str == NULL || p_charset == NULL) return FALSE;
    if (strcmp(p_str, "native") == 0) {
        *p_charset = BTA_MA_CHARSET_NATIVE;
    } else if (strcmp(p_str, "UTF-8") == 0) {
        *p_charset = BTA_MA_CHARSET_UTF_8;
    } else {
        return FALSE;
    }
    return TRUE;
}

/* the leading hexadecimal digits of at most n characters, big-endian into 4 bytes */
static void bta_ma_hex_part(const char* p, size_t n, UINT8* p_out) {
    UINT32 v = 0;
    for (size_t i = 0; i < n; i++) {
        char c = p[i];
        UINT32 d;
        if (c >= '0' && c <= '9')
            d = (UINT32)(c - '0');
        else if (c >= 'a' && c <= 'f')
            d = (UINT32)(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            d = (UINT32)(c - 'A' + 10);
        else
            break;
        v = (v << 4) | d;
    }
    p_out[0] = (UINT8)(v >> 24);
    p_out[1] = (UINT8)(v >> 16);
    p_out[2] = (UINT8)(v >> 8);
    p_out[3] = (UINT8)v;
}

BOOLEAN bta_ma_convert_hex_str_to_64bit_handle(const char* p_str, tBTA_MA_MSG_HANDLE handle) {
    memset(handle, 0, BTA_MA_HANDLE_SIZE);
    APPL_TRACE_EVENT("bta_mse_convert_hex_str_to_64bit_handle");
    if (p_str == NULL) return FALSE;
    size_t n = strlen(p_str);
    /* sixteen digits fill the eight bytes; a longer text names no handle */
    if (n > 2 * BTA_MA_HANDLE_SIZE) return FALSE;
    if (n <= 8) {
        /* up to 7 characters in the low word (the 8-character case splits as 0 + 8) */
        bta_ma_hex_part(p_str, n, handle + 4);
    } else {
        bta_ma_hex_part(p_str, n - 8, handle);
        bta_ma_hex_part(p_str + n - 8, 8, handle + 4);
    }
    return TRUE;
}

UINT32 bta_ma_get_body_length(tBTA_MA_BMSG_BODY* p_body) {
    UINT32 total = 0;
    APPL_TRACE_EVENT("bta_ma_get_body_length");
    if (p_body != NULL) {
        for (tBTA_MA_BMSG_CONTENT* p_c = p_body->p_content; p_c != NULL; p_c = p_c->p_next) {
            for (tBTA_MA_BMSG_MESSAGE* p_m = p_c->p_message; p_m != NULL; p_m = p_m->p_next) {
                UINT32 len = (UINT32)strlen(p_m->p_text);
                total += len;
                APPL_TRACE_EVENT("total=%d len=%d text=%s", (int)total, (int)len, p_m->p_text);
            }
        }
    }
    APPL_TRACE_EVENT("bta_ma_get_body_length len=%d", (int)total);
    return total;
}
