// The simulated sky: GPS orbits from broadcast-quantised Keplerian sets, a receiver (static
// or on waypoints) with its own clock, signal levels per satellite, and the observables a
// correlator sees at a given reading of the receiver's clock. Seeded and deterministic:
// the same options give the same sky, bit for bit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "glonass.h"
#include "orbit.h"
#include "route.h"
#include "sensors.h"

namespace gpssky {

constexpr double kC = 299792458.0;           // speed of light, m/s
constexpr double kMu = 3.986005e14;          // WGS 84 gravitational constant (GPS), m^3/s^2
constexpr double kOmegaE = 7.2921151467e-5;  // WGS 84 Earth rotation rate, rad/s
constexpr double kPi = 3.1415926535898;      // the value the GPS orbit algorithm uses
constexpr double kRelF = -4.442807633e-10;   // relativistic clock constant, s/sqrt(m)
constexpr double kL1Hz = 1575.42e6;
constexpr double kChipRate = 1.023e6;  // C/A chips per second
constexpr double kSecPerWeek = 604800.0;
constexpr int kDefaultWeek = 1617;

// Broadcast ephemeris and clock, every value already on its broadcast scale (angles in
// semicircles, as the navigation message carries them).
struct Kepler {
    int sv = 0;
    int week = kDefaultWeek;  // full week number
    int iode = 0, iodc = 0, health = 0, ura = 0;
    double toe = 0, toc = 0;
    double sqrta = 0, e = 0, i0 = 0, omega0 = 0, omega = 0, m0 = 0;
    double deltan = 0, omegadot = 0, idot = 0;
    double cuc = 0, cus = 0, crc = 0, crs = 0, cic = 0, cis = 0;
    double af0 = 0, af1 = 0, af2 = 0, tgd = 0;
};

// Rounds x to a multiple of 2^scale_exp; false when the result does not fit a field of
// `bits` bits (signed when `is_signed`).
bool quantise(double x, int scale_exp, int bits, bool is_signed, double* out);
// Quantises every field of k in place to its broadcast scale; false (k unchanged) with the
// name of the first field that does not fit.
bool quantise_kepler(Kepler* k, std::string* bad_field);

struct SatState {
    double pos[3];  // ECEF at the given time, m
    double vel[3];  // ECEF, m/s
    double clk;     // satellite clock offset incl. the relativistic term, less TGD, s
    double clk_rate;
};
// Position and clock at GPS time (week, tow) from a broadcast set.
SatState sat_state(const Kepler& k, int week, double tow);
// The same at tk seconds from the set's toe: callers keep times small so that a time of
// week's rounding (tens of picoseconds) never reaches ranges or Dopplers.
SatState sat_state_at(const Kepler& k, double tk);

// Geodesy (WGS 84).
void lla_to_ecef(const double lla[3], double ecef[3]);  // lat, lon rad; h m
void ecef_to_lla(const double ecef[3], double lla[3]);
// Azimuth and elevation (rad) of `sat` seen from `rx`.
void az_el(const double rx[3], const double sat[3], double* az, double* el);

// Klobuchar delay on L1 (m); t = GPS seconds of week.
double klobuchar(const double alpha[4], const double beta[4], double tow, const double lla[3], double az,
                 double el);
// Saastamoinen delay with the standard atmosphere and 70 % humidity (m).
double troposphere(const double lla[3], double el);

struct Waypoint {
    double t;  // seconds from the start of the run
    double lla[3];
};

struct ClockStep {
    double t;   // seconds from the start
    double dt;  // jump of the bias, s
};

// A scheduled change of one satellite's level.
struct LevelEvent {
    int sv;          // 0 = every satellite
    double t0, t1;   // seconds from the start
    double db_from;  // a ramp from db_from to db_to (both relative offsets, dB)
    double db_to;
};

// An urban canyon: walls of height `h` on both sides of a street of half-width `w`, the
// receiver in its middle. A satellite below the wall along its azimuth is blocked, or, with
// `reflect`, arrives off the far wall only: `loss_db` weaker, 2 w cos(el) |sin(az - street)|
// later.
struct Canyon {
    double street_az = 0;  // rad from north
    bool follow = false;   // the street runs along the receiver's heading
    double w = 10, h = 20, loss_db = 0;
    bool reflect = false;
    double t0 = -1e30, t1 = 1e30;
};

// One satellite received only off a reflector in a window.
struct NlosEvent {
    int sv;
    double t0, t1, extra_m, loss_db;
};

// A second ray summed with the direct one in the correlator.
struct MultipathEvent {
    int sv;  // 0 = every satellite
    double t0, t1, delay_m, rel_db, fade_hz;
};

struct Options {
    uint32_t seed = 1;
    int week = kDefaultWeek;
    double tow0 = 345600.0;    // start: GPS time of week, s
    double duration_s = 3600;  // clock random walk drawn this far; held beyond
    std::vector<Waypoint> path = {{0, {0.6528, 0.2013, 250.0}}};  // one point = static
    // A drive with rounded corners and speed ramps (replaces `path` when it has two points).
    std::vector<RoutePoint> route;
    double route_lat_acc = 3.0;  // m/s^2 in the corners' arcs
    double route_lon_acc = 2.0;  // m/s^2 of the speed ramps
    // Receiver clock: bias = b0 + d0 t + integrated random walk + steps.
    double clk_bias_s = 1.5e-4;
    double clk_drift = 2.0e-7;  // s/s (0.2 ppm)
    double clk_rw = 1.0e-10;    // random walk of the drift per sqrt(s) (s/s/sqrt(s))
    std::vector<ClockStep> clk_steps;
    std::vector<ClockStep> drift_steps;  // t, change of the drift (s/s) from t on
    // Signal level at the antenna: zenith level, loss towards the horizon.
    double level_zenith_dbm = -125.0;
    double level_horizon_loss_db = 10.0;
    double mask_deg = 5.0;               // below this a satellite is not visible
    double fade_sigma_db = 0.0;          // fading: std of a smooth Gaussian process
    double fade_tau_s = 10.0;            // its correlation time
    std::vector<LevelEvent> levels;      // ramps and blockages (a blockage is a step to -99 dB)
    double noise_floor_dbm_hz = -172.0;  // C/N0 = level - this
    std::vector<int> svs;                // satellites in the sky (empty = 1..31)
    std::vector<Canyon> canyons;         // the first in force at a time holds
    std::vector<NlosEvent> nlos;
    std::vector<MultipathEvent> multipath;
    SensorOptions sensors;  // the phone's sensors along the trajectory
    // GLONASS satellites (none unless asked for): the slots with their frequency channels;
    // empty with `glonass` set: the seeded 24-slot constellation.
    bool glonass = false;
    std::vector<std::pair<int, int>> glo_slots;
    double glo_icb_m = 3.0;  // the receiver's inter-channel biases are drawn within +- this (m)
    double alpha[4] = {1.1176e-08, 7.4506e-09, -5.9605e-08, -5.9605e-08};
    double beta[4] = {90112.0, 0.0, -196608.0, -65536.0};
};

// What the correlator of one satellite sees at one receiver clock reading.
struct Obs {
    int sv;
    double t_true;       // GPS time of reception, s of week
    double t_tx;         // GPS time of transmission, s of week (for display: rounded)
    double t_code;       // satellite clock time stamped on the received code, s of week (rounded)
    double flight;       // reception - transmission, s (exact)
    double sv_clk;       // satellite clock offset at transmission, s
    double range;        // geometric range incl. Earth rotation, m
    double iono, tropo;  // delays, m
    double pseudorange;  // c (chip clock reading - t_code), m
    double doppler;      // -dP/dt / c (dimensionless ratio)
    double carrier_cyc;  // accumulated carrier phase, cycles (its rate is doppler x L1)
    double code_chips;   // code phase in the current millisecond, 0..1023
    uint32_t code_ms;    // whole milliseconds of t_code into the week
    int bit;             // 20-ms bit within the subframe, 0..299
    int ms_in_bit;       // millisecond within the bit, 0..19
    uint32_t subframe;   // subframe count into the week (TOW count of the next subframe - 1)
    double az, el;       // rad
    double level_dbm;    // signal level, dBm
    double cn0;          // dB-Hz
    bool visible;
    // The way the signal comes: direct (los), or only off a reflector (extra_m longer, in the
    // pseudorange and carrier; path_loss_db weaker, in the level), or blocked by a wall.
    bool los = true, blocked = false;
    double extra_m = 0, path_loss_db = 0;
    // A second ray summed with the received one: relative amplitude, delay, and its carrier
    // phase behind the first (cycles); amp 0 when none.
    double mp_amp = 0, mp_delay_m = 0, mp_phase_cyc = 0;
    // GLONASS: the slot and frequency channel (sv is then 59 + fcn), the carrier; times and
    // the code are GLONASS time (UTC + 3 h): code_ms the milliseconds of the day, code_chips
    // 0..511, bit the 10-ms symbol in the 2-s string, subframe the string of the day.
    bool glo = false;
    int slot = 0, fcn = 0;
    double carrier_hz = kL1Hz;
};

// The code error (m) and carrier error (m, in the sense of the range) that a coherent
// early-minus-late loop of `spacing_chips` and a phase lock make of a second ray.
void multipath_errors(double amp, double delay_m, double phase_cyc, double spacing_chips, double* code_m,
                      double* carrier_m);

class Sky {
  public:
    explicit Sky(const Options& o);
    const Options& options() const { return o_; }
    // The broadcast set of every satellite at the start of the run.
    const std::vector<Kepler>& ephemerides() const;
    const Kepler* eph(int sv) const;
    // Every broadcast set of `sv` over the run, toe rising (one per 2-hour boundary from the
    // one at or before the start to the last one at or before `duration`); empty if unknown.
    const std::vector<Kepler>& sets(int sv) const;
    // The set the satellite broadcasts at run time t: each set from its toe on (the first
    // from the start).
    const Kepler* eph_at(int sv, double t) const;
    // Run time of a set's toe (may be negative) and of the start of its broadcast.
    double run_of_toe(const Kepler& k) const { return -from_toe(k, 0); }
    double broadcast_from(const Kepler& k) const { return run_of_toe(k) > 0 ? run_of_toe(k) : 0.0; }
    // The fit of set j of `sv` against the truth over its fit interval (m, after rounding).
    double fit_rms_m(int sv, size_t j) const;
    double fit_max_m(int sv, size_t j) const;
    // The satellite's true state at run time t (the time of transmission): the continuous
    // orbit, and the clock with the relativistic term of that orbit, less TGD.
    SatState sat_truth(int sv, double t) const;

