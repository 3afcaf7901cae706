// Chip versions and patches: the ASIC id table with its masks, ranges and counts, the
// refused ids, the ROM checksum table, patch chunks and checksums read back from the wire.
#include "zrme_acqmgr_asicinit.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "zrme_cmd_pckts.h"
#include "zrme_crc8.h"
#include "zrme_link_fixture.h"

namespace {

struct FakeInfo : ZrMeChipInfoSink {
    void SetSvIdRanges(const u8* p) override {
        ranges.clear();
        for (u32 i = 0; i < 20; i += 2) {
            ranges.push_back({p[i], p[i + 1]});
            if (p[i] == 0 && p[i + 1] == 0) break;
        }
    }
    void SetChanCounts(u8 n, u8 nb) override {
        count = n;
        countB = nb;
        ++calls;
    }
    std::vector<std::pair<u8, u8>> ranges;
    void SetAsicTimeRef(u32 t, u32 lo, u16 hi, u8, bool, double refMs, double cnt, bool v) override {
        timeRefs.push_back({t, lo, hi, refMs, cnt, v});
    }
    struct TimeRef {
        u32 t, lo;
        u16 hi;
        double refMs, cnt;
        bool valid;
    };
    u8 count = 0, countB = 0;
    int calls = 0;
    std::vector<TimeRef> timeRefs;
};

struct FakeHost : ZrMeAsicInitHost {
    explicit FakeHost(ZrHsmActive* o) : owner(o) {}
    ZrHsmActive* Owner() override { return owner; }
    u32 HeartbeatIntervalMs() override { return 1000; }
    u32 HeartbeatDividerMs() override { return divider; }
    void SetHeartbeatDividerMs(u32 ms) override { divider = ms; }
    bool CaptureSuppressed() override { return false; }
    void OnChanSetsFromMasks() override { ++chanSets; }
    void OnBringupPacket() override {}
    void OnRadioDone() override { ++radioDone; }
    ZrHsmActive* owner;
    u32 divider = 1000;
    int chanSets = 0, radioDone = 0;
};

struct Frame {
    u8 address, id;
    std::vector<u32> words;
};

std::vector<Frame> Frames(const std::vector<std::vector<u8>>& writes, size_t from) {
    std::vector<Frame> out;
    for (size_t i = from; i < writes.size(); ++i) {
        const auto& f = writes[i];
        if (f.size() < 8 || f[0] != 0xFE) continue;  // sync patterns and short frames
        Frame fr{f[3], f[4], {}};
        for (size_t k = 6; k + 4 <= f.size() - 2; k += 4) fr.words.push_back(zr_get_le32(&f[k]));
        out.push_back(fr);
    }
    return out;
}

class ZrMeAsicInitTest : public ZrMeLinkTest {
  protected:
    ZrMeAsicInitTest() : init(&link, &info, &acq) {}
    // Patch bytes as the chip receives them: the 23 chunks in order, then the apply marker.
    std::vector<u8> PatchOnWire(size_t from, u32* chunks) {
        std::vector<u8> bytes;
        *chunks = 0;
        bool applied = false;
        for (const Frame& f : Frames(transport.writes, from)) {
            if (f.id == 23) {
                EXPECT_FALSE(applied);
                EXPECT_EQ(f.words[0] & 0xFFFF, bytes.size());  // offset
                for (size_t w = 1; w < f.words.size(); ++w)
                    for (u32 b = 0; b < 4; ++b) bytes.push_back((u8)(f.words[w] >> (8 * b)));
                ++*chunks;
            } else if (f.id == 22) {
                applied = true;
                EXPECT_EQ(f.words[0], (u32)ZRME_CMD_GUARD_WORD);
            }
        }
        EXPECT_TRUE(applied);
        return bytes;
    }
    FakeInfo info;
    ZrMeAcqMgrAsicInit init;
};

TEST_F(ZrMeAsicInitTest, AsicIdRowsGiveMasksRangesAndCounts) {
    struct Case {
        u32 id;
        const char* text;
        u32 nRanges;  // constellations, without the (0, 0) end
        u8 count, countB;
        bool glonass, alt, radio, fpga;
    } cases[] = {
        {0x200C87F1, "QOVS7 (0x200C87F1)", 2, 12, 12, false, false, false, true},
        {0x200D87F1, "MARLINFIN (0x200D87F1)", 2, 12, 12, false, false, false, false},
        {0x201087F1, "R7M0A0 ASIC (0x201087F1)", 2, 12, 12, false, false, true, false},
        {0x2012B1F1, "R9K2 ASIC (0x2012B1F1)", 3, 12, 12, false, false, false, false},
        {0x2014B1F1, "T3VBA0 ASIC (0x2014B1F1)", 4, 12, 12, true, false, false, false},
        {0x2016F1F1, "R9K2TA0 ASIC (0x2016F1F1)", 4, 18, 18, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ZrMeAsicCfg fresh;
        cfg = fresh;
        cfg.m_eChipType = 0;  // accepts every id
        ASSERT_EQ(init.OnAsicId(c.id), ZRME_ASICID_OK);
        EXPECT_TRUE(init.m_bAsicIdRcvd);
        EXPECT_NE(sink.All().find(c.text), std::string::npos);
        // Channel counts from the masks' set bits, computed here.
        u32 a = 0, b = 0;
        for (u32 i = 0; i < 8; i += 2) {
            a |= cfg.m_aulChanMask[i];
            b |= cfg.m_aulChanMask[i + 1];
        }
        EXPECT_EQ(info.count, std::max(__builtin_popcount(a), __builtin_popcount(b)));
        EXPECT_EQ(info.count, c.count);
        EXPECT_EQ(info.countB, c.countB);
        EXPECT_EQ(cfg.m_usNumChannels, c.count);
        ASSERT_EQ(info.ranges.size(), c.nRanges + 1);
        EXPECT_EQ(info.ranges[0], std::make_pair((u8)1, (u8)32));
        EXPECT_EQ(info.ranges.back(), std::make_pair((u8)0, (u8)0));
        if (c.nRanges == 4) {
            EXPECT_EQ(info.ranges[3], std::make_pair((u8)52, (u8)65));
        }
        EXPECT_EQ(cfg.m_bGlonassCapable, c.glonass);
        EXPECT_EQ(cfg.m_bAltAddrBase, c.alt);
        EXPECT_EQ(cfg.m_bIntRadio, c.radio);
        EXPECT_EQ(cfg.m_bFpga, c.fpga);
    }
}

TEST_F(ZrMeAsicInitTest, RefusedIdAppliesNothing) {
    cfg.m_eChipType = 5;
    EXPECT_EQ(init.OnAsicId(0x200D87F1), ZRME_ASICID_MISMATCH);
    EXPECT_FALSE(init.m_bAsicIdRcvd);
    EXPECT_EQ(cfg.m_aulChanMask[0], 0u);
    EXPECT_EQ(info.calls, 0);
    EXPECT_NE(sink.All().find("Asic type mismatch between config file and device\n"), std::string::npos);
}

// Chip input that names no known chip is counted and dropped, never fatal.
TEST_F(ZrMeAsicInitTest, UnknownIdIsDropped) {
    cfg.m_eChipType = 8;
    EXPECT_EQ(init.OnAsicId(0x12345678), ZRME_ASICID_UNKNOWN);
    EXPECT_FALSE(init.m_bAsicIdRcvd);
    EXPECT_EQ(info.calls, 0);
    EXPECT_EQ(init.DroppedInput(), 1u);
    EXPECT_NE(sink.All().find("ASIC mismatch = (0x12345678)"), std::string::npos);
}

TEST_F(ZrMeAsicInitTest, RomChecksumLoadsThePatchAndItsChecksumMatchesTheWire) {
    struct Case {
        u32 rom;
        const char* name;
        u32 sent, covered, chunks, requestLen;
    } cases[] = {
        {0x4240C4C1, "R8J0A0", 815, 815, 9, 815},
        {0xD041CC64, "R8J0A1", 772, 771, 8, 772},
        {0x8B434CE8, "R9K2_FPGA_8051_ECPU", 3, 3, 1, 3},
        {0x4E42BAE3, "R7M0A0", 303, 303, 4, 303},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cfg.m_eChipType = 9;
        ZrMeAcqMgrAsicInit m(&link, &info, &acq);
        size_t from = transport.writes.size();
        m.OnRomChecksum(c.rom);
        EXPECT_STREQ(m.GetChipVersionName(), c.name);
        EXPECT_TRUE(m.m_bRomCksumRcvd);
        u32 chunks = 0;
        std::vector<u8> wire = PatchOnWire(from, &chunks);
        EXPECT_EQ(chunks, c.chunks);
        ASSERT_GE(wire.size(), c.sent);
        ASSERT_LT(wire.size(), c.sent + 4u);
        for (size_t i = c.sent; i < wire.size(); ++i) EXPECT_EQ(wire[i], 0);  // last word padded
        // Byte sum and CRC-8 over the covered bytes, as the chip computes them.
        u32 sum = 0;
        for (u32 i = 0; i < c.covered; ++i) sum += wire[i];
        ZrMeCrc8 crc;
        u8 x = crc.UpdateBytes(wire.data(), c.covered);
        EXPECT_EQ(m.m_ulPatchCksum, (sum & 0xFFFFFF) | ((u32)x << 24));
        EXPECT_EQ(m.m_usPatchCksumLen, c.covered);
        EXPECT_EQ(m.PatchCksumRequestLen(), c.requestLen);
        if (c.rom == 0x8B434CE8) {
            EXPECT_EQ(m.m_ulPatchCksum & 0xFFFFFF, 0x98u);
        }
        if (c.rom == 0x4E42BAE3) {
            EXPECT_EQ(wire[301], 0x92);
        }
        EXPECT_NE(m.m_otPatchTmr.Mode(), 0);  // the checksum request follows 10 ms later
        EXPECT_TRUE(m.OnPatchChecksum(m.m_ulPatchCksum));
        EXPECT_TRUE(m.m_bPatchCksumRcvd);
        m.m_otPatchTmr.Disarm();
    }
    EXPECT_NE(sink.All().find("INIT_STAGE H: Received ECPU code ROM checksum = (4240c4c1) CHIP=R8J0A0"),
              std::string::npos);
}

TEST_F(ZrMeAsicInitTest, BadChecksums) {
    cfg.m_eChipType = 3;
    size_t before = transport.writes.size();
    init.OnRomChecksum(0xDEADBEEF);  // unknown ROM: dropped, nothing loaded
    EXPECT_EQ(init.DroppedInput(), 1u);
    EXPECT_EQ(transport.writes.size(), before);
    EXPECT_FALSE(init.m_bRomCksumRcvd);
    EXPECT_EXIT(
        {
            zrutl_log = nullptr;
            init.OnRomChecksum(0x153FDA8A);  // WENDLOW
        },
        testing::ExitedWithCode(2), "");
    init.OnRomChecksum(0x8B434CE8);
    init.m_otPatchTmr.Disarm();
    EXPECT_EXIT(
        {
            zrutl_log = nullptr;
            init.OnPatchChecksum(init.m_ulPatchCksum ^ 1);
        },
        testing::ExitedWithCode(2), "");
    EXPECT_TRUE(init.OnPatchChecksum(init.m_ulPatchCksum));
    EXPECT_FALSE(init.OnPatchChecksum(init.m_ulPatchCksum));  // repeated: dropped
    EXPECT_EQ(init.DroppedInput(), 2u);
}

TEST_F(ZrMeAsicInitTest, EcpuResetPatchIsOneUncheckedChunk) {
    ZrMeCmdMsg58 before(link);  // moves the command processor's sequence
    before.Send(0);
    u32 moved = 0;
    for (u32 i = 0; i < ZRME_SEQ_COUNTERS; ++i) moved += sender.m_aucTxSeq[i];
    EXPECT_GT(moved, 0u);
    size_t from = transport.writes.size();
    init.SendEcpuResetPatch();
    auto f = Frames(transport.writes, from);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].id, 22);
    EXPECT_EQ(f[0].words[0], 0u);
    EXPECT_EQ(f[1].id, 23);
    EXPECT_EQ(f[1].words.size(), 27u);  // header and 26 data words
    EXPECT_EQ(f[2].words[0], (u32)ZRME_CMD_GUARD_WORD);
    EXPECT_FALSE(rtr.m_bRxEnabled);
    for (u32 i = 0; i < ZRME_SEQ_COUNTERS; ++i) EXPECT_EQ(sender.m_aucTxSeq[i], 0) << i;
}

