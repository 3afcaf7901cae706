// The sky's physics against independent oracles: RTKLIB's library for broadcast orbits,
// clocks, look angles and delays, GeographicLib's CartConvert for geodesy, the
// navigation-bit generator for the broadcast scales.
#include "sky.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "rtk_sets.h"
#include "rtklib_oracle.h"
#include "test_util.h"

// Declared by hand with C linkage, to link against RTKLIB's C function. pos is geodetic (rad, rad,
// m), e the unit line of sight in the Earth-fixed frame, and azel receives azimuth and elevation
// in radians.
extern "C" double satazel(const double* pos, const double* e, double* azel);

using namespace gpssky;

namespace {

using skytest::run;

using skytest::tmpdir;

double norm3(const double a[3]) {
    return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
}

}  // namespace

// A value is counted in LSBs of 2^exp, rounded to the nearest whole count, and must then fit the
// field's bits. 7209 at exp 4 is 450.56 counts, so 451, which reads back as 7216. The range test
// comes after the rounding: -1 at exp 4 is -0.06 counts and passes an unsigned field as 0.
TEST(SkyQuantise, RoundsToTheScaleAndRefusesWhatDoesNotFit) {
    struct Case {
        double x;
        int exp, bits;
        bool sgn, ok;
        double want;
    } cases[] = {
        {1.0, -31, 32, true, false, 0},                   // 2^31 LSBs is one past the top
        {-1.0, -31, 32, true, true, -1.0},                // the bottom of a signed field fits
        {0.1, -5, 16, true, true, 3.1875 * 0 + 0.09375},  // 3.2 LSBs -> 3
        {7200.0 + 7.0, 4, 16, false, true, 7200.0},       // 450.44 -> 450
        {7200.0 + 9.0, 4, 16, false, true, 7216.0},
        {-16.0, 4, 16, false, false, 0},  // negative into an unsigned field
        {-1.0, 4, 16, false, true, 0},    // rounds to zero, which fits
        {0.5, -33, 32, false, false, 0},  // e = 0.5 needs 2^32
        {0.4999999, -33, 32, false, true, std::ldexp(std::nearbyint(std::ldexp(0.4999999, 33)), -33)},
    };
    for (const Case& c : cases) {
        // A value no case produces, so that a write by a refused call is seen.
        double out = -12345;
        bool ok = quantise(c.x, c.exp, c.bits, c.sgn, &out);
        EXPECT_EQ(ok, c.ok) << c.x;
        // When the verdict itself is wrong, the check above has already reported it and out has
        // nothing to be compared with.
        if (ok && c.ok) {
            EXPECT_EQ(out, c.want) << c.x;
        }
        if (!ok) {
            EXPECT_EQ(out, -12345) << "refused value still written";
        }
    }
    Kepler k;
    // An unsigned 32-bit field at 2^-33 ends just below 0.5, so 0.7 cannot fit. The call must name
    // that field and leave the whole set alone: 5153.6 is not on its own broadcast scale, so a set
    // rounded field by field before the refusal would show in sqrta.
    k.e = 0.7;
    k.sqrta = 5153.6;
    std::string bad;
    Kepler before = k;
    EXPECT_FALSE(quantise_kepler(&k, &bad));
    EXPECT_EQ(bad, "e");
    EXPECT_EQ(k.sqrta, before.sqrta);
}

