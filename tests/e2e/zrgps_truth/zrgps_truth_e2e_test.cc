// zrgps against the chip simulator's sky, end to end through its FIFOs on the scaled clock:
// every measurement record the daemon flags valid (a code time and a time of week) is held
// against the sky's truth. The record's received satellite time is compared with the sky's
// code time at the set's chip millisecond; the set's common part (the receiver clock's
// offset from GPS time) is taken out, and no record may then lie more than 30 m off.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "sky.h"
#include "sky_opts.h"
#include "zrgps_daemon.h"
#include "zrgps_logged_records.h"
#include "zrgps_sky_daemon.h"

using namespace std::chrono_literals;
using namespace zrgps_sky;

namespace {

constexpr double kC = 299792458.0;
constexpr double kMaxOffM = 30.0;

// A record's offset (m) from the sky's truth, its set's common part taken out.
struct Off {
    int sv;
    unsigned long lms;
    double m;
};

bool IsGlonass(int sv) {
    return sv >= 52 && sv <= 65;
}

// Every record with a code time and a time of week (GPS) or of day (GLONASS: FL with STL; a
// string's time mark alone sets FL) against the sky's code time at its set's chip
// millisecond; per set, the median offset is the receiver clock's and is taken out. A
// GLONASS record's code arrives late by the receiver's bias of its frequency channel, which
// is taken out first. The sky time of the record is printed per satellite with its worst
// offset.
std::vector<Off> Offsets(const std::vector<ZrgpsLoggedRec>& recs, const gpssky::Sky& sky) {
    const double bias0 = sky.clk_bias(0);
    std::map<unsigned long, std::vector<std::pair<int, double>>> sets;
    for (const ZrgpsLoggedRec& r : recs) {
        const bool glo = IsGlonass(r.sv);
        if (!r.fl || (glo && !r.stl)) continue;
        const gpssky::Obs ob = sky.observe(r.sv, r.lms / 1000.0 + bias0);
        double d =
            r.rst - (ob.code_ms / 1000.0 + ob.code_chips / (glo ? gpssky::kGloChipRate : gpssky::kChipRate));
        const double period = glo ? 86400.0 : 604800.0;
        d -= period * std::round(d / period);
        if (glo) d += sky.icb_m(r.sv - 59) / kC;
        sets[r.lms].push_back({r.sv, d});
    }
    std::vector<Off> out;
    for (auto& s : sets) {
        std::vector<double> v;
        for (auto& e : s.second) v.push_back(e.second);
        std::sort(v.begin(), v.end());
        const double common = v[v.size() / 2];
        for (auto& e : s.second) out.push_back({e.first, s.first, (e.second - common) * kC});
    }
    return out;
}

// The records of the daemon's sets in its output.
std::vector<ZrgpsLoggedRec> SetRecords(const std::string& log) {
    // The set and record lines alone: the daemon's other lines may fall between them.
    std::string sets;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);)
        if (l.find("<iDbgSig") != std::string::npos || l.find("UnitTest ") != std::string::npos)
            sets += l + "\n";
    return ZrgpsLoggedRecords(sets);
}

// Holds every offset within kMaxOffM; prints each satellite's worst. Gives the records held,
// and those of GLONASS satellites in `glonass` when asked for.
size_t HoldToTruth(const char* name, const std::string& log, const gpssky::Sky& sky,
                   size_t* glonass = nullptr) {
    const std::vector<Off> offs = Offsets(SetRecords(log), sky);
    std::map<int, std::pair<double, size_t>> worst;  // SV -> worst |offset| (m), records
    size_t bad = 0;
    for (const Off& f : offs) {
        auto& w = worst[f.sv];
        w.first = std::max(w.first, std::fabs(f.m));
        ++w.second;
        if (std::fabs(f.m) > kMaxOffM && ++bad <= 10)
            ADD_FAILURE() << name << ": SV " << f.sv << " at chip ms " << f.lms << " flagged valid " << f.m
                          << " m off the sky's code time";
    }
    for (auto& w : worst)
        printf("%s: SV %2d  %5zu records, worst %.1f m off the truth\n", name, w.first, w.second.second,
               w.second.first);
    EXPECT_EQ(bad, 0u) << name << ": records over " << kMaxOffM << " m";
    if (glonass)
        *glonass =
            (size_t)std::count_if(offs.begin(), offs.end(), [](const Off& f) { return IsGlonass(f.sv); });
    return offs.size();
}

