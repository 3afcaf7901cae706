// HCI event decoder: event parameters, Command Complete return parameters, LMP feature
// masks, the supported-commands mask and extended inquiry response data.
#include <stdio.h>
#include <string.h>

#include "disp_int.h"

#define DETAIL "                                         : "

namespace {
const char* const hcidisp_evt_name[79] = {
    "??? Unknown event ???",
    "HCI_Inquiry_Complete",
    "HCI_Inquiry_Result",
    "HCI_Connection_Complete",
    "HCI_Connection_Request",
    "HCI_Disconnection_Complete",
    "HCI_Authentication_Complete",
    "HCI_Remote_Name_Request_Complete",
    "HCI_Encryption_Change",
    "HCI_Change_Connection_Link_Key_Complete",
    "HCI_Master_Link_Key_Complete",
    "HCI_Read_Remote_Supported_Features_Complete",
    "HCI_Read_Remote_Version_Information_Complete",
    "HCI_QoS_Setup_Complete",
    "HCI_Command_Complete",
    "HCI_Command_Status",
    "HCI_Hardware_Error",
    "HCI_Flush_Occurred",
    "HCI_Role_Change",
    "HCI_Number_Of_Completed_Packets",
    "HCI_Mode_Change",
    "HCI_Return_Link_Keys",
    "HCI_PIN_Code_Request",
    "HCI_Link_Key_Request",
    "HCI_Link_Key_Notification",
    "HCI_Loopback_Command",
    "HCI_Data_Buffer_Overflow",
    "HCI_Max_Slots_Changed",
    "HCI_Read_Clock_Offset_Complete",
    "HCI_Connection_Packet_Type_Changed",
    "HCI_QOS_Violation",
    "HCI_Page_Scan_Mode_Change",
    "HCI_Page_Scan_Repetition_Mode_Change",
    "HCI_Flow_Specification_Complete",
    "HCI_Inquiry_Result_with_RSSI",
    "HCI_Read_Remote_Extended_Features_Complete",
    "Reserved (0x24)",
    "Reserved (0x25)",
    "Reserved (0x26)",
    "Reserved (0x27)",
    "Reserved (0x28)",
    "Reserved (0x29)",
    "Reserved (0x2A)",
    "Reserved (0x2B)",
    "HCI_Synchronous_Connection_Complete",
    "HCI_Synchronous_Connection_Changed",
    "HCI_Sniff_Subrating",
    "HCI_Extended_Inquiry_Result",
    "HCI_Encryption_Key_Refresh_Complete",
    "HCI_IO_Capability_Request",
    "HCI_IO_Capability_Response",
    "HCI_User_Confirmation_Request",
    "HCI_User_Passkey_Request",
    "HCI_Remote_OOB_Data_Request",
    "HCI_Simple_Pairing_Complete",
    "Reserved (0x37)",
    "HCI_Link_Supervision_Timeout_Changed",
    "HCI_Enhanced_Flush_Complete",
    "Reserved (0x3a)",
    "HCI_User_Passkey_Notification",
    "HCI_Keypress_Notification",
    "Remote_Host_Supported_Features_Notification",
    "HCI_BLE_Event",
    "Reserved (0x3F)",
    "HCI_Physical_Link_Complete",
    "HCI_Channel_Selected",
    "HCI_Disc_Physical_Link_Complete",
    "HCI_Phy_Link_Loss_Early_Warning",
    "HCI_Phy_Link_Recovery",
    "HCI_Logical_Link_Complete",
    "HCI_Disc_Logical_Link_Complete",
    "HCI_Flow_Spec_Modify_Complete",
    "HCI_Num_Compl_Data_Blocks",
    "Reserved (0x49)",
    "Reserved (0x4A)",
    "Reserved (0x4B)",
    "HCI_Short_Range_Mode_Complete",
    "HCI_Amp_Status_Change",
    "Reserved (0x4E)",
};

struct UuidName {
    uint16_t uuid;
    const char* name;
};

// Searched in order; the last entry serves every UUID not found.
const UuidName uuid_service_name[70] = {
    {0x1000, "SERVICE_DISCOVERY_SERVER"},
    {0x1001, "BROWSE_GROUP_DESCRIPTOR"},
    {0x1002, "PUBLIC_BROWSE_GROUP"},
    {0x1101, "SERIAL_PORT"},
    {0x1102, "LAN_ACCESS_USING_PPP"},
    {0x1103, "DIALUP_NETWORKING"},
    {0x1104, "IRMC_SYNC"},
    {0x1105, "OBEX_OBJECT_PUSH"},
    {0x1106, "OBEX_FILE_TRANSFER"},
    {0x1107, "IRMC_SYNC_COMMAND"},
    {0x1108, "HEADSET"},
    {0x1109, "CORDLESS_TELEPHON"},
    {0x110A, "AUDIO_SOURCE"},
    {0x110B, "AUDIO_SINK"},
    {0x110C, "AV_REM_CTRL_TARGET"},
    {0x110D, "ADV_AUDIO_DISTRIBUTION"},
    {0x110E, "AV_REMOTE_CONTROL"},
    {0x110F, "VIDEO_CONFERENCING"},
    {0x1110, "INTERCOM"},
    {0x1111, "FAX"},
    {0x1112, "HEADSET_AUDIO_GATEWAY"},
    {0x1113, "WAP"},
    {0x1114, "WAP_CLIENT"},
    {0x1115, "PANU"},
    {0x1116, "NAP"},
    {0x1117, "GN"},
    {0x1118, "DIRECT_PRINTING"},
    {0x1119, "REFERENCE_PRINTING"},
    {0x111A, "IMAGING"},
    {0x111B, "IMAGING_RESPONDER"},
    {0x111C, "IMAGING_AUTO_ARCHIVE"},
    {0x111D, "IMAGING_REF_OBJECTS"},
    {0x111E, "HF_HANDSFREE"},
    {0x111F, "AG_HANDSFREE"},
    {0x1120, "DIR_PRT_REF_OBJ_SERVICE"},
    {0x1121, "REFLECTED_UI"},
    {0x1122, "BASIC_PRINTING"},
    {0x1123, "PRINTING_STATUS"},
    {0x1124, "HUMAN_INTERFACE"},
    {0x1125, "CABLE_REPLACEMENT"},
    {0x1126, "HCRP_PRINT"},
    {0x1127, "HCRP_SCAN"},
    {0x1128, "COMMON_ISDN_ACCESS"},
    {0x1129, "VIDEO_CONFERENCING_GW"},
    {0x112A, "UDI_MT"},
    {0x112B, "UDI_TA"},
    {0x112C, "VCP"},
    {0x112D, "SAP"},
    {0x112E, "PBAP_PCE"},
    {0x112F, "PBAP_PSE"},
    {0x1130, "TE_PHONE_ACCESS"},
    {0x1131, "HEADSET_HS"},
    {0x1132, "MESSAGE_ACCESS"},
    {0x1133, "MESSAGE_NOTIFICATION"},
    {0x1200, "PNP_INFORMATION"},
    {0x1201, "GENERIC_NETWORKING"},
    {0x1202, "GENERIC_FILETRANSFER"},
    {0x1203, "GENERIC_AUDIO"},
    {0x1204, "GENERIC_TELEPHONY"},
    {0x1205, "UPNP_SERVICE"},
    {0x1206, "UPNP_IP_SERVICE"},
    {0x1300, "ESDP_UPNP_IP_PA"},
    {0x1301, "ESDP_UPNP_IP_LAP"},
    {0x1302, "ESDP_UPNP_IP_L2CAP"},
    {0x1303, "VIDEO_SOURCE"},
    {0x1304, "VIDEO_SINK"},
    {0x1305, "VIDEO_DISTRIBUTION"},
    {0x1401, "HDP_SOURCE"},
    {0x1402, "HDP_SINK"},
    {0, ""},
};

const char* uuid_name(uint32_t uuid) {
    int i = 0;
    while (i < 69 && uuid_service_name[i].uuid != uuid) ++i;
    return uuid_service_name[i].name;
}

struct EirType {
    uint8_t type;
    const char* name;
};
const EirType eir_type_name[12] = {
    {0x01, "Flags"},
    {0x02, "More 16-bit UUIDs available"},
    {0x03, "Complete list of 16-bit UUIDs"},
    {0x04, "More 32-bit UUIDs available"},
    {0x05, "Complete list of 32-bit UUIDs"},
    {0x06, "More 128-bit UUIDs available"},
    {0x07, "Complete list of 128-bit UUIDs"},
    {0x08, "Shortened local name"},
    {0x09, "Complete local name"},
    {0x0A, "TX Power Level"},
    {0xFF, "Manufacturer Specific Data"},
    {0x00, "Unknown Type"},
};

const char* eir_name(uint8_t type) {
    int i = 0;
    while (i < 11 && eir_type_name[i].type != type) ++i;
    return eir_type_name[i].name;
}

const char* const link_key_type_name[7] = {
    "Combination (0x00)",
    "Local Unit (0x01)",
    "Remote Unit (0x02)",
    "Debug Combination (0x03)",
    "Unauthenticated Combination (0x04)",
    "Authenticated Combination (0x05)",
    "Changed Combination (0x06)",
};

// A byte string whose continuation lines carry the label "0".
void mask_bytes(const uint8_t* d, int n, const char* label) {
    for (int off = 0; off < n; off += 16) {
        int k = n - off < 16 ? n - off : 16;
        char text[64];
        int len = 0;
        for (int i = 0; i < k; ++i) len += snprintf(text + len, sizeof text - len, "%02x ", d[off + i]);
        text[len] = '\0';
        disp_log("%40s : %s", off == 0 ? label : "0", text);
    }
}

const char* const lmp_names[8][8] = {
    {"3 slot packets", "5 slot packets", "Encryption", "Slot offset", "Timing accuracy", "Role switch",
     "Hold mode", "Sniff mode"},
    {"Park State", "Power control requests", "Channel quality driven data rate (CQDDR)", "SCO link",
     "HV2 packets", "HV3 packets", "u-law log synchronous data", "A-law log synchronous data"},
    {"CVSD synchronous data", "Paging parameter negotiation", "Power control", "Transparent synchronous data",
     nullptr, nullptr, nullptr, "Broadcast encryption"},
    {nullptr, "Enhanced Data Rate ACL 2 Mbps", "Enhanced Data Rate ACL 3 Mbps", "Enhanced inquiry scan",
     "Interlaced inquiry scan", "Interlaced page scan", "RSSI with inquiry results",
     "Extended SCO link (EV3 packets)"},
    {"EV4 packets", "EV5 packets", nullptr, "AFH capable slave", "AFH classification slave", nullptr, nullptr,
     "3-Slot Enhanced Data Rate ACL"},
    {"5-Slot Enhanced Data Rate ACL", "Sniff Subrating", "Pause Encryption", "AFH capable master",
     "AFH classification master", "Enhanced Data Rate eSCO 2 Mbps", "Enhanced Data Rate eSCO 3 Mbps",
     "3-Slot Enhanced Data Rate eSCO"},
    {"Extended Inquiry Response", nullptr, nullptr, "Secure Simple Pairing", "Encapsulated PDU",
     "Erroneous Data Reporting", nullptr, nullptr},
    {"Link Supervision Timeout Changed Event", "Inquiry Response TX Power Level", nullptr, nullptr, nullptr,
     nullptr, nullptr, "Extended features"},
};

void lmp_bits(const uint8_t* d, bool controller_ssp) {
    for (int byte = 0; byte < 8; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            if (byte == 2 && bit == 7)
                disp_log(DETAIL "Flow control lag = %d bytes", ((d[2] >> 4) & 7) * 256);
            const char* name = lmp_names[byte][bit];
            if (byte == 6 && bit == 3 && controller_ssp) name = "Secure Simple Pairing (Controller Support)";
            if (name != nullptr && (d[byte] & (1 << bit))) disp_log(DETAIL "%s", name);
        }
    }
}

