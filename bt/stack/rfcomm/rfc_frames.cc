/* RFCOMM frames: the frame check sequence, the frame and control-message parsers, and the
 * headers of the frames that go out. */
#include <string.h>

#include "rfc_int.h"

// Threshold for the RFCOMM_TRACE_* macros: a higher value lets less severe messages through, and 0
// silences them all.
UINT8 rfc_trace_level = BT_TRACE_LEVEL_WARNING;

/* reflected x^8 + x^2 + x + 1 */
static const UINT8 rfc_crctable[256] = {
    0x00, 0x91, 0xE3, 0x72, 0x07, 0x96, 0xE4, 0x75, 0x0E, 0x9F, 0xED, 0x7C, 0x09, 0x98, 0xEA, 0x7B,
    0x1C, 0x8D, 0xFF, 0x6E, 0x1B, 0x8A, 0xF8, 0x69, 0x12, 0x83, 0xF1, 0x60, 0x15, 0x84, 0xF6, 0x67,
    0x38, 0xA9, 0xDB, 0x4A, 0x3F, 0xAE, 0xDC, 0x4D, 0x36, 0xA7, 0xD5, 0x44, 0x31, 0xA0, 0xD2, 0x43,
    0x24, 0xB5, 0xC7, 0x56, 0x23, 0xB2, 0xC0, 0x51, 0x2A, 0xBB, 0xC9, 0x58, 0x2D, 0xBC, 0xCE, 0x5F,
    0x70, 0xE1, 0x93, 0x02, 0x77, 0xE6, 0x94, 0x05, 0x7E, 0xEF, 0x9D, 0x0C, 0x79, 0xE8, 0x9A, 0x0B,
    0x6C, 0xFD, 0x8F, 0x1E, 0x6B, 0xFA, 0x88, 0x19, 0x62, 0xF3, 0x81, 0x10, 0x65, 0xF4, 0x86, 0x17,
    0x48, 0xD9, 0xAB, 0x3A, 0x4F, 0xDE, 0xAC, 0x3D, 0x46, 0xD7, 0xA5, 0x34, 0x41, 0xD0, 0xA2, 0x33,
    0x54, 0xC5, 0xB7, 0x26, 0x53, 0xC2, 0xB0, 0x21, 0x5A, 0xCB, 0xB9, 0x28, 0x5D, 0xCC, 0xBE, 0x2F,
    0xE0, 0x71, 0x03, 0x92, 0xE7, 0x76, 0x04, 0x95, 0xEE, 0x7F, 0x0D, 0x9C, 0xE9, 0x78, 0x0A, 0x9B,
    0xFC, 0x6D, 0x1F, 0x8E, 0xFB, 0x6A, 0x18, 0x89, 0xF2, 0x63, 0x11, 0x80, 0xF5, 0x64, 0x16, 0x87,
    0xD8, 0x49, 0x3B, 0xAA, 0xDF, 0x4E, 0x3C, 0xAD, 0xD6, 0x47, 0x35, 0xA4, 0xD1, 0x40, 0x32, 0xA3,
    0xC4, 0x55, 0x27, 0xB6, 0xC3, 0x52, 0x20, 0xB1, 0xCA, 0x5B, 0x29, 0xB8, 0xCD, 0x5C, 0x2E, 0xBF,
    0x90, 0x01, 0x73, 0xE2, 0x97, 0x06, 0x74, 0xE5, 0x9E, 0x0F, 0x7D, 0xEC, 0x99, 0x08, 0x7A, 0xEB,
    0x8C, 0x1D, 0x6F, 0xFE, 0x8B, 0x1A, 0x68, 0xF9, 0x82, 0x13, 0x61, 0xF0, 0x85, 0x14, 0x66, 0xF7,
    0xA8, 0x39, 0x4B, 0xDA, 0xAF, 0x3E, 0x4C, 0xDD, 0xA6, 0x37, 0x45, 0xD4, 0xA1, 0x30, 0x42, 0xD3,
    0xB4, 0x25, 0x57, 0xC6, 0xB3, 0x22, 0x50, 0xC1, 0xBA, 0x2B, 0x59, 0xC8, 0xBD, 0x2C, 0x5E, 0xCF,
};

