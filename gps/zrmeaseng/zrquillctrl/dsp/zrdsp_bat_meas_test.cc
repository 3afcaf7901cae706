// The block bit-alignment object's end-of-cycle measurement against a frozen copy of the
// routine as it stood before it was divided into its steps (zrdsp_bat_frozen.h): on
// the same object state, packets and world both must give the same result, object state,
// commands, log lines, binary-log records, events and aid-filter state, bit for bit. The
// inputs are random cycle states (every field the routine reads), random packet streams
// and the recorded block streams through the running state.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "zrdsp_bat.h"
#include "zrdsp_bat_frozen.h"
#include "zrdsp_frozen_compare.h"
#include "zrme_windmgr_fixture.h"

namespace {

using FrozenBat = ZrDspBatFrozen;
using namespace zrdsp_frozen;

// ---- The harness. ----

// Log texts that show a step of the cycle was taken.
const char* const kMarks[] = {"Requesting SigMeas",
                              "FLLPhiDot overwritten",
                              "wild=1",
                              "Use EL PkDetect",
                              "Do not use EL PkDetect",
                              "FORCE_ACQ_WIN_BASED_ON_AIDING succeeded",
                              "FORCE_ACQ_WIN_BASED_ON_AIDING failed",
                              "not a multiple of 5",
                              "kill = 1",
                              "kill = 0",
                              "Propagating dTimeStampLs",
                              "After setdspmeas",
                              "After setdspdatabits",
                              "BAT Test microKF"};
const u32 kMarkCount = sizeof kMarks / sizeof kMarks[0];

// What one step left behind, each part digested on its own so a difference names its part.
enum { kRet, kObject, kAid, kLines, kFrames, kEvents, kPartCount };
struct RunTrace : ChipTrace<kPartCount, kMarkCount> {
    static constexpr const char* kParts[kPartCount] = {"result",    "object state", "aid filter",
                                                       "log lines", "commands",     "events"};
    u64 trueCount = 0;
};
using StepDigest = Digest<kPartCount>;

// One world of the object: the fixture's chip link, aid filter, search object and manager,
// with the object under test built in place. Always built at the same address, so that the
// object's pointers into it are the same from run to run.
struct BatWorld : ChipWorld {
    BatWorld(u8 sv, bool fineCfg, bool aided) {
        cfg.m_lIDP = 1;
        if (fineCfg) {
            cfg.SetRefClock(26000000);
            cfg.SetChipType(3, false);
        }
        SetChannelMeas(sv, kChan, -150.0f);
        aid->AddDupMeas(sv);  // where a channel without its search object reports
        if (aided) {
            ZrSatAidSet set = EmptyAidSet(0, 345600.0, 1e-6);
            AidEntry(set, 0, sv, 0.0712, 2e-7, -1.7e-6, 1e-8);
            aid->SetSatAiding(set);
        }
        memset(batStorage, 0x5A, sizeof batStorage);
        bat = new (batStorage) FrozenBat(sv, kChan, 0, 0, &evt, aid, &so, &link, ZrUtlSet96(), false);
        bat->m_ucM3Dlys = 7;
        pump.Run();
    }
    ~BatWorld() override {
        bat->~FrozenBat();
        pump.Run();
    }
    void Begin(RunTrace& t) { Step(0, t, true); }
    // Digest of everything that changed since the last step.
    StepDigest Step(u64 ret, RunTrace& t, bool hashAid) {
        pump.Run();
        StepDigest d{};
        d[kRet] = ret;
        d[kObject] = Fnv(kFnvSeed, batStorage, sizeof batStorage);
        d[kAid] = DigestAid(hashAid);
        DigestSince(t, kMarks, d[kLines], d[kFrames], d[kEvents]);
        d[kEvents] = Fnv(d[kEvents], &so.m_bFirstFix, sizeof so.m_bFirstFix);
        t.trueCount += ret;
        t.steps.push_back(d);
        return d;
    }
    void Dispatch(u32 key, const std::vector<u32>& words) { ChipWorld::Dispatch(kChan, key, words); }

