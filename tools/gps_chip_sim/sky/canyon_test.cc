// The ways a signal reaches the receiver: walls of an urban canyon that block or reflect,
// single satellites received off a reflector, and a second ray summed in the correlator,
// with the code and carrier errors a tracking loop makes of it in the RINEX file.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "corr.h"
#include "rinex.h"
#include "sky.h"
#include "sky_opts.h"

using namespace gpssky;

namespace {

// Tests compare a sky built from option words with a plain one built without the effect, so the
// differences in range, level and carrier come from the effect alone. Option words go through
// with() into Options, Options into Sky, and Sky is read through observe() or as text that
// memfile() captures from the truth log and RINEX writers. Expected values are worked out here
// from geometry or correlation arithmetic. The multipath tests also call the correlator and the
// loop-error function directly before looking for the same errors in the file.
constexpr double kDeg = kPi / 180.0;
constexpr double kChipM = kC / kChipRate;

Options with(std::initializer_list<const char*> words) {
    Options o;
    o.clk_rw = 0;
    std::string err;
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void.
    for (const char* w : words) EXPECT_TRUE(apply_option(w, &o, &err)) << w << ": " << err;
    return o;
}

std::string memfile(const std::function<void(FILE*)>& write) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    write(f);
    // The stream must be closed first: buf and len are only settled by a flush or close. The
    // buffer then belongs to the caller, hence the free after the copy.
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

}  // namespace

TEST(SkyCanyon, WallsBlockOrReflectWhatIsBelowThemAlongTheAzimuth) {
    struct Case {
        const char* name;
        const char* canyon;
        bool reflect;
        double street_deg;  // < 0: along the heading
    } cases[] = {
        {"blocked, north-south street", "canyon=0,10,30", false, 0},
        {"reflected 6 dB, street at 60", "canyon=60,8,25,6", true, 60},
        {"along the heading of a drive east", "canyon=-1,10,30,3", true, -1},
    };
    for (const Case& c : cases) {
        Options plain = with({"route=37.4,11.5,250,10", "route=37.4,11.6,250,10"});
        // Copied from plain so that both skies share the route and differ only by the canyon word.
        Options o = plain;
        std::string err;
        ASSERT_TRUE(apply_option(c.canyon, &o, &err)) << err;
        Sky open(plain), canyon(o);
        int blocked = 0, reflected = 0, direct = 0;
        for (const Kepler& k : open.ephemerides()) {
            double local = 30.0;
            Obs a = open.observe(k.sv, local), b = canyon.observe(k.sv, local);
            if (!a.visible) continue;
            double street = c.street_deg >= 0 ? c.street_deg * kDeg : kPi / 2;  // the drive heads east
            // Width and height repeat the numbers in the canyon words, picked by the street angle.
            // A new case with other walls must be added here and to the loss expected below.
            double w = c.street_deg == 60 ? 8 : 10, h = c.street_deg == 60 ? 25 : 30;
            double s = std::fabs(std::sin(a.az - street));
            // The wall's top rises highest across the street and sinks to the horizon along it.
            // With w = 10 and h = 30, s = 1 gives atan(3), about 71.6 degrees, while s = 0 gives 0
            // and hides nothing.
            bool below = a.el < std::atan(h * s / w);
            EXPECT_EQ(b.los, !below) << c.name << " SV " << k.sv;
            if (!below) {
                EXPECT_EQ(b.pseudorange, a.pseudorange) << c.name;
                EXPECT_EQ(b.level_dbm, a.level_dbm) << c.name;
                direct++;
            } else if (!c.reflect) {
                EXPECT_TRUE(b.blocked) << c.name;
                EXPECT_LT(b.cn0, 0) << c.name << ": no signal";
                blocked++;
            } else {
                // Detour by way of the far wall: with w = 10, s = 1 and an elevation of 30 degrees
                // it is 20 * 0.866 = 17.3 m.
                double extra = 2 * w * std::cos(a.el) * s;
                EXPECT_NEAR(b.pseudorange - a.pseudorange, extra, 1e-3) << c.name << " SV " << k.sv;
                EXPECT_NEAR(b.extra_m, extra, 1e-3);
                EXPECT_NEAR(a.level_dbm - b.level_dbm, c.street_deg == 60 ? 6 : 3, 1e-9);
                // The carrier and the Doppler follow the longer path.
                EXPECT_NEAR((b.carrier_cyc - a.carrier_cyc) * kC / kL1Hz, -extra, 1e-3);
                reflected++;
            }
        }
        EXPECT_GE(direct, 1) << c.name;
        // Without these two counts a sky with nothing on one side of the wall line would pass
        // unnoticed.
        EXPECT_GT(blocked + reflected, 1) << c.name;
        // The truth log says which.
        std::string log = memfile([&](FILE* f) { canyon.write_truth(f, 30.0 - canyon.clk_bias(30.0)); });
        int rays = 0;
        std::istringstream in(log);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("ray ", 0) == 0) {
                EXPECT_NE(line.find(c.reflect ? " nlos " : " blocked "), std::string::npos) << line;
                rays++;
            }
        // Equal counts also show that satellites in direct view get no ray line.
        EXPECT_EQ(rays, blocked + reflected) << c.name << "\n" << log;
    }
}

