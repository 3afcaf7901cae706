// The tracking object's per-report processing against a frozen copy of the routine as it
// stood before it was divided into its steps (zrdsp_trk_frozen.h): on the same object state,
// reports and world both must give the same object state, commands, log lines, binary-log
// records, events and aid-filter state, bit for bit. The inputs are random object states
// with chip-shaped and random reports, the fuzz corpora and random report streams through
// the running state.
#include <math.h>
#include <string.h>

#include <new>
#include <random>
#include <string>
#include <vector>

#include "zrdsp_frozen_compare.h"
#include "zrdsp_trk.h"
#include "zrdsp_trk_frozen.h"
#include "zrme_windmgr_fixture.h"

namespace {

using FrozenTrk = ZrDspTrkFrozen;
using namespace zrdsp_frozen;

// ---- The harness. ----

// Log texts that show a step of the processing was taken.
const char* const kMarks[] = {"possible communication error",
                              "m3delays",
                              "refused",
                              "short report",
                              "VG Chan",
                              "IGNORED",
                              "PEAK_FIT_INVALID_SKEWED_COR_VEC",
                              "Use EL PkDetect",
                              "FactoryTestFreePass1",
                              "PkFitBadHss",
                              "TrackAidingModeRecovered due to good HSS",
                              "killing track because m_ucWaasLowCnt",
                              "WAASDATA",
                              "PEAK_FIT_OK_BY_LSS",
                              "ResetLSS",
                              "USED_5MS_CORRVEC",
                              "MSECVALIDITY",
                              "Multi-Sec corvec used to reject",
                              "PeakFitOverridden",
                              "going to aided mode",
                              "aiding not good enough",
                              "No track Measurements",
                              "Too many consectutive missing",
                              "Invalidating SBAS measurement",
                              "FeedGlnsWipeoff",
                              "TrackAidingModeInitialize",
                              "Forcing Acquisition range"};
const u32 kMarkCount = sizeof kMarks / sizeof kMarks[0];

// What one report left behind, each part digested on its own so a difference names its part.
enum { kObject, kAid, kLines, kFrames, kEvents, kPartCount };
struct RunTrace : ChipTrace<kPartCount, kMarkCount> {
    static constexpr const char* kParts[kPartCount] = {"object state", "aid filter", "log lines", "commands",
                                                       "events"};
};
using StepDigest = Digest<kPartCount>;

// A tracking report as the chip lays it out: channel time, W1-W4, the bit words, both tap
// vectors and the least-squares words.
struct ChipReport {
    u32 hsClk = 1000, counter = 0, delayField = 3, mantissa = 59, magShift = 0;
    s16 hss = 0;
    u32 pllLow = 0, fllLow = 0;
    bool lss = false, halfLong = true, loopWords = false;
    u32 kinds = 0;  // W2 b28-31
    float peak = 30000.0f, offset = 0.0f;
    bool flat = false;
    u32 bitWords = 2, lssCount = 1;

