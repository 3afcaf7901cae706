// The FM receiver end to end: a scripted framework client on SUB_FM drives vmkd, whose
// register commands reach the controller emulator's FM core; the core's record shows what
// was written, and rds-ctl decodes the same station's RDS as the reference.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"

using namespace std::chrono_literals;

namespace {

// One line of the FM core's record: "<ms> <controller> <what>".
struct RecLine {
    long ms;
    std::string what;
};

std::string encoder() {
    return std::string(SOURCE_DIR) + "/tools/rds_encode/rds_encode.py";
}

struct FmDaemon {
    e2e::TempRoot root;
    std::unique_ptr<e2e::Process> emu, vmkd;
    std::string rec, ctl;
    double scale;
    FmDaemon(const std::vector<std::string>& emu_args, double time_scale = 1.0,
             const std::vector<std::pair<std::string, std::string>>& props = {})
        : scale(time_scale) {
        for (auto& p : props) root.set_prop(p.first, p.second);
        std::string ready = root.path() + "/emu.ready";
        rec = root.path() + "/fm.record";
        ctl = root.path() + "/emu.ctl";
        std::vector<std::string> argv = {EMU_BIN, "--ready-file", ready, "--ctl", ctl, "--fm-record", rec};
        argv.insert(argv.end(), emu_args.begin(), emu_args.end());
        argv.insert(argv.end(), {"--pty", root.file("/dev/ttyHS0")});
        emu = std::make_unique<e2e::Process>(root, argv, std::map<std::string, std::string>{}, scale);
        EXPECT_TRUE(e2e::wait_until([&] { return std::filesystem::exists(ready); }, 5s)) << emu->output();
        vmkd = std::make_unique<e2e::Process>(root, std::vector<std::string>{VMKD_BIN, "onrestart"},
                                              std::map<std::string, std::string>{}, scale);
        EXPECT_TRUE(root.wait_for_log("BTAPP_FM: Registered IFS (res = 0)", 20s)) << vmkd->output();
    }
    ~FmDaemon() {
        vmkd->signal(SIGTERM);
        int code;
        vmkd->wait_exit(20s, &code);
        emu->signal(SIGTERM);
        emu->wait_exit(5s, &code);
    }
    // The client's steps on one connection registered for FM; its exit code.
    int client(std::vector<std::string> steps, std::string* out) {
        std::vector<std::string> argv = {FWC_BIN, "-t", "10000", "connect fm", "register fm FM"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return e2e::run(root, argv, out);
    }
    std::string emu_ctl(const std::string& cmd) {
        std::string out;
        std::istringstream words(cmd);
        std::vector<std::string> argv = {EMU_BIN, "ctl", ctl};
        for (std::string w; words >> w;) argv.push_back(w);
        e2e::run(root, argv, &out);
        return out;
    }
    std::vector<RecLine> record() {
        std::vector<RecLine> r;
        std::ifstream f(rec);
        for (std::string line; std::getline(f, line);) {
            std::istringstream s(line);
            RecLine l;
            int c;
            if (!(s >> l.ms >> c)) continue;
            std::getline(s, l.what);
            if (!l.what.empty() && l.what[0] == ' ') l.what.erase(0, 1);
            r.push_back(l);
        }
        return r;
    }
    // The record's lines from the first that begins with "from" on.
    std::vector<std::string> record_from(size_t start) {
        std::vector<std::string> w;
        auto r = record();
        for (size_t i = start; i < r.size(); i++) w.push_back(r[i].what);
        return w;
    }
    // Index of the first line at or after start that equals what, or -1.
    int find(const std::string& what, size_t start = 0) {
        auto r = record();
        for (size_t i = start; i < r.size(); i++)
            if (r[i].what == what) return (int)i;
        return -1;
    }
};

// The position of the first line of out that contains text, or npos.
size_t pos(const std::string& out, const std::string& text) {
    return out.find(text);
}

// The station files of rds_encode: blocks for the emulator, the dump for rds-ctl.
struct Station {
    std::string blocks, dump;
};
Station encode(const e2e::TempRoot& root, const std::string& name, std::vector<std::string> args) {
    Station s{root.path() + "/" + name + ".blocks", root.path() + "/" + name + ".v4l2"};
    std::vector<std::string> argv = {encoder()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--blocks", s.blocks, "--v4l2", s.dump});
    std::string out;
    EXPECT_EQ(e2e::run(root, argv, &out), 0) << out;
    return s;
}

// A program of the PATH; empty (and the test fails, naming it) when it is not there.
std::string on_path(const std::string& name) {
    const char* path = getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        std::string f = dir + "/" + name;
        if (access(f.c_str(), X_OK) == 0) return f;
    }
    ADD_FAILURE() << name << " not on the PATH (scripts/setup installs it)";
    return "";
}

// rds-ctl's summary of a dump: field -> value.
std::map<std::string, std::string> rds_ctl(const e2e::TempRoot& root, const std::string& dump, bool rbds) {
    std::string out;
    std::string prog = on_path("rds-ctl");
    if (prog.empty()) return {};
    std::vector<std::string> argv = {prog, "--file", dump};
    if (rbds) argv.push_back("-b");
    int code = e2e::run(root, argv, &out, {{"TZ", "UTC"}});
    EXPECT_EQ(code, 0) << "rds-ctl (v4l-utils, installed by scripts/setup) failed or is missing: " << out;
    std::map<std::string, std::string> f;
    size_t s = out.rfind("Summary of valid RDS-fields:");
    if (s == std::string::npos) return f;
    std::istringstream lines(out.substr(s));
    std::regex field("^(PI|PS|PTY|RT): (.*)$");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, field)) f[m[1]] = m[2];
    }
    return f;
}

