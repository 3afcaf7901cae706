// The chip's channels under the simulated sky, driven as the host drives them: channel
// programs, start, steering and kill as frames; every report kind read back with the host's
// formulas (written out here from the receiver's description, not taken from the daemon)
// and compared with the sky's truth.
#include "sky_chip.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "chip_words.h"
#include "rinex.h"
#include "sim.h"
#include "sky_opts.h"

using namespace gpschip;

namespace {

constexpr double kL1 = 1575.42e6;
constexpr double kTwoPiTest = 6.283185307179586;

std::string tmpdir() {
    const char* t = getenv("TMPDIR");
    std::string base = t && *t ? t : "/tmp";
    char tmpl[512];
    snprintf(tmpl, sizeof tmpl, "%s/skychipXXXXXX", base.c_str());
    char* d = mkdtemp(tmpl);
    return d ? d : base;
}

struct Rx {
    int ch;
    uint16_t key;
    std::vector<uint32_t> w;
    uint64_t ms;
    int seq;
};

struct Rig {
    Sim sim{0};
    uint64_t now = 0;
    std::string dir = tmpdir();
    std::map<int, uint8_t> seq;
    Decoder dec{Dir::ToHost};
    std::vector<Rx> got;
    gpssky::Options opt;
    std::unique_ptr<gpssky::Sky> sky;
    FILE* rec = nullptr;

