// The block bit-alignment object: its start, block accumulation, bit-alignment decision,
// lock counters, data-bit decoding and the commands it sends, on recorded block reports.
#include "zrdsp_bat.h"

#include <math.h>

#include <new>

#include "zrdsp_test_fixture.h"

namespace {

const u8 kChan = 4;

// A block report as the chip lays it out for block alignment: channel time, W2-W5, both
// magnitude sets (7 taps), PLL and FLL bit words and the block number.
struct Block {
    u32 hsClk = 1000;
    u32 delayField = 3;           // 7 delays
    s16 angle = 0;                // turns per coherent interval x 2^16
    u32 p1 = 40, p2 = 50, e = 0;  // power = mantissa x 2^e
    s16 disc = 0;                 // W5 b16-31
    s16 pll = 0;                  // W5 b0-15
    u32 w4 = 0;
    u32 block = 1;
    u32 peak = 3200;
    // The chip's 16-bit float: mantissa x 32 with this exponent field.
    static u32 Float16(u32 v) { return ((v / 32) << 5) | 16u; }
    u32 pllBits = 0, fllBits = 0;
    u32 lowFll = 0, lowPll = 0;
    std::vector<u32> Words() const {
        std::vector<u32> w(6, 0);
        w[0] = hsClk;
        u32 hi = e >= 16 ? e - 16 : 0, lo = e >= 16 ? 0 : 16 - e;
        w[2] = (1u << 30) | (1u << 28) | (1u << 27) | (1u << 23) | (delayField << 21) | (hi << 24) |
               (lo << 16) | (u16)angle;
        w[3] = (1u << 31) | (lowFll << 24) | (lowPll << 16) | (p2 << 8) | p1;
        w[4] = w4;
        w[5] = ((u32)(u16)disc << 16) | (u16)pll;
        for (int set = 0; set < 2; ++set) {
            u32 taps[8] = {};
            for (int i = 0; i < 7; ++i) taps[i] = Float16(peak - (u32)(abs(i - 3) * (peak / 5)));
            for (int k = 0; k < 4; ++k) w.push_back(taps[2 * k] | (taps[2 * k + 1] << 16));
        }
        w.push_back(pllBits);
        w.push_back(fllBits);
        w.push_back(block);
        return w;
    }
};

class ZrDspBatTest : public ZrDspTest {
  protected:
    ZrDspBatTest() { cfg.m_lIDP = 1; }
    ~ZrDspBatTest() override { DropBat(); }
    ZrDspBat* MakeBat(u8 sv = 12) {
        DropBat();
        Handover(sv);
        bat = new (batStorage) ZrDspBat(sv, kChan, 0, 0, &evt, aid, &so, &link, ZrUtlSet96(), false);
        bat->m_ucM3Dlys = 7;  // as the start's trigger gives it
        return bat;
    }
    // The acquisition's measurement that handed the satellite over.
    void Handover(u8 sv) {
        ZrMeDspMeas m(sv);
        m.m_ucChan = kChan;
        m.m_ulClass = 6;
        m.m_fSs = -150.0f;
        m.m_dTimeSec = 0.5;
        m.m_dDopplerUnc = 5e-9;
        m.m_fCodeUncSec = 1e-7f;
        for (u32 f : {ZRME_DSP_SS, ZRME_DSP_TMT, ZRME_DSP_PK, ZRME_DSP_DOP}) m.m_otFlags.Insert(f);
        aid->SetDspMeas(m);
    }
    void DropBat() {
        if (bat) bat->~ZrDspBat();
        bat = nullptr;
    }
    bool Blk(const Block& b) {
        payload = b.Words();
        pkt.Attach(ZRDSP_KEY_BAT_BLOCK, (u16)payload.size(), kChan + 1, payload.data());
        return bat->PacketBLK(pkt);
    }
    void FeedBlock(const Block& b) {
        payload = b.Words();
        rtr.GetRspPacket().Attach(ZRDSP_KEY_BAT_BLOCK, (u16)payload.size(), kChan + 1, payload.data());
        ZrHsmEvent e = {AI2DSP_GOT_PACKET_SEQ_OK, 0};
        evt.DispatchToDsp(kChan, e);
        pump.Run();
    }
    u32 Count(u8 signal) const {
        u32 n = 0;
        for (auto& e : so.events) n += e.signal == signal;
        return n;
    }
    ZrMeRspPacket pkt;
    alignas(ZrDspBat) u8 batStorage[sizeof(ZrDspBat)];
    ZrDspBat* bat = nullptr;
};

TEST_F(ZrDspBatTest, StartProgramsBlocksOfTwoHundredMsAndStartsInBlockMode) {
    ZrDspBat* b = MakeBat();
    EXPECT_TRUE(b->IsIn(&ZrDspBat::Running));
    EXPECT_EQ(b->m_usBlockMs, 200u);
    EXPECT_EQ(b->m_usBlockMsPrev, 1000u);
    EXPECT_EQ(b->m_ucAlgo, 24u);
    auto prog = FramesTo(0x21 + kChan, 12);
    ASSERT_EQ(prog.size(), 1u);
    const std::vector<u32>& w = prog[0].words;
    ASSERT_EQ(w.size(), 9u);
    EXPECT_EQ((w[0] >> 16) & 0xFFF, 200u);  // a block of 200 1-ms intervals
    EXPECT_EQ(w[0] & 0x1F, 20u);            // 20-ms bits of 1-ms intervals
    EXPECT_EQ(w[1] & 0x1FFFFFF, 1006632u);  // 30 ms of 1000 at 2^25
    // Loop coefficients: w1 = 9 x 1.2 x 0.001, w2 = 3 x 1.89 x 0.001.
    EXPECT_EQ(w[4] & 0xFFFF, 1416u);
    EXPECT_EQ(w[4] >> 16, 15u);
    auto c17 = FramesTo(0x21 + kChan, 17);
    ASSERT_EQ(c17.size(), 1u);
    EXPECT_EQ(c17[0].words[0], 0x110011u);
    auto c29 = FramesTo(0x21 + kChan, 29);
    ASSERT_EQ(c29.size(), 1u);
    ASSERT_EQ(c29[0].words.size(), 2u);
    EXPECT_EQ(c29[0].words[1] >> 29, 2u);  // block alignment start code
}

TEST_F(ZrDspBatTest, ShiftSaturates) {
    ZrDspBat* b = MakeBat();
    struct {
        u32 v;
        s8 n;
        u32 want;
    } cases[] = {{0x80, 25, 0xFFFFFFFFu}, {0x80, -3, 0x10},    {0x80, 24, 0x80000000u}, {1, 0, 1}, {0, 40, 0},
                 {0xFF, -8, 0},           {3, 31, 0xFFFFFFFFu}};
    for (auto& c : cases) EXPECT_EQ(b->ShiftSat(c.v, c.n), c.want) << c.v << " " << (int)c.n;
}

TEST_F(ZrDspBatTest, ClassifiesByStrengthEdgeAndCodeOffset) {
    ZrDspBat* b = MakeBat();
    struct {
        float ss, edge, code;
        u32 want;
    } cases[] = {{-120, 500, 5, 1}, {-126, 500, 5, 1}, {-140, 50, 0, 1},    {-140, 150, 0, 2},
                 {-140, 250, 0, 3}, {-140, 50, -2, 3}, {-140, 50, 1.0f, 3}, {-140, 100, 0.9f, 1}};
    for (auto& c : cases) EXPECT_EQ(b->ClassifyMeas(c.ss, c.edge, c.code), c.want) << c.ss << " " << c.edge;
}

TEST_F(ZrDspBatTest, BlockPowerNeedsAllFiveBlocksAndScalesTheSums) {
    ZrDspBat* b = MakeBat();
    ZrDspBatPowerWords w;
    for (u32 k = 0; k < 4; ++k) b->m_aotBlock[k] = {50, 100, 16, 0, 1};  // e = 0
    EXPECT_FALSE(b->BlockPowerWords(-140.0f, w));
    b->m_aotBlock[4] = {50, 100, 16, 0, 1};
    ASSERT_TRUE(b->BlockPowerWords(-140.0f, w));
    EXPECT_EQ(w.m_ulExp, 0u);
    EXPECT_EQ(w.m_ulWord1, (5u * 10u) << 8);
    EXPECT_EQ(w.m_ulWord2, (5u * 20u) << 8);
    EXPECT_EQ(w.m_ulClass, 0u);
    EXPECT_TRUE(b->BlockPowerWords(-131.0f, w));
    EXPECT_EQ(w.m_ulClass, 2u);
    EXPECT_TRUE(b->BlockPowerWords(-137.0f, w));
    EXPECT_EQ(w.m_ulClass, 1u);
    // Saturated first powers and big second ones: the sums halve until they fit.
    for (auto& r : b->m_aotBlock) r = {255, 255, 0, 7, 1};  // e = 23
    ASSERT_TRUE(b->BlockPowerWords(-120.0f, w));
    EXPECT_LE(w.m_ulExp, 7u);
    EXPECT_TRUE(w.m_ulWord1 == 0xFFFFFFFFu || (w.m_ulWord1 & 0xFF) == 0);
    // Sending clears nothing; the caller clears the records after.
    b->ClearBlockRecords();
    EXPECT_FALSE(b->BlockPowerWords(-120.0f, w));
}

TEST_F(ZrDspBatTest, CycleOpensOnlyOnBlockOneAndCompletesOnBlockFive) {
    MakeBat();
    Block k;
    k.block = 2;
    EXPECT_FALSE(Blk(k));
    k.block = 3;
    EXPECT_FALSE(Blk(k));
    for (u32 n = 1; n <= 5; ++n) {
        k.block = n;
        EXPECT_EQ(Blk(k), n == 5) << n;
    }
    EXPECT_EQ(bat->m_ucBlockCnt, 1u);
    EXPECT_EQ(bat->m_aulBitCnt[3], 50u);  // 10 PLL bits a block
    EXPECT_EQ(bat->m_aulBitCnt[1], 50u);
    for (auto& r : bat->m_aotBlock) EXPECT_EQ(r.m_bValid, 1u);
    // A block out of order restarts the cycle.
    k.block = 1;
    EXPECT_FALSE(Blk(k));
    k.block = 3;
    EXPECT_FALSE(Blk(k));
    EXPECT_EQ(bat->m_ucBlockCnt, 1u);
}

TEST_F(ZrDspBatTest, SixthBlockOverwritesTheCycleSums) {
    MakeBat();
    Block k;
    k.angle = 0x1000;  // 1/16 turn
    for (u32 n = 1; n <= 5; ++n) {
        k.block = n;
        Blk(k);
    }
    const float i5 = bat->m_fISum;
    EXPECT_NEAR(i5, 5.0f * 50.0f * cosf((float)M_PI / 8.0f), 0.01f);
    k.block = 1;
    k.angle = 0;
    k.p2 = 30;
    Blk(k);
    EXPECT_FLOAT_EQ(bat->m_fISum, 30.0f);
    EXPECT_FLOAT_EQ(bat->m_fQSum, 0.0f);
    EXPECT_EQ(bat->m_aulBitCnt[3], 10u);
    EXPECT_EQ(bat->m_aaulMagSum[0][3], 3200u);
    EXPECT_EQ(bat->m_aaulMagSum[1][0], 3200u - 3u * 640u);
}

TEST_F(ZrDspBatTest, ABlockOfAnotherDelayCountIsDroppedNotFatal) {
    MakeBat();
    Block k;
    k.block = 1;
    EXPECT_FALSE(Blk(k));
    k.block = 2;
    k.delayField = 1;
    EXPECT_FALSE(Blk(k));
    EXPECT_EQ(bat->m_ulBadBlocks, 1u);
    EXPECT_EQ(bat->m_ucBlockCnt, 1u);
    // A block number the chip never sends restarts too.
    k.delayField = 3;
    k.block = 7;
    EXPECT_FALSE(Blk(k));
    EXPECT_EQ(bat->m_ulBadBlocks, 2u);
}

// A bit-phase triangle peaking at `pos`: the profile the mini vectors fold into.
void FillTriangle(ZrMeMiniCv& cv, u32 pos) {
    for (u32 i = 0; i < 20; ++i) {
        u32 d = (i + 20 - pos) % 20;
        if (d > 10) d = 20 - d;
        cv.m_aulValues[i] = 100000u * (10u - d) + 1000u + 137u * (i % 3);
    }
}

TEST_F(ZrDspBatTest, BitAlignmentToleratesFiveMillisecondsEitherWay) {
    struct {
        u32 pos;
        bool kill;
    } cases[] = {{0, false}, {5, false}, {6, true}, {15, false}, {14, true}, {19, false}, {10, true}};
    for (auto& c : cases) {
        MakeBat();
        FillTriangle(bat->m_otMiniCv, c.pos);
        // The first two vectors never decide.
        EXPECT_FALSE(bat->CheckNavQualityBitSync());
        EXPECT_FALSE(bat->CheckNavQualityBitSync());
        EXPECT_EQ(bat->NavQual, 0u);
        EXPECT_EQ(bat->CheckNavQualityBitSync(), c.kill) << c.pos;
        EXPECT_EQ(bat->NavQual, 1u) << c.pos;
        EXPECT_EQ(bat->TimeTagBitAligned, 1u);
        EXPECT_EQ(bat->m_ucExpectedPeak, c.pos);
    }
}

TEST_F(ZrDspBatTest, AFlatOrWeakTriangleNeverAligns) {
    MakeBat();
    for (u32 i = 0; i < 20; ++i) bat->m_otMiniCv.m_aulValues[i] = 500000;
    for (int k = 0; k < 5; ++k) EXPECT_FALSE(bat->CheckNavQualityBitSync());
    EXPECT_EQ(bat->NavQual, 0u);
    MakeBat();
    for (u32 i = 0; i < 20; ++i) bat->m_otMiniCv.m_aulValues[i] = 0;
    for (int k = 0; k < 5; ++k) EXPECT_FALSE(bat->CheckNavQualityBitSync());
    EXPECT_EQ(bat->DecodeQual, 0u);
}

TEST_F(ZrDspBatTest, BadAlignmentPacketKillsTheChannel) {
    MakeBat();
    std::vector<u32> mini(20);
    for (u32 i = 0; i < 20; ++i) {
        u32 d = (i + 20 - 10) % 20;
        if (d > 10) d = 20 - d;
        mini[i] = 100000u * (10u - d) + 1000u + 137u * (i % 3);
    }
    for (int k = 0; k < 3; ++k) {
        payload = mini;
        rtr.GetRspPacket().Attach(ZRDSP_KEY_MINI_CV, (u16)payload.size(), kChan + 1, payload.data());
        ZrHsmEvent e = {AI2DSP_GOT_PACKET_SEQ_OK, 0};
        evt.DispatchToDsp(kChan, e);
        pump.Run();
    }
    if (bat->NavQual) {
        EXPECT_TRUE(bat->IsIn(&ZrDspBat::WaitHereToBeKilled));
        EXPECT_EQ(Count(DSP2SO_BADBITALIGN), 1u);
    } else {
        ADD_FAILURE() << "the mini vector packet did not reach the triangle";
    }
}

TEST(ZrDspBatHelpers, DifferentialDecodingCarriesItsState) {
    struct {
        u32 in;
        u32 bits;
        u8 state0;
        u32 want;
        u8 state1;
    } cases[] = {
        {0x00000000u, 32, 0, 0x00000000u, 0},
        {0x00000000u, 32, 1, 0xFFFFFFFFu, 1},  // zeros repeat the last state
        {0x80000000u, 32, 0, 0xFFFFFFFFu, 1},
        {0xC0000000u, 32, 0, 0x80000000u, 0},
        {0xA0000000u, 4, 0, 0xC0000000u, 0},
        {0x40000000u, 2, 1, 0x80000000u, 0},
    };
    for (auto& c : cases) {
        u32 w = c.in;
        u8 s = c.state0;
        zrdsp_bat_diff_decode(&w, c.bits, s);
        EXPECT_EQ(w & (c.bits == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> c.bits)), c.want) << std::hex << c.in;
        EXPECT_EQ(s, c.state1) << std::hex << c.in;
    }
}

