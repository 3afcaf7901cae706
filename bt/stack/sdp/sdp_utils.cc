/* Data-element helpers shared by the record table, the server and the client: sizes,
 * UUID comparison, attribute serialisation, request parsers and connection blocks. */
#include <string.h>

#include "sdp_int.h"

// Reads and writes SDP data elements as big-endian bytes. The two sequence parsers take their
// header through read_seq_header and explicit lengths through sdpu_get_len_from_type, and fill the
// caller's table of UUIDs or attribute ranges. Those tables then drive the length functions, which
// walk the matching records and add up what the wanted attributes take. The entry length function
// and the entry writer choose the header form separately and must agree, since one predicts what
// the other writes. Apart from this constant, all state belongs to the caller.
static const UINT8 sdp_base_uuid[16] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                        0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

// Takes p just after the type byte and returns where the value begins, or NULL, with *p_len
// unwritten, when the length bytes run past p_end. The value itself is not checked, so the caller
// must compare *p_len with what is left. After a next-word type, 01 2C gives 300 and p + 2.
UINT8* sdpu_get_len_from_type(UINT8* p, const UINT8* p_end, UINT8 type_byte, UINT32* p_len) {
    UINT32 n = 0;
    switch (type_byte & SDP_SIZE_MASK) {
        case SDP_SIZE_1:
            /* nil carries no data */
            *p_len = (type_byte >> 3) == SDP_NIL_DESC_TYPE ? 0 : 1;
            return p;
        case SDP_SIZE_2:
            *p_len = 2;
            return p;
        case SDP_SIZE_4:
            *p_len = 4;
            return p;
        case SDP_SIZE_8:
            *p_len = 8;
            return p;
        case SDP_SIZE_16:
            *p_len = 16;
            return p;
        case SDP_SIZE_IN_NEXT_BYTE:
            if (p_end - p < 1) return NULL;
            *p_len = p[0];
            return p + 1;
        case SDP_SIZE_IN_NEXT_WORD:
            if (p_end - p < 2) return NULL;
            *p_len = (UINT32)((p[0] << 8) | p[1]);
            return p + 2;
        default: /* 4-byte length; only its low half counts */
            if (p_end - p < 4) return NULL;
            n = (UINT32)((p[2] << 8) | p[3]);
            *p_len = n;
            return p + 4;
    }
}

// The first 4 bytes of a 16-byte UUID hold the short value and may be anything; the other 12
// decide whether it has a 2- or 4-byte form.
BOOLEAN sdpu_is_base_uuid(const UINT8* p_uuid) {
    return memcmp(p_uuid + 4, sdp_base_uuid + 4, 12) == 0;
}

// Compares by value across sizes: 11 0A equals 00 00 11 0A, and both equal the 16-byte UUID that
// continues them with the base. A length other than 2, 4 or 16 gives FALSE, even when both sides
// have the same one.
BOOLEAN sdpu_compare_uuid_arrays(const UINT8* p_uuid1, UINT32 len1, const UINT8* p_uuid2, UINT16 len2) {
    UINT8 nu1[16], nu2[16];
    if ((len1 != 2 && len1 != 4 && len1 != 16) || (len2 != 2 && len2 != 4 && len2 != 16)) return FALSE;
    if (len1 == len2) return memcmp(p_uuid1, p_uuid2, len1) == 0;
    // The lengths are valid and unequal here, so a sum of 6 can only mean 2 and 4.
    if (len1 + len2 == 6) {
        const UINT8* p4 = len1 == 4 ? p_uuid1 : p_uuid2;
        const UINT8* p2 = len1 == 2 ? p_uuid1 : p_uuid2;
        return p4[0] == 0 && p4[1] == 0 && p4[2] == p2[0] && p4[3] == p2[1];
    }
    // One side has 16 bytes from here on. The shorter one is laid over the base: 4 bytes at offset
    // 0, 2 bytes at offset 2, because a 16-bit value is the low half of the first 32 bits.
    memcpy(nu1, sdp_base_uuid, 16);
    memcpy(nu2, sdp_base_uuid, 16);
    if (len1 == 16)
        memcpy(nu1, p_uuid1, 16);
    else
        memcpy(nu1 + (len1 == 2 ? 2 : 0), p_uuid1, len1);
    if (len2 == 16)
        memcpy(nu2, p_uuid2, 16);
    else
        memcpy(nu2 + (len2 == 2 ? 2 : 0), p_uuid2, len2);
    return memcmp(nu1, nu2, 16) == 0;
}

static BOOLEAN is_var_len_type(UINT8 type) {
    return type == TEXT_STR_DESC_TYPE || type == DATA_ELE_SEQ_DESC_TYPE || type == DATA_ELE_ALT_DESC_TYPE ||
           type == URL_DESC_TYPE;
}

