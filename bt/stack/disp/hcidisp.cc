// HCI field printers, the layout runner and the HCI command decoder.
#include <stdio.h>
#include <string.h>

#include "disp_int.h"
#include "hcidisp_names.h"

#define DETAIL "                                         : "

namespace {
// Appends "%02x " (or "** " when masked) per byte to out.
void bytes_text(char* out, size_t cap, const uint8_t* b, int n, bool reverse, bool masked) {
    size_t len = strlen(out);
    for (int i = 0; i < n && len + 4 < cap; ++i) {
        uint8_t v = reverse ? b[n - 1 - i] : b[i];
        if (masked)
            memcpy(out + len, "** ", 4);
        else
            snprintf(out + len, cap - len, "%02x ", v);
        len += 3;
    }
}
}  // namespace

void HCIDisp1(DispRd* r, const char* label) {
    if (!disp_need(r, 1)) return;
    disp_log("%40s : %u (0x%02x)", label, r->p[0], r->p[0]);
    r->p += 1;
}

void HCIDispI1(DispRd* r, const char* label) {
    if (!disp_need(r, 1)) return;
    disp_log("%40s : %d (0x%02x)", label, (int)(int8_t)r->p[0], r->p[0]);
    r->p += 1;
}

void HCIDisp2(DispRd* r, const char* label) {
    if (!disp_need(r, 2)) return;
    uint16_t v = disp_le16(r->p);
    disp_log("%40s : %u (0x%04x)", label, v, v);
    r->p += 2;
}

void HCIDisp4(DispRd* r, const char* label) {
    if (!disp_need(r, 4)) return;
    uint32_t v = disp_le32(r->p);
    disp_log("%40s : %u (0x%08x)", label, v, v);
    r->p += 4;
}

// A byte string of n bytes: 16 per line, further lines labelled by the count shown so far.
// A string cut short by the end of the packet is shown as far as it goes.
void HCIDispArray1(DispRd* r, const char* label, int n, bool masked) {
    if (r->shortfall || n <= 0) return;
    int have = (int)(r->end - r->p);
    int shown = n < have ? n : have;
    for (int off = 0; off < shown; off += 16) {
        int k = shown - off < 16 ? shown - off : 16;
        char text[64] = "";
        bytes_text(text, sizeof text, r->p + off, k, false, masked);
        if (off == 0) {
            disp_log("%40s : %s", label, text);
        } else {
            char num[12];
            snprintf(num, sizeof num, "%02X", off);
            disp_log("%40s : %s", num, text);
        }
    }
    r->p += shown;
    if (shown < n) r->shortfall = true;
}

// One line with the bytes from the last to the first (masks, keys, channel maps).
void HCIDispArrayRev(DispRd* r, const char* label, int n, bool masked) {
    if (!disp_need(r, n)) return;
    char text[128] = "";
    bytes_text(text, sizeof text, r->p, n, true, masked);
    disp_log("%40s : %s", label, text);
    r->p += n;
}

void HCIDispArray8(DispRd* r, const char* label, bool masked) {
    HCIDispArrayRev(r, label, 8, masked);
}
void HCIDispArray10(DispRd* r, const char* label, bool masked) {
    HCIDispArrayRev(r, label, 10, masked);
}
void HCIDispArray16(DispRd* r, const char* label, bool masked) {
    HCIDispArrayRev(r, label, 16, masked);
}
void HCIDispArray32(DispRd* r, const char* label, bool masked) {
    HCIDispArrayRev(r, label, 32, masked);
}

// count little-endian 16-bit words on one line
void HCIDispArray2(DispRd* r, const char* label, int count) {
    if (count < 0 || !disp_need(r, 2 * count)) return;
    char text[256] = "";
    size_t len = 0;
    for (int i = 0; i < count && len + 6 < sizeof text; ++i) {
        snprintf(text + len, sizeof text - len, "%04x ", disp_le16(r->p + 2 * i));
        len += 5;
    }
    disp_log("%40s : %s", label, text);
    r->p += 2 * count;
}