TEST(ZrDspBatHelpers, WildCounterTriggersAndRestsOneCycle) {
    s8 c = 0;
    // A saturated discriminator triggers at once.
    EXPECT_TRUE(zrdsp_bat_wild_step(c, true, true, 5));
    EXPECT_EQ(c, -1);
    // Next cycle: still wild and saturated, but the counter only comes back to 0.
    EXPECT_FALSE(zrdsp_bat_wild_step(c, true, true, 5));
    EXPECT_EQ(c, 0);
    // Without the discriminator the sixth wild cycle in a row triggers.
    for (int k = 1; k <= 5; ++k) EXPECT_FALSE(zrdsp_bat_wild_step(c, true, false, 5)) << k;
    EXPECT_TRUE(zrdsp_bat_wild_step(c, true, false, 5));
    EXPECT_FALSE(zrdsp_bat_wild_step(c, false, false, 5));
    EXPECT_EQ(c, 0);
    // A clean cycle resets the run.
    for (int k = 0; k < 3; ++k) zrdsp_bat_wild_step(c, true, false, 3);
    zrdsp_bat_wild_step(c, false, false, 3);
    EXPECT_EQ(c, 0);
    for (int k = 0; k < 3; ++k) EXPECT_FALSE(zrdsp_bat_wild_step(c, true, false, 3));
    EXPECT_TRUE(zrdsp_bat_wild_step(c, true, false, 3));
}