TEST_F(ZrMeAsicInitTest, MessageInterfaceVersionRecords) {
    struct {
        u16 v16;
        u32 v32;
        u32 chip;
    } cases[] = {{10, 0x210F000D, ZRME_MEIF_R9K2A0}, {6, 0x09001181, ZRME_MEIF_R9K2A1},
                 {6, 0x0D0025FF, ZRME_MEIF_R9K2A2},  {0, 0, ZRME_MEIF_R9K2TA0},
                 {6, 0x210F000D, ZRME_MEIF_NONE},    {10, 0, ZRME_MEIF_NONE}};
    for (auto& c : cases) EXPECT_EQ(ZrMeAcqMgrAsicInit::MeifVersionChip(c.v16, c.v32), c.chip);
    EXPECT_NE(sink.All().find("R9K2 version number unknown (6 8463 13)!\n"), std::string::npos);
}

// The machine driven as the acquisition manager drives it: each frame the router completes
// is handed on with the signal the router gave the manager; timers are fired by hand.
class ZrMeAsicInitSmTest : public ZrMeLinkTest {
  protected:
    ZrMeAsicInitSmTest() : host(&acq) {}
    void Start(u32 type, u32 ref) {
        cfg.SetRefClock(ref);
        cfg.SetChipType(type, false);
        sm = new (storage) ZrMeAcqMgrAsicInit(&link, &info, &host);
    }
    ~ZrMeAsicInitSmTest() override {
        if (sm) sm->~ZrMeAcqMgrAsicInit();
    }
    void Signal(u8 s, u8 p = 0) {
        ZrHsmEvent e = {s, p};
        sm->Dispatch(&e);
    }
    // A chip frame, and every packet signal it raised handed to the machine.
    void Chip(u8 address, u8 id, const std::vector<u32>& words) {
        size_t before = acq.events.size();
        auto f = zrme_test_frame(address, id, seq[address]++, words);
        Feed(f);
        for (size_t i = before; i < acq.events.size(); ++i) {
            u8 s = acq.events[i].signal;
            if (s == AI2AM_GOT_PACKET_SEQ_OK || s == AI2AM_GOT_PACKET_SEQ_NO || s == AI2AM_HEARTBEAT)
                Signal(s);
        }
    }
    std::vector<u8> Ids(size_t from) {
        std::vector<u8> ids;
        for (const Frame& f : Frames(transport.writes, from)) ids.push_back(f.id);
        return ids;
    }
    bool Logged(const char* text) { return sink.All().find(text) != std::string::npos; }
    // Stages in the order the log shows them.
    bool InOrder(const std::vector<std::string>& texts) {
        std::string all = sink.All();
        size_t at = 0;
        for (auto& t : texts) {
            size_t f = all.find(t, at);
            if (f == std::string::npos) {
                ADD_FAILURE() << "missing or out of order: " << t;
                return false;
            }
            at = f;
        }
        return true;
    }
    FakeInfo info;
    FakeHost host;
    alignas(ZrMeAcqMgrAsicInit) u8 storage[sizeof(ZrMeAcqMgrAsicInit)];
    ZrMeAcqMgrAsicInit* sm = nullptr;
    u8 seq[256] = {};
};

