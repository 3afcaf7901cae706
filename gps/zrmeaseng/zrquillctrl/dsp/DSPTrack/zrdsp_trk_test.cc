// The tracking object: its start and program, its states under recorded reports, the
// measurement a report yields and the corrections it sends back.
#include "zrdsp_trk.h"

#include <math.h>

#include <vector>

#include "zrdsp_test_fixture.h"

namespace {

const u8 kChan = 5;

// A tracking report as the chip lays it out: channel time, W2-W4 and both tap vectors.
struct TrkReport {
    u32 hsClk = 1000;
    u32 counter = 0;     // W1: carrier cycles mod 65536 in b16-31, 1/256 cycle in b8-15
    u32 delayField = 3;  // 7 delays
    u32 mantissa = 59;   // SNR about 50 at T = 5 ms: -130 dBm
    u32 magShift = 0;    // W2 b16-20: the magnitude shifted down by this many bits
    s16 hss = 0;         // cycles per T x 2^16
    u32 pllLow = 0, fllLow = 0;
    bool lss = false;
    float peak = 30000.0f;
    float offset = 0.0f;  // fifth chips from the centre tap
    bool flat = false;
    u16 pllBitBlocks = 0;  // PLL bit words (W2 b28) for this many blocks

    static u32 Float16(float v) {
        u32 m = (u32)(v / 32.0f);
        if (m > 0x7FF) m = 0x7FF;
        return (m << 5) | 16u;  // value = mantissa x 32
    }
    std::vector<u32> Words() const {
        std::vector<u32> w(5, 0);
        w[0] = hsClk;
        w[1] = counter;
        w[2] = (1u << 27) | (delayField << 21) | (magShift << 16) | (u16)hss;  // column 1, as the chip sends
        if (pllBitBlocks) w[2] |= 1u << 28;
        w[3] = (fllLow << 24) | (lss ? 1u << 23 : 0) | (pllLow << 16) | (mantissa << 8);
        for (u32 k = 0; k < (pllBitBlocks + 31u) / 32u; ++k) w.push_back(0x5A5A5A5Au);
        u32 taps[7];
        for (int i = 0; i < 7; ++i) {
            float v = flat ? peak : peak * (1.0f - fabsf((float)i - 3.0f - offset) / 5.0f);
            taps[i] = Float16(v < 32.0f ? 32.0f : v);
        }
        for (int vec = 0; vec < 2; ++vec)
            for (int k = 0; k < 4; ++k)
                w.push_back(taps[2 * k] | (2 * k + 1 < 7 ? taps[2 * k + 1] << 16 : 0));
        if (lss) {
            w.push_back(0);
            w.push_back(0);
        }
        return w;
    }
};

class ZrDspTrkTest : public ZrDspTest {
  protected:
    ZrDspTrkTest() { cfg.m_lIDP = 1; }
    ~ZrDspTrkTest() override { DropTrk(); }
    ZrDspTrk* MakeTrk(u8 sv, const ZrUtlSet96& flags = ZrUtlSet96(), u32 override = 0) {
        DropTrk();
        Handover(sv);
        trk = new (trkStorage) ZrDspTrk(sv, kChan, 0, &evt, &so, aid, &link, flags, override, 0, false);
        return trk;
    }
    // The acquisition's measurement that handed the satellite over.
    void Handover(u8 sv) {
        ZrMeDspMeas m(sv);
        m.m_ucChan = kChan;
        m.m_ulClass = 6;
        m.m_fSs = -130.0f;
        m.m_dTimeSec = 0.5;
        m.m_dDoppler = 0.0;
        m.m_dDopplerUnc = 5e-9;
        m.m_fCodeUncSec = 1e-7f;
        for (u32 f : {ZRME_DSP_SS, ZRME_DSP_TMT, ZRME_DSP_PK, ZRME_DSP_DOP}) m.m_otFlags.Insert(f);
        aid->SetDspMeas(m);
    }
    void DropTrk() {
        if (trk) trk->~ZrDspTrk();
        trk = nullptr;
    }
    // Hands the object a tracking report whose channel field is `field` (channel + 1 is its own).
    void FeedReport(const TrkReport& r, u8 field = kChan + 1) {
        payload = r.Words();
        rtr.GetRspPacket().Attach(ZRDSP_KEY_TRK_REPORT, (u16)payload.size(), field, payload.data());
        ZrHsmEvent e = {AI2DSP_GOT_PACKET_SEQ_OK, 0};
        evt.DispatchToDsp(kChan, e);
        pump.Run();
    }
    bool Posted(u8 signal) const {
        for (auto& e : so.events)
            if (e.signal == signal) return true;
        return false;
    }
    u32 Count(u8 signal) const {
        u32 n = 0;
        for (auto& e : so.events) n += e.signal == signal;
        return n;
    }
    alignas(ZrDspTrk) u8 trkStorage[sizeof(ZrDspTrk)];
    ZrDspTrk* trk = nullptr;
};

TEST_F(ZrDspTrkTest, StartSendsTheTrackingProgramAndTheStartTime) {
    ZrDspTrk* t = MakeTrk(9);
    EXPECT_TRUE(t->IsIn(&ZrDspTrk::Running));
    auto prog = FramesTo(0x21 + kChan, 12);
    ASSERT_EQ(prog.size(), 1u);
    ASSERT_EQ(prog[0].words.size(), 9u);
    const std::vector<u32>& w = prog[0].words;
    EXPECT_EQ((w[0] >> 16) & 0xFFF, 200u);  // 1000 ms at T = 5 ms
    EXPECT_EQ(w[0] & 0x1F, 4u);             // 20-ms bits of 5-ms intervals
    EXPECT_EQ(w[1] & 0x1FFFFFF, 5033165u);  // 30 ms second stage
    EXPECT_EQ(w[4], 7078u | (382u << 16));
    EXPECT_EQ(w[5], 13382u | (537u << 16));
    EXPECT_EQ(w[8] >> 16, 83u);
    EXPECT_NE(w[6], 0u);  // lock thresholds for GPS
    EXPECT_NE(w[7], 0u);
    // Frequency aiding cleared before, the start time after the program.
    auto all = Frames();
    int i11 = -1, i12 = -1, i29 = -1;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].address != 0x21 + kChan) continue;
        if (all[i].id == 11 && i11 < 0) i11 = (int)i;
        if (all[i].id == 12) i12 = (int)i;
        if (all[i].id == 29) i29 = (int)i;
    }
    ASSERT_GE(i11, 0);
    EXPECT_LT(i11, i12);
    EXPECT_LT(i12, i29);
}

