// The HCI decoders' lines for tables of commands, events and data packets.
#include <gtest/gtest.h>
#include <stdio.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "disp.h"
#include "disp_int.h"
#include "disp_snoop_util.h"
#include "disp_test_util.h"
#include "platform/platform.h"

namespace {
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// A field line: the label right-aligned in 40 columns, " : ", the value.
std::string F(const char* label, const std::string& value) {
    // The width pads short labels but doesn't cut long ones: the "Auto accept" label is wider than
    // 40 columns and pushes its value to the right. An empty label gives 40 blanks. snprintf cuts
    // a value that would overrun the buffer.
    char b[600];
    snprintf(b, sizeof b, "%40s : %s", label, value.c_str());
    return b;
}
// A detail line.
std::string D(const std::string& text) {
    // Blanks fill columns 0 to 40, so the colon stands in the same column as the one F writes
    // after its 40-column label and a space.
    return std::string(41, ' ') + ": " + text;
}
// A hex dump row: offset and bytes, the text from column 54.
std::string R(std::string hex, const std::string& text) {
    // 54 is the 6 characters of "0000: " plus 16 bytes at 3 characters each. A short last row is
    // padded to that width so that its text lines up. The string is taken by value, so the
    // caller's copy keeps its length.
    hex.resize(54, ' ');
    return hex + text;
}
// A three-wire dump group: 16 byte columns, then the characters.
std::string G(const char* off, std::string hex, const std::string& chars) {
    // 16 bytes at 3 characters each make 48, so one byte such as "c0 " is padded with 45 blanks.
    hex.resize(48, ' ');
    return std::string("   ") + off + " : " + hex + " : " + chars;
}

// Feeds raw packets to the decoders and hands back the lines they log. The tests share the capture
// object through cmd and evt or use it directly; in the second case they have to clear it before
// each packet, or lines of the previous one stay in front.
class DispTest : public ::testing::Test {
  protected:
    // Runs after each test body, so a nonzero count in the capture fails a test even if all its
    // line comparisons passed.
    void TearDown() override { EXPECT_EQ(cap.bad_prefix, 0); }
    // The bytes start with the opcode, low byte first, and a one-byte parameter length. The lines
    // are returned by value, so a result stays valid when a later call clears the capture.
    Lines cmd(const Bytes& b, uint8_t ctrl = 0) {
        cap.clear();
        disp_hci_cmd(b.data(), (uint16_t)b.size(), ctrl);
        return cap.lines;
    }
    // As cmd, but the bytes start with a one-byte event code and then the length.
    Lines evt(const Bytes& b, uint8_t ctrl = 0) {
        cap.clear();
        disp_hci_evt(b.data(), (uint16_t)b.size(), ctrl);
        return cap.lines;
    }
    DispLogCapture cap;
};

// One row of a decoder table: the name is shown on failure, the packet includes its header, and
// the wanted lines include the "--" separators.
struct Case {
    const char* name;
    Bytes pkt;
    Lines want;
};

// Builds the heading line of a command. The opcode comes in as text, so the expected digits are
// spelled out in each row and aren't computed the way the decoder might compute them.
std::string cmd_head(const char* name, const char* hex, int len, int ctrl = 0) {
    char b[300];
    snprintf(b, sizeof b, "SENT Command to HCI. Name: %s  (Hex Code: %s  Param Len: %d) Ctrl(%d)", name, hex,
             len, ctrl);
    return b;
}
// Builds the heading line of an event. The length is the one declared in the packet, not the count
// of bytes present: a Connection Complete that declares 11 is headed with 11 even if its buffer
// ends early.
std::string evt_head(const char* name, const char* hex, int len, int ctrl = 0) {
    char b[300];
    snprintf(b, sizeof b, "RCVD Event from HCI. Name: %s  (Hex Code: %s  Param Len: %d) Ctrl(%d)", name, hex,
             len, ctrl);
    return b;
}

// Expected as the last line before the closing separator when parameters and layout disagree,
// whether too few or too many. Fields that could be read are still printed ahead of it.
const char* kCmdLen = "ERROR - parameter length wrong for the command opcode";
const char* kEvtLen = "ERROR - parameter length wrong for the event code";

// The lines are written out in full instead of built with F and cmd_head, so that a mistake in
// those helpers can't hide the same mistake in the decoder.
TEST_F(DispTest, WriteScanEnableLinesAreExact) {
    // Opcode bytes 1A 0C are 0x0c1a, the 1 is the parameter length and 3 is the parameter.
    Lines got = cmd({0x1A, 0x0C, 0x01, 0x03});
    Lines want = {
        "--", "SENT Command to HCI. Name: HCI_Write_Scan_Enable  (Hex Code: 0x0c1a  Param Len: 1) Ctrl(0)",
        "Parameters", "                             Scan Enable : 3 (0x03)", "--"};
    EXPECT_EQ(got, want);
}

// Compares the full output of one command per row. Packets with long or padded parameters are
// built first, because an initializer list would have to spell out each byte.
TEST_F(DispTest, CommandTable) {
    // One row of output holds 16 bytes, so 20 bytes need a second row. That row is labelled with
    // its offset in hex, "10".
    Bytes vend20 = {0x27, 0xFC, 20};
    for (int i = 0; i < 20; ++i) vend20.push_back((uint8_t)i);
    // 241 is one FEC byte plus 240 bytes of response data, here filled with 0x41. The expected
    // output stops after the FEC field.
    Bytes eir = {0x52, 0x0C, 241, 0x01};
    eir.resize(3 + 241, 0x41);
    // 23 is 6 address bytes, one length byte and a 16-byte PIN area. Addresses travel last byte
    // first, so 55 44 33 22 11 00 prints as 00-11-22-33-44-55. The PIN length of 4 decides how
    // many masked pairs appear, not the 16 bytes reserved.
    Bytes pin = {0x0D, 0x04, 23, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 4, '1', '2', '3', '4'};
    pin.resize(3 + 23, 0);
    // 22 is the 6-byte address plus a 16-byte key. The key bytes are all 0xAB, so a masking
    // failure would show up as "ab" in the line.
    Bytes linkkey = {0x0B, 0x04, 22, 1, 2, 3, 4, 5, 6};
    linkkey.resize(3 + 22, 0xAB);
    // The name field has a fixed size of 248 bytes, zero-filled. The expected length of 6 counts
    // the five letters and the terminating zero.
    Bytes name = {0x13, 0x0C, 248, 'p', 'h', 'o', 'n', 'e'};
    name.resize(3 + 248, 0);

    // The packet type rows show the two senses of the bits. Basic rate types are listed when their
    // bit is set, but the EDR bits mean "not allowed": 0xcc18 has none of them set and lists 2-DH1
    // plainly, while 0x0006 sets bits 1 and 2 and gets No_2-DH1 and No_3-DH1. Link policy 0x0005
    // is bits 0 and 2, hence two detail lines; with no bit set one line says that all are
    // disabled.
    const Case cases[] = {
        {"reset", {0x03, 0x0C, 0x00}, {"--", cmd_head("HCI_Reset", "0x0c03", 0), "--"}},
        {"reset on amp controller", {0x03, 0x0C, 0x00}, {}},
        {"no parameters where some are expected",
         {0x1A, 0x0C, 0x00},
         {"--", cmd_head("HCI_Write_Scan_Enable", "0x0c1a", 0), kCmdLen, "--"}},
        {"too many parameters",
         {0x1A, 0x0C, 0x02, 0x03, 0x00},
         {"--", cmd_head("HCI_Write_Scan_Enable", "0x0c1a", 2), "Parameters", F("Scan Enable", "3 (0x03)"),
          kCmdLen, "--"}},
        {"vendor 5 bytes",
         {0x27, 0xFC, 5, 1, 2, 3, 4, 5},
         {"--", cmd_head("Vendor Specific Command", "0xfc27", 5), "Parameters",
          F("Vendor Specific Params", "01 02 03 04 05 "), "--"}},
        {"vendor 20 bytes",
         vend20,
         {"--", cmd_head("Vendor Specific Command", "0xfc27", 20), "Parameters",
          F("Vendor Specific Params", "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f "),
          F("10", "10 11 12 13 "), "--"}},
        {"named but not decoded",
         {0x69, 0x0C, 0x00},
         {"--", cmd_head("HCI_Read_BE_Flush_Tout", "0x0c69", 0),
          "Error - Unknown HCI command: 3177 [0xc69] Length: 0", "--"}},
        {"unknown opcode",
         {0x77, 0x05, 0x01, 0x00},
         {"--", cmd_head("?? Unknown ??", "0x0577", 1), "Parameters",
          "Error - Unknown HCI command: 1399 [0x577] Length: 1", "--"}},
        {"write EIR prints FEC only",
         eir,
         {"--", cmd_head("HCI_Write_Extended_Inquiry_Result", "0x0c52", 241), "Parameters",
          F("FEC Required", "1 (0x01)"), "--"}},
        {"create connection",
         {0x05, 0x04, 13, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0x18, 0xCC, 0x01, 0x00, 0x34, 0x12, 0x01},
         {"--", cmd_head("HCI_Create_Connection", "0x0405", 13), "Parameters",
          F("BD_ADDR of remote device", "00-11-22-33-44-55"),
          F("Packet Types Supported",
            "0xcc18 ( 2-DH1 3-DH1 DM1 DH1 2-DH3 3-DH3 DM3 DH3 2-DH5 3-DH5 DM5 DH5 )"),
          F("Page Scan Repetition Mode", "1 (0x01)"),
          F("Page Scan Mode(BT1.1) / Reserved(BT1.2)", "0 (0x00)"), F("Clock Offset", "4660 (0x1234)"),
          F("Allow Role Switch", "1 (0x01)"), "--"}},
        {"change packet type with EDR bits set",
         {0x0F, 0x04, 4, 0x01, 0x00, 0x06, 0x00},
         {"--", cmd_head("HCI_Change_Connection_Packet_Type", "0x040f", 4), "Parameters",
          F("Connection Handle", "1 (0x0001)"),
          F("Packet Type", "0x0006 ( No_2-DH1 No_3-DH1 2-DH3 3-DH3 2-DH5 3-DH5 )"), "--"}},
        {"add SCO",
         {0x07, 0x04, 4, 0x06, 0x00, 0x20, 0x00},
         {"--", cmd_head("HCI_Add_SCO_Connection", "0x0407", 4), "Parameters",
          F("Connection Handle", "6 (0x0006)"), F("Packet Type", "0x0020 ( HV1 )"), "--"}},
        {"pin code reply is masked",
         pin,
         {"--", cmd_head("HCI_Pin_Code_Request_Reply", "0x040d", 23), "Parameters",
          F("BD_ADDR of pin code device", "00-11-22-33-44-55"), F("PIN Length", "4 (0x04)"),
          F("PIN Code", "** ** ** ** "), "--"}},
        {"link key reply is masked",
         linkkey,
         {"--", cmd_head("HCI_Link_Key_Request_Reply", "0x040b", 22), "Parameters",
          F("BD_ADDR of link key device", "06-05-04-03-02-01"),
          F("Link Key", "** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** "), "--"}},
        {"passkey reply is masked",
         {0x2E, 0x04, 10, 1, 2, 3, 4, 5, 6, 0x40, 0xE2, 0x01, 0x00},
         {"--", cmd_head("HCI_User_Passkey_Request_Reply", "0x042e", 10), "Parameters",
          F("BD_ADDR of remote", "06-05-04-03-02-01"), F("Numeric Value", "******"), "--"}},
        {"write stored link key without keys",
         {0x11, 0x0C, 1, 0},
         {"--", cmd_head("HCI_Write_Stored_Link_Key", "0x0c11", 1), "Parameters", F("Num Keys", "0 (0x00)"),
          "--"}},
        {"write link policy",
         {0x0D, 0x08, 4, 0x01, 0x00, 0x05, 0x00},
         {"--", cmd_head("HCI_Write_Link_Policy_Settings", "0x080d", 4), "Parameters",
          F("Connection Handle", "1 (0x0001)"), F("Link Policy Settings", "0x0005"),
          D("Enable Master Slave Switch"), D("Enable Sniff Mode"), "--"}},
        {"default link policy all off",
         {0x0F, 0x08, 2, 0x00, 0x00},
         {"--", cmd_head("HCI_Write_Default_Link_Policy_Settings", "0x080f", 2), "Parameters",
          F("Default Link Policy Settings", "0x0000"), D("Disable All LM Modes"), "--"}},
        {"event filter, connection setup",
         {0x05, 0x0C, 3, 2, 0, 2},
         {"--", cmd_head("HCI_Set_Event_Filter", "0x0c05", 3), "Parameters",
          F("Filter Type", "Conn. setup (2)"), F("Condition Type", "Accept all connections (0)"),
          F("Auto accept (1 = no, 2 = yes [role sw disabled], 3 = yes [role sw enabled])", "2 (0x02)"),
          "--"}},
        {"event filter, unknown type",
         {0x05, 0x0C, 1, 7},
         {"--", cmd_head("HCI_Set_Event_Filter", "0x0c05", 1), "Parameters",
          F("Filter Type", "?? Unknown ?? (7)"), "--"}},
        {"write local name",
         name,
         {"--", cmd_head("HCI_Change_Local_Name\\HCI_Write_Local_Name", "0x0c13", 248), "Parameters",
          F("Local Name", "phone  (len: 6)"), "--"}},
        {"inquiry",
         {0x01, 0x04, 5, 0x33, 0x8B, 0x9E, 10, 25},
         {"--", cmd_head("HCI_Inquiry", "0x0401", 5), "Parameters", F("LAP", "9e-8b-33"),
          F("Inquiry Length (units 1.28 secs)", "10 (0x0a)"), F("Number of Responses", "25 (0x19)"), "--"}},
        {"tx power signed",
         {0x59, 0x0C, 1, 0xF6},
         {"--", cmd_head("HCI_Write_Inquiry_Tx_Power_Level", "0x0c59", 1), "Parameters",
          F("Tx Power", "-10 (0xf6)"), "--"}},
        {"host completed packets",
         {0x35, 0x0C, 5, 1, 0x01, 0x00, 0x02, 0x00},
         {"--", cmd_head("HCI_Host_Num_Of_Completed_Packets", "0x0c35", 5), "Parameters",
          F("Num Handles", "1 (0x01)"), F("Connection Handle [1]", "1 (0x0001)"),
          F("Num Completed Pkts [1]", "2 (0x0002)"), "--"}},
        {"IO capability response",
         {0x2B, 0x04, 9, 1, 2, 3, 4, 5, 6, 1, 0, 3},
         {"--", cmd_head("HCI_IO_Capability_Response", "0x042b", 9), "Parameters",
          F("BD_ADDR of remote", "06-05-04-03-02-01"), F("IO Capability", "0x01 [Display Yes/No]"),
          F("OOB Data Present Flag", "0 (0x00)"), F("MITM Protection Flag", "3 (0x03)(DB req)"), "--"}},
    };
    for (const Case& c : cases) {
        // An empty list marks a row that this loop doesn't check. The reset on another controller
        // is such a row, because cmd is called here with controller 0; it is checked after the
        // loop.
        if (c.want.empty()) continue;
        // The row name is added to the failure text, and EXPECT lets the remaining rows run.
        EXPECT_EQ(cmd(c.pkt), c.want) << c.name;
    }
    // Controller 2 has to change the number in the heading and nothing else: still a separator,
    // the heading and a separator.
    Lines amp = cmd({0x03, 0x0C, 0x00}, 2);
    // Stops the test before the index below could reach past a shorter result.
    ASSERT_EQ(amp.size(), 3u);
    EXPECT_EQ(amp[1], cmd_head("HCI_Reset", "0x0c03", 0, 2));
}

// Checks that one packet with two flow specifications prints them as two blocks, the Tx block
// first.
TEST_F(DispTest, ExtFlowSpecTxThenRx) {
    // 33 is the link handle byte plus two specifications of 16 bytes each.
    Bytes b = {0x38, 0x04, 33, 7};
    for (int d = 0; d < 2; ++d) {
        // Multi-byte fields are low byte first: 40 42 0F 00 is 0x000f4240, or 1000000
        // microseconds. Four 0xFF bytes check that the largest value prints as 4294967295 and not
        // as -1.
        Bytes efs = {1, 2, 0x10, 0x00, 0x40, 0x42, 0x0F, 0x00, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
        b.insert(b.end(), efs.begin(), efs.end());
    }
    Lines got = cmd(b);
    // The first entry is the blank line ahead of each block, the second a place for the title,
    // which is filled in below. Both specifications carry the same values, so one block serves for
    // both.
    Lines block = {"",
                   "",
                   F("Identifier", "1 (0x01)"),
                   F("Service Type", "2 (0x02)(Guaranteed)"),
                   F("Max SDU Size", "16 (0x0010)"),
                   F("SDU Inter-Arrival Time (usecs)", "1000000 (0x000f4240)"),
                   F("Access Latency (usecs)", "1 (0x00000001)"),
                   F("Flush Timeout (usecs)", "4294967295 (0xffffffff)")};
    Lines want = {"--", cmd_head("HCI_Create_Logical_Link", "0x0438", 33), "Parameters",
                  F("Physical Link Handle", "7 (0x07)")};
    for (const char* dir : {" (Tx)", " (Rx)"}) {
        char title[80];
        // 35 columns plus the 5 characters of " (Tx)" make 40, which puts the colon of the title
        // in line with the field lines.
        snprintf(title, sizeof title, "%35s%s :", "Extended Flow Spec", dir);
        block[1] = title;
        want.insert(want.end(), block.begin(), block.end());
    }
    want.push_back("--");
    EXPECT_EQ(got, want);
}

// Same scheme as the command table, for events.
TEST_F(DispTest, EventTable) {
    // 23 is the address (6), the key (16) and the key type (1). The resize fills up to the end of
    // the key, and the type is then appended as the last byte.
    Bytes lk = {0x18, 23, 1, 2, 3, 4, 5, 6};
    lk.resize(2 + 22, 0x5A);
    lk.push_back(0x05);
    // In a Command Complete the parameters are the credit count, the opcode and the return
    // parameters. For an opcode with no layout the leftover bytes also bring the length error. The
    // backslash in "?\?)" keeps the compiler from reading two question marks and a parenthesis as
    // a trigraph for a closing bracket. Event 0xEF carries text: it prints up to the zero byte,
    // skips the "x" behind it and has no closing separator.
    const Case cases[] = {
        {"command complete of reset",
         {0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00},
         {"--", evt_head("HCI_Command_Complete", "0x0e", 4), "Parameters",
          F("Num HCI Cmd Packets", "1 (0x01)"), F("Cmd Code", "0x0c03  (HCI_Reset)"),
          F("Status", "Success (0x00)"), "--"}},
        {"command status of inquiry",
         {0x0F, 0x04, 0x00, 0x01, 0x01, 0x04},
         {"--", evt_head("HCI_Command_Status", "0x0f", 4), "Parameters", F("Status", "Success (0x00)"),
          F("Num HCI Cmd Packets", "1 (0x01)"), F("Cmd Code", "0x0401  (HCI_Inquiry)"), "--"}},
        {"reserved code with parameters",
         {0x24, 0x01, 0x00},
         {"--", evt_head("Reserved (0x24)", "0x24", 1), "Parameters", kEvtLen, "--"}},
        {"unknown code", {0x50, 0x00}, {"--", "Error - Unknown HCI event: 80 [0x50] Length: 0", "--"}},
        {"disconnection complete",
         {0x05, 0x04, 0x00, 0x01, 0x00, 0x13},
         {"--", evt_head("HCI_Disconnection_Complete", "0x05", 4), "Parameters",
          F("Status", "Success (0x00)"), F("Connection Handle", "1 (0x0001)"), F("Reason", "19 (0x13)"),
          std::string(43, ' ') + "Remote User Terminated Connection", "--"}},
        {"status beyond the table",
         {0x01, 0x01, 0x40},
         {"--", evt_head("HCI_Inquiry_Complete", "0x01", 1), "Parameters", F("Status", "?? Unknown ?? (40)"),
          "--"}},
        {"completed packets, three handles",
         {0x13, 13, 3, 1, 0, 2, 0, 2, 0, 3, 0, 3, 0, 4, 0},
         {"--", evt_head("HCI_Number_Of_Completed_Packets", "0x13", 13), "Parameters",
          F("Num Handles", "3 (0x03)"), F("Handle [1]", "1 (0x0001)"),
          F("Num Completed Pkts [1]", "2 (0x0002)"), F("Handle [2]", "2 (0x0002)"),
          F("Num Completed Pkts [2]", "3 (0x0003)"), F("Handle [3]", "3 (0x0003)"),
          F("Num Completed Pkts [3]", "4 (0x0004)"), "--"}},
        {"link key notification is masked",
         lk,
         {"--", evt_head("HCI_Link_Key_Notification", "0x18", 23), "Parameters",
          F("BD_ADDR of remote", "06-05-04-03-02-01"),
          F("Link Key", "** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** "),
          F("Key Type", "Authenticated Combination (0x05)"), "--"}},
        {"passkey notification is masked",
         {0x3B, 10, 1, 2, 3, 4, 5, 6, 0x40, 0xE2, 0x01, 0x00},
         {"--", evt_head("HCI_User_Passkey_Notification", "0x3b", 10), "Parameters",
          F("BD_ADDR of remote", "06-05-04-03-02-01"), F("Passkey", "******"), "--"}},
        {"local version",
         {0x0E, 12, 1, 0x01, 0x10, 0x00, 4, 0x00, 0x10, 4, 0x0F, 0x00, 0x34, 0x12},
         {"--", evt_head("HCI_Command_Complete", "0x0e", 12), "Parameters",
          F("Num HCI Cmd Packets", "1 (0x01)"), F("Cmd Code", "0x1001  (HCI_Read_Local_Version_Info)"),
          F("Status", "Success (0x00)"), F("HCI Version", "4 (0x04)"), F("HCI Revision", "4096 (0x1000)"),
          F("LMP Version", "4 (0x04)"), F("Manufacturer Name", "15 (0x000f) [Broadcom Corporation]"),
          F("LMP Subversion", "4660 (0x1234)"), "--"}},
        {"vendor-specific return parameters",
         {0x0E, 6, 1, 0x27, 0xFC, 0x00, 0xAA, 0xBB},
         {"--", evt_head("HCI_Command_Complete", "0x0e", 6), "Parameters",
          F("Num HCI Cmd Packets", "1 (0x01)"), F("Cmd Code", "0xfc27  (Vendor Specific Command)"),
          F("Return Parameters", "00 aa bb "), "--"}},
        {"unknown opcode in command complete",
         {0x0E, 4, 1, 0x04, 0x0C, 0x00},
         {"--", evt_head("HCI_Command_Complete", "0x0e", 4), "Parameters",
          F("Num HCI Cmd Packets", "1 (0x01)"), F("Cmd Code", "0x0c04  (?? Unknown ?\?)"),
          "Error - Unknown HCI command: 3076 [0xc04]", kEvtLen, "--"}},
        {"credits only",
         {0x0E, 3, 1, 0x00, 0x00},
         {"--", evt_head("HCI_Command_Complete", "0x0e", 3), "Parameters",
          F("Num HCI Cmd Packets", "1 (0x01)"), F("Cmd Code", "0x0000  (HCI No Operation)"), "--"}},
        {"vendor event",
         {0xFF, 3, 0x10, 0x01, 0x02},
         {"--", evt_head("HCI_Vendor_Specific", "0xff", 3), "Parameters", F("Parameters", "10 01 02 "),
          "--"}},
        {"controller text", {0xEF, 5, 0x00, 'o', 'k', 0, 'x'}, {"--", "ok"}},
        {"mode change",
         {0x14, 6, 0, 1, 0, 2, 0x20, 0x03},
         {"--", evt_head("HCI_Mode_Change", "0x14", 6), "Parameters", F("Status", "Success (0x00)"),
          F("Connection Handle", "1 (0x0001)"), F("Current Mode", "2 (Sniff)"),
          F("Interval (625us units)", "800 (0x0320)"), "--"}},
        {"flush occurred has no length check for loopback",
         {0x19, 2, 1, 2},
         {"--", evt_head("HCI_Loopback_Command", "0x19", 2), "Parameters", "--"}},
    };
    for (const Case& c : cases) EXPECT_EQ(evt(c.pkt), c.want) << c.name;
}

// Checks the feature names and their order: byte by byte, lowest bit first.
TEST_F(DispTest, LocalFeaturesNameEverySetBit) {
    // 12 is the credit count, the opcode (2), the status and 8 feature bytes. Bit 0 of the second
    // byte is clear in 0xFE, so the first name from that byte belongs to bit 1. In the third byte,
    // 0x8F, bits 4 to 6 are one number rather than flags, which is why a lag line appears with
    // those bits clear.
    Lines got = evt({0x0E, 12, 1, 0x03, 0x10, 0x00, 0xFF, 0xFE, 0x8F, 0xFE, 0xDB, 0xFF, 0x5B, 0x87});
    Lines want = {"--",
                  evt_head("HCI_Command_Complete", "0x0e", 12),
                  "Parameters",
                  F("Num HCI Cmd Packets", "1 (0x01)"),
                  F("Cmd Code", "0x1003  (HCI_Read_Local_Supported_Features)"),
                  F("Status", "Success (0x00)"),
                  F("LMP Features", "ff fe 8f fe db ff 5b 87 ")};
    for (const char* n : {"3 slot packets",
                          "5 slot packets",
                          "Encryption",
                          "Slot offset",
                          "Timing accuracy",
                          "Role switch",
                          "Hold mode",
                          "Sniff mode",
                          "Power control requests",
                          "Channel quality driven data rate (CQDDR)",
                          "SCO link",
                          "HV2 packets",
                          "HV3 packets",
                          "u-law log synchronous data",
                          "A-law log synchronous data",
                          "CVSD synchronous data",
                          "Paging parameter negotiation",
                          "Power control",
                          "Transparent synchronous data",
                          "Flow control lag = 0 bytes",
                          "Broadcast encryption",
                          "Enhanced Data Rate ACL 2 Mbps",
                          "Enhanced Data Rate ACL 3 Mbps",
                          "Enhanced inquiry scan",
                          "Interlaced inquiry scan",
                          "Interlaced page scan",
                          "RSSI with inquiry results",
                          "Extended SCO link (EV3 packets)",
                          "EV4 packets",
                          "EV5 packets",
                          "AFH capable slave",
                          "AFH classification slave",
                          "3-Slot Enhanced Data Rate ACL",
                          "5-Slot Enhanced Data Rate ACL",
                          "Sniff Subrating",
                          "Pause Encryption",
                          "AFH capable master",
                          "AFH classification master",
                          "Enhanced Data Rate eSCO 2 Mbps",
                          "Enhanced Data Rate eSCO 3 Mbps",
                          "3-Slot Enhanced Data Rate eSCO",
                          "Extended Inquiry Response",
                          "Secure Simple Pairing",
                          "Encapsulated PDU",
                          "Link Supervision Timeout Changed Event",
                          "Inquiry Response TX Power Level",
                          "Extended features"})
        want.push_back(D(n));
    want.push_back("--");
    EXPECT_EQ(got, want);
}

// Checks two special cases: a feature page other than 0, where the same bits have other meanings,
// and the flow control lag, which is a number.
TEST_F(DispTest, ExtendedFeaturesPageOneAndFlowLag) {
    // The parameters are status, handle, page 1, highest page 1 and the 8 feature bytes. Bit 0 of
    // the first byte means host support for pairing on this page, whereas in the local features
    // above it means 3 slot packets.
    Lines got = evt({0x23, 13, 0, 1, 0, 1, 1, 0x01, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_GE(got.size(), 3u);
    // The last line is the separator, so the one before it is the last detail line.
    EXPECT_EQ(got[got.size() - 2], D("Secure Simple Pairing (Host Support)"));
    // The third feature byte is 0x30. Its bits 4 to 6 hold 3, and the lag counts in steps of 256
    // bytes, which gives 768.
    Lines lag = evt({0x0B, 11, 0, 1, 0, 0, 0, 0x30, 0, 0, 0, 0, 0});
    EXPECT_NE(std::find(lag.begin(), lag.end(), D("Flow control lag = 768 bytes")), lag.end());
}

// Checks the order of the command names, which isn't simply the order of the bits in the mask.
TEST_F(DispTest, SupportedCommandsOrder) {
    // 68 is the credit count, the opcode (2), the status and a 64-byte mask.
    Bytes b = {0x0E, 68, 1, 0x02, 0x10, 0x00};
    Bytes mask(64, 0);
    mask[0] = 0x01;   // Inquiry
    // 0x18 sets bits 3 and 4.
    mask[14] = 0x18;  // Read Local Version Information, Read Local Supported Commands
    mask[16] = 0x01;  // Read Loopback Mode
    // Set bits without a name must still show in the hex rows but add no detail line.
    mask[21] = 0xFF;  // beyond the named octets
    b.insert(b.end(), mask.begin(), mask.end());
    Lines got = evt(b);
    // The 64 bytes take four rows, and the rows after the first are labelled "0". Among the names,
    // Read Loopback Mode from octet 16 stands between the two commands of octet 14, so sorting the
    // expected names by bit would break the match.
    Lines want = {"--",
                  evt_head("HCI_Command_Complete", "0x0e", 68),
                  "Parameters",
                  F("Num HCI Cmd Packets", "1 (0x01)"),
                  F("Cmd Code", "0x1002  (HCI_Read_Local_Supported_Commands)"),
                  F("Status", "Success (0x00)"),
                  F("Supported Commands", "01 00 00 00 00 00 00 00 00 00 00 00 00 00 18 00 "),
                  F("0", "01 00 00 00 00 ff 00 00 00 00 00 00 00 00 00 00 "),
                  F("0", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "),
                  F("0", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "),
                  D("Inquiry"),
                  D("Read Local Version Information"),
                  D("Read Loopback Mode"),
                  D("Read Local Supported Commands"),
                  "--"};
    EXPECT_EQ(got, want);
}

// Walks several structures of an extended inquiry response: name, UUID lists and power level.
TEST_F(DispTest, ExtendedInquiryResponse) {
    // 245 is the credit count, the opcode (2), the status, the FEC flag and 240 bytes of response
    // data.
    Bytes b = {0x0E, 245, 1, 0x51, 0x0C, 0x00, 0x01};
    // Each structure starts with a length that counts the type byte but not itself: 4 stands for
    // type 0x09 plus "abc", and the next structure begins 5 bytes on. In the UUID list, 5 is the
    // type and two UUIDs of 2 bytes, low byte first, so 0B 11 is 0x110B. The power byte 0xF6 is
    // signed and gives -10.
    Bytes eir = {4,    0x09, 'a',  'b',  'c',  5,    0x03, 0x0B, 0x11, 0x34, 0x12, 2,    0x0A,
                 0xF6, 3,    0x03, 0x05, 0x11, 0x99, 17,   0x07, 0xFB, 0x34, 0x9B, 0x5F, 0x80,
                 0x00, 0x00, 0x80, 0x00, 0x10, 0x00, 0x00, 0x08, 0x11, 0x00, 0x00};
    // Zeros fill the data up to the fixed 240 bytes, so that the declared length of 245 is met.
    eir.resize(240, 0);
    b.insert(b.end(), eir.begin(), eir.end());
    Lines got = evt(b);
    char dump[200];
    // The widths right-align the hex part in 73 columns and put the characters, padded to 10, two
    // blanks behind it.
    snprintf(dump, sizeof dump, "%73s  %10s", "00: 61 62 63                      ", "abc       ");
    Lines want = {
        "--", evt_head("HCI_Command_Complete", "0x0e", 245), "Parameters",
        F("Num HCI Cmd Packets", "1 (0x01)"), F("Cmd Code", "0x0c51  (HCI_Read_Extended_Inquiry_Result)"),
        F("Status", "Success (0x00)"), F("FEC Required", "1 (0x01)"),
        "               Extended Inquiry Response", F("Complete local name", "Length = 4, Type = 0x09"), dump,
        F("Complete list of 16-bit UUIDs", "Length = 5, Type = 0x03"), F("", " 0x110B AUDIO_SINK"),
        F("", " 0x1234 "), F("TX Power Level", "Length = 2, Type = 0x0A"), F("", " power = -10dBm"),
        // An odd list length: the next structure starts after the last whole UUID,
        // so the stray 0x99 reads as a structure length running past the data.
        F("Complete list of 16-bit UUIDs", "Length = 3, Type = 0x03"), F("", " 0x1105 OBEX_OBJECT_PUSH")};
    // Needed before the comparison below, which would otherwise form an iterator past the end of a
    // short result.
    ASSERT_GE(got.size(), want.size());
    // Compares just the leading lines; what is printed after the last listed UUID isn't fixed by
    // this test.
    EXPECT_EQ(Lines(got.begin(), got.begin() + (long)want.size()), want);
}

// A 128-bit UUID built on the Bluetooth base UUID has to be named like its short form, here
// 0x1108.
TEST_F(DispTest, Eir128BitAliasIsNamed) {
    Bytes b = {0x0E, 245, 1, 0x51, 0x0C, 0x00, 0x00};
    // 17 is the type byte plus 16 UUID bytes. These are stored last byte first, so the 08 11 00 00
    // at the end becomes the leading 00001108.
    Bytes eir = {17,   0x07, 0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00,
                 0x80, 0x00, 0x10, 0x00, 0x00, 0x08, 0x11, 0x00, 0x00};
    eir.resize(240, 0);
    b.insert(b.end(), eir.begin(), eir.end());
    Lines got = evt(b);
    ASSERT_GE(got.size(), 4u);
    // The two adjacent literals are joined by the compiler into one value. The zero padding behind
    // the structure adds no lines, so the UUID is the last line before the separator.
    EXPECT_EQ(got[got.size() - 2], F("",
                                     " 0x00001108000010008000"
                                     "00805F9B34FB HEADSET"));
    EXPECT_EQ(got.back(), "--");
}

// Checks that decoding stops at whichever comes first, the end of the buffer or the declared end,
// keeps the fields already read and reports the length error.
TEST_F(DispTest, ShortEventsPrintAsFarAsTheyGo) {
    // Connection Complete declares 11 bytes but the buffer ends after the handle.
    Lines got = evt({0x03, 11, 0x00, 0x01, 0x00, 0x55, 0x44});
    // After the handle just two of the six address bytes are there, so the address isn't printed
    // at all, not even in part.
    Lines want = {"--",
                  evt_head("HCI_Connection_Complete", "0x03", 11),
                  "Parameters",
                  F("Status", "Success (0x00)"),
                  F("Connection Handle", "1 (0x0001)"),
                  kEvtLen,
                  "--"};
    EXPECT_EQ(got, want);
    // A declared length shorter than the layout stops at the declared end.
    got = evt({0x03, 3, 0x00, 0x01, 0x00, 1, 2, 3, 4, 5, 6, 1, 0});
    // The expected lines stay the same except for the heading, which repeats the declared length.
    // The buffer does hold an address this time, but 3 parameters cover just the status and the
    // handle.
    want[1] = evt_head("HCI_Connection_Complete", "0x03", 3);
    EXPECT_EQ(got, want);
    // A count that promises more entries than the packet holds.
    got = evt({0x13, 5, 200, 1, 0, 2, 0});
    // 5 parameters are the count and one pair of handle and packet number. The loop has to stop
    // after that pair despite the promised 200, with the count still printed as received.
    want = {"--",
            evt_head("HCI_Number_Of_Completed_Packets", "0x13", 5),
            "Parameters",
            F("Num Handles", "200 (0xc8)"),
            F("Handle [1]", "1 (0x0001)"),
            F("Num Completed Pkts [1]", "2 (0x0002)"),
            kEvtLen,
            "--"};
    EXPECT_EQ(got, want);
    // Header only.
    got = evt({0x0E});
    // An event code without even a length byte still gives one line between two separators.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got.back(), "--");
}

// Covers data packets: the heading with its first bytes, the hex dump, the log priorities, the cut
// of long dumps and a wrong length field.
TEST_F(DispTest, AclAndScoData) {
    // The first two bytes are 0x2001: the low 12 bits are the handle 0x001, the next two the
    // boundary flag 2 and the top two the broadcast flag 0. The length that follows takes two
    // bytes, low byte first.
    Bytes acl = {0x01, 0x20, 10, 0};
    for (int i = 0; i < 10; ++i) acl.push_back((uint8_t)i);
    cap.clear();
    disp_hci_acl(acl.data(), (uint16_t)acl.size(), 1);
    Lines want = {
        "--",
        "RCVD ACL Data from HCI. Handle: 0x001  Boundary: 2  Brdcst: 0  Len: 10  Data: 0x00 0x01 0x02 ...",
        "Data",
        "      00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ",
        "0000: 00 01 02 03 04 05 06 07 08 09                   ..........",
        "--"};
    EXPECT_EQ(cap.lines, want);
    // Priorities are recorded per line, in step with the lines. The heading at index 1 is
    // informational, while the dump starting at index 2 is debug output.
    EXPECT_EQ(cap.prios[2], ANDROID_LOG_DEBUG);
    EXPECT_EQ(cap.prios[1], ANDROID_LOG_INFO);

    cap.clear();
    // The last argument is the direction: 1 gives "RCVD ... from", 0 gives "SENT ... to".
    disp_hci_acl(acl.data(), (uint16_t)acl.size(), 0);
    EXPECT_EQ(
        cap.lines[1],
        "SENT ACL Data to HCI. Handle: 0x001  Boundary: 2  Brdcst: 0  Len: 10  Data: 0x00 0x01 0x02 ...");

    // The two sizes lie on either side of the dump limit: 1017 bytes are dumped in full, 1100 are
    // cut.
    for (int n : {1100, 1017}) {
        // The length is split into low and high byte; 1100 is 0x044C, sent as 4C 04.
        Bytes big = {0x02, 0x00, (uint8_t)(n & 0xFF), (uint8_t)(n >> 8)};
        big.resize(4 + n, 'x');
        cap.clear();
        disp_hci_acl(big.data(), (uint16_t)big.size(), 1);
        // 1017 bytes at 16 per row need 64 rows, the last one partly filled. Uncut, 1100 bytes
        // would need 69, but beyond the limit 4 rows are expected.
        size_t rows = n > 1017 ? 4 : 64;
        // 3 stands for the two separators and the heading, 2 for the "Data" line and the column
        // numbers.
        EXPECT_EQ(cap.lines.size(), 3 + 2 + rows) << n;
    }

    // A SCO header has a one-byte length, so the data starts at index 3 and not at 4 as with ACL.
    Bytes sco = {0x06, 0x00, 2, 0xAA, 0xBB};
    cap.clear();
    disp_hci_sco(sco.data(), (uint16_t)sco.size(), 1);
    ASSERT_GE(cap.lines.size(), 2u);
    EXPECT_EQ(cap.lines[1], "RCVD SCO Data from HCI. Handle: 0x006  Len: 2  Data: 0xaa 0xbb ...");
    cap.clear();
    disp_hci_sco(sco.data(), (uint16_t)sco.size(), 0);
    EXPECT_EQ(cap.lines[1], "SENT SCO Data to HCI. Handle: 0x006  Len: 2  Data: 0xaa 0xbb ...");

    // A length field beyond the buffer dumps only what is there.
    Bytes lying = {0x01, 0x00, 0xFF, 0x00, 0x41};
    cap.clear();
    disp_hci_acl(lying.data(), (uint16_t)lying.size(), 1);
    // The heading shows the length as declared, 255, but lists the single byte that is really
    // there.
    EXPECT_EQ(cap.lines[1],
              "RCVD ACL Data from HCI. Handle: 0x001  Boundary: 0  Brdcst: 0  Len: 255  Data: 0x41 ...");
    // Index 4 is the first dump row, behind the separator, heading, "Data" and column lines.
    EXPECT_EQ(cap.lines[4], R("0000: 41 ", "A"));
}

// Checks a packet that carries one audio payload for several sinks, each with its own headers.
TEST_F(DispTest, MultiSinkAudio) {
    // Handle 0x0aaa selects this format. After the 4-byte header come the sink count 2, the mask
    // 0x01 and the audio length 3, low byte first. The length at index 2 is left 0 until the
    // packet is complete.
    Bytes b = {0xAA, 0x0A, 0, 0, 2, 0x01, 3, 0};
    // Each sink block has 12 bytes: handle and flags, HCI length, L2CAP length, channel id,
    // control and fcs, two bytes each and low byte first. 11 22 therefore prints as control
    // 0x2211.
    Bytes s0 = {0x01, 0x20, 10, 0, 6, 0, 0x40, 0, 0x11, 0x22, 0x33, 0x44};
    // Bit 1 of the mask is clear, so this sink has no control or fcs in its line, although the
    // zero bytes still hold their place.
    Bytes s1 = {0x02, 0x20, 11, 0, 7, 0, 0x41, 0, 0, 0, 0, 0};
    b.insert(b.end(), s0.begin(), s0.end());
    b.insert(b.end(), s1.begin(), s1.end());
    b.push_back(1);
    b.push_back(2);
    b.push_back(3);
    // The length leaves out the 4-byte header: 8 + 12 + 12 + 3 is 35 bytes, so 31. That fits the
    // low byte, and the high byte stays 0.
    b[2] = (uint8_t)(b.size() - 4);
    cap.clear();
    disp_hci_acl(b.data(), (uint16_t)b.size(), 0);
    ASSERT_GE(cap.lines.size(), 6u);
    EXPECT_EQ(cap.lines[1],
              "SENT MULTI-AV Data to HCI. Handle: 0x0aaa Len: 31 SNK cnt:2  FCR msk:0x1 AV len:3");
    EXPECT_EQ(
        cap.lines[2],
        "[0] HCI Handle: 0x001  Boundary: 2  Brdcst: 0  Len: 10  L2CAP len:6, cid:0x40, control:0x2211, "
        "fcs:0x4433");
    EXPECT_EQ(cap.lines[3], "[1] HCI Handle: 0x002  Boundary: 2  Brdcst: 0  Len: 11  L2CAP len:7, cid:0x41");
    EXPECT_EQ(cap.lines[4], "Data");
    // The dump holds the three audio bytes alone and starts at offset 0000, without the sink
    // blocks.
    EXPECT_EQ(cap.lines[6], R("0000: 01 02 03 ", "..."));
}

// Same layout as Case, for serial frames.
struct SlipCase {
    const char* name;
    Bytes frame;
    Lines want;
};

// Covers link control messages, escapes, payload dumps and three kinds of broken frames. The 0xC0
// delimiters may be absent, as in the last two rows.
TEST_F(DispTest, ThreeWireFrames) {
    // The first header byte packs four fields: 0xD9 is sequence 1 in bits 0 to 2, acknowledge 3 in
    // bits 3 to 5, then integrity and reliable. The low nibble of the second byte is the packet
    // type, and its high nibble is the low part of the length. DB DC in the payload stands for one
    // byte 0xC0, so it counts once. The CONFIG byte 0x1B gives window 3, flow control 1, integrity
    // 1 and version 0. A frame that can't be decoded is dumped raw, escapes included.
    const SlipCase cases[] = {
        {"sync",
         {0xC0, 0x00, 0x2F, 0x00, 0xD1, 0x01, 0x7E, 0xC0},
         {"--", "RCVD SLIP", "  Seq Number: 0", "  Ack Number: 0", "  Integrity : 0", "  Reliable  : 0",
          "  PacketType: 15(Link Control)", "  PayloadLen: 2(0x002)", "  Hdr Chksum: 0xD1",
          "  Payload   : 0x7E01(SYNC)", "--"}},
        {"config with its byte",
         {0xC0, 0x00, 0x3F, 0x00, 0xC1, 0x03, 0xFC, 0x1B, 0xC0},
         {"--", "RCVD SLIP", "  Seq Number: 0", "  Ack Number: 0", "  Integrity : 0", "  Reliable  : 0",
          "  PacketType: 15(Link Control)", "  PayloadLen: 3(0x003)", "  Hdr Chksum: 0xC1",
          "  Payload   : 0xFC03(CONFIG)", "            : Window Size  : 3", "            : OOF Flow Ctrl: 1",
          "            : Integrity    : 1", "            : Version      : 0", "--"}},
        {"escaped payload byte",
         {0xC0, 0xD9, 0x14, 0x00, 0x12, 0xDB, 0xDC, 0xAB, 0xCD, 0xC0},
         {"--", "RCVD SLIP", "  Seq Number: 1", "  Ack Number: 3", "  Integrity : 1", "  Reliable  : 1",
          "  PacketType: 4(HCI Event)", "  PayloadLen: 1(0x001)", "  Hdr Chksum: 0x12",
          "  Payload   :", G("0000", "c0 ", "................"), "  Data CRC  : 0xABCD", "--"}},
        {"bad escape",
         {0xC0, 0x00, 0xDB, 0x41, 0xC0},
         {"--", "RCVD SLIP", "SLIP packet decode fail (length=5)", "Raw SLIP Packet",
          "      00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ", R("0000: c0 00 db 41 c0 ", "...A."),
          "--"}},
        {"two bytes",
         {0x00, 0x2F},
         {"--", "RCVD SLIP", "SLIP packet(2 bytes) is too short for header(4 bytes)", "--"}},
        {"payload cut short",
         {0x00, 0x41, 0x00, 0x00, 0x61},
         {"--", "RCVD SLIP", "  Seq Number: 0", "  Ack Number: 0", "  Integrity : 0", "  Reliable  : 0",
          "  PacketType: 1(HCI Command)", "  PayloadLen: 4(0x004)", "  Hdr Chksum: 0x00",
          "  Payload   :", G("0000", "61 ", "a..............."), "Payload is shorter than payload length",
          "SLIP packet decode fail (length=5)", "Raw SLIP Packet",
          "      00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ", R("0000: 00 41 00 00 61 ", ".A..a"),
          "--"}},
    };
    for (const SlipCase& c : cases) {
        cap.clear();
        // The third argument marks the frame as received, the last one leaves software flow
        // control off.
        RPC_DispSlipPacket(c.frame.data(), (uint16_t)c.frame.size(), 1, 0);
        EXPECT_EQ(cap.lines, c.want) << c.name;
    }
    // XON is a decoding error only under software flow control.
    Bytes xon = {0x00, 0x11, 0x00, 0x00};
    cap.clear();
    // The same bytes with flow control off would be a header with packet type 1 and length 1. With
    // it on, 0x11 must not occur unescaped.
    RPC_DispSlipPacket(xon.data(), (uint16_t)xon.size(), 0, 1);
    EXPECT_EQ(cap.lines[1], "SENT SLIP");
    // The failure comes directly after the direction line, so no header fields may be printed
    // first.
    EXPECT_EQ(cap.lines[2], "SLIP packet decode fail (length=4)");
}

// A raw frame is dumped with no attempt to decode it, so the heading has no name, handle or
// length.
TEST_F(DispTest, RawFrame) {
    Bytes b = {1, 2, 3};
    cap.clear();
    RPC_DispRawFrame(b.data(), 3, 0);
    Lines want = {"--",
                  "SENT Data",
                  "Data",
                  "      00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ",
                  R("0000: 01 02 03 ", "..."),
                  "--"};
    EXPECT_EQ(cap.lines, want);
}

// Checks the finished log line, including level and time, with its own hook in place of the
// capture class used by the other tests.
TEST(DispOutput, LinesGoToTheAndroidLogWithTimePrefix) {
    // The hook is a plain function pointer, so its lambda can't capture anything; it reaches this
    // object through the context pointer.
    struct Seen {
        std::vector<std::string> lines;
        std::vector<int> prios;
    } seen;
    platform_log_set_hook(
        [](int prio, const char* tag, const char* line, void* ctx) {
            auto* s = static_cast<Seen*>(ctx);
            // Lines with a tag are left out, as they would upset the exact line count below.
            if (tag[0] != '\0') return;
            s->lines.push_back(line);
            s->prios.push_back(prio);
        },
        &seen);
    Bytes reset = {0x03, 0x0C, 0x00};
    disp_hci_cmd(reset.data(), 3, 0);
    Bytes acl = {0x01, 0x00, 1, 0, 0x41};
    disp_hci_acl(acl.data(), 5, 1);
    // The hook has to go before the first ASSERT. A failing ASSERT leaves the function at once,
    // and a hook still installed would then write to an object that no longer exists.
    platform_log_set_hook(nullptr, nullptr);
    // Three lines from the reset, indexes 0 to 2, and six from the ACL packet, so index 5 is its
    // "Data" line.
    ASSERT_EQ(seen.lines.size(), 3u + 6u);
    // The digits are left open, as the time changes with each run, but the shape hh:mm:ss.mmm is
    // fixed.
    std::regex info(R"(.* I : \d\d:\d\d:\d\d\.\d\d\d SENT Command to HCI\. Name: HCI_Reset  .*)");
    EXPECT_TRUE(std::regex_match(seen.lines[1], info)) << seen.lines[1];
    EXPECT_EQ(seen.prios[1], ANDROID_LOG_INFO);
    // Dump lines: debug priority, no time prefix.
    EXPECT_EQ(seen.prios[5], ANDROID_LOG_DEBUG);
    // The level is followed directly by the text, which rules out a time in between.
    EXPECT_TRUE(std::regex_match(seen.lines[5], std::regex(R"(.* D : Data)"))) << seen.lines[5];
}

// Checks the entry points that take a BT_HDR: the packet is found through the offset and length in
// the header, and the controller number through the event field.
TEST(DispOutput, BufferEntryPointsReadThePayloadAtItsOffset) {
    DispLogCapture cap;
    // A BT_HDR followed by its data area; the packet starts 8 bytes in, on controller 1.
    alignas(BT_HDR) uint8_t buf[sizeof(BT_HDR) + 32] = {};
    // The header lies over the front of the aligned byte array, so writing through it changes the
    // same memory that the packets are copied into.
    BT_HDR* h = (BT_HDR*)buf;
    h->event = 0x2001;
    // Counted from the end of the header, not from its start, which is why the copies below go to
    // sizeof(BT_HDR) + 8.
    h->offset = 8;
    // Covers the packet itself, without the header or the offset.
    h->len = 4;
    const uint8_t cmd[] = {0x1A, 0x0C, 0x01, 0x02};
    memcpy(buf + sizeof(BT_HDR) + 8, cmd, sizeof cmd);
    RPC_DispHciCmd(h);
    ASSERT_EQ(cap.lines.size(), 5u);
    // The low end of event 0x2001 shows up as controller 1; the later value 0x1000 gives
    // controller 0.
    EXPECT_EQ(cap.lines[1], cmd_head("HCI_Write_Scan_Enable", "0x0c1a", 1, 1));
    EXPECT_EQ(cap.lines[3], F("Scan Enable", "2 (0x02)"));

    const uint8_t acl[] = {0x03, 0x10, 2, 0, 0xAB, 0xCD};
    // The buffer is reused and the offset still holds, but the length has to follow the new
    // packet. 03 10 is 0x1003: handle 0x003 with boundary flag 1.
    memcpy(buf + sizeof(BT_HDR) + 8, acl, sizeof acl);
    h->len = sizeof acl;
    cap.clear();
    RPC_DispHciAclData(h, 0);
    ASSERT_GE(cap.lines.size(), 2u);
    EXPECT_EQ(cap.lines[1],
              "SENT ACL Data to HCI. Handle: 0x003  Boundary: 1  Brdcst: 0  Len: 2  Data: 0xab 0xcd ...");

    const uint8_t evt[] = {0x10, 0x01, 0x07};
    memcpy(buf + sizeof(BT_HDR) + 8, evt, sizeof evt);
    h->len = sizeof evt;
    h->event = 0x1000;
    cap.clear();
    RPC_DispHciEvt(h);
    Lines want = {"--", evt_head("HCI_Hardware_Error", "0x10", 1), "Parameters",
                  F("Hardware Error Code", "7 (0x07)"), "--"};
    EXPECT_EQ(cap.lines, want);
}
}  // namespace

// Calls the field printers directly on a small reader, since no packet in the tables above leads
// to them. Both the output and the state of the reader afterwards are checked.
TEST_F(DispTest, FieldPrintersWithoutACallerInTheDecoders) {
    // Each byte equals its index, so the printed digits show which byte was read and in which
    // order.
    Bytes b(40);
    for (size_t i = 0; i < b.size(); ++i) b[i] = (uint8_t)i;
    // Lambdas without captures convert to the function pointer in each row. Words print in the
    // byte order of the buffer, 0100 for bytes 01 00 read low byte first as 0x0100. With 5 bytes
    // for three words nothing is printed, not even the two whole words, and the shortfall flag is
    // set.
    struct {
        const char* what;
        size_t len;
        void (*print)(DispRd*);
        Lines want;
        bool shortfall;
    } cases[] = {
        {"words", 6, [](DispRd* r) { HCIDispArray2(r, "Words", 3); }, {F("Words", "0100 0302 0504 ")}, false},
        {"words cut short", 5, [](DispRd* r) { HCIDispArray2(r, "Words", 3); }, {}, true},
        {"32 bytes last first",
         32,
         [](DispRd* r) { HCIDispArray32(r, "Map"); },
         {F("Map",
            [] {
                std::string s;
                char h[4];
                // The comma makes formatting and appending one loop body. The 4 characters hold
                // two digits, a blank and the terminating zero. Counting down from 31 gives the
                // last byte first.
                for (int i = 31; i >= 0; --i) snprintf(h, sizeof h, "%02x ", i), s += h;
                return s;
            }())},
         false},
        {"8 bytes masked",
         8,
         [](DispRd* r) { HCIDispArray8(r, "Key", true); },
         {F("Key", "** ** ** ** ** ** ** ** ")},
         false},
    };
    for (auto& c : cases) {
        cap.clear();
        // Starts each row with a fresh reader over the first len bytes. The end pointer is one
        // past the last readable byte, so the longer array behind it must not be touched.
        DispRd r = {b.data(), b.data() + c.len, false};
        c.print(&r);
        EXPECT_EQ(c.want, cap.lines) << c.what;
        EXPECT_EQ(c.shortfall, r.shortfall) << c.what;
    }
    // The used count is how far the reader moves. It includes the terminating zero, so an empty
    // string uses 1 byte, and 0 is left to mean that no terminator was found.
    struct {
        const char* what;
        Bytes in;
        Lines want;
        int used;
    } strings[] = {
        {"terminated", {'h', 'i', 0, 'x'}, {F("Name", "hi  (len: 3)")}, 3},
        {"empty", {0}, {F("Name", "  (len: 1)")}, 1},
        {"no NUL before the end", {'h', 'i'}, {}, 0},
    };
    for (auto& c : strings) {
        cap.clear();
        DispRd r = {c.in.data(), c.in.data() + c.in.size(), false};
        HCIDispString(&r, "Name");
        EXPECT_EQ(c.want, cap.lines) << c.what;
        // The distance from the start shows that the "x" behind the zero isn't consumed, and that
        // a failed read leaves the position where it was.
        EXPECT_EQ(c.used, (int)(r.p - c.in.data())) << c.what;
        // Ties the flag to the count: a shortfall is expected exactly in the row that consumes
        // nothing.
        EXPECT_EQ(c.used == 0, r.shortfall) << c.what;
    }
}

// Company names as tshark names the identifiers of Read Remote Version Information Complete
TEST_F(DispTest, ManufacturerNamesAreTheAssignedNumbersNames) {
    // The process id keeps test runs that go on at the same time from writing to the same file.
    std::string path = ::testing::TempDir() + "hcidisp_mfr_" + std::to_string(getpid()) + ".pcap";
    {
        // The stream is closed at the end of this block, which flushes the data to disk before
        // tshark opens the file.
        std::ofstream f(path, std::ios::binary);
        // Writes the lowest byte first, whatever the byte order of the machine.
        auto le32 = [&](uint32_t v) {
            for (int i = 0; i < 4; i++) f.put((char)(v >> (8 * i)));
        };
        // The file header begins with the pcap magic; a reader tells the byte order of the
        // remaining fields from how it appears.
        le32(0xa1b2c3d4);
        le32(0x00040002);  // version 2.4
        le32(0);
        le32(0);
        le32(65535);
        le32(201);  // H4 with a direction header
        // One packet per identifier, in rising order, so the nth name from tshark belongs to
        // identifier n.
        for (int id = 0; id < 88; id++) {
            // Four bytes of direction, the H4 type 0x04 for an event, then event 0x0C with 8
            // parameters: status, handle, version, the identifier and the subversion. The
            // identifier is below 88, so its high byte is 0.
            uint8_t pkt[] = {0, 0, 0, 1, 0x04, 0x0C, 8, 0, 1, 0, 4, (uint8_t)id, 0, 0x34, 0x12};
            // The identifier also serves as the time in seconds, which keeps the records in order.
            le32((uint32_t)id);
            le32(0);
            // Written twice because a record has a captured and an original length, which are
            // equal for a packet that wasn't cut.
            le32(sizeof pkt);
            le32(sizeof pkt);
            f.write((const char*)pkt, sizeof pkt);
        }
    }
    std::string out = btsnoop_sh("tshark -r '" + path + "' -V 2>/dev/null | grep 'Manufacturer Name:'");
    // Removed ahead of the checks, so a failing ASSERT doesn't leave the file behind.
    std::remove(path.c_str());
    std::vector<std::string> oracle;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        // The name lies between the first ": " and the last " (0x". Searching for the number from
        // the right keeps a name whole even if it has parentheses of its own.
        size_t a = l.find(": "), b = l.rfind(" (0x");
        if (a != std::string::npos && b != std::string::npos && b > a)
            oracle.push_back(l.substr(a + 2, b - a - 2));
    }
    // The loop below indexes this list by identifier, so it must be complete. If tshark can't be
    // run the list is empty and the test fails here, with the raw output shown.
    ASSERT_EQ(88u, oracle.size()) << out;
    // Goes two past the table: 88 and 89 must print the number alone, without a name in brackets.
    for (int id = 0; id < 90; id++) {
        Lines got = evt({0x0C, 8, 0, 1, 0, 4, (uint8_t)id, 0, 0x34, 0x12});
        char want[64];
        snprintf(want, sizeof want, "%d (0x%04x)", id, id);
        std::string line = id < 88 ? std::string(want) + " [" + oracle[id] + "]" : want;
        bool found = false;
        // Looks through all lines instead of at a fixed index, so the check depends on the text of
        // the field and not on its place.
        for (auto& l : got) found |= l == F("Manufacturer Name", line);
        EXPECT_TRUE(found) << id << ": " << ::testing::PrintToString(got);
    }
}
