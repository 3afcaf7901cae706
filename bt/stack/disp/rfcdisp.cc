// RFCOMM frames, one line each, with the multiplexer commands of DLCI 0 and a dump of the
// data of other channels.
#include <stdio.h>
#include <string.h>

#include "disp_int.h"

// Turns one RFCOMM frame into log lines. disp_rfcomm_frame checks the address, header size and
// length before it prints the header line, then dumps the data of a user channel or hands the
// information field of DLCI 0 to mx_command, which checks the inner type and length before it
// decodes the values. A length that does not match ends the decoding with a line giving both
// numbers. rfc_trace_type holds the direction, 6 for received and 5 for sent, and is set before
// anything is logged.
uint8_t rfc_trace_type;

namespace {
const char* const rfc_str_pn_i_bits[4] = {"Use UIH frames", "Use UI frames", "Use I frames",
                                          "Unknown Frame Type"};
const char* const rfc_str_baud_rate[10] = {"2400",  "4800",  "7200",   "9600",   "19200",
                                           "38400", "57600", "115200", "230400", "Unknown Baud Rate"};
const char* const rfc_str_num_bits[4] = {"5 bits", "6 bits", "7 bits", "8 bits"};
const char* const rfc_str_num_stop_bits[2] = {"1 stop bit", "1.5 stop bits"};
const char* const rfc_str_parity_type[4] = {"odd", "even", "mark", "space"};

const char* frame_name(uint8_t type) {
    switch (type) {
        case 0x0F:
            return "DM";
        case 0x2F:
            return "SABME";
        case 0x43:
            return "DISC";
        case 0x63:
            return "UA";
        case 0xEF:
            return "UIH";
        default:
            return "????";
    }
}

// Appends the names of the set bits, in bit order.
void bit_names(char* out, size_t cap, uint8_t v, const char* const* names, int count) {
    for (int b = 0; b < count; ++b) {
        if (!(v & (1 << b))) continue;
        // Names go after what out already holds, so the caller has to start with a terminated
        // string. When room runs out snprintf cuts the text.
        size_t len = strlen(out);
        snprintf(out + len, cap - len, "%s", names[b]);
    }
}

void dump(const uint8_t* p, int n) {
    // An empty field gets no dump at all, not even the column line.
    if (n > 0) disp_dump_hex(p, nullptr, n);
}
}  // namespace

const char* rfc_get_mx_name(uint8_t type) {
    switch (type) {
        case 0x10:
            return "NSC";
        case 0x20:
            return "TEST";
        case 0x50:
            return "RLS";
        case 0x60:
            return "FCOFF";
        case 0x80:
            return "PN";
        case 0x90:
            return "RPN";
        case 0xA0:
            return "FCON";
        case 0xE0:
            return "MSC";
        default:
            return "????";
    }
}