const char* const supp_cmd_names[21][8] = {
    {"Inquiry", "Inquiry Cancel", "Periodic Inquiry Mode", "Exit Periodic Inquiry Mode", "Create Connection",
     "Disconnect", "Add SCO Connection", "Cancel Create Connection"},
    {"Accept Connection Request", "Reject Connection Request", "Link Key Request Reply",
     "Link Key Request Negative Reply", "PIN Code Request Reply", "PIN Code Request Negative Reply",
     "Change Connection Packet Type", "Authentication Request"},
    {"Set Connection Encryption", "Change Connection Link Key", "Master Link Key", "Remote Name Request",
     "Cancel Remote Name Request", "Read Remote Supported Features", "Read Remote Extended Features",
     "Read Remote Version Information"},
    {"Read Clock Offset", "Read LMP Handle", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {nullptr, "Hold Mode", "Sniff Mode", "Exit Sniff Mode", "Park State", "Exit Park State", "QoS Setup",
     "Role Discovery"},
    {"Switch Role", "Read Link Policy Settings", "Write Link Policy Settings",
     "Read Default Link Policy Settings", "Write Default Link Policy Settings", "Flow Specification",
     "Set Event Mask", "Reset"},
    {"Set Event Filter", "Flush", "Read PIN Type", "Write PIN Type", "Create New Unit Key",
     "Read Stored Link Key", "Write Stored Link Key", "Delete Stored Link Key"},
    {"Write Local Name", "Read Local Name", "Read Connection Accept Timeout",
     "Write Connection Accept Timeout", "Read Page Timeout", "Write Page Timeout", "Read Scan Enable",
     "Write Scan Enable"},
    {"Read Page Scan Activity", "Write Page Scan Activity", "Read Inquiry Scan Activity",
     "Write Inquiry Scan Activity", "Read Authentication Enable", "Write Authentication Enable",
     "Read Encryption Mode", "Write Encryption Mode"},
    {"Read Class of Device", "Write Class of Device", "Read Voice Setting", "Write Voice Setting",
     "Read Automatic Flush Timeout", "Write Automatic Flush Timeout", "Read Num Broadcast Retransmissions",
     "Write Num Broadcast Retransmissions"},
    {"Read Hold Mode Activity", "Write Hold Mode Activity", "Read Transmit Power Level",
     "Read Synchronous Flow Control Enable", "Write Synchronous Flow Control Enable",
     "Set Host Controller To Host Flow Control", "Host Buffer Size", "Host Number Of Completed Packets"},
    {"Read Link Supervision Timeout", "Write Link Supervision Timeout", "Read Number of Supported IAC",
     "Read Current IAC LAP", "Write Current IAC LAP", "Read Page Scan Period Mode",
     "Write Page Scan Period Mode", "Read Page Scan Mode"},
    {"Write Page Scan Mode", "Set AFH Channel Classification", nullptr, nullptr, "Read Inquiry Scan Type",
     "Write Inquiry Scan Type", "Read Inquiry Mode", "Write Inquiry Mode"},
    {"Read Page Scan Type", "Write Page Scan Type", "Read AFH Channel Assessment Mode",
     "Write AFH Channel Assessment Mode", nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, "Read Local Version Information", nullptr, "Read Local Supported Features",
     "Read Local Extended Features", "Read Buffer Size"},
    {"Read Country Code", "Read BD Addr", "Read Failed Contact Counter", "Reset Failed Contact Counter",
     "Get Link Quality", "Read RSSI", "Read AFH Channel Map", "Read BD Clock"},
    {"Read Loopback Mode", "Write Loopback Mode", "Enable Device Under Test Mode",
     "Setup Synchronous Connection", "Accept Synchronous Connection", "Reject Synchronous Connection",
     nullptr, nullptr},
    {"Read Extended Inquiry Response", "Write Extended Inquiry Response", "Refresh Encryption Key", nullptr,
     "Sniff Subrating", "Read Simple Pairing Mode", "Write Simple Pairing Mode", "Read Local OOB Data"},
    {"Read Inquiry Response Transmit Power", "Write Inquiry Transmit Power Level",
     "Read Default Erroneous Data Reporting", "Write Default Erroneous Data Reporting", nullptr, nullptr,
     nullptr, "IO Capability Response Event"},
    {"User Confirmation Request Reply", "User Confirmation Request Negative Reply",
     "User Passkey Request Reply", "User Passkey Request Negative Reply", "Remote OOB Data Request Reply",
     "Write Simple Pairing Debug Mode", "Enhanced Flush", "Remote OOB Data Request Negative Reply"},
    {nullptr, nullptr, "Send Keypress Notification", "IO Capability Request Negative Reply", nullptr, nullptr,
     nullptr, nullptr},
};
}  // namespace