TEST_F(ZrMeAsicInitSmTest, PacketChipWithoutEcpuPatchComesUp) {
    Start(5, 26000000);
    Signal(ME2AS_START_ASIC);
    ASSERT_FALSE(transport.writes.empty());
    EXPECT_EQ(transport.writes.back().size(), 8u);  // the soft reset, a short frame
    EXPECT_NE(sm->m_otStartupTmr.Mode(), 0);        // 1500 ms deadline
    Chip(0x40, 0, {0x200E87F2});
    Signal(AI2AI_STARTUPTIMER);
    EXPECT_TRUE(sm->IsIn(&ZrMeAcqMgrAsicInit::On));
    Chip(0x40, 0, {0x200E87F2});  // start frame after the soft reset of "on"
    EXPECT_TRUE(sm->m_bAsicIdRcvd);
    EXPECT_TRUE(sm->m_bRomCksumRcvd);  // nothing to patch on this chip
    EXPECT_NE(sm->m_otPatchTmr.Mode(), 0);
    Chip(0x2F, 0x0B, {0, 0, 1000, 0, 0xFFFFFFFF, 0});
    EXPECT_TRUE(Logged("Ignore HB : T=F V=F R=T ROM=F\n"));
    size_t from = transport.writes.size();
    Signal(AI2AI_HEARTBEAT_START_TIMER);
    auto hb = Frames(transport.writes, from);
    ASSERT_EQ(hb.size(), 1u);
    EXPECT_EQ(hb[0].id, 2);
    EXPECT_EQ(hb[0].words[0] & 0x1F, 1u);
    EXPECT_EQ((hb[0].words[0] >> 8) & 0xFFFF, 0xFFFFu);
    from = transport.writes.size();
    Chip(0x2F, 0x0B, {0, 0, 2000, 0, 0xFFFFFFFF, 0});
    EXPECT_TRUE(InOrder({"INIT_STAGE A", "INIT_STAGE B", "T3VAB0 ASIC (0x200E87F2)", "INIT_STAGE C",
                         "INIT_STAGE D", "INIT_STAGE E", "INIT_STAGE F", "INIT_STAGE G", "INIT_STAGE L"}));
    bool complete = false;
    for (auto& e : acq.events) complete |= e.signal == AI2AM_ASIC_INIT_COMPLETE;
    EXPECT_TRUE(complete);
    auto ids = Ids(from);
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.back(), 1);  // the engine's go command closes the bring-up
    ASSERT_EQ(info.timeRefs.size(), 1u);
    EXPECT_FALSE(info.timeRefs[0].valid);  // no reference-time capture was made
    EXPECT_EQ(info.timeRefs[0].cnt, 0.0);
    EXPECT_EQ(sm->m_otStartupTmr.Mode(), 0);
}