TEST(ZrDspBatHelpers, OffsetFrequencyPrefersAnAgreeingDiscriminator) {
    const double unit = 1000.0 / 65536.0;  // Hz per discriminator step at 1 ms
    struct {
        bool present;
        s16 disc;
        double phaseHz;
        double want;
    } cases[] = {
        {true, 32767, 12.0, 12.0},              // saturated: the phase frequency
        {true, -32767, 12.0, 12.0},             // saturated the other way
        {true, 1000, 20.0, 1000 * unit},        // 15.3 Hz, within 30 Hz
        {true, 4000, 20.0, 20.0},               // 61 Hz: too far from the phase
        {false, 1000, 20.0, 20.0},              // no discriminator
        {true, -32766, -490.0, -32766 * unit},  // the last unsaturated value
    };
    for (auto& c : cases)
        EXPECT_NEAR(zrdsp_bat_offset_hz(c.present, c.disc, c.phaseHz, 1), c.want, 1e-9) << c.disc;
}

TEST_F(ZrDspBatTest, ProgramUpdateCarriesTheAccumulationAndMultiplier) {
    MakeBat();
    transport.writes.clear();
    bat->SendProgramUpdate(30.0f, 4);
    bat->SendProgramUpdate(-5.0f, 2);
    auto c46 = FramesTo(0x21 + kChan, 46);
    ASSERT_EQ(c46.size(), 2u);
    EXPECT_EQ((c46[0].words[0] >> 27) + 1, 20u);
    EXPECT_EQ(c46[0].words[0] & 0x1FFFFFF, 1006632u);
    EXPECT_EQ((c46[1].words[0] >> 27) + 1, 10u);
    EXPECT_EQ(c46[1].words[0] & 0x1FFFFFF, 0u);
}

