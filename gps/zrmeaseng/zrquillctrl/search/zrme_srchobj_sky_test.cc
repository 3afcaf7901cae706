// Search objects against the simulated chip's sky: aided from the sky's own truth, their
// correlation acquisitions find the satellites, and the measurements they leave with the
// measurement manager carry the sky's code time, Doppler and level, long runs and fades
// included.
#include <gtest/gtest.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "zrme_rtklib_nav.h"
#include "zrme_sky_harness.h"

namespace {

using namespace zrme_sky;

const std::vector<std::string> kSky = {"seed=7", "clock=0,0,0", "level=-128,0", "bits=random"};

class SkyTest : public ::testing::Test, public Harness {
  protected:
    // The sky of a test.
    void Open(const std::vector<std::string>& words) {
        std::string err;
        ASSERT_TRUE(Harness::Open(words, &err)) << err;
    }
    void StartSearches(const std::vector<int>& svs) {
        std::string err;
        ASSERT_TRUE(Harness::StartSearches(svs, &err)) << err;
    }
    // The sky's record of each tracking report it sent.
    struct TrackRep {
        int sv = 0;
        double osc = 0, level = 0, dopPpb = 0, codeEnd = 0, slips = 0;
        std::string bits;
    };
    static double Field(const std::string& l, const char* key) {
        size_t at = l.find(std::string(" ") + key + "=");
        return at == std::string::npos ? NAN : atof(l.c_str() + at + strlen(key) + 2);
    }
    // Lines of the truth log of one kind (`what=`), satellite 0 for all.
    std::vector<std::string> RepLines(const char* what, int sv = 0) {
        std::vector<std::string> out;
        FILE* f = fopen(TruthPath().c_str(), "r");
        if (!f) return out;
        const std::string kind = std::string(" what=") + what + " ";
        char line[4096];
        while (fgets(line, sizeof line, f)) {
            std::string l(line);
            if (l.rfind("rep ", 0) != 0 || l.find(kind) == std::string::npos) continue;
            if (sv && (int)Field(l, "sv") != sv) continue;
            out.push_back(l);
        }
        fclose(f);
        return out;
    }
    std::vector<TrackRep> TrackReps(int sv = 0) {
        std::vector<TrackRep> out;
        for (const std::string& l : RepLines("track", sv)) {
            TrackRep r;
            r.sv = (int)Field(l, "sv");
            r.osc = Field(l, "osc");
            r.level = Field(l, "level");
            r.dopPpb = Field(l, "dop_ppb");
            r.codeEnd = Field(l, "code_end");
            r.slips = Field(l, "slips");
            size_t at = l.find(" bits=");
            if (at != std::string::npos) {
                size_t end = l.find_first_not_of("01", at + 6);
                r.bits = l.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
            }
            out.push_back(r);
        }
        return out;
    }
    // The report of the sky a measurement came from: stamped at its end, as the sky stamps
    // it.
    static const TrackRep* RepFor(const std::vector<TrackRep>& reps, const ZrMeDspMeas& m) {
        const TrackRep* rep = nullptr;
        for (const TrackRep& r : reps)
            if (r.sv == m.m_ucSvId && fabs(r.osc - m.m_dTimeSec) < 0.002) rep = &r;
        return rep;
    }
    // The measurement's time plus its peak offset is the chip time of a code epoch: the
    // sky's code phase there is 0; its Doppler is the sky's. Both within the engine's own
    // uncertainty (3 sigma), with floors for the truth's sampling. Returns the code error
    // in chips.
    double CheckAgainstTruth(const ZrMeDspMeas& m, const char* what, double codeFloorChips = 0.1,
                             double dopFloorPpb = 20.0, double codeExtraChips = 0.0) {
        const int sv = m.m_ucSvId;
        EXPECT_TRUE(m.m_otFlags.IsMember(ZRME_DSP_TMT)) << what;
        const gpssky::Obs o = Obs(sv, m.m_dTimeSec + m.m_fCodeOffsetSec);
        double chips = fmod(o.code_chips, 1023.0);
        if (chips > 511.5) chips -= 1023.0;
        const double codeTol = std::max(3.0 * m.m_fCodeUncSec * 1.023e6, codeFloorChips) + codeExtraChips;
        EXPECT_LE(fabs(chips), codeTol) << what << " SV " << sv << " at chip time " << m.m_dTimeSec
                                        << " offset " << m.m_fCodeOffsetSec << " ep " << m.m_ulEpochCnt;
        if (m.m_otFlags.IsMember(ZRME_DSP_DOP)) {
            const double dopTol = std::max(3.0 * m.m_dDopplerUnc * 1e9, dopFloorPpb);
            EXPECT_NEAR(m.m_dDoppler * 1e9, o.doppler * 1e9, dopTol)
                << what << " SV " << sv << " ppb at " << m.m_dTimeSec;
        }
        return chips;
    }

