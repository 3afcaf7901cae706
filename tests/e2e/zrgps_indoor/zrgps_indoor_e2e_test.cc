// Weak signals through the acquisition manager against the GPS chip simulator's sky, on the
// scaled clock both share, aided from the sky's own truth: an indoor start where every
// satellite is 150 to 160 dBm down, and a satellite that fades out and comes back.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "sky.h"
#include "sky_opts.h"
#include "zrgps_chip_link.h"
#include "zrme_acqmgr.h"
#include "zrme_pe_recorder.h"
#include "zrutl_test_sink.h"

using namespace std::chrono_literals;

namespace {

const double kScale = 5;

using IndoorSkyLevels = std::map<int, double>;

using Wire = ChipSocket<ZrMePeRecorder>;

class IndoorSky : public ::testing::Test {
  protected:
    IndoorSky() : log(&sink), group(1000) {}
    ~IndoorSky() override {
        // A failed or kept run leaves the engine's log beside the chip's record and truth.
        if (HasFailure() || getenv("E2E_KEEP")) root.write_file("/engine.log", sink.All());
        if (mgr) mgr->~ZrMeAcqMgr();
        if (aid) ZrMeasAidFilter::Destroy(nullptr);
        if (wire.fd >= 0) close(wire.fd);
    }

    // The sky of `words` in process (to aid from), the simulator under the same words, and
    // the manager brought up on a T3VB against it. `count` satellites are chosen: the
    // first that are up.
    void Start(const std::string& words, size_t count) {
        std::string err;
        std::istringstream in(words);
        for (std::string w; in >> w;) ASSERT_TRUE(gpssky::apply_option(w, &opts, &err)) << err;
        sky.reset(new gpssky::Sky(opts));
        for (int sv = 1; sv <= 31 && svs.size() < count; ++sv)
            if (sky->eph(sv) && sky->observe(sv, 1.0 + sky->clk_bias(0)).visible) svs.push_back(sv);
        ASSERT_EQ(svs.size(), count) << "the sky has too few satellites up";

        std::vector<std::string> argv = {SIM_BIN,
                                         "--tcp-listen",
                                         "127.0.0.1:0",
                                         "--record",
                                         root.file("/chip.rec"),
                                         "--ready-file",
                                         root.file("/chip.ready"),
                                         "--ctl",
                                         root.file("/chip.ctl"),
                                         "--personality",
                                         "t3vb",
                                         "--sky",
                                         words + " bits=random truth=" + root.file("/truth.txt")};
        wire.fd = StartChipSim(root, argv, sink.scale, &sim);
        ASSERT_GE(wire.fd, 0);

        cfg.SetRefClock(26000000);
        cfg.SetChipType(7, false);
        aid = ZrMeasAidFilter::Create(&wire, false, 0, 0);
        mgr = new (storage) ZrMeAcqMgr(119, 48, &wire, cfg, pump, group, aid, 1000, 0);
        mgr->Post(ME2AS_START_ASIC);
        ASSERT_TRUE(RunUntil([&] { return mgr->IsIn(&ZrMeAcqMgr::FullPower) && !wire.epochs.empty(); }, 10s))
            << sink.All();
        // The simulated chip's clock and NCO (its constants page): a 2^24 Hz correlator clock
        // and a 2^20 Hz zero-Doppler carrier word, whatever the radio plan computed.
        cfg.m_dNcoPerHz = 256.0;
        cfg.m_dL1Nco = 1575420000.0 * 256.0;
        cfg.m_lCarrierNco4ZeroDoppler = 0x10000000;
    }

    // A slower clock for one test, set before `Start`: the engine's and the simulator's
    // clocks start again together at that scale.
    void SetScale(double s) {
        sink.scale = s;
        sink.t0 = std::chrono::steady_clock::now();
    }

