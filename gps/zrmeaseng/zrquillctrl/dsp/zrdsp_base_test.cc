// The signal-processing base: identity, response bookkeeping, events, grouping and kill,
// SNR and signal strength, peak fits, block timing and the channel programs.
#include "zrdsp_base.h"

#include <math.h>

#include <random>

#include "zrdsp_test_fixture.h"
#include "zrme_windmgr_fixture.h"

namespace {

const double kF0 = 1048576.0;    // zero-Doppler code clock of the chip
const double kFhs = 16777216.0;  // high-speed clock
const double kL1 = 1575420000.0;

// ---- Identity -----------------------------------------------------------------------

struct IdCase {
    u8 sv;
    u8 sbas, glonass, msPerBit, prn;
    s8 glnChan;
};

TEST_F(ZrDspTest, SatelliteIdentityFollowsTheSvId) {
    const IdCase cases[] = {
        {5, 0, 0, 20, 5, -8},   {33, 1, 0, 2, 120, -8},  {51, 1, 0, 2, 138, -8},  {52, 0, 1, 10, 255, -7},
        {65, 0, 1, 10, 255, 6}, {66, 0, 0, 20, 193, -8}, {70, 0, 0, 20, 197, -8}, {71, 0, 0, 20, 255, -8},
    };
    for (const IdCase& c : cases) {
        ZrDspTestObj* d = Make(c.sv);
        EXPECT_EQ(d->m_bIsSbas, c.sbas) << (int)c.sv;
        EXPECT_EQ(d->m_bIsGlonass, c.glonass) << (int)c.sv;
        EXPECT_EQ(d->m_ucMsPerBit, c.msPerBit) << (int)c.sv;
        EXPECT_EQ(d->m_ucPrn, c.prn) << (int)c.sv;
        EXPECT_EQ(d->m_cGlnFreqChan, c.glnChan) << (int)c.sv;
        EXPECT_EQ(d->m_dTrigTimeSecs, -1.0);
        EXPECT_EQ(d->m_fFitErr, 1000.0f);
        EXPECT_EQ(d->m_lLastMsmt, -1);
        EXPECT_EQ(d->m_bAlive, 1);
        EXPECT_EQ(d->m_bRegistered, 1);
        EXPECT_EQ(evt.GetDsp(3), d);
    }
    EXPECT_EQ(Make(33)->m_pThresholds->m_afDbm[2], -140.0f);
    EXPECT_EQ(Make(5, 14, 0, true)->m_pThresholds->m_afFrac[0], 0.01f);
    EXPECT_EQ(Make(5)->m_pThresholds->m_afFrac[0], 0.05f);
}

TEST_F(ZrDspTest, NegativeSearchIndexMeansNoSearchObject) {
    ZrDspTestObj* d = Make(5, 14, -99);
    EXPECT_EQ(d->m_cSoIdx, 0);
    EXPECT_EQ(d->m_bNoSo, 1);
    d = Make(5, 14, -3);
    EXPECT_EQ(d->m_cSoIdx, 3);
    EXPECT_EQ(d->m_bNoSo, 1);
    d = Make(5, 14, 2);
    EXPECT_EQ(d->m_cSoIdx, 2);
    EXPECT_EQ(d->m_bNoSo, 0);
}

TEST_F(ZrDspTest, CycleCompletesOnceEveryExpectedResultArrived) {
    ZrDspTestObj* d = Make(5);
    d->StartCycle();
    d->ExpectResponse(ZRDSP_RSP_SNR, true);
    d->ExpectResponse(ZRDSP_RSP_CHAN_STATE, true);
    EXPECT_FALSE(d->IsCycleComplete());
    Feed(ZRDSP_KEY_SNR, {20, 1000, 2000});
    EXPECT_FALSE(d->IsCycleComplete());
    Feed(ZRDSP_KEY_CHAN_STATE, {1, 2, 3, 4, 5, 6});
    EXPECT_TRUE(d->IsCycleComplete());
    EXPECT_EQ(d->m_usPendingRsp, 0);
    EXPECT_FALSE(d->IsCycleComplete());
}

TEST_F(ZrDspTest, EventsReachTheSearchObjectAndTheAcquisitionManager) {
    ZrDspTestObj* d = Make(7);
    cfg.m_ucMaxSnr = (u8)(s8)-2;
    d->ReportEnergyFound(255);
    d->ReportNoEnergy();
    d->ReportEnergyFound(4);
    pump.Run();
    ASSERT_EQ(acq.events.size(), 2u);
    EXPECT_EQ(acq.events[0].signal, DSP2AM_EGYFOUND);
    EXPECT_EQ(acq.events[0].parameter, 0);
    ASSERT_EQ(so.events.size(), 2u);
    EXPECT_EQ(so.events[0].signal, DSP2SO_NOEGYFOUND);
    EXPECT_EQ(so.events[0].parameter, 7);
    EXPECT_EQ(so.events[1].signal, AM2SO_PWROK);
    EXPECT_EQ(so.events[1].parameter, 4);
    EXPECT_EQ((s8)cfg.m_ucMaxSnr, -1);
}

TEST_F(ZrDspTest, DestructionKillsAndUngroupsOnlyAnActiveChannelAndOnlyOnce) {
    ZrDspTestObj* d = Make(5, 14);
    d->m_ucGroup = 2;
    d->RegroupChannel();
    ASSERT_EQ(FramesTo(0x2F, 18).size(), 1u);
    EXPECT_EQ(FramesTo(0x2F, 18)[0].words[0], 2u << 6);
    transport.writes.clear();
    d->~ZrDspTestObj();
    EXPECT_EQ(evt.GetDsp(3), nullptr);
    auto kills = FramesTo(0x21 + 3, 0);
    auto groups = FramesTo(0x2F, 18);
    d->ZrDspBase::~ZrDspBase();
    dsp = nullptr;
    EXPECT_EQ(kills.size(), 1u);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].words[0], 0u);
    EXPECT_EQ(FramesTo(0x21 + 3, 0).size(), 1u);
    EXPECT_EQ(FramesTo(0x2F, 18).size(), 1u);
    EXPECT_NE(sink.All().find("HEY! Someone called me twice!"), std::string::npos);

    transport.writes.clear();
    Make(5, 0);
    Drop();
    EXPECT_TRUE(FramesTo(0x21 + 3, 0).empty());
    EXPECT_TRUE(FramesTo(0x2F, 18).empty());
}

TEST_F(ZrDspTest, FlagLettersShowTestedAndFailedMembers) {
    ZrDspSetPair p;
    zrdsp_set_pair_update(p, 0, true);
    zrdsp_set_pair_update(p, 1, false);
    zrdsp_set_pair_update(p, 20, true);
    zrdsp_set_pair_update(p, 20, false);
    EXPECT_STREQ(zrdsp_flag_letters(p), "Tk..................v");
    zrdsp_set_pair_clear(p);
    EXPECT_STREQ(zrdsp_flag_letters(p), ".....................");
}

// ---- Fixed point --------------------------------------------------------------------

TEST(ZrDspFixed, Log2AndDecibelsFollowTheTextbookValues) {
    EXPECT_EQ(zrdsp_fix_log2(0), -4096);
    EXPECT_EQ(zrdsp_fix_log2(1), 0);
    EXPECT_EQ(zrdsp_fix_log2(256), 2048);
    std::mt19937 g(7);
    for (int i = 0; i < 2000; ++i) {
        u32 x = g() >> (g() % 31);
        if (x == 0) continue;
        // Five fraction bits, truncated: never above the exact value, at most one step below.
        double err = 256.0 * log2((double)x) - zrdsp_fix_log2(x);
        EXPECT_GE(err, -0.5) << x;
        EXPECT_LE(err, 256.0 * log2(1.0 + 1.0 / 32) + 0.5) << x;
        EXPECT_NEAR(zrdsp_db_q8(x) / 256.0, 10.0 * log10(x / 256.0), 0.16) << x;
    }
}

TEST(ZrDspFixed, CompressedValuesDecodeBackWithinTheMantissa) {
    ZrMeRspPacket p;
    std::mt19937 g(3);
    for (int i = 0; i < 2000; ++i) {
        u32 x = g() >> (g() % 32);
        u32 back = p.DecodeFloat16(zrdsp_compress16(x));
        EXPECT_LE(back, x);
        EXPECT_LE((double)(x - back), (double)x / 1024.0 + 1.0) << x;
    }
    EXPECT_EQ(p.DecodeFloat16(zrdsp_compress16(0)), 0u);
}

TEST(ZrDspFixed, SquareRootInQ8) {
    EXPECT_EQ(zrdsp_isqrt_q8(-1.0f), 0.0f);
    EXPECT_EQ(zrdsp_isqrt_q8(0.0f), 0.0f);
    for (float x : {0.25f, 2.0f, 10.0f, 1234.5f, 60000.0f})
        EXPECT_NEAR(zrdsp_isqrt_q8(x), sqrtf(x), 0.01f) << x;
}