    // Receiver truth at run time t (seconds from the start).
    void rx_state(double t, double pos[3], double vel[3]) const;
    // The same with speed, heading, accelerations (a route's; from the velocity otherwise).
    void motion(double t, Motion* m) const;
    bool on_route() const { return !route_.empty(); }
    double clk_bias(double t) const;   // s
    double clk_drift(double t) const;  // s/s
    // Run time at which the receiver's clock reads tow0 + local_s.
    double true_time_of_local(double local_s) const;

    double level_dbm(int sv, double t, double el) const;
    // The second ray of `sv` at run time t, if any (amp 0 otherwise).
    void multipath_at(int sv, double t, double* amp, double* delay_m, double* phase_cyc) const;

    // Observables of `sv` when the receiver clock reads tow0 + local_s.
    Obs observe(int sv, double local_s) const;
    // One truth record per second: a receiver line and a line per visible satellite.
    void write_truth(FILE* f, double t) const;
    // The ephemerides as the "gps" list of a navigation-bit scenario (JSON).
    std::string navbits_gps_json() const;

    // GLONASS: the slots in the sky with their frequency channels.
    const std::vector<std::pair<int, int>>& glo_slots() const { return glo_list_; }
    int glo_fcn(int slot) const;  // -99 when the slot is not in the sky
    // Every broadcast set of a slot over the run, tb rising (one per 30-minute interval of
    // GLONASS time from the one holding the start to the one holding `duration`).
    const std::vector<GloEph>& glo_sets(int slot) const;
    const GloEph* glo_eph_at(int slot, double t) const;  // the set broadcast at run time t
    double glo_fit_max_m(int slot, size_t j) const;
    // True position and clock (satellite - GLONASS time) of a slot at run time t.
    SatState glo_truth(int slot, double t) const;
    // The slot of frequency channel sv - 59 highest in the sky at run time t (0: none).
    int glo_slot_of(int sv, double t) const;
    Obs observe_slot(int slot, double local_s) const;
    // The receiver's inter-channel bias of frequency channel k: its GLONASS code arrives this
    // much later (m) than the antenna's signal; the truth log's first lines.
    double icb_m(int k) const;
    int leap() const { return leap_; }
    // GLONASS time of day at run time t (s), and its four-year interval and day.
    double glo_tod(double t, int* n4 = nullptr, int* nt = nullptr) const;
    // The broadcast sets as the "glonass" list of a navigation-bit scenario (JSON): per
    // frequency channel the slot highest in the sky at the start.
    std::string navbits_glonass_json() const;
    // The truth log's opening lines of the sky itself (the inter-channel biases).
    void write_truth_head(FILE* f) const;
    // A satellite id the sky has: a GPS set, or a GLONASS frequency channel with a slot.
    bool has_sv(int sv) const;
    // Makes every satellite's orbit and fitted sets now (they are otherwise made when first
    // asked for), so that a live link's first observations do not wait for them.
    void prepare() const;