/* Values longer than 255 bytes take the 2-byte length form. */
UINT16 sdpu_get_attrib_entry_len(const tSDP_ATTRIBUTE* p_attr) {
    // The id element takes 3 bytes and the value's type byte 1, plus 1 or 2 length bytes where the
    // type byte cannot express the size. A 2-byte integer gives 6, a 300-byte text 306. Change
    // this together with sdpu_build_attrib_entry.
    UINT32 len = p_attr->len;
    if (is_var_len_type(p_attr->type)) return (UINT16)(len + (len > 255 ? 6 : 5));
    switch (len) {
        case 1:
        case 2:
        case 4:
        case 8:
        case 16:
            return (UINT16)(len + 4);
        default:
            return (UINT16)(len + (len > 255 ? 6 : 5));
    }
}

// Has no end pointer to check against: the caller must provide room for the value and up to 6
// bytes before it.
UINT8* sdpu_build_attrib_entry(UINT8* p, const tSDP_ATTRIBUTE* p_attr) {
    UINT32 len = p_attr->len;
    *p++ = (UINT_DESC_TYPE << 3) | SDP_SIZE_2;
    *p++ = (UINT8)(p_attr->id >> 8);
    *p++ = (UINT8)p_attr->id;
    UINT8 t = (UINT8)(p_attr->type << 3);
    // A number of another size, say 3 bytes, has no code of its own and takes an explicit length
    // as text does.
    BOOLEAN fixed =
        !is_var_len_type(p_attr->type) && (len == 1 || len == 2 || len == 4 || len == 8 || len == 16);
    if (fixed) {
        *p++ = t | (len == 1   ? SDP_SIZE_1
                    : len == 2 ? SDP_SIZE_2
                    : len == 4 ? SDP_SIZE_4
                    : len == 8 ? SDP_SIZE_8
                               : SDP_SIZE_16);
    } else if (len > 255) {
        *p++ = t | SDP_SIZE_IN_NEXT_WORD;
        *p++ = (UINT8)(len >> 8);
        *p++ = (UINT8)len;
    } else {
        *p++ = t | SDP_SIZE_IN_NEXT_BYTE;
        *p++ = (UINT8)len;
    }
    if (len) memcpy(p, p_attr->value_ptr, len);
    return p + len;
}

UINT8* sdpu_build_partial_attrib_entry(UINT8* p_out, const tSDP_ATTRIBUTE* p_attr, UINT16 len,
                                       UINT16* offset) {
    // The whole entry is rebuilt on each call and a window of it copied, so a cut may fall
    // anywhere, even in the header. The value must not exceed SDP_MAX_ATTR_LEN.
    UINT8 tmp[SDP_MAX_ATTR_LEN + 8];
    UINT16 entry_len = (UINT16)(sdpu_build_attrib_entry(tmp, p_attr) - tmp);
    // *offset carries the progress between calls and must start at 0 for each attribute. With len
    // 100, a 306-byte entry goes out as 100, 100, 100 and 6 bytes; after that nothing is copied.
    if (*offset >= entry_len) return p_out;
    UINT16 n = (UINT16)(entry_len - *offset);
    if (n > len) n = len;
    memcpy(p_out, tmp + *offset, n);
    *offset = (UINT16)(*offset + n);
    return p_out + n;
}

/* Reads the header of one sequence at p; NULL when malformed or not a sequence. */
static UINT8* read_seq_header(UINT8* p, const UINT8* p_end, UINT32* p_len) {
    if (p >= p_end) return NULL;
    UINT8 type = *p++;
    if ((type >> 3) != DATA_ELE_SEQ_DESC_TYPE) return NULL;
    // The lower size codes mean fixed sizes, which a sequence does not have.
    if ((type & SDP_SIZE_MASK) < SDP_SIZE_IN_NEXT_BYTE) return NULL;
    p = sdpu_get_len_from_type(p, p_end, type, p_len);
    if (p == NULL || *p_len > (UINT32)(p_end - p)) return NULL;
    return p;
}