    explicit Rig(std::vector<std::string> words) {
        for (const std::string& w : words) {
            std::string k = w.substr(0, w.find('='));
            if (k == "cw" || k == "bits" || k == "idp" || k == "xcorr") continue;
            std::string err;
            EXPECT_TRUE(gpssky::apply_option(w, &opt, &err)) << w << ": " << err;
        }
        sky.reset(new gpssky::Sky(opt));
        words.push_back("truth=" + dir + "/truth.txt");
        std::string err;
        EXPECT_TRUE(sim.set_sky(words, &err)) << err;
        rec = fopen((dir + "/chip.rec").c_str(), "w+");
        sim.set_record(rec);
        sim.link_start(0);
    }
    ~Rig() {
        if (rec) fclose(rec);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    double bias0() const { return sky->clk_bias(0); }
    gpssky::Obs obs(int sv, double osc) const { return sky->observe(sv, osc + bias0()); }
    void send(uint8_t addr, uint8_t id, const std::vector<uint32_t>& w) {
        uint8_t s = seq[addr]++;
        std::vector<uint8_t> b = encode_long(addr, id, s, w);
        sim.on_input(b.data(), b.size(), now);
        drain();
    }
    void reg(int ch, int r, const std::vector<uint32_t>& w) { send(uint8_t(0x40 | (1 + ch)), uint8_t(r), w); }
    void cmd(int ch, int id, const std::vector<uint32_t>& w) {
        send(uint8_t(0x40 | (0x21 + ch)), uint8_t(id), w);
    }
    void drain() {
        std::vector<uint8_t> all;
        while (!sim.output().empty() && sim.output().front().due_ms <= now) {
            auto& p = sim.output().front().bytes;
            all.insert(all.end(), p.begin(), p.end());
            sim.output().pop_front();
        }
        std::vector<Item> items;
        dec.feed(all.data(), all.size(), &items);
        for (const Item& it : items) {
            if (it.kind != Item::Long) continue;
            uint16_t k = 0;
            routing_key(it.addr, it.id, int(it.words.size()), it.words.empty() ? 0 : it.words[0], false, &k);
            got.push_back({int(it.addr & 0x1F) - 1, k, it.words, now, it.seq});
        }
    }
    void run_to(uint64_t ms) {
        while (now < ms) {
            uint64_t d = sim.next_due();
            now = std::min(std::max(d, now + 1), ms);
            sim.tick(now);
            drain();
        }
    }
    std::vector<Rx> of(int ch, uint16_t key) const {
        std::vector<Rx> v;
        for (const Rx& r : got)
            if (r.ch == ch && r.key == key) v.push_back(r);
        return v;
    }
    // The truth log's report lines of a channel and kind, as key=value maps.
    std::vector<std::map<std::string, std::string>> truth(int ch, const std::string& what) const {
        std::ifstream f(dir + "/truth.txt");
        std::vector<std::map<std::string, std::string>> v;
        std::string line;
        while (std::getline(f, line)) {
            if (line.rfind("rep ", 0) != 0) continue;
            std::istringstream is(line);
            std::string tok;
            std::map<std::string, std::string> m;
            is >> tok >> m["t"];
            while (is >> tok) {
                size_t eq = tok.find('=');
                if (eq != std::string::npos) m[tok.substr(0, eq)] = tok.substr(eq + 1);
            }
            if (m["ch"] == std::to_string(ch) && m["what"] == what) v.push_back(m);
        }
        return v;
    }
    std::string record() {
        fflush(rec);
        std::ifstream f(dir + "/chip.rec");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};

double num(const std::map<std::string, std::string>& m, const char* k) {
    auto it = m.find(k);
    return it == m.end() ? NAN : std::atof(it->second.c_str());
}

// ---- the host's side, written out ------------------------------------------------------------------

uint32_t carrier_inc(double d) {
    return uint32_t(int64_t(0x10000000) - 256 * int64_t(std::nearbyint(d * kL1)));
}
uint32_t code_rate(double d, bool fine) {
    return uint32_t(std::floor((d + 1.0) * (fine ? 5115000.0 : 2046000.0) * 256.0 + 0.5));
}
double inc_to_hz(uint32_t inc) {
    return 1048576.0 - inc / 256.0;
}

enum Prog { Normal, Zoom, M3, Cw };

std::vector<uint32_t> program(Prog p, int prn, int coh, int nc, double dop, int cw_len = 93) {
    std::vector<uint32_t> w(p == M3 || p == Cw ? 10 : 8, 0);
    w[0] = (1u << 21) | (1u << 17) | (1u << 22);
    if (p == Cw) w[0] |= 1u << 30;
    w[1] = p == Zoom ? 0x4000002Cu : p == Cw ? 0x30002Cu : 44u;
    w[2] = (uint32_t(coh) << 24) | (nc > 0 ? uint32_t(nc - 1) : (1u << 16)) | (uint32_t(prn) << 18);
    w[3] = p == Normal ? 0xC0585C0Au
           : p == Zoom ? 0x40001E20u
           : p == M3   ? 0xA0005C02u
                       : uint32_t((cw_len - 1) * 256) + 0xA0000002u;
    w[5] = carrier_inc(dop);
    w[6] = code_rate(dop, p != Zoom);
    w[7] = p == Normal || p == Zoom ? 0x4000000Du : p == M3 ? 28u : 0x30000Du;
    if (p == M3 || p == Cw) w[9] = (6u << 24) | (1u << 8);
    return w;
}

std::vector<uint32_t> start_words(double osc, int mode_code) {
    double x = osc * 1000.0;
    double ms = std::floor(x);
    double frac = std::max(0.0, x - ms);
    return {uint32_t(ms), uint32_t(std::floor(frac * 262143.0)) | (uint32_t(mode_code) << 29)};
}

// The tracking program for T = 5 ms, B_PLL 9 Hz, B_FLL 3 Hz.
std::vector<uint32_t> track_program() {
    std::vector<uint32_t> w(9, 0);
    w[0] = (1u << 28) | (200u << 16) | 4u;
    w[1] = (1u << 27) | (1u << 26) | 5033165u;
    w[2] = (352u << 16) | 1248u;
    w[3] = 0x81;
    w[4] = 7078u | (382u << 16);
    w[5] = 13382u | (537u << 16);
    w[8] = (83u << 16) | (1u << 15) | (1u << 14) | (1u << 7) | (1u << 6) | (1u << 8) | 1u;
    return w;
}

uint32_t decode16(uint32_t x) {
    return ((x >> 5) << 21) >> (x & 0x1F);
}

// Peak position (in cells) from the largest cell and its neighbours, for a triangle wider
// than two cells.
double tri_peak(const std::vector<double>& v) {
    size_t i = 1;
    for (size_t k = 1; k + 1 < v.size(); k++)
        if (v[k] > v[i]) i = k;
    double l = v[i - 1], c = v[i], r = v[i + 1];
    if (r >= l) return double(i) + (r - l) / (2.0 * (c - l));
    return double(i) - (l - r) / (2.0 * (c - r));
}

// The truth log's code offsets are the signal's code lead over the replica (chips); the host
// reads a vector's fit as the signal's lateness: (fit - centre) delays after the replica.
double late_chips(const std::map<std::string, std::string>& m, const char* k) {
    return -num(m, k);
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
    double e = snr <= 5 ? 15 : std::floor(20.0 * std::log10(double(snr)) + 0.5);
    double cn = double(coh) * nc;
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
    auto T = [&](int ti, int ui) { return double(kLevelTable[o][ti > 5 ? 5 : ti][ui > 6 ? 6 : ui]); };
    double val = (1 - l) * (1 - h) * T(t, u) + l * (1 - h) * T(t + 1, u) + l * h * T(t + 1, u + 1) +
                 (1 - l) * h * T(t, u + 1);
    return -1.0 - val;
}

// The host's normal-mode SNR estimate from a result's vector and sums.
int host_normal_snr(const std::vector<uint32_t>& v, int code_phase, uint32_t mag, uint32_t pwr, int nc) {
    int c = v[3] > v[2] ? 3 : 2;
    int p = v[size_t(c - 1)] > v[size_t(c + 1)] ? c - 1 : c;
    uint64_t peak =
        (uint64_t(v[size_t(p - 1)]) + v[size_t(p)] + v[size_t(p + 1)] + v[size_t(p + 2)] + 1) >> 1;
    uint64_t n = 2112, rem = 0, rem2 = 0;
    for (int i = p - 1; i <= p + 2; i++)
        for (int k = 0, pos = ((code_phase + i - c) % 2046 + 2046) % 2046; k < (pos < 66 ? 2 : 1); k++) {
            rem += v[size_t(i)];
            rem2 += uint64_t(v[size_t(i)]) * v[size_t(i)];
            n--;
        }
    uint64_t mean = (mag - rem) / n, msq = (pwr - rem2) / n;
    if (mean * mean > msq) return 0;
    double sd = std::floor(std::sqrt(double(msq - mean * mean) * 65536.0) + 0.5);
    double ex = double(peak) - 2.0 * double(mean);
    double q8 = std::floor(std::max(ex, 0.0) * 65536.0 / sd + 0.5);
    double ratio = std::floor(double(uint64_t(sd) << 8) / double(mean) * std::sqrt(double(nc)));
    int snr = (int(q8) + 128) >> 8;
    if (ratio > 49807 && snr <= 11) return 1;
    return std::min(snr, 255);
}

// The host's zoom-mode SNR estimate from the 14 cells and the sums over 550 positions.
int host_zoom_snr(const std::vector<uint32_t>& v, uint32_t mag, uint32_t pwr, int nc, uint32_t agc) {
    int c = v[7] > v[6] ? 7 : 6;
    if (v[size_t(c - 1)] > v[size_t(c + 1)]) c--;
    double peak = std::floor(
        (double(v[size_t(c - 1)]) + v[size_t(c)] + v[size_t(c + 1)] + v[size_t(c + 2)]) / 3.2 + 0.5);
    uint64_t rem = 0, rem2 = 0;
    for (int i = c - 3; i <= c + 4; i++) rem += v[size_t(i)], rem2 += uint64_t(v[size_t(i)]) * v[size_t(i)];
    uint64_t mean = uint64_t(std::floor(double(mag - rem) / 542.0 + 0.5));
    uint64_t msq = uint64_t(std::floor(double(pwr - rem2) / 542.0 + 0.5));
    if (mean * mean > msq) return 0;
    double sd = std::floor(std::sqrt(double(msq - mean * mean) * 65536.0) + 0.5);
    double ex = peak - double(mean) - double(mean / 4);
    double q8 = std::floor(std::max(ex, 0.0) * 65536.0 / sd + 0.5);
    double ratio = std::floor(double(uint64_t(sd) << 8) / double(mean + agc) * std::sqrt(double(nc)));
    int snr = (int(q8) + 128) >> 8;
    if (ratio > 58982 && snr <= 11) return 1;
    return std::min(snr, 255);
}

// Mode-3 noise power of the chip's calibration (coherent-time rows, columns).
double noise_power(int coh, int col) {
    static const double t[8][2] = {{295233.875, 295233.875},  {119384.2031, 119384.2031},
                                   {238768.4062, 58078.7969}, {387192.0, 98411.2969},
                                   {151650.1875, 38719.2031}, {77438.4062, 22586.1992},
                                   {96798.0, 29039.3984},     {132290.5938, 45172.3984}};
    int r = coh <= 1    ? 0
            : coh == 2  ? 1
            : coh <= 4  ? 2
            : coh == 5  ? 3
            : coh <= 10 ? 4
            : coh <= 20 ? 5
            : coh <= 40 ? 6
                        : 7;
    return t[r][col];
}

double cw_adjust(double raw) {
    static const double k[23] = {-170.0, -143.2, -142.1, -140.7, -139.3, -137.9, -136.6, -135.2,
                                 -133.7, -132.1, -130.6, -129.2, -128.1, -127.0, -126.1, -125.4,
                                 -125.0, -124.4, -123.7, -122.9, -121.8, -120.7, -119.8};
    double x = raw - 1.5;
    if (x <= -170.0) return -153.0;
    if (x >= -119.8) return -105.0;
    for (int i = 0; i < 22; i++)
        if (x <= k[i + 1]) {
            double a = i == 0 ? -153.0 : -127.0 + i, b = -127.0 + i + 1;
            return a + (x - k[i]) / (k[i + 1] - k[i]) * (b - a);
        }
    return -105.0;
}

double fold(double c) {
    double e = std::fmod(c, 1023.0);
    if (e < -511.5) e += 1023.0;
    if (e >= 511.5) e -= 1023.0;
    return e;
}

// A visible satellite and one below the horizon at the start.
// The host's reading of a trigger: the epoch in high-speed counts, the latch less the
// latency and the code-phase advance of the option byte (`scale` the code NCO word).
double host_trigger_counts(const Rx& t, uint32_t scale) {
    uint32_t opt = (t.w[1] & (1u << 18)) ? t.w[3] >> 24 : 0;
    double adv_s = double(uint64_t(opt) << 24) / (double(scale) * 16777216.0);
    return double(t.w[0]) - 9.0 - adv_s * 16777216.0;
}

// The host's time stamps of a channel's first reports after a trigger: each report's epoch
// plus the first-block adjustment, which takes the first report to close `block_ms` of code
// after the trigger.
std::vector<double> host_stamps(const Rx& trig, const std::vector<Rx>& rep, uint32_t scale, int block_ms,
                                bool fine) {
    const double f = 16777216.0;
    uint32_t opt = (trig.w[1] & (1u << 18)) ? trig.w[3] >> 24 : 0;
    double trig_s = (double(trig.w[0]) - 9.0) / f;
    double d = block_ms * (fine ? 5115.0 : 2046.0) - opt / 256.0;
    double n = std::ceil(d * 4294967296.0 / scale);
    uint32_t m32 = uint32_t(uint64_t(n) * uint64_t(scale) + (uint64_t(opt) << 24));
    double m = double(float(m32) / float(scale));
    std::vector<double> v;
    double hsdf = 0;
    for (size_t i = 0; i < rep.size(); i++) {
        double ts = (double(rep[i].w[0]) - int8_t(rep[i].w[1] & 0xFF) / 256.0) / f;
        if (i == 0) hsdf = (n - m) / f + trig_s - ts;
        v.push_back(ts + hsdf);
    }
    return v;
}

void pick(const Rig& r, int* up, int* down) {
    *up = *down = 0;
    double best = -1;
    for (const auto& k : r.sky->ephemerides()) {
        gpssky::Obs o = r.obs(k.sv, 0.5);
        if (o.el > best) best = o.el, *up = k.sv;
        if (o.el < -0.2 && !*down) *down = k.sv;
    }
}

// The start time that puts the replica `chips` behind the signal's code epoch near `osc`.
double aligned_start(const Rig& r, int sv, double osc, double chips, bool bit_edge = false) {
    gpssky::Obs o = r.obs(sv, osc);
    double ms_into = bit_edge ? double(o.code_ms % 20u) : 0.0;
    return osc - (ms_into + o.code_chips / 1023.0) / 1000.0 + chips / 1.023e6;
}

// Starts channel 5 on block bit alignment: a mode-3 program at 1 ms with `delays` taps,
// 200 intervals a report, started in mode 4 at `start`. Returns the program's words.
std::vector<uint32_t> start_block_channel(Rig& r, int sv, double dop, double start, uint32_t delays) {
    std::vector<uint32_t> p = program(M3, sv, 1, 0, dop);
    p[9] = (delays << 24) | (delays << 8);
    r.reg(5, 0, p);
    r.cmd(5, 52, {0, 0});
    r.cmd(5, 12, track_program());
    r.cmd(5, 17, {0x110011u});
    std::vector<uint32_t> sw = start_words(start, 0);
    sw[1] = (sw[1] & 0x3FFFFu) | (2u << 29);
    r.cmd(5, 29, sw);
    return p;
}

}  // namespace

TEST(SkyChip, AChannelNeverProgrammedSendsNothing) {
    Rig r({"seed=5"});
    r.run_to(3000);
    EXPECT_TRUE(r.got.empty());
    int up, down;
    pick(r, &up, &down);
    double d = r.obs(up, 3.5).doppler;
    r.reg(4, 0, program(Normal, up, 20, 10, d));
    r.cmd(4, 29, start_words(3.5, 1));
    r.run_to(6000);
    ASSERT_FALSE(r.got.empty());
    for (const Rx& x : r.got) EXPECT_EQ(x.ch, 4) << std::hex << x.key;
}

TEST(SkyChip, NormalSearchGivesCodePhaseAndLevelBack) {
    Rig r({"seed=7", "level=-136,4"});
    int up, down;
    pick(r, &up, &down);
    double d = r.obs(up, 1.0).doppler;
    const int coh = 20, nc = 50;
    r.reg(2, 0, program(Normal, up, coh, nc, d));
    r.cmd(2, 29, start_words(1.0, 1));
    r.run_to(7200);
    auto trig = r.of(2, 0x2106);
    auto snr = r.of(2, 0x210D), st = r.of(2, 0x890D), vec = r.of(2, 0x8323);
    auto tr = r.truth(2, "normal");
    ASSERT_EQ(trig.size(), 1u);
    EXPECT_EQ(trig[0].w[1] & (1u << 19), 0u) << "half-chip units";
    ASSERT_GE(snr.size(), 5u);
    ASSERT_EQ(snr.size(), st.size());
    ASSERT_EQ(snr.size(), vec.size());
    ASSERT_EQ(snr.size(), tr.size());
    double lsum = 0, lvl = 0;
    for (size_t i = 0; i < snr.size(); i++) {
        std::vector<uint32_t> v;
        for (uint32_t w : vec[i].w) v.push_back(w & 0xFFF), v.push_back((w >> 12) & 0xFFF);
        int cp = int(st[i].w[4] & 0xFFFF);
        EXPECT_EQ((snr[i].w[0] >> 8) & 0xFF, 2u);
        int host = host_normal_snr(v, cp, snr[i].w[1], snr[i].w[2], nc);
        EXPECT_EQ(host, int(snr[i].w[0] & 0xFF)) << "the chip's index is the host's";
        EXPECT_EQ(st[i].w[0], program(Normal, up, coh, nc, d)[5]);
        EXPECT_EQ((st[i].w[5] >> 16) + 1, uint32_t(nc));
        std::vector<double> dv(v.begin(), v.end());
        // Cell k is the replica delayed by (code phase + k - 2) half chips: the signal's lateness.
        double chips = (cp + tri_peak(dv) - 2.0) / 2.0;
        EXPECT_NEAR(fold(chips - late_chips(tr[i], "code")), 0.0, 0.1) << "block " << i;
        lsum += host_level_dbm(coh, nc, host);
        lvl += num(tr[i], "level");
    }
    EXPECT_NEAR(lsum / snr.size(), lvl / snr.size(), 2.0);
}

// A peak at or next to either end of the code: the cells wrap round it and the chip's
// SNR index is the host's, with each cell removed at its own position.
TEST(SkyChip, NormalSearchAtTheEndsOfTheCode) {
    Rig r({"seed=13", "level=-127,0"});
    int up, down;
    pick(r, &up, &down);
    const int targets[] = {0, 1, 2, 65, 66, 500, 2044, 2045};
    const int coh = 10, nc = 20;
    double osc = 1.0, d = r.obs(up, osc).doppler;
    for (int ch = 0; ch < 8; ch++) {
        r.reg(ch, 0, program(Normal, up, coh, nc, d));
        // The replica's start that puts the signal's code this many half chips behind it.
        r.cmd(ch, 29, start_words(aligned_start(r, up, osc, -(0.5 * targets[ch] + 0.1)), 1));
    }
    r.run_to(2400);
    for (int ch = 0; ch < 8; ch++) {
        auto snr = r.of(ch, 0x210D), st = r.of(ch, 0x890D), vec = r.of(ch, 0x8323);
        auto tr = r.truth(ch, "normal");
        ASSERT_GE(snr.size(), 3u) << "ch " << ch;
        ASSERT_EQ(snr.size(), vec.size());
        ASSERT_EQ(snr.size(), tr.size());
        for (size_t i = 0; i < snr.size(); i++) {
            std::vector<uint32_t> v;
            for (uint32_t w : vec[i].w) v.push_back(w & 0xFFF), v.push_back((w >> 12) & 0xFFF);
            int cp = int(st[i].w[4] & 0xFFFF);
            int off = std::abs(cp - targets[ch]);
            EXPECT_LE(std::min(off, 2046 - off), 1) << "ch " << ch << " cp " << cp;
            for (uint32_t x : v) EXPECT_GT(x, 0u);
            // The triangle: the top, a shoulder on each side well above the noise beyond.
            EXPECT_GT(v[2], std::max(v[1], v[3]));
            EXPECT_GT(std::max(v[1], v[3]), 3 * std::max(v[0], v[5])) << "ch " << ch;
            std::vector<double> dv(v.begin(), v.end());
            EXPECT_NEAR(fold((cp + tri_peak(dv) - 2.0) / 2.0 - late_chips(tr[i], "code")), 0.0, 0.1)
                << "ch " << ch;
            int host = host_normal_snr(v, cp, snr[i].w[1], snr[i].w[2], nc);
            EXPECT_EQ(host, int(snr[i].w[0] & 0xFF)) << "ch " << ch << " cp " << cp;
            EXPECT_NEAR(host_level_dbm(coh, nc, host), num(tr[i], "level"), 3.0) << "ch " << ch;
        }
    }
}

// A long search for a satellite that is not there, at a strong satellite's Doppler: with
// xcorr=1 the strong one's cross-correlation with the searched code shows at the pair's
// code offset and level; without it, or at another frequency, there is only noise.
TEST(SkyChip, CrossCorrelationOfAStrongSatelliteInAWeakSearch) {
    gpssky::Options o;
    o.seed = 23;
    gpssky::Sky probe(o);
    // a: the searched satellite; b: the visible one whose Doppler is farthest from a's.
    int a = 0, b = 0;
    double best = -1;
    for (const auto& k : probe.ephemerides())
        if (probe.observe(k.sv, 1.0).el > 0.5 && !a) a = k.sv;
    ASSERT_NE(a, 0);
    for (const auto& k : probe.ephemerides()) {
        gpssky::Obs ob = probe.observe(k.sv, 1.0);
        double dd = std::fabs(ob.doppler - probe.observe(a, 1.0).doppler) * kL1;
        if (ob.visible && ob.el > 0.3 && k.sv != a && dd > best) best = dd, b = k.sv;
    }
    ASSERT_GT(best, 500.0);
    const int coh = 20, nc = 100;
    gpssky::XcorrPair xp = gpssky::xcorr_pair(23, a, b);
    ASSERT_GE(xp.db_below, 21.0);
    ASSERT_LE(xp.db_below, 24.0);
    for (int on = 0; on < 2; on++) {
        // Every satellite at -165 dBm but b at -125; a at -170 (not there for this search).
        Rig r({"seed=23", "level=-125,0", "ramp=0,0,1000,-40,-40",
               "ramp=" + std::to_string(b) + ",0,1000,40,40", "ramp=" + std::to_string(a) + ",0,1000,-5,-5",
               on ? "xcorr=1" : "xcorr=0"});
        double osc = 1.0;
        struct Ch {
            int ch, sv_dop;
        } chans[] = {{0, b}, {1, a}};
        for (const Ch& k : chans) {
            r.reg(k.ch, 0, program(Normal, a, coh, nc, r.obs(k.sv_dop, osc + 1.0).doppler));
            r.cmd(k.ch, 29, start_words(osc, 1));
        }
        r.run_to(9200);
        for (const Ch& k : chans) {
            auto snr = r.of(k.ch, 0x210D), st = r.of(k.ch, 0x890D), vec = r.of(k.ch, 0x8323);
            auto tr = r.truth(k.ch, "normal");
            ASSERT_GE(snr.size(), 2u);
            ASSERT_EQ(snr.size(), tr.size());
            bool want = on && k.sv_dop == b;
            double lsum = 0;
            int nl = 0;
            for (size_t i = 0; i < snr.size(); i++) {
                std::vector<uint32_t> v;
                for (uint32_t w : vec[i].w) v.push_back(w & 0xFFF), v.push_back((w >> 12) & 0xFFF);
                int cp = int(st[i].w[4] & 0xFFFF);
                int host = host_normal_snr(v, cp, snr[i].w[1], snr[i].w[2], nc);
                std::string what = "xcorr=" + std::to_string(on) + " at " + (k.sv_dop == b ? "b's" : "a's") +
                                   " Doppler, block " + std::to_string(i);
                if (!want) {
                    EXPECT_LE(host, 7) << what;
                    continue;
                }
                // Where the pair puts it: b's code lead over the replica plus the pair's offset,
                // read as a lateness.
                double mid = num(tr[i], "osc");
                gpssky::Obs oa = r.obs(a, mid), ob = r.obs(b, mid);
                double want_chips =
                    -fold(num(tr[i], "code") + ob.code_chips - oa.code_chips + xp.offset_chips);
                std::vector<double> dv(v.begin(), v.end());
                EXPECT_NEAR(fold((cp + tri_peak(dv) - 2.0) / 2.0 - want_chips), 0.0, 0.15) << what;
                double lv = host_level_dbm(coh, nc, host);
                EXPECT_NEAR(lv, ob.level_dbm - xp.db_below, 3.0) << what;
                lsum += lv - (ob.level_dbm - xp.db_below);
                nl++;
            }
            if (want) {
                ASSERT_GT(nl, 0);
                EXPECT_NEAR(lsum / nl, 0.0, 1.5) << "the cross-correlation's level as drawn";
            }
        }
    }
}

TEST(SkyChip, SatelliteBelowTheHorizonAndOneNotThereGiveNoiseOnly) {
    Rig r({"seed=7", "svs=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30"});
    int up, down;
    pick(r, &up, &down);
    ASSERT_NE(down, 0);
    r.reg(0, 0, program(Normal, down, 10, 20, 0));
    r.reg(1, 0, program(Normal, 31, 10, 20, 0));  // not in this sky
    r.cmd(0, 29, start_words(0.5, 1));
    r.cmd(1, 29, start_words(0.5, 1));
    r.run_to(4600);
    for (int ch = 0; ch < 2; ch++) {
        auto snr = r.of(ch, 0x210D);
        ASSERT_GE(snr.size(), 10u);
        double s = 0;
        for (const Rx& x : snr) s += x.w[0] & 0xFF;
        EXPECT_LT(s / snr.size(), 4.0) << "ch " << ch;
        for (const auto& m : r.truth(ch, "normal")) {
            EXPECT_EQ(m.at("visible"), "0");
            EXPECT_EQ(m.at("cn0_used"), "-300.00");
        }
    }
}

// A whole-code search for a signal hundreds of chips late or early, read as the host reads
// it: the code time (code phase + peak - 2) half chips is the signal's lateness (mod a code),
// as the zoom's; with energy the chip's own move of the replica lands on the signal.
TEST(SkyChip, NormalSearchReadsTheSignalsLatenessAndMovesOntoIt) {
    const double late[] = {332.9, -332.9, 700.3, 0.4, -0.6};  // chips; negative: early
    const int coh = 10, nc = 50;
    for (double l : late) {
        Rig r({"seed=11", "level=-128,0"});
        int up, down;
        pick(r, &up, &down);
        double osc = 1.0, d = r.obs(up, osc).doppler;
        r.reg(1, 0, program(Normal, up, coh, nc, d));
        r.cmd(1, 15, {uint32_t(nc) | (7u << 16)});
        r.cmd(1, 29, start_words(aligned_start(r, up, osc, -l), 1));
        r.run_to(3000);
        std::string what = "late " + std::to_string(l) + " chips";
        auto st = r.of(1, 0x890D), vec = r.of(1, 0x8323), end = r.of(1, 0x220B);
        auto tn = r.truth(1, "normal");
        ASSERT_GE(st.size(), 1u) << what;
        ASSERT_EQ(st.size(), vec.size()) << what;
        ASSERT_EQ(end.size(), 1u) << what;
        EXPECT_GE(end[0].w[0] >> 8 & 0xFF, 7u) << what;
        const Rx& s = st.back();
        std::vector<double> v;
        for (uint32_t w : vec.back().w) v.push_back(w & 0xFFF), v.push_back((w >> 12) & 0xFFF);
        int cp = int(s.w[4] & 0xFFFF);
        EXPECT_EQ(int(s.w[1] >> 16), cp) << what << ": the state's position is register 17's";
        double chips = (cp + tri_peak(v) - 2.0) / 2.0;
        EXPECT_NEAR(fold(chips - l), 0.0, 0.15) << what << ", cp " << cp;
        EXPECT_NEAR(fold(chips - late_chips(tn.back(), "code")), 0.0, 0.15) << what;
        // Mode 3 after the move: the signal sits at the centre tap.
        auto cv = r.of(1, 0x2101);
        auto t3 = r.truth(1, "m3");
        ASSERT_GE(cv.size(), 2u) << what;
        ASSERT_EQ(cv.size(), t3.size()) << what;
        for (size_t i = 0; i < cv.size(); i++) {
            std::vector<double> taps;
            for (int j = 0; j < 7; j++)
                taps.push_back(decode16((cv[i].w[size_t(j / 2)] >> (16 * (j % 2))) & 0xFFFF));
            EXPECT_NEAR(num(t3[i], "code"), 0.0, 0.3) << what << ", block " << i;
            EXPECT_NEAR((tri_peak(taps) - 3.0) / 5.0, 0.0, 0.3) << what << ", block " << i;
        }
    }
}

// A second ray in phase, 0.3 chips late and 3 dB down, summed in the correlator: the
// search's cells and the mode-3 taps peak later than without it, by about a d / (1 + a).
TEST(SkyChip, ASecondRayBendsTheSearchAndTheTaps) {
    const double lambda = gpssky::kC / gpssky::kL1Hz;
    char mp[96];
    std::snprintf(mp, sizeof mp, "multipath=0,-1,1000,%.6f,3,0", 462.0 * lambda);  // a whole number of cycles
    double peak[2] = {}, taps_peak[2] = {};
    for (int with = 0; with < 2; with++) {
        std::vector<std::string> words = {"seed=11", "level=-128,0"};
        if (with) words.push_back(mp);
        Rig r(words);
        int up, down;
        pick(r, &up, &down);
        double osc = 1.0, d = r.obs(up, osc).doppler;
        r.reg(1, 0, program(Normal, up, 10, 50, d));
        r.cmd(1, 15, {50u | (7u << 16)});
        r.cmd(1, 29, start_words(aligned_start(r, up, osc, 0.0), 1));
        r.run_to(3000);
        auto st = r.of(1, 0x890D), vec = r.of(1, 0x8323);
        ASSERT_GE(vec.size(), 1u);
        std::vector<double> v;
        for (uint32_t w : vec.back().w) v.push_back(w & 0xFFF), v.push_back((w >> 12) & 0xFFF);
        int cp = int(st.back().w[4] & 0xFFFF);
        peak[with] = (cp + tri_peak(v) - 2.0) / 2.0;
        auto cv = r.of(1, 0x2101);
        ASSERT_GE(cv.size(), 2u);
        double sum = 0;
        for (const auto& x : cv) {
            std::vector<double> taps;
            for (int j = 0; j < 7; j++)
                taps.push_back(decode16((x.w[size_t(j / 2)] >> (16 * (j % 2))) & 0xFFFF));
            sum += (tri_peak(taps) - 3.0) / 5.0;
        }
        taps_peak[with] = sum / double(cv.size());
    }
    double a = std::pow(10.0, -3.0 / 20.0), want = a * 0.3 / (1 + a);
    EXPECT_NEAR(fold(peak[1] - peak[0]), want, 0.08) << "search cells";
    EXPECT_NEAR(taps_peak[1] - taps_peak[0], want, 0.08) << "mode-3 taps";
}

TEST(SkyChip, ZoomSearchFindsEnergyAndHandsOverInMode3) {
    Rig r({"seed=9", "level=-130,0"});
    int up, down;
    pick(r, &up, &down);
    const int coh = 20, nc = 25;
    double osc = 1.0;
    double d = r.obs(up, osc).doppler + 3.0 / kL1;  // a 3-Hz aiding error
    double start = aligned_start(r, up, osc, 3.3);
    r.reg(3, 0, program(Zoom, up, coh, nc, d));
    r.cmd(3, 15, {uint32_t(500 / coh) | (7u << 16)});
    r.cmd(3, 29, start_words(start, 1));
    // A satellite that is not there: the search ends without energy.
    r.reg(5, 0, program(Zoom, 32, coh, nc, 0));
    r.cmd(5, 15, {uint32_t(500 / coh) | (7u << 16)});
    r.cmd(5, 29, start_words(start, 1));
    r.run_to(5000);

    auto snr = r.of(3, 0x210D), st = r.of(3, 0x890D), vec = r.of(3, 0x8723), end = r.of(3, 0x220B);
    auto tz = r.truth(3, "zoom");
    ASSERT_EQ(snr.size(), 1u);
    ASSERT_EQ(vec.size(), 1u);
    ASSERT_EQ(end.size(), 1u);
    EXPECT_EQ((snr[0].w[0] >> 8) & 0xFF, 4u);
    EXPECT_GE(end[0].w[0] >> 8 & 0xFF, 7u);
    std::vector<double> v;
    for (uint32_t w : vec[0].w) v.push_back(w & 0xFFF), v.push_back((w >> 12) & 0xFFF);
    int cp = int(st[0].w[4] & 0xFFFF);
    // Position p is the replica delayed by (p - 275) fifth chips: the signal's lateness.
    double chips = (cp - 275 + (tri_peak(v) - 6.0)) / 5.0;
    EXPECT_NEAR(chips, late_chips(tz[0], "code"), 0.1);
    EXPECT_NEAR(num(tz[0], "code"), 3.3, 0.5);

    // Mode 3: a trigger with 7 fifth-chip delays, then frequency and vector results.
    auto trig = r.of(3, 0x2106);
    ASSERT_EQ(trig.size(), 2u);
    EXPECT_EQ((trig[1].w[1] >> 24) & 0xF, 7u);
    EXPECT_NE(trig[1].w[1] & (1u << 19), 0u);
    auto hss = r.of(3, 0x2105), cv = r.of(3, 0x2101);
    auto t3 = r.truth(3, "m3");
    ASSERT_GE(hss.size(), 3u);
    ASSERT_EQ(hss.size(), cv.size());
    for (size_t i = 0; i < hss.size(); i++) {
        int e = int(hss[i].w[3] & 7);
        double a = double(hss[i].w[1]) * std::ldexp(1.0, e);
        double snr3 = a / (noise_power(coh, int((hss[i].w[3] >> 8) & 1)) * std::floor(2112.0 / 7.0));
        double level = 10.0 * std::log10(snr3 / coh) - 140.0;
        EXPECT_NEAR(level, num(t3[i], "level"), 2.0);
        double hz = inc_to_hz(program(Zoom, up, coh, nc, d)[5]) +
                    int32_t(hss[i].w[0]) * (1000.0 / coh) * std::ldexp(1.0, -25);
        double dop = hz / kL1;
        EXPECT_NEAR(dop * 1e9, num(t3[i], "dop_ppb"), 1.0) << "within 1 ppb";
        std::vector<double> taps;
        for (int j = 0; j < 7; j++)
            taps.push_back(decode16((cv[i].w[size_t(j / 2)] >> (16 * (j % 2))) & 0xFFFF));
        EXPECT_NEAR((tri_peak(taps) - 3.0) / 5.0, late_chips(t3[i], "code"), 0.05) << "block " << i;
    }

    auto none = r.of(5, 0x220B);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_LT(none[0].w[0] >> 8 & 0xFF, 7u);
    EXPECT_EQ(r.of(5, 0x2106).size(), 1u) << "no mode 3 without energy";
    // Killed and waited for: the answer comes, and again for a kill sent again.
    r.cmd(5, 0, {0});
    r.cmd(5, 0, {0});
    auto k = r.of(5, 0x2205);
    ASSERT_EQ(k.size(), 2u);
    EXPECT_EQ(k[0].seq, 0);
    EXPECT_EQ(k[1].seq, 0);
    size_t n = r.got.size();
    r.cmd(3, 0, {0});
    r.run_to(7000);
    EXPECT_EQ(r.got.size(), n + 1) << "killed channels send nothing more";
}

// A start time already past is the origin of the channel's timeline: the replica keeps the
// commanded sub-millisecond code phase, and the first block reported is the first of the
// origin's grid that begins after the command.
TEST(SkyChip, LateStartKeepsTheCommandedTimeline) {
    struct Case {
        double ago_s;  // how far in the past the start time is
        double frac_ms;
        int coh, nc;
    } cases[] = {{0.3, 0.3719, 10, 10}, {0.3, 0.8125, 20, 4}, {0.0415, 0.05, 1, 7}, {1.0, 0.25, 5, 20}};
    for (const Case& k : cases) {
        SCOPED_TRACE("ago=" + std::to_string(k.ago_s) + " coh=" + std::to_string(k.coh));
        Rig r({"seed=2", "level=-128,0"});
        int up, down;
        pick(r, &up, &down);
        r.run_to(2000);
        double now_osc = r.sim.sky()->osc_at_ms(2000);
        double org = (std::floor((now_osc - k.ago_s) * 1000.0) + k.frac_ms) / 1000.0;
        double d = r.obs(up, org).doppler;
        r.reg(0, 0, program(Normal, up, k.coh, k.nc, d));
        r.cmd(0, 29, start_words(org, 1));
        EXPECT_NE(r.record().find("sky start ch=0 late=1"), std::string::npos);
        EXPECT_EQ(r.sim.sky()->stats.late_starts, 1u);
        r.run_to(2600);
        auto trig = r.of(0, 0x2106);
        ASSERT_EQ(trig.size(), 1u);
        // The origin's grid runs in code periods of the replica at its programmed code rate: the
        // trigger is at the replica's code epoch that opens the first block after the command.
        uint32_t rate = program(Normal, up, k.coh, k.nc, d)[6];
        double chips_s = double(rate) / (5115000.0 * 256.0) * 1.023e6;
        double blk_chips = k.coh * k.nc * 1023.0;
        double n = std::ceil((now_osc - org) * chips_s / blk_chips);
        double at = org + n * blk_chips / chips_s;
        EXPECT_NEAR(double(int64_t(trig[0].w[0]) - int64_t(gpssky::hs_count(at) + 9)), 0.0, 1.0)
            << "the trigger is the replica's code epoch of the first block after the command";
        double code_at = (host_trigger_counts(trig[0], rate) / 16777216.0 - org) * chips_s;
        EXPECT_NEAR(fold(code_at), 0.0, 0.01) << "the replica's code phase at the trigger";
        // The search finds the code where a replica started at the origin puts it: the
        // signal's lead at the origin, read as a lateness.
        auto snr = r.of(0, 0x210D), st = r.of(0, 0x890D), vec = r.of(0, 0x8323);
        ASSERT_GE(snr.size(), 2u);
        ASSERT_EQ(snr.size(), vec.size());
        double want = r.obs(up, org).code_chips;
        for (size_t i = 0; i < snr.size(); i++) {
            std::vector<uint32_t> v;
            for (uint32_t w : vec[i].w) v.push_back(w & 0xFFF), v.push_back((w >> 12) & 0xFFF);
            int cp = int(st[i].w[4] & 0xFFFF);
            std::vector<double> dv(v.begin(), v.end());
            double chips = (cp + tri_peak(dv) - 2.0) / 2.0;
            EXPECT_NEAR(fold(chips + want), 0.0, 0.2) << "block " << i;
        }
    }
}

TEST(SkyChip, CwToneLevelAndFrequencyComeBack) {
    struct Case {
        double dbm, hz;
        int len;
    } cases[] = {{-120.0, 1234.5, 23}, {-112.0, -2500.25, 23}, {-125.0, 300.0, 93}};
    for (const Case& k : cases) {
        char cw[64];
        snprintf(cw, sizeof cw, "cw=%.2f,%.3f", k.dbm, k.hz);
        Rig r({"seed=4", cw});
        double prog_hz = std::nearbyint(k.hz + 35.0);
        r.reg(6, 0, program(Cw, 1, 1, 400, prog_hz / kL1, k.len));
        r.cmd(6, 29, start_words(0.5, 3));
        r.run_to(2500);
        auto hss = r.of(6, 0x2105);
        ASSERT_GE(hss.size(), 3u);
        ASSERT_EQ(r.of(6, 0x890D).size(), 1u);
        double len_ms = k.len / 93.0;
        for (const Rx& h : hss) {
            double a = double(h.w[1]) * std::ldexp(1.0, int(h.w[3] & 7));
            double snr = a / (noise_power(1, int((h.w[3] >> 8) & 1)) * 400.0) * len_ms * 4.0;
            double raw = 10.0 * std::log10(snr / len_ms) - 140.0;
            EXPECT_NEAR(cw_adjust(raw), k.dbm, 1.0) << cw;
            double hz = inc_to_hz(carrier_inc(prog_hz / kL1)) +
                        int32_t(h.w[0]) * (93.0 / k.len) * 1000.0 * std::ldexp(1.0, -25);
            EXPECT_NEAR(hz, k.hz, 0.25) << cw;
        }
    }
}

namespace {

// Navigation bits for the sky of `words`, written by the project's bit generator.
std::string make_bits(const std::string& dir, const std::vector<std::string>& words) {
    std::string cmd =
        std::string(GPS_SKY_BIN) + " --navbits " + dir + "/nav.json --seconds 120 --truth /dev/null";
    for (const std::string& w : words) cmd += " " + w;
    if (std::system(cmd.c_str()) != 0) return "";
    cmd = "python3 " + std::string(GPS_NAVBITS_PY) + " " + dir + "/nav.json --bits " + dir + "/nav.bits";
    if (std::system(cmd.c_str()) != 0) return "";
    return dir + "/nav.bits";
}

// A satellite's stream in the tool's bit lines: GPS bits, or GLONASS symbols (`kind` glonass).
std::vector<int> stream_bits(const std::string& path, int sv, const std::string& want = "gps") {
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream is(line);
        int s, per;
        std::string kind, b;
        if (is >> s >> kind >> per >> b && s == sv && kind == want) {
            std::vector<int> v;
            for (char c : b) v.push_back(c - '0');
            return v;
        }
    }
    return {};
}

struct Track {
    int64_t inc;  // the host's carrier increment estimate from the two reports' counters
    double dop_ppb, dop_unc_ppb, code_chips, code_unc_chips, level, hss, pll, fll;
    std::vector<int> pll_bits;
};

// One tracking report read as the host reads it; `prev` is the report before it.
Track read_track(const Rx& x, const Rx& prev) {
    const std::vector<uint32_t>& w = x.w;
    Track t{};
    uint32_t dhs = w[0] - prev.w[0];
    auto cyc = [](uint32_t v) { return double(v >> 16) + double((v >> 8) & 0xFF) / 256.0; };
    double delta = cyc(w[1]) - cyc(prev.w[1]);
    while (delta < 0) delta += 65536.0;
    double xa = 1048576.0 * dhs / 16777216.0;
    double un = delta + std::floor((std::fabs(xa) - delta + 32768.0) / 65536.0) * 65536.0;
    t.inc = int64_t(un / dhs * 4294967296.0 - 0.5);
    double chan_hz = 1048576.0 - double(t.inc) / 256.0;
    const int T = 5;
    t.hss = int16_t(w[2] & 0xFFFF) / 65536.0;
    t.pll = int16_t(w[5] & 0xFFFF) / 65536.0;
    t.fll = int16_t(w[5] >> 16) / 65536.0;
    t.dop_ppb = (chan_hz + t.hss * 1000.0 / T) / kL1 * 1e9;
    int ex = int((w[2] >> 24) & 7) + 24 - int((w[2] >> 16) & 0x1F);
    double mag = std::ldexp(double((w[3] >> 8) & 0xFF), ex);
    double snr = mag / (noise_power(T, int((w[2] >> 27) & 1)) * 200.0 * 1.0);
    t.level = 10.0 * std::log10(snr / T) - 140.0;
    double amp = std::sqrt(snr);
    t.dop_unc_ppb = std::max(1.1e-9 / amp, 1e-10) * 1e9;
    t.code_unc_chips = std::max(0.2728 / (5115000.0 * amp), 6.67e-9) * 1.023e6;
    int blocks = 50, nw = (blocks + 31) / 32;
    size_t at = 6;
    for (int b = 31; b >= 28; b--) {
        if (!(w[2] & (1u << b))) continue;
        if (b == 28)
            for (int i = 0; i < blocks; i++) {
                uint32_t word = w[at + size_t(i / 32)];
                int in_word = i / 32 == nw - 1 ? blocks - 32 * (nw - 1) : 32;
                t.pll_bits.push_back(int((word >> (in_word - 1 - i % 32)) & 1));
            }
        at += size_t(nw);
    }
    at += 4;  // the 5-ms vector; the 20-ms one follows
    std::vector<double> taps;
    for (int j = 0; j < 7; j++) taps.push_back(decode16((w[at + size_t(j / 2)] >> (16 * (j % 2))) & 0xFFFF));
    t.code_chips = (tri_peak(taps) - 3.0) / 5.0;
    return t;
}

}  // namespace

struct TempDir {
    std::string path = tmpdir();
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// A tracking start aligned to the signal 300 ms before the command holds the track: the
// replica runs from that time at the programmed rate.
TEST(SkyChip, LateTrackingStartHoldsTheAlignedCode) {
    Rig r({"seed=11", "level=-130,0"});
    int up, down;
    pick(r, &up, &down);
    r.run_to(2000);
    double now_osc = r.sim.sky()->osc_at_ms(2000);
    double osc = now_osc - 0.3;
    double d = r.obs(up, osc).doppler;
    double start = aligned_start(r, up, osc, 0.12, true);
    r.reg(7, 0, program(M3, up, 5, 7, d));
    r.cmd(7, 11, {0, 0});
    r.cmd(7, 12, track_program());
    r.cmd(7, 29, start_words(start, 1));
    EXPECT_EQ(r.sim.sky()->stats.late_starts, 1u);
    r.run_to(6000);
    auto trig = r.of(7, 0x2106);
    ASSERT_EQ(trig.size(), 1u);
    // The first interval reported starts the first whole report period of the start time's
    // grid after the command.
    double dt = (double(trig[0].w[0] - 9) - double(gpssky::hs_count(start))) / gpssky::kHsHz;
    EXPECT_GT(dt, now_osc - start - 1e-6);
    EXPECT_NEAR(std::remainder(dt, 1.0), 0.0, 2e-6) << dt;
    auto rep = r.of(7, 0x210E);
    auto tr = r.truth(7, "track");
    ASSERT_GE(rep.size(), 3u);
    ASSERT_EQ(rep.size(), tr.size());
    // The host's time stamps, anchored on the trigger by its first-block adjustment, are the
    // truth's report epochs.
    std::vector<double> ts = host_stamps(trig[0], rep, code_rate(d, true), 1000, true);
    for (size_t i = 0; i < 3; i++) EXPECT_NEAR(ts[i], num(tr[i], "osc"), 5e-9) << "report " << i;
    for (size_t i = 1; i < rep.size(); i++) {
        SCOPED_TRACE("report " + std::to_string(i));
        Track t = read_track(rep[i], rep[i - 1]);
        EXPECT_NEAR(t.level, num(tr[i], "level"), 2.0);
        EXPECT_NEAR(t.code_chips, late_chips(tr[i], "code_end"), 3 * t.code_unc_chips);
        EXPECT_LT(std::fabs(t.code_chips), 0.3) << "the replica stays on the code";
    }
}

// A start between two high-speed counts: the trigger latches at the next whole count and
// its option byte gives the code run since the epoch, so the host lands on the start time.
TEST(SkyChip, TriggerOptionByteGivesTheEpochBetweenCounts) {
    struct Case {
        Prog p;
        uint32_t ms, frac;  // start time: ms + frac / 2^18
    } cases[] = {{Normal, 1000, 0}, {Normal, 1000, 8}, {Normal, 1001, 12}, {Zoom, 1000, 1}, {Zoom, 1000, 15},
                 {Zoom, 1004, 2},   {M3, 1000, 0},     {M3, 1000, 15},     {M3, 1001, 12},  {M3, 1000, 8}};
    for (const Case& k : cases) {
        double org = (k.ms + k.frac / 262144.0) / 1000.0;
        double frac = org * 16777216.0 - std::floor(org * 16777216.0);
        SCOPED_TRACE("program " + std::to_string(int(k.p)) + " fraction " + std::to_string(frac));
        Rig r({"seed=2", "level=-128,0"});
        int up, down;
        pick(r, &up, &down);
        double d = r.obs(up, org).doppler;
        r.reg(0, 0, program(k.p, up, 5, 7, d));
        if (k.p == M3) r.cmd(0, 12, track_program());
        r.cmd(0, 29, {k.ms, k.frac | (1u << 29)});
        r.run_to(1100);
        auto trig = r.of(0, 0x2106);
        ASSERT_GE(trig.size(), 1u);
        EXPECT_TRUE(trig[0].w[1] & (1u << 18)) << "the option byte is sent";
        bool fine = (trig[0].w[1] >> 19) & 1;
        EXPECT_EQ(fine, k.p != Normal);
        // The host's scale is the program's own code rate word (its carrier scale: fifth chips
        // for the normal and mode-3 programs, half chips for the zoom), whatever unit the
        // trigger's code-phase words are in.
        bool word_fine = k.p != Zoom;
        uint32_t scale = program(k.p, up, 5, 7, d)[6];
        EXPECT_EQ(scale, code_rate(d, word_fine));
        // Within half the byte's step (1/512 code unit).
        double tol = 0.5 / 256.0 / ((word_fine ? 5115000.0 : 2046000.0) / 16777216.0) + 1e-3;
        EXPECT_NEAR(host_trigger_counts(trig[0], scale), org * 16777216.0, tol);
    }
}

TEST(SkyChip, TrackingReportsFollowTheSkyAndCarryItsBits) {
    TempDir td;
    std::string dir = td.path;
    std::vector<std::string> words = {"seed=11", "level=-130,0"};
    std::string bits = make_bits(dir, words);
    ASSERT_FALSE(bits.empty());
    std::vector<std::string> all = words;
    all.push_back("bits=" + bits);
    Rig r(all);
    int up, down;
    pick(r, &up, &down);
    std::vector<int> stream = stream_bits(bits, up);
    ASSERT_FALSE(stream.empty());
    double osc = 1.0;
    double d = r.obs(up, osc).doppler + 3.0 / kL1;  // the hand-over's frequency error
    double start = aligned_start(r, up, osc, 0.12, true);
    r.reg(7, 0, program(M3, up, 5, 7, d));
    r.cmd(7, 11, {0, 0});
    r.cmd(7, 12, track_program());
    r.cmd(7, 29, start_words(start, 1));
    r.run_to(9000);
    auto rep = r.of(7, 0x210E);
    auto tr = r.truth(7, "track");
    ASSERT_GE(rep.size(), 7u);
    ASSERT_EQ(rep.size(), tr.size());
    const uint32_t inc = program(M3, up, 5, 7, d)[5];
    // The first report: the host's channel frequency is still the programmed increment's, so
    // W2 alone carries the signal against it.
    {
        double hss0 = int16_t(rep[0].w[2] & 0xFFFF) / 65536.0;
        double dop0 = (inc_to_hz(inc) + hss0 * 1000.0 / 5.0) / kL1 * 1e9;
        EXPECT_NEAR(dop0, num(tr[0], "dop_ppb"), 0.5) << "first report";
    }
    double lvl_err = 0, code_meas = 0;
    int n = 0;
    for (size_t i = 1; i < rep.size(); i++) {
        Track t = read_track(rep[i], rep[i - 1]);
        SCOPED_TRACE("report " + std::to_string(i));
        double truth_hz = num(tr[i], "dop_ppb") * 1e-9 * kL1;
        double chan_hz = inc_to_hz(uint32_t(t.inc));
        if (i == 1) {
            // The second report's counter still runs at the programmed increment: the host
            // checks its word against it.
            EXPECT_LE(std::llabs(t.inc - int64_t(inc)), 1) << "increment estimate";
            // The loops' own frequency carries the hand-over's error against the increment.
            ASSERT_GT(std::fabs(truth_hz - inc_to_hz(inc)), 2.5)
                << "the case needs the increment off the signal";
            EXPECT_NEAR(t.pll * 200.0, truth_hz - inc_to_hz(inc), 2.0) << "the loop follows the signal";
        } else {
            // Then the loops have moved the NCO word onto the signal: the counter follows it and
            // the loops keep what is left against it.
            EXPECT_NEAR(chan_hz, truth_hz, 1.5) << "the counter follows the signal";
            EXPECT_NEAR(chan_hz + t.pll * 200.0, truth_hz, 2.0) << "the loop against the counter";
        }
        EXPECT_NEAR(t.dop_ppb, num(tr[i], "dop_ppb"), 3 * t.dop_unc_ppb);
        EXPECT_NEAR(t.code_chips, late_chips(tr[i], "code_end"), 3 * t.code_unc_chips);
        EXPECT_NEAR(t.level, num(tr[i], "level"), 2.0);
        EXPECT_LE(std::fabs(t.hss - t.pll), 0.05) << "PLL lock";
        EXPECT_LE(std::fabs(t.hss - t.fll), 0.05) << "FLL lock";
        // The replica's code offset costs its triangle's share of the amplitude.
        lvl_err +=
            t.level - (num(tr[i], "level") + 20.0 * std::log10(1.0 - std::fabs(num(tr[i], "code_end"))));
        n++;
        // The bits that ended at the report's epoch, up to the loop's half-cycle ambiguity.
        gpssky::Obs o = r.obs(up, num(tr[i], "osc"));
        long last = long((double(o.code_ms) - std::floor(r.opt.tow0 * 1000.0)) / 20.0) - 1;
        ASSERT_EQ(t.pll_bits.size(), 50u);
        ASSERT_GE(last, 49);
        int diff = 0;
        for (int k = 0; k < 50; k++) diff += t.pll_bits[size_t(k)] != stream[size_t(last - 49 + k)];
        EXPECT_LE(std::min(diff, 50 - diff), 1);
        code_meas = t.code_chips;
    }
    EXPECT_NEAR(lvl_err / n, 0.0, 1.0);
    EXPECT_NEAR(code_meas, -0.12, 0.05) << "the signal leads the replica: a negative offset";
    // A code correction of the measured error (the host's gain of -1; positive advances the
    // replica) is still in flight for the next two reports and holds from the third on.
    int32_t v = int32_t(std::nearbyint(-code_meas * 5.0 * 65536.0));
    r.cmd(7, 10, {(2u << 24) | (uint32_t(v) & 0xFFFFFF)});
    size_t before = rep.size();
    r.run_to(r.now + 3100);
    rep = r.of(7, 0x210E);
    tr = r.truth(7, "track");
    ASSERT_GE(rep.size(), before + 3);
    for (size_t j = 0; j < 3; j++) {
        SCOPED_TRACE("report " + std::to_string(j + 1) + " after the correction");
        Track t = read_track(rep[before + j], rep[before + j - 1]);
        double want = j < 2 ? code_meas : 0.0;
        EXPECT_NEAR(t.code_chips, want, 0.03);
        EXPECT_NEAR(late_chips(tr[before + j], "code_end"), want, 0.01);
    }
}

// The host's steering subtracts its last two corrections from each measured error (they are
// still in flight): with the chip's pipeline that holds a track on the code, where a
// correction seen at once would make the loop ring and grow.
// A simulator process held off the processor wakes with several heartbeats and many reports
// overdue. The hardware would have sent them one by one, each heartbeat latching its own
// instant's counters between the channels' reports: catching up must send the same packets
// in the same order as a run that ticked on time, where one tick at the late instant sends
// the heartbeats first, all carrying that instant's counters.
TEST(SkyChip, ALateWakeUpSendsWhatTheChipWouldHaveSentOnTime) {
    TempDir td;
    std::vector<std::string> words = {"seed=11", "level=-130,0"};
    std::string bits = make_bits(td.path, words);
    ASSERT_FALSE(bits.empty());
    words.push_back("bits=" + bits);
    auto set_up = [&](Rig& r) {
        std::string rep;
        ASSERT_TRUE(r.sim.command("personality t3va", r.now, &rep)) << rep;
        r.send(0x6F, 2, {1u | (0xFFFFu << 8)});  // 1 s heartbeats
        int up, down;
        pick(r, &up, &down);
        const double osc = 1.0;
        const double d = r.obs(up, osc).doppler;
        r.reg(7, 0, program(M3, up, 5, 7, d));
        r.cmd(7, 11, {0, 0});
        r.cmd(7, 12, track_program());
        r.cmd(7, 29, start_words(aligned_start(r, up, osc, 0.12, true), 1));
    };
    Rig onTime(words), late(words), once(words);
    for (Rig* r : {&onTime, &late, &once}) ASSERT_NO_FATAL_FAILURE(set_up(*r));
    onTime.run_to(6500);
    late.sim.catch_up(6500);
    late.now = 6500;
    late.drain();
    once.sim.tick(6500);
    once.now = 6500;
    once.drain();

    auto text = [](const std::vector<Rx>& v) {
        std::ostringstream o;
        for (const Rx& x : v) {
            o << x.ch << " " << std::hex << x.key;
            for (uint32_t w : x.w) o << " " << w;
            o << std::dec << "\n";
        }
        return o.str();
    };
    size_t beats = 0, tracks = 0, beatsAfterATrack = 0;
    for (const Rx& x : onTime.got) {
        beats += x.key == 0x2F0B;
        tracks += x.key == 0x210E;
        beatsAfterATrack += x.key == 0x2F0B && tracks > 0;
    }
    ASSERT_GE(beats, 5u);
    ASSERT_GE(tracks, 3u);
    ASSERT_GE(beatsAfterATrack, 2u) << "heartbeats between the reports";
    EXPECT_EQ(text(late.got), text(onTime.got));
    // The one late tick shows what the catch-up avoids.
    EXPECT_NE(text(once.got), text(onTime.got));
}

TEST(SkyChip, HostSteeringWithTwoCorrectionsInFlightHoldsTheCode) {
    Rig r({"seed=11", "level=-130,0"});
    int up, down;
    pick(r, &up, &down);
    double osc = 1.0;
    double d = r.obs(up, osc).doppler;
    r.reg(7, 0, program(M3, up, 5, 7, d));
    r.cmd(7, 12, track_program());
    r.cmd(7, 29, start_words(aligned_start(r, up, osc, 0.3, true), 1));
    double last = 0, prev = 0;  // fifth chips
    size_t seen = 1;
    for (uint64_t t = 1500; t <= 45000; t += 50) {
        r.run_to(t);
        auto rep = r.of(7, 0x210E);
        for (; seen < rep.size(); seen++) {
            Track x = read_track(rep[seen], rep[seen - 1]);
            double c = -(x.code_chips * 5.0 + last + prev);
            int32_t v = int32_t(std::nearbyint(std::max(-7.99, std::min(7.99, c)) * 65536.0));
            r.cmd(7, 10, {(2u << 24) | (uint32_t(v) & 0xFFFFFF)});
            prev = last;
            last = c;
        }
    }
    auto tr = r.truth(7, "track");
    ASSERT_GE(tr.size(), 40u);
    EXPECT_NEAR(late_chips(tr[1], "code_end"), -0.3, 0.05) << "the start's error";
    for (size_t k = 5; k < tr.size(); k++)
        EXPECT_LT(std::fabs(num(tr[k], "code_end")), 0.05) << "report " << k;
}

TEST(SkyChip, TruthLogAgreesWithTheSkyAndWithWhatWasSent) {
    Rig r({"seed=13"});
    int up, down;
    pick(r, &up, &down);
    r.reg(1, 0, program(Normal, up, 10, 10, r.obs(up, 0.3).doppler));
    r.cmd(1, 29, start_words(0.3, 1));
    r.run_to(3500);
    std::ifstream f(r.dir + "/truth.txt");
    std::string line;
    int sv_lines = 0, seconds = 0;
    while (std::getline(f, line)) {
        std::istringstream is(line);
        std::string kind;
        is >> kind;
        if (kind == "rx") {
            seconds++;
        } else if (kind == "sv") {
            double t, az, el, range, pr, dop;
            int sv;
            is >> t >> sv >> az >> el >> range >> pr >> dop;
            gpssky::Obs o = r.sky->observe(sv, t + r.sky->clk_bias(t));
            EXPECT_NEAR(pr, o.pseudorange, 1e-3);
            EXPECT_NEAR(dop, o.doppler * 1e9, 1e-3);
            sv_lines++;
        }
    }
    EXPECT_EQ(seconds, 4);  // t = 0, 1, 2, 3
    EXPECT_GT(sv_lines, 16);
    auto trig = r.of(1, 0x2106);
    auto tt = r.truth(1, "trigger");
    ASSERT_EQ(trig.size(), 1u);
    ASSERT_EQ(tt.size(), 1u);
    // The latch is the first whole count at or after the epoch (the log has the epoch to 1 ns).
    double epoch = num(tt[0], "osc") * gpssky::kHsHz;
    EXPECT_GE(double(trig[0].w[0] - 9), epoch - 0.02);
    EXPECT_LT(double(trig[0].w[0] - 9), epoch + 1.0);
    auto snr = r.of(1, 0x210D);
    auto tn = r.truth(1, "normal");
    ASSERT_EQ(snr.size(), tn.size());
    for (size_t i = 0; i < snr.size(); i++) EXPECT_EQ(int(snr[i].w[0] & 0xFF), int(num(tn[i], "snr")));
}

// The sky's RINEX files from the simulator's words are those of the sky library for the
// same words (positions from them are checked in the sky's own tests).
TEST(SkyChip, RinexFilesOfTheChipsSky) {
    std::string base = tmpdir() + "/chip_rinex_" + std::to_string(getpid());
    std::vector<std::string> words = {"seed=4", "waypoint=0,10,20,30", "waypoint=50,10.001,20,30"};
    Sim sim(0);
    std::string err;
    std::vector<std::string> all = words;
    all.push_back("rinex_obs=" + base + ".obs,7");
    all.push_back("rinex_nav=" + base + ".nav");
    ASSERT_TRUE(sim.set_sky(all, &err)) << err;
    gpssky::Options o;
    for (const std::string& w : words) ASSERT_TRUE(gpssky::apply_option(w, &o, &err)) << err;
    gpssky::Sky sky(o);
    auto slurp = [](const std::string& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    std::string obs = tmpdir() + "/chip_rinex_ref_" + std::to_string(getpid()) + ".obs";
    std::string nav = tmpdir() + "/chip_rinex_ref_" + std::to_string(getpid()) + ".nav";
    FILE* f = fopen(obs.c_str(), "w");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(gpssky::write_rinex_obs(f, sky, 7));
    fclose(f);
    f = fopen(nav.c_str(), "w");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(gpssky::write_rinex_nav(f, sky));
    fclose(f);
    std::string got = slurp(base + ".obs");
    EXPECT_EQ(std::count(got.begin(), got.end(), '>'), 7);
    EXPECT_EQ(got, slurp(obs));
    EXPECT_FALSE(slurp(nav).empty());
    EXPECT_EQ(slurp(base + ".nav"), slurp(nav));
    for (const std::string& p : {base + ".obs", base + ".nav", obs, nav}) std::remove(p.c_str());
}

TEST(SkyChip, BadSettingsAreRefused) {
    Sim sim(0);
    std::string err;
    struct Case {
        std::vector<std::string> words;
        const char* want;
    } cases[] = {{{"idp=2"}, "idp"},
                 {{"cw=-120"}, "cw"},
                 {{"cw=-20,5"}, "cw"},
                 {{"bits=/nonexistent/x"}, "cannot read"},
                 {{"level=abc"}, "level"},
                 {{"truth=/nonexistent/dir/t"}, "cannot write"},
                 {{"rinex_obs=x.obs"}, "rinex_obs"},
                 {{"rinex_obs=x.obs,0"}, "rinex_obs"},
                 {{"rinex_obs=,10"}, "rinex_obs"},
                 {{"rinex_obs=x.obs,5s"}, "rinex_obs"},
                 {{"rinex_nav=/nonexistent/dir/n"}, "cannot write"},
                 {{"xcorr=2"}, "xcorr"}};
    for (const Case& c : cases) {
        EXPECT_FALSE(sim.set_sky(c.words, &err)) << c.words[0];
        EXPECT_NE(err.find(c.want), std::string::npos) << err;
    }
    EXPECT_EQ(sim.sky(), nullptr);
}

// Several satellites tracked for minutes with the host's code steering; one is ramped down
// to -150 dBm, held there for 20 s and ramped back. The loops hold where the signal allows, the levels follow
// the ramp, and the chip's low-magnitude counts show the weak stretch.
// The least-squares prompt energy as the host's filter reads it: the decoded value, times
// its noise ratio when the report says column 1 (W2 b27), truncated.
static double host_lss_prompt(const Rx& x) {
    double p = decode16(x.w[x.w.size() - 2] & 0xFFFF);
    if (x.w[2] & (1u << 27)) p = std::floor(p * noise_power(5, 0) / noise_power(5, 1));
    return p;
}

// Noise alone in least-squares reports: the prompt energy is the n = blocks / m disjoint
// m-interval sums of the m the last command 46 asked, n m 19.6 in the tracker's units.
TEST(SkyChip, LeastSquaresNoiseFollowsTheCommandedLength) {
    const double scale = 19.6 * 16133.0 * 0.007934048224136863 / noise_power(5, 0);
    for (int m : {2, 4, 8}) {
        SCOPED_TRACE("m=" + std::to_string(m));
        Rig r({"seed=11", "level=-130,0"});
        int up, down;
        pick(r, &up, &down);
        ASSERT_NE(down, 0);
        r.reg(3, 0, program(M3, down, 5, 7, r.obs(down, 1.0).doppler));
        r.cmd(3, 12, track_program());
        r.cmd(3, 29, start_words(1.0, 1));
        r.cmd(3, 46, {(uint32_t(m - 1) << 27) | 25u});
        r.run_to(9000);
        auto rep = r.of(3, 0x210E);
        ASSERT_GE(rep.size(), 6u);
        double sum = 0;
        int n = 0;
        for (size_t k = 2; k < rep.size(); k++) {
            ASSERT_TRUE(rep[k].w[3] & (1u << 23)) << "least squares, report " << k;
            ASSERT_EQ(int(rep[k].w[4] & 0x1F), m - 1) << "the commanded length, report " << k;
            sum += host_lss_prompt(rep[k]) * scale;
            n++;
        }
        double want = double(200 / m) * m * 19.6;
        EXPECT_NEAR(sum / n / want, 1.0, 0.12);
    }
}

TEST(SkyChip, LongTrackWithARampedSatellite) {
    Rig probe({"seed=21"});
    std::vector<std::pair<double, int>> els;
    for (const auto& k : probe.sky->ephemerides()) {
        gpssky::Obs o = probe.obs(k.sv, 1.0);
        if (o.visible) els.push_back({-o.el, k.sv});
    }
    std::sort(els.begin(), els.end());
    ASSERT_GE(els.size(), 4u);
    int weak = els[0].second;
    char ramp1[64], ramp2[64], ramp3[64];
    snprintf(ramp1, sizeof ramp1, "ramp=%d,20,40,0,-20", weak);
    snprintf(ramp2, sizeof ramp2, "ramp=%d,40,60,-20,-20", weak);
    snprintf(ramp3, sizeof ramp3, "ramp=%d,60,80,-20,0", weak);
    Rig r({"seed=21", "level=-130,0", ramp1, ramp2, ramp3});
    const int n = 4;
    for (int i = 0; i < n; i++) {
        int sv = els[size_t(i)].second;
        double d = r.obs(sv, 1.0).doppler;
        r.reg(i, 0, program(M3, sv, 5, 7, d));
        r.cmd(i, 12, track_program());
        r.cmd(i, 29, start_words(aligned_start(r, sv, 1.0, 0.0, true), 1));
    }
    size_t seen[n] = {};
    double steer[n][2] = {};  // the host's last two code corrections per channel, fifth chips
    double worst_weak = 0, lss_level = 0;
    int weak_low = 0, lss_reports = 0, lss_n = 0, lss_m_other = 0;
    for (uint64_t t = 2000; t <= 120000; t += 1000) {
        r.run_to(t);
        for (int i = 0; i < n; i++) {
            auto rep = r.of(i, 0x210E);
            auto tr = r.truth(i, "track");
            for (size_t k = std::max<size_t>(seen[i], 1); k < rep.size(); k++) {
                Track x = read_track(rep[k], rep[k - 1]);
                double lvl = num(tr[k], "level");
                SCOPED_TRACE("ch " + std::to_string(i) + " report " + std::to_string(k) + " level " +
                             std::to_string(lvl));
                if (lvl >= -135.0) {
                    EXPECT_NEAR(x.dop_ppb, num(tr[k], "dop_ppb"), 3 * x.dop_unc_ppb + 0.05);
                    EXPECT_NEAR(x.code_chips, late_chips(tr[k], "code_end"), 3 * x.code_unc_chips + 0.01);
                    EXPECT_LE(std::fabs(x.hss - x.pll), 0.05);
                }
                if (lvl >= -145.0) {
                    EXPECT_NEAR(x.level, lvl, 2.0);
                }
                if (els[size_t(i)].second == weak && lvl <= -149.0) {
                    worst_weak = std::min(worst_weak, x.level);
                    weak_low += int((rep[k].w[3] >> 16) & 0x7F);
                    // Least-squares reports: the prompt energy through the tracker's model.
                    if (rep[k].w[3] & (1u << 23)) {
                        lss_reports++;
                        int m = int(rep[k].w[4] & 0x1F) + 1;
                        double p = host_lss_prompt(rep[k]);
                        double scale = 19.6 * 16133.0 * 0.007934048224136863 / noise_power(5, 0);
                        double nblk = 200.0 / m;
                        double e = (p * scale - nblk * m * 19.6) / (nblk * m * m);
                        if (m != 2) lss_m_other++;
                        if (e > 0) {
                            lss_level += 10.0 * std::log10(e / (19.6 * 5.0)) - 140.0 - lvl;
                            lss_n++;
                        }
                    }
                } else if (lvl >= -140.0) {
                    EXPECT_EQ(rep[k].w[3] & (1u << 23), 0u) << "strong: the loops' reports";
                }
                // The host's code steering: the measured error less the two corrections in
                // flight, once per report.
                double c = 0;
                if (lvl >= -140.0 && k > 1) {
                    c = -(x.code_chips * 5.0 + steer[i][0] + steer[i][1]);
                    int32_t v = int32_t(std::nearbyint(c * 65536.0));
                    r.cmd(i, 10, {(2u << 24) | (uint32_t(v) & 0xFFFFFF)});
                }
                steer[i][1] = steer[i][0];
                steer[i][0] = c;
            }
            seen[i] = rep.size();
        }
    }
    for (int i = 0; i < n; i++) EXPECT_GE(seen[i], 118u);
    EXPECT_LT(worst_weak, -145.0) << "the weak stretch reads weak";
    EXPECT_GT(weak_low, 0) << "low-magnitude blocks counted";
    EXPECT_GT(lss_reports, 15) << "weak: least-squares reports";
    ASSERT_GT(lss_n, 0);
    EXPECT_NEAR(lss_level / lss_n, 0.0, 2.0) << "the least-squares prompt reads the level";
    EXPECT_EQ(lss_m_other, 0) << "m stays 2 until a command 46 asks another";
    // After the ramp the weak satellite is strong again and measured right.
    auto rep = r.of(0, 0x210E);
    auto tr = r.truth(0, "track");
    Track last = read_track(rep.back(), rep[rep.size() - 2]);
    EXPECT_NEAR(last.level, num(tr.back(), "level"), 2.0);
}

// The host's carrier bookkeeping of one report against the one before: the counter's
// cycles against the nominal advance (the reference carrier cycles) and the PLL phase word.
struct HostCarrier {
    double ref = 0, acc = 0;  // cycles
    void add(const Rx& x, const Rx& prev) {
        uint32_t dhs = x.w[0] - prev.w[0];
        auto cyc = [](uint32_t v) { return double(v >> 16) + double((v >> 8) & 0xFF) / 256.0; };
        double delta = cyc(x.w[1]) - cyc(prev.w[1]);
        while (delta < 0) delta += 65536.0;
        double xa = 1048576.0 * dhs / 16777216.0;
        double un = delta + std::floor((std::fabs(xa) - delta + 32768.0) / 65536.0) * 65536.0;
        ref += un - xa;
        acc += int16_t(uint16_t((x.w[4] & 0xFFFF) - (prev.w[4] & 0xFFFF))) / 512.0;
    }
    double phase() const { return ref - acc; }
};

// Ten minutes of a satellite whose Doppler moves by hundreds of hertz, with a small drift
// step half-way: the chip's loops steer its carrier NCO, so the channel-time counter (the
// host's increment estimate) follows the signal, the residual words stay small, and the
// counter's cycles less the PLL phase word give the signal's carrier phase.
TEST(SkyChip, LoopsSteerTheCarrierNcoOverALongPass) {
    Rig probe({"seed=5"});
    int sv = 0;
    double best = 0;
    for (const auto& k : probe.sky->ephemerides()) {
        gpssky::Obs a = probe.obs(k.sv, 1.0), b = probe.obs(k.sv, 601.0);
        if (a.el < 0.2 || b.el < 0.2) continue;
        double change = std::fabs(b.doppler - a.doppler) * kL1;
        if (change > best) best = change, sv = k.sv;
    }
    ASSERT_GT(best, 300.0) << "the case needs a Doppler that moves by hundreds of Hz";
    Rig r({"seed=5", "level=-130,0", "drift_step=300,1e-8"});
    double d = r.obs(sv, 1.0).doppler + 4.0 / kL1;  // the hand-over's frequency error
    const uint32_t inc = program(M3, sv, 5, 7, d)[5];
    r.reg(0, 0, program(M3, sv, 5, 7, d));
    r.cmd(0, 11, {0, 0});
    r.cmd(0, 12, track_program());
    r.cmd(0, 29, start_words(aligned_start(r, sv, 1.0, 0.0, true), 1));
    size_t seen = 1;
    double steer[2] = {};
    HostCarrier hc;
    double offset = NAN;  // host carrier phase + the sky's, constant while the PLL holds
    double worst_resid = 0, worst_chan = 0, worst_phase = 0;
    int phase_n = 0;
    for (uint64_t t = 2000; t <= 610000; t += 1000) {
        r.run_to(t);
        auto rep = r.of(0, 0x210E);
        auto tr = r.truth(0, "track");
        ASSERT_EQ(rep.size(), tr.size());
        for (size_t k = seen; k < rep.size(); k++) {
            Track x = read_track(rep[k], rep[k - 1]);
            hc.add(rep[k], rep[k - 1]);
            double osc = num(tr[k], "osc");
            double truth_hz = num(tr[k], "dop_ppb") * 1e-9 * kL1;
            double chan_hz = inc_to_hz(uint32_t(x.inc));
            SCOPED_TRACE("report " + std::to_string(k) + " at " + std::to_string(osc) + " s");
            bool settling = k < 4 || (osc > 299.0 && osc < 306.0);  // the hand-over, the step
            if (k == 1) {
                // The word holds through the period the host checks its programmed word over.
                EXPECT_LE(std::llabs(x.inc - int64_t(inc)), 1) << "the host's increment check";
            } else if (!settling) {
                EXPECT_NEAR(chan_hz, truth_hz, 2.0) << "the counter follows the signal";
                worst_chan = std::max(worst_chan, std::fabs(chan_hz - truth_hz));
            }
            EXPECT_NEAR(x.dop_ppb, num(tr[k], "dop_ppb"), 3 * x.dop_unc_ppb + 0.05);
            EXPECT_LE(std::fabs(x.hss - x.pll), 0.05) << "PLL lock";
            EXPECT_LE(std::fabs(x.hss - x.fll), 0.05) << "FLL lock";
            if (!settling) {
                EXPECT_LT(std::fabs(x.hss), 0.02) << "W2: a small residual against the NCO";
                EXPECT_LT(std::fabs(x.pll), 0.02) << "W5: the loops against the NCO";
                worst_resid = std::max({worst_resid, std::fabs(x.hss), std::fabs(x.pll), std::fabs(x.fll)});
                double sum = hc.phase() + r.obs(sv, osc).carrier_cyc;
                if (std::isnan(offset) || (osc > 306.0 && osc < 307.0)) offset = sum;
                EXPECT_NEAR(sum, offset, 0.1) << "carrier phase from the counter and W4";
                worst_phase = std::max(worst_phase, std::fabs(sum - offset));
                phase_n++;
            }
            double c = 0;
            if (k > 1) {
                c = -(x.code_chips * 5.0 + steer[0] + steer[1]);
                int32_t v = int32_t(std::nearbyint(c * 65536.0));
                r.cmd(0, 10, {(2u << 24) | (uint32_t(v) & 0xFFFFFF)});
            }
            steer[1] = steer[0];
            steer[0] = c;
        }
        seen = rep.size();
    }
    EXPECT_GE(seen, 600u);
    EXPECT_GT(phase_n, 550);
    auto tr = r.truth(0, "track");
    double moved = std::fabs(num(tr.back(), "dop_ppb") - num(tr[1], "dop_ppb")) * 1e-9 * kL1;
    EXPECT_GT(moved, 300.0) << "the signal moved by hundreds of Hz";
    printf("Doppler moved %.1f Hz; worst counter %.2f Hz, residual %.4f cycles/interval, phase %.4f cycles\n",
           moved, worst_chan, worst_resid, worst_phase);
}

// A satellite fades out and comes back while the host, in least squares, sets the NCO
// word with command 11 from its own estimate (here the truth plus an error) after every
// report: when the signal returns the chip's loops take over from that word, pull it in and
// report lock, and the counter follows the signal again. The FLL's discriminator spans
// +-1 / (4 T), 50 Hz at 5 ms: an error beyond it aliases, the loops settle 1 / (2 T) off and
// the reports say so (W2 against W5).
TEST(SkyChip, LoopsPullInAfterACommand11WhenAFadedSignalReturns) {
    struct Case {
        const char* name;
        double err_hz;  // the host's frequency error in its command-11 words
        bool pulls_in;
    } cases[] = {{"exact", 0.0, true},       {"10 Hz high", 10.0, true}, {"25 Hz low", -25.0, true},
                 {"40 Hz high", 40.0, true}, {"45 Hz low", -45.0, true}, {"60 Hz high", 60.0, false}};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        Rig probe({"seed=11"});
        int sv, down;
        pick(probe, &sv, &down);
        char fall[64], out[64], back[64];
        snprintf(fall, sizeof fall, "ramp=%d,10,30,0,-35", sv);
        snprintf(out, sizeof out, "ramp=%d,30,50,-35,-35", sv);
        snprintf(back, sizeof back, "ramp=%d,50,52,-35,0", sv);
        Rig r({"seed=11", "level=-130,0", fall, out, back});
        double d = r.obs(sv, 1.0).doppler;
        r.reg(0, 0, program(M3, sv, 5, 7, d));
        r.cmd(0, 12, track_program());
        r.cmd(0, 29, start_words(aligned_start(r, sv, 1.0, 0.0, true), 1));
        size_t seen = 1;
        double steer[2] = {};
        int lss = 0, cmd11 = 0, back_ok = 0, back_n = 0, unlocked = 0;
        double first_lock = 0;
        for (uint64_t t = 2000; t <= 75000; t += 1000) {
            r.run_to(t);
            auto rep = r.of(0, 0x210E);
            auto tr = r.truth(0, "track");
            ASSERT_EQ(rep.size(), tr.size());
            for (size_t k = seen; k < rep.size(); k++) {
                Track x = read_track(rep[k], rep[k - 1]);
                double osc = num(tr[k], "osc");
                bool ls = (rep[k].w[3] & (1u << 23)) != 0;
                double c = 0;
                if (ls) {
                    lss++;
                    // The host's least-squares steering: frequency and code from its estimate.
                    gpssky::Obs o = r.obs(sv, osc);
                    r.cmd(0, 11, {carrier_inc(o.doppler + cs.err_hz / kL1), 2});
                    cmd11++;
                    c = -(late_chips(tr[k], "code_end") * 5.0 + steer[0] + steer[1]);
                } else if (k > 1) {
                    c = -(x.code_chips * 5.0 + steer[0] + steer[1]);
                }
                if (c != 0) {
                    int32_t v = int32_t(std::nearbyint(std::max(-7.99, std::min(7.99, c)) * 65536.0));
                    r.cmd(0, 10, {(2u << 24) | (uint32_t(v) & 0xFFFFFF)});
                }
                steer[1] = steer[0];
                steer[0] = c;
                if (osc > 52.0 && lss > 0) {
                    // Back: the loops' reports, in lock, on the signal.
                    double truth_hz = num(tr[k], "dop_ppb") * 1e-9 * kL1;
                    int lowm_pll = int((rep[k].w[3] >> 16) & 0x7F),
                        lowm_fll = int((rep[k].w[3] >> 24) & 0x7F);
                    bool ok = !ls && std::fabs(x.hss - x.pll) <= 0.05 && std::fabs(x.hss - x.fll) <= 0.05 &&
                              lowm_pll <= 5 && lowm_fll <= 5 &&
                              std::fabs(x.level - num(tr[k], "level")) < 2.0 &&
                              std::fabs(x.dop_ppb - num(tr[k], "dop_ppb")) < 3 * x.dop_unc_ppb + 0.05 &&
                              std::fabs(inc_to_hz(uint32_t(x.inc)) - truth_hz) < 2.0;
                    if (ok && first_lock == 0) first_lock = osc;
                    if (!ls && std::fabs(x.hss - x.pll) > 0.05) unlocked++;
                    if (first_lock > 0 && cs.pulls_in) {
                        back_n++;
                        back_ok += ok;
                        EXPECT_TRUE(ok) << "report " << k << " at " << osc << " s: ls " << ls << " hss "
                                        << x.hss << " pll " << x.pll << " fll " << x.fll << " low "
                                        << lowm_pll << "/" << lowm_fll << " level " << x.level;
                    }
                }
            }
            seen = rep.size();
        }
        EXPECT_GT(lss, 15) << "the fade went to least squares";
        EXPECT_GT(cmd11, 15);
        if (!cs.pulls_in) {
            EXPECT_EQ(first_lock, 0) << "beyond the discriminator's span";
            EXPECT_GT(unlocked, 15) << "the reports show the loops off the signal";
            continue;
        }
        ASSERT_GT(first_lock, 0) << "the loops never reported lock after the return";
        EXPECT_LT(first_lock, 52.0 + 6.0) << "in lock within a few reports of the return";
        EXPECT_GT(back_n, 15);
        EXPECT_EQ(back_ok, back_n);
    }
}

// Chip input the host asserts on, on request: results without spread and tracking reports
// whose delay count disagrees with the program; and the run-time control command.
TEST(SkyChip, FaultsOnRequest) {
    Rig r({"seed=3", "level=-130,0"});
    int up, down;
    pick(r, &up, &down);
    std::string rep;
    ASSERT_TRUE(r.sim.command("sky fault=flat", r.now, &rep)) << rep;
    r.reg(0, 0, program(Normal, up, 10, 10, r.obs(up, 0.3).doppler));
    r.cmd(0, 29, start_words(0.3, 1));
    r.run_to(1000);
    auto snr = r.of(0, 0x210D);
    ASSERT_FALSE(snr.empty());
    for (const Rx& x : snr) {
        uint64_t n = 2112;
        EXPECT_EQ(uint64_t(x.w[1]) * uint64_t(x.w[1]), uint64_t(x.w[2]) * n)
            << "no spread: mean^2 = mean square";
    }
    ASSERT_TRUE(r.sim.command("sky fault=off fault=delays:1", r.now, &rep)) << rep;
    EXPECT_NE(rep.find("programs=1"), std::string::npos) << rep;
    r.reg(1, 0, program(M3, up, 5, 7, r.obs(up, 1.5).doppler));
    r.cmd(1, 12, track_program());
    r.cmd(1, 29, start_words(aligned_start(r, up, 1.5, 0.0, true), 1));
    r.run_to(3000);
    auto trk = r.of(1, 0x210E);
    ASSERT_FALSE(trk.empty());
    for (const Rx& x : trk) EXPECT_EQ(2 * ((x.w[2] >> 21) & 3) + 1, 3u) << "3 delays, not the 7 programmed";
    EXPECT_FALSE(r.sim.command("sky fault=sideways", r.now, &rep));
    EXPECT_FALSE(r.sim.command("sky nonsense", r.now, &rep));
    Sim bare(0);
    EXPECT_FALSE(bare.command("sky fault=flat", 0, &rep));
}

// 2-D bit sync: the grid of frequency rows and bit phases read as the host reads it: the
// peak at the signal's bit phase and frequency, its level through the host's grid table.
TEST(SkyChip, BitSyncGridFindsPhaseFrequencyAndLevel) {
    TempDir td;
    std::string dir = td.path;
    std::vector<std::string> words = {"seed=17", "level=-145,0"};
    std::string bits = make_bits(dir, words);
    ASSERT_FALSE(bits.empty());
    std::vector<std::string> all = words;
    all.push_back("bits=" + bits);
    Rig r(all);
    int up, down;
    pick(r, &up, &down);
    double osc = 1.0;
    const double err_hz = 7.0;
    double d = r.obs(up, osc).doppler + err_hz / kL1;
    double start = aligned_start(r, up, osc, 0.0) + 0.007;  // on a code epoch, 7 ms later
    std::vector<uint32_t> p = program(M3, up, 1, 0, d);
    p[9] = (5u << 24) | (3u << 8);  // three delays
    double bin_hz = 2.0 * 2e-8 * kL1 / 31.0;
    int32_t step = int32_t(std::floor(bin_hz * 33554432.0 / 1000.0 + 0.5));
    r.reg(8, 0, p);
    r.cmd(8, 16, {500u | (31u << 16) | (9u << 24), uint32_t(step) & 0x1FFFFFF});
    r.cmd(8, 29, start_words(start, 1));
    r.run_to(4100);
    auto trig = r.of(8, 0x2106);
    ASSERT_EQ(trig.size(), 1u);
    EXPECT_EQ((trig[0].w[1] >> 24) & 0xF, 3u);
    auto ct = r.of(8, 0x210C), cv = r.of(8, 0x2101), rows = r.of(8, 0x2111);
    auto tb = r.truth(8, "bit2d");
    ASSERT_GE(ct.size(), 5u);
    ASSERT_EQ(cv.size(), ct.size());
    ASSERT_EQ(rows.size(), 31 * ct.size());
    double grid[31][20] = {};
    for (const Rx& x : rows) {
        int a = int(x.w[0] & 0xFF);
        int ex = int(int8_t((x.w[0] >> 8) & 0xFF));
        ASSERT_EQ((x.w[0] >> 16) & 0xFF, 20u);
        int row = (a % 2) ? 15 + (a + 1) / 2 : 15 - (a + 1) / 2;
        for (int k = 0; k < 20; k++) {
            uint32_t byte = (x.w[size_t(1 + k / 4)] >> (8 * (k % 4))) & 0xFF;
            grid[row][k] += std::ldexp(double(byte), 20 - ex);
        }
    }
    int br = 0, bp = 0;
    for (int i = 0; i < 31; i++)
        for (int k = 0; k < 20; k++)
            if (grid[i][k] > grid[br][bp]) br = i, bp = k;
    EXPECT_EQ(bp, int(num(tb[0], "phase")));
    double bin_sent = step * 1000.0 / 33554432.0;
    EXPECT_NEAR((br - 15) * bin_sent, num(tb[0], "resid_hz"), 1.5 * bin_sent);
    EXPECT_NEAR(num(tb[0], "resid_hz"), -err_hz, 0.5);
    // The host's table from the grid peak to the level.
    const double knots[15] = {2363,  2520,  2785,  3221,  3904,  4920,  6357, 8331,
                              11002, 14592, 19399, 25824, 34403, 45853, 61127};
    double x = grid[br][bp] / double(ct.size()) * 16.0 / (500.0 / 20.0 - 1.0);
    int i = 0;
    while (i < 13 && knots[i + 1] <= x) i++;
    double lvl = -160.0 + 2.5 * (i + (x - knots[i]) / (knots[i + 1] - knots[i]));
    EXPECT_NEAR(lvl, -145.0, 2.0) << "grid peak " << x;
}

// A new carrier increment and code rate (channel register 5) act from the next result on.
TEST(SkyChip, NcoUpdateActsFromTheNextResult) {
    Rig r({"seed=7", "level=-130,0"});
    int up, down;
    pick(r, &up, &down);
    double d = r.obs(up, 1.0).doppler;
    r.reg(2, 0, program(Normal, up, 10, 20, d));  // 200-ms results
    r.cmd(2, 29, start_words(1.0, 1));
    r.run_to(1500);
    size_t before = r.of(2, 0x210D).size();
    ASSERT_GE(before, 2u);
    double off = d + 200.0 / kL1;  // 200 Hz off: on a null of a 10-ms sum
    r.reg(2, 5, {carrier_inc(off), code_rate(off, true)});
    r.run_to(2700);
    auto snr = r.of(2, 0x210D);
    auto st = r.of(2, 0x890D);
    ASSERT_GE(snr.size(), before + 4);
    for (size_t i = 0; i < snr.size(); i++) {
        bool after = i > before;  // the result under way when the write came keeps the old NCO
        if (i < before) {
            EXPECT_GE(snr[i].w[0] & 0xFF, 7u) << i;
        }
        if (after) {
            EXPECT_LT(snr[i].w[0] & 0xFF, 5u) << i;
            EXPECT_EQ(st[i].w[0], carrier_inc(off)) << i;
        }
    }
}

namespace {

// The level a tracking report gives the host: the loops' magnitude, or the least-squares
// prompt energy through the tracker's model.
double report_level(const Rx& x, const Rx& prev) {
    if (!(x.w[3] & (1u << 23))) return read_track(x, prev).level;
    int m = int(x.w[4] & 0x1F) + 1;
    double p = host_lss_prompt(x);
    double scale = 19.6 * 16133.0 * 0.007934048224136863 / noise_power(5, 0);
    double nblk = 200.0 / m;
    double e = (p * scale - nblk * m * 19.6) / (nblk * m * m);
    return e > 0 ? 10.0 * std::log10(e / (19.6 * 5.0)) - 140.0 : -200.0;
}

}  // namespace

// A least-squares pair's code (12-bit signed float) back to its ratio.
double f12_value(uint32_t c) {
    int e = int((c >> 8) & 7);
    double m = double(c & 0xFF);
    double a = e < 7 ? (m / 512.0 + 0.5) / std::ldexp(1.0, e) : m / 32768.0;
    return (c & 0x800u) ? -a : a;
}

// Least-squares reports: the early energy is the replica one fine delay earlier, the late one
// a delay later, so late minus early has the sign of the signal's lateness.
TEST(SkyChip, LeastSquaresEarlyAndLateFollowTheCode) {
    for (double lead : {0.15, -0.15}) {
        Rig r({"seed=11", "level=-150,0"});
        int up, down;
        pick(r, &up, &down);
        r.reg(0, 0, program(M3, up, 5, 7, r.obs(up, 1.0).doppler));
        r.cmd(0, 12, track_program());
        r.cmd(0, 29, start_words(aligned_start(r, up, 1.0, lead, true), 1));
        r.run_to(8100);
        auto rep = r.of(0, 0x210E);
        auto tr = r.truth(0, "track");
        ASSERT_GE(rep.size(), 7u);
        ASSERT_EQ(rep.size(), tr.size());
        double le = 0;
        int n = 0;
        for (size_t k = 1; k < rep.size(); k++) {
            const std::vector<uint32_t>& w = rep[k].w;
            if (!(w[3] & (1u << 23))) continue;
            uint32_t a = w[w.size() - 2], b = w.back();
            uint32_t early = (((a >> 16) & 0xF) << 8) | (b & 0xFF);
            uint32_t late = (((a >> 20) & 0xF) << 8) | ((b >> 8) & 0xFF);
            le += f12_value(late) - f12_value(early);
            EXPECT_GT(late_chips(tr[k], "code_end") * -lead, 0.05 * 0.15) << "report " << k;
            n++;
        }
        ASSERT_GE(n, 4) << "least-squares reports";
        double sign = lead < 0 ? 1.0 : -1.0;
        EXPECT_GT(le / n * sign, 0.1) << "lead " << lead << ": late minus early " << le / n;
    }
}

TEST(SkyChip, TrackingLevelsFromStrongToWeak) {
    const double levels[] = {-125.0, -135.0, -145.0, -152.0, -155.0};
    for (double lvl : levels) {
        char w[32];
        snprintf(w, sizeof w, "level=%.1f,0", lvl);
        Rig r({"seed=19", w});
        int up, down;
        pick(r, &up, &down);
        r.reg(0, 0, program(M3, up, 5, 7, r.obs(up, 1.0).doppler));
        r.cmd(0, 12, track_program());
        r.cmd(0, 29, start_words(aligned_start(r, up, 1.0, 0.0, true), 1));
        r.run_to(8100);
        auto rep = r.of(0, 0x210E);
        ASSERT_GE(rep.size(), 7u);
        double sum = 0;
        int n = 0, lss = 0;
        for (size_t k = 2; k < rep.size(); k++) {
            sum += report_level(rep[k], rep[k - 1]);
            n++;
            lss += (rep[k].w[3] >> 23) & 1;
        }
        EXPECT_NEAR(sum / n, lvl, 2.0) << w;
        if (lvl <= -150) {
            EXPECT_EQ(lss, n) << w << ": least-squares reports";
        } else {
            EXPECT_EQ(lss, 0) << w;
        }
    }
}

// With a personality, the heartbeat carries the sky's oscillator: its time words and the
// latched high-speed count agree with each other and with the oscillator at that moment.
TEST(SkyChip, HeartbeatCarriesTheSkysOscillator) {
    Rig r({"seed=5", "clock=0.0004,3e-6,0"});  // a large drift shows
    std::string rep;
    ASSERT_TRUE(r.sim.command("personality t3va", r.now, &rep)) << rep;
    r.send(0x6F, 2, {1u | (0xFFFFu << 8)});
    r.run_to(4500);
    std::vector<Rx> hb;
    for (const Rx& x : r.got)
        if (x.key == 0x2F0B) hb.push_back(x);
    ASSERT_GE(hb.size(), 3u);
    for (const Rx& x : hb) {
        ASSERT_EQ(x.w.size(), 7u);
        double ms = double(x.w[2]) + (double(x.w[3] & 0xFFFF) + x.w[1] / 4294967296.0) / 10000.0;
        double osc = ms / 1000.0;
        EXPECT_NEAR(double(x.w[5]), double(gpssky::hs_count(osc)), 1.0);
        EXPECT_NEAR(osc, r.sim.sky()->osc_at_ms(x.ms), 1e-6);
        EXPECT_EQ(x.w[4], 0xFFFFFFFFu);
    }
    // 3 ppm of drift: after 4 s the chip's counters run 12 us ahead of true time.
    const Rx& b = hb.back();
    double last = (double(b.w[2]) + (double(b.w[3] & 0xFFFF) + b.w[1] / 4294967296.0) / 10000.0) / 1000.0;
    EXPECT_NEAR(last - double(b.ms) / 1000.0, 3e-6 * double(b.ms) / 1000.0, 2e-6);
}

// ---- binning ---------------------------------------------------------------------------------------

namespace {

// The slot configuration the host builds for a binning mode with span A (Hz), duration D
// and coherent time C (ms), bins 2m + 1 at A / (m + 0.5) Hz (computed from 500 / C Hz).
struct HostSlot {
    int bins, coh, nc, thr;
    int32_t step;  // carrier increment per bin x 256
    double spacing_hz;
};

HostSlot host_slot(double span, int dur, int coh, int thr) {
    double u = 500.0 / coh;
    int m = int(std::ceil((span - u / 2) / u));
    HostSlot s;
    s.bins = 2 * m + 1;
    s.spacing_hz = span / (m + 0.5);
    s.coh = coh;
    s.nc = dur / coh;
    s.thr = thr;
    s.step = int32_t(std::nearbyint(s.spacing_hz * 256.0 * 256.0));  // 256 increment LSB per Hz
    return s;
}

std::vector<uint32_t> slot_words(int slot, const HostSlot& s) {
    std::vector<uint32_t> w(6, 0);
    w[0] = uint32_t(slot) << 28;
    w[1] = 30u << 22;
    w[2] = (uint32_t(s.bins) << 24) | (uint32_t(s.coh - 1) << 16) | uint32_t(s.nc - 1);
    w[3] = uint32_t(s.step);
    w[4] = (uint32_t(s.thr) << 28) | (3u << 25);
    w[5] = (9u << 24) | (5u << 16) | 21u;
    return w;
}

std::vector<uint32_t> binning_words(int sv, int slot, int start_bin, uint32_t inc) {
    return {inc, (uint32_t(slot) << 28) | (uint32_t(start_bin) << 24) | (uint32_t(sv & 0x3F) << 16) |
                     (1u << 4) | (1u << 5)};
}

// The keys a channel sent after its n-th trigger (binning's: range 2's opens mode 3).
std::vector<uint16_t> keys_after_trigger(const Rig& r, int ch, int n) {
    std::vector<uint16_t> keys;
    bool after = false;
    int trig = 0;
    for (const Rx& x : r.got) {
        if (x.ch != ch) continue;
        if (x.key == 0x2106 && ++trig == n)
            after = true;
        else if (after)
            keys.push_back(x.key);
    }
    return keys;
}

int host_bin_offset(int b) {
    return b % 2 ? (b + 1) / 2 : -(b / 2);
}

// A coarse result (0x2110): the index in w0 b0-7, the bin in b8-15.
int coarse_snr(const Rx& x) {
    return int(x.w[0] & 0xFF);
}
int coarse_bin(const Rx& x) {
    return int((x.w[0] >> 8) & 0xFF);
}

// The host's best bin: the position of the first largest index among the first n results.
size_t host_best_bin(const std::vector<Rx>& results, size_t n) {
    size_t best = 0;
    for (size_t i = 1; i < n; i++)
        if (coarse_snr(results[i]) > coarse_snr(results[best])) best = i;
    return best;
}

// The host's mode-1 SNR over a 70-sample vector: the peak less the mean of the samples
// outside 25 each side of it, over their spread.
int host_mode1_snr(const std::vector<uint32_t>& v, int i, uint64_t mag, uint64_t pwr, int total) {
    int lo = std::max(0, i - 25), hi = std::min(69, i + 25);
    uint64_t rs = 0, rq = 0;
    int n = 0;
    for (int k = lo; k <= hi; k++) rs += v[size_t(k)], rq += uint64_t(v[size_t(k)]) * v[size_t(k)], n++;
    uint64_t mean = (mag - rs) / uint64_t(total - n), msq = (pwr - rq) / uint64_t(total - n);
    if (mean * mean >= msq) return 0;
    double sd = std::trunc(std::sqrt(double(msq - mean * mean)) + 0.5);
    double d = std::max(0.0, double(v[size_t(i)]) - double(mean));
    return std::min(255, int(std::trunc(d / sd + 0.5)));
}

}  // namespace

TEST(SkyChip, BinningFindsTheBinAndRefinesTheCode) {
    // At -138 dBm the bins a sidelobe away (about 13 dB down at 2 ms) stay below the slot's
    // threshold; stronger signals stop the scan there.
    Rig r({"seed=11", "level=-138,0"});
    int up, down;
    pick(r, &up, &down);
    HostSlot s = host_slot(500, 2000, 2, 9);
    ASSERT_EQ(s.bins, 5);
    EXPECT_NEAR(s.spacing_hz, 200.0, 1e-9);
    r.send(0x40 | 0x2F, 4, slot_words(1, s));
    // The aiding is 410 Hz off: bin 0 sees almost nothing, the first bin within a bin
    // spacing of the signal finds it.
    double d = r.obs(up, 5.0).doppler;
    uint32_t inc0 = carrier_inc(d + 410.0 / kL1);
    r.cmd(6, 3, binning_words(up, 1, 0, inc0));
    EXPECT_NE(r.record().find("sky bin slot=1 bins=5 coh=2 nc=1000"), std::string::npos);
    r.run_to(22000);

    auto coarse = r.of(6, 0x2110);
    auto tb = r.truth(6, "bin");
    ASSERT_GE(coarse.size(), 2u);
    ASSERT_EQ(tb.size(), coarse.size());
    // The slot is narrower than the reach past the first bin at the threshold (3 / C kHz):
    // every bin is searched, and the ranges run at the best one, as the host counts it.
    ASSERT_GE(coarse.size(), size_t(s.bins));
    for (size_t i = 0; i < size_t(s.bins); i++) {
        int bin = coarse_bin(coarse[i]);
        EXPECT_EQ(bin, int(i)) << "bins in order from the start bin";
        // The host's increment of the bin, and its Doppler against the truth.
        uint32_t inc = uint32_t(int64_t(inc0) + int64_t(s.step) * host_bin_offset(bin) / 256);
        EXPECT_EQ(std::strtoul(tb[i].at("inc").c_str(), nullptr, 16), inc) << "bin " << bin;
        double resid = num(tb[i], "dop_ppb") * 1e-9 * kL1 - inc_to_hz(inc);
        EXPECT_NEAR(resid, num(tb[i], "resid_hz"), 0.01) << "bin " << bin;
    }
    size_t tf = host_best_bin(coarse, size_t(s.bins));
    int found = coarse_bin(coarse[tf]), best = coarse_snr(coarse[tf]);
    ASSERT_GE(found, 1) << "the aided bin is 410 Hz off";
    EXPECT_GE(best, s.thr);
    // A best bin before the last is dwelt once more before the move.
    ASSERT_EQ(coarse.size(), size_t(s.bins) + (found == s.bins - 1 ? 0 : 1));
    if (found != s.bins - 1) {
        EXPECT_EQ(coarse_bin(coarse.back()), found);
        tf = coarse.size() - 1;
    }
    // The nearest bin: 2-ms sums lose 2.4 dB half a spacing off, a sidelobe 13 dB.
    EXPECT_LT(std::fabs(num(tb[tf], "resid_hz")), 0.6 * s.spacing_hz) << "the best bin holds the signal";
    auto trig = r.of(6, 0x2106);
    ASSERT_EQ(trig.size(), 4u) << "coarse, range 1, the sub-coherent step and range 2";
    // The ranges count in fifth chips; range 2's trigger opens mode 3 with its seven delays.
    for (size_t i = 0; i < trig.size(); i++) {
        EXPECT_NE(trig[i].w[1] & (1u << 19), 0u) << "fifth chips, trigger " << i;
        EXPECT_EQ((trig[i].w[1] >> 24) & 0xF, i == 3 ? 7u : 0u) << "trigger " << i;
        EXPECT_EQ((trig[i].w[1] >> 28) & 1, i == 3 ? 1u : 0u) << "trigger " << i;
    }
    EXPECT_EQ(r.of(6, 0x2204).size(), 0u);

    // Both ranges: SNR with status 0 then 1, the host's index agreeing, the code in both
    // vectors where the truth has it.
    auto snr = r.of(6, 0x210D), st = r.of(6, 0x890D), vec = r.of(6, 0x8323), zv = r.of(6, 0x8723),
         fine = r.of(6, 0x2120), pk = r.of(6, 0x2121);
    auto tr = r.truth(6, "bin_range");
    ASSERT_EQ(snr.size(), 2u);
    ASSERT_EQ(fine.size(), 2u);
    ASSERT_EQ(pk.size(), 2u);
    ASSERT_EQ(tr.size(), 2u);
    ASSERT_EQ(st.size(), 2u);
    ASSERT_EQ(vec.size(), coarse.size()) << "a normal mini vector per coarse bin";
    ASSERT_EQ(zv.size(), 2u) << "a zoom mini vector per range";
    uint32_t inc4 = uint32_t(int64_t(inc0) + int64_t(s.step) * host_bin_offset(found) / 256);
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ((snr[i].w[0] >> 8) & 0xFF, uint32_t(i)) << "range status";
        ASSERT_EQ(zv[i].w.size(), 7u);
        std::vector<uint32_t> v;
        for (uint32_t w : zv[i].w) v.push_back(w & 0xFFF), v.push_back((w >> 12) & 0xFFF);
        int cp = int(st[i].w[4] & 0xFFFF);
        int host = host_zoom_snr(v, snr[i].w[1], snr[i].w[2], s.nc, snr[i].w[0] >> 16);
        EXPECT_EQ(host, int(snr[i].w[0] & 0xFF));
        EXPECT_GE(host, s.thr);
        EXPECT_EQ(st[i].w[0], inc4) << "the replica stays on the bin found";
        // The zoom measurement's code: the signal's lateness against the replica.
        std::vector<double> vd(v.begin(), v.end());
        EXPECT_NEAR((cp - 275 + (tri_peak(vd) - 6.0)) / 5.0, late_chips(tr[i], "code"), 0.15)
            << "range " << i;
        // The vector packet: 40 words, 70 samples, sums in words 38 and 39.
        ASSERT_EQ(fine[i].w.size(), 40u);
        std::vector<uint32_t> f;
        for (int k = 0; k < 35; k++)
            f.push_back(fine[i].w[size_t(k)] & 0xFFF), f.push_back((fine[i].w[size_t(k)] >> 12) & 0xFFF);
        int m = int(std::max_element(f.begin(), f.end()) - f.begin());
        int ms = host_mode1_snr(f, m, fine[i].w[38], fine[i].w[39], 550);
        EXPECT_GE(ms, 7) << "the main peak";
        // The second peak (5 samples each side of the main one cleared) is noise.
        std::vector<uint32_t> g = f;
        for (int k = std::max(0, m - 5); k <= std::min(69, m + 5); k++) g[size_t(k)] = 0;
        int k2 = int(std::max_element(g.begin(), g.end()) - g.begin());
        EXPECT_LT(host_mode1_snr(f, k2, fine[i].w[38], fine[i].w[39], 550), 7) << "no second peak";
        double chips = (num(tr[i], "fine_lo") + m - 275) / 5.0;
        EXPECT_NEAR(chips, late_chips(tr[i], "code"), 0.25);
        // The peak packet: peak and second peak over 480 samples.
        uint32_t pv = pk[i].w[0] & 0xFFFF, sv2 = pk[i].w[1] & 0xFFFF;
        EXPECT_GT(pv, sv2);
        uint64_t mean = pk[i].w[2] / 480, msq = pk[i].w[3] / 480;
        ASSERT_LT(mean * mean, msq);
        double sd = std::trunc(std::sqrt(double(msq - mean * mean)) + 0.5);
        EXPECT_GE(std::trunc(std::max(0.0, double(pv) - mean) / sd + 0.5), 7.0);
        EXPECT_LT(std::trunc(std::max(0.0, double(sv2) - mean) / sd + 0.5), 7.0);
        EXPECT_NEAR(((int(pk[i].w[0] >> 16) + 35) - 275) / 5.0, late_chips(tr[i], "code"), 0.25);
    }
    // The best bin's code phase (half chips) is where the truth had the signal.
    EXPECT_NEAR(fold(num(tb[tf], "cp") * 0.5 - late_chips(tb[tf], "code")), 0.0, 0.75);
}

// Mode 3 after range 2, read as the host reads it: the frequency (HSS word, and the
// frequency word below -142 dBm), the strength over 420 one-ms samples, the code from the
// mode-3 vector's fit, and the bit phase from the histogram's single spike or the bit-phase
// record (ratio to the opposite phase at least 1.35, peak at least the reference power,
// no other phase above 97.5% of it).
TEST(SkyChip, BinningMode3MeasuresFrequencyCodeAndBitPhase) {
    struct Case {
        const char* name;
        double level;
        bool random_bits;
        bool aligned;  // the host finds the bit phase
    };
    const Case cases[] = {
        {"strong, data transitions", -128.0, true, true},
        {"strong, constant bits", -128.0, false, false},
        {"weak, data transitions", -138.0, true, false},
    };
    const double ref_power_a = 101612.59;
    for (const Case& k : cases) {
        char lv[32];
        snprintf(lv, sizeof lv, "level=%g,0", k.level);
        std::vector<std::string> words = {"seed=21", lv};
        if (k.random_bits) words.push_back("bits=random");
        Rig r(words);
        int up, down;
        pick(r, &up, &down);
        // Bins 600 Hz apart, 16 dB down at 2 ms: the aided bin, 40 Hz off the signal, is the
        // best, and mode 3 runs there.
        HostSlot s = host_slot(500, 1000, 2, 9);
        s.bins = 3;
        s.spacing_hz = 600.0;
        s.step = int32_t(600 * 65536);
        r.send(0x40 | 0x2F, 4, slot_words(0, s));
        uint32_t inc0 = carrier_inc(r.obs(up, 1.0).doppler + 40.0 / kL1);  // 40 Hz off the aiding
        r.cmd(4, 3, binning_words(up, 0, 0, inc0));
        r.run_to(11000);
        // The five mode-3 packets in the order the host expects them, then the end.
        std::vector<uint16_t> keys = keys_after_trigger(r, 4, 4);
        ASSERT_EQ(keys, (std::vector<uint16_t>{0x2100, 0x2102, 0x2103, 0x2104, 0x2105, 0x220B})) << k.name;
        auto tm = r.truth(4, "bin_m3");
        ASSERT_EQ(tm.size(), 1u) << k.name;
        Rx mv = r.of(4, 0x2100)[0], rec = r.of(4, 0x2102)[0], fw = r.of(4, 0x2103)[0],
           hist = r.of(4, 0x2104)[0], hss = r.of(4, 0x2105)[0];
        uint32_t inc = r.of(4, 0x890D).back().w[0];
        // Frequency: the bin's increment plus the HSS word (x K = 1), 2^-25 kHz.
        double hz = int32_t(hss.w[0]) * 1000.0 * std::ldexp(1.0, -25);
        EXPECT_NEAR(inc_to_hz(inc) + hz, num(tm[0], "dop_ppb") * 1e-9 * kL1, k.level > -135 ? 1.0 : 4.0)
            << k.name;
        EXPECT_EQ(int32_t(fw.w[0]), int32_t(hss.w[0])) << k.name << ": the frequency word, unsigned by K";
        // Strength: SNR = a / (noise(1, 1) x 420), level = 10 log10(SNR) - 140.
        double a = double(hss.w[1]) * std::ldexp(1.0, int(hss.w[3] & 7));
        double level = 10.0 * std::log10(a / (noise_power(1, 1) * 420.0)) - 140.0;
        EXPECT_NEAR(level, num(tm[0], "level"), 1.0) << k.name;
        EXPECT_GT(double(hss.w[2]), double(hss.w[1])) << k.name;
        // Code: seven integer taps, fitted, less half the delays: the signal's lateness.
        ASSERT_EQ(mv.w.size(), 7u);
        std::vector<double> taps(mv.w.begin(), mv.w.end());
        EXPECT_NEAR((tri_peak(taps) - 3.0) / 5.0, late_chips(tm[0], "code"), 0.08) << k.name;
        // Bit phase.
        ASSERT_EQ(rec.w.size(), 20u);
        ASSERT_EQ(hist.w.size(), 20u);
        int p = int(std::max_element(rec.w.begin(), rec.w.end()) - rec.w.begin());
        double ratio = double(rec.w[size_t(p)]) / double(rec.w[size_t((p + 10) % 20)]);
        uint32_t other = 0;
        for (int q = 0; q < 20; q++)
            if (q != p) other = std::max(other, rec.w[size_t(q)]);
        bool by_record = ratio >= 1.35 && rec.w[size_t(p)] >= ref_power_a &&
                         double(other) / double(rec.w[size_t(p)]) <= 0.975;
        int h = int(std::max_element(hist.w.begin(), hist.w.end()) - hist.w.begin());
        uint32_t hsum = 0;
        for (uint32_t v : hist.w) hsum = (hsum + v) & 0xFFFF;
        bool by_hist = hsum == (hist.w[size_t(h)] & 0xFFFF) && hist.w[size_t(h)] > 3;
        EXPECT_EQ(by_record || by_hist, k.aligned)
            << k.name << ": ratio " << ratio << " peak " << rec.w[size_t(p)];
        // The host's alignment a = (20 - p) mod 20 takes the time stamp (the trigger) back to
        // the start of its bit: a is the signal's millisecond within the bit at the trigger.
        double trig_osc = num(tm[0], "osc") - 0.5 * 2.0;
        gpssky::Obs o = r.obs(up, trig_osc + 0.0005);
        long ms = long(o.code_ms) - long(std::floor(r.opt.tow0 * 1000.0));
        int bit_ms = int((ms % 20 + 20) % 20);
        EXPECT_EQ(int(num(tm[0], "phase")), (20 - bit_ms) % 20) << k.name;
        if (by_record) {
            EXPECT_EQ((20 - p) % 20, bit_ms) << k.name;
        }
        if (by_hist) {
            EXPECT_EQ((20 - h) % 20, bit_ms) << k.name;
        }
        EXPECT_EQ(r.of(4, 0x2204).size() + r.of(4, 0x220A).size() + r.of(4, 0x2114).size(), 0u) << k.name;
    }
}

// A strong signal whose first bin at the threshold, in the bin order 0, +1, -1 ..., is a
// neighbour more than 500 Hz off or a sidelobe: mode 3's 1-ms phase steps would alias there
// by 1 kHz. The scan goes on, the ranges and mode 3 run at the bin the host counts as best
// (its first largest index), inside the main lobe, and the host's Doppler (that bin's
// increment plus mode 3's frequency word) lands on the signal's.
TEST(SkyChip, BinningGoesOnPastANeighbourOrASidelobeToTheBestBin) {
    struct Case {
        const char* name;
        double above_hz;  // the signal above the aided frequency
    };
    const Case cases[] = {
        {"neighbour 584 Hz off", 584.0},
        {"neighbour 650 Hz off", -650.0},
        {"sidelobe 1.5 kHz off", 1494.0},
        {"sidelobe 2.4 kHz off", -2419.0},
    };
    for (const Case& k : cases) {
        Rig r({"seed=3", "level=-125,0", "bits=random"});
        int up, down;
        pick(r, &up, &down);
        HostSlot s = host_slot(3500, 300, 1, 9);  // 15 bins 467 Hz apart
        ASSERT_EQ(s.bins, 15);
        r.send(0x40 | 0x2F, 4, slot_words(2, s));
        uint32_t inc0 = carrier_inc(r.obs(up, 1.0).doppler - k.above_hz / kL1);
        r.cmd(5, 3, binning_words(up, 2, 0, inc0));
        r.run_to(12000);
        auto coarse = r.of(5, 0x2110);
        auto tb = r.truth(5, "bin");
        ASSERT_EQ(tb.size(), coarse.size()) << k.name;
        int first = -1;
        for (size_t i = 0; i < coarse.size() && first < 0; i++)
            if (coarse_snr(coarse[i]) >= s.thr) first = coarse_bin(coarse[i]);
        ASSERT_GE(first, 0) << k.name;
        int best = coarse_bin(coarse[host_best_bin(coarse, coarse.size())]);  // as the host keeps it
        ASSERT_GT(std::fabs(num(tb[size_t(first)], "resid_hz")), 500.0) << k.name << ": the premise";
        // The index of strong signals is coarse (the host's whole-number noise estimate on
        // values scaled to 12 bits), so the best is not always the nearest bin, but a bin
        // of the main lobe.
        EXPECT_LT(std::fabs(num(tb[size_t(best)], "resid_hz")), 400.0) << k.name;
        // The ranges and mode 3 run at the host's best bin.
        uint32_t inc_best = uint32_t(int64_t(inc0) + int64_t(s.step) * host_bin_offset(best) / 256);
        auto st = r.of(5, 0x890D);
        ASSERT_EQ(st.size(), 2u) << k.name << ": both ranges";
        for (const Rx& x : st) EXPECT_EQ(x.w[0], inc_best) << k.name;
        ASSERT_EQ(r.of(5, 0x2106).size(), 4u) << k.name;
        auto tm = r.truth(5, "bin_m3");
        auto fw = r.of(5, 0x2103);
        ASSERT_EQ(tm.size(), 1u) << k.name;
        ASSERT_EQ(fw.size(), 1u) << k.name;
        double hz = inc_to_hz(inc_best) + int32_t(fw[0].w[0]) * 1000.0 * std::ldexp(1.0, -25);
        EXPECT_NEAR(hz, num(tm[0], "dop_ppb") * 1e-9 * kL1, 5.0) << k.name;
        // The trigger waits for the last bin within 3 kHz of the first at the threshold.
        int reach = int(std::ceil(3000.0 / s.spacing_hz)), end = first;
        for (int b = first; b < s.bins; b++)
            if (std::abs(host_bin_offset(b) - host_bin_offset(first)) <= reach) end = b;
        // A best bin before the reach's last is dwelt once more, after it.
        size_t last = coarse.size() - (best == end ? 1 : 2);
        EXPECT_EQ(coarse_bin(coarse[last]), end) << k.name;
        EXPECT_EQ(coarse_bin(coarse.back()), best) << k.name;
        EXPECT_EQ(r.of(5, 0x2204).size(), 0u) << k.name;
    }
}

// When the best bin is not the last one scanned, the cell it found bins ago no longer holds
// the signal's code: the scan dwells the best bin once more, reported as the others one block
// after the last, and the trigger lands the replica on the signal that dwell found (within a
// quarter chip, plus what the bin's residual frequency moves the code since the dwell's
// middle). Range 1, a zoom measurement one block on, reads the signal there too. Should the
// signal be gone for that dwell, the earlier dwell's cell, carried on, is the one used.
TEST(SkyChip, BinningMovesOntoTheSignalOfABestBinBeforeTheLast) {
    struct Case {
        const char* name;
        const char* level;
        int coh;
        double spacing_hz;
        double above_hz;    // the signal above the aided frequency
        const char* block;  // the signal gone in this window (true time)
    };
    const Case cases[] = {
        {"2 ms, 200 Hz bins, best bin 3 of 5", "level=-125,0", 2, 200.0, -320.0, nullptr},
        {"2 ms, 200 Hz bins, best bin 1 of 5", "level=-125,0", 2, 200.0, -110.0, nullptr},
        {"3 ms, 100 Hz bins, best bin 2 of 5, 160 Hz off", "level=-138,0", 3, 100.0, -60.0, nullptr},
        {"3 ms, 100 Hz bins, best bin 1 of 5", "level=-138,0", 3, 100.0, -160.0, nullptr},
        {"2 ms, best bin 3 of 5, gone for the dwell again", "level=-125,0", 2, 200.0, -320.0, "10.1,11.9"},
    };
    const double chips_per_hz = 1.023e6 / kL1;
    int up = 0;
    {
        Rig probe({"seed=5"});
        int down;
        pick(probe, &up, &down);
    }
    for (const Case& k : cases) {
        std::vector<std::string> words = {"seed=5", k.level, "bits=random"};
        if (k.block) words.push_back("block=" + std::to_string(up) + "," + k.block);
        Rig r(words);
        HostSlot s = host_slot(500, 3000, k.coh, 9);
        s.bins = 5;
        s.nc = 1000;
        s.spacing_hz = k.spacing_hz;
        s.step = int32_t(k.spacing_hz * 65536);
        r.send(0x40 | 0x2F, 4, slot_words(1, s));
        uint32_t inc0 = carrier_inc(r.obs(up, 1.0).doppler - k.above_hz / kL1);
        r.cmd(6, 3, binning_words(up, 1, 0, inc0));
        r.run_to(uint64_t(s.coh) * 1000 * 10 + 1000);
        auto coarse = r.of(6, 0x2110);
        auto tb = r.truth(6, "bin");
        ASSERT_EQ(coarse.size(), size_t(s.bins) + 1) << k.name << ": every bin, then the best again";
        ASSERT_EQ(tb.size(), coarse.size()) << k.name;
        for (int i = 0; i < s.bins; i++) EXPECT_EQ(coarse_bin(coarse[size_t(i)]), i) << k.name;
        int best = int(host_best_bin(coarse, size_t(s.bins)));
        ASSERT_NE(best, s.bins - 1) << k.name << ": the premise";
        EXPECT_EQ(coarse_bin(coarse.back()), best) << k.name;
        // Each result one block after the one before: the host's time-outs hold.
        for (size_t i = 1; i < coarse.size(); i++)
            EXPECT_NEAR(double(coarse[i].ms - coarse[i - 1].ms), s.coh * s.nc, 2.0)
                << k.name << " result " << i;
        // The ranges run at the best bin's increment.
        uint32_t inc_best = uint32_t(int64_t(inc0) + int64_t(s.step) * host_bin_offset(best) / 256);
        auto st = r.of(6, 0x890D);
        ASSERT_FALSE(st.empty()) << k.name;
        EXPECT_EQ(st[0].w[0], inc_best) << k.name;

        // The dwell whose cell the move used: the last, or the best bin's first below the
        // threshold.
        const auto& again = int(coarse.back().w[0] & 0xFF) >= s.thr ? tb.back() : tb[size_t(best)];
        EXPECT_EQ(int(coarse.back().w[0] & 0xFF) < s.thr, k.block != nullptr) << k.name;
        double drift = std::fabs(num(again, "resid_hz")) * chips_per_hz;  // chips per second
        auto tt = r.truth(6, "trigger");
        auto tr = r.truth(6, "bin_range");
        ASSERT_FALSE(tt.empty()) << k.name;
        ASSERT_FALSE(tr.empty()) << k.name;
        double dt = num(tt[0], "osc") - num(again, "osc");
        EXPECT_NEAR(late_chips(tt[0], "code"), 0.0, 0.25 + drift * dt)
            << k.name << ": the trigger on the signal, " << dt << " s after the dwell's middle";
        double dr = num(tr[0], "osc") - num(again, "osc");
        EXPECT_NEAR(late_chips(tr[0], "code"), 0.0, 0.25 + drift * dr) << k.name << ": range 1 on the signal";
        EXPECT_GE(int(num(tr[0], "snr")), s.thr) << k.name;
    }
}

// Twelve channels on a wide binning program (39 bins of 2 ms x 125) for 10 s of chip time
// while the heartbeat runs every second: the heartbeats keep their interval, and the whole
// run costs well under a second of processor time, so the chip keeps up at scale 10.
TEST(SkyChip, WideBinningKeepsUpWithTheHeartbeat) {
    Rig r({"seed=3", "level=-140,10", "bits=random"});
    std::string rep;
    ASSERT_TRUE(r.sim.command("every 1000 key=0x2F0B", 0, &rep)) << rep;
    HostSlot s = host_slot(4750, 250, 2, 15);  // more bins than the satellites can end early
    s.bins = 39;
    r.send(0x40 | 0x2F, 4, slot_words(1, s));
    for (int ch = 0; ch < 12; ch++) r.cmd(ch, 3, binning_words(ch + 1, 1, 0, carrier_inc(0)));
    std::clock_t c0 = std::clock();
    r.run_to(10500);
    double cpu_s = double(std::clock() - c0) / CLOCKS_PER_SEC;
    std::vector<uint64_t> hb;
    for (const Rx& x : r.got)
        if (x.key == 0x2F0B) hb.push_back(x.ms);
    ASSERT_GE(hb.size(), 10u);
    for (size_t i = 1; i < hb.size(); i++) EXPECT_EQ(hb[i] - hb[i - 1], 1000u) << "heartbeat " << i;
    for (int ch = 0; ch < 12; ch++)
        EXPECT_TRUE(r.of(ch, 0x2110).size() == 39u || !r.of(ch, 0x2106).empty())
            << "ch " << ch << ": every bin searched, or energy found";
    EXPECT_LT(cpu_s, 1.0) << "10 s of 12 binning channels";
}

TEST(SkyChip, BinningEndsWithoutEnergyOrAbortsARange) {
    struct Case {
        const char* name;
        const char* block;  // the satellite gone from this window on
        uint16_t end_key;
        size_t triggers;
    };
    const Case cases[] = {
        {"range 1 lost", "block=%d,12.6,100", 0x220A, 1},
        {"sub-coherent lost", "block=%d,14.7,100", 0x2114, 2},
        {"range 2 lost", "block=%d,16.8,100", 0x220A, 3},
    };
    int up = 0;
    {
        Rig probe({"seed=13", "level=-132,0"});
        int down;
        pick(probe, &up, &down);
    }
    for (const Case& k : cases) {
        char blk[64];
        snprintf(blk, sizeof blk, k.block, up);
        Rig r({"seed=13", "level=-132,0", blk});
        HostSlot s = host_slot(500, 2000, 2, 9);
        r.send(0x40 | 0x2F, 4, slot_words(0, s));
        r.cmd(2, 3, binning_words(up, 0, 0, carrier_inc(r.obs(up, 1.0).doppler)));
        r.run_to(22000);
        // Found in bin 0; the scan goes on over the slot's other four bins and dwells its
        // best one (not the last) once more.
        auto coarse = r.of(2, 0x2110);
        ASSERT_EQ(coarse.size(), size_t(s.bins) + 1) << k.name;
        EXPECT_GE(coarse[0].w[0] & 0xFF, uint32_t(s.thr)) << k.name;
        int best = int(host_best_bin(coarse, size_t(s.bins)));
        EXPECT_EQ(coarse_bin(coarse.back()), best) << k.name;
        EXPECT_EQ(r.of(2, 0x2106).size(), k.triggers) << k.name;
        EXPECT_EQ(r.of(2, k.end_key).size(), 1u) << k.name;
        EXPECT_EQ(r.of(2, 0x2204).size(), 0u) << k.name;
    }

    // No satellite: every bin from the start bin on, then no energy after the last one.
    Rig r({"seed=13"});  // SV 32 is not in this sky
    HostSlot s = host_slot(500, 2000, 2, 9);
    r.send(0x40 | 0x2F, 4, slot_words(2, s));
    r.cmd(1, 3, binning_words(32, 2, 3, carrier_inc(0)));
    r.run_to(3990);
    EXPECT_EQ(r.of(1, 0x2204).size(), 0u) << "not before two bins' time";
    r.run_to(6000);
    auto coarse = r.of(1, 0x2110);
    ASSERT_EQ(coarse.size(), 2u);
    EXPECT_EQ((coarse[0].w[0] >> 8) & 0xFF, 3u);
    EXPECT_EQ((coarse[1].w[0] >> 8) & 0xFF, 4u);
    ASSERT_EQ(r.of(1, 0x2204).size(), 1u);
    EXPECT_EQ(r.of(1, 0x2106).size(), 0u);
    EXPECT_EQ(r.truth(1, "bin_none").size(), 1u);

    // A slot never configured: the program is refused and nothing is sent.
    r.cmd(3, 3, binning_words(32, 3, 0, carrier_inc(0)));
    EXPECT_NE(r.record().find("sky binning ch=3 slot=3 not configured"), std::string::npos);
    r.run_to(9000);
    for (const Rx& x : r.got) EXPECT_NE(x.ch, 3);
}

// The index follows the level, and the ranges, zoom measurements of the same signal at the
// same frequency with the replica on the code found and their noise floor taken off, read
// no less than the coarse bin read.
TEST(SkyChip, BinningSnrFollowsTheLevel) {
    double prev = 1e9;
    for (double level : {-139.0, -142.0, -145.0}) {
        char lv[32];
        snprintf(lv, sizeof lv, "level=%g,0", level);
        Rig r({"seed=17", lv});
        int up, down;
        pick(r, &up, &down);
        HostSlot s = host_slot(500, 2000, 2, 9);
        r.send(0x40 | 0x2F, 4, slot_words(0, s));
        r.cmd(0, 3, binning_words(up, 0, 0, carrier_inc(r.obs(up, 1.0).doppler)));
        r.run_to(20000);
        auto coarse = r.of(0, 0x2110), snr = r.of(0, 0x210D);
        ASSERT_EQ(coarse.size(), size_t(s.bins) + 1)
            << level << ": the slot's bins, all within reach, and bin 0 again";
        for (int i = 0; i < s.bins; i++)
            EXPECT_LE(coarse[size_t(i)].w[0] & 0xFF, coarse[0].w[0] & 0xFF) << level << ": bin 0 is best";
        EXPECT_EQ((coarse.back().w[0] >> 8) & 0xFF, 0u) << level;
        ASSERT_EQ(snr.size(), 2u) << level;
        double rng = 0.5 * (double(snr[0].w[0] & 0xFF) + double(snr[1].w[0] & 0xFF));
        double co = double(coarse[0].w[0] & 0xFF);
        EXPECT_GE(rng, 0.9 * co) << level;
        EXPECT_LT(rng, prev) << level;
        prev = rng;
    }
}

// The coarse bins' SNR through the host's SNR-to-level table, for the coherent times and
// counts of the binning programs (span, duration, coherent ms): the level comes back.
TEST(SkyChip, BinningLevelsThroughTheHostTable) {
    struct Case {
        int span, dur, coh;
        double level;
    } cases[] = {{500, 2000, 2, -143},
                 {500, 2000, 2, -140},
                 {4700, 250, 2, -140},
                 {4700, 250, 2, -137},
                 {3500, 300, 1, -138},
                 {3500, 300, 1, -135},
                 {2500, 1000, 3, -143},
                 {2500, 1000, 3, -140},
                 {2000, 250, 1, -138},
                 {2000, 250, 1, -135},
                 {500, 3000, 3, -144},
                 {500, 3000, 3, -141},
                 // Weak: the indoor programs' 1000 sums near their detection thresholds.
                 {500, 3000, 3, -149},
                 {500, 3000, 3, -147},
                 {500, 2000, 2, -147}};
    for (const Case& k : cases) {
        char lv[32];
        snprintf(lv, sizeof lv, "level=%g,0", k.level);
        Rig r({"seed=29", lv});
        HostSlot s = host_slot(k.span, k.dur, k.coh, 15);
        r.send(0x40 | 0x2F, 4, slot_words(0, s));
        std::vector<int> svs;
        for (const auto& e : r.sky->ephemerides())
            if (r.obs(e.sv, 1.0).visible && svs.size() < 8) svs.push_back(e.sv);
        ASSERT_GE(svs.size(), 5u);
        for (size_t ch = 0; ch < svs.size(); ch++)
            r.cmd(int(ch), 3, binning_words(svs[ch], 0, 0, carrier_inc(r.obs(svs[ch], 1.0).doppler)));
        r.run_to(1200 + k.dur);
        double sum = 0;
        int n = 0;
        for (size_t ch = 0; ch < svs.size(); ch++) {
            auto coarse = r.of(int(ch), 0x2110);
            ASSERT_GE(coarse.size(), 1u);
            int snr = int(coarse[0].w[0] & 0xFF);
            // The scan's index follows the level down to the thresholds: no weak bin is read as
            // the cross-correlation value 1.
            if (k.level <= -147) {
                EXPECT_GE(snr, 4) << "sv " << svs[ch] << " at " << k.level;
            }
            sum += host_level_dbm(k.coh, s.nc, snr);
            n++;
        }
        EXPECT_NEAR(sum / n, k.level, 1.5) << "coh " << k.coh << " x " << s.nc << " at " << k.level;
    }
}

// ---- bit synchronisation with random data ------------------------------------------------------

namespace {

// The host's bit contrast: the profile's fit to a triangle centred on its peak, against the
// residual.
double host_bit_contrast(const std::vector<double>& p) {
    const int n = 20;
    const double shape[20] = {-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5, 4, 3, 2, 1, 0, -1, -2, -3, -4};
    int m = 0;
    double sum = 0;
    for (int i = 0; i < n; i++) {
        sum += p[size_t(i)];
        if (p[size_t(i)] > p[size_t(m)]) m = i;
    }
    double big = p[size_t(m)], other = 0;
    for (int i = 0; i < n; i++)
        if (i != m) other = std::max(other, p[size_t(i)]);
    double mean = std::max(0.0, sum / n);
    double q[20];
    for (int i = 0; i < n; i++) q[i] = p[size_t((i + m + n / 2) % n)];
    double a = 0;
    for (int i = 0; i < n; i++) a += shape[i] * (q[i] - mean);
    a = std::max(0.0, a / 170.0);
    double r = 0;
    for (int i = 0; i < n; i++) r += std::pow(q[i] - (a * shape[i] + mean), 2);
    if (r == 0 || big == 0) return 0;
    return std::min(std::min(a, big - other) / std::sqrt(r / n), a * 7 * n / big);
}

}  // namespace

// 1-D bit sync (command 6) on random data: per block the channel time, the mode-3 vector,
// the frequency and strength, and the bit-phase energies whose peak is the signal's phase.
// Bit-sync blocks close at code epochs of the replica: a block of N sums is N code periods
// at the programmed code rate, so each block's time stamp is where the signal's code epoch is.
TEST(SkyChip, BitSyncBlocksCloseAtTheReplicasCodeEpochs) {
    struct Case {
        bool two_d;
        int sums, blocks;
    } cases[] = {{false, 300, 7}, {true, 500, 5}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.two_d ? "2-D" : "1-D");
        Rig r({"seed=19", "level=-130,0"});
        // The satellite with the largest Doppler: there the code period is furthest from 1 ms.
        int sv = 0;
        double d = 0;
        for (const auto& e : r.sky->ephemerides()) {
            gpssky::Obs o = r.obs(e.sv, 1.0);
            if (o.visible && std::fabs(o.doppler) > std::fabs(d)) d = o.doppler, sv = e.sv;
        }
        ASSERT_GT(std::fabs(d), 1.5e-6);
        double start = aligned_start(r, sv, 1.0, 0.0);
        std::vector<uint32_t> p = program(M3, sv, 1, 0, d);
        p[9] = (5u << 24) | (5u << 8);
        r.reg(4, 0, p);
        if (k.two_d)
            r.cmd(4, 16, {uint32_t(k.sums) | (31u << 16) | (9u << 24), 1000u});
        else
            r.cmd(4, 6, {3u | (1u << 5) | (uint32_t(k.sums) << 16), 832u | (336u << 16), 0x30281u});
        std::vector<uint32_t> sw = start_words(start, 1);
        r.cmd(4, 29, sw);
        double org = (sw[0] + (sw[1] & 0x3FFFF) / 262144.0) / 1000.0;  // as the chip reads it
        r.run_to(uint64_t(1000 + k.sums * (k.blocks + 1)));
        auto ct = r.of(4, 0x210C);
        ASSERT_GE(ct.size(), size_t(k.blocks));
        double period = 1023.0 / (double(p[6]) / (5115000.0 * 256.0) * 1.023e6);
        for (size_t i = 0; i < size_t(k.blocks); i++) {
            double ts = (double(ct[i].w[0]) - int8_t(ct[i].w[1] & 0xFF) / 256.0) / 16777216.0;
            EXPECT_NEAR(ts, org + double((i + 1) * size_t(k.sums)) * period, 1e-9) << "block " << i;
            // The signal's code epoch is there too (the replica started on it).
            EXPECT_NEAR(fold(r.obs(sv, ts).code_chips), 0.0, 0.05) << "block " << i;
        }
    }
}