// Two proofs that the sets hold broadcast values: rounding a set again changes nothing, and the
// Python navigation-bit generator reports the same numbers in its truth file. Both comparisons are
// exact, since a rounded value is a whole count times a power of two and a double holds it without
// error.
TEST(SkyEphemeris, SetsAreOnTheBroadcastScaleAsTheBitGeneratorRoundsThem) {
    Options o;
    o.svs = {3, 7, 12, 19, 28};
    Sky sky(o);
    ASSERT_EQ(sky.ephemerides().size(), 5u);
    for (const Kepler& k : sky.ephemerides()) {
        Kepler q = k;
        std::string bad;
        ASSERT_TRUE(quantise_kepler(&q, &bad)) << bad;
        for (double Kepler::*f :
             {&Kepler::toc,    &Kepler::af2,      &Kepler::af1,    &Kepler::af0, &Kepler::tgd, &Kepler::crs,
              &Kepler::deltan, &Kepler::m0,       &Kepler::cuc,    &Kepler::e,   &Kepler::cus, &Kepler::sqrta,
              &Kepler::toe,    &Kepler::cic,      &Kepler::omega0, &Kepler::cis, &Kepler::i0,  &Kepler::crc,
              &Kepler::omega,  &Kepler::omegadot, &Kepler::idot})
            EXPECT_EQ(q.*f, k.*f) << "set of SV " << k.sv << " not on its scale";
        EXPECT_EQ(k.week, 1617);
    }
    // The generator rounds every value to its broadcast scale; values already there come back
    // unchanged, so its truth equals ours.
    std::string dir = tmpdir();
    // The process id keeps concurrent runs apart; the truth and script files take this name as
    // their stem.
    std::string scen = dir + "/sky_navbits_" + std::to_string(getpid()) + ".json";
    std::string truth = scen + ".truth";
    {
        std::ofstream f(scen);
        f << "{\"time\": {\"week\": 1617, \"tow\": " << o.tow0
          << "}, \"duration\": 6, \"gps\": " << sky.navbits_gps_json() << "}";
    }
    std::string cmd = "python3 '" GPS_NAVBITS_PY "' '" + scen + "' --truth '" + truth + "' 2>&1";
    // The command sends stderr to stdout, so err carries the generator's own complaint into the
    // failure messages below.
    std::string err = run(cmd);
    std::ifstream tf(truth);
    ASSERT_TRUE(tf.good()) << err;
    // Prints one line per SV, "sv name=value ...", in SV order, whether the truth file holds its
    // sets as an object keyed by SV or as a list. %r writes a float with enough digits for strtod
    // to get the identical double back, which the exact comparison below relies on.
    std::string script =
        "import json,sys\n"
        "t=json.load(open(sys.argv[1]))\n"
        "g=t['gps']\n"
        "items=g.items() if isinstance(g,dict) else [(str(x.get('sv')),x) for x in g]\n"
        "for sv,v in sorted(items, key=lambda a:int(a[0])):\n"
        "  e=v['ephemeris']\n"
        "  print(sv, ' '.join('%s=%r'%(k,e[k]) for k in "
        "('sqrta','e','m0','omega0','i0','omega','deltan','omegadot','idot','crc','crs','cuc',"
        "'cus','cic','cis','af0','af1','af2','tgd','toe','toc')))\n";
    std::string py = scen + ".py";
    {
        std::ofstream f(py);
        f << script;
    }
    std::string out = run("python3 '" + py + "' '" + truth + "' 2>&1");
    std::istringstream in(out);
    int rows = 0;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        int sv;
        ls >> sv;
        const Kepler* k = sky.eph(sv);
        ASSERT_NE(k, nullptr) << line;
        std::string kv;
        while (ls >> kv) {
            size_t eq = kv.find('=');
            std::string name = kv.substr(0, eq);
            double v = std::strtod(kv.c_str() + eq + 1, nullptr);
            // toc is the fallback of this chain, so a name added to the script's list needs its
            // own branch here, or it is compared with toc.
            double mine = name == "sqrta"      ? k->sqrta
                          : name == "e"        ? k->e
                          : name == "m0"       ? k->m0
                          : name == "omega0"   ? k->omega0
                          : name == "i0"       ? k->i0
                          : name == "omega"    ? k->omega
                          : name == "deltan"   ? k->deltan
                          : name == "omegadot" ? k->omegadot
                          : name == "idot"     ? k->idot
                          : name == "crc"      ? k->crc
                          : name == "crs"      ? k->crs
                          : name == "cuc"      ? k->cuc
                          : name == "cus"      ? k->cus
                          : name == "cic"      ? k->cic
                          : name == "cis"      ? k->cis
                          : name == "af0"      ? k->af0
                          : name == "af1"      ? k->af1
                          : name == "af2"      ? k->af2
                          : name == "tgd"      ? k->tgd
                          : name == "toe"      ? k->toe
                                               : k->toc;
            EXPECT_EQ(v, mine) << "SV " << sv << " " << name;
        }
        rows++;
    }
    // The loop above passes trivially on empty output; the count proves that all five satellites
    // were compared.
    EXPECT_EQ(rows, 5) << out << err;
    // Reached only when no ASSERT ended the test early, so a failed run can leave its files behind
    // for a look.
    std::remove(scen.c_str());
    std::remove(truth.c_str());
    std::remove(py.c_str());
}

