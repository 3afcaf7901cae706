// L2CAP signalling lines for a table of commands built to the L2CAP layout; the same
// packets in a capture are read back by tshark.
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

// Builds L2CAP signalling packets byte by byte, runs them through disp_l2c_cmd and compares the
// captured lines with expected text. cmd makes one command, cat joins commands and sig wraps them
// in an ACL packet; run decodes the packet under a fresh capture and returns its lines. F, W, SENT
// and RECV repeat the decoder's formats, so a format changed there has to be changed here too. The
// last test also writes its packets to a capture file and compares tshark's reading of them with
// the fields of each row.
std::string F(const char* label, const std::string& value) {
    char b[600];
    snprintf(b, sizeof b, "%40s : %s", label, value.c_str());
    return b;
}
// Counterpart of wide in the decoder: the width has to be the one the decoder uses for that line,
// since it sets the number of blanks in front.
std::string W(int width, const std::string& text) {
    char b[600];
    snprintf(b, sizeof b, "%*s", width, text.c_str());
    return b;
}
// The sent and received header lines differ in punctuation and capitals, ID and len here against
// ID: and Len: in RECV, so they cannot share one format.
std::string SENT(const char* name, int code, int id, int len) {
    char b[300];
    snprintf(b, sizeof b, "L2CAP SENT Command.  Name: %s (0x%02x) ID 0x%02x, len %d", name, code, id, len);
    return b;
}
std::string RECV(const char* name, int code, int id, int len) {
    char b[300];
    snprintf(b, sizeof b, "L2CAP RECV Command.  Name: %s (0x%02x) ID: 0x%02x, Len: %d", name, code, id, len);
    return b;
}
const std::string CH1 = F("Channel ID", "01");
const char* kLen = "ERROR - parameter length wrong for the command op_code";

