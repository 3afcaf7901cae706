/* Building OBEX packets: buffers sized for the connection, the header classes and their
 * named wrappers, and bodies written in place. Sizes are worked out in 32 bits so that no
 * length can wrap into a smaller one. */
#include <string.h>

#include "obx_int.h"

#define OBX_BT_HDR_SIZE 8 /* BT_HDR in front of the payload, as the pool reports sizes */
#define OBX_PKT_EXTRA 41  /* offset and fixed fields beyond the largest packet */
// Held back from the connection's packet size when the room for headers is worked out.
#define OBX_ROOM_RESERVE 35
#define OBX_MAX_FIXED 7 /* code, length and the Connect fields a caller may reserve */

// Allocates an empty packet for the connection, sized by the smaller of the request and its MTU.
// The caller owns the buffer, and gets NULL when there is none.
BT_HDR* OBX_HdrInit(tOBX_HANDLE handle, UINT16 pkt_size) {
    UINT16 mtu = OBX_HandleToMtu(handle);
    // Signed, so that a pkt_size below 8 becomes 0 instead of wrapping. For a pkt_size of 1024 and
    // an MTU of 672, want is 1016, the MTU wins and size becomes 713.
    INT32 want = (INT32)pkt_size - 8;
    if (want < 0) want = 0;
    UINT32 size = (UINT32)(want < mtu ? want : mtu) + OBX_PKT_EXTRA;
    OBX_TRACE_DEBUG("OBX_HdrInit: checking req_size %d, pkt_size:%d, max:%d, offset:%d", pkt_size, size,
                    OBX_LRG_DATA_POOL_SIZE, OBX_HDR_OFFSET);
    BT_HDR* p_pkt;
    if (size >= OBX_LRG_DATA_POOL_SIZE) {
        p_pkt = (BT_HDR*)GKI_getpoolbuf(OBX_LRG_DATA_POOL_ID);
        if (p_pkt == NULL) {
            OBX_TRACE_DEBUG("Out of Large buffers. Trying pkt_size:%d", OBX_LRG_DATA_POOL_SIZE);
            p_pkt = (BT_HDR*)GKI_getbuf(OBX_LRG_DATA_POOL_SIZE);
        }
    } else {
        p_pkt = (BT_HDR*)GKI_getbuf((UINT16)size);
    }
    if (p_pkt == NULL) {
        OBX_TRACE_ERROR("OBX_HdrInit: No buffers for size (%d)", size);
        return NULL;
    }
    // The pool may hand out more or less than was asked for, so the room is derived from the real
    // buffer size. A buffer of 1000 with an MTU of 672 gives 637 before the cap below.
    UINT32 buf_size = GKI_get_buf_size(p_pkt);
    INT32 room =
        (INT32)(buf_size - OBX_BT_HDR_SIZE < mtu ? buf_size - OBX_BT_HDR_SIZE : mtu) - OBX_ROOM_RESERVE;
    /* a caller that reserves the fixed fields itself still ends inside the buffer */
    INT32 cap = (INT32)buf_size - OBX_BT_HDR_SIZE - OBX_HDR_OFFSET - OBX_MAX_FIXED;
    if (room > cap) room = cap;
    // An MTU under 35 makes the room negative, which would turn into a huge value in the 16-bit
    // field.
    if (room < 0) room = 0;
    p_pkt->event = 0;
    p_pkt->len = 0;
    p_pkt->offset = OBX_HDR_OFFSET;
    // From here on layer_specific is the number of bytes still free for headers; the builders
    // check against it and count it down.
    p_pkt->layer_specific = (UINT16)room;
    OBX_TRACE_DEBUG("OBX_HdrInit: req_size %d, pkt_size = %d, gki_size %d, buf_size %d", pkt_size, size,
                    buf_size, buf_size);
    OBX_TRACE_DEBUG("buf size: %d, ls:%d", buf_size, p_pkt->layer_specific);
    return p_pkt;
}

