// AVDTP lines for signalling, media and reporting packets built to the AVDTP, RTP and
// RTCP layouts; the signalling packets on an AVDTP channel are read back by tshark.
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

const std::string kCols = "      00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f ";
std::string R(std::string hex, const std::string& text) {
    hex.resize(54, ' ');
    return hex + text;
}
// A single signalling packet: label, message type, signal, parameters.
Bytes sig(int label, int mt, uint8_t signal, const Bytes& params) {
    Bytes b = {(uint8_t)(label << 4 | 0 << 2 | mt), signal};
    b.insert(b.end(), params.begin(), params.end());
    return b;
}
std::string single(const char* dir, int label, const char* mt_name, int mt, const char* sname, int s) {
    char b[300];
    snprintf(b, sizeof b, "AVDTP %s CTRL msg - label: 0x%02x, SINGLE(0) pkt, %s(%d) msg, %s(%d) signal id",
             dir, label, mt_name, mt, sname, s);
    return b;
}
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Lines run(const Bytes& p, bool rcvd, uint16_t channel) {
    DispLogCapture cap;
    disp_avdt_msg(p.data(), (uint16_t)p.size(), rcvd, channel);
    EXPECT_EQ(cap.bad_prefix, 0);
    return cap.lines;
}

// SBC element: 44.1 kHz joint stereo, 16 blocks, 8 sub-bands, loudness, bit pool 2..53
const Bytes kSbcCap = {0x07, 0x06, 0x00, 0x00, 0x21, 0x15, 0x02, 0x35};

struct Case {
    const char* name;
    Bytes p;
    bool rcvd;
    uint16_t ch;
    Lines want;
};

TEST(AvdtDisp, SignallingTable) {
    Bytes start = {0x36, 0x02, 0x03};  // label 3, start, response
    const Case cases[] = {
        {"getcap command",
         sig(3, 0, 2, {0x04}),
         true,
         0,
         {single("RECV", 3, "CMD", 0, "GETCAP", 2), "ACP SEID:0x1"}},
        {"discover response with two SEPs",
         sig(1, 2, 1, {0x04, 0x08, 0x0A, 0x00}),
         false,
         0,
         {single("SENT", 1, "RSP", 2, "DISCOVER", 1), "SEP[1]: id:0x1, used:0, media type:AUDIO[0], tsep:1",
          "SEP[2]: id:0x2, used:1, media type:AUDIO[0], tsep:0"}},
        {"setconfig reject",
         sig(2, 3, 3, {0x07, 0x29}),
         true,
         0,
         {single("RECV", 2, "REJ", 3, "SETCONFIG", 3), "service: MEDIA CODEC(7), error: UNSUP_CFG"}},
        {"unknown error code",
         sig(2, 3, 6, {0x42}),
         true,
         0,
         {single("RECV", 2, "REJ", 3, "OPEN", 6), "error: unknown"}},
        {"start packet of three bytes",
         start,
         false,
         0,
         {"AVDTP SENT CTRL msg - label: 0x03 START(1) pkt, RSP(2) msg, SETCONFIG(3) signal, nosp:2",
          "start packet"}},
        {"continue packet",
         Bytes{0x38, 0xAA},
         false,
         0,
         {"AVDTP SENT CTRL msg - label: 0x03 CONT(2) pkt, CMD(0) msg", "partial packet", kCols,
          R("0000: aa ", ".")}},
        {"start command with seids",
         sig(4, 0, 7, {0x04, 0x08}),
         false,
         0,
         {single("SENT", 4, "CMD", 0, "START", 7), "ACP SEID[0]: seid:0x1", "ACP SEID[1]: seid:0x2"}},
        {"delay report",
         sig(5, 0, 13, {0x04, 0x01, 0x2C}),
         false,
         0,
         {single("SENT", 5, "CMD", 0, "DELAY_RPT", 13), "ACP SEID:0x1", "delay: 0x012c"}},
        {"delay report short",
         sig(5, 0, 13, {0x04}),
         false,
         0,
         {single("SENT", 5, "CMD", 0, "DELAY_RPT", 13), "ACP SEID:0x1", "Bad message length 1"}},
        {"setconfig short",
         sig(6, 0, 3, {0x04}),
         false,
         0,
         {single("SENT", 6, "CMD", 0, "SETCONFIG", 3), "Bad message length 1"}},
        {"header only",
         Bytes{0x30},
         false,
         0,
         {single("SENT", 3, "CMD", 0, "N/A", 0), "Bad message length 1"}},
        {"unknown signal", sig(1, 0, 0x3F, {}), false, 0, {single("SENT", 1, "CMD", 0, "N/A", 63)}},
        {"unsupported channel",
         Bytes{0x01, 0x02},
         true,
         5,
         {"AVDTP RECV - unsupported packet (ls:5)", "unsupported packet", kCols, R("0000: 01 02 ", "..")}},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.p, c.rcvd, c.ch), c.want) << c.name;
}

