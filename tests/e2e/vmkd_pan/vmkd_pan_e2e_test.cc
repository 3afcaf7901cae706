// Three daemons on one emulator air, each in a network namespace of its own with the test
// entry's PAN client joining its connections to a TAP device: A is the network access
// point, B and C its users. B's pings reach A and, through A's forwarding, C; B's ARP
// broadcast reaches C and A's client (forwarded); tshark decodes the set-up and the
// compressed headers in A's capture.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e.h"
#include "vmkd_two_air.h"

using namespace std::chrono_literals;

namespace {

const char* const kAddr[3] = {"00:11:22:00:00:0a", "00:11:22:00:00:0b", "00:11:22:00:00:0c"};
const char* const kIp[3] = {"169.254.74.1", "169.254.74.2", "169.254.74.3"};
constexpr double kScale = 4.0;

// the command's output (standard error too, unless the command sends it elsewhere)
std::string sh(const std::string& cmd, int* code = nullptr) {
    std::string out;
    FILE* f = popen(("exec 2>&1; " + cmd).c_str(), "r");
    if (!f) return out;
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0) out.append(b, n);
    int st = pclose(f);
    if (code) *code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

int count_of(const std::string& s, const std::string& what) {
    int n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
    return n;
}

// a daemon of the two-daemon harness, here in a network namespace of its own
struct Daemon : vmkd_air::Daemon {
    // a command run inside this daemon's network namespace
    std::string in_ns(const std::string& cmd, int* code = nullptr) const {
        return sh("nsenter -t " + std::to_string(proc->pid()) + " -n -- " + cmd, code);
    }
};

class PanThreeDaemons : public ::testing::Test {
  protected:
    Daemon d[3];
    std::unique_ptr<e2e::Process> emu;

    std::string cap(int n) const { return d[0].root.path() + "/c" + std::to_string(n) + ".snoop"; }
    std::string emu_ctl(const std::string& cmd) {
        std::vector<std::string> argv = {EMU_BIN, "ctl", d[0].root.path() + "/emu.ctl"};
        std::istringstream in(cmd);
        for (std::string w; in >> w;) argv.push_back(w);
        std::string out;
        e2e::run(d[0].root, argv, &out);
        return out;
    }
    int count(int ctrl, const std::string& op) const {
        std::ifstream f(d[0].root.path() + "/emu.record");
        std::string line;
        int n = 0;
        while (std::getline(f, line)) {
            std::istringstream in(line);
            std::string ms, c, o;
            in >> ms >> c >> o;
            n += c == std::to_string(ctrl) && o == op;
        }
        return n;
    }

    void start() {
        const std::string r = d[0].root.path();
        std::vector<std::string> argv = {EMU_BIN,        "--record",     r + "/emu.record", "--ctl",
                                         r + "/emu.ctl", "--ready-file", r + "/emu.ready",  "--buffers",
                                         "672:64:8:1",   "--btsnoop",    r + "/c%d.snoop"};
        for (int i = 0; i < 3; i++) {
            argv.push_back("--pty");
            argv.push_back(d[i].root.file("/dev/ttyHS0"));
            argv.push_back("--bdaddr");
            argv.push_back(kAddr[i]);
        }
        emu = std::make_unique<e2e::Process>(d[0].root, argv, std::map<std::string, std::string>{}, kScale);
        ASSERT_TRUE(e2e::wait_until([&] { return d[0].root.exists("/emu.ready"); }, 5s)) << emu->output();
        for (int i = 0; i < 3; i++) {
            std::string mac = kAddr[i];
            mac.erase(std::remove(mac.begin(), mac.end(), ':'), mac.end());
            d[i].root.set_prop("persist.service.qntr.bt.mac", mac);
            // a network namespace of its own, as root of a user namespace of its own
            d[i].proc = std::make_unique<e2e::Process>(
                d[i].root,
                std::vector<std::string>{"/usr/bin/unshare", "-Urn", VMKD_BIN, "-hp", "/dev/ttyHS0"},
                std::map<std::string, std::string>{{"VMKD_TEST_SOCKET", "/vmkd-test.sock"}}, kScale);
        }
        for (auto& x : d) {
            ASSERT_TRUE(
                e2e::wait_until([&] { return x.root.prop("service.qntr.bt.srv_active") == "1"; }, 30s))
                << x.proc->output();
            ASSERT_TRUE(x.root.wait_for_log("vmkd-test: listening", 10s));
        }
        for (int c : {0, 1, 2}) ASSERT_TRUE(e2e::wait_until([&] { return count(c, "FC79") >= 1; }, 30s));
        for (int c : {0, 1, 2}) ASSERT_EQ(0u, emu_ctl(std::to_string(c) + ":scan 2").find("ok"));
    }
    void stop() {
        for (auto& x : d)
            if (x.proc && x.proc->running()) {
                x.proc->signal(SIGTERM);
                int code = -1;
                EXPECT_TRUE(x.proc->wait_exit(20s, &code));
            }
        if (emu && emu->running()) {
            emu->signal(SIGTERM);
            int code = -1;
            EXPECT_TRUE(emu->wait_exit(10s, &code));
        }
    }
    void TearDown() override { stop(); }

