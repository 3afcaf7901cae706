// A recent assistance position far off the truth: the measurement engine's sets recorded in
// the in-process sky (open sky, standing), replayed into the navigation filter in the same
// process, whose engine settings hold the seed-fallback byte. A position under an hour old
// is a recent seed; 250 km and more off, 3 km uncertain, the filter cannot settle from it
// and every integrity check fails. With the byte set the fifth consecutive failure gives the
// seed up, Doppler navigation seeds the filter again and its fixes lie within 15 m of the
// sky's truth. With the byte clear the recent seed is kept and the checks go on failing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "asstmgr/zrpe_test_asst.h"
#include "req_mgr/zrpe_fixstatus.h"
#include "zrgps_hot_sky.h"
#include "zrgps_pe_replay.h"
#include "zrpe_kf.h"
#include "zrpe_test_log.h"
#include "zrsettings.h"

using namespace std::chrono_literals;

namespace {

const char* kSky = "seed=5 level=-125,10";
// Sky seconds the sets are recorded up to, at least: the failures, Doppler navigation's
// seed and the filter's convergence from it, with fixes after.
const double kUntilS = 90;
const size_t kMinSets = 30;

size_t Count(const std::string& s, const char* what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

struct Fix {
    double skyS;  // sky seconds
    double err;   // horizontal, m, against the truth
};
struct FilterRun {
    std::string log;
    std::vector<Fix> fixes;
    size_t sets = 0;
};

// The recorded sets through SetMsmt, seeded with an assistance position (offN, offE) m north
// and east of the truth, ageS old, of the stated accuracy; the fix status read back as the
// request handlers read it.
FilterRun RunFilter(const std::vector<ZrMeas>& sets, const gpssky::Sky& sky, const gpssky::Options& o,
                    const ZrgpsHotAid& hot, u8 seedFallback, double offN, double offE, u32 ageS, double acc) {
    FilterRun run;
    // The engine's settings, as the assistance container is made with them. No host call sets
    // the byte (the chip-start function fills the other settings): it is set here, on the
    // engine's settings object, before the first epoch.
    ZrSettings settings;
    settings.seedFallback = seedFallback;
    ZrgpsPosEngine pe(&settings);
    ZrPe_FixStatus fix;
    const ZrPeLla s = ZrgpsPrimeHot(pe, &fix, sky, o, hot, offN, offE);
    // Network assistance (FROM_AGPS).
    const ZrAsstPos p = {s.lat, s.lon, s.alt, acc, 50.0};
    ZrPeTestLog log;
    pe.kf.SetAsstPos(&p, ageS, 2);
    for (const ZrMeas& m : sets) {
        pe.msmt.CurrentDoppler(m, 32);
        pe.kf.m_uReqElapsedMs = m.m_ulTimeLms - sets[0].m_ulTimeLms;
        pe.kf.SetMsmt(nullptr, &pe.msmt);
        ++run.sets;
        if (!fix.posValid) continue;
        const double skyS = m.m_ulTimeLms / 1000.0 + hot.clk.m_dGpsBiasSec - o.tow0;
        const ZrPeLla q = {fix.lat, fix.lon, fix.alt};
        ZrPeEcef x;
        zrpe_lla_to_ecef(&x, &q);
        const double fp[3] = {x.x, x.y, x.z};
        double tt[3], tv[3];
        sky.rx_state(skyS, tt, tv);
        run.fixes.push_back({skyS, ZrgpsSkyHorizontal(fp, tt)});
    }
    run.log = log.Text();
    return run;
}

class SeedFallbackSky : public ::testing::Test, public ZrgpsHotSky<ZrgpsSetRecorder> {
  protected:
    // The engine's sets against the open sky from a cold start; the clock model of the
    // truth only times the replay.
    void Record() {
        ASSERT_EQ(access(PYTHON3_BIN, X_OK), 0) << "python3 is installed by scripts/setup";
        std::string err;
        ASSERT_TRUE(ParseSky(kSky, &o, &err)) << err;
        sky = std::make_unique<gpssky::Sky>(o);
        const std::vector<int> visible = Visible(*sky);
        ASSERT_GE(visible.size(), 6u);
        ASSERT_EQ("", WriteSkyFiles(kSky));
        StartSim(kSky);
        Start();
        ASSERT_TRUE(RunUntil([&] { return mgr->IsIn(&ZrMeAcqMgr::FullPower) && !wire.epochs.empty(); }, 10s))
            << sink.All();
        hot = AidFromTruth(*sky, o, visible, false);
        const u32 aidedAt = sink.GetTimeMs();
        const u32 until = (u32)(kUntilS * 1000);
        RunUntil(
            [&] {
                return (EnoughSets(visible.size(), kMinSets) && sink.GetTimeMs() > until) ||
                       sink.GetTimeMs() > aidedAt + 60000 + until;
            },
            150s);
        ASSERT_GE(Sets().size(), kMinSets) << "the engine's tracks did not hold";
    }
    gpssky::Options o;
    std::unique_ptr<gpssky::Sky> sky;
    ZrgpsHotAid hot;
};

// Where a line of the filter's log begins, npos without one.
size_t At(const std::string& log, const char* line, size_t from = 0) {
    return log.find(line, from);
}

// The filter's own lines of a run, for a failure's reader.
std::string FilterLines(const std::string& log, size_t most = 20000) {
    std::string out;
    size_t at = 0;
    while (at < log.size() && out.size() < most) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        const std::string l = log.substr(at, end - at + 1);
        if (l.find("<SKFNAV>") != std::string::npos || l.find("SetPosition") != std::string::npos) out += l;
        at = end + 1;
    }
    return out;
}

// The recent assistance position's distance (north, east) from the truth, its age and the
// settings' byte. Within 200 km the filter settles from a recent position 3 km uncertain
// (no integrity failure over these sets at 100 and 200 km); from 250 km on it cannot.
struct Case {
    const char* name;
    double offN, offE;  // m
    u32 ageS;
    u8 byte;
};
const Case kFallBack[] = {
    {"250 km north, a minute old", 250000, 0, 60, 1},
    {"300 km south, 3599 s old", -300000, 0, 3599, 1},
    {"500 km north, a minute old", 500000, 0, 60, 1},
};
const Case kKept[] = {
    {"250 km north, a minute old, byte clear", 250000, 0, 60, 0},
    {"300 km south, 3599 s old, byte clear", -300000, 0, 3599, 0},
};

const char kFailed[] = "<SKFNAV> Int QA failed!\n";
const char kPassed[] = "<SKFNAV> Int QA passed";
const char kFive[] = "<SKFNAV> 5 consecutive intQA fail, rmv init pos\n";
const char kRaim[] = "<SKFNAV> 10 consecutive RAIM alarms + int QA fail, rmv init pos\n";
const char kDoppler[] = "<SKFNAV> will try doppler nav.\n";
const char kDnSeed[] = "INITIALIZE KF (@(#) SKF ver.0001) with doppler-nav pos";

// The engine's sets of a cold start (its own search, bit edges and frames): Doppler
// navigation, which the fall-back hands the seeding to, stands on full pseudoranges, which
// only satellites with their bit edges give. A hot engine's sets, aided from the truth,
// carry none, and Doppler navigation from range rates alone does not converge there. The
// filter itself is hot: orbits, time and oscillator known.
TEST_F(SeedFallbackSky, RecentSeedFallsBackAfterFiveFailuresOnlyWithTheSettingsByte) {
    ASSERT_NO_FATAL_FAILURE(Record());
    printf("%zu sets recorded\n", rec.kept.size());
    double firstFixKept = 1e300, firstFixFallBack = 0;
    for (const Case& c : kFallBack) {
        SCOPED_TRACE(c.name);
        const FilterRun r = RunFilter(rec.kept, *sky, o, hot, c.byte, c.offN, c.offE, c.ageS, 50);
        const std::string& log = r.log;
        // A recent seed: the filter starts from it.
        const size_t seeded = At(log, "INITIALIZE KF (@(#) SKF ver.0001) with recent pos");
        ASSERT_NE(seeded, std::string::npos) << FilterLines(log);
        EXPECT_NE(At(log, "<SKFNAV> SKF_EST!!!\n"), std::string::npos);
        // Five failures in a row, no pass among them, then the fall-back and Doppler navigation.
        const size_t five = At(log, kFive);
        ASSERT_NE(five, std::string::npos) << FilterLines(log);
        const std::string before = log.substr(0, five);
        EXPECT_EQ(5u, Count(before, kFailed)) << FilterLines(before);
        EXPECT_EQ(std::string::npos, At(before, kPassed)) << "the failures are consecutive";
        EXPECT_EQ(1u, Count(log, kFive)) << "the seed is given up once";
        const size_t doppler = At(log, kDoppler, five);
        ASSERT_NE(doppler, std::string::npos);
        EXPECT_EQ(std::string::npos,
                  At(log.substr(five + strlen(kFive), doppler - five - strlen(kFive)), "<SKFNAV>"))
            << "the Doppler line follows at once";
        EXPECT_EQ(std::string::npos, At(log, kRaim)) << "the five failures, not the RAIM alarms";
        const size_t dn = At(log, kDnSeed, doppler);
        ASSERT_NE(dn, std::string::npos) << FilterLines(log.substr(doppler));
        EXPECT_NE(At(log, kPassed, dn), std::string::npos);
        // The fixes, all after the fall-back, within 15 m of the sky's truth.
        ASSERT_GE(r.fixes.size(), 20u) << FilterLines(log.substr(dn));
        double worst = 0;
        for (const Fix& f : r.fixes) {
            EXPECT_LT(f.err, 15.0) << "at " << f.skyS << " s of the sky";
            worst = std::max(worst, f.err);
        }
        EXPECT_EQ(std::string::npos, At(before, " Valid\n")) << "no fix before the fall-back";
        firstFixFallBack = std::max(firstFixFallBack, r.fixes[0].skyS);
        printf(
            "%s: %zu failures before the fall-back, %zu fixes of %zu sets, the first at %.1f s of the sky, "
            "the worst %.1f m from the truth\n",
            c.name, Count(before, kFailed), r.fixes.size(), r.sets, r.fixes[0].skyS, worst);
    }
    for (const Case& c : kKept) {
        SCOPED_TRACE(c.name);
        const FilterRun r = RunFilter(rec.kept, *sky, o, hot, c.byte, c.offN, c.offE, c.ageS, 50);
        const std::string& log = r.log;
        ASSERT_NE(At(log, "INITIALIZE KF (@(#) SKF ver.0001) with recent pos"), std::string::npos);
        const size_t failed = Count(log, kFailed);
        EXPECT_GE(failed, 10u) << FilterLines(log);
        EXPECT_EQ(std::string::npos, At(log, kFive));
        EXPECT_EQ(std::string::npos, At(log, kRaim));
        EXPECT_EQ(std::string::npos, At(log, kDoppler));
        EXPECT_EQ(std::string::npos, At(log, kDnSeed)) << "the recent seed is kept";
        for (const Fix& f : r.fixes) EXPECT_LT(f.err, 15.0) << "at " << f.skyS << " s of the sky";
        if (!r.fixes.empty()) firstFixKept = std::min(firstFixKept, r.fixes[0].skyS);
        printf("%s: %zu integrity failures, %zu fixes of %zu sets\n", c.name, failed, r.fixes.size(), r.sets);
    }
    EXPECT_LT(firstFixFallBack, firstFixKept) << "the fall-back brings the fix sooner";
}

}  // namespace
