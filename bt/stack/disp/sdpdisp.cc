// SDP PDUs and attribute lists: data elements walked with an explicit stack, attribute ids
// and 16-bit UUIDs named by the assigned numbers, with a few flags carrying context from
// one element to the next.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "disp_int.h"

// Decodes an SDP PDU, or a bare attribute list, into log lines. disp_sdp reads the fixed fields of
// each PDU kind and passes element sequences to SDPDispDataElemSeq, which follows nesting on the
// stack s_walk instead of recursing. Naming an attribute id through SDPGetAttrDescr can also set
// flags that change how later elements are printed, so elements have to be visited in order. These
// globals and s_walk are shared between calls, which is why both entry points work between
// BTDISP_LOCK_LOG and BTDISP_UNLOCK_LOG. sdp_trace_type is 6 for received and 5 for sent.
uint8_t sdp_trace_type;
// One-shot flag: naming attribute 0x0001 sets it, and the next 2-byte UUID is taken as the service
// class and clears it, so the first class of a list is the one that counts.
uint8_t SdpDisp_ServiceClassIdAttr;
// 0 until a class is captured, 8 for a class in kObexClasses, otherwise the UUID itself. It picks
// the name of ids whose meaning depends on the class, and disp_sdp sets it back to 0 for a new
// PDU.
uint16_t SdpDisp_ServiceClassId;
// One-shot flag set when an id whose value is a version is named. The next SDPDisp2 prints the two
// bytes as a version, such as (01.11) for 0x0111, and clears it.
uint8_t VerNumItem;
// Set when attribute 0x0206 is named and cleared by the next text element, which is then dumped in
// hex as a report descriptor instead of being printed as a string.
uint8_t SdpDisp_HidReportDescAttr;
// Stored before the elements of a PDU are walked, because check_browse_group_list acts on service
// search requests alone.
uint8_t current_pdu;
// While set, disp_u16_attr_desc prints ids even if VerNumList is set. A service search request for
// UUID 0x1001 turns it on, and so does the walk of attribute 0x0005 for as long as it lasts.
uint8_t BrowseGroupList;
// Makes disp_u16_attr_desc print versions in place of attribute ids, unless BrowseGroupList is set
// as well.
uint8_t VerNumList;