bool ParseSky(const std::string& words, gpssky::Options* o, std::string* err) {
    std::istringstream in(words);
    for (std::string w; in >> w;)
        if (!gpssky::apply_option(w, o, err)) return false;
    return true;
}

// The check itself on a set written as the engine logs it: the sky's own code times with a
// common clock offset, one satellite a millisecond late and one without a time of week.
TEST(ZrgpsTruthCheck, FindsTheRecordAMillisecondOffAndOnlyIt) {
    gpssky::Options o;
    std::string err;
    ASSERT_TRUE(ParseSky("seed=5", &o, &err)) << err;
    const gpssky::Sky sky(o);
    const unsigned long lms = 42017;
    std::ostringstream log;
    log << "I/ZRGPS: <iDbgSig><PE> <TIMElms = " << lms << "><NumSigMeas = 8>\n";
    std::vector<int> svs;
    for (int sv = 1; sv <= 32; ++sv) {
        if (!sky.eph(sv)) continue;
        const gpssky::Obs ob = sky.observe(sv, lms / 1000.0 + sky.clk_bias(0));
        if (!ob.visible) continue;
        svs.push_back(sv);
        double rst = ob.code_ms / 1000.0 + ob.code_chips / gpssky::kChipRate + 0.0123;
        if (svs.size() == 2) rst += 1e-3;
        char l[256];
        snprintf(l, sizeof l, "I/ZRGPS: UnitTest %d 1234.5 %.12f -130 0\n", sv, rst);
        log << l << "I/ZRGPS: <iDbgSig" << sv << "><PE> <SS=-130> <DOP(ppb)=0,err=1> <CPH(m)=0,err=1> "
            << "<RSTbias(sec)=0.0.0.0,err=1> <EP=1> <CL|SL|BL" << (svs.size() == 3 ? "" : "|FL") << "|STL>\n";
    }
    ASSERT_GE(svs.size(), 5u);
    const std::vector<ZrgpsLoggedRec> recs = ZrgpsLoggedRecords(log.str());
    ASSERT_EQ(recs.size(), svs.size());
    EXPECT_FALSE(recs[2].fl);
    const std::vector<Off> offs = Offsets(recs, sky);
    ASSERT_EQ(offs.size(), svs.size() - 1);
    for (const Off& f : offs) {
        if (f.sv == svs[1])
            EXPECT_NEAR(f.m, 1e-3 * kC, 1.0);
        else
            EXPECT_NEAR(f.m, 0.0, 1e-3) << "SV " << f.sv;
    }
}