    // Every field the end-of-cycle step reads, drawn at random within what the chip and the
    // block accumulation can give (the internal-error bounds kept: at most 4 words while
    // stream 1, 2 or 3 is present, at most 16 else, an expected peak of at most 19).
    void Scramble(std::mt19937& r, const ZrDspThresholds* table) {
        const Draw g{r};
        ZrDspBat& b = *bat;
        b.m_otBlockFlags.Clear();
        for (u32 m = 1; m <= 8; ++m)
            if (g.P(m == ZRDSP_BAT_BF_LSS ? 0.4 : 0.6)) b.m_otBlockFlags.Insert(m);
        // A report that carries bits holds at most one second of them (50 GPS, 100 GLONASS);
        // longer runs only where no report takes them.
        const bool low =
            b.m_otBlockFlags.IsMember(1) || b.m_otBlockFlags.IsMember(2) || b.m_otBlockFlags.IsMember(3);
        const bool reported = b.m_otBlockFlags.IsMember(2) || b.m_otBlockFlags.IsMember(4);
        const u32 maxBits = reported ? (b.m_bIsGlonass ? 100 : 50) : low ? 128 : 512;
        for (u32 s = 0; s < ZRDSP_BAT_STREAMS; ++s) {
            b.m_aulBitCnt[s] = g.P(0.5) ? std::min(50u, maxBits) : g.U(0, maxBits);
            for (u32& w : b.m_aaulBits[s]) w = g.P(0.1) ? 0 : (u32)r();
            if (g.P(0.2)) b.m_aaulBits[s][0] = 0x80000000u;
        }
        const double level = pow(10.0, g.F(4.0, 9.0));
        const double phase = g.F(-M_PI, M_PI);
        b.m_fISum = g.P(0.03) ? 0.0f : (float)(level * cos(phase));
        b.m_fQSum = g.P(0.03) ? 0.0f : (float)(level * sin(phase));
        b.m_otParams.m_aucB[8] = (u8)(g.P(0.5) ? b.m_otParams.m_aucB[8] : g.U(0, 20));
        if (g.P(0.7)) b.m_ulLastW4 = (u32)r();
        if (g.P(0.3)) b.m_usLastCarrWord = (u16)r();
        if (g.P(0.3)) b.m_usLastFllWord = (u16)r();
        static const s16 kDisc[] = {32767, -32767, -32766, -32768, 32766, 0, 1, -1};
        b.m_sLastDisc = g.P(0.3) ? kDisc[g.U(0, 7)] : (s16)g.U(0, 65535);
        b.m_sLastDiscLo = g.P(0.5) ? (s16)(g.U(0, 2000) - 1000) : (s16)g.U(0, 65535);
        for (u32 h = 0; h < 2; ++h) {
            const u32 peakAt = g.U(0, 6), top = g.U(0, 200000), noise = top / 100 * g.U(0, 40) + 3000;
            for (u32 k = 0; k < ZRDSP_BAT_MAGS; ++k) {
                const u32 d = k > peakAt ? k - peakAt : peakAt - k;
                b.m_aaulMagSum[h][k] =
                    g.P(0.2) ? (u32)r() : top - std::min(top, d * (top / 4)) + g.U(0, noise);
                b.m_aaulLastMag[h][k] = g.P(0.1) ? 0 : (g.P(0.5) ? b.m_aaulMagSum[h][k] : g.U(0, 300000));
            }
        }
        b.m_ucM3Dlys = (u8)(g.P(0.7) ? 7 : g.U(0, 9));
        b.m_bFineCodeRes = g.P(0.5);
        b.m_bTrigBitB = g.P(0.3);
        so.m_bFirstFix = g.P(0.5);
        so.m_abReacqLimit[0] = g.P(0.3);
        b.m_bFirstMeas = g.P(0.1);
        b.m_ucDiffState = (u8)g.U(0, 1);
        b.m_aucCountSum[0] = (u8)g.U(0, 60);
        b.m_aucCountSum[1] = (u8)g.U(0, 60);
        b.m_pThresholds = g.P(0.2) ? nullptr : table;
        b.m_cWildA = (s8)((s32)g.U(0, 7) - 1);
        b.m_cWildB = (s8)((s32)g.U(0, 5) - 1);
        if (g.P(0.3)) b.m_ulCarrierInc += g.U(0, 20000) - 10000;
        b.m_dTimeStampSecs += g.P(0.9) ? 1.0 : g.F(-5.0, 5.0);
        b.m_dCodePhaseAcc += g.F(-1000.0, 1000.0);
        b.m_dCarrPhase += g.F(-50.0, 50.0);
        b.m_bPhaseValid = g.P(0.5);
        b.m_fPhaseVar = g.P(0.5) ? 0.0f : (float)g.F(0.0, 1.0);
        b.m_bPhaseRolled = g.P(0.1);
        b.m_bFirstBlock = g.P(0.1);
        static const u8 kCoh[] = {5, 10, 15, 20, 0, 7, 10, 20};
        b.m_ucLssCoh = kCoh[g.U(0, 7)];
        for (u32& v : b.m_aulLssSum) v = g.P(0.2) ? (u32)r() : g.U(0, 400000);
        if (g.P(0.3)) b.m_usWeakLssCnt = (u16)g.U(170, 185);
        b.NavQual = g.P(0.5);
        b.TimeTagBitAligned = g.P(0.5);
        b.DecodeQual = b.TimeTagBitAligned && g.P(0.5);  // bit-synchronised data only on aligned time
        b.m_ucExpectedPeak = (u8)(g.P(0.3) ? 0 : g.U(0, 19));
        if (g.P(0.5)) b.m_ucInvalidCnt = (u8)g.U(0, 5);
        b.m_ulEpCnt = g.P(0.5) ? b.m_ulEpCnt + 1000 : g.U(4990, 5010);
        b.m_ulSysCnt = g.P(0.5) ? b.m_ulSysCnt + 1 : (u32)r();
        b.m_bNoSo = g.P(0.15);
        for (ZrDspBatBlockRec& rec : b.m_aotBlock)
            rec = {(u8)g.U(0, 255), (u8)g.U(0, 255), (u8)g.U(0, 31), (u8)g.U(0, 31), (u8)g.P(0.85)};
        b.m_dTrigTimeSecs = g.F(0.0, 100000.0);
        cfg.m_bRadioRegs = g.P(0.5);
        cfg.m_lIDP = g.P(0.5) ? 1 : -1;
    }

