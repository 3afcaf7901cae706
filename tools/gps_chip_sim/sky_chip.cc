#include "sky_chip.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "chip_words.h"

namespace gpschip {

using gpssky::Correlator;
using gpssky::CorrIn;
using gpssky::kChipRate;
using gpssky::kL1Hz;

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kNoSignal = -300.0;  // C/N0 of a satellite that is not there
constexpr double kPiHalf = 1.5707963267948966;
constexpr int kExactSums = 256;  // beyond, a search cell's sum is drawn whole
// Binning searches whole code periods on many channels for seconds: their noise-only cells
// are drawn whole above this many sums, so that the chip keeps up with scaled clocks.
constexpr int kBinExactSums = 8;
// Binning's mode 3 after range 2: its length (inside the host's 3-s time-out) and the
// 1-ms sums behind its bit-phase energies.
constexpr int kBinM3Ms = 2000;
constexpr double kLssIn = -148.0, kLssOut = -145.0;  // least-squares reports below, loops above
constexpr int kBinNoXcorSums = 500;                  // binning scans this long skip the xcor test
// Carrier cycle slips: below -147 dBm, 0.2 a second at -147, ten times more every 10 dB
// weaker, at most 2 a second.
constexpr double kSlipBelow = -147.0, kSlipRate = 0.2, kSlipMax = 2.0;

// Correlator cell offset (replica code phase advance, chips) of tap `k` in a vector whose
// centre tap is `centre`: the taps run early to late, tap k being the replica delayed by
// (k - centre) fifth chips.
double tap_offset(int k, int centre) {
    return -0.2 * double(k - centre);
}

// A 12-bit signed float code (b11 sign, b8-10 exponent, b0-7 mantissa) for |x| < 1.
uint32_t f12_code(double x) {
    uint32_t sign = x < 0 ? 0x800u : 0;
    double a = std::fabs(x);
    if (a >= 0.999) a = 0.999;
    for (uint32_t e = 0; e < 7; e++) {
        double m = (a * std::ldexp(1.0, int(e)) - 0.5) * 512.0;
        if (m >= -0.5) return sign | (e << 8) | uint32_t(std::min(255.0, std::max(0.0, std::nearbyint(m))));
    }
    return sign | (7u << 8) | uint32_t(std::min(255.0, std::nearbyint(a * 32768.0)));
}

// Mode-3 noise power by coherent-time row (1, 2, 3-4, 5, 6-10, 11-20, 21-40, more) and
// column, the chip's own calibration (CONSTANTS.md).
const double kNoiseTab[8][2] = {{295233.875, 295233.875},  {119384.2031, 119384.2031},
                                {238768.4062, 58078.7969}, {387192.0, 98411.2969},
                                {151650.1875, 38719.2031}, {77438.4062, 22586.1992},
                                {96798.0, 29039.3984},     {132290.5938, 45172.3984}};

int noise_row(int c) {
    return c <= 1 ? 0 : c == 2 ? 1 : c <= 4 ? 2 : c == 5 ? 3 : c <= 10 ? 4 : c <= 20 ? 5 : c <= 40 ? 6 : 7;
}

// The factory tone's level table: the level the test reads for a measured raw level.
const double kCwRaw[23] = {-170.0, -143.2, -142.1, -140.7, -139.3, -137.9, -136.6, -135.2,
                           -133.7, -132.1, -130.6, -129.2, -128.1, -127.0, -126.1, -125.4,
                           -125.0, -124.4, -123.7, -122.9, -121.8, -120.7, -119.8};

double cw_adjusted(int i) {
    return i == 0 ? -153.0 : -127.0 + i;
}

// The raw level whose calibrated reading is `dbm` (the calibration's inverse, plus its 1.5 dB).
double cw_raw_for(double dbm) {
    if (dbm <= -153.0) return kCwRaw[0] + 1.5;
    for (int i = 0; i < 22; i++) {
        double a = cw_adjusted(i), b = cw_adjusted(i + 1);
        if (dbm <= b) return kCwRaw[i] + (dbm - a) / (b - a) * (kCwRaw[i + 1] - kCwRaw[i]) + 1.5;
    }
    return kCwRaw[22] + 1.5;
}

// A code offset folded into half a code period either side (1023 chips GPS, 511 GLONASS).
double fold(double chips, double len = 1023.0) {
    double e = std::fmod(chips, len);
    if (e < -0.5 * len) e += len;
    if (e >= 0.5 * len) e -= len;
    return e;
}

// How far the replica must advance (0 to a code period) to land on a whole-code search's
// cell `cp`: the cell holds a signal cp half chips late.
double normal_lead_chips(int cp, int halves = 2046) {
    return (halves - cp % halves) % halves * 0.5;
}

// The chip's 16-bit magnitude word: 11-bit mantissa over a 5-bit right shift.
uint16_t compress16(uint32_t x) {
    if (x == 0) return 0x1F;
    int n = __builtin_clz(x);
    uint32_t m = x << n;
    return static_cast<uint16_t>((n & 0x1F) | ((m >> 16) & ~0x1Fu));
}

uint32_t clamp_u32(double v) {
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(v + 0.5);
}

uint16_t s16(double v) {
    if (!std::isfinite(v)) return 0;
    double r = std::nearbyint(v);
    if (r > 32767) r = 32767;
    if (r < -32768) r = -32768;
    return static_cast<uint16_t>(static_cast<int16_t>(r));
}

// The chip's own mode-1 SNR index from a search result (the same estimate the host makes,
// so that the two agree on the same cycle). `xcor_test`: the host's spread-to-mean test,
// which the host applies to the results it re-estimates from a mini vector; the binning
// scan's own indices go without it.
uint8_t snr_index(const std::vector<uint32_t>& v, bool zoom, int code_phase, uint32_t mag, uint32_t pwr,
                  int nc, uint32_t agc = 0, bool xcor_test = true, int npos = 0) {
    int64_t peak;
    uint64_t rem = 0, rem2 = 0;
    uint64_t n;
    auto take = [&](int i, int times) {
        for (int k = 0; k < times; k++) {
            rem += v[i];
            rem2 += uint64_t(v[i]) * v[i];
            n--;
        }
    };
    uint64_t mean, msq;
    if (!zoom) {
        int c = v[3] > v[2] ? 3 : 2;
        int p = v[c - 1] > v[c + 1] ? c - 1 : c;
        peak = (int64_t(v[p - 1]) + v[p] + v[p + 1] + v[p + 2] + 1) >> 1;
        n = 2112;
        // Each cell at its own position on the periodic code: twice where the chip sums
        // that position twice.
        // 2112 positions over a code of `halves` (2046 GPS, 1022 GLONASS) half chips.
        const int halves = npos > 0 ? npos : 2046;
        for (int i = p - 1; i <= p + 2; i++) {
            int pos = ((code_phase + i - c) % halves + halves) % halves;
            take(i, 2112 / halves + (pos < 2112 % halves ? 1 : 0));
        }
        mean = (mag - rem) / n;
        msq = (pwr - rem2) / n;
    } else {
        int c = v[7] > v[6] ? 7 : 6;
        if (v[c - 1] > v[c + 1]) c--;
        peak = int64_t(std::floor((double(v[c - 1]) + v[c] + v[c + 1] + v[c + 2]) / 3.2 + 0.5));
        n = npos > 0 ? uint64_t(npos) : 550;
        for (int i = c - 3; i <= c + 4; i++) take(i, 1);
        mean = uint64_t(std::floor(double(mag - rem) / double(n) + 0.5));
        msq = uint64_t(std::floor(double(pwr - rem2) / double(n) + 0.5));
    }
    if (mean * mean > msq) return 0;
    double sd = std::floor(std::sqrt(double(msq - mean * mean) * 65536.0) + 0.5);
    if (sd <= 0) return 1;
    double excess = zoom ? double(peak) - double(mean) - double(mean / 4) : double(peak) - 2.0 * double(mean);
    double q8 = std::floor(std::max(excess, 0.0) * 65536.0 / sd + 0.5);
    double ratio =
        std::floor(double(uint64_t(sd) << 8) / double(mean + agc ? mean + agc : 1) * std::sqrt(double(nc)));
    int snr = (int(q8) + 128) >> 8;
    if (xcor_test && ratio > (zoom ? 58982 : 49807) && snr <= 11) return 1;
    return uint8_t(std::min(snr, 255));
}

// The frequency of a run of coherent sums t_s apart: the least-squares slope of their
// unwrapped phase (Hz).
double phase_slope_hz(const std::vector<std::complex<double>>& z, double t_s) {
    size_t n = z.size();
    if (n < 2) return 0;
    double ph = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < n; i++) {
        if (i) {
            std::complex<double> x = std::conj(z[i - 1]) * z[i];
            ph += std::atan2(x.imag(), x.real()) / kTwoPi;
        }
        double xi = double(i);
        sx += xi;
        sy += ph;
        sxx += xi * xi;
        sxy += xi * ph;
    }
    double den = double(n) * sxx - sx * sx;
    return den > 0 ? (double(n) * sxy - sx * sy) / den / t_s : 0;
}

}  // namespace

struct SkyChip::Chan {
    int idx = 0;
    // The signal's system: a GLONASS program (word 0 b30) runs the 511-chip code at 0.511
    // Mchip/s on its frequency channel's carrier, with 10-ms symbols; the rest is GPS's.
    bool glo = false;
    double carr_hz = kL1Hz, crate = kChipRate, clen = 1023.0;
    double hu = 2046000.0, fu = 5115000.0;  // code units per second: half and fifth chips
    int bitp = 20;                          // data bit (symbol) period, ms
    int zpos = 550;                         // zoom positions, the replica at zpos / 2
    uint32_t prog[10] = {};
    int nprog = 0;
    int kind = 0;  // 0 none, 1 normal, 2 zoom, 3 mode 3, 4 CW, 5 binning
    int sv = 0;
    int coh_ms = 1, nc = 1;
    uint32_t inc = 0, rate = 0;
    bool pend_nco = false;
    uint32_t pend_inc = 0, pend_rate = 0;
    int cw_len = 93;
    int blk_sums = 0;  // command 19: coherent sums per block
    bool search = false;
    int search_sums = 0, search_thr = 7;
    bool trk = false;
    int rpt_ms = 1000, cop = 1;
    double k1 = 0, k2 = 0, k3 = 0, kf1 = 0, kf2 = 0;
    // run
    bool started = false, pending_start = false;
    double start_osc = 0;     // the timeline's origin: the commanded start time
    double eff_osc = 0;       // when the start command took effect
    double next_osc = 1e300;  // the next block's end (oscillator time)
    int stage = 0;            // acquisition: 0 searching, 1 mode 3, 2 ended
    double searched_ms = 0;
    uint8_t last_snr = 0;
    // replica against the sky
    double rep_osc = 0, rep_carr = 0, rep_code = 0, nco_cyc = 0;
    double prog_carr = 0;  // carrier cycles the NCO word counted (the loops' reference)
    double loop_hz = 0;
    uint32_t sig_ms0 = 0;
    double sig_carr0 = 0, phase0 = 0;
    double x2 = 0, x3 = 0;
    int fll_assist = 0;  // intervals left in which the FLL drives both integrators (pull-in)
    // Code steering in the chip's pipeline: what arrived during the report period now
    // running, and what arrived during the one before (applied when the next period opens).
    double steer_in = 0, steer_hold = 0;
    // Command 51 (selector 1): a code rate in code units (fifth chips) per second against the
    // carrier word in force when it came, held from the next block. The code stays carrier
    // aided, so what a carrier change taking effect before that block already brings is not
    // added twice: only the rest is the replica's extra code rate.
    bool pend_code = false;
    double pend_code_v = 0;
    uint32_t pend_code_inc = 0;
    double code_extra = 0;  // fifth chips per second beyond the carrier-aided rate
    bool pend_freq = false;
    uint32_t pend_freq_inc = 0;
    int pend_reinit = 0;
    // tracking report accumulation
    long k = 0;  // intervals since the start
    std::complex<double> prev_p{0, 0};
    bool have_prev = false;
    double acc_ef = 0, acc_p2 = 0;
    int n_int = 0;
    double tap5[7] = {}, tap20[7] = {};
    std::complex<double> blk20[7];
    int n_blk = 0, in_blk = 0;
    std::vector<int> pll_bits, fll_bits;
    int low_mag = 0;
    int prev_sign = 1;
    double psi_first = 0, ep_first = 0, ep_last = 0;
    double rpt_start_osc = 0, rpt_start_carr = 0;
    double rpt_start_prog = 0;  // the counted carrier (prog_carr) when the report period opened
    int reports = 0;            // tracking reports sent since the start
    bool rpt_open = false;
    double m3_epoch = 0;
    int delays = 7;  // mode-3 taps (program word 9 b8-11: 3, 5 or 7)
    // 2-D bit sync (command 16): a grid of frequency rows by bit phases per block.
    bool bit2d = false;
    bool bit1d = false;                // command 6: one frequency row, its bit-phase record and frequency
    bool bat = false;                  // a tracking program started in mode 4: block reports, loops held
    int bat_blk = 0;                   // block number of the last block report (1-5)
    std::complex<double> bat_x{0, 0};  // sum of successive prompt products over the block
    double slip_cyc = 0;               // carrier cycle slips so far (half cycles)
    bool pmm = false;                  // command 20: one burst of the program's sums per block
    int pmm_blk_int = 200;             // block length in coherent intervals
    bool pmm_burst = false;            // the burst is running (its results are due next)
    double pmm_block0 = 0;             // the current block's start
    int slips = 0;
    int b2_per = 500, b2_rows = 31;
    double b2_step_hz = 0;
    long b2_ms = 0;  // replica milliseconds since the start
    // Binning: the slot, the bin being searched, the stage (0 coarse, 1 range 1,
    // 2 sub-coherent, 3 range 2, 4 done) and the programmed carrier word.
    int bin_slot = 0, bin_cur = 0, bin_stage = 0;
    uint32_t bin_inc0 = 0;
    // The coarse scan's best bin so far (-1 none at the threshold yet), the last bin it
    // searches once one has reached the threshold, and where the best bin put the code: the
    // replica's code (chips) at the end of its block plus the lead to the cell found, moving
    // on at that bin's code rate.
    int bin_best = -1, bin_best_snr = 0, bin_end = 0;
    // The scan went back to dwell its best bin once more before the move.
    bool bin_again = false;
    double bin_best_code = 0, bin_best_rate = 0, bin_best_t = 0;
    // Least-squares reports (weak signals): the loops hold, the chip sums energies.
    bool lss = false;
    int lss_m = 2;
    int lss_m_next = 2;              // the last command 46's m, used from the next report on
    std::complex<double> ls_sum[5];  // early, late, high, low, prompt over the current m intervals
    double ls_e[5] = {};             // their energies over the report
    int ls_in = 0, ls_n = 0;
    // The signal on a 50-ms grid, interpolated in between (tracking intervals are 5 ms).
    struct Samp {
        long g = -1;
        double carr = 0, code = 0, cn0 = -300;
        double code_ms = 0;
    } sa, sb;
};

// A GLONASS channel of frequency channel k (-8: none): the 511-chip code at 0.511 Mchip/s,
// 10-ms symbols, the channel's carrier; its satellite 59 + k.
static void set_glonass(SkyChip::Chan& c, int k) {
    bool known = k >= -7 && k <= 6;
    c.glo = true;
    c.carr_hz = gpssky::glo_carrier_hz(known ? k : 0);
    c.crate = gpssky::kGloChipRate;
    c.clen = 511.0;
    c.hu = 1022000.0;
    c.fu = 2555000.0;
    c.bitp = 10;
    c.zpos = 910;
    c.sv = known ? 59 + k : 0;
}

