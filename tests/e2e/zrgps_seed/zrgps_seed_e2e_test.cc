// The navigation filter's seeds through the daemon against the GPS chip simulator's sky: a
// position on the far side of the Earth, a stored position 200 km off, a recent one 200 km
// off, and assistance positions from the control FIFO that no receiver could be at. Each
// run must end in fixes near the sky's truth, read back through gpsdecode, with nothing in
// the NMEA stream that is not a number and no assertion.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "e2e.h"
#include "zrgps_daemon.h"
#include "zrgps_sky_daemon.h"

using namespace std::chrono_literals;
using namespace zrgps_sky;

namespace {

// The cold sky of the cold-start test: no aiding, a 1 ppm oscillator.
constexpr const char* kColdSky = "seed=3 clock=1.5e-4,1e-6,1e-10";
// The sky of the hot start: its receiver sits near 37.4027 N, 11.5336 E.
constexpr const char* kHotSky = "seed=5 level=-125,10";
constexpr double kScale = 3;

// The horizontal errors (m) of every decoded fix against the truth at its time.
std::vector<double> FixErrors(SkyDaemon& run) {
    int week = 0;
    std::map<long, Pos> truth;
    run.Truth(&week, &truth);
    EXPECT_FALSE(truth.empty());
    std::vector<double> err;
    if (truth.empty()) return err;
    for (auto& f : run.DecodedFixes(truth.begin()->second.tow)) {
        auto it = truth.lower_bound(std::lround(f.second.tow));
        const Pos& t = it == truth.end() ? truth.rbegin()->second : it->second;
        err.push_back(Horizontal(f.second.p, t.p));
    }
    return err;
}

// The assistance positions the assistance-position manager took or refused: its lines for
// the filter's own fixes are not counted.
size_t Processed(const std::string& out) {
    size_t n = 0;
    for (size_t at = out.find("ZrPeAsstPosMgr::ProcessAssistance"); at != std::string::npos;
         at = out.find("ZrPeAsstPosMgr::ProcessAssistance", at + 1)) {
        const size_t end = out.find('\n', at);
        if (out.substr(at, end == std::string::npos ? std::string::npos : end - at).find("Src:FROM_KF") ==
            std::string::npos)
            ++n;
    }
    return n;
}

// Where `text` first occurs in `out`, or npos.
size_t At(const std::string& out, const char* text) {
    return out.find(text);
}

// Nothing that is not a number in the NMEA stream, no assertion in the log.
void ExpectSane(SkyDaemon& run, const std::string& out) {
    const std::string& nmea = run.Nmea();
    for (const char* bad : {"nan", "NaN", "NAN", "inf"}) EXPECT_EQ(nmea.find(bad), std::string::npos) << bad;
    EXPECT_EQ(out.find("Assertion failed"), std::string::npos);
}

// Runs to 20 fixes and holds them against the truth: the first within `firstMax` s of the
// sky, 95 % within 15 m. The daemon quits cleanly; `out` holds its log either way.
void ExpectFixes(const char* name, SkyDaemon& run, double firstMax, std::string* out) {
    const double first = run.RunForFixes(1, firstMax);
    if (!std::isnan(first)) run.RunForFixes(20, firstMax + 40);
    *out = run.Out();
    run.Quit();
    ExpectSane(run, *out);
    ASSERT_FALSE(std::isnan(first)) << name << ": no fix within " << firstMax << " s of the sky\n"
                                    << run.Nmea();
    const std::vector<double> err = FixErrors(run);
    printf("%s: first fix at %.1f s of the sky, %zu fixes, median %.2f m, 95th percentile %.2f m\n", name,
           first, err.size(), Percentile(err, 0.5), Percentile(err, 0.95));
    ASSERT_GE(err.size(), 15u);
    EXPECT_LE(Percentile(err, 0.95), 15.0);
}

class ZrgpsSeed : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {PYTHON3_BIN, GPSDECODE_BIN})
            ASSERT_EQ(access(tool, X_OK), 0) << tool << " not found (scripts/setup installs it)";
    }
};

