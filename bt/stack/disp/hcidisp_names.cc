// Name tables of the HCI decoders: error codes, short code tables, company identifiers
// and command names.
#include <stddef.h>

#include "disp_int.h"
#include "hcidisp_names.h"

// Turns HCI codes into text for the log decoders, in two ways. Short code ranges are plain arrays
// indexed by the code itself, so position in the array is the meaning and an entry can't be moved
// or dropped. Commands are found by opcode: the upper bits pick a table per command group, then a
// linear walk compares the lower bits until a null name ends the table. The tables are constant,
// so lookups share no changing state, and the returned text belongs to the program and must not be
// freed.
const char* const hcidisp_status_name[58] = {
    "Success",
    "Unknown HCI Command",
    "Unknown Connection Identifier",
    "Hardware Failure",
    "Page Timeout",
    "Authentication Failure",
    "PIN or Key Missing",
    "Memory Capacity Exceeded",
    "Connection Timeout",
    "Connection Limit Exceeded",
    "Synchronous Connection Limit to a Device Exceeded",
    "ACL Connection Already Exists",
    "Command Disallowed",
    "Connection Rejected due to Limited Resources",
    "Connection Rejected due to Security Reasons",
    "Connection Rejected due to Unacceptable BD_ADDR",
    "Connection Accept Timeout Exceeded",
    "Unsupported Feature or Parameter Value",
    "Invalid HCI Command Parameters",
    "Remote User Terminated Connection",
    "Remote Device Terminated Connection: Low Resources",
    "Remote Device Terminated Connection: Power Off",
    "Connection Terminated by Local Host",
    "Repeated Attempts",
    "Pairing Not Allowed",
    "Unknown LMP PDU",
    "Unsupported Remote Feature/Unsupported LMP Feature",
    "SCO Offset Rejected",
    "SCO Interval Rejected",
    "SCO Air Mode Rejected",
    "Invalid LMP Parameters",
    "Unspecified Error",
    "Unsupported LMP Parameter Value",
    "Role Change Not Allowed",
    "LMP Response Timeout",
    "LMP Error Transaction Collision",
    "LMP PDU Not Allowed",
    "Encryption Mode Not Acceptable",
    "Link Key Cannot Be Changed",
    "Requested QoS Not Supported",
    "Instant Passed",
    "Pairing with Unit Key Not Supported",
    "Different Transaction Collision",
    "Undefined Error (0x2B)",
    "QoS Unacceptable Parameter",
    "QoS Rejected",
    "Channel Classification Not Supported",
    "Insufficient Security",
    "Parameter out of Mandatory Range",
    "Undefined Error (0x31)",
    "Role Switch Pending",
    "Undefined Error (0x33)",
    "Reserved Slot Violation",
    "Role Switch Failed",
    "Inq Rsp Data Too Large",
    "Simple Pairing Not Supported By Host",
    "Host Busy - Pairing",
    "Connection Rejected - No Suitable Channel Found",
};

// Takes any byte, since the range check comes before the lookup. The bound 58 must move together
// with the array length: 0x39 (57) is the last code with its own text, while 0x3A and up, such as
// 0x40, give the unknown text.
const char* disp_status_name(uint8_t code) {
    return code < 58 ? hcidisp_status_name[code] : "?? Unknown ??";
}

// Indexed by the mode code, 0 to 3, with no check of its own; a mode byte of 2 reads "Sniff". Code
// that takes the index from a packet has to test it first.
const char* const hcidisp_mode_name[4] = {"Active", "Hold", "Sniff", "Park"};
// Indexed by the capability code, 0 to 3. The last entry sits on its own row but is still index 3.
const char* const hcidisp_io_capability[4] = {"Display Only", "Display Yes/No", "Keyboard Only",
                                              "No Input - No Output"};
// Valid for 0 to 6. The parentheses are part of the text, as in the other tables below, so an
// entry can be put straight behind a printed number without further formatting.
const char* const hcidisp_ampstatus_str[7] = {"(Powered Down)",
                                              "(Usable for Bluetooth Only)",
                                              "(Unusable)",
                                              "(Usable with Low Capacity)",
                                              "(Usable with Medium Capacity)",
                                              "(Usable with High Capacity)",
                                              "(Usable with Full Capacity)"};