    // Acquires the satellites and runs until every one is in continuous tracking.
    void AcquireAll(const std::vector<int>& svs, uint64_t withinMs) {
        StartSearches(svs);
        if (HasFatalFailure()) return;
        bool ok = RunUntil(now + withinMs, [&] { return AllTracking(); });
        for (const auto& it : sats)
            EXPECT_TRUE(Tracking(it.second))
                << "SV " << it.first << " not tracking within " << withinMs << " ms";
        ASSERT_TRUE(ok);
    }
    // The tracking measurements of a satellite from chip time t on.
    std::vector<ZrMeDspMeas> TrackMeas(int sv, double fromSec) {
        std::vector<ZrMeDspMeas> out;
        for (const ZrMeDspMeas& m : sats[sv].meas)
            if (m.m_dTimeSec >= fromSec && m.m_otFlags.IsMember(ZRME_DSP_PK)) out.push_back(m);
        return out;
    }
};

TEST_F(SkyTest, AidedHotAcquisitionFindsTheSatelliteWhereTheSkyPutsIt) {
    Open(kSky);
    const std::vector<int> one = Highest(1);
    ASSERT_EQ(one.size(), 1u);
    const int sv = one[0];
    StartSearches(one);
    ASSERT_FALSE(HasFatalFailure());
    ZrMeSrchObj* so = sats[sv].so;
    // Energy: the object leaves its acquisition strategy for bit sync or tracking.
    bool found = RunUntil(10000, [&] { return !so->IsIn(&ZrMeSrchObj::Hacq); });
    ASSERT_TRUE(found) << "no energy within 8 s of chip time";
    EXPECT_TRUE(so->IsIn(&ZrMeSrchObj::ContinuousTrack) || so->IsIn(&ZrMeSrchObj::Synchronizing));
    ZrMeDspMeas* m = aid->GetDspMeas((u8)sv);
    ASSERT_NE(m, nullptr) << "no DSP measurement reached the measurement manager";
    CheckAgainstTruth(*m, "acquisition");

    // Tracking: the satellite stays tracked, and every measurement that reaches the
    // measurement manager agrees with the report the sky sent for it.
    const double from = m->m_dTimeSec + 1e-6;
    RunUntil(15000, [] { return false; });
    EXPECT_TRUE(so->IsIn(&ZrMeSrchObj::ContinuousTrack));
    std::vector<ZrMeDspMeas> seen;
    for (const ZrMeDspMeas& t : sats[sv].meas)
        if (t.m_dTimeSec > from) seen.push_back(t);
    // The track holds from its start: a measurement a second, each a second of epochs on.
    EXPECT_GE(seen.size(), 9u) << "tracking measurements in 10 s";
    for (size_t k = 1; k < seen.size(); ++k) {
        EXPECT_NEAR(seen[k].m_dTimeSec - seen[k - 1].m_dTimeSec, 1.0, 0.001) << "measurement " << k;
        EXPECT_EQ(seen[k].m_ulEpochCnt, seen[k - 1].m_ulEpochCnt + 1000u) << "measurement " << k;
    }
    const std::vector<TrackRep> reps = TrackReps(sv);
    ASSERT_FALSE(reps.empty());
    for (const ZrMeDspMeas& t : seen) {
        SCOPED_TRACE(testing::Message() << "tracking measurement at " << t.m_dTimeSec);
        const TrackRep* rep = RepFor(reps, t);
        ASSERT_NE(rep, nullptr) << "no report of the sky ends at the measurement's time";
        EXPECT_NEAR(t.m_fSs, rep->level, 2.0) << "level";
        ASSERT_TRUE(t.m_otFlags.IsMember(ZRME_DSP_PK));
        // The offset is the signal's lateness behind the replica at the report's end, as the
        // sky steered it (the sky records its lead).
        const double offChips = t.m_fCodeOffsetSec * 1.023e6;
        EXPECT_NEAR(offChips, -rep->codeEnd, 3.0 * t.m_fCodeUncSec * 1.023e6) << "code offset";
        // Against the truth: a fiftieth of a chip for the truth's sampling; the Doppler no
        // room.
        CheckAgainstTruth(t, "tracking", 0.02, 0.0);
        ASSERT_TRUE(t.m_otFlags.IsMember(ZRME_DSP_DOP));
        EXPECT_NEAR(t.m_dDoppler * 1e9, rep->dopPpb, 3.0 * t.m_dDopplerUnc * 1e9) << "Doppler";
    }
    // The data bits reach the measurement manager's output as the sky sent them: both
    // words of every record are one report's PLL bits in the sky's polarity, MSB first,
    // the partial last word at the top; the first bit's time is the report's epoch count
    // less its bits.
    std::set<std::string> sent;
    for (const TrackRep& r : reps) sent.insert(r.bits);
    EXPECT_GE(pe.bits.size(), seen.size());
    for (const ZrMeDataBits& b : pe.bits) {
        EXPECT_EQ(b.m_usSvId, sv);
        ASSERT_EQ(b.m_usNumBits, 50);
        EXPECT_EQ(b.m_ulFirstBitLms % 1000u, 0u) << "first bit at " << b.m_ulFirstBitLms;
        EXPECT_LT(b.m_ulFirstBitLms, 60000u) << "first bit at " << b.m_ulFirstBitLms;
        std::string got;
        for (u32 k = 0; k < 50; ++k) got += ((b.m_aulBits[k / 32] >> (31 - k % 32)) & 1) ? '1' : '0';
        EXPECT_EQ(b.m_aulBits[1] & ((1u << 14) - 1), 0u) << "bits past the report's 50";
        EXPECT_TRUE(sent.count(got)) << got << " not among the bits the sky sent";
    }
}

// Eight satellites at -130 dBm: no loop ever reports itself unlocked, no carrier slips, a
// measurement every second on each with code time and Doppler within the engine's own
// uncertainty of the truth, and every data-bit record the bits the sky sent.
struct HoldCase {
    const char* name;
    u32 seconds;
};
class SkyHold : public SkyTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(SkyHold, EightSatellitesHoldCodeCarrierAndBitLock) {
    // A sky with eight satellites above the mask from the start to the end of ten minutes
    // (in seed 11's one sets after two and a half).
    Open({"seed=7", "clock=0,0,0", "level=-130,0", "bits=random"});
    // The highest eight that stay above the mask through the run.
    std::vector<int> svs;
    for (int sv : Highest(31))
        if (svs.size() < 8 && Obs(sv, GetParam().seconds + 30.0).visible) svs.push_back(sv);
    ASSERT_EQ(svs.size(), 8u);
    // Over ten minutes the pass moves the Doppler far beyond what a tracking report's
    // frequency words hold (100 Hz at 5 ms): the loops' carrier must follow it.
    double moved = 0;
    for (int sv : svs)
        moved = std::max(moved, fabs(Obs(sv, GetParam().seconds).doppler - Obs(sv, 0).doppler) * 1575.42e6);
    if (GetParam().seconds >= 600) {
        EXPECT_GT(moved, 150.0) << "Hz";
    }
    AcquireAll(svs, 10000);
    ASSERT_FALSE(HasFatalFailure());
    const double from = now / 1000.0 + 1.0;
    const uint64_t end = now + GetParam().seconds * 1000ull;
    for (auto& it : sats) it.second.fllUnlocks = it.second.pllUnlocks = it.second.missing = 0;
    RunUntil(end, [] { return false; });

