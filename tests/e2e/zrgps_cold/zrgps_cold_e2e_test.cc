// zrgps's own blind searches end to end against the GPS chip simulator's sky, with no aiding:
// a periodic request turns the chip on and the blind manager runs its stages; the daemon's
// state trace says which stage, strategy and binning step ran, and the sky's truth log says
// what each channel was looking at. Scaled clock (a slow scale: the sky's binning programs
// are heavy to draw).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "zrgps_daemon.h"

using namespace std::chrono_literals;

namespace {

const double kScale = 1.5;

const char* const kLogFacilities = "LOG_ZRLAPI|LOG_ASIC_IO|LOG_DEV_NAV|LOG_DEV_TRK";

// One line of the truth log: its kind, its time and its NAME=VALUE words.
struct Truth {
    std::string kind;
    double t = 0;
    std::vector<std::string> words;
    std::map<std::string, std::string> kv;
    std::string get(const std::string& k) const {
        auto it = kv.find(k);
        return it == kv.end() ? std::string() : it->second;
    }
    double num(const std::string& k) const {
        auto it = kv.find(k);
        return it == kv.end() ? NAN : std::stod(it->second);
    }
};

std::vector<Truth> ReadTruth(const e2e::TempRoot& root) {
    std::vector<Truth> out;
    if (!root.exists("/truth.txt")) return out;
    std::istringstream in(root.read_lines("/truth.txt"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ws(line);
        Truth t;
        std::string time;
        if (!(ws >> t.kind >> time)) continue;
        t.t = std::stod(time);
        for (std::string w; ws >> w;) {
            t.words.push_back(w);
            size_t eq = w.find('=');
            if (eq != std::string::npos) t.kv[w.substr(0, eq)] = w.substr(eq + 1);
        }
        out.push_back(t);
    }
    return out;
}

// The entries into states of one machine family ("smBlondMgr", "smDsp", "smSo"), in order:
// {instance, state}.
std::vector<std::pair<std::string, std::string>> Entries(const std::string& out, const std::string& family) {
    std::vector<std::pair<std::string, std::string>> v;
    const std::string head = "->" + family;
    for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
        size_t sep = out.find("::", at);
        size_t par = out.find('(', sep);
        size_t eol = out.find('\n', at);
        if (sep == std::string::npos || par == std::string::npos || par > eol) continue;
        if (out.compare(par + 1, 11, "Q_ENTRY_SIG") != 0) continue;
        v.push_back(
            {out.substr(at + head.size(), sep - at - head.size()), out.substr(sep + 2, par - sep - 2)});
    }
    return v;
}

struct Sim {
    Sim(e2e::TempRoot& root, const std::string& sky) {
        std::vector<std::string> argv = {SIM_BIN,
                                         "--record",
                                         root.file("/chip.rec"),
                                         "--ready-file",
                                         root.file("/chip.ready"),
                                         "--personality",
                                         "t3vb",
                                         "--tcp-listen",
                                         "127.0.0.1:0",
                                         "--sky",
                                         sky + " truth=" + root.file("/truth.txt")};
        proc.reset(new e2e::Process(root, argv, {}, kScale));
        EXPECT_TRUE(e2e::wait_until([&] { return root.exists("/chip.ready"); }, 10s)) << proc->output();
        std::istringstream in(root.exists("/chip.ready") ? root.read_file("/chip.ready") : "");
        std::string kind, host;
        while (in >> kind)
            if (kind == "tcp-listen") in >> host >> port;
    }
    std::unique_ptr<e2e::Process> proc;
    int port = 0;
};

void MakeDirs(const e2e::TempRoot& root) {
    for (const char* d : {"/tmp", "/data", "/data/gps", "/var", "/var/run"})
        mkdir(root.file(d).c_str(), 0755);
    mkfifo(root.file("/var/run/gpspipe").c_str(), 0660);
}

// The sky's words with its own navigation data: the ephemerides the sky flies, written by
// the sky tool as a scenario and turned into bits by the navigation-bit generator.
std::string WithNavBits(const e2e::TempRoot& root, const std::string& sky, double seconds) {
    std::vector<std::string> argv = {SKY_BIN,
                                     "--truth",
                                     root.file("/sky_truth.txt"),
                                     "--navbits",
                                     root.file("/nav.json"),
                                     "--seconds",
                                     std::to_string((int)seconds)};
    std::istringstream in(sky);
    for (std::string w; in >> w;) argv.push_back(w);
    std::string out;
    EXPECT_EQ(e2e::run(root, argv, &out), 0) << out;
    EXPECT_EQ(
        e2e::run(root, {PYTHON3_BIN, NAVBITS_PY, root.file("/nav.json"), "--bits", root.file("/nav.bits")},
                 &out),
        0)
        << out;
    return sky + " bits=" + root.file("/nav.bits");
}

// The daemon started against the sky with a periodic request running.
struct SkyRun {
    // With navBitsSeconds above 0 the satellites send the sky's navigation data for that long.
    explicit SkyRun(const std::string& sky, double navBitsSeconds = 0)
        : sim(root, (MakeDirs(root), navBitsSeconds > 0 ? WithNavBits(root, sky, navBitsSeconds) : sky)) {
        if (sim.port == 0) return;
        root.write_file("/cfg.xml", ZrgpsSimConfig(sim.port, kLogFacilities));
        daemon.reset(new e2e::Process(root, {ZRGPS_BIN, "-c", root.file("/cfg.xml")}, {}, kScale));
        // The NMEA reader is there before the daemon writes.
        nmea = open(root.file("/var/run/gpspipe").c_str(), O_RDONLY | O_NONBLOCK);
        EXPECT_TRUE(e2e::wait_until([&] { return root.exists("/data/gps/zrgpsctrl"); }, 20s)) << Out();
        e2e::wait_until(
            [&] {
                ctrl = open(root.file("/data/gps/zrgpsctrl").c_str(), O_WRONLY | O_NONBLOCK);
                return ctrl >= 0;
            },
            10s);
    }
    ~SkyRun() {
        if (ctrl >= 0) close(ctrl);
        if (nmea >= 0) close(nmea);
    }
    std::string Out() const { return daemon ? daemon->output() : std::string(); }
    bool Send(const std::string& line, const std::string& answer) {
        return ZrgpsSendAndWait(
            ctrl, [&] { return Out(); }, line, answer, 30s);
    }
    // Sky time reached: the latest line of the truth log.
    double SkyTime() const {
        if (!root.exists("/truth.txt")) return 0.0;
        const std::string all = root.read_lines("/truth.txt");
        size_t end = all.rfind('\n');
        if (end == std::string::npos || end == 0) return 0.0;
        size_t start = all.rfind('\n', end - 1);
        std::istringstream in(all.substr(start == std::string::npos ? 0 : start + 1, end));
        std::string kind;
        double t = 0.0;
        return (in >> kind >> t) ? t : 0.0;
    }
    bool RunTo(double skySeconds) {
        auto limit = std::chrono::milliseconds((long)(skySeconds / kScale * 3000.0) + 30000);
        return e2e::wait_until([&] { return SkyTime() >= skySeconds || (daemon && !daemon->running()); },
                               limit) &&
               daemon->running();
    }
    // Runs until done(daemon output, truth) holds or the sky reaches maxSkySeconds; the sky
    // time reached, or -1 when the daemon stopped.
    template <class Done>
    double RunUntil(Done done, double maxSkySeconds) {
        auto limit = std::chrono::milliseconds((long)(maxSkySeconds / kScale * 3000.0) + 30000);
        e2e::wait_until(
            [&] {
                return !daemon || !daemon->running() || SkyTime() >= maxSkySeconds ||
                       done(Out(), ReadTruth(root));
            },
            limit);
        return daemon && daemon->running() ? SkyTime() : -1.0;
    }
    void Quit() {
        ASSERT_TRUE(Send("irm stop nmea1\n", "IRM: ZRCT_IRM_CMD_STOP\n")) << Out();
        ASSERT_TRUE(Send("irm quit\n", "IRM: ZRCT_IRM_CMD_QUIT\n")) << Out();
        int code = -1;
        ASSERT_TRUE(daemon->wait_exit(60s, &code)) << Out();
        EXPECT_EQ(code, 0) << Out();
    }
    e2e::TempRoot root;
    Sim sim;
    std::unique_ptr<e2e::Process> daemon;
    int ctrl = -1, nmea = -1;
};

// The satellites the sky has in view at the start.
std::set<int> InView(const std::vector<Truth>& truth) {
    std::set<int> s;
    for (auto& t : truth)
        if (t.kind == "sv" && t.t == 0.0 && t.words.size() >= 3 && std::stod(t.words[2]) > 5.0)
            s.insert(std::stoi(t.words[0]));
    return s;
}

// The binning object's steps and the ones each may lead to (a new object starts at "coarse";
// a time-out or a restart goes back to it; every step may end waiting for the kill).
bool BinStepAllowed(const std::string& from, const std::string& to) {
    static const std::map<std::string, std::set<std::string>> next = {
        {"", {"coarse"}},
        {"coarse", {"coarse", "mode1range1", "mode3", "WaitHereToBeKilled"}},
        {"mode1range1", {"subcoherent", "coarse", "WaitHereToBeKilled"}},
        {"subcoherent", {"mode1range2", "coarse", "WaitHereToBeKilled"}},
        {"mode1range2", {"mode3", "coarse", "WaitHereToBeKilled"}},
        {"mode3", {"coarse", "WaitHereToBeKilled"}},
        {"WaitHereToBeKilled", {}},
    };
    auto it = next.find(from);
    return it != next.end() && it->second.count(to);
}

// The SVs that reached the binning object's mode 3 (range 2 passed), by the strategy of the
// search object that held them: the blind manager names the object it gives each SV
// ("BlndMgr sSvId = SV (INDEX)"), the object enters its strategy, and the binning object
// inside it has the same index ("smDspINDEX").
std::map<std::string, std::set<int>> Mode3ByStrategy(const std::string& out) {
    static const std::set<std::string> strategies = {
        "ScanBin2000", "SlowBin2000",  "SlowBin500",   "FastBin5000", "SlowBin5000",
        "BlndScanBin", "BlndSlow2500", "BlndSlow3500", "LssBin",      "Sacq",
        "Hacq",        "Macq",         "Mchacq",       "MicroBin",    "Lacq",
        "FastRacq",    "MediumRacq",   "SlowRacq",     "CW",          "ScanBinFar"};
    std::map<int, int> svOf;
    std::map<int, std::string> strategyOf;
    std::map<std::string, std::set<int>> found;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        int sv = 0, idx = 0;
        size_t at = line.find("BlndMgr sSvId = ");
        if (at != std::string::npos) {
            if (sscanf(line.c_str() + at, "BlndMgr sSvId = %d (%d)", &sv, &idx) == 2) svOf[idx] = sv;
            continue;
        }
        char state[32];
        int end = 0;
        at = line.find("->smSo");
        if (at != std::string::npos) {
            if (sscanf(line.c_str() + at, "->smSo%d::%31[A-Za-z0-9]%n", &idx, state, &end) == 2 &&
                line.compare(at + end, 12, "(Q_ENTRY_SIG") == 0 && strategies.count(state))
                strategyOf[idx] = state;
            continue;
        }
        at = line.find("->smDsp");
        if (at != std::string::npos && line.find("::mode3(Q_ENTRY_SIG", at) != std::string::npos &&
            sscanf(line.c_str() + at, "->smDsp%d::", &idx) == 1 && svOf.count(idx) && strategyOf.count(idx))
            found[strategyOf[idx]].insert(svOf[idx]);
    }
    return found;
}