// The decoded RDS updates the client printed: (type, value, text).
struct Upd {
    int type, value;
    std::string text;
};
std::vector<Upd> updates(const std::string& out) {
    std::vector<Upd> u;
    std::regex r("fm RDS_UPDATE\\(0x1112\\) status=0 type=(\\d+) value=(\\d+) text=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), r); it != std::sregex_iterator(); ++it)
        u.push_back({std::stoi((*it)[1]), std::stoi((*it)[2]), (*it)[3]});
    return u;
}

// The programme type names of RDS and RBDS, as the daemon reports them.
const char* const kPtyRds[32] = {
    "None    ", "News    ", "Affairs ", "Info    ", "Sport   ", "Educate ", "Drama   ", "Culture ",
    "Science ", "Varied  ", "Pop_M   ", "Rock_M  ", "Easy_M  ", "Light_M ", "Classics", "Other_M ",
    "Weather ", "Finance ", "Children", "Social  ", "Religion", "Phone_In", "Travel  ", "Leisure ",
    "Jazz    ", "Country ", "National", "Oldies  ", "Folk_M  ", "Document", "TEST    ", "Alarm_! "};
const char* const kPtyRbds10 = "Country ";

const std::string kStation = "freq=9810,level=40,snr=30";

TEST(VmkdFm, EnableSequenceRbdsAndDisable) {
    FmDaemon d({"--fm-station", kStation});
    std::string out;
    ASSERT_EQ(d.client({"fm-enable fm 0x10", "fm-wait fm ENABLE status=0 timeout=10000"}, &out), 0) << out;
    int p = d.find("w 00 3");
    ASSERT_GE(p, 0);
    auto r = d.record();
    std::vector<std::string> want = {"w 00 3", "w 02 2", "w FB 0", "w 01 2", "r 4D 1", "w 05 77"};
    ASSERT_GE(r.size(), p + want.size());
    for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(r[p + i].what, want[i]) << i;
    // the second power-up step waits 50 ms after the power write was answered
    EXPECT_GE(r[p + 1].ms - r[p].ms, 50);
    // the enable answer comes after the audio path (I2S, 0x05 = 0x6D) was set
    EXPECT_GE(d.find("w 05 109", p), 0);
    // blend and soft mute: the 8 parameter bytes reach the core
    int b = d.find("w F9 3223c8ab0a1e09af", p);
    EXPECT_GE(b, 0);
    // disable ends with the power write
    ASSERT_EQ(d.client({"fm-disable fm", "fm-wait fm DISABLE status=0"}, &out), 0) << out;
    r = d.record();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back().what, "w 00 0");
    // RBDS in the mask selects it in the core
    size_t before = d.record().size();
    ASSERT_EQ(d.client({"fm-enable fm 0x20", "fm-wait fm ENABLE status=0 timeout=10000"}, &out), 0) << out;
    auto after = d.record_from(before);
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after[0], "w 00 3");
    EXPECT_EQ(after[1], "w 02 3");
}

