// BNEP lines for frames built to the BNEP, Ethernet, IPv4, UDP, DHCP and ARP layouts; the
// same frames on a BNEP channel are read back by tshark.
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

// Builds BNEP frames byte by byte, feeds them to disp_bnep and compares the captured log lines
// with expected ones, text for text. F, U8 and U16 rebuild the printed layout of a line, while
// ipv4 and kArp supply payloads whose expected lines come from ip_lines and arp_lines, so a change
// to one side needs the same change to the other. Each frame goes through run, which owns the log
// capture for that call. The last test also puts its frames in a capture file and compares the
// fields tshark decodes with a table.
std::string F(const char* label, const std::string& value) {
    char b[300];
    snprintf(b, sizeof b, "%40s : %s", label, value.c_str());
    return b;
}
// Two hex digits are a minimum width, so 8 gives "8 (0x08)" and 30 gives "30 (0x1e)".
std::string U8(int v) {
    char b[32];
    snprintf(b, sizeof b, "%d (0x%02x)", v, v);
    return b;
}
std::string U16(int v) {
    char b[32];
    snprintf(b, sizeof b, "%d (0x%04x)", v, v);
    return b;
}
// The left operand is taken by value and extended, so chained sums leave shared constants such as
// kDst and kArp unchanged. A bare brace list cannot be an operand, which is why the frames spell
// out Bytes{...} for each piece.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
const Bytes kDst = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const Bytes kSrc = {0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB};
// 28 bytes: an 8-byte fixed part ending in opcode 1, then sender hardware and IP address, then
// target hardware and IP address. The sender hardware address repeats kSrc, and arp_lines spells
// out these same values.
const Bytes kArp = {0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB,
                    192,  168,  1,    2,    0,    0,    0,    0,    0,    0,    192,  168,  1,    1};
// IPv4 header (20 bytes) for a payload of n bytes with protocol proto.
Bytes ipv4(uint8_t proto, size_t n) {
    // The IPv4 total length counts its own header: 8 bytes of ICMP give 28, stored high byte first
    // as 0x00 0x1c.
    size_t total = 20 + n;
    return {0x45,
            0x00,
            (uint8_t)(total >> 8),
            (uint8_t)total,
            0x12,
            0x34,
            0x00,
            0x00,
            64,
            proto,
            0x00,
            0x00,
            10,
            0,
            0,
            1,
            10,
            0,
            0,
            2};
}

// The capture object must exist before disp_bnep is called, and its lines are copied out before it
// is destroyed. The prefix check is an EXPECT because gtest's ASSERT macros cannot be used in a
// function that returns a value.
Lines run(const Bytes& f, bool rcvd) {
    DispLogCapture cap;
    disp_bnep(f.data(), (uint16_t)f.size(), rcvd);
    EXPECT_EQ(cap.bad_prefix, 0);
    return cap.lines;
}
// Byte dumps put a space after each byte, the last one included, so the trailing space is part of
// the expected text.
const char* kAddrDst = "00 11 22 33 44 55 ";
const char* kAddrSrc = "66 77 88 99 aa bb ";