// One signalling command: code, identifier, length (of data), data.
Bytes cmd(uint8_t code, uint8_t id, const Bytes& data, int len = -1) {
    // A negative len means the true data size. An explicit one lets the command state a false
    // length: cmd(5, 9, {}, 500) gives 05 09 F4 01 with no data behind it.
    int l = len < 0 ? (int)data.size() : len;
    Bytes b = {code, id, (uint8_t)l, (uint8_t)(l >> 8)};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Case {
    const char* name;
    Bytes acl;
    bool received;
    Lines want;
};

// Each call has its own capture, so lines from an earlier packet cannot mix in, and the list is
// copied out before the capture goes.
Lines run(const Bytes& acl, bool received) {
    DispLogCapture cap;
    disp_l2c_cmd(acl.data(), (uint16_t)acl.size(), received);
    EXPECT_EQ(cap.bad_prefix, 0);
    return cap.lines;
}

// The defaults are what the decoder accepts in both directions: boundary flag 2 and channel 1.
// Cases that test the filters pass other values.
Bytes sig(const Bytes& cmds, uint8_t pb = 2, uint16_t cid = 1) {
    return SnoopBuilder::acl(1, pb, cid, cmds);
}

TEST(L2cDisp, Table) {
    // Forty bytes are more than one output line holds: they are expected as rows of 16, 16 and 8,
    // with 0 as the label of the later rows.
    Bytes echo40;
    for (int i = 0; i < 40; ++i) echo40.push_back((uint8_t)i);
    Bytes lying = sig(cmd(2, 1, {0x01, 0x00, 0x40, 0x00}));
    // Byte 4 is the low byte of the L2CAP length. The true value is 8, so 20 claims twelve bytes
    // that are not there, and the decoder must stop at the packet's end.
    lying[4] = 20;  // L2CAP length beyond the packet
    // The response states 500 bytes and has none; the echo request behind it shows that decoding
    // goes on right after the skipped header.
    Bytes cfg_rsp_long = sig(cat(cmd(5, 9, {}, 500), cmd(8, 2, {0xAA})));
    // In the unknown-code case the decoder consumes just the four header bytes, so the data 01 02
    // 03 and the extra 06 are read as a Command Reject with identifier 2 and length 0x0603. In the
    // disconnection case the stated length is 2, but both IDs are expected because the decoder
    // follows the command's layout.
    const Case cases[] = {
        {"received first-flush boundary 0 prints nothing", sig(cmd(2, 1, {1, 0, 0x40, 0}), 0), true, {}},
        {"received continuation prints nothing", sig(cmd(2, 1, {1, 0, 0x40, 0}), 1), true, {}},
        {"sent with flag 0 is decoded",
         sig(cmd(2, 1, {0x01, 0x00, 0x40, 0x00}), 0),
         false,
         {SENT("L2C Connection Request", 2, 1, 4), CH1, F("PSM", "0x1"), F("Source CID", "0x40"), "--"}},
        {"other channel prints nothing", sig(cmd(2, 1, {1, 0, 0x40, 0}), 2, 0x0040), false, {}},
        {"zero L2CAP length", sig({}), false, {"--"}},
        {"connection response received",
         sig(cmd(3, 7, {0x41, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00})),
         true,
         {RECV("L2C Connection Response", 3, 7, 8), CH1, F("Destination CID", "0x41"),
          F("Source CID", "0x40"), F("Result", "0x0"), F("Status", "0x0"), "--"}},
        {"command reject reason 1",
         sig(cmd(1, 3, {0x01, 0x00, 0x30, 0x00})),
         true,
         {RECV("L2C Command Reject", 1, 3, 4), CH1, F("Reason", "Signalling MTU exceeded (0x0001)"),
          F("Max Signalling MTU", "48"), "--"}},
        {"command reject unknown reason consumes two bytes",
         sig(cmd(1, 3, {0x07, 0x00})),
         true,
         {RECV("L2C Command Reject", 1, 3, 2), CH1, F("reason", "?? Unknown ?? (07)"), "--"}},
        // 0xB8 has bits 3, 4, 5 and 7
        {"information response ext features",
         sig(cmd(11, 4, {0x02, 0x00, 0x00, 0x00, 0xB8, 0x00, 0x00, 0x00})),
         true,
         {RECV("L2C Information Response", 11, 4, 8), CH1, F("InfoType", "Ext Features"), F("Result", "0x0"),
          W(43, "Supported : "), W(71, "Enhanced Retransmission Mode"), W(57, "Streaming Mode"),
          W(70, "No-FCS-Check Flag Supported"), W(57, "Fixed Channels"), "--"}},
        {"information response fixed channels",
         sig(cmd(11, 5, {0x03, 0x00, 0x00, 0x00, 0x0A, 0, 0, 0, 0, 0, 0, 0})),
         true,
         {RECV("L2C Information Response", 11, 5, 12), CH1, F("InfoType", "Fixed Channels"),
          F("Result", "0x0"), W(83, "L2CAP Signaling Channel      (Supported)"),
          W(85, "Connectionless reception     (Unsupported)"),
          W(83, "AMP Manager Protocol Channel (Supported)"), W(85, "ATT Protocol Channel (Unsupported)"),
          W(85, "ULP Signalling Channel (Unsupported)"), W(85, "SMP Channel (Unsupported)"), "--"}},
        {"information request",
         sig(cmd(10, 6, {0x02, 0x00})),
         false,
         {SENT("L2C Information Request", 10, 6, 2), CH1, F("InfoType", "Ext Features"), "--"}},
        {"config request with MTU, hinted MTU and FCR",
         sig(cmd(4, 8, {0x40, 0x00, 0x00, 0x00, 0x01, 0x02, 0xA0, 0x02, 0x81, 0x02, 0x30, 0x00,
                        0x04, 0x09, 0x03, 0x0A, 0x03, 0xD0, 0x07, 0xE0, 0x2E, 0xF0, 0x03})),
         false,
         {SENT("L2C Configuration Request", 4, 8, 23), CH1, F("Destination CID", "64 (0x0040)"),
          F("Flags (last request)", "0x0000"), W(57, "Option MTU :   672 (0x02a0)"),
          F("Option (hint) MTU", "30 00 "), W(43, "Option FCR : "), W(52, "Mode             3(eRTM)"),
          W(52, "Tx Win Size     10"), W(52, "Max Transmit     3"), W(52, "Rtrans t-out  2000"),
          W(52, "Mon t-out    12000"), W(52, "MPS           1008"), "--"}},
        {"config response with FCS",
         sig(cmd(5, 8, {0x40, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x01, 0x01})),
         true,
         {RECV("L2C Configuration Response", 5, 8, 9), CH1, F("Source CID", "64 (0x0040)"),
          F("Flags (not last response)", "0x0001"), F("Result", "0 (0x0000)"),
          W(61, "Option FCS :     1 (Use FCS)"), "--"}},
        {"config response longer than the packet is skipped",
         cfg_rsp_long,
         false,
         {SENT("L2C Configuration Response", 5, 9, 500), CH1, SENT("L2C Echo Request", 8, 2, 1), CH1,
          F("Data", "aa "), "--"}},
        {"echo request of 40 bytes",
         sig(cmd(8, 2, echo40)),
         false,
         {SENT("L2C Echo Request", 8, 2, 40), CH1,
          F("Data", "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f "),
          F("0", "10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f "), F("0", "20 21 22 23 24 25 26 27 "),
          "--"}},
        {"unknown code suppresses the length error",
         sig(cat(cmd(0x20, 1, {1, 2, 3}), Bytes{0x06})),
         false,
         {SENT("??? Unknown event ???", 0x20, 1, 3), CH1,
          "Error - Unknown L2CAP command: 32 [0x20] Length: 3", SENT("L2C Command Reject", 0x01, 2, 0x0603),
          CH1, "--"}},
        {"length shorter than the fields",
         sig(cmd(6, 1, {0x40, 0x00, 0x41, 0x00}, 2)),
         false,
         {SENT("L2C Disconnection Request", 6, 1, 2), CH1, F("Destination CID", "0x40"),
          F("Source CID", "0x41"), "--"}},
        {"fields past the payload end the packet",
         sig(cmd(3, 1, {0x41, 0x00, 0x40})),
         true,
         {RECV("L2C Connection Response", 3, 1, 3), CH1, F("Destination CID", "0x41"), kLen, "--"}},
        {"L2CAP length beyond the buffer is cut to it",
         lying,
         false,
         {SENT("L2C Connection Request", 2, 1, 4), CH1, F("PSM", "0x1"), F("Source CID", "0x40"), "--"}},
        {"two commands and a truncated header",
         sig(cat(cat(cmd(7, 1, {0x40, 0, 0x41, 0}), cmd(19, 2, {0, 0})), Bytes{0x02, 0x03})),
         true,
         {RECV("L2C Disconnection Response", 7, 1, 4), CH1, F("Destination CID", "0x40"),
          F("Source CID", "0x41"), RECV("L2C Connection Parameter Update Response", 19, 2, 2),
          F("Channel ID", "01"), F("Status", "0x0"), kLen, "--"}},
        {"LE signalling channel",
         sig(cmd(18, 1, {6, 0, 12, 0, 0, 0, 0x2C, 0x01}), 2, 5),
         true,
         {RECV("L2C Connection Parameter Update Request", 18, 1, 8), F("Channel ID", "05"),
          F("Interval Min", "0x6"), F("Interval Max", "0xc"), F("Latency", "0x0"), F("Timeout", "0x12c"),
          "--"}},
        {"create and move channel",
         sig(cat(cmd(12, 1, {0x19, 0, 0x40, 0, 1}), cmd(14, 2, {0x40, 0, 1}))),
         false,
         {SENT("L2C Create Channel Request", 12, 1, 5), CH1, F("PSM", "0x19"), F("Source CID", "0x40"),
          F("Controller ID", "1 (0x01)"), SENT("L2C Move Channel Request", 14, 2, 3), CH1,
          F("Destination CID", "0x40"), F("Controller ID", "1 (0x01)"), "--"}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.acl, c.received), c.want) << c.name;
}

TEST(L2cDisp, QosAndEfsOptionsAndDecodeMask) {
    // Option 0x03 has 22 value bytes: flags 0, service type 1 and five 32-bit numbers. With 4
    // bytes for the CID and flags and 2 for the option header the command length is 28.
    Bytes qos = {0x40, 0, 0, 0, 0x03, 22, 0, 1};
    // The numbers run from 1 to 5, low byte first, so two swapped fields would show up in the
    // lines.
    for (int i = 0; i < 5; ++i) qos.insert(qos.end(), {(uint8_t)(i + 1), 0, 0, 0});
    Lines got = run(sig(cmd(4, 1, qos)), false);
    Lines want = {SENT("L2C Configuration Request", 4, 1, 28),
                  CH1,
                  F("Destination CID", "64 (0x0040)"),
                  F("Flags (last request)", "0x0000"),
                  W(43, "Option QoS : "),
                  W(52, "Flags               0"),
                  W(52, "Service Type        1"),
                  W(52, "Token Rate          1"),
                  W(52, "Token Bucket        2"),
                  W(52, "Peak Bandwidth      3"),
                  W(52, "Latency             4"),
                  W(52, "Delay Variation     5"),
                  "--"};
    EXPECT_EQ(got, want);

    // The 16 value bytes are two single bytes, a 16-bit SDU size and three 32-bit values, which
    // makes 4 + 2 + 16 = 22 in all. The size bytes 00 01 must read as 0x0100, low byte first.
    Bytes efs = {0x40, 0, 0, 0, 0x06, 16, 1, 1, 0x00, 0x01, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
    got = run(sig(cmd(4, 1, efs)), false);
    want = {SENT("L2C Configuration Request", 4, 1, 22),
            CH1,
            F("Destination CID", "64 (0x0040)"),
            F("Flags (last request)", "0x0000"),
            W(43, "Option EFS : "),
            W(55, "Identifier              1"),
            W(55, "Service Type            1"),
            W(55, "Maximum SDU        0x0100"),
            W(55, "SDU Inter-Arr  0x00000001"),
            W(55, "Access Latency 0x00000002"),
            W(55, "Flush Timeout  0x00000003"),
            "--"};
    EXPECT_EQ(got, want);

    uint32_t keep = ScrProtocolTraceFlag;
    // Clears the bit that the decoder tests first; the command used here prints five lines in the
    // table above when the bit is set.
    ScrProtocolTraceFlag &= ~0x004u;
    got = run(sig(cmd(2, 1, {1, 0, 0x40, 0})), false);
    // Restored before the check, since the flag is global and other tests need it.
    ScrProtocolTraceFlag = keep;
    EXPECT_TRUE(got.empty());
}

// Every command of a capture as tshark reads it: code, identifier, length and the
// channel fields, against the values the decoder printed.
TEST(L2cDisp, TsharkAgrees) {
    struct Row {
        Bytes cmd;
        bool received;
        std::vector<std::string> fields;  // code, ident, length, psm, scid, dcid, info type
    };
    // The order matters: the request and response open the channel with PSM 0x0003, which is how
    // tshark can name that PSM in the later disconnection, whose own data holds the two channel
    // IDs alone. The information pair shares identifier 10, as a response repeats the identifier
    // of its request.
    const Row rows[] = {
        {cmd(2, 1, {0x03, 0x00, 0x40, 0x00}), false, {"0x02", "0x01", "4", "0x0003", "0x0040", "", ""}},
        {cmd(3, 1, {0x41, 0x00, 0x40, 0x00, 0, 0, 0, 0}),
         true,
         {"0x03", "0x01", "8", "", "0x0040", "0x0041", ""}},
        // tshark names the PSM of the channel being closed
        {cmd(6, 9, {0x41, 0x00, 0x40, 0x00}), false, {"0x06", "0x09", "4", "0x0003", "0x0040", "0x0041", ""}},
        {cmd(10, 10, {0x02, 0x00}), false, {"0x0a", "0x0a", "2", "", "", "", "0x0002"}},
        {cmd(11, 10, {0x02, 0x00, 0x00, 0x00, 0xB8, 0, 0, 0}),
         true,
         {"0x0b", "0x0a", "8", "", "", "", "0x0002"}},
    };
    SnoopBuilder s;
    for (const auto& r : rows) {
        Bytes a = sig(r.cmd);
        Lines lines = run(a, r.received);
        ASSERT_GE(lines.size(), 2u);
        // the header line carries code, identifier and length as the decoder read them
        char code[8], id[8];
        // The decoder writes the code in brackets and the identifier with a comma behind it in
        // both directions, so these fragments fit sent and received header lines alike.
        snprintf(code, sizeof code, "(0x%02x)", r.cmd[0]);
        snprintf(id, sizeof id, "0x%02x,", r.cmd[1]);
        EXPECT_NE(lines[0].find(code), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(id), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(std::to_string(r.cmd[2] | r.cmd[3] << 8)), std::string::npos) << lines[0];
        // The same bytes that were decoded go into the capture, in row order, because frames and
        // rows are matched by index.
        s.add_acl(a, r.received);
    }
    std::string path = s.write("l2cdisp");
    auto got = tshark_fields(path, "btl2cap.cid == 1",
                             {"btl2cap.cmd_code", "btl2cap.cmd_ident", "btl2cap.cmd_length", "btl2cap.psm",
                              "btl2cap.scid", "btl2cap.dcid", "btl2cap.info_type"});
    // A differing count ends the test before the loop, which would otherwise index rows by a frame
    // number that has no row.
    ASSERT_EQ(got.size(), sizeof rows / sizeof rows[0]);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], rows[i].fields) << "frame " << i;
}
}  // namespace