TEST(VmkdFm, TuneAnswersAndRefusals) {
    FmDaemon d({"--fm-station", kStation, "--fm-station", "freq=6580,level=55"});
    std::string out;
    ASSERT_EQ(d.client({"fm-enable fm 0x10", "fm-wait fm ENABLE status=0 timeout=10000", "fm-tune fm 9810",
                        "fm-wait fm TUNE status=0 rssi=40 freq=9810"},
                       &out),
              0)
        << out;
    EXPECT_GE(d.find("w 0A 34100"), 0);
    // the answer's payload: status, RSSI, frequency as u32 (12 bytes after the sub)
    EXPECT_NE(pos(out, "rx 0x110C ? sub=5(FM) len=14 payload=000000002800000052260000"), std::string::npos)
        << out;
    // outside region 0: refused, nothing written
    size_t n = d.record().size();
    ASSERT_EQ(d.client({"fm-tune fm 10810", "fm-wait fm TUNE status=8"}, &out), 0) << out;
    for (auto& w : d.record_from(n)) EXPECT_EQ(w.rfind("w 0A", 0), std::string::npos) << w;
    // region 3 reaches 65.80 MHz: chip code 1800
    ASSERT_EQ(d.client({"fm-disable fm", "fm-wait fm DISABLE status=0", "fm-enable fm 0x13",
                        "fm-wait fm ENABLE status=0 timeout=10000", "fm-tune fm 6580",
                        "fm-wait fm TUNE status=0 rssi=55 freq=6580"},
                       &out),
              0)
        << out;
    EXPECT_GE(d.find("w 0A 1800"), 0);
}

TEST(VmkdFm, TuneRightAfterEnableAndASecondRequestDuringATune) {
    FmDaemon d({"--fm-station", kStation});
    std::string out;
    ASSERT_EQ(d.client({"fm-enable fm 0x10", "fm-tune fm 9810", "fm-wait fm ENABLE status=0 timeout=10000",
                        "fm-wait fm TUNE status=0 freq=9810"},
                       &out),
              0)
        << out;
    size_t e = pos(out, "rx 0x110A"), t = pos(out, "rx 0x110C");
    ASSERT_NE(e, std::string::npos);
    ASSERT_NE(t, std::string::npos);
    EXPECT_LT(e, t) << out;
    // during a tune: the first request is held, the second refused with 10
    ASSERT_EQ(d.client({"fm-tune fm 9810", "fm-region fm 1", "fm-volume fm 100",
                        "fm-wait fm SET_VOLUME_EVT status=10", "fm-wait fm TUNE status=0 freq=9810",
                        "fm-wait fm SET_REGION status=0 region=1"},
                       &out),
              0)
        << out;
}

TEST(VmkdFm, NoInterruptForFifteenSecondsEndsTheTuneWithSeven) {
    // ten times faster: the 15 s wait takes 1.5 s
    FmDaemon d({"--fm-station", kStation}, 10.0);
    std::string out;
    ASSERT_EQ(d.client({"fm-enable fm 0x10", "fm-wait fm ENABLE status=0 timeout=10000"}, &out), 0) << out;
    d.emu_ctl("fm fault lose-irq always");
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(d.client({"fm-tune fm 9810", "fm-wait fm TUNE status=7 freq=9810 timeout=10000"}, &out), 0)
        << out;
    // not before the (scaled) 15 s
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1400ms);
}

