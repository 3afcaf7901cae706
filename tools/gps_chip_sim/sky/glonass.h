// GLONASS broadcast ephemerides: the immediate data of strings 1-4 (position, velocity and
// the luni-solar acceleration at tb in PZ-90, the clock's tau_n and gamma_n), the receiver's
// Runge-Kutta propagation of them, and the least-squares fit of one set to a true orbit over
// its 30-minute interval.
#pragma once

#include "orbit.h"

namespace gpssky {

constexpr double kGloF0 = 1602e6;           // carrier of frequency channel 0, Hz
constexpr double kGloDf = 562500.0;         // channel spacing, Hz
constexpr double kGloChipRate = 0.511e6;    // chips per second (511 a millisecond)
constexpr double kGloHalfInterval = 900.0;  // a set serves tb +- 15 minutes
inline double glo_carrier_hz(int k) {
    return kGloF0 + kGloDf * k;
}

struct GloEph {
    int slot = 0, k = 0;  // orbital slot 1-24, frequency channel -7..+6
    int tb = 0;           // 15-minute index of the reference time in the GLONASS day (1-95)
    int n4 = 0, nt = 0;   // four-year interval from 1996 (1-31) and day in it (1-1461), of tb
    double run_tb = 0;    // tb in run time (s from the start)
    double run_from = 0;  // the set is broadcast from this run time (its interval's start, or 0)
    double pos[3] = {}, vel[3] = {}, acc[3] = {};  // PZ-90 at tb: m, m/s, m/s^2
    double taun = 0;                               // GLONASS time - satellite time at tb, s
    double gamn = 0;                               // relative frequency offset of the satellite clock
    int health = 0, age = 0;
};

// The set's satellite position and velocity at tb + dt (the ICD's equations of motion:
// central field, J2, the Earth's rotation and the set's constant acceleration; classical
// Runge-Kutta in steps of at most 60 s).
void glo_propagate(const GloEph& e, double dt, double pos[3], double vel[3]);
// Satellite clock - GLONASS time at tb + dt, s.
inline double glo_clock(const GloEph& e, double dt) {
    return -e.taun + e.gamn * dt;
}
// Rounds every broadcast field to its scale (km, km/s, km/s^2 in 2^-11, 2^-20, 2^-30; tau_n
// 2^-30 s, gamma_n 2^-40); false when one does not fit its field.
bool quantise_glo(GloEph* e);
// Fits position, velocity and acceleration at e->run_tb to the truth over tb +- 15 minutes,
// rounded to the broadcast scales (each rounding followed by a refit of what is left).
FitResult fit_glonass(const TruthOrbit& truth, GloEph* e);

}  // namespace gpssky
