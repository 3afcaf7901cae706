// OBEX packets: operation or response, fixed fields, every header with the triplets of
// application-parameter, authentication and session headers. A small map from connection
// ids to services, learnt from the WHO header of Connect responses, names the
// application parameters of later packets on that connection.
#include <stdio.h>
#include <string.h>

#include "disp_int.h"

namespace {
struct ObxMapEntry {
    uint32_t conn_id;
    uint8_t service;
};
}  // namespace

ObxMapEntry obx_disp_map[10];
uint32_t obx_disp_use_conn_id;
uint8_t obx_disp_cur_service;
uint8_t obx_disp_is_conn_rsp;
uint32_t obx_trace_type;

namespace {
const char* const obx_disp_type_name[20] = {
    "null",        "connect_req", "session_req", "disconnect_req", "put_req",        "get_req", "setpath_req",
    "abort_req",   "action_req",  "connect_rsp", "session_rsp",    "disconnect_rsp", "rsp",     "get_rsp",
    "setpath_rsp", "abort_rsp",   "action_rsp",  "close_ind",      "timeout",        "password"};

const uint16_t obx_operation_code_value[] = {0x80, 0x81, 0x02, 0x82, 0x03, 0x83,
                                             0x85, 0x06, 0x86, 0x87, 0xFF, 0x100};
const char* const obx_operation_code_name[] = {
    "OBX_CONNECT",  "OBX_DISCONNECT", "OBX_PUT",    "Final OBX_PUT", "OBX_GET",   "Final OBX_GET",
    "OBX_SET_PATH", "OBX_ACTION",     "OBX_ACTION", "OBX_SESSION",   "OBX_ABORT", "Unknown OBX"};
const uint16_t obx_response_code_value[] = {0x10, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x30, 0x31,
                                            0x32, 0x33, 0x34, 0x35, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45,
                                            0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F,
                                            0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x60, 0x61, 0x100};
const char* const obx_response_code_name[] = {"OBX_RSP_CONTINUE",
                                              "OBX_RSP_OK",
                                              "OBX_RSP_CREATED",
                                              "OBX_RSP_ACCEPTED",
                                              "OBX_RSP_NON_AUTHORITATIVE_INFO",
                                              "OBX_RSP_NO_CONTENT",
                                              "OBX_RSP_RESET_CONTENT",
                                              "OBX_RSP_PARTIAL_CONTENT",
                                              "OBX_RSP_MULTIPLE_CHOICES",
                                              "OBX_RSP_MOVED_PERMANENTLY",
                                              "OBX_RSP_MOVED_TEMPORARILY",
                                              "OBX_RSP_SEE_OTHER",
                                              "OBX_RSP_NOT_MODIFIED",
                                              "OBX_RSP_USE_PROXY",
                                              "OBX_RSP_BAD_REQUEST",
                                              "OBX_RSP_UNAUTHORIZED",
                                              "OBX_RSP_PAYMENT_REQUIRED",
                                              "OBX_RSP_FORBIDDEN",
                                              "OBX_RSP_NOT_FOUND",
                                              "OBX_RSP_METHOD_NOT_ALLOWED",
                                              "OBX_RSP_NOT_ACCEPTABLE",
                                              "OBX_RSP_PROXY_AUTHENTICATION_REQUIRED",
                                              "OBX_RSP_REQUEST_TIME_OUT",
                                              "OBX_RSP_CONFLICT",
                                              "OBX_RSP_GONE",
                                              "OBX_RSP_LENGTH_REQUIRED",
                                              "OBX_RSP_PRECONDITION_FAILED",
                                              "OBX_RSP_REQUESTED_ENTITY_TOO_LARGE",
                                              "OBX_RSP_REQUEST_URL_TOO_LARGE",
                                              "OBX_RSP_UNSUPPORTED_MEDIA_TYPE",
                                              "OBX_RSP_INTERNAL_SERVER_ERROR",
                                              "OBX_RSP_NOT_IMPLEMENTED",
                                              "OBX_RSP_BAD_GATEWAY",
                                              "OBX_RSP_SERVICE_UNAVAILABLE",
                                              "OBX_RSP_GATEWAY_TIMEOUT",
                                              "OBX_RSP_HTTP_VERSION_NOT_SUPPORTED",
                                              "OBX_RSP_DATABASE_FULL",
                                              "OBX_RSP_DATABASE_LOCKED",
                                              "Unknown OBX"};

// Index in a code table ending in the marker 0x100.
int code_index(const uint16_t* values, uint16_t code) {
    int i = 0;
    while (values[i] != 0x100 && values[i] != code) ++i;
    return i;
}

#define UUID16(a, b) \
    { 0x00, 0x00, a, b, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB }
const uint8_t obx_disp_bip_push_server[16] = {0xE3, 0x3D, 0x95, 0x45, 0x83, 0x74, 0x4A, 0xD7,
                                              0x9E, 0xC5, 0xC1, 0x6B, 0xE3, 0x1E, 0xDE, 0x8E};
const uint8_t obx_disp_bip_pull_server[16] = {0x8E, 0xE9, 0xB3, 0xD0, 0x46, 0x08, 0x11, 0xD5,
                                              0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E};
const uint8_t obx_disp_bip_print_server[16] = {0x92, 0x35, 0x33, 0x50, 0x46, 0x08, 0x11, 0xD5,
                                               0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E};
const uint8_t obx_disp_bip_archive_server[16] = {0x94, 0x01, 0x26, 0xC0, 0x46, 0x08, 0x11, 0xD5,
                                                 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E};
const uint8_t obx_disp_bip_camera_server[16] = {0x94, 0x7E, 0x74, 0x20, 0x46, 0x08, 0x11, 0xD5,
                                                0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E};
const uint8_t obx_disp_bip_display_server[16] = {0x94, 0xC7, 0xCD, 0x20, 0x46, 0x08, 0x11, 0xD5,
                                                 0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E};
const uint8_t obx_disp_bip_ref_obj_server[16] = {0x8E, 0x61, 0xF9, 0x5D, 0x1A, 0x79, 0x11, 0xD4,
                                                 0x8E, 0xA4, 0x00, 0x80, 0x5F, 0x9B, 0x98, 0x34};
const uint8_t obx_disp_bip_arch_obj_server[16] = {0x8E, 0x61, 0xF9, 0x5E, 0x1A, 0x79, 0x11, 0xD4,
                                                  0x8E, 0xA4, 0x00, 0x80, 0x5F, 0x9B, 0x98, 0x34};
const uint8_t* const obx_disp_bip_target_servers[8] = {
    obx_disp_bip_push_server,    obx_disp_bip_pull_server,    obx_disp_bip_print_server,
    obx_disp_bip_archive_server, obx_disp_bip_camera_server,  obx_disp_bip_display_server,
    obx_disp_bip_ref_obj_server, obx_disp_bip_arch_obj_server};
const uint8_t obx_disp_bpp_job_target[16] = UUID16(0x11, 0x18);
const uint8_t obx_disp_bpp_sts_target[16] = UUID16(0x11, 0x23);
const uint8_t obx_disp_bpp_ref_obj_target[16] = UUID16(0x11, 0x20);
const uint8_t* const obx_disp_bpp_target_servers[3] = {obx_disp_bpp_job_target, obx_disp_bpp_sts_target,
                                                       obx_disp_bpp_ref_obj_target};
const uint8_t obx_disp_pbap_target[16] = {0x79, 0x61, 0x35, 0xF0, 0xF0, 0xC5, 0x11, 0xD8,
                                          0x09, 0x66, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};

enum { kSvcNone = 0, kSvcPrinting = 22, kSvcPhonebook = 30, kSvcImaging = 35 };

// Dump lines of up to `per` bytes: "%02d: ", "%02X " per byte (padded), the characters.
void value_dump(const uint8_t* p, int n, int per, int max, bool masked) {
    if (n > max) n = max;
    for (int off = 0; off < n; off += per) {
        int k = n - off < per ? n - off : per;
        char hex[96], chars[24];
        int h = snprintf(hex, sizeof hex, "%02d: ", off);
        for (int i = 0; i < per; ++i) {
            if (i < k)
                h += masked ? snprintf(hex + h, sizeof hex - (size_t)h, "** ")
                            : snprintf(hex + h, sizeof hex - (size_t)h, "%02X ", p[off + i]);
            else
                h += snprintf(hex + h, sizeof hex - (size_t)h, "   ");
        }
        for (int i = 0; i < k; ++i) {
            uint8_t c = p[off + i];
            chars[i] = masked ? '*' : (c >= 0x20 && c <= 0x7E) ? (char)c : '.';
        }
        chars[k] = '\0';
        if (per == 10)
            disp_log("%53s  %10s", hex, chars);
        else
            disp_log("%s  %10s", hex, chars);
    }
}

void map_store(void) {
    if (obx_disp_map[0].conn_id == 0 || obx_disp_map[0].service == 0) return;
    for (int i = 1; i < 10; ++i) {
        if (obx_disp_map[i].conn_id == 0) {
            obx_disp_map[i] = obx_disp_map[0];
            return;
        }
    }
}
}  // namespace

