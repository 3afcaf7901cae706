#include "corr.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace gpssky {

namespace {

constexpr double kPiD = 3.14159265358979323846;

double sinc(double x) {
    return std::fabs(x) < 1e-12 ? 1.0 : std::sin(x) / x;
}

// Mean of exp(j 2 pi f t) over [a, b] of an interval of length T, weighted by (b - a) / T.
std::complex<double> segment(double f, double a, double b, double t) {
    double len = b - a;
    if (len <= 0) return 0;
    double mid = 0.5 * (a + b);
    return std::polar(len / t * sinc(kPiD * f * len), 2.0 * kPiD * f * mid);
}

uint64_t mix64(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

double search_value_scale(int nc) {
    // Noise mean 320 at scale 1: 2112 x (4 x 320)^2 fits 32 bits once the spread is small.
    return nc < 8 ? 2.0 : 4.0;
}

double search_cn0_offset_db(int nc) {
    double n = nc < 10 ? 10.0 : nc > 2000 ? 2000.0 : static_cast<double>(nc);
    return 1.97 * std::log10(n) - 4.55;
}

XcorrPair xcorr_pair(uint32_t seed, int a, int b) {
    uint64_t h = mix64(0x9E3779B97F4A7C15ull ^ (uint64_t(seed) << 16) ^ (uint64_t(a & 0xFF) << 8) ^
                       uint64_t(b & 0xFF));
    double u1 = static_cast<double>(h >> 11) * (1.0 / 9007199254740992.0);
    double u2 = static_cast<double>(mix64(h) >> 11) * (1.0 / 9007199254740992.0);
    return {21.0 + 3.0 * u1, 1023.0 * u2};
}

double Correlator::sigma(double t_s) {
    return kCorrSigma1ms * std::sqrt(t_s / 0.001);
}

std::complex<double> Correlator::signal(const CorrIn& in, double offset_chips) {
    double tri = std::fmax(0.0, 1.0 - std::fabs(in.code_err_chips + offset_chips));
    // The later ray: its code lags, so the replica leads it by the delay more.
    std::complex<double> rays = tri;
    if (in.mp_amp > 0) {
        double tri2 = std::fmax(0.0, 1.0 - std::fabs(in.code_err_chips + in.mp_delay_chips + offset_chips));
        rays += in.mp_amp * tri2 * std::polar(1.0, -2.0 * kPiD * in.mp_phase_cyc);
    }
    if (rays == std::complex<double>(0)) return 0;
    // A^2 / (2 sigma^2) = C/N0 x T for a matched sum.
    double cn0 = std::pow(10.0, in.cn0_dbhz / 10.0);
    double amp = sigma(in.t_s) * std::sqrt(2.0 * cn0 * in.t_s);
    std::complex<double> s;
    if (in.edge_frac > 0 && in.edge_frac < 1) {
        double e = in.edge_frac * in.t_s;
        s = static_cast<double>(in.bit_before) * segment(in.freq_err_hz, 0, e, in.t_s) +
            static_cast<double>(in.bit_after) * segment(in.freq_err_hz, e, in.t_s, in.t_s);
    } else {
        s = static_cast<double>(in.bit_after) * segment(in.freq_err_hz, 0, in.t_s, in.t_s);
    }
    return amp * rays * s * std::polar(1.0, 2.0 * kPiD * in.phase_cyc);
}

double Correlator::normal() {
    // Box-Muller over the fully specified engine: the same draws on every library.
    double u = (static_cast<double>(g_() >> 11) + 0.5) * (1.0 / 9007199254740992.0);
    double v = (static_cast<double>(g_() >> 11) + 0.5) * (1.0 / 9007199254740992.0);
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * kPiD * v);
}

std::complex<double> Correlator::cell(const CorrIn& in, double offset_chips) {
    double s = sigma(in.t_s);
    double i = normal() * s, q = normal() * s;
    return signal(in, offset_chips) + std::complex<double>(i, q);
}

uint32_t Correlator::magnitude_word(std::complex<double> z) {
    double m = std::floor(std::abs(z) + 0.5);
    if (m < 1) return 1;
    if (m > 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(m);
}

Mode1Report mode1_normal(Correlator* c, const CorrIn& at_cell2, uint16_t code_phase, uint16_t nc,
                         std::vector<uint32_t>* all) {
    Mode1Report r{};
    r.code_phase = static_cast<uint16_t>(code_phase % kMode1Positions);
    r.nc = nc;
    r.coh_ms = static_cast<uint8_t>(std::lround(at_cell2.t_s * 1000.0));
    double norm = search_value_scale(nc) / (nc * std::sqrt(at_cell2.t_s / 0.001));
    CorrIn sig = at_cell2;
    sig.cn0_dbhz += search_cn0_offset_db(nc);
    CorrIn noise = at_cell2;
    noise.cn0_dbhz = -300;  // far from the peak: noise only
    // Each code position's value once; the code is periodic, so the cells around the code
    // phase wrap past either end of it.
    std::vector<uint32_t> val(kMode1Positions);
    for (int pos = 0; pos < kMode1Positions; pos++) {
        int k = ((pos - r.code_phase + 2) % kMode1Positions + kMode1Positions) % kMode1Positions;
        bool is_cell = k < 6;
        double sum = 0;
        for (int n = 0; n < nc; n++)
            sum += std::abs(is_cell ? c->cell(sig, 0.5 * (k - 2)) : c->cell(noise, 0));
        uint32_t v = static_cast<uint32_t>(std::floor(sum * norm + 0.5));
        val[static_cast<size_t>(pos)] = v < 1 ? 1 : v;
    }
    // 12-bit cells: a strong result is scaled down by a power of two, the sums with it.
    uint32_t top = *std::max_element(val.begin(), val.end());
    int down = 0;
    while ((top >> down) > 4095) down++;
    if (down)
        for (uint32_t& v : val) v = std::max<uint32_t>(1, (v + (1u << (down - 1))) >> down);
    for (int k = 0; k < 6; k++)
        r.v[k] = val[static_cast<size_t>((r.code_phase + k - 2 + kMode1Positions) % kMode1Positions)];
    // The search covers the code and then its first positions again.
    uint64_t mag = 0, pwr = 0;
    for (int pos = 0; pos < kMode1Searched; pos++) {
        uint64_t v = val[static_cast<size_t>(pos % kMode1Positions)];
        mag += v;
        pwr += v * v;
    }
    r.mag_sum = mag > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(mag);
    r.pwr_sum = pwr >= 0xFFFFFFFFull ? 0xFFFFFFFEu : static_cast<uint32_t>(pwr);  // all ones means "missing"
    // The register names the peak: cell 3's position when that cell is the larger of the two.
    if (r.v[3] > r.v[2]) r.code_phase = static_cast<uint16_t>((r.code_phase + 1) % kMode1Positions);
    if (all) *all = std::move(val);
    return r;
}

}  // namespace gpssky
