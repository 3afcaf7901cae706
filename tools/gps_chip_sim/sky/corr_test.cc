// The correlator model's statistics: each loss at its textbook value, and C/N0 recovered
// from the outputs' moments.
#include "corr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace gpssky;

namespace {

constexpr double kPiD = 3.14159265358979323846;

struct Moments {
    std::complex<double> mean;
    double var;  // per component
};

Moments draw(Correlator* c, const CorrIn& in, double off, int n) {
    std::complex<double> sum = 0;
    double ss = 0;
    std::vector<std::complex<double>> z(n);
    for (int i = 0; i < n; i++) {
        z[i] = c->cell(in, off);
        sum += z[i];
    }
    std::complex<double> m = sum / static_cast<double>(n);
    for (const auto& v : z) ss += std::norm(v - m);
    return {m, ss / (2.0 * (n - 1))};
}

}  // namespace

TEST(Correlator, LossesOfCodeFrequencyAndDataTransition) {
    struct Case {
        const char* name;
        double code_err, freq, edge;
        int before, after;
        double off, want;  // expected |mean| relative to the matched amplitude
    } cases[] = {
        {"matched", 0, 0, -1, 1, 1, 0, 1.0},
        {"half chip early", 0, 0, -1, 1, 1, -0.5, 0.5},
        {"code error 0.2 at a 0.5 cell", 0.2, 0, -1, 1, 1, 0.5, 0.3},
        {"outside the triangle", 0.7, 0, -1, 1, 1, 0.5, 0.0},
        {"frequency 1/(2T)", 0, 25.0, -1, 1, 1, 0, 2.0 / kPiD},
        {"frequency 1/T", 0, 50.0, -1, 1, 1, 0, 0.0},
        {"transition in the middle", 0, 0, 0.5, 1, -1, 0, 0.0},
        {"transition at a quarter", 0, 0, 0.25, 1, -1, 0, 0.5},
        {"no change of bit", 0, 0, 0.25, -1, -1, 0, 1.0},
    };
    Correlator c(11);
    for (const Case& k : cases) {
        CorrIn in;
        in.t_s = 0.020;
        in.cn0_dbhz = 45;
        in.code_err_chips = k.code_err;
        in.freq_err_hz = k.freq;
        in.edge_frac = k.edge;
        in.bit_before = k.before;
        in.bit_after = k.after;
        CorrIn matched;
        matched.t_s = in.t_s;
        matched.cn0_dbhz = in.cn0_dbhz;
        double a = std::abs(Correlator::signal(matched, 0));
        EXPECT_NEAR(std::abs(Correlator::signal(in, k.off)) / a, k.want, 1e-9) << k.name;
        Moments m = draw(&c, in, k.off, 4000);
        // Mean within 4 standard errors of the model; noise per component as set.
        double se = Correlator::sigma(in.t_s) / std::sqrt(4000.0);
        EXPECT_NEAR(std::abs(m.mean), k.want * a, 4.0 * se + 1e-9) << k.name;
        EXPECT_NEAR(std::sqrt(m.var) / Correlator::sigma(in.t_s), 1.0, 0.05) << k.name;
    }
}

TEST(Correlator, CarrierPhaseTurnsTheSum) {
    CorrIn in;
    in.phase_cyc = 0.25;
    std::complex<double> s = Correlator::signal(in, 0);
    EXPECT_NEAR(std::arg(s), kPiD / 2, 1e-12);
    in.bit_after = -1;
    EXPECT_NEAR(std::arg(Correlator::signal(in, 0)), -kPiD / 2, 1e-12);
}

TEST(Correlator, CarrierToNoiseComesBackFromTheOutputs) {
    for (double cn0 : {30.0, 38.0, 45.0, 50.0}) {
        CorrIn in;
        in.t_s = 0.020;
        in.cn0_dbhz = cn0;
        Correlator c(static_cast<uint64_t>(cn0));
        Moments m = draw(&c, in, 0, 20000);
        double est = 10.0 * std::log10(std::norm(m.mean) / (2.0 * m.var * in.t_s));
        EXPECT_NEAR(est, cn0, cn0 < 35 ? 0.5 : 0.1) << cn0;
    }
}

TEST(Correlator, SeededAndNeverZero) {
    CorrIn in;
    Correlator a(5), b(5), c(6);
    std::complex<double> x = a.cell(in, 0), y = b.cell(in, 0), z = c.cell(in, 0);
    EXPECT_EQ(x, y);
    EXPECT_NE(x, z);
    EXPECT_EQ(Correlator::magnitude_word(0.0), 1u);
    EXPECT_EQ(Correlator::magnitude_word({0.3, -0.2}), 1u);
    EXPECT_EQ(Correlator::magnitude_word({3.0, 4.0}), 5u);
    EXPECT_EQ(Correlator::magnitude_word({1e12, 0}), 0xFFFFFFFFu);
}

