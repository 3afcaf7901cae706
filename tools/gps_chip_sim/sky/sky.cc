/*
 * Builds a repeatable sky from a seed and answers what a receiver under it would measure at a
 * given moment. The constructor draws one Kepler set per satellite and the random walk of the
 * receiver's clock; truth() integrates an orbit when it is first asked for and fits the broadcast
 * sets to it. An observation starts from a local clock reading, which is turned into true run
 * time, solved for the light time, and given clocks and reflected paths before Doppler, carrier
 * and code phase are derived. Run time t counts seconds from tow0. Kepler sets hold angles in
 * semicircles, positions and directions use radians. Inside, a GLONASS satellite is addressed as
 * kGloKey + slot, outside by a channel number from 52 to 65.
 */
#include "sky.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "rng.h"

namespace gpssky {

namespace {

constexpr double kA84 = 6378137.0;
constexpr double kFitHalf = 7200.0;  // half of the four-hour fit interval, s
constexpr double kF84 = 1.0 / 298.257223563;
constexpr double kE2 = kF84 * (2.0 - kF84);

// One broadcast field: the member it sits in, the power of two its integer is scaled by, and the
// integer's width and sign. quantise_kepler walks these rows, so a new broadcast field needs a row
// here to be rounded and range checked.
struct Field {
    const char* name;
    double Kepler::*p;
    int scale_exp, bits;
    bool is_signed;
};

// The scales fix the units: angles are in semicircles and rates in semicircles per second. For toe
// the step is 2^4 = 16 s, so 345600 s is sent as 21600.
const Field kFields[] = {
    {"toc", &Kepler::toc, 4, 16, false},        {"af2", &Kepler::af2, -55, 8, true},
    {"af1", &Kepler::af1, -43, 16, true},       {"af0", &Kepler::af0, -31, 22, true},
    {"tgd", &Kepler::tgd, -31, 8, true},        {"crs", &Kepler::crs, -5, 16, true},
    {"deltan", &Kepler::deltan, -43, 16, true}, {"m0", &Kepler::m0, -31, 32, true},
    {"cuc", &Kepler::cuc, -29, 16, true},       {"e", &Kepler::e, -33, 32, false},
    {"cus", &Kepler::cus, -29, 16, true},       {"sqrta", &Kepler::sqrta, -19, 32, false},
    {"toe", &Kepler::toe, 4, 16, false},        {"cic", &Kepler::cic, -29, 16, true},
    {"omega0", &Kepler::omega0, -31, 32, true}, {"cis", &Kepler::cis, -29, 16, true},
    {"i0", &Kepler::i0, -31, 32, true},         {"crc", &Kepler::crc, -5, 16, true},
    {"omega", &Kepler::omega, -31, 32, true},   {"omegadot", &Kepler::omegadot, -43, 24, true},
    {"idot", &Kepler::idot, -43, 14, true},
};

// fmod keeps the sign of its input, so a time before the week's start needs one week added: -15 s
// becomes 604785 s.
double wrap_week(double tow) {
    double w = std::fmod(tow, kSecPerWeek);
    return w < 0 ? w + kSecPerWeek : w;
}

}  // namespace

// Rounds x to the nearest multiple of 2^scale_exp and checks that the integer fits the field. A
// signed 8-bit field takes -128 to 127, an unsigned one 0 to 255. On failure *out keeps its old
// value.
bool quantise(double x, int scale_exp, int bits, bool is_signed, double* out) {
    double n = std::nearbyint(std::ldexp(x, -scale_exp));
    double lo = is_signed ? -std::ldexp(1.0, bits - 1) : 0.0;
    double hi = is_signed ? std::ldexp(1.0, bits - 1) - 1 : std::ldexp(1.0, bits) - 1;
    // Written as a negated range test so that a NaN, which fails both comparisons, is refused as
    // well.
    if (!(n >= lo && n <= hi)) return false;
    *out = std::ldexp(n, scale_exp);
    return true;
}

// Rounds into a copy and stores it when the last field has fitted, so a failed call leaves *k as
// it was. bad_field may be null; otherwise it receives the name of the first field that did not
// fit.
bool quantise_kepler(Kepler* k, std::string* bad_field) {
    Kepler q = *k;
    for (const Field& f : kFields) {
        if (!quantise(k->*f.p, f.scale_exp, f.bits, f.is_signed, &(q.*f.p))) {
            if (bad_field) *bad_field = f.name;
            return false;
        }
    }
    *k = q;
    return true;
}

// Counting the week difference in seconds carries the time across a week boundary: a set with toe
// 597600 in week 1617, asked for week 1618 at 0 s, gives 604800 + 0 - 597600 = 7200 s.
SatState sat_state(const Kepler& k, int week, double tow) {
    return sat_state_at(k, (week - k.week) * kSecPerWeek + tow - k.toe);
}

// Evaluates the broadcast orbit model tk seconds from toe: Earth-fixed position and velocity, and
// the satellite clock with its rate. The velocity is the analytic derivative of the position
// terms, so a change to a position formula needs the matching change in its rate.
SatState sat_state_at(const Kepler& k, double tk) {
    SatState s{};
    double a = k.sqrta * k.sqrta;
    double n = std::sqrt(kMu / (a * a * a)) + k.deltan * kPi;
    double m = k.m0 * kPi + n * tk;
    double ea = m;
    // Solves Kepler's equation by substitution. A pass shrinks the error by about the factor e, so
    // with eccentricities near 0.01 a few passes reach the limit of a double; the count of 30
    // bounds the loop when the last bits keep flickering.
    for (int i = 0; i < 30; i++) {
        double next = m + k.e * std::sin(ea);
        if (std::fabs(next - ea) < 1e-15) {
            ea = next;
            break;
        }
        ea = next;
    }
    double sin_e = std::sin(ea), cos_e = std::cos(ea);
    double edot = n / (1.0 - k.e * cos_e);
    // atan2 drops whole revolutions that ea still holds. That does no harm, as nu feeds sines and
    // cosines from here on.
    double nu = std::atan2(std::sqrt(1.0 - k.e * k.e) * sin_e, cos_e - k.e);
    double phi = nu + k.omega * kPi;
    double s2 = std::sin(2 * phi), c2 = std::cos(2 * phi);
    double u = phi + k.cus * s2 + k.cuc * c2;
    double r = a * (1.0 - k.e * cos_e) + k.crs * s2 + k.crc * c2;
    double inc = k.i0 * kPi + k.idot * kPi * tk + k.cis * s2 + k.cic * c2;
    double nudot = edot * std::sqrt(1.0 - k.e * k.e) / (1.0 - k.e * cos_e);
    double udot = nudot * (1.0 + 2.0 * (k.cus * c2 - k.cuc * s2));
    double rdot = a * k.e * sin_e * edot + 2.0 * nudot * (k.crs * c2 - k.crc * s2);
    double idot = k.idot * kPi + 2.0 * nudot * (k.cis * c2 - k.cic * s2);
    double xp = r * std::cos(u), yp = r * std::sin(u);
    double xpd = rdot * std::cos(u) - r * udot * std::sin(u);
    double ypd = rdot * std::sin(u) + r * udot * std::cos(u);
    double omdot = k.omegadot * kPi - kOmegaE;
    // omega0 refers to the start of the week, so the Earth's turn up to toe is taken off
    // separately, while the turn since toe is already in omdot.
    double om = k.omega0 * kPi + omdot * tk - kOmegaE * k.toe;
    double co = std::cos(om), so = std::sin(om), ci = std::cos(inc), si = std::sin(inc);
    s.pos[0] = xp * co - yp * ci * so;
    s.pos[1] = xp * so + yp * ci * co;
    s.pos[2] = yp * si;
    // The omdot terms carry the rotation of the Earth-fixed frame, so this is velocity relative to
    // the ground and not inertial velocity.
    s.vel[0] = xpd * co - ypd * ci * so + yp * si * so * idot - s.pos[1] * omdot;
    s.vel[1] = xpd * so + ypd * ci * co - yp * si * co * idot + s.pos[0] * omdot;
    s.vel[2] = ypd * si + yp * ci * idot;
    // The clock polynomial counts from toc and the orbit from toe, so the time is shifted by their
    // difference before use.
    double tc0 = tk + (k.toe - k.toc), tc = tc0;
    // The clock polynomial's time is SV time; one correction step is far below a picosecond.
    for (int i = 0; i < 2; i++) {
        double dt = k.af0 + k.af1 * tc + k.af2 * tc * tc;
        tc = tc0 - dt;
    }
    // The clock offset includes the relativistic term of the eccentric orbit and has the group
    // delay tgd taken off, as a single-frequency L1 user applies it. The rate below has no tgd
    // term because tgd is constant.
    s.clk = k.af0 + k.af1 * tc + k.af2 * tc * tc + kRelF * k.e * k.sqrta * sin_e - k.tgd;
    s.clk_rate = k.af1 + 2 * k.af2 * tc + kRelF * k.e * k.sqrta * cos_e * edot;
    return s;
}

// Takes latitude and longitude in radians and height in metres above the ellipsoid. The factor 1 -
// kE2 on the last axis accounts for the Earth's flattening.
void lla_to_ecef(const double lla[3], double ecef[3]) {
    double sl = std::sin(lla[0]), cl = std::cos(lla[0]);
    double n = kA84 / std::sqrt(1.0 - kE2 * sl * sl);
    ecef[0] = (n + lla[2]) * cl * std::cos(lla[1]);
    ecef[1] = (n + lla[2]) * cl * std::sin(lla[1]);
    ecef[2] = (n * (1.0 - kE2) + lla[2]) * sl;
}

// The starting latitude is exact for a point on the ellipsoid; the passes then refine height and
// latitude together, since each depends on the other. It undoes lla_to_ecef.
void ecef_to_lla(const double ecef[3], double lla[3]) {
    double p = std::hypot(ecef[0], ecef[1]);
    double lat = std::atan2(ecef[2], p * (1.0 - kE2)), h = 0;
    for (int i = 0; i < 10; i++) {
        double sl = std::sin(lat);
        double n = kA84 / std::sqrt(1.0 - kE2 * sl * sl);
        h = p / std::cos(lat) - n;
        lat = std::atan2(ecef[2], p * (1.0 - kE2 * n / (n + h)));
    }
    lla[0] = lat;
    lla[1] = std::atan2(ecef[1], ecef[0]);
    lla[2] = h;
}

// Turns the line of sight into east, north and up at the receiver. Azimuth runs clockwise from
// north in 0 to 2 pi, elevation is negative below the horizon. Both positions must be in the same
// Earth-fixed frame, which is why callers turn the satellite by the Earth's rotation during the
// flight first.
void az_el(const double rx[3], const double sat[3], double* az, double* el) {
    double lla[3];
    ecef_to_lla(rx, lla);
    double d[3] = {sat[0] - rx[0], sat[1] - rx[1], sat[2] - rx[2]};
    double sl = std::sin(lla[0]), cl = std::cos(lla[0]), so = std::sin(lla[1]), co = std::cos(lla[1]);
    double e = -so * d[0] + co * d[1];
    double n = -sl * co * d[0] - sl * so * d[1] + cl * d[2];
    double u = cl * co * d[0] + cl * so * d[1] + sl * d[2];
    double a = std::atan2(e, n);
    *az = a < 0 ? a + 2 * kPi : a;
    *el = std::atan2(u, std::hypot(e, n));
}

// The broadcast ionosphere model, returning metres of delay at L1; geometric() and
// pseudorange_at() rescale it for other carriers. Latitude, longitude and elevation are converted
// to semicircles because the model's coefficients expect them.
double klobuchar(const double alpha[4], const double beta[4], double tow, const double lla[3], double az,
                 double el) {
    if (lla[2] < -1e3 || el <= 0) return 0.0;
    double e = el / kPi;
    double psi = 0.0137 / (e + 0.11) - 0.022;
    double phi = lla[0] / kPi + psi * std::cos(az);
    // The pierce point's latitude is held within 0.416 semicircles, about 75 degrees, which also
    // keeps the division by its cosine below well away from zero.
    if (phi > 0.416) phi = 0.416;
    if (phi < -0.416) phi = -0.416;
    double lam = lla[1] / kPi + psi * std::sin(az) / std::cos(phi * kPi);
    phi += 0.064 * std::cos((lam - 1.617) * kPi);
    // Local time at the pierce point: one semicircle of longitude is 43200 s. At 11.5 degrees
    // east, 0.0639 semicircles, it runs about 2760 s ahead of tow. The floor brings negative times
    // into the day too.
    double t = 43200.0 * lam + tow;
    t -= std::floor(t / 86400.0) * 86400.0;
    double f = 1.0 + 16.0 * std::pow(0.53 - e, 3.0);
    double amp = alpha[0] + phi * (alpha[1] + phi * (alpha[2] + phi * alpha[3]));
    double per = beta[0] + phi * (beta[1] + phi * (beta[2] + phi * beta[3]));
    if (amp < 0) amp = 0;
    if (per < 72000.0) per = 72000.0;
    double x = 2.0 * kPi * (t - 50400.0) / per;
    // By day the delay follows a cosine, expanded to fourth order, that peaks at 50400 s, or 14:00
    // local time. Outside that arch a constant 5 ns remains, about 1.5 m at the zenith.
    double d = std::fabs(x) < 1.57 ? 5e-9 + amp * (1.0 + x * x * (-0.5 + x * x / 24.0)) : 5e-9;
    return kC * f * d;
}

// Saastamoinen's model with a standard atmosphere and 70 % humidity, in metres. The dry part is
// about 2.3 m at the zenith at sea level, and 1 / cos z doubles it at 30 degrees of elevation.
// Heights outside -100 m to 10 km and satellites at or below the horizon give zero.
double troposphere(const double lla[3], double el) {
    if (lla[2] < -100.0 || lla[2] > 1e4 || el <= 0) return 0.0;
    const double humi = 0.7;
    double h = lla[2] < 0 ? 0 : lla[2];
    double pres = 1013.25 * std::pow(1.0 - 2.2557e-5 * h, 5.2568);
    double temp = 15.0 - 6.5e-3 * h + 273.16;
    double e = 6.108 * humi * std::exp((17.15 * temp - 4684.0) / (temp - 38.45));
    double z = kPi / 2.0 - el;
    double dry =
        0.0022768 * pres / (1.0 - 0.00266 * std::cos(2.0 * lla[0]) - 0.00028 * h / 1e3) / std::cos(z);
    double wet = 0.002277 * (1255.0 / temp + 0.05) * e / std::cos(z);
    return dry + wet;
}

// Settles where the receiver is, then draws the satellites, the clock walk and the fading from one
// generator in that order. Adding, removing or moving a draw changes what follows it for the same
// seed, and so does a different satellite list.
Sky::Sky(const Options& o) : o_(o) {
    // rx_state() reads the first waypoint unasked, so the path must not be empty. A route with a
    // single point replaces whatever path was given.
    if (o_.path.empty()) o_.path.push_back({0, {0.6528, 0.2013, 250.0}});
    if (o_.route.size() == 1) o_.path = {{0, {o_.route[0].lla[0], o_.route[0].lla[1], o_.route[0].lla[2]}}};
    if (o_.route.size() >= 2) {
        std::string why;
        // The options' checks have built this route once already; one they did not check
        // leaves the receiver at its first point.
        if (!route_.build(o_.route, o_.route_lat_acc, o_.route_lon_acc, &why))
            o_.path = {{0, {o_.route[0].lla[0], o_.route[0].lla[1], o_.route[0].lla[2]}}};
    }
    if (o_.svs.empty())
        for (int sv = 1; sv <= 31; sv++) o_.svs.push_back(sv);
    Rng rng(0x5eed0000ULL ^ o_.seed);
    std::vector<Kepler> refs;
    // The sets are issued on a two-hour boundary before the start, as the control segment does.
    double toe = std::floor(o_.tow0 / 7200.0) * 7200.0;
    // Numbers are dealt over six planes: satellite 8 gets plane 1 and slot 1. Planes lie 1/3
    // semicircle (60 degrees) apart and slots 0.4 semicircle (72 degrees), with a small random
    // scatter. Numbers outside 1 to 32 are skipped because idx_ has 33 places.
    for (int sv : o_.svs) {
        if (sv < 1 || sv > 32) continue;
        int plane = (sv - 1) % 6, slot = (sv - 1) / 6;
        Kepler k;
        k.sv = sv;
        k.week = o_.week;
        k.toe = toe;
        k.toc = toe;
        // Two-hour sets of a week get different issue numbers, 0 to 83: a toe of 345600 s gives
        // 48.
        k.iode = static_cast<int>(toe / 7200.0) & 0xff;
        k.iodc = k.iode;
        k.sqrta = 5153.6 + 2.0 * rng.normal();
        k.e = 0.002 + 0.012 * rng.uniform();
        k.i0 = (55.0 + 1.0 * rng.normal()) / 180.0;
        k.omega0 = std::remainder(plane / 3.0 + 0.3 + 0.005 * rng.normal(), 2.0);
        k.omega = std::remainder(2.0 * rng.uniform() - 1.0, 2.0);
        k.m0 = std::remainder(slot * 0.4 + plane * 0.13 + 0.02 * rng.normal(), 2.0);
        k.deltan = 1.5e-9 * (1.0 + 0.2 * rng.normal());
        k.omegadot = -2.6e-9 * (1.0 + 0.05 * rng.normal());
        k.idot = 1e-11 * rng.normal();
        k.cuc = 2e-6 * rng.normal();
        k.cus = 2e-6 * rng.normal();
        k.crc = 200.0 + 50.0 * rng.normal();
        k.crs = 40.0 * rng.normal();
        k.cic = 1e-7 * rng.normal();
        k.cis = 1e-7 * rng.normal();
        k.af0 = 2e-4 * (2.0 * rng.uniform() - 1.0);
        k.af1 = 5e-12 * rng.normal();
        k.tgd = 5e-9 * rng.normal();
        std::string bad;
        if (!quantise_kepler(&k, &bad)) continue;  // cannot happen with the spreads above
        refs.push_back(k);
    }
    // The drawn set gives each satellite its state at the first toe; from there the true
    // orbit is integrated over every fit interval of the run (when first asked for).
    std::fill(idx_, idx_ + 33, -1);
    // The first toe in run time is zero or up to two hours negative. With tow0 1000 s past a
    // boundary it is -1000, and a run of 10000 s then needs 1 + floor(11000 / 7200) = 2 sets.
    run_toe0_ = toe - o_.tow0;
    nsets_ = 1 + static_cast<int>(std::floor((o_.duration_s - run_toe0_) / 7200.0));
    if (nsets_ < 1) nsets_ = 1;
    for (const Kepler& ref : refs) {
        idx_[ref.sv] = static_cast<int>(ref_.size());
        ref_.push_back(ref);
    }
    // These are placeholders until truth() overwrites an entry with its first fitted set, so eph_
    // should be read through eph() or ephemerides(), which make sure that has happened.
    eph_ = ref_;
    // A plain array, because the once flag in an entry can be neither copied nor moved, which a
    // growing vector would require.
    sv_ = std::make_unique<SvTruth[]>(ref_.size());
    // One node per second, with enough beyond the end that node i + 1 exists for interpolation
    // throughout the run.
    int n = static_cast<int>(std::ceil(o_.duration_s)) + 2;
    rw_.assign(n, 0.0);
    rw_rate_.assign(n, 0.0);
    // The walk is in the drift, and the bias is its integral by the trapezoid rule over one-second
    // steps. clk_bias() and clk_drift() rely on the two arrays belonging together.
    for (int i = 1; i < n; i++) {
        rw_rate_[i] = rw_rate_[i - 1] + o_.clk_rw * rng.normal();
        rw_[i] = rw_[i - 1] + 0.5 * (rw_rate_[i - 1] + rw_rate_[i]);
    }
    // Fading as a sum of sinusoids per satellite: smooth, zero-mean, with the set spread.
    fade_phase_.resize((33 + 25) * 16);
    // A row holds 16 numbers, a frequency and a phase for each of fade_db()'s eight sinusoids. GPS
    // takes rows up to 32, GLONASS channels those from 33.
    for (double& p : fade_phase_) p = rng.uniform();
    make_glonass();
}

// Integrates one satellite's orbit and fits its sets on first use; i is an index into ref_, not a
// satellite number. The once flag lets threads share a const Sky, with latecomers waiting for the
// result. Calling eph() or sets() for the same satellite inside the lambda would enter that flag
// again and hang.
const Sky::SvTruth& Sky::truth(int i) const {
    SvTruth& st = sv_[static_cast<size_t>(i)];
    std::call_once(st.once, [&] {
        const Kepler& ref = ref_[static_cast<size_t>(i)];
        // The orbit spans the fit intervals of the first and last set plus 120 s at either end.
        // For a first toe at -1000 s and two sets that is -8320 s to 13520 s.
        double t_lo = run_toe0_ - kFitHalf - 120.0;
        double t_hi = run_toe0_ + 7200.0 * (nsets_ - 1) + kFitHalf + 120.0;
        SatState s0 = sat_state_at(ref, 0.0);
        st.orbit = TruthOrbit(run_toe0_, s0.pos, s0.vel, t_lo, t_hi);
        Kepler guess = ref;
        for (int j = 0; j < nsets_; j++) {
            double run_toe = run_toe0_ + 7200.0 * j;
            if (j > 0) {
                // The last set carried on to the next boundary starts the fit.
                const Kepler& prev = st.sets.back();
                double dt = 7200.0;
                double a = prev.sqrta * prev.sqrta;
                // Mean motion in semicircles per second, the unit m0 and deltan are kept in, so it
                // can be added to m0 without a further factor.
                double n = std::sqrt(kMu / (a * a * a)) / kPi + prev.deltan;
                guess = prev;
                guess.toe = prev.toe + dt;
                if (guess.toe >= kSecPerWeek) guess.toe -= kSecPerWeek, guess.week++;
                guess.m0 = std::remainder(prev.m0 + n * dt, 2.0);
                guess.i0 = prev.i0 + prev.idot * dt;
                // The Earth-rotation term is zero inside a week. When toe wraps, guess.toe -
                // prev.toe - dt is -604800 s, and the term makes up for the new week start that
                // omega0 then refers to.
                guess.omega0 = std::remainder(
                    prev.omega0 + prev.omegadot * dt + kOmegaE / kPi * (guess.toe - prev.toe - dt), 2.0);
            }
            guess.toc = guess.toe;
            guess.iode = static_cast<int>(guess.toe / 7200.0) & 0xff;
            guess.iodc = guess.iode;
            // Re-expands the drawn clock polynomial about the new toc. It starts from ref and not
            // from the previous set, so rounding does not pile up from set to set.
            double dc = run_toe - run_toe0_;
            guess.af0 = ref.af0 + ref.af1 * dc + ref.af2 * dc * dc;
            guess.af1 = ref.af1 + 2.0 * ref.af2 * dc;
            guess.af2 = ref.af2;
            Kepler fitted = guess;
            FitResult fr = fit_broadcast(st.orbit, run_toe, kFitHalf, &fitted);
            if (!fr.ok) {
                // Not seen with the orbits drawn here; the carried set still holds the run.
                fitted = guess;
                std::string why;
                quantise_kepler(&fitted, &why);
                // A residual of -1 marks a set that was carried on without a fit.
                fr.rms_m = fr.max_m = -1;
            }
            st.sets.push_back(fitted);
            st.rms.push_back(fr.rms_m);
            st.max.push_back(fr.max_m);
        }
        // Done inside the once call, so threads preparing different satellites write different
        // elements and a reader that went through truth() sees the finished set.
        eph_[static_cast<size_t>(i)] = st.sets.front();
    });
    return st;
}

// Forces the fit of the whole constellation before handing out the list, which makes the first
// call slow.
const std::vector<Kepler>& Sky::ephemerides() const {
    for (size_t i = 0; i < ref_.size(); i++) truth(static_cast<int>(i));
    return eph_;
}

// Does the work that is otherwise put off to first use, so that later calls do not stall on an
// orbit fit.
void Sky::prepare() const {
    ephemerides();
    for (const auto& sk : glo_list_) glo(sk.first);
}

// Gives the first set, whatever the time; eph_at() picks the one in force. Null means the
// satellite is not in this sky.
const Kepler* Sky::eph(int sv) const {
    int i = index(sv);
    if (i < 0) return nullptr;
    truth(i);
    return &eph_[static_cast<size_t>(i)];
}

const std::vector<Kepler>& Sky::sets(int sv) const {
    static const std::vector<Kepler> kNone;
    int i = index(sv);
    return i < 0 ? kNone : truth(i).sets;
}

// Sets are stored in time order, so the last one already on the air at t wins. Before that the
// first set serves, and an unknown satellite gives null.
const Kepler* Sky::eph_at(int sv, double t) const {
    const std::vector<Kepler>& s = sets(sv);
    const Kepler* best = s.empty() ? nullptr : &s.front();
    for (const Kepler& k : s)
        if (broadcast_from(k) <= t) best = &k;
    return best;
}

// j counts sets from 0. An unknown satellite, a set past the last and a set that was not fitted
// give -1 alike.
double Sky::fit_rms_m(int sv, size_t j) const {
    int i = index(sv);
    if (i < 0) return -1;
    const SvTruth& st = truth(i);
    return j < st.rms.size() ? st.rms[j] : -1;
}

double Sky::fit_max_m(int sv, size_t j) const {
    int i = index(sv);
    if (i < 0) return -1;
    const SvTruth& st = truth(i);
    return j < st.max.size() ? st.max[j] : -1;
}

// The state from the integrated orbit, which the broadcast sets merely approximate; their
// difference is the ephemeris error a receiver sees. An unknown satellite gives a zero state.
SatState Sky::sat_truth(int sv, double t) const {
    SatState s{};
    int i = index(sv);
    if (i < 0) return s;
    const SvTruth& st = truth(i);
    if (!st.orbit.covers(t)) {
        // Beyond the span drawn (`duration` and the last fit interval) the nearest set goes on.
        const Kepler& k = t < st.orbit.t_lo() ? st.sets.front() : st.sets.back();
        // A set is evaluated from its own toe in run time, so times before the span give a
        // negative offset and need no week handling.
        return sat_state_at(k, t - run_of_toe(k));
    }
    double rv, rv_rate;
    st.orbit.state(t, s.pos, s.vel, &rv, &rv_rate);
    // The clock is the drawn set's own model (polynomial and relativistic term) carried on
    // from the first toe: continuous, and the first set's reading at its toe.
    SatState c = sat_state_at(ref_[static_cast<size_t>(i)], t - run_toe0_);
    s.clk = c.clk;
    s.clk_rate = c.clk_rate;
    return s;
}

// Gives the receiver's full motion from the route if there is one, otherwise derived from the
// waypoint path's position and velocity.
void Sky::motion(double t, Motion* m) const {
    if (!route_.empty()) {
        route_.at(t, m);
        return;
    }
    rx_state(t, m->pos, m->vel);
    ecef_to_lla(m->pos, m->lla);
    double sl = std::sin(m->lla[0]), cl = std::cos(m->lla[0]), so = std::sin(m->lla[1]),
           co = std::cos(m->lla[1]);
    double e = -so * m->vel[0] + co * m->vel[1];
    double n = -sl * co * m->vel[0] - sl * so * m->vel[1] + cl * m->vel[2];
    m->vup = cl * co * m->vel[0] + cl * so * m->vel[1] + sl * m->vel[2];
    m->speed = std::hypot(e, n);
    double h = std::atan2(e, n);
    // Below 1 mm/s the direction of travel is undefined, so the heading is set to 0 and the
    // receiver counts as stopped.
    m->heading = m->speed > 1e-3 ? (h < 0 ? h + 2 * kPi : h) : 0;
    // Path legs are straight and run at constant velocity, so there is neither acceleration nor
    // turn to report.
    m->accel = m->yaw_rate = 0;
    m->stopped = m->speed <= 1e-3;
}

void Sky::rx_state(double t, double pos[3], double vel[3]) const {
    if (!route_.empty()) {
        Motion m;
        route_.at(t, &m);
        std::memcpy(pos, m.pos, sizeof m.pos);
        std::memcpy(vel, m.vel, sizeof m.vel);
        return;
    }
    const std::vector<Waypoint>& p = o_.path;
    // Looks for the last waypoint at or before t, which needs the path in time order. Where two
    // share a time the later one wins, making the receiver jump there.
    size_t i = 0;
    while (i + 1 < p.size() && p[i + 1].t <= t) i++;
    double a[3], b[3];
    lla_to_ecef(p[i].lla, a);
    // Before the first waypoint and from the last one on, the receiver stands still.
    if (i + 1 >= p.size() || t < p[i].t) {
        std::memcpy(pos, a, sizeof a);
        vel[0] = vel[1] = vel[2] = 0;
        return;
    }
    lla_to_ecef(p[i + 1].lla, b);
    double span = p[i + 1].t - p[i].t;
    // Interpolates along the straight line between Earth-fixed points: 4 s into a 10 s leg f is
    // 0.4. The chord dips under the curved surface, by about 2 m in the middle of a 10 km leg.
    double f = span > 0 ? (t - p[i].t) / span : 1.0;
    for (int j = 0; j < 3; j++) {
        pos[j] = a[j] + f * (b[j] - a[j]);
        vel[j] = span > 0 ? (b[j] - a[j]) / span : 0;
    }
}

// How far the local clock is ahead of true time at run time t: fixed offset, drift, random walk
// and the configured steps. Before the start the walk contributes nothing.
double Sky::clk_bias(double t) const {
    double b = o_.clk_bias_s + o_.clk_drift * t;
    double g = t < 0 ? 0 : t;
    size_t i = static_cast<size_t>(g);
    // Past the last node the walk goes on at its final drift, so the bias stays continuous for
    // times beyond the run.
    if (i + 1 >= rw_.size()) {
        size_t l = rw_.size() - 1;
        b += rw_[l] + rw_rate_[l] * (g - static_cast<double>(l));
    } else {
        double f = g - static_cast<double>(i);
        b += rw_[i] + f * (rw_[i + 1] - rw_[i]);
    }
    for (const ClockStep& s : o_.clk_steps)
        if (t >= s.t) b += s.dt;
    // A drift step changes the rate from its time on, so it adds a ramp: 1e-8 at 100 s has grown
    // to 5e-7 s at 150 s. Clock steps above add their full amount at once.
    for (const ClockStep& s : o_.drift_steps)
        if (t > s.t) b += s.dt * (t - s.t);
    return b;
}

// The rate that goes with clk_bias(). Jumps from clk_steps are left out, since they have no finite
// rate.
double Sky::clk_drift(double t) const {
    double g = t < 0 ? 0 : t;
    size_t i = static_cast<size_t>(g);
    double steps = 0;
    for (const ClockStep& s : o_.drift_steps)
        if (t >= s.t) steps += s.dt;
    if (i + 1 >= rw_rate_.size()) return o_.clk_drift + rw_rate_.back() + steps;
    double f = g - static_cast<double>(i);
    return o_.clk_drift + rw_rate_[i] + f * (rw_rate_[i + 1] - rw_rate_[i]) + steps;
}

// Inverts local = t + clk_bias(t) by substitution. A pass reduces the error by the size of the
// drift: with a bias of 1 ms and a drift of 1e-6 the first guess is 1e-9 s off and the next about
// 1e-15 s.
double Sky::true_time_of_local(double local_s) const {
    double t = local_s - clk_bias(local_s);
    for (int i = 0; i < 4; i++) t = local_s - clk_bias(t);
    return t;
}

// Slow level changes in dB. Satellite numbers that are neither GPS nor a GLONASS channel get none;
// channel 52 maps to row 33.
double Sky::fade_db(int sv, double t) const {
    if (o_.fade_sigma_db <= 0 || sv < 0 || sv > 65) return 0.0;
    // GLONASS channels take the rows after the GPS ones.
    if (sv > 32) sv = sv >= 52 ? sv - 52 + 33 : -1;
    if (sv < 0) return 0.0;
    const int kN = 8;
    double sum = 0;
    for (int i = 0; i < kN; i++) {
        double fr = fade_phase_[sv * 16 + 2 * i];
        double ph = fade_phase_[sv * 16 + 2 * i + 1];
        // The angular rates spread from 0.3 to 1.7 over fade_tau_s, so the sum does not repeat
        // with a short period.
        double hz = (0.3 + 1.4 * fr) / (2.0 * kPi * o_.fade_tau_s);
        sum += std::cos(2.0 * kPi * (hz * t + ph));
    }
    // A cosine has a mean square of 1/2, eight with independent phases add up to 4, and the factor
    // 2/8 brings that to 1, leaving fade_sigma_db as the spread.
    return o_.fade_sigma_db * std::sqrt(2.0 / kN) * sum;
}

// The level falls from the zenith value with the sine of elevation: at 30 degrees half the horizon
// loss applies, and below the horizon all of it.
double Sky::level_dbm(int sv, double t, double el) const {
    double s = el > 0 ? std::sin(el) : 0.0;
    double lv = o_.level_zenith_dbm - o_.level_horizon_loss_db * (1.0 - s);
    // Events that overlap add up, and satellite 0 addresses the whole sky. Between t0 and t1 the
    // change is linear, so 0 to -20 dB over 10 s gives -10 dB after 5 s; outside the interval the
    // event has no effect.
    for (const LevelEvent& e : o_.levels) {
        if (e.sv != 0 && e.sv != sv) continue;
        if (t < e.t0 || t > e.t1) continue;
        double f = e.t1 > e.t0 ? (t - e.t0) / (e.t1 - e.t0) : 1.0;
        lv += e.db_from + f * (e.db_to - e.db_from);
    }
    return lv + fade_db(sv, t);
}

// Light-time solution at true run time t: the transmit time of the signal that arrives
// then, with the Earth turning under it during the flight and the delays on the way.
double Sky::from_toe(const Kepler& k, double t) const {
    // Subtracting the large week times from each other before adding t keeps the fraction of t
    // precise.
    return (o_.week - k.week) * kSecPerWeek + (o_.tow0 - k.toe) + t;
}

// Finds the transmit time of the signal arriving at t. sv is a GPS number or kGloKey + slot.
// *flight includes the atmospheric delays, while the returned range is the bare distance.
double Sky::geometric(int sv, double t, double rx[3], double* flight, SatState* ss) const {
    double vel[3];
    rx_state(t, rx, vel);
    double tow_r = o_.tow0 + t;
    double lla[3];
    ecef_to_lla(rx, lla);
    double tau = 0.075, range = 0;
    // The ionosphere's group delay goes with 1 / f^2.
    double f = sv > kGloKey ? glo_carrier_hz(glo_fcn(sv - kGloKey)) : kL1Hz;
    // Scales the L1 delay to the satellite's carrier. At 1602 MHz the factor is (1575.42 /
    // 1602)^2, about 0.967.
    double iono_scale = (kL1Hz / f) * (kL1Hz / f);
    for (int i = 0; i < 20; i++) {
        *ss = sat_at(sv, t - tau);
        // Turns the satellite from the Earth-fixed frame at transmission into the one at
        // reception. In 75 ms the Earth turns 5.5e-6 rad, which shifts a GPS satellite by up to
        // about 145 m.
        double th = kOmegaE * tau;
        double x = ss->pos[0] * std::cos(th) + ss->pos[1] * std::sin(th);
        double y = -ss->pos[0] * std::sin(th) + ss->pos[1] * std::cos(th);
        double d[3] = {x - rx[0], y - rx[1], ss->pos[2] - rx[2]};
        range = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        double sp[3] = {x, y, ss->pos[2]}, az, el;
        az_el(rx, sp, &az, &el);
        double delay = klobuchar(o_.alpha, o_.beta, tow_r, lla, az, el) * iono_scale + troposphere(lla, el);
        double next = (range + delay) / kC;
        // 1e-15 s of flight is 0.3 micrometres of range. The delays are worked out afresh in every
        // pass because they depend on the direction.
        bool done = std::fabs(next - tau) < 1e-15;
        tau = next;
        if (done) break;
    }
    // The last range belongs to the transmit time before the final update: redo it there.
    *ss = sat_at(sv, t - tau);
    double th = kOmegaE * tau;
    double d[3] = {ss->pos[0] * std::cos(th) + ss->pos[1] * std::sin(th) - rx[0],
                   -ss->pos[0] * std::sin(th) + ss->pos[1] * std::cos(th) - rx[1], ss->pos[2] - rx[2]};
    range = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    *flight = tau;
    return range;
}

// Pseudorange at true run time t: c (receiver clock reading - code time), formed from
// small terms only.
double Sky::pseudorange_at(int sv, double t, Obs* o) const {
    double rx[3], tau;
    SatState ss;
    double range = geometric(sv, t, rx, &tau, &ss);
    double b = clk_bias(t);
    // With a flight of 70 ms, a receiver clock 1 ms ahead and a satellite clock 0.1 ms ahead this
    // is 0.0709 s times c, about 21255 km.
    double pr = kC * (tau + b - ss.clk);
    bool paths = !o_.canyons.empty() || !o_.nlos.empty();
    // Without an Obs to fill and with no reflections configured, the directions are not needed.
    // observe_key() asks twice in this way for the Doppler.
    if (!o && !paths) return pr;
    double th = kOmegaE * tau;
    double sp[3] = {ss.pos[0] * std::cos(th) + ss.pos[1] * std::sin(th),
                    -ss.pos[0] * std::sin(th) + ss.pos[1] * std::cos(th), ss.pos[2]};
    double lla[3], az, el;
    ecef_to_lla(rx, lla);
    az_el(rx, sp, &az, &el);
    Obs ray;
    // Events, levels and output know a GLONASS satellite by its channel, 59 plus the frequency
    // number: -7 becomes 52 and +6 becomes 65.
    int id = sv > kGloKey ? 59 + glo_fcn(sv - kGloKey) : sv;
    ray_at(id, t, az, el, &ray);
    // The detour is added even when o is null, so the differences taken for the Doppler contain
    // its change over time.
    pr += ray.extra_m;
    if (!o) return pr;
    o->los = ray.los;
    o->blocked = ray.blocked;
    o->extra_m = ray.extra_m;
    o->path_loss_db = ray.path_loss_db;
    multipath_at(id, t, &o->mp_amp, &o->mp_delay_m, &o->mp_phase_cyc);
    o->sv = id;
    o->t_true = wrap_week(o_.tow0 + t);
    o->flight = tau;
    o->sv_clk = ss.clk;
    o->t_tx = wrap_week(o_.tow0 + (t - tau));
    // The code carries the satellite's own clock reading, hence the transmit time plus its clock
    // offset. Small terms are summed before the large tow0 joins them.
    o->t_code = wrap_week(o_.tow0 + (t - tau + ss.clk));
    o->range = range;
    double f = sv > kGloKey ? glo_carrier_hz(glo_fcn(sv - kGloKey)) : kL1Hz;
    // Already part of the flight time; it is kept apart because the carrier phase needs it with
    // the opposite sign.
    o->iono = klobuchar(o_.alpha, o_.beta, o_.tow0 + t, lla, az, el) * (kL1Hz / f) * (kL1Hz / f);
    o->tropo = troposphere(lla, el);
    o->az = az;
    o->el = el;
    return pr;
}

// Decides whether the direct ray arrives. A matching NLOS event outranks canyons, and unlike in
// level_dbm() it must name the satellite, 0 being no wildcard.
void Sky::ray_at(int sv, double t, double az, double el, Obs* o) const {
    o->los = true;
    o->blocked = false;
    o->extra_m = o->path_loss_db = 0;
    for (const NlosEvent& n : o_.nlos) {
        if (n.sv != sv || t < n.t0 || t > n.t1) continue;
        o->los = false;
        o->extra_m = n.extra_m;
        o->path_loss_db = n.loss_db;
        return;
    }
    // The first canyon active at t decides, even if it leaves the satellite in view; later entries
    // are not consulted.
    for (const Canyon& c : o_.canyons) {
        if (t < c.t0 || t > c.t1) continue;
        double street = c.street_az;
        if (c.follow) {
            Motion m;
            motion(t, &m);
            street = m.heading;
        }
        // Along the street s is 0 and the wall takes no sky; straight across it is 1. With walls
        // 20 m high at 10 m distance, satellites below 63.4 degrees are then hidden.
        double s = std::fabs(std::sin(az - street));
        double wall = std::atan2(c.h * s, c.w);
        if (el < wall) {
            if (c.reflect) {
                o->los = false;
                // The detour by way of the opposite wall: with w = 10 m, straight across the
                // street at 30 degrees of elevation, it is 17.3 m.
                o->extra_m = 2.0 * c.w * std::cos(el) * s;
                o->path_loss_db = c.loss_db;
            } else {
                o->los = false;
                o->blocked = true;
                o->path_loss_db = 99.0;
            }
        }
        return;
    }
}

void Sky::multipath_at(int sv, double t, double* amp, double* delay_m, double* phase_cyc) const {
    *amp = *delay_m = *phase_cyc = 0;
    // The first event that matches satellite and time is used; here satellite 0 does stand for the
    // whole sky. Six dB below the direct ray gives an amplitude of about 0.5.
    for (const MultipathEvent& m : o_.multipath) {
        if ((m.sv != 0 && m.sv != sv) || t < m.t0 || t > m.t1) continue;
        *amp = std::pow(10.0, -m.rel_db / 20.0);
        *delay_m = m.delay_m;
        // The delay in L1 cycles plus a slow rotation from fade_hz, with the fraction kept. A
        // delay of 10 m is 52.55 cycles, so the phase starts at 0.55.
        double ph = m.delay_m * kL1Hz / kC + m.fade_hz * t;
        *phase_cyc = ph - std::floor(ph);
        return;
    }
}

// Works out where a receiver's loops settle when a second ray arrives. The code error is the zero
// of the early-minus-late curve, the carrier error the phase of both rays summed at that point.
// With a ray of half amplitude in phase, 10 m late, and 1 chip spacing, the code error is 0.5 * 10
// / 1.5 = 3.33 m.
void multipath_errors(double amp, double delay_m, double phase_cyc, double spacing_chips, double* code_m,
                      double* carrier_m) {
    const double chip_m = kC / kChipRate;
    double dly = delay_m / chip_m, half = spacing_chips / 2, a = amp * std::cos(2 * kPi * phase_cyc);
    auto tri = [](double x) { return std::fabs(x) < 1 ? 1 - std::fabs(x) : 0.0; };
    // Early minus late with the replica tau chips late of the first ray: zero where the loop settles.
    auto dl = [&](double tau) {
        return tri(tau - half) + a * tri(tau - half - dly) - tri(tau + half) - a * tri(tau + half - dly);
    };
    // At -half the curve is negative and past the second ray's peak positive, so the zero lies
    // between. If the signs do not differ, the code error is given as 0.
    double lo = -half, hi = half + dly;
    if (amp <= 0 || dl(lo) * dl(hi) > 0) {
        *code_m = 0;
    } else {
        // Bisection: the end whose sign equals the middle's moves there, so the bracket keeps its
        // change of sign. Sixty halvings go below the resolution of a double.
        for (int i = 0; i < 60; i++) {
            double mid = 0.5 * (lo + hi);
            if ((dl(mid) < 0) == (dl(lo) < 0))
                lo = mid;
            else
                hi = mid;
        }
        *code_m = 0.5 * (lo + hi) * chip_m;
    }
    // The carrier is evaluated at the settled code delay, so the code error has to be known first.
    double tau = *code_m / chip_m;
    double re = tri(tau) + amp * tri(tau - dly) * std::cos(2 * kPi * phase_cyc);
    double im = -amp * tri(tau - dly) * std::sin(2 * kPi * phase_cyc);
    // A phase behind is a longer range.
    *carrier_m = amp > 0 ? -std::atan2(im, re) / (2 * kPi) * kC / kL1Hz : 0;
}

// Takes a GPS number or a GLONASS channel and the receiver's own clock reading. A channel is
// resolved to the slot using it at that moment; with none there, the result names just the channel
// and its carrier.
Obs Sky::observe(int sv, double local_s) const {
    if (sv >= 52 && sv <= 65) {
        int slot = glo_slot_of(sv, true_time_of_local(local_s));
        if (slot > 0) return observe_key(kGloKey + slot, local_s);
        Obs o{};
        o.sv = sv;
        o.glo = true;
        o.fcn = sv - 59;
        o.carrier_hz = glo_carrier_hz(sv - 59);
        return o;
    }
    return observe_key(sv, local_s);
}

// Addresses a satellite by slot, which stays unambiguous where two satellites share a channel.
Obs Sky::observe_slot(int slot, double local_s) const {
    return observe_key(kGloKey + slot, local_s);
}

Obs Sky::observe_key(int sv, double local_s) const {
    Obs o{};
    o.sv = sv;
    bool is_glo = sv > kGloKey;
    // A frequency number below -7 marks a slot that does not exist; like an unknown GPS number it
    // returns with just its number set.
    if (is_glo ? glo_fcn(sv - kGloKey) < -7 : !eph(sv)) return o;
    double t = true_time_of_local(local_s);
    o.pseudorange = pseudorange_at(sv, t, &o);
    const double h = 1e-3;
    // Doppler is the central difference of the pseudorange over 1 ms of local time either side, so
    // the receiver's clock drift is in it. It is a fraction of the carrier, positive when the
    // range shrinks.
    double pp = pseudorange_at(sv, true_time_of_local(local_s + h), nullptr);
    double pm = pseudorange_at(sv, true_time_of_local(local_s - h), nullptr);
    o.doppler = -(pp - pm) / (2 * h) / kC;
    if (is_glo) {
        o.glo = true;
        o.slot = sv - kGloKey;
        o.fcn = glo_fcn(o.slot);
        o.carrier_hz = glo_carrier_hz(o.fcn);
        // The ionosphere delays the code but advances the carrier. The pseudorange holds +iono, so
        // taking off twice that leaves -iono.
        o.carrier_cyc = -(o.pseudorange - 2.0 * o.iono) * o.carrier_hz / kC;
        // The code time in GLONASS time: the receiver's GPS reading less P / c, less the
        // leap seconds, plus 3 h; whole milliseconds of the day and the chips of the code.
        double start_ms = std::floor(o_.tow0 * 1000.0);
        double small_ms = (o_.tow0 * 1000.0 - start_ms) + (local_s - o.pseudorange / kC) * 1000.0;
        double whole = std::floor(small_ms);
        long long ms_ll = static_cast<long long>(start_ms) + static_cast<long long>(whole) -
                          static_cast<long long>(leap_) * 1000LL + 10800000LL;
        // C++ remainders keep the sign, so a moment before midnight comes out negative and needs a
        // day added.
        ms_ll %= 86400000LL;
        if (ms_ll < 0) ms_ll += 86400000LL;
        uint32_t ms = static_cast<uint32_t>(ms_ll);
        o.code_ms = ms;
        o.code_chips = (small_ms - whole) * 511.0;
        // For GLONASS these fields count 2 s strings and 10 ms steps, where GPS has 6 s subframes
        // and 20 ms bits.
        o.subframe = ms / 2000u;
        o.bit = static_cast<int>((ms % 2000u) / 10u);
        o.ms_in_bit = static_cast<int>(ms % 10u);
        o.t_code = o.code_ms / 1000.0 + (small_ms - whole) / 1000.0;
        o.t_true = glo_tod(t);
        // A day is added before the remainder so that a signal sent just before midnight does not
        // get a negative time.
        o.t_tx = std::fmod(o.t_true - o.flight + 86400.0, 86400.0);
        o.level_dbm = level_dbm(o.sv, t, o.el) - o.path_loss_db;
        o.cn0 = o.level_dbm - o_.noise_floor_dbm_hz;
        // This tests elevation alone. A satellite blocked by a canyon wall still counts as
        // visible, and its 99 dB path loss shows in the level.
        o.visible = o.el >= o_.mask_deg * kPi / 180.0;
        return o;
    }
    o.carrier_cyc = -(o.pseudorange - 2.0 * o.iono) * kL1Hz / kC;
    // Code time = clock reading - P / c, split into whole and fractional milliseconds
    // without losing the fraction to the size of the time of week.
    double start_ms = std::floor(o_.tow0 * 1000.0);
    // With tow0 345600, a local reading of 1.000 s and P / c of 0.070 s this is 930 ms. The code
    // time is 345600930 ms, which makes subframe 57600, bit 46 and 10 ms into that bit.
    double small_ms = (o_.tow0 * 1000.0 - start_ms) + (local_s - o.pseudorange / kC) * 1000.0;
    double whole = std::floor(small_ms);
    double frac = small_ms - whole;
    long long ms_ll = static_cast<long long>(start_ms) + static_cast<long long>(whole);
    // Wraps at the week of 604800000 ms, which also covers code times that fall before the week's
    // start.
    ms_ll %= 604800000LL;
    if (ms_ll < 0) ms_ll += 604800000LL;
    uint32_t ms = static_cast<uint32_t>(ms_ll);
    o.code_ms = ms;
    o.code_chips = frac * 1023.0;
    o.subframe = ms / 6000u;
    o.bit = static_cast<int>((ms % 6000u) / 20u);
    o.ms_in_bit = static_cast<int>(ms % 20u);
    o.level_dbm = level_dbm(sv, t, o.el) - o.path_loss_db;
    o.cn0 = o.level_dbm - o_.noise_floor_dbm_hz;
    o.visible = o.el >= o_.mask_deg * kPi / 180.0;
    return o;
}

// Writes the state at true run time t as lines that start with their kind. Satellites under the
// elevation mask get no line.
void Sky::write_truth(FILE* f, double t) const {
    double pos[3], vel[3], lla[3];
    rx_state(t, pos, vel);
    ecef_to_lla(pos, lla);
    // observe() expects a local clock reading, so t is converted first; the satellite lines then
    // refer to the same true moment as the rx line.
    double local = t + clk_bias(t);
    std::fprintf(f, "rx %.3f %d %.6f %.4f %.4f %.4f %.4f %.4f %.4f %.9f %.9f %.3f %.12e %.6e\n", t, o_.week,
                 wrap_week(o_.tow0 + t), pos[0], pos[1], pos[2], vel[0], vel[1], vel[2], lla[0] * 180.0 / kPi,
                 lla[1] * 180.0 / kPi, lla[2], clk_bias(t), clk_drift(t));
    if (on_route()) {
        Motion m;
        motion(t, &m);
        std::fprintf(f, "mv %.3f %.4f %.4f %.4f %.5f %d\n", t, m.speed, m.heading * 180.0 / kPi, m.accel,
                     m.yaw_rate * 180.0 / kPi, m.stopped ? 1 : 0);
    }
    if (o_.glonass) {
        int n4, nt;
        double tod = glo_tod(t, &n4, &nt);
        std::fprintf(f, "glt %.3f %d %d %.6f\n", t, n4, nt, tod);
    }
    // ref_ supplies just the satellite numbers here. Doppler is printed in parts per billion,
    // angles in degrees.
    for (const Kepler& k : ref_) {
        Obs o = observe(k.sv, local);
        if (!o.visible) continue;
        std::fprintf(f, "sv %.3f %d %.3f %.3f %.4f %.4f %.4f %u %.6f %.3f %.2f %.2f %.3f %.3f %.4f\n", t,
                     k.sv, o.az * 180.0 / kPi, o.el * 180.0 / kPi, o.range, o.pseudorange, o.doppler * 1e9,
                     o.code_ms, o.code_chips, o.carrier_cyc, o.level_dbm, o.cn0, o.iono, o.tropo, o.t_code);
        if (!o.los)
            std::fprintf(f, "ray %.3f %d %s %.4f %.2f\n", t, k.sv, o.blocked ? "blocked" : "nlos", o.extra_m,
                         o.path_loss_db);
        if (o.mp_amp > 0) {
            double code_m, carr_m;
            // The loop errors are for a correlator spacing of one chip; a receiver with another
            // spacing sees different ones.
            multipath_errors(o.mp_amp, o.mp_delay_m, o.mp_phase_cyc, 1.0, &code_m, &carr_m);
            std::fprintf(f, "mp %.3f %d %.4f %.3f %.4f %.4f %.5f\n", t, k.sv, o.mp_amp, o.mp_delay_m,
                         o.mp_phase_cyc, code_m, carr_m);
        }
    }
    for (const auto& sk : glo_list_) {
        Obs o = observe_slot(sk.first, local);
        if (!o.visible) continue;
        std::fprintf(f, "glo %.3f %d %d %d %.3f %.3f %.4f %.4f %.4f %u %.6f %.3f %.2f %.2f %.3f %.3f %.6f\n",
                     t, o.slot, o.fcn, o.sv, o.az * 180.0 / kPi, o.el * 180.0 / kPi, o.range, o.pseudorange,
                     o.doppler * 1e9, o.code_ms, o.code_chips, o.carrier_cyc, o.level_dbm, o.cn0, o.iono,
                     o.tropo, o.t_code);
        if (!o.los)
            std::fprintf(f, "ray %.3f %d %s %.4f %.2f\n", t, o.sv, o.blocked ? "blocked" : "nlos", o.extra_m,
                         o.path_loss_db);
    }
}

namespace {

// 17 significant digits bring a double back exactly, so a reader gets the very values that were
// quantised.
std::string eph_json(const Kepler& k) {
    char buf[1536];
    std::snprintf(buf, sizeof buf,
                  "{\"week\": %d, \"ura\": %d, \"health\": %d, \"iodc\": %d, "
                  "\"tgd\": %.17g, \"toc\": %.17g, \"af2\": %.17g, \"af1\": %.17g, \"af0\": %.17g, "
                  "\"iode\": %d, \"crs\": %.17g, \"deltan\": %.17g, \"m0\": %.17g, \"cuc\": %.17g, "
                  "\"e\": %.17g, \"cus\": %.17g, \"sqrta\": %.17g, \"toe\": %.17g, \"cic\": %.17g, "
                  "\"omega0\": %.17g, \"cis\": %.17g, \"i0\": %.17g, \"crc\": %.17g, \"omega\": %.17g, "
                  "\"omegadot\": %.17g, \"idot\": %.17g}",
                  k.week, k.ura, k.health, k.iodc, k.tgd, k.toc, k.af2, k.af1, k.af0, k.iode, k.crs, k.deltan,
                  k.m0, k.cuc, k.e, k.cus, k.sqrta, k.toe, k.cic, k.omega0, k.cis, k.i0, k.crc, k.omega,
                  k.omegadot, k.idot);
    return buf;
}

}  // namespace

// Lists the first set per satellite and, for longer runs, the later ones under "updates" with
// their start in run seconds. Asking for ephemerides() first makes sure the fits are done.
std::string Sky::navbits_gps_json() const {
    std::string s = "[";
    const std::vector<Kepler>& first = ephemerides();
    for (size_t i = 0; i < first.size(); i++) {
        const Kepler& k = first[i];
        s += std::string(i ? ", " : "") + "{\"sv\": " + std::to_string(k.sv) +
             ", \"ephemeris\": " + eph_json(k);
        // Later sets take over at their toe (seconds from the start of the run).
        const std::vector<Kepler>& all = sets(k.sv);
        if (all.size() > 1) {
            s += ", \"updates\": [";
            // Starts at 1, since set 0 has already been written as the satellite's main ephemeris.
            for (size_t j = 1; j < all.size(); j++) {
                char start[64];
                std::snprintf(start, sizeof start, "%s{\"start\": %.3f, \"ephemeris\": ", j > 1 ? ", " : "",
                              broadcast_from(all[j]));
                s += start + eph_json(all[j]) + "}";
            }
            s += "]";
        }
        s += "}";
    }
    return s + "]";
}

}  // namespace gpssky