// A position on the far side of the Earth, given by the host as fresh: every satellite the
// chip measures lies far below its horizon. At the first epoch that has satellite states the
// seed is thrown away, before any integrity check; Doppler navigation seeds the filter.
TEST_F(ZrgpsSeed, FarSideOfTheEarthIsDiscardedAtOnce) {
    SkyDaemon run(kColdSky, kScale);
    ASSERT_TRUE(run.ok);
    ASSERT_TRUE(run.Send("irm set_aid pos Lat -37.4027 Lon -168.4664 Alt 250 HorAcc 3000 VerAcc 100\n",
                         "IRM: ZrctIrmSetAid_pos"))
        << run.Out();
    ASSERT_TRUE(run.Request()) << run.Out();
    std::string out;
    ExpectFixes("Far side", run, 120, &out);
    if (HasFatalFailure()) return;
    const size_t est = At(out, "<SKFNAV> SKF_EST!!!");
    const size_t wrong = At(out, "<SKFNAV> wrong initial pos, discard initial pos!");
    ASSERT_NE(est, std::string::npos) << "the host's position never seeded the filter";
    ASSERT_NE(wrong, std::string::npos);
    EXPECT_LT(est, wrong);
    // At once: in the epoch the first ephemeris gives the first satellite state.
    const size_t eph = At(out, "EphMgr valid GPS");
    ASSERT_NE(eph, std::string::npos);
    EXPECT_LT(eph, wrong);
    EXPECT_EQ(ZrgpsCountOf(out.substr(eph, wrong - eph), "<SKFNAV> SKF_EST!!!"), 0u)
        << "the seed outlived the first satellite state";
    const size_t qa = At(out, "<SKFNAV> Int QA");
    EXPECT_TRUE(qa == std::string::npos || wrong < qa) << "the seed was checked for integrity first";
    EXPECT_NE(out.find("<SKFNAV> SKF_AUTO!!!", wrong), std::string::npos);
    EXPECT_NE(out.find("<SKFNAV> DN.lla = ", wrong), std::string::npos);
}

// 200 km north of the hot sky's receiver.
constexpr const char* kOffPosition = "Lat 39.2027 Lon 11.5336 Alt 250 HorAcc 3000 VerAcc 100";
constexpr const char* kOffRead = "Read NVRAM REFPOS: (39.2027";

// The NVRAM of a run a minute before, in the same sky, that holds the time, the
// ephemerides and a position 200 km off with 3 km accuracy. A first run fixes and writes the
// ephemerides; a second starts from them, is given the position before its request and
// quits before its first fix, so that the position it writes is that one.
std::string NvramWithAnOffPosition() {
    const std::string nvram = NvramOfAWarmRun(kHotSky, kScale);
    if (nvram.empty()) return "";
    SkyDaemon off(std::string(kHotSky) + " tow=345660", kScale, nvram);
    EXPECT_TRUE(off.ok);
    if (!off.ok) return "";
    EXPECT_TRUE(off.GiveTime(345660)) << off.Out();
    EXPECT_TRUE(off.Send(std::string("irm set_aid pos ") + kOffPosition + "\n", "IRM: ZrctIrmSetAid_pos"))
        << off.Out();
    EXPECT_TRUE(off.Request()) << off.Out();
    // The host's position is taken as the engine starts; the stored one is then not read.
    EXPECT_TRUE(e2e::wait_until(
        [&] { return off.Out().find("ProcessAssistance(lla: [39.20270 11.53360") != std::string::npos; },
        60s))
        << off.Out();
    off.Quit();
    EXPECT_EQ(off.Fixes(), 0u) << "the second run fixed before it quit";
    return off.root.read_file("/data/gps/zrdata.sto");
}