TEST(AvdtDisp, ServiceCapabilities) {
    Lines got = run(sig(7, 2, 2, Bytes{0x01, 0x00} + kSbcCap), true, 0);
    Lines want = {single("RECV", 7, "RSP", 2, "GETCAP", 2),
                  "Service Category: total len:10",
                  "Service Category: MEDIA TRANS(1), LOSC: 0, len:10",
                  "Service Category: MEDIA CODEC(7), LOSC: 6, len:8",
                  "Media Type: AUDIO(0)",
                  "Codec Type: SBC(0)",
                  "SBC Info samp_freq:20, ch_mode:1, block_len:10, num_subbands:4,",
                  "alloc_mthd:1, min_bitpool:2, max_bitpool:35"};
    EXPECT_EQ(got, want);

    got = run(sig(7, 2, 4, {0x02, 0x02, 0x00, 0x00, 0x09}), true, 0);
    want = {single("RECV", 7, "RSP", 2, "GETCONFIG", 4), "Service Category: total len:5",
            "Service Category: REPORTING(2), LOSC: 2, len:5", "service category: leftover len:1"};
    EXPECT_EQ(got, want);

    got = run(sig(7, 2, 12, {0x06, 0x03, 0x80, 0x08, 0x10}), true, 0);
    want = {single("RECV", 7, "RSP", 2, "GET_ALLCAP", 12),
            "Service Category: total len:5",
            "Service Category: MULTIPLEXING(6), LOSC: 3, len:5",
            "ok frag, TSID-media:x1, TCID:x2, ",
            "Multiplexing Capabilities",
            kCols,
            R("0000: 80 08 10 ", "...")};
    EXPECT_EQ(got, want);

    got = run(sig(7, 2, 2, {0x07, 0x09, 0x00}), true, 0);
    want = {single("RECV", 7, "RSP", 2, "GETCAP", 2),
            "Service Category: total len:3",
            "Service Category: MEDIA CODEC(7), LOSC: 9, len:3",
            "Not enough data for losc",
            "data",
            kCols,
            R("0000: 00 ", ".")};
    EXPECT_EQ(got, want);
}

TEST(AvdtDisp, MediaAndReport) {
    Bytes media = {0x80, 0x60, 0x00, 0x05, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x9C, 0xBD};
    Lines got = run(media, false, 1);
    Lines want = {"AVDTP  SENT Media pkt - NO AL hdr",
                  "    - ver:2 pad:0 extention:0 CSRC count:0 m_pt:0x60, marker:0",
                  "    - seq:0x0005 timestamp:0x00000100 SSRC:0x00000001",
                  "    - offset:12, len:15, pad_len:0",
                  "media payload",
                  kCols,
                  R("0000: 01 9c bd ", "...")};
    EXPECT_EQ(got, want);

    Bytes padded = media;
    padded[0] = 0xA0;
    padded.back() = 0x40;
    got = run(padded, false, 1);
    ASSERT_FALSE(got.empty());
    // 0xA0 is not a bare RTP header: the first byte is read as an adaptation layer
    EXPECT_EQ(got[0], "AVDTP  SENT Media pkt - AL hdr");

    // an adaptation-layer header (TSID 1), then RTP with padding longer than the payload
    Bytes al = Bytes{0x08} + media;
    al[1] = 0xA0;  // RTP with padding
    al.back() = 0x40;
    got = run(al, false, 1);
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got.back(), "Got bad media packet");

    Bytes sr = {0x80, 200,  0x00, 0x06, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x10, 0x80, 0x00,
                0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x02, 0x00};
    got = run(sr, true, 2);
    want = {"AVDTP  RECV Report pkt - NO AL hdr", " - SR SSRC=0x0000002a rc=0 NTP=16.500",
            " -    RTP=0x00000100 pkts=5 octets=512"};
    EXPECT_EQ(got, want);

    Bytes sdes = {0x81, 202, 0x00, 0x03, 0x00, 0x00, 0x00, 0x2A, 0x01, 0x03, 'a', 'b', 'c', 0x00};
    got = run(sdes, true, 2);
    want = {"AVDTP  RECV Report pkt - NO AL hdr", " - SDES SSRC=0x0000002a sc=1 cname len=3 abc"};
    EXPECT_EQ(got, want);

    Bytes app = {0x80, 203, 0x00, 0x01, 0, 0, 0, 0};
    got = run(app, true, 2);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], "AVDTP  RECV Report pkt - AL hdr");
}

