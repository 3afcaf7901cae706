/* Authentication helpers shared by the client and the server: nonces, digest checks and
 * copying a request without its authentication headers. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>

#include "obx_int.h"

/* Sixteen decimal digits from the system's random source. A nonce must not repeat across
 * starts, or a recorded answer could be replayed. */
BOOLEAN obx_new_nonce(UINT8* nonce) {
    UINT8 raw[OBX_NONCE_SIZE];
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked for, so the loop continues from where the last
    // call stopped. A call interrupted by a signal is simply repeated.
    while (got < sizeof(raw)) {
        ssize_t n = getrandom(raw + got, sizeof(raw) - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            OBX_TRACE_ERROR("obx_new_nonce: no random source (%d)", errno);
            return FALSE;
        }
        got += (size_t)n;
    }
    // Each byte gives one digit: 137 becomes '7'. Without the redraw, 0 to 5 would each come from
    // 26 byte values and 6 to 9 from only 25. The result has no terminating zero.
    for (int i = 0; i < OBX_NONCE_SIZE; i++) {
        /* 250 is the largest multiple of 10 below 256: redraw above it to stay uniform */
        while (raw[i] >= 250) {
            // After an interrupted call the byte is still 250 or more, so the inner loop draws
            // again. Any other failure leaves the nonce partly written, and the caller may use it
            // only on TRUE.
            if (getrandom(&raw[i], 1, 0) != 1 && errno != EINTR) return FALSE;
        }
        nonce[i] = (UINT8)('0' + raw[i] % 10);
    }
    return TRUE;
}

// Recomputes the digest the peer should have sent, from the nonce as text and the password, and
// compares it with the one received. An empty password never verifies.
BOOLEAN OBX_VerifyResponse(UINT32 nonce_u32, const UINT8* p_password, UINT8 password_len,
                           const UINT8* p_digest) {
    OBX_TRACE_DEBUG("OBX_VerifyResponse");
    if (p_password == NULL || password_len == 0 || p_digest == NULL) return FALSE;
    char text[OBX_NONCE_SIZE + 8];
    // The number is padded with zeros to sixteen digits, so 42 is hashed as 0000000000000042.
    snprintf(text, sizeof(text), "%016lu", (unsigned long)nonce_u32);
    UINT8 digest[OBX_DIGEST_SIZE];
    OBX_MD5(digest, (const UINT8*)text, p_password, password_len);
    return memcmp(digest, p_digest, OBX_DIGEST_SIZE) == 0;
}

// The list ends at a zero byte, so zero itself can't be listed.
static BOOLEAN obx_id_listed(UINT8 id, const UINT8* hi) {
    for (; *hi; hi++)
        if (*hi == id) return TRUE;
    return FALSE;
}

// Copies the headers of p_src whose ids are not in hi. An empty p_dest first receives the fixed
// fields; one that already holds data has the headers appended. Returns 0, or 2 on a bad argument
// or lack of room, in which case headers already copied stay in p_dest.
UINT8 obx_copy_and_rm_auth_hdrs(BT_HDR* p_src, BT_HDR* p_dest, const UINT8* hi) {
    if (p_src == NULL || p_dest == NULL) return 2;
    UINT8* ps = (UINT8*)(p_src + 1) + p_src->offset;
    UINT16 start = obx_hdr_start(p_src);
    UINT8 status = 0;
    // Noted now because len changes as soon as the fixed fields are copied.
    BOOLEAN fresh = p_dest->len == 0;
    if (p_src->len < start) return 2;
    UINT32 buf_size = GKI_get_buf_size(p_dest);
    if (fresh) {
        p_dest->offset = p_src->offset;
        if ((UINT32)sizeof(BT_HDR) + p_dest->offset + start > buf_size) return 2;
        memcpy((UINT8*)(p_dest + 1) + p_dest->offset, ps, start);
        p_dest->len = start;
    }
    // Compared before subtracting, as the unsigned result would wrap to a huge room. With 100
    // payload bytes, offset 20 and len 30 the room is 50; with offset and len together at 100 or
    // more it is 0.
    UINT32 room = buf_size - sizeof(BT_HDR) > (UINT32)p_dest->offset + p_dest->len
                      ? buf_size - sizeof(BT_HDR) - p_dest->offset - p_dest->len
                      : 0;
    OBX_TRACE_DEBUG("obx_copy_and_rm_auth_hdrs event: %d, new len:%d, olen:%d", p_src->event, p_dest->len,
                    p_src->len);
    UINT32 pkt_len = (UINT32)((ps[1] << 8) | ps[2]);
    if (pkt_len > p_src->len) pkt_len = p_src->len;
    UINT32 pos = start;
    while (pos < pkt_len) {
        UINT8 cls = (UINT8)(ps[pos] & OBX_HI_TYPE_MASK);
        UINT32 need = cls == OBX_HI_TYPE_BYTE ? 2 : cls == OBX_HI_TYPE_INT ? 5 : 3;
        if (pos + need > pkt_len) break;
        UINT16 hsize = obx_read_header_len(ps + pos);
        // A length of zero would keep pos in place forever, so a header shorter than its class
        // allows ends the copy.
        if (hsize < need || pos + hsize > pkt_len) break;
        if (!obx_id_listed(ps[pos], hi)) {
            OBX_TRACE_DEBUG("hsize:%d, nsize:%d", hsize, p_dest->len);
            if (hsize > room) {
                OBX_TRACE_WARNING("obx_copy_and_rm_auth_hdrs Not enough room: %d", hsize);
                status = 2;
                break;
            }
            memcpy((UINT8*)(p_dest + 1) + p_dest->offset + p_dest->len, ps + pos, hsize);
            p_dest->len = (UINT16)(p_dest->len + hsize);
            room -= hsize;
        }
        pos += hsize;
    }
    OBX_TRACE_DEBUG("olen:%d", p_dest->len);
    p_dest->event = p_src->event;
    // The header builders read the space left from layer_specific, so more headers can be added to
    // the copy.
    p_dest->layer_specific = (UINT16)room;
    // The copied length field still counts the headers left out. When appending, the field is not
    // touched here.
    if (fresh) obx_adjust_packet_len(p_dest);
    return status;
}