// Valid for 0 to 2; a type byte of 1 gives "(802.11)".
const char* const hcidisp_ampctrltype_str[3] = {"(BR/EDR)", "(802.11)", "(ECMA-368)"};
// Valid for 0 to 4, with 0 standing for an unknown reason, so an absent cause still has text.
const char* const hcidisp_earlylossreason_str[5] = {"(Unknown)", "(Range Related)", "(Bandwidth Related)",
                                                    "(Resolving Related)", "(Interference)"};
// Valid for 0 to 4, in the order of a key entry: 0 starts it, 1 to 3 edit it and 4 completes it.
const char* const hcidisp_keypress_str[5] = {"(entry started)", "(digit entered)", "(digit erased)",
                                             "(cleared)", "(entry completed)"};
// The low bit says whether protection is required and the rest selects the pair: 0 and 1 are
// plain, 2 and 3 are DB, 4 and 5 are GB. A flag of 3 therefore reads "(DB req)". Keep the pairs in
// this order.
const char* const hcidisp_mitm_str[6] = {"(no)", "(req)", "(DB no)", "(DB req)", "(GB no)", "(GB req)"};
// Indexed by the service type, 0 to 2. A type of 2 is printed as "2 (0x02)(Guaranteed)".
const char* const hcidisp_extflowspec_str[3] = {"(No traffic)", "(Best effort)", "(Guaranteed)"};

