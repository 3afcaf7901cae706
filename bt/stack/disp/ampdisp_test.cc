// A2MP frame lines for frames built to the A2MP layout; the same frames on the AMP
// manager channel (CID 3) are read back by tshark.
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

std::string F(const char* label, const std::string& value) {
    char b[600];
    snprintf(b, sizeof b, "%40s : %s", label, value.c_str());
    return b;
}
const uint8_t kPeer[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
std::string head(bool rcvd, const char* name, int id, int len) {
    char b[300];
    snprintf(b, sizeof b, "%s    - %30s ID:%d len:%d %s BDA 00-11-22-33-44-55",
             rcvd ? "AMP RECV" : "AMP SENT", name, id, len, rcvd ? "from" : "to");
    return b;
}
Bytes frame(uint8_t code, uint8_t id, const Bytes& params) {
    Bytes b = {code, id, (uint8_t)params.size(), (uint8_t)(params.size() >> 8)};
    b.insert(b.end(), params.begin(), params.end());
    return b;
}
// tshark reads the AMP manager channel in enhanced retransmission mode: each frame is an
// unsegmented I-frame with its FCS (CRC-16, reflected 0x8005, over the L2CAP header on).
Bytes ertm(const Bytes& a2mp, uint8_t txseq) {
    uint16_t l2len = (uint16_t)(a2mp.size() + 4);
    Bytes b = {(uint8_t)l2len, (uint8_t)(l2len >> 8), 0x03, 0x00, (uint8_t)(txseq << 1), 0x00};
    b.insert(b.end(), a2mp.begin(), a2mp.end());
    uint16_t crc = 0;
    for (uint8_t x : b) {
        crc ^= x;
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (uint16_t)((crc >> 1) ^ 0xA001) : (uint16_t)(crc >> 1);
    }
    Bytes payload(b.begin() + 4, b.end());
    payload.push_back((uint8_t)crc);
    payload.push_back((uint8_t)(crc >> 8));
    return payload;
}
const char* kLen = "ERROR - parameter length wrong for the command op_code";

Lines run(const Bytes& f, bool rcvd) {
    DispLogCapture cap;
    disp_amp_frame(f.data(), (uint16_t)f.size(), rcvd, kPeer);
    EXPECT_EQ(cap.bad_prefix, 0);
    return cap.lines;
}

struct Case {
    const char* name;
    Bytes f;
    bool rcvd;
    Lines want;
};

TEST(AmpDisp, Table) {
    Bytes assoc20 = {1, 2};
    for (int i = 0; i < 20; ++i) assoc20.push_back((uint8_t)i);
    Bytes lying = frame(0x0B, 3, {1, 2, 0});
    lying[2] = 9;
    const Case cases[] = {
        {"discover response of length 4",
         frame(0x03, 1, {0xA0, 0x02, 0x00, 0x00}),
         true,
         {head(true, "AMP Discover response", 1, 4), F("MTU/MPS", "672"), F("Extended features mask", "0"),
          "--"}},
        {"discover response with a partial entry",
         frame(0x03, 1, {0xA0, 0x02, 0x00, 0x00, 0x00, 0x00}),
         true,
         {head(true, "AMP Discover response", 1, 6), F("MTU/MPS", "672"), F("Extended features mask", "0"),
          kLen, "--"}},
        {"change notify of length 7",
         frame(0x04, 2, {0x00, 0x00, 0x01, 0x11, 0xFF, 0x06, 0x09}),
         false,
         {head(false, "AMP Change notify", 2, 7), F("Controller 0", "ID:0 Type:BR/EDR (0) Status:1"),
          F("Controller 1", "ID:17 Type:fake AMP PAL (255) Status:6"), kLen, "--"}},
        {"unknown controller type",
         frame(0x04, 2, {0x05, 0x03, 0x00}),
         false,
         {head(false, "AMP Change notify", 2, 3), F("Controller 0", "ID:5 Type:???? (3) Status:0"), "--"}},
        {"command reject with data",
         frame(0x01, 4, {0x00, 0x00, 0xAB, 0xCD}),
         true,
         {head(true, "AMP Command Reject", 4, 4), F("Reason", "Command Not Recognized (0x0000)"),
          F("Reason Data", "ab cd "), "--"}},
        {"assoc of 20 bytes",
         frame(0x0A, 5, assoc20),
         false,
         {head(false, "AMP Create Physical Link request", 5, 22), F("Local Controller ID", "1"),
          F("Remote Controller ID", "2"), F("AMP ASSOC", "00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f "),
          F("0", "10 11 12 13 "), "--"}},
        {"unknown code",
         frame(0x0E, 6, {1, 2}),
         true,
         {head(true, "????", 6, 2), "Error - Unknown AMP protocol command: 14 [0x0e] Length: 2", "--"}},
        {"get info response with status 2",
         frame(0x07, 7,
               {0x01, 0x02, 0x40, 0x42, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x80, 0x10, 0x00, 0x00, 0x00, 0x01,
                0x00, 0x40, 0x00}),
         true,
         {head(true, "AMP Get Info response", 7, 18), F("Controller ID", "1"), F("Status", "???? (2)"),
          F("Total Bandwidth", "1000000"), F("Max Guaranteed Bandwidth", "-2147483648"),
          F("Min Latency", "16"), F("PAL Capabilities", "0x0001"), F("AMP Assoc Size", "64"), "--"}},
        {"create physical link response",
         frame(0x0B, 8, {1, 2, 3}),
         true,
         {head(true, "AMP Create Physical Link response", 8, 3), F("Local Controller ID", "1"),
          F("Remote Controller ID", "2"), F("Status", "Create Collision (3)"), "--"}},
        {"length beyond the buffer",
         lying,
         true,
         {head(true, "AMP Create Physical Link response", 3, 9), F("Local Controller ID", "1"),
          F("Remote Controller ID", "2"), F("Status", "Success (0)"), kLen, "--"}},
        {"fields cut by the buffer",
         Bytes{0x07, 1, 18, 0, 0x01, 0x00, 0x01},
         true,
         {head(true, "AMP Get Info response", 1, 18), F("Controller ID", "1"), F("Status", "Success (0)"),
          kLen, "--"}},
        {"change response", frame(0x05, 9, {}), false, {head(false, "AMP Change response", 9, 0), "--"}},
        {"too short", Bytes{0x02, 0x01}, false, {"Error - AMP frame too short: 2 bytes", "--"}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.f, c.rcvd), c.want) << c.name;

    uint32_t keep = ScrProtocolTraceFlag;
    ScrProtocolTraceFlag &= ~0x100u;
    EXPECT_TRUE(run(frame(0x05, 9, {}), false).empty());
    ScrProtocolTraceFlag = keep;
}

TEST(AmpDisp, TsharkAgrees) {
    struct Row {
        Bytes f;
        bool rcvd;
        std::vector<std::string> want;  // code, ident, length, mps, ctrl ids, ctrl types, status
    };
    const Row rows[] = {
        {frame(0x02, 1, {0xA0, 0x02, 0x00, 0x00}), false, {"0x02", "0x01", "4", "0x02a0", "", "", ""}},
        {frame(0x03, 1, {0xA0, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x11, 0x01, 0x06}),
         true,
         {"0x03", "0x01", "10", "0x02a0", "0,17", "0,1", ""}},
        {frame(0x06, 2, {0x11}), false, {"0x06", "0x02", "1", "", "17", "", ""}},
        {frame(0x0B, 3, {0x01, 0x11, 0x03}), true, {"0x0b", "0x03", "3", "", "", "", "3"}},
    };
    SnoopBuilder s;
    uint8_t txseq = 0;
    for (const auto& r : rows) {
        Lines lines = run(r.f, r.rcvd);
        ASSERT_FALSE(lines.empty());
        char want[64];
        snprintf(want, sizeof want, " ID:%d len:%d ", r.f[1], r.f[2] | r.f[3] << 8);
        EXPECT_NE(lines[0].find(want), std::string::npos) << lines[0];
        s.add(3, ertm(r.f, txseq++), r.rcvd);
    }
    std::string path = s.write("ampdisp");
    auto got = tshark_fields(path, "btamp",
                             {"btamp.cmd_code", "btamp.cmd_ident", "btamp.cmd_length", "btamp.mps",
                              "btamp.ctrl_id", "btamp.ctrl_type", "btamp.status"});
    ASSERT_EQ(got.size(), sizeof rows / sizeof rows[0]);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], rows[i].want) << "frame " << i;
}
}  // namespace