    // Aid every chosen satellite from the truth at the last heartbeat's chip millisecond:
    // its code time and Doppler, the clock's bias and drift as a reset of the clock model,
    // with the oscillator's and the time's uncertainties given. Later calls (`first`
    // false) only refresh the satellite aid, as a position engine with a fix would.
    void AidFromTruth(double oscUnc, double timeUnc, double rangeUnc = 1e-6, bool first = true) {
        const u32 lms = (u32)(mgr->Stats().m_dLastHbSec * 1000.0);
        const double bias0 = sky->clk_bias(0);
        ZrSatAidSet set;
        set.m_ulLms = lms;
        double gpsAtLms = 0, drift = 0;
        for (size_t i = 0; i < svs.size(); ++i) {
            const gpssky::Obs ob = sky->observe(svs[i], lms / 1000.0 + bias0);
            ASSERT_TRUE(ob.visible) << "SV " << svs[i];
            drift = sky->clk_drift(ob.t_true - opts.tow0);
            gpsAtLms = ob.t_true;
            ZrSatAidEntry& e = set.m_pEntries[i];
            e.Reset();
            e.m_usSvId = (u16)svs[i];
            e.m_otFlags.Insert(1);
            e.m_otFlags.Insert(4);
            e.m_dRangeSec = ob.t_code - ob.t_true;
            e.m_dRangeUncSec = rangeUnc;
            e.m_dDoppler = ob.doppler + drift;
            e.m_dDopplerUnc = 5e-9;
        }
        set.m_dGpsTimeSec = gpsAtLms;
        set.m_dGpsTimeUncSec = timeUnc;
        if (!first) {
            aid->SetSatAiding(set);
            return;
        }
        ZrMeClkModel clk;
        clk.m_otFlags.Insert(2);
        clk.m_otFlags.Insert(3);
        clk.m_ulLms = lms;
        clk.m_dOscOff = drift;
        clk.m_dOscUnc = oscUnc;
        clk.m_dGpsBiasSec = gpsAtLms - lms / 1000.0;
        clk.m_dGpsBiasUncSec = timeUnc;
        aid->SetClkModFromReset(clk);
        aid->SetSatAiding(set);
        // The manager keeps a pointer to the signal aid.
        sig.m_usNumSvs = (u16)svs.size();
        for (size_t i = 0; i < svs.size(); ++i) sig.m_aotEntries[i] = {(u16)svs[i], 0};
        mgr->SetSignalAiding(&sig);
    }

