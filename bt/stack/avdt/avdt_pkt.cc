/* AVDTP media and report packets: the RTP-style media header, reports and the adaptation
 * headers of multiplexed framing. */
#include <string.h>

#include "avdt_int.h"

// Reads four bytes, high byte first. The cast comes before the shift because a byte of 0x80 or
// more shifted by 24 wouldn't fit a signed int. The caller must have checked that four bytes are
// there.
static UINT32 be32(const UINT8* p) {
    return ((UINT32)p[0] << 24) | ((UINT32)p[1] << 16) | ((UINT32)p[2] << 8) | p[3];
}
// Returns the position after the four bytes, so calls can be chained.
static UINT8* put32(UINT8* p, UINT32 v) {
    *p++ = (UINT8)(v >> 24);
    *p++ = (UINT8)(v >> 16);
    *p++ = (UINT8)(v >> 8);
    *p++ = (UINT8)v;
    return p;
}

// Combines the first two bytes after the LOSC with OR, not as a 16-bit number: 0x10 and 0x01 give
// 0x11.
UINT32 avdt_pkt_ssrc(const UINT8* codec_info) {
    return (UINT32)(codec_info[1] | codec_info[2]);
}

// Writes the header into the free room before the payload, so the payload isn't moved. With less
// room than the header needs it returns FALSE and leaves the buffer as it was; without that check
// the 16-bit offset would wrap.
BOOLEAN avdt_pkt_bld_media_hdr(BT_HDR* p_buf, UINT8 m_pt, UINT32 time_stamp, UINT16 seq, UINT32 ssrc) {
    if (p_buf->offset < AVDT_MEDIA_HDR_SIZE) return FALSE;
    p_buf->offset = (UINT16)(p_buf->offset - AVDT_MEDIA_HDR_SIZE);
    p_buf->len = (UINT16)(p_buf->len + AVDT_MEDIA_HDR_SIZE);
    UINT8* p = (UINT8*)(p_buf + 1) + p_buf->offset;
    *p++ = 0x80;
    *p++ = m_pt;
    *p++ = (UINT8)(seq >> 8);
    *p++ = (UINT8)seq;
    p = put32(p, time_stamp);
    put32(p, ssrc);
    return TRUE;
}

// Strips the header from the buffer in place and leaves offset and len around the payload. Neither
// h nor the buffer is changed until the length checks have passed.
BOOLEAN avdt_pkt_prs_media(BT_HDR* p_buf, tAVDT_MEDIA_HDR* h) {
    const UINT8* p = (const UINT8*)(p_buf + 1) + p_buf->offset;
    // Lengths are summed in 32 bits: an extension can claim up to 4 * 65535 bytes, which would
    // wrap in 16.
    UINT32 len = p_buf->len;
    if (len < AVDT_MEDIA_HDR_SIZE) return FALSE;
    // The low four bits count the CSRC entries of four bytes each: 0x82 gives 12 + 8 = 20.
    UINT32 hdr = AVDT_MEDIA_HDR_SIZE + 4u * (p[0] & 0x0F);
    if (p[0] & 0x10) {
        // The extension's own four-byte head must be present before its word count is read from
        // it.
        if (len < hdr + 4) return FALSE;
        hdr += 4 + 4u * (((UINT32)p[hdr + 2] << 8) | p[hdr + 3]);
    }
    UINT32 pad = 0;
    // The last byte of the packet says how many bytes to drop, itself included: a payload of 9, 0,
    // 2 leaves just 9.
    if (p[0] & 0x20) pad = p[len - 1];
    if (len < hdr + pad) return FALSE;
    h->m_pt = p[1];
    h->seq = (UINT16)((p[2] << 8) | p[3]);
    h->time_stamp = be32(p + 4);
    h->ssrc = be32(p + 8);
    p_buf->offset = (UINT16)(p_buf->offset + hdr);
    p_buf->len = (UINT16)(len - hdr - pad);
    return TRUE;
}

// Reads one report into d. The type and a cleared d are written before the body is checked, so d
// has meaning only when TRUE is returned.
BOOLEAN avdt_pkt_prs_report(const UINT8* p, UINT16 len, UINT8* p_pt, tAVDT_REPORT_DATA* d) {
    AVDT_TRACE_DEBUG("avdt_scb_hdl_report");
    if (len < 8) return FALSE;
    UINT8 pt = p[1];
    UINT32 words = (((UINT32)p[2] << 8) | p[3]) + 1;
    // The header stores the length in words less one, so 6 means 28 bytes. Requiring two words
    // keeps n below from wrapping under zero; bytes after the stated length are ignored.
    if (words * 4 > len || words < 2) return FALSE;
    UINT32 ssrc = be32(p + 4);
    const UINT8* b = p + 8;
    UINT32 n = words * 4 - 8;
    *p_pt = pt;
    memset(d, 0, sizeof(*d));
    switch (pt) {
        case AVDT_RTCP_PT_SR:
            if (n < 20) return FALSE;
            d->sr.ntp_sec = be32(b);
            d->sr.ntp_frac = be32(b + 4);
            d->sr.rtp_time = be32(b + 8);
            d->sr.pkt_count = be32(b + 12);
            d->sr.octet_count = be32(b + 16);
            return TRUE;
        case AVDT_RTCP_PT_RR:
            if (n < 20) return FALSE;
            d->rr.frag_lost = b[0];
            d->rr.packet_lost = ((UINT32)b[1] << 16) | ((UINT32)b[2] << 8) | b[3];
            d->rr.seq_num_rcvd = be32(b + 4);
            d->rr.jitter = be32(b + 8);
            d->rr.lsr = be32(b + 12);
            d->rr.dlsr = be32(b + 16);
            return TRUE;
        case AVDT_RTCP_PT_SDES: {
            if (n < 2) return FALSE;
            UINT8 type = b[0];
            UINT8 ilen = b[1];
            if ((UINT32)ilen + 2 > n) return FALSE;
            // A name of exactly AVDT_MAX_CNAME_SIZE is accepted, so cname needs one more byte for
            // the terminator.
            if (type == AVDT_RTCP_SDES_CNAME && ilen <= AVDT_MAX_CNAME_SIZE) {
                memcpy(d->cname, b + 2, ilen);
                d->cname[ilen] = 0;
                return TRUE;
            }
            AVDT_TRACE_WARNING(" - SDES SSRC=0x%08x sc=%d %d len=%d %s", (unsigned)ssrc, p[0] & 0x1F, type,
                               ilen, "");
            return FALSE;
        }
        default:
            AVDT_TRACE_WARNING("Bad Report pkt - packet type: %d", pt);
            return FALSE;
    }
}

