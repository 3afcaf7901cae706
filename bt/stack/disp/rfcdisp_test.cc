// RFCOMM frame lines for frames built to the RFCOMM layout (FCS computed as TS 07.10
// does); the same frames on an RFCOMM channel are read back by tshark.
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

// Checks the lines disp_rfcomm_frame logs against text formatted here in the same layout. frame
// builds a frame with its FCS and mx wraps a multiplexer command in a UIH frame on DLCI 0; head,
// mxh and R give the expected header, command and dump lines, and run feeds a frame in and returns
// what was logged. A table covers good and damaged frames, a second test the limit on long dumps,
// and the last one compares header values with what tshark reads from a snoop file.
uint8_t fcs(const uint8_t* p, int n) {
    uint8_t crc = 0xFF;
    for (int i = 0; i < n; ++i) {
        crc ^= p[i];
        // Bits are taken low end first, so the polynomial appears in its reversed form 0xE0 and
        // the register shifts right.
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (uint8_t)((crc >> 1) ^ 0xE0) : (uint8_t)(crc >> 1);
    }
    return (uint8_t)~crc;
}

// A frame: address from dlci and C/R, control with P/F, length octet(s), credit, info, FCS.
Bytes frame(int dlci, int cr, uint8_t type, int pf, const Bytes& info, int credit = -1) {
    // DLCI 4 with C/R 1 gives the address 0x13, and UIH with P/F set gives the control octet 0xEF
    // | 0x10 = 0xFF.
    Bytes b = {(uint8_t)(dlci << 2 | cr << 1 | 1), (uint8_t)(type | pf << 4)};
    size_t n = info.size();
    // A set bit 0 marks the last length octet, so 3 is sent as 07. From 128 on bit 0 is clear and
    // a second octet holds the upper bits: 1017 is sent as F2 07.
    if (n < 128) {
        b.push_back((uint8_t)(n << 1 | 1));
    } else {
        b.push_back((uint8_t)(n << 1));
        b.push_back((uint8_t)(n >> 7));
    }
    // UIH frames check address and control only
    uint8_t f = fcs(b.data(), type == 0xEF ? 2 : (int)b.size());
    // Added after length and FCS are worked out, because neither of them covers the credit octet.
    if (credit >= 0) b.push_back((uint8_t)credit);
    b.insert(b.end(), info.begin(), info.end());
    b.push_back(f);
    return b;
}
// A multiplexer command on DLCI 0: type with EA and C/R, length, values.
Bytes mx(uint8_t type, int cr, const Bytes& v) {
    // MSC with C/R 1 becomes 0xE3, and two values give the length octet 0x05. The single length
    // octet limits v to 127 bytes.
    Bytes b = {(uint8_t)(type | cr << 1 | 1), (uint8_t)(v.size() << 1 | 1)};
    b.insert(b.end(), v.begin(), v.end());
    return frame(0, 1, 0xEF, 0, b);
}

// With no credit the line still ends in a space, as the decoder prints an empty credit text after
// it.
std::string head(bool rcvd, const char* type, int dlci, int cr, int pf, int len, const char* credit = "") {
    char b[200];
    snprintf(b, sizeof b, "%s    - %6s dlci:%2d [d:%d, scn:%2d] cr:%d pf:%d len:%d %s",
             rcvd ? "RFCOMM RECV" : "RFCOMM SENT", type, dlci, dlci & 1, dlci >> 1, cr, pf, len, credit);
    return b;
}
// len is the information length of the whole frame, so an MSC with two value octets shows 4.
std::string mxh(const char* name, int dlci, int cr, int pf, int len) {
    char b[200];
    snprintf(b, sizeof b, "       Mx Ctrl - %6s dlci:%2d [d:%d, scn:%2d] cr:%d pf:%d len:%d", name, dlci,
             dlci & 1, (dlci >> 1) & 0x1F, cr, pf, len);
    return b;
}
const std::string kDumpCols = "      00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ";
std::string R(std::string hex, const std::string& text) {
    // Six columns of offset and 16 * 3 of hex make 54, so padding to that width puts the text in
    // its column on a short row.
    hex.resize(54, ' ');
    return hex + text;
}

Lines run(const Bytes& f, bool rcvd) {
    DispLogCapture cap;
    disp_rfcomm_frame(f.data(), (uint16_t)f.size(), rcvd);
    EXPECT_EQ(cap.bad_prefix, 0);
    return cap.lines;
}

struct Case {
    const char* name;
    Bytes f;
    bool rcvd;
    Lines want;
};

