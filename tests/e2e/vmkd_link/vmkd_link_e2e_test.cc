// vmkd when the controller link goes away and comes back (pty and hardware tunnel), a
// port missing at start, bring-up commands the controller refuses, and the capture of a
// daemon that wrote while its link was gone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "btsnoop_read.h"
#include "e2e.h"

using namespace std::chrono_literals;

namespace {

constexpr double kScale = 5.0;

using e2e::wait_until;

// The daemon's back-off and time-outs run on the scaled clock: ms of its time.
void sleep_scaled(int ms, double scale) {
    std::this_thread::sleep_for(std::chrono::milliseconds((int)(ms / scale)));
}

using e2e::free_port;

size_t dir_entries(const std::string& path) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(path, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

class Link : public ::testing::Test {
  protected:
    e2e::TempRoot root;
    std::unique_ptr<e2e::Process> emu, vmkd;
    int tcp_port = 0;

    std::string rec() const { return root.path() + "/emu.record"; }
    std::string ctl() const { return root.path() + "/emu.ctl"; }

    void missing_at_start(bool tunnel);
    // tcp: a --tcp-listen controller on a port it picks; link: add the transport option
    void start_emu(std::vector<std::string> extra, bool tcp = false, double scale = kScale,
                   bool link = true) {
        std::vector<std::string> argv = {
            EMU_BIN, "--record", rec(), "--ctl", ctl(), "--ready-file", root.path() + "/emu.ready"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        if (!link) {
        } else if (tcp) {
            argv.push_back("--tcp-listen");
            argv.push_back("127.0.0.1:0");
        } else {
            argv.push_back("--pty");
            argv.push_back(root.file("/dev/ttyHS0"));
        }
        emu = std::make_unique<e2e::Process>(root, argv, std::map<std::string, std::string>{}, scale);
        ASSERT_TRUE(wait_until([&] { return root.exists("/emu.ready"); }, 5s)) << emu->output();
        if (tcp) {
            std::istringstream in(root.read_file("/emu.ready"));
            std::string a, b, kind, host;
            in >> a >> b >> kind >> host >> tcp_port;
            ASSERT_EQ(kind, "tcp-listen");
            ASSERT_GT(tcp_port, 0);
            root.set_prop("service.qntr.bt.hwtun_port", std::to_string(tcp_port));
        }
    }
    void start_vmkd(std::vector<std::string> args, double scale = kScale) {
        std::vector<std::string> argv = {VMKD_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        vmkd = std::make_unique<e2e::Process>(root, argv, std::map<std::string, std::string>{}, scale);
    }
    std::string ctl_cmd(const std::string& line) {
        std::string out;
        std::istringstream in(line);
        std::vector<std::string> argv = {EMU_BIN, "ctl", ctl()};
        std::string w;
        while (in >> w) argv.push_back(w);
        e2e::run(root, argv, &out);
        return out;
    }
    int count(const std::string& op) const {
        std::ifstream f(rec());
        std::string line;
        int n = 0;
        while (std::getline(f, line)) n += line.find(" " + op + " ") != std::string::npos;
        return n;
    }
    size_t lines(const std::string& text) const { return root.log_lines_with(text).size(); }
    bool srv_active(const std::string& v, std::chrono::milliseconds limit = 20s) {
        return wait_until([&] { return root.prop("service.qntr.bt.srv_active") == v; }, limit);
    }
    // The n-th bring-up ran through: features read and the last vendor read answered.
    bool up(int n, std::chrono::milliseconds limit = 20s) {
        return wait_until([&] { return count("1003") >= n && count("FC79") >= n; }, limit);
    }
    size_t fds() const { return dir_entries("/proc/" + std::to_string(vmkd->pid()) + "/fd"); }
    size_t threads() const { return dir_entries("/proc/" + std::to_string(vmkd->pid()) + "/task"); }
    void stop() {
        if (vmkd && vmkd->running()) {
            vmkd->signal(SIGTERM);
            int code = -1;
            EXPECT_TRUE(vmkd->wait_exit(20s, &code));
            EXPECT_EQ(code, 0);
        }
    }
    void TearDown() override { stop(); }

    // Hangs the link up n times; each time the status goes down, the daemon retries with
    // its back-off until the link is back, and the whole bring-up runs again.
    void hangups(int n) {
        ASSERT_TRUE(srv_active("1")) << vmkd->output();
        ASSERT_TRUE(up(1));
        // counted once the first bring-up is through: the GPS tunnel task and the socket
        // server have started by then
        size_t fd0 = fds(), th0 = threads();
        for (int i = 1; i <= n; i++) {
            SCOPED_TRACE("hangup " + std::to_string(i));
            int speed = count("FC18");
            size_t lost = lines("USERIAL: controller link lost"),
                   retries = lines("controller link unavailable");
            ASSERT_NE(ctl_cmd("hangup").find("ok"), std::string::npos);
            ASSERT_TRUE(srv_active("0", 10s)) << vmkd->output();
            EXPECT_EQ(lines("USERIAL: controller link lost"), lost + 1);
            // at least one reopen failed while the far end was away
            ASSERT_TRUE(wait_until([&] { return lines("controller link unavailable") > retries; }, 10s));
            ASSERT_NE(ctl_cmd("restore").find("ok"), std::string::npos);
            ASSERT_TRUE(srv_active("1", 30s)) << vmkd->output();
            ASSERT_TRUE(up(i + 1));
            // a controller back from power-on gets the whole chain: speed again
            EXPECT_GT(count("FC18"), speed);
        }
        EXPECT_EQ(lines("controller link up again"), (size_t)n);
        // nothing leaked: the counts come back to where they were
        EXPECT_TRUE(wait_until([&] { return fds() == fd0 && threads() == th0; }, 5s))
            << "fds " << fd0 << " -> " << fds() << ", threads " << th0 << " -> " << threads();
        EXPECT_TRUE(vmkd->running());
    }
};

TEST_F(Link, PtyHangupTwentyTimes) {
    start_emu({});
    start_vmkd({"-hp", "/dev/ttyHS0", "onrestart"});
    hangups(20);
}

TEST_F(Link, TunnelPeerVanishesTwentyTimes) {
    start_emu({}, true);
    start_vmkd({"-hwtun", "127.0.0.1", "onrestart"});
    hangups(20);
    // every new connection began with the baud word
    EXPECT_NE(ctl_cmd("status").find("tunnel_baud 115200"), std::string::npos);
}

TEST_F(Link, CommandsWaitingAtTheLossAreNotTimedOut) {
    start_emu({});
    start_vmkd({"-hp", "/dev/ttyHS0", "onrestart"});
    ASSERT_TRUE(srv_active("1")) << vmkd->output();
    ASSERT_TRUE(up(1));
    // a command without an answer is waiting, under its 8 s timer, when the link goes
    ctl_cmd("mute 0x1001");
    ctl_cmd("hwerror");
    ASSERT_TRUE(wait_until([&] { return count("1001") >= 2; }, 10s));
    ASSERT_NE(ctl_cmd("hangup").find("ok"), std::string::npos);
    ASSERT_TRUE(srv_active("0", 10s));
    ctl_cmd("clear");
    ctl_cmd("restore");
    ASSERT_TRUE(srv_active("1", 30s)) << vmkd->output();
    // Nothing marks the daemon's time here: wait out, on its scaled clock, the time-out the
    // command muted before the loss would have had (its warning would come within it).
    sleep_scaled(9000, kScale);
    EXPECT_TRUE(root.log_lines_with("command timeout").empty());
    EXPECT_TRUE(vmkd->running());
}

// Started before its controller is there (a pty not made yet, a tunnel peer not
// listening): the first failure and each doubling of the delay are logged, later
// attempts are not, and the device comes up at the first attempt after it appears.
void Link::missing_at_start(bool tunnel) {
    constexpr double kFast = 10.0;
    const std::string failure = tunnel ? "unable to connect BT HW tunnel" : "USERIAL_Open unable to open";
    int port = 0;
    if (tunnel) {
        port = free_port();
        root.set_prop("service.qntr.bt.hwtun_port", std::to_string(port));
        start_vmkd({"-hwtun", "127.0.0.1", "onrestart"}, kFast);
    } else {
        start_vmkd({"-hp", "/dev/ttyHS0", "onrestart"}, kFast);
    }
    ASSERT_TRUE(root.wait_for_log("retrying in 8000 ms", 20s)) << vmkd->output();
    const std::vector<std::string> delays = {"retrying in 500 ms", "retrying in 1000 ms",
                                             "retrying in 2000 ms", "retrying in 4000 ms",
                                             "retrying in 8000 ms"};
    for (auto& d : delays) EXPECT_EQ(lines(d), 1u) << d;
    EXPECT_EQ(lines(failure), delays.size());
    // two more attempts at the longest delay go by without a line
    auto attempts_logged = lines("controller link unavailable");
    sleep_scaled(2 * 8000 + 2000, kFast);
    EXPECT_EQ(lines("controller link unavailable"), attempts_logged);
    if (tunnel)
        start_emu({"--tcp-listen", "127.0.0.1:" + std::to_string(port)}, false, kFast, false);
    else
        start_emu({}, false, kFast);
    ASSERT_TRUE(srv_active("1", 20s)) << vmkd->output();
    auto up_lines = root.log_lines_with("controller link up again after ");
    ASSERT_EQ(up_lines.size(), 1u);
    int attempts = atoi(up_lines[0].substr(up_lines[0].find("after ") + 6).c_str());
    EXPECT_GE(attempts, 7) << up_lines[0];  // the silent attempts did take place
    EXPECT_EQ(lines("controller link unavailable"), attempts_logged);
    EXPECT_EQ(lines(failure), delays.size());
}

TEST_F(Link, PortMissingAtStartLogsEachDoublingOnly) {
    missing_at_start(false);
}

TEST_F(Link, TunnelPeerMissingAtStartLogsEachDoublingOnly) {
    missing_at_start(true);
}

TEST_F(Link, CaptureHoldsOnlyWhatWasWritten) {
    std::filesystem::create_directories(root.file("/mnt/sdcard"));
    root.write_file("/etc/bluetooth/qtx_cust.conf", "bt.btsnoop=enable\n");
    std::string emu_cap = root.path() + "/emu.cfa";
    start_emu({"--btsnoop", emu_cap});
    start_vmkd({"-hp", "/dev/ttyHS0", "onrestart"});
    ASSERT_TRUE(srv_active("1")) << vmkd->output();
    ASSERT_TRUE(up(1));
    ASSERT_NE(ctl_cmd("hangup").find("ok"), std::string::npos);
    ASSERT_TRUE(srv_active("0", 10s));
    // the stack went on sending (its resets) while nothing could be written
    ASSERT_TRUE(root.wait_for_log("HCIS: write failed, packet type 1 opcode 0x0c03", 20s)) << vmkd->output();
    ctl_cmd("restore");
    ASSERT_TRUE(srv_active("1", 30s));
    ASSERT_TRUE(up(2));
    stop();
    emu->signal(SIGTERM);
    int code = -1;
    ASSERT_TRUE(emu->wait_exit(10s, &code));

    std::vector<std::string> caps;
    for (auto& e : std::filesystem::directory_iterator(root.file("/mnt/sdcard")))
        if (e.path().extension() == ".cfa") caps.push_back(e.path());
    ASSERT_EQ(caps.size(), 1u);
    auto ours = btsnoop_records(btsnoop_read_file(caps[0]));
    auto theirs = btsnoop_records(btsnoop_read_file(emu_cap));
    // the controller's own capture is the reference: every record of ours crossed the wire,
    // in order; the controller may have sent one or two more while the daemon was stopping
    ASSERT_LE(ours.size(), theirs.size());
    ASSERT_LE(theirs.size() - ours.size(), 2u);
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i].data, theirs[i].data) << "record " << i;
}

// ---- bring-up commands the controller refuses ----

struct Refusal {
    const char* opcode;  // as the emulator's fault command takes it
    const char* logged;  // as the daemon logs it
    std::vector<std::string> vmkd_args;
};

TEST_F(Link, RefusedBringupCommandsAreLoggedAndTheDeviceComesUp) {
    const std::vector<Refusal> table = {
        {"0xFC18", "0xfc18", {}},                  // UART speed
        {"0xFC45", "0xfc45", {"-hb", "4000000"}},  // UART clock, before a speed above 3 Mbit/s
        {"0xFC01", "0xfc01", {}},                  // BD address
        {"0xFC6E", "0xfc6e", {}},                  // vendor features
        {"0xFC1D", "0xfc1d", {}},                  // SCO PCM parameters
        {"0xFC79", "0xfc79", {}},                  // configuration version
        {"0x1005", "0x1005", {}},                  // buffer size
    };
    for (const Refusal& r : table) {
        SCOPED_TRACE(r.opcode);
        TearDown();
        vmkd.reset();
        emu.reset();
        std::filesystem::remove(root.path() + "/emu.ready");
        std::filesystem::remove(rec());
        start_emu({"--fault", std::string("error ") + r.opcode + " 0x0C"});
        std::vector<std::string> args = {"-hp", "/dev/ttyHS0"};
        args.insert(args.end(), r.vmkd_args.begin(), r.vmkd_args.end());
        args.push_back("onrestart");
        start_vmkd(args);
        std::string line = std::string("command ") + r.logged + " refused by the controller: status 0x0c";
        EXPECT_TRUE(root.wait_for_log(line, 20s)) << vmkd->output();
        EXPECT_TRUE(srv_active("1")) << vmkd->output();
        stop();
    }
}

TEST_F(Link, GeneratedAddressIsKeptOnlyWhenTheControllerTookIt) {
    // refused: nothing stored, and the daemon goes on with the controller's own address
    start_emu({"--fault", "error 0xFC01 0x0C"});
    start_vmkd({"-hp", "/dev/ttyHS0", "onrestart"});
    ASSERT_TRUE(srv_active("1")) << vmkd->output();
    EXPECT_FALSE(root.log_lines_with("No preset BDA. Generating BDA: 4325").empty());
    EXPECT_EQ(root.prop("persist.service.qntr.bt.mac"), "");
    EXPECT_FALSE(root.log_lines_with("controller refused bd addr (opcode 0xfc01 status 0x0c)").empty());
    EXPECT_FALSE(root.log_lines_with("device up, bd_addr 02:EE:00:00:00:00").empty());
    stop();
    // taken: stored, and it is the address the controller reports
    emu.reset();
    std::filesystem::remove(root.path() + "/emu.ready");
    start_emu({});
    start_vmkd({"-hp", "/dev/ttyHS0", "onrestart"});
    ASSERT_TRUE(srv_active("1")) << vmkd->output();
    ASSERT_TRUE(wait_until([&] { return root.prop("persist.service.qntr.bt.mac").size() == 12; }, 5s));
    std::string mac = root.prop("persist.service.qntr.bt.mac");
    std::string colons;
    for (size_t i = 0; i < 12; i += 2) colons += (i ? ":" : "") + mac.substr(i, 2);
    EXPECT_NE(ctl_cmd("status").find("bdaddr " + colons), std::string::npos) << mac;
    EXPECT_FALSE(root.log_lines_with("device up, bd_addr " + colons).empty());
}

}  // namespace