TEST(VmkdFm, RegisterRingOneInFlightAndFaultsEndWithNine) {
    FmDaemon d({"--fm-station", kStation, "--fm", "answer-ms 20"}, 5.0);
    std::string out;
    ASSERT_EQ(d.client({"fm-enable fm 0x10", "fm-wait fm ENABLE status=0 timeout=10000", "fm-tune fm 9810",
                        "fm-wait fm TUNE status=0 freq=9810", "fm-volume fm 256",
                        "fm-wait fm SET_VOLUME_EVT status=0 volume=256"},
                       &out),
              0)
        << out;
    // every answer came 20 ms late: a second command before it would show as overlap
    std::string st = d.emu_ctl("fm status");
    EXPECT_NE(st.find(" overlap 0 "), std::string::npos) << st;
    EXPECT_EQ(d.find("overlap"), -1);
    struct {
        const char* name;
        const char* fault;
    } cases[] = {
        {"error status", "fm fault error 0x0A 0x12 once"},
        {"no answer: the command times out", "fm fault mute 0x0A once"},
        {"wrong echo", "fm fault echo 0x0A 0x33 once"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        d.emu_ctl(c.fault);
        size_t n = d.record().size();
        ASSERT_EQ(d.client({"fm-tune fm 9810", "fm-wait fm TUNE status=9 timeout=10000"}, &out), 0) << out;
        // nothing after the failed command
        auto after = d.record_from(n);
        ASSERT_FALSE(after.empty());
        for (auto& w : after) {
            EXPECT_EQ(w.find("w 09"), std::string::npos) << w;
            EXPECT_EQ(w.find("w 10"), std::string::npos) << w;
        }
        // the tune's unmute is its own operation and runs afterwards
        ASSERT_EQ(d.client({"fm-tune fm 9810", "fm-wait fm TUNE status=0 freq=9810"}, &out), 0) << out;
    }
}

TEST(VmkdFm, SettingsThatChangeNothingSendNothingAndRefusals) {
    FmDaemon d({"--fm-station", kStation}, 1.0, {{"service.qntr.fm.start_mute", "255"}});
    std::string out;
    ASSERT_EQ(d.client({"fm-enable fm 0x10", "fm-wait fm ENABLE status=0 timeout=10000"}, &out), 0) << out;
    // a start mute of 255 switches soft mute off: 0x05 loses bit 0 before the parameters go out
    int off = d.find("w 05 108");
    int f9 = d.find("w F9 3223c8ab001e09af");
    EXPECT_GE(off, 0);
    EXPECT_GT(f9, off);
    size_t n = d.record().size();
    ASSERT_EQ(d.client({"fm-volume fm 257", "fm-wait fm SET_VOLUME_EVT status=5", "fm-audio-mode fm 0",
                        "fm-wait fm AUDIO_MODE status=0 mode=0", "fm-deemphasis fm 64",
                        "fm-wait fm CONFIGURE_DEEMPHASIS status=0 value=64", "fm-region fm 0",
                        "fm-wait fm SET_REGION status=0 region=0", "fm-region fm 9",
                        "fm-wait fm SET_REGION status=5", "fm-scan-step fm 32", "fm-wait fm SCAN_STEP",
                        "fm-audio-path fm 3", "fm-wait fm AUDIO_PATH status=0 path=3", "fm-audio-path fm 7",
                        "fm-wait fm AUDIO_PATH status=0 path=7"},
                       &out),
              0)
        << out;
    // path 3 is path 2, already set: like 7 (kept the current path) nothing reaches the core
    EXPECT_TRUE(d.record_from(n).empty()) << d.record_from(n)[0];
    ASSERT_EQ(d.client({"fm-volume fm 256", "fm-wait fm SET_VOLUME_EVT status=0 volume=256"}, &out), 0)
        << out;
    auto after = d.record_from(n);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0], "w F8 256");
    EXPECT_EQ(after[1], "r F8 2");
}

// The daemon's RDS updates of a station against what rds-ctl decodes from the same groups.
void rds_against_rds_ctl(bool rbds) {
    e2e::TempRoot scratch;
    Station s = encode(scratch, "st",
                       {"--pi", "0x1234", "--pty", "10", "--ps", "TESTFM  ", "--rt", "Pop all day", "--ct",
                        "2026-12-28 19:30 +60", "--cycles", "8"});
    auto ref = rds_ctl(scratch, s.dump, rbds);
    ASSERT_EQ(ref["PS"], "TESTFM  ");
    ASSERT_EQ(ref["RT"], "Pop all day");
    std::smatch m;
    std::regex code("^(\\d+) -> .*");
    ASSERT_TRUE(std::regex_match(ref["PTY"], m, code)) << ref["PTY"];
    int pty = std::stoi(m[1]);
    FmDaemon d({"--fm-station", kStation + ",rds=" + s.blocks});
    std::string out;
    ASSERT_EQ(
        d.client(
            {rbds ? "fm-enable fm 0x20" : "fm-enable fm 0x10", "fm-wait fm ENABLE status=0 timeout=10000",
             "fm-tune fm 9810", "fm-wait fm TUNE status=0 freq=9810", "fm-rds-mode fm 1 0",
             "fm-wait fm SET_RDS_MODE status=0 rds=1", "fm-wait fm RDS_UPDATE type=7 timeout=20000",
             "fm-wait fm RDS_UPDATE type=2 timeout=20000", "fm-wait fm RDS_UPDATE type=9 timeout=30000"},
            &out),
        0)
        << out;
    auto u = updates(out);
    bool ps = false, ty = false, rt = false;
    for (auto& x : u) {
        if (x.type == 7) {
            EXPECT_EQ(x.text, ref["PS"]);
            ps = true;
        } else if (x.type == 2) {
            EXPECT_EQ(x.value, pty);
            EXPECT_EQ(x.text, rbds ? kPtyRbds10 : kPtyRds[pty & 31]);
            ty = true;
        } else if (x.type == 9) {
            EXPECT_EQ(x.text, ref["RT"]);
            EXPECT_EQ(x.value, 0x2A);
            rt = true;
        }
    }
    EXPECT_TRUE(ps && ty && rt) << out;
}

TEST(VmkdFm, RdsMatchesRdsCtl) {
    rds_against_rds_ctl(false);
}

TEST(VmkdFm, RdsMatchesRdsCtlWithRbdsNames) {
    rds_against_rds_ctl(true);
}