void HCIDispLmpFeature(DispRd* r, const char* label, int count) {
    HCIDispExtLmpFeature(r, label, count, -1);
}

// page -1 is the page-0 mask of Read Local/Remote Supported Features.
void HCIDispExtLmpFeature(DispRd* r, const char* label, int count, int page) {
    if (!disp_need(r, count)) return;
    mask_bytes(r->p, count, label);
    if (count >= 8) {
        if (page <= 0)
            lmp_bits(r->p, page == 0);
        else if (page == 1 && (r->p[0] & 0x01))
            disp_log(DETAIL "%s", "Secure Simple Pairing (Host Support)");
    }
    r->p += count;
}

void HCIDispLocalSuppCommands(DispRd* r, const char* label, int count) {
    if (!disp_need(r, count)) return;
    const uint8_t* d = r->p;
    mask_bytes(d, count, label);
    for (int octet = 0; octet < 21 && octet < count; ++octet) {
        for (int bit = 0; bit < 8; ++bit) {
            const char* name = supp_cmd_names[octet][bit];
            if (name != nullptr && (d[octet] & (1 << bit))) disp_log(DETAIL "%s", name);
        }
        // Read Local Supported Commands (octet 14 bit 4) comes after octet 16.
        if (octet == 16 && count > 14 && (d[14] & 0x10))
            disp_log(DETAIL "%s", "Read Local Supported Commands");
    }
    r->p += count;
}