// Each set is evaluated at its reference time toe and up to two hours either side, against
// RTKLIB's eph2pos fed the same elements through to_rtk. The velocity and the clock rate have no
// such counterpart here and are checked against differences of the model's own positions and
// clocks.
TEST(SkyOrbit, PositionAndClockAgreeWithRtklib) {
    Sky sky(Options{});
    ASSERT_GE(sky.ephemerides().size(), 30u);
    for (const Kepler& k : sky.ephemerides()) {
        rtk_eph_t e = to_rtk(k);
        for (double dt : {-7200.0, -10.0, 0.0, 1234.5, 7200.0}) {
            double tow = k.toe + dt;
            SatState s = sat_state(k, k.week, tow);
            double rs[6], dts[2], var;
            eph2pos(gpst2time(k.week, tow), &e, rs, dts, &var);
            for (int i = 0; i < 3; i++) EXPECT_NEAR(s.pos[i], rs[i], 1e-3) << "SV " << k.sv << " dt " << dt;
            // RTKLIB leaves the group delay to its caller.
            EXPECT_NEAR(s.clk + k.tgd, dts[0], 1e-12) << "SV " << k.sv;
            // Velocity against the orbit's own change over a second.
            SatState a = sat_state(k, k.week, tow - 0.5), b = sat_state(k, k.week, tow + 0.5);
            for (int i = 0; i < 3; i++) EXPECT_NEAR(s.vel[i], b.pos[i] - a.pos[i], 2e-3);
            EXPECT_NEAR(s.clk_rate, b.clk - a.clk, 1e-15);
            double r = norm3(s.pos);
            // A GPS orbit has a semi-major axis of about 26,560 km; an eccentricity of 0.02 moves
            // the radius some 530 km either way, well inside these bounds.
            EXPECT_GT(r, 2.5e7);
            EXPECT_LT(r, 2.8e7);
        }
    }
}

// The points take in both hemispheres, east and west longitudes, the equator and a high latitude.
// The way back is checked from our own xyz, so it tests the inverse: 1e-11 rad is about 0.06 mm on
// the ground, in step with the 0.1 mm allowed for height.
TEST(SkyGeodesy, AgreesWithCartConvert) {
    struct P {
        double lat, lon, h;
    } pts[] = {{37.4, 11.53, 250.0},
               {-33.9, 151.2, 40.0},
               {0.0, 0.0, 0.0},
               {71.0, -156.8, 5.0},
               {51.477, -0.0015, 1200.0}};
    for (const P& p : pts) {
        double lla[3] = {p.lat * kPi / 180.0, p.lon * kPi / 180.0, p.h}, xyz[3];
        lla_to_ecef(lla, xyz);
        char cmd[256];
        // Ten decimals of a degree are about 0.01 mm on the ground, so the text form costs nothing
        // against the 0.1 mm tolerance.
        std::snprintf(cmd, sizeof cmd, "echo '%.10f %.10f %.4f' | CartConvert -p 9", p.lat, p.lon, p.h);
        std::istringstream in(run(cmd));
        double x, y, z;
        // run returns just the command's stdout; without the tool that is empty, the extraction
        // fails and the test stops here with the hint.
        ASSERT_TRUE(static_cast<bool>(in >> x >> y >> z)) << "CartConvert (geographiclib-tools) missing";
        EXPECT_NEAR(xyz[0], x, 1e-4);
        EXPECT_NEAR(xyz[1], y, 1e-4);
        EXPECT_NEAR(xyz[2], z, 1e-4);
        double back[3];
        ecef_to_lla(xyz, back);
        EXPECT_NEAR(back[0], lla[0], 1e-11);
        EXPECT_NEAR(back[1], lla[1], 1e-11);
        EXPECT_NEAR(back[2], lla[2], 1e-4);
    }
}

