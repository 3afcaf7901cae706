// GPS and GLONASS through the measurement engine against the simulated sky: a hot start
// aided from the sky's truth for both systems, the GLONASS searches and tracks on the chip's
// GLONASS channels, the code times of the GLONASS records against the sky's GLONASS code
// time with the receiver's inter-channel biases, the strings' time marks and times of day
// putting every framed record on it, and the sets as RINEX solved GPS+GLONASS by rnx2rtkp.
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

// Away from 03:00 Moscow (the UTC day's start), where the engine trusts no propagated GLONASS time of
// day until the next string 1.
const char kWords[] = "seed=4 tow=352800 level=-125,10 glonass=on";

class GlonassSky : public ::testing::Test, public ZrgpsHotSky<ZrMePeRecorder> {
  protected:
    // The GLONASS satellites in view at the start, by the chip's id 59 + k.
    static std::vector<int> VisibleGlonass(const gpssky::Sky& sky) {
        std::vector<int> out;
        for (int sv = 52; sv <= 65; ++sv)
            if (sky.observe(sv, 1.0 + sky.clk_bias(0)).visible) out.push_back(sv);
        return out;
    }
};

TEST_F(GlonassSky, HotStartGlonassRecordsOnTheSkysCodeTime) {
    gpssky::Options o;
    std::string err;
    ASSERT_TRUE(ParseSky(kWords, &o, &err)) << err;
    const gpssky::Sky sky(o);
    // The engine has twelve channels: six of each system.
    std::vector<int> svs = Visible(sky);
    ASSERT_GE(svs.size(), 6u);
    svs.resize(6);
    std::vector<int> glo = VisibleGlonass(sky);
    ASSERT_GE(glo.size(), 6u);
    glo.resize(6);
    svs.insert(svs.end(), glo.begin(), glo.end());
    ASSERT_EQ("", WriteSkyFiles(kWords));
    StartSim(kWords);
    Start();
    ASSERT_TRUE(RunUntil([&] { return mgr->IsIn(&ZrMeAcqMgr::FullPower) && !wire.epochs.empty(); }, 10s))
        << sink.All();
    const ZrgpsHotAid hot = AidFromTruth(sky, o, svs);
    const double bias0 = sky.clk_bias(0);
    const u32 aidedAt = sink.GetTimeMs();
    // Each aided GLONASS satellite's records with a code time, and those with a time of day.
    auto counts = [&](bool fl) {
        std::map<int, int> n;
        for (auto& r : Records())
            if (r.sv >= 52 && r.sv <= 65 && ((r.fl && r.stl) || !fl)) n[r.sv]++;
        return n;
    };
    auto enough = [&] {
        const std::map<int, int> n = counts(false);
        size_t ready = 0;
        for (auto& e : n) ready += e.second >= 45;
        return ready >= glo.size();
    };
    RunUntil([&] { return enough() || sink.GetTimeMs() > aidedAt + 60000; }, 120s);
    root.write_file("/engine_all.log", sink.All());
    std::ostringstream seen;
    for (auto& [sv, c] : counts(false)) seen << " " << sv << ":" << c;
    ASSERT_TRUE(enough()) << "GLONASS records with a code time:" << seen.str() << "; log "
                          << root.file("/engine_all.log");
    // The chip's GLONASS code arrives late by the receiver's bias of its frequency channel:
    // each record's code time, within the code's millisecond, is the sky's less that bias and
    // less one offset that all GLONASS satellites share (GLONASS time against the chip's,
    // which a solver takes as the system's own clock term). GPS records show the chip's.
    std::map<int, std::vector<double>> per_sv;
    std::vector<std::pair<int, double>> all;
    double gps = 0;
    int nGps = 0;
    std::map<int, int> nth;
    for (auto& r : Records()) {
        // The first seconds of a track still settle.
        if (++nth[r.sv] <= 5) continue;
        const bool g = r.sv >= 52 && r.sv <= 65;
        const gpssky::Obs ob = sky.observe(r.sv, r.lms / 1000.0 + bias0);
        const double code =
            ob.code_ms / 1000.0 + ob.code_chips / (g ? gpssky::kGloChipRate : gpssky::kChipRate);
        double d = r.rst - code;
        d -= 0.001 * std::round(d / 0.001);
        if (!g) {
            gps += d * 299792458.0;
            ++nGps;
            continue;
        }
        const double m = d * 299792458.0 + sky.icb_m(r.sv - 59);
        all.push_back({r.sv, m});
        per_sv[r.sv].push_back(m);
    }
    ASSERT_GT(nGps, 0);
    double common = 0;
    for (auto& e : all) common += e.second / (double)all.size();
    std::ostringstream per;
    double spread = 0;
    // The median, not the mean: a record the tracking loop takes while it catches up with a late
    // chip message is metres off, and one such record must not carry a satellite past the bound.
    for (auto& [sv, e] : per_sv) {
        std::sort(e.begin(), e.end());
        const size_t n = e.size();
        const double med = n % 2 ? e[n / 2] : 0.5 * (e[n / 2 - 1] + e[n / 2]);
        const double m = med - common;
        spread = std::max(spread, std::fabs(m));
        per << " " << sv << ": " << m << " m (bias " << sky.icb_m(sv - 59) << " m)";
        EXPECT_LT(std::fabs(m), 1.5) << "SV " << sv << ": its code time less the bias and the common offset, "
                                     << "median of " << n << " records";
    }
    double worst = 0;
    for (auto& e : all) worst = std::max(worst, std::fabs(e.second - common));
    printf(
        "GLONASS code times less the receiver's biases, from their common offset %.2f m (GPS %.2f m):%s; "
        "worst record %.2f m\n",
        common, gps / nGps, per.str().c_str(), worst);
    EXPECT_LT(worst, 30.0);
    EXPECT_NEAR(gps / nGps, common, 3.0) << "GLONASS time against GPS time";

    // The strings and their time marks: every satellite's records gain a time of day (FL with
    // STL: a time mark alone sets FL without one), which must put them on the sky's code time
    // whole (the same 30 m as GPS's time of week).
    auto framed = [&] {
        const std::map<int, int> n = counts(true);
        size_t ready = 0;
        for (auto& e : n) ready += e.second >= 10;
        return ready >= glo.size();
    };
    RunUntil([&] { return framed() || sink.GetTimeMs() > aidedAt + 80000; }, 120s);
    root.write_file("/engine_all.log", sink.All());
    std::ostringstream fl;
    for (auto& [sv, c] : counts(true)) fl << " " << sv << ":" << c;
    ASSERT_TRUE(framed()) << "GLONASS records with a time of day:" << fl.str() << "; log "
                          << root.file("/engine_all.log");
    size_t checked = 0, markOnly = 0;
    for (auto& r : Records()) {
        if (r.sv < 52 || r.sv > 65 || !r.fl) continue;
        if (!r.stl) {
            ++markOnly;
            continue;
        }
        const gpssky::Obs ob = sky.observe(r.sv, r.lms / 1000.0 + bias0);
        const double d = r.rst - (ob.code_ms / 1000.0 + ob.code_chips / gpssky::kGloChipRate);
        EXPECT_NEAR(d, 0.0, 1e-7) << "SV " << r.sv << " at chip ms " << r.lms << ": " << d
                                  << " s from the sky's GLONASS code time";
        ++checked;
    }
    printf("GLONASS records with a time of day:%s; %zu on the sky's code time; %zu with a time mark only\n",
           fl.str().c_str(), checked, markOnly);

    // The engine's sets as RINEX (the sky's slot of each frequency channel, its leap seconds,
    // the engine's clock model for the time tags), solved GPS+GLONASS by rnx2rtkp with the
    // sky's navigation file: within a few metres of the sky's receiver, GLONASS satellites in
    // every solution.
    ASSERT_EQ(0, access(RNX2RTKP_BIN, X_OK))
        << RNX2RTKP_BIN << ": rnx2rtkp not found (scripts/setup installs it)";
    ASSERT_EQ(0, access(PYTHON3_BIN, X_OK))
        << PYTHON3_BIN << ": python3 not found (scripts/setup installs it)";
    std::string slots;
    for (int sv : glo)
        slots += (slots.empty() ? "" : ",") + std::to_string(sv - 59) + ":" +
                 std::to_string(sky.glo_slot_of(sv, 0));
    root.write_file("/engine.log", SetLines());
    char offset[64];
    snprintf(offset, sizeof offset, "%.6f", hot.clk.m_dGpsBiasSec);
    std::string out;
    ASSERT_EQ(RunTool({PYTHON3_BIN, RINEX_OBS_PY, root.file("/engine.log"), "-o", root.file("/engine.obs"),
                       "--week", std::to_string(o.week), "--lms-offset", offset, "--glonass=" + slots,
                       "--leap", std::to_string(sky.leap())},
                      &out),
              0)
        << out;
    root.write_file("/spp.conf",
                    "pos1-posmode =single\npos1-ionoopt =brdc\npos1-tropopt =saas\npos1-elmask =5\n"
                    "pos1-navsys =5\nout-solformat =xyz\nout-timesys =gpst\nout-timeform =tow\n");
    std::string sol;
    ASSERT_EQ(
        RunTool({RNX2RTKP_BIN, "-k", root.file("/spp.conf"), root.file("/engine.obs"), root.file("/sky.nav")},
                &sol),
        0)
        << sol;
    double truth[3], vel[3];
    sky.rx_state(0, truth, vel);
    // Epochs of six or more satellites within 5 m; more than six needs GLONASS beside the six
    // GPS satellites.
    size_t solved = 0, withGlonass = 0;
    double worstPos = 0;
    std::istringstream in(sol);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '%') continue;
        std::istringstream l(line);
        std::string week, tow;
        double p[3];
        int q, ns;
        if (!(l >> week >> tow >> p[0] >> p[1] >> p[2] >> q >> ns) || ns < 6) continue;
        ++solved;
        withGlonass += ns > 6;
        worstPos = std::max(worstPos, ZrgpsDist(p, truth));
    }
    printf(
        "rnx2rtkp GPS+GLONASS on the engine's sets: %zu epochs of 6 or more satellites, %zu with GLONASS, "
        "worst %.2f m\n",
        solved, withGlonass, worstPos);
    EXPECT_GE(withGlonass, 8u) << sol << root.read_file("/engine.obs");
    EXPECT_LT(worstPos, 5.0) << sol;
}

}  // namespace