// A CRC-8 started at 0xFF and inverted at the end. For 03 3F 01 the running value goes 0xFF, 0xBD,
// 0x03, 0xE3, so the byte to send is 0xFF - 0xE3 = 0x1C.
UINT8 rfc_calc_fcs(UINT16 len, const UINT8* p) {
    UINT8 fcs = 0xFF;
    while (len--) fcs = rfc_crctable[fcs ^ *p++];
    return (UINT8)(0xFF - fcs);
}

// The received byte is run through the CRC as well. A matching FCS is the complement of the
// running value, so the last table index is 0xFF whatever the data was: 0xE3 ^ 0x1C = 0xFF, and
// rfc_crctable[0xFF] is 0xCF. len must not count the FCS byte.
BOOLEAN rfc_check_fcs(UINT16 len, const UINT8* p, UINT8 received_fcs) {
    UINT8 fcs = 0xFF;
    while (len--) fcs = rfc_crctable[fcs ^ *p++];
    return rfc_crctable[fcs ^ received_fcs] == RFC_FCS_GOOD;
}

// The six-bit field can hold 0 to 63; 1, 62 and 63 are refused.
static BOOLEAN valid_dlci(UINT8 dlci) {
    return dlci == 0 || (dlci >= 2 && dlci <= RFCOMM_MAX_DLCI);
}

/* The C/R a command carries on this multiplexer */
static UINT8 cmd_cr(const tRFC_MCB* p_mcb) {
    return p_mcb->is_initiator ? 1 : 0;
}

