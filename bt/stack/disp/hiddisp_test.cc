// HID transaction lines and TCS message decoding; the HID packets are also read back by
// tshark from a capture on the HID control and interrupt channels.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "disp.h"
#include "disp_snoop_util.h"
#include "disp_test_util.h"

namespace {
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// Feeds hand-built HID and TCS packets to the decoders and compares the lines they log, character
// for character, with expected text. DispLogCapture gathers the lines, and the table loops clear
// it before each packet so that a case sees its own output alone. F builds a detail line with the
// label right-aligned in 40 columns. One HID test also writes its packets to a capture for tshark,
// which gives an independent reading of the same bytes. The trace flag is global, so the test that
// changes it must put it back.
std::string F(const char* label, const std::string& value) {
    char b[600];
    snprintf(b, sizeof b, "%40s : %s", label, value.c_str());
    return b;
}

struct HidCase {
    const char* name;
    Bytes pkt;
    bool received;
    bool ctrl;
    Lines want;
};

// The first packet byte holds the transaction type in its high four bits and the parameter in its
// low four. In 0x49 the 4 is GetReport, bit 3 says that a buffer size follows and the low two bits
// give Input; then come report ID 5 and 0x40 0x00, low byte first, which is 64. Blanks at the end
// of an expected line count, since the comparison is exact.
const HidCase kHid[] = {
    {"set protocol report", {0x71}, false, true, {"HID Control SENT - SetProtocol type:Report"}},
    {"handshake success", {0x00}, true, true, {"HID Control RECV - Handshake   Result:Success"}},
    {"handshake fatal", {0x0F}, true, true, {"HID Control RECV - Handshake   Result:Error Fatal"}},
    {"handshake reserved", {0x07}, true, true, {"HID Control RECV - Handshake   Result:????"}},
    {"data on interrupt prints nothing", {0xA1, 0x01, 0x02}, true, false, {}},
    {"get report with size",
     {0x49, 0x05, 0x40, 0x00},
     false,
     true,
     {"HID Control SENT - GetReport   buf size follows report ID type:Input     Report ID:5 BuffSize:64"}},
    {"get report host buffer",
     {0x41, 0x05, 0x40, 0x00},
     false,
     true,
     {"HID Control SENT - GetReport   host allocated buffer type:Input     Report ID:5 BuffSize:64"}},
    {"get report id only",
     {0x43, 0x02},
     false,
     true,
     {"HID Control SENT - GetReport   host allocated buffer type:Feature   Report ID:2 "}},
    {"control unknown", {0x19}, false, true, {"HID Control SENT - Control     code:??Unknown??"}},
    {"control unplug", {0x15}, false, true, {"HID Control SENT - Control     code:Virtual Cable Unplug"}},
    {"zero length interrupt", {}, true, false, {"RECV Zero length Data    HID packet"}},
    {"set report output",
     {0x52, 0x01, 0xAB},
     false,
     true,
     {"HID Control SENT - SetReport   type:Output    01 ab "}},
    {"set report shows 16 bytes",
     {0x52, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
     false,
     true,
     {"HID Control SENT - SetReport   type:Output    00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f "}},
    {"set report unknown type",
     {0x57, 0x01},
     false,
     true,
     {"HID Control SENT - SetReport   type:??Unknown 01 "}},
    {"set idle", {0x90, 0x20}, false, true, {"HID Control SENT - SetIdle     Rate:32"}},
    {"get idle without rate", {0x80}, false, true, {"HID Control SENT - GetIdle     "}},
    {"get protocol", {0x60}, false, true, {"HID Control SENT - GetProtocol "}},
    {"data continuation", {0xB1, 0x09}, true, false, {"HID Data    RECV - DataC       type:Input     09 "}},
    {"reserved type", {0xE0}, true, true, {"HID Control RECV - Unknown     "}},
};

TEST(HidDisp, Table) {
    DispLogCapture cap;
    for (const auto& c : kHid) {
        cap.clear();
        // The zero-length case passes an empty vector, whose data() may be null, so the decoder
        // has just the length to tell it that nothing is there.
        disp_hid_frame(c.pkt.data(), (uint16_t)c.pkt.size(), c.received, c.ctrl);
        EXPECT_EQ(cap.lines, c.want) << c.name;
    }
    EXPECT_EQ(cap.bad_prefix, 0);
}

TEST(HidDisp, EntryPointReadsThePayloadAtItsOffset) {
    DispLogCapture cap;
    alignas(BT_HDR) uint8_t buf[sizeof(BT_HDR) + 8] = {};
    BT_HDR* h = (BT_HDR*)buf;
    // The offset counts from the end of the header, so the payload byte goes to sizeof(BT_HDR) +
    // 3. The bytes before it stay zero, so a decoder that ignored the offset would not find the
    // 0x71.
    h->offset = 3;
    h->len = 1;
    buf[sizeof(BT_HDR) + 3] = 0x71;
    RPC_DispHidFrame(h, FALSE, 1);
    ASSERT_EQ(cap.lines.size(), 1u);
    EXPECT_EQ(cap.lines[0], "HID Control SENT - SetProtocol type:Report");
}

// The same transactions as tshark reads them on the HID channels.
TEST(HidDisp, TsharkAgrees) {
    SnoopBuilder s;
    // A frame carries the channel ID of the end that receives it, so each channel has a local ID
    // for received packets and a remote one for sent packets.
    const uint16_t ctl_local = 0x0040, ctl_remote = 0x0050, int_local = 0x0041, int_remote = 0x0051;
    // The channels have to be opened in the capture first: tshark learns from the PSM, 0x0011 for
    // control and 0x0013 for interrupt, that these dynamic IDs carry HID.
    s.open_channel(0x0011, ctl_local, ctl_remote);
    s.open_channel(0x0013, int_local, int_remote);
    struct Row {
        Bytes pkt;
        bool received, ctrl;
        const char* line;
        // tshark: transaction type, report type, report id, buffer size, protocol,
        // result code, control operation, idle rate
        std::vector<std::string> fields;
    };
    // Each row must print exactly one line. The two readings can differ in form: the buffer size
    // bytes 0x40 0x00 are 64 in the decoder's line and 0x0040 from tshark, while the idle rate
    // 0x20 is 32 in both.
    const Row rows[] = {
        {{0x71},
         false,
         true,
         "HID Control SENT - SetProtocol type:Report",
         {"0x07", "", "", "", "0x01", "", "", ""}},
        {{0x00},
         true,
         true,
         "HID Control RECV - Handshake   Result:Success",
         {"0x00", "", "", "", "", "0x00", "", ""}},
        {{0x49, 0x05, 0x40, 0x00},
         false,
         true,
         "HID Control SENT - GetReport   buf size follows report ID type:Input     Report ID:5 BuffSize:64",
         {"0x04", "0x01", "0x05", "0x0040", "", "", "", ""}},
        {{0x15},
         false,
         true,
         "HID Control SENT - Control     code:Virtual Cable Unplug",
         {"0x01", "", "", "", "", "", "0x05", ""}},
        {{0x90, 0x20},
         false,
         true,
         "HID Control SENT - SetIdle     Rate:32",
         {"0x09", "", "", "", "", "", "", "32"}},
    };
    DispLogCapture cap;
    for (const auto& r : rows) {
        cap.clear();
        disp_hid_frame(r.pkt.data(), (uint16_t)r.pkt.size(), r.received, r.ctrl);
        ASSERT_EQ(cap.lines.size(), 1u);
        EXPECT_EQ(cap.lines[0], r.line);
        // A sent SetProtocol goes out with 0x0050 and a received Handshake arrives with 0x0040.
        uint16_t cid = r.received ? (r.ctrl ? ctl_local : int_local) : (r.ctrl ? ctl_remote : int_remote);
        s.add(cid, r.pkt, r.received);
    }
    std::string path = s.write("hiddisp");
    auto got = tshark_fields(
        path, "bthid",
        {"bthid.transaction_type", "bthid.parameter.report_type", "bthid.report_id", "bthid.buffer_size",
         "bthid.protocol", "bthid.result_code", "bthid.control_operation", "bthid.idle_rate"});
    // The counts must match before the loop, because it finds each row by the position of its
    // tshark frame.
    ASSERT_EQ(got.size(), sizeof rows / sizeof rows[0]) << "tshark did not dissect HID";
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], rows[i].fields) << "frame " << i;
}