TEST(SkyCanyon, OneSatelliteOffAReflectorAndBadWords) {
    Options o = with({"nlos=5,10,20,35.5,8"});
    Options p = with({});
    Sky sky(o), open(p);
    for (double t : {5.0, 15.0, 25.0}) {
        Obs a = open.observe(5, t), b = sky.observe(5, t);
        // The times sampled stay clear of 10 and 20, so the test does not fix whether the ends
        // belong to the window.
        bool in = t > 10 && t < 20;
        EXPECT_NEAR(b.pseudorange - a.pseudorange, in ? 35.5 : 0, 1e-6) << t;
        EXPECT_NEAR(a.level_dbm - b.level_dbm, in ? 8 : 0, 1e-9);
        EXPECT_EQ(b.los, !in);
        Obs other = sky.observe(6, t);
        EXPECT_TRUE(other.los);
    }
    for (const char* bad :
         {"nlos=0,1,2,3,4", "nlos=5,2,1,3,4", "nlos=5,1,2,-3,4", "canyon=0,0,30", "canyon=400,10,30",
          "canyon=0,10,30,3,20,10", "canyon=0,10", "multipath=1,0,10,700,6,0.1",
          "multipath=1,0,10,100,-1,0.1", "multipath=33,0,10,100,6,0"}) {
        Options q;
        std::string err;
        EXPECT_FALSE(apply_option(bad, &q, &err)) << bad;
        // A refused word must leave nothing behind, not even a half-filled entry.
        EXPECT_TRUE(q.canyons.empty() && q.nlos.empty() && q.multipath.empty()) << bad;
    }
}

TEST(SkyMultipath, TheSecondRayIsSummedInTheCorrelator) {
    CorrIn in;
    in.cn0_dbhz = 45;
    double one = std::abs(Correlator::signal(in, 0));
    in.mp_amp = 0.5;
    in.mp_delay_chips = 0.3;
    for (double ph : {0.0, 0.25, 0.5}) {
        in.mp_phase_cyc = ph;
        // At zero offset the second ray is 0.3 chips off its peak, so the correlation triangle
        // leaves 0.7 of it. In phase the sum is 1 + 0.35 = 1.35, half a cycle behind it is 0.65.
        std::complex<double> want = one * (1.0 + 0.5 * 0.7 * std::polar(1.0, -2 * kPi * ph));
        std::complex<double> got = Correlator::signal(in, 0);
        EXPECT_NEAR(std::abs(got), std::abs(want), 1e-9 * one) << ph;
        // Late of the first ray the second still adds: at +0.3 chips it peaks.
        std::complex<double> late = Correlator::signal(in, -0.3);
        EXPECT_NEAR(std::abs(late), std::abs(one * (0.7 + 0.5 * std::polar(1.0, -2 * kPi * ph))), 1e-9 * one);
    }
    // Beyond a chip and a half the second ray no longer reaches the first's cells.
    in.mp_delay_chips = 1.6;
    in.mp_phase_cyc = 0;
    EXPECT_NEAR(std::abs(Correlator::signal(in, 0)), one, 1e-9 * one);
}

