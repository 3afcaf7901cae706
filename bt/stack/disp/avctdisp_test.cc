// AVCTP, AV/C, AVRCP metadata and browsing lines for frames built to the AVCTP, AV/C and
// AVRCP layouts; the same frames on AVCTP control and browsing channels are read back
// by tshark.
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

// Builds AVCTP frames byte by byte, feeds them to disp_avct and compares the captured log lines
// with the expected text. Control frames are nested as avctp(avc(meta(...))) and browsing frames
// put an AVCTP header around browse(...), so a case spells out little more than the bytes it is
// about. run() is the single place that calls the printer; meta_lines() and browse_lines() cut its
// output down to the decoded part. The last test also writes its frames to a snoop capture and
// checks that tshark reads the same field values from them.
const std::string kCols = "      00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ";
// Pads the hex part to column 54, which is 6 characters of offset plus 16 bytes at 3 characters
// each, so the text of a short last row starts in the same column as that of a full row.
std::string R(std::string hex, const std::string& text) {
    hex.resize(54, ' ');
    return hex + text;
}
// Takes the left side by value and appends to that copy, so neither operand changes and a shared
// vector such as the folder item can be reused in several frames.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// A single AVCTP packet: label, C/R, PID 0x110E, message.
Bytes avctp(int label, int cr, const Bytes& msg) {
    // The label goes in the high nibble, the packet type in bits 2 and 3, C/R in bit 1 and ipid in
    // bit 0. Label 4 with cr 1 gives 0x42; type and ipid stay zero, so this helper builds nothing
    // but single packets, and the tables write other packet types as raw bytes.
    Bytes b = {(uint8_t)(label << 4 | cr << 1), 0x11, 0x0E};
    return b + msg;
}
// An AV/C frame on the panel subunit.
Bytes avc(uint8_t ctype, uint8_t opcode, const Bytes& operands) {
    // 0x48 holds subunit type 9 in the upper five bits and subunit id 0 in the lower three, which
    // is what the two fixed subunit lines in avc_head() expect.
    return Bytes{ctype, 0x48, opcode} + operands;
}
// AVRCP metadata operands: company 0x001958, PDU id, packet type, length, parameters.
Bytes meta(uint8_t pdu, const Bytes& params, uint8_t pkt = 0, int len = -1) {
    // A negative len stands for the real parameter size. An explicit one lets a case send a length
    // field that disagrees with its content, such as 9 for 8 bytes of parameters.
    int l = len < 0 ? (int)params.size() : len;
    return Bytes{0x00, 0x19, 0x58, pdu, pkt, (uint8_t)(l >> 8), (uint8_t)l} + params;
}
// Browsing messages go straight after the AVCTP header, with no AV/C header, company id or packet
// type: one PDU id byte, then the parameter length in two bytes, high byte first.
Bytes browse(uint8_t pdu, const Bytes& params) {
    return Bytes{pdu, (uint8_t)(params.size() >> 8), (uint8_t)params.size()} + params;
}
// Rebuilds the expected hex dump: the column header, then one row per 16 bytes. Empty input gives
// the column header alone. A fifth byte of a 20-byte input lands in the first row, the seventeenth
// starts the row marked 0010.
Lines dump_lines(const Bytes& b) {
    Lines l = {kCols};
    for (size_t off = 0; off < b.size(); off += 16) {
        std::string hex, text;
        char h[24];
        snprintf(h, sizeof h, "%04zx: ", off);
        hex = h;
        for (size_t i = off; i < b.size() && i < off + 16; ++i) {
            snprintf(h, sizeof h, "%02x ", b[i]);
            hex += h;
            // Bytes outside 0x20 to 0x7E show as a dot, so 'H' stays readable while 0x00 and 0xFF
            // do not reach the text column.
            text += (b[i] >= 0x20 && b[i] <= 0x7E) ? (char)b[i] : '.';
        }
        l.push_back(R(hex, text));
    }
    return l;
}
// Joins groups of lines in the order given, which lets a case mix literal lines with the results
// of avc_head() and dump_lines().
Lines L(std::initializer_list<Lines> parts) {
    Lines out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The capture object must exist before disp_avct runs, since it collects what is logged during the
// call. The prefix check is an EXPECT, so the lines are still returned and compared after it
// fails. Channel 1 is control and 2 is browsing.
Lines run(const Bytes& f, bool rcvd, uint16_t ch = 1) {
    DispLogCapture cap;
    disp_avct(f.data(), (uint16_t)f.size(), rcvd, ch);
    EXPECT_EQ(cap.bad_prefix, 0);
    return cap.lines;
}
// Gives the four lines printed for an AV/C header on the panel subunit. Labels are right-aligned
// so that each colon falls in the same column; the spaces are part of the comparison.
Lines avc_head(const char* dir, int opcode, const char* oname, int c, const char* cname) {
    char b[4][160];
    snprintf(b[0], sizeof b[0], "AVRCP %s -             opcode : 0x%02x (%s)", dir, opcode, oname);
    // Codes below 8 are command types and the rest are responses, and the label follows the code,
    // not the C/R bit: 0x00 prints as ctype, 0x09 as response.
    if (c < 8)
        snprintf(b[1], sizeof b[1], "                          ctype : 0x%02x (%s)", c, cname);
    else
        snprintf(b[1], sizeof b[1], "                       response : 0x%02x (%s)", c, cname);
    return {b[0], b[1], "                   subunit_type : 0x09 (PANEL)",
            "                     subunit_id : 0x00"};
}
// Expected for complete headers from avctp(), which always writes 0x11 0x0E as the PID.
const std::string kPid = "                            pid : 0x110e";

// One row of the AV/C table. The rcvd flag selects RECV or SEND in the expected text, and want
// lists the complete output in order, not a sample of it.
struct Case {
    const char* name;
    Bytes f;
    bool rcvd;
    Lines want;
};

TEST(AvctDisp, AvcTable) {
    // Kept in a variable because the same bytes serve twice: as the message sent and as the
    // expected dump, which for an opcode without a decoder covers the message from its ctype byte
    // on.
    Bytes unknown_op = avc(0x00, 0xB0, {1, 2});
    // Pass-through operands pack two fields in one byte: 0xC4 has the top bit set, so it reads as
    // operation 0x44 with state 1, RELEASE. Raw frames cover the other packet types: 0x38 is label
    // 3, type 2, and 0x24 is label 2, type 1, whose extra byte is the packet count before the PID.
    // The short and mismatched rows pin down where decoding stops.
    const Case cases[] = {
        {"play pressed", avctp(0, 0, avc(0x00, 0x7C, {0x44, 0x00})), true,
         L({{"AVCTP RECV - COMMAND SINGLE label:0 type:0 c/r:0 ipid:0", kPid},
            avc_head("RECV", 0x7C, "PASS THROUGH", 0, "CONTROL"),
            {"                   operation_id : 0x44 (PLAY)", "                 keypress state : 0 (PRESS)",
             "                         length : 0", "--"}})},
        {"play accepted", avctp(0, 1, avc(0x09, 0x7C, {0xC4, 0x00})), false,
         L({{"AVCTP SEND - RESPONSE SINGLE label:0 type:0 c/r:1 ipid:0", kPid},
            avc_head("SEND", 0x7C, "PASS THROUGH", 9, "ACCEPTED"),
            {"                   operation_id : 0x44 (PLAY)", "                 keypress state : 1 (RELEASE)",
             "                         length : 0", "--"}})},
        {"continue packet of 5 bytes", Bytes{0x38, 1, 2, 3, 4}, true,
         L({{"AVCTP RECV - COMMAND CONT label:3 type:2 c/r:0 rfa:0", "Fragment data"},
            dump_lines({1, 2, 3, 4})})},
        {"single of 4 bytes",
         Bytes{0x10, 0x11, 0x0E, 0x00},
         true,
         {"AVCTP RECV - COMMAND SINGLE label:1 type:0 c/r:0 ipid:0", kPid}},
        {"start packet",
         Bytes{0x24, 0x03, 0x11, 0x0E},
         true,
         {"AVCTP RECV - COMMAND START label:2 type:1 c/r:0 ipid:0", "                            nop : 0x03",
          kPid}},
        {"too short",
         Bytes{0x20, 0x11},
         true,
         {"AVCTP RECV - COMMAND SINGLE label:2 type:0 c/r:0 ipid:0", "AVCTP RECV - Bad length!"}},
        {"unknown opcode", avctp(1, 0, unknown_op), false,
         L({{"AVCTP SEND - COMMAND SINGLE label:1 type:0 c/r:0 ipid:0", kPid,
             "AVRCP Command/Response Message Info:"},
            dump_lines(unknown_op),
            {"--"}})},
        {"unit info response",
         avctp(2, 1, Bytes{0x0C, 0xFF, 0x30, 0x07, 0x48, 0x00, 0x19, 0x58}),
         true,
         {"AVCTP RECV - RESPONSE SINGLE label:2 type:0 c/r:1 ipid:0", kPid,
          "AVRCP RECV -             opcode : 0x30 (UNIT INFO)",
          "                       response : 0x0c (IMPLEMENTED/STABLE)",
          "                   subunit_type : 0x1f (UNIT)", "                     subunit_id : 0x07",
          "                     operand[0] : 0x07", "                      unit_type : 0x09 (PANEL)",
          "                           unit : 0", "                     company_id : 0x001958", "--"}},
        {"subunit info short",
         avctp(2, 0, Bytes{0x01, 0xFF, 0x31, 0x07}),
         false,
         {"AVCTP SEND - COMMAND SINGLE label:2 type:0 c/r:0 ipid:0", kPid,
          "AVRCP SEND -             opcode : 0x31 (SUBUNIT INFO)",
          "                          ctype : 0x01 (STATUS)", "                   subunit_type : 0x1f (UNIT)",
          "                     subunit_id : 0x07", "           Bad length!", "--"}},
        {"vendor unique previous group",
         avctp(3, 0, avc(0x00, 0x7C, {0x7E, 0x05, 0x00, 0x19, 0x58, 0x00, 0x01})), true,
         L({{"AVCTP RECV - COMMAND SINGLE label:3 type:0 c/r:0 ipid:0", kPid},
            avc_head("RECV", 0x7C, "PASS THROUGH", 0, "CONTROL"),
            {"                   operation_id : 0x7e (VENDOR UNIQUE)",
             "                 keypress state : 0 (PRESS)", "                         length : 5"},
            dump_lines({0x00, 0x19, 0x58, 0x00, 0x01}),
            {"                     Company ID : 0x001958",
             "            Navigation direction: [0x1] - Previous Group", "--"}})},
        {"pass-through length mismatch", avctp(3, 0, avc(0x00, 0x7C, {0x41, 0x03, 0xAA})), true,
         L({{"AVCTP RECV - COMMAND SINGLE label:3 type:0 c/r:0 ipid:0", kPid},
            avc_head("RECV", 0x7C, "PASS THROUGH", 0, "CONTROL"),
            {"                   operation_id : 0x41 (VOLUME UP)",
             "                 keypress state : 0 (PRESS)", "                         length : 3",
             "           Length mismatch!", "--"}})},
    };
    // Whole vectors are compared, so an extra, missing or reordered line fails the case; the name
    // tells which row it was.
    for (const auto& c : cases) EXPECT_EQ(run(c.f, c.rcvd), c.want) << c.name;
}

// The metadata lines after the AV/C header and the raw dump.
Lines meta_lines(const Bytes& f) {
    // Direction is fixed to sent, which does not matter to the callers because the lines that
    // carry it come before the marker and are dropped.
    Lines all = run(f, false);
    Lines out;
    bool parsed = false;
    for (const auto& l : all) {
        // The flag stays set once the marker is seen, and the marker line itself is kept. If the
        // marker never appears the result is empty and cannot match a row that expects text. The
        // closing "--" is left out so that rows need not repeat it.
        if (l == "Parsed Vendor Data:") parsed = true;
        if (parsed && l != "--") out.push_back(l);
    }
    return out;
}

TEST(AvctDisp, MetadataTable) {
    // The operands come to 00 19 58 10 00 00 01 03. The raw dump expected below starts three bytes
    // in, after the company id, and so shows 10 00 00 01 03.
    Bytes caps_cmd = meta(0x10, {0x03});
    Lines got = run(avctp(4, 0, avc(0x01, 0x00, caps_cmd)), false);
    Lines want = L(
        {{"AVCTP SEND - COMMAND SINGLE label:4 type:0 c/r:0 ipid:0", kPid},
         avc_head("SEND", 0x00, "VENDOR DEPENDENT", 1, "STATUS"),
         {"                      CompanyID : METADATA COMPANY_ID", "Raw Vendor Data"},
         dump_lines(Bytes(caps_cmd.begin() + 3, caps_cmd.end())),
         {"Parsed Vendor Data:", "                     PDU ID     : [0x10] GET_CAPABILITIES",
          "                     Pkt Type   : [0x00] Non-fragmented", "                     PDU Len    : 1  ",
          "                  Capability ID : [0x03] EVENTS_SUPPORTED", "--"}});
    // This one frame is checked from its first line to its last; the rows that follow look at the
    // parsed part only, so this is the check on the company line and the raw dump.
    EXPECT_EQ(got, want);

    struct M {
        const char* name;
        Bytes f;
        Lines want;  // from "Parsed Vendor Data:" on
    };
    // "Hi" as two big-endian UTF-16 units, 4 bytes on the wire. With character set 0x03F7 it
    // should print as plain Hi, while the 0x6A text beside it is UTF-8.
    Bytes text16 = {0x00, 'H', 0x00, 'i'};
    // The ctype changes how the same PDU reads: with 0x0A the single byte of PDU 0x31 is an error
    // code, not an event id. A start fragment gets its header lines and no attributes. In the
    // setting pairs, id 0x07 is unknown and so has no value line. The two-text row adds up to 1 +
    // 10 + 12 = 23 bytes, and the text that claims 9 bytes prints just the 2 present.
    const M cases[] = {
        {"capabilities response",
         avctp(4, 1, avc(0x0C, 0x00, meta(0x10, {0x03, 0x02, 0x01, 0x02}))),
         {"Parsed Vendor Data:", "                     PDU ID     : [0x10] GET_CAPABILITIES",
          "                     Pkt Type   : [0x00] Non-fragmented", "                     PDU Len    : 4  ",
          "                  Capability ID : [0x03] EVENTS_SUPPORTED", "                     Num Values : 2",
          "                           [0] : 0x01 - PLAY_STATUS_CHANGE",
          "                           [1] : 0x02 - TRACK_CHANGE"}},
        {"volume notification",
         avctp(5, 1, avc(0x0F, 0x00, meta(0x31, {0x0D, 0x40}))),
         {"Parsed Vendor Data:", "                     PDU ID     : [0x31] REGISTER_NOTIFICATION",
          "                     Pkt Type   : [0x00] Non-fragmented", "                     PDU Len    : 2  ",
          "                       Event ID : 0x0d - VOLUME_CHANGE", "                         Volume : 64"}},
        {"rejected",
         avctp(5, 1, avc(0x0A, 0x00, meta(0x31, {0x01}))),
         {"Parsed Vendor Data:", "                     PDU ID     : [0x31] REGISTER_NOTIFICATION",
          "                     Pkt Type   : [0x00] Non-fragmented", "                     PDU Len    : 1  ",
          "                     Error Code : [0x01] BAD_PARAM"}},
        {"length mismatch still decoded",
         avctp(6, 0, avc(0x03, 0x00, meta(0x31, {0x05, 0, 0, 0, 1, 0, 0, 0}, 0, 9))),
         {"Parsed Vendor Data:", "                     PDU ID     : [0x31] REGISTER_NOTIFICATION",
          "                     Pkt Type   : [0x00] Non-fragmented",
          "                     PDU Len    : 9   !! LEN MISMATCH !!",
          "                       Event ID : 0x05 - PLAY_POS_CHANGED",
          "                  Time Interval : 0x00000001 hex - 1 dec"}},
        {"element attributes start fragment",
         avctp(6, 1, avc(0x0C, 0x00, meta(0x20, {0x01, 0, 0, 0, 1, 0, 0x6A, 0, 1, 'x'}, 1))),
         {"Parsed Vendor Data:", "                     PDU ID     : [0x20] GET_ELEMENT_ATTR",
          "                     Pkt Type   : [0x01] Start Fragment",
          "                     PDU Len    : 10  "}},
        {"setting pairs",
         avctp(7, 1, avc(0x0C, 0x00, meta(0x13, {0x02, 0x02, 0x03, 0x07, 0x01}))),
         {"Parsed Vendor Data:", "                     PDU ID     : [0x13] GET_CUR_PLAYER_APP_VALUE",
          "                     Pkt Type   : [0x00] Non-fragmented", "                     PDU Len    : 5  ",
          "                       Num Attr : 2",
          "                    Attr ID[ 0] : 0x02 - PLAYER_SETTING_REPEAT",
          "                 Attr Value[ 0] : 0x03 - Repeat Mode - All track repeat",
          "                    Attr ID[ 1] : 0x07 - Unsupported Attribute ID!"}},
        {"element attribute texts",
         avctp(8, 1,
               avc(0x0C, 0x00,
                   meta(0x20, Bytes{0x02, 0, 0, 0, 1, 0, 0x6A, 0, 2, 'o', 'k', 0, 0, 0, 2, 0x03, 0xF7, 0, 4} +
                                  text16))),
         {"Parsed Vendor Data:", "                     PDU ID     : [0x20] GET_ELEMENT_ATTR",
          "                     Pkt Type   : [0x00] Non-fragmented", "                     PDU Len    : 23  ",
          "                     Num Values : 2",
          "               Element Attr[ 0] : 0x00000001 - ATTR_ID_TITLE",
          "              Character Set[ 0] : UTF-8", "              String Length[ 0] : 2",
          "                 Text Value[ 0] : ok",
          "               Element Attr[ 1] : 0x00000002 - ATTR_ID_ARTIST",
          "              Character Set[ 1] : UTF-16", "              String Length[ 1] : 4",
          "                 Text Value[ 1] : Hi"}},
        {"text longer than the frame",
         avctp(8, 1, avc(0x0C, 0x00, meta(0x20, {0x01, 0, 0, 0, 1, 0, 0x6A, 0, 9, 'o', 'k'}))),
         {"Parsed Vendor Data:", "                     PDU ID     : [0x20] GET_ELEMENT_ATTR",
          "                     Pkt Type   : [0x00] Non-fragmented", "                     PDU Len    : 11  ",
          "                     Num Values : 1",
          "               Element Attr[ 0] : 0x00000001 - ATTR_ID_TITLE",
          "              Character Set[ 0] : UTF-8", "              String Length[ 0] : 9",
          "                 Text Value[ 0] : ok"}},
    };
    for (const auto& c : cases) EXPECT_EQ(meta_lines(c.f), c.want) << c.name;

    // fewer operands than a company id
    got = run(avctp(9, 0, avc(0x01, 0x00, {0x00, 0x19})), false);
    // Must stop the test on failure, because the index below is unsigned and would wrap with fewer
    // than two lines.
    ASSERT_GE(got.size(), 2u);
    // Counts back from the end, since the message is expected just before the last line, the
    // closing "--".
    EXPECT_EQ(got[got.size() - 2], "           !!! Bad length !!!");
}

// Writes the AVCTP header by hand with label 0, runs the frame as received on channel 2 and
// returns the lines from the PDU id onward. The cr argument matters to the decoder: the same PDU
// has different parameters as a command (0) and as a response (1).
Lines browse_lines(const Bytes& msg, int cr) {
    Bytes f = Bytes{(uint8_t)(cr << 1), 0x11, 0x0E} + msg;
    Lines all = run(f, true, 2);
    Lines out;
    bool parsed = false;
    for (const auto& l : all) {
        // Matches part of the line because the PDU id and name after the colon differ between
        // calls; the AVCTP header lines before it are dropped.
        if (l.find("PDU ID     :") != std::string::npos) parsed = true;
        if (parsed) out.push_back(l);
    }
    return out;
}

TEST(AvctDisp, BrowsingTable) {
    // A folder item: type 2, a two-byte length, then an 8-byte UID, folder type, playable flag,
    // character set, name length and name. The length 0x13 is 19 = 8 + 1 + 1 + 2 + 2 + 5 and
    // leaves out the first 3 bytes, so the item takes 22 in all.
    Bytes folder = {0x02, 0x00, 0x13, 0,    0,    0,    0,   0,   0,   0,   1,
                    0x00, 0x01, 0x00, 0x6A, 0x00, 0x05, 'M', 'u', 's', 'i', 'c'};
    // Status 4, UID counter 7 and item count 1 take 5 bytes ahead of the 22-byte item, hence the
    // PDU length of 27 below.
    Lines got = browse_lines(browse(0x71, Bytes{0x04, 0x00, 0x07, 0x00, 0x01} + folder), 1);
    Lines want = {"                     PDU ID     : [0x71] GET_FOLDER_ITEMS",
                  "                     PDU Len    : 27  ",
                  "                     Status     : 4  NO_ERROR",
                  "                    UID Counter : 7",
                  "                Number of Items : 1",
                  "             Item Type/Len [   0] : 2  FOLDER / 19",
                  "                            UID : 00000000-00000001",
                  "               Folder Type [   0] : 0  MIXED",
                  "               Is Playable [   0] : 1  yes",
                  "             Character Set [   0] : 106 UTF-8",
                  "        Displayable Name Length : 5",
                  "               Displayable Name : Music"};
    EXPECT_EQ(got, want);

    // A media player item with its length left at zero until the variable parts are in place:
    // player id 5, major type 1, subtype 2.
    Bytes player = {0x01, 0x00, 0x00, 0x00, 0x05, 0x01, 0x00, 0x00, 0x00, 0x02, 0x01};
    // Sets all 128 feature bits, so that the feature list is as long as it can get and has to wrap
    // over several lines.
    player.insert(player.end(), 16, 0xFF);
    player = player + Bytes{0x00, 0x6A, 0x00, 0x02, 'P', '1'};
    // The item length excludes the type byte and the length field itself: 11 + 16 + 6 = 33 bytes
    // in all gives 30, stored as 00 1E.
    uint16_t plen = (uint16_t)(player.size() - 3);
    player[1] = (uint8_t)(plen >> 8);
    player[2] = (uint8_t)plen;
    got = browse_lines(browse(0x71, Bytes{0x04, 0x00, 0x01, 0x00, 0x01} + player), 1);
    ASSERT_GE(got.size(), 8u);
    EXPECT_EQ(got[6], "                 Player ID [   0] : 5");
    EXPECT_EQ(got[7], "            Type Major/Sub [   0] : 1  AUDIO / 2  PODCAST ");
    EXPECT_EQ(got[9], " Player Features Mask : ffffffff-ffffffff-ffffffff-ffffffff");
    std::string last_feature;
    size_t feature_lines = 0;
    for (const auto& l : got) {
        // Feature lines have an empty label, so the 22 spaces with a colon and a space after them
        // tell them apart from the labelled lines.
        if (l.compare(0, 24, "                      : ") != 0) continue;
        ++feature_lines;
        last_feature = l;
        // a line is printed once its text passes 70 characters: at most 70 plus the longest name
        EXPECT_LE(l.size(), 24u + 70u + 28u) << l;
    }
    // Shows that the list really wrapped; with one long line the length limit above would be
    // tested on very little.
    EXPECT_GT(feature_lines, 5u);
    // The name of the last feature, with the space printed after it, must end the final line. This
    // catches a list that loses its remainder, the text still waiting when the names run out.
    EXPECT_EQ(last_feature.substr(last_feature.size() - 15), "UIDPersistency ");

    // twenty folder items are all listed
    Bytes items;
    // Each copy gets its own UID, 0 to 19, in byte 10, the lowest byte of the UID field. The
    // message has 5 + 20 * 22 = 445 parameter bytes, so both bytes of the length field are in use.
    for (int i = 0; i < 20; ++i) {
        Bytes it = folder;
        it[10] = (uint8_t)i;
        items = items + it;
    }
    got = browse_lines(browse(0x71, Bytes{0x04, 0x00, 0x07, 0x00, 20} + items), 1);
    int n = 0;
    for (const auto& l : got) n += l.find("Item Type/Len") != std::string::npos;
    EXPECT_EQ(n, 20);

    // As a command, CHANGE_PATH carries the UID counter (2 bytes), a direction (1) and the folder
    // UID (8), 11 bytes together.
    got = browse_lines(browse(0x72, {0x00, 0x07, 0x01, 0, 0, 0, 0, 0, 0, 0, 9}), 0);
    EXPECT_EQ(got, (Lines{"                     PDU ID     : [0x72] CHANGE_PATH",
                          "                     PDU Len    : 11  ", "                    UID Counter : 7",
                          "                      Direction : 1  Down",
                          "                            UID : 00000000-00000009"}));
    // The same PDU as a response, with nothing but a status byte. Decoding has to end there
    // instead of looking for more fields.
    got = browse_lines(browse(0x72, {0x04}), 1);
    EXPECT_EQ(got, (Lines{"                     PDU ID     : [0x72] CHANGE_PATH",
                          "                     PDU Len    : 1  ",
                          "                     Status     : 4  NO_ERROR"}));
    got = browse_lines(browse(0xA0, {0x00}), 1);
    EXPECT_EQ(got, (Lines{"                     PDU ID     : [0xa0] GENERAL_REJECT",
                          "                     PDU Len    : 1  ",
                          "                     Error Code : 0  BAD_CMD"}));
    // a length that lies, and an item that runs past the message
    Bytes cut =
        browse(0x71, Bytes{0x04, 0x00, 0x07, 0x00, 0x01} + Bytes(folder.begin(), folder.begin() + 15));
    // The first 15 bytes of the item end right after the character set. The PDU length 5 + 15 = 20
    // is true for the message, while the item still claims 19 bytes, so output should end with the
    // last field that is complete.
    got = browse_lines(cut, 1);
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[1], "                     PDU Len    : 20  ");
    EXPECT_EQ(got.back(), "             Character Set [   0] : 106 UTF-8");
    Bytes lie = browse(0x70, {0x00, 0x01});
    // Overwrites the low length byte, so the header claims 9 bytes where 2 follow. The expected
    // text shows the claimed and the actual length and still decodes the player id.
    lie[2] = 9;
    got = browse_lines(lie, 0);
    EXPECT_EQ(got, (Lines{"                     PDU ID     : [0x70] SET_BROWSED_PLAYER",
                          "                     PDU Len    : 9   !! LEN MISMATCH !!",
                          "                                : 9  2", "                     Player ID  : 1"}));
}

