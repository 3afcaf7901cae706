// The message-interface start of the R9K2 and R9K2T chips: autobaud bursts until the chip
// answers, its state report and version record, the interface patch pieces each sent on
// the chip's acknowledgement of the one before, then ECPU mode and the packet start.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "zrme_acqmgr_asicinit.h"
#include "zrme_link_fixture.h"
#include "zrme_meif.h"
#include "zrme_signal_name.h"

namespace {

struct Info : ZrMeChipInfoSink {
    void SetSvIdRanges(const u8*) override {}
    void SetChanCounts(u8, u8) override {}
    void SetAsicTimeRef(u32, u32, u16, u8, bool, double, double, bool) override {}
};

struct Host : ZrMeAsicInitHost {
    explicit Host(ZrHsmActive* o) : owner(o) {}
    ZrHsmActive* Owner() override { return owner; }
    u32 HeartbeatIntervalMs() override { return 1000; }
    u32 HeartbeatDividerMs() override { return 1000; }
    void SetHeartbeatDividerMs(u32) override {}
    bool CaptureSuppressed() override { return false; }
    void OnChanSetsFromMasks() override {}
    void OnBringupPacket() override {}
    void OnRadioDone() override {}
    ZrHsmActive* owner;
};

// A chip message as the chip sends it: stuffed after A5 93, 16-bit sum, A5 68.
std::vector<u8> ChipMsg(u16 cls, u8 serial, u8 ack, const std::vector<u8>& payload) {
    std::vector<u8> body = {
        (u8)cls, (u8)(cls >> 8), (u8)(payload.size() + 6), (u8)((payload.size() + 6) >> 8), serial, ack};
    body.insert(body.end(), payload.begin(), payload.end());
    u16 sum = 0;
    for (u8 b : body) sum = (u16)(sum + b);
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

std::vector<u8> VersionRecord(u16 v16, u32 v32) {
    std::vector<u8> p(32, 0);
    p[0] = 1;
    p[2] = 1;
    p[4] = 0x40;
    p[24] = (u8)v16;
    p[25] = (u8)(v16 >> 8);
    for (u32 i = 0; i < 4; ++i) p[26 + i] = (u8)(v32 >> (8 * i));
    return p;
}

class MeifStart : public ZrMeLinkTest {
  protected:
    MeifStart() : host(&acq), meif(nullptr, transport) {}
    ~MeifStart() override {
        if (sm) sm->~ZrMeAcqMgrAsicInit();
    }
    void Boot(u32 type) {
        cfg.SetRefClock(26000000);
        cfg.SetChipType(type, false);
        ASSERT_FALSE(cfg.m_bEcpuMode);
        sm = new (storage) ZrMeAcqMgrAsicInit(&link, &info, &host);
        meif.SetOwner(sm);
        sm->SetMeifParser(&meif);
        ZrHsmEvent e = {ME2AS_START_ASIC, 0};
        sm->Dispatch(&e);
        Advance(0);
    }
    // Moves the clock a millisecond at a time (and a little past ms) and hands every timer
    // signal of the bring-up to it.
    void Advance(u32 ms) {
        for (u32 t = 0; t <= ms + 2; ++t) {
            sink.ms += t ? 1 : 0;
            zrutl_log->UpdateClock();
            acq.TickTimers();
            for (ZrHsmEvent e = acq.m_queue.Get(); e.signal; e = acq.m_queue.Get()) {
                if (e.signal == AI2AM_COMMUNICATION_BREAKDOWN) {
                    ++breakdowns;
                    continue;
                }
                sm->Dispatch(&e);
            }
        }
    }
    void Chip(const std::vector<u8>& bytes) { meif.Parse(bytes.data(), (u32)bytes.size()); }
    // Host messages written so far, by type (the header is never stuffed).
    std::vector<std::vector<u8>> Sent(u16 type) {
        std::vector<std::vector<u8>> out;
        for (auto& w : transport.writes)
            if (w.size() >= 8 && w[0] == 0xA5 && w[1] == 0x93 && zr_get_le16(&w[2]) == type) out.push_back(w);
        return out;
    }
    u32 Bursts() {
        u32 n = 0;
        for (auto& w : transport.writes)
            if (w == std::vector<u8>(20, 0x80)) ++n;
        return n;
    }
    // The chip answers the autobaud and names its version.
    void Answer(u16 v16, u32 v32) {
        Chip(ChipMsg(MEIF_NACK_MSG, 1, 0, {3, 0}));
        Advance(200);
        Chip(ChipMsg(MEIF_STATE_REPORT_MSG, 2, 0, {0, 0, 1, 0}));
        Chip(ChipMsg(MEIF_CONFIG_VALUES_MSG, 3, 0, VersionRecord(v16, v32)));
    }

    Info info;
    Host host;
    ZrMeMeifParser meif;
    alignas(ZrMeAcqMgrAsicInit) u8 storage[sizeof(ZrMeAcqMgrAsicInit)];
    ZrMeAcqMgrAsicInit* sm = nullptr;
    u32 breakdowns = 0;
};

TEST_F(MeifStart, R9K2TPatchPiecesOnAcknowledgementThenEcpuMode) {
    Boot(10);
    EXPECT_TRUE(sm->IsIn(&ZrMeAcqMgrAsicInit::EcpuVsMeif));
    Advance(30);
    const u32 bursts = Bursts();
    EXPECT_GE(bursts, 3u);  // one every 10 ms until the chip answers
    Answer(0, 0);
    EXPECT_LE(Bursts(), bursts + 21);
    ASSERT_TRUE(sm->IsIn(&ZrMeAcqMgrAsicInit::MeifR9K2Patch)) << sink.All();
    EXPECT_NE(sink.All().find("R9K2T A0 detected!\n"), std::string::npos);
    const u32 afterAnswer = Bursts();
    u32 pieces = 0;
    for (u8 chipSerial = 4; pieces < 10; ++chipSerial) {
        auto sent = Sent(ZRME_MEIF_TYPE_PATCH);
        ASSERT_EQ(sent.size(), pieces + 1) << "one piece per acknowledgement";
        ++pieces;
        const u8 serial = sent.back()[6];
        Chip(ChipMsg(MEIF_ACK_MSG, chipSerial, (u8)(serial + 1), {}));  // not the awaited one
        EXPECT_EQ(Sent(ZRME_MEIF_TYPE_PATCH).size(), pieces);
        Chip(ChipMsg(MEIF_ACK_MSG, chipSerial, serial, {}));
        if (Sent(ZRME_MEIF_TYPE_PATCH).size() == pieces) break;  // the last piece was taken
    }
    EXPECT_EQ(pieces, 4u);
    EXPECT_EQ(Bursts(), afterAnswer);  // no autobaud once the chip answered
    EXPECT_FALSE(cfg.m_bEcpuMode);
    const size_t before = transport.writes.size();
    Advance(200);
    EXPECT_TRUE(sm->IsIn(&ZrMeAcqMgrAsicInit::On));
    EXPECT_TRUE(cfg.m_bEcpuMode);
    EXPECT_NE(sink.All().find("Switching to ECPU mode\n"), std::string::npos);
    // The packet start: the chip reset (a read of register 0) among the first frames.
    bool reset = false;
    for (size_t i = before; i < transport.writes.size(); ++i) {
        const auto& w = transport.writes[i];
        reset |= w.size() == 8 && w[0] == 0xFF && w[3] == 0x40 && w[4] == 0;
    }
    EXPECT_TRUE(reset);
    EXPECT_EQ(breakdowns, 0u);
}

TEST_F(MeifStart, R9K2A0SendsItsRecordsAndWaitsForTheRestart) {
    Boot(6);
    Answer(10, 0x210F000D);
    ASSERT_TRUE(sm->IsIn(&ZrMeAcqMgrAsicInit::MeifR9K2A0Patch)) << sink.All();
    EXPECT_EQ(Sent(0x8100).size(), 4u);
    EXPECT_TRUE(Sent(ZRME_MEIF_TYPE_PATCH).empty());
    // The chip restarts its interface: serials from 1, state report, version record.
    Chip(ChipMsg(MEIF_STATE_REPORT_MSG, 1, 0, {0, 0, 1, 0}));
    Chip(ChipMsg(MEIF_CONFIG_VALUES_MSG, 2, 0, VersionRecord(10, 0x210F000D)));
    for (u32 k = 1; k <= 3; ++k) {
        auto sent = Sent(ZRME_MEIF_TYPE_PATCH);
        ASSERT_EQ(sent.size(), k);
        Chip(ChipMsg(MEIF_ACK_MSG, (u8)(2 + k), sent.back()[6], {}));
    }
    Advance(200);
    EXPECT_TRUE(sm->IsIn(&ZrMeAcqMgrAsicInit::On));
    EXPECT_TRUE(cfg.m_bEcpuMode);
}

TEST_F(MeifStart, UnknownVersionWaitsForTheDeadline) {
    Boot(6);
    Answer(7, 0x12345678);
    EXPECT_TRUE(sm->IsIn(&ZrMeAcqMgrAsicInit::EcpuVsMeif));
    EXPECT_NE(sink.All().find("R9K2 version number unknown (7 4660 22136)!\n"), std::string::npos);
    EXPECT_EQ(breakdowns, 0u);
    Advance(1500);
    EXPECT_EQ(breakdowns, 1u);
    EXPECT_FALSE(cfg.m_bEcpuMode);
}

TEST_F(MeifStart, SilentChipFallsBackToASoftResetAfterTenBursts) {
    Boot(10);
    Advance(150);
    EXPECT_EQ(Bursts(), 10u);
    bool reset = false;
    for (auto& w : transport.writes) reset |= w.size() == 8 && w[0] == 0xFF && w[4] == 0;
    EXPECT_TRUE(reset);
    Advance(1500);
    EXPECT_EQ(breakdowns, 1u);
}

TEST_F(MeifStart, RevisionFrameSkipsTheInterface) {
    Boot(10);
    // The start frame of a chip that speaks packets at once.
    Chip(zrme_test_frame(0x40, 0, 0, {0x2016F1F1}));
    EXPECT_TRUE(sm->IsIn(&ZrMeAcqMgrAsicInit::On)) << sink.All();
    EXPECT_TRUE(cfg.m_bEcpuMode);
}

}  // namespace