// a NUL-terminated string; one with no NUL before the packet's end is a short packet
void HCIDispString(DispRd* r, const char* label) {
    if (r->shortfall) return;
    int have = (int)(r->end - r->p);
    const void* nul = memchr(r->p, 0, have > 0 ? (size_t)have : 0);
    if (nul == NULL) {
        disp_need(r, have + 1);
        return;
    }
    int len = (int)((const uint8_t*)nul - r->p);
    disp_log("%40s : %.*s  (len: %d)", label, len, (const char*)r->p, len + 1);
    r->p += len + 1;
}

void HCIDispPinCode(DispRd* r, const char* label, int n) {
    if (!disp_need(r, 16)) return;
    if (n > 16) n = 16;
    char text[64] = "";
    bytes_text(text, sizeof text, r->p, n, false, true);
    disp_log("%40s : %s", label, text);
    r->p += 16;
}

void HCIDispDevClass(DispRd* r, const char* label) {
    if (!disp_need(r, 3)) return;
    disp_log("%40s : %02x-%02x-%02x", label, r->p[2], r->p[1], r->p[0]);
    r->p += 3;
}

void HCIDispLap(DispRd* r, const char* label) {
    HCIDispDevClass(r, label);
}

void HCIDispBdAddr(DispRd* r, const char* label) {
    if (!disp_need(r, 6)) return;
    const uint8_t* a = r->p;
    disp_log("%40s : %02x-%02x-%02x-%02x-%02x-%02x", label, a[5], a[4], a[3], a[2], a[1], a[0]);
    r->p += 6;
}

void HCIDispName(DispRd* r, const char* label) {
    if (!disp_need(r, 248)) return;
    char name[249];
    const void* nul = memchr(r->p, 0, 248);
    int len = nul ? (int)((const uint8_t*)nul - r->p) : 248;
    memcpy(name, r->p, len);
    name[len] = '\0';
    disp_log("%40s : %s  (len: %d)", label, name, nul ? len + 1 : len);
    r->p += 248;
}

void HCIDispStatus(DispRd* r) {
    if (!disp_need(r, 1)) return;
    uint8_t s = r->p[0];
    if (s < 0x3A)
        disp_log("%40s : %s (0x%02x)", "Status", hcidisp_status_name[s], s);
    else
        disp_log("%40s : ?? Unknown ?? (%02x)", "Status", s);
    r->p += 1;
}

void HCIDispMode(DispRd* r, const char* label) {
    if (!disp_need(r, 1)) return;
    uint8_t m = r->p[0];
    disp_log("%40s : %u (%s)", label, m, m < 4 ? hcidisp_mode_name[m] : "?? Unknown ??");
    r->p += 1;
}

void HCIDispIOCap(DispRd* r, const char* label) {
    if (!disp_need(r, 1)) return;
    uint8_t v = r->p[0];
    if (v < 4)
        disp_log("%40s : 0x%02x [%s]", label, v, hcidisp_io_capability[v]);
    else
        disp_log("%40s : 0x%02x", label, v);
    r->p += 1;
}

namespace {
void coded_byte(DispRd* r, const char* label, const char* const* names, int count) {
    if (!disp_need(r, 1)) return;
    uint8_t v = r->p[0];
    disp_log("%40s : %u (0x%02x)%s", label, v, v, v < count ? names[v] : "");
    r->p += 1;
}
}  // namespace

void HCIDispMitm(DispRd* r, const char* label) {
    coded_byte(r, label, hcidisp_mitm_str, 6);
}
void HCIDispKeypress(DispRd* r, const char* label) {
    coded_byte(r, label, hcidisp_keypress_str, 5);
}
void HCIDispEarlyLossReason(DispRd* r, const char* label) {
    coded_byte(r, label, hcidisp_earlylossreason_str, 5);
}

void HCIDispAMPStatus(DispRd* r) {
    if (!disp_need(r, 1)) return;
    uint8_t v = r->p[0];
    disp_log("%40s : %u %s", "Controller Status", v, v < 7 ? hcidisp_ampstatus_str[v] : "");
    r->p += 1;
}