    // the PAN client of daemon i with roles and its TAP device up at its address
    void pan_up(int i, int role) {
        d[i].send("pan-register");
        d[i].send("pan-role " + std::to_string(role));
        d[i].send("pan-tap btpan0");
        d[i].send("sec-app confirm=yes");
        ASSERT_TRUE(d[i].wait_lines("vmkd-test: pan tap btpan0 open", 1)) << d[i].proc->output();
        int code = -1;
        std::string out = d[i].in_ns(std::string("sh -c 'ip link set lo up && ip addr add ") + kIp[i] +
                                         "/24 dev btpan0 && ip link set btpan0 up'",
                                     &code);
        ASSERT_EQ(0, code) << out;
    }
    bool ping(int from, int to) {
        return e2e::wait_until(
            [&] {
                int code = -1;
                d[from].in_ns(std::string("ping -n -c 1 -W 3 ") + kIp[to], &code);
                return code == 0;
            },
            40s);
    }
};

TEST_F(PanThreeDaemons, PingThroughTheAccessPoint) {
    start();
    pan_up(0, 4);
    pan_up(1, 1);
    pan_up(2, 1);
    for (int i : {1, 2}) {
        d[i].send(std::string("pan-connect ") + kAddr[0] + " 1 4");
        ASSERT_TRUE(d[i].wait_lines(std::string("vmkd-test: pan state handle 1 peer ") + kAddr[0] +
                                        " result 0 role-change 0 local 1 remote 4",
                                    1))
            << d[i].proc->output();
        ASSERT_TRUE(
            d[0].wait_lines(std::string(" peer ") + kAddr[i] + " result 0 role-change 0 local 4 remote 1", 1))
            << d[0].proc->output();
        EXPECT_TRUE(d[0].wait_lines(std::string("vmkd-test: pan bridge ") + kAddr[i] + " 1", 1));
    }
    EXPECT_TRUE(ping(1, 0)) << d[1].in_ns("ip -s link show btpan0");
    EXPECT_TRUE(ping(1, 2)) << d[1].in_ns("ip neigh");
    EXPECT_TRUE(ping(2, 1));
    // B's ARP broadcast reached C, and A's client with forward true
    const std::string arp_from_b = std::string("vmkd-test: pan multicast handle 1 src ") + kAddr[1] +
                                   " dst ff:ff:ff:ff:ff:ff proto 0x0806";
    EXPECT_TRUE(d[2].wait_lines(arp_from_b, 1, 5s));
    EXPECT_TRUE(d[0].root.log_lines_with(arp_from_b).size() >= 1);
    for (auto& l : d[0].root.log_lines_with(arp_from_b))
        EXPECT_NE(std::string::npos, l.find("forward 1")) << l;
    for (auto& l : d[2].root.log_lines_with(arp_from_b))
        EXPECT_NE(std::string::npos, l.find("forward 0")) << l;
    stop();

    // A's capture: both set-up requests (NAP from PANU) answered with success, and data
    // frames with every header form: general (broadcasts passed on), compressed both ways,
    // source only (passed on to C) and destination only (B's frames to C)
    const std::string c0 = "'" + cap(0) + "' 2>/dev/null";
    std::string summary = sh("tshark -r " + c0);
    EXPECT_EQ(2, count_of(summary, "Rcvd Control - Setup Connection Request - dst: <NAP>, src: <PANU>"))
        << summary;
    EXPECT_EQ(2, count_of(summary, "Sent Control - Setup Connection Response - Operation Successful"))
        << summary;
    std::string types = sh("tshark -r " + c0 + " -Y 'btbnep.bnep_type != 1' -T fields -e btbnep.bnep_type");
    for (const char* t : {"0x00", "0x02", "0x03", "0x04"}) EXPECT_NE(std::string::npos, types.find(t)) << t;
    // B's echo requests to C crossed A, in and out
    std::string icmp = sh("tshark -r " + c0 + " -Y 'btbnep && icmp.type == 8 && ip.dst == " + kIp[2] +
                          "' -T fields -e ip.src");
    EXPECT_GE(count_of(icmp, kIp[1]), 2) << icmp;
    EXPECT_EQ(std::string::npos, summary.find("Malformed")) << summary.substr(0, 3000);
}

}  // namespace
