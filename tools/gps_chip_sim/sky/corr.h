// Correlator outputs of one channel cell per coherent interval: the replica against the
// sky's signal, at packet level. The replica follows what the host programmed; only the
// difference from the truth (code offset, residual frequency, phase) enters here.
#pragma once

#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace gpssky {

// Noise per I and Q component of a 1-ms coherent sum, in the chip's units.
constexpr double kCorrSigma1ms = 256.0;

struct CorrIn {
    double code_err_chips = 0;  // replica minus signal code phase at the cell's centre tap
    double freq_err_hz = 0;     // signal minus replica carrier frequency
    double phase_cyc = 0;       // signal minus replica carrier phase at the interval's start
    double t_s = 0.001;         // coherent interval
    double cn0_dbhz = 45;
    double edge_frac = -1;              // where a data-bit edge falls in the interval (0..1), or < 0
    int bit_before = 1, bit_after = 1;  // +1 / -1
    // A second ray summed with the first: relative amplitude, delay (chips) and carrier phase
    // behind it (cycles); none with amplitude 0.
    double mp_amp = 0, mp_delay_chips = 0, mp_phase_cyc = 0;
};

// A normal-mode search result: six cells at half-chip spacing around the code phase and the
// magnitude and power sums over the 2112 positions searched (2046 plus the first 66 again).
// Each value is the mean magnitude of n coherent sums at `search_value_scale` times the 1-ms
// noise level; a result whose largest value exceeds 12 bits is scaled down by a power of two.
struct Mode1Report {
    uint32_t v[6];
    uint32_t mag_sum, pwr_sum;
    uint16_t code_phase;  // half chips, 0-2045
    uint16_t nc;          // non-coherent count
    uint8_t coh_ms;
};

constexpr int kMode1Positions = 2046;  // half-chip positions of the code
constexpr int kMode1Searched = 2112;   // the positions summed: the code, then its first 66 again

// The scale of a search's values against the 1-ms noise level: as large as the 32-bit power
// sum over 2112 positions allows, so that the host's whole-number mean and mean square leave
// the spread of long searches intact.
double search_value_scale(int nc);

// What a search's C/N0 is worth against the ideal detector of `nc` non-coherent sums (dB):
// the chip's searches gain faster with the count than the square root of an ideal one, and
// this fit makes the host's SNR-to-level table read the sky's level back (CONSTANTS.md).
double search_cn0_offset_db(int nc);

// The cross-correlation of satellite b's signal with satellite a's code, as a channel for a
// sees it: a peak `db_below` (21-24 dB) below b's level at `offset_chips` (0-1023) after b's
// own code phase. Fixed per ordered pair and seed.
struct XcorrPair {
    double db_below;
    double offset_chips;
};
XcorrPair xcorr_pair(uint32_t seed, int a, int b);

class Correlator;
// `at_cell2` describes the signal against cell 2 (its code error is cell 2's). Cell k lies at
// code position (code_phase + k - 2) mod 2046; the report's code phase is cell 2's position,
// or cell 3's when cell 3 is the larger (the position of the centre the host reads). `all`,
// when given, receives every position's value (what the sums are made of).
Mode1Report mode1_normal(Correlator* c, const CorrIn& at_cell2, uint16_t code_phase, uint16_t nc,
                         std::vector<uint32_t>* all = nullptr);

class Correlator {
  public:
    explicit Correlator(uint64_t seed) : g_(seed) {}
    // The complex sum of one cell displaced `offset_chips` from the centre tap.
    std::complex<double> cell(const CorrIn& in, double offset_chips);
    // The same without noise: what the sums average to.
    static std::complex<double> signal(const CorrIn& in, double offset_chips);
    static double sigma(double t_s);  // noise per component of a t_s sum
    // A magnitude word as the chip sends it: rounded, and never 0.
    static uint32_t magnitude_word(std::complex<double> z);

  private:
    double normal();
    std::mt19937_64 g_;
};

}  // namespace gpssky