void obx_disp_add_conn_id(const uint8_t* value, int kind, int length) {
    if (kind == 1) {
        uint32_t id = disp_be32(value);
        if (obx_disp_is_conn_rsp)
            obx_disp_map[0].conn_id = id;
        else
            obx_disp_use_conn_id = id;
    } else {
        if (!obx_disp_is_conn_rsp) return;
        disp_log("who");
        value_dump(value, length, 20, 200, false);
        uint8_t svc = kSvcNone;
        if (length == 16) {
            for (int i = 0; i < 8 && svc == kSvcNone; ++i) {
                disp_log("bip%d", i);
                value_dump(obx_disp_bip_target_servers[i], 16, 20, 200, false);
                if (memcmp(value, obx_disp_bip_target_servers[i], 16) == 0) svc = kSvcImaging;
            }
            for (int i = 0; i < 3 && svc == kSvcNone; ++i)
                if (memcmp(value, obx_disp_bpp_target_servers[i], 16) == 0) svc = kSvcPrinting;
            if (svc == kSvcNone && memcmp(value, obx_disp_pbap_target, 16) == 0) svc = kSvcPhonebook;
        } else if (length <= 16 && memcmp(value, obx_disp_pbap_target, (size_t)length) == 0) {
            svc = kSvcPhonebook;
        }
        obx_disp_map[0].service = svc;
    }
    if (obx_disp_is_conn_rsp) map_store();
}

