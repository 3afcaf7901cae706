// The block bit-alignment object's end-of-cycle measurement against a frozen copy of the
// routine as it stood before it was divided into its steps (zrdsp_bat_frozen.h): on
// the same object state, packets and world both must give the same result, object state,
// commands, log lines, binary-log records, events and aid-filter state, bit for bit. The
// inputs are random cycle states (every field the routine reads), random packet streams
// and the recorded block streams through the running state.
#include <dirent.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "zrdsp_bat.h"
#include "zrdsp_bat_frozen.h"
#include "zrdsp_test_fixture.h"
#include "zrme_windmgr_fixture.h"
#include "zrme_measaidfilter.h"

namespace {

using FrozenBat = ZrDspBatFrozen;

// ---- The harness. ----

u64 Fnv(u64 h, const void* data, size_t n) {
    const u8* b = static_cast<const u8*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001B3ull;
    return h;
}
const u64 kFnvSeed = 0xCBF29CE484222325ull;

// Where the aid filter lives: its static storage block, learned once from its own release.
const u8* g_aidStorage = nullptr;
u32 g_aidSize = 0;
void LearnAidStorage(void* storage, u32 size) {
    g_aidStorage = static_cast<const u8*>(storage);
    g_aidSize = size;
    memset(storage, 0xA5, size);
}

// What one step left behind, each part digested on its own so a difference names its part.
struct StepDigest {
    u64 ret, object, aid, lines, frames, events;
    bool operator==(const StepDigest& o) const {
        return ret == o.ret && object == o.object && aid == o.aid && lines == o.lines && frames == o.frames &&
               events == o.events;
    }
};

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

struct RunTrace {
    std::vector<StepDigest> steps;
    u64 lineCount = 0, frameCount = 0, eventCount = 0, trueCount = 0;
    u64 marks[kMarkCount] = {};
    u64 commands[256] = {};  // frames sent, by command id
};

// One world of the object: the fixture's chip link, aid filter, search object and manager,
// with the object under test built in place. Always built at the same address, so that the
// object's pointers into it are the same from run to run.
struct BatWorld : ZrDspTest {
    using ZrDspTest::aid;
    using ZrDspTest::cfg;
    using ZrDspTest::evt;
    using ZrDspTest::link;
    using ZrDspTest::payload;
    using ZrDspTest::rtr;
    using ZrDspTest::so;
    void TestBody() override {}
    BatWorld(u8 sv, bool fineCfg, bool aided) {
        cfg.m_lIDP = 1;
        if (fineCfg) {
            cfg.SetRefClock(26000000);
            cfg.SetChipType(3, false);
        }
        ZrMeDspMeas m(sv);
        m.m_ucChan = kChan;
        m.m_ulClass = 6;
        m.m_fSs = -150.0f;
        m.m_dTimeSec = 0.5;
        m.m_dDopplerUnc = 5e-9;
        m.m_fCodeUncSec = 1e-7f;
        for (u32 f : {ZRME_DSP_SS, ZRME_DSP_TMT, ZRME_DSP_PK, ZRME_DSP_DOP}) m.m_otFlags.Insert(f);
        aid->SetDspMeas(m);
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
    // Digest of everything that changed since the last step.
    StepDigest Step(u64 ret, RunTrace& t, bool hashAid) {
        pump.Run();
        StepDigest d{};
        d.ret = ret;
        d.object = Fnv(kFnvSeed, batStorage, sizeof batStorage);
        d.aid = hashAid && g_aidStorage ? Fnv(kFnvSeed, g_aidStorage, g_aidSize) : 0;
        d.lines = kFnvSeed;
        for (; line < sink.lines.size(); ++line) {
            d.lines = Fnv(d.lines, sink.lines[line].data(), sink.lines[line].size() + 1);
            for (u32 k = 0; k < kMarkCount; ++k)
                t.marks[k] += strstr(sink.lines[line].c_str(), kMarks[k]) != nullptr;
            ++t.lineCount;
        }
        d.lines = Fnv(d.lines, sink.assertText.data(), sink.assertText.size());
        d.frames = kFnvSeed;
        for (; write < transport.writes.size(); ++write) {
            d.frames = Fnv(d.frames, transport.writes[write].data(), transport.writes[write].size());
            for (const ZrDspTestFrame& f : zrdsp_test_frames({transport.writes[write]})) ++t.commands[f.id];
            ++t.frameCount;
        }
        d.events = kFnvSeed;
        for (; soEvent < so.events.size(); ++soEvent) {
            d.events = Fnv(d.events, &so.events[soEvent].signal, 1);
            d.events = Fnv(d.events, &so.events[soEvent].parameter, 1);
            ++t.eventCount;
        }
        for (; acqEvent < acq.events.size(); ++acqEvent) {
            d.events = Fnv(d.events ^ 1, &acq.events[acqEvent].signal, 1);
            d.events = Fnv(d.events, &acq.events[acqEvent].parameter, 1);
            ++t.eventCount;
        }
        d.events = Fnv(d.events, &so.acqMeas, sizeof so.acqMeas);
        d.events = Fnv(d.events, &so.m_bFirstFix, sizeof so.m_bFirstFix);
        t.trueCount += ret;
        t.steps.push_back(d);
        return d;
    }
    void Dispatch(u32 key, const std::vector<u32>& words) {
        payload = words;
        rtr.GetRspPacket().Attach(key, (u16)payload.size(), kChan + 1, payload.data());
        ZrHsmEvent e = {AI2DSP_GOT_PACKET_SEQ_OK, 0};
        evt.DispatchToDsp(kChan, e);
    }

    // Every field the end-of-cycle step reads, drawn at random within what the chip and the
    // block accumulation can give (the internal-error bounds kept: at most 4 words while
    // stream 1, 2 or 3 is present, at most 16 else, an expected peak of at most 19).
    void Scramble(std::mt19937& r, const ZrDspThresholds* table) {
        auto U = [&r](u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(r); };
        auto P = [&r](double p) { return std::bernoulli_distribution(p)(r); };
        auto F = [&r](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(r); };
        ZrDspBat& b = *bat;
        b.m_otBlockFlags.Clear();
        for (u32 m = 1; m <= 8; ++m)
            if (P(m == ZRDSP_BAT_BF_LSS ? 0.4 : 0.6)) b.m_otBlockFlags.Insert(m);
        // A report that carries bits holds at most one second of them (50 GPS, 100 GLONASS);
        // longer runs only where no report takes them.
        const bool low =
            b.m_otBlockFlags.IsMember(1) || b.m_otBlockFlags.IsMember(2) || b.m_otBlockFlags.IsMember(3);
        const bool reported = b.m_otBlockFlags.IsMember(2) || b.m_otBlockFlags.IsMember(4);
        const u32 maxBits = reported ? (b.m_bIsGlonass ? 100 : 50) : low ? 128 : 512;
        for (u32 s = 0; s < ZRDSP_BAT_STREAMS; ++s) {
            b.m_aulBitCnt[s] = P(0.5) ? std::min(50u, maxBits) : U(0, maxBits);
            for (u32& w : b.m_aaulBits[s]) w = P(0.1) ? 0 : (u32)r();
            if (P(0.2)) b.m_aaulBits[s][0] = 0x80000000u;
        }
        const double level = pow(10.0, F(4.0, 9.0));
        const double phase = F(-M_PI, M_PI);
        b.m_fISum = P(0.03) ? 0.0f : (float)(level * cos(phase));
        b.m_fQSum = P(0.03) ? 0.0f : (float)(level * sin(phase));
        b.m_otParams.m_aucB[8] = (u8)(P(0.5) ? b.m_otParams.m_aucB[8] : U(0, 20));
        if (P(0.7)) b.m_ulLastW4 = (u32)r();
        if (P(0.3)) b.m_usLastCarrWord = (u16)r();
        if (P(0.3)) b.m_usLastFllWord = (u16)r();
        static const s16 kDisc[] = {32767, -32767, -32766, -32768, 32766, 0, 1, -1};
        b.m_sLastDisc = P(0.3) ? kDisc[U(0, 7)] : (s16)U(0, 65535);
        b.m_sLastDiscLo = P(0.5) ? (s16)(U(0, 2000) - 1000) : (s16)U(0, 65535);
        for (u32 h = 0; h < 2; ++h) {
            const u32 peakAt = U(0, 6), top = U(0, 200000), noise = top / 100 * U(0, 40) + 3000;
            for (u32 k = 0; k < ZRDSP_BAT_MAGS; ++k) {
                const u32 d = k > peakAt ? k - peakAt : peakAt - k;
                b.m_aaulMagSum[h][k] = P(0.2) ? (u32)r() : top - std::min(top, d * (top / 4)) + U(0, noise);
                b.m_aaulLastMag[h][k] = P(0.1) ? 0 : (P(0.5) ? b.m_aaulMagSum[h][k] : U(0, 300000));
            }
        }
        b.m_ucM3Dlys = (u8)(P(0.7) ? 7 : U(0, 9));
        b.m_bFineCodeRes = P(0.5);
        b.m_bTrigBitB = P(0.3);
        so.m_bFirstFix = P(0.5);
        so.m_abReacqLimit[0] = P(0.3);
        b.m_bFirstMeas = P(0.1);
        b.m_ucDiffState = (u8)U(0, 1);
        b.m_aucCountSum[0] = (u8)U(0, 60);
        b.m_aucCountSum[1] = (u8)U(0, 60);
        b.m_pThresholds = P(0.2) ? nullptr : table;
        b.m_cWildA = (s8)((s32)U(0, 7) - 1);
        b.m_cWildB = (s8)((s32)U(0, 5) - 1);
        if (P(0.3)) b.m_ulCarrierInc += U(0, 20000) - 10000;
        b.m_dTimeStampSecs += P(0.9) ? 1.0 : F(-5.0, 5.0);
        b.m_dCodePhaseAcc += F(-1000.0, 1000.0);
        b.m_dCarrPhase += F(-50.0, 50.0);
        b.m_bPhaseValid = P(0.5);
        b.m_fPhaseVar = P(0.5) ? 0.0f : (float)F(0.0, 1.0);
        b.m_bPhaseRolled = P(0.1);
        b.m_bFirstBlock = P(0.1);
        static const u8 kCoh[] = {5, 10, 15, 20, 0, 7, 10, 20};
        b.m_ucLssCoh = kCoh[U(0, 7)];
        for (u32& v : b.m_aulLssSum) v = P(0.2) ? (u32)r() : U(0, 400000);
        if (P(0.3)) b.m_usWeakLssCnt = (u16)U(170, 185);
        b.NavQual = P(0.5);
        b.TimeTagBitAligned = P(0.5);
        b.DecodeQual = b.TimeTagBitAligned && P(0.5);  // bit-synchronised data only on aligned time
        b.m_ucExpectedPeak = (u8)(P(0.3) ? 0 : U(0, 19));
        if (P(0.5)) b.m_ucInvalidCnt = (u8)U(0, 5);
        b.m_ulEpCnt = P(0.5) ? b.m_ulEpCnt + 1000 : U(4990, 5010);
        b.m_ulSysCnt = P(0.5) ? b.m_ulSysCnt + 1 : (u32)r();
        b.m_bNoSo = P(0.15);
        for (ZrDspBatBlockRec& rec : b.m_aotBlock)
            rec = {(u8)U(0, 255), (u8)U(0, 255), (u8)U(0, 31), (u8)U(0, 31), (u8)P(0.85)};
        b.m_dTrigTimeSecs = F(0.0, 100000.0);
        cfg.m_bRadioRegs = P(0.5);
        cfg.m_lIDP = P(0.5) ? 1 : -1;
    }

    FrozenBat* bat = nullptr;
    alignas(FrozenBat) u8 batStorage[sizeof(FrozenBat)];
    size_t line = 0, write = 0, soEvent = 0, acqEvent = 0;
    static const u8 kChan = 4;
};

alignas(BatWorld) u8 g_worldStorage[sizeof(BatWorld)];

// Runs `body` on a fresh world at the one address, the frozen or the divided routine.
template <class Body>
RunTrace InWorld(bool frozen, u8 sv, bool fineCfg, bool aided, Body body) {
    FrozenBat::s_bFrozen = frozen;
    memset(g_worldStorage, 0, sizeof g_worldStorage);
    BatWorld* w = new (g_worldStorage) BatWorld(sv, fineCfg, aided);
    RunTrace t;
    w->Step(0, t, true);
    body(*w, t);
    w->~BatWorld();
    FrozenBat::s_bFrozen = false;
    return t;
}

// The first step where two runs part, with the part named; "" when they agree.
std::string FirstDifference(const RunTrace& a, const RunTrace& b) {
    if (a.steps.size() != b.steps.size())
        return "step counts " + std::to_string(a.steps.size()) + " and " + std::to_string(b.steps.size());
    for (size_t i = 0; i < a.steps.size(); ++i) {
        const StepDigest &x = a.steps[i], &y = b.steps[i];
        if (x == y) continue;
        std::string part = x.ret != y.ret         ? "result"
                           : x.object != y.object ? "object state"
                           : x.aid != y.aid       ? "aid filter"
                           : x.lines != y.lines   ? "log lines"
                           : x.frames != y.frames ? "commands"
                                                  : "events";
        return "step " + std::to_string(i) + ": " + part;
    }
    return "";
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
            words.assign(n, 0);
            for (u32 k = 0; k < n && i + 4 <= data.size(); ++k, i += 4)
                words[k] = (u32)data[i] | ((u32)data[i + 1] << 8) | ((u32)data[i + 2] << 16) |
                           ((u32)data[i + 3] << 24);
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
    auto U = [&r](u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(r); };
    std::vector<u32> w(5, 0);
    w[0] = hsClk;
    w[2] = (c.streams[0] ? 1u << 31 : 0) | (c.streams[1] ? 1u << 30 : 0) | (c.streams[2] ? 1u << 29 : 0) |
           (c.streams[3] ? 1u << 28 : 0) | (U(0, 3) == 0 ? 1u << 27 : 0) | (c.expB << 24) |
           (c.disc ? 1u << 23 : 0) | (3u << 21) | (c.expA << 16) | (u16)(U(0, 0x1800) - 0xC00);
    const u32 m1 = std::min(255u, c.mant * U(80, 120) / 100), m2 = std::min(255u, c.mant * U(80, 120) / 100);
    w[3] =
        (c.set2 ? 1u << 31 : 0) | (U(0, 4) << 24) | (c.lss ? 1u << 23 : 0) | (U(0, 4) << 16) | (m2 << 8) | m1;
    w[4] = ((u32)r() & ~0x1Fu) | (c.lssCoh - 1);
    if (c.disc) {
        u32 hi = (u16)(U(0, 4000) - 2000);
        if (U(0, 9) == 0) hi = 32767;
        w.push_back((hi << 16) | (u16)(U(0, 4000) - 2000));
    }
    const u32 peak = U(200, 6000);
    for (int set = 0; set < (c.set2 ? 2 : 1); ++set) {
        u32 taps[8] = {};
        const u32 at = U(2, 4);
        for (int i = 0; i < 7; ++i) {
            const u32 v = peak - std::min(peak, (u32)abs(i - (int)at) * (peak / 5)) + U(0, 100);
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
    w.push_back(block | (U(0, 30) == 0 ? 0x10u : 0u));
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

std::vector<u8> ReadFile(const std::string& path) {
    std::vector<u8> out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return out;
    u8 buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    fclose(f);
    return out;
}

std::vector<std::string> CorpusFiles(const char* dir) {
    std::vector<std::string> out;
    DIR* d = opendir(dir);
    if (!d) return out;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') out.push_back(std::string(dir) + "/" + e->d_name);
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

class ZrDspBatFrozenTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (g_aidStorage) return;
        ZrMeasAidFilter::Create(nullptr, false, 0, 0);
        ZrMeasAidFilter::Destroy(&LearnAidStorage);
    }
};

// Counts of what the divided routine did over a set of runs: every step of the cycle has to
// have been taken for the agreement to mean anything.
struct Coverage {
    std::map<std::string, u64> seen;
    void Add(const RunTrace& t) {
        for (u32 k = 0; k < kMarkCount; ++k) seen[kMarks[k]] += t.marks[k];
        for (u32 id : {13u, 46u, 51u, 52u, 53u}) seen["command " + std::to_string(id)] += t.commands[id];
        seen["true results"] += t.trueCount;
        seen["commands"] += t.frameCount;
        seen["events"] += t.eventCount;
        seen["log lines"] += t.lineCount;
        seen["steps"] += t.steps.size();
    }
    void Print() const {
        for (auto& s : seen) printf("  %-40s %llu\n", s.first.c_str(), (unsigned long long)s.second);
    }
};

// Runs of random cycle states, in blocks of seeds that run side by side. The environment's
// ZRDSP_BAT_FROZEN_RUNS (runs per block, 30 by default) widens the check for a long run.
class ZrDspBatFrozenSeeds : public ZrDspBatFrozenTest, public ::testing::WithParamInterface<u32> {};

TEST_P(ZrDspBatFrozenSeeds, RandomCycleStatesGiveTheFrozenRoutinesResults) {
    ASSERT_NE(g_aidStorage, nullptr);
    const char* env = getenv("ZRDSP_BAT_FROZEN_RUNS");
    const u32 runs = env && atoi(env) > 0 ? (u32)atoi(env) : 30, cycles = 250;
    Coverage cov;
    for (u32 k = 0; k < runs; ++k) {
        const u32 seed = GetParam() * 100000u + k;
        RunTrace divided = RandomCycles(false, seed, cycles);
        RunTrace frozen = RandomCycles(true, seed, cycles);
        ASSERT_EQ(FirstDifference(divided, frozen), "") << "seed " << seed;
        cov.Add(divided);
    }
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
    std::vector<std::vector<u8>> inputs;
    for (const char* dir : {BAT_CORPUS_DIR, DSP_CORPUS_DIR, BINSRCH_CORPUS_DIR})
        for (const std::string& f : CorpusFiles(dir)) inputs.push_back(ReadFile(f));
    ASSERT_GE(inputs.size(), 4u);
    std::mt19937 r(4242);
    for (int k = 0; k < 300; ++k) {
        std::vector<u8> d(200 + r() % 3000);
        for (u8& b : d) b = (u8)r();
        inputs.push_back(d);
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
        RunTrace divided = Stream(false, inputs[i]);
        RunTrace frozen = Stream(true, inputs[i]);
        ASSERT_EQ(FirstDifference(divided, frozen), "") << "input " << i;
        cov.Add(divided);
    }
    for (u32 seed = 1; seed <= 120; ++seed) {
        RunTrace divided = TrackedCycles(false, seed, 60);
        RunTrace frozen = TrackedCycles(true, seed, 60);
        ASSERT_EQ(FirstDifference(divided, frozen), "") << "seed " << seed;
        cov.Add(divided);
    }
    cov.Print();
    EXPECT_GT(cov.seen["BAT Test microKF"], 1000u);
    EXPECT_GT(cov.seen["After setdspmeas"], 0u);
    EXPECT_GT(cov.seen["kill = 1"] + cov.seen["true results"], 0u);
}

// The comparison itself sees a one-count difference in one field before one cycle, and
// names the cycle.
TEST_F(ZrDspBatFrozenTest, TheComparisonSeesOneFieldChangedInOneCycle) {
    RunTrace plain = RandomCycles(false, 7, 40);
    RunTrace again = RandomCycles(false, 7, 40);
    EXPECT_EQ(FirstDifference(plain, again), "");
    RunTrace nudged = RandomCycles(false, 7, 40, 23);
    EXPECT_EQ(FirstDifference(plain, nudged).rfind("step 24:", 0), 0u) << FirstDifference(plain, nudged);
    RunTrace frozenNudged = RandomCycles(true, 7, 40, 23);
    EXPECT_EQ(FirstDifference(nudged, frozenNudged), "");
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