// One way a start may go: the blind manager's modes that come, in this order, and daemon
// lines that come, in this order; with openSkyOnly the last of those lines comes before the
// manager ever goes indoors.
struct Path {
    std::vector<std::string> modes;
    std::vector<std::string> trace;
    bool openSkyOnly = false;
};

struct Scenario {
    const char* name;
    const char* sky;
    std::vector<Path> paths;  // the start goes one of these ways
    const char* strategy;     // the binning strategy of the last of them
    size_t satellites;        // in view, at the range steps within the time
    const char* finder;       // the strategy whose objects took that many to mode 3
    double seconds;           // the longest run, sky time
    double maxResidHz;        // the bin found: its distance from the signal's frequency
};

void PrintTo(const Scenario& s, std::ostream* os) {
    *os << s.name;
}

class ZrgpsCold : public ::testing::TestWithParam<Scenario> {};

// The names in want come in this order among got.
bool InOrder(const std::vector<std::string>& got, const std::vector<std::string>& want) {
    size_t at = 0;
    for (auto& m : want) {
        while (at < got.size() && got[at] != m) ++at;
        if (at == got.size()) return false;
    }
    return true;
}

// The lines of trace come in this order in out.
bool TraceInOrder(const std::string& out, const std::vector<std::string>& trace, std::string* missing) {
    size_t pos = 0;
    for (auto& line : trace) {
        size_t f = out.find(line, pos);
        if (f == std::string::npos) {
            if (missing) *missing = line;
            return false;
        }
        pos = f + 1;
    }
    return true;
}