// The same on a GPS+GLONASS set: GLONASS records carry the time of day less their frequency
// channel's receiver bias; one is a millisecond late, and one has a string's time mark alone
// (FL without STL), which is not held to a time of day.
TEST(ZrgpsTruthCheck, HoldsGlonassRecordsToTheTimeOfDayLessTheChannelsBias) {
    gpssky::Options o;
    std::string err;
    ASSERT_TRUE(ParseSky("seed=4 tow=352800 glonass=on", &o, &err)) << err;
    const gpssky::Sky sky(o);
    const unsigned long lms = 42017;
    const double t = lms / 1000.0 + sky.clk_bias(0);
    std::ostringstream log;
    log << "I/ZRGPS: <iDbgSig><PE> <TIMElms = " << lms << "><NumSigMeas = 12>\n";
    auto record = [&](int sv, double rst, const char* flags) {
        char l[256];
        snprintf(l, sizeof l, "I/ZRGPS: UnitTest %d 1234.5 %.12f -130 0\n", sv, rst);
        log << l << "I/ZRGPS: <iDbgSig" << sv << "><PE> <SS=-130> <DOP(ppb)=0,err=1> <CPH(m)=0,err=1> "
            << "<RSTbias(sec)=0.0.0.0,err=1> <EP=1> <" << flags << ">\n";
    };
    size_t gps = 0;
    for (int sv = 1; sv <= 32; ++sv) {
        const gpssky::Obs ob = sky.eph(sv) ? sky.observe(sv, t) : gpssky::Obs{};
        if (!ob.visible) continue;
        record(sv, ob.code_ms / 1000.0 + ob.code_chips / gpssky::kChipRate + 0.0123, "CL|SL|BL|FL|STL|CSP");
        ++gps;
    }
    std::vector<int> glo;
    for (int sv = 52; sv <= 65; ++sv) {
        const gpssky::Obs ob = sky.observe(sv, t);
        if (!ob.visible) continue;
        glo.push_back(sv);
        double rst =
            ob.code_ms / 1000.0 + ob.code_chips / gpssky::kGloChipRate + 0.0123 - sky.icb_m(sv - 59) / kC;
        if (glo.size() == 1) rst += 1e-3;
        record(sv, rst, glo.size() == 2 ? "CL|SL|BL|FL|CSP" : "CL|SL|BL|FL|STL|CSP");
    }
    ASSERT_GE(gps, 3u);
    ASSERT_GE(glo.size(), 4u);
    const std::vector<Off> offs = Offsets(ZrgpsLoggedRecords(log.str()), sky);
    ASSERT_EQ(offs.size(), gps + glo.size() - 1);
    for (const Off& f : offs) {
        EXPECT_NE(f.sv, glo[1]) << "a record with a time mark alone held to a time of day";
        // A time of day of 1e4-1e5 s printed to 1e-12 s keeps its metres to a few millimetres.
        if (f.sv == glo[0])
            EXPECT_NEAR(f.m, 1e-3 * kC, 1.0);
        else
            EXPECT_NEAR(f.m, 0.0, 0.01) << "SV " << f.sv;
    }
}

// The scenarios. Each runs the daemon against its sky, cold or with the host's time and a
// position, to `runSky` s of the sky after the request; a block cuts the first satellite in
// view from `blockFrom` to `blockTo` s of the sky; `faults` puts 17 s of the link's own faults
// on the chip's frames once the first fixes are in.
struct Scenario {
    const char* name;
    const char* words;
    bool aided = true;
    double runSky = 120;
    bool faults = false;
    double blockFrom = 0, blockTo = 0;
    // Epochs rnx2rtkp must solve with 6 or more satellites. A fade, or a block on the drive's
    // sky of 7 satellites, may hold the count under 6 for most of the run on a loaded machine:
    // their records are still held to the truth, and the epochs with 6 to the 5-m bound.
    size_t minEpochs = 10;
    // GPS+GLONASS: the sky's GLONASS satellites too, their records held to the truth, the sets
    // solved GPS+GLONASS, and GLONASS satellites in the solutions.
    bool glonass = false;
};
void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}
// The drive: off from rest, north at 20 m/s, a rounded turn east, slower to 12 m/s, a turn
// north-east, faster to 25 m/s; a satellite blocked on the way.
#define DRIVE_ROUTE                                                         \
    "route_accel=3.1,2 route=37.42,11.53,250,20 route=37.429,11.53,250,12 " \
    "route=37.429,11.5368,250,25 route=37.438,11.5481,250,25"
const Scenario kScenarios[] = {
    {"OpenSkyCold", "seed=3 clock=1.5e-4,1e-6,1e-10", false},
    {"SouthernCold", "seed=8 level=-125,10 pos=-33.87,151.21,40", false},
    {"North69Cold", "seed=11 level=-125,10 pos=69.65,18.96,30", false},
    {"BlockedAndBack", "seed=5 level=-125,10", true, 120, false, 50, 70},
    {"Fade", "seed=6 level=-125,10 fade=6,2", true, 120, false, 0, 0, 0},
    {"Turn",
     "seed=5 level=-125,10 route_accel=3.1,2 route=37.42,11.53,250,20 route=37.429,11.53,250,20 "
     "route=37.429,11.5526,250,20"},
    // The same 90-degree turn at other seeds and sites, west and south: the receiver waits
    // 30 s at the start, so that a cold start has its fixes before the drive, and the turn
    // comes about 80 s into the sky; the run goes on two minutes past it.
    {"TurnWestSeed2",
     "seed=2 level=-125,10 route_accel=3.1,2 route=37.42,11.53,250,20,30 route=37.429,11.53,250,20 "
     "route=37.429,11.4874,250,20",
     true, 200},
    {"TurnSouthern",
     "seed=8 level=-125,10 route_accel=3.1,2 route=-33.87,151.21,40,20,30 route=-33.879,151.21,40,20 "
     "route=-33.879,151.2316,40,20",
     false, 200},
    {"TurnNorth69",
     "seed=11 level=-125,10 route_accel=3.1,2 route=69.65,18.96,30,20,30 route=69.659,18.96,30,20 "
     "route=69.659,19.012,30,20",
     false, 200},
    {"Drive", "seed=9 level=-125,10 " DRIVE_ROUTE, true, 120, false, 60, 75, 0},
    {"FaultBurst", "seed=5 level=-125,10", true, 120, true},
    {"Weak", "seed=7 level=-133,10"},
    // GPS+GLONASS from cold, on a sky of five GPS satellites: every solution of six needs
    // GLONASS. Away from 03:00 Moscow (the UTC day's start), where no propagated GLONASS time
    // of day is trusted until the next string 1.
    {"GlonassCold", "seed=4 tow=352800 level=-125,10 glonass=on", false, 120, false, 0, 0, 10, true},
};

