// Every command layout of the catalogue, checked on the wire: each case builds one packet,
// sends it, and the frame is decoded here from the wire format (not by the router).
#include "zrme_cmd_pckts.h"

#include <gtest/gtest.h>

#include <functional>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "zrme_cmd_cases.h"
#include "zrme_link_fixture.h"

namespace {

struct Wire {
    u8 first, count, address, id, seq;
    std::vector<u32> words;
};

// Checks the frame while taking it apart: 0xFD at byte 2, the CRC next to last, 0xFC last.
// Failures are recorded with EXPECT, so the caller still gets a Wire to compare.
Wire Decode(const std::vector<u8>& f) {
    Wire w{};
    EXPECT_GE(f.size(), 8u);
    // EXPECT_GE does not stop the function, and the header fields and trailing bytes read below
    // need at least 8 bytes.
    if (f.size() < 8) return w;
    w.first = f[0];
    w.count = f[1];
    EXPECT_EQ(f[2], 0xFD);
    w.address = f[3];
    w.id = f[4];
    w.seq = f[5];
    size_t n = f[0] == 0xFE ? (f.size() - 8) / 4 : 0;
    // The count byte is the number of words minus one: nine words give count 8 and 4 * 9 + 8 = 44
    // bytes. A frame that does not start with 0xFE must be exactly 8 bytes.
    EXPECT_EQ(f.size(), f[0] == 0xFE ? 4 * ((size_t)f[1] + 1) + 8 : 8u);
    for (size_t i = 0; i < n; ++i) w.words.push_back(zr_get_le32(&f[6 + 4 * i]));
    ZrMeCrc8 c;
    EXPECT_EQ(f[f.size() - 2], c.UpdateBytes(f.data(), (u32)f.size() - 2));
    EXPECT_EQ(f.back(), 0xFC);
    return w;
}

class ZrMeCmdTest : public ZrMeLinkTest {
  protected:
    void SetUp() override { zrme_cmd_cases_cfg(cfg); }
    // Sends one case and compares the decoded frame; the trace puts the case name into each
    // failure, since all cases run in one test.
    void Check(const CmdCase& c) {
        SCOPED_TRACE(c.name);
        size_t before = transport.writes.size();
        c.send(link);
        // Exactly one transport call for each command; ASSERT leaves before Last() could hand back
        // an older frame.
        ASSERT_EQ(transport.writes.size(), before + 1);
        Wire w = Decode(transport.Last());
        EXPECT_EQ(w.first, 0xFE);
        EXPECT_EQ(w.address, c.address);
        EXPECT_EQ(w.id, c.id);
        EXPECT_EQ(w.words, c.words);
        // A negative replyIndex marks a case with no pending reply to check.
        if (c.replyIndex >= 0) {
            EXPECT_TRUE(rtr.IsReplyPending((u32)c.replyIndex));
        }
        EXPECT_FALSE(sender.IsBusy());
    }
};

// The distribution's crcmod (python3-crcmod) computes the CRC-8 of every frame on its own.
void CheckCrcWithOracle(const std::vector<std::vector<u8>>& frames) {
    // mkstemp replaces the six X in place, hence the writable buffer.
    std::string path = ::testing::TempDir() + "zrme_crc_XXXXXX";
    int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "w");
    for (auto& fr : frames) {
        // The last two bytes stay out, the CRC itself and the end byte, so a 12-byte frame gives
        // 20 hex digits.
        for (size_t i = 0; i + 2 < fr.size(); ++i) fprintf(f, "%02x", fr[i]);
        fprintf(f, "\n");
    }
    // Closing flushes the buffered lines before python opens the file.
    fclose(f);
    // 0x14D is the polynomial 0x4D with its x^8 term written out, as crcmod wants it. The check
    // value is printed first, so the CRC of frame i is found at got[i + 1].
    std::string cmd = std::string(
                          "/usr/bin/python3 -c 'import sys, crcmod\n"
                          "c = crcmod.mkCrcFun(0x14D, initCrc=0, rev=False, xorOut=0)\n"
                          "print(\"%02x\" % c(b\"123456789\"))\n"
                          "for l in open(sys.argv[1]): print(\"%02x\" % c(bytes.fromhex(l.strip())))' ") +
                      path;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[16];
    std::vector<u32> got;
    while (fgets(line, sizeof line, p)) got.push_back((u32)strtoul(line, nullptr, 16));
    EXPECT_EQ(pclose(p), 0) << "python3-crcmod missing?";
    unlink(path.c_str());
    ASSERT_EQ(got.size(), frames.size() + 1);
    EXPECT_EQ(got[0], 0xC3u);
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(got[i + 1], frames[i][frames[i].size() - 2]) << i;
}

TEST_F(ZrMeCmdTest, EveryLayout) {
    for (const CmdCase& c : zrme_cmd_cases()) Check(c);
    CheckCrcWithOracle(transport.writes);
}

