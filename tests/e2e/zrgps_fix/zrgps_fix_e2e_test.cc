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
#include <cstring>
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

// The sky's receiver clock by true time (s from the link start): bias (s) and drift (s/s),
// from the truth log's receiver lines ("rx t week tow x y z vx vy vz lat lon h bias drift").
struct SkyClock {
    std::vector<double> t, tow, bias, drift;
    explicit SkyClock(const std::string& truth) {
        std::istringstream in(truth);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("rx ", 0) != 0) continue;
            std::istringstream ws(line.substr(3));
            double v[14] = {};
            int n = 0;
            while (n < 14 && ws >> v[n]) ++n;
            if (n < 14 || (!t.empty() && v[0] <= t.back())) continue;
            t.push_back(v[0]);
            tow.push_back(v[2]);
            bias.push_back(v[12]);
            drift.push_back(v[13]);
        }
    }
    // Linear between the records around true time `x`.
    double At(const std::vector<double>& v, double x) const {
        size_t i = std::upper_bound(t.begin(), t.end(), x) - t.begin();
        i = i == 0 ? 0 : std::min(i - 1, t.size() - 2);
        return v[i] + (x - t[i]) / (t[i + 1] - t[i]) * (v[i + 1] - v[i]);
    }
    // The chip counts its milliseconds on the receiver's oscillator from the link start:
    // oscillator time = true time + bias - the bias at the start. The true time at chip
    // millisecond `lms`, and the GPS time of week (s) then.
    double TrueTime(double lms) const {
        double x = lms * 0.001;
        for (int k = 0; k < 4; k++) x = lms * 0.001 - (At(bias, x) - bias[0]);
        return x;
    }
    double GpsTow(double lms) const { return At(tow, TrueTime(lms)); }
    double Drift(double lms) const { return At(drift, TrueTime(lms)); }
    bool ok() const { return t.size() >= 2; }
};

