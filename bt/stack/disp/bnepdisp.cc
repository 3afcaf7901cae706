// BNEP frames: the BNEP header, control messages and extension headers, the Ethernet
// addresses and protocol, and inside the payload the IPv4 header with TCP, UDP (and
// DHCP) or ICMP, and ARP.
#include <stdio.h>
#include <string.h>

#include "disp_int.h"

uint32_t bnep_trace_type;

namespace {
// Every printer reads through r and stops the frame when its field does not fit.
void BNEPDisp1(DispRd* r, const char* label) {
    if (!disp_need(r, 1)) return;
    disp_log("%40s : %u (0x%02x)", label, r->p[0], r->p[0]);
    r->p += 1;
}
void BNEPDisp2(DispRd* r, const char* label) {
    if (!disp_need(r, 2)) return;
    uint16_t v = disp_be16(r->p);
    disp_log("%40s : %u (0x%04x)", label, v, v);
    r->p += 2;
}
void BNEPDisp4(DispRd* r, const char* label) {
    if (!disp_need(r, 4)) return;
    uint32_t v = disp_be32(r->p);
    disp_log("%40s : %u (0x%04x)", label, v, v);
    r->p += 4;
}
void BNEPDisp16(DispRd* r, const char* label) {
    if (!disp_need(r, 16)) return;
    disp_log("%40s : 0x %04x.%04x.%04x.%04x", label, disp_be32(r->p), disp_be32(r->p + 4),
             disp_be32(r->p + 8), disp_be32(r->p + 12));
    r->p += 16;
}
void BNEPDispBdAddr(DispRd* r, const char* label) {
    if (!disp_need(r, 6)) return;
    const uint8_t* a = r->p;
    disp_log("%40s : %02x %02x %02x %02x %02x %02x ", label, a[0], a[1], a[2], a[3], a[4], a[5]);
    r->p += 6;
}
void BNEPDispIpAddr(DispRd* r, const char* label) {
    if (!disp_need(r, 4)) return;
    disp_log("%40s : %u.%u.%u.%u", label, r->p[0], r->p[1], r->p[2], r->p[3]);
    r->p += 4;
}
void BNEPDispArray1(DispRd* r, const char* label, int count) {
    if (count <= 0 || !disp_need(r, count)) return;
    disp_bytes(label, r->p, count);
    r->p += count;
}
// Up to max of the bytes that follow, as far as the frame holds them.
void next_few(DispRd* r, const char* label, int max) {
    if (r->shortfall) return;
    int n = (int)(r->end - r->p);
    if (n > max) n = max;
    BNEPDispArray1(r, label, n);
}

const char* proto_name(uint16_t t) {
    switch (t) {
        case 0x0800:
            return "IPv4";
        case 0x0806:
            return "ARP";
        case 0x8100:
            return "802.1P";
        case 0x86DD:
            return "IPv6";
        default:
            return "";
    }
}

// "Protocol" line; returns the protocol type, or -1 when it does not fit.
int protocol_line(DispRd* r) {
    if (!disp_need(r, 2)) return -1;
    uint16_t t = disp_be16(r->p);
    disp_log("%40s : 0x%04x  %s", "Protocol", t, proto_name(t));
    r->p += 2;
    return t;
}

const char* ctrl_name(uint8_t t) {
    static const char* const names[7] = {"Not understood", "Connection request", "Connection response",
                                         "Filter set",     "Filter resp",        "Multicast set",
                                         "Multicast resp"};
    return t < 7 ? names[t] : "?? Unknown ??";
}

void addr12(char* out, const uint8_t* a) {
    snprintf(out, 13, "%02X%02X%02X%02X%02X%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
}

void control_message(DispRd* r, uint8_t type) {
    disp_log("%40s : %s (%d)", "Command", ctrl_name(type), type);
    switch (type) {
        case 0:
            if (!disp_need(r, 1)) return;
            disp_log("%40s : ?? Unknown ?? (0x%x)", "Command Not Understood", r->p[0]);
            r->p += 1;
            break;
        case 1: {
            if (!disp_need(r, 1)) return;
            uint8_t size = r->p[0];
            BNEPDisp1(r, "UUID Size");
            if (size == 4) {
                BNEPDisp4(r, "Dest UUID");
                BNEPDisp4(r, "Src UUID");
            } else if (size == 16) {
                BNEPDisp16(r, "Dest UUID");
                BNEPDisp16(r, "Src UUID");
            } else {
                BNEPDisp2(r, "Dest UUID");
                BNEPDisp2(r, "Src UUID");
            }
            break;
        }
        case 2:
            BNEPDisp2(r, "Response Code");
            break;
        case 3: {
            if (!disp_need(r, 2)) return;
            int len = disp_be16(r->p);
            r->p += 2;
            disp_log("%40s : %d", "Number of Protocol Ranges", len / 4);
            for (int i = 1; i <= len / 4 && disp_need(r, 4); ++i) {
                char label[32];
                snprintf(label, sizeof label, "Range %d  Start", i);
                disp_log("%40s : 0x%04x   End: 0x%04x", label, disp_be16(r->p), disp_be16(r->p + 2));
                r->p += 4;
            }
            break;
        }
        case 4:
        case 6: {
            if (!disp_need(r, 2)) return;
            uint16_t c = disp_be16(r->p);
            static const char* const rsp[5] = {"OK", "Unsupported", "Bad Range", "Max Reached",
                                               "Security Error"};
            disp_log("%40s : %s (%d)", "Response Code", c < 5 ? rsp[c] : "?? Unknown ??", c);
            r->p += 2;
            break;
        }
        case 5: {
            if (!disp_need(r, 2)) return;
            int len = disp_be16(r->p);
            r->p += 2;
            disp_log("%40s : %d", "Number of Addr Ranges", len / 12);
            for (int i = 1; i <= len / 12 && disp_need(r, 12); ++i) {
                char label[32], a[16], b[16];
                snprintf(label, sizeof label, "Range %d  Start", i);
                addr12(a, r->p);
                addr12(b, r->p + 6);
                disp_log("%40s : %s   End: %s", label, a, b);
                r->p += 12;
            }
            break;
        }
        default:
            break;
    }
}

// One control message (in_ext 0, the control type already read) or one extension header
// (in_ext 1, the extension type already read).
void DispBnepCtrl(DispRd* r, uint8_t type, bool in_ext) {
    if (!in_ext) {
        control_message(r, type);
        return;
    }
    disp_log("---");
    disp_log("--- Extension header begin ---");
    if (!disp_need(r, 1)) return;
    uint8_t L = r->p[0];
    r->p += 1;
    const uint8_t* after = r->p + L;
    bool fits = r->end - r->p >= L;
    if (type != 0) {
        disp_log("%40s : %u (0x%02x)", "Data extension type", type, type);
        disp_log("%40s : %u (0x%02x)", "Extension Length", L, L);
        if (L <= 16) {
            DispRd d = {r->p, fits ? after : r->end, false};
            BNEPDispArray1(&d, "Data bytes", L);
        } else {
            DispRd d = {r->p, fits ? after : r->end, false};
            BNEPDispArray1(&d, "Next few bytes", 16);
        }
    } else {
        disp_log("%40s", "Control extension header");
        disp_log("%40s : %u (0x%02x)", "Extension Length", L, L);
        // the control message ends where the length byte says, whatever it holds
        DispRd d = {r->p, fits ? after : r->end, false};
        if (disp_need(&d, 1)) {
            uint8_t ct = d.p[0];
            d.p += 1;
            control_message(&d, ct);
        }
    }
    disp_log("--- Extension header end ---");
    disp_log("---");
    if (!fits) {
        r->p = r->end;
        r->shortfall = true;
        return;
    }
    r->p = after;
}

void BNEPDispDHCP(DispRd* r) {
    if (!disp_need(r, 1)) return;
    uint8_t op = r->p[0];
    BNEPDisp1(r, op == 1 ? "DHCP       Request" : op == 2 ? "DHCP       Reply" : "DHCP       OpCode ???");
    BNEPDisp1(r, "H/w type");
    BNEPDisp1(r, "H/w Addr Length");
    BNEPDisp1(r, "Hops");
    BNEPDisp4(r, "XID");
    BNEPDisp2(r, "Seconds");
    BNEPDisp2(r, "Flags");
    BNEPDispIpAddr(r, "Client IP Addr");
    BNEPDispIpAddr(r, "Your IP Addr");
    BNEPDispIpAddr(r, "Next Server IP Addr");
    BNEPDispIpAddr(r, "Relay Agent IP Addr");
    BNEPDispArray1(r, "Client Hw Addr", 16);
    static const struct {
        const char* label;
        int size;
    } tail[2] = {{"Server Host Name", 64}, {"Boot File Name", 128}};
    for (const auto& t : tail) {
        if (!disp_need(r, 16)) return;
        disp_bytes(t.label, r->p, 16);
        if (!disp_need(r, t.size)) return;
        r->p += t.size;
    }
    next_few(r, "Options", 16);
}

void BNEPDispIp(DispRd* r) {
    const uint8_t* ip = r->p;
    BNEPDisp1(r, "IP Header       Len/Ver");
    BNEPDisp1(r, "Type of Service");
    BNEPDisp2(r, "Total Length");
    BNEPDisp2(r, "IP Id");
    BNEPDisp2(r, "Fragment Offset");
    BNEPDisp1(r, "Time to Live");
    if (!disp_need(r, 1)) return;
    uint8_t proto = r->p[0];
    disp_log("%40s : %d  %s", "Protocol", proto,
             proto == 6    ? "TCP"
             : proto == 17 ? "UDP"
             : proto == 1  ? "ICMP"
                           : "");
    r->p += 1;
    BNEPDisp2(r, "Checksum");
    BNEPDispIpAddr(r, "Source IP Addr");
    BNEPDispIpAddr(r, "Dest IP Addr");
    if (r->shortfall) return;
    r->p = ip + 20;
    if (proto == 6) {
        BNEPDisp2(r, "TCP Header    Source Port");
        BNEPDisp2(r, "Dest Port");
        BNEPDisp4(r, "Sequence");
        BNEPDisp4(r, "Ack");
        BNEPDisp1(r, "Offset");
        BNEPDisp1(r, "Flags");
        BNEPDisp2(r, "Window");
        BNEPDisp2(r, "Checksum");
        BNEPDisp2(r, "Urgent Ptr");
    } else if (proto == 17) {
        BNEPDisp2(r, "UDP Header    Source Port");
        uint16_t dport = disp_need(r, 2) ? disp_be16(r->p) : 0;
        BNEPDisp2(r, "Dest Port");
        BNEPDisp2(r, "UDP Length");
        BNEPDisp2(r, "Checksum");
        if (!r->shortfall && (dport == 67 || dport == 68)) {
            DispRd d = *r;
            BNEPDispDHCP(&d);
        }
    } else if (proto == 1) {
        BNEPDisp1(r, "ICMP Header    Type");
        BNEPDisp1(r, "Flags");
        BNEPDisp2(r, "Checksum");
        BNEPDisp2(r, "ID");
        BNEPDisp2(r, "Sequence");
    }
    next_few(r, "Next few bytes", 16);
}

void BNEPDispArp(DispRd* r) {
    BNEPDisp2(r, "Hw Type");
    BNEPDisp2(r, "Protocol Type");
    BNEPDisp1(r, "Hardware Addr Len");
    BNEPDisp1(r, "Protocol Addr Len");
    if (!disp_need(r, 2)) return;
    uint16_t op = disp_be16(r->p);
    if (op == 1)
        disp_log("%40s : 1 (ARP Request)", "Op Code");
    else if (op == 2)
        disp_log("%40s : 2 (ARP Response)", "Op Code");
    else
        disp_log("%40s : %d", "Op Code", op);
    r->p += 2;
    BNEPDispBdAddr(r, "Sender Hw Addr");
    BNEPDispIpAddr(r, "Sender IP Addr");
    BNEPDispBdAddr(r, "Target Hw Addr");
    BNEPDispIpAddr(r, "Target IP Addr");
}
}  // namespace

void disp_bnep(const uint8_t* p, uint16_t len, uint8_t received) {
    BTDISP_LOCK_LOG();
    bnep_trace_type = received ? 6 : 5;
    DispRd r = {p, p + len, false};
    do {
        if (len < 1) {
            disp_log(received ? "BNEP RECV Packet: %s (0x%02x)  Ext: %d  Len: %d"
                              : "BNEP SENT Packet: %s (0x%02x)  Ext: %d  Len: %d",
                     "?? Unknown ??", 0, 0, 0);
            break;
        }
        uint8_t type = p[0] & 0x7F;
        int ext = p[0] >> 7;
        static const char* const names[5] = {"General Ethernet", "Control Msg", "Compressed Ethernet",
                                             "Compressed Ethernet Src", "Compressed Ethernet Dst"};
        disp_log(received ? "BNEP RECV Packet: %s (0x%02x)  Ext: %d  Len: %d"
                          : "BNEP SENT Packet: %s (0x%02x)  Ext: %d  Len: %d",
                 type < 5 ? names[type] : "?? Unknown ??", type, ext, len);
        r.p += 1;
        int proto = -1;
        switch (type) {
            case 0:
                BNEPDispBdAddr(&r, "Dst Addr");
                BNEPDispBdAddr(&r, "Src Addr");
                proto = protocol_line(&r);
                break;
            case 2:
                proto = protocol_line(&r);
                break;
            case 3:
                BNEPDispBdAddr(&r, "Src Addr");
                proto = protocol_line(&r);
                break;
            case 4:
                BNEPDispBdAddr(&r, "Dst Addr");
                proto = protocol_line(&r);
                break;
            case 1:
                if (!disp_need(&r, 1)) break;
                {
                    uint8_t ct = r.p[0];
                    r.p += 1;
                    DispBnepCtrl(&r, ct, false);
                }
                break;
            default:
                break;
        }
        if (r.shortfall) break;
        while (ext && r.p < r.end && !r.shortfall) {
            uint8_t eb = r.p[0];
            r.p += 1;
            ext = eb >> 7;
            DispBnepCtrl(&r, eb & 0x7F, true);
        }
        if (r.shortfall || r.p >= r.end) break;
        if (proto == 0x8100) {
            if (!disp_need(&r, 2)) break;
            disp_log("%40s : %02X.%02X", "802.1P header bytes", r.p[0], r.p[1]);
            r.p += 2;
            proto = protocol_line(&r);
            if (r.shortfall || r.p >= r.end) break;
        }
        if (proto == 0x0800)
            BNEPDispIp(&r);
        else if (proto == 0x0806)
            BNEPDispArp(&r);
    } while (false);
    BTDISP_UNLOCK_LOG();
}

void RPC_DispBnep(BT_HDR* p_buf, BOOLEAN is_rcvd) {
    if (p_buf != nullptr) disp_bnep((const uint8_t*)(p_buf + 1) + p_buf->offset, p_buf->len, is_rcvd ? 1 : 0);
}