void obx_disp_find_serv_by_conn_id(void) {
    if (obx_disp_use_conn_id == 0) return;
    for (int i = 1; i < 10; ++i) {
        if (obx_disp_map[i].conn_id == obx_disp_use_conn_id) {
            obx_disp_cur_service = obx_disp_map[i].service;
            return;
        }
    }
}

const uint8_t* OBXDisp4(const char* label, const uint8_t* p) {
    uint32_t v = disp_be32(p);
    disp_log("%20s : %u (0x%08x)", label, v, v);
    return p + 4;
}

namespace {
const char* tag_name(int set, uint8_t tag) {
    static const char* const imaging[11] = {"",
                                            "(NbReturnedHandles)",
                                            "(ListStartOffset)",
                                            "(LatestCapturedImages)",
                                            "(PartialFileLength)",
                                            "(PartialFileStartOffset)",
                                            "(TotalFileSize)",
                                            "(EndFlag)",
                                            "(RemoteDisplay)",
                                            "(ServiceID)",
                                            "(StoreFlag)"};
    static const char* const phonebook[10] = {
        "",         "(Order)",  "(SearchValue)",   "(SearchAttribute)", "(MaxListCount)", "(ListStartOffset)",
        "(Filter)", "(Format)", "(PhoneBookSize)", "(NewMissedCall)"};
    static const char* const printing[5] = {"", "(Offset)", "(Count)", "(JobID)", "(FileSize)"};
    static const char* const chal[3] = {"(Nonce)", "(Options)", "(Realm)"};
    static const char* const resp[3] = {"(Digest)", "(UserId)", "(Nonce)"};
    static const char* const sess[7] = {"(Device Addr)", "(Nonce)",         "(Session ID)",  "(NextSeqNum)",
                                        "(TimeOut)",     "(SessionOpcode)", "(ObjectOffset)"};
    switch (set) {
        case kSvcImaging:
            return tag <= 10 ? imaging[tag] : "";
        case kSvcPhonebook:
            return tag <= 9 ? phonebook[tag] : "";
        case kSvcPrinting:
            return tag <= 4 ? printing[tag] : "";
        case 1:
            return tag <= 2 ? chal[tag] : "";
        case 2:
            return tag <= 2 ? resp[tag] : "";
        case 3:
            return tag <= 6 ? sess[tag] : "(Unknown)";
        default:
            return "";
    }
}

// The triplets of one header; hdr is its identifier, hlen its whole length. set selects
// the tag names: a service, 1 challenge, 2 response, 3 session, 0 none.
const uint8_t* triplets(const uint8_t* hdr, int hlen, const uint8_t* end, int set) {
    if (hlen <= 3) return end;
    const uint8_t* hend = end - hdr < hlen ? end : hdr + hlen;
    const uint8_t* q = hdr + 3;
    int remaining = hlen - 3;
    for (int k = 1; remaining > 0 && q + 2 <= hend; ++k) {
        uint8_t tag = q[0], len = q[1];
        if (set == 0)
            disp_log("%13s%1d):%4s : %3d (0x%02X)", "(", k, "Tag", tag, tag);
        else
            disp_log("%13s%1d):%4s : %3d (0x%02X) %s", "(", k, "Tag", tag, tag, tag_name(set, tag));
        disp_log("%20s : %3d (0x%02X)", "len", len, len);
        if (set == 3 && tag == 5) {
            if (q + 3 > hend) break;
            static const char* const ops[5] = {"CreateSession", "CloseSession", "SuspendSession",
                                               "ResumeSession", "SetTimeout"};
            disp_log("%20s : %02X (%s)", "00", q[2], q[2] <= 4 ? ops[q[2]] : "Unknown");
            q += 3;
        } else {
            int have = (int)(hend - (q + 2)) < len ? (int)(hend - (q + 2)) : len;
            bool masked = set == 2 && (tag == 0 || tag == 1);
            value_dump(q + 2, have, 10, 100, masked);
            q += 2 + len;
        }
        remaining -= len + 2;
    }
    return end - hdr < hlen ? end : hdr + hlen;
}

struct HdrDef {
    const char* name;
    int enc;    // required encoding; -1 for TIME (1 or 3)
    char form;  // L length, 4 u32, 1 u8, W who, C conn id, A app params, H auth chal, R auth rsp, S session,
                // a action, s srm, p srm param, P permission
    const char* wrong;
};

const HdrDef kHdrs[0x19] = {
    {"COUNT", 3, '4', "COUNT Header is in wrong encoding %d. Should be of type 4 byte"},
    {"NAME", 0, 'L', "NAME Header is in wrong encoding %d. Should be of type UNI Code"},
    {"TYPE", 1, 'L', "TYPE Header is in wrong encoding %d. Should be of type Byte Sequence"},
    {"LENGTH", 3, '4', "LENGTH Header is in wrong encoding %d. Should be of type 4 byte"},
    {"TIME", -1, 'T', "TIME Header is in wrong encoding %d. Should be either Byte Sequence or 4 byte"},
    {"DESCRIPTION", 0, 'L', "DESCRIPTION Header is in wrong encoding %d. Should be of type UNI Code"},
    {"TARGET", 1, 'L', "TARGET Header is in wrong encoding %d. Should be of type Byte Sequence"},
    {"HTTP", 1, 'L', "HTTP Header is in wrong encoding %d. Should be of type Byte Sequence"},
    {"BODY", 1, 'L', "BODY Header is in wrong encoding %d. Should be of type Byte Sequence"},
    {"END BODY", 1, 'L', "END of BODY Header is in wrong encoding %d. Should be of type Byte Sequence"},
    {"WHO", 1, 'W', "WHO Header is in wrong encoding %d. Should be of type Byte Sequence"},
    {"CONNECTION ID", 3, 'C', "CONNECTION ID Header is in wrong encoding %d. Should be of type 4 byte"},
    {"APP PARAMS", 1, 'A', "APP PARAMS Header is in wrong encoding %d. Should be of type Byte Sequence"},
    {"AUTH CHALLENGE", 1, 'H',
     "AUTH CHALLENGE Header is in wrong encoding %d. Should be of type Byte Sequence"},
    {"AUTH RESPONSE", 1, 'R',
     "AUTH RESPONSE Header is in wrong encoding %d. Should be of type Byte Sequence"},
    {"CREATOR_ID", 3, '4', "CREATOR_ID Header is in wrong encoding %d. Should be of type 4 byte"},
    {"WAN_UUID", 1, 'L', "WAN_UUID Header is in wrong encoding %d. Should be of type Byte Sequence"},
    {"OBJECT CLASS", 1, 'L', "OBJECT CLASS Header is in wrong encoding %d. Should be of type Byte Sequence"},
    {"SESS_PARAM", 1, 'S', "SESS_PARAM Header is in wrong encoding %d. Should be of type Byte Sequence"},
    {"SESS_SN", 2, '1', "SESS_SN Header is in wrong encoding %d. Should be of type 1 byte"},
    {"ACTION_ID", 2, 'a', "ACTION_ID Header is in wrong encoding %d. Should be of type 1 byte"},
    {"DEST_NAME", 0, 'L', "DEST_NAME Header is in wrong encoding %d. Should be of type UNI Code"},
    {"PERMISSION", 3, 'P', "PERMISSION Header is in wrong encoding %d. Should be of type 4 byte"},
    {"SRM", 2, 's', "SRM Header is in wrong encoding %d. Should be of type 1 byte"},
    {"SRM_PARAM", 2, 'p', "SRM_PARAM Header is in wrong encoding %d. Should be of type 1 byte"},
};

// The length form of a header of encoding 0 or 1; returns the next header's position,
// or null when the header decoding stops.
const uint8_t* length_form(const char* name, const uint8_t* h, const uint8_t* end, bool who) {
    int hlen = disp_be16(h + 1);
    disp_log("%20s : length %d", name, hlen - 3);
    if (h + 3 >= end || hlen < 3) return nullptr;
    if (hlen == 3) return h + 3;
    int have = (int)(end - (h + 3)) < hlen - 3 ? (int)(end - (h + 3)) : hlen - 3;
    if (who) obx_disp_add_conn_id(h + 3, 2, have);
    value_dump(h + 3, have, 10, 100, false);
    return end - h < hlen ? end : h + hlen;
}
}  // namespace