std::vector<std::string> ManagerModes(const std::string& out) {
    std::vector<std::string> modes;
    for (auto& e : Entries(out, "smBlondMgr")) modes.push_back(e.second);
    return modes;
}

// The first of the paths the daemon's output shows, or -1.
int PathTaken(const std::string& out, const std::vector<Path>& paths) {
    const std::vector<std::string> modes = ManagerModes(out);
    for (size_t i = 0; i < paths.size(); ++i) {
        const Path& p = paths[i];
        if (!InOrder(modes, p.modes) || !TraceInOrder(out, p.trace, nullptr)) continue;
        if (p.openSkyOnly && !p.trace.empty()) {
            const size_t last = out.find(p.trace.back());
            const size_t indoor = out.find("->smBlondMgr::indoor(Q_ENTRY_SIG");
            if (indoor != std::string::npos && indoor < last) continue;
        }
        return (int)i;
    }
    return -1;
}

// The satellites in view whose range 2 ran up to sky time end, with the chip's fine peak at
// the replica the trigger moved, reached when the bin's frequency is near the signal's:
// SV -> the first time. The chip goes on from the best bin around the first at the
// threshold, whose index can still sit a bin or two from the signal's for a strong one: its
// code is still right, but it does not count as reached. The range-2 runs off frequency go
// to far.
std::map<int, double> Reached(const std::vector<Truth>& truth, double end, double maxResidHz,
                              std::ostringstream* far) {
    std::map<int, double> reached;
    for (auto& t : truth) {
        if (t.kind != "rep" || t.get("what") != "bin_range" || t.get("range") != "2") continue;
        if (t.get("visible") != "1" || t.t > end) continue;
        const int sv = std::stoi(t.get("sv"));
        if (std::fabs(t.num("resid_hz")) >= maxResidHz) {
            if (far) *far << " SV" << sv << "@" << t.t << ":" << t.get("resid_hz") << "Hz";
            continue;
        }
        if (!reached.count(sv)) reached[sv] = t.t;
    }
    return reached;
}