    // One turn: the clock, chip bytes in (at most 268 at a time), the event pump.
    void Turn() {
        zrutl_log->UpdateClock();
        pollfd p{wire.fd, POLLIN, 0};
        if (poll(&p, 1, 2) > 0) {
            u8 buf[4096];
            ssize_t n = read(wire.fd, buf, sizeof buf);
            for (ssize_t at = 0; at < n && mgr; at += 268)
                mgr->OnAsicData(buf + at, (u32)std::min<ssize_t>(268, n - at));
        }
        zrutl_log->UpdateClock();
        pump.Run();
        if (watch) watch();
    }
    bool RunUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            Turn();
            if (cond()) return true;
        }
        return false;
    }
    // Runs until the engine's clock reads `ms` (scaled), or the wall-clock limit.
    void RunTo(u32 ms) {
        RunUntil([&] { return sink.GetTimeMs() >= ms; },
                 std::chrono::milliseconds((long)(ms / sink.scale) + 30000));
    }
    // The engine's log lines holding any of the texts.
    std::string Lines(const std::vector<std::string>& texts) const {
        std::string out;
        for (auto& l : sink.lines)
            for (auto& t : texts)
                if (l.find(t) != std::string::npos) {
                    out += l;
                    break;
                }
        return out;
    }
    std::vector<Rep> Reps(const std::string& what) { return ParseReps(root.read_lines("/truth.txt"), what); }
    // The search object of a satellite, or null.
    ZrMeSrchObj* SoOf(int sv) {
        for (u32 i = 0; i < ZRME_MAX_SO; ++i)
            if (mgr->SoCont().IsUsed(i) && mgr->SoCont().GetSo(i, nullptr)->m_ucSvId == sv)
                return mgr->SoCont().GetSo(i, nullptr);
        return nullptr;
    }

    // The engine's log lines holding `text`, with the engine's time of each (ms).
    std::vector<std::pair<u32, std::string>> Logs(const std::string& text) const {
        std::vector<std::pair<u32, std::string>> out;
        for (auto& l : sink.lines)
            if (l.find(text) != std::string::npos) out.push_back({(u32)atol(l.c_str() + 1), l});
        return out;
    }
    // The level of a satellite at a chip time (s), from the sky in process.
    double LevelAt(int sv, double chipSec) const {
        return sky->observe(sv, chipSec + sky->clk_bias(0)).level_dbm;
    }
    // A number after `key` in a log line, or NAN.
    static double Field(const std::string& line, const std::string& key) {
        size_t at = line.find(key);
        return at == std::string::npos ? NAN : atof(line.c_str() + at + key.size());
    }
    // Indoor: eight satellites 150 to 160 dBm down, aided with the time to a millisecond and
    // the oscillator to 200 ppb, as a phone indoors knows them: the assisted manager's
    // searches then bin. The satellite aid is refreshed every 5 s from the truth, as a
    // receiver holding ephemeris and a rough position keeps it: aided once, a satellite's
    // Doppler moves 0.6 Hz a second off the aid, and a zoom at the limit that dwells on the
    // aided frequency reads lower the longer it waits. `done`, when given, holds the run
    // past `ms` until it is true, for at most `moreMs`.
    void RunIndoor(u32 ms, const std::function<bool()>& done = nullptr, u32 moreMs = 0) {
        Start("seed=5 level=-150,10", 8);
        cfg.m_bBat = true;
        AidFromTruth(200e-9, 1e-3);
        std::function<void()> inner = watch;
        u32 aidedAt = sink.GetTimeMs();
        watch = [this, inner, aidedAt]() mutable {
            if (inner) inner();
            if (sink.GetTimeMs() < aidedAt + 5000) return;
            aidedAt = sink.GetTimeMs();
            AidFromTruth(200e-9, 1e-3, 1e-6, false);
        };
        RunTo(sink.GetTimeMs() + ms);
        if (done && !done()) RunUntil(done, std::chrono::milliseconds((long)(moreMs / sink.scale)));
        watch = inner;
    }

    // Fade: the hot start's ten satellites, the one nearest -130 dBm ramped down by 50 dB
    // from 20 s to 60 s, held there and back at once at 140 s. 50 dB, as a receiver that
    // stands still sums its vectors over up to 32 s and still finds a signal 35 dB down.
    // The aid is refreshed every 5 s from the truth, as a position engine with a fix would
    // keep it.
    static constexpr int kFadeFrom = 20, kFadeTo = 60, kBack = 140;
    void RunFade(u32 ms) {
        gpssky::Options o;
        std::string err;
        ASSERT_TRUE(gpssky::apply_option("seed=5", &o, &err));
        ASSERT_TRUE(gpssky::apply_option("level=-125,10", &o, &err));
        const gpssky::Sky probe(o);
        double best = 1e9;
        for (int sv = 1, n = 0; sv <= 31 && n < 10; ++sv) {
            if (!probe.eph(sv)) continue;
            const gpssky::Obs ob = probe.observe(sv, 1.0 + probe.clk_bias(0));
            if (!ob.visible) continue;
            ++n;
            if (fabs(ob.level_dbm + 130) < best) best = fabs(ob.level_dbm + 130), fader = sv;
        }
        // The hold starts just after the ramp: two ramps at one instant add.
        std::ostringstream words;
        words << "seed=5 level=-125,10 ramp=" << fader << "," << kFadeFrom << "," << kFadeTo
              << ",0,-50 ramp=" << fader << "," << kFadeTo << ".001," << kBack << ",-50,-50";
        Start(words.str(), 10);
        AidFromTruth(50e-9, 1e-7, 1e-7);
        u32 aidedAt = sink.GetTimeMs();
        watch = [this, aidedAt]() mutable {
            if (sink.GetTimeMs() < aidedAt + 5000) return;
            aidedAt = sink.GetTimeMs();
            AidFromTruth(50e-9, 1e-7, 1e-7, false);
        };
        RunTo(ms);
        watch = nullptr;
    }
    std::string Prn(const char* fmt) const {
        char b[64];
        snprintf(b, sizeof b, fmt, fader);
        return b;
    }

    e2e::TempRoot root;
    std::unique_ptr<e2e::Process> sim;
    gpssky::Options opts;
    std::unique_ptr<gpssky::Sky> sky;
    std::vector<int> svs;
    ScaledSink sink{kScale};
    ZrTestLog log;
    ZrHsmEventPump pump;
    ZrMeAsicCfg cfg;
    ZrMeGroupMgr group;
    Wire wire;
    ZrMeasAidFilter* aid = nullptr;
    ZrMeSigAid sig;
    alignas(ZrMeAcqMgr) u8 storage[sizeof(ZrMeAcqMgr)];
    ZrMeAcqMgr* mgr = nullptr;
    std::function<void()> watch;
    int fader = 0;
};