namespace {
// The ten-byte dump form of EIR data: "%73s  %10s", at most 240 bytes.
void eir_dump(const uint8_t* d, int n) {
    if (n > 240) n = 240;
    for (int off = 0; off < n; off += 10) {
        int k = n - off < 10 ? n - off : 10;
        char hex[48], chars[11];
        int len = snprintf(hex, sizeof hex, "%02d: ", off);
        for (int i = 0; i < 10; ++i) {
            if (i < k)
                len += snprintf(hex + len, sizeof hex - len, "%02X ", d[off + i]);
            else
                len += snprintf(hex + len, sizeof hex - len, "   ");
            chars[i] = i < k ? ((d[off + i] >= 0x20 && d[off + i] <= 0x7E) ? (char)d[off + i] : '.') : ' ';
        }
        chars[10] = '\0';
        disp_log("%73s  %10s", hex, chars);
    }
}

bool is_base_uuid(const uint8_t* u) {
    // The base UUID 00000000-0000-1000-8000-00805F9B34FB, least significant byte first;
    // bytes 12 and 13 hold the 16-bit alias.
    static const uint8_t base[16] = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
                                     0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    return memcmp(u, base, 12) == 0 && u[14] == 0 && u[15] == 0;
}
}  // namespace

// Prints EIR data of the given length; returns (through r) the position after the last
// structure read. Never reads past the end of the packet.
void HCIDispEIR(DispRd* r, int length) {
    if (length <= 0 || r->shortfall) return;
    disp_log("%40s", "Extended Inquiry Response");
    const uint8_t* base = r->p;
    const uint8_t* limit = r->end - base < length ? r->end : base + length;
    const uint8_t* pos = base;
    while (pos < limit) {
        int L = pos[0];
        if (L == 0) break;
        if (limit - pos < 2) {
            r->shortfall = true;
            break;
        }
        uint8_t T = pos[1];
        disp_log("%40s : Length = %d, Type = 0x%02X", eir_name(T), L, T);
        const uint8_t* d = pos + 2;
        int dlen = L - 1;
        if (limit - d < dlen) {
            dlen = (int)(limit - d);
            r->shortfall = true;
        }
        const uint8_t* next = pos + 1 + L;
        switch (T) {
            case 0x02:
            case 0x03:
            case 0x04:
            case 0x05:
            case 0x06:
            case 0x07: {
                int size = T <= 0x03 ? 2 : T <= 0x05 ? 4 : 16;
                int i = 0;
                for (; i + size <= dlen; i += size) {
                    const uint8_t* u = d + i;
                    if (size == 2) {
                        uint16_t v = disp_le16(u);
                        disp_log("%40s :  0x%04X %s", "", v, uuid_name(v));
                    } else if (size == 4) {
                        uint32_t v = disp_le32(u);
                        disp_log("%40s :  0x%08X %s", "", v, v <= 0xFFFF ? uuid_name(v) : "Unknown");
                    } else {
                        char hex[40];
                        for (int b = 0; b < 16; ++b) snprintf(hex + 2 * b, 3, "%02X", u[15 - b]);
                        disp_log("%40s :  0x%s %s", "", hex,
                                 is_base_uuid(u) ? uuid_name(disp_le16(u + 12)) : "Unknown");
                    }
                }
                next = d + i;
                break;
            }
            case 0x0A:
                if (dlen >= 1) disp_log("%40s :  power = %ddBm", "", (int)(int8_t)d[0]);
                if (L - 2 > 0) {
                    disp_log("%40s :  unknown extra %d bytes", "", L - 2);
                    if (dlen > 1) eir_dump(d + 1, dlen - 1);
                }
                break;
            default:
                eir_dump(d, dlen);
                break;
        }
        if (r->shortfall) {
            pos = limit;
            break;
        }
        pos = next;
    }
    r->p = pos > limit ? limit : pos;
}