TEST_F(ZrDspTrkTest, AnSbasProgramHasNoBitCountAndNoLockThresholds) {
    MakeTrk(40);
    auto prog = FramesTo(0x21 + kChan, 12);
    ASSERT_EQ(prog.size(), 1u);
    const std::vector<u32>& w = prog[0].words;
    EXPECT_EQ((w[0] >> 16) & 0xFFF, 500u);
    EXPECT_EQ(w[0] & 0x1F, 0u);
    EXPECT_EQ(w[6], 0u);
    EXPECT_EQ(w[7], 0u);
}

TEST_F(ZrDspTrkTest, ReportsForNoChannelOrAnotherChannelChangeNothing) {
    ZrDspTrk* t = MakeTrk(9);
    size_t frames = Frames().size();
    for (u8 field : {(u8)0, (u8)(kChan + 2), (u8)kChan}) {
        FeedReport(TrkReport(), field);
        EXPECT_TRUE(t->IsIn(&ZrDspTrk::Running)) << (int)field;
        EXPECT_EQ(Frames().size(), frames) << (int)field;
        EXPECT_TRUE(so.events.empty()) << (int)field;
        ASSERT_NE(aid->GetDspMeas(9), nullptr);
        EXPECT_EQ(aid->GetDspMeas(9)->m_ulClass, 6u) << (int)field;  // still the acquisition's
    }
}

