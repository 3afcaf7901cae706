/* The business-card exchange's wire pieces. */
#include "bta_busapp_util.h"

#include <string.h>

#include "bta_ops_api.h"

// Each step uses values the steps before it have just changed, modulo 2^32, so reordering lines or
// altering a shift changes the resulting hashes. The arguments are assigned and evaluated many
// times, so pass plain UINT32 variables.
#define MIX(a, b, c)    \
    do {                \
        a -= b;         \
        a -= c;         \
        a ^= (c >> 13); \
        b -= c;         \
        b -= a;         \
        b ^= (a << 8);  \
        c -= a;         \
        c -= b;         \
        c ^= (b >> 13); \
        a -= b;         \
        a -= c;         \
        a ^= (c >> 12); \
        b -= c;         \
        b -= a;         \
        b ^= (a << 16); \
        c -= a;         \
        c -= b;         \
        c ^= (b >> 5);  \
        a -= b;         \
        a -= c;         \
        a ^= (c >> 3);  \
        b -= c;         \
        b -= a;         \
        b ^= (a << 10); \
        c -= a;         \
        c -= b;         \
        c ^= (b >> 15); \
    } while (0)

// Assembling byte by byte gives the same value on any host byte order and needs no alignment of k.
static UINT32 le32(const UINT8* k) {
    return (UINT32)k[0] | ((UINT32)k[1] << 8) | ((UINT32)k[2] << 16) | ((UINT32)k[3] << 24);
}

UINT32 bta_busapp_lookup2(const UINT8* k, size_t length, UINT32 initval) {
    UINT32 a = 0x9e3779b9u, b = 0x9e3779b9u, c = initval;
    size_t len = length;
    while (len >= 12) {
        a += le32(k);
        b += le32(k + 4);
        c += le32(k + 8);
        MIX(a, b, c);
        k += 12;
        len -= 12;
    }
    // The full length goes in here, not the tail left in len. With 14 bytes, one block is mixed, c
    // gains 14, and the two bytes left go into a.
    c += (UINT32)length;
    /* the first byte of c is the length's */
    switch (len) {
        // Cases fall through from the last tail byte to the first: 5 left adds k[4] to b, then
        // k[3] to k[0] to a.
        case 11:
            c += (UINT32)k[10] << 24;
            [[fallthrough]];
        case 10:
            c += (UINT32)k[9] << 16;
            [[fallthrough]];
        case 9:
            c += (UINT32)k[8] << 8;
            [[fallthrough]];
        case 8:
            b += (UINT32)k[7] << 24;
            [[fallthrough]];
        case 7:
            b += (UINT32)k[6] << 16;
            [[fallthrough]];
        case 6:
            b += (UINT32)k[5] << 8;
            [[fallthrough]];
        case 5:
            b += k[4];
            [[fallthrough]];
        case 4:
            a += (UINT32)k[3] << 24;
            [[fallthrough]];
        case 3:
            a += (UINT32)k[2] << 16;
            [[fallthrough]];
        case 2:
            a += (UINT32)k[1] << 8;
            [[fallthrough]];
        case 1:
            a += k[0];
            break;
        default:
            break;
    }
    MIX(a, b, c);
    return c;
}

// Each byte becomes a two-byte unit with a zero high byte, so "ab" is hashed as 61 00 62 00,
// without a terminator. NULL returns initval untouched, while an empty name still passes through
// one mix.
UINT32 bta_busapp_calculate_hash(const char* p_name, UINT32 initval) {
    if (p_name == NULL) return initval;
    size_t n = strnlen(p_name, BTA_BUSAPP_NAME_LEN);
    UINT8 wide[2 * BTA_BUSAPP_NAME_LEN];
    for (size_t i = 0; i < n; i++) {
        wide[2 * i] = (UINT8)p_name[i];
        wide[2 * i + 1] = 0;
    }
    return bta_busapp_lookup2(wide, 2 * n, initval);
}