// Of the satellites reached, the ones the finder's objects took to mode 3.
size_t ByFinder(const std::map<std::string, std::set<int>>& byStrategy, const std::string& finder,
                const std::map<int, double>& reached) {
    size_t n = 0;
    auto it = byStrategy.find(finder);
    if (it != byStrategy.end())
        for (int sv : it->second) n += reached.count(sv);
    return n;
}

// The blind stages run in the order the blind manager's modes give, every binning object
// walks the coarse bins, the two mode-1 ranges with the sub-coherent step between them and
// mode 3, and the satellites in view are reached: the chip's range 2 runs at their code
// phase in a bin near their frequency. The run lasts until the modes, the trace and the
// finder's satellites have all come, at most the scenario's sky time: how soon they come
// depends on which SVs the first scan's coarse bins happen to hit.
TEST_P(ZrgpsCold, BlindStagesReachTheSatellitesInView) {
    const Scenario& sc = GetParam();
    SkyRun run(sc.sky);
    ASSERT_NE(run.sim.port, 0);
    ASSERT_GE(run.ctrl, 0) << run.Out();
    ASSERT_TRUE(run.Send("irm req_pos nmea1 period 1000\n", "\tIRM:per\n")) << run.Out();
    // A range-2 report carries the chip time its program starts at, which can lie ahead of
    // the truth log's last line: the run's end is taken no earlier than the reports that
    // ended it, so that the checks below see what the run stopped on.
    double reachedBy = 0.0;
    double end = run.RunUntil(
        [&](const std::string& out, const std::vector<Truth>& truth) {
            if (PathTaken(out, sc.paths) < 0) return false;
            const auto byStrategy = Mode3ByStrategy(out);
            const std::map<int, double> reached = Reached(truth, 1e9, sc.maxResidHz, nullptr);
            if (ByFinder(byStrategy, sc.finder, reached) < sc.satellites) return false;
            auto it = byStrategy.find(sc.finder);
            for (auto& r : reached)
                if (it != byStrategy.end() && it->second.count(r.first))
                    reachedBy = std::max(reachedBy, r.second);
            return true;
        },
        sc.seconds);
    ASSERT_GT(end, 0.0) << run.Out();
    end = std::max(end, reachedBy);
    const std::string out = run.Out();
    const std::vector<Truth> truth = ReadTruth(run.root);
    run.Quit();

    // The way the start went, and the strategy its search objects build last.
    const std::vector<std::string> modes = ManagerModes(out);
    std::string seen;
    for (auto& m : modes) seen += " " + m;
    std::ostringstream missing;
    for (size_t i = 0; i < sc.paths.size(); ++i) {
        std::string line;
        if (!TraceInOrder(out, sc.paths[i].trace, &line)) missing << " path " << i << ": " << line;
    }
    EXPECT_GE(PathTaken(out, sc.paths), 0) << "no expected path by " << end << " s; modes:" << seen
                                           << "; missing or out of order:" << missing.str();
    std::set<std::string> strategies;
    for (auto& e : Entries(out, "smSo")) strategies.insert(e.second);
    EXPECT_TRUE(strategies.count(sc.strategy)) << sc.strategy;
    EXPECT_TRUE(strategies.count("BlndScanBin"));  // the open-sky scan comes first in every start

    // Every binning object's steps, per channel.
    std::map<std::string, std::string> last;
    std::map<std::string, size_t> steps;
    for (auto& e : Entries(out, "smDsp")) {
        static const std::set<std::string> bin = {"coarse",      "mode1range1", "subcoherent",
                                                  "mode1range2", "mode3",       "WaitHereToBeKilled"};
        if (!bin.count(e.second)) {
            last[e.first] = "";  // another object on the channel: the next binning one starts afresh
            continue;
        }
        if (last[e.first] == "WaitHereToBeKilled") last[e.first] = "";
        EXPECT_TRUE(BinStepAllowed(last[e.first], e.second))
            << "dsp " << e.first << ": " << last[e.first] << " -> " << e.second;
        last[e.first] = e.second;
        ++steps[e.second];
    }
    for (const char* s : {"coarse", "mode1range1", "subcoherent", "mode1range2", "mode3"})
        EXPECT_GT(steps[s], 0u) << s;

    // Every range 2 on a satellite in view has the fine peak where the trigger moved it.
    const std::set<int> view = InView(truth);
    ASSERT_GE(view.size(), sc.satellites);
    for (auto& t : truth) {
        if (t.kind != "rep" || t.get("what") != "bin_range" || t.get("range") != "2") continue;
        if (t.get("visible") != "1" || t.t > end) continue;
        const int sv = std::stoi(t.get("sv"));
        EXPECT_TRUE(view.count(sv)) << sv;
        EXPECT_NEAR(t.num("fine_peak"), 275.0, 3.0) << "SV" << sv << " at " << t.t;
    }
    std::ostringstream far;
    const std::map<int, double> reached = Reached(truth, end, sc.maxResidHz, &far);
    std::ostringstream got;
    for (auto& r : reached) got << " SV" << r.first << "@" << r.second;
    EXPECT_GE(reached.size(), sc.satellites) << "reached:" << got.str() << "; off frequency:" << far.str();

    // The stage that found them: of the satellites reached, the ones the finder's objects took
    // to mode 3.
    const auto byStrategy = Mode3ByStrategy(out);
    std::ostringstream who;
    for (auto& f : byStrategy) {
        who << " " << f.first << ":";
        for (int sv : f.second) who << " SV" << sv;
    }
    EXPECT_GE(ByFinder(byStrategy, sc.finder, reached), sc.satellites)
        << "by " << end << " s, mode 3 by strategy:" << who.str();
}

