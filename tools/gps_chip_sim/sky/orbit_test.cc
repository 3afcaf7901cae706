// The true orbits are continuous across the 2-hour boundaries, the broadcast sets fitted to
// them stay within metres over their fit intervals (read through RTKLIB's broadcast
// algorithm), and the navigation bits and RINEX files carry each set from its boundary on.
#include "orbit.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rinex.h"
#include "rtk_sets.h"
#include "sky.h"
#include "test_util.h"

using namespace gpssky;

namespace {

using skytest::run;

using skytest::tmpdir;

double dist(const double a[3], const double b[3]) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

// A sky that starts 10 minutes before a 2-hour boundary and runs 20 minutes past it.
Options across_boundary() {
    Options o;
    o.tow0 = 345600.0 + 7200.0 - 600.0;
    o.duration_s = 1800;
    o.clk_rw = 0;
    return o;
}

}  // namespace

TEST(SkyTruthOrbit, InterpolationFollowsAFineIntegrationOfTheField) {
    // An independent fine integration (1-s steps) against the one-minute nodes' polynomials.
    double r0[3] = {15600e3, 7540e3, 20140e3}, v0[3] = {-2500.0, 1200.0, 1500.0};
    TruthOrbit orbit(0.0, r0, v0, -100.0, 4000.0);
    double y[6] = {r0[0], r0[1], r0[2], v0[0] - kOmegaE * r0[1], v0[1] + kOmegaE * r0[0], v0[2]};
    double worst = 0, worst_v = 0;
    for (int step = 1; step <= 3917; step++) {
        auto f = [](const double s[6], double d[6]) {
            d[0] = s[3], d[1] = s[4], d[2] = s[5];
            j2_accel(s, d + 3);
        };
        double k1[6], k2[6], k3[6], k4[6], t[6], h = 1.0;
        f(y, k1);
        for (int i = 0; i < 6; i++) t[i] = y[i] + 0.5 * h * k1[i];
        f(t, k2);
        for (int i = 0; i < 6; i++) t[i] = y[i] + 0.5 * h * k2[i];
        f(t, k3);
        for (int i = 0; i < 6; i++) t[i] = y[i] + h * k3[i];
        f(t, k4);
        for (int i = 0; i < 6; i++) y[i] += h / 6 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
        if (step % 97 != 0) continue;
        // The fine state in ECEF.
        double th = kOmegaE * step, c = std::cos(th), s = std::sin(th);
        double want[3] = {c * y[0] + s * y[1], -s * y[0] + c * y[1], y[2]};
        double wv[3] = {c * y[3] + s * y[4] + kOmegaE * want[1], -s * y[3] + c * y[4] - kOmegaE * want[0],
                        y[5]};
        double p[3], v[3], rv, rvd;
        orbit.state(step, p, v, &rv, &rvd);
        worst = std::fmax(worst, dist(p, want));
        worst_v = std::fmax(worst_v, dist(v, wv));
    }
    EXPECT_LT(worst, 0.01) << "metres";
    EXPECT_LT(worst_v, 1e-5) << "m/s";
    // The oblateness is in the field: over the equator gravity is stronger by
    // 1.5 J2 (Re / r)^2, above the pole weaker by twice that.
    double a[3];
    double on_axis[3] = {0, 0, 26.6e6}, in_plane[3] = {26.6e6, 0, 0};
    double kep = kMu / (26.6e6 * 26.6e6), q = 1.5 * 1.08263e-3 * std::pow(6378137.0 / 26.6e6, 2);
    j2_accel(in_plane, a);
    EXPECT_NEAR(-a[0] / kep - 1, q, 1e-8);
    j2_accel(on_axis, a);
    EXPECT_NEAR(-a[2] / kep - 1, -2 * q, 1e-8);
}