// Returns the position after the pattern, or NULL. Entries read before an error stay counted in
// num_uids, so the table counts only when the result is not NULL. An empty sequence is accepted
// with no entries.
UINT8* sdpu_extract_uid_seq(UINT8* p, UINT16 param_len, tSDP_UUID_SEQ* p_seq) {
    const UINT8* p_end = p + param_len;
    UINT32 seq_len;
    p_seq->num_uids = 0;
    UINT8* q = read_seq_header(p, p_end, &seq_len);
    /* the pattern must leave room for the fields that follow it */
    if (q == NULL || (UINT32)(q - p) + seq_len >= param_len) return NULL;
    const UINT8* seq_end = q + seq_len;
    while (q < seq_end) {
        UINT8 type = *q++;
        if ((type >> 3) != UUID_DESC_TYPE) return NULL;
        UINT32 len;
        switch (type & SDP_SIZE_MASK) {
            case SDP_SIZE_2:
                len = 2;
                break;
            case SDP_SIZE_4:
                len = 4;
                break;
            case SDP_SIZE_16:
                len = 16;
                break;
            case SDP_SIZE_IN_NEXT_BYTE:
            case SDP_SIZE_IN_NEXT_WORD:
            case SDP_SIZE_IN_NEXT_LONG:
                // Bounded by seq_end, so that a length field is not taken from the bytes after the
                // sequence.
                q = sdpu_get_len_from_type(q, seq_end, type, &len);
                if (q == NULL || (len != 2 && len != 4 && len != 16)) return NULL;
                break;
            default:
                return NULL;
        }
        // Both checks must precede the copy: the value has to lie inside the sequence and a table
        // entry has to be free.
        if (len > (UINT32)(seq_end - q) || p_seq->num_uids >= SDP_MAX_UUID_SEQ_LEN) return NULL;
        tUID_ENT* e = &p_seq->uuid_entry[p_seq->num_uids++];
        e->len = (UINT16)len;
        memcpy(e->value, q, len);
        q += len;
    }
    return q;
}

// Unlike the UUID pattern, this list may end exactly at param_len.
UINT8* sdpu_extract_attr_seq(UINT8* p, UINT16 param_len, tSDP_ATTR_SEQ* p_seq) {
    const UINT8* p_end = p + param_len;
    UINT32 seq_len;
    p_seq->num_attr = 0;
    UINT8* q = read_seq_header(p, p_end, &seq_len);
    if (q == NULL) return NULL;
    const UINT8* seq_end = q + seq_len;
    while (q < seq_end) {
        UINT8 type = *q++;
        if ((type >> 3) != UINT_DESC_TYPE) return NULL;
        UINT32 len;
        switch (type & SDP_SIZE_MASK) {
            case SDP_SIZE_2:
                len = 2;
                break;
            case SDP_SIZE_4:
                len = 4;
                break;
            case SDP_SIZE_IN_NEXT_BYTE:
            case SDP_SIZE_IN_NEXT_WORD:
            case SDP_SIZE_IN_NEXT_LONG:
                q = sdpu_get_len_from_type(q, seq_end, type, &len);
                if (q == NULL || (len != 2 && len != 4)) return NULL;
                break;
            default:
                return NULL;
        }
        if (len > (UINT32)(seq_end - q) || p_seq->num_attr >= SDP_MAX_UUID_SEQ_LEN) return NULL;
        tATT_ENT* e = &p_seq->attr_entry[p_seq->num_attr++];
        if (len == 2) {
            e->start = e->end = (UINT16)((q[0] << 8) | q[1]);
        } else {
            // Four bytes are a range, first id then last: 00 00 FF FF covers all ids. A start
            // above its end is stored as it is and matches nothing in sdpu_get_attrib_seq_len.
            e->start = (UINT16)((q[0] << 8) | q[1]);
            e->end = (UINT16)((q[2] << 8) | q[3]);
        }
        q += len;
    }
    return q;
}

UINT16 sdpu_get_attrib_seq_len(tSDP_RECORD* p_rec, const tSDP_ATTR_SEQ* p_attr_seq) {
    // Summed in 32 bits and capped at 0xFFFF, so that a large total does not wrap to a small one.
    // An attribute covered by two entries counts twice.
    UINT32 total = 0;
    for (UINT16 i = 0; i < p_attr_seq->num_attr; i++) {
        const tATT_ENT* r = &p_attr_seq->attr_entry[i];
        for (UINT16 k = 0; k < p_rec->num_attributes; k++) {
            const tSDP_ATTRIBUTE* a = &p_rec->attribute[k];
            if (a->id >= r->start && a->id <= r->end) total += sdpu_get_attrib_entry_len(a);
        }
    }
    return (UINT16)(total > 0xFFFF ? 0xFFFF : total);
}

UINT16 sdpu_get_list_len(tSDP_UUID_SEQ* p_uid_seq, const tSDP_ATTR_SEQ* p_attr_seq) {
    UINT32 total = 0;
    for (tSDP_RECORD* p_rec = sdp_db_service_search(NULL, p_uid_seq); p_rec;
         p_rec = sdp_db_service_search(p_rec, p_uid_seq)) {
        UINT16 len = sdpu_get_attrib_seq_len(p_rec, p_attr_seq);
        // The 3 bytes are the header of the record's own sequence, a type byte and a 2-byte
        // length. A record with no wanted attribute adds nothing.
        if (len) total += (UINT32)len + 3;
    }
    return (UINT16)(total > 0xFFFF ? 0xFFFF : total);
}