    FrozenBat* bat = nullptr;
    alignas(FrozenBat) u8 batStorage[sizeof(FrozenBat)];
    static const u8 kChan = 4;
};

alignas(BatWorld) u8 g_worldStorage[sizeof(BatWorld)];

// Runs `body` on a fresh world at the one address, the frozen or the divided routine.
template <class Body>
RunTrace InWorld(bool frozen, u8 sv, bool fineCfg, bool aided, Body body) {
    return zrdsp_frozen::InWorld<FrozenBat, BatWorld, RunTrace>(g_worldStorage, frozen, body, sv, fineCfg,
                                                                aided);
}

const u8 kGpsSvs[] = {3, 12, 27, 32};
const u8 kGlnSvs[] = {52, 59, 61, 65};

// Random cycle states handed straight to the end-of-cycle step.
RunTrace RandomCycles(bool frozen, u32 seed, u32 cycles, u32 perturbAt = 0xFFFFFFFF) {
    std::mt19937 pick(seed);
    const u8 sv = (seed & 1) ? kGlnSvs[pick() % 4] : kGpsSvs[pick() % 4];
    return InWorld(frozen, sv, (seed & 2) == 0, (seed & 4) == 0, [&](BatWorld& w, RunTrace& t) {
        std::mt19937 r(seed * 7919u + 17u);
        const ZrDspThresholds* table = w.bat->m_pThresholds;
        std::vector<u32> blk(17);
        for (u32 k = 0; k < cycles; ++k) {
            w.Scramble(r, table);
            if (k == perturbAt) ++w.bat->m_usLastFllWord;
            for (u32& x : blk) x = (u32)r();
            w.payload = blk;
            w.rtr.GetRspPacket().Attach(ZRDSP_KEY_BAT_BLOCK, (u16)w.payload.size(), BatWorld::kChan + 1,
                                        w.payload.data());
            const bool ret = w.bat->ProcessMeasurement(w.rtr.GetRspPacket());
            w.Step(ret, t, (k & 15) == 15);
        }
    });
}

// A byte stream read as the fuzz target reads it: key, length and words per packet, through
// the running state as the router hands them on.
RunTrace Stream(bool frozen, const std::vector<u8>& data) {
    static const u8 kSvs[4] = {9, 23, 55, 61};
    if (data.size() < 2) return RunTrace();
    const u8 sv = kSvs[data[0] & 3];
    return InWorld(frozen, sv, true, false, [&](BatWorld& w, RunTrace& t) {
        w.cfg.m_lIDP = (data[0] & 4) ? -1 : 1;
        w.so.m_bFirstFix = (data[1] & 1) != 0;
        static const u32 kKeys[4] = {0x210E, 0x210E, 0x2106, 0x2102};
        size_t i = 2;
        std::vector<u32> words;
        while (i + 1 <= data.size()) {
            const u32 key = kKeys[data[i] >> 6];
            const u32 n = data[i] % 40;
            ++i;
            ReadWords(data, i, n, words);
            if (key == 0x210E && n > 4 && ((words[3] >> 23) & 1))
                words[4] = (words[4] & ~0x1Fu) | ((words[4] & 1) ? 19u : 9u);
            if (words.empty()) continue;
            w.Dispatch(key, words);
            w.Step(0, t, false);
        }
        w.Step(0, t, true);
    });
}

// What a cycle's blocks carry, the same in all five.
struct CycleShape {
    bool streams[4], disc, set2, lss;
    u32 mant, expA, expB, lssCoh;
};

// A block report as the chip lays it out: channel time, W2 (streams, exponents, delays,
// angle), W3 (second set, counts, LSS, mantissas), the loop words, the discriminator, one or
// two magnitude sets (7 taps), the LSS words, a bit word per stream and the block number.
std::vector<u32> BlockWords(std::mt19937& r, const CycleShape& c, u32 block, u32 hsClk, u32 bitWords) {
    const Draw g{r};
    std::vector<u32> w(5, 0);
    w[0] = hsClk;
    w[2] = (c.streams[0] ? 1u << 31 : 0) | (c.streams[1] ? 1u << 30 : 0) | (c.streams[2] ? 1u << 29 : 0) |
           (c.streams[3] ? 1u << 28 : 0) | (g.U(0, 3) == 0 ? 1u << 27 : 0) | (c.expB << 24) |
           (c.disc ? 1u << 23 : 0) | (3u << 21) | (c.expA << 16) | (u16)(g.U(0, 0x1800) - 0xC00);
    const u32 m1 = std::min(255u, c.mant * g.U(80, 120) / 100),
              m2 = std::min(255u, c.mant * g.U(80, 120) / 100);
    w[3] = (c.set2 ? 1u << 31 : 0) | (g.U(0, 4) << 24) | (c.lss ? 1u << 23 : 0) | (g.U(0, 4) << 16) |
           (m2 << 8) | m1;
    w[4] = ((u32)r() & ~0x1Fu) | (c.lssCoh - 1);
    if (c.disc) {
        u32 hi = (u16)(g.U(0, 4000) - 2000);
        if (g.U(0, 9) == 0) hi = 32767;
        w.push_back((hi << 16) | (u16)(g.U(0, 4000) - 2000));
    }
    const u32 peak = g.U(200, 6000);
    for (int set = 0; set < (c.set2 ? 2 : 1); ++set) {
        u32 taps[8] = {};
        const u32 at = g.U(2, 4);
        for (int i = 0; i < 7; ++i) {
            const u32 v = peak - std::min(peak, (u32)abs(i - (int)at) * (peak / 5)) + g.U(0, 100);
            taps[i] = ((v / 32) << 5) | 16u;
        }
        for (int k = 0; k < 4; ++k) w.push_back(taps[2 * k] | (taps[2 * k + 1] << 16));
    }
    if (c.lss) {
        w.push_back(((u32)r() & 0xFFFF0000u) | 0x0210u);
        w.push_back((u32)r());
    }
    for (int s = 3; s >= 0; --s)
        if (c.streams[s])
            for (u32 k = 0; k < bitWords; ++k) w.push_back((u32)r());
    w.push_back(block | (g.U(0, 30) == 0 ? 0x10u : 0u));
    return w;
}

// A trigger, then whole cycles of block reports (now and then one out of order, a weak
// stretch or a least-squares section) and mini vectors, through the running state.
RunTrace TrackedCycles(bool frozen, u32 seed, u32 cycles) {
    const u8 sv = (seed & 1) ? kGlnSvs[seed / 2 % 4] : kGpsSvs[seed / 2 % 4];
    return InWorld(frozen, sv, true, (seed & 8) != 0, [&](BatWorld& w, RunTrace& t) {
        std::mt19937 r(seed);
        w.so.m_bFirstFix = (seed & 4) != 0;
        w.bat->m_ucM3Dlys = 0;
        w.Dispatch(ZRDSP_KEY_TRIGGER, {1000, 7u << 24, 0, 0, 0, 0, 0, 0});
        w.Step(0, t, true);
        u32 clk = 1000;
        const u32 bitWords = 1;  // 10 GPS or 20 GLONASS bits a block
        for (u32 c = 0; c < cycles; ++c) {
            CycleShape shape;
            for (bool& b : shape.streams) b = r() % 3 != 0;
            shape.disc = r() % 4 != 0;
            shape.set2 = r() % 3 != 0;
            shape.lss = r() % 4 == 0;
            shape.mant = 20 + r() % 236;
            shape.expA = r() % 20;
            shape.expB = r() % 8;
            static const u32 kLssCoh[] = {10, 20, 10, 20, 5, 15};
            shape.lssCoh = kLssCoh[r() % 6];
            for (u32 n = 1; n <= 5; ++n) {
                u32 block = n;
                if (r() % 60 == 0) block = 1 + r() % 7;
                clk += 3355443u;
                w.Dispatch(ZRDSP_KEY_BAT_BLOCK, BlockWords(r, shape, block, clk, bitWords));
                w.Step(0, t, n == 5);
            }
            if (r() % 8 == 0) {
                std::vector<u32> mini(20);
                for (u32& v : mini) v = r() % 1000000;
                w.Dispatch(ZRDSP_KEY_MINI_CV, mini);
                w.Step(0, t, false);
            }
            if (!w.bat->IsIn(&ZrDspBat::Running)) break;
        }
    });
}

class ZrDspBatFrozenTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { LearnAidFilter(); }
};