TEST(SkyChip, OneDimensionalBitSyncOnRandomData) {
    Rig r({"seed=19", "level=-145,0", "bits=random"});
    int up, down;
    pick(r, &up, &down);
    double osc = 1.0;
    const double err_hz = 4.0;
    double d = r.obs(up, osc).doppler + err_hz / kL1;
    double start = aligned_start(r, up, osc, 0.0) + 0.011;
    std::vector<uint32_t> p = program(M3, up, 1, 0, d);
    p[9] = (5u << 24) | (5u << 8);  // five delays
    r.reg(4, 0, p);
    // First byte 1 (b5-7), second 3 (b0-4), 300 sums per block, 832 and 336, the coherent word.
    r.cmd(4, 6, {3u | (1u << 5) | (300u << 16), 832u | (336u << 16), 0x30281u});
    r.cmd(4, 29, start_words(start, 1));
    r.run_to(4200);
    auto ct = r.of(4, 0x210C), cv = r.of(4, 0x2101), hss = r.of(4, 0x2105), rec = r.of(4, 0x2102);
    auto tb = r.truth(4, "bit1d");
    ASSERT_GE(ct.size(), 8u);
    ASSERT_EQ(cv.size(), ct.size());
    ASSERT_EQ(hss.size(), ct.size());
    ASSERT_EQ(rec.size(), ct.size());
    ASSERT_EQ(tb.size(), ct.size());
    EXPECT_EQ(r.of(4, 0x2111).size(), 0u) << "no 2-D rows";
    std::vector<double> acc(20, 0.0);
    double lsum = 0, fsum = 0;
    for (size_t i = 0; i < rec.size(); i++) {
        ASSERT_EQ(rec[i].w.size(), 20u);
        for (int k = 0; k < 20; k++) acc[size_t(k)] += rec[i].w[size_t(k)];
        ASSERT_EQ(cv[i].w.size(), 3u) << "five taps";
        // Strength: the host's mode-3 SNR at 1 ms and its level.
        int e = int(hss[i].w[3] & 7);
        double a = double(hss[i].w[1]) * std::ldexp(1.0, e);
        double snr3 = a / (noise_power(1, 0) * std::floor(2112.0 / 7.0));
        lsum += 10.0 * std::log10(snr3) - 140.0;
        // Frequency: the channel's increment plus the word, against the truth.
        double hz = inc_to_hz(p[5]) + int32_t(hss[i].w[0]) * 1000.0 * std::ldexp(1.0, -25);
        fsum += hz - num(tb[i], "dop_ppb") * 1e-9 * kL1;
        EXPECT_EQ(num(tb[i], "phase"), num(tb[0], "phase")) << "the replica's bit phase stays";
    }
    EXPECT_NEAR(lsum / rec.size(), -145.0, 2.0);
    EXPECT_NEAR(fsum / rec.size(), 0.0, 1.0) << "the frequency within 1 Hz";
    int P = int(std::max_element(acc.begin(), acc.end()) - acc.begin());
    EXPECT_EQ(P, int(num(tb[0], "phase")));
    double opp = acc[size_t((P + 10) % 20)];
    EXPECT_GE(acc[size_t(P)] / opp, 1.35) << "the host's height ratio";
    EXPECT_GE(host_bit_contrast(acc), 0.95);
}