TEST(AvctDisp, TsharkAgrees) {
    // One frame for both decoders. The strings in want are in tshark's output format, and an empty
    // string means the field is expected to be absent, such as the opcode on a browsing frame.
    struct Row {
        Bytes f;
        bool rcvd;
        bool browsing;
        std::vector<std::string> want;  // transaction, packet type, cr, pid, ctype, opcode, operation, pdu id
    };
    const Row rows[] = {
        {avctp(1, 0, avc(0x00, 0x7C, {0x44, 0x00})),
         false,
         false,
         {"0x01", "0x00", "0x00", "0x110e", "0x00", "0x7c", "0x44", ""}},
        {avctp(1, 1, avc(0x09, 0x7C, {0x44, 0x00})),
         true,
         false,
         {"0x01", "0x00", "0x01", "0x110e", "0x09", "0x7c", "0x44", ""}},
        {avctp(2, 0, avc(0x01, 0x00, meta(0x10, {0x03}))),
         false,
         false,
         {"0x02", "0x00", "0x00", "0x110e", "0x01", "0x00", "", "0x10"}},
        {avctp(2, 1, avc(0x0C, 0x00, meta(0x10, {0x03, 0x02, 0x01, 0x02}))),
         true,
         false,
         {"0x02", "0x00", "0x01", "0x110e", "0x0c", "0x00", "", "0x10"}},
        {avctp(3, 0, browse(0x72, {0x00, 0x07, 0x01, 0, 0, 0, 0, 0, 0, 0, 9})),
         false,
         true,
         {"0x03", "0x00", "0x00", "0x110e", "", "", "", "0x72"}},
    };
    SnoopBuilder s;
    // Opens the two L2CAP channels, PSM 0x0017 for AVCTP control and 0x001B for browsing. The CIDs
    // must match those used in the loop below, and the channels come first because tshark learns
    // from the connection setup which protocol a dynamic CID carries.
    s.open_channel(0x0017, 0x0040, 0x0050);
    s.open_channel(0x001B, 0x0041, 0x0051);
    for (const auto& r : rows) {
        Lines lines = run(r.f, r.rcvd, r.browsing ? 2 : 1);
        ASSERT_GE(lines.size(), 2u);
        char want[120];
        // Label and C/R are taken from the frame's own first byte, 0x12 giving label 1 and c/r 1.
        // The type is fixed at 0 because the rows come from avctp().
        snprintf(want, sizeof want, "label:%d type:0 c/r:%d", r.f[0] >> 4, (r.f[0] >> 1) & 1);
        EXPECT_NE(lines[0].find(want), std::string::npos) << lines[0];
        EXPECT_EQ(lines[1], kPid);
        if (!r.browsing) {
            snprintf(want, sizeof want, "opcode : %s", r.want[5].c_str());
            EXPECT_NE(lines[2].find(want), std::string::npos) << lines[2];
        }
        // Pass-through rows have no PDU id, so they skip the search. For the others the same
        // string, for example 0x10, is looked for in our log here and in tshark's output later.
        if (!r.want[7].empty()) {
            bool found = false;
            for (const auto& l : lines)
                found |= l.find("PDU ID     : [" + r.want[7] + "]") != std::string::npos;
            EXPECT_TRUE(found) << r.want[7];
        }
        // Direction picks the CID within a channel pair: received frames go to 0x0040 or 0x0041,
        // sent ones to 0x0050 or 0x0051.
        uint16_t cid = r.browsing ? (r.rcvd ? 0x0041 : 0x0051) : (r.rcvd ? 0x0040 : 0x0050);
        s.add(cid, r.f, r.rcvd);
    }
    std::string path = s.write("avctdisp");
    // The field list must stay in the same order as the strings in Row::want, because the two are
    // compared position by position. The btavctp filter keeps the channel setup packets out of the
    // result.
    auto got =
        tshark_fields(path, "btavctp",
                      {"btavctp.transaction", "btavctp.packet_type", "btavctp.cr", "btavctp.pid",
                       "btavrcp.ctype", "btavrcp.opcode", "btavrcp.passthrough.operation", "btavrcp.pdu_id"});
    // Stops here on a count mismatch, since the loop below uses the index of got to read rows.
    ASSERT_EQ(got.size(), sizeof rows / sizeof rows[0]);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], rows[i].want) << "frame " << i;
}
}  // namespace