// The blocks the emulator's core handed over, by correction descriptor ("fm status").
std::vector<long> core_blocks(FmDaemon& d) {
    std::string st = d.emu_ctl("fm status");
    std::smatch m;
    std::regex r(" blocks (\\d+) (\\d+) (\\d+) (\\d+) ");
    if (!std::regex_search(st, m, r)) return {};
    return {std::stol(m[1]), std::stol(m[2]), std::stol(m[3]), std::stol(m[4])};
}

// The decoder's counts over its "Block Stats" lines from the first'th on: each line is
// cumulative until a reset, so each run's last line adds up.
std::vector<long> decoder_blocks(FmDaemon& d, size_t first) {
    auto lines = d.root.log_lines_with("Block Stats:");
    std::vector<long> total(4, 0), last(4, 0);
    std::regex r("0b\\[(\\d+)\\] 2b\\[(\\d+)\\] >2b\\[(\\d+)\\] err\\[(\\d+)\\]");
    for (size_t i = first; i < lines.size(); i++) {
        std::smatch m;
        if (!std::regex_search(lines[i], m, r)) continue;
        std::vector<long> v = {std::stol(m[1]), std::stol(m[2]), std::stol(m[3]), std::stol(m[4])};
        bool reset = false;
        for (int k = 0; k < 4; k++) reset |= v[k] < last[k];
        if (reset)
            for (int k = 0; k < 4; k++) total[k] += last[k];
        last = v;
    }
    for (int k = 0; k < 4; k++) total[k] += last[k];
    return total;
}

TEST(VmkdFm, UncorrectableBlocksGiveNoCharactersStatisticsMatchAndNoStaleNameAfterATune) {
    e2e::TempRoot scratch;
    // a cycle is 7 groups (0A x 4, 2A x 3). In the third one, after what the switch-on
    // flushes: block D of every PS group beyond repair (scattered bits no burst explains), block C of the
    // first radiotext group too, and a two-bit error the core corrects
    std::vector<std::string> args = {"--pi",     "0x1234", "--pty",       "10",       "--ps",
                                     "TESTFM  ", "--rt",   "Pop all day", "--cycles", "6"};
    for (int g = 14; g < 18; g++) args.insert(args.end(), {"--flip", std::to_string(g) + ".3:0x2492492"});
    args.insert(args.end(), {"--flip", "18.2:0x2492492", "--flip", "19.3:0x3"});
    Station a = encode(scratch, "a", args);
    Station b = encode(scratch, "b", {"--pi", "0x4321", "--pty", "3", "--ps", "OTHER FM", "--cycles", "6"});
    FmDaemon d({"--fm-station", kStation + ",rds=" + a.blocks, "--fm-station",
                "freq=10110,level=45,rds=" + b.blocks},
               1.0, {{"service.qntr.bt.TRC_BTAPP", "5"}});
    std::string out;
    ASSERT_EQ(d.client({"fm-enable fm 0x10", "fm-wait fm ENABLE status=0 timeout=10000", "fm-tune fm 9810",
                        "fm-wait fm TUNE status=0 freq=9810", "fm-rds-mode fm 1 0",
                        "fm-wait fm SET_RDS_MODE status=0 rds=1"},
                       &out),
              0)
        << out;
    // from here on every block the core hands over is one the decoder sees
    std::vector<long> s1 = core_blocks(d);
    size_t l1 = d.root.log_lines_with("Block Stats:").size();
    ASSERT_EQ(s1.size(), 4u);
    ASSERT_EQ(
        d.client({"fm-wait fm RDS_UPDATE type=7 timeout=20000", "fm-wait fm RDS_UPDATE type=9 timeout=30000",
                  "fm-rds-mode fm 0 0", "fm-wait fm SET_RDS_MODE status=0 rds=0"},
                 &out),
        0)
        << out;
    for (auto& x : updates(out)) {
        if (x.type == 7) {
            EXPECT_EQ(x.text, "TESTFM  ");
        } else if (x.type == 9) {
            EXPECT_EQ(x.text, "Pop all day");
        }
    }
    std::vector<long> s2 = core_blocks(d), want(4);
    ASSERT_EQ(s2.size(), 4u);
    for (int k = 0; k < 4; k++) want[k] = s2[k] - s1[k];
    EXPECT_GT(want[3], 0);  // uncorrectable blocks did come
    EXPECT_GT(want[1], 0);  // and a corrected one
    // the last pieces are decoded in the application task: wait for their line
    e2e::wait_until([&] { return decoder_blocks(d, l1) == want; }, 5s);
    EXPECT_EQ(decoder_blocks(d, l1), want);
    // RDS on again, then another station: after its tune no update carries the old name
    ASSERT_EQ(d.client({"fm-rds-mode fm 1 0", "fm-wait fm SET_RDS_MODE status=0 rds=1",
                        "fm-wait fm RDS_UPDATE type=7 timeout=20000", "fm-tune fm 10110",
                        "fm-wait fm TUNE status=0 freq=10110", "fm-wait fm RDS_UPDATE type=7 timeout=20000"},
                       &out),
              0)
        << out;
    size_t tuned = pos(out, "fm TUNE(0x110C) status=0 rssi=45 freq=10110");
    ASSERT_NE(tuned, std::string::npos);
    auto after = updates(out.substr(tuned));
    ASSERT_FALSE(after.empty());
    for (auto& x : after) {
        if (x.type == 7) {
            EXPECT_EQ(x.text, "OTHER FM");
        }
    }
}

