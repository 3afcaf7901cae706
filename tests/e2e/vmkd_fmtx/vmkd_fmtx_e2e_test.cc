// The FM transmitter end to end: framework clients on SUB_FMTX drive vmkd, whose register
// commands reach the controller emulator's transmitter; the emulator's record of writes and
// its band description are the reference.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"

using namespace std::chrono_literals;

namespace {

// Starts the emulator and vmkd on one pty in a temporary root, runs scripted framework clients
// against them and compares the events they get with what the emulator reports. TxDaemon owns both
// processes, and each test builds its own, so the write record and the registrations start fresh.
// Steps sent on client a cause events that are awaited on client b, which registered last. Tests
// query the emulator for writes or band levels after a client run has ended, so the commands of
// that run are already in its record.
struct TxDaemon {
    e2e::TempRoot root;
    std::unique_ptr<e2e::Process> emu, vmkd;
    std::string ctl;
    explicit TxDaemon(const std::vector<std::string>& emu_args, double scale = 1.0) {
        std::string ready = root.path() + "/emu.ready";
        ctl = root.path() + "/emu.ctl";
        std::vector<std::string> argv = {EMU_BIN, "--ready-file", ready, "--ctl", ctl};
        argv.insert(argv.end(), emu_args.begin(), emu_args.end());
        argv.insert(argv.end(), {"--pty", root.file("/dev/ttyHS0")});
        emu = std::make_unique<e2e::Process>(root, argv, std::map<std::string, std::string>{}, scale);
        // vmkd may start only once the emulator has announced itself, or it could open its serial
        // device too early. A constructor cannot use ASSERT, so a timeout is recorded and
        // construction goes on.
        EXPECT_TRUE(e2e::wait_until([&] { return std::filesystem::exists(ready); }, 5s)) << emu->output();
        vmkd = std::make_unique<e2e::Process>(root, std::vector<std::string>{VMKD_BIN, "onrestart"},
                                              std::map<std::string, std::string>{}, scale);
        // Without this wait a client could ask for FMTX before the daemon's FM part has registered
        // its interface.
        EXPECT_TRUE(root.wait_for_log("BTAPP_FM: Registered IFS (res = 0)", 20s)) << vmkd->output();
    }
    // vmkd goes first, while the emulator can still answer whatever it sends on its way down.
    ~TxDaemon() {
        int code;
        vmkd->signal(SIGTERM);
        vmkd->wait_exit(20s, &code);
        emu->signal(SIGTERM);
        emu->wait_exit(5s, &code);
    }
    // Two clients registered for FMTX: a first, then b (the one the daemon answers).
    int clients(std::vector<std::string> steps, std::string* out) {
        // Each call is a new client process that registers again, but it does not enable the
        // transmitter: steps that need it on must include kEnable or follow a run that did.
        std::vector<std::string> argv = {FWC_BIN,           "-t",        "15000",          "connect a",
                                         "register a FMTX", "connect b", "register b FMTX"};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return e2e::run(root, argv, out);
    }
    // The command is split at whitespace, so no single argument can contain a space. The exit code
    // is dropped; a failure shows only in the returned text.
    std::string emu_ctl(const std::string& cmd) {
        std::string out;
        std::istringstream words(cmd);
        std::vector<std::string> argv = {EMU_BIN, "ctl", ctl};
        for (std::string w; words >> w;) argv.push_back(w);
        e2e::run(root, argv, &out);
        return out;
    }
    // the transmitter's register writes since the start, "REG=HEX"
    std::vector<std::string> writes() {
        std::istringstream s(emu_ctl("fmtx writes"));
        std::vector<std::string> w;
        std::string tok;
        // Both reads go into the same string to skip the status and the count: "ok 2 AB=01 A3=05"
        // leaves AB=01 and A3=05. An empty reply gives an empty list.
        s >> tok >> tok;  // "ok", N
        while (s >> tok) w.push_back(tok);
        return w;
    }
};

// The check that a got nothing comes after b's event, when a wrongly addressed answer would have
// had its chance to arrive.
const std::vector<std::string> kEnable = {
    "fmtx-enable a", "fmtx-wait b ENABLE_EVT status=0 len=323 timeout=10000", "fmtx-no a ENABLE_EVT"};

TEST(VmkdFmtx, EnableWritesTheInitialSetAfterItsDelayAndAnswersTheLastClient) {
    TxDaemon d({});
    std::string out;
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(d.clients(kEnable, &out), 0) << out;
    // The time also covers client start and registration. Only a lower bound is asserted, so a
    // slow machine cannot fail it.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 2s);
    auto w = d.writes();
    std::vector<std::string> want = {"AB=01", "A3=05", "6D=02", "D4=ff", "D3=1c", "72=14", "63=00"};
    // The seven writes must stand next to each other in this order; others may come before or
    // after the run, but not inside it.
    auto at = std::search(w.begin(), w.end(), want.begin(), want.end());
    std::string all;
    for (auto& x : w) all += "[" + x + "]";
    EXPECT_NE(at, w.end()) << all;
}

TEST(VmkdFmtx, ChannelGridOfRegionZeroAndRefusedValues) {
    TxDaemon d({});
    std::string out;
    std::vector<std::string> steps = kEnable;
    // Valid channels run from 8810 to 10790 in steps of 20. 8800 and 10810 lie outside, and 8820
    // is only 10 above the base, so all three get status 3; the first refusal still reports 10790,
    // the frequency kept.
    for (auto s :
         {"fmtx-freq a 8810", "fmtx-wait b SET_FREQ_EVT status=0 freq=8810", "fmtx-freq a 10790",
          "fmtx-wait b SET_FREQ_EVT status=0 freq=10790", "fmtx-freq a 8800",
          "fmtx-wait b SET_FREQ_EVT status=3 freq=10790", "fmtx-freq a 10810",
          "fmtx-wait b SET_FREQ_EVT status=3", "fmtx-freq a 8820", "fmtx-wait b SET_FREQ_EVT status=3",
          "fmtx-power a 1", "fmtx-wait b POWER_EVT status=0 power=1", "fmtx-mute a 1",
          "fmtx-wait b MUTE_EVT status=0",
          // out of range: answered with 1 instead of nothing
          "fmtx-mute a 7", "fmtx-wait b MUTE_EVT status=1", "fmtx-notify a 4",
          "fmtx-wait b INTF_EVT status=1", "fmtx-config a 5 1", "fmtx-wait b CFG_EVT status=0 type=5",
          "fmtx-config a 0 25", "fmtx-wait b CFG_EVT status=1"})
        steps.push_back(s);
    ASSERT_EQ(d.clients(steps, &out), 0) << out;
    // 108.10 is channel (10790 - 8810) / 20 = 99 from the region's own base
    auto w = d.writes();
    // 99 is 0x63, and the record shows it low byte first, hence 6300.
    EXPECT_NE(std::find(w.begin(), w.end(), "6B=6300"), w.end()) << d.emu_ctl("fmtx writes");
}

// The N quietest channels of the band as the emulator describes it: the largest levels,
// the earlier frequency first among equals.
std::vector<std::string> quietest(TxDaemon& d, int n) {
    std::istringstream s(d.emu_ctl("fmtx levels 8810 10790 20"));
    std::string ok;
    s >> ok;
    std::vector<std::pair<int, int>> l;  // (-level, freq)
    int f = 8810;
    // The reply carries levels without frequencies, so f must start and step exactly as in the
    // request above.
    for (int v; s >> v; f += 20) l.push_back({-v, f});
    // Only levels are compared, so stability keeps equal ones in frequency order: levels 95, 90,
    // 95 from 8810 on give 8810:95, 8850:95, 8830:90.
    std::stable_sort(l.begin(), l.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<std::string> r;
    for (int i = 0; i < n && i < (int)l.size(); i++)
        r.push_back(std::to_string(l[i].second) + ":" + std::to_string(-l[i].first));
    return r;
}

// Reads the first matching event in the text as "freq:level" items, the form quietest() builds. No
// match gives an empty list, which then fails the comparison.
std::vector<std::string> chans(const std::string& out) {
    std::smatch m;
    std::vector<std::string> r;
    if (!std::regex_search(out, m,
                           std::regex("fmtx BCHNL_EVT\\(0x1218\\) status=0 n=\\d+ chans=\"([^\"]*)\"")))
        return r;
    std::istringstream s(m[1]);
    for (std::string e; std::getline(s, e, ',');) r.push_back(e);
    return r;
}

TEST(VmkdFmtx, BestChannelsAreTheQuietestOfTheBandAndFortyAtMost) {
    TxDaemon d({"--fmtx-band", "noise=95,spread=20,seed=7,9810=40,10130=45"});
    std::string out;
    std::vector<std::string> steps = kEnable;
    steps.insert(steps.end(), {"fmtx-best a 5 0", "fmtx-wait b BCHNL_EVT status=0 n=5 timeout=20000"});
    ASSERT_EQ(d.clients(steps, &out), 0) << out;
    EXPECT_EQ(chans(out), quietest(d, 5)) << out;
    // This run sends no enable and relies on the one before it. 41 channels are asked for and 40
    // must come back.
    ASSERT_EQ(
        d.clients({"fmtx-best a 41 0", "fmtx-wait b BCHNL_EVT status=0 n=40 len=322 timeout=20000"}, &out), 0)
        << out;
    EXPECT_EQ(chans(out), quietest(d, 40)) << out;
}

TEST(VmkdFmtx, AfterAHardwareErrorTheTransmitterIsCycledAndStillAnswers) {
    TxDaemon d({});
    std::string out;
    ASSERT_EQ(d.clients(kEnable, &out), 0) << out;
    d.emu_ctl("hwerror");
    // No fmtx-enable is sent here, so the ENABLE_EVT can come only from the daemon bringing the
    // transmitter back by itself.
    ASSERT_EQ(d.clients({"fmtx-wait b ENABLE_EVT status=0 timeout=20000", "fmtx-freq a 9810",
                         "fmtx-wait b SET_FREQ_EVT status=0 freq=9810"},
                        &out),
              0)
        << out;
}

}  // namespace
