// Bit synchronisation: the contrast and program-word helpers, and both objects on recorded
// block trains: programming, grid rows, the edge found, no energy, the time-outs.
#include <math.h>

#include "zrdsp_bitsync.h"
#include "zrdsp_test_fixture.h"

namespace {

const double kHs = 16777216.0;

// A compressed 16-bit mode-3 value that decodes to m (m < 2048).
u32 F16(u32 m) {
    return (m << 5) | 21u;
}

// n mode-3 taps (3, 5 or 7) peaking symmetrically on the middle one, two a word.
std::vector<u32> CentredTaps(u32 n) {
    static const u32 seven[7] = {300, 900, 1600, 2000, 1600, 900, 300};
    std::vector<u32> w;
    for (u32 k = 0; k < n; k += 2) {
        u32 lo = F16(seven[(7 - n) / 2 + k]);
        w.push_back(k + 1 < n ? lo | (F16(seven[(7 - n) / 2 + k + 1]) << 16) : lo);
    }
    return w;
}

// Trigger words with the chip's delay count and, when centred, the bit saying that the
// mode-3 taps count from the middle one.
std::vector<u32> Trigger(u32 delays, bool centred) {
    return {9, (delays << 24) | (centred ? 1u << 28 : 0u), 0, 0};
}

// One bit-sync row packet: row number a, exponent x, 20 bytes.
std::vector<u32> RowWords(u32 a, s32 x, const u8 (&bytes)[20]) {
    std::vector<u32> w = {a | ((u32)(u8)(s8)x << 8) | (20u << 16), 0, 0, 0, 0, 0};
    for (u32 k = 0; k < 20; ++k) w[1 + k / 4] |= (u32)bytes[k] << (8 * (k % 4));
    return w;
}

// Channel-time words for a carrier increment held since count 0.
std::vector<u32> ChanTime(u32 counts, u32 inc) {
    double cycles = (double)counts * (double)inc / 4294967296.0;
    double frac = cycles - floor(cycles);
    u32 whole = (u32)fmod(floor(cycles), 65536.0);
    u32 sub = (u32)floor(frac * 256.0);
    return {counts, (whole << 16) | (sub << 8)};
}

void SetRef(ZrMeAsicCfg& cfg) {
    ZrMeAsicTimeRef r;
    r.m_ulCounter = 0;
    r.m_dTime = 0.0;
    r.m_dScale = 1.0 / kHs;
    cfg.SetTimeRef(r, false);
}

class ZrDspBitTest : public ZrDspTest {
  protected:
    ZrDspBitTest() { SetRef(cfg); }
    ~ZrDspBitTest() override { DropBits(); }
    ZrDsp2dbit* Make2d(u8 sv, s8 soIdx = 0, double lss = 1.7976931348623157e308) {
        DropBits();
        bit2 = new (store2) ZrDsp2dbit(sv, 4, soIdx, &evt, aid, &so, &link, ZrUtlSet96(), true, 0, lss);
        return bit2;
    }
    ZrDsp1dbit* Make1d(u8 sv, bool bitNeeded = false) {
        DropBits();
        bit1 = new (store1) ZrDsp1dbit(sv, 4, 0, &evt, aid, &so, &link, ZrUtlSet96(), true, bitNeeded);
        return bit1;
    }
    void DropBits() {
        if (bit2) bit2->~ZrDsp2dbit();
        if (bit1) bit1->~ZrDsp1dbit();
        bit2 = nullptr;
        bit1 = nullptr;
    }
    void RunAt(u32 ms) {
        sink.ms = ms;
        pump.Run();
    }
    size_t Count(u8 signal) {
        size_t n = 0;
        for (auto& e : so.events) n += e.signal == signal;
        return n;
    }
    // One 2-D block: channel time, mode-3 vector, 31 rows. Row rows[a] of the grid gets
    // phase energies: peak at phase p, the opposite phase at opp, every other one at rest.
    void Block2d(u32 block, u32 peakRow, u32 p, u8 peak, u8 opp, u8 rest, s32 x = 10, u32 taps = 7) {
        FeedChan(4, ZRDSP_KEY_CHAN_TIME, ChanTime(block * 8388608u, bit2->m_ulCarrierInc));
        stamp = bit2->m_dTimeStampSecs;
        FeedChan(4, ZRDSP_KEY_M3_CV_FLOAT, CentredTaps(taps));
        for (u32 a = 0; a <= 30; ++a) {
            u8 bytes[20];
            bool here = (u32)ZrDsp2dbit::GridRowOf(a) == peakRow;
            for (u32 k = 0; k < 20; ++k) bytes[k] = here ? rest : (u8)(rest / 2);
            if (here) {
                bytes[p] = peak;
                bytes[(p + 10) % 20] = opp;
            }
            FeedChan(4, ZRDSP_KEY_BIT_SYNC_ROW, RowWords(a, x, bytes));
        }
    }
    double stamp = 0.0;  // the block's time tag from its channel time
    alignas(ZrDsp2dbit) u8 store2[sizeof(ZrDsp2dbit)];
    alignas(ZrDsp1dbit) u8 store1[sizeof(ZrDsp1dbit)];
    ZrDsp2dbit* bit2 = nullptr;
    ZrDsp1dbit* bit1 = nullptr;
};

// ---- Helpers of the base -------------------------------------------------------------

TEST_F(ZrDspBitTest, BitContrastOfProfiles) {
    ZrDspTestObj* d = Make(5);
    float flat[20];
    for (float& v : flat) v = 100.0f;
    EXPECT_EQ(d->ComputeBitContrast(flat, 20), 0.0f);
    EXPECT_EQ(d->ComputeBitContrast(flat, 2), 0.0f);
    // An edge profile (a triangle peaking at phase 7) with a little and with more noise.
    float clean[20], noisy[20];
    static const float kJitter[5] = {0.0f, 1.0f, -1.0f, 2.0f, -2.0f};
    for (u32 i = 0; i < 20; ++i) {
        u32 dist = i > 7 ? i - 7 : 7 - i;
        if (dist > 10) dist = 20 - dist;
        float v = 100.0f + 10.0f * (10.0f - (float)dist);
        clean[i] = v + kJitter[i % 5] * 0.5f;
        noisy[i] = v + kJitter[i % 5] * 8.0f;
    }
    float sharp = d->ComputeBitContrast(clean, 20);
    float worse = d->ComputeBitContrast(noisy, 20);
    EXPECT_GT(sharp, 0.95f);
    EXPECT_GT(worse, 0.0f);
    EXPECT_GT(sharp, worse);
    // A perfect fit leaves no residual to scale by: 0, as for a flat profile.
    float exact[20];
    for (u32 i = 0; i < 20; ++i) exact[i] = clean[i] - kJitter[i % 5] * 0.5f;
    EXPECT_EQ(d->ComputeBitContrast(exact, 20), 0.0f);
    // GLONASS profiles of 10.
    float g[10] = {10, 20, 30, 40, 50, 60, 50, 40, 30, 21};
    float gn[10] = {10, 28, 22, 47, 41, 60, 50, 45, 25, 21};
    float gc = d->ComputeBitContrast(g, 10);
    EXPECT_GT(gc, 0.0f);
    EXPECT_GT(gc, d->ComputeBitContrast(gn, 10));
    float gflat[10] = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
    EXPECT_EQ(d->ComputeBitContrast(gflat, 10), 0.0f);
}

TEST_F(ZrDspBitTest, CoherentWordsByBitPeriodAndLength) {
    struct Case {
        u8 sv;
        u32 flag, len, a, b;
    } cases[] = {
        {5, 1, 1, 0xA040281, 0xA85}, {55, 1, 1, 0x40281, 0x85},   {5, 1, 2, 0x50281, 0x50281},
        {55, 1, 2, 0x281, 0x281},    {5, 1, 5, 0x281, 0x81},      {55, 1, 5, 0x81, 0x81},
        {5, 1, 40, 0x81, 0x81},      {5, 0, 1, 0x30281, 0x30281}, {5, 0, 2, 0x281, 0x281},
        {5, 0, 6, 0x81, 0x81},       {40, 1, 1, 0x281, 0x281},    {40, 1, 2, 0x81, 0x81},
        {40, 0, 7, 0x81, 0x81},
    };
    for (const Case& c : cases) {
        ZrDspTestObj* d = Make(c.sv);
        EXPECT_EQ(d->GetCohWordA(c.flag, c.len), c.a) << (int)c.sv << " " << c.flag << " " << c.len;
        EXPECT_EQ(d->GetCohWordB(c.flag, c.len), c.b) << (int)c.sv << " " << c.flag << " " << c.len;
    }
}

TEST(ZrDspBitRows, RowNumbersAlternateAroundTheCentre) {
    struct Case {
        u32 a;
        s32 row;
    } cases[] = {{0, 15}, {1, 16}, {2, 14}, {3, 17}, {29, 30}, {30, 0}, {31, -1}, {255, -1}};
    for (const Case& c : cases) EXPECT_EQ(ZrDsp2dbit::GridRowOf(c.a), c.row) << c.a;
}

// ---- 2-D ----------------------------------------------------------------------------

TEST_F(ZrDspBitTest, TwoDProgramsTheGridAndAStart) {
    transport.writes.clear();
    ZrDsp2dbit* d = Make2d(7);
    ASSERT_TRUE(d->IsIn(&ZrDsp2dbit::Running));
    ASSERT_NE(d->m_pGrid, nullptr);
    EXPECT_EQ(d->m_usBlockMs, 500);
    EXPECT_EQ(d->m_ucM3Dlys, 3);
    // No aiding: the uncertainty is held at 6e-7, the half-width at 1000 Hz.
    EXPECT_NEAR(d->m_fDopUnc, 6e-7, 1e-12);
    double bin = 1000.0 / 31.0;
    EXPECT_EQ(d->m_lBinStep, (s32)floor(bin * 33554432.0 / 1000.0 + 0.5));
    EXPECT_NEAR(d->m_dBinWidth, bin / 1575420000.0, 1e-18);
    EXPECT_EQ(d->m_ulMaxReports, 11u);  // floor(977.5 / 500 + 10)
    auto cfg16 = FramesTo(0x21 + 4, 16);
    ASSERT_EQ(cfg16.size(), 1u);
    EXPECT_EQ(cfg16[0].words[0] & 0xFFFF, 500u);
    EXPECT_EQ((cfg16[0].words[0] >> 16) & 0x1F, 31u);
    EXPECT_EQ((cfg16[0].words[0] >> 24) & 0x7F, 9u);
    EXPECT_EQ(cfg16[0].words[1], (u32)d->m_lBinStep);
    EXPECT_EQ(FramesTo(0x21 + 4, 29).size(), 1u);
    EXPECT_EQ(FramesTo(0x21 + 4, 32).size(), 0u);  // option 3 not given
    EXPECT_EQ(FramesTo(0x21 + 4, 55).size(), 0u);  // not GLONASS
    // GLONASS: its own mode and the frequency channel.
    transport.writes.clear();
    d = Make2d(55);
    EXPECT_EQ(FramesTo(0x21 + 4, 55).size(), 1u);
    cfg16 = FramesTo(0x21 + 4, 16);
    ASSERT_EQ(cfg16.size(), 1u);
    EXPECT_EQ((cfg16[0].words[0] >> 24) & 0x7F, 7u);
}

TEST_F(ZrDspBitTest, TwoDFindsTheEdgeAndTheFrequencyRow) {
    ZrDsp2dbit* d = Make2d(7);
    u32 inc = d->m_ulCarrierInc;
    FeedChan(4, ZRDSP_KEY_TRIGGER, {9, 0, 0, 0});
    // Peak at grid row 18 (three rows above the programmed frequency), bit phase 6.
    Block2d(1, 18, 6, 200, 60, 100);
    RunAt(10);
    ASSERT_EQ(Count(DSP2SO_FREQ_BIT_YES), 1u);
    for (auto& e : so.events)
        if (e.signal == DSP2SO_FREQ_BIT_YES) {
            EXPECT_EQ(e.parameter, 255);
        }
    EXPECT_EQ(acq.events.size(), 1u);  // energy found, to the acquisition manager
    const ZrMeDspMeas& m = so.m_otAcqMgrMeas;
    EXPECT_EQ(m.m_ucSvId, 7);
    EXPECT_EQ(m.m_ulClass, 7u);
    for (u32 f : {ZRME_DSP_SS, ZRME_DSP_DOP, ZRME_DSP_BM, ZRME_DSP_BL, ZRME_DSP_PK, ZRME_DSP_TMT, ZRME_DSP_R})
        EXPECT_TRUE(m.m_otFlags.IsMember(f)) << f;
    EXPECT_FALSE(m.m_otFlags.IsMember(ZRME_DSP_NAV));
    double expect = d->CarrierIncToFreq(inc) / 1575420000.0 + 3.0 * d->m_dBinWidth;
    EXPECT_NEAR(m.m_dDoppler, expect, 1e-15);
    EXPECT_NEAR(m.m_dDopplerUnc, d->m_dBinWidth, 1e-18);
    // The bit edge moves the time tag by (20 - 6) ms.
    EXPECT_NEAR(m.m_dTimeSec, stamp + d->BitPhaseCorrectionSec(14, m.m_dDoppler), 1e-12);
    EXPECT_NE(d->BitPhaseCorrectionSec(14, m.m_dDoppler), 0.0);
    // The symmetric mode-3 vector peaks on its middle tap.
    EXPECT_NEAR(m.m_fCodeOffsetSec * d->GetCodeUnitsPerSec(), 3.0, 0.05);
    EXPECT_GE(m.m_fCodeUncSec, 4.5e-7f);
    EXPECT_TRUE(d->IsIn(&ZrDsp2dbit::Running));
}

// The code offset handed on to the next program: with the trigger's centring bit the taps
// count from the middle one, so a vector peaking there puts the signal on the replica
// whatever the number of taps (an odd count has a whole middle tap); without it the offset
// counts from the first tap.
struct CentringCase {
    u32 taps;
    bool centred;
    double code;  // code units
};
const CentringCase kCentring[] = {
    {3, true, 0.0}, {5, true, 0.0}, {7, true, 0.0}, {3, false, 1.0}, {7, false, 3.0},
};

TEST_F(ZrDspBitTest, TwoDCodeCountsFromTheMiddleTap) {
    for (const CentringCase& c : kCentring) {
        SCOPED_TRACE(testing::Message() << c.taps << " taps, centred " << c.centred);
        so.events.clear();
        ZrDsp2dbit* d = Make2d(7);
        FeedChan(4, ZRDSP_KEY_TRIGGER, Trigger(c.taps, c.centred));
        Block2d(1, 18, 6, 200, 60, 100, 10, c.taps);
        RunAt(10);
        ASSERT_EQ(Count(DSP2SO_FREQ_BIT_YES), 1u);
        EXPECT_NEAR(so.m_otAcqMgrMeas.m_fCodeOffsetSec * d->GetCodeUnitsPerSec(), c.code, 0.05);
    }
}

TEST_F(ZrDspBitTest, TwoDBinDirectionFlipsTheRowSign) {
    cfg.m_aulNvRam[2] |= 2u;
    ZrDsp2dbit* d = Make2d(7);
    u32 inc = d->m_ulCarrierInc;
    FeedChan(4, ZRDSP_KEY_TRIGGER, {9, 0, 0, 0});
    Block2d(1, 12, 3, 200, 60, 100);
    RunAt(10);
    ASSERT_EQ(Count(DSP2SO_FREQ_BIT_YES), 1u);
    double expect = d->CarrierIncToFreq(inc) / 1575420000.0 + 3.0 * d->m_dBinWidth;
    EXPECT_NEAR(so.m_otAcqMgrMeas.m_dDoppler, expect, 1e-15);
}

TEST_F(ZrDspBitTest, TwoDWithoutContrastRunsOutOfReports) {
    ZrDsp2dbit* d = Make2d(7);
    FeedChan(4, ZRDSP_KEY_TRIGGER, {9, 0, 0, 0});
    // A weak grid whose peak and opposite phase read alike: no edge, block after block.
    for (u32 b = 1; b <= d->m_ulMaxReports + 1; ++b) Block2d(b, 15, 4, 101, 100, 100, 16);
    RunAt(10);
    EXPECT_EQ(Count(DSP2SO_FREQ_BIT_YES), 0u);
    EXPECT_EQ(Count(DSP2SO_NOEGYFOUND), 1u);
    EXPECT_TRUE(d->IsIn(&ZrDsp2dbit::WaitHereToBeKilled));
}

TEST_F(ZrDspBitTest, TwoDRatioThresholdFallsWithTheReports) {
    ZrDsp2dbit* d = Make2d(7);
    FeedChan(4, ZRDSP_KEY_TRIGGER, {9, 0, 0, 0});
    // Six blocks that hold nothing, then a 7th with a peak 1.055 times its opposite phase:
    // the threshold is still 1.256 then.
    for (u32 b = 1; b <= 6; ++b) Block2d(b, 15, 4, 1, 1, 1, 14);
    EXPECT_EQ(d->m_ulReports, 6u);
    for (u32 r = 0; r < 31; ++r)
        for (u32 p = 0; p < 20; ++p) d->Cell(r, p) = 0;
    // Weak enough (below -150 dBm) that the grid is kept after the failed test.
    for (u32 p = 0; p < 20; ++p) d->Cell(15, p) = 30000;
    d->Cell(15, 4) = 31650;
    d->Cell(15, 5) = 31200;
    EXPECT_FALSE(d->Report2dBit());
    EXPECT_EQ(d->m_ulReports, 7u);
    EXPECT_EQ(Count(DSP2SO_FREQ_BIT_YES), 0u);
}

TEST_F(ZrDspBitTest, TwoDWeakPeakWaitsForManyReports) {
    so.m_bFirstFix = true;
    ZrDsp2dbit* d = Make2d(7);
    // A grid peak that reads -160 dBm after n reports: n x 2363 x 24 / 16 in the cell.
    auto load = [&](u32 n) {
        for (u32 r = 0; r < 31; ++r)
            for (u32 p = 0; p < 20; ++p) d->Cell(r, p) = 0;
        u32 peak = (u32)(2363.0 * 24.0 / 16.0 * n);
        for (u32 p = 0; p < 20; ++p) d->Cell(15, p) = peak / 2;
        d->Cell(15, 9) = peak;
        d->Cell(15, 19) = peak / 4;
        d->m_ulReports = n - 1;
    };
    d->m_fRefPwr[2] = 1.0f;  // the reference power test is not what this case is about
    load(13);
    EXPECT_FALSE(d->Report2dBit());
    EXPECT_EQ(so.acqMeas, 0u);
    load(14);
    EXPECT_TRUE(d->Report2dBit());
    EXPECT_EQ(so.acqMeas, 1u);
    EXPECT_NEAR(so.m_otAcqMgrMeas.m_fSs, -160.0f, 0.1f);
}

TEST_F(ZrDspBitTest, TwoDRowsPastTheGridAreCountedNotStored) {
    ZrDsp2dbit* d = Make2d(7);
    u8 bytes[20];
    for (u8& b : bytes) b = 0xFF;
    FeedChan(4, ZRDSP_KEY_BIT_SYNC_ROW, RowWords(200, 0, bytes));
    EXPECT_EQ(d->m_ulBadRows, 1u);
    // A row whose count claims more bytes than it carries reads only what is there.
    FeedChan(4, ZRDSP_KEY_BIT_SYNC_ROW, {1u | (200u << 16), 0x01010101});
    EXPECT_EQ(d->Cell(16, 0), 1u << 20);
    EXPECT_EQ(d->Cell(16, 4), 0u);
    // An eight-tap vector keeps seven.
    FeedChan(4, ZRDSP_KEY_M3_CV_FLOAT,
             {F16(1) | (F16(1) << 16), F16(1) | (F16(1) << 16), F16(1) | (F16(1) << 16),
              F16(1) | (F16(1) << 16), 0});
    EXPECT_EQ(d->m_ucM3Len, 7);
    EXPECT_EQ(d->m_ulBadRows, 2u);
}

TEST_F(ZrDspBitTest, TwoDWithoutAGridBufferReportsNoEnergy) {
    ZrMe2dBitBuf* held[3];
    for (auto& h : held) h = cfg.Alloc2dBitBuf();
    transport.writes.clear();
    ZrDsp2dbit* d = Make2d(7);
    EXPECT_EQ(d->m_pGrid, nullptr);
    RunAt(1);
    EXPECT_EQ(Count(DSP2SO_NOEGYFOUND), 1u);
    EXPECT_EQ(FramesTo(0x21 + 4, 16).size(), 0u);
    FeedChan(4, ZRDSP_KEY_TRIGGER, {9, 0, 0, 0});
    EXPECT_TRUE(d->IsIn(&ZrDsp2dbit::WaitHereToBeKilled));
    DropBits();
    for (auto& h : held) cfg.Free2dBitBuf(h);
}

TEST_F(ZrDspBitTest, TwoDReturnsItsGridAndTimesOut) {
    ZrDsp2dbit* d = Make2d(7);
    EXPECT_TRUE(cfg.Has2dBitBuf());
    ZrMe2dBitBuf* mine = d->m_pGrid;
    ZrMe2dBitBuf* a = cfg.Alloc2dBitBuf();
    ZrMe2dBitBuf* b = cfg.Alloc2dBitBuf();
    EXPECT_FALSE(cfg.Has2dBitBuf());
    RunAt(2999);
    EXPECT_EQ(Count(DSP2SO_NOEGYFOUND), 0u);
    RunAt(3001);
    EXPECT_EQ(Count(DSP2SO_NOEGYFOUND), 1u);
    EXPECT_TRUE(d->IsIn(&ZrDsp2dbit::WaitHereToBeKilled));
    DropBits();
    EXPECT_EQ(cfg.Alloc2dBitBuf(), mine);
    cfg.Free2dBitBuf(mine);
    cfg.Free2dBitBuf(a);
    cfg.Free2dBitBuf(b);
}

TEST_F(ZrDspBitTest, TwoDWithoutATriggerWaitsToBeKilled) {
    ZrDsp2dbit* d = Make2d(7);
    Block2d(1, 18, 6, 200, 60, 100);
    EXPECT_TRUE(d->IsIn(&ZrDsp2dbit::WaitHereToBeKilled));
    RunAt(10);
    EXPECT_EQ(Count(DSP2SO_FREQ_BIT_YES), 0u);
}

TEST_F(ZrDspBitTest, TwoDClockDriftMovesTheProgrammedDoppler) {
    ZrDsp2dbit* d = Make2d(7);
    transport.writes.clear();
    ZrMeOscRateDet& clk = const_cast<ZrMeOscRateDet&>(aid->GetClkDynamics());
    RunAt(400);
    EXPECT_EQ(FramesTo(0x21 + 4, 11).size(), 0u);  // a quiet clock leaves it
    clk.m_dRate = 10e-9;
    double before = d->m_dProgDoppler;
    RunAt(900);
    ASSERT_EQ(FramesTo(0x21 + 4, 11).size(), 1u);
    EXPECT_NEAR(d->m_dProgDoppler, before - 10e-9, 1e-15);
    EXPECT_EQ(FramesTo(0x21 + 4, 11)[0].words[0], d->m_ulCarrierInc);
    clk.m_dRate = 0.0;
}

// ---- 1-D ----------------------------------------------------------------------------

class ZrDsp1dTest : public ZrDspBitTest {
  protected:
    // HSS words for a signal of the given strength at 1 ms coherent, 300 sums.
    std::vector<u32> Hss(float dbm, s32 freqWord = 0) {
        float unit = bit1->GetM3Snr(1.0f, 1, 300, 1, 0, true);
        double snr = pow(10.0, (dbm + 140.0) / 10.0);
        u32 a = (u32)(snr / unit);
        return {(u32)freqWord, a, (u32)(a * 1.5), 0};
    }
    void Block1d(u32 block, float dbm, const u32 (&profile)[20], s32 freqWord = 0, u32 taps = 7) {
        FeedChan(4, ZRDSP_KEY_CHAN_TIME, ChanTime(block * 5033165u, bit1->m_ulCarrierInc));
        stamp = bit1->m_dTimeStampSecs;
        FeedChan(4, ZRDSP_KEY_M3_CV_FLOAT, CentredTaps(taps));
        FeedChan(4, ZRDSP_KEY_HSS_FREQ, Hss(dbm, freqWord));
        std::vector<u32> rec(profile, profile + 20);
        FeedChan(4, ZRDSP_KEY_MINI_CV, rec);
    }
};

TEST_F(ZrDsp1dTest, OneDProgramsItsBitSync) {
    transport.writes.clear();
    ZrDsp1dbit* d = Make1d(7);
    EXPECT_TRUE(d->IsIn(&ZrDsp1dbit::Running));
    EXPECT_EQ(d->m_usBlockMs, 300);
    auto c6 = FramesTo(0x21 + 4, 6);
    ASSERT_EQ(c6.size(), 1u);
    EXPECT_EQ((c6[0].words[0] >> 16) & 0x7FF, 300u);
    EXPECT_EQ(c6[0].words[0] & 0x1F, 3u);
    EXPECT_EQ((c6[0].words[0] >> 5) & 7, 1u);
    EXPECT_EQ(c6[0].words[1], 832u | (336u << 16));
    EXPECT_EQ(c6[0].words[2], 0x30281u);
    EXPECT_EQ(FramesTo(0x21 + 4, 29).size(), 1u);
    transport.writes.clear();
    Make1d(40);
    c6 = FramesTo(0x21 + 4, 6);
    ASSERT_EQ(c6.size(), 1u);
    EXPECT_EQ(c6[0].words[0] & 0x1F, 1u);
}

TEST_F(ZrDsp1dTest, OneDStrongEdgeGivesTheBitPhase) {
    ZrDsp1dbit* d = Make1d(7);
    FeedChan(4, ZRDSP_KEY_TRIGGER, {9, 0, 0, 0});
    u32 prof[20];
    for (u32 i = 0; i < 20; ++i) prof[i] = 300000;
    prof[11] = 900000;
    prof[1] = 310000;
    Block1d(1, -135.0f, prof, 1000);
    RunAt(10);
    ASSERT_EQ(Count(DSP2SO_FREQ_BIT_YES), 1u);
    const ZrMeDspMeas& m = so.m_otAcqMgrMeas;
    for (u32 f :
         {ZRME_DSP_SS, ZRME_DSP_EP, ZRME_DSP_DOP, ZRME_DSP_PK, ZRME_DSP_BM, ZRME_DSP_NAV, ZRME_DSP_BL})
        EXPECT_TRUE(m.m_otFlags.IsMember(f)) << f;
    EXPECT_NEAR(m.m_fSs, -135.0f, 0.2f);
    double hz = d->CarrierIncToFreq(d->m_ulCarrierInc) + 1000.0 * 1000.0 / 33554432.0;
    EXPECT_NEAR(m.m_dDoppler, hz / 1575420000.0, 1e-14);
    EXPECT_NEAR(m.m_dTimeSec, stamp + d->BitPhaseCorrectionSec(9, m.m_dDoppler), 1e-12);
}

TEST_F(ZrDsp1dTest, OneDCodeCountsFromTheMiddleTap) {
    u32 prof[20];
    for (u32 i = 0; i < 20; ++i) prof[i] = 300000;
    prof[11] = 900000;
    for (const CentringCase& c : kCentring) {
        SCOPED_TRACE(testing::Message() << c.taps << " taps, centred " << c.centred);
        so.events.clear();
        transport.writes.clear();
        ZrDsp1dbit* d = Make1d(7);
        FeedChan(4, ZRDSP_KEY_TRIGGER, Trigger(c.taps, c.centred));
        Block1d(1, -135.0f, prof, 1000, c.taps);
        RunAt(10);
        ASSERT_EQ(Count(DSP2SO_FREQ_BIT_YES), 1u);
        const ZrMeDspMeas& m = so.m_otAcqMgrMeas;
        ASSERT_TRUE(m.m_otFlags.IsMember(ZRME_DSP_PK));
        EXPECT_NEAR(m.m_fCodeOffsetSec * d->GetCodeUnitsPerSec(), c.code, 0.05);
        // A replica already on the peak is not steered.
        EXPECT_EQ(FramesTo(0x21 + 4, 10).size(), 0u);
    }
}

TEST_F(ZrDsp1dTest, OneDWeakSignalHasNoCodeAndNoBit) {
    ZrDsp1dbit* d = Make1d(7);
    FeedChan(4, ZRDSP_KEY_TRIGGER, {9, 0, 0, 0});
    u32 prof[20];
    for (u32 i = 0; i < 20; ++i) prof[i] = 300000;
    prof[11] = 900000;
    Block1d(1, -152.0f, prof, 1000);
    RunAt(10);
    EXPECT_EQ(Count(DSP2SO_FREQ_BIT_YES), 0u);
    const ZrMeDspMeas& m = so.m_otAcqMgrMeas;
    EXPECT_EQ(so.acqMeas, 1u);
    EXPECT_FALSE(m.m_otFlags.IsMember(ZRME_DSP_DOP));
    EXPECT_FALSE(m.m_otFlags.IsMember(ZRME_DSP_BM));
    EXPECT_FALSE(m.m_otFlags.IsMember(ZRME_DSP_BL));
    // Below -148 dBm the HSS frequency is not trusted.
    EXPECT_NEAR(m.m_dDoppler, d->CarrierIncToFreq(d->m_ulCarrierInc) / 1575420000.0, 1e-15);
    EXPECT_TRUE(d->IsIn(&ZrDsp1dbit::Running));
}

TEST_F(ZrDsp1dTest, OneDTwoPhasesAlikeClearTheAccumulator) {
    ZrDsp1dbit* d = Make1d(7);
    FeedChan(4, ZRDSP_KEY_TRIGGER, {9, 0, 0, 0});
    u32 prof[20];
    for (u32 i = 0; i < 20; ++i) prof[i] = 300000;
    prof[11] = 900000;
    prof[12] = 899000;  // the second best is within 2.5 %
    Block1d(1, -135.0f, prof, 0);
    RunAt(10);
    EXPECT_EQ(Count(DSP2SO_FREQ_BIT_YES), 0u);
    EXPECT_FALSE(so.m_otAcqMgrMeas.m_otFlags.IsMember(ZRME_DSP_BM));
    EXPECT_EQ(d->m_ulAccCount, 0u);
    EXPECT_EQ(d->m_afAcc[11], 0.0f);
}

TEST_F(ZrDsp1dTest, OneDBitNeededAccumulatesFirst) {
    ZrDsp1dbit* d = Make1d(7, true);
    FeedChan(4, ZRDSP_KEY_TRIGGER, {9, 0, 0, 0});
    u32 prof[20];
    for (u32 i = 0; i < 20; ++i) prof[i] = 300000;
    prof[11] = 900000;
    Block1d(1, -135.0f, prof);
    Block1d(2, -135.0f, prof);
    RunAt(10);
    EXPECT_EQ(Count(DSP2SO_FREQ_BIT_YES), 0u);  // fewer than 3 reports: phase 0, no edge yet
    Block1d(3, -135.0f, prof);
    RunAt(20);
    EXPECT_EQ(Count(DSP2SO_FREQ_BIT_YES), 1u);
    EXPECT_TRUE(so.m_otAcqMgrMeas.m_otFlags.IsMember(ZRME_DSP_NAV));
    EXPECT_EQ(d->m_ulReports, 3u);
}

TEST_F(ZrDsp1dTest, OneDGivesUpAfterItsReports) {
    ZrDsp1dbit* d = Make1d(7);
    FeedChan(4, ZRDSP_KEY_TRIGGER, {9, 0, 0, 0});
    u32 flat[20];
    for (u32& v : flat) v = 300000;
    flat[3] = 300001;
    for (u32 b = 1; b <= 21; ++b) Block1d(b, -135.0f, flat);
    RunAt(10);
    EXPECT_EQ(Count(DSP2SO_FREQ_BIT_YES), 0u);
    EXPECT_EQ(Count(DSP2SO_NOEGYFOUND), 1u);
    EXPECT_TRUE(d->IsIn(&ZrDsp1dbit::WaitHereToBeKilled));
}

TEST_F(ZrDsp1dTest, OneDTimesOutWithoutBlocks) {
    ZrDsp1dbit* d = Make1d(7);
    RunAt(2399);
    EXPECT_EQ(Count(DSP2SO_NOEGYFOUND), 0u);
    RunAt(2401);
    EXPECT_EQ(Count(DSP2SO_NOEGYFOUND), 1u);
    EXPECT_TRUE(d->IsIn(&ZrDsp1dbit::WaitHereToBeKilled));
}

}  // namespace