    static u32 Float16(float v) {
        u32 m = (u32)(v / 32.0f);
        if (m > 0x7FF) m = 0x7FF;
        return (m << 5) | 16u;
    }
    std::vector<u32> Words(std::mt19937& r) const {
        std::vector<u32> w(5, 0);
        w[0] = hsClk;
        w[1] = counter;
        w[2] = (halfLong ? 1u << 27 : 0) | (kinds << 28) | (loopWords ? 1u << 23 : 0) | (delayField << 21) |
               (magShift << 16) | (u16)hss;
        w[3] = (fllLow << 24) | (lss ? 1u << 23 : 0) | (pllLow << 16) | (mantissa << 8) | (r() & 0xFF);
        w[4] = (u32)r();
        for (u32 k = 0; k < 4; ++k)
            if (kinds & (1u << k))
                for (u32 i = 0; i < bitWords; ++i) w.push_back((u32)r());
        const u32 taps = 2 * delayField + 1;
        std::vector<u32> t(taps);
        for (u32 vec = 0; vec < 2; ++vec) {
            for (u32 i = 0; i < taps; ++i) {
                float v = flat ? peak : peak * (1.0f - fabsf((float)i - (float)delayField - offset) / 5.0f);
                t[i] = Float16(v < 32.0f ? 32.0f : v * (1.0f + 0.02f * (float)(r() % 11) - 0.1f));
            }
            for (u32 k = 0; k < (taps + 1) / 2; ++k)
                w.push_back(t[2 * k] | (2 * k + 1 < taps ? t[2 * k + 1] << 16 : 0));
        }
        if (lss) {
            w.push_back((u32)r() % 400000);
            w.push_back(((u32)r() & ~0x1Fu) | lssCount);
            w.push_back((u32)r());
        }
        return w;
    }
};

// One world of the object: the fixture's chip link, aid filter, search object and manager,
// with the object under test built in place, always at the same address.
struct TrkWorld : ChipWorld {
    TrkWorld(u8 sv, const ZrUtlSet96& creator, bool aided, u8 msOffset, bool testSignal = false) {
        cfg.m_lIDP = 1;
        cfg.SetRefClock(26000000);  // NCO tables for the frequency aiding
        cfg.SetChipType(3, false);
        cfg.m_bGlonassCapable = 1;
        SetChannelMeas(sv, kChan, -130.0f);
        if (testSignal) aid->SetTestSignal({1, (s8)sv, 0x1234});  // latched by the aiding below
        if (aided) {
            // A known oscillator, so that the aiding is good enough to take the track's side.
            ZrMeClkModel osc;
            osc.m_ulLms = 1000;
            osc.m_otFlags.Insert(ZRME_CLK_OSC);
            osc.m_dOscOff = 0.0;
            osc.m_dOscUnc = 1e-8;
            aid->SetClkModFromReset(osc);
            ZrSatAidSet set = EmptyAidSet(1000, 345601.0, 1e-7);
            AidEntry(set, 0, sv, 0.0712, 2e-7, -1.7e-6, 1e-8);
            aid->SetSatAiding(set);
        }
        memset(trkStorage, 0x5A, sizeof trkStorage);
        trk = new (trkStorage) FrozenTrk(sv, kChan, 0, &evt, &so, aid, &link, creator, 0, msOffset, false);
        pump.Run();
    }
    ~TrkWorld() override {
        trk->~FrozenTrk();
        pump.Run();
    }
    void Begin(RunTrace& t) { Step(t, true); }
    StepDigest Step(RunTrace& t, bool hashAid) {
        pump.Run();
        StepDigest d{};
        d[kObject] = Fnv(kFnvSeed, trkStorage, sizeof trkStorage);
        d[kAid] = DigestAid(hashAid);
        DigestSince(t, kMarks, d[kLines], d[kFrames], d[kEvents]);
        t.steps.push_back(d);
        return d;
    }
    void Attach(const std::vector<u32>& words, u8 field) {
        payload = words;
        rtr.GetRspPacket().Attach(ZRDSP_KEY_TRK_REPORT, (u16)payload.size(), field, payload.data());
    }
    void Dispatch(const std::vector<u32>& words) { ChipWorld::Dispatch(kChan, ZRDSP_KEY_TRK_REPORT, words); }

