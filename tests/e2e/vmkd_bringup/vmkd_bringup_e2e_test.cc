// vmkd against the controller emulator: bring-up over the UART and over the hardware
// tunnel, and the faults the HCI path must live through.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"

using namespace std::chrono_literals;

namespace {

constexpr double kScale = 5.0;

struct Cmd {
    long ms;
    std::string opcode;
    int plen;
    std::string params;
};

class Bringup : public ::testing::Test {
protected:
    e2e::TempRoot root;
    std::unique_ptr<e2e::Process> emu, vmkd;

    std::string rec() const { return root.path() + "/emu.record"; }
    std::string ctl() const { return root.path() + "/emu.ctl"; }

    void start_emu(std::vector<std::string> extra, bool pty = true) {
        std::vector<std::string> argv = {EMU_BIN, "--record", rec(), "--ctl", ctl(), "--ready-file",
                                         root.path() + "/emu.ready"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        if (pty) {
            argv.push_back("--pty");
            argv.push_back(root.file("/dev/ttyHS0"));
        }
        emu = std::make_unique<e2e::Process>(root, argv, std::map<std::string, std::string>{}, kScale);
        for (int i = 0; i < 500 && !root.exists("/emu.ready"); i++) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(root.exists("/emu.ready")) << emu->output();
    }
    void start_vmkd(std::vector<std::string> args) {
        std::vector<std::string> argv = {VMKD_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        vmkd = std::make_unique<e2e::Process>(root, argv, std::map<std::string, std::string>{}, kScale);
    }
    std::vector<Cmd> commands() const {
        std::vector<Cmd> v;
        std::ifstream f(rec());
        std::string line;
        while (std::getline(f, line)) {
            std::istringstream in(line);
            Cmd c;
            int ctrl;
            in >> c.ms >> ctrl >> c.opcode >> c.plen >> c.params;
            v.push_back(c);
        }
        return v;
    }
    std::vector<std::string> opcodes() const {
        std::vector<std::string> v;
        for (auto& c : commands()) v.push_back(c.opcode);
        return v;
    }
    int count(const std::string& op) const {
        int n = 0;
        for (auto& c : commands()) n += c.opcode == op;
        return n;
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
    bool wait_lines(const std::string& text, size_t n, std::chrono::milliseconds limit) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (root.log_lines_with(text).size() >= n) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    bool up(size_t n = 1, std::chrono::milliseconds limit = 20s) {
        return wait_lines("Bluetooth enabled: device up", n, limit);
    }
    void stop() {
        if (vmkd && vmkd->running()) {
            vmkd->signal(SIGTERM);
            int code = -1;
            EXPECT_TRUE(vmkd->wait_exit(20s, &code));
            EXPECT_EQ(code, 0);
        }
    }
    void TearDown() override { stop(); }
};

const std::vector<std::string> kBringupOrder = {"0C03", "1005", "0C24", "0C33", "1001", "1009", "FC6E", "1003", "FC1D", "FC79"};

TEST_F(Bringup, OverTheUart) {
    start_emu({"--bdaddr", "11:22:33:44:55:66", "--buffers", "1021:64:8:1"});
    start_vmkd({"-hp", "/dev/ttyHS0", "onrestart"});
    ASSERT_TRUE(up()) << vmkd->output();
    EXPECT_TRUE(wait_lines("", 1, 1s));
    for (int i = 0; i < 100 && count("FC79") == 0; i++) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(opcodes(), kBringupOrder);
    auto c = commands();
    ASSERT_GE(c.size(), 4u);
    EXPECT_EQ(c[2].params, "001f00");          // class of device 00 1F 00, reversed on the wire
    EXPECT_EQ(c[3].params, "9b06ff14000a00");  // host buffers: ACL 1691, SCO 255, 20 and 10
    EXPECT_FALSE(root.log_lines_with("bd_addr 11:22:33:44:55:66").empty());
    EXPECT_EQ(root.prop("service.qntr.bt.srv_active"), "1");
}

TEST_F(Bringup, OverTheHardwareTunnel) {
    start_emu({"--tcp-listen", "127.0.0.1:0"}, false);
    std::string ready = root.read_file("/emu.ready");
    std::istringstream in(ready);
    std::string a, b, kind, host;
    int port = 0;
    in >> a >> b >> kind >> host >> port;
    ASSERT_EQ(kind, "tcp-listen") << ready;
    ASSERT_GT(port, 0);
    root.set_prop("service.qntr.bt.hwtun_port", std::to_string(port));
    start_vmkd({"-hwtun", "127.0.0.1", "-hwtport", "4000", "onrestart"});
    ASSERT_TRUE(up()) << vmkd->output();
    EXPECT_NE(vmkd->output().find("bthwtun_port : 4000"), std::string::npos);
    EXPECT_NE(vmkd->output().find("bthw_client_open :: (127.0.0.1:" + std::to_string(port) + ") @ 115200 baud"),
              std::string::npos);
    // the baud word reached the far end
    EXPECT_NE(ctl_cmd("status").find("tunnel_baud 115200"), std::string::npos);
    auto ops = opcodes();
    ASSERT_GE(ops.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(ops.begin(), ops.begin() + 8),
              std::vector<std::string>(kBringupOrder.begin(), kBringupOrder.begin() + 8));
}

TEST_F(Bringup, MutedVersionReadIsRepeatedAfterThreeSeconds) {
    // with more than one credit the step's other commands are answered meanwhile and the
    // step's repetition goes out at once
    start_emu({"--num-cmd", "4", "--fault", "mute 0x1001 always"});
    start_vmkd({"-hp", "/dev/ttyHS0", "onrestart"});
    for (int i = 0; i < 400 && count("1001") < 2; i++) std::this_thread::sleep_for(10ms);
    std::vector<long> at;
    for (auto& c : commands())
        if (c.opcode == "1001") at.push_back(c.ms);
    ASSERT_GE(at.size(), 2u) << vmkd->output();
    EXPECT_GE(at[1] - at[0], 2900);
    EXPECT_LE(at[1] - at[0], 3600);
    EXPECT_FALSE(up(1, 10ms));
}

TEST_F(Bringup, MutedVersionReadTimesOutAndBringupGoesOn) {
    // with one credit nothing passes the muted command until the 8 s time-out frees it
    start_emu({"--fault", "mute 0x1001 always"});
    start_vmkd({"-hp", "/dev/ttyHS0", "onrestart"});
    ASSERT_TRUE(wait_lines("# WARNING : BTU HCI(id=0) command timeout. opcode=0x1001", 1, 10s)) << vmkd->output();
    EXPECT_EQ(root.log_lines_with("######################################################################").size(), 2u);
    long first = -1, next = -1;
    for (auto& c : commands()) {
        if (c.opcode == "1001" && first < 0) first = c.ms;
        else if (first >= 0 && next < 0) next = c.ms;
    }
    ASSERT_GE(next, 0);
    EXPECT_GE(next - first, 7900);  // held until the time-out
    // the completion with status 0x1F moves the bring-up on: the device comes up all the same
    EXPECT_TRUE(up(1, 30s)) << vmkd->output();
}

TEST_F(Bringup, HardwareErrorResetsAndComesUpAgain) {
    start_emu({});
    start_vmkd({"-hp", "/dev/ttyHS0", "onrestart"});
    ASSERT_TRUE(up());
    EXPECT_EQ(count("0C03"), 1);
    EXPECT_NE(ctl_cmd("hwerror 1").find("ok"), std::string::npos);
    ASSERT_TRUE(up(2)) << vmkd->output();
    EXPECT_EQ(count("0C03"), 2);
    EXPECT_EQ(count("1003"), 2);
    EXPECT_FALSE(root.log_lines_with("Ctlr H/w error event").empty());
}

TEST_F(Bringup, ZeroCreditsHoldCommandsUntilCreditComes) {
    start_emu({"--fault", "credits 0"});
    start_vmkd({"-hp", "/dev/ttyHS0", "onrestart"});
    ASSERT_TRUE(wait_lines("GKI_run", 1, 10s));
    std::this_thread::sleep_for(1500ms);  // 7.5 s of scaled time
    EXPECT_EQ(opcodes(), std::vector<std::string>({"0C03"}));
    EXPECT_FALSE(up(1, 10ms));
    ctl_cmd("credits normal");
    ASSERT_TRUE(up()) << vmkd->output();
    // the step was repeated while it was held; the repeats were queued, not lost
    EXPECT_GE(count("1005"), 2);
}

TEST_F(Bringup, JunkAndSplitPacketsAreFramed) {
    start_emu({"--fault", "split 3 1", "--fault", "junk 55aa00ff always"});
    start_vmkd({"-hp", "/dev/ttyHS0", "onrestart"});
    ASSERT_TRUE(up()) << vmkd->output();
    EXPECT_FALSE(root.log_lines_with("[hcis] Unknown HCI message type drop this byte 0x55").empty());
    EXPECT_EQ(count("0C03"), 1);  // nothing had to be repeated
}

TEST_F(Bringup, OverlongPacketsAreRefusedAndTheStreamStaysInStep) {
    start_emu({});
    start_vmkd({"-hp", "/dev/ttyHS0", "onrestart"});
    ASSERT_TRUE(up());
    ctl_cmd("overlong-acl 1701");
    ASSERT_TRUE(wait_lines("HCIS: Invalid length for incoming HCI message.", 1, 5s));
    // still in step: a hardware error after the skipped bytes is understood
    ctl_cmd("hwerror");
    EXPECT_TRUE(up(2)) << vmkd->output();
}

}  // namespace
