// zrgps driving through the simulated sky, end to end through its FIFOs on the scaled clock:
// a drive down an urban canyon whose walls reflect the low satellites, with one satellite
// received only off a far reflector for a while, and a faster drive in open sky; and the
// fix report of a static run. The NMEA stream is read by gpsdecode against the sky's
// truth; the daemon's own measurement sets are solved by rnx2rtkp beside it (in the canyon
// also with rnx2rtkp's RAIM exclusion). The DOPs the GSA carries are held against RTKLIB's
// dops() on the same satellites from the sky's truth geometry, with the filter's altitude
// row beside them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "rtklib_oracle.h"
#include "zrgps_daemon.h"
#include "zrgps_fix_errors.h"
#include "zrgps_sky_daemon.h"

using namespace std::chrono_literals;
using namespace zrgps_sky;

namespace {

// HDOP and VDOP of the satellites at `azel` (azimuth, elevation pairs, rad) for east, north,
// up and the clock, with an up-only row of weight `upRow` when it is not 0.
void GeometryDops(const std::vector<double>& azel, double upRow, double out[2]) {
    double g[4][4] = {};
    auto add = [&](const double h[4]) {
        for (int p = 0; p < 4; ++p)
            for (int q = 0; q < 4; ++q) g[p][q] += h[p] * h[q];
    };
    for (size_t i = 0; i + 1 < azel.size(); i += 2) {
        const double az = azel[i], el = azel[i + 1];
        const double h[4] = {-std::cos(el) * std::sin(az), -std::cos(el) * std::cos(az), -std::sin(el), 1.0};
        add(h);
    }
    if (upRow != 0) {
        const double h[4] = {0, 0, upRow, 0};
        add(h);
    }
    // RTKLIB's own inverse: the normal matrix is symmetric, so its storage order does not matter.
    if (matinv(&g[0][0], 4) != 0) {
        out[0] = out[1] = NAN;
        return;
    }
    out[0] = std::sqrt(g[0][0] + g[1][1]);
    out[1] = std::sqrt(g[2][2]);
}

constexpr double kScale = 3;

// The sky's satellites per second of the run: azimuth and elevation (deg), and whether the
// satellite arrives only off a reflector.
struct SkySv {
    double az = 0, el = 0;
    bool nlos = false;
    double extra = 0;
};
struct SkyTruth {
    double tow0 = 0;                          // the time of week at t = 0
    std::map<long, std::map<int, SkySv>> at;  // by whole second t
};

SkyTruth ReadSky(const e2e::TempRoot& root) {
    SkyTruth s;
    std::istringstream in(root.read_lines("/truth.txt"));
    bool first = true;
    for (std::string line; std::getline(in, line);) {
        std::istringstream w(line);
        std::string kind;
        double t = 0;
        w >> kind >> t;
        if (kind == "rx" && first) {
            int week = 0;
            double tow = 0;
            w >> week >> tow;
            s.tow0 = tow - t;
            first = false;
        } else if (kind == "sv") {
            int sv = 0;
            SkySv v;
            if (w >> sv >> v.az >> v.el) s.at[std::lround(t)][sv] = v;
        } else if (kind == "ray") {
            int sv = 0;
            std::string how;
            double extra = 0;
            if (w >> sv >> how >> extra && how == "nlos") {
                SkySv& v = s.at[std::lround(t)][sv];
                v.nlos = true;
                v.extra = extra;
            }
        }
    }
    return s;
}

// One GSA of the stream: the epoch (the GGA before it, GPS time of week in ms), the
// satellites listed and the three DOPs.
struct Gsa {
    long ms = 0;
    std::vector<int> svs;
    double pdop = 0, hdop = 0, vdop = 0;
    bool fix = false;
};

std::vector<Gsa> ReadGsa(const std::string& nmea, double tow0) {
    std::vector<Gsa> out;
    std::istringstream in(nmea);
    long ms = -1;
    for (std::string l; std::getline(in, l);) {
        const std::vector<std::string> f = ZrgpsNmeaFields(l);
        if (f[0] == "$GPGGA" && f.size() > 1 && f[1].size() >= 6) {
            const double tow = SkyDaemon::TowOfUtc(std::stoi(f[1].substr(0, 2)), std::stoi(f[1].substr(2, 2)),
                                                   std::stod(f[1].substr(4)), tow0);
            ms = std::lround(tow * 1000);
        } else if (f[0] == "$GPGSA" && f.size() >= 18 && ms >= 0) {
            Gsa g;
            g.ms = ms;
            g.fix = f[2] == "3";
            for (size_t i = 3; i + 3 < f.size() - 1; i++)
                if (!f[i].empty()) g.svs.push_back(std::stoi(f[i]));
            const size_t n = f.size() - 1;  // the checksum is the last field
            g.pdop = std::stod(f[n - 3]);
            g.hdop = std::stod(f[n - 2]);
            g.vdop = std::stod(f[n - 1]);
            out.push_back(g);
        }
    }
    return out;
}

// The satellites named after `key` in the log: the filter's fault-detection exclusions, or
// those its a-priori screening left out of an update.
std::set<int> NamedSatellites(const std::string& out, const std::string& key) {
    std::set<int> svs;
    for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1))
        svs.insert(atoi(out.c_str() + at + key.size()));
    return svs;
}
std::set<int> FdiExclusions(const std::string& out) {
    return NamedSatellites(out, "FDI Rmv SvId:");
}
std::set<int> ScreeningExclusions(const std::string& out) {
    return NamedSatellites(out, "PR screening excludes SvId ");
}