    // The fields the processing reads, drawn at random within what the object can hold.
    void Scramble(std::mt19937& r) {
        const Draw g{r};
        ZrDspTrk& d = *trk;
        d.m_bRestart = 0;
        d.m_bWaitToDie = 0;
        d.m_bAidRenewed = g.P(0.15);
        d.m_fHsDf = (float)g.F(-1.0, 1.0);
        d.m_bAidedMode = g.P(0.3);
        d.m_usAidedBlocks = (u16)g.U(0, 35);
        d.m_usNoMeasCnt = (u16)(g.P(0.5) ? g.U(0, 10) : g.U(50, 62));
        d.m_ucWaasLowCnt = (u8)g.U(0, 5);
        d.m_bWipeoff = g.P(0.3);
        d.m_ucWipeoffLevel = (u8)g.U(0, 255);
        d.m_bFineCodeRes = g.P(0.5);
        d.m_ucM3Dlys = (u8)(g.P(0.8) ? 7 : g.U(0, 9));
        d.m_bForcePeAiding = g.P(0.5);
        d.m_bWinFlag1 = g.P(0.5);
        d.m_bWinFlag3 = g.P(0.5);
        d.m_ulEpCnt = g.P(0.5) ? d.m_ulEpCnt + 1000 : g.U(4990, 5010);
        d.m_ulSysCnt = (u32)r();
        d.m_otLock.m_cFllUnlockCnt = (s8)((s32)g.U(0, 7) - 1);
        d.m_otLock.m_cPllUnlockCnt = (s8)((s32)g.U(0, 5) - 1);
        d.m_otAidUnc.m_bGood = g.P(0.5);
        d.m_otAidUnc.m_fCodeErrDelays = (float)g.F(-12.0, 12.0);
        d.m_otAidUnc.m_dDoppler = g.F(-3e-6, 3e-6);
        ZrMeAcqWindow& w = d.m_otAidUnc.m_otWin;
        w.m_dTrigTimeSec = g.P(0.5) ? -d.m_dTimeStampSecs + g.F(-5e-6, 5e-6) : g.F(-1.0, 1.0);
        w.m_dCodeUncSec = g.P(0.6) ? g.F(0.0, 1e-6) : g.F(1e-6, 1e-4);
        w.m_dDopplerUnc = g.P(0.6) ? g.F(0.0, 1e-7) : g.F(1e-7, 1e-6);
        w.m_dDoppler = g.F(-3e-6, 3e-6);
        if (g.P(0.3)) d.m_ulCarrierInc += g.U(0, 20000) - 10000;
        d.m_dTimeStampSecs += g.P(0.9) ? 1.0 : g.F(-5.0, 5.0);
        d.m_dCodePhaseAcc += g.F(-1000.0, 1000.0);
        d.m_usLssCnt = (u16)(g.P(0.8) ? g.U(0, 10) : g.U(175, 185));
        so.m_bFirstFix = g.P(0.5);
        so.m_abReacqLimit[0] = g.P(0.3);
        cfg.m_bRadioRegs = g.P(0.5);
        cfg.m_lIDP = g.P(0.5) ? 1 : -1;
    }
    // A report shaped as the chip sends it, with its fields drawn at random, or (one in five)
    // words of any value.
    std::vector<u32> RandomReport(std::mt19937& r) {
        const Draw g{r};
        std::vector<u32> w;
        if (g.P(0.2)) {
            w.resize(g.U(1, 47));
            for (u32& x : w) x = (u32)r();
        } else {
            ChipReport c;
            c.hsClk = ++hsClk * 1000 + g.U(0, 999);
            c.counter = (u32)r();
            c.delayField = g.P(0.9) ? 3 : g.U(0, 3);
            c.mantissa = g.U(0, 255);
            c.magShift = g.P(0.6) ? g.U(0, 3) : g.U(0, 31);
            c.hss = (s16)(g.P(0.7) ? (s32)g.U(0, 4000) - 2000 : (s32)g.U(0, 65535) - 32768);
            c.pllLow = g.U(0, 127);
            c.fllLow = g.U(0, 127);
            c.lss = g.P(0.35) && !trk->m_bIsSbas;
            c.halfLong = g.P(0.7);
            c.loopWords = g.P(0.4);
            c.kinds = g.P(0.5) ? g.U(0, 15) : 0;
            c.peak = (float)g.U(100, 65000);
            c.offset = (float)((s32)g.U(0, 60) - 30) / 10.0f;
            c.flat = g.P(0.1);
            c.bitWords = trk->BlocksPerReport() > 0 ? (trk->BlocksPerReport() + 31u) / 32u : 1;
            c.lssCount = g.P(0.5) ? 1 : 3;
            w = c.Words(r);
            if (g.P(0.05)) w.resize(g.U(1, (u32)w.size()));
        }
        Fix(w, g.P(0.2));
        return w;
    }
    // Reports the reader refuses by assertion, as the fuzz target keeps them out: a 500-block
    // SBAS program asks for no magnitude words, and a least-squares report sums 2 or 4 intervals.
    void Fix(std::vector<u32>& w, bool keepMags = false) const {
        if (trk->m_bIsSbas && w.size() > 2 && !keepMags) w[2] &= ~0xA0000000u;
        if (w.size() > 4 && ((w[3] >> 23) & 1)) w[4] = (w[4] & ~0x1Fu) | ((w[4] & 1) ? 3u : 1u);
    }

