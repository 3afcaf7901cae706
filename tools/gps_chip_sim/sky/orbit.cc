/*
 * Integrates a true orbit once, under central gravity and J2, into a table of nodes, and fits
 * broadcast Kepler parameters to it. The TruthOrbit constructor fills the table and state only
 * interpolates in it. Positions and velocities go in and out Earth-fixed, while the nodes are
 * inertial, in a frame that coincides with the Earth-fixed one at t_ref. fit_broadcast takes its
 * targets from state and solves each Gauss-Newton step with least_squares, which the GLONASS fit
 * uses as well.
 */
#include "orbit.h"

#include <cmath>
#include <string>

#include "sky.h"

namespace gpssky {

namespace {

constexpr double kRe = 6378137.0;
constexpr double kJ2 = 1.0826262e-3;  // WGS 84 second zonal harmonic
constexpr int kNp = 15;

// The fitted parameters and the steps of their numerical partials (each moves the orbit by
// a few millimetres to centimetres).
struct Param {
    double Kepler::*p;
    double step;
};
// An entry's index is also its column in the fit's matrix and its place in x, so kNp must equal
// the number of rows. The steps serve a second time as the unit for judging convergence.
const Param kParams[kNp] = {
    {&Kepler::sqrta, 1e-4},  {&Kepler::e, 1e-9},   {&Kepler::i0, 1e-10},     {&Kepler::omega0, 1e-10},
    {&Kepler::omega, 1e-10}, {&Kepler::m0, 1e-10}, {&Kepler::deltan, 1e-14}, {&Kepler::omegadot, 1e-14},
    {&Kepler::idot, 1e-14},  {&Kepler::cuc, 1e-9}, {&Kepler::cus, 1e-9},     {&Kepler::crc, 1e-2},
    {&Kepler::crs, 1e-2},    {&Kepler::cic, 1e-9}, {&Kepler::cis, 1e-9},
};

// No rotation terms are needed because the state is inertial.
void deriv(const double y[6], double dy[6]) {
    dy[0] = y[3];
    dy[1] = y[4];
    dy[2] = y[5];
    j2_accel(y, dy + 3);
}

}  // namespace

// Minimises |a x - b| by Householder reflections, with a stored row by row as m x n and m >= n.
// Both vectors are taken by value because the elimination overwrites them. Returns false when a
// column has nothing left to eliminate, that is, when a parameter has no effect of its own.
bool least_squares(std::vector<double> a, std::vector<double> b, int m, int n, double* x) {
    std::vector<double> diag(n);
    for (int k = 0; k < n; k++) {
        double norm = 0;
        for (int i = k; i < m; i++) norm += a[i * n + k] * a[i * n + k];
        norm = std::sqrt(norm);
        if (norm == 0) return false;
        // The sign opposite to the diagonal makes the next subtraction add magnitudes, so no
        // digits cancel. For a column (3, 4), alpha is -5, the reflector is (8, 4) and the column
        // becomes (-5, 0).
        double alpha = a[k * n + k] > 0 ? -norm : norm;
        a[k * n + k] -= alpha;
        double vnorm = 0;
        for (int i = k; i < m; i++) vnorm += a[i * n + k] * a[i * n + k];
        if (vnorm == 0) return false;
        // Only the columns to the right are reflected. Column k keeps the reflector itself, and
        // its true diagonal goes to diag.
        for (int j = k + 1; j < n; j++) {
            double s = 0;
            for (int i = k; i < m; i++) s += a[i * n + k] * a[i * n + j];
            s = 2 * s / vnorm;
            for (int i = k; i < m; i++) a[i * n + j] -= s * a[i * n + k];
        }
        // b gets the same reflection, after which its first n entries are the right side of the
        // triangular system.
        double s = 0;
        for (int i = k; i < m; i++) s += a[i * n + k] * b[i];
        s = 2 * s / vnorm;
        for (int i = k; i < m; i++) b[i] -= s * a[i * n + k];
        diag[k] = alpha;
    }
    // Back substitution from the last unknown up, since row k needs the x values after it.
    for (int k = n - 1; k >= 0; k--) {
        double s = b[k];
        for (int j = k + 1; j < n; j++) s -= a[k * n + j] * x[j];
        if (std::fabs(diag[k]) < 1e-300) return false;
        x[k] = s / diag[k];
    }
    return true;
}

namespace {

// Distance in metres between the truth and the set at dt from its toe, both Earth-fixed.
double miss(const TruthOrbit& truth, const Kepler& k, double run_of_toe, double dt) {
    double p[3], v[3], rv, rvd;
    truth.state(run_of_toe + dt, p, v, &rv, &rvd);
    SatState s = sat_state_at(k, dt);
    return std::sqrt((s.pos[0] - p[0]) * (s.pos[0] - p[0]) + (s.pos[1] - p[1]) * (s.pos[1] - p[1]) +
                     (s.pos[2] - p[2]) * (s.pos[2] - p[2]));
}

}  // namespace

// J2 acts differently along the spin axis: the factor there is 3 - 5z^2/r^2, against 1 - 5z^2/r^2
// for x and y.
void j2_accel(const double r[3], double a[3]) {
    double r2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2], rn = std::sqrt(r2);
    double k = -kMu / (r2 * rn), z2 = r[2] * r[2] / r2, q = 1.5 * kJ2 * kRe * kRe / r2;
    a[0] = k * r[0] * (1.0 + q * (1.0 - 5.0 * z2));
    a[1] = k * r[1] * (1.0 + q * (1.0 - 5.0 * z2));
    a[2] = k * r[2] * (1.0 + q * (3.0 - 5.0 * z2));
}