class ZrgpsDrive : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {PYTHON3_BIN, RNX2RTKP_BIN, GPSDECODE_BIN})
            ASSERT_EQ(access(tool, X_OK), 0) << tool << " not found (scripts/setup installs it)";
    }
    // The daemon aided with the host's time and a position 2 km off, asked for a fix a
    // second until `fixes` came or the sky ran `maxSky` s.
    static double Start(SkyDaemon& run, size_t fixes, double maxSky) {
        EXPECT_TRUE(run.GiveTime(345600)) << run.Out();
        EXPECT_TRUE(run.Send("irm set_aid pos Lat 37.42 Lon 11.53 Alt 250 HorAcc 3000 VerAcc 100\n",
                             "IRM: ZrctIrmSetAid_pos"))
            << run.Out();
        EXPECT_TRUE(run.Request()) << run.Out();
        return run.RunForFixes(fixes, maxSky);
    }
};

// Down a street 40 m wide between 25 m walls at 10 m/s: the satellites low across the
// street arrive only off the far wall, 20 to 30 m late; from 55 s to 80 s of the sky one
// high satellite comes only off a reflector 300 m away. The a-priori screening leaves late
// pseudoranges out; the far one's residuals are screened out or raise the filter's alarm,
// and fault detection removes only satellites the truth marks as reflected;
// the output gates hold back the epochs it spoils, no fix is reported beyond the 400 m gate,
// and the median and 95th-percentile errors are at most rnx2rtkp's.
TEST_F(ZrgpsDrive, CanyonAtTenMetresASecondExcludesTheReflectedSatellites) {
    SkyDaemon run(
        "seed=5 level=-125,10 route=37.4027,11.5336,250,10 route=37.4027,11.5472,250,10 "
        "canyon=-1,20,25,6,25,1000 nlos=23,55,80,300,0",
        kScale);
    ASSERT_TRUE(run.ok);
    const double first = Start(run, 1, 80);
    ASSERT_FALSE(std::isnan(first)) << "no fix within 80 s of the request\n" << run.Nmea();
    // On to 105 s of the sky.
    run.RunForFixes(1000, 105 - run.requestSky);
    const std::string out = run.Out();
    run.Quit();
    const SkyTruth sky = ReadSky(run.root);
    // rnx2rtkp's default code error (0.3 m) fails its own chi-square test on nearly every
    // epoch of the street: it is given errors of the canyon's size, 3 m at the zenith.
    const FixErrors r =
        CompareFixes("Canyon", run, first, true, "stats-errphase =0.03\nstats-errphaseel =0.03\n");
    ASSERT_GE(r.all.size(), 25u);

    // The exclusions name reflected satellites only (the far one is removed by fault
    // detection in some runs, left out of the update in others).
    constexpr int kFar = 23;
    const std::set<int> fdi = FdiExclusions(out);
    const size_t large = ZrgpsCountOf(out, "ZR009 KF Large residuals");
    printf("Canyon: %zu large-residual alarms, fault detection removed", large);
    std::set<int> everNlos;
    for (auto& t : sky.at)
        for (auto& s : t.second)
            if (s.second.nlos) everNlos.insert(s.first);
    for (int sv : fdi) {
        printf(" %d", sv);
        EXPECT_TRUE(everNlos.count(sv)) << "SV " << sv << " was removed but always arrived directly";
    }
    printf("\n");
    // The a-priori screening leaves out pseudoranges that arrive late: only reflected
    // satellites, the far one among them unless its residuals raised the alarm first.
    const std::set<int> screened = ScreeningExclusions(out);
    printf("Canyon: %zu pseudoranges left out by the screening, of SVs",
           ZrgpsCountOf(out, "PR screening excludes"));
    for (int sv : screened) {
        printf(" %d", sv);
        EXPECT_TRUE(everNlos.count(sv)) << "SV " << sv << " was screened out but always arrived directly";
    }
    printf("\n");
    EXPECT_FALSE(screened.empty()) << "the screening left no reflection out";
    EXPECT_TRUE(large > 0 || screened.count(kFar))
        << "the far reflection was neither alarmed nor screened out";

    // Epoch by epoch (each GSA, with or without a fix): while the far satellite arrives
    // directly it is in most fixes; while it comes off the far reflector the epoch is
    // either held back by the output gates or fixed without it. The wall reflections and
    // the direct satellites are counted for the table.
    size_t farWindow = 0, farHeld = 0, farIn = 0, directEpochs = 0, directIn = 0;
    size_t wallIn = 0, wallAll = 0, losIn = 0, losAll = 0;
    for (const Gsa& g : ReadGsa(run.Nmea(), sky.tow0)) {
        auto at = sky.at.find(std::lround(g.ms / 1000.0 - sky.tow0));
        if (at == sky.at.end()) continue;
        auto far = at->second.find(kFar);
        if (far == at->second.end()) continue;
        const std::set<int> used(g.svs.begin(), g.svs.end());
        if (far->second.nlos) {
            ++farWindow;
            farHeld += !g.fix;
            farIn += g.fix && used.count(kFar);
        } else if (g.fix) {
            ++directEpochs;
            directIn += used.count(kFar);
        }
        if (!g.fix) continue;
        for (auto& s : at->second) {
            if (s.first == kFar) continue;
            const bool in = used.count(s.first) > 0;
            (s.second.nlos ? wallAll : losAll)++;
            (s.second.nlos ? wallIn : losIn) += in;
        }
    }
    printf(
        "Canyon: SV %d off the far reflector for %zu epochs: %zu held back, %zu fixed with it, %zu without; "
        "arriving directly it was in %zu of %zu fixes\n",
        kFar, farWindow, farHeld, farIn, farWindow - farHeld - farIn, directIn, directEpochs);
    printf("Canyon: in the fixes: wall reflections %zu of %zu, direct satellites %zu of %zu\n", wallIn,
           wallAll, losIn, losAll);
    ASSERT_GE(farWindow, 20u);
    ASSERT_GE(directEpochs, 5u);
    EXPECT_GT(directIn * 2, directEpochs) << "the far satellite was not good even before its reflection";
    EXPECT_LT(farIn * 4, farWindow) << "fixes with the satellite 300 m off were reported";

    // The output gates: no fix reported with an accuracy beyond 400 m.
    for (auto& a : run.ReportedAccuracy(sky.tow0)) EXPECT_LE(a.second, 400.0) << "at " << a.first << " ms";
    // The errors beside rnx2rtkp's with its RAIM exclusion, which solves far more of the
    // street's sets than without it: the better of its two counts.
    ASSERT_GE(r.oursFde.size(), 15u) << "rnx2rtkp with its RAIM exclusion solved too few of the sets";
    EXPECT_GE(r.oursFde.size(), r.ours.size());
    EXPECT_LE(Percentile(r.oursFde, 0.5), Percentile(r.theirsFde, 0.5));
    EXPECT_LE(Percentile(r.oursFde, 0.95), Percentile(r.theirsFde, 0.95));
}