// Every bit phase of a 1-D block counts as many whole bit sums as the others: a 300-ms block
// holds 15 whole bits at the block's own phase and 14 at every other, and counted as they come
// the extra bit put the record's largest value on the block's phase when the signal's bit edge
// lies one millisecond before or after it.
TEST(SkyChip, OneDimensionalBitSyncRecordPeaksAtTheSignalsPhase) {
    Rig r({"seed=19", "level=-125,0", "bits=random"});
    int up, down;
    pick(r, &up, &down);
    const double osc = 1.0, d = r.obs(up, osc).doppler;
    std::vector<uint32_t> p = program(M3, up, 1, 0, d);
    p[9] = (5u << 24) | (5u << 8);
    const double edge = aligned_start(r, up, osc, 0.0, true);
    std::vector<int> seen;
    for (int late : {0, 1, 2, 10, 18, 19}) {
        SCOPED_TRACE(late);
        Rig c({"seed=19", "level=-125,0", "bits=random"});
        c.reg(4, 0, p);
        c.cmd(4, 6, {3u | (1u << 5) | (300u << 16), 832u | (336u << 16), 0x30281u});
        c.cmd(4, 29, start_words(edge + 0.001 * late * (1.0 - d), 1));
        c.run_to(2000);
        auto rec = c.of(4, 0x2102);
        auto tb = c.truth(4, "bit1d");
        ASSERT_GE(rec.size(), 2u);
        ASSERT_EQ(tb.size(), rec.size());
        seen.push_back(int(num(tb[0], "phase")));
        for (size_t i = 0; i < rec.size(); i++) {
            ASSERT_EQ(rec[i].w.size(), 20u);
            int P = int(std::max_element(rec[i].w.begin(), rec[i].w.end()) - rec[i].w.begin());
            EXPECT_EQ(P, int(num(tb[i], "phase"))) << "block " << i;
        }
    }
    // The starts put the signal's edge at the block's phase and one either side of it.
    for (int phase : {0, 1, 19}) EXPECT_NE(std::find(seen.begin(), seen.end(), phase), seen.end()) << phase;
}