// The 16-bit halves get different digits, so that swapped halves would change a word: m_usW4Lo
// 0x1111 and m_usW4Hi 0x2222 make 0x22221111.
TEST_F(ZrMeCmdTest, ProgramTrackLayoutAndVariant) {
    ZrMeCmdTrackParams t{};
    t.m_ucW0B5To7 = 5;
    t.m_ucW0B30To31 = 2;
    t.m_ucW0B28To29 = 1;
    t.m_ucW0B0To4 = 31;
    t.m_ucW1B25 = 1;
    t.m_usW0B16To27 = 0xABC;
    t.m_ucW0B8To15 = 0x12;
    t.m_usW4Lo = 0x1111;
    t.m_usW4Hi = 0x2222;
    t.m_usFlagHi = 0x3333;
    t.m_usW5Lo = 0x4444;
    t.m_usW5Hi = 0x5555;
    t.m_ucW1B27To31 = 4;
    t.m_ulW3 = 0x66666666;
    t.m_ucFlagB15 = 1;
    t.m_ucFlagB5 = 1;
    t.m_ucFlagB8To12 = 0x1F;
    t.m_ucFlagB0To4 = 3;
    t.m_ulW1B0To24 = 0x1234567;
    t.m_ulW6 = 0x77777777;
    t.m_ulW7 = 0x88888888;
    t.m_usW2Lo = 0x9999;
    t.m_usW2Hi = 0xAAAA;
    const std::vector<u32> expect = {
        (5u << 5) | (2u << 30) | (1u << 28) | 31 | (0xABCu << 16) | (0x12u << 8),
        (1u << 25) | (3u << 27) | 0x1234567,
        0xAAAA9999,
        0x66666666,
        0x22221111,
        0x55554444,
        0x77777777,
        0x88888888,
        (0x3333u << 16) | (1u << 15) | (1u << 5) | (0x1Fu << 8) | 3,
    };
    // The rounds run with neither flag, with m_bCapD alone, then with both. The words stay the
    // same; only the id moves: 12, 12, then 57.
    for (int v = 0; v < 3; ++v) {
        cfg.m_bCapD = v >= 1;
        cfg.m_bT3VBEcpuVer = v >= 2;
        {
            ZrMeCmdProgramTrack p(t, link, true);
            p.Send(4);
        }
        Wire w = Decode(transport.Last());
        EXPECT_EQ(w.id, v == 2 ? 57 : 12);
        EXPECT_EQ(w.address, 0x65);
        EXPECT_EQ(w.words, expect);
        // Send(4) marks reply 5: the pending index is one above the argument here.
        EXPECT_TRUE(rtr.IsReplyPending(5));
    }
}

TEST_F(ZrMeCmdTest, EcpuFeaturesAndBlankingLog) {
    cfg.m_bHahmMode = true;
    cfg.m_bLowPowerExt = true;  // without m_bLowPowerExtOk: not sent
    cfg.m_eChipType = 6;
    cfg.m_bExtLna = true;
    cfg.m_ulBlankType = 2;
    cfg.m_bBlankMon = true;
    cfg.m_ulBlankMode = 3;
    cfg.m_bBlankFlag = true;
    cfg.m_aulBlankExtra[1] = 1;
    {
        ZrMeEcpuFeaturesCtrl p(link);
        p.Send(0);
    }
    Wire w = Decode(transport.Last());
    EXPECT_EQ(w.id, 50);
    // The parts add up to 0x19F1.
    EXPECT_EQ(w.words,
              std::vector<u32>{1 | (1u << 12) | (2u << 3) | (1u << 7) | (3u << 5) | (1u << 8) | (1u << 11)});
    EXPECT_NE(sink.All().find("ZrMeEcpuFeaturesCtrl: BlankingType=conditional BlankingMonEnabled=true "
                              "BlankingMonType=external BlankingExtPol=highToBlank"),
              std::string::npos);
}

TEST_F(ZrMeCmdTest, CommandsBackThroughTheRouterDecoder) {
    // The router reads the same long-frame layout: frames from the sender decode to the
    // same words there (chip frames and host long frames share the format).
    Arm();
    {
        ZrMeCmdMsg53 p(0xAB, 2, 3, 5, 17, link);
        p.Send(2);
    }
    auto f = transport.Last();
    Feed(f);
    ASSERT_EQ(dsp[2].events.size(), 1u);
    // The last word packs three of the arguments: 0xAB, 5 << 8 and 17 << 16 give 0x001105AB.
    EXPECT_EQ(dsp[2].events[0].words, (std::vector<u32>{3, 2, 0xAB | (5u << 8) | (17u << 16)}));
    EXPECT_EQ(dsp[2].events[0].key, 0x2135u);
}

using ZrMeCmdDeathTest = ZrMeCmdTest;

// Each EXPECT_DEATH statement runs in a child process, so the cfg values set in the last two do
// not carry over to this process or to the next check.
TEST_F(ZrMeCmdDeathTest, AssertedInputs) {
    EXPECT_DEATH(
        {
            ZrMeCmdMsg9 p(link);
            p.AddChannel(16);
        },
        "Assertion failed");
    EXPECT_DEATH(
        {
            u32 w[5] = {};
            ZrMeCmdMsg38 p(0, w, 5, link);
        },
        "Assertion failed");
    EXPECT_DEATH({ ZrMeCmdMsg29 p(1.0, 7, link); }, "Assertion failed");
    EXPECT_DEATH(
        {
            cfg.m_ulBlankType = 4;
            ZrMeEcpuFeaturesCtrl p(link);
        },
        "Assertion failed");
    EXPECT_DEATH(
        {
            cfg.m_ulEcpuClkHz = 0;
            ZrMeCmdMsg26 p(true, link);
        },
        "Assertion failed");
}

}  // namespace