TEST_F(ZrMeAsicInitSmTest, EcpuChipLoadsItsPatchAndChecksItsChecksum) {
    Start(3, 26000000);
    Signal(ME2AS_START_ASIC);
    Signal(AI2AI_PATCHLOADTIMER);  // the ECPU reset patch
    Signal(AI2AI_WAIT_FOR_ECPU_RESET);
    Chip(0x40, 0, {0x200D87F1});
    Signal(AI2AI_STARTUPTIMER);
    Chip(0x40, 0, {0x200D87F1});
    EXPECT_FALSE(sm->m_bRomCksumRcvd);
    Chip(0x2F, 0x15, {0xD041CC64});  // ROM of R8J0A1
    EXPECT_STREQ(sm->GetChipVersionName(), "R8J0A1");
    size_t from = transport.writes.size();
    Signal(AI2AI_PATCHLOADTIMER);
    auto req = Frames(transport.writes, from);
    ASSERT_GE(req.size(), 1u);
    EXPECT_EQ(req[0].id, 24);
    EXPECT_EQ(req[0].words[0] >> 16, 772u);  // one byte more asked than checked
    Chip(0x2F, 0x15, {sm->m_ulPatchCksum});
    EXPECT_TRUE(sm->m_bPatchCksumRcvd);
    Signal(AI2AI_HEARTBEAT_START_TIMER);
    Chip(0x2F, 0x0B, {0, 0, 2000, 0, 0xFFFFFFFF, 0});
    EXPECT_TRUE(
        InOrder({"INIT_STAGE A", "Sending 8051 ECPU memory initialization", "INIT_STAGE B",
                 "MARLINFIN (0x200D87F1)", "INIT_STAGE F", "INIT_STAGE H", "INIT_STAGE J: Loading R8J0A1",
                 "INIT_STAGE I", "INIT_STAGE M", "INIT_STAGE G", "INIT_STAGE L"}));
}