void HCIDispAMPCtrlType(DispRd* r) {
    if (!disp_need(r, 1)) return;
    uint8_t v = r->p[0];
    disp_log("%40s : %u %s", "AMP Type", v, v < 3 ? hcidisp_ampctrltype_str[v] : "");
    r->p += 1;
}

void HCIDispMfr(DispRd* r, const char* label) {
    if (!disp_need(r, 2)) return;
    uint16_t v = disp_le16(r->p);
    if (v < 88)
        disp_log("%40s : %u (0x%04x) [%s]", label, v, v, hcidisp_mfr_name[v]);
    else
        disp_log("%40s : %u (0x%04x)", label, v, v);
    r->p += 2;
}

void HCIDispLinkPolicySetting(DispRd* r, const char* label) {
    if (!disp_need(r, 2)) return;
    uint16_t v = disp_le16(r->p);
    r->p += 2;
    disp_log("%40s : 0x%04x", label, v);
    if ((v & 0x000F) == 0) {
        disp_log(DETAIL "%s", "Disable All LM Modes");
        return;
    }
    static const char* const names[4] = {"Enable Master Slave Switch", "Enable Hold Mode",
                                         "Enable Sniff Mode", "Enable Park State"};
    for (int b = 0; b < 4; ++b)
        if (v & (1 << b)) disp_log(DETAIL "%s", names[b]);
}

namespace {
struct PktBit {
    uint16_t bit;
    const char* name;
    bool negated;  // a set bit means "may not be used"
};

void pkt_line(DispRd* r, const char* label, const PktBit* bits, int count) {
    if (!disp_need(r, 2)) return;
    uint16_t v = disp_le16(r->p);
    r->p += 2;
    if (v == 0) {
        disp_log("%40s : 0x%04x", label, v);
        return;
    }
    char text[256] = " ( ";
    for (int i = 0; i < count; ++i) {
        const PktBit& b = bits[i];
        bool set = (v & b.bit) != 0;
        if (!b.negated && !set) continue;
        size_t len = strlen(text);
        snprintf(text + len, sizeof text - len, "%s%s ", b.negated && set ? "No_" : "", b.name);
    }
    disp_log("%40s : 0x%04x%s)", label, v, text);
}
}  // namespace

void HCIDispPktType(DispRd* r, const char* label) {
    static const PktBit sco[] = {{0x0020, "HV1", false}, {0x0040, "HV2", false}, {0x0080, "HV3", false}};
    static const PktBit acl[] = {
        {0x0002, "2-DH1", true}, {0x0004, "3-DH1", true}, {0x0008, "DM1", false}, {0x0010, "DH1", false},
        {0x0100, "2-DH3", true}, {0x0200, "3-DH3", true}, {0x0400, "DM3", false}, {0x0800, "DH3", false},
        {0x1000, "2-DH5", true}, {0x2000, "3-DH5", true}, {0x4000, "DM5", false}, {0x8000, "DH5", false},
    };
    if (!r->shortfall && r->end - r->p >= 2 && (disp_le16(r->p) & 0x00E0) != 0)
        pkt_line(r, label, sco, 3);
    else
        pkt_line(r, label, acl, 12);
}

void HCIDispEscoPktType(DispRd* r, const char* label) {
    static const PktBit esco[] = {
        {0x0001, "HV1", false},  {0x0002, "HV2", false},  {0x0004, "HV3", false},  {0x0008, "EV3", false},
        {0x0010, "EV4", false},  {0x0020, "EV5", false},  {0x0040, "2-EV3", true}, {0x0080, "3-EV3", true},
        {0x0100, "2-EV5", true}, {0x0200, "3-EV5", true},
    };
    pkt_line(r, label, esco, 10);
}