namespace {
const char* const sdp_data_type_descr[9] = {"Null",    "Uint",         "Two_Comp_Int", "UUID", "Text_Str",
                                            "Boolean", "Data_Ele_Seq", "Data_Ele_Alt", "Url"};
const char* const sdp_size_type_descr[8] = {"1 byte",   "2 bytes",      "4 bytes",      "8 bytes",
                                            "16 bytes", "In next byte", "In next word", "In next double"};
const char* const sdp_pdu_descr[8] = {" ???",
                                      "ERROR_RESPONSE",
                                      "SERVICE_SEARCH_REQ",
                                      "SERVICE_SEARCH_RSP",
                                      "SERVICE_ATTR_REQ",
                                      "SERVICE_ATTR_RSP",
                                      "SERVICE_SEARCH_ATTR_REQ",
                                      "SERVICE_SEARCH_ATTR_RSP"};

struct Named {
    uint16_t id;
    const char* name;
};

const Named kAttrNames[] = {
    {0x0000, "ATTR_ID_SERVICE_RECORD_HDL"},
    {0x0001, "ATTR_ID_SERVICE_CLASS_ID_LIST"},
    {0x0002, "ATTR_ID_SERVICE_RECORD_STATE"},
    {0x0003, "ATTR_ID_SERVICE_ID"},
    {0x0004, "ATTR_ID_PROTOCOL_DESC_LIST"},
    {0x0005, "ATTR_ID_BROWSE_GROUP_LIST"},
    {0x0006, "ATTR_ID_LANGUAGE_BASE_ATTR_ID_LIST"},
    {0x0007, "ATTR_ID_SERVICE_INFO_TIME_TO_LIVE"},
    {0x0008, "ATTR_ID_SERVICE_AVAILABILITY"},
    {0x0009, "ATTR_ID_BT_PROFILE_DESC_LIST"},
    {0x000A, "ATTR_ID_DOCUMENTATION_URL"},
    {0x000B, "ATTR_ID_CLIENT_EXE_URL"},
    {0x000C, "ATTR_ID_ICON_URL"},
    {0x000D, "ATTR_ID_ADDITION_PROTO_DESC_LISTS"},
    {0x0100, "ATTR_ID_SERVICE_NAME"},
    {0x0101, "ATTR_ID_SERVICE_DESCRIPTION"},
    {0x0102, "ATTR_ID_PROVIDER_NAME"},
    {0x0206, "ATTR_ID_HID_DESCRIPTOR_LIST"},
    {0x0207, "ATTR_ID_HID_LANGUAGE_ID_BASE"},
    {0x0208, "ATTR_ID_HID_SDP_DISABLE"},
    {0x0209, "ATTR_ID_HID_BATTERY_POWER"},
    {0x020A, "ATTR_ID_HID_REMOTE_WAKE"},
    {0x020B, "ATTR_ID_HID_PROFILE_VERSION"},
    {0x020C, "ATTR_ID_HID_LINK_SUPERVISION_TO"},
    {0x020D, "ATTR_ID_HID_NORMALLY_CONNECTABLE"},
    {0x020E, "ATTR_ID_HID_BOOT_DEVICE"},
    {0x0301, "ATTR_ID_DATA_STORES_OR_NETWORK_OR_EXTERNAL_NETWORK"},
    {0x0302, "ATTR_ID_FAX_1_OR_AUD_VOL_OR_DEV_NAME"},
    {0x0303, "ATTR_ID_FORMATS_OR_FAX_2_0"},
    {0x0304, "ATTR_ID_FAX_CLASS_2_OR_FRIENDLY_NAME"},
    {0x0305, "ATTR_ID_AUDIO_FEEDBACK_SUPPORT"},
    {0x0306, "ATTR_ID_NETADDRESS_OR_DEVLOCATION"},
    {0x0307, "ATTR_ID_WAP_GATEWAY"},
    {0x0308, "ATTR_ID_HOME_PAGE_URL"},
    {0x0309, "ATTR_ID_WAP_STACK_TYPE"},
    {0x030A, "ATTR_ID_SECURITY_DESCRIPTION"},
    {0x030B, "ATTR_ID_NET_ACCESS_TYPE"},
    {0x030C, "ATTR_ID_MAX_NET_ACCESS_RATE"},
    {0x030D, "ATTR_ID_IPV4_SUBNET"},
    {0x030E, "ATTR_ID_IPV6_SUBNET"},
    {0x0310, "ATTR_ID_SUPPORTED_CAPABILITIES"},
    {0x0311, "ATTR_ID_SUPPORTED_FEATURES"},
    {0x0312, "ATTR_ID_SUPPORTED_FUNCTIONS"},
    {0x0313, "ATTR_ID_TOTAL_IMAGING_DATA_CAPACITY"},
    {0x0350, "ATTR_ID_DOCUMENT_FORMATS_SUPPORTED"},
    {0x0352, "ATTR_ID_CHARACTER_REPERTOIRES_SUPPORTED"},
    {0x0354, "ATTR_ID_XHTML_IMAGE_FORMATS_SUPPORTED"},
    {0x0356, "ATTR_ID_COLOR_SUPPORTED"},
    {0x0358, "ATTR_ID_1284ID"},
    {0x035A, "ATTR_ID_PRINTER_NAME"},
    {0x035C, "ATTR_ID_PRINTER_LOCATION"},
    {0x035E, "ATTR_ID_DUPLEX_SUPPORTED"},
    {0x0360, "ATTR_ID_MEDIA_TYPES_SUPPORTED"},
    {0x0362, "ATTR_ID_MAX_MEDIA_WIDTH"},
    {0x0364, "ATTR_ID_MAX_MEDIA_LENGTH"},
    {0x0366, "ATTR_ID_ENHANCED_LAYOUT_SUPPORTED"},
    {0x0368, "ATTR_ID_RUI_FORMATS_SUPPORTED"},
    {0x0370, "ATTR_ID_RUI_REF_PRINTING_SUPPORTED"},
    {0x0372, "ATTR_ID_RUI_DIRECT_PRINTING_SUPPORTED"},
    {0x0374, "ATTR_ID_REF_PRINTING_TOP_URL"},
    {0x0376, "ATTR_ID_DIRECT_PRINTING_TOP_URL"},
    {0x0378, "ATTR_ID_PRINTER_ADMIN_RUI_TOP_URL"},
    {0x037A, "ATTR_ID_BPP_DEVICE_NAME"},
    {0x0400, "ATTR_ID_PAN_SECURITY"},
};

// Names of 0x0200-0x0205 and 0x0300 by captured class: none, OBEX, HID, PnP, any other.
const char* const kClassNames[7][5] = {
    {"ATTR_ID_GROUP_ID, IP_SUBNET, VER_NUM_LIST, SPEC_ID, or HID_DEVICE_RELNUM", "ATTR_ID_OBX_OVR_L2CAP_PSM",
     "HID_DEVICE_RELNUM", "SPEC_ID", "ATTR_ID_GROUP_ID, IP_SUBNET, or VER_NUM_LIST"},
    {"ATTR_ID_SERVICE_DATABASE_STATE, VENDOR_ID, or HID_PARSER_VERSION", "ATTR_ID_SERVICE_DATABASE_STATE",
     "HID_PARSER_VERSION", "VENDOR_ID", "ATTR_ID_SERVICE_DATABASE_STATE"},
    {"DI_PRODUCT_ID or HID_DEVICE_SUBCLASS", "DI_PRODUCT_ID", "HID_DEVICE_SUBCLASS", "DI_PRODUCT_ID",
     "DI_PRODUCT_ID"},
    {"DI_PRODUCT_VERSION or HID_COUNTRY_CODE", "DI_PRODUCT_VERSION", "HID_COUNTRY_CODE", "DI_PRODUCT_VERSION",
     "DI_PRODUCT_VERSION"},
    {"DI_PRIMARY_RECORD or HID_VIRTUAL_CABLE", "DI_PRIMARY_RECORD", "HID_VIRTUAL_CABLE", "DI_PRIMARY_RECORD",
     "DI_PRIMARY_RECORD"},
    {"DI_VENDOR_ID_SOURCE or HID_RECONN_INIT", "DI_VENDOR_ID_SOURCE", "ATTR_ID_HID_RECONNECT_INITIATE",
     "DI_VENDOR_ID_SOURCE", "DI_VENDOR_ID_SOURCE"},
    {"ATTR_ID_SERV_VERS_OR_1284ID", "ATTR_ID_SERVICE_VERSION", "ATTR_ID_SERVICE_VERSION",
     "ATTR_ID_SERVICE_VERSION", "ATTR_ID_SERVICE_VERSION"},
};

const Named kUuidNames[] = {
    {0x0001, "PROTOCOL_SDP"},
    {0x0002, "PROTOCOL_UDP"},
    {0x0003, "PROTOCOL_RFCOMM"},
    {0x0004, "PROTOCOL_TCP"},
    {0x0005, "PROTOCOL_TCS_BIN"},
    {0x0006, "PROTOCOL_TCS_AT"},
    {0x0008, "PROTOCOL_OBEX"},
    {0x0009, "PROTOCOL_IP"},
    {0x000A, "PROTOCOL_FTP"},
    {0x000C, "PROTOCOL_HTTP"},
    {0x000E, "PROTOCOL_WSP"},
    {0x000F, "PROTOCOL_BNEP"},
    {0x0010, "PROTOCOL_UPNP"},
    {0x0011, "PROTOCOL_HIDP"},
    {0x0012, "PROTOCOL_HCRP_CTRL"},
    {0x0014, "PROTOCOL_HCRP_DATA"},
    {0x0016, "PROTOCOL_HCRP_NOTIF"},
    {0x0017, "PROTOCOL_AVCTP"},
    {0x0019, "PROTOCOL_AVDTP"},
    {0x001B, "PROTOCOL_CMTP"},
    {0x001D, "PROTOCOL_UDI"},
    {0x001E, "UUID_PROTOCOL_MCAP_CTRL"},
    {0x001F, "UUID_PROTOCOL_MCAP_DATA"},
    {0x0100, "PROTOCOL_L2CAP"},
    {0x1000, "SERVCLASS_SERVICE_DISCOVERY_SERVER"},
    {0x1001, "SERVCLASS_BROWSE_GROUP_DESCRIPTOR"},
    {0x1002, "SERVCLASS_PUBLIC_BROWSE_GROUP"},
    {0x1101, "SERVCLASS_SERIAL_PORT"},
    {0x1102, "SERVCLASS_LAN_ACCESS_USING_PPP"},
    {0x1103, "SERVCLASS_DIALUP_NETWORKING"},
    {0x1104, "SERVCLASS_IRMC_SYNC"},
    {0x1105, "SERVCLASS_OBEX_OBJECT_PUSH"},
    {0x1106, "SERVCLASS_OBEX_FILE_TRANSFER"},
    {0x1107, "SERVCLASS_IRMC_SYNC_COMMAND"},
    {0x1108, "SERVCLASS_HEADSET"},
    {0x1109, "SERVCLASS_CORDLESS_TELEPHONY"},
    {0x110A, "SERVCLASS_AUDIO_SOURCE"},
    {0x110B, "SERVCLASS_AUDIO_SINK"},
    {0x110C, "SERVCLASS_AV_REM_CTRL_TARGET"},
    {0x110D, "SERVCLASS_ADV_AUDIO_DISTRIBUTION"},
    {0x110E, "SERVCLASS_AV_REMOTE_CONTROL"},
    {0x110F, "SERVCLASS_AV_REM_CTRL_CONTROL"},
    {0x1110, "SERVCLASS_INTERCOM"},
    {0x1111, "SERVCLASS_FAX"},
    {0x1112, "SERVCLASS_HEADSET_AUDIO_GATEWAY"},
    {0x1113, "SERVCLASS_WAP"},
    {0x1114, "SERVCLASS_WAP_CLIENT"},
    {0x1115, "SERVCLASS_PANU"},
    {0x1116, "SERVCLASS_NAP"},
    {0x1117, "SERVCLASS_GN"},
    {0x1118, "SERVCLASS_DIRECT_PRINTING"},
    {0x1119, "SERVCLASS_REFERENCE_PRINTING"},
    {0x111A, "SERVCLASS_IMAGING"},
    {0x111B, "SERVCLASS_IMAGING_RESPONDER"},
    {0x111C, "SERVCLASS_IMAGING_AUTO_ARCHIVE"},
    {0x111D, "SERVCLASS_IMAGING_REF_OBJECTS"},
    {0x111E, "SERVCLASS_HF_HANDSFREE"},
    {0x111F, "SERVCLASS_AG_HANDSFREE"},
    {0x1120, "SERVCLASS_DIR_PRT_REF_OBJ_SERVICE"},
    {0x1121, "SERVCLASS_REFLECTED_UI"},
    {0x1122, "SERVCLASS_BASIC_PRINTING"},
    {0x1123, "SERVCLASS_PRINTING_STATUS"},
    {0x1124, "SERVCLASS_HUMAN_INTERFACE"},
    {0x1125, "SERVCLASS_CABLE_REPLACEMENT"},
    {0x1126, "SERVCLASS_HCRP_PRINT"},
    {0x1127, "SERVCLASS_HCRP_SCAN"},
    {0x1128, "SERVCLASS_COMMON_ISDN_ACCESS"},
    {0x1129, "SERVCLASS_VIDEO_CONFERENCING_GW"},
    {0x112A, "SERVCLASS_UDI_MT"},
    {0x112B, "SERVCLASS_UDI_TA"},
    {0x112C, "SERVCLASS_VCP"},
    {0x112D, "SERVCLASS_SAP"},
    {0x112E, "SERVCLASS_PHONEBOOK_ACCESS_PCE"},
    {0x112F, "SERVCLASS_PHONEBOOK_ACCESS_PSE"},
    {0x1130, "SERVCLASS_PHONEBOOK_ACCESS"},
    {0x1131, "SERVCLASS_HEADSET_HS"},
    {0x1132, "UUID_SERVCLASS_MESSAGE_ACCESS"},
    {0x1133, "UUID_SERVCLASS_MESSAGE_NOTIFICATION"},
    {0x1200, "SERVCLASS_PNP_INFORMATION"},
    {0x1201, "SERVCLASS_GENERIC_NETWORKING"},
    {0x1202, "SERVCLASS_GENERIC_FILE TRANSFER"},
    {0x1203, "SERVCLASS_GENERIC_AUDIO"},
    {0x1204, "SERVCLASS_GENERIC_TELEPHONY"},
    {0x1205, "SERVCLASS_UPNP_SERVICE"},
    {0x1206, "SERVCLASS_UPNP_IP_SERVICE"},
    {0x1300, "SERVCLASS_ESDP_UPNP_IP_PAN"},
    {0x1301, "SERVCLASS_ESDP_UPNP_IP_LAP"},
    {0x1302, "SERVCLASS_ESDP_UPNP_IP_L2CAP"},
    {0x1303, "SERVCLASS_VIDEO_SOURCE"},
    {0x1304, "SERVCLASS_VIDEO_SINK"},
    {0x1305, "UUID_SERVCLASS_VIDEO_DISTRIBUTION"},
    {0x1400, "UUID_SERVCLASS_HDP_PROFILE"},
    {0x1401, "UUID_SERVCLASS_HDP_SOURCE"},
    {0x1402, "UUID_SERVCLASS_HDP_SINK"},
};

// A captured class found here is stored as 8, so all of these share the second column of
// kClassNames.
const uint16_t kObexClasses[] = {0x1104, 0x1105, 0x1106, 0x1107, 0x1118, 0x1119, 0x111A, 0x111B,
                                 0x111C, 0x111D, 0x1120, 0x1121, 0x1122, 0x1123, 0x112E, 0x112F,
                                 0x1130, 0x1132, 0x1133, 0x1134, 0x1400, 0x1401, 0x1402};
}  // namespace