const uint8_t* disp_obx_header_app_params(int enc, const uint8_t* h, const uint8_t* end) {
    if (enc != 1) {
        disp_log("APP PARAMS Header is in wrong encoding %d. Should be of type Byte Sequence", enc);
        return end;
    }
    int hlen = disp_be16(h + 1);
    disp_log("%20s : length %d", "APP PARAMS", hlen);
    obx_disp_find_serv_by_conn_id();
    return triplets(h, hlen, end, obx_disp_cur_service);
}

void disp_obx_headers(const uint8_t* p, const uint8_t* end) {
    disp_log("%20s ---", "--- Headers");
    int user = 0;
    while (p < end) {
        uint8_t id = p[0];
        int enc = id >> 6;
        int hid = id & 0x3F;
        int fixed = enc <= 1 ? 3 : enc == 2 ? 2 : 5;
        if (end - p < fixed) return;  // the header's fixed fields are not all there
        if (hid >= 0x30) {
            static const char* const encs[4] = {"UNICODE", "BYTE SEQ", "UINT8", "UINT32"};
            disp_log("%16s (%d) : %s", "USER", ++user, encs[enc]);
            char label[16];
            snprintf(label, sizeof label, "id: 0x%X", id);
            if (enc <= 1) {
                p = length_form(label, p, end, false);
                if (p == nullptr) return;
            } else if (enc == 2) {
                disp_log("%20s : %u (0x%02x)", label, p[1], p[1]);
                p += 2;
            } else {
                p = OBXDisp4(label, p + 1);
            }
            continue;
        }
        if (hid >= 0x19) {
            disp_log("%20s: 0x%x", "BAD HEADER ID", id);
            return;
        }
        const HdrDef& d = kHdrs[hid];
        if (d.enc == -1 ? (enc != 1 && enc != 3) : enc != d.enc) {
            disp_log(d.wrong, enc);
            return;
        }
        switch (d.form) {
            case 'L':
            case 'W':
                p = length_form(d.name, p, end, d.form == 'W');
                if (p == nullptr) return;
                break;
            case 'T':
                if (enc == 1) {
                    p = length_form(d.name, p, end, false);
                    if (p == nullptr) return;
                } else {
                    p = OBXDisp4(d.name, p + 1);
                }
                break;
            case '4':
                p = OBXDisp4(d.name, p + 1);
                break;
            case 'C':
                obx_disp_add_conn_id(p + 1, 1, 4);
                p = OBXDisp4(d.name, p + 1);
                break;
            case '1':
                disp_log("%20s : %u (0x%02x)", d.name, p[1], p[1]);
                p += 2;
                break;
            case 'a':
            case 's':
            case 'p': {
                static const char* const action[3] = {"Copy", "Move/Rename", "SetPermission"};
                static const char* const srm[3] = {"Disable", "Enable", "Support"};
                static const char* const srmp[3] = {"More", "Wait", "MoreNWait"};
                const char* const* names = d.form == 'a' ? action : d.form == 's' ? srm : srmp;
                disp_log("%20s : (0x%02x) %s", d.name, p[1], p[1] <= 2 ? names[p[1]] : "Unknown");
                p += 2;
                break;
            }
            case 'P': {
                const uint8_t* v = p + 1;
                disp_log("%20s : (0x%02x) %s", "PERMISSION", v[0], "Reserved");
                static const char* const cls[3] = {"User", "Group", "Other"};
                for (int i = 0; i < 3; ++i) {
                    uint8_t b = v[1 + i];
                    char letters[8] = "";
                    if (b & 0x01) strcat(letters, "R");
                    if (b & 0x02) strcat(letters, "W");
                    if (b & 0x04) strcat(letters, "D");
                    if (b & 0x80) strcat(letters, "M");
                    disp_log("%20s : %s (0x%02x): %s", "PERMISSION", cls[i], b, letters);
                }
                p += 5;
                break;
            }
            case 'A':
                p = disp_obx_header_app_params(enc, p, end);
                break;
            case 'H':
            case 'R':
            case 'S': {
                int hlen = disp_be16(p + 1);
                disp_log("%20s : length %d", d.name, hlen);
                p = triplets(p, hlen, end, d.form == 'H' ? 1 : d.form == 'R' ? 2 : 3);
                if (hlen <= 3) return;
                break;
            }
        }
    }
}