void HCIDispEvtFilter(DispRd* r) {
    if (!disp_need(r, 1)) return;
    uint8_t type = r->p[0];
    const char* ft = "Filter Type";
    const char* ct = "Condition Type";
    if (type > 2) {
        disp_log("%40s : ?? Unknown ?? (%d)", ft, type);
        r->p += 1;
        return;
    }
    static const char* const types[3] = {"Clear All (0)", "Inquiry Result (1)", "Conn. setup (2)"};
    disp_log("%40s : %s", ft, types[type]);
    r->p += 1;
    if (type == 0) return;
    if (!disp_need(r, 1)) return;
    uint8_t cond = r->p[0];
    if (cond > 2) {
        disp_log("%40s : ?? Unknown ?? (%d)", ct, cond);
        r->p += 1;
        return;
    }
    r->p += 1;
    if (type == 1) {
        static const char* const conds[3] = {"New Device (0)", "Device of Specific Class Responded",
                                             "Device of Specific BD_ADDR Responded"};
        disp_log("%40s : %s", ct, conds[cond]);
        if (cond == 1) {
            HCIDispDevClass(r, "Device Class");
            HCIDispDevClass(r, "Device Class Mask");
        } else if (cond == 2) {
            HCIDispBdAddr(r, "BD Addr");
        }
        return;
    }
    static const char* const conds[3] = {"Accept all connections (0)",
                                         "Accept conn. from specific dev class (1)",
                                         "Accept conn. from specific BD_ADDR (2)"};
    disp_log("%40s : %s", ct, conds[cond]);
    if (cond == 0) {
        HCIDisp1(r, "Auto accept (1 = no, 2 = yes [role sw disabled], 3 = yes [role sw enabled])");
    } else if (cond == 1) {
        HCIDispDevClass(r, "Device Class");
        HCIDispDevClass(r, "Device Class Mask");
        HCIDisp1(r, "Auto accept (1 = no, 2 = yes)");
    } else {
        HCIDispBdAddr(r, "BD Addr");
        HCIDisp1(r, "Auto accept (1 = no, 2 = yes)");
    }
}

void HCIDispExtFlowSpec(DispRd* r, int direction) {
    if (!disp_need(r, 16)) return;
    disp_log("%s", "");
    disp_log("%35s%s :", "Extended Flow Spec", direction == 1 ? " (Tx)" : " (Rx)");
    HCIDisp1(r, "Identifier");
    uint8_t st = r->p[0];
    disp_log("%40s : %u (0x%02x)%s", "Service Type", st, st, st < 3 ? hcidisp_extflowspec_str[st] : "");
    r->p += 1;
    HCIDisp2(r, "Max SDU Size");
    HCIDisp4(r, "SDU Inter-Arrival Time (usecs)");
    HCIDisp4(r, "Access Latency (usecs)");
    HCIDisp4(r, "Flush Timeout (usecs)");
}

