/* Reading OBEX packets: the header walk and the readers built on it. A header is only
 * ever seen whole: one whose length is too short for its class or runs past the packet
 * ends the walk, so no reader returns or copies a byte beyond its header. */
#include <string.h>

#include "obx_int.h"
#include "utfc.h"

// A position in the headers: p is the next header and remain the bytes from there to the end of
// the packet. A null p or a remain of zero means the walk is over.
typedef struct {
    UINT8* p;
    UINT32 remain;
} tOBX_WALK;

// Connect and SetPath packets carry extra fixed fields after the code and length, so their headers
// begin later. The choice rests on event, which must hold the packet kind by then.
UINT8 obx_hdr_start(const BT_HDR* p_pkt) {
    switch (p_pkt->event) {
        case OBX_KIND_CONNECT_REQ:
        case OBX_KIND_CONNECT_RSP:
            return OBX_CONN_HDRS_OFFSET;
        case OBX_KIND_SETPATH_REQ:
            return OBX_SETPATH_HDRS_OFFSET;
        default:
            return OBX_HDRS_OFFSET;
    }
}

/* Sets up a walk over the headers of a received packet (kind 1..15), or of a packet being
 * built (kind 0) when local is set. */
static BOOLEAN obx_walk_init(BT_HDR* p_pkt, tOBX_WALK* w, BOOLEAN local) {
    // Cleared first so that a walk that could not be set up yields no headers.
    w->p = NULL;
    w->remain = 0;
    if (p_pkt == NULL) return FALSE;
    UINT8* base = (UINT8*)(p_pkt + 1) + p_pkt->offset;
    // A packet still being built has no code or length in front, so its headers start at the
    // offset and len covers them all.
    if (p_pkt->event == OBX_KIND_NONE) {
        if (!local) return FALSE;
        w->p = base;
        w->remain = p_pkt->len;
        return TRUE;
    }
    // The code and the two length bytes must be present before they are read.
    if (p_pkt->event > OBX_KIND_MAX || p_pkt->len < 3) return FALSE;
    UINT32 pkt_len = (UINT32)((base[1] << 8) | base[2]);
    // The smaller of the stated and the received length counts. If the packet claims 40 bytes but
    // 30 arrived, the walk covers 30; bytes past the stated length are ignored too.
    if (pkt_len > p_pkt->len) pkt_len = p_pkt->len;
    UINT8 start = obx_hdr_start(p_pkt);
    // A packet without headers is reported like an unreadable one, so to the readers a header in
    // it is just absent.
    if (pkt_len <= start) return FALSE;
    w->p = base + start;
    w->remain = pkt_len - start;
    return TRUE;
}

/* The next whole header and its length, or NULL at the end. */
static UINT8* obx_walk_next(tOBX_WALK* w, UINT16* p_len) {
    if (w->p == NULL || w->remain == 0) return NULL;
    UINT8 cls = (UINT8)(w->p[0] & OBX_HI_TYPE_MASK);
    // The fewest bytes a header of this class can have: id and value, id and four bytes, or id and
    // a two-byte length. This is checked before obx_read_header_len, which may read the two bytes
    // after the id.
    UINT32 need = cls == OBX_HI_TYPE_BYTE ? 2 : cls == OBX_HI_TYPE_INT ? 5 : 3;
    if (w->remain < need) {
        w->remain = 0;
        return NULL;
    }
    UINT16 hl = obx_read_header_len(w->p);
    // A stated length of 0, 1 or 2 would stall the walk or step into the header's own length
    // field, and one beyond remain would leave the packet. With 10 bytes left, a header claiming
    // 12 ends the walk. Setting remain to zero makes later calls return NULL as well.
    if (hl < need || hl > w->remain) {
        w->remain = 0;
        return NULL;
    }
    UINT8* ph = w->p;
    *p_len = hl;
    w->p += hl;
    w->remain -= hl;
    return ph;
}

// Finds the first header with this id at or after p_start. The walk restarts at the front each
// time, so p_start needn't be a header boundary. A header starting exactly at p_start is found
// again, so a caller looking for the following one passes an address beyond its last hit.
UINT8* OBX_CheckNext(BT_HDR* p_pkt, UINT8* p_start, UINT8 id) {
    tOBX_WALK w;
    if (!obx_walk_init(p_pkt, &w, FALSE)) return NULL;
    OBX_TRACE_DEBUG("OBX_CheckNext: remain: %d len:%d", w.remain, p_pkt->len);
    UINT8* ph;
    UINT16 hl;
    while ((ph = obx_walk_next(&w, &hl)) != NULL) {
        if (ph[0] == id && (p_start == NULL || ph >= p_start)) return ph;
    }
    return NULL;
}