TEST(RfcDisp, Table) {
    Bytes bad_len = frame(4, 1, 0xEF, 0, Bytes(8, 0x41));
    // Index 2 is the frame's length octet. It now claims 10 bytes where 8 are present.
    bad_len[2] = (10 << 1) | 1;
    Bytes bad_mx_len = mx(0xE0, 1, {0x13, 0x8D});
    // Index 4 is the command's own length octet, behind address, control, frame length and command
    // type. The outer length stays right, so the frame passes and the inner check alone fails with
    // 2 against 5.
    bad_mx_len[4] = (5 << 1) | 1;
    // In the case of the missing credit byte, 0F FF FF is UIH on DLCI 3 with P/F set: no octet
    // follows the header, so the line reports 3 - 3 - 1 - 1 = -2 against 0xFF >> 1 = 127.
    const Case cases[] = {
        {"SABME on DLCI 0", frame(0, 1, 0x2F, 1, {}), true, {head(true, "SABME", 0, 1, 1, 0)}},
        {"UA on DLCI 2", frame(2, 0, 0x63, 1, {}), false, {head(false, "UA", 2, 0, 1, 0)}},
        {"UIH data with credit",
         frame(4, 1, 0xEF, 1, {'a', 'b', 'c'}, 7),
         false,
         {head(false, "UIH", 4, 1, 1, 3, "credit:7"), kDumpCols, R("0000: 61 62 63 ", "abc")}},
        {"address without EA", Bytes{0x02, 0x3F, 0x01, 0x00}, true, {"EA in Address must be set to 1"}},
        {"length octet says more than present",
         bad_len,
         true,
         {"Received data length(8) is not matched length indicator(10)"}},
        {"MSC signals 0x8D",
         mx(0xE0, 1, {0x13, 0x8D}),
         false,
         {head(false, "UIH", 0, 1, 0, 4), mxh("MSC", 4, 1, 0, 4),
          "       Signals -    EA:1 FC:0 RTC:1 RTR:1 IC:0 DV:1"}},
        {"MSC with a lying length",
         bad_mx_len,
         false,
         {head(false, "UIH", 0, 1, 0, 4), "Received data length(2) is not matched 2nd length indicator(5)"}},
        {"PN",
         mx(0x80, 1, {0x08, 0xF0, 0x07, 0x00, 0x7F, 0x02, 0x00, 0x07}),
         false,
         {head(false, "UIH", 0, 1, 0, 10), mxh("PN", 8, 1, 0, 10), "   DLCI Bits (D) - 0x08",
          "  Frame Type (I) - Use UIH frames, 0x0", " Conv Layer (CL) - 15", "    Priority (P) - 7",
          "   Ack Timer (T) - 0", "  Max Frame (N1) - 639", "  Num xmits (N2) - 0", "    Win Size (K) - 7"}},
        {"PN short of its values",
         mx(0x80, 1, {0x08, 0xF0}),
         false,
         {head(false, "UIH", 0, 1, 0, 4), mxh("PN", 8, 1, 0, 4)}},
        {"RPN 115200 8 bits odd parity",
         mx(0x90, 1, {0x13, 0x07, 0x0B, 0x05, 0x11, 0x13, 0x03, 0x21}),
         true,
         {head(true, "UIH", 0, 1, 0, 10), mxh("RPN", 4, 1, 0, 10),
          "     B D S P T - 115200, 8 bits, 1 stop bit, parity, odd",
          "           FLC - XON/XOFF on input, RTR on input, ", "     XON, XOFF - 0x11, 0x13",
          "            PM - bit rate, data bits, XON/XOFF on input, RTC on output, "}},
        {"RPN request", mx(0x90, 1, {0x13}), false, {head(false, "UIH", 0, 1, 0, 3), mxh("RPN", 4, 1, 0, 3)}},
        {"RLS parity and overrun bits",
         mx(0x50, 0, {0x13, 0x05}),
         true,
         {head(true, "UIH", 0, 1, 0, 4), mxh("RLS", 4, 0, 0, 4), "       Line err(s) -  Parity, ",
          "                      (L1: 1, L2: 0, L3: 1, L4: 0)", kDumpCols, R("0000: 05 ", ".")}},
        {"RLS no errors",
         mx(0x50, 0, {0x13, 0x00}),
         true,
         {head(true, "UIH", 0, 1, 0, 4), mxh("RLS", 4, 0, 0, 4), "       Line errs - NONE",
          "                      (L1: 0, L2: 0, L3: 0, L4: 0)", kDumpCols, R("0000: 00 ", ".")}},
        {"TEST",
         mx(0x20, 1, {'h', 'i'}),
         false,
         {head(false, "UIH", 0, 1, 0, 4), "       Mx Ctrl -   TEST         cr:1 pf:0 len:4", kDumpCols,
          R("0000: 68 69 ", "hi")}},
        {"FCON",
         mx(0xA0, 1, {}),
         false,
         {head(false, "UIH", 0, 1, 0, 2), "       Mx Ctrl -   FCON         cr:1 pf:0 len:2"}},
        {"type octet without EA",
         frame(0, 1, 0xEF, 0, {0xE2, 0x05, 0x13, 0x8D}),
         false,
         {head(false, "UIH", 0, 1, 0, 4), "Unexpected subsequent type field octet:0x05"}},
        {"two length octets without EA",
         frame(0, 1, 0xEF, 0, {0xE3, 0x04, 0x02, 0x55}),
         false,
         {head(false, "UIH", 0, 1, 0, 4), "Unexpected 2nd subsequent length field octet:0x55"}},
        {"credit byte missing",
         Bytes{0x0F, 0xFF, 0xFF},
         true,
         {"Received data length(-2) is not matched length indicator(127)"}},
        {"frame too short for its header",
         Bytes{0x03, 0x3F},
         true,
         {"Received data length(-2) is not matched length indicator(0)"}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.f, c.rcvd), c.want) << c.name;
}