// Layout texts: fields separated by '|'; each is a form letter and its label.
//   1 u8   i s8   2 u16   4 u32   P u32 passkey (masked)   g u8 that sets the page number
//   a address   r "BD_ADDR of remote"   h "Connection Handle"   c device class   l LAP
//   n name   p packet type   e eSCO packet type   y link policy   8 / A / k 8, 10, 16 bytes
//   last first   K 16 bytes masked   s status   m mode   o IO capability   t MITM
//   q keypress   w early loss reason   S AMP status   T AMP type   f manufacturer
//   x / X extended flow spec Tx / Rx   F LMP features   E extended LMP features (page g)
//   G extended LMP features of page 1   C supported commands   O command code and name
int disp_run_layout(DispRd* r, const char* layout) {
    int page = 0;
    const char* s = layout;
    while (*s != '\0' && !r->shortfall) {
        char form = *s++;
        const char* bar = strchr(s, '|');
        size_t n = bar ? (size_t)(bar - s) : strlen(s);
        char label[96];
        if (n >= sizeof label) n = sizeof label - 1;
        memcpy(label, s, n);
        label[n] = '\0';
        s += n;
        if (*s == '|') ++s;
        switch (form) {
            case '1':
                HCIDisp1(r, label);
                break;
            case 'i':
                HCIDispI1(r, label);
                break;
            case '2':
                HCIDisp2(r, label);
                break;
            case '4':
                HCIDisp4(r, label);
                break;
            case 'P':
                if (disp_need(r, 4)) {
                    disp_log("%40s : ******", label);
                    r->p += 4;
                }
                break;
            case 'g':
                if (!r->shortfall && r->p < r->end) page = r->p[0];
                HCIDisp1(r, label);
                break;
            case 'a':
                HCIDispBdAddr(r, label);
                break;
            case 'r':
                HCIDispBdAddr(r, "BD_ADDR of remote");
                break;
            case 'h':
                HCIDisp2(r, "Connection Handle");
                break;
            case 'c':
                HCIDispDevClass(r, label);
                break;
            case 'l':
                HCIDispLap(r, label);
                break;
            case 'n':
                HCIDispName(r, label);
                break;
            case 'p':
                HCIDispPktType(r, label);
                break;
            case 'e':
                HCIDispEscoPktType(r, label);
                break;
            case 'y':
                HCIDispLinkPolicySetting(r, label);
                break;
            case '8':
                HCIDispArray8(r, label);
                break;
            case 'A':
                HCIDispArray10(r, label);
                break;
            case 'k':
                HCIDispArray16(r, label);
                break;
            case 'K':
                HCIDispArray16(r, label, true);
                break;
            case 's':
                HCIDispStatus(r);
                break;
            case 'm':
                HCIDispMode(r, label);
                break;
            case 'o':
                HCIDispIOCap(r, label);
                break;
            case 't':
                HCIDispMitm(r, label);
                break;
            case 'q':
                HCIDispKeypress(r, label);
                break;
            case 'w':
                HCIDispEarlyLossReason(r, label);
                break;
            case 'S':
                HCIDispAMPStatus(r);
                break;
            case 'T':
                HCIDispAMPCtrlType(r);
                break;
            case 'f':
                HCIDispMfr(r, label);
                break;
            case 'x':
                HCIDispExtFlowSpec(r, 1);
                break;
            case 'X':
                HCIDispExtFlowSpec(r, 0);
                break;
            case 'F':
                HCIDispLmpFeature(r, label, 8);
                break;
            case 'E':
                HCIDispExtLmpFeature(r, label, 8, page);
                break;
            case 'G':
                HCIDispExtLmpFeature(r, label, 8, 1);
                break;
            case 'C':
                HCIDispLocalSuppCommands(r, label, 64);
                break;
            case 'O':
                if (disp_need(r, 2)) {
                    uint16_t op = disp_le16(r->p);
                    disp_log("%40s : 0x%04x  (%s)", "Cmd Code", op, HCIGetCmdDescr(op));
                    r->p += 2;
                }
                break;
            default:
                break;
        }
    }
    return page;
}