namespace {
// A multiplexer command: info .. info + len is the frame's information field (the FCS
// octet follows it).
void mx_command(const uint8_t* info, int len, int pf) {
    // An empty frame on DLCI 0 already has its header line, and there is no type octet to decode.
    if (len < 1) return;
    uint8_t t = info[0];
    if (!(t & 1)) {
        disp_log("Unexpected subsequent type field octet:0x%02X", info[1]);
        return;
    }
    if (len < 2) {
        disp_log("Received data length(%d) is not matched 2nd length indicator(%d)", len - 2, 0);
        return;
    }
    int clen, lo;
    if (info[1] & 1) {
        clen = info[1] >> 1;
        lo = 1;
    } else {
        // the second length octet and the one after it lie inside the frame (FCS included)
        if (len < 3) {
            disp_log("Received data length(%d) is not matched 2nd length indicator(%d)", len - 3,
                     info[1] >> 1);
            return;
        }
        if (!(info[2] & 1)) {
            disp_log("Unexpected 2nd subsequent length field octet:0x%02X", info[3]);
            return;
        }
        clen = (info[1] >> 1) + (info[2] << 7);
        lo = 2;
    }
    // The octets left for values once the type and one or two length octets are taken off: an MSC
    // with len 4 and a one-octet length leaves 2. The inner length has to match this exactly.
    int diff = len - 2 - (lo == 2 ? 1 : 0);
    if (clen != diff) {
        disp_log("Received data length(%d) is not matched 2nd length indicator(%d)", diff, clen);
        return;
    }
    // The first value octet is info + 2 or info + 3, depending on the length octets; end leaves
    // out the FCS.
    const uint8_t* v = info + 1 + lo;
    const uint8_t* end = info + len;
    int cr = (t >> 1) & 1;
    // Drops EA and C/R, so 0xE3 and 0xE1 both give 0xE0, the form rfc_get_mx_name and the switch
    // compare with.
    uint8_t type = t & 0xFC;
    const char* name = rfc_get_mx_name(type);
    auto dlci_head = [&](int dlci) {
        disp_log("       Mx Ctrl - %6s dlci:%2d [d:%d, scn:%2d] cr:%d pf:%d len:%d", name, dlci, dlci & 1,
                 (dlci >> 1) & 0x1F, cr, pf, len);
    };
    auto plain_head = [&]() {
        disp_log("       Mx Ctrl - %6s         cr:%d pf:%d len:%d", name, cr, pf, len);
    };
    switch (type) {
        case 0x80:
            if (clen < 1) {
                plain_head();
                return;
            }
            // PN has the DLCI unshifted in its first octet, while RPN, MSC and RLS have it above
            // two low bits: 0x08 here is DLCI 8, and 0x13 >> 2 there is DLCI 4.
            dlci_head(v[0]);
            if (clen < 8) return;
            disp_log("   DLCI Bits (D) - 0x%02X", v[0]);
            disp_log("  Frame Type (I) - %s, 0x%X", rfc_str_pn_i_bits[(v[1] & 0x0F) < 3 ? (v[1] & 0x0F) : 3],
                     v[1] & 0x0F);
            disp_log(" Conv Layer (CL) - %d", v[1] >> 4);
            disp_log("    Priority (P) - %d", v[2] & 0x3F);
            disp_log("   Ack Timer (T) - %d", v[3]);
            // The low octet comes first: 7F 02 gives 127 + 2 * 256 = 639.
            disp_log("  Max Frame (N1) - %d", v[4] + 256 * v[5]);
            disp_log("  Num xmits (N2) - %d", v[6]);
            disp_log("    Win Size (K) - %d", v[7] & 7);
            return;
        case 0x90: {
            if (clen < 1) {
                plain_head();
                return;
            }
            dlci_head(v[0] >> 2);
            // A single value octet is the request form, which names just the DLCI; the settings
            // below need all eight octets.
            if (clen != 8) return;
            const char* baud = rfc_str_baud_rate[v[1] <= 8 ? v[1] : 9];
            // For example 0x0B has bits 0-1 = 3 for 8 bits, bit 2 clear for 1 stop bit, bit 3 set
            // for parity and bits 4-5 = 0 for odd.
            uint8_t fmt = v[2];
            if (fmt & 0x08)
                disp_log("     B D S P T - %s, %s, %s, %s, %s", baud, rfc_str_num_bits[fmt & 3],
                         rfc_str_num_stop_bits[(fmt >> 2) & 1], "parity",
                         rfc_str_parity_type[(fmt >> 4) & 3]);
            else
                disp_log("     B D S P T - %s, %s, %s, %s", baud, rfc_str_num_bits[fmt & 3],
                         rfc_str_num_stop_bits[(fmt >> 2) & 1], "no parity");
            static const char* const flc[6] = {"XON/XOFF on input, ", "XON/XOFF on output, ",
                                               "RTR on input, ",      "RTR on output, ",
                                               "RTC on input, ",      "RTC on output"};
            static const char* const pm1[7] = {"bit rate, ",    "data bits, ", "stop bits, ", "Parity, ",
                                               "parity type, ", "XON char, ",  "XOFF char, "};
            static const char* const pm2[6] = {"XON/XOFF on input, ", "XON/XOFF on output, ",
                                               "RTR on input, ",      "RTR on output, ",
                                               "RTC on input, ",      "RTC on output, "};
            char text[256] = "";
            bit_names(text, sizeof text, v[3], flc, 6);
            disp_log("           FLC - %s", text);
            disp_log("     XON, XOFF - 0x%02x, 0x%02x", v[4], v[5]);
            // Emptied because bit_names appends; the two calls after it then build one list from
            // both mask octets.
            text[0] = '\0';
            bit_names(text, sizeof text, v[6], pm1, 7);
            bit_names(text, sizeof text, v[7], pm2, 6);
            disp_log("            PM - %s", text);
            return;
        }
        case 0xE0:
            if (clen < 1) {
                plain_head();
                return;
            }
            dlci_head(v[0] >> 2);
            if (clen < 2) return;
            disp_log("       Signals -    EA:%d FC:%d RTC:%d RTR:%d IC:%d DV:%d", v[1] & 1, (v[1] >> 1) & 1,
                     (v[1] >> 2) & 1, (v[1] >> 3) & 1, (v[1] >> 6) & 1, (v[1] >> 7) & 1);
            return;
        case 0x50: {
            if (clen < 1) {
                plain_head();
                return;
            }
            dlci_head(v[0] >> 2);
            if (clen < 2) return;
            uint8_t s = v[1];
            if (!(s & 1)) {
                disp_log("       Line errs - NONE");
            } else {
                char text[96] = "       Line err(s) - ";
                if (s & 2) strcat(text, " Overrun, ");
                if (s & 4) strcat(text, " Parity, ");
                if (s & 8) strcat(text, " Framing, ");
                disp_log("%s", text);
            }
            disp_log("                      (L1: %d, L2: %d, L3: %d, L4: %d)", s & 1, (s >> 1) & 1,
                     (s >> 2) & 1, (s >> 3) & 1);
            // The dump starts at the status octet, as the DLCI octet before it is already in the
            // head line.
            dump(v + 1, (int)(end - (v + 1)) < len ? (int)(end - (v + 1)) : len);
            return;
        }
        case 0x20:
            plain_head();
            dump(v, (int)(end - v) < len ? (int)(end - v) : len);
            return;
        default:
            plain_head();
            return;
    }
}
}  // namespace