TEST(ZrDspFixed, RatiosInDecibels) {
    EXPECT_NEAR(zrdsp_ratio_to_db_exact(1000.0f, 10.0f), -120.0, 1e-9);
    EXPECT_NEAR(zrdsp_ratio_to_db(1.0f, 1.0f), -140.0f, 0.05f);
    EXPECT_NEAR(zrdsp_ratio_to_db(100.0f, 1.0f), -120.0f, 0.05f);
    EXPECT_NEAR(zrdsp_ratio_to_db_q8(1000, 10) / 256.0, 10 * log10(100.0 * 65536 / 16777216.0) - 140, 0.1);
}

// ---- SNR, noise and strength --------------------------------------------------------

// Sums of a noise floor of mean mu and spread sigma over the positions the chip integrates,
// with the four peak cells in place of four noise samples.
void NoiseSums(u32 positions, double mu, double sigma, const u16* peak, u32 np, u32* mag, u32* pwr) {
    double m = (positions - np) * mu, p = (positions - np) * (sigma * sigma + mu * mu);
    for (u32 i = 0; i < np; ++i) {
        m += peak[i];
        p += (double)peak[i] * peak[i];
    }
    *mag = (u32)llround(m);
    *pwr = (u32)llround(p);
}

TEST_F(ZrDspTest, Mode1NormalSnrIsThePeakExcessOverTheNoiseSpread) {
    struct Case {
        u16 v[6];
        double mu, sigma;
    } cases[] = {
        {{300, 800, 3000, 2500, 700, 300}, 300, 40},
        {{200, 260, 900, 1000, 300, 210}, 220, 30},
        {{500, 520, 560, 540, 510, 500}, 500, 25},
    };
    for (const Case& c : cases) {
        ZrDspTestObj* d = Make(9);
        for (u32 i = 0; i < 6; ++i) d->m_ausNorm[i] = c.v[i];
        d->m_usCodePhase = 500;
        d->m_usNcStat = 50;
        d->m_usAgc = 0;
        u32 cc = c.v[3] > c.v[2] ? 3 : 2;
        u32 p = c.v[cc - 1] > c.v[cc + 1] ? cc - 1 : cc;
        NoiseSums(2112, c.mu, c.sigma, &c.v[p - 1], 4, &d->m_ulMagSum, &d->m_ulPwrSum);
        u8 flag = 9;
        u32 mean = 0, meanSq = 0;
        u8 snr = d->CalculateMode1SnrNorm(&flag, &mean, &meanSq);
        double peakSum = (c.v[p - 1] + c.v[p] + c.v[p + 1] + c.v[p + 2]) / 2.0;
        double expect = std::max(0.0, peakSum - 2 * c.mu) / c.sigma;
        EXPECT_EQ(flag, 0);
        EXPECT_NEAR(mean, c.mu, 1.0);
        EXPECT_NEAR(snr, expect, 1.01) << c.v[2];
        // The diagnostics carry their values: the log's formatter takes one 'l' only.
        const std::string all = sink.All();
        EXPECT_EQ(all.find("Unsupported format"), std::string::npos) << all;
        EXPECT_NE(all.find("ulSnrEst " + std::to_string(snr) + " NCStat 50"), std::string::npos) << all;
        sink.lines.clear();
    }
}

TEST_F(ZrDspTest, Mode1NormalRemovesPeakCellsTwiceInTheRepeatedCodeStart) {
    ZrDspTestObj* d = Make(9);
    const u16 v[6] = {100, 200, 900, 800, 200, 100};
    for (u32 i = 0; i < 6; ++i) d->m_ausNorm[i] = v[i];
    // Centre and start both at 2: cells 1-4 sit at code positions cp-1 .. cp+2 (mod 2046), and
    // only the positions 0-65 are in the chip's sums twice.
    struct Case {
        u16 cp;
        bool twice[4];
    } cases[] = {
        {500, {false, false, false, false}}, {67, {false, false, false, false}},
        {66, {true, false, false, false}},   {64, {true, true, true, false}},
        {1, {true, true, true, true}},       {0, {false, true, true, true}},
        {2045, {false, false, true, true}},
    };
    for (const Case& c : cases) {
        d->m_usCodePhase = c.cp;
        u32 n = 2112, sum = 0;
        u64 sq = 0;
        for (u32 k = 0; k < 4; ++k) {
            u32 reps = c.twice[k] ? 2 : 1;
            n -= reps;
            sum += reps * v[1 + k];
            sq += (u64)reps * v[1 + k] * v[1 + k];
        }
        d->m_ulMagSum = 1000 * n + sum;
        d->m_ulPwrSum = (u32)((1000 * 1000 + 100) * (u64)n + sq);
        u8 flag = 9;
        u32 mean, meanSq;
        d->CalculateMode1SnrNorm(&flag, &mean, &meanSq);
        EXPECT_EQ(flag, 0) << c.cp;
        EXPECT_EQ(mean, 1000u) << c.cp;
        EXPECT_EQ(meanSq, 1000u * 1000u + 100u) << c.cp;
    }
}

TEST_F(ZrDspTest, Mode1EstimatorEdgeCases) {
    ZrDspTestObj* d = Make(9);
    const u16 v[6] = {100, 200, 900, 800, 200, 100};
    for (u32 i = 0; i < 6; ++i) d->m_ausNorm[i] = v[i];
    d->m_usCodePhase = 500;
    d->m_usNcStat = 1;
    u8 flag;
    u32 mean, meanSq;
    // Mean squared above the mean square.
    d->m_ulMagSum = 2108 * 1000 + 2000;
    d->m_ulPwrSum = 2108 * 1000;
    EXPECT_EQ(d->CalculateMode1SnrNorm(&flag, &mean, &meanSq), 0);
    EXPECT_EQ(flag, 1);
    // No power sum.
    d->m_ulPwrSum = 0xFFFFFFFFu;
    d->m_ulMagSum = 100;
    EXPECT_EQ(d->CalculateMode1SnrNorm(&flag, &mean, &meanSq), 0);
    // A flat floor without spread does not fault.
    d->m_ulMagSum = 2108 * 100 + 2000;
    d->m_ulPwrSum = 2108 * 100 * 100 + (100 * 100 + 200 * 200 + 900 * 900 + 800 * 800);
    d->CalculateMode1SnrNorm(&flag, &mean, &meanSq);
    EXPECT_EQ(flag, 0);
}

TEST_F(ZrDspTest, CrossCorrelationShowsAsSnrOneOnGpsOnly) {
    for (u8 sv : {9, 55}) {
        ZrDspTestObj* d = Make(sv);
        const u16 v[6] = {100, 120, 180, 170, 120, 100};
        for (u32 i = 0; i < 6; ++i) d->m_ausNorm[i] = v[i];
        d->m_usCodePhase = 500;
        d->m_usNcStat = 400;  // sqrt 20: a spread far above a well-averaged noise floor
        d->m_usAgc = 0;
        u32 positions = sv == 9 ? 2112 : 1036;
        NoiseSums(positions, 80, 12, &v[1], 4, &d->m_ulMagSum, &d->m_ulPwrSum);
        u8 flag;
        u32 mean, meanSq;
        u8 snr = d->CalculateMode1SnrNorm(&flag, &mean, &meanSq);
        if (sv == 9) {
            EXPECT_EQ(snr, 1);
        } else {
            EXPECT_GT(snr, 1);
        }
    }
}

TEST_F(ZrDspTest, Mode1ZoomSnr) {
    ZrDspTestObj* d = Make(9);
    const u16 v[14] = {200, 200, 210, 300, 600, 900, 1200, 1100, 800, 500, 220, 200, 200, 200};
    for (u32 i = 0; i < 14; ++i) d->m_ausZoom[i] = v[i];
    d->m_usNcStat = 10;
    u32 c = v[7] > v[6] ? 7 : 6;
    if (v[c - 1] > v[c + 1]) c -= 1;
    double mu = 200, sigma = 20;
    double m = 542 * mu, p = 542 * (sigma * sigma + mu * mu);
    for (u32 i = c - 3; i <= c + 4; ++i) {
        m += v[i];
        p += (double)v[i] * v[i];
    }
    d->m_ulMagSum = (u32)llround(m);
    d->m_ulPwrSum = (u32)llround(p);
    u8 flag;
    u32 mean, meanSq;
    u8 snr = d->CalculateMode1SnrZoom(&flag, &mean, &meanSq);
    double peak = (v[c - 1] + v[c] + v[c + 1] + v[c + 2]) / 3.2;
    EXPECT_EQ(mean, 200u);
    EXPECT_NEAR(snr, (peak - mu - floor(mu / 4)) / sigma, 1.01);
}