// Copies a packet with its offset and fields into a new buffer that the caller owns; the source is
// not changed. Returns NULL if no buffer is available or big enough.
BT_HDR* obx_dup_pkt(BT_HDR* p_pkt) {
    if (p_pkt == NULL) return NULL;
    UINT32 total = (UINT32)sizeof(BT_HDR) + p_pkt->offset + p_pkt->len;
    BT_HDR* p_new = (BT_HDR*)(total >= OBX_LRG_DATA_POOL_SIZE ? GKI_getpoolbuf(OBX_LRG_DATA_POOL_ID)
                                                              : GKI_getbuf(OBX_LRG_DATA_POOL_SIZE));
    if (p_new == NULL) return NULL;
    // Even a buffer from the large pool can be smaller than the packet, so the real size is
    // checked before the copy.
    if (GKI_get_buf_size(p_new) < total) {
        GKI_freebuf(p_new);
        return NULL;
    }
    memcpy(p_new, p_pkt, total);
    return p_new;
}

/* Room for a header of the given size at the end of the packet, or NULL. */
static UINT8* obx_room_for(BT_HDR* p_pkt, UINT32 size) {
    // Only looks: nothing is claimed until obx_took, so a builder may still give up without having
    // changed the packet.
    if (p_pkt == NULL || size > p_pkt->layer_specific) return NULL;
    return (UINT8*)(p_pkt + 1) + p_pkt->offset + p_pkt->len;
}

// Call this once the header is written, with the size given to obx_room_for. A larger one would
// wrap layer_specific. With len 10 and 100 free, a header of 5 leaves 15 and 95.
static void obx_took(BT_HDR* p_pkt, UINT32 size) {
    p_pkt->len = (UINT16)(p_pkt->len + size);
    p_pkt->layer_specific = (UINT16)(p_pkt->layer_specific - size);
}

static void obx_put_be16(UINT8* p, UINT16 v) {
    p[0] = (UINT8)(v >> 8);
    p[1] = (UINT8)v;
}

// Like the other builders, checks the id's class first, because a reader takes the header's length
// from those bits. On FALSE the packet is unchanged.
BOOLEAN OBX_Add1ByteHdr(BT_HDR* p_pkt, UINT8 id, UINT8 data) {
    if ((id & OBX_HI_TYPE_MASK) != OBX_HI_TYPE_BYTE) return FALSE;
    UINT8* p = obx_room_for(p_pkt, 2);
    if (p == NULL) return FALSE;
    p[0] = id;
    p[1] = data;
    obx_took(p_pkt, 2);
    return TRUE;
}

BOOLEAN OBX_Add4ByteHdr(BT_HDR* p_pkt, UINT8 id, UINT32 data) {
    if ((id & OBX_HI_TYPE_MASK) != OBX_HI_TYPE_INT) return FALSE;
    UINT8* p = obx_room_for(p_pkt, 5);
    if (p == NULL) return FALSE;
    p[0] = id;
    p[1] = (UINT8)(data >> 24);
    p[2] = (UINT8)(data >> 16);
    p[3] = (UINT8)(data >> 8);
    p[4] = (UINT8)data;
    obx_took(p_pkt, 5);
    return TRUE;
}

BOOLEAN OBX_AddByteStrHdr(BT_HDR* p_pkt, UINT8 id, const UINT8* p_data, UINT16 len) {
    if ((id & OBX_HI_TYPE_MASK) != OBX_HI_TYPE_ARRAY) return FALSE;
    UINT32 size = (UINT32)len + 3;
    // The length field has 16 bits and counts its own three bytes of overhead, so 65532 bytes of
    // data is the most that can pass.
    if (size > 0xFFFF) return FALSE;
    UINT8* p = obx_room_for(p_pkt, size);
    if (p == NULL) return FALSE;
    p[0] = id;
    obx_put_be16(p + 1, (UINT16)size);
    // memmove allows the data to lie in this same buffer, even overlapping its target. With a null
    // p_data the bytes are claimed but not written.
    if (p_data != NULL && len) memmove(p + 3, p_data, len);
    obx_took(p_pkt, size);
    return TRUE;
}

