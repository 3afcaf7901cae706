// The satellites' true orbits and the broadcast sets fitted to them. The truth is one
// continuous orbit per satellite (point mass and the Earth's oblateness, integrated in an
// inertial frame and interpolated by quintic Hermite polynomials between one-minute nodes),
// so nothing jumps when a new broadcast set takes over; each broadcast set is a
// least-squares fit of the Keplerian parameters to it over its four-hour fit interval.
#pragma once

#include <vector>

namespace gpssky {

struct Kepler;

class TruthOrbit {
  public:
    TruthOrbit() = default;
    // Integrates from the ECEF state (pos, vel) at run time t_ref over [t_lo, t_hi]
    // (run times, seconds from the start of the run; t_lo <= t_ref <= t_hi). The inertial
    // frame coincides with ECEF at t_ref.
    TruthOrbit(double t_ref, const double pos[3], const double vel[3], double t_lo, double t_hi);
    bool covers(double t) const { return !node_.empty() && t >= t_lo_ && t <= t_hi_; }
    double t_lo() const { return t_lo_; }
    double t_hi() const { return t_hi_; }
    // ECEF position (m) and velocity (m/s) at run time t (held at the ends of the span);
    // rv = r . v in the inertial frame (m^2/s) and its rate, for the relativistic clock term.
    void state(double t, double pos[3], double vel[3], double* rv, double* rv_rate) const;

  private:
    struct Node {
        double r[3], v[3], a[3];
    };
    double t_ref_ = 0, t_lo_ = 0, t_hi_ = 0, step_ = 60.0;
    std::vector<Node> node_;
};

// Solves min |A x - b| by Householder QR (m rows, n columns, row-major A); false when
// the columns are dependent.
bool least_squares(std::vector<double> a, std::vector<double> b, int m, int n, double* x);

// Acceleration of the point-mass and J2 field at inertial position r (m/s^2).
void j2_accel(const double r[3], double a[3]);

struct FitResult {
    double rms_m = 0;  // over the fit interval, after rounding to the broadcast scales
    double max_m = 0;
    int iterations = 0;
    bool ok = false;
};

// Least-squares fit of the 15 orbital parameters of `guess` (its toe, week and clock kept)
// to `truth` over toe +- half_span_s; run_of_toe is the set's toe in run time. The result
// is rounded to the broadcast scales; false when it does not converge or fit the fields.
FitResult fit_broadcast(const TruthOrbit& truth, double run_of_toe, double half_span_s, Kepler* set);

}  // namespace gpssky