namespace {
struct CmdLayout {
    uint16_t opcode;
    const char* layout;
};

// Commands whose parameters are a plain list of fields; those with counted lists or
// length-dependent fields are handled in disp_cmd_params().
const CmdLayout s_cmd_layouts[] = {
    {0x0401, "lLAP|1Inquiry Length (units 1.28 secs)|1Number of Responses"},
    {0x0402, ""},
    {0x0403,
     "2Max Period Length (units 1.28 secs)|2Min Period Length (units 1.28 secs)|lLAP|1Inquiry Length (units "
     "1.28 "
     "secs)|1Number of Responses"},
    {0x0404, ""},
    {0x0405,
     "aBD_ADDR of remote device|pPacket Types Supported|1Page Scan Repetition Mode|1Page Scan Mode(BT1.1) / "
     "Reserved(BT1.2)|2Clock Offset|1Allow Role Switch"},
    {0x0406, "h|1Reason"},
    {0x0407, "h|pPacket Type"},
    {0x0408, "aBD_ADDR of remote device"},
    {0x0409, "aBD_ADDR of remote device|1Role (0 = master, 1 = slave)"},
    {0x040A, "aBD_ADDR of remote device|1Reason"},
    {0x040B, "aBD_ADDR of link key device|KLink Key"},
    {0x040C, "aBD_ADDR of link key device"},
    {0x040E, "aBD_ADDR of pin code device"},
    {0x040F, "h|pPacket Type"},
    {0x0411, "h"},
    {0x0413, "h|1Encryption Enable"},
    {0x0415, "h"},
    {0x0417, "1Key Flag"},
    {0x0419,
     "aBD_ADDR of remote|1Page Scan Repetition Mode|1Page Scan Mode(BT1.1) / Reserved(BT1.2)|2Clock Offset"},
    {0x041A, "r"},
    {0x041B, "h"},
    {0x041C, "h|1Page Number"},
    {0x041D, "h"},
    {0x041F, "h"},
    {0x0420, "h"},
    {0x0428,
     "h|4Transmit Bandwidth|4Receive Bandwidth|2Maximum Latency|2Voice Settings|1Retransmission "
     "Effort|ePacket "
     "Types"},
    {0x0429,
     "r|4Transmit Bandwidth|4Receive Bandwidth|2Maximum Latency|2Content Format|1Retransmission "
     "Effort|ePacket "
     "Types"},
    {0x042A, "r|1Reason"},
    {0x042B, "r|oIO Capability|1OOB Data Present Flag|tMITM Protection Flag"},
    {0x042C, "r"},
    {0x042D, "r"},
    {0x042E, "r|PNumeric Value"},
    {0x042F, "r"},
    {0x0430, "r|KHash C|KRandomizer R"},
    {0x0433, "r"},
    {0x0434, "r|1Reason"},
    {0x0437, "1Physical Link Handle|1Reason"},
    {0x0438, "1Physical Link Handle|x|X"},
    {0x0439, "1Physical Link Handle|x|X"},
    {0x043A, "2Logical Link Handle"},
    {0x043B, "1Physical Link Handle|1TX Flow Spec ID"},
    {0x043C, "2Connection/Logical Link Handle|x|X"},
    {0x0801, "h|2Max Interval|2Min Interval"},
    {0x0803, "h|2Max Interval|2Min Interval|2Attempt (in 625us slots)|2Timeout (in 625us slots)"},
    {0x0804, "h"},
    {0x0805, "h|2Beacon Max Interval|2Beacon Min Interval"},
    {0x0806, "h"},
    {0x0807, "h|1Flags (reserved)|1Service Type|4Token Rate|4Peak Bandwidth|4Latency|4Delay Variation"},
    {0x0809, "h"},
    {0x080B, "r|1Role (0 = master, 1 = slave)"},
    {0x080C, "h"},
    {0x080D, "h|yLink Policy Settings"},
    {0x080E, ""},
    {0x080F, "yDefault Link Policy Settings"},
    {0x0810,
     "h|1Flags (reserved)|1Flow Direction|1Service Type|4Token Rate|4Token Bucket Size|4Peak "
     "Bandwidth|4Access "
     "Latency"},
    {0x0811, "h|2Max Latency|2Min Remote Timeout|2Min Local Timeout"},
    {0x0C01, "8Event Mask"},
    {0x0C03, ""},
    {0x0C08, "h"},
    {0x0C09, ""},
    {0x0C0A, "1Pin Type (0 = variable, 1 = fixed)"},
    {0x0C0B, ""},
    {0x0C0D, "r|1Read All FLag (1 = all)"},
    {0x0C12, "r|1Delete All Flag (1 = all)"},
    {0x0C13, "nLocal Name"},
    {0x0C14, ""},
    {0x0C15, ""},
    {0x0C16, "2Timeout (625us units)"},
    {0x0C17, ""},
    {0x0C18, "2Timeout (625us units)"},
    {0x0C19, ""},
    {0x0C1A, "1Scan Enable"},
    {0x0C1B, ""},
    {0x0C1C, "2Page Scan Interval (625us units)|2Page Scan Window (625us units)"},
    {0x0C1D, ""},
    {0x0C1E, "2Inquiry Scan Interval (625us units)|2Inquiry Scan Window (625us units)"},
    {0x0C1F, ""},
    {0x0C20, "1Enabled (1 = enabled)"},
    {0x0C21, ""},
    {0x0C22, "1Enabled (1 = enabled)"},
    {0x0C23, ""},
    {0x0C24, "cDevice Class"},
    {0x0C25, ""},
    {0x0C26, "2Voice Settings"},
    {0x0C27, "h"},
    {0x0C28, "h|2Timeout (625us units)"},
    {0x0C29, ""},
    {0x0C2A, "1Number"},
    {0x0C2B, ""},
    {0x0C2C, "1Activity"},
    {0x0C2D, "h|1Type (0 = current, 1 = max)"},
    {0x0C2E, ""},
    {0x0C2F, "1Enabled (1 = enabled)"},
    {0x0C31, "1Value (0 = off, 1 = ACL on, 2 = SCO on, 3 = Both on)"},
    {0x0C33, "2Host ACL Pkt Len|1Host SCO Pkt Len|2Host Num ACL Pkts|2Host Num SCO Pkts"},
    {0x0C36, "2Connection/Physical Link Handle"},
    {0x0C37, "2Connection/Physical Link Handle|2Timeout (625us units)"},
    {0x0C38, ""},
    {0x0C39, ""},
    {0x0C3B, ""},
    {0x0C3C, "1Mode (P0, P1, P2)"},
    {0x0C3D, ""},
    {0x0C3E, "1Page Scan Mode"},
    {0x0C3F, "AAFH Host Channel Classification"},
    {0x0C42, ""},
    {0x0C43, "1Inquiry Scan Type"},
    {0x0C44, ""},
    {0x0C45, "1Inquiry Mode"},
    {0x0C46, ""},
    {0x0C47, "1Page Scan Type"},
    {0x0C48, ""},
    {0x0C49, "1Channel Assessment Mode"},
    {0x0C51, ""},
    {0x0C53, "h"},
    {0x0C55, ""},
    {0x0C56, "1Simple Pairing Mode"},
    {0x0C57, ""},
    {0x0C58, ""},
    {0x0C59, "iTx Power"},
    {0x0C5F, "h|1Packet Type"},
    {0x0C60, "r|qNotification Type"},
    {0x0C61, ""},
    {0x0C62, "2Accept Timeout"},
    {0x0C63, "8Event Mask Page 2"},
    {0x0C64, ""},
    {0x0C65, "1Location Domain Aware|2Location Domain CC|1Location Domain CC Suffix|1Location Options"},
    {0x0C66, ""},
    {0x0C67, "1Flow Control Mode"},
    {0x1001, ""},
    {0x1002, ""},
    {0x1003, ""},
    {0x1004, "1Page Number"},
    {0x1005, ""},
    {0x1007, ""},
    {0x1009, ""},
    {0x100A, ""},
    {0x1401, "h"},
    {0x1402, "h"},
    {0x1403, "h"},
    {0x1405, "h"},
    {0x1406, "h"},
    {0x1407, "h|1Which Clock"},
    {0x1409, ""},
    {0x140A, "1Physical Link Handle|2Length So Far|2Max Remote Assoc Length"},
    {0x1801, ""},
    {0x1802, "1New Mode"},
    {0x1803, ""},
    {0x1804, "1Debug Mode"},
};

const char* cmd_layout(uint16_t opcode) {
    for (const CmdLayout& c : s_cmd_layouts)
        if (c.opcode == opcode) return c.layout;
    return nullptr;
}

enum CmdResult { CMD_CHECK, CMD_NO_CHECK, CMD_UNKNOWN };

// Prints the parameters of one command; tells whether the length check applies.
CmdResult disp_cmd_params(DispRd* r, uint16_t opcode, uint8_t plen) {
    char l1[48], l2[48];
    if ((opcode >> 10) == 0x3F) {
        HCIDispArray1(r, "Vendor Specific Params", plen);
        return CMD_CHECK;
    }
    switch (opcode) {
        case 0x040D: {
            HCIDispBdAddr(r, "BD_ADDR of pin code device");
            int n = (!r->shortfall && r->p < r->end) ? r->p[0] : 0;
            HCIDisp1(r, "PIN Length");
            HCIDispPinCode(r, "PIN Code", n);
            return CMD_CHECK;
        }
        case 0x0435:
        case 0x0436: {
            HCIDisp1(r, "Physical Link Handle");
            int n = (!r->shortfall && r->p < r->end) ? r->p[0] : 0;
            HCIDisp1(r, "Link Key Length");
            HCIDisp1(r, "Link Key Type");
            HCIDispArray1(r, "Link Key", n, true);
            return CMD_CHECK;
        }
        case 0x0C05:
            HCIDispEvtFilter(r);
            return CMD_CHECK;
        case 0x0C11: {
            int n = (!r->shortfall && r->p < r->end) ? r->p[0] : 0;
            HCIDisp1(r, "Num Keys");
            for (int i = 1; i <= n && !r->shortfall; ++i) {
                snprintf(l1, sizeof l1, "BD Addr [%d]", i);
                snprintf(l2, sizeof l2, "Link Key[%d]", i);
                HCIDispBdAddr(r, l1);
                HCIDispArray16(r, l2, true);
            }
            return CMD_CHECK;
        }
        case 0x0C35: {
            int n = (!r->shortfall && r->p < r->end) ? r->p[0] : 0;
            HCIDisp1(r, "Num Handles");
            for (int i = 1; i <= n && !r->shortfall; ++i) {
                snprintf(l1, sizeof l1, "Connection Handle [%d]", i);
                snprintf(l2, sizeof l2, "Num Completed Pkts [%d]", i);
                HCIDisp2(r, l1);
                HCIDisp2(r, l2);
            }
            return CMD_CHECK;
        }
        case 0x0C3A: {
            int n = (!r->shortfall && r->p < r->end) ? r->p[0] : 0;
            HCIDisp1(r, "Num IAC");
            for (int i = 1; i <= n && !r->shortfall; ++i) {
                snprintf(l1, sizeof l1, "LAP [%d]", i);
                HCIDispLap(r, l1);
            }
            return CMD_CHECK;
        }
        case 0x0C52:
            // The response data is long and of no interest here.
            HCIDisp1(r, "FEC Required");
            return CMD_NO_CHECK;
        case 0x140B: {
            HCIDisp1(r, "Physical Link Handle");
            HCIDisp2(r, "Length So Far");
            int n = (!r->shortfall && r->end - r->p >= 2) ? disp_le16(r->p) : 0;
            HCIDisp2(r, "AMP Assoc Remaining Length");
            HCIDispArray1(r, "Association Data Fragment", n > 248 ? 248 : n);
            return CMD_CHECK;
        }
        default:
            break;
    }
    const char* layout = cmd_layout(opcode);
    if (layout == nullptr) return CMD_UNKNOWN;
    disp_run_layout(r, layout);
    return CMD_CHECK;
}
}  // namespace

