/*
 * Models the orbit as six numbers of position and velocity, stepped by rk4 over deq in metres and
 * seconds in the frame that turns with the Earth. fit_glonass samples the truth, then calls refine
 * three times, holding the parameters already rounded while the rest absorb the shift. The fit and
 * glo_propagate share the same integrator and 60 s step, so the residuals describe what
 * propagation will give. Only the rounding steps work in km. The caller fills run_tb, taun and
 * gamn before fitting, because quantise_glo checks the clock terms too.
 */
#include "glonass.h"

#include <cmath>
#include <vector>

namespace gpssky {

namespace {

// PZ-90 constants of the ICD's equations of motion.
constexpr double kGloMu = 398600.4418e9;
constexpr double kGloAe = 6378136.0;
constexpr double kGloJ2 = 1082625.75e-9;
constexpr double kGloOmega = 7.292115e-5;
constexpr double kStep = 60.0;
constexpr int kSamples = 31;  // one a minute over tb +- 15 min

// The frame rotates, so x and y carry the centrifugal term w2 and a Coriolis term from the other
// axis's velocity. The set's own acceleration is simply added.
void deq(const double y[6], const double acc[3], double dy[6]) {
    double r2 = y[0] * y[0] + y[1] * y[1] + y[2] * y[2], r = std::sqrt(r2), r3 = r2 * r;
    double a = 1.5 * kGloJ2 * kGloMu * kGloAe * kGloAe / (r2 * r3), b = 5.0 * y[2] * y[2] / r2,
           c = -kGloMu / r3 - a * (1.0 - b), w2 = kGloOmega * kGloOmega;
    dy[0] = y[3];
    dy[1] = y[4];
    dy[2] = y[5];
    dy[3] = (c + w2) * y[0] + 2.0 * kGloOmega * y[4] + acc[0];
    dy[4] = (c + w2) * y[1] - 2.0 * kGloOmega * y[3] + acc[1];
    // c - 2a expands to -mu/r^3 - a (3 - 5 z^2/r^2), the axial form of the J2 term, and the spin
    // axis has no rotation terms.
    dy[5] = (c - 2.0 * a) * y[2] + acc[2];
}

// Advances y in place by a signed h. The trial states go to t because each stage starts from the
// unchanged y.
void rk4(double y[6], const double acc[3], double h) {
    double k1[6], k2[6], k3[6], k4[6], t[6];
    deq(y, acc, k1);
    for (int i = 0; i < 6; i++) t[i] = y[i] + 0.5 * h * k1[i];
    deq(t, acc, k2);
    for (int i = 0; i < 6; i++) t[i] = y[i] + 0.5 * h * k2[i];
    deq(t, acc, k3);
    for (int i = 0; i < 6; i++) t[i] = y[i] + h * k3[i];
    deq(t, acc, k4);
    for (int i = 0; i < 6; i++) y[i] += h / 6.0 * (k1[i] + 2 * k2[i] + 2 * k3[i] + k4[i]);
}

// Sign-and-magnitude field of `bits` bits (the sign one of them) at 2^scale_exp.
bool q_sm(double x, int scale_exp, int bits, double* out) {
    double n = std::nearbyint(std::ldexp(x, -scale_exp));
    // One bit is the sign: with bits = 5 the largest magnitude is 2^4 - 1 = 15, so 16 is refused
    // and *out is not written.
    if (std::fabs(n) > std::ldexp(1.0, bits - 1) - 1) return false;
    *out = std::ldexp(n, scale_exp);
    return true;
}

// Positions of the set at the samples tb - 15 min .. tb + 15 min, one pass each way.
void samples(const GloEph& e, double out[kSamples][3]) {
    const int mid = kSamples / 2;
    // Both passes restart from the state at tb, and both write the middle sample (index 15) with
    // the same values.
    for (int dir : {1, -1}) {
        double y[6] = {e.pos[0], e.pos[1], e.pos[2], e.vel[0], e.vel[1], e.vel[2]};
        for (int i = 0; i <= mid; i++) {
            if (i > 0) rk4(y, e.acc, dir * kStep);
            int at = mid + dir * i;
            for (int j = 0; j < 3; j++) out[at][j] = y[j];
        }
    }
}

// The order 0-2, 3-5, 6-8 is also the order in which fit_glonass freezes the groups, so `first`
// can be 0, 3 or 6.
double* param(GloEph* e, int p) {
    return p < 3 ? &e->pos[p] : p < 6 ? &e->vel[p - 3] : &e->acc[p - 6];
}

// Gauss-Newton over parameters first..8 (the earlier ones held).
bool refine(const double want[kSamples][3], int first, GloEph* e) {
    static const double kSteps[9] = {1, 1, 1, 1e-3, 1e-3, 1e-3, 1e-7, 1e-7, 1e-7};
    int n = 9 - first, m = 3 * kSamples;
    for (int it = 0; it < 6; it++) {
        double base[kSamples][3];
        samples(*e, base);
        std::vector<double> a(static_cast<size_t>(m * n)), b(static_cast<size_t>(m));
        for (int i = 0; i < kSamples; i++)
            for (int j = 0; j < 3; j++) b[static_cast<size_t>(3 * i + j)] = want[i][j] - base[i][j];
        for (int p = 0; p < n; p++) {
            GloEph d = *e;
            *param(&d, first + p) += kSteps[first + p];
            double s[kSamples][3];
            samples(d, s);
            for (int i = 0; i < kSamples; i++)
                for (int j = 0; j < 3; j++)
                    a[static_cast<size_t>((3 * i + j) * n + p)] = (s[i][j] - base[i][j]) / kSteps[first + p];
        }
        double x[9];
        // A false return can leave *e moved by earlier rounds, which is why the caller passes a
        // copy.
        if (!least_squares(a, b, m, n, x)) return false;
        double moved = 0;
        for (int p = 0; p < n; p++) {
            *param(e, first + p) += x[p];
            moved = std::fmax(moved, std::fabs(x[p]) / kSteps[first + p]);
        }
        // Steps double as the unit of convergence: position must settle to 1 mm. Using up the six
        // rounds also returns true, and the residuals then tell the quality.
        if (moved < 1e-3) break;
    }
    return true;
}

}  // namespace

void glo_propagate(const GloEph& e, double dt, double pos[3], double vel[3]) {
    double y[6] = {e.pos[0], e.pos[1], e.pos[2], e.vel[0], e.vel[1], e.vel[2]};
    double h = dt < 0 ? -kStep : kStep;
    // For dt = -150 the steps are -60, -60 and -30; the remainder brings its own sign. The 1e-9 s
    // tolerance ends the loop despite rounding.
    for (double left = dt; std::fabs(left) > 1e-9;) {
        if (std::fabs(left) < kStep) h = left;
        rk4(y, e.acc, h);
        left -= h;
    }
    for (int j = 0; j < 3; j++) pos[j] = y[j], vel[j] = y[3 + j];
}

bool quantise_glo(GloEph* e) {
    // Works on a copy, so a field that does not fit leaves *e as it was.
    GloEph q = *e;
    for (int j = 0; j < 3; j++) {
        if (!q_sm(e->pos[j] / 1e3, -11, 27, &q.pos[j]) || !q_sm(e->vel[j] / 1e3, -20, 24, &q.vel[j]) ||
            !q_sm(e->acc[j] / 1e3, -30, 5, &q.acc[j]))
            return false;
        q.pos[j] *= 1e3;
        q.vel[j] *= 1e3;
        q.acc[j] *= 1e3;
    }
    if (!q_sm(e->taun, -30, 22, &q.taun) || !q_sm(e->gamn, -40, 11, &q.gamn)) return false;
    *e = q;
    return true;
}

FitResult fit_glonass(const TruthOrbit& truth, GloEph* e) {
    FitResult res;
    const int mid = kSamples / 2;
    double want[kSamples][3];
    for (int i = 0; i < kSamples; i++) {
        double v[3], rv, rvd;
        truth.state(e->run_tb + (i - mid) * kStep, want[i], v, &rv, &rvd);
        // The true state at tb, with no acceleration, is the first guess. It goes into *e itself
        // and stays there if the fit fails.
        if (i == mid)
            for (int j = 0; j < 3; j++) e->pos[j] = want[i][j], e->vel[j] = v[j], e->acc[j] = 0;
    }
    GloEph k = *e;
    // The acceleration's field is 5 bits: each rounding leaves the later parameters to take
    // up what it moved.
    if (!refine(want, 0, &k)) return res;
    for (int j = 0; j < 3; j++)
        k.pos[j] = std::ldexp(std::nearbyint(std::ldexp(k.pos[j] / 1e3, 11)), -11) * 1e3;
    if (!refine(want, 3, &k)) return res;
    for (int j = 0; j < 3; j++)
        k.vel[j] = std::ldexp(std::nearbyint(std::ldexp(k.vel[j] / 1e3, 20)), -20) * 1e3;
    if (!refine(want, 6, &k)) return res;
    // 15 * 2^-30 km/s^2 is about 1.4e-5 m/s^2, the field's limit; clamping keeps quantise_glo from
    // refusing the acceleration.
    const double amax = 15.0 * std::ldexp(1.0, -30) * 1e3;
    for (double& a : k.acc) a = std::fmax(-amax, std::fmin(amax, a));
    if (!quantise_glo(&k)) return res;
    double got[kSamples][3], sum = 0;
    // Measured on the rounded set, so the residuals include the rounding error.
    samples(k, got);
    for (int i = 0; i < kSamples; i++) {
        double d = std::sqrt((got[i][0] - want[i][0]) * (got[i][0] - want[i][0]) +
                             (got[i][1] - want[i][1]) * (got[i][1] - want[i][1]) +
                             (got[i][2] - want[i][2]) * (got[i][2] - want[i][2]));
        sum += d * d;
        res.max_m = std::fmax(res.max_m, d);
    }
    res.rms_m = std::sqrt(sum / kSamples);
    res.ok = true;
    *e = k;
    return res;
}

}  // namespace gpssky