namespace {
void len_line(const char* label, const uint8_t* p) {
    uint16_t v = disp_be16(p);
    disp_log("%20s : %u (0x%04x)", label, v, v);
}

// Connect request or response: length, version, flags (not shown), MTU.
const uint8_t* connect_fields(const uint8_t* p, const uint8_t* end, const char* label) {
    if (end - p < 3) return end;
    len_line(label, p + 1);
    if (end - p < 4) return end;
    disp_log("%20s : %d.%d", "OBX Protocol Version", p[3] >> 4, p[3] & 0x0F);
    if (end - p < 7) return end;
    len_line("OBX MTU", p + 5);
    return p + 7;
}
}  // namespace

const uint8_t* disp_obx_operation_details(const uint8_t* p, const uint8_t* end, uint8_t code, bool is_rsp,
                                          int kind) {
    if (is_rsp) {
        if (kind == 9) {
            obx_disp_is_conn_rsp = 1;
            return connect_fields(p, end, "Connect Response pkt length");
        }
        if (kind >= 10 && kind <= 16) {
            if (end - p < 3) return end;
            len_line("Packet length", p + 1);
            return p + 3;
        }
        return end;
    }
    switch (code) {
        case 0x80:
            return connect_fields(p, end, "Connect pkt length");
        case 0x02:
        case 0x03:
        case 0x81:
        case 0x82:
        case 0x83:
        case 0x86:
        case 0x87:
        case 0xFF:
            if (end - p < 3) return end;
            len_line("Packet length", p + 1);
            return p + 3;
        case 0x85:
            if (end - p < 3) return end;
            len_line("Packet length", p + 1);
            if (end - p < 4) return end;
            disp_log("%20s : %s", "Backup", (p[3] & 1) ? "TRUE" : "FALSE");
            disp_log("%20s : %s", "Don't create", (p[3] & 2) ? "TRUE" : "FALSE");
            return end - p < 5 ? end : p + 5;
        default:
            return end;
    }
}