// East at 20 m/s in open sky, a kilometre north of the built-in road the other drives follow,
// beside rnx2rtkp on the satellites each fix used (rnx2rtkp reads every ephemeris from the
// sky's file, the daemon only those it has decoded). On that road a cold first fix is held to
// the road (the tunnel countdown stands at 6 until the first fix), the time turns fine at once,
// and in about half the runs the tracks' bit buffers are reset before the other satellites'
// ephemerides are complete: the fix then stays on three satellites and the altitude for half a
// minute, which is the start, not the drive.
TEST_F(ZrgpsDrive, TwentyMetresASecondInOpenSky) {
    SkyDaemon run("seed=5 level=-125,10 route=37.4127,11.5336,250,20 route=37.4127,11.5636,250,20", kScale);
    ASSERT_TRUE(run.ok);
    const double first = Start(run, 1, 80);
    ASSERT_FALSE(std::isnan(first)) << "no fix within 80 s of the request\n" << run.Nmea();
    // Every fix to 128 s of the sky, before the route's end at 132 s (on a loaded machine the
    // daemon's output can lag the sky by several seconds): about 80. Both solutions are worst at
    // the first two or three epochs, whose sets are the start's; over thirty-odd epochs the 95th
    // percentile was the second worst of them, a start epoch, and not the drive.
    run.RunForFixes(1000, 128 - run.requestSky);
    run.Quit();
    const FixErrors r = CompareFixes("Drive at 20 m/s", run, first, false, "", true);
    ASSERT_GE(r.ours.size(), 30u);
    EXPECT_LE(Percentile(r.ours, 0.5), Percentile(r.theirs, 0.5));
    EXPECT_LE(Percentile(r.ours, 0.95), Percentile(r.theirs, 0.95));
}