namespace {
// One row of a command table. A row with a null name ends the table, so each table needs one as
// its last row; without it the search would run on past the array.
struct CmdName {
    // Low 10 bits of the opcode. The group isn't stored here, as it follows from the table the row
    // is in.
    uint16_t ocf;
    // Text printed for the command, or null in the closing row. The search tests this and not the
    // number, so 0 in the closing row has no meaning of its own.
    const char* name;
};

// Group 1, opcodes 0x0401 to 0x043C. Numbers that are left out, such as 0x10, fall through to the
// unknown text. The rows are in rising order for the reader; the linear search doesn't depend on
// it.
const CmdName s_ogf1[] = {
    {0x01, "HCI_Inquiry"},
    {0x02, "HCI_Inquiry_Cancel"},
    {0x03, "HCI_Periodic_Inquiry_Mode"},
    {0x04, "HCI_Exit_Periodic_Inquiry_Mode"},
    {0x05, "HCI_Create_Connection"},
    {0x06, "HCI_Disconnect"},
    {0x07, "HCI_Add_SCO_Connection"},
    {0x08, "HCI_Create_Connection_Cancel"},
    {0x09, "HCI_Accept_Connection_Request"},
    {0x0A, "HCI_Reject_Connection_Request"},
    {0x0B, "HCI_Link_Key_Request_Reply"},
    {0x0C, "HCI_Link_Key_Request_Negative_Reply"},
    {0x0D, "HCI_Pin_Code_Request_Reply"},
    {0x0E, "HCI_Pin_Code_Request_Negative_Reply"},
    {0x0F, "HCI_Change_Connection_Packet_Type"},
    {0x11, "HCI_Authentication_Requested"},
    {0x13, "HCI_Set_Connection_Encryption"},
    {0x15, "HCI_Change_Connection_Link_Key"},
    {0x17, "HCI_Master_Link_Key"},
    {0x19, "HCI_Remote_Name_Request"},
    {0x1A, "HCI_Remote_Name_Request_Cancel"},
    {0x1B, "HCI_Read_Remote_Supported_Features"},
    {0x1C, "HCI_Read_Remote_Extended_Features"},
    {0x1D, "HCI_Read_Remote_Version_Information"},
    {0x1F, "HCI_Read_Clock_Offset"},
    {0x20, "HCI_Read_LMP_Handle"},
    {0x28, "HCI_Setup_Synchronous_Connection"},
    {0x29, "HCI_Accept_Synchronous_Connection_Request"},
    {0x2A, "HCI_Reject_Synchronous_Connection_Request"},
    {0x2B, "HCI_IO_Capability_Response"},
    {0x2C, "HCI_User_Confirmation_Request_Reply"},
    {0x2D, "HCI_User_Confirmation_Request_Neg_Reply"},
    {0x2E, "HCI_User_Passkey_Request_Reply"},
    {0x2F, "HCI_User_Passkey_Request_Neg_Reply"},
    {0x30, "HCI_Remote_OOB_Data_Request_Reply"},
    {0x33, "HCI_Remote_OOB_Data_Request_Negative_Reply"},
    {0x34, "HCI_IO_Capability_Request_Negative_Reply"},
    {0x35, "HCI_Create_Physical_Link"},
    {0x36, "HCI_Accept_Physical_Link"},
    {0x37, "HCI_Disconnect_Physical_Link"},
    {0x38, "HCI_Create_Logical_Link"},
    {0x39, "HCI_Accept_Logical_Link"},
    {0x3A, "HCI_Disconnect_Logical_Link"},
    {0x3B, "HCI_Logical_Link_Cancel"},
    {0x3C, "HCI_Flow_Spec_Modify"},
    {0, nullptr},
};

// Group 2, so row 0x0D answers for opcode 0x080D. The doubled backslash in some names is an escape
// and prints as one, between two spellings of the same command.
const CmdName s_ogf2[] = {
    {0x01, "HCI_Hold_Mode"},
    {0x03, "HCI_Sniff_Mode"},
    {0x04, "HCI_Exit_Sniff_Mode"},
    {0x05, "HCI_Park_Mode\\HCI_Park_State"},
    {0x06, "HCI_Exit_Park_Mode\\HCI_Exit_Park_State"},
    {0x07, "HCI_QoS_Setup"},
    {0x09, "HCI_Role_Discovery"},
    {0x0B, "HCI_Switch_Role"},
    {0x0C, "HCI_Read_Link_Policy_Settings"},
    {0x0D, "HCI_Write_Link_Policy_Settings"},
    {0x0E, "HCI_Read_Default_Link_Policy_Settings"},
    {0x0F, "HCI_Write_Default_Link_Policy_Settings"},
    {0x10, "HCI_Flow_Specification"},
    {0x11, "HCI_Sniff_Subrating"},
    {0, nullptr},
};

// Group 3, the longest table. Row 0x1A is opcode 0x0C1A, as 3 << 10 is 0x0C00. A name here doesn't
// mean that the parameters are decoded as well: 0x69 is named, yet its decoder output is an
// unknown-command line.
const CmdName s_ogf3[] = {
    {0x01, "HCI_Set_Event_Mask"},
    {0x03, "HCI_Reset"},
    {0x05, "HCI_Set_Event_Filter"},
    {0x08, "HCI_Flush"},
    {0x09, "HCI_Read_Pin_Type"},
    {0x0A, "HCI_Write_Pin_Type"},
    {0x0B, "HCI_Create_New_Unit_Key"},
    {0x0D, "HCI_Read_Stored_Link_Key"},
    {0x11, "HCI_Write_Stored_Link_Key"},
    {0x12, "HCI_Delete_Stored_Link_Key"},
    {0x13, "HCI_Change_Local_Name\\HCI_Write_Local_Name"},
    {0x14, "HCI_Read_Local_Name"},
    {0x15, "HCI_Read_Connection_Accept_Timeout"},
    {0x16, "HCI_Write_Connection_Accept_Timeout"},
    {0x17, "HCI_Read_Page_Timeout"},
    {0x18, "HCI_Write_Page_Timeout"},
    {0x19, "HCI_Read_Scan_Enable"},
    {0x1A, "HCI_Write_Scan_Enable"},
    {0x1B, "HCI_Read_PageScan_Activity"},
    {0x1C, "HCI_Write_PageScan_Activity"},
    {0x1D, "HCI_Read_InquiryScan_Activity"},
    {0x1E, "HCI_Write_InquiryScan_Activity"},
    {0x1F, "HCI_Read_Authentication_Enable"},
    {0x20, "HCI_Write_Authentication_Enable"},
    {0x21, "HCI_Read_Encryption_Mode"},
    {0x22, "HCI_Write_Encryption_Mode"},
    {0x23, "HCI_Read_Class_Of_Device"},
    {0x24, "HCI_Write_Class_Of_Device"},
    {0x25, "HCI_Read_Voice_Settings"},
    {0x26, "HCI_Write_Voice_Settings"},
    {0x27, "HCI_Read_Automatic_Flush_Timeout"},
    {0x28, "HCI_Write_Automatic_Flush_Timeout"},
    {0x29, "HCI_Read_Num_Broadcast_Retransmissions"},
    {0x2A, "HCI_Write_Num_Broadcast_Retransmissions"},
    {0x2B, "HCI_Read_Hold_Mode_Activity"},
    {0x2C, "HCI_Write_Hold_Mode_Activity"},
    {0x2D, "HCI_Read_Transmit_Power_Level"},
    {0x2E, "HCI_Read_SCO_Flow_Control_Enable"},
    {0x2F, "HCI_Write_SCO_Flow_Control_Enable"},
    {0x31, "HCI_Set_Host_Controller_To_Host_Flow_Control"},
    {0x33, "HCI_Host_Buffer_Size"},
    {0x35, "HCI_Host_Num_Of_Completed_Packets"},
    {0x36, "HCI_Read_Link_Supervision_Timeout"},
    {0x37, "HCI_Write_Link_Supervision_Timeout"},
    {0x38, "HCI_Read_Number_Of_Supported_IAC"},
    {0x39, "HCI_Read_Current_IAC_LAP"},
    {0x3A, "HCI_Write_Current_IAC_LAP"},
    {0x3B, "HCI_Read_Page_Scan_Period_Mode"},
    {0x3C, "HCI_Write_Page_Scan_Period_Mode"},
    {0x3D, "HCI_Read_Page_Scan_Mode"},
    {0x3E, "HCI_Write_Page_Scan_Mode"},
    {0x3F, "HCI_Set_AFH_Host_Channel_Classification"},
    {0x42, "HCI_Read_Inquiry_Scan_Type"},
    {0x43, "HCI_Write_Inquiry_Scan_Type"},
    {0x44, "HCI_Read_Inquiry_Mode"},
    {0x45, "HCI_Write_Inquiry_Mode"},
    {0x46, "HCI_Read_Page_Scan_Type"},
    {0x47, "HCI_Write_Page_Scan_Type"},
    {0x48, "HCI_Read_AFH_Channel_Assessment_Mode"},
    {0x49, "HCI_Write_AFH_Channel_Assessment_Mode"},
    {0x51, "HCI_Read_Extended_Inquiry_Result"},
    {0x52, "HCI_Write_Extended_Inquiry_Result"},
    {0x53, "Refresh_Encryption_Key"},
    {0x55, "HCI_Read_Simple_Pairing_Mode"},
    {0x56, "HCI_Write_Simple_Pairing_Mode"},
    {0x57, "HCI_Read_Local_OOB_Data"},
    {0x58, "HCI_Read_Inquiry_Response_Tx_Power_Level"},
    {0x59, "HCI_Write_Inquiry_Tx_Power_Level"},
    {0x5F, "HCI_Enhanced_Flush"},
    {0x60, "HCI_Send_Keypress_Notification"},
    {0x61, "HCI_Read_Logical_Link_Accept_Timeout"},
    {0x62, "HCI_Write_Logical_Link_Accept_Timeout"},
    {0x63, "HCI_Set_Event_Mask_Page_2"},
    {0x64, "HCI_Read_Location_Data"},
    {0x65, "HCI_Write_Location_Data"},
    {0x66, "HCI_Read_Flow_Control_Mode"},
    {0x67, "HCI_Write_Flow_Control_Mode"},
    {0x69, "HCI_Read_BE_Flush_Tout"},
    {0x6A, "HCI_Write_BE_Flush_Tout"},
    {0x6B, "HCI_Short_Range_Mode"},
    {0, nullptr},
};

// Group 4: row 0x01 is opcode 0x1001.
const CmdName s_ogf4[] = {
    {0x01, "HCI_Read_Local_Version_Info"},
    {0x02, "HCI_Read_Local_Supported_Commands"},
    {0x03, "HCI_Read_Local_Supported_Features"},
    {0x04, "HCI_Read_Local_Extended_Features"},
    {0x05, "HCI_Read_Buffer_Size"},
    {0x07, "HCI_Read_Country_Code"},
    {0x09, "HCI_Read_BD_Addr"},
    {0x0A, "HCI_Read_Data_Block_Size"},
    {0, nullptr},
};

// Group 5: row 0x05 is opcode 0x1405.
const CmdName s_ogf5[] = {
    {0x01, "HCI_Read_Failed_Contact_Counter"},
    {0x02, "HCI_Reset_Failed_Contact_Counter"},
    {0x03, "HCI_Get_Link_Quality\\HCI_Read_Link_Quality"},
    {0x05, "HCI_Read_RSSI"},
    {0x06, "HCI_Read_AFH_Channel_Map"},
    {0x07, "HCI_Read_Clock"},
    {0x09, "HCI_Read_Local_AMP_Info"},
    {0x0A, "HCI_Read_Local_AMP_Assoc"},
    {0x0B, "HCI_Write_Remote_AMP_Assoc"},
    {0, nullptr},
};

// Group 6: row 0x01 is opcode 0x1801.
const CmdName s_ogf6[] = {
    {0x01, "HCI_Read_Loopback_Mode"},
    {0x02, "HCI_Write_Loopback_Mode"},
    {0x03, "HCI_Enable_Device_Under_Test_Mode"},
    {0x04, "HCI_Write_Simple_Pairing_Debug_Mode"},
    {0, nullptr},
};

// Indexed by group number. Slot 0 is null because group 0 has no table, and the lookup tests for
// that. A new group needs both this length and the bound of 7 in HCIGetCmdDescr raised.
const CmdName* const s_ogf_tables[7] = {nullptr, s_ogf1, s_ogf2, s_ogf3, s_ogf4, s_ogf5, s_ogf6};
}  // namespace