void disp_obx_msg(const uint8_t* p, uint16_t len, uint8_t type) {
    BTDISP_LOCK_LOG();
    int kind = type & 0x7F;
    bool rcvd = (type & 0x80) != 0;
    disp_log("DispObxMsg with type %d(%s)", kind, kind < 20 ? obx_disp_type_name[kind] : "?");
    obx_disp_is_conn_rsp = 0;
    const uint8_t* end = p + len;
    if (len < 1) {
        disp_log("%20s ---", "--- No Headers");
    } else {
        uint8_t code = p[0];
        char desc[96];
        bool is_rsp = false;
        int oi = code_index(obx_operation_code_value, code);
        if (code == 0x80 || obx_operation_code_value[oi] != 0x100) {
            snprintf(desc, sizeof desc, "%s Request", obx_operation_code_name[oi]);
        } else {
            int ri = code_index(obx_response_code_value, code & 0x7F);
            if (obx_response_code_value[ri] != 0x100) {
                snprintf(desc, sizeof desc, "Response code %s ", obx_response_code_name[ri]);
                is_rsp = true;
            } else {
                snprintf(desc, sizeof desc, "Bad or corrupt");
            }
        }
        obx_trace_type = rcvd ? 6 : 5;
        disp_log(rcvd ? "OBX RECV %s (0x%02x)" : "OBX SEND %s (0x%02x)", desc, code);
        const uint8_t* h = disp_obx_operation_details(p, end, code, is_rsp, kind);
        if (h < end)
            disp_obx_headers(h, end);
        else
            disp_log("%20s ---", "--- No Headers");
    }
    obx_disp_map[0].conn_id = 0;
    obx_disp_map[0].service = 0;
    obx_disp_cur_service = 0;
    obx_disp_use_conn_id = 0;
    obx_disp_is_conn_rsp = 0;
    BTDISP_UNLOCK_LOG();
}

void disp_obx_reset_map(void) {
    memset(obx_disp_map, 0, sizeof obx_disp_map);
}

void RPC_DispObxMsg(BT_HDR* p_buf, BOOLEAN type) {
    if (p_buf != nullptr)
        disp_obx_msg((const uint8_t*)(p_buf + 1) + p_buf->offset, p_buf->len, (uint8_t)type);
}