TEST_F(ZrDspTrkTest, AReportWithAnotherDelayCountRestartsTheTrack) {
    MakeTrk(9);
    TrkReport r;
    r.delayField = 1;  // 3 delays on a 7-delay program
    FeedReport(r);
    EXPECT_TRUE(Posted(DSP2SO_RESTARTME_FROM_AIDING));
    EXPECT_TRUE(FramesTo(0x21 + kChan, 10).empty());  // no correction from a refused report
}

TEST_F(ZrDspTrkTest, NoReportWithinTheTimeoutEndsTheTrack) {
    ZrDspTrk* t = MakeTrk(9);
    sink.ms = 4400;
    pump.Run();
    EXPECT_TRUE(t->IsIn(&ZrDspTrk::Running));
    sink.ms = 4600;
    pump.Run();
    EXPECT_TRUE(t->IsIn(&ZrDspTrk::WaitHereToBeKilled));
    EXPECT_TRUE(Posted(DSP2SO_NOEGYFOUND));
    EXPECT_TRUE(t->m_otFailFlags.m_otFailed.IsMember(ZRDSP_TRK_FF_TIMEOUT));
}

TEST_F(ZrDspTrkTest, AReportRearmsTheTimeoutForFiveReportPeriods) {
    ZrDspTrk* t = MakeTrk(9);
    sink.ms = 4000;
    pump.Run();
    FeedReport(TrkReport());
    sink.ms = 10400;  // 6500 ms after the report
    pump.Run();
    EXPECT_TRUE(t->IsIn(&ZrDspTrk::Running));
    sink.ms = 10600;
    pump.Run();
    EXPECT_TRUE(t->IsIn(&ZrDspTrk::WaitHereToBeKilled));
}

TEST_F(ZrDspTrkTest, AGoodReportYieldsAMeasurementAndACodeCorrection) {
    MakeTrk(9);
    TrkReport r;
    r.offset = 0.4f;
    r.hss = 655;  // 0.01 cycle per 5 ms: 2 Hz
    FeedReport(r);
    ZrMeDspMeas* m = aid->GetDspMeas(9);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->m_ulClass, 4u);
    EXPECT_TRUE(m->m_otFlags.IsMember(ZRME_DSP_SS));
    EXPECT_TRUE(m->m_otFlags.IsMember(ZRME_DSP_TMT));
    // The report's SNR at T = 5 ms: 10 log10(SNR / T) - 140 gives the level sent.
    EXPECT_NE(sink.All().find("snr [50.3], SS:-130.0"), std::string::npos);
    EXPECT_NEAR(m->m_fCodeOffsetSec, 0.4 / 5115000.0, 0.05 / 5115000.0);
    EXPECT_NEAR(m->m_dDoppler, (655.0 / 65536.0) * 200.0 / 1575.42e6, 0.05 / 1575.42e6);
    EXPECT_TRUE(Posted(DSP2SO_TRK1ST2));
    // The peak 0.4 delay late: the replica is moved by that much.
    auto c10 = FramesTo(0x21 + kChan, 10);
    ASSERT_EQ(c10.size(), 1u);
    EXPECT_EQ(c10[0].words[0] >> 24, 2u);
    s32 fixed = (s32)(c10[0].words[0] << 8) >> 8;
    EXPECT_NEAR(fixed / 65536.0, -0.4, 0.02);
}

TEST_F(ZrDspTrkTest, AReportsMeasurementKeepsItsLevelAndCountsItsEpochs) {
    MakeTrk(9);
    TrkReport r;
    r.pllBitBlocks = 50;
    r.hsClk = (u32)llround(1.0 / cfg.m_dHsClkPeriod);  // a second after the start
    FeedReport(r);
    ZrMeDspMeas* m = aid->GetDspMeas(9);
    ASSERT_NE(m, nullptr);
    // The report's own level, not a mode-1 index's.
    EXPECT_NEAR(m->m_fSs, -130.0f, 0.5f);
    // A report covers a second of 20-ms blocks: its epoch count and the alignment
    // interval count them.
    EXPECT_EQ(m->m_ulEpochCnt, 1000u);
    EXPECT_NE(sink.All().find("msmtIntvlInMs 1000 "), std::string::npos);
}