TEST(SkyAtmosphere, LookAnglesAndDelaysAgreeWithRtklib) {
    Options o;
    Sky sky(o);
    double rx[3];
    lla_to_ecef(o.path[0].lla, rx);
    int seen = 0;
    for (const Kepler& k : sky.ephemerides()) {
        // The offsets spread over almost 14 hours, so that each satellite is met at different
        // azimuths and elevations.
        for (double dt : {0.0, 3000.0, 20000.0, 50000.0}) {
            SatState s = sat_state(k, o.week, o.tow0 + dt);
            double az, el;
            az_el(rx, s.pos, &az, &el);
            double d[3] = {s.pos[0] - rx[0], s.pos[1] - rx[1], s.pos[2] - rx[2]}, r = norm3(d);
            // satazel wants a unit vector and the geodetic position, where az_el takes both ends
            // as Earth-fixed coordinates; hence the division by r.
            double u[3] = {d[0] / r, d[1] / r, d[2] / r}, azel[2];
            satazel(o.path[0].lla, u, azel);
            // Azimuths are compared in 0 to 2 pi: a negative one such as -0.1 gets a full turn and
            // becomes 6.183.
            EXPECT_NEAR(az, azel[0] < 0 ? azel[0] + 2 * kPi : azel[0], 1e-9);
            EXPECT_NEAR(el, azel[1], 1e-9);
            // Look angles are compared below the horizon too, the delays only from about 2.9
            // degrees (0.05 rad) up.
            if (el <= 0.05) continue;
            seen++;
            double tow = o.tow0 + dt;
            gtime_t t = gpst2time(o.week, tow);
            // RTKLIB takes the Klobuchar coefficients as one array, the four alphas before the
            // four betas.
            double ion[8] = {o.alpha[0], o.alpha[1], o.alpha[2], o.alpha[3],
                             o.beta[0],  o.beta[1],  o.beta[2],  o.beta[3]};
            EXPECT_NEAR(klobuchar(o.alpha, o.beta, tow, o.path[0].lla, az, el),
                        ionmodel(t, ion, o.path[0].lla, azel), 1e-6);
            // 0.7 is the relative humidity RTKLIB's model asks for; our function takes no such
            // argument, so its own value has to agree with this one.
            EXPECT_NEAR(troposphere(o.path[0].lla, el), tropmodel(t, o.path[0].lla, azel, 0.7), 1e-6);
        }
    }
    // Guards against a run in which the elevation limit skipped nearly all the delay comparisons.
    EXPECT_GT(seen, 20);
}

// The satellite is taken at emission, t - flight, and the receiver at reception, t. The Earth
// turns in between, so the range in the frame of reception differs from the plain distance between
// those two Earth-fixed positions; the test needs both forms to tell whether the turn was applied.
TEST(SkyObservables, LightTimeWithEarthRotation) {
    Options o;
    Sky sky(o);
    int vis = 0;
    double rotation = 0;
    for (const Kepler& k : sky.ephemerides()) {
        Obs ob = sky.observe(k.sv, 12.345);
        if (!ob.visible) continue;
        vis++;
        // observe takes the receiver's own clock reading, while rx_state and clk_bias take true
        // time, so the reading is converted first.
        double t = sky.true_time_of_local(12.345);
        double rx[3], v[3];
        sky.rx_state(t, rx, v);
        SatState s = sky.sat_truth(k.sv, t - ob.flight);
        // Flight time = (range + delays) / c, the range taken in the frame of reception.
        EXPECT_NEAR(ob.range + ob.iono + ob.tropo, kC * ob.flight, 1e-5);
        // The Sagnac form of the Earth-rotation term, an independent first-order check.
        double d[3] = {s.pos[0] - rx[0], s.pos[1] - rx[1], s.pos[2] - rx[2]};
        // The term can reach about 40 m: kOmegaE / kC is 2.43e-13 per metre, times 2.6e7 m for the
        // satellite and 6.4e6 m for the receiver. Being first order, it is held to 5 mm.
        double sagnac = norm3(d) + kOmegaE / kC * (s.pos[0] * rx[1] - s.pos[1] * rx[0]);
        EXPECT_NEAR(ob.range, sagnac, 5e-3);
        // The correction has opposite signs for satellites east and west of the receiver, so
        // magnitudes are summed; signed values could cancel to a small mean.
        rotation += std::fabs(ob.range - norm3(d));
        // Pseudorange as the sum of its parts.
        EXPECT_NEAR(ob.pseudorange, ob.range + ob.iono + ob.tropo + kC * sky.clk_bias(t) - kC * s.clk, 1e-4);
        EXPECT_GT(ob.iono, 0.5);
        // The troposphere delays a signal by about 2.3 m even from the zenith near sea level, and
        // by more at lower elevations.
        EXPECT_GT(ob.tropo, 2.0);
    }
    EXPECT_GE(vis, 6);
    EXPECT_LE(vis, 16);
    EXPECT_GT(rotation / vis, 3.0) << "the Earth's rotation during the flight is missing";
}