// The 2-D grid's contrast comes from the data transitions: random bits give the host's
// ratio and contrast at the signal's phase, constant bits none.
TEST(SkyChip, BitSyncGridContrastNeedsTransitions) {
    for (bool random : {true, false}) {
        std::vector<std::string> words = {"seed=23", "level=-140,0"};
        if (random) words.push_back("bits=random");
        Rig r(words);
        int up, down;
        pick(r, &up, &down);
        double osc = 1.0;
        double d = r.obs(up, osc).doppler;
        double start = aligned_start(r, up, osc, 0.0) + 0.005;
        std::vector<uint32_t> p = program(M3, up, 1, 0, d);
        p[9] = (5u << 24) | (3u << 8);
        double bin_hz = 2.0 * 2e-8 * kL1 / 31.0;
        int32_t step = int32_t(std::floor(bin_hz * 33554432.0 / 1000.0 + 0.5));
        r.reg(8, 0, p);
        r.cmd(8, 16, {500u | (31u << 16) | (9u << 24), uint32_t(step) & 0x1FFFFFF});
        r.cmd(8, 29, start_words(start, 1));
        r.run_to(3100);
        auto rows = r.of(8, 0x2111);
        auto tb = r.truth(8, "bit2d");
        ASSERT_FALSE(tb.empty());
        ASSERT_GE(rows.size(), 31u * 4);
        std::vector<double> row15(20, 0.0);
        for (const Rx& x : rows) {
            if ((x.w[0] & 0xFF) != 0) continue;  // row number 0 is the grid's centre row
            int ex = int(int8_t((x.w[0] >> 8) & 0xFF));
            for (int k = 0; k < 20; k++)
                row15[size_t(k)] +=
                    std::ldexp(double((x.w[size_t(1 + k / 4)] >> (8 * (k % 4))) & 0xFF), 20 - ex);
        }
        int m = int(std::max_element(row15.begin(), row15.end()) - row15.begin());
        double ratio = row15[size_t(m)] / row15[size_t((m + 10) % 20)];
        double con = host_bit_contrast(row15);
        if (random) {
            EXPECT_EQ(m, int(num(tb[0], "phase")));
            EXPECT_GE(ratio, 1.06) << "the host's ratio threshold";
            EXPECT_GE(con, 0.95);
        } else {
            EXPECT_LT(ratio, 1.06) << "constant bits: every phase alike";
            EXPECT_LT(con, 0.95);
        }
    }
}