// The smoother's carrier range must move with the carrier the channel counted at its
// programmed increment, not with the loops' phase alone, or the smoothed code offset
// drifts by the range rate.
TEST_F(ZrDspTrkTest, TheFilterInputCarriesTheCarrierCyclesTheChannelCounted) {
    struct Case {
        double hz;
    } cases[] = {{500.0}, {-2500.0}, {0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hz);
        ZrDspTrk* t = MakeTrk(9);
        const double base = cfg.m_adCodeClkHz[0];
        const u32 inc = (u32)llround((base - c.hz / cfg.m_dClkFactor) * cfg.m_ulCarrierScale);
        ASSERT_NEAR(t->CarrierIncToFreq(inc), c.hz, 0.01);
        t->m_ulCarrierInc = inc;
        // The counter as the chip latches it: the programmed increment's cycles since power-on.
        auto counter = [&](u32 hs) {
            const double frac = fmod((double)inc * hs / 4294967296.0, 65536.0);
            return ((u32)frac << 16) | ((u32)((frac - floor(frac)) * 256.0) << 8);
        };
        ZrDspTrkRptRec rec = {};
        ZrMeDspFiltIn in;
        TrkReport r;
        r.counter = counter(r.hsClk);
        FeedReport(r);
        t->FillFilterInput(rec, in);
        const double first = in.m_dRefCarrCycles;
        // A second later.
        const u32 counts = (u32)llround(1.0 / cfg.m_dHsClkPeriod);
        r.hsClk += counts;
        r.counter = counter(r.hsClk);
        FeedReport(r);
        EXPECT_NEAR((double)t->m_ulCarrierInc, (double)inc, 1.5) << "increment check";
        t->FillFilterInput(rec, in);
        // Cycles counted less the nominal advance: the channel frequency's, negated.
        EXPECT_NEAR(in.m_dRefCarrCycles - first, -c.hz * counts * cfg.m_dHsClkPeriod, 0.02);
    }
}

TEST_F(ZrDspTrkTest, CodeCorrectionsTakeBackTheTwoBeforeThem) {
    ZrDspTrk* t = MakeTrk(9);
    t->m_fLastCodeCorr = 0.1f;
    t->m_fPrevCodeCorr = 0.05f;
    t->m_otTrkAiding.Clear();
    t->m_otTrkAiding.Set(3, 0.4);
    t->SendAiding();
    auto c10 = FramesTo(0x21 + kChan, 10);
    ASSERT_EQ(c10.size(), 1u);
    s32 fixed = (s32)(c10[0].words[0] << 8) >> 8;
    EXPECT_NEAR(fixed / 65536.0, -0.55, 1.0 / 65536.0);
    EXPECT_FLOAT_EQ(t->m_fLastCodeCorr, -0.55f);
    EXPECT_FLOAT_EQ(t->m_fPrevCodeCorr, 0.1f);
}

TEST_F(ZrDspTrkTest, NinthReportWithoutAMeasurementAndNoAidingEndsTheTrack) {
    ZrDspTrk* t = MakeTrk(9);
    TrkReport r;
    r.flat = true;  // no peak: no code measurement
    for (int i = 0; i < 8; ++i) {
        FeedReport(r);
        ASSERT_TRUE(t->IsIn(&ZrDspTrk::Running)) << i;
    }
    EXPECT_EQ(t->m_usNoMeasCnt, 8u);
    EXPECT_FALSE(Posted(DSP2SO_NOEGYFOUND));
    FeedReport(r);
    EXPECT_TRUE(t->IsIn(&ZrDspTrk::WaitHereToBeKilled));
    EXPECT_TRUE(Posted(DSP2SO_NOEGYFOUND));
    EXPECT_NE(sink.All().find("TrackAidingModeFailed"), std::string::npos);
}