// The code time is split into whole milliseconds and chips, and the navigation fields follow from
// it: 6-s subframes of 20-ms bits. A t_code of 1234.567 s is subframe 205, with 4.567 s into it,
// so bit 228, and millisecond 7 of that bit.
TEST(SkyObservables, CodeTimeFieldsAndCarrier) {
    Options o;
    Sky sky(o);
    for (const Kepler& k : sky.ephemerides()) {
        for (double local : {0.0, 0.0173, 5.9999, 100.25}) {
            Obs ob = sky.observe(k.sv, local);
            if (!ob.visible) continue;
            double back = ob.code_ms / 1000.0 + ob.code_chips / 1023.0 / 1000.0;
            EXPECT_NEAR(back, ob.t_code, 1e-9);
            EXPECT_GE(ob.code_chips, 0.0);
            EXPECT_LT(ob.code_chips, 1023.0);
            EXPECT_EQ(ob.subframe, static_cast<uint32_t>(std::floor(ob.t_code / 6.0)));
            EXPECT_EQ(ob.bit, static_cast<int>(std::floor(std::fmod(ob.t_code, 6.0) / 0.02)));
            EXPECT_EQ(ob.ms_in_bit, static_cast<int>(ob.code_ms % 20));
            // The pseudorange is recovered from the chip time and the code fields alone.
            double pr = kC * ((o.tow0 * 1000.0 - ob.code_ms) / 1000.0 + local - ob.code_chips / 1.023e6);
            EXPECT_NEAR(pr, ob.pseudorange, 1e-4);
            // Carrier phase advances at the Doppler: a second's change against the ratio.
            Obs later = sky.observe(k.sv, local + 1.0), mid = sky.observe(k.sv, local + 0.5);
            EXPECT_NEAR(later.carrier_cyc - ob.carrier_cyc, mid.doppler * kL1Hz, 0.05);
        }
    }
}

// The Doppler is checked twice: against the change of the pseudorange over one second of the
// receiver's clock, and against a rate built from positions and velocities. A growing range or a
// receiver clock running fast makes it more negative.
TEST(SkyObservables, DopplerIsMinusRangeRateOverC) {
    struct Case {
        const char* name;
        bool moving;
        double drift;
    } cases[] = {{"static", false, 0.0}, {"drifting clock", false, 5e-7}, {"driving", true, 2e-7}};
    for (const Case& c : cases) {
        Options o;
        o.clk_drift = c.drift;
        // Without the random walk the clock's drift is exactly the case's value.
        o.clk_rw = 0;
        if (c.moving) {
            double a[3] = {0.6528, 0.2013, 250.0}, b[3] = {0.6528 + 30.0 / 6.37e6, 0.2013, 250.0};
            o.path = {{0, {a[0], a[1], a[2]}}, {1000, {b[0], b[1], b[2]}}};  // 30 m/s north... over 1000 s
            // Sets the end of the leg: 30 km north over 1000 s on a radius of 6370 km, thus 30
            // m/s. The observation at 200 s lies within the leg.
            o.path[1].lla[0] = 0.6528 + 30000.0 / 6.37e6;
        }
        Sky sky(o);
        for (const Kepler& k : sky.ephemerides()) {
            double local = 200.0;
            Obs ob = sky.observe(k.sv, local);
            if (!ob.visible) continue;
            Obs p = sky.observe(k.sv, local + 0.5), m = sky.observe(k.sv, local - 0.5);
            // 2e-11 of c is 6 mm/s.
            EXPECT_NEAR(ob.doppler, -(p.pseudorange - m.pseudorange) / kC, 2e-11) << c.name;
            // Against geometry: line of sight times the relative velocity, the clocks' rates.
            double t = sky.true_time_of_local(local), rx[3], rv[3];
            sky.rx_state(t, rx, rv);
            SatState s = sky.sat_truth(k.sv, t - ob.flight);
            double d[3] = {s.pos[0] - rx[0], s.pos[1] - rx[1], s.pos[2] - rx[2]}, r = norm3(d);
            double rate = 0;
            for (int i = 0; i < 3; i++) rate += d[i] / r * (s.vel[i] - rv[i]);
            // The receiver's drift lengthens the pseudorange and the satellite's clock rate
            // shortens it, hence their opposite signs.
            double want = -(rate + kC * sky.clk_drift(t) - kC * s.clk_rate) / kC;
            EXPECT_NEAR(ob.doppler, want, 2e-10) << c.name << " SV " << k.sv;  // 6 cm/s: delay rates
            // With the receiver's drift taken out, what remains is the line-of-sight motion: 4e-6
            // of c is about 1200 m/s, more than a GPS satellite shows to a receiver on the ground.
            EXPECT_LT(std::fabs(ob.doppler - c.drift * -1.0), 4e-6);
        }
    }
}

