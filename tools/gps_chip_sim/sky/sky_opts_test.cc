/*
 * Checks how option words become fields of Options, first by calling apply_option directly and
 * then through the built tool. Accepted words go into one shared Options, so their effects add up
 * and list entries keep the order of the words. Refused words each get a fresh Options, whose
 * checked fields must still hold their starting values. The last test runs the tool as a shell
 * command and reads back the truth log it wrote, to see that the options reached the simulated
 * sky.
 */
#include "sky_opts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

using namespace gpssky;

TEST(SkyOptions, GoodWordsSetWhatTheySay) {
    Options o;
    std::string err;
    ASSERT_TRUE(apply_option("seed=7", &o, &err)) << err;
    ASSERT_TRUE(apply_option("pos=37.5,-122.25,30", &o, &err)) << err;
    ASSERT_TRUE(apply_option("clock=1e-4,3e-7,0", &o, &err)) << err;
    ASSERT_TRUE(apply_option("ramp=4,10,20,0,-25", &o, &err)) << err;
    ASSERT_TRUE(apply_option("block=0,30,31", &o, &err)) << err;
    ASSERT_TRUE(apply_option("svs=2,4,9", &o, &err)) << err;
    ASSERT_TRUE(apply_option("drift_step=12,5e-7", &o, &err)) << err;
    ASSERT_EQ(o.drift_steps.size(), 1u);
    EXPECT_EQ(o.drift_steps[0].t, 12.0);
    EXPECT_EQ(o.drift_steps[0].dt, 5e-7);
    EXPECT_EQ(o.seed, 7u);
    EXPECT_NEAR(o.path[0].lla[1] * 180 / kPi, -122.25, 1e-9);
    EXPECT_EQ(o.clk_drift, 3e-7);
    // ramp and block both append to levels: entry 0 is the ramp of SV 4, entry 1 the block, which
    // ends at -99 dB.
    ASSERT_EQ(o.levels.size(), 2u);
    EXPECT_EQ(o.levels[0].sv, 4);
    EXPECT_EQ(o.levels[1].db_to, -99.0);
    EXPECT_EQ(o.svs, (std::vector<int>{2, 4, 9}));
    // pos left one point in path; two waypoints make two and not three, so the first waypoint
    // replaces that point.
    ASSERT_TRUE(apply_option("waypoint=0,37.5,-122.25,30", &o, &err)) << err;
    ASSERT_TRUE(apply_option("waypoint=60,37.51,-122.25,30", &o, &err)) << err;
    EXPECT_EQ(o.path.size(), 2u);
}

TEST(SkyOptions, BadWordsAreRefusedAndChangeNothing) {
    // Among the range cases, tow=604800 is one past the last second of a week, and ramp=1,5,4,0,0
    // ends before it begins.
    const char* bad[] = {"seed",
                         "=3",
                         "nope=1",
                         "seed=-1",
                         "seed=1.5",
                         "pos=91,0,0",
                         "pos=1,2",
                         "waypoint=-1,0,0,0",
                         "clock=1,2",
                         "ramp=40,0,1,0,0",
                         "drift_step=-1,5e-7",
                         "drift_step=1,0.5",
                         "drift_step=1",
                         "ramp=1,5,4,0,0",
                         "svs=0",
                         "svs=1,,2",
                         "level=5,1",
                         "fade=1,0",
                         "tow=604800",
                         "mask=nan",
                         "week=1e9"};
    for (const char* w : bad) {
        Options o;
        // A marked seed, so that a refused seed=-1 or seed=1.5 which still wrote its value would
        // show.
        o.seed = 99;
        std::string err;
        EXPECT_FALSE(apply_option(w, &o, &err)) << w;
        EXPECT_FALSE(err.empty()) << w;
        EXPECT_EQ(o.seed, 99u) << w;
        EXPECT_EQ(o.path.size(), 1u) << w;
        EXPECT_TRUE(o.levels.empty()) << w;
    }
    Options o;
    std::string err;
    ASSERT_TRUE(apply_option("waypoint=10,1,1,1", &o, &err));
    EXPECT_FALSE(apply_option("waypoint=10,1,1,1", &o, &err)) << "times must rise";
}

TEST(SkyTool, WritesTheTruthLogAndRefusesBadOptions) {
    const char* t = std::getenv("TMPDIR");
    std::string dir = t && *t ? t : "/tmp";
    std::string truth = dir + "/gps_sky_tool_" + std::to_string(getpid()) + ".log";
    std::string cmd =
        std::string("'") + GPS_SKY_BIN + "' --seconds 3 --truth '" + truth + "' seed=3 level=-130,0";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(truth);
    std::string line;
    int rx = 0, sv = 0;
    while (std::getline(in, line)) {
        if (line.rfind("rx ", 0) == 0) rx++;
        if (line.rfind("sv ", 0) == 0) {
            sv++;
            std::istringstream ls(line);
            std::string k;
            double v[12];
            // Once k has taken the word "sv", v[i] is the line's number i, counted from 0.
            ls >> k;
            for (double& x : v) ls >> x;
            EXPECT_NEAR(v[10], -130.0, 1e-9) << line;  // level, no elevation loss
            EXPECT_NEAR(v[11], 42.0, 1e-9) << line;    // C/N0 over the -172 dBm/Hz floor
        }
    }
    EXPECT_EQ(rx, 3);
    // Over three epochs, more than 12 lines means more than four satellites a second on average.
    EXPECT_GT(sv, 12);
    std::remove(truth.c_str());
    std::string bad = std::string("'") + GPS_SKY_BIN + "' pos=1,2 2>/dev/null";
    EXPECT_NE(std::system(bad.c_str()), 0);
}
