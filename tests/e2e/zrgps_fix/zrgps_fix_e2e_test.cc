// zrgps from a periodic request to reported fixes, end to end against the GPS chip
// simulator's sky: the daemon with its control and NMEA FIFOs, the satellites sending the
// sky's own navigation data, on the scaled clock. The NMEA stream is read by gpsdecode and
// its positions are held against the sky's receiver; the daemon's own measurement sets,
// taken from its log, are solved by rnx2rtkp single point beside them. A cold start (no
// aiding, a 1 ppm oscillator) and a hot start from the NVRAM an earlier run wrote.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "zrgps_daemon.h"
#include "zrgps_fix_errors.h"
#include "zrgps_sky_daemon.h"

using namespace std::chrono_literals;
using namespace zrgps_sky;

namespace {

// The error table of a run in open sky: the true error within the reported accuracy at
// least 68 % of the time.
std::vector<double> Compare(const char* name, SkyDaemon& run, double firstFixSky) {
    const FixErrors r = CompareFixes(name, run, firstFixSky);
    EXPECT_GE(double(r.within), 0.68 * double(r.withAccuracy));
    return r.all;
}

class ZrgpsFix : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {PYTHON3_BIN, RNX2RTKP_BIN, GPSDECODE_BIN})
            ASSERT_EQ(access(tool, X_OK), 0) << tool << " not found (scripts/setup installs it)";
    }
};

// No aiding and a 1 ppm oscillator: the filter has no seed ("SKF_AUTO"), Doppler navigation
// gives it one, and the first fix comes within 120 s; 95 % of the fixes within 15 m.
TEST_F(ZrgpsFix, ColdStartFixesWithinTwoMinutes) {
    SkyDaemon run("seed=3 clock=1.5e-4,1e-6,1e-10", 3);
    ASSERT_TRUE(run.ok);
    ASSERT_TRUE(run.Request()) << run.Out();
    const double first = run.RunForFixes(1, 120);
    ASSERT_FALSE(std::isnan(first)) << "no fix within 120 s of the sky\n" << run.Nmea();
    EXPECT_LE(first, 120.0);
    run.RunForFixes(20, 140);
    const std::string out = run.Out();
    run.Quit();
    EXPECT_NE(out.find("<SKFNAV> SKF_AUTO!!!"), std::string::npos);
    // Doppler navigation's position seeds the filter.
    EXPECT_NE(out.find("<SKFNAV> DN.lla = "), std::string::npos);
    // Nothing was known at the start.
    EXPECT_NE(out.find("Startup Type: Cold\n"), std::string::npos);
    const std::vector<double> err = Compare("Cold start", run, first);
    ASSERT_GE(err.size(), 15u);
    EXPECT_LE(Percentile(err, 0.95), 15.0);
}

// The seed's height (m) in the filter's line "INITIALIZE KF ... with doppler-nav pos [lat, lon, Hm]",
// and the number of full pseudoranges of the last Doppler-navigation call before it; NAN and -1
// without them.
struct DNavSeed {
    double height = NAN;
    int fpr = -1;
};
DNavSeed DNavSeedOf(const std::string& out) {
    DNavSeed s;
    const size_t at = out.find("with doppler-nav pos [");
    if (at == std::string::npos) return s;
    const size_t comma = out.rfind(',', out.find(']', at));
    s.height = strtod(out.c_str() + comma + 1, nullptr);
    const size_t call = out.rfind("<SKFNAV> Calling DNav with ", at);
    if (call != std::string::npos) s.fpr = atoi(out.c_str() + call + strlen("<SKFNAV> Calling DNav with "));
    return s;
}