UINT8* OBX_CheckHdr(BT_HDR* p_pkt, UINT8 id) {
    return OBX_CheckNext(p_pkt, NULL, id);
}

// Counts the headers, up to 255, and separately those of either body kind. It also accepts a
// packet that is still being built, unlike the other readers here.
UINT8 OBX_ReadNumHdrs(BT_HDR* p_pkt, UINT8* p_num_body) {
    if (p_num_body) *p_num_body = 0;
    tOBX_WALK w;
    if (!obx_walk_init(p_pkt, &w, TRUE)) return 0;
    UINT32 num = 0;
    UINT8* ph;
    UINT16 hl;
    while ((ph = obx_walk_next(&w, &hl)) != NULL) {
        num++;
        if (p_num_body && (ph[0] == OBX_HI_BODY || ph[0] == OBX_HI_BODY_END)) (*p_num_body)++;
    }
    return (UINT8)(num > 0xFF ? 0xFF : num);
}

/* The whole header with that id and its length. */
static UINT8* obx_find(BT_HDR* p_pkt, UINT8 id, UINT16* p_len) {
    tOBX_WALK w;
    if (!obx_walk_init(p_pkt, &w, FALSE)) return NULL;
    UINT8* ph;
    while ((ph = obx_walk_next(&w, p_len)) != NULL) {
        if (ph[0] == id) return ph;
    }
    return NULL;
}

// The length covers the whole header, so a one-byte header gives 2 and a byte string of 7 gives
// 10. A header that isn't there gives 0xFFFF. hl is set only when obx_find returns a header, which
// is why the pointer is tested first.
UINT16 OBX_ReadHdrLen(BT_HDR* p_pkt, UINT8 id) {
    UINT16 hl;
    return obx_find(p_pkt, id, &hl) ? hl : 0xFFFF;
}

BOOLEAN OBX_Read1ByteHdr(BT_HDR* p_pkt, UINT8 id, UINT8* p_data) {
    UINT16 hl;
    // The class is checked before searching, because it guarantees that a header found with this
    // id has its value byte. p_data keeps its old value on FALSE.
    if ((id & OBX_HI_TYPE_MASK) != OBX_HI_TYPE_BYTE || p_data == NULL) return FALSE;
    UINT8* ph = obx_find(p_pkt, id, &hl);
    if (ph == NULL) return FALSE;
    *p_data = ph[1];
    return TRUE;
}

BOOLEAN OBX_Read4ByteHdr(BT_HDR* p_pkt, UINT8 id, UINT32* p_data) {
    UINT16 hl;
    // Only this class guarantees the four value bytes read below, most significant first: 00 00 01
    // 02 gives 258.
    if ((id & OBX_HI_TYPE_MASK) != OBX_HI_TYPE_INT || p_data == NULL) return FALSE;
    UINT8* ph = obx_find(p_pkt, id, &hl);
    if (ph == NULL) return FALSE;
    *p_data = ((UINT32)ph[1] << 24) | ((UINT32)ph[2] << 16) | ((UINT32)ph[3] << 8) | ph[4];
    return TRUE;
}

BOOLEAN OBX_ReadLengthHdr(BT_HDR* p_pkt, UINT32* p_len) {
    return OBX_Read4ByteHdr(p_pkt, OBX_HI_LENGTH, p_len);
}

// The three permission bytes share one 32-bit value, with user in bits 16 to 23, group in 8 to 15
// and other in 0 to 7. Thus 0x00030201 gives 3, 2 and 1; the top byte is ignored. Any output may
// be null.
BOOLEAN OBX_ReadPermissionHdr(BT_HDR* p_pkt, UINT8* p_user, UINT8* p_group, UINT8* p_other) {
    UINT32 v;
    if (!OBX_Read4ByteHdr(p_pkt, OBX_HI_PERMISSION, &v)) return FALSE;
    if (p_user) *p_user = (UINT8)(v >> 16);
    if (p_group) *p_group = (UINT8)(v >> 8);
    if (p_other) *p_other = (UINT8)v;
    return TRUE;
}