    FrozenTrk* trk = nullptr;
    alignas(FrozenTrk) u8 trkStorage[sizeof(FrozenTrk)];
    u32 hsClk = 0;
    static const u8 kChan = 3;
};

alignas(TrkWorld) u8 g_worldStorage[sizeof(TrkWorld)];

// Runs `body` on a fresh world at the one address, the frozen or the divided routine.
template <class Body>
RunTrace InWorld(bool frozen, u8 sv, const ZrUtlSet96& creator, bool aided, u8 msOffset, Body body,
                 bool testSignal = false) {
    return zrdsp_frozen::InWorld<FrozenTrk, TrkWorld, RunTrace>(g_worldStorage, frozen, body, sv, creator,
                                                                aided, msOffset, testSignal);
}

// GPS, SBAS and GLONASS satellites.
const u8 kSvs[] = {3, 12, 27, 32, 40, 44, 52, 59, 61, 65};

ZrUtlSet96 RandomCreator(std::mt19937& r) {
    ZrUtlSet96 s;
    for (u32 f : {ZRDSP_TRK_CF_WIPEOFF, ZRDSP_TRK_CF_HIGH, ZRDSP_TRK_CF_TEST, ZRDSP_TRK_CF_FORCE_WIN})
        if (r() % (f == ZRDSP_TRK_CF_TEST ? 6 : 2) == 0) s.Insert(f);
    return s;
}

// Random object states, each followed by one report handed straight to the report handling.
RunTrace RandomReports(bool frozen, u32 seed, u32 reports, u32 perturbAt = 0xFFFFFFFF) {
    std::mt19937 pick(seed);
    const u8 sv = kSvs[seed % (sizeof kSvs)];  // each satellite in every ten runs
    const ZrUtlSet96 creator = RandomCreator(pick);
    const u8 msOffset = (u8)(pick() % 20);
    return InWorld(
        frozen, sv, creator, (seed & 1) == 0, msOffset,
        [&](TrkWorld& w, RunTrace& t) {
            std::mt19937 r(seed * 7919u + 17u);
            for (u32 k = 0; k < reports; ++k) {
                w.Scramble(r);
                if (k == perturbAt) ++w.trk->m_ucWipeoffLevel;
                w.Attach(w.RandomReport(r), r() % 16 ? TrkWorld::kChan + 1 : 0);
                w.trk->ProcessTrackReport(w.rtr.GetRspPacket());
                w.Step(t, (k & 15) == 15);
            }
        },
        seed % 5 == 2);
}

// Reports of one satellite through the running state, the object's own state carried from
// report to report, as the chip would send them.
RunTrace TrackedReports(bool frozen, u32 seed, u32 reports) {
    std::mt19937 pick(seed);
    const u8 sv = kSvs[pick() % (sizeof kSvs)];
    const ZrUtlSet96 creator = RandomCreator(pick);
    return InWorld(frozen, sv, creator, (seed & 1) == 0, 0, [&](TrkWorld& w, RunTrace& t) {
        std::mt19937 r(seed * 104729u + 5u);
        w.so.m_bFirstFix = (seed & 2) != 0;
        for (u32 k = 0; k < reports; ++k) {
            w.Dispatch(w.RandomReport(r));
            w.Step(t, (k & 7) == 7);
        }
        w.Step(t, true);
    });
}

// A byte stream read as the fuzz target reads it: length and words per report, through the
// running state as the router hands them on.
RunTrace Stream(bool frozen, const std::vector<u8>& data) {
    static const u8 kStreamSvs[4] = {9, 23, 40, 55};
    if (data.size() < 2) return RunTrace();
    const u8 sv = kStreamSvs[data[0] & 3];
    return InWorld(frozen, sv, ZrUtlSet96(), false, data[1], [&](TrkWorld& w, RunTrace& t) {
        w.cfg.m_lIDP = (data[0] & 4) ? -1 : 1;
        size_t i = 2;
        std::vector<u32> words;
        while (i + 1 <= data.size()) {
            u32 n = data[i] % 48;
            ++i;
            ReadWords(data, i, n, words);
            w.Fix(words);
            if (words.empty()) continue;
            w.Dispatch(words);
            w.Step(t, false);
        }
        w.Step(t, true);
    });
}

class ZrDspTrkFrozenTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { LearnAidFilter(); }
};