// Follows the field order of kArp. The test of a truncated ARP frame lists its shorter set of
// lines itself.
Lines arp_lines() {
    return {F("Hw Type", U16(1)),
            F("Protocol Type", U16(0x0800)),
            F("Hardware Addr Len", U8(6)),
            F("Protocol Addr Len", U8(4)),
            F("Op Code", "1 (ARP Request)"),
            F("Sender Hw Addr", kAddrSrc),
            F("Sender IP Addr", "192.168.1.2"),
            F("Target Hw Addr", "00 00 00 00 00 00 "),
            F("Target IP Addr", "192.168.1.1")};
}
// Apart from protocol and total, the values mirror the constants in ipv4. The total must include
// the 20 header bytes, so a frame built with ipv4(1, 8) is matched by ip_lines(1, "ICMP", 28).
Lines ip_lines(int proto, const char* pname, int total) {
    char p[32];
    snprintf(p, sizeof p, "%d  %s", proto, pname);
    return {F("IP Header       Len/Ver", U8(0x45)),
            F("Type of Service", U8(0)),
            F("Total Length", U16(total)),
            F("IP Id", U16(0x1234)),
            F("Fragment Offset", U16(0)),
            F("Time to Live", U8(64)),
            F("Protocol", p),
            F("Checksum", U16(0)),
            F("Source IP Addr", "10.0.0.1"),
            F("Dest IP Addr", "10.0.0.2")};
}
// Joins the lines particular to a case with the shared ARP or IP lines, keeping their order, since
// run's result is compared as one whole vector.
Lines L(std::initializer_list<Lines> parts) {
    Lines out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Compares complete line lists, so an additional, missing or reordered line fails a case just as
// wrong text does.
TEST(BnepDisp, Table) {
    // Extension type 0 with length 7: one byte for command 3, two for the list length of 4, and
    // four for a single range from 0x0800 to 0x0806.
    Bytes filter_ext = {0x00, 0x07, 0x03, 0x00, 0x04, 0x08, 0x00, 0x08, 0x06};
    Bytes icmp = {8, 0, 0, 0, 0, 1, 0, 2};
    // Longer than the 16 bytes the dump line shows, so the case checks both the cut in the dump
    // and that parsing resumes after all 20 bytes, where the ARP payload starts.
    Bytes data20(20, 0xEE);
    // The length 0x000C covers two 6-byte addresses, which make one range. With type, command and
    // the length field that is 16 bytes in total.
    Bytes mcast = {0x01, 0x05, 0x00, 0x0C, 0x01, 0x00, 0x5E, 0x00,
                   0x00, 0x01, 0x01, 0x00, 0x5E, 0x7F, 0xFF, 0xFF};
    // rcvd selects RECV or SENT in the first expected line, and name is printed on a mismatch to
    // tell which row failed.
    struct Case {
        const char* name;
        Bytes f;
        bool rcvd;
        Lines want;
    };
    // The top bit of the first byte is the extension flag and the rest is the packet type: 0x82 is
    // type 0x02 with Ext 1. Len counts the entire frame, so compressed ARP after a 20-byte data
    // extension is 3 + 2 + 20 + 28 = 53. In the short ARP row, 11 bytes cover the 8-byte fixed
    // part but not a 6-byte address, so the lines stop at the opcode. An extension claiming 30
    // bytes with 2 present still gets its end marker, and no IPv4 lines follow.
    const Case cases[] = {
        {"general ethernet ARP", Bytes{0x00} + kDst + kSrc + Bytes{0x08, 0x06} + kArp, true,
         L({{"BNEP RECV Packet: General Ethernet (0x00)  Ext: 0  Len: 43", F("Dst Addr", kAddrDst),
             F("Src Addr", kAddrSrc), F("Protocol", "0x0806  ARP")},
            arp_lines()})},
        {"compressed with a filter-set extension and IPv4",
         Bytes{0x82, 0x08, 0x00} + filter_ext + ipv4(1, 8) + icmp, false,
         L({{"BNEP SENT Packet: Compressed Ethernet (0x02)  Ext: 1  Len: 40", F("Protocol", "0x0800  IPv4"),
             "---", "--- Extension header begin ---", "                Control extension header",
             F("Extension Length", U8(7)), F("Command", "Filter set (3)"),
             F("Number of Protocol Ranges", "1"), F("Range 1  Start", "0x0800   End: 0x0806"),
             "--- Extension header end ---", "---"},
            ip_lines(1, "ICMP", 28),
            {F("ICMP Header    Type", U8(8)), F("Flags", U8(0)), F("Checksum", U16(0)), F("ID", U16(1)),
             F("Sequence", U16(2))}})},
        {"data extension of 20 bytes", Bytes{0x82, 0x08, 0x06, 0x05, 20} + data20 + kArp, false,
         L({{"BNEP SENT Packet: Compressed Ethernet (0x02)  Ext: 1  Len: 53", F("Protocol", "0x0806  ARP"),
             "---", "--- Extension header begin ---", F("Data extension type", U8(5)),
             F("Extension Length", U8(20)),
             F("Next few bytes", "ee ee ee ee ee ee ee ee ee ee ee ee ee ee ee ee "),
             "--- Extension header end ---", "---"},
            arp_lines()})},
        {"connection request with 2-byte UUIDs",
         Bytes{0x01, 0x01, 0x02, 0x11, 0x16, 0x11, 0x15},
         true,
         {"BNEP RECV Packet: Control Msg (0x01)  Ext: 0  Len: 7", F("Command", "Connection request (1)"),
          F("UUID Size", U8(2)), F("Dest UUID", U16(0x1116)), F("Src UUID", U16(0x1115))}},
        {"connection request with 16-byte UUIDs",
         Bytes{0x01, 0x01, 0x10} +
             Bytes{0, 0, 0x11, 0x16, 0, 0, 0x10, 0, 0x80, 0, 0, 0x80, 0x5F, 0x9B, 0x34, 0xFB} +
             Bytes{0, 0, 0x11, 0x15, 0, 0, 0x10, 0, 0x80, 0, 0, 0x80, 0x5F, 0x9B, 0x34, 0xFB},
         true,
         {"BNEP RECV Packet: Control Msg (0x01)  Ext: 0  Len: 35", F("Command", "Connection request (1)"),
          F("UUID Size", U8(16)), F("Dest UUID", "0x 1116.1000.80000080.5f9b34fb"),
          F("Src UUID", "0x 1115.1000.80000080.5f9b34fb")}},
        {"multicast set",
         mcast,
         false,
         {"BNEP SENT Packet: Control Msg (0x01)  Ext: 0  Len: 16", F("Command", "Multicast set (5)"),
          F("Number of Addr Ranges", "1"), F("Range 1  Start", "01005E000001   End: 01005E7FFFFF")}},
        {"filter response",
         Bytes{0x01, 0x04, 0x00, 0x03},
         true,
         {"BNEP RECV Packet: Control Msg (0x01)  Ext: 0  Len: 4", F("Command", "Filter resp (4)"),
          F("Response Code", "Max Reached (3)")}},
        {"not understood",
         Bytes{0x01, 0x00, 0x09},
         true,
         {"BNEP RECV Packet: Control Msg (0x01)  Ext: 0  Len: 3", F("Command", "Not understood (0)"),
          F("Command Not Understood", "?? Unknown ?? (0x9)")}},
        {"unknown packet type",
         Bytes{0x09, 1, 2, 3},
         true,
         {"BNEP RECV Packet: ?? Unknown ?? (0x09)  Ext: 0  Len: 4"}},
        {"vlan tag", Bytes{0x02, 0x81, 0x00, 0x00, 0x05, 0x08, 0x06} + kArp, true,
         L({{"BNEP RECV Packet: Compressed Ethernet (0x02)  Ext: 0  Len: 35", F("Protocol", "0x8100  802.1P"),
             F("802.1P header bytes", "00.05"), F("Protocol", "0x0806  ARP")},
            arp_lines()})},
        {"ARP cut short",
         Bytes{0x02, 0x08, 0x06} + Bytes(kArp.begin(), kArp.begin() + 11),
         true,
         {"BNEP RECV Packet: Compressed Ethernet (0x02)  Ext: 0  Len: 14", F("Protocol", "0x0806  ARP"),
          F("Hw Type", U16(1)), F("Protocol Type", U16(0x0800)), F("Hardware Addr Len", U8(6)),
          F("Protocol Addr Len", U8(4)), F("Op Code", "1 (ARP Request)")}},
        {"extension running past the frame",
         Bytes{0x82, 0x08, 0x00, 0x05, 30, 1, 2},
         true,
         {"BNEP RECV Packet: Compressed Ethernet (0x02)  Ext: 1  Len: 7", F("Protocol", "0x0800  IPv4"),
          "---", "--- Extension header begin ---", F("Data extension type", U8(5)),
          F("Extension Length", U8(30)), "--- Extension header end ---", "---"}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.f, c.rcvd), c.want) << c.name;
}

TEST(BnepDisp, UdpToPort67IsDhcp) {
    // The fixed 12 bytes up to the flags. The transaction id has its top bit set, so printing it
    // as a signed number would not give the expected 3735928559.
    Bytes dhcp = {1, 1, 6, 0, 0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0x80, 0};
    dhcp.resize(dhcp.size() + 16, 0);    // four addresses
    dhcp = dhcp + kSrc;                  // client hardware address
    dhcp.resize(28 + 16 + 64 + 128, 0);  // rest of chaddr, sname, file
    // The padding has brought the message to 236 bytes, where the cookie and options begin. These
    // 8 bytes make it 244, and the expected Options line dumps them raw, with option 53 showing as
    // 35.
    dhcp = dhcp + Bytes{0x63, 0x82, 0x53, 0x63, 53, 1, 1, 255};
    // The length field has a constant high byte, so 8 + dhcp.size() must stay below 256. It is 252
    // now, which leaves room for three more option bytes.
    Bytes udp = {0x00, 0x44, 0x00, 0x43, 0x00, (uint8_t)(8 + dhcp.size()), 0x00, 0x00};
    Bytes f = Bytes{0x02, 0x08, 0x00} + ipv4(17, udp.size() + dhcp.size()) + udp + dhcp;
    Lines got = run(f, false);
    // The lengths nest: 244 bytes of DHCP, 252 with the UDP header, 272 with the IP header and 275
    // with the 3-byte BNEP header. The closing "Next few bytes" line dumps the DHCP message from
    // its start, not what follows the options.
    Lines want =
        L({{"BNEP SENT Packet: Compressed Ethernet (0x02)  Ext: 0  Len: 275", F("Protocol", "0x0800  IPv4")},
           ip_lines(17, "UDP", 272),
           {F("UDP Header    Source Port", U16(68)),
            F("Dest Port", U16(67)),
            F("UDP Length", U16(252)),
            F("Checksum", U16(0)),
            F("DHCP       Request", U8(1)),
            F("H/w type", U8(1)),
            F("H/w Addr Length", U8(6)),
            F("Hops", U8(0)),
            F("XID", "3735928559 (0xdeadbeef)"),
            F("Seconds", U16(0)),
            F("Flags", U16(0x8000)),
            F("Client IP Addr", "0.0.0.0"),
            F("Your IP Addr", "0.0.0.0"),
            F("Next Server IP Addr", "0.0.0.0"),
            F("Relay Agent IP Addr", "0.0.0.0"),
            F("Client Hw Addr", "66 77 88 99 aa bb 00 00 00 00 00 00 00 00 00 00 "),
            F("Server Host Name", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "),
            F("Boot File Name", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "),
            F("Options", "63 82 53 63 35 01 01 ff "),
            F("Next few bytes", "01 01 06 00 de ad be ef 00 00 80 00 00 00 00 00 ")}});
    EXPECT_EQ(got, want);
}

TEST(BnepDisp, TsharkAgrees) {
    struct Row {
        Bytes f;
        bool rcvd;
        std::vector<std::string>
            want;  // bnep type, extension flag, control type, ethertype, arp opcode, ip proto
    };
    const Row rows[] = {
        {Bytes{0x01, 0x01, 0x02, 0x11, 0x16, 0x11, 0x15}, false, {"0x01", "0", "0x01", "", "", ""}},
        {Bytes{0x01, 0x02, 0x00, 0x00}, true, {"0x01", "0", "0x02", "", "", ""}},
        {Bytes{0x00} + kDst + kSrc + Bytes{0x08, 0x06} + kArp, true, {"0x00", "0", "", "0x0806", "1", ""}},
        {Bytes{0x02, 0x08, 0x00} + ipv4(1, 8) + Bytes{8, 0, 0, 0, 0, 1, 0, 2},
         false,
         {"0x02", "0", "", "0x0800", "", "1"}},
    };
    SnoopBuilder s;
    // 0x000F is the L2CAP PSM of BNEP, by which tshark can recognise the frames on this channel.
    // The two channel ids must match those passed to add below.
    s.open_channel(0x000F, 0x0040, 0x0050);
    for (const auto& r : rows) {
        Lines lines = run(r.f, r.rcvd);
        // Fatal, because lines[0] is read right after it.
        ASSERT_FALSE(lines.empty());
        char want[64];
        // For the 7-byte connection request this yields "(0x01)  Ext: 0  Len: 7". The packet type
        // name is left out, so the check concerns just the numbers in the first line.
        snprintf(want, sizeof want, "(0x%02x)  Ext: %d  Len: %zu", r.f[0] & 0x7F, r.f[0] >> 7, r.f.size());
        EXPECT_NE(lines[0].find(want), std::string::npos) << lines[0];
        // Received frames go to channel id 0x0040 and sent ones to 0x0050, as L2CAP addresses a
        // frame to the channel id of its receiver.
        s.add(r.rcvd ? 0x0040 : 0x0050, r.f, r.rcvd);
    }
    std::string path = s.write("bnepdisp");
    // The field names must stay in the order of Row::want, since the columns are compared by
    // position.
    auto got = tshark_fields(path, "btbnep",
                             {"btbnep.bnep_type", "btbnep.extension_flag", "btbnep.control_type",
                              "btbnep.type", "arp.opcode", "ip.proto"});
    // Needs one result per row, in the order added. It is fatal because the loop below indexes
    // rows with positions from got.
    ASSERT_EQ(got.size(), sizeof rows / sizeof rows[0]);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], rows[i].want) << "frame " << i;
}
}  // namespace