TEST(VmkdFm, HardwareErrorDisablesAndEnablesTheReceiver) {
    FmDaemon d({"--fm-station", kStation});
    std::string out;
    ASSERT_EQ(d.client({"fm-enable fm 0x10", "fm-wait fm ENABLE status=0 timeout=10000", "fm-tune fm 9810",
                        "fm-wait fm TUNE status=0 freq=9810"},
                       &out),
              0)
        << out;
    size_t n = d.record().size();
    d.emu_ctl("hwerror");
    ASSERT_EQ(
        d.client({"fm-wait fm DISABLE status=0 timeout=20000", "fm-wait fm ENABLE status=0 timeout=20000"},
                 &out),
        0)
        << out;
    auto after = d.record_from(n);
    int off = -1, on = -1;
    for (size_t i = 0; i < after.size(); i++) {
        if (after[i] == "w 00 0" && off < 0) off = (int)i;
        if (after[i] == "w 00 3" && off >= 0 && on < 0) on = (int)i;
    }
    EXPECT_GE(off, 0);
    EXPECT_GT(on, off);
}

// ---- searches, AF following and the noise floor ----

const std::vector<std::string> kBand = {"--fm-station",       "freq=8910,level=40", "--fm-station",
                                        "freq=9810,level=45", "--fm-station",       "freq=10450,level=50"};

TEST(VmkdFm, ScanReportsEachStationAndSeeksWrapAtTheBandEdge) {
    FmDaemon d(kBand);
    std::string out;
    ASSERT_EQ(d.client({"fm-enable fm 0x10", "fm-wait fm ENABLE status=0 timeout=10000",
                        "fm-search fm 0x82 0", "fm-wait fm SEARCH freq=8910 rssi=40",
                        "fm-wait fm SEARCH freq=9810 rssi=45", "fm-wait fm SEARCH freq=10450 rssi=50",
                        "fm-wait fm SEARCH_CMPL_EVT status=0 timeout=20000", "fm-no fm SEARCH 300"},
                       &out),
              0)
        << out;
    // upward with the threshold that follows the default noise floor: 0x80 | 83
    EXPECT_GE(d.find("w 07 211"), 0);
    // seek up from the last station reaches the top (2); again wraps to the bottom's first
    ASSERT_EQ(d.client({"fm-tune fm 10450", "fm-wait fm TUNE status=0 freq=10450", "fm-search fm 0x80 0",
                        "fm-wait fm SEARCH_CMPL_EVT status=2 freq=10800 timeout=20000", "fm-search fm 0x80 0",
                        "fm-wait fm SEARCH_CMPL_EVT status=0 freq=8910 timeout=20000", "fm-search fm 0x00 0",
                        "fm-wait fm SEARCH_CMPL_EVT status=2 freq=8750 timeout=20000", "fm-search fm 0x00 0",
                        "fm-wait fm SEARCH_CMPL_EVT status=0 freq=10450 timeout=20000"},
                       &out),
              0)
        << out;
}

TEST(VmkdFm, AbortingAScanAnswersThree) {
    // the core raises no flag when stopped: the step's 15 s flag timer ends it, ten times
    // faster here
    FmDaemon d(kBand, 10.0);
    std::string out;
    d.emu_ctl("fm set search-ms 3000");
    ASSERT_EQ(
        d.client({"fm-enable fm 0x10", "fm-wait fm ENABLE status=0 timeout=10000", "fm-search fm 0x82 0",
                  // right behind the search: they keep their order to the receiver
                  "fm-search-abort fm", "fm-wait fm SEARCH_CMPL_EVT status=3 timeout=20000",
                  "fm-no fm SEARCH 300"},
                 &out),
        0)
        << out;
}