TEST_F(ZrDspTrkTest, ProgramUpdateCarriesTheMultiplierAndTheAccumulation) {
    ZrDspTrk* t = MakeTrk(9);
    struct Case {
        float ms;
        u8 m;
        u32 field;
    } cases[] = {{30.0f, 2, 5033165u}, {25.0f, 4, 4194304u}, {10.0f, 8, 1677721u}};
    for (const Case& c : cases) {
        transport.writes.clear();
        t->SendProgramUpdate(c.ms, c.m);
        auto f = FramesTo(0x21 + kChan, 46);
        ASSERT_EQ(f.size(), 1u);
        EXPECT_EQ(f[0].words[0] >> 27, (u32)c.m - 1);
        EXPECT_EQ(f[0].words[0] & 0x1FFFFFF, c.field) << c.ms;
        EXPECT_EQ((f[0].words[0] >> 26) & 1, 1u);  // second loop-switch bit
        EXPECT_EQ((f[0].words[0] >> 25) & 1, 0u);
    }
}

TEST_F(ZrDspTrkTest, TheChannelPowerIsTheTrackingChannelsPower) {
    ZrDspTrk* t = MakeTrk(9);
    EXPECT_EQ(t->GetChanPowerUw(), cfg.GetTrkChanPowerUw());
}

TEST_F(ZrDspTrkTest, SixFllUnlocksInARowReinitialiseTheFll) {
    MakeTrk(9);
    TrkReport r;
    r.mantissa = 6;  // about -140 dBm
    r.fllLow = 6;    // 6 of 50 blocks weak: more than a tenth
    for (int i = 0; i < 5; ++i) FeedReport(r);
    EXPECT_TRUE(FramesTo(0x21 + kChan, 13).empty());
    FeedReport(r);
    auto c13 = FramesTo(0x21 + kChan, 13);
    ASSERT_EQ(c13.size(), 1u);
    EXPECT_EQ(c13[0].words[0] & 3u, 2u);  // the FLL, not the PLL
    // Right after the re-initialisation the next unlock only brings the count back to 0.
    FeedReport(r);
    EXPECT_EQ(FramesTo(0x21 + kChan, 13).size(), 1u);
}

// Reports around a satellite's cut-off, one a second on one track. The report the cut falls
// in still has a clean peak in its taps, summed while the signal was there, but more than a
// tenth of its blocks were faint at a strength that leaves none: it hands the measurement
// manager no code phase, so no record of it goes into the next set. Weak reports without faint blocks, and
// strong ones with a tenth of them at most, keep theirs.
TEST_F(ZrDspTrkTest, AReportThatLostItsSignalKeepsNoCodePhase) {
    struct Step {
        const char* what;
        u32 mantissa, magShift, lowBlocks;
        bool measured;  // code phase and Doppler kept
        bool lost;      // told as a signal lost during the report
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } runs[] = {
        {"block onset",
         {{"clean", 59, 0, 0, true, false},
          {"clean", 59, 0, 0, true, false},
          {"onset: 34 of 50 blocks faint at -143 dBm", 3, 0, 34, false, true},
          // Far below every threshold: the filter's strength tests refuse it as before.
          {"after: the signal gone", 1, 10, 31, false, false}}},
        {"weak and strong without a loss",
         {{"clean", 59, 0, 0, true, false},
          {"steady at -146 dBm", 96, 6, 0, true, false},
          {"-130 dBm, a tenth of the blocks faint", 59, 0, 5, true, false},
          {"-130 dBm, 6 of 50 blocks faint", 59, 0, 6, false, true},
          {"clean again", 59, 0, 0, true, false}}},
    };
    const u32 second = (u32)llround(1.0 / cfg.m_dHsClkPeriod);
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        MakeTrk(9);
        u32 k = 0;
        for (const Step& st : run.steps) {
            TrkReport r;
            r.hsClk = ++k * second;
            r.mantissa = st.mantissa;
            r.magShift = st.magShift;
            r.pllLow = r.fllLow = st.lowBlocks;
            sink.lines.clear();
            FeedReport(r);
            // The manager keeps a measurement with a code phase and leaves the last one kept
            // otherwise: a report was measured when the one kept carries its time.
            const ZrMeDspMeas* m = aid->GetDspMeas(9);
            ASSERT_NE(m, nullptr) << st.what;
            const bool taken = m->m_ulClass == 4 && fabs(m->m_dTimeSec - (double)k) < 0.01;
            EXPECT_EQ(taken, st.measured) << st.what << ": kept " << m->m_dTimeSec << " s\n" << sink.All();
            if (taken) {
                EXPECT_TRUE(m->m_otFlags.IsMember(ZRME_DSP_PK)) << st.what;
                EXPECT_TRUE(m->m_otFlags.IsMember(ZRME_DSP_DOP)) << st.what;
            }
            EXPECT_EQ(sink.All().find("signal lost during the report") != std::string::npos, st.lost)
                << st.what;
        }
    }
}