// The code units of the programmed code rate word: fifth chips (fine) or half chips.
static double code_units(const SkyChip::Chan& c) {
    return double(c.rate) > 0.5 * (c.hu + c.fu) * 256.0 ? c.fu : c.hu;
}

SkyChip::SkyChip(const gpssky::Options& o)
    : sky_(new gpssky::Sky(o)),
      corr_(uint64_t(o.seed) * 7919u + 17u),
      slip_rng_(uint64_t(o.seed) * 104729u + 3u) {
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 2; c++) noise_tab_[r][c] = kNoiseTab[r][c];
    for (int i = 0; i < 18; i++) {
        ch_.emplace_back(new Chan);
        ch_.back()->idx = i;
        glo_fcn_[i] = -8;
    }
}

SkyChip::~SkyChip() {
    if (sens_client_ >= 0) close(sens_client_);
    if (sens_listen_ >= 0) {
        close(sens_listen_);
        unlink(sens_path_.c_str());
    }
}

bool SkyChip::set_sensor_socket(const std::string& path, std::string* err) {
    if (!sky_->options().sensors.on) return *err = "sensors_socket needs the sensors (sensors=1)", false;
    sockaddr_un a{};
    if (path.empty() || path.size() >= sizeof a.sun_path)
        return *err = "bad sensors_socket path: " + path, false;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        // An old socket is replaced; any other file stays.
        if (!S_ISSOCK(st.st_mode))
            return *err = "sensors_socket: " + path + " exists and is not a socket", false;
        unlink(path.c_str());
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return *err = std::string("sensors_socket: ") + strerror(errno), false;
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, path.c_str(), path.size());
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 2) != 0) {
        *err = "sensors_socket " + path + ": " + strerror(errno);
        close(fd);
        return false;
    }
    chmod(path.c_str(), 0600);
    sens_listen_ = fd;
    sens_path_ = path;
    return true;
}