TEST(SkyTruthOrbit, NoJumpAtTheBoundaryAndEachSetFitsTheTruthWithinMetres) {
    Options o = across_boundary();
    Sky sky(o);
    int boundary_svs = 0;
    double fit_worst = 0;
    for (const Kepler& first : sky.ephemerides()) {
        const std::vector<Kepler>& sets = sky.sets(first.sv);
        ASSERT_EQ(sets.size(), 2u) << "SV " << first.sv;
        EXPECT_EQ(sky.run_of_toe(sets[0]), -6600.0);
        EXPECT_EQ(sky.run_of_toe(sets[1]), 600.0);
        EXPECT_NE(sets[0].iode, sets[1].iode);
        EXPECT_EQ(sky.eph_at(first.sv, 599.9), &sets[0]);
        EXPECT_EQ(sky.eph_at(first.sv, 600.0), &sets[1]);
        // The truth moves on smoothly through the boundary: a millisecond either side of it
        // differs by the velocity, and the velocity by the acceleration.
        SatState a = sky.sat_truth(first.sv, 599.999), b = sky.sat_truth(first.sv, 600.001);
        double step = 0, dv = 0;
        for (int i = 0; i < 3; i++) {
            step = std::fmax(step, std::fabs(b.pos[i] - a.pos[i] - 0.002 * 0.5 * (a.vel[i] + b.vel[i])));
            dv = std::fmax(dv, std::fabs(b.vel[i] - a.vel[i]));
        }
        EXPECT_LT(step, 1e-6);
        EXPECT_LT(dv, 0.002 * 1.0);  // well under 1 m/s^2 of any orbit
        EXPECT_NEAR(b.clk - a.clk, 0.002 * a.clk_rate, 1e-15);
        // Each broadcast set, read by RTKLIB's broadcast algorithm, against the truth over its
        // whole four-hour fit interval.
        for (size_t j = 0; j < sets.size(); j++) {
            rtk_eph_t e = to_rtk(sets[j]);
            double worst = 0, worst_clk = 0;
            for (double dt = -7200; dt <= 7200; dt += 450) {
                double t = sky.run_of_toe(sets[j]) + dt;
                SatState s = sky.sat_truth(first.sv, t);
                double rs[6], dts[2], var;
                eph2pos(gpst2time(sets[j].week, sets[j].toe + dt), &e, rs, dts, &var);
                worst = std::fmax(worst, dist(rs, s.pos));
                worst_clk = std::fmax(worst_clk, std::fabs((dts[0] - sets[j].tgd - s.clk) * kC));
            }
            EXPECT_LT(worst, 3.0) << "SV " << first.sv << " set " << j;
            EXPECT_LT(worst_clk, 0.5) << "SV " << first.sv << " set " << j;
            EXPECT_LT(sky.fit_max_m(first.sv, j), 3.0);
            EXPECT_GT(sky.fit_max_m(first.sv, j), 0.0) << "the oblateness leaves a fit error";
            EXPECT_NEAR(sky.fit_max_m(first.sv, j), worst, 1.0);
            fit_worst = std::fmax(fit_worst, worst);
        }
        // Both sets describe the same orbit at the boundary, within their fit errors.
        SatState s0 = sat_state_at(sets[0], 7200.0), s1 = sat_state_at(sets[1], 0.0);
        EXPECT_LT(dist(s0.pos, s1.pos), 5.0);
        boundary_svs++;
    }
    EXPECT_GE(boundary_svs, 30);
    RecordProperty("worst_fit_m", std::to_string(fit_worst));
    std::printf("worst broadcast fit over the fit intervals: %.3f m\n", fit_worst);
    // The observables have no step at the boundary either: the pseudorange's change over 2 ms
    // is the Doppler's.
    for (const Kepler& k : sky.ephemerides()) {
        double local = 600.0 + sky.clk_bias(600.0);
        Obs m = sky.observe(k.sv, local - 0.001), p = sky.observe(k.sv, local + 0.001),
            c = sky.observe(k.sv, local);
        if (!c.visible) continue;
        EXPECT_NEAR(p.pseudorange - m.pseudorange, -c.doppler * kC * 0.002, 1e-4) << "SV " << k.sv;
    }
}

TEST(SkyTruthOrbit, TheBitsAndTheRinexFilesCarryEachSetFromItsBoundary) {
    Options o = across_boundary();
    Sky sky(o);
    std::string dir = tmpdir() + "/sky_orbit_" + std::to_string(getpid());
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    // The navigation-bit scenario: the second set takes over in the subframes from the boundary.
    {
        std::ofstream f(dir + "/nav.json");
        f << "{\"time\": {\"week\": 1617, \"tow\": " << o.tow0
          << "}, \"duration\": 660, \"gps\": " << sky.navbits_gps_json() << "}";
    }
    std::string err =
        run("python3 '" GPS_NAVBITS_PY "' '" + dir + "/nav.json' --truth '" + dir + "/nav.truth' 2>&1");
    std::string py =
        "import json,sys\n"
        "t=json.load(open(sys.argv[1]))\n"
        "for g in t['gps']:\n"
        "  for sf in g['subframes']:\n"
        "    if sf['id']<=3: print(g['sv'], sf['start_tow_s'], sf['set'])\n";
    {
        std::ofstream f(dir + "/read.py");
        f << py;
    }
    std::istringstream in(run("python3 '" + dir + "/read.py' '" + dir + "/nav.truth' 2>&1"));
    int sv, set, rows = 0;
    double start;
    while (in >> sv >> start >> set) {
        EXPECT_EQ(set, start >= o.tow0 + 600 ? 1 : 0) << "SV " << sv << " at " << start;
        rows++;
    }
    EXPECT_GT(rows, 30 * 60) << err;
    // RTKLIB's single point solution over the boundary from the sky's own files.
    {
        FILE* f = std::fopen((dir + "/sky.obs").c_str(), "w");
        ASSERT_NE(f, nullptr);
        // 600 s each side of the boundary; RTKLIB solves every 10th second of it.
        EXPECT_TRUE(write_rinex_obs(f, sky, 1200));
        std::fclose(f);
        f = std::fopen((dir + "/sky.nav").c_str(), "w");
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(write_rinex_nav(f, sky));
        std::fclose(f);
        std::ofstream c(dir + "/spp.conf");
        c << "out-timeform=tow\nout-timendec=3\npos1-posmode=single\npos1-ionoopt=brdc\npos1-tropopt=saas\n"
             "pos1-elmask=5\n";
    }
    std::istringstream sol(run(std::string(RNX2RTKP_BIN) + " -ti 10 -k '" + dir + "/spp.conf' -e '" + dir +
                               "/sky.obs' '" + dir + "/sky.nav' 2>/dev/null"));
    std::string line;
    int fixes = 0, after = 0;
    double worst = 0;
    while (std::getline(sol, line)) {
        if (line.empty() || line[0] == '%') continue;
        std::istringstream ls(line);
        int week;
        double tow, x[3];
        if (!(ls >> week >> tow >> x[0] >> x[1] >> x[2])) continue;
        double t = tow - o.tow0, p[3], v[3];
        sky.rx_state(t, p, v);
        worst = std::fmax(worst, dist(x, p));
        fixes++;
        if (t > 600) after++;
    }
    EXPECT_GE(fixes, 110);
    EXPECT_GE(after, 55);
    EXPECT_LT(worst, 5.0);
    run("rm -rf '" + dir + "'");
}