// An unknown UUID gives an empty string rather than null, so the result can go straight to a %s.
const char* SDPGetUUID16Descr(uint16_t uuid) {
    for (const auto& n : kUuidNames)
        if (n.id == uuid) return n.name;
    return "";
}

// The lookup has side effects: it arms the flags that decide how the value after the id is
// printed. It therefore has to run when the id itself is shown, before its value, and a call made
// just to get a name would disturb the walk.
const char* SDPGetAttrDescr(uint16_t id) {
    if (id == 0x0001) SdpDisp_ServiceClassIdAttr = 1;
    if (id == 0x0206) SdpDisp_HidReportDescAttr = 1;
    uint16_t cls = SdpDisp_ServiceClassId;
    // These ids have a version as their value. Two of them depend on the class: 0x0201 has to
    // follow class 0x1124, where it means HID_PARSER_VERSION, and 0x0300 needs some captured
    // class.
    if (id == 0x020B || (id == 0x0201 && cls == 0x1124) || (id == 0x0300 && cls != 0)) VerNumItem = 1;
    int row = -1;
    if (id >= 0x0200 && id <= 0x0205) row = id - 0x0200;
    if (id == 0x0300) row = 6;
    if (row >= 0) {
        // Id 0x0201 with class 0x1124 gives row 1, column 2, HID_PARSER_VERSION. Class 0x1105 is
        // stored as 8 and gives column 1, and with no class yet column 0 is used, whose texts
        // mostly list the possible meanings.
        int col = cls == 0 ? 0 : cls == 8 ? 1 : cls == 0x1124 ? 2 : cls == 0x1200 ? 3 : 4;
        return kClassNames[row][col];
    }
    for (const auto& n : kAttrNames)
        if (n.id == id) return n.name;
    return "";
}

