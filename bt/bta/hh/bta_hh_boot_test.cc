// Boot reports parsed by BTA_HhParseBootRpt against tshark's Bluetooth HID decoder: each
// report of a table goes as a DATA input transaction into a capture that tshark reads back
// field by field; the keys a keyboard report newly presses, its modifiers and a mouse
// report's buttons and motion agree with what tshark shows.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bta_hh_int.h"

namespace {
// Checks the boot report parser against an independent decoder. The first test writes a table of
// reports to a temporary capture, has tshark print one comma-separated line per report, then feeds
// the same reports in the same order to BTA_HhParseBootRpt and compares. Order matters, because
// the parser remembers held keys and locks in bta_hh_cb; the test keeps its own model of both. The
// second test covers short, unknown, overlong and empty input.
typedef std::vector<UINT8> Bytes;

// Returns what the command writes to standard output, or an empty string if it can't be started.
// The exit status is not looked at, so a failed command shows up as too little output.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return out;
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0) out.append(b, n);
    pclose(f);
    return out;
}

// Keeps empty pieces: "a,,b" gives three, and text ending in the separator gives a last empty one.
// Columns therefore stay in place when tshark leaves a field blank.
std::vector<std::string> split(const std::string& s, char c) {
    std::vector<std::string> v;
    std::string cur;
    for (char x : s) {
        if (x == c) {
            v.push_back(cur);
            cur.clear();
        } else {
            cur += x;
        }
    }
    v.push_back(cur);
    return v;
}

unsigned num(const std::string& s) {
    // Base 0 takes both forms tshark may print, so "0x0b" and "11" both give 11.
    return s.empty() ? 0 : (unsigned)strtoul(s.c_str(), nullptr, 0);
}

TEST(BootReport, AgreesWithTsharksDecode) {
    const std::vector<Bytes> reports = {
        {0x01, 0x02, 0x00, 0x0B, 0, 0, 0, 0, 0},                 // shift h
        {0x01, 0x00, 0x00, 0x08, 0, 0, 0, 0, 0},                 // e
        {0x01, 0x00, 0x00, 0x08, 0x0F, 0, 0, 0, 0},              // e held, l new
        {0x01, 0x00, 0x00, 0x08, 0x0F, 0, 0, 0, 0},              // nothing new
        {0x01, 0x11, 0x00, 0x39, 0, 0, 0, 0, 0},                 // both controls, caps lock
        {0x01, 0x80, 0x00, 0x04, 0x05, 0x06, 0x07, 0x09, 0x0A},  // right GUI, six keys
        {0x01, 0x44, 0x00, 0x53, 0x1E, 0, 0, 0, 0},              // alt, num lock and 1
        {0x01, 0x00, 0x00, 0, 0, 0, 0, 0, 0},                    // all up
        {0x02, 0x01, 0x05, 0xFB},                                // left button, +5, -5
        {0x02, 0xFF, 0x80, 0x7F},                                // every button: 7
        {0x02, 0x06, 0x00, 0x01},
    };
    char path[] = "/tmp/bta_hh_boot.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        // The inner scope closes the stream, which flushes the capture before tshark opens it.
        std::ofstream f(path, std::ios::binary);
        auto put32 = [&](uint32_t v) { f.write((const char*)&v, 4); };
        auto put16 = [&](uint16_t v) { f.write((const char*)&v, 2); };
        // The pcap file header in host byte order: magic, version 2.4, time zone, accuracy,
        // snapshot length and link type. A reader learns the byte order from the magic.
        put32(0xa1b2c3d4);
        put16(2);
        put16(4);
        put32(0);
        put32(0);
        put32(65535);
        put32(147);  // a user link type, mapped to bthid below
        for (size_t i = 0; i < reports.size(); i++) {
            Bytes pkt = {0xA1};  // DATA, input
            pkt.insert(pkt.end(), reports[i].begin(), reports[i].end());
            // The record header: seconds, microseconds, captured length and original length. The
            // index serves as the time, which keeps records in table order.
            put32((uint32_t)i);
            put32(0);
            put32((uint32_t)pkt.size());
            put32((uint32_t)pkt.size());
            f.write((const char*)pkt.data(), (std::streamsize)pkt.size());
        }
    }
    const char* kb = "usbhid.boot_report.keyboard.";
    const char* ms = "usbhid.boot_report.mouse.";
    std::string fields;
    for (const char* m : {"left_ctrl", "right_ctrl", "left_shift", "right_shift", "left_alt", "right_alt",
                          "left_gui", "right_gui"})
        fields += std::string(" -e ") + kb + "modifier." + m;
    for (int i = 1; i <= 6; i++) fields += std::string(" -e ") + kb + "keycode_" + std::to_string(i);
    for (const char* m : {"button.left", "button.right", "button.middle", "x_displacement", "y_displacement"})
        fields += std::string(" -e ") + ms + m;
    // The option maps link type 147 to the bthid dissector. occurrence=f prints just the first
    // value of a field, so a repeated field can't add columns.
    std::string out = run(std::string("tshark -r ") + path +
                          " -o 'uat:user_dlts:\"User 0 (DLT=147)\",\"bthid\",\"0\",\"\",\"0\",\"\"'"
                          " -T fields -E separator=, -E occurrence=f" +
                          fields + " 2>/dev/null");
    // Removed before the first assertion on the output, so a failure leaves no file behind.
    unlink(path);
    std::vector<std::string> lines = split(out, '\n');
    ASSERT_GE(lines.size(), reports.size()) << "tshark gave: " << out;

    // The parser compares with the report before, so the run must start with no key held and both
    // locks off, as the model below does.
    memset(&bta_hh_cb, 0, sizeof(bta_hh_cb));
    std::vector<unsigned> prev_keys;
    bool caps = false, numl = false;
    for (size_t i = 0; i < reports.size(); i++) {
        SCOPED_TRACE(i);
        std::vector<std::string> f = split(lines[i], ',');
        // Eight modifiers, six key codes and five mouse fields: columns 0 to 7, 8 to 13 and 14 to
        // 18. Fields of the other report kind are blank but still counted.
        ASSERT_EQ(19u, f.size()) << lines[i];
        // Boolean fields may be printed as a digit or as a word, so both are accepted.
        auto on = [&](int at) { return f[at] == "1" || f[at] == "True"; };
        tBTA_HH_BOOT_RPT r;
        Bytes in = reports[i];
        BTA_HhParseBootRpt(&r, in.data(), (UINT16)in.size());
        if (in[0] == 1) {
            ASSERT_EQ(BTA_HH_DEVT_KBD, r.dev_type);
            const tBTA_HH_KEYBD_RPT& k = r.data_rpt.keybd_rpt;
            // The parser merges left and right: modifier byte 0x11 sets both control bits and
            // yields one control flag.
            EXPECT_EQ(on(0) || on(1), k.mod_key[BTA_HH_MOD_CTRL_KEY]);
            EXPECT_EQ(on(2) || on(3), k.mod_key[BTA_HH_MOD_SHFT_KEY]);
            EXPECT_EQ(on(4) || on(5), k.mod_key[BTA_HH_MOD_ALT_KEY]);
            EXPECT_EQ(on(6) || on(7), k.mod_key[BTA_HH_MOD_GUI_KEY]);
            // the keys tshark shows, less the ones the previous report held and the locks
            std::vector<unsigned> shown, want;
            bool any_new = false;
            for (int j = 8; j < 14; j++) {
                unsigned c = num(f[j]);
                if (c) shown.push_back(c);
                // A key counts as new only if the previous report lacked it. After {0x08}, the
                // report {0x08, 0x0F} wants just 0x0F.
                if (!c || std::find(prev_keys.begin(), prev_keys.end(), c) != prev_keys.end()) continue;
                any_new = true;
                // Codes 0x39 and 0x53 are caps lock and num lock. A new press flips the model's
                // lock and is not expected among the characters.
                if (c == 0x39)
                    caps = !caps;
                else if (c == 0x53)
                    numl = !numl;
                else
                    want.push_back(c);
            }
            std::vector<unsigned> got;
            for (int j = 0; j < 6; j++)
                if (k.this_char[j]) got.push_back(k.this_char[j]);
            EXPECT_EQ(want, got);
            // The lock flags are expected only in a report with a new key. Caps lock stays on
            // after the fifth report, yet the all-up report must show it as 0.
            EXPECT_EQ(any_new && caps, k.caps_lock != 0);
            EXPECT_EQ(any_new && numl, k.num_lock != 0);
            // Holds every key shown, not just the new ones, so a key held over several reports is
            // wanted once.
            prev_keys = shown;
        } else {
            ASSERT_EQ(BTA_HH_DEVT_MIC, r.dev_type);
            const tBTA_HH_MICE_RPT& m = r.data_rpt.mice_rpt;
            // Three buttons fill bits 0 to 2, so a button byte of 0xFF must come out as 7.
            EXPECT_EQ((on(14) ? 1 : 0) | (on(15) ? 2 : 0) | (on(16) ? 4 : 0), m.mouse_button);
            // Motion is signed: byte 0xFB is -5 and 0x80 is -128.
            EXPECT_EQ(atoi(f[17].c_str()), m.delta_x);
            EXPECT_EQ(atoi(f[18].c_str()), m.delta_y);
        }
    }
}

