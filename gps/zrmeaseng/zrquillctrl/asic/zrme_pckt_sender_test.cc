#include "zrme_pckt_sender.h"

#include <gtest/gtest.h>

#include "zrme_link_fixture.h"

namespace {

class ZrMeSenderTest : public ZrMeLinkTest {};

u32 SlogLines(const ZrTestSink& s) {
    u32 n = 0;
    for (auto& l : s.lines)
        if (l.find("@^@") != std::string::npos) ++n;
    return n;
}

TEST_F(ZrMeSenderTest, OneWordLongFrameByteForByte) {
    {
        ZrMeCmdPckt p(43, 0x2F, 1, link);
        p.SetWord(0, 0xA1B2C3D4);
        p.Send(0);
    }
    std::vector<u8> expect = {0xFE, 0x00, 0xFD, 0x6F, 43, 0x00, 0xD4, 0xC3, 0xB2, 0xA1};
    ZrMeCrc8 c;
    expect.push_back(c.UpdateBytes(expect.data(), (u32)expect.size()));
    expect.push_back(0xFC);
    ASSERT_EQ(transport.writes.size(), 1u);
    EXPECT_EQ(transport.Last(), expect);
    EXPECT_EQ(stats.m_ulTxPackets, 1u);
    EXPECT_EQ(stats.m_ulTxBytes, 12u);
    EXPECT_FALSE(sender.IsBusy());
}

TEST_F(ZrMeSenderTest, LargestFrameFitsTheBuffer) {
    ZrMeCmdPckt p(5, 0x21, 123, link);
    for (u32 i = 0; i < 123; ++i) p.SetWord(i, 0x01010101u * (i & 0xFF));
    p.Send(3);
    auto f = transport.Last();
    ASSERT_EQ(f.size(), 500u);
    EXPECT_EQ(f[1], 122);
    EXPECT_EQ(f[3], 0x40 + 0x21 + 3);
    for (u32 i = 0; i < 123; ++i) EXPECT_EQ(f[6 + 4 * i + 2], (u8)i);
    ZrMeCrc8 c;
    EXPECT_EQ(f[498], c.UpdateBytes(f.data(), 498));
    EXPECT_EQ(f[499], 0xFC);
}

TEST_F(ZrMeSenderTest, SequenceWrapsAndChannelSpacesShareACounter) {
    for (u32 i = 0; i < 257; ++i) {
        // Alternate the register space (1 + c) and the command space (0x21 + c) of channel 4.
        ZrMeCmdPckt p(1, (i & 1) ? 0x21 : 0x01, 1, link);
        p.Send(4);
        EXPECT_EQ(transport.Last()[5], (u8)i) << i;
    }
    // Chip-global addresses whose low five bits are 0 share counter 0; 0x38 too.
    ZrMeCmdPckt a(1, 0x00, 1, link);
    a.Send(0);
    EXPECT_EQ(transport.Last()[5], 0);
    ZrMeCmdPckt b(1, 0x38, 1, link);
    b.Send(0);
    EXPECT_EQ(transport.Last()[5], 1);
    EXPECT_EQ(transport.Last()[3], 0x78);
    ZrMeCmdPckt d(1, 0x30, 1, link);
    d.Send(0);
    EXPECT_EQ(transport.Last()[5], 2);
    sender.ResetSeqCounters();
    ZrMeCmdPckt e(1, 0x01, 1, link);
    e.Send(4);
    EXPECT_EQ(transport.Last()[5], 0);
}

TEST_F(ZrMeSenderTest, AltAddressBaseMovesTheEcpu) {
    cfg.m_bAltAddrBase = true;
    ZrMeCmdPckt p(2, 0x2F, 1, link);
    EXPECT_EQ(p.GetAddrBase(), 0x3F);
    p.Send(0);
    EXPECT_EQ(transport.Last()[3], 0x7F);
    // 0x3E keeps its own counter with the alternate base (index 0x1E).
    ZrMeCmdPckt q(2, 0x3E, 1, link);
    q.Send(0);
    EXPECT_EQ(transport.Last()[5], 0);
    EXPECT_EQ(sender.m_aucTxSeq[0x1E], 1);
}

TEST_F(ZrMeSenderTest, ShortFrameCarriesTheWordCount) {
    ZrMeCmdPckt p(0x23, 0x01, 40, link);
    p.SendShort(2);
    auto f = transport.Last();
    ASSERT_EQ(f.size(), 8u);
    EXPECT_EQ(f[0], 0xFF);
    EXPECT_EQ(f[1], 39);
    EXPECT_EQ(f[2], 0xFD);
    EXPECT_EQ(f[3], 0x43);
    EXPECT_EQ(f[4], 0x23);
    ZrMeCrc8 c;
    EXPECT_EQ(f[6], c.UpdateBytes(f.data(), 6));
    EXPECT_EQ(f[7], 0xFC);
}

TEST_F(ZrMeSenderTest, AddressFlagCanBeCleared) {
    ZrMeCmdPckt p(35, 0x01, 1, link, false);
    p.Send(0);
    EXPECT_EQ(transport.Last()[3], 0x01);
}

TEST_F(ZrMeSenderTest, DisabledSenderLogsAndSwallows) {
    sender.Disable();
    u32 slog = SlogLines(sink);
    {
        ZrMeCmdPckt p(43, 0x2F, 1, link);
        p.Send(0);
    }
    EXPECT_TRUE(transport.writes.empty());
    EXPECT_EQ(stats.m_ulTxPackets, 0u);
    EXPECT_NE(sink.All().find("ZrMeAsicPcktSender::SendPacket() - DISABLED, would have sent:"),
              std::string::npos);
    EXPECT_GT(SlogLines(sink), slog);
    // The record holds the length (u16) and the bytes that would have gone out.
    ZrUtlSlogDecoder d;
    ZrUtlSlogCodec* r = nullptr;
    u32 line = 0;
    for (auto& l : sink.lines) {
        size_t at = l.find("@^@");
        if (at == std::string::npos) continue;
        std::string t = l.substr(at);
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
        ZrUtlSlogCodec* got = d.DecodeLine(t.c_str(), ++line);
        if (got && got->type == ZRME_SLOG_TX_BYTES) r = got;
    }
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->version, 1);
    ASSERT_EQ(r->length, 1u + 2 + 12);
    EXPECT_EQ(zr_get_le16(&r->data[1]), 12);
    EXPECT_EQ(r->data[3], 0xFE);
    EXPECT_EQ(r->data[3 + 11], 0xFC);
    EXPECT_FALSE(sender.IsBusy());
    sender.Enable();
    ZrMeCmdPckt q(43, 0x2F, 1, link);
    q.Send(0);
    EXPECT_EQ(transport.writes.size(), 1u);
}