TEST_F(ZrDspTest, SnrPacketAndChannelStateAreKept) {
    ZrDspTestObj* d = Make(9);
    Feed(ZRDSP_KEY_SNR, {(7u << 16) | (2u << 8) | 23u, 5000, 0xFFFFFFFFu});
    EXPECT_EQ(d->m_ucSnr, 1);
    EXPECT_EQ(d->m_usAgc, 7);
    Feed(ZRDSP_KEY_SNR, {(7u << 16) | (2u << 8) | 23u, 5000, 6000});
    EXPECT_EQ(d->m_ucSnr, 23);
    EXPECT_EQ(d->m_ulMagSum, 5000u);
    Feed(ZRDSP_KEY_CHAN_STATE, {0x0FFFF000u, 0, 0, 0, 0x00120345u});
    EXPECT_EQ(d->m_ulCarrierInc, 0x0FFFF000u);
    EXPECT_EQ(d->m_usCodePhase, 0x0345);
    EXPECT_EQ(d->m_usCodePhaseHi, 0x12);
    EXPECT_EQ(d->m_bHaveCarrier, 1);
    EXPECT_EQ(d->m_bHaveCodePhase, 1);
    EXPECT_EQ(d->m_bHaveNcCount, 0);  // the short packet held no word 18
    Feed(ZRDSP_KEY_CHAN_STATE, {0, 0, 0, 0, 0, (49u << 16)});
    EXPECT_EQ(d->m_usNcStat, 50);
    EXPECT_EQ(d->m_bHaveNcCount, 1);
}

TEST_F(ZrDspTest, NoisePowerTableFollowsTheFrontEnd) {
    ZrDspTestObj* d = Make(9);
    struct Case {
        u32 rf;
        float row0;
    } cases[] = {{12, 248448.1875f}, {13, 222635.4062f}, {16, 248448.1875f}, {17, 248448.1875f},
                 {5, 237155.0938f},  {19, 237155.0938f}, {0, 295233.875f}};
    for (const Case& c : cases) {
        cfg.m_eRfType = c.rf;
        EXPECT_EQ(d->GetNoisePower(1, 0), c.row0) << c.rf;
    }
    cfg.m_eRfType = 0;
    cfg.m_eChipType = 2;
    EXPECT_EQ(d->GetNoisePower(1, 0), 258128.0f);
    EXPECT_EQ(d->GetNoisePower(4, 1), 80665.0f);
    cfg.m_bRadioRegs = true;
    EXPECT_EQ(d->GetNoisePower(5, 0), 316206.8125f);
    // Rows by coherent time.
    EXPECT_EQ(d->GetNoiseTableD(2, 1), 119384.2031f);
    EXPECT_EQ(d->GetNoiseTableD(4, 1), 58078.7969f);
    EXPECT_EQ(d->GetNoiseTableD(5, 1), 98411.2969f);
    EXPECT_EQ(d->GetNoiseTableD(10, 0), 151650.1875f);
    EXPECT_EQ(d->GetNoiseTableD(20, 0), 77438.4062f);
    EXPECT_EQ(d->GetNoiseTableD(40, 1), 29039.3984f);
    EXPECT_EQ(d->GetNoiseTableD(41, 1), 45172.3984f);
    EXPECT_EQ(Make(55)->GetNoiseTableG(1, 0), 190369.4062f);
}

TEST_F(ZrDspTest, ReferencePowersFollowTheNoiseTableAgainstTableD) {
    cfg.m_eRfType = 12;
    ZrDspTestObj* d = Make(9);
    double k = sqrt(248448.1875 / 295233.875);
    EXPECT_NEAR(d->GetRefPowerA(), 101612.59 * k, 0.05);
    EXPECT_NEAR(d->GetRefPowerC(), 6350.787 * k, 0.01);
    cfg.m_eRfType = 0;
    EXPECT_NEAR(Make(9)->GetRefPowerB(), 279434.66, 0.05);
}

TEST_F(ZrDspTest, BlankingCompensationAndM3Snr) {
    ZrDspTestObj* d = Make(9);
    cfg.SetBlankingRatio(1.0);
    EXPECT_NEAR(d->CompensateNoisePwrForBlanking(1000.0f), 10.0f, 1e-3);
    cfg.SetBlankingRatio(0.25);
    float noise = d->GetNoisePower(4, 1) * 100.0f * 3.0f;
    EXPECT_NEAR(d->GetM3Snr(noise * 5.0f, 4, 100, 3, 1, false), 5.0f, 1e-4);
    EXPECT_NEAR(d->GetM3Snr(noise * 5.0f, 4, 100, 3, 1, true), 5.0f / 0.75f, 1e-3);
    EXPECT_NEAR(d->DbmToPower(-130.0f, 2.0f), 20.0f, 1e-4);
    EXPECT_NEAR(d->GetSignalPower(0.5f, 1, 3, 0), 0.5f * 295233.875f * 9.0f, 1.0f);
}

TEST_F(ZrDspTest, SignalStrengthInterpolatesTheLevelTable) {
    ZrDspTestObj* d = Make(9);
    EXPECT_NEAR(d->SnrToSigStrDbm(1, 50, 3.0f), -140.5f, 1e-4);
    // cn 1000 between knots 500 and 2000, 20 log10 10 = 20 dB on a knot.
    EXPECT_NEAR(d->SnrToSigStrDbm(20, 50, 10.0f), -1.0 - (2.0 / 3 * 147 + 1.0 / 3 * 151), 1e-3);
    // Beyond the last knots the cell itself.
    EXPECT_NEAR(d->SnrToSigStrDbm(20, 5000, 100.0f), -1.0 - 148, 1e-3);
    // Stronger SNR reads as a stronger signal.
    float prev = -1000;
    for (float s : {6.0f, 8.0f, 12.0f, 20.0f, 40.0f, 80.0f}) {
        float v = d->SnrToSigStrDbm(10, 100, s);
        EXPECT_GT(v, prev) << s;
        prev = v;
    }
}

TEST_F(ZrDspTest, M3MagnitudeToStrengthIsMonotonic) {
    ZrDspTestObj* d = Make(9);
    float prev = -1.0f;
    for (float a : {60000.0f, 100000.0f, 200000.0f, 400000.0f}) {
        float v = d->M3MagToSigStr(a, 10, 400.0f, 4.0f, false);
        EXPECT_GT(v, prev) << a;
        prev = v;
    }
    EXPECT_EQ(d->M3MagToSigStr(1.0f, 10, 1.0f, 0.0f, false), 0.0f);
}

TEST_F(ZrDspTest, CodeUnitsAndCarrierConversion) {
    ZrDspTestObj* d = Make(9);
    d->m_bFineCodeRes = 1;
    EXPECT_EQ(d->GetCodeUnitsPerSec(), 5115000u);
    EXPECT_NEAR(d->GetCodeUnitsPerChip(), 5.0, 1e-5);
    d->m_bFineCodeRes = 0;
    EXPECT_NEAR(d->GetCodeUnitsPerChip(), 2.0, 1e-5);
    cfg.m_bGlonassCapable = true;
    ZrDspTestObj* g = Make(55);
    EXPECT_EQ(g->GetCodeUnitsPerSec(), 1022000u);
    EXPECT_NEAR(g->GetCodeUnitsPerChip(), 2.0, 1e-5);
    // The chip's carrier NCO: f_out = inc x f_hs / 2^32 = f0 - fD.
    for (double fd : {0.0, 1234.5, -4321.25}) {
        u32 inc = (u32)llround((kF0 - fd) * 4294967296.0 / kFhs);
        EXPECT_NEAR(d->CarrierIncToFreq(inc), fd, 1.0 / 256) << fd;
    }
}

// ---- Peak fits ----------------------------------------------------------------------

std::vector<u32> Triangle(u32 n, double peak, double halfWidth, double top, double floorV) {
    std::vector<u32> v(n);
    for (u32 i = 0; i < n; ++i) {
        double t = 1.0 - fabs((double)i - peak) / halfWidth;
        v[i] = (u32)llround(floorV + top * (t > 0 ? t : 0));
    }
    return v;
}

TEST(ZrDspPeak, FitFindsTheApexOfTriangles) {
    for (double p : {4.0, 5.3, 6.5, 7.8, 8.25}) {
        auto v = Triangle(14, p, 5.0, 3000, 100);
        float pos, h, s;
        ASSERT_EQ(zrdsp_peak_fit(v.data(), 14, 5, &pos, &h, &s), 1u) << p;
        EXPECT_NEAR(pos, p, 0.05) << p;
        EXPECT_NEAR(h, 3100, 30) << p;
        EXPECT_NEAR(s, 600, 15) << p;
        EXPECT_LT(zrdsp_edge_error(v.data(), 14, pos, h, s), 0.05f) << p;
    }
    for (double p : {2.0, 2.4, 2.7, 3.2}) {
        auto v = Triangle(6, p, 2.0, 2000, 200);
        float pos, h, s;
        ASSERT_EQ(zrdsp_peak_fit(v.data(), 6, 2, &pos, &h, &s), 1u) << p;
        EXPECT_NEAR(pos, p, 0.08) << p;
    }
}

TEST(ZrDspPeak, PeakAtEitherEndIsStatus2) {
    u32 a[6] = {900, 500, 300, 200, 100, 100};
    u32 b[6] = {100, 100, 200, 300, 500, 900};
    float pos, h, s;
    EXPECT_EQ(zrdsp_peak_fit(a, 6, 2, &pos, &h, &s), 2u);
    EXPECT_EQ(pos, 0.0f);
    EXPECT_EQ(zrdsp_peak_fit(b, 6, 2, &pos, &h, &s), 2u);
    EXPECT_EQ(pos, 5.0f);
    EXPECT_EQ(zrdsp_peak_interp(b, 6, 2, &pos), 2u);
    EXPECT_EQ(pos, 5.0f);
}