BOOLEAN OBX_ReadActionIdHdr(BT_HDR* p_pkt, UINT8* p_action) {
    UINT8 v;
    // Values above 2 are refused as if the header were missing, and p_action is left unchanged.
    if (!OBX_Read1ByteHdr(p_pkt, OBX_HI_ACTION_ID, &v) || v > 2) return FALSE;
    *p_action = v;
    return TRUE;
}

// Hands out a pointer into the packet rather than a copy, so the data lasts only as long as the
// packet buffer. next picks among headers of the same id, with 0 for the first. On failure the
// length is 0 and p_data is not set.
BOOLEAN OBX_ReadByteStrHdr(BT_HDR* p_pkt, UINT8 id, UINT8** p_data, UINT16* p_len, UINT8 next) {
    if (p_data == NULL || p_len == NULL) return FALSE;
    *p_len = 0;
    // The comparison lets through both classes that carry a length field, Unicode text as well as
    // byte strings, since both have their data at byte 3.
    if ((id & OBX_HI_TYPE_MASK) > OBX_HI_TYPE_ARRAY || next == 0xFF) return FALSE;
    tOBX_WALK w;
    if (!obx_walk_init(p_pkt, &w, FALSE)) return FALSE;
    UINT8* ph;
    UINT16 hl;
    while ((ph = obx_walk_next(&w, &hl)) != NULL && ph[0] != id) {
    }
    if (ph == NULL) return FALSE;
    /* headers of the same id stand side by side */
    for (UINT8 i = 0; i < next; i++) {
        // Each step must land on the same id. With next at 1, a header of another kind between the
        // two makes the read fail even if a second match comes later.
        ph = obx_walk_next(&w, &hl);
        if (ph == NULL || ph[0] != id) return FALSE;
    }
    *p_data = ph + 3;
    *p_len = (UINT16)(hl - 3);
    return TRUE;
}

BOOLEAN OBX_ReadTypeHdr(BT_HDR* p_pkt, UINT8** p_type, UINT16* p_len) {
    return OBX_ReadByteStrHdr(p_pkt, OBX_HI_TYPE, p_type, p_len, 0);
}

BOOLEAN OBX_ReadTargetHdr(BT_HDR* p_pkt, UINT8** p_target, UINT16* p_len, UINT8 next) {
    return OBX_ReadByteStrHdr(p_pkt, OBX_HI_TARGET, p_target, p_len, next);
}

BOOLEAN OBX_ReadWhoHdr(BT_HDR* p_pkt, UINT8** p_who, UINT16* p_len) {
    return OBX_ReadByteStrHdr(p_pkt, OBX_HI_WHO, p_who, p_len, 0);
}

// Returns how many of the two body kinds are present: 0, 1 or 2. A plain body is preferred, and
// p_end is TRUE only when the end-of-body header is the one handed out. With neither, the length
// is 0 and p_body is not set.
UINT8 OBX_ReadBodyHdr(BT_HDR* p_pkt, UINT8** p_body, UINT16* p_len, BOOLEAN* p_end) {
    UINT8* p_b = NULL;
    UINT16 l_b = 0;
    UINT8* p_e = NULL;
    UINT16 l_e = 0;
    BOOLEAN has_b = OBX_ReadByteStrHdr(p_pkt, OBX_HI_BODY, &p_b, &l_b, 0);
    BOOLEAN has_e = OBX_ReadByteStrHdr(p_pkt, OBX_HI_BODY_END, &p_e, &l_e, 0);
    if (p_end) *p_end = FALSE;
    if (has_b) {
        if (p_body) *p_body = p_b;
        if (p_len) *p_len = l_b;
    } else if (has_e) {
        if (p_body) *p_body = p_e;
        if (p_len) *p_len = l_e;
        if (p_end) *p_end = TRUE;
    } else if (p_len) {
        *p_len = 0;
    }
    return (UINT8)(has_b + has_e);
}