// rds-ctl's AF entries of a dump, in MHz text as it prints them ("98.1MHz").
std::vector<std::string> rds_ctl_afs(const e2e::TempRoot& root, const std::string& dump) {
    std::string out, prog = on_path("rds-ctl");
    if (prog.empty()) return {};
    EXPECT_EQ(e2e::run(root, {prog, "--file", dump}, &out, {{"TZ", "UTC"}}), 0) << out;
    std::vector<std::string> r;
    size_t s = out.rfind("Summary of valid RDS-fields:");
    if (s == std::string::npos) return r;
    std::regex af("AF\\d\\d: ([0-9.]+)MHz");
    std::string tail = out.substr(s);
    for (auto it = std::sregex_iterator(tail.begin(), tail.end(), af); it != std::sregex_iterator(); ++it)
        r.push_back((*it)[1]);
    return r;
}

// The AF list the adaptation installs for following, from its log ("98.1" per entry).
std::vector<std::string> installed_afs(const e2e::TempRoot& root) {
    std::vector<std::string> r;
    std::regex af("BTAPP_FM: AF\\[(\\d+)\\] = (\\d+) type 1");
    for (auto& line : root.log_lines_with("BTAPP_FM: AF[")) {
        std::smatch m;
        if (!std::regex_search(line, m, af)) continue;
        size_t i = std::stoul(m[1]);
        int f = std::stoi(m[2]);
        char b[16];
        snprintf(b, sizeof b, "%d.%d", f / 100, (f % 100) / 10);
        if (i == 0) r.clear();  // a list installed again
        r.push_back(b);
    }
    return r;
}

TEST(VmkdFm, AfListsOfBothMethodsEqualWhatRdsCtlDecodes) {
    struct {
        std::vector<std::string> args;
        // method B with one alternative: its count code (226) means two frequencies both to
        // the daemon (codes / 2 - 111) and to rds-ctl (224 + the tuned and its alternatives)
    } cases[] = {{{"--af", "10130,9500,9000"}}, {{"--af-b", "9810:10130"}}};
    for (auto& c : cases) {
        e2e::TempRoot scratch;
        std::vector<std::string> a = {"--pi", "0xC201", "--ps", "AFTEST  ", "--cycles", "40"};
        a.insert(a.end(), c.args.begin(), c.args.end());
        Station st = encode(scratch, "af", a);
        auto want = rds_ctl_afs(scratch, st.dump);
        ASSERT_FALSE(want.empty()) << c.args[1];
        FmDaemon d({"--fm-station", "freq=9810,level=40,pi=0xC201,rds=" + st.blocks});
        std::string out;
        ASSERT_EQ(d.client({"fm-enable fm 0x10", "fm-wait fm ENABLE status=0 timeout=10000",
                            "fm-tune fm 9810", "fm-wait fm TUNE status=0 freq=9810", "fm-rds-mode fm 1 1",
                            "fm-wait fm RDS_UPDATE type=7 text=AFTEST\\x20\\x20 timeout=20000"},
                           &out),
                  0)
            << out;
        ASSERT_TRUE(d.root.wait_for_log("BTAPP_FM: AF[", 20s));
        std::vector<std::string> got;
        e2e::wait_until(
            [&] {
                got = installed_afs(d.root);
                return got.size() >= want.size();
            },
            10s);
        auto sorted = [](std::vector<std::string> v) {
            std::sort(v.begin(), v.end());
            return v;
        };
        EXPECT_EQ(sorted(got), sorted(want)) << c.args[1];
    }
}

// 98.10 fades; its AF list holds 101.30 (same programme) and 95.00 (another).
TEST(VmkdFm, AfJumpAsTheStationFades) {
    e2e::TempRoot scratch;
    Station st = encode(scratch, "fade",
                        {"--pi", "0xC201", "--ps", "FADING  ", "--af", "10130,9500", "--cycles", "60"});
    FmDaemon d({"--fm-station",
                "freq=9810,level=40,snr=30,pi=0xC201,rds=" + st.blocks + ",fade=6000:40:30/7000:90:2",
                "--fm-station", "freq=10130,level=44,snr=30,pi=0xC201", "--fm-station",
                "freq=9500,level=42,snr=30,pi=0x1111"},
               4.0);
    std::string out;
    ASSERT_EQ(d.client({"fm-enable fm 0x10", "fm-wait fm ENABLE status=0 timeout=10000", "fm-tune fm 9810",
                        "fm-wait fm TUNE status=0 freq=9810", "fm-rds-mode fm 1 1",
                        "fm-wait fm AF_JMP_EVT status=0 freq=10130 rssi=44 timeout=30000"},
                       &out),
              0)
        << out;
    // the attempt: the programme to match, its mask, the alternative's code, the jump
    int pi = d.find("w 1A 49665");
    ASSERT_GE(pi, 0);
    EXPECT_EQ(d.find("w 1C 65535", pi), pi + 1);
    int af = d.find("w 0C 37300", pi);
    ASSERT_GT(af, pi);
    EXPECT_GT(d.find("w 09 3", af), af);
}