TEST(SkyClock, BiasDriftStepsAndTheInverse) {
    Options o;
    o.clk_bias_s = 1e-3;
    o.clk_drift = 1e-6;
    o.clk_rw = 0;
    // Each entry is a time and a jump of the bias, which counts from that very instant: 49.999 s
    // is still without it, 50 s has it. At 100 s both have acted: 1 ms + 1 ms - 0.25 ms + 0.1 ms
    // of drift = 1.85 ms.
    o.clk_steps = {{50.0, 1e-3}, {80.0, -2.5e-4}};
    Sky sky(o);
    struct Case {
        double t, want;
    } cases[] = {{0, 1e-3},
                 {10, 1e-3 + 1e-5},
                 {49.999, 1e-3 + 49.999e-6},
                 {50, 2e-3 + 50e-6},
                 {100, 2e-3 - 2.5e-4 + 100e-6}};
    for (const Case& c : cases) EXPECT_NEAR(sky.clk_bias(c.t), c.want, 1e-15) << c.t;
    // The reading is t plus the bias at t, so the inverse must land on a t that gives the reading
    // back. The values lie before, between and after the two steps.
    for (double local : {0.5, 20.0, 70.0, 200.0}) {
        double t = sky.true_time_of_local(local);
        EXPECT_NEAR(t + sky.clk_bias(t), local, 1e-12);
    }
    // A step shows in the pseudoranges by exactly c x step.
    Options s = o;
    s.clk_steps.clear();
    Sky plain(s);
    const Kepler& k = sky.ephemerides()[0];
    double t = 60.0;
    // Both skies are asked at the same true instant, each through its own clock reading, so the
    // geometry is equal and the clocks alone differ. At 60 s only the first step has acted: 1 ms
    // is 299,792.458 m.
    Obs a = sky.observe(k.sv, t + sky.clk_bias(t)), b = plain.observe(k.sv, t + plain.clk_bias(t));
    EXPECT_NEAR(a.pseudorange - b.pseudorange, kC * 1e-3, 1e-4);
}

TEST(SkyClock, DriftStepsBendTheBiasAndShowInTheDoppler) {
    Options o;
    o.clk_bias_s = 1e-3;
    o.clk_drift = 1e-6;
    o.clk_rw = 0;
    // A drift step changes the slope and leaves the bias continuous: at 30 s the drift is already
    // 1.5e-6 while the bias has gained nothing yet. By 70 s the first step has added 5e-7 x 40 s =
    // 20 us and the second has taken 2e-6 x 10 s = 20 us away again.
    o.drift_steps = {{30.0, 5e-7}, {60.0, -2e-6}};
    Sky sky(o);
    struct Case {
        double t, bias, drift;
    } cases[] = {{10, 1e-3 + 1e-5, 1e-6},
                 {30, 1e-3 + 30e-6, 1.5e-6},
                 {40, 1e-3 + 40e-6 + 5e-6, 1.5e-6},
                 {70, 1e-3 + 70e-6 + 20e-6 - 20e-6, -0.5e-6}};
    for (const Case& c : cases) {
        EXPECT_NEAR(sky.clk_bias(c.t), c.bias, 1e-15) << c.t;
        EXPECT_NEAR(sky.clk_drift(c.t), c.drift, 1e-18) << c.t;
    }
    for (double local : {0.5, 35.0, 90.0}) {
        double t = sky.true_time_of_local(local);
        EXPECT_NEAR(t + sky.clk_bias(t), local, 1e-12);
    }
    // The receiver's own clock running faster lowers every Doppler (in its own time) by the
    // drift's change.
    Options s = o;
    s.drift_steps.clear();
    Sky plain(s);
    const Kepler& k = sky.ephemerides()[0];
    double t = 45.0;
    Obs a = sky.observe(k.sv, t + sky.clk_bias(t)), b = plain.observe(k.sv, t + plain.clk_bias(t));
    // The margin leaves room for the product of drift and Doppler: 5e-7 x 3e-6 = 1.5e-12.
    EXPECT_NEAR(a.doppler - b.doppler, -5e-7, 2e-12);
}

