#include "corr.h"

#include <cmath>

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

}  // namespace

double Correlator::sigma(double t_s) {
    return kCorrSigma1ms * std::sqrt(t_s / 0.001);
}

std::complex<double> Correlator::signal(const CorrIn& in, double offset_chips) {
    double tri = 1.0 - std::fabs(in.code_err_chips + offset_chips);
    if (tri <= 0) return 0;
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
    return amp * tri * s * std::polar(1.0, 2.0 * kPiD * in.phase_cyc);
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

Mode1Report mode1_normal(Correlator* c, const CorrIn& at_cell2, uint16_t code_phase, uint16_t nc) {
    Mode1Report r{};
    r.code_phase = code_phase;
    r.nc = nc;
    r.coh_ms = static_cast<uint8_t>(std::lround(at_cell2.t_s * 1000.0));
    double norm = 1.0 / (nc * std::sqrt(at_cell2.t_s / 0.001));
    CorrIn noise = at_cell2;
    noise.cn0_dbhz = -300;  // far from the peak: noise only
    uint64_t mag = 0, pwr = 0;
    for (int pos = 0; pos < 2112; pos++) {
        int half = pos < 2046 ? pos : pos - 2046;  // the first 66 positions come round again
        int k = half - static_cast<int>(code_phase) + 2;
        bool is_cell = k >= 0 && k < 6;
        uint32_t v;
        if (is_cell && pos >= 2046) {
            v = r.v[k];  // the same position searched again
        } else {
            double sum = 0;
            for (int n = 0; n < nc; n++)
                sum += std::abs(is_cell ? c->cell(at_cell2, 0.5 * (k - 2)) : c->cell(noise, 0));
            v = static_cast<uint32_t>(std::floor(sum * norm + 0.5));
            if (v < 1) v = 1;
        }
        if (is_cell && pos < 2046) r.v[k] = v;
        mag += v;
        pwr += static_cast<uint64_t>(v) * v;
    }
    r.mag_sum = mag > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(mag);
    r.pwr_sum = pwr >= 0xFFFFFFFFull ? 0xFFFFFFFEu : static_cast<uint32_t>(pwr);  // all ones means "missing"
    return r;
}

}  // namespace gpssky
