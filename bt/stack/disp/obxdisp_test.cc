// OBEX lines for packets built to the OBEX layout; the connection map learnt from a
// Connect response; the same packets on an OBEX L2CAP channel are read back by tshark.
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

// Checks the lines disp_obx_msg logs: packets are built byte by byte, run through the decoder with
// the log captured, and compared with lines formatted here in the same layout. pkt, hv and h4 make
// the input, while F, TAG, LEN and D10 make the expected text. The decoder keeps a connection map
// between calls, so the fixture resets it before each test, and inside a test the order of the run
// calls matters. The last test writes packets to a snoop file and compares code, length and header
// ids with what tshark reads.
std::string F(const char* label, const std::string& value) {
    char b[300];
    snprintf(b, sizeof b, "%20s : %s", label, value.c_str());
    return b;
}
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// A packet: code, length (whole packet), fixed fields, headers.
Bytes pkt(uint8_t code, const Bytes& fixed, const Bytes& headers) {
    // The length counts the whole packet, its own three leading bytes included: a connect request
    // with 4 fixed bytes and a 5-byte header gives 3 + 4 + 5 = 12, sent as 00 0C.
    size_t n = 3 + fixed.size() + headers.size();
    return Bytes{code, (uint8_t)(n >> 8), (uint8_t)n} + fixed + headers;
}
// A header of encoding 0 or 1 with its value.
Bytes hv(uint8_t id, const Bytes& v) {
    // The header length also counts the id and the two length bytes, so hv(0x46, {1, 2}) becomes
    // 46 00 05 01 02, and the decoder is expected to report length 2.
    size_t n = 3 + v.size();
    return Bytes{id, (uint8_t)(n >> 8), (uint8_t)n} + v;
}
// These headers carry no length field: the id is followed at once by the value, high byte first,
// five bytes in all.
Bytes h4(uint8_t id, uint32_t v) {
    return {id, (uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
}
// One 10-byte dump line of the length form.
std::string D10(int off, const Bytes& b) {
    char hex[96];
    int h = snprintf(hex, sizeof hex, "%02d: ", off);
    std::string chars;
    for (int i = 0; i < 10; ++i) {
        if (i < (int)b.size()) {
            h += snprintf(hex + h, sizeof hex - (size_t)h, "%02X ", b[i]);
            chars += (b[i] >= 0x20 && b[i] <= 0x7E) ? (char)b[i] : '.';
        } else {
            // Missing bytes still take three columns, so the hex part is 4 + 30 = 34 characters on
            // a short line too and the text column stays in place.
            h += snprintf(hex + h, sizeof hex - (size_t)h, "   ");
        }
    }
    char line[160];
    snprintf(line, sizeof line, "%53s  %10s", hex, chars.c_str());
    return line;
}
// A null name leaves out the trailing space as well, the form expected when the target of the
// connection is not known.
std::string TAG(int k, int tag, const char* name) {
    char b[120];
    if (name)
        snprintf(b, sizeof b, "%13s%1d):%4s : %3d (0x%02X) %s", "(", k, "Tag", tag, tag, name);
    else
        snprintf(b, sizeof b, "%13s%1d):%4s : %3d (0x%02X)", "(", k, "Tag", tag, tag);
    return b;
}
std::string LEN(int n) {
    char b[64];
    snprintf(b, sizeof b, "%20s : %3d (0x%02X)", "len", n, n);
    return b;
}
const Bytes kPbap = {0x79, 0x61, 0x35, 0xF0, 0xF0, 0xC5, 0x11, 0xD8,
                     0x09, 0x66, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66};

Lines run(const Bytes& p, uint8_t type) {
    // Created before the call so that it is in place when the decoder logs; the lines are copied
    // out because cap ends with this function.
    DispLogCapture cap;
    disp_obx_msg(p.data(), (uint16_t)p.size(), type);
    EXPECT_EQ(cap.bad_prefix, 0);
    return cap.lines;
}
const std::string kHdrs = F("--- Headers", "---").substr(0, 20) + " ---";

class ObxDisp : public ::testing::Test {
  protected:
    // Without the reset, connection ids learnt in one test could give tag names in the next, and
    // results would depend on test order.
    void SetUp() override { disp_obx_reset_map(); }
};

TEST_F(ObxDisp, PacketTable) {
    Bytes body300(300, 'b');
    struct Case {
        const char* name;
        Bytes p;
        // Bit 0x80 gives the direction and the low bits the kind of event: 12 is expected as SEND
        // and 0x80 | 12 as RECV, both with type 12 in the first line.
        uint8_t type;
        Lines want;
    };
    std::string hdrs = std::string(9, ' ') + "--- Headers ---";
    std::string none = std::string(6, ' ') + "--- No Headers ---";
    // Three cases put a well-formed header after a broken one: wrong encoding for TIME, unknown id
    // 0x1A, and a header length of 1. None of them expects a line for the second header, so they
    // also pin that decoding ends at the broken one.
    const Case cases[] = {
        {"not found response",
         pkt(0xC4, {}, {}),
         0x80 | 12,
         {"DispObxMsg with type 12(rsp)", "OBX RECV Response code OBX_RSP_NOT_FOUND  (0xc4)",
          F("Packet length", "3 (0x0003)"), none}},
        {"bad code",
         pkt(0xF0, {}, {0x01, 0x00, 0x03}),
         12,
         {"DispObxMsg with type 12(rsp)", "OBX SEND Bad or corrupt (0xf0)", none}},
        {"setpath with both flags",
         pkt(0x85, {0x03, 0x00}, {}),
         6,
         {"DispObxMsg with type 6(setpath_req)", "OBX SEND OBX_SET_PATH Request (0x85)",
          F("Packet length", "5 (0x0005)"), F("Backup", "TRUE"), F("Don't create", "TRUE"), none}},
        {"time as u32",
         pkt(0x82, {}, h4(0xC4, 0x12345678)),
         4,
         {"DispObxMsg with type 4(put_req)", "OBX SEND Final OBX_PUT Request (0x82)",
          F("Packet length", "8 (0x0008)"), hdrs, F("TIME", "305419896 (0x12345678)")}},
        {"time in unicode is a wrong encoding",
         pkt(0x82, {}, hv(0x04, {0, 'a'}) + h4(0xC0, 1)),
         4,
         {"DispObxMsg with type 4(put_req)", "OBX SEND Final OBX_PUT Request (0x82)",
          F("Packet length", "13 (0x000d)"), hdrs,
          "TIME Header is in wrong encoding 0. Should be either Byte Sequence or 4 byte"}},
        {"permission letters",
         pkt(0x86, {}, {0xD6, 0x00, 0x87, 0x01, 0x81}),
         8,
         {"DispObxMsg with type 8(action_req)", "OBX SEND OBX_ACTION Request (0x86)",
          F("Packet length", "8 (0x0008)"), hdrs, F("PERMISSION", "(0x00) Reserved"),
          F("PERMISSION", "User (0x87): RWDM"), F("PERMISSION", "Group (0x01): R"),
          F("PERMISSION", "Other (0x81): RM")}},
        {"bad header id",
         pkt(0x83, {}, {0x1A, 0x00, 0x03, 0xCB, 0, 0, 0, 1}),
         5,
         {"DispObxMsg with type 5(get_req)", "OBX SEND Final OBX_GET Request (0x83)",
          F("Packet length", "11 (0x000b)"), hdrs, "       BAD HEADER ID: 0x1a"}},
        {"connect request",
         pkt(0x80, {0x10, 0x00, 0x10, 0x00}, hv(0x46, {1, 2})),
         1,
         {"DispObxMsg with type 1(connect_req)", "OBX SEND OBX_CONNECT Request (0x80)",
          F("Connect pkt length", "12 (0x000c)"), F("OBX Protocol Version", "1.0"),
          F("OBX MTU", "4096 (0x1000)"), hdrs, F("TARGET", "length 2"), D10(0, {1, 2})}},
        {"srm and user header",
         pkt(0x83, {}, Bytes{0x97, 0x01} + Bytes{0xB0, 0x07}),
         0x80 | 5,
         {"DispObxMsg with type 5(get_req)", "OBX RECV Final OBX_GET Request (0x83)",
          F("Packet length", "7 (0x0007)"), hdrs, F("SRM", "(0x01) Enable"), "            USER (1) : UINT8",
          F("id: 0xB0", "7 (0x07)")}},
        {"header running past the packet",
         pkt(0x02, {}, {0x48, 0x00, 0x20, 'x', 'y'}),
         4,
         {"DispObxMsg with type 4(put_req)", "OBX SEND OBX_PUT Request (0x02)",
          F("Packet length", "8 (0x0008)"), hdrs, F("BODY", "length 29"), D10(0, {'x', 'y'})}},
        {"u32 header cut short",
         pkt(0x02, {}, {0xC3, 0x00, 0x00}),
         4,
         {"DispObxMsg with type 4(put_req)", "OBX SEND OBX_PUT Request (0x02)",
          F("Packet length", "6 (0x0006)"), hdrs}},
        {"header length below 3",
         pkt(0x02, {}, {0x48, 0x00, 0x01, 0xC3, 0, 0, 0, 1}),
         4,
         {"DispObxMsg with type 4(put_req)", "OBX SEND OBX_PUT Request (0x02)",
          F("Packet length", "11 (0x000b)"), hdrs, F("BODY", "length -2")}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.p, c.type), c.want) << c.name;

    // a BODY of 300 bytes shows 100 of them, and the header after it is decoded
    Lines got = run(pkt(0x02, {}, hv(0x48, body300) + h4(0xC3, 300)), 4);
    // Three lines for event, code and packet length, then the headers line, the BODY line, ten
    // dump lines of 10 bytes and the LENGTH line. The first dump line is therefore got[5].
    ASSERT_EQ(got.size(), 3u + 1u + 1u + 10u + 1u);
    EXPECT_EQ(got[5], D10(0, Bytes(10, 'b')));
    EXPECT_EQ(got.back(), F("LENGTH", "300 (0x0000012c)"));
}

TEST_F(ObxDisp, ConnectionMapNamesApplicationParameters) {
    Bytes rsp = pkt(0xA0, {0x10, 0x00, 0x04, 0x00}, h4(0xCB, 1) + hv(0x4A, kPbap));
    Lines got = run(rsp, 0x80 | 9);
    int bips = 0;
    for (const auto& l : got) bips += l.size() == 4 && l.compare(0, 3, "bip") == 0;
    EXPECT_EQ(bips, 8);
    EXPECT_NE(std::find(got.begin(), got.end(), "who"), got.end());

    Bytes get = pkt(0x83, {}, h4(0xCB, 1) + hv(0x4C, {0x04, 0x02, 0x00, 0x0A}));
    got = run(get, 5);
    Lines tail(got.end() - 4, got.end());
    // The reported 7 is the 3 header bytes plus the 4-byte triplet 04 02 00 0A, whereas the TARGET
    // length in the table leaves the header bytes out.
    EXPECT_EQ(tail, (Lines{F("APP PARAMS", "length 7"), TAG(1, 4, "(MaxListCount)"), LEN(2),
                           D10(0, {0x00, 0x0A})}));

    // the same request on a connection never seen: no tag name
    Bytes other = pkt(0x83, {}, h4(0xCB, 7) + hv(0x4C, {0x04, 0x02, 0x00, 0x0A}));
    got = run(other, 5);
    tail.assign(got.end() - 4, got.end());
    EXPECT_EQ(tail, (Lines{F("APP PARAMS", "length 7"), TAG(1, 4, nullptr), LEN(2), D10(0, {0x00, 0x0A})}));

    // nine connections fill the map; a tenth is not remembered
    for (uint32_t id = 2; id <= 10; ++id)
        run(pkt(0xA0, {0x10, 0x00, 0x04, 0x00}, h4(0xCB, id) + hv(0x4A, kPbap)), 0x89);
    // Id 1 is in the map from the first response, so ids 2 to 9 bring it to nine and id 10 finds
    // no room. Asking for 9 and then 10 checks the limit from both sides.
    got = run(pkt(0x83, {}, h4(0xCB, 9) + hv(0x4C, {0x04, 0x02, 0x00, 0x0A})), 5);
    EXPECT_EQ(got[got.size() - 3], TAG(1, 4, "(MaxListCount)"));
    got = run(pkt(0x83, {}, h4(0xCB, 10) + hv(0x4C, {0x04, 0x02, 0x00, 0x0A})), 5);
    EXPECT_EQ(got[got.size() - 3], TAG(1, 4, nullptr));
}

TEST_F(ObxDisp, AuthResponseIsMasked) {
    // One repeated value makes a leak easy to find: an unmasked digest byte would show up as 5A in
    // the hex column.
    Bytes digest(16, 0x5A);
    Bytes trip = Bytes{0x00, 16} + digest + Bytes{0x01, 0x02, 'm', 'e'} + Bytes{0x02, 0x02, 0xAB, 0xCD};
    Lines got = run(pkt(0x80, {0x10, 0x00, 0x10, 0x00}, hv(0x4E, trip)), 1);
    // The 16 digest bytes need two masked lines, ten at offset 00 and six at offset 10. The offset
    // starts at 00 again for the user id.
    std::string masked10 = "00: ** ** ** ** ** ** ** ** ** ** ";
    char l1[160], l2[160], l3[160];
    snprintf(l1, sizeof l1, "%53s  %10s", masked10.c_str(), "**********");
    snprintf(l2, sizeof l2, "%53s  %10s", "10: ** ** ** ** ** **             ", "******");
    snprintf(l3, sizeof l3, "%53s  %10s", "00: ** **                         ", "**");
    // Length 29 is the 3 header bytes plus triplets of 18, 4 and 4 bytes. The nonce is expected in
    // clear, unlike the two values before it.
    Lines want = {F("AUTH RESPONSE", "length 29"),
                  TAG(1, 0, "(Digest)"),
                  LEN(16),
                  l1,
                  l2,
                  TAG(2, 1, "(UserId)"),
                  LEN(2),
                  l3,
                  TAG(3, 2, "(Nonce)"),
                  LEN(2),
                  D10(0, {0xAB, 0xCD})};
    Lines tail(got.end() - (long)want.size(), got.end());
    EXPECT_EQ(tail, want);
    for (const auto& l : got) EXPECT_EQ(l.find("5A"), std::string::npos) << l;
}

TEST_F(ObxDisp, TsharkAgrees) {
    struct Row {
        Bytes p;
        uint8_t type;
        std::vector<std::string> want;  // opcode or response code, packet length, header ids
    };
    // The wanted codes lack the top bit that the packets carry: 0x80 is read as 0x00, 0xA0 as 0x20
    // and 0x83 as 0x03. The lengths are 3 + 4 + 19 = 26, 3 + 4 + 5 + 19 = 31 and 3 + 5 + 8 = 16.
    const Row rows[] = {
        {pkt(0x80, {0x10, 0x00, 0x10, 0x00}, hv(0x46, kPbap)), 1, {"0x00", "26", "0x46"}},
        // tshark does not pair a response received over a decode-as channel with its Connect
        // request, so it reads the connect fields as headers: only code and length compare
        {pkt(0xA0, {0x10, 0x00, 0x04, 0x00}, h4(0xCB, 1) + hv(0x4A, kPbap)), 0x89, {"0x20", "31", ""}},
        {pkt(0x83, {}, h4(0xCB, 1) + hv(0x42, {'x', '-', 'b', 't', 0})), 5, {"0x03", "16", "0xcb,0x42"}},
    };
    SnoopBuilder s;
    // The PSM has to be the one named in the decode-as option below, which is what makes tshark
    // read the channel as OBEX.
    s.open_channel(0x1001, 0x0040, 0x0050);
    for (const auto& r : rows) {
        Lines lines = run(r.p, r.type);
        // The checks below index lines[1] and lines[2], so a shorter result has to stop the test
        // here.
        ASSERT_GE(lines.size(), 3u);
        char code[16];
        snprintf(code, sizeof code, "(0x%02x)", r.p[0]);
        EXPECT_NE(lines[1].find(code), std::string::npos) << lines[1];
        EXPECT_NE(lines[2].find(r.want[1] + " (0x"), std::string::npos) << lines[2];
        s.add((r.type & 0x80) ? 0x0040 : 0x0050, r.p, (r.type & 0x80) != 0);
    }
    std::string path = s.write("obxdisp");
    auto got = tshark_fields(path, "obex", {"obex.opcode", "obex.pkt_len", "obex.header.id"},
                             "-d btl2cap.psm==0x1001,obex");
    ASSERT_EQ(got.size(), sizeof rows / sizeof rows[0]);
    for (size_t i = 0; i < got.size(); ++i) {
        // tshark names responses by obex.resp_code
        EXPECT_EQ(got[i][1], rows[i].want[1]) << "frame " << i;
        if (!rows[i].want[2].empty()) {
            EXPECT_EQ(got[i][2], rows[i].want[2]) << "frame " << i;
        }
    }
    // Read a second time because tshark puts a request's code and a response's code in different
    // fields: rows 0 and 2 are checked in column 0, row 1 in column 1.
    auto codes =
        tshark_fields(path, "obex", {"obex.opcode", "obex.resp_code"}, "-d btl2cap.psm==0x1001,obex");
    ASSERT_EQ(codes.size(), 3u);
    EXPECT_EQ(codes[0][0], rows[0].want[0]);
    EXPECT_EQ(codes[1][1], rows[1].want[0]);
    EXPECT_EQ(codes[2][0], rows[2].want[0]);
}
}  // namespace