// p_frame is filled in while the checks run, so its contents mean nothing after
// RFC_EVENT_BAD_FRAME; p_buf is still as it came in then.
UINT8 rfc_parse_data(tRFC_MCB* p_mcb, tRFC_FRAME* p_frame, BT_HDR* p_buf) {
    UINT8* p_start = (UINT8*)(p_buf + 1) + p_buf->offset;
    UINT8* p = p_start;
    UINT16 total = p_buf->len;
    // Address, control and the first length byte must exist before p[2] is read. A frame of just
    // these three fails further down, as no byte is left for the FCS.
    if (total <= 2) {
        RFCOMM_TRACE_ERROR("Bad Length1: %d", total);
        return RFC_EVENT_BAD_FRAME;
    }
    if (!(p[0] & 0x01)) {
        RFCOMM_TRACE_ERROR("Bad Address(EA must be 1)");
        return RFC_EVENT_BAD_FRAME;
    }
    p_frame->cr = (p[0] >> 1) & 0x01;
    p_frame->dlci = p[0] >> 2;
    p_frame->pf = (p[1] & RFCOMM_PF) ? 1 : 0;
    // With P/F split off, 0x3F becomes type 0x2F with pf 1, so the switch needs one value per
    // frame type.
    p_frame->type = (UINT8)(p[1] & ~RFCOMM_PF);
    p_frame->credit = 0;
    // The peer has the opposite role, so its commands carry the opposite C/R: a responder sees 1
    // on them, an initiator 0.
    BOOLEAN is_cmd = p_frame->cr == (p_mcb->is_initiator ? 0 : 1);
    p += 2;
    UINT16 hdr = 2;
    UINT16 len;
    // EA set ends the length after one byte, for 0 to 127. Otherwise a second byte holds the upper
    // eight bits: 0x90 0x01 gives 72 + 128 = 200.
    if (p[0] & 0x01) {
        len = p[0] >> 1;
        p++;
        hdr++;
    } else {
        // The second length byte is the fourth byte of the frame, which the first check did not
        // cover.
        if (total < 4) {
            RFCOMM_TRACE_ERROR("Bad Length1: %d", total);
            return RFC_EVENT_BAD_FRAME;
        }
        len = (UINT16)((p[0] >> 1) + p[1] * 128);
        p += 2;
        hdr += 2;
    }
    // EA is known to be set, so DLCI 0 has the address byte 0x01 or 0x03 and anything above 3 is
    // another DLCI. The credit byte is not counted in the frame's length field; it has to go into
    // hdr or the length comparison below fails.
    if (p_mcb->flow == RFC_MCB_FLOW_CREDIT && p_frame->type == RFCOMM_UIH && p_start[0] > 3 && p_frame->pf) {
        if (hdr >= total) {
            RFCOMM_TRACE_ERROR("Bad Length1: %d", total);
            return RFC_EVENT_BAD_FRAME;
        }
        p_frame->credit = *p++;
        hdr++;
    }
    /* header, information, one FCS byte */
    if (hdr >= total || len != total - hdr - 1) {
        RFCOMM_TRACE_ERROR("Bad Length2 %d %d", len, total - hdr - 1);
        return RFC_EVENT_BAD_FRAME;
    }
    UINT8 fcs = p_start[total - 1];
    UINT8 ev;
    switch (p_frame->type) {
        case RFCOMM_SABME:
        case RFCOMM_DISC:
            if (!is_cmd || len != 0 || !p_frame->pf || !valid_dlci(p_frame->dlci) ||
                !rfc_check_fcs(3, p_start, fcs)) {
                RFCOMM_TRACE_ERROR(p_frame->type == RFCOMM_SABME ? "Bad SABME" : "Bad DISC");
                return RFC_EVENT_BAD_FRAME;
            }
            ev = p_frame->type == RFCOMM_SABME ? RFC_EVENT_SABME : RFC_EVENT_DISC;
            break;
        case RFCOMM_UA:
            if (is_cmd || len != 0 || !p_frame->pf || !valid_dlci(p_frame->dlci) ||
                !rfc_check_fcs(3, p_start, fcs)) {
                RFCOMM_TRACE_ERROR("Bad UA");
                return RFC_EVENT_BAD_FRAME;
            }
            ev = RFC_EVENT_UA;
            break;
        case RFCOMM_DM:
            // pf is not tested: a DM is taken with F set or clear, while a UA needs it set.
            if (is_cmd || len != 0 || !valid_dlci(p_frame->dlci) || !rfc_check_fcs(3, p_start, fcs)) {
                RFCOMM_TRACE_ERROR("Bad DM");
                return RFC_EVENT_BAD_FRAME;
            }
            ev = RFC_EVENT_DM;
            break;
        case RFCOMM_UIH:
            if (!valid_dlci(p_frame->dlci)) {
                RFCOMM_TRACE_ERROR("Bad UIH - invalid DLCI");
                return RFC_EVENT_BAD_FRAME;
            }
            // Just address and control are covered here, so this check does not notice damage to
            // the length, the credit byte or the data.
            if (!rfc_check_fcs(2, p_start, fcs)) {
                RFCOMM_TRACE_ERROR("Bad UIH - FCS");
                return RFC_EVENT_BAD_FRAME;
            }
            // A wrong C/R is logged and nothing more; the frame still goes on as RFC_EVENT_UIH.
            if (!is_cmd) RFCOMM_TRACE_ERROR("Bad UIH - response");
            ev = RFC_EVENT_UIH;
            break;
        default:
            return RFC_EVENT_BAD_FRAME;
    }
    // Only accepted frames get here. The offset skips the header with any credit byte, and len
    // leaves out the trailing FCS: 0B FF 03 05 AA plus FCS on a credit-based multiplexer moves the
    // offset by 4 and leaves one byte.
    p_buf->offset = (UINT16)(p_buf->offset + hdr);
    p_buf->len = len;
    return ev;
}

