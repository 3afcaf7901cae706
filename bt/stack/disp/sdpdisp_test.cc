// SDP PDU and attribute-list lines for PDUs built to the SDP layout; the same PDUs in a
// capture on the SDP channel are read back by tshark; the full list prints with the trace
// off, and deep nesting is walked without recursion.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "disp.h"
#include "disp_gates.h"
#include "disp_snoop_util.h"
#include "disp_test_util.h"

namespace {
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// The label is right-aligned in 40 columns, so an expected line matches only if the decoder pads
// the same way. The longest line built here is the 999-character text: 40 + 3 + 999 + 12 = 1054
// characters, which fits the 1200-byte buffer uncut.
std::string F(const char* label, const std::string& value) {
    char b[1200];
    snprintf(b, sizeof b, "%40s : %s", label, value.c_str());
    return b;
}
// Level is the nesting depth and n the place within that sequence, both counted from 1, so E(3, 2)
// is the second element of a sequence two levels inside the outermost one.
std::string E(int level, int n) {
    char b[64];
    snprintf(b, sizeof b, "%20s : %d.%d", "Sequence entry", level, n);
    return b;
}
// Indexed by the upper five bits of a descriptor byte. There are nine names, so H may only be
// given headers up to 0x47.
const char* kTypes[] = {"Null",    "Uint",         "Two_Comp_Int", "UUID", "Text_Str",
                        "Boolean", "Data_Ele_Seq", "Data_Ele_Alt", "Url"};
// Indexed by the low three bits of a descriptor byte; indexes 5 to 7 say that the length follows
// in one, two or four bytes.
const char* kSizes[] = {"1 byte",   "2 bytes",      "4 bytes",      "8 bytes",
                        "16 bytes", "In next byte", "In next word", "In next double"};
// The descriptor line of an element header (and its Length line for size index 5).
Lines H(uint8_t h, int len = -1) {
    char b[200];
    // For 0x35 the type is 0x35 >> 3 = 6 and the size index 0x35 & 7 = 5, which gives "0x35
    // [Data_Ele_Seq (0x06)/In next byte (0x05)]".
    snprintf(b, sizeof b, "0x%02x [%s (0x%02x)/%s (0x%02x)]", h, kTypes[h >> 3], h >> 3, kSizes[h & 7],
             h & 7);
    Lines l = {F("Data Descriptor(Type/Size)", b)};
    // A header with size index 5 must be given its len, or the expected Length line would show the
    // default -1. The other size indexes add no second line, and len is ignored for them.
    if ((h & 7) == 5) {
        snprintf(b, sizeof b, "%d (0x%02x)", len, len);
        l.push_back(F("Length", b));
    }
    return l;
}
std::string U16(int v) {
    char b[32];
    snprintf(b, sizeof b, "%d (0x%04x)", v, v);
    return b;
}
std::string U8(int v) {
    char b[32];
    snprintf(b, sizeof b, "%d (0x%02x)", v, v);
    return b;
}
// Lines joined from pieces.
Lines L(std::initializer_list<Lines> parts) {
    // The order of the parts is the order of the expected output. A braced group such as {E(1, 1)}
    // is a list of one line, placed between the descriptor lines that H returns.
    Lines out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// plen is the length the PDU header claims, not the number of bytes present: the cut-short case
// expects 8 here although only four parameter bytes follow.
std::string head(bool rcvd, const char* name, int id, int tid, int plen) {
    char b[200];
    snprintf(b, sizeof b, "%s SDP message.  PDU Id: %s  (Hex: 0x%02x) Trans: %d Param Len: %d",
             rcvd ? "Rcvd" : "Sent", name, id, tid, plen);
    return b;
}
// A PDU: id, transaction, parameter length from the parameters.
Bytes pdu(uint8_t id, uint16_t tid, const Bytes& params) {
    // Transaction and length go out high byte first, so pdu(2, 0x11, eight bytes) starts 02 00 11
    // 00 08. The length is always true to params; a test that needs a false one patches bytes 3
    // and 4 or spells the PDU out.
    Bytes b = {id, (uint8_t)(tid >> 8), (uint8_t)tid, (uint8_t)(params.size() >> 8), (uint8_t)params.size()};
    b.insert(b.end(), params.begin(), params.end());
    return b;
}
Bytes seq(const Bytes& inner) {
    // 0x35 carries a one-byte length, so inner may hold at most 255 bytes; a longer one would be
    // cut to its low byte by the cast. Longer lists are built by hand with 0x36.
    Bytes b = {0x35, (uint8_t)inner.size()};
    b.insert(b.end(), inner.begin(), inner.end());
    return b;
}
// The left side is taken by value, so appending leaves the caller's vector as it was. The tests
// find this operator because they share its namespace; lookup through std::vector would search
// only std.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The capture has to exist before the decoder is called, and the lines are copied out before it is
// destroyed on return. The prefix check runs for every PDU that passes through here.
Lines run_pdu(const Bytes& b, bool rcvd, uint8_t frag = 0) {
    DispLogCapture cap;
    disp_sdp(b.data(), (uint16_t)b.size(), rcvd, frag);
    EXPECT_EQ(cap.bad_prefix, 0);
    return cap.lines;
}
Lines run_list(const Bytes& b) {
    DispLogCapture cap;
    disp_sdp_full_list(b.data(), (uint16_t)b.size(), 1);
    return cap.lines;
}

struct Case {
    const char* name;
    Bytes pdu;
    bool rcvd;
    uint8_t frag;
    Lines want;
};

TEST(SdpDisp, PduTable) {
    // Total and current count are both 0x000F, then come 15 handles of four bytes, 0x00010000 to
    // 0x0001000E, and an empty continuation state: 4 + 60 + 1 = 65 parameter bytes, the length
    // expected in the header line.
    Bytes ssr_handles = {0x00, 0x0F, 0x00, 0x0F};
    for (int i = 0; i < 15; ++i) ssr_handles = ssr_handles + Bytes{0x00, 0x01, 0x00, (uint8_t)i};
    ssr_handles.push_back(0x00);
    Lines ssr_want = {"--", head(true, "SERVICE_SEARCH_RSP", 3, 2, 65),
                      F("Total Service Record Count", U16(15)), F("Current Service Record Count", U16(15))};
    // Only 12 of the 15 handles are expected to print. The continuation line still follows them,
    // so the decoder has to step over the last three handles to read the right byte.
    for (int i = 0; i < 12; ++i) {
        char lab[16], val[40];
        snprintf(lab, sizeof lab, "Handle: %d", i);
        snprintf(val, sizeof val, "%d (0x%08x)", 0x10000 + i, 0x10000 + i);
        ssr_want.push_back(F(lab, val));
    }
    ssr_want.push_back(F("Continuation State Len", U8(0)));
    ssr_want.push_back("--");

    // The inner 16 bytes and the two-byte sequence header make 18, the expected byte count; with
    // the count field and the continuation byte the PDU has 21 parameter bytes. The dump shows the
    // first 16 bytes of the list, ending at 19.
    Bytes frag_list =
        seq({0x09, 0x00, 0x00, 0x0A, 0, 1, 0, 0, 0x09, 0x00, 0x01, 0x35, 0x03, 0x19, 0x11, 0x05});
    // Built with no parameters, then given the length 0x012C. The decoder is expected to stop at
    // "Bad param length" without a closing "--", unlike the cut-short PDU, which is walked until
    // its bytes run out.
    Bytes big = pdu(4, 1, {});
    big[3] = 0x01;
    big[4] = 0x2C;  // 300

    // Each row gives the whole output in order, so a missing, extra or moved line fails it. In the
    // fragment row frag is 1, and in the continued row the continuation state is not empty; both
    // expect the list as raw bytes instead of walked elements.
    const Case cases[] = {
        {"service search request", pdu(2, 1, seq({0x19, 0x11, 0x01}) + Bytes{0x00, 0x05, 0x00}), false, 0,
         L({{"--", head(false, "SERVICE_SEARCH_REQ", 2, 1, 8), "Service Search Pattern:"},
            H(0x35, 3),
            {E(1, 1)},
            H(0x19),
            {F("UUID value", "4353 (0x1101) SERVCLASS_SERIAL_PORT"), F("Max Service Record Count", U16(5)),
             F("Continuation State Len", U8(0)), "--"}})},
        {"service search response with 15 handles", pdu(3, 2, ssr_handles), true, 0, ssr_want},
        {"attribute response fragment",
         pdu(5, 3, Bytes{0x00, (uint8_t)frag_list.size()} + frag_list + Bytes{0x00}),
         true,
         1,
         {"--", head(true, "SERVICE_ATTR_RSP", 5, 3, 21), F("Attribute List Byte Count", U16(18)),
          F("List Data ...", "35 10 09 00 00 0a 00 01 00 00 09 00 01 35 03 19 "),
          F("Continuation State Len", U8(0)), "--"}},
        {"attribute response continued by the peer",
         pdu(5, 3, Bytes{0x00, 0x04, 0x35, 0x02, 0x09, 0x00, 0x02, 0xAB, 0xCD}),
         true,
         0,
         {"--", head(true, "SERVICE_ATTR_RSP", 5, 3, 9), F("Attribute List Byte Count", U16(4)),
          F("List Data ...", "35 02 09 00 "), F("Continuation State Len", U8(2)),
          F("Cont. State Data", "ab cd "), "--"}},
        {"error response",
         pdu(1, 4, {0x00, 0x03}),
         false,
         0,
         {"--", head(false, "ERROR_RESPONSE", 1, 4, 2), F("Error code", U16(3)), "--"}},
        {"invalid pdu id",
         pdu(9, 5, {}),
         true,
         0,
         {"--", "Rcvd SDP message.  INVALID PDU Id: 9  Trans: 5 Param Len: 0"}},
        {"parameter length 300",
         big,
         true,
         0,
         {"--", head(true, "SERVICE_ATTR_REQ", 4, 1, 300), "Bad param length"}},
        {"wrong descriptor type", pdu(2, 6, {0x19, 0x11, 0x01, 0x00, 0x05, 0x00}), false, 0,
         L({{"--", head(false, "SERVICE_SEARCH_REQ", 2, 6, 6), "Service Search Pattern:"},
            H(0x19),
            {"Wrong descriptor type", F("Next few bytes", "11 01 00 05 00 "), "--"}})},
        {"sequence longer than the parameters", pdu(2, 7, {0x35, 0x09, 0x19, 0x11, 0x01}), false, 0,
         L({{"--", head(false, "SERVICE_SEARCH_REQ", 2, 7, 5), "Service Search Pattern:"},
            H(0x35, 9),
            {"Bad sequence length", F("Next few bytes", "19 11 01 "), "--"}})},
        {"pdu cut short of its parameter length", Bytes{0x02, 0x00, 0x08, 0x00, 0x08, 0x35, 0x03, 0x19, 0x11},
         false, 0,
         L({{"--", head(false, "SERVICE_SEARCH_REQ", 2, 8, 8), "Service Search Pattern:"},
            H(0x35, 3),
            {E(1, 1)},
            H(0x19),
            {"--"}})},
        {"too short for a header", Bytes{0x02, 0x00}, false, 0, {"--", "SDP PDU too short (2 bytes)", "--"}},
        {"attribute request",
         pdu(4, 9,
             Bytes{0x00, 0x01, 0x00, 0x00, 0x00, 0x40} + seq({0x0A, 0x00, 0x00, 0xFF, 0xFF}) + Bytes{0x00}),
         false, 0,
         L({{"--", head(false, "SERVICE_ATTR_REQ", 4, 9, 14),
             F("Service Record Handle", "65536 (0x00010000)"), F("Max Attribute Len", U16(64))},
            H(0x35, 5),
            {"Requested Attribute ID List:", E(1, 1)},
            H(0x0A),
            {F("UINT value", "65535 (0x0000ffff)"), F("Continuation State Len", U8(0)), "--"}})},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the name tells which row failed.
    for (const auto& c : cases) EXPECT_EQ(run_pdu(c.pdu, c.rcvd, c.frag), c.want) << c.name;
}

TEST(SdpDisp, AttributeNamesFollowTheServiceClass) {
    // {0x0009: {{0x1101, 0x0105}}}: the version inside the profile list prints as a version
    Bytes prof = seq({0x09, 0x00, 0x09, 0x35, 0x08, 0x35, 0x06, 0x19, 0x11, 0x01, 0x09, 0x01, 0x05});
    // The profile list is two sequences inside the attribute list, so the UUID is entry 3.1 and
    // the version entry 3.2. The value 0x0105 prints as "(01.05) ", high byte before the point and
    // low byte after it.
    Lines want = L({{"--", "Full Attribute List:"},
                    H(0x35, 13),
                    {E(1, 1)},
                    H(0x09),
                    {F("UINT value", "9 (0x0009) ATTR_ID_BT_PROFILE_DESC_LIST"), E(1, 2)},
                    H(0x35, 8),
                    {E(2, 1)},
                    H(0x35, 6),
                    {E(3, 1)},
                    H(0x19),
                    {F("UUID value", "4353 (0x1101) SERVCLASS_SERIAL_PORT"), E(3, 2)},
                    H(0x09),
                    {F("Version", "(01.05) "), "--"}});
    EXPECT_EQ(run_list(prof), want);

    struct NameCase {
        uint16_t cls;
        const char* name0200;
    };
    // Attribute id 0x0200 has a different meaning in each of these classes, so its printed name
    // shows which service class the decoder took from the record.
    const NameCase names[] = {{0x1105, "ATTR_ID_OBX_OVR_L2CAP_PSM"},
                              {0x1124, "HID_DEVICE_RELNUM"},
                              {0x1200, "SPEC_ID"},
                              {0x1101, "ATTR_ID_GROUP_ID, IP_SUBNET, or VER_NUM_LIST"}};
    for (const auto& n : names) {
        // The class list (attribute 0x0001) stands before 0x0200 because the decoder reads the
        // record once from front to back and must know the class by the time it names the second
        // attribute. The last element, 0x0103, is the value of 0x0200.
        Bytes rec = seq({0x09, 0x00, 0x01, 0x35, 0x03, 0x19, (uint8_t)(n.cls >> 8), (uint8_t)n.cls, 0x09,
                         0x02, 0x00, 0x09, 0x01, 0x03});
        Lines got = run_list(rec);
        bool found = false;
        // The whole line is compared, so a name that only contains the expected one does not
        // count.
        for (const auto& l : got) found |= l == F("UINT value", std::string("512 (0x0200) ") + n.name0200);
        EXPECT_TRUE(found) << n.name0200;
        // the OBEX class walks the value as an ordinary entry, the others as a version
        if (n.cls == 0x1105)
            EXPECT_EQ(got[got.size() - 2], F("UINT value", U16(0x0103)));
        else
            EXPECT_EQ(got[got.size() - 2], F("Version", "(01.03) "));
    }
}

TEST(SdpDisp, HidDescriptorAndLongText) {
    // Attribute 0x0206 holds a sequence of one pair: the type byte 0x22 and a five-byte text. The
    // lengths nest as 5 + 2 + 2 = 9 for the pair and 9 + 2 = 11 (0x0B) for the list around it.
    Bytes hid =
        seq({0x09, 0x02, 0x06, 0x35, 0x0B, 0x35, 0x09, 0x08, 0x22, 0x25, 0x05, 0x05, 0x01, 0x09, 0x02, 0xA1});
    Lines got = run_list(hid);
    // The tail is taken from six lines before the end, so a shorter output must stop the test
    // before that iterator is formed.
    ASSERT_GE(got.size(), 6u);
    Lines tail(got.end() - 6, got.end());
    // The text element 0x25 is expected as a hex dump and not as characters, because it follows a
    // type byte of 0x22 in this attribute.
    Lines want = L({{F("UINT value", "34 (0x22) (Report)"), E(3, 2)},
                    H(0x25, 5),
                    {F("Report Desc", "05 01 09 02 a1 "), "--"}});
    EXPECT_EQ(tail, want);

    // 1200 printable bytes show the first 999; the element after them is walked.
    Bytes text = {0x26, 0x04, 0xB0};
    // The three bytes of header stay and 1200 'x' are added, matching the length 0x04B0 in the
    // header. The UINT8 element behind them proves that the walk moves on by the full 1200 and not
    // by the 999 that are shown.
    text.resize(3 + 1200, 'x');
    text = text + Bytes{0x08, 0x07};
    // The list now holds 3 + 1200 + 2 = 1205 bytes, too many for a one-byte length, so it takes
    // the 0x36 header with two.
    Bytes list = {0x36, (uint8_t)(text.size() >> 8), (uint8_t)text.size()};
    list = list + text;
    got = run_list(list);
    ASSERT_GE(got.size(), 6u);
    // the log writer cuts a line at 1023 characters, time prefix included
    std::string line = F("Text_String value", std::string(999, 'x') + "  (len: 999)");
    // The label and separator take 43 characters, so 967 of the 'x' remain within 1010 and the
    // "(len: 999)" tail is cut off.
    EXPECT_EQ(got[got.size() - 5], line.substr(0, 1010));
    EXPECT_EQ(got[got.size() - 4], E(1, 2));
    EXPECT_EQ(got[got.size() - 2], F("UINT value", U8(7)));
}

TEST(SdpDisp, LanguageBaseAndBrowseGroup) {
    // The list is a triplet of 16-bit values: the language as two letters, the character encoding
    // (0x006A is 106, UTF-8) and the base attribute id. All three have the same 0x09 header, so
    // only their position tells the decoder how to print each.
    Bytes rec = seq({0x09, 0x00, 0x06, 0x35, 0x09, 0x09, 'e', 'n', 0x09, 0x00, 0x6A, 0x09, 0x01, 0x00});
    Lines got = run_list(rec);
    Lines want = L({{"--", "Full Attribute List:"},
                    H(0x35, 14),
                    {E(1, 1)},
                    H(0x09),
                    {F("UINT value", "6 (0x0006) ATTR_ID_LANGUAGE_BASE_ATTR_ID_LIST"), E(1, 2)},
                    H(0x35, 9),
                    {E(2, 1)},
                    H(0x09),
                    {F("Language", "en"), E(2, 2)},
                    H(0x09),
                    {F("Character encoding", "UTF-8"), E(2, 3)},
                    H(0x09),
                    {F("UINT value", "256 (0x0100) PRIMARY_LANGUAGE_BASE_ID"), "--"}});
    EXPECT_EQ(got, want);
}

// Nesting as deep as a 4096-byte list allows is walked to the innermost level.
TEST(SdpDisp, DeepNestingIsWalkedWithoutRecursion) {
    // The list grows from the inside out, starting at a two-byte UINT8 with the value 42.
    Bytes inner = {0x08, 0x2A};
    int levels = 0;
    while (true) {
        Bytes w;
        if (inner.size() <= 255)
            w = {0x35, (uint8_t)inner.size()};
        else
            w = {0x36, (uint8_t)(inner.size() >> 8), (uint8_t)inner.size()};
        // Two-byte headers take the size from 2 to 256 in 127 steps, then three-byte headers take
        // it to exactly 4096 in 1280 more, so levels ends at 1407.
        if (w.size() + inner.size() > 4096) break;
        inner = w + inner;
        ++levels;
    }
    Lines got = run_list(inner);
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[got.size() - 2], F("UINT value", U8(42)));
    // The last entry line in the output belongs to the innermost sequence, so its level has to
    // equal the number of wrappers and its position has to be 1.
    std::string last;
    for (const auto& l : got)
        if (l.find("Sequence entry") != std::string::npos) last = l;
    EXPECT_EQ(last, E(levels, 1));
    EXPECT_GT(levels, 1300);
}

// The full list prints whatever the trace mode; a PDU only with the SDP trace on.
TEST(SdpDisp, FullListPrintsWithTraceOff) {
    // Static, because DispSetDecoders is handed its address and the table has to stay valid until
    // the NULL at the end of the test.
    static const tDISP_DECODERS decoders = {DISP_DECODERS(DISP_DECODER_ENTRY)};
    DispSetDecoders(&decoders);
    DispLogCapture cap;
    // The trace mode is a global that other tests in this process share, so it is kept here and
    // put back at the end.
    uint8_t keep = zqe_target_mode;
    zqe_target_mode = 1;
    Bytes list = seq({0x09, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x00});
    DispSdpFullList(list.data(), (UINT16)list.size(), 1);
    ASSERT_FALSE(cap.lines.empty());
    EXPECT_EQ(cap.lines[1], "Full Attribute List:");
    // Without this the list's lines would still be there and the check that the PDU printed
    // nothing would fail.
    cap.clear();
    Bytes p = pdu(2, 1, seq({0x19, 0x11, 0x01}) + Bytes{0x00, 0x05, 0x00});
    // The buffer is used as a BT_HDR, so it needs that type's alignment. The 64 spare bytes hold
    // the offset of 2 and the 13-byte PDU.
    alignas(BT_HDR) uint8_t buf[sizeof(BT_HDR) + 64] = {};
    BT_HDR* h = (BT_HDR*)buf;
    h->offset = 2;
    h->len = (uint16_t)p.size();
    memcpy(buf + sizeof(BT_HDR) + 2, p.data(), p.size());
    DispSdp(h, FALSE, FALSE);
    EXPECT_TRUE(cap.lines.empty());
    zqe_target_mode = ZQE_TRACE_MODE_ON;
    DispSdp(h, FALSE, FALSE);
    // The same request as the first row of the PDU table, which also expects 11 lines.
    EXPECT_EQ(cap.lines.size(), 11u);
    zqe_target_mode = keep;
    DispSetDecoders(NULL);
}

TEST(SdpDisp, TsharkAgrees) {
    SnoopBuilder s;
    const uint16_t local = 0x0040, remote = 0x0050;
    s.open_channel(0x0001, local, remote);
    // Three attributes of eight bytes each make 24, plus two for the sequence header 26. With the
    // byte count and the continuation byte the response has 29 parameter bytes, the length tshark
    // has to report.
    Bytes rec = seq({0x09, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x02, 0x09, 0x00, 0x01, 0x35,
                     0x03, 0x19, 0x11, 0x05, 0x09, 0x01, 0x00, 0x25, 0x03, 'O',  'P',  'P'});
    struct Row {
        Bytes pdu;
        bool rcvd;
        std::vector<std::string> want;  // pdu, tid, len, uuid16s, attribute ids
    };
    // The order matters: row i is compared with captured frame i, and the check of attribute names
    // below takes the response from rows[2].
    const Row rows[] = {
        {pdu(2, 0x11, seq({0x19, 0x11, 0x05}) + Bytes{0x00, 0x05, 0x00}),
         false,
         {"0x02", "0x0011", "8", "0x1105", ""}},
        {pdu(4, 0x12,
             Bytes{0x00, 0x01, 0x00, 0x02, 0x00, 0x40} + seq({0x0A, 0x00, 0x00, 0xFF, 0xFF}) + Bytes{0x00}),
         false,
         {"0x04", "0x0012", "14", "", ""}},
        {pdu(5, 0x12, Bytes{0x00, (uint8_t)rec.size()} + rec + Bytes{0x00}),
         true,
         {"0x05", "0x0012", "29", "0x1105", "0x0000,0x0001,0x0100"}},
    };
    for (const auto& r : rows) {
        Lines lines = run_pdu(r.pdu, r.rcvd);
        ASSERT_GE(lines.size(), 2u);
        // the decoder's header carries id, transaction and length as tshark reads them
        char want[200];
        // The numbers come from the raw header bytes, high byte first, and not from the values
        // passed to pdu().
        snprintf(want, sizeof want, "(Hex: 0x%02x) Trans: %d Param Len: %d", r.pdu[0],
                 r.pdu[1] << 8 | r.pdu[2], r.pdu[3] << 8 | r.pdu[4]);
        EXPECT_NE(lines[1].find(want), std::string::npos) << lines[1];
        // An L2CAP frame carries the channel id of its receiver, so a received PDU goes to the
        // local channel and a sent one to the remote.
        s.add(r.rcvd ? local : remote, r.pdu, r.rcvd);
    }
    // the attribute ids the decoder named in the response
    Lines resp = run_pdu(rows[2].pdu, true);
    int named = 0;
    for (const auto& l : resp)
        named += l == F("UINT value", "0 (0x0000) ATTR_ID_SERVICE_RECORD_HDL") ||
                 l == F("UINT value", "1 (0x0001) ATTR_ID_SERVICE_CLASS_ID_LIST") ||
                 l == F("UINT value", "256 (0x0100) ATTR_ID_SERVICE_NAME");
    EXPECT_EQ(named, 3);
    std::string path = s.write("sdpdisp");
    auto got = tshark_fields(path, "btsdp",
                             {"btsdp.pdu", "btsdp.tid", "btsdp.len", "btsdp.data_element.value.uuid_16",
                              "btsdp.service.attribute"});
    // The count is asserted first because i also indexes rows, which has three entries.
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], rows[i].want) << "frame " << i;
}
}  // namespace