// len counts 16-bit units and no terminator is added, so a caller that wants one includes it. Two
// units make a header of 7 bytes, three make 9.
BOOLEAN OBX_AddUnicodeHdr(BT_HDR* p_pkt, UINT8 id, const UINT16* p_data, UINT16 len) {
    if ((id & OBX_HI_TYPE_MASK) != OBX_HI_TYPE_UNIC) return FALSE;
    UINT32 size = (UINT32)len * 2 + 3;
    if (size > 0xFFFF || (len && p_data == NULL)) return FALSE;
    UINT8* p = obx_room_for(p_pkt, size);
    OBX_TRACE_DEBUG("OBX_AddUnicodeHdr len: %d, size: %d, left: %d, id: 0x%x", len, size,
                    p_pkt ? p_pkt->layer_specific : 0, id);
    if (p == NULL) return FALSE;
    p[0] = id;
    obx_put_be16(p + 1, (UINT16)size);
    for (UINT16 i = 0; i < len; i++) obx_put_be16(p + 3 + 2 * i, p_data[i]);
    obx_took(p_pkt, size);
    return TRUE;
}

BOOLEAN OBX_AddTriplet(BT_HDR* p_pkt, UINT8 id, const tOBX_TLV_ITEM* p_triplet, UINT8 num) {
    if ((id & OBX_HI_TYPE_MASK) != OBX_HI_TYPE_ARRAY || (num && p_triplet == NULL)) return FALSE;
    // The items are all checked and added up before the first write, so a bad one leaves the
    // packet as it was. Items of 1 and 4 bytes give 3 + 3 + 6 = 12.
    UINT32 size = 3;
    for (UINT8 i = 0; i < num; i++) {
        if (p_triplet[i].len && p_triplet[i].p_data == NULL) return FALSE;
        size += (UINT32)p_triplet[i].len + 2;
    }
    if (size > 0xFFFF) return FALSE;
    UINT8* p = obx_room_for(p_pkt, size);
    if (p == NULL) return FALSE;
    p[0] = id;
    obx_put_be16(p + 1, (UINT16)size);
    UINT8* q = p + 3;
    for (UINT8 i = 0; i < num; i++) {
        *q++ = p_triplet[i].tag;
        *q++ = p_triplet[i].len;
        if (p_triplet[i].len) memcpy(q, p_triplet[i].p_data, p_triplet[i].len);
        q += p_triplet[i].len;
    }
    obx_took(p_pkt, size);
    return TRUE;
}

BOOLEAN OBX_AddTypeHdr(BT_HDR* p_pkt, const char* p_type) {
    if (p_type == NULL) return FALSE;
    // The terminating zero is sent as part of the type, so a string of 3 characters makes a header
    // of 7 bytes.
    size_t n = strlen(p_type) + 1;
    if (n > 0xFFFF - 3) return FALSE;
    return OBX_AddByteStrHdr(p_pkt, OBX_HI_TYPE, (const UINT8*)p_type, (UINT16)n);
}

BOOLEAN OBX_AddTargetHdr(BT_HDR* p_pkt, const UINT8* p_target, UINT16 len) {
    if (p_pkt == NULL) return FALSE;
    const UINT8* p = (const UINT8*)(p_pkt + 1) + p_pkt->offset;
    /* Target goes first; only a Session Sequence Number may stand before it */
    if (p_pkt->len != 0 && !(p_pkt->len == 2 && p[0] == OBX_HI_SESSION_SN)) {
        OBX_TRACE_ERROR("Target header must be the first:%d", p_pkt->len);
        return FALSE;
    }
    return OBX_AddByteStrHdr(p_pkt, OBX_HI_TARGET, p_target, len);
}

BOOLEAN OBX_AddWhoHdr(BT_HDR* p_pkt, const UINT8* p_who, UINT16 len) {
    return OBX_AddByteStrHdr(p_pkt, OBX_HI_WHO, p_who, len);
}

BOOLEAN OBX_AddBodyHdr(BT_HDR* p_pkt, const UINT8* p_body, UINT16 len, BOOLEAN end) {
    return OBX_AddByteStrHdr(p_pkt, end ? OBX_HI_BODY_END : OBX_HI_BODY, p_body, len);
}