TEST(BootReport, EdgeCases) {
    // Clears keys and locks left by another test, so the result doesn't depend on test order.
    memset(&bta_hh_cb, 0, sizeof(bta_hh_cb));
    tBTA_HH_BOOT_RPT r;
    UINT8 unknown[4] = {0x03, 1, 2, 3};
    BTA_HhParseBootRpt(&r, unknown, 4);
    EXPECT_EQ(BTA_HH_DEVT_UNKNOWN, r.dev_type);
    // too short for its kind: the type only
    UINT8 shortk[2] = {0x01, 0x02};
    BTA_HhParseBootRpt(&r, shortk, 2);
    EXPECT_EQ(BTA_HH_DEVT_KBD, r.dev_type);
    EXPECT_EQ(0, r.data_rpt.keybd_rpt.mod_key[BTA_HH_MOD_SHFT_KEY]);
    UINT8 shortm[3] = {0x02, 0xFF, 0x01};
    BTA_HhParseBootRpt(&r, shortm, 3);
    // The data must read as zero although the short report carries 0xFF in its button byte.
    EXPECT_EQ(0, r.data_rpt.mice_rpt.mouse_button);
    // more than six new keys: the first six
    UINT8 many[10] = {0x01, 0, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B};
    BTA_HhParseBootRpt(&r, many, 10);
    // Everything after the modifier byte is scanned, the reserved byte included, which is why 0x04
    // comes first. Codes 0x04 to 0x09 fill the six places; 0x0A and 0x0B are left out.
    EXPECT_EQ(0x04, r.data_rpt.keybd_rpt.this_char[0]);
    EXPECT_EQ(0x09, r.data_rpt.keybd_rpt.this_char[5]);
    // A null pointer is accepted with length 0.
    BTA_HhParseBootRpt(&r, NULL, 0);
    EXPECT_EQ(BTA_HH_DEVT_UNKNOWN, r.dev_type);
}
}  // namespace