  private:
    double geometric(int sv, double t, double rx[3], double* flight, SatState* ss) const;
    double from_toe(const Kepler& k, double t) const;
    double pseudorange_at(int sv, double t, Obs* o) const;
    // How the signal of a satellite at (az, el) reaches the receiver at t.
    void ray_at(int sv, double t, double az, double el, Obs* o) const;
    double fade_db(int sv, double t) const;
    // Keys of the light-time machinery: GPS ids, and kGloKey + slot for GLONASS.
    static constexpr int kGloKey = 100;
    SatState sat_at(int key, double t) const;
    Obs observe_key(int key, double local_s) const;
    void make_glonass();
    double glo_s0_ = 0;  // GLONASS seconds (UTC + 3 h from 1980-01-06 00:00 Moscow) at run time 0
    int leap_ = 0;
    struct GloTruth {
        int slot = 0, k = 0;
        double pos[3] = {}, vel[3] = {};  // ECEF at run time 0
        double a0 = 0, a1 = 0;            // clock: satellite - GLONASS time = a0 + a1 t
        std::once_flag once;
        TruthOrbit orbit;
        std::vector<GloEph> sets;
        std::vector<double> max;
    };
    const GloTruth& glo(int slot) const;
    std::vector<std::pair<int, int>> glo_list_;
    std::unique_ptr<GloTruth[]> glo_;
    int glo_idx_[25];
    double icb_[14] = {};

    int index(int sv) const { return sv >= 0 && sv <= 32 ? idx_[sv] : -1; }

    Options o_;
    Route route_;
    mutable std::vector<Kepler> eph_;  // first sets, filled in as each satellite is made
    // A satellite's true orbit and its fitted sets, made when first asked for (most skies
    // of a test ask for a few satellites, or none).
    struct SvTruth {
        std::once_flag once;
        TruthOrbit orbit;
        std::vector<Kepler> sets;
        std::vector<double> rms, max;
    };
    const SvTruth& truth(int i) const;

    int idx_[33];
    std::vector<Kepler> ref_;  // the drawn sets: the state at the first toe and the clock
    double run_toe0_ = 0;
    int nsets_ = 1;
    std::unique_ptr<SvTruth[]> sv_;
    std::vector<double> rw_;  // integrated random-walk bias on a 1-s grid from t = 0
    std::vector<double> rw_rate_;
    std::vector<double> fade_phase_;
};

}  // namespace gpssky