const Scenario kScenarios[] = {
    // No aiding, a 1 ppm oscillator, levels from -125 dBm at the zenith.
    {"ColdStart",
     "seed=3 bits=random clock=1.5e-4,1e-6,1e-10",
     {{{"opensky"}, {"->smBlondMgr::opensky(Q_ENTRY_SIG", "with scan\n", "BlndMgr sSvId = "}}},
     "BlndScanBin",
     6,
     "BlndScanBin",
     120.0,
     750.0},
    // A 2.5 ppm oscillator and every satellite at -143 dBm, found by the wide slow bins one of
    // two ways. Most runs scan every SV in about 20 s; the strongest signal is below -129 dBm
    // with the oscillator within 2.5 ppm, so the manager goes indoors and its objects drill
    // with the wide slow bins alone. In some runs the scan's coarse bins find code that its
    // ranges then lose, so the next scan objects, with an SV of recent code queued, carry the
    // wide slow bins as their second strategy: those find the satellites while the manager is
    // still in the open sky, and with satellites found it stays there.
    {"FarOscillator",
     "seed=3 bits=random clock=1.5e-4,2.5e-6,1e-10 level=-143,0",
     {{{"opensky", "indoor", "indoor2000"},
       {"with scan\n", "->smBlondMgr::indoor2000(Q_ENTRY_SIG", "with drill\n", "::BlndSlow3500(Q_ENTRY_SIG"}},
      {{"opensky"}, {"with scan\n", "BlndScanBin(DSP2SO_NOEGYFOUND,", "::BlndSlow3500(Q_ENTRY_SIG"}, true}},
     "BlndSlow3500",
     2,
     "BlndSlow3500",
     240.0,
     260.0},
    // The same oscillator at -140 dBm: the scan's own ranges and mode 3 find three to six of
    // the nine satellites in view within 30 s (in its bins, up to about 500 Hz off), and the
    // manager stays in the open sky while it scans the rest. The wide slow bins come later,
    // as second strategies once an SV of recent code is queued again, and indoors once every
    // SV has been scanned (from 35 s to beyond 90 s, as the scan's round runs); before 90 s
    // they find nothing the scan did not.
    {"FarOscillatorAt140",
     "seed=3 bits=random clock=1.5e-4,2.5e-6,1e-10 level=-140,0",
     {{{"opensky"}, {"with scan\n", "->smBlondMgr::opensky(AM2BL_GOTEGY,"}}},
     "BlndScanBin",
     3,
     "BlndScanBin",
     150.0,
     750.0},
};

