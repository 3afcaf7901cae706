// gps_sky: writes the simulated sky's truth log and its navigation-bit scenario.
#include <cstdio>
#include <cstring>
#include <string>

#include "rinex.h"
#include "sky.h"
#include "sky_opts.h"

namespace {

// Help goes to stderr even when asked for, because stdout may carry the truth log.
void usage() {
    std::fprintf(stderr,
                 "usage: gps_sky [--truth FILE] [--navbits FILE] [--rinex-obs FILE] [--rinex-nav FILE]\n"
                 "               [--sensors FILE] [--seconds N] [key=value ...]\n"
                 "keys: seed week tow duration pos waypoint route route_accel canyon nlos multipath clock "
                 "clock_step drift_step level ramp block fade mask svs glonass glonass_icb sensors imu "
                 "imu_bias mount baro "
                 "odometer extloc\n");
}

}  // namespace

// Returns 2 for a bad command line and 1 for a file that cannot be written. The whole command line
// is read before the sky is built, so a bad word leaves no output file behind.
int main(int argc, char** argv) {
    gpssky::Options o;
    std::string truth, navbits, rnx_obs, rnx_nav, sensors;
    // Sets the length of the outputs written here and is separate from the duration key, which
    // decides how many GLONASS sets are fitted.
    long seconds = 60;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // A file option or --seconds given as the last word has no value to take, so it falls
        // through to the test for unknown options and prints the usage.
        if ((a == "--truth" || a == "--navbits" || a == "--rinex-obs" || a == "--rinex-nav" ||
             a == "--sensors" || a == "--seconds") &&
            i + 1 < argc) {
            std::string v = argv[++i];
            if (a == "--truth") truth = v;
            if (a == "--navbits") navbits = v;
            if (a == "--rinex-obs") rnx_obs = v;
            if (a == "--rinex-nav") rnx_nav = v;
            if (a == "--sensors") sensors = v;
            if (a == "--seconds") {
                char* end = nullptr;
                seconds = std::strtol(v.c_str(), &end, 10);
                // Refuses an empty value, trailing characters such as 60s, and numbers outside 0
                // to 86400. On overflow strtol returns an extreme value, which the range also
                // refuses.
                if (!*v.c_str() || *end || seconds < 0 || seconds > 86400) {
                    std::fprintf(stderr, "gps_sky: bad --seconds: %s\n", v.c_str());
                    return 2;
                }
            }
            continue;
        }
        if (a == "-h" || a == "--help") {
            usage();
            return 0;
        }
        if (a.rfind("--", 0) == 0) {
            usage();
            return 2;
        }
        std::string err;
        // Words take effect from left to right: a later seed replaces an earlier one, while
        // waypoints and events add up.
        if (!gpssky::apply_option(a, &o, &err)) {
            std::fprintf(stderr, "gps_sky: %s\n", err.c_str());
            return 2;
        }
    }
    // Every output below is taken from this one sky, so the files of a run describe the same
    // satellites and receiver.
    gpssky::Sky sky(o);
    if (!navbits.empty()) {
        FILE* f = std::fopen(navbits.c_str(), "w");
        if (!f) {
            std::fprintf(stderr, "gps_sky: cannot write %s: %s\n", navbits.c_str(), std::strerror(errno));
            return 1;
        }
        // GLONASS time comes from the leap seconds of the UTC page.
        std::string glo = o.glonass ? ", \"utc\": {\"dtLS\": " + std::to_string(sky.leap()) +
                                          "}, \"glonass\": " + sky.navbits_glonass_json()
                                    : "";
        // The scenario lasts at least one second, so --seconds 0 still writes a duration of 1.
        std::fprintf(f, "{\"time\": {\"week\": %d, \"tow\": %.3f}, \"duration\": %ld, \"gps\": %s%s}\n",
                     o.week, o.tow0, seconds < 1 ? 1 : seconds, sky.navbits_gps_json().c_str(), glo.c_str());
        // Buffered text may reach the disk only at fclose, so a full disk can first show here.
        if (std::fclose(f) != 0) {
            std::fprintf(stderr, "gps_sky: cannot write %s\n", navbits.c_str());
            return 1;
        }
    }
    // An empty path means the file was not asked for and counts as success.
    auto rinex = [&](const std::string& path, bool obs) {
        if (path.empty()) return true;
        FILE* f = std::fopen(path.c_str(), "w");
        if (!f) {
            std::fprintf(stderr, "gps_sky: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
            return false;
        }
        bool ok = obs ? gpssky::write_rinex_obs(f, sky, seconds) : gpssky::write_rinex_nav(f, sky);
        // fclose stands first in the test so that the file is closed even when the writer reported
        // failure.
        if (std::fclose(f) != 0 || !ok) {
            std::fprintf(stderr, "gps_sky: cannot write %s\n", path.c_str());
            return false;
        }
        return true;
    };
    // The navigation file is not attempted once the observation file has failed.
    if (!rinex(rnx_obs, true) || !rinex(rnx_nav, false)) return 1;
    if (!sensors.empty()) {
        // Binary mode keeps the encoded records from newline translation on platforms that do it.
        FILE* f = std::fopen(sensors.c_str(), "wb");
        if (!f) {
            std::fprintf(stderr, "gps_sky: cannot write %s: %s\n", sensors.c_str(), std::strerror(errno));
            return 1;
        }
        // The records follow one another in the order returned, with nothing added between them.
        for (const gpssky::SensorRecord& r : gpssky::sensor_records(sky, static_cast<double>(seconds))) {
            std::string b = r.encode();
            std::fwrite(b.data(), 1, b.size(), f);
        }
        if (std::fclose(f) != 0) {
            std::fprintf(stderr, "gps_sky: cannot write %s\n", sensors.c_str());
            return 1;
        }
    }
    FILE* out = stdout;
    if (!truth.empty()) {
        out = std::fopen(truth.c_str(), "w");
        if (!out) {
            std::fprintf(stderr, "gps_sky: cannot write %s: %s\n", truth.c_str(), std::strerror(errno));
            return 1;
        }
    }
    // The two headers come before the first epoch. Then there is one epoch a second from 0 to
    // seconds - 1, so --seconds 0 leaves only the headers.
    gpssky::write_sensor_truth(out, sky);
    sky.write_truth_head(out);
    for (long t = 0; t < seconds; t++) sky.write_truth(out, static_cast<double>(t));
    if (out != stdout && std::fclose(out) != 0) {
        std::fprintf(stderr, "gps_sky: cannot write %s\n", truth.c_str());
        return 1;
    }
    return 0;
}