BOOLEAN OBX_AddAppParamHdr(BT_HDR* p_pkt, const tOBX_TLV_ITEM* p_app_param, UINT8 num) {
    return OBX_AddTriplet(p_pkt, OBX_HI_APP_PARMS, p_app_param, num);
}

BOOLEAN OBX_AddLengthHdr(BT_HDR* p_pkt, UINT32 len) {
    return OBX_Add4ByteHdr(p_pkt, OBX_HI_LENGTH, len);
}

BOOLEAN OBX_AddPermissionHdr(BT_HDR* p_pkt, UINT8 user, UINT8 group, UINT8 other) {
    // The same layout OBX_ReadPermissionHdr takes apart: 3, 2 and 1 become 0x00030201.
    return OBX_Add4ByteHdr(p_pkt, OBX_HI_PERMISSION, ((UINT32)user << 16) | ((UINT32)group << 8) | other);
}

// Lets the caller write data straight into the packet, past the three bytes left for id and
// length. p_len is the wanted size on entry, with 0 for as much as fits, and the allowed size on
// return. Nothing is claimed yet, so no other header may be added before OBX_AddBodyEnd.
UINT8* OBX_AddByteStrStart(BT_HDR* p_pkt, UINT16* p_len) {
    if (p_pkt == NULL || p_len == NULL || p_pkt->layer_specific < 3) return NULL;
    UINT16 room = p_pkt->layer_specific;
    // With 100 bytes free, a request of 0 or of 98 and more becomes 97, while 97 itself stays, as
    // 97 + 3 fills the room exactly.
    if (*p_len == 0 || *p_len >= room - 2) *p_len = (UINT16)(room - 3);
    return (UINT8*)(p_pkt + 1) + p_pkt->offset + p_pkt->len + 3;
}

UINT8* OBX_AddBodyStart(BT_HDR* p_pkt, UINT16* p_len) {
    return OBX_AddByteStrStart(p_pkt, p_len);
}

// Completes the body begun by OBX_AddBodyStart, putting the id and length in front of the data
// already there. len is what was really written and may be less than offered. The place is worked
// out again from the packet, which is why p isn't used.
BOOLEAN OBX_AddBodyEnd(BT_HDR* p_pkt, UINT8* p, UINT16 len, BOOLEAN end) {
    (void)p;
    UINT32 size = (UINT32)len + 3;
    UINT8* ph = obx_room_for(p_pkt, size);
    if (ph == NULL) return FALSE;
    ph[0] = end ? OBX_HI_BODY_END : OBX_HI_BODY;
    obx_put_be16(ph + 1, (UINT16)size);
    obx_took(p_pkt, size);
    return TRUE;
}

// Takes the length from the class, or from the two bytes after the id. It checks no bounds and
// returns the stated length as it is, so callers make sure those bytes exist and then test the
// result.
UINT16 obx_read_header_len(const UINT8* ph) {
    switch (ph[0] & OBX_HI_TYPE_MASK) {
        case OBX_HI_TYPE_BYTE:
            return 2;
        case OBX_HI_TYPE_INT:
            return 5;
        default:
            return (UINT16)((ph[1] << 8) | ph[2]);
    }
}

// Works both ways on the packet's first byte: a nonzero code is written into the packet, while
// zero asks for the code already there.
void obx_access_rsp_code(BT_HDR* p_pkt, UINT8* p_rsp_code) {
    UINT8* p = (UINT8*)(p_pkt + 1) + p_pkt->offset;
    if (*p_rsp_code)
        *p = *p_rsp_code;
    else
        *p_rsp_code = *p;
}

// Writes the current len, high byte first, into the two bytes after the code, so 300 becomes 01
// 2C. The code and length bytes must already be counted in len, and any header added later makes
// another call necessary.
void obx_adjust_packet_len(BT_HDR* p_pkt) {
    UINT8* p = (UINT8*)(p_pkt + 1) + p_pkt->offset;
    obx_put_be16(p + 1, p_pkt->len);
}