// The caller's buffer must hold 10 bytes without data, or 13 + data_len with it. Oversized data
// returns 0 before anything is written.
UINT16 bta_busapp_build_hash_msg(UINT8 code, UINT32 hash, const UINT8* p_data, UINT16 data_len, UINT8* p) {
    if (data_len > BTA_BUSAPP_DATA_MAX) return 0;
    // Counts what follows the 3-byte header: 7 for the hash item, plus 3 + data_len for the data
    // item. Five data bytes give rest 15 and a return of 18.
    UINT16 rest = (UINT16)(data_len ? 10 + data_len : 7);
    p[0] = code;
    p[1] = (UINT8)(rest >> 8);
    p[2] = (UINT8)rest;
    p[3] = 6;
    p[4] = 0;
    p[5] = 4;
    p[6] = (UINT8)(hash >> 24);
    p[7] = (UINT8)(hash >> 16);
    p[8] = (UINT8)(hash >> 8);
    p[9] = (UINT8)hash;
    if (data_len) {
        p[10] = 7;
        p[11] = (UINT8)(data_len >> 8);
        p[12] = (UINT8)data_len;
        memcpy(p + 13, p_data, data_len);
    }
    return (UINT16)(3 + rest);
}

UINT8 bta_busapp_process_hash_msg(const UINT8* p, size_t len, UINT8 expected_code, UINT32 own_hash,
                                  tBTA_BUSAPP_HASH_MSG* out) {
    // Cleared first so that the early returns leave defined fields; a mismatch still leaves the
    // received hash in out.
    memset(out, 0, sizeof *out);
    if (len > BTA_BUSAPP_MSG_MAX) len = BTA_BUSAPP_MSG_MAX;
    // Ten bytes are the header plus the hash item, which keeps the fixed reads up to p[9] in
    // bounds.
    if (len < 10 || p[0] != expected_code) return BTA_BUSAPP_MSG_IGNORED;
    UINT16 rest = (UINT16)((p[1] << 8) | p[2]);
    /* only what both the length field and the message hold is read */
    size_t have = len - 3 < rest ? len - 3 : rest;
    if (have < 7 || p[3] != 6 || p[4] != 0 || p[5] != 4) return BTA_BUSAPP_MSG_NO_MATCH;
    out->hash = ((UINT32)p[6] << 24) | ((UINT32)p[7] << 16) | ((UINT32)p[8] << 8) | p[9];
    if (out->hash != own_hash) return BTA_BUSAPP_MSG_NO_MATCH;
    // have >= 10 covers the data item's tag and length bytes. If rest is 15 but len is 15 too,
    // have is 12, avail is 2, and a claimed length of 5 is cut to 2.
    if (rest > 10 && have >= 10 && p[10] == 7) {
        UINT16 dl = (UINT16)((p[11] << 8) | p[12]);
        size_t avail = have - 10;
        if (dl > avail) dl = (UINT16)avail;
        if (dl > BTA_BUSAPP_DATA_MAX) dl = BTA_BUSAPP_DATA_MAX;
        out->has_data = TRUE;
        out->data_len = dl;
        memcpy(out->data, p + 13, dl);
    }
    return BTA_BUSAPP_MSG_MATCH;
}

/* the vendor block's items after the company identifier */
static BOOLEAN bta_busapp_vendor_match(const UINT8* v, size_t n, UINT16 company, UINT32 hash) {
    // The company is little-endian, and 8 bytes is the least that holds it plus one 4-byte hash
    // item.
    if (n <= 7 || v[0] != (UINT8)company || v[1] != (UINT8)(company >> 8)) return FALSE;
    size_t at = 2;
    while (at + 2 <= n) {
        UINT8 type = v[at], l = v[at + 1];
        if (at + 2 + l > n) return FALSE; /* an item running past the block ends the walk */
        if (type == 0 && l == 4 && le32(v + at + 2) == hash) return TRUE;
        // l counts the value alone, so even an empty item advances by 2 and the walk ends.
        at += 2 + (size_t)l;
    }
    return FALSE;
}