// A static run's fix report: the GSA's DOPs are RTKLIB's on the satellites it lists (from
// the sky's geometry at the epoch), its PDOP their root sum square; the GGA's HDOP field
// carries a tenth of the reported accuracy, which holds the true error at least 68 % of
// the time.
TEST_F(ZrgpsDrive, FixReportCarriesRtklibsDopsAndTheAccuracy) {
    SkyDaemon run("seed=5 level=-125,10", kScale);
    ASSERT_TRUE(run.ok);
    const double first = Start(run, 25, 110);
    ASSERT_FALSE(std::isnan(first)) << "no fix within 110 s of the request\n" << run.Nmea();
    const std::string out = run.Out();
    run.Quit();
    const SkyTruth sky = ReadSky(run.root);
    const FixErrors r = CompareFixes("Fix report", run, first);
    ASSERT_GE(r.all.size(), 20u);
    EXPECT_GE(double(r.within), 0.68 * double(r.withAccuracy));

    // The GGA's HDOP field against the accuracy the filter logged with each valid fix
    // ("ZR006 Lat=... EstAcc=... dts=...(...:sigma) Valid"), the fix found by its position;
    // the time offset's sigma (us) kept by the GGA's epoch.
    struct Logged {
        double lat, lon, acc;
        long dtsSigmaUs;
    };
    std::vector<Logged> logged;
    for (size_t at = out.find("ZR006 Lat="); at != std::string::npos; at = out.find("ZR006 Lat=", at + 1)) {
        const std::string line = out.substr(at, out.find('\n', at) - at);
        Logged g{};
        double alt = 0, altAcc = 0;
        int mask = 0;
        long dts = 0, corr = 0;
        if (line.find(" Valid") != std::string::npos &&
            sscanf(line.c_str(),
                   "ZR006 Lat=%lf Lon=%lf Alt=%lf EstAcc=%lf AltAcc=%lf AccMask=%d dts=%ld(%ld:%ld)", &g.lat,
                   &g.lon, &alt, &g.acc, &altAcc, &mask, &dts, &corr, &g.dtsSigmaUs) == 9)
            logged.push_back(g);
    }
    std::map<long, long> dtsSigmaAt;  // by the GGA's epoch (ms)
    {
        // Both come in epoch order, and a receiver at rest reports the same position to the
        // log's 1e-6 degree for many epochs: each GGA takes the next logged fix at its
        // position, never one an earlier GGA took.
        size_t next = 0;
        std::istringstream in(run.Nmea());
        for (std::string l; std::getline(in, l);) {
            const std::vector<std::string> f = ZrgpsNmeaFields(l);
            if (f[0] != "$GPGGA" || f.size() < 9 || f[6] == "0" || f[1].size() < 6 || f[2].size() < 4 ||
                f[4].size() < 5)
                continue;
            const double lat = std::stod(f[2].substr(0, 2)) + std::stod(f[2].substr(2)) / 60;
            const double lon = std::stod(f[4].substr(0, 3)) + std::stod(f[4].substr(3)) / 60;
            const double tow = SkyDaemon::TowOfUtc(std::stoi(f[1].substr(0, 2)), std::stoi(f[1].substr(2, 2)),
                                                   std::stod(f[1].substr(4)), sky.tow0);
            for (size_t i = next; i < logged.size(); ++i) {
                const Logged& g = logged[i];
                if (std::fabs(g.lat - lat) > 2e-6 || std::fabs(g.lon - lon) > 2e-6) continue;
                EXPECT_NEAR(std::stod(f[8]) * 10, g.acc, 0.5) << l;
                dtsSigmaAt[std::lround(tow * 1000)] = g.dtsSigmaUs;
                next = i + 1;
                break;
            }
        }
    }
    printf("Fix report: %zu of %zu valid fixes' GGA HDOP fields held against the logged accuracy\n",
           dtsSigmaAt.size(), r.all.size());
    EXPECT_GE(dtsSigmaAt.size() + 2, r.all.size());

    // While the time is still coarse the DOPs carry the time offset as a fifth unknown:
    // those epochs are counted, not compared.
    size_t coarse = 0;
    size_t checked = 0;
    double worstH = 0, worstV = 0, worstRowV = 0;
    for (const Gsa& g : ReadGsa(run.Nmea(), sky.tow0)) {
        if (!g.fix || g.svs.size() < 4) continue;
        auto sigma = dtsSigmaAt.find(g.ms);
        if (sigma == dtsSigmaAt.end() || sigma->second > 1000) {
            ++coarse;
            continue;
        }
        auto at = sky.at.find(std::lround(g.ms / 1000.0 - sky.tow0));
        if (at == sky.at.end()) continue;
        std::vector<double> azel;
        for (int sv : g.svs) {
            auto s = at->second.find(sv);
            ASSERT_NE(s, at->second.end()) << "SV " << sv << " listed but not in the sky";
            azel.push_back(s->second.az * M_PI / 180);
            azel.push_back(s->second.el * M_PI / 180);
        }
        double dop[4] = {};
        dops(int(g.svs.size()), azel.data(), 0.0, dop);
        // The filter's DOPs carry, beside the satellites, the altitude row of a fix on the
        // ground, weighted 10 m over its sigma (100 m without an altitude measurement, as
        // here): the same least squares with that row, checked first against dops() without
        // it. With ten satellites the row moves VDOP by a few hundredths; with five it can
        // take a tenth and more off.
        double mine[2], withRow[2];
        GeometryDops(azel, 0.0, mine);
        GeometryDops(azel, 10.0 / 100.0, withRow);
        EXPECT_NEAR(mine[0], dop[2], 1e-6);
        EXPECT_NEAR(mine[1], dop[3], 1e-6);
        // The GSA prints one decimal.
        EXPECT_NEAR(g.hdop, withRow[0], 0.05 + 0.02 * withRow[0]) << "at " << g.ms << " ms";
        EXPECT_NEAR(g.vdop, withRow[1], 0.05 + 0.02 * withRow[1]) << "at " << g.ms << " ms";
        EXPECT_NEAR(g.pdop, std::hypot(g.hdop, g.vdop), 0.051) << "at " << g.ms << " ms";
        worstH = std::max(worstH, std::fabs(g.hdop - withRow[0]));
        worstV = std::max(worstV, std::fabs(g.vdop - withRow[1]));
        worstRowV = std::max(worstRowV, dop[3] - withRow[1]);
        ++checked;
    }
    printf(
        "Fix report: %zu GSA checked against dops() with the altitude row, largest differences HDOP %.3f, "
        "VDOP %.3f (the row took up to %.3f off VDOP); %zu with a coarse time\n",
        checked, worstH, worstV, worstRowV, coarse);
    EXPECT_GE(checked, 15u);
}

}  // namespace