TEST(ZrDspPeak, EdgeErrorSeesADistortedEdge) {
    auto v = Triangle(14, 6.4, 5.0, 3000, 100);
    v[8] += 500;  // a late path on the falling edge
    v[9] += 500;
    float pos, h, s;
    zrdsp_peak_fit(v.data(), 14, 5, &pos, &h, &s);
    EXPECT_GT(zrdsp_edge_error(v.data(), 14, pos, h, s > 0 ? s : 600), 0.2f);
    EXPECT_EQ(zrdsp_edge_error(v.data(), 14, 6.0f, 1.0f, 0.0f), 1.0f);
}

TEST(ZrDspPeak, TriangleFitAndModelError) {
    for (double p : {3.0, 4.6, 6.2}) {
        std::vector<float> v(11);
        for (u32 i = 0; i < 11; ++i) v[i] = (float)(50 + 1000 * std::max(0.0, 1 - fabs(i - p) / 5.0));
        float pos = -1;
        float r = zrdsp_triangle_fit(v.data(), 11, &pos);
        EXPECT_NEAR(pos, p, 0.051) << p;
        EXPECT_LT(r, 0.01f) << p;
    }
    // The model error over cells inside the triangle's base.
    for (double p : {2.6, 3.0, 3.4}) {
        std::vector<float> v(7);
        for (u32 i = 0; i < 7; ++i) v[i] = (float)(50 + 1000 * (1 - fabs(i - p) / 5.0));
        EXPECT_LT(zrdsp_corr_model_error(v.data(), 7, (float)p, 1050.0f, 200.0f), 1e-4f) << p;
        EXPECT_GT(zrdsp_corr_model_error(v.data(), 7, (float)p + 1.5f, 1050.0f, 200.0f), 0.1f) << p;
    }
    std::vector<float> flat(8, 3.0f);
    float pos = -1;
    zrdsp_triangle_fit(flat.data(), 8, &pos);
    EXPECT_EQ(pos, 0.0f);
}

TEST_F(ZrDspTest, ModelErrorIsZeroOnTheModelItself) {
    ZrDspTestObj* d = Make(9);
    float v[9];
    double k = (9.775171065493646e-7 * 9.775171065493646e-7) / 2.906131922642824e-12;
    for (u32 i = 0; i < 9; ++i) {
        double g = fabs(i - 4.1);
        v[i] = (float)(g < 0.30413513348714727 ? 1000 * (0.9695865 + k * g * g) : 1000 - g * 200);
    }
    EXPECT_NEAR(d->CorrVecModelError(v, 9, 4.1f, 1000.0f, 200.0f), 0.0f, 1e-3);
    EXPECT_NEAR(d->CorrVecModelError(v, 9, 4.1f, 1010.0f, 200.0f), 9 * 100.0f, 60.0f);
}

TEST_F(ZrDspTest, InterpolateTableExtrapolatesAndShapes) {
    ZrDspTestObj* d = Make(9);
    const float k[3] = {0, 10, 20}, v[3] = {0, 100, 300};
    EXPECT_NEAR(d->InterpolateTable(5, k, v, 3, false), 50, 1e-4);
    EXPECT_NEAR(d->InterpolateTable(-5, k, v, 3, false), -50, 1e-4);
    EXPECT_NEAR(d->InterpolateTable(-5, k, v, 3, true), -50, 1e-4);
    EXPECT_NEAR(d->InterpolateTable(2.5f, k, v, 3, true), 50, 1e-4);
    EXPECT_NEAR(d->InterpolateTable(25, k, v, 3, false), 400, 1e-4);
    EXPECT_NEAR(d->InterpolateTable(15, k, v, 3, false), 200, 1e-4);
}

std::vector<u32> Pack12(const std::vector<u32>& v) {
    std::vector<u32> w((v.size() + 1) / 2, 0);
    for (size_t i = 0; i < v.size(); ++i) w[i / 2] |= (v[i] & 0xFFF) << ((i & 1) ? 12 : 0);
    return w;
}

TEST_F(ZrDspTest, NormalVectorIsFittedAndAFlatTopSilencesTheSnr) {
    ZrDspTestObj* d = Make(9);
    auto t = Triangle(6, 2.6, 2.0, 2000, 100);
    d->m_ucSnr = 20;
    d->ExpectResponse(ZRDSP_RSP_MINI_CV, true);
    Feed(ZRDSP_KEY_NORM_CV, Pack12(t));
    EXPECT_EQ(d->m_usPendingRsp & ZRDSP_RSP_MINI_CV, 0);
    EXPECT_EQ(d->m_bZoom, 0);
    EXPECT_EQ(d->m_ucFitStatus, 1u);
    EXPECT_NEAR(d->m_fPeakPos, 2.6, 0.08);
    EXPECT_EQ(d->m_ucSnr, 20);
    d->m_ucSnr = 9;
    Feed(ZRDSP_KEY_NORM_CV, Pack12({100, 950, 1000, 980, 300, 100}));
    EXPECT_EQ(d->m_ucSnr, 1);
    d->m_ucSnr = 5;
    Feed(ZRDSP_KEY_NORM_CV, Pack12({100, 950, 1000, 980, 300, 100}));
    EXPECT_EQ(d->m_ucSnr, 5);
}

TEST_F(ZrDspTest, ZoomMultipathIsFlaggedOnlyAfterTheFirstFix) {
    auto v = Triangle(14, 6.4, 5.0, 3000, 100);
    v[8] += 500;
    v[9] += 500;
    ZrDspTestObj* d = Make(9);
    Feed(ZRDSP_KEY_ZOOM_CV, Pack12(v));
    EXPECT_EQ(d->m_bZoom, 1);
    EXPECT_GE(d->m_fFitErr, 0.2f);
    EXPECT_EQ(d->m_bMultipath, 0);
    so.m_bFirstFix = true;
    Feed(ZRDSP_KEY_ZOOM_CV, Pack12(v));
    EXPECT_EQ(d->m_bMultipath, 1);
    d->m_bMultipath = 0;
    Feed(ZRDSP_KEY_ZOOM_CV, Pack12(Triangle(14, 6.4, 5.0, 3000, 100)));
    EXPECT_EQ(d->m_bMultipath, 0);
    EXPECT_NEAR(d->m_fPeakPos, 6.4, 0.05);
}

TEST_F(ZrDspTest, Mode3VectorsAreCountedAndFitted) {
    ZrDspTestObj* d = Make(9);
    auto v = Triangle(9, 4.3, 3.0, 5000, 10);
    Feed(ZRDSP_KEY_M3_CV, v);
    EXPECT_EQ(d->m_ucM3Dlys, 9);
    EXPECT_EQ(d->m_ucFitStatus, 1u);
    EXPECT_NEAR(d->m_fPeakPos, 4.3, 0.1);
    std::vector<u32> f;
    for (size_t i = 0; i < v.size(); i += 2) {
        u32 lo = zrdsp_compress16(v[i]);
        u32 hi = i + 1 < v.size() ? zrdsp_compress16(v[i + 1]) : 0;
        f.push_back(lo | (hi << 16));
    }
    Feed(ZRDSP_KEY_M3_CV_FLOAT, f);
    EXPECT_EQ(d->m_ucFitStatus, 1u);
    EXPECT_NEAR(d->m_fPeakPos, 4.3, 0.15);
}

TEST_F(ZrDspTest, CorrVecRecordStoresAndLogsItsSlots) {
    ZrDspCorrVecRec r;
    r.Init(5, 3);
    u32 v[7] = {1, 2, 3, 4000, 5, 6, 7};
    r.StoreVector(v, 7, 1, 0);
    r.StoreVector(v, 7, 2, 2);
    r.StoreSlotValues(2, 2, 1.5f, 2.5f, 3.5f, 4.5f);
    EXPECT_EQ(r.m_ulMask, 0x21u);
    EXPECT_EQ(r.m_usLen, 7);
    EXPECT_EQ(r.m_afA[5], 1.5f);
    EXPECT_EQ(r.m_afA[0], -1000.0f);
    ZrMeRspPacket p;
    EXPECT_EQ(p.DecodeFloat16(r.m_aausVec[5][3]), 4000u);
    r.m_ucUser = 1;
    sink.lines.clear();
    r.WriteSlog();
    auto recs = sink.SlogRecords(2);
    if (zrutl_slog_is_enabled(nullptr)) {
        ASSERT_EQ(recs.size(), 1u);
        // version, sv, chan, user word, mask, length, 2 slots x 4 floats, 2 x 7 values
        EXPECT_EQ(recs[0].size(), 1u + 1 + 1 + 4 + 4 + 2 + 8 * 4 + 14 * 2);
    }
}