TruthOrbit::TruthOrbit(double t_ref, const double pos[3], const double vel[3], double t_lo, double t_hi) {
    // Nodes on a grid through t_ref, so that the state there is the one given.
    int back = static_cast<int>(std::ceil((t_ref - t_lo) / step_));
    // Rounding up to whole steps lets the table reach slightly past t_lo and t_hi, and the stored
    // bounds are those of the table. t_ref must lie between the two.
    int fwd = static_cast<int>(std::ceil((t_hi - t_ref) / step_));
    t_ref_ = t_ref;
    t_lo_ = t_ref - back * step_;
    t_hi_ = t_ref + fwd * step_;
    node_.resize(static_cast<size_t>(back + fwd + 1));
    // Adds omega x r to turn the Earth-fixed velocity into an inertial one; the position needs no
    // change because the frames coincide at t_ref.
    double y0[6] = {pos[0], pos[1], pos[2], vel[0] - kOmegaE * pos[1], vel[1] + kOmegaE * pos[0], vel[2]};
    auto put = [&](int idx, const double y[6]) {
        Node& n = node_[static_cast<size_t>(idx)];
        for (int i = 0; i < 3; i++) n.r[i] = y[i], n.v[i] = y[3 + i];
        j2_accel(n.r, n.a);
    };
    put(back, y0);
    // Classical Runge-Kutta, two steps a node, forwards and backwards from t_ref.
    for (int dir : {1, -1}) {
        double y[6];
        for (int i = 0; i < 6; i++) y[i] = y0[i];
        int count = dir > 0 ? fwd : back;
        // Half a node spacing, negative on the backward pass; both passes start from the given
        // state.
        double h = dir * step_ / 2;
        for (int n = 1; n <= count; n++) {
            for (int sub = 0; sub < 2; sub++) {
                double k1[6], k2[6], k3[6], k4[6], t[6];
                deriv(y, k1);
                for (int i = 0; i < 6; i++) t[i] = y[i] + 0.5 * h * k1[i];
                deriv(t, k2);
                for (int i = 0; i < 6; i++) t[i] = y[i] + 0.5 * h * k2[i];
                deriv(t, k3);
                for (int i = 0; i < 6; i++) t[i] = y[i] + h * k3[i];
                deriv(t, k4);
                for (int i = 0; i < 6; i++) y[i] += h / 6.0 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
            }
            put(back + dir * n, y);
        }
    }
}

void TruthOrbit::state(double t, double pos[3], double vel[3], double* rv, double* rv_rate) const {
    // Times outside the table are held at its ends, not extrapolated. The Earth rotation below
    // uses the clamped t too.
    if (t < t_lo_) t = t_lo_;
    if (t > t_hi_) t = t_hi_;
    double u = (t - t_lo_) / step_;
    size_t i = static_cast<size_t>(u);
    // At t_hi u equals the last index, which has no right neighbour. Stepping back one interval
    // gives s = 1, where the basis returns node b exactly.
    if (i + 1 >= node_.size()) i = node_.size() - 2;
    double s = u - static_cast<double>(i), h = step_;
    const Node& a = node_[i];
    const Node& b = node_[i + 1];
    double s2 = s * s, s3 = s2 * s, s4 = s3 * s, s5 = s4 * s;
    // Quintic Hermite basis: position, velocity and acceleration match at both nodes.
    double h0 = 1 - 10 * s3 + 15 * s4 - 6 * s5, h1 = s - 6 * s3 + 8 * s4 - 3 * s5;
    double h2 = 0.5 * s2 - 1.5 * s3 + 1.5 * s4 - 0.5 * s5, h3 = 0.5 * s3 - s4 + 0.5 * s5;
    double h4 = -4 * s3 + 7 * s4 - 3 * s5, h5 = 10 * s3 - 15 * s4 + 6 * s5;
    double d0 = -30 * s2 + 60 * s3 - 30 * s4, d1 = 1 - 18 * s2 + 32 * s3 - 15 * s4;
    double d2 = s - 4.5 * s2 + 6 * s3 - 2.5 * s4, d3 = 1.5 * s2 - 4 * s3 + 2.5 * s4;
    double d4 = -12 * s2 + 28 * s3 - 15 * s4, d5 = 30 * s2 - 60 * s3 + 30 * s4;
    double r[3], v[3];
    for (int j = 0; j < 3; j++) {
        // The basis is in s = time / h, so velocities are scaled by h and accelerations by h^2 to
        // become lengths. The velocity below is divided by h for the same reason.
        r[j] = h0 * a.r[j] + h1 * h * a.v[j] + h2 * h * h * a.a[j] + h3 * h * h * b.a[j] + h4 * h * b.v[j] +
               h5 * b.r[j];
        v[j] = (d0 * a.r[j] + d1 * h * a.v[j] + d2 * h * h * a.a[j] + d3 * h * h * b.a[j] + d4 * h * b.v[j] +
                d5 * b.r[j]) /
               h;
    }
    // The acceleration comes from the force model at the interpolated point. It gives the rate of
    // r.v, which is v.v + r.a.
    double acc[3];
    j2_accel(r, acc);
    *rv = r[0] * v[0] + r[1] * v[1] + r[2] * v[2];
    *rv_rate = v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + r[0] * acc[0] + r[1] * acc[1] + r[2] * acc[2];
    // Inertial to ECEF: the Earth has turned by omega (t - t_ref) since the frames met.
    double th = kOmegaE * (t - t_ref_), c = std::cos(th), sn = std::sin(th);
    pos[0] = c * r[0] + sn * r[1];
    pos[1] = -sn * r[0] + c * r[1];
    pos[2] = r[2];
    double ve[3] = {c * v[0] + sn * v[1], -sn * v[0] + c * v[1], v[2]};
    // Takes away omega x r, the reverse of the constructor's conversion, using the position
    // already rotated.
    vel[0] = ve[0] + kOmegaE * pos[1];
    vel[1] = ve[1] - kOmegaE * pos[0];
    vel[2] = ve[2];
}