// A stored seed 200 km off: how old the NVRAM says it is, the filter's seed source it gives,
// and what the integrity check makes of it. The hot run sees five satellites: the filter,
// started from the seed, lands on no place near the ground before its first check, and Doppler
// navigation has the five range rates it needs. (With more satellites in view the filter pulls
// itself from the seed onto the truth before it is checked, and the check passes.)
struct StoredSeed {
    const char* name;
    const char* startup;                // an NVRAM override sent before the request, or null
    const char* source;                 // the seeding's line for it
    std::vector<const char*> expected;  // logged in this order after it
    bool fallsBack;                     // the seed is rejected at its first failed check and the run fixes
};

// Five satellites all round the sky, one near the zenith and four 30 to 40 degrees up: the
// others of the hot sky are blocked throughout.
constexpr const char* kFiveSatellites =
    " block=3,0,1000 block=10,0,1000 block=23,0,1000 block=25,0,1000 block=30,0,1000"
    " block=31,0,1000";

class ZrgpsStoredSeed : public ZrgpsSeed, public ::testing::WithParamInterface<StoredSeed> {};

// The hot run a minute after the NVRAM was written, from it, with the host's time: the stored
// position becomes the seed and the integrity check finds it 200 km from where the filter
// converged.
TEST_P(ZrgpsStoredSeed, SeedFromNvram200KmOff) {
    const StoredSeed& c = GetParam();
    const std::string nvram = NvramWithAnOffPosition();
    ASSERT_FALSE(nvram.empty());
    SkyDaemon run(std::string(kHotSky) + kFiveSatellites + " tow=345720", kScale, nvram);
    ASSERT_TRUE(run.ok);
    if (c.startup) {
        ASSERT_TRUE(run.Send(std::string(c.startup) + "\n", "IRM: ZRCT_IRM_STARTUP\n")) << run.Out();
    }
    ASSERT_TRUE(run.GiveTime(345720)) << run.Out();
    ASSERT_TRUE(run.Request()) << run.Out();
    const char* kFailed = "<SKFNAV> Int QA failed!";
    std::string out;
    if (c.fallsBack) {
        ExpectFixes(c.name, run, 90, &out);
        if (HasFatalFailure()) return;
    } else {
        // Kept through more failed checks than the fall-back would wait for, unless the filter
        // pulls itself onto the truth first and passes.
        EXPECT_TRUE(e2e::wait_until(
            [&] {
                const std::string o = run.Out();
                return ZrgpsCountOf(o, kFailed) >= 7 || o.find("<SKFNAV> Int QA passed") != std::string::npos;
            },
            60s))
            << run.Out();
        out = run.Out();
        run.Quit();
        ExpectSane(run, out);
    }
    const size_t read = At(out, kOffRead);
    ASSERT_NE(read, std::string::npos) << "the NVRAM's position is not the one 200 km off";
    const size_t seeded = out.find(c.source, read);
    ASSERT_NE(seeded, std::string::npos) << c.source;
    size_t at = seeded;
    for (const char* line : c.expected) {
        SCOPED_TRACE(line);
        const size_t next = out.find(line, at);
        ASSERT_NE(next, std::string::npos) << "not logged after what came before it";
        at = next;
    }
    const size_t fallback = out.find("will try doppler nav.", seeded);
    printf("%s: %zu failed integrity checks, %s\n", c.name, ZrgpsCountOf(out.substr(seeded), kFailed),
           fallback == std::string::npos ? "no fall-back" : "then the fall-back to Doppler navigation");
    if (!c.fallsBack) {
        EXPECT_EQ(fallback, std::string::npos);
        EXPECT_EQ(out.find("consecutive intQA fail", seeded), std::string::npos);
        EXPECT_EQ(out.find("rmv init pos", seeded), std::string::npos);
        return;
    }
    ASSERT_NE(fallback, std::string::npos);
    // Rejected at once: at the first failed check.
    EXPECT_EQ(ZrgpsCountOf(out.substr(seeded, fallback - seeded), kFailed), 1u);
    // The seeding tries Doppler navigation at once, in the epoch of the failure; it has no go
    // while the time offset is still uncertain by more than 12 ms, and the filter, no longer
    // held to the seed, may then pass the next check by itself.
    const size_t passed = out.find("<SKFNAV> Int QA passed", fallback);
    ASSERT_NE(passed, std::string::npos);
    const size_t dnav = out.find("<SKFNAV> DN.lla = ", fallback);
    printf("%s: %s\n", c.name,
           dnav < passed ? "Doppler navigation seeded the filter" : "the filter passed without a new seed");
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, ZrgpsStoredSeed,
    ::testing::Values(
        // Two hours old by the NVRAM's word: a stored seed, rejected at its first failure.
        StoredSeed{"Stored",
                   "irm startup pos_age_sec 7200",
                   "<SKFNAV> SKF_NVRAM!!!",
                   {"<SKFNAV> Int QA w/ prns: ", "<SKFNAV> Int QA failed!",
                    "<SKFNAV> intQA fail w/ POS_NVRAM, will try doppler nav."},
                   true},
        // A minute old: a recent seed. Only the settings' seed-fallback byte lets failures
        // reject it, and nothing the daemon reads sets that byte: the seed stays until the
        // filter passes from it by itself.
        StoredSeed{"Recent",
                   nullptr,
                   "<SKFNAV> SKF_EST!!!",
                   {"<SKFNAV> Int QA w/ prns: ", "<SKFNAV> Int QA failed!"},
                   false}),
    [](const ::testing::TestParamInfo<StoredSeed>& i) { return std::string(i.param.name); });