TEST_F(ZrDspTest, CorrVecRecordRefusesAVectorOfAnotherLength) {
    ZrDspCorrVecRec r;
    r.Init(5, 3);
    u32 v[7] = {1, 2, 3, 4, 5, 6, 7};
    r.StoreVector(v, 7, 1, 0);
    EXPECT_EXIT(r.StoreVector(v, 6, 2, 0), ::testing::ExitedWithCode(2), "");
    EXPECT_EXIT(r.StoreVector(v, 7, 1, 0), ::testing::ExitedWithCode(2), "");
}

// ---- Block timing -------------------------------------------------------------------

void SetRef(ZrMeAsicCfg& cfg, u32 counter, double t) {
    ZrMeAsicTimeRef r;
    r.m_ulCounter = counter;
    r.m_dTime = t;
    r.m_dScale = 1.0 / kFhs;
    cfg.SetTimeRef(r, false);
}

TEST_F(ZrDspTest, TriggerTimeIsTheLatchedCountLessTheLatency) {
    SetRef(cfg, 1000000, 12.0);
    ZrDspTestObj* d = Make(9);
    // 15.625 ms after the reference.
    u32 word0 = 1000000 + 9 + 262144;
    Feed(ZRDSP_KEY_TRIGGER, {word0, (1u << 19) | (3u << 24), 0, 0});
    EXPECT_NEAR(d->m_dTrigTimeSecs, 12.015625, 1e-12);
    EXPECT_EQ(d->m_bFineCodeRes, 1);
    EXPECT_EQ(d->m_ucM3Dlys, 3);
    EXPECT_EQ(d->m_bFirstBlock, 1);
    EXPECT_EQ(d->m_ucTrigOpt, 0);
    // Option byte with bit 18, once programmed: the code phase advance comes off.
    d->ProgramNormalTrack(1, 1, 0.0, false);
    Feed(ZRDSP_KEY_TRIGGER, {word0, (1u << 18), 0, 128u << 24});
    EXPECT_EQ(d->m_ucTrigOpt, 128);
    double adv = (double)(128u << 24) / ((double)d->m_ulCarrierScale * kFhs);
    EXPECT_NEAR(d->m_dTrigTimeSecs - d->m_dTimeStampSecs, adv, 1e-15);
    EXPECT_NEAR(adv, 0.5 / 5115000.0, 1e-12);  // half a code unit
    pump.Run();
    EXPECT_TRUE(so.events.empty());
    // A counter that wrapped since the reference.
    SetRef(cfg, 0xFFFFFF00u, 3.0);
    Feed(ZRDSP_KEY_TRIGGER, {0x100u + 9, 0, 0, 0});
    EXPECT_NEAR(d->m_dTrigTimeSecs, 3.0 + 512.0 / kFhs, 1e-12);
}

TEST_F(ZrDspTest, TriggerJustBeforeAMillisecondEdgeAsksForARestart) {
    SetRef(cfg, 0, 0.0);
    ZrDspTestObj* d = Make(9);
    // 0.99995 ms after the reference.
    u32 counts = (u32)llround(0.99995e-3 * kFhs);
    Feed(ZRDSP_KEY_TRIGGER, {counts + 9, 0, 0, 0});
    EXPECT_GT(fmod(d->m_dTrigTimeSecs * 1000.0, 1.0), 0.9999);
    pump.Run();
    ASSERT_EQ(so.events.size(), 1u);
    EXPECT_EQ(so.events[0].signal, DSP2SO_RESTARTME_WRONGTRIGGER);
}

TEST_F(ZrDspTest, ChannelTimeCounterWrapsForward) {
    SetRef(cfg, 0, 0.0);
    ZrDspTestObj* d = Make(9);
    d->m_ulHsClk = 5000;
    d->m_bFirstBlock = 0;
    d->m_dHsTime = 65530.0;
    Feed(ZRDSP_KEY_CHAN_TIME, {5000, 4u << 16});
    EXPECT_NEAR(d->m_dCodePhaseAcc, 10.0, 1e-9);
    EXPECT_EQ(d->m_dHsTime, 4.0);
}

// Channel-time words of the chip for a carrier increment held since count 0.
std::vector<u32> ChanTime(u32 counts, u32 inc) {
    double cycles = (double)counts * (double)inc / 4294967296.0;
    double frac = cycles - floor(cycles);
    u32 whole = (u32)fmod(floor(cycles), 65536.0);
    u32 sub = (u32)floor(frac * 256.0);
    return {counts, (whole << 16) | (sub << 8)};
}

TEST_F(ZrDspTest, CarrierIncrementIsEstimatedFromTheCounterAndChecked) {
    SetRef(cfg, 0, 0.0);
    ZrDspTestObj* d = Make(9);
    double D = 1800.0 / kL1;
    d->m_usBlockMs = 20;
    d->m_usBlockMsPrev = 20;
    d->ProgramNormalTrack(20, 50, D, false);
    u32 inc = d->m_ulCarrierInc;
    Feed(ZRDSP_KEY_TRIGGER, {9, 0, 0, 0});
    Feed(ZRDSP_KEY_CHAN_TIME, ChanTime(0, inc));
    EXPECT_EQ(d->m_bFirstBlock, 0);
    EXPECT_EQ(d->m_bNcoCheck, 1);
    u32 second = (u32)kFhs;
    Feed(ZRDSP_KEY_CHAN_TIME, ChanTime(second, inc));
    EXPECT_EQ(d->lastChanTime, kFhs);
    EXPECT_NEAR((double)(s32)d->m_ulCarrierInc, (double)(s32)inc, 2.0);
    EXPECT_EQ(d->m_ulSysCnt, 1000u);
    EXPECT_EQ(d->m_ulEpCnt, 1000u);
    // The Doppler the chip followed comes back from the estimate within its resolution.
    EXPECT_NEAR(d->CarrierIncToFreq(d->m_ulCarrierInc), 1800.0, 2.0 / 256);

    // A chip that follows another increment than programmed.
    Make(9);
    dsp->m_usBlockMs = 20;
    dsp->ProgramNormalTrack(20, 50, D, false);
    Feed(ZRDSP_KEY_TRIGGER, {9, 0, 0, 0});
    Feed(ZRDSP_KEY_CHAN_TIME, ChanTime(0, inc + 40));
    Feed(ZRDSP_KEY_CHAN_TIME, ChanTime(second, inc + 40));
    EXPECT_EQ(dsp->lastChanTime, -1.0);
    Feed(ZRDSP_KEY_CHAN_TIME, ChanTime(2 * second, inc + 40));
    EXPECT_EQ(dsp->lastChanTime, kFhs);
}

// The counter's 1/256-cycle reading costs up to one LSB of the estimate a second later,
// either way; the estimate rounds to the nearest word, so a chip that follows the
// programmed increment always passes the check and the estimate carries no bias.
TEST_F(ZrDspTest, CarrierIncrementEstimateIsUnbiasedWhereverTheCounterStarts) {
    SetRef(cfg, 0, 0.0);
    const double D = 1800.0 / kL1;
    const u32 starts[] = {0,     1,     3,      7,      100,     1000,    4093,
                          65537, 99991, 123457, 777777, 1000003, 2345679, 5000011};
    double sum = 0;
    int n = 0;
    for (u32 s0 : starts) {
        for (u32 k = 0; k < 8; ++k) {
            const u32 s = s0 + k * 37;
            ZrDspTestObj* d = Make(9);
            d->m_usBlockMs = 20;
            d->m_usBlockMsPrev = 20;
            d->ProgramNormalTrack(20, 50, D, false);
            const u32 inc = d->m_ulCarrierInc;
            Feed(ZRDSP_KEY_TRIGGER, {s + 9, 0, 0, 0});
            Feed(ZRDSP_KEY_CHAN_TIME, ChanTime(s, inc));
            // The next report about a second on, as the oscillator and the code rate put it.
            const u32 dHs = (u32)kFhs - 40 + k * 13;
            Feed(ZRDSP_KEY_CHAN_TIME, ChanTime(s + dHs, inc));
            EXPECT_EQ(d->lastChanTime, (double)dHs) << "start count " << s << ": an increment mismatch";
            const double diff = (double)(s32)d->m_ulCarrierInc - (double)(s32)inc;
            EXPECT_LE(fabs(diff), 1.0) << "start count " << s;
            sum += diff;
            ++n;
        }
    }
    EXPECT_LT(fabs(sum / n), 0.25) << "mean estimate error over " << n << " starts";
}

TEST_F(ZrDspTest, TimeSplitAndBitPhase) {
    ZrDspTestObj* d = Make(9);
    ZrDspTimeSplit s;
    d->SplitTimeMs(s, 12.3456789);
    EXPECT_NEAR(s.m_dMsPart, 12.345, 1e-9);
    EXPECT_NEAR(s.m_dMsPart + s.m_dFrac, 12.3456789, 1e-9);
    EXPECT_NEAR(d->BitPhaseCorrectionSec(25, 0.5), -0.0025, 1e-12);
    EXPECT_NEAR(d->BitPhaseCorrectionSec(-3, 0.0), 0.003, 1e-12);
    EXPECT_NEAR(zrdsp_fraction32(3.25), 0.25f, 1e-6);
    EXPECT_EQ(zrdsp_fraction32_u32(1.5), 0x80000000u);
    EXPECT_EQ(d->WrapHsClockDelta(-3000000000LL), 1294967296LL);
    EXPECT_EQ(d->WrapHsClockDelta(3000000000LL), -1294967296LL);
}