// Counts of what the divided routine did over a set of runs: every step of the cycle has to
// have been taken for the agreement to mean anything.
struct Coverage : zrdsp_frozen::Coverage {
    void Add(const RunTrace& t) {
        AddChip(t, kMarks);
        for (u32 id : {13u, 46u, 51u, 52u, 53u}) seen["command " + std::to_string(id)] += t.commands[id];
        seen["true results"] += t.trueCount;
    }
};

// Runs of random cycle states, in blocks of seeds that run side by side. The environment's
// ZRDSP_BAT_FROZEN_RUNS (runs per block, 30 by default) widens the check for a long run.
class ZrDspBatFrozenSeeds : public ZrDspBatFrozenTest, public ::testing::WithParamInterface<u32> {};

TEST_P(ZrDspBatFrozenSeeds, RandomCycleStatesGiveTheFrozenRoutinesResults) {
    ASSERT_NE(g_aidStorage, nullptr);
    const u32 runs = RunsFromEnv("ZRDSP_BAT_FROZEN_RUNS", 30), cycles = 250;
    Coverage cov;
    ASSERT_EQ(CompareSeedBlock(GetParam(), runs, cov,
                               [&](bool frozen, u32 seed) { return RandomCycles(frozen, seed, cycles); }),
              "");
    cov.Print();
    for (const char* m : kMarks) EXPECT_GT(cov.seen[m], 0u) << m;
    for (u32 id : {13u, 46u, 51u, 52u, 53u}) EXPECT_GT(cov.seen["command " + std::to_string(id)], 0u) << id;
    // Some cycles end the object on the filter's word alone, without a kill.
    EXPECT_GT(cov.seen["true results"], cov.seen["kill = 1"]);
    EXPECT_EQ(cov.seen["steps"], (u64)runs * (cycles + 1));
}