// The chip link's own faults, a new one every half second of the sky, for 17 s. (A link that
// loses every frame for long is given up by the daemon as broken: that is not this burst.)
void FaultBurst(SkyDaemon& run) {
    const char* faults[] = {"bad-crc 40",        "seq-gap skip=5 20", "garbage fe05fd2121 20",
                            "bad-marker mid 20", "overlong 10",       "chunk random 9 seed=4",
                            "bad-marker end 20", "silence 60",        "chunk off"};
    const double from = run.SkyTime();
    for (size_t k = 0; run.SkyTime() < from + 17.0; ++k) {
        ASSERT_TRUE(run.Ctl(faults[k % (sizeof faults / sizeof faults[0])]));
        const double t = run.SkyTime();
        ASSERT_TRUE(e2e::wait_until([&] { return run.SkyTime() >= t + 0.5; }, 20s));
    }
    ASSERT_TRUE(run.Ctl("clear"));
    printf("faults from %.1f s to %.1f s of the sky\n", from, run.SkyTime());
}

// The GPS satellites of each epoch of a RINEX observation file, by its time of week rounded
// to the second (the file's epochs are GPS time, a week starting on Sunday).
std::map<long, size_t> GpsPerEpoch(const std::string& obs) {
    std::map<long, size_t> out;
    std::istringstream in(obs);
    std::string line;
    while (std::getline(in, line) && line.find("END OF HEADER") == std::string::npos) {
    }
    long at = -1;
    while (std::getline(in, line)) {
        int y = 0, mo = 0, d = 0, hh = 0, mm = 0;
        double ss = 0;
        if (sscanf(line.c_str(), "> %d %d %d %d %d %lf", &y, &mo, &d, &hh, &mm, &ss) == 6) {
            struct tm t = {};
            t.tm_year = y - 1900;
            t.tm_mon = mo - 1;
            t.tm_mday = d;
            const time_t day = timegm(&t);
            const int wday = gmtime_r(&day, &t) ? t.tm_wday : 0;
            at = std::lround(wday * 86400.0 + hh * 3600 + mm * 60 + ss);
            out[at] = 0;
        } else if (at >= 0 && !line.empty() && line[0] == 'G') {
            ++out[at];
        }
    }
    return out;
}