struct AlignCase {
    double offsetSec;
    bool firstFix, okToMove;
    bool moved;
};

TEST_F(ZrDspTest, AlignmentAsksForAMoveBeyondTwelveMilliseconds) {
    const AlignCase cases[] = {
        {0.012, false, true, false}, {-0.012, false, true, false}, {0.013, false, true, true},
        {0.7004, false, true, true}, {0.013, true, true, false},   {0.013, false, false, false},
        {1.005, false, true, false},
    };
    for (const AlignCase& c : cases) {
        ZrDspTestObj* d = Make(9);
        d->m_usBlockMs = 20;
        so.m_bFirstFix = c.firstFix;
        so.m_bOkToMove = c.okToMove;
        so.m_bMoveRequested = false;
        so.events.clear();
        ZrMeAcqWindow w;
        ZrUtlSet96 none;
        aid->GetMeCurrAcqWindow(9, w, (double)so.GetTargetTimeLms(), none);
        d->CheckAlignment(w.m_dTrigTimeSec + c.offsetSec, true, false, 50);
        pump.Run();
        EXPECT_EQ(so.m_bMoveRequested, c.moved) << c.offsetSec;
        EXPECT_EQ(so.events.size(), c.moved ? 1u : 0u) << c.offsetSec;
        if (c.moved) {
            EXPECT_EQ(so.events[0].signal, DSP2SO_MOVEME);
        }
    }
    EXPECT_NE(sink.All().find("sDelta -300"), std::string::npos);
}

struct TieCase {
    u32 targetLms;     // what the search object answers when the report is handled
    double afterEdge;  // measurement time after the window's bit edge at 62990 ms
    bool moved;
};

// The target lies (almost) halfway between two bit edges: a track on the later edge is
// one bit off the window's edge but within the tolerance of the grid, whether the report is
// read against this grid point or, handled late, against the next one.
TEST_F(ZrDspTest, AlignmentKeepsATrackOnTheOtherEdgeOfATie) {
    const u16 sv = 9;
    const u32 lms0 = 62990;
    double range = -0.0712345;
    ZrMeAcqWindow w;
    ZrUtlSet96 none;
    // Place the satellite's code time 9.9982 ms past a bit edge at the target, so the window
    // names the edge 9.9982 ms before it and the next edge lies 10.0018 ms after it.
    for (int pass = 0; pass < 2; ++pass) {
        ZrSatAidSet set = EmptyAidSet(lms0, 345600.0 + lms0 / 1000.0, 1e-6);
        AidEntry(set, 0, sv, range, 2e-7, -1.7e-6, 1e-8);
        aid->SetSatAiding(set);
        ASSERT_TRUE(aid->GetMeCurrAcqWindow(sv, w, (double)lms0, none));
        ASSERT_TRUE(w.m_otFlags.IsMember(ZRME_WIN_BIT_TIME));
        double x = fmod((lms0 / 1000.0 - w.m_dTrigTimeSec) / (1 - w.m_dDoppler), 0.02);
        if (x < 0) x += 0.02;
        range += 0.0099982 - x;
    }
    const double edge = w.m_dTrigTimeSec;
    ASSERT_NEAR(lms0 / 1000.0 - edge, 0.0099982, 1e-7);

    const TieCase cases[] = {
        {lms0, 0.0, false},           // on the window's edge
        {lms0, 0.020, false},         // on the next edge, just past halfway
        {lms0 + 1000, 0.020, false},  // the same report read against the next grid point
        {lms0, 1.020, false},         // a second later on the same edge
        {lms0, 0.0225, true},         // 12.5 ms past the target: off the grid as well
        {lms0, 0.040, true},          // two bits off
        {lms0 + 1000, 0.040, true},
    };
    for (const TieCase& c : cases) {
        ZrDspTestObj* d = Make(sv);
        d->m_usBlockMs = 20;
        so.m_bFirstFix = false;
        so.m_bOkToMove = true;
        so.m_bMoveRequested = false;
        so.m_ulNowTargetLms = c.targetLms;
        so.events.clear();
        d->CheckAlignment(edge + c.afterEdge, true, false, 50);
        pump.Run();
        EXPECT_EQ(so.m_bMoveRequested, c.moved) << c.targetLms << " " << c.afterEdge;
        EXPECT_EQ(so.events.size(), c.moved ? 1u : 0u) << c.targetLms << " " << c.afterEdge;
    }
}

TEST_F(ZrDspTest, AlignmentWithBitsKnownOrToldKnown) {
    ZrDspTestObj* d = Make(55);
    d->m_bBitsKnown = 1;
    d->CheckAlignment(0.0, false, false, 50);
    d->m_bBitsKnown = 0;
    d->CheckAlignment(0.0, false, true, 50);
    d->CheckAlignment(0.0, true, true, 50);
    pump.Run();
    ASSERT_EQ(so.events.size(), 3u);
    EXPECT_EQ(so.events[0].signal, DSP2SO_GLNSWIPEOFF_ERROR);
    EXPECT_EQ(so.events[1].signal, DSP2SO_RESTARTME);
    EXPECT_EQ(so.events[1].parameter, 1);
    EXPECT_EQ(so.events[2].parameter, 0);
}

// ---- Measurement report -------------------------------------------------------------

TEST_F(ZrDspTest, NormalReportCarriesDopplerCodeTimeAndStrength) {
    SetRef(cfg, 0, 0.0);
    ZrDspTestObj* d = Make(9, 12, 0, false, true);
    double D = -2500.0 / kL1;
    d->ProgramNormalTrack(10, 50, D, false);
    d->m_dTimeStampSecs = 2.5;
    Feed(ZRDSP_KEY_CHAN_STATE, {d->m_ulCarrierInc, 0, 0, 0, 1234, 49u << 16});
    d->m_ucSnr = 20;
    d->m_fPeakPos = 2.5f;
    d->m_bFineCodeRes = 1;
    d->ReportM1Normal(true);
    pump.Run();
    ASSERT_EQ(so.acqMeas, 1u);
    const ZrMeDspMeas* m = &so.m_otAcqMgrMeas;
    EXPECT_EQ(m->m_ucSvId, 9);
    EXPECT_EQ(m->m_ucChan, 3);
    EXPECT_EQ(m->m_ulClass, 6u);
    EXPECT_NEAR(m->m_dDoppler, D, 1.0 / 256 / kL1);
    EXPECT_NEAR(m->m_dDopplerUnc, 3e-8, 1e-15);
    EXPECT_NEAR(m->m_fCodeOffsetSec, (1234 + 0.5) / 5115000.0, 1e-9);
    EXPECT_NEAR(m->m_fSs, d->SnrToSigStrDbm(10, 50, 20), 1e-4);
    double intMs = 500;
    EXPECT_NEAR(m->m_dTimeSec, 2.5 + (1 - D) * intMs / 1000.0, 1e-9);
    EXPECT_NEAR(m->m_fCodeUncSec, 3.3333e-7 + 3e-8 * (intMs * 0.0005) / 5, 1e-12);
    for (u32 f : {ZRME_DSP_SS, ZRME_DSP_DOP, ZRME_DSP_PK, ZRME_DSP_TMT, ZRME_DSP_BL, ZRME_DSP_R})
        EXPECT_TRUE(m->m_otFlags.IsMember(f)) << f;
    EXPECT_FALSE(m->m_otFlags.IsMember(ZRME_DSP_CHECK));
    ASSERT_EQ(acq.events.size(), 1u);
    EXPECT_EQ(acq.events[0].signal, DSP2AM_EGYFOUND);
}

// A peak in the later half of the code period is the signal just ahead of the replica: its
// code time is a small negative one, not nearly a whole millisecond.
TEST_F(ZrDspTest, NormalReportOfAPeakLateInThePeriodIsTheSignalJustAhead) {
    struct Case {
        u32 cell;
        float peak;
        double want;  // code units (fifth chips) from the replica
    };
    for (const Case& c : {Case{5113, 2.5f, 5113.5 - 5115.0}, Case{2558, 2.0f, 2558.0 - 5115.0},
                          Case{2557, 2.0f, 2557.0}, Case{0, 1.0f, -1.0}}) {
        ZrDspTestObj* d = Make(9, 12, 0, false, true);
        d->ProgramNormalTrack(10, 50, 0.0, false);
        Feed(ZRDSP_KEY_CHAN_STATE, {d->m_ulCarrierInc, 0, 0, 0, c.cell, 49u << 16});
        d->m_ucSnr = 20;
        d->m_fPeakPos = c.peak;
        d->m_bFineCodeRes = 1;
        so.acqMeas = 0;
        d->ReportM1Normal(true);
        pump.Run();
        ASSERT_EQ(so.acqMeas, 1u) << c.cell;
        EXPECT_NEAR(so.m_otAcqMgrMeas.m_fCodeOffsetSec, c.want / 5115000.0, 1e-9) << c.cell;
    }
}