// Cold, with the receiver 600 m above the default site's terrain tile (250 m, sigma 10 m):
// before any time of week is decoded Doppler navigation solves from range rates alone, and
// its third pass takes the tile's altitude within 160 km in place of the second pass's 0 m
// (sigma 2000 m): the seed lies at the tile's height, not at the receiver's.
TEST_F(ZrgpsFix, ColdDopplerNavigationTakesTheTilesAltitudeInItsLastPass) {
    // Whether the range rates come before the first times of week is the run's timing: on a
    // loaded machine they can come in the same epoch as four or five full pseudoranges, and
    // Doppler navigation then solves the height from those (the receiver's 850 m, as it
    // should). Such a start is printed and run again, three times at most; every start with
    // fewer than four full pseudoranges must take the tile's altitude.
    int tileStarts = 0;
    for (int attempt = 1; attempt <= 3 && tileStarts == 0; ++attempt) {
        SkyDaemon run("seed=3 clock=1.5e-4,1e-6,1e-10 pos=37.4027,11.5336,850", 3);
        ASSERT_TRUE(run.ok);
        ASSERT_TRUE(run.Request()) << run.Out();
        const bool seeded = e2e::wait_until(
            [&] {
                return run.Out().find("with doppler-nav pos [") != std::string::npos ||
                       !run.daemon->running();
            },
            std::chrono::milliseconds((long)(120 / run.scale * 2000.0) + 30000));
        const std::string out = run.Out();
        run.Quit();
        ASSERT_TRUE(seeded) << "no Doppler-navigation seed within 120 s of the sky";
        const DNavSeed seed = DNavSeedOf(out);
        printf(
            "Doppler navigation over the tile, 600 m above it, start %d: %d full pseudoranges, seed height "
            "%.0f m\n",
            attempt, seed.fpr, seed.height);
        ASSERT_GE(seed.fpr, 0) << out;
        if (seed.fpr >= 4) continue;
        ++tileStarts;
        EXPECT_NEAR(seed.height, 250.0, 30.0) << "the tile's altitude, not the receiver's 850 m";
    }
    EXPECT_EQ(tileStarts, 1)
        << "no start in three reached Doppler navigation with fewer than four full pseudoranges";
}

// A first run, aided with the time and a position 2 km off, runs to its fixes and stops: its
// NVRAM holds the time, the position and the ephemerides it decoded. The second run, two
// minutes later in the same sky, starts from that NVRAM with the host's time: the first fix
// within 20 s, 95 % of the fixes within 10 m.
TEST_F(ZrgpsFix, HotStartFromAnEarlierRunsNvramFixesWithinTwentySeconds) {
    const char* sky = "seed=5 level=-125,10";
    // The chip's start is given 1.5 s of the scaled clock to answer: at this scale that is
    // enough wall time for the simulator beside the other tests.
    const double kScale = 3;
    const std::string nvram = NvramOfAWarmRun(sky, kScale);
    ASSERT_FALSE(nvram.empty());
    // Two minutes on, in the same sky.
    SkyDaemon run(std::string(sky) + " tow=345720", kScale, nvram);
    ASSERT_TRUE(run.ok);
    ASSERT_TRUE(run.GiveTime(345720)) << run.Out();
    ASSERT_TRUE(run.Request()) << run.Out();
    // Thirty fixes: seeded from the store, the filter fixes before any time of week is
    // decoded, and rnx2rtkp can solve the daemon's sets only from then on.
    const double first = run.RunForFixes(30, 50);
    ASSERT_FALSE(std::isnan(first)) << "no fix within 50 s of the request\n" << run.Nmea();
    EXPECT_LE(first, 20.0);
    const std::string out = run.Out();
    run.Quit();
    EXPECT_NE(out.find("Read NVRAM Ephemeris(GPS,"), std::string::npos);
    // The stored position is the store's and seeds the filter.
    EXPECT_NE(out.find("Src:FROM_NVRAM, AgeS:"), std::string::npos);
    EXPECT_NE(out.find("<SKFNAV> SKF_EST!!!"), std::string::npos);
    EXPECT_EQ(out.find("<SKFNAV> SKF_AUTO!!!"), std::string::npos);
    // The first fix's analysis of the start: time, frequency and position known from the
    // store, four or more satellites in view with stored ephemerides. Printed for the reader.
    const size_t from = out.find("ZrPeManager::Initial data analysis  v1.0\n");
    ASSERT_NE(from, std::string::npos) << out;
    const size_t to = out.find("ZrPeManager::End Initial data analysis\n", from);
    ASSERT_NE(to, std::string::npos);
    const std::string analysis = out.substr(from, to - from);
    printf("%s", analysis.c_str());
    EXPECT_EQ(ZrgpsCountOf(out, "ZrPeManager::Initial data analysis"), 1u) << "once per filter";
    for (const char* line : {"    Init Time:  Sleep Time:", "    Init Freq:  Age:",
                             "    Init Position:  Age:", "    Startup Type: Hot\n"})
        EXPECT_NE(analysis.find(line), std::string::npos) << line;
    EXPECT_NE(out.find("---SMART_LOGGING---<Hot>---|", to), std::string::npos);
    // At the first epoch with time the stored position has reached the filter: aided, four
    // satellites with broadcast orbits.
    EXPECT_NE(out.find("    ZRL_Startup Type: Hot\n"), std::string::npos);
    const std::vector<double> err = Compare("Hot start", run, first);
    ASSERT_GE(err.size(), 15u);
    EXPECT_LE(Percentile(err, 0.95), 10.0);
}

}  // namespace