// Block bit alignment: a tracking program at 1 ms started in mode 4 sends 200-ms block
// reports numbered 1-5, read as the host reads them: the phase rotation and power per
// block, the tap count, both magnitude sets, the data bits and the block number.
TEST(SkyChip, BlockAlignmentReports) {
    TempDir td;
    // 1-ms products over a block: at -132 dBm the rotation is good to about 2 Hz a block.
    std::vector<std::string> words = {"seed=29", "level=-132,0"};
    std::string bits = make_bits(td.path, words);
    ASSERT_FALSE(bits.empty());
    std::vector<std::string> all = words;
    all.push_back("bits=" + bits);
    Rig r(all);
    int up, down;
    pick(r, &up, &down);
    double osc = 1.0;
    const double err_hz = 3.0;
    double d = r.obs(up, osc).doppler + err_hz / kL1;
    double start = aligned_start(r, up, osc, 0.0, true);
    std::vector<uint32_t> p = start_block_channel(r, up, d, start, 5);  // five delays
    r.run_to(3300);
    auto blk = r.of(5, 0x210E);
    auto tb = r.truth(5, "bat");
    ASSERT_GE(blk.size(), 10u);
    ASSERT_EQ(tb.size(), blk.size());
    double lsum = 0, fsum = 0;
    for (size_t i = 0; i < blk.size(); i++) {
        const std::vector<uint32_t>& w = blk[i].w;
        ASSERT_EQ(w.size(), 6u + 3 + 3 + 1 + 1 + 1) << "words, two magnitude sets, two bit words, the number";
        EXPECT_EQ(2 * ((w[2] >> 21) & 3) + 1, 5u) << "the tap count";
        EXPECT_NE(w[2] & (1u << 23), 0u);
        EXPECT_NE(w[3] & (1u << 31), 0u) << "second magnitude set";
        EXPECT_EQ(w[3] & (1u << 23), 0u) << "no least-squares section";
        EXPECT_EQ(w.back() & 7, uint32_t(i % 5 + 1)) << "block numbers 1-5";
        // Power and phase as the host reads them.
        int e = int((w[2] >> 24) & 7) + 16 - int((w[2] >> 16) & 0x1F);
        double p2 = e < 0 ? double((w[3] >> 8) & 0xFF) / std::ldexp(1.0, -e)
                          : double((w[3] >> 8) & 0xFF) * std::ldexp(1.0, e);
        double ang = int16_t(w[2] & 0xFFFF) / 65536.0 * kTwoPiTest;
        double I = p2 * std::cos(ang), Q = p2 * std::sin(ang);
        double A = std::sqrt(I * I + Q * Q) * 256.0;
        double snr = A / (noise_power(1, 0) * 200.0);
        lsum += 10.0 * std::log10(snr / 1.0) - 140.0;
        double F = std::atan2(Q, I) / kTwoPiTest * 1000.0;
        fsum += inc_to_hz(p[5]) + F - num(tb[i], "dop_ppb") * 1e-9 * kL1;
        EXPECT_NEAR(F, num(tb[i], "resid_hz"), 8.0) << "block " << i;
        // The data bits: stream 4 (PLL) then stream 2 (FLL), ten bits each.
        uint32_t pll = w[12], fll = w[13];
        EXPECT_LT(pll, 1u << 10);
        EXPECT_LT(fll, 1u << 10);
    }
    EXPECT_NEAR(lsum / blk.size(), -132.0, 2.0);
    EXPECT_NEAR(fsum / blk.size(), 0.0, 1.5) << "Doppler within 1.5 Hz";
    // The PLL bits sent are those the truth log has for the blocks,
    std::string sent = tb[2].at("bits") + tb[3].at("bits") + tb[4].at("bits");
    std::string got;
    for (size_t i = 2; i < 5; i++)
        for (int k = 9; k >= 0; k--) got += char('0' + ((blk[i].w[12] >> k) & 1));
    EXPECT_EQ(got, sent);
    // and the navigation stream has those transitions somewhere: not a constant word.
    EXPECT_NE(got.find('0'), std::string::npos);
    EXPECT_NE(got.find('1'), std::string::npos);
    // The host's corrections after five blocks: block power (53), a code-rate step (51) and a
    // carrier word (52's flag form). The channel goes on reporting every block, on the new
    // word.
    size_t before = blk.size();
    tb = r.truth(5, "bat");
    uint32_t word = carrier_inc(r.obs(up, r.sim.sky()->osc_at_ms(r.now)).doppler);
    r.cmd(5, 53, {0x012fca00u, 0x01133100u, 0x1eu});
    r.cmd(5, 51, {(1u << 24) | uint32_t(32768)});
    r.cmd(5, 52, {word, 0xB2u});
    r.run_to(r.now + 2100);
    blk = r.of(5, 0x210E);
    tb = r.truth(5, "bat");
    ASSERT_GE(blk.size(), before + 9) << "block reports after the corrections";
    ASSERT_EQ(tb.size(), blk.size());
    for (size_t i = before + 2; i < blk.size(); i++) {
        int16_t f = int16_t(blk[i].w[2] & 0xFFFF);
        EXPECT_LT(std::fabs(f / 65536.0 * 1000.0), 6.0) << "block " << i << ": the new word on the signal";
    }
}