namespace {
struct RetLayout {
    uint16_t opcode;
    const char* layout;
};

#define ST "s|"
const RetLayout s_ret_layouts[] = {
    // No lines at all.
    {0x0401, ""},
    {0x0405, ""},
    {0x0406, ""},
    {0x0407, ""},
    {0x0409, ""},
    {0x040A, ""},
    {0x0411, ""},
    {0x0413, ""},
    {0x0415, ""},
    {0x0417, ""},
    {0x0419, ""},
    {0x041B, ""},
    {0x041D, ""},
    {0x041F, ""},
    {0x0801, ""},
    {0x0803, ""},
    {0x0804, ""},
    {0x0805, ""},
    {0x0806, ""},
    {0x0807, ""},
    {0x080B, ""},
    {0x0810, ""},
    {0x0C35, ""},
    // Status only.
    {0x0402, "s"},
    {0x0403, "s"},
    {0x0404, "s"},
    {0x040F, "s"},
    {0x080F, "s"},
    {0x0C01, "s"},
    {0x0C03, "s"},
    {0x0C05, "s"},
    {0x0C0A, "s"},
    {0x0C0B, "s"},
    {0x0C13, "s"},
    {0x0C16, "s"},
    {0x0C18, "s"},
    {0x0C1A, "s"},
    {0x0C1C, "s"},
    {0x0C1E, "s"},
    {0x0C20, "s"},
    {0x0C22, "s"},
    {0x0C24, "s"},
    {0x0C26, "s"},
    {0x0C2A, "s"},
    {0x0C2C, "s"},
    {0x0C2F, "s"},
    {0x0C31, "s"},
    {0x0C33, "s"},
    {0x0C3A, "s"},
    {0x0C3C, "s"},
    {0x0C3E, "s"},
    {0x0C3F, "s"},
    {0x0C43, "s"},
    {0x0C45, "s"},
    {0x0C47, "s"},
    {0x0C49, "s"},
    {0x0C52, "s"},
    {0x0C53, "s"},
    {0x0C56, "s"},
    {0x0C59, "s"},
    {0x0C62, "s"},
    {0x0C63, "s"},
    {0x0C67, "s"},
    {0x0C6A, "s"},
    {0x1802, "s"},
    {0x1803, "s"},
    {0x1804, "s"},
    // Status and an address.
    {0x0408, ST "aBD_ADDR of link key device"},
    {0x040B, ST "aBD_ADDR of link key device"},
    {0x040C, ST "aBD_ADDR of link key device"},
    {0x040D, ST "aBD_ADDR of pin code device"},
    {0x040E, ST "aBD_ADDR of pin code device"},
    {0x041A, ST "aBD_ADDR of Remote Name"},
    {0x042B, ST "aBD_ADDR in simple pairing process"},
    {0x042C, ST "aBD_ADDR in simple pairing process"},
    {0x042D, ST "aBD_ADDR in simple pairing process"},
    {0x042E, ST "aBD_ADDR in simple pairing process"},
    {0x042F, ST "aBD_ADDR in simple pairing process"},
    {0x0430, ST "aBD_ADDR in simple pairing process"},
    {0x0433, ST "aBD_ADDR in simple pairing process"},
    {0x0434, ST "aBD_ADDR in simple pairing process"},
    {0x0C60, ST "aBD_ADDR in simple pairing process"},
    // Status and a handle.
    {0x080D, ST "h"},
    {0x0811, ST "h"},
    {0x0C08, ST "h"},
    {0x0C28, ST "h"},
    {0x0C37, ST "h"},
    {0x1402, ST "h"},
    // Status and further fields.
    {0x0420, ST "h|1LMP_Handle|4Reserved"},
    {0x043B, ST "1AMP Physical Link Handle|1Tx Flow Spec ID"},
    {0x0809, ST "h|1Role (0 = master, 1 = slave)"},
    {0x080C, ST "h|yLink Policy Settings"},
    {0x080E, ST "yDefault Link Policy Settings"},
    {0x0C09, ST "1Pin Type (0 = variable, 1 = fixed)"},
    {0x0C0D, ST "2Max Num of Link Keys|2Num Link Keys Read"},
    {0x0C11, ST "1Num of Keys Written"},
    {0x0C12, ST "2Num of Keys Deleted"},
    {0x0C14, ST "nLocal Name"},
    {0x0C15, ST "2Timeout (625us units)"},
    {0x0C17, ST "2Timeout (625us units)"},
    {0x0C61, ST "2Timeout (625us units)"},
    {0x0C19, ST "1Scan Enable"},
    {0x0C1B, ST "2Page Scan Interval (625us units)|2Page Scan Window (625us units)"},
    {0x0C1D, ST "2Inquiry Scan Interval (625us units)|2Inquiry Scan Window (625us units)"},
    {0x0C1F, ST "1Enabled (1 = enabled)"},
    {0x0C21, ST "1Enabled (1 = enabled)"},
    {0x0C2E, ST "1Enabled (1 = enabled)"},
    {0x0C23, ST "cDevice Class"},
    {0x0C25, ST "2Voice Settings"},
    {0x0C27, ST "h|2Timeout (625us units)"},
    {0x0C29, ST "1Number"},
    {0x0C2B, ST "1Activity"},
    {0x0C2D, ST "h|1Power Level"},
    {0x0C36, ST "2Connection/Physical Link Handle|2Timeout (625us units)"},
    {0x0C38, ST "1Num Supported IAC"},
    {0x0C3B, ST "1Mode (P0, P1, P2)"},
    {0x0C3D, ST "1Page Scan Mode"},
    {0x0C42, ST "1Inquiry Scan Type"},
    {0x0C44, ST "1Inquiry Mode"},
    {0x0C46, ST "1Page Scan Type"},
    {0x0C48, ST "1Channel Assessment Mode"},
    {0x0C55, ST "1Simple Pairing Mode"},
    {0x0C57, ST "KHash C|KRandomizer R"},
    {0x0C58, ST "iTx Power"},
    {0x0C64, ST "1Location Domain Aware|2Location Domain CC|1Location Domain CC Suffix|1Location Options"},
    {0x0C66, ST "1Flow Control Mode"},
    {0x0C69, ST "4Best Effort Timeout"},
    {0x1001, ST "1HCI Version|2HCI Revision|1LMP Version|fManufacturer Name|2LMP Subversion"},
    {0x1002, ST "CSupported Commands"},
    {0x1003, ST "FLMP Features"},
    {0x1004, ST "gPage Number|1Maximum Page Number|EExtended LMP Features"},
    {0x1005, ST "2HC ACL Data Packet Length|1HC Synchronous Data Packet Length|2HC Total Num ACL Data "
                "Packets|2HC Total Num "
                "Synchronous Data Packets"},
    {0x1007, ST "1Country Code"},
    {0x1009, ST "aBD Addr"},
    {0x100A, ST "2Max ACL Data Packet Length|2Data Block Length|2Total Num Data Blocks"},
    {0x1401, ST "h|2Failed Contact Counter"},
    {0x1403, ST "h|1Link Quality"},
    {0x1405, ST "h|iRSSI"},
    {0x1406, ST "h|1AFH Mode|AAFH Channel Map"},
    {0x1407, ST "h|4Clock|2Accuracy"},
    {0x1409, ST "S|4Total Bandwidth|4Max Guaranteed Bandwidth|4Min Latency|4Max PDU Size|T|2PAL "
                "Capabilities|2AMP_ASSOC_len|"
                "4Max Flush Timeout|4Best Effort Flush Timeout"},
    {0x140B, ST "1AMP Physical Link Handle"},
    {0x1801, ST "1Mode"},
};
#undef ST

const char* ret_layout(uint16_t opcode) {
    for (const RetLayout& l : s_ret_layouts)
        if (l.opcode == opcode) return l.layout;
    return nullptr;
}

int first_byte(const DispRd* r) {
    return (!r->shortfall && r->p < r->end) ? r->p[0] : 0;
}
}  // namespace

