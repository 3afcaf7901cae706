// zrgps indoors, hot: an earlier run in open sky wrote its NVRAM (time, last position,
// ephemerides); the next run starts from it two minutes later with the host's time (2 s)
// under a roof, eight satellites 148 to 156 dBm down, too weak to decode a time of week
// soon. The stored position comes back as the store's and seeds the filter at once, whose
// time-offset sigma is the host's 2 s; the first fix (NMEA FIFO, gpsdecode) comes within 90 s
// of the request and every fix lies within 75 m of the sky's truth. The earlier run goes on
// until it holds every satellite's ephemeris (one without is searched blind), and the
// platform asks for the lower detection thresholds, as a phone meant for indoor use does:
// without them no search reports energy from a 500 ms result much below -150 dBm.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "zrgps_daemon.h"
#include "zrgps_sky_daemon.h"

using namespace std::chrono_literals;
using namespace zrgps_sky;

namespace {

// The open sky of the earlier run, and the same sky indoors: the zenith 148 dBm down, 10 dB
// more towards the horizon, eight of its eleven satellites (three blocked), from -148.3 dBm
// near the zenith to -155.9 dBm 12 degrees up.
const char* kOpenSky = "seed=5 level=-125,10";
const char* kIndoorSky = "seed=5 level=-148,10 tow=345720 block=15,0,1000 block=25,0,1000 block=31,0,1000";
// The chip's start is given 1.5 s of the scaled clock to answer: at this scale that is
// enough wall time for the simulator beside the other tests. At 3 a loaded machine leaves
// the simulator behind its weak channels (a median of 13 channel time-outs a run, up to 39,
// against 7 and at most 21 at 2), and a sixth satellite found late or lost again leaves the
// first fix past 90 s.
const double kScale = 2;
// The eight satellites the roof leaves, each with its ephemeris in the store.
const std::set<int> kStoredEphemerides = {3, 4, 10, 18, 21, 23, 24, 30};
const char* kPlatformFlags = "PSF_LOWER_DETECTION_THRESHOLDS";
// The first fix within this many seconds of the sky after the request.
const double kFirstFixS = 90;

// What held a start back, for the reader: the epochs the filter ran, how many satellites the
// measurement engine measured at once, the filter's updates, the epochs it called valid with
// their estimated accuracy, the accuracy masks the request applied and the tunnel entries;
// then each satellite measured with the chip time (s) of its first measurement, and the
// channel time-outs (reports that stopped coming: a few in every run, many more once the
// chip link falls behind the scaled clock).
// While the host's 2 s is the only time, the filter takes an epoch with six satellites, one
// with fewer only once the last fix is 10 s old: whether the sixth is found decides the start.
void PrintWhatTheFilterSaw(const std::string& out) {
    size_t epochs = 0, updates = 0, tunnels = 0, most = 0;
    std::set<std::string> timeouts;
    std::map<long, std::set<int>> measured;
    std::map<int, long> firstMeasured;
    std::vector<std::string> valid;
    std::map<std::string, int> masks;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
        size_t at;
        if (l.find("<ZrPeKF::SetMsmt> New measurement  LMS:") != std::string::npos) ++epochs;
        if (l.find("ZR102 {") != std::string::npos) ++updates;
        if (l.find("<SKFNAV>Removed All Measurements - Tunnel Entry") != std::string::npos) ++tunnels;
        if ((at = l.find("<DMkfAid><SV")) != std::string::npos) {
            const int sv = atoi(l.c_str() + at + 12);
            const size_t t = l.find("<LTMms=", at);
            if (t != std::string::npos) {
                const long lms = atol(l.c_str() + t + 7);
                measured[lms].insert(sv);
                if (!firstMeasured.count(sv)) firstMeasured[sv] = lms;
            }
        }
        // One time-out is logged once for each state of the channel's machine it passes.
        if ((at = l.find("(DSP2DSP_CHAN_TIMEOUT,")) != std::string::npos) {
            const size_t ch = l.rfind("smDsp", at), tick = l.find('#');
            if (ch != std::string::npos && tick != std::string::npos)
                timeouts.insert(l.substr(tick, l.find(' ', tick) - tick) + l.substr(ch, 7));
        }
        if ((at = l.find("ZR006 ")) != std::string::npos && l.size() > 6 &&
            l.compare(l.size() - 6, 6, " Valid") == 0) {
            const size_t e = l.find("EstAcc=", at);
            if (e != std::string::npos) valid.push_back(l.substr(e, l.find(' ', e) - e));
        }
        if ((at = l.find("AccyMaskCheck")) != std::string::npos) {
            const size_t c = l.find(": ", at);
            if (c != std::string::npos) ++masks[l.substr(c + 2, l.find(' ', c + 2) - c - 2)];
        }
    }
    for (auto& m : measured) most = std::max(most, m.second.size());
    std::string v, k;
    for (auto& e : valid) v += " " + e;
    for (auto& m : masks) k += " " + m.first + " m (" + std::to_string(m.second) + ")";
    printf(
        "Indoor hot start: %zu epochs, at most %zu satellites measured at once, %zu filter updates, %zu "
        "valid:%s; masks applied:%s; %zu tunnel entries\n",
        epochs, most, updates, valid.size(), v.empty() ? " none" : v.c_str(), k.empty() ? " none" : k.c_str(),
        tunnels);
    std::string f;
    for (auto& m : firstMeasured) f += " " + std::to_string(m.first) + "@" + std::to_string(m.second / 1000);
    printf("Indoor hot start: satellites measured (first at s):%s; %zu channel time-outs\n",
           f.empty() ? " none" : f.c_str(), timeouts.size());
}

