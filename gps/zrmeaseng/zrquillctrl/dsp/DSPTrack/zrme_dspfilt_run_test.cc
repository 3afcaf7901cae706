// The DSP filter's per-report run against a frozen copy of the routine as it stood before it
// was divided into its steps (zrme_dspfilt_frozen.h): on the same filter state and input
// both must leave the same filter state, measurement, output, fail flags and log lines, bit
// for bit. The inputs are random filter states with random reports, runs of reports as a
// track hands them over (the least-squares tracker, smoother and multipath detector carried
// from report to report), and the fuzz corpora read as report fields.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "zrdsp_frozen_compare.h"
#include "zrme_dspfilt.h"
#include "zrme_dspfilt_frozen.h"

namespace {

using namespace zrdsp_frozen;

// The filter with what its owner would answer set by the test.
struct RunFilt : ZrMeDspFiltFrozen {
    RunFilt(u8 sv) : ZrMeDspFiltFrozen(nullptr, nullptr, sv, 3) {}
    bool OwnerIsFirstFix() override { return firstFix; }
    float Threshold(u32 i) override { return thr[i & 1]; }
    bool firstFix = false;
    float thr[2] = {-148.0f, -148.0f};
};

// Log texts that show a step of the run was taken.
const char* const kMarks[] = {"TrkFrq",
                              "HssBlkTrkOut",
                              "CodeCarrTrkReset",
                              "MultipathResetHss",
                              "MultipathDet(",
                              "RmseInflate=T",
                              "HSS DSPFilt Doppler OK",
                              "LSS DSPFilt Doppler OK",
                              "LSS DSPFilt Doppler INVALID",
                              "Peak Offset INVALID (sigstr too low",
                              "Peak Offset INVALID (sigstr OK",
                              "Peak Offset Valid, T",
                              "Peak Offset Valid, F",
                              "LSS DSPFilt, Peak Offset Valid",
                              "LSS DSPFilt, Peak Offset INVALID",
                              "HssTrkOutCodeCarr",
                              "HssTrkOutCodeOnly"};
const u32 kMarkCount = sizeof kMarks / sizeof kMarks[0];

// What one run left behind, each part digested on its own so a difference names its part.
enum { kFilter, kMeas, kOut, kLines, kPartCount };
using StepDigest = Digest<kPartCount>;
struct RunTrace {
    static constexpr const char* kParts[kPartCount] = {"filter state", "measurement", "output", "log lines"};
    std::vector<StepDigest> steps;
    u64 marks[kMarkCount] = {};
    u64 endAiding = 0, progUpdates = 0, lssGood = 0, codeErr = 0;
};

// One filter at one address with the log, the fail flags and the records it writes into.
struct FiltWorld {
    explicit FiltWorld(u8 sv) : log(&sink) {
        memset(filtStorage, 0x5A, sizeof filtStorage);
        f = new (filtStorage) RunFilt(sv);
        f->SetParams(true, 5, 30, 1000, 5115000, 0);
        f->Init(1e-6, sv, 3);
        zrdsp_set_pair_clear(failFlags);
    }
    ~FiltWorld() { f->~RunFilt(); }
    void Begin(RunTrace&) {}
    // One run on a measurement and output built in cleared storage.
    void Run(const ZrMeDspMeas& m0, const ZrMeDspFiltIn& in, bool wipe, RunTrace& t) {
        memset(measStorage, 0, sizeof measStorage);
        memset(outStorage, 0, sizeof outStorage);
        ZrMeDspMeas* m = new (measStorage) ZrMeDspMeas(m0.m_ucSvId);
        m->m_dDoppler = m0.m_dDoppler;
        m->m_dDopplerUnc = m0.m_dDopplerUnc;
        m->m_fCodeOffsetSec = m0.m_fCodeOffsetSec;
        m->m_fCarrPhaseUncM = m0.m_fCarrPhaseUncM;
        m->m_ucQuality = m0.m_ucQuality;
        m->m_otFlags.Assign(m0.m_otFlags);
        ZrMeDspFiltOut* out = new (outStorage) ZrMeDspFiltOut();
        out->m_pFailFlags = useFailFlags ? &failFlags : nullptr;
        ZrMeDspMeas& back = f->Run(*m, in, *out, wipe);
        StepDigest d{};
        d[kFilter] = Fnv(kFnvSeed, filtStorage, sizeof filtStorage);
        d[kMeas] = Fnv(Fnv(kFnvSeed, measStorage, sizeof measStorage), &back, sizeof &back);
        d[kOut] = Fnv(Fnv(kFnvSeed, outStorage, sizeof outStorage), &failFlags, sizeof failFlags);
        d[kLines] = DigestLines(sink, line, kMarks, t.marks);
        t.endAiding += out->m_otFlags.IsMember(ZRME_DFO_END_AIDING);
        t.progUpdates += out->m_otFlags.IsMember(ZRME_DFO_PROG_UPDATE);
        t.lssGood += out->m_bLssPeakFitGood;
        t.codeErr += out->m_otFlags.IsMember(ZRME_DFO_CODE_ERR);
        t.steps.push_back(d);
        out->~ZrMeDspFiltOut();
        m->~ZrMeDspMeas();
    }

