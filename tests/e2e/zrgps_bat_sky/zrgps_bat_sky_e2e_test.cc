// The block bit-alignment object against the chip simulator's sky at packet level: the
// engine's chip link and the object in this process, the simulator core fed with the
// frames it sends and stepped on its own clock, its truth log as the oracle.
#include <gtest/gtest.h>
#include <float.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "zrdsp_bat.h"
#include "zrdsp_bat_frozen.h"
#include "zrgps_sky.h"

namespace {

// The object with its peak fits recorded: the code position of every cycle whose fit held.
class ProbeBat : public ZrDspBat {
  public:
    using ZrDspBat::ZrDspBat;
    float CorrVecModelError(const float* v, u32 n, float position, float c, float e) override {
        fits.push_back({m_dTimeStampSecs, position - (m_bTrigBitB ? (float)(m_ucM3Dlys / 2) : 0.0f)});
        return ZrDspBat::CorrVecModelError(v, n, position, c, e);
    }
    struct Fit {
        double t;
        float pos;  // code units from the replica
    };
    std::vector<Fit> fits;
};

class BatSky : public ZrSkyTest {
  protected:
    BatSky() : ZrSkyTest("bat_sky") {}
    ~BatSky() override { DropObj(); }
    void DropObj() {
        if (bat) bat->~ProbeBat();
        bat = nullptr;
    }
    // The satellite's slot in the measurement manager, as its acquisition leaves it: reset, so
    // that the window is the aiding's.
    void Handover(u8 sv, s8 chan) {
        ZrMeDspMeas m(sv);
        m.m_ucChan = (u8)chan;
        m.m_ulClass = 6;
        m.m_fSs = -150.0f;
        m.m_dTimeSec = 0.001;
        m.m_dDopplerUnc = 1e-6;
        m.m_fCodeUncSec = 1e-3f;
        for (u32 f : {ZRME_DSP_SS, ZRME_DSP_TMT, ZRME_DSP_PK}) m.m_otFlags.Insert(f);
        aid->SetDspMeas(m);
        aid->ResetDspMeas(sv, 0, 0.0);
    }
    void Weak(const char* level, double levelTol);
    alignas(ProbeBat) u8 batStore[sizeof(ProbeBat)];
    ProbeBat* bat = nullptr;
};

// One end-of-cycle measurement as the object logs it, with the peak position it fitted.
struct Cycle {
    double t = 0, dopPpb = 0, ss = 0;
};

std::vector<Cycle> Cycles(const std::vector<std::string>& lines) {
    std::vector<Cycle> out;
    for (auto& l : lines) {
        size_t at = l.find("BAT Test microKF");
        if (at == std::string::npos) continue;
        Cycle c;
        const char* d = strstr(l.c_str(), "dopPpb=");
        const char* ss = strstr(l.c_str(), "SS:");
        const char* t = strstr(l.c_str(), "TimeS:");
        if (!d || !ss || !t) continue;
        c.dopPpb = atof(d + 7);
        c.ss = atof(ss + 3);
        c.t = atof(t + 6);
        out.push_back(c);
    }
    return out;
}

// Weak-signal tracking from an aided, code-aligned start. Every cycle closes on the chip's
// fifth block; its level and Doppler follow the truth. Below the filter's peak-offset
// minimum no code measurement is delivered, and the sixth such cycle gives the channel up.
void BatSky::Weak(const char* level, double levelTol) {
    StartSky({"seed=7", level, "bits=random", "clock=1.5e-4,0,0"});
    std::vector<TruthSv> svs = Svs();
    ASSERT_FALSE(svs.empty());
    TruthSv best = Highest(svs);
    const s8 chan = 5;
    Handover((u8)best.sv, chan);
    Aid(best, 1e-8, 7.0);
    so.m_ulNowTargetLms = (u32)now + 100;
    bat = new (batStore) ProbeBat((u8)best.sv, chan, 0, 0, &evt, aid, &so, &link, ZrUtlSet96(), true);
    ASSERT_TRUE(RunUntil([&] { return Count(DSP2SO_NOEGYFOUND) > 0; }, 20000))
        << "the channel was never given up";
    EXPECT_TRUE(bat->IsIn(&ZrDspBat::WaitHereToBeKilled));
    EXPECT_EQ(so.acqMeas, 0u);  // no cycle reached the peak-offset minimum
    EXPECT_EQ(Count(DSP2SO_NOEGYFOUND), 1u);

    std::vector<Cycle> cycles = Cycles(sink.lines);
    auto blocks = Reps("bat");
    ASSERT_EQ(cycles.size(), 6u);
    double ssSum = 0, dopErr = 0;
    for (const Cycle& c : cycles) {
        // The cycle closed on the chip's fifth block: the block that ends at its time.
        const Rep* five = nullptr;
        for (auto& b : blocks)
            if (fabs(b.num("osc") - c.t) < 0.002) five = &b;
        ASSERT_NE(five, nullptr) << c.t;
        EXPECT_EQ((int)five->num("block"), 5) << c.t;
        ssSum += c.ss;
        dopErr += c.dopPpb - five->num("dop_ppb");
        fprintf(stderr, "cycle t %.4f ss %.2f (truth %.2f) dop %.1f (truth %.1f) ppb\n", c.t, c.ss,
                five->num("level"), c.dopPpb, five->num("dop_ppb"));
    }
    // The code the cycles' peak fits found, against the truth at each cycle's end: their
    // median within three times the code uncertainty the object gives for the level's SNR
    // (single cycles at these levels can fit the noise at the window's edge). A fit counts
    // how late the signal is against the replica; the truth how early.
    ASSERT_FALSE(bat->fits.empty());
    std::vector<double> err;
    double unc = 0;
    for (auto& f : bat->fits) {
        const Rep* five = nullptr;
        for (auto& b : blocks)
            if (fabs(b.num("osc") - f.t) < 0.002) five = &b;
        ASSERT_NE(five, nullptr);
        const double chips = f.pos / (double)bat->GetCodeUnitsPerChip();
        const double snr = 5.0 * pow(10.0, (five->num("level") + 140.0) / 10.0);
        unc = 0.2728 * 1.023e6 / ((double)bat->GetCodeUnitsPerSec() * sqrt(snr));
        fprintf(stderr, "fit t %.4f late %.3f chips (truth %.3f, unc %.3f)\n", f.t, chips, -five->num("code"),
                unc);
        err.push_back(fabs(chips + five->num("code")));
    }
    std::sort(err.begin(), err.end());
    if (levelTol > 0) {
        EXPECT_LT(err[err.size() / 2], 3.0 * unc);
    }
    const double truthLevel = blocks.front().num("level");
    const double meanSs = ssSum / cycles.size();
    if (levelTol > 0) {
        EXPECT_NEAR(meanSs, truthLevel, levelTol);
    }
    // The Doppler of a cycle is the mean block rotation over 1-ms intervals: at these
    // levels its noise dominates; the mean over the cycles stays near the truth.
    if (levelTol > 0) {
        EXPECT_LT(fabs(dopErr / cycles.size()), 40.0) << dopErr / cycles.size();
    }
}

TEST_F(BatSky, WeakAtMinus150) {
    Weak("level=-150,0", 2.0);
}
TEST_F(BatSky, WeakAtMinus155) {
    Weak("level=-155,0", 2.0);
}
// At -160 dBm level and Doppler are logged only: the block sums there are mostly noise.
TEST_F(BatSky, WeakAtMinus160) {
    Weak("level=-160,0", 0.0);
}

// The divided end-of-cycle step against its frozen former self on the sky: the same sky run
// once with each must give the same log lines and binary-log records, the same traffic
// both ways as the simulator records it, the same truth and the same events.
struct SkyTrace {
    std::vector<std::string> lines;
    std::string record, truth;
    std::vector<std::pair<u8, u8>> events;
    size_t cycles = 0;
};

class FrozenSkyRun : public BatSky {
  public:
    void TestBody() override {}
    SkyTrace Run(const char* level, u64 limitMs) {
        SkyTrace t;
        StartSky({"seed=11", level, "bits=random", "clock=1.5e-4,0,0"});
        std::vector<TruthSv> svs = Svs();
        if (svs.empty()) return t;
        TruthSv best = Highest(svs);
        const s8 chan = 5;
        Handover((u8)best.sv, chan);
        Aid(best, 1e-8, 7.0);
        so.m_ulNowTargetLms = (u32)now + 100;
        alignas(ZrDspBatFrozen) static u8 store[sizeof(ZrDspBatFrozen)];
        ZrDspBatFrozen* b =
            new (store) ZrDspBatFrozen((u8)best.sv, chan, 0, 0, &evt, aid, &so, &link, ZrUtlSet96(), true);
        RunUntil([&] { return Count(DSP2SO_NOEGYFOUND) > 0; }, limitMs);
        b->~ZrDspBatFrozen();
        t.lines = sink.lines;
        t.record = Record();
        t.truth = Truth();
        for (auto& e : so.events) t.events.push_back({e.signal, e.parameter});
        for (auto& l : t.lines) t.cycles += l.find("BAT Test microKF") != std::string::npos;
        return t;
    }
};

TEST(BatSkyFrozen, DividedCycleStepMatchesTheFrozenOneOnTheSky) {
    const struct {
        const char* level;
        u64 limitMs;
    } cases[] = {{"level=-130,0", 40000},
                 {"level=-140,0", 40000},
                 {"level=-147,0", 40000},
                 {"level=-150,0", 20000},
                 {"level=-156,0", 20000}};
    size_t cycles = 0;
    for (auto& c : cases) {
        SkyTrace runs[2];
        for (int frozen = 0; frozen < 2; ++frozen) {
            ZrDspBatFrozen::s_bFrozen = frozen != 0;
            alignas(FrozenSkyRun) static u8 store[sizeof(FrozenSkyRun)];
            FrozenSkyRun* r = new (store) FrozenSkyRun;
            runs[frozen] = r->Run(c.level, c.limitMs);
            r->~FrozenSkyRun();
        }
        ZrDspBatFrozen::s_bFrozen = false;
        ASSERT_GT(runs[0].cycles, 0u) << c.level;
        EXPECT_EQ(runs[0].cycles, runs[1].cycles) << c.level;
        ASSERT_EQ(runs[0].lines.size(), runs[1].lines.size()) << c.level;
        for (size_t i = 0; i < runs[0].lines.size(); ++i)
            ASSERT_EQ(runs[0].lines[i], runs[1].lines[i]) << c.level << " line " << i;
        EXPECT_TRUE(runs[0].record == runs[1].record) << c.level;
        EXPECT_FALSE(runs[0].record.empty()) << c.level;
        EXPECT_TRUE(runs[0].truth == runs[1].truth) << c.level;
        EXPECT_EQ(runs[0].events, runs[1].events) << c.level;
        fprintf(stderr, "%s: %zu cycles, %zu log lines, %zu record bytes, %zu events alike\n", c.level,
                runs[0].cycles, runs[0].lines.size(), runs[0].record.size(), runs[0].events.size());
        cycles += runs[0].cycles;
    }
    EXPECT_GT(cycles, 30u);
}

}  // namespace