INSTANTIATE_TEST_SUITE_P(Sky, ZrgpsCold, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& i) {
                             return std::string(i.param.name);
                         });

// The subframes the sky's navigation data holds, as the frame manager hands them on: "SV TOW"
// -> the ten words, each normalised (complemented when the previous word's D30 is set).
std::map<std::string, std::vector<std::string>> TruthSubframes(const e2e::TempRoot& root) {
    std::map<std::string, std::vector<std::string>> out;
    std::string log;
    EXPECT_EQ(
        e2e::run(root,
                 {PYTHON3_BIN, NAVBITS_PY, root.file("/nav.json"), "--truth", root.file("/nav_truth.json")},
                 &log),
        0)
        << log;
    const char* script =
        "import json,sys\n"
        "for g in json.load(open(sys.argv[1]))['gps']:\n"
        "  for s in g['subframes']:\n"
        "    w=[int(x,16) for x in s['words32']]\n"
        "    print(g['sv'],s['tow'],' '.join('%08x'%((~x if x>>30&1 else x)&0x3FFFFFFF) for x in w))\n";
    std::string lines;
    EXPECT_EQ(e2e::run(root, {PYTHON3_BIN, "-c", script, root.file("/nav_truth.json")}, &lines), 0) << lines;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        std::istringstream ws(line);
        std::string sv, tow;
        if (!(ws >> sv >> tow)) continue;
        std::vector<std::string>& w = out[sv + " " + tow];
        for (std::string x; ws >> x;) w.push_back(x);
    }
    return out;
}