void disp_hci_cmd(const uint8_t* pkt, uint16_t len, uint8_t ctrl) {
    if ((ScrProtocolTraceFlag & 0x001) == 0) return;
    BTDISP_LOCK_LOG();
    hci_trace_type = 11;
    disp_log("--");
    if (pkt == nullptr || len < 3) {
        disp_log("ERROR - HCI command too short (%d bytes)", pkt == nullptr ? 0 : len);
        disp_log("--");
        BTDISP_UNLOCK_LOG();
        return;
    }
    uint16_t opcode = disp_le16(pkt);
    uint8_t plen = pkt[2];
    disp_log("SENT Command to HCI. Name: %s  (Hex Code: 0x%04x  Param Len: %d) Ctrl(%d)",
             HCIGetCmdDescr(opcode), opcode, plen, ctrl);
    if (plen != 0) disp_log("Parameters");
    const uint8_t* start = pkt + 3;
    int avail = len - 3 < plen ? len - 3 : plen;
    DispRd r = {start, start + avail, false};
    CmdResult res = disp_cmd_params(&r, opcode, plen);
    if (res == CMD_UNKNOWN)
        disp_log("Error - Unknown HCI command: %u [0x%02x] Length: %d", opcode, opcode, plen);
    else if (res == CMD_CHECK && (r.shortfall || r.p - start != plen))
        disp_log("ERROR - parameter length wrong for the command opcode");
    disp_log("--");
    BTDISP_UNLOCK_LOG();
}