namespace {

// The host's normal-mode SNR estimate and its SNR-to-level table, written out from the
// receiver's description (not taken from the daemon).
// The four peak cells the host removes from the sums, each at its own code position (cell
// i at code phase + i - c, modulo the code), twice where the chip sums that position twice.
void noise_moments(const Mode1Report& r, uint32_t* n, uint64_t* rem, uint64_t* rem2) {
    const uint32_t* v = r.v;
    int c = v[3] > v[2] ? 3 : 2;
    int p = v[c - 1] > v[c + 1] ? c - 1 : c;
    for (int i = p - 1; i <= p + 2; i++) {
        int pos = ((r.code_phase + i - c) % 2046 + 2046) % 2046;
        for (int k = 0; k < (pos < 66 ? 2 : 1); k++) {
            *rem += v[i];
            *rem2 += static_cast<uint64_t>(v[i]) * v[i];
            (*n)--;
        }
    }
}

int host_mode1_snr(const Mode1Report& r, uint16_t agc) {
    const uint32_t* v = r.v;
    int c = v[3] > v[2] ? 3 : 2;
    int p = v[c - 1] > v[c + 1] ? c - 1 : c;
    uint32_t peak = (v[p - 1] + v[p] + v[p + 1] + v[p + 2] + 1) >> 1;
    uint32_t n = 2112;
    uint64_t rem = 0, rem2 = 0;
    noise_moments(r, &n, &rem, &rem2);
    uint64_t mean = (r.mag_sum - rem) / n, msq = (r.pwr_sum - rem2) / n;
    if (mean * mean > msq) return 0;
    double stdev = std::floor(std::sqrt(static_cast<double>(msq - mean * mean) * 65536.0) + 0.5);
    double excess = static_cast<double>(peak) - 2.0 * static_cast<double>(mean);
    double q8 = std::floor((excess > 0 ? excess : 0) * 65536.0 / stdev + 0.5);
    double ratio = std::floor(
        (static_cast<double>(static_cast<uint64_t>(stdev) << 8) / static_cast<double>(mean + agc)) *
        std::sqrt(static_cast<double>(r.nc)));
    int snr = (static_cast<int>(q8) + 128) >> 8;
    if (ratio > 49807 && snr <= 11) return 1;
    return snr > 255 ? 255 : snr;
}

const unsigned char kLevelTable[6][6][7] = {
    {{145, 140, 138, 135, 131, 128, 124},
     {148, 144, 142, 139, 136, 133, 129},
     {151, 147, 145, 142, 139, 136, 133},
     {153, 149, 147, 144, 142, 139, 136},
     {158, 153, 151, 148, 145, 143, 140},
     {160, 155, 152, 150, 147, 144, 142}},
    {{146, 142, 139, 136, 132, 128, 124},
     {150, 146, 143, 140, 137, 134, 130},
     {153, 149, 146, 143, 141, 138, 134},
     {155, 151, 148, 146, 143, 140, 137},
     {159, 155, 152, 149, 147, 144, 142},
     {161, 156, 154, 151, 148, 146, 143}},
    {{147, 143, 140, 136, 133, 129, 124},
     {150, 146, 144, 141, 138, 134, 130},
     {154, 149, 147, 144, 141, 138, 135},
     {156, 151, 149, 146, 144, 141, 138},
     {160, 155, 153, 150, 148, 145, 142},
     {162, 157, 154, 152, 149, 147, 144}},
    {{148, 143, 140, 137, 133, 129, 124},
     {152, 147, 145, 142, 138, 135, 131},
     {155, 151, 148, 145, 142, 139, 135},
     {157, 153, 150, 147, 145, 142, 138},
     {161, 157, 154, 151, 149, 146, 143},
     {162, 158, 155, 153, 150, 148, 145}},
    {{149, 145, 141, 138, 134, 129, 125},
     {153, 149, 146, 143, 139, 135, 131},
     {156, 152, 149, 146, 143, 140, 136},
     {158, 154, 152, 149, 146, 143, 139},
     {162, 158, 155, 153, 150, 148, 144},
     {164, 160, 157, 154, 152, 149, 146}},
    {{151, 146, 142, 138, 134, 129, 125},
     {155, 150, 147, 144, 140, 136, 131},
     {158, 153, 151, 148, 144, 141, 137},
     {160, 156, 153, 150, 147, 144, 140},
     {164, 159, 157, 154, 152, 149, 146},
     {165, 161, 158, 156, 153, 151, 148}},
};

double host_level_dbm(int coh, int nc, int snr) {
    int o = coh >= 20 ? 5 : coh >= 10 ? 4 : coh >= 5 ? 3 : coh >= 3 ? 2 : coh >= 2 ? 1 : 0;
    const double tk[6] = {100, 500, 2000, 5000, 30000, 60000};
    const double uk[7] = {7, 15, 20, 25, 30, 35, 40};
    double e = snr <= 5 ? 15 : std::floor(20.0 * std::log10(static_cast<double>(snr)) + 0.5);
    double cn = static_cast<double>(coh) * nc;
    int t = 0, u = 0;
    for (int i = 5; i >= 1; i--)
        if (tk[i] <= cn) {
            t = i;
            break;
        }
    for (int i = 6; i >= 1; i--)
        if (uk[i] <= e) {
            u = i;
            break;
        }
    double l = t < 5 ? (cn - tk[t]) / (tk[t + 1] - tk[t]) : 0;
    double h = u < 6 ? (e - uk[u]) / (uk[u + 1] - uk[u]) : 0;
    auto T = [&](int ti, int ui) {
        return static_cast<double>(kLevelTable[o][ti > 5 ? 5 : ti][ui > 6 ? 6 : ui]);
    };
    double val = (1 - l) * (1 - h) * T(t, u) + l * (1 - h) * T(t + 1, u) + l * h * T(t + 1, u + 1) +
                 (1 - l) * h * T(t, u + 1);
    return -1.0 - val;
}

}  // namespace