// The controller's vendor-specific commands have no name table in this daemon.
const char* HCIGetVendorSpecDesc(void) {
    // Null makes HCIGetCmdDescr use its fixed vendor text. A name returned here would be shown for
    // each vendor opcode alike, since the function isn't told which one is meant.
    return nullptr;
}

// Gives a printable string for any 16-bit opcode and never null, so the result can go straight
// into a format string.
const char* HCIGetCmdDescr(uint16_t opcode) {
    // Has to come first: 0 splits into group 0, which has no table, and would end as unknown. A
    // Command Complete that just returns command credits carries this opcode.
    if (opcode == 0x0000) return "HCI No Operation";
    // The top 6 bits are the group and the low 10 the command. For 0x0C1A that gives group 3 and
    // command 0x1A, which is HCI_Write_Scan_Enable.
    uint16_t ogf = opcode >> 10;
    uint16_t ocf = opcode & 0x3FF;
    // Group 0x3F is reserved for vendors; 0xFC27 lands here. It is handled ahead of the table
    // lookup because 63 is beyond the tables and would otherwise be reported as unknown.
    if (ogf == 0x3F) {
        const char* name = HCIGetVendorSpecDesc();
        return name != nullptr ? name : "Vendor Specific Command";
    }
    // Groups 7 to 62 fail the first test, which also keeps the index inside the array; group 0
    // fails the second.
    if (ogf < 7 && s_ogf_tables[ogf] != nullptr) {
        for (const CmdName* c = s_ogf_tables[ogf]; c->name != nullptr; ++c)
            if (c->ocf == ocf) return c->name;
    }
    // Reached for a group without a table and for a number missing from its table: 0x0577 is group
    // 1, command 0x177, which has no row.
    return "?? Unknown ??";
}
