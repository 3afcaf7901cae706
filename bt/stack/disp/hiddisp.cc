// HID transactions (one line each) and TCS-BIN messages with their information elements.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "disp_int.h"

uint32_t hid_trace_type;
uint8_t tcs_trace_type;

namespace {
const char* const hid_str_transaction[] = {
    "Handshake  ", "Control    ", "????       ", "????       ", "GetReport  ", "SetReport  ", "GetProtocol",
    "SetProtocol", "GetIdle    ", "SetIdle    ", "Data       ", "DataC      ", "Unknown    "};
const int max_hid_transaction = 13;
const char* const hid_str_handshake_result[] = {"Success",
                                                "Not Ready",
                                                "Error Invalid ReportID",
                                                "Error Unsupported Request",
                                                "Error Invalid Parameter",
                                                "????",
                                                "????",
                                                "????",
                                                "????",
                                                "????",
                                                "????",
                                                "????",
                                                "????",
                                                "????",
                                                "Error Unknown",
                                                "Error Fatal",
                                                "??Unknown??"};
const int max_hid_handshake_res = 17;
const char* const hid_str_control_param[] = {"Noop",         "Hard Reset",           "Soft Reset", "Suspend",
                                             "Exit Suspend", "Virtual Cable Unplug", "??Unknown??"};
const int max_hid_control_param = 7;
const char* const hid_str_proto_type[] = {"Boot Mode", "Report", "??Unknown??"};
const int max_hid_proto_type = 3;
const char* const hid_str_report_type[] = {"Other    ", "Input    ", "Output   ", "Feature  ", "??Unknown"};
const int max_hid_report_type = 5;

// A value at or above the table's bound takes its last entry.
const char* hid_name(const char* const* table, int bound, unsigned v) {
    return table[v < (unsigned)bound ? v : (unsigned)bound - 1];
}

void cat(char* out, size_t cap, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void cat(char* out, size_t cap, const char* fmt, ...) {
    size_t len = strlen(out);
    if (len + 1 >= cap) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(out + len, cap - len, fmt, ap);
    va_end(ap);
}
}  // namespace

void disp_hid_frame(const uint8_t* p, uint16_t len, uint8_t received, uint8_t ctrl) {
    const char* dir = received ? "RECV" : "SENT";
    const char* chan = ctrl ? "Control" : "Data   ";
    hid_trace_type = received ? 0x001E0206 : 0x001E0205;
    if (len == 0) {
        disp_log("%s Zero length %s HID packet", dir, chan);
        return;
    }
    unsigned type = p[0] >> 4;
    unsigned param = p[0] & 0x0F;
    char details[160] = "";
    switch (type) {
        case 0:
            cat(details, sizeof details, "Result:%s",
                hid_name(hid_str_handshake_result, max_hid_handshake_res, param));
            break;
        case 1:
            cat(details, sizeof details, "code:%s",
                hid_name(hid_str_control_param, max_hid_control_param, param));
            break;
        case 4:
            cat(details, sizeof details, "%s type:%s ",
                (param & 8) ? "buf size follows report ID" : "host allocated buffer",
                hid_name(hid_str_report_type, max_hid_report_type, param & 3));
            if (len > 1) cat(details, sizeof details, "Report ID:%d ", p[1]);
            if (len == 4) cat(details, sizeof details, "BuffSize:%d", disp_le16(p + 2));
            break;
        case 5:
        case 11:
            cat(details, sizeof details, "type:%s ",
                hid_name(hid_str_report_type, max_hid_report_type, param));
            for (int i = 1; i < len && i <= 16; ++i) cat(details, sizeof details, "%02x ", p[i]);
            break;
        case 7:
            cat(details, sizeof details, "type:%s", hid_name(hid_str_proto_type, max_hid_proto_type, param));
            break;
        case 8:
        case 9:
            if (len > 1) cat(details, sizeof details, "Rate:%d", p[1]);
            break;
        case 10:
            return;  // report data would flood the log
        default:
            break;
    }
    disp_log("HID %s %s - %s %s", chan, dir, hid_name(hid_str_transaction, max_hid_transaction, type),
             details);
}

void RPC_DispHidFrame(BT_HDR* p_buf, BOOLEAN is_rcvd, UINT8 ctrl) {
    if (p_buf != nullptr)
        disp_hid_frame((const uint8_t*)(p_buf + 1) + p_buf->offset, p_buf->len, is_rcvd ? 1 : 0, ctrl);
}

namespace {
const char* tcs_msg_name(uint8_t code) {
    static const struct {
        uint8_t code;
        const char* name;
    } names[] = {
        {0x00, "ALERTING"},       {0x01, "CALL_PROCEED"},   {0x02, "CONNECT"},     {0x03, "CONNECT_ACK"},
        {0x04, "PROGRESS"},       {0x05, "SETUP"},          {0x06, "SETUP_ACK"},   {0x07, "DISCONNECT"},
        {0x08, "RELEASE"},        {0x09, "REL_COMPLETE"},   {0x0A, "INFORMATION"}, {0x10, "START_DTMF"},
        {0x11, "START_DTMF_ACK"}, {0x12, "START_DTMF_REJ"}, {0x13, "STOP_DTMF"},   {0x14, "STOP_DTMF_ACK"},
        {0x20, "INFO_SUG"},       {0x21, "INFO_ACPT"},      {0x22, "LISTEN_REQ"},  {0x23, "LISTEN_ACPT"},
        {0x24, "LISTEN_SUG"},     {0x25, "LISTEN_REJ"},     {0x26, "ACCESS_REQ"},  {0x27, "ACCESS_ACPT"},
        {0x28, "ACCESS_REJ"},     {0x40, "CL_INFO"}};
    for (const auto& n : names)
        if (n.code == code) return n.name;
    return "?? Unknown ??";
}

// Value lines inside one element: c..e is its content as far as the message holds it.
struct TcsVal {
    const uint8_t* c;
    const uint8_t* e;
};

void tcs_u8(TcsVal* v, const char* label) {
    if (v->e - v->c < 1) return;
    disp_log("%40s : %u (0x%02x)", label, v->c[0], v->c[0]);
    v->c += 1;
}

void tcs_u16(TcsVal* v, const char* label) {
    if (v->e - v->c < 2) {
        v->c = v->e;
        return;
    }
    uint16_t x = disp_be16(v->c);
    disp_log("%40s : %u (0x%04x)", label, x, x);
    v->c += 2;
}

void tcs_rest(TcsVal* v, const char* label) {
    disp_bytes(label, v->c, (int)(v->e - v->c));
    v->c = v->e;
}
}  // namespace

void disp_tcs_msg(const uint8_t* p, uint16_t len, uint8_t received) {
    if (!(ScrProtocolTraceFlag & 0x020)) return;
    BTDISP_LOCK_LOG();
    tcs_trace_type = received ? 6 : 5;
    if (len == 0) {
        disp_log("TCS - warning - bad len");
        BTDISP_UNLOCK_LOG();
        return;
    }
    disp_log(
        received ? "TCS RECV Msg  Name: %s (0x%02x)  Len: %d" : "TCS SENT Msg  Name: %s (0x%02x)  Len: %d",
        tcs_msg_name(p[0]), p[0], len);
    const uint8_t* end = p + len;
    const uint8_t* q = p + 1;
    while (q < end) {
        uint8_t id = *q++;
        const uint8_t* c = q;
        long clen;  // content bytes the element claims
        if (id == 0x00 || id == 0x03) {
            clen = 2;
            disp_log("%40s : %s (0x%02x)", "IE", id == 0 ? "Clock Offset" : "Destination CID", id);
        } else if (id < 0x80) {
            if (q >= end) {
                q = end + 1;  // the length byte is missing
                break;
            }
            clen = *q++;
            c = q;
            const char* name = "???? Unknown ???? ";
            static const char* const named[8] = {nullptr,         "Configuration Data", "Bearer Capability",
                                                 nullptr,         "Calling Number",     "Called Number",
                                                 "Audio Control", "Company Specific"};
            if (id < 8) name = named[id];
            if (id == 0x01 || id == 0x02)
                disp_log("%40s : %s (0x%02x) Len: %d", "IE", name, id, (int)clen);
            else
                disp_log("%40s : %s (0x%02x)  Len: %d", "IE", name, id, (int)clen);
        } else if (id < 0xC0) {
            clen = 0;
            if (id == 0xA1)
                disp_log("%40s : %s (0x%02x)", "IE", "Send Complete", id);
            else
                disp_log("%40s : %s (0x%02x)  Len: %d", "IE", "???? Unknown ???? ", id, 0);
        } else {
            clen = 1;
            static const char* const names[6] = {"Call Class", "Cause",           "Progress Indication",
                                                 "Signal",     "Keypad Facility", "SCO Handle"};
            if (id <= 0xC5)
                disp_log("%40s : %s (0x%02x)", "IE", names[id - 0xC0], id);
            else
                disp_log("%40s : %s (0x%02x)  Len: %d", "IE", "???? Unknown ???? ", id, 1);
        }
        TcsVal v = {c, end - c < clen ? end : c + clen};
        switch (id) {
            case 0x00:
                tcs_u16(&v, "Offset Value");
                break;
            case 0x03:
                tcs_u16(&v, "CID Value");
                break;
            case 0x01:
                for (int n = 1; v.e - v.c >= 24; ++n) {
                    char label[40];
                    snprintf(label, sizeof label, "Entry %d Number", n);
                    tcs_u16(&v, label);
                    snprintf(label, sizeof label, "Entry %d Address", n);
                    disp_bytes(label, v.c, 6);
                    snprintf(label, sizeof label, "Entry %d Key", n);
                    disp_bytes(label, v.c + 6, 16, true);
                    v.c += 22;
                }
                break;
            case 0x02: {
                if (v.e - v.c < 1) break;
                uint8_t lt = v.c[0];
                tcs_u8(&v, "Link Type");
                static const int expect[4] = {1, 23, 0, 1};
                int exp = lt < 4 ? expect[lt] : 255;
                if (clen - 1 != exp)
                    disp_log("TCS - warning - bearer cap type: %d exp len: %d  actual: %d", lt, exp,
                             (int)(clen - 1));
                tcs_rest(&v, "Contents");
                break;
            }
            case 0x04:
                tcs_u8(&v, "Type/Plan");
                tcs_u8(&v, "Presentation");
                tcs_rest(&v, "Number");
                break;
            case 0x05:
                tcs_u8(&v, "Type/Plan");
                tcs_rest(&v, "Number");
                break;
            case 0x06:
                tcs_rest(&v, "Control");
                break;
            case 0x07:
                tcs_u8(&v, "ID 1");
                tcs_u8(&v, "ID 2");
                if (clen >= 3) tcs_rest(&v, "Contents");
                break;
            case 0xA1:
                break;
            case 0xC0:
                tcs_u8(&v, "Class Value");
                break;
            case 0xC1:
                tcs_u8(&v, "Cause Value");
                break;
            case 0xC2:
                tcs_u8(&v, "Progress Value");
                break;
            case 0xC3:
                tcs_u8(&v, "Signal Value");
                break;
            case 0xC4:
                tcs_u8(&v, "Keypad Char");
                break;
            case 0xC5:
                tcs_u8(&v, "Handle Value");
                break;
            default:
                tcs_rest(&v, "Contents");
                break;
        }
        if (end - c < clen) {
            q = end + 1;  // the element runs past the message
            break;
        }
        q = c + clen;
    }
    if (q != end) disp_log("TCS - warning - bad len");
    BTDISP_UNLOCK_LOG();
}

void RPC_DispTcsMsg(BT_HDR* p_buf, BOOLEAN is_rcvd) {
    if (p_buf != nullptr)
        disp_tcs_msg((const uint8_t*)(p_buf + 1) + p_buf->offset, p_buf->len, is_rcvd ? 1 : 0);
}