TEST_F(ZrMeAsicInitSmTest, RefusedIdStopsTheBringUp) {
    Start(7, 26000000);
    Signal(ME2AS_START_ASIC);
    Chip(0x40, 0, {0x200D87F1});
    Signal(AI2AI_STARTUPTIMER);
    acq.events.clear();
    Chip(0x40, 0, {0x200D87F1});
    EXPECT_FALSE(sm->m_bAsicIdRcvd);
    EXPECT_TRUE(Logged("Asic type mismatch between config file and device"));
    ZrHsmEvent e = acq.m_queue.Get();
    bool mismatch = false;
    while (e.signal) {
        mismatch |= e.signal == AI2AM_ASIC_TYPE_MISMATCH;
        e = acq.m_queue.Get();
    }
    EXPECT_TRUE(mismatch);
}

TEST_F(ZrMeAsicInitSmTest, ShortOrStrangePacketsAreDropped) {
    Start(5, 26000000);
    Signal(ME2AS_START_ASIC);
    Chip(0x40, 0, {0x200E87F2});
    Signal(AI2AI_STARTUPTIMER);
    Chip(0x2F, 0x15, {});         // checksum reply without its word
    Chip(0x2F, 0x77, {1, 2, 3});  // a key the bring-up does not know
    EXPECT_EQ(sm->m_eChipVersion, (u32)ZRME_CHIPVER_UNKNOWN);
    EXPECT_TRUE(sm->IsIn(&ZrMeAcqMgrAsicInit::On));
}

