// The daemon against the chip simulator's sky through its FIFOs, for the tests that run
// zrgps to fixes: the sky tool's truth and navigation bits, the simulator on a loopback port,
// the control and NMEA FIFOs, the truth log read back. The including test defines SKY_BIN,
// SIM_BIN, ZRGPS_BIN, PYTHON3_BIN, NAVBITS_PY, GPSDECODE_BIN, RINEX_OBS_PY and RNX2RTKP_BIN.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "zrgps_daemon.h"

namespace zrgps_sky {

using namespace std::chrono_literals;

// GPS - UTC at the sky's default week (2011), for the NMEA's UTC times.
inline constexpr double kLeapS = 15;

// The measurement sets (LOG_DEV_PE, LOG_DEV_ME) for rnx2rtkp and the filter's seeding
// lines (LOG_DEV_ACQ).
inline constexpr const char* kLogFacilities =
    "LOG_ZRLAPI|LOG_ASIC_IO|LOG_DEV_NAV|LOG_DEV_PE|LOG_DEV_ME|LOG_DEV_ACQ";

inline bool JsonNum(const std::string& l, const char* key, double* v) {
    const std::string k = std::string("\"") + key + "\":";
    size_t at = l.find(k);
    if (at == std::string::npos) return false;
    *v = strtod(l.c_str() + at + k.size(), nullptr);
    return true;
}

inline void LlaToEcef(double latDeg, double lonDeg, double h, double p[3]) {
    const double a = 6378137.0, e2 = 6.69437999014e-3;
    const double lat = latDeg * M_PI / 180, lon = lonDeg * M_PI / 180;
    const double n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
    p[0] = (n + h) * std::cos(lat) * std::cos(lon);
    p[1] = (n + h) * std::cos(lat) * std::sin(lon);
    p[2] = (n * (1 - e2) + h) * std::sin(lat);
}

// The horizontal distance (m) of p from the truth t (both ECEF), in t's local level.
inline double Horizontal(const double p[3], const double t[3]) {
    const double lon = std::atan2(t[1], t[0]);
    const double lat = std::atan2(t[2], std::hypot(t[0], t[1]) * (1 - 6.69437999014e-3));
    const double d[3] = {p[0] - t[0], p[1] - t[1], p[2] - t[2]};
    const double e = -std::sin(lon) * d[0] + std::cos(lon) * d[1];
    const double n =
        -std::sin(lat) * std::cos(lon) * d[0] - std::sin(lat) * std::sin(lon) * d[1] + std::cos(lat) * d[2];
    return std::hypot(e, n);
}

inline double Percentile(std::vector<double> v, double q) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    size_t i = (size_t)std::ceil(q * (double)v.size()) - 1;
    return v[std::min(i, v.size() - 1)];
}

// One position: GPS time of week (s) and ECEF (m).
struct Pos {
    double tow;
    double p[3];
};