void disp_rfcomm_frame(const uint8_t* p, uint16_t len, uint8_t received) {
    if (!(ScrProtocolTraceFlag & 0x008)) return;
    BTDISP_LOCK_LOG();
    rfc_trace_type = received ? 6 : 5;
    // The block is left by break, so a failed check still reaches the unlock at the end.
    do {
        if (len < 1) {
            disp_log("Received data length(%d) is not matched length indicator(%d)", -1, 0);
            break;
        }
        uint8_t addr = p[0];
        if (!(addr & 1)) {
            disp_log("EA in Address must be set to 1");
            break;
        }
        // address, control and at least one length octet, then the FCS
        int hdr = len >= 3 && !(p[2] & 1) ? 4 : 3;
        if (len < hdr) {
            disp_log("Received data length(%d) is not matched length indicator(%d)", len - hdr - 1,
                     len >= 3 ? p[2] >> 1 : 0);
            break;
        }
        int pf = (p[1] >> 4) & 1;
        uint8_t type = p[1] & ~0x10;
        // Seven bits come from the first octet and the rest from the second: F2 07 gives 121 + 7 *
        // 128 = 1017.
        int flen = hdr == 3 ? p[2] >> 1 : (p[2] >> 1) + (p[3] << 7);
        int dlci = addr >> 2;
        int cr = (addr >> 1) & 1;
        // A UIH frame on a user channel with P/F set has a credit octet between header and
        // information. The length field does not count it, so it is taken off before the
        // comparison.
        bool credit = type == 0xEF && dlci != 0 && pf;
        int present = len - hdr - (credit ? 1 : 0);
        // present still includes the FCS. flen is never negative, so a match also means present is
        // at least 1: for 0F FF FF it is 3 - 3 - 1 = -1, and decoding stops here before p[hdr] is
        // read.
        if (flen != present - 1) {
            disp_log("Received data length(%d) is not matched length indicator(%d)", present - 1, flen);
            break;
        }
        // the length matched: the credit byte, the information and the FCS are all there
        char ctext[24] = "";
        if (credit) snprintf(ctext, sizeof ctext, "credit:%d", p[hdr]);
        disp_log("%s    - %6s dlci:%2d [d:%d, scn:%2d] cr:%d pf:%d len:%d %s",
                 received ? "RFCOMM RECV" : "RFCOMM SENT", frame_name(type), dlci, dlci & 1, dlci >> 1, cr,
                 pf, flen, ctext);
        const uint8_t* info = p + hdr + (credit ? 1 : 0);
        if (type == 0xEF && dlci != 0) {
            // Up to 1017 bytes are dumped whole; a longer field shows its first 64.
            dump(info, flen <= 1017 ? flen : 64);
            break;
        }
        // The other frame types are finished with the header line; what is left is UIH on DLCI 0,
        // which carries multiplexer commands.
        if (type != 0xEF) break;
        mx_command(info, flen, pf);
    } while (false);
    BTDISP_UNLOCK_LOG();
}

void RPC_DispRFCOMMFrame(BT_HDR* p_buf, BOOLEAN is_rcvd) {
    if (p_buf != nullptr)
        disp_rfcomm_frame((const uint8_t*)(p_buf + 1) + p_buf->offset, p_buf->len, is_rcvd ? 1 : 0);
}
