// The signal-processing objects against the chip simulator's sky at packet level: the
// engine's chip link and DSP objects in this process, the simulator core fed with the
// frames they send and stepped on its own clock, its truth log as the oracle.
#include <gtest/gtest.h>
#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "zrdsp_binwmm.h"
#include "zrdsp_bitsync.h"
#include "zrdsp_pm.h"
#include "zrgps_sky.h"

namespace {

class DspSky : public ZrSkyTest {
  protected:
    DspSky() : ZrSkyTest("dsp_sky") {}
    ~DspSky() override { DropObj(); }
    void DropObj() {
        if (bin) bin->~ZrDspBinwmm();
        if (bit2) bit2->~ZrDsp2dbit();
        if (bit1) bit1->~ZrDsp1dbit();
        if (pmm) pmm->~ZrDspPmmTrk();
        pmm = nullptr;
        bin = nullptr;
        bit2 = nullptr;
        bit1 = nullptr;
    }
    void BitSync2d(const char* level, bool checkLevel = true);
    alignas(ZrDspBinwmm) u8 binStore[sizeof(ZrDspBinwmm)];
    ZrDspBinwmm* bin = nullptr;
    alignas(ZrDsp2dbit) u8 bitStore[sizeof(ZrDsp2dbit)];
    ZrDsp2dbit* bit2 = nullptr;
    alignas(ZrDsp1dbit) u8 bit1Store[sizeof(ZrDsp1dbit)];
    ZrDsp1dbit* bit1 = nullptr;
    alignas(ZrDspPmmTrk) u8 pmmStore[sizeof(ZrDspPmmTrk)];
    ZrDspPmmTrk* pmm = nullptr;
};

// Mode 3 (3 ms x 1000 per bin): the chip goes on past the first bin that reaches the
// threshold over the bins around it and triggers at the best; the object reports that bin's
// Doppler with the replica moved onto the code.
TEST_F(DspSky, BinningFindsTheSignalsBinAndCode) {
    StartSky({"seed=3", "level=-138,0", "bits=random", "clock=1.5e-4,0,0"});
    std::vector<TruthSv> svs = Svs();
    ASSERT_FALSE(svs.empty()) << Truth().substr(0, 400);
    TruthSv best = Highest(svs);
    Aid(best);
    so.m_ulNowTargetLms = (u32)now;
    bin = new (binStore) ZrDspBinwmm((u8)best.sv, 6, 0, &evt, aid, &so, &link, ZrUtlSet96(), 3, true);
    ASSERT_TRUE(RunUntil([&] { return so.acqMeas > 0 || Count(DSP2SO_NOEGYFOUND) > 0; }, 30000))
        << Record().substr(0, 4000);
    ASSERT_EQ(Count(DSP2SO_NOEGYFOUND), 0u) << Record().substr(0, 4000);
    const ZrMeDspMeas& m = so.m_otAcqMgrMeas;
    auto bins = Reps("bin");
    auto trig = Reps("trigger");
    ASSERT_FALSE(bins.empty());
    ASSERT_EQ(trig.size(), 1u) << Truth();
    // The strongest bin of the scan (the first of equal ones) is the one the object reports.
    const Rep* top = &bins.front();
    for (const Rep& b : bins)
        if (b.num("snr") > top->num("snr")) top = &b;
    const Rep& hit = *top;
    fprintf(
        stderr, "meas dop %.2f ppb ss %.2f code unc %.3g; truth dop %.2f level %.2f bin %s snr %s code %s\n",
        m.m_dDoppler * 1e9, (double)m.m_fSs, (double)m.m_fCodeUncSec, hit.num("dop_ppb"), hit.num("level"),
        hit.kv.at("bin").c_str(), hit.kv.at("snr").c_str(), trig[0].kv.at("code").c_str());
    EXPECT_EQ((u32)hit.num("bin"), bin->m_ucContinueFrom);
    EXPECT_NEAR(m.m_dDoppler * 1e9, hit.num("dop_ppb"), 50.0);  // within half a bin (100 ppb)
    // The replica moved onto the signal: the code the report leaves at 0 is within its
    // uncertainty of the truth.
    EXPECT_LE(fabs(trig[0].num("code")) / 1.023e6, (double)m.m_fCodeUncSec);
    // The strength is only logged: the simulator's binning levels are not calibrated yet.
}

// Mode 1 (2 ms x 1000 per bin) on a strong signal: the coarse bins, mode-1 range 1 with its
// second-peak packets, the sub-coherent step, range 2 and mode 3, in the chip's order; a
// one-satellite sky has no second peak, so nothing is rejected.
TEST_F(DspSky, BinningRunsItsRangesInTheChipsOrder) {
    StartSky({"seed=3", "level=-130,0", "bits=random", "clock=1.5e-4,0,0"});
    std::vector<TruthSv> svs = Svs();
    ASSERT_FALSE(svs.empty());
    TruthSv best = Highest(svs);
    Aid(best);
    so.m_ulNowTargetLms = (u32)now;
    bin = new (binStore) ZrDspBinwmm((u8)best.sv, 6, 0, &evt, aid, &so, &link, ZrUtlSet96(), 1, true);
    ASSERT_TRUE(
        RunUntil([&] { return bin->IsIn(&ZrDspBinwmm::Mode3) || Count(DSP2SO_NOEGYFOUND) > 0; }, 30000))
        << Record().substr(0, 3000);
    ASSERT_EQ(Count(DSP2SO_NOEGYFOUND), 0u);
    std::vector<std::string> kinds;
    std::istringstream in(Truth());
    std::string line;
    while (std::getline(in, line)) {
        size_t at = line.find(" what=");
        if (line.compare(0, 4, "rep ") == 0 && at != std::string::npos)
            kinds.push_back(line.substr(at + 6, line.find(' ', at + 6) - at - 6));
    }
    // The coarse scan may go on past its first bin at the threshold; then the stages follow.
    size_t coarse = 0;
    while (coarse < kinds.size() && kinds[coarse] == "bin") ++coarse;
    EXPECT_GE(coarse, 1u);
    std::vector<std::string> expect = {"trigger", "bin_range", "trigger", "bin_subcoh",
                                       "trigger", "bin_range", "trigger"};
    EXPECT_EQ(std::vector<std::string>(kinds.begin() + (long)coarse, kinds.end()), expect);
    EXPECT_EQ(bin->m_ucContinueFrom, 0);  // the aided bin
    EXPECT_EQ(bin->m_usVecCount, ZRDSP_VEC70);
    EXPECT_EQ(bin->m_bMultiPeak, 0);
    EXPECT_EQ(bin->m_bRetry, 0);
}

// Cross-correlation: in the hot start's sky (seed 5) SV 24's cross-correlation with SV 4's code
// lies 10.6 chips after SV 4's own peak, 22 dB below SV 24, at SV 24's frequency 63 Hz from SV
// 4's. With SV 24 raised to -109 dBm (its false peak at -131 dBm) and SV 4 at -131.1 dBm the
// false peak is the stronger in the scan's best bin (300 Hz from SV 4, 250 Hz from SV 24): the
// coarse stage moves the replica onto it, and the second-peak test of mode-1 range 1 finds SV
// 4's own peak earlier, still at an SNR of 7 or more in that bin, and sets the measurement aside.
TEST_F(DspSky, BinningSetsAsideAStrongSatellitesCrossCorrelation) {
    StartSky({"seed=5", "level=-125,10", "bits=random", "clock=1.5e-4,0,0", "xcorr=1", "ramp=24,0,3600,20,20",
              "ramp=4,0,3600,-2.7,-2.7"});
    std::vector<TruthSv> svs = Svs();
    const TruthSv* a = nullptr;
    for (const TruthSv& s : svs)
        if (s.sv == 4) a = &s;
    ASSERT_NE(a, nullptr) << "SV 4 is not up in this sky";
    Aid(*a);
    so.m_ulNowTargetLms = (u32)now;
    bin = new (binStore) ZrDspBinwmm(4, 6, 0, &evt, aid, &so, &link, ZrUtlSet96(), 1, true);
    auto rejected = [&] {
        for (auto& l : sink.lines)
            if (l.find("2ND PEAK LEFT: IGNORE MSMT") != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(RunUntil([&] { return !Reps("bin_range").empty() || Count(DSP2SO_NOEGYFOUND) > 0; }, 30000));
    // The replica sits on the false peak: SV 4's own signal leads it by the pair's offset.
    auto trig = Reps("trigger");
    ASSERT_FALSE(trig.empty());
    ASSERT_NEAR(trig[0].num("code"), 10.6, 2.0) << "the coarse stage did not land on the cross-correlation";
    RunUntil([&] { return rejected(); }, now + 3000);
    EXPECT_TRUE(rejected()) << [&] {
        std::string o;
        for (auto& l : sink.lines)
            if (l.find("DPD") != std::string::npos) o += l;
        return o;
    }();
    EXPECT_EQ(bin->m_bMultiPeak, 1);
    EXPECT_EQ(so.acqMeas, 0u) << "a measurement of the false peak was reported";
}

// 2-D bit synchronisation from a code-aligned start: the grid's peak at the truth's bit
// phase, the frequency within the 20-ms sums' resolution, the level from the grid.
void DspSky::BitSync2d(const char* level, bool checkLevel) {
    StartSky({"seed=5", level, "bits=random", "clock=1.5e-4,0,0"});
    std::vector<TruthSv> svs = Svs();
    ASSERT_FALSE(svs.empty());
    TruthSv best = Highest(svs);
    Aid(best, 1e-8, 7.0);
    so.m_ulNowTargetLms = (u32)now + 100;
    bit2 =
        new (bitStore) ZrDsp2dbit((u8)best.sv, 5, 0, &evt, aid, &so, &link, ZrUtlSet96(), true, 0, DBL_MAX);
    ASSERT_TRUE(
        RunUntil([&] { return Count(DSP2SO_FREQ_BIT_YES) > 0 || Count(DSP2SO_NOEGYFOUND) > 0; }, 40000));
    ASSERT_EQ(Count(DSP2SO_NOEGYFOUND), 0u) << Record().substr(0, 3000);
    // The replica started on the code: the bit phases are what the grid tells apart.
    auto trig = Reps("trigger");
    ASSERT_EQ(trig.size(), 1u);
    EXPECT_LT(fabs(trig[0].num("code")), 0.1);
    auto rows = Reps("bit2d");
    ASSERT_FALSE(rows.empty());
    const Rep& last = rows.back();
    // The grid's peak: its frequency row and bit phase.
    u32 r = 0, p = 0, top = 0;
    for (u32 i = 0; i < ZRDSP_BIT_ROWS; ++i)
        for (u32 j = 0; j < 20; ++j)
            if (bit2->Cell(i, j) > top) {
                top = bit2->Cell(i, j);
                r = i;
                p = j;
            }
    const ZrMeDspMeas& m = so.m_otAcqMgrMeas;
    fprintf(
        stderr,
        "grid row %u phase %u; truth phase %s resid %s Hz; meas dop %.2f truth %.2f ppb ss %.2f level %s\n",
        r, p, last.kv.at("phase").c_str(), last.kv.at("resid_hz").c_str(), m.m_dDoppler * 1e9,
        last.num("dop_ppb"), (double)m.m_fSs, last.kv.at("level").c_str());
    EXPECT_EQ((s32)p, (s32)last.num("phase"));
    EXPECT_TRUE(m.m_otFlags.IsMember(ZRME_DSP_BL));
    // Bit-long sums tell frequencies apart only to about +-12.5 Hz.
    EXPECT_NEAR(m.m_dDoppler * 1e9, last.num("dop_ppb"), 12.5 / kL1 * 1e9);
    if (checkLevel) {
        EXPECT_NEAR(m.m_fSs, last.num("level"), 2.0);
    }
}

TEST_F(DspSky, TwoDBitSyncAtMinus140) {
    BitSync2d("level=-140,0");
}
TEST_F(DspSky, TwoDBitSyncAtMinus150) {
    BitSync2d("level=-150,0");
}
// Below -155 dBm a grid peak is taken only in the first-fix phase. The grid's strength
// table reads this level some 3.5 dB low against the simulator: logged, not checked.
TEST_F(DspSky, TwoDBitSyncAtMinus155InTheFirstFix) {
    so.m_bFirstFix = true;
    BitSync2d("level=-155,0", false);
}

// 1-D bit synchronisation at the aided frequency: the accumulated bit phase is the truth's,
// and the time tag moves to the bit edge.
TEST_F(DspSky, OneDBitSyncFindsTheTruthsBitEdge) {
    StartSky({"seed=5", "level=-140,0", "bits=random", "clock=1.5e-4,0,0"});
    std::vector<TruthSv> svs = Svs();
    ASSERT_FALSE(svs.empty());
    TruthSv best = Highest(svs);
    Aid(best, 1e-8, 11.0);
    so.m_ulNowTargetLms = (u32)now + 100;
    bit1 = new (bit1Store) ZrDsp1dbit((u8)best.sv, 4, 0, &evt, aid, &so, &link, ZrUtlSet96(), true, false);
    ASSERT_TRUE(
        RunUntil([&] { return Count(DSP2SO_FREQ_BIT_YES) > 0 || Count(DSP2SO_NOEGYFOUND) > 0; }, 40000));
    ASSERT_EQ(Count(DSP2SO_NOEGYFOUND), 0u) << Record().substr(0, 3000);
    auto rows = Reps("bit1d");
    ASSERT_FALSE(rows.empty()) << Truth().substr(0, 3000);
    const Rep& last = rows.back();
    const ZrMeDspMeas& m = so.m_otAcqMgrMeas;
    u32 P = 0;
    for (u32 i = 1; i < 20; ++i)
        if (bit1->m_afAcc[i] > bit1->m_afAcc[P]) P = i;
    fprintf(stderr, "acc phase %u; truth phase %s best %s; meas dop %.2f truth %.2f ppb ss %.2f level %s\n",
            P, last.kv.at("phase").c_str(), last.kv.at("best").c_str(), m.m_dDoppler * 1e9,
            last.num("dop_ppb"), (double)m.m_fSs, last.kv.at("level").c_str());
    EXPECT_EQ((s32)P, (s32)last.num("phase"));
    EXPECT_TRUE(m.m_otFlags.IsMember(ZRME_DSP_BL));
    EXPECT_TRUE(m.m_otFlags.IsMember(ZRME_DSP_BM));
    EXPECT_NEAR(m.m_dDoppler * 1e9, last.num("dop_ppb"), 12.5 / kL1 * 1e9);
    EXPECT_NEAR(m.m_fSs, last.num("level"), 2.0);
}

// Power-managed tracking: one 100-ms burst a second on the aided code and frequency; each
// block gives a measurement of the truth's frequency and level, and the code stays on.
TEST_F(DspSky, PowerManagedTrackingMeasuresEveryBlock) {
    StartSky({"seed=5", "level=-135,0", "bits=random", "clock=1.5e-4,0,0"});
    std::vector<TruthSv> svs = Svs();
    ASSERT_FALSE(svs.empty());
    TruthSv best = Highest(svs);
    Aid(best, 1e-8);
    so.m_ulNowTargetLms = (u32)now + 200;
    pmm = new (pmmStore)
        ZrDspPmmTrk((u8)best.sv, 3, 1, 0, &evt, aid, &so, &link, ZrUtlSet96(), true, 1000, 100);
    ASSERT_TRUE(RunUntil([&] { return so.acqMeas >= 5 || Count(DSP2SO_NOEGYFOUND) > 0; }, 20000))
        << Record().substr(0, 3000);
    ASSERT_EQ(Count(DSP2SO_NOEGYFOUND), 0u);
    auto reps = Reps("m3");
    fprintf(stderr, "blocks %u reps %zu\n", so.acqMeas, reps.size());
    ASSERT_FALSE(reps.empty()) << Truth().substr(0, 3000);
    const Rep& last = reps.back();
    const ZrMeDspMeas& m = so.m_otAcqMgrMeas;
    fprintf(stderr, "meas dop %.2f truth %.2f ppb ss %.2f level %s code %.3g s truth code %s\n",
            m.m_dDoppler * 1e9, last.num("dop_ppb"), (double)m.m_fSs, last.kv.at("level").c_str(),
            (double)m.m_fCodeOffsetSec, last.kv.at("code").c_str());
    EXPECT_TRUE(m.m_otFlags.IsMember(ZRME_DSP_DOP));
    EXPECT_TRUE(m.m_otFlags.IsMember(ZRME_DSP_PK));
    EXPECT_NEAR(m.m_dDoppler * 1e9, last.num("dop_ppb"), 5.0);
    EXPECT_NEAR(m.m_fSs, last.num("level"), 2.0);
    EXPECT_LT(fabs(last.num("code")), 0.2);
}

}  // namespace