    ZrTestSink sink;
    ZrTestLog log;
    RunFilt* f = nullptr;
    alignas(RunFilt) u8 filtStorage[sizeof(RunFilt)];
    alignas(ZrMeDspMeas) u8 measStorage[sizeof(ZrMeDspMeas)];
    alignas(ZrMeDspFiltOut) u8 outStorage[sizeof(ZrMeDspFiltOut)];
    ZrDspSetPair failFlags;
    bool useFailFlags = true;
    size_t line = 0;
};

alignas(FiltWorld) u8 g_worldStorage[sizeof(FiltWorld)];

template <class Body>
RunTrace InWorld(bool frozen, u8 sv, Body body) {
    return zrdsp_frozen::InWorld<ZrMeDspFiltFrozen, FiltWorld, RunTrace>(g_worldStorage, frozen, body, sv);
}

const u8 kSvs[] = {3, 12, 27, 32, 40, 52, 59, 65};

// A report's measurement and filter input as the tracking object builds them, drawn at
// random around `ss`; `lss` picks the mode.
struct Report {
    ZrMeDspMeas m{5};
    ZrMeDspFiltIn in;
    bool wipe = false;
};

Report RandomReport(std::mt19937& r, u8 sv, double t, double ss, bool lss) {
    const Draw g{r};
    Report x;
    x.m = ZrMeDspMeas(sv);
    x.m.m_dDoppler = g.F(-4e-6, 4e-6);
    x.m.m_dDopplerUnc = g.F(1e-10, 1e-8);
    x.m.m_fCodeOffsetSec = (float)g.F(-2e-7, 2e-7);
    x.m.m_fCarrPhaseUncM = (float)g.F(0.0, 0.1);
    x.m.m_ucQuality = (u8)g.U(0, 3);
    for (u32 fl : {ZRME_DSP_SS, ZRME_DSP_PK, ZRME_DSP_DOP})
        if (g.P(0.7)) x.m.m_otFlags.Insert(fl);
    ZrMeDspFiltIn& in = x.in;
    if (lss) in.m_otFlags.Insert(ZRME_DFI_LSS);
    if (g.P(0.7)) in.m_otFlags.Insert(ZRME_DFI_PEAK_FIT);
    if (g.P(0.7)) in.m_otFlags.Insert(ZRME_DFI_WINDOW);
    in.m_otWin.m_dDopplerRate = g.P(0.5) ? 0.0 : g.F(-1e-9, 1e-9);
    in.m_otWin.m_fSs = (float)(ss + g.F(-6.0, 6.0));
    in.m_otWin.m_dDopplerUnc = g.F(1e-9, 2e-8);
    in.m_otWin.m_dDoppler = g.F(-4e-6, 4e-6);
    in.m_bHalfLong = g.P(0.5);
    in.m_fSnr = g.P(0.03) ? 0.0f : (float)pow(10.0, (ss + 140.0 + 10.0 * log10(5.0)) / 10.0);
    in.m_fAmp = sqrtf(in.m_fSnr);
    in.m_fChanFreqHz = (float)g.F(-6000.0, 6000.0);
    in.m_fHssFreqHz = (float)g.F(-10.0, 10.0);
    in.m_ulPrompt = g.P(0.1) ? (u32)r() : g.U(0, 400000);
    static const u8 kCoh[] = {2, 4, 8, 8, 1, 0};
    in.m_ucCoh = kCoh[g.U(0, 5)];
    in.m_bDataWipe = g.P(0.5);
    in.m_lLowMinusHigh = g.P(0.1) ? (s32)r() : (s32)g.U(0, 60000) - 30000;
    in.m_lLateMinusEarly = g.P(0.1) ? (s32)r() : (s32)g.U(0, 60000) - 30000;
    in.m_dTime = t;
    in.m_bReacqNotLimited = g.P(0.5);
    in.m_dRefCarrCycles = g.F(-1e5, 1e5);
    in.m_dCarrAcc = in.m_dRefCarrCycles - g.F(-50.0, 50.0);
    in.m_bPllLock = g.P(0.8);
    in.m_fSqCvModErr = (float)(g.P(0.5) ? g.F(0.0, 0.2) : g.F(0.0, 1.0));
    x.wipe = g.P(0.3);
    return x;
}

// The filter's own fields, drawn at random within what it can hold.
void Scramble(std::mt19937& r, RunFilt& f) {
    const Draw g{r};
    f.firstFix = g.P(0.5);
    static const float kThr[] = {-148.0f, -145.0f, -150.0f, -140.0f};
    f.thr[0] = kThr[g.U(0, 3)];
    f.thr[1] = kThr[g.U(0, 3)];
    f.m_bStarted = g.P(0.15);
    f.m_bCcResetPending = g.P(0.4);
    f.m_ulLastFrac = g.P(0.5) ? f.m_ulLastFrac : (u32)r();
    f.m_ucCohMs = (u8)(g.P(0.7) ? 5 : g.U(1, 20));
    f.m_ulCodeUnitsPerSec = g.P(0.5) ? 5115000 : 2046000;
    f.m_dAccRng += g.F(-1000.0, 1000.0);
    f.m_dCarrRngRef += g.F(-10.0, 10.0);
    f.m_fLastRngRate = (float)g.F(-900.0, 900.0);
    if (g.P(0.2)) f.m_otDetMultpth.Reset();
}

// Random filter states, each followed by one random report.
RunTrace RandomStates(bool frozen, u32 seed, u32 reports, u32 perturbAt = 0xFFFFFFFF) {
    const u8 sv = kSvs[seed % sizeof kSvs];
    return InWorld(frozen, sv, [&](FiltWorld& w, RunTrace& t) {
        std::mt19937 r(seed * 7919u + 17u);
        w.useFailFlags = seed % 3 != 0;
        for (u32 k = 0; k < reports; ++k) {
            Scramble(r, *w.f);
            if (k == perturbAt) w.f->m_fLastRngRate += 1.0f;
            const double ss = std::uniform_real_distribution<double>(-168.0, -120.0)(r);
            Report x = RandomReport(r, sv, 100.0 + k + (r() % 1000) * 1e-3, ss, r() % 5 < 2);
            w.Run(x.m, x.in, x.wipe, t);
        }
    });
}

// Runs of reports of one track, with its strength drifting and the mode changing now and
// then as the tracking object switches between its loops and the least-squares tracker.
RunTrace TrackRun(bool frozen, u32 seed, u32 reports) {
    const u8 sv = kSvs[seed % sizeof kSvs];
    return InWorld(frozen, sv, [&](FiltWorld& w, RunTrace& t) {
        std::mt19937 r(seed * 104729u + 5u);
        w.f->firstFix = (seed & 1) != 0;
        double ss = -125.0 - (double)(r() % 40);
        bool lss = (seed & 2) != 0;
        for (u32 k = 0; k < reports; ++k) {
            ss += std::uniform_real_distribution<double>(-1.5, 1.5)(r);
            ss = std::min(-118.0, std::max(-170.0, ss));
            if (r() % 25 == 0) lss = !lss;
            Report x = RandomReport(r, sv, 100.0 + k, ss, lss);
            if (lss) {
                x.in.m_ucCoh = (r() % 4) ? 2 : 4;
                x.in.m_otFlags.Insert(ZRME_DFI_WINDOW);
            }
            w.Run(x.m, x.in, x.wipe, t);
        }
    });
}

// A byte stream read as report fields, eight bytes a report.
RunTrace Stream(bool frozen, const std::vector<u8>& data) {
    if (data.size() < 2) return RunTrace();
    const u8 sv = kSvs[data[0] % sizeof kSvs];
    return InWorld(frozen, sv, [&](FiltWorld& w, RunTrace& t) {
        std::mt19937 r(data[1]);
        w.f->firstFix = (data[0] & 8) != 0;
        for (size_t i = 2, k = 0; i + 8 <= data.size(); i += 8, ++k) {
            const u8* b = &data[i];
            const double ss = -170.0 + 55.0 * b[0] / 255.0;
            Report x = RandomReport(r, sv, 100.0 + k + b[1] / 256.0, ss, (b[2] & 3) == 0);
            x.in.m_ucCoh = (u8)(b[3] & 15);
            x.in.m_ulPrompt = (u32)b[4] << (b[5] & 31);
            x.in.m_lLateMinusEarly = (s32)((u32)b[6] << 24 | (u32)b[7] << 8);
            if (b[5] & 0x80) x.in.m_otFlags.Remove(ZRME_DFI_PEAK_FIT);
            w.Run(x.m, x.in, x.wipe, t);
        }
    });
}

struct Coverage : zrdsp_frozen::Coverage {
    void Add(const RunTrace& t) {
        AddMarks(kMarks, t.marks);
        seen["end of aiding"] += t.endAiding;
        seen["program updates"] += t.progUpdates;
        seen["least-squares fit good"] += t.lssGood;
        seen["code errors"] += t.codeErr;
        seen["steps"] += t.steps.size();
    }
};

// Runs of random filter states, in blocks of seeds that run side by side. The environment's
// ZRME_DSPFILT_FROZEN_RUNS (runs per block, 40 by default) widens the check for a long run.
class ZrMeDspFiltFrozenSeeds : public ::testing::TestWithParam<u32> {};

TEST_P(ZrMeDspFiltFrozenSeeds, RandomFilterStatesGiveTheFrozenRoutinesResults) {
    const u32 runs = RunsFromEnv("ZRME_DSPFILT_FROZEN_RUNS", 40), reports = 200;
    Coverage cov;
    ASSERT_EQ(CompareSeedBlock(GetParam(), runs, cov,
                               [&](bool frozen, u32 seed) { return RandomStates(frozen, seed, reports); }),
              "");
    cov.Print();
    for (const char* m : kMarks) EXPECT_GT(cov.seen[m], 0u) << m;
    for (const char* s : {"end of aiding", "program updates", "least-squares fit good", "code errors"})
        EXPECT_GT(cov.seen[s], 0u) << s;
    EXPECT_EQ(cov.seen["steps"], (u64)runs * reports);
}

INSTANTIATE_TEST_SUITE_P(Blocks, ZrMeDspFiltFrozenSeeds, ::testing::Values(1u, 2u, 3u, 4u));

TEST(ZrMeDspFiltFrozen, TrackRunsAndTheCorporaGiveTheFrozenRoutinesResults) {
    Coverage cov;
    const std::vector<std::vector<u8>> inputs =
        CorpusInputs({TRK_CORPUS_DIR, TRK_REPORT_CORPUS_DIR, PM_CORPUS_DIR});
    ASSERT_GE(inputs.size(), 5u);
    ASSERT_EQ(CompareRuns("input", 0, (u32)inputs.size(), cov,
                          [&](bool frozen, u32 i) { return Stream(frozen, inputs[i]); }),
              "");
    ASSERT_EQ(
        CompareRuns("seed", 1, 41, cov, [](bool frozen, u32 seed) { return TrackRun(frozen, seed, 300); }),
        "");
    cov.Print();
    EXPECT_GT(cov.seen["LSS DSPFilt, Peak Offset Valid"], 0u);
    EXPECT_GT(cov.seen["HssTrkOutCodeCarr"], 0u);
    EXPECT_GT(cov.seen["MultipathDet("], 0u);
    EXPECT_GT(cov.seen["end of aiding"], 0u);
}

// The comparison itself sees a one-count difference in one field before one report, and
// names the report.
TEST(ZrMeDspFiltFrozen, TheComparisonSeesOneFieldChangedBeforeOneReport) {
    ExpectOneChangeSeen([](bool frozen, u32 changeAt) { return RandomStates(frozen, 5, 40, changeAt); }, 23,
                        23);
}

}  // namespace