namespace {
void check_browse_group_list(uint16_t uuid) {
    // In a service search request each UUID checked sets the flag anew, so the last one decides.
    // For other PDU ids the flag is left alone, which lets the choice made by a request carry over
    // to the PDUs after it.
    if (current_pdu == 2) BrowseGroupList = uuid == 0x1001 ? 1 : 0;
}

void disp_u16_attr_desc(uint16_t v) {
    // A version 0x0102 prints as (01.02). That path does not call SDPGetAttrDescr, so a version
    // that happens to equal an attribute id cannot arm a flag.
    if (VerNumList == 0 || BrowseGroupList)
        disp_log("%40s : %u (0x%04x) %s", "UINT value", v, v, SDPGetAttrDescr(v));
    else
        disp_log("%40s : (%02x.%02x) ", "Version", v >> 8, v & 0xFF);
}

// One element header; the reader moves to the element's data. Returns false when the
// header does not fit; type and data length come back in *type and *dlen.
bool SDPDispDataElemDescr(DispRd* r, uint8_t* type, uint32_t* dlen) {
    if (!disp_need(r, 1)) return false;
    uint8_t h = r->p[0];
    // The upper five bits are the type and the lower three the size index: 0x35 is type 6 with
    // size 5, a sequence whose length is in the next byte, and 0x19 is type 3 with size 1, a
    // 2-byte UUID.
    uint8_t t = h >> 3, sz = h & 7;
    static const int fixed[5] = {1, 2, 4, 8, 16};
    int lf = sz == 5 ? 1 : sz == 6 ? 2 : sz == 7 ? 4 : 0;
    // lf is the number of length octets behind the header byte. Both are checked together before
    // anything is printed or r->p moves.
    if (!disp_need(r, 1 + lf)) return false;
    disp_log("%40s : 0x%02x [%s (0x%02x)/%s (0x%02x)]", "Data Descriptor(Type/Size)", h,
             t <= 8 ? sdp_data_type_descr[t] : "Invalid", t, sdp_size_type_descr[sz], sz);
    const uint8_t* f = r->p + 1;
    uint32_t len;
    if (sz < 5) {
        len = (uint32_t)fixed[sz];
    } else if (sz == 5) {
        len = f[0];
        disp_log("%40s : %u (0x%02x)", "Length", f[0], f[0]);
    } else if (sz == 6) {
        len = disp_be16(f);
        disp_log("%40s : %u (0x%04x)", "Length", len, len);
    } else {
        uint32_t v = disp_be32(f);
        disp_log("%40s : %u (0x%08x)", "Length", v, v);
        len = v & 0xFFFF;
    }
    // Size index 0 stands for one byte with the other types, but nil has no data; without this
    // line the walk would take the next header as its data.
    if (t == 0) len = 0;
    r->p += 1 + lf;
    *type = t;
    *dlen = len;
    return true;
}

void SDPDisp1(DispRd* r, const char* label) {
    if (!disp_need(r, 1)) return;
    disp_log("%40s : %u (0x%02x)", label, r->p[0], r->p[0]);
    r->p += 1;
}

void SDPDisp2(DispRd* r, const char* label) {
    if (!disp_need(r, 2)) return;
    if (VerNumItem) {
        disp_log("%40s : (%02x.%02x) ", "Version", r->p[0], r->p[1]);
        VerNumItem = 0;
    } else {
        uint16_t v = disp_be16(r->p);
        disp_log("%40s : %u (0x%04x)", label, v, v);
    }
    r->p += 2;
}

void SDPDisp4(DispRd* r, const char* label) {
    if (!disp_need(r, 4)) return;
    uint32_t v = disp_be32(r->p);
    disp_log("%40s : %u (0x%08x)", label, v, v);
    check_browse_group_list((uint16_t)v);
    r->p += 4;
}

// One line of at most max bytes (cut to the bytes present); consumes what it shows.
void SDPDispArray1(DispRd* r, const char* label, int count, int max = 20) {
    if (r->shortfall) return;
    int n = count < max ? count : max;
    if (n > r->end - r->p) n = (int)(r->end - r->p);
    if (n < 0) n = 0;
    // Each byte takes three characters and the text ends in a null, so 80 characters hold 26
    // bytes; the callers here ask for 20 or fewer.
    char text[80] = "";
    for (int i = 0; i < n; ++i) snprintf(text + 3 * i, sizeof text - 3 * i, "%02x ", r->p[i]);
    disp_log("%40s : %s", label, text);
    // Moves past the bytes shown, not past count, so a caller with a longer field has to place the
    // reader itself, as disp_sdp does for a list fragment.
    r->p += n;
}

void SDPDispArray1All(const uint8_t* p, int count, const char* label) {
    // Prints all count bytes, 20 to a line with the label on the first. There is no reader to
    // bound it, so the caller must have checked that count bytes are present.
    for (int off = 0; off < count; off += 20) {
        int n = count - off < 20 ? count - off : 20;
        char text[80] = "";
        for (int i = 0; i < n; ++i) snprintf(text + 3 * i, sizeof text - 3 * i, "%02x ", p[off + i]);
        disp_log("%40s : %s", off == 0 ? label : "", text);
    }
}

void SDPDispString(const uint8_t* p, int len, const char* label) {
    char text[1000];
    // Longer text is cut to 999 characters, and the length printed is that of the cut text. A null
    // byte in the data ends what %s shows, though not the length.
    int n = len < 999 ? len : 999;
    if (n < 0) n = 0;
    memcpy(text, p, (size_t)n);
    text[n] = '\0';
    disp_log("%40s : %s  (len: %d)", label, text, n);
}

void entry_line(int level, int n) {
    disp_log("%20s : %u.%u", "Sequence entry", (unsigned)level, (unsigned)n);
}

// What to undo when a nested walk ends.
enum { kUndoNone, kUndoBrowse, kUndoVerNum };

struct WalkFrame {
    // Never lies beyond the end of the parent walk, because an element's length is checked against
    // the parent's remaining bytes before it is pushed.
    const uint8_t* end;
    int level;
    // Nonzero when 2-byte unsigned values are ids or versions at any entry; zero when odd entries
    // are ids and even ones are values. Nested sequences inherit it.
    uint8_t attr_list;
    uint8_t undo;  // applied when this walk ends
    // Entry number in this sequence, counted from 1. Its parity tells an id from a value, so code
    // that consumes an id and its value in one pass has to count both.
    int n;
    const char* remembered;  // HID descriptor type label
};

// Deep nesting is bounded by the data: each level takes at least a 2-byte header, and a
// full list is at most 4096 bytes (longer input is cut where the stack is full).
const int kMaxDepth = 2100;
// There is one stack for all calls, and each walk starts again at frame 0, so a walk must not be
// started from within another. Nested sequences are pushed here instead of calling the function
// again.
WalkFrame s_walk[kMaxDepth];

// Walks the sequence data r->p .. r->p + length; returns with r->p after it.
void SDPDispDataElemSeq(DispRd* r, uint32_t length, int level, uint8_t attr_list) {
    int top = 0;
    // A length beyond the reader's data is cut to what is present, so a short PDU still shows the
    // elements it has.
    const uint8_t* e0 = (uint32_t)(r->end - r->p) < length ? r->end : r->p + length;
    s_walk[0] = {e0, level, attr_list, kUndoNone, 0, nullptr};
    while (top >= 0) {
        WalkFrame* f = &s_walk[top];
        // Testing before reading lets an empty sequence end at once, and lets a parent end in the
        // following pass when the child was its last element.
        if (r->p >= f->end) {
            r->p = f->end;
            VerNumList = 0;
            uint8_t undo = f->undo;
            --top;
            if (undo == kUndoBrowse) BrowseGroupList = 0;
            if (undo == kUndoVerNum) VerNumList = 0;
            continue;
        }
        f->n += 1;
        entry_line(f->level, f->n);
        // A separate reader that stops at this sequence: r may have more data behind it, and a
        // header must not be put together from bytes beyond f->end.
        DispRd er = {r->p, f->end, false};
        uint8_t type;
        uint32_t L;
        if (!SDPDispDataElemDescr(&er, &type, &L) || L > (uint32_t)(f->end - er.p)) {
            r->p = f->end;  // the element runs past its sequence
            continue;
        }
        r->p = er.p;
        const uint8_t* d = r->p;
        // d has to point at the child's data when this is called, since the child ends at d + len;
        // branches that read a second header set d and r->p together first. When the stack is full
        // the child's data is skipped, and the flag it was to undo is cleared here because no
        // frame will do it.
        auto push = [&](uint32_t len, int lvl, uint8_t al, uint8_t undo) {
            if (top + 1 >= kMaxDepth) {
                disp_log("Nesting too deep");
                r->p = d + len;
                if (undo == kUndoBrowse) BrowseGroupList = 0;
                if (undo == kUndoVerNum) VerNumList = 0;
                return;
            }
            ++top;
            s_walk[top] = {d + len, lvl, al, undo, 0, nullptr};
        };
        switch (type) {
            case 1:
                if (L == 1) {
                    // In a HID descriptor list the 1-byte value before a descriptor gives its
                    // kind. The label is kept in the frame, so it also goes with later 1-byte
                    // values of the same sequence.
                    if (SdpDisp_HidReportDescAttr && d[0] == 0x22) f->remembered = "Report";
                    if (SdpDisp_HidReportDescAttr && d[0] == 0x23) f->remembered = "Physical";
                    if (f->remembered)
                        disp_log("%40s : %u (0x%02x) (%s)", "UINT value", d[0], d[0], f->remembered);
                    else
                        disp_log("%40s : %u (0x%02x)", "UINT value", d[0], d[0]);
                    r->p = d + 1;
                } else if (L == 2) {
                    uint16_t v = disp_be16(d);
                    r->p = d + 2;
                    // In a request's id list there are no values between the ids, so the parity of
                    // the entry is not looked at.
                    if (f->attr_list) {
                        disp_u16_attr_desc(v);
                    } else if ((f->n & 1) == 0) {
                        DispRd vr = {d, d + 2, false};
                        SDPDisp2(&vr, "UINT value");
                    } else {
                        // An attribute id; some ids decide how their value is walked.
                        int lvl = f->level + 1;
                        if (v == 0x0005) {
                            disp_u16_attr_desc(v);
                            // The value's header is read in this same pass, so it is counted here:
                            // with the id at entry 9 the value is 10, and the next id keeps an odd
                            // number, 11.
                            f->n += 1;
                            entry_line(f->level, f->n);
                            BrowseGroupList = 1;
                            DispRd vr = {r->p, f->end, false};
                            uint8_t vt;
                            uint32_t vl;
                            if (!SDPDispDataElemDescr(&vr, &vt, &vl) || vl > (uint32_t)(f->end - vr.p)) {
                                // No child walk was started that could clear the flag when it
                                // ends, so it is cleared here.
                                BrowseGroupList = 0;
                                r->p = f->end;
                                break;
                            }
                            r->p = d = vr.p;
                            push(vl, lvl, 0, kUndoBrowse);
                        } else if (v == 0x0006) {
                            disp_u16_attr_desc(v);
                            f->n += 1;
                            entry_line(f->level, f->n);
                            DispRd vr = {r->p, f->end, false};
                            uint8_t vt;
                            uint32_t vl;
                            if (!SDPDispDataElemDescr(&vr, &vt, &vl) || vl > (uint32_t)(f->end - vr.p)) {
                                r->p = f->end;
                                break;
                            }
                            r->p = vr.p;
                            // A language takes three elements of one header byte and two data
                            // bytes, 9 bytes in all: a length of 18 is two languages, shown as
                            // entries 1 to 3 and 4 to 6.
                            if (vl % 9 != 0) {
                                disp_log("Bad sequence length");
                                break;  // its elements are walked as entries of this walk
                            }
                            for (uint32_t k = 0; k < vl / 9; ++k) {
                                const uint8_t* t = r->p;
                                entry_line(lvl, (int)(3 * k + 1));
                                DispRd tr = {t, t + 3, false};
                                // When a header does not fit its 3-byte window this leaves the
                                // loop with r->p still at the start of the triple, and the walk
                                // goes on from there with ordinary entries.
                                if (!SDPDispDataElemDescr(&tr, &vt, &L)) break;
                                disp_log("%40s : %c%c", "Language", isprint(t[1]) ? t[1] : '.',
                                         isprint(t[2]) ? t[2] : '.');
                                entry_line(lvl, (int)(3 * k + 2));
                                tr = {t + 3, t + 6, false};
                                if (!SDPDispDataElemDescr(&tr, &vt, &L)) break;
                                uint16_t enc = disp_be16(t + 4);
                                // 106 is the MIBenum registered for UTF-8; other encodings are
                                // shown by number.
                                if (enc == 106)
                                    disp_log("%40s : UTF-8", "Character encoding");
                                else
                                    disp_log("%40s : MIBenum %d", "Character encoding", enc);
                                entry_line(lvl, (int)(3 * k + 3));
                                tr = {t + 6, t + 9, false};
                                if (!SDPDispDataElemDescr(&tr, &vt, &L)) break;
                                uint16_t base = disp_be16(t + 7);
                                if (base == 0x0100)
                                    disp_log("%40s : %u (0x%04x) %s", "UINT value", base, base,
                                             "PRIMARY_LANGUAGE_BASE_ID");
                                else
                                    disp_log("Bad language base attribute ID");
                                r->p = t + 9;
                            }
                        } else if (v == 0x0009) {
                            disp_u16_attr_desc(v);
                            // Set after the id itself is printed: with the flag already up,
                            // disp_u16_attr_desc could show 0x0009 as version 00.09.
                            VerNumList = 1;
                            f->n += 1;
                            entry_line(f->level, f->n);
                            DispRd vr = {r->p, f->end, false};
                            uint8_t vt;
                            uint32_t vl;
                            if (!SDPDispDataElemDescr(&vr, &vt, &vl) || vl > (uint32_t)(f->end - vr.p)) {
                                VerNumList = 0;
                                r->p = f->end;
                                break;
                            }
                            r->p = d = vr.p;
                            // attr_list is 1 because a profile entry is a UUID followed by its
                            // version. The version is entry 2, and by parity it would be printed
                            // as a plain number.
                            push(vl, lvl, 1, kUndoVerNum);
                        } else if ((v == 0x0200 && SdpDisp_ServiceClassId != 8) || v == 0x0203) {
                            disp_u16_attr_desc(v);
                            // With BrowseGroupList set, or with nothing behind the id, the value
                            // is not treated as a version here; if there is one it is walked as
                            // the next entry.
                            if (BrowseGroupList || r->p >= f->end) break;
                            // Looked at without being consumed: 0x35 >> 3 = 6 is a sequence and
                            // gets a walk of its own, while 0x09 has size index 1 and is a single
                            // 2-byte value, printed at once.
                            uint8_t nh = r->p[0];
                            if ((nh >> 3) == 6) {
                                VerNumList = 1;
                                f->n += 1;
                                entry_line(f->level, f->n);
                                DispRd vr = {r->p, f->end, false};
                                uint8_t vt;
                                uint32_t vl;
                                if (!SDPDispDataElemDescr(&vr, &vt, &vl) || vl > (uint32_t)(f->end - vr.p)) {
                                    VerNumList = 0;
                                    r->p = f->end;
                                    break;
                                }
                                r->p = d = vr.p;
                                push(vl, lvl, 0, kUndoVerNum);
                            } else if ((nh & 7) == 1) {
                                VerNumList = 1;
                                f->n += 1;
                                entry_line(f->level, f->n);
                                DispRd vr = {r->p, f->end, false};
                                uint8_t vt;
                                uint32_t vl;
                                if (!SDPDispDataElemDescr(&vr, &vt, &vl) || f->end - vr.p < 2) {
                                    VerNumList = 0;
                                    r->p = f->end;
                                    break;
                                }
                                disp_u16_attr_desc(disp_be16(vr.p));
                                r->p = vr.p + 2;
                                VerNumList = 0;
                            }
                        } else {
                            // The value is left to the next pass, where it has an even entry
                            // number.
                            disp_u16_attr_desc(v);
                        }
                    }
                } else if (L == 4) {
                    DispRd vr = {d, d + 4, false};
                    SDPDisp4(&vr, "UINT value");
                    r->p = d + 4;
                } else if (L == 8 || L == 16) {
                    DispRd vr = {d, d + L, false};
                    SDPDispArray1(&vr, "UINT value", (int)L);
                    r->p = d + L;
                } else {
                    // Reached when length octets give some other count, such as 3. The data is
                    // stepped over so that the next header is found.
                    disp_log("Invalid length for UINT_TYPE");
                    r->p = d + L;
                }
                break;
            case 2:
                if (L == 1 || L == 2 || L == 4) {
                    // Signed values are shown by their raw bits, so one byte FF prints as 255
                    // (0xff); the ~ in the label sets them apart.
                    DispRd vr = {d, d + L, false};
                    if (L == 1) SDPDisp1(&vr, "~UINT value");
                    if (L == 2) SDPDisp2(&vr, "~UINT value");
                    if (L == 4) SDPDisp4(&vr, "~UINT value");
                } else if (L == 8 || L == 16) {
                    DispRd vr = {d, d + L, false};
                    SDPDispArray1(&vr, "~UINT value", (int)L);
                } else {
                    disp_log("Invalid length for ~UINT_TYPE");
                }
                r->p = d + L;
                break;
            case 3:
                if (L == 2) {
                    uint16_t u = disp_be16(d);
                    if (SdpDisp_ServiceClassIdAttr) {
                        SdpDisp_ServiceClassIdAttr = 0;
                        // Class 0x1124 is kept as it is, while 0x1105 is replaced by 8 in the loop
                        // below. Ids named later in the PDU use the result.
                        SdpDisp_ServiceClassId = u;
                        for (uint16_t c : kObexClasses)
                            if (c == u) SdpDisp_ServiceClassId = 8;
                    }
                    check_browse_group_list(u);
                    disp_log("%40s : %u (0x%04x) %s", "UUID value", u, u, SDPGetUUID16Descr(u));
                } else if (L == 4) {
                    DispRd vr = {d, d + 4, false};
                    SDPDisp4(&vr, "UUID value");
                } else if (L == 16) {
                    // A 128-bit UUID on the Bluetooth base has its 16-bit form in bytes 2 and 3,
                    // so those are the ones compared with 0x1001.
                    check_browse_group_list(disp_be16(d + 2));
                    DispRd vr = {d, d + 16, false};
                    SDPDispArray1(&vr, "UUID value", 16);
                } else {
                    disp_log("Invalid length for UUID_TYPE");
                }
                r->p = d + L;
                break;
            case 4:
                if (SdpDisp_HidReportDescAttr) {
                    SdpDisp_HidReportDescAttr = 0;
                    SDPDispArray1All(d, (int)L, "Report Desc");
                } else if (L == 0 || isprint(d[0])) {
                    SDPDispString(d, (int)L, "Text_String value");
                } else {
                    // Text whose first byte is not printable is shown from its third byte on; with
                    // one byte alone an empty string is printed.
                    SDPDispString(d + (L < 2 ? L : 2), L < 2 ? 0 : (int)L - 2, "Text_String value");
                }
                r->p = d + L;
                break;
            case 5:
                if (L == 1)
                    disp_log("%40s : %u (0x%02x)", "Boolean value", d[0], d[0]);
                else
                    disp_log("Invalid length for BOOLEAN");
                r->p = d + L;
                break;
            case 6:
            case 7:
                // The next pass starts on the first inner element, one level down and counting
                // from 1. In a list of lists each record therefore has its own id and value count.
                push(L, f->level + 1, f->attr_list, kUndoNone);
                break;
            case 8:
                SDPDispString(d, (int)L, "URL value");
                r->p = d + L;
                break;
            default:
                break;  // nil and invalid types: the header only
        }
    }
    VerNumList = 0;
}

// The element header of a list and its checks; false when the PDU stops here.
bool list_check(DispRd* r, int plen, uint32_t* slen, int next_few) {
    uint8_t type;
    // From here on r stands behind the list header. A wrong type or a length above plen shows the
    // bytes that follow, and false tells the caller not to read the remaining fields, whose
    // position is then unknown.
    if (!SDPDispDataElemDescr(r, &type, slen)) return false;
    bool wrong = type != 6;
    if (wrong) disp_log("Wrong descriptor type");
    if (!wrong && *slen > (uint32_t)plen) {
        disp_log("Bad sequence length");
        wrong = true;
    }
    if (wrong) {
        SDPDispArray1(r, "Next few bytes", next_few);
        return false;
    }
    return true;
}

void cont_state(DispRd* r, int max) {
    if (!disp_need(r, 1)) return;
    // Read before SDPDisp1 moves the reader past it. Zero means that nothing continues, and the
    // data line is left out.
    uint8_t n = r->p[0];
    SDPDisp1(r, "Continuation State Len");
    if (n != 0) SDPDispArray1(r, "Cont. State Data", n, max);
}

// A list that is part of a longer one, or one the continuation says goes on.
bool list_is_fragment(const DispRd* r, int count, uint8_t fragment) {
    if (fragment == 1) return true;
    // r stands at the first of count list bytes, so the octet at p[count] is the continuation
    // length. If it is absent or nonzero the list is not whole, and walking it as elements would
    // break off in the middle.
    if (r->end - r->p <= count) return true;
    return r->p[count] != 0;
}
}  // namespace

