// AMP manager protocol (A2MP) frames, one field per line.
#include <stdio.h>
#include <string.h>

#include "disp_int.h"

uint8_t amp_trace_type;

namespace {
const char* const kAmpNames[14] = {"????",
                                   "AMP Command Reject",
                                   "AMP Discover request",
                                   "AMP Discover response",
                                   "AMP Change notify",
                                   "AMP Change response",
                                   "AMP Get Info request",
                                   "AMP Get Info response",
                                   "AMP Get AMP Assoc request",
                                   "AMP Get AMP Assoc response",
                                   "AMP Create Physical Link request",
                                   "AMP Create Physical Link response",
                                   "AMP Disconnect Physical Link request",
                                   "AMP Disconnect Physical Link response"};
const char* const amp_controller_type[3] = {"BR/EDR", "802.11", "ECMA-368"};

const char* ctrl_type_name(uint8_t t) {
    if (t < 3) return amp_controller_type[t];
    return t == 255 ? "fake AMP PAL" : "????";
}

// Reads within the parameters present; a field that is not there stops the frame.
struct AmpRd {
    const uint8_t* base;
    int have;  // parameter bytes in the buffer
    bool cut;
};

bool fits(AmpRd* r, int off, int n) {
    if (r->cut || off + n > r->have) {
        r->cut = true;
        return false;
    }
    return true;
}

void id_line(AmpRd* r, int off, const char* label) {
    if (fits(r, off, 1)) disp_log("%40s : %d", label, r->base[off]);
}

void status_line(AmpRd* r, int off, const char* const* names, int count) {
    if (!fits(r, off, 1)) return;
    uint8_t s = r->base[off];
    disp_log("%40s : %s (%d)", "Status", s < count ? names[s] : "????", s);
}

void u16_line(AmpRd* r, int off, const char* label, const char* fmt = "%40s : %d") {
    if (fits(r, off, 2)) disp_log(fmt, label, disp_le16(r->base + off));
}

void u32_line(AmpRd* r, int off, const char* label) {
    if (fits(r, off, 4)) disp_log("%40s : %d", label, (int)disp_le32(r->base + off));
}
}  // namespace

const uint8_t* AMPDispArray1(const char* label, const uint8_t* p, int count) {
    if (count <= 0) return p;
    disp_bytes(label, p, count);
    return p + count;
}

namespace {
// Returns the bytes accounted: 3 per whole entry.
int AMPDispControllerList(AmpRd* r, int off, int count) {
    int n = count / 3;
    for (int i = 0; i < n; ++i) {
        if (!fits(r, off + 3 * i, 3)) return 3 * i;
        const uint8_t* e = r->base + off + 3 * i;
        char label[24];
        snprintf(label, sizeof label, "Controller %d", i);
        disp_log("%40s : ID:%d Type:%s (%d) Status:%d", label, e[0], ctrl_type_name(e[1]), e[1], e[2]);
    }
    return 3 * n;
}

int dump_from(AmpRd* r, int off, const char* label, int count) {
    if (count <= 0) return 0;
    if (!fits(r, off, count)) return 0;
    AMPDispArray1(label, r->base + off, count);
    return count;
}

const char* const kInfoStatus[2] = {"Success", "Invalid Controller ID"};

// The seven lines of a Get Info response; the bytes read (0 when cut short).
int AMPDispGetInfoRsp(AmpRd* r) {
    id_line(r, 0, "Controller ID");
    status_line(r, 1, kInfoStatus, 2);
    u32_line(r, 2, "Total Bandwidth");
    u32_line(r, 6, "Max Guaranteed Bandwidth");
    u32_line(r, 10, "Min Latency");
    u16_line(r, 14, "PAL Capabilities", "%40s : 0x%04x");
    u16_line(r, 16, "AMP Assoc Size");
    return r->cut ? 0 : 18;
}

// The three lines of a Create Physical Link response.
int AMPDispCreatePhysLinkRsp(AmpRd* r) {
    static const char* const st[7] = {
        "Success",          "Invalid Controller ID", "Can't Start Link Creation", "Create Collision",
        "Create Cancelled", "Link Already Exists",   "Security Violation"};
    id_line(r, 0, "Local Controller ID");
    id_line(r, 1, "Remote Controller ID");
    status_line(r, 2, st, 7);
    return r->cut ? 0 : 3;
}
}  // namespace