class ZrgpsIndoorHot : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {PYTHON3_BIN, GPSDECODE_BIN})
            ASSERT_EQ(access(tool, X_OK), 0) << tool << " not found (scripts/setup installs it)";
    }
};

TEST_F(ZrgpsIndoorHot, TheStoredPositionSeedsTheFilterAtOnce) {
    const std::string nvram = NvramOfAWarmRun(kOpenSky, kScale, kStoredEphemerides);
    ASSERT_FALSE(nvram.empty());

    // By hand: ZRGPS_INDOOR_PSF="" measures the start without the lower thresholds.
    SkyDaemon run(getenv("ZRGPS_INDOOR_SKY") ? getenv("ZRGPS_INDOOR_SKY") : kIndoorSky, kScale, nvram,
                  kLogFacilities, getenv("ZRGPS_INDOOR_PSF") ? getenv("ZRGPS_INDOOR_PSF") : kPlatformFlags);
    ASSERT_TRUE(run.ok);
    ASSERT_TRUE(run.GiveTime(345720)) << run.Out();
    // The request's own options when measuring by hand ("acc 0": no accuracy of its own, so
    // that the filter's dynamic mask applies instead of the smartphone request's 50 m).
    ASSERT_TRUE(run.Request(getenv("ZRGPS_INDOOR_REQ") ? getenv("ZRGPS_INDOOR_REQ") : "")) << run.Out();
    // The first epoch's seeding and its epoch report.
    const std::string kSeeded = "<SKFNAV> SKF_EST!!!";
    const bool seeded = e2e::wait_until(
        [&] {
            const std::string out = run.Out();
            const size_t at = out.find(kSeeded);
            return at != std::string::npos && out.find("ZR006 ", at) != std::string::npos;
        },
        30s);
    // How long to wait for the first fix (sky seconds after the request; longer by hand).
    const double more = getenv("ZRGPS_INDOOR_SKY_S") ? atof(getenv("ZRGPS_INDOOR_SKY_S")) : kFirstFixS;
    const double first = run.RunForFixes(1, more);
    if (!std::isnan(first)) run.RunForFixes(3, first + 10);
    const std::string out = run.Out();
    run.Quit();
    ASSERT_TRUE(seeded) << out;
    PrintWhatTheFilterSaw(out);

    // Read back from the store, the position is the store's, not the filter's own fix.
    const size_t read = out.find("        GpsTime: [Mod:");
    ASSERT_NE(read, std::string::npos) << out;
    EXPECT_NE(out.substr(read, out.find('\n', read) - read).find("Src:FROM_NVRAM)"), std::string::npos)
        << out.substr(read, 200);
    EXPECT_NE(out.find("Src:FROM_NVRAM, AgeS:"), std::string::npos) << out;
    EXPECT_NE(out.find("ZRL_Startup Type: Hot"), std::string::npos) << out;
    // The filter starts from it, not from a blind seed.
    const size_t init = out.find("INITIALIZE KF (@(#) SKF ver.0001) with recent pos [");
    ASSERT_NE(init, std::string::npos) << out;
    EXPECT_EQ(out.find("<SKFNAV> SKF_AUTO!!!"), std::string::npos) << out;
    // The host's time within 2 s is the filter's time-offset sigma: 2000000 us.
    const size_t report = out.find("ZR006 ", out.find(kSeeded));
    ASSERT_NE(report, std::string::npos);
    EXPECT_NE(out.substr(report, out.find('\n', report) - report).find("dts=0(0:2000000)"), std::string::npos)
        << out.substr(report, 200);

    // The lines that show it, for the reader.
    for (size_t at :
         {read, out.find("ZrPeAsstPosMgr::ProcessAssistance(lla:", read), out.find(kSeeded), init, report}) {
        if (at == std::string::npos) continue;
        const size_t from = out.rfind('\n', at) + 1;
        printf("Indoor hot start: %s\n", out.substr(from, out.find('\n', at) - from).c_str());
    }

    int week = 0;
    std::map<long, Pos> truth;
    run.Truth(&week, &truth);
    ASSERT_FALSE(truth.empty());
    std::vector<Pos> untimed;
    const std::map<long, Pos> fixes = run.DecodedFixes(truth.begin()->second.tow, &untimed);
    EXPECT_EQ(fixes.empty() && untimed.empty(), std::isnan(first)) << run.Nmea();
    // The receiver stands still: a fix without a time is held against where it stands.
    for (auto& t : truth) ASSERT_LT(Horizontal(t.second.p, truth.begin()->second.p), 0.01);
    std::vector<Pos> all = untimed;
    for (auto& f : fixes) all.push_back(f.second);
    if (all.empty()) printf("Indoor hot start: no fix within %.0f s of the request\n", more);
    EXPECT_FALSE(std::isnan(first)) << "no fix within " << more << " s of the request";
    if (!std::isnan(first)) {
        EXPECT_LE(first, kFirstFixS);
    }
    for (size_t i = 0; i < all.size(); ++i) {
        const double err = Horizontal(all[i].p, truth.begin()->second.p);
        if (i == 0)
            printf("Indoor hot start: first fix %.1f s after the request, %.1f m from the truth\n", first,
                   err);
        EXPECT_LE(err, 75.0) << "fix at " << all[i].tow;
    }
}

}  // namespace