// EA and C/R must both be 1 in the DLCI byte of RLS, RPN and MSC: 0x0B passes as DLCI 2, 0x08
// fails on its low bits.
static BOOLEAN dlci_byte_ok(UINT8 b) {
    UINT8 dlci = b >> 2;
    return (b & 0x03) == 0x03 && dlci >= 2 && dlci <= RFCOMM_MAX_DLCI;
}

// The type byte is handed out before length and contents are judged, so a caller can tell what was
// refused: 43 01 returns 0 with *p_type_byte 0x43 and *p_cr 1. A type byte of 0 means the message
// was empty or had EA clear.
UINT8 rfc_parse_mx_message(tRFC_FRAME* p_frame, const UINT8* p, UINT16 len, UINT8* p_cr, UINT8* p_type_byte) {
    *p_cr = 0;
    *p_type_byte = 0;
    if (len == 0 || !(p[0] & 0x01)) {
        RFCOMM_TRACE_ERROR("Illegal MX Frame ea:%d len:%d", len ? p[0] & 0x01 : 0, len);
        return 0;
    }
    *p_type_byte = p[0];
    p_frame->ea = p[0] & 0x01;
    // This replaces the C/R that rfc_parse_data stored for the enclosing frame.
    p_frame->cr = (p[0] >> 1) & 0x01;
    *p_cr = p_frame->cr;
    UINT8 type = p[0] >> 2;
    /* the length takes one byte; a two-byte length is longer than any message here */
    if (len < 2 || !(p[1] & 0x01) || (UINT16)(p[1] >> 1) != len - 2) {
        RFCOMM_TRACE_ERROR("Bad MX frame");
        return 0;
    }
    // n now equals len - 2, so a case that checks n has also checked that the bytes of v it reads
    // exist.
    UINT16 n = (UINT16)(p[1] >> 1);
    const UINT8* v = p + 2;
    switch (type) {
        case RFCOMM_MX_NSC:
            if (n != 1 || !p_frame->cr) return 0;
            p_frame->u.nsc.ea = v[0] & 0x01;
            p_frame->u.nsc.cr = (v[0] >> 1) & 0x01;
            p_frame->u.nsc.type = v[0] >> 2;
            return type;
        case RFCOMM_MX_TEST:
            if (n < 1) return 0;
            // Points into the received message, so it is good only as long as that buffer is.
            p_frame->u.test.p_data = (UINT8*)v;
            p_frame->u.test.data_len = n;
            return type;
        case RFCOMM_MX_RLS:
            if (n != 2 || !dlci_byte_ok(v[0])) return 0;
            p_frame->u.rls.dlci = v[0] >> 2;
            p_frame->u.rls.line_status = v[1] & 0xFE;
            return type;
        case RFCOMM_MX_FCON:
        case RFCOMM_MX_FCOFF:
            return n == 0 ? type : 0;
        case RFCOMM_MX_PN: {
            if (n != 8) return 0;
            // PN carries the bare DLCI without EA and C/R, so dlci_byte_ok does not fit here: 0x0A
            // is DLCI 10.
            UINT8 dlci = v[0] & 0x3F;
            UINT16 mtu = (UINT16)(v[4] | (v[5] << 8));
            if (dlci < 2 || dlci > RFCOMM_MAX_DLCI || mtu < RFCOMM_MIN_MTU || mtu > RFCOMM_MAX_MTU) {
                RFCOMM_TRACE_ERROR("Bad PN frame");
                return 0;
            }
            p_frame->u.pn.dlci = dlci;
            p_frame->u.pn.frame_type = v[1] & 0x0F;
            // Kept in the high nibble, not shifted down: 0xF0 stays 0xF0.
            p_frame->u.pn.conv_layer = v[1] & 0xF0;
            p_frame->u.pn.priority = v[2] & 0x3F;
            p_frame->u.pn.t1 = v[3];
            p_frame->u.pn.mtu = mtu;
            p_frame->u.pn.n2 = v[6];
            p_frame->u.pn.k = v[7] & 0x07;
            return type;
        }
        case RFCOMM_MX_RPN:
            if ((n != 1 && n != 8) || !dlci_byte_ok(v[0])) {
                RFCOMM_TRACE_ERROR("Bad RPN frame");
                return 0;
            }
            // A one-byte query sets no parameters; clearing keeps values of an earlier message in
            // the union from showing through.
            memset(&p_frame->u.rpn, 0, sizeof(p_frame->u.rpn));
            p_frame->u.rpn.dlci = v[0] >> 2;
            p_frame->u.rpn.is_request = n == 1;
            if (n == 8) {
                p_frame->u.rpn.baud_rate = v[1];
                // The third value byte packs four fields: 0x1F gives byte_size 3, stop_bits 1,
                // parity 1 and parity_type 1.
                p_frame->u.rpn.byte_size = v[2] & 0x03;
                p_frame->u.rpn.stop_bits = (v[2] >> 2) & 0x01;
                p_frame->u.rpn.parity = (v[2] >> 3) & 0x01;
                p_frame->u.rpn.parity_type = (v[2] >> 4) & 0x03;
                p_frame->u.rpn.fc_type = v[3] & 0x3F;
                p_frame->u.rpn.xon_char = v[4];
                p_frame->u.rpn.xoff_char = v[5];
                p_frame->u.rpn.param_mask = (UINT16)((v[6] | (v[7] << 8)) & RFCOMM_RPN_PM_MASK);
            }
            return type;
        case RFCOMM_MX_MSC:
            if (n < 2 || n > 3 || !dlci_byte_ok(v[0])) {
                RFCOMM_TRACE_ERROR("Bad MSC frame");
                return 0;
            }
            p_frame->u.msc.dlci = v[0] >> 2;
            p_frame->u.msc.signals = v[1];
            // The third byte is optional: 0x33 gives break_present 1 and break_duration 3, and
            // without it both are 0.
            p_frame->u.msc.break_present = n == 3 ? (v[2] >> 1) & 0x01 : 0;
            p_frame->u.msc.break_duration = n == 3 ? v[2] >> 4 : 0;
            return type;
        default:
            return 0;
    }
}

