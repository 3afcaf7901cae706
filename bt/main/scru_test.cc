// Text and hex conversions.
#include "scru.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "gki_test_env.h"

namespace {

// Checks the conversions against fixed inputs and the hex dump against captured log lines. Many
// cases pin down the edges: numbers too long for their width, an odd count of digits, incomplete
// escapes, and output without a terminator.
TEST(Scru, AsciiToUintWidths) {
    struct {
        const char* text;
        UINT8 width;
        UINT32 want;
    } cases[] = {{"1f", 1, 0x1F}, {"123", 1, 0x23}, {"12345", 2, 0x2345},
                 {"a", 1, 10},    {"", 1, 0},       {"DEADBEEF", 4, 0xDEADBEEF},
                 {"10", 1, 16}};
    for (auto& c : cases) {
        // Cleared first because the narrow widths write only one or two of its bytes.
        UINT32 out = 0;
        scru_ascii_2_uint(c.text, c.width, &out);
        EXPECT_EQ(out, c.want) << c.text;
    }
    // Width 3 is not supported, so the marker value must survive.
    UINT32 untouched = 0x11223344;
    scru_ascii_2_uint("ff", 3, &untouched);
    EXPECT_EQ(untouched, 0x11223344u);
    // Starts at 7 to prove that a null text really writes a zero.
    UINT8 z = 7;
    scru_ascii_2_uint(nullptr, 1, &z);
    EXPECT_EQ(z, 0);
}

TEST(Scru, BdAddrBothWays) {
    BD_ADDR a;
    scru_ascii_2_bdaddr("0a1B2c3D4e5F", a);
    const UINT8 want[6] = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    EXPECT_EQ(memcmp(a, want, 6), 0);
    // 12 digits and the terminator. Mixed case goes in and upper case comes out.
    char text[13];
    scru_bdaddr_2_ascii(a, text);
    EXPECT_STREQ(text, "0A1B2C3D4E5F");
    DEV_CLASS dc;
    scru_ascii_2_dev_class("5a020c", dc);
    EXPECT_EQ(dc[0], 0x5A);
    EXPECT_EQ(dc[2], 0x0C);
    BD_ADDR f;
    scru_flip_bda(f, a);
    EXPECT_EQ(f[0], 0x5F);
    EXPECT_EQ(f[5], 0x0A);
}

TEST(Scru, AsciiToHex) {
    UINT8 out[8] = {0};
    EXPECT_EQ(scru_ascii_2_hex("abc", 5, out), 2);
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[1], 0xC0);
    // Room for two bytes ends the conversion before "33".
    EXPECT_EQ(scru_ascii_2_hex("112233", 2, out), 2);
    EXPECT_EQ(scru_ascii_2_hex("", 5, out), 0);
    EXPECT_EQ(scru_ascii_2_hex("12", 0, out), 0);
    char s[32];
    // out still holds 11 22, as the two calls that returned 0 wrote nothing.
    scru_hex_2_ascii(out, 2, s);
    EXPECT_STREQ(s, "1122");
    scru_hex_2_string(out, 2, s);
    EXPECT_STREQ(s, "\\x11\\x22");
}

// The expected strings carry explicit lengths, so that embedded zeros and a missing terminator are
// compared too.
TEST(Scru, TranslateEscapes) {
    struct {
        const char* in;
        std::string want;
    } cases[] = {
        {"A\\x41\\65", std::string("AAA\0", 4)},
        {"\\x41", std::string("A", 1)},
        {"\\1\\255", std::string("\x01\x19"
                                 "5\0",
                                 4)},  // at most two digits
        {"\\xZ9", std::string("\\xZ9\0", 5)},
        {"\\q", std::string("\\q\0", 3)},
        {"", std::string("\0", 1)},
        {"ab\\", std::string("ab\\\0", 4)},
        {"\\x", std::string("\\x\0", 3)},
    };
    for (auto& c : cases) {
        char out[64];
        // The filler is not zero, so a terminator counts only if the call wrote it.
        memset(out, 0x7F, sizeof out);
        int n = scru_translate_and_copy_string(c.in, out);
        EXPECT_EQ(std::string(out, n), c.want) << c.in;
    }
}

TEST(Scru, FlowControlEvent) {
    UINT8 buf[sizeof(BT_HDR) + 8] = {0};
    BT_HDR* h = (BT_HDR*)buf;
    h->event = 0x000E;
    h->len = 5;
    UINT8 pkt[5] = {0x0E, 3, 1, 0, 0};
    memcpy(buf + sizeof(BT_HDR), pkt, 5);
    EXPECT_EQ(scru_hci_flow_control_event(h), 1);
    // Byte 3 is the low half of the opcode; any nonzero opcode makes it an ordinary Command
    // Complete.
    buf[sizeof(BT_HDR) + 3] = 0x03;
    EXPECT_EQ(scru_hci_flow_control_event(h), 0);
    buf[sizeof(BT_HDR) + 3] = 0;
    h->event = 0x000F;
    EXPECT_EQ(scru_hci_flow_control_event(h), 0);
}

TEST(Scru, DumpHexLayout) {
    UINT8 data[20];
    for (int i = 0; i < 20; i++) data[i] = (UINT8)(0x41 + i);
    // An unprintable byte, which the text column must show as '.'.
    data[3] = 0x01;
    gki_test::LogCapture log;
    scru_dump_hex(data, "TITLE", 20);
    auto lines = log.lines();
    // The title, the column heading, one full row of 16 and a short row of 4.
    ASSERT_EQ(lines.size(), 4u);
    // Cuts at the first ": ", which ends the log's own prefix; the one after a row's offset comes
    // later.
    auto text = [](const std::string& l) { return l.substr(l.find(": ") + 2); };
    EXPECT_EQ(text(lines[0]), "TITLE");
    EXPECT_EQ(text(lines[1]), "      00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ");
    std::string full = text(lines[2]);
    EXPECT_EQ(full.size(), 70u);
    EXPECT_EQ(full.substr(0, 18), "0000: 41 42 43 01 ");
    EXPECT_EQ(full.substr(54), "ABC.EFGHIJKLMNOP");
    std::string part = text(lines[3]);
    // Four bytes end at column 6 + 4 * 3 = 18, so 36 spaces follow before the text.
    EXPECT_EQ(part, "0010: 51 52 53 54 " + std::string(54 - 18, ' ') + "QRST");
    gki_test::LogCapture none;
    scru_dump_hex(data, "", 0);
    EXPECT_TRUE(none.lines().empty());
}

}  // namespace
