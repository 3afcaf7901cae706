// HCI data-packet decoders (ACL, multi-sink audio, SCO), the raw-frame dump and the
// three-wire UART (SLIP) frame decoder.
#include <stdio.h>
#include <string.h>

#include "disp_int.h"

namespace {
// "Data: 0x.. 0x.. 0x.. ..." with the first bytes that are there (at most three).
void first_bytes(char* out, size_t cap, const uint8_t* d, int n) {
    int len = snprintf(out, cap, "Data: ");
    for (int i = 0; i < n && i < 3; ++i) len += snprintf(out + len, cap - len, "0x%02x ", d[i]);
    snprintf(out + len, cap - len, "...");
}

void multi_av(const uint8_t* pkt, int len, uint16_t acl_len) {
    const uint8_t* p = pkt + 4;
    const uint8_t* end = pkt + len;
    if (end - p < 4) {
        disp_log("SENT MULTI-AV Data to HCI. Handle: 0x%04x Len: %d (packet too short)", 0xAAA, acl_len);
        return;
    }
    uint8_t sinks = p[0];
    uint8_t fcr = p[1];
    uint16_t av_len = disp_le16(p + 2);
    p += 4;
    disp_log("SENT MULTI-AV Data to HCI. Handle: 0x%04x Len: %d SNK cnt:%d  FCR msk:0x%x AV len:%d", 0xAAA,
             acl_len, sinks, fcr, av_len);
    for (int i = 0; i < sinks; ++i) {
        if (end - p < 12) {
            disp_log("ERROR - packet too short for sink [%d]", i);
            return;
        }
        uint16_t h = disp_le16(p);
        if (i < 8 && (fcr & (1 << i)))
            disp_log(
                "[%d] HCI Handle: 0x%03x  Boundary: %d  Brdcst: %d  Len: %d  L2CAP len:%d, cid:0x%x, "
                "control:0x%x, fcs:0x%x",
                i, h & 0x0FFF, (h >> 12) & 3, (h >> 14) & 3, disp_le16(p + 2), disp_le16(p + 4),
                disp_le16(p + 6), disp_le16(p + 8), disp_le16(p + 10));
        else
            disp_log("[%d] HCI Handle: 0x%03x  Boundary: %d  Brdcst: %d  Len: %d  L2CAP len:%d, cid:0x%x", i,
                     h & 0x0FFF, (h >> 12) & 3, (h >> 14) & 3, disp_le16(p + 2), disp_le16(p + 4),
                     disp_le16(p + 6));
        p += 12;
    }
    if (fcr & 0x80) p = end - p < 2 ? end : p + 2;
    int n = end - p < av_len ? (int)(end - p) : av_len;
    disp_dump_hex(p, "Data", n > 1017 ? 64 : n);
}
}  // namespace

void disp_hci_acl(const uint8_t* pkt, uint16_t len, uint8_t received) {
    if (pkt == nullptr) len = 0;
    uint16_t acl_len = len >= 4 ? disp_le16(pkt + 2) : 0;
    thru_acl_data(acl_len);
    BTDISP_LOCK_LOG();
    hci_trace_type = received ? 16 : 13;
    disp_log("--");
    if (len < 4) {
        disp_log("ERROR - HCI ACL packet too short (%d bytes)", len);
        disp_log("--");
        BTDISP_UNLOCK_LOG();
        return;
    }
    uint16_t hf = disp_le16(pkt);
    if (!received && hf == 0x0AAA) {
        multi_av(pkt, len, acl_len);
    } else {
        const uint8_t* d = pkt + 4;
        int n = len - 4 < acl_len ? len - 4 : acl_len;
        char data[40];
        first_bytes(data, sizeof data, d, n);
        disp_log("%s ACL Data %s HCI. Handle: 0x%03x  Boundary: %d  Brdcst: %d  Len: %d  %s",
                 received ? "RCVD" : "SENT", received ? "from" : "to", hf & 0x0FFF, (hf >> 12) & 3,
                 (hf >> 14) & 3, acl_len, data);
        // Long packets are cut to their start; the rest is rarely of interest.
        disp_dump_hex(d, "Data", n > 1017 ? 64 : n);
    }
    disp_log("--");
    BTDISP_UNLOCK_LOG();
}