// rnx2rtkp single point on the daemon's sets: the 95th percentile of the horizontal error
// over the epochs solved with 6 or more satellites, against the sky's receiver then. With
// GLONASS the sets are solved GPS+GLONASS (the sky's slot of each frequency channel, its leap
// seconds), and `minEpochs` of those epochs must use a GLONASS satellite.
void SolveSets(const char* name, SkyDaemon& run, const Scenario& sc, const gpssky::Sky& sky) {
    int week = 0;
    std::map<long, Pos> truth;
    run.Truth(&week, &truth);
    ASSERT_FALSE(truth.empty());
    std::vector<std::string> rinexArgs;
    if (sc.glonass) {
        std::string slots;
        for (int k = -7; k <= 6; ++k) {
            const int slot = sky.glo_slot_of(59 + k, 0);
            if (slot) slots += (slots.empty() ? "" : ",") + std::to_string(k) + ":" + std::to_string(slot);
        }
        ASSERT_FALSE(slots.empty()) << name << ": no GLONASS satellite in the sky";
        rinexArgs = {"--glonass=" + slots, "--leap", std::to_string(sky.leap())};
    }
    run.Rnx2rtkp(week, false, sc.glonass ? "pos1-navsys =5\n" : "", nullptr, rinexArgs);
    const std::map<long, size_t> gps =
        GpsPerEpoch(run.root.exists("/sets.obs") ? run.root.read_file("/sets.obs") : "");
    std::istringstream in(run.root.exists("/sets.pos") ? run.root.read_file("/sets.pos") : "");
    std::vector<double> hor;
    size_t withGlonass = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '%') continue;
        std::istringstream l(line);
        double w = 0;
        int q = 0, ns = 0;
        Pos p{};
        if (!(l >> w >> p.tow >> p.p[0] >> p.p[1] >> p.p[2] >> q >> ns) || ns < 6) continue;
        // The truth once a second: the receiver moves at most 25 m/s, so the nearest whole
        // second is taken only for the epochs on it.
        auto t = truth.find(std::lround(p.tow));
        if (t == truth.end() || std::fabs(p.tow - t->second.tow) > 1e-3) continue;
        hor.push_back(Horizontal(p.p, t->second.p));
        auto g = gps.find(std::lround(p.tow));
        withGlonass += g != gps.end() && (size_t)ns > g->second;
    }
    printf("%s: rnx2rtkp solved %zu of the daemon's sets with 6 or more satellites\n", name, hor.size());
    ASSERT_GE(hor.size(), sc.minEpochs)
        << name << ": rnx2rtkp solved too few of the daemon's sets with 6 satellites";
    if (sc.glonass) {
        printf("%s: %zu of them with GLONASS satellites\n", name, withGlonass);
        EXPECT_GE(withGlonass, sc.minEpochs) << name << ": too few solutions use a GLONASS satellite";
    }
    if (hor.empty()) return;
    std::sort(hor.begin(), hor.end());
    const double p95 = hor[(size_t)std::ceil(0.95 * (double)hor.size()) - 1];
    printf("%s: rnx2rtkp on the daemon's sets, 95 %% horizontal error %.2f m over %zu epochs\n", name, p95,
           hor.size());
    EXPECT_LE(p95, 5.0) << name;
}

// The chip's start is given 1.5 s of the scaled clock to answer: at this scale that is enough
// wall time for the simulator beside the other tests.
constexpr double kScale = 3;

class ZrgpsTruthHot : public ::testing::Test {
  protected:
    void SetUp() override {
        // A daemon that dies must fail the case, not end the test by a write into its FIFO.
        signal(SIGPIPE, SIG_IGN);
        for (const char* tool : {PYTHON3_BIN, RNX2RTKP_BIN, GPSDECODE_BIN})
            ASSERT_EQ(access(tool, X_OK), 0) << tool << " not found (scripts/setup installs it)";
    }
};

class ZrgpsTruth : public ZrgpsTruthHot, public ::testing::WithParamInterface<Scenario> {};