TEST_F(ZrDspTrkTest, APeakAtTheEdgeSendsAZeroCorrection) {
    MakeTrk(9);
    TrkReport r;
    r.offset = -3.0f;  // the largest tap is the first
    FeedReport(r);
    auto c10 = FramesTo(0x21 + kChan, 10);
    ASSERT_EQ(c10.size(), 1u);
    EXPECT_EQ(c10[0].words[0] & 0xFFFFFFu, 0u);
}

TEST_F(ZrDspTrkTest, TheFifthWeakSbasReportInARowEndsTheTrack) {
    ZrDspTrk* t = MakeTrk(40);
    TrkReport weak;
    weak.mantissa = 14;  // about -137.1 dBm at T = 2 ms
    weak.pllBitBlocks = 500;
    TrkReport strong = weak;
    strong.mantissa = 60;  // about -130.7 dBm
    for (int i = 0; i < 4; ++i) FeedReport(weak);
    EXPECT_NE(sink.All().find("SS:-137.1"), std::string::npos);
    FeedReport(strong);  // the count starts again
    for (int i = 0; i < 4; ++i) FeedReport(weak);
    EXPECT_TRUE(t->IsIn(&ZrDspTrk::Running));
    FeedReport(weak);
    EXPECT_TRUE(t->IsIn(&ZrDspTrk::WaitHereToBeKilled));
    EXPECT_TRUE(t->m_otFailFlags.m_otFailed.IsMember(ZRDSP_TRK_FF_SBAS_WEAK));
    EXPECT_TRUE(Posted(DSP2SO_NOEGYFOUND));
}

TEST_F(ZrDspTrkTest, ASlaveChannelRunsDataStrippedAndFollowsThePilotWindow) {
    cfg.SetRefClock(26000000);  // NCO tables for the frequency aiding
    cfg.SetChipType(3, false);
    ZrUtlSet96 flags;
    flags.Insert(ZRDSP_TRK_CF_TEST);
    MakeTrk(9, flags, 5);
    auto prog = FramesTo(0x21 + kChan, 12);
    ASSERT_EQ(prog.size(), 1u);
    EXPECT_EQ(prog[0].words[0] >> 28, 0xAu);      // FLL and PLL data-stripped
    EXPECT_EQ((prog[0].words[0] >> 5) & 7u, 2u);  // and the HSS switch
    auto c17 = FramesTo(0x21 + kChan, 17);
    ASSERT_EQ(c17.size(), 1u);
    EXPECT_EQ(c17[0].words[0], 0x310031u);
    FeedReport(TrkReport());
    auto c11 = FramesTo(0x21 + kChan, 11);
    ASSERT_EQ(c11.size(), 2u);  // the start's clear, then the pilot's Doppler
    EXPECT_EQ(c11[1].words[1] & 0xFFu, 0x82u);
    EXPECT_NE(c11[1].words[0], 0u);
    EXPECT_NE(sink.All().find("Slave channel - pilot window manager aiding available"), std::string::npos);
}