void disp_hci_sco(const uint8_t* pkt, uint16_t len, uint8_t received) {
    if (pkt == nullptr) len = 0;
    BTDISP_LOCK_LOG();
    hci_trace_type = received ? 19 : 18;
    disp_log("--");
    if (len < 3) {
        disp_log("ERROR - HCI SCO packet too short (%d bytes)", len);
        disp_log("--");
        BTDISP_UNLOCK_LOG();
        return;
    }
    uint16_t hf = disp_le16(pkt);
    uint8_t sco_len = pkt[2];
    const uint8_t* d = pkt + 3;
    int n = len - 3 < sco_len ? len - 3 : sco_len;
    char data[40];
    first_bytes(data, sizeof data, d, n);
    disp_log("%s SCO Data %s HCI. Handle: 0x%03x  Len: %d  %s", received ? "RCVD" : "SENT",
             received ? "from" : "to", hf & 0x0FFF, sco_len, data);
    disp_dump_hex(d, "Data", n);
    disp_log("--");
    BTDISP_UNLOCK_LOG();
}

void RPC_DispRawFrame(const uint8_t* data, uint16_t len, uint8_t received) {
    if ((ScrProtocolTraceFlag & 0x001) == 0) return;
    BTDISP_LOCK_LOG();
    hci_trace_type = received ? 16 : 13;
    disp_log("--");
    disp_log(received ? "RCVD Data" : "SENT Data");
    if ((ScrProtocolTraceFlag & 0x002) && data != nullptr) disp_dump_hex(data, "Data", len);
    disp_log("--");
    BTDISP_UNLOCK_LOG();
}

// ---- three-wire UART frames -----------------------------------------------------------------

struct SlipIn {
    const uint8_t* src;
    int remaining;
    bool sfc;
};

// Un-escapes up to wanted bytes into dst; count gets the number decoded. Returns false
// on a decoding error (a raw delimiter, a bad escape, a raw XON/XOFF under software flow
// control); running out of input is not an error.
static bool decode_slip_bytes(SlipIn* in, uint8_t* dst, int* count, int wanted) {
    *count = 0;
    while (*count < wanted && in->remaining > 0) {
        uint8_t b = *in->src++;
        in->remaining--;
        if (b == 0xC0) return false;
        if (in->sfc && (b == 0x11 || b == 0x13)) return false;
        if (b == 0xDB) {
            if (in->remaining == 0) return false;
            uint8_t e = *in->src++;
            in->remaining--;
            if (e == 0xDC)
                b = 0xC0;
            else if (e == 0xDD)
                b = 0xDB;
            else if (in->sfc && e == 0xDE)
                b = 0x11;
            else if (in->sfc && e == 0xDF)
                b = 0x13;
            else
                return false;
        }
        dst[(*count)++] = b;
    }
    return true;
}

static void slip_group(int offset, const uint8_t* b, int n) {
    char hex[52], chars[17];
    int len = 0;
    for (int i = 0; i < 16; ++i) {
        if (i < n) {
            len += snprintf(hex + len, sizeof hex - len, "%02x ", b[i]);
            chars[i] = (b[i] >= 0x20 && b[i] <= 0x7A) ? (char)b[i] : '.';
        } else {
            len += snprintf(hex + len, sizeof hex - len, "   ");
            chars[i] = '.';
        }
    }
    chars[16] = '\0';
    disp_log("   %04x : %s : %s", offset, hex, chars);
}

// Decodes count bytes and prints them in groups of 16 under the title. False on a
// decoding error or when the input ends first.
static bool dump_slip_data(SlipIn* in, const char* title, int count) {
    disp_log("%s:", title);
    int off = 0;
    while (off < count) {
        uint8_t group[16];
        int want = count - off < 16 ? count - off : 16;
        int got = 0;
        bool ok = decode_slip_bytes(in, group, &got, want);
        if (!ok) return false;
        if (got < want) {
            if (got > 0) slip_group(off, group, got);
            disp_log("Payload is shorter than payload length");
            return false;
        }
        slip_group(off, group, got);
        off += got;
    }
    return true;
}