TEST_F(ZrMeSenderTest, LatencyRecordsOnlyForChannels) {
    sink.ms = 5000;
    log.record.UpdateTimeMs();
    ZrMeCmdPckt p(29, 0x21, 2, link);
    p.SendLong(6, true);
    EXPECT_EQ(stats.m_adSendTimeMs[6], 5000.0);
    ZrMeCmdPckt q(43, 0x00, 1, link);
    q.SendLong(0, true);
    for (u32 i = 0; i < ZRME_LINK_SEQ_INDICES; ++i)
        if (i != 6) {
            EXPECT_EQ(stats.m_adSendTimeMs[i], -1.0) << i;
        }
}

TEST_F(ZrMeSenderTest, SyncPatternAndZerosAreRaw) {
    {
        ZrMeCmdPckt raw(0, 0x00, 123, link);
        raw.SendSyncPattern();
    }
    auto f = transport.Last();
    ASSERT_EQ(f.size(), 36u);
    for (u32 i = 0; i < 16; ++i) EXPECT_EQ(f[i], 0x80);
    std::vector<u8> mid(f.begin() + 16, f.begin() + 26);
    EXPECT_EQ(mid, (std::vector<u8>{0xFE, 0x00, 0xFD, 0x00, 0x00, 0x55, 0xAA, 0x00, 0xFF, 0xFC}));
    for (u32 i = 26; i < 36; ++i) EXPECT_EQ(f[i], 0);
    EXPECT_EQ(sender.m_aucTxSeq[0], 0);  // no sequence byte taken
    ZrMeCmdPckt raw(0, 0x00, 123, link);
    raw.SendZeros(200);
    EXPECT_EQ(transport.Last(), std::vector<u8>(200, 0));
}

TEST_F(ZrMeSenderTest, FieldsTrimsAndUnsentPackets) {
    {
        ZrMeCmdPckt p(10, 0x21, 2, link);
        p.SetField(0x7F, 0, 24, 0xFF);
        p.SetField((u32)-3, 0, 0, 0xFFFFFF);  // sign extension over the field is accepted
        p.SetNthField(5, 1, 2, 4, 0, 0xF);    // bits 8-11
        EXPECT_EQ(p.GetPayloadWord(0), 0x7FFFFFFDu);
        EXPECT_EQ(p.GetPayloadWord(1), 0x500u);
        p.SetField(0x1, 0, 24, 0xFF);  // replaces the field
        EXPECT_EQ(p.GetPayloadWord(0), 0x01FFFFFDu);
        p.SetNumWords(1);
        p.Send(0);
        EXPECT_EQ(transport.Last().size(), 12u);
    }
    {
        // Built and never sent: the buffer comes back with the packet.
        ZrMeCmdPckt p(10, 0x21, 2, link);
    }
    EXPECT_FALSE(sender.IsBusy());
}

using ZrMeSenderDeathTest = ZrMeSenderTest;

TEST_F(ZrMeSenderDeathTest, MisuseIsFatal) {
    EXPECT_DEATH({ ZrMeCmdPckt p(1, 0, 0, link); }, "Assertion failed");
    EXPECT_DEATH({ ZrMeCmdPckt p(1, 0, 124, link); }, "Assertion failed");
    EXPECT_DEATH(
        {
            ZrMeCmdPckt a(1, 0, 1, link);
            ZrMeCmdPckt b(1, 0, 1, link);
        },
        "Assertion failed");
    EXPECT_DEATH(
        {
            ZrMeCmdPckt a(1, 0, 1, link);
            a.SetField(0x100, 0, 0, 0xFF);
        },
        "Assertion failed");
    EXPECT_DEATH(
        {
            ZrMeCmdPckt a(1, 0, 1, link);
            a.SetField(1, 1, 0, 0xFF);
        },
        "Assertion failed");
    EXPECT_DEATH(
        {
            ZrMeCmdPckt a(1, 0, 1, link);
            a.SetNthField(1, 0, 4, 8, 0, 1);
        },
        "Assertion failed");
    EXPECT_DEATH(
        {
            ZrMeCmdPckt a(1, 0, 1, link);
            a.Send(65);
        },
        "Assertion failed");
    EXPECT_DEATH(sender.GetBuffer(505), "Assertion failed");
}

}  // namespace
