// The measurement engine's sets against the simulated sky, solved by an independent solver:
// a hot start aided from the sky's truth (as the acquisition manager's own scenario does);
// the sets the measurement manager closes are taken from the engine's log, written as RINEX
// observations and solved by RTKLIB's rnx2rtkp with the sky's ephemerides. Positions within
// 5 m of the sky's receiver say the measurement engine's code times, epochs and clock are
// right, whatever the position engine later makes of them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "zrgps_hot_sky.h"

using namespace std::chrono_literals;

namespace {

// The scenarios: a sky, and optionally the first satellite in view blocked for a while (sky
// seconds) and back. Every record with a code time and a time of week must lie on the
// sky's code time, before, during and after the outage.
struct Scenario {
    const char* name;
    const char* words;
    double blockFrom = 0, blockTo = 0;
    // Every solved epoch within 5 m in 3-D; otherwise 95 % of the well-conditioned epochs
    // within 5 m horizontally.
    bool every = false;
};
void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}
const Scenario kScenarios[] = {
    {"OpenSky", "seed=5 level=-125,10", 0, 0, true},
    {"BlockedAndBack", "seed=5 level=-125,10", 25, 40},
    {"Southern", "seed=8 level=-125,10 pos=-33.87,151.21,40"},
    {"North69", "seed=11 level=-125,10 pos=69.65,18.96,30"},
    {"Fade", "seed=6 level=-125,10 fade=6,2"},
    {"Weak", "seed=7 level=-135,10"},
};
// Sets needed.
const size_t kMinSets = 10;

class RinexSky : public ::testing::TestWithParam<Scenario>, public ZrgpsHotSky<ZrMePeRecorder> {
  protected:
    std::string words;  // the sky's words
};

// rnx2rtkp's positions (ECEF) from one observation file, with the satellites each used.
struct Sol {
    double tow;
    double p[3];
    int ns;
    double sd;  // the solver's own 3-D standard deviation (m): the geometry's spread
};
std::vector<Sol> Solve(const std::string& out) {
    std::vector<Sol> sols;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '%') continue;
        std::istringstream l(line);
        std::string week;
        Sol s;
        int q;
        double sx, sy, sz;
        if (l >> week >> s.tow >> s.p[0] >> s.p[1] >> s.p[2] >> q >> s.ns >> sx >> sy >> sz) {
            s.sd = std::sqrt(sx * sx + sy * sy + sz * sz);
            sols.push_back(s);
        }
    }
    return sols;
}