FitResult fit_broadcast(const TruthOrbit& truth, double run_of_toe, double half_span_s, Kepler* set) {
    FitResult res;
    const int kSamples = 25;
    const int m = 3 * kSamples;
    double dts[kSamples];
    // An odd number of samples puts one on the toe: for a half span of 7200 s, i = 12 gives -7200
    // + 14400 * 12 / 24 = 0.
    for (int i = 0; i < kSamples; i++) dts[i] = -half_span_s + 2.0 * half_span_s * i / (kSamples - 1);
    double want[kSamples][3];
    for (int i = 0; i < kSamples; i++) {
        double v[3], rv, rvd;
        truth.state(run_of_toe + dts[i], want[i], v, &rv, &rvd);
    }
    // *set supplies the starting guess and is only overwritten at the end, so an early return
    // leaves it as it was and res.ok not set to true.
    Kepler k = *set;
    std::vector<double> a(static_cast<size_t>(m * kNp)), b(static_cast<size_t>(m));
    for (int it = 0; it < 20; it++) {
        res.iterations = it + 1;
        for (int i = 0; i < kSamples; i++) {
            // The set holds the orbit closest at its toe, as a broadcast set does.
            double w = dts[i] == 0 ? 20.0 : 1.0;
            SatState s = sat_state_at(k, dts[i]);
            for (int j = 0; j < 3; j++) b[static_cast<size_t>(3 * i + j)] = w * (want[i][j] - s.pos[j]);
            for (int p = 0; p < kNp; p++) {
                Kepler kp = k;
                kp.*kParams[p].p += kParams[p].step;
                SatState sp = sat_state_at(kp, dts[i]);
                for (int j = 0; j < 3; j++)
                    a[static_cast<size_t>((3 * i + j) * kNp + p)] =
                        w * (sp.pos[j] - s.pos[j]) / kParams[p].step;
            }
        }
        double x[kNp];
        if (!least_squares(a, b, m, kNp, x)) return res;
        double moved = 0;
        for (int p = 0; p < kNp; p++) {
            k.*kParams[p].p += x[p];
            moved = std::fmax(moved, std::fabs(x[p]) / kParams[p].step);
        }
        // Gives up once a step has taken the eccentricity out of range or made sqrta non-finite,
        // since further rounds would start from a meaningless orbit.
        if (k.e < 0 || k.e >= 0.03 || !std::isfinite(k.sqrta)) return res;
        if (moved < 1e-2) break;  // every parameter moved less than a hundredth of its step
    }
    // Angles are in semicircles, so a full turn is 2: 1.25 becomes -0.75. This must come before
    // quantising, since the steps may have carried them past half a turn.
    k.omega0 = std::remainder(k.omega0, 2.0);
    k.omega = std::remainder(k.omega, 2.0);
    k.m0 = std::remainder(k.m0, 2.0);
    std::string bad;
    if (!quantise_kepler(&k, &bad)) return res;
    double sum = 0;
    int n = 0;
    // Checks the rounded set every minute, between the fitted samples too. The 1e-9 keeps the end
    // point in despite rounding in dt.
    for (double dt = -half_span_s; dt <= half_span_s + 1e-9; dt += 60.0) {
        double d = miss(truth, k, run_of_toe, dt);
        sum += d * d;
        n++;
        res.max_m = std::fmax(res.max_m, d);
    }
    res.rms_m = std::sqrt(sum / n);
    res.ok = true;
    *set = k;
    return res;
}

}  // namespace gpssky