TEST_F(ZrDspTest, ReportsReachTheMeasurementManager) {
    ZrDspTestObj* d = Make(9, 14, 0);
    d->ProgramNormalTrack(10, 50, 1e-6, false);
    Feed(ZRDSP_KEY_CHAN_STATE, {d->m_ulCarrierInc, 0, 0, 0, 100, 49u << 16});
    d->m_ucSnr = 4;
    d->ReportM1Normal(false);
    ZrMeDspMeas* m = aid->GetDspMeas(9);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->m_ucSvId, 9);
    // The manager applies its own clock corrections; the report is recognisably this one.
    EXPECT_NEAR(m->m_dDoppler, 1e-6, 1e-9);
}

TEST_F(ZrDspTest, ZoomReportGoesToTheAcquisitionManagerWhenAsked) {
    ZrDspTestObj* d = Make(9, 9, 0, false, true);
    d->ProgramZoomTrack(4, 10, 0.0);
    Feed(ZRDSP_KEY_CHAN_STATE, {d->m_ulCarrierInc, 0, 0, 0, 300, 9u << 16});
    d->m_ucSnr = 10;
    d->m_fPeakPos = 6.5f;
    d->ReportM1Zoom(false, false);
    EXPECT_EQ(so.acqMeas, 1u);
    EXPECT_EQ(so.m_otAcqMgrMeas.m_ulClass, 2u);
    EXPECT_NEAR(so.m_otAcqMgrMeas.m_fCodeOffsetSec, (300 - 275 + 0.5) / 2046000.0, 1e-9);
    EXPECT_EQ(d->m_bReported, 0);
    double ss = d->SnrToSigStrDbm(4, 10, 10);
    double unc = 1e-7 / 10 * (ss < -142 ? 7 : 1) + 3e-7 / 4 * (40 * 0.0005) / 5;
    EXPECT_NEAR(so.m_otAcqMgrMeas.m_fCodeUncSec, unc, 1e-12);
}

TEST_F(ZrDspTest, ReportsOfAnObjectWithoutSearchObjectGoToTheSecondInput) {
    ZrDspTestObj* d = Make(9, 14, -3);
    ASSERT_TRUE(aid->AddDupMeas(9));
    d->ProgramZoomTrack(4, 10, 0.0);
    Feed(ZRDSP_KEY_CHAN_STATE, {d->m_ulCarrierInc, 0, 0, 0, 300, 9u << 16});
    d->m_ucSnr = 10;
    d->m_fPeakPos = 6.0f;
    d->ReportM1Zoom(false, false);
    pump.Run();
    EXPECT_TRUE(acq.events.empty());
    EXPECT_EQ(d->m_bReported, 0);
    // Not the first input (which would have made the satellite's slot); the second input
    // asserts unless its entry exists, so reaching here shows it took the report.
    EXPECT_EQ(aid->GetDspMeas(9), nullptr);
    EXPECT_TRUE(aid->IsDupMeas(9));
}

TEST_F(ZrDspTest, ReportWithoutTheChannelStateIsFatal) {
    ZrDspTestObj* d = Make(9);
    EXPECT_EXIT(d->ReportM1Normal(false), ::testing::ExitedWithCode(2), "");
}

// ---- Channel programs ---------------------------------------------------------------

struct ProgCase {
    u8 sv;
    u32 asicId;
    u8 code;
    bool inWord0;
    bool bit14;
};

TEST_F(ZrDspTest, ProgramsCarryTheCodeNumberWhereTheChipWantsIt) {
    const ProgCase cases[] = {
        {5, 0, 5, false, false},          {33, 0, 1, false, true},          {66, 0, 20, false, true},
        {5, 0x2014B1F1u, 5, true, false}, {33, 0x2016F1F1u, 1, true, true},
    };
    for (const ProgCase& c : cases) {
        cfg.m_ulAsicId = c.asicId;
        ZrDspTestObj* d = Make(c.sv);
        transport.writes.clear();
        d->ProgramNormalTrack(20, 50, 0.0, false);
        auto f = FramesTo(0x01 + 3, 0);
        ASSERT_EQ(f.size(), 1u);
        ASSERT_EQ(f[0].words.size(), 8u);
        u32 w0 = f[0].words[0], w2 = f[0].words[2];
        EXPECT_EQ((w0 >> 14) & 1, c.bit14 ? 1u : 0u) << (int)c.sv;
        if (c.inWord0) {
            EXPECT_EQ((w0 >> 24) & 0x3F, c.code) << (int)c.sv;
            EXPECT_EQ((w2 >> 18) & 0x3F, 0u);
        } else {
            EXPECT_EQ((w2 >> 18) & 0x3F, c.code) << (int)c.sv;
            EXPECT_EQ((w0 >> 24) & 0x3F, 0u);
        }
    }
}

TEST_F(ZrDspTest, NormalProgramWordsDecodeBack) {
    ZrDspTestObj* d = Make(9);
    double D = 3.1e-6;
    d->ProgramNormalTrack(20, 50, D, true);
    auto f = FramesTo(0x01 + 3, 0);
    ASSERT_EQ(f.size(), 1u);
    const auto& w = f[0].words;
    EXPECT_EQ(w[0] & ((1u << 21) | (1u << 17) | (1u << 22) | (1u << 30) | (1u << 31)),
              (1u << 21) | (1u << 17) | (1u << 22));
    EXPECT_EQ(w[1], 44u);
    EXPECT_EQ(w[2] >> 24, 20u);
    EXPECT_EQ(w[2] & 0xFFFF, 49u);
    EXPECT_EQ(w[3], 0xC0585C0Au);
    EXPECT_EQ(w[4] & 0xFF, 124u);
    EXPECT_EQ((w[4] >> 14) & 1, 1u);
    EXPECT_EQ((w[4] >> 16) & 0xFF, 8u);
    EXPECT_EQ((w[4] >> 15) & 1, 1u);
    EXPECT_EQ(w[4] >> 24, 13u);
    EXPECT_EQ((w[4] >> 13) & 1, 1u);
    EXPECT_EQ(w[7], 0x4000000Du);
    // The chip's NCOs: fD = f0 - inc x f_hs / 2^32 and the code rate in 2^-32 units per count.
    double fd = kF0 - (double)w[5] * kFhs / 4294967296.0;
    EXPECT_NEAR(fd / kL1, D, 0.5 / kL1);
    EXPECT_EQ(w[6], (u32)floor((D + 1.0) * 5115000.0 * 256.0 + 0.5));
    EXPECT_EQ(d->m_bProgrammed, 1);
    EXPECT_EQ(d->m_bTrackMode, 1);
    EXPECT_EQ(d->m_ucCohMs, 20);
}

TEST_F(ZrDspTest, ZoomM3AndCwProgramWords) {
    ZrDspTestObj* d = Make(9);
    d->ProgramZoomTrack(4, 0, 0.0);
    d->ProgramM3Track(10, 20, 7, 0.0);
    d->m_bAltTrackWord = 1;
    cfg.m_bChipFeatB = true;
    d->ProgramM3Track(10, 0, 3, 0.0);
    d->ProgramCw(1, 93, 100, 0.0, true);
    auto f = FramesTo(0x01 + 3, 0);
    ASSERT_EQ(f.size(), 4u);
    // Zoom: no non-coherent count, halves of a chip.
    EXPECT_EQ(f[0].words[2] & 0x1FFFF, 1u << 16);
    EXPECT_EQ(f[0].words[3], 0x40001E20u);
    EXPECT_EQ(f[0].words[6], (u32)floor(2046000.0 * 256.0 + 0.5));
    EXPECT_EQ((f[0].words[4] >> 8) & 1, 1u);
    // M3.
    ASSERT_EQ(f[1].words.size(), 10u);
    EXPECT_EQ(f[1].words[3], 0xA0005C02u);
    EXPECT_EQ(f[1].words[7], 28u);
    EXPECT_EQ((f[1].words[9] >> 24) & 7, 6u);
    EXPECT_EQ((f[1].words[9] >> 8) & 0xF, 7u);
    EXPECT_EQ(f[2].words[7], 13u);
    EXPECT_EQ(f[2].words[0] >> 31, 1u);
    EXPECT_EQ((f[2].words[9] >> 24) & 7, 5u);
    EXPECT_EQ(f[2].words[4], 0u);
    // CW with a 1-ms coherent length writes the GPS M3 word 3; bit 31 never.
    EXPECT_EQ(f[3].words[3], 0xA0005C02u);
    EXPECT_EQ(f[3].words[0] >> 31, 0u);
    EXPECT_EQ((f[3].words[0] >> 30) & 1, 0u);
    EXPECT_EQ(f[3].words[1], 0x30002Cu);
    EXPECT_EQ(f[3].words[7], 0x30000Du);
    EXPECT_EQ((f[3].words[9] >> 8) & 0xF, 1u);
    EXPECT_EQ(d->m_bTrackMode, 0);
    EXPECT_EQ(d->m_bFineCodeRes, 1);
}