TEST_P(ZrgpsTruth, EveryRecordFlaggedValidLiesOnTheSkysTruth) {
    const Scenario& sc = GetParam();
    std::string words = sc.words;
    gpssky::Options o;
    std::string err;
    ASSERT_TRUE(ParseSky(words, &o, &err)) << err;
    if (sc.blockTo > 0) {
        const gpssky::Sky first(o);
        int sv = 0;
        for (int k = 1; k <= 32 && !sv; ++k)
            if (first.eph(k) && first.observe(k, 1.0 + first.clk_bias(0)).visible) sv = k;
        ASSERT_NE(sv, 0);
        char b[64];
        snprintf(b, sizeof b, " block=%d,%g,%g", sv, sc.blockFrom, sc.blockTo);
        words += b;
        ASSERT_TRUE(ParseSky(b, &o, &err)) << err;
    }
    const gpssky::Sky sky(o);
    SkyDaemon run(words, kScale);
    ASSERT_TRUE(run.ok);
    if (sc.aided) {
        ASSERT_TRUE(run.AidTimeAndPosition((long)o.tow0)) << run.Out();
    }
    ASSERT_TRUE(run.Request()) << run.Out();
    const double first = run.RunForFixes(5, sc.faults ? 90 : sc.runSky);
    printf("%s: first fix %.1f s after the request\n", sc.name, first);
    ASSERT_TRUE(run.daemon->running()) << run.Out();
    if (sc.faults) {
        ASSERT_FALSE(std::isnan(first)) << "no fix before the faults\n" << run.Nmea();
        ASSERT_NO_FATAL_FAILURE(FaultBurst(run));
    }
    run.RunForFixes(100000, sc.runSky);
    ASSERT_TRUE(run.daemon->running()) << run.Out();
    const std::string out = run.Out();
    run.Quit();
    size_t glonass = 0;
    EXPECT_GT(HoldToTruth(sc.name, out, sky, &glonass), 100u);
    // GLONASS satellites framed and on the truth: a few minutes' worth of records of several.
    if (sc.glonass) {
        EXPECT_GT(glonass, 100u) << sc.name << ": GLONASS records with a time of day held to the truth";
    }
    SolveSets(sc.name, run, sc, sky);
}

// A first run, with the host's time and a position, runs to its fixes and stops: its NVRAM
// holds the ephemerides it decoded. Two minutes later in the same sky (a 1 ppm oscillator,
// no frequency aid) the daemon starts from that NVRAM with the host's time through its FIFO:
// the stored ephemerides are read, the first fix comes within 20 s (a cold start on this sky
// takes about a minute), and every record flagged valid lies on the truth.
TEST_F(ZrgpsTruthHot, HotStartFromAnEarlierRunsNvram) {
    const char* words = "seed=3 clock=1.5e-4,1e-6,1e-10";
    const std::string nvram = NvramOfAWarmRun(words, kScale);
    ASSERT_FALSE(nvram.empty());
    const std::string later = std::string(words) + " tow=345720";
    gpssky::Options o;
    std::string err;
    ASSERT_TRUE(ParseSky(later, &o, &err)) << err;
    const gpssky::Sky sky(o);
    SkyDaemon run(later, kScale, nvram);
    ASSERT_TRUE(run.ok);
    ASSERT_TRUE(run.GiveTime(345720)) << run.Out();
    ASSERT_TRUE(run.Request()) << run.Out();
    // Seeded from the stored position the first fix comes before most satellites have their
    // frame time: thirty fixes give the valid records enough time to come.
    const double first = run.RunForFixes(30, 60);
    printf("Hot start: first fix %.1f s after the request\n", first);
    ASSERT_FALSE(std::isnan(first)) << "no fix within 60 s of the request\n" << run.Nmea();
    EXPECT_LE(first, 20.0);
    ASSERT_TRUE(run.daemon->running()) << run.Out();
    const std::string out = run.Out();
    run.Quit();
    EXPECT_NE(out.find("Read NVRAM Ephemeris(GPS,"), std::string::npos);
    EXPECT_GT(HoldToTruth("Hot start", out, sky), 50u);
}

// An assisted start without a frequency aid: the host's time and a position 1 km off, the
// oscillator's offset left to the search. On the same sky a cold start (nothing given) runs
// first; the assisted start must come to its first usable set (four records with a code time
// and a time of week) no later after its request, both read on the chip's clock and to the
// set grid's resolution, and its records flagged valid lie on the truth.
struct StartSky {
    const char* name;
    const char* words;
    double lat, lon, alt;  // the sky's receiver
};
void PrintTo(const StartSky& s, std::ostream* os) {
    *os << s.name;
}
const StartSky kStartSkies[] = {
    {"Drift1ppm", "seed=3 clock=1.5e-4,1e-6,1e-10", 37.4027, 11.5336, 250},
    {"DriftMinus1p6ppm", "seed=5 clock=-2e-4,-1.6e-6,1e-10", 37.4027, 11.5336, 250},
    {"Drift2p5ppmSouthern", "seed=8 pos=-33.87,151.21,40 clock=1e-4,2.5e-6,1e-10", -33.87, 151.21, 40},
    {"DriftMinus0p7ppmNorth69", "seed=11 pos=69.65,18.96,30 clock=3e-4,-7e-7,1e-10", 69.65, 18.96, 30},
    {"Drift1p3ppmLondon", "seed=13 pos=51.5074,-0.1278,20 tow=200000 clock=2e-4,1.3e-6,1e-10", 51.5074,
     -0.1278, 20},
    // The host's time without an almanac orbit once put the blind searches here in PRN order
    // after the first satellites found, 12 s behind the cold start's plane order.
    {"Drift1p8ppmSeed9", "seed=9 clock=1e-4,1.8e-6,1e-10", 37.4027, 11.5336, 250},
};