// Every aided satellite is binned: each gets coarse results, and the first bin of each search
// holds the signal's frequency within half a bin (the truth's residual against the bin's
// replica), so the search is centred on the aid. Nothing asserts.
TEST_F(IndoorSky, WeakSignalsAreBinnedAroundTheAidedFrequency) {
    RunIndoor(40000);
    EXPECT_EQ(sink.assertText, "");
    // Within half the finest bin (3 ms x 1000 bins step 100 Hz).
    std::map<int, int> centred;
    for (const Rep& r : Reps("bin"))
        if (r.num("bin") == 0 && fabs(r.num("resid_hz")) < 50.0) ++centred[(int)r.num("sv")];
    for (int sv : svs) {
        SCOPED_TRACE(sv);
        char tag[32];
        snprintf(tag, sizeof tag, "><PRN%02d> IDX=", sv);
        EXPECT_FALSE(Logs(tag).empty()) << "no coarse binning result";
        EXPECT_GE(centred[sv], 1) << "no search centred on the aided frequency";
    }
}

// The tables bound what the indoor sky can show. The binning programs detect at an SNR index
// of 7 (3 ms x 1000, mode 3) or 9 (2 ms x 1000, mode 1; 7 in mode 2), which the SNR-to-level
// table reads as -149.9, -147.6 and -148.8 dBm; the 11-ms searches of the correlation
// acquisition report from index 7, -148.7 dBm. This sky's strongest satellite lies at about
// -150.2 dBm, at the limit; the others, 152.8 to 158 dBm down, are beyond every search the
// tables give, and the mode-1 ranges, the sub-coherent step and binning's mode 3 (which
// follow a mode-1 or mode-2 detection) beyond all of them.
const double kLimitDbm = -150.5;

static int Strongest(const IndoorSkyLevels& levels) {
    int best = 0;
    for (auto& [sv, l] : levels)
        if (!best || l > levels.at(best)) best = sv;
    return best;
}