void RPC_DispSlipPacket(const uint8_t* data, uint16_t len, uint8_t received, uint8_t sfc) {
    if ((ScrProtocolTraceFlag & 0x001) == 0) return;
    if (data == nullptr) len = 0;
    BTDISP_LOCK_LOG();
    hci_trace_type = received ? 16 : 13;
    disp_log("--");
    disp_log(received ? "RCVD SLIP" : "SENT SLIP");
    SlipIn in = {data, len, sfc != 0};
    if (in.remaining > 0 && in.src[0] == 0xC0) {
        in.src++;
        in.remaining--;
    }
    if (in.remaining > 0 && in.src[in.remaining - 1] == 0xC0) in.remaining--;
    bool ok = in.remaining > 0;
    while (ok) {
        uint8_t h[4];
        int n = 0;
        if (!decode_slip_bytes(&in, h, &n, 4)) {
            ok = false;
            break;
        }
        if (n < 4) {
            disp_log("SLIP packet(%d bytes) is too short for header(4 bytes)", n);
            goto done;
        }
        static const char* const types[16] = {
            "Acknowledgement", "HCI Command", "HCI ACL Data",    "HCI Synchronous Data",
            "HCI Event",       "Reserve",     "Reserve",         "Reserve",
            "Reserve",         "Reserve",     "Reserve",         "Reserve",
            "Reserve",         "Reserve",     "Vendor Specific", "Link Control"};
        int type = h[1] & 0x0F;
        int plen = ((h[1] | (h[2] << 8)) >> 4) & 0x0FFF;
        bool integrity = (h[0] & 0x40) != 0;
        disp_log("  Seq Number: %d", h[0] & 7);
        disp_log("  Ack Number: %d", (h[0] >> 3) & 7);
        disp_log("  Integrity : %d", integrity ? 1 : 0);
        disp_log("  Reliable  : %d", (h[0] >> 7) & 1);
        disp_log("  PacketType: %d(%s)", type, types[type]);
        disp_log("  PayloadLen: %d(0x%03X)", plen, plen);
        disp_log("  Hdr Chksum: 0x%02X", h[3]);

        if (in.remaining > 0) {
            if (type == 15 && plen >= 2) {
                uint8_t m[2];
                if (!decode_slip_bytes(&in, m, &n, 2)) {
                    ok = false;
                    break;
                }
                if (n == 2) {
                    int used = 2;
                    uint16_t msg = (uint16_t)(m[0] | (m[1] << 8));
                    const char* name = "UNKNOWN";
                    switch (msg) {
                        case 0x7E01:
                            name = "SYNC";
                            break;
                        case 0x7D02:
                            name = "SYNC RESPONSE";
                            break;
                        case 0xFC03:
                            name = "CONFIG";
                            break;
                        case 0x7B04:
                            name = "CONFIG RESPONSE";
                            break;
                        case 0xFA05:
                            name = "WAKEUP";
                            break;
                        case 0xF906:
                            name = "WOKEN";
                            break;
                        case 0x7807:
                            name = "SLEEP";
                            break;
                        default:
                            break;
                    }
                    disp_log("  Payload   : 0x%04X(%s)", msg, name);
                    if ((msg == 0xFC03 || msg == 0x7B04) && plen >= 3 && in.remaining > 0) {
                        uint8_t c;
                        if (!decode_slip_bytes(&in, &c, &n, 1)) {
                            ok = false;
                            break;
                        }
                        if (n == 1) {
                            used = 3;
                            disp_log("            : Window Size  : %d", c & 7);
                            disp_log("            : OOF Flow Ctrl: %d", (c >> 3) & 1);
                            disp_log("            : Integrity    : %d", (c >> 4) & 1);
                            disp_log("            : Version      : %d", (c >> 5) & 7);
                        }
                    }
                    if (plen > used && in.remaining > 0 &&
                        !dump_slip_data(&in, "  Extra byte:", plen - used)) {
                        ok = false;
                        break;
                    }
                }
            } else if (type != 15 && plen > 0) {
                if (!dump_slip_data(&in, "  Payload   ", plen)) {
                    ok = false;
                    break;
                }
            }
        }

        if (integrity && in.remaining > 0) {
            uint8_t c[2];
            if (!decode_slip_bytes(&in, c, &n, 2)) {
                ok = false;
                break;
            }
            if (n < 2)
                disp_log("SLIP packet(%d bytes) is too short for data integrity(2 bytes)", n);
            else
                disp_log("  Data CRC  : 0x%04X", (c[0] << 8) | c[1]);
        }

        if (in.remaining > 0) {
            disp_log("%s:", "  Extra byte:");
            uint8_t extra[1000];
            if (!decode_slip_bytes(&in, extra, &n, (int)sizeof extra)) {
                ok = false;
                break;
            }
            for (int off = 0; off < n; off += 16) slip_group(off, extra + off, n - off < 16 ? n - off : 16);
        }
        goto done;
    }
    disp_log("SLIP packet decode fail (length=%d)", len);
    disp_dump_hex(data, "Raw SLIP Packet", len);
done:
    disp_log("--");
    BTDISP_UNLOCK_LOG();
}