// Aided with the host's time (2 s) and a position 2 km off: from the first fix on, the filter
// hands the time manager its fine time reference and the oscillator manager the drift. Each
// epoch the fix status reads the time manager's corrected GPS time at the epoch's chip
// millisecond (the UTC it logs, to the microsecond, cut): it lies within the uncertainty the
// time manager gives with it, and once the filter has the time to better than half a
// millisecond (the uncertainty is then the clock bias's, 1 us), within 1 us of the sky's GPS
// time. The oscillator offset the filter hands over, and the one the store keeps at the end,
// lie within 10 ppb of the sky's drift.
TEST_F(ZrgpsFix, ValidFixesPutTheTimeManagerOnTheSkysTimeAndTheOscillatorOnItsDrift) {
    SkyDaemon run("seed=5 level=-125,10", 3, "", std::string(kLogFacilities) + "|LOG_DEV_HSM");
    ASSERT_TRUE(run.ok);
    ASSERT_TRUE(run.AidTimeAndPosition(345600)) << run.Out();
    ASSERT_TRUE(run.Request()) << run.Out();
    const double first = run.RunForFixes(40, 90);
    ASSERT_FALSE(std::isnan(first)) << "no fix within 90 s of the sky\n" << run.Nmea();
    run.Quit();
    const std::string out = run.Out();
    const SkyClock sky(run.root.read_lines("/truth.txt"));
    ASSERT_TRUE(sky.ok());

    struct Epoch {
        long lms;
        double errUs, uncUs;
        bool fix;
    };
    std::vector<Epoch> epochs;
    struct Osc {
        long lms;
        double ppb, uncPpb;
    };
    std::vector<Osc> osc;
    long lms = -1, firstFixLms = -1;
    double currentErrUs = NAN;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        size_t at;
        int v[9] = {};
        if ((at = l.find("--ZrPeTimeManager::SetCurrentAsicLms(")) != std::string::npos) {
            lms = atol(l.c_str() + at + strlen("--ZrPeTimeManager::SetCurrentAsicLms("));
        } else if ((at = l.find("--ZrPe_FixStatus::SetSIGMeasuement Setting utc time to ")) !=
                       std::string::npos &&
                   lms >= 0 &&
                   sscanf(l.c_str() + at,
                          "--ZrPe_FixStatus::SetSIGMeasuement Setting utc time to %d (yr) %d (mo) %d (dt) %d "
                          "(hr) %d (mn) %d (sec) %d (ms) %d (us) %d (prec)",
                          &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]) == 9) {
            // The sky's week 1617 begins on Sunday 2 January 2011.
            if (v[0] != 2011 || v[1] != 1 || v[2] < 2 || v[2] > 8) continue;
            const double tow = (v[2] - 2) * 86400.0 + v[3] * 3600.0 + v[4] * 60.0 + v[5] + v[6] * 1e-3 +
                               v[7] * 1e-6 + kLeapS;
            epochs.push_back({lms, (tow - sky.GpsTow(double(lms))) * 1e6, double(v[8]), false});
        } else if ((at = l.find("************ FIX:")) != std::string::npos &&
                   (at = l.find(", LMS:", at)) != std::string::npos) {
            const long f = atol(l.c_str() + at + 6);
            if (firstFixLms < 0) firstFixLms = f;
            for (auto& e : epochs)
                if (e.lms == f) e.fix = true;
        } else if ((at = l.find("    Current:  LMS:")) != std::string::npos) {
            long cur = 0;
            int week = 0;
            double sow = 0;
            if (sscanf(l.c_str() + at, "    Current:  LMS:%ld GPS:%d %lf", &cur, &week, &sow) == 3)
                currentErrUs = (sow - sky.GpsTow(double(cur))) * 1e6;
        } else if ((at = l.find("ZrPeOscMgr::SetOscOff(")) != std::string::npos && lms >= 0) {
            int off = 0, unc = 0;
            if (sscanf(l.c_str() + at, "ZrPeOscMgr::SetOscOff(%d, %d)", &off, &unc) == 2)
                osc.push_back({lms, double(off), double(unc)});
        }
    }
    ASSERT_GE(firstFixLms, 0) << "no fix in the daemon's log";
    printf("Time manager at the first fix (LMS %ld): %.3f us from the sky's GPS time\n", firstFixLms,
           currentErrUs);

    // From the first fix on: within the uncertainty given (the line's cut adds up to 1 us
    // below); from the first epoch given to 1 us on, within 1 us.
    long fineLms = -1;
    size_t fine = 0, fixes = 0, after = 0;
    double lowUs = 0, highUs = -1;
    for (const auto& e : epochs) {
        if (e.lms < firstFixLms) continue;
        ++after;
        fixes += e.fix;
        EXPECT_LE(e.errUs, e.uncUs + 0.05) << "LMS " << e.lms;
        EXPECT_GE(e.errUs, -e.uncUs - 1.05) << "LMS " << e.lms;
        if (fineLms < 0 && e.uncUs <= 1) fineLms = e.lms;
        if (fineLms < 0) continue;
        lowUs = fine == 0 ? e.errUs : std::min(lowUs, e.errUs);
        highUs = fine == 0 ? e.errUs : std::max(highUs, e.errUs);
        ++fine;
        // The time cut to whole microseconds lies at most 1 us below the time manager's: the
        // time manager is within 1 us of the sky when the cut time lies between 1 us below the
        // sky's and the sky's (50 ns for the truth log's interpolation).
        EXPECT_LE(e.errUs, 0.05) << "LMS " << e.lms << " uncertainty " << e.uncUs << " us";
        EXPECT_GE(e.errUs, -1.05) << "LMS " << e.lms << " uncertainty " << e.uncUs << " us";
    }
    ASSERT_GE(fineLms, 0) << "the time manager never held the time to 1 us";
    printf(
        "Time manager: %zu epochs from the first fix (%zu with a fix); to 1 us from %.1f s after it on, "
        "%zu epochs, the time cut to the microsecond %.2f to %.2f us from the sky's GPS time\n",
        after, fixes, (fineLms - firstFixLms) * 0.001, fine, lowUs, highUs);
    EXPECT_LE(fineLms - firstFixLms, 30000) << "the fine time came late";
    EXPECT_GE(fine, 10u);

    // The oscillator offsets the filter feeds (whole ppb): only drifts known to 10 ppb or
    // better (its gates for the drift and for the calibration), each within 10 ppb.
    ASSERT_FALSE(osc.empty()) << "the filter never fed the oscillator manager";
    double worstPpb = 0;
    const long calibratedLms = osc.front().lms;
    for (const auto& o : osc) {
        const double truth = sky.Drift(double(o.lms)) * 1e9;
        worstPpb = std::max(worstPpb, std::fabs(o.ppb - truth));
        EXPECT_LE(o.uncPpb, 10) << "LMS " << o.lms << ": an offset of " << o.ppb << " ppb";
        EXPECT_NEAR(o.ppb, truth, 10.0) << "LMS " << o.lms;
    }
    EXPECT_LE(calibratedLms - firstFixLms, 30000) << "the drift came late";
    const size_t stored = out.rfind("OSC_STORE stored ");
    ASSERT_NE(stored, std::string::npos) << "the oscillator's offset was not stored";
    const double storedPpb = atof(out.c_str() + stored + strlen("OSC_STORE stored "));
    const double lastTruth = sky.Drift(double(lms)) * 1e9;
    EXPECT_NEAR(storedPpb, lastTruth, 10.0);
    printf(
        "Oscillator: %zu offsets fed, to 10 ppb from %.1f s after the first fix on, at most %.2f ppb off "
        "the sky's drift; stored %.0f ppb, the sky's %.2f ppb\n",
        osc.size(), (calibratedLms - firstFixLms) * 0.001, worstPpb, storedPpb, lastTruth);
}

}  // namespace
