// L2CAP signalling commands of the BR/EDR (CID 1) and LE (CID 5) signalling channels.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "disp_int.h"

// Decodes the L2CAP signalling commands in one ACL packet and logs them as right-aligned lines.
// disp_l2c_cmd filters the packet, then walks its commands with a DispRd cursor that the helpers
// share and advance. Each field starts where the previous one ended, so the calls must follow the
// order of the fields in the packet. The field helpers ask disp_need for their bytes before
// reading, and the loops stop once shortfall is set. At the end the cursor must stand exactly on
// the end of the data, or an error line is logged unless a command was unknown or skipped.
uint8_t l2c_trace_type;

namespace {
// Indexed by command code, so the order is fixed; entry 0 also names the codes from 20 up.
const char* const l2c_disp_evt_name[20] = {"??? Unknown event ???",
                                           "L2C Command Reject",
                                           "L2C Connection Request",
                                           "L2C Connection Response",
                                           "L2C Configuration Request",
                                           "L2C Configuration Response",
                                           "L2C Disconnection Request",
                                           "L2C Disconnection Response",
                                           "L2C Echo Request",
                                           "L2C Echo Response",
                                           "L2C Information Request",
                                           "L2C Information Response",
                                           "L2C Create Channel Request",
                                           "L2C Create Channel Response",
                                           "L2C Move Channel Request",
                                           "L2C Move Channel Response",
                                           "L2C Move Channel Confirm",
                                           "L2C Move Channel Confirm Response",
                                           "L2C Connection Parameter Update Request",
                                           "L2C Connection Parameter Update Response"};
const char* const strInfoType[4] = {"Invalid", "Connectionless MTU", "Ext Features", "Fixed Channels"};
const char* const strConfigParamType[8] = {"Invalid", "MTU", "FTO", "QoS", "FCR", "FCS", "EFS", "EWS"};

const char* fcr_mode_name(uint8_t m) {
    static const char* const names[5] = {"Basic", "ReTrans", "FlowContrl", "eRTM", "Streaming"};
    return m < 5 ? names[m] : "unknown";
}

// "%40s : 0x%x" with a u16.
void hex16(DispRd* r, const char* label) {
    if (!disp_need(r, 2)) return;
    disp_log("%40s : 0x%x", label, disp_le16(r->p));
    r->p += 2;
}

void dec16(DispRd* r, const char* label) {
    if (!disp_need(r, 2)) return;
    uint16_t v = disp_le16(r->p);
    disp_log("%40s : %d (0x%04x)", label, v, v);
    r->p += 2;
}

// A line built from label and value text, right-aligned in width columns.
void wide(int width, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Width is the column where the text ends, so texts of different length need different widths to
// start together. "Option MTU :   672 (0x02a0)" has 27 characters and gets 30 blanks at width 57.
// Text beyond 159 characters is cut.
void wide(int width, const char* fmt, ...) {
    char text[160];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    disp_log("%*s", width, text);
}

// The options of a Configuration Request or Response; fcs_all61 prints every FCS line in
// the response's width.
void config_options(DispRd* r, int remaining, bool fcs_all61) {
    // remaining counts down from the command's own length while the cursor is bounded by the
    // packet, and either can end the loop. A request of length 23 leaves 19 for options, for
    // example 4 for an MTU, 4 for a hinted MTU and 11 for FCR.
    while (remaining > 0 && !r->shortfall) {
        if (!disp_need(r, 2)) return;
        uint8_t type = r->p[0];
        uint8_t olen = r->p[1];
        char label[48];
        snprintf(label, sizeof label, (type & 0x80) ? "Option (hint) %s" : "Option %s",
                 strConfigParamType[(type & 0x7F) <= 7 ? (type & 0x7F) : 0]);
        const uint8_t* v = r->p + 2;
        // Bit 7 of the type marks a hint. The switch takes the whole byte, so a hinted option goes
        // to the default case and has its value shown as raw bytes: 0x81 0x02 0x30 0x00 prints 30
        // 00 under "Option (hint) MTU".
        switch (type) {
            case 1:
            case 2:
            case 7:
                // The cursor still stands on the type byte, so the sizes asked for here and in the
                // other cases include the two header bytes.
                if (!disp_need(r, 4)) return;
                wide(57, "%s : %5d (0x%04x)", label, disp_le16(v), disp_le16(v));
                r->p += 4;
                break;
            case 3:
                if (!disp_need(r, 24)) return;
                wide(43, "%s : ", label);
                wide(52, "Flags           %5d", v[0]);
                wide(52, "Service Type    %5d", v[1]);
                // The casts fit %5d, so values from 0x80000000 up show as negative numbers.
                wide(52, "Token Rate      %5d", (int)disp_le32(v + 2));
                wide(52, "Token Bucket    %5d", (int)disp_le32(v + 6));
                wide(52, "Peak Bandwidth  %5d", (int)disp_le32(v + 10));
                wide(52, "Latency         %5d", (int)disp_le32(v + 14));
                wide(52, "Delay Variation %5d", (int)disp_le32(v + 18));
                r->p += 24;
                break;
            case 4:
                if (!disp_need(r, 11)) return;
                wide(43, "%s : ", label);
                wide(52, "Mode         %5d(%s)", v[0], fcr_mode_name(v[0]));
                wide(52, "Tx Win Size  %5d", v[1]);
                wide(52, "Max Transmit %5d", v[2]);
                wide(52, "Rtrans t-out %5d", disp_le16(v + 3));
                wide(52, "Mon t-out    %5d", disp_le16(v + 5));
                wide(52, "MPS          %5d", disp_le16(v + 7));
                r->p += 11;
                break;
            case 5:
                if (!disp_need(r, 3)) return;
                // Widths 61, 58 and 64 make up for the text lengths 31, 28 and 34, so the line
                // starts after 30 blanks each time. In a response 61 is used throughout, which
                // moves Use FCS to 33 blanks.
                if (v[0] == 0)
                    wide(61, "%s : %5d (Bypass FCS)", label, v[0]);
                else if (v[0] == 1)
                    wide(fcs_all61 ? 61 : 58, "%s : %5d (Use FCS)", label, v[0]);
                else
                    wide(fcs_all61 ? 61 : 64, "%s : %5d (Unknown Value)", label, v[0]);
                r->p += 3;
                break;
            case 6:
                if (!disp_need(r, 18)) return;
                wide(43, "%s : ", label);
                wide(55, "Identifier     %10d", v[0]);
                wide(55, "Service Type   %10d", v[1]);
                wide(55, "Maximum SDU        0x%04x", disp_le16(v + 2));
                wide(55, "SDU Inter-Arr  0x%08x", disp_le32(v + 4));
                wide(55, "Access Latency 0x%08x", disp_le32(v + 8));
                wide(55, "Flush Timeout  0x%08x", disp_le32(v + 12));
                r->p += 18;
                break;
            default:
                // Checks the whole value before disp_bytes gets it. Even with length 0 the cursor
                // moves on by two, so the loop cannot stall here.
                if (!disp_need(r, 2 + olen)) return;
                disp_bytes(label, v, olen);
                r->p += 2 + olen;
                break;
        }
        remaining -= olen + 2;
    }
}
}  // namespace

// Does no bounds check of its own: the caller must have secured count bytes. A count of zero or
// less prints nothing and returns p unchanged, otherwise the result points just past the bytes.
const uint8_t* L2CDispArray1(const char* label, const uint8_t* p, int count) {
    if (count <= 0) return p;
    disp_bytes(label, p, count);
    return p + count;
}

namespace {
void L2CDispConfigRequest(DispRd* r, int length) {
    dec16(r, "Destination CID");
    if (!disp_need(r, 2)) return;
    uint16_t f = disp_le16(r->p);
    disp_log("%40s : 0x%04x", (f & 1) ? "Flags (not last request)" : "Flags (last request)", f);
    r->p += 2;
    config_options(r, length - 4, false);
}

void L2CDispConfigResponse(DispRd* r, int length) {
    dec16(r, "Source CID");
    if (!disp_need(r, 2)) return;
    uint16_t f = disp_le16(r->p);
    disp_log("%40s : 0x%04x", (f & 1) ? "Flags (not last response)" : "Flags (last response)", f);
    r->p += 2;
    dec16(r, "Result");
    // CID, flags and result take 6 of the bytes that length counts, so length 9 leaves 3, enough
    // for one FCS option.
    config_options(r, length - 6, true);
}

void info_type(DispRd* r) {
    if (!disp_need(r, 2)) return;
    uint16_t t = disp_le16(r->p);
    disp_log("%40s : %s", "InfoType", strInfoType[t <= 3 ? t : 0]);
    r->p += 2;
}

void L2CDispInformationResponse(DispRd* r, int length) {
    if (!disp_need(r, 2)) return;
    // Reads the type without moving the cursor, since info_type prints and consumes the same two
    // bytes; the result below is handled alike.
    uint16_t type = disp_le16(r->p);
    info_type(r);
    if (!disp_need(r, 2)) return;
    uint16_t result = disp_le16(r->p);
    hex16(r, "Result");
    if (result != 0) return;
    if (type == 1) {
        hex16(r, "MTU");
    } else if (type == 2) {
        if (!disp_need(r, 4)) return;
        uint32_t m = disp_le32(r->p);
        r->p += 4;
        // The four bytes are consumed before this return, so an empty mask still leaves the cursor
        // right for the final length check.
        if (m == 0) return;
        disp_log("%43s", "Supported : ");
        // Lines come out in table order, with bit 1 ahead of bit 0. Each width is 43 plus the text
        // length, which starts the names in the column where the heading ends: 17 characters give
        // 60, 28 give 71. A mask of 0xB8 prints bits 3, 4, 5 and 7.
        static const struct {
            uint32_t bit;
            int width;
            const char* text;
        } feats[] = {{1u << 1, 60, "Flow Control Mode"},
                     {1u << 0, 62, "Retransmission Mode"},
                     {1u << 2, 61, "Bi-directional QoS"},
                     {1u << 3, 71, "Enhanced Retransmission Mode"},
                     {1u << 4, 57, "Streaming Mode"},
                     {1u << 5, 70, "No-FCS-Check Flag Supported"},
                     {1u << 6, 70, "Extended Flow Specification"},
                     {1u << 7, 57, "Fixed Channels"},
                     {1u << 8, 63, "Extended Window Size"},
                     {1u << 9, 56, "UCD Reception"}};
        for (const auto& f : feats)
            if (m & f.bit) disp_log("%*s", f.width, f.text);
    } else if (type == 3) {
        if (!disp_need(r, 8)) return;
        static const char* const chans[6][2] = {
            {"L2CAP Signaling Channel      (Supported)", "L2CAP Signaling channel      (Unsupported)"},
            {"Connectionless reception     (Supported)", "Connectionless reception     (Unsupported)"},
            {"AMP Manager Protocol Channel (Supported)", "AMP Manager Protocol Channel (Unsupported)"},
            {"ATT Protocol Channel (Supported)", "ATT Protocol Channel (Unsupported)"},
            {"ULP Signalling Channel (Supported)", "ULP Signalling Channel (Unsupported)"},
            {"SMP Channel (Supported)", "SMP Channel (Unsupported)"}};
        uint8_t b = r->p[0];
        for (int i = 0; i < 6; ++i) {
            // Starts at bit 1, so 0x0A marks the first and third entries as supported. The
            // unsupported texts are two characters longer, which the width of 85 instead of 83
            // makes up for.
            if (b & (2 << i))
                disp_log("%83s", chans[i][0]);
            else
                disp_log("%85s", chans[i][1]);
        }
        r->p += 8;
    } else {
        int n = length - 4;
        if (n <= 0) return;
        if (!disp_need(r, n)) return;
        r->p = L2CDispArray1("Data", r->p, n);
    }
}
}  // namespace

void disp_l2c_cmd(const uint8_t* pkt, uint16_t len, uint8_t received) {
    if (!(ScrProtocolTraceFlag & 0x004)) return;
    // These 8 bytes are the 4 of the ACL header and the 4 of the L2CAP header, which holds length
    // and channel ID.
    if (len < 8) return;
    uint8_t pb = (pkt[1] >> 4) & 3;
    // A continuation fragment has no L2CAP header, so bytes 4 to 7 would be misread. Received
    // packets must carry flag 2, while sent ones may also carry 0.
    if (received ? pb != 2 : (pb != 0 && pb != 2)) return;
    uint16_t cid = disp_le16(pkt + 6);
    if (cid != 0x0001 && cid != 0x0005) return;
    // Taken after the filters, whose returns need no unlock; from here on the code must leave
    // through the unlock at the end.
    BTDISP_LOCK_LOG();
    int l2len = disp_le16(pkt + 4);
    // The data ends at the L2CAP length or at the packet's end, whichever comes first: with a
    // length of 20 in a 16-byte packet the end is 16, not 28.
    DispRd r = {pkt + 8, pkt + (8 + l2len < len ? 8 + l2len : len), false};
    bool excused = false;  // an unknown or skipped command: the length check is meaningless
    while (r.p < r.end && !r.shortfall) {
        if (!disp_need(&r, 4)) break;
        uint8_t code = r.p[0];
        uint8_t id = r.p[1];
        int clen = disp_le16(r.p + 2);
        l2c_trace_type = received ? 6 : 5;
        const char* name = l2c_disp_evt_name[code < 20 ? code : 0];
        if (received)
            disp_log("L2CAP RECV Command.  Name: %s (0x%02x) ID: 0x%02x, Len: %d", name, code, id, clen);
        else
            disp_log("L2CAP SENT Command.  Name: %s (0x%02x) ID 0x%02x, len %d", name, code, id, clen);
        disp_log("%40s : %02x", "Channel ID", cid);
        r.p += 4;
        switch (code) {
            case 1: {
                if (!disp_need(&r, 2)) break;
                uint16_t reason = disp_le16(r.p);
                r.p += 2;
                if (reason == 0) {
                    disp_log("%40s : %s (0x%04x)", "Reason", "Command Not Understood", 0);
                } else if (reason == 1) {
                    disp_log("%40s : %s (0x%04x)", "Reason", "Signalling MTU exceeded", 1);
                    if (!disp_need(&r, 2)) break;
                    disp_log("%40s : %d", "Max Signalling MTU", disp_le16(r.p));
                    r.p += 2;
                } else if (reason == 2) {
                    disp_log("%40s : %s (0x%04x)", "Reason", "Invalid CID in request", 2);
                    hex16(&r, "Local Channel ID");
                    hex16(&r, "Remote Channel ID");
                } else {
                    disp_log("%40s : ?? Unknown ?? (%02x)", "reason", reason);
                }
                break;
            }
            case 2:
                hex16(&r, "PSM");
                hex16(&r, "Source CID");
                break;
            case 3:
            case 13:
                hex16(&r, "Destination CID");
                hex16(&r, "Source CID");
                hex16(&r, "Result");
                hex16(&r, "Status");
                break;
            case 4:
                L2CDispConfigRequest(&r, clen);
                break;
            case 5:
                // A length beyond the whole packet, such as 500, is not used for decoding options.
                // The walk goes on right after the 4-byte header, and the final length error is
                // held back.
                if (clen > len) {
                    excused = true;
                    break;
                }
                L2CDispConfigResponse(&r, clen);
                break;
            case 6:
            case 7:
                hex16(&r, "Destination CID");
                hex16(&r, "Source CID");
                break;
            case 8:
            case 9:
                // L2CDispArray1 does not check, so the full length is secured here; an empty echo
                // skips the check and prints no data line.
                if (clen > 0 && !disp_need(&r, clen)) break;
                r.p = L2CDispArray1("Data", r.p, clen);
                break;
            case 10:
                info_type(&r);
                break;
            case 11:
                L2CDispInformationResponse(&r, clen);
                break;
            case 12:
                hex16(&r, "PSM");
                hex16(&r, "Source CID");
                HCIDisp1(&r, "Controller ID");
                break;
            case 14:
                hex16(&r, "Destination CID");
                HCIDisp1(&r, "Controller ID");
                break;
            case 15:
                hex16(&r, "Source CID");
                hex16(&r, "Result");
                break;
            case 16:
                hex16(&r, "Initiator CID");
                hex16(&r, "Result");
                break;
            case 17:
                hex16(&r, "Initiator CID");
                break;
            case 18:
                hex16(&r, "Interval Min");
                hex16(&r, "Interval Max");
                hex16(&r, "Latency");
                hex16(&r, "Timeout");
                break;
            case 19:
                hex16(&r, "Status");
                break;
            default:
                disp_log("Error - Unknown L2CAP command: %u [0x%02x] Length: %d", code, code, clen);
                // Just the header has been consumed, so the data bytes are taken as the next
                // command. The flag stays set for the rest of the packet.
                excused = true;
                break;
        }
    }
    // Compares with the end of the data, not with each command's length: a disconnection request
    // that states 2 but holds 4 bytes prints no error.
    if ((r.shortfall || r.p != r.end) && !excused)
        disp_log("ERROR - parameter length wrong for the command op_code");
    disp_log("--");
    BTDISP_UNLOCK_LOG();
}

void RPC_DispL2CCmd(BT_HDR* p_buf, BOOLEAN is_rcvd) {
    // The payload starts offset bytes after the header; a null buffer is ignored.
    if (p_buf != nullptr)
        disp_l2c_cmd((const uint8_t*)(p_buf + 1) + p_buf->offset, p_buf->len, is_rcvd ? 1 : 0);
}