INSTANTIATE_TEST_SUITE_P(Blocks, ZrDspBatFrozenSeeds, ::testing::Values(1u, 2u, 3u, 4u));

TEST_F(ZrDspBatFrozenTest, RecordedAndRandomStreamsGiveTheFrozenRoutinesResults) {
    Coverage cov;
    std::vector<std::vector<u8>> inputs = CorpusInputs({BAT_CORPUS_DIR, DSP_CORPUS_DIR, BINSRCH_CORPUS_DIR});
    ASSERT_GE(inputs.size(), 4u);
    AddRandomStreams(inputs, 300);
    ASSERT_EQ(CompareRuns("input", 0, (u32)inputs.size(), cov,
                          [&](bool frozen, u32 i) { return Stream(frozen, inputs[i]); }),
              "");
    ASSERT_EQ(CompareRuns("seed", 1, 121, cov,
                          [](bool frozen, u32 seed) { return TrackedCycles(frozen, seed, 60); }),
              "");
    cov.Print();
    EXPECT_GT(cov.seen["BAT Test microKF"], 1000u);
    EXPECT_GT(cov.seen["After setdspmeas"], 0u);
    EXPECT_GT(cov.seen["kill = 1"] + cov.seen["true results"], 0u);
}

// The comparison itself sees a one-count difference in one field before one cycle, and
// names the cycle.
TEST_F(ZrDspBatFrozenTest, TheComparisonSeesOneFieldChangedInOneCycle) {
    // Step 0 is the world as built: the change before cycle 23 shows in step 24.
    ExpectOneChangeSeen([](bool frozen, u32 changeAt) { return RandomCycles(frozen, 7, 40, changeAt); }, 23,
                        24);
}