// One hostile assistance position from the control FIFO and what becomes of it.
enum class Fate {
    kRefused,  // the assistance-position manager refuses it
    kUsed,     // it becomes the assistance position (and the filter's seed)
    kCoarse,   // too coarse for a position: it never reaches the assistance-position manager
};
struct Hostile {
    const char* params;
    Fate fate;
    const char* logged;  // for a used one: the accuracy or the age it is taken with
    const char* seed;    // for a used one: the filter's seeding at the next epoch
};

// Positions no receiver could be at, numbers that are not numbers, accuracies of 0, below 0
// and 1e30, and the largest age, sent while the daemon looks for its first fix. The refused
// ones leave nothing behind; the used ones take the defaults; the run fixes.
TEST_F(ZrgpsSeed, HostileAssistancePositionsAreRefusedOrUsedAndTheDaemonFixes) {
    const Hostile cases[] = {
        {"Lat 90.5 Lon 11.53", Fate::kRefused, nullptr, nullptr},
        {"Lat -91 Lon 11.53", Fate::kRefused, nullptr, nullptr},
        {"Lat 37.42 Lon 180.5", Fate::kRefused, nullptr, nullptr},
        {"Lat 37.42 Lon -181", Fate::kRefused, nullptr, nullptr},
        {"Lat nan Lon 11.53", Fate::kRefused, nullptr, nullptr},
        {"Lat 37.42 Lon nan", Fate::kRefused, nullptr, nullptr},
        {"Lat 37.42 Lon 11.53 Alt nan", Fate::kRefused, nullptr, nullptr},
        {"Lat 37.42 Lon 11.53 HorAcc nan", Fate::kRefused, nullptr, nullptr},
        {"Lat 37.42 Lon 11.53 HorAcc 3000 VerAcc nan", Fate::kRefused, nullptr, nullptr},
        {"Lat inf Lon 11.53", Fate::kRefused, nullptr, nullptr},
        {"Lat 37.42 Lon 11.53 HorAcc 1e30 VerAcc 50", Fate::kCoarse, nullptr, nullptr},
        {"Lat 37.42 Lon 11.53 Alt nan HorAcc 1e30 VerAcc 0", Fate::kCoarse, nullptr, nullptr},
        {"Lat 37.42 Lon 11.53 Alt 250 HorAcc 3000 VerAcc 100 AgeSec 4294967295", Fate::kUsed,
         "AgeS:2147483647", "<SKFNAV> SKF_NVRAM!!!"},
        {"Lat 37.42 Lon 11.53 Alt 250 HorAcc 0 VerAcc 0", Fate::kUsed, "acc: [3000 300]",
         "<SKFNAV> SKF_EST!!!"},
        {"Lat 37.42 Lon 11.53 Alt 250 HorAcc -5 VerAcc -1e30", Fate::kUsed, "acc: [3000 300]",
         "<SKFNAV> SKF_EST!!!"},
    };
    SkyDaemon run(kColdSky, kScale);
    ASSERT_TRUE(run.ok);
    ASSERT_TRUE(run.Request()) << run.Out();
    // The engine runs its epochs: what it is given now is processed at once.
    ASSERT_TRUE(e2e::wait_until([&] { return run.Out().find("<SKFNAV> SKF_") != std::string::npos; }, 60s))
        << run.Out();
    const char* kRefused = "ZrPeAsstPosMgr::ProcessAssistance - unusable position refused";
    // A plain position after a coarse one shows that the coarse one was not processed.
    const std::string sentinel = "irm set_aid pos Lat 37.42 Lon 11.53 Alt 250 HorAcc 3000 VerAcc 100\n";
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.params);
        const std::string before = run.Out();
        const size_t processed = Processed(before), refused = ZrgpsCountOf(before, kRefused);
        ASSERT_TRUE(run.Send(std::string("irm set_aid pos ") + c.params + "\n", "IRM: ZrctIrmSetAid_pos"))
            << run.Out();
        // The FIFO hands every number on: the engine is what judges them.
        const std::string answer = run.Out().substr(before.size());
        EXPECT_EQ(answer.find("illegal parameter"), std::string::npos) << answer;
        EXPECT_NE(answer.find(" = 1\n"), std::string::npos) << answer;
        if (c.fate == Fate::kCoarse) {
            ASSERT_TRUE(run.Send(sentinel, "IRM: ZrctIrmSetAid_pos")) << run.Out();
        }
        ASSERT_TRUE(e2e::wait_until([&] { return Processed(run.Out()) > processed; }, 30s))
            << run.Out().substr(before.size());
        // Both lines of a refusal and of a use come from the same turn of the engine.
        const std::string after = run.Out();
        const std::string now = after.substr(before.size());
        EXPECT_EQ(Processed(after), processed + 1) << now;
        EXPECT_EQ(ZrgpsCountOf(after, kRefused) - refused, c.fate == Fate::kRefused ? 1u : 0u) << now;
        if (c.logged) {
            EXPECT_NE(now.find(c.logged), std::string::npos) << now;
        }
        if (c.seed) {
            // Fresh with the default uncertainty, or older than an hour: the seed's source.
            const size_t taken = after.rfind("ZrPeAsstPosMgr::ProcessAssistance");
            size_t seeding = std::string::npos;
            ASSERT_TRUE(e2e::wait_until(
                [&] { return (seeding = run.Out().find("<SKFNAV> SKF_", taken)) != std::string::npos; },
                30s));
            const std::string out = run.Out();
            EXPECT_EQ(out.compare(seeding, strlen(c.seed), c.seed), 0) << out.substr(seeding, 40);
        }
    }
    std::string out;
    ExpectFixes("Hostile", run, 120, &out);
    // The refused ones reached the filter as nothing: it names no NaN anywhere.
    for (const char* bad : {"lla: [nan", "lla: [-nan", "DN.lla = nan", "DN.lla = -nan"})
        EXPECT_EQ(out.find(bad), std::string::npos) << bad;
}

}  // namespace