    std::map<int, std::set<std::string>> sent;
    for (const TrackRep& r : TrackReps()) sent[r.sv].insert(r.bits);
    const std::vector<TrackRep> reps = TrackReps();
    for (int sv : svs) {
        SCOPED_TRACE(testing::Message() << "SV " << sv);
        const Sat& s = sats[sv];
        EXPECT_TRUE(Tracking(s));
        EXPECT_EQ(s.fllUnlocks, 0u) << "FLL unlocked reports of " << s.reports;
        EXPECT_EQ(s.pllUnlocks, 0u) << "PLL unlocked reports of " << s.reports;
        EXPECT_EQ(s.missing, 0u) << "reports without a measurement";
        const std::vector<ZrMeDspMeas> ms = TrackMeas(sv, from);
        EXPECT_GE(ms.size(), GetParam().seconds - 2) << "measurements in " << GetParam().seconds << " s";
        double worst = 0;
        const bool failedBefore = HasFailure();
        for (size_t k = 0; k < ms.size(); ++k) {
            const ZrMeDspMeas& m = ms[k];
            if (k) {
                EXPECT_EQ(m.m_ulEpochCnt, ms[k - 1].m_ulEpochCnt + 1000u) << "at " << m.m_dTimeSec;
            }
            EXPECT_TRUE(m.m_otFlags.IsMember(ZRME_DSP_CP)) << "no carrier phase at " << m.m_dTimeSec;
            worst = std::max(worst, fabs(CheckAgainstTruth(m, "track", 0.02, 0.0)));
            // One fault shows in every second of a long run: the first is enough.
            if (!failedBefore && HasFailure()) break;
        }
        const TrackRep* last = nullptr;
        for (const TrackRep& r : reps)
            if (r.sv == sv) last = &r;
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->slips, 0) << "carrier slips at -130 dBm";
        size_t foreign = 0;
        for (const ZrMeDataBits& b : pe.bits) {
            if (b.m_usSvId != sv || b.m_ulFirstBitLms < (u32)(from * 1000.0)) continue;
            std::string got;
            for (u32 k = 0; k < b.m_usNumBits && k < 64; ++k)
                got += ((b.m_aulBits[k / 32] >> (31 - k % 32)) & 1) ? '1' : '0';
            if (!sent[sv].count(got)) ++foreign;
        }
        EXPECT_EQ(foreign, 0u) << "data-bit records not as the sky sent them";
        if (getenv("SKY_TEST_DUMP")) fprintf(stderr, "SV %d worst code error %.4f chips\n", sv, worst);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, SkyHold,
                         ::testing::Values(HoldCase{"twenty_seconds", 20}, HoldCase{"ten_minutes", 600}),
                         [](const ::testing::TestParamInfo<HoldCase>& i) {
                             return std::string(i.param.name);
                         });

// A satellite faded to -150 dBm: the chip's reports turn to least squares and the engine's
// least-squares tracker takes them; when the signal returns the loops track again, with
// measurements at the truth.
TEST_F(SkyTest, AFadedSatelliteGoesToLeastSquaresAndBack) {
    // The satellite highest in this sky (seed 11) without a ramp.
    std::vector<std::string> words = {"seed=11", "clock=0,0,0", "level=-130,0", "bits=random"};
    {
        gpssky::Options o;
        std::string err;
        for (const std::string& w : words)
            if (w.rfind("bits=", 0) != 0) {
                ASSERT_TRUE(gpssky::apply_option(w, &o, &err)) << err;
            }
        opt = o;
        sky.reset(new gpssky::Sky(o));
    }
    const int sv = Highest(1).at(0);
    opt = gpssky::Options();
    // Down 20 dB over 7-9 s, held, and up again over 15-17 s.
    const std::string v = std::to_string(sv);
    for (const char* r : {",7,9,0,-20", ",9.001,15,-20,-20", ",15.001,17,-20,0"})
        words.push_back("ramp=" + v + r);
    Open(words);
    AcquireAll({sv}, 5000);
    ASSERT_FALSE(HasFatalFailure());
    const Sat& s = sats[sv];
    ASSERT_TRUE(s.lssTimes.empty()) << "least squares at -130 dBm";
    // Least squares while faded, and not before.
    RunUntil(15000, [] { return false; });
    ASSERT_FALSE(s.lssTimes.empty()) << "no least-squares report at -150 dBm";
    EXPECT_GE(s.lssTimes.front(), 8.0);
    EXPECT_GE(s.lssTimes.size(), 4u);
    // The loops need a few reports to settle once the chip's reports are theirs again.
    RunUntil(23000, [] { return false; });
    sats[sv].pllUnlocks = sats[sv].fllUnlocks = 0;
    RunUntil(28000, [] { return false; });
    EXPECT_TRUE(Tracking(s));
    EXPECT_LE(s.lssTimes.back(), 19.0) << "least squares after the signal came back";
    // Back on the loops: every measurement of the last 5 s at the truth, code, Doppler and level.
    const std::vector<TrackRep> reps = TrackReps(sv);
    const std::vector<ZrMeDspMeas> back = TrackMeas(sv, 23.0);
    EXPECT_GE(back.size(), 4u);
    for (const ZrMeDspMeas& m : back) {
        CheckAgainstTruth(m, "after the fade", 0.02, 0.0);
        const TrackRep* rep = RepFor(reps, m);
        ASSERT_NE(rep, nullptr);
        EXPECT_NEAR(m.m_fSs, rep->level, 2.0) << "at " << m.m_dTimeSec;
    }
    EXPECT_EQ(s.fllUnlocks, 0u) << "FLL unlocked reports once the signal is back";
    EXPECT_EQ(s.pllUnlocks, 0u) << "PLL unlocked reports once the signal is back";
}

// Reported levels follow the truth within 2 dB from -125 to -155 dBm: acquired at -130 dBm by
// a receiver that stands still (so the weakest are judged on sums of many seconds),
// the satellite is taken to the level and held; every tracking report's level there.
struct LevelCase {
    double dbm;
};
class SkyLevel : public SkyTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(SkyLevel, TrackingReportsCarryTheSkysLevel) {
    const double target = GetParam().dbm;
    std::vector<std::string> words = {"seed=11", "clock=0,0,0", "level=-130,0", "bits=random"};
    {
        gpssky::Options o;
        std::string err;
        for (const std::string& w : words)
            if (w.rfind("bits=", 0) != 0) {
                ASSERT_TRUE(gpssky::apply_option(w, &o, &err)) << err;
            }
        sky.reset(new gpssky::Sky(o));
    }
    const int sv = Highest(1).at(0);
    char ramp[96];
    snprintf(ramp, sizeof ramp, "ramp=%d,6,8,0,%.1f", sv, target + 130.0);
    words.push_back(ramp);
    snprintf(ramp, sizeof ramp, "ramp=%d,8.001,100,%.1f,%.1f", sv, target + 130.0, target + 130.0);
    words.push_back(ramp);
    Open(words);
    AcquireAll({sv}, 5000);
    ASSERT_FALSE(HasFatalFailure());
    RunUntil(20000, [] { return false; });
    const std::vector<TrackRep> reps = TrackReps(sv);
    size_t n = 0;
    for (const ZrMeDspMeas& m : sats[sv].meas) {
        if (m.m_dTimeSec < 11.0 || !m.m_otFlags.IsMember(ZRME_DSP_SS)) continue;
        const TrackRep* rep = RepFor(reps, m);
        if (!rep) continue;  // not a tracking report's measurement
        ++n;
        EXPECT_NEAR(rep->level, target, 0.5) << "the sky's own level at " << m.m_dTimeSec;
        EXPECT_NEAR(m.m_fSs, rep->level, 2.0) << "at " << m.m_dTimeSec;
    }
    EXPECT_GE(n, 5u) << "tracking reports with a level from 11 to 20 s";
}

INSTANTIATE_TEST_SUITE_P(Levels, SkyLevel,
                         ::testing::Values(LevelCase{-125}, LevelCase{-130}, LevelCase{-135}, LevelCase{-140},
                                           LevelCase{-145}, LevelCase{-150}, LevelCase{-155}),
                         [](const ::testing::TestParamInfo<LevelCase>& i) {
                             return "minus" + std::to_string((int)-i.param.dbm);
                         });

// Navigation bits from the generator, fed with the sky's own broadcast-rounded ephemerides:
// the subframes the frame manager hands on are the generator's, word for word, and decode
// (RTKLIB as the oracle) to the sky's ephemeris. A weak signal's bit errors and half-cycle
// slips may cost subframes, never hand on a wrong one.
struct NavCase {
    const char* name;
    double dbm;           // held from 8 s on, after acquisition at -125 dBm
    bool wholeEphemeris;  // subframes 1 to 3 all expected
};
class SkyNav : public SkyTest, public ::testing::WithParamInterface<NavCase> {
  protected:
    // The interface document's word parity on a handed-on word, which holds the source
    // bits (D1 in bit 29, a word sent complemented already turned back, parity bits with
    // it). What it needs of the word before is D29* xor D30*, which the complement leaves
    // alone: bit 1 xor bit 0 of the previous handed-on word (0 before the first word, as
    // every subframe ends in 00); either when that word was not read.
    static bool GpsParityOk(u32 w, u32 prev, bool first) {
        static const int eq[6][16] = {{1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23},
                                      {2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24},
                                      {1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22},
                                      {2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23},
                                      {1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24},
                                      {3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24}};
        // D25, D27 and D30 take D29*, the others D30*.
        static const bool star29[6] = {true, false, true, false, false, true};
        auto bit = [&](int i) { return (w >> (30 - i)) & 1; };
        const bool unread = !first && (prev == 0x4BADC0DEu || prev == 0x8BADC0DEu);
        for (u32 x = 0; x < 2; ++x) {
            if (!unread && x != (first ? 0u : ((prev >> 1) ^ prev) & 1)) continue;
            bool ok = true;
            for (int p = 0; p < 6 && ok; ++p) {
                u32 v = star29[p] ? x : 0;
                for (int k = 0; k < 16 && eq[p][k]; ++k) v ^= bit(eq[p][k]);
                ok = v == bit(25 + p);
            }
            if (ok) return true;
        }
        return false;
    }
    // Runs a command; false (with its output in the failure) when it did not succeed.
    static bool Run(const std::string& cmd) {
        std::string out;
        FILE* p = popen((cmd + " 2>&1").c_str(), "r");
        if (!p) return false;
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        const int rc = pclose(p);
        EXPECT_EQ(rc, 0) << cmd << "\n" << out;
        return rc == 0;
    }
    // The generator's truth, flattened: subframes (sv id tow words) and ephemeris fields.
    struct Sub {
        u32 sv, id, tow;
        std::vector<u32> words;
    };
    std::vector<Sub> subs;
    std::map<u32, std::map<std::string, double>> ephs;
    void ReadTruth(const std::string& json) {
        FILE* p = popen(("python3 " NAVBITS_TRUTH_PY " " + json).c_str(), "r");
        ASSERT_NE(p, nullptr);
        char line[1024];
        while (fgets(line, sizeof line, p)) {
            char kind[8] = {};
            unsigned sv = 0;
            int used = 0;
            if (sscanf(line, "%7s %u %n", kind, &sv, &used) < 2) continue;
            if (!strcmp(kind, "GSF")) {
                Sub s;
                s.sv = sv;
                int bit = 0, more = 0;
                if (sscanf(line + used, "%u %u %d %n", &s.id, &s.tow, &bit, &more) < 3) continue;
                const char* w = line + used + more;
                for (int k = 0; k < 10; ++k) {
                    char* end = nullptr;
                    s.words.push_back((u32)strtoul(w, &end, 16));
                    w = end;
                }
                subs.push_back(s);
            } else if (!strcmp(kind, "GEPH")) {
                char name[32] = {};
                double v = 0;
                if (sscanf(line + used, "%31s %lf", name, &v) == 2) ephs[sv][name] = v;
            }
        }
        pclose(p);
    }
};

TEST_P(SkyNav, FrameManagerHandsOnTheSkysSubframes) {
    const NavCase& c = GetParam();
    std::vector<std::string> words = {"seed=11", "clock=0,0,0", "level=-125,0"};
    {
        gpssky::Options o;
        std::string err;
        for (const std::string& w : words) ASSERT_TRUE(gpssky::apply_option(w, &o, &err)) << err;
        sky.reset(new gpssky::Sky(o));
    }
    const std::vector<int> svs = Highest(3);
    ASSERT_EQ(svs.size(), 3u);
    for (int sv : svs) {
        char ramp[96];
        snprintf(ramp, sizeof ramp, "ramp=%d,6,8,0,%.1f", sv, c.dbm + 125.0);
        words.push_back(ramp);
        snprintf(ramp, sizeof ramp, "ramp=%d,8.001,200,%.1f,%.1f", sv, c.dbm + 125.0, c.dbm + 125.0);
        words.push_back(ramp);
    }
    TruthPath();
    std::string tool = std::string(GPS_SKY_BIN) + " --seconds 90 --navbits " + dir + "/nav.json";
    for (const std::string& w : words) tool += " " + w;
    ASSERT_TRUE(Run(tool + " > /dev/null"));
    ASSERT_TRUE(Run("python3 " NAVBITS_PY " " + dir + "/nav.json --bits " + dir + "/bits.txt --truth " + dir +
                    "/nav_truth.json"));
    ReadTruth(dir + "/nav_truth.json");
    ASSERT_FALSE(subs.empty());
    words.push_back("bits=" + dir + "/bits.txt");
    Open(words);
    AcquireAll(svs, 5000);
    ASSERT_FALSE(HasFatalFailure());
    // Subframes 2 and 3 of the first frame (from 6 s) and subframe 1 of the next (30-36 s).
    auto whole = [&](int sv) {
        u32 have = 0;
        for (const ZrMeGpsSubframe& s : pe.subframes)
            if (s.m_usSvId == sv && s.m_ucSubframeId >= 1 && s.m_ucSubframeId <= 3)
                have |= 1u << s.m_ucSubframeId;
        return have == 0xE;
    };
    RunUntil(50000, [&] {
        for (int sv : svs)
            if (!whole(sv)) return false;
        return true;
    });
    remove((dir + "/nav.json").c_str());
    remove((dir + "/bits.txt").c_str());
    remove((dir + "/nav_truth.json").c_str());

    // Every subframe handed on is the generator's, word for word (D1 in bit 29), at its
    // time of week (the HOW's count, in seconds).
    size_t handed = 0, marked = 0, failing = 0, passingWrong = 0;
    for (const ZrMeGpsSubframe& s : pe.subframes) {
        const Sub* t = nullptr;
        for (const Sub& u : subs)
            if (u.sv == s.m_usSvId && u.id == s.m_ucSubframeId && u.tow * 6 == s.m_ulTowSec) t = &u;
        ASSERT_NE(t, nullptr) << "SV " << s.m_usSvId << " subframe " << (int)s.m_ucSubframeId << " TOW count "
                              << s.m_ulTowSec << " the generator never sent";
        // The frame manager hands on the source words: a word sent complemented (the
        // previous word's D30 set) comes back as its complement; a word it could not read
        // is marked as such, never guessed.
        bool clean = true;
        std::vector<u32> wrong;
        for (u32 k = 0; k < 10; ++k) {
            const u32 got = s.m_aulWords[k];
            if (got == 0x4BADC0DEu || got == 0x8BADC0DEu) {
                ++marked;
                clean = false;
                continue;
            }
            // A word whose parity fails is the reader's to refuse.
            if (!GpsParityOk(got, k ? s.m_aulWords[k - 1] : 0, k == 0)) {
                ++failing;
                clean = false;
                continue;
            }
            const u32 want = k && (t->words[k - 1] & 1) ? t->words[k] ^ 0x3FFFFFFFu : t->words[k];
            if ((got & 0x3FFFFFFFu) != want) wrong.push_back(k);
        }
        // On a strong signal every word is right. On a weak one the carrier slips invert runs
        // of bits, and a word with two such runs can pass its parity; a wrong word may only
        // stand in a subframe that also holds an unread or failing word, since only a subframe
        // clean throughout can give an ephemeris.
        if (c.wholeEphemeris || clean)
            for (u32 k : wrong)
                ADD_FAILURE() << "SV " << s.m_usSvId << " subframe " << (int)s.m_ucSubframeId << " word " << k
                              << " passes parity but is not the word sent";
        passingWrong += wrong.size();
        ++handed;
    }
    EXPECT_GT(handed, 0u) << "no subframe handed on";
    if (c.wholeEphemeris) {
        EXPECT_EQ(failing, 0u) << "words failing parity on a strong signal";
    }
    if (!c.wholeEphemeris) {
        if (getenv("SKY_TEST_DUMP"))
            fprintf(stderr,
                    "%zu subframes handed on at %.0f dBm, %zu words marked unread, %zu failing parity, "
                    "%zu passing parity but wrong\n",
                    handed, c.dbm, marked, failing, passingWrong);
        return;
    }
    // Each satellite's subframes 1-3 decode to the sky's ephemeris.
    for (int sv : svs) {
        SCOPED_TRACE(testing::Message() << "SV " << sv);
        ASSERT_TRUE(whole(sv)) << "subframes 1-3 not all handed on within 50 s";
        u8 buf[150] = {0};
        for (const ZrMeGpsSubframe& s : pe.subframes) {
            if (s.m_usSvId != sv || s.m_ucSubframeId < 1 || s.m_ucSubframeId > 3) continue;
            u8* p = buf + 30 * (s.m_ucSubframeId - 1);
            for (u32 i = 0; i < 10; ++i) {
                const u32 d = (s.m_aulWords[i] & 0x3FFFFFFFu) >> 6;
                p[3 * i] = (u8)(d >> 16);
                p[3 * i + 1] = (u8)(d >> 8);
                p[3 * i + 2] = (u8)d;
            }
        }
        rtk_eph_t eph;
        memset(&eph, 0, sizeof eph);
        ASSERT_NE(decode_frame(buf, &eph, nullptr, nullptr, nullptr), 0);
        // The sky's own ephemeris, as it rounded it to the broadcast scales.
        std::map<std::string, double>& t = ephs[(u32)sv];
        const double pi = 3.1415926535898;  // the interface document's value
        auto near = [](double a, double b) { return fabs(a - b) <= 1e-9 * fabs(b) + 1e-20; };
        EXPECT_EQ(eph.iode, (int)t["iode"]);
        EXPECT_EQ(eph.week % 1024, (int)t["week"] % 1024);
        EXPECT_DOUBLE_EQ(eph.toes, t["toe"]);
        EXPECT_TRUE(near(eph.f0, t["af0"]));
        EXPECT_TRUE(near(eph.f1, t["af1"]));
        EXPECT_TRUE(near(eph.A, t["sqrta"] * t["sqrta"]));
        EXPECT_TRUE(near(eph.e, t["e"]));
        EXPECT_TRUE(near(eph.i0, t["i0"] * pi));
        EXPECT_TRUE(near(eph.OMG0, t["omega0"] * pi));
        EXPECT_TRUE(near(eph.omg, t["omega"] * pi));
        EXPECT_TRUE(near(eph.M0, t["m0"] * pi));
        EXPECT_TRUE(near(eph.deln, t["deltan"] * pi));
        EXPECT_TRUE(near(eph.OMGd, t["omegadot"] * pi));
        EXPECT_TRUE(near(eph.idot, t["idot"] * pi));
        EXPECT_TRUE(near(eph.crc, t["crc"]));
        EXPECT_TRUE(near(eph.crs, t["crs"]));
        EXPECT_TRUE(near(eph.cuc, t["cuc"]));
        EXPECT_TRUE(near(eph.cus, t["cus"]));
        EXPECT_TRUE(near(eph.cic, t["cic"]));
        EXPECT_TRUE(near(eph.cis, t["cis"]));
        // And that is the set the sky flies its satellite on.
        const gpssky::Kepler* k = sky->eph(sv);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(eph.iode, k->iode);
        EXPECT_DOUBLE_EQ(eph.toes, k->toe);
        EXPECT_TRUE(near(eph.A, k->sqrta * k->sqrta));
        EXPECT_TRUE(near(eph.e, k->e));
        EXPECT_TRUE(near(eph.M0, k->m0 * pi));
        EXPECT_TRUE(near(eph.omg, k->omega * pi));
        EXPECT_TRUE(near(eph.f0, k->af0));
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, SkyNav,
                         ::testing::Values(NavCase{"strong", -125, true}, NavCase{"weak", -147, false}),
                         [](const ::testing::TestParamInfo<NavCase>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
