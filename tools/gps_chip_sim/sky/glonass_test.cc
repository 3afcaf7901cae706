// The sky's GLONASS satellites: the constellation, the fitted sets against the true orbit,
// GLONASS time and code time, the navigation strings carrying the sets, and rnx2rtkp solving
// GPS+GLONASS (and GLONASS alone) from the sky's RINEX files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "rinex.h"
#include "sky.h"
#include "sky_opts.h"
#include "test_util.h"

namespace gpssky {
namespace {

using skytest::run;
using skytest::tmpdir;

Options glo_opts(const std::vector<std::string>& words) {
    Options o;
    std::string err;
    // EXPECT rather than ASSERT: a refused word is reported with its error text and the remaining
    // words are still applied.
    for (const std::string& w : words) EXPECT_TRUE(apply_option(w, &o, &err)) << w << ": " << err;
    return o;
}

double dist(const double a[3], const double b[3]) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

TEST(Glonass, OffUnlessAskedFor) {
    Sky sky(Options{});
    EXPECT_TRUE(sky.glo_slots().empty());
    // GLONASS ids are 59 plus the frequency channel, so 59 is channel 0, whose inter-channel bias
    // must also be zero here.
    EXPECT_FALSE(sky.has_sv(59));
    EXPECT_EQ(sky.icb_m(0), 0.0);
    Obs o = sky.observe(59, 0);
    EXPECT_FALSE(o.visible);
}

TEST(Glonass, ConstellationInView) {
    Sky sky(glo_opts({"glonass=on"}));
    ASSERT_EQ(sky.glo_slots().size(), 24u);
    // Antipodal slots of a plane share a channel; every channel is used at most twice.
    std::map<int, int> per_k;
    for (const auto& sk : sky.glo_slots()) {
        per_k[sk.second]++;
        // Four places on within the same group of eight, wrapping round. Slot 7 gives 0 + (6 + 4)
        // % 8 + 1 = 3; slot 13 gives 8 + (4 + 4) % 8 + 1 = 9.
        int anti = (sk.first - 1) / 8 * 8 + ((sk.first - 1) % 8 + 4) % 8 + 1;
        EXPECT_EQ(sky.glo_fcn(anti), sk.second) << "slot " << sk.first;
    }
    // 24 slots form 12 antipodal pairs, so 12 distinct channels mean that no two pairs share one.
    EXPECT_EQ(per_k.size(), 12u);
    // The default site and seed: 6-8 in view over the first hour, never two of one channel.
    for (double t = 0; t < 3600; t += 300) {
        int n = 0;
        std::set<int> ks;
        for (const auto& sk : sky.glo_slots()) {
            Obs o = sky.observe_slot(sk.first, t);
            if (!o.visible) continue;
            n++;
            // insert().second is false when the channel is already in the set. Two visible
            // satellites on one channel would also have the same chip id, and the lookup by id
            // below could not tell them apart.
            EXPECT_TRUE(ks.insert(o.fcn).second) << "channel " << o.fcn << " twice at " << t;
            // The chip's id finds the same satellite.
            EXPECT_EQ(sky.glo_slot_of(59 + o.fcn, sky.true_time_of_local(t)), sk.first);
            EXPECT_EQ(o.sv, 59 + o.fcn);
            EXPECT_NEAR(o.carrier_hz, 1602e6 + 562500.0 * o.fcn, 1e-3);
        }
        EXPECT_GE(n, 6) << t;
        EXPECT_LE(n, 8) << t;
    }
    // The same seed draws the same sky; another seed another.
    Sky again(glo_opts({"glonass=on"})), other(glo_opts({"glonass=on", "seed=9"}));
    // Exact equality is intended: the same seed must repeat the same arithmetic, not merely come
    // close.
    EXPECT_EQ(again.glo_truth(5, 100).pos[0], sky.glo_truth(5, 100).pos[0]);
    EXPECT_NE(other.glo_truth(5, 100).pos[0], sky.glo_truth(5, 100).pos[0]);
    EXPECT_EQ(again.icb_m(3), sky.icb_m(3));
    EXPECT_NE(other.icb_m(3), sky.icb_m(3));
}

TEST(Glonass, SetsFitTheTrueOrbit) {
    // tb every 30 minutes of GLONASS time: the default start (02:59:45 Moscow) has its first
    // boundary 15 s in.
    Sky sky(glo_opts({"glonass=2:-4,7:1,13:6", "duration=3600"}));
    ASSERT_EQ(sky.glo_slots().size(), 3u);
    EXPECT_EQ(sky.glo_fcn(7), 1);
    // -99 is the answer for a slot that is not in the list; it lies well outside the channel range
    // -7..+6.
    EXPECT_EQ(sky.glo_fcn(8), -99);
    for (const auto& sk : sky.glo_slots()) {
        const std::vector<GloEph>& sets = sky.glo_sets(sk.first);
        ASSERT_EQ(sets.size(), 3u);  // the 02:30, 03:00 and 03:30 intervals
        // The 02:30 interval began before the run did, so its start is clipped to 0 instead of
        // being negative.
        EXPECT_EQ(sets[0].run_from, 0.0);
        EXPECT_NEAR(sets[1].run_from, 15.0, 1e-6);
        // tb is the middle of the 30-minute interval, 900 s after the boundary at 15 s.
        EXPECT_NEAR(sets[1].run_tb, 15.0 + 900.0, 1e-6);
        // tb counts quarter hours of the Moscow day: 11 * 15 = 165 minutes and 13 * 15 = 195
        // minutes. Consecutive sets are therefore two apart.
        EXPECT_EQ(sets[0].tb, 11);  // 02:45
        EXPECT_EQ(sets[1].tb, 13);  // 03:15
        // Compares addresses, so it proves which stored set is chosen. The boundary instant itself
        // already belongs to the later set.
        EXPECT_EQ(sky.glo_eph_at(sk.first, 14.9), &sets[0]);
        EXPECT_EQ(sky.glo_eph_at(sk.first, 15.0), &sets[1]);
        for (size_t j = 0; j < sets.size(); j++) {
            const GloEph& e = sets[j];
            EXPECT_EQ(e.k, sk.second);
            // Broadcast scales: 2^-11 km, 2^-20 km/s, tau_n 2^-30 s.
            EXPECT_EQ(std::fmod(e.pos[0] / 1e3 * 2048.0, 1.0), 0.0);
            // A value on the broadcast grid is a whole number of scale units, so fmod by 1 leaves
            // exactly 0. 1048576 is 2^20 and 1073741824 is 2^30.
            EXPECT_EQ(std::fmod(e.vel[2] / 1e3 * 1048576.0, 1.0), 0.0);
            EXPECT_EQ(std::fmod(e.taun * 1073741824.0, 1.0), 0.0);
            double worst = 0, worst_clk = 0;
            // Thirteen points including both ends of the interval, where a fitted orbit tends to
            // be worst.
            for (double dt = -900; dt <= 900; dt += 150) {
                double p[3], v[3];
                glo_propagate(e, dt, p, v);
                SatState s = sky.glo_truth(sk.first, e.run_tb + dt);
                worst = std::fmax(worst, dist(p, s.pos));
                // The clock error is turned into metres with kC; the 0.3 m limit below is about
                // one nanosecond.
                worst_clk = std::fmax(worst_clk, std::fabs(glo_clock(e, dt) - s.clk) * kC);
            }
            EXPECT_LT(worst, 3.0) << "slot " << sk.first << " set " << j;
            // Nine rounded parameters cannot follow the true orbit exactly. A zero here would mean
            // the truth was being computed from the set itself.
            EXPECT_GT(worst, 0.0);
            EXPECT_LT(worst_clk, 0.3);
            // The fit's own figure comes from samples a minute apart, while the loop above tests
            // every 150 s; both must stay below the same limit.
            EXPECT_LT(sky.glo_fit_max_m(sk.first, j), 3.0);
        }
        // Two sets describe the same orbit at their common boundary.
        double a[3], b[3], v[3];
        // Both calls reach the same instant, run time 15 s: the first tb is at -885 s and the
        // second at 915 s. Each set has its own fit error, hence the wider limit of 5 m.
        glo_propagate(sets[0], 900, a, v);
        glo_propagate(sets[1], -900, b, v);
        EXPECT_LT(dist(a, b), 5.0);
        // The truth is continuous through it.
        SatState x = sky.glo_truth(sk.first, 14.999), y = sky.glo_truth(sk.first, 15.001);
        // Over 2 ms the motion is velocity times time to well within 1e-4 m. If the truth switched
        // sets at 15 s, the metres between them would show up as a jump.
        for (int i = 0; i < 3; i++) EXPECT_NEAR(y.pos[i] - x.pos[i], 0.002 * x.vel[i], 1e-4);
    }
}

TEST(Glonass, TimeAndCodeTime) {
    Sky sky(glo_opts({"glonass=on"}));
    EXPECT_EQ(sky.leap(), 15);  // January 2011
    int n4 = 0, nt = 0;
    // GPS Thursday 00:00 of week 1617 (2011-01-06) less 15 s is 23:59:45 UTC, 02:59:45 Moscow.
    EXPECT_NEAR(sky.glo_tod(0, &n4, &nt), 2 * 3600 + 59 * 60 + 45, 1e-9);
    // Four-year interval 1 starts in 1996, so 2008 opens interval 4.
    EXPECT_EQ(n4, 4);                    // 2008-2011
    // 2008 is the leap year of the four, and days count from 1: 366 + 365 + 365 + 6 = 1102.
    EXPECT_EQ(nt, 366 + 365 + 365 + 6);  // 2011-01-06
    // 20 s after 02:59:45 is 03:00:05, which takes the time of day across the hour and a set
    // boundary.
    EXPECT_NEAR(sky.glo_tod(20), 3 * 3600 + 5, 1e-9);
    int seen = 0;
    for (const auto& sk : sky.glo_slots()) {
        Obs o = sky.observe_slot(sk.first, 0.25);
        if (!o.visible) continue;
        seen++;
        // Code time = GLONASS time of transmission + the satellite clock; the pseudorange is
        // c (reading - code time) with the reading in GPS time: the offset is the leap seconds
        // and the 3 hours.
        double t = sky.true_time_of_local(0.25);
        double want = sky.glo_tod(t) - o.flight + o.sv_clk;
        EXPECT_NEAR(o.t_code, want, 1e-9) << "slot " << sk.first;
        // Uses the 0.25 s that the receiver reads, not the true time t, so the pseudorange carries
        // the receiver's clock error as a real one does.
        double reading_glo = sky.glo_tod(0) + 0.25;
        EXPECT_NEAR(o.pseudorange, kC * (reading_glo - o.t_code), 1e-3);
        // The whole milliseconds are counted over the GLONASS day, and the fraction left over
        // becomes the position in the 511-chip code, which repeats every millisecond.
        EXPECT_EQ(o.code_ms, static_cast<uint32_t>(std::floor(o.t_code * 1000.0)));
        EXPECT_NEAR(o.code_chips, (o.t_code * 1000.0 - o.code_ms) * 511.0, 1e-4);
        // A string lasts 2000 ms and a symbol 10 ms, so the index runs 0-199. With code_ms =
        // 10785177 the remainder is 1177 and the symbol is 117.
        EXPECT_EQ(o.bit, static_cast<int>(o.code_ms % 2000 / 10));
        // The ionosphere goes with 1 / f^2 against GPS L1.
        EXPECT_GT(o.iono, 0.0);
        // The ionosphere delays the code and advances the carrier by the same amount, so the
        // carrier range is the pseudorange less twice the delay. The phase falls as the range
        // grows, hence the minus.
        EXPECT_NEAR(o.carrier_cyc, -(o.pseudorange - 2 * o.iono) * o.carrier_hz / kC, 1e-3);
    }
    // Without this the loop would pass with no satellite visible, having checked nothing.
    EXPECT_GE(seen, 6);
}

TEST(Glonass, TruthLog) {
    Sky sky(glo_opts({"glonass=on", "glonass_icb=2"}));
    // The process id keeps test processes running side by side from writing the same file.
    std::string path = tmpdir() + "/glo_truth_" + std::to_string(getpid()) + ".txt";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    sky.write_truth_head(f);
    sky.write_truth(f, 0);
    std::fclose(f);
    std::ifstream in(path);
    std::string line;
    int icb = 0, glo = 0, glt = 0;
    // Lines of other kinds are skipped, so the log may hold more than the three kinds checked
    // here.
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string kind;
        w >> kind;
        if (kind == "icb") {
            int k;
            double m;
            w >> k >> m;
            // The option's 2 is the bound on the size of a bias in metres; the tolerance on the
            // next line allows for the digits printed in the log.
            EXPECT_LE(std::fabs(m), 2.0);
            EXPECT_NEAR(m, sky.icb_m(k), 1e-4);
            icb++;
        } else if (kind == "glt") {
            double t, tod;
            int n4, nt;
            w >> t >> n4 >> nt >> tod;
            // 02:59:45 in seconds: 7200 + 3540 + 45 = 10785.
            EXPECT_NEAR(tod, 10785.0, 1e-6);
            glt++;
        } else if (kind == "glo") {
            double t, az, el;
            int slot, k, sv;
            w >> t >> slot >> k >> sv >> az >> el;
            EXPECT_EQ(sv, 59 + k);
            EXPECT_EQ(sky.glo_fcn(slot), k);
            // No satellite below 5 degrees of elevation may be logged.
            EXPECT_GE(el, 5.0);
            glo++;
        }
    }
    std::remove(path.c_str());
    // Channels -7..+6 make 14, and a bias is logged for each whether or not a satellite uses it.
    // One write_truth call gives one time line.
    EXPECT_EQ(icb, 14);
    EXPECT_EQ(glt, 1);
    EXPECT_GE(glo, 6);
}

TEST(Glonass, OptionsRefused) {
    // Covers an empty list, slots just outside 1-24, channels just outside -7..+6, a slot given
    // twice, a missing channel, a trailing letter, an unknown word and a negative bias.
    const char* bad[] = {"glonass=",        "glonass=0:1", "glonass=25:1", "glonass=3:7", "glonass=3:-8",
                         "glonass=3:1,3:2", "glonass=3",   "glonass=3:1x", "glonass=yes", "glonass_icb=-1"};
    for (const char* w : bad) {
        Options o;
        std::string err;
        EXPECT_FALSE(apply_option(w, &o, &err)) << w;
        // A refused word must not leave the constellation half switched on.
        EXPECT_FALSE(o.glonass) << w;
        EXPECT_FALSE(err.empty());
    }
    Options o;
    std::string err;
    // Channel -7 is the lowest accepted; -8 is refused above.
    EXPECT_TRUE(apply_option("glonass=1:0,9:-7", &o, &err));
    EXPECT_TRUE(o.glonass);
    EXPECT_TRUE(apply_option("glonass=off", &o, &err));
    EXPECT_FALSE(o.glonass);
}

// A GLONASS frequency channel's satellite takes the per-satellite events by its chip id.
TEST(Glonass, BlockAndRampByChipId) {
    // A sky with the same seed and no events supplies the undisturbed levels to compare with.
    Sky probe(glo_opts({"glonass=on"}));
    int sv = 0;
    // Each visible slot overwrites the last, so any one of them will do; sv stays 0 only if none
    // is in view.
    for (const auto& sk : probe.glo_slots())
        if (probe.observe_slot(sk.first, 0).visible) sv = 59 + sk.second;
    ASSERT_GT(sv, 0);
    std::string id = std::to_string(sv);
    Sky sky(glo_opts({"glonass=on", "block=" + id + ",10,20", "ramp=" + id + ",30,40,0,-10"}));
    int slot = sky.glo_slot_of(sv, 0);
    // 15 s is the middle of the block from 10 to 20 s.
    double base = probe.observe_slot(slot, 15).level_dbm;
    EXPECT_LT(sky.observe_slot(slot, 15).level_dbm, base - 90);
    // 5 s comes before both events, so the level must be untouched. At 40 s the ramp has just
    // reached its final -10 dB.
    EXPECT_NEAR(sky.observe_slot(slot, 5).level_dbm, probe.observe_slot(slot, 5).level_dbm, 1e-9);
    EXPECT_NEAR(sky.observe_slot(slot, 40).level_dbm, probe.observe_slot(slot, 40).level_dbm - 10, 0.01);
    // The blocked satellite leaves the RINEX epochs of its window.
    std::string path = tmpdir() + "/glo_block_" + std::to_string(getpid()) + ".obs";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    ASSERT_TRUE(write_rinex_obs(f, sky, 25));
    std::fclose(f);
    std::ifstream in(path);
    std::string line;
    char want[8];
    std::snprintf(want, sizeof want, "R%02d", slot);
    // Starts at -1 so that the first epoch header, a line beginning with "> ", makes it 0 and the
    // epoch number matches the run second.
    int epoch = -1, seen = 0;
    while (std::getline(in, line)) {
        if (line.rfind("> ", 0) == 0) epoch++;
        if (line.rfind(want, 0) == 0) {
            seen++;
            // Only the inside of the window is tested; epochs 10 and 20 sit on its edges and may
            // go either way.
            EXPECT_FALSE(epoch >= 11 && epoch <= 19) << "epoch " << epoch;
        }
    }
    // 25 epochs less at most 11 (10 to 20) leave 14, so the satellite must be present in all the
    // others.
    EXPECT_GE(seen, 14);
    std::remove(path.c_str());
    // GLONASS ids span 59 - 7 = 52 to 59 + 6 = 65. 51 and 66 are one outside that range, 33 is
    // just past the GPS numbers, and 0 is no satellite.
    for (const char* bad : {"block=33,1,2", "block=66,1,2", "ramp=51,1,2,0,1", "nlos=0,1,2,3,4"}) {
        Options o;
        std::string err;
        EXPECT_FALSE(apply_option(bad, &o, &err)) << bad;
    }
}

// The strings of tools/gps_navbits carry the sky's sets, each from its interval on.
TEST(Glonass, NavigationStringsCarryTheSets) {
    std::string dir = tmpdir() + "/glo_nb_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
    std::string out =
        run(std::string(GPS_SKY_BIN) + " glonass=on --seconds 40 --navbits " + dir +
            "/nb.json > /dev/null && python3 " + GPS_NAVBITS_PY + " " + dir + "/nb.json --truth " + dir +
            "/t.json --bits " + dir + "/b.txt && python3 -c \"import json; t=json.load(open('" + dir +
            "/t.json'))\nfor g in t['glonass']:\n for s in g['strings']:\n  f=s['fields']\n  if "
            "s['string']==1: print(g['sv'], s['tod_s'], s['set'], 'x', repr(f['x']))\n  if s['string']==2: "
            "print(g['sv'], s['tod_s'], s['set'], 'tb', f['tb'])\"");
    // Built with the same options as the command above, so its sets must match those the command
    // wrote.
    Sky sky(glo_opts({"glonass=on"}));
    std::istringstream in(out);
    int sv, tod, set, n = 0, changed = 0;
    std::string what;
    double v;
    while (in >> sv >> tod >> set >> what >> v) {
        int slot = sky.glo_slot_of(sv, 0);
        ASSERT_GT(slot, 0) << sv;
        // at() throws on a set number the slot does not have, so a wrong index fails the test
        // instead of reading past the end.
        const GloEph& e = sky.glo_sets(slot).at(static_cast<size_t>(set));
        // A frame (30 s) carries the set in force at its start.
        int frame_start = tod - tod % 30;
        // 10800 s is 03:00, the set boundary. The run starts at 10785, inside the frame that began
        // at 10770, so the strings left in that frame still carry set 0.
        EXPECT_EQ(set, frame_start >= 10800 ? 1 : 0) << sv << " " << tod;
        // The script prints x with repr, which keeps enough digits to read back the same double,
        // so the comparison in km can be this tight.
        if (what == "x") {
            EXPECT_DOUBLE_EQ(v, e.pos[0] / 1e3);
        }
        if (what == "tb") {
            EXPECT_EQ(static_cast<int>(v), e.tb);
        }
        n++;
        // Adds the set number, 0 or 1, so a sum above zero shows that the run really crossed the
        // boundary.
        changed += set;
    }
    EXPECT_GE(n, 12);
    EXPECT_GT(changed, 0);
    // The symbol stream: 10-ms symbols, 4000 in 40 s.
    std::ifstream bits(dir + "/b.txt");
    std::string line;
    int glo_lines = 0;
    while (std::getline(bits, line)) {
        std::istringstream w(line);
        std::string kind, s;
        int id, period;
        w >> id >> kind >> period >> s;
        // The file holds the bits of other systems as well.
        if (kind != "glonass") continue;
        glo_lines++;
        EXPECT_EQ(period, 10);
        EXPECT_EQ(s.size(), 4000u);
    }
    EXPECT_GE(glo_lines, 6);
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

// rnx2rtkp solves the sky's own RINEX with GPS+GLONASS, and with GLONASS alone, within a
// few metres of the truth, across a set boundary (15 s in).
TEST(Glonass, Rnx2rtkpSolvesGpsAndGlonass) {
    std::string dir = tmpdir() + "/glo_rnx_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("mkdir -p " + dir).c_str()), 0);
    Sky sky(glo_opts({"glonass=on", "seed=4"}));
    std::string obs = dir + "/s.obs", nav = dir + "/s.nav";
    FILE* f = std::fopen(obs.c_str(), "w");
    ASSERT_TRUE(f);
    ASSERT_TRUE(write_rinex_obs(f, sky, 40));
    std::fclose(f);
    f = std::fopen(nav.c_str(), "w");
    ASSERT_TRUE(f);
    ASSERT_TRUE(write_rinex_nav(f, sky));
    std::fclose(f);
    double truth[3], vel[3];
    // The receiver's position at run time 0 serves as the truth for the whole 40 s.
    sky.rx_state(0, truth, vel);
    // RTKLIB's navsys is a bit mask with 1 for GPS and 4 for GLONASS, so 5 is both and 4 is
    // GLONASS alone. min_sats is the fewest satellites each epoch's solution must use.
    struct Case {
        int navsys, min_sats;
    } cases[] = {{5, 14}, {4, 5}};
    for (const Case& c : cases) {
        std::string conf = dir + "/spp" + std::to_string(c.navsys) + ".conf";
        // Asks for Earth-centred xyz so that dist can compare the output with the truth directly,
        // and applies the broadcast ionosphere and Saastamoinen troposphere models.
        std::ofstream(conf) << "out-timeform=tow\nout-timendec=6\nout-solformat=xyz\npos1-posmode=single\n"
                               "pos1-ionoopt=brdc\npos1-tropopt=saas\npos1-elmask=5\npos1-navsys="
                            << c.navsys << "\n";
        std::istringstream sol(
            run(std::string(RNX2RTKP_BIN) + " -k " + conf + " " + obs + " " + nav + " 2>/dev/null"));
        std::string line;
        int epochs = 0;
        double worst = 0;
        while (std::getline(sol, line)) {
            // Header lines in the solution start with '%'.
            if (line.empty() || line[0] == '%') continue;
            std::istringstream w(line);
            int week, q, ns;
            double tow, p[3];
            w >> week >> tow >> p[0] >> p[1] >> p[2] >> q >> ns;
            EXPECT_GE(ns, c.min_sats) << line;
            worst = std::fmax(worst, dist(p, truth));
            epochs++;
        }
        // An epoch without a solution would simply be absent from the output, so the count must be
        // exact for the position check to mean anything.
        EXPECT_EQ(epochs, 40) << "navsys " << c.navsys;
        EXPECT_LT(worst, 3.0) << "navsys " << c.navsys;
    }
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

}  // namespace
}  // namespace gpssky