// The daemon's log tick (platform milliseconds, printed modulo 10^6 before the text) of a
// line whose text starts at `at`, or -1.
long LogTick(const std::string& l, size_t at) {
    if (at < 9 || l[at - 1] != ' ') return -1;
    long t = 0;
    for (size_t k = at - 8; k < at - 2; ++k) {
        if (l[k] < '0' || l[k] > '9') return -1;
        t = t * 10 + (l[k] - '0');
    }
    return t;
}

// The chip millisecond at which the daemon took the request, from its log: the tick of its
// "StartRequest" line carried onto the chip's clock by the heartbeats, each of which gives
// the chip millisecond it was sent at and the tick it was taken at. A heartbeat is taken a
// few milliseconds after it is sent, never before, so the least late of the first ten gives
// the offset between the two clocks. NAN without a request or a heartbeat.
double RequestLms(const std::string& log) {
    long req = -1;
    double offset = -INFINITY;
    int beats = 0;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l) && beats < 10;) {
        size_t at = l.find("StartRequest ZR_REQ_PERIODIC");
        if (at != std::string::npos && req < 0) req = LogTick(l, at);
        at = l.find("<ZrMeGroupMgr::rcvdHeartbeat> <HbLms = ");
        if (at == std::string::npos || req < 0) continue;
        const long tick = LogTick(l, at);
        if (tick < 0) continue;
        const double hb = strtod(l.c_str() + at + 39, nullptr);
        // Ticks wrap at 10^6: the heartbeats come within seconds of the request.
        const long since = ((tick - req) % 1000000 + 1000000) % 1000000;
        offset = std::max(offset, hb - (double)since);
        ++beats;
    }
    return req < 0 || beats == 0 ? NAN : offset;
}

// The chip millisecond of the first set with four records flagged valid, or 0. A set's chip
// millisecond counts from the link's start, as the sky's time does; the oscillator's offset
// (a few ppm) moves it by microseconds.
unsigned long FirstUsableSetLms(const std::string& log) {
    std::map<unsigned long, int> valid;
    for (const ZrgpsLoggedRec& r : SetRecords(log))
        if (r.fl && ++valid[r.lms] == 4) return r.lms;
    return 0;
}

// Each satellite's first record with a code time and with a time of week, in s of the chip's
// clock, for the log of a start.
void PrintTimesOfWeek(const char* name, const char* start, const std::string& log) {
    std::map<int, std::pair<double, double>> first;  // SV -> first CL, first FL (s)
    for (const ZrgpsLoggedRec& r : SetRecords(log)) {
        auto it = first.emplace(r.sv, std::make_pair(r.lms / 1000.0, NAN)).first;
        if (r.fl && std::isnan(it->second.second)) it->second.second = r.lms / 1000.0;
    }
    printf("%s: %s start, each satellite's first set with a code time / a time of week (s):", name, start);
    for (auto& f : first) printf(" %d@%.3f/%.3f", f.first, f.second.first, f.second.second);
    printf("\n");
}

// One start measured on the chip's clock: the request and the first usable set (ms).
struct StartTimes {
    double request = NAN;
    unsigned long set = 0;
    double FromRequest() const { return set ? (set - request) / 1000.0 : NAN; }
};

StartTimes MeasureStart(const char* name, const char* start, const std::string& log) {
    StartTimes t;
    t.request = RequestLms(log);
    t.set = FirstUsableSetLms(log);
    PrintTimesOfWeek(name, start, log);
    return t;
}

