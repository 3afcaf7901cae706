// The sky's GLONASS satellites: a 24-slot constellation in three planes drawn from the seed,
// each slot on one continuous true orbit with its clock, a broadcast set fitted every 30
// minutes of GLONASS time, and the receiver's inter-channel biases.
#include <algorithm>
#include <cmath>
#include <string>

#include "rng.h"
#include "sensors.h"
#include "sky.h"

namespace gpssky {

namespace {

constexpr double kDegR = kPi / 180.0;
constexpr double kInterval = 1800.0;  // a set's interval of GLONASS time
// Days from 1980-01-06 to 1996-01-01, the start of the first four-year interval.
constexpr long long kDays1996 = 5839;

}  // namespace

void Sky::make_glonass() {
    // Entries 1 to 24 are indexed by slot number and entry 0 stays unused; -1 marks a slot that is
    // not simulated. This runs ahead of the early return so that glo_fcn can answer for a sky
    // without GLONASS.
    std::fill(glo_idx_, glo_idx_ + 25, -1);
    leap_ = gps_utc_leap(o_.week, o_.tow0);
    if (!o_.glonass) return;
    // Drawn from a stream of its own: the GPS sky of a seed stays what it was.
    Rng g(0x610a0000ULL ^ o_.seed);
    // The order of the draws from here to the biases defines the constellation of a seed. A draw
    // added or moved changes whatever is drawn after it.
    double raan0 = 2 * kPi * g.uniform(), u0 = 2 * kPi * g.uniform();
    // Antipodal slots of a plane share a frequency channel, as the system's plan has them.
    int chans[14];
    for (int i = 0; i < 14; i++) chans[i] = i - 7;
    // A Fisher-Yates shuffle of the 14 channels. The satellites below use the first 12, so two
    // channels stay free.
    for (int i = 13; i > 0; i--) std::swap(chans[i], chans[static_cast<int>(g.uniform() * (i + 1))]);
    // About 40547.8 s, or 11 h 15 min 48 s. Kepler's third law turns it into a semi-major axis of
    // about 25,510 km.
    const double period = 8.0 * 86164.0905 / 17.0;  // 17 revolutions in 8 sidereal days
    const double a_nom = std::cbrt(kMu * (period / (2 * kPi)) * (period / (2 * kPi)));
    struct Drawn {
        double pos[3], vel[3], a0, a1;
        int k;
    } d[24];
    // All 24 slots are drawn even when glo_slots names only a few, so a slot has the same orbit
    // and clock whichever others are chosen.
    for (int s = 0; s < 24; s++) {
        int plane = s / 8, j = s % 8;
        double inc = (64.8 + 0.15 * g.normal()) * kDegR;
        double raan = raan0 + plane * 120.0 * kDegR + 0.05 * kDegR * g.normal();
        double u = u0 + j * 45.0 * kDegR + plane * 15.0 * kDegR + 0.05 * kDegR * g.normal();
        double a = a_nom + 50.0 * g.normal(), e = 0.0002 + 0.0015 * g.uniform(), w = 2 * kPi * g.uniform();
        // nu is the angle from perigee, u minus the argument of perigee w. h is sqrt(mu/p), the
        // factor common to the radial speed vr and the transverse speed vt.
        double nu = u - w, p = a * (1 - e * e), r = p / (1 + e * std::cos(nu)), h = std::sqrt(kMu / p);
        double vr = h * e * std::sin(nu), vt = h * (1 + e * std::cos(nu));
        // In the orbit's plane along u, then tilted by the inclination and turned to the node.
        double xo[3] = {r * std::cos(u), r * std::sin(u), 0};
        double vo[3] = {vr * std::cos(u) - vt * std::sin(u), vr * std::sin(u) + vt * std::cos(u), 0};
        auto rot = [&](const double in[3], double out[3]) {
            double y = in[1] * std::cos(inc), z = in[1] * std::sin(inc);
            out[0] = in[0] * std::cos(raan) - y * std::sin(raan);
            out[1] = in[0] * std::sin(raan) + y * std::cos(raan);
            out[2] = z;
        };
        double ri[3], vi[3];
        rot(xo, ri);
        rot(vo, vi);
        // The inertial frame meets ECEF at run time 0.
        for (int q = 0; q < 3; q++) d[s].pos[q] = ri[q];
        // Only the velocity needs a correction: at time 0 the axes coincide, but the Earth-fixed
        // frame turns, so omega x r is taken off.
        d[s].vel[0] = vi[0] + kOmegaE * ri[1];
        d[s].vel[1] = vi[1] - kOmegaE * ri[0];
        d[s].vel[2] = vi[2];
        d[s].a0 = 2e-4 * (2 * g.uniform() - 1);
        d[s].a1 = 2e-12 * g.normal();
        // Slots 10 and 14 are s = 9 and s = 13, so plane 1 with j = 1 and j = 5; both read
        // chans[5] and lie 180 degrees apart.
        d[s].k = chans[plane * 4 + j % 4];
    }
    // One bias for each channel, within plus or minus glo_icb_m, shared by the satellites on that
    // channel.
    for (double& b : icb_) b = o_.glo_icb_m * (2 * g.uniform() - 1);
    glo_list_.clear();
    if (o_.glo_slots.empty())
        for (int s = 0; s < 24; s++) glo_list_.push_back({s + 1, d[s].k});
    else
        glo_list_ = o_.glo_slots;
    // A std::once_flag can be neither copied nor moved, so the entries live in an array of fixed
    // size and are filled in place.
    glo_ = std::make_unique<GloTruth[]>(glo_list_.size());
    for (size_t i = 0; i < glo_list_.size(); i++) {
        int slot = glo_list_[i].first;
        GloTruth& gt = glo_[i];
        gt.slot = slot;
        gt.k = glo_list_[i].second;
        // Slots must lie in 1 to 24 here. A listed slot keeps its drawn orbit and clock and takes
        // only its channel from the option.
        const Drawn& dr = d[slot - 1];
        for (int q = 0; q < 3; q++) gt.pos[q] = dr.pos[q], gt.vel[q] = dr.vel[q];
        gt.a0 = dr.a0;
        gt.a1 = dr.a1;
        glo_idx_[slot] = static_cast<int>(i);
    }
    // GLONASS seconds (UTC + 3 h, days from 1980-01-06 in Moscow) at the start, split so
    // that run times keep their precision.
    glo_s0_ = static_cast<double>(static_cast<long long>(o_.week) * 604800LL - leap_ + 10800) + o_.tow0;
}

// The first call for a slot integrates its orbit and fits its sets under call_once; concurrent
// callers wait, and later ones only read. The slot must be simulated, since an index of -1 would
// reach far outside the array, so callers test glo_fcn first.
const Sky::GloTruth& Sky::glo(int slot) const {
    GloTruth& gt = glo_[static_cast<size_t>(glo_idx_[slot])];
    std::call_once(gt.once, [&] {
        long long base = static_cast<long long>(o_.week) * 604800LL - leap_ + 10800;
        // One set for each half-hour interval the run touches. A run that starts 1000 s into an
        // interval and lasts 3600 s ends 4600 s after that interval's start, so m1 = m0 + 2 and
        // three sets are fitted.
        long long m0 = static_cast<long long>(std::floor(glo_s0_ / kInterval));
        long long m1 = static_cast<long long>(std::floor((glo_s0_ + o_.duration_s) / kInterval));
        // Subtracting the two large whole numbers first is exact; the fractional tow0 comes off
        // only after that.
        auto run_of = [&](double g_s) { return (g_s - static_cast<double>(base)) - o_.tow0; };
        // The orbit reaches one interval and 120 s past the outer sets. In the example above lo is
        // -1000 - 1800 - 120 = -2920 s and hi is 4400 + 1920 = 6320 s.
        double lo = run_of(static_cast<double>(m0) * kInterval) - kInterval - 120.0;
        double hi = run_of(static_cast<double>(m1 + 1) * kInterval) + kInterval + 120.0;
        gt.orbit = TruthOrbit(0.0, gt.pos, gt.vel, std::min(lo, 0.0), hi);
        for (long long m = m0; m <= m1; m++) {
            GloEph e;
            e.slot = gt.slot;
            e.k = gt.k;
            double start = static_cast<double>(m) * kInterval;
            e.run_tb = run_of(start + kGloHalfInterval);
            // The first interval usually began before the run, so its start is clamped to time 0.
            e.run_from = std::max(0.0, run_of(start));
            long long tb_s = m * 1800LL + 900LL;
            // The middle of the interval counted in quarter hours of the day. The interval from
            // 10:00 gives 36900 / 900 = 41, and the result is odd for each set.
            e.tb = static_cast<int>((tb_s % 86400LL) / 900LL);
            // Days since 1996-01-01 split into four-year blocks of 1461 days, both counts starting
            // at 1. 2024-01-01 is day 10227 = 7 * 1461, which gives N4 = 8 and NT = 1.
            long long day = tb_s / 86400LL - kDays1996;
            e.n4 = static_cast<int>(day / 1461) + 1;
            e.nt = static_cast<int>(day % 1461) + 1;
            // taun has the opposite sign to the clock bias and is taken at the set's reference
            // time, while gamn keeps the sign of the drift.
            e.taun = -(gt.a0 + gt.a1 * e.run_tb);
            e.gamn = gt.a1;
            FitResult fr = fit_glonass(gt.orbit, &e);
            // The set is kept even when the fit reports failure; max runs parallel to sets and
            // holds -1 for such a one.
            gt.sets.push_back(e);
            gt.max.push_back(fr.ok ? fr.max_m : -1);
        }
    });
    return gt;
}

// The answer -99 lies below the lowest channel, -7, which is why callers test for less than -7.
int Sky::glo_fcn(int slot) const {
    if (slot < 1 || slot > 24 || glo_idx_[slot] < 0) return -99;
    return glo_list_[static_cast<size_t>(glo_idx_[slot])].second;
}

// The empty vector is static so that the returned reference stays valid.
const std::vector<GloEph>& Sky::glo_sets(int slot) const {
    static const std::vector<GloEph> kNone;
    return glo_fcn(slot) < -7 ? kNone : glo(slot).sets;
}

// Sets are stored by rising run_from, so the last one already begun wins. A time before the first
// gives the first, and an unsimulated slot gives null.
const GloEph* Sky::glo_eph_at(int slot, double t) const {
    const std::vector<GloEph>& s = glo_sets(slot);
    const GloEph* best = s.empty() ? nullptr : &s.front();
    for (const GloEph& e : s)
        if (e.run_from <= t) best = &e;
    return best;
}

double Sky::glo_fit_max_m(int slot, size_t j) const {
    if (glo_fcn(slot) < -7) return -1;
    const GloTruth& gt = glo(slot);
    return j < gt.max.size() ? gt.max[j] : -1;
}

// An unsimulated slot gives an all-zero state. The clock is set before the orbit's span is
// checked, so it holds for times outside the span too.
SatState Sky::glo_truth(int slot, double t) const {
    SatState s{};
    if (glo_fcn(slot) < -7) return s;
    const GloTruth& gt = glo(slot);
    s.clk = gt.a0 + gt.a1 * t;
    s.clk_rate = gt.a1;
    if (!gt.orbit.covers(t)) {
        // Beyond the span drawn the nearest set carries on.
        const GloEph& e = t < gt.orbit.t_lo() ? gt.sets.front() : gt.sets.back();
        glo_propagate(e, t - e.run_tb, s.pos, s.vel);
        return s;
    }
    double rv, rvd;
    gt.orbit.state(t, s.pos, s.vel, &rv, &rvd);
    return s;
}

// Keys above kGloKey are GLONASS slots offset by kGloKey; the rest go to the GPS side.
SatState Sky::sat_at(int key, double t) const {
    return key > kGloKey ? glo_truth(key - kGloKey, t) : sat_truth(key, t);
}

// sv is 59 plus the channel, so 61 means channel 2. Of the slots sharing a channel the highest in
// the receiver's sky at t is taken, so the answer can change during a run; 0 means that no slot
// was found.
int Sky::glo_slot_of(int sv, double t) const {
    int best = 0;
    double best_el = -10;
    double rx[3], v[3];
    rx_state(t, rx, v);
    for (const auto& sk : glo_list_) {
        if (sk.second != sv - 59) continue;
        SatState s = glo_truth(sk.first, t);
        double az, el;
        az_el(rx, s.pos, &az, &el);
        if (el > best_el) best_el = el, best = sk.first;
    }
    return best;
}

double Sky::icb_m(int k) const {
    return k >= -7 && k <= 6 && o_.glonass ? icb_[k + 7] : 0.0;
}

// The whole days come from the integer base and only the remainder is a double, which keeps the
// fraction precise. With 86000 s in base's day, tow0 = 0.5 and t = 500, in_day is 86500.5: one day
// is carried and 100.5 is returned. floor also handles a negative t.
double Sky::glo_tod(double t, int* n4, int* nt) const {
    long long base = static_cast<long long>(o_.week) * 604800LL - leap_ + 10800;
    double in_day = static_cast<double>(base % 86400LL) + o_.tow0 + t;
    double days = std::floor(in_day / 86400.0);
    if (n4 || nt) {
        long long day = base / 86400LL + static_cast<long long>(days) - kDays1996;
        if (n4) *n4 = static_cast<int>(day / 1461) + 1;
        if (nt) *nt = static_cast<int>(day % 1461) + 1;
    }
    return in_day - days * 86400.0;
}

// A GLONASS number counts as present when a simulated slot uses its channel, whether or not that
// satellite is above the horizon.
bool Sky::has_sv(int sv) const {
    if (sv >= 52 && sv <= 65) {
        for (const auto& sk : glo_list_)
            if (sk.second == sv - 59) return true;
        return false;
    }
    return eph(sv) != nullptr;
}

void Sky::write_truth_head(FILE* f) const {
    if (!o_.glonass) return;
    for (int k = -7; k <= 6; k++) std::fprintf(f, "icb %d %.4f\n", k, icb_m(k));
}

namespace {

// Positions, velocities and accelerations go from metres to kilometres; 17 significant digits let
// a double be read back exactly.
std::string glo_imm_json(const GloEph& e) {
    char buf[1024];
    std::snprintf(
        buf, sizeof buf,
        "{\"tb\": %d, \"x\": %.17g, \"vx\": %.17g, \"ax\": %.17g, \"y\": %.17g, \"vy\": %.17g, "
        "\"ay\": %.17g, \"z\": %.17g, \"vz\": %.17g, \"az\": %.17g, \"gamma\": %.17g, \"tau\": %.17g, "
        "\"P1\": 1, \"P2\": %d, \"NT\": %d, \"NA\": %d, \"N4\": %d, \"M\": 1, \"Bn\": %d, \"En\": %d}",
        e.tb, e.pos[0] / 1e3, e.vel[0] / 1e3, e.acc[0] / 1e3, e.pos[1] / 1e3, e.vel[1] / 1e3, e.acc[1] / 1e3,
        e.pos[2] / 1e3, e.vel[2] / 1e3, e.acc[2] / 1e3, e.gamn, e.taun, e.tb & 1, e.nt, e.nt, e.n4, e.health,
        e.age);
    return buf;
}

}  // namespace

std::string Sky::navbits_glonass_json() const {
    std::string s = "[";
    bool first = true;
    for (int k = -7; k <= 6; k++) {
        // The satellite for a channel is chosen once, at time 0, and the scenario keeps it even if
        // its antipodal partner rises later.
        int slot = glo_slot_of(59 + k, 0.0);
        if (!slot) continue;
        const std::vector<GloEph>& sets = glo_sets(slot);
        s += std::string(first ? "" : ", ") + "{\"sv\": " + std::to_string(59 + k) +
             ", \"slot\": " + std::to_string(slot) + ", \"immediate\": " + glo_imm_json(sets.front());
        first = false;
        if (sets.size() > 1) {
            s += ", \"updates\": [";
            // The first set is the immediate one above, so updates begin at index 1, each with the
            // run time at which it takes over.
            for (size_t j = 1; j < sets.size(); j++) {
                char start[64];
                std::snprintf(start, sizeof start, "%s{\"start\": %.3f, \"immediate\": ", j > 1 ? ", " : "",
                              sets[j].run_from);
                s += start + glo_imm_json(sets[j]) + "}";
            }
            s += "]";
        }
        s += "}";
    }
    return s + "]";
}

}  // namespace gpssky