// Command Complete: the credits, the opcode and the return parameters.
void HCIDispCmdCompl(DispRd* r, int plen) {
    HCIDisp1(r, "Num HCI Cmd Packets");
    if (!disp_need(r, 2)) return;
    uint16_t op = disp_le16(r->p);
    disp_run_layout(r, "O");
    if (r->shortfall) return;
    if (op == 0x0000) {
        r->p = r->end;  // credits only; whatever follows is not decoded
        return;
    }
    if ((op >> 10) == 0x3F) {
        HCIDispArray1(r, "Return Parameters", plen - 3);
        return;
    }
    switch (op) {
        case 0x0C39: {
            HCIDispStatus(r);
            int n = first_byte(r);
            HCIDisp1(r, "Num IAC");
            char l[32];
            for (int i = 1; i <= n && !r->shortfall; ++i) {
                snprintf(l, sizeof l, "LAP [%d]", i);
                HCIDispLap(r, l);
            }
            return;
        }
        case 0x0C51: {
            HCIDispStatus(r);
            HCIDisp1(r, "FEC Required");
            if (r->shortfall) return;
            const uint8_t* field_end = r->p + (plen - 5);
            HCIDispEIR(r, plen - 5);
            // The response field has a fixed size; the zeros after the last structure
            // belong to it.
            if (!r->shortfall && field_end <= r->end) r->p = field_end;
            return;
        }
        case 0x140A: {
            HCIDispStatus(r);
            HCIDisp1(r, "AMP Physical Link Handle");
            HCIDisp2(r, "AMP_ASSOC_Remaining_Length");
            HCIDispArray1(r, "AMP_ASSOC_Fragment", (plen - 7) & 0xFF);
            return;
        }
        default:
            break;
    }
    const char* layout = ret_layout(op);
    if (layout == nullptr) {
        disp_log("Error - Unknown HCI command: %u [0x%02x]", op, op);
        return;
    }
    disp_run_layout(r, layout);
}