// The internal errors stop both routines alike: too many data-bit words for the streams
// present, and an expected triangle peak past the bit.
TEST_F(ZrDspBatFrozenTest, InternalErrorsStopBothRoutines) {
    struct Case {
        const char* name;
        u32 stream, bits;
        u8 expectedPeak;
    } cases[] = {{"five words with stream 1", 1, 129, 0},
                 {"seventeen words with stream 4", 4, 513, 0},
                 {"expected peak 20", 4, 50, 20}};
    for (const Case& c : cases) {
        for (bool frozen : {false, true}) {
            EXPECT_DEATH(
                {
                    FrozenBat::s_bFrozen = frozen;
                    BatWorld* w = new (g_worldStorage) BatWorld(12, true, false);
                    w->bat->m_otBlockFlags.Clear();
                    w->bat->m_otBlockFlags.Insert(c.stream);
                    for (u32& n : w->bat->m_aulBitCnt) n = c.bits > 512 ? 512 : c.bits;
                    w->bat->m_aulBitCnt[0] = c.bits;
                    w->bat->m_ucExpectedPeak = c.expectedPeak;
                    w->bat->TimeTagBitAligned = 1;
                    w->bat->m_fISum = 3000.0f;
                    w->bat->m_ucInvalidCnt = 0;
                    w->payload.assign(17, 0);
                    w->rtr.GetRspPacket().Attach(ZRDSP_KEY_BAT_BLOCK, 17, BatWorld::kChan + 1,
                                                 w->payload.data());
                    w->bat->ProcessMeasurement(w->rtr.GetRspPacket());
                },
                frozen ? "Assertion failed in zrdsp_bat_frozen\\.h"
                       : "Assertion failed in zrdsp_bat_meas\\.cc")
                << c.name << (frozen ? " (frozen)" : "");
        }
    }
}

}  // namespace