void disp_sdp(const uint8_t* pkt, uint16_t len, uint8_t received, uint8_t fragment) {
    if (!(ScrProtocolTraceFlag & 0x010)) return;
    // The returns below this point have to unlock first; the one above comes before the lock is
    // taken.
    BTDISP_LOCK_LOG();
    sdp_trace_type = received ? 6 : 5;
    SdpDisp_ServiceClassId = 0;
    disp_log("--");
    // PDU id, transaction id and parameter length take 1 + 2 + 2 bytes, and they are read below
    // without a further check.
    if (len < 5) {
        disp_log("SDP PDU too short (%d bytes)", len);
        disp_log("--");
        BTDISP_UNLOCK_LOG();
        return;
    }
    uint8_t id = pkt[0];
    uint16_t tid = disp_be16(pkt + 1);
    uint16_t plen = disp_be16(pkt + 3);
    const char* who = received ? "Rcvd" : "Sent";
    if (id == 0 || id > 7) {
        disp_log("%s SDP message.  INVALID PDU Id: %d  Trans: %d Param Len: %d", who, id, tid, plen);
        BTDISP_UNLOCK_LOG();
        return;
    }
    disp_log("%s SDP message.  PDU Id: %s  (Hex: 0x%02x) Trans: %d Param Len: %d", who, sdp_pdu_descr[id], id,
             tid, plen);
    if (plen > 253) {
        disp_log("Bad param length");
        BTDISP_UNLOCK_LOG();
        return;
    }
    current_pdu = id;
    // The smaller of the stated and the received size ends the reader: with plen 20 and len 15 it
    // covers 10 parameter bytes. Bytes beyond the stated length are left out.
    DispRd r = {pkt + 5, pkt + (5 + plen < len ? 5 + plen : len), false};
    uint32_t slen = 0;
    switch (id) {
        case 1:
            SDPDisp2(&r, "Error code");
            if (plen > 2) SDPDispArray1(&r, "Error text", plen - 2);
            break;
        case 2:
            disp_log("Service Search Pattern:");
            if (!list_check(&r, plen, &slen, 10)) break;
            SDPDispDataElemSeq(&r, slen, 1, 0);
            SDPDisp2(&r, "Max Service Record Count");
            cont_state(&r, 16);
            break;
        case 3: {
            if (!disp_need(&r, 4)) break;
            // The second field is read ahead, because the two SDPDisp2 calls move the reader past
            // both counts.
            uint16_t cur = disp_be16(r.p + 2);
            SDPDisp2(&r, "Total Service Record Count");
            SDPDisp2(&r, "Current Service Record Count");
            for (int i = 0; i < cur && !r.shortfall; ++i) {
                // At most twelve handles are printed; the others are stepped over so that
                // cont_state starts at the right octet. A count of 15 prints handles 0 to 11 and
                // skips three.
                if (i < 12) {
                    char label[24];
                    snprintf(label, sizeof label, "Handle: %d", i);
                    SDPDisp4(&r, label);
                } else if (disp_need(&r, 4)) {
                    r.p += 4;
                }
            }
            cont_state(&r, 10);
            break;
        }
        case 4:
            SDPDisp4(&r, "Service Record Handle");
            SDPDisp2(&r, "Max Attribute Len");
            if (r.shortfall || !list_check(&r, plen, &slen, 10)) break;
            disp_log("Requested Attribute ID List:");
            // The last argument is 1 because this list holds ids alone; the response lists pass 0,
            // as their ids alternate with values.
            SDPDispDataElemSeq(&r, slen, 1, 1);
            cont_state(&r, 16);
            break;
        case 5:
        case 7: {
            if (!disp_need(&r, 2)) break;
            uint16_t n = disp_be16(r.p);
            SDPDisp2(&r, id == 5 ? "Attribute List Byte Count" : "Attribute Lists Byte Count");
            if (list_is_fragment(&r, n, fragment)) {
                // Worked out before the list line, which moves the reader by at most 16 bytes:
                // with n = 40 it would otherwise stop 24 bytes short of the continuation state.
                const uint8_t* after = r.p + n;
                SDPDispArray1(&r, "List Data ...", n, 16);
                if (r.end - r.p < 0 || after > r.end) {
                    r.shortfall = true;
                    break;
                }
                r.p = after;
                cont_state(&r, 16);
                break;
            }
            if (id == 7) disp_log("Attribute Lists:");
            if (!list_check(&r, plen, &slen, 10)) break;
            SDPDispDataElemSeq(&r, slen, 1, 0);
            cont_state(&r, 16);
            break;
        }
        case 6: {
            if (!list_check(&r, plen, &slen, 10)) break;
            disp_log("Service Search Pattern:");
            SDPDispDataElemSeq(&r, slen, 1, 0);
            SDPDisp2(&r, "Max Attribute Byte Count");
            // Keeps the title of the second list from being printed when the byte count before it
            // was not there.
            if (r.shortfall) break;
            disp_log("Requested Attribute ID List:");
            uint8_t type;
            if (!SDPDispDataElemDescr(&r, &type, &slen)) break;
            SDPDispDataElemSeq(&r, slen, 1, 1);
            cont_state(&r, 16);
            break;
        }
    }
    disp_log("--");
    BTDISP_UNLOCK_LOG();
}