// On entry p_len is the capacity of p_data in 16-bit units, on return the units stored. Headers
// with the same id are joined in packet order, text beyond the capacity is cut off while the
// result stays TRUE, and no terminator is added.
BOOLEAN OBX_ReadUnicodeHdr(BT_HDR* p_pkt, UINT8 id, UINT16* p_data, UINT16* p_len) {
    if (p_len == NULL) return FALSE;
    UINT16 cap = *p_len;
    *p_len = 0;
    if ((id & OBX_HI_TYPE_MASK) != OBX_HI_TYPE_UNIC || (cap && p_data == NULL)) return FALSE;
    tOBX_WALK w;
    if (!obx_walk_init(p_pkt, &w, FALSE)) return FALSE;
    UINT8* ph;
    UINT16 hl;
    BOOLEAN found = FALSE;
    UINT32 got = 0;
    while (got < cap && (ph = obx_walk_next(&w, &hl)) != NULL) {
        if (ph[0] != id) continue;
        found = TRUE;
        // The three bytes of id and length don't count, and an odd last byte is dropped: a header
        // of 10 bytes holds 3 units.
        UINT32 units = (UINT32)(hl - 3) / 2;
        for (UINT32 i = 0; i < units && got < cap; i++)
            p_data[got++] = (UINT16)((ph[3 + 2 * i] << 8) | ph[4 + 2 * i]);
    }
    // With a capacity of zero the loop never runs, so a separate search tells whether the header
    // exists.
    if (!found && cap == 0) found = obx_find(p_pkt, id, &hl) != NULL;
    *p_len = (UINT16)got;
    return found;
}

// Reads the text into a temporary buffer of 16-bit units and converts it into p_out, with max_len
// in bytes. Returns FALSE when the header is absent, when there is no output space or when no
// buffer is to be had.
static BOOLEAN obx_read_utf8(BT_HDR* p_pkt, UINT8 id, UINT8* p_out, UINT16 max_len) {
    if (p_out == NULL || max_len == 0) return FALSE;
    // Worked out in 32 bits and tested before the cast to UINT16, which would otherwise wrap. A
    // max_len of 100 needs 202 bytes.
    UINT32 work = ((UINT32)max_len + 1) * 2;
    if (work > GKI_MAX_BUF_SIZE) return FALSE;
    UINT16* p_units = (UINT16*)GKI_getbuf((UINT16)work);
    if (p_units == NULL) return FALSE;
    // Each 16-bit unit takes at least one byte in UTF-8, so more than max_len units could never
    // fit in the output.
    UINT16 count = max_len;
    BOOLEAN ok = OBX_ReadUnicodeHdr(p_pkt, id, p_units, &count);
    // Runs for a missing header too; count is then zero.
    utfc_16_to_8(p_out, max_len, p_units, count);
    GKI_freebuf(p_units);
    return ok;
}

BOOLEAN OBX_ReadUtf8NameHdr(BT_HDR* p_pkt, UINT8* p_name, UINT16 max_len) {
    return obx_read_utf8(p_pkt, OBX_HI_NAME, p_name, max_len);
}

BOOLEAN OBX_ReadUtf8DescrHdr(BT_HDR* p_pkt, UINT8* p_descr, UINT16 max_len) {
    return obx_read_utf8(p_pkt, OBX_HI_DESCRIPTION, p_descr, max_len);
}

BOOLEAN OBX_ReadUtf8DestNameHdr(BT_HDR* p_pkt, UINT8* p_dest, UINT16 max_len) {
    return obx_read_utf8(p_pkt, OBX_HI_DEST_NAME, p_dest, max_len);
}

// Splits a byte string header into items of tag, length and value. p_num is the capacity on entry
// and the number stored on return. The items point into the packet. TRUE means the header was
// found, even if it held no whole item.
BOOLEAN OBX_ReadTriplet(BT_HDR* p_pkt, UINT8 id, tOBX_TLV_ITEM* p_triplet, UINT8* p_num) {
    if (p_num == NULL) return FALSE;
    UINT8 cap = *p_num;
    *p_num = 0;
    UINT8* p_val;
    UINT16 vlen;
    if (!OBX_ReadByteStrHdr(p_pkt, id, &p_val, &vlen, 0)) return FALSE;
    if (cap && p_triplet == NULL) return FALSE;
    // With 9 bytes of data, an item of length 4 moves pos from 0 to 6. A following item claiming 3
    // bytes would end at 11, so the list stops with one item.
    UINT32 pos = 0;
    UINT8 n = 0;
    while (n < cap && pos + 2 <= vlen) {
        UINT8 tag = p_val[pos];
        UINT8 len = p_val[pos + 1];
        /* an item that runs past its header is dropped, and the list ends with it */
        if (pos + 2 + len > vlen) break;
        p_triplet[n].tag = tag;
        p_triplet[n].len = len;
        p_triplet[n].p_data = p_val + pos + 2;
        OBX_TRACE_DEBUG("OBX_ReadTriplet: count: %d, tag: %x, len: %d", n, tag, len);
        n++;
        pos += 2 + (UINT32)len;
    }
    *p_num = n;
    return TRUE;
}