namespace {
struct EvtLayout {
    uint8_t code;
    const char* layout;
};

const EvtLayout s_evt_layouts[] = {
    {0x01, "s"},
    {0x04, "r|cClass of Device of remote|1Link Type"},
    {0x06, "s|h"},
    {0x07, "s|r|nRemote Name"},
    {0x08, "s|h|1Encryption Enable"},
    {0x09, "s|h"},
    {0x0A, "s|h|1Key Flag"},
    {0x0B, "s|h|FLMP Features"},
    {0x0C, "s|h|1LMP Version|fManufacturer Name|2LMP Subversion"},
    {0x0D, "s|h|1Flags (reserved)|1Service Type|4Token Rate|4Peak Bandwidth|4Latency|4Delay Variation"},
    {0x0F, "s|1Num HCI Cmd Packets|O"},
    {0x10, "1Hardware Error Code"},
    {0x11, "h"},
    {0x12, "s|r|1New Role (0 = master, 1 = slave)"},
    {0x14, "s|h|mCurrent Mode|2Interval (625us units)"},
    {0x16, "r"},
    {0x17, "r"},
    {0x1A, "1Link Type"},
    {0x1B, "h|1LMP Max Slots"},
    {0x1C, "s|h|2Clock Offset"},
    {0x1D, "s|h|pPacket Type"},
    {0x1E, "h"},
    {0x1F, "r|1Page Scan Mode"},
    {0x20, "r|1Page Scan Repetition Mode"},
    {0x21,
     "s|h|1Flags (reserved)|1Flow Direction|1Service Type|4Token Rate|4Token Bucket Size|4Peak "
     "Bandwidth|4Access "
     "Latency"},
    {0x23, "s|h|gPage Number|1Maximum Page Number|EExtended LMP Features"},
    {0x2C,
     "s|h|r|1Link Type (0=SCO, 2=eSCO)|1Transmission Interval|1Retransmission Window|2RX Packet Length|2TX "
     "Packet "
     "Length|1Air Mode"},
    {0x2D, "s|h|1Transmission Interval|1Retransmission Window|2RX Packet Length|2TX Packet Length"},
    {0x2E, "s|h|2Max Transmit Latency|2Max Receive Latency|2Min Remote Timeout|2Min Local Timeout"},
    {0x30, "s|h"},
    {0x31, "r"},
    {0x32, "r|oIO Capability|1OOB Data Present Flag|tMITM Protection Flag"},
    {0x33, "r|4Numeric Value"},
    {0x34, "r"},
    {0x35, "r"},
    {0x36, "s|r"},
    {0x38, "h|2Link Supervision Timeout"},
    {0x39, "h"},
    {0x3B, "r|PPasskey"},
    {0x3C, "r|qNotification Type"},
    {0x3D, "r|GExtended LMP Features"},
    {0x40, "s|1Physical Link Handle"},
    {0x41, "1Physical Link Handle"},
    {0x42, "s|1Physical Link Handle|1Link Loss Reason"},
    {0x43, "1Physical Link Handle|wReason"},
    {0x44, "1Physical Link Handle"},
    {0x45, "s|2Logical Link Handle|1Physical Link Handle|1Tx Flow Spec ID"},
    {0x46, "s|2Logical Link Handle|1Reason"},
    {0x47, "s|2Handle"},
    {0x4C, "s|1Physical Link Handle|1Short Range State"},
    {0x4D, "s|S"},
};

// Prints an event's parameters; false when the length check does not apply.
// The remote, its link key (masked) and the key type.
void HCIDispLinkKeyNotification(DispRd* r) {
    HCIDispBdAddr(r, "BD_ADDR of remote");
    HCIDispArray16(r, "Link Key", true);
    if (disp_need(r, 1)) {
        uint8_t t = r->p[0];
        disp_log("%40s : %s", "Key Type", t < 7 ? link_key_type_name[t] : "Illegal");
        r->p += 1;
    }
}

bool evt_params(DispRd* r, uint8_t code, int plen) {
    char l1[64], l2[64], l3[64];
    switch (code) {
        case 0x02:
        case 0x22: {
            int n = first_byte(r);
            HCIDisp1(r, "Num Responses");
            for (int i = 1; i <= n && !r->shortfall; ++i) {
                snprintf(l1, sizeof l1, "Responder [%d] BD Addr", i);
                HCIDispBdAddr(r, l1);
                snprintf(l1, sizeof l1, "Responder [%d] Page Scan Rep. Mode", i);
                HCIDisp1(r, l1);
                snprintf(l1, sizeof l1, "Responder [%d] Page Scan Period Mode", i);
                HCIDisp1(r, l1);
                if (code == 0x02) HCIDisp1(r, "Page Scan Mode(BT1.1) / Reserved(BT1.2)");
                snprintf(l1, sizeof l1, "Responder [%d] Class of Device", i);
                HCIDispDevClass(r, l1);
                snprintf(l1, sizeof l1, "Responder [%d] Clock Offset", i);
                HCIDisp2(r, l1);
                if (code == 0x22) {
                    snprintf(l1, sizeof l1, "Responder [%d] RSSI", i);
                    HCIDispI1(r, l1);
                }
            }
            return true;
        }
        case 0x03:
            HCIDispStatus(r);
            thru_acl_change(0, 1);
            disp_run_layout(r, "h|r|1Link Type|1Encryption Mode");
            return true;
        case 0x05: {
            HCIDispStatus(r);
            thru_acl_change(0, 0);
            HCIDisp2(r, "Connection Handle");
            int reason = first_byte(r);
            HCIDisp1(r, "Reason");
            if (!r->shortfall) disp_log("%43s%s", "", disp_status_name((uint8_t)reason));
            return true;
        }
        case 0x0E:
            HCIDispCmdCompl(r, plen);
            return true;
        case 0x13: {
            int n = first_byte(r);
            HCIDisp1(r, "Num Handles");
            for (int i = 1; i <= n && !r->shortfall; ++i) {
                snprintf(l1, sizeof l1, "Handle [%d]", i);
                snprintf(l2, sizeof l2, "Num Completed Pkts [%d]", i);
                HCIDisp2(r, l1);
                HCIDisp2(r, l2);
            }
            return true;
        }
        case 0x15: {
            int n = first_byte(r);
            HCIDisp1(r, "Num Keys");
            for (int i = 1; i <= n && !r->shortfall; ++i) {
                snprintf(l1, sizeof l1, "BD Address [%d]", i);
                snprintf(l2, sizeof l2, "Link Key [%d]", i);
                HCIDispBdAddr(r, l1);
                HCIDispArray16(r, l2, true);
            }
            return true;
        }
        case 0x18:
            HCIDispLinkKeyNotification(r);
            return true;
        case 0x19:
            return false;
        case 0x2F:
            // The response data is not printed.
            disp_run_layout(
                r,
                "1Num Responses|aResponder BD Addr|1Responder Page Scan Rep. Mode|1Responder Reserved|"
                "cResponder Class of Device|2Responder Clock Offset|iResponder RSSI");
            return false;
        case 0x48: {
            HCIDisp2(r, "Total Num Data Blocks");
            int n = first_byte(r);
            HCIDisp1(r, "Num Handles");
            for (int i = 1; i <= n && !r->shortfall; ++i) {
                snprintf(l1, sizeof l1, "Handle [%d]", i);
                snprintf(l2, sizeof l2, "Num Completed Pkts [%d]", i);
                snprintf(l3, sizeof l3, "Num Completed Blocks [%d]", i);
                HCIDisp2(r, l1);
                HCIDisp2(r, l2);
                HCIDisp2(r, l3);
            }
            return true;
        }
        default:
            break;
    }
    for (const EvtLayout& e : s_evt_layouts) {
        if (e.code == code) {
            disp_run_layout(r, e.layout);
            return true;
        }
    }
    // Reserved codes have no parameters to print; the length check reports any.
    return true;
}
}  // namespace