// The sets come once a second on a grid of their own in each run, at the chip millisecond
// `set` modulo 1000. Were the assisted start's fourth time of week to come no later after
// its request than the cold start's, its first usable set would be the first of its grid
// at or after the moment that lies as far after its request as the cold start's first
// usable set lies after the cold request: the grids' offset (s) between the two, 0-1 s.
double GridSlack(const StartTimes& cold, const StartTimes& assisted) {
    const double d = assisted.request - cold.request;
    const double g = std::fmod((double)(assisted.set % 1000) - (double)(cold.set % 1000) - d, 1000.0);
    return (g < 0 ? g + 1000.0 : g) / 1000.0;
}

// The request's chip millisecond is read through the heartbeats, each taken a few
// milliseconds after it is sent: a few more on a loaded machine.
constexpr double kRequestReadS = 0.02;

class ZrgpsTruthStart : public ZrgpsTruthHot, public ::testing::WithParamInterface<StartSky> {};

TEST_P(ZrgpsTruthStart, AssistedWithoutAFrequencyAidIsNoSlowerThanCold) {
    const StartSky& st = GetParam();
    gpssky::Options o;
    std::string err;
    ASSERT_TRUE(ParseSky(st.words, &o, &err)) << err;
    const gpssky::Sky sky(o);
    constexpr double kMaxSky = 150;
    StartTimes cold;
    {
        SkyDaemon run(st.words, kScale);
        ASSERT_TRUE(run.ok);
        ASSERT_TRUE(run.Request()) << run.Out();
        const double fix = run.RunForFixes(1, kMaxSky);
        ASSERT_TRUE(run.daemon->running()) << run.Out();
        const std::string out = run.Out();
        run.Quit();
        cold = MeasureStart(st.name, "cold", out);
        printf("%s: cold start, request at chip ms %.0f, first usable set at %lu: %.3f s; first fix %.1f s\n",
               st.name, cold.request, cold.set, cold.FromRequest(), fix);
    }
    ASSERT_FALSE(std::isnan(cold.request)) << st.name << ": no request or heartbeat in the cold start's log";
    ASSERT_NE(cold.set, 0u) << st.name << ": the cold start had no usable set in " << kMaxSky << " s";
    SkyDaemon run(st.words, kScale);
    ASSERT_TRUE(run.ok);
    ASSERT_TRUE(run.GiveTime((long)o.tow0)) << run.Out();
    char aid[160];
    snprintf(aid, sizeof aid, "irm set_aid pos Lat %.4f Lon %.4f Alt %.0f HorAcc 3000 VerAcc 100\n",
             st.lat + 0.009, st.lon, st.alt);
    ASSERT_TRUE(run.Send(aid, "IRM: ZrctIrmSetAid_pos")) << run.Out();
    ASSERT_TRUE(run.Request()) << run.Out();
    const double fix = run.RunForFixes(1, kMaxSky);
    run.RunForFixes(20, kMaxSky);
    ASSERT_TRUE(run.daemon->running()) << run.Out();
    const std::string out = run.Out();
    run.Quit();
    const StartTimes assisted = MeasureStart(st.name, "assisted", out);
    printf(
        "%s: assisted start without a frequency aid, request at chip ms %.0f, first usable set at %lu: "
        "%.3f s; first fix %.1f s\n",
        st.name, assisted.request, assisted.set, assisted.FromRequest(), fix);
    ASSERT_FALSE(std::isnan(assisted.request)) << st.name << ": no request or heartbeat in the assisted log";
    ASSERT_NE(assisted.set, 0u) << st.name << ": the assisted start had no usable set in " << kMaxSky
                                << " s\n"
                                << run.Nmea();
    // No slower: the assisted set no later after its request than the cold one, give or take
    // the offset of the two runs' set grids and the request's reading on the chip's clock.
    const double slack = GridSlack(cold, assisted);
    printf("%s: assisted - cold %.3f s, the grids' slack %.3f s\n", st.name,
           assisted.FromRequest() - cold.FromRequest(), slack);
    EXPECT_LE(assisted.FromRequest(), cold.FromRequest() + slack + kRequestReadS) << st.name;
    HoldToTruth(st.name, out, sky);
}

INSTANTIATE_TEST_SUITE_P(Sky, ZrgpsTruthStart, ::testing::ValuesIn(kStartSkies),
                         [](const ::testing::TestParamInfo<StartSky>& i) {
                             return std::string(i.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Sky, ZrgpsTruth, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