void SkyChip::sensors_tick(double t_now) {
    if (sens_listen_ < 0 || !sens_) return;
    for (;;) {
        int c = accept4(sens_listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0) break;
        // One reader at a time: the newest.
        if (sens_client_ >= 0) close(sens_client_);
        sens_client_ = c;
        sens_buf_.clear();
        sens_close_ = false;
    }
    std::vector<gpssky::SensorRecord> recs;
    sens_->run_to(t_now, &recs);
    for (const gpssky::SensorRecord& r : recs) {
        // Records due while no reader is there, or behind a reader more than 4 MB back, are
        // dropped and counted, as are those after a cut record, whose connection ends.
        if (sens_client_ < 0 || sens_buf_.size() > (4u << 20) || sens_close_) {
            stats.sensor_dropped++;
            continue;
        }
        std::string b = r.encode();
        if (!sens_faults_.empty()) {
            spoil_record(sens_faults_.front(), r.type, &b);
            sens_faults_.erase(sens_faults_.begin());
        }
        sens_buf_ += b;
        stats.sensor_records++;
    }
    while (sens_client_ >= 0 && !sens_buf_.empty()) {
        ssize_t n = send(sens_client_, sens_buf_.data(), sens_buf_.size(), MSG_NOSIGNAL);
        if (n > 0) {
            sens_buf_.erase(0, size_t(n));
            if (sens_buf_.empty() && sens_close_) {
                close(sens_client_);
                sens_client_ = -1;
                sens_close_ = false;
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        close(sens_client_);
        sens_client_ = -1;
        sens_buf_.clear();
        sens_close_ = false;
    }
}

namespace {

template <typename T>
void put_at(std::string* b, size_t at, T v) {
    uint64_t u = 0;
    std::memcpy(&u, &v, sizeof v);
    for (size_t i = 0; i < sizeof v; i++) (*b)[at + i] = static_cast<char>((u >> (8 * i)) & 0xff);
}

}  // namespace

bool SkyChip::sensor_fault(const std::string& value, std::string* err) {
    size_t colon = value.find(':');
    std::string kind = value.substr(0, colon);
    long n = 0;
    if (colon != std::string::npos) {
        char* end = nullptr;
        errno = 0;
        n = std::strtol(value.c_str() + colon + 1, &end, 0);
        if (errno || end == value.c_str() + colon + 1 || *end) kind.clear();
    }
    bool numbered = kind == "count" || kind == "type" || kind == "stamp" || kind == "month" || kind == "hour";
    bool plain = kind == "nan" || kind == "inf" || kind == "-inf" || kind == "short";
    long lo = kind == "type" ? INT32_MIN : kind == "month" || kind == "hour" ? 0 : -32768;
    long hi = kind == "type" ? INT32_MAX : kind == "month" || kind == "hour" ? 65535 : 32767;
    if (!((numbered && colon != std::string::npos && n >= lo && n <= hi) ||
          (plain && colon == std::string::npos)))
        return *err = "sensor_fault needs count:N, type:N, stamp:N, month:N, hour:N, nan, inf, -inf or short",
               false;
    if (sens_listen_ < 0) return *err = "sensor_fault needs the sensor socket (sensors_socket=)", false;
    sens_faults_.push_back(value);
    return true;
}

void SkyChip::spoil_record(const std::string& fault, int type, std::string* b) {
    size_t colon = fault.find(':');
    std::string kind = fault.substr(0, colon);
    long n = colon == std::string::npos ? 0 : std::strtol(fault.c_str() + colon + 1, nullptr, 0);
    if (kind == "count") put_at<int16_t>(b, 28, int16_t(n));
    if (kind == "type") put_at<int32_t>(b, 0, int32_t(n));
    if (kind == "stamp") put_at<int16_t>(b, 30, int16_t(n));
    if (kind == "month") put_at<uint16_t>(b, 10, uint16_t(n));
    if (kind == "hour") put_at<uint16_t>(b, 14, uint16_t(n));
    if (kind == "nan" || kind == "inf" || kind == "-inf") {
        // The first sample's first value, in the width its type carries.
        double v = kind == "nan" ? std::nan("") : kind == "inf" ? HUGE_VAL : -HUGE_VAL;
        if (type == 8 || type == 9 || type == 10)
            put_at<double>(b, 32, v);
        else
            put_at<float>(b, 32, float(v));
    }
    if (kind == "short") {
        b->resize(b->size() / 2);
        sens_close_ = true;
    }
}

bool SkyChip::turn_mount(uint64_t now, const std::string& value, std::string* err) {
    double a[3];
    char extra = 0;
    if (std::sscanf(value.c_str(), "%lf,%lf,%lf%c", &a[0], &a[1], &a[2], &extra) != 3 ||
        !std::isfinite(a[0]) || !std::isfinite(a[1]) || !std::isfinite(a[2]) || std::fabs(a[0]) > 360 ||
        std::fabs(a[1]) > 360 || std::fabs(a[2]) > 360)
        return *err = "mount needs ROLL,PITCH,YAW (deg, each within +-360)", false;
    if (!sens_ || !linked_)
        return *err = "mount needs the sensor stream (sensors_socket=) and a started link", false;
    constexpr double kDeg = 3.14159265358979323846 / 180.0;
    double t = now > t_link_ ? double(now - t_link_) / 1000.0 : 0.0;
    gpssky::Mount m = sens_->turn_mount(t, a[0] * kDeg, a[1] * kDeg, a[2] * kDeg);
    if (truth_) {
        fprintf(truth_, "mount %.3f %.4f %.4f %.4f\n", m.t, a[0], a[1], a[2]);
        fflush(truth_);
    }
    return true;
}

bool SkyChip::set(const std::string& key, const std::string& value, std::string* err) {
    if (key == "sensor_fault") return sensor_fault(value, err);
    if (key == "idp") {
        if (value != "1" && value != "-1") {
            *err = "idp must be 1 or -1";
            return false;
        }
        idp_ = value == "1" ? 1 : -1;
        return true;
    }
    if (key == "cw") {
        char* e1 = nullptr;
        double d = std::strtod(value.c_str(), &e1);
        if (!e1 || *e1 != ',') {
            *err = "cw needs dBm,Hz";
            return false;
        }
        char* e2 = nullptr;
        double hz = std::strtod(e1 + 1, &e2);
        if (*e2 || !std::isfinite(d) || !std::isfinite(hz) || d < -200 || d > -50 || std::fabs(hz) > 1e5) {
            *err = "cw needs dBm (-200..-50),Hz (|Hz| <= 100000)";
            return false;
        }
        cw_dbm_ = d;
        cw_hz_ = hz;
        return true;
    }
    if (key == "xcorr") {
        if (value != "0" && value != "1") {
            *err = "xcorr must be 0 or 1";
            return false;
        }
        xcorr_ = value == "1";
        return true;
    }
    if (key == "bits" && value == "random") {
        rand_bits_ = true;
        bits_.clear();
        return true;
    }
    if (key == "bits") {
        rand_bits_ = false;
        std::ifstream f(value);
        if (!f) {
            *err = "cannot read " + value;
            return false;
        }
        std::map<int, std::vector<uint8_t>> got;
        std::string line;
        int n = 0;
        while (std::getline(f, line)) {
            n++;
            std::istringstream is(line);
            int sv = 0, period = 0;
            std::string kind, b;
            if (!(is >> sv >> kind >> period >> b)) continue;
            if (kind != "gps" && kind != "glonass") continue;
            if (kind == "gps" && (sv < 1 || sv > 32 || period != 20 || b.size() > 200000)) {
                *err = value + ":" + std::to_string(n) + ": not a GPS bit line";
                return false;
            }
            if (kind == "glonass" && (sv < 52 || sv > 65 || period != 10 || b.size() > 400000)) {
                *err = value + ":" + std::to_string(n) + ": not a GLONASS symbol line";
                return false;
            }
            std::vector<uint8_t> v;
            v.reserve(b.size());
            for (char c : b) {
                if (c != '0' && c != '1') {
                    *err = value + ":" + std::to_string(n) + ": bits must be 0 or 1";
                    return false;
                }
                v.push_back(uint8_t(c - '0'));
            }
            got[sv] = v;
        }
        bits_ = got;
        return true;
    }
    if (key == "fault") {
        if (value == "off") {
            f_flat_ = false;
            f_delays_ = -1;
        } else if (value == "flat") {
            f_flat_ = true;
        } else if (value.size() == 8 && value.rfind("delays:", 0) == 0 && value[7] >= '0' &&
                   value[7] <= '3') {
            f_delays_ = value[7] - '0';
        } else {
            *err = "fault must be off, flat or delays:0-3";
            return false;
        }
        return true;
    }
    *err = "unknown sky setting " + key;
    return false;
}

void SkyChip::link_start(uint64_t now) {
    t_link_ = now;
    linked_ = true;
    last_truth_s_ = -1;
    if (sens_listen_ >= 0) {
        sens_ = std::make_unique<gpssky::SensorStream>(*sky_);
        // The records not yet sent are dropped, but a reader may hold the start of one: it
        // gets the rest, so that the next record starts where it expects one. (Whole records
        // go in, so what is left of the one under way is the remainder; a cut record ends
        // its connection anyway.)
        if (sens_close_ && sens_client_ >= 0) {
            close(sens_client_);
            sens_client_ = -1;
        }
        if (sens_close_)
            sens_buf_.clear();
        else
            sens_buf_.resize(sens_buf_.size() % gpssky::kSensorRecordBytes);
        sens_close_ = false;
    }
    for (auto& c : ch_) {
        int i = c->idx;
        *c = Chan();
        c->idx = i;
    }
    for (int& k : glo_fcn_) k = -8;
}

double SkyChip::osc_of_true(double t) const {
    return t + sky_->clk_bias(t) - sky_->clk_bias(0);
}

double SkyChip::true_of_osc(double osc) const {
    return sky_->true_time_of_local(osc + sky_->clk_bias(0));
}

double SkyChip::osc_at_ms(uint64_t now) const {
    return osc_of_true(double(now - t_link_) / 1000.0);
}

uint64_t SkyChip::ms_of_true(double t) const {
    if (t < 0) t = 0;
    return t_link_ + uint64_t(std::ceil(t * 1000.0 - 1e-9));
}

gpssky::Obs SkyChip::obs(int sv, double osc) const {
    gpssky::Obs o = sky_->observe(sv, osc + sky_->clk_bias(0));
    if (o.glo && o.visible) {
        // The receiver's inter-channel bias: the channel's code arrives that much later.
        double icb = sky_->icb_m(o.fcn);
        double ms = double(o.code_ms) + o.code_chips / 511.0 - icb / gpssky::kC * 1000.0;
        if (ms < 0) ms += 86400000.0;
        double whole = std::floor(ms);
        o.code_ms = uint32_t(whole) % 86400000u;
        o.code_chips = (ms - whole) * 511.0;
        o.pseudorange += icb;
    }
    return o;
}

void SkyChip::add_multipath(CorrIn* in, int sv, double osc) const {
    if (sky_->options().multipath.empty() || in->cn0_dbhz <= kNoSignal) return;
    double amp, delay_m, phase;
    sky_->multipath_at(sv, sky_->true_time_of_local(osc + sky_->clk_bias(0)), &amp, &delay_m, &phase);
    in->mp_amp = amp;
    double rate = sv >= 52 && sv <= 65 ? gpssky::kGloChipRate : gpssky::kChipRate;
    in->mp_delay_chips = delay_m / (gpssky::kC / rate);
    in->mp_phase_cyc = phase;
}

void SkyChip::heartbeat(uint64_t now, uint32_t w[7]) const {
    gpssky::heartbeat_words(osc_at_ms(now), w);
}

int SkyChip::bit_at(int sv, double code_ms) const {
    double rel = (code_ms - std::floor(sky_->options().tow0 * 1000.0)) / 20.0;
    if (sv >= 52 && sv <= 65) {
        // GLONASS 10-ms symbols, counted from the start in GLONASS time (code_ms is ms of its day).
        double start = std::fmod(
            std::floor(sky_->options().tow0 * 1000.0) - sky_->leap() * 1000.0 + 10800000.0, 86400000.0);
        double d = code_ms - start;
        if (d < -43200000.0) d += 86400000.0;
        rel = d / 10.0;
    }
    if (rand_bits_) {
        // Seeded random data: a transition at half the bit edges, as navigation data has.
        uint64_t x = uint64_t(sky_->options().seed) * 0x9E3779B97F4A7C15ull +
                     uint64_t(sv) * 0xBF58476D1CE4E5B9ull + uint64_t(int64_t(std::floor(rel)));
        x ^= x >> 30;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 27;
        x *= 0x94D049BB133111EBull;
        x ^= x >> 31;
        return (x & 1) ? -1 : 1;
    }
    auto it = bits_.find(sv);
    if (it == bits_.end()) return 1;
    if (rel < 0 || rel >= double(it->second.size())) return 1;
    return it->second[size_t(rel)] ? -1 : 1;
}

// ---- host frames ---------------------------------------------------------------------------------

void SkyChip::frame(bool reg_space, int ch, int id, const std::vector<uint32_t>& w, uint64_t now,
                    std::vector<SkyPacket>* out, std::string* note) {
    if (ch < 0 || ch >= int(ch_.size()) || w.empty()) return;
    Chan& c = *ch_[ch];
    char b[200];
    if (reg_space) {
        if (id == 0 && (w.size() == 8 || w.size() == 10)) {
            Chan fresh;
            fresh.idx = c.idx;
            c = fresh;
            c.nprog = int(w.size());
            for (size_t i = 0; i < w.size(); i++) c.prog[i] = w[i];
            if (w[1] == 0x4000002Cu)
                c.kind = 2;
            else if (w[1] == 0x30002Cu)
                c.kind = 4;
            else if (w[1] == 44 && w.size() == 8 && w[7] == 0x4000000Du)
                c.kind = 1;
            else if (w[1] == 44)
                c.kind = 3;
            c.coh_ms = int(w[2] >> 24);
            if (c.coh_ms < 1) c.coh_ms = 1;
            c.nc = (w[2] & 0x10000u) ? 0 : int(w[2] & 0xFFFF) + 1;
            c.sv = int((w[0] >> 24) & 0x3F);
            if (!c.sv) c.sv = int((w[2] >> 18) & 0x3F);
            if (w[0] & (1u << 14)) c.sv = 0;  // SBAS and QZSS codes: not in this sky
            // GLONASS mode: one code for every satellite; the channel's frequency channel
            // (command 55) names the satellite.
            if (w[0] & (1u << 30)) set_glonass(c, glo_fcn_[size_t(ch)]);
            c.inc = w[5];
            c.rate = w[6];
            if (c.kind == 4) c.cw_len = std::min(255, int(((w[3] - 0xA0000002u) >> 8) & 0xFF) + 1);
            if (c.kind == 3 && w.size() == 10) {
                int f = int((w[9] >> 8) & 0xF);
                c.delays = (f == 3 || f == 5 || f == 7) ? f : 7;
            }
            stats.programs++;
            static const char* names[] = {"other", "normal", "zoom", "m3", "cw"};
            snprintf(b, sizeof b, "sky program ch=%d kind=%s sv=%d coh=%d nc=%d inc=0x%08x rate=0x%08x", ch,
                     names[c.kind], c.sv, c.coh_ms, c.nc, c.inc, c.rate);
            *note = b;
        } else if (id == 5 && w.size() == 2) {
            c.pend_nco = true;
            c.pend_inc = w[0];
            c.pend_rate = w[1];
        }
        return;
    }
    switch (id) {
        case 0:  // kill: answered every time, the channel stops
            out->push_back({ch, 0x2205, {5}});
            stats.kills++;
            glo_fcn_[size_t(ch)] = -8;
            {
                Chan fresh;
                fresh.idx = c.idx;
                c = fresh;
            }
            snprintf(b, sizeof b, "sky kill ch=%d", ch);
            *note = b;
            break;
        case 55: {  // GLONASS frequency channel (b0-7, signed; -8 none), bit index, wipe-off
            int k = int(int8_t(w[0] & 0xFF));
            glo_fcn_[size_t(ch)] = k;
            if (c.glo && c.kind != 5) set_glonass(c, k);
            snprintf(b, sizeof b, "sky glonass ch=%d fcn=%d bit_index=%u wipeoff=%u", ch, k,
                     (w[0] >> 8) & 0xFF, (w[0] >> 16) & 1);
            *note = b;
            break;
        }
        case 3:  // binning program: runs from the next whole millisecond
            if (w.size() >= 2) bin_program(c, w, now, note);
            break;
        case 10: {  // code steering, correlator delays x 65536 (signed 24 bits), positive = earlier
            int32_t v = int32_t(w[0] << 8) >> 8;
            c.steer_in += v / 65536.0;
            break;
        }
        case 51:
            if ((w[0] >> 24) == 1) {
                c.pend_code = true;
                c.pend_code_v = double(int32_t(w[0] << 8) >> 8) / 65536.0;
                c.pend_code_inc = c.pend_freq ? c.pend_freq_inc : c.inc;
            }
            break;
        case 52:  // flag form (w1 b7): a new carrier word, as command 11
            if (w.size() < 2 || !(w[1] & 0x80u)) break;
            [[fallthrough]];
        case 11:  // carrier steering: a new NCO word (0 clears)
            if (w[0]) {
                c.pend_freq = true;
                c.pend_freq_inc = w[0];
            }
            break;
        case 12:
        case 57:
            if (w.size() >= 9) {
                c.trk = true;
                int t = c.coh_ms;
                int per = int((w[0] >> 16) & 0xFFF);
                c.rpt_ms = per > 0 ? per * t : 1000;
                uint32_t cw = w[3];
                c.cop = 1;
                for (int by = 3; by >= 0; by--) {
                    uint32_t x = (cw >> (8 * by)) & 0xFF;
                    if ((x & 0x80) || by == 0) {
                        c.cop = int(x & 0x7F);
                        break;
                    }
                }
                if (c.cop < 1) c.cop = 1;
                double wp1 = double(w[4] & 0xFFFF) / 131072.0, wp2 = double(w[4] >> 16) / 131072.0;
                double wp3 = double(w[8] >> 16) / 524288.0;
                double wf1 = double(w[5] & 0xFFFF) / (1048576.0 * 0.45015815),
                       wf2 = double(w[5] >> 16) * M_PI / 2097152.0;
                c.k1 = 2.4 * wp1;
                c.k2 = 1.1 * wp2;
                c.k3 = wp3;
                c.kf1 = 1.414 * wf1;
                c.kf2 = wf2;
                snprintf(b, sizeof b, "sky track ch=%d report=%d cop=%d", ch, c.rpt_ms, c.cop);
                *note = b;
            }
            break;
        case 13:
            c.pend_reinit |= int(w[0] & 3);
            break;
        case 15: {
            uint32_t f = w.back();
            c.search = true;
            c.search_sums = int(f & 0xFFFF);
            c.search_thr = int((f >> 16) & 0xFF);
            break;
        }
        case 19:
            c.blk_sums = int(w[0] & 0xFFFF);
            break;
        case 16:
            if (w.size() >= 2) {
                c.bit2d = true;
                c.b2_per = std::min(5000, std::max(20, int(w[0] & 0xFFFF)));
                c.b2_rows = std::max(1, int((w[0] >> 16) & 0x1F));
                int32_t step = int32_t(w[1] << 7) >> 7;  // 25 bits, signed
                c.b2_step_hz = step * 1000.0 / 33554432.0;
            }
            break;
        case 6:
            // 1-D bit sync: w0 b16-26 coherent sums (1 ms each) per block, one frequency.
            c.bit1d = true;
            c.bit2d = false;
            c.b2_per = std::min(5000, std::max(20, int((w[0] >> 16) & 0x7FF)));
            c.b2_rows = 1;
            c.b2_step_hz = 0;
            break;
        case 46: {
            // The least-squares accumulation: w0 b27-31 = m - 1 (2, 4 or 8 coherent intervals).
            int m = int((w[0] >> 27) & 0x1F) + 1;
            if (m == 2 || m == 4 || m == 8) c.lss_m_next = m;
            break;
        }
        case 20:
            // Power-managed tracking: w0 b0-15 the block in coherent intervals; each block
            // opens with a trigger and one burst of the program's sums.
            c.pmm = true;
            c.pmm_blk_int = std::max(1, int(w[0] & 0xFFFF));
            break;
        case 29: {
            if (!c.kind) break;
            double osc = (double(w[0]) + double(w.size() > 1 ? (w[1] & 0x3FFFF) : 0) / 262144.0) / 1000.0;
            double now_osc = osc_at_ms(now);
            // A time already past is still the origin of the channel's timeline; reports
            // begin with the first block that starts after the command took effect.
            bool late = osc < now_osc;
            if (late) stats.late_starts++;
            snprintf(b, sizeof b, "sky start ch=%d late=%d ms=%.6f", ch, late ? 1 : 0, osc * 1000.0);
            *note = b;
            c.pending_start = true;
            c.bat = c.trk && w.size() > 1 && ((w[1] >> 29) & 7) == 2;  // mode 4: block alignment
            c.start_osc = osc;
            c.eff_osc = late ? now_osc : osc;
            c.next_osc = c.eff_osc;
            break;
        }
        default:
            break;
    }
}

// ---- the replica against the sky -----------------------------------------------------------------

double SkyChip::code_offset_chips(const Chan& c, double osc) const {
    gpssky::Obs o = obs(c.sv, osc);
    double s = double(int64_t(o.code_ms) - int64_t(c.sig_ms0)) * c.clen + o.code_chips;
    return fold(s - c.rep_code, c.clen);
}

// The signal at `osc`: carrier cycles since the start, code chips since the start's
// millisecond, the code time in ms of week, and C/N0 (-300 when not visible).
void SkyChip::signal_at(Chan& c, double osc, double* carr, double* code, double* code_ms, double* cn0) {
    const double step = 0.05;
    long g = long(std::floor((osc - c.start_osc) / step));
    auto fill = [&](Chan::Samp* s, long gi) {
        if (s->g == gi) return;
        gpssky::Obs o = obs(c.sv, c.start_osc + double(gi) * step);
        s->g = gi;
        s->carr = o.carrier_cyc - c.sig_carr0;
        s->code = double(int64_t(o.code_ms) - int64_t(c.sig_ms0)) * c.clen + o.code_chips;
        s->code_ms = double(o.code_ms) + o.code_chips / c.clen;
        s->cn0 = o.visible ? o.cn0 : kNoSignal;
    };
    if (c.sa.g != g) {
        if (c.sb.g == g)
            c.sa = c.sb;
        else
            fill(&c.sa, g);
    }
    fill(&c.sb, g + 1);
    double f = (osc - (c.start_osc + double(g) * step)) / step;
    *carr = c.sa.carr + f * (c.sb.carr - c.sa.carr);
    *code = c.sa.code + f * (c.sb.code - c.sa.code);
    double dms = c.sb.code_ms - c.sa.code_ms;
    // The code time wraps at the week (GPS) or the day (GLONASS).
    const double wrap = c.glo ? 86400000.0 : 604800000.0;
    if (dms < -0.5 * wrap) dms += wrap;
    *code_ms = c.sa.code_ms + f * dms;
    *cn0 = f < 0.5 ? c.sa.cn0 : c.sb.cn0;
}

// The replica's code rate in chips per second, from the programmed code rate word.
static double code_chips_s(const SkyChip::Chan& c) {
    double kunits = code_units(c);
    double r = double(c.rate) / (kunits * 256.0) * c.crate;
    return r > 0 ? r : c.crate;
}

// Blocks a channel skips when its start time was already past: the first block that begins
// at or after `eff` on the grid that runs from the origin `org`.
static double blocks_to(double org, double eff, double blk) {
    if (!(eff > org) || !(blk > 0)) return 0;
    return std::ceil((eff - org) / blk - 1e-9);
}

void SkyChip::start(Chan& c, double org, double eff, std::vector<SkyPacket>* out) {
    c.started = true;
    c.pending_start = false;
    c.rep_osc = org;
    c.rep_carr = c.rep_code = c.nco_cyc = c.prog_carr = 0;
    c.steer_in = c.steer_hold = 0;
    c.pend_code = false;
    c.code_extra = 0;
    c.loop_hz = 0;
    c.fll_assist = 0;
    c.k = 0;
    if (c.sv && sky_->has_sv(c.sv)) {
        gpssky::Obs o = obs(c.sv, org);
        c.sig_ms0 = o.code_ms;
        c.sig_carr0 = o.carrier_cyc;
    }
    c.phase0 = double(c.idx) * 0.137 + double(c.sv) * 0.291;
    // The replica, its block grid and the carrier counter run from the origin at the
    // programmed rate and increment; the blocks before `eff` are not reported.
    double prog_hz = gpssky::carrier_inc_doppler(c.inc) * kL1Hz;
    double osc = org;
    if (c.kind == 3 && c.trk && !c.bit2d && !c.bit1d && !c.pmm) {
        double code_rate = (1.0 + prog_hz / c.carr_hz) * c.crate;
        double int_chips = c.coh_ms * c.clen;
        // A late start begins with the first whole report period of the origin's grid, so that
        // the first report closes one report period after the trigger.
        long per_rpt = std::max(1, c.rpt_ms / c.coh_ms);
        long kk = long(blocks_to(0, (eff - org) * code_rate, int_chips * double(per_rpt))) * per_rpt;
        c.k = kk;
        c.rep_code = double(kk) * int_chips;
        osc = org + c.rep_code / code_rate;
    } else {
        double blk = 0;
        if (c.kind == 4)
            blk = 0.001 * double(c.cw_len) / 93.0 * std::max(c.nc, 1);
        else if (c.kind == 3)
            blk = c.bit2d || c.bit1d ? c.b2_per * c.clen / code_chips_s(c)
                  : c.pmm            ? 0.001 * c.coh_ms * c.pmm_blk_int
                                     : 0.001 * c.coh_ms * 25;
        else
            blk = 0.001 * c.coh_ms * std::max(1, c.search ? c.search_sums : c.blk_sums ? c.blk_sums : c.nc);
        double n = blocks_to(org, eff, blk);
        osc = org + n * blk;
        if (c.bit2d || c.bit1d) c.b2_ms = long(n) * c.b2_per;
        double kunits = code_units(c);
        double chips_s = double(c.rate) / (kunits * 256.0) * c.crate;
        if ((c.kind == 1 || c.kind == 2) && n > 0 && chips_s > 0) {
            // A late search starts at a code epoch of the replica: whole blocks of code periods
            // at the programmed code rate from the origin, so the trigger is where the
            // replica's code phase is 0.
            double blk_chips = blk * 1000.0 * c.clen;
            n = blocks_to(0, (eff - org) * chips_s, blk_chips);
            osc = org + n * blk_chips / chips_s;
        }
        c.rep_code = (osc - org) * chips_s;
    }
    c.rep_osc = osc;
    c.rep_carr = c.prog_carr = prog_hz * (osc - org);
    c.nco_cyc = (gpssky::kNcoF0Hz - prog_hz) * (osc - org);
    bool fine = c.kind != 1;
    int delays = c.kind == 3 ? c.delays : c.kind == 4 ? 7 : 0;
    trigger(c, osc, delays, fine, out);
    if (c.kind == 4) {
        out->push_back({c.idx, 0x890D, {c.inc, 0, 0, 0, 0, 0, 0, 0, 0}});
        c.next_osc = osc + 0.001 * double(c.cw_len) / 93.0 * std::max(c.nc, 1);
    } else if (c.kind == 3) {
        // With a tracking program the intervals start at once; without one the channel
        // sends mode-3 results every 25 coherent sums.
        c.next_osc = c.trk                ? osc
                     : c.bit2d || c.bit1d ? osc + c.b2_per * c.clen / code_chips_s(c)
                                          : osc + 0.001 * c.coh_ms * (c.pmm ? c.nc : 25);
        c.pmm_burst = c.pmm;
        c.pmm_block0 = osc;
        c.stage = 1;
        c.rpt_start_osc = osc;
        c.rpt_open = false;
    } else {
        int sums = c.search ? c.search_sums : c.blk_sums ? c.blk_sums : c.nc;
        if (sums < 1) sums = 1;
        c.next_osc = osc + 0.001 * c.coh_ms * sums;
    }
}

void SkyChip::trigger(Chan& c, double osc, int delays, bool fine, std::vector<SkyPacket>* out) {
    // The counter latches at the first whole count at or after the epoch; the option byte
    // carries the code the replica has run past the epoch by then, in 1/256 code units.
    double exact = osc * gpssky::kHsHz;
    double latch = std::ceil(exact - 1e-6);
    double kunits = code_units(c);
    double units_per_count = double(c.rate) / (kunits * 256.0) * c.crate * (fine ? 5.0 : 2.0) / gpssky::kHsHz;
    // Searches: the host reads the byte against the program's own code rate word (its
    // carrier scale), whatever unit the trigger's code-phase words are in.
    if ((c.kind == 1 || c.kind == 2) && c.rate) units_per_count = double(c.rate) / (256.0 * gpssky::kHsHz);
    if (!(units_per_count > 0)) units_per_count = (fine ? 5115000.0 : 2046000.0) / gpssky::kHsHz;
    int opt = int(std::nearbyint(std::max(0.0, latch - exact) * units_per_count * 256.0));
    opt = std::max(0, std::min(255, opt));
    uint32_t w0 = uint32_t(uint64_t(std::fmod(latch, 4294967296.0))) + gpssky::kTrigLatencyCounts;
    // b28: the code offsets of the delays count from the centre tap; b18: the option byte.
    uint32_t w1 =
        (uint32_t(delays & 0xF) << 24) | (fine ? (1u << 19) : 0) | (delays ? (1u << 28) : 0) | (1u << 18);
    out->push_back({c.idx, 0x2106, {w0, w1, 0, uint32_t(opt) << 24}});
    char b[80];
    snprintf(b, sizeof b, "delays=%d fine=%d opt=%d", delays, fine ? 1 : 0, opt);
    truth_line(c, "trigger", osc, b);
}

double SkyChip::signal_hz(const Chan& c, double osc) const {
    return obs(c.sv, osc).doppler * c.carr_hz;
}

void SkyChip::truth_line(const Chan& c, const char* what, double osc, const std::string& extra) {
    if (!truth_) return;
    double t = true_of_osc(osc);
    double level = kNoSignal, cn0 = kNoSignal, dop = 0, code = 0;
    int vis = 0;
    if (c.sv && sky_->has_sv(c.sv)) {
        gpssky::Obs o = obs(c.sv, osc);
        vis = o.visible ? 1 : 0;
        level = o.level_dbm;
        cn0 = o.cn0;
        dop = o.doppler * 1e9;
        code = c.started ? code_offset_chips(c, osc) : o.code_chips;
    }
    fprintf(
        truth_,
        "rep %.6f ch=%d sv=%d what=%s osc=%.9f visible=%d level=%.2f cn0=%.2f dop_ppb=%.4f code=%.5f %s\n", t,
        c.idx, c.sv, what, osc, vis, level, cn0, dop, code, extra.c_str());
    fflush(truth_);
}

// ---- mode 1 (normal and zoom searches) -----------------------------------------------------------

// Every searched position's value (the mean magnitude of `sums` coherent sums at the 1-ms
// noise level) for a block centred at `mid`: 2046 half-chip or 550 fifth-chip positions.
std::vector<uint32_t> SkyChip::search_values(Chan& c, double mid, bool zoom, int sums, double* cn0,
                                             double* f_err, int exact_sums, std::vector<double>* raw) {
    double t_s = c.coh_ms / 1000.0;
    double e = 0;
    *cn0 = kNoSignal;
    *f_err = 0;
    double rep_hz = gpssky::carrier_inc_doppler(c.inc) * kL1Hz;
    if (c.sv && sky_->has_sv(c.sv)) {
        gpssky::Obs o = obs(c.sv, mid);
        if (o.visible) *cn0 = o.cn0;
        *f_err = o.doppler * c.carr_hz - rep_hz;
        // The replica runs at the programmed code rate from its start.
        double kunits = code_units(c);
        double chips_s = double(c.rate) / (kunits * 256.0) * c.crate;
        c.rep_code = (mid - c.start_osc) * chips_s;
        e = code_offset_chips(c, mid);
    }
    CorrIn in;
    in.t_s = t_s;
    const double gain_db = gpssky::search_cn0_offset_db(sums);
    in.cn0_dbhz = *cn0 + gain_db;
    in.freq_err_hz = *f_err;
    if (c.sv) add_multipath(&in, c.sv, mid);
    // With xcorr=1 every other satellite in view adds its cross-correlation with this code:
    // a weak copy of its signal at the pair's code offset, at its own frequency.
    struct Xc {
        CorrIn in;
        double e;     // its code offset from the replica, chips
        double beat;  // its frequency less this satellite's, Hz
    };
    std::vector<Xc> xcs;
    if (xcorr_ && c.sv && !c.glo && sky_->has_sv(c.sv)) {
        for (const gpssky::Kepler& k : sky_->ephemerides()) {
            if (k.sv == c.sv) continue;
            gpssky::Obs ob = obs(k.sv, mid);
            if (!ob.visible) continue;
            gpssky::XcorrPair xp = gpssky::xcorr_pair(sky_->options().seed, c.sv, k.sv);
            Xc x;
            x.in = in;
            x.in.cn0_dbhz = ob.cn0 - xp.db_below + gain_db;
            x.in.freq_err_hz = ob.doppler * c.carr_hz - rep_hz;
            x.e = fold(ob.code_chips + xp.offset_chips - std::fmod(c.rep_code, c.clen), c.clen);
            x.beat = x.in.freq_err_hz - *f_err;
            xcs.push_back(x);
        }
    }
    double norm = gpssky::search_value_scale(sums) / (sums * std::sqrt(t_s / 0.001));
    const int halves = int(2 * c.clen), zmid = c.zpos / 2;
    int npos = zoom ? c.zpos : halves;
    std::vector<uint32_t> val(static_cast<size_t>(npos));
    std::vector<const Xc*> here;
    for (int q = 0; q < npos; q++) {
        // Zoom position q is the replica delayed by (q - 275) fifth chips, normal position q
        // by q half chips (round the code): an earlier signal sits lower.
        double err = zoom ? (q - zmid) / 5.0 + e : fold(q * 0.5 + e, c.clen);
        // Replica minus signal, as the correlator counts it (a later second ray then lies
        // on the right side).
        in.code_err_chips = -err;
        double sum = 0;
        bool sig = std::fabs(err) < 1.0 && *cn0 > kNoSignal;
        CorrIn nz = in;
        nz.cn0_dbhz = kNoSignal;
        here.clear();
        for (Xc& x : xcs) {
            x.in.code_err_chips = zoom ? (q - zmid) / 5.0 + x.e : fold(q * 0.5 + x.e, c.clen);
            if (std::fabs(x.in.code_err_chips) < 1.0) here.push_back(&x);
        }
        // A cell that holds a signal keeps its sums exact; noise alone is drawn whole (its
        // mean and spread are exact) above `exact_sums`.
        bool carries = sig || !here.empty();
        if (sums <= (exact_sums < 0 || carries ? kExactSums : exact_sums)) {
            for (int n = 0; n < sums; n++) {
                std::complex<double> z = corr_.cell(sig ? in : nz, 0);
                for (const Xc* x : here) {
                    CorrIn xi = x->in;
                    xi.phase_cyc = x->beat * n * t_s;
                    z += Correlator::signal(xi, 0);
                }
                sum += std::abs(z);
            }
        } else {
            // Many sums: their total drawn from its own mean and spread (the magnitude of
            // signal plus noise has mean close to sqrt(A^2 + sigma^2 pi / 2)); a
            // cross-correlation beats against the signal, so their powers add.
            double sg = Correlator::sigma(t_s);
            double amp = sig ? std::abs(Correlator::signal(in, 0)) : 0.0;
            for (const Xc* x : here) amp = std::hypot(amp, std::abs(Correlator::signal(x->in, 0)));
            double m = std::sqrt(amp * amp + sg * sg * kPiHalf);
            double var = std::max(0.0, amp * amp + 2.0 * sg * sg - m * m);
            double g = corr_.cell(nz, 0).real() / sg;
            sum = sums * m + std::sqrt(var * sums) * g;
        }
        if (raw) raw->push_back(sum * norm);
        uint32_t v = clamp_u32(sum * norm);
        val[size_t(q)] = v < 1 ? 1 : v;
    }
    return val;
}

void SkyChip::acq_block(Chan& c, std::vector<SkyPacket>* out) {
    int sums = c.search ? c.search_sums : c.blk_sums ? c.blk_sums : c.nc;
    if (sums < 1) sums = 1;
    double t_s = c.coh_ms / 1000.0;
    double blk = t_s * sums;
    double mid = c.next_osc - 0.5 * blk;
    bool zoom = c.kind == 2;
    double cn0 = kNoSignal, f_err = 0;
    std::vector<uint32_t> val = search_values(c, mid, zoom, sums, &cn0, &f_err);
    const int halves = int(2 * c.clen);
    int npos = zoom ? c.zpos : halves;
    // The vector's cells are 12 bits: a strong result is scaled down by a power of two, the
    // sums with it (the SNR estimate does not depend on the scale).
    uint32_t top = *std::max_element(val.begin(), val.end());
    int down = 0;
    while ((top >> down) > 4095) down++;
    if (down)
        for (uint32_t& v : val) v = std::max<uint32_t>(1, (v + (1u << (down - 1))) >> down);
    if (f_flat_)
        for (uint32_t& v : val) v = 300;
    int cp = int(std::max_element(val.begin(), val.end()) - val.begin());
    int before = zoom ? 6 : 2, ncell = zoom ? 14 : 6;
    if (zoom) cp = std::min(std::max(cp, 6), c.zpos - 8);
    std::vector<uint32_t> cells(static_cast<size_t>(ncell));
    for (int j = 0; j < ncell; j++) {
        int q = cp - before + j;
        q = zoom ? q : (q % halves + halves) % halves;
        cells[size_t(j)] = std::min<uint32_t>(val[size_t(q)], 4095);
    }
    uint64_t mag = 0, pwr = 0;
    int total = zoom ? c.zpos : 2112;
    for (int p = 0; p < total; p++) {
        uint64_t v = val[size_t(p % npos)];
        mag += v;
        pwr += v * v;
    }
    uint32_t magw = mag > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(mag);
    uint32_t pwrw = pwr >= 0xFFFFFFFFull ? 0xFFFFFFFEu : uint32_t(pwr);
    uint8_t snr = snr_index(cells, zoom, cp, magw, pwrw, sums, 0, true, npos);
    c.last_snr = snr;
    uint32_t status = c.search ? 4 : 2;
    out->push_back({c.idx, 0x210D, {uint32_t(snr) | (status << 8), magw, pwrw}});
    uint32_t maxv = *std::max_element(cells.begin(), cells.end());
    out->push_back({c.idx,
                    0x890D,
                    {c.inc, std::min<uint32_t>(maxv, 0xFFFF) | (uint32_t(cp) << 16), 0, 0,
                     uint32_t(cp) & 0xFFFF, uint32_t(sums - 1) << 16, 0, 0, 0}});
    std::vector<uint32_t> vw(static_cast<size_t>(ncell / 2));
    for (int j = 0; j < ncell / 2; j++)
        vw[size_t(j)] = cells[size_t(2 * j)] | (cells[size_t(2 * j + 1)] << 12);
    out->push_back({c.idx, uint16_t(zoom ? 0x8723 : 0x8323), vw});
    char b[160];
    snprintf(b, sizeof b, "snr=%u cp=%d cn0_used=%.2f resid_hz=%.3f", snr, cp, cn0, f_err);
    truth_line(c, zoom ? "zoom" : "normal", mid, b);
    c.searched_ms += blk * 1000.0;
    c.next_osc += blk;
    if (!c.search) return;
    double total_ms = double(c.coh_ms) * std::max(c.nc, 1);
    bool found = snr >= c.search_thr;
    if (!found && c.searched_ms + 1e-6 < total_ms) return;
    out->push_back({c.idx, 0x220B, {0x0Bu | (uint32_t(snr) << 8)}});
    if (!found) {
        c.stage = 2;
        c.next_osc = 1e300;
        return;
    }
    // Energy: the replica moves onto the peak found and the channel goes on in mode 3.
    double shift = zoom ? (c.zpos / 2 - cp) / 5.0 : normal_lead_chips(cp, halves);
    double kunits = code_units(c);
    double chips_s = double(c.rate) / (kunits * 256.0) * c.crate;
    double now_osc = c.next_osc;
    double code_now = (now_osc - c.start_osc) * chips_s + shift;
    double to_epoch = (c.clen * std::ceil(code_now / c.clen + 1e-12) - code_now) / chips_s;
    c.start_osc -= shift / chips_s;  // the replica's code now runs `shift` chips later
    c.stage = 1;
    c.m3_epoch = now_osc + to_epoch;
    trigger(c, c.m3_epoch, 7, true, out);
    c.next_osc = c.m3_epoch + 0.001 * c.coh_ms * 25;
}

void SkyChip::m3_block(Chan& c, std::vector<SkyPacket>* out) {
    // Power-managed bursts: the program's sums, read by the host over that many samples.
    const int sums = c.pmm ? std::max(c.nc, 1) : 25;
    const double eram = c.pmm ? double(sums) : std::floor(2112.0 / 7.0);
    double t_s = c.coh_ms / 1000.0;
    double blk = t_s * sums;
    double mid = c.next_osc - 0.5 * blk;
    double cn0 = kNoSignal, f_err = 0, e = 0;
    double rep_hz = gpssky::carrier_inc_doppler(c.inc) * kL1Hz;
    double kunits = code_units(c);
    double chips_s = double(c.rate) / (kunits * 256.0) * c.crate;
    if (c.sv && sky_->has_sv(c.sv)) {
        gpssky::Obs o = obs(c.sv, mid);
        if (o.visible) cn0 = o.cn0;
        f_err = o.doppler * c.carr_hz - rep_hz;
        c.rep_code = (mid - c.start_osc) * chips_s;
        e = code_offset_chips(c, mid);
    }
    CorrIn in;
    in.t_s = t_s;
    in.cn0_dbhz = cn0;
    in.freq_err_hz = f_err;
    in.code_err_chips = -e;
    if (c.sv) add_multipath(&in, c.sv, mid);
    double taps[7] = {};
    double p2 = 0;
    std::vector<std::complex<double>> pr;
    for (int n = 0; n < sums; n++) {
        in.phase_cyc = f_err * n * t_s;
        for (int j = 0; j < 7; j++) {
            std::complex<double> z = corr_.cell(in, tap_offset(j, 3));
            taps[j] += std::abs(z);
            if (j == 3) {
                p2 += std::norm(z);
                pr.push_back(z);
            }
        }
    }
    double sig2 = 2.0 * Correlator::sigma(t_s) * Correlator::sigma(t_s);
    double snr_hat = p2 / sums / sig2 - 1.0;
    double hz = phase_slope_hz(pr, t_s);
    // Engine reading: SNR = a / (noise(coh, 0) x 2112/7), level = 10 log10(SNR / coh) - 140.
    double snr_engine = std::max(snr_hat, 1e-3) * std::pow(10.0, -0.2);
    double a = snr_engine * noise_tab_[noise_row(c.coh_ms)][0] * eram;
    int ex = 0;
    while (a / std::ldexp(1.0, ex) > 4.0e9 && ex < 7) ex++;
    double b = a * (1.0 + 1.0 / std::max(snr_hat, 1e-3));
    int32_t fw = int32_t(std::nearbyint(hz * t_s * 33554432.0)) * idp_;
    out->push_back({c.idx,
                    0x2105,
                    {uint32_t(fw), clamp_u32(a / std::ldexp(1.0, ex)), clamp_u32(b / std::ldexp(1.0, ex)),
                     uint32_t(ex)}});
    std::vector<uint32_t> vw(4);
    for (int j = 0; j < 7; j++) {
        uint32_t v = compress16(clamp_u32(taps[j] / sums));
        vw[size_t(j / 2)] |= uint32_t(v) << (16 * (j % 2));
    }
    out->push_back({c.idx, 0x2101, vw});
    char bb[160];
    snprintf(bb, sizeof bb, "resid_hz=%.4f sent_hz=%.4f snr_hat=%.2f", f_err, hz, snr_hat);
    truth_line(c, "m3", mid, bb);
    c.next_osc += blk;
}

// ---- CW --------------------------------------------------------------------------------------------

void SkyChip::cw_block(Chan& c, std::vector<SkyPacket>* out) {
    double tc = 0.001 * c.cw_len / 93.0;
    int n = std::max(c.nc, 1);
    double rep_hz = gpssky::carrier_inc_doppler(c.inc) * kL1Hz;
    double df = cw_hz_ - rep_hz;
    double raw = cw_dbm_ > -200 ? cw_raw_for(cw_dbm_) : -200.0;
    CorrIn in;
    in.t_s = tc;
    in.freq_err_hz = df;
    in.cn0_dbhz = cw_dbm_ > -200 ? cw_dbm_ + 172.0 : kNoSignal;
    double p2 = 0;
    std::vector<std::complex<double>> pr;
    for (int k = 0; k < n; k++) {
        in.phase_cyc = df * k * tc;
        std::complex<double> z = corr_.cell(in, 0);
        p2 += std::norm(z);
        pr.push_back(z);
    }
    double sig2 = 2.0 * Correlator::sigma(tc) * Correlator::sigma(tc);
    double snr_hat = p2 / n / sig2 - 1.0;
    // The magnitude carries the sums' own spread around the level the test's calibration
    // reads back: SNR = a / (noise(1, flag) x n) x length x 4, level 10 log10(SNR / length) - 140.
    double want = std::pow(10.0, in.cn0_dbhz / 10.0) * tc;  // the expected snr_hat
    double ratio = want > 0 ? std::max(snr_hat, 1e-6) / want : 1e-6;
    double a = std::pow(10.0, (raw + 140.0) / 10.0) * noise_tab_[0][1] * n / 4.0 * ratio;
    int ex = 0;
    while (a / std::ldexp(1.0, ex) > 4.0e9 && ex < 7) ex++;
    double hz = phase_slope_hz(pr, tc);
    int32_t fw = int32_t(std::nearbyint(hz * 33554432.0 / 1000.0 * c.cw_len / 93.0)) * idp_;
    out->push_back({c.idx,
                    0x2105,
                    {uint32_t(fw), clamp_u32(a / std::ldexp(1.0, ex)),
                     clamp_u32(a * 1.01 / std::ldexp(1.0, ex)), uint32_t(ex) | (1u << 8)}});
    char b[160];
    snprintf(b, sizeof b, "tone_dbm=%.2f tone_hz=%.3f rep_hz=%.3f sent_hz=%.4f", cw_dbm_, cw_hz_, rep_hz, hz);
    truth_line(c, "cw", c.next_osc, b);
    c.next_osc += tc * n;
}

// ---- 2-D bit sync ---------------------------------------------------------------------------------

void SkyChip::bit2d_block(Chan& c, std::vector<SkyPacket>* out) {
    const int per = c.b2_per, rows = c.b2_rows, mid = rows / 2;
    const int H = c.bitp;  // bit phases: 20 for GPS's 20-ms bits, 10 for GLONASS's symbols
    const double t1 = 0.001;
    double prog_hz = gpssky::carrier_inc_doppler(c.inc) * kL1Hz;
    double kunits = code_units(c);
    double chips_s = double(c.rate) / (kunits * 256.0) * c.crate;
    // Each coherent sum is one code period of the replica; the block runs from one of its code
    // epochs to another.
    const double t_code = c.clen / chips_s;
    double a = c.start_osc + double(c.b2_ms) * t_code;
    double end = a + per * t_code;
    std::vector<std::complex<double>> z(size_t(per) * size_t(rows));
    std::vector<double> taps(size_t(c.delays), 0.0);
    int p_true = -1;
    double f_true = 0, lvl = kNoSignal;
    bool have = c.sv && sky_->has_sv(c.sv);
    gpssky::Obs o0 = have ? obs(c.sv, a) : gpssky::Obs{};
    for (int j = 0; j < per; j++) {
        double t = a + (j + 0.5) * t_code;
        CorrIn in;
        in.t_s = t1;
        in.cn0_dbhz = kNoSignal;
        if (have) {
            double carr, code, cms, cn;
            signal_at(c, t, &carr, &code, &cms, &cn);
            double carr0, code0, cms0, cn0;
            signal_at(c, t - 0.5 * t_code, &carr0, &code0, &cms0, &cn0);
            in.cn0_dbhz = cn;
            in.freq_err_hz = (carr - carr0) / (0.5 * t_code) - prog_hz;
            in.phase_cyc = carr0 - prog_hz * (t - 0.5 * t_code - c.start_osc) + c.phase0;
            in.code_err_chips = -fold(code - (t - c.start_osc) * chips_s, c.clen);
            in.bit_after = in.bit_before = bit_at(c.sv, cms);
            add_multipath(&in, c.sv, t);
            if (j == 0) {
                long ms = long(std::floor(cms));
                p_true = int(((c.b2_ms + (H - ms % H) % H) % H + H) % H);
                f_true = in.freq_err_hz;
                lvl = cn > kNoSignal ? cn - 172.0 : kNoSignal;
            }
        }
        for (int r = 0; r < rows; r++) {
            double dr = (r - mid) * c.b2_step_hz;
            CorrIn x = in;
            x.freq_err_hz -= dr;
            x.phase_cyc -= dr * (t - 0.5 * t_code - a);
            z[size_t(j) * size_t(rows) + size_t(r)] = corr_.cell(x, 0);
        }
        for (int k = 0; k < c.delays; k++)
            taps[size_t(k)] += std::abs(corr_.cell(in, tap_offset(k, c.delays / 2)));
    }
    (void)o0;
    // Per row and bit phase: the magnitudes of up to 24 whole bit sums, in the grid's units.
    // Every phase counts the same number of them, the number that fits from every phase (a
    // 300-ms block holds 15 at its own phase but 14 at the others): one more at one phase
    // would lift that phase above a neighbouring true one.
    const double unit = 85.3 / Correlator::sigma(0.001 * H);
    const int sums = std::min(24, (per - (H - 1)) / H);
    std::vector<std::vector<double>> grid(size_t(rows), std::vector<double>(size_t(H), 0.0));
    for (int r = 0; r < rows; r++)
        for (int p = 0; p < H; p++) {
            int s0 = int(((p - c.b2_ms) % H + H) % H);
            double g = 0;
            for (int w = 0; w < sums; w++) {
                std::complex<double> sum = 0;
                for (int k = 0; k < H; k++) sum += z[size_t(s0 + H * w + k) * size_t(rows) + size_t(r)];
                g += std::abs(sum);
            }
            grid[size_t(r)][size_t(p)] = g * unit;
        }
    // The block's channel time and mode-3 vector, then the rows.
    double exact = end * gpssky::kHsHz;
    double whole = std::nearbyint(exact);
    int sub = std::max(-128, std::min(127, int(std::nearbyint((whole - exact) * 256.0))));
    c.nco_cyc += (gpssky::kNcoF0Hz - prog_hz) * per * t_code;
    uint32_t ct[2];
    gpssky::chan_time_words(uint32_t(uint64_t(std::fmod(whole, 4294967296.0))),
                            c.nco_cyc + (whole - exact) / gpssky::kHsHz * (gpssky::kNcoF0Hz - prog_hz), ct);
    ct[1] = (ct[1] & ~0xFFu) | (uint32_t(sub) & 0xFF);
    out->push_back({c.idx, 0x210C, {ct[0], ct[1]}});
    std::vector<uint32_t> vw(size_t((c.delays + 1) / 2), 0);
    for (int k = 0; k < c.delays; k++)
        vw[size_t(k / 2)] |= uint32_t(compress16(clamp_u32(taps[size_t(k)] / per))) << (16 * (k % 2));
    out->push_back({c.idx, 0x2101, vw});
    if (c.bit1d) {
        // The frequency from the 20-ms sums at the best bit phase (their phase steps squared,
        // so that the data bits drop out), the strength from the 1-ms prompts' power, as in
        // mode 3; then the 20 bit-phase energies as the mini vector record.
        const std::vector<double>& g0 = grid[0];
        int best = int(std::max_element(g0.begin(), g0.end()) - g0.begin());
        int s0 = int(((best - c.b2_ms) % H + H) % H);
        std::vector<std::complex<double>> z20;
        for (int w = 0; s0 + H * w + H - 1 < per; w++) {
            std::complex<double> sum = 0;
            for (int k = 0; k < H; k++) sum += z[size_t(s0 + H * w + k)];
            z20.push_back(sum * sum);
        }
        double hz = phase_slope_hz(z20, 0.001 * H) / 2.0;
        double p2 = 0;
        for (int j = 0; j < per; j++) p2 += std::norm(z[size_t(j)]);
        double sig2 = 2.0 * Correlator::sigma(t1) * Correlator::sigma(t1);
        double snr_hat = p2 / per / sig2 - 1.0;
        double snr_engine = std::max(snr_hat, 1e-3) * std::pow(10.0, -0.2);
        double a3 = snr_engine * noise_tab_[0][0] * std::floor(2112.0 / 7.0);
        int ex = 0;
        while (a3 / std::ldexp(1.0, ex) > 4.0e9 && ex < 7) ex++;
        double b3 = a3 * (1.0 + 1.0 / std::max(snr_hat, 1e-3));
        int32_t fw = int32_t(std::nearbyint(hz * t1 * 33554432.0)) * idp_;
        out->push_back({c.idx,
                        0x2105,
                        {uint32_t(fw), clamp_u32(a3 / std::ldexp(1.0, ex)),
                         clamp_u32(b3 / std::ldexp(1.0, ex)), uint32_t(ex)}});
        // 20 words; a GLONASS record fills the first 10 (the rest 0), as the host reads it.
        std::vector<uint32_t> rec(20, 0);
        for (int p = 0; p < H; p++) rec[size_t(p)] = std::max<uint32_t>(1, clamp_u32(g0[size_t(p)]));
        out->push_back({c.idx, 0x2102, rec});
        char b[200];
        snprintf(b, sizeof b, "phase=%d resid_hz=%.3f level_b=%.2f sent_hz=%.3f best=%d", p_true, f_true, lvl,
                 hz, best);
        c.rep_code = (a - c.start_osc) * chips_s;
        truth_line(c, "bit1d", a, b);
        c.b2_ms += per;
        c.next_osc = end + per * t_code;
        return;
    }
    for (int a_row = 0; a_row < rows; a_row++) {
        int r = (a_row % 2) ? mid + (a_row + 1) / 2 : mid - (a_row + 1) / 2;
        if (r < 0 || r >= rows) r = mid;
        double top = *std::max_element(grid[size_t(r)].begin(), grid[size_t(r)].end());
        int ex = 20;
        while (ex > -100 && top / std::ldexp(1.0, 20 - ex) > 255.0) ex--;
        std::vector<uint32_t> w(6, 0);
        w[0] = uint32_t(a_row) | ((uint32_t(int8_t(ex)) & 0xFF) << 8) | (uint32_t(H) << 16);
        for (int p = 0; p < H; p++) {
            uint32_t byte = uint32_t(
                std::min(255.0, std::nearbyint(grid[size_t(r)][size_t(p)] / std::ldexp(1.0, 20 - ex))));
            w[size_t(1 + p / 4)] |= byte << (8 * (p % 4));
        }
        out->push_back({c.idx, 0x2111, w});
    }
    char b[160];
    snprintf(b, sizeof b, "phase=%d resid_hz=%.3f level_b=%.2f step_hz=%.4f", p_true, f_true, lvl,
             c.b2_step_hz);
    c.rep_code = (a - c.start_osc) * chips_s;
    truth_line(c, "bit2d", a, b);
    c.b2_ms += per;
    c.next_osc = end + per * t_code;
}

// ---- tracking --------------------------------------------------------------------------------------

void SkyChip::track_interval(Chan& c) {
    double t_s = c.coh_ms / 1000.0;
    if (c.pend_reinit & 1) c.x3 = 0;
    if (c.pend_reinit & 2) c.x2 = 0;
    c.pend_reinit = 0;
    double prog_hz = gpssky::carrier_inc_doppler(c.inc) * kL1Hz;
    double rep_hz = prog_hz + c.loop_hz;
    double code_rate = (1.0 + rep_hz / c.carr_hz) * c.crate + c.code_extra / 5.0;
    // The replica advances one coherent interval of code.
    double target = double(c.k + 1) * c.coh_ms * c.clen;
    double dt = (target - c.rep_code) / code_rate;
    if (dt < 1e-5) dt = 1e-5;
    double a = c.rep_osc, b = a + dt;
    double cn0 = kNoSignal, phase = 0, f_err = 0, e = 0, edge = -1;
    int bit_a = 1, bit_b = 1;
    double psi_b = 0;
    if (c.sv && sky_->has_sv(c.sv)) {
        double sa, sb, xa, xb, ca, cb, na, nb;
        signal_at(c, a, &sa, &xa, &ca, &na);
        signal_at(c, b, &sb, &xb, &cb, &nb);
        cn0 = na;
        // Weak signals slip half cycles of carrier phase, more often the weaker they are.
        double lvl = na - 172.0;
        if (na > kNoSignal && lvl < kSlipBelow) {
            double rate = std::min(kSlipMax, kSlipRate * std::pow(10.0, (kSlipBelow - lvl) / 10.0));
            std::uniform_real_distribution<double> u(0.0, 1.0);
            if (u(slip_rng_) < rate * dt) {
                c.slip_cyc += u(slip_rng_) < 0.5 ? 0.5 : -0.5;
                c.slips++;
            }
        }
        phase = sa - c.rep_carr + c.phase0;
        f_err = (sb - sa) / dt - rep_hz;
        psi_b = sb - (c.rep_carr + rep_hz * dt) + c.phase0;
        e = fold(xa - c.rep_code, c.clen);
        if (cb < ca) cb += c.glo ? 86400000.0 : 604800000.0;
        bit_a = bit_at(c.sv, ca);
        bit_b = bit_at(c.sv, cb);
        double edge_ms = std::floor(cb / c.bitp) * c.bitp;
        if (edge_ms > ca && cb > ca) edge = (edge_ms - ca) / (cb - ca);
    } else {
        psi_b = c.phase0;
    }
    CorrIn in;
    in.t_s = dt;
    in.cn0_dbhz = cn0;
    in.freq_err_hz = f_err;
    in.phase_cyc = phase;
    in.code_err_chips = -e;
    in.edge_frac = edge;
    in.bit_before = bit_a;
    in.bit_after = edge > 0 ? bit_b : bit_a;
    if (c.sv) add_multipath(&in, c.sv, 0.5 * (a + b));
    std::complex<double> tap[7];
    for (int j = 0; j < 7; j++) tap[j] = corr_.cell(in, tap_offset(j, 3));
    if (c.lss) {
        // One fine delay either side, and the prompt at the side frequencies of the stage; the
        // energies are drawn 2 dB down so that the tracker's calibration reads the level.
        double side = c.lss_m == 2 ? 30.0 : c.lss_m == 4 ? 25.0 : 10.0;
        CorrIn l = in;
        l.cn0_dbhz = in.cn0_dbhz - 2.0;
        std::complex<double> z[5];
        z[0] = corr_.cell(l, tap_offset(-1, 0));  // early
        z[1] = corr_.cell(l, tap_offset(1, 0));   // late
        CorrIn hi = l, lo = l;
        hi.freq_err_hz -= side;
        lo.freq_err_hz += side;
        hi.phase_cyc -= side * c.ls_in * t_s;
        lo.phase_cyc += side * c.ls_in * t_s;
        z[2] = corr_.cell(hi, 0);
        z[3] = corr_.cell(lo, 0);
        z[4] = corr_.cell(l, 0);
        for (int j = 0; j < 5; j++) c.ls_sum[j] += z[j];
        if (++c.ls_in == c.lss_m) {
            for (int j = 0; j < 5; j++) {
                c.ls_e[j] += std::norm(c.ls_sum[j]);
                c.ls_sum[j] = 0;
            }
            c.ls_in = 0;
            c.ls_n++;
        }
    }
    std::complex<double> p = tap[3];
    // Loops: Costas phase discriminator, cross-product frequency discriminator.
    double ep = p.real() != 0 ? std::atan(p.imag() / p.real()) / kTwoPi : 0.25;
    double ef = 0;
    if (c.have_prev) {
        std::complex<double> x = std::conj(c.prev_p) * p;
        ef = x.real() != 0 ? std::atan(x.imag() / x.real()) / kTwoPi : 0;
        c.acc_ef += ef;
        c.bat_x += x;
    }
    c.prev_p = p;
    c.have_prev = true;
    double loop_cyc = c.loop_hz * t_s;  // in least-squares and block mode the loops hold
    if (!c.lss && !c.bat && c.fll_assist > 0) {
        // Pull-in: the FLL's error drives both integrators (wf^2 the rate, 1.414 wf the
        // frequency), a second-order FLL that brings an error within its discriminator's
        // +-1 / (4 T) in well under a report.
        c.x3 += c.k3 * ep + c.kf2 * ef;
        c.x2 += c.k2 * ep + c.x3 + c.kf1 * ef;
        loop_cyc = c.x2 + c.k1 * ep;
        c.fll_assist--;
    } else if (!c.lss && !c.bat) {
        // In lock the PLL tracks; the FLL only trims the frequency, so that its noise at weak
        // levels does not reach the replica.
        c.x3 += c.k3 * ep;
        c.x2 += c.k2 * ep + c.x3 + c.kf2 * ef;
        loop_cyc = c.x2 + c.k1 * ep + c.kf1 * ef;
    }
    // Move the replica to b: the NCO word's frequency plus what the loops keep against it; the
    // carrier counter counts the word.
    c.rep_carr += rep_hz * dt;
    c.prog_carr += prog_hz * dt;
    c.nco_cyc += (gpssky::kNcoF0Hz - prog_hz) * dt;
    c.rep_code = target;
    c.rep_osc = b;
    c.k++;
    c.loop_hz = loop_cyc / t_s;
    if (!std::isfinite(c.loop_hz) || std::fabs(c.loop_hz) > 1e5) {  // a loop the program made unstable
        c.x2 = c.x3 = c.loop_hz = 0;
    }
    // Report sums.
    if (c.n_int == 0) {
        c.psi_first = phase;
        c.ep_first = ep;
    }
    c.ep_last = ep;
    c.n_int++;
    c.acc_p2 += std::norm(p);
    for (int j = 0; j < 7; j++) {
        c.tap5[j] += std::abs(tap[j]);
        c.blk20[j] += tap[j];
    }
    int per_blk = std::max(1, c.bitp / c.coh_ms);
    if (++c.in_blk == per_blk) {
        std::complex<double> p20 = c.blk20[3];
        int sign = p20.real() >= 0 ? 1 : -1;
        c.pll_bits.push_back(sign < 0 ? 1 : 0);
        c.fll_bits.push_back(sign != c.prev_sign ? 1 : 0);
        c.prev_sign = sign;
        double s20 = Correlator::sigma(0.001 * c.coh_ms * per_blk);
        if (std::norm(p20) < 2.0 * s20 * s20) c.low_mag++;
        for (int j = 0; j < 7; j++) {
            c.tap20[j] += std::abs(c.blk20[j]);
            c.blk20[j] = 0;
        }
        c.n_blk++;
        c.in_blk = 0;
    }
    (void)psi_b;
}

void SkyChip::track_report(Chan& c, std::vector<SkyPacket>* out) {
    double t_s = c.coh_ms / 1000.0;
    double osc = c.rep_osc;
    int n = std::max(c.n_int, 1);
    double prog_hz = gpssky::carrier_inc_doppler(c.inc) * kL1Hz;
    // The mean residual over the report: what the signal did that the replica did not.
    double span = osc - c.rpt_start_osc;
    double rep_mean_hz = span > 0 ? (c.rep_carr - c.rpt_start_carr) / span : prog_hz;
    // The reference of the frequency words: the counted carrier's mean over the report, the
    // frequency the host's increment estimate from this report's counter gives (the word, but
    // for a command 11 that arrived during the report).
    double ref_hz = span > 0 ? (c.prog_carr - c.rpt_start_prog) / span : prog_hz;
    double sig_mean_hz = rep_mean_hz, sig_end_hz = rep_mean_hz, level = kNoSignal, e_end = 0;
    if (c.sv && sky_->has_sv(c.sv)) {
        gpssky::Obs oa = obs(c.sv, c.rpt_start_osc), ob = obs(c.sv, osc);
        if (span > 0) sig_mean_hz = (ob.carrier_cyc - oa.carrier_cyc) / span;
        sig_end_hz = ob.doppler * c.carr_hz;
        level = ob.visible ? ob.level_dbm : kNoSignal;
        e_end = code_offset_chips(c, osc);
    }
    // The signal against the counted carrier at the report's epoch: the channel frequency the
    // counter gives plus this is the Doppler there.
    double drift = (c.ep_last - c.ep_first) / n;     // the loops' phase error over the report
    double resid_cyc = (sig_end_hz - ref_hz) * t_s;  // cycles per coherent interval
    double hss = resid_cyc + drift;
    // The loops' own frequencies against the counted carrier: the PLL's at the epoch, the
    // FLL's the replica's mean offset plus its discriminator's mean residual.
    double fll = (rep_mean_hz - ref_hz) * t_s + (c.n_int > 1 ? c.acc_ef / (c.n_int - 1) : 0);
    double pll = (prog_hz + c.loop_hz - ref_hz) * t_s + drift;
    double psi_end = 0;
    if (c.sv && sky_->has_sv(c.sv)) {
        double carr, code, cms, cn;
        signal_at(c, osc, &carr, &code, &cms, &cn);
        psi_end = carr - c.rep_carr + c.phase0;
    }
    double loop_phase = c.rep_carr - c.prog_carr;  // the loops' phase against the counted carrier
    // Magnitude as the engine reads it: noise(T, 1) x (report / T) x cop per unit SNR.
    double sig2 = 2.0 * Correlator::sigma(t_s) * Correlator::sigma(t_s);
    double snr_hat = c.acc_p2 / n / sig2 - 1.0;
    double snr_engine = std::max(snr_hat, 1e-4) * std::pow(10.0, -0.2);
    double mag = snr_engine * noise_tab_[noise_row(c.coh_ms)][1] * (double(c.rpt_ms) / c.coh_ms) * c.cop;
    int ex = mag >= 1 && std::isfinite(mag) ? int(std::min(40.0, std::floor(std::log2(mag)))) - 7 : -7;
    if (ex > 31) ex = 31;
    if (ex < -7) ex = -7;
    uint32_t mant = uint32_t(std::min(255.0, std::max(1.0, std::nearbyint(mag / std::ldexp(1.0, ex)))));
    uint32_t e_hi, e_lo;
    if (ex >= 0) {
        e_hi = 7;
        e_lo = uint32_t(31 - ex);
    } else {
        e_hi = uint32_t(7 + ex);
        e_lo = 31;
    }
    // Epoch of the report: the replica's code epoch, as a whole count and the count's fraction.
    double exact = osc * gpssky::kHsHz;
    double whole = std::nearbyint(exact);
    int sub = int(std::nearbyint((whole - exact) * 256.0));
    sub = std::max(-128, std::min(127, sub));
    double cyc_at = c.nco_cyc + (whole - exact) / gpssky::kHsHz * (gpssky::kNcoF0Hz - prog_hz);
    uint32_t ct[2];
    gpssky::chan_time_words(uint32_t(uint64_t(std::fmod(whole, 4294967296.0))), cyc_at, ct);
    ct[1] = (ct[1] & ~0xFFu) | (uint32_t(sub) & 0xFF);
    int blocks = int(c.pll_bits.size());
    int nw = (blocks + 31) / 32;
    uint32_t w2 = (1u << 30) | (1u << 28) | (1u << 27) | (e_hi << 24) | (1u << 23) |
                  (uint32_t(f_delays_ >= 0 ? f_delays_ : 3) << 21) | (e_lo << 16) | s16(hss * 65536.0 * idp_);
    uint32_t lowm = uint32_t(std::min(c.low_mag, 127));
    uint32_t w3 = (lowm << 24) | (lowm << 16) | (mant << 8) | (c.lss ? (1u << 23) : 0);
    auto phase16 = [](double cyc) {
        if (!std::isfinite(cyc)) return 0u;
        return uint32_t(int64_t(std::floor(std::fmod(cyc, 1e6) * 512.0 + 0.5)) & 0xFFFF);
    };
    uint32_t w4 = phase16(loop_phase + c.slip_cyc) | (phase16(loop_phase + c.slip_cyc) << 16);
    if (c.lss) w4 = (w4 & ~0x1Fu) | uint32_t(c.lss_m - 1);  // the energies' coherent count
    uint32_t w5 = s16(pll * 65536.0 * idp_) | (uint32_t(s16(fll * 65536.0 * idp_)) << 16);
    if (c.bat) {
        // The loops hold (the replica is the programmed increment): W4 is the signal's phase
        // against it and W5's low half the signal's frequency.
        w4 = phase16(psi_end + c.slip_cyc) | (phase16(psi_end + c.slip_cyc) << 16);
        w5 = s16((hss + drift) * 65536.0 * idp_);
        bat_report(c, ct, w4, w5, level, osc, out);
        end_report(c, snr_engine, osc);
        return;
    }
    std::vector<uint32_t> w = {ct[0], ct[1], w2, w3, w4, w5};
    auto put_bits = [&](const std::vector<int>& bits) {
        for (int i = 0; i < nw; i++) {
            uint32_t word = 0;
            int from = i * 32, to = std::min(blocks, from + 32);
            for (int j = from; j < to; j++) word = (word << 1) | uint32_t(bits[size_t(j)] & 1);
            w.push_back(word);
        }
    };
    put_bits(c.fll_bits);  // W2 bit 30
    put_bits(c.pll_bits);  // W2 bit 28
    auto put_vec = [&](const double* v, int cnt) {
        for (int i = 0; i < 4; i++) {
            uint32_t lo = compress16(clamp_u32(v[2 * i] / cnt));
            uint32_t hi = 2 * i + 1 < 7 ? compress16(clamp_u32(v[2 * i + 1] / cnt)) : 0;
            w.push_back(lo | (hi << 16));
        }
    };
    put_vec(c.tap5, n);
    put_vec(c.tap20, std::max(c.n_blk, 1));
    if (c.lss) {
        // Energies in the tracker's units (a 5-ms block's noise is 19.6), over its scale.
        double unit = 19.6 / (2.0 * Correlator::sigma(0.005) * Correlator::sigma(0.005));
        // W2 b27 (column 1) is set: the host brings them to column 0 by its noise ratio.
        double scale = 19.6 * 16133.0 * 0.007934048224136863 / noise_tab_[noise_row(c.coh_ms)][1];
        double e[5];
        for (int j = 0; j < 5; j++) e[j] = c.ls_e[j] * unit / scale;
        uint16_t pw = compress16(clamp_u32(e[4]));
        double p = double(((uint32_t(pw) >> 5) << 21) >> (pw & 0x1F));
        uint32_t code[4];
        for (int j = 0; j < 4; j++) code[j] = f12_code(p > 0 ? e[j] / p - 1.0 : 0.0);
        w.push_back(uint32_t(pw) | ((code[0] >> 8) << 16) | ((code[1] >> 8) << 20) | ((code[2] >> 8) << 24) |
                    ((code[3] >> 8) << 28));
        w.push_back((code[0] & 0xFF) | ((code[1] & 0xFF) << 8) | ((code[2] & 0xFF) << 16) |
                    ((code[3] & 0xFF) << 24));
    }
    out->push_back({c.idx, 0x210E, w});
    char b[400];
    std::string bits;
    for (int x : c.pll_bits) bits += char('0' + x);
    snprintf(b, sizeof b,
             "code_end=%.5f mean_dop_ppb=%.4f rep_mean_hz=%.4f resid_hz=%.4f hss_cyc=%.6f snr_hat=%.3f "
             "level_r=%.2f psi=%.4f loop_cyc=%.4f loop_hz=%.4f nco_hz=%.4f slip_cyc=%.1f slips=%d "
             "bits=%s",
             e_end, sig_mean_hz / c.carr_hz * 1e9, rep_mean_hz, resid_cyc / t_s, hss, snr_hat, level, psi_end,
             loop_phase, c.loop_hz, ref_hz, c.slip_cyc, c.slips, bits.c_str());
    truth_line(c, "track", osc, b);
    end_report(c, snr_engine, osc);
}

void SkyChip::end_report(Chan& c, double snr_engine, double osc) {
    double t_s = c.coh_ms / 1000.0;
    // Next report.
    c.n_int = c.n_blk = c.in_blk = 0;
    c.acc_ef = c.acc_p2 = 0;
    c.low_mag = 0;
    for (int j = 0; j < 7; j++) {
        c.tap5[j] = c.tap20[j] = 0;
        c.blk20[j] = 0;
    }
    c.pll_bits.clear();
    // Weak: least-squares reports from the next one on; strong again: the loops take over.
    double lvl = 10.0 * std::log10(snr_engine / c.coh_ms) - 140.0;
    bool was = c.lss;
    if (!c.lss && !c.bat && lvl < kLssIn) c.lss = true;
    if (c.lss && lvl > kLssOut) {
        c.lss = false;
        c.fll_assist = std::max(1, c.rpt_ms / c.coh_ms);
    }
    c.lss_m = c.lss_m_next;
    if (c.lss && !was) c.loop_hz = c.x2 / t_s;
    for (int j = 0; j < 5; j++) {
        c.ls_e[j] = 0;
        c.ls_sum[j] = 0;
    }
    c.ls_in = c.ls_n = 0;
    c.fll_bits.clear();
    // A code correction reaches the replica when the second report period after the one it
    // arrived in opens: the two reports after the host's answer do not yet hold it.
    c.rep_code += c.steer_hold / 5.0;
    c.steer_hold = c.steer_in;
    c.steer_in = 0;
    if (c.pend_code) {
        double moved_hz =
            (gpssky::carrier_inc_doppler(c.inc) - gpssky::carrier_inc_doppler(c.pend_code_inc)) * kL1Hz;
        c.code_extra = c.pend_code_v - 5.0 * c.crate * moved_hz / c.carr_hz;
        c.pend_code = false;
    }
    c.rpt_start_osc = osc;
    c.rpt_start_carr = c.rep_carr;
    c.rpt_start_prog = c.prog_carr;
    // The loops steer the NCO word itself: at each report's epoch, from the second on, the
    // frequency they have integrated moves into the word (at its 1/256 Hz step), so the
    // counter follows the signal and the loops keep only what is left against the word. The
    // word holds through the first two report periods, the ones the host checks its
    // programmed increment against.
    if (!c.bat && ++c.reports >= 2) {
        double base_hz = c.lss ? c.loop_hz : c.x2 / t_s;
        double q = std::nearbyint(base_hz * gpssky::kCarrierScale);
        if (std::isfinite(q) && q != 0 && std::fabs(q) < 1e9) {
            c.inc = uint32_t(int64_t(c.inc) - int64_t(q));
            double moved = q / gpssky::kCarrierScale;
            c.loop_hz -= moved;
            c.x2 -= moved * t_s;
        }
    }
}

// ---- binning ----------------------------------------------------------------------------------------

namespace {

// A normal-mode result from the 2046 half-chip values: the six cells around the largest,
// its position and the sums over 2112 positions, scaled to 12-bit cells.
struct NormalOut {
    std::vector<uint32_t> cells;
    int cp = 0;
    uint32_t mag = 0, pwr = 0;
};

NormalOut pack_normal(std::vector<uint32_t> val) {
    const int halves = int(val.size());  // 2046 (GPS) or 1022 (GLONASS)
    NormalOut r;
    uint32_t top = *std::max_element(val.begin(), val.end());
    int down = 0;
    while ((top >> down) > 4095) down++;
    if (down)
        for (uint32_t& v : val) v = std::max<uint32_t>(1, (v + (1u << (down - 1))) >> down);
    r.cp = int(std::max_element(val.begin(), val.end()) - val.begin());
    for (int j = 0; j < 6; j++)
        r.cells.push_back(std::min<uint32_t>(val[size_t(((r.cp - 2 + j) % halves + halves) % halves)], 4095));
    uint64_t mag = 0, pwr = 0;
    for (int p = 0; p < 2112; p++) {
        uint64_t v = val[size_t(p % halves)];
        mag += v;
        pwr += v * v;
    }
    r.mag = mag > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(mag);
    r.pwr = pwr >= 0xFFFFFFFFull ? 0xFFFFFFFEu : uint32_t(pwr);
    return r;
}

// The signed offset of bin b in bin steps: 0, +1, -1, +2, -2 ...
int bin_offset(int b) {
    return b % 2 ? (b + 1) / 2 : -(b / 2);
}

}  // namespace

void SkyChip::bin_slot(const std::vector<uint32_t>& w, std::string* note) {
    if (w.size() < 6) return;
    int slot = int(w[0] >> 28);
    if (slot > 7) return;
    BinSlot& s = slots_[slot];
    s.set = true;
    s.bins = int(w[2] >> 24);
    s.coh = int((w[2] >> 16) & 0xFF) + 1;
    s.nc = int(w[2] & 0xFFFF) + 1;
    s.step = int32_t(w[3]);
    s.thr = int(w[4] >> 28);
    char b[160];
    snprintf(b, sizeof b, "sky bin slot=%d bins=%d coh=%d nc=%d step=%d thr=%d", slot, s.bins, s.coh, s.nc,
             int(s.step), s.thr);
    *note = b;
}

void SkyChip::bin_program(Chan& c, const std::vector<uint32_t>& w, uint64_t now, std::string* note) {
    Chan fresh;
    fresh.idx = c.idx;
    c = fresh;
    char b[200];
    int slot = int(w[1] >> 28);
    if (slot > 7 || !slots_[slot].set || slots_[slot].bins < 1) {
        snprintf(b, sizeof b, "sky binning ch=%d slot=%d not configured", c.idx, slot);
        *note = b;
        return;
    }
    const BinSlot& s = slots_[slot];
    c.kind = 5;
    c.bin_slot = slot;
    c.bin_cur = int((w[1] >> 24) & 0xF);
    c.bin_inc0 = w[0];
    c.coh_ms = s.coh;
    c.nc = s.nc;
    // GLONASS (b2, its frequency channel in b8-15); SBAS and QZSS (b23) are not in this sky.
    c.sv = (w[1] & (1u << 23)) ? 0 : int((w[1] >> 16) & 0x3F);
    if (w[1] & (1u << 2)) set_glonass(c, int(int8_t((w[1] >> 8) & 0xFF)));
    double osc = std::floor(osc_at_ms(now) * 1000.0 + 1.0) / 1000.0;
    c.started = true;
    c.start_osc = c.rep_osc = osc;
    if (c.sv && sky_->has_sv(c.sv)) {
        gpssky::Obs o = obs(c.sv, osc);
        c.sig_ms0 = o.code_ms;
        c.sig_carr0 = o.carrier_cyc;
    }
    c.next_osc = osc + 0.001 * s.coh * s.nc;
    stats.programs++;
    snprintf(b, sizeof b, "sky binning ch=%d sv=%d slot=%d start_bin=%d inc=0x%08x ms=%.6f", c.idx, c.sv,
             slot, c.bin_cur, c.bin_inc0, osc * 1000.0);
    *note = b;
}

// One binning block: a coarse bin, a mode-1 range or the sub-coherent step, each coherent ms
// x the slot's count long, over the whole code period.
void SkyChip::bin_block(Chan& c, std::vector<SkyPacket>* out) {
    if (c.bin_stage == 5) {
        bin_mode3(c, out);
        return;
    }
    const BinSlot& s = slots_[c.bin_slot];
    double blk = 0.001 * s.coh * s.nc;
    double mid = c.next_osc - 0.5 * blk;
    if (c.bin_stage == 0) {
        int64_t step = int64_t(s.step) * bin_offset(c.bin_cur) / 256;
        c.inc = uint32_t(int64_t(c.bin_inc0) + step);
    }
    // The code rate, carrier-aided from the increment; a new rate from c.rep_osc on keeps the
    // replica's code phase.
    double d = gpssky::carrier_inc_doppler(c.inc);
    if (c.glo) d = d * kL1Hz / c.carr_hz;  // the ratio to the channel's own carrier
    uint32_t rate = uint32_t(std::floor((d + 1.0) * c.hu * 256.0 + 0.5));
    if (rate != c.rate) {
        double kunits = c.hu;
        double old = c.rate ? double(c.rate) / (kunits * 256.0) * c.crate : 0.0;
        double now_code = (c.rep_osc - c.start_osc) * old;
        c.rate = rate;
        double new_chips_s = double(c.rate) / (kunits * 256.0) * c.crate;
        c.start_osc = c.rep_osc - now_code / new_chips_s;
    }
    double chips_s = double(c.rate) / (c.hu * 256.0) * c.crate;
    const int halves = int(2 * c.clen);
    char b[200];
    // `shift` chips: the replica's code advances onto the cell found; the next block starts
    // at its next code epoch, with a trigger.
    auto move_and_trigger = [&](double shift, int delays) {
        double now_osc = c.next_osc;
        double code_now = (now_osc - c.start_osc) * chips_s + shift;
        double to_epoch = (c.clen * std::ceil(code_now / c.clen + 1e-12) - code_now) / chips_s;
        c.start_osc -= shift / chips_s;
        double ep = now_osc + to_epoch;
        c.rep_code = (ep - c.start_osc) * chips_s;
        trigger(c, ep, delays, true, out);
        c.rep_osc = ep;
        c.next_osc = ep + blk;
        return ep;
    };
    auto vec_words = [&](const std::vector<uint32_t>& cells) {
        std::vector<uint32_t> vw(cells.size() / 2);
        for (size_t j = 0; j < vw.size(); j++) vw[j] = cells[2 * j] | (cells[2 * j + 1] << 12);
        return vw;
    };
    double cn0 = kNoSignal, f_err = 0;
    if (c.bin_stage == 0 || c.bin_stage == 2) {
        NormalOut n = pack_normal(search_values(c, mid, false, s.nc, &cn0, &f_err, kBinExactSums));
        // The scan's own index: from 500 sums on the whole-number mean and mean square inflate
        // the spread past the host's cross-correlation limit, which would cap every weak bin at
        // 1; shorter scans keep the test, which sets their sidelobes and cross-correlations aside.
        uint8_t snr = snr_index(n.cells, false, n.cp, n.mag, n.pwr, s.nc, 0, s.nc < kBinNoXcorSums, halves);
        c.last_snr = snr;
        if (c.bin_stage == 2) {  // sub-coherent step
            snprintf(b, sizeof b, "snr=%u cp=%d cn0_used=%.2f resid_hz=%.3f", snr, n.cp, cn0, f_err);
            truth_line(c, "bin_subcoh", mid, b);
            c.rep_osc = c.next_osc;
            if (snr >= s.thr) {
                c.bin_stage = 3;
                move_and_trigger(fold(normal_lead_chips(n.cp, halves), c.clen), 0);
            } else {
                out->push_back({c.idx, 0x2114, {snr}});
                c.bin_stage = 4;
                c.next_osc = 1e300;
            }
            return;
        }
        out->push_back({c.idx, 0x2110, {uint32_t(snr) | (uint32_t(c.bin_cur) << 8)}});
        out->push_back({c.idx, 0x8323, vec_words(n.cells)});
        snprintf(b, sizeof b, "bin=%d offset=%d inc=0x%08x snr=%u cp=%d cn0_used=%.2f resid_hz=%.3f",
                 c.bin_cur, bin_offset(c.bin_cur), c.inc, snr, n.cp, cn0, f_err);
        truth_line(c, "bin", mid, b);
        c.rep_osc = c.next_osc;
        if (c.bin_again) {
            // The best bin dwelt once more: the replica moves onto the cell found now. Should
            // the signal have faded below the threshold, onto the earlier dwell's cell,
            // carried on at the bin's rate.
            c.bin_again = false;
            c.bin_stage = 1;
            if (snr >= s.thr) {
                move_and_trigger(normal_lead_chips(n.cp, halves), 0);
                return;
            }
            double want = c.bin_best_code + c.bin_best_rate * (c.next_osc - c.bin_best_t);
            double shift = std::fmod(want - (c.next_osc - c.start_osc) * chips_s, c.clen);
            move_and_trigger(shift < 0 ? shift + c.clen : shift, 0);
            return;
        }
        if (snr >= s.thr && c.bin_best < 0) {
            // The first bin at the threshold may be a neighbour or a sidelobe of the signal:
            // the scan goes on over the bins within 3 / C kHz of it (the main lobe and the
            // two largest sidelobes of a C-ms sum, and half a lobe more).
            double spacing = std::fabs(double(s.step)) / 65536.0;
            int reach = spacing > 0 ? int(std::ceil(3000.0 / (s.coh * spacing))) : s.bins;
            c.bin_end = c.bin_cur;
            for (int e = c.bin_cur; e < s.bins; e++)
                if (std::abs(bin_offset(e) - bin_offset(c.bin_cur)) <= reach) c.bin_end = e;
        }
        if (snr >= s.thr && snr > c.bin_best_snr) {
            c.bin_best = c.bin_cur;
            c.bin_best_snr = snr;
            c.bin_best_t = c.next_osc;
            c.bin_best_rate = chips_s;
            c.bin_best_code = (c.next_osc - c.start_osc) * chips_s + normal_lead_chips(n.cp, halves);
        }
        if (c.bin_best >= 0 && c.bin_cur >= c.bin_end) {
            // The ranges run at the best bin (the first of equal indices). A cell found bins
            // ago no longer holds the signal's code (the bin is up to half a spacing off it, and
            // more where the index is coarse): the scan dwells that bin once more, reported as
            // the others, and moves onto what that dwell finds.
            if (c.bin_best == c.bin_cur) {
                c.bin_stage = 1;
                move_and_trigger(normal_lead_chips(n.cp, halves), 0);
                return;
            }
            c.bin_cur = c.bin_best;
            c.bin_again = true;
            c.next_osc += blk;
            return;
        }
        if (++c.bin_cur >= s.bins) {
            out->push_back({c.idx, 0x2204, {0x04}});
            truth_line(c, "bin_none", c.next_osc, "");
            c.bin_stage = 4;
            c.next_osc = 1e300;
            return;
        }
        c.next_osc += blk;
        return;
    }
    if (c.bin_stage == 1 || c.bin_stage == 3) {
        // A range is a zoom measurement: 550 fifth-chip positions (910 GLONASS), 275 (455) at
        // the replica, position p the replica delayed by (p - 275) fifth chips.
        const int zp = c.zpos, zmid = c.zpos / 2, pk_n = zp - 70;
        std::vector<double> raw;
        search_values(c, mid, true, s.nc, &cn0, &f_err, kBinExactSums, &raw);
        // The values of many sums spread little around their noise mean: the chip removes
        // that floor (the AGC word) and scales the rest so that the spread spans many LSB
        // and the peak fits 12 bits; every estimate the host makes from the packets is then
        // unchanged by the floor and the scale.
        const double unit = gpssky::search_value_scale(s.nc) * gpssky::kCorrSigma1ms;
        const double m0 = 1.2533141373155 * unit;
        const double sd0 = 0.6551363775620 * unit / std::sqrt(double(s.nc));
        double top = *std::max_element(raw.begin(), raw.end());
        double gain = std::min(64.0 / sd0, 4000.0 / std::max(top - m0 + 3.0 * sd0, 1.0));
        uint32_t agc = uint32_t(std::min(65535.0, std::max(0.0, std::nearbyint(gain * (m0 - 3.0 * sd0)))));
        std::vector<uint32_t> fine(raw.size());
        for (size_t q = 0; q < raw.size(); q++)
            fine[q] = uint32_t(std::min(4095.0, std::max(1.0, std::nearbyint(gain * raw[q] - agc))));
        auto c32 = [](uint64_t x) { return x > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(x); };
        // The second-peak packet over the 480 positions 35-514 (840 GLONASS: 35-874).
        std::vector<uint32_t> win(fine.begin() + 35, fine.begin() + 35 + pk_n);
        int pk = int(std::max_element(win.begin(), win.end()) - win.begin());
        std::vector<uint32_t> cut = win;
        for (int i = std::max(0, pk - 5); i <= std::min(pk_n - 1, pk + 5); i++) cut[size_t(i)] = 0;
        int sk = int(std::max_element(cut.begin(), cut.end()) - cut.begin());
        uint64_t m480 = 0, p480 = 0;
        for (uint32_t v : win) m480 += v, p480 += uint64_t(v) * v;
        out->push_back({c.idx,
                        0x2121,
                        {win[size_t(pk)] | (uint32_t(pk) << 16), win[size_t(sk)] | (uint32_t(sk) << 16),
                         c32(m480), c32(p480)}});
        // The vector packet: 70 samples around the fine peak, sums over all 550.
        int fp = int(std::max_element(fine.begin(), fine.end()) - fine.begin());
        int lo = std::min(std::max(fp - 35, 0), zp - 70);
        std::vector<uint32_t> vw(40, 0);
        uint64_t m550 = 0, p550 = 0;
        for (uint32_t v : fine) m550 += v, p550 += uint64_t(v) * v;
        for (int j = 0; j < 70; j++) vw[size_t(j / 2)] |= fine[size_t(lo + j)] << (j % 2 ? 12 : 0);
        vw[38] = c32(m550);
        vw[39] = c32(p550);
        out->push_back({c.idx, 0x2120, vw});
        // The zoom mini vector: 14 cells, cell 6 at the code phase register.
        int cp = std::min(std::max(fp, 6), zp - 8);
        std::vector<uint32_t> cells(14);
        for (int j = 0; j < 14; j++) cells[size_t(j)] = fine[size_t(cp - 6 + j)];
        uint32_t mag = c32(m550), pwr = p550 >= 0xFFFFFFFFull ? 0xFFFFFFFEu : uint32_t(p550);
        uint8_t snr = snr_index(cells, true, cp, mag, pwr, s.nc, agc, true, zp);
        c.last_snr = snr;
        uint32_t maxv = *std::max_element(cells.begin(), cells.end());
        out->push_back(
            {c.idx,
             0x890D,
             {c.inc, maxv | (uint32_t(cp) << 16), 0, 0, uint32_t(cp), uint32_t(s.nc - 1) << 16, 0, 0, 0}});
        out->push_back({c.idx, 0x8723, vec_words(cells)});
        uint32_t status = c.bin_stage == 1 ? 0 : 1;
        out->push_back({c.idx, 0x210D, {uint32_t(snr) | (status << 8) | (agc << 16), mag, pwr}});
        snprintf(b, sizeof b, "range=%d snr=%u cp=%d fine_lo=%d fine_peak=%d cn0_used=%.2f resid_hz=%.3f",
                 c.bin_stage == 1 ? 1 : 2, snr, cp, lo, fp, cn0, f_err);
        truth_line(c, "bin_range", mid, b);
        c.rep_osc = c.next_osc;
        if (snr < s.thr) {
            out->push_back({c.idx, 0x220A, {0x0A}});
            c.bin_stage = 4;
            c.next_osc = 1e300;
            return;
        }
        if (c.bin_stage == 1) {
            c.bin_stage = 2;
            move_and_trigger((zmid - fp) / 5.0, 0);
            return;
        }
        // Range 2 found it: mode 3 at this bin, from a trigger with the seven delays.
        c.bin_stage = 5;
        c.m3_epoch = move_and_trigger((zmid - fp) / 5.0, 7);
        c.next_osc = c.m3_epoch + 0.001 * kBinM3Ms;
        return;
    }
    c.next_osc = 1e300;
}

// Binning's mode 3: from range 2's trigger, kBinM3Ms of 1-ms sums at the bin found. The chip
// measures the frequency from the sums' phase steps, takes the bit phase from the data
// transitions (20-ms sums from every phase; a histogram of the transitions it detects) and
// sends the mode-3 vector, the bit-phase record, the frequency word, the histogram and the
// frequency with its strength, then the end of the search.
void SkyChip::bin_mode3(Chan& c, std::vector<SkyPacket>* out) {
    const int n = kBinM3Ms;
    const double t1 = 0.001, a0 = c.m3_epoch;
    const int H = c.bitp;  // bit phases: 20, or 10 for GLONASS's symbols
    double kunits = c.hu;
    double chips_s = double(c.rate) / (kunits * 256.0) * c.crate;
    double prog_hz = gpssky::carrier_inc_doppler(c.inc) * kL1Hz;
    bool have = c.sv && sky_->has_sv(c.sv);
    c.sa.g = c.sb.g = -1;  // the replica moved since the signal's samples were taken
    std::vector<std::complex<double>> z(static_cast<size_t>(n));
    double taps[7] = {};
    int p_true = -1;
    double f_true = 0;
    for (int j = 0; j < n; j++) {
        double t = a0 + (j + 0.5) * t1;
        CorrIn in;
        in.t_s = t1;
        in.cn0_dbhz = kNoSignal;
        if (have) {
            double carr, code, cms, cn, carr0, code0, cms0, cn00;
            signal_at(c, t, &carr, &code, &cms, &cn);
            signal_at(c, t - 0.5 * t1, &carr0, &code0, &cms0, &cn00);
            in.cn0_dbhz = cn;
            in.freq_err_hz = (carr - carr0) / (0.5 * t1) - prog_hz;
            in.phase_cyc = carr0 - prog_hz * (t - 0.5 * t1 - c.start_osc);
            in.code_err_chips = -fold(code - (t - c.start_osc) * chips_s, c.clen);
            in.bit_after = in.bit_before = bit_at(c.sv, cms);
            add_multipath(&in, c.sv, t);
            if (j == 0) {
                long ms = long(std::floor(cms)) - long(std::floor(sky_->options().tow0 * 1000.0));
                p_true = int((H - ((ms % H) + H) % H) % H);
                f_true = in.freq_err_hz;
            }
        }
        z[size_t(j)] = corr_.cell(in, 0);
        for (int k = 0; k < 7; k++) taps[k] += std::abs(corr_.cell(in, tap_offset(k, 3)));
    }
    // Frequency: the mean phase step of the 1-ms sums, then refined from the squared 20-ms
    // sums at the best bit phase (the data bits drop out of both).
    std::complex<double> dot = 0;
    for (int j = 1; j < n; j++) dot += std::conj(z[size_t(j - 1)]) * z[size_t(j)];
    double hz = std::atan2(dot.imag(), dot.real()) / kTwoPi / t1;
    auto derotated = [&](double f) {
        std::vector<std::complex<double>> y(z.size());
        for (int j = 0; j < n; j++) y[size_t(j)] = z[size_t(j)] * std::polar(1.0, -kTwoPi * f * j * t1);
        return y;
    };
    const double unit = 85.3 / Correlator::sigma(0.001 * H);
    const int whole = (n - (H - 1)) / H;  // bit sums from every phase
    auto grid_of = [&](const std::vector<std::complex<double>>& y, std::vector<double>* g) {
        g->assign(size_t(H), 0.0);
        for (int p = 0; p < H; p++) {
            double acc = 0;
            for (int w = 0; w < whole; w++) {
                std::complex<double> sum = 0;
                for (int k = 0; k < H; k++) sum += y[size_t(p + H * w + k)];
                acc += std::abs(sum);
            }
            (*g)[size_t(p)] = acc * unit;
        }
    };
    std::vector<double> g;
    std::vector<std::complex<double>> y = derotated(hz);
    grid_of(y, &g);
    int best = int(std::max_element(g.begin(), g.end()) - g.begin());
    std::vector<std::complex<double>> z20;
    for (int w = 0; w < whole; w++) {
        std::complex<double> sum = 0;
        for (int k = 0; k < H; k++) sum += y[size_t(best + H * w + k)];
        z20.push_back(sum * sum);
    }
    hz += phase_slope_hz(z20, 0.001 * H) / 2.0;
    y = derotated(hz);
    grid_of(y, &g);
    // Transitions: a successive pair of derotated sums whose product points backwards.
    std::vector<uint32_t> hist(20, 0);
    for (int j = 1; j < n; j++)
        if ((std::conj(y[size_t(j - 1)]) * y[size_t(j)]).real() < 0) hist[size_t(j % H)]++;
    // The strength, as mode 3 reads it at 1 ms over 420 samples.
    double p2 = 0;
    for (const auto& v : z) p2 += std::norm(v);
    double sig2 = 2.0 * Correlator::sigma(t1) * Correlator::sigma(t1);
    double snr_hat = p2 / n / sig2 - 1.0;
    double snr_engine = std::max(snr_hat, 1e-3) * std::pow(10.0, -0.2);
    double a3 = snr_engine * noise_tab_[0][1] * 420.0;
    int ex = 0;
    while (a3 / std::ldexp(1.0, ex) > 4.0e9 && ex < 7) ex++;
    double b3 = a3 * (1.0 + 1.0 / std::max(snr_hat, 1e-3));
    int32_t fw = int32_t(std::nearbyint(hz * 33554432.0 / 1000.0));
    std::vector<uint32_t> mv(7);
    for (int k = 0; k < 7; k++) mv[size_t(k)] = std::max<uint32_t>(1, clamp_u32(taps[k] / n));
    out->push_back({c.idx, 0x2100, mv});
    // 20 words; a GLONASS record fills the first 10 (the rest 0), as the host reads it.
    std::vector<uint32_t> rec(20, 0);
    for (int p = 0; p < H; p++) rec[size_t(p)] = std::max<uint32_t>(1, clamp_u32(g[size_t(p)]));
    out->push_back({c.idx, 0x2102, rec});
    out->push_back({c.idx, 0x2103, {uint32_t(fw)}});
    out->push_back({c.idx, 0x2104, hist});
    out->push_back({c.idx,
                    0x2105,
                    {uint32_t(fw * idp_), clamp_u32(a3 / std::ldexp(1.0, ex)),
                     clamp_u32(b3 / std::ldexp(1.0, ex)), uint32_t(ex) | (1u << 8)}});
    out->push_back({c.idx, 0x220B, {0x0Bu | (uint32_t(c.last_snr) << 8)}});
    char b[200];
    snprintf(b, sizeof b, "phase=%d best=%d resid_hz=%.3f sent_hz=%.3f snr_hat=%.3f", p_true, best, f_true,
             hz, snr_hat);
    c.rep_code = (a0 + 0.5 * n * t1 - c.start_osc) * chips_s;
    truth_line(c, "bin_m3", a0 + 0.5 * n * t1, b);
    c.bin_stage = 4;
    c.next_osc = 1e300;
}

// ---- block bit alignment (a tracking program started in mode 4) --------------------------------------

// One block report: the block's phase rotation per interval and its power, both magnitude
// sets, the data bits (PLL stream first, then FLL) and the block number (CONSTANTS.md).
void SkyChip::bat_report(Chan& c, const uint32_t ct[2], uint32_t w4, uint32_t w5, double level, double osc,
                         std::vector<SkyPacket>* out) {
    double t_s = c.coh_ms / 1000.0;
    int n = std::max(c.n_int, 1);
    double sig2 = 2.0 * Correlator::sigma(t_s) * Correlator::sigma(t_s);
    // The coherent estimate from the successive products (noise averages out) and the
    // non-coherent one from the prompt power, both as the host's block SNR reads them:
    // SNR = P x 256 / (noise(T, 0) x block / T), strength 10 log10(SNR / (T x cop)) - 140.
    double coh_hat = n > 1 ? std::abs(c.bat_x) / (n - 1) / sig2 : 0.0;
    double nc_hat = std::max(0.0, c.acc_p2 / n / sig2 - 1.0);
    double unit = std::pow(10.0, -0.2) * c.cop * noise_tab_[noise_row(c.coh_ms)][0] *
                  (double(c.rpt_ms) / c.coh_ms) / 256.0;
    double p2 = coh_hat * unit, p1 = nc_hat * unit;
    double top = std::max(std::max(p1, p2), 1.0);
    int e = std::max(-15, std::min(23, int(std::ceil(std::log2(top / 255.0)))));
    uint32_t m1 = uint32_t(std::min(255.0, std::nearbyint(p1 / std::ldexp(1.0, e))));
    uint32_t m2 = uint32_t(std::min(255.0, std::nearbyint(p2 / std::ldexp(1.0, e))));
    uint32_t e_hi = e >= 16 ? uint32_t(e - 16) : 0, e_lo = e >= 16 ? 0 : uint32_t(16 - e);
    double turns = std::arg(c.bat_x) / kTwoPi;  // cycles per coherent interval
    int dl = c.delays;
    uint32_t w2 = (1u << 30) | (1u << 28) | (1u << 27) | (e_hi << 24) | (1u << 23) |
                  (uint32_t(f_delays_ >= 0 ? f_delays_ : (dl - 1) / 2) << 21) | (e_lo << 16) |
                  s16(turns * 65536.0 * idp_);
    uint32_t lowm = uint32_t(std::min(c.low_mag, 127));
    uint32_t w3 = (1u << 31) | (lowm << 24) | (lowm << 16) | (m2 << 8) | m1;
    w5 = (w5 & 0xFFFFu) | (uint32_t(s16(turns * 65536.0 * idp_)) << 16);
    std::vector<uint32_t> w = {ct[0], ct[1], w2, w3, w4, w5};
    auto put_set = [&](const double* v, int cnt) {
        for (int i = 0; i < (dl + 1) / 2; i++) {
            int j0 = 3 - dl / 2 + 2 * i, j1 = j0 + 1;
            uint32_t lo = compress16(clamp_u32(v[j0] / cnt));
            uint32_t hi = j1 <= 3 + dl / 2 ? compress16(clamp_u32(v[j1] / cnt)) : 0;
            w.push_back(lo | (hi << 16));
        }
    };
    put_set(c.tap5, n);
    put_set(c.tap20, std::max(c.n_blk, 1));
    int blocks = int(c.pll_bits.size());
    auto put_bits = [&](const std::vector<int>& bits) {
        for (int i = 0; i < (blocks + 31) / 32; i++) {
            uint32_t word = 0;
            for (int j = i * 32; j < std::min(blocks, i * 32 + 32); j++)
                word = (word << 1) | uint32_t(bits[size_t(j)] & 1);
            w.push_back(word);
        }
    };
    put_bits(c.pll_bits);  // stream 4 (W2 b28)
    put_bits(c.fll_bits);  // stream 2 (W2 b30)
    c.bat_blk = c.bat_blk % 5 + 1;
    w.push_back(uint32_t(c.bat_blk));
    out->push_back({c.idx, 0x210E, w});
    double prog_hz = gpssky::carrier_inc_doppler(c.inc) * kL1Hz;
    double sig_hz =
        c.sv && sky_->has_sv(c.sv) ? obs(c.sv, osc - 0.5 * (osc - c.rpt_start_osc)).doppler * c.carr_hz : 0;
    std::string bits;
    for (int x : c.pll_bits) bits += char('0' + x);
    char b[320];
    snprintf(b, sizeof b, "block=%d resid_hz=%.4f sent_hz=%.4f coh_hat=%.3f nc_hat=%.3f level_r=%.2f bits=%s",
             c.bat_blk, sig_hz - prog_hz, turns / t_s, coh_hat, nc_hat, level, bits.c_str());
    truth_line(c, "bat", osc, b);
    c.bat_x = 0;
}

// ---- the clock -------------------------------------------------------------------------------------

void SkyChip::step(Chan& c, std::vector<SkyPacket>* out) {
    if (c.pending_start) {
        start(c, c.start_osc, c.eff_osc, out);
        return;
    }
    switch (c.kind) {
        case 1:
        case 2:
            if (c.stage == 0)
                acq_block(c, out);
            else if (c.stage == 1)
                m3_block(c, out);
            else
                c.next_osc = 1e300;
            break;
        case 3: {
            if (c.bit2d || c.bit1d) {
                bit2d_block(c, out);
                break;
            }
            if (c.pmm) {
                if (c.pmm_burst) {
                    double end = c.next_osc;
                    m3_block(c, out);
                    uint32_t cp = 0;
                    out->push_back({c.idx,
                                    0x890D,
                                    {c.inc, 0, 0, 0, cp, uint32_t(std::max(c.nc, 1) - 1) << 16, 0, 0, 0}});
                    c.pmm_block0 += 0.001 * c.coh_ms * c.pmm_blk_int;
                    c.next_osc = std::max(end, c.pmm_block0);
                    c.pmm_burst = false;
                } else {
                    trigger(c, c.next_osc, c.delays, true, out);
                    c.next_osc += 0.001 * c.coh_ms * std::max(c.nc, 1);
                    c.pmm_burst = true;
                }
                break;
            }
            if (!c.trk) {
                m3_block(c, out);
                break;
            }
            if (c.pend_freq) {
                c.inc = c.pend_freq_inc;
                c.pend_freq = false;
                c.x2 = c.x3 = 0;
                c.loop_hz = 0;
                c.fll_assist = std::max(1, c.rpt_ms / c.coh_ms);
            }
            if (!c.rpt_open) {
                c.rpt_open = true;
                c.rpt_start_osc = c.rep_osc;
                c.rpt_start_carr = c.rep_carr;
                c.rpt_start_prog = c.prog_carr;
            }
            track_interval(c);
            long per = std::max(1, c.rpt_ms / c.coh_ms);
            if (c.k % per == 0) track_report(c, out);
            c.next_osc = c.rep_osc;
            break;
        }
        case 4:
            cw_block(c, out);
            break;
        case 5:
            bin_block(c, out);
            break;
        default:
            c.next_osc = 1e300;
    }
    if (c.pend_nco) {
        c.inc = c.pend_inc;
        c.rate = c.pend_rate;
        c.pend_nco = false;
    }
}

void SkyChip::tick(uint64_t now, std::vector<SkyPacket>* out) {
    if (!linked_) return;
    double t_now = double(now - t_link_) / 1000.0;
    if (truth_) {
        double s = std::floor(t_now);
        if (s > last_truth_s_) {
            for (double k = std::max(0.0, last_truth_s_ + 1); k <= s; k++) sky_->write_truth(truth_, k);
            last_truth_s_ = s;
            fflush(truth_);
        }
    }
    sensors_tick(t_now);
    double osc_now = osc_of_true(t_now);
    for (int guard = 0; guard < 100000; guard++) {
        Chan* best = nullptr;
        for (auto& c : ch_)
            if ((c->pending_start || c->started) && c->next_osc <= osc_now &&
                (!best || c->next_osc < best->next_osc))
                best = c.get();
        if (!best) break;
        size_t before = out->size();
        step(*best, out);
        stats.packets += out->size() - before;
    }
}

uint64_t SkyChip::next_due() const {
    if (!linked_) return UINT64_MAX;
    double best = 1e300;
    for (auto& c : ch_)
        if ((c->pending_start || c->started) && c->next_osc < best) best = c->next_osc;
    uint64_t d = UINT64_MAX;
    if (best < 1e299) d = ms_of_true(true_of_osc(best));
    if (truth_) d = std::min(d, t_link_ + uint64_t((last_truth_s_ + 1) * 1000.0));
    if (sens_) {
        double nt = sens_->next_time();
        if (nt < 1e299) d = std::min(d, t_link_ + uint64_t(std::ceil(nt * 1000.0)));
    }
    return d;
}

}  // namespace gpschip
