/* A received packet from a hostile peer: the first byte picks the packet kind, the rest is
 * the packet. Every reader runs over it; none may hand out a byte past the packet. */
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "obx_int.h"

// Feeds one generated packet per call to the OBEX header readers and aborts when a result leaves
// the packet or two readers disagree. LLVMFuzzerTestOneInput builds the packet, records its bounds
// in g_lo and g_hi, and passes pointers and lengths it gets back to inside(). The bounds must be
// set before the first reader runs.
static const UINT8* g_lo;
static const UINT8* g_hi;

// The end is exclusive: in a 10-byte packet, offset 6 with n = 4 passes and n = 5 aborts. An empty
// result passes whatever its pointer is.
static void inside(const UINT8* p, size_t n) {
    if (n == 0) return;
    if (p < g_lo || p + n > g_hi) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool init = false;
    if (!init) {
        GKI_init();
        OBX_Init();
        obx_cb.trace_level = 0;
        init = true;
    }
    if (size < 1 || size > 4000) return 0;
    std::vector<UINT8> mem(sizeof(BT_HDR) + 8 + size);
    BT_HDR* p = (BT_HDR*)mem.data();
    // Five bits give kinds 0 to 31, so values above OBX_KIND_MAX are tried too: 0x2A becomes kind
    // 10, 0x1F kind 31.
    p->event = (UINT16)(data[0] & 0x1F);
    p->offset = 8;
    p->len = (UINT16)(size - 1);
    p->layer_specific = 0;
    memcpy((UINT8*)(p + 1) + 8, data + 1, size - 1);
    g_lo = (const UINT8*)(p + 1) + 8;
    g_hi = g_lo + p->len;

    UINT8 *d, u8, a, b, c;
    UINT16 l;
    UINT32 u32;
    BOOLEAN e;
    for (int id = 0; id < 256; id++) {
        UINT8* h = OBX_CheckHdr(p, (UINT8)id);
        if (h) inside(h, obx_read_header_len(h));
        // A search from h + 1 has to move on; getting h again would keep a caller's loop from
        // ending.
        if (h && OBX_CheckNext(p, h + 1, (UINT8)id) == h) abort();
        UINT16 hl = OBX_ReadHdrLen(p, (UINT8)id);
        if (hl != 0xFFFF && (h == NULL || hl != obx_read_header_len(h))) abort();
        for (UINT8 n = 0; n < 3; n++)
            if (OBX_ReadByteStrHdr(p, (UINT8)id, &d, &l, n)) inside(d, l);
        OBX_Read1ByteHdr(p, (UINT8)id, &u8);
        OBX_Read4ByteHdr(p, (UINT8)id, &u32);
        tOBX_TLV_ITEM it[8];
        // Capacity on entry, item count on return, so it is set again for each id.
        UINT8 num = 8;
        if (OBX_ReadTriplet(p, (UINT8)id, it, &num))
            for (UINT8 i = 0; i < num; i++) inside(it[i].p_data, it[i].len);
    }
    if (OBX_ReadBodyHdr(p, &d, &l, &e)) inside(d, l);
    OBX_ReadNumHdrs(p, &u8);
    OBX_ReadLengthHdr(p, &u32);
    OBX_ReadPermissionHdr(p, &a, &b, &c);
    if (OBX_ReadActionIdHdr(p, &u8) && u8 > 2) abort();
    if (OBX_ReadTypeHdr(p, &d, &l)) inside(d, l);
    if (OBX_ReadTargetHdr(p, &d, &l, 1)) inside(d, l);
    if (OBX_ReadWhoHdr(p, &d, &l)) inside(d, l);
    if (OBX_ReadAppParamHdr(p, &a, &d, &b, 2)) inside(d, b);
    if (OBX_ReadChallenge(p, &a, &d, &b, &c) && d) inside(d, b);
    if (OBX_ReadAuthParams(p, &d, &a, &e, &c) && d) inside(d, a);
    UINT16 units[64];
    l = 64;
    OBX_ReadUnicodeHdr(p, OBX_HI_NAME, units, &l);
    if (l > 64) abort();
    UINT8 text[40];
    memset(text, 0xEE, sizeof(text));
    OBX_ReadUtf8NameHdr(p, text, 32);
    // A terminator must lie within the 32 bytes offered, even when the packet has no name, and
    // byte 32 must keep its 0xEE.
    if (memchr(text, 0, 32) == NULL || text[32] != 0xEE) abort();
    OBX_ReadUtf8DescrHdr(p, text, 1);
    OBX_ReadUtf8DestNameHdr(p, text, 32);
    /* a copy without the authentication headers stays a walkable packet */
    BT_HDR* dst = OBX_HdrInit(0, 0xC000);
    if (dst) {
        static const UINT8 rm[] = {OBX_HI_CHALLENGE, OBX_HI_AUTH_RSP, 0};
        obx_copy_and_rm_auth_hdrs(p, dst, rm);
        if (OBX_CheckHdr(dst, OBX_HI_CHALLENGE) || OBX_CheckHdr(dst, OBX_HI_AUTH_RSP)) abort();
        GKI_freebuf(dst);
    }
    return 0;
}