TEST_P(RinexSky, HotStartSetsSolveToTheSkysReceiver) {
    const Scenario& sc = GetParam();
    words = sc.words;
    ASSERT_EQ(0, access(RNX2RTKP_BIN, X_OK))
        << RNX2RTKP_BIN << ": rnx2rtkp not found (scripts/setup installs it)";
    ASSERT_EQ(0, access(PYTHON3_BIN, X_OK))
        << PYTHON3_BIN << ": python3 not found (scripts/setup installs it)";
    gpssky::Options o;
    std::string err;
    ASSERT_TRUE(ParseSky(words, &o, &err)) << err;
    const gpssky::Sky sky(o);
    const std::vector<int> visible = Visible(sky);
    ASSERT_GE(visible.size(), 6u);
    // The outage: the signal's level only, so the truth's code times stand as they are.
    const int blocked = sc.blockTo > 0 ? visible[0] : 0;
    if (blocked) {
        char b[64];
        snprintf(b, sizeof b, " block=%d,%g,%g", blocked, sc.blockFrom, sc.blockTo);
        words += b;
    }
    // The sky's ephemerides and the navigation bits they make, for the chip and the solver.
    ASSERT_EQ("", WriteSkyFiles(words));
    std::string out;
    StartSim(words);
    Start();
    ASSERT_TRUE(RunUntil([&] { return mgr->IsIn(&ZrMeAcqMgr::FullPower) && !wire.epochs.empty(); }, 10s))
        << sink.All();
    const ZrgpsHotAid hot = AidFromTruth(sky, o, visible);
    const ZrMeClkModel& clk = hot.clk;
    const double bias0 = sky.clk_bias(0);

    // Sets with enough satellites that carry a code time and a time of week: a subframe's
    // time of week needs bit sync and a whole subframe, so allow a minute of chip time.
    const u32 aidedAt = sink.GetTimeMs();
    auto enough = [&] { return EnoughSets(visible.size(), kMinSets); };
    // With an outage the run goes on until the satellite has had half a minute back.
    const u32 until = blocked ? (u32)((sc.blockTo + 30.0) * 1000.0) : 0;
    // Judged sets: those holding all but one of the most satellites with a time of week the
    // run reached. A weak satellite whose first subframe fails (more often when a loaded
    // machine makes the engine late) waits six seconds for the next one, and so may a
    // second: the first sets then solve on the others alone, a geometry that weak signals
    // move by metres. The run waits for the sets it is judged on.
    auto judged = [&](const std::vector<ZrgpsLoggedSet>& s) {
        size_t most = 0;
        for (const ZrgpsLoggedSet& e : s) most = std::max(most, e.full);
        std::vector<unsigned long> lms;
        for (const ZrgpsLoggedSet& e : s)
            if (e.full + 1 >= most) lms.push_back(e.lms);
        return lms;
    };
    RunUntil(
        [&] {
            return (enough() && judged(Sets()).size() >= kMinSets && sink.GetTimeMs() > until) ||
                   sink.GetTimeMs() > aidedAt + 60000 + until;
        },
        180s);
    const std::vector<ZrgpsLoggedSet> full = Sets();
    if (full.size() < kMinSets) {
        size_t best = 0;
        for (auto& s : sets) best = std::max(best, s.full);
        FAIL() << "the engine's tracks do not hold long enough: in a minute of chip time " << sets.size()
               << " sets, " << full.size() << " with " << kMinSvs
               << " or more satellites with a code time and a time of week (at most " << best << ")";
    }

    // Each record's received satellite time against the sky's code time at the set's chip
    // millisecond: this names a time-of-week or code fault before the solver sees it.
    struct Off {
        int sv;
        unsigned long lms;
        double d;
    };
    std::vector<Off> offs;
    for (const ZrgpsLoggedRec& r : Records()) {
        if (!r.fl) continue;
        const gpssky::Obs ob = sky.observe(r.sv, r.lms / 1000.0 + bias0);
        offs.push_back({r.sv, r.lms, r.rst - (ob.code_ms / 1000.0 + ob.code_chips / gpssky::kChipRate)});
    }
    ASSERT_FALSE(offs.empty());
    if (blocked) {
        // How soon the satellite counts again after its outage, for the log.
        size_t after = 0;
        for (auto& f : offs) after += f.sv == blocked && f.lms / 1000.0 > sc.blockTo + 2.0;
        printf("SV %d: %zu records with a time of week after its outage\n", blocked, after);
    }
    // The time of week must put every record on the sky's code time: a whole data bit
    // (20 ms) off is a frame-time fault, a few tens of ns the code's. Each satellite's mean
    // sub-bit offset is kept: a clock error moves them all alike, a timing fault apart.
    std::map<int, std::pair<double, int>> perSv;  // SV -> sum of offsets, count
    for (auto& f : offs) {
        EXPECT_NEAR(f.d, 0.0, 1e-7) << "SV " << f.sv << " at chip ms " << f.lms << ": " << f.d
                                    << " s from the sky's code time";
        perSv[f.sv].first += f.d;
        ++perSv[f.sv].second;
    }

    // The engine's sets as RINEX, with the engine's own clock model for the time tags; its
    // whole log stays beside them for a failure's reader.
    root.write_file("/engine.log", SetLines());
    root.write_file("/engine_all.log", sink.All());
    char offset[64];
    snprintf(offset, sizeof offset, "%.6f", clk.m_dGpsBiasSec);
    ASSERT_EQ(RunTool({PYTHON3_BIN, RINEX_OBS_PY, root.file("/engine.log"), "-o", root.file("/engine.obs"),
                       "--week", std::to_string(o.week), "--lms-offset", offset},
                      &out),
              0)
        << out;
    root.write_file("/spp.conf",
                    "pos1-posmode =single\npos1-ionoopt =brdc\npos1-tropopt =saas\npos1-elmask =5\n"
                    "pos1-navsys =1\nout-solformat =xyz\nout-timesys =gpst\nout-timeform =tow\n");
    // The same solver on the sky's own RINEX: the reference the engine's sets must meet.
    std::string skySol;
    ASSERT_EQ(
        RunTool({RNX2RTKP_BIN, "-k", root.file("/spp.conf"), root.file("/sky.obs"), root.file("/sky.nav")},
                &skySol),
        0)
        << skySol;
    const std::vector<Sol> ref = Solve(skySol);
    ASSERT_GE(ref.size(), 30u) << skySol;
    double truth[3], vel[3];
    sky.rx_state(0, truth, vel);
    double mean[3] = {0, 0, 0}, refSd = 0;
    for (auto& r : ref) {
        refSd = std::max(refSd, r.sd);
        EXPECT_LT(ZrgpsDist(r.p, truth), 5.0)
            << "the sky's own RINEX: " << r.p[0] << " " << r.p[1] << " " << r.p[2];
        for (int k = 0; k < 3; ++k) mean[k] += r.p[k] / (double)ref.size();
    }

    std::string sol;
    ASSERT_EQ(
        RunTool({RNX2RTKP_BIN, "-k", root.file("/spp.conf"), root.file("/engine.obs"), root.file("/sky.nav")},
                &sol),
        0)
        << sol;
    // Well-conditioned epochs: as many satellites as a counted set, and a geometry that
    // spreads the solution at most twice as much as the sky's own (all satellites in view)
    // or all but two of the satellites in view, as the run waited for. The first few
    // satellites synchronised can stand so badly that a nanosecond of code noise moves them
    // by metres; on a loaded machine the last ones come in late, and a run may end with all
    // but two of them whatever the spread of that geometry.
    const int most = (int)std::max(kMinSvs, visible.size() - 2);
    std::vector<Sol> pos;
    for (auto& r : Solve(sol))
        if (r.ns >= (int)kMinSvs && (r.sd <= 2 * refSd || r.ns >= most)) pos.push_back(r);
    double lo = 1, hi = -1;
    std::ostringstream svs;
    for (auto& m : perSv) {
        const double d = m.second.first / m.second.second;
        lo = std::min(lo, d);
        hi = std::max(hi, d);
        svs << " SV " << m.first << " " << d * 1e9;
    }
    double worst = 0;
    for (auto& r : pos) worst = std::max(worst, ZrgpsDist(r.p, truth));
    // Satellites apart by more than 20 ns (6 m) of code time cannot solve within 5 m: the
    // run names them as well as the positions they make.
    // The open sky holds them together; the other scenarios' satellites may part by a few
    // metres after a loss or at a weak level, which the position check below bounds.
    if (sc.every) {
        EXPECT_LE(hi - lo, 20e-9) << "the satellites' code times differ by " << (hi - lo) * 1e9
                                  << " ns, steady within the run (ns):" << svs.str() << "; rnx2rtkp solves "
                                  << pos.size() << " epochs, up to " << worst << " m from the sky's receiver";
    }
    ASSERT_GE(pos.size(), kMinSets / 2) << sol << root.read_file("/engine.obs");
    if (sc.every) {
        for (auto& r : pos) {
            EXPECT_LT(ZrgpsDist(r.p, truth), 5.0)
                << "from the truth: " << r.p[0] << " " << r.p[1] << " " << r.p[2];
            EXPECT_LT(ZrgpsDist(r.p, mean), 5.0)
                << "from the sky's RINEX: " << r.p[0] << " " << r.p[1] << " " << r.p[2];
        }
        return;
    }
    // Horizontal errors (off the local vertical) of the well-conditioned epochs of the judged
    // sets (the RINEX epoch is the set's chip millisecond on the clock model's offset).
    std::vector<long> judgedMs;
    for (unsigned long lms : judged(full))
        judgedMs.push_back(std::lround(1000.0 * (lms / 1000.0 + clk.m_dGpsBiasSec)));
    auto ofJudgedSet = [&](const Sol& r) {
        const long ms = std::lround(r.tow * 1000.0);
        return std::any_of(judgedMs.begin(), judgedMs.end(), [&](long c) { return std::labs(c - ms) <= 1; });
    };
    const double up = std::sqrt(truth[0] * truth[0] + truth[1] * truth[1] + truth[2] * truth[2]);
    std::vector<double> hor;
    size_t fewer = 0;
    for (auto& r : pos) {
        if (!ofJudgedSet(r)) {
            ++fewer;
            continue;
        }
        double d[3], along = 0;
        for (int k = 0; k < 3; ++k) along += (r.p[k] - truth[k]) * truth[k] / up;
        for (int k = 0; k < 3; ++k) d[k] = r.p[k] - truth[k] - along * truth[k] / up;
        hor.push_back(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
    }
    ASSERT_GE(hor.size(), kMinSets / 2) << sol;
    std::sort(hor.begin(), hor.end());
    const double p95 = hor[(size_t)std::ceil(0.95 * (double)hor.size()) - 1];
    printf(
        "%s: 95 %% horizontal error %.2f m over %zu epochs (and %zu with fewer satellites); code times "
        "apart by %.1f ns:%s\n",
        sc.name, p95, hor.size(), fewer, (hi - lo) * 1e9, svs.str().c_str());
    EXPECT_LE(p95, 5.0) << sol;
}

INSTANTIATE_TEST_SUITE_P(Sky, RinexSky, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