TEST(VmkdFm, NoiseFloorOfABandOverFlatNoise) {
    std::vector<std::string> args = kBand;
    args.insert(args.end(), {"--fm", "noise 100"});
    FmDaemon d(args);
    std::string out;
    ASSERT_EQ(d.client({"fm-enable fm 0x10", "fm-wait fm ENABLE status=0 timeout=10000", "fm-nfl fm 0",
                        "fm-wait fm ESTIMATE_NFL timeout=20000"},
                       &out),
              0)
        << out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("fm ESTIMATE_NFL\\(0x1118\\) nfl=(\\d+)"))) << out;
    EXPECT_LE(abs(std::stoi(m[1]) - 100), 1) << out;
}

TEST(VmkdFm, CombinationSearchFromTheTunedStationWrapsOnceAndEndsOnIt) {
    FmDaemon d(kBand);
    std::string out;
    // mode 0x82 with the combination bit: every station once, from 98.10 round to it
    ASSERT_EQ(d.client({"fm-enable fm 0x10", "fm-wait fm ENABLE status=0 timeout=10000", "fm-tune fm 9810",
                        "fm-wait fm TUNE status=0 freq=9810", "fm-search fm 0x86 0",
                        "fm-wait fm SEARCH_CMPL_EVT status=0 freq=9810 timeout=20000"},
                       &out),
              0)
        << out;
    std::vector<int> found;
    std::regex r("fm SEARCH\\(0x110E\\) rssi=\\d+ freq=(\\d+)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), r); it != std::sregex_iterator(); ++it)
        found.push_back(std::stoi((*it)[1]));
    EXPECT_EQ(found, (std::vector<int>{9810, 10450, 8910})) << out;
}

TEST(VmkdFm, TrafficAndProgrammeTypeConditionsFindOnlyTheStationsThatCarryThem) {
    e2e::TempRoot scratch;
    Station a = encode(scratch, "a", {"--pi", "0x1111", "--ps", "PLAIN   ", "--pty", "5", "--tp", "0"});
    Station b = encode(scratch, "b", {"--pi", "0x2222", "--ps", "TRAFFIC ", "--pty", "5", "--tp", "1"});
    Station c = encode(scratch, "c", {"--pi", "0x3333", "--ps", "POP     ", "--pty", "10", "--tp", "1"});
    FmDaemon d({"--fm-station", "freq=8910,level=40,rds=" + a.blocks, "--fm-station",
                "freq=9810,level=40,rds=" + b.blocks, "--fm-station", "freq=10450,level=40,rds=" + c.blocks});
    std::string out;
    ASSERT_EQ(
        d.client({"fm-enable fm 0x10", "fm-wait fm ENABLE status=0 timeout=10000", "fm-search fm 0x80 0 2 0",
                  "fm-wait fm SEARCH_CMPL_EVT status=0 freq=9810 timeout=20000", "fm-tune fm 8750",
                  "fm-wait fm TUNE status=0", "fm-search fm 0x80 0 1 10",
                  "fm-wait fm SEARCH_CMPL_EVT status=0 freq=10450 timeout=20000"},
                 &out),
        0)
        << out;
    // traffic: the flag in block B under its mask; programme type 10 in bits 9-5
    EXPECT_GE(d.find("w 16 1024"), 0);
    EXPECT_GE(d.find("w 16 320"), 0);
    EXPECT_GE(d.find("w 18 992"), 0);
}

// A controller without the 50 kHz step: the scan goes over the band twice, the second pass
// on the 50 kHz grid between the first's channels.
TEST(VmkdFm, AControllerWithoutTheFiftyKilohertzStepFindsSuchStationsInTwoPasses) {
    FmDaemon d({"--lmp-subversion", "0x2222", "--fm-station", "freq=8905,level=40", "--fm-station",
                "freq=9810,level=45"});
    std::string out;
    ASSERT_EQ(d.client({"fm-enable fm 0x10", "fm-wait fm ENABLE status=0 timeout=10000",
                        "fm-scan-step fm 0x10", "fm-wait fm SCAN_STEP step=16", "fm-search fm 0x82 0",
                        "fm-wait fm SEARCH_CMPL_EVT status=0 timeout=30000"},
                       &out),
              0)
        << out;
    std::vector<int> found;
    std::regex r("fm SEARCH\\(0x110E\\) rssi=\\d+ freq=(\\d+)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), r); it != std::sregex_iterator(); ++it)
        found.push_back(std::stoi((*it)[1]));
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<int>{8905, 9810})) << out;
}

}  // namespace