BOOLEAN bta_busapp_search_qntr_aware(const UINT8* p, size_t len, UINT16 company, UINT32 hash,
                                     char name[BTA_BUSAPP_PEER_NAME_LEN]) {
    BOOLEAN match = FALSE;
    const UINT8* complete = NULL;
    const UINT8* shortened = NULL;
    size_t complete_len = 0, short_len = 0;
    size_t at = 0;
    name[0] = '\0';
    while (at < len) {
        UINT8 flen = p[at];
        if (flen == 0) break; /* the significant part ends */
        // flen covers the type byte and the data. A field running past the end stops the walk, but
        // a match or name found earlier still counts.
        if (at + 1 + flen > len) break;
        UINT8 type = p[at + 1];
        const UINT8* d = p + at + 2;
        size_t dl = (size_t)flen - 1;
        // Once set, match stays set; the walk goes on because the name may come after the vendor
        // block.
        if (type == 0xFF && !match) match = bta_busapp_vendor_match(d, dl, company, hash);
        if (type == 0x09) complete = d, complete_len = dl;
        if (type == 0x08) shortened = d, short_len = dl;
        at += 1 + (size_t)flen;
    }
    if (!match) return FALSE;
    // A complete name wins even when its length is zero; among repeats of one type, the last is
    // used.
    const UINT8* n = complete ? complete : shortened;
    size_t nl = complete ? complete_len : short_len;
    if (nl > BTA_BUSAPP_PEER_NAME_LEN - 1) nl = BTA_BUSAPP_PEER_NAME_LEN - 1;
    if (n) memcpy(name, n, nl);
    name[n ? nl : 0] = '\0';
    return TRUE;
}

BOOLEAN bta_busapp_join_path(const char* p_folder, const char* p_name, char* p_out, size_t cap) {
    size_t fl = strlen(p_folder), nl = strlen(p_name);
    BOOLEAN slash = fl == 0 || p_folder[fl - 1] != '/';
    if (cap == 0) return FALSE;
    p_out[0] = '\0';
    // Equality fails too, leaving room for the terminator: "/x" and "ab" make 5 characters and
    // need cap 6. On failure p_out is an empty string.
    if (fl + (slash ? 1 : 0) + nl >= cap) return FALSE;
    memcpy(p_out, p_folder, fl);
    if (slash) p_out[fl++] = '/';
    memcpy(p_out + fl, p_name, nl + 1);
    return TRUE;
}

UINT8 bta_busapp_access(UINT8 oper, const char* p_name, const BD_ADDR from, const BD_ADDR peer,
                        BOOLEAN has_peer, const char* p_folder, char* p_path, size_t cap) {
    // Emptied before the checks so that a refusal leaves no stale path behind.
    if (p_path && cap) p_path[0] = '\0';
    if (oper != BTA_OP_OPER_PUSH) return BTA_OP_ACCESS_FORBID;
    if (!has_peer || from == NULL || peer == NULL || memcmp(from, peer, BD_ADDR_LEN) != 0)
        return BTA_OP_ACCESS_FORBID;
    // The name must be a single path component, so it cannot lead out of p_folder by itself.
    if (p_name == NULL || p_name[0] == '\0' || strchr(p_name, '/') || strchr(p_name, '\\') ||
        strcmp(p_name, ".") == 0 || strcmp(p_name, "..") == 0)
        return BTA_OP_ACCESS_FORBID;
    size_t nl = strlen(p_name);
    if (nl >= 256 || strlen(p_folder) + nl > 512) return BTA_OP_ACCESS_FORBID;
    // Reached only once the request is acceptable: NONSUP means the path has no buffer or does not
    // fit.
    if (p_path == NULL || !bta_busapp_join_path(p_folder, p_name, p_path, cap)) return BTA_OP_ACCESS_NONSUP;
    return BTA_OP_ACCESS_ALLOW;
}

// Bytes compare unsigned from index 0. Two sides with swapped arguments get opposite answers,
// except that equal addresses give FALSE to both.
BOOLEAN bta_busapp_local_wins(const BD_ADDR local, const BD_ADDR peer) {
    return memcmp(local, peer, BD_ADDR_LEN) > 0;
}

UINT8 bta_busapp_inq_duration(UINT16 secs) {
    // Divides by 1.28 in integers, rounding down: 30 gives 23. The cap applies from 328, which
    // would give 256.
    UINT32 u = (UINT32)secs * 100u / 128u;
    return (UINT8)(u > 0xFF ? 0xFF : u);
}