// The daemon against a sky whose satellites send the sky's own navigation data.
struct SkyDaemon {
    SkyDaemon(const std::string& sky, double scale, const std::string& nvram = "",
              const std::string& facilities = kLogFacilities, const std::string& platformFlags = "")
        : scale(scale) {
        // A daemon that died leaves its control FIFO without a reader: the next command then
        // fails with its output shown instead of ending the test without a word.
        signal(SIGPIPE, SIG_IGN);
        for (const char* d : {"/tmp", "/data", "/data/gps", "/var", "/var/run"})
            mkdir(root.file(d).c_str(), 0755);
        mkfifo(root.file("/var/run/gpspipe").c_str(), 0660);
        if (!nvram.empty()) root.write_file("/data/gps/zrdata.sto", nvram);
        std::vector<std::string> argv = {SKY_BIN,
                                         "--truth",
                                         root.file("/sky_truth.txt"),
                                         "--navbits",
                                         root.file("/nav.json"),
                                         "--rinex-nav",
                                         root.file("/sky.nav"),
                                         "--seconds",
                                         "200"};
        std::istringstream in(sky);
        for (std::string w; in >> w;) argv.push_back(w);
        std::string out;
        ok = e2e::run(root, argv, &out) == 0;
        EXPECT_TRUE(ok) << out;
        ok = ok &&
             e2e::run(root,
                      {PYTHON3_BIN, NAVBITS_PY, root.file("/nav.json"), "--bits", root.file("/nav.bits")},
                      &out) == 0;
        EXPECT_TRUE(ok) << out;
        if (!ok) return;
        sim.reset(new e2e::Process(
            root,
            {SIM_BIN, "--record", root.file("/chip.rec"), "--ready-file", root.file("/chip.ready"), "--ctl",
             root.file("/chip.ctl"), "--personality", "t3vb", "--tcp-listen", "127.0.0.1:0", "--sky",
             sky + " bits=" + root.file("/nav.bits") + " truth=" + root.file("/truth.txt")},
            {}, scale));
        EXPECT_TRUE(e2e::wait_until([&] { return root.exists("/chip.ready"); }, 20s)) << sim->output();
        std::istringstream ready(root.exists("/chip.ready") ? root.read_file("/chip.ready") : "");
        int port = 0;
        std::string kind, host;
        while (ready >> kind)
            if (kind == "tcp-listen") ready >> host >> port;
        ok = port != 0;
        EXPECT_TRUE(ok) << sim->output();
        if (!ok) return;
        root.write_file("/cfg.xml", ZrgpsSimConfig(port, facilities, platformFlags));
        daemon.reset(new e2e::Process(root, {ZRGPS_BIN, "-c", root.file("/cfg.xml")}, {}, scale));
        // The NMEA reader is there before the daemon writes.
        nmea = open(root.file("/var/run/gpspipe").c_str(), O_RDONLY | O_NONBLOCK);
        ok = e2e::wait_until(
            [&] {
                ctrl = open(root.file("/data/gps/zrgpsctrl").c_str(), O_WRONLY | O_NONBLOCK);
                return ctrl >= 0;
            },
            30s);
        EXPECT_TRUE(ok) << Out();
    }
    ~SkyDaemon() {
        if (ctrl >= 0) close(ctrl);
        if (nmea >= 0) close(nmea);
    }
    std::string Out() const { return daemon ? daemon->output() : std::string(); }
    // One command on the simulator's control socket; false unless it answers "ok".
    bool Ctl(const std::string& command) {
        std::vector<std::string> argv = {SIM_BIN, "ctl", root.file("/chip.ctl")};
        std::istringstream in(command);
        for (std::string w; in >> w;) argv.push_back(w);
        std::string out;
        return e2e::run(root, argv, &out) == 0;
    }
    bool Send(const std::string& line, const std::string& answer) {
        return ZrgpsSendAndWait(
            ctrl, [&] { return Out(); }, line, answer, 30s);
    }
    // Everything the daemon wrote into the NMEA FIFO so far.
    const std::string& Nmea() {
        char buf[8192];
        ssize_t n;
        while (nmea >= 0 && (n = read(nmea, buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
        return text;
    }
    // GGA sentences with a fix so far.
    size_t Fixes() {
        size_t n = 0;
        std::istringstream in(Nmea());
        for (std::string l; std::getline(in, l);) {
            if (l.rfind("$GPGGA,", 0) != 0) continue;
            size_t c = 0, at = 0;
            while (c < 6 && (at = l.find(',', at)) != std::string::npos) ++c, ++at;
            if (c == 6 && at < l.size() && l[at] != '0' && l[at] != ',') ++n;
        }
        return n;
    }
    // Sky time reached (s): the latest receiver line of the truth log.
    double SkyTime() const {
        if (!root.exists("/truth.txt")) return 0.0;
        const std::string all = root.read_lines("/truth.txt");
        size_t at = all.rfind("\nrx ");
        return at == std::string::npos ? 0.0 : strtod(all.c_str() + at + 4, nullptr);
    }
    // Sends the periodic request (without an accuracy: the smartphone request), with
    // `options` ("acc 0" and the like) after its period; false when the daemon does not
    // take it.
    bool Request(const std::string& options = "") {
        requestSky = SkyTime();
        return Send("irm req_pos nmea1 period 1000" + (options.empty() ? "" : " " + options) + "\n",
                    "\tIRM:per\n");
    }
    // The host's time, from the sky's clock.
    bool GiveTime(long tow0) {
        // The sky's time starts with the chip's link, which the time itself may start; once
        // it runs, the truth log's receiver lines come once a second, the latest half a
        // second behind on average.
        const double t = SkyTime();
        const long ms = tow0 * 1000 + std::lround((t > 0 ? t + 0.5 : 0.0) * 1000);
        return Send("irm ref_time week 1617 tow " + std::to_string(ms) + " unc_ms 2000\n",
                    "IRMSetRefTime:: WN=1617");
    }
    // The host's time and a position about 2 km off the sky's default receiver.
    bool AidTimeAndPosition(long tow0) {
        return GiveTime(tow0) && Send("irm set_aid pos Lat 37.42 Lon 11.53 Alt 250 HorAcc 3000 VerAcc 100\n",
                                      "IRM: ZrctIrmSetAid_pos");
    }
    // Runs until `n` fixes have come, or the sky reaches `maxSky` s after the request; the
    // sky time from the request to the first fix seen, or NAN.
    double RunForFixes(size_t n, double maxSky) {
        double first = NAN;
        const auto limit = std::chrono::milliseconds((long)(maxSky / scale * 2000.0) + 30000);
        e2e::wait_until(
            [&] {
                const double t = SkyTime();
                const size_t k = Fixes();
                if (k > 0 && std::isnan(first)) first = t - requestSky;
                return k >= n || t - requestSky >= maxSky || !daemon->running();
            },
            limit);
        return first;
    }
    void Quit() {
        ASSERT_TRUE(Send("irm stop nmea1\n", "IRM: ZRCT_IRM_CMD_STOP\n")) << Out();
        ASSERT_TRUE(Send("irm quit\n", "IRM: ZRCT_IRM_CMD_QUIT\n")) << Out();
        int code = -1;
        ASSERT_TRUE(daemon->wait_exit(60s, &code)) << Out();
        EXPECT_EQ(code, 0) << Out();
    }

    // The sky's start (week, time of week) and the receiver's true positions by time of week.
    void Truth(int* week, std::map<long, Pos>* rx) const {
        std::istringstream in(root.read_lines("/truth.txt"));
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("rx ", 0) != 0) continue;
            std::istringstream ws(line.substr(3));
            double t = 0, tow = 0;
            Pos p{};
            if (!(ws >> t >> *week >> tow >> p.p[0] >> p.p[1] >> p.p[2])) continue;
            p.tow = tow;
            (*rx)[std::lround(tow)] = p;
        }
    }
    // The fixes gpsdecode reads from the NMEA stream, by GPS time of week (ms), the day
    // taken near the sky's start `tow0`; those it gives no time (a first fix of a run can
    // come without one) go to `untimed` when asked for.
    std::map<long, Pos> DecodedFixes(double tow0, std::vector<Pos>* untimed = nullptr) {
        root.write_file("/nmea.txt", Nmea());
        // Its warnings go to a file of their own: written unbuffered beside the buffered JSON
        // they can land inside a line of it (a longitude cut to "11.5", 3 km off).
        std::string json;
        EXPECT_EQ(e2e::run(root,
                           {"/bin/sh", "-c",
                            std::string(GPSDECODE_BIN) + " -d -D 2 < " + root.file("/nmea.txt") + " 2> " +
                                root.file("/gpsdecode.err")},
                           &json),
                  0)
            << json << root.read_file("/gpsdecode.err");
        std::map<long, Pos> out;
        std::istringstream in(json);
        for (std::string l; std::getline(in, l);) {
            if (l.find("\"class\":\"TPV\"") == std::string::npos) continue;
            double mode = 0, lat = 0, lon = 0, alt = 0;
            if (!JsonNum(l, "mode", &mode) || mode < 2 || !JsonNum(l, "lat", &lat) ||
                !JsonNum(l, "lon", &lon))
                continue;
            if (!JsonNum(l, "altHAE", &alt)) JsonNum(l, "alt", &alt);
            size_t at = l.find("\"time\":\"");
            int hh = 0, mm = 0;
            double ss = 0;
            if (at == std::string::npos ||
                sscanf(l.c_str() + at + 8 + 11, "%d:%d:%lfZ", &hh, &mm, &ss) != 3) {
                Pos p{};
                p.tow = NAN;
                LlaToEcef(lat, lon, alt, p.p);
                if (untimed) untimed->push_back(p);
                continue;
            }
            Pos p{};
            p.tow = TowOfUtc(hh, mm, ss, tow0);
            LlaToEcef(lat, lon, alt, p.p);
            out[std::lround(p.tow * 1000)] = p;
        }
        return out;
    }
    // The horizontal accuracy (m) each GGA with a fix reports (its HDOP field carries a tenth
    // of it), by GPS time of week (ms).
    std::map<long, double> ReportedAccuracy(double tow0) {
        std::map<long, double> out;
        std::istringstream in(Nmea());
        for (std::string l; std::getline(in, l);) {
            if (l.rfind("$GPGGA,", 0) != 0) continue;
            const std::vector<std::string> f = ZrgpsNmeaFields(l.substr(7));
            if (f.size() < 8 || f[0].size() < 6 || f[5].empty() || f[5] == "0" || f[7].empty()) continue;
            const double tow = TowOfUtc(std::stoi(f[0].substr(0, 2)), std::stoi(f[0].substr(2, 2)),
                                        std::stod(f[0].substr(4)), tow0);
            out[std::lround(tow * 1000)] = std::stod(f[7]) * 10.0;
        }
        return out;
    }
    // A UTC time of day as GPS time of week (s), the day taken near `tow0`.
    // The satellites each fix's GSA lists, by the GGA's GPS time of week (ms).
    std::map<long, std::set<int>> UsedSatellites(double tow0) {
        std::map<long, std::set<int>> used;
        std::istringstream in(Nmea());
        long ms = -1;
        for (std::string l; std::getline(in, l);) {
            const std::vector<std::string> f = ZrgpsNmeaFields(l);
            if (f[0] == "$GPGGA" && f.size() > 6 && f[1].size() >= 6) {
                ms = f[6].empty() || f[6] == "0"
                         ? -1
                         : std::lround(1000 * TowOfUtc(std::stoi(f[1].substr(0, 2)),
                                                       std::stoi(f[1].substr(2, 2)),
                                                       std::stod(f[1].substr(4)), tow0));
            } else if (f[0] == "$GPGSA" && f.size() >= 18 && ms >= 0) {
                for (size_t i = 3; i < 15; i++)
                    if (!f[i].empty()) used[ms].insert(std::stoi(f[i]));
                ms = -1;
            }
        }
        return used;
    }
    // A RINEX 3 observation file with each epoch's satellites cut to those `only` lists at
    // its time of week (the file's epochs are GPS time; the week starts on Sunday).
    static std::string KeepSatellites(const std::string& obs, const std::map<long, std::set<int>>& only) {
        std::istringstream in(obs);
        std::string out, line;
        while (std::getline(in, line)) {
            out += line + "\n";
            if (line.find("END OF HEADER") != std::string::npos) break;
        }
        while (std::getline(in, line)) {
            int y = 0, mo = 0, d = 0, hh = 0, mm = 0, flag = 0, n = 0;
            double ss = 0;
            if (line.rfind("> ", 0) != 0 || line.size() < 35 ||
                sscanf(line.c_str(), "> %d %d %d %d %d %lf %d %d", &y, &mo, &d, &hh, &mm, &ss, &flag, &n) !=
                    8) {
                ADD_FAILURE() << "not an epoch record: " << line;
                return obs;
            }
            // Days since 1970-01-01 (a Thursday) by the civil calendar, for the day of the week.
            const int yy = y - (mo <= 2);
            const int era = (yy >= 0 ? yy : yy - 399) / 400;
            const int yoe = yy - era * 400;
            const int doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
            const long days = era * 146097L + (yoe * 365 + yoe / 4 - yoe / 100 + doy) - 719468L;
            const long ms = std::lround(1000 * (((days + 4) % 7) * 86400.0 + hh * 3600 + mm * 60 + ss));
            auto it = only.lower_bound(ms - 500);
            const std::set<int>* keep = it != only.end() && it->first <= ms + 500 ? &it->second : nullptr;
            std::vector<std::string> kept;
            for (int i = 0; i < n; i++) {
                std::string row;
                if (!std::getline(in, row)) break;
                if (keep && row.size() > 3 && row[0] == 'G' && keep->count(std::atoi(row.c_str() + 1)))
                    kept.push_back(row);
            }
            if (kept.empty()) continue;
            char count[8];
            snprintf(count, sizeof count, "%3zu", kept.size());
            out += line.substr(0, 32) + count + line.substr(35) + "\n";
            for (auto& r : kept) out += r + "\n";
        }
        return out;
    }
    static double TowOfUtc(int hh, int mm, double ss, double tow0) {
        double tow = std::floor(tow0 / 86400) * 86400 + hh * 3600 + mm * 60 + ss + kLeapS;
        while (tow - tow0 > 43200) tow -= 86400;
        while (tow0 - tow > 43200) tow += 86400;
        return tow;
    }
    // rnx2rtkp single point on the daemon's own sets, by GPS time of week (ms); with
    // `raimFde` rnx2rtkp also excludes the satellite its own RAIM finds at fault; `conf`
    // adds settings (its error model).
    // With `only`, each set keeps just the satellites listed for its epoch (GPS time of week,
    // ms, within half a second), and a set with no list is left out. `rinexArgs` go to the
    // writer of the sets' RINEX file (GLONASS's slots and leap seconds).
    std::map<long, Pos> Rnx2rtkp(int week, bool raimFde = false, const std::string& conf = "",
                                 const std::map<long, std::set<int>>* only = nullptr,
                                 const std::vector<std::string>& rinexArgs = {}) {
        std::map<long, Pos> sol;
        root.write_file("/daemon.log", Out());
        std::string out;
        std::vector<std::string> rinex = {
            PYTHON3_BIN, RINEX_OBS_PY,        root.file("/daemon.log"), "-o", root.file("/sets.obs"),
            "--week",    std::to_string(week)};
        rinex.insert(rinex.end(), rinexArgs.begin(), rinexArgs.end());
        EXPECT_EQ(e2e::run(root, rinex, &out), 0) << out;
        if (only) root.write_file("/sets.obs", KeepSatellites(root.read_file("/sets.obs"), *only));
        root.write_file(
            "/spp.conf",
            std::string("pos1-posmode =single\npos1-ionoopt =brdc\npos1-tropopt =saas\npos1-elmask =5\n"
                        "pos1-navsys =1\nout-solformat =xyz\nout-timesys =gpst\nout-timeform =tow\n") +
                (raimFde ? "pos1-posopt5 =on\n" : "") + conf);
        std::string text;
        EXPECT_EQ(e2e::run(root,
                           {RNX2RTKP_BIN, "-k", root.file("/spp.conf"), "-o", root.file("/sets.pos"),
                            root.file("/sets.obs"), root.file("/sky.nav")},
                           &text),
                  0)
            << text;
        // The solutions from their own file: the progress lines on standard error would
        // otherwise cut into them.
        std::istringstream in(root.exists("/sets.pos") ? root.read_file("/sets.pos") : "");
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '%') continue;
            std::istringstream l(line);
            double w = 0;
            Pos p{};
            if (l >> w >> p.tow >> p.p[0] >> p.p[1] >> p.p[2]) sol[std::lround(p.tow * 1000)] = p;
        }
        return sol;
    }

    double scale;
    double requestSky = 0;
    e2e::TempRoot root;
    bool ok = false;
    std::unique_ptr<e2e::Process> sim, daemon;
    int ctrl = -1, nmea = -1;
    std::string text;
};