// control comes with P/F already in it, as in RFCOMM_SABME | RFCOMM_PF. A response inverts the
// C/R, so the initiator's SABME and the responder's UA on DLCI 0 both start with 0x03.
UINT16 rfc_build_ctrl_frame(const tRFC_MCB* p_mcb, UINT8* p_out, UINT8 dlci, UINT8 control, BOOLEAN is_cmd) {
    UINT8 cr = is_cmd ? cmd_cr(p_mcb) : (UINT8)!cmd_cr(p_mcb);
    p_out[0] = (UINT8)((dlci << 2) | (cr << 1) | 0x01);
    p_out[1] = control;
    p_out[2] = 0x01;
    // Has to come last, as it covers the three bytes just written.
    p_out[3] = rfc_calc_fcs(3, p_out);
    return 4;
}

// len counts the information alone, not the credit byte: len 5 with 7 credits gives 0B FF 0B 07.
// No FCS is written; it belongs after the data.
UINT16 rfc_build_uih_header(const tRFC_MCB* p_mcb, UINT8* p_out, UINT8 dlci, UINT16 len, BOOLEAN with_credit,
                            UINT8 credits) {
    UINT16 n = 0;
    p_out[n++] = (UINT8)((dlci << 2) | (cmd_cr(p_mcb) << 1) | 0x01);
    p_out[n++] = (with_credit && dlci != 0) ? (RFCOMM_UIH | RFCOMM_PF) : RFCOMM_UIH;
    if (len < 128) {
        p_out[n++] = (UINT8)((len << 1) | 0x01);
    } else {
        // The low seven bits go first with EA clear, then the upper eight: 200 becomes 0x90 0x01.
        // The two bytes can hold up to 32767.
        p_out[n++] = (UINT8)((len & 0x7F) << 1);
        p_out[n++] = (UINT8)(len >> 7);
    }
    if (with_credit && dlci != 0) p_out[n++] = credits;
    return n;
}