// No aiding and a 1 ppm oscillator, the satellites sending the sky's own navigation data: the
// blind searches find six satellites, their tracks' bits reach frame sync, and every subframe
// handed on holds the words the satellite sent (a word the frame manager marks bad, bit 31,
// is left out of the comparison).
TEST(ZrgpsColdFound, ColdStartFindsSixSatellitesAndASubframe) {
    SkyRun run("seed=3 clock=1.5e-4,1e-6,1e-10", 90);
    ASSERT_NE(run.sim.port, 0);
    ASSERT_TRUE(run.Send("irm req_pos nmea1 period 1000\n", "\tIRM:per\n")) << run.Out();
    ASSERT_TRUE(run.RunTo(70.0)) << run.Out();
    const std::string out = run.Out();
    run.Quit();
    std::set<std::string> found;
    for (size_t at = out.find("(AM2BL_GOTEGY,"); at != std::string::npos;
         at = out.find("(AM2BL_GOTEGY,", at + 1))
        found.insert(out.substr(at + 14, out.find(')', at) - at - 14));
    EXPECT_GE(found.size(), 6u) << out;

    const auto truth = TruthSubframes(run.root);
    ASSERT_FALSE(truth.empty());
    // The sky's time of week at its start: a subframe whose HOW counts T ends at 6 T s.
    double tow0 = NAN;
    for (auto& t : ReadTruth(run.root))
        if (t.kind == "rx" && t.words.size() >= 2) {
            tow0 = std::stod(t.words[1]);
            break;
        }
    ASSERT_FALSE(std::isnan(tow0));
    double firstEnd = INFINITY;
    size_t subframes = 0, words = 0;
    const std::string head = "ZrMeFrameMgr[O,";
    for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
        std::istringstream ws(out.substr(at + head.size(), out.find('\n', at) - at - head.size()));
        std::string id;
        ws >> id;  // "SV,SUBFRAME,TOW]"
        size_t c1 = id.find(','), c2 = id.rfind(',');
        ASSERT_NE(c1, c2) << id;
        const std::string sv = std::to_string(std::stoi(id.substr(0, c1)));
        const std::string tow = id.substr(c2 + 1, id.size() - c2 - 2);
        auto it = truth.find(sv + " " + tow);
        ASSERT_NE(it, truth.end()) << "no such subframe in the sky: SV" << sv << " TOW " << tow;
        ++subframes;
        firstEnd = std::min(firstEnd, 6.0 * std::stod(tow) - tow0);
        for (size_t k = 0; k < 10; ++k) {
            std::string w;
            ASSERT_TRUE(ws >> w) << id;
            ASSERT_LT(k, it->second.size());
            if (std::stoul(w, nullptr, 16) & 0x80000000u) continue;
            EXPECT_EQ(w, it->second[k]) << "SV" << sv << " TOW " << tow << " word " << k + 1;
            ++words;
        }
    }
    EXPECT_GT(subframes, 0u) << out;
    EXPECT_LE(firstEnd, 70.0) << "the first subframe ends after 70 s of the sky";
    EXPECT_GE(words, 8 * subframes) << "most words of a subframe decode in the open sky";
}

}  // namespace