// The GPS satellites whose ephemeris the daemon has taken as valid so far ("EphMgr valid
// GPS,<count> (<sv> IODC:...").
inline std::set<int> ZrgpsValidEphemerides(const std::string& out) {
    std::set<int> svs;
    const std::string key = "EphMgr valid GPS,";
    for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
        const size_t open = out.find('(', at);
        if (open != std::string::npos && open < out.find('\n', at)) svs.insert(atoi(out.c_str() + open + 1));
    }
    return svs;
}

// The NVRAM of a first run in `sky`, aided with the time and a position 2 km off, that ran to
// twenty fixes and quit: it holds the time, the position and the ephemerides it decoded (the
// satellites found last have sent their orbits by then). With `ephemerides` the run goes on
// until those satellites' ephemerides are valid (for a hot start: a satellite without one is
// searched blind). Empty when the run did not get there.
inline std::string NvramOfAWarmRun(const std::string& sky, double scale,
                                   const std::set<int>& ephemerides = {}) {
    SkyDaemon warm(sky, scale);
    EXPECT_TRUE(warm.ok);
    if (!warm.ok) return "";
    EXPECT_TRUE(warm.AidTimeAndPosition(345600)) << warm.Out();
    EXPECT_TRUE(warm.Request()) << warm.Out();
    const bool fixed = !std::isnan(warm.RunForFixes(20, 120));
    EXPECT_TRUE(fixed) << "the first run found no fix";
    auto missing = [&] {
        std::set<int> m = ephemerides;
        for (int sv : ZrgpsValidEphemerides(warm.Out())) m.erase(sv);
        return m;
    };
    // Every frame repeats the orbit in 30 s: 60 s more of the sky give each tracked
    // satellite two chances.
    const double until = warm.SkyTime() + 60;
    e2e::wait_until([&] { return missing().empty() || warm.SkyTime() >= until || !warm.daemon->running(); },
                    std::chrono::milliseconds((long)(60 / scale * 2000.0) + 30000));
    std::string left;
    for (int sv : missing()) left += " " + std::to_string(sv);
    const bool complete = left.empty();
    EXPECT_TRUE(complete) << "no valid ephemeris of:" << left;
    warm.Quit();
    const bool stored =
        ZrgpsCountOf(warm.Out(), "Write NVRAM Ephemeris(GPS,") >= std::max<size_t>(6, ephemerides.size());
    EXPECT_TRUE(stored) << warm.Out();
    return fixed && complete && stored ? warm.root.read_file("/data/gps/zrdata.sto") : "";
}

}  // namespace zrgps_sky