struct TcsCase {
    const char* name;
    Bytes msg;
    Lines want;
};

TEST(TcsDisp, Table) {
    // Element 0x01 has length 24: two bytes of entry number, six of address and sixteen of key.
    // With the message type, element code and length byte in front the message is 27 bytes long.
    // The number is high byte first, so 0x12 0x34 is 4660.
    Bytes cfg = {0x40, 0x01, 24, 0x12, 0x34, 1, 2, 3, 4, 5, 6};
    // The key bytes are not zero, so a key printed in clear would differ from the expected
    // asterisks.
    for (int i = 0; i < 16; ++i) cfg.push_back((uint8_t)(0xA0 + i));
    // After the message type come the elements. In the first case 0xC0 takes one value byte
    // without a length, while 0x05 gives length 3 and covers 0x81 0x31 0x32. In the second the
    // length is 9 but two bytes are left, so the decoder is expected to print those and then warn.
    const TcsCase cases[] = {
        {"setup with call class and called number",
         {0x05, 0xC0, 0x01, 0x05, 0x03, 0x81, 0x31, 0x32},
         {"TCS SENT Msg  Name: SETUP (0x05)  Len: 8", F("IE", "Call Class (0xc0)"),
          F("Class Value", "1 (0x01)"), F("IE", "Called Number (0x05)  Len: 3"), F("Type/Plan", "129 (0x81)"),
          F("Number", "31 32 ")}},
        {"element longer than the message",
         {0x05, 0x05, 0x09, 0x81, 0x31},
         {"TCS SENT Msg  Name: SETUP (0x05)  Len: 5", F("IE", "Called Number (0x05)  Len: 9"),
          F("Type/Plan", "129 (0x81)"), F("Number", "31 "), "TCS - warning - bad len"}},
        {"length byte missing",
         {0x00, 0x04},
         {"TCS SENT Msg  Name: ALERTING (0x00)  Len: 2", "TCS - warning - bad len"}},
        {"clock offset and cid carry no length",
         {0x40, 0x00, 0x12, 0x34, 0x03, 0x00, 0x41},
         {"TCS SENT Msg  Name: CL_INFO (0x40)  Len: 7", F("IE", "Clock Offset (0x00)"),
          F("Offset Value", "4660 (0x1234)"), F("IE", "Destination CID (0x03)"),
          F("CID Value", "65 (0x0041)")}},
        {"cut clock offset",
         {0x40, 0x00, 0x12},
         {"TCS SENT Msg  Name: CL_INFO (0x40)  Len: 3", F("IE", "Clock Offset (0x00)"),
          "TCS - warning - bad len"}},
        {"configuration data key masked",
         cfg,
         {"TCS SENT Msg  Name: CL_INFO (0x40)  Len: 27", F("IE", "Configuration Data (0x01) Len: 24"),
          F("Entry 1 Number", "4660 (0x1234)"), F("Entry 1 Address", "01 02 03 04 05 06 "),
          F("Entry 1 Key", "** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ** ")}},
        {"bearer capability length warning",
         {0x05, 0x02, 0x02, 0x01, 0x07},
         {"TCS SENT Msg  Name: SETUP (0x05)  Len: 5", F("IE", "Bearer Capability (0x02) Len: 2"),
          F("Link Type", "1 (0x01)"), "TCS - warning - bearer cap type: 1 exp len: 23  actual: 1",
          F("Contents", "07 ")}},
        {"send complete, unknown single and double byte elements",
         {0x0A, 0xA1, 0x90, 0xC9, 0x05},
         {"TCS SENT Msg  Name: INFORMATION (0x0a)  Len: 5", F("IE", "Send Complete (0xa1)"),
          F("IE", "???? Unknown ????  (0x90)  Len: 0"), F("IE", "???? Unknown ????  (0xc9)  Len: 1"),
          F("Contents", "05 ")}},
        {"calling number and company specific",
         {0x33, 0x04, 0x03, 0x01, 0x02, 0x39, 0x07, 0x02, 0x0A, 0x0B},
         {"TCS SENT Msg  Name: ?? Unknown ?? (0x33)  Len: 10", F("IE", "Calling Number (0x04)  Len: 3"),
          F("Type/Plan", "1 (0x01)"), F("Presentation", "2 (0x02)"), F("Number", "39 "),
          F("IE", "Company Specific (0x07)  Len: 2"), F("ID 1", "10 (0x0a)"), F("ID 2", "11 (0x0b)")}},
        {"empty message", {}, {"TCS - warning - bad len"}},
    };
    DispLogCapture cap;
    for (const auto& c : cases) {
        cap.clear();
        disp_tcs_msg(c.msg.data(), (uint16_t)c.msg.size(), 0);
        EXPECT_EQ(cap.lines, c.want) << c.name;
    }
    cap.clear();
    Bytes rel = {0x08, 0xC1, 0x10};
    disp_tcs_msg(rel.data(), 3, 1);
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ(cap.lines, (Lines{"TCS RECV Msg  Name: RELEASE (0x08)  Len: 3", F("IE", "Cause (0xc1)"),
                                F("Cause Value", "16 (0x10)")}));
}

TEST(TcsDisp, DecodeMaskBitGatesTheDecoder) {
    DispLogCapture cap;
    uint32_t keep = ScrProtocolTraceFlag;
    ScrProtocolTraceFlag &= ~0x020u;
    // In the table a message that starts with 0x05 prints a SETUP line, so an empty list here
    // shows the effect of the mask.
    Bytes m = {0x05};
    disp_tcs_msg(m.data(), 1, 0);
    // The flag goes back before the check, so later tests decode again whatever the outcome.
    ScrProtocolTraceFlag = keep;
    EXPECT_TRUE(cap.lines.empty());
}
}  // namespace
