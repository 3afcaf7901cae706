#include "rinex.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

namespace gpssky {

namespace {

struct Civil {
    int y, mo, d, h, mi;
    double s;
};

// GPS time (week, seconds of week) as a calendar date in GPS time (no leap seconds).
Civil civil(int week, double sow) {
    double total = static_cast<double>(week) * kSecPerWeek + sow;
    double day_s = std::floor(total / 86400.0);
    double sod = total - day_s * 86400.0;
    // Days from 1970-01-01: the GPS epoch 1980-01-06 is day 3657.
    int64_t z = static_cast<int64_t>(day_s) + 3657 + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    Civil c{};
    c.d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    c.mo = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    c.y = static_cast<int>(yoe + era * 400 + (c.mo <= 2 ? 1 : 0));
    c.h = static_cast<int>(sod / 3600.0);
    c.mi = static_cast<int>((sod - c.h * 3600.0) / 60.0);
    c.s = sod - c.h * 3600.0 - c.mi * 60.0;
    return c;
}

// A header line: the label from column 61.
void head(FILE* f, const std::string& body, const char* label) {
    std::fprintf(f, "%-60.60s%-20s\n", body.c_str(), label);
}

std::string fmt(const char* spec, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* spec, ...) {
    char b[256];
    va_list ap;
    va_start(ap, spec);
    std::vsnprintf(b, sizeof b, spec, ap);
    va_end(ap);
    return b;
}

// A number in the navigation file's 19-column field, D19.12.
std::string d19(double x) {
    return fmt("%19.12E", x);
}

// The standard URA index to metres: the readers map it back to the same index.
double ura_m(int i) {
    static const double t[16] = {2.4,  3.4,   4.85,  6.85,  9.65,   13.65,  24.0,   48.0,
                                 96.0, 192.0, 384.0, 768.0, 1536.0, 3072.0, 6144.0, 6144.0};
    return i >= 0 && i < 16 ? t[i] : 6144.0;
}

}  // namespace

bool write_rinex_obs(FILE* f, const Sky& sky, long seconds) {
    const Options& o = sky.options();
    double pos[3], vel[3];
    sky.rx_state(0, pos, vel);
    Civil c0 = civil(o.week, o.tow0);
    bool glo = !sky.glo_slots().empty();
    head(f, fmt("%9.2f%11s%-20s%-20s", 3.03, "", "OBSERVATION DATA", glo ? "M: Mixed" : "G: GPS"),
         "RINEX VERSION / TYPE");
    // The sky's start stands for the run's date: the same options give the same file.
    head(f,
         fmt("%-20s%-20s%04d%02d%02d %02d%02d%02d GPS", "gps_sky", "", c0.y, c0.mo, c0.d, c0.h, c0.mi,
             static_cast<int>(c0.s)),
         "PGM / RUN BY / DATE");
    head(f, fmt("seed %u", o.seed), "MARKER NAME");
    head(f, "", "OBSERVER / AGENCY");
    head(f, fmt("%-20s%-20s%-20s", "0", "gps_sky", "1"), "REC # / TYPE / VERS");
    head(f, fmt("%-20s%-20s", "0", "none"), "ANT # / TYPE");
    head(f, fmt("%14.4f%14.4f%14.4f", pos[0], pos[1], pos[2]), "APPROX POSITION XYZ");
    head(f, fmt("%14.4f%14.4f%14.4f", 0.0, 0.0, 0.0), "ANTENNA: DELTA H/E/N");
    head(f, "G    4 C1C L1C D1C S1C", "SYS / # / OBS TYPES");
    if (glo) head(f, "R    4 C1C L1C D1C S1C", "SYS / # / OBS TYPES");
    head(f, fmt("%10.3f", 1.0), "INTERVAL");
    head(f, fmt("%6d%6d%6d%6d%6d%13.7f     GPS", c0.y, c0.mo, c0.d, c0.h, c0.mi, c0.s), "TIME OF FIRST OBS");
    if (glo) {
        const auto& slots = sky.glo_slots();
        for (size_t i = 0; i < slots.size(); i += 8) {
            std::string line = i == 0 ? fmt("%3zu ", slots.size()) : std::string(4, ' ');
            for (size_t j = i; j < slots.size() && j < i + 8; j++)
                line += fmt("R%02d %2d ", slots[j].first, slots[j].second);
            head(f, line, "GLONASS SLOT / FRQ #");
        }
        head(f, " C1C    0.000 C1P    0.000 C2C    0.000 C2P    0.000", "GLONASS COD/PHS/BIS");
    }
    head(f, "", "END OF HEADER");
    for (long k = 0; k < seconds; k++) {
        std::vector<Obs> in_view;
        for (const Kepler& e : sky.ephemerides()) {
            Obs ob = sky.observe(e.sv, static_cast<double>(k));
            // Above the mask and not blocked: what a receiver would track.
            if (ob.visible && ob.cn0 > 0) in_view.push_back(ob);
        }
        for (const auto& sk : sky.glo_slots()) {
            Obs ob = sky.observe_slot(sk.first, static_cast<double>(k));
            if (ob.visible && ob.cn0 > 0) in_view.push_back(ob);
        }
        Civil c = civil(o.week, o.tow0 + static_cast<double>(k));
        std::fprintf(f, "> %04d %02d %02d %02d %02d%11.7f  0%3zu\n", c.y, c.mo, c.d, c.h, c.mi, c.s,
                     in_view.size());
        for (const Obs& ob : in_view) {
            // A second ray bends the code and carrier as a 1-chip early-late loop and a phase
            // lock would take it.
            double code_m = 0, carr_m = 0;
            if (ob.mp_amp > 0)
                multipath_errors(ob.mp_amp, ob.mp_delay_m, ob.mp_phase_cyc, 1.0, &code_m, &carr_m);
            // Phase in the sense of the range (RINEX), Doppler positive towards the receiver.
            std::fprintf(f, "%c%02d%14.3f  %14.3f  %14.3f  %14.3f  \n", ob.glo ? 'R' : 'G',
                         ob.glo ? ob.slot : ob.sv, ob.pseudorange + code_m,
                         -ob.carrier_cyc + carr_m * ob.carrier_hz / kC, ob.doppler * ob.carrier_hz, ob.cn0);
        }
    }
    return std::ferror(f) == 0;
}

bool write_rinex_nav(FILE* f, const Sky& sky) {
    const Options& o = sky.options();
    Civil c0 = civil(o.week, o.tow0);
    bool glo = !sky.glo_slots().empty();
    head(f, fmt("%9.2f%11s%-20s%-20s", 3.03, "", "N: GNSS NAV DATA", glo ? "M: MIXED" : "G: GPS"),
         "RINEX VERSION / TYPE");
    head(f,
         fmt("%-20s%-20s%04d%02d%02d %02d%02d%02d GPS", "gps_sky", "", c0.y, c0.mo, c0.d, c0.h, c0.mi,
             static_cast<int>(c0.s)),
         "PGM / RUN BY / DATE");
    head(f, fmt("GPSA %12.4E%12.4E%12.4E%12.4E", o.alpha[0], o.alpha[1], o.alpha[2], o.alpha[3]),
         "IONOSPHERIC CORR");
    head(f, fmt("GPSB %12.4E%12.4E%12.4E%12.4E", o.beta[0], o.beta[1], o.beta[2], o.beta[3]),
         "IONOSPHERIC CORR");
    head(f, "", "END OF HEADER");
    for (const Kepler& first : sky.ephemerides()) {
        for (const Kepler& k : sky.sets(first.sv)) {
            Civil c = civil(k.week, k.toc);
            std::fprintf(f, "G%02d %04d %02d %02d %02d %02d %02d%s%s%s\n", k.sv, c.y, c.mo, c.d, c.h, c.mi,
                         static_cast<int>(c.s), d19(k.af0).c_str(), d19(k.af1).c_str(), d19(k.af2).c_str());
            auto row = [&](double a, double b, double cc, double d) {
                std::fprintf(f, "    %s%s%s%s\n", d19(a).c_str(), d19(b).c_str(), d19(cc).c_str(),
                             d19(d).c_str());
            };
            // Angles in radians here; the sets hold semicircles as broadcast.
            row(k.iode, k.crs, k.deltan * kPi, k.m0 * kPi);
            row(k.cuc, k.e, k.cus, k.sqrta);
            row(k.toe, k.cic, k.omega0 * kPi, k.cis);
            row(k.i0 * kPi, k.crc, k.omega * kPi, k.omegadot * kPi);
            row(k.idot * kPi, 1.0, k.week, 0.0);
            row(ura_m(k.ura), k.health, k.tgd, k.iodc);
            // Sent from the start of the run (or from toe, when that is later), fit over 4 hours.
            double ttr = std::fmod(o.tow0 + sky.broadcast_from(k), kSecPerWeek);
            std::fprintf(f, "    %s%s\n", d19(ttr).c_str(), d19(4.0).c_str());
        }
    }
    for (const auto& sk : sky.glo_slots()) {
        for (const GloEph& e : sky.glo_sets(sk.first)) {
            // GLONASS sets are dated in UTC; the frame time is the broadcast's start in the UTC week.
            Civil c = civil(o.week, o.tow0 + e.run_tb - sky.leap());
            double tof = std::fmod(o.tow0 + e.run_from - sky.leap() + kSecPerWeek, kSecPerWeek);
            std::fprintf(f, "R%02d %04d %02d %02d %02d %02d %02d%s%s%s\n", e.slot, c.y, c.mo, c.d, c.h, c.mi,
                         static_cast<int>(std::lround(c.s)), d19(-e.taun).c_str(), d19(e.gamn).c_str(),
                         d19(tof).c_str());
            double extra[3] = {static_cast<double>(e.health), static_cast<double>(e.k),
                               static_cast<double>(e.age)};
            for (int j = 0; j < 3; j++)
                std::fprintf(f, "    %s%s%s%s\n", d19(e.pos[j] / 1e3).c_str(), d19(e.vel[j] / 1e3).c_str(),
                             d19(e.acc[j] / 1e3).c_str(), d19(extra[j]).c_str());
        }
    }
    return std::ferror(f) == 0;
}

}  // namespace gpssky