// The body is put together locally first, so p is untouched when 0 is returned for an unknown type
// or too small a buffer.
UINT16 avdt_pkt_bld_report(UINT8* p, UINT16 size, UINT8 pt, UINT32 ssrc, const tAVDT_REPORT_DATA* d) {
    // This has to hold the longest name plus its type and length bytes, rounded up to a whole
    // word.
    UINT8 body[28];
    UINT8* b = body;
    UINT8 first = 0x81;
    switch (pt) {
        case AVDT_RTCP_PT_SR:
            first = 0x80;
            b = put32(b, d->sr.ntp_sec);
            b = put32(b, d->sr.ntp_frac);
            b = put32(b, d->sr.rtp_time);
            b = put32(b, d->sr.pkt_count);
            b = put32(b, d->sr.octet_count);
            break;
        case AVDT_RTCP_PT_RR:
            *b++ = d->rr.frag_lost;
            *b++ = (UINT8)(d->rr.packet_lost >> 16);
            *b++ = (UINT8)(d->rr.packet_lost >> 8);
            *b++ = (UINT8)d->rr.packet_lost;
            b = put32(b, d->rr.seq_num_rcvd);
            b = put32(b, d->rr.jitter);
            b = put32(b, d->rr.lsr);
            b = put32(b, d->rr.dlsr);
            break;
        case AVDT_RTCP_PT_SDES: {
            size_t n = strnlen((const char*)d->cname, AVDT_MAX_CNAME_SIZE);
            *b++ = AVDT_RTCP_SDES_CNAME;
            *b++ = (UINT8)n;
            memcpy(b, d->cname, n);
            b += n;
            while ((b - body) % 4) *b++ = 0; /* whole 32-bit words */
            break;
        }
        default:
            return 0;
    }
    // The name "phone" takes 2 + 5 bytes, padded to 8, so total is 16 and the length field is 3.
    UINT16 total = (UINT16)(8 + (b - body));
    if (total > size) return 0;
    UINT8* q = p;
    *q++ = first;
    *q++ = pt;
    *q++ = (UINT8)((total / 4 - 1) >> 8);
    *q++ = (UINT8)(total / 4 - 1);
    q = put32(q, ssrc);
    memcpy(q, body, (size_t)(b - body));
    return total;
}

// Calls p_cback for each piece in turn. The piece is a local and its data points into the packet,
// so a callback that keeps it must copy it. FALSE means either a cut header or a callback that
// stopped the walk; an empty packet gives TRUE.
BOOLEAN avdt_pkt_walk_al(const UINT8* p, UINT16 len, tAVDT_AL_CBACK* p_cback, void* ctx) {
    while (len > 0) {
        tAVDT_AL_PIECE piece;
        UINT8 b = *p++;
        len--;
        piece.frag = (b & 0x04) ? TRUE : FALSE;
        UINT8 lt = (UINT8)(b & 0x03);
        piece.tsid = (UINT8)(b >> 3);
        // Upper five bits of zero mean the TSID is in the next byte.
        if (b < 8) {
            if (len < 1) return FALSE;
            piece.tsid = *p++;
            len--;
        }
        piece.al_len = 0;
        switch (lt) {
            case 1:
                if (len < 2) return FALSE;
                piece.al_len = (UINT16)((p[0] << 8) | p[1]);
                p += 2;
                len -= 2;
                break;
            case 2:
            case 3:
                if (len < 1) return FALSE;
                // Type 3 extends the one-byte length by 256, so a byte of 4 means 260.
                piece.al_len = (UINT16)(p[0] + (lt == 3 ? 256 : 0));
                p++;
                len--;
                break;
            default:
                break;
        }
        /* a piece without a length field runs to the end of the packet */
        UINT16 n = len;
        // A length beyond the end of the packet is clipped, not refused. al_len keeps the claimed
        // length, so the callback can tell from the two that data is still to come.
        if (lt != 0 && piece.al_len < n) n = piece.al_len;
        piece.p = p;
        piece.len = n;
        if (!p_cback(&piece, ctx)) return FALSE;
        p += n;
        len = (UINT16)(len - n);
    }
    return TRUE;
}