TEST_F(ZrMeAsicInitSmTest, RadioCalibrationFromTwoReadbacks) {
    sink.step = 1;  // the radio's 1 ms waits run on the log clock
    Start(9, 26000000);
    Signal(ME2AS_START_ASIC);
    Signal(AI2AI_PATCHLOADTIMER);
    Signal(AI2AI_WAIT_FOR_ECPU_RESET);
    Chip(0x40, 0, {0x201087F1});
    Signal(AI2AI_STARTUPTIMER);
    Chip(0x40, 0, {0x201087F1});  // integrated radio: the radio start-up first
    EXPECT_TRUE(Logged("Qntr GPS radio - radio init"));
    EXPECT_FALSE(Logged("INIT_STAGE C"));
    Chip(0x38, 46, {0x34, 0x12});
    Chip(0x38, 46, {0x78, 0x56});
    EXPECT_EQ(sm->m_usRadioRb1, 0x1234);
    EXPECT_EQ(sm->m_usRadioRb2, 0x5678);
    EXPECT_GE(sm->m_cRcal, 0);
    EXPECT_LE(sm->m_cRcal, 15);
    EXPECT_GE(sm->m_cRcCal, 0);
    EXPECT_LE(sm->m_cRcCal, 31);
    EXPECT_EQ(host.radioDone, 1);
    EXPECT_TRUE(InOrder({"Qntr GPS radio - readback 1", "Qntr GPS radio - readback 2",
                         "Qntr GPS radio init complete", "INIT_STAGE C"}));
}

}  // namespace