TEST(AvdtDisp, GateSkipsLongPackets) {
    // the gate decodes packets of at most 100 bytes; the decoder is reached through it
    DispLogCapture cap;
    alignas(BT_HDR) uint8_t buf[sizeof(BT_HDR) + 128] = {};
    BT_HDR* h = (BT_HDR*)buf;
    h->len = 3;
    h->layer_specific = 0;
    buf[sizeof(BT_HDR)] = 0x30;
    buf[sizeof(BT_HDR) + 1] = 0x02;
    buf[sizeof(BT_HDR) + 2] = 0x04;
    RPC_DispAvdtMsg(h, TRUE);
    ASSERT_EQ(cap.lines.size(), 2u);
    EXPECT_EQ(cap.lines[1], "ACP SEID:0x1");
}

TEST(AvdtDisp, TsharkAgrees) {
    struct Row {
        Bytes p;
        bool rcvd;
        std::vector<std::string> want;  // transaction, packet type, message type, signal id, acp seid,
                                        // service categories, error code
    };
    const Row rows[] = {
        {sig(1, 0, 1, {}), false, {"0x01", "0x00", "0x00", "0x01", "", "", ""}},
        {sig(1, 2, 1, {0x04, 0x08}), true, {"0x01", "0x00", "0x02", "0x01", "", "", ""}},
        {sig(2, 0, 2, {0x04}), false, {"0x02", "0x00", "0x00", "0x02", "1", "", ""}},
        {sig(2, 2, 2, Bytes{0x01, 0x00} + kSbcCap),
         true,
         {"0x02", "0x00", "0x02", "0x02", "", "0x01,0x07", ""}},
        {sig(3, 3, 3, {0x07, 0x29}), true, {"0x03", "0x00", "0x03", "0x03", "", "0x07", "0x29"}},
    };
    SnoopBuilder s;
    s.open_channel(0x0019, 0x0040, 0x0050);
    for (const auto& r : rows) {
        Lines lines = run(r.p, r.rcvd, 0);
        ASSERT_FALSE(lines.empty());
        char want[120];
        int mt = r.p[0] & 3;
        snprintf(want, sizeof want, "label: 0x%02x, SINGLE(0) pkt, %s(%d) msg", r.p[0] >> 4,
                 mt == 0   ? "CMD"
                 : mt == 2 ? "RSP"
                           : "REJ",
                 mt);
        EXPECT_NE(lines[0].find(want), std::string::npos) << lines[0];
        snprintf(want, sizeof want, "(%d) signal id", r.p[1]);
        EXPECT_NE(lines[0].find(want), std::string::npos) << lines[0];
        s.add(r.rcvd ? 0x0040 : 0x0050, r.p, r.rcvd);
    }
    std::string path = s.write("avdtdisp");
    auto got = tshark_fields(
        path, "btavdtp",
        {"btavdtp.transaction", "btavdtp.packet_type", "btavdtp.message_type", "btavdtp.signal_id",
         "btavdtp.acp_seid", "btavdtp.service_category", "btavdtp.error_code"});
    ASSERT_EQ(got.size(), sizeof rows / sizeof rows[0]);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], rows[i].want) << "frame " << i;
}
}  // namespace