// A weak track with six seconds of vectors: the first 20-ms depth its level asks for is 5.
// A receiver that has stood still sums them that deep; one that has moved is held to 4, so
// the 5-ms container is judged instead, at its 2 vectors. The lines name the container.
struct DepthCase {
    const char* name;
    bool staticCapable;
    const char* judged;  // the line of the judged sum
    const char* depth;   // and the depth it was summed over
    bool fellBack;       // the 5-ms container was used
};
class ZrDspTrkDepth : public ZrDspTrkTest, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(ZrDspTrkDepth, AWeakTrackSumsAsDeepAsTheUsersDynamicsAllow) {
    aid->GetUserDynamic().m_bStaticCapable = GetParam().staticCapable ? 1 : 0;
    ASSERT_EQ(aid->IsStaticCapable(), GetParam().staticCapable);
    MakeTrk(9);
    TrkReport r;
    r.mantissa = 4;  // with the shift some -153.7 dBm: ten 20-ms vectors wanted, five the first depth
    r.magShift = 4;
    const u32 second = (u32)llround(1.0 / cfg.m_dHsClkPeriod);
    for (u32 k = 1; k <= 6; ++k) {
        sink.lines.clear();
        r.hsClk = k * second;
        FeedReport(r);
    }
    const std::string log = sink.All();
    EXPECT_NE(log.find("SS:-153."), std::string::npos) << log;
    const size_t at = log.find(GetParam().judged);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find(GetParam().depth, at), std::string::npos) << log;
    EXPECT_EQ(log.find("USED_5MS_CORRVEC") != std::string::npos, GetParam().fellBack) << log;
    EXPECT_EQ(log.find("(5 ms)") != std::string::npos, GetParam().fellBack) << log;
    EXPECT_EQ(log.find("(20 ms)") != std::string::npos, !GetParam().fellBack) << log;
    EXPECT_NE(log.find("MSECVALIDITY PRN09 1"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Dynamics, ZrDspTrkDepth,
    ::testing::Values(
        DepthCase{
            "moved", false,
            "SVID09 (5 ms) TS: 5, etPeakFitValidity=1, etMpInd=1, fFitIdx=3.00, fErrLS=0.000002, depth=2,",
            " depth=2,", true},
        DepthCase{"still", true,
                  "SVID09 (20 ms) TS: 5, etPeakFitValidity=1, etMpInd=1, fFitIdx=3.00, fErrLS=", " depth=5,",
                  false}),
    [](const ::testing::TestParamInfo<DepthCase>& i) { return std::string(i.param.name); });

}  // namespace

// An aiding frequency from a wild report must give a defined word: the step saturates at the
// int range (NaN gives no step) and the word wraps as the register does.
TEST_F(ZrDspTrkTest, AnExtremeAidingFrequencyGivesASaturatedNcoWord) {
    cfg.m_dL1Nco = 1575420000.0 * 256.0;
    cfg.m_lCarrierNco4ZeroDoppler = 0x10000000;
    ZrDspTrk* t = MakeTrk(9);
    const s64 centre = cfg.m_lCarrierNco4ZeroDoppler;
    const double scale = cfg.m_dL1Nco;
    struct Case {
        double doppler;
        s64 step;
    } cases[] = {
        {0.0, 0},
        {1.0 / scale, 1},
        {-1.0 / scale, -1},
        {1e30, 2147483647},
        {-1e30, -2147483647LL - 1},
        {INFINITY, 2147483647},
        {-INFINITY, -2147483647LL - 1},
        {NAN, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(t->DopplerToNcoWord(c.doppler), (u32)(centre - c.step)) << c.doppler;
}