// Reaches only the first three items, since no more are read; a next of 3 or more always fails.
BOOLEAN OBX_ReadAppParamHdr(BT_HDR* p_pkt, UINT8* p_tag, UINT8** p_app_param, UINT8* p_len, UINT8 next) {
    tOBX_TLV_ITEM items[3];
    UINT8 num = 3;
    if (!OBX_ReadTriplet(p_pkt, OBX_HI_APP_PARMS, items, &num) || next >= num) return FALSE;
    OBX_TRACE_DEBUG("OBX_ReadAppParamHdr: next: %d, tag: %x, len: %d", next, items[next].tag,
                    items[next].len);
    if (p_tag) *p_tag = items[next].tag;
    if (p_app_param) *p_app_param = items[next].p_data;
    if (p_len) *p_len = items[next].len;
    return TRUE;
}

// The outputs are cleared first, so a part the challenge doesn't carry reads as zero or null while
// the result is still TRUE.
BOOLEAN OBX_ReadChallenge(BT_HDR* p_pkt, UINT8* p_charset, UINT8** p_realm, UINT8* p_len, UINT8* p_option) {
    if (p_charset) *p_charset = 0;
    if (p_realm) *p_realm = NULL;
    if (p_len) *p_len = 0;
    if (p_option) *p_option = 0;
    tOBX_TLV_ITEM items[3];
    UINT8 num = 3;
    if (!OBX_ReadTriplet(p_pkt, OBX_HI_CHALLENGE, items, &num)) return FALSE;
    for (UINT8 i = 0; i < num; i++) {
        if (items[i].tag == OBX_CHLNG_TAG_REALM && items[i].len >= 1) {
            // The first byte of the realm item is its character set and the text follows, so an
            // item of length 9 gives 8 bytes of text. They lie in the packet without a terminator.
            if (p_charset) *p_charset = items[i].p_data[0];
            if (p_realm) *p_realm = items[i].p_data + 1;
            if (p_len) *p_len = (UINT8)(items[i].len - 1);
        } else if (items[i].tag == OBX_CHLNG_TAG_OPTIONS && items[i].len >= 1) {
            if (p_option) *p_option = items[i].p_data[0];
        }
    }
    return TRUE;
}

// The result tells only whether an authentication response is present. The challenge is looked at
// after that, so a packet with a challenge alone returns FALSE and leaves is_challenged FALSE.
BOOLEAN OBX_ReadAuthParams(BT_HDR* p_pkt, UINT8** p_userid, UINT8* p_len, BOOLEAN* is_challenged,
                           UINT8* p_option) {
    if (p_userid) *p_userid = NULL;
    if (p_len) *p_len = 0;
    if (is_challenged) *is_challenged = FALSE;
    if (p_option) *p_option = 0;
    tOBX_TLV_ITEM items[3];
    UINT8 num = 3;
    if (!OBX_ReadTriplet(p_pkt, OBX_HI_AUTH_RSP, items, &num)) return FALSE;
    for (UINT8 i = 0; i < num; i++) {
        if (items[i].tag == OBX_RSP_TAG_USERID) {
            if (p_userid) *p_userid = items[i].p_data;
            if (p_len) *p_len = items[i].len;
        }
    }
    // The first call replaced num with its item count, so the capacity has to be set again.
    num = 3;
    if (OBX_ReadTriplet(p_pkt, OBX_HI_CHALLENGE, items, &num)) {
        if (is_challenged) *is_challenged = TRUE;
        for (UINT8 i = 0; i < num; i++) {
            if (items[i].tag == OBX_CHLNG_TAG_OPTIONS && items[i].len >= 1) {
                if (p_option) *p_option = items[i].p_data[0];
                break;
            }
        }
    }
    return TRUE;
}
