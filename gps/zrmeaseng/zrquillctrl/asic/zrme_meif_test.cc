#include "zrme_meif.h"

#include <gtest/gtest.h>

#include "zrme_crc8.h"
#include "zrme_link_fixture.h"
#include "zrme_signal_name.h"

namespace {

// A chip message written from the wire format: header unstuffed as the chip may send it,
// everything after the start unstuffed by the receiver.
std::vector<u8> ChipMsg(u16 cls, u8 serial, u8 ack, const std::vector<u8>& payload, bool badSum = false) {
    std::vector<u8> body = {
        (u8)cls, (u8)(cls >> 8), (u8)(payload.size() + 6), (u8)((payload.size() + 6) >> 8), serial, ack};
    body.insert(body.end(), payload.begin(), payload.end());
    u16 sum = 0;
    for (u8 b : body) sum = (u16)(sum + b);
    if (badSum) sum ^= 1;
    body.push_back((u8)sum);
    body.push_back((u8)(sum >> 8));
    std::vector<u8> out = {0xA5, 0x93};
    for (u8 b : body) {
        out.push_back(b);
        if (b == 0xA5) out.push_back(0xA5);
    }
    out.push_back(0xA5);
    out.push_back(0x68);
    return out;
}

struct MeifTest : ::testing::Test {
    MeifTest() : log(&sink), owner("meAsicInit"), meif(&owner, transport) {
        owner.Go(40);
        owner.router = nullptr;
    }
    void Feed(const std::vector<u8>& b) { meif.Parse(b.data(), (u32)b.size()); }
    std::vector<u8> Signals() {
        std::vector<u8> s;
        for (auto& e : owner.events) s.push_back(e.signal);
        owner.events.clear();
        return s;
    }
    // Undo the stuffing of a sent message (after its start) so the test can read it.
    static std::vector<u8> Unstuff(const std::vector<u8>& m) {
        std::vector<u8> out;
        for (size_t i = 2; i + 2 < m.size(); ++i) {
            out.push_back(m[i]);
            if (m[i] == 0xA5 && i >= 8) ++i;  // the header (bytes 2-7) is not stuffed
        }
        return out;
    }
    std::vector<u8> Sent() {
        std::vector<u8> all;
        for (auto& w : transport.writes) {
            EXPECT_LE(w.size(), 160u);
            all.insert(all.end(), w.begin(), w.end());
        }
        transport.writes.clear();
        return all;
    }
    ZrTestSink sink;
    ZrTestLog log;
    ZrHsmEventPump pump;  // builds the framework's reserved events
    ZrTestTransport transport;
    ZrTestMachine owner;
    ZrMeMeifParser meif;
};

TEST_F(MeifTest, MessagesSerialsAndLoss) {
    Feed(ChipMsg(MEIF_ACK_MSG, 1, 7, {1, 2}));
    EXPECT_EQ(Signals(), std::vector<u8>{AI2AI_MEIF_MESSAGE});
    Feed(ChipMsg(MEIF_NACK_MSG, 3, 0, {0x02, 0x09}));
    ASSERT_EQ(owner.events.size(), 2u);
    EXPECT_EQ(owner.events[0].signal, AI2AI_MEIF_MESSAGE_LOST);
    EXPECT_EQ(owner.events[0].parameter, 2);
    EXPECT_EQ(owner.events[1].signal, AI2AI_MEIF_MESSAGE);
    owner.events.clear();
    EXPECT_NE(sink.All().find("MeifMessage(0x0000, 0x0701) MEIF_ACK_MSG"), std::string::npos);
    EXPECT_NE(sink.All().find("MeifMessage(0x0001, 0x0003) MEIF_NACK_MSG"), std::string::npos);
    EXPECT_NE(sink.All().find("Nack reason(0x0003)(MEIF_NACK_CHECKSUM_ERROR) 9"), std::string::npos);
}

TEST_F(MeifTest, FirstMessageMustBeSerialOne) {
    Feed(ChipMsg(MEIF_STATE_REPORT_MSG, 5, 0, {0, 0}));
    ASSERT_EQ(owner.events.size(), 2u);
    EXPECT_EQ(owner.events[0].signal, AI2AI_MEIF_MESSAGE_LOST);
    EXPECT_EQ(owner.events[0].parameter, 1);
}

TEST_F(MeifTest, StuffedBytesAndChunking) {
    auto m = ChipMsg(MEIF_CONFIG_VALUES_MSG, 1, 0, {0xA5, 0xA5, 0x68, 0x93});
    for (u8 b : m) meif.Parse(&b, 1);
    EXPECT_EQ(Signals(), std::vector<u8>{AI2AI_MEIF_MESSAGE});
}

TEST_F(MeifTest, GarbageCases) {
    // Bytes before a good message: garbage first, then the message.
    Feed([] {
        std::vector<u8> v = {1, 2, 3};
        auto m = ChipMsg(0, 1, 0, {});
        v.insert(v.end(), m.begin(), m.end());
        return v;
    }());
    EXPECT_EQ(Signals(), (std::vector<u8>{AI2AI_MEIF_GARBAGE, AI2AI_MEIF_MESSAGE}));
    // Too short: end bytes after 7 unstuffed bytes.
    Feed({0xA5, 0x93, 1, 2, 3, 4, 5, 6, 7, 0xA5, 0x68});
    EXPECT_EQ(Signals(), std::vector<u8>{AI2AI_MEIF_GARBAGE});
    // Checksum mismatch.
    Feed(ChipMsg(0, 2, 0, {1, 2}, true));
    EXPECT_EQ(Signals(), std::vector<u8>{AI2AI_MEIF_GARBAGE});
    // A new start inside a message: the broken part is garbage, the new message counts.
    auto good = ChipMsg(0, 2, 0, {4, 4});
    std::vector<u8> v = {0xA5, 0x93, 9, 9, 9, 0xA5};
    v.insert(v.end(), good.begin() + 1, good.end());
    Feed(v);
    EXPECT_EQ(Signals(), (std::vector<u8>{AI2AI_MEIF_GARBAGE, AI2AI_MEIF_MESSAGE}));
    // Longer than the receive buffer: refused, never read past it.
    Feed(ChipMsg(0, 3, 0, std::vector<u8>(120, 1)));
    EXPECT_EQ(Signals(), std::vector<u8>{AI2AI_MEIF_GARBAGE});
    Feed({0x11});
    EXPECT_EQ(Signals(), std::vector<u8>{AI2AI_MEIF_GARBAGE});
}

TEST_F(MeifTest, RevisionFrame) {
    auto frame = zrme_test_frame(0x40, 0, 9, {0x2012B1F1});
    for (u8 b : frame) meif.Parse(&b, 1);  // the watch survives chunk boundaries
    auto s = Signals();
    EXPECT_EQ(std::count(s.begin(), s.end(), (u8)AI2AI_ECPU_VERSION_DETECTED), 1);
    EXPECT_EQ(meif.GetRevision(), 0x2012B1F1u);
    EXPECT_NE(sink.All().find("Rx ASIC revision = 0x2012B1F1"), std::string::npos);
    auto other = zrme_test_frame(0x40, 0, 9, {0x20120000});
    Feed(other);
    s = Signals();
    EXPECT_EQ(std::count(s.begin(), s.end(), (u8)AI2AI_ECPU_VERSION_DETECTED), 0);
    auto badCrc = zrme_test_frame(0x40, 0, 9, {0x2017F1F1}, true);
    Feed(badCrc);
    s = Signals();
    EXPECT_EQ(std::count(s.begin(), s.end(), (u8)AI2AI_ECPU_VERSION_DETECTED), 0);
}

TEST_F(MeifTest, SendStuffsPayloadAndChecksumOnly) {
    const u8 payload[4] = {0xA5, 0x01, 0x02, 0x03};
    meif.SetTxSerial(0xA4);
    meif.SendMessage(0x00A5, payload, 4);
    auto m = Sent();
    EXPECT_EQ(meif.GetTxSerial(), 0xA5);
    // Header: type A5 00, length 10, serial A5 (unstuffed), 0.
    std::vector<u8> head(m.begin(), m.begin() + 8);
    EXPECT_EQ(head, (std::vector<u8>{0xA5, 0x93, 0xA5, 0x00, 10, 0, 0xA5, 0}));
    EXPECT_EQ(m[8], 0xA5);
    EXPECT_EQ(m[9], 0xA5);
    u16 sum = (u16)(0xA5 + 10 + 0xA5 + 0xA5 + 1 + 2 + 3);
    auto body = Unstuff(m);
    ASSERT_EQ(body.size(), 12u);
    EXPECT_EQ(zr_get_le16(&body[10]), sum);
    EXPECT_EQ(m[m.size() - 2], 0xA5);
    EXPECT_EQ(m.back(), 0x68);
    // A long message goes out in pieces of at most 160 bytes (checked in Sent()).
    std::vector<u8> big(600, 0xA5);
    meif.SendMessage(5, big.data(), (u32)big.size());
    EXPECT_EQ(Sent().size(), 2u + 6 + 1200 + 2 + 2);
    meif.SendStateQuery();
    auto q = Sent();
    EXPECT_EQ(q, (std::vector<u8>{0xA5, 0x93, 3, 0, 8, 0, 0xA7, 0, 0, 0, 0xB2, 0, 0xA5, 0x68}));
}

TEST_F(MeifTest, PatchPieces) {
    // Kind 0: four records adding up to 279 bytes; the first is 63 bytes.
    std::vector<u8> t;
    auto rec = [&](u32 len, u8 fill) {
        size_t at = t.size();
        t.resize(at + len, fill);
        t[at] = (u8)len;
        t[at + 1] = (u8)(len >> 8);
    };
    rec(63, 0x11);
    rec(100, 0x22);
    rec(60, 0x33);
    rec(56, 0x44);
    ASSERT_EQ(t.size(), 279u);
    meif.SetPatchTable(0, t.data(), (u32)t.size());
    EXPECT_TRUE(meif.SendPatchMsg(0, 0));
    auto body = Unstuff(Sent());
    EXPECT_EQ(zr_get_le16(&body[0]), 16);
    EXPECT_EQ(zr_get_le16(&body[2]), 68);  // 61 bytes padded to 62, plus 6
    ASSERT_EQ(body.size(), 6u + 62 + 2);
    EXPECT_EQ(body[6], 0x11);       // record byte 2 on: tag, value, data
    EXPECT_EQ(body[6 + 60], 0x11);  // the record's last byte
    EXPECT_EQ(body[6 + 61], 0);     // the pad
    EXPECT_TRUE(meif.SendPatchMsg(0, 3));
    Sent();
    EXPECT_FALSE(meif.SendPatchMsg(0, 4));
    EXPECT_FALSE(meif.SendPatchMsg(4, 0));
    EXPECT_FALSE(meif.SendPatchMsg(1, 0));  // no table handed in
    EXPECT_TRUE(transport.writes.empty());
    // Lengths that do not add up to the table: nothing sent.
    meif.SetPatchTable(0, t.data(), 270);
    EXPECT_FALSE(meif.SendPatchMsg(0, 0));
    EXPECT_TRUE(transport.writes.empty());
}

using MeifDeathTest = MeifTest;

TEST_F(MeifDeathTest, SendMisuse) {
    const u8 p[3] = {1, 2, 3};
    EXPECT_DEATH(meif.SendMessage(1, p, 3), "Assertion failed");
    EXPECT_DEATH(meif.GetClass(), "Assertion failed");
    const u8 rec[6] = {1, 0, 5, 0, 0, 0};
    EXPECT_DEATH(meif.SendRecord(rec), "Assertion failed");
}

}  // namespace