TEST_F(ZrDspBatTest, ACycleSendsItsBlockPowerAndSteersTheChannel) {
    MakeBat();
    bat->m_ucM3Dlys = 0;
    payload = {1000, 7u << 24, 0, 0, 0, 0, 0, 0};  // a trigger with 7 delays
    rtr.GetRspPacket().Attach(ZRDSP_KEY_TRIGGER, (u16)payload.size(), kChan + 1, payload.data());
    ZrHsmEvent e = {AI2DSP_GOT_PACKET_SEQ_OK, 0};
    evt.DispatchToDsp(kChan, e);
    pump.Run();
    ASSERT_EQ(bat->m_ucM3Dlys, 7u);
    ASSERT_GE(bat->m_dTrigTimeSecs, 0.0);
    transport.writes.clear();
    Block k;
    for (u32 n = 1; n <= 5; ++n) {
        k.block = n;
        k.hsClk = 1000 + n * 3355443u;
        FeedBlock(k);
    }
    EXPECT_TRUE(bat->IsIn(&ZrDspBat::Running));
    auto c53 = FramesTo(0x21 + kChan, 53);
    ASSERT_EQ(c53.size(), 1u);
    ASSERT_EQ(c53[0].words.size(), 3u);
    EXPECT_EQ(c53[0].words[1], 40u << 8);  // five blocks of 40 / 5
    EXPECT_EQ(c53[0].words[0], 50u << 8);
    EXPECT_EQ(c53[0].words[2] & 0xFF, 30u);
    EXPECT_EQ((c53[0].words[2] >> 8) & 7, 0u);
    // Without an LSS section the object steers code and carrier itself.
    EXPECT_EQ(FramesTo(0x21 + kChan, 51).size(), 1u);
    auto c52 = FramesTo(0x21 + kChan, 52);
    ASSERT_EQ(c52.size(), 1u);
    EXPECT_EQ(c52[0].words[1] & 0xFF, 0x80u | 50u);
    // The records were used up: a cycle that misses a block sends no block power.
    transport.writes.clear();
    for (u32 n : {1u, 2u, 3u, 5u}) {
        k.block = n;
        FeedBlock(k);
    }
    EXPECT_TRUE(FramesTo(0x21 + kChan, 53).empty());
}

TEST_F(ZrDspBatTest, ACycleWithoutTriggerEndsTheSearch) {
    MakeBat();
    ASSERT_LT(bat->m_dTrigTimeSecs, 0.0);
    Block k;
    for (u32 n = 1; n <= 5; ++n) {
        k.block = n;
        FeedBlock(k);
    }
    EXPECT_TRUE(bat->IsIn(&ZrDspBat::WaitHereToBeKilled));
    EXPECT_EQ(Count(DSP2SO_NOEGYFOUND), 1u);
}

}  // namespace