// What the indoor sky can show: every satellite binned; the one at the limit acquired,
// bit-synchronised and then tracked by block bit alignment that goes on; the block tracker's
// level within 1.5 dB of the truth over the run and within 2 dB in three cycles of four (one more allowed,
// none 5 dB off), its measurements past detection (bit sync's, the block tracker's) within 2 dB over the run,
// and the last measurement of any other satellite at -155 dBm or above that went beyond its detection within
// 2 dB; nothing asserts. A single cycle is not held to 2 dB: the chip's block reports carry no least-squares
// section, so at -150 dBm the tracker takes the strong-signal path and steers the carrier each cycle by that
// cycle's own phase frequency, which at 21.8 dB-Hz now and then leaves it 40 to 75 Hz off the signal for a
// cycle that then reads 2 to 5 dB low.
TEST_F(IndoorSky, WeakSignalsAreAcquiredBitSynchronisedAndTrackedByBlocks) {
    // In real time: the seven 2-ms searches started beside the block tracker cost the
    // simulator 1.2 to 1.5 s of processor time at once under the sanitizers; on a faster
    // clock its reports then stop for 2 to 6 s and the tracker's time-out ends it.
    SetScale(1);
    // Each satellite's measurements past detection (not mode-1 results) once, as they land:
    // a block tracker that gives up hands its last one back.
    std::map<int, std::vector<std::pair<double, float>>> past;
    watch = [&] {
        for (int other : svs) {
            const ZrMeDspMeas* m = aid ? aid->GetDspMeas((u8)other) : nullptr;
            auto& seen = past[other];
            if (m && m->m_otFlags.IsMember(1) && m->m_ulClass != 6 &&
                (seen.empty() || seen.back().first != m->m_dTimeSec))
                seen.push_back({m->m_dTimeSec, m->m_fSs});
        }
    };
    // 40 s, and on (at most 40 s more) until the strongest satellite's block tracker has
    // given six cycles, looked at twice a second.
    u32 lookedAt = 0;
    auto sixCycles = [&] {
        if (sink.GetTimeMs() < lookedAt + 500) return false;
        lookedAt = sink.GetTimeMs();
        IndoorSkyLevels now;
        for (int other : svs) now[other] = LevelAt(other, 1.0);
        char tag[32];
        snprintf(tag, sizeof tag, "HssBlkTrkOut(%d,", Strongest(now));
        return Logs(tag).size() >= 6;
    };
    RunIndoor(40000, sixCycles, 40000);
    watch = nullptr;
    EXPECT_EQ(sink.assertText, "");
    IndoorSkyLevels levels;
    for (int sv : svs) levels[sv] = LevelAt(sv, 1.0);
    const int sv = Strongest(levels);
    ASSERT_GE(levels[sv], kLimitDbm) << "the sky has no satellite at the limit";
    std::map<int, std::map<std::string, int>> kinds;
    for (const Rep& r : Reps("")) ++kinds[(int)r.num("sv")][r.kv.at("what")];
    for (int other : svs) {
        EXPECT_GE(kinds[other]["bin"], 1) << "SV " << other << " not binned";
        // A mode-1 detection (class 6) reads its SNR index through the table, so below the
        // limit it reads the limit; the measurements after it read the signal. The satellite
        // tracked by blocks is held over its run below: its last measurement is one block
        // cycle, which can read 2 to 5 dB off (see above).
        const ZrMeDspMeas* m = aid->GetDspMeas((u8)other);
        if (other != sv && m && m->m_otFlags.IsMember(1) && m->m_ulClass != 6 &&
            LevelAt(other, m->m_dTimeSec) >= -155.0) {
            EXPECT_NEAR(m->m_fSs, LevelAt(other, m->m_dTimeSec), 2.0) << "SV " << other;
        }
    }
    SCOPED_TRACE(sv);
    std::map<std::string, int>& k = kinds[sv];
    EXPECT_GE(k["bit1d"] + k["bit2d"], 1) << "no bit synchronisation";
    EXPECT_GE(k["bat"], 25) << "block tracking did not go on";
    // The block tracker's strength ("HssBlkTrkOut(sv,ch,t) ... <SgStr=s>").
    char tag[32];
    snprintf(tag, sizeof tag, "HssBlkTrkOut(%d,", sv);
    std::vector<std::pair<u32, std::string>> out = Logs(tag);
    ASSERT_FALSE(out.empty()) << "no block tracking measurement";
    double sum = 0, worst = 0;
    size_t within = 0;
    for (auto& e : out) {
        const std::string& line = e.second;
        // The chip time (s) after the channel.
        const size_t ch = line.find(',', line.find(tag) + strlen(tag));
        ASSERT_NE(ch, std::string::npos) << line;
        const double err = Field(line, "<SgStr=") - LevelAt(sv, atof(line.c_str() + ch + 1));
        if (fabs(err) < 2.0) ++within;
        if (fabs(err) > fabs(worst)) worst = err;
        sum += err;
    }
    printf("Block tracker: SV %d, %zu cycles, %zu within 2 dB, mean level error %.2f dB, worst %.2f dB\n", sv,
           out.size(), within, sum / out.size(), worst);
    // What a cycle that reads low stood at, from the truth: the replica's code offset from the
    // signal (a prompt 0.15 chip off reads 1.4 dB low) and its carrier off the signal.
    double codeLo = INFINITY, codeHi = -INFINITY, worstHz = 0;
    for (const Rep& r : Reps("bat")) {
        if ((int)r.num("sv") != sv) continue;
        codeLo = std::min(codeLo, r.num("code"));
        codeHi = std::max(codeHi, r.num("code"));
        if (fabs(r.num("resid_hz")) > fabs(worstHz)) worstHz = r.num("resid_hz");
    }
    printf("Block tracker: SV %d, code offset %.3f to %.3f chips, carrier up to %.1f Hz off the signal\n", sv,
           codeLo, codeHi, worstHz);
    EXPECT_LT(fabs(sum / out.size()), 1.5) << "the block tracker's mean level error over " << out.size();
    // A run has 6 to 12 cycles (it waits for six), and about one in ten reads 2 to 5 dB low
    // by the carrier steering above: three in four within 2 dB, one more allowed, and none past the
    // 5 dB such a cycle reads.
    EXPECT_LE(out.size() - within, out.size() / 4 + 1)
        << within << " of " << out.size() << " cycles within 2 dB";
    EXPECT_LT(fabs(worst), 5.0) << "a block cycle " << worst << " dB off the sky's level";
    // Its measurements with a strength past detection, as the run delivered them.
    ASSERT_FALSE(past[sv].empty()) << "no measurement past detection";
    sum = 0;
    for (auto& [t, ss] : past[sv]) sum += ss - LevelAt(sv, t);
    EXPECT_LT(fabs(sum / past[sv].size()), 2.0) << "the mean level error over " << past[sv].size();
}