TEST(SkyClock, RandomWalkIsSeededAndSpreadsAsItShould) {
    Options o;
    o.clk_rw = 1e-9;
    o.duration_s = 100;
    Sky a(o), b(o);
    // Exact equality: two skies made from the same seed must walk identically, not merely alike.
    EXPECT_EQ(a.clk_bias(77.7), b.clk_bias(77.7));
    o.seed = 2;
    Sky c(o);
    EXPECT_NE(a.clk_bias(77.7), c.clk_bias(77.7));
    // The drift's random part after 100 s has a spread of rw x sqrt(100).
    double ss = 0;
    const int n = 300;
    for (int i = 0; i < n; i++) {
        o.seed = 1000 + i;
        Sky s(o);
        // Taking off the programmed drift leaves the walk's part, whose mean is zero by design, so
        // the root mean square below is its spread.
        double d = s.clk_drift(100) - o.clk_drift;
        ss += d * d;
    }
    double sd = std::sqrt(ss / n);
    // 300 seeds fix a spread to about 1 / sqrt(600), or 4 %, so the 20 % allowed is some five
    // times the expected scatter.
    EXPECT_NEAR(sd, 1e-8, 0.2e-8);
}

// Elevation costs 10 dB x (1 - sin el): nothing at the zenith, 5 dB at 30 degrees, 10 dB at the
// horizon. A levels entry adds its decibels between its two times.
TEST(SkyLevel, ElevationRampsBlockageAndFading) {
    Options o;
    o.level_zenith_dbm = -125;
    o.level_horizon_loss_db = 10;
    // SV 5 ramps from 0 to -20 dB over 100 to 200 s, so -10 dB at 150 s. SV 0 stands for all
    // satellites, which is why SV 6 is blocked at 305 s. Once an entry has ended its effect is
    // gone, as at 311 s.
    o.levels = {{5, 100, 200, 0.0, -20.0}, {0, 300, 310, -99.0, -99.0}};
    Sky sky(o);
    struct Case {
        int sv;
        double t, el, want;
    } cases[] = {
        {5, 50, kPi / 2, -125},         {5, 50, 0, -135},        {5, 50, kPi / 6, -130},
        {5, 150, kPi / 2, -135},        {5, 200, kPi / 2, -145}, {6, 150, kPi / 2, -125},
        {6, 305, kPi / 2, -125 - 99.0}, {5, 311, kPi / 2, -125},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(sky.level_dbm(c.sv, c.t, c.el), c.want, 1e-9) << c.sv << " " << c.t;
    o.levels.clear();
    o.fade_sigma_db = 2.0;
    Sky f(o), g(o);
    double sum = 0, ss = 0;
    const int n = 20000;
    for (int i = 0; i < n; i++) {
        double t = i * 0.5;
        double d = f.level_dbm(9, t, kPi / 2) + 125.0;
        // The fading depends on the options and the time asked for, so a second sky with the same
        // seed gives the same value bit for bit.
        EXPECT_EQ(d, g.level_dbm(9, t, kPi / 2) + 125.0);
        sum += d;
        ss += d * d;
    }
    double mean = sum / n, sd = std::sqrt(ss / n - mean * mean);
    // Neighbouring samples, half a second apart, are correlated and count for far fewer than 20000
    // independent draws, hence the wide margins.
    EXPECT_NEAR(mean, 0.0, 0.6);
    EXPECT_NEAR(sd, 2.0, 0.6);
    // Smooth: a tenth of the correlation time changes little.
    EXPECT_LT(std::fabs(f.level_dbm(9, 100.0, kPi / 2) - f.level_dbm(9, 101.0, kPi / 2)), 2.0);
}

TEST(SkyReceiver, WaypointsInterpolateAndHold) {
    Options o;
    // The height rises from 100 to 200 m in 100 s, so at 50 s it is 150 m and the speed 1 m/s
    // straight up.
    o.path = {{0, {0.6, 0.2, 100}}, {100, {0.6, 0.2, 200}}, {200, {0.6, 0.2, 200}}};
    Sky sky(o);
    double p[3], v[3], lla[3];
    sky.rx_state(50, p, v);
    ecef_to_lla(p, lla);
    EXPECT_NEAR(lla[2], 150, 1e-6);
    EXPECT_NEAR(norm3(v), 1.0, 1e-9);
    // Past the last waypoint the receiver stays there, and its velocity is exactly zero rather
    // than that of the last leg.
    sky.rx_state(500, p, v);
    ecef_to_lla(p, lla);
    EXPECT_NEAR(lla[2], 200, 1e-6);
    EXPECT_EQ(norm3(v), 0.0);
}

// The simulator prepares its sky before it answers a host: made ahead or when first asked
// for, the orbits and their sets are the same, in any order of asking.
TEST(SkyTruth, PreparedSkyObservesAsOneMadeOnDemand) {
    Options o;
    o.seed = 5;
    // Brings the GLONASS slots into the comparison beside the GPS satellites.
    o.glonass = true;
    const Sky lazy(o), ready(o);
    ready.prepare();
    // An empty slot list would let the slot loop below pass without comparing anything.
    ASSERT_FALSE(ready.glo_slots().empty());
    for (double t : {0.0, 31.5, 600.0}) {
        // The on-demand sky is asked for its satellites highest id first.
        for (int sv = 32; sv >= 1; --sv) {
            // Both skies must agree on which satellites exist before either is observed; those
            // absent from both are skipped.
            ASSERT_EQ(lazy.eph(sv) != nullptr, ready.eph(sv) != nullptr) << "SV " << sv;
            if (!lazy.eph(sv)) continue;
            const Obs a = lazy.observe(sv, t), b = ready.observe(sv, t);
            // Compared exactly: any dependence on the order in which orbits are made, such as a
            // shared random sequence, would show here.
            EXPECT_EQ(a.pseudorange, b.pseudorange) << "SV " << sv << " at " << t;
            EXPECT_EQ(a.doppler, b.doppler) << "SV " << sv << " at " << t;
            EXPECT_EQ(a.carrier_cyc, b.carrier_cyc) << "SV " << sv << " at " << t;
            EXPECT_EQ(a.el, b.el) << "SV " << sv << " at " << t;
        }
        for (auto it = lazy.glo_slots().rbegin(); it != lazy.glo_slots().rend(); ++it) {
            const Obs a = lazy.observe_slot(it->first, t), b = ready.observe_slot(it->first, t);
            EXPECT_EQ(a.pseudorange, b.pseudorange) << "slot " << it->first << " at " << t;
            EXPECT_EQ(a.doppler, b.doppler) << "slot " << it->first << " at " << t;
        }
    }
    for (int sv = 1; sv <= 32; ++sv) {
        // Equal sizes are asserted first, since the loop below indexes both lists with the same j.
        ASSERT_EQ(lazy.sets(sv).size(), ready.sets(sv).size()) << "SV " << sv;
        for (size_t j = 0; j < lazy.sets(sv).size(); ++j) {
            // m0 stands for the orbit part of a set and af0 for the clock part.
            EXPECT_EQ(lazy.sets(sv)[j].m0, ready.sets(sv)[j].m0) << "SV " << sv << " set " << j;
            EXPECT_EQ(lazy.sets(sv)[j].af0, ready.sets(sv)[j].af0) << "SV " << sv << " set " << j;
        }
    }
}

TEST(SkyTruth, OneReceiverLineAndALinePerVisibleSatellite) {
    Options o;
    Sky sky(o);
    std::string path = tmpdir() + "/sky_truth_" + std::to_string(getpid()) + ".txt";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The argument is true time in seconds: three calls for 0, 1 and 2 s, so three receiver lines.
    for (int t = 0; t < 3; t++) sky.write_truth(f, t);
    std::fclose(f);
    std::ifstream in(path);
    std::string line;
    int rx = 0, sv = 0;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        ls >> kind;
        std::vector<double> v;
        double x;
        while (ls >> x) v.push_back(x);
        if (kind == "rx") {
            // The count of numbers on a line is part of the log's format; a field added or dropped
            // in write_truth fails here before the indexed checks can read the wrong column.
            EXPECT_EQ(v.size(), 14u);
            rx++;
        } else {
            ASSERT_EQ(kind, "sv");
            ASSERT_EQ(v.size(), 15u);
            double t = v[0];
            // The line's time is true time and observe wants the receiver's reading, so the clock
            // bias is added before asking again.
            Obs ob = sky.observe(static_cast<int>(v[1]), t + sky.clk_bias(t));
            EXPECT_NEAR(v[5], ob.pseudorange, 1e-3);
            // The log holds the Doppler in parts per billion, observe the plain ratio.
            EXPECT_NEAR(v[6], ob.doppler * 1e9, 1e-3);
            EXPECT_GE(v[3], o.mask_deg);
            sv++;
        }
    }
    EXPECT_EQ(rx, 3);
    // Six satellites in view at each of the three epochs.
    EXPECT_GE(sv, 18);
    std::remove(path.c_str());
}