TEST_F(ZrDspTest, GlonassModeProgram) {
    cfg.m_bGlonassCapable = true;
    ZrDspTestObj* d = Make(55);
    d->ProgramNormalTrack(10, 5, 0.0, false);
    auto f = FramesTo(0x01 + 3, 0);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ((f[0].words[0] >> 30) & 1, 1u);
    EXPECT_EQ(f[0].words[3], 0xC03C481Au);
    EXPECT_EQ((f[0].words[4] >> 10) & 1, 1u);
    EXPECT_EQ(f[0].words[6], (u32)floor(2555000.0 * 256.0 + 0.5));
    EXPECT_EQ(f[0].words[5], 0x10000000u);
}

TEST(ZrDspProg, CarrierIncrementAndCodeRateWords) {
    ZrMeAsicCfg cfg;
    ZrMeLinkStats stats;
    ZrDspTestTransport t;
    ZrMeAsicPcktSender sender(stats, t);
    ZrHsmEventPump pump;
    ZrMeEvtRouter evt(pump);
    ZrMeAsicPktRtr rtr(evt, stats, sender, cfg);
    ZrMeAsicLink link(sender, rtr, cfg);
    EXPECT_EQ(zrdsp_carrier_inc_for(link, 5, 0.0), 0x10000000u);
    EXPECT_EQ(zrdsp_carrier_inc_for(link, 5, 1000.0 / kL1), 0x10000000u - 256000u);
    EXPECT_EQ(zrdsp_carrier_scale(link, true, 0.0, false), (u32)floor(5115000.0 * 256.0 + 0.5));
    EXPECT_EQ(zrdsp_carrier_scale(link, false, 0.0, true), (u32)floor(1022000.0 * 256.0 + 0.5));
    EXPECT_EQ(zrdsp_carrier_scale(link, true, 1e-6, false), (u32)floor((1 + 1e-6) * 5115000.0 * 256.0 + 0.5));
}

}  // namespace

namespace {

// Textbook correlator: per coherent interval T a complex sum of the code-aligned signal
// A (1 - |code error in chips|) and Gaussian noise of spread sigma per component, with
// A^2 / (2 sigma^2) = C/N0 x T. A position reports the mean magnitude of its n sums scaled
// to the 1-ms noise level; the chip sums those values and their squares over 2112
// positions. The host's SNR and the level table must give back the level within 2 dB
// (C/N0 = level + 172 dB for a -172 dBm/Hz noise floor). The level table ends at an SNR of
// 40 dB, so each case stays below the strongest level its integration can tell.
TEST_F(ZrDspTest, TextbookCorrelatorSumsGiveBackTheSignalLevel) {
    std::mt19937 g(11);
    std::normal_distribution<double> unit(0.0, 1.0);
    struct Case {
        u32 cohMs, n;
        double dbm;
    } cases[] = {{20, 50, -135}, {20, 50, -138}, {20, 100, -142}, {10, 50, -133}, {4, 50, -128}};
    for (const Case& c : cases) {
        double T = c.cohMs / 1000.0;
        double sigma = 256.0 * sqrt(c.cohMs);
        double cn0 = pow(10.0, (c.dbm + 172.0) / 10.0);
        double A = sigma * sqrt(2.0 * cn0 * T);
        double scale = 1.0 / sqrt((double)c.cohMs);
        auto position = [&](double amp) {
            double s = 0;
            for (u32 k = 0; k < c.n; ++k) s += hypot(amp + sigma * unit(g), sigma * unit(g));
            double v = s / c.n * scale;
            return v < 1.0 ? 1.0 : floor(v + 0.5);
        };
        ZrDspTestObj* d = Make(9);
        const double peak = 2.4;  // in half chips
        double mag = 0, pwr = 0;
        for (u32 i = 0; i < 6; ++i) {
            double err = fabs((double)i - peak) * 0.5;
            double v = position(A * std::max(0.0, 1.0 - err));
            d->m_ausNorm[i] = (u16)std::min(v, 65535.0);
            mag += v;
            pwr += v * v;
        }
        for (u32 i = 6; i < 2112; ++i) {
            double v = position(0.0);
            mag += v;
            pwr += v * v;
        }
        d->m_ulMagSum = (u32)mag;
        d->m_ulPwrSum = (u32)std::min(pwr, 4294967294.0);
        d->m_usCodePhase = 500;
        d->m_usNcStat = (u16)c.n;
        d->m_usAgc = 0;
        d->m_ucCohMs = (u8)c.cohMs;
        u8 flag;
        u32 mean, meanSq;
        u8 snr = d->CalculateMode1SnrNorm(&flag, &mean, &meanSq);
        float level = d->SnrToSigStrDbm(c.cohMs, c.n, snr);
        EXPECT_NEAR(level, c.dbm, 2.0) << c.cohMs << " ms x " << c.n << " snr " << (int)snr;
    }
}

}  // namespace

// The carrier-increment check after a trigger: the chip latches its NCO cycles to 1/256 of a
// cycle at each channel time, so over one second (2^24 counts) the cycle difference is the
// programmed increment to within +-1 LSB. The estimate must round to the nearest word and
// pass the 1.5-LSB check for every such reading, and take the programmed word back.
TEST_F(ZrDspTest, IncrementEstimateRoundsAndPassesWithinTheCounterResolution) {
    const u32 inc = 0x0FF82600;  // a GPS word near the code-clock base
    const u32 dHs = 1u << 24;
    // The cycle count at the second channel time is off by q / 256 cycle (q in LSB of the
    // increment: one 1/256 cycle over 2^24 counts is one LSB).
    struct Case {
        double q;
        u32 want;
    } cases[] = {{-0.9, inc - 1}, {-0.6, inc - 1}, {-0.3, inc},   {0.0, inc},
                 {0.3, inc},      {0.6, inc + 1},  {0.9, inc + 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.q);
        Make(5);
        dsp->m_ulCarrierInc = inc;
        const u32 hs0 = 1000000;
        Feed(ZRDSP_KEY_TRIGGER, {hs0, 0, 0, 0});
        // Cycles in 1/256 units: the counter starts at 0 at the first channel time.
        auto chanTime = [&](u32 hs, double cycles256) {
            const u32 c256 = (u32)llround(cycles256);
            Feed(ZRDSP_KEY_CHAN_TIME, {hs, (c256 << 8) & 0xFFFFFF00u});
        };
        const u32 hs1 = hs0 + 5000;
        chanTime(hs1, 0.0);
        // NCO cycles over dHs counts: inc x dHs / 2^32 = inc / 256; in 1/256 cycle that is inc.
        chanTime(hs1 + dHs, (double)inc + c.q);
        EXPECT_GE(dsp->lastChanTime, 0.0)
            << "a mismatch reported for a reading within the counter's resolution";
        EXPECT_EQ(dsp->m_ulCarrierInc, c.want);
    }
    // A reading two LSB away is a mismatch.
    Make(5);
    dsp->m_ulCarrierInc = inc;
    Feed(ZRDSP_KEY_TRIGGER, {1000000, 0, 0, 0});
    Feed(ZRDSP_KEY_CHAN_TIME, {1005000, 0});
    Feed(ZRDSP_KEY_CHAN_TIME, {1005000 + dHs, ((inc + 2) << 8) & 0xFFFFFF00u});
    EXPECT_EQ(dsp->lastChanTime, -1.0);
}

// A heartbeat between a channel's trigger and its first block moves the time reference by
// the clock's drift since the last one. The first block's offset is the trigger's place on
// the block grid, from the counter words alone, so every such step leaves it as it was:
// kept in it, the step would shift this satellite's times alone, by tens of nanoseconds.
TEST_F(ZrDspTest, FirstBlockOffsetIgnoresAReferenceStepAfterTheTrigger) {
    struct Case {
        double stepSecs;   // the new reference's time less the old one's reading of its count
        u32 counterMoved;  // counts from the old reference's counter to the new one's
    } cases[] = {{0.0, 0}, {25e-9, 200000}, {-20e-9, 300000}, {-3e-6, 100}, {1e-3, 0}};
    const double D = 1800.0 / kL1;
    const u32 trig = 50000;
    const u32 block = (u32)llround(0.020 * kFhs);
    double want = 0.0;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.stepSecs);
        SetRef(cfg, 1000, 7.0);
        ZrDspTestObj* d = Make(9);
        d->m_usBlockMs = 20;
        d->m_usBlockMsPrev = 20;
        d->ProgramNormalTrack(20, 50, D, false);
        Feed(ZRDSP_KEY_TRIGGER, {trig + 9, (1u << 18) | (1u << 19), 0, 40u << 24});
        SetRef(cfg, 1000 + c.counterMoved, 7.0 + (double)c.counterMoved / kFhs + c.stepSecs);
        std::vector<u32> w = ChanTime(trig + block, d->m_ulCarrierInc);
        w[1] |= 0x40;  // the epoch a quarter count before the latch
        Feed(ZRDSP_KEY_CHAN_TIME, w);
        ASSERT_EQ(d->m_bFirstBlock, 0);
        if (i == 0) {
            want = d->m_fHsDf;
            // The block's end by the trigger and its code less the channel time: under a count.
            EXPECT_LT(fabs(want), 1.0 / kFhs);
        }
        EXPECT_NEAR(d->m_fHsDf, want, 1e-13);
    }
}
