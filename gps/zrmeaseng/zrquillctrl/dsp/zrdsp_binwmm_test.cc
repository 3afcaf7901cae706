// The binning acquisition object on recorded chip reports: programming, the coarse stage,
// the mode-1 ranges with their second-peak tests, mode 3 with its retries and reports.
#include "zrdsp_binwmm.h"

#include <math.h>

#include <string>

#include "zrdsp_test_fixture.h"

namespace {

const double kHs = 16777216.0;

void SetRef(ZrMeAsicCfg& cfg) {
    ZrMeAsicTimeRef r;
    r.m_ulCounter = 0;
    r.m_dTime = 0.0;
    r.m_dScale = 1.0 / kHs;
    cfg.SetTimeRef(r, false);
}

// 70 samples packed 12 bits each, two a word, then the two sums in words 38 and 39.
std::vector<u32> Vector70(const std::vector<u16>& v, u32 magSum, u32 pwrSum) {
    std::vector<u32> w(40, 0);
    for (size_t k = 0; k < v.size() && k < 70; ++k) w[k / 2] |= (u32)(v[k] & 0xFFF) << ((k & 1) ? 12 : 0);
    w[38] = magSum;
    w[39] = pwrSum;
    return w;
}

// Sums over 550 positions of a noise floor (mean m, standard deviation s) plus the vector.
void NoiseSums(const std::vector<u16>& v, double m, double s, u32* mag, u32* pwr) {
    double M = 550.0 * m, P = 550.0 * (m * m + s * s);
    for (u16 x : v) {
        M += x - m;
        P += (double)x * x - (m * m + s * s);
    }
    *mag = (u32)M;
    *pwr = (u32)P;
}

class ZrDspBinTest : public ZrDspTest {
  protected:
    ZrDspBinTest() {
        SetRef(cfg);
        // The chip's NCO: 256 LSB per Hz, zero Doppler at 2^28.
        cfg.m_dNcoPerHz = 256.0;
        cfg.m_dL1Nco = 1575420000.0 * 256.0;
        cfg.m_lCarrierNco4ZeroDoppler = 0x10000000;
    }
    ~ZrDspBinTest() override { DropBin(); }
    // A mode-3 full binning of 15 bins 735 Hz apart, its best bin `best`; `unit` is the strength
    // scale, read once.
    ZrDspBinwmm* MakeFullBinning(u8 best, float* unit) {
        ZrDspBinwmm* b = MakeBin(12, 6);
        if (*unit == 0.0f) *unit = b->GetM3Snr(1.0f, 1, 420, 1, 1, true);
        b->m_bHaveCarrier = 1;
        b->m_ucCohMs = 1;
        b->m_usBins = 15;
        b->m_lStepWord = 48181805;  // 735 Hz a bin
        b->m_ulCarrierInc = kFullBinningWord + (u32)(b->m_lStepWord * ZrDspBinwmm::BinOffset(best) / 256);
        return b;
    }
    static constexpr u32 kFullBinningWord = 0x10000000;
    ZrDspBinwmm* MakeBin(u8 sv, u32 mode, double* result = nullptr) {
        DropBin();
        bin = new (binStore) ZrDspBinwmm(sv, 6, 0, &evt, aid, &so, &link, ZrUtlSet96(), mode, true, result);
        return bin;
    }
    void DropBin() {
        if (bin) bin->~ZrDspBinwmm();
        bin = nullptr;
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
    void Coarse(u32 snr, u32 idx) { FeedChan(6, ZRDSP_KEY_COARSE, {snr | (idx << 8)}); }
    void Trigger() { FeedChan(6, ZRDSP_KEY_TRIGGER, {9, 0, 0, 0}); }
    // A vector with its peak at index p and a second peak of the given height at q.
    std::vector<u32> TwoPeaks(u32 p, u32 q, u16 second) {
        std::vector<u16> v(70, 100);
        for (u32 k = 0; k < 70; ++k) v[k] = (u16)(100 + (k * 37) % 9);
        v[p] = 400;
        if (q < 70) v[q] = second;
        u32 m, pw;
        NoiseSums(v, 104.0, 3.0, &m, &pw);
        return Vector70(v, m, pw);
    }
    alignas(ZrDspBinwmm) u8 binStore[sizeof(ZrDspBinwmm)];
    ZrDspBinwmm* bin = nullptr;
};

// Whatever radio the frequency plan describes, the binning carrier word and its bin step are
// in the units of the channel programs' carrier increments: the chip has one carrier NCO.
TEST_F(ZrDspBinTest, PlannedChipBinsOnTheChannelProgramsNco) {
    struct Plan {
        u32 type, refHz;
    };
    const Plan plans[] = {{7, 26000000}, {10, 19200000}, {5, 16369000}, {3, 16368000}, {6, 26000000}};
    for (const Plan& p : plans) {
        SCOPED_TRACE(p.type);
        cfg.SetRefClock(p.refHz);
        cfg.SetChipType(p.type, false);
        transport.writes.clear();
        ZrDspBinwmm* b = MakeBin(12, 1);  // unaided: zero Doppler
        auto prog = FramesTo(0x21 + 6, 3);
        ASSERT_EQ(prog.size(), 1u);
        EXPECT_EQ(prog[0].words[0], zrdsp_carrier_inc_for(link, 12, 0.0));
        EXPECT_NEAR(b->CarrierIncToFreq(prog[0].words[0]), 0.0, 1e-9);
        // Mode 1 bins are 200 ppb of L1 apart.
        const double stepHz = b->CarrierIncToFreq(prog[0].words[0]) -
                              b->CarrierIncToFreq(prog[0].words[0] + (u32)(b->m_lStepWord / 256));
        EXPECT_NEAR(fabs(stepHz), 200e-9 * 1575420000.0, 0.01);
    }
}

TEST_F(ZrDspBinTest, ModesGiveTypesAndAlgorithms) {
    const u32 type[12] = {4, 0, 0, 0, 1, 2, 1, 2, 2, 3, 3, 4};
    const u32 algo[12] = {0, 1, 2, 3, 4, 5, 25, 26, 27, 6, 29, 0};
    ZrDspBinwmm* b = MakeBin(5, 1);
    for (u32 m = 0; m <= 11; ++m) EXPECT_EQ(b->GetBinType(m), type[m]) << m;
    for (u32 m = 1; m <= 10; ++m) EXPECT_EQ(MakeBin(5, m)->m_ucAlgo, algo[m]) << m;
    const s32 off[6] = {0, 1, -1, 2, -2, 3};
    for (u32 i = 0; i < 6; ++i) EXPECT_EQ(ZrDspBinwmm::BinOffset(i), off[i]);
}

TEST_F(ZrDspBinTest, ProgrammingSendsTheSlotAndTheBinningProgram) {
    transport.writes.clear();
    ZrDspBinwmm* b = MakeBin(12, 1);
    EXPECT_TRUE(b->IsIn(&ZrDspBinwmm::Coarse));
    EXPECT_EQ(b->m_usBinTime, 2010);
    EXPECT_EQ(b->m_ucCohMs, 2);
    EXPECT_EQ(b->m_usNonCoh, 1000);
    EXPECT_EQ(b->m_ulSecondPeakThr, 7u);
    EXPECT_NE(b->m_lStepWord, 0);
    auto prog = FramesTo(0x21 + 6, 3);
    ASSERT_EQ(prog.size(), 1u);
    EXPECT_EQ((prog[0].words[1] >> 28) & 0xF, 0u);    // slot of mode 1
    EXPECT_EQ((prog[0].words[1] >> 24) & 0xF, 0u);    // start bin
    EXPECT_EQ((prog[0].words[1] >> 16) & 0x3F, 12u);  // the SV
    EXPECT_EQ(prog[0].words[0], b->m_ulCarrierInc);
    // The zero-Doppler word of an unaided window.
    EXPECT_EQ(prog[0].words[0], (u32)cfg.m_lCarrierNco4ZeroDoppler);
    // Time-out: bin time + 3 s.
    RunAt(5009);
    EXPECT_EQ(FramesTo(0x21 + 6, 3).size(), 1u);
    RunAt(5011);
    EXPECT_EQ(FramesTo(0x21 + 6, 3).size(), 2u);  // back to coarse: programmed again
}

TEST_F(ZrDspBinTest, CoarseKeepsTheBestTwoBins) {
    ZrDspBinwmm* b = MakeBin(12, 1);
    Coarse(5, 3);
    EXPECT_EQ(b->m_ucBestSnr, 5);
    EXPECT_EQ(b->m_ucContinueFrom, 3);
    Coarse(9, 20);  // an index past the table keeps 15
    EXPECT_EQ(b->m_ucContinueFrom, 15);
    EXPECT_EQ(b->m_ucSecondSnr, 5);
    EXPECT_EQ(b->m_ucSecondBin, 3);
    Coarse(9, 4);  // the same SNR leaves the best bin
    EXPECT_EQ(b->m_ucContinueFrom, 15);
    EXPECT_EQ(b->m_ucSecondSnr, 9);
    EXPECT_EQ(b->m_ucSecondBin, 4);
    EXPECT_EQ(b->m_ucLastBin, 4);
    // The bin's mini vector ends it.
    FeedChan(6, ZRDSP_KEY_NORM_CV, {0, 0, 0});
    RunAt(1);
    ASSERT_EQ(Count(DSP2SO_END_OF_BIN), 1u);
    EXPECT_EQ(so.events.back().parameter, 4);
    // A smart-binning result where the chip gives plain ones is refused.
    FeedChan(6, ZRDSP_KEY_COARSE_SMART, {30 | (2u << 8), 0, 0});
    EXPECT_EQ(b->m_ucBestSnr, 9);
    EXPECT_EQ(b->m_ulBadPackets, 1u);
}

TEST_F(ZrDspBinTest, NoBinGivesNoEnergy) {
    ZrDspBinwmm* b = MakeBin(12, 1);
    FeedChan(6, ZRDSP_KEY_NO_ENERGY, {4});
    RunAt(1);
    EXPECT_EQ(Count(DSP2SO_NOEGYFOUND), 1u);
    EXPECT_TRUE(b->IsIn(&ZrDspBinwmm::WaitHereToBeKilled));
}

TEST_F(ZrDspBinTest, WindowsAndTheMode1Snr) {
    ZrDspBinwmm* b = MakeBin(12, 1);
    b->m_usVecCount = 70;
    for (u32 k = 0; k < 70; ++k) b->m_ausVec[k] = 1;
    u32 lo, hi;
    b->WindowBounds(3, 25, 25, &lo, &hi);
    EXPECT_EQ(lo, 0u);
    EXPECT_EQ(hi, 28u);
    u32 s, n;
    u64 sq;
    b->WindowSums(3, 25, 25, &s, &sq, &n);
    EXPECT_EQ(n, 29u);
    b->WindowSums(60, 25, 25, &s, &sq, &n);
    EXPECT_EQ(n, 35u);  // 35 .. 69
    // Equal maxima far apart: the first is the peak, the later one the second.
    b->m_ausVec[10] = 50;
    b->m_ausVec[40] = 50;
    EXPECT_EQ(b->PeakIndex(), 10u);
    EXPECT_EQ(b->SecondPeakIndex(10), 40u);
    // SNR: a peak 40 above a floor of mean 100, deviation 4.
    std::vector<u16> v(70, 100);
    v[35] = 140;
    u32 M, P;
    NoiseSums(v, 100.0, 4.0, &M, &P);
    for (u32 k = 0; k < 70; ++k) b->m_ausVec[k] = v[k];
    bool ok;
    EXPECT_EQ(b->CalculateMode1Snr(35, M, P, &ok), 10);
    EXPECT_TRUE(ok);
    // No variance: no SNR.
    for (u32 k = 0; k < 70; ++k) b->m_ausVec[k] = 100;
    EXPECT_EQ(b->CalculateMode1Snr(35, 550 * 100, 550 * 100 * 100, &ok), 0);
    EXPECT_FALSE(ok);
}

TEST_F(ZrDspBinTest, SecondPeakTestsRejectAnEarlierStrongPeak) {
    ZrDspBinwmm* b = MakeBin(12, 1);
    struct Case {
        u32 peak, second;
        u16 height;
        u8 expect;
    } cases[] = {
        {40, 10, 250, 1},  // SNR 7 or more, earlier: a cross-correlation peak to ignore
        {40, 60, 250, 0},  // later: kept
        {40, 10, 140, 0},  // too weak to matter
    };
    for (const Case& c : cases) {
        payload = TwoPeaks(c.peak, c.second, c.height);
        ZrMeRspPacket p;
        p.Attach(ZRDSP_KEY_VECTOR70, (u16)payload.size(), 6, payload.data());
        EXPECT_EQ(b->SecondPeakTestVector(p), c.expect) << c.second << " " << c.height;
    }
    // A vector of the wrong size proves nothing.
    std::vector<u32> shortVec(12, 0x100100);
    ZrMeRspPacket s;
    s.Attach(ZRDSP_KEY_VECTOR70, 12, 6, shortVec.data());
    EXPECT_EQ(b->SecondPeakTestVector(s), 0);
    EXPECT_EQ(b->m_ulBadPackets, 1u);
    // The peak packet: 480 positions, mean 100, deviation 4.
    u32 M = 480 * 100, P = 480 * (100 * 100 + 16);
    struct PCase {
        u32 a, bi, c, e;
        u8 expect;
    } pcases[] = {
        {200, 300, 130, 100, 1}, {200, 300, 130, 310, 0}, {200, 30, 190, 30, 0}, {200, 300, 120, 100, 0}};
    for (const PCase& c : pcases) {
        std::vector<u32> w = {c.a | (c.bi << 16), c.c | (c.e << 16), M, P};
        ZrMeRspPacket p;
        p.Attach(ZRDSP_KEY_SECOND_PEAK, 4, 6, w.data());
        EXPECT_EQ(b->SecondPeakTestPacket(p), c.expect) << c.e << " " << c.c;
    }
    // No variance keeps the measurement.
    std::vector<u32> flat = {200 | (300u << 16), 190 | (10u << 16), 480 * 100, 480 * 100 * 100};
    ZrMeRspPacket f;
    f.Attach(ZRDSP_KEY_SECOND_PEAK, 4, 6, flat.data());
    EXPECT_EQ(b->SecondPeakTestPacket(f), 0);
}

TEST_F(ZrDspBinTest, RangeWithACrossCorrelationPeakReportsNothing) {
    ZrDspBinwmm* b = MakeBin(12, 1);
    Coarse(9, 1);
    Trigger();
    ASSERT_TRUE(b->IsIn(&ZrDspBinwmm::Mode1Range1));
    FeedChan(6, ZRDSP_KEY_VECTOR70, TwoPeaks(40, 10, 250));
    EXPECT_EQ(b->m_bMultiPeak, 1);
    // The rest of the range: channel state, the normal vector, an SNR of 20 with status 0.
    FeedChan(6, ZRDSP_KEY_CHAN_STATE, {0x890D0000u, 0, 0, 0, 0, 0});
    FeedChan(6, ZRDSP_KEY_ZOOM_CV, {0x100200, 0x400300, 0x100200, 0x100100, 0x100100, 0x100100, 0x100100});
    FeedChan(6, ZRDSP_KEY_SNR, {20u, 1000, 2000});
    RunAt(1);
    EXPECT_EQ(so.acqMeas, 0u);
    EXPECT_TRUE(b->IsIn(&ZrDspBinwmm::Mode1Range1));
    // The range's trigger moves on to the sub-coherent step, then range 2.
    Trigger();
    EXPECT_TRUE(b->IsIn(&ZrDspBinwmm::Subcoherent));
    Trigger();
    EXPECT_TRUE(b->IsIn(&ZrDspBinwmm::Mode1Range2));
    EXPECT_EQ(b->m_bMultiPeak, 0);
}

TEST_F(ZrDspBinTest, RangeStatusMustMatchItsRange) {
    ZrDspBinwmm* b = MakeBin(12, 1);
    Coarse(9, 1);
    Trigger();
    transport.writes.clear();
    FeedChan(6, ZRDSP_KEY_SNR, {(1u << 8) | 20u, 1000, 2000});  // status 1 in range 1
    RunAt(1);
    EXPECT_EQ(Count(DSP2SO_NOEGYFOUND), 1u);
    EXPECT_EQ(FramesTo(0x21 + 6, 0).size() + FramesTo(0x01 + 6, 0).size() > 0, true);  // the kill
    EXPECT_TRUE(b->IsIn(&ZrDspBinwmm::WaitHereToBeKilled));
}

TEST_F(ZrDspBinTest, BinRangeAbortRestartsTheCoarseStage) {
    ZrDspBinwmm* b = MakeBin(12, 1);
    Coarse(9, 5);
    Trigger();
    transport.writes.clear();
    FeedChan(6, ZRDSP_KEY_BIN_ABORT, {0x0A});
    RunAt(1);
    ASSERT_EQ(acq.events.size(), 1u);
    EXPECT_EQ(acq.events[0].signal, DSP2AM_ERR_BIN_RNG_ABORT);
    EXPECT_TRUE(b->IsIn(&ZrDspBinwmm::Coarse));
    auto prog = FramesTo(0x21 + 6, 3);
    ASSERT_EQ(prog.size(), 1u);
    EXPECT_EQ((prog[0].words[1] >> 24) & 0xF, 0u);  // from bin 0 again
    // Under a stop request an abort is the end.
    Coarse(9, 5);
    Trigger();
    ASSERT_TRUE(b->IsIn(&ZrDspBinwmm::Mode1Range1));
    b->SetStopRequest();
    FeedChan(6, ZRDSP_KEY_BIN_ABORT, {0x0A});
    RunAt(3);
    EXPECT_EQ(Count(DSP2SO_NOEGYFOUND), 1u);
    EXPECT_TRUE(b->IsIn(&ZrDspBinwmm::WaitHereToBeKilled));
}

TEST_F(ZrDspBinTest, Mode3RetriesAMultiPeakFromBelowTheLastBin) {
    for (u32 last : {17u, 18u}) {
        so.events.clear();
        ZrDspBinwmm* b = MakeBin(12, 2);
        Coarse(9, last);
        Trigger();
        Trigger();
        Trigger();
        ASSERT_TRUE(b->IsIn(&ZrDspBinwmm::Mode1Range2));
        FeedChan(6, ZRDSP_KEY_VECTOR70, TwoPeaks(40, 10, 250));
        transport.writes.clear();
        Trigger();
        RunAt(1);
        if (last == 18) {
            EXPECT_EQ(Count(DSP2SO_NOEGYFOUND), 1u);
            EXPECT_TRUE(b->IsIn(&ZrDspBinwmm::WaitHereToBeKilled));
            continue;
        }
        ASSERT_TRUE(b->IsIn(&ZrDspBinwmm::Mode3));
        EXPECT_EQ(b->m_bRetry, 1);
        EXPECT_EQ(b->m_usRetryCount, 3);
        FeedChan(6, ZRDSP_KEY_BIN_END, {0x0B});
        ASSERT_TRUE(b->IsIn(&ZrDspBinwmm::Coarse));
        auto prog = FramesTo(0x21 + 6, 3);
        ASSERT_EQ(prog.size(), 1u);
        EXPECT_EQ((prog[0].words[1] >> 24) & 0xF, 15u);  // two below 17, held at 15
        EXPECT_EQ((prog[0].words[1] >> 3) & 1, 1u);      // the retry flag
        // Three more multi-peak passes use the count up; the fourth end reports no energy.
        for (u32 pass = 0; pass < 3; ++pass) {
            Coarse(9, 17);
            Trigger();
            Trigger();
            Trigger();
            FeedChan(6, ZRDSP_KEY_VECTOR70, TwoPeaks(40, 10, 250));
            Trigger();
            ASSERT_TRUE(b->IsIn(&ZrDspBinwmm::Mode3));
            EXPECT_EQ(b->m_usRetryCount, 2 - pass);
            FeedChan(6, ZRDSP_KEY_BIN_END, {0x0B});
        }
        RunAt(2);
        EXPECT_EQ(Count(DSP2SO_NOEGYFOUND), 1u);
    }
}

TEST_F(ZrDspBinTest, FullBinningReportsFrequencyCodeAndBitAlignment) {
    ZrDspBinwmm* b = MakeBin(12, 2);
    Coarse(9, 1);
    Trigger();
    FeedChan(6, ZRDSP_KEY_CHAN_STATE, {0, 0, 0, 0, 0, 0});
    Trigger();
    Trigger();
    Trigger();
    ASSERT_TRUE(b->IsIn(&ZrDspBinwmm::Mode3));
    EXPECT_TRUE(b->m_bHaveCarrier);
    // HSS magnitude for -138 dBm at 1 ms over 420 samples.
    float unit = b->GetM3Snr(1.0f, 1, 420, 1, 1, true);
    u32 a = (u32)(pow(10.0, 0.2) / unit);
    FeedChan(6, ZRDSP_KEY_M3_CV, {0x00640032, 0x00C80096, 0x00640096, 0x32});
    // Bit energies: peak 1.40 times the opposite phase, at phase 6.
    std::vector<u32> rec(20, 200000);
    rec[6] = 280000;
    rec[16] = 200000;
    FeedChan(6, ZRDSP_KEY_MINI_CV, rec);
    FeedChan(6, ZRDSP_KEY_FREQ_WORD, {5000});
    FeedChan(6, ZRDSP_KEY_BIT_HIST, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    double before = b->m_dTimeStampSecs;
    FeedChan(6, ZRDSP_KEY_HSS_FREQ, {2000, a, (u32)(a * 1.2), 0x100});
    ASSERT_EQ(so.acqMeas, 1u);
    const ZrMeDspMeas& m = so.m_otAcqMgrMeas;
    EXPECT_NEAR(m.m_fSs, -138.0f, 0.3f);
    EXPECT_TRUE(m.m_otFlags.IsMember(ZRME_DSP_DOP));
    double hz = b->CarrierIncToFreq(b->m_ulCarrierInc) + 2000.0 * 1000.0 / 33554432.0;
    EXPECT_NEAR(m.m_dDoppler, hz / 1575420000.0, 1e-14);
    EXPECT_TRUE(m.m_otFlags.IsMember(ZRME_DSP_PK));
    EXPECT_TRUE(m.m_otFlags.IsMember(ZRME_DSP_BM));
    EXPECT_FALSE(m.m_otFlags.IsMember(ZRME_DSP_NAV));  // 1.40 aligns, but not for the data
    EXPECT_TRUE(m.m_otFlags.IsMember(ZRME_DSP_BL));
    EXPECT_EQ(b->TimeTagBitAligned, 1);
    EXPECT_NEAR(m.m_dTimeSec, before + b->BitPhaseCorrectionSec(14, m.m_dDoppler), 1e-12);
    RunAt(1);
    EXPECT_EQ(acq.events.size(), 1u);  // energy found
}

TEST_F(ZrDspBinTest, FullBinningWithdrawsAnAmbiguousAlignment) {
    ZrDspBinwmm* b = MakeBin(12, 2);
    b->m_bHaveCarrier = 1;
    float unit = b->GetM3Snr(1.0f, 1, 420, 1, 1, true);
    b->m_otHss.m_fSum1 = (float)(pow(10.0, 0.2) / unit);
    for (u32 i = 0; i < 20; ++i) b->m_otMiniCv.m_aulValues[i] = 200000;
    b->m_otMiniCv.m_aulValues[6] = 280000;
    b->m_otMiniCv.m_aulValues[9] = 275000;  // 98 % of the peak
    b->m_otMiniCv.m_ucPeakIdx = 6;
    b->m_otMiniCv.m_ulPeakVal = 280000;
    b->m_otMiniCv.m_fRatio = 1.4f;
    b->ReportFullBinning(false);
    ASSERT_EQ(so.acqMeas, 1u);
    EXPECT_FALSE(so.m_otAcqMgrMeas.m_otFlags.IsMember(ZRME_DSP_BM));
    EXPECT_FALSE(so.m_otAcqMgrMeas.m_otFlags.IsMember(ZRME_DSP_BL));
    EXPECT_EQ(b->TimeTagBitAligned, 0);
    // A weak result keeps strength and time only.
    b->m_otHss.m_fSum1 = (float)(pow(10.0, -0.6) / unit);  // -146 dBm
    b->ReportFullBinning(false);
    EXPECT_FALSE(so.m_otAcqMgrMeas.m_otFlags.IsMember(ZRME_DSP_DOP));
    EXPECT_FALSE(so.m_otAcqMgrMeas.m_otFlags.IsMember(ZRME_DSP_PK));
    EXPECT_TRUE(so.m_otAcqMgrMeas.m_otFlags.IsMember(ZRME_DSP_SS));
    // A single-spike histogram aligns for the data, GLONASS with 10 bit positions.
    ZrDspBinwmm* g = MakeBin(55, 2);
    g->m_bHaveCarrier = 1;
    g->m_otHss.m_fSum1 = (float)(pow(10.0, 0.2) / g->GetM3Snr(1.0f, 1, 420, 1, 1, true));
    g->m_otPeak.m_ucSingle = 1;
    g->m_otPeak.m_usValue = 4;
    g->m_otPeak.m_ucIndex = 0;
    double t0 = g->m_dTimeStampSecs;
    g->ReportFullBinning(false);
    EXPECT_TRUE(so.m_otAcqMgrMeas.m_otFlags.IsMember(ZRME_DSP_NAV));
    EXPECT_NEAR(g->m_dTimeStampSecs, t0 + g->BitPhaseCorrectionSec(0, so.m_otAcqMgrMeas.m_dDoppler), 1e-15);
}

// Mode 3's frequency comes from 1-ms phase steps and repeats every 1 kHz. On a 15-bin
// 1-ms scan (bins 735 Hz apart) the full-binning report takes the reading's alias where the
// coarse bins contradict the reading: an adjacent second-best bin near the best one's index
// on the side the reading points away from, or, at the last bin of a side, an inner
// neighbour in the noise that the reading puts nearer the signal than the last bin. Anything
// else keeps the reading as the chip sent it.
TEST_F(ZrDspBinTest, FullBinningResolvesTheMode3FrequencysAliasFromTheCoarseBins) {
    struct Case {
        const char* name;
        u8 best, second, bestSnr, secondSnr;
        u8 ref;         // the adjacent bin the reading's sign refers to
        double readHz;  // the residual mode 3 sent: > 0 toward bin `ref`, < 0 away from it
        bool alias;     // the reading's 1 kHz alias taken, else the reading
    };
    const Case cases[] = {
        // Bins 1 (+1) and 0 (0) tied by the saturated index.
        {"TiedNeighbours", 1, 0, 72, 71, 0, -490.0, true},
        {"TiedNeighboursReadRight", 1, 0, 72, 71, 0, 490.0, false},
        {"NeighbourAtTwoThirds", 13, 11, 42, 28, 11, -293.0, true},
        {"NeighbourBelowTwoThirds", 13, 11, 42, 27, 11, -293.0, false},
        {"LastBinNeighbourAtHalf", 14, 12, 48, 26, 12, -300.0, false},
        {"LastBinNeighbourAtHalfReadInward", 13, 11, 41, 18, 11, 293.0, false},
        // Bin 13 (+7) the last of its side, bin 11 (+6) inside it, every other bin in the noise.
        {"PastTheLastBin", 13, 8, 13, 2, 11, 374.0, true},
        {"PastTheLastBinOtherSide", 14, 3, 13, 2, 12, 374.0, true},
        {"PastTheLastBinReadRight", 13, 8, 13, 2, 11, -626.0, false},
        {"NearerTheLastBin", 13, 8, 13, 2, 11, 360.0, false},
        {"SecondAboveTheNoise", 13, 8, 13, 7, 11, 374.0, false},
        {"InnerBinNeighbourSilent", 3, 8, 13, 2, 1, 374.0, false},
        // Within 265 Hz of the bin the alias lies more than a bin spacing off.
        {"CloseToTheBin", 1, 0, 72, 71, 0, -200.0, false},
        {"SecondNotANeighbour", 13, 5, 41, 40, 11, -293.0, false},
    };
    float unit = 0.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZrDspBinwmm* b = MakeFullBinning(c.best, &unit);
        const u32 word = kFullBinningWord;
        const double fBest = b->CarrierIncToFreq(b->m_ulCarrierInc);
        const double toRef =
            b->CarrierIncToFreq(word + (u32)(b->m_lStepWord * ZrDspBinwmm::BinOffset(c.ref) / 256)) - fBest;
        ASSERT_NEAR(fabs(toRef), 735.2, 0.1);
        b->m_ucContinueFrom = c.best;
        b->m_ucSecondBin = c.second;
        b->m_ucBestSnr = c.bestSnr;
        b->m_ucSecondSnr = c.secondSnr;
        b->m_otHss.m_fSum1 = (float)(pow(10.0, 0.2) / unit);  // -138 dBm
        b->m_otHss.m_lScaled = (s32)lround((toRef > 0 ? 1.0 : -1.0) * c.readHz * 33554432.0 / 1000.0);
        const double read = (double)b->m_otHss.m_lScaled * 1000.0 / 33554432.0;
        b->ReportFullBinning(false);
        ASSERT_EQ(so.acqMeas, 1u);
        so.acqMeas = 0;
        const ZrMeDspMeas& m = so.m_otAcqMgrMeas;
        ASSERT_TRUE(m.m_otFlags.IsMember(ZRME_DSP_DOP));
        const double want = !c.alias ? read : read > 0 ? read - 1000.0 : read + 1000.0;
        EXPECT_NEAR(m.m_dDoppler * 1575420000.0, fBest + want, 1e-3);
    }
}

// Where the coarse bins leave the reading's 1 kHz alias open the search object is handed the
// frequencies to try, as Doppler ratios: after the reading that goes out, its alias and the
// reading again; for a result too weak for its Doppler the reading, its alias and the coarse
// bin itself. A reading whose alias the bins settle, or whose alias lies further than a bin
// spacing off, leaves nothing.
TEST_F(ZrDspBinTest, FullBinningHandsTheFrequenciesItCannotTellApartToTheSearchObject) {
    struct Case {
        const char* name;
        u8 best, second, bestSnr, secondSnr;
        double ssDbm;              // mode 3's strength
        double readHz;             // mode 3's residual, from the HSS record or (weak) the frequency word
        std::vector<double> open;  // Hz off the best bin, in the order they are to be tried
    };
    const Case cases[] = {
        {"NeighbourAtHalf", 14, 12, 48, 26, -138.0, -300.0, {700.0, -300.0}},
        {"NeighbourAtHalfOtherWay", 13, 11, 41, 18, -138.0, 293.0, {-707.0, 293.0}},
        {"SettledPastTheLastBin", 13, 8, 13, 2, -138.0, 374.0, {}},
        {"CloseToTheBin", 1, 0, 72, 71, -138.0, -200.0, {}},
        {"WeakPastTheLastBin", 13, 8, 13, 2, -146.0, 374.0, {374.0, -626.0, 0.0}},
        {"WeakCloseToTheBin", 13, 8, 13, 2, -146.0, 100.0, {}},
        {"WeakWithoutCoarseBins", 0, 0, 0, 0, -146.0, 374.0, {}},
    };
    float unit = 0.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZrDspBinwmm* b = MakeFullBinning(c.best, &unit);
        const double fBest = b->CarrierIncToFreq(b->m_ulCarrierInc);
        b->m_ucContinueFrom = c.best;
        b->m_ucSecondBin = c.second;
        b->m_ucBestSnr = c.bestSnr;
        b->m_ucSecondSnr = c.secondSnr;
        b->m_otHss.m_fSum1 = (float)(pow(10.0, (c.ssDbm + 140.0) / 10.0) / unit);
        const s32 w = (s32)lround(c.readHz * 33554432.0 / 1000.0);
        b->m_otHss.m_lScaled = w;
        b->m_lFreqWord = w;
        const double read = (double)w * 1000.0 / 33554432.0;
        // What a search before this one left is dropped.
        const double stale[1] = {1e-6};
        so.SetM3Candidates(stale, 1);
        b->ReportFullBinning(false);
        ASSERT_EQ(so.acqMeas, 1u);
        so.acqMeas = 0;
        EXPECT_EQ(so.m_otAcqMgrMeas.m_otFlags.IsMember(ZRME_DSP_DOP), c.ssDbm > -144.0);
        std::vector<double> got;
        for (double d; so.TakeM3Candidate(&d);) got.push_back(d * 1575420000.0 - fBest);
        ASSERT_EQ(got.size(), c.open.size());
        for (size_t i = 0; i < got.size(); ++i) {
            // The stated offsets are the reading's, to its quantisation.
            const double want = c.open[i] == 0.0 ? 0.0 : c.open[i] + (read - c.readHz);
            EXPECT_NEAR(got[i], want, 1e-3) << i;
        }
    }
}

TEST_F(ZrDspBinTest, Mode3CoarseTriggerReportsTheBestBin) {
    ZrDspBinwmm* b = MakeBin(12, 3);
    u32 inc = b->m_ulCarrierInc;
    Coarse(6, 2);
    Coarse(10, 3);  // offset +2
    Trigger();
    RunAt(1);
    EXPECT_TRUE(b->IsIn(&ZrDspBinwmm::WaitHereToBeKilled));
    EXPECT_EQ(b->m_ulCarrierInc, inc + (u32)(b->m_lStepWord * 2 / 256));
    ASSERT_EQ(Count(DSP2SO_M1EGY), 1u);
    for (auto& e : so.events)
        if (e.signal == DSP2SO_M1EGY) {
            EXPECT_EQ(e.parameter, 3);
        }
    EXPECT_EQ(so.m_otAcqMgrMeas.m_ulClass, 0u);
    EXPECT_NEAR(so.m_otAcqMgrMeas.m_dDoppler, b->CarrierIncToFreq(b->m_ulCarrierInc) / 1575420000.0, 1e-15);
    EXPECT_FLOAT_EQ(so.m_otAcqMgrMeas.m_fCodeUncSec, 2.4437927e-7f);
    EXPECT_EQ(acq.events.size(), 1u);
}

TEST_F(ZrDspBinTest, SearchEndOfBinUnderAStop) {
    ZrDspBinwmm* b = MakeBin(12, 1);
    b->SetStopRequest();
    sink.lines.clear();
    Coarse(3, 2);
    std::string all = sink.All();
    EXPECT_NE(all.find("<SNR=03> <SS <= "), std::string::npos) << all;
    Coarse(8, 4);
    EXPECT_NE(sink.All().find("<SNR=08> <SS == "), std::string::npos);
    // An SNR of 7 or more hands the find to the manager's detected list, with the bin's
    // Doppler in whole ppb; SNR 3 did not.
    ASSERT_EQ(so.detected.size(), 1u);
    EXPECT_EQ(so.detected[0].first, 12);
    const u32 inc = b->m_ulCarrierInc + (u32)(b->m_lStepWord * b->BinOffset(4) / 256);
    const double ppb = b->CarrierIncToFreq(inc) / 1575420000.0 * 1e9;
    EXPECT_EQ(so.detected[0].second, (s16)(ppb + 0.5));
    Coarse(6, 5);
    EXPECT_EQ(so.detected.size(), 1u);
    Coarse(7, 5);
    EXPECT_EQ(so.detected.size(), 2u);
}

}  // namespace