// Counts of what the divided routine did over a set of runs: every step of the processing
// has to have been taken for the agreement to mean anything.
struct Coverage : zrdsp_frozen::Coverage {
    void Add(const RunTrace& t) {
        AddChip(t, kMarks);
        for (u32 id = 0; id < 256; ++id)
            if (t.commands[id]) seen["command " + std::to_string(id)] += t.commands[id];
    }
};

// Runs of random object states, in blocks of seeds that run side by side. The environment's
// ZRDSP_TRK_FROZEN_RUNS (runs per block, 20 by default) widens the check for a long run.
class ZrDspTrkFrozenSeeds : public ZrDspTrkFrozenTest, public ::testing::WithParamInterface<u32> {};

TEST_P(ZrDspTrkFrozenSeeds, RandomObjectStatesGiveTheFrozenRoutinesResults) {
    ASSERT_NE(g_aidStorage, nullptr);
    const u32 runs = RunsFromEnv("ZRDSP_TRK_FROZEN_RUNS", 20), reports = 150;
    Coverage cov;
    ASSERT_EQ(CompareSeedBlock(GetParam(), runs, cov,
                               [&](bool frozen, u32 seed) { return RandomReports(frozen, seed, reports); }),
              "");
    cov.Print();
    // The least-squares tracker's own fit, and the override of a least-squares code phase,
    // need a run of least-squares reports: the streams below see them.
    for (const char* m : kMarks)
        if (strcmp(m, "PEAK_FIT_OK_BY_LSS") != 0 && strcmp(m, "PeakFitOverridden") != 0) {
            EXPECT_GT(cov.seen[m], 0u) << m;
        }
    for (u32 id : {10u, 11u, 13u, 46u}) EXPECT_GT(cov.seen["command " + std::to_string(id)], 0u) << id;
    EXPECT_EQ(cov.seen["steps"], (u64)runs * (reports + 1));
}

INSTANTIATE_TEST_SUITE_P(Blocks, ZrDspTrkFrozenSeeds, ::testing::Values(1u, 2u, 3u, 4u));

TEST_F(ZrDspTrkFrozenTest, RecordedAndRandomStreamsGiveTheFrozenRoutinesResults) {
    Coverage cov;
    std::vector<std::vector<u8>> inputs = CorpusInputs({TRK_CORPUS_DIR, TRK_REPORT_CORPUS_DIR});
    ASSERT_GE(inputs.size(), 5u);
    AddRandomStreams(inputs, 100);
    ASSERT_EQ(CompareRuns("input", 0, (u32)inputs.size(), cov,
                          [&](bool frozen, u32 i) { return Stream(frozen, inputs[i]); }),
              "");
    ASSERT_EQ(CompareRuns("seed", 1, 61, cov,
                          [](bool frozen, u32 seed) { return TrackedReports(frozen, seed, 60); }),
              "");
    cov.Print();
    EXPECT_GT(cov.seen["VG Chan"], 1000u);
    EXPECT_GT(cov.seen["MSECVALIDITY"], 0u);
    EXPECT_GT(cov.seen["WAASDATA"], 0u);
    EXPECT_GT(cov.seen["PEAK_FIT_OK_BY_LSS"], 0u);
    EXPECT_GT(cov.seen["PeakFitOverridden"], 0u);
    EXPECT_GT(cov.seen["FeedGlnsWipeoff"], 0u);
}

// The comparison itself sees a one-count difference in one field before one report, and
// names the report.
TEST_F(ZrDspTrkFrozenTest, TheComparisonSeesOneFieldChangedBeforeOneReport) {
    // Step 0 is the world as built: the change before report 23 shows in step 24.
    ExpectOneChangeSeen([](bool frozen, u32 changeAt) { return RandomReports(frozen, 8, 40, changeAt); }, 23,
                        24);
}

}  // namespace
