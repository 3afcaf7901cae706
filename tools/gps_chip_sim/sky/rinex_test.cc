// The sky's RINEX files through RTKLIB's rnx2rtkp: single-point positions from the
// observation and navigation files must land on the truth receiver, static and moving.
#include "rinex.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sky_opts.h"
#include "test_util.h"

using namespace gpssky;

namespace {

using skytest::run;

using skytest::tmpdir;

struct Fix {
    int week;
    double tow, xyz[3];
    int q, ns;
};

std::vector<Fix> solve(const std::string& obs, const std::string& nav, const std::string& conf) {
    std::vector<Fix> r;
    std::istringstream in(
        run(std::string(RNX2RTKP_BIN) + " -k " + conf + " -e " + obs + " " + nav + " 2>/dev/null"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '%') continue;
        Fix f{};
        std::istringstream ls(line);
        if (ls >> f.week >> f.tow >> f.xyz[0] >> f.xyz[1] >> f.xyz[2] >> f.q >> f.ns) r.push_back(f);
    }
    return r;
}

}  // namespace

TEST(SkyRinex, SinglePointPositionsFromTheSkysFilesLandOnTheTruth) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        long seconds;
    } cases[] = {
        {"static", {"seed=3"}, 60},
        {"static, other sky and clock",
         {"seed=8", "tow=200000", "clock=-3e-4,-8e-7,1e-10", "clock_step=20.5,1e-3"},
         40},
        // 20 m/s north, a turn to the east, then a 250 m/s leg.
        {"waypoints",
         {"seed=5", "waypoint=0,37.4,11.53,250", "waypoint=30,37.4054,11.53,250",
          "waypoint=60,37.4054,11.5368,260", "waypoint=80,37.4054,11.5368,260",
          "waypoint=100,37.4054,11.5934,300"},
         110},
    };
    int n = 0;
    for (const Case& k : cases) {
        Options o;
        std::string err, args;
        for (const std::string& w : k.words) {
            ASSERT_TRUE(apply_option(w, &o, &err)) << err;
            args += " " + w;
        }
        Sky sky(o);
        std::string base = tmpdir() + "/sky_rinex_" + std::to_string(getpid()) + "_" + std::to_string(n++);
        std::string obs = base + ".obs", nav = base + ".nav", conf = base + ".conf";
        int rc = std::system((std::string(GPS_SKY_BIN) + " --seconds " + std::to_string(k.seconds) +
                              " --rinex-obs " + obs + " --rinex-nav " + nav + " --truth /dev/null" + args)
                                 .c_str());
        ASSERT_EQ(rc, 0) << k.name;
        {
            std::ofstream c(conf);
            c << "out-timeform=tow\nout-timendec=6\npos1-posmode=single\npos1-navsys=1\npos1-ionoopt="
                 "brdc\npos1-tropopt=saas\npos1-elmask="
              << o.mask_deg << "\n";
        }
        std::vector<Fix> fixes = solve(obs, nav, conf);
        ASSERT_EQ(fixes.size(), static_cast<size_t>(k.seconds)) << k.name;
        double worst = 0;
        for (const Fix& f : fixes) {
            EXPECT_EQ(f.q, 5) << k.name;
            EXPECT_GE(f.ns, 5) << k.name;
            // The solution is tagged with GPS time (the receiver's reading less its bias).
            double t = (f.week - o.week) * kSecPerWeek + f.tow - o.tow0;
            double pos[3], vel[3];
            sky.rx_state(t, pos, vel);
            double d = std::sqrt(std::pow(f.xyz[0] - pos[0], 2) + std::pow(f.xyz[1] - pos[1], 2) +
                                 std::pow(f.xyz[2] - pos[2], 2));
            worst = std::max(worst, d);
            EXPECT_LT(d, 5.0) << k.name << " t " << t;
            // and at the true time of the epoch's whole second of the receiver clock.
            EXPECT_NEAR(t, sky.true_time_of_local(std::round(t + sky.clk_bias(t))), 1e-6) << k.name;
        }
        RecordProperty(k.name, std::to_string(worst));
        for (const std::string& p : {obs, nav, conf}) std::remove(p.c_str());
    }
}

// The headers a reader needs, and every record in its columns.
TEST(SkyRinex, FilesKeepTheirColumns) {
    Options o;
    Sky sky(o);
    std::string path = tmpdir() + "/sky_rinex_cols_" + std::to_string(getpid());
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(write_rinex_obs(f, sky, 3));
    std::fclose(f);
    std::ifstream in(path);
    std::string line;
    bool header = true;
    int epochs = 0, recs = 0, want = 0;
    while (std::getline(in, line)) {
        if (header) {
            ASSERT_EQ(line.size(), 80u) << line;
            if (line.substr(60, 13) == "END OF HEADER") header = false;
            continue;
        }
        if (line[0] == '>') {
            EXPECT_EQ(recs, want);
            recs = 0;
            want = std::atoi(line.substr(32, 3).c_str());
            epochs++;
            continue;
        }
        ASSERT_EQ(line[0], 'G');
        ASSERT_GE(line.size(), 3u + 4 * 16 - 2);
        int sv = std::atoi(line.substr(1, 2).c_str());
        Obs ob = sky.observe(sv, epochs - 1);
        EXPECT_NEAR(std::atof(line.substr(3, 14).c_str()), ob.pseudorange, 1e-3);
        EXPECT_NEAR(std::atof(line.substr(19, 14).c_str()), -ob.carrier_cyc, 1e-3);
        EXPECT_NEAR(std::atof(line.substr(35, 14).c_str()), ob.doppler * kL1Hz, 1e-3);
        EXPECT_NEAR(std::atof(line.substr(51, 14).c_str()), ob.cn0, 1e-3);
        recs++;
    }
    EXPECT_EQ(recs, want);
    EXPECT_EQ(epochs, 3);
    std::remove(path.c_str());
}