// The header line of an event, and "Parameters" before its parameter lines.
static void HCIDispEvtCode(const char* name, uint8_t code, uint8_t plen, uint8_t ctrl) {
    disp_log("RCVD Event from HCI. Name: %s  (Hex Code: 0x%02x  Param Len: %d) Ctrl(%d)", name, code, plen,
             ctrl);
    if (plen != 0) disp_log("Parameters");
}

void disp_hci_evt(const uint8_t* pkt, uint16_t len, uint8_t ctrl) {
    if ((ScrProtocolTraceFlag & 0x001) == 0) return;
    BTDISP_LOCK_LOG();
    hci_trace_type = 15;
    disp_log("--");
    if (pkt == nullptr || len < 2) {
        disp_log("ERROR - HCI event too short (%d bytes)", pkt == nullptr ? 0 : len);
        disp_log("--");
        BTDISP_UNLOCK_LOG();
        return;
    }
    uint8_t code = pkt[0];
    uint8_t plen = pkt[1];
    const uint8_t* start = pkt + 2;
    int avail = len - 2 < plen ? len - 2 : plen;
    DispRd r = {start, start + avail, false};
    if (code <= 0x4D || code == 0xFF) {
        HCIDispEvtCode(code == 0xFF ? "HCI_Vendor_Specific" : hcidisp_evt_name[code], code, plen, ctrl);
        if (code == 0xFF) {
            HCIDispArray1(&r, "Parameters", plen);
        } else if (evt_params(&r, code, plen) && (r.shortfall || r.p - start != plen)) {
            disp_log("ERROR - parameter length wrong for the event code");
        }
    } else if (code == 0xEF) {
        // A text line from the controller.
        char text[256];
        int n = 0;
        for (const uint8_t* p = start + 1; p < r.end && *p != 0; ++p) text[n++] = (char)*p;
        text[n] = '\0';
        disp_log("%s", text);
        BTDISP_UNLOCK_LOG();
        return;
    } else {
        disp_log("Error - Unknown HCI event: %u [0x%02x] Length: %d", code, code, plen);
    }
    disp_log("--");
    BTDISP_UNLOCK_LOG();
}