// The host's block-tracking cycle, written out: every five blocks it fits the cycle's first
// magnitude set for the code (position in fifth chips, positive: the signal late), takes the
// cycle's rotation as its carrier offset and sends command 51 (the code Doppler of that offset
// less 0.2 of the position) and command 52 (the carrier word moved by the offset). A replica
// that starts 0.4 chip early against the signal moves onto it, and the carrier's code Doppler
// is not counted twice.
TEST(SkyChip, BlockCodeRateCommandMovesTheReplicaOntoTheCode) {
    struct Case {
        const char* name;
        double chips;   // the replica's start against the signal (positive: early)
        double err_hz;  // the programmed carrier's error
        bool steer;     // the host sends its commands
    };
    const Case cases[] = {
        {"late signal, host steers", 0.4, 20.0, true},
        {"early signal, host steers", -0.3, -15.0, true},
        {"no commands: the code stays where it started", 0.4, 0.0, false},
    };
    for (const Case& k : cases) {
        Rig r({"seed=29", "level=-132,0"});
        int up, down;
        pick(r, &up, &down);
        double osc = 1.0;
        double d = r.obs(up, osc).doppler + k.err_hz / kL1;
        double start = aligned_start(r, up, osc, -k.chips, true);
        std::vector<uint32_t> p = start_block_channel(r, up, d, start, 7);  // seven delays
        uint32_t word = p[5];
        size_t done = 0;
        std::vector<double> pos_of_cycle, code_of_cycle;
        for (uint64_t t = 1300; t <= 13300 && pos_of_cycle.size() < 12; t += 20) {
            r.run_to(t);
            auto blk = r.of(5, 0x210E);
            if (blk.size() < done + 5) continue;
            auto tb = r.truth(5, "bat");
            ASSERT_EQ(tb.size(), blk.size()) << k.name;
            // One cycle: the blocks from number 1 to number 5.
            while (done < blk.size() && (blk[done].w.back() & 7) != 1) done++;
            if (blk.size() < done + 5) continue;
            double mag[7] = {}, rot = 0;
            for (size_t i = done; i < done + 5; i++) {
                const std::vector<uint32_t>& w = blk[i].w;
                ASSERT_GE(w.size(), 10u);
                for (int j = 0; j < 7; j++) mag[j] += decode16((w[6 + j / 2] >> (16 * (j % 2))) & 0xFFFF);
                rot += int16_t(w[2] & 0xFFFF) / 65536.0 * 1000.0 / 5.0;
            }
            std::vector<double> v(mag, mag + 7);
            double pos = tri_peak(v) - 3.0;
            pos_of_cycle.push_back(pos);
            code_of_cycle.push_back(num(tb[done + 4], "code"));
            done += 5;
            if (!k.steer) continue;
            double units = 5.0 * 1.023e6;
            double c = units * rot / kL1 + (std::fabs(pos) > 0.01 ? -0.2 * pos : 0.0);
            int32_t q = int32_t(std::nearbyint(c * 65536.0));
            word = uint32_t(int64_t(word) - int64_t(std::nearbyint(rot * 256.0)));
            r.cmd(5, 51, {(1u << 24) | (uint32_t(q) & 0xFFFFFFu)});
            r.cmd(5, 52, {word, 0x80u | 50u});
        }
        ASSERT_GE(pos_of_cycle.size(), 10u) << k.name;
        // The host's fit reads the code the truth has: lateness = -5 x the truth's offset.
        EXPECT_NEAR(pos_of_cycle[0], -5.0 * code_of_cycle[0], 0.5) << k.name;
        EXPECT_NEAR(code_of_cycle[0], -k.chips, 0.05) << k.name;
        double last = code_of_cycle.back();
        if (k.steer) {
            EXPECT_LT(std::fabs(last), 0.06) << k.name << ": the replica is on the code";
            // First order at 20 % a cycle: the third cycle's error is still most of the start's.
            EXPECT_GT(std::fabs(code_of_cycle[2]), 0.4 * std::fabs(k.chips)) << k.name;
            for (size_t i = 6; i < code_of_cycle.size(); i++)
                EXPECT_LT(std::fabs(code_of_cycle[i]), 0.1) << k.name << " cycle " << i;
        } else {
            EXPECT_NEAR(last, -k.chips, 0.05) << k.name;
        }
    }
}

// At -150 dBm the block rotation is noisy, but no noisier than 199 products of 1-ms prompts
// at that C/N0 allow: the oracle draws such products itself. Its tails are long (a block
// whose product sum lands near zero reads any angle), so the median error is compared. The
// loops hold and the test does not steer: only the first seconds (code within a few
// hundredths of a chip) count.
TEST(SkyChip, BlockRotationNoiseIsTheProductsOwn) {
    const char* seeds[] = {"seed=5", "seed=11", "seed=31"};
    for (const char* seed : seeds) {
        std::vector<std::string> words = {seed, "level=-150,0"};
        Rig r(words);
        int up, down;
        pick(r, &up, &down);
        double osc = 1.0;
        double d = r.obs(up, osc).doppler;
        double start = aligned_start(r, up, osc, 0.0, true);
        start_block_channel(r, up, d, start, 5);
        r.run_to(13000);
        auto blk = r.of(5, 0x210E);
        auto tb = r.truth(5, "bat");
        ASSERT_GE(blk.size(), 50u) << seed;
        ASSERT_EQ(tb.size(), blk.size()) << seed;
        std::vector<double> errs;
        double s1 = 0;
        for (size_t i = 1; i < blk.size(); i++) {
            double f = int16_t(blk[i].w[2] & 0xFFFF) / 65536.0 * 1000.0;
            double err = f - num(tb[i], "resid_hz");
            err -= 1000.0 * std::nearbyint(err / 1000.0);
            errs.push_back(std::fabs(err));
            s1 += std::pow(10.0, num(tb[i], "cn0") / 10.0) * 1e-3;
        }
        double snr1 = s1 / double(errs.size());
        // The products' own spread: 1001 blocks of 200 unit-noise prompts at that SNR.
        std::mt19937_64 g(7);
        std::normal_distribution<double> nd(0.0, std::sqrt(0.5));
        std::vector<double> ref;
        for (int m = 0; m < 1001; m++) {
            std::complex<double> x = 0, prev;
            for (int k = 0; k < 200; k++) {
                std::complex<double> z(std::sqrt(snr1) + nd(g), nd(g));
                if (k) x += std::conj(prev) * z;
                prev = z;
            }
            ref.push_back(std::fabs(std::arg(x) / kTwoPiTest * 1000.0));
        }
        auto median = [](std::vector<double> v) {
            std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
            return v[v.size() / 2];
        };
        double got = median(errs), want = median(ref);
        EXPECT_GT(got, 0.6 * want) << seed << ": SNR per ms " << snr1;
        EXPECT_LT(got, 1.4 * want) << seed << ": SNR per ms " << snr1;
    }
}

// A far oscillator (2.5 ppm) with a scheduled 1-ms jump and a drift step: the heartbeat's
// counters and the channels' Doppler carry all three, as the truth log gives them.
TEST(SkyChip, ClockJumpDriftStepAndAFarOscillatorReachThePackets) {
    Rig r({"seed=31", "level=-130,0", "clock=0.0004,2.5e-6,0", "clock_step=2,0.001", "drift_step=3,5e-7"});
    std::string rep;
    ASSERT_TRUE(r.sim.command("personality t3va", r.now, &rep)) << rep;
    r.send(0x6F, 2, {1u | (0xFFFFu << 8)});
    int up, down;
    pick(r, &up, &down);
    // The host aids with the geometry and the oscillator it has estimated: the sky's own
    // Doppler at the start (it holds the 2.5 ppm), a zoom search at 20 ms x 10.
    double d = r.obs(up, 4.5).doppler;
    r.run_to(5500);
    std::vector<Rx> hb;
    for (const Rx& x : r.got)
        if (x.key == 0x2F0B) hb.push_back(x);
    ASSERT_GE(hb.size(), 5u);
    auto bias = [&](double t) { return r.sky->clk_bias(t) - r.sky->clk_bias(0); };
    for (const Rx& x : hb) {
        double ms = double(x.w[2]) + (double(x.w[3] & 0xFFFF) + x.w[1] / 4294967296.0) / 10000.0;
        double t = double(x.ms) / 1000.0;
        // The oscillator's time at the heartbeat less true time is the bias's change.
        EXPECT_NEAR(ms / 1000.0 - t, bias(t), 2e-6) << "at " << t;
    }
    // After the jump the counters are a millisecond ahead; after the drift step they gain
    // 3 ppm.
    EXPECT_NEAR(bias(2.5) - bias(1.5), 1e-3 + 2.5e-6, 1e-9);
    EXPECT_NEAR(bias(5.0) - bias(4.0), 3e-6, 1e-9);

    // A normal search at the aided Doppler finds the satellite, at the Doppler the truth has
    // (the oscillator's 3 ppm in it); aided with the geometry alone it misses by 4.7 kHz.
    r.reg(2, 0, program(Normal, up, 10, 20, d));
    r.cmd(2, 29, start_words(r.sim.sky()->osc_at_ms(r.now) + 0.2, 1));
    double d_geo = d + 3e-6;
    r.reg(3, 0, program(Normal, up, 10, 20, d_geo));
    r.cmd(3, 29, start_words(r.sim.sky()->osc_at_ms(r.now) + 0.2, 1));
    r.run_to(7500);
    auto hit = r.of(2, 0x210D), miss = r.of(3, 0x210D);
    auto th = r.truth(2, "normal");
    ASSERT_GE(hit.size(), 5u);
    ASSERT_GE(miss.size(), 5u);
    double hs = 0, ms = 0;
    for (const Rx& x : hit) hs += x.w[0] & 0xFF;
    for (const Rx& x : miss) ms += x.w[0] & 0xFF;
    EXPECT_GT(hs / hit.size(), 20.0);
    EXPECT_LT(ms / miss.size(), 5.0);
    EXPECT_NEAR(num(th[0], "dop_ppb") * 1e-9, d, 5e-9);
    EXPECT_NEAR(num(th[0], "resid_hz"), (num(th[0], "dop_ppb") * 1e-9 - d) * kL1, 0.5);
}

// Below -147 dBm the carrier slips half cycles, more often the weaker the signal: the
// phase the host reads (W4, 1/512 cycle) is the truth's phase plus the slips it logs.
TEST(SkyChip, WeakSignalsSlipHalfCycles) {
    struct Case {
        double level;
        int min_slips, max_slips;
    };
    for (const Case& k : {Case{-140, 0, 0}, Case{-152, 3, 40}}) {
        char lv[32];
        snprintf(lv, sizeof lv, "level=%g,0", k.level);
        Rig r({"seed=37", lv});
        int up, down;
        pick(r, &up, &down);
        double d = r.obs(up, 1.0).doppler;
        r.reg(1, 0, program(M3, up, 5, 7, d));
        r.cmd(1, 12, track_program());
        r.cmd(1, 29, start_words(aligned_start(r, up, 1.0, 0.0, true), 1));
        r.run_to(22500);
        auto rep = r.of(1, 0x210E);
        auto tr = r.truth(1, "track");
        ASSERT_GE(rep.size(), 20u) << k.level;
        ASSERT_EQ(rep.size(), tr.size());
        for (size_t i = 0; i < rep.size(); i++) {
            double sent = double(rep[i].w[4] >> 16) / 512.0;
            double want = std::fmod(num(tr[i], "loop_cyc") + num(tr[i], "slip_cyc"), 128.0);
            if (want < 0) want += 128.0;
            double diff = std::fmod(sent - want + 192.0, 128.0) - 64.0;
            EXPECT_NEAR(diff, 0.0, 1.5 / 512.0) << k.level << " report " << i;
            double sc = num(tr[i], "slip_cyc");
            EXPECT_EQ(sc * 2, std::nearbyint(sc * 2)) << "half cycles";
        }
        int slips = int(num(tr.back(), "slips"));
        EXPECT_GE(slips, k.min_slips) << k.level;
        EXPECT_LE(slips, k.max_slips) << k.level;
    }
}

// A receiver driving north at 250 m/s along two waypoints: the tracking reports' Doppler,
// read as the host reads it, follows the truth, and the truth holds the motion's share
// (v . u / c against a receiver standing at the start).
TEST(SkyChip, MovingReceiverReachesTheReports) {
    const double lat = 37.4027, lon = 11.5336, h = 250.0, v = 250.0;
    double dlat = v * 60.0 / 6371000.0 * 180.0 / M_PI;
    char w0[96], w1[96], pos[96];
    snprintf(w0, sizeof w0, "waypoint=0,%.6f,%.6f,%.1f", lat, lon, h);
    snprintf(w1, sizeof w1, "waypoint=60,%.8f,%.6f,%.1f", lat + dlat, lon, h);
    snprintf(pos, sizeof pos, "pos=%.6f,%.6f,%.1f", lat, lon, h);
    Rig r({"seed=41", "level=-130,0", w0, w1});
    gpssky::Options so;
    std::string err;
    ASSERT_TRUE(gpssky::apply_option("seed=41", &so, &err));
    ASSERT_TRUE(gpssky::apply_option(pos, &so, &err));
    gpssky::Sky still(so);
    int up, down;
    pick(r, &up, &down);
    double d = r.obs(up, 1.0).doppler;
    r.reg(0, 0, program(M3, up, 5, 7, d));
    r.cmd(0, 12, track_program());
    r.cmd(0, 29, start_words(aligned_start(r, up, 1.0, 0.0, true), 1));
    r.run_to(12500);
    auto rep = r.of(0, 0x210E);
    auto tr = r.truth(0, "track");
    ASSERT_GE(rep.size(), 10u);
    ASSERT_EQ(rep.size(), tr.size());
    for (size_t k = 3; k < rep.size(); k++) {
        Track x = read_track(rep[k], rep[k - 1]);
        EXPECT_NEAR(x.dop_ppb, num(tr[k], "dop_ppb"), 3 * x.dop_unc_ppb + 0.05) << "report " << k;
    }
    // The motion's share of the Doppler at 10 s.
    double t = 10.0;
    gpssky::Obs a = r.sky->observe(up, t + r.sky->clk_bias(t)), b = still.observe(up, t + still.clk_bias(t));
    double los = v * std::cos(a.az) * std::cos(a.el) / 299792458.0;
    EXPECT_GT(std::fabs(los), 1e-8) << "a satellite the motion shows in";
    // Within 1 %: the path is a straight line in latitude, its speed 250 m/s on a sphere.
    EXPECT_NEAR(a.doppler - b.doppler, los, 0.01 * std::fabs(los));
    double p[3], vel[3];
    r.sky->rx_state(t, p, vel);
    EXPECT_NEAR(std::sqrt(vel[0] * vel[0] + vel[1] * vel[1] + vel[2] * vel[2]), v, 0.01 * v);
}