TEST(SkyMultipath, LoopErrorsFollowTheEarlyLateCurveAndReachTheRinex) {
    // With a 1-chip early-late spacing and a delay under half a chip the loop settles at
    // a d / (1 + a) chips for a ray in phase and -a d / (1 - a) against it.
    struct Case {
        // Near its peak each ray's early minus late is linear, so the balance is x + a(x - d) = 0.
        // For a = 0.5, d = 0.2 that gives x = 0.0667 chips, and with a negated -0.2.
        double amp, delay_chips, phase, want_chips;
    } cases[] = {
        {0.5, 0.2, 0.0, 0.5 * 0.2 / 1.5},
        {0.5, 0.2, 0.5, -0.5 * 0.2 / 0.5},
        {0.3, 0.1, 0.0, 0.3 * 0.1 / 1.3},
        {0.5, 2.0, 0.0, 0.0},
        {0.0, 0.2, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        double code_m, carr_m;
        multipath_errors(c.amp, c.delay_chips * kChipM, c.phase, 1.0, &code_m, &carr_m);
        EXPECT_NEAR(code_m, c.want_chips * kChipM, 1e-6) << c.amp << " " << c.delay_chips << " " << c.phase;
        // At these phases the sum stays on the direct ray's axis, so the carrier does not turn.
        if (c.phase == 0 || c.phase == 0.5 || c.amp == 0) {
            EXPECT_NEAR(carr_m, 0, 1e-9);
        }
    }
    double code_m, carr_m;
    multipath_errors(0.5, 0.1 * kChipM, 0.25, 1.0, &code_m, &carr_m);
    EXPECT_GT(carr_m, 0.005) << "a ray a quarter cycle behind lengthens the carrier's range";
    // A ray weaker than the direct one cannot turn the sum by a quarter cycle.
    EXPECT_LT(carr_m, kC / kL1Hz / 4);
    // The observation file carries them; the truth log names them.
    Options o = with({"multipath=0,-1,100,30,6,0.1"});
    Options p = with({});
    Sky sky(o), open(p);
    auto first_epoch = [](const Sky& s) {
        std::string obs = memfile([&](FILE* f) { write_rinex_obs(f, s, 1); });
        return obs.substr(obs.find("END OF HEADER"));
    };
    std::istringstream a(first_epoch(open)), b(first_epoch(sky));
    std::string la, lb;
    int rows = 0;
    // Rows are paired by position, which relies on both files listing the same satellites in the
    // same order.
    while (std::getline(a, la) && std::getline(b, lb)) {
        if (la.size() < 3 || la[0] != 'G') continue;
        int sv = std::atoi(la.substr(1, 2).c_str());
        double pa = std::atof(la.substr(3, 14).c_str()), pb = std::atof(lb.substr(3, 14).c_str());
        Obs ob = sky.observe(sv, 0.0);
        ASSERT_GT(ob.mp_amp, 0);
        multipath_errors(ob.mp_amp, ob.mp_delay_m, ob.mp_phase_cyc, 1.0, &code_m, &carr_m);
        // Ranges are read from a field printed to the millimetre, so rounding alone can shift the
        // difference by 1 mm.
        EXPECT_NEAR(pb - pa, code_m, 2e-3) << la << "\n" << lb;
        rows++;
    }
    EXPECT_GE(rows, 5);
    std::string log = memfile([&](FILE* f) { sky.write_truth(f, 1.0); });
    EXPECT_NE(log.find("\nmp 1.000 "), std::string::npos) << log;
}