void disp_sdp_full_list(const uint8_t* p, uint16_t len, uint8_t received) {
    if (!(ScrProtocolTraceFlag & 0x010)) return;
    BTDISP_LOCK_LOG();
    sdp_trace_type = received ? 6 : 5;
    disp_log("--");
    disp_log("Full Attribute List:");
    DispRd r = {p, p + len, false};
    uint8_t type;
    uint32_t slen;
    // A bare list starts with its element header: there are no PDU fields before it, and no
    // continuation state is read after it.
    if (SDPDispDataElemDescr(&r, &type, &slen)) {
        bool wrong = type != 6;
        if (wrong) disp_log("Wrong descriptor type");
        if (!wrong && slen > len) {
            disp_log("Bad sequence length");
            wrong = true;
        }
        if (wrong)
            SDPDispArray1(&r, "Next few bytes", 16);
        else
            SDPDispDataElemSeq(&r, slen, 1, 0);
    }
    disp_log("--");
    BTDISP_UNLOCK_LOG();
}

void RPC_DispSdp(BT_HDR* p_buf, BOOLEAN is_rcvd, BOOLEAN fragment) {
    // The packet begins offset bytes behind the BT_HDR, and p_buf + 1 is the first byte after that
    // header. A null buffer is ignored.
    if (p_buf != nullptr)
        disp_sdp((const uint8_t*)(p_buf + 1) + p_buf->offset, p_buf->len, is_rcvd ? 1 : 0, fragment ? 1 : 0);
}

void RPC_DispSdpFullList(UINT8* p, UINT16 list_len, UINT32 dir) {
    if (p != nullptr) disp_sdp_full_list(p, list_len, dir ? 1 : 0);
}