// Power-managed tracking: a mode-3 program of 12 x 5 ms with command 20 (a 1-s block): a
// trigger opens each block, then one burst's channel state, vector and frequency, read as
// the host reads them over the burst's sums.
TEST(SkyChip, PowerManagedBursts) {
    Rig r({"seed=43", "level=-135,0"});
    int up, down;
    pick(r, &up, &down);
    const int coh = 5, sums = 12;
    double d = r.obs(up, 1.0).doppler;
    std::vector<uint32_t> p = program(M3, up, coh, sums, d);
    r.reg(6, 0, p);
    r.cmd(6, 11, {0});
    r.cmd(6, 20, {200u | (4u << 16), 832u | (512u << 16), 0x81u});
    r.cmd(6, 29, start_words(aligned_start(r, up, 1.0, 0.0), 1));
    r.run_to(7100);
    auto trig = r.of(6, 0x2106), st = r.of(6, 0x890D), cv = r.of(6, 0x2101), hss = r.of(6, 0x2105);
    auto t3 = r.truth(6, "m3");
    ASSERT_GE(trig.size(), 6u);
    ASSERT_GE(hss.size(), 5u);
    ASSERT_EQ(hss.size(), cv.size());
    ASSERT_EQ(hss.size(), st.size());
    ASSERT_EQ(hss.size(), t3.size());
    EXPECT_LE(hss.size(), trig.size());
    EXPECT_GE(hss.size() + 1, trig.size()) << "one burst per block";
    for (size_t i = 1; i < trig.size(); i++) {
        EXPECT_EQ((trig[i].w[1] >> 24) & 0xF, 7u);
        // Blocks a second of the chip's own clock apart.
        EXPECT_NEAR(double(trig[i].w[0] - trig[i - 1].w[0]), 16777216.0, 2.0);
    }
    for (size_t i = 0; i < hss.size(); i++) {
        EXPECT_EQ((st[i].w[5] >> 16) + 1, uint32_t(sums));
        int e = int(hss[i].w[3] & 7);
        double a = double(hss[i].w[1]) * std::ldexp(1.0, e);
        double snr = a / (noise_power(coh, int((hss[i].w[3] >> 8) & 1)) * sums);
        EXPECT_NEAR(10.0 * std::log10(snr / coh) - 140.0, num(t3[i], "level"), 3.0) << "burst " << i;
        double hz = inc_to_hz(p[5]) + int32_t(hss[i].w[0]) * std::ldexp(1.0, -25) * 1000.0 / coh;
        EXPECT_NEAR(hz / kL1 * 1e9, num(t3[i], "dop_ppb"), 10.0) << "burst " << i;
        std::vector<double> taps;
        for (int j = 0; j < 7; j++)
            taps.push_back(decode16((cv[i].w[size_t(j / 2)] >> (16 * (j % 2))) & 0xFFFF));
        EXPECT_NEAR((tri_peak(taps) - 3.0) / 5.0, late_chips(t3[i], "code"), 0.1) << "burst " << i;
    }
    // The burst comes 60 ms after its trigger, and the next block starts a second after.
    EXPECT_NEAR(num(t3[1], "osc") - num(t3[0], "osc"), 1.0, 1e-6);
}

// ---- GLONASS ----------------------------------------------------------------------------------------

namespace {

constexpr double kGloChip = 511000.0;

double glo_hz(int k) {
    return 1602e6 + 562500.0 * k;
}

// The host's words for a GLONASS channel of frequency channel k: the per-channel carrier and
// the 511-chip code's units (half chips 1 022 000 /s, fifth chips 2 555 000 /s).
std::vector<uint32_t> glo_program(Prog p, int k, int coh, int nc, double dop) {
    std::vector<uint32_t> w = program(p, 0, coh, nc, dop);
    w[0] |= 1u << 30;
    w[5] = uint32_t(int64_t(0x10000000) - 256 * int64_t(std::nearbyint(dop * glo_hz(k))));
    w[6] = uint32_t(std::floor((dop + 1.0) * (p == Zoom ? 1022000.0 : 2555000.0) * 256.0 + 0.5));
    return w;
}

uint32_t cmd55(int k) {
    return uint32_t(uint8_t(int8_t(k)));
}

// The GLONASS satellite highest in the sky at the start: its chip id (59 + k).
int glo_up(const Rig& r) {
    int best = 0;
    double el = -1;
    for (const auto& sk : r.sky->glo_slots()) {
        gpssky::Obs o = r.sky->observe_slot(sk.first, 0.5 + r.bias0());
        if (o.el > el) el = o.el, best = o.sv;
    }
    return best;
}

double gfold(double c) {
    double e = std::fmod(c, 511.0);
    if (e < -255.5) e += 511.0;
    if (e >= 255.5) e -= 511.0;
    return e;
}

// A start that puts the replica `chips` behind the antenna's code epoch near `osc`, at a
// 10-ms symbol edge.
double glo_aligned_start(const Rig& r, int sv, double osc, double chips) {
    gpssky::Obs o = r.obs(sv, osc);
    return osc - (double(o.code_ms % 10u) + o.code_chips / 511.0) / 1000.0 + chips / kGloChip;
}

}  // namespace

// A normal search of a GLONASS channel: 1022 half-chip positions of the 511-chip code at the
// frequency channel's carrier; the cells give the signal's lateness and the chip's index is
// the host's estimate over 2112 positions of the shorter code.
TEST(SkyChip, GlonassNormalSearchFindsTheFrequencyChannelsSatellite) {
    Rig r({"seed=7", "level=-132,4", "glonass=on"});
    int sv = glo_up(r);
    ASSERT_GE(sv, 52);
    int k = sv - 59;
    double d = r.obs(sv, 1.0).doppler;
    const int coh = 10, nc = 40;
    r.reg(2, 0, glo_program(Normal, k, coh, nc, d));
    r.cmd(2, 55, {cmd55(k)});
    r.cmd(2, 29, start_words(1.0, 1));
    // The same program on a frequency channel with no satellite above the horizon, and
    // without command 55: noise only.
    int none = -99;
    for (int j = -7; j <= 6 && none == -99; j++) {
        bool used = false;
        for (const auto& sk : r.sky->glo_slots())
            if (sk.second == j && r.sky->observe_slot(sk.first, 1.0 + r.bias0()).visible) used = true;
        if (!used) none = j;
    }
    ASSERT_NE(none, -99);
    r.reg(3, 0, glo_program(Normal, none, coh, nc, d));
    r.cmd(3, 55, {cmd55(none)});
    r.cmd(3, 29, start_words(1.0, 1));
    r.reg(4, 0, glo_program(Normal, k, coh, nc, d));
    r.cmd(4, 29, start_words(1.0, 1));
    r.run_to(3500);
    EXPECT_NE(r.record().find("sky glonass ch=2 fcn=" + std::to_string(k)), std::string::npos);
    auto snr = r.of(2, 0x210D), st = r.of(2, 0x890D), vec = r.of(2, 0x8323);
    auto tr = r.truth(2, "normal");
    ASSERT_GE(snr.size(), 4u);
    ASSERT_EQ(snr.size(), tr.size());
    double lsum = 0, lvl = 0;
    for (size_t i = 0; i < snr.size(); i++) {
        SCOPED_TRACE("block " + std::to_string(i));
        EXPECT_EQ(tr[i]["sv"], std::to_string(sv));
        std::vector<uint32_t> v;
        for (uint32_t w : vec[i].w) v.push_back(w & 0xFFF), v.push_back((w >> 12) & 0xFFF);
        int cp = int(st[i].w[4] & 0xFFFF);
        EXPECT_LT(cp, 1022) << "the code is 1022 half chips";
        // The host's estimate with each removed cell counted at its position of the code:
        // 2112 positions cover it twice, the first 68 three times.
        int c = v[3] > v[2] ? 3 : 2;
        int p = v[size_t(c - 1)] > v[size_t(c + 1)] ? c - 1 : c;
        uint64_t peak =
            (uint64_t(v[size_t(p - 1)]) + v[size_t(p)] + v[size_t(p + 1)] + v[size_t(p + 2)] + 1) >> 1;
        uint64_t n = 2112, rem = 0, rem2 = 0;
        for (int q = p - 1; q <= p + 2; q++) {
            int pos = ((cp + q - c) % 1022 + 1022) % 1022;
            for (int t = 0; t < (pos < 68 ? 3 : 2); t++, n--)
                rem += v[size_t(q)], rem2 += uint64_t(v[size_t(q)]) * v[size_t(q)];
        }
        uint64_t mean = (snr[i].w[1] - rem) / n, msq = (snr[i].w[2] - rem2) / n;
        ASSERT_LE(mean * mean, msq);
        double sd = std::floor(std::sqrt(double(msq - mean * mean) * 65536.0) + 0.5);
        int host =
            (int(std::floor(std::max(double(peak) - 2.0 * double(mean), 0.0) * 65536.0 / sd + 0.5)) + 128) >>
            8;
        EXPECT_EQ(std::min(host, 255), int(snr[i].w[0] & 0xFF));
        std::vector<double> dv(v.begin(), v.end());
        double chips = (cp + tri_peak(dv) - 2.0) / 2.0;
        EXPECT_NEAR(gfold(chips - late_chips(tr[i], "code")), 0.0, 0.1);
        lsum += host_level_dbm(coh, nc, int(snr[i].w[0] & 0xFF));
        lvl += num(tr[i], "level");
    }
    EXPECT_NEAR(lsum / snr.size(), lvl / snr.size(), 2.0);
    for (int ch : {3, 4}) {
        auto s = r.of(ch, 0x210D);
        ASSERT_GE(s.size(), 4u) << ch;
        for (const Rx& x : s) EXPECT_LE(int(x.w[0] & 0xFF), 6) << "noise only on channel " << ch;
        for (const auto& m : r.truth(ch, "normal")) EXPECT_EQ(m.at("visible"), "0");
    }
}

// Tracking a GLONASS satellite: the loops follow its carrier at the channel's frequency, the
// taps read its code (late by the receiver's inter-channel bias of that channel), and the
// reports carry 100 of the strings' 10-ms symbols a second, those of tools/gps_navbits.
TEST(SkyChip, GlonassTrackingCarriesTheStringsSymbols) {
    TempDir td;
    std::vector<std::string> words = {"seed=14", "level=-130,0", "glonass=on", "glonass_icb=60"};
    std::string bits = make_bits(td.path, words);
    ASSERT_FALSE(bits.empty());
    std::vector<std::string> all = words;
    all.push_back("bits=" + bits);
    Rig r(all);
    int sv = glo_up(r);
    ASSERT_GE(sv, 52);
    int k = sv - 59;
    std::vector<int> stream = stream_bits(bits, sv, "glonass");
    ASSERT_GT(stream.size(), 1000u);
    double osc = 1.0;
    double d = r.obs(sv, osc).doppler + 3.0 / glo_hz(k);
    double start = glo_aligned_start(r, sv, osc, 0.12);
    std::vector<uint32_t> p = glo_program(M3, k, 5, 7, d);
    r.reg(7, 0, p);
    r.cmd(7, 55, {cmd55(k)});
    r.cmd(7, 11, {0, 0});
    r.cmd(7, 12, track_program());
    r.cmd(7, 29, start_words(start, 1));
    r.run_to(7000);
    auto rep = r.of(7, 0x210E);
    auto tr = r.truth(7, "track");
    ASSERT_GE(rep.size(), 5u);
    ASSERT_EQ(rep.size(), tr.size());
    const double icb_chips = r.sim.sky()->sky().icb_m(k) / (gpssky::kC / kGloChip);
    ASSERT_GT(std::fabs(icb_chips), 0.02) << "the case needs a bias the taps can see";
    // The tool's stream starts at the run's start in GLONASS time.
    const double start_ms =
        std::fmod(std::floor(r.opt.tow0 * 1000.0) - r.sky->leap() * 1000.0 + 10800000.0, 86400000.0);
    for (size_t i = 2; i < rep.size(); i++) {
        SCOPED_TRACE("report " + std::to_string(i));
        const std::vector<uint32_t>& w = rep[i].w;
        Track t = read_track(rep[i], rep[i - 1]);
        double chan_hz = inc_to_hz(uint32_t(t.inc));
        double dop_ppb = (chan_hz + t.hss * 1000.0 / 5.0) / glo_hz(k) * 1e9;
        EXPECT_NEAR(dop_ppb, num(tr[i], "dop_ppb"), 1.5);
        EXPECT_NEAR(t.level, num(tr[i], "level"), 2.0);
        // The taps: a triangle of the 511-chip code, five taps a chip.
        std::vector<double> taps;
        for (int j = 0; j < 4; j++) {
            uint32_t x = w[6 + 8 + size_t(j)];
            taps.push_back(decode16(x & 0xFFFF));
            if (j < 3) taps.push_back(decode16(x >> 16));
        }
        double fit = tri_peak(taps);
        EXPECT_NEAR((fit - 3.0) / 5.0, late_chips(tr[i], "code_end"), 0.05);
        // The replica was aligned 0.12 chips behind the antenna's code (the signal leads: a
        // negative lateness); the bias makes the channel's signal that much later.
        EXPECT_NEAR(late_chips(tr[i], "code_end"), -0.12 + icb_chips, 0.03);
        EXPECT_NEAR((fit - 3.0) / 5.0, -0.12 + icb_chips, 0.05);
        // 100 symbols per stream: four words each, FLL first, the last one right-aligned.
        std::vector<int> pll;
        for (int j = 0; j < 100; j++) {
            uint32_t word = w[6 + 4 + size_t(j / 32)];
            int in_word = j / 32 == 3 ? 4 : 32;
            pll.push_back(int(word >> (in_word - 1 - j % 32)) & 1);
        }
        gpssky::Obs o = r.obs(sv, num(tr[i], "osc"));
        double ms = double(o.code_ms) - start_ms - r.sky->icb_m(k) / gpssky::kC * 1000.0;
        long last = long(std::floor(ms / 10.0)) - 1;
        ASSERT_GE(last, 99);
        ASSERT_LT(size_t(last), stream.size());
        int diff = 0;
        for (int j = 0; j < 100; j++) diff += pll[size_t(j)] != stream[size_t(last - 99 + j)];
        EXPECT_LE(std::min(diff, 100 - diff), 1) << "the symbols, up to the loop's half cycle";
    }
}

// A zoom search of a GLONASS channel: 910 fifth-chip positions centred on the replica; with
// energy the replica moves onto the peak and mode 3 follows at the channel's carrier.
TEST(SkyChip, GlonassZoomFindsEnergyAndHandsOverInMode3) {
    Rig r({"seed=9", "level=-130,0", "glonass=on"});
    int sv = glo_up(r);
    ASSERT_GE(sv, 52);
    int k = sv - 59;
    const int coh = 10, nc = 50;
    double osc = 1.0;
    double d = r.obs(sv, osc).doppler + 3.0 / glo_hz(k);
    double start = glo_aligned_start(r, sv, osc, 60.0);  // 60 chips: beyond GPS's 550-position window
    std::vector<uint32_t> p = glo_program(Zoom, k, coh, nc, d);
    r.reg(3, 0, p);
    r.cmd(3, 55, {cmd55(k)});
    r.cmd(3, 15, {uint32_t(500 / coh) | (7u << 16)});
    r.cmd(3, 29, start_words(start, 1));
    r.run_to(4000);
    auto snr = r.of(3, 0x210D), st = r.of(3, 0x890D), vec = r.of(3, 0x8723), end = r.of(3, 0x220B);
    auto tz = r.truth(3, "zoom");
    ASSERT_EQ(snr.size(), 1u);
    ASSERT_EQ(end.size(), 1u);
    EXPECT_GE(end[0].w[0] >> 8 & 0xFF, 7u);
    std::vector<double> v;
    for (uint32_t w : vec[0].w) v.push_back(w & 0xFFF), v.push_back((w >> 12) & 0xFFF);
    int cp = int(st[0].w[4] & 0xFFFF);
    EXPECT_LT(cp, 910);
    // Position p is the replica delayed by (p - 455) fifth chips.
    double chips = (cp - 455 + (tri_peak(v) - 6.0)) / 5.0;
    EXPECT_NEAR(chips, late_chips(tz[0], "code"), 0.1);
    EXPECT_NEAR(num(tz[0], "code"), 60.0, 0.5);
    auto hss = r.of(3, 0x2105), cv = r.of(3, 0x2101);
    auto t3 = r.truth(3, "m3");
    ASSERT_GE(hss.size(), 3u);
    ASSERT_EQ(hss.size(), cv.size());
    for (size_t i = 0; i < hss.size(); i++) {
        double hz = inc_to_hz(p[5]) + int32_t(hss[i].w[0]) * (1000.0 / coh) * std::ldexp(1.0, -25);
        EXPECT_NEAR(hz / glo_hz(k) * 1e9, num(t3[i], "dop_ppb"), 1.0) << "block " << i;
        std::vector<double> taps;
        for (int j = 0; j < 7; j++)
            taps.push_back(decode16((cv[i].w[size_t(j / 2)] >> (16 * (j % 2))) & 0xFFFF));
        EXPECT_NEAR((tri_peak(taps) - 3.0) / 5.0, late_chips(t3[i], "code"), 0.05) << "block " << i;
        EXPECT_NEAR(late_chips(t3[i], "code"), 0.0, 0.15) << "on the peak";
    }
}

// 1-D bit sync on a GLONASS channel: ten bit phases of the 10-ms symbols, the best one the
// signal's.
TEST(SkyChip, GlonassBitSyncFindsTheSymbolPhase) {
    Rig r({"seed=3", "level=-128,0", "glonass=on", "bits=random"});
    int sv = glo_up(r);
    ASSERT_GE(sv, 52);
    int k = sv - 59;
    double osc = 1.0;
    double d = r.obs(sv, osc).doppler;
    gpssky::Obs o = r.obs(sv, osc);
    double start = osc - o.code_chips / kGloChip;  // a code epoch of the signal
    std::vector<uint32_t> p = glo_program(M3, k, 1, 0, d);
    p[9] = (5u << 24) | (5u << 8);
    r.reg(6, 0, p);
    r.cmd(6, 55, {cmd55(k)});
    r.cmd(6, 6, {300u << 16});
    r.cmd(6, 29, start_words(start, 1));
    r.run_to(5000);
    auto rec = r.of(6, 0x2102);
    auto tr = r.truth(6, "bit1d");
    ASSERT_GE(rec.size(), 5u);
    ASSERT_EQ(rec.size(), tr.size());
    for (size_t i = 0; i < rec.size(); i++) {
        SCOPED_TRACE("block " + std::to_string(i));
        ASSERT_EQ(rec[i].w.size(), 20u);
        for (size_t p = 10; p < 20; p++) EXPECT_EQ(rec[i].w[p], 0u) << "ten phases";
        int best = int(std::max_element(rec[i].w.begin(), rec[i].w.end()) - rec[i].w.begin());
        EXPECT_EQ(best, int(num(tr[i], "phase")));
        EXPECT_EQ(best, int(num(tr[i], "best")));
    }
}

// Binning a GLONASS satellite (command 3 w1 b2, its frequency channel in b8-15): the coarse
// bins over the 1022 half-chip positions, the ranges over 910 fifth-chip positions centred on
// the replica, and mode 3 at the channel's carrier with ten bit phases in the record.
TEST(SkyChip, GlonassBinningFindsTheBinRangesAndMode3) {
    Rig r({"seed=21", "level=-128,0", "glonass=on", "bits=random"});
    int sv = glo_up(r);
    ASSERT_GE(sv, 52);
    int k = sv - 59;
    HostSlot s = host_slot(500, 1000, 2, 9);
    s.bins = 3;
    s.spacing_hz = 600.0;
    s.step = int32_t(600 * 65536);
    r.send(0x40 | 0x2F, 4, slot_words(4, s));
    double d = r.obs(sv, 1.0).doppler + 40.0 / glo_hz(k);  // 40 Hz off the aiding
    uint32_t inc0 = uint32_t(int64_t(0x10000000) - 256 * int64_t(std::nearbyint(d * glo_hz(k))));
    r.cmd(4, 3, {inc0, (4u << 28) | (1u << 2) | (uint32_t(uint8_t(int8_t(k))) << 8) | (1u << 4) | (1u << 5)});
    EXPECT_NE(r.record().find("sky binning ch=4 sv=" + std::to_string(sv)), std::string::npos);
    r.run_to(11000);
    ASSERT_EQ(keys_after_trigger(r, 4, 4),
              (std::vector<uint16_t>{0x2100, 0x2102, 0x2103, 0x2104, 0x2105, 0x220B}));
    // The ranges: the zoom code phase about 455 (the replica on the code found), read as the
    // signal's lateness.
    auto tr = r.truth(4, "bin_range");
    auto st = r.of(4, 0x890D), mini = r.of(4, 0x8723);
    ASSERT_EQ(tr.size(), 2u);
    ASSERT_EQ(mini.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        int cp = int(st[st.size() - 2 + i].w[4]);
        std::vector<double> v;
        for (uint32_t w : mini[i].w) v.push_back(w & 0xFFF), v.push_back((w >> 12) & 0xFFF);
        EXPECT_LT(cp, 910);
        EXPECT_NEAR((cp - 455 + (tri_peak(v) - 6.0)) / 5.0, late_chips(tr[i], "code"), 0.15) << "range " << i;
    }
    auto tm = r.truth(4, "bin_m3");
    ASSERT_EQ(tm.size(), 1u);
    Rx mv = r.of(4, 0x2100)[0], rec = r.of(4, 0x2102)[0], hss = r.of(4, 0x2105)[0];
    uint32_t inc = r.of(4, 0x890D).back().w[0];
    double hz = int32_t(hss.w[0]) * 1000.0 * std::ldexp(1.0, -25);
    EXPECT_NEAR((inc_to_hz(inc) + hz) / glo_hz(k) * 1e9, num(tm[0], "dop_ppb"), 1.0);
    std::vector<double> taps(mv.w.begin(), mv.w.end());
    EXPECT_NEAR((tri_peak(taps) - 3.0) / 5.0, late_chips(tm[0], "code"), 0.08);
    ASSERT_EQ(rec.w.size(), 20u);
    for (size_t p = 10; p < 20; p++) EXPECT_EQ(rec.w[p], 0u);
    int p = int(std::max_element(rec.w.begin(), rec.w.begin() + 10) - rec.w.begin());
    EXPECT_EQ(p, int(num(tm[0], "phase")));
    EXPECT_EQ(p, int(num(tm[0], "best")));
}