void disp_amp_frame(const uint8_t* p, uint16_t len, uint8_t received, const uint8_t* bda) {
    if (!(ScrProtocolTraceFlag & 0x100)) return;
    BTDISP_LOCK_LOG();
    amp_trace_type = received ? 6 : 5;
    static const uint8_t kNoAddr[6] = {0, 0, 0, 0, 0, 0};
    const uint8_t* a = bda ? bda : kNoAddr;
    if (len < 4) {
        disp_log("Error - AMP frame too short: %d bytes", len);
        disp_log("--");
        BTDISP_UNLOCK_LOG();
        return;
    }
    uint8_t code = p[0];
    uint8_t id = p[1];
    int plen = disp_le16(p + 2);
    disp_log("%s    - %30s ID:%d len:%d %s BDA %02x-%02x-%02x-%02x-%02x-%02x",
             received ? "AMP RECV" : "AMP SENT", kAmpNames[code >= 1 && code <= 13 ? code : 0], id, plen,
             received ? "from" : "to", a[0], a[1], a[2], a[3], a[4], a[5]);
    if (code < 1 || code > 13) {
        disp_log("Error - Unknown AMP protocol command: %u [0x%02x] Length: %d", code, code, plen);
    } else {
        int have = len - 4 < plen ? len - 4 : plen;
        AmpRd r = {p + 4, have, false};
        int used = 0;
        switch (code) {
            case 0x01:
                if (fits(&r, 0, 2)) {
                    uint16_t reason = disp_le16(r.base);
                    if (reason == 0)
                        disp_log("%40s : %s (0x%04x)", "Reason", "Command Not Recognized", 0);
                    else
                        disp_log("%40s : ?? Unknown ?? (%02x)", "reason", reason);
                    used = 2;
                    if (plen > 2) used += dump_from(&r, 2, "Reason Data", plen - 2);
                }
                break;
            case 0x02:
            case 0x03:
                u16_line(&r, 0, "MTU/MPS");
                u16_line(&r, 2, "Extended features mask");
                if (r.cut) break;
                used = 4;
                if (code == 0x03 && plen >= 4) used += AMPDispControllerList(&r, 4, plen - 4);
                break;
            case 0x04:
                used = AMPDispControllerList(&r, 0, plen);
                break;
            case 0x05:
                break;
            case 0x06:
            case 0x08:
                id_line(&r, 0, "Controller ID");
                used = r.cut ? 0 : 1;
                break;
            case 0x07:
                used = AMPDispGetInfoRsp(&r);
                break;
            case 0x09:
                id_line(&r, 0, "Controller ID");
                status_line(&r, 1, kInfoStatus, 2);
                if (r.cut) break;
                used = 2 + dump_from(&r, 2, "AMP ASSOC", plen - 2);
                break;
            case 0x0A:
                id_line(&r, 0, "Local Controller ID");
                id_line(&r, 1, "Remote Controller ID");
                if (r.cut) break;
                used = 2 + dump_from(&r, 2, "AMP ASSOC", plen - 2);
                break;
            case 0x0B:
                used = AMPDispCreatePhysLinkRsp(&r);
                break;
            case 0x0C:
                id_line(&r, 0, "Local Controller ID");
                id_line(&r, 1, "Remote Controller ID");
                used = r.cut ? 0 : 2;
                break;
            case 0x0D: {
                static const char* const st[3] = {"Success", "Invalid Controller ID",
                                                  "Create not in progress"};
                id_line(&r, 0, "Local Controller ID");
                id_line(&r, 1, "Remote Controller ID");
                status_line(&r, 2, st, 3);
                used = r.cut ? 0 : 3;
                break;
            }
        }
        if (used != plen || r.cut) disp_log("ERROR - parameter length wrong for the command op_code");
    }
    disp_log("--");
    BTDISP_UNLOCK_LOG();
}

void RPC_DispAMPFrame(BT_HDR* p_buf, BOOLEAN is_rcvd, const UINT8* bd_addr) {
    if (p_buf != nullptr)
        disp_amp_frame((const uint8_t*)(p_buf + 1) + p_buf->offset, p_buf->len, is_rcvd ? 1 : 0, bd_addr);
}