TEST(RfcDisp, LongDataDumpsSixtyFourBytes) {
    // 1018 is the first length past the limit: 64 bytes make four rows of 16. One byte less is
    // dumped whole, and 1017 bytes need 64 rows, the last one partly filled.
    Lines got = run(frame(4, 1, 0xEF, 0, Bytes(1018, 0x30)), true);
    EXPECT_EQ(got.size(), 1u + 1u + 4u);  // header, column line, 64 bytes
    got = run(frame(4, 1, 0xEF, 0, Bytes(1017, 0x30)), true);
    EXPECT_EQ(got.size(), 1u + 1u + 64u);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], head(true, "UIH", 4, 1, 0, 1017));
}

TEST(RfcDisp, TsharkAgrees) {
    struct Row {
        Bytes f;
        bool rcvd;
        std::vector<std::string> want;  // dlci, cr, pf, len, frame type, credits, mcc cmd
    };
    // tshark gives the command type without its two low bits: 0x80 >> 2 is 0x20 for PN and 0xE0 >>
    // 2 is 0x38 for MSC. The frame with a credit has length 3, its data alone.
    const Row rows[] = {
        {frame(0, 1, 0x2F, 1, {}), false, {"0x00", "0x01", "0x01", "0", "0x2f", "", ""}},
        {frame(0, 1, 0x63, 1, {}), true, {"0x00", "0x01", "0x01", "0", "0x63", "", ""}},
        {mx(0x80, 1, {0x08, 0xF0, 0x07, 0x00, 0x7F, 0x02, 0x00, 0x07}),
         false,
         {"0x00", "0x01", "0x00", "10", "0xef", "", "0x20"}},
        {mx(0xE0, 1, {0x13, 0x8D}), true, {"0x00", "0x01", "0x00", "4", "0xef", "", "0x38"}},
        {frame(4, 1, 0xEF, 1, {'a', 'b', 'c'}, 7), false, {"0x04", "0x01", "0x01", "3", "0xef", "7", ""}},
    };
    SnoopBuilder s;
    const uint16_t local = 0x0040, remote = 0x0050;
    // PSM 0x0003 is the one assigned to RFCOMM, so tshark needs no decode-as option here.
    s.open_channel(0x0003, local, remote);
    for (const auto& r : rows) {
        Lines lines = run(r.f, r.rcvd);
        ASSERT_FALSE(lines.empty());
        // the decoder's header names the same DLCI, C/R, P/F and length
        char want[80];
        // Base 0 lets stoul read both the hex fields such as 0x04 and the decimal length.
        auto num = [&](int i) { return (int)std::stoul(r.want[i], nullptr, 0); };
        snprintf(want, sizeof want, "dlci:%2d", num(0));
        EXPECT_NE(lines[0].find(want), std::string::npos) << lines[0];
        snprintf(want, sizeof want, "cr:%d pf:%d len:%d", num(1), num(2), num(3));
        EXPECT_NE(lines[0].find(want), std::string::npos) << lines[0];
        if (!r.want[5].empty()) {
            EXPECT_NE(lines[0].find("credit:" + r.want[5]), std::string::npos);
        }
        s.add(r.rcvd ? local : remote, r.f, r.rcvd);
    }
    std::string path = s.write("rfcdisp");
    auto got = tshark_fields(path, "btrfcomm",
                             {"btrfcomm.dlci", "btrfcomm.cr", "btrfcomm.pf", "btrfcomm.len",
                              "btrfcomm.frame_type", "btrfcomm.credits", "btrfcomm.mcc.cmd"});
    // The loop indexes rows by i, so a different frame count has to stop the test first.
    ASSERT_EQ(got.size(), sizeof rows / sizeof rows[0]);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], rows[i].want) << "frame " << i;
}
}  // namespace