// A satellite fading out: least-squares tracking once the chip switches to it, the tracker's
// second stage, and the track-aiding mode once the estimate or the peak fit fails, all after
// the fade began and before the signal is back. The receiver stands still, so its vectors
// are summed over up to 32 s, and those sums keep finding the fading signal for a while
// after the ramp ends: the aided mode can come well after it.
TEST_F(IndoorSky, FadingSatelliteGoesToLeastSquaresThenToAidedTracking) {
    RunFade(kBack * 1000);
    EXPECT_EQ(sink.assertText, "");
    ASSERT_NE(fader, 0);
    // Least-squares outputs of the fader ("LssTrkOut sv ch t ... SgStr s").
    std::vector<std::pair<u32, std::string>> lss = Logs(Prn("LssTrkOut %d "));
    ASSERT_FALSE(lss.empty()) << Lines({Prn("PRN%02d")}).substr(0, 4000);
    double first = NAN;
    {
        std::istringstream in(lss[0].second.substr(lss[0].second.find("LssTrkOut")));
        std::string w;
        int sv, ch;
        in >> w >> sv >> ch >> first;
    }
    ASSERT_FALSE(std::isnan(first));
    EXPECT_GE(first, (double)kFadeFrom) << "least squares before the fade";
    EXPECT_FALSE(Logs(Prn("VLssTrkOut %d ")).empty()) << "no second stage";
    // The track-aiding mode while the signal is going or gone.
    std::vector<std::pair<u32, std::string>> aided = Logs(Prn("PRN%02dTrackAidingModeInitialize"));
    ASSERT_FALSE(aided.empty());
    EXPECT_GE(Field(aided[0].second, "LMS ") / 1000.0, (double)kFadeFrom) << aided[0].second;
    EXPECT_LT(Field(aided[0].second, "LMS ") / 1000.0, (double)kBack) << aided[0].second;
}