// The level the host reads from a normal-mode result against the level the sky set. The
// chip's noise floor (C/N0 = level + 172 dB) is what makes the two agree; a different
// floor shows here as an offset.
TEST(Correlator, NormalModeSnrGivesBackTheLevelThroughTheHostTable) {
    // Above about -134 dBm at 20 ms x 50 the table itself saturates (SNR knot 40 dB), so the
    // cases stay below.
    struct Case {
        int coh, nc;
        double level, tol;
    } cases[] = {{20, 50, -135, 1.5},  {20, 50, -138, 1.5},  {20, 50, -140, 1.5},  {20, 50, -143, 1.5},
                 {10, 20, -133, 1.5},  {10, 20, -138, 1.5},  {10, 20, -144, 1.5},  {10, 50, -140, 1.5},
                 {20, 100, -145, 1.5}, {20, 250, -148, 1.5}, {20, 250, -145, 1.5}, {4, 50, -132, 1.5},
                 {1, 200, -130, 1.5},  {20, 10, -140, 1.5}};
    Correlator c(77);
    for (const Case& k : cases) {
        CorrIn in;
        in.t_s = k.coh / 1000.0;
        in.cn0_dbhz = k.level + 172.0;
        in.code_err_chips = -0.25;  // the peak between cells 2 and 3
        double sum = 0;
        const int reps = 16;
        for (int i = 0; i < reps; i++) {
            Mode1Report r = mode1_normal(&c, in, 700, static_cast<uint16_t>(k.nc));
            int snr = host_mode1_snr(r, 0);
            sum += host_level_dbm(k.coh, k.nc, snr);
        }
        double got = sum / reps;
        EXPECT_NEAR(got, k.level, k.tol) << "coh " << k.coh << " nc " << k.nc << " level " << k.level;
    }
}

// Results whose peak lies at or next to either end of the code: the cells wrap round it,
// and the sums hold each position's value once, the first 66 twice.
TEST(Correlator, NormalModeCellsWrapRoundTheCode) {
    const int phases[] = {0, 1, 2, 3, 64, 65, 66, 67, 500, 2043, 2044, 2045};
    Correlator c(91);
    for (int cp : phases) {
        CorrIn in;
        in.t_s = 0.010;
        in.cn0_dbhz = 52;
        in.code_err_chips = -0.25;  // the peak between cells 2 and 3
        std::vector<uint32_t> all;
        Mode1Report r = mode1_normal(&c, in, static_cast<uint16_t>(cp), 10, &all);
        ASSERT_EQ(all.size(), 2046u);
        // The register names the larger of the two tops.
        EXPECT_EQ(r.code_phase, r.v[3] > r.v[2] ? (cp + 1) % 2046 : cp);
        for (int k = 0; k < 6; k++) {
            EXPECT_GT(r.v[k], 0u) << "cp " << cp << " cell " << k;
            EXPECT_EQ(r.v[k], all[static_cast<size_t>((cp + k - 2 + 2046) % 2046)])
                << "cp " << cp << " cell " << k;
        }
        // The triangle: two equal tops, their shoulders, noise beyond.
        EXPECT_GT(std::min(r.v[2], r.v[3]), 2 * std::max(r.v[1], r.v[4])) << cp;
        EXPECT_GT(std::min(r.v[1], r.v[4]), 2 * std::max(r.v[0], r.v[5])) << cp;
        uint64_t mag = 0, pwr = 0, noise = 0, cnt = 0;
        for (int pos = 0; pos < 2112; pos++) {
            uint64_t v = all[static_cast<size_t>(pos % 2046)];
            mag += v;
            pwr += v * v;
            int k = ((pos % 2046) - cp + 2 + 2046) % 2046;
            if (k >= 6) noise += v, cnt++;
        }
        EXPECT_EQ(r.mag_sum, mag) << cp;
        EXPECT_EQ(r.pwr_sum, pwr) << cp;
        // What the host's estimate leaves is the noise alone (cells 0 and 5 are noise too).
        uint32_t n = 2112;
        uint64_t rem = 0, rem2 = 0;
        noise_moments(r, &n, &rem, &rem2);
        double mean = static_cast<double>(r.mag_sum - rem) / n;
        EXPECT_NEAR(mean, static_cast<double>(noise) / static_cast<double>(cnt), 1.0) << cp;
    }
}