// The rest of the fade: the least-squares stages as the tracker chose them, the aided mode
// after nine reports without a measurement, a restart from the aid after 31 blocks in it,
// the satellite tracked again within 15 s of its return, and the others keeping their
// tracks throughout.
TEST_F(IndoorSky, FadingSatelliteIsRestartedAndBackWithinFifteenSeconds) {
    RunFade((kBack + 20) * 1000);
    EXPECT_EQ(sink.assertText, "");
    // Each least-squares output comes from the stage the chip ran, which an estimate before it
    // chose: the second stage only after an estimate below -154 dBm. The chip takes a new
    // program at the start of a report period, and the next period has begun when an estimate
    // comes, so a report's stage is the one the estimate before the last one chose.
    std::vector<std::pair<u32, std::string>> lss = Logs(Prn("LssTrkOut %d "));
    ASSERT_FALSE(lss.empty());
    double prev = NAN, prev2 = NAN;
    bool second = false;
    for (auto& e : lss) {
        const bool v = e.second.find("VLssTrkOut") != std::string::npos;
        const double ss = Field(e.second, "SgStr ");
        if (!std::isnan(prev2) && e.second.find("Valid T") != std::string::npos) {
            // From the first stage the second follows an estimate below -154 dBm (the log
            // rounds it to a tenth).
            if (v && !second) {
                EXPECT_LT(prev2, -153.95) << e.second;
            }
        }
        second = v;
        prev2 = prev;
        prev = ss;
    }
    // The aided mode that lasts comes with the ninth report in a row without a measurement
    // (or an HSS report that failed), and the restart request with the report after its 31st
    // block: every report in the aided mode counts as one without a measurement. An aided
    // mode the same report recovers from (the filter asked for it) is left out.
    const std::string noMeas = Prn("PRN%02d No track Measurements, count =");
    const std::string init = Prn("PRN%02dTrackAidingModeInitialize");
    const std::string start = Prn("StartTrack (PRN %d ");
    // What asked for it: lines of the same report, which begins at the satellite's
    // multi-second validity line. The HSS line names no satellite; it is this one's when this
    // one's missing-measurement line follows it.
    const std::string report = Prn("MSECVALIDITY PRN%02d ");
    int count = 0, countAtInit = -1, countAtRestart = -1;
    u32 initAt = 0;
    bool inAided = false, byCount = false, byHss = false;
    bool tooMany = false, hssPending = false, hssFailed = false;
    for (auto& l : sink.lines) {
        const u32 at = (u32)atol(l.c_str() + 1);
        if (l.find(report) != std::string::npos) tooMany = hssPending = hssFailed = false;
        if (l.find("HSS did not produce a valid measurement - going to aided mode") != std::string::npos)
            hssPending = true;
        if (l.find(noMeas) != std::string::npos) {
            count = (int)Field(l, noMeas);
            hssFailed = hssPending;
        }
        if (l.find("No track Measurements, count =") != std::string::npos) hssPending = false;
        if (l.find(Prn("PRN%02d Too many consectutive missing")) != std::string::npos) tooMany = true;
        if (l.find(init) != std::string::npos) {
            countAtInit = count;
            initAt = at;
            inAided = true;
            byCount = tooMany;
            byHss = hssFailed;
        }
        if (l.find(Prn("PRN%02dTrackAidingModeRecovered")) != std::string::npos) inAided = false;
        if (inAided && l.find("ContinuousTrack(DSP2SO_RESTARTME_FROM_AIDING") != std::string::npos) {
            countAtRestart = count;
            break;
        }
    }
    ASSERT_GE(countAtInit, 1) << "no aided mode";
    ASSERT_GE(countAtRestart, 0) << "no restart from the aid while in the aided mode";
    EXPECT_TRUE(byCount || byHss) << "the aided mode at " << initAt << " ms";
    if (!byHss) {
        EXPECT_EQ(countAtInit, 9) << "the aided mode at " << initAt << " ms";
    }
    EXPECT_EQ(countAtRestart - countAtInit, 31) << "the restart after 31 blocks in the aided mode";
    // The restart starts the fader's track again.
    EXPECT_GE(Logs(start).size(), 2u);
    // Back: a tracking report of the fader's channel with the code within a chip, from one
    // track that lasts, within 15 s of the return.
    double back = NAN;
    for (const Rep& r : Reps("track"))
        if ((int)r.num("sv") == fader && r.t > kBack && fabs(r.num("code")) < 0.5 &&
            r.num("level_r") > -135) {
            back = r.t;
            break;
        }
    ASSERT_FALSE(std::isnan(back)) << "not tracked again";
    EXPECT_LE(back, kBack + 15.0);
    // The others: no aided mode, no lost track.
    for (int sv : svs) {
        if (sv == fader) continue;
        char tag[48];
        snprintf(tag, sizeof tag, "PRN%02dTrackAidingModeInitialize", sv);
        EXPECT_TRUE(Logs(tag).empty()) << "SV " << sv << " went to the aided mode";
    }
    for (int sv : svs) {
        ZrMeSrchObj* so = sv == fader ? nullptr : SoOf(sv);
        if (so) {
            EXPECT_TRUE(so->IsIn(&ZrMeSrchObj::ContinuousTrack)) << sv;
        }
    }
}

}  // namespace
